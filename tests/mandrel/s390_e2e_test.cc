// The S/390 back end end to end: C programs compiled for s390x by clang's
// own assembler, linked by mandrel on the line that the compiler driver
// gives its linker and run under qemu-s390x against the cross C library;
// the PLT, the GOT-PLT and the relocation fields checked by the tests' own
// reader; damaged objects refused with one message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel/elf32_be_writer.h"
#include "mandrel/elf_object_writer.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/program_cases.h"
#include "vyn/c_programs.h"

namespace {

using cross_elf::Elf;
using cross_elf::hex;

constexpr char sysroot[] = "/usr/s390x-linux-gnu";
constexpr char cc[] = "clang --target=s390x-linux-gnu -fintegrated-as";

const Cross_target s390 = {"--target=s390x-linux-gnu -fintegrated-as", "-fuse-ld=lld",
                           std::string("timeout 20 qemu-s390x -L ") + sysroot};

// Why the S/390 programs cannot be built or run here, or "".
std::string missing_tools() {
  static const std::string why =
      Cross_tools{{std::string(sysroot) + "/lib/libc.a"}, "no s390x C library",
                  "command -v qemu-s390x", "no qemu-s390x",
                  "--target=s390x-linux-gnu -fintegrated-as", "clang cannot make s390x objects"}
          .missing();
  return why;
}

#define SKIP_WITHOUT_S390_TOOLS() SKIP_WITHOUT(missing_tools())

// Whether some FDE of .eh_frame covers exactly [start, start + size); the
// FDEs' addresses are taken as 4-byte PC-relative values, as the CIEs of
// these programs and of the PLT encode them.
bool eh_frame_covers(const Elf &elf, uint64_t start, uint64_t size) {
  const cross_elf::Section *eh = elf.section(".eh_frame");
  if (eh == nullptr) return false;
  for (uint64_t off = 0; off + 16 <= eh->size;) {
    const uint64_t length = elf.read(eh->offset + off, 4);
    if (length == 0 || length == 0xffffffff) break;
    const uint64_t id = elf.read(eh->offset + off + 4, 4);
    if (id != 0) {
      const uint64_t field = eh->addr + off + 8;
      const int32_t rel = static_cast<int32_t>(elf.read(eh->offset + off + 8, 4));
      if (field + rel == start && elf.read(eh->offset + off + 12, 4) == size) return true;
    }
    off += 4 + length;
  }
  return false;
}

const Program_case program_cases[] = {
    static_stdio_program,
    static_tls_program,
    static_pic_tls_program,
    {"static with unused sections removed and code folded", {{"hello.c", hello_source}},
     "-O1 -ffunction-sections -fdata-sections", "-static -Wl,--gc-sections -Wl,--icf=all",
     "hello 42\n", 2, false, 1},
    {"static indirect function", {{"ifunc.c", ifunc_program_source}}, "-O1", "-static",
     "2 2\n", 2, false, 1},
    {"dynamic executable stdio", {{"hello.c", hello_source}}, "-O1", "-no-pie", "hello 42\n", 2},
    pie_tls_program,
    pie_tls_bound_now_program,
    pie_ifunc_program,
    dynamic_pic_tls_program,
};

void link_and_run_programs(bool static_link, int batch = 0) {
  for (const Program_case &c : program_cases) {
    if ((std::string(c.link_flags).rfind("-static", 0) == 0) != static_link) continue;
    if (c.batch != batch) continue;
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(s390.build(dir, c));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    EXPECT_TRUE(elf.is64());
    EXPECT_TRUE(elf.big_endian());
    EXPECT_EQ(elf.machine(), 22);
    EXPECT_EQ(elf.type(), c.type);
    if (!static_link) {
      const cross_elf::Section *interp = elf.section(".interp");
      ASSERT_NE(interp, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(elf.bytes().data() + interp->offset)),
                "/lib/ld64.so.1");
    }
    s390.expect_runs(dir, "prog", c.expected_output);
  }
}

TEST(S390, StaticProgramsLinkAndRun) {
  SKIP_WITHOUT_S390_TOOLS();
  link_and_run_programs(true);
}

TEST(S390, StaticIndirectFunctionAndFoldedProgramsLinkAndRun) {
  SKIP_WITHOUT_S390_TOOLS();
  link_and_run_programs(true, 1);
}

TEST(S390, DynamicProgramsLinkAndRun) {
  SKIP_WITHOUT_S390_TOOLS();
  link_and_run_programs(false);
}

TEST(S390, IndirectFunctionAddressesAgree) {
  SKIP_WITHOUT_S390_TOOLS();
  expect_ifunc_addresses_agree(s390);
}

TEST(S390, UndefinedInitialExecVariableIsReported) {
  SKIP_WITHOUT_S390_TOOLS();
  expect_undefined_tls_reported(s390);
}

