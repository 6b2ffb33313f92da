// The AArch64 back end's tables and writers: the four variants as their
// selectors make them, the relocation property records with their slots,
// checks and bit selections, and the instruction-field writers with their
// page arithmetic and statuses in both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "elf/aarch64-relocs.h"
#include "mandrel/aarch64-stubs.h"
#include "mandrel/aarch64.h"
#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace {

using namespace mandrel;

class Aarch64_target : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("aarch64_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
    Target *target = select_target_by_zel_name("elf64-littleaarch64");
    ASSERT_NE(target, nullptr);
    set_parameters_target(target);
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Aarch64_target);

// The messages a call reports on standard error, and how many errors.
template <typename F>
std::string reported(F f, int *errors = nullptr) {
  const int before = parameters->errors()->error_count();
  ::testing::internal::CaptureStderr();
  f();
  const std::string text = ::testing::internal::GetCapturedStderr();
  if (errors != nullptr) *errors = parameters->errors()->error_count() - before;
  return text;
}

TEST(Aarch64Target, VariantsBySelectorName) {
  struct Case {
    const char *format;
    const char *emulation;
    int size;
    bool big_endian;
  };
  const Case cases[] = {
      {"elf64-littleaarch64", "aarch64_elf64_le_vec", 64, false},
      {"elf64-bigaarch64", "aarch64_elf64_be_vec", 64, true},
      {"elf32-littleaarch64", "aarch64_elf32_le_vec", 32, false},
      {"elf32-bigaarch64", "aarch64_elf32_be_vec", 32, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    Target *by_format = select_target_by_zel_name(c.format);
    ASSERT_NE(by_format, nullptr);
    EXPECT_EQ(select_target_by_emulation(c.emulation), by_format);
    EXPECT_EQ(select_target(nullptr, 0, vadeda::EM_AARCH64, c.size, c.big_endian, 0, 0),
              by_format);
    EXPECT_EQ(by_format->machine_code(), vadeda::EM_AARCH64);
    EXPECT_EQ(by_format->get_size(), c.size);
    EXPECT_EQ(by_format->is_big_endian(), c.big_endian);
    EXPECT_STREQ(by_format->dynamic_linker(), "/lib/ld.so.1");
    EXPECT_STREQ(by_format->entry_symbol_name(), "_start");
    EXPECT_EQ(by_format->default_text_segment_address(), 0x400000u);
    EXPECT_EQ(by_format->abi_pagesize(), 0x10000u);
    EXPECT_EQ(by_format->common_pagesize(), 0x1000u);
    EXPECT_EQ(by_format->can_icf_inline_merge_sections(), c.size == 64);
    EXPECT_FALSE(by_format->has_code_fill());
  }
}

TEST(Aarch64RelocProperty, RecordsSlotsAndNames) {
  const AArch64_reloc_property_table &table = *aarch64_reloc_property_table;
  const int A = Symbol::ABSOLUTE_REF, R = Symbol::RELATIVE_REF, T = Symbol::TLS_REF,
            F = Symbol::FUNCTION_CALL;
  typedef AArch64_reloc_property P;
  struct Case {
    unsigned int code;
    int slot;
    const char *name;
    P::Reloc_class rclass;
    int flags;
    P::Reloc_inst inst;
    int group;
    const char *message_name;
  };
  const Case cases[] = {
      {0, 0, "R_AARCH64_NONE", P::RC_NONE, 0, P::INST_DATA, -1, "reloc R_AARCH64_NONE"},
      {257, 1, "R_AARCH64_ABS64", P::RC_DATA, A, P::INST_DATA, -1, "reloc R_AARCH64_ABS64"},
      {275, 19, "R_AARCH64_ADR_PREL_PG_HI21", P::RC_AARCH64, R, P::INST_ADRP, -1,
       "reloc R_AARCH64_ADR_PREL_PG_HI21"},
      {279, 23, "R_AARCH64_TSTBR14", P::RC_CFLOW, F | A, P::INST_TBZNZ, -1,
       "unimplemented reloc R_AARCH64_TSTBR14"},
      {283, 27, "R_AARCH64_CALL26", P::RC_CFLOW, F | R, P::INST_CALL, -1,
       "reloc R_AARCH64_CALL26"},
      {313, 57, "R_AARCH64_LD64_GOTPAGE_LO15", P::RC_AARCH64, R, P::INST_LDST, -1,
       "reloc R_AARCH64_LD64_GOTPAGE_LO15"},
      {524, 140, "R_AARCH64_TLSLD_MOVW_DTPREL_G1", P::RC_AARCH64, T, P::INST_MOVW, 1,
       "reloc R_AARCH64_TLSLD_MOVW_DTPREL_G1"},
      {544, 160, "R_AARCH64_TLSLE_MOVW_TPREL_G2", P::RC_AARCH64, T, P::INST_MOVW, 2,
       "reloc R_AARCH64_TLSLE_MOVW_TPREL_G2"},
      {569, 185, "R_AARCH64_TLSDESC_CALL", P::RC_CFLOW, T, P::INST_CALL, -1,
       "reloc R_AARCH64_TLSDESC_CALL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int errors = 0;
    const P *p = nullptr;
    EXPECT_EQ(reported([&] { p = table.get_reloc_property(c.code); }, &errors), "");
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(AArch64_reloc_property_table::code_to_array_index(c.code), c.slot);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->code(), c.code);
    EXPECT_EQ(p->name(), c.name);
    EXPECT_EQ(p->reloc_type(), P::RT_STATIC);
    EXPECT_EQ(p->reloc_class(), c.rclass);
    EXPECT_EQ(p->reference_flags(), c.flags);
    EXPECT_EQ(p->reloc_inst(), c.inst);
    EXPECT_EQ(p->group_index(), c.group);
    EXPECT_EQ(table.reloc_name_in_error_message(c.code), c.message_name);
  }

  // Unlisted codes: quiet inside the mapped ranges, reported outside them.
  struct Absent {
    unsigned int code;
    int slot;
    bool reported;
  };
  const Absent absent[] = {
      {263, 7, false}, {300, 44, false}, {600, 216, true}, {700, -1, true},
      {1024, -1, true}, {1027, -1, true}, {5, -1, true},   {256, 0, true},
  };
  for (const Absent &a : absent) {
    SCOPED_TRACE(a.code);
    int errors = 0;
    int slot = 0;
    const std::string text = reported(
        [&] { slot = AArch64_reloc_property_table::code_to_array_index(a.code); }, &errors);
    EXPECT_EQ(slot, a.slot);
    EXPECT_EQ(errors, a.reported ? 1 : 0);
    if (a.reported)
      EXPECT_NE(text.find("Invalid/unrecognized reloc reloc " + std::to_string(a.code) + "."),
                std::string::npos)
          << text;
    if (a.code != 256)
      EXPECT_EQ(reported([&] { EXPECT_EQ(table.get_reloc_property(a.code), nullptr); }).empty(),
                !a.reported);
  }
  EXPECT_EQ(table.reloc_name_in_error_message(263), "invalid reloc 263");
  EXPECT_EQ(table.reloc_name_in_error_message(1031), "invalid reloc 1031");
}

TEST(Aarch64RelocProperty, ChecksAndBitSelections) {
  const AArch64_reloc_property_table &table = *aarch64_reloc_property_table;
  struct Case {
    unsigned int code;
    int64_t x;
    bool ok;
    uint64_t selected;
  };
  const Case cases[] = {
      {R_AARCH64_LDST64_ABS_LO12_NC, 8, true, 1},
      {R_AARCH64_LDST64_ABS_LO12_NC, 0xff8, true, 0x1ff},
      {R_AARCH64_LDST64_ABS_LO12_NC, 4, false, 0},
      {R_AARCH64_LD64_GOTPAGE_LO15, 0x7ff8, true, 0xfff},
      {R_AARCH64_LD64_GOTPAGE_LO15, 0x8000, false, 0},
      {R_AARCH64_LD64_GOTPAGE_LO15, -8, false, 0xfff},
      {R_AARCH64_ABS32, 0xffffffff, true, 0xffffffff},
      {R_AARCH64_ABS32, -(int64_t{1} << 31), true, 0xffffffff80000000},
      {R_AARCH64_ABS32, int64_t{1} << 32, false, int64_t{1} << 32},
      {R_AARCH64_PREL16, -(1 << 15) - 1, false, static_cast<uint64_t>(-(1 << 15) - 1)},
      {R_AARCH64_CALL26, (1 << 27) - 4, true, 0x1ffffff},
      {R_AARCH64_CALL26, 1 << 27, false, 0x2000000},
      {R_AARCH64_CALL26, -(1 << 27), true, 0x2000000},
      {R_AARCH64_LDST16_ABS_LO12_NC, 0x1233, false, 0x119},
      {R_AARCH64_LDST128_ABS_LO12_NC, 0x1230, true, 0x23},
      {R_AARCH64_TLSLE_ADD_TPREL_HI12, 0xffffff, true, 0xfff},
      {R_AARCH64_TLSLE_ADD_TPREL_HI12, 0x1000000, false, 0},
      {R_AARCH64_TLSLE_ADD_TPREL_LO12, 0xfff, true, 0xfff},
      {R_AARCH64_TLSLE_ADD_TPREL_LO12, 0x1000, false, 0},
      {R_AARCH64_TLSLE_MOVW_TPREL_G2, 0x123456789abc, true, 0x1234},
      {R_AARCH64_ADR_PREL_PG_HI21, (int64_t{1} << 32) - 0x1000, true, 0xfffff},
      {R_AARCH64_ADR_PREL_PG_HI21, int64_t{1} << 32, false, 0x100000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.x));
    const AArch64_reloc_property *p = table.get_reloc_property(c.code);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->checkup_x_value(c.x), c.ok);
    EXPECT_EQ(p->select_x_value(static_cast<uint64_t>(c.x)), c.selected);
  }
}

