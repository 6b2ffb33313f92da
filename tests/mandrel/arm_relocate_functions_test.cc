// The ARM field operations: data, ARM and Thumb fields with their overflow
// edges, branch displacements, the group relocations and BL/BLX
// conversion, in both byte orders.
#include <gtest/gtest.h>

#include <cstring>

#include "mandrel/arm-relocate-functions.h"

namespace {

using mandrel::Arm_address;
using mandrel::Arm_branch_context;
using mandrel::Arm_branch_stub;
typedef mandrel::Arm_relocate_functions<false> F;
typedef mandrel::Arm_relocate_functions<true> FB;

struct Value {
  mandrel::Symbol_value<32> v;
  explicit Value(uint32_t x) { v.set_output_value(x); }
  const mandrel::Symbol_value<32> *operator&() const { return &v; }
};

TEST(ArmRelocateFunctionsTest, DataFieldsAndTheirRanges) {
  struct Case {
    const char *name;
    int field;  // 8, 16
    uint32_t value;
    F::Status want;
  } cases[] = {
      {"abs8 low", 8, static_cast<uint32_t>(-128), F::STATUS_OKAY},
      {"abs8 high", 8, 255, F::STATUS_OKAY},
      {"abs8 past", 8, 256, F::STATUS_OVERFLOW},
      {"abs8 below", 8, static_cast<uint32_t>(-129), F::STATUS_OVERFLOW},
      {"abs16 high", 16, 65535, F::STATUS_OKAY},
      {"abs16 past", 16, 65536, F::STATUS_OVERFLOW},
      {"abs16 low", 16, static_cast<uint32_t>(-32768), F::STATUS_OKAY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char view[4] = {0, 0, 0, 0};
    const Value s(c.value);
    const F::Status got = c.field == 8 ? F::abs8(view, nullptr, &s) : F::abs16(view, nullptr, &s);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(view[0], static_cast<unsigned char>(c.value));  // truncated, written anyway
  }
  unsigned char word[4] = {0x10, 0, 0, 0};
  const Value thumb_function(0x8000);
  EXPECT_EQ(F::abs32(word, nullptr, &thumb_function, 1), F::STATUS_OKAY);
  EXPECT_EQ(F::read32(word), 0x8011u);
  // PREL31 keeps bit 31 and checks the signed 31-bit distance.
  unsigned char prel[4] = {0, 0, 0, 0x80};
  const Value far(0x50000000);
  EXPECT_EQ(F::prel31(prel, nullptr, &far, 0x8000, 0), F::STATUS_OVERFLOW);
  EXPECT_EQ(F::read32(prel) >> 31, 1u);
}

TEST(ArmRelocateFunctionsTest, ThumbSixteenBitFields) {
  unsigned char view[2];
  // CBZ branches forwards only: a target behind the place overflows.
  F::write16(view, 0xb100);
  const Value back(0x7ff0);
  EXPECT_EQ(F::thm_jump6(view, nullptr, &back, 0x8000), F::STATUS_OVERFLOW);
  F::write16(view, 0xb100);
  const Value ahead(0x8000 + 126);
  EXPECT_EQ(F::thm_jump6(view, nullptr, &ahead, 0x8000), F::STATUS_OKAY);
  // A wrap to a small distance is no longer in reach.
  F::write16(view, 0xb100);
  const Value wrapped(0x8000 + 65536 + 4);
  EXPECT_EQ(F::thm_jump6(view, nullptr, &wrapped, 0x8000), F::STATUS_OVERFLOW);
  // The unsigned literal offset cannot hold a place behind the PC.
  F::write16(view, 0x4800);
  const Value behind(0x7000);
  EXPECT_EQ(F::thm_pc8(view, nullptr, &behind, 0x8000), F::STATUS_OVERFLOW);
  F::write16(view, 0x4800);
  const Value literal(0x8000 + 1020);
  EXPECT_EQ(F::thm_pc8(view, nullptr, &literal, 0x8000), F::STATUS_OKAY);
  EXPECT_EQ(F::read16(view), 0x48ff);
  // Stored addends: imm11 0x400 is -2048, imm8 0x80 is -256.
  F::write16(view, 0xe400);
  const Value zero(0);
  EXPECT_EQ(F::thm_jump11(view, nullptr, &zero, static_cast<Arm_address>(-2048) - 0),
            F::STATUS_OKAY);
  EXPECT_EQ(F::read16(view) & 0x7ff, 0u);
  F::write16(view, 0xd080);
  EXPECT_EQ(F::thm_jump8(view, nullptr, &zero, static_cast<Arm_address>(-256)), F::STATUS_OKAY);
  EXPECT_EQ(F::read16(view) & 0xff, 0u);
  // ABS5 leaves the register fields alone.
  F::write16(view, 0x683f);
  const Value five(5);
  EXPECT_EQ(F::thm_abs5(view, nullptr, &five), F::STATUS_OKAY);
  EXPECT_EQ(F::read16(view) & 0x3f, 0x3fu);
}

TEST(ArmRelocateFunctionsTest, BranchDisplacementsRoundTrip) {
  const int32_t offsets[] = {0, 4, -4, 0x12344, -0x12344, (1 << 24) - 2, -(1 << 24)};
  for (int32_t off : offsets) {
    SCOPED_TRACE(off);
    const uint16_t upper = F::thumb32_branch_upper(0xf000, off);
    const uint16_t lower = F::thumb32_branch_lower(0xd000, off);
    EXPECT_EQ(F::thumb32_branch_offset(upper, lower), off);
    if (off >= -(1 << 20) && off < (1 << 20)) {
      const uint16_t cu = F::thumb32_cond_branch_upper(0xf000, off);
      const uint16_t cl = F::thumb32_cond_branch_lower(0x8000, off);
      EXPECT_EQ(F::thumb32_cond_branch_offset(cu, cl), off);
    }
  }
}

TEST(ArmRelocateFunctionsTest, GroupRelocations) {
  int shift;
  EXPECT_EQ(F::calc_grp_gn(0x12345678, 0, &shift), 0x12000000u);
  EXPECT_EQ(shift, 22);
  EXPECT_EQ(F::calc_grp_residual(0x12345678, 0), 0x00345678u);
  EXPECT_EQ(F::calc_grp_gn(0x12345678, 1, &shift), 0x00344000u);
  EXPECT_EQ(shift, 14);
  unsigned char view[4];
  const Value s(0x12345678);
  F::write32(view, 0xe28f0000);  // ADD r0, pc, #0
  EXPECT_EQ(F::arm_grp_alu(view, nullptr, &s, 0, 0, 0, true), F::STATUS_OVERFLOW);
  EXPECT_EQ(F::read32(view), 0xe28f0000u);  // left unchanged
  EXPECT_EQ(F::arm_grp_alu(view, nullptr, &s, 0, 0, 0, false), F::STATUS_OKAY);
  EXPECT_EQ(F::read32(view), 0xe28f0548u);  // 0x48 rotated right by 10
  F::write32(view, 0xe1a00000);  // MOV: not ADD or SUB
  EXPECT_EQ(F::arm_grp_alu(view, nullptr, &s, 0, 0, 0, false), F::STATUS_BAD_RELOC);
  // LDC offsets are words: a residual that is not a multiple of 4 overflows.
  F::write32(view, 0xed9f0a00);
  const Value odd(0x8000 + 6);
  EXPECT_EQ(F::arm_grp_load(F::GRP_LDC, view, nullptr, &odd, 0, 0x8000), F::STATUS_OVERFLOW);
  EXPECT_EQ(F::read32(view), 0xed9f0a00u);
}

int no_stub(const void *, unsigned int, Arm_address, Arm_address, int32_t, bool,
            Arm_branch_stub *) {
  return Arm_branch_context::STUB_DIRECT;
}

TEST(ArmRelocateFunctionsTest, BranchesConvertBetweenBlAndBlx) {
  const Arm_branch_context v7 = {false, true, true, true, true, no_stub, nullptr};
  unsigned char view[4];
  // ARM BL to Thumb code in reach: BLX, its H bit from offset bit 1.
  F::write32(view, 0xebfffffe);
  const Value thumb(0x9002);
  EXPECT_EQ(F::arm_branch_common(28, view, nullptr, &thumb, 0x8000, 1, false, v7), F::STATUS_OKAY);
  EXPECT_EQ(F::read32(view) & 0xfe000000u, 0xfa000000u);
  EXPECT_EQ((F::read32(view) >> 24) & 1, 1u);
  // A call to an undefined weak symbol becomes a no-op with its condition.
  F::write32(view, 0x0bfffffe);
  EXPECT_EQ(F::arm_branch_common(29, view, nullptr, &thumb, 0x8000, 0, true, v7), F::STATUS_OKAY);
  EXPECT_EQ(F::read32(view), 0x0320f000u);
  // Thumb BL to ARM code with BLX: bit 12 cleared, the offset a multiple of 4.
  F::write16(view, 0xf7ff);
  F::write16(view + 2, 0xfffe);
  const Value arm(0x9000);
  EXPECT_EQ(F::thumb_branch_common(10, view, nullptr, &arm, 0x8002, 0, false, v7),
            F::STATUS_OKAY);
  const uint16_t lower = F::read16(view + 2);
  EXPECT_EQ(lower & 0x1000, 0);
  // BLX counts from the word-aligned PC: 0x8004 + 4092 is the function.
  EXPECT_EQ(F::thumb32_branch_offset(F::read16(view), lower), 4092);
  // A B.W is not a BL.
  F::write16(view, 0xf000);
  F::write16(view + 2, 0xc000);
  EXPECT_EQ(F::thumb_branch_common(30, view, nullptr, &arm, 0x8000, 1, false, v7),
            F::STATUS_BAD_RELOC);
}

TEST(ArmRelocateFunctionsTest, BigEndianFields) {
  const unsigned char bl[4] = {0xeb, 0, 0, 0};
  EXPECT_EQ(FB::read32(bl), 0xeb000000u);
  const unsigned char thumb[4] = {0xf0, 0x00, 0xf8, 0x00};
  EXPECT_EQ(FB::read_thumb32(thumb), 0xf000f800u);
  unsigned char view[4];
  FB::write32(view, 0xe3000000);  // MOVW r0, #0
  const Value s(0x12345678);
  EXPECT_EQ(FB::movw(view, nullptr, &s, 0, 0, false), FB::STATUS_OKAY);
  EXPECT_EQ(FB::read32(view), 0xe3050678u);
  EXPECT_EQ(view[0], 0xe3);
}

}  // namespace
