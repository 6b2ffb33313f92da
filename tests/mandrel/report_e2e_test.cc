// The link's reports: the map file (archive members and why, commons,
// discarded sections, the memory map against the output's own symbols),
// the cross-reference table and the symbol counts; each report file is
// replaced like the output, never written through a link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

const char *const main_source = R"(
int common_thing;
int in_lib(void);
int in_other(void);
int only_here(void) { return 3; }
int unused_here(void) { return 4; }
int main(void) { return in_lib() + in_other() + only_here() + common_thing; }
)";

const char *const user_source = R"(
int in_lib(void);
int user(void) { return in_lib(); }
)";

const char *const lib_source = "int in_lib(void) { return 1; }\n";
const char *const other_source = "int in_other(void) { return 2; }\n";
const char *const forced_source = "int forced_by_u(void) { return 5; }\n";
const char *const unused_member_source = "int never_pulled(void) { return 6; }\n";
const char *const long_symbol_source =
    "int a_symbol_name_of_exactly_fifty_characters_long_xy(void) { return 7; }\n";

class Reports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    d_ = new Mandrel_dir;
    const char *flags = "-O1 -ffunction-sections -fcommon -fno-asynchronous-unwind-tables";
    ASSERT_TRUE(d_->compile("main", main_source, flags));
    ASSERT_TRUE(d_->compile("user", user_source, flags));
    ASSERT_TRUE(d_->compile("lib", lib_source, flags));
    ASSERT_TRUE(d_->compile("other_member_with_a_long_name", other_source, flags));
    ASSERT_TRUE(d_->compile("forced", forced_source, flags));
    ASSERT_TRUE(d_->compile("unused", unused_member_source, flags));
    ASSERT_TRUE(d_->compile("longsym", long_symbol_source, flags));
    ASSERT_TRUE(d_->archive("libx.a", {"lib.o", "other_member_with_a_long_name.o", "forced.o",
                                       "unused.o"}));
    ASSERT_TRUE(d_->archive("liby.a", {"longsym.o"}));
  }
  static void TearDownTestSuite() {
    delete d_;
    d_ = nullptr;
  }
  static std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
  }
  static Mandrel_dir *d_;
};

Mandrel_dir *Reports::d_ = nullptr;

const char *const link_args =
    "-e main --gc-sections -u forced_by_u main.o user.o libx.a liby.a -o prog";

TEST_F(Reports, MapFileNamesMembersCommonsDiscardedSectionsAndRealAddresses) {
  const run_result r = d_->mandrel(std::string(link_args) + " -Map out.map");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string map = read_file(d_->file("out.map"));
  test_elf::Elf elf(d_->file("prog"));
  ASSERT_TRUE(elf.ok());

  // Members: the referring object and symbol from column 30; a name of 29
  // characters or more moves them to the next line; -u gives its reason.
  EXPECT_EQ(map.find("Archive member included because of file (symbol)\n\n"), 0u) << map;
  EXPECT_NE(map.find("\nlibx.a(lib.o)                 main.o (in_lib)\n"), std::string::npos)
      << map;
  EXPECT_NE(map.find("\nlibx.a(other_member_with_a_long_name.o)\n" + std::string(30, ' ') +
                     "main.o (in_other)\n"),
            std::string::npos)
      << map;
  EXPECT_NE(map.find("\nlibx.a(forced.o)              -u forced_by_u\n"), std::string::npos)
      << map;
  EXPECT_EQ(map.find("unused.o"), std::string::npos) << map;
  EXPECT_EQ(map.find("longsym.o"), std::string::npos) << map;

  // Commons: the size from column 20 in 18 columns, then the object.
  EXPECT_NE(map.find("\nAllocating common symbols\nCommon symbol       size              file\n\n"
                     "common_thing        0x4               main.o\n"),
            std::string::npos)
      << map;

  // Sections that garbage collection dropped: address 0, no symbol lines.
  const std::vector<std::string> lines = lines_of(map);
  bool discarded_header = false, unused_listed = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "Discarded input sections") discarded_header = true;
    if (lines[i].rfind(" .text.unused_here", 0) == 0) {
      unused_listed = true;
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1].rfind(std::string(16, ' ') + hex(0) + "        0x", 0), 0u)
          << lines[i + 1];
      EXPECT_EQ(lines[i + 1].substr(lines[i + 1].size() - 7), " main.o");
      if (i + 2 < lines.size()) EXPECT_EQ(lines[i + 2].find("unused_here"), std::string::npos);
    }
  }
  EXPECT_TRUE(discarded_header) << map;
  EXPECT_TRUE(unused_listed) << map;

  // The memory map: each output section at its address, its input sections
  // and their global symbols at the values the output's symbol table has.
  const test_elf::Section *text = elf.section(".text");
  ASSERT_NE(text, nullptr);
  char size_text[32];
  std::snprintf(size_text, sizeof size_text, "0x%llx", static_cast<unsigned long long>(text->size));
  char expect_text[96];
  std::snprintf(expect_text, sizeof expect_text, "\n.text           %s %10s\n",
                hex(text->addr).c_str(), size_text);
  EXPECT_NE(map.find(expect_text), std::string::npos) << map;
  int checked = 0;
  for (const test_elf::Sym &s : elf.symbols()) {
    if (s.name != "main" && s.name != "in_lib" && s.name != "forced_by_u") continue;
    ++checked;
    EXPECT_NE(map.find("\n                " + hex(s.value) + "                " + s.name + "\n"),
              std::string::npos)
        << s.name << "\n"
        << map;
  }
  EXPECT_EQ(checked, 3);
  EXPECT_NE(map.find("\n .text.main     " + hex(0).substr(0, 2)), std::string::npos) << map;
  EXPECT_NE(map.find(" ** common      "), std::string::npos) << map;
  EXPECT_NE(map.find("\n.note.gnu.mandrel-version\n" + std::string(16, ' ') + hex(0)),
            std::string::npos)
      << map;
  EXPECT_NE(map.find("\n ** note header\n"), std::string::npos) << map;
}

