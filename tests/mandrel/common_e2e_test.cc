// Common symbols of -fcommon objects: placed in .bss with their alignments,
// in the order --sort-common asks for, used by a program that runs; the
// --warn-common messages; a common whose alignment is no power of two is
// the object's error.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

const char *const first_source = R"(
int c_int;
char c_bytes[3];
long c_longs[8];
double c_d __attribute__((aligned(32)));
short c_grows[4];
)";

const char *const second_source = R"(
int c_int;
long c_longs[8];
char c_small[2];
short c_grows[10];
)";

const char *const main_source = R"(
#include <stdio.h>
#include <string.h>
extern int c_int;
extern char c_bytes[3], c_small[2];
extern long c_longs[8];
extern double c_d;
extern short c_grows[10];
int main(void) {
  c_int = 11;
  memset(c_bytes, 'b', 3);
  for (int i = 0; i < 8; ++i) c_longs[i] = i;
  c_d = 2.5;
  memset(c_small, 's', 2);
  for (int i = 0; i < 10; ++i) c_grows[i] = (short)(100 + i);
  long sum = 0;
  for (int i = 0; i < 8; ++i) sum += c_longs[i];
  int grows = 0;
  for (int i = 0; i < 10; ++i) grows += c_grows[i];
  printf("%d %.3s %ld %.1f %.2s %d\n", c_int, c_bytes, sum, c_d, c_small, grows);
  return 0;
}
)";

const char *const common_names[] = {"c_int", "c_bytes", "c_longs", "c_d", "c_small", "c_grows"};

TEST(Commons, PlacedAlignedWithoutOverlapInTheOrderAskedFor) {
  struct Case {
    const char *option;
    int order;  // 0: size descending, 1: alignment descending, 2: alignment ascending
  };
  const Case cases[] = {{"", 0}, {"-Wl,--sort-common", 1}, {"-Wl,--sort-common=descending", 1},
                        {"-Wl,--sort-common=ascending", 2}};
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("first", first_source, "-fcommon -O2"));
  ASSERT_TRUE(d.compile("second", second_source, "-fcommon -O2"));
  ASSERT_TRUE(d.compile("main", main_source, "-O2"));
  // The alignments the objects ask for are the values of their commons.
  std::map<std::string, uint64_t> align;
  for (const char *obj : {"first.o", "second.o"})
    for (const test_elf::Sym &s : test_elf::Elf(d.file(obj)).symbols())
      if (s.shndx == 0xfff2) align[s.name] = std::max(align[s.name], s.value);
  ASSERT_EQ(align.size(), 6u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    const run_result link = run_shell(
        d.dir(), "timeout 120 clang -static -fuse-ld=lld --ld-path=" + quote(mandrel_path()) +
                     " " + c.option + " main.o first.o second.o -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.out, "11 bbb 28 2.5 ss 1045\n");
    const test_elf::Elf elf(d.file("prog"));
    ASSERT_TRUE(elf.ok());
    const test_elf::Section *bss = elf.section(".bss");
    ASSERT_NE(bss, nullptr);
    std::vector<test_elf::Sym> placed;
    for (const char *name : common_names) {
      const auto s = elf.symbol(name);
      ASSERT_TRUE(s.has_value()) << name;
      EXPECT_EQ(s->value % align[name], 0u) << name;
      EXPECT_GE(s->value, bss->addr) << name;
      EXPECT_LE(s->value + s->size, bss->addr + bss->size) << name;
      placed.push_back(*s);
    }
    EXPECT_EQ(elf.symbol("c_grows")->size, 20u);
    std::sort(placed.begin(), placed.end(),
              [](const test_elf::Sym &a, const test_elf::Sym &b) { return a.value < b.value; });
    for (size_t i = 1; i < placed.size(); ++i) {
      const test_elf::Sym &a = placed[i - 1], &b = placed[i];
      EXPECT_LE(a.value + a.size, b.value) << a.name << " overlaps " << b.name;
      if (c.order == 0) EXPECT_GE(a.size, b.size) << a.name << " " << b.name;
      if (c.order == 1) EXPECT_GE(align[a.name], align[b.name]) << a.name << " " << b.name;
      if (c.order == 2) EXPECT_LE(align[a.name], align[b.name]) << a.name << " " << b.name;
    }
  }
}

TEST(Commons, WarnCommonAndBadArguments) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("first", first_source, "-fcommon"));
  ASSERT_TRUE(d.compile("second", second_source, "-fcommon"));
  ASSERT_TRUE(d.compile("main", main_source));
  const std::string line = "timeout 120 clang -static -fuse-ld=lld --ld-path=" +
                           quote(mandrel_path()) + " main.o first.o second.o -o prog ";
  const run_result warned = run_shell(d.dir(), line + "-Wl,--warn-common");
  ASSERT_EQ(warned.status, 0) << warned.err;
  EXPECT_EQ(lines_with(warned.err, "second.o: common of 'c_grows' overidden by larger common")
                .size(),
            1u)
      << warned.err;
  EXPECT_EQ(lines_with(warned.err, "second.o: multiple common of 'c_int'").size(), 1u)
      << warned.err;
  const run_result quiet = run_shell(d.dir(), line);
  EXPECT_EQ(quiet.err, "");
  const run_result bad = run_shell(d.dir(), line + "-Wl,--sort-common=sideways");
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(lines_with(bad.err, "invalid --sort-common argument: sideways").size(), 1u)
      << bad.err;
}

TEST(Commons, AnAlignmentThatIsNoPowerOfTwoIsTheObjectsError) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("first", first_source, "-fcommon"));
  ASSERT_TRUE(d.compile("second", second_source, "-fcommon"));
  ASSERT_TRUE(d.compile("main", main_source));
  const test_elf::Elf obj(d.file("first.o"));
  const test_elf::Section *symtab = obj.section(".symtab");
  ASSERT_NE(symtab, nullptr);
  const std::vector<test_elf::Sym> syms = obj.symbols();
  for (uint64_t bad_align : {uint64_t{24}, uint64_t{1} << 40}) {
    SCOPED_TRACE(bad_align);
    std::string bytes = obj.data();
    bool patched = false;
    for (size_t i = 0; i < syms.size(); ++i) {
      if (syms[i].name != "c_d") continue;
      for (int b = 0; b < 8; ++b)
        bytes[symtab->offset + 24 * i + 8 + b] = static_cast<char>(bad_align >> (8 * b));
      patched = true;
    }
    ASSERT_TRUE(patched);
    d.dir().write("first.o", bytes);
    const run_result link = run_shell(
        d.dir(), "rm -f prog; timeout 120 clang -static -fuse-ld=lld --ld-path=" +
                     quote(mandrel_path()) + " main.o first.o second.o -o prog");
    EXPECT_NE(link.status, 0);
    EXPECT_EQ(lines_with(link.err, "first.o: common symbol 'c_d' has alignment").size(), 1u)
        << link.err;
    EXPECT_EQ(link.err.find("internal error"), std::string::npos) << link.err;
    EXPECT_NE(run_shell(d.dir(), "test -e prog").status, 0);
  }
}

}  // namespace
