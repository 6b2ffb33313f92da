// Section garbage collection and identical code folding: C and C++ objects
// built with one section per function and datum, linked by mandrel with
// --gc-sections and --icf (statically, and on x86-64 and i386 also as
// position-dependent and PIE programs and shared libraries; safe folding
// on every target whose programs run here), their reports read line by
// line and the programs run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mandrel/cross_target.h"
#include "mandrel/elf_object_writer.h"
#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/x86_test_util.h"

namespace {

const char *const per_section_flags = "-O1 -ffunction-sections -fdata-sections";

bool has_line(const std::string &text, const std::string &line) {
  const std::vector<std::string> lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string removed(const std::string &section, const std::string &file) {
  return mandrel_path() + ": removing unused section from '" + section + "' in file '" + file +
         "'";
}

std::string folded(const std::string &section, const std::string &file,
                   const std::string &kept_section, const std::string &kept_file) {
  return mandrel_path() + ": ICF folding section '" + section + "' in file '" + file +
         "' into '" + kept_section + "' in file '" + kept_file + "'";
}

run_result link_with(const Mandrel_dir &d, const std::string &flags, const std::string &inputs,
                     const std::string &out) {
  return run_shell(d.dir(), "timeout 120 clang -static -fuse-ld=lld --ld-path=" +
                                quote(mandrel_path()) + " " + flags + " " + inputs + " -o " +
                                out);
}

// Each section of gc.c is kept by one kind of root, or by nothing.
const char *const gc_source = R"(
#include <stdio.h>
extern char __start_gc_items[], __stop_gc_items[];
__attribute__((noinline)) int used_fn(int x) { return x * 5 + 1; }
__attribute__((noinline)) int unused_fn(int x) { return x * 7 + 3; }
__attribute__((noinline)) int by_u(int x) { return x * 9 + 2; }
__attribute__((noinline, visibility("hidden"))) int hidden_fn(int x) { return x * 13 + 4; }
__attribute__((noinline)) int exported_fn(int x) { return x * 17 + 6; }
__attribute__((section("gc_items"), used)) int gc_item = 42;
__attribute__((section("gc_others"), used)) int gc_other = 43;
int unused_data[64] = {1};
static int ctor_ran;
__attribute__((constructor)) static void mark_ctor(void) { ctor_ran = 1; }
int main(void) {
  printf("%d %d %d\n", used_fn(2), ctor_ran, (int)(__stop_gc_items - __start_gc_items));
  return 0;
}
)";

TEST(GcSections, RootsKeepTheirSectionsAndProgramsRun) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("gc", gc_source, per_section_flags));
  struct Case {
    const char *flags;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"",
       {".text.unused_fn", ".data.unused_data", "gc_others", ".text.hidden_fn", ".text.by_u",
        ".text.exported_fn"},
       {".text.used_fn", ".text.main", ".text.mark_ctor"}},
      {"-Wl,-u,by_u",
       {".text.unused_fn", ".data.unused_data", "gc_others", ".text.hidden_fn",
        ".text.exported_fn"},
       {".text.by_u", ".text.used_fn"}},
      // Every visible definition is exported, the hidden one is not.
      {"-Wl,--export-dynamic",
       {".text.hidden_fn"},
       {".text.exported_fn", ".text.by_u", ".text.unused_fn", ".data.unused_data", "gc_others"}},
      {"-Wl,--export-dynamic-symbol=exported_fn",
       {".text.unused_fn", ".data.unused_data", "gc_others", ".text.hidden_fn", ".text.by_u"},
       {".text.exported_fn"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    const run_result link =
        link_with(d, std::string("-Wl,--gc-sections,--print-gc-sections ") + c.flags, "gc.o",
                  "prog");
    ASSERT_EQ(link.status, 0) << link.err;
    for (const std::string &s : c.gone) EXPECT_TRUE(has_line(link.err, removed(s, "gc.o"))) << s;
    for (const std::string &s : c.kept) EXPECT_FALSE(has_line(link.err, removed(s, "gc.o"))) << s;
    // The identifier-named section that __start_ and __stop_ name stays,
    // and so does the constructor's array.
    EXPECT_FALSE(has_line(link.err, removed("gc_items", "gc.o")));
    EXPECT_TRUE(lines_with(link.err, "'.init_array' in file 'gc.o'").empty());
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "11 1 4\n");
  }
  // Without --print-gc-sections nothing is said, and the output shrinks.
  const run_result quiet = link_with(d, "-Wl,--gc-sections", "gc.o", "small");
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  ASSERT_EQ(link_with(d, "", "gc.o", "big").status, 0);
  EXPECT_LT(std::filesystem::file_size(d.file("small")),
            std::filesystem::file_size(d.file("big")));
}

