// Byte sequences and their exact text in both syntaxes, grouped by opcode
// map and by prefix rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x86_dis_support.h"

using namespace x86_dis_test;

namespace {

struct Case {
  const char *name;
  unsigned long mach;
  std::vector<unsigned char> bytes;
  int length;
  const char *att;
  const char *intel;  // null: not checked in Intel syntax
};

void run_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const decoded att = decode_one(c.bytes, c.mach, syntax::att);
    EXPECT_EQ(att.length, c.length);
    EXPECT_EQ(att.text, c.att);
    if (c.intel != nullptr) {
      const decoded intel = decode_one(c.bytes, c.mach, syntax::intel);
      EXPECT_EQ(intel.length, c.length);
      EXPECT_EQ(intel.text, c.intel);
    }
  }
}

constexpr unsigned long m16 = mach_i8086;
constexpr unsigned long m32 = mach_i386;
constexpr unsigned long m64 = mach_x86_64;

TEST(X86Decode, OneByteMap) {
  run_cases({
      {"add to memory", m32, {0x00, 0x08}, 2, "add    %cl,(%eax)", "add    BYTE PTR [eax],cl"},
      {"add swapped", m32, {0x03, 0xc1}, 2, "add    %ecx,%eax", "add    eax,ecx"},
      {"add imm to al", m32, {0x04, 0x7f}, 2, "add    $0x7f,%al", "add    al,0x7f"},
      {"add imm32 to eax", m32, {0x05, 0x78, 0x56, 0x34, 0x12}, 5, "add    $0x12345678,%eax",
       "add    eax,0x12345678"},
      {"push es", m32, {0x06}, 1, "push   %es", "push   es"},
      {"push es in 64-bit mode", m64, {0x06}, 1, "(bad)", "(bad)"},
      {"inc in 32-bit mode", m32, {0x40}, 1, "inc    %eax", "inc    eax"},
      {"push rbp", m64, {0x55}, 1, "push   %rbp", "push   rbp"},
      {"push r12", m64, {0x41, 0x54}, 2, "push   %r12", "push   r12"},
      {"pop with data16 in 64-bit mode", m64, {0x66, 0x5d}, 2, "pop    %bp", "pop    bp"},
      {"push imm8", m64, {0x6a, 0xff}, 2, "pushq  $0xffffffffffffffff", "push   0xffffffffffffffff"},
      {"push imm8 32-bit", m32, {0x6a, 0xff}, 2, "push   $0xffffffff", "push   0xffffffff"},
      {"imul three operands", m32, {0x6b, 0xc0, 0x0c}, 3, "imul   $0xc,%eax,%eax",
       "imul   eax,eax,0xc"},
      {"jne short", m32, {0x75, 0x02}, 2, "jne    0x4", "jne    0x4"},
      {"sub imm8 sign-extended 64", m64, {0x48, 0x83, 0xec, 0x08}, 4, "sub    $0x8,%rsp",
       "sub    rsp,0x8"},
      {"and imm8 negative 64", m64, {0x48, 0x83, 0xe4, 0xf0}, 4,
       "and    $0xfffffffffffffff0,%rsp", "and    rsp,0xfffffffffffffff0"},
      {"cmp memory imm8", m32, {0x83, 0x38, 0x00}, 3, "cmpl   $0x0,(%eax)",
       "cmp    DWORD PTR [eax],0x0"},
      {"cmp byte memory", m32, {0x80, 0x38, 0x00}, 3, "cmpb   $0x0,(%eax)",
       "cmp    BYTE PTR [eax],0x0"},
      {"test", m64, {0x48, 0x85, 0xc0}, 3, "test   %rax,%rax", "test   rax,rax"},
      {"xchg memory", m32, {0x87, 0x08}, 2, "xchg   %ecx,(%eax)", "xchg   DWORD PTR [eax],ecx"},
      {"mov 64-bit", m64, {0x48, 0x89, 0xc8}, 3, "mov    %rcx,%rax", "mov    rax,rcx"},
      {"mov esp based", m32, {0x8b, 0x04, 0x24}, 3, "mov    (%esp),%eax",
       "mov    eax,DWORD PTR [esp]"},
      {"mov pseudo-index", m32, {0x8b, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}, 7,
       "mov    0x1000(,%eiz,1),%eax", "mov    eax,DWORD PTR [eiz*1+0x1000]"},
      {"mov negative disp8", m32, {0x8b, 0x44, 0x24, 0xfc}, 4, "mov    -0x4(%esp),%eax",
       "mov    eax,DWORD PTR [esp-0x4]"},
      {"mov scaled index", m64, {0x8b, 0x04, 0x88}, 3, "mov    (%rax,%rcx,4),%eax",
       "mov    eax,DWORD PTR [rax+rcx*4]"},
      {"mov absolute 32", m32, {0x8b, 0x05, 0x00, 0x10, 0x00, 0x00}, 6, "mov    0x1000,%eax",
       "mov    eax,DWORD PTR ds:0x1000"},
      {"mov rip-relative", m64, {0x8b, 0x05, 0x10, 0x00, 0x00, 0x00}, 6,
       "mov    0x10(%rip),%eax        # 0x16", "mov    eax,DWORD PTR [rip+0x10]        # 0x16"},
      {"mov r8 through rex", m64, {0x4c, 0x8b, 0x00}, 3, "mov    (%rax),%r8",
       "mov    r8,QWORD PTR [rax]"},
      {"mov spl needs rex", m64, {0x40, 0x88, 0xe0}, 3, "mov    %spl,%al", "mov    al,spl"},
      {"mov ah without rex", m64, {0x88, 0xe0}, 2, "mov    %ah,%al", "mov    al,ah"},
      {"mov segment", m32, {0x8c, 0xd8}, 2, "mov    %ds,%eax", "mov    eax,ds"},
      {"lea", m64, {0x48, 0x8d, 0x44, 0x24, 0x08}, 5, "lea    0x8(%rsp),%rax",
       "lea    rax,[rsp+0x8]"},
      {"lea register form", m32, {0x8d, 0xc0}, 1, "(bad)", "(bad)"},
      {"pop memory", m32, {0x8f, 0x00}, 2, "popl   (%eax)", "pop    DWORD PTR [eax]"},
      {"cwtl", m32, {0x98}, 1, "cwtl", "cwde"},
      {"cbtw", m32, {0x66, 0x98}, 2, "cbtw", "cbw"},
      {"cltq", m64, {0x48, 0x98}, 2, "cltq", "cdqe"},
      {"cltd", m32, {0x99}, 1, "cltd", "cdq"},
      {"cqto", m64, {0x48, 0x99}, 2, "cqto", "cqo"},
      {"pushf 64", m64, {0x9c}, 1, "pushfq", "pushf"},
      {"movabs load", m64, {0xa1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, 9,
       "movabs 0x1122334455667788,%eax", "movabs eax,ds:0x1122334455667788"},
      {"mov offset with addr32", m64, {0x67, 0xa1, 0x44, 0x33, 0x22, 0x11}, 6,
       "addr32 mov 0x11223344,%eax", "addr32 mov eax,ds:0x11223344"},
      {"movsb", m32, {0xa4}, 1, "movsb  %ds:(%esi),%es:(%edi)",
       "movs   BYTE PTR es:[edi],BYTE PTR ds:[esi]"},
      {"movsl", m32, {0xa5}, 1, "movsl  %ds:(%esi),%es:(%edi)",
       "movs   DWORD PTR es:[edi],DWORD PTR ds:[esi]"},
      {"stos", m64, {0x48, 0xab}, 2, "stos   %rax,%es:(%rdi)", "stos   QWORD PTR es:[rdi],rax"},
      {"movabs immediate", m64, {0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8}, 10,
       "movabs $0x807060504030201,%rax", "movabs rax,0x807060504030201"},
      {"mov imm to r9d", m64, {0x41, 0xb9, 0x01, 0x00, 0x00, 0x00}, 6, "mov    $0x1,%r9d",
       "mov    r9d,0x1"},
      {"shl by one", m32, {0xd1, 0xe0}, 2, "shl    %eax", "shl    eax,1"},
      {"sar by cl", m32, {0xd3, 0xf8}, 2, "sar    %cl,%eax", "sar    eax,cl"},
      {"ret 64", m64, {0xc3}, 1, "retq", "ret"},
      {"ret 32", m32, {0xc3}, 1, "ret", "ret"},
      {"ret imm", m32, {0xc2, 0x08, 0x00}, 3, "ret    $0x8", "ret    0x8"},
      {"les register form goes to VEX", m32, {0xc4, 0x08}, 2, "les    (%eax),%ecx",
       "les    ecx,FWORD PTR [eax]"},
      {"movl imm to memory", m32, {0xc7, 0x00, 0x01, 0x00, 0x00, 0x00}, 6, "movl   $0x1,(%eax)",
       "mov    DWORD PTR [eax],0x1"},
      {"enter", m32, {0xc8, 0x10, 0x00, 0x01}, 4, "enter  $0x10,$0x1", "enter  0x10,0x1"},
      {"leave 64", m64, {0xc9}, 1, "leaveq", "leave"},
      {"lret", m32, {0xcb}, 1, "lret", "retf"},
      {"int3", m32, {0xcc}, 1, "int3", "int3"},
      {"iretq", m64, {0x48, 0xcf}, 2, "iretq", "iretq"},
      {"xlat", m32, {0xd7}, 1, "xlat   %ds:(%ebx)", "xlat   BYTE PTR ds:[ebx]"},
      {"loop", m32, {0xe2, 0xfe}, 2, "loop   0x0", "loop   0x0"},
      {"jecxz", m32, {0xe3, 0x00}, 2, "jecxz  0x2", "jecxz  0x2"},
      {"jrcxz", m64, {0xe3, 0x00}, 2, "jrcxz  0x2", "jrcxz  0x2"},
      {"in port", m32, {0xe4, 0x60}, 2, "in     $0x60,%al", "in     al,0x60"},
      {"out dx", m32, {0xef}, 1, "out    %eax,(%dx)", "out    dx,eax"},
      {"call rel32", m64, {0xe8, 0x00, 0x01, 0x00, 0x00}, 5, "callq  0x105", "call   0x105"},
      {"call 32-bit", m32, {0xe8, 0xfb, 0xff, 0xff, 0xff}, 5, "call   0x0", "call   0x0"},
      {"jmp rel32", m64, {0xe9, 0x00, 0x00, 0x00, 0x00}, 5, "jmpq   0x5", "jmp    0x5"},
      {"jmp short", m64, {0xeb, 0xfe}, 2, "jmp    0x0", "jmp    0x0"},
      {"ljmp far pointer", m32, {0xea, 0x78, 0x56, 0x34, 0x12, 0x08, 0x00}, 7,
       "ljmp   $0x8,$0x12345678", "jmp    0x8:0x12345678"},
      {"hlt", m32, {0xf4}, 1, "hlt", "hlt"},
      {"neg memory", m32, {0xf7, 0x18}, 2, "negl   (%eax)", "neg    DWORD PTR [eax]"},
      {"test imm", m32, {0xf6, 0xc1, 0x01}, 3, "test   $0x1,%cl", "test   cl,0x1"},
      {"idiv", m64, {0x48, 0xf7, 0xf9}, 3, "idiv   %rcx", "idiv   rcx"},
      {"inc byte memory", m32, {0xfe, 0x00}, 2, "incb   (%eax)", "inc    BYTE PTR [eax]"},
      {"indirect call", m64, {0xff, 0xd0}, 2, "callq  *%rax", "call   rax"},
      {"indirect call memory", m64, {0xff, 0x15, 0x00, 0x00, 0x00, 0x00}, 6,
       "callq  *0x0(%rip)        # 0x6", "call   QWORD PTR [rip+0x0]        # 0x6"},
      {"indirect jmp table", m64, {0xff, 0x24, 0xc5, 0x00, 0x00, 0x00, 0x00}, 7,
       "jmpq   *0x0(,%rax,8)", "jmp    QWORD PTR [rax*8+0x0]"},
      {"push memory", m64, {0xff, 0x35, 0x02, 0x00, 0x00, 0x00}, 6,
       "pushq  0x2(%rip)        # 0x8", "push   QWORD PTR [rip+0x2]        # 0x8"},
      {"ff /7 is bad", m32, {0xff, 0xf8}, 1, "(bad)", "(bad)"},
      {"salc is bad", m32, {0xd6}, 1, "(bad)", "(bad)"},
  });
}

TEST(X86Decode, TwoByteMap) {
  run_cases({
      {"syscall", m64, {0x0f, 0x05}, 2, "syscall", "syscall"},
      {"ud2", m64, {0x0f, 0x0b}, 2, "ud2", "ud2"},
      {"nopl", m64, {0x0f, 0x1f, 0x44, 0x00, 0x00}, 5, "nopl   0x0(%rax,%rax,1)",
       "nop    DWORD PTR [rax+rax*1+0x0]"},
      {"nopw with cs", m64, {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}, 10,
       "nopw   %cs:0x0(%rax,%rax,1)", "nop    WORD PTR cs:[rax+rax*1+0x0]"},
      {"mov from cr0", m32, {0x0f, 0x20, 0xc0}, 3, "mov    %cr0,%eax", "mov    eax,cr0"},
      {"mov from cr8 via lock", m32, {0xf0, 0x0f, 0x20, 0xc0}, 4, "mov    %cr8,%eax",
       "mov    eax,cr8"},
      {"rdtsc", m32, {0x0f, 0x31}, 2, "rdtsc", "rdtsc"},
      {"cmove", m64, {0x48, 0x0f, 0x44, 0xc1}, 4, "cmove  %rcx,%rax", "cmove  rax,rcx"},
      {"je rel32", m32, {0x0f, 0x84, 0x00, 0x00, 0x00, 0x00}, 6, "je     0x6", "je     0x6"},
      {"sete", m32, {0x0f, 0x94, 0xc0}, 3, "sete   %al", "sete   al"},
      {"cpuid", m32, {0x0f, 0xa2}, 2, "cpuid", "cpuid"},
      {"bt", m32, {0x0f, 0xa3, 0xc8}, 3, "bt     %ecx,%eax", "bt     eax,ecx"},
      {"shld cl", m32, {0x0f, 0xa5, 0xc8}, 3, "shld   %cl,%ecx,%eax", "shld   eax,ecx,cl"},
      {"imul two operands", m32, {0x0f, 0xaf, 0xc1}, 3, "imul   %ecx,%eax", "imul   eax,ecx"},
      {"cmpxchg", m32, {0xf0, 0x0f, 0xb1, 0x0a}, 4, "lock cmpxchg %ecx,(%edx)",
       "lock cmpxchg DWORD PTR [edx],ecx"},
      {"movzbl", m32, {0x0f, 0xb6, 0xc0}, 3, "movzbl %al,%eax", "movzx  eax,al"},
      {"movzwl memory", m64, {0x0f, 0xb7, 0x07}, 3, "movzwl (%rdi),%eax",
       "movzx  eax,WORD PTR [rdi]"},
      {"movsbq", m64, {0x48, 0x0f, 0xbe, 0xc0}, 4, "movsbq %al,%rax", "movsx  rax,al"},
      {"movslq", m64, {0x48, 0x63, 0xc7}, 3, "movslq %edi,%rax", "movsxd rax,edi"},
      {"bt imm", m32, {0x0f, 0xba, 0xe0, 0x03}, 4, "bt     $0x3,%eax", "bt     eax,0x3"},
      {"bsf", m32, {0x0f, 0xbc, 0xc1}, 3, "bsf    %ecx,%eax", "bsf    eax,ecx"},
      {"tzcnt", m32, {0xf3, 0x0f, 0xbc, 0xc1}, 4, "tzcnt  %ecx,%eax", "tzcnt  eax,ecx"},
      {"popcnt", m64, {0xf3, 0x48, 0x0f, 0xb8, 0xc1}, 5, "popcnt %rcx,%rax", "popcnt rax,rcx"},
      {"xadd", m32, {0x0f, 0xc1, 0x08}, 3, "xadd   %ecx,(%eax)", "xadd   DWORD PTR [eax],ecx"},
      {"bswap", m64, {0x48, 0x0f, 0xc8}, 3, "bswap  %rax", "bswap  rax"},
      {"cmpxchg16b", m64, {0xf0, 0x48, 0x0f, 0xc7, 0x0f}, 5, "lock cmpxchg16b (%rdi)",
       "lock cmpxchg16b OWORD PTR [rdi]"},
      {"cmpxchg8b register form cuts after the first byte", m32, {0x0f, 0xc7, 0xc8}, 1, "cmpxchg8b (bad)", nullptr},
      {"rdrand", m64, {0x0f, 0xc7, 0xf0}, 3, "rdrand %eax", "rdrand eax"},
      {"lfence", m64, {0x0f, 0xae, 0xe8}, 3, "lfence", "lfence"},
      {"fxsave64", m64, {0x48, 0x0f, 0xae, 0x00}, 4, "fxsave64 (%rax)", "fxsave64 [rax]"},
      {"xgetbv", m64, {0x0f, 0x01, 0xd0}, 3, "xgetbv", "xgetbv"},
      {"rdtscp", m64, {0x0f, 0x01, 0xf9}, 3, "rdtscp", "rdtscp"},
      {"lidt rip", m64, {0x0f, 0x01, 0x1d, 0x00, 0x00, 0x00, 0x00}, 7,
       "lidt   0x0(%rip)        # 0x7", nullptr},
      {"0f ff is bad", m32, {0x0f, 0xff}, 2, "(bad)", "(bad)"},
  });
}

TEST(X86Decode, SseAndMmx) {
  run_cases({
      {"movups", m64, {0x0f, 0x10, 0x07}, 3, "movups (%rdi),%xmm0",
       "movups xmm0,XMMWORD PTR [rdi]"},
      {"movss", m64, {0xf3, 0x0f, 0x10, 0x07}, 4, "movss  (%rdi),%xmm0",
       "movss  xmm0,DWORD PTR [rdi]"},
      {"movsd store", m64, {0xf2, 0x0f, 0x11, 0x07}, 4, "movsd  %xmm0,(%rdi)",
       "movsd  QWORD PTR [rdi],xmm0"},
      {"movaps", m64, {0x0f, 0x28, 0xc1}, 3, "movaps %xmm1,%xmm0", "movaps xmm0,xmm1"},
      {"movapd needs the prefix consumed", m64, {0x66, 0x0f, 0x28, 0xc1}, 4,
       "movapd %xmm1,%xmm0", "movapd xmm0,xmm1"},
      {"addpd", m32, {0x66, 0x0f, 0x58, 0xc1}, 4, "addpd  %xmm1,%xmm0", "addpd  xmm0,xmm1"},
      {"addss", m32, {0xf3, 0x0f, 0x58, 0xc1}, 4, "addss  %xmm1,%xmm0", "addss  xmm0,xmm1"},
      {"xmm8 through rex", m64, {0x45, 0x0f, 0x57, 0xc0}, 4, "xorps  %xmm8,%xmm8",
       "xorps  xmm8,xmm8"},
      {"pxor mmx", m32, {0x0f, 0xef, 0xc1}, 3, "pxor   %mm1,%mm0", "pxor   mm0,mm1"},
      {"pxor xmm", m32, {0x66, 0x0f, 0xef, 0xc1}, 4, "pxor   %xmm1,%xmm0", "pxor   xmm0,xmm1"},
      {"movd", m64, {0x66, 0x0f, 0x6e, 0xc7}, 4, "movd   %edi,%xmm0", "movd   xmm0,edi"},
      {"movq gpr", m64, {0x66, 0x48, 0x0f, 0x6e, 0xc7}, 5, "movq   %rdi,%xmm0", "movq   xmm0,rdi"},
      {"movq load", m64, {0xf3, 0x0f, 0x7e, 0x07}, 4, "movq   (%rdi),%xmm0",
       "movq   xmm0,QWORD PTR [rdi]"},
      {"movdqa", m64, {0x66, 0x0f, 0x6f, 0x07}, 4, "movdqa (%rdi),%xmm0",
       "movdqa xmm0,XMMWORD PTR [rdi]"},
      {"pshufd", m64, {0x66, 0x0f, 0x70, 0xc1, 0x1b}, 5, "pshufd $0x1b,%xmm1,%xmm0",
       "pshufd xmm0,xmm1,0x1b"},
      {"psrldq", m64, {0x66, 0x0f, 0x73, 0xd8, 0x04}, 5, "psrldq $0x4,%xmm0",
       "psrldq xmm0,0x4"},
      {"pmovmskb", m64, {0x66, 0x0f, 0xd7, 0xc1}, 4, "pmovmskb %xmm1,%eax",
       "pmovmskb eax,xmm1"},
      {"cvtsi2sdl memory", m64, {0xf2, 0x0f, 0x2a, 0x07}, 4, "cvtsi2sdl (%rdi),%xmm0",
       "cvtsi2sd xmm0,DWORD PTR [rdi]"},
      {"cvtsi2sdq register", m64, {0xf2, 0x48, 0x0f, 0x2a, 0xc7}, 5, "cvtsi2sd %rdi,%xmm0",
       "cvtsi2sd xmm0,rdi"},
      {"cvttsd2si", m64, {0xf2, 0x0f, 0x2c, 0xc0}, 4, "cvttsd2si %xmm0,%eax",
       "cvttsd2si eax,xmm0"},
      {"ucomisd", m64, {0x66, 0x0f, 0x2e, 0xc1}, 4, "ucomisd %xmm1,%xmm0", "ucomisd xmm0,xmm1"},
      {"cmpltps", m32, {0x0f, 0xc2, 0xc1, 0x01}, 4, "cmpltps %xmm1,%xmm0", "cmpltps xmm0,xmm1"},
      {"cmpps reserved predicate", m32, {0x0f, 0xc2, 0xc1, 0x08}, 4, "cmpps  $0x8,%xmm1,%xmm0",
       "cmpps  xmm0,xmm1,0x8"},
      {"pshufb", m64, {0x66, 0x0f, 0x38, 0x00, 0xc1}, 5, "pshufb %xmm1,%xmm0",
       "pshufb xmm0,xmm1"},
      {"pblendvb implicit xmm0", m64, {0x66, 0x0f, 0x38, 0x10, 0xc1}, 5,
       "pblendvb %xmm0,%xmm1,%xmm0", "pblendvb xmm0,xmm1,xmm0"},
      {"pminud", m64, {0x66, 0x0f, 0x38, 0x3b, 0xc1}, 5, "pminud %xmm1,%xmm0",
       "pminud xmm0,xmm1"},
      {"crc32b", m64, {0xf2, 0x0f, 0x38, 0xf0, 0xc1}, 5, "crc32b %cl,%eax", "crc32  eax,cl"},
      {"crc32q", m64, {0xf2, 0x48, 0x0f, 0x38, 0xf1, 0xc1}, 6, "crc32q %rcx,%rax",
       "crc32  rax,rcx"},
      {"movbe", m64, {0x0f, 0x38, 0xf0, 0x07}, 4, "movbe  (%rdi),%eax",
       "movbe  eax,DWORD PTR [rdi]"},
      {"sha256rnds2", m64, {0x0f, 0x38, 0xcb, 0xc1}, 4, "sha256rnds2 %xmm0,%xmm1,%xmm0",
       "sha256rnds2 xmm0,xmm1,xmm0"},
      {"aesenc", m64, {0x66, 0x0f, 0x38, 0xdc, 0xc1}, 5, "aesenc %xmm1,%xmm0",
       "aesenc xmm0,xmm1"},
      {"palignr", m64, {0x66, 0x0f, 0x3a, 0x0f, 0xc1, 0x08}, 6, "palignr $0x8,%xmm1,%xmm0",
       "palignr xmm0,xmm1,0x8"},
      {"pextrd", m64, {0x66, 0x0f, 0x3a, 0x16, 0xc0, 0x01}, 6, "pextrd $0x1,%xmm0,%eax",
       "pextrd eax,xmm0,0x1"},
      {"pclmulhqhqdq", m64, {0x66, 0x0f, 0x3a, 0x44, 0xc1, 0x11}, 6,
       "pclmulhqhqdq %xmm1,%xmm0", "pclmulhqhqdq xmm0,xmm1"},
      {"pclmulqdq other immediate", m64, {0x66, 0x0f, 0x3a, 0x44, 0xc1, 0x02}, 6,
       "pclmulqdq $0x2,%xmm1,%xmm0", "pclmulqdq xmm0,xmm1,0x2"},
      {"pcmpistri", m64, {0x66, 0x0f, 0x3a, 0x63, 0xc1, 0x1a}, 6, "pcmpistri $0x1a,%xmm1,%xmm0",
       "pcmpistri xmm0,xmm1,0x1a"},
      {"3DNow pfadd", m32, {0x0f, 0x0f, 0xc1, 0x9e}, 4, "pfadd  %mm1,%mm0", "pfadd  mm0,mm1"},
      {"3DNow undefined suffix", m32, {0x0f, 0x0f, 0xc1, 0x00}, 1, "(bad)", "(bad)"},
  });
}

TEST(X86Decode, X87) {
  run_cases({
      {"fld dword", m32, {0xd9, 0x00}, 2, "flds   (%eax)", "fld    DWORD PTR [eax]"},
      {"fldl qword", m32, {0xdd, 0x00}, 2, "fldl   (%eax)", "fld    QWORD PTR [eax]"},
      {"fldt", m32, {0xdb, 0x28}, 2, "fldt   (%eax)", "fld    TBYTE PTR [eax]"},
      {"fild word", m32, {0xdf, 0x00}, 2, "fild   (%eax)", "fild   WORD PTR [eax]"},
      {"fildll", m32, {0xdf, 0x28}, 2, "fildll (%eax)", "fild   QWORD PTR [eax]"},
      {"fnstcw", m32, {0xd9, 0x38}, 2, "fnstcw (%eax)", "fnstcw WORD PTR [eax]"},
      {"fstcw with fwait", m32, {0x9b, 0xd9, 0x38}, 3, "fstcw  (%eax)",
       "fstcw  WORD PTR [eax]"},
      {"fnstenv", m32, {0xd9, 0x30}, 2, "fnstenv (%eax)", "fnstenv [eax]"},
      {"fadd st(i)", m32, {0xd8, 0xc1}, 2, "fadd   %st(1),%st", "fadd   st,st(1)"},
      {"fadd to st(i)", m32, {0xdc, 0xc1}, 2, "fadd   %st,%st(1)", "fadd   st(1),st"},
      {"fsub reversed forms", m32, {0xdc, 0xe1}, 2, "fsub   %st,%st(1)", "fsub   st(1),st"},
      {"fsubr", m32, {0xdc, 0xe9}, 2, "fsubr  %st,%st(1)", "fsubr  st(1),st"},
      {"fdivrp", m32, {0xde, 0xf9}, 2, "fdivrp %st,%st(1)", "fdivrp st(1),st"},
      {"fxch", m32, {0xd9, 0xc9}, 2, "fxch   %st(1)", "fxch   st(1)"},
      {"fldz", m32, {0xd9, 0xee}, 2, "fldz", "fldz"},
      {"fchs", m32, {0xd9, 0xe0}, 2, "fchs", "fchs"},
      {"fucompp", m32, {0xda, 0xe9}, 2, "fucompp", "fucompp"},
      {"fnstsw ax", m32, {0xdf, 0xe0}, 2, "fnstsw %ax", "fnstsw ax"},
      {"fstsw with fwait", m32, {0x9b, 0xdf, 0xe0}, 3, "fstsw  %ax", "fstsw  ax"},
      {"fninit", m32, {0xdb, 0xe3}, 2, "fninit", "fninit"},
      {"fucomip", m32, {0xdf, 0xe9}, 2, "fucomip %st(1),%st", "fucomip st,st(1)"},
      {"d9 d8 is bad", m32, {0xd9, 0xd8}, 2, "(bad)", "(bad)"},
      {"fldl rip-relative", m64, {0xdd, 0x05, 0x00, 0x00, 0x00, 0x00}, 6,
       "fldl   0x0(%rip)        # 0x6", "fld    QWORD PTR [rip+0x0]        # 0x6"},
  });
}

TEST(X86Decode, PrefixRules) {
  run_cases({
      {"fourteen data16 prefixes", m32, std::vector<unsigned char>(15, 0x66), 14,
       "data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 "
       "data16 data16",
       nullptr},
      {"rex before a prefix stands alone", m64, {0x48, 0x66, 0x90}, 1, "rex.W", "rex.W"},
      {"rex alone at the end", m64, {0x48}, 1, "rex.W", "rex.W"},
      {"unused rex printed", m64, {0x41, 0x0f, 0x05}, 3, "rex.B syscall", "rex.B syscall"},
      {"fwait alone", m32, {0x9b, 0x90}, 1, "fwait", "fwait"},
      {"prefix before fwait", m32, {0x66, 0x9b, 0x90}, 2, "data16 fwait", nullptr},
      {"later of repz and repnz wins", m32, {0xf2, 0xf3, 0x0f, 0x58, 0xc1}, 5,
       "repnz addss %xmm1,%xmm0", "repnz addss xmm0,xmm1"},
      {"ignored repnz on nop", m32, {0xf2, 0x90}, 2, "repnz nop", "repnz nop"},
      {"pause", m32, {0xf3, 0x90}, 2, "pause", "pause"},
      {"xchg ax", m32, {0x66, 0x90}, 2, "xchg   %ax,%ax", "xchg   ax,ax"},
      {"xchg r8d", m64, {0x41, 0x90}, 2, "xchg   %eax,%r8d", "xchg   r8d,eax"},
      {"rep movsb", m32, {0xf3, 0xa4}, 2, "rep movsb %ds:(%esi),%es:(%edi)",
       "rep movs BYTE PTR es:[edi],BYTE PTR ds:[esi]"},
      {"repz cmpsb", m32, {0xf3, 0xa6}, 2, "repz cmpsb %es:(%edi),%ds:(%esi)",
       "repz cmps BYTE PTR ds:[esi],BYTE PTR es:[edi]"},
      {"bnd ret", m32, {0xf2, 0xc3}, 2, "bnd ret", "bnd ret"},
      {"bnd jmp", m64, {0xf2, 0xe9, 0x00, 0x00, 0x00, 0x00}, 6, "bnd jmpq 0x6", "bnd jmp 0x6"},
      {"xacquire lock add", m32, {0xf2, 0xf0, 0x01, 0x08}, 4, "xacquire lock add %ecx,(%eax)",
       "xacquire lock add DWORD PTR [eax],ecx"},
      {"xrelease mov", m32, {0xf3, 0x89, 0x08}, 3, "xrelease mov %ecx,(%eax)",
       "xrelease mov DWORD PTR [eax],ecx"},
      {"lock without hle", m32, {0xf0, 0xff, 0x00}, 3, "lock incl (%eax)",
       "lock inc DWORD PTR [eax]"},
      {"segment override used", m64, {0x64, 0x48, 0x8b, 0x04, 0x25, 0x28, 0x00, 0x00, 0x00}, 9,
       "mov    %fs:0x28,%rax", "mov    rax,QWORD PTR fs:0x28"},
      {"segment override unused", m32, {0x2e, 0x90}, 2, "cs nop", "cs nop"},
      {"branch hint", m32, {0x3e, 0x74, 0x00}, 3, "je,pt  0x3", "ds je  0x3"},
      {"data16 on a jump keeps 16 bits", m32, {0x66, 0xe8, 0x00, 0x00}, 4, "callw  0x4",
       "call   0x4"},
      {"addr16 memory", m32, {0x67, 0x8b, 0x00}, 3, "mov    (%bx,%si),%eax",
       "mov    eax,DWORD PTR [bx+si]"},
      {"addr32 in 64-bit mode", m64, {0x67, 0x8b, 0x00}, 3, "mov    (%eax),%eax",
       "mov    eax,DWORD PTR [eax]"},
      {"mandatory prefix not consumed", m32, {0xf3, 0x0f, 0x14, 0xc1}, 3, "repz (bad)", nullptr},
      {"mandatory data prefix consumed", m32, {0x66, 0x0f, 0x14, 0xc1}, 4,
       "unpcklpd %xmm1,%xmm0", "unpcklpd xmm0,xmm1"},
      {"too long", m32,
       {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x81, 0x00, 0x01, 0x00},
       14, "data16 data16 data16 data16 data16 data16 data16 data16 data16 addw $0x1,(%eax)",
       nullptr},
      {"over fifteen bytes", m32,
       {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x81, 0x84, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
       15,
       "data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 (bad)",
       nullptr},
      {"vzeroupper in 32-bit mode", m32, {0xc5, 0xf8, 0x77}, 3, "vzeroupper", "vzeroupper"},
      {"lds in 32-bit mode", m32, {0xc5, 0x00}, 2, "lds    (%eax),%eax",
       "lds    eax,FWORD PTR [eax]"},
  });
}

TEST(X86Decode, SixteenBitMode) {
  run_cases({
      {"bp displacement", m16, {0x8b, 0x46, 0x80}, 3, "mov    -0x80(%bp),%ax",
       "mov    ax,WORD PTR [bp-0x80]"},
      {"direct address", m16, {0xa1, 0x34, 0x12}, 3, "mov    0x1234,%ax",
       "mov    ax,ds:0x1234"},
      {"disp16 absolute", m16, {0x8b, 0x06, 0x34, 0x12}, 4, "mov    0x1234,%ax",
       "mov    ax,WORD PTR ds:0x1234"},
      {"operand size prefix", m16, {0x66, 0x8b, 0x00}, 3, "mov    (%bx,%si),%eax",
       "mov    eax,DWORD PTR [bx+si]"},
      {"call wraps in the segment", m16, {0xe8, 0xfd, 0xff}, 3, "call   0x0", "call   0x0"},
      {"int", m16, {0xcd, 0x10}, 2, "int    $0x10", "int    0x10"},
  });
}

TEST(X86Decode, VexMaps) {
  run_cases({
      {"vzeroupper", m64, {0xc5, 0xf8, 0x77}, 3, "vzeroupper", "vzeroupper"},
      {"vzeroall", m64, {0xc5, 0xfc, 0x77}, 3, "vzeroall", "vzeroall"},
      {"vmovdqa load", m64, {0xc5, 0xfd, 0x6f, 0x07}, 4, "vmovdqa (%rdi),%ymm0",
       "vmovdqa ymm0,YMMWORD PTR [rdi]"},
      {"vmovdqu store", m64, {0xc5, 0xfe, 0x7f, 0x47, 0x20}, 5, "vmovdqu %ymm0,0x20(%rdi)",
       "vmovdqu YMMWORD PTR [rdi+0x20],ymm0"},
      {"vpcmpeqb", m64, {0xc5, 0xfd, 0x74, 0x0f}, 4, "vpcmpeqb (%rdi),%ymm0,%ymm1",
       "vpcmpeqb ymm1,ymm0,YMMWORD PTR [rdi]"},
      {"vpmovmskb", m64, {0xc5, 0xfd, 0xd7, 0xc1}, 4, "vpmovmskb %ymm1,%eax",
       "vpmovmskb eax,ymm1"},
      {"vaddps", m64, {0xc5, 0xf4, 0x58, 0xc2}, 4, "vaddps %ymm2,%ymm1,%ymm0",
       "vaddps ymm0,ymm1,ymm2"},
      {"vmovss load", m64, {0xc5, 0xfa, 0x10, 0x01}, 4, "vmovss (%rcx),%xmm0",
       "vmovss xmm0,DWORD PTR [rcx]"},
      {"vmovss merge", m64, {0xc5, 0xf2, 0x10, 0xc2}, 4, "vmovss %xmm2,%xmm1,%xmm0",
       "vmovss xmm0,xmm1,xmm2"},
      {"vpbroadcastb", m64, {0xc4, 0xe2, 0x7d, 0x78, 0xc1}, 5, "vpbroadcastb %xmm1,%ymm0",
       "vpbroadcastb ymm0,xmm1"},
      {"vpxor xmm8", m64, {0xc4, 0x41, 0x39, 0xef, 0xc0}, 5, "vpxor  %xmm8,%xmm8,%xmm8",
       "vpxor  xmm8,xmm8,xmm8"},
      {"shlx", m64, {0xc4, 0xe2, 0xf9, 0xf7, 0xc0}, 5, "shlx   %rax,%rax,%rax",
       "shlx   rax,rax,rax"},
      {"andn", m64, {0xc4, 0xe2, 0x70, 0xf2, 0xc2}, 5, "andn   %edx,%ecx,%eax",
       "andn   eax,ecx,edx"},
      {"blsr", m64, {0xc4, 0xe2, 0x78, 0xf3, 0xc9}, 5, "blsr   %ecx,%eax", "blsr   eax,ecx"},
      {"vpermq", m64, {0xc4, 0xe3, 0xfd, 0x00, 0xc1, 0xf3}, 6, "vpermq $0xf3,%ymm1,%ymm0",
       "vpermq ymm0,ymm1,0xf3"},
      {"vfmadd213sd", m64, {0xc4, 0xe2, 0xf1, 0xa9, 0xc2}, 5, "vfmadd213sd %xmm2,%xmm1,%xmm0",
       "vfmadd213sd xmm0,xmm1,xmm2"},
      {"vblendvps", m64, {0xc4, 0xe3, 0x71, 0x4a, 0xc2, 0x30}, 6,
       "vblendvps %xmm3,%xmm2,%xmm1,%xmm0", "vblendvps xmm0,xmm1,xmm2,xmm3"},
      {"vpgatherdd", m64, {0xc4, 0xe2, 0x75, 0x90, 0x04, 0x90}, 6,
       "vpgatherdd %ymm1,(%rax,%ymm2,4),%ymm0", "vpgatherdd ymm0,DWORD PTR [rax+ymm2*4],ymm1"},
      {"vcmpeq_uqps", m64, {0xc5, 0xf0, 0xc2, 0xc2, 0x08}, 5, "vcmpeq_uqps %xmm2,%xmm1,%xmm0",
       "vcmpeq_uqps xmm0,xmm1,xmm2"},
      {"vinserti128", m64, {0xc4, 0xe3, 0x75, 0x38, 0xc2, 0x01}, 6,
       "vinserti128 $0x1,%xmm2,%ymm1,%ymm0", "vinserti128 ymm0,ymm1,xmm2,0x1"},
      {"unknown VEX opcode", m64, {0xc5, 0xf8, 0xff, 0xc0}, 3, "(bad)", "(bad)"},
      {"VEX register above 7 outside 64-bit mode", m32, {0xc4, 0xe1, 0x38, 0x58, 0xc0}, 3, "(bad)",
       nullptr},
  });
}

// Encodings that fix VEX.L or VEX.W: the valid form, and the other length or
// W printing "(bad)" after the prefix and opcode bytes.
TEST(X86Decode, VexLengthAndWRestrictions) {
  run_cases({
      // 128 bits only.
      {"vmovd to xmm", m64, {0xc5, 0xf9, 0x6e, 0xc0}, 4, "vmovd  %eax,%xmm0", "vmovd  xmm0,eax"},
      {"vmovq to xmm by W1", m64, {0xc4, 0xe1, 0xf9, 0x6e, 0xc0}, 5, "vmovq  %rax,%xmm0",
       "vmovq  xmm0,rax"},
      {"vmovq to xmm at 256 bits", m64, {0xc4, 0xe1, 0xfd, 0x6e, 0xc0}, 4, "(bad)", "(bad)"},
      {"vmovq load", m64, {0xc5, 0xfa, 0x7e, 0x06}, 4, "vmovq  (%rsi),%xmm0",
       "vmovq  xmm0,QWORD PTR [rsi]"},
      {"vmovq load at 256 bits", m64, {0xc5, 0xfe, 0x7e, 0x06}, 3, "(bad)", "(bad)"},
      {"vmovq store at 256 bits", m64, {0xc5, 0xfd, 0xd6, 0x06}, 3, "(bad)", "(bad)"},
      {"vpextrd", m64, {0xc4, 0xe3, 0x79, 0x16, 0xc0, 0x01}, 6, "vpextrd $0x1,%xmm0,%eax",
       "vpextrd eax,xmm0,0x1"},
      {"vpextrd at 256 bits", m64, {0xc4, 0xe3, 0x7d, 0x16, 0xc0, 0x01}, 4, "(bad)", "(bad)"},
      {"vpextrb at 256 bits", m64, {0xc4, 0xe3, 0x7d, 0x14, 0xc0, 0x01}, 4, "(bad)", "(bad)"},
      {"vpinsrq", m64, {0xc4, 0xe3, 0xf1, 0x22, 0xc0, 0x01}, 6, "vpinsrq $0x1,%rax,%xmm1,%xmm0",
       "vpinsrq xmm0,xmm1,rax,0x1"},
      {"vpinsrq at 256 bits", m64, {0xc4, 0xe3, 0xf5, 0x22, 0xc0, 0x01}, 4, "(bad)", "(bad)"},
      {"vpinsrw at 256 bits", m64, {0xc5, 0xf5, 0xc4, 0xc0, 0x01}, 3, "(bad)", "(bad)"},
      {"vextractps", m64, {0xc4, 0xe3, 0x79, 0x17, 0xc0, 0x02}, 6, "vextractps $0x2,%xmm0,%eax",
       "vextractps eax,xmm0,0x2"},
      {"vextractps at 256 bits", m64, {0xc4, 0xe3, 0x7d, 0x17, 0xc0, 0x02}, 4, "(bad)", "(bad)"},
      {"vinsertps", m64, {0xc4, 0xe3, 0x71, 0x21, 0xc2, 0x10}, 6,
       "vinsertps $0x10,%xmm2,%xmm1,%xmm0", "vinsertps xmm0,xmm1,xmm2,0x10"},
      {"vinsertps at 256 bits", m64, {0xc4, 0xe3, 0x75, 0x21, 0xc2, 0x10}, 4, "(bad)", "(bad)"},
      {"vmovlps load", m64, {0xc5, 0xf0, 0x12, 0x06}, 4, "vmovlps (%rsi),%xmm1,%xmm0",
       "vmovlps xmm0,xmm1,QWORD PTR [rsi]"},
      {"vmovlps at 256 bits", m64, {0xc5, 0xf4, 0x12, 0x06}, 3, "(bad)", "(bad)"},
      {"vmovhpd store at 256 bits", m64, {0xc5, 0xfd, 0x17, 0x06}, 3, "(bad)", "(bad)"},
      {"vmovsd load", m64, {0xc5, 0xfb, 0x10, 0x06}, 4, "vmovsd (%rsi),%xmm0",
       "vmovsd xmm0,QWORD PTR [rsi]"},
      {"vmovsd at 256 bits", m64, {0xc5, 0xff, 0x10, 0x06}, 3, "(bad)", "(bad)"},
      {"vstmxcsr", m64, {0xc5, 0xf8, 0xae, 0x1e}, 4, "vstmxcsr (%rsi)",
       "vstmxcsr DWORD PTR [rsi]"},
      {"vstmxcsr at 256 bits", m64, {0xc5, 0xfc, 0xae, 0x1e}, 3, "(bad)", "(bad)"},
      {"vcvtsi2sd", m64, {0xc4, 0xe1, 0xf3, 0x2a, 0xc0}, 5, "vcvtsi2sd %rax,%xmm1,%xmm0",
       "vcvtsi2sd xmm0,xmm1,rax"},
      {"vcvtsi2sd at 256 bits", m64, {0xc4, 0xe1, 0xf7, 0x2a, 0xc0}, 4, "(bad)", "(bad)"},
      {"vcvttsd2si at 256 bits", m64, {0xc5, 0xff, 0x2c, 0xc0}, 3, "(bad)", "(bad)"},
      {"vcvtss2sd at 256 bits", m64, {0xc5, 0xf6, 0x5a, 0xc2}, 3, "(bad)", "(bad)"},
      {"vdppd", m64, {0xc4, 0xe3, 0x71, 0x41, 0xc2, 0x31}, 6, "vdppd  $0x31,%xmm2,%xmm1,%xmm0",
       "vdppd  xmm0,xmm1,xmm2,0x31"},
      {"vdppd at 256 bits", m64, {0xc4, 0xe3, 0x75, 0x41, 0xc2, 0x31}, 4, "(bad)", "(bad)"},
      {"kmovw to a general register", m64, {0xc5, 0xf8, 0x93, 0xc1}, 4, "kmovw  %k1,%eax",
       "kmovw  eax,k1"},
      {"kmovw at 256 bits", m64, {0xc5, 0xfc, 0x93, 0xc1}, 3, "(bad)", "(bad)"},
      {"kandw", m64, {0xc5, 0xf4, 0x41, 0xc2}, 4, "kandw  %k2,%k1,%k0", "kandw  k0,k1,k2"},
      {"kandw at 128 bits", m64, {0xc5, 0xf0, 0x41, 0xc2}, 3, "(bad)", "(bad)"},
      // Scalar arithmetic ignores VEX.L.
      {"vmulsd at 256 bits", m64, {0xc5, 0xf7, 0x59, 0xc2}, 4, "vmulsd %xmm2,%xmm1,%xmm0",
       "vmulsd xmm0,xmm1,xmm2"},
      {"vsqrtss at 256 bits", m64, {0xc5, 0xf6, 0x51, 0x06}, 4, "vsqrtss (%rsi),%xmm1,%xmm0",
       "vsqrtss xmm0,xmm1,DWORD PTR [rsi]"},
      {"vroundsd at 256 bits", m64, {0xc4, 0xe3, 0x75, 0x0b, 0xc2, 0x04}, 6,
       "vroundsd $0x4,%xmm2,%xmm1,%xmm0", "vroundsd xmm0,xmm1,xmm2,0x4"},
      // 256 bits only.
      {"vperm2f128", m64, {0xc4, 0xe3, 0x75, 0x06, 0xc2, 0x20}, 6,
       "vperm2f128 $0x20,%ymm2,%ymm1,%ymm0", "vperm2f128 ymm0,ymm1,ymm2,0x20"},
      {"vperm2f128 at 128 bits", m64, {0xc4, 0xe3, 0x71, 0x06, 0xc2, 0x20}, 4, "(bad)", "(bad)"},
      {"vperm2i128 at 128 bits", m64, {0xc4, 0xe3, 0x71, 0x46, 0xc2, 0x20}, 4, "(bad)", "(bad)"},
      {"vinsertf128", m64, {0xc4, 0xe3, 0x75, 0x18, 0x06, 0x01}, 6,
       "vinsertf128 $0x1,(%rsi),%ymm1,%ymm0", "vinsertf128 ymm0,ymm1,XMMWORD PTR [rsi],0x1"},
      {"vinsertf128 at 128 bits", m64, {0xc4, 0xe3, 0x71, 0x18, 0x06, 0x01}, 4, "(bad)", "(bad)"},
      {"vextractf128", m64, {0xc4, 0xe3, 0x7d, 0x19, 0xc8, 0x01}, 6,
       "vextractf128 $0x1,%ymm1,%xmm0", "vextractf128 xmm0,ymm1,0x1"},
      {"vextractf128 at 128 bits", m64, {0xc4, 0xe3, 0x79, 0x19, 0xc8, 0x01}, 4, "(bad)",
       "(bad)"},
      {"vextracti128 at 128 bits", m64, {0xc4, 0xe3, 0x79, 0x39, 0xc8, 0x01}, 4, "(bad)",
       "(bad)"},
      {"vinserti128 at 128 bits", m64, {0xc4, 0xe3, 0x71, 0x38, 0xc2, 0x01}, 4, "(bad)", "(bad)"},
      {"vbroadcastf128", m64, {0xc4, 0xe2, 0x7d, 0x1a, 0x06}, 5, "vbroadcastf128 (%rsi),%ymm0",
       "vbroadcastf128 ymm0,XMMWORD PTR [rsi]"},
      {"vbroadcastf128 at 128 bits", m64, {0xc4, 0xe2, 0x79, 0x1a, 0x06}, 4, "(bad)", "(bad)"},
      {"vbroadcasti128 at 128 bits", m64, {0xc4, 0xe2, 0x79, 0x5a, 0x06}, 4, "(bad)", "(bad)"},
      {"vpermpd", m64, {0xc4, 0xe3, 0xfd, 0x01, 0xc1, 0x1b}, 6, "vpermpd $0x1b,%ymm1,%ymm0",
       "vpermpd ymm0,ymm1,0x1b"},
      {"vpermpd at 128 bits", m64, {0xc4, 0xe3, 0xf9, 0x01, 0xc1, 0x1b}, 4, "(bad)", "(bad)"},
      {"vpermq at 128 bits", m64, {0xc4, 0xe3, 0xf9, 0x00, 0xc1, 0x1b}, 4, "(bad)", "(bad)"},
      {"vpermd", m64, {0xc4, 0xe2, 0x75, 0x36, 0xc2}, 5, "vpermd %ymm2,%ymm1,%ymm0",
       "vpermd ymm0,ymm1,ymm2"},
      {"vpermd at 128 bits", m64, {0xc4, 0xe2, 0x71, 0x36, 0xc2}, 4, "(bad)", "(bad)"},
      {"vpermps at 128 bits", m64, {0xc4, 0xe2, 0x71, 0x16, 0xc2}, 4, "(bad)", "(bad)"},
      // W0 only.
      {"vpermilpd with W1", m64, {0xc4, 0xe2, 0xf1, 0x0d, 0xc2}, 4, "(bad)", "(bad)"},
      {"vpermilps immediate with W1", m64, {0xc4, 0xe3, 0xf9, 0x04, 0xc1, 0x1b}, 4, "(bad)",
       "(bad)"},
      {"vtestps", m64, {0xc4, 0xe2, 0x7d, 0x0e, 0xc1}, 5, "vtestps %ymm1,%ymm0",
       "vtestps ymm0,ymm1"},
      {"vtestps with W1", m64, {0xc4, 0xe2, 0xfd, 0x0e, 0xc1}, 4, "(bad)", "(bad)"},
      {"vtestpd with W1", m64, {0xc4, 0xe2, 0xfd, 0x0f, 0xc1}, 4, "(bad)", "(bad)"},
      {"vbroadcastsd with W1", m64, {0xc4, 0xe2, 0xfd, 0x19, 0xc1}, 4, "(bad)", "(bad)"},
      {"vpbroadcastq with W1", m64, {0xc4, 0xe2, 0xf9, 0x59, 0xc1}, 4, "(bad)", "(bad)"},
      {"vmaskmovpd load", m64, {0xc4, 0xe2, 0x71, 0x2d, 0x06}, 5, "vmaskmovpd (%rsi),%xmm1,%xmm0",
       "vmaskmovpd xmm0,xmm1,XMMWORD PTR [rsi]"},
      {"vmaskmovpd load with W1", m64, {0xc4, 0xe2, 0xf1, 0x2d, 0x06}, 4, "(bad)", "(bad)"},
      {"vcvtph2ps", m64, {0xc4, 0xe2, 0x7d, 0x13, 0xc1}, 5, "vcvtph2ps %xmm1,%ymm0",
       "vcvtph2ps ymm0,xmm1"},
      {"vcvtps2ph", m64, {0xc4, 0xe3, 0x7d, 0x1d, 0xc8, 0x04}, 6, "vcvtps2ph $0x4,%ymm1,%xmm0",
       "vcvtps2ph xmm0,ymm1,0x4"},
      {"vcvtps2ph with W1", m64, {0xc4, 0xe3, 0xfd, 0x1d, 0xc8, 0x04}, 4, "(bad)", "(bad)"},
      {"vpblendd", m64, {0xc4, 0xe3, 0x75, 0x02, 0xc2, 0x5a}, 6,
       "vpblendd $0x5a,%ymm2,%ymm1,%ymm0", "vpblendd ymm0,ymm1,ymm2,0x5a"},
      {"vpblendd with W1", m64, {0xc4, 0xe3, 0xf5, 0x02, 0xc2, 0x5a}, 4, "(bad)", "(bad)"},
      {"vextractf128 with W1", m64, {0xc4, 0xe3, 0xfd, 0x19, 0xc8, 0x01}, 4, "(bad)", "(bad)"},
      {"vperm2i128 with W1", m64, {0xc4, 0xe3, 0xf5, 0x46, 0xc2, 0x20}, 4, "(bad)", "(bad)"},
      {"vpermd with W1", m64, {0xc4, 0xe2, 0xf5, 0x36, 0xc2}, 4, "(bad)", "(bad)"},
      {"vblendvpd with W1", m64, {0xc4, 0xe3, 0xf1, 0x4b, 0xc2, 0x30}, 4, "(bad)", "(bad)"},
      {"vgf2p8mulb", m64, {0xc4, 0xe2, 0x71, 0xcf, 0xc2}, 5, "vgf2p8mulb %xmm2,%xmm1,%xmm0",
       "vgf2p8mulb xmm0,xmm1,xmm2"},
      {"vgf2p8mulb with W1", m64, {0xc4, 0xe2, 0xf1, 0xcf, 0xc2}, 4, "(bad)", "(bad)"},
      // W1 only.
      {"vgf2p8affineqb", m64, {0xc4, 0xe3, 0xf5, 0xce, 0xc2, 0x01}, 6,
       "vgf2p8affineqb $0x1,%ymm2,%ymm1,%ymm0", "vgf2p8affineqb ymm0,ymm1,ymm2,0x1"},
      {"vgf2p8affineqb with W0", m64, {0xc4, 0xe3, 0x75, 0xce, 0xc2, 0x01}, 4, "(bad)", "(bad)"},
      {"vgf2p8affineinvqb with W0", m64, {0xc4, 0xe3, 0x75, 0xcf, 0xc2, 0x01}, 4, "(bad)",
       "(bad)"},
      // W chooses the operand size or the element, and both are instructions.
      {"pdep by W1", m64, {0xc4, 0xe2, 0xf3, 0xf5, 0xc2}, 5, "pdep   %rdx,%rcx,%rax",
       "pdep   rax,rcx,rdx"},
      {"pdep by W0", m64, {0xc4, 0xe2, 0x73, 0xf5, 0xc2}, 5, "pdep   %edx,%ecx,%eax",
       "pdep   eax,ecx,edx"},
      {"bzhi at 256 bits", m64, {0xc4, 0xe2, 0x6c, 0xf5, 0xc1}, 4, "(bad)", "(bad)"},
      {"vpmaskmovq store", m64, {0xc4, 0xe2, 0xf1, 0x8e, 0x06}, 5,
       "vpmaskmovq %xmm0,%xmm1,(%rsi)", "vpmaskmovq XMMWORD PTR [rsi],xmm1,xmm0"},
      {"vpsllvd", m64, {0xc4, 0xe2, 0x75, 0x47, 0xc2}, 5, "vpsllvd %ymm2,%ymm1,%ymm0",
       "vpsllvd ymm0,ymm1,ymm2"},
      // Instructions without a W restriction take either.
      {"vpshufb with W1", m64, {0xc4, 0xe2, 0xf1, 0x00, 0xc2}, 5, "vpshufb %xmm2,%xmm1,%xmm0",
       "vpshufb xmm0,xmm1,xmm2"},
  });
}

// EVEX.W picks the element size or rejects the encoding; the AES, carry-less
// multiply and Galois-field forms share their VEX rows.
TEST(X86Decode, EvexWRestrictions) {
  run_cases({
      {"vpaddd", m64, {0x62, 0xf1, 0x75, 0x48, 0xfe, 0xc2}, 6, "vpaddd %zmm2,%zmm1,%zmm0",
       "vpaddd zmm0,zmm1,zmm2"},
      {"vpaddd with W1", m64, {0x62, 0xf1, 0xf5, 0x48, 0xfe, 0xc2}, 5, "(bad)", "(bad)"},
      {"vpaddq with W0", m64, {0x62, 0xf1, 0x75, 0x48, 0xd4, 0xc2}, 5, "(bad)", "(bad)"},
      {"vpaddb takes either W", m64, {0x62, 0xf1, 0xf5, 0x48, 0xfc, 0xc2}, 6,
       "vpaddb %zmm2,%zmm1,%zmm0", "vpaddb zmm0,zmm1,zmm2"},
      {"vpermilpd by W1", m64, {0x62, 0xf2, 0xf5, 0x48, 0x0d, 0xc2}, 6,
       "vpermilpd %zmm2,%zmm1,%zmm0", "vpermilpd zmm0,zmm1,zmm2"},
      {"vpermilpd with W0", m64, {0x62, 0xf2, 0x75, 0x48, 0x0d, 0xc2}, 5, "(bad)", "(bad)"},
      {"vpermpd by W1", m64, {0x62, 0xf2, 0xf5, 0x48, 0x16, 0xc2}, 6, "vpermpd %zmm2,%zmm1,%zmm0",
       "vpermpd zmm0,zmm1,zmm2"},
      {"vbroadcastsd by W1", m64, {0x62, 0xf2, 0xfd, 0x48, 0x19, 0xc1}, 6,
       "vbroadcastsd %xmm1,%zmm0", "vbroadcastsd zmm0,xmm1"},
      {"vbroadcastf32x2 by W0", m64, {0x62, 0xf2, 0x7d, 0x48, 0x19, 0xc1}, 6,
       "vbroadcastf32x2 %xmm1,%zmm0", "vbroadcastf32x2 zmm0,xmm1"},
      {"vcvtps2ph with W1", m64, {0x62, 0xf3, 0xfd, 0x48, 0x1d, 0xc8, 0x04}, 5, "(bad)",
       "(bad)"},
      {"vinsertps with W1", m64, {0x62, 0xf3, 0xf5, 0x08, 0x21, 0xc2, 0x10}, 5, "(bad)",
       "(bad)"},
      {"vpmovzxdq with W1", m64, {0x62, 0xf2, 0xfd, 0x48, 0x35, 0xc1}, 5, "(bad)", "(bad)"},
      {"vaesenc", m64, {0x62, 0xf2, 0x75, 0x48, 0xdc, 0xc2}, 6, "vaesenc %zmm2,%zmm1,%zmm0",
       "vaesenc zmm0,zmm1,zmm2"},
      {"vpclmulqdq", m64, {0x62, 0xf3, 0x75, 0x48, 0x44, 0xc2, 0x11}, 7,
       "vpclmulhqhqdq %zmm2,%zmm1,%zmm0", "vpclmulhqhqdq zmm0,zmm1,zmm2"},
      {"vgf2p8mulb", m64, {0x62, 0xf2, 0x75, 0x48, 0xcf, 0xc2}, 6, "vgf2p8mulb %zmm2,%zmm1,%zmm0",
       "vgf2p8mulb zmm0,zmm1,zmm2"},
      {"vgf2p8mulb with W1", m64, {0x62, 0xf2, 0xf5, 0x48, 0xcf, 0xc2}, 5, "(bad)", "(bad)"},
      {"vgf2p8affineinvqb", m64, {0x62, 0xf3, 0xf5, 0x48, 0xcf, 0xc2, 0x01}, 7,
       "vgf2p8affineinvqb $0x1,%zmm2,%zmm1,%zmm0", "vgf2p8affineinvqb zmm0,zmm1,zmm2,0x1"},
      {"vgf2p8affineqb with W0", m64, {0x62, 0xf3, 0x75, 0x48, 0xce, 0xc2, 0x01}, 5, "(bad)",
       "(bad)"},
  });
}

std::vector<unsigned char> with_prefixes(int count, std::vector<unsigned char> rest) {
  std::vector<unsigned char> bytes(static_cast<size_t>(count), 0x66);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

// Without an output function the entry points print nothing and call no
// print callback, and return the printed path's length, including where the
// length comes from consumed prefixes, the length limit or a failed read.
TEST(X86Decode, DecodeOnlyLengthsMatchPrinted) {
  struct LengthCase {
    const char *name;
    unsigned long mach;
    std::vector<unsigned char> bytes;
    int length;
    int addresses;  // print_address_func calls of the printed path
  };
  const LengthCase cases[] = {
      {"fourteen data16 prefixes", m32, std::vector<unsigned char>(15, 0x66), 14, 0},
      {"rex before a prefix", m64, {0x48, 0x66, 0x90}, 1, 0},
      {"rex alone at the end", m64, {0x48}, 1, 0},
      {"mandatory repz not consumed", m32, {0xf3, 0x0f, 0x14, 0xc1}, 3, 0},
      {"repnz and repz, the later one taken", m32, {0xf2, 0xf3, 0x0f, 0x58, 0xc1}, 5, 0},
      {"data16 consumed by the template", m64, {0x66, 0x0f, 0x28, 0xc1}, 4, 0},
      {"data16 consumed by the template, with an immediate", m64,
       {0x66, 0x0f, 0xc6, 0x08, 0x01}, 5, 0},
      {"data16 consumed by an operand", m64, {0x66, 0x0f, 0x6e, 0xc7}, 4, 0},
      {"over fifteen bytes", m32,
       with_prefixes(11, {0x81, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}), 15, 0},
      {"request past the fetch buffer", m32,
       with_prefixes(13, {0xc7, 0x84, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}), 1, 0},
      {"fwait alone", m32, {0x9b, 0x90}, 1, 0},
      {"prefix before fwait", m32, {0x66, 0x9b, 0x90}, 2, 0},
      {"fwait taken by x87", m32, {0x9b, 0xdf, 0xe0}, 3, 0},
      {"call cut by the buffer end", m64, {0xe8, 0x00}, 1, 0},
      {"prefix cut by the buffer end", m32, {0x66, 0x0f}, 1, 0},
      {"empty buffer", m64, {}, -1, 0},
      {"call target", m64, {0xe8, 0x00, 0x01, 0x00, 0x00}, 5, 1},
      {"rip-relative comment", m64, {0x8b, 0x05, 0x10, 0x00, 0x00, 0x00}, 6, 1},
      {"16-bit displacement", m16, {0x8b, 0x46, 0x80}, 3, 0},
      {"far pointer", m32, {0xea, 0x78, 0x56, 0x34, 0x12, 0x08, 0x00}, 7, 0},
      {"register form of lea", m32, {0x8d, 0xc0}, 1, 0},
      {"3DNow undefined suffix", m32, {0x0f, 0x0f, 0xc1, 0x00}, 1, 0},
      {"VEX two-byte", m64, {0xc5, 0xf8, 0x77}, 3, 0},
      {"VEX three-byte", m64, {0xc4, 0xe2, 0x7d, 0x78, 0xc1}, 5, 0},
      {"VEX gather", m64, {0xc4, 0xe2, 0x75, 0x90, 0x04, 0x90}, 6, 0},
      {"VEX register above 7 outside 64-bit mode", m32, {0xc4, 0xe1, 0x38, 0x58, 0xc0}, 3, 0},
      {"EVEX registers", m64, {0x62, 0xf1, 0x74, 0x48, 0x58, 0xc2}, 6, 0},
      {"EVEX compressed displacement", m64, {0x62, 0xf1, 0x74, 0x48, 0x58, 0x40, 0x01}, 7, 0},
      {"EVEX without an entry", m64, {0x62, 0xf1, 0xf4, 0x48, 0x58, 0xc2}, 5, 0},
      {"x87 memory", m32, {0xd9, 0x00}, 2, 0},
      {"x87 rip-relative", m64, {0xdd, 0x05, 0x00, 0x00, 0x00, 0x00}, 6, 1},
      {"x87 registers", m32, {0xde, 0xf9}, 2, 0},
      {"x87 group without operands", m32, {0xd9, 0xee}, 2, 0},
  };
  for (const LengthCase &c : cases) {
    SCOPED_TRACE(c.name);
    for (const syntax s : {syntax::att, syntax::intel}) {
      for (const bool own_reader : {false, true}) {
        SCOPED_TRACE(own_reader ? "own reader" : "default reader");
        const measured printed = measure(c.bytes, c.mach, s, true, own_reader);
        const measured quiet = measure(c.bytes, c.mach, s, false, own_reader);
        EXPECT_EQ(printed.length, c.length);
        EXPECT_EQ(quiet.length, printed.length);
        EXPECT_EQ(printed.calls.addresses, c.addresses);
        EXPECT_EQ(quiet.calls.addresses, 0);
        // A failed first read is reported in both modes.
        EXPECT_EQ(quiet.calls.errors, printed.calls.errors);
        EXPECT_EQ(printed.calls.errors, c.length < 0 ? 1 : 0);
      }
    }
  }
}

}  // namespace