// The linker's own data of a shared library is named by what it holds.
TEST_F(Reports, MapFileNamesTheDynamicSectionsData) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("lib", "int f(void) { return 1; }\nint g(void) { return 2; }\n", "-fPIC"));
  d.dir().write("lib.map", "V1 { global: f; local: *; };\nV2 { global: g; } V1;\n");
  const run_result r = d.mandrel(
      "-shared --hash-style=both --version-script=lib.map lib.o -o lib.so -Map lib.map.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(read_file(d.file("lib.map.txt")));
  struct Case {
    const char *section, *data;
  };
  const Case cases[] = {{".dynsym", " ** dynsym"},
                        {".gnu.hash", " ** hash"},
                        {".hash", " ** hash"},
                        {".gnu.version", " ** versions"},
                        {".gnu.version_d", " ** version defs"},
                        {".dynamic", " ** dynamic"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    bool found = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].rfind(std::string(c.section) + " ", 0) != 0) continue;
      found = true;
      EXPECT_EQ(lines[i + 1].rfind(c.data, 0), 0u) << lines[i + 1];
      EXPECT_EQ(lines[i + 1].find("** fill"), std::string::npos) << lines[i + 1];
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(Reports, MapToStandardOutputAndAProgramThatRuns) {
  struct Case {
    const char *args;
  };
  const Case cases[] = {{"-Map -"}, {"-M"}, {"--print-map"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const run_result r = d_->mandrel(std::string(link_args) + " " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Archive member included because of file (symbol)\n"), 0u) << r.out;
    EXPECT_NE(r.out.find("\n.text           0x"), std::string::npos);
  }
  // A program of the C library, with its map, runs.
  Mandrel_dir run;
  ASSERT_TRUE(run.compile("hello", "#include <stdio.h>\nint main(void) { puts(\"mapped\"); }\n"));
  const run_result link = run_shell(run.dir(), "clang -static -fuse-ld=lld --ld-path=" +
                                                   quote(mandrel_path()) +
                                                   " -Wl,-Map,hello.map hello.o -o hello");
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(run_shell(run.dir(), "./hello").out, "mapped\n");
  const std::string map = read_file(run.file("hello.map"));
  EXPECT_NE(map.find("(puts)"), std::string::npos);
  EXPECT_NE(map.find("\n .text          0x"), std::string::npos);
}

TEST_F(Reports, CrossReferenceTable) {
  const run_result r = d_->mandrel(std::string(link_args) + " --cref");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &out = r.out;
  const size_t table = out.find("\nCross Reference Table\n\nSymbol" + std::string(44, ' ') +
                                "File\n");
  ASSERT_NE(table, std::string::npos) << out;
  // The defining member first, then the users in command-line order.
  EXPECT_NE(out.find("\nin_lib" + std::string(44, ' ') + "libx.a(lib.o)\n" +
                     std::string(50, ' ') + "main.o\n" + std::string(50, ' ') + "user.o\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nmain" + std::string(46, ' ') + "main.o\n"), std::string::npos) << out;
  // A common the linker placed has no defining input.
  EXPECT_NE(out.find("\ncommon_thing" + std::string(38, ' ') + "main.o\n"), std::string::npos)
      << out;
  // With a map file, the table ends it and nothing goes to standard output.
  const run_result m = d_->mandrel(std::string(link_args) + " --cref -Map cref.map");
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.out, "");
  const std::string map = read_file(d_->file("cref.map"));
  const size_t at = map.find("\nCross Reference Table\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(at, map.find("\nMemory map\n"));
  // A symbol that only shared objects mention is left out.
  Mandrel_dir dyn;
  ASSERT_TRUE(dyn.compile("hello", "#include <stdio.h>\nint main(void) { puts(\"x\"); }\n"));
  const run_result shared = run_shell(
      dyn.dir(), "clang -fuse-ld=lld --ld-path=" + quote(mandrel_path()) +
                     " -Wl,--cref hello.o -o hello");
  ASSERT_EQ(shared.status, 0) << shared.err;
  const size_t puts_at = shared.out.find("\nputs");
  ASSERT_NE(puts_at, std::string::npos) << shared.out;
  EXPECT_NE(shared.out.substr(puts_at, 160).find("hello.o"), std::string::npos) << shared.out;
  EXPECT_EQ(shared.out.find("\nmalloc_stats"), std::string::npos) << shared.out;
  // A name of 50 characters is followed by one blank.
  const run_result l = d_->mandrel(
      "-e main -u a_symbol_name_of_exactly_fifty_characters_long_xy --cref main.o user.o libx.a "
      "liby.a -o prog2");
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("\na_symbol_name_of_exactly_fifty_characters_long_xy liby.a(longsym.o)\n"),
            std::string::npos)
      << l.out;
}

TEST_F(Reports, SymbolCounts) {
  // The archive named twice gets one line; one that gave nothing a count of
  // 0.  main.o's common is placed by the linker, so it is defined there but
  // not by main.o in the end.
  const run_result r = d_->mandrel(
      "-e main -u forced_by_u main.o user.o libx.a liby.a libx.a --print-symbol-counts -");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expect =
      "symbols main.o 4 3\n"
      "symbols user.o 1 1\n"
      "archive libx.a 4 3\n"
      "symbols libx.a(lib.o) 1 1\n"
      "symbols libx.a(other_member_with_a_long_name.o) 1 1\n"
      "symbols libx.a(forced.o) 1 1\n"
      "archive liby.a 1 0\n";
  EXPECT_EQ(r.out, expect);
  const run_result f = d_->mandrel(
      "-e main -u forced_by_u main.o user.o libx.a liby.a libx.a --print-symbol-counts "
      "counts.txt");
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(read_file(d_->file("counts.txt")), expect);
}

// Both report files replace the file that a link under their names leads
// to, and leave the link; a report that cannot be made is an error, and the
// link still writes its output.
TEST_F(Reports, ReportFilesReplaceWhatALinkLeadsTo) {
  struct Case {
    const char *option;
    const char *name;
  };
  const Case cases[] = {{"-Map", "planted.map"}, {"--print-symbol-counts", "planted.counts"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    d_->dir().write("victim.txt", "keep me\n");
    std::remove(d_->file(c.name).c_str());
    ASSERT_EQ(::symlink("victim.txt", d_->file(c.name).c_str()), 0);
    const run_result r =
        d_->mandrel(std::string(link_args) + " " + c.option + " " + c.name + " -o planted");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat(d_->file(c.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(read_file(d_->file("victim.txt")), "keep me\n");
    EXPECT_FALSE(read_file(d_->file("victim.txt")).empty());
  }
  // No temporaries are left beside them.
  const run_result ls = run_shell(d_->dir(), "ls -a");
  EXPECT_EQ(ls.out.find(".tmp"), std::string::npos) << ls.out;

  struct Bad {
    const char *option;
    const char *message;
  };
  const Bad bad[] = {{"-Map", "cannot open map file no/such/dir/x.map: "},
                     {"--print-symbol-counts", "cannot open symbol count file no/such/dir/x.map: "}};
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.option);
    std::remove(d_->file("prog3").c_str());
    const run_result r =
        d_->mandrel(std::string(link_args) + " -o prog3 " + b.option + " no/such/dir/x.map");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  }
}

}  // namespace
