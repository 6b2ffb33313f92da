// The AArch64 back end end to end: C and C++ programs compiled by clang for
// arm64 and linked by mandrel on the line that the compiler driver gives its
// linker, run under qemu-aarch64 against the arm64 cross C library; the TLS
// rewrites, the PLT words, the far calls' stubs and the erratum sites
// checked by the tests' own reader; damaged relocations and sequences
// refused with one message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mandrel/cross_target.h"
#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/program_cases.h"
#include "vyn/c_programs.h"

namespace {

const char sysroot[] = "/usr/aarch64-linux-gnu";

// Whether the cross C library and qemu-aarch64 are here; the reason when
// not.
std::string missing_cross_tools() {
  static const std::string reason =
      Cross_tools{{std::string(sysroot) + "/lib/libc.a"}, "no arm64 C library",
                  "qemu-aarch64 --version", "no qemu-aarch64", "", ""}
          .missing();
  return reason;
}

#define SKIP_WITHOUT_CROSS_TOOLS() SKIP_WITHOUT(missing_cross_tools())

const char target_flags[] = " --target=aarch64-linux-gnu -fintegrated-as ";

const Cross_target aarch64 = {target_flags, "-fuse-ld=lld",
                              std::string("timeout 20 qemu-aarch64 -L ") + sysroot};

// A text with its line breaks as \n escapes, for a C string.
std::string escape_newlines(const std::string &text) {
  std::string out;
  for (char ch : text) out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  return out;
}

// The 32-bit words at an address of a linked program, little-endian.
std::vector<uint32_t> words_at(const test_elf::Elf &elf, uint64_t address, int count) {
  std::vector<uint32_t> out;
  const std::string data = elf.data();
  for (const test_elf::Section &s : elf.sections()) {
    if (s.type != 1 || address < s.addr || address + 4 * count > s.addr + s.size) continue;
    const uint64_t off = s.offset + (address - s.addr);
    if (off + 4 * count > data.size()) break;
    for (int i = 0; i < count; ++i)
      out.push_back(static_cast<uint32_t>(
          test_elf::le(reinterpret_cast<const unsigned char *>(data.data()) + off + 4 * i, 4)));
    break;
  }
  return out;
}


constexpr char ctor_source[] = R"(#include <stdio.h>
static int order[4], count;
__attribute__((constructor)) static void first(void) { order[count++] = 1; }
__attribute__((constructor(200))) static void early(void) { order[count++] = 2; }
static const char *names[] = {"zero", "one", "two"};
int main(void) {
  printf("%d %s %s\n", count, names[order[0]], names[order[1]]);
  return 0;
}
)";



const Program_case program_cases[] = {
    {"static stdio -O0", {{"hello.c", hello_source}}, "-O0", "-static", "hello 42\n", 2},
    {"static stdio -O2 function sections", {{"hello.c", hello_source}},
     "-O2 -ffunction-sections -fdata-sections", "-static", "hello 42\n", 2},
    {"static TLS local exec",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O0 -fno-pic", "-static",
     "7 5 6 101 101\n", 2},
    {"static TLS descriptors relaxed",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O2 -fPIC", "-static",
     "7 5 6 101 101\n", 2},
    {"static TLS initial exec relaxed",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
     "-O1 -fPIC -ftls-model=initial-exec", "-static", "7 5 6 101 101\n", 2},
    {"static indirect function", {{"ifunc.c", ifunc_program_source}}, "-O1", "-static", "2 2\n",
     2},
    {"static indirect function from PIC", {{"ifunc.c", ifunc_program_source}}, "-O1 -fPIC",
     "-static", "2 2\n", 2},
    {"static constructors", {{"ctor.c", ctor_source}}, "-O1", "-static", "2 two one\n", 2},
    {"static C++ exceptions -O0",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O0", "-static",
     "caught n=5\ndone\n", 2, true},
    {"static C++ exceptions -O2 PIC",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O2 -fPIC", "-static",
     "caught n=5\ndone\n", 2, true},
    {"PIE stdio", {{"hello.c", hello_source}}, "-O1 -fPIE", "", "hello 42\n", 3},
    {"PIE TLS bound now", {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
     "-O0 -fPIE", "-Wl,-z,now", "7 5 6 101 101\n", 3},
    {"PIE indirect function", {{"ifunc.c", ifunc_program_source}}, "-O1 -fPIE", "", "2 2\n", 3},
    {"position-dependent executable", {{"hello.c", hello_source}}, "-O2 -fno-pic", "-no-pie",
     "hello 42\n", 2},
    {"PIE C++ exceptions",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O1 -fPIE", "",
     "caught n=5\ndone\n", 3, true},
};

// The cases a test takes: static or dynamic, C++ or C, TLS or not (each
// test a few seconds).
enum class Kind { STATIC_C_TLS, STATIC_C_OTHER, STATIC_CXX, DYNAMIC };

Kind kind_of(const Program_case &c) {
  if (std::string(c.link_flags) != "-static") return Kind::DYNAMIC;
  if (c.cplus) return Kind::STATIC_CXX;
  return std::string(c.name).find("TLS") != std::string::npos ? Kind::STATIC_C_TLS
                                                               : Kind::STATIC_C_OTHER;
}

void link_and_run_programs(Kind kind) {
  for (const Program_case &c : program_cases) {
    if (kind_of(c) != kind) continue;
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(aarch64.build(dir, c));
    const test_elf::Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.machine(), 183);
    EXPECT_EQ(elf.type(), c.type);
    aarch64.expect_runs(dir, "prog", c.expected_output);
  }
}

TEST(Aarch64, StaticTlsProgramsLinkAndRun) {
  SKIP_WITHOUT_CROSS_TOOLS();
  link_and_run_programs(Kind::STATIC_C_TLS);
}

TEST(Aarch64, StaticCProgramsLinkAndRun) {
  SKIP_WITHOUT_CROSS_TOOLS();
  link_and_run_programs(Kind::STATIC_C_OTHER);
}

TEST(Aarch64, StaticCxxProgramsLinkAndRun) {
  SKIP_WITHOUT_CROSS_TOOLS();
  link_and_run_programs(Kind::STATIC_CXX);
}

TEST(Aarch64, DynamicProgramsLinkAndRun) {
  SKIP_WITHOUT_CROSS_TOOLS();
  link_and_run_programs(Kind::DYNAMIC);
}

TEST(Aarch64, IndirectFunctionAddressesAgree) {
  SKIP_WITHOUT_CROSS_TOOLS();
  expect_ifunc_addresses_agree(aarch64);
}

TEST(Aarch64, UndefinedInitialExecVariableIsReported) {
  SKIP_WITHOUT_CROSS_TOOLS();
  expect_undefined_tls_reported(aarch64);
}

