// The map file names the data that each back end makes itself: the PLTs
// and IPLT, PowerPC's save and restore routines, S/390's GOT PLT and the
// MIPS LA25 stubs, ABI flags and register information.  Objects are
// assembled (or compiled) by clang for each target and linked by mandrel
// without a C library; the map's lines are compared by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"

namespace {

struct Input {
  const char *name;  // .s or .c; the object is the same name with .o
  const char *flags;
  const char *text;
};

struct Case {
  const char *name;
  const char *triple;
  const char *emulation;  // -m for mandrel, "" to let the objects decide
  // Linked first as -shared lib.so when not null.
  const char *library;
  std::vector<Input> inputs;
  const char *link;  // the objects and options of the main link
  std::vector<const char *> lines;  // names that begin a map line
};

// Each input in turn, compiled for the triple by the harness; false when
// the compiler fails.
bool build(const ScratchDir &dir, const char *triple, const std::vector<Input> &inputs) {
  const Cross_target target = {std::string("--target=") + triple + " -fintegrated-as", "", ""};
  for (const Input &in : inputs)
    if (target.compile(dir, {{in.name, in.text}}, in.flags).empty()) return false;
  return true;
}

const char lib_source[] = "int f(int x) { return x + 1; }\n";

const Case cases[] = {
    {"ARM PLT", "armv7a-linux-gnueabihf", "", "lib.c",
     {{"lib.c", "-O1 -fPIC", lib_source},
      {"main.s", "", ".text\n.globl _start\n_start:\n  bl f\n  bx lr\n"}},
     "main.o lib.so", {"** PLT"}},
    {"AArch64 PLT", "aarch64-linux-gnu", "", "lib.c",
     {{"lib.c", "-O1 -fPIC", lib_source},
      {"main.s", "", ".text\n.globl _start\n_start:\n  bl f\n  ret\n"}},
     "main.o lib.so", {"** PLT"}},
    {"PowerPC PLT and save/restore", "powerpc64le-linux-gnu", "", "lib.c",
     {{"lib.c", "-O1 -fPIC", lib_source},
      {"main.s", "",
       ".abiversion 2\n.text\n.globl _start\n_start:\n  bl f\n  nop\n  bl _savegpr0_30\n"
       "  nop\n  blr\n"}},
     "main.o lib.so", {"** PLT", "** save/restore"}},
    {"PowerPC IPLT", "powerpc64le-linux-gnu", "", nullptr,
     {{"main.s", "",
       ".abiversion 2\n.text\n.type pick, @gnu_indirect_function\n.globl pick\npick:\n  blr\n"
       ".globl _start\n_start:\n  bl pick\n  nop\n  blr\n"}},
     "-static main.o", {"** IPLT"}},
    {"S/390 PLT and GOT PLT", "s390x-linux-gnu", "", "lib.c",
     {{"lib.c", "-O1 -fPIC", lib_source},
      {"main.s", "", ".text\n.globl _start\n_start:\n  brasl %r14, f@PLT\n  br %r14\n"}},
     "main.o lib.so", {"** PLT", "** GOT PLT"}},
    {"MIPS LA25 stubs, ABI flags and register information", "mipsel-linux-gnu", "", nullptr,
     {{"caller.c", "-O1 -fno-pic", "int pic_fn(int); int use(int x) { return pic_fn(x) + 1; }\n"
                                   "void __start(void) { use(1); }\n"},
      {"callee.c", "-O1 -fPIC", "int pic_fn(int x) { return x * 3; }\n"}},
     "-static caller.o callee.o", {".LA25.stubs", ".MIPS.abiflags", ".reginfo"}},
};

TEST(TargetMapfiles, LinkerMadeDataIsNamed) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(build(dir, c.triple, c.inputs));
    const std::string m = quote(mandrel_path()) + " ";
    if (c.library != nullptr) {
      const run_result lib = run_shell(dir, m + "-shared -o lib.so lib.o");
      ASSERT_EQ(lib.status, 0) << lib.err;
    }
    const run_result r = run_shell(dir, m + "-e _start -Map map.txt -o prog " + c.link);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string map = read_file(dir.file("map.txt"));
    for (const char *name : c.lines) {
      SCOPED_TRACE(name);
      // The name's own line: a blank and the name, then its address on
      // the same line or, for a long name, the next.
      const std::string lead = std::string(" ") + name;
      int named = 0;
      for (const std::string &line : lines_with(map, lead))
        named += line == lead || line.rfind(lead + " ", 0) == 0;
      EXPECT_EQ(named, 1) << map;
    }
  }
}

}  // namespace