// Instruction words are little-endian in both byte orders.
template <bool>
uint32_t word_of(const unsigned char *p) {
  return vadeda::Swap_unaligned<32, false>::readval(p);
}

// Every writer on one instruction word, little- and big-endian alike.
template <bool big_endian>
void check_writers() {
  typedef AArch64_relocate_functions<64, big_endian> F;
  const AArch64_reloc_property_table &table = *aarch64_reloc_property_table;
  unsigned char view[8];
  auto set = [&](uint32_t insn) { vadeda::Swap_unaligned<32, false>::writeval(view, insn); };

  // ADRP: P = 0xffc to 0x1000 is one page up; P = 0x1000 to 0xfff one down.
  struct Adrp {
    uint64_t sa, p;
    uint32_t insn;
    int status;
  };
  const Adrp adrps[] = {
      {0x1000, 0xffc, 0x90000000 | (1u << 29), F::STATUS_OKAY},
      {0xfff, 0x1000, 0x90000000 | (3u << 29) | (0x7ffffu << 5), F::STATUS_OKAY},
      {0x100001000, 0x1000, 0, F::STATUS_OVERFLOW},
  };
  for (const Adrp &a : adrps) {
    SCOPED_TRACE(a.sa);
    set(0x90000000);
    EXPECT_EQ(F::adrp(view, a.sa, a.p), a.status);
    const uint32_t got = word_of<big_endian>(view);
    if (a.status == F::STATUS_OKAY) EXPECT_EQ(got, a.insn);
  }
  // 2^32 bytes up: PG_HI21 overflows, the _NC form writes the page count
  // modulo 2^21.
  set(0x90000000);
  EXPECT_EQ(F::adrp(view, 0x100000000, 0, table.get_reloc_property(R_AARCH64_ADR_PREL_PG_HI21)),
            F::STATUS_OVERFLOW);
  set(0x90000000);
  EXPECT_EQ(
      F::adrp(view, 0x100000000, 0, table.get_reloc_property(R_AARCH64_ADR_PREL_PG_HI21_NC)),
      F::STATUS_OKAY);
  EXPECT_EQ(word_of<big_endian>(view), 0x90000000u | ((0x100000u & 0x1ffffc) << 3));

  // LDST64 with 0x1234 overflows and still gets 0x234 >> 3; 0x1238 gets
  // 0x47.
  const AArch64_reloc_property *ldst64 = table.get_reloc_property(R_AARCH64_LDST64_ABS_LO12_NC);
  set(0xf9400000);
  EXPECT_EQ(F::reloc_common(view, 0x1234, ldst64), F::STATUS_OVERFLOW);
  EXPECT_EQ(word_of<big_endian>(view), 0xf9400000u | ((0x234u >> 3) << 10));
  set(0xf9400000);
  EXPECT_EQ(F::rela_general(view, 0x1230, 8, ldst64), F::STATUS_OKAY);
  EXPECT_EQ(word_of<big_endian>(view), 0xf9400000u | (0x47u << 10));

  // Branches: the imm26 field and its reach.
  const AArch64_reloc_property *call26 = table.get_reloc_property(R_AARCH64_CALL26);
  set(0x94000000);
  EXPECT_EQ(F::pcrela_general(view, 0x1000 + (1 << 27) - 4, 0x1000, call26), F::STATUS_OKAY);
  EXPECT_EQ(word_of<big_endian>(view), 0x95ffffffu);
  set(0x94000000);
  EXPECT_EQ(F::pcrela_general(view, 0x1000 + (1 << 27), 0x1000, call26), F::STATUS_OVERFLOW);
  set(0x94000000);
  EXPECT_EQ(F::pcrela_general(view, 0x1000, 0x1008, call26), F::STATUS_OKAY);
  EXPECT_EQ(word_of<big_endian>(view), 0x97fffffeu);

  // MOVZ and MOVN by the sign: -1 is MOVN #0; 2^16 overflows G0.
  const AArch64_reloc_property *g0 = table.get_reloc_property(R_AARCH64_TLSLE_MOVW_TPREL_G0);
  set(0xd2800003);
  EXPECT_EQ(F::movnz(view, static_cast<uint64_t>(-1), g0), F::STATUS_OKAY);
  EXPECT_EQ(word_of<big_endian>(view), 0x92800003u);
  set(0x92800003);
  EXPECT_EQ(F::movnz(view, 0x10000, g0), F::STATUS_OVERFLOW);
  EXPECT_EQ(word_of<big_endian>(view), 0xd2800003u);

  // ADR: 21 bits either way.
  set(0x10000000);
  EXPECT_EQ(F::adr(view, 0x2000 + 5, 0x2000), F::STATUS_OKAY);
  EXPECT_EQ(word_of<big_endian>(view), 0x10000000u | (1u << 29) | (1u << 5));
  set(0x10000000);
  EXPECT_EQ(F::adr(view, 0x2000 + (1 << 20), 0x2000), F::STATUS_OVERFLOW);

  // Data words in the variant's byte order.
  const AArch64_reloc_property *abs16 = table.get_reloc_property(R_AARCH64_ABS16);
  std::memset(view, 0, sizeof view);
  EXPECT_EQ(F::template rela_ua<16>(view, 0xfffe, abs16), F::STATUS_OKAY);
  EXPECT_EQ(view[big_endian ? 1 : 0], 0xfe);
  EXPECT_EQ(view[big_endian ? 0 : 1], 0xff);
  EXPECT_EQ(F::template rela_ua<16>(view, 0x10000, abs16), F::STATUS_OVERFLOW);
  const AArch64_reloc_property *prel32 = table.get_reloc_property(R_AARCH64_PREL32);
  EXPECT_EQ(F::template pcrela_ua<32>(view, 0x1000, 0x1010, prel32), F::STATUS_OKAY);
  EXPECT_EQ((vadeda::Swap_unaligned<32, big_endian>::readval(view)), 0xfffffff0u);
  EXPECT_EQ(F::template pcrela_ua<32>(view, 0x1010, 0x1000, prel32), F::STATUS_OKAY);
  EXPECT_EQ(view[big_endian ? 3 : 0], 0x10);

  F::construct_b(view, 0x20);
  EXPECT_EQ(word_of<big_endian>(view), 0x14000008u);
}

