// Each address, page-size and alignment option shapes a program that runs:
// one probe (data, bss, thread-local data and bss, a constructor, a
// function and a constant aligned beyond the largest loader page, printf)
// compiled once per target, linked static, no-pie and PIE with each option
// and run; what it prints is the check.  The tests' reader adds what
// running cannot show: the headers lie in a load segment and the TLS
// image does not span an address gap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"

namespace {

const char probe_source[] = R"(#include <stdio.h>
#include <stdint.h>
int data_word = 5;
int bss_words[100];
__thread int tls_word = 7;
__thread int tls_bss[4];
static int constructed;
__attribute__((constructor)) static void construct(void) { constructed = 1; }
__attribute__((aligned(0x200000), noinline)) int aligned_function(void) { return 3; }
__attribute__((aligned(0x400000))) const int aligned_constant = 9;
/* Hidden: the library form's own, not the program's that would take it. */
extern char _end[] __attribute__((visibility("hidden")));
extern char _edata[] __attribute__((visibility("hidden")));
extern char __bss_start[] __attribute__((visibility("hidden")));
int main(void) {
  int (*volatile f)(void) = aligned_function;
  tls_bss[1] = 3;
  bss_words[7] = 2;
#if defined(__powerpc64__) && _CALL_ELF != 2
  /* A function's address is its descriptor's. */
  const int function_aligned = 1;
#else
  /* Less the Thumb bit. */
  const int function_aligned = ((uintptr_t)f & ~(uintptr_t)1) % 0x200000 == 0;
#endif
  /* The end of the program's data lies past every data and bss object,
     the end of its file contents past the data, and the bss starts at
     or before its first array. */
  const int bounded = (char *)(&data_word + 1) <= _end && (char *)(bss_words + 100) <= _end &&
                      (char *)(&constructed + 1) <= _end && (char *)(&data_word + 1) <= _edata &&
                      __bss_start <= (char *)bss_words;
  printf("%d %d %d %d %d %d %d %d %d\n", data_word, bss_words[7], tls_word, tls_bss[1],
         constructed, f(), aligned_constant,
         function_aligned && (uintptr_t)&aligned_constant % 0x400000 == 0, bounded);
  return 0;
}
)";
const char probe_output[] = "5 2 7 3 1 3 9 1 1\n";

// Under -n and -N (static links only) alignments beyond each target's text
// base: data and code at 8 MiB, thread-local data at 64 KiB, each kept.
const char magic_source[] = R"(#include <stdio.h>
#include <stdint.h>
__attribute__((aligned(0x800000))) char aligned_data[16] = "d";
__attribute__((aligned(0x10000))) __thread int aligned_tls = 5;
__attribute__((aligned(0x800000), noinline)) int aligned_code(void) { return 3; }
int main(void) {
  int (*volatile f)(void) = aligned_code;
  printf("%s %d %d %d\n", aligned_data, aligned_tls, f(),
         (uintptr_t)aligned_data % 0x800000 == 0 && (uintptr_t)&aligned_tls % 0x10000 == 0 &&
             ((uintptr_t)f & ~(uintptr_t)1) % 0x800000 == 0);
  return 0;
}
)";

// A code segment aligned to the largest loader page, no more: its file
// offset keeps that alignment with its address, unlike the probe's,
// which the larger constant places by the page.
const char page_aligned_source[] = R"(#include <stdio.h>
#include <stdint.h>
__attribute__((aligned(0x200000), noinline)) int aligned_function(void) { return 3; }
int main(void) {
  int (*volatile f)(void) = aligned_function;
  printf("%d %d\n", f(), (int)((uintptr_t)f % 0x200000));
  return 0;
}
)";

const uint32_t PT_LOAD = 1, PT_PHDR = 6, PT_TLS = 7;

// The driver's words of a row: "%1" and "%2" stand for addresses `first`
// and `second` above a base that lies above every target's usual image.
// `modes` names the link modes the row runs in: s static, n no-pie, p PIE,
// l the probe as a shared library that a PIE runs.  `load_at_first`: a
// load segment starts at the first address.
struct Row {
  const char *name;
  const char *modes;
  const char *options;
  uint64_t first = 0, second = 0;
  bool load_at_first = false;
};