// Two entry points that end the process themselves: -e decides which one
// and what it reaches stays.
TEST(GcSections, EntrySymbolIsARoot) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("entry", R"(
__attribute__((noinline)) int seven(void) { return 7; }
__attribute__((noinline)) int nine(void) { return 9; }
static void leave(long status) {
  __asm__ volatile("mov $60, %%eax\n syscall" : : "D"(status) : "rax", "rcx", "r11", "memory");
}
void first_entry(void) { leave(seven()); }
void second_entry(void) { leave(nine()); }
)", per_section_flags + std::string(" -fno-pic")));
  struct Case {
    const char *entry;
    int status;
    const char *gone;
  };
  const Case cases[] = {{"first_entry", 7, ".text.second_entry"},
                        {"second_entry", 9, ".text.first_entry"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    const run_result link = d.mandrel(std::string("-static --gc-sections --print-gc-sections -e ") +
                                      c.entry + " entry.o -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_TRUE(has_line(link.err, removed(c.gone, "entry.o"))) << link.err;
    EXPECT_TRUE(has_line(link.err, removed(c.status == 7 ? ".text.nine" : ".text.seven",
                                           "entry.o")));
    EXPECT_EQ(run_shell(d.dir(), "timeout 20 ./prog").status, c.status);
  }
}

// Pairs of functions that fold or do not; the callees come before their
// callers, so callers of folded callees fold too.
const char *const icf_first = R"(
#define NI __attribute__((noinline))
NI int same_a(int x) { return x * 37 + 5; }
NI int same_b(int x) { return x * 37 + 5; }
NI int diff_c(int x) { return x * 41 + 5; }
NI int leaf_p(int x) { return x * 3 + 1; }
NI int leaf_q(int x) { return x * 5 + 2; }
NI int call_1(int x) { return same_a(x) * 2 + 1; }
NI int call_2(int x) { return same_b(x) * 2 + 1; }
NI int callp(int x) { return leaf_p(x) * 2 + 1; }
NI int callq(int x) { return leaf_q(x) * 2 + 1; }
// A callee whose size no other function has, named by two equal callers.
NI int lonely(int x) {
  int s = 7;
  for (int i = 0; i < x; ++i) s = s * 31 + (i ^ (s >> 3));
  return s;
}
NI int via_lonely_1(int x) { return lonely(x) + 9; }
NI int via_lonely_2(int x) { return lonely(x) + 9; }
NI const char *str_a(void) { return "shared text"; }
NI const char *str_c(void) { return "other text!"; }
NI int rec_a(int n) { return n > 0 ? rec_a(n - 2) + 3 : n; }
NI int rec_b(int n) { return n > 0 ? rec_b(n - 2) + 3 : n; }
NI int pong_a(int n);
NI int ping_a(int n) { return n > 0 ? pong_a(n - 1) + 1 : 0; }
NI int pong_a(int n) { return n > 0 ? ping_a(n - 3) + 2 : 0; }
NI int pong_b(int n);
NI int ping_b(int n) { return n > 0 ? pong_b(n - 1) + 1 : 0; }
NI int pong_b(int n) { return n > 0 ? ping_b(n - 3) + 2 : 0; }
long target_word = 0x1122334455667788;
// The same bytes, once through the GOT and once straight: only the
// relocation types differ.
__attribute__((naked)) long load_via_got(void) {
  __asm__(".byte 0x48, 0x8b, 0x05\n .long target_word@GOTPCREL - 4\n ret");
}
__attribute__((naked)) long load_direct(void) {
  __asm__(".byte 0x48, 0x8b, 0x05\n .long target_word - . - 4\n ret");
}
)";