// A shared library that mandrel links (TLS descriptors, data and functions),
// used by a PIE and by a position-dependent program with copy relocations,
// lazily and with -z now, and opened with dlopen; the library's PLT words
// are checked against their .got.plt slots.
TEST(Aarch64, SharedLibraryLinksAndRuns) {
  SKIP_WITHOUT_CROSS_TOOLS();
  ScratchDir dir;
  const std::string lib = aarch64.compile(dir, {{"lib.c", library_program_source}}, "-O1 -fPIC");
  const std::string user =
      aarch64.compile(dir, {{"user.c", library_user_program_source}}, "-O1 -fPIE");
  ASSERT_FALSE(lib.empty() || user.empty());
  for (const char *now : {"", "-Wl,-z,now"}) {
    for (const char *pie : {"", "-no-pie"}) {
      SCOPED_TRACE(std::string(now) + " " + pie);
      run_result r = run_shell(dir, aarch64.link(std::string("-shared ") + now +
                                                " -o liblib.so" + lib));
      ASSERT_EQ(r.status, 0) << r.err;
      r = run_shell(dir, aarch64.link(std::string(pie) + " " + now + " -o prog" + user +
                                     " -L. -llib -ldl -Wl,-rpath,."));
      ASSERT_EQ(r.status, 0) << r.err;
      r = aarch64.run(dir, "prog");
      EXPECT_EQ(r.out, "49 14 20\n31\n") << r.err;
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }

  // The library's TLS descriptors: the trampoline after the PLT entries
  // and its .got word in the dynamic tags; .got starts with the address of
  // .dynamic, where _GLOBAL_OFFSET_TABLE_ stands.
  {
    const test_elf::Elf lib_elf(dir.file("liblib.so"));
    const test_elf::Section *lib_plt = lib_elf.section(".plt");
    const test_elf::Section *lib_got = lib_elf.section(".got");
    const test_elf::Section *dynamic = lib_elf.section(".dynamic");
    ASSERT_TRUE(lib_plt != nullptr && lib_got != nullptr && dynamic != nullptr);
    const std::vector<uint64_t> tlsdesc_plt = lib_elf.dynamic_values(0x6ffffef6);
    const std::vector<uint64_t> tlsdesc_got = lib_elf.dynamic_values(0x6ffffef7);
    ASSERT_EQ(tlsdesc_plt.size(), 1u);
    ASSERT_EQ(tlsdesc_got.size(), 1u);
    EXPECT_EQ(tlsdesc_plt[0], lib_plt->addr + lib_plt->size - 32);
    EXPECT_GE(tlsdesc_got[0], lib_got->addr);
    EXPECT_LT(tlsdesc_got[0], lib_got->addr + lib_got->size);
    const std::vector<uint32_t> trampoline = words_at(lib_elf, tlsdesc_plt[0], 8);
    ASSERT_EQ(trampoline.size(), 8u);
    EXPECT_EQ(trampoline[0], 0xa9bf0fe2u);
    EXPECT_EQ(trampoline[3], 0xf9400042u | static_cast<uint32_t>((tlsdesc_got[0] & 0xff8) << 7));
    EXPECT_EQ(trampoline[5], 0xd61f0040u);
    const std::string lib_data = lib_elf.data();
    EXPECT_EQ(test_elf::le(reinterpret_cast<const unsigned char *>(lib_data.data()) +
                               lib_got->offset,
                           8),
              dynamic->addr);
    const auto got_symbol = lib_elf.symbol("_GLOBAL_OFFSET_TABLE_");
    ASSERT_TRUE(got_symbol.has_value());
    EXPECT_EQ(got_symbol->value, lib_got->addr);
    EXPECT_EQ(got_symbol->bind(), 0);  // STB_LOCAL
  }

  // The program's PLT: PLT0 loads slot 2 of .got.plt, each entry its own
  // slot, whose initial value is the PLT's address.
  const test_elf::Elf elf(dir.file("prog"));
  const test_elf::Section *plt = elf.section(".plt");
  const test_elf::Section *got_plt = elf.section(".got.plt");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(got_plt, nullptr);
  ASSERT_GE(plt->size, 48u);
  EXPECT_EQ(plt->entsize, 16u);
  EXPECT_EQ((plt->size - 32) % 16, 0u);
  auto adrp_page = [](uint32_t insn, uint64_t place) {
    const uint64_t imm = ((insn >> 29) & 3) | (((insn >> 5) & 0x7ffff) << 2);
    const int64_t pages = static_cast<int64_t>(imm << 43) >> 43;
    return (place & ~uint64_t{0xfff}) + static_cast<uint64_t>(pages * 4096);
  };
  const std::vector<uint32_t> first = words_at(elf, plt->addr, 8);
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first[0], 0xa9bf7bf0u);
  const uint64_t slot2 = got_plt->addr + 16;
  EXPECT_EQ(adrp_page(first[1], plt->addr + 4), slot2 & ~uint64_t{0xfff});
  EXPECT_EQ(first[2], (0xf9400a11u & ~0x3ffc00u) |
                          static_cast<uint32_t>(((slot2 & 0xff8) >> 3) << 10));
  EXPECT_EQ(first[3], (0x91004210u & ~0x3ffc00u) | static_cast<uint32_t>((slot2 & 0xfff) << 10));
  EXPECT_EQ(first[4], 0xd61f0220u);
  const std::string data = elf.data();
  for (uint64_t i = 0; i < (plt->size - 32) / 16; ++i) {
    SCOPED_TRACE(i);
    const uint64_t entry = plt->addr + 32 + 16 * i;
    const uint64_t slot = got_plt->addr + 24 + 8 * i;
    const std::vector<uint32_t> w = words_at(elf, entry, 4);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(adrp_page(w[0], entry), slot & ~uint64_t{0xfff});
    EXPECT_EQ(w[1], 0xf9400211u | static_cast<uint32_t>(((slot & 0xff8) >> 3) << 10));
    EXPECT_EQ(w[2], 0x91000210u | static_cast<uint32_t>((slot & 0xfff) << 10));
    EXPECT_EQ(w[3], 0xd61f0220u);
    const uint64_t slot_off = got_plt->offset + (slot - got_plt->addr);
    EXPECT_EQ(test_elf::le(reinterpret_cast<const unsigned char *>(data.data()) + slot_off, 8),
              plt->addr);
  }
}

// An absolute word against a preemptible symbol of a shared library holds
// the link-time value, unless asked to leave it to the dynamic relocation.
TEST(Aarch64, NoApplyDynamicRelocsLeavesTheWord) {
  SKIP_WITHOUT_CROSS_TOOLS();
  ScratchDir dir;
  const std::string lib =
      aarch64.compile(dir, {{"g.c", "int g = 1;\nint *gp = &g;\n"}}, "-O1 -fPIC");
  ASSERT_FALSE(lib.empty());
  for (const bool apply : {true, false}) {
    SCOPED_TRACE(apply);
    run_result r = run_shell(
        dir, aarch64.link(std::string("-shared -o libg.so") + lib +
                         (apply ? "" : " -Wl,--no-apply-dynamic-relocs")));
    ASSERT_EQ(r.status, 0) << r.err;
    const test_elf::Elf elf(dir.file("libg.so"));
    const auto g = elf.symbol("g");
    const auto gp = elf.symbol("gp");
    ASSERT_TRUE(g.has_value() && gp.has_value());
    bool found = false;
    for (const test_elf::Rela &rel : elf.relas(".rela.dyn"))
      found |= rel.offset == gp->value && rel.type == 257;
    EXPECT_TRUE(found);
    const std::vector<uint32_t> words = words_at(elf, gp->value, 2);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0] | static_cast<uint64_t>(words[1]) << 32, apply ? g->value : 0);
  }
}

}  // namespace

