// The ARM relocation-property table: the records that exist, what the
// lookups hand out, the words that name a code in messages, the field sizes
// and the facts read off each formula.
#include <gtest/gtest.h>

#include <string>

#include "mandrel/arm-reloc-property.h"

namespace {

using mandrel::Arm_reloc_property;
using mandrel::Arm_reloc_property_table;

const Arm_reloc_property_table &table() {
  static const Arm_reloc_property_table *t = new Arm_reloc_property_table();
  return *t;
}

TEST(ArmRelocPropertyTest, EveryCodeUpTo130HasARecord) {
  for (unsigned int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const Arm_reloc_property *p = table().get_reloc_property(code);
    if (code <= 130) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->code(), code);
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  EXPECT_EQ(table().get_reloc_property(mandrel::R_ARM_PRIVATE_15)->name(), "R_ARM_PRIVATE_15");
  EXPECT_EQ(table().get_reloc_property(127)->name(), "R_ARM_PRIVATE_15");
}

TEST(ArmRelocPropertyTest, ImplementedStaticLookup) {
  struct Case {
    unsigned int code;
    bool found;
  } cases[] = {{9, false},  {12, false}, {21, false}, {112, false}, {91, false}, {200, false},
               {2, true},   {0, true},   {40, true},  {38, true},   {41, true},  {28, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(table().get_implemented_static_reloc_property(c.code) != nullptr, c.found);
  }
}

TEST(ArmRelocPropertyTest, NamesInMessages) {
  struct Case {
    unsigned int code;
    const char *text;
  } cases[] = {{2, "reloc R_ARM_ABS32"},          {9, "unimplemented reloc R_ARM_SBREL32"},
               {21, "dynamic reloc R_ARM_GLOB_DAT"}, {112, "private reloc R_ARM_PRIVATE_0"},
               {128, "obsolete reloc R_ARM_ME_TOO"}, {200, "invalid reloc 200"},
               {255, "invalid reloc 255"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(table().reloc_name_in_error_message(c.code), c.text);
  }
}

TEST(ArmRelocPropertyTest, FieldSizesAndAlignments) {
  struct Case {
    unsigned int code;
    size_t size, align;
  } cases[] = {{8, 1, 1},   {5, 2, 1},   {2, 4, 1},  {10, 4, 2}, {102, 2, 2}, {28, 4, 4},
               {40, 4, 4},  {0, 0, 1},   {38, 0, 1}, {21, 4, 4}, {20, 0, 1},  {14, 0, 1},
               {112, 0, 1}, {130, 4, 2}, {129, 2, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    const Arm_reloc_property *p = table().get_reloc_property(c.code);
    EXPECT_EQ(p->size(), c.size);
    EXPECT_EQ(p->align(), c.align);
  }
}

TEST(ArmRelocPropertyTest, FormulaFacts) {
  typedef Arm_reloc_property P;
  struct Case {
    unsigned int code;
    P::Relative_address_base base;
    bool thumb, symbol_base, got, symbol;
  } cases[] = {
      {0, P::RAB_NONE, false, false, false, false},    // NONE
      {91, P::RAB_NONE, false, false, false, false},   // TLS_CALL: formula NONE
      {28, P::RAB_P, true, false, false, true},        // ((S + A) | T) - P
      {2, P::RAB_NONE, true, false, false, true},      // (S + A) | T
      {46, P::RAB_P, false, false, false, true},       // (S + A) - P
      {55, P::RAB_NONE, false, false, false, true},    // S + A
      {9, P::RAB_B_S, true, true, false, true},        // ((S + A) | T) - B(S)
      {11, P::RAB_Pa, false, false, false, true},      // (S + A) - Pa
      {12, P::RAB_NONE, false, false, false, true},    // DELTA_B(S) + A
      {17, P::RAB_NONE, false, false, false, true},    // Module(S)
      {106, P::RAB_TLS, false, false, false, true},    // (S + A) - TLS
      {108, P::RAB_tp, false, false, false, true},     // (S + A) - tp
      {31, P::RAB_NONE, false, true, false, true},     // B(S) + A
      {24, P::RAB_GOT_ORG, true, false, false, true},  // ((S + A) | T) - GOT_ORG
      {25, P::RAB_P, false, true, false, true},        // (B(S) + A) - P
      {26, P::RAB_GOT_ORG, false, false, true, true},  // (GOT(S) + A) - GOT_ORG
      {85, P::RAB_B_S, false, true, false, true},      // (S + A) - B(S)
      {53, P::RAB_Pa, true, false, false, true},       // ((S + A) | T) - Pa
      {94, P::RAB_NONE, false, false, false, true},    // PLT(S) + A
      {95, P::RAB_NONE, false, false, true, true},     // GOT(S) + A
      {96, P::RAB_P, false, false, true, true},        // (GOT(S) + A) - P
      {98, P::RAB_GOT_ORG, false, false, false, true}, // (S + A) - GOT_ORG
  };
  for (const Case &c : cases) {
    const Arm_reloc_property *p = table().get_reloc_property(c.code);
    SCOPED_TRACE(p->name());
    EXPECT_EQ(p->relative_address_base(), c.base);
    EXPECT_EQ(p->uses_thumb_bit(), c.thumb);
    EXPECT_EQ(p->uses_symbol_base(), c.symbol_base);
    EXPECT_EQ(p->uses_got_entry(), c.got);
    EXPECT_EQ(p->uses_symbol(), c.symbol);
  }
  const Arm_reloc_property *call = table().get_reloc_property(28);
  EXPECT_EQ(call->reloc_type(), P::RT_STATIC);
  EXPECT_EQ(call->reloc_class(), P::RC_ARM);
  EXPECT_TRUE(call->checks_overflow());
  EXPECT_FALSE(call->is_deprecated());
  EXPECT_EQ(call->group_index(), -1);
  EXPECT_EQ(table().get_reloc_property(61)->group_index(), 2);
  EXPECT_TRUE(table().get_reloc_property(1)->is_deprecated());
}

TEST(ArmRelocPropertyTest, TreesRenderTheirText) {
  typedef Arm_reloc_property_table T;
  const T::Parse_expression S("S"), A("A"), Tb("T"), P("P");
  const std::string texts[] = {
      (((S + A) | Tb) - P).s_expression(), (T::GOT(S) + A).s_expression(),
      T::B(S).s_expression(), "S", "( )"};
  EXPECT_EQ(texts[0], "( - ( | ( + S A ) T ) P )");
  EXPECT_EQ(texts[2], "( B S )");
  for (const std::string &text : texts) {
    SCOPED_TRACE(text);
    Arm_reloc_property::Tree_node *root = Arm_reloc_property::Tree_node::make_tree(text);
    EXPECT_EQ(root->s_expression(), text);
    delete root;
  }
  Arm_reloc_property::Tree_node *leaf =
      Arm_reloc_property::Tree_node::make_tree("  S  ");
  EXPECT_TRUE(leaf->is_leaf());
  delete leaf;
}

TEST(ArmRelocPropertyDeathTest, MalformedFormulas) {
  EXPECT_DEATH(delete Arm_reloc_property::Tree_node::make_tree("( + S A ) S"), "internal error");
  EXPECT_DEATH(delete Arm_reloc_property::Tree_node::make_tree("( + S A"), "internal error");
  EXPECT_DEATH(Arm_reloc_property(3, "X", Arm_reloc_property::RT_STATIC, false,
                                  Arm_reloc_property::RC_DATA, "( | ( + S A ) P )", true, -1,
                                  false),
               "internal error");
}

}  // namespace
