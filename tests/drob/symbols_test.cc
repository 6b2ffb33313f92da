// Symbols, fix-ups and relocations of the core end to end: which symbols
// reach the symbol table, which references become relocations (offset,
// type, target, addend), read back by the tests' own ELF reader; and data
// with label arithmetic linked into a C program that prints it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drob_test_util.h"

namespace {

constexpr unsigned R_X86_64_64 = 1, R_X86_64_PC32 = 2, R_X86_64_32 = 10, R_X86_64_8 = 14;

struct RelocCase {
  const char *name;
  const char *source;
  std::vector<elf_test::Reloc> relocs;  // of .data, in order (rela)
};

std::vector<RelocCase> reloc_cases() {
  return {
      {"a difference inside the section is resolved",
       ".data\na: .long 0\nb: .long b - a\n", {}},
      {"an undefined minus a local becomes pc-relative with dot in the addend",
       ".data\nb: .long 0\n.long ext - b\n", {{4, R_X86_64_PC32, "ext", 4, true}}},
      {"an equate to an undefined symbol relocates against the target",
       ".data\nx = y + 4\n.quad x\n", {{0, R_X86_64_64, "y", 4, true}}},
      {"a local label becomes its section plus offset",
       ".data\n.byte 0\n.L1: .byte 0\n.text\n.quad .L1\n", {}},
      {"global symbols keep their own relocation",
       ".data\n.globl g\n.byte 0\ng: .long g\n", {{1, R_X86_64_32, "g", 0, true}}},
      {".reloc entries are placed in address order among fix-ups",
       ".data\n.long ext1\n.reloc 0, ZEL_RELOC_32, sym\n.reloc 8, R_X86_64_64, sym+2\n.quad 0\n.long ext2\n",
       {{0, R_X86_64_32, "ext1", 0, true},
        {0, R_X86_64_32, "sym", 0, true},
        {8, R_X86_64_64, "sym", 2, true},
        {12, R_X86_64_32, "ext2", 0, true}}},
      {"a byte of an undefined symbol", ".data\n.byte u\n", {{0, R_X86_64_8, "u", 0, true}}},
  };
}

// Assembles NAME.s of DIR with drob OPTIONS, links NAME.o into a program by
// the compiler driver with LINK (flags and other inputs) and runs it: what
// it printed, or "" after a failure reported on the step that failed.
std::string assemble_link_run(const ScratchDir &dir, const std::string &options,
                              const std::string &name, const std::string &link) {
  auto as = run_shell(dir, drob_test::drob + " " + options + " -o " + name + ".o " + name + ".s");
  EXPECT_EQ(as.err, "");
  if (as.status != 0) {
    ADD_FAILURE() << "drob: " << as.err;
    return "";
  }
  auto ld = run_shell(dir, "clang -fuse-ld=lld -o prog " + link + " " + name + ".o");
  if (ld.status != 0) {
    ADD_FAILURE() << "link: " << ld.err;
    return "";
  }
  auto run = run_shell(dir, "./prog");
  EXPECT_EQ(run.status, 0);
  return run.out;
}

TEST(Symbols, RelocationsOfData) {
  for (const RelocCase &c : reloc_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto a = drob_test::assemble(dir, "--64", c.source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    ASSERT_TRUE(a.obj);
    const auto &got = a.obj->relocs_of(".data");
    ASSERT_EQ(got.size(), c.relocs.size());
    for (size_t i = 0; i < got.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].offset, c.relocs[i].offset);
      EXPECT_EQ(got[i].type, c.relocs[i].type);
      EXPECT_EQ(got[i].symbol, c.relocs[i].symbol);
      EXPECT_EQ(got[i].addend, c.relocs[i].addend);
    }
  }
}

