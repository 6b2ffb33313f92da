// Cross references: the --cref table printed by vyn (to standard output or
// into the map), the NOCROSSREFS statements of a script, and the roll-back
// of what a dropped as-needed library recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "libquill/scratch_dir.h"
#include "vyn.h"
#include "vyncref.h"
#include "zel.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

constexpr char a_source[] = R"(int shared_fn(void) { return 1; }
int data_word = 5;
static int static_fn(void) { return 3; }
int (*use_static)(void) = static_fn;
int a_symbol_whose_name_is_long_enough_to_reach_the_column = 1;
)";
constexpr char b_source[] = R"(extern int shared_fn(void);
extern int data_word;
extern int a_symbol_whose_name_is_long_enough_to_reach_the_column;
int (*fp)(void) = shared_fn;
int b(void) { return shared_fn() + data_word + a_symbol_whose_name_is_long_enough_to_reach_the_column; }
)";
constexpr char c_source[] = R"(extern int shared_fn(void);
int c(void) { return shared_fn(); }
void _start(void) {}
)";

void compile(const ScratchDir &dir) {
  const std::pair<const char *, const char *> sources[] = {
      {"a.c", a_source}, {"b.c", b_source}, {"c.c", c_source}};
  for (const auto &[name, text] : sources) {
    std::ofstream out(dir.file(name));
    out << text;
  }
  // Without unwind tables: only the symbols and relocations matter here.
  ASSERT_EQ(run_shell(dir, "clang -O1 -fno-asynchronous-unwind-tables -c a.c b.c c.c").status, 0);
}

constexpr char expected_table[] =
    "\nCross Reference Table\n\n"
    "Symbol                                            File\n"
    "_GLOBAL_OFFSET_TABLE_                             b.o\n"
    "_start                                            c.o\n"
    "a_symbol_whose_name_is_long_enough_to_reach_the_column a.o\n"
    "                                                  b.o\n"
    "b                                                 b.o\n"
    "c                                                 c.o\n"
    "data_word                                         a.o\n"
    "                                                  b.o\n"
    "fp                                                b.o\n"
    "shared_fn                                         a.o\n"
    "                                                  c.o\n"
    "                                                  b.o\n"
    "use_static                                        a.o\n";