namespace {

// One TLS variable reached through each sequence that a static link
// rewrites: general dynamic (spelled with .reloc, which the assembler has
// no operator for), initial exec (through x3) and a descriptor.  Each
// sequence starts at a label the reader finds.
constexpr char tls_sequences_source[] = R"(#include <stdio.h>
#ifdef ALIGN64
__thread int pad[2] __attribute__((aligned(64))) = {1, 2};
#else
__thread int pad[3] = {1, 2, 3};
#endif
__thread int tv = 42;
int gd_get(void), ie_get(void), desc_get(void);
__asm__(".text\n.p2align 2\n"
        ".globl gd_get\n.type gd_get,%function\ngd_get:\n"
        "  stp x29, x30, [sp, #-16]!\n"
        "at_gd:\n"
        "  .reloc ., R_AARCH64_TLSGD_ADR_PAGE21, tv\n  .inst 0x90000000\n"
        "  .reloc ., R_AARCH64_TLSGD_ADD_LO12_NC, tv\n  .inst 0x91000000\n"
        "  bl __tls_get_addr\n"
        "  ldr w0, [x0]\n"
        "  ldp x29, x30, [sp], #16\n"
        "  ret\n"
        ".globl ie_get\n.type ie_get,%function\nie_get:\n"
        "at_ie:\n"
        "  adrp x3, :gottprel:tv\n"
        "  ldr x3, [x3, #:gottprel_lo12:tv]\n"
        "  mrs x1, tpidr_el0\n"
        "  ldr w0, [x1, x3]\n"
        "  ret\n"
        ".globl desc_get\n.type desc_get,%function\ndesc_get:\n"
        "  stp x29, x30, [sp, #-16]!\n"
        "at_desc:\n"
        "  adrp x0, :tlsdesc:tv\n"
        "  ldr x1, [x0, #:tlsdesc_lo12:tv]\n"
        "  add x0, x0, :tlsdesc_lo12:tv\n"
        "  .tlsdesccall tv\n"
        "  blr x1\n"
        "  mrs x1, tpidr_el0\n"
        "  ldr w0, [x1, x0]\n"
        "  ldp x29, x30, [sp], #16\n"
        "  ret\n");
int main(void) {
  tv += pad[1];
  printf("%d %d %d\n", gd_get(), ie_get(), desc_get());
  return 0;
}
)";

// Static links relax every sequence to local exec: the thread pointer
// plus the variable's offset in the TLS block, which follows the 16-byte
// TCB at the segment's alignment.
TEST(Aarch64Rewrites, StaticTlsSequencesBecomeLocalExec) {
  SKIP_WITHOUT_CROSS_TOOLS();
  for (const char *flags : {"-O1", "-O1 -DALIGN64"}) {
    SCOPED_TRACE(flags);
    ScratchDir dir;
    const std::string objects = aarch64.compile(dir, {{"seq.c", tls_sequences_source}}, flags);
    ASSERT_FALSE(objects.empty());
    run_result r = run_shell(dir, aarch64.link("-static -o prog" + objects));
    ASSERT_EQ(r.status, 0) << r.err;
    r = aarch64.run(dir, "prog");
    EXPECT_EQ(r.out, "44 44 44\n") << r.err;

    const test_elf::Elf elf(dir.file("prog"));
    uint64_t align = 0;
    for (const test_elf::Segment &s : elf.segments())
      if (s.type == 7) align = s.align;
    ASSERT_NE(align, 0u);
    const uint64_t bias = (16 + align - 1) & ~(align - 1);
    const auto tv = elf.symbol("tv");
    ASSERT_TRUE(tv.has_value());
    const uint64_t x = tv->value + bias;
    EXPECT_EQ(bias, std::string(flags).find("ALIGN64") != std::string::npos ? 64u : 16u);

    struct Site {
      const char *label;
      std::vector<uint32_t> words;
    };
    const Site sites[] = {
        {"at_gd",
         {0xd53bd040, static_cast<uint32_t>(0x91400000 | ((x >> 12) & 0xfff) << 10),
          static_cast<uint32_t>(0x91000000 | (x & 0xfff) << 10)}},
        {"at_ie",
         {static_cast<uint32_t>(0xd2a00003 | (x >> 16) << 5),
          static_cast<uint32_t>(0xf2800003 | (x & 0xffff) << 5)}},
        {"at_desc",
         {static_cast<uint32_t>(0xd2a00000 | (x >> 16) << 5),
          static_cast<uint32_t>(0xf2800000 | (x & 0xffff) << 5), 0xd503201f, 0xd503201f}},
    };
    for (const Site &s : sites) {
      SCOPED_TRACE(s.label);
      const auto label = elf.symbol(s.label);
      ASSERT_TRUE(label.has_value());
      EXPECT_EQ(words_at(elf, label->value, static_cast<int>(s.words.size())), s.words);
    }
  }
}

