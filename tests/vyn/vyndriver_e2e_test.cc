// The driver and its scripts end to end: the operators of a script's
// expressions written against their operands, the place a syntax error at
// the end of a script is reported at, and the demangling style of the
// messages.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../utils/program_test_util.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";
const std::string zarn_program = MORVANE_BINARY_DIR "/bin/zarn";

// An object with an entry point, for links that need one.
void write_start(const ScratchDir &dir) {
  std::ofstream(dir.file("s.s")) << ".globl _start\n_start:\n\tret\n";
  ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --64 -o s.o s.s").status, 0);
}

// A unary operator right before its operand is the operator, not the start
// of a name, in every place an expression is read (a --defsym value too).
// Of an address it gives an absolute value: the operator works on the
// address, not on its offset in the section.
TEST(VynDriver, UnaryOperatorsAgainstTheirOperands) {
  ScratchDir dir;
  write_start(dir);
  struct Case {
    const char *name, *script, *symbol, *value;
    const char *options = "t.ld";
  };
  // .text at 0x400000 holds the one byte of _start; .data is at 0x600010.
  const char placed[] =
      "SECTIONS { .text 0x400000 : { *(.text) c = ~.; m = -.; z = !.; }\n"
      " .data 0x600010 : { LONG(1) }\n"
      " n1 = -ADDR(.data); n2 = !ADDR(.data); n3 = ~ADDR(.data); n4 = -(-ADDR(.data));\n"
      " s = ~_start; p2 = LOG2CEIL(ADDR(.data)); t = ADDR(.data) ? 1 : 2; }\n";
  const Case cases[] = {
      {"complement", "v = ~0;\n", "v", "ffffffffffffffff"},
      {"complement, spaced", "v = ~ 0;\n", "v", "ffffffffffffffff"},
      {"complement of a symbol", "a = 0xf0;\nv = ~a & 0xff;\n", "v", "000000000000000f"},
      {"in SECTIONS", "SECTIONS { w = ~1; .text : { *(.text) } }\n", "w", "fffffffffffffffe"},
      {"negation and not", "v = -1 + !0 + ~0 + 3;\n", "v", "0000000000000002"},
      {"--defsym complement", "", "v", "ffffffffffffffff", "--defsym 'v=~0'"},
      {"--defsym twice", "", "v", "0000000000000002", "--defsym 'v=-~1'"},
      {"--defsym complement of a symbol", "", "v", "ffffffffffbfffff",
       "-Ttext=0x400000 --defsym 'v=~_start'"},
      {"negated address", placed, "n1", "ffffffffff9ffff0", "-T t.ld"},
      {"not of an address", placed, "n2", "0000000000000000", "-T t.ld"},
      {"complemented address", placed, "n3", "ffffffffff9fffef", "-T t.ld"},
      {"address negated twice", placed, "n4", "0000000000600010", "-T t.ld"},
      {"complement of a symbol's address", placed, "s", "ffffffffffbfffff", "-T t.ld"},
      {"complement of . in a section", placed, "c", "ffffffffffbffffe", "-T t.ld"},
      {"negation of . in a section", placed, "m", "ffffffffffbfffff", "-T t.ld"},
      {"not of . in a section", placed, "z", "0000000000000000", "-T t.ld"},
      {"rounded-up power of two of an address", placed, "p2", "0000000000000017", "-T t.ld"},
      {"an address as a condition", placed, "t", "0000000000000001", "-T t.ld"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.file("t.ld")) << c.script;
    const run_result r =
        run_shell(dir, vyn_program + " -m elf_x86_64 -o out s.o " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result syms = run_shell(dir, zarn_program + " out");
    EXPECT_NE(syms.out.find(std::string(c.value) + " A " + c.symbol + "\n"), std::string::npos)
        << syms.out;
  }
}

// A script that ends inside a statement is reported at its last line, also
// when it is the -T script and when it ends without a newline.
TEST(VynDriver, SyntaxErrorAtTheEndNamesTheLastLine) {
  ScratchDir dir;
  write_start(dir);
  struct Case {
    const char *name, *text, *option, *message;
  };
  const Case cases[] = {
      {"an input script", "a = 1;\nb = 2;\nv = 1 +\n", "", "t.ld:3: syntax error"},
      {"a -T script", "a = 1;\nSECTIONS {\n  .text : { *(.text) }\n", "-T ", "t.ld:3: syntax error"},
      {"no last newline", "a = 1;\nb = 2;\nv = 1 +", "-T ", "t.ld:3: syntax error"},
      {"an error inside", "a = 1;\nb = = 2;\nc = 3;\n", "-T ", "t.ld:2: syntax error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.file("t.ld")) << c.text;
    const run_result r =
        run_shell(dir, vyn_program + " -m elf_x86_64 -o out s.o " + c.option + "t.ld");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// --demangle=STYLE demangles the messages' names in that style; a style
// that does not exist ends the link.
TEST(VynDriver, DemanglingStyles) {
  ScratchDir dir;
  std::ofstream(dir.file("u.cc")) << "int foo(int);\nint main() { return foo(1); }\n";
  ASSERT_EQ(run_shell(dir, "clang++ -c -o u.o u.cc").status, 0);
  struct Case {
    const char *option, *message;
    int status;
  };
  const Case cases[] = {
      {"--demangle", "undefined reference to `foo(int)'", 1},
      {"--demangle=auto", "undefined reference to `foo(int)'", 1},
      {"--demangle=dlang", "undefined reference to `_Z3fooi'", 1},
      {"--demangle=none", "undefined reference to `_Z3fooi'", 1},
      {"--no-demangle", "undefined reference to `_Z3fooi'", 1},
      {"--demangle=nosuch", "vyn: unknown demangling style `nosuch'", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    const run_result r =
        run_shell(dir, vyn_program + " -m elf_x86_64 " + c.option + " -e main -o out u.o");
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
