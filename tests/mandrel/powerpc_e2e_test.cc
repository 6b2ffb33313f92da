// The PowerPC back end end to end: C and C++ programs compiled by clang
// for the three PowerPC Linux targets with cross C libraries and linked by
// mandrel on the driver's own line, run under qemu-user; freestanding
// programs whose calls and function pointers go through .opd descriptors;
// the TLS, TOC and call-return rewrites checked word by word by the tests'
// own reader; damaged and mismatched objects refused with one message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"
#include "vyn/c_programs.h"

namespace {

using cross_elf::Elf;
using cross_elf::Rela;
using cross_elf::Section;
using cross_elf::Sym;

// The .dynamic tags that the tests look up.
constexpr int64_t dt_pltgot = 3;
constexpr int64_t dt_textrel = 22;
constexpr int64_t dt_ppc64_glink = 0x70000000;  // also DT_PPC_GOT on 32-bit

// The n instruction words from addr on.
std::vector<uint64_t> words_at(const Elf &elf, uint64_t addr, int n) {
  std::vector<uint64_t> w;
  for (int i = 0; i < n; ++i) w.push_back(elf.word_at(addr + 4 * i));
  return w;
}

// A PowerPC Linux target: the harness's compile, link and run lines for
// clang's --target, with the cross C library's root and the emulator.
struct Triple : Cross_target {
  const char *name;  // clang's --target
  const char *root;  // the cross C library's root
  const char *qemu;

  // The same target whose programs run against the cross C library's
  // loader and libraries, and against the shared libraries of `local`
  // when given.
  Cross_target with_loader(const ScratchDir *local = nullptr) const {
    Cross_target t = *this;
    t.run_prefix = std::string("QEMU_LD_PREFIX=") + root + " " + run_prefix +
                   (local != nullptr ? " -E LD_LIBRARY_PATH=" + local->path() : std::string());
    return t;
  }

  using Cross_target::build;
  // Compiles `sources` with `flags` and links them as prog on the driver's
  // line with `link_flags`.
  testing::AssertionResult build(const ScratchDir &dir, const std::vector<Source> &sources,
                                 const std::string &flags, const std::string &link_flags,
                                 bool cplus = false) const {
    return build(dir, ::Program_case{"", sources, flags.c_str(), link_flags.c_str(), "", 0, cplus});
  }

  // Compiles `sources` with `flags` and links them by mandrel itself,
  // without the driver or a C library: `args` (the output among them)
  // before the objects, whose names come back through `objects_out`.
  testing::AssertionResult build_freestanding(const ScratchDir &dir,
                                              const std::vector<Source> &sources,
                                              const std::string &flags,
                                              const std::string &args = "-static -o prog",
                                              std::string *objects_out = nullptr) const {
    const std::string objects = compile(dir, sources, flags);
    if (objects.empty()) return testing::AssertionFailure() << "the sources do not compile";
    if (objects_out != nullptr) *objects_out = objects;
    return mandrel_links(dir, args + objects);
  }
};

const Triple ppc64le = {
    {"--target=powerpc64le-linux-gnu -fintegrated-as", "", "timeout 20 qemu-ppc64le"},
    "powerpc64le-linux-gnu", "/usr/powerpc64le-linux-gnu", "qemu-ppc64le"};
const Triple ppc64 = {{"--target=powerpc64-linux-gnu -fintegrated-as", "", "timeout 20 qemu-ppc64"},
                      "powerpc64-linux-gnu", "/usr/powerpc64-linux-gnu", "qemu-ppc64"};
// clang looks for the host's own 32-bit start files for this triple: the
// driver is told where the cross ones are.
const Triple ppc32 = {{"--target=powerpc-linux-gnu -fintegrated-as",
                       "-B/usr/powerpc-linux-gnu/lib -L/usr/powerpc-linux-gnu/lib",
                       "timeout 20 qemu-ppc"},
                      "powerpc-linux-gnu", "/usr/powerpc-linux-gnu", "qemu-ppc"};

const Triple *const every_triple[] = {&ppc64le, &ppc64, &ppc32};
const Triple *const sixty_four_bit[] = {&ppc64le, &ppc64};

// 32-bit position-independent calls in secure-PLT form.
std::string secure_plt(const Triple &t) { return &t == &ppc32 ? " -msecure-plt" : ""; }

bool have_tool(const std::string &name) {
  ScratchDir dir;
  return run_shell(dir, "command -v " + name).status == 0;
}

// Why a triple's programs cannot be built and run here, or "".
std::string missing(const Triple &t, bool libc) {
  if (!have_tool(t.qemu)) return std::string(t.qemu) + " is not installed";
  if (libc && !std::ifstream(std::string(t.root) + "/lib/libc.a"))
    return std::string("no cross C library at ") + t.root;
  return "";
}

// Why a triple's dynamically linked programs cannot be built and run
// here, or "".
std::string missing_shared(const Triple &t) {
  if (std::string why = missing(t, true); !why.empty()) return why;
  if (!std::ifstream(std::string(t.root) + "/lib/libc.so.6"))
    return std::string("no libc.so.6 at ") + t.root;
  return "";
}

constexpr char ifunc_source[] = R"(#include <stdio.h>
#include <string.h>
static int impl_one(void) { return 1; }
static int impl_two(void) { return 2; }
static int (*resolve(void))(void) { return strlen("xy") == 2 ? impl_two : impl_one; }
int chosen(void) __attribute__((ifunc("resolve")));
int (*ptr)(void) = chosen;
static __attribute__((constructor)) void init(void) { puts("ctor"); }
int main(void) { printf("%d %d\n", chosen(), ptr()); return 0; }
)";

// The address of an IFUNC taken in code: the same stub on every use.
constexpr char ifunc_address_source[] = R"(#include <stdio.h>
#include <string.h>
static int impl_one(void) { return 1; }
static int impl_two(void) { return 2; }
static int (*resolve(void))(void) { return strlen("xy") == 2 ? impl_two : impl_one; }
int chosen(void) __attribute__((ifunc("resolve")));
int main(void) { int (*volatile f)(void) = chosen; printf("%d %d\n", f(), f == chosen); return 0; }
)";

struct Program_case {
  const char *name;
  const Triple *triple;
  std::vector<Source> sources;
  const char *flags;
  const char *expected;
  unsigned abi;  // the e_flags ABI field
  bool cplus = false;
};

const Program_case program_cases[] = {
    {"ppc64le stdio", &ppc64le, {{"hello.c", hello_source}}, "-O2", "hello 42\n", 2},
    {"ppc64le TLS", &ppc64le, {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O0",
     "7 5 6 101 101\n", 2},
    {"ppc64le TLS from PIC", &ppc64le,
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O1 -fPIC",
     "7 5 6 101 101\n", 2},
    {"ppc64le TLS in function sections", &ppc64le,
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
     "-O2 -ffunction-sections -fno-pic", "7 5 6 101 101\n", 2},
    {"ppc64le IFUNC and constructor", &ppc64le, {{"ifunc.c", ifunc_source}}, "-O1",
     "ctor\n2 2\n", 2},
    {"ppc64le C++ exceptions", &ppc64le,
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O1",
     "caught n=5\ndone\n", 2, true},
    {"ppc64le IFUNC address in code", &ppc64le, {{"ifunc.c", ifunc_address_source}},
     "-O1 -fno-pic", "2 1\n", 2},
    {"ppc64 stdio", &ppc64, {{"hello.c", hello_source}}, "-O0", "hello 42\n", 1},
    {"ppc64 TLS from PIC", &ppc64, {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
     "-O2 -fPIC", "7 5 6 101 101\n", 1},
    {"ppc32 stdio", &ppc32, {{"hello.c", hello_source}}, "-O2", "hello 42\n", 0},
    {"ppc32 IFUNC address in code", &ppc32, {{"ifunc.c", ifunc_address_source}}, "-O2",
     "2 1\n", 0},
    {"ppc32 TLS from PIC", &ppc32, {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
     "-O1 -fPIC", "7 5 6 101 101\n", 0},
};

// Static programs against the cross C libraries: IFUNCs through the IFUNC
// table, TLS of every model rewritten to local exec, constructors and
// exceptions.  The little-endian 64-bit cases, or the big-endian ones.
void link_and_run_static(bool little_endian) {
  Present_targets present;
  for (const Program_case &c : program_cases) {
    if ((c.triple == &ppc64le) != little_endian) continue;
    SCOPED_TRACE(c.name);
    if (!present.here(missing(*c.triple, true))) continue;
    ScratchDir dir;
    ASSERT_TRUE(c.triple->build(dir, c.sources, c.flags, "-static", c.cplus));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.machine(), c.triple == &ppc32 ? 20u : 21u);
    EXPECT_EQ(elf.flags() & 3, c.abi);
    if (c.abi == 1) {
      // The entry point is _start's descriptor.
      const Section *opd = elf.section_at(elf.entry());
      ASSERT_NE(opd, nullptr);
      EXPECT_EQ(opd->name, ".opd");
    }
    c.triple->expect_runs(dir, "prog", c.expected);
  }
  SKIP_IF_NONE_PRESENT(present);
}

TEST(PowerpcLink, StaticLittleEndianProgramsRun) { link_and_run_static(true); }
TEST(PowerpcLink, StaticBigEndianProgramsRun) { link_and_run_static(false); }

struct Dynamic_case {
  const char *name;
  const Triple *triple;
  std::vector<Source> sources;
  const char *flags;
  const char *link_flags;
  const char *expected;
  bool cplus = false;
};

const Dynamic_case dynamic_cases[] = {
    {"ppc64le executable", &ppc64le, {{"hello.c", hello_source}}, "-O2 -fno-pic", "-no-pie",
     "hello 42\n"},
    {"ppc64le executable TLS", &ppc64le,
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O1 -fno-pic", "-no-pie",
     "7 5 6 101 101\n"},
    {"ppc64le executable TLS from PIC", &ppc64le,
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O1 -fPIC", "-no-pie",
     "7 5 6 101 101\n"},
    {"ppc64 executable TLS from PIC", &ppc64,
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O1 -fPIC", "-no-pie",
     "7 5 6 101 101\n"},
    {"ppc64le PIE IFUNC", &ppc64le, {{"ifunc.c", ifunc_source}}, "-O2 -fPIE", "-pie",
     "ctor\n2 2\n"},
    {"ppc64le PIE C++ exceptions", &ppc64le,
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O1 -fPIE", "-pie",
     "caught n=5\ndone\n", true},
    {"ppc64 executable", &ppc64, {{"hello.c", hello_source}}, "-O1", "-no-pie", "hello 42\n"},
    {"ppc32 executable from PIC", &ppc32, {{"hello.c", hello_source}}, "-O2 -fPIC", "-no-pie",
     "hello 42\n"},
    {"ppc32 executable TLS", &ppc32, {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
     "-O1", "-no-pie", "7 5 6 101 101\n"},
    {"ppc32 executable TLS from PIC", &ppc32,
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O1 -fPIC -msecure-plt",
     "-no-pie", "7 5 6 101 101\n"},
    // Position-independent 32-bit calls load their PLT word through the
    // caller's .got2 pointer (secure-PLT code, addend 0x8000).
    {"ppc32 PIE", &ppc32, {{"hello.c", hello_source}}, "-O2 -fPIE -msecure-plt", "-pie",
     "hello 42\n"},
};

// Programs against the cross libc.so.6, run with qemu's library prefix:
// calls through PLT-call stubs that the loader binds lazily through glink,
// whose branch table DT_PPC64_GLINK locates.
TEST(PowerpcLink, DynamicProgramsRunUnderQemu) {
  Present_targets present;
  for (const Dynamic_case &c : dynamic_cases) {
    SCOPED_TRACE(c.name);
    if (!present.here(missing_shared(*c.triple))) continue;
    ScratchDir dir;
    ASSERT_TRUE(c.triple->build(dir, c.sources, c.flags, c.link_flags, c.cplus));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    const std::optional<uint64_t> found_glink = elf.dynamic_value(dt_ppc64_glink);
    const std::optional<uint64_t> pltgot = elf.dynamic_value(dt_pltgot);
    ASSERT_TRUE(found_glink.has_value());
    ASSERT_TRUE(pltgot.has_value());
    const uint64_t glink = *found_glink;
    const Section *plt = elf.section(".plt");
    ASSERT_NE(plt, nullptr);
    EXPECT_EQ(*pltgot, plt->addr);
    // A __tls_get_addr call of a rewritten sequence is gone: nothing binds it.
    for (const Rela &r : elf.relas(".rela.plt")) {
      const std::optional<Sym> sym = elf.dynamic_symbol_at(r.sym);
      ASSERT_TRUE(sym.has_value());
      EXPECT_NE(sym->name, "__tls_get_addr");
    }
    if (c.triple == &ppc32) {
      // DT_PPC_GOT: the GOT header, where _GLOBAL_OFFSET_TABLE_ stands;
      // each PLT word starts at its glink slot.
      const Section *got = elf.section(".got");
      ASSERT_NE(got, nullptr);
      EXPECT_GE(glink, got->addr);
      EXPECT_LT(glink, got->addr + got->size);
      const uint64_t first = elf.word_at(plt->addr);
      const Section *text = elf.section_at(first);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->name, ".text");
      EXPECT_EQ(elf.word_at(plt->addr + 4), first + 4);
    } else {
      // The branch table's first slot, 32 bytes on, branches back to the
      // resolver's first instruction.
      const Section *text = elf.section_at(glink);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->name, ".text");
      const uint64_t slot = glink + 32 + (c.triple == &ppc64 ? 4 : 0);
      const uint64_t branch = elf.word_at(slot);
      EXPECT_EQ(branch & 0xfc000003, 0x48000000u);
      EXPECT_EQ(slot + ((branch & 0x03fffffc) - 0x04000000), glink - 32 + 8);
    }
    c.triple->with_loader().expect_runs(dir, "prog", c.expected);
  }
  SKIP_IF_NONE_PRESENT(present);
}

constexpr char freestanding_main[] = R"(long sys3(long n, long a, long b, long c);
int add(int a, int b);
int (*op)(int, int) = add;
static char buf[8] = "sum=";
static int counter = 40;
void _start(void) {
  int v = op(counter, 2) + add(0, 0);
  buf[4] = '0' + v / 10; buf[5] = '0' + v % 10; buf[6] = '\n';
  sys3(4, 1, (long)buf, 7);
  sys3(1, v == 42 ? 0 : 1, 0, 0);
  for (;;) {}
}
)";

