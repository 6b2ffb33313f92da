// The x86 instruction path run through the real assembler: encodings from
// the published instruction-set references, the messages of bad statements,
// and compiled C programs that are assembled, linked and run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "drob/drob_test_util.h"
#include "drob/elf_test_reader.h"
#include "utils/program_test_util.h"

namespace {

const std::string drob = std::string(MORVANE_BINARY_DIR) + "/bin/drob";
const std::string vask = std::string(MORVANE_BINARY_DIR) + "/bin/vask";

using drob_test::hex;

struct Assembled {
  run_result run;
  std::string text;  // contents of .text
};

Assembled assemble(const ScratchDir &dir, const std::string &options, const std::string &source) {
  dir.write("in.s", source);
  Assembled a;
  a.run = run_shell(dir, "timeout 60 '" + drob + "' " + options + " -o out.o in.s");
  if (a.run.status == 0) {
    auto obj = elf_test::read(read_file(dir.file("out.o")));
    if (obj && obj->section(".text"))
      a.text = obj->section(".text")->contents;
  }
  return a;
}

// ---------------------------------------------------------------------------
// Encodings.

using drob_test::EncodingCase;

TEST(X86Encoding, PublishedEncodings) {
  const EncodingCase cases[] = {
      // Displacements: a byte-sized constant is a disp8 in every mode.
      {"--64", "movl 8(%rax),%eax", "8b 40 08"},
      {"--64", "movl -8(%rbp),%eax", "8b 45 f8"},
      {"--64", "movl 0x100(%rax),%eax", "8b 80 00 01 00 00"},
      {"--32", "movl %eax,8(%ebx,%ecx,4)", "89 44 8b 08"},
      {"--64", "movl (%rbp),%eax", "8b 45 00"},
      {"--64", "movl (%r13),%eax", "41 8b 45 00"},
      {"--64", "movl (%rsp),%eax", "8b 04 24"},
      {"--64", "movl (%r12),%eax", "41 8b 04 24"},
      {"--64", "movl 0x1000,%eax", "8b 04 25 00 10 00 00"},
      {"--64", "movl 0x1000(%rip),%eax", "8b 05 00 10 00 00"},
      {"--64", "movl (%eax),%eax", "67 8b 00"},
      {"--32", "movl (%si),%eax", "67 8b 04"},
      {"--32", "movl 0x1000,%eax", "a1 00 10 00 00"},
      {"--64", "leaq (%rdi,%rsi,4),%rax", "48 8d 04 b7"},
      {"--64", "movzbl (%rax,%rcx),%edx", "0f b6 14 08"},
      {"--64", "movl 0(%rbx),%eax", "8b 03"},
      {"--64", "movl.d32 0(%rbx),%eax", "8b 83 00 00 00 00"},
      {"--64", "movl.d32 4(%rbx),%eax", "8b 83 04 00 00 00"},
      // Registers, REX and operand direction.
      {"--64", "addq $1,%rax", "48 83 c0 01"},
      {"--64", "movb %al,%sil", "40 88 c6"},
      {"--64", "movl %eax,%ebx", "89 c3"},
      {"--64", "movl.s %eax,%ebx", "8b d8"},
      {"--64", "movq $-1,%rax", "48 c7 c0 ff ff ff ff"},
      {"--64", "movabsq $0x123456789,%rax", "48 b8 89 67 45 23 01 00 00 00"},
      {"--64", "movl $1,%r9d", "41 b9 01 00 00 00"},
      {"--64", "xchg %eax,%eax", "87 c0"},
      {"--64", "xchg %ecx,%eax", "91"},
      {"--64", "pushq %rbp", "55"},
      {"--64", "pushq %r12", "41 54"},
      {"--64", "push $1", "6a 01"},
      {"--64", "pushq $0x1000", "68 00 10 00 00"},
      {"--64", "testb $1,%dil", "40 f6 c7 01"},
      {"--64", "addw $0xffe0,%ax", "66 83 c0 e0"},
      {"--64", "addl $1000,%eax", "05 e8 03 00 00"},
      {"--64", "cmpl $5,-4(%rbp)", "83 7d fc 05"},
      {"--64", "andl $-16,%esp", "83 e4 f0"},
      {"--64", "movw $1,(%rax)", "66 c7 00 01 00"},
      {"--64", "bswap %r8", "49 0f c8"},
      {"--64", "cqto", "48 99"},
      {"--64", "cltq", "48 98"},
      {"--64", "cltd", "99"},
      {"--32", "incl %eax", "40"},
      {"--32", "decl %ecx", "49"},
      {"--32", "addw $1,%ax", "66 83 c0 01"},
      {"--32", "leal 4(%esp),%ecx", "8d 4c 24 04"},
      // Shifts, multiplies, conditionals.
      {"--64", "shll $1,%eax", "d1 e0"},
      {"--64", "shll $3,%eax", "c1 e0 03"},
      {"--64", "shll %cl,%eax", "d3 e0"},
      {"--64", "sarq %rax", "48 d1 f8"},
      {"--64", "shldl $4,%ebx,%eax", "0f a4 d8 04"},
      {"--64", "shldl %cl,%ebx,%eax", "0f a5 d8"},
      {"--64", "shrdq %cl,%rdx,%rax", "48 0f ad d0"},
      {"--64", "imull $1000,%eax,%eax", "69 c0 e8 03 00 00"},
      {"--64", "imul $3,%ecx", "6b c9 03"},
      {"--64", "imulq %rsi,%rdi", "48 0f af fe"},
      {"--64", "idivl %ecx", "f7 f9"},
      {"--64", "movzbl %al,%eax", "0f b6 c0"},
      {"--64", "movzwl (%rdi),%eax", "0f b7 07"},
      {"--64", "movsbq %dil,%rax", "48 0f be c7"},
      {"--64", "movslq %edi,%rax", "48 63 c7"},
      {"--64", "sete %al", "0f 94 c0"},
      {"--64", "cmovne %ecx,%eax", "0f 45 c1"},
      {"--64", "btl $3,%eax", "0f ba e0 03"},
      {"--64", "popcntl %edi,%eax", "f3 0f b8 c7"},
      {"--64", "tzcntq %rdi,%rax", "f3 48 0f bc c7"},
      {"--64", "crc32b %al,%ecx", "f2 0f 38 f0 c8"},
      {"--64", "crc32q %rax,%rcx", "f2 48 0f 38 f1 c8"},
      // Control transfer without relocation, prefixes, string instructions.
      {"--64", "int $3", "cc"},
      {"--64", "int $4", "cd 04"},
      {"--64", "jmp *%rax", "ff e0"},
      {"--64", "jmp *(%rax,%rcx,8)", "ff 24 c8"},
      {"--64", "callq *8(%rax)", "ff 50 08"},
      {"--32", "calll *%eax", "ff d0"},
      {"--64", "retq", "c3"},
      {"--64", "ret $8", "c2 08 00"},
      {"--64", "rep stosq %rax,%es:(%rdi)", "f3 48 ab"},
      {"--64", "rep movsb", "f3 a4"},
      {"--32", "rep/movsb", "f3 a4"},
      // The two-byte return of older compiler output.
      {"--64", "rep ret", "f3 c3"},
      {"--64", "repz retq $8", "f3 c2 08 00"},
      {"--32", "rep ret", "f3 c3"},
      {"--32", "rep retw", "66 f3 c3"},
      {"--32", "lock incl (%eax)", "f0 ff 00"},
      {"--32", "lock", "f0"},
      {"--32", "data16\nmovl %eax,%ebx", "66 89 c3"},
      {"--64", "lock cmpxchgq %rcx,(%rdi)", "f0 48 0f b1 0f"},
      {"--64", "lea %fs:4(%eax),%eax", "64 67 8d 40 04"},
      {"--64", "movq %fs:0,%rax", "64 48 8b 04 25 00 00 00 00"},
      {"--64", "nopl 0x0(%rax)", "0f 1f 00"},
      // Prefix bytes go out in slot order: segment before operand size.
      {"--64", "nopw %cs:0x100(%rax,%rax,1)", "2e 66 0f 1f 84 00 00 01 00 00"},
      {"--64", "inb (%dx),%al", "ec"},
      {"--64", "mfence", "0f ae f0"},
      {"--64", "lgdt (%rax)", "0f 01 10"},
      {"--64", "xsave64 8(%rsp)", "48 0f ae 64 24 08"},
      {"--64", "rdrand %eax", "0f c7 f0"},
      {"--64", "rdfsbase %rax", "f3 48 0f ae c0"},
      {"--64", "adcx %rbx,%rax", "66 48 0f 38 f6 c3"},
      {"--64", "xgetbv", "0f 01 d0"},
      {"--64", "lar %ax,%ecx", "0f 02 c8"},
      // SSE and SSE2.
      {"--64", "movsd (%rax),%xmm0", "f2 0f 10 00"},
      {"--64", "movsd %xmm1,8(%rsp)", "f2 0f 11 4c 24 08"},
      {"--64", "cvtsi2sdq %rax,%xmm1", "f2 48 0f 2a c8"},
      {"--64", "cvtsi2sdl (%rax),%xmm1", "f2 0f 2a 08"},
      {"--64", "cvttsd2si %xmm0,%eax", "f2 0f 2c c0"},
      {"--64", "pxor %xmm8,%xmm9", "66 45 0f ef c8"},
      {"--64", "movq %xmm0,%rax", "66 48 0f 7e c0"},
      {"--64", "movq %rax,%xmm0", "66 48 0f 6e c0"},
      {"--64", "movq (%rax),%xmm0", "f3 0f 7e 00"},
      {"--64", "movd %xmm0,%eax", "66 0f 7e c0"},
      {"--64", "pshufd $0x1b,%xmm1,%xmm2", "66 0f 70 d1 1b"},
      {"--64", "psrlq $32,%xmm3", "66 0f 73 d3 20"},
      {"--64", "cmpltsd %xmm1,%xmm0", "f2 0f c2 c1 01"},
      {"--64", "ucomisd %xmm1,%xmm0", "66 0f 2e c1"},
      {"--64", "xorps %xmm0,%xmm0", "0f 57 c0"},
      {"--64", "movaps %xmm0,(%rsp)", "0f 29 04 24"},
      {"--64", "movmskpd %xmm1,%eax", "66 0f 50 c1"},
      {"--64", "paddq %mm1,%mm0", "0f d4 c1"},
      {"--64", "pinsrd $1,%eax,%xmm0", "66 0f 3a 22 c0 01"},
      {"--64", "pshufb %xmm1,%xmm0", "66 0f 38 00 c1"},
      {"--64", "blendvps %xmm0,%xmm1,%xmm2", "66 0f 38 14 d1"},
      // VEX.
      {"--64", "vaddps %ymm2,%ymm1,%ymm0", "c5 f4 58 c2"},
      {"--64", "vaddsd 8(%rax),%xmm1,%xmm0", "c5 f3 58 40 08"},
      {"--64", "vmovaps %xmm8,%xmm1", "c5 78 29 c1"},
      {"--64", "vmovaps %xmm1,%xmm8", "c5 78 28 c1"},
      {"--64", "vmovdqu (%rdi),%ymm0", "c5 fe 6f 07"},
      {"--64", "vfmadd231sd %xmm2,%xmm1,%xmm0", "c4 e2 f1 b9 c2"},
      {"--64", "vpxor %ymm1,%ymm2,%ymm3", "c5 ed ef d9"},
      {"--64", "vpslld $3,%xmm1,%xmm2", "c5 e9 72 f1 03"},
      {"--64", "vbroadcastss (%rax),%ymm0", "c4 e2 7d 18 00"},
      {"--64", "vmovq %xmm0,%rax", "c4 e1 f9 7e c0"},
      {"--64", "vcvtsi2sdq %rax,%xmm1,%xmm2", "c4 e1 f3 2a d0"},
      {"--64", "vinserti128 $1,%xmm1,%ymm2,%ymm3", "c4 e3 6d 38 d9 01"},
      {"--64", "vzeroupper", "c5 f8 77"},
      {"--64", "shlx %ecx,%eax,%edx", "c4 e2 71 f7 d0"},
      {"--64", "blsrl %edi,%eax", "c4 e2 78 f3 cf"},
      {"--64", "andnq %rdx,%rsi,%rax", "c4 e2 c8 f2 c2"},
      {"--64", "rorxl $5,%edi,%eax", "c4 e3 7b f0 c7 05"},
      // x87, with the traditional meaning of the reversed register forms.
      {"--64", "fldt 16(%rsp)", "db 6c 24 10"},
      {"--64", "fstpt (%rax)", "db 38"},
      {"--64", "faddp %st,%st(1)", "de c1"},
      {"--64", "fsubp %st,%st(1)", "de e1"},
      {"--64", "fsubrp %st,%st(1)", "de e9"},
      {"--64", "fdivrp %st,%st(1)", "de f9"},
      {"--64", "fadd %st(2),%st", "d8 c2"},
      {"--64", "fadd %st,%st(2)", "dc c2"},
      {"--64", "fsub %st,%st(2)", "dc e2"},
      {"--64", "fxch %st(1)", "d9 c9"},
      {"--64", "fucomip %st(1),%st", "df e9"},
      {"--64", "fildll (%rax)", "df 28"},
      {"--32", "fildll (%eax)", "df 28"},
      {"--64", "fnstcw -2(%rsp)", "d9 7c 24 fe"},
      {"--64", "flds (%rax)", "d9 00"},
      {"--64", "fldl (%rax)", "dd 00"},
      {"--64", "fistpl (%rax)", "db 18"},
      {"--64", "filds (%rax)", "df 00"},
      {"--64", "fnstsw %ax", "df e0"},
      {"--64", "fstp %st(0)", "dd d8"},
      // Branches with a byte displacement take labels, and a counter of
      // the other address size through 0x67.
      {"--32", "1: loop 1b", "e2 fe"},
      {"--32", "1: jcxz 1b", "67 e3 fd"},
      {"--32", ".code16\n1: jcxz 1b", "e3 fe"},
      {"--64", "1: jrcxz 1b", "e3 fe"},
      {"--64", "1: loopl 1b", "67 e2 fd"},
      {"--64", "loopne 1f\nnop\n1:", "e0 01 90"},
      // Port strings and bound: register first in AT&T too.
      {"--32", "insb (%dx),%es:(%edi)", "6c"},
      {"--32", "insl", "6d"},
      {"--32", "rep outsw", "66 f3 6f"},
      {"--32", "outsb %ds:(%esi),(%dx)", "6e"},
      {"--64", "rep insb", "f3 6c"},
      {"--32", "bound %eax,(%ebx)", "62 03"},
      {"--32", "bound %ax,4(%ebx)", "66 62 43 04"},
      {"--32", ".code16\nbound %ax,(%bx)", "62 07"},
      // Control, debug and test registers take the suffix of the mode's
      // register size, and no size prefix or REX.W.
      {"--32", "movl %cr0,%eax", "0f 20 c0"},
      {"--32", "movl %eax,%cr3", "0f 22 d8"},
      {"--32", "movl %dr7,%eax", "0f 21 f8"},
      {"--32", "mov %tr6,%eax", "0f 24 f0"},
      {"--32", "movl %eax,%tr7", "0f 26 f8"},
      {"--64", "movq %db7,%rax", "0f 21 f8"},
      {"--64", "movq %rax,%dr7", "0f 23 f8"},
      {"--64", "movq %cr8,%rax", "44 0f 20 c0"},
      {"--64", "sysexitq", "48 0f 35"},
      {"--64", "lgdtq (%rax)", "0f 01 10"},
      // The x87 environment and state: 's' is the 16-bit layout.
      {"--32", "fnstenvs (%eax)", "66 d9 30"},
      {"--32", "fldenvl (%eax)", "d9 20"},
      {"--32", "fsaves (%eax)", "9b 66 dd 30"},
      {"--32", ".code16\nfrstorl (%bx)", "66 dd 27"},
      // 16-bit code.
      {"--32", ".code16\naddl $1,%eax", "66 83 c0 01"},
      {"--32", ".code16\nmovw (%bx,%si),%ax", "8b 00"},
      {"--32", ".code16\nmovw (%bp),%ax", "8b 46 00"},
      {"--32", ".code16\nmovw 2(%bp,%di),%ax", "8b 43 02"},
      {"--32", ".code16\nmovl (%eax),%ecx", "67 66 8b 08"},
  };
  drob_test::expect_encodings(cases, false);
}

// ---------------------------------------------------------------------------
// Messages.

// Port input and output: every size suffix with an immediate port and with
// %dx, with and without the accumulator written out.
TEST(X86Encoding, PortInputAndOutput) {
  const EncodingCase cases[] = {
      {"--64", "inb $114,%al", "e4 72"},
      {"--64", "inw $5,%ax", "66 e5 05"},
      {"--64", "inl $5,%eax", "e5 05"},
      {"--64", "in $114,%al", "e4 72"},
      {"--64", "inb $114", "e4 72"},
      {"--64", "inb %dx,%al", "ec"},
      {"--64", "inw %dx", "66 ed"},
      {"--32", "inb $0xff,%al", "e4 ff"},
      {"--32", "inl %dx,%eax", "ed"},
      {"--64", "outb %al,$114", "e6 72"},
      {"--64", "outw %ax,$5", "66 e7 05"},
      {"--64", "outl %eax,$5", "e7 05"},
      {"--64", "outb $114", "e6 72"},
      {"--64", "outb %al,%dx", "ee"},
      {"--32", "outw %ax,(%dx)", "66 ef"},
  };
  drob_test::expect_encodings(cases);
}

struct MessageCase {
  const char *options;
  const char *source;
  const char *message;  // the text after "in.s:LINE: "
  int status;
};

TEST(X86Messages, BadStatements) {
  const MessageCase cases[] = {
      {"--64", "movl 0x123456789(%rax),%eax",
       "Error: 0x123456789 out range of signed 32bit displacement", 1},
      {"--32", "movl foo@GOTPCREL,%eax",
       "Error: @GOTPCREL reloc is not supported with 32-bit output format", 1},
      {"--64", "addl %eax,%bx", "Error: operand type mismatch for `add'", 1},
      {"--32", "inc (%eax)",
       "Error: no instruction mnemonic suffix given and no register operands; can't size "
       "instruction",
       1},
      {"--32", "lock movl %eax,(%ebx)", "Error: expecting lockable instruction after `lock'", 1},
      {"--32", "lock lock incl (%eax)", "Error: same type of prefix used twice", 1},
      {"--64", "movb %ah,%sil",
       "Error: can't encode register '%ah' in an instruction requiring REX prefix.", 1},
      {"--64", "movl %ax,(%rbx)", "Error: incorrect register `%ax' used with `l' suffix", 1},
      {"--32", "movl %ax,(%ebx)", "Warning: using `%eax' instead of `%ax' due to `l' suffix", 0},
      {"--64", "movb %ax,(%rbx)", "Error: `%ax' not allowed with `movb'", 1},
      // Registers of different sizes do not match the register forms.
      {"--64", "movl %ax,%ebx", "Error: invalid instruction suffix for `mov'", 1},
      {"--32", "movb %ax,(%ebx)", "Warning: using `%al' instead of `%ax' due to `b' suffix", 0},
      {"--32", "foo %eax", "Error: no such instruction: `foo %eax'", 1},
      // After a prefix, a mnemonic that is only an encoding suffix.
      {"--64", "rep .s", "Error: no such instruction: `.s'", 1},
      {"--32", "movl %eax,,%ebx", "Error: expecting operand after ','; got nothing", 1},
      {"--32", "movl (%eax,%ebx,3),%eax",
       "Error: expecting scale factor of 1, 2, 4, or 8: got `3'", 1},
      {"--32", "movl (%eax,2),%ecx",
       "Warning: scale factor of 2 without an index register", 0},
      {"--64", "movl (%si),%eax", "Error: `(%si)' is not a valid base/index expression", 1},
      {"--32", ".code16\nmovw (%si,%bx),%ax",
       "Error: `(%si,%bx)' is not a valid base/index expression", 1},
      {"--64", "data16", "Warning: stand-alone `data16' prefix", 0},
      {"--64", "jmp %rax", "Warning: indirect jmp without `*'", 0},
      {"--32", "movl $1", "Error: number of operands mismatch for `mov'", 1},
      {"--64", "pushl %eax", "Error: invalid instruction suffix for `push'", 1},
      {"--64", "pusha", "Error: `pusha' is not supported in 64-bit mode", 1},
      {"--64", "bound %eax,(%rbx)", "Error: `bound' is not supported in 64-bit mode", 1},
      {"--64", "loop 1f\n.fill 200,1,0x90\n1:",
       "Error: value of 200 too large for field of 1 bytes at 1", 1},
      {"--64", "insq", "Error: invalid instruction suffix for `ins'", 1},
      {"--64", "inq $5,%rax", "Error: invalid instruction suffix for `in'", 1},
      {"--64", "inb $5,%ax", "Error: `%ax' not allowed with `inb'", 1},
      // The packed-integer and precision conversions need SSE2, the
      // duplicating moves SSE3.
      {"--32 -march=pentiumiii", "cvtdq2ps %xmm1,%xmm2",
       "Error: `cvtdq2ps' is not supported on `pentiumiii'", 1},
      {"--32 -march=pentiumiii", "cvtss2sd %xmm1,%xmm2",
       "Error: `cvtss2sd' is not supported on `pentiumiii'", 1},
      {"--32 -march=pentium4", "movshdup %xmm1,%xmm2",
       "Error: `movshdup' is not supported on `pentium4'", 1},
      {"--32 -march=prescott", "movshdup %xmm1,%xmm2", "", 0},
      {"--32", "swapgs", "Error: `swapgs' is only supported in 64-bit mode", 1},
      {"--32", "movw $0x12345,%ax", "Warning: 74565 shortened to 9029", 0},
      {"--32", "movsb (%ebx),(%edi)",
       "Warning: `(%ebx)' is not valid here (expected `(%esi)')", 0},
      {"--32", "movsb %fs:(%esi),%fs:(%edi)",
       "Error: `movs' operand 2 must use `%es' segment", 1},
      {"--32", "cmpsb (%esi),%es:(%edi)",
       "Warning: `(%esi)' is not valid here (expected `(%edi)')", 0},
      {"--32", "movl %eax,(%eax,", "Error: unbalanced parenthesis in operand 2.", 1},
      {"--32", "movl %eax,%ebx)", "Error: junk `)' after register", 1},
      {"--32", "movl $1,%eax{%k1}", "Error: unsupported masking for `mov'", 1},
      {"--64", "movl %eax,%ebx{%xmm1}",
       "Error: `%xmm1}' can't be used for write mask", 1},
      // A byte above 127 is shown as its unsigned value.
      {"--32", "mov\xff %eax", "Error: invalid character (0xff) in mnemonic", 1},
      {"--32", "xacquire movl %eax,(%ebx)",
       "Error: instruction `mov' after `xacquire' not allowed", 1},
      {"--32", "rep addl %eax,%ebx", "Error: invalid instruction `add' after `rep'", 1},
      {"--64", "rep lret", "Error: invalid instruction `lret' after `rep'", 1},
      // Prefixes a VEX instruction has no room for drop the statement.
      {"--64", "data16 vaddps %xmm1,%xmm2,%xmm3", "Error: invalid prefix for `vaddps'", 1},
      {"--64", "wait vaddps %xmm1,%xmm2,%xmm3", "Error: invalid prefix for `vaddps'", 1},
  };
  for (const MessageCase &c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.source);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options, std::string(".text\n") + c.source + "\n");
    EXPECT_EQ(a.run.status, c.status) << a.run.err;
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
  }
}