// One variable eight bytes into its TLS block, read through every model:
// general and local dynamic (spelled with .reloc, which the assembler has
// no operator for), initial exec, a descriptor and, in a second object,
// local exec of another such variable.
constexpr char tls_models_source[] = R"(.section .tdata,"awT",@progbits
.p2align 3
.space 8
lv: .word 77
.text
.p2align 2
.globl gd_get
.type gd_get,%function
gd_get:
  stp x29, x30, [sp, #-16]!
  .reloc ., R_AARCH64_TLSGD_ADR_PAGE21, lv
  .inst 0x90000000
  .reloc ., R_AARCH64_TLSGD_ADD_LO12_NC, lv
  .inst 0x91000000
  bl __tls_get_addr
  ldr w0, [x0]
  ldp x29, x30, [sp], #16
  ret
.globl ld_get
.type ld_get,%function
ld_get:
  stp x29, x30, [sp, #-16]!
  .reloc ., R_AARCH64_TLSLD_ADR_PAGE21, lv
  .inst 0x90000000
  .reloc ., R_AARCH64_TLSLD_ADD_LO12_NC, lv
  .inst 0x91000000
  bl __tls_get_addr
  add x0, x0, :dtprel_hi12:lv
  add x0, x0, :dtprel_lo12_nc:lv
  ldr w0, [x0]
  ldp x29, x30, [sp], #16
  ret
.globl ie_get
.type ie_get,%function
ie_get:
  adrp x3, :gottprel:lv
  ldr x3, [x3, #:gottprel_lo12:lv]
  mrs x1, tpidr_el0
  ldr w0, [x1, x3]
  ret
.globl desc_get
.type desc_get,%function
desc_get:
  stp x29, x30, [sp, #-16]!
  adrp x0, :tlsdesc:lv
  ldr x1, [x0, #:tlsdesc_lo12:lv]
  add x0, x0, :tlsdesc_lo12:lv
  .tlsdesccall lv
  blr x1
  mrs x1, tpidr_el0
  ldr w0, [x1, x0]
  ldp x29, x30, [sp], #16
  ret
)";

constexpr char tls_local_exec_source[] = R"(.text
.globl le_get
.type le_get,%function
le_get:
  mrs x1, tpidr_el0
  add x1, x1, :tprel_hi12:lv2
  add x1, x1, :tprel_lo12_nc:lv2
  ldr w0, [x1]
  ret
.section .tdata,"awT",@progbits
.p2align 3
.space 8
lv2: .word 78
)";

constexpr char tls_models_main_source[] = R"(#include <stdio.h>
int gd_get(void), ld_get(void), ie_get(void), desc_get(void), le_get(void);
int main(void) {
#ifdef SHARED
  printf("%d %d %d %d\n", gd_get(), ld_get(), ie_get(), desc_get());
#else
  printf("%d %d %d %d %d\n", gd_get(), ld_get(), ie_get(), desc_get(), le_get());
#endif
  return 0;
}
)";

// Each model in static, position-dependent and position-independent
// programs (relaxed to local exec) and in a shared library (kept): the
// local-dynamic sequence gives the block's start and its DTPREL additions
// the offset, once.
TEST(Aarch64Tls, EveryModelReadsAVariablePastTheBlockStart) {
  SKIP_WITHOUT_CROSS_TOOLS();
  ScratchDir dir;
  dir.write("models.s", tls_models_source);
  dir.write("le.s", tls_local_exec_source);
  dir.write("main.c", tls_models_main_source);
  for (const char *step : {"-c models.s -o models.o", "-c le.s -o le.o", "-c main.c -o main.o",
                           "-DSHARED -c main.c -o main_shared.o"})
    ASSERT_EQ(run_shell(dir, std::string("clang") + target_flags + step).status, 0) << step;
  struct Case {
    const char *name;
    const char *link;
    const char *expected;
  };
  const Case cases[] = {
      {"static", "-static -o prog main.o models.o le.o", "77 77 77 77 78\n"},
      {"no-PIE", "-no-pie -o prog main.o models.o le.o", "77 77 77 77 78\n"},
      {"PIE", "-pie -o prog main.o models.o le.o", "77 77 77 77 78\n"},
      {"shared", "-shared -o libmodels.so models.o", nullptr},
      {"user of the shared library", "-o prog main_shared.o -L. -lmodels -Wl,-rpath,.",
       "77 77 77 77\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir.file("prog").c_str());
    ASSERT_TRUE(linked(run_shell(dir, aarch64.link(c.link))));
    if (c.expected == nullptr) continue;
    const run_result r = aarch64.run(dir, "prog");
    EXPECT_EQ(r.out, c.expected) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A descriptor call whose sequence has no other part, against a symbol
// that nothing defines: in a PIE it would become an initial-exec access
// through a GOT entry no part of the sequence made; the undefined
// reference is all that is said.  A shared library may leave it undefined.
TEST(Aarch64Rewrites, LoneDescriptorCallAgainstAnUndefinedSymbol) {
  SKIP_WITHOUT_CROSS_TOOLS();
  ScratchDir dir;
  dir.write("dc.c", "__asm__(\".text\\n.globl _start\\n_start:\\n bl foo\\n"
                    ".reloc ., R_AARCH64_TLSDESC_CALL, foo\\n blr x1\\n ret\\n\");\n");
  ASSERT_EQ(run_shell(dir, std::string("clang") + target_flags + "-c dc.c -o dc.o").status, 0);
  for (const char *mode : {"-pie", "-static"}) {
    SCOPED_TRACE(mode);
    const run_result r = run_mandrel(dir, std::string(mode) + " dc.o -o out");
    expect_refused(dir, r, "undefined reference to 'foo'", "out");
    EXPECT_EQ(lines_with(r.err, "error:").size(),
              lines_with(r.err, "error: undefined reference to 'foo'").size())
        << r.err;
  }
  EXPECT_TRUE(linked_quietly(run_mandrel(dir, "-shared dc.o -o dc.so")));
}

// Sequences the rewrites cannot take, and relocations moved outside their
// section: one error at the relocation, status 1, no output and never an
// internal error.
TEST(Aarch64Rewrites, DamagedSequencesAndRelocationsAreRefused) {
  SKIP_WITHOUT_CROSS_TOOLS();
  struct Case {
    const char *name;
    const char *code;  // the body of _start
    const char *message;
  };
  const Case cases[] = {
      {"GD sequence with an instruction inside",
       ".reloc ., R_AARCH64_TLSGD_ADR_PAGE21, tv\n .inst 0x90000000\n nop\n "
       ".reloc ., R_AARCH64_TLSGD_ADD_LO12_NC, tv\n .inst 0x91000000\n bl __tls_get_addr\n",
       "unexpected reloc insn sequence while relaxing tls gd to le for reloc 513."},
      {"GD low part before its page",
       ".reloc ., R_AARCH64_TLSGD_ADD_LO12_NC, tv\n .inst 0x91000000\n "
       ".reloc ., R_AARCH64_TLSGD_ADR_PAGE21, tv\n .inst 0x90000000\n",
       "before the page relocation of its sequence"},
      {"IE load through another register",
       "adrp x3, :gottprel:tv\n ldr x4, [x3, #:gottprel_lo12:tv]\n",
       "whose base is not its destination"},
      {"relaxed GD sequence whose call is elsewhere",
       ".reloc ., R_AARCH64_TLSGD_ADR_PAGE21, tv\n .inst 0x90000000\n "
       ".reloc ., R_AARCH64_TLSGD_ADD_LO12_NC, tv\n .inst 0x91000000\n "
       ".inst 0x94000000\n bl _start\n",
       "missing the ADD of a relaxed TLS sequence"},
      {"local exec against code the assembler marked thread-local",
       "add x0, x0, :tprel_lo12_nc:_start\n",
       "TLS relocation R_AARCH64_TLSLE_ADD_TPREL_LO12_NC against thread-local symbol _start, "
       "which is defined in a section that is not thread-local"},
      {"branch to a string of a merged section",
       ".reloc ., R_AARCH64_JUMP26, .rodata.str1.1\n b .\n"
       ".section .rodata.str1.1,\\\"aMS\\\",@progbits,1\n.asciz \\\"hello\\\"\n.text\n",
       "bad.o: cannot handle branch to local 3 in a merged section .rodata.str1.1"},
      {"branch into a merged section that is not loaded",
       ".reloc ., R_AARCH64_CALL26, cm+8\n bl .\n"
       ".section .comment,\\\"MS\\\",@progbits,1\ncm: .asciz \\\"hello\\\"\n.text\n",
       " in .comment, a section that is not loaded"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Only the sequences that name tv make a TLS segment.
    const bool uses_tv = std::string(c.code).find("tv") != std::string::npos;
    const std::string source = std::string(uses_tv ? "__thread int tv = 1;\n" : "") +
                               "__asm__(\".text\\n.globl _start\\n_start:\\n" +
                               escape_newlines(c.code) + " ret\\n\");\n";
    dir.write("bad.c", source);
    ASSERT_EQ(run_shell(dir, std::string("clang") + target_flags + "-c bad.c -o bad.o").status, 0);
    const run_result r = run_mandrel(dir, "-static -e _start bad.o -o out");
    EXPECT_NE(r.err.find("bad.o"), std::string::npos) << r.err;
    expect_refused(dir, r, c.message, "out");
  }

  ScratchDir dir;
  dir.write("data.c", "long v = 1;\nlong *p = &v;\nvoid _start(void) {}\n");
  ASSERT_EQ(run_shell(dir, std::string("clang") + target_flags + "-c data.c -o data.o").status,
            0);
  const std::string object = read_file(dir.file("data.o"));
  const test_elf::Elf elf = test_elf::Elf::from_bytes(object);
  const test_elf::Section *rela = elf.section(".rela.data");
  const test_elf::Section *data = elf.section(".data");
  ASSERT_NE(rela, nullptr);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(rela->size, 24u);
  // The data word of a pointer moved across and past the end of .data,
  // and given a dynamic relocation's type.
  struct Damage {
    uint64_t offset;
    unsigned int type;
    const char *message;
    const char *also;
  };
  const Damage damages[] = {
      {data->size - 4, 257, "reloc has bad offset", ""},
      {data->size + 16, 257, "reloc has bad offset", ""},
      {8, 1024, "bad.o: invalid reloc 1024: unsupported reloc type in global scan",
       "cannot relocate invalid reloc 1024 in object file"},
  };
  const uint64_t r_info = test_elf::le(
      reinterpret_cast<const unsigned char *>(object.data()) + rela->offset + 8, 8);
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.message);
    std::string damaged = object;
    const uint64_t info = (r_info >> 32 << 32) | d.type;
    for (int b = 0; b < 8; ++b) {
      damaged[rela->offset + b] = static_cast<char>(d.offset >> (8 * b));
      damaged[rela->offset + 8 + b] = static_cast<char>(info >> (8 * b));
    }
    dir.write("bad.o", damaged);
    std::remove(dir.file("out").c_str());
    const run_result r = run_mandrel(dir, "-static -e _start bad.o -o out");
    EXPECT_NE(r.err.find("bad.o"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(d.message), std::string::npos) << r.err;
    expect_refused(dir, r, d.also, "out");
  }
}

}  // namespace

namespace {

// A freestanding big-endian program: its own _start and system calls, data
// words big-endian, instructions little-endian as always.
TEST(Aarch64, BigEndianFreestandingProgramRuns) {
  ScratchDir dir;
  if (run_shell(dir, "qemu-aarch64_be --version").status != 0)
    GTEST_SKIP() << "no qemu-aarch64_be";
  dir.write("be.c", R"(static const char message[] = "big-endian 42\n";
static long counter = 40;
long *cp = &counter;
static long sys(long n, long a, long b, long c) {
  register long x8 __asm__("x8") = n;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
}
void _start(void) {
  sys(64, 1, (long)message, sizeof message - 1);
  sys(93, *cp + 2 == 42 ? 0 : 1, 0, 0);
}
)");
  run_result r = run_shell(dir, "clang --target=aarch64_be-linux-gnu -fintegrated-as -O1 "
                                "-ffreestanding -fno-pic -c be.c -o be.o && " +
                                    quote(mandrel_path()) + " -static -e _start be.o -o be");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string image = read_file(dir.file("be"));
  ASSERT_GT(image.size(), 6u);
  EXPECT_EQ(image[5], 2);  // ELFDATA2MSB
  r = run_shell(dir, "timeout 20 qemu-aarch64_be ./be");
  EXPECT_EQ(r.out, "big-endian 42\n") << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

// An ELF32 (ILP32) AArch64 object made here: a `ret` in .text for _start
// and one relocation of the given type against .text's section symbol.
std::string ilp32_object(unsigned int r_type) {
  std::string out;
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
  };
  const std::string strtab = std::string("\0_start\0", 8);
  const std::string shstrtab =
      std::string("\0.text\0.rela.text\0.symtab\0.strtab\0.shstrtab\0", 44);
  // Layout: header, .text, .rela.text, .symtab, .strtab, .shstrtab,
  // section headers.
  const uint32_t text_off = 52, rela_off = 56, sym_off = 68, str_off = 116;
  const uint32_t shstr_off = str_off + static_cast<uint32_t>(strtab.size());
  const uint32_t sh_off = (shstr_off + static_cast<uint32_t>(shstrtab.size()) + 3) & ~3u;
  out += std::string("\x7f" "ELF\x01\x01\x01", 7);
  out.resize(16, '\0');
  put(1, 2);    // ET_REL
  put(183, 2);  // EM_AARCH64
  put(1, 4);
  put(0, 4);    // entry
  put(0, 4);    // phoff
  put(sh_off, 4);
  put(0, 4);    // flags
  put(52, 2);
  put(0, 2);
  put(0, 2);
  put(40, 2);
  put(6, 2);    // shnum
  put(5, 2);    // shstrndx
  put(0xd65f03c0, 4);               // ret
  put(0, 4);                        // r_offset
  put((1u << 8) | r_type, 4);       // r_info: the section symbol
  put(0, 4);                        // r_addend
  out.append(16, '\0');             // symbol 0
  put(0, 4), put(0, 4), put(0, 4), put(3, 1), put(0, 1), put(1, 2);  // .text, STT_SECTION
  put(1, 4), put(0, 4), put(4, 4), put(0x12, 1), put(0, 1), put(1, 2);  // _start
  out += strtab;
  out += shstrtab;
  out.resize(sh_off, '\0');
  auto shdr = [&](uint32_t name, uint32_t type, uint32_t flags, uint32_t off, uint32_t size,
                  uint32_t link, uint32_t info, uint32_t align, uint32_t entsize) {
    put(name, 4), put(type, 4), put(flags, 4), put(0, 4), put(off, 4), put(size, 4);
    put(link, 4), put(info, 4), put(align, 4), put(entsize, 4);
  };
  shdr(0, 0, 0, 0, 0, 0, 0, 0, 0);
  shdr(1, 1, 6, text_off, 4, 0, 0, 4, 0);                     // .text
  shdr(7, 4, 0x40, rela_off, 12, 3, 1, 4, 12);                // .rela.text
  shdr(18, 2, 0, sym_off, 48, 4, 2, 4, 16);                   // .symtab
  shdr(26, 3, 0, str_off, static_cast<uint32_t>(strtab.size()), 0, 0, 1, 0);
  shdr(34, 3, 0, shstr_off, static_cast<uint32_t>(shstrtab.size()), 0, 0, 1, 0);
  return out;
}

// ILP32 objects relocate nothing but R_AARCH64_NONE: no listed code fits
// the 8-bit type field of an ELF32 relocation.
TEST(Aarch64, Ilp32ObjectsTakeOnlyTheNullRelocation) {
  struct Case {
    unsigned int r_type;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {0, 0, ""},
      {1, 1, "Invalid/unrecognized reloc reloc 1."},
      {1, 1, "cannot relocate invalid reloc 1 in object file"},
      {2, 1, "unsupported reloc 2 against local symbol"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    ScratchDir dir;
    dir.write("ilp32.o", ilp32_object(c.r_type));
    const run_result r = run_mandrel(dir, "-static -e _start ilp32.o -o out");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_EQ(exists(dir.file("out")), c.status == 0);
    if (c.status == 0) {
      const std::string image = read_file(dir.file("out"));
      ASSERT_GT(image.size(), 20u);
      EXPECT_EQ(image[4], 1);  // ELFCLASS32
      EXPECT_EQ(static_cast<unsigned char>(image[18]), 183);
    }
  }
}

// The destination of the B or BL at an address.
uint64_t branch_target(const test_elf::Elf &elf, uint64_t address) {
  const uint64_t insn = elf.word_at(address, 4);
  int64_t imm = static_cast<int64_t>(insn & 0x3ffffff);
  if ((imm & 0x2000000) != 0) imm -= 0x4000000;
  return address + static_cast<uint64_t>(imm * 4);
}

// Where the ADRP stub at an address (ADRP x16; ADD x16; BR x16) goes, or 0
// when its words are not such a stub.
uint64_t adrp_stub_destination(const test_elf::Elf &elf, uint64_t stub) {
  const std::vector<uint32_t> words = words_at(elf, stub, 3);
  if (words.size() != 3 || (words[0] & 0x9f00001f) != 0x90000010 ||
      (words[1] & 0xffc003ff) != 0x91000210 || words[2] != 0xd61f0200)
    return 0;
  const uint64_t imm = ((words[0] >> 29) & 3) | ((words[0] >> 5) & 0x7ffff) << 2;
  const int64_t pages = static_cast<int64_t>(imm << 43) >> 43;
  return (stub & ~0xfffULL) + static_cast<uint64_t>(pages << 12) + ((words[1] >> 10) & 0xfff);
}

// A call across a far gap: far_add lies behind the gap (136 MiB of code,
// or a section placed far away), the C library's code as well; at_call is
// the call's place.
constexpr char far_main_source[] = R"(#include <stdio.h>
int far_add(int, int);
int near_twice(int x) { return 2 * x; }
int call_far(int, int);
__asm__(".text\n.globl call_far\n.type call_far,%function\ncall_far:\n"
        "  stp x29, x30, [sp, #-16]!\nat_call:\n  bl far_add\n  ldp x29, x30, [sp], #16\n"
        "  ret\n");
int main(void) {
  printf("%d %d\n", call_far(40, 2), near_twice(21));
  return 0;
}
)";
constexpr char far_gap_source[] =
    "__asm__(\".section .text.gap,\\\"ax\\\",@progbits\\n.space 0x8800000\\n.text\\n\");\n";
constexpr char far_callee_source[] = R"(int near_twice(int);
__attribute__((section("far_text"))) int far_add(int a, int b) {
  return near_twice(a + b) / 2;
}
)";

// The same call from a program without C library: the callee placed
// 5 GiB away, which leaves no other code within reach of the program's
// start-up words.
constexpr char far_freestanding_source[] = R"(int far_add(int, int);
int call_far(int, int);
__asm__(".text\n.globl call_far\n.type call_far,%function\ncall_far:\n"
        "  stp x29, x30, [sp, #-16]!\nat_call:\n  bl far_add\n  ldp x29, x30, [sp], #16\n"
        "  ret\n");
int near_twice(int x) { return 2 * x; }
void _start(void) {
  register long x0 __asm__("x0") = call_far(40, 2);
  register long x8 __asm__("x8") = 93;
  __asm__ volatile("svc 0" : : "r"(x0), "r"(x8));
  for (;;) {
  }
}
)";

// Calls beyond the branch range go through the stub of their group: an
// ADRP stub within 4 GiB, else the 64-bit destination, absolute or
// relative to the stub.  The programs run, and the reader finds the stub's
// words aimed at the callee.
TEST(Aarch64Stubs, FarCallsGoThroughStubs) {
  SKIP_WITHOUT_CROSS_TOOLS();
  enum Program { GAP, PLACED, FREESTANDING };
  struct Case {
    const char *name;
    Program program;
    const char *flags;
    const char *link_flags;  // to the driver, or to mandrel for a freestanding program
    uint32_t first_word;     // of the stub the call goes to
  };
  // The rest of the code placed far above the callee.
  const std::string placed =
      "-static -Wl,--section-start=far_text=0x400000,--section-start=.init=0x20400000";
  const std::string placed_group_per_section = placed + ",--stub-group-size=0";
  const char far_5g[] = "--section-start=far_text=0x400000 --section-start=.text=0x140400000";
  const std::string static_5g = std::string("-static ") + far_5g;
  const std::string pie_5g =
      std::string("-pie -dynamic-linker /lib/ld-linux-aarch64.so.1 ") + far_5g;
  const Case cases[] = {
      {"136 MiB of code, static", GAP, "-O2", "-static", 0x90000010},
      {"136 MiB of code, PIE", GAP, "-O2 -fPIE", "-pie", 0x90000010},
      {"136 MiB of code, groups of 4096 bytes", GAP, "-O2", "-static -Wl,--stub-group-size=-4096",
       0x90000010},
      {"136 MiB of code placed by a script", GAP, "-O2", "-static -Wl,-T,s.ld", 0x90000010},
      {"136 MiB of code placed by a script, PIE", GAP, "-O2 -fPIE", "-pie -Wl,-T,s.ld",
       0x90000010},
      {"a section 512 MiB below", PLACED, "-O2", placed.c_str(), 0x90000010},
      {"a section 512 MiB below, a group per section", PLACED, "-O2",
       placed_group_per_section.c_str(), 0x90000010},
      {"a section 5 GiB below, static", FREESTANDING, "-O2 -fno-asynchronous-unwind-tables",
       static_5g.c_str(), 0x58000050},
      {"a section 5 GiB below, PIE", FREESTANDING,
       "-O2 -fPIE -fno-asynchronous-unwind-tables", pie_5g.c_str(), 0x58000090},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The callee after the gap in the same output section: the stubs
    // follow their groups there too.
    dir.write("s.ld",
              "SECTIONS {\n  . = 0x400000 + SIZEOF_HEADERS;\n"
              "  .text : { *(.text .text.*) *(far_text) }\n"
              "  . = ALIGN(0x10000);\n  .data : { *(.data .data.*) }\n}\n");
    std::vector<Source> sources = {
        {"main.c", c.program == FREESTANDING ? far_freestanding_source : far_main_source}};
    if (c.program == GAP) sources.push_back({"gap.c", far_gap_source});
    sources.push_back({"callee.c", far_callee_source});
    const std::string objects = aarch64.compile(dir, sources, c.flags);
    ASSERT_FALSE(objects.empty());
    if (c.program == FREESTANDING) {
      run_result r =
          run_mandrel(dir, "-e _start " + std::string(c.link_flags) + " -o prog" + objects);
      ASSERT_EQ(r.status, 0) << r.err;
      r = aarch64.run(dir, "prog");
      EXPECT_EQ(r.status, 42) << r.err;
    } else {
      run_result r =
          run_shell(dir, aarch64.link(std::string(c.link_flags) + " -o prog" + objects));
      ASSERT_EQ(r.status, 0) << r.err;
      r = aarch64.run(dir, "prog");
      EXPECT_EQ(r.out, "42 42\n") << r.err;
    }

    const test_elf::Elf elf(dir.file("prog"));
    const auto call = elf.symbol("at_call");
    const auto callee = elf.symbol("far_add");
    ASSERT_TRUE(call.has_value() && callee.has_value());
    const uint64_t stub = branch_target(elf, call->value);
    EXPECT_NE(stub, callee->value);
    EXPECT_EQ(stub % 4, 0u);
    const int count = c.first_word == 0x58000090 ? 6 : 4;
    const std::vector<uint32_t> words = words_at(elf, stub, count);
    ASSERT_EQ(words.size(), static_cast<size_t>(count));
    EXPECT_EQ(c.first_word == 0x90000010 ? words[0] & 0x9f00001f : words[0], c.first_word);
    uint64_t destination = 0;
    if (c.first_word == 0x90000010) {
      destination = adrp_stub_destination(elf, stub);
    } else if (c.first_word == 0x58000050) {
      destination = words[2] | static_cast<uint64_t>(words[3]) << 32;
      EXPECT_EQ(words[1], 0xd61f0200u);
    } else {
      destination = stub + 4 + (words[4] | static_cast<uint64_t>(words[5]) << 32);
      EXPECT_EQ(words[1], 0x10000011u);
    }
    EXPECT_EQ(destination, callee->value);
  }
}

// In a big-endian program the stubs' instructions stay little-endian and
// their 64-bit destinations follow the data's byte order: the calls arrive.
TEST(Aarch64Stubs, BigEndianFarCallsArrive) {
  ScratchDir dir;
  if (run_shell(dir, "qemu-aarch64_be --version").status != 0)
    GTEST_SKIP() << "no qemu-aarch64_be";
  const char *placements[] = {
      "--section-start=far_text=0x400000 --section-start=.text=0x20400000",
      "--section-start=far_text=0x400000 --section-start=.text=0x140400000",
  };
  const std::string objects =
      compile_for(dir, {{"main.c", far_freestanding_source}, {"callee.c", far_callee_source}},
                  " --target=aarch64_be-linux-gnu -fintegrated-as ",
                  "-O2 -fno-pic -fno-asynchronous-unwind-tables");
  ASSERT_FALSE(objects.empty());
  for (const char *placement : placements) {
    SCOPED_TRACE(placement);
    run_result r =
        run_mandrel(dir, "-static -e _start " + std::string(placement) + " -o prog" + objects);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(dir, "timeout 20 qemu-aarch64_be ./prog");
    EXPECT_EQ(r.status, 42) << r.err;
  }
}

// A shared library whose calls cross 136 MiB of code: a call to a hidden
// function behind the gap, and calls from there back through the PLT, go
// through ADRP stubs of the library's own; a program loads the library and
// the calls arrive.
constexpr char far_library_source[] = R"(int far_hidden(int) __attribute__((visibility("hidden")));
int far_exported(int);
int lib_call(int, int);
__asm__(".text\n.globl lib_call\n.type lib_call,%function\nlib_call:\n"
        "  stp x29, x30, [sp, #-32]!\n  str x19, [sp, #16]\n  mov w19, w1\n"
        "at_hidden:\n  bl far_hidden\n  add w0, w19, w0\n"
        "at_exported:\n  bl far_exported\n  ldr x19, [sp, #16]\n  ldp x29, x30, [sp], #32\n"
        "  ret\n");
)";
constexpr char far_library_callee_source[] = R"(int near_lib(int x) { return x + 1; }
// Calls to the exported near_lib go through the PLT, 136 MiB back.
__asm__(".section far_text,\"ax\",@progbits\n.globl far_hidden\n.hidden far_hidden\n"
        ".type far_hidden,%function\nfar_hidden:\n  stp x29, x30, [sp, #-16]!\n"
        "at_plt:\n  bl near_lib\n  lsl w0, w0, #1\n  ldp x29, x30, [sp], #16\n  ret\n");
__attribute__((section("far_text"))) int far_exported(int x) { return near_lib(x) + 100; }
)";
constexpr char far_library_user_source[] = R"(#include <stdio.h>
int lib_call(int, int);
int far_exported(int);
int main(void) {
  printf("%d %d\n", lib_call(20, 1), far_exported(1));
  return 0;
}
)";