constexpr char shared_lib_source[] = R"(#include <stdio.h>
int counter = 5;
static __thread int tl = 3;
int bump(int x) { counter += x; tl += x; printf("bump %d\n", counter); return counter + tl; }
)";

constexpr char shared_main_source[] = R"(#include <stdio.h>
extern int counter;
int bump(int);
int main(void) { int v = bump(2); printf("main %d %d\n", v, counter); return v == 12 ? 0 : 1; }
)";

// What build_with_library made besides the files: the program's objects
// and what the library's link wrote to its error stream.
struct With_library {
  std::string main_objects;
  std::string library_err;
};

// libfoo.so linked by the driver from `lib_source` (compiled -O2 -fPIC),
// and prog from `main_source` compiled with `main_flags`, linked against
// it with `prog_flags`, in `dir`.
testing::AssertionResult build_with_library(const ScratchDir &dir, const Triple &t,
                                            const char *lib_source, const char *main_source,
                                            const std::string &main_flags,
                                            const std::string &prog_flags,
                                            With_library *made = nullptr) {
  const std::string lib = t.compile(dir, {{"lib.c", lib_source}}, "-O2 -fPIC" + secure_plt(t));
  const std::string main = t.compile(dir, {{"main.c", main_source}}, main_flags);
  if (lib.empty() || main.empty()) return testing::AssertionFailure() << "the sources do not compile";
  const run_result library = run_shell(dir, t.link("-shared -o libfoo.so" + lib));
  if (!linked(library)) return linked(library) << " (libfoo.so)";
  if (made != nullptr) *made = {main, library.err};
  return linked(run_shell(dir, t.link(prog_flags + " -o prog" + main + " -L. -lfoo")));
}

// A program with its shared library, for a table: the sources, how the
// program is compiled and linked, what it prints, and a check of the
// files before it runs.
struct Library_case {
  const char *lib_source;
  const char *main_source;
  bool fixed_position;  // the program compiled -fno-pic, else in the library's call form
  const char *prog_flags;
  const char *expected;
  void (*check)(const Triple &, const ScratchDir &, const With_library &) = nullptr;
};

// The case on each triple whose dynamically linked programs run here.
void link_and_run_with_library(const Library_case &c) {
  Present_targets present;
  for (const Triple *t : every_triple) {
    SCOPED_TRACE(t->name);
    if (!present.here(missing_shared(*t))) continue;
    ScratchDir dir;
    With_library made;
    ASSERT_TRUE(build_with_library(dir, *t, c.lib_source, c.main_source,
                                   c.fixed_position ? "-O2 -fno-pic" : "-O2" + secure_plt(*t),
                                   c.prog_flags, &made));
    if (c.check != nullptr) {
      c.check(*t, dir, made);
      if (testing::Test::HasFatalFailure()) return;
    }
    t->with_loader(&dir).expect_runs(dir, "prog", c.expected);
  }
  SKIP_IF_NONE_PRESENT(present);
}

// A shared library linked by mandrel, used by a program linked by mandrel:
// its data and TLS reach the program through the loader, and on 64-bit
// big-endian its descriptors' TOC words are relocated with the library.
TEST(PowerpcLink, SharedLibrariesRunUnderQemu) {
  link_and_run_with_library(
      {shared_lib_source, shared_main_source, false, "", "bump 7\nmain 12 7\n"});
}

constexpr char address_lib_source[] = R"(#include <stdio.h>
int twice(int x) { return 2 * x; }
int (*lib_ptr)(int) = twice;
int (*lib_get(void))(int) { return twice; }
int (*lib_puts(void))(const char *) { return puts; }
)";

constexpr char address_main_source[] = R"(#include <stdio.h>
int twice(int);
extern int (*lib_ptr)(int);
int (*lib_get(void))(int);
int (*lib_puts(void))(const char *);
int (*data_ptr)(int) = twice;
int main(void) {
  int (*volatile p)(int) = twice;
  int (*volatile q)(const char *) = puts;
  printf("%d %d %d %d %d %d %d\n", p == lib_ptr, p == lib_get(), p == data_ptr, q == lib_puts(),
         p(3), lib_ptr(4), data_ptr(5));
  q("ok");
  return 0;
}
)";

// A position-dependent program that takes the addresses of a shared
// library's functions in code and data gets the same pointers as the
// library: on 32-bit, whose code builds the address from halves, the
// dynamic symbol's value is the stub in the program that stands for the
// function; on 64-bit the code reads the address from a TOC entry that the
// loader sets, as it sets the data word, so the symbol keeps the value 0
// (on ELFv1 a pointer is the library's descriptor).  The library's data
// that code reads at absolute addresses is copied into the program.
void check_function_addresses(const Triple &triple, const ScratchDir &dir,
                              const With_library &made) {
  const Triple *t = &triple;
  const std::string &main = made.main_objects;
  const Elf elf(dir.file("prog"));
  ASSERT_TRUE(elf.ok());
  for (const char *name : {"twice", "puts"}) {
    const std::optional<Sym> sym = elf.dynamic_symbol(name);
    ASSERT_TRUE(sym.has_value()) << name;
    EXPECT_EQ(sym->shndx, 0u) << name;
    if (t != &ppc32) {
      EXPECT_EQ(sym->value, 0u) << name;
    } else {
      const Section *code = elf.section_at(sym->value);
      ASSERT_NE(code, nullptr) << name;
      EXPECT_NE(code->flags & 4 /* SHF_EXECINSTR */, 0u) << name;
    }
  }
  if (t == &ppc32) {
    // lis/lwz of lib_ptr: a copy relocation at the symbol's new home.
    const std::optional<Sym> ptr = elf.dynamic_symbol("lib_ptr");
    ASSERT_TRUE(ptr.has_value());
    bool copied = false;
    for (const Rela &r : elf.relas(".rela.dyn"))
      copied |= r.type == 19 /* R_PPC_COPY */ && r.offset == ptr->value;
    EXPECT_TRUE(copied);
  }
  if (t == &ppc32) {
    // Without copies the loader fills in the 16-bit halves of lib_ptr's
    // address in the code itself: relocations of their own types against
    // the symbol, and the program runs the same.
    ASSERT_TRUE(linked(
        run_shell(dir, t->link("-no-pie -Wl,-z,nocopyreloc -o own" + main + " -L. -lfoo"))));
    const Elf own_elf(dir.file("own"));
    ASSERT_TRUE(own_elf.ok());
    int halves = 0;
    for (const Rela &r : own_elf.relas(".rela.dyn")) {
      const std::optional<Sym> sym = own_elf.dynamic_symbol_at(r.sym);
      if ((r.type == 4 || r.type == 6) && sym.has_value() && sym->name == "lib_ptr") {
        const Section *at = own_elf.section_at(r.offset);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at->name, ".text");
        ++halves;
      }
    }
    EXPECT_GE(halves, 2);
    EXPECT_TRUE(own_elf.dynamic_value(dt_textrel).has_value());
    t->with_loader(&dir).expect_runs(dir, "own", "1 1 1 1 6 8 10\nok\n");
    // A PIE's calls to the library go through stubs that find the PLT
    // through r30, which this code does not set up.
    expect_refused(dir, run_shell(dir, t->link("-pie -o pie" + main + " -L. -lfoo")),
                   "main.o: relocation R_PPC_REL24 against 'lib_get', a call from "
                   "position-dependent code",
                   "pie");
  }
}

TEST(PowerpcLink, SharedFunctionAddressesCompareEqual) {
  link_and_run_with_library({address_lib_source, address_main_source, true, "-no-pie",
                             "1 1 1 1 6 8 10\nok\n", check_function_addresses});
}

// A position-dependent program's code that reaches a shared library's
// variable by its distance from the code, as hand-written code does:
// the variable is copied into the program, where the library finds it
// too.  In a PIE no copy is made, and no loader fills in such code.
TEST(PowerpcLink, APcRelativeDistanceToALibraryVariableReachesItsCopy) {
  const char library[] = "int libvar = 42;\nint *lib_addr(void) { return &libvar; }\n";
  const char program[] = R"(#include <stdio.h>
int *lib_addr(void);
int main(void) {
  int *p;
  __asm__("bcl 20, 31, 1f\n1: mflr %0\n  addis %0, %0, libvar-1b@ha\n"
          "  addi %0, %0, libvar-1b@l" : "=b"(p) : : "lr");
  printf("%d %d\n", p == lib_addr(), *p);
  return 0;
}
)";
  auto no_pie = [](const Triple &t, const ScratchDir &dir, const With_library &made) {
    const run_result r = run_shell(dir, t.link("-pie -o pie" + made.main_objects + " -L. -lfoo"));
    expect_refused(dir, r,
                   std::string("main.o: requires unsupported dynamic reloc ") +
                       (std::string(t.name).starts_with("powerpc64") ? "R_PPC64" : "R_PPC") +
                       "_REL16_HA; recompile with -fPIC",
                   "pie");
  };
  link_and_run_with_library({library, program, true, "-no-pie", "1 42\n", no_pie});
}

// A shared library's data holds 16-bit pieces of addresses (of a global
// that may bind elsewhere, a hidden one and a local one) and a 32-bit
// word of the program's variable, and its code reads thread-local
// variables at fixed thread pointer offsets (local exec).
constexpr char own_type_lib_source[] = R"(#include <stdint.h>
#include <stdio.h>
int lib_var = 7;
__attribute__((visibility("hidden"))) int lib_hidden = 8;
static int lib_local __attribute__((used)) = 9;
extern int prog_var;
static __thread int tl __attribute__((tls_model("local-exec"))) = 3;
__thread int gtl __attribute__((tls_model("local-exec"))) = 4;
extern unsigned short lib_halves[];
extern uintptr_t lib_word;
#ifdef __powerpc64__
#define N 4
#define WORD ".quad"
#define HALVES(s) ".reloc ., R_PPC64_ADDR16_HIGHEST, " s "\n.short 0\n" \
  ".reloc ., R_PPC64_ADDR16_HIGHER, " s "\n.short 0\n" \
  ".reloc ., R_PPC64_ADDR16_HIGH, " s "\n.short 0\n" \
  ".reloc ., R_PPC64_ADDR16_LO, " s "\n.short 0\n"
#else
#define N 2
#define WORD ".long"
#define HALVES(s) ".reloc ., R_PPC_ADDR16_HA, " s "\n.short 0\n" \
  ".reloc ., R_PPC_ADDR16_LO, " s "\n.short 0\n"
#endif
__asm__(".pushsection .data\n.p2align 3\n.globl lib_word\nlib_word:\n" WORD " prog_var\n"
        ".globl lib_halves\nlib_halves:\n" HALVES("lib_var") HALVES("lib_hidden")
        HALVES("lib_local") ".popsection\n");
