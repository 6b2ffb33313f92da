// The harness of the end-to-end tests that build programs for one target:
// sources compiled with the target's compiler flags, linked by mandrel on
// the line that the compiler driver gives its linker, and run under the
// target's emulator (or read back); what each target needs to be here,
// the relocatable round trip that every such target passes, and the
// checks of a target's own tables: relocation fields written or refused
// as overflows, and damaged relocation sections refused.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/program_cases.h"
#include "utils/program_test_util.h"
#include "vyn/c_programs.h"

struct Cross_target {
  std::string target_flags;  // to clang and clang++, when compiling and linking
  std::string link_flags;    // to the driver only, before --ld-path (e.g. -fuse-ld=lld)
  std::string run_prefix;    // the command line before ./program

  // The driver's own line with mandrel in its linker's place.
  std::string link(const std::string &args, bool cplus = false) const {
    std::string line =
        std::string("timeout 60 ") + (cplus ? "clang++" : "clang") + " " + target_flags;
    if (!link_flags.empty()) line += " " + link_flags;
    return line + " --ld-path=" + quote(mandrel_path()) + " " + args;
  }

  run_result run(const ScratchDir &dir, const std::string &program) const {
    return run_shell(dir, run_prefix + " ./" + program);
  }

  // Runs a program, which prints `expected` and exits with status 0.
  void expect_runs(const ScratchDir &dir, const std::string &program,
                   const std::string &expected) const {
    const run_result r = run(dir, program);
    EXPECT_EQ(r.out, expected) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // Compiles each source with the target's flags and `flags`; the objects'
  // names, or "" on failure.
  std::string compile(const ScratchDir &dir, const std::vector<Source> &sources,
                      const std::string &flags) const {
    return compile_for(dir, sources, target_flags, flags);
  }

  // Compiles a table's program and links it as prog.
  testing::AssertionResult build(const ScratchDir &dir, const Program_case &c) const {
    const std::string objects = compile(dir, c.sources, c.flags);
    if (objects.empty()) return testing::AssertionFailure() << "the sources do not compile";
    const run_result r =
        run_shell(dir, link(std::string(c.link_flags) + " -o prog" + objects, c.cplus));
    if (r.status != 0) return testing::AssertionFailure() << "the link fails: " << r.err;
    return testing::AssertionSuccess();
  }
};

// Why the rows of other targets than x86-64 are left out of this run, or "": the
// second tree of the same sources, whose difference is only the linker of
// the test programs themselves, leaves them to the first, which ran them
// (MORVANE_NATIVE_ONLY=1; scripts/test.sh).  Their cost is mostly the
// emulator's, and they try no more of our programs' own linking there.
inline std::string native_only_reason() {
  const char *const v = std::getenv("MORVANE_NATIVE_ONLY");
  if (v == nullptr || *v == '\0' || std::string(v) == "0") return std::string();
  return "MORVANE_NATIVE_ONLY is set: rows other than x86-64's run in another tree";
}

// What a target's tests need to be here: its C library (at one of the
// paths), its emulator and clang's back end for it.  Why not, or "".
struct Cross_tools {
  std::vector<std::string> libraries;  // any one of them
  const char *no_library;
  const char *emulator_probe;  // a shell command that succeeds when the emulator is here
  const char *no_emulator;
  const char *compiler_flags;  // "" when clang is not asked
  const char *no_compiler;

  std::string missing() const {
    if (const std::string why = native_only_reason(); !why.empty()) return why;
    bool library = false;
    for (const std::string &l : libraries) library = library || exists(l);
    if (!library) return no_library;
    ScratchDir dir;
    if (run_shell(dir, emulator_probe).status != 0) return no_emulator;
    if (*compiler_flags != '\0' &&
        run_shell(dir, "echo 'int f(void){return 1;}' > t.c && clang " +
                           std::string(compiler_flags) + " -c t.c -o t.o")
                .status != 0)
      return no_compiler;
    return std::string();
  }
};

// A target whose programs run here, natively or under qemu-user against
// the Debian cross C library: what the tests that run one program on
// every such target loop over.
struct Running_target {
  const char *name;
  const char *compile_flags;  // selects the target, for compiling and linking
  const char *driver_flags;   // where the driver's own search misses the C library
  const char *qemu;           // "" for a program that runs here natively
  const char *sysroot;        // the cross C library, for qemu's -L
  // Where the loader and C library of a word size that the sysroot keeps
  // beside its own lie, or "": qemu looks for them under /lib of its root,
  // so the program's folder gets a root of its own whose lib is this.
  const char *lib_dir = "";
  // Whether the longest of the tests that loop over every target run it:
  // the rows added last run the others, to keep the suite's time.
  bool in_long_tests = true;