TEST(Aarch64Stubs, SharedLibraryFarCallsGoThroughItsStubs) {
  SKIP_WITHOUT_CROSS_TOOLS();
  ScratchDir dir;
  const std::string lib = aarch64.compile(dir,
                                  {{"lib.c", far_library_source},
                                   {"gap.c", far_gap_source},
                                   {"callee.c", far_library_callee_source}},
                                  "-O2 -fPIC");
  const std::string user = aarch64.compile(dir, {{"user.c", far_library_user_source}}, "-O2 -fPIE");
  ASSERT_FALSE(lib.empty() || user.empty());
  for (const char *flags : {"", "-Wl,--stub-group-size=-4096", "-Wl,-z,now"}) {
    SCOPED_TRACE(flags);
    run_result r = run_shell(
        dir, aarch64.link(std::string("-shared ") + flags + " -o libfar.so" + lib));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run_shell(dir, aarch64.link("-o prog" + user + " -L. -lfar -Wl,-rpath,."));
    ASSERT_EQ(r.status, 0) << r.err;
    r = aarch64.run(dir, "prog");
    // far_hidden(20) = 42, far_exported(43) = 144, far_exported(1) = 102.
    EXPECT_EQ(r.out, "144 102\n") << r.err;

    const test_elf::Elf elf(dir.file("libfar.so"));
    const test_elf::Section *plt = elf.section(".plt");
    const auto at_hidden = elf.symbol("at_hidden");
    const auto at_plt = elf.symbol("at_plt");
    const auto hidden = elf.symbol("far_hidden");
    ASSERT_TRUE(plt != nullptr && at_hidden && at_plt && hidden);
    EXPECT_GT(hidden->value - at_hidden->value, 0x8000000u);
    const uint64_t to_hidden = branch_target(elf, at_hidden->value);
    EXPECT_NE(to_hidden, hidden->value);
    EXPECT_EQ(adrp_stub_destination(elf, to_hidden), hidden->value);
    // The call back lands on an entry of the PLT after the header.
    const uint64_t to_plt = branch_target(elf, at_plt->value);
    const uint64_t entry = adrp_stub_destination(elf, to_plt);
    EXPECT_GE(entry, plt->addr + 32);
    EXPECT_LT(entry, plt->addr + plt->size);
    EXPECT_EQ((entry - plt->addr) % 16, 0u);
  }
}