std::string row_options(const Row &row, uint64_t base) {
  std::string options = row.options;
  for (const auto &[mark, value] : {std::pair{"%1", base + row.first},
                                    std::pair{"%2", base + row.second}}) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(value));
    for (size_t at; (at = options.find(mark)) != std::string::npos;)
      options.replace(at, 2, hex);
  }
  return options;
}

// The program headers of an ELF file of either class and byte order, read
// from the start of the file alone: the probe's files are megabytes long.
struct Program_header {
  uint32_t type;
  uint64_t offset, vaddr, filesz, memsz;
};

std::vector<Program_header> program_headers(const std::string &path) {
  std::vector<Program_header> out;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  unsigned char b[8192];
  const size_t n = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  if (n < 64 || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') return out;
  const bool is64 = b[4] == 2, big = b[5] == 2;
  auto get = [&](size_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t{b[at + i]} << (8 * (big ? width - 1 - i : i));
    return v;
  };
  const uint64_t phoff = is64 ? get(32, 8) : get(28, 4);
  const uint64_t phentsize = get(is64 ? 54 : 42, 2), phnum = get(is64 ? 56 : 44, 2);
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t at = phoff + i * phentsize;
    if (at + (is64 ? 56 : 32) > n) break;
    if (is64)
      out.push_back({static_cast<uint32_t>(get(at, 4)), get(at + 8, 8), get(at + 16, 8),
                     get(at + 32, 8), get(at + 40, 8)});
    else
      out.push_back({static_cast<uint32_t>(get(at, 4)), get(at + 4, 4), get(at + 8, 4),
                     get(at + 16, 4), get(at + 20, 4)});
  }
  return out;
}

// What running the program cannot show: the file and program headers lie
// in a load segment (the loader reads them there), no PT_PHDR is left
// empty, and the TLS image is the size of the variables, not of a gap.
void expect_loadable_headers(const std::string &path, uint64_t tls_limit = 0x1000) {
  const std::vector<Program_header> headers = program_headers(path);
  ASSERT_FALSE(headers.empty());
  bool headers_loaded = false;
  for (const Program_header &h : headers) {
    if (h.type == PT_LOAD && h.offset == 0 && h.filesz > 0) headers_loaded = true;
    if (h.type == PT_PHDR) EXPECT_NE(h.vaddr, 0u) << "an empty PT_PHDR";
    if (h.type == PT_TLS) EXPECT_LT(h.memsz, tls_limit) << "PT_TLS spans a gap";
  }
  EXPECT_TRUE(headers_loaded);
}

bool has_load_at(const std::string &path, uint64_t address) {
  for (const Program_header &h : program_headers(path))
    if (h.type == PT_LOAD && h.vaddr == address) return true;
  return false;
}

// The probe compiled as probe.o, and for its library form as probe-pic.o
// (its main renamed) beside a PIE's main in main.o.
const char library_main_source[] = "int probe_main(void);\nint main(void) { return probe_main(); }\n";

bool compile_probe(const Cross_target &target, const ScratchDir &dir, const char *source) {
  return !target.compile(dir, {{"probe.c", source}}, "-O1").empty() &&
         !target.compile(dir, {{"probe-pic.c", source}}, "-O1 -fPIC -Dmain=probe_main")
              .empty() &&
         !target.compile(dir, {{"main.c", library_main_source}}, "-O1").empty();
}

