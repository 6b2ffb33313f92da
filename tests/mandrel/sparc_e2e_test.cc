// The SPARC back end end to end: C programs compiled for sparc64 (and its
// 32-bit half) by clang's own assembler, linked by mandrel on the line that
// the compiler driver gives its linker and run under qemu-sparc64 and
// qemu-sparc32plus against the cross C library; the PLT, the relocation
// fields and the rewrites checked by the tests' own reader; header flags
// and register declarations merged; damaged objects refused with one
// message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/program_cases.h"
#include "vyn/c_programs.h"

namespace {

using cross_elf::Elf;
using cross_elf::hex;

constexpr char sysroot[] = "/usr/sparc64-linux-gnu";
constexpr char target64[] = "--target=sparc64-linux-gnu -fintegrated-as";
constexpr char target32[] = "--target=sparc64-linux-gnu -m32 -fintegrated-as";

// Why the SPARC programs cannot be built or run here, or "".
std::string missing_tools() {
  static const std::string why =
      Cross_tools{{std::string(sysroot) + "/lib64/libc.a", std::string(sysroot) + "/lib/libc.a"},
                  "no sparc64 C library",
                  "command -v qemu-sparc64 && command -v qemu-sparc32plus",
                  "no qemu-sparc64 or qemu-sparc32plus",
                  target64,
                  "clang cannot make sparc64 objects"}
          .missing();
  return why;
}

#define SKIP_WITHOUT_SPARC_TOOLS() SKIP_WITHOUT(missing_tools())

// The 64-bit target, or the 32-bit one.  The 32-bit loader sits in lib32 of
// the cross library; qemu looks for it under /lib of its root, so the
// 32-bit root is a directory made for it.
const Cross_target &sparc(bool m32) {
  static const Cross_target sparc64 = {
      target64, "", std::string("timeout 20 qemu-sparc64 -L ") + sysroot + " -E LD_LIBRARY_PATH=."};
  static const Cross_target sparc32 = {
      target32, "",
      "mkdir -p root32 && ln -sfn " + std::string(sysroot) +
          "/lib32 root32/lib && timeout 20 qemu-sparc32plus -L root32 -E LD_LIBRARY_PATH=."};
  return m32 ? sparc32 : sparc64;
}

// A row of the harness's table, for the 32-bit target under a name of its own.
Program_case renamed(Program_case c, const char *name) {
  c.name = name;
  return c;
}

struct Sparc_case {
  Program_case program;
  bool m32;
};

const Sparc_case program_cases[] = {
    {static_stdio_program, false},
    {static_tls_program, false},
    {static_pic_tls_program, false},
    {{"static with calls relaxed", {{"hello.c", hello_source}}, "-O2", "-static -Wl,--relax",
      "hello 42\n", 2},
     false},
    {{"static with unused sections removed and code folded", {{"hello.c", hello_source}},
      "-O1 -ffunction-sections -fdata-sections", "-static -Wl,--gc-sections -Wl,--icf=all",
      "hello 42\n", 2},
     false},
    {{"static indirect function", {{"ifunc.c", ifunc_program_source}}, "-O1", "-static",
      "2 2\n", 2},
     false},
    {{"PIE indirect function", {{"ifunc.c", ifunc_program_source}}, "-O1 -fPIE", "-pie",
      "2 2\n", 3},
     false},
    {{"dynamic executable stdio", {{"hello.c", hello_source}}, "-O1", "-no-pie", "hello 42\n",
      2},
     false},
    {{"PIE TLS", {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O2 -fPIE", "-pie",
      "7 5 6 101 101\n", 3},
     false},
    {{"dynamic executable TLS from position-independent code",
      {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O1 -fPIC", "-no-pie",
      "7 5 6 101 101\n", 2},
     false},
    {renamed(static_stdio_program, "32-bit static stdio"), true},
    {renamed(static_pic_tls_program, "32-bit static TLS from position-independent code"), true},
    {{"32-bit dynamic executable TLS",
      {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O1", "-no-pie",
      "7 5 6 101 101\n", 2},
     true},
};

void link_and_run_programs(bool static_link) {
  for (const Sparc_case &sc : program_cases) {
    const Program_case &c = sc.program;
    if ((std::string(c.link_flags).rfind("-static", 0) == 0) != static_link) continue;
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(sparc(sc.m32).build(dir, c));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.is64(), !sc.m32);
    EXPECT_TRUE(elf.big_endian());
    // A 32-bit program of V9 instructions says so.
    if (sc.m32)
      EXPECT_TRUE(elf.machine() == 2 || elf.machine() == 18) << elf.machine();
    else
      EXPECT_EQ(elf.machine(), 43);
    EXPECT_EQ(elf.type(), c.type);
    if (!static_link) {
      const cross_elf::Section *interp = elf.section(".interp");
      ASSERT_NE(interp, nullptr);
    }
    sparc(sc.m32).expect_runs(dir, "prog", c.expected_output);
  }
}

TEST(Sparc, StaticProgramsLinkAndRun) {
  SKIP_WITHOUT_SPARC_TOOLS();
  link_and_run_programs(true);
}

TEST(Sparc, DynamicProgramsLinkAndRun) {
  SKIP_WITHOUT_SPARC_TOOLS();
  link_and_run_programs(false);
}

// Relocatable output of sparc64 objects: -r of -r output, and the static
// link of it, still run.
TEST(Sparc, RelocatableOutputLinksAndRuns) {
  SKIP_WITHOUT_SPARC_TOOLS();
  ScratchDir dir;
  relocatable_output_links_and_runs(sparc(false), dir, "-m elf64_sparc", "-O1 -fno-pic");
}

constexpr char library_source[] = R"(__thread int lib_tls = 3;
static __thread int lib_local_tls = 4;
int lib_data = 100;
int lib_array[4] = {1, 2, 3, 4};
int lib_fn(int x) { ++lib_local_tls; return x + lib_tls + lib_local_tls + lib_data; }
int lib_sum(void) { return lib_array[0] + lib_array[3]; }
)";
constexpr char user_source[] = R"(#include <stdio.h>
extern __thread int lib_tls;
extern int lib_data, lib_array[4];
int lib_fn(int), lib_sum(void);
int main(void) {
  lib_tls = 10;
  lib_array[3] = 40;
  printf("%d %d %d\n", lib_fn(1), lib_data, lib_sum());
  return 0;
}
)";

// A shared library and programs using it, in both sizes: copy relocations
// for its data, PLT entries for its functions (each written as the loader
// expects its lazy entries), its TLS reached from a PIE's general-dynamic
// code by an initial-exec load.
TEST(Sparc, SharedLibraryPltAndCopyRelocations) {
  SKIP_WITHOUT_SPARC_TOOLS();
  for (const bool m32 : {false, true}) {
    SCOPED_TRACE(m32 ? "32-bit" : "64-bit");
    ScratchDir dir;
    ASSERT_FALSE(sparc(m32).compile(dir, {{"lib.c", library_source}}, "-O2 -fPIC").empty());
    ASSERT_FALSE(sparc(m32).compile(dir, {{"use.c", user_source}}, "-O2 -fno-pic").empty());
    run_result r = run_shell(dir, sparc(m32).link("-shared -o liblib.so lib.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(dir, sparc(m32).link("-no-pie -o prog use.o -L. -llib"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = sparc(m32).run(dir, "prog");
    EXPECT_EQ(r.out, "116 100 41\n") << r.err;
    EXPECT_EQ(r.status, 0) << r.err;

    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    int copies = 0;
    for (const cross_elf::Rela &rel : elf.relas(".rela.dyn")) copies += rel.type == 19;  // COPY
    EXPECT_GE(copies, 2);
    const cross_elf::Section *plt = elf.section(".plt");
    ASSERT_NE(plt, nullptr);
    EXPECT_EQ(elf.dynamic_value(3 /* DT_PLTGOT */), plt->addr);
    const std::vector<cross_elf::Rela> slots = elf.relas(".rela.plt");
    ASSERT_FALSE(slots.empty());
    const uint64_t entry = m32 ? 12 : 32;
    EXPECT_EQ(plt->size, entry * (slots.size() + 4) + (m32 ? 4 : 0));
    for (uint64_t off = 0; off < 4 * entry; off += 4)
      EXPECT_EQ(elf.word_at(plt->addr + off, 4), 0u);
    for (size_t i = 0; i < slots.size(); ++i) {
      SCOPED_TRACE(i);
      const uint64_t off = entry * (i + 4);
      EXPECT_EQ(slots[i].type & 0xff, 21u);  // JMP_SLOT
      EXPECT_EQ(slots[i].offset, plt->addr + off);
      EXPECT_EQ(elf.word_at(plt->addr + off, 4), 0x03000000 | off);  // sethi off, %g1
      if (m32) {
        // ba,a back to the start of the PLT, then a nop.
        EXPECT_EQ(elf.word_at(plt->addr + off + 4, 4),
                  0x30800000 | ((-(off + 4) >> 2) & 0x3fffff));
        EXPECT_EQ(elf.word_at(plt->addr + off + 8, 4), 0x01000000u);
      } else {
        // ba,a,pt %xcc to the second reserved entry, then six nops.
        EXPECT_EQ(elf.word_at(plt->addr + off + 4, 4),
                  0x30680000 | (((32 - (off + 4)) >> 2) & 0x7ffff));
        for (int w = 2; w < 8; ++w)
          EXPECT_EQ(elf.word_at(plt->addr + off + 4 * w, 4), 0x01000000u);
      }
    }
    if (m32) EXPECT_EQ(elf.word_at(plt->addr + plt->size - 4, 4), 0x01000000u);

    // General-dynamic code in a PIE: the library's TLS through the GOT.
    ASSERT_FALSE(sparc(m32).compile(dir, {{"use.c", user_source}}, "-O2 -fPIC").empty());
    r = run_shell(dir, sparc(m32).link("-pie -o pie use.o -L. -llib"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = sparc(m32).run(dir, "pie");
    EXPECT_EQ(r.out, "116 100 41\n") << r.err;
    const Elf pie(dir.file("pie"));
    bool tpoff = false, dtpmod = false;
    for (const cross_elf::Rela &rel : pie.relas(".rela.dyn")) {
      tpoff |= rel.type == (m32 ? 78u : 79u);
      dtpmod |= rel.type == (m32 ? 74u : 75u);
    }
    EXPECT_TRUE(tpoff);
    EXPECT_FALSE(dtpmod);
  }
}

// Code compiled with -fpic loads each GOT entry with the 13-bit signed
// displacement of R_SPARC_GOT13: a library whose GOT stays under 4 KiB
// links and runs; one past it is refused at the loads that cannot reach
// their entries, not linked into a program that crashes.
TEST(Sparc, SmallModelGotLoadsReachFourKiB) {
  SKIP_WITHOUT_SPARC_TOOLS();
  auto sources = [](int n) {
    std::string defs, uses = "int sum(void) {\n  int s = 0;\n";
    for (int i = 0; i < n; ++i) {
      defs += "int h" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
      uses = "extern int h" + std::to_string(i) + ";\n" + uses + "  s += h" +
             std::to_string(i) + ";\n";
    }
    return std::make_pair(defs, uses + "  return s;\n}\n");
  };
  const char main_source[] =
      "#include <stdio.h>\nint sum(void);\nint main(void) { printf(\"%d\\n\", sum()); return 0; }\n";
  for (const bool m32 : {false, true}) {
    for (const int n : {400, 1200}) {
      SCOPED_TRACE(std::string(m32 ? "32-bit, " : "64-bit, ") + std::to_string(n) + " globals");
      ScratchDir dir;
      const auto [defs, uses] = sources(n);
      ASSERT_FALSE(sparc(m32)
                       .compile(dir, {{"d.c", defs.c_str()}, {"u.c", uses.c_str()}}, "-O1 -fpic")
                       .empty());
      ASSERT_FALSE(sparc(m32).compile(dir, {{"m.c", main_source}}, "-O1").empty());
      const run_result r = run_shell(dir, sparc(m32).link("-shared -o libsum.so u.o d.o"));
      if (n == 1200) {
        expect_refused(dir, r, "u.o:u.c:function sum: error: relocation overflow", "libsum.so");
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(run_shell(dir, sparc(m32).link("-o prog m.o -L. -lsum")).status, 0);
      sparc(m32).expect_runs(dir, "prog", std::to_string(n * (n - 1) / 2) + "\n");
    }
  }
}

// Instructions and data against symbols that the command line defines,
// all in one object: linked once with the values that fit (the fields as
// written) and once with those that do not (one overflow message at each
// such field, naming the object and the place).
TEST(Sparc, RelocationFieldsAndOverflow) {
  SKIP_WITHOUT_SPARC_TOOLS();
  const std::vector<Field_case> cases = {
      {"8 unsigned", ".byte v, 0, 0, 0", "0xff", "ff"},
      {"8 too wide", ".byte v, 0, 0, 0", "0x100", ""},
      {"16 signed", ".half v, 0", "-2", "ff fe"},
      {"16 too wide", ".half v, 0", "0x10000", ""},
      {"32 unsigned", ".word v", "0xffffffff", "ff ff ff ff"},
      {"32 too wide", ".word v", "0x100000000", ""},
      {"64", ".xword v", "0x123456789a", "00 00 00 12 34 56 78 9a"},
      {"HI22 and LO10", "sethi %hi(v), %g1\n  or %g1, %lo(v), %g1", "0x12345678",
       "03 04 8d 15 82 10 62 78"},
      {"HH22, HM10, LM22", "sethi %hh(v), %g1\n  or %g1, %hm(v), %g1\n  sethi %lm(v), %g2",
       "0x123456789abcdef0", "03 04 8d 15 82 10 62 78 05 26 af 37"},
      {"H44, M44, L44", "sethi %h44(v), %g1\n  or %g1, %m44(v), %g1\n  or %g1, %l44(v), %g1",
       "0x0000012345678abc", "03 04 8d 15 82 10 62 78 82 10 6a bc"},
      {"HIX22 and LOX10 of a negative value",
       ".globl v\n  .reloc ., R_SPARC_HIX22, v\n  sethi 0, %g1\n  .reloc ., R_SPARC_LOX10, v\n"
       "  xor %g1, 0, %g1",
       "-0x12345", "03 00 00 48 82 18 7c bb"},
      // or %g0, v, %g1 with an 11-bit immediate.
      {"11 signed", ".globl v\n  .reloc ., R_SPARC_11, v\n  .word 0x82102000", "-1", "82 10 27 ff"},
      {"11 too wide", ".globl v\n  .reloc ., R_SPARC_11, v\n  .word 0x82102000", "0x400", ""},
      {"call forward", "call v\n  nop", "d+0x100", "40 00 00 40 01 00 00 00"},
      {"call backward", "call v\n  nop", "d-8", "7f ff ff fe 01 00 00 00"},
      {"call beyond 8 GiB", "call v\n  nop", "d+0x200000000", ""},
      {"WDISP22 backward", "ba v\n  nop", "d-0x10", "10 bf ff fc 01 00 00 00"},
      {"WDISP22 out of reach", "ba v\n  nop", "d+0x1000000", ""},
      {"WDISP19", "ba %xcc, v\n  nop", "d+0x20", "10 68 00 08 01 00 00 00"},
      {"WDISP19 out of reach", "ba %xcc, v\n  nop", "d+0x100000", ""},
      // brz,pt %o1 with its displacement from the relocation alone.
      {"WDISP16 backward keeps the register",
       ".globl v\n  .reloc ., R_SPARC_WDISP16, v\n  .word 0x02ca4000", "d-0x10", "02 fa 7f fc"},
      {"WDISP16 out of reach", ".globl v\n  .reloc ., R_SPARC_WDISP16, v\n  .word 0x02ca4000",
       "d+0x20000", ""},
  };
  // Position-independent assembly would make %hi and %lo GOT references.
  check_relocation_fields(cases, "  retl\n  nop\n",
                          std::string("clang ") + target64 + " -fno-pic -c a.s -o a.o",
                          quote(mandrel_path()) + " -m elf64_sparc -static ");
}

// The 32-bit target computes in 32 bits: the upper half-word fields are
// cleared, 8-byte data is the value zero-extended, and a call reaches any
// address of the wrapping address space.
TEST(Sparc, ThirtyTwoBitFields) {
  SKIP_WITHOUT_SPARC_TOOLS();
  ScratchDir dir;
  dir.write("a.s", ".text\n.globl _start, v\n_start:\n  sethi %hh(v), %g1\n"
                   "  .reloc ., R_SPARC_64, v\n  .word 1, 2\n  call v\n  nop\n");
  ASSERT_EQ(run_shell(dir, std::string("clang ") + target32 + " -fno-pic -c a.s -o a.o").status,
            0);
  const run_result r = run_shell(dir, quote(mandrel_path()) +
                                          " -m elf32_sparc -static -o out a.o --defsym "
                                          "v=0x92345678");
  ASSERT_EQ(r.status, 0) << r.err;
  const Elf elf(dir.file("out"));
  EXPECT_EQ(elf.machine(), 2);
  const uint64_t start = elf.symbol("_start")->value;
  EXPECT_EQ(hex(elf.at(start, 12)), "03 00 00 00 00 00 00 00 92 34 56 78");
  EXPECT_EQ(elf.word_at(start + 12, 4),
            0x40000000 | (((0x92345678 - (start + 12)) >> 2) & 0x3fffffff));
}

// Calls whose delay slot leaves the function become branches under
// --relax, by reach; the copy of the return address back into %o7 goes.
TEST(Sparc, RelaxedCallsBecomeBranches) {
  SKIP_WITHOUT_SPARC_TOOLS();
  ScratchDir dir;
  dir.write("a.s",
            ".text\n.globl _start, near, mid, far, copy, plain\n_start:\n"
            "near:\n  call f\n  restore\n"
            "mid:\n  call g\n  restore\n"
            "far:\n  call h\n  restore\n"
            "copy:\n  or %o7, %g0, %g1\n  call f\n  or %g1, %g0, %o7\n"
            "plain:\n  call f\n  nop\n"
            ".globl f\nf:\n  retl\n  nop\n");
  ASSERT_EQ(run_shell(dir, std::string("clang ") + target64 + " -c a.s -o a.o").status, 0);
  const std::string m = quote(mandrel_path()) + " -m elf64_sparc -static -o out a.o";
  const std::string syms = " --defsym g=near+0x400000 --defsym h=near+0x2000000";
  run_result r = run_shell(dir, m + " --relax" + syms);
  ASSERT_EQ(r.status, 0) << r.err;
  const Elf elf(dir.file("out"));
  auto word = [&](const Elf &e, const char *label, int index) {
    const std::optional<cross_elf::Sym> s = e.symbol(label);
    return s.has_value() ? e.word_at(s->value + 4 * index, 4) : ~0ULL;
  };
  // The word distance from a label's instruction to a place.
  auto disp = [&](const char *label, int index, uint64_t to) {
    return ((to - (elf.symbol(label)->value + 4 * index)) >> 2) & 0x3fffffff;
  };
  const uint64_t f = elf.symbol("f")->value, g = elf.symbol("near")->value + 0x400000;
  EXPECT_EQ(word(elf, "near", 0), 0x10680000 | (disp("near", 0, f) & 0x7ffff));  // ba,pt %xcc
  EXPECT_EQ(word(elf, "near", 1), 0x81e80000u);                                // restore
  EXPECT_EQ(word(elf, "mid", 0), 0x10800000 | (disp("mid", 0, g) & 0x3fffff));   // ba
  EXPECT_EQ(word(elf, "far", 0) >> 30, 1u);                                      // a call
  EXPECT_EQ(word(elf, "copy", 1), 0x10680000 | (disp("copy", 1, f) & 0x7ffff));
  EXPECT_EQ(word(elf, "copy", 2), 0x01000000u);  // the copy back is a nop
  EXPECT_EQ(word(elf, "plain", 0) >> 30, 1u);    // a nop delay slot keeps the call

  r = run_shell(dir, m + syms);
  ASSERT_EQ(r.status, 0) << r.err;
  const Elf plain(dir.file("out"));
  EXPECT_EQ(word(plain, "near", 0) >> 30, 1u);
}

constexpr char tls_sequences[] = R"(.text
.globl _start
_start:
gd:
  sethi %tgd_hi22(tv), %l1
  add %l1, %tgd_lo10(tv), %l1
  add %l7, %l1, %o0, %tgd_add(tv)
  call __tls_get_addr, %tgd_call(tv)
  nop
gd_add_in_slot:
  sethi %tgd_hi22(tv), %l1
  add %l1, %tgd_lo10(tv), %l1
  call __tls_get_addr, %tgd_call(tv)
  add %l7, %l1, %o0, %tgd_add(tv)
ie:
  sethi %tie_hi22(tv), %l1
  add %l1, %tie_lo10(tv), %l1
  ldx [%l7 + %l1], %l2, %tie_ldx(tv)
  add %g7, %l2, %l3, %tie_add(tv)
  retl
  nop
.globl gd, gd_add_in_slot, ie
)";

// The TLS sequences of every model, rewritten by what the output knows:
// local exec in an executable that defines the variable, initial exec
// through the GOT in a PIE that takes it from a shared library.
TEST(Sparc, TlsSequencesAreRewritten) {
  SKIP_WITHOUT_SPARC_TOOLS();
  ScratchDir dir;
  dir.write("seq.s", tls_sequences);
  dir.write("le.s", ".text\n.globl le\nle:\n  sethi %tle_hix22(tv), %l1\n"
                    "  xor %l1, %tle_lox10(tv), %l1\n");
  dir.write("tv.s", ".section .tbss,\"awT\",@nobits\n.globl tv\n.balign 8\ntv: .zero 8\n");
  const std::string as = std::string("clang ") + target64 + " -fno-pic -c ";
  ASSERT_EQ(run_shell(dir, as + "seq.s -o seq.o && " + as + "le.s -o le.o && " + as +
                                "tv.s -o tv.o")
                .status,
            0);
  const std::string m = quote(mandrel_path()) + " -m elf64_sparc ";
  run_result r = run_shell(dir, m + "-static -o exec seq.o le.o tv.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const Elf exec(dir.file("exec"));
  auto words = [](const Elf &e, const char *label, int n) {
    std::vector<uint64_t> out;
    const std::optional<cross_elf::Sym> s = e.symbol(label);
    for (int i = 0; s.has_value() && i < n; ++i) out.push_back(e.word_at(s->value + 4 * i, 4));
    return out;
  };
  // The variable is 8 bytes below the thread pointer: sethi of the
  // complement's high bits (0), the low bits with the sign bits set.
  typedef std::vector<uint64_t> W;
  EXPECT_EQ(words(exec, "gd", 5),
            (W{0x23000000, 0xa2047ff8, 0x9001c011 /* add %g7, %l1, %o0 */, 0x01000000,
               0x01000000}));
  EXPECT_EQ(words(exec, "ie", 4),
            (W{0x23000000, 0xa2047ff8, 0xa4100011 /* mov %l1, %l2 */, 0xa601c012}));
  EXPECT_EQ(words(exec, "le", 2), (W{0x23000000, 0xa21c7ff8}));

  r = run_shell(dir, m + "-shared -o libtv.so tv.o");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, m + "-pie -o pie seq.o libtv.so");
  ASSERT_EQ(r.status, 0) << r.err;
  const Elf pie(dir.file("pie"));
  uint64_t tpoff_slot = 0;
  int tpoffs = 0;
  for (const cross_elf::Rela &rel : pie.relas(".rela.dyn"))
    if (rel.type == 79) {
      tpoff_slot = rel.offset;
      ++tpoffs;
    }
  ASSERT_EQ(tpoffs, 1);
  const cross_elf::Section *got = pie.section(".got");
  ASSERT_NE(got, nullptr);
  const uint64_t g = tpoff_slot - got->addr;
  // The add becomes the load of the offset from the GOT, the call takes
  // the delay slot's instruction, and the slot adds the thread pointer.
  EXPECT_EQ(words(pie, "gd", 5), (W{0x23000000 | (g >> 10), 0xa2046000 | (g & 0x3ff),
                                    0xd05dc011 /* ldx [%l7 + %l1], %o0 */, 0x01000000,
                                    0x9001c008 /* add %g7, %o0, %o0 */}));
  EXPECT_EQ(words(pie, "gd_add_in_slot", 4),
            (W{0x23000000 | (g >> 10), 0xa2046000 | (g & 0x3ff), 0xd05dc011, 0x9001c008}));
}

// A general-dynamic call in an object whose symbols name no
// __tls_get_addr (the name changed in its string table) is the object's
// error, also where the call is later written.
TEST(Sparc, GeneralDynamicCallWithoutTlsGetAddr) {
  SKIP_WITHOUT_SPARC_TOOLS();
  ScratchDir dir;
  dir.write("seq.s", tls_sequences);
  ASSERT_EQ(run_shell(dir, std::string("clang ") + target64 + " -fPIC -c seq.s -o seq.o").status,
            0);
  std::string bytes = read_file(dir.file("seq.o"));
  const size_t at = bytes.find(std::string("__tls_get_addr") + '\0');
  ASSERT_NE(at, std::string::npos);
  bytes[at + 13] = 'x';
  dir.write("bad.o", bytes);
  const run_result r = run_mandrel(dir, "-m elf64_sparc -shared -o lib.so bad.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.o: TLS call without a definition of __tls_get_addr"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
}

// Such an object in a library that the C library's loader gives
// __tls_get_addr: the call goes to the loader's definition, which the
// library names and whose file it keeps needed, --as-needed too; a program
// using the library runs, in both sizes.
TEST(Sparc, GeneralDynamicCallReachesTheLoadersTlsGetAddr) {
  SKIP_WITHOUT_SPARC_TOOLS();
  for (const bool m32 : {false, true})
    for (const char *as_needed : {"", "-Wl,--as-needed "}) {
      SCOPED_TRACE(std::string(m32 ? "32-bit " : "64-bit ") + as_needed);
      ScratchDir dir;
      ASSERT_FALSE(sparc(m32).compile(dir, {{"lib.c", library_source}}, "-O2 -fPIC").empty());
      ASSERT_FALSE(sparc(m32).compile(dir, {{"use.c", user_source}}, "-O2 -fno-pic").empty());
      std::string bytes = read_file(dir.file("lib.o"));
      const size_t at = bytes.find(std::string("__tls_get_addr") + '\0');
      ASSERT_NE(at, std::string::npos);
      bytes[at + 13] = 'x';
      dir.write("renamed.o", bytes);
      run_result r = run_shell(
          dir, sparc(m32).link("-shared " + std::string(as_needed) + "-o liblib.so renamed.o"));
      ASSERT_EQ(r.status, 0) << r.err;
      const Elf lib(dir.file("liblib.so"));
      ASSERT_TRUE(lib.ok());
      const std::optional<cross_elf::Sym> get_addr = lib.dynamic_symbol("__tls_get_addr");
      ASSERT_TRUE(get_addr.has_value());
      EXPECT_EQ(get_addr->shndx, 0u);
      const std::vector<std::string> needed = lib.needed();
      EXPECT_TRUE(std::any_of(needed.begin(), needed.end(),
                              [](const std::string &n) { return n.rfind("ld-", 0) == 0; }));
      r = run_shell(dir, sparc(m32).link("-no-pie -o prog use.o -L. -llib"));
      ASSERT_EQ(r.status, 0) << r.err;
      sparc(m32).expect_runs(dir, "prog", "116 100 41\n");
    }
}

// A shared library calling 32800 functions: the entries past 32768 are
// far ones, in a block of 24-byte chunks followed by their pointer words.
TEST(Sparc, FarPltEntries) {
  SKIP_WITHOUT_SPARC_TOOLS();
  constexpr unsigned calls = 32800;
  std::string source = ".text\n.globl g\ng:\n";
  for (unsigned i = 0; i < calls; ++i) source += "  call f" + std::to_string(i) + "\n  nop\n";
  ScratchDir dir;
  dir.write("many.s", source);
  ASSERT_EQ(run_shell(dir, std::string("clang ") + target64 + " -fPIC -c many.s -o many.o").status,
            0);
  ASSERT_TRUE(mandrel_links(dir, "-m elf64_sparc -shared -o many.so many.o"));
  const Elf elf(dir.file("many.so"));
  const cross_elf::Section *plt = elf.section(".plt");
  ASSERT_NE(plt, nullptr);
  const uint64_t far = 0x100000, in_block = calls + 4 - 32768;  // one partial block
  EXPECT_EQ(plt->size, far + in_block * (24 + 8));
  const std::vector<cross_elf::Rela> slots = elf.relas(".rela.plt");
  ASSERT_EQ(slots.size(), calls);
  for (unsigned k = 0; k < calls; ++k) {
    const uint64_t i = k + 4;
    const uint64_t off = i < 32768 ? 32 * i : far + 24 * (i - 32768);
    if (slots[k].offset != plt->addr + off) {
      ADD_FAILURE() << "entry " << i << " at " << slots[k].offset - plt->addr;
      break;
    }
  }
  // The last near entry branches to the second reserved one.
  const uint64_t last_near = plt->addr + 32 * 32767;
  EXPECT_EQ(elf.word_at(last_near, 4), 0x03000000u | (32 * 32767));
  EXPECT_EQ(elf.word_at(last_near + 4, 4),
            0x30680000u | (((32 - (32 * 32767 + 4)) >> 2) & 0x7ffff));
  for (const uint64_t s : {uint64_t{0}, in_block - 1}) {
    SCOPED_TRACE(s);
    const uint64_t chunk = far + 24 * s, pointer = far + 24 * in_block + 8 * s;
    const uint64_t a = plt->addr + chunk;
    EXPECT_EQ(elf.word_at(a, 4), 0x8a10000fu);       // mov %o7, %g5
    EXPECT_EQ(elf.word_at(a + 4, 4), 0x40000002u);   // call .+8
    EXPECT_EQ(elf.word_at(a + 8, 4), 0x01000000u);   // nop
    EXPECT_EQ(elf.word_at(a + 12, 4), 0xc25be000u | ((pointer - (chunk + 4)) & 0x1fff));
    EXPECT_EQ(elf.word_at(a + 16, 4), 0x83c3c001u);  // jmpl %o7 + %g1, %g1
    EXPECT_EQ(elf.word_at(a + 20, 4), 0x9e100005u);  // mov %g5, %o7
    EXPECT_EQ(elf.word_at(plt->addr + pointer, 8), -(chunk + 4));
  }
}

// Data words of a shared library: a relative relocation for a local
// address, a symbol relocation retyped by its alignment, the value itself
// in a section no dynamic relocation reaches; a 32-bit word of an address,
// aligned or not, of a local symbol or of one the loader binds, is refused.
TEST(Sparc, DataWordsInSharedLibraries) {
  SKIP_WITHOUT_SPARC_TOOLS();
  ScratchDir dir;
  dir.write("a.s", ".text\n.globl f\nf:\n  retl\n  nop\nlocal:\n  retl\n  nop\n"
                   ".data\n.globl words\nwords:\n  .xword local\n  .byte 0, 0\n"
                   "  .reloc ., R_SPARC_64, f\n  .byte 0, 0, 0, 0, 0, 0, 0, 0\n"
                   ".section .mine,\"\",@progbits\n  .xword local\n  .xword f\n");
  dir.write("b.s", ".data\nhere:\n  .word here\n");
  dir.write("c.s", ".data\n.globl g\ng:\n  .byte 0, 0\n  .reloc ., R_SPARC_32, g\n  .word 0\n");
  const std::string as = std::string("clang ") + target64 + " -fno-pic -c ";
  ASSERT_EQ(
      run_shell(dir, as + "a.s -o a.o && " + as + "b.s -o b.o && " + as + "c.s -o c.o").status,
      0);
  const std::string m = quote(mandrel_path()) + " -m elf64_sparc -shared ";
  run_result r = run_shell(dir, m + "-o lib.so a.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const Elf elf(dir.file("lib.so"));
  const uint64_t words = elf.symbol("words")->value, f = elf.symbol("f")->value;
  std::vector<std::pair<uint64_t, uint32_t>> relocs;
  for (const cross_elf::Rela &rel : elf.relas(".rela.dyn"))
    if (rel.offset >= words && rel.offset < words + 20)
      relocs.push_back({rel.offset - words, rel.type});
  std::sort(relocs.begin(), relocs.end());
  const std::vector<std::pair<uint64_t, uint32_t>> expected = {
      {0, 22 /* RELATIVE */}, {10, 54 /* UA64 */}};
  EXPECT_EQ(relocs, expected);
  const cross_elf::Section *mine = elf.section(".mine");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(elf.read(mine->offset, 8), f + 8);
  EXPECT_EQ(elf.read(mine->offset + 8, 8), f);

  for (const char *bad : {"b.o: relocation R_SPARC_32 against a local symbol",
                          "c.o: relocation R_SPARC_UA32 against 'g'"}) {
    SCOPED_TRACE(bad);
    r = run_shell(dir, m + "-o bad.so " + std::string(bad, 3));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string(bad) +
                         " is a word narrower than an address, which cannot hold an address of "
                         "64-bit position-independent output; recompile with -fPIC"),
              std::string::npos)
        << r.err;
  }
}

void put_be(std::string *s, uint64_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * (n - 1 - i)));
}

// The header of the output: machine and flags merged from the inputs'.
TEST(Sparc, HeaderFlagsAreMerged) {
  SKIP_WITHOUT_SPARC_TOOLS();
  ScratchDir dir;
  dir.write("a.s", ".text\n.globl _start\n_start:\n  retl\n  nop\n");
  dir.write("b.s", ".text\n.globl other\nother:\n  retl\n  nop\n");
  for (const bool m32 : {false, true}) {
    const std::string t = m32 ? target32 : target64;
    const std::string s = m32 ? "32" : "64";
    ASSERT_EQ(run_shell(dir, "clang " + t + " -c a.s -o a" + s + ".o && clang " + t +
                                 " -c b.s -o b" + s + ".o")
                  .status,
              0);
  }
  // Each object made with the given machine (0: as made) and flags.
  auto make = [&](const std::string &name, const std::string &from, bool m32, int machine,
                  uint32_t flags) {
    std::string bytes = read_file(dir.file(from));
    if (machine != 0) put_be(&bytes, 18, machine, 2);
    put_be(&bytes, m32 ? 36 : 48, flags, 4);
    dir.write(name, bytes);
  };
  struct Case {
    const char *name;
    bool m32;
    int machine_a, machine_b;
    uint32_t flags_a, flags_b;
    int machine;  // of the output
    uint32_t flags;
  };
  const Case cases[] = {
      {"RMO then PSO", false, 0, 0, 2, 1, 43, 1},
      {"PSO then RMO", false, 0, 0, 1, 2, 43, 1},
      {"TSO after the first", false, 0, 0, 2, 0, 43, 0},
      {"extension bits only from later objects", false, 0, 0, 0x2, 0x40a02, 43, 0xa02},
      {"first object's flags whole", false, 0, 0, 0x40001, 0x1, 43, 0x40001},
      {"32-bit plain", true, 2, 2, 0, 0, 2, 0},
      {"32-bit with V9 code second", true, 2, 18, 0, 0x100, 18, 0x100},
      {"32-bit with V9 code first", true, 18, 2, 0x100, 0, 18, 0x100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = c.m32 ? "32" : "64";
    make("x.o", "a" + s + ".o", c.m32, c.machine_a, c.flags_a);
    make("y.o", "b" + s + ".o", c.m32, c.machine_b, c.flags_b);
    ASSERT_TRUE(mandrel_links(dir, "-m elf" + s + "_sparc -static -o out x.o y.o"));
    const Elf elf(dir.file("out"));
    EXPECT_EQ(elf.machine(), c.machine);
    EXPECT_EQ(elf.flags(), c.flags);
  }
  // Little-endian data in a big-endian object.
  make("x.o", "a64.o", false, 0, 0x800000);
  const run_result r = run_mandrel(dir, "-m elf64_sparc -static -o out2 x.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("x.o: little endian elf flag set on BE object"), std::string::npos)
      << r.err;
}

// Register declarations, made from absolute symbols of clang objects whose
// type is turned into STT_REGISTER: one output symbol per register, one
// DT_SPARC_REGISTER entry, the conflicts and bad registers reported.
TEST(Sparc, RegisterDeclarations) {
  SKIP_WITHOUT_SPARC_TOOLS();
  ScratchDir dir;
  // An object declaring register `reg` under `name` (empty: a scratch
  // declaration), made from a symbol "r" of value reg.
  auto declare = [&](const std::string &object, const std::string &name, int reg,
                     bool undefined = false) {
    dir.write("d.s", ".text\n.globl _start" + object.substr(0, 1) + "\n_start" +
                         object.substr(0, 1) + ":\n  retl\n  nop\n.globl r\n.set r, " +
                         std::to_string(reg) + "\n");
    if (run_shell(dir, std::string("clang ") + target64 + " -c d.s -o d.o").status != 0)
      return false;
    std::string bytes = read_file(dir.file("d.o"));
    const Elf elf(dir.file("d.o"));
    const cross_elf::Section *symtab = elf.section(".symtab");
    const std::vector<cross_elf::Sym> syms = elf.symbols();
    for (size_t i = 0; i < syms.size(); ++i) {
      if (syms[i].name != "r") continue;
      const uint64_t at = symtab->offset + 24 * i;
      bytes[at + 4] = static_cast<char>((1 << 4) | 13);  // global, STT_REGISTER
      if (undefined) put_be(&bytes, at + 6, 0, 2);      // SHN_UNDEF
      if (name.empty()) {
        put_be(&bytes, at, 0, 4);  // the empty name at the string table's start
      } else if (name != "r") {
        return false;
      }
    }
    dir.write(object, bytes);
    return true;
  };
  ASSERT_TRUE(declare("a.o", "r", 7));
  ASSERT_TRUE(declare("b.o", "r", 7));
  ASSERT_TRUE(declare("c.o", "", 2));
  dir.write("main.s", ".text\n.globl _start\n_start:\n  retl\n  nop\n");
  ASSERT_EQ(run_shell(dir, std::string("clang ") + target64 + " -c main.s -o main.o").status, 0);
  const std::string m = quote(mandrel_path()) + " -m elf64_sparc ";
  run_result r = run_shell(dir, m + "-shared -o lib.so a.o b.o main.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const Elf lib(dir.file("lib.so"));
  int count = 0;
  for (const cross_elf::Sym &s : lib.symbols())
    if ((s.info & 0xf) == 13) {
      ++count;
      EXPECT_EQ(s.name, "r");
      EXPECT_EQ(s.value, 7u);
      EXPECT_EQ(s.shndx, 0xfff1);  // SHN_ABS
    }
  EXPECT_EQ(count, 1);
  // The declaration ends both symbol tables.
  for (const char *table : {".symtab", ".dynsym"}) {
    SCOPED_TRACE(table);
    const std::vector<cross_elf::Sym> syms = lib.symbols(table);
    ASSERT_FALSE(syms.empty());
    EXPECT_EQ(syms.back().name, "r");
    EXPECT_EQ(syms.back().info, (1 << 4) | 13);  // global, STT_REGISTER
    EXPECT_EQ(syms.back().value, 7u);
    EXPECT_EQ(syms.back().shndx, 0xfff1);
    int registers = 0;
    for (const cross_elf::Sym &sym : syms) registers += (sym.info & 0xf) == 13;
    EXPECT_EQ(registers, 1);
  }
  int tags = 0;
  for (const auto &d : lib.dynamic())
    if (d.first == 0x70000001) {
      ++tags;
      EXPECT_EQ(d.second, 7u);
    }
  EXPECT_EQ(tags, 1);

  // The same register under another name: the scratch one printed so.
  ASSERT_TRUE(declare("s.o", "", 7));
  r = run_shell(dir, m + "-shared -o bad.so a.o s.o");
  expect_refused(dir, r,
                 "s.o: register %g7 declared as '#scratch'; previously declared as 'r' in a.o",
                 "bad.so");
  ASSERT_TRUE(declare("e.o", "r", 5));
  r = run_shell(dir, m + "-shared -o bad.so e.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("e.o: only registers %g[2367] can be declared using STT_REGISTER"),
            std::string::npos)
      << r.err;
  // An undefined scratch declaration keeps its register's number in both
  // symbol tables.
  ASSERT_TRUE(declare("u.o", "", 2, true));
  r = run_shell(dir, m + "-shared -o scratch.so u.o main.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const Elf scratch(dir.file("scratch.so"));
  for (const char *table : {".symtab", ".dynsym"}) {
    SCOPED_TRACE(table);
    const std::vector<cross_elf::Sym> syms = scratch.symbols(table);
    ASSERT_FALSE(syms.empty());
    EXPECT_EQ(syms.back().info, (1 << 4) | 13);
    EXPECT_EQ(syms.back().value, 2u);
    EXPECT_EQ(syms.back().shndx, 0);
  }
  // A shared library's declarations are not the output's.
  r = run_shell(dir, m + "-shared -o use.so main.o lib.so");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Elf(dir.file("use.so")).dynamic_value(0x70000001).has_value());
}

// A good object with one field of its relocation section overwritten.
TEST(Sparc, DamagedRelocationSectionsAreRefused) {
  SKIP_WITHOUT_SPARC_TOOLS();
  ScratchDir dir;
  Rela_data_object a;
  ASSERT_TRUE(a.assemble(dir,
                         ".text\n.globl _start\n_start:\n  sethi %hi(d), %g1\n  retl\n  nop\n"
                         ".data\nd:\n  .xword _start\n  .xword _start\n",
                         std::string("clang ") + target64 + " -c a.s -o a.o"));
  std::vector<Damaged_field_case> cases = a.common_damages(32 /* R_SPARC_64 */);
  cases.push_back({"dynamic type in an object", a.record + 8, (uint64_t{1} << 32) | 20, 8,
                   "unexpected reloc 20 in object file"});
  cases.push_back(
      {"type without meaning", a.record + 8, (uint64_t{1} << 32) | 86, 8, "unsupported reloc 86"});
  expect_damaged_fields_refused(dir, a.bytes, a.header_offset, cases,
                                quote(mandrel_path()) + " -m elf64_sparc -static ");
}

}  // namespace
