// Source locations in mandrel's messages: undefined references in compiled
// objects name the file and line of each call when the object has a line
// table the linker reads, and the object and function otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mandrel/mandrel_test_util.h"

namespace {

const char caller_source[] =
    "int missing_fn(void);\n"
    "\n"
    "int caller(void) {\n"
    "  return missing_fn() +\n"
    "         2 * missing_fn();\n"
    "}\n";

const char main_source[] =
    "int caller(void);\n"
    "int main(void) { return caller(); }\n";

TEST(SourceLines, UndefinedReferencesNameTheLineOrFallBack) {
  struct Case {
    const char *name;
    const char *source_path;  // where the source is written, compiled as given
    const char *flags;
    bool through_archive;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> b_lines = {
      "b.c:4: error: undefined reference to 'missing_fn'",
      "b.c:5: error: undefined reference to 'missing_fn'"};
  const std::vector<std::string> fallback = {
      "b.o:b.c:function caller: error: undefined reference to 'missing_fn'",
      "b.o:b.c:function caller: error: undefined reference to 'missing_fn'"};
  const Case cases[] = {
      {"dwarf 4", "b.c", "-g -gdwarf-4", false, b_lines},
      {"source in a directory", "sub/b.c", "-g -gdwarf-4", false,
       {"sub/b.c:4: error: undefined reference to 'missing_fn'",
        "sub/b.c:5: error: undefined reference to 'missing_fn'"}},
      {"function sections", "b.c", "-g -gdwarf-4 -ffunction-sections", false, b_lines},
      {"optimised", "b.c", "-g -gdwarf-4 -O2", false, b_lines},
      {"compressed debug sections", "b.c", "-g -gdwarf-4 -gz=zlib -O2 -ffunction-sections",
       false, b_lines},
      {"archive member", "b.c", "-g -gdwarf-4", true, b_lines},
      {"no line table", "b.c", "", false, fallback},
      // Version 5 tables are not read: the fallback, never a wrong line.
      {"dwarf 5", "b.c", "-g -gdwarf-5", false, fallback},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    run_shell(d.dir(), "mkdir -p sub");
    d.dir().write(c.source_path, caller_source);
    ASSERT_EQ(run_shell(d.dir(), std::string("clang -c ") + c.flags + " " + c.source_path +
                                     " -o b.o")
                  .status,
              0);
    std::string inputs = "b.o";
    if (c.through_archive) {
      ASSERT_TRUE(d.compile("main", main_source));
      ASSERT_TRUE(d.archive("libb.a", {"b.o"}));
      inputs = "main.o libb.a";
    }
    const run_result r = d.mandrel("-static -e caller -o out " + inputs);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> expected = c.expected;
    if (c.through_archive)
      for (std::string &line : expected)
        if (line.rfind("b.o:", 0) == 0) line = "libb.a(b.o)" + line.substr(3);
    EXPECT_EQ(lines_with(r.err, "undefined reference"), expected) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  }
}

TEST(SourceLines, ElfThirtyTwoObjectsNameTheirLines) {
  Mandrel_dir d;
  d.dir().write("b.c", caller_source);
  ASSERT_EQ(run_shell(d.dir(), "clang -mx32 -c -g -gdwarf-4 b.c -o b.o").status, 0);
  const run_result r = d.mandrel("-m elf32_x86_64 -static -e caller -o out b.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_with(r.err, "undefined reference"),
            (std::vector<std::string>{"b.c:4: error: undefined reference to 'missing_fn'",
                                      "b.c:5: error: undefined reference to 'missing_fn'"}))
      << r.err;
}

}  // namespace
