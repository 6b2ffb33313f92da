// Standard output that cannot be written: the lister, the dumper and the
// archiver report it and fail instead of ending as if all had been shown.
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

  struct Case {
    const char *program;
    const char *args;
  } const cases[] = {
      {"zarn", "x.o"},
      {"zarn", "lib.a"},
      {"vask", "-t x.o"},
      {"vask", "-x lib.a"},
      {"pak", "t lib.a"},
      {"pak", "tv lib.a"},
      {"pak", "p lib.a x.o"},
  };
  for (const Case &c : cases) {
    const std::string command = "'" + bin + c.program + "' " + c.args;
    SCOPED_TRACE(command);
    const run_result fine = run_shell(dir, "LC_ALL=C timeout 60 " + command);
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_NE(fine.out, "");

    // The inner redirection is the one the program sees.
    const run_result full = run_shell(dir, "(LC_ALL=C timeout 60 " + command + " >/dev/full)");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find(bin + c.program + ": stdout: No space left on device\n"),
              std::string::npos)
        << full.err;
  }
}

}  // namespace
