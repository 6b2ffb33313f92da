// Programs compiled from C, linked statically by mandrel with the compiler
// driver's own line, and run: what they print is the proof that every
// relocation, GOT entry, PLT entry and TLS access came out right.  The
// layouts without page alignment (-n, -N) load too, on targets of either
// page size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include <string>
#include <vector>

#include "mandrel/cross_target.h"
#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

const char *const hello_source = R"(
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {
  char *p = malloc(64);
  strcpy(p, "hello");
  errno = 0;
  FILE *f = fopen("/nonexistent/file", "r");
  printf("%s %d %d\n", p, f == NULL, errno == ENOENT);
  free(p);
  return 0;
}
)";

// Every TLS access model from the compiler, and a variable of another
// object.
const char *const tls_source = R"(
#include <stdio.h>
__thread int gd __attribute__((tls_model("global-dynamic"))) = 1;
static __thread int ld __attribute__((tls_model("local-dynamic"))) = 2;
__thread int ie __attribute__((tls_model("initial-exec"))) = 3;
__thread int le __attribute__((tls_model("local-exec"))) = 4;
__thread int zero;
extern __thread int other;
int *address_of_ld(void) { return &ld; }
int main(void) {
  other += 10;
  zero += 7;
  printf("%d %d %d %d %d %d\n", gd, *address_of_ld(), ie, le, other, zero);
  return 0;
}
)";
const char *const tls_other_source = "__thread int other = 5;\n";

// Start-up order, linker-defined symbols, weak undefined references and an
// indirect function of the program's own.
const char *const startup_source = R"(
#include <stdio.h>
#include <stdlib.h>
static void late(void) __attribute__((constructor(200)));
static void early(void) __attribute__((constructor(101)));
static void late(void) { puts("ctor 200"); }
static void early(void) { puts("ctor 101"); }
static void fini(void) __attribute__((destructor));
static void fini(void) { puts("dtor"); }
static void at_exit(void) { puts("atexit"); }
__attribute__((section("myset"), used)) int set_a = 1;
__attribute__((section("myset"), used)) int set_b = 2;
extern int __start_myset[], __stop_myset[];
extern int missing_data __attribute__((weak));
extern void missing_function(void) __attribute__((weak));
extern char __ehdr_start[], _end[], _edata[];
static int answer(void) { return 42; }
static int (*pick(void))(void) { return answer; }
int chosen(void) __attribute__((ifunc("pick")));
int main(void) {
  atexit(at_exit);
  printf("%d %d %d %c %d %d\n", (int)(__stop_myset - __start_myset), &missing_data == NULL,
         missing_function == NULL, __ehdr_start[1], (char *)_end >= (char *)_edata, chosen());
  return 0;
}
)";

struct Program {
  const char *name;
  std::vector<std::pair<const char *, const char *>> sources;  // (name, text)
  const char *expected;
};

const Program programs[] = {
    {"stdio, malloc and errno", {{"hello", hello_source}}, "hello 1 1\n"},
    {"thread-local variables", {{"tls", tls_source}, {"tlsother", tls_other_source}},
     "1 2 3 4 15 7\n"},
    {"start-up order and linker-made symbols",
     {{"startup", startup_source}},
     "ctor 101\nctor 200\n2 1 1 E 1 42\natexit\ndtor\n"},
};

const char *const compile_flags[] = {"", "-O2", "-fno-pic", "-fPIC",
                                     "-ffunction-sections -fdata-sections"};

TEST(Run, StaticProgramsLinkedByMandrelRunAndPrint) {
  for (const Program &p : programs) {
    for (const char *flags : compile_flags) {
      SCOPED_TRACE(std::string(p.name) + " with '" + flags + "'");
      Mandrel_dir d;
      std::string objects;
      for (const auto &s : p.sources) {
        ASSERT_TRUE(d.compile(s.first, s.second, flags));
        objects += std::string(" ") + s.first + ".o";
      }
      const run_result link = run_shell(
          d.dir(), "timeout 120 clang -static --ld-path=" + quote(mandrel_path()) + objects +
                       " -o prog");
      ASSERT_EQ(link.status, 0) << link.err;
      EXPECT_EQ(link.err, "");
      const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, p.expected);
    }
  }
}

