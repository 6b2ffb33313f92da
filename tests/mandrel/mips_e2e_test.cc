// The MIPS back end end to end: C programs compiled by clang for o32 (both
// byte orders) and n64, linked statically by mandrel against the cross C
// library on the driver's own line and run under qemu-user; the merged
// header flags, the ABI-flags and register-information sections and their
// segments checked by the tests' own reader; the header-flag merge rules
// as a table of objects whose e_flags the test patches; damaged MIPS
// sections refused with one message; MIPS16 code, which no compiler here
// writes objects for, from objects the tests' writer makes, proven by the
// bytes of the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel/elf_object_writer.h"
#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"
#include "vyn/elf32_reader.h"

namespace {

// An ABI's statically linked programs: the harness's compile, link and run
// lines (its link is static), with the cross C library's root and the
// emulator that the test needs to find.
struct Abi : Cross_target {
  const char *name;
  const char *sysroot;
  const char *qemu;
};

const Abi o32el = {{"--target=mipsel-linux-gnu -fintegrated-as", "-static",
                    "timeout 20 qemu-mipsel"},
                   "o32 little-endian", "/usr/mipsel-linux-gnu", "qemu-mipsel"};
const Abi o32be = {{"--target=mips-linux-gnu -fintegrated-as", "-static", "timeout 20 qemu-mips"},
                   "o32 big-endian", "/usr/mips-linux-gnu", "qemu-mips"};
const Abi n64el = {{"--target=mips64el-linux-gnuabi64 -fintegrated-as", "-static",
                    "timeout 20 qemu-mips64el"},
                   "n64 little-endian", "/usr/mips64el-linux-gnuabi64", "qemu-mips64el"};
const Abi n64be = {{"--target=mips64-linux-gnuabi64 -fintegrated-as", "-static",
                    "timeout 20 qemu-mips64"},
                   "n64 big-endian", "/usr/mips64-linux-gnuabi64", "qemu-mips64"};
const Abi n32el = {{"--target=mips64el-linux-gnuabi64 -mabi=n32 -fintegrated-as", "-static",
                    "timeout 20 qemu-mipsn32el"},
                   "n32 little-endian", "/usr/mips64el-linux-gnuabi64/lib32/..", "qemu-mipsn32el"};

// Why an ABI's programs cannot be built and run here, or "".
std::string missing(const Abi &abi) {
  ScratchDir dir;
  if (!exists(std::string(abi.sysroot) + "/lib/libc.a") &&
      !exists(std::string(abi.sysroot) + "/lib64/libc.a") &&
      !exists(std::string(abi.sysroot) + "/lib32/libc.a"))
    return std::string("no cross C library in ") + abi.sysroot;
  if (run_shell(dir, std::string("command -v ") + abi.qemu).status != 0)
    return std::string(abi.qemu) + " is not installed";
  return "";
}

std::string cc(const Abi &abi) { return "clang " + abi.target_flags; }

constexpr char program_source[] = R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
__thread int counter = 7;
static __thread int local_step = 5;
extern __thread int other_tls;
int other_value(int);
static int cmp(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }
double scale(double x) { return x * 1.5; }
int main(int argc, char **argv) {
  int a[5] = {5, 3, 9, 1, 7};
  qsort(a, 5, sizeof a[0], cmp);
  char *p = malloc(32);
  strcpy(p, "abc");
  strcat(p, "def");
  counter += local_step;
  other_tls += 2;
  printf("%d %d %d %s %g %d %d\n", a[0], a[4], counter, p, scale(argc), other_value(3),
         other_tls);
  return 0;
}
)";

constexpr char other_source[] = R"(__thread int other_tls = 40;
static const char table[] = "0123456789";
static int big[20000];
int other_value(int x) { big[x * 1000] = x; return table[x] - '0' + big[3000] + x; }
)";

constexpr char expected_output[] = "1 9 12 abcdef 1.5 9 42\n";

struct Program_case {
  const Abi *abi;
  const char *flags;
};

// Non-PIC callers reach the library's PIC functions through LA25 stubs.
const Program_case o32_cases[] = {
    {&o32el, "-O1 -fPIC"}, {&o32el, "-O0 -fno-pic"}, {&o32be, "-O2 -fno-pic"},
};
const Program_case new_abi_cases[] = {
    {&n64el, "-O0 -fPIC"}, {&n64be, "-O2"}, {&n32el, "-O1"},
};

template <size_t n>
void link_and_run(const Program_case (&cases)[n]) {
  Present_targets present;
  for (const Program_case &c : cases) {
    SCOPED_TRACE(std::string(c.abi->name) + " " + c.flags);
    if (!present.here(missing(*c.abi))) continue;
    ScratchDir dir;
    dir.write("main.c", program_source);
    dir.write("other.c", other_source);
    ASSERT_EQ(run_shell(dir, cc(*c.abi) + " " + c.flags + " -c main.c other.c").status, 0);
    ASSERT_TRUE(linked_quietly(run_shell(dir, c.abi->link("main.o other.o -o prog"))));
    const run_result run = c.abi->run(dir, "prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected_output);
  }
  SKIP_IF_NONE_PRESENT(present);
}

TEST(MipsE2e, StaticO32ProgramsRun) { link_and_run(o32_cases); }
TEST(MipsE2e, StaticN64AndN32ProgramsRun) { link_and_run(new_abi_cases); }

// Hidden symbols that position-independent code reaches through the GOT
// take its local entries: the output's symbol table lists them among its
// locals, defined or (a weak reference the C library makes) not, so that
// a static link with --emit-relocs, whose relocations name them, links;
// the program runs and keeps its relocation sections.
TEST(MipsE2e, StaticEmitRelocsKeepsGotLocalSymbols) {
  const char main_c[] = R"(#include <stdio.h>
__attribute__((visibility("hidden"))) int hidden_twice(int x);
__attribute__((visibility("hidden"))) extern int hidden_data;
int main(void) { printf("%d\n", hidden_twice(hidden_data)); return 0; }
)";
  const char other_c[] = R"(__attribute__((visibility("hidden"))) int hidden_data = 20;
__attribute__((visibility("hidden"))) int hidden_twice(int x) { return 2 * x + 1; }
)";
  Present_targets present;
  for (const Abi *abi : {&o32el, &o32be, &n64el, &n64be, &n32el}) {
    SCOPED_TRACE(abi->name);
    if (!present.here(missing(*abi))) continue;
    ScratchDir dir;
    ASSERT_FALSE(abi->compile(dir, {{"main.c", main_c}, {"other.c", other_c}}, "-O1 -fPIC").empty());
    ASSERT_TRUE(linked_quietly(
        run_shell(dir, abi->link("main.o other.o -Wl,--emit-relocs -o prog"))));
    abi->expect_runs(dir, "prog", "41\n");
    const cross_elf::Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    EXPECT_TRUE(elf.section(".rel.text") != nullptr || elf.section(".rela.text") != nullptr);
    for (const char *name : {"hidden_twice", "hidden_data"}) {
      const std::optional<cross_elf::Sym> sym = elf.symbol(name);
      ASSERT_TRUE(sym.has_value()) << name;
      EXPECT_EQ(sym->bind(), 0) << name;  // STB_LOCAL
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// Code without abicalls reaches its small data GP-relative; the C
// library's GOT is tens of kilobytes, so the small-data sections must
// follow it, where _gp (0x7ff0 into the GOT) reaches them.
TEST(MipsE2e, NonAbicallsSmallDataIsInReachOfGp) {
  constexpr char source[] = R"(#include <stdio.h>
int small_a = 5;
static int small_b = 7;
int small_c;
static short small_d;
int main(void) {
  small_c = small_a + small_b;
  small_d = (short)(small_c * 2);
  printf("%d %d %d %d\n", small_a, small_b, small_c, small_d);
  return 0;
}
)";
  Present_targets present;
  for (const Abi *abi : {&o32el, &o32be}) {
    SCOPED_TRACE(abi->name);
    if (!present.here(missing(*abi))) continue;
    ScratchDir dir;
    dir.write("small.c", source);
    ASSERT_EQ(
        run_shell(dir, cc(*abi) + " -O1 -fno-pic -mno-abicalls -G8 -c small.c").status, 0);
    ASSERT_TRUE(linked(run_shell(dir, abi->link("small.o -o prog"))));
    const run_result run = abi->run(dir, "prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "5 7 12 24\n");
  }
  SKIP_IF_NONE_PRESENT(present);
}

// The MIPS parts of an o32 output, read by the tests' own reader.
TEST(MipsE2e, StaticOutputCarriesMipsSections) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("main.c", program_source);
  dir.write("other.c", other_source);
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -c main.c other.c").status, 0);
  ASSERT_TRUE(linked(run_shell(dir, o32el.link("main.o other.o -o prog"))));
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.machine, 8);
  const uint32_t e_flags = img.get<uint32_t>(36);
  EXPECT_EQ(e_flags & 0xf000, 0x1000u) << "o32 ABI";
  EXPECT_NE(e_flags & 0x4, 0u) << "abicalls";
  EXPECT_EQ(e_flags & 0xf0000000, 0x70000000u) << "mips32r2";
  EXPECT_EQ(static_cast<unsigned char>(img.bytes[8]), 0) << "ABI version of a static program";

  const elf32_section *abiflags = img.section(".MIPS.abiflags");
  const elf32_section *reginfo = img.section(".reginfo");
  const elf32_section *got = img.section(".got");
  ASSERT_NE(abiflags, nullptr);
  ASSERT_NE(reginfo, nullptr);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(abiflags->size, 24u);
  EXPECT_EQ(reginfo->size, 24u);
  EXPECT_EQ(img.get<uint16_t>(abiflags->offset), 0) << "version";
  EXPECT_EQ(static_cast<unsigned char>(img.bytes[abiflags->offset + 2]), 32) << "ISA level";
  EXPECT_EQ(static_cast<unsigned char>(img.bytes[abiflags->offset + 3]), 2) << "ISA revision";
  EXPECT_EQ(static_cast<unsigned char>(img.bytes[abiflags->offset + 4]), 1) << "32-bit GPRs";
  bool abiflags_segment = false, reginfo_segment = false;
  for (const elf32_segment &s : img.segments) {
    if (s.type == 0x70000003 && s.vaddr == abiflags->addr && s.filesz == 24) abiflags_segment = true;
    if (s.type == 0x70000000 && s.vaddr == reginfo->addr && s.filesz == 24) reginfo_segment = true;
  }
  EXPECT_TRUE(abiflags_segment);
  EXPECT_TRUE(reginfo_segment);
  // _gp lies 0x7ff0 into the GOT, and .reginfo records it.
  const elf32_sym *gp = img.symbol("_gp");
  ASSERT_NE(gp, nullptr);
  EXPECT_EQ(gp->value, got->addr + 0x7ff0);
  EXPECT_EQ(img.get<uint32_t>(reginfo->offset + 20), gp->value);
  // The two reserved words open the GOT.
  EXPECT_EQ(img.get<uint32_t>(got->offset), 0u);
  EXPECT_EQ(img.get<uint32_t>(got->offset + 4), 0x80000000u);
  // Input .reginfo and .MIPS.abiflags sections are not copied as they are.
  int count = 0;
  for (const elf32_section &s : img.sections) count += s.type == 0x70000006 || s.type == 0x7000002a;
  EXPECT_EQ(count, 2);
}