// A group as large as the whole text puts its stubs out of reach of the
// calls at its start: the error names the option and its value, and
// nothing is written.
TEST(Aarch64Stubs, StubOutOfReachOfItsGroupIsAnError) {
  SKIP_WITHOUT_CROSS_TOOLS();
  ScratchDir dir;
  const std::string objects = aarch64.compile(
      dir,
      {{"main.c", far_main_source}, {"gap.c", far_gap_source}, {"callee.c", far_callee_source}},
      "-O2");
  ASSERT_FALSE(objects.empty());
  const run_result r = run_shell(
      dir, aarch64.link("-static -Wl,--stub-group-size=0x10000000 -o prog" + objects));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Stub is too far away, try a smaller value for '--stub-group-size'. The "
                       "current value is 0x10000000."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.file("prog")));
}

// The erratum sites, one of each kind: an ADRP at page offset 0xff8 whose
// page is near (it becomes an ADR), one at 0xffc, with an instruction
// between the store and the load, whose page lies 2 MiB away (the load
// becomes a branch to its stub), and a store before a 64-bit MADD; then
// the words of that last pair as data, which the mapping symbols tell
// from code.
constexpr char errata_source[] = R"(#include <stdio.h>
long e843_near(long v, long *scratch), e843_far(long v, long *scratch);
long e835(long *scratch, long a, long b, long c);
__asm__(".section .rodata.near,\"a\"\n.balign 8\nnear_v: .quad 5\n"
        ".data\n.balign 8\nfar_pad: .space 0x200000\nfar_v: .quad 7\n"
        ".section .text.e843_near,\"ax\",@progbits\n.balign 4096\n"
        ".globl e843_near\n.type e843_near,%function\ne843_near:\n"
        "  b 1f\n  .space 0xff8 - 4\n"
        "1:\nat_near:\n  adrp x0, near_v\n  str x0, [x1]\n  ldr x0, [x0, #:lo12:near_v]\n  ret\n"
        ".section .text.e843_far,\"ax\",@progbits\n.balign 4096\n"
        ".globl e843_far\n.type e843_far,%function\ne843_far:\n"
        "  b 1f\n  .space 0xffc - 4\n"
        "1:\nat_far:\n  adrp x0, far_v\n  str x0, [x1]\n  add x2, x2, #1\n"
        "  ldr x0, [x0, #:lo12:far_v]\n  ret\n"
        ".text\n.globl e835\n.type e835,%function\ne835:\n"
        "at_835:\n  str x1, [x0]\n  madd x0, x1, x2, x3\n  ret\n"
        "at_data:\n  .word 0xf9000081, 0x9b020c20\n");
