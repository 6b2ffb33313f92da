// Jumps and relocations of instructions, through the real assembler: which
// jumps stay relaxable and which take their long form with a relocation at
// once, the forms of conditional jumps, the GOT, PLT and TLS codes, and
// their REL field contents or RELA addends, read back with the tests' own
// ELF reader.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "drob/drob_test_util.h"

namespace {

using drob_test::assemble;
using drob_test::Assembled;
using drob_test::hex;


constexpr int64_t unchecked = INT64_MIN;

struct Want {
  uint64_t offset;
  uint32_t type;
  const char *symbol;
  int64_t addend;  // RELA addend, or the REL field
};

struct Case {
  const char *name;
  const char *options;
  const char *source;
  const char *text;  // the bytes of .text in hex, or null
  std::vector<Want> relocs;
};

constexpr uint32_t R_386_PC32 = 2, R_386_PLT32 = 4, R_386_GOT32X = 43, R_386_PC16 = 21,
                   R_386_PC8 = 23, R_386_GOTPC = 10, R_386_GOTOFF = 9;
constexpr uint32_t R_X86_64_PC32 = 2, R_X86_64_PLT32 = 4, R_X86_64_GOTPCREL = 9,
                   R_X86_64_GOTPCRELX = 41, R_X86_64_REX_GOTPCRELX = 42, R_X86_64_TLSGD = 19,
                   R_X86_64_GOTTPOFF = 22, R_X86_64_TPOFF32 = 23, R_X86_64_SIZE32 = 32;

void run_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options, c.source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    ASSERT_TRUE(a.obj);
    const elf_test::Section *text = a.obj->section(".text");
    ASSERT_NE(text, nullptr);
    if (c.text) EXPECT_EQ(hex(text->contents), c.text);
    const auto &relocs = a.obj->relocs_of(".text");
    ASSERT_EQ(relocs.size(), c.relocs.size());
    for (size_t k = 0; k < relocs.size(); ++k) {
      SCOPED_TRACE(k);
      const Want &w = c.relocs[k];
      EXPECT_EQ(relocs[k].offset, w.offset);
      EXPECT_EQ(relocs[k].type, w.type);
      EXPECT_EQ(relocs[k].symbol, w.symbol);
      if (w.addend == unchecked) continue;
      if (relocs[k].rela) {
        EXPECT_EQ(relocs[k].addend, w.addend);
        EXPECT_EQ(elf_test::field(*text, w.offset, 4), 0u);
      } else {
        EXPECT_EQ(elf_test::field(*text, w.offset, 4), static_cast<uint32_t>(w.addend));
      }
    }
  }
}