  bool native() const { return *qemu == '\0'; }

  // The harness's compile, link and run lines for the target.
  Cross_target harness() const {
    if (native()) return {compile_flags, driver_flags, "timeout 60"};
    if (*lib_dir != '\0')
      return {compile_flags, driver_flags,
              std::string("mkdir -p root && ln -sfn ") + lib_dir +
                  " root/lib && timeout 60 " + qemu + " -L root"};
    return {compile_flags, driver_flags, std::string("timeout 60 ") + qemu + " -L " + sysroot};
  }

  // Why this target's programs cannot be built or run here, or "": a
  // native target needs the C library of its word size, which a probe link
  // shows; a cross target its qemu and its sysroot.
  std::string missing(const ScratchDir &dir) const;
};

inline const std::vector<Running_target> running_targets = {
    {"x86-64", "--target=x86_64-linux-gnu", "", "", ""},
    {"i386", "-m32", "", "", ""},
    {"S/390", "--target=s390x-linux-gnu -fintegrated-as", "", "qemu-s390x", "/usr/s390x-linux-gnu"},
    {"AArch64", "--target=aarch64-linux-gnu", "", "qemu-aarch64", "/usr/aarch64-linux-gnu"},
    {"ARM", "--target=arm-linux-gnueabihf", "", "qemu-arm", "/usr/arm-linux-gnueabihf"},
    {"Thumb", "--target=arm-linux-gnueabihf -mthumb", "", "qemu-arm", "/usr/arm-linux-gnueabihf"},
    {"PowerPC 64 little", "--target=powerpc64le-linux-gnu", "", "qemu-ppc64le",
     "/usr/powerpc64le-linux-gnu"},
    {"PowerPC 64 big", "--target=powerpc64-linux-gnu", "", "qemu-ppc64", "/usr/powerpc64-linux-gnu"},
    {"PowerPC 32", "--target=powerpc-linux-gnu -msecure-plt",
     "-B/usr/powerpc-linux-gnu/lib -L/usr/powerpc-linux-gnu/lib", "qemu-ppc",
     "/usr/powerpc-linux-gnu"},
    {"SPARC 64", "--target=sparc64-linux-gnu -fintegrated-as", "", "qemu-sparc64",
     "/usr/sparc64-linux-gnu"},
    {"SPARC 32", "--target=sparc64-linux-gnu -m32 -fintegrated-as", "", "qemu-sparc32plus",
     "/usr/sparc64-linux-gnu", "/usr/sparc64-linux-gnu/lib32", false},
    {"MIPS 32 big", "--target=mips-linux-gnu", "", "qemu-mips", "/usr/mips-linux-gnu"},
    {"MIPS 32 little", "--target=mipsel-linux-gnu", "", "qemu-mipsel", "/usr/mipsel-linux-gnu"},
    {"MIPS 64 big", "--target=mips64-linux-gnuabi64", "", "qemu-mips64",
     "/usr/mips64-linux-gnuabi64"},
    {"MIPS 64 little", "--target=mips64el-linux-gnuabi64", "", "qemu-mips64el",
     "/usr/mips64el-linux-gnuabi64"},
    {"MIPS n32", "--target=mips64el-linux-gnuabi64 -mabi=n32 -fintegrated-as", "", "qemu-mipsn32el",
     "/usr/mips64el-linux-gnuabi64", "", false},
};

// The running target a table names, or null.
inline const Running_target *running_target_named(const std::string &name) {
  for (const Running_target &t : running_targets)
    if (name == t.name) return &t;
  return nullptr;
}

inline std::string Running_target::missing(const ScratchDir &dir) const {
  // The second tree keeps the x86-64 rows, which run the programs it linked;
  // i386's are the same back-end work as in the first.
  if (std::string(name) != "x86-64")
    if (const std::string why = native_only_reason(); !why.empty()) return why;
  if (native()) {
    dir.write("probe.c", "int probe(void) { return 1; }\n");
    return run_shell(dir, std::string("clang ") + compile_flags +
                              " -fPIC -shared -fuse-ld=lld probe.c -o probe.so")
                       .status == 0
               ? ""
               : "the toolchain cannot link for this target";
  }
  const std::string no_library = std::string("no C library in ") + sysroot;
  const std::string probe = std::string("command -v ") + qemu;
  const std::string no_qemu = std::string("no ") + qemu;
  return Cross_tools{{*lib_dir != '\0' ? std::string(lib_dir) : std::string(sysroot) + "/lib"},
                     no_library.c_str(), probe.c_str(),
                     no_qemu.c_str(), compile_flags, "clang cannot make objects for this target"}
      .missing();
}

#define SKIP_WITHOUT(reason_call)                \
  do {                                           \
    const std::string reason = (reason_call);    \
    if (!reason.empty()) GTEST_SKIP() << reason; \
  } while (0)

// A loop over the targets (or ABIs) of a test that runs on each whose tools
// are here: `if (!present.here(missing(abi))) continue;` at the top of the
// loop, SKIP_IF_NONE_PRESENT(present) after it, so that the test is skipped,
// naming why, when no target was here.  An ASSERT in the loop still ends
// the test.
struct Present_targets {
  int ran = 0;
  std::string why_not;