// The address that the loader's halves make.
static uintptr_t joined(const unsigned short *h) {
#ifdef __powerpc64__
  return ((uintptr_t)h[0] << 48) | ((uintptr_t)h[1] << 32) | ((uintptr_t)h[2] << 16) | h[3];
#else
  return ((uintptr_t)h[0] << 16) + (uintptr_t)(intptr_t)(short)h[1];
#endif
}
int lib_report(int x) {
  tl += x;
  gtl += x;
  printf("%d %d %d %d %d %d\n", joined(lib_halves) == (uintptr_t)&lib_var,
         joined(lib_halves + N) == (uintptr_t)&lib_hidden,
         joined(lib_halves + 2 * N) == (uintptr_t)&lib_local,
         lib_word == (uintptr_t)&prog_var, tl, gtl);
  return tl + gtl;
}
)";

constexpr char own_type_main_source[] = R"(int prog_var = 11;
int lib_report(int);
int main(void) { return lib_report(2) == 11 ? 0 : 1; }
)";

// The loader applies each of those references with a dynamic relocation
// of its own type: against a symbol that may bind elsewhere, against the
// output section of a 64-bit local, and symbol-less with the address in
// the addend for what binds in the library on 32-bit (whose loader takes
// a local symbol's relocation as the load address plus the addend) and
// for the hidden global.  The program sees every piece and variable right.
void check_own_type_relocations(const Triple &triple, const ScratchDir &dir,
                                const With_library &made) {
  const Triple *t = &triple;
  EXPECT_EQ(made.library_err.find("recompile"), std::string::npos) << made.library_err;

  const Elf elf(dir.file("libfoo.so"));
  ASSERT_TRUE(elf.ok());
  const std::vector<Rela> relas = elf.relas(".rela.dyn");
  auto at = [&](uint64_t offset) -> const Rela * {
    for (const Rela &r : relas)
      if (r.offset == offset) return &r;
    return nullptr;
  };
  const bool is64 = t != &ppc32;
  // HIGHEST, HIGHER, HIGH, LO on 64-bit; HA, LO on 32-bit.
  const std::vector<uint32_t> pieces =
      is64 ? std::vector<uint32_t>{41, 39, 110, 4} : std::vector<uint32_t>{6, 4};
  const std::optional<Sym> halves = elf.dynamic_symbol("lib_halves");
  const std::optional<Sym> hidden = elf.symbol("lib_hidden");
  const std::optional<Sym> local = elf.symbol("lib_local");
  ASSERT_TRUE(halves.has_value() && hidden.has_value() && local.has_value());
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    const Rela *global = at(halves->value + 2 * i);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->type, pieces[i]);
    const std::optional<Sym> sym = elf.dynamic_symbol_at(global->sym);
    ASSERT_TRUE(sym.has_value());
    EXPECT_EQ(sym->name, "lib_var");
    EXPECT_EQ(global->addend, 0);

    const Rela *own = at(halves->value + 2 * (pieces.size() + i));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->type, pieces[i]);
    EXPECT_EQ(own->sym, 0u);
    EXPECT_EQ(static_cast<uint64_t>(own->addend), hidden->value);

    const Rela *loc = at(halves->value + 2 * (2 * pieces.size() + i));
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->type, pieces[i]);
    if (is64) {
      const std::optional<Sym> section = elf.dynamic_symbol_at(loc->sym);
      ASSERT_TRUE(section.has_value());
      EXPECT_EQ(section->info & 0xf, 3 /* STT_SECTION */);
      EXPECT_EQ(section->value + static_cast<uint64_t>(loc->addend), local->value);
    } else {
      EXPECT_EQ(loc->sym, 0u);
      EXPECT_EQ(static_cast<uint64_t>(loc->addend), local->value);
    }
  }
  const std::optional<Sym> word = elf.dynamic_symbol("lib_word");
  ASSERT_TRUE(word.has_value());
  const Rela *w = at(word->value);
  ASSERT_NE(w, nullptr);
  // An address word: a 64-bit output's address does not fit in 32 bits.
  EXPECT_EQ(w->type, is64 ? 38u /* ADDR64 */ : 1u /* ADDR32 */);
  ASSERT_TRUE(elf.dynamic_symbol_at(w->sym).has_value());
  EXPECT_EQ(elf.dynamic_symbol_at(w->sym)->name, "prog_var");
  // TPREL16_HA and TPREL16_LO in the code, against each variable.
  for (const char *name : {"tl", "gtl"}) {
    SCOPED_TRACE(name);
    int ha = 0, lo = 0;
    for (const Rela &r : relas) {
      const std::optional<Sym> sym = elf.dynamic_symbol_at(r.sym);
      if (r.sym == 0 || !sym.has_value() || sym->name != name) continue;
      ha += r.type == 72;
      lo += r.type == 70;
      const Section *in = elf.section_at(r.offset);
      ASSERT_NE(in, nullptr);
      EXPECT_EQ(in->name, ".text");
    }
    EXPECT_GE(ha, 1);
    EXPECT_GE(lo, 1);
  }
  EXPECT_TRUE(elf.dynamic_value(dt_textrel).has_value());

}

TEST(PowerpcLink, SharedLibraryRelocationsOfTheirOwnType) {
  link_and_run_with_library({own_type_lib_source, own_type_main_source, false, "-no-pie",
                             "1 1 1 1 5 6\n", check_own_type_relocations});
}

// Halves of addresses at both ends of a data section and of a code
// section: the first field has no instruction word before it on
// big-endian, the last none after it on little-endian.
constexpr char edge_source[] = R"(#ifdef __powerpc64__
#define R(x) R_PPC64_##x
#else
#define R(x) R_PPC_##x
#endif
.macro halves
.reloc ., R(ADDR16_LO), g
.short 0
.reloc ., R(ADDR16_HA), l
.short 0
.endm
.text
.globl _start
_start: blr
.section .data.edge,"aw"
.globl edge
edge: halves
.section .text.edge,"ax"
.globl code_edge
code_edge: halves
.data
.globl g
g: .long 0
l: .long 0
)";

// In every variant the halves are written in place in a static program
// and left to the loader in a shared library (against the global, and
// for the local with its address in the addend or the section symbol's).
TEST(PowerpcLink, AddressHalvesAtSectionEnds) {
  const Triple variants[] = {ppc64le, ppc64, ppc32,
                             {{"--target=powerpcle-linux-gnu -fintegrated-as", "", "timeout 20"},
                              "powerpcle-linux-gnu", "", ""}};
  for (const Triple &t : variants) {
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    const std::string object = t.compile(dir, {{"edge.S", edge_source}}, "");
    ASSERT_FALSE(object.empty());
    ASSERT_TRUE(linked(run_shell(dir, t.link("-nostdlib -static -o prog" + object))));
    const Elf prog(dir.file("prog"));
    ASSERT_TRUE(prog.ok());
    const std::optional<Sym> g = prog.symbol("g");
    const std::optional<Sym> l = prog.symbol("l");
    ASSERT_TRUE(g.has_value() && l.has_value());
    for (const char *name : {"edge", "code_edge"}) {
      SCOPED_TRACE(name);
      const std::optional<Sym> edge = prog.symbol(name);
      ASSERT_TRUE(edge.has_value());
      EXPECT_EQ(prog.word_at(edge->value, 2), g->value & 0xffff);
      EXPECT_EQ(prog.word_at(edge->value + 2, 2), ((l->value + 0x8000) >> 16) & 0xffff);
    }

    ASSERT_TRUE(linked(run_shell(dir, t.link("-nostdlib -shared -o lib.so" + object))));
    const Elf lib(dir.file("lib.so"));
    ASSERT_TRUE(lib.ok());
    const std::optional<Sym> ll = lib.symbol("l");
    ASSERT_TRUE(ll.has_value());
    for (const char *name : {"edge", "code_edge"}) {
      SCOPED_TRACE(name);
      const std::optional<Sym> ledge = lib.symbol(name);
      ASSERT_TRUE(ledge.has_value());
      int found = 0;
      for (const Rela &r : lib.relas(".rela.dyn")) {
        const std::optional<Sym> sym = lib.dynamic_symbol_at(r.sym);
        ASSERT_TRUE(sym.has_value());
        if (r.offset == ledge->value) {
          EXPECT_EQ(r.type, 4u /* ADDR16_LO */);
          EXPECT_EQ(sym->name, "g");
          ++found;
        } else if (r.offset == ledge->value + 2) {
          EXPECT_EQ(r.type, 6u /* ADDR16_HA */);
          EXPECT_EQ(sym->value + static_cast<uint64_t>(r.addend), ll->value);
          ++found;
        }
      }
      EXPECT_EQ(found, 2);
    }
  }
}

// Absolute branches in a shared library, to a function the library
// defines (and others may preempt) and to one it lacks.
constexpr char absolute_branch_source[] = R"(#ifdef __powerpc64__
#define R(x) R_PPC64_##x
#else
#define R(x) R_PPC_##x
#endif
.text
.globl f
.globl ext
.type f,@function
f: blr
.globl to_f
to_f:
.reloc ., R(ADDR24), f
.long 0x48000002
.globl to_ext
to_ext:
.reloc ., R(ADDR14), ext
.long 0x40800002
)";

// No call stub has a fixed address in position-independent output: each
// absolute branch is left to the loader against its symbol, in every
// variant.
TEST(PowerpcLink, AbsoluteBranchesInASharedLibraryAreLeftToTheLoader) {
  for (const Triple *t : every_triple) {
    SCOPED_TRACE(t->name);
    ScratchDir dir;
    const std::string object = t->compile(dir, {{"ba.S", absolute_branch_source}}, "");
    ASSERT_FALSE(object.empty());
    const run_result link = run_mandrel(dir, "-shared -o lib.so" + object);
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err, "");
    const Elf lib(dir.file("lib.so"));
    ASSERT_TRUE(lib.ok());
    const std::optional<Sym> to_f = lib.symbol("to_f");
    const std::optional<Sym> to_ext = lib.symbol("to_ext");
    ASSERT_TRUE(to_f.has_value() && to_ext.has_value());
    struct Want {
      uint64_t offset;
      unsigned type;
      const char *symbol;
    } wants[] = {{to_f->value, 2 /* ADDR24 */, "f"}, {to_ext->value, 7 /* ADDR14 */, "ext"}};
    for (const Want &w : wants) {
      SCOPED_TRACE(w.symbol);
      int found = 0;
      for (const Rela &r : lib.relas(".rela.dyn")) {
        if (r.offset != w.offset) continue;
        const std::optional<Sym> sym = lib.dynamic_symbol_at(r.sym);
        ASSERT_TRUE(sym.has_value());
        EXPECT_EQ(r.type, w.type);
        EXPECT_EQ(sym->name, w.symbol);
        ++found;
      }
      EXPECT_EQ(found, 1);
    }
  }
}

// Three address words, two in one section, whose type the test turns
// into one that the loader does not apply (R_PPC64_ADDR64_LOCAL).
constexpr char refused_source[] = R"(.text
.globl _start
_start: blr
.data
.globl g
g: .quad 0
l: .quad 0
.reloc ., R_PPC64_ADDR64, g
.quad 0
.reloc ., R_PPC64_ADDR64, l
.quad 0
.section .data.two,"aw"
.reloc ., R_PPC64_ADDR64, g
.quad 0
)";

// Position-independent output reports a type the loader lacks once per
// relocation section, against a global or a local alike, and writes no
// output; a position-dependent link of the same object needs no dynamic
// relocation and succeeds, as does the object before the change.
TEST(PowerpcLink, TypesTheLoaderLacksAreReportedOncePerSection) {
  ScratchDir dir;
  const std::string object = ppc64le.compile(dir, {{"refused.s", refused_source}}, "");
  ASSERT_FALSE(object.empty());
  run_result link = run_shell(dir, ppc64le.link("-nostdlib -shared -o good.so" + object));
  EXPECT_EQ(link.status, 0) << link.err;
  // The type field is the low half of r_info, little-endian.
  std::string bytes = read_file(dir.file("refused.o"));
  const Elf elf(dir.file("refused.o"));
  ASSERT_TRUE(elf.ok());
  int patched = 0;
  for (const char *name : {".rela.data", ".rela.data.two"}) {
    const Section *sec = elf.section(name);
    ASSERT_NE(sec, nullptr) << name;
    for (uint64_t p = sec->offset; p + 24 <= sec->offset + sec->size; p += 24) {
      ASSERT_EQ(static_cast<unsigned char>(bytes[p + 8]), 38u);
      bytes[p + 8] = 117;
      ++patched;
    }
  }
  EXPECT_EQ(patched, 3);
  dir.write("refused.o", bytes);
  struct Case {
    const char *how;
    int reports;
  } cases[] = {{"-shared", 2}, {"-pie", 2}, {"-no-pie", 0}, {"-static", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    std::remove(dir.file("out").c_str());
    link = run_shell(dir, ppc64le.link(std::string("-nostdlib ") + c.how + " -o out" +
                                                   object));
    const std::string message =
        "refused.o: requires unsupported dynamic reloc R_PPC64_ADDR64_LOCAL; recompile with -fPIC";
    int reports = 0;
    for (size_t at = link.err.find(message); at != std::string::npos;
         at = link.err.find(message, at + 1))
      ++reports;
    EXPECT_EQ(reports, c.reports) << link.err;
    EXPECT_EQ(link.status, c.reports == 0 ? 0 : 1) << link.err;
    EXPECT_EQ(std::ifstream(dir.file("out")).good(), c.reports == 0);
  }
}

constexpr char comdat_a_source[] = R"(inline int helper(int x) { return x * 3; }
int from_a(int x) { return helper(x) + 1; }
)";
constexpr char comdat_b_source[] = R"(inline int helper(int x) { return x * 3; }
int from_b(int x) { return helper(x) + 2; }
)";
constexpr char comdat_main_source[] = R"(#include <stdio.h>
int _Z6from_ai(int);
int _Z6from_bi(int);
int main(void) { printf("%d %d\n", _Z6from_ai(1), _Z6from_bi(2)); return 0; }
)";

