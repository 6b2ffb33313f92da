// Standard output that cannot be written: the lister, the dumper, the
// archiver, the assembler's listing and the linkers' maps and cross
// references report it and fail instead of ending as if all had been
// shown; a run that fails so delivers no object or program.
#include <gtest/gtest.h>

#include <string>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"

namespace {

const std::string bin = MORVANE_BINARY_DIR "/bin/";

TEST(StandardOutput, AFullDeviceIsAnError) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  dir.write("x.c", "int counter;\nint next(void) { return ++counter; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -o x.o x.c").status, 0);
  ASSERT_EQ(run_shell(dir, "'" + bin + "pak' rc lib.a x.o").status, 0);

  dir.write("a.s", ".data\n.long 1, 2, 3\n");
  dir.write("m.c", "int main(void) { return 0; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -o m.o m.c").status, 0);

  struct Case {
    const char *program;
    const char *args;
    // The message after the program's name (null: the small programs'
    // own), and the object or program the run writes, never delivered
    // when what went to standard output is lost.
    const char *message = nullptr;
    const char *written = nullptr;
  } const cases[] = {
      {"zarn", "x.o"},
      {"zarn", "lib.a"},
      {"vask", "-t x.o"},
      {"vask", "-x lib.a"},
      {"pak", "t lib.a"},
      {"pak", "tv lib.a"},
      {"pak", "p lib.a x.o"},
      {"drob", "-al -o out a.s", "Error: stdout: No space left on device\n", "out"},
      {"vyn", "-m elf_x86_64 -e main -M -o out m.o", nullptr, "out"},
      {"vyn", "-m elf_x86_64 -e main --cref -o out m.o", nullptr, "out"},
      {"vyn", "-m elf_x86_64 -e main --verbose -o out m.o", nullptr, "out"},
      {"mandrel", "-e main --cref -o out m.o", ": error: stdout: No space left on device\n",
       "out"},
      {"mandrel", "-e main -M -o out m.o",
       ": error: cannot close map file: No space left on device\n", "out"},
  };
  for (const Case &c : cases) {
    const std::string command = "'" + bin + c.program + "' " + c.args;
    SCOPED_TRACE(command);
    const run_result fine = run_shell(dir, "LC_ALL=C timeout 60 " + command);
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_NE(fine.out, "");
    if (c.written != nullptr) ASSERT_EQ(run_shell(dir, std::string("rm ") + c.written).status, 0);

    // The inner redirection is the one the program sees.
    const run_result full = run_shell(dir, "(LC_ALL=C timeout 60 " + command + " >/dev/full)");
    EXPECT_EQ(full.status, 1);
    const std::string message =
        c.message != nullptr ? c.message : ": stdout: No space left on device\n";
    // The assembler names no program: its messages follow the source's.
    const std::string shown = std::string(c.program) == "drob" ? "" : bin + c.program;
    EXPECT_NE(full.err.find(shown + message), std::string::npos) << full.err;
    if (c.written != nullptr) EXPECT_FALSE(exists(dir.file(c.written)));
  }
}

// A standard output the parent closed: no file the run opens takes its
// place, so nothing meant for it lands in an object or archive; the run
// fails before it delivers any output, and what was there stays.
TEST(StandardOutput, AClosedStreamIsAnErrorAndDeliversNothing) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string source;
  for (int i = 0; i < 3000; ++i) source += " .byte " + std::to_string(i % 256) + "\n";
  dir.write("big.s", source);
  dir.write("x.c", "int counter;\nint next(void) { return ++counter; }\n");
  dir.write("m.c", "int main(void) { return 0; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -o x.o x.c && clang -c -o m.o m.c && cp x.o y.o").status, 0);
  ASSERT_EQ(run_shell(dir, "'" + bin + "pak' rc lib.a x.o").status, 0);
  const std::string archive = read_file(dir.file("lib.a"));
  dir.write("listed.mri", "create new.a\naddmod y.o\nlist\nsave\nend\n");

  struct Case {
    const char *program;
    const char *args;
    const char *message;  // after the program's name (none for the assembler)
    const char *written;  // what the run would make, null for none
  } const cases[] = {
      {"drob", "--64 -al -o out big.s", "Error: stdout: Bad file descriptor\n", "out"},
      {"pak", "rv lib.a y.o", ": stdout: Bad file descriptor\n", nullptr},
      {"pak", "rcv new.a y.o", ": stdout: Bad file descriptor\n", "new.a"},
      {"pak", "-M < listed.mri", ": stdout: Bad file descriptor\n", "new.a"},
      {"morx", "-v x.o out", ": stdout: Bad file descriptor\n", "out"},
      {"rovaz", "-v -o out x.o", ": stdout: Bad file descriptor\n", "out"},
      {"vyn", "-m elf_x86_64 -e main -M -o out m.o", ": stdout: Bad file descriptor\n", "out"},
      {"mandrel", "-e main --cref -o out m.o", ": error: stdout: Bad file descriptor\n", "out"},
  };
  for (const Case &c : cases) {
    const std::string command = "'" + bin + c.program + "' " + c.args;
    SCOPED_TRACE(command);
    const run_result r = run_shell(dir, "(LC_ALL=C timeout 60 " + command + " >&-)");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string shown = std::string(c.program) == "drob" ? "" : bin + c.program;
    EXPECT_NE(r.err.find(shown + c.message), std::string::npos) << r.err;
    if (c.written != nullptr) EXPECT_FALSE(exists(dir.file(c.written)));
    EXPECT_EQ(read_file(dir.file("lib.a")), archive);
    // Without the closed stream the same run delivers.
    const run_result fine = run_shell(dir, "LC_ALL=C timeout 60 " + command + " > shown.txt");
    EXPECT_EQ(fine.status, 0) << fine.err;
    run_shell(dir, "rm -f out new.a");
    dir.write("lib.a", archive);
  }
}

}  // namespace