extern const char *const programs[][3];

// ---------------------------------------------------------------------------
// Intel syntax: the same instruction in both spellings gives the same bytes.

TEST(X86IntelSyntax, SameBytesAsATT) {
  struct Case {
    const char *options;
    const char *intel;
    const char *att;
  };
  const Case cases[] = {
      {"--32", "mov eax, [ebx+esi*4+8]", "movl 8(%ebx,%esi,4),%eax"},
      {"--32", "mov eax, [8+esi*4+ebx]", "movl 8(%ebx,%esi,4),%eax"},
      {"--32", "mov eax, [esi*4][ebx+8]", "movl 8(%ebx,%esi,4),%eax"},
      {"--32", "mov eax, [esp+ebx]", "movl (%esp,%ebx),%eax"},
      {"--32", "mov eax, [ebx+esp]", "movl (%esp,%ebx),%eax"},
      {"--32", ".code16\nmov ax, [si+bx]", ".code16\nmovw (%bx,%si),%ax"},
      {"--32", "lea eax, dword ptr [ebx]", "leal (%ebx),%eax"},
      {"--32", "fild word ptr [eax]", "filds (%eax)"},
      {"--32", "fld dword ptr [eax]", "flds (%eax)"},
      {"--32", "fld qword ptr [eax]", "fldl (%eax)"},
      {"--32", "fld tbyte ptr [eax]", "fldt (%eax)"},
      {"--32", "fistp qword ptr [eax]", "fistpll (%eax)"},
      {"--32", "fsub st, st(2)", "fsub %st(2),%st"},
      {"--32", "fsub st(2), st", "fsubr %st,%st(2)"},
      {"--32", "fadd st(2), st", "fadd %st,%st(2)"},
      {"--32", "mov eax, offset sym", "movl $sym,%eax"},
      {"--32", "mov eax, sym", "movl sym,%eax"},
      {"--32", "mov eax, dword", "movl $4,%eax"},
      {"--32", "mov eax, es:[ebx]", "movl %es:(%ebx),%eax"},
      {"--32", "jmp [eax]", "jmp *(%eax)"},
      {"--32", "jmp eax", "jmp *%eax"},
      {"--32", "call sym", "call sym"},
      {"--32", "movzx eax, byte ptr [ecx]", "movzbl (%ecx),%eax"},
      {"--32", "movsx eax, word ptr [ecx]", "movswl (%ecx),%eax"},
      {"--32", "add dword ptr [eax+4], 3", "addl $3,4(%eax)"},
      {"--32", "push 1", "push $1"},
      // Far pointers in memory: "fword ptr", and "dword ptr" on a branch in
      // 16-bit code; the load-far-pointer forms take the offset's size.
      {"--32", "call fword ptr [eax]", "lcall *(%eax)"},
      {"--32", "jmp fword ptr [eax]", "ljmp *(%eax)"},
      {"--32", "lcall fword ptr [eax]", "lcall *(%eax)"},
      {"--32", ".code16\ncall fword ptr [bx]", ".code16\nlcalll *(%bx)"},
      {"--32", ".code16\ncall dword ptr [bx]", ".code16\nlcall *(%bx)"},
      {"--32", "lds eax, fword ptr [eax]", "lds (%eax),%eax"},
      {"--32", "lds ax, dword ptr [eax]", "ldsw (%eax),%ax"},
      {"--32", "sgdt fword ptr [eax]", "sgdt (%eax)"},
      // A size keyword that names the source, not the register.
      {"--32", "lar eax, word ptr [eax]", "lar (%eax),%eax"},
      {"--64", "lsl rax, word ptr [rax]", "lsl (%rax),%rax"},
      {"--32", "cvttsd2si eax, qword ptr [eax]", "cvttsd2si (%eax),%eax"},
      {"--64", "cvtss2si rax, dword ptr [rax]", "cvtss2si (%rax),%rax"},
      {"--64", "vcvtsd2si eax, qword ptr [rax]", "vcvtsd2si (%rax),%eax"},
      {"--64", "cmpxchg8b qword ptr [rax]", "cmpxchg8b (%rax)"},
      {"--64", "clflush byte ptr [rax]", "clflush (%rax)"},
      {"--64", "prefetcht0 byte ptr [rax+8]", "prefetcht0 8(%rax)"},
      // Differences of labels before and after the statement.
      {"--32", "a: nop\nb: nop\nmov eax, [ebx+b-a]", "a: nop\nb: nop\nmovl b-a(%ebx),%eax"},
      {"--32", "mov eax, [ebx+(c-d)*2]\nd: nop\nc: nop", "movl (c-d)*2(%ebx),%eax\nd: nop\nc: nop"},
      // String forms whose mnemonic is also an SSE instruction, and the
      // compares, whose first AT&T operand is es:edi.
      {"--32", "rep movsd es:[edi], [esi]", "rep movsl (%esi),%es:(%edi)"},
      {"--32", "movsd dword ptr es:[edi], dword ptr [esi]", "movsl (%esi),%es:(%edi)"},
      {"--32", "cmpsd [esi], es:[edi]", "cmpsl %es:(%edi),(%esi)"},
      {"--32", "repz cmps byte ptr [esi], byte ptr es:[edi]", "repz cmpsb %es:(%edi),(%esi)"},
      // x87 forms whose size keyword repeats what the mnemonic fixes, and
      // the environment forms without one.
      {"--32", "fbld tbyte ptr [eax]", "fbld (%eax)"},
      {"--32", "fnstsw word ptr [eax]", "fnstsw (%eax)"},
      {"--32", "fldcw word ptr [eax]", "fldcw (%eax)"},
      {"--32", "fnstenv [eax]", "fnstenv (%eax)"},
      {"--32", "fsave [eax]", "fsave (%eax)"},
      {"--32", ".code16\nfrstor [bx]", ".code16\nfrstor (%bx)"},
      {"--32", "ins byte ptr es:[edi], dx", "insb (%dx),%es:(%edi)"},
      {"--32", "outs dx, dword ptr [esi]", "outsl %ds:(%esi),(%dx)"},
      {"--32", "insd", "insl"},
      {"--32", "bound eax, qword ptr [ebx]", "bound %eax,(%ebx)"},
      {"--32", "bound ax, [ebx+4]", "bound %ax,4(%ebx)"},
      {"--32", "shl eax, 2", "shll $2,%eax"},
      {"--32", "mov eax, 10 shl 2 + 1", "movl $41,%eax"},
      {"--32", "mov eax, [ebx+sym@GOTOFF]", "movl sym@GOTOFF(%ebx),%eax"},
      {"--64", "mov rax, qword ptr [rip+sym]", "movq sym(%rip),%rax"},
      {"--64", "movsd xmm0, qword ptr [rsp+8]", "movsd 8(%rsp),%xmm0"},
      {"--64", "cvtsi2sd xmm1, rax", "cvtsi2sdq %rax,%xmm1"},
      {"--64", "movabs rax, 0x123456789", "movabsq $0x123456789,%rax"},
      {"--64", "lea rdi, [rip+sym]", "leaq sym(%rip),%rdi"},
      {"--64", "mov byte ptr [rax], 1", "movb $1,(%rax)"},
      {"--64", "imul eax, ecx, 100", "imull $100,%ecx,%eax"},
      {"--64", "rep stosq", "rep stosq"},
      {"--64", "mov rax, fs:0", "movq %fs:0,%rax"},
  };
  std::vector<std::pair<std::string, std::string>> intel, att;
  for (const Case &c : cases) {
    intel.push_back({c.options, c.intel});
    att.push_back({c.options, c.att});
  }
  std::vector<drob_test::Piece> a = drob_test::assemble_each(intel, ".intel_syntax noprefix\n");
  std::vector<drob_test::Piece> b = drob_test::assemble_each(att);
  for (size_t i = 0; i < a.size(); i++) {
    SCOPED_TRACE(cases[i].intel);
    ASSERT_EQ(a[i].status, 0) << a[i].err;
    ASSERT_EQ(b[i].status, 0) << b[i].err;
    // Both spellings are plain: no warning either.
    EXPECT_EQ(a[i].err, "");
    EXPECT_EQ(b[i].err, "");
    EXPECT_EQ(hex(a[i].bytes), hex(b[i].bytes));
    EXPECT_FALSE(a[i].bytes.empty());
  }
}

