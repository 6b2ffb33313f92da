// The ARM stub templates and the choice of stub for a branch.
#include "mandrel/arm-stubs.h"

#include "mandrel/errors.h"

namespace mandrel {

unsigned int Insn_template::alignment() const {
  switch (type_) {
    case THUMB16_TYPE:
    case THUMB16_SPECIAL_TYPE:
    case THUMB32_TYPE:
      return 2;
    case ARM_TYPE:
    case DATA_TYPE:
      return 4;
  }
  mandrel_unreachable();
}

Stub_template::Stub_template(Stub_type type, const Insn_template *insns, size_t insn_count)
    : type_(type), insns_(insns), insn_count_(insn_count) {
  size_t offset = 0;
  for (size_t i = 0; i < insn_count; ++i) {
    const Insn_template &insn = insns[i];
    const unsigned int align = insn.alignment();
    mandrel_assert(offset % align == 0);
    if (align > alignment_) alignment_ = align;
    switch (insn.type()) {
      case Insn_template::THUMB16_TYPE:
      case Insn_template::THUMB16_SPECIAL_TYPE:
        if (i == 0) entry_in_thumb_mode_ = true;
        break;
      case Insn_template::THUMB32_TYPE:
        if (insn.r_type() != 0) relocs_.emplace_back(i, offset);
        if (i == 0) entry_in_thumb_mode_ = true;
        break;
      case Insn_template::ARM_TYPE:
        if (insn.r_type() == 29) relocs_.emplace_back(i, offset);
        break;
      case Insn_template::DATA_TYPE:
        mandrel_assert(i != 0);
        relocs_.emplace_back(i, offset);
        break;
    }
    offset += insn.size();
  }
  size_ = offset;
}

namespace {

typedef Insn_template I;
const unsigned int ABS32 = 2, REL32 = 3;

const I elf32_arm_stub_long_branch_any_any[] = {I::arm_insn(0xe51ff004),
                                                I::data_word(0, ABS32, 0)};
const I elf32_arm_stub_long_branch_v4t_arm_thumb[] = {
    I::arm_insn(0xe59fc000), I::arm_insn(0xe12fff1c), I::data_word(0, ABS32, 0)};
const I elf32_arm_stub_long_branch_thumb_only[] = {
    I::thumb16_insn(0xb401), I::thumb16_insn(0x4802), I::thumb16_insn(0x4684),
    I::thumb16_insn(0xbc01), I::thumb16_insn(0x4760), I::thumb16_insn(0xbf00),
    I::data_word(0, ABS32, 0)};
const I elf32_arm_stub_long_branch_v4t_thumb_thumb[] = {
    I::thumb16_insn(0x4778), I::thumb16_insn(0x46c0), I::arm_insn(0xe59fc000),
    I::arm_insn(0xe12fff1c), I::data_word(0, ABS32, 0)};
const I elf32_arm_stub_long_branch_v4t_thumb_arm[] = {
    I::thumb16_insn(0x4778), I::thumb16_insn(0x46c0), I::arm_insn(0xe51ff004),
    I::data_word(0, ABS32, 0)};
const I elf32_arm_stub_short_branch_v4t_thumb_arm[] = {
    I::thumb16_insn(0x4778), I::thumb16_insn(0x46c0), I::arm_rel_insn(0xea000000, -8)};
const I elf32_arm_stub_long_branch_any_arm_pic[] = {
    I::arm_insn(0xe59fc000), I::arm_insn(0xe08ff00c), I::data_word(0, REL32, -4)};
const I elf32_arm_stub_long_branch_any_thumb_pic[] = {
    I::arm_insn(0xe59fc004), I::arm_insn(0xe08fc00c), I::arm_insn(0xe12fff1c),
    I::data_word(0, REL32, 0)};
const I elf32_arm_stub_long_branch_v4t_thumb_thumb_pic[] = {
    I::thumb16_insn(0x4778), I::thumb16_insn(0x46c0), I::arm_insn(0xe59fc004),
    I::arm_insn(0xe08fc00c), I::arm_insn(0xe12fff1c), I::data_word(0, REL32, 0)};
const I elf32_arm_stub_long_branch_v4t_arm_thumb_pic[] = {
    I::arm_insn(0xe59fc004), I::arm_insn(0xe08fc00c), I::arm_insn(0xe12fff1c),
    I::data_word(0, REL32, 0)};
const I elf32_arm_stub_long_branch_v4t_thumb_arm_pic[] = {
    I::thumb16_insn(0x4778), I::thumb16_insn(0x46c0), I::arm_insn(0xe59fc000),
    I::arm_insn(0xe08cf00f), I::data_word(0, REL32, -4)};
const I elf32_arm_stub_long_branch_thumb_only_pic[] = {
    I::thumb16_insn(0xb401), I::thumb16_insn(0x4802), I::thumb16_insn(0x46fc),
    I::thumb16_insn(0x4484), I::thumb16_insn(0xbc01), I::thumb16_insn(0x4760),
    I::data_word(0, REL32, 4)};
const I elf32_arm_stub_a8_veneer_b_cond[] = {I::thumb16_bcond_insn(0xd001),
                                             I::thumb32_b_insn(0xf000b800, -4),
                                             I::thumb32_b_insn(0xf000b800, -4)};
const I elf32_arm_stub_a8_veneer_b[] = {I::thumb32_b_insn(0xf000b800, -4)};
const I elf32_arm_stub_a8_veneer_bl[] = {I::thumb32_b_insn(0xf000b800, -4)};
const I elf32_arm_stub_a8_veneer_blx[] = {I::arm_rel_insn(0xea000000, -8)};
const I elf32_arm_stub_v4_veneer_bx[] = {I::arm_insn(0xe3100001), I::arm_insn(0x01a0f000),
                                         I::arm_insn(0xe12fff10)};

}  // namespace

Stub_factory::Stub_factory() {
  struct Row {
    const I *insns;
    size_t count;
  };
#define ROW(a) {a, sizeof(a) / sizeof(a[0])}
  static const Row rows[] = {
      {nullptr, 0},
      ROW(elf32_arm_stub_long_branch_any_any),
      ROW(elf32_arm_stub_long_branch_v4t_arm_thumb),
      ROW(elf32_arm_stub_long_branch_thumb_only),
      ROW(elf32_arm_stub_long_branch_v4t_thumb_thumb),
      ROW(elf32_arm_stub_long_branch_v4t_thumb_arm),
      ROW(elf32_arm_stub_short_branch_v4t_thumb_arm),
      ROW(elf32_arm_stub_long_branch_any_arm_pic),
      ROW(elf32_arm_stub_long_branch_any_thumb_pic),
      ROW(elf32_arm_stub_long_branch_v4t_thumb_thumb_pic),
      ROW(elf32_arm_stub_long_branch_v4t_arm_thumb_pic),
      ROW(elf32_arm_stub_long_branch_v4t_thumb_arm_pic),
      ROW(elf32_arm_stub_long_branch_thumb_only_pic),
      ROW(elf32_arm_stub_a8_veneer_b_cond),
      ROW(elf32_arm_stub_a8_veneer_b),
      ROW(elf32_arm_stub_a8_veneer_bl),
      ROW(elf32_arm_stub_a8_veneer_blx),
      ROW(elf32_arm_stub_v4_veneer_bx),
  };
#undef ROW
  for (int i = 0; i <= arm_stub_type_last; ++i)
    stub_templates_[i] = new Stub_template(static_cast<Stub_type>(i), rows[i].insns, rows[i].count);
}

const Stub_factory &Stub_factory::get_instance() {
  static const Stub_factory *factory = new Stub_factory();
  return *factory;
}

Stub_type stub_type_for_reloc(const Stub_choice_context &ctx, unsigned int r_type,
                              uint32_t location, uint32_t destination, bool target_is_thumb) {
  if (r_type == 10 || r_type == 30) {
    const bool blx_call = ctx.may_use_blx && r_type == 10;
    if (blx_call && !target_is_thumb) destination = (destination & ~2U) | (location & 2U);
    const int64_t offset = static_cast<int64_t>(destination) - static_cast<int64_t>(location);
    const bool thumb2_reach = offset >= -16777212 && offset <= 16777218;
    const bool short_reach = offset >= -4194300 && offset <= 4194306;
    const bool reach = ctx.thumb2 ? thumb2_reach : short_reach;
    if (reach && (target_is_thumb || blx_call)) return arm_stub_none;
    if (target_is_thumb) {
      if (ctx.thumb_only)
        return ctx.pic ? arm_stub_long_branch_thumb_only_pic : arm_stub_long_branch_thumb_only;
      if (ctx.pic)
        return blx_call ? arm_stub_long_branch_any_thumb_pic
                        : arm_stub_long_branch_v4t_thumb_thumb_pic;
      return blx_call ? arm_stub_long_branch_any_any : arm_stub_long_branch_v4t_thumb_thumb;
    }
    if (ctx.pic)
      return blx_call ? arm_stub_long_branch_any_arm_pic : arm_stub_long_branch_v4t_thumb_arm_pic;
    if (blx_call) return arm_stub_long_branch_any_any;
    return short_reach ? arm_stub_short_branch_v4t_thumb_arm : arm_stub_long_branch_v4t_thumb_arm;
  }
  if (r_type == 27 || r_type == 28 || r_type == 29) {
    const int64_t offset = static_cast<int64_t>(destination) - static_cast<int64_t>(location);
    if (target_is_thumb) {
      const bool reach = offset >= -33554424 && offset <= 33554438;
      if (reach && r_type == 28 && ctx.may_use_blx) return arm_stub_none;
      if (ctx.pic)
        return ctx.may_use_blx ? arm_stub_long_branch_any_thumb_pic
                               : arm_stub_long_branch_v4t_arm_thumb_pic;
      return ctx.may_use_blx ? arm_stub_long_branch_any_any : arm_stub_long_branch_v4t_arm_thumb;
    }
    if (offset >= -33554424 && offset <= 33554436) return arm_stub_none;
    return ctx.pic ? arm_stub_long_branch_any_arm_pic : arm_stub_long_branch_any_any;
  }
  return arm_stub_none;
}

void write_stub_template(const Stub_template *stub_template, unsigned char *view,
                         bool big_endian) {
  auto put16 = [&](unsigned char *p, uint32_t v) {
    p[big_endian ? 0 : 1] = static_cast<unsigned char>(v >> 8);
    p[big_endian ? 1 : 0] = static_cast<unsigned char>(v);
  };
  auto put32 = [&](unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      p[big_endian ? 3 - i : i] = static_cast<unsigned char>(v >> (8 * i));
  };
  size_t offset = 0;
  for (size_t i = 0; i < stub_template->insn_count(); ++i) {
    const Insn_template &insn = stub_template->insns()[i];
    switch (insn.type()) {
      case Insn_template::THUMB16_TYPE:
        put16(view + offset, insn.data() & 0xffff);
        break;
      case Insn_template::THUMB16_SPECIAL_TYPE:
        // Only the Cortex-A8 conditional veneer has one, written by its
        // owner.
        mandrel_unreachable();
      case Insn_template::THUMB32_TYPE:
        put16(view + offset, insn.data() >> 16);
        put16(view + offset + 2, insn.data() & 0xffff);
        break;
      case Insn_template::ARM_TYPE:
      case Insn_template::DATA_TYPE:
        put32(view + offset, insn.data());
        break;
    }
    offset += insn.size();
  }
  mandrel_assert(offset == stub_template->size());
}

}  // namespace mandrel