const char *const icf_second = R"(
__attribute__((noinline)) const char *str_b(void) { return "shared text"; }
)";

const char *const icf_main = R"(
#include <stdio.h>
int same_a(int), same_b(int), diff_c(int), call_1(int), call_2(int), callp(int), callq(int);
int rec_a(int), rec_b(int), ping_a(int), ping_b(int);
const char *str_a(void), *str_b(void), *str_c(void);
long load_via_got(void), load_direct(void);
int via_lonely_1(int), via_lonely_2(int);
extern long target_word;
int main(void) {
  printf("%d %d %d %d %d %d %d\n", same_a(3), same_b(3), diff_c(3), call_1(3), call_2(3),
         callp(3), callq(3));
  printf("%s|%s|%s %d %d %d %d\n", str_a(), str_b(), str_c(), rec_a(9), rec_b(9), ping_a(20),
         ping_b(20));
  printf("%d %d\n", via_lonely_1(5), via_lonely_2(6));
  printf("%d %d\n", load_via_got() == (long)&target_word, load_direct() == target_word);
  return 0;
}
)";

TEST(Icf, FoldAndNoFoldPairsRunAsWithoutFolding) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("first", icf_first, per_section_flags));
  ASSERT_TRUE(d.compile("second", icf_second, per_section_flags));
  ASSERT_TRUE(d.compile("main", icf_main, per_section_flags));
  const std::string inputs = "main.o first.o second.o";
  ASSERT_EQ(link_with(d, "", inputs, "plain").status, 0);
  const run_result reference = run_shell(d.dir(), "timeout 20 ./plain");
  ASSERT_EQ(reference.status, 0);
  ASSERT_EQ(lines_of(reference.out).back(), "1 1");

  struct Pair {
    const char *folded;
    const char *folded_file;
    const char *kept;
    const char *kept_file;
    bool folds;
  };
  const Pair pairs[] = {
      {"same_b", "first.o", "same_a", "first.o", true},
      {"diff_c", "first.o", "same_a", "first.o", false},
      {"call_2", "first.o", "call_1", "first.o", true},
      {"callq", "first.o", "callp", "first.o", false},
      {"str_b", "second.o", "str_a", "first.o", true},
      {"str_c", "first.o", "str_a", "first.o", false},
      {"rec_b", "first.o", "rec_a", "first.o", true},
      {"ping_b", "first.o", "ping_a", "first.o", false},
      {"pong_b", "first.o", "pong_a", "first.o", false},
      {"load_direct", "first.o", "load_via_got", "first.o", false},
      {"via_lonely_2", "first.o", "via_lonely_1", "first.o", true},
  };
  for (const char *mode : {"all", "safe"}) {
    SCOPED_TRACE(mode);
    const run_result link = link_with(
        d, std::string("-Wl,--icf=") + mode + ",--print-icf-sections,--gc-sections", inputs,
        "folded");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_TRUE(has_line(link.err, mandrel_path() + ": ICF Converged after 2 iteration(s)"))
        << link.err;
    for (const Pair &p : pairs) {
      SCOPED_TRACE(p.folded);
      EXPECT_EQ(has_line(link.err, folded(std::string(".text.") + p.folded, p.folded_file,
                                          std::string(".text.") + p.kept, p.kept_file)),
                p.folds)
          << link.err;
    }
    const run_result run = run_shell(d.dir(), "timeout 20 ./folded");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, reference.out);
  }
}