TEST(Run, TheIndirectFunctionsOfTheCLibraryGetIrelativeEntries) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("hello", hello_source));
  const run_result link = run_shell(
      d.dir(), "timeout 120 clang -static --ld-path=" + quote(mandrel_path()) + " hello.o -o prog");
  ASSERT_EQ(link.status, 0) << link.err;
  const test_elf::Elf elf(d.file("prog"));
  ASSERT_TRUE(elf.ok());
  // strcpy and the like are chosen at start-up: one R_X86_64_IRELATIVE per
  // entry, between the two symbols that the start-up code walks.
  const std::vector<test_elf::Rela> irel = elf.relas(".rela.plt");
  ASSERT_FALSE(irel.empty());
  for (const test_elf::Rela &r : irel) {
    EXPECT_EQ(r.type, 37u);
    EXPECT_EQ(r.sym, 0u);
  }
  const auto start = elf.symbol("__rela_iplt_start");
  const auto end = elf.symbol("__rela_iplt_end");
  const test_elf::Section *rela_plt = elf.section(".rela.plt");
  ASSERT_TRUE(start && end && rela_plt);
  EXPECT_EQ(start->value, rela_plt->addr);
  EXPECT_EQ(end->value, rela_plt->addr + rela_plt->size);
  // Each slot of .got.plt starts out pointing at its entry's push.
  const test_elf::Section *plt = elf.section(".plt");
  const test_elf::Section *got_plt = elf.section(".got.plt");
  ASSERT_TRUE(plt && got_plt);
  for (size_t j = 0; j < irel.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_GE(irel[j].offset, got_plt->addr + 24);
    const uint64_t entry = plt->addr + 16 * (j + 1);
    EXPECT_EQ(elf.word_at(irel[j].offset, 8), entry + 6);
  }
}

TEST(Run, UndefinedReferencesAreReportedWithTheirPlaceAndNoOutputIsLeft) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("undef", R"(
extern int nowhere(void);
extern int nothing;
int main(void) { return nowhere() + nowhere() + nowhere() + nowhere() + nowhere() + nothing; }
)"));
  const run_result link = run_shell(
      d.dir(), "timeout 120 clang -static --ld-path=" + quote(mandrel_path()) + " undef.o -o prog");
  EXPECT_NE(link.status, 0);
  const std::vector<std::string> lines = lines_with(link.err, "undefined reference to 'nowhere'");
  // At most four reports for one symbol.
  EXPECT_EQ(lines.size(), 4u) << link.err;
  // Without a line table the place is the object, its source and the function.
  for (const std::string &line : lines)
    EXPECT_EQ(line.rfind("undef.o:undef.c:function main: ", 0), 0u) << line;
  EXPECT_EQ(lines_with(link.err, "undefined reference to 'nothing'").size(), 1u) << link.err;
  struct stat st;
  EXPECT_NE(stat(d.file("prog").c_str(), &st), 0);
}