  // Whether a target whose tools are missing for `why` ("" when none) runs.
  bool here(const std::string &why) {
    if (!why.empty()) {
      why_not = why;
      return false;
    }
    ++ran;
    return true;
  }
};

#define SKIP_IF_NONE_PRESENT(present)                        \
  do {                                                       \
    if ((present).ran == 0) GTEST_SKIP() << (present).why_not; \
  } while (0)

// Runs `body` (the target, its harness and a scratch folder of its own) on
// every running target whose tools are here; what ran, for
// SKIP_IF_NONE_PRESENT.  An ASSERT in the body ends that target's turn.
template <typename Body>
Present_targets on_every_running_target(Body body) {
  Present_targets present;
  for (const Running_target &t : running_targets) {
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    if (!present.here(t.missing(dir))) continue;
    body(t, t.harness(), dir);
  }
  return present;
}

// Two objects with a section symbol's addend, static data and TLS: -r of
// them, then -r of that output, each linked statically, print the same.
inline const std::vector<Source> relocatable_sources = {
    {"a.c", R"(#include <stdio.h>
extern int b(int);
static const char *msg = "from a";
__thread int t = 5;
int main(void) { printf("%s %d %d\n", msg, b(3), t); return 0; }
)"},
    {"b.c", R"(static int tab[] = {10, 20, 30, 40};
int b(int i) { return tab[i] + tab[0]; }
)"}};
inline constexpr char relocatable_output[] = "from a 50 5\n";

// `mandrel_flags` before -r (the emulation, or ""); the objects compiled
// with `flags` into `dir`, whose names are returned through `objects`.
inline void relocatable_output_links_and_runs(const Cross_target &t, const ScratchDir &dir,
                                              const std::string &mandrel_flags,
                                              const std::string &flags,
                                              std::string *objects_out = nullptr) {
  const std::string objects = t.compile(dir, relocatable_sources, flags);
  ASSERT_FALSE(objects.empty());
  if (objects_out != nullptr) *objects_out = objects;
  const std::string m = quote(mandrel_path()) + (mandrel_flags.empty() ? "" : " " + mandrel_flags);
  run_result r = run_shell(dir, m + " -r -o ab.o" + objects + " && " + m + " -r -o abab.o ab.o");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *input : {"ab.o", "abab.o"}) {
    SCOPED_TRACE(input);
    r = run_shell(dir, t.link(std::string("-static -o prog ") + input));
    ASSERT_EQ(r.status, 0) << r.err;
    t.expect_runs(dir, "prog", relocatable_output);
  }
}

// A relocation field of a target, in a table: an instruction or datum
// against the symbol v at its own label, linked once with the values that
// fit and once with those that do not.
struct Field_case {
  const char *name;
  const char *insn;   // against v, at its own label
  const char *value;  // of v, for --defsym; "d" names the label
  const char *bytes;  // at the label, or "" when an overflow is reported
  int field = 0;      // the field's offset in the instruction
};

// All the cases in one object a.s after `start` (the code at _start),
// made into a.o by `assemble`; `link` is mandrel's line before -o.  The
// fitting link writes each field's bytes; the other fails with one overflow
// message at each field that does not fit, naming the object, the place,
// the relocation and the symbol, and writes nothing.
inline void check_relocation_fields(const std::vector<Field_case> &cases, const std::string &start,
                                    const std::string &assemble, const std::string &link) {
  // Each case's own symbol in place of v where v stands as an operand.
  auto is_name = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_' || ch == '%' || ch == '.';
  };
  std::string source = ".text\n.globl _start\n_start:\n" + start;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string insn = cases[i].insn;
    const std::string name = "v" + std::to_string(i);
    for (size_t at = insn.find('v'); at != std::string::npos; at = insn.find('v', at + 1))
      if ((at == 0 || !is_name(insn[at - 1])) && (at + 1 == insn.size() || !is_name(insn[at + 1])))
        insn.replace(at, 1, name);
    source += ".balign 8\n.globl d" + std::to_string(i) + "\nd" + std::to_string(i) + ":\n  " +
              insn + "\n";
  }
  ScratchDir dir;
  dir.write("a.s", source);
  const run_result assembled = run_shell(dir, assemble);
  ASSERT_EQ(assembled.status, 0) << assembled.err;
  const cross_elf::Elf object(dir.file("a.o"));
  // The value of each symbol in one of the links: its own when it belongs
  // there, else one that fits any field.
  auto defsyms = [&](bool fitting) {
    std::string line;
    for (size_t i = 0; i < cases.size(); ++i) {
      const Field_case &c = cases[i];
      const bool mine = (std::string(c.bytes).empty()) != fitting;
      // PC-relative fields take a place near their own label.
      const std::string own = c.value;
      std::string value = mine ? own : "0";
      if (own[0] == 'd') value = "d" + std::to_string(i) + (mine ? own.substr(1) : "");
      line += " --defsym v" + std::to_string(i) + "=" + value;
    }
    return line;
  };

  run_result r = run_shell(dir, link + "-o out a.o" + defsyms(true));
  ASSERT_EQ(r.status, 0) << r.err;
  const cross_elf::Elf elf(dir.file("out"));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Field_case &c = cases[i];
    if (std::string(c.bytes).empty()) continue;
    SCOPED_TRACE(c.name);
    const std::optional<cross_elf::Sym> d = elf.symbol("d" + std::to_string(i));
    ASSERT_TRUE(d.has_value());
    const size_t n = (std::string(c.bytes).size() + 1) / 3;
    EXPECT_EQ(cross_elf::hex(elf.at(d->value, n)), c.bytes);
  }

  r = run_shell(dir, link + "-o bad a.o" + defsyms(false));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(exists(dir.file("bad")));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Field_case &c = cases[i];
    if (!std::string(c.bytes).empty()) continue;
    SCOPED_TRACE(c.name);
    const std::optional<cross_elf::Sym> d = object.symbol("d" + std::to_string(i));
    ASSERT_TRUE(d.has_value());
    char expected[64];
    std::snprintf(expected, sizeof expected, "a.o(.text+0x%llx): error: relocation overflow",
                  static_cast<unsigned long long>(d->value + c.field));
    // The line names the relocation and the case's own symbol.
    const std::vector<std::string> lines = lines_with(r.err, expected);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(" against 'v" + std::to_string(i) + "'"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("relocation overflow in "), std::string::npos) << lines[0];
    // And ends with what the field could not hold.
    EXPECT_NE(lines[0].find("': its "), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" does not fit its field")) << lines[0];
  }
}