TEST(X86IntelSyntax, BadOperands) {
  std::string long_sum = "mov eax, [eax";
  for (int k = 0; k < 400; k++) long_sum += "+s";
  long_sum += "]";
  // Unclosed brackets inside brackets: each fails once, not once per level.
  const std::string open_brackets = ".byte a == " + std::string(60, '[') + "3";
  const MessageCase cases[] = {
      {"--32", "mov eax, [eax*3]", "Error: `[eax*3]' is not a valid base/index expression", 1},
      {"--32", "mov eax, eax:[ebx]", "Error: invalid use of register", 1},
      {"--32", "mov eax, [eax+ebx+ecx]",
       "Error: `[eax+ebx+ecx]' is not a valid base/index expression", 1},
      {"--32", "movw byte ptr [eax], 1", "Error: conflicting operand size modifiers", 1},
      {"--32", "jmp far ptr label", "Error: cannot infer the segment part of the operand", 1},
      {"--32", "mov eax, [ebx] junk", "Error: junk `junk' after expression", 1},
      // A product of scale factors that does not fit is refused, not wrapped.
      {"--32", "mov eax, [ebx*0x100000000*0x100000000*2]",
       "is not a valid base/index expression", 1},
      {"--32", long_sum.c_str(), "Error: expression too deeply nested", 1},
      {"--32", open_brackets.c_str(), "Error: missing right bracket", 1},
  };
  for (const MessageCase &c : cases) {
    SCOPED_TRACE(c.source);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options,
                           std::string(".intel_syntax noprefix\n.text\n") + c.source + "\n");
    EXPECT_EQ(a.run.status, c.status) << a.run.err;
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
  }
}