// Links the probe in the mode (s, n, p or l) with the row's words, runs it,
// and checks.
void expect_probe_runs(const Cross_target &target, const ScratchDir &dir, char mode,
                       const std::string &options, const char *output = probe_output,
                       uint64_t load_at = 0, uint64_t tls_limit = 0x1000) {
  SCOPED_TRACE(std::string(1, mode) + " " + options);
  std::remove(dir.file("prog").c_str());
  std::remove(dir.file("libprobe.so").c_str());
  const std::string made = mode == 'l' ? "libprobe.so" : "prog";
  const run_result r = run_shell(
      dir, target.link(mode == 'l' ? "-shared " + options + " probe-pic.o -o libprobe.so"
                                   : std::string(mode == 's'   ? "-static "
                                                 : mode == 'n' ? "-no-pie "
                                                               : "-pie ") +
                                         options + " probe.o -o prog"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  if (load_at != 0) EXPECT_TRUE(has_load_at(dir.file(made), load_at)) << "no load segment there";
  if (mode == 'l') {
    const run_result m = run_shell(
        dir, target.link("-pie main.o -L. -lprobe -Wl,-rpath,'$ORIGIN' -o prog"));
    ASSERT_EQ(m.status, 0) << m.err;
  }
  target.expect_runs(dir, "prog", output);
  expect_loadable_headers(dir.file(made), tls_limit);
}

// Above the probe's image, and within reach of its code: S/390 programs
// start at 2 GiB, PowerPC ones at 256 MiB and i386 ones at 128 MiB; MIPS
// jumps stay inside a 256 MiB region.
uint64_t high_address(const Running_target &t) {
  const std::string name = t.name;
  if (name == "S/390") return 0x90000000;
  if (name == "i386" || name.rfind("PowerPC", 0) == 0) return 0x20000000;
  return 0x9000000;
}

// Every option and value on x86-64 and i386, in the three modes.  The
// page sizes are taken at and off each base (0x400000 and 0x08048000),
// each kind of section is placed, and each -T address is aligned or not.
TEST(LayoutOptionsRun, EveryOptionGivesAProgramThatRunsOnX86) {
  // Each row runs in the modes where it failed before, or in one that
  // stands for the others where it did not.
  const Row rows[] = {
      {"default", "snp", ""},
      {"max-page-size 64 KiB", "sn", "-Wl,-z,max-page-size=0x10000"},
      {"max-page-size 2 MiB", "n", "-Wl,-z,max-page-size=0x200000"},
      {"max-page-size 8 MiB", "sp", "-Wl,-z,max-page-size=0x800000"},
      {"common-page-size 2 KiB", "n", "-Wl,-z,common-page-size=0x800"},
      {"common-page-size 64 KiB", "p",
       "-Wl,-z,max-page-size=0x10000,-z,common-page-size=0x10000"},
      {"placed .text", "sp", "-Wl,--section-start=.text=%1"},
      {"placed .rodata", "np", "-Wl,--section-start=.rodata=%1"},
      {"placed .data", "snp", "-Wl,--section-start=.data=%1"},
      {"placed .bss", "sn", "-Wl,--section-start=.bss=%1"},
      {"placed .init_array", "np", "-Wl,--section-start=.init_array=%1"},
      {"placed .tdata", "sp", "-Wl,--section-start=.tdata=%1"},
      {"placed .text and .data", "n", "-Wl,--section-start=.text=%1,--section-start=.data=%2", 0,
       0x1000000},
      {"-Ttext aligned", "np", "-Wl,-Ttext=%1"},
      {"-Ttext not aligned", "snp", "-Wl,-Ttext=%1", 0x1234},
      {"-Ttext-segment not aligned", "n", "-Wl,-Ttext-segment=%1", 0x800},
      {"-Tdata aligned", "s", "-Wl,-Tdata=%1"},
      {"-Tdata not aligned", "p", "-Wl,-Tdata=%1", 0x123},
      {"-Tbss aligned", "s", "-Wl,-Tbss=%1"},
      {"-Tbss not aligned", "np", "-Wl,-Tbss=%1", 0x123},
      {"--rosegment -Ttext", "snpl", "-Wl,--rosegment,-Ttext=%1"},
      {"--rosegment -Ttext not aligned", "n", "-Wl,--rosegment,-Ttext=%1", 0x1234},
      {"--rosegment -Ttext-segment", "snpl", "-Wl,--rosegment,-Ttext-segment=%1"},
      {"--rosegment -Trodata-segment", "snpl", "-Wl,--rosegment,-Trodata-segment=%1", 0, 0,
       true},
      {"--rosegment -Ttext -Trodata-segment", "np",
       "-Wl,--rosegment,-Ttext=%1,-Trodata-segment=%2", 0, 0x1000000},
      {"placed .data bounds", "l", "-Wl,--section-start=.data=%1"},
      {"-Tbss bounds", "snpl", "-Wl,-Tbss=%1"},
      {"placed .bss bounds", "pl", "-Wl,--section-start=.bss=%1"},
      {"-n", "s", "-Wl,-n"},
      {"-N", "s", "-Wl,-N"},
      {"-n -Ttext off the grid", "s", "-Wl,-n,-Ttext=%1", 0x1234},
      {"-N -Ttext off the grid", "s", "-Wl,-N,-Ttext=%1", 0x1004},
      {"-n placed .data", "s", "-Wl,-n,--section-start=.data=%1"},
      {"-n placed .tdata", "s", "-Wl,-n,--section-start=.tdata=%1"},
      {"-n placed .init_array", "s", "-Wl,-n,--section-start=.init_array=%1"},
      {"-N placed .got", "s", "-Wl,-N,--section-start=.got=%1"},
      {"-N placed .tdata", "s", "-Wl,-N,--section-start=.tdata=%1"},
      {"-N -Ttext and placed .text", "s", "-Wl,-N,-Ttext=%1,--section-start=.text=%2", 0,
       0x100000},
  };
  Present_targets present;
  for (const Running_target &t : running_targets) {
    if (!t.native()) continue;
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    if (!present.here(t.missing(dir))) continue;
    const Cross_target target = t.harness();
    ASSERT_TRUE(compile_probe(target, dir, probe_source));
    for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      const std::string options = row_options(row, high_address(t));
      for (const char *m = row.modes; *m != '\0'; ++m)
        expect_probe_runs(target, dir, *m, options, probe_output,
                          row.load_at_first ? high_address(t) + row.first : 0);
    }
    // Headers below a -Ttext that is not page-aligned keep a page of their
    // own, which the code segment's aligned offset cannot share.
    ASSERT_FALSE(target.compile(dir, {{"aligned.c", page_aligned_source}}, "-O1").empty());
    for (const char *mode : {"-static", "-no-pie"}) {
      SCOPED_TRACE(std::string("page-aligned code, -Ttext not aligned ") + mode);
      std::remove(dir.file("prog").c_str());
      const run_result r = run_shell(
          dir, target.link(std::string(mode) + " " +
                           row_options({"", "", "-Wl,-Ttext=%1", 0x1234}, high_address(t)) +
                           " aligned.o -o prog"));
      ASSERT_EQ(r.status, 0) << r.err;
      target.expect_runs(dir, "prog", "3 0\n");
      expect_loadable_headers(dir.file("prog"));
    }
    // The one placement no layout keeps: thread-local bss at an address of
    // its own goes in front of the thread-local data, which it would
    // overlap, and is refused.
    std::remove(dir.file("prog").c_str());
    expect_refused(dir,
                   run_shell(dir, target.link(row_options({"", "", "-Wl,--section-start=.tbss=%1"},
                                                          high_address(t)) +
                                              " -no-pie probe.o -o prog")),
                   "thread-local bss section '.tbss' placed by address lies in front of the "
                   "thread-local data",
                   "prog");
    // Headers of their own on the first large page would lie at address 0,
    // which a program loaded at its own addresses cannot map.
    expect_refused(dir,
                   run_shell(dir, target.link("-static -Wl,-z,max-page-size=0x200000,-Ttext=0x300000 "
                                              "probe.o -o prog")),
                   "no room below address 0x300000 for the file and program headers", "prog");
  }
  SKIP_IF_NONE_PRESENT(present);
}

// On every target that runs here, the rows that failed on some target
// before: a max-page-size that the default base is not a multiple of, a
// placed .data that the headers cannot precede, -Tbss with thread-local
// bss, and a static program's placed .bss in front of relro data; once
// each.
TEST(LayoutOptionsRun, TheLayoutFaultsStayMendedOnEveryTarget) {
  const Row rows[] = {
      {"max-page-size off the base", "n", "-Wl,-z,max-page-size=0x10000"},
      {"placed .data", "n", "-Wl,--section-start=.data=%1"},
      {"-Tbss", "n", "-Wl,-Tbss=%1"},
      {"placed .bss", "s", "-Wl,--section-start=.bss=%1"},
      {"--rosegment -Ttext", "n", "-Wl,--rosegment,-Ttext=%1"},
      {"-Tbss bounds", "s", "-Wl,-Tbss=%1"},
  };
  const Present_targets present = on_every_running_target(
      [&](const Running_target &t, const Cross_target &target, const ScratchDir &dir) {
        ASSERT_TRUE(compile_probe(target, dir, probe_source));
        for (const Row &row : rows) {
          SCOPED_TRACE(row.name);
          expect_probe_runs(target, dir, *row.modes, row_options(row, high_address(t)));
        }
      });
  SKIP_IF_NONE_PRESENT(present);
}

// -n and -N with data and code aligned beyond the text base of x86-64 (4
// MiB) and of i386 and ARM (32 KiB), and thread-local data beyond the
// latter: each keeps its alignment, whose gap the file holds.
TEST(LayoutOptionsRun, MagicLayoutsKeepAlignmentsBeyondTheBase) {
  Present_targets present;
  for (const char *name : {"x86-64", "i386", "ARM"}) {
    const Running_target *t = running_target_named(name);
    ASSERT_NE(t, nullptr);
    SCOPED_TRACE(name);
    ScratchDir dir;
    if (!present.here(t->missing(dir))) continue;
    const Cross_target target = t->harness();
    ASSERT_TRUE(compile_probe(target, dir, magic_source));
    for (const char *options : {"-Wl,-n", "-Wl,-N"})
      // The thread-local image holds its alignment's gap before the C
      // library's own variables, no more.
      expect_probe_runs(target, dir, 's', options, "d 5 3 1\n", 0, 0x20001);
  }
  SKIP_IF_NONE_PRESENT(present);
}

// Placements no program can hold are refused with a message that says
// what does not fit, once where the link can say it once: an address past
// the end of a 64-bit address space, read-only data or data placed below
// the code (PowerPC lays its segments out twice), ARM short PLT entries
// behind their GOT, a SPARC 64 GOT-pointer sequence behind the GOT, and
// data beyond the reach of the code on PowerPC 64, MIPS 64 and S/390.
TEST(LayoutOptionsRun, PlacementsThatCannotHoldAreRefused) {
  struct Case {
    const char *target, *options, *message;
    bool once;
  };
  const Case cases[] = {
      {"x86-64", "-no-pie -Wl,-Tbss=-1", "passes the end of the 64-bit address space", true},
      {"x86-64", "-static -Wl,--section-start=.text=0xffffffffffffffff",
       "passes the end of the 64-bit address space", true},
      {"i386", "-no-pie -Wl,--rosegment,-Trodata-segment=0x1000",
       "-Trodata-segment address 0x1000 lies below the end of the text segment", true},
      {"PowerPC 64 little", "-static -Wl,-Tdata=0x2000000",
       "-Tdata address 0x2000000 lies below the end of the text segment", true},
      {"PowerPC 64 little", "-static -Wl,-Tbss=0x3000000",
       "-Tbss address 0x3000000 lies below the end of the data segment", true},
      {"ARM", "-no-pie -Wl,--section-start=.got=0x2b00000",
       "bytes from its GOT entry at 0x2b0", true},
      {"SPARC 64", "-static -Wl,--section-start=.got=0x20000000",
       "relocation overflow in R_SPARC_PC22 against '_GLOBAL_OFFSET_TABLE_': its distance of -0x",
       false},
      // Writable data more than 2 GiB above the code of a PIE, whose TOC
      // pointer the entry's addis and addi cannot reach.
      {"PowerPC 64 little", "-pie -Wl,-Tdata=0x81000000",
       "relocation overflow in R_PPC64_REL16_HA against '.TOC.': its distance of 0x810", false},
      // Data more than 2 GiB above the code, which a 64-bit MIPS function's
      // GP set-up cannot reach.
      {"MIPS 64 little", "-no-pie -Wl,-Tdata=0x81000000",
       "relocation overflow in R_MIPS_HI16 against '_init': its value 0x", false},
      // Writable data more than 4 GiB above the code of a PIE, which larl
      // cannot reach.
      {"S/390", "-pie -Wl,-Tdata=0x110000000",
       "relocation overflow in R_390_GOTPCDBL against '_GLOBAL_OFFSET_TABLE_': its distance of 0x1100",
       false},
  };
  Present_targets present;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.options);
    const Running_target *t = running_target_named(c.target);
    ASSERT_NE(t, nullptr);
    ScratchDir dir;
    if (!present.here(t->missing(dir))) continue;
    const Cross_target target = t->harness();
    ASSERT_FALSE(target
                     .compile(dir, {{"hello.c", "#include <stdio.h>\nint main(void) { "
                                                "puts(\"hello\"); return 0; }\n"}},
                              "-O1 -fno-pic")
                     .empty());
    const run_result r =
        run_shell(dir, target.link(std::string(c.options) + " hello.o -o prog"));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    const size_t at = r.err.find(c.message);
    ASSERT_NE(at, std::string::npos) << r.err;
    if (c.once) EXPECT_EQ(r.err.find(c.message, at + 1), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("prog")));
  }
  SKIP_IF_NONE_PRESENT(present);
}