TEST(X86Jumps, RelaxationAndLongForms) {
  const std::string far = ".fill 130, 1, 0x90\n";
  const std::string near = ".fill 120, 1, 0x90\n";
  std::vector<Case> cases = {
      {"undefined target: long form and a relocation", "--32", "jmp foo\n", "e9 fc ff ff ff",
       {{1, R_386_PC32, "foo", -4}}},
      // Outside shared code a global of this section is as good as local.
      {"global target in the same section", "--64", ".globl g\njmp g\ng: ret\n", "eb 00 c3", {}},
      {"global target in another section", "--64", ".globl g\njmp g\n.section .t2,\"ax\"\ng: ret\n",
       "e9 00 00 00 00", {{1, R_X86_64_PC32, "g", -4}}},
      {"hidden target stays relaxable", "--64", ".globl g\n.hidden g\njmp g\ng: ret\n", "eb 00 c3",
       {}},
      {"PLT suffix keeps its relocation", "--64", ".globl g\njmp g@PLT\ng: ret\n",
       "e9 00 00 00 00 c3", {{1, R_X86_64_PLT32, "g", -4}}},
      {"PLT in 32-bit code: -4 in the field", "--32", "call foo@PLT\n", "e8 fc ff ff ff",
       {{1, R_386_PLT32, "foo", -4}}},
      // Any other suffix on a jump to a global of this section keeps the
      // long form and the relocation.
      {"GOT suffix on a jump", "--32", ".globl g\njmp g@GOT\ng: ret\n", nullptr,
       {{1, 3, "g", unchecked}}},
      {"conditional jump to an undefined target", "--32", "jne foo\n", "0f 85 fc ff ff ff",
       {{2, R_386_PC32, "foo", -4}}},
      {"conditional jump without promotion", "--32", ".arch i386,nojumps\njne foo\n", "75 ff",
       {{1, R_386_PC8, "foo", unchecked}}},
      {"a processor without modifier promotes again", "--32",
       ".arch i386,nojumps\n.arch i486\njne foo\n", "0f 85 fc ff ff ff",
       {{2, R_386_PC32, "foo", -4}}},
      {"pre-386 conditional jump in 16-bit code", "--32", ".code16\n.arch i286\njne foo\n",
       "74 03 e9 fe ff", {{3, R_386_PC16, "foo", unchecked}}},
  };
  run_cases(cases);

  // Forward distances decide the form.
  for (bool is_far : {false, true}) {
    SCOPED_TRACE(is_far ? "far" : "near");
    ScratchDir dir;
    Assembled a = assemble(dir, "--32", "jmp 1f\n" + (is_far ? far : near) + "1:\n");
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    const std::string &t = a.obj->section(".text")->contents;
    if (is_far)
      EXPECT_EQ(hex(t.substr(0, 5)), "e9 82 00 00 00");
    else
      EXPECT_EQ(hex(t.substr(0, 2)), "eb 78");
  }

  // With -mshared a global target is never relaxed.
  ScratchDir dir;
  Assembled a = assemble(dir, "--64 -mshared", ".globl g\ng: ret\njmp g\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.obj->relocs_of(".text").size(), 1u);
}

// Jumps that grow move the code after them, across alignments, within a pass
// and over many passes: every jump, short or long, must land on its label and
// every LEB128 difference must hold the final distance. Generated code with
// jumps both ways, alignments with and without a limit, skipped space, jumps
// to equated labels and LEB128 differences of labels, read back from the
// object and decoded here. Code of only jumps, alignments and fixed space
// (compiler output) is relaxed apart from code with anything sized from an
// expression: both kinds are generated.
TEST(X86Jumps, GrowingJumpsAllLandOnTheirLabels) {
  struct Jump {
    std::string at, target;
    int64_t addend;
  };
  struct Leb {
    std::string at, from, to;
  };
  for (auto [labels, plain] : {std::pair{60, false}, {400, false}, {1500, false}, {60, true},
                               {400, true}, {1500, true}, {6000, true}}) {
    SCOPED_TRACE(labels);
    SCOPED_TRACE(plain);
    uint64_t seed = 0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(labels) + (plain ? 7 : 0);
    auto next = [&](uint64_t n) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return (seed >> 33) % n;
    };
    std::string src = ".text\n";
    std::vector<Jump> jumps;
    std::vector<Leb> lebs;
    static const char *const ops[] = {"jmp", "je", "jne", "jl", "jg", "jmp"};
    for (int i = 0; i < labels; i++) {
      src += "L" + std::to_string(i) + ":\n";
      uint64_t k = next(100);
      if (k < 12) src += "  .p2align 4\n";
      else if (k < 16) src += "  .p2align 4,,7\n";
      else if (k < 20) src += "  .skip " + std::to_string(1 + next(150)) + "\n";
      else if (k < 26 && plain) {
        // In place of the expression-sized forms: a jump over the next few labels.
        std::string at = "J" + std::to_string(jumps.size());
        std::string target = "L" + std::to_string(std::min<uint64_t>(labels - 1, i + 1 + next(4)));
        src += at + ": jmp " + target + "\n";
        jumps.push_back({at, target, 0});
      } else if (k < 23 && i + 1 < labels) {
        std::string at = "U" + std::to_string(i);
        std::string to = "L" + std::to_string(i + 1 + next(std::min<uint64_t>(30, labels - i - 1)));
        src += at + ": .uleb128 " + to + "-L" + std::to_string(i) + "\n";
        lebs.push_back({at, "L" + std::to_string(i), to});
      } else if (k < 26) {
        std::string target = "L" + std::to_string(next(labels));
        std::string at = "E" + std::to_string(i);
        src += "  .set S" + std::to_string(i) + ", " + target + "+2\n";
        src += at + ": jmp S" + std::to_string(i) + "\n";
        jumps.push_back({at, target, 2});
      }
      for (uint64_t n = next(3); n > 0; n--) {
        std::string at = "J" + std::to_string(jumps.size());
        std::string target = "L" + std::to_string(next(labels));
        src += at + ": " + ops[next(6)] + " " + target + "\n";
        jumps.push_back({at, target, 0});
      }
      if (next(3) == 0) src += "  movl $" + std::to_string(next(1 << 20)) + ", %eax\n";
    }
    ScratchDir dir;
    Assembled a = assemble(dir, "--64", src);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    const elf_test::Section *text = a.obj->section(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(a.obj->relocs_of(".text").empty());
    std::map<std::string, uint64_t> value;
    for (const auto &sym : a.obj->symbols) value[sym.name] = sym.value;
    const std::string &b = text->contents;
    for (const Jump &j : jumps) {
      SCOPED_TRACE(j.at + " -> " + j.target);
      ASSERT_TRUE(value.count(j.at) && value.count(j.target));
      uint64_t at = value[j.at];
      ASSERT_LT(at + 1, b.size());
      uint8_t op = static_cast<uint8_t>(b[at]);
      int64_t rel;
      uint64_t len;
      if (op == 0xeb || (op >= 0x70 && op <= 0x7f)) {
        rel = static_cast<int8_t>(b[at + 1]);
        len = 2;
      } else if (op == 0xe9) {
        rel = static_cast<int32_t>(elf_test::field(*text, at + 1, 4));
        len = 5;
      } else {
        ASSERT_EQ(op, 0x0f);
        rel = static_cast<int32_t>(elf_test::field(*text, at + 2, 4));
        len = 6;
      }
      EXPECT_EQ(at + len + static_cast<uint64_t>(rel), value[j.target] + static_cast<uint64_t>(j.addend));
    }
    for (const Leb &l : lebs) {
      SCOPED_TRACE(l.at);
      uint64_t at = value[l.at], v = 0;
      for (int shift = 0; at < b.size(); shift += 7) {
        uint8_t c = static_cast<uint8_t>(b[at++]);
        v |= static_cast<uint64_t>(c & 0x7f) << shift;
        if ((c & 0x80) == 0) break;
      }
      EXPECT_EQ(v, value[l.to] - value[l.from]);
    }
  }
}

// Code of only jumps, alignments and fixed space is relaxed on dense copies
// of its fragments, passing over what a growth cannot change, and a jump
// sized against an estimate is looked at again only when what it was sized
// against changed; one fragment sized from an expression makes the whole
// section relax by looking at every fragment in every pass. Both must size
// every jump alike. Generated functions of loops (alignments, blocks of
// random length, jumps both ways, many near the short form's reach, some
// into the next function) are assembled as they are and with space sized
// from a difference of labels at the end, which nothing before it reads:
// the bytes before it, every label and the passes must be the same.
TEST(X86Jumps, PlainCodeRelaxesAsAWalkOverEveryFragment) {
  for (int functions : {40, 300}) {
    SCOPED_TRACE(functions);
    uint64_t seed = 0x2545f4914f6cdd1dULL * static_cast<uint64_t>(functions);
    auto next = [&](uint64_t n) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return (seed >> 33) % n;
    };
    static const char *const ops[] = {"jmp", "je", "jne", "jle", "jg"};
    std::string src = ".text\n";
    for (int f = 0; f < functions; f++) {
      std::string fn = "F" + std::to_string(f);
      src += "  .p2align 4, 0x90\n" + fn + ":\n";
      int blocks = 4 + static_cast<int>(next(10));
      for (int k = 0; k < blocks; k++) {
        if (next(3) == 0) src += next(2) ? "  .p2align 4, 0x90\n" : "  .p2align 4,,10\n";
        src += fn + "_" + std::to_string(k) + ":\n  .skip " + std::to_string(1 + next(60)) + ", 0x90\n";
        for (uint64_t j = next(3); j > 0; j--) {
          int to = k + 1 + static_cast<int>(next(5));
          if (next(4) == 0) to = static_cast<int>(next(static_cast<uint64_t>(k + 1)));
          std::string target = to < blocks ? fn + "_" + std::to_string(to)
                                           : "F" + std::to_string((f + 1) % functions);
          src += std::string("  ") + ops[next(5)] + " " + target + "\n";
        }
      }
      src += "  ret\n";
    }
    ScratchDir dir;
    Assembled plain = assemble(dir, "--64 --statistics", src);
    ASSERT_EQ(plain.run.status, 0) << plain.run.err;
    Assembled walked = assemble(dir, "--64 --statistics", src + "Lx: jmp Lx\nLy: .space Ly-Lx-2\n");
    ASSERT_EQ(walked.run.status, 0) << walked.run.err;
    auto passes = [](const std::string &err) {
      size_t at = err.find("relaxation rounds:");
      return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
    };
    EXPECT_NE(passes(plain.run.err), "");
    EXPECT_EQ(passes(plain.run.err), passes(walked.run.err));
    const elf_test::Section *a = plain.obj->section(".text");
    const elf_test::Section *b = walked.obj->section(".text");
    ASSERT_TRUE(a && b);
    ASSERT_GT(b->contents.size(), a->contents.size());
    EXPECT_TRUE(b->contents.compare(0, a->contents.size(), a->contents) == 0);
    std::map<std::string, uint64_t> values;
    for (const auto &sym : walked.obj->symbols) values[sym.name] = sym.value;
    size_t labels = 0;
    for (const auto &sym : plain.obj->symbols) {
      if (sym.name.empty() || sym.name[0] != 'F') continue;
      SCOPED_TRACE(sym.name);
      ASSERT_TRUE(values.count(sym.name));
      EXPECT_EQ(sym.value, values[sym.name]);
      labels++;
    }
    EXPECT_GT(labels, static_cast<size_t>(functions));
  }
}