TEST(VynCref, TableOnStandardOutput) {
  ScratchDir dir;
  compile(dir);
  const run_result r = run_shell(dir, vyn_program + " -m elf_x86_64 -o out --cref a.o b.o c.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected_table);
}

TEST(VynCref, TableAfterTheMap) {
  ScratchDir dir;
  compile(dir);
  const run_result r =
      run_shell(dir, vyn_program + " -m elf_x86_64 -o out --cref -Map out.map a.o b.o c.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string map = read_file(dir.file("out.map"));
  ASSERT_GE(map.size(), sizeof expected_table - 1);
  EXPECT_EQ(map.substr(map.size() - (sizeof expected_table - 1)), expected_table);
}

TEST(VynCref, NoSymbols) {
  ScratchDir dir;
  {
    std::ofstream out(dir.file("e.c"));
    out << "static int unused;\n";
  }
  ASSERT_EQ(run_shell(dir, "clang -c e.c").status, 0);
  const run_result r = run_shell(dir, vyn_program + " -m elf_x86_64 -r -o out --cref e.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nCross Reference Table\n\nSymbol                                            File\n"
                   "No symbols\n");
}

struct nocrossref_case {
  const char *name;
  const char *statement;
  std::vector<std::string> reported;  // every prohibited reference, in any order
};

const nocrossref_case nocrossref_cases[] = {
    {"both ways", "NOCROSSREFS(.text .data)",
     {"a.o:(.data+0x8): prohibited cross reference from .data to `.text' in .text",
      "): prohibited cross reference from .text to `data_word' in .data",
      "): prohibited cross reference from .text to "
      "`a_symbol_whose_name_is_long_enough_to_reach_the_column' in .data",
      "b.o:(.data+0x0): prohibited cross reference from .data to `shared_fn' in .text"}},
    {"only to the first", "NOCROSSREFS_TO(.text .data)",
     {"a.o:(.data+0x8): prohibited cross reference from .data to `.text' in .text",
      "b.o:(.data+0x0): prohibited cross reference from .data to `shared_fn' in .text"}},
    {"to data from code", "NOCROSSREFS_TO(.data .text .rodata)",
     {"): prohibited cross reference from .text to `data_word' in .data",
      "): prohibited cross reference from .text to "
      "`a_symbol_whose_name_is_long_enough_to_reach_the_column' in .data"}},
    {"sections that do not refer to each other", "NOCROSSREFS(.bss .data)", {}},
};

class VynNocrossrefs : public ::testing::TestWithParam<nocrossref_case> {};

TEST_P(VynNocrossrefs, ReportsEachReference) {
  const nocrossref_case &c = GetParam();
  ScratchDir dir;
  compile(dir);
  {
    std::ofstream out(dir.file("s.ld"));
    out << "SECTIONS { .text : { *(.text) } .rodata : { *(.rodata) } .data : { *(.data) }\n"
           "  .bss : { *(.bss) } }\n"
        << c.statement << "\n";
  }
  const run_result r = run_shell(dir, vyn_program + " -m elf_x86_64 -o out -T s.ld a.o b.o c.o");
  std::size_t count = 0;
  for (const std::string &line : lines_of(r.err))
    if (line.find("prohibited cross reference") != std::string::npos) ++count;
  EXPECT_EQ(count, c.reported.size()) << r.err;
  for (const std::string &line : c.reported)
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  EXPECT_EQ(r.status, c.reported.empty() ? 0 : 1) << r.err;
  EXPECT_EQ(exists(dir.file("out")), c.reported.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, VynNocrossrefs, ::testing::ValuesIn(nocrossref_cases),
                         [](const ::testing::TestParamInfo<nocrossref_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The members of an overlay with NOCROSSREFS may not refer to each other.
TEST(VynNocrossrefsOverlay, MembersMayNotReferToEachOther) {
  ScratchDir dir;
  compile(dir);
  {
    std::ofstream out(dir.file("ov.ld"));
    out << "SECTIONS { .text : { c.o(.text) a.o(.text) }\n"
           "  OVERLAY 0x100000 : NOCROSSREFS { .ov1 { a.o(.data) } .ov2 { b.o(.text) } }\n"
           "  .data : { *(.data) } .bss : { *(.bss) } }\n";
  }
  const run_result r = run_shell(dir, vyn_program + " -m elf_x86_64 -o out -T ov.ld a.o b.o c.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("prohibited cross reference from .ov2 to `data_word' in .ov1"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir.file("out")));
}

std::string table_text() {
  std::FILE *const f = std::tmpfile();
  output_cref(f);
  std::rewind(f);
  std::string text;
  for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
  std::fclose(f);
  return text;
}

// What an as-needed library records is rolled back when it is not needed,
// and kept when it is; a table that the library created goes entirely.
TEST(VynCref, AsNeededRollBack) {
  ScratchDir dir;
  compile(dir);
  zel *const a = zel_openr(dir.file("a.o").c_str(), nullptr);
  zel *const b = zel_openr(dir.file("b.o").c_str(), nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(zel_check_format(a, zel_object));
  ASSERT_TRUE(zel_check_format(b, zel_object));
  asection text{};
  text.name = ".text";
  // Outside a link every name is reported missing from the link's table.
  program_name = "vyn";
  cref_reset();

  // A table made by a dropped library leaves nothing.
  ASSERT_TRUE(handle_asneeded_cref(b, notice_as_needed));
  add_cref("from_library", b, &text, 0);
  ASSERT_TRUE(handle_asneeded_cref(b, notice_not_needed));
  EXPECT_NE(table_text().find("No symbols"), std::string::npos);

  add_cref("kept", a, &text, 0);
  const std::string before = table_text();
  ASSERT_TRUE(handle_asneeded_cref(b, notice_as_needed));
  add_cref("kept", b, zel_und_section_ptr, 0);
  // Enough names to make the table grow after the snapshot.
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("dropped_" + std::to_string(i));
  for (const std::string &n : names) add_cref(n.c_str(), b, &text, 0);
  ASSERT_TRUE(handle_asneeded_cref(b, notice_not_needed));
  EXPECT_EQ(table_text(), before);

  ASSERT_TRUE(handle_asneeded_cref(b, notice_as_needed));
  add_cref("needed", b, &text, 0);
  ASSERT_TRUE(handle_asneeded_cref(b, notice_needed));
  EXPECT_NE(table_text().find("needed "), std::string::npos);
  EXPECT_FALSE(handle_asneeded_cref(b, 7));
  cref_reset();
  zel_close(a);
  zel_close(b);
}

}  // namespace