// An incremental link of a dynamic program, then updates in place as one
// object changes: its code, its data, its thread-local variable (which
// the unchanged object reads through a GOT entry that stays in its slot)
// and its string all take their new values, and the program prints them.
// Both the direct code and the position-independent one are updated.
TEST(S390, IncrementalLinkIsUpdatedInPlace) {
  SKIP_WITHOUT_S390_TOOLS();
  const char main_source[] = R"(#include <stdio.h>
#include <string.h>
int f(int);
const char *g(void);
extern int counter;
extern __thread int tf;
__thread int tv = 5;
int main(void) { printf("%d %d %d %d %s %zu\n", f(3), counter, tv, tf, g(), strlen(g())); return 0; }
)";
  struct Step {
    const char *mode;
    const char *f_source;
    const char *output;
  };
  const Step steps[] = {
      {"--incremental",
       "int counter = 40; __thread int tf = 9;\nint f(int x) { return x * 2 + counter; }\n"
       "const char *g(void) { return \"one\"; }\n",
       "46 40 5 9 one 3\n"},
      {"--incremental-update",
       "int counter = 41; __thread int tf = 11;\nint f(int x) { return x * 3 + counter; }\n"
       "const char *g(void) { return \"two!\"; }\n",
       "50 41 5 11 two! 4\n"},
      {"--incremental",
       "int counter = 42; __thread int tf = 12;\nint f(int x) { return x + counter; }\n"
       "const char *g(void) { return \"three\"; }\n",
       "45 42 5 12 three 5\n"},
  };
  for (const char *flags : {"-O1 -fno-pic", "-O1 -fPIC"}) {
    SCOPED_TRACE(flags);
    ScratchDir dir;
    ASSERT_FALSE(s390.compile(dir, {{"main.c", main_source}}, flags).empty());
    uint64_t f_address = 0;
    for (const Step &st : steps) {
      SCOPED_TRACE(st.output);
      // A newer object than the one the previous link read.
      if (f_address != 0) ASSERT_EQ(run_shell(dir, "sleep 1").status, 0);
      ASSERT_FALSE(s390.compile(dir, {{"f.c", st.f_source}}, flags).empty());
      const run_result r = run_shell(
          dir, s390.link(std::string("-no-pie main.o f.o -Wl,") + st.mode + " -Wl,-z,norelro -o prog"));
      ASSERT_EQ(r.status, 0) << r.err;
      // Only the first link has no previous output to update.
      EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("linking with --incremental-full") != std::string::npos,
                f_address == 0)
          << r.err;
      s390.expect_runs(dir, "prog", st.output);
      const Elf elf(dir.file("prog"));
      ASSERT_TRUE(elf.ok());
      const std::optional<cross_elf::Sym> f = elf.symbol("f");
      ASSERT_TRUE(f.has_value());
      // The changed function is rewritten where it was.
      if (f_address != 0) EXPECT_EQ(f->value, f_address);
      f_address = f->value;
    }
  }
}