int main(void) {
  long scratch;
  printf("%ld %ld %ld\n", e843_near(1, &scratch), e843_far(2, &scratch),
         e835(&scratch, 6, 7, 8));
  return 0;
}
)";

// Damaged objects under both fixes: the mapping symbols, the symbol table
// that names them and the far call's symbol.  A damage the object's reader
// reports fails the link with that message; mapping symbols that mark
// nothing real are passed over.  Never an internal error.
TEST(Aarch64Errata, DamagedObjectsGiveMessagesNotCrashes) {
  SKIP_WITHOUT_CROSS_TOOLS();
  ScratchDir dir;
  dir.write("e.c", R"(__asm__(".text\n.globl _start\n.type _start,%function\n_start:\n"
        "  b 1f\n  .space 0xff8 - 4\n1:\n  adrp x0, v\n  str x0, [x1]\n"
        "  ldr x0, [x0, #:lo12:v]\n  str x1, [x0]\n  madd x0, x1, x2, x3\n  bl helper\n"
        "  mov x8, #93\n  svc 0\n.globl helper\nhelper:\n  ret\n"
        ".data\n.balign 8\nv: .quad 5\n");
)");
  ASSERT_EQ(run_shell(dir, std::string("clang") + target_flags + "-c e.c -o e.o").status, 0);
  const std::string object = read_file(dir.file("e.o"));
  const test_elf::Elf elf = test_elf::Elf::from_bytes(object);
  const test_elf::Section *symtab = elf.section(".symtab");
  const test_elf::Section *rela = elf.section(".rela.text");
  ASSERT_TRUE(symtab != nullptr && rela != nullptr);
  // The $x that starts the erratum's span, and the call's relocation.
  const std::vector<test_elf::Sym> syms = elf.symbols();
  uint64_t mapping = 0;
  for (size_t i = 0; i < syms.size(); ++i)
    if (syms[i].name.rfind("$x", 0) == 0 && syms[i].value == 0xff8)
      mapping = symtab->offset + 24 * i;
  ASSERT_NE(mapping, 0u);
  uint64_t call = 0;
  const std::vector<test_elf::Rela> relas = elf.relas(".rela.text");
  for (size_t i = 0; i < relas.size(); ++i)
    if (relas[i].type == 283) call = rela->offset + 24 * i;
  ASSERT_NE(call, 0u);
  const uint64_t symtab_link =
      elf.shoff() + 64 * static_cast<uint64_t>(elf.section_index(".symtab")) + 40;

  struct Case {
    const char *name;
    uint64_t offset;  // in the file
    int width;
    uint64_t value;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {"undamaged", 0, 0, 0, 0, nullptr},
      {"symbol names in a section past the count", symtab_link, 4, 99, 1,
       "bad.o: invalid symbol table name index: 99"},
      {"a mapping symbol past its section", mapping + 8, 8, 0x100000, 0, nullptr},
      {"a mapping symbol in no section", mapping + 6, 2, 0xfff1, 0, nullptr},
      {"a mapping symbol in a section past the count", mapping + 6, 2, 0x7fff, 1, nullptr},
      {"a far call's symbol past the table", call + 12, 4, 1000, 1,
       "refers to symbol 1000 outside the symbol table"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = object;
    for (int b = 0; b < c.width; ++b)
      damaged[c.offset + b] = static_cast<char>(c.value >> (8 * b));
    dir.write("bad.o", damaged);
    const run_result r = run_shell(dir, quote(mandrel_path()) +
                                            " -static -e _start --fix-cortex-a53-843419 "
                                            "--fix-cortex-a53-835769 bad.o -o out");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.message != nullptr) EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_EQ(exists(dir.file("out")), c.status == 0);
    std::remove(dir.file("out").c_str());
  }
}

