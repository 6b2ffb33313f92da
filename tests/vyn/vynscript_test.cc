// Scripts read into the statement tree: constant folding with the
// grammar's precedence, the statements that each construct builds, the
// built-in scripts of every emulation, and the errors that end a parse.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vyn_test_util.h"
#include "vynmisc.h"
#include "vynscripts.h"

namespace {

using namespace vyntok;

// The folded value of an expression, read back from the assignment that
// a one-line script makes.
struct Fold {
  const char *expr;
  uint64_t value;
};

const Fold folds[] = {
    {"1 - 2 * 3", static_cast<uint64_t>(-5)},
    {"(1 - 2) * 3", static_cast<uint64_t>(-3)},
    {"2 == 2 < 3", 0},  // a == (b < c)
    {"0 ? 1 : 0 ? 2 : 3", 3},
    {"1 ? 5 : 0 ? 2 : 3", 5},
    {"-2 * 3", static_cast<uint64_t>(-6)},
    {"~ 0 & 0xff", 0xff},  // "~0" is a name: operators need a blank
    {"!5 + !0", 1},
    {"1 | 2 & 3", 3},  // no state yields a "^" token
    {"7 % 3", 1},
    {"-7 / 2", static_cast<uint64_t>(-3)},
    {"LOG2CEIL(0)", 0},
    {"LOG2CEIL(1)", 0},
    {"LOG2CEIL(5)", 3},
    {"LOG2CEIL(8)", 3},
    {"MAX(3, 7) + MIN(3, 7)", 10},
    {"ALIGN(13, 8)", 16},
    {"ALIGN(16, 8)", 16},
    {"ABSOLUTE(12)", 12},
    {"CONSTANT(MAXPAGESIZE) + CONSTANT(COMMONPAGESIZE)", 0x2000},
    {"SEGMENT_START(\"text-segment\", 0x400000)", 0x400000},
    {"4K + 1M", 4096 + 1048576},
    {"1 << 64", 1},  // shift counts are taken modulo 64
    {"1 << 65", 2},
    {"0x8000000000000000 >> 63", 1},
    // The one quotient that does not fit wraps instead of trapping.
    {"0x8000000000000000 / -1", 0x8000000000000000ull},
    {"0x8000000000000000 % -1", 0},
    {"-0x8000000000000000", 0x8000000000000000ull},
    {"3 >= 3 && 2 != 2 || 1 <= 0", 0},
};

etree_type *assigned_value(const std::string &script) {
  fresh_linker_state();
  parse_script(script);
  lang_statement_union_type *s = statement_list.head;
  while (s != nullptr && s->header.type != lang_assignment_statement_enum) s = s->header.next;
  if (s == nullptr) return nullptr;
  return s->assignment_statement.exp->assign.src;
}

TEST(VynScript, ConstantsFoldWhileParsing) {
  for (const Fold &f : folds) {
    SCOPED_TRACE(f.expr);
    etree_type *src = assigned_value(std::string("x = ") + f.expr + ";");
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(src->type.node_class, etree_value);
    EXPECT_EQ(src->value.value, f.value);
  }
}

TEST(VynScript, NamesStayNodes) {
  etree_type *src = assigned_value("x += 4;");
  ASSERT_EQ(src->type.node_class, etree_binary);
  EXPECT_EQ(src->type.node_code, '+');
  EXPECT_EQ(src->binary.lhs->type.node_class, etree_name);
  EXPECT_STREQ(src->binary.lhs->name.name, "x");
  EXPECT_EQ(src->binary.rhs->value.value, 4u);

  src = assigned_value("y = DATA_SEGMENT_RELRO_END(24, .);");
  ASSERT_EQ(src->type.node_class, etree_binary);
  EXPECT_STREQ(src->binary.lhs->name.name, ".");  // the operands are swapped
  EXPECT_EQ(src->binary.rhs->value.value, 24u);

  src = assigned_value("z = ALIGN(8);");
  ASSERT_EQ(src->type.node_class, etree_unary);
  EXPECT_EQ(src->type.node_code, ALIGN_K);
}

struct FillCase {
  const char *text;
  std::vector<unsigned char> bytes;
};

TEST(VynScript, FillPatterns) {
  const FillCase fills[] = {
      {"0x9090", {0x90, 0x90}},
      {"0x90", {0x90}},
      {"144", {0, 0, 0, 0x90}},
      {"0x123", {0x01, 0x23}},
  };
  for (const FillCase &f : fills) {
    SCOPED_TRACE(f.text);
    fresh_linker_state();
    parse_script(std::string("SECTIONS { .t : { FILL(") + f.text + ") } }");
    lang_output_section_statement_type *os = lang_output_section_find(".t");
    ASSERT_NE(os, nullptr);
    lang_statement_union_type *fill = os->children.head;
    ASSERT_NE(fill, nullptr);
    ASSERT_EQ(fill->header.type, lang_fill_statement_enum);
    const fill_type *ft = fill->fill_statement.fill;
    EXPECT_EQ(std::vector<unsigned char>(ft->data, ft->data + ft->size), f.bytes);
  }
}

TEST(VynScript, OutputSectionsAndInputSpecifications) {
  fresh_linker_state();
  parse_script(
      "SECTIONS {\n"
      "  .text 0x1000 : { *(.text .text.*) KEEP(*(.init)) foo.o bar.o(.data) }\n"
      "  .text : { *(.more) }\n"
      "  .flags : ALIGN(3) { INPUT_SECTION_FLAGS(SHF_ALLOC & !SHF_WRITE) *(.x) }\n"
      "  .big : SUBALIGN(0x100000000) { *(.y) } >rom AT>rom :text =0x90\n"
      "  /DISCARD/ : { *(.comment) }\n"
      "}\n");
  lang_output_section_statement_type *text = lang_output_section_find(".text");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(text->addr_tree, nullptr);
  EXPECT_EQ(text->addr_tree->value.value, 0x1000u);
  const auto kids = statements(text->children);
  ASSERT_EQ(kids.size(), 5u);  // both statements of the name are one
  const lang_wild_statement_type &w0 = kids[0]->wild_statement;
  EXPECT_EQ(w0.filename, nullptr);
  ASSERT_NE(w0.section_list, nullptr);
  EXPECT_STREQ(w0.section_list->spec.name, ".text");  // source order again
  ASSERT_NE(w0.section_list->next, nullptr);
  EXPECT_STREQ(w0.section_list->next->spec.name, ".text.*");
  EXPECT_FALSE(w0.keep_sections);
  EXPECT_TRUE(kids[1]->wild_statement.keep_sections);
  EXPECT_STREQ(kids[2]->wild_statement.filename, "foo.o");
  EXPECT_EQ(kids[2]->wild_statement.section_list, nullptr);
  EXPECT_FALSE(kids[2]->wild_statement.keep_sections);
  EXPECT_STREQ(kids[3]->wild_statement.filename, "bar.o");
  EXPECT_STREQ(kids[4]->wild_statement.section_list->spec.name, ".more");

  lang_output_section_statement_type *flags = lang_output_section_find(".flags");
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->section_alignment, 2);
  EXPECT_EQ(flags->subsection_alignment, -1);
  const lang_wild_statement_type &fw = flags->children.head->wild_statement;
  ASSERT_NE(fw.section_flag_list, nullptr);
  const flag_info_list *first = fw.section_flag_list->flag_list;
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "SHF_WRITE");
  EXPECT_EQ(first->with, without_flags);
  ASSERT_NE(first->next, nullptr);
  EXPECT_STREQ(first->next->name, "SHF_ALLOC");
  EXPECT_EQ(first->next->with, with_flags);

  // An alignment above 2^31 keeps its power rather than becoming 0.
  lang_output_section_statement_type *big = lang_output_section_find(".big");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->subsection_alignment, 32);
  ASSERT_NE(big->fill, nullptr);
  EXPECT_EQ(big->fill->size, 1u);
  ASSERT_NE(big->phdrs, nullptr);
  EXPECT_STREQ(big->phdrs->name, "text");
  EXPECT_NE(lang_output_section_find("/DISCARD/"), nullptr);
}

