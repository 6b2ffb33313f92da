// The assembler's opcode and register tables: the bit-set layouts, the
// ordering rules the matcher relies on, and rows checked against the
// published encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "../../opcodes/i386-opc.h"

namespace {

// The compile-time positions the table rows are written with must be the
// positions of the named bit-fields.
TEST(I386Opc, ModifierPositionsMatchTheBitFields) {
  struct Case {
    const char *name;
    int field;
    void (*set)(i386_opcode_modifier &m);
  };
  const Case cases[] = {
      {"d", MOD_d, [](i386_opcode_modifier &m) { m.bitfield.d = 1; }},
      {"hleprefixok", MOD_hleprefixok, [](i386_opcode_modifier &m) { m.bitfield.hleprefixok = 3; }},
      {"vex", MOD_vex, [](i386_opcode_modifier &m) { m.bitfield.vex = 3; }},
      {"vexopcode", MOD_vexopcode, [](i386_opcode_modifier &m) { m.bitfield.vexopcode = 7; }},
      {"evex", MOD_evex, [](i386_opcode_modifier &m) { m.bitfield.evex = 7; }},
      {"broadcast", MOD_broadcast, [](i386_opcode_modifier &m) { m.bitfield.broadcast = 7; }},
      {"disp8memshift", MOD_disp8memshift,
       [](i386_opcode_modifier &m) { m.bitfield.disp8memshift = 7; }},
      {"intel64", MOD_intel64, [](i386_opcode_modifier &m) { m.bitfield.intel64 = 1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    i386_opcode_modifier by_field{};
    c.set(by_field);
    i386_field_place p = i386_modifier_place(c.field);
    i386_opcode_modifier by_place =
        opcode_modifier_of({{c.field, (1u << p.width) - 1}});
    EXPECT_EQ(0, memcmp(by_field.array, by_place.array, sizeof by_field.array));
  }
  i386_operand_type t = operand_type_of({OT_vec_disp8});
  EXPECT_EQ(1u, t.bitfield.vec_disp8);
  i386_cpu_flags f = cpu_flags_of({CPU_cpuno64, CPU_cpuavx512f});
  EXPECT_EQ(1u, f.bitfield.cpuno64);
  EXPECT_EQ(1u, f.bitfield.cpuavx512f);
  EXPECT_EQ(0u, f.bitfield.cpu64);
}

TEST(I386Opc, RowsOfOneMnemonicAreContiguous) {
  std::set<std::string> seen;
  const insn_template *t = i386_optab;
  while (t->name) {
    std::string name = t->name;
    EXPECT_TRUE(seen.insert(name).second) << name << " occurs in two runs";
    while (t->name && name == t->name) {
      EXPECT_LE(t->operands, MAX_OPERANDS) << name;
      EXPECT_GE(t->opcode_length, 1) << name;
      EXPECT_LE(t->opcode_length, 3) << name;
      t++;
    }
  }
  EXPECT_TRUE(seen.count("mov"));
  EXPECT_TRUE(seen.count("fucomip"));
  EXPECT_TRUE(seen.count("cvttsd2si"));
}

// The first row of a mnemonic apart from its -msse2avx forms.
const insn_template *first_row(const char *name) {
  for (const insn_template *t = i386_optab; t->name; t++)
    if (strcmp(t->name, name) == 0 && !t->opcode_modifier.bitfield.sse2avx)
      return t;
  return nullptr;
}

// Rows whose values the published instruction-set references fix.
TEST(I386Opc, TellingRows) {
  struct Case {
    const char *name;
    unsigned base_opcode, extension_opcode, length;
  };
  const Case cases[] = {
      {"mov", 0xa0, None, 1},        {"jmp", 0xeb, None, 1},   {"lock", 0xf0, None, 1},
      {"cmpxchg8b", 0x0fc7, 1, 2},   {"addsd", 0xf20f58, None, 2},
      {"paddb", 0x0ffc, None, 2},    {"fldt", 0xdb, 5, 1},     {"cvttsd2si", 0xf20f2c, None, 2},
      {"sete", 0x0f94, 0, 2},        {"cmovne", 0x0f45, None, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const insn_template *t = first_row(c.name);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(c.base_opcode, t->base_opcode);
    EXPECT_EQ(c.extension_opcode, t->extension_opcode);
    EXPECT_EQ(c.length, t->opcode_length);
  }
  EXPECT_EQ(1u, first_row("mov")->cpu_flags.bitfield.cpu64);
  EXPECT_EQ(1u, first_row("lock")->opcode_modifier.bitfield.isprefix);
  EXPECT_EQ(1u, first_row("jmp")->opcode_modifier.bitfield.jump);
  // An SSE mnemonic with a VEX equivalent starts with its -msse2avx form.
  for (const char *name : {"addps", "addsd", "paddb", "pshufd"}) {
    SCOPED_TRACE(name);
    const insn_template *t = i386_optab;
    while (t->name && strcmp(t->name, name) != 0)
      t++;
    ASSERT_NE(nullptr, t->name);
    EXPECT_EQ(1u, t->opcode_modifier.bitfield.sse2avx);
    EXPECT_NE(0u, t->opcode_modifier.bitfield.vex);
  }
  // The EVEX form of a mnemonic follows its VEX forms.
  const insn_template *t = i386_optab;
  while (t->name && strcmp(t->name, "vaddps") != 0)
    t++;
  ASSERT_NE(nullptr, t->name);
  EXPECT_EQ(1u, t->opcode_modifier.bitfield.vex);
  bool evex_seen = false;
  for (; t->name && strcmp(t->name, "vaddps") == 0; t++) {
    if (t->opcode_modifier.bitfield.evex)
      evex_seen = true;
    else
      EXPECT_FALSE(evex_seen) << "a VEX row after an EVEX row";
  }
  EXPECT_TRUE(evex_seen);
}

TEST(I386Opc, RegisterTable) {
  ASSERT_EQ(281u, i386_regtab_size);
  EXPECT_STREQ("st", i386_regtab[0].reg_name);
  EXPECT_EQ(1u, i386_regtab[0].reg_type.bitfield.floatacc);
  // al..bl and axl..bxl are eight rows apart.
  for (int k = 0; k < 4; k++) {
    const reg_entry &low = i386_regtab[1 + k];
    const reg_entry &rex = i386_regtab[1 + k + 8];
    EXPECT_EQ(low.reg_num, rex.reg_num);
    EXPECT_EQ(RegRex64, rex.reg_flags);
    EXPECT_EQ(1u, rex.reg_type.bitfield.reg8);
  }
  std::set<std::string> names;
  for (unsigned k = 0; k < i386_regtab_size; k++)
    EXPECT_TRUE(names.insert(i386_regtab[k].reg_name).second) << i386_regtab[k].reg_name;
  struct Case {
    const char *name;
    unsigned num;
    unsigned char flags;
    int dw32, dw64;
  };
  const Case cases[] = {
      {"rsp", 4, 0, -1, 7},       {"r13", 5, RegRex, -1, 13}, {"esi", 6, 0, 6, -1},
      {"xmm17", 1, RegVRex, -1, 68}, {"xmm9", 1, RegRex, -1, 26}, {"rip", RegRip, RegRex64, -1, 16},
      {"st(3)", 3, 0, 14, 36},    {"k5", 5, 0, 98, 123},       {"mxcsr", 0, 0, 39, 64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const reg_entry *r = nullptr;
    for (unsigned k = 0; k < i386_regtab_size; k++)
      if (strcmp(i386_regtab[k].reg_name, c.name) == 0)
        r = &i386_regtab[k];
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(c.num, r->reg_num);
    EXPECT_EQ(c.flags, r->reg_flags);
    EXPECT_EQ(c.dw32, r->dw2_regnum[0]);
    EXPECT_EQ(c.dw64, r->dw2_regnum[1]);
  }
}

}  // namespace