// Callers that come before their identical callees fold one iteration
// later; one iteration stops before that.
TEST(Icf, IterationsAndKeepUnique) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("order", R"(
#include <stdio.h>
#define NI __attribute__((noinline))
NI int leaf_a(int x);
NI int leaf_b(int x);
NI int caller_a(int x) { return leaf_a(x) + 1; }
NI int caller_b(int x) { return leaf_b(x) + 1; }
NI int leaf_a(int x) { return x * 29 + 3; }
NI int leaf_b(int x) { return x * 29 + 3; }
int main(void) { printf("%d %d\n", caller_a(2), caller_b(2)); return 0; }
)", per_section_flags));
  struct Case {
    const char *flags;
    const char *report;
    bool leaves_fold;
    bool callers_fold;
  };
  const Case cases[] = {
      {"", "ICF Converged after 3 iteration(s)", true, true},
      {",--icf-iterations=1", "ICF stopped after 1 iteration(s)", true, false},
      {",--icf-iterations=2", "ICF stopped after 2 iteration(s)", true, true},
      // Unfolding comes after the iterations: the callers stay folded,
      // which is sound, as their callees are identical.
      {",--keep-unique=leaf_b", "ICF Converged after 3 iteration(s)", false, true},
      {",--keep-unique=no_such_symbol", "ICF Converged after 3 iteration(s)", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    const run_result link =
        link_with(d, std::string("-Wl,--icf=all,--print-icf-sections,--icf-iterations=3") +
                         c.flags, "order.o", "prog");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_TRUE(has_line(link.err, mandrel_path() + ": " + c.report)) << link.err;
    EXPECT_EQ(has_line(link.err, folded(".text.leaf_b", "order.o", ".text.leaf_a", "order.o")),
              c.leaves_fold);
    EXPECT_EQ(
        has_line(link.err, folded(".text.caller_b", "order.o", ".text.caller_a", "order.o")),
        c.callers_fold);
    if (std::string(c.flags).find("no_such_symbol") != std::string::npos)
      EXPECT_FALSE(lines_with(link.err, "Could not find symbol no_such_symbol to unfold").empty());
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "62 62\n");
  }
}

// A section's relocations in two relocation sections, with other sections'
// in between: the second would be applied over what the first wrote, so
// it is refused once, in the walk before folding as in the link itself.
TEST(Icf, SecondRelocationSectionOfASectionIsRefusedOnce) {
  // lea d1(%rip),%rax; lea dN(%rip),%rcx; sub %rcx,%rax; ret
  const std::string code(
      "\x48\x8d\x05\0\0\0\0"
      "\x48\x8d\x0d\0\0\0\0"
      "\x48\x29\xc8\xc3",
      18);
  const uint32_t pc32 = 2;
  elf_writer::Object o;
  o.machine = 62;  // x86-64
  o.is64 = true;
  o.big_endian = false;
  // a names d1 and d2 in two relocation sections, b in one; c names d3
  // in its second.
  for (const char *name : {".text.a", ".text.b", ".text.c"})
    o.sections.push_back({name, 1, 6, code, 16, {{3, 4, pc32, -4}}, false});
  o.sections[1].relas.push_back({10, 5, pc32, -4});
  o.more_relas = {{0, {{10, 5, pc32, -4}}}, {2, {{10, 6, pc32, -4}}}};
  for (const char *name : {".data.d1", ".data.d2", ".data.d3"})
    o.sections.push_back({name, 1, 3, std::string(8, name[7]), 8, {}, false});
  for (uint16_t i = 1; i <= 3; ++i)
    o.symbols.push_back({std::string(1, static_cast<char>('a' + i - 1)), 0, 18, 0x12, i, 0});
  for (uint16_t i = 1; i <= 3; ++i)
    o.symbols.push_back({"d" + std::to_string(i), 0, 8, 0x11, static_cast<uint16_t>(i + 3), 0});
  Mandrel_dir d;
  d.dir().write("split.o", o.write());
  ASSERT_TRUE(d.compile("main", R"(
#include <stdio.h>
extern char d1[], d2[], d3[];
long a(void), b(void), c(void);
int main(void) {
  printf("%d %d %d\n", a() == d1 - d2, b() == d1 - d2, c() == d1 - d3);
  return 0;
}
)"));
  // The sections are 1 to 6, the symbol and name tables 7 and 8, each
  // text's first relocation section 9 to 11, the second ones 12 and 13.
  for (const char *flags : {"-Wl,--icf=all,--print-icf-sections", ""}) {
    SCOPED_TRACE(flags);
    const run_result link = link_with(d, flags, "main.o split.o", "prog");
    EXPECT_NE(link.status, 0);
    for (const char *line : {"split.o: section 1 has multiple relocation sections 12 and 9",
                             "split.o: section 3 has multiple relocation sections 13 and 11"})
      EXPECT_EQ(lines_with(link.err, line).size(), 1u) << link.err;
    EXPECT_EQ(lines_with(link.err, "mandrel: error:").size(), 2u) << link.err;
    EXPECT_EQ(link.err.find("internal error"), std::string::npos) << link.err;
  }
}

// Two identical functions whose addresses initialised data holds.
const char *const twins_in_data = R"(
#include <stdio.h>
__attribute__((noinline)) int twin_a(int x) { return x * 11 + 13; }
__attribute__((noinline)) int twin_b(int x) { return x * 11 + 13; }
int (*volatile pa)(int) = twin_a;
int (*volatile pb)(int) = twin_b;
int main(void) { printf("%d %d %d\n", pa(1), pb(1), pa == pb); return 0; }
)";

