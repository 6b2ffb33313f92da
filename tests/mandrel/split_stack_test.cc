// Split stacks: the x86 prologue rewrite on byte strings, and programs whose
// -fsplit-stack functions call code built without split stacks, linked and
// run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/errors.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"
#include "mandrel/x86-split-stack.h"

namespace {

using namespace mandrel;

class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("split_stack_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

typedef std::vector<unsigned char> Bytes;

const X86_split_stack_prologue x86_64_form = {
    "\x64\x48\x3b\x24\x25", 5, 9, {"\x4c\x8d\x94\x24", "\x4c\x8d\x9c\x24"}, 4};
const X86_split_stack_prologue x32_form = {
    "\x64\x3b\x24\x25", 4, 8, {"\x44\x8d\x94\x24", "\x44\x8d\x9c\x24"}, 4};
const X86_split_stack_prologue i386_form = {
    "\x65\x3b\x25", 3, 7, {"\x8d\x8c\x24", "\x8d\x94\x24"}, 3};

TEST(SplitStack, PrologueRewriteChecksEveryByteAgainstFunctionAndView) {
  const Target *target = select_target(nullptr, 0, vadeda::EM_X86_64, 64, false, 0, 0);
  ASSERT_NE(target, nullptr);
  struct Case {
    const char *name;
    const X86_split_stack_prologue *form;
    Bytes view;
    long fnoffset;
    size_t fnsize;
    bool rewritten;
    Bytes after;
  };
  const Bytes cmp64 = {0x64, 0x48, 0x3b, 0x24, 0x25, 0x70, 0, 0, 0, 0x76};
  const Bytes lea64 = {0x4c, 0x8d, 0x94, 0x24, 0x00, 0xfe, 0xff, 0xff, 0x64};
  const Bytes cmp386 = {0x65, 0x3b, 0x25, 0x30, 0, 0, 0, 0x76};
  const Case cases[] = {
      {"64-bit compare becomes stc and no-ops", &x86_64_form, cmp64, 0, 10, true,
       {0xf9, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0, 0x76}},
      {"64-bit compare in a 9-byte function is not rewritten", &x86_64_form, cmp64, 0, 9, false,
       cmp64},
      {"64-bit load asks for 0x4000 more", &x86_64_form, lea64, 0, 9, true,
       {0x4c, 0x8d, 0x94, 0x24, 0x00, 0xbe, 0xff, 0xff, 0x64}},
      {"64-bit load of %r11 at an offset", &x86_64_form,
       {0x90, 0x4c, 0x8d, 0x9c, 0x24, 0x00, 0x00, 0x00, 0x00, 0x64}, 1, 9, true,
       {0x90, 0x4c, 0x8d, 0x9c, 0x24, 0x00, 0xc0, 0xff, 0xff, 0x64}},
      {"load cut by the end of the view", &x86_64_form, {0x4c, 0x8d, 0x94, 0x24, 0x00, 0xfe}, 0,
       20, false, {0x4c, 0x8d, 0x94, 0x24, 0x00, 0xfe}},
      {"compare cut by the end of the view", &x86_64_form, {0x64, 0x48, 0x3b, 0x24, 0x25, 0x70},
       0, 20, false, {0x64, 0x48, 0x3b, 0x24, 0x25, 0x70}},
      {"function offset past the view", &x86_64_form, cmp64, 64, 10, false, cmp64},
      {"negative function offset", &x86_64_form, cmp64, -1, 10, false, cmp64},
      {"x32 compare", &x32_form, {0x64, 0x3b, 0x24, 0x25, 0x40, 0, 0, 0, 0x76}, 0, 9, true,
       {0xf9, 0x0f, 0x1f, 0x80, 0, 0, 0, 0, 0x76}},
      {"i386 compare", &i386_form, cmp386, 0, 8, true, {0xf9, 0x66, 0x0f, 0x1f, 0x44, 0, 0, 0x76}},
      {"i386 compare in a 7-byte function", &i386_form, cmp386, 0, 7, false, cmp386},
      {"i386 load asks for 0x4000 more", &i386_form,
       {0x8d, 0x8c, 0x24, 0x00, 0xfe, 0xff, 0xff, 0x3b}, 0, 8, true,
       {0x8d, 0x8c, 0x24, 0x00, 0xbe, 0xff, 0xff, 0x3b}},
      {"i386 load whose displacement passes the view", &i386_form,
       {0x8d, 0x94, 0x24, 0x00, 0xfe, 0xff}, 0, 8, false, {0x8d, 0x94, 0x24, 0x00, 0xfe, 0xff}},
      {"no known form", &x86_64_form, {0x55, 0x48, 0x89, 0xe5, 0, 0, 0, 0, 0, 0}, 0, 10, false,
       {0x55, 0x48, 0x89, 0xe5, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes view = c.view;
    EXPECT_EQ(x86_rewrite_split_stack_prologue(*c.form, *target, view.data(), view.size(),
                                               c.fnoffset, c.fnsize, 0x4000),
              c.rewritten);
    EXPECT_EQ(view, c.after);
  }
}

const char *const split_source = R"(
#include <stdio.h>
int plain(int);
int small_caller(int x) { return plain(x) + 1; }
int big_caller(int x) {
  volatile char buf[0x10000];
  buf[x] = (char)x;
  return plain(buf[x]) + 2;
}
__attribute__((noinline)) int split_helper(int x) { return x + 3; }
int split_only(int x) { return split_helper(x) * 1; }
int main(void) {
  printf("%d %d %d\n", small_caller(1), big_caller(2), split_only(3));
  return 0;
}
)";

// The bytes of a function in a linked program, and of its section in the
// object it came from.
Bytes function_bytes(const test_elf::Elf &elf, const char *name, size_t n) {
  const auto sym = elf.symbol(name);
  return sym ? elf.at(sym->value, n) : Bytes{};
}
Bytes object_bytes(const test_elf::Elf &obj, const std::string &section, size_t n) {
  const test_elf::Section *s = obj.section(section);
  if (s == nullptr) return {};
  const std::string data = obj.data();
  return Bytes(data.begin() + s->offset, data.begin() + s->offset + n);
}
Bytes with_displacement(Bytes b, int32_t delta) {
  const uint32_t v = static_cast<uint32_t>(test_elf::le(b.data() + 4, 4)) + delta;
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<unsigned char>(v >> (8 * i));
  return b;
}

TEST(SplitStack, SplitStackCallersOfPlainCodeAreRewrittenAndRun) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("split", split_source, "-O1 -fsplit-stack -ffunction-sections"));
  ASSERT_TRUE(d.compile("plain", "int plain(int x) { return 2 * x; }\n", "-O1"));
  const test_elf::Elf obj(d.file("split.o"));
  const Bytes small_in = object_bytes(obj, ".text.small_caller", 9);
  const Bytes big_in = object_bytes(obj, ".text.big_caller", 8);
  const Bytes split_only_in = object_bytes(obj, ".text.split_only", 9);
  ASSERT_EQ(split_only_in, small_in);
  ASSERT_EQ(small_in, (Bytes{0x64, 0x48, 0x3b, 0x24, 0x25, 0x70, 0, 0, 0}));
  ASSERT_EQ(Bytes(big_in.begin(), big_in.begin() + 4), (Bytes{0x4c, 0x8d, 0x9c, 0x24}));

  struct Case {
    const char *name;
    const char *flags;
    int32_t adjust;
  };
  const Case cases[] = {{"default adjustment", "", 0x4000},
                        {"--split-stack-adjust-size", "-Wl,--split-stack-adjust-size=0x1000",
                         0x1000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result link =
        run_shell(d.dir(), "timeout 120 clang -static --ld-path=" + quote(mandrel_path()) + " " +
                               c.flags + " split.o plain.o -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "3 6 6\n");

    const test_elf::Elf prog(d.file("prog"));
    EXPECT_EQ(function_bytes(prog, "small_caller", 9),
              (Bytes{0xf9, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0}));
    EXPECT_EQ(function_bytes(prog, "big_caller", 8), with_displacement(big_in, -c.adjust));
    // No call into plain code: left as compiled.
    EXPECT_EQ(function_bytes(prog, "split_only", 9), split_only_in);

    // The stack-growing call of a rewritten function goes to the routine
    // for callers of plain code.
    const auto small = prog.symbol("small_caller");
    const auto non_split = prog.symbol("__morestack_non_split");
    ASSERT_TRUE(small && non_split);
    const Bytes code = prog.at(small->value, 64);
    bool found = false;
    for (size_t i = 0; i + 5 <= code.size() && !found; ++i) {
      if (code[i] != 0xe8) continue;
      const int32_t disp = static_cast<int32_t>(test_elf::le(code.data() + i + 1, 4));
      found = small->value + i + 5 + disp == non_split->value;
    }
    EXPECT_TRUE(found);
  }
}

TEST(SplitStack, MissingReplacementAndMixedRelocatableInputsAreReported) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("split", R"(
int plain(int);
void __morestack(void) {}
int caller(int x) { return plain(x) + 1; }
)", "-O1 -fsplit-stack"));
  ASSERT_TRUE(d.compile("plain", "int plain(int x) { return 2 * x; }\nvoid _start(void) {}\n"));
  const run_result missing = d.mandrel("-static -e _start split.o plain.o -o out");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("split.o: could not convert call to '__morestack' to "
                             "'__morestack_non_split'"),
            std::string::npos)
      << missing.err;

  const run_result mixed = d.mandrel("-r split.o plain.o -o both.o");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_NE(mixed.err.find("cannot mix split-stack 'split.o' and non-split-stack 'plain.o' when "
                           "using -r"),
            std::string::npos)
      << mixed.err;
  EXPECT_FALSE(exists(d.file("both.o")));
}

}  // namespace