// A bracket that failed in one statement is read afresh in the next, even
// where that statement's text lands in the same place: each reports what is
// wrong inside it.
TEST(X86IntelSyntax, FailedBracketReadAgainInTheNextStatement) {
  ScratchDir dir;
  std::string source = ".intel_syntax noprefix\n";
  for (int k = 0; k < 4; k++) source += "mov eax, [1bs]\n";
  auto a = drob_test::assemble(dir, "--64", source);
  EXPECT_EQ(a.run.status, 1);
  for (int line = 2; line <= 5; line++)
    EXPECT_NE(a.run.err.find("in.s:" + std::to_string(line) +
                             ": Error: backward ref to unknown label \"1:\""),
              std::string::npos)
        << a.run.err;
}

// Compiler output in both syntaxes gives the same code.
TEST(X86IntelSyntax, CompilerOutputInBothSyntaxes) {
  for (const char *flags : {"-O2", "-O0 -fPIC", "-O2 -m32"}) {
    SCOPED_TRACE(flags);
    ScratchDir dir;
    dir.write("p.c", programs[0][1]);
    std::string f = flags;
    std::string mode = f.find("-m32") != std::string::npos ? "--32" : "--64";
    ASSERT_EQ(run_shell(dir, "clang -S -fno-addrsig " + f + " -o att.s p.c").status, 0);
    ASSERT_EQ(run_shell(dir, "clang -S -masm=intel -fno-addrsig " + f + " -o intel.s p.c").status,
              0);
    run_result a = run_shell(dir, "timeout 60 '" + drob + "' " + mode + " -o att.o att.s");
    ASSERT_EQ(a.status, 0) << a.err;
    run_result b = run_shell(dir, "timeout 60 '" + drob + "' " + mode + " -o intel.o intel.s");
    ASSERT_EQ(b.status, 0) << b.err;
    auto att = elf_test::read(read_file(dir.file("att.o")));
    auto intel = elf_test::read(read_file(dir.file("intel.o")));
    ASSERT_TRUE(att && intel);
    for (const elf_test::Section &s : att->sections) {
      if (s.name.rfind(".text", 0) != 0)
        continue;
      const elf_test::Section *t = intel->section(s.name);
      ASSERT_NE(t, nullptr) << s.name;
      EXPECT_EQ(hex(s.contents), hex(t->contents)) << s.name;
    }
  }
}