// Under --icf=safe a function whose address is taken keeps its own copy,
// so pointers to two identical functions stay distinct; --icf=all folds
// them into one.
TEST(Icf, SafeKeepsTakenAddressesDistinct) {
  // The addresses are taken in initialised data, or in code.
  const char *const in_data = twins_in_data;
  const char *const in_code = R"(
#include <stdio.h>
__attribute__((noinline)) int twin_a(int x) { return x * 11 + 13; }
__attribute__((noinline)) int twin_b(int x) { return x * 11 + 13; }
int main(void) {
  int (*volatile pa)(int) = twin_a;
  int (*volatile pb)(int) = twin_b;
  printf("%d %d %d\n", pa(1), pb(1), pa == pb);
  return 0;
}
)";
  struct Case {
    const char *source;
    const char *compile_flags;
    const char *mode;
    const char *out;
  };
  const Case cases[] = {
      {in_data, "", "safe", "24 24 0\n"},
      {in_data, "-fno-pic", "safe", "24 24 0\n"},
      {in_code, "", "safe", "24 24 0\n"},
      {in_code, "-fno-pic", "safe", "24 24 0\n"},
      {in_data, "", "all", "24 24 1\n"},
      {in_code, "", "all", "24 24 1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.source == in_data ? "data " : "code ") + c.compile_flags + " " +
                 c.mode);
    Mandrel_dir d;
    ASSERT_TRUE(d.compile("fptr", c.source, per_section_flags + std::string(" ") + c.compile_flags));
    const run_result link =
        link_with(d, std::string("-Wl,--icf=") + c.mode + ",--print-icf-sections", "fptr.o",
                  "prog");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(has_line(link.err, folded(".text.twin_b", "fptr.o", ".text.twin_a", "fptr.o")),
              std::string(c.mode) == "all");
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
  }
}

// The same on every target whose programs run here: each target's
// absolute data word takes an address, so safe folding keeps the twins
// apart (in a PIE; position-dependent programs hold the same words).
TEST(Icf, SafeKeepsAddressesInDataDistinctOnEveryTarget) {
  const Present_targets present = on_every_running_target(
      [](const Running_target &, const Cross_target &target, const ScratchDir &dir) {
        const std::string objects = target.compile(dir, {{"twins.c", twins_in_data}},
                                                   std::string(per_section_flags) + " -fPIE");
        ASSERT_FALSE(objects.empty());
        const run_result r = run_shell(dir, target.link("-pie -Wl,--icf=safe -o prog" + objects));
        ASSERT_EQ(r.status, 0) << r.err;
        target.expect_runs(dir, "prog", "24 24 0\n");
      });
  SKIP_IF_NONE_PRESENT(present);
}