// An ELFv1 shared library of two objects with the same inline function:
// the second copy's code is dropped with its group, and its descriptor
// (which stays in .opd) gets no relative relocation for either word,
// while every kept descriptor gets both.
TEST(PowerpcLink, SharedDescriptorsOfDroppedCodeAreNotRelocated) {
  SKIP_WITHOUT(missing_shared(ppc64));
  ScratchDir dir;
  const std::string lib = ppc64.compile(
      dir, {{"a.cc", comdat_a_source}, {"b.cc", comdat_b_source}},
      "-O0 -fPIC -fno-exceptions");
  const std::string main = ppc64.compile(dir, {{"main.c", comdat_main_source}}, "-O1");
  ASSERT_FALSE(lib.empty() || main.empty());
  ASSERT_TRUE(linked(run_shell(dir, ppc64.link("-shared -o libab.so" + lib))));
  const Elf elf(dir.file("libab.so"));
  ASSERT_TRUE(elf.ok());
  const Section *opd = elf.section(".opd");
  ASSERT_NE(opd, nullptr);
  ASSERT_EQ(opd->size % 24, 0u);
  std::vector<int> words(opd->size / 8, 0);
  for (const Rela &r : elf.relas(".rela.dyn"))
    if (r.type == 22 /* R_PPC64_RELATIVE */ && r.offset >= opd->addr &&
        r.offset < opd->addr + opd->size)
      ++words[(r.offset - opd->addr) / 8];
  int dropped = 0;
  for (size_t d = 0; d < words.size(); d += 3) {
    SCOPED_TRACE(d / 3);
    EXPECT_EQ(words[d], words[d + 1]);
    EXPECT_EQ(words[d + 2], 0);
    dropped += words[d] == 0;
  }
  EXPECT_EQ(dropped, 1);
  ASSERT_TRUE(linked(run_shell(dir, ppc64.link("-o prog" + main + " -L. -lab"))));
  ppc64.with_loader(&dir).expect_runs(dir, "prog", "4 8\n");
}

constexpr char freestanding_lib[] = R"(long sys3(long n, long a, long b, long c) {
  register long r0 __asm__("r0") = n;
  register long r3 __asm__("r3") = a;
  register long r4 __asm__("r4") = b;
  register long r5 __asm__("r5") = c;
  __asm__ volatile("sc" : "+r"(r3), "+r"(r0), "+r"(r4), "+r"(r5) : : "memory", "cr0", "r6",
                   "r7", "r8", "r9", "r10", "r11", "r12");
  return r3;
}
int add(int a, int b) { return a + b; }
)";

// A program of its own _start and system calls, and the calls it makes.
const std::vector<Source> freestanding_sources = {{"main.c", freestanding_main},
                                                  {"lib.c", freestanding_lib}};

// Programs with their own _start and system calls: the 64-bit big-endian
// ones call and take addresses through .opd descriptors, and the kernel
// enters _start through its descriptor.
TEST(PowerpcLink, FreestandingProgramsRun) {
  Present_targets present;
  for (const Triple *t : every_triple) {
    for (const char *flags : {"-O0", "-O2", "-O2 -fPIC"}) {
      SCOPED_TRACE(std::string(t->name) + " " + flags);
      if (!present.here(missing(*t, false))) continue;
      ScratchDir dir;
      ASSERT_TRUE(t->build_freestanding(dir, freestanding_sources,
                                        std::string("-ffreestanding -fno-stack-protector ") + flags));
      const Elf elf(dir.file("prog"));
      ASSERT_TRUE(elf.ok());
      if (t == &ppc64) {
        EXPECT_EQ(elf.flags() & 3, 1u);
        const std::optional<Sym> start = elf.symbol("_start");
        const std::optional<Sym> add = elf.symbol("add");
        ASSERT_TRUE(start.has_value() && add.has_value());
        EXPECT_EQ(elf.entry(), start->value);
        // The descriptors' first words are code addresses in .text.
        for (const uint64_t descriptor : {start->value, add->value}) {
          const Section *code = elf.section_at(elf.word_at(descriptor, 8));
          ASSERT_NE(code, nullptr);
          EXPECT_EQ(code->name, ".text");
        }
      }
      t->expect_runs(dir, "prog", "sum=42\n");
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// Relocatable output of PowerPC objects, and -r of -r output, link again
// into programs that run: .opd descriptors and TLS relocations survive the
// round trip; a program linked keeping its relocations runs too.
TEST(PowerpcLink, RelocatableOutputRelinks) {
  Present_targets present;
  for (const Triple *t : {&ppc64, &ppc32}) {
    SCOPED_TRACE(t->name);
    if (!present.here(missing(*t, false))) continue;
    ScratchDir dir;
    const std::string objects =
        t->compile(dir, freestanding_sources, "-O1 -ffreestanding -fno-stack-protector");
    ASSERT_FALSE(objects.empty());
    const std::string m = quote(mandrel_path());
    run_result r = run_shell(dir, m + " -r -o ab.o" + objects + " && " + m + " -r -o abab.o ab.o && " +
                                      m + " -static -o prog abab.o && " + m +
                                      " -static -q -o progq" + objects);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *prog : {"prog", "progq"}) {
      r = t->run(dir, prog);
      EXPECT_EQ(r.out, "sum=42\n") << prog << r.err;
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// A 32-bit program of its own whose only GOT access is one thread-local
// sequence, which a static link rewrites to thread pointer offsets: no GOT
// is made, and none is needed.  The program points r2, the thread pointer,
// 0x7000 past a block of its own that stands for the TLS block, and exits
// with the word the sequence reads.
constexpr char tls_without_got_head[] = R"(.text
.globl _start
_start:
  lis 9, block@ha
  addi 9, 9, block@l
  addi 2, 9, 0x7000
)";
constexpr char tls_without_got_tail[] = R"(  li 0, 1
  sc
.section .tdata,"awT",@progbits
tl: .long 1
tg: .long 2
ti: .long 3
.data
block: .long 10, 20, 12
)";

TEST(PowerpcLink, ThreadLocalSequencesWithoutAGot) {
  SKIP_WITHOUT(missing(ppc32, false));
  struct Case {
    const char *name;
    const char *sequence;
    int status;
  } cases[] = {
      {"local_dynamic",
       "  addi 3, 31, tl@got@tlsld\n  bl __tls_get_addr(tl@tlsld)\n"
       "  addis 3, 3, tl@dtprel@ha\n  lwz 3, tl@dtprel@l(3)\n",
       10},
      {"general_dynamic", "  addi 3, 31, tg@got@tlsgd\n  bl __tls_get_addr(tg@tlsgd)\n  lwz 3, 0(3)\n",
       20},
      {"initial_exec", "  lwz 9, ti@got@tprel(31)\n  add 9, 9, ti@tls\n  lwz 3, 0(9)\n", 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string text = std::string(tls_without_got_head) + c.sequence + tls_without_got_tail;
    const std::string object = ppc32.compile(dir, {{"tls.s", text.c_str()}}, "");
    ASSERT_FALSE(object.empty());
    const run_result link = run_mandrel(dir, "-static -o prog" + object);
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err, "");
    const run_result run = ppc32.run(dir, "prog");
    EXPECT_EQ(run.status, c.status) << run.err;
  }
}

constexpr char rewrite_source[] = R"(__thread int tx = 5;
int y = 3;
static int impl(void) { return 7; }
static int (*resolve(void))(void) { return impl; }
int chosen(void) __attribute__((ifunc("resolve")));
__asm__(".text\n.globl gd_seq\ngd_seq:\n"
        "addis 3,2,tx@got@tlsgd@ha\naddi 3,3,tx@got@tlsgd@l\nbl __tls_get_addr(tx@tlsgd)\nnop\n"
        ".globl ie_seq\nie_seq:\naddis 9,2,tx@got@tprel@ha\nld 9,tx@got@tprel@l(9)\n"
        "add 9,9,tx@tls\n"
        ".globl toc_seq\ntoc_seq:\naddis 3,2,y@toc@ha\nld 3,y@toc@l(3)\n"
        ".globl call_seq\ncall_seq:\nbl chosen\nnop\nblr\n");
void _start(void) {}
)";

// The code rewrites of a static ELFv2 link, read back: general dynamic and
// initial exec become local exec (the thread pointer is r13, the TLS block
// starts 0x7000 below it), a TOC access that fits 16 bits loses its addis,
// and the word after a call through an IFUNC stub restores r2 from the
// stack slot that the stub saved it in.
TEST(PowerpcLink, TlsTocAndCallRewrites) {
  SKIP_WITHOUT(missing(ppc64le, false));
  ScratchDir dir;
  std::string objects;
  ASSERT_TRUE(ppc64le.build_freestanding(dir, {{"rw.c", rewrite_source}}, "-O1 -ffreestanding",
                                         "-static -o prog", &objects));
  // Under --emit-relocs the TLS relocations describe the rewritten code.
  ASSERT_TRUE(mandrel_links(dir, "-static --emit-relocs -o progq" + objects));
  {
    const Elf elfq(dir.file("progq"));
    const std::optional<Sym> gd = elfq.symbol("gd_seq");
    ASSERT_TRUE(gd.has_value());
    std::vector<std::pair<uint64_t, uint32_t>> seen;
    for (const Rela &r : elfq.relas(".rela.text"))
      if (r.offset >= gd->value && r.offset < gd->value + 28)
        seen.push_back({r.offset - gd->value, r.type});
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {
        {0, 0}, {4, 72}, {8, 70}, {8, 0},     // GD: NONE, TPREL16_HA, TPREL16_LO, the call NONE
        {16, 0}, {20, 72}, {24, 70}};         // IE: NONE, TPREL16_HA, TLS as TPREL16_LO
    EXPECT_EQ(seen, expected);
  }
  const Elf elf(dir.file("prog"));
  ASSERT_TRUE(elf.ok());
  auto words = [&](const char *name, int n) {
    const std::optional<Sym> s = elf.symbol(name);
    return s.has_value() ? words_at(elf, s->value, n) : std::vector<uint64_t>();
  };
  EXPECT_EQ(words("gd_seq", 4),
            (std::vector<uint64_t>{0x60000000, 0x3c6d0000, 0x38639000, 0x60000000}));
  EXPECT_EQ(words("ie_seq", 3), (std::vector<uint64_t>{0x60000000, 0x3d2d0000, 0x39299000}));
  const std::optional<Sym> y = elf.symbol("y");
  const Section *got = elf.section(".got");
  ASSERT_TRUE(y.has_value() && got != nullptr);
  const int64_t off = static_cast<int64_t>(y->value) - static_cast<int64_t>(got->addr + 0x8000);
  const std::vector<uint64_t> toc = words("toc_seq", 2);
  ASSERT_EQ(toc.size(), 2u);
  if (off >= -0x8000 && off < 0x8000) {
    EXPECT_EQ(toc[0], 0x60000000u);
    EXPECT_EQ(toc[1], 0xe8620000u | (static_cast<uint64_t>(off) & 0xfffc));
  } else {
    EXPECT_EQ(toc[0] & 0xffff0000, 0x3c620000u);
  }
  const std::optional<Sym> call = elf.symbol("call_seq");
  ASSERT_TRUE(call.has_value());
  const uint64_t bl = elf.word_at(call->value);
  EXPECT_EQ(bl & 0xfc000003, 0x48000001u);
  EXPECT_EQ(elf.word_at(call->value + 4), 0xe8410018u);
  // The stub saves r2 and branches through the IFUNC table's slot.
  int64_t disp = static_cast<int64_t>(bl & 0x03fffffc);
  if (disp & 0x02000000) disp -= 0x04000000;
  const uint64_t stub = call->value + disp;
  EXPECT_EQ(elf.word_at(stub), 0xf8410018u);
  const uint64_t second = elf.word_at(stub + 4);
  EXPECT_TRUE((second & 0xffff0000) == 0x3d820000 || (second & 0xffff0000) == 0xe9820000)
      << std::hex << second;
}

constexpr char savres_source[] = R"(long sys3(long n, long a, long b, long c);
__asm__(".text\n.globl use_savres\nuse_savres:\n"
        "mflr 0\nbl _savegpr0_29\nstdu 1,-64(1)\nli 29,7\nli 30,8\nli 31,9\n"
        "addi 1,1,64\nb _restgpr0_29\n"
        ".globl more\nmore:\nbl _savegpr0_31\nbl _restgpr0_30\nbl _savevr_20\nbl ._restf31\n");
void use_savres(void);
void _start(void) {
  register long r29 __asm__("r29") = 100;
  __asm__ volatile("" : "+r"(r29));
  use_savres();
  __asm__ volatile("" : "+r"(r29));
  sys3(1, r29 == 100 ? 0 : 1, 0, 0);
}
)";

constexpr char global_entry_source[] = R"(int counter;
int bump(void) { return ++counter; }
__asm__(".text\n.globl ent\n.type ent,@function\nent:\n.reloc .,R_PPC64_NONE\n"
        "ld 2,-8(12)\nadd 2,2,12\nblr\n");
)";