// A jump sized before a later jump grows is sized again in the same round
// when that growth carries its target out of reach, though nothing before it
// moved: in the first round .text takes three passes (the far jump grows, then
// the near one, then nothing), .data and .bss one each; the second round one
// pass each.
TEST(X86Jumps, TargetCarriedOutOfReachWithinARound) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--64 --statistics",
                         "F: jmp T\n.skip 101\nG: jmp X\n.skip 22\nT: nop\n.skip 200\nX: nop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_NE(a.run.err.find("relaxation rounds: 2, passes over sections: 8\n"), std::string::npos)
      << a.run.err;
  const elf_test::Section *text = a.obj->section(".text");
  ASSERT_NE(text, nullptr);
  // Both jumps long: F at 0 reaches T at 5 + 101 + 5 + 22.
  EXPECT_EQ(hex(text->contents.substr(0, 5)), "e9 80 00 00 00");
  EXPECT_EQ(hex(text->contents.substr(106, 5)), "e9 df 00 00 00");
}

// A jump that grows in a later pass moves what follows it within that pass:
// a backward jump after it whose target lies before it is carried out of
// reach and grows in the same pass, though nothing else changed it. Round
// one: X grows, then A (its target moved) and B, then nothing: three passes
// of .text; round two one.
TEST(X86Jumps, BackwardJumpCarriedOutOfReachByALaterGrowth) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--64 --statistics",
                         "S: nop\nA: jmp T\n.skip 121\nB: jmp S\n.skip 1\nX: jmp F\nT: nop\n"
                         ".skip 300\nF: nop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_NE(a.run.err.find("relaxation rounds: 2, passes over sections: 8\n"), std::string::npos)
      << a.run.err;
  const elf_test::Section *text = a.obj->section(".text");
  ASSERT_NE(text, nullptr);
  // A at 1 reaches T at 6 + 121 + 5 + 1 + 5; B at 127 reaches S at 0.
  EXPECT_EQ(hex(text->contents.substr(1, 5)), "e9 84 00 00 00");
  EXPECT_EQ(hex(text->contents.substr(127, 5)), "e9 7c ff ff ff");
}