// A field of a good big-endian 64-bit object overwritten, for a table.
struct Damaged_field_case {
  const char *name;
  uint64_t at;     // in the file
  uint64_t value;  // written big-endian
  int width;
  const char *message;
  uint64_t entsize = 0;  // a new entry size for the section, when not 0
};

// Each case's copy of `object` (its relocation section's header at
// `header_offset`) linked statically by `link` (mandrel's line before -o):
// status 1, one message naming the file and the problem, no output.
inline void expect_damaged_fields_refused(const ScratchDir &dir, const std::string &object,
                                          uint64_t header_offset,
                                          const std::vector<Damaged_field_case> &cases,
                                          const std::string &link) {
  auto put = [](std::string *s, uint64_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * (n - 1 - i)));
  };
  for (const Damaged_field_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = object;
    put(&damaged, c.at, c.value, c.width);
    if (c.entsize != 0) put(&damaged, header_offset + 56, c.entsize, 8);
    dir.write("bad.o", damaged);
    std::remove(dir.file("out").c_str());
    const run_result r = run_shell(dir, link + "-o out bad.o");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("bad.o"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("out")));
  }
}

// What the per-target tests do around the harness's lines: mandrel run on
// its own, a link refused as it must be, the good object of a table of
// damaged relocation fields, and the programs that every target's table
// starts with.

// mandrel in `dir` with `args`.
inline run_result run_mandrel(const ScratchDir &dir, const std::string &args) {
  return run_shell(dir, quote(mandrel_path()) + " " + args);
}