// Two objects without the C library; the second one's e_flags patched.
class MipsFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(missing(o32el));
    dir_.write("a.c", "int b(void); void __start(void) { b(); }\n");
    dir_.write("b.c", "int b(void) { return 1; }\n");
    ASSERT_EQ(run_shell(dir_, cc(o32el) + " -O1 -c a.c b.c").status, 0);
    b_ = read_file(dir_.file("b.o"));
    ASSERT_GE(b_.size(), 52u);
    std::memcpy(&b_flags_, b_.data() + 36, 4);
  }
  // Links a.o with b.o carrying `flags`; the output's e_flags in *out.
  run_result link(uint32_t flags, uint32_t *out) {
    std::string patched = b_;
    std::memcpy(&patched[36], &flags, 4);
    dir_.write("patched.o", patched);
    const run_result r = run_mandrel(dir_, "-static -o prog a.o patched.o");
    const std::string image = read_file(dir_.file("prog"));
    if (r.status == 0 && image.size() >= 52) std::memcpy(out, image.data() + 36, 4);
    return r;
  }
  ScratchDir dir_;
  std::string b_;
  uint32_t b_flags_ = 0;
};

TEST_F(MipsFlags, MergeRulesAndMessages) {
  const uint32_t base = b_flags_;
  struct Case {
    const char *name;
    uint32_t set, clear;
    const char *message;  // "" when the link succeeds without one
    bool fails;
  };
  const Case cases[] = {
      {"equal flags", 0, 0, "", false},
      {"noreorder and xgot differ only", 0x8, 0x1, "", false},
      {"non-abicalls object", 0, 0x6, "linking abicalls files with non-abicalls files", false},
      {"64-bit object", 0x20000000, 0xf000f000, "linking 32-bit code with 64-bit code", true},
      {"unrelated machine", 0x00920000, 0, "linking mips:5900 module with previous mips:isa32r2 modules", true},
      {"ABI mismatch", 0x2000, 0xf000, "ABI mismatch: linking O64 module with previous O32 modules", true},
      {"NaN encoding", 0x400, 0, "linking -mnan=2008 module with previous -mnan=legacy modules", true},
      {"FP register width", 0x200, 0, "linking -mfp64 module with previous -mfp32 modules", true},
      {"other flag bits", 0x40, 0, "uses different e_flags (0x1040) fields than previous modules (0x1000)", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t out = 0;
    const run_result r = link((base & ~c.clear) | c.set, &out);
    EXPECT_EQ(r.status, c.fails ? 1 : 0) << r.err;
    if (*c.message == '\0')
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(std::string("patched.o: ") + c.message), std::string::npos) << r.err;
    if (!c.fails) {
      // Later objects never change the bits that must agree.
      EXPECT_EQ(out & 0xfffffff8, base & 0xfffffff8);
    }
  }
}

TEST_F(MipsFlags, ExtendingMachineAndAsesReachTheOutput) {
  uint32_t out = 0;
  // An Octeon object extends mips32r2 through mips64r2; a MIPS16 object's
  // ASE accumulates.
  const run_result r = link(b_flags_ | 0x008b0000 | 0x04000000, &out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(out & 0x00ff0000, 0x008b0000u);
  EXPECT_EQ(out & 0x0f000000, 0x04000000u);
  const run_result clash = link(b_flags_ | 0x02000000, &out);
  EXPECT_EQ(clash.status, 0) << clash.err;
  const std::string first = read_file(dir_.file("a.o"));
  std::string a16 = first;
  uint32_t a_flags;
  std::memcpy(&a_flags, a16.data() + 36, 4);
  a_flags |= 0x04000000;
  std::memcpy(&a16[36], &a_flags, 4);
  dir_.write("a16.o", a16);
  std::string bmm = b_;
  const uint32_t mm = b_flags_ | 0x02000000;
  std::memcpy(&bmm[36], &mm, 4);
  dir_.write("bmm.o", bmm);
  const run_result ase = run_mandrel(dir_, "-static -o prog a16.o bmm.o");
  EXPECT_EQ(ase.status, 1);
  EXPECT_NE(ase.err.find("bmm.o: ASE mismatch: linking microMIPS module with previous MIPS16 "
                         "modules"),
            std::string::npos)
      << ase.err;
}

// Offset of the section header of the first section of `type` in an
// ELF32 little-endian object, or 0.
uint32_t section_header_of_type(const std::string &obj, uint32_t type) {
  const elf32_image img = read_elf32(obj);
  const uint32_t shoff = img.get<uint32_t>(32);
  for (size_t i = 0; i < img.sections.size(); ++i)
    if (img.sections[i].type == type) return shoff + 40 * static_cast<uint32_t>(i);
  return 0;
}

TEST_F(MipsFlags, DamagedMipsSectionsAreRefused) {
  struct Case {
    const char *name;
    uint32_t type;
    uint32_t size;  // new sh_size
    uint16_t version;  // written at the section's start when not 0
    const char *message;
    bool alone;  // the only message
  };
  const Case cases[] = {
      {"short register information", 0x70000006, 8, 0,
       "section .reginfo is too small for its register information", true},
      {"short ABI flags", 0x7000002a, 20, 0, "section .MIPS.abiflags is too small for its ABI flags", true},
      {"ABI flags of another version", 0x7000002a, 24, 3,
       ".MIPS.abiflags section has unsupported version 3", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string patched = b_;
    const uint32_t sh = section_header_of_type(patched, c.type);
    ASSERT_NE(sh, 0u);
    std::memcpy(&patched[sh + 20], &c.size, 4);
    if (c.version != 0) {
      uint32_t off;
      std::memcpy(&off, patched.data() + sh + 16, 4);
      std::memcpy(&patched[off], &c.version, 2);
    }
    dir_.write("bad.o", patched);
    run_shell(dir_, "rm -f prog");
    const run_result r = run_mandrel(dir_, "-static -o prog a.o bad.o");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("bad.o: ") + c.message), std::string::npos) << r.err;
    if (c.alone) EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(exists(dir_.file("prog")));
  }
}

// A non-PIC caller of a PIC function in another object jumps to the
// function's LA25 stub, which sets register 25 and jumps on.
TEST(MipsE2e, NonPicCallersUseLa25Stubs) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("caller.c", "int pic_fn(int); int use(int x) { return pic_fn(x) + 1; }\n"
                        "void __start(void) { use(1); }\n");
  dir.write("callee.c", "int pic_fn(int x) { return x * 3; }\n");
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fno-pic -c caller.c").status, 0);
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fPIC -c callee.c").status, 0);
  ASSERT_TRUE(mandrel_links(dir, "-static -o prog caller.o callee.o"));
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const elf32_sym *fn = img.symbol("pic_fn");
  const elf32_sym *stub = img.symbol(".pic.pic_fn");
  ASSERT_NE(fn, nullptr);
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(stub->size, 16u);
  EXPECT_EQ(stub->info, 0x02) << "local function";
  const std::string words = img.at(stub->value, 16);
  ASSERT_EQ(words.size(), 16u);
  uint32_t w[4];
  std::memcpy(w, words.data(), 16);
  EXPECT_EQ(w[0], 0x3c190000 | (((fn->value + 0x8000) >> 16) & 0xffff));
  EXPECT_EQ(w[1], 0x08000000 | ((fn->value >> 2) & 0x3ffffff));
  EXPECT_EQ(w[2], 0x27390000 | (fn->value & 0xffff));
  EXPECT_EQ(w[3], 0u);
  // The caller's jal reaches the stub, not the function.
  const elf32_sym *use = img.symbol("use");
  ASSERT_NE(use, nullptr);
  const std::string code = img.at(use->value, use->size);
  bool jumps_to_stub = false, jumps_to_fn = false;
  for (size_t i = 0; i + 4 <= code.size(); i += 4) {
    uint32_t insn;
    std::memcpy(&insn, code.data() + i, 4);
    if ((insn >> 26) != 3) continue;  // jal
    const uint32_t target = ((use->value + static_cast<uint32_t>(i) + 4) & 0xf0000000) |
                            ((insn & 0x3ffffff) << 2);
    jumps_to_stub |= target == stub->value;
    jumps_to_fn |= target == fn->value;
  }
  EXPECT_TRUE(jumps_to_stub);
  EXPECT_FALSE(jumps_to_fn);
}