// ---------------------------------------------------------------------------
// Relocations of instruction operands.

TEST(X86InsnRelocs, OperandRelocations) {
  struct Case {
    const char *options;
    const char *source;
    uint32_t type;
    const char *symbol;
    int64_t addend;  // RELA addend, or the REL field's contents
    uint64_t offset;
  };
  constexpr uint32_t R_386_32 = 1, R_386_PC32 = 2, R_386_GOT32X = 43, R_386_PLT32 = 4,
                     R_386_GOTPC = 10, R_386_GOTOFF = 9, R_386_TLS_GD = 18;
  constexpr uint32_t R_X86_64_PC32 = 2, R_X86_64_PLT32 = 4, R_X86_64_32 = 10,
                     R_X86_64_32S = 11, R_X86_64_REX_GOTPCRELX = 42, R_X86_64_GOTPCRELX = 41,
                     R_X86_64_TPOFF32 = 23, R_X86_64_TLSGD = 19, R_X86_64_GOTTPOFF = 22,
                     R_X86_64_PC8 = 15;
  const Case cases[] = {
      {"--64", "movl $foo,%eax", R_X86_64_32, "foo", 0, 1},
      {"--64", "movq $foo,%rax", R_X86_64_32S, "foo", 0, 3},
      {"--64", "call foo@PLT", R_X86_64_PLT32, "foo", -4, 1},
      {"--64", "leaq foo(%rip),%rdi", R_X86_64_PC32, "foo", -4, 3},
      {"--64", "movl $1,foo(%rip)", R_X86_64_PC32, "foo", -8, 2},
      {"--64", "movq foo@GOTPCREL(%rip),%rax", R_X86_64_REX_GOTPCRELX, "foo", -4, 3},
      {"--64", "call *foo@GOTPCREL(%rip)", R_X86_64_GOTPCRELX, "foo", -4, 2},
      {"--64", "movl %fs:x@tpoff,%eax", R_X86_64_TPOFF32, "x", 0, 4},
      {"--64", "jrcxz ext", R_X86_64_PC8, "ext", -1, 1},
      {"--64", "leaq x@tlsgd(%rip),%rdi", R_X86_64_TLSGD, "x", -4, 3},
      {"--64", "movq x@gottpoff(%rip),%rax", R_X86_64_GOTTPOFF, "x", -4, 3},
      {"--32", "movl $foo,%eax", R_386_32, "foo", 0, 1},
      {"--32", "call foo", R_386_PC32, "foo", -4, 1},
      {"--32", "call foo@PLT", R_386_PLT32, "foo", -4, 1},
      {"--32", "movl foo@GOT(%ebx),%eax", R_386_GOT32X, "foo", 0, 2},
      {"--32", "movl foo@GOTOFF(%ebx),%eax", R_386_GOTOFF, "foo", 0, 2},
      {"--32", "leal x@tlsgd(,%ebx,1),%eax", R_386_TLS_GD, "x", 0, 3},
      // Intel operands are reduced from a tree of expression terms; the
      // symbol and addend that remain are the relocation's.
      {"--64", ".intel_syntax noprefix\nlea rdi, [rip+foo+8]", R_X86_64_PC32, "foo", 4, 3},
      {"--64", ".intel_syntax noprefix\nmov eax, dword ptr [rbx+foo+4]", R_X86_64_32S, "foo", 4,
       2},
      {"--64", ".intel_syntax noprefix\ncall qword ptr [rip+foo@GOTPCREL]", R_X86_64_GOTPCRELX,
       "foo", -4, 2},
      {"--32", ".intel_syntax noprefix\nmov eax, offset foo+8", R_386_32, "foo", 8, 1},
      {"--32", ".intel_syntax noprefix\nmov eax, [foo+ebx*4-4]", R_386_32, "foo", -4, 3},
      {"--32", ".intel_syntax noprefix\nmov eax, [ebx+foo@GOTOFF+(2*3)]", R_386_GOTOFF, "foo", 6,
       2},
      // The GOT address of position-independent code: the field's offset in
      // the instruction is added.
      {"--32", ".L1:\naddl $_GLOBAL_OFFSET_TABLE_+(.-.L1),%ebx", R_386_GOTPC,
       "_GLOBAL_OFFSET_TABLE_", 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.source);
    ScratchDir dir;
    dir.write("in.s", std::string(".text\n") + c.source + "\n");
    run_result r = run_shell(dir, "timeout 60 '" + drob + "' " + c.options + " -o out.o in.s");
    ASSERT_EQ(r.status, 0) << r.err;
    auto obj = elf_test::read(read_file(dir.file("out.o")));
    ASSERT_TRUE(obj);
    const auto &relocs = obj->relocs_of(".text");
    ASSERT_EQ(relocs.size(), 1u);
    EXPECT_EQ(relocs[0].type, c.type);
    EXPECT_EQ(relocs[0].symbol, c.symbol);
    EXPECT_EQ(relocs[0].offset, c.offset);
    if (relocs[0].rela)
      EXPECT_EQ(relocs[0].addend, c.addend);
    else
      EXPECT_EQ((int32_t)elf_test::field(*obj->section(".text"), relocs[0].offset, 4),
                c.addend);
  }
}