// The global symbols of a folded section take the kept copy's place in the
// output's .symtab, a label inside it at its offset in the kept copy; its
// local symbols go, as those of any section that is not in the output.
TEST(Icf, GlobalSymbolsOfAFoldedSectionTakeTheKeptCopysPlace) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("twins", R"(
#include <stdio.h>
#define NI __attribute__((noinline))
NI int kept_f(int x) { return x * 53 + 7; }
NI int fold_f(int x) { return x * 53 + 7; }
NI static int fold_static(int x) { return x * 53 + 7; }
int (*volatile static_ptr)(int) = fold_static;
__attribute__((naked)) int kept_inner(void) {
  __asm__("movl $5, %eax\n nop\n .globl kept_mid\n kept_mid: ret");
}
__attribute__((naked)) int fold_inner(void) {
  __asm__("movl $5, %eax\n nop\n .globl fold_mid\n fold_mid: ret");
}
__attribute__((naked)) int fold_inner_local(void) {
  __asm__("movl $5, %eax\n nop\n local_mid: ret");
}
int main(void) {
  printf("%d %d %d %d %d %d\n", kept_f(1), fold_f(1), static_ptr(1), kept_inner(),
         fold_inner(), fold_inner_local());
  return 0;
}
)", per_section_flags));
  const run_result link =
      link_with(d, "-Wl,--icf=all,--print-icf-sections", "twins.o", "prog");
  ASSERT_EQ(link.status, 0) << link.err;
  for (const char *f : {"fold_f", "fold_static"})
    EXPECT_TRUE(has_line(link.err, folded(std::string(".text.") + f, "twins.o", ".text.kept_f",
                                          "twins.o")))
        << link.err;
  for (const char *f : {"fold_inner", "fold_inner_local"})
    EXPECT_TRUE(has_line(link.err, folded(std::string(".text.") + f, "twins.o",
                                          ".text.kept_inner", "twins.o")))
        << link.err;
  const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "60 60 60 5 5 5\n");

  const test_elf::Elf elf(d.file("prog"));
  ASSERT_TRUE(elf.ok());
  struct Case {
    const char *symbol, *kept;  // kept is null for a symbol that goes
    uint64_t offset;            // from the kept symbol
  };
  // movl $5, %eax is five bytes and nop one: the labels lie six bytes in.
  const Case cases[] = {
      {"fold_f", "kept_f", 0},         {"fold_inner", "kept_inner", 0},
      {"fold_mid", "kept_inner", 6},   {"kept_mid", "kept_inner", 6},
      {"fold_inner_local", "kept_inner", 0},
      {"fold_static", nullptr, 0},     {"local_mid", nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.symbol);
    const auto sym = elf.symbol(c.symbol);
    if (c.kept == nullptr) {
      EXPECT_FALSE(sym.has_value());
      continue;
    }
    const auto kept = elf.symbol(c.kept);
    ASSERT_TRUE(sym && kept);
    EXPECT_EQ(sym->bind(), 1);
    EXPECT_EQ(sym->value, kept->value + c.offset);
    EXPECT_EQ(sym->shndx, kept->shndx);
  }
}

// The x86 targets whose programs run here, and the kinds of output their
// programs are linked as: the driver's flags for each.
struct X86_arch {
  const char *name, *flags;
};
const X86_arch running_x86_arches[] = {{"x86-64", ""}, {"i386", "-m32"}};

struct Output_mode {
  const char *name, *compile, *link;
};
const Output_mode program_modes[] = {
    {"static", "-fno-pic", "-static"},
    {"position-dependent", "-fno-pic", "-no-pie"},
    {"PIE", "-fPIE", "-pie"},
};
// The program as a PIE over a shared library made of its second object,
// both linked with the same collection flags.
const Output_mode library_mode = {"shared library", "-fPIC", "-shared"};