// e_entry carries the ISA bit of the symbol that gives it, chosen by -e
// or by default; EI_ABIVERSION is 1 for a non-PIC abicalls executable.
TEST(MipsE2e, EntryIsaBitAndAbiVersion) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("entry.c", "__attribute__((micromips)) int mm_entry(void) { return 5; }\n"
                       "int __start(void) { return 6; }\n");
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fno-pic -c entry.c").status, 0);
  struct Case {
    const char *name;
    const char *options;
    const char *symbol;
    uint32_t isa_bit;
  };
  const Case cases[] = {
      {"default entry", "", "__start", 0},
      {"microMIPS entry named by -e", "-e mm_entry", "mm_entry", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mandrel_links(dir, "-static " + std::string(c.options) + " -o prog entry.o"));
    const elf32_image img = read_elf32(read_file(dir.file("prog")));
    ASSERT_TRUE(img.ok);
    const elf32_sym *sym = img.symbol(c.symbol);
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(img.get<uint32_t>(24), sym->value + c.isa_bit);
    EXPECT_EQ(static_cast<unsigned char>(img.bytes[8]), 1);
  }
}

TEST(MipsE2e, StaticCxxExceptions) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("main.cc", R"(#include <cstdio>
#include <stdexcept>
#include <string>
struct Err : std::runtime_error { int n; Err(int n) : std::runtime_error("boom"), n(n) {} };
void thrower(int n) { if (n > 3) throw Err(n); }
int main() {
  try { thrower(5); } catch (const Err &e) { std::printf("caught n=%d %s\n", e.n, e.what()); }
  std::string s = "done";
  std::printf("%s\n", s.c_str());
  return 0;
}
)");
  if (run_shell(dir, "clang++ " + o32el.target_flags + " -O1 -c main.cc").status != 0)
    GTEST_SKIP() << "no cross C++ library headers";
  ASSERT_TRUE(linked(run_shell(dir, o32el.link("main.o -o prog", true))));
  const run_result run = o32el.run(dir, "prog");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "caught n=5 boom\ndone\n");
}

// Relocations the back end refuses: one message naming the object, status
// 1, no output.
TEST(MipsE2e, RefusedRelocationsAndLinks) {
  SKIP_WITHOUT(missing(o32el));
  struct Case {
    const char *name;
    const char *source;
    const char *options;
    const char *message;
  };
  const Case cases[] = {
      {"high part without its low part",
       "int sym_a; void f(void) { __asm__ volatile(\"lui $2, %hi(sym_a)\"); }\n",
       "-static", "Can't find matching LO16 reloc"},
      {"local GOT16 without its low part",
       "__attribute__((used)) static int lv = 3;\n"
       "void f(void) { __asm__ volatile(\"lw $2, %got(lv)($28)\"); }\n",
       "-static", "error: Can't find matching LO16 reloc"},
      {"call through the GOT to a local function",
       "__attribute__((used)) static int local_fn(void) { return 1; }\n"
       "void f(void) { __asm__ volatile(\"lw $25, %call16(local_fn)($28)\"); }\n",
       "-static", "t.o: CALL16 reloc at 0x8 not against global symbol \n"},
      {"local address in read-only data of a shared object",
       "static int x;\nint *const p = &x;\n", "-shared",
       "t.o: relocation R_MIPS_32 against a local symbol cannot be used in "
       "position-independent output; recompile with -fPIC\n"},
      {"local address in read-only data of a position-independent executable",
       "static int x;\nint *const p = &x;\n", "-pie",
       "t.o: relocation R_MIPS_32 against a local symbol cannot be used in "
       "position-independent output; recompile with -fPIC\n"},
      {"GNU hash table", "int f(void) { return 1; }\n", "-shared --hash-style=gnu",
       "error: .gnu.hash is incompatible with the MIPS ABI\n"},
      {"jump to a hidden function in a position-independent executable",
       "__attribute__((visibility(\"hidden\"))) int hf(void);\n"
       "int g(void) { return hf() + 1; }\n"
       "__asm__(\".section .text.h,\\\"ax\\\",@progbits\\n.globl hf\\n.hidden hf\\n\"\n"
       "        \"hf:\\n jr $ra\\n nop\\n.text\\n\");\n",
       "-pie",
       "t.o: relocation R_MIPS_26 against 'hf' cannot be used in position-independent output; "
       "recompile with -fPIC\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("t.c", std::string(c.source) + "void __start(void) {}\n");
    ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fno-pic -c t.c").status, 0);
    const run_result r = run_mandrel(dir, std::string(c.options) + " -o out t.o");
    expect_refused_alone(dir, r, c.message, "out");
  }
}

// The halfwords of a 32-bit microMIPS instruction at `addr`, as one word.
uint32_t micromips_word(const elf32_image &img, uint32_t addr) {
  const std::string b = img.at(addr, 4);
  if (b.size() != 4) return 0;
  uint16_t h[2];
  std::memcpy(h, b.data(), 4);
  return static_cast<uint32_t>(h[0]) << 16 | h[1];
}

// Calls between standard and microMIPS code become JALX (opcodes 29 and
// 60) aimed at the callee's word address; microMIPS high and low parts
// land in the shuffled fields.  Mixed programs do not run under qemu-user,
// so the bytes are the proof.
TEST(MipsE2e, MicromipsCallsAndFields) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("standard.c", "int mm_fn(int);\nint counter;\n"
                          "int std_fn(int x) { return x + 1; }\n"
                          "void __start(void) { counter = mm_fn(3); }\n");
  dir.write("micro.c", "int std_fn(int);\nextern int counter;\n"
                       "__attribute__((micromips)) int mm_fn(int x) {\n"
                       "  int s = 0;\n"
                       "  for (int i = 0; i < x; ++i) s += std_fn(i) + counter;\n"
                       "  return s;\n}\n");
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fno-pic -c standard.c micro.c").status, 0);
  ASSERT_TRUE(mandrel_links(dir, "-static -o prog standard.o micro.o"));
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const elf32_sym *mm = img.symbol("mm_fn");
  const elf32_sym *std_fn = img.symbol("std_fn");
  const elf32_sym *start = img.symbol("__start");
  const elf32_sym *counter = img.symbol("counter");
  ASSERT_TRUE(mm && std_fn && start && counter);
  // Standard code: one JALX to mm_fn.
  int jalx = 0;
  for (uint32_t a = start->value; a + 4 <= start->value + start->size; a += 4) {
    uint32_t w;
    const std::string b = img.at(a, 4);
    std::memcpy(&w, b.data(), 4);
    if ((w >> 26) == 29) {
      ++jalx;
      EXPECT_EQ(((a + 4) & 0xf0000000) | ((w & 0x3ffffff) << 2), mm->value);
    }
    EXPECT_NE(w >> 26, 3u) << "a plain jal to microMIPS code";
  }
  EXPECT_EQ(jalx, 1);
  // microMIPS code: JALX (60) to std_fn, and the two halves of &counter.
  int mm_jalx = 0, hi = 0, lo = 0;
  for (uint32_t a = mm->value; a + 4 <= mm->value + mm->size; a += 2) {
    const uint32_t v = micromips_word(img, a);
    if ((v >> 26) == 60 && (((a + 4) & 0xf0000000) | ((v & 0x3ffffff) << 2)) == std_fn->value)
      ++mm_jalx;
    if ((v >> 26) == 0x10 && (v & 0xffff) == ((counter->value + 0x8000) >> 16)) ++hi;  // lui
    if ((v & 0xffff) == (counter->value & 0xffff)) ++lo;
  }
  EXPECT_EQ(mm_jalx, 1);
  EXPECT_GE(hi, 1);
  EXPECT_GE(lo, 1);
}

// Standard PIC code that takes a microMIPS function's address and calls
// it through the GOT finds the function's GOT word odd, so that jalr
// switches the ISA.
TEST(MipsE2e, GotWordOfMicromipsFunctionCarriesIsaBit) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("mm.c", "__attribute__((micromips)) int mmf(int x) { return x + 1; }\n");
  dir.write("caller.c", "int mmf(int);\nint (*get(void))(int) { return mmf; }\n"
                        "int call(int x) { return mmf(x); }\nvoid __start(void) { for (;;) {} }\n");
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fPIC -c mm.c caller.c").status, 0);
  ASSERT_TRUE(mandrel_links(dir, "-static -o prog mm.o caller.o"));
  const cross_elf::Elf prog(dir.file("prog"));
  ASSERT_TRUE(prog.ok());
  const std::optional<cross_elf::Sym> mmf = prog.symbol("mmf");
  const cross_elf::Section *got = prog.section(".got");
  ASSERT_TRUE(mmf && got);
  int odd = 0, even = 0;
  for (uint64_t a = got->addr; a + 4 <= got->addr + got->size; a += 4) {
    odd += prog.word_at(a, 4) == (mmf->value | 1);
    even += prog.word_at(a, 4) == (mmf->value & ~1ULL);
  }
  EXPECT_EQ(odd, 1);
  EXPECT_EQ(even, 0);
}