// Each fix changes its own sites only, the programs compute the same, and
// every stub holds the instruction as the plain link relocated it and
// branches back behind the site.
TEST(Aarch64Errata, SitesBecomeAdrOrBranchesToStubs) {
  SKIP_WITHOUT_CROSS_TOOLS();
  ScratchDir dir;
  const std::string objects = aarch64.compile(dir, {{"errata.c", errata_source}}, "-O2");
  ASSERT_FALSE(objects.empty());
  struct Link {
    const char *output;
    const char *options;
  };
  const Link links[] = {
      {"plain", ""},
      {"fix843419", "-Wl,--fix-cortex-a53-843419"},
      {"fix835769", "-Wl,--fix-cortex-a53-835769"},
      {"both", "-Wl,--fix-cortex-a53-843419,--fix-cortex-a53-835769,--no-fix-cortex-a53-835769"},
  };
  std::vector<std::string> errs;
  for (const Link &l : links) {
    const run_result r =
        run_shell(dir, aarch64.link(std::string("-static ") + l.options + " -o " + l.output +
                                   objects));
    ASSERT_EQ(r.status, 0) << r.err;
    errs.push_back(r.err);
    EXPECT_EQ(aarch64.run(dir, l.output).out, "5 7 50\n") << l.output;
  }
  // The message names the object, the section and the store's offset.
  EXPECT_EQ(errs[0].find("Erratum 835769"), std::string::npos);
  EXPECT_NE(errs[2].find("Erratum 835769 found and fixed at \"errata.o\", section "),
            std::string::npos)
      << errs[2];
  EXPECT_EQ(errs[3].find("Erratum 835769"), std::string::npos) << errs[3];

  const test_elf::Elf plain(dir.file("plain"));
  const test_elf::Elf fix843419(dir.file("fix843419"));
  const test_elf::Elf fix835769(dir.file("fix835769"));
  auto at = [](const test_elf::Elf &elf, const char *label, uint64_t delta) {
    const auto sym = elf.symbol(label);
    return sym.has_value() ? sym->value + delta : 0;
  };
  // Without the option nothing moves.
  EXPECT_EQ(plain.word_at(at(plain, "at_near", 0), 4) & 0x9f000000, 0x90000000u);
  EXPECT_EQ(fix835769.word_at(at(fix835769, "at_near", 0), 4),
            plain.word_at(at(plain, "at_near", 0), 4));
  EXPECT_EQ(fix843419.word_at(at(fix843419, "at_835", 4), 4), 0x9b020c20u);
  EXPECT_EQ(fix835769.word_at(at(fix835769, "at_data", 4), 4), 0x9b020c20u);
  EXPECT_EQ(at(plain, "at_near", 0) & 0xfff, 0xff8u);
  EXPECT_EQ(at(plain, "at_far", 0) & 0xfff, 0xffcu);

  // 843419, page near: the ADRP is an ADR of the same page, the load stays.
  const uint64_t near = at(fix843419, "at_near", 0);
  const uint64_t adr = fix843419.word_at(near, 4);
  EXPECT_EQ(adr & 0x9f00001f, 0x10000000u);
  const uint64_t adr_imm = ((adr >> 29) & 3) | ((adr >> 5) & 0x7ffff) << 2;
  const int64_t adr_offset = static_cast<int64_t>(adr_imm << 43) >> 43;
  EXPECT_EQ(near + static_cast<uint64_t>(adr_offset), at(fix843419, "near_v", 0) & ~0xfffULL);
  // LDR x0, [x0, #lo12] of a variable, as relocated in that link.
  auto ldr_of = [&](const test_elf::Elf &elf, const char *var) {
    return static_cast<uint32_t>(0xf9400000 | ((at(elf, var, 0) & 0xfff) >> 3) << 10);
  };
  EXPECT_EQ(fix843419.word_at(near + 8, 4), ldr_of(fix843419, "near_v"));
  EXPECT_EQ(plain.word_at(at(plain, "at_near", 8), 4), ldr_of(plain, "near_v"));

  struct Site {
    const test_elf::Elf *elf;
    const char *label;
    uint64_t delta;
    uint32_t relocated;
  };
  const Site sites[] = {
      {&fix843419, "at_far", 12, ldr_of(fix843419, "far_v")},
      {&fix835769, "at_835", 4, 0x9b020c20},
  };
  for (const Site &s : sites) {
    SCOPED_TRACE(s.label);
    const uint64_t site = at(*s.elf, s.label, s.delta);
    EXPECT_EQ(s.elf->word_at(site, 4) & 0xfc000000, 0x14000000u);
    const uint64_t stub = branch_target(*s.elf, site);
    EXPECT_EQ(s.elf->word_at(stub, 4), s.relocated);
    EXPECT_EQ(branch_target(*s.elf, stub + 4), site + 4);
  }
}

}  // namespace

namespace {

// Relocatable output keeps the relocations with the generic strategies:
// -r of -r output links into the same program, and --emit-relocs keeps the
// calls against their symbols at their output addresses.
TEST(Aarch64, RelocatableAndEmittedRelocations) {
  SKIP_WITHOUT_CROSS_TOOLS();
  ScratchDir dir;
  std::string objects;
  relocatable_output_links_and_runs(aarch64, dir, "", "-O1", &objects);
  ASSERT_FALSE(objects.empty());

  run_result r = run_shell(dir, aarch64.link("-static -Wl,--emit-relocs -o prog" + objects));
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf elf(dir.file("prog"));
  const auto b = elf.symbol("b");
  const auto main_sym = elf.symbol("main");
  ASSERT_TRUE(b.has_value() && main_sym.has_value());
  const std::vector<test_elf::Sym> syms = elf.symbols();
  bool call_kept = false;
  for (const test_elf::Rela &rel : elf.relas(".rela.text")) {
    if (rel.type != 283 || rel.sym >= syms.size() || syms[rel.sym].name != "b") continue;
    if (rel.offset < main_sym->value || rel.offset >= main_sym->value + main_sym->size) continue;
    call_kept = true;
    // The BL at the kept place reaches b.
    const std::vector<uint32_t> w = words_at(elf, rel.offset, 1);
    ASSERT_EQ(w.size(), 1u);
    const int64_t imm = static_cast<int64_t>(static_cast<uint64_t>(w[0] & 0x3ffffff) << 38) >> 36;
    EXPECT_EQ(rel.offset + static_cast<uint64_t>(imm), b->value);
  }
  EXPECT_TRUE(call_kept);
  r = aarch64.run(dir, "prog");
  EXPECT_EQ(r.out, "from a 50 5\n") << r.err;
}

}  // namespace
