// Input-section order: constructors of several objects run by priority
// whatever the link order; --sort-section=name lays functions out by their
// section names; .text puts the compiler's cold and hot prefixes first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

TEST(Sort, ConstructorsOfSeveralObjectsRunByPriority) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("a", R"(
#include <stdio.h>
__attribute__((constructor(300))) static void a300(void) { puts("300"); }
__attribute__((constructor)) static void a_plain(void) { puts("a plain"); }
)"));
  ASSERT_TRUE(d.compile("b", R"(
#include <stdio.h>
__attribute__((constructor(200))) static void b200(void) { puts("200"); }
__attribute__((constructor(101))) static void b101(void) { puts("101"); }
)"));
  ASSERT_TRUE(d.compile("main", R"(
#include <stdio.h>
__attribute__((constructor(150))) static void m150(void) { puts("150"); }
__attribute__((constructor)) static void m_plain(void) { puts("main plain"); }
int main(void) { puts("main"); return 0; }
)"));
  const char *const orders[] = {"a.o b.o main.o", "main.o b.o a.o", "b.o main.o a.o"};
  for (const char *order : orders) {
    SCOPED_TRACE(order);
    const run_result link = run_shell(
        d.dir(), "timeout 120 clang -static -fuse-ld=lld --ld-path=" + quote(mandrel_path()) +
                     " " + order + " -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    // Prioritised constructors first, lowest first; then the plain ones in
    // link order.
    const std::string plain = std::string(order).find("a.o") < std::string(order).find("main.o")
                                  ? "a plain\nmain plain\n"
                                  : "main plain\na plain\n";
    EXPECT_EQ(run.out, "101\n150\n200\n300\n" + plain + "main\n");
  }
}

TEST(Sort, SortSectionByNameOrdersFunctionSections) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("f", R"(
int zeta(int x) { return x + 3; }
int alpha(int x) { return x + 1; }
int mid(int x) { return x + 2; }
)", "-O2 -ffunction-sections"));
  ASSERT_TRUE(d.compile("main", R"(
#include <stdio.h>
int zeta(int), alpha(int), mid(int);
int main(void) { printf("%d\n", zeta(0) + alpha(0) + mid(0)); return 0; }
)"));
  for (const bool sorted : {false, true}) {
    SCOPED_TRACE(sorted);
    const run_result link = run_shell(
        d.dir(), "timeout 120 clang -static -fuse-ld=lld --ld-path=" + quote(mandrel_path()) +
                     (sorted ? " -Wl,--sort-section=name" : "") + " main.o f.o -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(run_shell(d.dir(), "timeout 20 ./prog").out, "6\n");
    const test_elf::Elf elf(d.file("prog"));
    const auto a = elf.symbol("alpha"), m = elf.symbol("mid"), z = elf.symbol("zeta");
    ASSERT_TRUE(a && m && z);
    if (sorted) {
      EXPECT_LT(a->value, m->value);
      EXPECT_LT(m->value, z->value);
    } else {
      EXPECT_LT(z->value, a->value);
      EXPECT_LT(a->value, m->value);
    }
  }
}

// .text takes the compiler's prefixes first, unlikely, exit, startup and hot
// in that order, then the other sections; within each group the input
// order stays, across objects too.
TEST(Sort, TextPrefixesComeFirstByRankThenInputOrder) {
  Mandrel_dir d;
  auto fn = [](const std::string &section, const std::string &name) {
    return ".section " + section + ",\"ax\",@progbits\n.globl " + name + "\n" + name +
           ": ret\n";
  };
  d.dir().write("a.s", ".text\n.globl _start\n_start: ret\n" + fn(".text.hot.a1", "hot_a1") +
                           fn(".text.plain_a", "plain_a") + fn(".text.unlikely.a2", "cold_a2") +
                           fn(".text.startup.a3", "startup_a3") + fn(".text.exit.a4", "exit_a4"));
  d.dir().write("b.s", fn(".text.unlikely.b1", "cold_b1") + fn(".text.plain_b", "plain_b") +
                           fn(".text.hot.b2", "hot_b2") + fn(".text.startup.b3", "startup_b3"));
  ASSERT_EQ(run_shell(d.dir(), "clang -c a.s -o a.o && clang -c b.s -o b.o").status, 0);
  const run_result r = d.mandrel("-e _start a.o b.o -o prog");
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf elf(d.file("prog"));
  const char *const order[] = {"cold_a2",  "cold_b1", "exit_a4", "startup_a3", "startup_b3",
                               "hot_a1",   "hot_b2",  "_start",  "plain_a",    "plain_b"};
  uint64_t last = 0;
  for (const char *name : order) {
    const auto s = elf.symbol(name);
    ASSERT_TRUE(s) << name;
    EXPECT_GT(s->value, last) << name;
    last = s->value;
  }
}

// A section-ordering file puts the input sections it names, by exact line
// or by pattern, in its order after every section it does not name; an
// exact line wins over an earlier pattern.
TEST(Sort, SectionOrderingFilePlacesTheSectionsItNames) {
  Mandrel_dir d;
  auto fn = [](const std::string &section, const std::string &name) {
    return ".section " + section + ",\"ax\",@progbits\n.p2align 3\n.globl " + name + "\n" +
           name + ": ret\n";
  };
  d.dir().write("a.s", ".text\n.globl _start\n_start: ret\n" + fn(".text.a", "fa") +
                           fn(".text.b", "fb") + fn(".text.p1", "p1") + fn(".text.c", "fc") +
                           fn(".text.p2", "p2"));
  ASSERT_EQ(run_shell(d.dir(), "clang -c a.s -o a.o").status, 0);
  struct Case {
    const char *name;
    const char *file;
    std::vector<const char *> order;
  };
  const Case cases[] = {
      {"exact lines", ".text.c\n.text.a\n", {"_start", "fb", "p1", "p2", "fc", "fa"}},
      {"comments, carriage returns and a pattern", "# hot first\r\n.text.c\r\n*.p?\n.text.b\n",
       {"_start", "fa", "fc", "p1", "p2", "fb"}},
      {"an exact line after a pattern", ".text.[p]*\n.text.b\n.text.p1\n",
       {"_start", "fa", "fc", "p2", "fb", "p1"}},
      {"a file that names nothing here",
       ".text.none\n\n",
       {"_start", "fa", "fb", "p1", "fc", "p2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    d.dir().write("order.txt", c.file);
    const run_result r = d.mandrel("-e _start --section-ordering-file=order.txt a.o -o prog");
    ASSERT_EQ(r.status, 0) << r.err;
    const test_elf::Elf elf(d.file("prog"));
    uint64_t last = 0;
    for (const char *name : c.order) {
      const auto sym = elf.symbol(name);
      ASSERT_TRUE(sym) << name;
      EXPECT_GT(sym->value, last) << name;
      last = sym->value;
    }
  }

  // A file that is missing, or that opens and cannot be read (the
  // scratch folder itself).
  const struct {
    const char *file, *reason;
  } bad[] = {{"nosuch.txt", "No such file or directory"}, {".", "Is a directory"}};
  for (const auto &b : bad) {
    SCOPED_TRACE(b.file);
    const run_result r =
        d.mandrel(std::string("-e _start --section-ordering-file=") + b.file + " a.o -o missing");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("fatal error: unable to open --section-ordering-file file ") +
                         b.file + ": " + b.reason),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(d.file("missing")));
  }
}

// Code in the order the file gives still runs: the padding between moved
// functions is code fill.
TEST(Sort, ProgramsLinkedInTheFilesOrderRun) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("f", R"(
#include <stdio.h>
__attribute__((aligned(32))) int f1(int x) { return x + 1; }
int f2(int x) { return x * 2; }
__attribute__((aligned(64))) int f3(int x) { return x - 3; }
int main(void) { printf("%d\n", f1(f2(f3(10)))); return 0; }
)", "-O1 -ffunction-sections"));
  d.dir().write("order.txt", ".text.f3\n.text.main\n.text.f2\n.text.f1\n");
  const run_result link = run_shell(
      d.dir(), "timeout 120 clang -fuse-ld=lld --ld-path=" + quote(mandrel_path()) +
                   " -Wl,--section-ordering-file=order.txt f.o -o prog");
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(run_shell(d.dir(), "timeout 20 ./prog").out, "15\n");
  const test_elf::Elf elf(d.file("prog"));
  const auto f1 = elf.symbol("f1"), f2 = elf.symbol("f2"), f3 = elf.symbol("f3"),
             m = elf.symbol("main");
  ASSERT_TRUE(f1 && f2 && f3 && m);
  EXPECT_LT(f3->value, m->value);
  EXPECT_LT(m->value, f2->value);
  EXPECT_LT(f2->value, f1->value);
}

}  // namespace