// What becomes of an undefined reference: an error and no output by
// default, a warning and the output, or nothing, as the options say.
TEST(Run, UnresolvedSymbolOptionsChooseErrorWarningOrSilence) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("undef", R"(
extern int nowhere(void);
void _start(void) { nowhere(); }
)", "-fno-pic"));
  const std::string error =
      "undef.o:undef.c:function _start: error: undefined reference to 'nowhere'";
  const std::string warning =
      "undef.o:undef.c:function _start: warning: undefined reference to 'nowhere'";
  struct Case {
    const char *options;
    int status;
    std::string message;  // the one line of the report, or empty
  };
  const Case cases[] = {
      {"", 1, error},
      {"--warn-unresolved-symbols", 0, warning},
      {"--warn-unresolved-symbols --error-unresolved-symbols", 1, error},
      {"--unresolved-symbols=report-all", 1, error},
      {"--unresolved-symbols=ignore-all", 0, ""},
      {"--unresolved-symbols=ignore-in-object-files", 0, ""},
      {"--unresolved-symbols=ignore-in-shared-libs", 1, error},
      {"--no-undefined", 1, error},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    const run_result r = d.mandrel(std::string("-static ") + c.options + " undef.o -o prog");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(lines_of(r.err),
              c.message.empty() ? std::vector<std::string>() : std::vector<std::string>{c.message})
        << r.err;
    struct stat st;
    EXPECT_EQ(stat(d.file("prog").c_str(), &st) == 0, c.status == 0);
    unlink(d.file("prog").c_str());
  }
}

// Under --debug=relaxation every link runs two address passes and the second
// must reproduce the first; the program is the one a single pass gives.
// With a SECTIONS clause the script lays out both passes.
TEST(Run, TheRelaxationDebuggingPassesChangeNothing) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("tls", tls_source));
  ASSERT_TRUE(d.compile("tlsother", tls_other_source));
  d.dir().write("s.ld",
                "SECTIONS { . = 0x400000 + SIZEOF_HEADERS; .text : { *(.text .text.*) }\n"
                "  . = ALIGN(0x1000); .data : { *(.data .data.*) } }\n");
  struct Case {
    const char *name;
    const char *options;
  };
  const Case cases[] = {{"static", "-static"}, {"PIE", "-pie"}, {"static, script", "-static -Wl,-T,s.ld"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = "timeout 120 clang " + std::string(c.options) +
                             " --ld-path=" + quote(mandrel_path()) + " tls.o tlsother.o -o ";
    const run_result once = run_shell(d.dir(), line + "once");
    ASSERT_EQ(once.status, 0) << once.err;
    const run_result twice = run_shell(d.dir(), line + "twice -Wl,--debug=relaxation");
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(twice.err, "");
    const run_result run = run_shell(d.dir(), "timeout 20 ./twice");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1 2 3 4 15 7\n");
    if (std::string(c.options).find("-T") != std::string::npos)
      EXPECT_EQ(read_file(d.file("once")), read_file(d.file("twice")));
  }
  // A line whose link fails still fails the same way.
  const run_result bad = d.mandrel("--debug=relaxation tls.o");
  EXPECT_NE(bad.status, 0);
}


// A static program laid out with -n (text and data each aligned for its
// sections only) and with -N (one writable segment): the segments lie at
// file offsets congruent to their addresses, so the loader maps them, and
// the program prints its data and thread-local variable.  x86-64 has 4 KiB
// pages, PowerPC 64 KiB.
TEST(Run, ProgramsWithoutPageAlignmentLoad) {
  const char program[] = R"(#include <stdio.h>
int v = 5;
__thread int t = 7;
int main(void) { printf("%d %d\n", v, t); return 0; }
)";
  Present_targets present;
  for (const char *name : {"x86-64", "PowerPC 64 little", "AArch64"}) {
    SCOPED_TRACE(name);
    const Running_target *t = running_target_named(name);
    ASSERT_NE(t, nullptr);
    ScratchDir dir;
    if (!present.here(t->missing(dir))) continue;
    const Cross_target target = t->harness();
    const std::string objects = target.compile(dir, {{"p.c", program}}, "-O1");
    ASSERT_FALSE(objects.empty());
    for (const char *flag : {"-Wl,-n", "-Wl,-N"}) {
      SCOPED_TRACE(flag);
      const run_result r =
          run_shell(dir, target.link(std::string("-static ") + flag + " -o prog" + objects));
      ASSERT_EQ(r.status, 0) << r.err;
      target.expect_runs(dir, "prog", "5 7\n");
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

}  // namespace
