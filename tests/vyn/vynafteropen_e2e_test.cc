// What the ELF emulations do once every input is open, seen in the outputs
// of vyn: the stack marking that a relocatable link records, a build-ID
// style it does not know, and inputs whose exception-frame data cannot
// share one table. The inputs are assembled by the project's assembler,
// without the stack marking the compiler would add.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "../utils/program_test_util.h"
#include "elf_reader.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn = "timeout 60 " MORVANE_BINARY_DIR "/bin/vyn -m elf_x86_64";
const std::string drob = MORVANE_BINARY_DIR "/bin/drob --64";

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

void write_file(const ScratchDir &dir, const std::string &name, const std::string &text) {
  std::ofstream(dir.file(name)) << text;
}

run_result assemble(const ScratchDir &dir, const std::string &name, const std::string &text) {
  write_file(dir, name + ".s", text);
  return run_shell(dir, drob + " -o " + name + ".o " + name + ".s");
}

constexpr char plain_source[] = "\t.globl _start\n_start:\n\tret\n";

TEST(VynAfterOpen, RelocatableLinksRecordTheStackMarkingAskedFor) {
  ScratchDir dir;
  ASSERT_EQ(assemble(dir, "plain", plain_source).status, 0);
  struct Case {
    const char *options;
    bool note;
    uint64_t flags;  // of the note: SHF_EXECINSTR or nothing
  } const cases[] = {
      {"-z noexecstack", true, 0},
      {"-z execstack", true, 4},
      {"-z execstack -z noexecstack", true, 0},
      {"-z noexecstack -z execstack", true, 4},
      {"", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    const run_result r = run_shell(dir, vyn + " -r " + c.options + " -o r.o plain.o");
    ASSERT_EQ(r.status, 0) << r.err;
    const elf_image img = read_elf(read_file(dir.file("r.o")));
    ASSERT_TRUE(img.ok);
    const elf_section *const note = img.section(".note.GNU-stack");
    ASSERT_EQ(note != nullptr, c.note);
    if (note == nullptr) continue;
    EXPECT_EQ(note->flags, c.flags);
    EXPECT_EQ(note->size, 0u);
    EXPECT_NE(img.section(".text"), nullptr);
  }
}

TEST(VynAfterOpen, AnUnknownBuildIdStyleIsIgnoredOnce) {
  ScratchDir dir;
  ASSERT_EQ(assemble(dir, "plain", plain_source).status, 0);
  const run_result r = run_shell(dir, vyn + " --build-id=foo -o prog plain.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string warning = "warning: unrecognized --build-id style ignored.\n";
  ASSERT_TRUE(contains(r.err, warning)) << r.err;
  EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << "once";
  const elf_image img = read_elf(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.section(".note.gnu.build-id"), nullptr);
}

// Compact frame entries and DWARF-2 frames in one link: refused, naming
// the file with the DWARF-2 frames, in either order and with or without a
// lookup table asked for. An .eh_frame that holds only its terminator is
// no DWARF-2 data.
TEST(VynAfterOpen, CompactAndDwarfFramesDoNotMix) {
  ScratchDir dir;
  ASSERT_EQ(assemble(dir, "compact", std::string(plain_source) +
                                         "\t.section .eh_frame_entry,\"a\",@progbits\n")
                .status,
            0);
  ASSERT_EQ(assemble(dir, "terminator",
                     "\t.text\nf4:\n\tret\n\t.section .eh_frame,\"a\",@progbits\n\t.long 0\n")
                .status,
            0);
  ASSERT_EQ(assemble(dir, "dwarf",
                     "\t.text\nf12:\n\tret\n\t.section .eh_frame,\"a\",@progbits\n"
                     "\t.long 0\n\t.long 0\n\t.long 0\n")
                .status,
            0);
  struct Case {
    const char *inputs;
    const char *options;
    bool links;
  } const cases[] = {
      {"compact.o terminator.o", "", true},
      {"terminator.o compact.o", "--eh-frame-hdr", true},
      {"compact.o dwarf.o", "", false},
      {"dwarf.o compact.o", "", false},
      {"dwarf.o compact.o", "--eh-frame-hdr", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.inputs) + " " + c.options);
    run_shell(dir, "rm -f prog");
    const run_result r =
        run_shell(dir, vyn + " " + c.options + " -o prog " + c.inputs);
    EXPECT_FALSE(contains(r.err, "Sanitizer")) << r.err;
    if (c.links) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(
        r.err, "vyn: compact frame descriptions incompatible with DWARF2 .eh_frame from dwarf.o\n"))
        << r.err;
    EXPECT_FALSE(exists(dir.file("prog")));
  }
}

}  // namespace
