// Copies and strips of other machines' files, which only the generic ELF
// vectors read: the output keeps the input's machine, flags and OS ABI, a
// copied or stripped program still runs under the machine's emulator, and a
// copied object still links (the relocations keep their types and their
// REL or RELA form, and MIPS64 little-endian records their own layout) into
// a program that runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mandrel/cross_target.h"

namespace {

const std::string morx_program = MORVANE_BINARY_DIR "/bin/morx";
const std::string rovaz_program = MORVANE_BINARY_DIR "/bin/rovaz";

// The header fields that name the machine, read from the file's bytes.
struct Machine_fields {
  bool elf = false;
  bool is64 = false;
  bool big = false;
  unsigned machine = 0;
  std::uint32_t flags = 0;
  unsigned osabi = 0;

  bool operator==(const Machine_fields &) const = default;
};

Machine_fields machine_fields(const std::string &path) {
  const std::string d = read_file(path);
  Machine_fields m;
  if (d.size() < 52 || d.compare(0, 4, "\x7f" "ELF") != 0) return m;
  m.elf = true;
  m.is64 = d[4] == 2;
  m.big = d[5] == 2;
  m.osabi = static_cast<unsigned char>(d[7]);
  auto field = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const auto b = static_cast<unsigned char>(d[at + (m.big ? i : bytes - 1 - i)]);
      v = v << 8 | b;
    }
    return v;
  };
  m.machine = field(18, 2);
  m.flags = field(m.is64 ? 48 : 36, 4);
  return m;
}

std::string generic_vector(const Machine_fields &m) {
  return std::string(m.is64 ? "elf64-" : "elf32-") + (m.big ? "big" : "little");
}

const char program_source[] = R"(#include <stdio.h>
int tv = 3;
static const char *names[] = {"one", "two"};
int compute(int x) { return x * tv + 1; }
int main(void) { printf("%d %s\n", compute(2), names[1]); return 0; }
)";
constexpr char program_output[] = "7 two\n";

// One row per machine (the second ARM and MIPS rows would repeat them).
bool tried(const Running_target &t) {
  static const char *const names[] = {"S/390",          "AArch64",     "ARM",
                                      "PowerPC 64 big", "PowerPC 64 little",
                                      "PowerPC 32",     "SPARC 64",    "MIPS 32 big",
                                      "MIPS 64 big",    "MIPS 64 little"};
  for (const char *n : names)
    if (std::string(t.name) == n) return true;
  return false;
}

TEST(MorxCross, CopiesAndStripsOfOtherMachinesStillRunAndLink) {
  Present_targets present;
  for (const Running_target &t : running_targets) {
    if (t.native() || !tried(t)) continue;
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    if (!present.here(t.missing(dir))) continue;
    const Cross_target target = t.harness();
    const std::string object = target.compile(dir, {{"p.c", program_source}}, "-O1");
    ASSERT_FALSE(object.empty());
    run_result r = run_shell(dir, target.link("-o prog" + object));
    ASSERT_EQ(r.status, 0) << r.err;
    const Machine_fields input = machine_fields(dir.file("prog"));
    ASSERT_TRUE(input.elf);
    const std::string vector = generic_vector(input);

    struct Step {
      const char *name;
      std::string command;
    };
    const Step steps[] = {
        {"copy", quote(morx_program) + " -I " + vector + " prog copied"},
        {"strip", quote(rovaz_program) + " -F " + vector + " -o stripped prog"},
        {"strip of debugging symbols", quote(rovaz_program) + " -g -F " + vector +
                                           " -o stripped-g prog"},
    };
    const char *const outputs[] = {"copied", "stripped", "stripped-g"};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(steps[i].name);
      r = run_shell(dir, steps[i].command);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(machine_fields(dir.file(outputs[i])), input);
      target.expect_runs(dir, outputs[i], program_output);
    }

    const Machine_fields input_object = machine_fields(dir.file("p.o"));
    r = run_shell(dir, quote(morx_program) + " -I " + vector + " p.o copied.o");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(machine_fields(dir.file("copied.o")), input_object);
    r = run_shell(dir, target.link("-o relinked copied.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    target.expect_runs(dir, "relinked", program_output);
  }
  SKIP_IF_NONE_PRESENT(present);
}

}  // namespace