TEST(Aarch64Relocate, WritersAndPageArithmetic) {
  {
    SCOPED_TRACE("little-endian");
    check_writers<false>();
  }
  {
    SCOPED_TRACE("big-endian");
    check_writers<true>();
  }
}

// The stub a branch gets, by distance and output kind; the group size an
// option value gives; the sizes of the stub kinds.
TEST(Aarch64Stubs, ChoiceGroupSizeAndTemplates) {
  const uint64_t at = 0x10000000;
  const uint64_t gib = uint64_t{1} << 30;
  struct Case {
    const char *name;
    uint64_t destination;
    int plain, pic;
  };
  const Case cases[] = {
      {"0x7fffffc ahead", at + 0x7fffffc, ST_NONE, ST_NONE},
      {"0x7fffffd ahead", at + 0x7fffffd, ST_ADRP_BRANCH, ST_ADRP_BRANCH},
      {"0x8000000 ahead", at + 0x8000000, ST_ADRP_BRANCH, ST_ADRP_BRANCH},
      {"0x8000000 back", at - 0x8000000, ST_NONE, ST_NONE},
      {"0x8000004 back", at - 0x8000004, ST_ADRP_BRANCH, ST_ADRP_BRANCH},
      {"200 MiB ahead", at + 200 * (1 << 20), ST_ADRP_BRANCH, ST_ADRP_BRANCH},
      {"200 MiB back", at - 200 * (1 << 20), ST_ADRP_BRANCH, ST_ADRP_BRANCH},
      {"the last page within 4 GiB", at + 4 * gib - 0x1000, ST_ADRP_BRANCH, ST_ADRP_BRANCH},
      {"the first page beyond 4 GiB", at + 4 * gib, ST_LONG_BRANCH_ABS, ST_LONG_BRANCH_PCREL},
      {"5 GiB ahead", at + 5 * gib, ST_LONG_BRANCH_ABS, ST_LONG_BRANCH_PCREL},
      {"5 GiB back", at + 8 * gib - 5 * gib - 8 * gib, ST_LONG_BRANCH_ABS, ST_LONG_BRANCH_PCREL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aarch64_stub_type_for_branch(at, c.destination, false), c.plain);
    EXPECT_EQ(aarch64_stub_type_for_branch(at, c.destination, true), c.pic);
  }

  EXPECT_EQ(aarch64_stub_group_size(1), 0x7ffbffcu);
  EXPECT_EQ(aarch64_stub_group_size(-1), 0x7ffbffcu);
  EXPECT_EQ(aarch64_stub_group_size(0), 0u);
  EXPECT_EQ(aarch64_stub_group_size(-4096), 4096u);
  EXPECT_EQ(aarch64_stub_group_size(4096), 4096u);

  const unsigned int sizes[ST_NUMBER] = {0, 16, 16, 32, 8, 8};
  for (int type = 0; type < ST_NUMBER; ++type) EXPECT_EQ(aarch64_stub_size(type), sizes[type]);
  EXPECT_EQ(aarch64_stub_template(ST_ADRP_BRANCH).insns[2], 0xd61f0200u);
  EXPECT_EQ(aarch64_stub_template(ST_LONG_BRANCH_PCREL).insns[1], 0x10000011u);
  EXPECT_EQ(aarch64_stub_template(ST_E_835769).insns[1], 0x14000000u);
}

