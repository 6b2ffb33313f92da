// Merged constants and strings: programs of several -O2 objects that hold
// the same strings and constants, linked statically by mandrel and run; the
// output's bytes are counted by the tests' reader; damaged mergeable
// sections of real objects get the messages that name them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

const char *const first_source = R"(
const char *hello_a(void) { return "hello, merged world"; }
const char *whole(void) { return "hello world"; }
double scale_a(double x) { return x * 3.2578125; }
const char *const table_a[] = {"alpha", "beta", "gamma", "delta"};
const char *pick_a(int i) { return table_a[i]; }
)";

const char *const second_source = R"(
const char *hello_b(void) { return "hello, merged world"; }
const char *tail(void) { return "world"; }
double scale_b(double x) { return x * 3.2578125; }
const char *const table_b[] = {"delta", "gamma", "beta", "alpha"};
const char *pick_b(int i) { return table_b[i]; }
)";

const char *const main_source = R"(
#include <stdio.h>
const char *hello_a(void);
const char *hello_b(void);
const char *whole(void);
const char *tail(void);
double scale_a(double);
double scale_b(double);
const char *pick_a(int);
const char *pick_b(int);
int main(void) {
  // "world" is the tail of two other strings: either may hold it.
  printf("%s|%s|%d|%d\n", hello_a(), tail(), hello_a() == hello_b(),
         tail() == whole() + 6 || tail() == hello_a() + 14);
  printf("%g %g\n", scale_a(2), scale_b(4));
  for (int i = 0; i < 4; ++i) printf("%s=%s%c", pick_a(i), pick_b(3 - i), i == 3 ? '\n' : ' ');
  return 0;
}
)";

size_t count_in_section(const test_elf::Elf &elf, const std::string &section,
                        const std::string &needle) {
  const test_elf::Section *s = elf.section(section);
  if (s == nullptr) return 0;
  const std::string bytes = elf.data().substr(s->offset, s->size);
  size_t n = 0;
  for (size_t p = bytes.find(needle); p != std::string::npos; p = bytes.find(needle, p + 1)) ++n;
  return n;
}

TEST(Merge, SharedStringsAndConstantsOfSeveralObjectsRun) {
  struct Case {
    const char *compile_flags;
    const char *link_flags;
    int tails_shared;
  };
  const Case cases[] = {
      {"-O2", "", 0},
      {"-O2", "-Wl,-O2", 1},
      {"-O2 -fno-pic", "-Wl,-O2", 1},
      {"-O0", "", 0},
      {"-O2 -fdata-sections -ffunction-sections", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.compile_flags) + " / " + c.link_flags);
    Mandrel_dir d;
    ASSERT_TRUE(d.compile("first", first_source, c.compile_flags));
    ASSERT_TRUE(d.compile("second", second_source, c.compile_flags));
    ASSERT_TRUE(d.compile("main", main_source, c.compile_flags));
    const run_result link = run_shell(
        d.dir(), "timeout 120 clang -static -fuse-ld=lld --ld-path=" + quote(mandrel_path()) +
                     " " + c.link_flags + " main.o first.o second.o -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err, "");
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "hello, merged world|world|1|" + std::to_string(c.tails_shared) +
                           "\n6.51562 13.0312\nalpha=alpha beta=beta gamma=gamma delta=delta\n");
    const test_elf::Elf elf(d.file("prog"));
    ASSERT_TRUE(elf.ok());
    // One copy of each string and of the constant, whatever the inputs held.
    EXPECT_EQ(count_in_section(elf, ".rodata", std::string("hello, merged world\0", 20)), 1u);
    EXPECT_EQ(count_in_section(elf, ".rodata", std::string("gamma\0", 6)), 1u);
    const double k = 3.2578125;
    EXPECT_LE(count_in_section(elf, ".rodata",
                               std::string(reinterpret_cast<const char *>(&k), sizeof k)),
              1u);
  }
}

// A C object whose only string section is patched in its header or bytes.
struct Patched_object {
  std::string bytes;
  uint64_t shdr = 0;      // file offset of the string section's header
  uint64_t contents = 0;  // file offset of its bytes
  uint64_t size = 0;
};

Patched_object string_object(const Mandrel_dir &d) {
  EXPECT_TRUE(d.compile("str", R"(
#include <stdio.h>
int main(void) { puts("abcd"); puts("xyz"); return 0; }
)", "-O2"));
  const test_elf::Elf obj(d.file("str.o"));
  Patched_object p;
  p.bytes = obj.data();
  const int i = obj.section_index(".rodata.str1.1");
  EXPECT_GE(i, 0);
  if (i < 0) return p;
  p.shdr = obj.shoff() + 64 * static_cast<uint64_t>(i);
  p.contents = obj.sections()[i].offset;
  p.size = obj.sections()[i].size;
  return p;
}

void put64(std::string *s, uint64_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) (*s)[off + i] = static_cast<char>(v >> (8 * i));
}

TEST(Merge, DamagedStringSectionsAreNamedInTheMessages) {
  Mandrel_dir d;
  const Patched_object base = string_object(d);
  ASSERT_EQ(base.size, 9u);  // "abcd" and "xyz" with their zeros
  struct Case {
    const char *name;
    int field;  // 0: last byte, 1: alignment, 2: entry size
    uint64_t value;
    int status;
    const char *message;
    const char *output;
  };
  const Case cases[] = {
      {"unterminated", 0, 'x', 0,
       "bad.o: last entry in mergeable string section '.rodata.str1.1' not null terminated",
       "abcd\nxyzx\n"},
      {"misaligned", 1, 2, 0,
       "bad.o: section .rodata.str1.1 contains incorrectly aligned strings; the alignment of "
       "those strings won't be preserved",
       nullptr},
      {"odd length of 16-bit strings", 2, 2, 1,
       "mergeable string section length not multiple of character size", nullptr},
      {"an alignment beyond any slot", 1, 1ULL << 20, 0, nullptr, "abcd\nxyz\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = base.bytes;
    if (c.field == 0) bad[base.contents + base.size - 1] = static_cast<char>(c.value);
    if (c.field == 1) put64(&bad, base.shdr + 48, c.value);
    if (c.field == 2) put64(&bad, base.shdr + 56, c.value);
    d.dir().write("bad.o", bad);
    const run_result link = run_shell(
        d.dir(), "timeout 120 clang -static -fuse-ld=lld --ld-path=" + quote(mandrel_path()) +
                     " bad.o -o prog");
    EXPECT_EQ(link.status == 0 ? 0 : 1, c.status) << link.err;
    EXPECT_EQ(link.err.find("internal error"), std::string::npos) << link.err;
    if (c.message != nullptr) {
      EXPECT_EQ(lines_with(link.err, c.message).size(), 1u) << link.err;
      EXPECT_NE(link.err.find("bad.o"), std::string::npos) << link.err;
    }
    if (c.output != nullptr) {
      const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
      EXPECT_EQ(run.out, c.output);
    }
  }
}

}  // namespace