TEST(X86Jumps, LongJumpWarning) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--32", ".arch i386,nojumps\njne 1f\n.fill 200,1,0x90\n1:\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_NE(a.run.err.find("in.s:2: Warning: long jump required"), std::string::npos) << a.run.err;
  EXPECT_EQ(hex(a.obj->section(".text")->contents.substr(0, 6)), "0f 85 c8 00 00 00");
}

// Jumps past an alignment that carries the section to what a file offset
// of the output can hold: the section is refused, and nothing is written.
TEST(X86Jumps, JumpsBeyondTheLargestSection) {
  struct Limit {
    const char *options;
    const char *source;
    const char *message;
  };
  const Limit cases[] = {
      {"--64", "ret\n.p2align 63\nje .L8\n.L8:\n",
       "Error: section .text is too large for the output (0x8000000000000000 bytes or more)"},
      {"--32", "ret\n.p2align 31\nret\n.p2align 31\nje .L8\njmp .L8\n.L8:\n",
       "Error: section .text is too large for the output (0x100000000 bytes or more)"},
  };
  for (const Limit &c : cases) {
    SCOPED_TRACE(c.options);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options, c.source);
    EXPECT_EQ(a.run.status, 1);
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
    EXPECT_EQ(a.run.err.find("Internal error"), std::string::npos) << a.run.err;
    EXPECT_FALSE(exists(dir.file("out.o")));
  }
}