TEST(Symbols, WhatReachesTheSymbolTable) {
  ScratchDir dir;
  auto a = drob_test::assemble(dir, "--64",
                               ".data\n"
                               ".L_unused: .byte 0\n"
                               ".L_used: .byte 0\n"
                               "local: .byte 0\n"
                               ".globl g\ng: .byte 0\n"
                               ".weak w\n.globl w\nw: .byte 0\n"
                               "abs = 42\n"
                               ".long .L_used\n"
                               ".text\n.quad undefined_one\n"
                               ".comm c, 8\n"
                               ".lcomm lc, 6\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const auto &f = *a.obj;
  EXPECT_EQ(f.symbol(".L_unused"), nullptr);
  EXPECT_EQ(f.symbol(".L_used"), nullptr);  // replaced by the section symbol
  ASSERT_NE(f.symbol("local"), nullptr);
  EXPECT_EQ(f.symbol("local")->bind(), 0u);
  ASSERT_NE(f.symbol("g"), nullptr);
  EXPECT_EQ(f.symbol("g")->bind(), 1u);
  EXPECT_EQ(f.symbol("g")->value, 3u);
  // .globl after .weak keeps the symbol weak.
  ASSERT_NE(f.symbol("w"), nullptr);
  EXPECT_EQ(f.symbol("w")->bind(), 2u);
  ASSERT_NE(f.symbol("abs"), nullptr);
  EXPECT_EQ(f.symbol("abs")->value, 42u);
  EXPECT_EQ(f.symbol("abs")->shndx, 0xfff1);
  ASSERT_NE(f.symbol("undefined_one"), nullptr);
  EXPECT_EQ(f.symbol("undefined_one")->shndx, 0u);
  ASSERT_NE(f.symbol("c"), nullptr);
  EXPECT_EQ(f.symbol("c")->shndx, 0xfff2);
  EXPECT_EQ(f.symbol("c")->size, 8u);
  // .lcomm of 6 bytes: aligned to 4 in .bss.
  ASSERT_NE(f.symbol("lc"), nullptr);
  EXPECT_EQ(f.symbol("lc")->size, 6u);
  const elf_test::Section *bss = f.section(".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(bss->addralign, 4u);
}

// Local labels that keep their own symbol (GOT-relative references in
// 32-bit code) are listed in the order the symbols came to be: those a jump
// of their own section aims at when relaxation sizes it, in the order of
// the jumps, ahead of those only a relocation needs; position-independent
// 32-bit jump tables are made of such labels.
TEST(Symbols, LocalLabelsKeptInTheOrderJumpsMeetThem) {
  ScratchDir dir;
  auto a = drob_test::assemble(dir, "--32",
                               ".text\n"
                               "f: jmp .L2\n"
                               "jmp .L1\n"
                               "nop\n"
                               ".L1: nop\n"
                               ".L2: nop\n"
                               ".L3: nop\n"
                               ".data\n"
                               ".long .L3@GOTOFF\n"
                               ".long .L1@GOTOFF\n"
                               ".long .L2@GOTOFF\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  std::vector<std::string> order;
  for (const auto &sym : a.obj->symbols)
    if (sym.name == "f" || sym.name.rfind(".L", 0) == 0) order.push_back(sym.name);
  EXPECT_EQ(order, (std::vector<std::string>{"f", ".L2", ".L1", ".L3"}));
}

TEST(Symbols, RedefinitionAndLoops) {
  struct Case {
    const char *name;
    const char *source;
    const char *message;
  } cases[] = {
      {"a label defined twice at one place is accepted", ".data\na:\na:\n.byte 1\n", ""},
      {"two symbols defined by each other", ".data\nx = y + 1\ny = x + 1\n.long x\n",
       "Error: symbol definition loop encountered at `"},
      {"a common symbol cannot take an equate", ".comm c, 4\nl = c\n.long l\n",
       "Error: `l' can't be equated to common symbol 'c'"},
      {"register symbols cannot be global", ".globl r\nr = %eax\n",
       "Error: can't equate global symbol `r' with register name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto a = drob_test::assemble(dir, "--64", c.source);
    if (*c.message == '\0') {
      EXPECT_EQ(a.run.status, 0) << a.run.err;
    } else {
      EXPECT_EQ(a.run.status, 1);
      EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
    }
  }
}

// A chain of equates deeper than the resolver follows is an error, never a
// stack overflow.
TEST(Symbols, DeepEquateChainIsAnError) {
  std::string source = ".data\n";
  // Each defined before the symbol it uses, so resolving the first one
  // walks the whole chain.
  for (int i = 20000; i >= 1; i--)
    source += "e" + std::to_string(i) + " = e" + std::to_string(i - 1) + " + 1\n";
  source += "e0 = 0\n.long e20000\n";
  ScratchDir dir;
  auto a = drob_test::assemble(dir, "--64", source);
  EXPECT_EQ(a.run.status, 1);
  EXPECT_NE(a.run.err.find("symbol definition nested too deeply at `"), std::string::npos)
      << a.run.err.substr(0, 500);
}

// Data with label arithmetic, linked into a C program that prints it.
TEST(Symbols, DataLinkedIntoAProgram) {
  ScratchDir dir;
  dir.write("data.s",
            "\t.section .rodata\n"
            "\t.globl message, message_len, table, table_count, deltas\n"
            "message: .ascii \"linked data\"\n"
            "message_end:\n"
            "\t.p2align 3\n"
            "message_len: .quad message_end - message\n"
            "table: .quad message, message + 7, 0\n"
            "table_end:\n"
            "table_count: .long (table_end - table) / 8\n"
            "deltas: .byte 1f - 0f, 2f - 1f\n"
            "0: .skip 3\n1: .skip 5\n2:\n");
  dir.write("main.c",
            "#include <stdio.h>\n"
            "extern const char message[]; extern const long message_len;\n"
            "extern const char *const table[]; extern const int table_count;\n"
            "extern const unsigned char deltas[];\n"
            "int main(void) {\n"
            "  printf(\"%.*s|%s|%d|%d %d\\n\", (int)message_len, message, table[1], table_count,\n"
            "         deltas[0], deltas[1]);\n"
            "  return table[2] != 0;\n"
            "}\n");
  EXPECT_EQ(assemble_link_run(dir, "--64", "data", "-no-pie main.c").substr(0, 20),
            "linked data|data|3|3");
}

// Compilers equate one string constant to a later one plus an offset (a
// string that is the tail of another) before either is defined: the equate
// resolves to the section plus offset, as one to an ordinary label does.
TEST(Symbols, ForwardEquateToALocalLabel) {
  const std::string data =
      "\t.data\n"
      "\t.globl ptrs\n"
      "ptrs:\t.long .LC92, x, .LC5\n"
      "\t.set .LC92,.LC147+2\n"
      "\t.set x,.Ly+3\n"
      "\t.set .LC5,.LC92+1\n"
      "\t.section .rodata.str1.1,\"aMS\",@progbits,1\n"
      ".LC147:\t.string \"a string\"\n"
      ".Ly:\t.string \"another\"\n";
  {
    ScratchDir dir;
    auto a = drob_test::assemble(dir, "--64", ".data\n.quad x\n.set x,.Ly+2\n.section .rodata\n"
                                              ".long 0\n.Ly: .long 5\n");
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.run.err, "");
    const auto &got = a.obj->relocs_of(".data");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, R_X86_64_64);
    EXPECT_EQ(got[0].symbol, ".rodata");
    EXPECT_EQ(got[0].addend, 6);
  }
  ScratchDir dir;
  dir.write("data.s", data);
  dir.write("main.c",
            "#include <stdio.h>\n"
            "extern const char *ptrs[];\n"
            "int main(void) { printf(\"%s|%s|%s\\n\", ptrs[0], ptrs[1], ptrs[2]); return 0; }\n");
  EXPECT_EQ(assemble_link_run(dir, "--32", "data", "-m32 -no-pie main.c"), "string|ther|tring\n");
}

// The compiler shares one constant of a vector's pool with the scalars
// that equal its parts, each an equate to the pool's label plus an offset.
TEST(Symbols, ConstantsSharedByTheCompilerRun) {
  ScratchDir dir;
  dir.write("p.c",
            "#include <stdio.h>\n"
            "typedef float v4 __attribute__((vector_size(16)));\n"
            "__attribute__((noinline)) v4 a(v4 x) { v4 k = {1.5f, 2.5f, 3.5f, 4.5f}; return x * k; }\n"
            "__attribute__((noinline)) float b(float x) { return x * 3.5f; }\n"
            "__attribute__((noinline)) float c(float x) { return x * 2.5f; }\n"
            "__attribute__((noinline)) float d(float x) { return x * 4.5f; }\n"
            "int main(void) {\n"
            "  v4 r = a((v4){2, 2, 2, 2});\n"
            "  printf(\"%g %g %g %g %g %g %g\\n\", r[0], r[1], r[2], r[3], b(2), c(2), d(2));\n"
            "  return 0;\n"
            "}\n");
  auto cc = run_shell(dir, "gcc -m32 -O2 -msse2 -S -o p.s p.c");
  ASSERT_EQ(cc.status, 0) << cc.err;
  ASSERT_NE(read_file(dir.file("p.s")).find("\t.set\t.LC"), std::string::npos);
  EXPECT_EQ(assemble_link_run(dir, "--32", "p", "-m32"), "3 5 7 9 7 5 9\n");
}

}  // namespace