// The ELFv2 global entries that derive the TOC pointer from r12: in a
// position-dependent program they load the TOC base itself (lis r2; addi
// r2,r2), in a PIE they keep r12 (addis r2,r12; addi r2,r2), and with
// kept relocations the code stays as compiled.  ent's ld/add pair carries
// R_PPC64_ENTRY (the assembler writes none: the type is patched in).
TEST(PowerpcLink, GlobalEntryTocPointers) {
  if (!have_tool("clang")) GTEST_SKIP() << "no clang";
  ScratchDir dir;
  ASSERT_FALSE(ppc64le.compile(dir, {{"ge.c", global_entry_source}}, "-O1 -fno-pic").empty());
  std::string object = read_file(dir.file("ge.o"));
  {
    const Elf elf(dir.file("ge.o"));
    ASSERT_NE(elf.section(".rela.text"), nullptr);
    bool patched = false;
    for (const Rela &r : elf.relas(".rela.text"))
      if (r.type == 0) {
        object[r.record_offset + 8] = 118;  // R_PPC64_ENTRY, little-endian r_info
        patched = true;
      }
    ASSERT_TRUE(patched);
  }
  dir.write("ge-entry.o", object);
  struct Case {
    const char *name;
    const char *flags;
    bool absolute;   // lis r2 instead of addis r2,r12
    bool rewritten;  // the clang global entry rewritten at all
  };
  const Case cases[] = {
      {"static", "-static", true, true},
      {"PIE", "-pie", false, true},
      {"static with kept relocations", "-static -q", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mandrel_links(dir, std::string(c.flags) + " -e bump -o prog ge-entry.o"));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    const Section *got = elf.section(".got");
    const std::optional<Sym> bump = elf.symbol("bump");
    const std::optional<Sym> ent = elf.symbol("ent");
    ASSERT_TRUE(got != nullptr && bump.has_value() && ent.has_value());
    const uint64_t toc = got->addr + 0x8000;
    auto pair = [&](uint64_t at) {
      const uint64_t rel = c.absolute ? toc : toc - at;
      return std::vector<uint64_t>{(c.absolute ? 0x3c400000u : 0x3c4c0000u) |
                                       (((rel + 0x8000) >> 16) & 0xffff),
                                   0x38420000u | (rel & 0xffff)};
    };
    const std::vector<uint64_t> ge = words_at(elf, bump->value, 2);
    if (c.rewritten)
      EXPECT_EQ(ge, pair(bump->value));
    else
      EXPECT_EQ(ge[0] >> 16, 0x3c4cu);
    EXPECT_EQ(words_at(elf, ent->value, 2), pair(ent->value));
  }
}

// std r29..r31 below r1, then the tail's std r0,16(r1) and blr.
const std::vector<uint64_t> savegpr0_29_words = {0xfba1ffe8, 0xfbc1fff0, 0xfbe1fff8, 0xf8010010,
                                                 0x4e800020};

// The register save and restore routines that 64-bit code calls: written
// from the first referenced entry of each family on, read back word by
// word, and a program that saves and restores r29-r31 through them runs.
TEST(PowerpcLink, SaveAndRestoreRoutines) {
  struct Words {
    const char *name;
    std::vector<uint64_t> words;
  };
  const Words expected[] = {
      {"_savegpr0_29", savegpr0_29_words},
      {"_savegpr0_31", {0xfbe1fff8, 0xf8010010, 0x4e800020}},
      // The tail at 29 restores 29-31 itself.
      {"_restgpr0_29", {0xe8010010, 0xeba1ffe8, 0x7c0803a6, 0xebc1fff0, 0xebe1fff8, 0x4e800020}},
      {"_restgpr0_30", {0xebc1fff0, 0xe8010010, 0xebe1fff8, 0x7c0803a6, 0x4e800020}},
      {"_savevr_20", {0x3980ff40, 0x7e8c01ce, 0x3980ff50, 0x7eac01ce}},
      {"._restf31", {0xcbe1fff8, 0x4e800020}},
  };
  Present_targets present;
  for (const Triple *t : sixty_four_bit) {
    SCOPED_TRACE(t->name);
    if (!present.here(missing(*t, false))) continue;
    ScratchDir dir;
    ASSERT_TRUE(t->build_freestanding(dir, {{"sr.c", savres_source}, {"lib.c", freestanding_lib}},
                                      "-O1 -ffreestanding -fno-stack-protector"));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    for (const Words &w : expected) {
      SCOPED_TRACE(w.name);
      const std::optional<Sym> sym = elf.symbol(w.name);
      ASSERT_TRUE(sym.has_value());
      EXPECT_EQ(words_at(elf, sym->value, static_cast<int>(w.words.size())), w.words);
    }
    // Entries below the first referenced one are not written.
    EXPECT_FALSE(elf.symbol("_savegpr0_28").has_value());
    const run_result r = t->run(dir, "prog");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  SKIP_IF_NONE_PRESENT(present);
}

constexpr char split_source[] = R"(int plain(int);
__asm__(".section .note.GNU-split-stack,\"\",@progbits\n.text\n"
        ".globl split_fn\n.type split_fn,@function\nsplit_fn:\n"
        ".long 0xe80d8fc0\n.long 0x3d81ffff\n.long 0x60000000\n.long 0x7fac0040\n"
        "bl plain\nnop\nblr\n.size split_fn, .-split_fn\n"
        ".globl split_small\n.type split_small,@function\nsplit_small:\n"
        ".long 0xe80d8fc0\n.long 0x60000000\n.long 0x3981ff00\n.long 0x7fac0040\n"
        "bl plain\nnop\nblr\n.size split_small, .-split_small\n");
void _start(void) {}
)";

// Split-stack functions that call code without split stacks ask their
// stack check for --split-stack-adjust-size more: a frame of 0x10000
// becomes 0x14000 in two words, one of 0x100 moves to the first word.  A
// prologue of another shape is refused.
TEST(PowerpcLink, SplitStackPrologues) {
  struct Case {
    const char *adjust;
    uint64_t fn1, fn2, small1, small2;
  };
  const Case cases[] = {
      {"", 0x3d81ffff, 0x398cc000, 0x3981bf00, 0x60000000},
      {"--split-stack-adjust-size=0", 0x3d81ffff, 0x60000000, 0x3981ff00, 0x60000000},
  };
  for (const Triple *t : sixty_four_bit) {
    SCOPED_TRACE(t->name);
    ScratchDir dir;
    const std::string objects = t->compile(
        dir, {{"split.c", split_source}, {"plain.c", "int plain(int x) { return x; }\n"}},
        "-O1");
    ASSERT_FALSE(objects.empty());
    for (const Case &c : cases) {
      SCOPED_TRACE(c.adjust);
      ASSERT_TRUE(mandrel_links(dir, std::string("-static ") + c.adjust + " -o prog" + objects));
      const Elf elf(dir.file("prog"));
      ASSERT_TRUE(elf.ok());
      const std::optional<Sym> fn = elf.symbol("split_fn");
      const std::optional<Sym> small = elf.symbol("split_small");
      ASSERT_TRUE(fn.has_value() && small.has_value());
      EXPECT_EQ(words_at(elf, fn->value, 4),
                (std::vector<uint64_t>{0xe80d8fc0, c.fn1, c.fn2, 0x7fac0040}));
      EXPECT_EQ(words_at(elf, small->value + 4, 2), (std::vector<uint64_t>{c.small1, c.small2}));
    }
    std::string bad = split_source;
    bad.replace(bad.find(".long 0x60000000\\n.long 0x7fac0040"), 16, ".long 0x60000000\\nnop");
    ASSERT_FALSE(t->compile(dir, {{"bad.c", bad.c_str()}}, "-O1").empty());
    const run_result r = run_mandrel(dir, "-static -o bad bad.o plain.o");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed to match split-stack sequence at section"), std::string::npos)
        << r.err;
  }
}

// Descriptor tables of assembly: 24 or 16 bytes apart they link in
// silence; other spacings, one descriptor in a larger section, or a
// relocation of another type in .opd warn, and the link still succeeds.
TEST(PowerpcLink, DescriptorTableForms) {
  if (!have_tool("clang")) GTEST_SKIP() << "no clang";
  const std::string code =
      "__asm__(\".text\\n.Lf1: blr\\n.Lf2: blr\\n.Lf3: blr\\n"
      ".section .opd,\\\"aw\\\"\\n.align 3\\n.globl _start\\n_start: ";
  struct Case {
    const char *name;
    const char *table;  // after _start's label
    const char *warning;
  };
  const Case cases[] = {
      {"24 bytes apart",
       ".quad .Lf1,.TOC.@tocbase,0\\nf2: .quad .Lf2,.TOC.@tocbase,0\\n"
       "f3: .quad .Lf3,.TOC.@tocbase,0\\n", nullptr},
      {"16 bytes apart",
       ".quad .Lf1,.TOC.@tocbase\\nf2: .quad .Lf2,.TOC.@tocbase\\nf3: .quad .Lf3,.TOC.@tocbase\\n",
       nullptr},
      {"one descriptor", ".quad .Lf1,.TOC.@tocbase,0\\n", nullptr},
      {"spacing that changes",
       ".quad .Lf1,.TOC.@tocbase,0\\nf2: .quad .Lf2,.TOC.@tocbase\\n"
       "f3: .quad .Lf3,.TOC.@tocbase,0\\n", "t.o: .opd is not a regular array of opd entries"},
      {"one descriptor in 32 bytes", ".quad .Lf1,.TOC.@tocbase,0,0\\n",
       "t.o: .opd is not a regular array of opd entries"},
      {"another relocation type",
       ".quad .Lf1,.TOC.@tocbase,0\\n.reloc .,R_PPC64_NONE\\n.quad 0\\n",
       "t.o: unexpected reloc type 0 in .opd section"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_FALSE(ppc64.compile(dir, {{"t.c", (code + c.table + "\");\n").c_str()}}, "").empty());
    const run_result r = run_mandrel(dir, "-static -o out t.o");
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.warning == nullptr)
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(std::string("warning: ") + c.warning), std::string::npos) << r.err;
    EXPECT_TRUE(std::ifstream(dir.file("out")).good());
  }
}