TEST(VynScript, MemoryPhdrsAndTopLevelCommands) {
  fresh_linker_state();
  testing::internal::CaptureStderr();
  parse_script(
      "MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 4K\n ram (!rx) : org = 0x8000, l = 1M }\n"
      "REGION_ALIAS(\"flash\", rom)\n"
      "PHDRS { text PT_LOAD FILEHDR PHDRS; note PT_NOTE FLAGS(4); odd 0x60000000; }\n"
      "ENTRY(_start) INPUT(a.o -lc) GROUP(b.o c.o) OUTPUT(out.bin)\n"
      "SECTIONS { GROUP : { .g : { *(.g) } } }\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  lang_memory_region_type *rom = lang_memory_region_list;
  ASSERT_NE(rom, nullptr);
  EXPECT_STREQ(rom->name_list.name, "rom");
  ASSERT_NE(rom->name_list.next, nullptr);
  EXPECT_STREQ(rom->name_list.next->name, "flash");
  EXPECT_EQ(rom->origin_exp->value.value, 0x1000u);
  EXPECT_EQ(rom->length_exp->value.value, 4096u);
  EXPECT_EQ(rom->flags, READONLY | CODE);
  ASSERT_NE(rom->next, nullptr);
  EXPECT_EQ(rom->next->not_flags, READONLY | CODE);
  EXPECT_EQ(rom->next->length_exp->value.value, 1048576u);

  ASSERT_NE(lang_phdr_list, nullptr);
  EXPECT_EQ(lang_phdr_list->type, 1u);
  EXPECT_TRUE(lang_phdr_list->filehdr);
  EXPECT_TRUE(lang_phdr_list->phdrs);
  ASSERT_NE(lang_phdr_list->next, nullptr);
  EXPECT_EQ(lang_phdr_list->next->type, 4u);
  EXPECT_EQ(lang_phdr_list->next->flags->value.value, 4u);
  EXPECT_EQ(lang_phdr_list->next->next->type, 0x60000000u);

  EXPECT_STREQ(entry_symbol.name, "_start");
  EXPECT_STREQ(output_filename, "out.bin");
  // INPUT names: one searched file and one library.
  std::vector<std::string> inputs;
  for (lang_statement_union_type *f = input_file_chain.head; f != nullptr;
       f = f->input_statement.next_real_file)
    if (f->input_statement.local_sym_name != nullptr)
      inputs.push_back(f->input_statement.local_sym_name);
  EXPECT_EQ(inputs, (std::vector<std::string>{"a.o", "-lc", "b.o", "c.o"}));
  // GROUP in SECTIONS without an address assigns nothing.
  for (lang_statement_union_type *s = statement_list.head; s != nullptr; s = s->header.next)
    EXPECT_NE(s->header.type, lang_assignment_statement_enum);
  EXPECT_NE(lang_output_section_find(".g"), nullptr);
  output_filename = nullptr;
  entry_symbol.name = nullptr;
}

TEST(VynScript, DeepGroupNestingIsKept) {
  fresh_linker_state();
  for (int i = 0; i < 200; ++i) lang_enter_group();
  lang_add_input_file("deep.o", lang_input_file_is_file_enum, nullptr);
  for (int i = 0; i < 200; ++i) lang_leave_group();
  EXPECT_EQ(stat_ptr, &statement_list);
}

TEST(VynScript, EveryBuiltInScriptParses) {
  const vyn_builtin_scripts *emulations[] = {&elf_i386_scripts,     &elf_iamcu_scripts,
                                             &elf_x86_64_scripts,   &elf32_x86_64_scripts,
                                             &elf_l1om_scripts,     &elf_k1om_scripts};
  for (const vyn_builtin_scripts *e : emulations) {
    for (int v = 0; v < script_variant_count; ++v) {
      SCOPED_TRACE(std::string(e->emulation) + " variant " + std::to_string(v));
      fresh_linker_state();
      testing::internal::CaptureStderr();
      parse_script(vyn_builtin_script(*e, static_cast<vyn_script_variant>(v)));
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_NE(lang_output_section_find(".text"), nullptr);
      EXPECT_NE(lang_output_section_find(".debug_info"), nullptr);
    }
  }
}

TEST(VynScript, BuiltInVariantsDiffer) {
  const std::string exec = vyn_builtin_script(elf_x86_64_scripts, script_exec);
  const std::string exec_c = vyn_builtin_script(elf_x86_64_scripts, script_exec_c);
  const std::string shared = vyn_builtin_script(elf_x86_64_scripts, script_shared);
  const std::string omagic = vyn_builtin_script(elf_x86_64_scripts, script_N);
  const std::string reloc = vyn_builtin_script(elf_x86_64_scripts, script_r);
  EXPECT_NE(exec.find(".rela.text :"), std::string::npos);
  EXPECT_EQ(exec.find(".rela.dyn"), std::string::npos);
  EXPECT_NE(exec_c.find(".rela.dyn :"), std::string::npos);
  EXPECT_EQ(exec_c.find(".rela.data.rel.ro"), std::string::npos);
  EXPECT_EQ(shared.find(".interp"), std::string::npos);
  EXPECT_EQ(shared.find("__executable_start"), std::string::npos);
  EXPECT_EQ(omagic.find("DATA_SEGMENT"), std::string::npos);
  EXPECT_EQ(reloc.find("ENTRY"), std::string::npos);
  EXPECT_EQ(reloc.find("/DISCARD/"), std::string::npos);
  EXPECT_EQ(exec.rfind("/* Default linker script, for normal executables */", 0), 0u);
  const std::string i386 = vyn_builtin_script(elf_i386_scripts, script_exec);
  EXPECT_NE(i386.find("SIZEOF (.got.plt) >= 12 ? 12 : 0"), std::string::npos);
  EXPECT_NE(i386.find("0x08048000"), std::string::npos);
  EXPECT_EQ(i386.find(".lbss"), std::string::npos);
}

TEST(VynScriptDeathTest, ErrorsNameTheScriptLine) {
  fresh_linker_state();
  EXPECT_EXIT(parse_script("SECTIONS {\n .a : { *(.a) }\n .b : { ( }\n}\n"),
              testing::ExitedWithCode(1), "vyn:t:3: syntax error");
  EXPECT_EXIT(assigned_value("x = 4 / 0;"), testing::ExitedWithCode(1), "t:1 / by zero");
  EXPECT_EXIT(assigned_value("x = 4 % 0;"), testing::ExitedWithCode(1), "t:1 % by zero");
  EXPECT_EXIT(assigned_value("x = CONSTANT(PAGES);"), testing::ExitedWithCode(1),
              "unknown constant `PAGES' referenced in expression");
  EXPECT_EXIT(assigned_value("x = ALIGN(0xfffffffffffff001, 0x1000);"),
              testing::ExitedWithCode(1), "alignment overflows the address range");
  EXPECT_EXIT(assigned_value("STARTUP(a.o) STARTUP(b.o)"), testing::ExitedWithCode(1),
              "multiple STARTUP files");
}

}  // namespace
