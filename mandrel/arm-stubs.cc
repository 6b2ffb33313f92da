// The ARM stub templates and the choice of stub for a branch.
#include "mandrel/arm-stubs.h"

#include "mandrel/arm-stub-table.h"
#include "mandrel/errors.h"
#include "mandrel/target-reloc.h"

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
                         bool big_endian, uint16_t special) {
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
        put16(view + offset, special);
        break;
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

// Stub tables.

size_t Arm_stub_key_hash::operator()(const Arm_stub_key &k) const {
  uint64_t h = 5381;
  for (const char *p = k.name; p != nullptr && *p != '\0'; ++p)
    h = h * 33 + static_cast<unsigned char>(*p);
  h ^= static_cast<uint32_t>(k.type);
  h ^= k.r_sym;
  h ^= static_cast<uint64_t>(static_cast<int64_t>(k.addend));
  return static_cast<size_t>(h);
}

Arm_reloc_stub *Stub_table::find_reloc_stub(const Arm_stub_key &key) {
  auto p = reloc_stubs_.find(key);
  return p == reloc_stubs_.end() ? nullptr : &p->second;
}

Arm_reloc_stub *Stub_table::add_reloc_stub(const Arm_stub_key &key) {
  mandrel_assert(key.type >= arm_stub_reloc_first && key.type <= arm_stub_reloc_last);
  const Stub_template *t = Stub_factory::get_instance().stub_template(key.type);
  const uint32_t align = t->alignment();
  const uint32_t offset = (reloc_stubs_size_ + align - 1) & ~(align - 1);
  auto [p, inserted] = reloc_stubs_.emplace(key, Arm_reloc_stub{key.type, offset, ~0U});
  mandrel_assert(inserted);
  reloc_stubs_size_ = offset + static_cast<uint32_t>(t->size());
  if (align > reloc_stubs_addralign_) reloc_stubs_addralign_ = align;
  return &p->second;
}

void Stub_table::add_cortex_a8_stub(const Arm_cortex_a8_stub &stub) {
  mandrel_assert(stub.type >= arm_stub_cortex_a8_first && stub.type <= arm_stub_cortex_a8_last);
  cortex_a8_stubs_.emplace(stub.source & ~1U, stub);
}

bool Stub_table::has_arm_v4bx_stub(unsigned int reg) const {
  mandrel_assert(reg < 15);
  return arm_v4bx_present_[reg];
}

void Stub_table::add_arm_v4bx_stub(unsigned int reg) {
  mandrel_assert(reg < 15 && !arm_v4bx_present_[reg]);
  arm_v4bx_present_[reg] = true;
}

uint32_t Stub_table::arm_v4bx_stub_offset(unsigned int reg) const {
  mandrel_assert(reg < 15 && arm_v4bx_present_[reg] && arm_v4bx_stubs_[reg] != invalid_offset);
  return arm_v4bx_stubs_[reg];
}

namespace {

// Walks the veneers that follow the relocation stubs, in their order in
// the table, with the offset each gets.
template <typename Fn>
uint32_t walk_veneers(uint32_t offset, uint32_t *addralign,
                      const std::map<uint32_t, Arm_cortex_a8_stub> &cortex_a8_stubs,
                      const bool *v4bx_present, Fn fn) {
  const Stub_factory &factory = Stub_factory::get_instance();
  auto place = [&](const Stub_template *t) {
    const uint32_t align = t->alignment();
    offset = (offset + align - 1) & ~(align - 1);
    const uint32_t at = offset;
    offset += static_cast<uint32_t>(t->size());
    if (align > *addralign) *addralign = align;
    return at;
  };
  for (const auto &p : cortex_a8_stubs)
    fn(static_cast<int>(-1), &p.second, place(factory.stub_template(p.second.type)));
  for (unsigned int reg = 0; reg < 15; ++reg)
    if (v4bx_present[reg])
      fn(static_cast<int>(reg), nullptr, place(factory.stub_template(arm_stub_v4_veneer_bx)));
  return offset;
}

}  // namespace

bool Stub_table::update_data_size_and_addralign() {
  uint32_t addralign = reloc_stubs_addralign_;
  uint32_t size = walk_veneers(reloc_stubs_size_, &addralign, cortex_a8_stubs_,
                               arm_v4bx_present_, [](int, const Arm_cortex_a8_stub *, uint32_t) {});
  if (size < prev_data_size_) size = prev_data_size_;
  if (addralign < prev_addralign_) addralign = prev_addralign_;
  const bool changed = size != prev_data_size_ || addralign != prev_addralign_;
  prev_data_size_ = size;
  prev_addralign_ = addralign;
  return changed;
}

void Stub_table::finalize_stubs() {
  uint32_t addralign = reloc_stubs_addralign_;
  const uint32_t end = walk_veneers(
      reloc_stubs_size_, &addralign, cortex_a8_stubs_, arm_v4bx_present_,
      [this](int reg, const Arm_cortex_a8_stub *a8, uint32_t offset) {
        if (a8 != nullptr)
          cortex_a8_stubs_.find(a8->source & ~1U)->second.offset = offset;
        else
          arm_v4bx_stubs_[reg] = offset;
      });
  mandrel_assert(end <= prev_data_size_);
}

void Stub_table::relocate_stub(const Stub_template *t, unsigned char *view, uint32_t address,
                               uint32_t target0, uint32_t target1) const {
  auto put16 = [&](unsigned char *p, uint32_t v) {
    p[big_endian_ ? 0 : 1] = static_cast<unsigned char>(v >> 8);
    p[big_endian_ ? 1 : 0] = static_cast<unsigned char>(v);
  };
  auto get16 = [&](const unsigned char *p) -> uint32_t {
    return big_endian_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  };
  auto put32 = [&](unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[big_endian_ ? 3 - i : i] = static_cast<unsigned char>(v >> (8 * i));
  };
  for (size_t i = 0; i < t->reloc_count(); ++i) {
    const Insn_template &insn = t->insns()[t->reloc_insn_index(i)];
    const size_t at = t->reloc_offset(i);
    const uint32_t value = (i == 0 ? target0 : target1) + static_cast<uint32_t>(insn.reloc_addend());
    const uint32_t place = address + static_cast<uint32_t>(at);
    unsigned char *p = view + at;
    switch (insn.r_type()) {
      case 2:  // R_ARM_ABS32
        put32(p, value);
        break;
      case 3:  // R_ARM_REL32
        put32(p, value - place);
        break;
      case 29: {  // R_ARM_JUMP24: B
        const int32_t offset = static_cast<int32_t>((value & ~1U) - place);
        if (offset < -(1 << 25) || offset >= (1 << 25))
          mandrel_error("relocation overflow in %s in the stub at 0x%x%s", "R_ARM_JUMP24", place,
                        reloc_overflow_words<32>(Reloc_overflow_value::of_distance(
                                                     static_cast<uint64_t>(offset)))
                            .c_str());
        put32(p, (insn.data() & 0xff000000U) | ((static_cast<uint32_t>(offset) >> 2) & 0xffffff));
        break;
      }
      case 30: {  // R_ARM_THM_JUMP24: B.W
        const int32_t offset = static_cast<int32_t>((value & ~1U) - place);
        if (offset < -(1 << 24) || offset >= (1 << 24))
          mandrel_error("relocation overflow in %s in the stub at 0x%x%s", "R_ARM_THM_JUMP24", place,
                        reloc_overflow_words<32>(Reloc_overflow_value::of_distance(
                                                     static_cast<uint64_t>(offset)))
                            .c_str());
        const uint32_t o = static_cast<uint32_t>(offset);
        const uint32_t s = offset < 0 ? 1 : 0;
        const uint32_t j1 = ((o >> 23) & 1) ^ (s ^ 1), j2 = ((o >> 22) & 1) ^ (s ^ 1);
        put16(p, (get16(p) & 0xf800) | (s << 10) | ((o >> 12) & 0x3ff));
        put16(p + 2, (get16(p + 2) & 0xd000) | (j1 << 13) | (j2 << 11) | ((o >> 1) & 0x7ff));
        break;
      }
      default:
        mandrel_unreachable();
    }
  }
}

void Stub_table::do_write(Output_file *of) {
  const off_t size = data_size();
  if (size == 0) return;
  const off_t off = offset();
  unsigned char *const oview = of->get_output_view(off, size);
  const uint32_t base = static_cast<uint32_t>(address());
  const Stub_factory &factory = Stub_factory::get_instance();
  auto check = [&](const Stub_template *t, uint32_t offset) {
    mandrel_assert(offset + t->size() <= static_cast<uint64_t>(size));
    mandrel_assert((base + offset) % t->alignment() == 0);
  };
  for (const auto &p : reloc_stubs_) {
    const Arm_reloc_stub &stub = p.second;
    const Stub_template *t = factory.stub_template(stub.type);
    check(t, stub.offset);
    write_stub_template(t, oview + stub.offset, big_endian_);
    relocate_stub(t, oview + stub.offset, base + stub.offset, stub.destination, 0);
  }
  for (const auto &p : cortex_a8_stubs_) {
    const Arm_cortex_a8_stub &stub = p.second;
    const Stub_template *t = factory.stub_template(stub.type);
    check(t, stub.offset);
    // The conditional veneer starts with a short branch on the erratum
    // branch's condition over the return.
    const uint16_t special = static_cast<uint16_t>(
        (t->insns()[0].data() & 0xf0ff) | (((stub.original_insn >> 22) & 0xf) << 8));
    write_stub_template(t, oview + stub.offset, big_endian_, special);
    if (stub.type == arm_stub_a8_veneer_b_cond)
      relocate_stub(t, oview + stub.offset, base + stub.offset, stub.source + 4,
                    stub.destination);
    else
      relocate_stub(t, oview + stub.offset, base + stub.offset, stub.destination, 0);
  }
  const Stub_template *bx = factory.stub_template(arm_stub_v4_veneer_bx);
  for (unsigned int reg = 0; reg < 15; ++reg) {
    if (!arm_v4bx_present_[reg]) continue;
    const uint32_t offset = arm_v4bx_stubs_[reg];
    check(bx, offset);
    unsigned char *p = oview + offset;
    const uint32_t words[3] = {bx->insns()[0].data() + (reg << 16), bx->insns()[1].data() + reg,
                               bx->insns()[2].data() + reg};
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < 4; ++i)
        p[4 * w + (big_endian_ ? 3 - i : i)] = static_cast<unsigned char>(words[w] >> (8 * i));
  }
  of->write_output_view(off, size, oview);
}

}  // namespace mandrel
