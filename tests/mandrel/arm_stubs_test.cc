// The ARM stub templates and the choice of stub for a branch: the layouts
// that follow from the instruction lists, and the kind each branch needs by
// type, distance, destination state and the output's architecture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mandrel/arm-stub-table.h"
#include "mandrel/arm-stubs.h"

namespace {

using namespace mandrel;

TEST(ArmStubsTest, TemplateLayouts) {
  struct Case {
    Stub_type type;
    size_t size;
    unsigned int align;
    bool thumb_entry;
    std::vector<std::pair<size_t, size_t>> relocs;  // (instruction, offset)
  } cases[] = {
      {arm_stub_long_branch_any_any, 8, 4, false, {{1, 4}}},
      {arm_stub_long_branch_v4t_arm_thumb, 12, 4, false, {{2, 8}}},
      {arm_stub_long_branch_thumb_only, 16, 4, true, {{6, 12}}},
      {arm_stub_long_branch_v4t_thumb_thumb, 16, 4, true, {{4, 12}}},
      {arm_stub_long_branch_v4t_thumb_arm, 12, 4, true, {{3, 8}}},
      {arm_stub_short_branch_v4t_thumb_arm, 8, 4, true, {{2, 4}}},
      {arm_stub_long_branch_any_arm_pic, 12, 4, false, {{2, 8}}},
      {arm_stub_long_branch_any_thumb_pic, 16, 4, false, {{3, 12}}},
      {arm_stub_long_branch_v4t_thumb_thumb_pic, 20, 4, true, {{5, 16}}},
      {arm_stub_long_branch_v4t_arm_thumb_pic, 16, 4, false, {{3, 12}}},
      {arm_stub_long_branch_v4t_thumb_arm_pic, 16, 4, true, {{4, 12}}},
      {arm_stub_long_branch_thumb_only_pic, 16, 4, true, {{6, 12}}},
      {arm_stub_a8_veneer_b_cond, 10, 2, true, {{1, 2}, {2, 6}}},
      {arm_stub_a8_veneer_b, 4, 2, true, {{0, 0}}},
      {arm_stub_a8_veneer_bl, 4, 2, true, {{0, 0}}},
      {arm_stub_a8_veneer_blx, 4, 4, false, {{0, 0}}},
      {arm_stub_v4_veneer_bx, 12, 4, false, {}},
  };
  const Stub_factory &factory = Stub_factory::get_instance();
  EXPECT_EQ(factory.stub_template(arm_stub_none)->size(), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const Stub_template *t = factory.stub_template(c.type);
    EXPECT_EQ(t->size(), c.size);
    EXPECT_EQ(t->alignment(), c.align);
    EXPECT_EQ(t->entry_in_thumb_mode(), c.thumb_entry);
    ASSERT_EQ(t->reloc_count(), c.relocs.size());
    for (size_t i = 0; i < c.relocs.size(); ++i) {
      EXPECT_EQ(t->reloc_insn_index(i), c.relocs[i].first);
      EXPECT_EQ(t->reloc_offset(i), c.relocs[i].second);
    }
  }
}

TEST(ArmStubsTest, WrittenInTheOutputsByteOrder) {
  const Stub_template *t =
      Stub_factory::get_instance().stub_template(arm_stub_long_branch_v4t_thumb_arm);
  unsigned char le[12], be[12];
  write_stub_template(t, le, false);
  write_stub_template(t, be, true);
  const unsigned char want_le[12] = {0x78, 0x47, 0xc0, 0x46, 0x04, 0xf0, 0x1f, 0xe5, 0, 0, 0, 0};
  const unsigned char want_be[12] = {0x47, 0x78, 0x46, 0xc0, 0xe5, 0x1f, 0xf0, 0x04, 0, 0, 0, 0};
  EXPECT_EQ(std::string(le, le + 12), std::string(want_le, want_le + 12));
  EXPECT_EQ(std::string(be, be + 12), std::string(want_be, want_be + 12));
  unsigned char a8[4];
  write_stub_template(Stub_factory::get_instance().stub_template(arm_stub_a8_veneer_b), a8, true);
  const unsigned char want_a8[4] = {0xf0, 0x00, 0xb8, 0x00};
  EXPECT_EQ(std::string(a8, a8 + 4), std::string(want_a8, want_a8 + 4));
}

TEST(ArmStubsTest, StubChoice) {
  const Stub_choice_context v4t = {false, false, false, false};
  const Stub_choice_context v7 = {false, true, true, false};
  const Stub_choice_context v7_pic = {true, true, true, false};
  const Stub_choice_context v4t_pic = {true, false, false, false};
  const Stub_choice_context v6m = {false, true, false, true};
  const unsigned int THM_CALL = 10, THM_JUMP24 = 30, CALL = 28, JUMP24 = 29, PLT32 = 27;
  struct Case {
    const char *name;
    Stub_choice_context ctx;
    unsigned int r_type;
    int64_t offset;
    bool to_thumb;
    Stub_type want;
  } cases[] = {
      {"thm call v4t in reach", v4t, THM_CALL, 4194306, true, arm_stub_none},
      {"thm call v4t past reach", v4t, THM_CALL, 4194308, true,
       arm_stub_long_branch_v4t_thumb_thumb},
      {"thm call v7 forward limit", v7, THM_CALL, 16777218, true, arm_stub_none},
      {"thm call v7 past forward", v7, THM_CALL, 16777220, true, arm_stub_long_branch_any_any},
      {"thm call v7 backward limit", v7, THM_CALL, -16777212, true, arm_stub_none},
      {"thm call v7 past backward", v7, THM_CALL, -16777216, true, arm_stub_long_branch_any_any},
      {"thm call to arm with blx", v7, THM_CALL, 100, false, arm_stub_none},
      {"thm call to arm on v4t", v4t, THM_CALL, 100, false, arm_stub_short_branch_v4t_thumb_arm},
      {"thm call to arm on v4t far", v4t, THM_CALL, 4194312, false,
       arm_stub_long_branch_v4t_thumb_arm},
      {"thm jump to arm", v7, THM_JUMP24, 100, false, arm_stub_short_branch_v4t_thumb_arm},
      {"thm jump to arm pic", v7_pic, THM_JUMP24, 100, false,
       arm_stub_long_branch_v4t_thumb_arm_pic},
      {"thm call far pic", v7_pic, THM_CALL, 1 << 26, true, arm_stub_long_branch_any_thumb_pic},
      {"thm call far v4t pic", v4t_pic, THM_CALL, 1 << 26, true,
       arm_stub_long_branch_v4t_thumb_thumb_pic},
      {"thumb only", v6m, THM_CALL, 1 << 26, true, arm_stub_long_branch_thumb_only},
      {"arm call to thumb with blx", v7, CALL, 100, true, arm_stub_none},
      {"arm call to thumb reach", v7, CALL, 33554438, true, arm_stub_none},
      {"arm call to thumb past", v7, CALL, 33554442, true, arm_stub_long_branch_any_any},
      {"arm jump to thumb", v7, JUMP24, 100, true, arm_stub_long_branch_any_any},
      {"arm plt32 to thumb v4t", v4t, PLT32, 100, true, arm_stub_long_branch_v4t_arm_thumb},
      {"arm jump to thumb pic", v7_pic, JUMP24, 100, true, arm_stub_long_branch_any_thumb_pic},
      {"arm jump to thumb v4t pic", v4t_pic, JUMP24, 100, true,
       arm_stub_long_branch_v4t_arm_thumb_pic},
      {"arm to arm limit", v7, CALL, 33554436, false, arm_stub_none},
      {"arm to arm past", v7, CALL, 33554440, false, arm_stub_long_branch_any_any},
      {"arm to arm past pic", v7_pic, JUMP24, 33554440, false, arm_stub_long_branch_any_arm_pic},
      {"arm to arm backward", v7, JUMP24, -33554428, false, arm_stub_long_branch_any_any},
      {"other type", v7, 2, 1 << 30, false, arm_stub_none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t location = 0x8000000;
    const uint32_t destination = location + static_cast<uint32_t>(c.offset);
    EXPECT_EQ(stub_type_for_reloc(c.ctx, c.r_type, location, destination, c.to_thumb), c.want);
  }
}

// A table's layout: relocation stubs where they were added, then the
// Cortex-A8 veneers by branch address, then the BX veneers by register,
// each at its template's alignment; the size a pass sees is the one of
// the last update, which never shrinks.
TEST(ArmStubsTest, StubTableLayout) {
  Stub_table table(nullptr, 1, false);
  int sym_a, sym_b;
  const Arm_stub_key key = {arm_stub_long_branch_v4t_arm_thumb, -1U, &sym_a, -8, "a"};
  EXPECT_EQ(table.find_reloc_stub(key), nullptr);
  Arm_reloc_stub *stub = table.add_reloc_stub(key);
  EXPECT_EQ(stub->offset, 0u);
  EXPECT_EQ(table.find_reloc_stub(key), stub);
  // Another addend or symbol is another stub; the same key finds the one.
  const Arm_stub_key other_addend = {arm_stub_long_branch_v4t_arm_thumb, -1U, &sym_a, -4, "a"};
  const Arm_stub_key other_symbol = {arm_stub_long_branch_v4t_arm_thumb, -1U, &sym_b, -8, "a"};
  EXPECT_EQ(table.find_reloc_stub(other_addend), nullptr);
  EXPECT_EQ(table.find_reloc_stub(other_symbol), nullptr);
  EXPECT_EQ(Arm_stub_key_hash()(key), Arm_stub_key_hash()(other_symbol));
  EXPECT_EQ(table.prev_data_size(), 0u);

  table.add_cortex_a8_stub({arm_stub_a8_veneer_b_cond, nullptr, 1, 0x9ffe | 1, 0x9001,
                            0xf0408000, Stub_table::invalid_offset});
  // A second veneer for one branch address: the first is kept.
  table.add_cortex_a8_stub({arm_stub_a8_veneer_b, nullptr, 1, 0x9ffe | 1, 0x9001, 0xf000b800,
                            Stub_table::invalid_offset});
  table.add_arm_v4bx_stub(2);
  EXPECT_TRUE(table.has_arm_v4bx_stub(2));
  EXPECT_FALSE(table.has_arm_v4bx_stub(3));
  EXPECT_TRUE(table.update_data_size_and_addralign());
  EXPECT_EQ(table.prev_data_size(), 36u);
  EXPECT_FALSE(table.update_data_size_and_addralign());
  table.finalize_stubs();
  ASSERT_EQ(table.cortex_a8_stubs().size(), 1u);
  EXPECT_EQ(table.cortex_a8_stubs().begin()->second.type, arm_stub_a8_veneer_b_cond);
  EXPECT_EQ(table.cortex_a8_stubs().begin()->second.offset, 12u);
  EXPECT_EQ(table.arm_v4bx_stub_offset(2), 24u);

  // Veneers that went away leave their room: no pass sees a smaller table.
  table.remove_all_cortex_a8_stubs();
  EXPECT_FALSE(table.update_data_size_and_addralign());
  EXPECT_EQ(table.prev_data_size(), 36u);
  table.finalize_stubs();
  EXPECT_EQ(table.arm_v4bx_stub_offset(2), 12u);
  // A new relocation stub goes after the first, at its alignment.
  const Arm_stub_key thumb = {arm_stub_long_branch_thumb_only, 7, &sym_b, 0, "b.o"};
  EXPECT_EQ(table.add_reloc_stub(thumb)->offset, 12u);
  EXPECT_TRUE(table.update_data_size_and_addralign());
  EXPECT_EQ(table.prev_data_size(), 40u);
  table.add_cortex_a8_stub({arm_stub_a8_veneer_blx, nullptr, 1, 0xaffe | 1, 0xa000, 0xf000e800,
                            Stub_table::invalid_offset});
  EXPECT_TRUE(table.update_data_size_and_addralign());
  EXPECT_EQ(table.prev_data_size(), 44u);
}

}  // namespace