// n64 objects carry their gp value in .MIPS.options records; a record
// smaller than its header or running past the section is refused.
TEST(MipsE2e, DamagedOptionRecordsAreRefused) {
  SKIP_WITHOUT(missing(n64el));
  ScratchDir dir;
  dir.write("a.c", "int b(void); void __start(void) { b(); }\n");
  dir.write("b.c", "int b(void) { return 1; }\n");
  ASSERT_EQ(run_shell(dir, cc(n64el) + " -O1 -c a.c b.c").status, 0);
  const std::string object = read_file(dir.file("b.o"));
  const test_elf::Elf elf = test_elf::Elf::from_bytes(object);
  const test_elf::Section *options = elf.section(".MIPS.options");
  ASSERT_NE(options, nullptr);
  ASSERT_GE(options->size, 8u);
  struct Case {
    const char *name;
    unsigned char record_size;
    const char *message;
  };
  const Case cases[] = {
      {"record smaller than its header", 4,
       "bad.o: Warning: bad `.MIPS.options' option size 4 smaller than its header"},
      {"record past the section", 0xf8,
       "bad.o: option record at offset 0 runs past the end of section .MIPS.options"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string patched = object;
    patched[options->offset + 1] = static_cast<char>(c.record_size);
    dir.write("bad.o", patched);
    run_shell(dir, "rm -f prog");
    const run_result r = run_mandrel(dir, "-static -o prog a.o bad.o");
    expect_refused_alone(dir, r, c.message, "prog");
  }

  // A names section index beyond the sections: the reader's message, and
  // the MIPS reading of the object stops quietly after it.
  std::string patched = object;
  uint16_t shnum = 0;
  std::memcpy(&shnum, &patched[0x3c], 2);
  const uint16_t shstrndx = shnum + 10;
  std::memcpy(&patched[0x3e], &shstrndx, 2);
  dir.write("bad.o", patched);
  for (const char *line : {" -static -o prog a.o bad.o", " -shared -o prog bad.o"}) {
    SCOPED_TRACE(line);
    run_shell(dir, "rm -f prog");
    const run_result r = run_shell(dir, quote(mandrel_path()) + line);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.o: bad shstrndx"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("prog")));
  }
}

// Calls through register 25 marked R_MIPS_JALR become branches (bal) when
// the callee lies in this module within a branch's reach; one to a
// function 256 KiB away stays a jalr; the program runs.
TEST(MipsE2e, JalrBecomesBalWithinReach) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("j.c", R"(#include <stdio.h>
__attribute__((noinline)) int twice(int x) { return 2 * x; }
static __attribute__((noinline)) int thrice(int x) { return 3 * x; }
__asm__(".section .text.far,\"ax\",@progbits\n.space 0x40000\n.text");
__attribute__((noinline, section(".text.far"))) int far_fn(int x) { return x + 100; }
int main(int argc, char **argv) {
  printf("%d %d %d\n", twice(argc + 20), thrice(argc), far_fn(argc));
  return 0;
}
)");
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fPIC -c j.c").status, 0);
  ASSERT_TRUE(linked(run_shell(dir, o32el.link("j.o -o prog"))));
  const run_result run = o32el.run(dir, "prog");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "42 3 101\n");
  const cross_elf::Elf prog(dir.file("prog"));
  ASSERT_TRUE(prog.ok());
  const std::optional<cross_elf::Sym> main_fn = prog.symbol("main"), twice = prog.symbol("twice"),
                                      thrice = prog.symbol("thrice"), far_fn = prog.symbol("far_fn");
  ASSERT_TRUE(main_fn && twice && thrice && far_fn);
  std::vector<uint64_t> bal_targets;
  int jalr = 0;
  for (uint64_t a = main_fn->value; a < main_fn->value + main_fn->size; a += 4) {
    const uint64_t w = prog.word_at(a, 4);
    if (w == 0x0320f809) ++jalr;
    if ((w >> 16) == 0x0411)
      bal_targets.push_back(a + 4 + static_cast<uint64_t>(static_cast<int16_t>(w & 0xffff)) * 4);
  }
  auto has = [&](uint64_t t) {
    return std::find(bal_targets.begin(), bal_targets.end(), t) != bal_targets.end();
  };
  EXPECT_TRUE(has(twice->value));
  EXPECT_TRUE(has(thrice->value));
  EXPECT_FALSE(has(far_fn->value));
  EXPECT_GE(jalr, 1) << "the far call keeps its jalr";
}

// A hand-made o32 object of standard and MIPS16 code (no compiler here
// writes MIPS16 objects), REL records with their addends in place.
struct Mips16_object {
  elf_writer::Object obj;
  std::string text;

  static constexpr uint32_t flags = 0x50001000 | 0x04000000;  // MIPS32, o32, MIPS16 ASE

  explicit Mips16_object(bool big_endian) {
    obj.machine = 8;
    obj.flags = flags;
    obj.big_endian = big_endian;
  }
  void word(uint32_t v) {
    text.resize(text.size() + 4);
    obj.put(&text, text.size() - 4, v, 4);
  }
  void halves(uint16_t h0, uint16_t h1) {
    text.resize(text.size() + 4);
    obj.put(&text, text.size() - 4, h0, 2);
    obj.put(&text, text.size() - 2, h1, 2);
  }
};

// Symbols of the object below, by their place in the list.
enum : uint32_t { m16_other = 1, std_fn, m16_fn, counter };

// Standard code calls MIPS16 code and back: R_MIPS_26 and R_MIPS16_26
// become JALX (opcodes 29 and 7) where the ISA changes and stay JAL where
// it does not, a final link writing the MIPS16 target in the ISA's order;
// MIPS16 EXTEND immediates of a REL high/low pair and of a gp-relative
// load are unshuffled, filled and shuffled back; addresses of MIPS16 code
// in data, in the GOT and in e_entry carry the ISA bit.  Both byte orders.
TEST(MipsE2e, Mips16CallsFieldsAndIsaBits) {
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    Mips16_object m(big_endian);
    m.word(0x0c000000);  // std_fn: jal m16_fn
    m.word(0);
    m.word(0x03e00008);  // jr $ra
    m.word(0);
    m.halves(0x1800, 0);       // m16_fn at 16: jal std_fn
    m.halves(0x1800, 0);       // jal m16_other
    m.halves(0xf000, 0x6b00);  // li $3, %hi(counter + 4)
    m.halves(0xf000, 0x4b04);  // addiu $3, %lo(counter + 4)
    m.halves(0xf000, 0x9b40);  // lw $2, %gprel(counter)
    m.halves(0xe820, 0x6500);  // m16_other at 36: jr $ra; nop
    m.word(0x8f820000);        // lw $2, %got(m16_fn)($gp)
    elf_writer::Section text{".text", 1, 6, m.text, 4, {}, true};
    text.relas = {{0, m16_fn, 4, 0},
                  {16, std_fn, 100, 0},
                  {20, m16_other, 100, 0},
                  {24, counter, 104, 0},
                  {28, counter, 105, 0},
                  {32, counter, 101, 0},
                  {40, m16_fn, 9, 0}};
    std::string data(12, '\0');
    elf_writer::Section data_section{".sdata", 1, 0x10000003, data, 4, {}, true};
    data_section.relas = {{4, m16_fn, 2, 0}, {8, m16_other, 2, 0}};
    m.obj.sections = {text, data_section};
    m.obj.symbols = {{"m16_other", 36, 4, 0x02, 1, 0xf0},
                     {"std_fn", 0, 16, 0x12, 1, 0},
                     {"m16_fn", 16, 20, 0x12, 1, 0xf0},
                     {"counter", 0, 4, 0x11, 2, 0}};
    ScratchDir dir;
    dir.write("m16.o", m.obj.write());
    ASSERT_TRUE(
        linked_quietly(run_mandrel(dir, "-static -Ttext=0x5400000 -e m16_fn -o prog m16.o")));
    const cross_elf::Elf prog(dir.file("prog"));
    ASSERT_TRUE(prog.ok());
    const std::optional<cross_elf::Sym> s_std = prog.symbol("std_fn"), s_m16 = prog.symbol("m16_fn"),
                                        s_other = prog.symbol("m16_other"),
                                        s_counter = prog.symbol("counter"), s_gp = prog.symbol("_gp");
    ASSERT_TRUE(s_std && s_m16 && s_other && s_counter && s_gp);
    EXPECT_EQ(prog.flags() & 0x04000000, 0x04000000u);
    EXPECT_EQ(s_m16->other & 0xf0, 0xf0);
    EXPECT_EQ(prog.entry(), s_m16->value | 1);
    // Standard to MIPS16: JALX aimed at the callee's word address.
    EXPECT_EQ(prog.word_at(s_std->value, 4), (29u << 26) | ((s_m16->value >> 2) & 0x3ffffff));
    // MIPS16 jumps: the opcode in h0 bits 15..10, then target bits 20..16
    // and 25..21, then 15..0.
    auto jump = [](uint32_t opcode, uint64_t to) {
      const uint32_t t = static_cast<uint32_t>(to >> 2);
      return std::pair<uint64_t, uint64_t>(opcode << 10 | (t >> 16 & 0x1f) << 5 | (t >> 21 & 0x1f),
                                           t & 0xffff);
    };
    const uint64_t f = s_m16->value & ~1ULL;
    EXPECT_EQ(std::make_pair(prog.word_at(f, 2), prog.word_at(f + 2, 2)), jump(7, s_std->value));
    EXPECT_EQ(std::make_pair(prog.word_at(f + 4, 2), prog.word_at(f + 6, 2)),
              jump(6, s_other->value));
    // EXTEND immediates: bits 15..11 in h0 bits 4..0, 10..5 in h0 bits
    // 10..5, 4..0 in h1 bits 4..0.
    auto extended = [](uint32_t imm, uint64_t h1) {
      return std::pair<uint64_t, uint64_t>(0xf000 | (imm >> 11 & 0x1f) | (imm & 0x7e0),
                                           h1 | (imm & 0x1f));
    };
    const uint64_t v = s_counter->value + 4;
    EXPECT_EQ(std::make_pair(prog.word_at(f + 8, 2), prog.word_at(f + 10, 2)),
              extended(static_cast<uint32_t>((v + 0x8000) >> 16 & 0xffff), 0x6b00));
    EXPECT_EQ(std::make_pair(prog.word_at(f + 12, 2), prog.word_at(f + 14, 2)),
              extended(static_cast<uint32_t>(v & 0xffff), 0x4b00));
    EXPECT_EQ(std::make_pair(prog.word_at(f + 16, 2), prog.word_at(f + 18, 2)),
              extended(static_cast<uint32_t>((s_counter->value - s_gp->value) & 0xffff), 0x9b40));
    // Addresses of MIPS16 code, global and local, are odd, in data and in
    // the GOT.
    const uint64_t load = prog.word_at(s_std->value + 40, 4);
    EXPECT_EQ(load >> 16, 0x8f82u);
    EXPECT_EQ(prog.word_at(s_gp->value + static_cast<int16_t>(load & 0xffff), 4),
              s_m16->value | 1);
    EXPECT_EQ(prog.word_at(s_counter->value + 4, 4), s_m16->value | 1);
    EXPECT_EQ(prog.word_at(s_counter->value + 8, 4), (s_other->value & ~1ULL) + 1);
  }
}

