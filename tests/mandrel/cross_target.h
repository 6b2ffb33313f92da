// The harness of the end-to-end tests that build programs for one target:
// sources compiled with the target's compiler flags, linked by mandrel on
// the line that the compiler driver gives its linker, and run under the
// target's emulator (or read back); what each target needs to be here,
// and the relocatable round trip that every such target passes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mandrel/mandrel_test_util.h"
#include "mandrel/program_cases.h"
#include "utils/program_test_util.h"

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

#define SKIP_WITHOUT(reason_call)                \
  do {                                           \
    const std::string reason = (reason_call);    \
    if (!reason.empty()) GTEST_SKIP() << reason; \
  } while (0)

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
    r = t.run(dir, "prog");
    EXPECT_EQ(r.out, relocatable_output) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}