const char *const collection_flags[] = {"-Wl,--gc-sections", "-Wl,--icf=safe", "-Wl,--icf=all",
                                        "-Wl,--gc-sections,--icf=all"};

// Functions that differ only in the variable they add, equal functions
// whose addresses are taken, and equal code naming different strings at
// the same place of two objects' merged string sections: what collection
// must keep and folding must tell apart, in every kind of output.
const char *const mode_program = R"(
#include <stdio.h>
#define NI __attribute__((noinline))
int ga = 1, gb = 2;
NI int fa(int x) { return x + ga; }
NI int fb(int x) { return x + gb; }
NI int same1(int x) { return x * 37 + 5; }
NI int same2(int x) { return x * 37 + 5; }
NI int unused_fn(int x) { return x * 7 + 3; }
NI const char *g1(void) { return "aa"; }
NI const char *f1(void) { return "bb"; }
static int ctor_ran;
__attribute__((constructor)) static void mark_ctor(void) { ctor_ran = 1; }
const char *g2(void), *f2(void), *g3(void);
int main(void) {
  int (*volatile p)(int) = same1, (*volatile q)(int) = same2;
  printf("%d %d %d %d %s %s %s %s %s %d\n", fa(1), fb(1), p(1), q(2), f1(), f2(), g1(), g2(),
         g3(), ctor_ran);
  printf("%d\n", p == q);
  return 0;
}
)";
const char *const mode_strings = R"(
__attribute__((noinline)) const char *g2(void) { return "aa"; }
__attribute__((noinline)) const char *f2(void) { return "cc"; }
__attribute__((noinline)) const char *g3(void) { return "aa"; }
)";

TEST(GcSectionsAndIcf, ProgramsRunInEveryOutputOfEachX86Target) {
  for (const X86_arch &arch : running_x86_arches) {
    if (std::string(arch.name) == "i386" && !native_i386()) continue;
    std::vector<Output_mode> modes(std::begin(program_modes), std::end(program_modes));
    modes.push_back(library_mode);
    for (const Output_mode &mode : modes) {
      SCOPED_TRACE(std::string(arch.name) + " " + mode.name);
      Mandrel_dir d;
      const std::string flags =
          std::string(arch.flags) + " " + mode.compile + " " + per_section_flags;
      ASSERT_TRUE(d.compile("prog", mode_program, flags));
      ASSERT_TRUE(d.compile("strings", mode_strings, flags));
      const bool library = &mode == &modes.back();
      for (const char *collect : collection_flags) {
        SCOPED_TRACE(collect);
        const std::string driver = "timeout 120 clang -fuse-ld=lld --ld-path=" +
                                   quote(mandrel_path()) + " " + arch.flags + " ";
        // The library's g3 folds into g2 and must still be exported.
        if (library) {
          const run_result lib = run_shell(
              d.dir(), driver + mode.link + " " + collect + " strings.o -o libstrings.so");
          ASSERT_EQ(lib.status, 0) << lib.err;
        }
        const run_result r = run_shell(
            d.dir(), driver + (library ? "-pie" : mode.link) + " " + collect +
                         ",--print-gc-sections prog.o " +
                         (library ? "-L. -lstrings -Wl,-rpath,." : "strings.o") + " -o prog");
        ASSERT_EQ(r.status, 0) << r.err;
        const bool gc = std::string(collect).find("gc-sections") != std::string::npos;
        EXPECT_EQ(has_line(r.err, removed(".text.unused_fn", "prog.o")), gc) << r.err;
        EXPECT_EQ(r.err.find("discarded section"), std::string::npos) << r.err;
        const bool folds_taken = std::string(collect).find("icf=all") != std::string::npos;
        const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, std::string("2 3 42 79 bb cc aa aa aa 1\n") + (folds_taken ? "1" : "0") +
                               "\n");
      }
    }
  }
}