// A MIPS16 jump between ISAs that is no JAL cannot become a JALX.
TEST(MipsE2e, Mips16JumpThatIsNoJalIsRefused) {
  Mips16_object m(false);
  m.word(0x03e00008);        // std_fn
  m.word(0);
  m.halves(0x1400, 0);       // m16_fn: opcode 5, not a jump
  m.halves(0xe820, 0x6500);
  elf_writer::Section text{".text", 1, 6, m.text, 4, {}, true};
  text.relas = {{8, 2, 100, 0}};
  m.obj.sections = {text};
  m.obj.symbols = {{"m16_fn", 8, 8, 0x12, 1, 0xf0}, {"std_fn", 0, 8, 0x12, 1, 0}};
  ScratchDir dir;
  dir.write("m16.o", m.obj.write());
  const run_result r = run_mandrel(dir, "-static -e std_fn -o prog m16.o");
  expect_refused(dir, r,
                 "Unsupported jump between ISA modes; consider recompiling with "
                 "interlinking enabled.",
                 "prog");
}

// Where the word `w` lies in the output's loaded sections (in its byte
// order), or nothing.
std::vector<uint64_t> places_of(const cross_elf::Elf &elf, uint32_t w) {
  std::vector<uint64_t> at;
  for (const cross_elf::Section &s : elf.sections()) {
    if ((s.flags & 2) == 0 || s.type == 8) continue;  // SHF_ALLOC, not NOBITS
    for (uint64_t a = s.addr; a + 4 <= s.addr + s.size; a += 4)
      if (elf.word_at(a, 4) == w) at.push_back(a);
  }
  return at;
}

// The compiler's MIPS16 stub sections: a function stub that standard code
// needs is kept and reached instead of the MIPS16 function (by a jump and
// through data); a call stub for a standard function is kept and MIPS16
// code jumps to it with JALX; a call stub for a function that is itself
// MIPS16, and a function stub nothing standard refers to, are left out.
// The stub serves the symbol of its R_MIPS_NONE relocation, not of an
// earlier one.
TEST(MipsE2e, Mips16StubSectionsTiedOrDiscarded) {
  enum : uint32_t { callee = 1, caller_std, caller_m16, target, unused };
  constexpr uint32_t fn_stub = 0x24021111, call_stub = 0x24022222, dropped_call = 0x24023333,
                     dropped_fn = 0x24024444;
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    Mips16_object m(big_endian);
    m.halves(0xe820, 0x6500);  // m16_callee at 0
    m.halves(0xe820, 0x6500);  // m16_unused at 4
    m.word(0x0c000000);        // std_caller at 8: jal m16_callee
    m.word(0);
    m.halves(0x1800, 0);       // m16_caller at 16: jal std_target
    m.halves(0xe820, 0x6500);
    m.word(0x03e00008);        // std_target at 24
    m.word(0);
    elf_writer::Section text{".text", 1, 6, m.text, 4, {}, true};
    text.relas = {{8, callee, 4, 0}, {16, target, 100, 0}};
    auto stub = [&](const char *name, uint32_t first, std::vector<elf_writer::Rela> relas) {
      Mips16_object s(big_endian);
      s.word(first);
      s.word(0x03200008);
      s.word(0);
      elf_writer::Section sec{name, 1, 6, s.text, 4, std::move(relas), true};
      return sec;
    };
    std::string data(4, '\0');
    elf_writer::Section data_section{".data", 1, 3, data, 4, {{0, callee, 2, 0}}, true};
    m.obj.sections = {
        text,
        stub(".mips16.fn.m16_callee", fn_stub, {{0, callee, 0, 0}}),
        stub(".mips16.call.std_target", call_stub, {{4, callee, 2, 0}, {0, target, 0, 0}}),
        stub(".mips16.call.m16_callee", dropped_call, {{0, callee, 0, 0}}),
        stub(".mips16.fn.m16_unused", dropped_fn, {{0, unused, 0, 0}}),
        data_section};
    m.obj.symbols = {{"m16_callee", 0, 4, 0x12, 1, 0xf0},
                     {"std_caller", 8, 8, 0x12, 1, 0},
                     {"m16_caller", 16, 8, 0x12, 1, 0xf0},
                     {"std_target", 24, 8, 0x12, 1, 0},
                     {"m16_unused", 4, 4, 0x12, 1, 0xf0}};
    ScratchDir dir;
    dir.write("m16.o", m.obj.write());
    // Stub sections that garbage collection removes serve nothing: the
    // jumps then go to the functions themselves.
    const run_result gc = run_mandrel(dir, "-static --gc-sections -e std_caller -o gc m16.o");
    EXPECT_EQ(gc.status, 0) << gc.err;
    EXPECT_EQ(gc.err.find("internal error"), std::string::npos) << gc.err;
    ASSERT_TRUE(linked_quietly(run_mandrel(dir, "-static -e std_caller -o prog m16.o")));
    const cross_elf::Elf prog(dir.file("prog"));
    ASSERT_TRUE(prog.ok());
    const std::vector<uint64_t> fn = places_of(prog, fn_stub), call = places_of(prog, call_stub);
    ASSERT_EQ(fn.size(), 1u);
    ASSERT_EQ(call.size(), 1u);
    EXPECT_TRUE(places_of(prog, dropped_call).empty());
    EXPECT_TRUE(places_of(prog, dropped_fn).empty());
    const std::optional<cross_elf::Sym> std_caller = prog.symbol("std_caller"),
                                        m16_caller = prog.symbol("m16_caller");
    ASSERT_TRUE(std_caller && m16_caller);
    // Standard code jumps to the function stub with a plain JAL.
    EXPECT_EQ(prog.word_at(std_caller->value, 4), (3u << 26) | ((fn[0] >> 2) & 0x3ffffff));
    // MIPS16 code reaches the call stub, standard code, by JALX.
    const uint64_t at = m16_caller->value & ~1ULL;
    const uint32_t t = static_cast<uint32_t>(call[0] >> 2);
    EXPECT_EQ(prog.word_at(at, 2), 7u << 10 | (t >> 16 & 0x1f) << 5 | (t >> 21 & 0x1f));
    EXPECT_EQ(prog.word_at(at + 2, 2), t & 0xffff);
    // The function's address in data is its stub's.
    const cross_elf::Section *d = prog.section(".data");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(prog.word_at(d->addr, 4), fn[0]);
  }
}

// A stub section without relocations serves nothing: one message naming
// the object and the section, no output.
TEST(MipsE2e, Mips16StubWithoutRelocationsIsRefused) {
  Mips16_object m(false);
  m.word(0x03e00008);
  m.word(0);
  elf_writer::Section text{".text", 1, 6, m.text, 4, {}, true};
  elf_writer::Section stub{".mips16.fn.lost", 1, 6, std::string(8, '\0'), 4, {}, true};
  m.obj.sections = {text, stub};
  m.obj.symbols = {{"std_fn", 0, 8, 0x12, 1, 0}};
  ScratchDir dir;
  dir.write("m16.o", m.obj.write());
  const run_result r = run_mandrel(dir, "-static -e std_fn -o prog m16.o");
  expect_refused_alone(dir, r,
                       "m16.o: no relocation found in mips16 stub section '.mips16.fn.lost'",
                       "prog");
}

// A function of a shared library called by a MIPS16 jump and by a
// standard one from a program without abicalls gets a standard and a
// MIPS16 PLT entry sharing one .got.plt slot; each jump reaches the entry
// of its own ISA, without JALX.
TEST(MipsE2e, Mips16PltEntry) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("ext.c", "int ext_fn(int x) { return x + 1; }\n");
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fPIC -c ext.c").status, 0);
  run_result r = run_mandrel(dir, "-shared -o libext.so ext.o");
  ASSERT_EQ(r.status, 0) << r.err;
  enum : uint32_t { ext_fn = 1, std_fn, m16_fn };
  Mips16_object m(false);
  m.obj.flags = 0x50001000 | 0x04000000 | 0x4;  // and EF_MIPS_CPIC
  m.word(0x0c000000);   // std_fn: jal ext_fn
  m.word(0);
  m.halves(0x1800, 0);  // m16_fn: jal ext_fn
  m.halves(0xe820, 0x6500);
  elf_writer::Section text{".text", 1, 6, m.text, 4, {{0, ext_fn, 4, 0}, {8, ext_fn, 100, 0}},
                           true};
  m.obj.sections = {text};
  m.obj.symbols = {{"ext_fn", 0, 0, 0x10, 0, 0},
                   {"std_fn", 0, 8, 0x12, 1, 0},
                   {"m16_fn", 8, 8, 0x12, 1, 0xf0}};
  dir.write("m16.o", m.obj.write());
  r = run_mandrel(dir, "-no-pie -e std_fn -o prog m16.o ./libext.so");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const cross_elf::Elf prog(dir.file("prog"));
  ASSERT_TRUE(prog.ok());
  const cross_elf::Section *plt = prog.section(".plt"), *got_plt = prog.section(".got.plt");
  const std::optional<cross_elf::Sym> s_std = prog.symbol("std_fn"), s_m16 = prog.symbol("m16_fn");
  ASSERT_TRUE(plt && got_plt && s_std && s_m16);
  ASSERT_EQ(plt->size, 32u + 16 + 16);
  const uint64_t mips_entry = plt->addr + 32, m16_entry = plt->addr + 48;
  const uint64_t slot = got_plt->addr + 8;
  EXPECT_EQ(prog.word_at(slot, 4), plt->addr);
  const uint64_t want[6] = {0xb303, 0x651b, 0x9b60, 0xeb00, 0x653b, 0x6500};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(prog.word_at(m16_entry + 2 * k, 2), want[k]) << k;
  EXPECT_EQ(prog.word_at(m16_entry + 12, 4), slot);
  EXPECT_EQ(prog.word_at(mips_entry, 4), 0x3c0f0000 | (((slot + 0x8000) >> 16) & 0xffff));
  EXPECT_EQ(prog.word_at(s_std->value, 4), (3u << 26) | ((mips_entry >> 2) & 0x3ffffff));
  const uint64_t at = s_m16->value & ~1ULL;
  const uint32_t t = static_cast<uint32_t>(m16_entry >> 2);
  EXPECT_EQ(prog.word_at(at, 2), 6u << 10 | (t >> 16 & 0x1f) << 5 | (t >> 21 & 0x1f));
  EXPECT_EQ(prog.word_at(at + 2, 2), t & 0xffff);
}