// A static program linked --incremental, on each target that updates and
// runs here: the initial-exec accesses that such a link keeps as compiled
// (the C library's own and the program's) read GOT entries that the link
// writes itself, as no loader runs; the program runs after each change of
// one object and prints the new values, linked in full again for the
// reason an update cannot be made.  A general-dynamic access, whose
// pair only a loader fills, is refused by name.
TEST(S390, StaticIncrementalProgramsRun) {
  const char main_source[] = R"(#include <errno.h>
#include <stdio.h>
extern __thread int tv;
int f(void);
int main(void) { errno = 3; printf("%d %d %d\n", f(), tv, errno); return 0; }
)";
  const char *const f_sources[][2] = {
      {"__thread int pad = 1; __thread int tv = 41;\nint f(void) { return 100; }\n", "100 41 3\n"},
      {"__thread int pad = 1; __thread int tv = 42;\nint f(void) { return 200 + pad; }\n",
       "201 42 3\n"},
  };
  const Present_targets present = on_every_running_target(
      [&](const Running_target &t, const Cross_target &h, const ScratchDir &dir) {
        if (std::string(t.name) != "x86-64" && std::string(t.name) != "S/390") return;
        const std::string line = "-static main.o f.o -Wl,--incremental -Wl,-z,norelro -o prog";
        ASSERT_FALSE(h.compile(dir, {{"main.c", main_source}}, "-O1").empty());
        bool first = true;
        for (const auto &step : f_sources) {
          SCOPED_TRACE(step[1]);
          const bool again = !first;
          if (again) ASSERT_EQ(run_shell(dir, "sleep 1").status, 0);
          first = false;
          ASSERT_FALSE(h.compile(dir, {{"f.c", step[0]}}, "-O1").empty());
          const run_result r = run_shell(dir, h.link(line));
          ASSERT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
          // The C library's hidden symbols keep a static program from an
          // update, which says so; its base is not damaged.
          if (again) {
            EXPECT_NE(r.err.find("a hidden symbol the previous output made local, names none an "
                                 "update can find\nlinking with --incremental-full\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("damaged incremental data"), std::string::npos) << r.err;
          }
          h.expect_runs(dir, "prog", step[1]);
        }
        ASSERT_FALSE(h.compile(dir, {{"main.c", main_source}}, "-O1 -fPIC").empty());
        const run_result r = run_shell(dir, h.link(line));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("main.o: the dynamic thread-local access to 'tv', which an "
                             "incremental link keeps as compiled, needs a loader that a static "
                             "program has not"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
      });
  SKIP_IF_NONE_PRESENT(present);
}

// --incremental over an output of another target: that output cannot be
// updated, and the full link is for the target of this link's inputs,
// whichever target the previous output chose.
TEST(S390, IncrementalOverAnotherTargetsOutputLinksInFull) {
  struct Case {
    const char *name, *first, *second;
    uint16_t machine;  // of the second link's output
  };
  const Case cases[] = {
      {"S/390, then SPARC", "--target=s390x-linux-gnu", "--target=sparc64-linux-gnu", 43},
      {"SPARC, then S/390", "--target=sparc64-linux-gnu", "--target=s390x-linux-gnu", 22},
      {"x86-64, then S/390", "--target=x86_64-linux-gnu", "--target=s390x-linux-gnu", 22},
      // The same target chosen again, after the previous output chose it
      // and was found out of date: it is not set up twice.
      {"AArch64, then AArch64", "--target=aarch64-linux-gnu", "--target=aarch64-linux-gnu", 183},
      {"ARM, then ARM", "--target=armv7a-linux-gnueabihf", "--target=armv7a-linux-gnueabihf", 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("s.c", "int v = 3;\nvoid _start(void) { for (;;); }\n");
    for (const auto &[target, object] : {std::pair{c.first, "first.o"}, {c.second, "second.o"}})
      ASSERT_EQ(run_shell(dir, std::string("clang ") + target + " -fintegrated-as -c s.c -o " +
                                   object)
                    .status,
                0);
    ASSERT_TRUE(linked(run_mandrel(dir, "-o out first.o --incremental -z norelro")));
    const run_result r = run_mandrel(dir, "-o out second.o --incremental -z norelro");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("incompatible target"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("linking with --incremental-full"), std::string::npos) << r.err;
    const Elf elf(dir.file("out"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.machine(), c.machine);
  }
}

// An update whose changed object newly puts a library variable's address
// in .data, over a previous output with a copy relocation of it (or, in a
// PIE, a dynamic relocation in .text) but no GOT or PLT: the update makes
// the dynamic relocation section the previous output's GOT would have
// made, keeps the copy where it was, and the word holds the copy's
// address, or a relocation against the variable asks the loader for it.
TEST(S390, IncrementalUpdateNewlyUsesALibraryVariable) {
  struct Case {
    const char *name, *emulation;
    uint16_t machine;
    bool big_endian;
    uint32_t r_64, r_copy;
  };
  const Case cases[] = {
      {"x86-64", "elf_x86_64", 62, false, 1, 5},
      {"S/390", "elf64_s390", 22, true, 22, 9},
      {"TILE-Gx", "elf64tilegx", 191, false, 1, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto object = [&c]() {
      elf_writer::Object o;
      o.machine = c.machine;
      o.is64 = true;
      o.big_endian = c.big_endian;
      return o;
    };
    elf_writer::Object lib = object();
    lib.sections.push_back({".data", 1, 3, std::string(8, '\x07'), 8, {}});
    lib.symbols.push_back({"ext", 0, 8, 0x11, 1});
    // The program's .text, then .data with room; symbol 2 is ext.  It
    // names the linker's symbols that lib.so also defines, as a C
    // program's start-up files and libraries do.
    auto program = [&](bool in_data) {
      elf_writer::Object o = object();
      o.sections.push_back({".text", 1, 6, std::string(16, '\0'), 8, {}});
      o.sections.push_back({".data", 1, 3, std::string(16, '\0'), 8, {}});
      o.sections[in_data ? 1 : 0].relas = {{8, 2, c.r_64, 0}};
      o.symbols.push_back({"_start", 0, 16, 0x12, 1});
      o.symbols.push_back({"ext", 0, 0, 0x10, 0});
      for (const char *name : {"_end", "_edata", "__bss_start"})
        o.symbols.push_back({name, 0, 0, 0x10, 0});
      return o.write();
    };
    for (const char *mode : {"", "-pie"}) {
      SCOPED_TRACE(mode);
      const bool pie = *mode != '\0';
      ScratchDir dir;
      dir.write("lib.o", lib.write());
      const std::string m = std::string("-m ") + c.emulation + " ";
      ASSERT_TRUE(linked(run_mandrel(dir, m + "-shared -o lib.so lib.o")));
      const std::string line = m + mode + " -z norelro -o out in.o lib.so";
      dir.write("in.o", program(false));
      ASSERT_TRUE(linked(run_mandrel(dir, "--incremental " + line)));
      dir.write("in.o", program(true));
      const run_result r = run_mandrel(dir, "--incremental-update " + line);
      EXPECT_TRUE(linked(r));
      if (r.status != 0) continue;
      const Elf elf(dir.file("out"));
      ASSERT_TRUE(elf.ok());
      // The update's writable segment keeps off the code's pages.
      EXPECT_EQ(elf.loads_sharing_a_page(0x1000), "");
      const cross_elf::Section *data = elf.section(".data");
      ASSERT_NE(data, nullptr);
      const uint64_t word = data->addr + 8;
      bool found = false;
      for (const cross_elf::Rela &rel : elf.relas(".rela.dyn")) {
        const std::optional<cross_elf::Sym> sym = elf.dynamic_symbol_at(rel.sym);
        if (!sym.has_value() || sym->name != "ext") continue;
        if (pie && rel.type == c.r_64 && rel.offset == word) found = true;
        if (!pie && rel.type == c.r_copy) {
          found = true;
          EXPECT_EQ(elf.word_at(word, 8), rel.offset);
        }
      }
      EXPECT_TRUE(found);
    }
  }
}

// Relocatable output of s390x objects: section symbols' addends moved by
// each input's place; -r of -r output, and the static link of it, still
// run.
TEST(S390, RelocatableOutputLinksAndRuns) {
  SKIP_WITHOUT_S390_TOOLS();
  ScratchDir dir;
  relocatable_output_links_and_runs(s390, dir, "-m elf64_s390", "-O1");
}

// A shared library that mandrel links (general- and local-dynamic TLS),
// used by a program that takes its data by copy relocations and opens it
// again with dlopen; then the program's lazy PLT read back: the first
// entry's larl reaches the GOT-PLT at the start of .got, each entry's larl
// its own GOT word, which starts at the entry's lazy part, and the lazy
// part names its .rela.plt record and branches back to the first entry.
TEST(S390, SharedLibraryCopyRelocationsAndLazyPlt) {
  SKIP_WITHOUT_S390_TOOLS();
  ScratchDir dir;
  ASSERT_FALSE(s390.compile(dir, {{"lib.c", library_program_source}}, "-O1 -fPIC").empty());
  ASSERT_FALSE(s390.compile(dir, {{"use.c", library_user_program_source}}, "-O1 -fno-pic").empty());
  run_result r = run_shell(dir, s390.link("-shared -o liblib.so lib.o"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, s390.link("-no-pie -o prog use.o -L. -llib -ldl -Wl,-rpath,."));
  ASSERT_EQ(r.status, 0) << r.err;
  r = s390.run(dir, "prog");
  EXPECT_EQ(r.out, "49 14 20\n31\n") << r.err;
  EXPECT_EQ(r.status, 0) << r.err;

  const Elf elf(dir.file("prog"));
  ASSERT_TRUE(elf.ok());
  int copies = 0;
  for (const cross_elf::Rela &rel : elf.relas(".rela.dyn")) copies += rel.type == 9;  // COPY
  EXPECT_GE(copies, 2);

  const cross_elf::Section *plt = elf.section(".plt");
  const cross_elf::Section *got = elf.section(".got");
  const cross_elf::Section *dynamic = elf.section(".dynamic");
  const cross_elf::Section *rela_plt = elf.section(".rela.plt");
  const cross_elf::Section *rela_dyn = elf.section(".rela.dyn");
  ASSERT_TRUE(plt != nullptr && got != nullptr && dynamic != nullptr && rela_plt != nullptr &&
              rela_dyn != nullptr);
  EXPECT_EQ(rela_plt->info, static_cast<uint32_t>(elf.section_index(".plt")));
  EXPECT_EQ(elf.dynamic_value(3 /* DT_PLTGOT */), got->addr);
  EXPECT_EQ(elf.dynamic_value(8 /* DT_RELASZ */), rela_dyn->size);
  const std::optional<cross_elf::Sym> gotsym = elf.symbol("_GLOBAL_OFFSET_TABLE_");
  ASSERT_TRUE(gotsym.has_value());
  EXPECT_EQ(gotsym->value, got->addr);
  EXPECT_EQ(elf.word_at(got->addr, 8), dynamic->addr);
  EXPECT_TRUE(eh_frame_covers(elf, plt->addr, plt->size));

  const std::vector<cross_elf::Rela> slots = elf.relas(".rela.plt");
  ASSERT_FALSE(slots.empty());
  EXPECT_EQ(plt->size, 32 * (slots.size() + 1));
  const uint64_t P = plt->addr, G = got->addr;
  EXPECT_EQ(hex(elf.at(P, 6)), "e3 10 f0 38 00 24");
  EXPECT_EQ(elf.word_at(P + 8, 4), ((G - (P + 6)) / 2) & 0xffffffff);
  for (size_t i = 0; i < slots.size(); ++i) {
    SCOPED_TRACE(i);
    const uint64_t E = P + 32 * (i + 1);
    const uint64_t slot = G + 24 + 8 * i;
    EXPECT_EQ(slots[i].type, 11u);  // JMP_SLOT
    EXPECT_EQ(slots[i].offset, slot);
    EXPECT_EQ(elf.word_at(E + 2, 4), ((slot - E) / 2) & 0xffffffff);
    const int64_t back = static_cast<int64_t>(P - (E + 22)) / 2;
    EXPECT_EQ(elf.word_at(E + 24, 4), static_cast<uint32_t>(back));
    EXPECT_EQ(elf.word_at(E + 28, 4), 24 * i);
    EXPECT_EQ(elf.word_at(slot, 8), E + 14);
  }

  // Without the linker's unwind information the PLT has no FDE.
  r = run_shell(dir, s390.link("-no-pie -Wl,--no-vyn-generated-unwind-info -o bare use.o -L. "
                                 "-llib -ldl -Wl,-rpath,."));
  ASSERT_EQ(r.status, 0) << r.err;
  const Elf bare(dir.file("bare"));
  const cross_elf::Section *bare_plt = bare.section(".plt");
  ASSERT_NE(bare_plt, nullptr);
  EXPECT_FALSE(eh_frame_covers(bare, bare_plt->addr, bare_plt->size));
}

// Instructions and data against symbols that the command line defines,
// all in one object: linked once with the values that fit (the fields as
// written) and once with those that do not (one overflow message at each
// such field, naming the object and the place).
TEST(S390, RelocationFieldsAndOverflow) {
  SKIP_WITHOUT_S390_TOOLS();
  const std::vector<Field_case> cases = {
      {"8 unsigned", ".byte v", "0xff", "ff", 0},
      {"8 signed", ".byte v", "-128", "80", 0},
      {"8 too wide", ".byte v", "0x100", "", 0},
      {"16 at the signed limit", ".short v", "0x7fff", "7f ff", 0},
      {"16 past it", ".short v", "0x8000", "", 0},
      {"32 unsigned", ".long v", "0xffffffff", "ff ff ff ff", 0},
      {"32 signed", ".long v", "-2", "ff ff ff fe", 0},
      {"32 too wide", ".long v", "0x100000000", "", 0},
      {"64", ".quad v", "0x123456789a", "00 00 00 12 34 56 78 9a", 0},
      {"12 at its limit", "l %r1,v(%r2)", "0xfff", "58 10 2f ff", 2},
      {"12 past it", "l %r1,v(%r2)", "0x1000", "", 2},
      {"12 negative", "l %r1,v(%r2)", "-1", "", 2},
      {"20 negative", "lay %r1,v(%r2)", "-1", "e3 10 2f ff ff 71", 2},
      {"20 positive", "lay %r1,v(%r2)", "0x12345", "e3 10 23 45 12 71", 2},
      {"20 past its limit", "lay %r1,v(%r2)", "0x80000", "", 2},
      {"PC16DBL forward", "j v", "d+0x10", "a7 f4 00 08", 2},
      {"PC16DBL odd", "j v", "d+0x11", "", 2},
      {"PC32DBL backward", "larl %r1,v", "d-0x20", "c0 10 ff ff ff f0", 2},
      // larl reaches 4 GiB either way, past the 2 GiB a 32-bit distance
      // in bytes would.
      {"PC32DBL 3 GiB forward", "larl %r1,v", "d+0xc0000000", "c0 10 60 00 00 00", 2},
      {"PC32DBL at its forward limit", "larl %r1,v", "d+0xfffffffe", "c0 10 7f ff ff ff", 2},
      {"PC32DBL at its backward limit", "larl %r1,v", "d-0x100000000", "c0 10 80 00 00 00", 2},
      {"PC32DBL past 4 GiB", "larl %r1,v", "d+0x100000000", "", 2},
  };
  check_relocation_fields(cases, "  br %r14\n", std::string(cc) + " -c a.s -o a.o",
                          quote(mandrel_path()) + " -m elf64_s390 -static ");
}

// An odd larl distance warns with the place and is still written.
TEST(S390, MisalignedPc32dblWarnsAndWrites) {
  SKIP_WITHOUT_S390_TOOLS();
  ScratchDir dir;
  dir.write("a.s", ".text\n.globl _start\n_start:\n  larl %r1,v\n  br %r14\n");
  ASSERT_EQ(run_shell(dir, std::string(cc) + " -c a.s -o a.o").status, 0);
  const run_result r = run_mandrel(dir, "-m elf64_s390 -static -o out a.o --defsym v=_start+7");
  ASSERT_EQ(r.status, 0) << r.err;
  const Elf elf(dir.file("out"));
  const uint64_t start = elf.entry();
  char expected[64];
  std::snprintf(expected, sizeof expected, "R_390_PC32DBL target misaligned at %llx",
                static_cast<unsigned long long>(start + 2));
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  EXPECT_EQ(hex(elf.at(start, 6)), "c0 10 00 00 00 03");
}

// The TLS sequences of an executable become local exec: loads of the
// offset from the GOT become register copies, the calls of the
// general- and local-dynamic sequences no-operations.
TEST(S390, TlsRewritesInAnExecutable) {
  SKIP_WITHOUT_S390_TOOLS();
  ScratchDir dir;
  dir.write("a.s", R"(.text
.globl _start
_start:
.globl at_l
at_l:
  .reloc ., R_390_TLS_LOAD, tv
  l %r1,0(%r1,%r12)
.globl at_lg
at_lg:
  .reloc ., R_390_TLS_LOAD, tv
  lg %r3,0(%r12,%r3)
.globl at_brasl
at_brasl:
  .reloc ., R_390_TLS_GDCALL, tv
  brasl %r14,helper
.globl at_basr
at_basr:
  .reloc ., R_390_TLS_LDCALL, tv
  basr %r14,%r1
.globl at_lit
at_lit:
  .quad tv@ntpoff
.globl at_ldo
at_ldo:
  .long tv@dtpoff
helper:
  br %r14
.section .debug_info,"",@progbits
  .long tv@dtpoff
.section .tbss,"awT",@nobits
.globl tv
  .zero 8
tv:
  .zero 8
)");
  ASSERT_EQ(run_shell(dir, std::string(cc) + " -c a.s -o a.o").status, 0);
  ASSERT_TRUE(mandrel_links(dir, "-m elf64_s390 -static -o out a.o"));
  const Elf elf(dir.file("out"));
  auto at = [&](const char *label, size_t n) {
    const std::optional<cross_elf::Sym> s = elf.symbol(label);
    return s ? hex(elf.at(s->value, n)) : std::string("?");
  };
  EXPECT_EQ(at("at_l", 4), "18 11 07 00");
  EXPECT_EQ(at("at_lg", 6), "eb 33 00 00 00 0d");
  EXPECT_EQ(at("at_brasl", 2), "c0 04");
  EXPECT_EQ(at("at_basr", 2), "07 07");
  // The thread pointer is at the end of the 16-byte block.
  EXPECT_EQ(at("at_lit", 8), "ff ff ff ff ff ff ff f8");
  // Debugging information keeps the offset within the module's block,
  // code gets the thread-pointer offset.
  const cross_elf::Section *debug = elf.section(".debug_info");
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(elf.read(debug->offset, 4), 8u);
  EXPECT_EQ(at("at_ldo", 4), "ff ff ff f8");
}

// Objects that the back end refuses: one message naming the file and the
// problem, status 1, no output, no internal error.
TEST(S390, DamagedObjectsAreRefused) {
  SKIP_WITHOUT_S390_TOOLS();
  struct Case {
    const char *name;
    const char *source;
    const char *message;
  };
  const Case cases[] = {
      {"load rewrite of an instruction that is not a load",
       ".text\n.globl _start\n_start:\n  .reloc ., R_390_TLS_LOAD, tv\n  l %r1,0(%r2,%r3)\n"
       ".section .tbss,\"awT\",@nobits\ntv: .zero 4\n",
       "unsupported op for IE to LE"},
      {"call rewrite at the section's end",
       ".text\n.globl _start\n_start:\n  .reloc ., R_390_TLS_GDCALL, tv\n  br %r14\n"
       ".section .tbss,\"awT\",@nobits\ntv: .zero 4\n",
       "unsupported op for GD to LE"},
      {"load rewrite cut by the section's end",
       ".text\n.globl _start\n_start:\n  .reloc ., R_390_TLS_LOAD, tv\n  br %r14\n"
       ".section .tbss,\"awT\",@nobits\ntv: .zero 4\n",
       "TLS relocation out of range"},
      {"dynamic relocation in an object",
       ".text\n.globl _start\n_start:\n  br %r14\n.data\n.reloc ., R_390_GLOB_DAT, _start\n"
       ".quad 0\n",
       "unexpected reloc 10 in object file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("bad.s", c.source);
    ASSERT_EQ(run_shell(dir, std::string(cc) + " -c bad.s -o bad.o").status, 0);
    const run_result r = run_mandrel(dir, "-m elf64_s390 -static -o out bad.o");
    EXPECT_NE(r.err.find("bad.o"), std::string::npos) << r.err;
    expect_refused(dir, r, c.message, "out");
  }
}

// A good object with one field of its relocation section overwritten.
TEST(S390, DamagedRelocationSectionsAreRefused) {
  SKIP_WITHOUT_S390_TOOLS();
  ScratchDir dir;
  Rela_data_object a;
  ASSERT_TRUE(a.assemble(dir,
                         ".text\n.globl _start\n_start:\n  larl %r1,d\n  br %r14\n.data\nd:\n"
                         "  .quad _start\n  .quad _start\n",
                         std::string(cc) + " -c a.s -o a.o"));
  expect_damaged_fields_refused(dir, a.bytes, a.header_offset,
                                a.common_damages(22 /* R_390_64 */),
                                quote(mandrel_path()) + " -m elf64_s390 -static ");
}

// Split-stack functions that call code built without split stacks,
// written out with each prologue the back end recognises: each parameter
// block's frame size grows by the adjustment, and each limit check tests
// the larger frame or is removed (no-operations, jgl made jg).  All
// functions are in one object, linked once with each adjustment.
TEST(S390, SplitStackProloguesAreRewritten) {
  SKIP_WITHOUT_S390_TOOLS();
  constexpr char ear[] = "  ear %r1,%a0\n  sllg %r1,%r1,32\n  ear %r1,%a1\n";
  const std::string nops20 = "07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07";
  struct Case {
    const char *name;
    std::string prologue;  // before larl %r1,block
    const char *branch;    // after it
    size_t skip;           // bytes of the function before the check
    size_t check_size;     // the bytes of the check to read back
    std::string check;     // those bytes after the link
    const char *branch_bytes;
  };
  const Case cases[] = {
      {"compare with the limit", std::string(ear) + "  cg %r15,0x38(%r1)\n", "jgl", 0, 20, nops20,
       "c0 f4"},
      {"32-bit frame addition",
       std::string(ear) + "  lg %r1,0x38(%r1)\n  algfi %r1,0x100\n  cgr %r15,%r1\n", "jgl", 0,
       30,
       "b2 4f 00 10 eb 11 00 20 00 0d b2 4f 00 11 e3 10 10 38 00 04 c2 1a 00 00 ?? 00 b9 20 00 f1",
       "c0 44"},
      {"16-bit frame addition",
       std::string(ear) + "  lg %r1,0x38(%r1)\n  aghi %r1,0x100\n  cgr %r15,%r1\n", "jgl", 0, 28,
       nops20 + " 07 07 07 07 07 07 07 07", "c0 f4"},
      {"profiling call first",
       std::string("  stg %r14,8(%r15)\n  larl %r1,counter\n  brasl %r14,_mcount\n"
                   "  lg %r14,8(%r15)\n") +
           ear + "  cg %r15,0x38(%r1)\n",
       "jgl", 24, 20, nops20, "c0 f4"},
      {"no check", "", "jg", 0, 0, "", "c0 f4"},
  };
  std::string split = R"(.section .note.GNU-split-stack,"",@progbits
.text
.globl _start
.type _start,@function
_start:
  br %r14
.size _start,.-_start
)";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    split += ".globl f" + n + "\n.type f" + n + ",@function\nf" + n + ":\n" + cases[i].prologue +
             "  larl %r1,.Lblock" + n + "\n  " + cases[i].branch +
             " __morestack\n  brasl %r14,plain\n  br %r14\n.size f" + n + ",.-f" + n +
             "\n.section .rodata\n.globl block" + n + "\nblock" + n + ":\n.Lblock" + n +
             ":\n  .quad 0x100\n.text\n";
  }
  split += ".data\ncounter: .quad 0\n";
  ScratchDir dir;
  dir.write("split.s", split);
  // The code without split stacks: the callee and the routines the
  // prologues name.
  dir.write("plain.s", R"(.text
.globl plain
.type plain,@function
plain:
  br %r14
.size plain,.-plain
.globl __morestack
.type __morestack,@function
__morestack:
  br %r14
.size __morestack,.-__morestack
.globl _mcount
.type _mcount,@function
_mcount:
  br %r14
.size _mcount,.-_mcount
)");
  ASSERT_EQ(run_shell(dir, std::string(cc) + " -c split.s -o split.o && " + cc +
                               " -c plain.s -o plain.o")
                .status,
            0);
  struct Adjustment {
    const char *option;
    uint64_t frame;
  };
  for (const Adjustment &adj : {Adjustment{"", 0x4100},
                                Adjustment{"--split-stack-adjust-size=0x1000", 0x1100}}) {
    SCOPED_TRACE(adj.frame);
    ASSERT_TRUE(mandrel_links(
        dir, "-m elf64_s390 -static " + std::string(adj.option) + " -o out split.o plain.o"));
    const Elf elf(dir.file("out"));
    char grown[8];
    std::snprintf(grown, sizeof grown, "%02x", static_cast<unsigned>(adj.frame >> 8));
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case &c = cases[i];
      SCOPED_TRACE(c.name);
      const std::optional<cross_elf::Sym> f = elf.symbol("f" + std::to_string(i));
      const std::optional<cross_elf::Sym> block = elf.symbol("block" + std::to_string(i));
      ASSERT_TRUE(f.has_value() && block.has_value());
      EXPECT_EQ(elf.word_at(block->value, 8), adj.frame);
      std::string check = c.check;
      const size_t hole = check.find("??");
      if (hole != std::string::npos) check.replace(hole, 2, grown);
      EXPECT_EQ(hex(elf.at(f->value + c.skip, c.check_size)), check);
      EXPECT_EQ(hex(elf.at(f->value + c.skip + c.check_size + 6, 2)), c.branch_bytes);
    }
  }

  // An addition that disagrees with the block is not the prologue.
  dir.write("bad.s", std::string(R"(.section .note.GNU-split-stack,"",@progbits
.text
.globl _start
.type _start,@function
_start:
)") + ear + "  lg %r1,0x38(%r1)\n  algfi %r1,0x200\n  cgr %r15,%r1\n  larl %r1,.Lb\n"
               "  jgl __morestack\n  brasl %r14,plain\n  br %r14\n.size _start,.-_start\n"
               ".section .rodata\n.Lb:\n  .quad 0x100\n");
  ASSERT_EQ(run_shell(dir, std::string(cc) + " -c bad.s -o bad.o").status, 0);
  const run_result r = run_mandrel(dir, "-m elf64_s390 -static -o bad bad.o plain.o");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("bad.o"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed to match split-stack sequence at section"), std::string::npos)
      << r.err;
  // An object that says it mixes in code without split stacks keeps the
  // unmatched prologue silently.
  dir.write("mixed.s", read_file(dir.file("bad.s")) +
                           ".section .note.GNU-no-split-stack,\"\",@progbits\n");
  ASSERT_EQ(run_shell(dir, std::string(cc) + " -c mixed.s -o mixed.o").status, 0);
  const run_result mixed = run_mandrel(dir, "-m elf64_s390 -static -o mixed mixed.o plain.o");
  EXPECT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_EQ(mixed.err, "");
}

// Two sections whose bytes overlap in the file: each is read for itself.
TEST(S390, OverlappingSectionBytesAreReadForEach) {
  SKIP_WITHOUT_S390_TOOLS();
  ScratchDir dir;
  dir.write("a.s", ".text\n.globl _start\n_start:\n  br %r14\n  .long 0x11223344\n"
                   "  .long 0x55667788\n.data\n.globl d\nd:\n  .long 0\n  .long 0\n");
  ASSERT_EQ(run_shell(dir, std::string(cc) + " -c a.s -o a.o").status, 0);
  std::string object = read_file(dir.file("a.o"));
  const Elf elf(dir.file("a.o"));
  const cross_elf::Section *text = elf.section(".text");
  const cross_elf::Section *data = elf.section(".data");
  ASSERT_TRUE(text != nullptr && data != nullptr);
  // .data starts two bytes into .text's bytes.
  const uint64_t moved = text->offset + 2;
  for (int i = 0; i < 8; ++i)
    object[data->header_offset + 24 + i] = static_cast<char>(moved >> (8 * (7 - i)));
  dir.write("b.o", object);
  ASSERT_TRUE(mandrel_links(dir, "-m elf64_s390 -static -o out b.o"));
  const Elf out(dir.file("out"));
  const std::optional<cross_elf::Sym> d = out.symbol("d");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(hex(out.at(d->value, 8)), "11 22 33 44 55 66 77 88");
  EXPECT_EQ(hex(out.at(out.entry(), 4)), "07 fe 11 22");
}

// 31-bit objects, which no compiler here makes, written by the tests'
// own writer: a static link writes the word and PC-relative fields, and a
// call into a shared library that mandrel links goes through the 31-bit
// PLT, absolute in an executable, relative to %r12 in a PIE.
elf32_be::Object s390_31_object() {
  elf32_be::Object o;
  o.machine = 22;
  o.sections.push_back({".text", 1, 6, std::string("\x07\xfe\x07\x07", 4), 4, {}});
  return o;
}

// `o` written as a.o into `dir` and linked as a 31-bit object by `options`.
run_result link31(const ScratchDir &dir, const elf32_be::Object &o, const std::string &options) {
  dir.write("a.o", o.write());
  return run_mandrel(dir, "-m elf32_s390 " + options + " a.o");
}

TEST(S390, ThirtyOneBitStaticFields) {
  elf32_be::Object o = s390_31_object();
  o.sections.push_back({".data", 1, 3, std::string(8, '\0'), 4,
                        {{0, 1, 4 /* R_390_32 */, 2}, {4, 1, 5 /* R_390_PC32 */, 0}}});
  o.symbols.push_back({"_start", 0, 4, 0x12, 1});
  ScratchDir dir;
  ASSERT_TRUE(linked(link31(dir, o, "-static -o out")));
  const Elf elf(dir.file("out"));
  ASSERT_TRUE(elf.ok());
  EXPECT_FALSE(elf.is64());
  EXPECT_TRUE(elf.big_endian());
  EXPECT_EQ(elf.machine(), 22);
  const cross_elf::Section *data = elf.section(".data");
  ASSERT_NE(data, nullptr);
  EXPECT_GE(elf.entry(), 0x400000u);
  EXPECT_EQ(elf.word_at(data->addr, 4), elf.entry() + 2);
  EXPECT_EQ(elf.word_at(data->addr + 4, 4), (elf.entry() - (data->addr + 4)) & 0xffffffff);
}

TEST(S390, ThirtyOneBitPlt) {
  elf32_be::Object lib = s390_31_object();
  lib.symbols.push_back({"f", 0, 2, 0x12, 1});
  elf32_be::Object user;
  user.machine = 22;
  // brasl %r14,f through the PLT, then br %r14.
  user.sections.push_back({".text", 1, 6, std::string("\xc0\xe5\0\0\0\0\x07\xfe", 8), 4,
                           {{2, 2, 20 /* R_390_PLT32DBL */, 2}}});
  user.symbols.push_back({"_start", 0, 8, 0x12, 1});
  user.symbols.push_back({"f", 0, 0, 0x12, 0});
  ScratchDir dir;
  dir.write("lib.o", lib.write());
  dir.write("use.o", user.write());
  const std::string m = quote(mandrel_path()) + " -m elf32_s390 ";
  run_result r = run_shell(dir, m + "-shared -o lib.so lib.o");
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    const char *name;
    const char *flags;
    const char *first;  // the first entry's first bytes
    const char *entry;  // the ordinary entry's first bytes
  };
  const Case cases[] = {
      {"executable", "", "50 10 f0 1c 0d 10 58 10", "0d 10 58 10 10 16 58 10"},
      {"PIE", "-pie", "50 10 f0 1c 58 10 c0 04", "58 10 c0 0c 07 f1 00 00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    r = run_shell(dir, m + c.flags + " -o prog use.o lib.so");
    ASSERT_EQ(r.status, 0) << r.err;
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    const cross_elf::Section *interp = elf.section(".interp");
    ASSERT_NE(interp, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(elf.bytes().data() + interp->offset)),
              "/lib/ld.so.1");
    const cross_elf::Section *plt = elf.section(".plt");
    const cross_elf::Section *got = elf.section(".got");
    ASSERT_TRUE(plt != nullptr && got != nullptr);
    ASSERT_EQ(plt->size, 64u);
    const uint64_t P = plt->addr, G = got->addr;
    EXPECT_EQ(elf.dynamic_value(3 /* DT_PLTGOT */), G);
    EXPECT_EQ(hex(elf.at(P, 8)), c.first);
    EXPECT_EQ(hex(elf.at(P + 32, 8)), c.entry);
    if (std::string(c.flags).empty()) {
      EXPECT_EQ(elf.word_at(P + 24, 4), G);
      EXPECT_EQ(elf.word_at(P + 32 + 24, 4), G + 12);
    }
    // The lazy part branches back 50 bytes to the first entry and names
    // record 0; the GOT word starts at the lazy part.
    EXPECT_EQ(elf.word_at(P + 32 + 20, 2), 0xffe7u);
    EXPECT_EQ(elf.word_at(P + 32 + 28, 4), 0u);
    EXPECT_EQ(elf.word_at(G + 12, 4), P + 32 + 12);
    const std::vector<cross_elf::Rela> slots = elf.relas(".rela.plt");
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].type, 11u);  // JMP_SLOT
    EXPECT_EQ(slots[0].offset, G + 12);
    // The call reaches the PLT entry.
    const uint64_t call = elf.entry();
    EXPECT_EQ(elf.word_at(call + 2, 4), ((P + 32 - call) / 2) & 0xffffffff);
  }
}

// A dynamic relocation against a section names the section alone: a
// section symbol with a value of its own is refused rather than dropped.
TEST(S390, SectionSymbolWithValueInADynamicRelocation) {
  elf32_be::Object o = s390_31_object();
  o.sections.push_back(
      {".data", 1, 3, std::string(8, '\0'), 4, {{0, 1, 3 /* R_390_16 */, 0}}});
  o.symbols.push_back({"", 4, 0, 0x03 /* STT_SECTION */, 2});
  o.symbols.push_back({"f", 0, 2, 0x12, 1});
  ScratchDir dir;
  const run_result r = link31(dir, o, "-shared -o lib.so");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("a.o: section symbol 1 has non-zero value in a dynamic relocation"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
}

}  // namespace