// A link that succeeded.
inline testing::AssertionResult linked(const run_result &r) {
  if (r.status != 0) return testing::AssertionFailure() << "status " << r.status << ": " << r.err;
  return testing::AssertionSuccess();
}

// A link that succeeded and said nothing.
inline testing::AssertionResult linked_quietly(const run_result &r) {
  if (r.status != 0 || !r.err.empty())
    return testing::AssertionFailure() << "status " << r.status << ": " << r.err;
  return testing::AssertionSuccess();
}

// mandrel in `dir` with `args`, which links.
inline testing::AssertionResult mandrel_links(const ScratchDir &dir, const std::string &args) {
  return linked(run_mandrel(dir, args));
}

// A link refused: status 1, `message` among what it says, no internal
// error, and no `output` left in `dir`.
inline void expect_refused(const ScratchDir &dir, const run_result &r, const std::string &message,
                           const std::string &output) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.file(output)));
}

// The same, with `message` the one line it says.
inline void expect_refused_alone(const ScratchDir &dir, const run_result &r,
                                 const std::string &message, const std::string &output) {
  expect_refused(dir, r, message, output);
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
}

// A good big-endian 64-bit object a.o, assembled in `dir` from `source`
// by `assemble`, whose .rela.data holds two records (three REL ones once
// the section's type is changed): what a table of damaged fields needs.
struct Rela_data_object {
  std::string bytes;
  uint64_t header_offset = 0;  // of .rela.data's section header
  uint64_t record = 0;         // the first record, in the file

  testing::AssertionResult assemble(const ScratchDir &dir, const std::string &source,
                                    const std::string &assemble_line) {
    dir.write("a.s", source);
    const run_result r = run_shell(dir, assemble_line);
    if (r.status != 0) return testing::AssertionFailure() << "a.s does not assemble: " << r.err;
    bytes = read_file(dir.file("a.o"));
    const cross_elf::Elf elf(dir.file("a.o"));
    const cross_elf::Section *rela = elf.section(".rela.data");
    if (rela == nullptr) return testing::AssertionFailure() << "a.o has no .rela.data";
    const std::vector<cross_elf::Rela> records = elf.relas(".rela.data");
    if (records.size() != 2)
      return testing::AssertionFailure() << ".rela.data holds " << records.size() << " records";
    header_offset = rela->header_offset;
    record = records[0].record_offset;
    return testing::AssertionSuccess();
  }

  // The damages that every target refuses alike, the symbol replaced in a
  // record of the data words' own relocation `type`.
  std::vector<Damaged_field_case> common_damages(uint32_t type) const {
    return {
        {"REL section", header_offset + 4, 9, 4, "unsupported REL reloc section", 16},
        {"offset past the section", record, 0x1000, 8, "reloc has bad offset"},
        {"field cut by the section's end", record, 12, 8, "reloc has bad offset"},
        {"symbol outside the table", record + 8, (uint64_t{0x7fff} << 32) | type, 8,
         "outside the symbol table"},
    };
  }
};

// Stdio and TLS, linked statically: the first rows of a target's table.
inline const Program_case static_stdio_program = {
    "static stdio", {{"hello.c", hello_source}}, "-O2", "-static", "hello 42\n", 2};