// Damaged hand-made o32 objects: one message naming the object, status 1,
// no output, never an internal error.
TEST(MipsE2e, DamagedHandMadeObjectsAreRefused) {
  struct Case {
    const char *name;
    std::vector<elf_writer::Section> extra;   // after .text
    std::vector<elf_writer::Rela> text_relocs;
    const char *options;
    const char *message;
  };
  std::string abiflags(24, '\0');
  abiflags[2] = 32;  // MIPS32 release 1 with 32-bit registers, as the header says
  abiflags[3] = 1;
  abiflags[4] = 1;
  const elf_writer::Section pdr{".pdr", 1, 0, std::string(32, '\0'), 4, {}, true};
  const elf_writer::Section flags{".MIPS.abiflags", 0x7000002a, 2, abiflags, 8, {}, true};
  const elf_writer::Section far{".far", 1, 6, std::string(8, '\0'), 4, {}, true};
  // Format 'A', a "gnu" subsection of 13 bytes holding an empty file
  // record of 5 bytes, little-endian lengths.
  const std::string attributes_bytes("A\x0d\0\0\0gnu\0\x01\x05\0\0\0", 14);
  const elf_writer::Section attributes{".gnu.attributes", 0x6ffffff5, 0, attributes_bytes, 1,
                                       {}, true};
  const Case cases[] = {
      {"two attributes sections", {attributes, attributes}, {}, "",
       "m.o: more than one attributes section"},
      {"two .pdr sections", {pdr, pdr}, {}, "", "m.o: more than one .pdr section"},
      {"two ABI-flags sections", {flags, flags}, {}, "", "m.o: more than one .MIPS.abiflags section"},
      {"record past the section", {}, {{6, 2, 2, 0}}, "", "reloc has bad offset 6"},
      {"GOT16 addend past the section", {}, {{6, 1, 9, 0}, {0, 1, 6, 0}}, "",
       "reloc has bad offset 6"},
      {"LO16 partner of a GOT16 past the section", {}, {{0, 1, 9, 0}, {6, 1, 6, 0}}, "",
       "reloc has bad offset 6"},
      {"doubleword past the section", {}, {{4, 2, 18, 0}}, "", "reloc has bad offset 4"},
      {"microMIPS halfword pair past the section", {}, {{6, 2, 133, 0}}, "",
       "reloc has bad offset 6"},

      {"input R_MIPS_REL32", {}, {{0, 2, 3, 0}}, "", "unexpected reloc 3 in object file"},
      {"local jump to another 256 MB region", {far}, {{0, 1, 4, 0}},
       " --section-start=.far=0x10000000", "relocation truncated to fit: 4 against 'local symbol'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mips16_object m(false);
    m.obj.flags = 0x50001000;
    m.word(0x0c000000);  // jal (to .far's start)
    m.word(0x03e00008);
    elf_writer::Section text{".text", 1, 6, m.text, 4, c.text_relocs, true};
    m.obj.sections = {text};
    m.obj.sections.insert(m.obj.sections.end(), c.extra.begin(), c.extra.end());
    // A local symbol at the start of the last section, then the function.
    m.obj.symbols = {{"target", 0, 0, 0x02, static_cast<uint16_t>(m.obj.sections.size()), 0},
                     {"std_fn", 0, 8, 0x12, 1, 0}};
    ScratchDir dir;
    dir.write("m.o", m.obj.write());
    const run_result r =
        run_mandrel(dir, "-static -e std_fn" + std::string(c.options) + " -o prog m.o");
    expect_refused_alone(dir, r, c.message, "prog");
  }
}

// A relocatable link moves the REL addend of a jump against a section
// symbol inside the instruction, which must lie in the section.
TEST(MipsE2e, RelocatableJumpPastItsSectionIsRefused) {
  Mips16_object m(false);
  m.obj.flags = 0x50001000;
  m.word(0x0c000000);
  m.word(0x03e00008);
  m.obj.sections = {{".text", 1, 6, m.text, 4, {{6, 1, 4, 0}}, true}};
  m.obj.symbols = {{"", 0, 0, 0x03, 1, 0}, {"std_fn", 0, 8, 0x12, 1, 0}};
  ScratchDir dir;
  dir.write("m.o", m.obj.write());
  const run_result r = run_mandrel(dir, "-r -o out.o m.o");
  expect_refused_alone(dir, r, "reloc has bad offset 6", "out.o");
}

// The LA25 stub that lets non-PIC code enter a PIC function jumps to it
// with j, which reaches only the stub's own 256 MB region: a function
// placed beyond it is refused, never reached silently wrong.
TEST(MipsE2e, La25StubJumpOutOfItsRegionIsRefused) {
  Mips16_object m(false);
  m.obj.flags = 0x50001000;  // not PIC: its jumps to PIC code need stubs
  m.word(0x0c000000);        // jal pic_fn
  m.word(0);
  m.word(0x03e00008);
  m.word(0);
  const elf_writer::Section far{".far", 1, 6, std::string(8, '\0'), 4, {}, true};
  m.obj.sections = {{".text", 1, 6, m.text, 4, {{0, 2, 4, 0}}, true}, far};
  // pic_fn carries the PIC mark in st_other.
  m.obj.symbols = {{"std_fn", 0, 16, 0x12, 1, 0}, {"pic_fn", 0, 8, 0x12, 2, 0x20}};
  for (const char *start : {"0x500000", "0x10000000"}) {
    SCOPED_TRACE(start);
    ScratchDir dir;
    dir.write("m.o", m.obj.write());
    const run_result r = run_mandrel(
        dir, "-static -e std_fn --section-start=.text=0x400000 --section-start=.far=" +
                 std::string(start) + " -o prog m.o");
    if (std::string(start) == "0x500000") {
      // Within the region the stub is made and the link succeeds.
      EXPECT_EQ(r.status, 0) << r.err;
      const cross_elf::Elf prog(dir.file("prog"));
      ASSERT_TRUE(prog.ok());
      const std::optional<cross_elf::Sym> fn = prog.symbol("pic_fn");
      ASSERT_TRUE(fn.has_value());
      int jumps = 0;
      const cross_elf::Section *text = prog.section(".text");
      ASSERT_NE(text, nullptr);
      for (uint64_t a = text->addr; a + 4 <= text->addr + text->size; a += 4)
        jumps += prog.word_at(a, 4) == (0x08000000 | ((fn->value >> 2) & 0x3ffffff));
      EXPECT_EQ(jumps, 1);
      continue;
    }
    expect_refused_alone(dir, r, "relocation truncated to fit: 4 against 'pic_fn'", "prog");
  }
}

// A shared library publishes a MIPS16 function that has a function stub
// at the stub, with the stub's size, and one without at its odd address;
// neither keeps the MIPS16 mark in .dynsym.
TEST(MipsE2e, Mips16FunctionsInDynamicSymbols) {
  Mips16_object m(false);
  m.obj.flags |= 0x6;  // PIC, CPIC
  m.halves(0xe820, 0x6500);  // m16_stubbed
  m.halves(0xe820, 0x6500);  // m16_plain
  elf_writer::Section text{".text", 1, 6, m.text, 4, {}, true};
  elf_writer::Section stub{".mips16.fn.m16_stubbed", 1, 6, std::string(12, '\0'), 4,
                           {{0, 1, 0, 0}}, true};
  m.obj.sections = {text, stub};
  m.obj.symbols = {{"m16_stubbed", 0, 4, 0x12, 1, 0xf0}, {"m16_plain", 4, 4, 0x12, 1, 0xf0}};
  ScratchDir dir;
  dir.write("m16.o", m.obj.write());
  ASSERT_TRUE(linked_quietly(run_mandrel(dir, "-shared -o lib.so m16.o")));
  const cross_elf::Elf lib(dir.file("lib.so"));
  ASSERT_TRUE(lib.ok());
  const cross_elf::Section *stub_out = lib.section(".mips16.fn.m16_stubbed");
  const std::optional<cross_elf::Sym> plain = lib.symbol("m16_plain");
  ASSERT_TRUE(plain);
  int seen = 0;
  for (const cross_elf::Sym &y : lib.symbols(".dynsym")) {
    SCOPED_TRACE(y.name);
    if (y.name == "m16_stubbed") {
      // The stub lies wherever the layout put its section.
      ASSERT_NE(stub_out, nullptr);
      EXPECT_EQ(y.value, stub_out->addr);
      EXPECT_EQ(y.size, 12u);
    } else if (y.name == "m16_plain") {
      EXPECT_EQ(y.value, (plain->value & ~1ULL) | 1);
    } else {
      continue;
    }
    EXPECT_EQ(y.other & 0xf0, 0);
    ++seen;
  }
  EXPECT_EQ(seen, 2);
}

// A -r link moves the REL addends of MIPS16 instructions against section
// symbols with their input section: a JALX to local standard code and an
// EXTEND high/low pair, both in an object placed after another; relinked,
// they reach what a direct link reaches.
TEST(MipsE2e, Mips16AddendsMoveInRelocatableLinks) {
  Mips16_object a(false);
  a.word(0x03e00008);  // std_fn
  a.word(0);
  a.obj.sections = {{".text", 1, 6, a.text, 4, {}, true},
                    {".data", 1, 3, std::string(16, '\0'), 4, {}, true}};
  a.obj.symbols = {{"std_fn", 0, 8, 0x12, 1, 0}};
  Mips16_object b(false);
  b.halves(0x1800, 3);       // m16_main at 0: jal .text + 12 (helper)
  b.halves(0xf000, 0x6b00);  // li $3, %hi(.data + 4)
  b.halves(0xf000, 0x4b04);  // addiu $3, %lo(.data + 4)
  b.word(0x03e00008);        // helper at 12, standard code: jr $ra; nop
  b.word(0);
  elf_writer::Section text{".text", 1, 6, b.text, 4, {{0, 1, 100, 0}, {4, 2, 104, 0}, {8, 2, 105, 0}},
                           true};
  b.obj.sections = {text, {".data", 1, 3, std::string(8, '\0'), 4, {}, true}};
  b.obj.symbols = {{"", 0, 0, 0x03, 1, 0},
                   {"", 0, 0, 0x03, 2, 0},
                   {"helper", 12, 8, 0x02, 1, 0},
                   {"b_word", 4, 4, 0x01, 2, 0},
                   {"m16_main", 0, 12, 0x12, 1, 0xf0}};
  ScratchDir dir;
  dir.write("a.o", a.obj.write());
  dir.write("b.o", b.obj.write());
  const std::string mandrel = quote(mandrel_path());
  ASSERT_EQ(run_shell(dir, mandrel + " -r -o ab.o a.o b.o").status, 0);
  for (const char *line : {" -static -e std_fn -o direct a.o b.o",
                           " -static -e std_fn -o relinked ab.o"}) {
    const run_result r = run_shell(dir, mandrel + line);
    ASSERT_EQ(r.status, 0) << line << r.err;
  }
  const cross_elf::Elf direct(dir.file("direct")), relinked(dir.file("relinked"));
  ASSERT_TRUE(direct.ok() && relinked.ok());
  for (const cross_elf::Elf *out : {&direct, &relinked}) {
    const std::optional<cross_elf::Sym> main_fn = out->symbol("m16_main"),
                                        helper = out->symbol("helper"),
                                        word = out->symbol("b_word");
    ASSERT_TRUE(main_fn && helper && word);
    const uint64_t at = main_fn->value & ~1ULL;
    const uint32_t t = static_cast<uint32_t>(helper->value >> 2);
    EXPECT_EQ(out->word_at(at, 2), 7u << 10 | (t >> 16 & 0x1f) << 5 | (t >> 21 & 0x1f));
    EXPECT_EQ(out->word_at(at + 2, 2), t & 0xffff);
    auto extended = [](uint32_t imm, uint64_t h1) {
      return std::pair<uint64_t, uint64_t>(0xf000 | (imm >> 11 & 0x1f) | (imm & 0x7e0),
                                           h1 | (imm & 0x1f));
    };
    EXPECT_EQ(std::make_pair(out->word_at(at + 4, 2), out->word_at(at + 6, 2)),
              extended(static_cast<uint32_t>((word->value + 0x8000) >> 16 & 0xffff), 0x6b00));
    EXPECT_EQ(std::make_pair(out->word_at(at + 8, 2), out->word_at(at + 10, 2)),
              extended(static_cast<uint32_t>(word->value & 0xffff), 0x4b00));
  }
}

// A hand-made n64 big-endian object: an n64 RELA record's r_info carries
// the special symbol and three types in its low word, read here as
// ssym << 24 | type3 << 16 | type2 << 8 | type.
elf_writer::Object n64_object() {
  elf_writer::Object obj;
  obj.machine = 8;
  obj.is64 = true;
  obj.big_endian = true;
  obj.flags = 0x60000006;  // MIPS64, PIC, abicalls
  return obj;
}
std::string be_words(const std::vector<uint32_t> &words) {
  std::string s;
  for (uint32_t w : words)
    for (int i = 3; i >= 0; --i) s += static_cast<char>(w >> (8 * i));
  return s;
}
int64_t sext16(uint64_t v) { return static_cast<int16_t>(v & 0xffff); }

// A later type of an n64 record composes a value from the one before: one
// that needs what the scan prepares only for a first type (a GOT word, a
// jump's stub) or that is no type at all is refused at the record.
TEST(MipsE2e, NewAbiRecordsWithBadLaterTypesAreRefused) {
  struct Case {
    const char *name;
    uint32_t types;
    const char *message;
  };
  const Case cases[] = {
      {"page entry as second type", 7 | 20 << 8 | 5 << 16, "unsupported reloc 20"},
      {"call through the GOT as third type", 7 | 24 << 8 | 11 << 16, "unsupported reloc 11"},
      {"general-dynamic pair as third type", 7 | 24 << 8 | 42 << 16, "unsupported reloc 42"},
      {"jump as second type", 18 | 4 << 8, "unsupported reloc 4"},
      {"no such second type", 12 | 200 << 8, "unsupported reloc 200"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_writer::Object obj = n64_object();
    obj.sections = {{".text", 1, 6, be_words({0, 0, 0x03e00008, 0}), 8, {{0, 1, c.types, 0}}},
                    {".data", 1, 3, std::string(8, '\0'), 8, {}}};
    obj.symbols = {{"d", 0, 8, 0x11, 2, 0}, {"__start", 0, 16, 0x12, 1, 0}};
    ScratchDir dir;
    dir.write("m.o", obj.write());
    const run_result r = run_mandrel(dir, "-static -e __start -o prog m.o");
    EXPECT_NE(r.err.find("m.o"), std::string::npos) << r.err;
    expect_refused_alone(dir, r, c.message, "prog");
  }
}

// n64 TLS offsets in doubleword fields (debug information of thread-local
// variables) fill all eight bytes, sign-extended.
TEST(MipsE2e, NewAbiTlsOffsetsFillDoublewords) {
  elf_writer::Object obj = n64_object();
  obj.sections = {{".text", 1, 6, be_words({0x03e00008, 0}), 8, {}},
                  {".tdata", 1, 0x403, std::string(16, '\1'), 8, {}},
                  {".debug_info", 1, 0, std::string(16, '\x55'), 1,
                   {{0, 2, 41, 4}, {8, 2, 48, 0}}}};
  obj.symbols = {{"__start", 0, 8, 0x12, 1, 0}, {"tv", 8, 4, 0x16, 2, 0}};
  ScratchDir dir;
  dir.write("m.o", obj.write());
  ASSERT_TRUE(linked_quietly(run_mandrel(dir, "-static -e __start -o prog m.o")));
  const cross_elf::Elf prog(dir.file("prog"));
  ASSERT_TRUE(prog.ok());
  const cross_elf::Section *info = prog.section(".debug_info");
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->size, 16u);
  EXPECT_EQ(prog.read(info->offset, 8), static_cast<uint64_t>(int64_t{12} - 0x8000));
  EXPECT_EQ(prog.read(info->offset + 8, 8), static_cast<uint64_t>(int64_t{8} - 0x7000));
}

// A GOT index names a GOT's entries apart from every other GOT's: a link
// that would need more than 1024 GOTs is refused rather than let two
// GOTs' keys meet. One object, named 1025 times, holds general-dynamic
// pairs of more than half a GOT, so no two of its copies share one.
TEST(MipsE2e, MoreThanThousandTwentyFourGotsAreRefused) {
  elf_writer::Object obj = n64_object();
  std::vector<elf_writer::Rela> pairs;
  for (uint32_t i = 0; i < 2050; ++i) pairs.push_back({0, 1, 42, i});
  obj.sections = {{".text", 1, 6, be_words({0x67a40000, 0x03e00008, 0}), 8, pairs},
                  {".tdata", 1, 0x403, std::string(8, '\1'), 8, {}}};
  obj.symbols = {{"tv", 0, 8, 0x06, 2, 0}};
  ScratchDir dir;
  dir.write("m.o", obj.write());
  std::string objects;
  for (int i = 0; i < 1025; ++i) objects += " m.o";
  const run_result r = run_mandrel(dir, "-static -e 0x120000000 -o prog" + objects);
  expect_refused_alone(dir, r, "the link needs more than 1024 GOTs", "prog");
}

// n32 writes a composition as records at one offset, the later taking
// the value before as its addend: a page entry so formed is not the one
// its record's own addend reserved, and a request past the reservation
// is an error at the relocation.
TEST(MipsE2e, PageRequestPastTheReservationIsAnErrorAtTheRelocation) {
  elf_writer::Object obj;
  obj.machine = 8;
  obj.big_endian = true;
  obj.flags = 0x60000026;  // MIPS64, n32, PIC, abicalls
  obj.sections = {{".text", 1, 6, be_words({0x8f820000, 0x8f830000, 0x03e00008, 0}), 8,
                   {{0, 1, 7, 0}, {0, 1, 20, 0}, {4, 1, 20, 0}}},
                  {".far", 1, 3, std::string(8, '\0'), 8, {}}};
  obj.symbols = {{"loc", 0, 8, 0x01, 2, 0}, {"__start", 0, 16, 0x12, 1, 0}};
  ScratchDir dir;
  dir.write("m.o", obj.write());
  const run_result r =
      run_mandrel(dir, "-static -e __start --section-start=.far=0x10000000 -o prog m.o");
  EXPECT_NE(r.err.find("m.o"), std::string::npos) << r.err;
  expect_refused_alone(dir, r, "GOT page entries exhausted for relocation 2", "prog");
}

// A compressed function's own GOT word is odd in a single-GOT link
// whatever reaches it: GOT_DISP, which takes the word as it is, as well
// as GOT16 (both byte orders, microMIPS and MIPS16 marks).
TEST(MipsE2e, GotWordOfCompressedFunctionIsOddUnderEveryGotRelocation) {
  struct Case {
    const char *name;
    bool big_endian;
    unsigned char other;  // the function's ISA mark
    uint32_t type;        // of the load of its address
  };
  const Case cases[] = {{"microMIPS, GOT_DISP", false, 0x80, 19},
                        {"MIPS16, GOT_DISP, big-endian", true, 0xf0, 19},
                        {"microMIPS, GOT16", true, 0x80, 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mips16_object m(c.big_endian);
    m.obj.flags = 0x50001006 | (c.other == 0xf0 ? 0x04000000 : 0x02000000);
    m.word(0x8f990000);  // lw $25, 0($28)
    m.word(0x03e00008);
    m.word(0);
    m.word(0);  // the compressed function
    m.obj.sections = {{".text", 1, 6, m.text, 4, {{0, 2, c.type, 0}}, true}};
    m.obj.symbols = {{"std_fn", 0, 12, 0x12, 1, 0}, {"cfn", 12, 4, 0x12, 1, c.other}};
    ScratchDir dir;
    dir.write("m.o", m.obj.write());
    ASSERT_TRUE(mandrel_links(dir, "-static -e std_fn -o prog m.o"));
    const cross_elf::Elf prog(dir.file("prog"));
    ASSERT_TRUE(prog.ok());
    const std::optional<cross_elf::Sym> gp = prog.symbol("_gp");
    const std::optional<cross_elf::Sym> std_fn = prog.symbol("std_fn");
    const cross_elf::Section *text = prog.section(".text");
    ASSERT_TRUE(gp && std_fn && text);
    const uint64_t word =
        prog.word_at(gp->value + sext16(prog.word_at(std_fn->value, 4)), 4);
    EXPECT_EQ(word, (std_fn->value + 12) | 1);
  }
}

// A static link writes thread-local GOT words itself: one whose symbol
// is undefined is reported by name and the link fails; a local
// thread-local symbol of section index 0 is refused as on every target.
TEST(MipsE2e, StaticTlsWordsOfUndefinedSymbolsAreReported) {
  struct Case {
    const char *name;
    elf_writer::Symbol symbol;
    uint32_t type;
    const char *message;
  };
  const Case cases[] = {
      {"global, general dynamic", {"tv", 0, 0, 0x16, 0, 0}, 42,
       "undefined or discarded symbol tv in GOT"},
      {"global, initial exec", {"tv", 0, 0, 0x16, 0, 0}, 46,
       "undefined or discarded symbol tv in GOT"},
      {"local, general dynamic", {"tl", 0, 0, 0x06, 0, 0}, 42,
       "m.o: TLS relocation R_MIPS_TLS_GD against thread-local local symbol 1, which is defined in a "
       "section that is not thread-local"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_writer::Object obj = n64_object();
    obj.sections = {{".text", 1, 6, be_words({0x67a40000, 0x03e00008, 0}), 8, {{0, 1, c.type, 0}}},
                    {".tdata", 1, 0x403, std::string(8, '\1'), 8, {}}};
    obj.symbols = {c.symbol, {"__start", 0, 12, 0x12, 1, 0}};
    ScratchDir dir;
    dir.write("m.o", obj.write());
    const run_result r = run_mandrel(dir, "-static -e __start -o prog m.o");
    expect_refused(dir, r, c.message, "prog");
  }
}

// n64 page entries are reserved and found by 64-bit page values: a local
// symbol's addends 4 GiB apart need two page words, each holding its own
// page, and GOT_OFST completes each.
TEST(MipsE2e, NewAbiPageRangesAreSixtyFourBits) {
  elf_writer::Object obj = n64_object();
  const int64_t far = int64_t{1} << 32;
  obj.sections = {{".text", 1, 6,
                   be_words({0xdf820000, 0x64420000, 0xdf830000, 0x64630000, 0x03e00008, 0}), 8,
                   {{0, 1, 20, 0}, {4, 1, 21, 0}, {8, 1, 20, far}, {12, 1, 21, far}}},
                  {".data", 1, 3, std::string(8, '\0'), 8, {}}};
  obj.symbols = {{"loc", 0, 8, 0x01, 2, 0}, {"__start", 0, 24, 0x12, 1, 0}};
  ScratchDir dir;
  dir.write("m.o", obj.write());
  ASSERT_TRUE(linked_quietly(run_mandrel(dir, "-static -e __start -o prog m.o")));
  const cross_elf::Elf prog(dir.file("prog"));
  ASSERT_TRUE(prog.ok());
  const std::optional<cross_elf::Sym> gp = prog.symbol("_gp");
  const cross_elf::Section *text = prog.section(".text");
  const cross_elf::Section *data = prog.section(".data");
  ASSERT_TRUE(gp && text && data);
  uint64_t pages[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const uint64_t load = prog.word_at(text->addr + 8 * i, 4);
    const uint64_t add = prog.word_at(text->addr + 8 * i + 4, 4);
    pages[i] = prog.word_at(gp->value + sext16(load), 8);
    EXPECT_EQ(pages[i] + sext16(add), data->addr + (i == 0 ? 0 : far));
  }
  EXPECT_NE(pages[0], pages[1]);
}

// Page words of a section symbol in merged strings: the addends of one
// object's strings lie close together, but merging places the strings in
// the output where other objects put them, pages apart; each low part
// still finds its page.
TEST(MipsE2e, PagesOfMergedStringsSpreadByMerging) {
  const uint64_t strings = 0x2 | 0x10 | 0x20;  // SHF_ALLOC | SHF_MERGE | SHF_STRINGS
  auto o32 = [] {
    elf_writer::Object obj;
    obj.machine = 8;
    obj.big_endian = false;
    obj.flags = 0x50001006;  // MIPS32, o32, PIC, abicalls
    return obj;
  };
  elf_writer::Object a = o32();
  const std::string filler(70000, 'p');
  a.sections = {{".rodata.str1.1", 1, strings, "s1" + std::string(1, '\0') + filler +
                                                   std::string(1, '\0') + "s2" +
                                                   std::string(1, '\0') + filler + "q" +
                                                   std::string(1, '\0'),
                 1, {}, false, 1}};
  a.symbols = {{"a_strings", 0, 0, 0x11, 1, 0}};
  elf_writer::Object b = o32();
  std::string text;
  std::vector<elf_writer::Rela> relocs;
  for (uint32_t i = 0; i < 3; ++i) {
    // lw $2, %got(str)($28); addiu $2, $2, %lo(str): the REL addend 3 * i.
    for (uint32_t w : {0x8f820000u, 0x24420000u | (3 * i)})
      for (int k = 0; k < 4; ++k) text += static_cast<char>(w >> (8 * k));
    relocs.push_back({8 * i, 1, 9, 0});
    relocs.push_back({8 * i + 4, 1, 6, 0});
  }
  for (uint32_t w : {0x03e00008u, 0u})
    for (int k = 0; k < 4; ++k) text += static_cast<char>(w >> (8 * k));
  b.sections = {{".text", 1, 6, text, 4, relocs, true},
                {".rodata.str1.1", 1, strings, std::string("s1\0s2\0s3\0", 9), 1, {}, false, 1}};
  b.symbols = {{"", 0, 0, 0x03, 2, 0}, {"__start", 0, 32, 0x12, 1, 0}};
  ScratchDir dir;
  dir.write("a.o", a.write());
  dir.write("b.o", b.write());
  ASSERT_TRUE(linked_quietly(run_mandrel(dir, "-static -e __start -o prog a.o b.o")));
  const cross_elf::Elf prog(dir.file("prog"));
  ASSERT_TRUE(prog.ok());
  const std::optional<cross_elf::Sym> gp = prog.symbol("_gp");
  const std::optional<cross_elf::Sym> start = prog.symbol("__start");
  const cross_elf::Section *rodata = prog.section(".rodata");
  ASSERT_TRUE(gp && start && rodata);
  const std::string bytes(prog.bytes().begin() + rodata->offset,
                          prog.bytes().begin() + rodata->offset + rodata->size);
  auto address_of = [&](const std::string &s) -> uint64_t {
    const std::string z = s + '\0';
    for (size_t at = bytes.find(z); at != std::string::npos; at = bytes.find(z, at + 1))
      if (at == 0 || bytes[at - 1] == '\0') return rodata->addr + at;
    return ~0ULL;
  };
  uint64_t pages[3];
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const uint64_t load = prog.word_at(start->value + 8 * i, 4);
    const uint64_t add = prog.word_at(start->value + 8 * i + 4, 4);
    pages[i] = prog.word_at(gp->value + sext16(load), 4);
    EXPECT_EQ((pages[i] + sext16(add)) & 0xffffffff, address_of("s" + std::to_string(i + 1)));
  }
  EXPECT_NE(pages[0], pages[1]);
  EXPECT_NE(pages[1], pages[2]);
}

}  // namespace
