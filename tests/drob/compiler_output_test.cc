// Compiler output end to end: real C programs (the project's example and the
// zlib package's examples) compiled to assembly by clang, assembled by drob
// without a message, linked by lld and run.  Also what relaxation of such
// output costs, counted in rounds over all sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drob_test_util.h"

namespace {

const std::string zlib_examples = "/usr/share/doc/zlib1g-dev/examples/";

struct Program {
  const char *name;
  std::string source;  // path of the C file
  const char *libs;
  const char *run;       // shell command run in the directory, {exe} the program
  const char *expected;  // text its standard output must contain
};

std::vector<Program> programs() {
  return {
      {"hello", MORVANE_SOURCE_DIR "/examples/hello.c", "", "./{exe}",
       "hello from the example: 26\n"},
      {"zlib example", zlib_examples + "example.c", "-lz", "./{exe}",
       "inflate with dictionary: hello, hello!\n"},
      {"zpipe round trip", zlib_examples + "zpipe.c", "-lz",
       "./{exe} < in.txt > packed && ./{exe} -d < packed", "the quick brown fox\n"},
      {"minigzip round trip", zlib_examples + "minigzip.c", "-lz",
       "cp in.txt f.txt && ./{exe} f.txt && ./{exe} -d f.txt.gz && cat f.txt",
       "the quick brown fox\n"},
      {"enough counts codes", zlib_examples + "enough.c", "", "./{exe} 15 9 7",
       "626 total codes for 2 to 15 symbols (7-bit length limit)\n"},
  };
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

struct Flavour {
  const char *name;
  const char *cflags;
};

const Flavour flavours[] = {
    {"O2", "-O2 -fno-addrsig"},
    {"O2 with DWARF", "-O2 -g -gdwarf-4 -fno-dwarf-directory-asm -fno-addrsig"},
    {"O0", "-O0 -fno-addrsig"},
};

TEST(CompilerOutput, ProgramsAssembleLinkAndRun) {
  for (const Program &p : programs()) {
    if (!exists(p.source)) continue;
    for (const Flavour &f : flavours) {
      SCOPED_TRACE(std::string(p.name) + ", " + f.name);
      ScratchDir dir;
      dir.write("in.txt", "the quick brown fox\n");
      auto cc = run_shell(dir, std::string("clang -S ") + f.cflags + " -o prog.s '" + p.source + "'");
      ASSERT_EQ(cc.status, 0) << cc.err;
      auto as = run_shell(dir, "timeout 120 " + drob_test::drob + " --64 -o prog.o prog.s");
      EXPECT_EQ(as.status, 0);
      EXPECT_EQ(as.err, "");
      auto ld = run_shell(dir, std::string("clang -fuse-ld=lld -o prog prog.o ") + p.libs);
      ASSERT_EQ(ld.status, 0) << ld.err;
      auto run = run_shell(dir, "timeout 60 sh -c '" + replace_all(p.run, "{exe}", "prog") + "'");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find(p.expected), std::string::npos) << run.out;
    }
  }
}

// Relaxation of compiler output settles in a few rounds: the jumps start
// short and only grow, so one round moves them and the next confirms.
TEST(CompilerOutput, RelaxationEndsInAFewRounds) {
  for (const Program &p : programs()) {
    if (!exists(p.source)) continue;
    SCOPED_TRACE(p.name);
    ScratchDir dir;
    auto cc = run_shell(dir, "clang -S -O2 -fno-addrsig -o prog.s '" + p.source + "'");
    ASSERT_EQ(cc.status, 0) << cc.err;
    auto as = run_shell(dir, drob_test::drob + " --64 --statistics -o prog.o prog.s");
    ASSERT_EQ(as.status, 0) << as.err;
    const std::string key = "relaxation rounds: ";
    size_t at = as.err.find(key);
    ASSERT_NE(at, std::string::npos) << as.err;
    int rounds = std::stoi(as.err.substr(at + key.size()));
    EXPECT_GE(rounds, 1);
    EXPECT_LE(rounds, 3);
  }
}

// The same program through 32-bit code: it must assemble and link; it runs
// where the host can execute 32-bit programs.
TEST(CompilerOutput, ThirtyTwoBitHello) {
  ScratchDir dir;
  auto cc = run_shell(dir, "clang -m32 -S -O2 -fno-addrsig -o prog.s '" MORVANE_SOURCE_DIR
                           "/examples/hello.c'");
  ASSERT_EQ(cc.status, 0) << cc.err;
  auto as = run_shell(dir, drob_test::drob + " --32 -o prog.o prog.s");
  ASSERT_EQ(as.status, 0) << as.err;
  EXPECT_EQ(as.err, "");
  auto ld = run_shell(dir, "clang -m32 -fuse-ld=lld -o prog prog.o");
  if (ld.status != 0) GTEST_SKIP() << "no 32-bit C library: " << ld.err;
  auto run = run_shell(dir, "./prog");
  if (run.status == 126) GTEST_SKIP() << "the host cannot execute 32-bit programs";
  EXPECT_EQ(run.out, "hello from the example: 26\n");
}

}  // namespace