inline const Program_case static_tls_program = {
    "static TLS from executable code",
    {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
    "-O0",
    "-static",
    "7 5 6 101 101\n",
    2};
inline const Program_case static_pic_tls_program = {
    "static TLS from position-independent code",
    {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
    "-O1 -fPIC",
    "-static",
    "7 5 6 101 101\n",
    2};

// TLS and an indirect function in a PIE and in a dynamic executable: rows
// of the targets whose driver makes a PIE by default.
inline const Program_case pie_tls_program = {
    "PIE TLS", {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O2 -fPIE", "",
    "7 5 6 101 101\n", 3};
inline const Program_case pie_tls_bound_now_program = {
    "PIE TLS bound now", {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
    "-O0 -fPIE", "-Wl,-z,now", "7 5 6 101 101\n", 3};
inline const Program_case pie_ifunc_program = {
    "PIE indirect function", {{"ifunc.c", ifunc_program_source}}, "-O1 -fPIE", "", "2 2\n", 3};
// An executable that reads an undefined thread-local variable by initial
// exec and has no TLS segment: the undefined reference reported, with
// mandrel alone and through the driver.
inline void expect_undefined_tls_reported(const Cross_target &t) {
  const char source[] = "extern __thread int v;\nint main(void) { return v; }\n";
  for (const char *flags : {"-O1 -fPIC -ftls-model=initial-exec", "-O1 -fno-pic"}) {
    ScratchDir dir;
    ASSERT_FALSE(t.compile(dir, {{"u.c", source}}, flags).empty());
    const std::string message = "u.o:u.c:function main: error: undefined reference to 'v'";
    for (const char *link : {"", "-pie", "-static"}) {
      SCOPED_TRACE(std::string(flags) + " mandrel " + link);
      expect_refused(dir, run_mandrel(dir, std::string(link) + " u.o -o u"), message, "u");
    }
    SCOPED_TRACE(std::string(flags) + " driver");
    expect_refused(dir, run_shell(dir, t.link("-no-pie u.o -o u")), message, "u");
  }
}

// An indirect function's address taken in code, stored in data and read
// from the GOT: every reference is the same address, in each kind of
// output.
inline constexpr char ifunc_address_source[] = R"(#include <stdio.h>
static int impl(void) { return 7; }
static void *resolve(void) { return (void *)impl; }
int main_ifunc(void) __attribute__((ifunc("resolve")));
int (*main_ifunc_p)(void) = main_ifunc;
int main(void) { printf("%d %d\n", main_ifunc_p(), main_ifunc_p == main_ifunc); return 0; }
)";
inline constexpr char ifunc_address_library_source[] = R"(static int impl(void) { return 7; }
static void *resolve(void) { return (void *)impl; }
__attribute__((visibility("hidden"))) int hidden_ifunc(void) __attribute__((ifunc("resolve")));
int lib_ifunc(void) __attribute__((ifunc("resolve")));
int (*hidden_ifunc_p)(void) = hidden_ifunc;
int (*lib_ifunc_p)(void) = lib_ifunc;
int (*lib_ifunc_address(void))(void) { return lib_ifunc; }
int lib_check(void) { return hidden_ifunc_p() * 10 + (hidden_ifunc_p == hidden_ifunc); }
)";
inline constexpr char ifunc_address_user_source[] = R"(#include <stdio.h>
int lib_ifunc(void);
extern int (*lib_ifunc_p)(void);
int (*lib_ifunc_address(void))(void);
int lib_check(void);
int main(void) {
  printf("%d %d %d %d\n", lib_check(), lib_ifunc_p(), lib_ifunc_p == lib_ifunc,
         lib_ifunc_address() == lib_ifunc);
  return 0;
}
)";

// The indirect function's references agree in a PIE, a position-dependent
// and a static executable, from direct and from GOT-relative code, and in
// a library (its hidden and its exported function) used by a PIE.
inline void expect_ifunc_addresses_agree(const Cross_target &t) {
  struct Case {
    const char *name, *flags, *link_flags;
    uint16_t type;
  };
  const Case cases[] = {
      {"PIE", "-O1 -fPIE", "-pie", 3},
      {"PIE from PIC", "-O1 -fPIC", "-pie", 3},
      {"position-dependent", "-O1 -fno-pic", "-no-pie", 2},
      {"position-dependent from PIC", "-O1 -fPIC", "-no-pie", 2},
      {"static", "-O1 -fno-pic", "-static", 2},
      {"static from PIC", "-O1 -fPIC", "-static", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(t.build(dir, {c.name, {{"ifunc.c", ifunc_address_source}}, c.flags,
                              c.link_flags, "7 1\n", c.type}));
    const cross_elf::Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.type(), c.type);
    t.expect_runs(dir, "prog", "7 1\n");
  }
  SCOPED_TRACE("library");
  ScratchDir dir;
  const std::string lib = t.compile(dir, {{"lib.c", ifunc_address_library_source}}, "-O1 -fPIC");
  const std::string user = t.compile(dir, {{"user.c", ifunc_address_user_source}}, "-O1 -fPIE");
  ASSERT_FALSE(lib.empty() || user.empty());
  run_result r = run_shell(dir, t.link("-shared -o liblib.so" + lib));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, t.link("-pie -o prog" + user + " -L. -llib -Wl,-rpath,."));
  ASSERT_EQ(r.status, 0) << r.err;
  t.expect_runs(dir, "prog", "71 7 1 1\n");
}

inline const Program_case dynamic_pic_tls_program = {
    "dynamic executable TLS from position-independent code",
    {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
    "-O1 -fPIC",
    "-no-pie",
    "7 5 6 101 101\n",
    2};