// SECTIONS scripts that name the loaded sections of ordinary compiler
// output and leave the rest (comments, notes, unwind tables) to be placed
// as orphans, with an address assignment before the last section: that
// section lies at the address, on x86-64 and i386.
TEST(LayoutOptionsRun, ScriptOrphansLeaveTheLastSectionAtItsAddress) {
  struct Case {
    const char *name;
    const char *script;
    const char *check;  // true when the program is laid out right
  };
  const Case cases[] = {
      {"bss last",
       "SECTIONS { . = 0x400000 + SIZEOF_HEADERS; .text : { *(.text*) }\n"
       "  . = 0x800000; .data : { *(.data*) } . = 0x900000; .bss : { *(.bss*) } }\n",
       "(unsigned long)&bss_word == 0x900000 && (unsigned long)&data_word == 0x800000"},
      {"data last",
       "SECTIONS { . = 0x400000 + SIZEOF_HEADERS; .text : { *(.text*) }\n"
       "  . = ALIGN(0x1000); .bss : { *(.bss*) } . = 0x600000; .data : { *(.data*) } }\n",
       "(unsigned long)&data_word == 0x600000"},
      {"no assignment",
       "SECTIONS { . = 0x400000 + SIZEOF_HEADERS; .text : { *(.text*) }\n"
       "  . = ALIGN(0x1000); .data : { *(.data*) } .bss : { *(.bss*) } }\n",
       "(char *)&bss_word - (char *)&data_word < 16"},
  };
  struct Arch {
    const char *name, *flags, *leave;
  };
  const Arch arches[] = {
      {"x86-64", "", "__asm__ volatile(\"syscall\" : : \"a\"(60), \"D\"(status));"},
      {"i386", "-m32", "__asm__ volatile(\"int $0x80\" : : \"a\"(1), \"b\"(status));"},
  };
  Present_targets present;
  for (const Arch &a : arches) {
    SCOPED_TRACE(a.name);
    ScratchDir dir;
    if (!present.here(running_target_named(a.name)->missing(dir))) continue;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      dir.write("s.ld", c.script);
      dir.write("orphans.c", std::string("int data_word = 1;\nint bss_word;\n"
                                         "static const char text[] = \"constant\";\n"
                                         "static void leave(long status) {\n  ") +
                                 a.leave +
                                 "\n  __builtin_unreachable();\n}\n"
                                 "void _start(void) {\n  bss_word = text[data_word];\n"
                                 "  leave(!(" + c.check + "));\n}\n");
      // The compiler's defaults: a comment, unwind tables, a stack note.
      ASSERT_EQ(run_shell(dir, std::string("clang ") + a.flags +
                                   " -O1 -fno-pic -fno-stack-protector -c orphans.c")
                    .status,
                0);
      std::remove(dir.file("prog").c_str());
      const run_result r = run_mandrel(dir, std::string(*a.flags != '\0' ? "-m elf_i386 " : "") +
                                                "-T s.ld orphans.o -o prog");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(run_shell(dir, "./prog").status, 0);
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// A SECTIONS script without PHDRS over a C++ program compiled with -g (a
// comment, a stack note, debugging sections and exception tables, all
// orphans): the program catches its exception and its .bss lies at the
// address the script gives, static, no-pie, PIE and as a library.
TEST(LayoutOptionsRun, ScriptLinksOfCxxProgramsCatchTheirExceptions) {
  const char source[] = R"(#include <cstdio>
#include <cstdint>
#include <stdexcept>
#include <string>
int data_word = 5;
int bss_words[64];
extern "C" int probe_main() {
  int caught = 0;
  try {
    throw std::runtime_error(std::string("thrown"));
  } catch (const std::exception &e) {
    caught = e.what()[0] == 't';
  }
  bss_words[63] = 2;
  const uintptr_t bss = (uintptr_t)bss_words;
  std::printf("%d %d %d %d\n", caught, data_word, bss_words[63],
              BSS_AT == 0 || (bss >= BSS_AT && bss < BSS_AT + 0x10000));
  return 0;
}
)";
  struct Arch {
    const char *name, *flags, *base;
  };
  const Arch arches[] = {{"x86-64", "", "0x400000"}, {"i386", "-m32", "0x8048000"}};
  struct Form {
    const char *name;
    bool absolute;  // the script's addresses are the program's
    const char *compile, *link;
  };
  const Form forms[] = {
      {"static", true, "-fno-pic", "-static probe.o main.o -o prog"},
      {"no-pie", true, "-fno-pic", "-no-pie probe.o main.o -o prog"},
      {"pie", false, "-fPIE", "-pie probe.o main.o -o prog"},
      {"shared", false, "-fPIC", "-shared probe.o -o libprobe.so"},
  };
  Present_targets present;
  for (const Arch &a : arches) {
    SCOPED_TRACE(a.name);
    ScratchDir dir;
    if (!present.here(running_target_named(a.name)->missing(dir))) continue;
    dir.write("probe.cc", source);
    dir.write("main.cc", "extern \"C\" int probe_main();\nint main() { return probe_main(); }\n");
    for (const Form &f : forms) {
      SCOPED_TRACE(f.name);
      dir.write("s.ld", std::string("SECTIONS { . = ") + (f.absolute ? a.base : "0x10000") +
                            " + SIZEOF_HEADERS; .text : { *(.text*) }\n"
                            "  .rodata : { *(.rodata*) } . = ALIGN(0x1000); .data : { *(.data*) }\n"
                            "  . = 0x900000; .bss : { *(.bss*) } }\n");
      const std::string cxx = std::string("clang++ ") + a.flags + " -g -O1 " + f.compile;
      ASSERT_EQ(run_shell(dir, cxx + " -DBSS_AT=" + (f.absolute ? "0x900000" : "0") +
                                   " -c probe.cc main.cc")
                    .status,
                0);
      std::remove(dir.file("prog").c_str());
      const std::string mandrel = " --ld-path=" + quote(mandrel_path()) + " ";
      run_result r = run_shell(dir, cxx + mandrel + "-Wl,-T,s.ld " + f.link);
      ASSERT_EQ(r.status, 0) << r.err;
      if (std::string(f.name) == "shared") {
        r = run_shell(dir, cxx + mandrel + "-pie main.o -L. -lprobe -Wl,-rpath,'$ORIGIN' -o prog");
        ASSERT_EQ(r.status, 0) << r.err;
      }
      r = run_shell(dir, "timeout 60 ./prog");
      EXPECT_EQ(r.out, "1 5 2 1\n") << r.err;
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// A script's SECTIONS that defines none of the standard boundary symbols:
// the program's references find the segments the script made, not 0.
TEST(LayoutOptionsRun, StandardSymbolsUnderASectionsScriptLieInItsSegments) {
  ScratchDir dir;
  const Running_target &t = running_targets.front();
  if (!t.missing(dir).empty()) GTEST_SKIP() << t.missing(dir);
  dir.write("s.ld",
            "SECTIONS { . = 0x400000 + SIZEOF_HEADERS; .text : { *(.text*) }\n"
            "  . = ALIGN(0x1000); .data : { *(.data*) } .bss : { *(.bss*) } }\n");
  dir.write("bounds.c", R"(extern char __executable_start[], _etext[], __bss_start[], _end[];
int data_word = 1;
int bss_word;
static void leave(long status) {
  __asm__ volatile("syscall" : : "a"(60), "D"(status));
  __builtin_unreachable();
}
void _start(void) {
  char *code = (char *)_start, *data = (char *)&data_word, *bss = (char *)&bss_word;
  leave(!(__executable_start != 0 && __executable_start <= code && code < _etext &&
          _etext <= data && data < __bss_start && __bss_start <= bss && bss < _end));
}
)");
  ASSERT_EQ(run_shell(dir, "clang -O1 -fno-pic -fno-stack-protector -c bounds.c").status, 0);
  const run_result r = run_mandrel(dir, "-T s.ld bounds.o -o bounds");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_shell(dir, "./bounds").status, 0);
}

}  // namespace
