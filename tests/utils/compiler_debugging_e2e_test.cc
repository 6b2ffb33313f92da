// The debugging information that compilers really write, shown by `vask -g`
// and converted by `morx --debugging`: gcc's stabs of C++ that includes the
// standard headers and of C with `bool`, and clang's COFF objects, whose
// symbol tables carry no file symbol before their other symbols.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"

namespace {

const std::string bin = MORVANE_BINARY_DIR "/bin/";
const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";

bool contains(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}

// The names of the functions that a `vask -g` listing declares.
std::set<std::string> functions(const std::string &listing) {
  static const std::regex header(R"(^[^ {}/].* (\S+) \(.*\)$)");
  std::set<std::string> names;
  for (const std::string &line : lines_of(listing)) {
    std::smatch m;
    if (std::regex_match(line, m, header)) names.insert(m[1]);
  }
  return names;
}

void expect_clean(const run_result &r) {
  for (const char *const bad :
       {"Bad stab", "no current", "circular", "changing type size", "Sanitizer", "runtime error",
        "internal"})
    EXPECT_FALSE(contains(r.err, bad)) << bad << "\n" << r.err.substr(0, 3000);
}

const char *const cxx_source = R"(#include <cstdio>
#include <map>
#include <string>
#include <vector>
struct Q { int k; static bool pc() { return true; } bool flag; };
unsigned long long wide;
int main(int argc, char **) {
  std::map<std::string, std::vector<int>> m;
  m["a"].push_back(argc);
  Q q{1, false};
  std::printf("%zu\n", m.size());
  return Q::pc() + q.flag;
}
)";

const char *const c_source = R"(#include <stdbool.h>
bool flag(bool x) { return !x; }
unsigned long long wide;
int main(void) { return flag(false) ? 0 : 1; }
)";

// gcc writes a built-in type with a size attribute ("@s8;-16;" for bool) and
// the parameters of a local class's members with no function entry: a unit
// that does either reads, and its conversion reads back with the same
// functions.
TEST(CompilerStabs, GccUnitsReadAndConvert) {
  struct Case {
    const char *name;
    const char *compile;  // writes u.s
    const char *as_flag;
    const char *expected;  // a line of the listing
  };
  const Case cases[] = {
      {"C++ x86-64", "g++ -gstabs+ -O0 -S u.cc -o u.s", "--64", "  boolean flag;"},
      {"C++ i386", "g++ -m32 -gstabs+ -O0 -S u.cc -o u.s", "--32", "  boolean flag;"},
      {"C x86-64", "gcc -gstabs+ -O0 -S u.c -o u.s", "--64", "boolean flag ("},
      {"C i386", "gcc -m32 -gstabs+ -O0 -S u.c -o u.s", "--32", "boolean flag ("},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::ofstream(dir.file("u.cc")) << cxx_source;
    std::ofstream(dir.file("u.c")) << c_source;
    const run_result s = run_shell(dir, std::string(c.compile) + " 2>/dev/null && " + bin + "drob " +
                                            c.as_flag + " -o u.o u.s");
    ASSERT_EQ(s.status, 0) << s.err;
    const run_result g = run_shell(dir, bin + "vask -g u.o");
    EXPECT_EQ(g.status, 0);
    expect_clean(g);
    EXPECT_TRUE(contains(g.out, c.expected)) << g.out.substr(0, 3000);
    const std::set<std::string> read = functions(g.out);
    EXPECT_TRUE(read.count("main") != 0) << g.out.substr(0, 3000);
    const run_result m = run_shell(dir, bin + "morx --debugging u.o d.o");
    EXPECT_EQ(m.status, 0);
    expect_clean(m);
    const run_result back = run_shell(dir, bin + "vask -g d.o");
    EXPECT_EQ(back.status, 0);
    expect_clean(back);
    EXPECT_EQ(functions(back.out), read);
    EXPECT_TRUE(contains(back.out, c.expected)) << back.out.substr(0, 3000);
    // An 8-byte unsigned type stays 8 bytes through the conversion.
    for (const std::string *const listing : {&g.out, &back.out})
      EXPECT_TRUE(contains(*listing, "\nuint64 wide /* ")) << listing->substr(0, 3000);
  }
}

// gcc refers to a nested or anonymous class by its own name under a type
// number that it then defines under the qualified name: the members keep
// their types in the listing and in the converted copy.
TEST(CompilerStabs, NestedAndAnonymousMembersKeepTheirTypes) {
  ScratchDir dir;
  std::ofstream(dir.file("c1.cc"))
      << "struct Outer { struct Inner { int q; enum class E : short { A = 1, B = 2 } e; } in;"
         " union { int ai; float af; }; };\n"
         "int main() { Outer o{}; o.in.q = 3; o.ai = 4; return o.in.q + o.ai; }\n";
  const run_result s = run_shell(dir, "(g++ -gstabs+ -O0 -S c1.cc 2>/dev/null && " + bin +
                                          "drob --64 -o c1.o c1.s && " + bin +
                                          "morx --debugging c1.o c1d.o)");
  ASSERT_EQ(s.status, 0) << s.err;
  for (const char *const file : {"c1.o", "c1d.o"}) {
    SCOPED_TRACE(file);
    const run_result g = run_shell(dir, bin + "vask -g " + file);
    EXPECT_EQ(g.status, 0);
    expect_clean(g);
    EXPECT_FALSE(contains(g.out, "<undefined>")) << g.out;
    EXPECT_TRUE(std::regex_search(g.out, std::regex(R"(\n  class Outer::Inner /\* id \d+ \*/ in;)")))
        << g.out;
    EXPECT_TRUE(std::regex_search(g.out, std::regex(R"(\n  union Outer::\._anon_0 /\* id \d+ \*/;)")))
        << g.out;
    EXPECT_TRUE(contains(g.out, "\n  enum { A = 1, B } e;")) << g.out;
  }
}

// clang's COFF objects write their file symbol last (mingw) or name no file
// at all before the symbols: those symbols are globals of the object.
TEST(CompilerStabs, ClangCoffObjectsShowTheirSymbols) {
  struct Case {
    const char *triple;
    const char *flags;
  };
  const Case cases[] = {{"x86_64-pc-windows-msvc", ""},
                        {"x86_64-pc-windows-msvc", "-g"},
                        {"x86_64-w64-windows-gnu", ""},
                        {"x86_64-w64-windows-gnu", "-g"},
                        {"i686-pc-windows-msvc", ""},
                        {"i686-w64-windows-gnu", "-g"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.triple) + " " + c.flags);
    ScratchDir dir;
    std::ofstream(dir.file("o.c")) << "int counter = 3;\nstatic int hidden;\n"
                                      "int other(int a) { return a + counter + hidden++; }\n";
    const run_result b = run_shell(dir, std::string("clang --target=") + c.triple + " " + c.flags +
                                            " -O1 -c o.c -o o.obj && " + wrapper + " o.obj o.o");
    ASSERT_EQ(b.status, 0) << b.err;
    const run_result g = run_shell(dir, bin + "vask -g o.o");
    EXPECT_EQ(g.status, 0) << g.err;
    expect_clean(g);
    EXPECT_TRUE(contains(g.out, "counter")) << g.out;
    const run_result m = run_shell(dir, bin + "morx --debugging o.o d.o && " + bin + "vask -g d.o");
    EXPECT_EQ(m.status, 0) << m.err;
    expect_clean(m);
    EXPECT_TRUE(contains(m.out, "counter")) << m.out;
  }
}

}  // namespace
