// Constructor sets as tables of statements: member order with and without
// SORT(CONSTRUCTORS), the map lines, reloc statements of a relocatable
// link, and the members that a set refuses; and a set of an a.out input
// placed, sized, filled in and mapped where the script's CONSTRUCTORS is.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "../zel/aout_test_file.h"
#include "elf32_reader.h"
#include "libquill/scratch_dir.h"
#include "vyn.h"
#include "vynctor.h"
#include "vynexp.h"
#include "vynlang.h"
#include "vynlex.h"
#include "zel-link.h"
#include "zel-reloc-codes.h"

namespace {

// One statement of the constructor list, as text: "=name", "data N value",
// "data N section+value", "reloc section name addend".
std::vector<std::string> statements() {
  std::vector<std::string> out;
  for (lang_statement_union_type *s = constructor_list.head; s != nullptr; s = s->header.next) {
    switch (s->header.type) {
      case lang_assignment_statement_enum:
        out.push_back(std::string("=") + s->assignment_statement.exp->assign.dst);
        break;
      case lang_data_statement_enum: {
        const etree_type *e = s->data_statement.exp;
        const std::string width = s->data_statement.type == vyntok::QUAD    ? "quad"
                                  : s->data_statement.type == vyntok::LONG  ? "long"
                                  : s->data_statement.type == vyntok::SQUAD ? "squad"
                                                                            : "other";
        if (e->type.node_class == etree_rel)
          out.push_back("data " + width + " " + e->rel.section->name + "+" +
                        std::to_string(e->rel.value));
        else
          out.push_back("data " + width + " " + std::to_string(e->value.value));
        break;
      }
      case lang_reloc_statement_enum:
        out.push_back(std::string("reloc ") + s->reloc_statement.section->name + " " +
                      (s->reloc_statement.name != nullptr ? s->reloc_statement.name : "-") + " " +
                      std::to_string(s->reloc_statement.addend_exp->value.value));
        break;
      default:
        out.push_back("other");
    }
  }
  return out;
}

struct member {
  const char *name;
  const char *section;  // of the input object
  zel_vma value;
  zel_reloc_code_real_type reloc = ZEL_RELOC_CTOR;
};

struct ctor_case {
  const char *name;
  bool sorted;
  bool relocatable;
  std::vector<member> members;
  std::vector<std::string> expected;
  const char *map;       // expected map text, or null for none
  const char *message;   // expected on standard error, or null
};

const ctor_case ctor_cases[] = {
    {"arrival order",
     false,
     false,
     {{"_GLOBAL_$I$100", ".text", 0}, {"_GLOBAL_$I$65535", ".text", 8}, {"plain", ".data", 4}},
     {"=.", "=__CTOR_LIST__", "data long 3", "data long .text+0", "data long .text+8",
      "data long .data+4", "data long 0"},
     nullptr,
     nullptr},
    {"by priority, unprioritised last",
     true,
     false,
     {{"plain", ".data", 4}, {"_GLOBAL_$I$100", ".text", 0}, {"__GLOBAL_.D.65535", ".text", 8}},
     {"=.", "=__CTOR_LIST__", "data long 3", "data long .text+8", "data long .text+0",
      "data long .data+4", "data long 0"},
     nullptr,
     nullptr},
    {"a relocatable link keeps relocations",
     false,
     true,
     {{"first", ".text", 0}, {nullptr, ".data", 12}},
     {"=.", "=__CTOR_LIST__", "data long 2", "reloc .text first 0", "reloc .data - 12",
      "data long 0"},
     nullptr,
     nullptr},
    {"a second relocation code is refused",
     false,
     false,
     {{"first", ".text", 0}, {"second", ".text", 4, ZEL_RELOC_32}},
     {"=.", "=__CTOR_LIST__", "data long 1", "data long .text+0", "data long 0"},
     nullptr,
     "Different relocs used in set __CTOR_LIST__"},
    {"a relocation that no target supports",
     false,
     false,
     {{"first", ".text", 0, ZEL_RELOC_64}},
     {},
     nullptr,
     "elf32-i386 does not support reloc ZEL_RELOC_64 for set __CTOR_LIST__"},
    {"map lines",
     false,
     false,
     {{"first", ".text", 0}},
     {"=.", "=__CTOR_LIST__", "data long 1", "data long .text+0", "data long 0"},
     "\nSet                 Symbol\n\n__CTOR_LIST__       first\n",
     nullptr},
};

class VynCtor : public ::testing::TestWithParam<ctor_case> {};

TEST_P(VynCtor, Table) {
  const ctor_case &c = GetParam();
  ScratchDir dir;
  ASSERT_EQ(run_shell(dir, "echo 'int t(void){return 1;} int d = 2;' > in.c && clang -m32 -c in.c")
                .status,
            0);
  program_name = "vyn";
  zel *const input = zel_openr(dir.file("in.o").c_str(), nullptr);
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(zel_check_format(input, zel_object));
  zel *const output = zel_openw(dir.file("out").c_str(), "elf32-i386");
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(zel_set_format(output, zel_object));
  link_info.output_zel = output;
  link_info.type = c.relocatable ? type_relocatable : type_pde;
  zel_link_hash_table *const table = output->xvec->_zel_link_hash_table_create(output);
  ASSERT_NE(table, nullptr);
  zel_link_hash_entry *const set =
      zel_link_hash_lookup(table, "__CTOR_LIST__", true, true, false);
  ASSERT_NE(set, nullptr);

  std::FILE *map = nullptr;
  if (c.map != nullptr) {
    map = std::fopen(dir.file("map").c_str(), "w");
    config.map_file = map;
  }
  vynctor_reset();
  constructors_sorted = c.sorted;
  testing::internal::CaptureStderr();
  for (const member &m : c.members)
    vynctor_add_set_entry(set, m.reloc, m.name, zel_get_section_by_name(input, m.section), m.value);
  vynctor_build_sets();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(statements(), c.expected);
  if (c.message != nullptr)
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  else
    EXPECT_EQ(err, "");
  if (map != nullptr) {
    std::fclose(map);
    config.map_file = nullptr;
    EXPECT_EQ(read_file(dir.file("map")), c.map);
  }
  for (const member &m : c.members)
    if (m.reloc == ZEL_RELOC_CTOR && !c.expected.empty())
      EXPECT_NE(zel_get_section_by_name(input, m.section)->flags & KEEP, 0u) << m.section;

  vynctor_reset();
  constructors_sorted = false;
  link_info.output_zel = nullptr;
  link_info.type = type_pde;
  zel_close(input);
}

INSTANTIATE_TEST_SUITE_P(Cases, VynCtor, ::testing::ValuesIn(ctor_cases),
                         [](const ::testing::TestParamInfo<ctor_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// An a.out object with two members of the set "__SET_list" (data set
// symbols), linked into an i386 ELF program: the table (count, members,
// zero) lands where CONSTRUCTORS stands, after the input's .data, and the
// map shows it.
TEST(VynCtorLink, TableOfAnAoutSetInTheOutput) {
  aout_test::spec in;
  in.text = std::string(4, '\xc3');
  in.data = std::string("\x11\x11\x11\x11\x22\x22\x22\x22", 8);
  constexpr uint8_t N_TEXT = 4, N_SETD = 0x18, N_EXT = 1;
  in.syms = {{"_start", N_TEXT | N_EXT, 0, 0, 0},
             {"__SET_list", N_SETD | N_EXT, 0, 0, 4},
             {"__SET_list", N_SETD | N_EXT, 0, 0, 8}};
  struct Case {
    const char *name, *script, *map_line;
  } const cases[] = {
      {"the built-in script", "", " SORT (CONSTRUCTORS)\n"},
      {"a script of its own",
       "-T ctors.ld", " CONSTRUCTORS\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    {
      std::ofstream(dir.file("set.o"), std::ios::binary) << aout_test::build(in);
      std::ofstream(dir.file("ctors.ld"))
          << "SECTIONS { .text 0x1000 : { *(.text) } .data 0x2000 : { *(.data) CONSTRUCTORS } }\n";
    }
    const run_result linked = run_shell(dir, MORVANE_BINARY_DIR "/bin/vyn -m elf_i386 " +
                                                 std::string(c.script) + " -M -o out set.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_NE(linked.out.find(c.map_line), std::string::npos) << linked.out;
    EXPECT_NE(linked.out.find("__SET_list = ."), std::string::npos) << linked.out;
    const elf32_image img = read_elf32(read_file(dir.file("out")));
    ASSERT_TRUE(img.ok);
    const elf32_section *const data = img.section(".data");
    const elf32_sym *const set = img.symbol("__SET_list");
    ASSERT_TRUE(data != nullptr && set != nullptr);
    EXPECT_EQ(set->value, data->addr + 8);
    const uint32_t table = data->offset + 8;
    EXPECT_EQ(img.get<uint32_t>(table), 2u);
    EXPECT_EQ(img.get<uint32_t>(table + 4), data->addr);
    EXPECT_EQ(img.get<uint32_t>(table + 8), data->addr + 4);
    EXPECT_EQ(img.get<uint32_t>(table + 12), 0u);
    EXPECT_EQ(data->size, 24u);
  }
}

// In a relocatable link that builds the sets (-Ur) a set's members become
// relocations the link writes itself. Placed in an output section whose
// input sections are ordered by the sections they link to, they cannot be
// ordered with them: the link is refused, naming the output section.
TEST(VynCtorLink, SetRelocationsAmongOrderedSectionsAreRefused) {
  aout_test::spec in;
  in.text = std::string(4, '\xc3');
  in.data = std::string(8, '\x11');
  constexpr uint8_t N_TEXT = 4, N_SETD = 0x18, N_EXT = 1;
  in.syms = {{"_start", N_TEXT | N_EXT, 0, 0, 0}, {"__SET_list", N_SETD | N_EXT, 0, 0, 4}};
  ScratchDir dir;
  std::ofstream(dir.file("set.o"), std::ios::binary) << aout_test::build(in);
  std::ofstream(dir.file("lo.s")) << "\t.text\nf:\tret\n"
                                     "\t.section .lo,\"ao\",@progbits,.text\n\t.long 1\n";
  std::ofstream(dir.file("lo.ld"))
      << "SECTIONS { .text : { *(.text) } .lo : { *(.lo) CONSTRUCTORS } .data : { *(.data) } }\n";
  ASSERT_EQ(run_shell(dir, "clang --target=i386-linux-gnu -c -o lo.o lo.s").status, 0);
  const std::string vyn = MORVANE_BINARY_DIR "/bin/vyn -m elf_i386 -Ur -T lo.ld";
  const run_result refused = run_shell(dir, vyn + " -o out set.o lo.o");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("vyn: .lo has both ordered and unordered sections\n"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(exists(dir.file("out")));
  // Without the set the ordered section links alone.
  const run_result alone = run_shell(dir, vyn + " -o out lo.o");
  EXPECT_EQ(alone.status, 0) << alone.err;
}

}  // namespace
