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
      // Version 5 names directories and files through .debug_line_str.
      {"dwarf 5", "b.c", "-g -gdwarf-5", false, b_lines},
      {"dwarf 5, source in a directory", "sub/b.c", "-g -gdwarf-5", false,
       {"sub/b.c:4: error: undefined reference to 'missing_fn'",
        "sub/b.c:5: error: undefined reference to 'missing_fn'"}},
      {"dwarf 5, compressed", "b.c", "-g -gdwarf-5 -gz=zlib -O2 -ffunction-sections", false,
       b_lines},
      {"dwarf 5, archive member", "b.c", "-g -gdwarf-5", true, b_lines},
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

namespace {

TEST(SourceLines, OneDefinitionRuleReportNamesBothPlaces) {
  struct Case {
    const char *name;
    const char *first;   // o1.cc
    const char *second;  // o2.cc
    const char *flags;
    std::vector<std::string> expected;  // the warning and its place lines
  };
  const Case cases[] = {
      {"different lines",
       "inline int f(int x) { return x + 1; }\nint g1(int x) { return f(x); }\n",
       "\ninline int f(int x) { return x * x * x + x * 7 + 3; }\n"
       "int g2(int x) { return f(x); }\n",
       "-g -gdwarf-4",
       {"warning: while linking out: symbol 'f(int)' defined in multiple places (possible ODR "
        "violation):",
        "  o1.cc:1 from o1.o", "  o2.cc:2 from o2.o"}},
      {"different lines, dwarf 5",
       "inline int f(int x) { return x + 1; }\nint g1(int x) { return f(x); }\n",
       "\ninline int f(int x) { return x * x * x + x * 7 + 3; }\n"
       "int g2(int x) { return f(x); }\n",
       "-g -gdwarf-5",
       {"warning: while linking out: symbol 'f(int)' defined in multiple places (possible ODR "
        "violation):",
        "  o1.cc:1 from o1.o", "  o2.cc:2 from o2.o"}},
      // One header line, two bodies: the places share the line.
      {"shared line", "#define BODY x + 1\n#include \"h.h\"\nint g1(int x) { return f(x); }\n",
       "#define BODY x * x * x + x * 7 + 3\n#include \"h.h\"\nint g2(int x) { return f(x); }\n",
       "-g -gdwarf-4", {}},
      {"no line tables",
       "inline int f(int x) { return x + 1; }\nint g1(int x) { return f(x); }\n",
       "\ninline int f(int x) { return x * x * x + x * 7 + 3; }\n"
       "int g2(int x) { return f(x); }\n",
       "", {}},
      // Weak definitions of a name that is not mangled are never candidates.
      {"not mangled",
       "extern \"C\" __attribute__((weak)) int f(int x) { return x + 1; }\n",
       "\nextern \"C\" __attribute__((weak)) int f(int x) { return x * x * x + x * 7 + 3; }\n",
       "-g -gdwarf-4", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    d.dir().write("h.h", "inline int f(int x) { return BODY; }\n");
    d.dir().write("o1.cc", c.first);
    d.dir().write("o2.cc", c.second);
    for (const char *o : {"o1", "o2"})
      ASSERT_EQ(run_shell(d.dir(), std::string("clang++ -c ") + c.flags + " " + o + ".cc -o " +
                                       o + ".o")
                    .status,
                0);
    const run_result r =
        d.mandrel("--detect-odr-violations -static -e 0 --unresolved-symbols=ignore-all -o out "
                  "o1.o o2.o");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> report;
    for (const std::string &line : lines_of(r.err))
      if (line.find("ODR") != std::string::npos)
        report.push_back(line.substr(line.find("warning: ")));
      else if (line.rfind("  ", 0) == 0)
        report.push_back(line);
    EXPECT_EQ(report, c.expected) << r.err;
  }
}

}  // namespace