// The instruction classes and the two erratum sequences on the words of
// real instructions.
TEST(Aarch64Errata, InstructionClassesAndSequences) {
  const uint32_t adrp_x0 = 0x90000000, str_x1_x2 = 0xf9000041, ldr_x3_x0_16 = 0xf9400803;
  const uint32_t ldp = 0xa9400861, stp = 0xa9000861, add = 0x91000442, b = 0x14000004;
  const uint32_t ldr_x3_x5 = 0xf94000a3, ldxp = 0xc87f0861, stxr = 0xc8027c21;
  struct Case843419 {
    const char *name;
    uint32_t i2, i3;
    bool erratum;
  };
  const Case843419 cases843419[] = {
      {"store, then a load through the ADRP's register", str_x1_x2, ldr_x3_x0_16, true},
      {"pair load in between", ldp, ldr_x3_x0_16, false},
      {"pair store in between", stp, ldr_x3_x0_16, true},
      {"exclusive pair load in between", ldxp, ldr_x3_x0_16, false},
      {"exclusive store in between", stxr, ldr_x3_x0_16, true},
      {"a load through another register", str_x1_x2, ldr_x3_x5, false},
      {"no memory instruction in between", add, ldr_x3_x0_16, false},
      {"a branch last", str_x1_x2, b, false},
  };
  for (const Case843419 &c : cases843419) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AArch64_insn::is_erratum_843419_sequence(adrp_x0, c.i2, c.i3), c.erratum);
  }

  const uint32_t madd = 0x9b020c20;  // madd x0, x1, x2, x3
  struct Case835769 {
    const char *name;
    uint32_t i1, i2;
    bool erratum;
  };
  const Case835769 cases835769[] = {
      {"load of a source, then MADD", 0xf9400081, madd, false},
      {"load of another register, then MADD", 0xf9400085, madd, true},
      {"store, then MADD", 0xf9000081, madd, true},
      {"floating-point load, then MADD", 0xfd400080, madd, true},
      {"store, then MUL", 0xf9000081, 0x9b027c20, false},
      {"store, then a 32-bit MADD", 0xf9000081, 0x1b020c20, false},
      {"store, then SMADDL", 0xf9000081, 0x9b220c20, true},
      {"pair load of the accumulator, then MADD", 0xa9400c25, madd, false},
      {"an ADD, then MADD", add, madd, false},
  };
  for (const Case835769 &c : cases835769) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AArch64_insn::is_erratum_835769_sequence(c.i1, c.i2), c.erratum);
  }

  AArch64_insn::Mem_op op;
  ASSERT_TRUE(AArch64_insn::mem_op(stp, &op));
  EXPECT_TRUE(op.pair);
  EXPECT_FALSE(op.load);
  EXPECT_EQ(op.rt2, 2u);
  ASSERT_TRUE(AArch64_insn::mem_op(0x4c407000, &op));  // ld1 {v0.16b}, [x0]
  EXPECT_TRUE(op.load);
  EXPECT_EQ(op.rt2, 0u);
  EXPECT_FALSE(AArch64_insn::mem_op(add, &op));
  EXPECT_TRUE(AArch64_insn::is_adrp(adrp_x0));
  EXPECT_TRUE(AArch64_insn::is_br_or_blr(0xd63f0200));  // blr x16
  EXPECT_TRUE(AArch64_insn::is_b_or_bl(0x94000000));
}