// Relocations of data words with the pc-relative operators: a word's value
// is taken from its own start, where an instruction's field is taken from
// the instruction's end.  Each word, in a section of its own, must give the
// relocation (type, symbol, offset and addend, or the REL field) that the
// compiler's own assembler gives it.
TEST(X86InsnRelocs, PcRelativeDataWordsGiveTheCompilersRelocations) {
  const char *const words[] = {
      ".long foo@PLT - .",
      ".long foo@PLT - . + 8",
      ".long foo@PLT - start",
      ".long foo@PLT - start - 8",
      ".long foo - .",
      ".long foo - . - 4",
      ".quad foo - .",
      ".long foo@GOTPCREL",
      ".long foo@GOTPCREL + 4",
      ".long local - .",
  };
  struct Mode {
    const char *drob_options;
    const char *clang_target;
  };
  const Mode modes[] = {{"--64", "x86_64-linux-gnu"}, {"--32", "i386-linux-gnu"}};
  for (const Mode &mode : modes) {
    SCOPED_TRACE(mode.drob_options);
    const bool wide = std::string(mode.drob_options) == "--64";
    std::string source = ".text\nlocal: ret\n";
    std::vector<std::string> taken;
    for (const char *word : words) {
      // The 32-bit code has neither the 8-byte difference nor GOTPCREL.
      if (!wide && (std::string(word).find(".quad") == 0 ||
                    std::string(word).find("GOTPCREL") != std::string::npos))
        continue;
      source += ".section .d" + std::to_string(taken.size()) + ",\"aw\",@progbits\nstart" +
                std::to_string(taken.size()) + ": .long 0\n" + word + "\n";
      taken.push_back(word);
    }
    // Each "start" names the first word of its own section.
    for (size_t k = 0; k < taken.size(); k++) {
      const std::string mark = "- start";
      size_t from = source.find(".d" + std::to_string(k) + ",");
      size_t at = source.find(mark, from);
      size_t next = source.find(".section", from + 1);
      if (at != std::string::npos && at < next)
        source.insert(at + mark.size(), std::to_string(k));
    }
    ScratchDir dir;
    dir.write("w.s", source);
    const run_result ours =
        run_shell(dir, "timeout 60 '" + drob + "' " + mode.drob_options + " -o ours.o w.s");
    ASSERT_EQ(ours.status, 0) << ours.err;
    const run_result theirs = run_shell(
        dir, std::string("clang -c --target=") + mode.clang_target + " -o theirs.o w.s");
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    const auto a = elf_test::read(read_file(dir.file("ours.o")));
    const auto b = elf_test::read(read_file(dir.file("theirs.o")));
    ASSERT_TRUE(a && b);
    for (size_t k = 0; k < taken.size(); k++) {
      SCOPED_TRACE(taken[k]);
      const std::string name = ".d" + std::to_string(k);
      const auto &ra = a->relocs_of(name);
      const auto &rb = b->relocs_of(name);
      ASSERT_EQ(ra.size(), 1u);
      ASSERT_EQ(rb.size(), 1u);
      EXPECT_EQ(ra[0].type, rb[0].type);
      EXPECT_EQ(ra[0].offset, rb[0].offset);
      EXPECT_EQ(ra[0].addend, rb[0].addend);
      // A local symbol may be named through its section instead.
      if (taken[k].find("local") == std::string::npos) EXPECT_EQ(ra[0].symbol, rb[0].symbol);
      const size_t width = taken[k].find(".quad") == 0 ? 8 : 4;
      EXPECT_EQ(elf_test::field(*a->section(name), ra[0].offset, width),
                elf_test::field(*b->section(name), rb[0].offset, width));
    }
  }
}

// A relative table as clang writes one for relative vtables: the program
// adds each word to its own address and must find the function.
TEST(X86InsnRelocs, RelativeTableWordsFindTheirFunctions) {
  ScratchDir dir;
  dir.write("t.s", R"(.text
.globl _start
_start:
  leaq table(%rip), %rax
  movslq (%rax), %rcx
  addq %rax, %rcx
  leaq 4(%rax), %rdx
  movslq 4(%rax), %rsi
  addq %rsi, %rdx
  leaq foo(%rip), %r8
  xorl %edi, %edi
  cmpq %r8, %rcx
  setne %dil
  cmpq %r8, %rdx
  setne %al
  orb %al, %dil
  movl $60, %eax
  syscall
.globl foo
.type foo,@function
foo: ret
.data
table: .long foo@PLT - .
  .long foo@PLT - table - 4
)");
  const run_result as = run_shell(dir, "timeout 60 '" + drob + "' --64 -o t.o t.s");
  ASSERT_EQ(as.status, 0) << as.err;
  const run_result ld = run_shell(dir, "clang -fuse-ld=lld -nostdlib -static -o t t.o");
  ASSERT_EQ(ld.status, 0) << ld.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./t").status, 0);
}

// ---------------------------------------------------------------------------
// Compiled programs: assembled by drob, linked and run.

extern const char *const programs[][3];
const char *const programs[][3] = {
    {"arith",
     "#include <stdio.h>\n"
     "#include <string.h>\n"
     "#include <stdint.h>\n"
     "__attribute__((noinline)) long long mix(long long a, long long b) { return a * 31 + (b >> 3) - (a ^ b); }\n"
     "__attribute__((noinline)) unsigned udiv(unsigned a, unsigned b) { return a / b + a % b; }\n"
     "__attribute__((noinline)) int sdiv(int a, int b) { return a / b * 7 + a % b; }\n"
     "__attribute__((noinline)) int sw(int k) { switch (k) { case 0: return 11; case 1: return 23;\n"
     "  case 2: return 37; case 3: return 41; case 4: return 53; case 5: return 67; case 6: return 79;\n"
     "  default: return -1; } }\n"
     "__attribute__((noinline)) double dot(const double *a, const double *b, int n) {\n"
     "  double s = 0; for (int i = 0; i < n; i++) s += a[i] * b[i]; return s; }\n"
     "__attribute__((noinline)) float fmix(float x, int k) { return x * k - x / 3 + (float)k; }\n"
     "__attribute__((noinline)) long double ld(long double x, long double y) {\n"
     "  return (x - y) * (x + y) / (y - 0.5L); }\n"
     "__attribute__((noinline)) uint64_t rot(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }\n"
     "int (*fp)(int) = sw;\n"
     "int main(void) {\n"
     "  char buf[64]; memset(buf, 'x', sizeof buf); buf[63] = 0;\n"
     "  double a[5] = {1, 2, 3, 4, 5}, b[5] = {5, 4, 3, 2, 1};\n"
     "  long long acc = 0; for (int k = 0; k < 9; k++) acc += fp(k) * (k + 1);\n"
     "  printf(\"%lld %u %d %lld %g %g %.6Lf %llx %zu %lld\\n\", mix(123456789, -987654321),\n"
     "    udiv(4000000000u, 7), sdiv(-1000, 7), acc, dot(a, b, 5), (double)fmix(2.5f, 3),\n"
     "    ld(3.0L, 1.25L), (unsigned long long)rot(0x0123456789abcdefULL, 12), strlen(buf),\n"
     "    (long long)(-7 * (long long)acc));\n"
     "  return 0; }\n",
     // What each program prints, worked out from its source.
     "4735872538 571428574 -1000 1535 35 9.66667 9.916667 3456789abcdef012 63 -10745\n"},
    {"vector",
     "#include <stdio.h>\n"
     "#include <stdint.h>\n"
     "#define N 1000\n"
     "float a[N], b[N], c[N]; int ia[N], ib[N]; double da[N];\n"
     "__attribute__((noinline)) void saxpy(float k) { for (int i = 0; i < N; i++) c[i] = k * a[i] + b[i]; }\n"
     "__attribute__((noinline)) long isum(void) { long s = 0; for (int i = 0; i < N; i++) s += ia[i] * ib[i] + (ia[i] >> 2); return s; }\n"
     "__attribute__((noinline)) double dsum(void) { double s = 0; for (int i = 0; i < N; i++) s += da[i] * da[i]; return s; }\n"
     "__attribute__((noinline)) uint64_t bits(uint64_t x, unsigned n) { return (x << (n & 63)) ^ (x >> 7) ^ (x & ~(x - 1)); }\n"
     "int main(void) {\n"
     "  for (int i = 0; i < N; i++) { a[i] = i * 0.5f; b[i] = 1.0f / (i + 1); ia[i] = i - 300; ib[i] = 3 * i + 1; da[i] = i * 0.25; }\n"
     "  saxpy(2.0f); float cs = 0; for (int i = 0; i < N; i++) cs += c[i];\n"
     "  uint64_t bx = 0; for (unsigned i = 0; i < 100; i++) bx += bits(0x123456789abcdefULL * i, i);\n"
     "  printf(\"%.2f %ld %.2f %llx\\n\", cs, isum(), dsum(), (unsigned long long)bx);\n"
     "  return 0;\n"
     "}\n",
     "499506.53 549199500 20802093.75 fcdd66ccee492bbf\n"},
};