// Collection follows a call from the entry into another section: the
// callee stays, and a reference it makes that nothing defines is
// reported.
TEST(GcSections, CalledSectionsStayAndTheirUndefinedReferencesAreReported) {
  for (const X86_arch &arch : running_x86_arches) {
    SCOPED_TRACE(arch.name);
    Mandrel_dir d;
    d.dir().write("gc1.s", ".text\n.globl _start\n_start:\n call helper\n"
                           ".section .text.helper,\"ax\",@progbits\nhelper:\n call missing\n ret\n"
                           ".section .text.unused,\"ax\",@progbits\nunused:\n ret\n");
    ASSERT_EQ(run_shell(d.dir(), std::string("clang -c ") + arch.flags + " gc1.s -o gc1.o").status,
              0);
    const std::string emulation = *arch.flags != '\0' ? "-m elf_i386 " : "";
    run_result r = d.mandrel(emulation + "--gc-sections --print-gc-sections gc1.o -o gc1");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("undefined reference to 'missing'"), std::string::npos) << r.err;
    EXPECT_FALSE(has_line(r.err, removed(".text.helper", "gc1.o"))) << r.err;
    EXPECT_TRUE(has_line(r.err, removed(".text.unused", "gc1.o"))) << r.err;
  }
}

// C++ with exceptions thrown through collected and folded code: the frames
// of left-out and folded sections go, the kept ones still unwind.
TEST(GcSectionsAndIcf, CxxExceptionsAcrossObjectsStillUnwind) {
  Mandrel_dir d;
  d.dir().write("thrower.cc", R"(
#include <stdexcept>
#include <vector>
template <typename T> __attribute__((noinline)) T sum(const std::vector<T> &v) {
  T s = 0;
  for (T x : v) s += x;
  if (s > 1000) throw std::runtime_error("too big");
  return s;
}
int sum_int(const std::vector<int> &v) { return sum(v); }
unsigned sum_unsigned(const std::vector<unsigned> &v) { return sum(v); }
void never_called() { throw std::logic_error("unused"); }
)");
  d.dir().write("main.cc", R"(
#include <cstdio>
#include <stdexcept>
#include <vector>
int sum_int(const std::vector<int> &v);
unsigned sum_unsigned(const std::vector<unsigned> &v);
struct Noisy { ~Noisy() { std::puts("unwound"); } };
int main() {
  std::printf("%d %u\n", sum_int({1, 2, 3}), sum_unsigned({4, 5}));
  try {
    Noisy n;
    sum_int({999, 2});
  } catch (const std::exception &e) {
    std::printf("caught %s\n", e.what());
  }
  return 0;
}
)");
  for (const X86_arch &arch : running_x86_arches) {
    if (std::string(arch.name) == "i386" && !native_i386()) continue;
    for (const Output_mode &mode : program_modes)
      for (const char *opt : {"-O0", "-O2"}) {
        SCOPED_TRACE(std::string(arch.name) + " " + mode.name + " " + opt);
        for (const char *name : {"thrower", "main"})
          ASSERT_EQ(run_shell(d.dir(), std::string("clang++ -c -ffunction-sections "
                                                   "-fdata-sections ") +
                                           opt + " " + arch.flags + " " + mode.compile + " " +
                                           name + ".cc -o " + name + ".o")
                        .status,
                    0);
        for (const char *flags : collection_flags) {
          SCOPED_TRACE(flags);
          const run_result link =
              run_shell(d.dir(), "timeout 180 clang++ -fuse-ld=lld --ld-path=" +
                                     quote(mandrel_path()) + " " + arch.flags + " " + mode.link +
                                     " " + flags + " main.o thrower.o -o prog");
          ASSERT_EQ(link.status, 0) << link.err;
          EXPECT_EQ(link.err, "");
          const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
          EXPECT_EQ(run.status, 0);
          EXPECT_EQ(run.out, "6 9\nunwound\ncaught too big\n");
        }
      }
  }
}

}  // namespace