TEST(Aarch64Errata, MappingSymbolNames) {
  struct Case {
    const char *name;
    char kind;
  };
  const Case cases[] = {
      {"$x", 'x'}, {"$d", 'd'}, {"$x.foo", 'x'}, {"$d.1", 'd'}, {"$x.", 'x'},
      {"$x1", 0},  {"$dx", 0},  {"$a", 0},       {"$t", 0},     {"x", 0},
      {"$", 0},    {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(aarch64_mapping_symbol_kind(c.name), c.kind) << c.name;
}

// The ADRP of a near page becomes the ADR of the same address; a page
// 1 MiB or more away keeps it.
TEST(Aarch64Errata, AdrpBecomesAdrWithinOneMebibyte) {
  struct Case {
    const char *name;
    int64_t pages;
    bool rewritten;
    int64_t offset;
  };
  const uint64_t place = 0x401ff8;
  const Case cases[] = {
      {"its own page", 0, true, -0xff8},
      {"the next page", 1, true, 8},
      {"255 pages ahead", 255, true, 255 * 4096 - 0xff8},
      {"256 pages ahead", 256, true, 256 * 4096 - 0xff8},
      {"257 pages ahead", 257, false, 0},
      {"255 pages back", -255, true, -255 * 4096 - 0xff8},
      {"256 pages back", -256, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t imm = static_cast<uint64_t>(c.pages) & 0x1fffff;
    const uint32_t adrp =
        static_cast<uint32_t>(0x90000003 | (imm & 3) << 29 | ((imm >> 2) & 0x7ffff) << 5);
    uint32_t adr = 0;
    ASSERT_EQ(AArch64_insn::adrp_as_adr(adrp, place, &adr), c.rewritten);
    if (!c.rewritten) continue;
    EXPECT_TRUE(AArch64_insn::is_adr(adr));
    EXPECT_EQ(adr & 0x1f, 3u);
    const uint64_t u = ((adr >> 29) & 3) | ((adr >> 5) & 0x7ffff) << 2;
    EXPECT_EQ(static_cast<int64_t>(u << 43) >> 43, c.offset);
  }
  EXPECT_EQ(AArch64_insn::b_to(0x1000, 0x2000), 0x14000400u);
  EXPECT_EQ(AArch64_insn::b_to(0x2000, 0x1000), 0x17fffc00u);
}

}  // namespace