TEST(X86CompiledPrograms, AssembleLinkRun) {
  struct Mode {
    const char *cflags;
    const char *drob_options;
  };
  const Mode modes[] = {
      {"-O0", "--64"},         {"-O1", "--64"}, {"-O2", "--64"},
      {"-O3", "--64"},         {"-Os", "--64"}, {"-O2 -fPIC", "--64"},
      {"-O2 -fno-pic -no-pie", "--64"},
      {"-O2 -m32", "--32"},    {"-O0 -m32", "--32"}, {"-O2 -m32 -fPIC", "--32"},
      {"-O2 -masm=intel", "--64"}, {"-O2 -m32 -masm=intel", "--32"},
      // Vector code; it runs where the processor has the extensions.
      {"-O3 -march=x86-64-v2", "--64"}, {"-O3 -march=x86-64-v3", "--64"},
      {"-O2 -mavx2 -mfma -mbmi -mbmi2 -fPIC", "--64"},
  };
  const bool has_avx2 = read_file("/proc/cpuinfo").find(" avx2") != std::string::npos;
  for (const auto &program : programs) {
    for (const Mode &m : modes) {
      SCOPED_TRACE(std::string(program[0]) + " " + m.cflags);
      std::string cflags = m.cflags;
      bool needs_avx2 = cflags.find("v3") != std::string::npos ||
                        cflags.find("avx2") != std::string::npos;
      // 32-bit code keeps floats in the x87's wider registers, which changes
      // the vector program's float sum.
      if (std::string(program[0]) == "vector" && cflags.find("-m32") != std::string::npos)
        continue;
      ScratchDir dir;
      dir.write("p.c", program[1]);
      std::string link_flags = cflags.find("-m32") != std::string::npos ? "-m32" : "";
      if (cflags.find("-no-pie") != std::string::npos)
        link_flags += " -no-pie";
      run_result cc = run_shell(dir, "clang -S -fno-addrsig " + cflags + " -o p.s p.c");
      ASSERT_EQ(cc.status, 0) << cc.err;
      run_result as = run_shell(dir, "timeout 60 '" + drob + "' " + m.drob_options + " -o p.o p.s");
      ASSERT_EQ(as.status, 0) << as.err;
      EXPECT_EQ(as.err, "");
      run_result ld = run_shell(dir, "clang -fuse-ld=lld " + link_flags + " -o p p.o");
      if (ld.status != 0 && link_flags.find("-m32") != std::string::npos)
        continue;  // no 32-bit C library to link with
      ASSERT_EQ(ld.status, 0) << ld.err;
      if (needs_avx2 && !has_avx2)
        continue;
      // 32-bit programs run under the user-mode emulator where there is one,
      // since the kernel need not run them itself.
      run_result run =
          link_flags.find("-m32") != std::string::npos
              ? run_shell(dir, "if command -v qemu-i386 >/dev/null; then timeout 120 qemu-i386 ./p;"
                               " else timeout 60 ./p; fi")
              : run_shell(dir, "timeout 60 ./p");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, program[2]);
    }
  }
}

// The disassembler of the project reads back the instructions of the source.
TEST(X86CompiledPrograms, DisassemblerReadsTheSourceBack) {
  struct Case {
    int program;
    const char *cflags;
    const char *mode;
  };
  const Case cases[] = {
      {0, "-O2", "--64"},
      {0, "-O2 -m32", "--32"},
      {0, "-O0 -fPIC", "--64"},
      {1, "-O3 -march=x86-64-v3", "--64"},
      {1, "-O2 -mavx2 -mfma -mbmi2", "--64"},
  };
  for (const Case &c : cases) {
  SCOPED_TRACE(std::string(programs[c.program][0]) + " " + c.cflags);
  ScratchDir dir;
  dir.write("p.c", programs[c.program][1]);
  ASSERT_EQ(run_shell(dir, std::string("clang -S -fno-addrsig ") + c.cflags + " -o p.s p.c").status,
            0);
  ASSERT_EQ(run_shell(dir, "timeout 60 '" + drob + "' " + c.mode + " -o p.o p.s").status, 0);
  run_result dis = run_shell(dir, "'" + vask + "' -d --no-show-raw-insn p.o");
  ASSERT_EQ(dis.status, 0) << dis.err;
  // Mnemonics of the source, in order, against those the disassembler prints
  // (which leaves out the suffix when the operands give the size).
  std::vector<std::string> source, listed;
  for (const std::string &line : lines_of(read_file(dir.file("p.s")))) {
    if (line.size() < 2 || line[0] != '\t' || line[1] == '.')
      continue;
    std::string m = line.substr(1, line.find_first_of(" \t", 1) - 1);
    source.push_back(m);
  }
  for (const std::string &line : lines_of(dis.out)) {
    size_t tab = line.find(":\t");
    if (tab == std::string::npos)
      continue;
    std::string rest = line.substr(tab + 2);
    std::string m = rest.substr(0, rest.find_first_of(" \t"));
    if (!m.empty())
      listed.push_back(m);
  }
  ASSERT_FALSE(source.empty());
  size_t k = 0, matched = 0;
  for (const std::string &m : source) {
    // Skip the padding the assembler inserted for alignment: no-ops, and in
    // 32-bit code the no-op forms of lea and mov.
    while (k < listed.size() && listed[k] != m && listed[k].rfind(m, 0) != 0 &&
           m.rfind(listed[k], 0) != 0) {
      const std::string &pad = listed[k];
      EXPECT_TRUE(pad.rfind("nop", 0) == 0 || pad == "xchg" || pad == "data16" || pad == "cs" ||
                  pad == "lea" || pad == "mov")
          << pad << " where the source has " << m;
      k++;
    }
    ASSERT_LT(k, listed.size()) << "no " << m << " in the disassembly";
    matched++;
    k++;
  }
  EXPECT_EQ(matched, source.size());
  }
}


// ---------------------------------------------------------------------------
// Prefixes as compilers write them.