TEST(X86InsnRelocs, GotPltAndTls) {
  std::vector<Case> cases = {
      {"GOTPCREL with relaxation", "--64", "movq foo@GOTPCREL(%rip), %rax\n", nullptr,
       {{3, R_X86_64_REX_GOTPCRELX, "foo", -4}}},
      {"GOTPCREL without REX", "--64", "movl foo@GOTPCREL(%rip), %eax\n", nullptr,
       {{2, R_X86_64_GOTPCRELX, "foo", -4}}},
      {"GOTPCREL without relaxation", "--64 -mrelax-relocations=no",
       "movq foo@GOTPCREL(%rip), %rax\n", nullptr, {{3, R_X86_64_GOTPCREL, "foo", -4}}},
      // Against a label of the field's own section the field still names
      // the label's GOT slot (or TLS data), not the label.
      {"GOTPCREL of a label of this section", "--64 -mrelax-relocations=no",
       "f: ret\nmovq f@GOTPCREL(%rip), %rax\n", nullptr, {{4, R_X86_64_GOTPCREL, "f", -4}}},
      {"GOTPCREL lea of a label of this section", "--64",
       "f: ret\nleaq f@GOTPCREL(%rip), %rax\n", nullptr, {{4, R_X86_64_GOTPCREL, "f", -4}}},
      {"a plain rip-relative load of a label of this section needs none", "--64",
       "f: ret\nmovq f(%rip), %rax\n", "c3 48 8b 05 f8 ff ff ff", {}},
      {"rip-relative stays PC32", "--64", "movl foo(%rip), %eax\n", nullptr,
       {{2, R_X86_64_PC32, "foo", -4}}},
      // With explicit addends a pc-relative reference into a merge section
      // names its symbol; other references go through the section symbol.
      {"pc-relative into a merge section", "--64",
       ".section .rodata.str1.1,\"aMS\",@progbits,1\n.byte 0\ns: .asciz \"x\"\n.text\n"
       "leaq s(%rip), %rax\nmovl $s, %eax\n",
       nullptr, {{3, R_X86_64_PC32, "s", -4}, {8, 10, ".rodata.str1.1", 1}}},
      {"TLS GD", "--64", "leaq x@tlsgd(%rip), %rdi\n", nullptr, {{3, R_X86_64_TLSGD, "x", -4}}},
      {"TLS IE", "--64", "movq x@gottpoff(%rip), %rax\n", nullptr,
       {{3, R_X86_64_GOTTPOFF, "x", -4}}},
      {"TLS LE", "--64", "movl %fs:x@tpoff, %eax\n", nullptr, {{4, R_X86_64_TPOFF32, "x", 0}}},
      {"SIZE of an undefined symbol", "--64", "movl $foo@SIZE, %eax\n", nullptr,
       {{1, R_X86_64_SIZE32, "foo", 0}}},
      {"x32: 64-bit codes in an ELF32 object with addends", "--x32",
       "call foo@PLT\nmovl foo@GOTPCREL(%rip), %eax\nmovq foo@GOTPCREL(%rip), %rax\n"
       "leal x@tlsgd(%rip), %edi\n",
       nullptr,
       {{1, R_X86_64_PLT32, "foo", -4},
        {7, R_X86_64_GOTPCRELX, "foo", -4},
        {14, R_X86_64_REX_GOTPCRELX, "foo", -4},
        {20, R_X86_64_TLSGD, "x", -4}}},
      {"GOT32X in 32-bit PIC code", "--32", "movl foo@GOT(%ebx), %eax\n", nullptr,
       {{2, R_386_GOT32X, "foo", 0}}},
      {"GOT32 without relaxation", "--32 -mrelax-relocations=no", "movl foo@GOT(%ebx), %eax\n",
       nullptr, {{2, 3, "foo", 0}}},
      {"GOTOFF in 32-bit code", "--32", "leal foo@GOTOFF(%ebx), %eax\n", nullptr,
       {{2, R_386_GOTOFF, "foo", 0}}},
      {"GOT base in 32-bit code", "--32", "addl $_GLOBAL_OFFSET_TABLE_, %ebx\n", nullptr,
       {{2, R_386_GOTPC, "_GLOBAL_OFFSET_TABLE_", 2}}},
  };
  run_cases(cases);

  // A thread-local access of a label of code, which no longer passes as a
  // plain load of the code, is refused at the line of the access.
  struct TlsOfCode {
    const char *options;
    const char *insn;
    const char *message;
    const char *after = "";
  };
  constexpr char label[] = "in.s:2: Error: Accessing `f' as thread-local object";
  constexpr char function[] = "in.s:2: Error: Accessing function `f' as thread-local object";
  for (const TlsOfCode &c : std::initializer_list<TlsOfCode>{
           {"--64", "leaq f@tlsgd(%rip), %rdi", label},
           {"--64", "leaq f@tlsld(%rip), %rdi", label},
           {"--64", "movq f@gottpoff(%rip), %rax", label},
           {"--64", "leaq f@tlsdesc(%rip), %rax", label},
           {"--64", "movl %fs:f@tpoff, %eax", label},
           {"--32", "leal f@tlsgd(,%ebx,1), %eax", label},
           {"--32", "movl f@gotntpoff(%ebx), %eax", label},
           {"--32", "movl $f@ntpoff, %eax", label},
           {"--64", "movq f@gottpoff(%rip), %rax", function, ".type f, @function\n"},
       }) {
    SCOPED_TRACE(c.insn);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options, std::string("f: ret\n") + c.insn + "\n" + c.after);
    EXPECT_EQ(a.run.status, 1);
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
  }

  // A local symbol's size is known to the assembler.
  ScratchDir dir;
  Assembled a = assemble(dir, "--64", ".data\nv: .fill 16\n.size v, 16\n.text\nmovl $v@SIZE, %eax\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_TRUE(a.obj->relocs_of(".text").empty());
  EXPECT_EQ(hex(a.obj->section(".text")->contents), "b8 10 00 00 00");
}

TEST(X86InsnRelocs, SixteenBitJumpField) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--32", ".code16\njmp foo\njne foo\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const auto &relocs = a.obj->relocs_of(".text");
  ASSERT_EQ(relocs.size(), 2u);
  EXPECT_EQ(relocs[0].type, R_386_PC16);
  EXPECT_EQ(relocs[0].offset, 1u);
  EXPECT_EQ(relocs[1].type, R_386_PC16);
  EXPECT_EQ(relocs[1].offset, 5u);
}

}  // namespace