// A word relocated against the null symbol holds its addend in any
// output: a shared library gets no dynamic relocation for it.
TEST(PowerpcLink, WordsAgainstNoSymbolStayAbsolute) {
  if (!have_tool("clang")) GTEST_SKIP() << "no clang";
  ScratchDir dir;
  ASSERT_TRUE(ppc64le.build_freestanding(dir, {{"w.c", R"(__asm__(".data\n.globl w\nw:\n"
    ".reloc .,R_PPC64_ADDR64,0x1234\n.quad 0\n");
)"}}, "", "-shared -o lib.so"));
  const Elf elf(dir.file("lib.so"));
  ASSERT_TRUE(elf.ok());
  const std::optional<Sym> w = elf.symbol("w");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(elf.word_at(w->value, 8), 0x1234u);
  for (const Rela &r : elf.relas(".rela.dyn")) EXPECT_NE(r.offset, w->value);
}

// A GOT entry of a local IFUNC in a shared library with no call to it:
// no stub stands for the function, so the loader stores the resolver's
// answer (IRELATIVE with the resolver's address).
TEST(PowerpcLink, LocalIfuncGotEntriesAreResolvedByTheLoader) {
  if (!have_tool("clang")) GTEST_SKIP() << "no clang";
  ScratchDir dir;
  ASSERT_TRUE(ppc64le.build_freestanding(dir, {{"g.c", R"(__asm__(".text\nimpl: li 3,7\nblr\n"
    "res: addis 3,2,impl@toc@ha\naddi 3,3,impl@toc@l\nblr\n"
    ".type f,@gnu_indirect_function\n.set f,res\n.globl get\nget: ld 3,f@got(2)\nblr\n");
)"}}, "", "-shared -o lib.so"));
  const Elf elf(dir.file("lib.so"));
  ASSERT_TRUE(elf.ok());
  const Section *got = elf.section(".got");
  const std::optional<Sym> res = elf.symbol("res");
  ASSERT_TRUE(got != nullptr && res.has_value());
  int irelative = 0;
  for (const Rela &r : elf.relas(".rela.dyn")) {
    if (r.type != 248 /* R_PPC64_IRELATIVE */) continue;
    ++irelative;
    EXPECT_GE(r.offset, got->addr);
    EXPECT_LT(r.offset, got->addr + got->size);
    EXPECT_EQ(static_cast<uint64_t>(r.addend), res->value);
  }
  EXPECT_EQ(irelative, 1);
}

// The output section of the GOT starts with the linker's own entries,
// then the TOC of the object whose 16-bit TOC offsets are not split
// (compiled for the small code model), then the other TOCs; told not to
// sort, the TOCs keep the link order ahead of the linker's entries.
TEST(PowerpcLink, TocSectionsSortedBySmallOffsets) {
  if (!have_tool("clang")) GTEST_SKIP() << "no clang";
  ScratchDir dir;
  ASSERT_FALSE(ppc64le.compile(dir, {{"a.c", "long a_var;\nlong get_a(void) { return a_var; }\n"}},
                       "-O1 -fPIC")
                   .empty());
  ASSERT_FALSE(ppc64le.compile(dir, {{"b.c", "long b_var;\nlong get_b(void) { return b_var; }\n"
                                "void _start(void) {}\n"}},
                       "-O1 -fPIC -mcmodel=small")
                   .empty());
  for (const bool sort : {true, false}) {
    SCOPED_TRACE(sort ? "sorted" : "--no-toc-sort");
    ASSERT_TRUE(mandrel_links(dir, std::string("-static") + (sort ? "" : " --no-toc-sort") +
                                        " -o prog a.o b.o"));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    const Section *got = elf.section(".got");
    const std::optional<Sym> a = elf.symbol("a_var");
    const std::optional<Sym> b = elf.symbol("b_var");
    ASSERT_TRUE(got != nullptr && a.has_value() && b.has_value());
    std::string order;
    for (uint64_t at = got->addr; at + 8 <= got->addr + got->size; at += 8) {
      const uint64_t w = elf.word_at(at, 8);
      if (w == got->addr + 0x8000) order += 'T';
      if (w == a->value) order += 'a';
      if (w == b->value) order += 'b';
    }
    EXPECT_EQ(order, sort ? "Tba" : "abT");
  }
}

// Inputs that mandrel refuses, each with one message and status 1, and
// no output left behind.
TEST(PowerpcLink, RefusedInputs) {
  if (!have_tool("clang")) GTEST_SKIP() << "no clang";
  ScratchDir dir;
  ASSERT_FALSE(ppc64le.compile(dir, {{"le.c", "int f(void) { return 1; }\n"}}, "-O1").empty());
  ASSERT_FALSE(ppc64.compile(dir, {{"be.c", "int g(void) { return 2; }\n"}}, "-O1").empty());
  ASSERT_FALSE(ppc64le.compile(dir, {{"nonop.c", R"(static int impl(void) { return 7; }
__attribute__((section(".text.resolver"))) static int (*resolve(void))(void) { return impl; }
int chosen(void) __attribute__((ifunc("resolve")));
__asm__(".text\n.globl _start\n_start:\nbl chosen\naddi 3,3,1\nb .\n");
)"}},
                       "-O1")
                   .empty());
  ASSERT_FALSE(ppc64le
                   .compile(dir,
                            {{"far.c",
                              "__asm__(\".text\\n.globl _start\\n_start:\\nbl far\\n\");\n"}},
                            "-O1")
                   .empty());
  ASSERT_FALSE(ppc64le.compile(dir, {{"ntls.c", R"(__asm__(".data\nx: .quad 0\n.text\n"
    ".globl _start\n_start:\naddis 3,2,x@got@tlsgd@ha\naddi 3,3,x@got@tlsgd@l\nblr\n");
)"}}, "").empty());
  // A branch to a thread-local variable, and a local-exec field against
  // the TOC base symbol.
  ASSERT_FALSE(ppc64le.compile(dir, {{"btls.c", R"(__asm__(".text\n.globl _start\n_start:\n"
    ".reloc ., R_PPC64_ADDR14_BRTAKEN, tv\nnop\nblr\n"
    ".section .tdata,\"awT\",@progbits\n.globl tv\n.type tv,@object\ntv: .long 1\n");
)"}}, "").empty());
  ASSERT_FALSE(ppc64le.compile(dir, {{"letoc.c", R"(__asm__(".text\n.globl _start\n_start:\n"
    "addis 2, 12, .TOC.-_start@ha\naddi 2, 2, .TOC.-_start@l\n"
    ".reloc ., R_PPC64_TPREL16, .TOC.\nnop\nblr\n");
)"}}, "").empty());
  // A descriptor whose code word names the TOC base, which is no code.
  ASSERT_FALSE(ppc64.compile(dir, {{"opdtoc.c", R"(__asm__(".text\n.L.f: blr\n"
    ".section .opd,\"aw\",@progbits\n.p2align 3\n.globl f\nf: .reloc ., R_PPC64_ADDR64, .TOC.\n"
    ".quad 0\n.quad .TOC.@tocbase\n.quad 0\n.globl _start\n_start: .quad .L.f\n"
    ".quad .TOC.@tocbase\n.quad 0\n");
)"}}, "").empty());
  // e_flags is the word at 48 of a 64-bit header: version 1 in a
  // little-endian object, version 2 in one with .opd.
  std::string le = read_file(dir.file("le.o"));
  std::string be = read_file(dir.file("be.o"));
  ASSERT_GT(le.size(), 52u);
  ASSERT_GT(be.size(), 52u);
  le[48] = 1;
  be[51] = 2;
  dir.write("le1.o", le);
  dir.write("be2.o", be);
  {
    // The .opd header of the big-endian object claims 2^60 bytes.
    std::string huge = read_file(dir.file("be.o"));
    const Elf elf(dir.file("be.o"));
    ASSERT_TRUE(elf.ok());
    const Section *opd = elf.section(".opd");
    ASSERT_NE(opd, nullptr);
    ASSERT_LT(opd->header_offset + 32, huge.size());
    huge[opd->header_offset + 32] = 0x10;  // the top byte of sh_size
    dir.write("huge-opd.o", huge);
  }
  // The first relocation of a little-endian object's section takes type
  // 30, which no row of the scan takes, or a number past every defined
  // one (the low word of r_info).
  auto retype = [&](const char *in, const char *section, uint32_t type, const char *out) {
    std::string bytes = read_file(dir.file(in));
    const Elf elf(dir.file(in));
    const Section *rela = elf.section(section);
    ASSERT_TRUE(rela != nullptr && rela->size >= 24);
    for (size_t i = 0; i < 4; ++i) bytes[rela->offset + 8 + i] = static_cast<char>(type >> (8 * i));
    dir.write(out, bytes);
  };
  retype("far.o", ".rela.text", 30, "type30-global.o");
  retype("le.o", ".rela.eh_frame", 30, "type30-local.o");
  retype("far.o", ".rela.text", 0x10004, "type65540-global.o");
  retype("le.o", ".rela.eh_frame", 256, "type256-local.o");
  ASSERT_TRUE(mandrel_links(dir, "-static -e f -o le.exe le.o"));

  struct Case {
    const char *name;
    const char *args;
    const char *message;
    const char *mode = "-static";
  };
  const Case cases[] = {
      {"ABI versions differ", "le.o le1.o",
       "le1.o: ABI version 1 is not compatible with ABI version 2 output"},
      {".opd in an ELFv2 object", "be2.o", "be2.o: .opd invalid in abiv2"},
      {".opd larger than its file", "huge-opd.o",
       "huge-opd.o: attempt to map 1152921504606847000 bytes at offset 88 exceeds size of file; "
       "the file may be corrupt"},
      {"an executable as input", "le.exe", "le.exe: unsupported ELF file type 2"},
      {"a call through a stub without a nop", "nonop.o",
       "call lacks nop, can't restore toc; recompile with -fPIC"},
      {"a branch beyond reach", "far.o --defsym far=0x30000000",
       "far.o(.text+0x0): error: relocation overflow in R_PPC64_REL24 against 'far'"},
      {"an unknown type against a global symbol", "type30-global.o --defsym far=0x1000",
       "type30-global.o: unsupported reloc 30 against global symbol far"},
      {"an unknown type against a local symbol", "type30-local.o -e f",
       "type30-local.o: unsupported reloc 30 against local symbol"},
      {"a type past every defined one, global", "type65540-global.o --defsym far=0x1000",
       "type65540-global.o: unsupported reloc 65540 against global symbol far"},
      {"a type past every defined one, local", "type256-local.o -e f",
       "type256-local.o: unsupported reloc 256 against local symbol"},
      {"a TLS access to data that is not thread-local", "ntls.o",
       "ntls.o: TLS relocation R_PPC64_GOT_TLSGD16_HA against non-TLS local symbol"},
      {"the same in a shared library", "ntls.o",
       "ntls.o: TLS relocation R_PPC64_GOT_TLSGD16_HA against non-TLS local symbol", "-shared"},
      {"a branch to a thread-local variable", "btls.o",
       "btls.o: branch relocation R_PPC64_ADDR14_BRTAKEN against thread-local symbol tv", "-shared"},
      {"the same in a static link", "btls.o",
       "btls.o: branch relocation R_PPC64_ADDR14_BRTAKEN against thread-local symbol tv"},
      {"local-exec against the TOC base", "letoc.o",
       "letoc.o: TLS relocation R_PPC64_TPREL16 against non-TLS symbol .TOC.", "-shared"},
      {"the same in a static link", "letoc.o",
       "letoc.o: TLS relocation R_PPC64_TPREL16 against non-TLS symbol .TOC."},
      {"a descriptor of the TOC base", "opdtoc.o",
       "opdtoc.o: relocation R_PPC64_ADDR64 in .opd against '.TOC.', which is not code of an object"},
      {"the same in a PIE", "opdtoc.o",
       "opdtoc.o: relocation R_PPC64_ADDR64 in .opd against '.TOC.', which is not code of an object",
       "-pie"},
      {"the same in a shared library", "opdtoc.o",
       "opdtoc.o: relocation R_PPC64_ADDR64 in .opd against '.TOC.', which is not code of an object",
       "-shared"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(dir, run_mandrel(dir, std::string(c.mode) + " -o out " + c.args), c.message,
                   "out");
  }
}

constexpr char far_main_source[] = R"(#include <stdio.h>
int far_away(int x);
int main(void) { printf("far %d\n", far_away(20)); return 0; }
)";

// 34 MiB of code between main and the function it calls.
constexpr char far_gap_source[] = R"(__asm__(".section .text.gap,\"ax\",@progbits\n"
        ".globl gap_fill\ngap_fill:\n.skip 0x2200000\n");
int far_away(int x) { return x + 22; }
)";

std::vector<std::pair<uint64_t, uint64_t>> fde_ranges(const Elf &elf);

// The long-branch stubs that load their destination from .branch_lt
// (addis r12,r2; ld r12 or ld r12 from r2 alone; mtctr r12; bctr): each
// lies in a range that some unwind entry covers.
void expect_long_branch_stubs_unwind(const Elf &elf) {
  const Section *got = elf.section(".got");
  const Section *brlt = elf.section(".branch_lt");
  const Section *text = elf.section(".text");
  ASSERT_TRUE(got != nullptr && brlt != nullptr && text != nullptr);
  const uint64_t toc = got->addr + 0x8000;
  const auto ranges = fde_ranges(elf);
  int stubs = 0;
  for (uint64_t a = text->addr; a + 12 <= text->addr + text->size; a += 4) {
    const uint64_t w0 = elf.word_at(a), w1 = elf.word_at(a + 4);
    uint64_t slot = 0;
    if ((w0 >> 16) == 0x3d82 && (w1 >> 16) == 0xe98c && elf.word_at(a + 8) == 0x7d8903a6 &&
        elf.word_at(a + 12) == 0x4e800420)
      slot = toc + (static_cast<uint64_t>(static_cast<int16_t>(w0 & 0xffff)) << 16) +
             static_cast<uint64_t>(static_cast<int16_t>(w1 & 0xffff));
    else if ((w0 >> 16) == 0xe982 && w1 == 0x7d8903a6 && elf.word_at(a + 8) == 0x4e800420)
      slot = toc + static_cast<uint64_t>(static_cast<int16_t>(w0 & 0xffff));
    if (slot < brlt->addr || slot >= brlt->addr + brlt->size) continue;
    ++stubs;
    bool covered = false;
    for (const auto &[start, len] : ranges) covered = covered || (a >= start && a < start + len);
    EXPECT_TRUE(covered) << std::hex << a;
  }
  EXPECT_GT(stubs, 0);
}

// The 8-byte words of the branch lookup table of a static program: code
// addresses, each one a destination more than 32 MiB from some stub.
void expect_branch_lookup_table(const Elf &elf) {
  const Section *brlt = elf.section(".branch_lt");
  ASSERT_NE(brlt, nullptr);
  ASSERT_GT(brlt->size, 0u);
  EXPECT_EQ(brlt->size % 8, 0u);
  const Section *text = elf.section(".text");
  ASSERT_NE(text, nullptr);
  for (uint64_t a = brlt->addr; a < brlt->addr + brlt->size; a += 8) {
    const uint64_t to = elf.word_at(a, 8);
    const Section *in = elf.section_at(to);
    ASSERT_NE(in, nullptr) << std::hex << to;
    EXPECT_NE(in->flags & 4, 0u) << in->name;  // SHF_EXECINSTR
  }
}

struct Far_case {
  const char *name;
  const Triple *triple;
  const char *flags;
  const char *link_flags;
  bool brlt;  // far 64-bit destinations load their address from .branch_lt
};

const Far_case far_cases[] = {
    {"ppc64le static", &ppc64le, "-O2 -ffunction-sections", "-static", true},
    {"ppc64 static", &ppc64, "-O1 -ffunction-sections", "-static", true},
    {"ppc32 static", &ppc32, "-O2 -ffunction-sections", "-static", false},
    {"ppc64le PIE", &ppc64le, "-O2 -fPIE -ffunction-sections", "-pie", false},
    {"ppc64 executable, thread-safe calls", &ppc64, "-O2 -ffunction-sections",
     "-no-pie -Wl,--plt-thread-safe", false},
    {"ppc32 PIE", &ppc32, "-O2 -fPIE -msecure-plt -ffunction-sections", "-pie", false},
};

// Calls beyond a branch's reach go through the long-branch stubs of their
// stub group, and calls into libc.so.6 through PLT-call stubs placed in the
// groups; every such program runs.
TEST(PowerpcLink, FarCallsGoThroughLongBranchStubs) {
  Present_targets present;
  for (const Far_case &c : far_cases) {
    SCOPED_TRACE(c.name);
    const bool dynamic = std::string(c.link_flags) != "-static";
    if (!present.here(dynamic ? missing_shared(*c.triple) : missing(*c.triple, true))) continue;
    ScratchDir dir;
    const std::string objects =
        c.triple->compile(dir, {{"main.c", far_main_source}, {"gap.c", far_gap_source}}, c.flags);
    ASSERT_FALSE(objects.empty());
    const run_result link =
        run_shell(dir, c.triple->link(std::string(c.link_flags) + " -o prog" + objects));
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err, "");
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    if (c.brlt) {
      expect_branch_lookup_table(elf);
      expect_long_branch_stubs_unwind(elf);
    }
    c.triple->with_loader().expect_runs(dir, "prog", "far 42\n");
  }
  SKIP_IF_NONE_PRESENT(present);
}

constexpr char scripted_far_main[] = R"(long sys3(long n, long a, long b, long c);
int far_away(int x);
static char buf[8] = "far=";
void _start(void) {
  int v = far_away(20);
  buf[4] = '0' + v / 10; buf[5] = '0' + v % 10; buf[6] = '\n';
  sys3(4, 1, (long)buf, 7);
  sys3(1, v == 42 ? 0 : 1, 0, 0);
  for (;;) {}
}
)";

constexpr char scripted_far_gap[] =
    R"(__asm__(".section .text.gap,\"ax\",@progbits\n.skip 0x2200000\n");
int far_away(int x) { return x + 22; }
)";

// Sections placed by a SECTIONS script: _start's call across the 34 MiB
// gap still goes to a stub inside .text, and the program runs.
TEST(PowerpcLink, FarCallsUnderASectionsScript) {
  Present_targets present;
  for (const Triple *t : every_triple) {
    SCOPED_TRACE(t->name);
    if (!present.here(missing(*t, false))) continue;
    ScratchDir dir;
    dir.write("link.ld",
              "SECTIONS {\n  . = 0x10000000;\n"
              "  .text : { *(.text._start) *(.text.gap) *(.text .text.*) }\n"
              "  . = ALIGN(0x10000);\n  .data : { *(.data .data.* .sdata .sdata.*) }\n"
              "  .got : { *(.got) *(.toc) }\n  .bss : { *(.bss .bss.* .sbss) }\n}\n");
    ASSERT_TRUE(t->build_freestanding(
        dir,
        {{"main.c", scripted_far_main}, {"gap.c", scripted_far_gap}, {"lib.c", freestanding_lib}},
        "-O2 -ffreestanding -fno-stack-protector -ffunction-sections",
        "-static -T link.ld -o prog"));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    const Section *text = elf.section(".text");
    const std::optional<Sym> start = elf.symbol("_start");
    const std::optional<Sym> far = elf.symbol("far_away");
    ASSERT_TRUE(text != nullptr && start.has_value() && far.has_value());
    // ELFv1 symbols name descriptors: the code is their first word.
    const uint64_t code = t == &ppc64 ? elf.word_at(start->value, 8) : start->value;
    const uint64_t far_code = t == &ppc64 ? elf.word_at(far->value, 8) : far->value;
    uint64_t call = 0;
    for (uint64_t a = code; a < code + 64 && call == 0; a += 4)
      if ((elf.word_at(a) & 0xfc000003) == 0x48000001) {
        const int64_t li = static_cast<int64_t>((elf.word_at(a) & 0x03fffffc) << 38) >> 38;
        call = a + static_cast<uint64_t>(li);
      }
    ASSERT_NE(call, 0u);
    EXPECT_GE(call, text->addr);
    EXPECT_LT(call, text->addr + text->size);
    EXPECT_GT(far_code > call ? far_code - call : call - far_code, 0x100u);
    EXPECT_LT(call > code ? call - code : code - call, 0x2000000u);
    t->expect_runs(dir, "prog", "far=42\n");
  }
  SKIP_IF_NONE_PRESENT(present);
}

// In a position-independent program a destination beyond even a stub's
// direct branch (68 MiB away) gets a branch lookup slot beside the PLT,
// which a relative relocation fills with the destination.
TEST(PowerpcLink, PositionIndependentFarCallsLoadRelocatedSlots) {
  SKIP_WITHOUT(missing_shared(ppc64le));
  ScratchDir dir;
  ASSERT_TRUE(ppc64le.build(
      dir, {{"main.c", far_main_source},
       {"gap.c", R"(__asm__(".section .text.gap,\"ax\",@progbits\n.skip 0x4400000\n");
int far_away(int x) { return x + 22; }
)"}},
      "-O2 -fPIE -ffunction-sections", "-pie"));
  const Elf elf(dir.file("prog"));
  ASSERT_TRUE(elf.ok());
  const std::optional<Sym> far = elf.symbol("far_away");
  const Section *plt = elf.section(".plt");
  ASSERT_TRUE(far.has_value() && plt != nullptr);
  EXPECT_EQ(elf.section(".branch_lt"), nullptr);
  int slots = 0;
  for (const Rela &r : elf.relas(".rela.dyn"))
    if (r.type == 22 && r.offset >= plt->addr && r.offset < plt->addr + plt->size &&
        static_cast<uint64_t>(r.addend) - far->value <= 8)  // a local entry point
      ++slots;
  EXPECT_EQ(slots, 1);
  ppc64le.with_loader().expect_runs(dir, "prog", "far 42\n");
}

// A group size too large for the gap makes some branch miss its stub: the
// size shrinks by a quarter, at most twice, with a note each time.  A size
// smaller than one section warns about that section.
TEST(PowerpcLink, StubGroupSizeRetriesAndWarnings) {
  SKIP_WITHOUT(missing(ppc64le, true));
  ScratchDir dir;
  const std::string objects =
      ppc64le.compile(dir, {{"main.c", far_main_source}, {"gap.c", far_gap_source}},
              "-O2 -ffunction-sections");
  ASSERT_FALSE(objects.empty());
  struct Case {
    const char *name;
    const char *size;
    std::vector<const char *> notes;  // each said
    const char *unsaid;               // or nullptr
  };
  const Case cases[] = {
      {"too large twice", "0x3000000",
       {"stub group size is too large; retrying with 37748736\n",
        "stub group size is too large; retrying with 28311552\n"},
       "exceeds group size"},
      {"smaller than a section", "0x1000000", {"gap.o:.text.gap exceeds group size"}, "retrying"},
      // Stubs always before their branches.
      {"stubs before their branches", "-1", {}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result link = run_shell(
        dir, ppc64le.link(std::string("-static -Wl,--stub-group-size=") + c.size + " -o prog" +
                          objects));
    ASSERT_EQ(link.status, 0) << link.err;
    for (const char *note : c.notes) EXPECT_NE(link.err.find(note), std::string::npos) << link.err;
    if (c.unsaid != nullptr) EXPECT_EQ(link.err.find(c.unsaid), std::string::npos) << link.err;
    ppc64le.expect_runs(dir, "prog", "far 42\n");
  }

  // A far branch in data belongs to no group: a warning, then the
  // overflow, and no output.
  const std::string data_branch = ppc64le.compile(
      dir, {{"data.c", R"(__asm__(".section .data.br,\"aw\",@progbits\nbl main\n");)"}},
      "");
  ASSERT_FALSE(data_branch.empty());
  const run_result link = run_shell(dir, ppc64le.link("-static -o prog4" + objects + data_branch));
  EXPECT_EQ(link.status, 1);
  EXPECT_NE(link.err.find("warning: data.o:.data.br: branch in non-executable section, no long "
                          "branch stub for you\n"),
            std::string::npos)
      << link.err;
  EXPECT_NE(link.err.find("data.o(.data.br+0x0): error: relocation overflow"), std::string::npos)
      << link.err;
  EXPECT_FALSE(std::ifstream(dir.file("prog4")));
}

// Save and restore routines beyond a branch's reach are copied after the
// calling group's stubs, and the calls land on the copy's entry points.
TEST(PowerpcLink, FarSaveAndRestoreCallsUseACopy) {
  Present_targets present;
  for (const Triple *t : sixty_four_bit) {
    SCOPED_TRACE(t->name);
    if (!present.here(missing(*t, false))) continue;
    ScratchDir dir;
    ASSERT_TRUE(t->build_freestanding(
        dir,
        {{"main.c", savres_source},
         {"gap.c", R"(__asm__(".section .text.gap,\"ax\",@progbits\n.skip 0x2200000\n");)"},
         {"lib.c", freestanding_lib}},
        "-O2 -ffreestanding -fno-stack-protector"));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    const std::optional<Sym> caller = elf.symbol("use_savres");
    const Section *text = elf.section(".text");
    ASSERT_TRUE(caller.has_value() && text != nullptr);
    // _savegpr0_29 and its copy.
    int copies = 0, near = 0;
    for (uint64_t a = text->addr; a + 20 <= text->addr + text->size; a += 4) {
      if (elf.word_at(a) != savegpr0_29_words[0] || words_at(elf, a, 5) != savegpr0_29_words)
        continue;
      ++copies;
      if (a - caller->value < 0x2000000) ++near;
    }
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(near, 1);
    const run_result r = t->run(dir, "prog");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  SKIP_IF_NONE_PRESENT(present);
}

// Whether some stub of the program tests the loaded TOC pointer and goes
// to glink while the PLT entry is unresolved: cmpldi r2,0; bnectr+; b.
// The stubs follow the lowest section of their group: in a small
// program the last input section of .init.
bool has_thread_safe_stub(const Elf &elf) {
  for (const char *name : {".init", ".text"}) {
    const Section *text = elf.section(name);
    if (text == nullptr) continue;
    for (uint64_t a = text->addr; a + 12 <= text->addr + text->size; a += 4)
      if (elf.word_at(a) == 0x28220000 && elf.word_at(a + 4) == 0x4ce20420 &&
          (elf.word_at(a + 8) & 0xfc000003) == 0x48000000)
        return true;
  }
  return false;
}

constexpr char thread_source[] = R"(#include <pthread.h>
#include <stdio.h>
static void *run(void *p) { return p; }
int main(int argc, char **argv) {
  pthread_t t;
  void *r = 0;
  if (argc > 5) pthread_create(&t, 0, run, argv);
  printf("threads %d\n", r == 0);
  return 0;
}
)";

// ELFv1 call stubs are thread-safe when the program may start threads or
// when asked, and not when told otherwise; ELFv2 stubs never are.
TEST(PowerpcLink, ThreadSafeCallStubs) {
  struct Case {
    const Triple *triple;
    const char *source;
    const char *option;
    bool thread_safe;
  } cases[] = {
      {&ppc64, hello_source, "", false},
      {&ppc64, hello_source, "-Wl,--plt-thread-safe", true},
      {&ppc64, thread_source, "", true},
      {&ppc64, thread_source, "-Wl,--no-plt-thread-safe", false},
      {&ppc64le, thread_source, "-Wl,--plt-thread-safe", false},
  };
  Present_targets present;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.triple->name) + " " + c.option +
                 (c.source == thread_source ? " threads" : ""));
    if (!present.here(missing_shared(*c.triple))) continue;
    ScratchDir dir;
    ASSERT_TRUE(
        c.triple->build(dir, {{"main.c", c.source}}, "-O2", std::string("-no-pie ") + c.option));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(has_thread_safe_stub(elf), c.thread_safe);
    c.triple->with_loader().expect_runs(
        dir, "prog", c.source == thread_source ? "threads 1\n" : "hello 42\n");
  }
  // An ELFv1 shared library cannot know who starts threads: thread-safe
  // unless told otherwise.
  if (missing(ppc64, true).empty()) {
    ScratchDir dir;
    const std::string lib = ppc64.compile(dir, {{"lib.c", shared_lib_source}}, "-O2 -fPIC");
    ASSERT_FALSE(lib.empty());
    for (const char *option : {"", "-Wl,--no-plt-thread-safe"}) {
      SCOPED_TRACE(std::string("shared ") + option);
      ASSERT_TRUE(
          linked(run_shell(dir, ppc64.link(std::string("-shared ") + option + " -o lib.so" + lib))));
      const Elf elf(dir.file("lib.so"));
      ASSERT_TRUE(elf.ok());
      EXPECT_EQ(has_thread_safe_stub(elf), *option == '\0');
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// The ranges that the FDEs of .eh_frame cover (start, length), read with
// the pc-relative 4-byte encoding that linker-made entries use.
std::vector<std::pair<uint64_t, uint64_t>> fde_ranges(const Elf &elf) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  const Section *eh = elf.section(".eh_frame");
  if (eh == nullptr) return out;
  for (uint64_t a = eh->addr; a + 16 <= eh->addr + eh->size;) {
    const uint64_t len = elf.word_at(a);
    if (len == 0) break;
    if (elf.word_at(a + 4) != 0) {
      const int32_t rel = static_cast<int32_t>(elf.word_at(a + 8));
      out.emplace_back(a + 8 + static_cast<uint64_t>(static_cast<int64_t>(rel)),
                       elf.word_at(a + 12));
    }
    a += 4 + len;
  }
  return out;
}

// The PLT-call stubs of dynamic 64-bit programs, word by word against
// their PLT entries: the ELFv2 form, and the ELFv1 forms that load the
// descriptor's TOC pointer, with the static chain, with the thread-safe
// test that goes to the entry's glink slot, and in 64-byte slots.
TEST(PowerpcLink, PltCallStubForms) {
  struct Case {
    const Triple *triple;
    const char *options;
    bool sc, ts;
    unsigned align;  // of every stub: 64-byte slots under --plt-align=6
  } cases[] = {
      {&ppc64le, "", false, false, 4},
      {&ppc64le, "-Wl,--plt-align=6", false, false, 64},
      {&ppc64, "", false, false, 4},
      {&ppc64, "-Wl,--plt-static-chain", true, false, 4},
      {&ppc64, "-Wl,--plt-thread-safe", false, true, 4},
      {&ppc64, "-Wl,--plt-thread-safe -Wl,--plt-static-chain -Wl,--plt-align=6", true, true, 64},
  };
  Present_targets present;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.triple->name) + " " + c.options);
    if (!present.here(missing_shared(*c.triple))) continue;
    const bool v2 = c.triple == &ppc64le;
    ScratchDir dir;
    ASSERT_TRUE(c.triple->build(dir, {{"hello.c", hello_source}}, "-O2",
                                std::string("-no-pie ") + c.options));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    const Section *plt = elf.section(".plt");
    const Section *got = elf.section(".got");
    const std::optional<uint64_t> glink_table = elf.dynamic_value(dt_ppc64_glink);
    ASSERT_TRUE(plt != nullptr && got != nullptr && glink_table.has_value());
    const uint64_t glink = *glink_table - 32;
    const uint64_t toc = got->addr + 0x8000;
    auto lo = [](uint64_t x) { return static_cast<uint32_t>(x & 0xffff); };
    auto ha = [](uint64_t x) { return static_cast<uint32_t>(((x + 0x8000) >> 16) & 0xffff); };
    int stubs = 0;
    for (const char *name : {".init", ".text"}) {
      const Section *text = elf.section(name);
      if (text == nullptr) continue;
      for (uint64_t a = text->addr; a + 16 <= text->addr + text->size; a += 4) {
        if (elf.word_at(a) != (v2 ? 0xf8410018u : 0xf8410028u)) continue;
        const uint32_t w1 = static_cast<uint32_t>(elf.word_at(a + 4));
        if ((w1 >> 16) != 0xe982) continue;  // ld r12,off(r2): the entry is near the TOC
        const uint64_t off = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(w1)));
        const uint64_t entry = toc + off;
        if (entry < plt->addr || entry >= plt->addr + plt->size) continue;
        ++stubs;
        EXPECT_EQ(a % c.align, 0u) << std::hex << a;
        std::vector<uint64_t> want = {v2 ? 0xf8410018u : 0xf8410028u, 0xe9820000u + lo(off),
                                      0x7d8903a6};
        if (!v2) {
          ASSERT_EQ(ha(off + 8 + (c.sc ? 8 : 0)), ha(off));
          if (c.sc) want.push_back(0xe9620000u + lo(off + 16));
          want.push_back(0xe8420000u + lo(off + 8));
        }
        if (c.ts) {
          const uint64_t i = (entry - plt->addr - 24) / 24;
          const uint64_t b_at = a + 4 * (want.size() + 2);
          const uint64_t slot = glink + 64 + 8 * i;
          want.insert(want.end(), {0x28220000, 0x4ce20420,
                                   0x48000000u + static_cast<uint32_t>((slot - b_at) & 0x3fffffc)});
        } else {
          want.push_back(0x4e800420);
        }
        for (size_t k = 0; k < want.size(); ++k)
          EXPECT_EQ(elf.word_at(a + 4 * k), want[k]) << std::hex << a << " word " << k;
      }
    }
    EXPECT_GT(stubs, 0);
    c.triple->with_loader().expect_runs(dir, "prog", "hello 42\n");
  }
  SKIP_IF_NONE_PRESENT(present);
}

// The unwind entries of glink: on 64-bit one that starts after glink's
// leading data word (DT_PPC64_GLINK is glink plus 32); on 32-bit
// position-independent output one for the branch table and one for the
// 64-byte resolver after it (the PLT's first word is glink's start).
TEST(PowerpcLink, GlinkHasUnwindEntries) {
  Present_targets present;
  for (const Triple *t : every_triple) {
    SCOPED_TRACE(t->name);
    if (!present.here(missing_shared(*t))) continue;
    ScratchDir dir;
    const bool is32 = t == &ppc32;
    ASSERT_TRUE(t->build(dir, {{"hello.c", hello_source}}, is32 ? "-O2 -fPIE -msecure-plt" : "-O2",
                         is32 ? "-pie" : "-no-pie"));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    const auto ranges = fde_ranges(elf);
    auto length_at = [&](uint64_t start) -> uint64_t {
      for (const auto &[s, n] : ranges)
        if (s == start) return n;
      return 0;
    };
    if (!is32) {
      const std::optional<uint64_t> glink = elf.dynamic_value(dt_ppc64_glink);
      ASSERT_TRUE(glink.has_value());
      EXPECT_GT(length_at(*glink - 32 + 8), 0u);
    } else {
      const Section *plt = elf.section(".plt");
      ASSERT_NE(plt, nullptr);
      const uint64_t glink = elf.word_at(plt->addr);
      const uint64_t table = length_at(glink);
      EXPECT_EQ(length_at(glink + table), 64u);
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// An ELFv2 function address that position-dependent code takes is a
// global entry stub in glink: addis r12,r12; ld r12; mtctr r12; bctr, the
// pair reaching the function's IFUNC table entry from the stub itself.
TEST(PowerpcLink, GlobalEntryStubsStandForFunctionAddresses) {
  SKIP_WITHOUT(missing(ppc64le, true));
  ScratchDir dir;
  ASSERT_TRUE(ppc64le.build(dir, {{"ifunc.c", ifunc_address_source}}, "-O1 -fno-pic", "-static"));
  const Elf elf(dir.file("prog"));
  ASSERT_TRUE(elf.ok());
  const Section *text = elf.section(".text");
  const Section *plt = elf.section(".plt");
  ASSERT_TRUE(text != nullptr && plt != nullptr);
  int stubs = 0;
  for (uint64_t a = text->addr; a + 16 <= text->addr + text->size; a += 4) {
    const uint64_t w0 = elf.word_at(a), w1 = elf.word_at(a + 4);
    if ((w0 >> 16) != 0x3d8c || (w1 >> 16) != 0xe98c || elf.word_at(a + 8) != 0x7d8903a6 ||
        elf.word_at(a + 12) != 0x4e800420)
      continue;
    const uint64_t entry = a + (static_cast<uint64_t>(static_cast<int16_t>(w0 & 0xffff)) << 16) +
                           static_cast<uint64_t>(static_cast<int16_t>(w1 & 0xffff));
    EXPECT_GE(entry, plt->addr);
    EXPECT_LT(entry, plt->addr + plt->size);
    EXPECT_EQ(a % 16, 0u);
    ++stubs;
  }
  EXPECT_EQ(stubs, 1);
  const run_result r = ppc64le.run(dir, "prog");
  EXPECT_EQ(r.out, "2 1\n") << r.err;
}

constexpr char gc_main_source[] = R"(long sys3(long n, long a, long b, long c);
int add(int a, int b);
int (*op)(int, int) = add;
static char buf[8] = "sum=";
static int counter = 40;
int unused_function(int x) { return x * 3 + op(x, x); }
void _start(void) {
  int v = op(counter, 2);
  buf[4] = '0' + v / 10; buf[5] = '0' + v % 10; buf[6] = '\n';
  sys3(4, 1, (long)buf, 7);
  sys3(1, v == 42 ? 0 : 1, 0, 0);
  for (;;) {}
}
)";

// Garbage collection of an ELFv1 program: the entry's descriptor keeps
// _start's code, a descriptor that data points at keeps its function, and
// code that only .opd refers to goes.
TEST(PowerpcLink, GarbageCollectionThroughDescriptors) {
  SKIP_WITHOUT(missing(ppc64, false));
  ScratchDir dir;
  std::string objects;
  ASSERT_TRUE(ppc64.build_freestanding(dir, {{"main.c", gc_main_source}, {"lib.c", freestanding_lib}},
                                       "-O2 -ffreestanding -fno-stack-protector -ffunction-sections",
                                       "-static -o whole", &objects));
  ASSERT_TRUE(mandrel_links(dir, "-static --gc-sections -o prog" + objects));
  const Elf whole(dir.file("whole"));
  const Elf elf(dir.file("prog"));
  ASSERT_TRUE(whole.ok() && elf.ok());
  ASSERT_NE(elf.section(".text"), nullptr);
  EXPECT_LT(elf.section(".text")->size, whole.section(".text")->size);
  ppc64.expect_runs(dir, "prog", "sum=42\n");
}

}  // namespace