// An instruction's legacy prefixes in one order: any order means the same
// instruction, and the two assemblers write them in orders of their own
// (66 before f3, or after it).
std::string prefixes_sorted(std::string bytes) {
  const std::string legacy("\xf0\xf2\xf3\x2e\x36\x3e\x26\x64\x65\x66\x67", 11);
  size_t n = 0;
  while (n < bytes.size() && legacy.find(bytes[n]) != std::string::npos) n++;
  std::sort(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  return bytes;
}

// Every prefixed statement that gcc's and clang's output holds (clang puts
// data16 and rex64 on lines of their own), each in a section of its own:
// the bytes must be those the compiler's own assembler gives the line.
TEST(X86Prefixes, EveryPrefixedFormCompilersWriteGivesTheCompilersBytes) {
  struct Case {
    const char *source;
    const char *modes;  // 6 64-bit code, 3 32-bit code (with the 32-bit registers)
  };
  const Case cases[] = {
      // Trailing-zero and leading-bit counts: gcc's tzcnt-or-bsf.
      {"rep bsfq %rdi,%rax", "6"},
      {"rep bsfl %edi,%eax", "63"},
      {"rep bsfw %di,%ax", "63"},
      {"rep bsf (%rdi),%eax", "6"},
      {"rep bsfq 8(%rsp),%rcx", "6"},
      {"repz bsfl %edi,%eax", "63"},
      {"rep bsrq %rdi,%rax", "6"},
      {"rep bsrl %edi,%eax", "63"},
      {"rep bsr (%rdi),%eax", "6"},
      // The two-byte returns and the spin-wait hint.
      {"rep ret", "63"},
      {"repz ret", "63"},
      {"rep retq $8", "6"},
      {"repz retl $4", "3"},
      {"rep nop", "63"},
      // String instructions, in both the bare and the operand forms.
      {"rep movsb", "63"},
      {"rep movsw", "63"},
      {"rep movsl", "63"},
      {"rep movsq", "6"},
      {"rep stosb", "63"},
      {"rep stosl", "63"},
      {"rep stosq", "6"},
      {"rep;stosq %rax, %es:(%rdi)", "6"},
      {"rep;movsb (%rsi), %es:(%rdi)", "6"},
      {"rep lodsb", "63"},
      {"repz cmpsb", "63"},
      {"repe cmpsw", "63"},
      {"repz cmpsq", "6"},
      {"repnz scasb", "63"},
      {"repne scasl", "63"},
      {"rep insb", "63"},
      {"rep outsb", "63"},
      // Atomics.
      {"lock addl $1,(%rdi)", "6"},
      {"lock addq %rax,(%rdi)", "6"},
      {"lock subl $1,(%rdi)", "6"},
      {"lock incl (%rdi)", "6"},
      {"lock decq (%rdi)", "6"},
      {"lock orb $1,(%rdi)", "6"},
      {"lock andl %eax,(%rdi)", "6"},
      {"lock xorw $3,(%rdi)", "6"},
      {"lock negl (%rdi)", "6"},
      {"lock notl (%rdi)", "6"},
      {"lock adcl $1,(%rdi)", "6"},
      {"lock sbbl $1,(%rdi)", "6"},
      {"lock xaddl %eax,(%rdi)", "6"},
      {"lock xaddq %rax,(%rdi)", "6"},
      {"lock cmpxchgb %cl,(%rdi)", "6"},
      {"lock cmpxchgl %ecx,(%rdi)", "6"},
      {"lock cmpxchgq %rcx,(%rdi)", "6"},
      {"lock cmpxchg8b (%rdi)", "6"},
      {"lock cmpxchg16b (%rdi)", "6"},
      {"lock btsl $3,(%rdi)", "6"},
      {"lock btrq %rax,(%rdi)", "6"},
      {"lock btcl $2,(%rdi)", "6"},
      {"lock xchgl %eax,(%rdi)", "6"},
      {"lock orq $0,(%rsp)", "6"},
      {"lock orl $0,-4(%rsp)", "6"},
      {"lock; cmpxchgl %ecx,(%rdi)", "6"},
      {"lock addl $1,(%eax)", "63"},
      {"lock cmpxchg8b (%esi)", "63"},
      // Lock elision hints.
      {"xacquire lock xaddl %eax,(%rdi)", "6"},
      {"xrelease lock addl $1,(%rdi)", "6"},
      {"xrelease movl $0,(%rdi)", "6"},
      // Thread-local access and segment overrides.
      {"data16\nleaq x@tlsgd(%rip),%rdi\ndata16\ndata16\nrex64\ncallq __tls_get_addr@PLT", "6"},
      {"rex64 xorl %eax,%eax", "6"},
      {"movq %fs:0,%rax", "6"},
      {"movq %fs:x@tpoff,%rax", "6"},
      {"movq %fs:(%rax),%rax", "6"},
      {"movq %fs:40,%rax", "6"},
      {"movl %gs:0,%eax", "63"},
      {"movl %gs:20,%eax", "63"},
      {"nopw %cs:0x0(%rax,%rax,1)", "6"},
      {"data16\nmovl %eax,%ebx", "63"},
  };
  struct Mode {
    const char *drob_options;
    const char *clang_target;
    char mark;
  };
  const Mode modes[] = {{"--64", "x86_64-linux-gnu", '6'}, {"--32", "i386-linux-gnu", '3'}};
  for (const Mode &mode : modes) {
    SCOPED_TRACE(mode.drob_options);
    std::vector<const Case *> taken;
    std::string source;
    for (const Case &c : cases) {
      if (std::string(c.modes).find(mode.mark) == std::string::npos) continue;
      std::string line = c.source;
      // The 32-bit forms name the 32-bit registers.
      if (mode.mark == '3')
        for (size_t at; (at = line.find("%rdi")) != std::string::npos;) line.replace(at, 4, "%edi");
      source += ".section .t" + std::to_string(taken.size()) + ",\"ax\",@progbits\n" + line + "\n";
      taken.push_back(&c);
    }
    ScratchDir dir;
    dir.write("p.s", source);
    const run_result ours =
        run_shell(dir, "timeout 60 '" + drob + "' " + mode.drob_options + " -o ours.o p.s");
    ASSERT_EQ(ours.status, 0) << ours.err;
    const run_result theirs =
        run_shell(dir, std::string("clang -c --target=") + mode.clang_target + " -o theirs.o p.s");
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    const auto a = elf_test::read(read_file(dir.file("ours.o")));
    const auto b = elf_test::read(read_file(dir.file("theirs.o")));
    ASSERT_TRUE(a && b);
    for (size_t k = 0; k < taken.size(); k++) {
      SCOPED_TRACE(taken[k]->source);
      const std::string name = ".t" + std::to_string(k);
      ASSERT_TRUE(a->section(name) && b->section(name));
      EXPECT_EQ(hex(prefixes_sorted(a->section(name)->contents)),
                hex(prefixes_sorted(b->section(name)->contents)));
    }
  }
}

// gcc's trailing-zero count of ordinary C, in both code sizes: assembled,
// linked and run.
TEST(X86Prefixes, CompiledTrailingZeroCountsRun) {
  const char program[] = R"(#include <stdio.h>
__attribute__((noinline)) unsigned tz(unsigned long x) { return __builtin_ctzl(x); }
__attribute__((noinline)) unsigned tz32(unsigned x) { return __builtin_ctz(x); }
__attribute__((noinline)) unsigned lead(unsigned x) { return __builtin_clz(x); }
int main(void) {
  volatile unsigned long v = 8;
  printf("%u %u %u\n", tz(v), tz32((unsigned)v << 4), lead((unsigned)v));
  return 0;
}
)";
  for (const char *m : {"--64", "--32"}) {
    SCOPED_TRACE(m);
    const bool wide = std::string(m) == "--64";
    ScratchDir dir;
    dir.write("p.c", program);
    const std::string cflags = wide ? "-O2" : "-O2 -m32";
    ASSERT_EQ(run_shell(dir, "gcc -S " + cflags + " -o p.s p.c").status, 0);
    ASSERT_NE(read_file(dir.file("p.s")).find("rep bsf"), std::string::npos);
    const run_result as = run_shell(dir, "timeout 60 '" + drob + "' " + m + " -o p.o p.s");
    ASSERT_EQ(as.status, 0) << as.err;
    const run_result ld =
        run_shell(dir, std::string("clang -fuse-ld=lld ") + (wide ? "" : "-m32") + " -o p p.o");
    if (ld.status != 0 && !wide) continue;  // no 32-bit C library to link with
    ASSERT_EQ(ld.status, 0) << ld.err;
    const run_result run = run_shell(dir, wide ? "timeout 60 ./p"
                                               : "if command -v qemu-i386 >/dev/null; then "
                                                 "timeout 120 qemu-i386 ./p; else timeout 60 ./p; fi");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "3 7 28\n");
  }
}

}  // namespace
