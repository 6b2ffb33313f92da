// The assembler's x86 opcode template table and register table.
//
// Rows are in AT&T operand order (source first).  All rows of one mnemonic
// are contiguous and tried in order, the shorter or more specific encoding
// first; a row with `s` is followed by the row of its swapped form.
#include "i386-opc.h"

#include "i386-opc-rows.h"

namespace {

// The base rows: integer, x87, MMX, SSE and the VEX groups.
constexpr insn_template base_rows[] = {
// ---- Moves.
T("mov", 2, 0xa0, None, 1, C64, D | W | CheckRegSize | BWLQ, disp64 | unspecified | Sizes, Acc)
T("mov", 2, 0xa0, None, 1, Cno64, D | W | CheckRegSize | BWLQ, disp16 | disp32 | unspecified | byte | word | dword, acc | byte | word | dword)
T("mov", 2, 0x88, None, 1, C0, D | W | Modrm | CheckRegSize | BWLQ | HLEPrefixRelease, AnyReg, RegMem)
T("mov", 2, 0xb0, None, 1, C0, W | ShortForm | BWLQ, Imm, reg8 | reg16 | reg32)
T("mov", 2, 0xc6, 0, 1, C0, W | Modrm | BWLQ | HLEPrefixRelease, Imm, RegMem)
T("mov", 2, 0xb0, None, 1, C64, W | ShortForm | BWLQ, imm64, reg64)
// A segment register stored to memory is a word whatever the operand size.
T("mov", 2, 0x8c, None, 1, C0, Modrm | WLQ, sreg2 | sreg3, Reg | regmem)
T("mov", 2, 0x8c, None, 1, C0, Modrm | IgnoreSize | WLQ, sreg2 | sreg3, word | Mem)
T("mov", 2, 0x8e, None, 1, C0, Modrm | WLQ | IgnoreSize, Reg | word | Mem, sreg2 | sreg3)
T("mov", 2, 0x0f20, None, 2, Ci386 | Cno64, D | Modrm | IgnoreSize | OnlyL, control, reg32 | regmem)
T("mov", 2, 0x0f20, None, 2, C64, D | Modrm | IgnoreSize | NoRex64 | OnlyQ, control, reg64 | regmem)
// The test registers of the 386 and 486 (the run ends with a
// 64-bit row, whose suffix rule names the usual mistakes).
T("mov", 2, 0x0f24, None, 2, Ci386 | Cno64, D | Modrm | IgnoreSize | OnlyL, test, reg32 | regmem)
T("mov", 2, 0x0f21, None, 2, Ci386 | Cno64, D | Modrm | IgnoreSize | OnlyL, debug, reg32 | regmem)
T("mov", 2, 0x0f21, None, 2, C64, D | Modrm | IgnoreSize | NoRex64 | OnlyQ, debug, reg64 | regmem)
T("movabs", 2, 0xa0, None, 1, C64, D | W | BWLQ, disp64 | unspecified | Sizes, Acc)
T("movabs", 2, 0xb0, None, 1, C64, W | ShortForm | BWLQ, imm64, reg64)
T("movsbl", 2, 0x0fbe, None, 2, Ci386, Modrm | NoSuf, reg8 | byte | Mem, reg32 | reg64)
T("movsbw", 2, 0x0fbe, None, 2, Ci386, Modrm | NoSuf, reg8 | byte | Mem, reg16)
T("movswl", 2, 0x0fbf, None, 2, Ci386, Modrm | NoSuf, reg16 | word | Mem, reg32 | reg64)
T("movsbq", 2, 0x0fbe, None, 2, C64, Modrm | NoSuf | Rex64, reg8 | byte | Mem, reg64)
T("movswq", 2, 0x0fbf, None, 2, C64, Modrm | NoSuf | Rex64, reg16 | word | Mem, reg64)
T("movslq", 2, 0x63, None, 1, C64, Modrm | NoSuf | Rex64, reg32 | dword | Mem, reg64)
T("movsx", 2, 0x0fbe, None, 2, Ci386, Modrm | WLQ | ATTSyntax, reg8 | reg16 | Mem, Reg)
T("movsx", 2, 0x63, None, 1, C64, Modrm | NoSuf | Rex64 | ATTSyntax, reg32, reg64)
T("movsx", 2, 0x0fbe, None, 2, Ci386, Modrm | BWLQ | IntelSyntax, reg8 | byte | Mem, Reg)
T("movsx", 2, 0x0fbf, None, 2, Ci386, Modrm | BWLQ | IntelSyntax, reg16 | word | Mem, reg32 | reg64)
T("movsx", 2, 0x63, None, 1, C64, Modrm | BWLQ | Rex64 | IntelSyntax, reg32 | dword | Mem, reg64)
T("movsxd", 2, 0x63, None, 1, C64, Modrm | BWLQ | Rex64, reg32 | dword | Mem, reg64)
T("movzb", 2, 0x0fb6, None, 2, Ci386, Modrm | WLQ, reg8 | byte | Mem, Reg)
T("movzw", 2, 0x0fb7, None, 2, Ci386, Modrm | LQ, reg16 | word | Mem, reg32 | reg64)
T("movzx", 2, 0x0fb6, None, 2, Ci386, Modrm | WLQ | ATTSyntax, reg8 | reg16 | Mem, Reg)
T("movzx", 2, 0x0fb6, None, 2, Ci386, Modrm | BWLQ | IntelSyntax, reg8 | byte | Mem, Reg)
T("movzx", 2, 0x0fb7, None, 2, Ci386, Modrm | BWLQ | IntelSyntax, reg16 | word | Mem, reg32 | reg64)

// ---- Stack.
T("push", 1, 0x50, None, 1, Cno64, ShortForm | DefaultSize | WL, reg16 | reg32)
T("push", 1, 0xff, 6, 1, Cno64, Modrm | DefaultSize | WL, reg16 | reg32 | word | dword | Mem)
T("push", 1, 0x6a, None, 1, Ci186 | Cno64, DefaultSize | WL, imm8s)
T("push", 1, 0x68, None, 1, Ci186 | Cno64, DefaultSize | WL, imm16 | imm32)
T("push", 1, 0x06, None, 1, Cno64, ShortForm | DefaultSize | WL, sreg2)
T("push", 1, 0x0f80, None, 2, Ci386 | Cno64, ShortForm | DefaultSize | WL, sreg3)
T("push", 1, 0x50, None, 1, C64, ShortForm | DefaultSize | WQ | NoRex64, reg16 | reg64)
T("push", 1, 0xff, 6, 1, C64, Modrm | DefaultSize | WQ | NoRex64, reg16 | reg64 | word | qword | Mem)
T("push", 1, 0x6a, None, 1, C64, DefaultSize | WQ | NoRex64, imm8s)
T("push", 1, 0x68, None, 1, C64, DefaultSize | WQ | NoRex64, imm16 | imm32s)
T("push", 1, 0x0f80, None, 2, C64, ShortForm | DefaultSize | WQ | NoRex64, sreg3)
T("pop", 1, 0x58, None, 1, Cno64, ShortForm | DefaultSize | WL, reg16 | reg32)
T("pop", 1, 0x8f, 0, 1, Cno64, Modrm | DefaultSize | WL, reg16 | reg32 | word | dword | Mem)
T("pop", 1, 0x07, None, 1, Cno64, ShortForm | DefaultSize | WL, sreg2)
T("pop", 1, 0x0f81, None, 2, Ci386 | Cno64, ShortForm | DefaultSize | WL, sreg3)
T("pop", 1, 0x58, None, 1, C64, ShortForm | DefaultSize | WQ | NoRex64, reg16 | reg64)
T("pop", 1, 0x8f, 0, 1, C64, Modrm | DefaultSize | WQ | NoRex64, reg16 | reg64 | word | qword | Mem)
T("pop", 1, 0x0f81, None, 2, C64, ShortForm | DefaultSize | WQ | NoRex64, sreg3)
// The bound pair is twice the register's size; the register comes first
// in both syntaxes.
T("bound", 2, 0x62, None, 1, Ci186 | Cno64, Modrm | WL, reg16, Mem | dword | unspecified)
T("bound", 2, 0x62, None, 1, Ci186 | Cno64, Modrm | WL, reg32, Mem | qword | unspecified)
T("pusha", 0, 0x60, None, 1, Ci186 | Cno64, DefaultSize | WL, NoOp)
T("popa", 0, 0x61, None, 1, Ci186 | Cno64, DefaultSize | WL, NoOp)
T("pushf", 0, 0x9c, None, 1, Cno64, DefaultSize | WL, NoOp)
T("pushf", 0, 0x9c, None, 1, C64, DefaultSize | WQ | NoRex64, NoOp)
T("popf", 0, 0x9d, None, 1, Cno64, DefaultSize | WL, NoOp)
T("popf", 0, 0x9d, None, 1, C64, DefaultSize | WQ | NoRex64, NoOp)
T("enter", 2, 0xc8, None, 1, Ci186 | Cno64, DefaultSize | WL, imm16, imm8)
T("enter", 2, 0xc8, None, 1, C64, DefaultSize | WQ | NoRex64, imm16, imm8)
T("leave", 0, 0xc9, None, 1, Ci186 | Cno64, DefaultSize | WL, NoOp)
T("leave", 0, 0xc9, None, 1, C64, DefaultSize | WQ | NoRex64, NoOp)

// ---- Exchange, address, flags.
T("xchg", 2, 0x90, None, 1, C0, ShortForm | WLQ, Reg, acc | word | dword | qword)
T("xchg", 2, 0x90, None, 1, C0, ShortForm | WLQ, acc | word | dword | qword, Reg)
T("xchg", 2, 0x86, None, 1, C0, W | Modrm | CheckRegSize | BWLQ | IsLockable | HLEPrefixAny, AnyReg, RegMem)
T("xchg", 2, 0x86, None, 1, C0, W | Modrm | CheckRegSize | BWLQ | IsLockable | HLEPrefixAny, RegMem, AnyReg)
T("lea", 2, 0x8d, None, 1, C0, Modrm | WLQ, Mem | anysize, Reg)
T("lds", 2, 0xc5, None, 1, Cno64, Modrm | WL, Mem | fword | dword, reg16 | reg32)
T("les", 2, 0xc4, None, 1, Cno64, Modrm | WL, Mem | fword | dword, reg16 | reg32)
T("lfs", 2, 0x0fb4, None, 2, Ci386, Modrm | WLQ, Mem | fword | dword, Reg)
T("lgs", 2, 0x0fb5, None, 2, Ci386, Modrm | WLQ, Mem | fword | dword, Reg)
T("lss", 2, 0x0fb2, None, 2, Ci386, Modrm | WLQ, Mem | fword | dword, Reg)
T("clc", 0, 0xf8, None, 1, C0, NoSuf, NoOp)
T("cld", 0, 0xfc, None, 1, C0, NoSuf, NoOp)
T("cli", 0, 0xfa, None, 1, C0, NoSuf, NoOp)
T("cmc", 0, 0xf5, None, 1, C0, NoSuf, NoOp)
T("lahf", 0, 0x9f, None, 1, C0, NoSuf, NoOp)
T("sahf", 0, 0x9e, None, 1, C0, NoSuf, NoOp)
T("stc", 0, 0xf9, None, 1, C0, NoSuf, NoOp)
T("std", 0, 0xfd, None, 1, C0, NoSuf, NoOp)
T("sti", 0, 0xfb, None, 1, C0, NoSuf, NoOp)

// ---- Arithmetic.
#define ALU(name, op, ext, lockmods)                                                       \
  T(name, 2, op, None, 1, C0, D | W | Modrm | CheckRegSize | BWLQ | lockmods, AnyReg, RegMem) \
  T(name, 2, 0x83, ext, 1, C0, Modrm | WLQ | lockmods, imm8s, WRegMem)                    \
  T(name, 2, op + 4, None, 1, C0, W | BWLQ, Imm, Acc)                                      \
  T(name, 2, 0x80, ext, 1, C0, W | Modrm | BWLQ | lockmods, Imm, RegMem)
#define LOCKABLE IsLockable | HLEPrefixLock
ALU("add", 0x00, 0, LOCKABLE)
T("inc", 1, 0x40, None, 1, Cno64, ShortForm | WL, reg16 | reg32)
T("inc", 1, 0xfe, 0, 1, C0, W | Modrm | BWLQ | LOCKABLE, RegMem)
ALU("sub", 0x28, 5, LOCKABLE)
T("dec", 1, 0x48, None, 1, Cno64, ShortForm | WL, reg16 | reg32)
T("dec", 1, 0xfe, 1, 1, C0, W | Modrm | BWLQ | LOCKABLE, RegMem)
ALU("sbb", 0x18, 3, LOCKABLE)
ALU("cmp", 0x38, 7, M0)
T("test", 2, 0x84, None, 1, C0, W | Modrm | CheckRegSize | BWLQ, AnyReg, RegMem)
T("test", 2, 0x84, None, 1, C0, W | Modrm | CheckRegSize | BWLQ, RegMem, AnyReg)
T("test", 2, 0xa8, None, 1, C0, W | BWLQ, Imm, Acc)
T("test", 2, 0xf6, 0, 1, C0, W | Modrm | BWLQ, Imm, RegMem)
ALU("and", 0x20, 4, LOCKABLE)
ALU("or", 0x08, 1, LOCKABLE)
ALU("xor", 0x30, 6, LOCKABLE)
T("clr", 1, 0x30, None, 1, C0, W | Modrm | RegKludge | BWLQ, AnyReg)
ALU("adc", 0x10, 2, LOCKABLE)
#undef ALU
T("neg", 1, 0xf6, 3, 1, C0, W | Modrm | BWLQ | LOCKABLE, RegMem)
T("not", 1, 0xf6, 2, 1, C0, W | Modrm | BWLQ | LOCKABLE, RegMem)
T("aaa", 0, 0x37, None, 1, Cno64, NoSuf, NoOp)
T("aas", 0, 0x3f, None, 1, Cno64, NoSuf, NoOp)
T("daa", 0, 0x27, None, 1, Cno64, NoSuf, NoOp)
T("das", 0, 0x2f, None, 1, Cno64, NoSuf, NoOp)
T("aad", 0, 0xd50a, None, 2, Cno64, NoSuf, NoOp)
T("aad", 1, 0xd5, None, 1, Cno64, NoSuf, imm8)
T("aam", 0, 0xd40a, None, 2, Cno64, NoSuf, NoOp)
T("aam", 1, 0xd4, None, 1, Cno64, NoSuf, imm8)

// ---- Conversions.
T("cbw", 0, 0x98, None, 1, C0, Size16 | NoSuf, NoOp)
T("cdqe", 0, 0x98, None, 1, C64, Size64 | NoSuf, NoOp)
T("cwde", 0, 0x98, None, 1, C0, Size32 | NoSuf, NoOp)
T("cwd", 0, 0x99, None, 1, C0, Size16 | NoSuf, NoOp)
T("cdq", 0, 0x99, None, 1, C0, Size32 | NoSuf, NoOp)
T("cqo", 0, 0x99, None, 1, C64, Size64 | NoSuf, NoOp)
T("cbtw", 0, 0x98, None, 1, C0, Size16 | NoSuf, NoOp)
T("cltq", 0, 0x98, None, 1, C64, Size64 | NoSuf, NoOp)
T("cwtl", 0, 0x98, None, 1, C0, Size32 | NoSuf, NoOp)
T("cwtd", 0, 0x99, None, 1, C0, Size16 | NoSuf, NoOp)
T("cltd", 0, 0x99, None, 1, C0, Size32 | NoSuf, NoOp)
T("cqto", 0, 0x99, None, 1, C64, Size64 | NoSuf, NoOp)

// ---- Multiply and divide.
T("mul", 1, 0xf6, 4, 1, C0, W | Modrm | BWLQ, RegMem)
T("imul", 1, 0xf6, 5, 1, C0, W | Modrm | BWLQ, RegMem)
T("imul", 2, 0x0faf, None, 2, Ci386, Modrm | CheckRegSize | WLQ, WRegMem, Reg)
T("imul", 3, 0x6b, None, 1, Ci186, Modrm | CheckRegSize | WLQ, imm8s, WRegMem, Reg)
T("imul", 3, 0x69, None, 1, Ci186, Modrm | CheckRegSize | WLQ, ImmNo64, WRegMem, Reg)
T("imul", 2, 0x6b, None, 1, Ci186, Modrm | RegKludge | WLQ, imm8s, Reg)
T("imul", 2, 0x69, None, 1, Ci186, Modrm | RegKludge | WLQ, ImmNo64, Reg)
T("div", 1, 0xf6, 6, 1, C0, W | Modrm | BWLQ, RegMem)
T("div", 2, 0xf6, 6, 1, C0, W | Modrm | BWLQ, RegMem, Acc)
T("idiv", 1, 0xf6, 7, 1, C0, W | Modrm | BWLQ, RegMem)
T("idiv", 2, 0xf6, 7, 1, C0, W | Modrm | BWLQ, RegMem, Acc)

// ---- Shifts and rotates.
#define SHIFT(name, ext)                                                  \
  T(name, 2, 0xd0, ext, 1, C0, W | Modrm | BWLQ, imm1, RegMem)            \
  T(name, 2, 0xc0, ext, 1, Ci186, W | Modrm | BWLQ, imm8, RegMem)         \
  T(name, 2, 0xd2, ext, 1, C0, W | Modrm | BWLQ, shiftcount, RegMem)      \
  T(name, 1, 0xd0, ext, 1, C0, W | Modrm | BWLQ, RegMem)
SHIFT("rol", 0) SHIFT("ror", 1) SHIFT("rcl", 2) SHIFT("rcr", 3)
SHIFT("sal", 4) SHIFT("shl", 4) SHIFT("shr", 5) SHIFT("sar", 7)
#undef SHIFT
#define DSHIFT(name, op)                                                             \
  T(name, 3, op, None, 2, Ci386, Modrm | CheckRegSize | WLQ, imm8, Reg, WRegMem) \
  T(name, 3, op + 1, None, 2, Ci386, Modrm | CheckRegSize | WLQ, shiftcount, Reg, WRegMem) \
  T(name, 2, op + 1, None, 2, Ci386, Modrm | CheckRegSize | WLQ, Reg, WRegMem)
DSHIFT("shld", 0x0fa4) DSHIFT("shrd", 0x0fac)
#undef DSHIFT

// ---- Control transfer.
// In 64-bit code the AMD64 near branches also take a 16-bit operand size;
// the Intel 64 ones are 64-bit only (-mintel64).
T("call", 1, 0xe8, None, 1, Cno64, JumpDword | DefaultSize | WL | BNDPrefixOk, disp16 | disp32)
T("call", 1, 0xe8, None, 1, C64, JumpDword | DefaultSize | WQ | NoRex64 | BNDPrefixOk | AMD64, disp16 | disp32 | disp32s)
T("call", 1, 0xe8, None, 1, C64, JumpDword | DefaultSize | OnlyQ | NoRex64 | BNDPrefixOk | Intel64, disp32 | disp32s)
T("call", 1, 0xff, 2, 1, Cno64, Modrm | DefaultSize | WL | BNDPrefixOk, reg16 | reg32 | word | dword | Mem | jumpabsolute)
T("call", 1, 0xff, 2, 1, C64, Modrm | DefaultSize | WQ | NoRex64 | BNDPrefixOk | AMD64, reg16 | reg64 | word | qword | Mem | jumpabsolute)
T("call", 1, 0xff, 2, 1, C64, Modrm | DefaultSize | OnlyQ | NoRex64 | BNDPrefixOk | Intel64, reg64 | qword | Mem | jumpabsolute)
T("call", 2, 0x9a, None, 1, Cno64, JumpInterSegment | DefaultSize | WL, imm16, imm16 | imm32)
// A far pointer in memory; Intel syntax's "fword ptr" names it with the
// long-double suffix, also on call and jmp (and so does "dword ptr" on a
// branch in 16-bit code).
#define FARMEM No_bSuf | No_sSuf
T("call", 1, 0xff, 3, 1, C0, Modrm | DefaultSize | OnlyLD | IntelSyntax, Mem | dword | fword | jumpabsolute)
T("lcall", 2, 0x9a, None, 1, Cno64, JumpInterSegment | DefaultSize | WL, imm16, imm16 | imm32)
T("lcall", 1, 0xff, 3, 1, C0, Modrm | DefaultSize | FARMEM, Mem | dword | fword | jumpabsolute)
T("jmp", 1, 0xeb, None, 1, C0, Jump | NoSuf | BNDPrefixOk, BranchDisp)
T("jmp", 1, 0xff, 4, 1, Cno64, Modrm | WL | BNDPrefixOk, reg16 | reg32 | word | dword | Mem | jumpabsolute)
T("jmp", 1, 0xff, 4, 1, C64, Modrm | WQ | NoRex64 | BNDPrefixOk | AMD64, reg16 | reg64 | word | qword | Mem | jumpabsolute)
T("jmp", 1, 0xff, 4, 1, C64, Modrm | OnlyQ | NoRex64 | BNDPrefixOk | Intel64, reg64 | qword | Mem | jumpabsolute)
T("jmp", 2, 0xea, None, 1, Cno64, JumpInterSegment | WL, imm16, imm16 | imm32)
T("jmp", 1, 0xff, 5, 1, C0, Modrm | OnlyLD | IntelSyntax, Mem | dword | fword | jumpabsolute)
T("ljmp", 2, 0xea, None, 1, Cno64, JumpInterSegment | WL, imm16, imm16 | imm32)
T("ljmp", 1, 0xff, 5, 1, C0, Modrm | FARMEM, Mem | dword | fword | jumpabsolute)
#undef FARMEM
T("ret", 0, 0xc3, None, 1, Cno64, DefaultSize | WL | BNDPrefixOk | RepPrefixOk, NoOp)
T("ret", 1, 0xc2, None, 1, Cno64, DefaultSize | WL | BNDPrefixOk | RepPrefixOk, imm16)
T("ret", 0, 0xc3, None, 1, C64, DefaultSize | WQ | NoRex64 | BNDPrefixOk | RepPrefixOk | AMD64, NoOp)
T("ret", 1, 0xc2, None, 1, C64, DefaultSize | WQ | NoRex64 | BNDPrefixOk | RepPrefixOk | AMD64, imm16)
T("ret", 0, 0xc3, None, 1, C64, DefaultSize | OnlyQ | NoRex64 | BNDPrefixOk | RepPrefixOk | Intel64, NoOp)
T("ret", 1, 0xc2, None, 1, C64, DefaultSize | OnlyQ | NoRex64 | BNDPrefixOk | RepPrefixOk | Intel64, imm16)
T("lret", 0, 0xcb, None, 1, C0, DefaultSize | WLQ, NoOp)
T("lret", 1, 0xca, None, 1, C0, DefaultSize | WLQ, imm16)
T("retf", 0, 0xcb, None, 1, C0, DefaultSize | WLQ, NoOp)
T("retf", 1, 0xca, None, 1, C0, DefaultSize | WLQ, imm16)
#define JCC(name, cc) T(name, 1, 0x70 + cc, None, 1, C0, Jump | NoSuf | BNDPrefixOk, BranchDisp)
JCC("jo", 0) JCC("jno", 1) JCC("jb", 2) JCC("jc", 2) JCC("jnae", 2)
JCC("jnb", 3) JCC("jnc", 3) JCC("jae", 3) JCC("je", 4) JCC("jz", 4)
JCC("jne", 5) JCC("jnz", 5) JCC("jbe", 6) JCC("jna", 6) JCC("jnbe", 7)
JCC("ja", 7) JCC("js", 8) JCC("jns", 9) JCC("jp", 10) JCC("jpe", 10)
JCC("jnp", 11) JCC("jpo", 11) JCC("jl", 12) JCC("jnge", 12) JCC("jnl", 13)
JCC("jge", 13) JCC("jle", 14) JCC("jng", 14) JCC("jnle", 15) JCC("jg", 15)
#undef JCC
// The branch operand is parsed as any branch target; the output is one
// displacement byte.
T("jcxz", 1, 0xe3, None, 1, Cno64, JumpByte | Size16 | NoSuf, BranchDisp)
T("jecxz", 1, 0xe3, None, 1, C0, JumpByte | Size32 | NoSuf, BranchDisp)
T("jrcxz", 1, 0xe3, None, 1, C64, JumpByte | Size64 | NoSuf | NoRex64, BranchDisp)
T("loop", 1, 0xe2, None, 1, Cno64, JumpByte | WL, BranchDisp)
T("loop", 1, 0xe2, None, 1, C64, JumpByte | LQ | NoRex64, BranchDisp)
T("loopz", 1, 0xe1, None, 1, Cno64, JumpByte | WL, BranchDisp)
T("loopz", 1, 0xe1, None, 1, C64, JumpByte | LQ | NoRex64, BranchDisp)
T("loope", 1, 0xe1, None, 1, Cno64, JumpByte | WL, BranchDisp)
T("loope", 1, 0xe1, None, 1, C64, JumpByte | LQ | NoRex64, BranchDisp)
T("loopnz", 1, 0xe0, None, 1, Cno64, JumpByte | WL, BranchDisp)
T("loopnz", 1, 0xe0, None, 1, C64, JumpByte | LQ | NoRex64, BranchDisp)
T("loopne", 1, 0xe0, None, 1, Cno64, JumpByte | WL, BranchDisp)
T("loopne", 1, 0xe0, None, 1, C64, JumpByte | LQ | NoRex64, BranchDisp)

// ---- String instructions.
#define STR0(name, op) T(name, 0, op, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, NoOp)
STR0("cmps", 0xa6)
// The compares read es:rdi as the first operand in AT&T order.
T("cmps", 2, 0xa6, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes | esseg, Mem | Sizes)
STR0("scmp", 0xa6)
T("scmp", 2, 0xa6, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes | esseg, Mem | Sizes)
STR0("lods", 0xac)
T("lods", 1, 0xac, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes)
T("lods", 2, 0xac, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes, Acc)
STR0("slod", 0xac)
T("slod", 1, 0xac, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes)
T("slod", 2, 0xac, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes, Acc)
STR0("movs", 0xa4)
T("movs", 2, 0xa4, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes, Mem | Sizes | esseg)
STR0("smov", 0xa4)
T("smov", 2, 0xa4, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes, Mem | Sizes | esseg)
STR0("scas", 0xae)
T("scas", 1, 0xae, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes | esseg)
T("scas", 2, 0xae, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes | esseg, Acc)
STR0("ssca", 0xae)
T("ssca", 1, 0xae, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes | esseg)
T("ssca", 2, 0xae, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes | esseg, Acc)
STR0("stos", 0xaa)
T("stos", 1, 0xaa, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes | esseg)
T("stos", 2, 0xaa, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Acc, Mem | Sizes | esseg)
STR0("ssto", 0xaa)
T("ssto", 1, 0xaa, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Mem | Sizes | esseg)
T("ssto", 2, 0xaa, None, 1, C0, W | IsString | RepPrefixOk | BWLQ, Acc, Mem | Sizes | esseg)
#undef STR0
// The port string forms move at most a doubleword.
#define PORTSTR No_sSuf | No_qSuf | No_ldSuf | IsString | RepPrefixOk
T("ins", 0, 0x6c, None, 1, Ci186, W | PORTSTR, NoOp)
T("ins", 2, 0x6c, None, 1, Ci186, W | PORTSTR, inoutportreg, Mem | byte | word | dword | esseg)
T("outs", 0, 0x6e, None, 1, Ci186, W | PORTSTR, NoOp)
T("outs", 2, 0x6e, None, 1, Ci186, W | PORTSTR, Mem | byte | word | dword, inoutportreg)
#undef PORTSTR
T("xlat", 0, 0xd7, None, 1, C0, IsString | No_wSuf | No_lSuf | No_sSuf | No_qSuf | No_ldSuf, NoOp)
T("xlat", 1, 0xd7, None, 1, C0, IsString | No_wSuf | No_lSuf | No_sSuf | No_qSuf | No_ldSuf, Mem | byte)

// ---- Ports, interrupts, system.
T("in", 2, 0xe4, None, 1, C0, W | No_sSuf | No_qSuf | No_ldSuf, imm8, acc | byte | word | dword)
T("in", 2, 0xec, None, 1, C0, W | No_sSuf | No_qSuf | No_ldSuf, inoutportreg, acc | byte | word | dword)
T("in", 1, 0xe4, None, 1, C0, W | No_sSuf | No_qSuf | No_ldSuf, imm8)
T("in", 1, 0xec, None, 1, C0, W | No_sSuf | No_qSuf | No_ldSuf, inoutportreg)
T("out", 2, 0xe6, None, 1, C0, W | No_sSuf | No_qSuf | No_ldSuf, acc | byte | word | dword, imm8)
T("out", 2, 0xee, None, 1, C0, W | No_sSuf | No_qSuf | No_ldSuf, acc | byte | word | dword, inoutportreg)
T("out", 1, 0xe6, None, 1, C0, W | No_sSuf | No_qSuf | No_ldSuf, imm8)
T("out", 1, 0xee, None, 1, C0, W | No_sSuf | No_qSuf | No_ldSuf, inoutportreg)
T("int", 1, 0xcd, None, 1, C0, NoSuf, imm8)
T("int3", 0, 0xcc, None, 1, C0, NoSuf, NoOp)
T("into", 0, 0xce, None, 1, Cno64, NoSuf, NoOp)
T("iret", 0, 0xcf, None, 1, C0, DefaultSize | WLQ, NoOp)
T("hlt", 0, 0xf4, None, 1, C0, NoSuf, NoOp)
T("nop", 1, 0x0f1f, 0, 2, Cnop, Modrm | WLQ, WRegMem)
// `rep nop' is the spin-wait hint.
T("nop", 0, 0x90, None, 1, C0, NoSuf | RepPrefixOk, NoOp)
T("pause", 0, 0xf390, None, 2, Ci186, NoSuf, NoOp)
T("ud2", 0, 0x0f0b, None, 2, Ci186, NoSuf, NoOp)
T("ud2a", 0, 0x0f0b, None, 2, Ci186, NoSuf, NoOp)
T("ud2b", 0, 0x0fb9, None, 2, Ci186, NoSuf, NoOp)
T("ud1", 2, 0x0fb9, None, 2, Ci186, Modrm | WLQ, WRegMem, Reg)
T("cpuid", 0, 0x0fa2, None, 2, Ci486, NoSuf, NoOp)
T("rdtsc", 0, 0x0f31, None, 2, Ci586, NoSuf, NoOp)
T("rdtscp", 0, 0x0f01f9, None, 3, Crdtscp, NoSuf, NoOp)
T("syscall", 0, 0x0f05, None, 2, Csyscall, NoSuf, NoOp)
// Without a suffix (and in Intel syntax) the return is to 32-bit code.
T("sysret", 0, 0x0f07, None, 2, Csyscall, NoSuf, NoOp)
T("sysret", 0, 0x0f07, None, 2, Csyscall, LQ, NoOp)
T("swapgs", 0, 0x0f01f8, None, 3, C64, NoSuf, NoOp)
T("lfence", 0, 0x0fae, 0xe8, 2, Csse2, ImmExt | NoSuf, NoOp)
T("mfence", 0, 0x0fae, 0xf0, 2, Csse2, ImmExt | NoSuf, NoOp)
T("sfence", 0, 0x0fae, 0xf8, 2, Csse | Ca3dnowa, ImmExt | NoSuf, NoOp)
// Memory-only forms: a size keyword in Intel syntax names no operand size.
T("prefetchnta", 1, 0x0f18, 0, 2, Csse | Ca3dnowa, Modrm | IgnoreSize | NoSuf, Mem | anysize)
T("prefetcht0", 1, 0x0f18, 1, 2, Csse | Ca3dnowa, Modrm | IgnoreSize | NoSuf, Mem | anysize)
T("prefetcht1", 1, 0x0f18, 2, 2, Csse | Ca3dnowa, Modrm | IgnoreSize | NoSuf, Mem | anysize)
T("prefetcht2", 1, 0x0f18, 3, 2, Csse | Ca3dnowa, Modrm | IgnoreSize | NoSuf, Mem | anysize)
T("clflush", 1, 0x0fae, 7, 2, Cclflush, Modrm | IgnoreSize | NoSuf, Mem | byte)

// ---- Prefixes written as mnemonics.
T("addr16", 0, 0x67, None, 1, Ci386, Size16 | IgnoreSize | IsPrefix, NoOp)
T("addr32", 0, 0x67, None, 1, Ci386, Size32 | IgnoreSize | IsPrefix, NoOp)
T("aword", 0, 0x67, None, 1, Ci386, Size16 | IgnoreSize | IsPrefix, NoOp)
T("adword", 0, 0x67, None, 1, Ci386, Size32 | IgnoreSize | IsPrefix, NoOp)
T("data16", 0, 0x66, None, 1, Ci386, Size16 | IgnoreSize | IsPrefix, NoOp)
T("data32", 0, 0x66, None, 1, Ci386, Size32 | IgnoreSize | IsPrefix, NoOp)
T("word", 0, 0x66, None, 1, Ci386, Size16 | IgnoreSize | IsPrefix, NoOp)
T("dword", 0, 0x66, None, 1, Ci386, Size32 | IgnoreSize | IsPrefix, NoOp)
T("lock", 0, 0xf0, None, 1, C0, NoSuf | IsPrefix, NoOp)
T("wait", 0, 0x9b, None, 1, C0, NoSuf | IsPrefix, NoOp)
T("cs", 0, 0x2e, None, 1, C0, NoSuf | IsPrefix, NoOp)
T("ds", 0, 0x3e, None, 1, C0, NoSuf | IsPrefix, NoOp)
T("es", 0, 0x26, None, 1, Cno64, NoSuf | IsPrefix, NoOp)
T("fs", 0, 0x64, None, 1, Ci386, NoSuf | IsPrefix, NoOp)
T("gs", 0, 0x65, None, 1, Ci386, NoSuf | IsPrefix, NoOp)
T("ss", 0, 0x36, None, 1, Cno64, NoSuf | IsPrefix, NoOp)
T("rep", 0, 0xf3, None, 1, C0, NoSuf | IsPrefix, NoOp)
T("repe", 0, 0xf3, None, 1, C0, NoSuf | IsPrefix, NoOp)
T("repz", 0, 0xf3, None, 1, C0, NoSuf | IsPrefix, NoOp)
T("repne", 0, 0xf2, None, 1, C0, NoSuf | IsPrefix, NoOp)
T("repnz", 0, 0xf2, None, 1, C0, NoSuf | IsPrefix, NoOp)
T("xacquire", 0, 0xf2, None, 1, Chle, NoSuf | IsPrefix, NoOp)
T("xrelease", 0, 0xf3, None, 1, Chle, NoSuf | IsPrefix, NoOp)
T("ht", 0, 0x3e, None, 1, C0, NoSuf | IsPrefix, NoOp)
T("hnt", 0, 0x2e, None, 1, C0, NoSuf | IsPrefix, NoOp)
#define REX(name, byte) T(name, 0, byte, None, 1, C64, NoSuf | IsPrefix, NoOp)
REX("rex", 0x40) REX("rexz", 0x41) REX("rexy", 0x42) REX("rexyz", 0x43)
REX("rexx", 0x44) REX("rexxz", 0x45) REX("rexxy", 0x46) REX("rexxyz", 0x47)
REX("rex64", 0x48) REX("rex64z", 0x49) REX("rex64y", 0x4a) REX("rex64yz", 0x4b)
REX("rex64x", 0x4c) REX("rex64xz", 0x4d) REX("rex64xy", 0x4e) REX("rex64xyz", 0x4f)
REX("rex.b", 0x41) REX("rex.x", 0x42) REX("rex.xb", 0x43) REX("rex.r", 0x44)
REX("rex.rb", 0x45) REX("rex.rx", 0x46) REX("rex.rxb", 0x47) REX("rex.w", 0x48)
REX("rex.wb", 0x49) REX("rex.wx", 0x4a) REX("rex.wxb", 0x4b) REX("rex.wr", 0x4c)
REX("rex.wrb", 0x4d) REX("rex.wrx", 0x4e) REX("rex.wrxb", 0x4f)
#undef REX

// ---- i386 and later.
#define SETCC(name, cc) T(name, 1, 0x0f90 + cc, 0, 2, Ci386, Modrm | No_wSuf | No_lSuf | No_sSuf | No_qSuf | No_ldSuf, reg8 | byte | Mem)
SETCC("seto", 0) SETCC("setno", 1) SETCC("setb", 2) SETCC("setc", 2) SETCC("setnae", 2)
SETCC("setnb", 3) SETCC("setnc", 3) SETCC("setae", 3) SETCC("sete", 4) SETCC("setz", 4)
SETCC("setne", 5) SETCC("setnz", 5) SETCC("setbe", 6) SETCC("setna", 6) SETCC("setnbe", 7)
SETCC("seta", 7) SETCC("sets", 8) SETCC("setns", 9) SETCC("setp", 10) SETCC("setpe", 10)
SETCC("setnp", 11) SETCC("setpo", 11) SETCC("setl", 12) SETCC("setnge", 12) SETCC("setnl", 13)
SETCC("setge", 13) SETCC("setle", 14) SETCC("setng", 14) SETCC("setnle", 15) SETCC("setg", 15)
#undef SETCC
#define CMOVCC(name, cc) T(name, 2, 0x0f40 + cc, None, 2, Ci686, Modrm | CheckRegSize | WLQ, WRegMem, Reg)
CMOVCC("cmovo", 0) CMOVCC("cmovno", 1) CMOVCC("cmovb", 2) CMOVCC("cmovc", 2) CMOVCC("cmovnae", 2)
CMOVCC("cmovae", 3) CMOVCC("cmovnc", 3) CMOVCC("cmovnb", 3) CMOVCC("cmove", 4) CMOVCC("cmovz", 4)
CMOVCC("cmovne", 5) CMOVCC("cmovnz", 5) CMOVCC("cmovbe", 6) CMOVCC("cmovna", 6) CMOVCC("cmova", 7)
CMOVCC("cmovnbe", 7) CMOVCC("cmovs", 8) CMOVCC("cmovns", 9) CMOVCC("cmovp", 10) CMOVCC("cmovnp", 11)
CMOVCC("cmovl", 12) CMOVCC("cmovnge", 12) CMOVCC("cmovge", 13) CMOVCC("cmovnl", 13) CMOVCC("cmovle", 14)
CMOVCC("cmovng", 14) CMOVCC("cmovg", 15) CMOVCC("cmovnle", 15) CMOVCC("cmovpe", 10) CMOVCC("cmovpo", 11)
#undef CMOVCC
// gcc writes `rep bsf' for a trailing-zero count: the tzcnt encoding where
// the processor has it, bsf where it has not.
T("bsf", 2, 0x0fbc, None, 2, Ci386, Modrm | CheckRegSize | WLQ | RepPrefixOk, WRegMem, Reg)
T("bsr", 2, 0x0fbd, None, 2, Ci386, Modrm | CheckRegSize | WLQ | RepPrefixOk, WRegMem, Reg)
#define BT(name, op, ext, lockmods)                                                       \
  T(name, 2, op, None, 2, Ci386, Modrm | CheckRegSize | WLQ | lockmods, Reg, WRegMem)      \
  T(name, 2, 0x0fba, ext, 2, Ci386, Modrm | WLQ | lockmods, imm8, WRegMem)
BT("bt", 0x0fa3, 4, M0) BT("btc", 0x0fbb, 7, LOCKABLE) BT("btr", 0x0fb3, 6, LOCKABLE)
BT("bts", 0x0fab, 5, LOCKABLE)
#undef BT
T("bswap", 1, 0x0fc8, None, 2, Ci486, ShortForm | LQ, reg32 | reg64)
T("xadd", 2, 0x0fc0, None, 2, Ci486, W | Modrm | CheckRegSize | BWLQ | LOCKABLE, AnyReg, RegMem)
T("cmpxchg", 2, 0x0fb0, None, 2, Ci486, W | Modrm | CheckRegSize | BWLQ | LOCKABLE, AnyReg, RegMem)
T("cmpxchg8b", 1, 0x0fc7, 1, 2, Ci586, Modrm | IgnoreSize | NoSuf | LOCKABLE, Mem | qword)
T("cmpxchg16b", 1, 0x0fc7, 1, 2, Ccx16, Modrm | NoSuf | Rex64 | LOCKABLE, Mem | xmmword)
T("popcnt", 2, 0xf30fb8, None, 2, Cabm | Csse4_2, Modrm | CheckRegSize | WLQ, WRegMem, Reg)
T("lzcnt", 2, 0xf30fbd, None, 2, Cabm | Clzcnt, Modrm | CheckRegSize | WLQ, WRegMem, Reg)
T("tzcnt", 2, 0xf30fbc, None, 2, Cbmi, Modrm | CheckRegSize | WLQ, WRegMem, Reg)
T("movbe", 2, 0x0f38f0, None, 3, Cmovbe, Modrm | CheckRegSize | WLQ, word | dword | qword | Mem, Reg)
T("movbe", 2, 0x0f38f1, None, 3, Cmovbe, Modrm | CheckRegSize | WLQ, Reg, word | dword | qword | Mem)
T("movnti", 2, 0x0fc3, None, 2, Csse2, Modrm | LQ, reg32 | reg64, Mem | dword | qword)
#undef LOCKABLE

// ---- x87.  With `floatmf` the 'l' suffix selects the double or the
// 32-bit integer form; the 'q' integer forms are rows of their own.
T("fld", 1, 0xd9c0, None, 2, CFP, ShortForm | NoSuf, Fr)
T("fld", 1, 0xd9, 0, 1, CFP, Modrm | FloatMF | SL, dword | qword | Mem)
T("fld", 1, 0xdb, 5, 1, CFP, Modrm | No_bSuf | No_wSuf | No_lSuf | No_sSuf | No_qSuf | IntelSyntax, tbyte | Mem)
T("fild", 1, 0xdf, 0, 1, CFP, Modrm | FloatMF | SL, word | dword | Mem)
T("fild", 1, 0xdf, 5, 1, CFP, Modrm | No_bSuf | No_wSuf | No_lSuf | No_sSuf | No_ldSuf | NoRex64, qword | Mem)
T("fildll", 1, 0xdf, 5, 1, CFP, Modrm | NoSuf, qword | Mem)
T("fldt", 1, 0xdb, 5, 1, CFP, Modrm | NoSuf, tbyte | Mem)
// Intel syntax names the operand's size ("tbyte ptr", "word ptr"), which
// the mnemonic already fixes.
T("fbld", 1, 0xdf, 4, 1, CFP, Modrm | IgnoreSize | NoSuf, tbyte | Mem)
T("fst", 1, 0xddd0, None, 2, CFP, ShortForm | NoSuf, Fr)
T("fst", 1, 0xd9, 2, 1, CFP, Modrm | FloatMF | SL, dword | qword | Mem)
T("fist", 1, 0xdf, 2, 1, CFP, Modrm | FloatMF | SL, word | dword | Mem)
T("fstp", 1, 0xddd8, None, 2, CFP, ShortForm | NoSuf, Fr)
T("fstp", 1, 0xd9, 3, 1, CFP, Modrm | FloatMF | SL, dword | qword | Mem)
T("fstp", 1, 0xdb, 7, 1, CFP, Modrm | No_bSuf | No_wSuf | No_lSuf | No_sSuf | No_qSuf | IntelSyntax, tbyte | Mem)
T("fistp", 1, 0xdf, 3, 1, CFP, Modrm | FloatMF | SL, word | dword | Mem)
T("fistp", 1, 0xdf, 7, 1, CFP, Modrm | No_bSuf | No_wSuf | No_lSuf | No_sSuf | No_ldSuf | NoRex64, qword | Mem)
T("fistpll", 1, 0xdf, 7, 1, CFP, Modrm | NoSuf, qword | Mem)
T("fstpt", 1, 0xdb, 7, 1, CFP, Modrm | NoSuf, tbyte | Mem)
T("fbstp", 1, 0xdf, 6, 1, CFP, Modrm | IgnoreSize | NoSuf, tbyte | Mem)
T("fisttp", 1, 0xdf, 1, 1, Cfisttp, Modrm | FloatMF | SL, word | dword | Mem)
T("fisttp", 1, 0xdd, 1, 1, Cfisttp, Modrm | No_bSuf | No_wSuf | No_lSuf | No_sSuf | No_ldSuf | NoRex64, qword | Mem)
T("fisttpll", 1, 0xdd, 1, 1, Cfisttp, Modrm | NoSuf, qword | Mem)
T("fxch", 1, 0xd9c8, None, 2, CFP, ShortForm | NoSuf, Fr)
T("fxch", 0, 0xd9c9, None, 2, CFP, NoSuf, NoOp)
T("fcom", 1, 0xd8d0, None, 2, CFP, ShortForm | NoSuf, Fr)
T("fcom", 0, 0xd8d1, None, 2, CFP, NoSuf, NoOp)
T("fcom", 1, 0xd8, 2, 1, CFP, Modrm | FloatMF | SL, dword | qword | Mem)
T("ficom", 1, 0xde, 2, 1, CFP, Modrm | FloatMF | SL, word | dword | Mem)
T("fcomp", 1, 0xd8d8, None, 2, CFP, ShortForm | NoSuf, Fr)
T("fcomp", 0, 0xd8d9, None, 2, CFP, NoSuf, NoOp)
T("fcomp", 1, 0xd8, 3, 1, CFP, Modrm | FloatMF | SL, dword | qword | Mem)
T("ficomp", 1, 0xde, 3, 1, CFP, Modrm | FloatMF | SL, word | dword | Mem)
T("fcompp", 0, 0xded9, None, 2, CFP, NoSuf, NoOp)
T("fucom", 1, 0xdde0, None, 2, C387, ShortForm | NoSuf, Fr)
T("fucom", 0, 0xdde1, None, 2, C387, NoSuf, NoOp)
T("fucomp", 1, 0xdde8, None, 2, C387, ShortForm | NoSuf, Fr)
T("fucomp", 0, 0xdde9, None, 2, C387, NoSuf, NoOp)
T("fucompp", 0, 0xdae9, None, 2, C387, NoSuf, NoOp)
T("ftst", 0, 0xd9e4, None, 2, CFP, NoSuf, NoOp)
T("fxam", 0, 0xd9e5, None, 2, CFP, NoSuf, NoOp)
T("fld1", 0, 0xd9e8, None, 2, CFP, NoSuf, NoOp)
T("fldl2t", 0, 0xd9e9, None, 2, CFP, NoSuf, NoOp)
T("fldl2e", 0, 0xd9ea, None, 2, CFP, NoSuf, NoOp)
T("fldpi", 0, 0xd9eb, None, 2, CFP, NoSuf, NoOp)
T("fldlg2", 0, 0xd9ec, None, 2, CFP, NoSuf, NoOp)
T("fldln2", 0, 0xd9ed, None, 2, CFP, NoSuf, NoOp)
T("fldz", 0, 0xd9ee, None, 2, CFP, NoSuf, NoOp)
// Arithmetic: %st(i),%st is the D8 form; %st,%st(i) is the DC form found
// by the reversed match.  In AT&T syntax the non-commutative DC and DE
// forms keep the traditional AT&T meaning of the mnemonic (fsubp is DE E8+i
// in the processor's own naming); Intel syntax uses the processor's names.
// The popping forms store into %st(i) only; written the other way round
// they are translated, with a warning, to that form.
#define FARITH(name, namep, namei, r, attp, intelp, intelr)                             \
  T(name, 2, 0xd8c0 + r * 8, None, 2, CFP, ShortForm | FloatD | NoSuf | ATTSyntax, Fr, Fa) \
  T(name, 2, 0xd8c0 + r * 8, None, 2, CFP, ShortForm | FloatD | intelr | NoSuf | IntelSyntax, Fr, Fa) \
  T(name, 1, 0xd8c0 + r * 8, None, 2, CFP, ShortForm | NoSuf, Fr)                      \
  T(name, 0, 0xdec1 + attp * 8, None, 2, CFP, NoSuf | Ugh, NoOp)         \
  T(name, 1, 0xd8, r, 1, CFP, Modrm | FloatMF | SL, dword | qword | Mem)               \
  T(namei, 1, 0xde, r, 1, CFP, Modrm | FloatMF | SL, word | dword | Mem)               \
  T(namep, 2, 0xdec0 + attp * 8, None, 2, CFP, ShortForm | NoSuf | ATTMnemonic | ATTSyntax, Fa, Fr) \
  T(namep, 2, 0xdec0 + attp * 8, None, 2, CFP, ShortForm | NoSuf | Ugh | ATTMnemonic | ATTSyntax, Fr, Fa) \
  T(namep, 1, 0xdec0 + attp * 8, None, 2, CFP, ShortForm | NoSuf | ATTMnemonic | ATTSyntax, Fr) \
  T(namep, 0, 0xdec1 + attp * 8, None, 2, CFP, NoSuf | ATTMnemonic | ATTSyntax, NoOp)  \
  T(namep, 2, 0xdec0 + intelp * 8, None, 2, CFP, ShortForm | NoSuf, Fa, Fr)             \
  T(namep, 2, 0xdec0 + intelp * 8, None, 2, CFP, ShortForm | NoSuf | Ugh, Fr, Fa)       \
  T(namep, 1, 0xdec0 + intelp * 8, None, 2, CFP, ShortForm | NoSuf, Fr)                \
  T(namep, 0, 0xdec1 + intelp * 8, None, 2, CFP, NoSuf, NoOp)
FARITH("fadd", "faddp", "fiadd", 0, 0, 0, M0)
FARITH("fsub", "fsubp", "fisub", 4, 4, 5, FloatR)
FARITH("fsubr", "fsubrp", "fisubr", 5, 5, 4, FloatR)
FARITH("fmul", "fmulp", "fimul", 1, 1, 1, M0)
FARITH("fdiv", "fdivp", "fidiv", 6, 6, 7, FloatR)
FARITH("fdivr", "fdivrp", "fidivr", 7, 7, 6, FloatR)
#undef FARITH
T("f2xm1", 0, 0xd9f0, None, 2, CFP, NoSuf, NoOp)
T("fyl2x", 0, 0xd9f1, None, 2, CFP, NoSuf, NoOp)
T("fptan", 0, 0xd9f2, None, 2, CFP, NoSuf, NoOp)
T("fpatan", 0, 0xd9f3, None, 2, CFP, NoSuf, NoOp)
T("fxtract", 0, 0xd9f4, None, 2, CFP, NoSuf, NoOp)
T("fprem1", 0, 0xd9f5, None, 2, C387, NoSuf, NoOp)
T("fdecstp", 0, 0xd9f6, None, 2, CFP, NoSuf, NoOp)
T("fincstp", 0, 0xd9f7, None, 2, CFP, NoSuf, NoOp)
T("fprem", 0, 0xd9f8, None, 2, CFP, NoSuf, NoOp)
T("fyl2xp1", 0, 0xd9f9, None, 2, CFP, NoSuf, NoOp)
T("fsqrt", 0, 0xd9fa, None, 2, CFP, NoSuf, NoOp)
T("fsincos", 0, 0xd9fb, None, 2, C387, NoSuf, NoOp)
T("frndint", 0, 0xd9fc, None, 2, CFP, NoSuf, NoOp)
T("fscale", 0, 0xd9fd, None, 2, CFP, NoSuf, NoOp)
T("fsin", 0, 0xd9fe, None, 2, C387, NoSuf, NoOp)
T("fcos", 0, 0xd9ff, None, 2, C387, NoSuf, NoOp)
T("fchs", 0, 0xd9e0, None, 2, CFP, NoSuf, NoOp)
T("fabs", 0, 0xd9e1, None, 2, CFP, NoSuf, NoOp)
T("fninit", 0, 0xdbe3, None, 2, CFP, NoSuf, NoOp)
T("finit", 0, 0xdbe3, None, 2, CFP, FWait | NoSuf, NoOp)
T("fldcw", 1, 0xd9, 5, 1, CFP, Modrm | IgnoreSize | NoSuf, word | Mem)
T("fnstcw", 1, 0xd9, 7, 1, CFP, Modrm | IgnoreSize | NoSuf, word | Mem)
T("fstcw", 1, 0xd9, 7, 1, CFP, Modrm | FWait | IgnoreSize | NoSuf, word | Mem)
T("fnstsw", 1, 0xdfe0, None, 2, C287 | C387, IgnoreSize | NoSuf, acc | word)
T("fnstsw", 1, 0xdd, 7, 1, CFP, Modrm | IgnoreSize | NoSuf, word | Mem)
T("fnstsw", 0, 0xdfe0, None, 2, C287 | C387, NoSuf, NoOp)
T("fstsw", 1, 0xdfe0, None, 2, C287 | C387, FWait | IgnoreSize | NoSuf, acc | word)
T("fstsw", 1, 0xdd, 7, 1, CFP, Modrm | FWait | IgnoreSize | NoSuf, word | Mem)
T("fstsw", 0, 0xdfe0, None, 2, C287 | C387, FWait | NoSuf, NoOp)
T("fnclex", 0, 0xdbe2, None, 2, CFP, NoSuf, NoOp)
T("fclex", 0, 0xdbe2, None, 2, CFP, FWait | NoSuf, NoOp)
// The environment and state forms: 's' for the 16-bit layout, 'l' for
// the 32-bit one, none for the mode's.
T("fnstenv", 1, 0xd9, 6, 1, CFP, Modrm | DefaultSize | SL, Mem | anysize)
T("fstenv", 1, 0xd9, 6, 1, CFP, Modrm | FWait | DefaultSize | SL, Mem | anysize)
T("fldenv", 1, 0xd9, 4, 1, CFP, Modrm | DefaultSize | SL, Mem | anysize)
T("fnsave", 1, 0xdd, 6, 1, CFP, Modrm | DefaultSize | SL, Mem | anysize)
T("fsave", 1, 0xdd, 6, 1, CFP, Modrm | FWait | DefaultSize | SL, Mem | anysize)
T("frstor", 1, 0xdd, 4, 1, CFP, Modrm | DefaultSize | SL, Mem | anysize)
T("ffree", 1, 0xddc0, None, 2, CFP, ShortForm | NoSuf, Fr)
T("ffreep", 1, 0xdfc0, None, 2, C687, ShortForm | NoSuf, Fr)
T("fnop", 0, 0xd9d0, None, 2, CFP, NoSuf, NoOp)
T("fwait", 0, 0x9b, None, 1, CFP, NoSuf, NoOp)
#define FCMOV(name, op) T(name, 2, op, None, 2, C687, ShortForm | NoSuf, Fr, Fa)
FCMOV("fcmovb", 0xdac0) FCMOV("fcmovnae", 0xdac0) FCMOV("fcmove", 0xdac8)
FCMOV("fcmovbe", 0xdad0) FCMOV("fcmovna", 0xdad0) FCMOV("fcmovu", 0xdad8)
FCMOV("fcmovae", 0xdbc0) FCMOV("fcmovnb", 0xdbc0) FCMOV("fcmovne", 0xdbc8)
FCMOV("fcmova", 0xdbd0) FCMOV("fcmovnbe", 0xdbd0) FCMOV("fcmovnu", 0xdbd8)
#undef FCMOV
#define FCOMI(name, op)                                            \
  T(name, 2, op, None, 2, C687, ShortForm | NoSuf, Fr, Fa)          \
  T(name, 1, op, None, 2, C687, ShortForm | NoSuf, Fr)              \
  T(name, 0, op + 1, None, 2, C687, NoSuf, NoOp)
FCOMI("fcomi", 0xdbf0) FCOMI("fucomi", 0xdbe8) FCOMI("fcomip", 0xdff0)
FCOMI("fcompi", 0xdff0) FCOMI("fucomip", 0xdfe8) FCOMI("fucompi", 0xdfe8)
#undef FCOMI

// ---- MMX, SSE and SSE2.
#define SSE_PS(n, op, mem) T(n, 2, 0x0f00 + op, None, 2, Csse, SSE, mem, Xmm)
#define SSE_SS(n, op, mem) T(n, 2, 0xf30f00 + op, None, 2, Csse, SSE, mem, Xmm)
#define SSE_PD(n, op, mem) T(n, 2, 0x660f00 + op, None, 2, Csse2, SSE, mem, Xmm)
#define SSE_SD(n, op, mem) T(n, 2, 0xf20f00 + op, None, 2, Csse2, SSE, mem, Xmm)
#define SSE_ALL(n, op)                                                      \
  SSE_PS(n "ps", op, XmmMem) SSE_SS(n "ss", op, XmmMem32)                   \
  SSE_PD(n "pd", op, XmmMem) SSE_SD(n "sd", op, XmmMem64)
SSE_ALL("add", 0x58) SSE_ALL("mul", 0x59) SSE_ALL("sub", 0x5c)
SSE_ALL("min", 0x5d) SSE_ALL("div", 0x5e) SSE_ALL("max", 0x5f)
SSE_ALL("sqrt", 0x51)
SSE_PS("rsqrtps", 0x52, XmmMem) SSE_SS("rsqrtss", 0x52, XmmMem32)
SSE_PS("rcpps", 0x53, XmmMem) SSE_SS("rcpss", 0x53, XmmMem32)
SSE_PS("andps", 0x54, XmmMem) SSE_PD("andpd", 0x54, XmmMem)
SSE_PS("andnps", 0x55, XmmMem) SSE_PD("andnpd", 0x55, XmmMem)
SSE_PS("orps", 0x56, XmmMem) SSE_PD("orpd", 0x56, XmmMem)
SSE_PS("xorps", 0x57, XmmMem) SSE_PD("xorpd", 0x57, XmmMem)
SSE_PS("unpcklps", 0x14, XmmMem) SSE_PD("unpcklpd", 0x14, XmmMem)
SSE_PS("unpckhps", 0x15, XmmMem) SSE_PD("unpckhpd", 0x15, XmmMem)
SSE_PS("comiss", 0x2f, XmmMem32) SSE_PD("comisd", 0x2f, XmmMem64)
SSE_PS("ucomiss", 0x2e, XmmMem32) SSE_PD("ucomisd", 0x2e, XmmMem64)
// The conversions between single and double precision and to and from
// packed integers came with SSE2, whatever their prefix; the duplicating
// moves with SSE3.
#define SSE_AS(n, prefix, op, cpu, mem) T(n, 2, prefix + op, None, 2, cpu, SSE, mem, Xmm)
SSE_AS("cvtss2sd", 0xf30f00, 0x5a, Csse2, XmmMem32) SSE_SD("cvtsd2ss", 0x5a, XmmMem64)
SSE_AS("cvtps2pd", 0x0f00, 0x5a, Csse2, XmmMem64) SSE_PD("cvtpd2ps", 0x5a, XmmMem)
SSE_AS("cvtdq2ps", 0x0f00, 0x5b, Csse2, XmmMem) SSE_PD("cvtps2dq", 0x5b, XmmMem)
SSE_AS("cvttps2dq", 0xf30f00, 0x5b, Csse2, XmmMem) SSE_AS("cvtdq2pd", 0xf30f00, 0xe6, Csse2, XmmMem64)
SSE_SD("cvtpd2dq", 0xe6, XmmMem) SSE_PD("cvttpd2dq", 0xe6, XmmMem)
SSE_AS("movshdup", 0xf30f00, 0x16, Csse3, XmmMem) SSE_AS("movsldup", 0xf30f00, 0x12, Csse3, XmmMem)
SSE_AS("movddup", 0xf20f00, 0x12, Csse3, XmmMem64)
#undef SSE_AS
#define SSE_MOVE(n, load, store, cpu, mem)                                \
  T(n, 2, load, None, 2, cpu, SSE, mem, Xmm)                              \
  T(n, 2, store, None, 2, cpu, SSE, Xmm, mem)
// A register move also has the store form, which the .s suffix selects.
#define SSE_MOVE_S(n, load, store, cpu, mem)                              \
  T(n, 2, load, None, 2, cpu, SSE | S, mem, Xmm)                          \
  T(n, 2, store, None, 2, cpu, SSE, Xmm, mem)
SSE_MOVE_S("movaps", 0x0f28, 0x0f29, Csse, XmmMem)
SSE_MOVE_S("movups", 0x0f10, 0x0f11, Csse, XmmMem)
SSE_MOVE_S("movapd", 0x660f28, 0x660f29, Csse2, XmmMem)
SSE_MOVE_S("movupd", 0x660f10, 0x660f11, Csse2, XmmMem)
SSE_MOVE_S("movdqa", 0x660f6f, 0x660f7f, Csse2, XmmMem)
SSE_MOVE_S("movdqu", 0xf30f6f, 0xf30f7f, Csse2, XmmMem)
SSE_MOVE_S("movss", 0xf30f10, 0xf30f11, Csse, XmmMem32)
SSE_MOVE("movlps", 0x0f12, 0x0f13, Csse, qword | Mem)
SSE_MOVE("movhps", 0x0f16, 0x0f17, Csse, qword | Mem)
SSE_MOVE("movlpd", 0x660f12, 0x660f13, Csse2, qword | Mem)
SSE_MOVE("movhpd", 0x660f16, 0x660f17, Csse2, qword | Mem)
T("movhlps", 2, 0x0f12, None, 2, Csse, SSE, Xmm, Xmm)
T("movlhps", 2, 0x0f16, None, 2, Csse, SSE, Xmm, Xmm)
T("movntps", 2, 0x0f2b, None, 2, Csse, SSE, Xmm, xmmword | Mem)
T("movntpd", 2, 0x660f2b, None, 2, Csse2, SSE, Xmm, xmmword | Mem)
T("movntdq", 2, 0x660fe7, None, 2, Csse2, SSE, Xmm, xmmword | Mem)
T("movntdqa", 2, 0x660f382a, None, 3, Csse4_1, SSE, xmmword | Mem, Xmm)
T("movmskps", 2, 0x0f50, None, 2, Csse, Modrm | IgnoreSize | LQ, Xmm, reg32 | reg64)
T("movmskpd", 2, 0x660f50, None, 2, Csse2, Modrm | IgnoreSize | LQ, Xmm, reg32 | reg64)
T("pmovmskb", 2, 0x0fd7, None, 2, Csse | Ca3dnowa, Modrm | IgnoreSize | LQ, Mmx, reg32 | reg64)
T("pmovmskb", 2, 0x660fd7, None, 2, Csse2, Modrm | IgnoreSize | LQ, Xmm, reg32 | reg64)
T("ldmxcsr", 1, 0x0fae, 2, 2, Csse, Modrm | IgnoreSize | NoSuf, dword | Mem)
T("stmxcsr", 1, 0x0fae, 3, 2, Csse, Modrm | IgnoreSize | NoSuf, dword | Mem)
T("shufps", 3, 0x0fc6, None, 2, Csse, SSE, imm8, XmmMem, Xmm)
T("shufpd", 3, 0x660fc6, None, 2, Csse2, SSE, imm8, XmmMem, Xmm)
T("pshufd", 3, 0x660f70, None, 2, Csse2, SSE, imm8, XmmMem, Xmm)
T("pshufhw", 3, 0xf30f70, None, 2, Csse2, SSE, imm8, XmmMem, Xmm)
T("pshuflw", 3, 0xf20f70, None, 2, Csse2, SSE, imm8, XmmMem, Xmm)
T("pshufw", 3, 0x0f70, None, 2, Csse | Ca3dnowa, SSE, imm8, MmxMem, Mmx)
T("pextrw", 3, 0x0fc5, None, 2, Csse | Ca3dnowa, Modrm | IgnoreSize | LQ, imm8, Mmx, reg32 | reg64)
T("pextrw", 3, 0x660fc5, None, 2, Csse2, Modrm | IgnoreSize | LQ, imm8, Xmm, reg32 | reg64)
T("pextrw", 3, 0x660f3a15, None, 3, Csse4_1, Modrm | IgnoreSize | NoSuf, imm8, Xmm, word | Mem)
T("pinsrw", 3, 0x0fc4, None, 2, Csse | Ca3dnowa, Modrm | IgnoreSize | LQ, imm8, reg32 | reg64 | word | Mem, Mmx)
T("pinsrw", 3, 0x660fc4, None, 2, Csse2, Modrm | IgnoreSize | LQ, imm8, reg32 | reg64 | word | Mem, Xmm)
// Conversions between general registers and vector registers take the
// size of the general register (or the 'l'/'q' suffix).  That size is
// REX.W's alone: an 'l' suffix adds no operand-size prefix in 16-bit code.
// In Intel syntax a doubleword source (a register or "dword ptr") has a row
// of its own that ignores the size as the AT&T row does; the quadword forms
// and a memory operand without a size keyword take the row after it, which
// keeps the size check.
#define SSE_CVT_FROM_INT(n, op, cpu)                                                            \
  T(n, 2, op, None, 2, cpu, Modrm | IgnoreSize | LQ | ATTSyntax, reg32 | reg64 | dword | qword | Mem, \
    Xmm)                                                                                        \
  T(n, 2, op, None, 2, cpu, Modrm | IgnoreSize | OnlyL | IntelSyntax, reg32 | dword | MemNoSize, Xmm) \
  T(n, 2, op, None, 2, cpu, Modrm | LQ | IntelSyntax, reg32 | reg64 | dword | qword | Mem, Xmm)
SSE_CVT_FROM_INT("cvtsi2ss", 0xf30f2a, Csse) SSE_CVT_FROM_INT("cvtsi2sd", 0xf20f2a, Csse2)
// In Intel syntax the memory operand's size keyword names the source, so
// the general register decides the suffix.
#define SSE_CVT_TO_INT(n, op, cpu, mem) \
  T(n, 2, op, None, 2, cpu, Modrm | IgnoreSize | LQ | ToDword | ToQword, mem, reg32 | reg64)
SSE_CVT_TO_INT("cvtss2si", 0xf30f2d, Csse, XmmMem32) SSE_CVT_TO_INT("cvttss2si", 0xf30f2c, Csse, XmmMem32)
SSE_CVT_TO_INT("cvtsd2si", 0xf20f2d, Csse2, XmmMem64) SSE_CVT_TO_INT("cvttsd2si", 0xf20f2c, Csse2, XmmMem64)
T("cvtpi2ps", 2, 0x0f2a, None, 2, Csse, SSE, MmxMem, Xmm)
T("cvtps2pi", 2, 0x0f2d, None, 2, Csse, SSE, XmmMem64, Mmx)
T("cvttps2pi", 2, 0x0f2c, None, 2, Csse, SSE, XmmMem64, Mmx)
T("cvtpi2pd", 2, 0x660f2a, None, 2, Csse2, SSE, MmxMem, Xmm)
T("cvtpd2pi", 2, 0x660f2d, None, 2, Csse2, SSE, XmmMem, Mmx)
T("cvttpd2pi", 2, 0x660f2c, None, 2, Csse2, SSE, XmmMem, Mmx)
// Compares: the predicate forms carry the predicate as a trailing byte.
#define SSE_CMP4(pred, val)                                                     \
  T("cmp" pred "ps", 2, 0x0fc2, val, 2, Csse, SSE | ImmExt, XmmMem, Xmm)       \
  T("cmp" pred "ss", 2, 0xf30fc2, val, 2, Csse, SSE | ImmExt, XmmMem32, Xmm)   \
  T("cmp" pred "pd", 2, 0x660fc2, val, 2, Csse2, SSE | ImmExt, XmmMem, Xmm)
SSE_CMP4("eq", 0) SSE_CMP4("lt", 1) SSE_CMP4("le", 2) SSE_CMP4("unord", 3)
SSE_CMP4("neq", 4) SSE_CMP4("nlt", 5) SSE_CMP4("nle", 6) SSE_CMP4("ord", 7)
#define SSE_CMPSD(pred, val) T("cmp" pred "sd", 2, 0xf20fc2, val, 2, Csse2, SSE | ImmExt, XmmMem64, Xmm)
SSE_CMPSD("eq", 0) SSE_CMPSD("lt", 1) SSE_CMPSD("le", 2) SSE_CMPSD("unord", 3)
SSE_CMPSD("neq", 4) SSE_CMPSD("nlt", 5) SSE_CMPSD("nle", 6) SSE_CMPSD("ord", 7)
T("cmpps", 3, 0x0fc2, None, 2, Csse, SSE, imm8, XmmMem, Xmm)
T("cmpss", 3, 0xf30fc2, None, 2, Csse, SSE, imm8, XmmMem32, Xmm)
T("cmppd", 3, 0x660fc2, None, 2, Csse2, SSE, imm8, XmmMem, Xmm)
// cmpsd and movsd are both string instructions and SSE2 instructions.
// "dword ptr" names the size the mnemonic implies.
T("cmpsd", 0, 0xa7, None, 1, C0, Size32 | IsString | RepPrefixOk | OnlyL, NoOp)
T("cmpsd", 2, 0xa7, None, 1, C0, Size32 | IsString | RepPrefixOk | OnlyL, Mem | dword | esseg, Mem | dword)
T("cmpsd", 3, 0xf20fc2, None, 2, Csse2, SSE, imm8, XmmMem64, Xmm)
T("movsd", 0, 0xa5, None, 1, C0, Size32 | IsString | RepPrefixOk | OnlyL, NoOp)
T("movsd", 2, 0xa5, None, 1, C0, Size32 | IsString | RepPrefixOk | OnlyL, Mem | dword, Mem | dword | esseg)
SSE_MOVE_S("movsd", 0xf20f10, 0xf20f11, Csse2, XmmMem64)
// Moves between general, MMX and SSE registers.
T("movd", 2, 0x0f6e, None, 2, Cmmx, Modrm | IgnoreSize | NoSuf, reg32 | reg64 | dword | Mem, Mmx)
T("movd", 2, 0x0f7e, None, 2, Cmmx, Modrm | IgnoreSize | NoSuf, Mmx, reg32 | reg64 | dword | Mem)
T("movd", 2, 0x660f6e, None, 2, Csse2, Modrm | IgnoreSize | NoSuf, reg32 | reg64 | dword | Mem, Xmm)
T("movd", 2, 0x660f7e, None, 2, Csse2, Modrm | IgnoreSize | NoSuf, Xmm, reg32 | reg64 | dword | Mem)
T("movq", 2, 0xa0, None, 1, C64, D | W | Size64 | NoSuf, disp64 | unspecified | qword, acc | qword)
T("movq", 2, 0x88, None, 1, C64, D | W | Modrm | CheckRegSize | Size64 | NoSuf | HLEPrefixRelease, reg64, reg64 | qword | Mem)
T("movq", 2, 0xc6, 0, 1, C64, W | Modrm | Size64 | NoSuf | HLEPrefixRelease, imm32s, reg64 | qword | Mem)
T("movq", 2, 0xb0, None, 1, C64, W | ShortForm | Size64 | NoSuf, imm64, reg64)
T("movq", 2, 0x8c, None, 1, C64, Modrm | Size64 | NoSuf, sreg2 | sreg3, reg64 | Mem)
T("movq", 2, 0x8e, None, 1, C64, Modrm | Size64 | NoSuf, reg64 | Mem, sreg2 | sreg3)
T("movq", 2, 0x0f20, None, 2, C64, D | Modrm | IgnoreSize | NoRex64 | NoSuf, control, reg64 | regmem)
T("movq", 2, 0x0f21, None, 2, C64, D | Modrm | IgnoreSize | NoRex64 | NoSuf, debug, reg64 | regmem)
T("movq", 2, 0xf30f7e, None, 2, Csse2, SSE | S, XmmMem64, Xmm)
T("movq", 2, 0x660fd6, None, 2, Csse2, SSE, Xmm, XmmMem64)
T("movq", 2, 0x660f6e, None, 2, Csse2 | C64, Modrm | NoSuf | Rex64, reg64, Xmm)
T("movq", 2, 0x660f7e, None, 2, Csse2 | C64, Modrm | NoSuf | Rex64, Xmm, reg64 | regmem)
T("movq", 2, 0x0f6f, None, 2, Cmmx, SSE | S, MmxMem, Mmx)
T("movq", 2, 0x0f7f, None, 2, Cmmx, SSE, Mmx, MmxMem)
T("movq", 2, 0x0f6e, None, 2, Cmmx | C64, Modrm | NoSuf | Rex64, reg64, Mmx)
T("movq", 2, 0x0f7e, None, 2, Cmmx | C64, Modrm | NoSuf | Rex64, Mmx, reg64 | regmem)
T("movdq2q", 2, 0xf20fd6, None, 2, Csse2, SSE, Xmm, Mmx)
T("movq2dq", 2, 0xf30fd6, None, 2, Csse2, SSE, Mmx, Xmm)
T("maskmovdqu", 2, 0x660ff7, None, 2, Csse2, SSE, Xmm, Xmm)
T("maskmovq", 2, 0x0ff7, None, 2, Csse | Ca3dnowa, SSE, Mmx, Mmx)
T("movntq", 2, 0x0fe7, None, 2, Csse | Ca3dnowa, SSE, Mmx, qword | Mem)
T("emms", 0, 0x0f77, None, 2, Cmmx, NoSuf, NoOp)
// Integer operations with an MMX and an SSE2 form.
#define PINT(n, op)                                                       \
  T(n, 2, 0x0f00 + op, None, 2, Cmmx, SSE, MmxMem, Mmx)                   \
  T(n, 2, 0x660f00 + op, None, 2, Csse2, SSE, XmmMem, Xmm)
#define PINT_SSE(n, op, cpu)                                               \
  T(n, 2, 0x0f00 + op, None, 2, cpu | Ca3dnowa, SSE, MmxMem, Mmx)          \
  T(n, 2, 0x660f00 + op, None, 2, Csse2, SSE, XmmMem, Xmm)
PINT("packssdw", 0x6b) PINT("packsswb", 0x63) PINT("packuswb", 0x67)
PINT("paddb", 0xfc) PINT("paddw", 0xfd) PINT("paddd", 0xfe)
T("paddq", 2, 0x0fd4, None, 2, Csse2, SSE, MmxMem, Mmx)
T("paddq", 2, 0x660fd4, None, 2, Csse2, SSE, XmmMem, Xmm)
PINT("paddsb", 0xec) PINT("paddsw", 0xed) PINT("paddusb", 0xdc) PINT("paddusw", 0xdd)
PINT("pand", 0xdb) PINT("pandn", 0xdf)
PINT("pcmpeqb", 0x74) PINT("pcmpeqw", 0x75) PINT("pcmpeqd", 0x76)
PINT("pcmpgtb", 0x64) PINT("pcmpgtw", 0x65) PINT("pcmpgtd", 0x66)
PINT("pmaddwd", 0xf5) PINT("pmulhw", 0xe5) PINT("pmullw", 0xd5) PINT("por", 0xeb)
PINT("psubb", 0xf8) PINT("psubw", 0xf9) PINT("psubd", 0xfa)
T("psubq", 2, 0x0ffb, None, 2, Csse2, SSE, MmxMem, Mmx)
T("psubq", 2, 0x660ffb, None, 2, Csse2, SSE, XmmMem, Xmm)
PINT("psubsb", 0xe8) PINT("psubsw", 0xe9) PINT("psubusb", 0xd8) PINT("psubusw", 0xd9)
PINT("punpckhbw", 0x68) PINT("punpckhwd", 0x69) PINT("punpckhdq", 0x6a)
// The MMX low-half unpacks read 32 bits of memory.
#define PUNPCKL(n, op)                                                        \
  T(n, 2, 0x0f00 + op, None, 2, Cmmx, SSE, regmmx | dword | qword | Mem, Mmx) \
  T(n, 2, 0x660f00 + op, None, 2, Csse2, SSE, XmmMem, Xmm)
PUNPCKL("punpcklbw", 0x60) PUNPCKL("punpcklwd", 0x61) PUNPCKL("punpckldq", 0x62)
#undef PUNPCKL
PINT("pxor", 0xef)
PINT_SSE("pavgb", 0xe0, Csse) PINT_SSE("pavgw", 0xe3, Csse)
PINT_SSE("pmaxsw", 0xee, Csse) PINT_SSE("pmaxub", 0xde, Csse)
PINT_SSE("pminsw", 0xea, Csse) PINT_SSE("pminub", 0xda, Csse)
PINT_SSE("pmulhuw", 0xe4, Csse) PINT_SSE("psadbw", 0xf6, Csse)
T("pmuludq", 2, 0x0ff4, None, 2, Csse2, SSE, MmxMem, Mmx)
T("pmuludq", 2, 0x660ff4, None, 2, Csse2, SSE, XmmMem, Xmm)
T("punpckhqdq", 2, 0x660f6d, None, 2, Csse2, SSE, XmmMem, Xmm)
T("punpcklqdq", 2, 0x660f6c, None, 2, Csse2, SSE, XmmMem, Xmm)
#define PSHIFT(n, op, immop, ext)                                          \
  PINT(n, op)                                                               \
  T(n, 2, 0x0f00 + immop, ext, 2, Cmmx, SSE, imm8, Mmx)                     \
  T(n, 2, 0x660f00 + immop, ext, 2, Csse2, SSE, imm8, Xmm)
PSHIFT("psllw", 0xf1, 0x71, 6) PSHIFT("pslld", 0xf2, 0x72, 6) PSHIFT("psllq", 0xf3, 0x73, 6)
PSHIFT("psraw", 0xe1, 0x71, 4) PSHIFT("psrad", 0xe2, 0x72, 4)
PSHIFT("psrlw", 0xd1, 0x71, 2) PSHIFT("psrld", 0xd2, 0x72, 2) PSHIFT("psrlq", 0xd3, 0x73, 2)
T("pslldq", 2, 0x660f73, 7, 2, Csse2, SSE, imm8, Xmm)
T("psrldq", 2, 0x660f73, 3, 2, Csse2, SSE, imm8, Xmm)
// ---- SSE3 and later.
T("addsubpd", 2, 0x660fd0, None, 2, Csse3, SSE, XmmMem, Xmm)
T("addsubps", 2, 0xf20fd0, None, 2, Csse3, SSE, XmmMem, Xmm)
T("haddpd", 2, 0x660f7c, None, 2, Csse3, SSE, XmmMem, Xmm)
T("haddps", 2, 0xf20f7c, None, 2, Csse3, SSE, XmmMem, Xmm)
T("hsubpd", 2, 0x660f7d, None, 2, Csse3, SSE, XmmMem, Xmm)
T("hsubps", 2, 0xf20f7d, None, 2, Csse3, SSE, XmmMem, Xmm)
T("lddqu", 2, 0xf20ff0, None, 2, Csse3, SSE, xmmword | Mem, Xmm)
// The registers are implied; the size of the address register is the
// address size.
T("monitor", 3, 0x0f01, 0xc8, 2, Csse3 | Cno64, ImmExt | AddrPrefixOp0 | IgnoreSize | NoSuf, reg16 | reg32, reg32, reg32)
T("monitor", 3, 0x0f01, 0xc8, 2, Csse3 | C64, ImmExt | AddrPrefixOp0 | IgnoreSize | NoSuf | NoRex64, reg32 | reg64, reg32, reg32)
T("monitor", 3, 0x0f01, 0xc8, 2, Csse3 | C64, ImmExt | AddrPrefixOp0 | IgnoreSize | NoSuf | NoRex64, reg64, reg64, reg64)
T("monitor", 0, 0x0f01, 0xc8, 2, Csse3, ImmExt | NoSuf, NoOp)
T("mwait", 2, 0x0f01, 0xc9, 2, Csse3, ImmExt | IgnoreSize | NoSuf, reg32, reg32)
T("mwait", 2, 0x0f01, 0xc9, 2, Csse3 | C64, ImmExt | IgnoreSize | NoSuf | NoRex64, reg64, reg64)
T("mwait", 0, 0x0f01, 0xc9, 2, Csse3, ImmExt | NoSuf, NoOp)
#define SSSE3(n, op)                                                        \
  T(n, 2, 0x0f3800 + op, None, 3, Cssse3, SSE, MmxMem, Mmx)                 \
  T(n, 2, 0x660f3800 + op, None, 3, Cssse3, SSE, XmmMem, Xmm)
SSSE3("phaddw", 0x01) SSSE3("phaddd", 0x02) SSSE3("phaddsw", 0x03) SSSE3("phsubw", 0x05)
SSSE3("phsubd", 0x06) SSSE3("phsubsw", 0x07) SSSE3("pmaddubsw", 0x04) SSSE3("pmulhrsw", 0x0b)
SSSE3("pshufb", 0x00) SSSE3("psignb", 0x08) SSSE3("psignw", 0x09) SSSE3("psignd", 0x0a)
T("palignr", 3, 0x0f3a0f, None, 3, Cssse3, SSE, imm8, MmxMem, Mmx)
T("palignr", 3, 0x660f3a0f, None, 3, Cssse3, SSE, imm8, XmmMem, Xmm)
SSSE3("pabsb", 0x1c) SSSE3("pabsw", 0x1d) SSSE3("pabsd", 0x1e)
#define SSE41(n, op, mem) T(n, 2, 0x660f3800 + op, None, 3, Csse4_1, SSE, mem, Xmm)
#define SSE41I(n, op, mem) T(n, 3, 0x660f3a00 + op, None, 3, Csse4_1, SSE, imm8, mem, Xmm)
#define SSE41V(n, op)                                                               \
  T(n, 3, 0x660f3800 + op, None, 3, Csse4_1, SSE | FirstXmm0, Xmm, XmmMem, Xmm)     \
  T(n, 2, 0x660f3800 + op, None, 3, Csse4_1, SSE, XmmMem, Xmm)
SSE41I("blendpd", 0x0d, XmmMem) SSE41I("blendps", 0x0c, XmmMem)
SSE41V("blendvpd", 0x15) SSE41V("blendvps", 0x14)
SSE41I("dppd", 0x41, XmmMem) SSE41I("dpps", 0x40, XmmMem)
T("extractps", 3, 0x660f3a17, None, 3, Csse4_1, Modrm | IgnoreSize | NoSuf, imm8, Xmm, reg32 | reg64 | dword | Mem)
SSE41I("insertps", 0x21, XmmMem32)
SSE41I("mpsadbw", 0x42, XmmMem) SSE41("packusdw", 0x2b, XmmMem)
SSE41V("pblendvb", 0x10) SSE41I("pblendw", 0x0e, XmmMem) SSE41("pcmpeqq", 0x29, XmmMem)
T("pextrb", 3, 0x660f3a14, None, 3, Csse4_1, Modrm | IgnoreSize | NoSuf, imm8, Xmm, reg32 | reg64 | byte | Mem)
T("pextrd", 3, 0x660f3a16, None, 3, Csse4_1, Modrm | IgnoreSize | NoSuf, imm8, Xmm, reg32 | dword | Mem)
T("pextrq", 3, 0x660f3a16, None, 3, Csse4_1 | C64, Modrm | IgnoreSize | NoSuf | Rex64, imm8, Xmm, reg64 | qword | Mem)
SSE41("phminposuw", 0x41, XmmMem)
T("pinsrb", 3, 0x660f3a20, None, 3, Csse4_1, Modrm | IgnoreSize | NoSuf, imm8, reg32 | reg64 | byte | Mem, Xmm)
T("pinsrd", 3, 0x660f3a22, None, 3, Csse4_1, Modrm | IgnoreSize | NoSuf, imm8, reg32 | dword | Mem, Xmm)
T("pinsrq", 3, 0x660f3a22, None, 3, Csse4_1 | C64, Modrm | IgnoreSize | NoSuf | Rex64, imm8, reg64 | qword | Mem, Xmm)
SSE41("pmaxsb", 0x3c, XmmMem) SSE41("pmaxsd", 0x3d, XmmMem) SSE41("pmaxud", 0x3f, XmmMem)
SSE41("pmaxuw", 0x3e, XmmMem) SSE41("pminsb", 0x38, XmmMem) SSE41("pminsd", 0x39, XmmMem)
SSE41("pminud", 0x3b, XmmMem) SSE41("pminuw", 0x3a, XmmMem)
SSE41("pmovsxbw", 0x20, XmmMem64) SSE41("pmovsxbd", 0x21, XmmMem32) SSE41("pmovsxbq", 0x22, regxmm | word | Mem)
SSE41("pmovsxwd", 0x23, XmmMem64) SSE41("pmovsxwq", 0x24, XmmMem32) SSE41("pmovsxdq", 0x25, XmmMem64)
SSE41("pmovzxbw", 0x30, XmmMem64) SSE41("pmovzxbd", 0x31, XmmMem32) SSE41("pmovzxbq", 0x32, regxmm | word | Mem)
SSE41("pmovzxwd", 0x33, XmmMem64) SSE41("pmovzxwq", 0x34, XmmMem32) SSE41("pmovzxdq", 0x35, XmmMem64)
SSE41("pmuldq", 0x28, XmmMem) SSE41("pmulld", 0x40, XmmMem) SSE41("ptest", 0x17, XmmMem)
SSE41I("roundpd", 0x09, XmmMem) SSE41I("roundps", 0x08, XmmMem)
SSE41I("roundsd", 0x0b, XmmMem64) SSE41I("roundss", 0x0a, XmmMem32)
T("pcmpgtq", 2, 0x660f3837, None, 3, Csse4_2, SSE, XmmMem, Xmm)
T("pcmpestri", 3, 0x660f3a61, None, 3, Csse4_2, SSE, imm8, XmmMem, Xmm)
T("pcmpestrm", 3, 0x660f3a60, None, 3, Csse4_2, SSE, imm8, XmmMem, Xmm)
T("pcmpistri", 3, 0x660f3a63, None, 3, Csse4_2, SSE, imm8, XmmMem, Xmm)
T("pcmpistrm", 3, 0x660f3a62, None, 3, Csse4_2, SSE, imm8, XmmMem, Xmm)
T("crc32", 2, 0xf20f38f1, None, 3, Csse4_2, Modrm | WLQ, reg16 | reg32 | reg64 | word | dword | qword | Mem, reg32 | reg64)
T("crc32", 2, 0xf20f38f0, None, 3, Csse4_2, Modrm | No_wSuf | No_lSuf | No_sSuf | No_qSuf | No_ldSuf, reg8 | byte | Mem, reg32)
T("crc32", 2, 0xf20f38f0, None, 3, Csse4_2 | C64, Modrm | Rex64 | No_wSuf | No_lSuf | No_sSuf | No_qSuf | No_ldSuf, reg8 | byte | Mem, reg64)
T("pclmulqdq", 3, 0x660f3a44, None, 3, Cpclmul, SSE, imm8, XmmMem, Xmm)
T("pclmullqlqdq", 2, 0x660f3a44, 0x00, 3, Cpclmul, SSE | ImmExt, XmmMem, Xmm)
T("pclmulhqlqdq", 2, 0x660f3a44, 0x01, 3, Cpclmul, SSE | ImmExt, XmmMem, Xmm)
T("pclmullqhqdq", 2, 0x660f3a44, 0x10, 3, Cpclmul, SSE | ImmExt, XmmMem, Xmm)
T("pclmulhqhqdq", 2, 0x660f3a44, 0x11, 3, Cpclmul, SSE | ImmExt, XmmMem, Xmm)
T("aesdec", 2, 0x660f38de, None, 3, Caes, SSE, XmmMem, Xmm)
T("aesdeclast", 2, 0x660f38df, None, 3, Caes, SSE, XmmMem, Xmm)
T("aesenc", 2, 0x660f38dc, None, 3, Caes, SSE, XmmMem, Xmm)
T("aesenclast", 2, 0x660f38dd, None, 3, Caes, SSE, XmmMem, Xmm)
T("aesimc", 2, 0x660f38db, None, 3, Caes, SSE, XmmMem, Xmm)
T("aeskeygenassist", 3, 0x660f3adf, None, 3, Caes, SSE, imm8, XmmMem, Xmm)
T("sha1rnds4", 3, 0x0f3acc, None, 3, Csha, SSE, imm8, XmmMem, Xmm)
T("sha1nexte", 2, 0x0f38c8, None, 3, Csha, SSE, XmmMem, Xmm)
T("sha1msg1", 2, 0x0f38c9, None, 3, Csha, SSE, XmmMem, Xmm)
T("sha1msg2", 2, 0x0f38ca, None, 3, Csha, SSE, XmmMem, Xmm)
T("sha256rnds2", 3, 0x0f38cb, None, 3, Csha, SSE | FirstXmm0, Xmm, XmmMem, Xmm)
T("sha256rnds2", 2, 0x0f38cb, None, 3, Csha, SSE, XmmMem, Xmm)
T("sha256msg1", 2, 0x0f38cc, None, 3, Csha, SSE, XmmMem, Xmm)
T("sha256msg2", 2, 0x0f38cd, None, 3, Csha, SSE, XmmMem, Xmm)

// ---- AVX, AVX2, FMA, BMI and BMI2 (VEX-encoded).
T("vaddps", 3, 0x58, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vaddps", 3, 0x58, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vaddpd", 3, 0x6658, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vaddpd", 3, 0x6658, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vaddss", 3, 0xf358, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem32, Xmm, Xmm)
T("vaddsd", 3, 0xf258, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem64, Xmm, Xmm)
T("vmulps", 3, 0x59, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vmulps", 3, 0x59, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vmulpd", 3, 0x6659, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vmulpd", 3, 0x6659, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vmulss", 3, 0xf359, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem32, Xmm, Xmm)
T("vmulsd", 3, 0xf259, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem64, Xmm, Xmm)
T("vsubps", 3, 0x5c, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vsubps", 3, 0x5c, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vsubpd", 3, 0x665c, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vsubpd", 3, 0x665c, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vsubss", 3, 0xf35c, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem32, Xmm, Xmm)
T("vsubsd", 3, 0xf25c, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem64, Xmm, Xmm)
T("vminps", 3, 0x5d, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vminps", 3, 0x5d, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vminpd", 3, 0x665d, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vminpd", 3, 0x665d, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vminss", 3, 0xf35d, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem32, Xmm, Xmm)
T("vminsd", 3, 0xf25d, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem64, Xmm, Xmm)
T("vdivps", 3, 0x5e, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vdivps", 3, 0x5e, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vdivpd", 3, 0x665e, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vdivpd", 3, 0x665e, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vdivss", 3, 0xf35e, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem32, Xmm, Xmm)
T("vdivsd", 3, 0xf25e, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem64, Xmm, Xmm)
T("vmaxps", 3, 0x5f, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vmaxps", 3, 0x5f, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vmaxpd", 3, 0x665f, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vmaxpd", 3, 0x665f, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vmaxss", 3, 0xf35f, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem32, Xmm, Xmm)
T("vmaxsd", 3, 0xf25f, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem64, Xmm, Xmm)
T("vandps", 3, 0x54, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vandps", 3, 0x54, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vandpd", 3, 0x6654, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vandpd", 3, 0x6654, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vandnps", 3, 0x55, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vandnps", 3, 0x55, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vandnpd", 3, 0x6655, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vandnpd", 3, 0x6655, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vorps", 3, 0x56, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vorps", 3, 0x56, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vorpd", 3, 0x6656, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vorpd", 3, 0x6656, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vxorps", 3, 0x57, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vxorps", 3, 0x57, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vxorpd", 3, 0x6657, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vxorpd", 3, 0x6657, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vunpcklps", 3, 0x14, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vunpcklps", 3, 0x14, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vunpcklpd", 3, 0x6614, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vunpcklpd", 3, 0x6614, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vunpckhps", 3, 0x15, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vunpckhps", 3, 0x15, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vunpckhpd", 3, 0x6615, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vunpckhpd", 3, 0x6615, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vaddsubps", 3, 0xf2d0, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vaddsubps", 3, 0xf2d0, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vaddsubpd", 3, 0x66d0, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vaddsubpd", 3, 0x66d0, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vhaddps", 3, 0xf27c, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vhaddps", 3, 0xf27c, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vhaddpd", 3, 0x667c, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vhaddpd", 3, 0x667c, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vhsubps", 3, 0xf27d, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vhsubps", 3, 0xf27d, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vhsubpd", 3, 0x667d, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vhsubpd", 3, 0x667d, None, 1, Cavx, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vsqrtss", 3, 0xf351, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem32, Xmm, Xmm)
T("vsqrtsd", 3, 0xf251, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem64, Xmm, Xmm)
T("vsqrtps", 2, 0x51, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vsqrtps", 2, 0x51, None, 1, Cavx, VEX | Vex256, YmmMem, Ymm)
T("vsqrtpd", 2, 0x6651, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vsqrtpd", 2, 0x6651, None, 1, Cavx, VEX | Vex256, YmmMem, Ymm)
T("vmovaps", 2, 0x28, None, 1, Cavx, VEX | Vex128 | S, XmmMem, Xmm)
T("vmovaps", 2, 0x29, None, 1, Cavx, VEX | Vex128, Xmm, XmmMem)
T("vmovaps", 2, 0x28, None, 1, Cavx, VEX | Vex256 | S, YmmMem, Ymm)
T("vmovaps", 2, 0x29, None, 1, Cavx, VEX | Vex256, Ymm, YmmMem)
T("vmovups", 2, 0x10, None, 1, Cavx, VEX | Vex128 | S, XmmMem, Xmm)
T("vmovups", 2, 0x11, None, 1, Cavx, VEX | Vex128, Xmm, XmmMem)
T("vmovups", 2, 0x10, None, 1, Cavx, VEX | Vex256 | S, YmmMem, Ymm)
T("vmovups", 2, 0x11, None, 1, Cavx, VEX | Vex256, Ymm, YmmMem)
T("vmovapd", 2, 0x6628, None, 1, Cavx, VEX | Vex128 | S, XmmMem, Xmm)
T("vmovapd", 2, 0x6629, None, 1, Cavx, VEX | Vex128, Xmm, XmmMem)
T("vmovapd", 2, 0x6628, None, 1, Cavx, VEX | Vex256 | S, YmmMem, Ymm)
T("vmovapd", 2, 0x6629, None, 1, Cavx, VEX | Vex256, Ymm, YmmMem)
T("vmovupd", 2, 0x6610, None, 1, Cavx, VEX | Vex128 | S, XmmMem, Xmm)
T("vmovupd", 2, 0x6611, None, 1, Cavx, VEX | Vex128, Xmm, XmmMem)
T("vmovupd", 2, 0x6610, None, 1, Cavx, VEX | Vex256 | S, YmmMem, Ymm)
T("vmovupd", 2, 0x6611, None, 1, Cavx, VEX | Vex256, Ymm, YmmMem)
T("vmovdqa", 2, 0x666f, None, 1, Cavx, VEX | Vex128 | S, XmmMem, Xmm)
T("vmovdqa", 2, 0x667f, None, 1, Cavx, VEX | Vex128, Xmm, XmmMem)
T("vmovdqa", 2, 0x666f, None, 1, Cavx, VEX | Vex256 | S, YmmMem, Ymm)
T("vmovdqa", 2, 0x667f, None, 1, Cavx, VEX | Vex256, Ymm, YmmMem)
T("vmovdqu", 2, 0xf36f, None, 1, Cavx, VEX | Vex128 | S, XmmMem, Xmm)
T("vmovdqu", 2, 0xf37f, None, 1, Cavx, VEX | Vex128, Xmm, XmmMem)
T("vmovdqu", 2, 0xf36f, None, 1, Cavx, VEX | Vex256 | S, YmmMem, Ymm)
T("vmovdqu", 2, 0xf37f, None, 1, Cavx, VEX | Vex256, Ymm, YmmMem)
T("vmovss", 2, 0xf310, None, 1, Cavx, VEX | VexScalar, dword | Mem, Xmm)
T("vmovss", 2, 0xf311, None, 1, Cavx, VEX | VexScalar, Xmm, dword | Mem)
T("vmovss", 3, 0xf310, None, 1, Cavx, VEX | VexScalar | VexNDS | S, Xmm, Xmm, Xmm)
T("vmovss", 3, 0xf311, None, 1, Cavx, VEX | VexScalar | VexNDS, Xmm, Xmm, Xmm | regmem)
T("vmovsd", 2, 0xf210, None, 1, Cavx, VEX | VexScalar, qword | Mem, Xmm)
T("vmovsd", 2, 0xf211, None, 1, Cavx, VEX | VexScalar, Xmm, qword | Mem)
T("vmovsd", 3, 0xf210, None, 1, Cavx, VEX | VexScalar | VexNDS | S, Xmm, Xmm, Xmm)
T("vmovsd", 3, 0xf211, None, 1, Cavx, VEX | VexScalar | VexNDS, Xmm, Xmm, Xmm | regmem)
T("vmovd", 2, 0x666e, None, 1, Cavx, VEX | Vex128, reg32 | dword | Mem, Xmm)
T("vmovd", 2, 0x667e, None, 1, Cavx, VEX | Vex128, Xmm, reg32 | dword | Mem)
T("vmovq", 2, 0xf37e, None, 1, Cavx, VEX | Vex128, XmmMem64, Xmm)
T("vmovq", 2, 0x66d6, None, 1, Cavx, VEX | Vex128, Xmm, XmmMem64)
T("vmovq", 2, 0x666e, None, 1, Cavx | C64, VEX | Vex128 | VexW1, reg64, Xmm)
T("vmovq", 2, 0x667e, None, 1, Cavx | C64, VEX | Vex128 | VexW1, Xmm, reg64 | regmem)
T("vzeroupper", 0, 0x77, None, 1, Cavx, Vex128 | NoSuf, NoOp)
T("vzeroall", 0, 0x77, None, 1, Cavx, Vex256 | NoSuf, NoOp)
T("vucomiss", 2, 0x2e, None, 1, Cavx, VEX | VexScalar, XmmMem32, Xmm)
T("vucomisd", 2, 0x662e, None, 1, Cavx, VEX | VexScalar, XmmMem64, Xmm)
T("vcomiss", 2, 0x2f, None, 1, Cavx, VEX | VexScalar, XmmMem32, Xmm)
T("vcomisd", 2, 0x662f, None, 1, Cavx, VEX | VexScalar, XmmMem64, Xmm)
T("vcvttsd2si", 2, 0xf22c, None, 1, Cavx, Modrm | VexScalar | LQ | ToDword | ToQword, XmmMem64, reg32 | reg64)
T("vcvtsd2si", 2, 0xf22d, None, 1, Cavx, Modrm | VexScalar | LQ | ToDword | ToQword, XmmMem64, reg32 | reg64)
T("vcvttss2si", 2, 0xf32c, None, 1, Cavx, Modrm | VexScalar | LQ | ToDword | ToQword, XmmMem32, reg32 | reg64)
T("vcvtss2si", 2, 0xf32d, None, 1, Cavx, Modrm | VexScalar | LQ | ToDword | ToQword, XmmMem32, reg32 | reg64)
T("vcvtsi2sd", 3, 0xf22a, None, 1, Cavx, Modrm | VexScalar | VexNDS | LQ, reg32 | reg64 | dword | qword | Mem, Xmm, Xmm)
T("vcvtsi2ss", 3, 0xf32a, None, 1, Cavx, Modrm | VexScalar | VexNDS | LQ, reg32 | reg64 | dword | qword | Mem, Xmm, Xmm)
T("vcvtss2sd", 3, 0xf35a, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem32, Xmm, Xmm)
T("vcvtsd2ss", 3, 0xf25a, None, 1, Cavx, VEX | VexScalar | VexNDS, XmmMem64, Xmm, Xmm)
T("vcvtdq2ps", 2, 0x5b, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vcvtdq2ps", 2, 0x5b, None, 1, Cavx, VEX | Vex256, YmmMem, Ymm)
T("vcvtps2dq", 2, 0x665b, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vcvtps2dq", 2, 0x665b, None, 1, Cavx, VEX | Vex256, YmmMem, Ymm)
T("vcvttps2dq", 2, 0xf35b, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vcvttps2dq", 2, 0xf35b, None, 1, Cavx, VEX | Vex256, YmmMem, Ymm)
T("vmovmskps", 2, 0x50, None, 1, Cavx, Modrm | Vex128 | IgnoreSize | LQ, Xmm, reg32 | reg64)
T("vmovmskps", 2, 0x50, None, 1, Cavx, Modrm | Vex256 | IgnoreSize | LQ, Ymm, reg32 | reg64)
T("vpmovmskb", 2, 0x66d7, None, 1, Cavx, Modrm | Vex128 | IgnoreSize | LQ, Xmm, reg32 | reg64)
T("vpmovmskb", 2, 0x66d7, None, 1, Cavx2, Modrm | Vex256 | IgnoreSize | LQ, Ymm, reg32 | reg64)
T("vshufps", 4, 0xc6, None, 1, Cavx, VEX | Vex128 | VexNDS, imm8, XmmMem, Xmm, Xmm)
T("vshufps", 4, 0xc6, None, 1, Cavx, VEX | Vex256 | VexNDS, imm8, YmmMem, Ymm, Ymm)
T("vshufpd", 4, 0x66c6, None, 1, Cavx, VEX | Vex128 | VexNDS, imm8, XmmMem, Xmm, Xmm)
T("vshufpd", 4, 0x66c6, None, 1, Cavx, VEX | Vex256 | VexNDS, imm8, YmmMem, Ymm, Ymm)
T("vpaddb", 3, 0x66fc, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpaddb", 3, 0x66fc, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpaddw", 3, 0x66fd, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpaddw", 3, 0x66fd, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpaddd", 3, 0x66fe, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpaddd", 3, 0x66fe, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpaddq", 3, 0x66d4, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpaddq", 3, 0x66d4, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpsubb", 3, 0x66f8, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsubb", 3, 0x66f8, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpsubw", 3, 0x66f9, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsubw", 3, 0x66f9, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpsubd", 3, 0x66fa, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsubd", 3, 0x66fa, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpsubq", 3, 0x66fb, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsubq", 3, 0x66fb, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpand", 3, 0x66db, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpand", 3, 0x66db, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpandn", 3, 0x66df, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpandn", 3, 0x66df, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpor", 3, 0x66eb, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpor", 3, 0x66eb, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpxor", 3, 0x66ef, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpxor", 3, 0x66ef, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpcmpeqb", 3, 0x6674, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpcmpeqb", 3, 0x6674, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpcmpeqw", 3, 0x6675, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpcmpeqw", 3, 0x6675, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpcmpeqd", 3, 0x6676, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpcmpeqd", 3, 0x6676, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpcmpgtb", 3, 0x6664, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpcmpgtb", 3, 0x6664, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpcmpgtw", 3, 0x6665, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpcmpgtw", 3, 0x6665, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpcmpgtd", 3, 0x6666, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpcmpgtd", 3, 0x6666, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpmullw", 3, 0x66d5, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpmullw", 3, 0x66d5, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpmulhw", 3, 0x66e5, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpmulhw", 3, 0x66e5, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpmulhuw", 3, 0x66e4, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpmulhuw", 3, 0x66e4, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpmuludq", 3, 0x66f4, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpmuludq", 3, 0x66f4, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpmaddwd", 3, 0x66f5, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpmaddwd", 3, 0x66f5, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpaddsb", 3, 0x66ec, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpaddsb", 3, 0x66ec, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpaddsw", 3, 0x66ed, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpaddsw", 3, 0x66ed, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpaddusb", 3, 0x66dc, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpaddusb", 3, 0x66dc, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpaddusw", 3, 0x66dd, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpaddusw", 3, 0x66dd, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpsubsb", 3, 0x66e8, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsubsb", 3, 0x66e8, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpsubsw", 3, 0x66e9, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsubsw", 3, 0x66e9, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpsubusb", 3, 0x66d8, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsubusb", 3, 0x66d8, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpsubusw", 3, 0x66d9, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsubusw", 3, 0x66d9, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpmaxsw", 3, 0x66ee, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpmaxsw", 3, 0x66ee, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpmaxub", 3, 0x66de, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpmaxub", 3, 0x66de, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpminsw", 3, 0x66ea, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpminsw", 3, 0x66ea, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpminub", 3, 0x66da, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpminub", 3, 0x66da, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpavgb", 3, 0x66e0, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpavgb", 3, 0x66e0, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpavgw", 3, 0x66e3, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpavgw", 3, 0x66e3, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpsadbw", 3, 0x66f6, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsadbw", 3, 0x66f6, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpacksswb", 3, 0x6663, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpacksswb", 3, 0x6663, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpackssdw", 3, 0x666b, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpackssdw", 3, 0x666b, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpackuswb", 3, 0x6667, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpackuswb", 3, 0x6667, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpunpcklbw", 3, 0x6660, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpunpcklbw", 3, 0x6660, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpunpcklwd", 3, 0x6661, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpunpcklwd", 3, 0x6661, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpunpckldq", 3, 0x6662, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpunpckldq", 3, 0x6662, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpunpckhbw", 3, 0x6668, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpunpckhbw", 3, 0x6668, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpunpckhwd", 3, 0x6669, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpunpckhwd", 3, 0x6669, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpunpckhdq", 3, 0x666a, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpunpckhdq", 3, 0x666a, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpunpcklqdq", 3, 0x666c, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpunpcklqdq", 3, 0x666c, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpunpckhqdq", 3, 0x666d, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpunpckhqdq", 3, 0x666d, None, 1, Cavx2, VEX | Vex256 | VexNDS, YmmMem, Ymm, Ymm)
T("vpshufb", 3, 0x6600, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpshufb", 3, 0x6600, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpmulld", 3, 0x6640, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpmulld", 3, 0x6640, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpmuldq", 3, 0x6628, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpmuldq", 3, 0x6628, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpcmpeqq", 3, 0x6629, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpcmpeqq", 3, 0x6629, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpcmpgtq", 3, 0x6637, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpcmpgtq", 3, 0x6637, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpackusdw", 3, 0x662b, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpackusdw", 3, 0x662b, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpminsb", 3, 0x6638, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpminsb", 3, 0x6638, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpminsd", 3, 0x6639, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpminsd", 3, 0x6639, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpminuw", 3, 0x663a, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpminuw", 3, 0x663a, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpminud", 3, 0x663b, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpminud", 3, 0x663b, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpmaxsb", 3, 0x663c, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpmaxsb", 3, 0x663c, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpmaxsd", 3, 0x663d, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpmaxsd", 3, 0x663d, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpmaxuw", 3, 0x663e, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpmaxuw", 3, 0x663e, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpmaxud", 3, 0x663f, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpmaxud", 3, 0x663f, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpsignb", 3, 0x6608, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpsignb", 3, 0x6608, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpsignw", 3, 0x6609, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpsignw", 3, 0x6609, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpsignd", 3, 0x660a, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpsignd", 3, 0x660a, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vphaddw", 3, 0x6601, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vphaddw", 3, 0x6601, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vphaddd", 3, 0x6602, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vphaddd", 3, 0x6602, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpmaddubsw", 3, 0x6604, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpmaddubsw", 3, 0x6604, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpmulhrsw", 3, 0x660b, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F38, XmmMem, Xmm, Xmm)
T("vpmulhrsw", 3, 0x660b, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38, YmmMem, Ymm, Ymm)
T("vpsllw", 3, 0x66f1, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsllw", 3, 0x66f1, None, 1, Cavx2, VEX | Vex256 | VexNDS, XmmMem, Ymm, Ymm)
T("vpsllw", 3, 0x6671, 6, 1, Cavx, VEX | Vex128 | VexNDD, imm8, Xmm, Xmm)
T("vpsllw", 3, 0x6671, 6, 1, Cavx2, VEX | Vex256 | VexNDD, imm8, Ymm, Ymm)
T("vpslld", 3, 0x66f2, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpslld", 3, 0x66f2, None, 1, Cavx2, VEX | Vex256 | VexNDS, XmmMem, Ymm, Ymm)
T("vpslld", 3, 0x6672, 6, 1, Cavx, VEX | Vex128 | VexNDD, imm8, Xmm, Xmm)
T("vpslld", 3, 0x6672, 6, 1, Cavx2, VEX | Vex256 | VexNDD, imm8, Ymm, Ymm)
T("vpsllq", 3, 0x66f3, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsllq", 3, 0x66f3, None, 1, Cavx2, VEX | Vex256 | VexNDS, XmmMem, Ymm, Ymm)
T("vpsllq", 3, 0x6673, 6, 1, Cavx, VEX | Vex128 | VexNDD, imm8, Xmm, Xmm)
T("vpsllq", 3, 0x6673, 6, 1, Cavx2, VEX | Vex256 | VexNDD, imm8, Ymm, Ymm)
T("vpsraw", 3, 0x66e1, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsraw", 3, 0x66e1, None, 1, Cavx2, VEX | Vex256 | VexNDS, XmmMem, Ymm, Ymm)
T("vpsraw", 3, 0x6671, 4, 1, Cavx, VEX | Vex128 | VexNDD, imm8, Xmm, Xmm)
T("vpsraw", 3, 0x6671, 4, 1, Cavx2, VEX | Vex256 | VexNDD, imm8, Ymm, Ymm)
T("vpsrad", 3, 0x66e2, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsrad", 3, 0x66e2, None, 1, Cavx2, VEX | Vex256 | VexNDS, XmmMem, Ymm, Ymm)
T("vpsrad", 3, 0x6672, 4, 1, Cavx, VEX | Vex128 | VexNDD, imm8, Xmm, Xmm)
T("vpsrad", 3, 0x6672, 4, 1, Cavx2, VEX | Vex256 | VexNDD, imm8, Ymm, Ymm)
T("vpsrlw", 3, 0x66d1, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsrlw", 3, 0x66d1, None, 1, Cavx2, VEX | Vex256 | VexNDS, XmmMem, Ymm, Ymm)
T("vpsrlw", 3, 0x6671, 2, 1, Cavx, VEX | Vex128 | VexNDD, imm8, Xmm, Xmm)
T("vpsrlw", 3, 0x6671, 2, 1, Cavx2, VEX | Vex256 | VexNDD, imm8, Ymm, Ymm)
T("vpsrld", 3, 0x66d2, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsrld", 3, 0x66d2, None, 1, Cavx2, VEX | Vex256 | VexNDS, XmmMem, Ymm, Ymm)
T("vpsrld", 3, 0x6672, 2, 1, Cavx, VEX | Vex128 | VexNDD, imm8, Xmm, Xmm)
T("vpsrld", 3, 0x6672, 2, 1, Cavx2, VEX | Vex256 | VexNDD, imm8, Ymm, Ymm)
T("vpsrlq", 3, 0x66d3, None, 1, Cavx, VEX | Vex128 | VexNDS, XmmMem, Xmm, Xmm)
T("vpsrlq", 3, 0x66d3, None, 1, Cavx2, VEX | Vex256 | VexNDS, XmmMem, Ymm, Ymm)
T("vpsrlq", 3, 0x6673, 2, 1, Cavx, VEX | Vex128 | VexNDD, imm8, Xmm, Xmm)
T("vpsrlq", 3, 0x6673, 2, 1, Cavx2, VEX | Vex256 | VexNDD, imm8, Ymm, Ymm)
T("vpslldq", 3, 0x6673, 7, 1, Cavx, VEX | Vex128 | VexNDD, imm8, Xmm, Xmm)
T("vpslldq", 3, 0x6673, 7, 1, Cavx2, VEX | Vex256 | VexNDD, imm8, Ymm, Ymm)
T("vpsrldq", 3, 0x6673, 3, 1, Cavx, VEX | Vex128 | VexNDD, imm8, Xmm, Xmm)
T("vpsrldq", 3, 0x6673, 3, 1, Cavx2, VEX | Vex256 | VexNDD, imm8, Ymm, Ymm)
T("vpabsb", 2, 0x661c, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem, Xmm)
T("vpabsb", 2, 0x661c, None, 1, Cavx2, VEX | Vex256 | Map0F38, YmmMem, Ymm)
T("vpabsw", 2, 0x661d, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem, Xmm)
T("vpabsw", 2, 0x661d, None, 1, Cavx2, VEX | Vex256 | Map0F38, YmmMem, Ymm)
T("vpabsd", 2, 0x661e, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem, Xmm)
T("vpabsd", 2, 0x661e, None, 1, Cavx2, VEX | Vex256 | Map0F38, YmmMem, Ymm)
T("vpshufd", 3, 0x6670, None, 1, Cavx, VEX | Vex128, imm8, XmmMem, Xmm)
T("vpshufd", 3, 0x6670, None, 1, Cavx2, VEX | Vex256, imm8, YmmMem, Ymm)
T("vpshufhw", 3, 0xf370, None, 1, Cavx, VEX | Vex128, imm8, XmmMem, Xmm)
T("vpshufhw", 3, 0xf370, None, 1, Cavx2, VEX | Vex256, imm8, YmmMem, Ymm)
T("vpshuflw", 3, 0xf270, None, 1, Cavx, VEX | Vex128, imm8, XmmMem, Xmm)
T("vpshuflw", 3, 0xf270, None, 1, Cavx2, VEX | Vex256, imm8, YmmMem, Ymm)
T("vpalignr", 4, 0x660f, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F3A, imm8, XmmMem, Xmm, Xmm)
T("vpalignr", 4, 0x660f, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F3A, imm8, YmmMem, Ymm, Ymm)
T("vpblendd", 4, 0x6602, None, 1, Cavx2, VEX | Vex128 | VexNDS | Map0F3A | VexW0, imm8, XmmMem, Xmm, Xmm)
T("vpblendd", 4, 0x6602, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F3A | VexW0, imm8, YmmMem, Ymm, Ymm)
T("vptest", 2, 0x6617, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem, Xmm)
T("vptest", 2, 0x6617, None, 1, Cavx, VEX | Vex256 | Map0F38, YmmMem, Ymm)
T("vpmovzxbw", 2, 0x6630, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem64, Xmm)
T("vpmovzxbw", 2, 0x6630, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem, Ymm)
T("vpmovzxbd", 2, 0x6631, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem32, Xmm)
T("vpmovzxbd", 2, 0x6631, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem64, Ymm)
T("vpmovzxwd", 2, 0x6633, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem64, Xmm)
T("vpmovzxwd", 2, 0x6633, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem, Ymm)
T("vpmovzxdq", 2, 0x6635, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem64, Xmm)
T("vpmovzxdq", 2, 0x6635, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem, Ymm)
T("vpmovsxbw", 2, 0x6620, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem64, Xmm)
T("vpmovsxbw", 2, 0x6620, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem, Ymm)
T("vpmovsxbd", 2, 0x6621, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem32, Xmm)
T("vpmovsxbd", 2, 0x6621, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem64, Ymm)
T("vpmovsxwd", 2, 0x6623, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem64, Xmm)
T("vpmovsxwd", 2, 0x6623, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem, Ymm)
T("vpmovsxdq", 2, 0x6625, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem64, Xmm)
T("vpmovsxdq", 2, 0x6625, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem, Ymm)
T("vpextrd", 3, 0x6616, None, 1, Cavx, VEX | Vex128 | Map0F3A | VexW0, imm8, Xmm, reg32 | dword | Mem)
T("vpextrq", 3, 0x6616, None, 1, Cavx | C64, VEX | Vex128 | Map0F3A | VexW1, imm8, Xmm, reg64 | qword | Mem)
T("vpinsrd", 4, 0x6622, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F3A | VexW0, imm8, reg32 | dword | Mem, Xmm, Xmm)
T("vpinsrq", 4, 0x6622, None, 1, Cavx | C64, VEX | Vex128 | VexNDS | Map0F3A | VexW1, imm8, reg64 | qword | Mem, Xmm, Xmm)
T("vextractps", 3, 0x6617, None, 1, Cavx, VEX | Vex128 | Map0F3A, imm8, Xmm, reg32 | dword | Mem)
T("vinsertps", 4, 0x6621, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F3A, imm8, XmmMem32, Xmm, Xmm)
T("vbroadcastss", 2, 0x6618, None, 1, Cavx, VEX | Vex128 | Map0F38 | VexW0, dword | Mem, Xmm)
T("vbroadcastss", 2, 0x6618, None, 1, Cavx, VEX | Vex256 | Map0F38 | VexW0, dword | Mem, Ymm)
T("vbroadcastss", 2, 0x6618, None, 1, Cavx2, VEX | Vex128 | Map0F38 | VexW0, Xmm, Xmm)
T("vbroadcastss", 2, 0x6618, None, 1, Cavx2, VEX | Vex256 | Map0F38 | VexW0, Xmm, Ymm)
T("vbroadcastsd", 2, 0x6619, None, 1, Cavx, VEX | Vex256 | Map0F38 | VexW0, qword | Mem, Ymm)
T("vbroadcastsd", 2, 0x6619, None, 1, Cavx2, VEX | Vex256 | Map0F38 | VexW0, Xmm, Ymm)
T("vpbroadcastb", 2, 0x6678, None, 1, Cavx2, VEX | Vex128 | Map0F38 | VexW0, Xmm | byte | Mem, Xmm)
T("vpbroadcastb", 2, 0x6678, None, 1, Cavx2, VEX | Vex256 | Map0F38 | VexW0, Xmm | byte | Mem, Ymm)
T("vpbroadcastw", 2, 0x6679, None, 1, Cavx2, VEX | Vex128 | Map0F38 | VexW0, Xmm | word | Mem, Xmm)
T("vpbroadcastw", 2, 0x6679, None, 1, Cavx2, VEX | Vex256 | Map0F38 | VexW0, Xmm | word | Mem, Ymm)
T("vpbroadcastd", 2, 0x6658, None, 1, Cavx2, VEX | Vex128 | Map0F38 | VexW0, Xmm | dword | Mem, Xmm)
T("vpbroadcastd", 2, 0x6658, None, 1, Cavx2, VEX | Vex256 | Map0F38 | VexW0, Xmm | dword | Mem, Ymm)
T("vpbroadcastq", 2, 0x6659, None, 1, Cavx2, VEX | Vex128 | Map0F38 | VexW0, Xmm | qword | Mem, Xmm)
T("vpbroadcastq", 2, 0x6659, None, 1, Cavx2, VEX | Vex256 | Map0F38 | VexW0, Xmm | qword | Mem, Ymm)
T("vextracti128", 3, 0x6639, None, 1, Cavx2, VEX | Vex256 | Map0F3A | VexW0, imm8, Ymm, Xmm | xmmword | Mem)
T("vextractf128", 3, 0x6619, None, 1, Cavx, VEX | Vex256 | Map0F3A | VexW0, imm8, Ymm, Xmm | xmmword | Mem)
T("vinserti128", 4, 0x6638, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F3A | VexW0, imm8, XmmMem, Ymm, Ymm)
T("vinsertf128", 4, 0x6618, None, 1, Cavx, VEX | Vex256 | VexNDS | Map0F3A | VexW0, imm8, XmmMem, Ymm, Ymm)
T("vperm2i128", 4, 0x6646, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F3A | VexW0, imm8, YmmMem, Ymm, Ymm)
T("vperm2f128", 4, 0x6606, None, 1, Cavx, VEX | Vex256 | VexNDS | Map0F3A | VexW0, imm8, YmmMem, Ymm, Ymm)
T("vpermq", 3, 0x6600, None, 1, Cavx2, VEX | Vex256 | Map0F3A | VexW1, imm8, YmmMem, Ymm)
T("vpermpd", 3, 0x6601, None, 1, Cavx2, VEX | Vex256 | Map0F3A | VexW1, imm8, YmmMem, Ymm)
T("vpermd", 3, 0x6636, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vpermps", 3, 0x6616, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfmadd132ps", 3, 0x6698, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfmadd132ps", 3, 0x6698, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfmadd132pd", 3, 0x6698, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfmadd132pd", 3, 0x6698, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfmadd132ss", 3, 0x6699, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfmadd132sd", 3, 0x6699, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("vfmadd213ps", 3, 0x66a8, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfmadd213ps", 3, 0x66a8, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfmadd213pd", 3, 0x66a8, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfmadd213pd", 3, 0x66a8, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfmadd213ss", 3, 0x66a9, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfmadd213sd", 3, 0x66a9, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("vfmadd231ps", 3, 0x66b8, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfmadd231ps", 3, 0x66b8, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfmadd231pd", 3, 0x66b8, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfmadd231pd", 3, 0x66b8, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfmadd231ss", 3, 0x66b9, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfmadd231sd", 3, 0x66b9, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
#define FMA_PACKED(name, op)                                                                     \
  T(name "ps", 3, 0x6600 | op, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm) \
  T(name "ps", 3, 0x6600 | op, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm) \
  T(name "pd", 3, 0x6600 | op, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm) \
  T(name "pd", 3, 0x6600 | op, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
FMA_PACKED("vfmaddsub132", 0x96) FMA_PACKED("vfmaddsub213", 0xa6) FMA_PACKED("vfmaddsub231", 0xb6)
FMA_PACKED("vfmsubadd132", 0x97) FMA_PACKED("vfmsubadd213", 0xa7) FMA_PACKED("vfmsubadd231", 0xb7)
#undef FMA_PACKED
T("vfmsub132ps", 3, 0x669a, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfmsub132ps", 3, 0x669a, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfmsub132pd", 3, 0x669a, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfmsub132pd", 3, 0x669a, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfmsub132ss", 3, 0x669b, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfmsub132sd", 3, 0x669b, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("vfmsub213ps", 3, 0x66aa, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfmsub213ps", 3, 0x66aa, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfmsub213pd", 3, 0x66aa, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfmsub213pd", 3, 0x66aa, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfmsub213ss", 3, 0x66ab, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfmsub213sd", 3, 0x66ab, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("vfmsub231ps", 3, 0x66ba, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfmsub231ps", 3, 0x66ba, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfmsub231pd", 3, 0x66ba, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfmsub231pd", 3, 0x66ba, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfmsub231ss", 3, 0x66bb, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfmsub231sd", 3, 0x66bb, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("vfnmadd132ps", 3, 0x669c, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfnmadd132ps", 3, 0x669c, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfnmadd132pd", 3, 0x669c, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfnmadd132pd", 3, 0x669c, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfnmadd132ss", 3, 0x669d, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfnmadd132sd", 3, 0x669d, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("vfnmadd213ps", 3, 0x66ac, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfnmadd213ps", 3, 0x66ac, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfnmadd213pd", 3, 0x66ac, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfnmadd213pd", 3, 0x66ac, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfnmadd213ss", 3, 0x66ad, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfnmadd213sd", 3, 0x66ad, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("vfnmadd231ps", 3, 0x66bc, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfnmadd231ps", 3, 0x66bc, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfnmadd231pd", 3, 0x66bc, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfnmadd231pd", 3, 0x66bc, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfnmadd231ss", 3, 0x66bd, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfnmadd231sd", 3, 0x66bd, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("vfnmsub132ps", 3, 0x669e, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfnmsub132ps", 3, 0x669e, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfnmsub132pd", 3, 0x669e, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfnmsub132pd", 3, 0x669e, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfnmsub132ss", 3, 0x669f, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfnmsub132sd", 3, 0x669f, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("vfnmsub213ps", 3, 0x66ae, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfnmsub213ps", 3, 0x66ae, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfnmsub213pd", 3, 0x66ae, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfnmsub213pd", 3, 0x66ae, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfnmsub213ss", 3, 0x66af, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfnmsub213sd", 3, 0x66af, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("vfnmsub231ps", 3, 0x66be, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vfnmsub231ps", 3, 0x66be, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vfnmsub231pd", 3, 0x66be, None, 1, Cfma, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vfnmsub231pd", 3, 0x66be, None, 1, Cfma, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vfnmsub231ss", 3, 0x66bf, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW0, XmmMem32, Xmm, Xmm)
T("vfnmsub231sd", 3, 0x66bf, None, 1, Cfma, VEX | VexScalar | VexNDS | Map0F38 | VexW1, XmmMem64, Xmm, Xmm)
T("andn", 3, 0xf2, None, 1, Cbmi, Modrm | Vex128 | VexNDS | Map0F38 | LQ, reg32 | reg64 | dword | qword | Mem, reg32 | reg64, reg32 | reg64)
T("shlx", 3, 0x66f7, None, 1, Cbmi2, Modrm | Vex128 | VexNDS | Map0F38 | LQ, reg32 | reg64, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("sarx", 3, 0xf3f7, None, 1, Cbmi2, Modrm | Vex128 | VexNDS | Map0F38 | LQ, reg32 | reg64, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("shrx", 3, 0xf2f7, None, 1, Cbmi2, Modrm | Vex128 | VexNDS | Map0F38 | LQ, reg32 | reg64, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("bzhi", 3, 0xf5, None, 1, Cbmi2, Modrm | Vex128 | VexNDS | Map0F38 | LQ, reg32 | reg64, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("bextr", 3, 0xf7, None, 1, Cbmi, Modrm | Vex128 | VexNDS | Map0F38 | LQ, reg32 | reg64, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("pdep", 3, 0xf2f5, None, 1, Cbmi2, Modrm | Vex128 | VexNDS | Map0F38 | LQ, reg32 | reg64 | dword | qword | Mem, reg32 | reg64, reg32 | reg64)
T("pext", 3, 0xf3f5, None, 1, Cbmi2, Modrm | Vex128 | VexNDS | Map0F38 | LQ, reg32 | reg64 | dword | qword | Mem, reg32 | reg64, reg32 | reg64)
T("mulx", 3, 0xf2f6, None, 1, Cbmi2, Modrm | Vex128 | VexNDS | Map0F38 | LQ, reg32 | reg64 | dword | qword | Mem, reg32 | reg64, reg32 | reg64)
T("rorx", 3, 0xf2f0, None, 1, Cbmi2, Modrm | Vex128 | Map0F3A | LQ, imm8, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("blsr", 2, 0xf3, 1, 1, Cbmi, Modrm | Vex128 | VexNDD | Map0F38 | LQ, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("blsmsk", 2, 0xf3, 2, 1, Cbmi, Modrm | Vex128 | VexNDD | Map0F38 | LQ, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("blsi", 2, 0xf3, 3, 1, Cbmi, Modrm | Vex128 | VexNDD | Map0F38 | LQ, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("vcvtdq2pd", 2, 0xf3e6, None, 1, Cavx, VEX | Vex128, XmmMem64, Xmm)
T("vcvtdq2pd", 2, 0xf3e6, None, 1, Cavx, VEX | Vex256, XmmMem, Ymm)
T("vcvtps2pd", 2, 0x5a, None, 1, Cavx, VEX | Vex128, XmmMem64, Xmm)
T("vcvtps2pd", 2, 0x5a, None, 1, Cavx, VEX | Vex256, XmmMem, Ymm)
T("vcvtpd2ps", 2, 0x665a, None, 1, Cavx, VEX | Vex128, Xmm, Xmm)
T("vcvtpd2ps", 2, 0x665a, None, 1, Cavx, VEX | Vex256, Ymm, Xmm)
T("vcvtpd2ps", 2, 0x665a, None, 1, Cavx, VEX | Vex128 | IntelSyntax, xmmword | Mem, Xmm)
T("vcvtpd2ps", 2, 0x665a, None, 1, Cavx, VEX | Vex256 | IntelSyntax, ymmword | Mem, Xmm)
T("vcvtpd2psx", 2, 0x665a, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vcvtpd2psy", 2, 0x665a, None, 1, Cavx, VEX | Vex256, YmmMem, Xmm)
T("vcvttpd2dq", 2, 0x66e6, None, 1, Cavx, VEX | Vex128, Xmm, Xmm)
T("vcvttpd2dq", 2, 0x66e6, None, 1, Cavx, VEX | Vex256, Ymm, Xmm)
T("vcvttpd2dq", 2, 0x66e6, None, 1, Cavx, VEX | Vex128 | IntelSyntax, xmmword | Mem, Xmm)
T("vcvttpd2dq", 2, 0x66e6, None, 1, Cavx, VEX | Vex256 | IntelSyntax, ymmword | Mem, Xmm)
T("vcvttpd2dqx", 2, 0x66e6, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vcvttpd2dqy", 2, 0x66e6, None, 1, Cavx, VEX | Vex256, YmmMem, Xmm)
T("vcvtpd2dq", 2, 0xf2e6, None, 1, Cavx, VEX | Vex128, Xmm, Xmm)
T("vcvtpd2dq", 2, 0xf2e6, None, 1, Cavx, VEX | Vex256, Ymm, Xmm)
T("vcvtpd2dq", 2, 0xf2e6, None, 1, Cavx, VEX | Vex128 | IntelSyntax, xmmword | Mem, Xmm)
T("vcvtpd2dq", 2, 0xf2e6, None, 1, Cavx, VEX | Vex256 | IntelSyntax, ymmword | Mem, Xmm)
T("vcvtpd2dqx", 2, 0xf2e6, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vcvtpd2dqy", 2, 0xf2e6, None, 1, Cavx, VEX | Vex256, YmmMem, Xmm)
T("vroundps", 3, 0x6608, None, 1, Cavx, VEX | Vex128 | Map0F3A, imm8, XmmMem, Xmm)
T("vroundps", 3, 0x6608, None, 1, Cavx, VEX | Vex256 | Map0F3A, imm8, YmmMem, Ymm)
T("vroundpd", 3, 0x6609, None, 1, Cavx, VEX | Vex128 | Map0F3A, imm8, XmmMem, Xmm)
T("vroundpd", 3, 0x6609, None, 1, Cavx, VEX | Vex256 | Map0F3A, imm8, YmmMem, Ymm)
T("vroundss", 4, 0x660a, None, 1, Cavx, VEX | VexScalar | VexNDS | Map0F3A, imm8, XmmMem32, Xmm, Xmm)
T("vroundsd", 4, 0x660b, None, 1, Cavx, VEX | VexScalar | VexNDS | Map0F3A, imm8, XmmMem64, Xmm, Xmm)
T("vblendps", 4, 0x660c, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F3A, imm8, XmmMem, Xmm, Xmm)
T("vblendps", 4, 0x660c, None, 1, Cavx, VEX | Vex256 | VexNDS | Map0F3A, imm8, YmmMem, Ymm, Ymm)
T("vblendpd", 4, 0x660d, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F3A, imm8, XmmMem, Xmm, Xmm)
T("vblendpd", 4, 0x660d, None, 1, Cavx, VEX | Vex256 | VexNDS | Map0F3A, imm8, YmmMem, Ymm, Ymm)
T("vpblendw", 4, 0x660e, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F3A, imm8, XmmMem, Xmm, Xmm)
T("vpblendw", 4, 0x660e, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F3A, imm8, YmmMem, Ymm, Ymm)
T("vmovddup", 2, 0xf212, None, 1, Cavx, VEX | Vex128, XmmMem64, Xmm)
T("vmovddup", 2, 0xf212, None, 1, Cavx, VEX | Vex256, YmmMem, Ymm)
T("vmovshdup", 2, 0xf316, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vmovshdup", 2, 0xf316, None, 1, Cavx, VEX | Vex256, YmmMem, Ymm)
T("vmovsldup", 2, 0xf312, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vmovsldup", 2, 0xf312, None, 1, Cavx, VEX | Vex256, YmmMem, Ymm)
T("vmovlps", 3, 0x12, None, 1, Cavx, VEX | Vex128 | VexNDS, qword | Mem, Xmm, Xmm)
T("vmovlps", 2, 0x13, None, 1, Cavx, VEX | Vex128, Xmm, qword | Mem)
T("vmovhps", 3, 0x16, None, 1, Cavx, VEX | Vex128 | VexNDS, qword | Mem, Xmm, Xmm)
T("vmovhps", 2, 0x17, None, 1, Cavx, VEX | Vex128, Xmm, qword | Mem)
T("vmovlpd", 3, 0x6612, None, 1, Cavx, VEX | Vex128 | VexNDS, qword | Mem, Xmm, Xmm)
T("vmovlpd", 2, 0x6613, None, 1, Cavx, VEX | Vex128, Xmm, qword | Mem)
T("vmovhpd", 3, 0x6616, None, 1, Cavx, VEX | Vex128 | VexNDS, qword | Mem, Xmm, Xmm)
T("vmovhpd", 2, 0x6617, None, 1, Cavx, VEX | Vex128, Xmm, qword | Mem)
T("vmovhlps", 3, 0x12, None, 1, Cavx, VEX | Vex128 | VexNDS, Xmm, Xmm, Xmm)
T("vmovlhps", 3, 0x16, None, 1, Cavx, VEX | Vex128 | VexNDS, Xmm, Xmm, Xmm)
T("vpextrb", 3, 0x6614, None, 1, Cavx, VEX | Vex128 | Map0F3A | VexW0, imm8, Xmm, reg32 | reg64 | byte | Mem)
T("vpextrw", 3, 0x66c5, None, 1, Cavx, Modrm | Vex128 | IgnoreSize | LQ, imm8, Xmm, reg32 | reg64)
T("vpextrw", 3, 0x6615, None, 1, Cavx, VEX | Vex128 | Map0F3A, imm8, Xmm, word | Mem)
T("vpinsrb", 4, 0x6620, None, 1, Cavx, VEX | Vex128 | VexNDS | Map0F3A | VexW0, imm8, reg32 | byte | Mem, Xmm, Xmm)
T("vpinsrw", 4, 0x66c4, None, 1, Cavx, VEX | Vex128 | VexNDS, imm8, reg32 | word | Mem, Xmm, Xmm)
T("vrcpps", 2, 0x53, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vrcpps", 2, 0x53, None, 1, Cavx, VEX | Vex256, YmmMem, Ymm)
T("vrsqrtps", 2, 0x52, None, 1, Cavx, VEX | Vex128, XmmMem, Xmm)
T("vrsqrtps", 2, 0x52, None, 1, Cavx, VEX | Vex256, YmmMem, Ymm)
T("vpsllvd", 3, 0x6647, None, 1, Cavx2, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vpsllvd", 3, 0x6647, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vpsllvq", 3, 0x6647, None, 1, Cavx2, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vpsllvq", 3, 0x6647, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vpsrlvd", 3, 0x6645, None, 1, Cavx2, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vpsrlvd", 3, 0x6645, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vpsrlvq", 3, 0x6645, None, 1, Cavx2, VEX | Vex128 | VexNDS | Map0F38 | VexW1, XmmMem, Xmm, Xmm)
T("vpsrlvq", 3, 0x6645, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38 | VexW1, YmmMem, Ymm, Ymm)
T("vpsravd", 3, 0x6646, None, 1, Cavx2, VEX | Vex128 | VexNDS | Map0F38 | VexW0, XmmMem, Xmm, Xmm)
T("vpsravd", 3, 0x6646, None, 1, Cavx2, VEX | Vex256 | VexNDS | Map0F38 | VexW0, YmmMem, Ymm, Ymm)
T("vpmovzxbq", 2, 0x6632, None, 1, Cavx, VEX | Vex128 | Map0F38, regxmm | word | Mem, Xmm)
T("vpmovzxbq", 2, 0x6632, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem32, Ymm)
T("vpmovzxwq", 2, 0x6634, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem32, Xmm)
T("vpmovzxwq", 2, 0x6634, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem64, Ymm)
T("vpmovsxbq", 2, 0x6622, None, 1, Cavx, VEX | Vex128 | Map0F38, regxmm | word | Mem, Xmm)
T("vpmovsxbq", 2, 0x6622, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem32, Ymm)
T("vpmovsxwq", 2, 0x6624, None, 1, Cavx, VEX | Vex128 | Map0F38, XmmMem32, Xmm)
T("vpmovsxwq", 2, 0x6624, None, 1, Cavx2, VEX | Vex256 | Map0F38, XmmMem64, Ymm)
T("vcmpeqps", 3, 0xc2, 0, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpeqps", 3, 0xc2, 0, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpeqpd", 3, 0x66c2, 0, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpeqpd", 3, 0x66c2, 0, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpeqss", 3, 0xf3c2, 0, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpeqsd", 3, 0xf2c2, 0, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpltps", 3, 0xc2, 1, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpltps", 3, 0xc2, 1, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpltpd", 3, 0x66c2, 1, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpltpd", 3, 0x66c2, 1, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpltss", 3, 0xf3c2, 1, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpltsd", 3, 0xf2c2, 1, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpleps", 3, 0xc2, 2, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpleps", 3, 0xc2, 2, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmplepd", 3, 0x66c2, 2, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmplepd", 3, 0x66c2, 2, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpless", 3, 0xf3c2, 2, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmplesd", 3, 0xf2c2, 2, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpunordps", 3, 0xc2, 3, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpunordps", 3, 0xc2, 3, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpunordpd", 3, 0x66c2, 3, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpunordpd", 3, 0x66c2, 3, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpunordss", 3, 0xf3c2, 3, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpunordsd", 3, 0xf2c2, 3, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpneqps", 3, 0xc2, 4, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpneqps", 3, 0xc2, 4, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpneqpd", 3, 0x66c2, 4, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpneqpd", 3, 0x66c2, 4, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpneqss", 3, 0xf3c2, 4, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpneqsd", 3, 0xf2c2, 4, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpnltps", 3, 0xc2, 5, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpnltps", 3, 0xc2, 5, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpnltpd", 3, 0x66c2, 5, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpnltpd", 3, 0x66c2, 5, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpnltss", 3, 0xf3c2, 5, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpnltsd", 3, 0xf2c2, 5, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpnleps", 3, 0xc2, 6, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpnleps", 3, 0xc2, 6, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpnlepd", 3, 0x66c2, 6, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpnlepd", 3, 0x66c2, 6, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpnless", 3, 0xf3c2, 6, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpnlesd", 3, 0xf2c2, 6, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpordps", 3, 0xc2, 7, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpordps", 3, 0xc2, 7, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpordpd", 3, 0x66c2, 7, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpordpd", 3, 0x66c2, 7, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpordss", 3, 0xf3c2, 7, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpordsd", 3, 0xf2c2, 7, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpeq_uqps", 3, 0xc2, 8, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpeq_uqps", 3, 0xc2, 8, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpeq_uqpd", 3, 0x66c2, 8, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpeq_uqpd", 3, 0x66c2, 8, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpeq_uqss", 3, 0xf3c2, 8, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpeq_uqsd", 3, 0xf2c2, 8, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpngeps", 3, 0xc2, 9, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpngeps", 3, 0xc2, 9, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpngepd", 3, 0x66c2, 9, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpngepd", 3, 0x66c2, 9, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpngess", 3, 0xf3c2, 9, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpngesd", 3, 0xf2c2, 9, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpngtps", 3, 0xc2, 10, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpngtps", 3, 0xc2, 10, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpngtpd", 3, 0x66c2, 10, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpngtpd", 3, 0x66c2, 10, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpngtss", 3, 0xf3c2, 10, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpngtsd", 3, 0xf2c2, 10, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpfalseps", 3, 0xc2, 11, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpfalseps", 3, 0xc2, 11, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpfalsepd", 3, 0x66c2, 11, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpfalsepd", 3, 0x66c2, 11, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpfalsess", 3, 0xf3c2, 11, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpfalsesd", 3, 0xf2c2, 11, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpneq_oqps", 3, 0xc2, 12, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpneq_oqps", 3, 0xc2, 12, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpneq_oqpd", 3, 0x66c2, 12, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpneq_oqpd", 3, 0x66c2, 12, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpneq_oqss", 3, 0xf3c2, 12, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpneq_oqsd", 3, 0xf2c2, 12, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpgeps", 3, 0xc2, 13, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpgeps", 3, 0xc2, 13, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpgepd", 3, 0x66c2, 13, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpgepd", 3, 0x66c2, 13, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpgess", 3, 0xf3c2, 13, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpgesd", 3, 0xf2c2, 13, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmpgtps", 3, 0xc2, 14, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpgtps", 3, 0xc2, 14, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpgtpd", 3, 0x66c2, 14, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmpgtpd", 3, 0x66c2, 14, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmpgtss", 3, 0xf3c2, 14, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmpgtsd", 3, 0xf2c2, 14, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
T("vcmptrueps", 3, 0xc2, 15, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmptrueps", 3, 0xc2, 15, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmptruepd", 3, 0x66c2, 15, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)
T("vcmptruepd", 3, 0x66c2, 15, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)
T("vcmptruess", 3, 0xf3c2, 15, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm)
T("vcmptruesd", 3, 0xf2c2, 15, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
// The predicates that only the VEX and EVEX forms have.
#define VCMP(pred, imm)                                                                          \
  T("vcmp" pred "ps", 3, 0xc2, imm, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)      \
  T("vcmp" pred "ps", 3, 0xc2, imm, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)      \
  T("vcmp" pred "pd", 3, 0x66c2, imm, 1, Cavx, VEX | Vex128 | VexNDS | ImmExt, XmmMem, Xmm, Xmm)    \
  T("vcmp" pred "pd", 3, 0x66c2, imm, 1, Cavx, VEX | Vex256 | VexNDS | ImmExt, YmmMem, Ymm, Ymm)    \
  T("vcmp" pred "ss", 3, 0xf3c2, imm, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem32, Xmm, Xmm) \
  T("vcmp" pred "sd", 3, 0xf2c2, imm, 1, Cavx, VEX | VexScalar | VexNDS | ImmExt, XmmMem64, Xmm, Xmm)
VCMP("eq_os", 16) VCMP("lt_oq", 17) VCMP("le_oq", 18) VCMP("unord_s", 19)
VCMP("neq_us", 20) VCMP("nlt_uq", 21) VCMP("nle_uq", 22) VCMP("ord_s", 23)
VCMP("eq_us", 24) VCMP("nge_uq", 25) VCMP("ngt_uq", 26) VCMP("false_os", 27)
VCMP("neq_os", 28) VCMP("ge_oq", 29) VCMP("gt_oq", 30) VCMP("true_us", 31)
#undef VCMP
// Non-temporal moves.
T("vmovntps", 2, 0x2b, None, 1, Cavx, VEX | Vex128, Xmm, xmmword | Mem)
T("vmovntps", 2, 0x2b, None, 1, Cavx, VEX | Vex256, Ymm, ymmword | Mem)
T("vmovntpd", 2, 0x662b, None, 1, Cavx, VEX | Vex128, Xmm, xmmword | Mem)
T("vmovntpd", 2, 0x662b, None, 1, Cavx, VEX | Vex256, Ymm, ymmword | Mem)
T("vmovntdq", 2, 0x66e7, None, 1, Cavx, VEX | Vex128, Xmm, xmmword | Mem)
T("vmovntdq", 2, 0x66e7, None, 1, Cavx, VEX | Vex256, Ymm, ymmword | Mem)
T("vmovntdqa", 2, 0x662a, None, 1, Cavx, VEX | Vex128 | Map0F38, xmmword | Mem, Xmm)
T("vmovntdqa", 2, 0x662a, None, 1, Cavx2, VEX | Vex256 | Map0F38, ymmword | Mem, Ymm)
T("vcmpps", 4, 0xc2, None, 1, Cavx, VEX | Vex128 | VexNDS, imm8, XmmMem, Xmm, Xmm)
T("vcmpps", 4, 0xc2, None, 1, Cavx, VEX | Vex256 | VexNDS, imm8, YmmMem, Ymm, Ymm)
T("vcmppd", 4, 0x66c2, None, 1, Cavx, VEX | Vex128 | VexNDS, imm8, XmmMem, Xmm, Xmm)
T("vcmppd", 4, 0x66c2, None, 1, Cavx, VEX | Vex256 | VexNDS, imm8, YmmMem, Ymm, Ymm)
T("vcmpss", 4, 0xf3c2, None, 1, Cavx, VEX | VexScalar | VexNDS, imm8, XmmMem32, Xmm, Xmm)
T("vcmpsd", 4, 0xf2c2, None, 1, Cavx, VEX | VexScalar | VexNDS, imm8, XmmMem64, Xmm, Xmm)
// ---- System instructions and other extensions.
// The table register's pseudo-descriptor: "fword ptr" in Intel syntax.
T("lgdt", 1, 0x0f01, 2, 2, Ci286 | Cno64, Modrm | No_bSuf | No_sSuf | No_qSuf, Mem | anysize)
T("lgdt", 1, 0x0f01, 2, 2, C64, Modrm | No_bSuf | No_wSuf | No_lSuf | No_sSuf | NoRex64, Mem | anysize)
T("lidt", 1, 0x0f01, 3, 2, Ci286 | Cno64, Modrm | No_bSuf | No_sSuf | No_qSuf, Mem | anysize)
T("lidt", 1, 0x0f01, 3, 2, C64, Modrm | No_bSuf | No_wSuf | No_lSuf | No_sSuf | NoRex64, Mem | anysize)
T("sgdt", 1, 0x0f01, 0, 2, Ci286 | Cno64, Modrm | No_bSuf | No_sSuf | No_qSuf, Mem | anysize)
T("sgdt", 1, 0x0f01, 0, 2, C64, Modrm | No_bSuf | No_wSuf | No_lSuf | No_sSuf | NoRex64, Mem | anysize)
T("sidt", 1, 0x0f01, 1, 2, Ci286 | Cno64, Modrm | No_bSuf | No_sSuf | No_qSuf, Mem | anysize)
T("sidt", 1, 0x0f01, 1, 2, C64, Modrm | No_bSuf | No_wSuf | No_lSuf | No_sSuf | NoRex64, Mem | anysize)
T("lldt", 1, 0x0f00, 2, 2, Ci286, Modrm | IgnoreSize | NoSuf, reg16 | word | Mem)
T("ltr", 1, 0x0f00, 3, 2, Ci286, Modrm | IgnoreSize | NoSuf, reg16 | word | Mem)
// The stores of a selector or of the machine status word to memory are
// a word whatever the operand size.
T("sldt", 1, 0x0f00, 0, 2, Ci286, Modrm | WLQ, Reg)
T("sldt", 1, 0x0f00, 0, 2, Ci286, Modrm | IgnoreSize | WLQ, word | Mem)
T("str", 1, 0x0f00, 1, 2, Ci286, Modrm | WLQ, Reg)
T("str", 1, 0x0f00, 1, 2, Ci286, Modrm | IgnoreSize | WLQ, word | Mem)
T("verr", 1, 0x0f00, 4, 2, Ci286, Modrm | IgnoreSize | NoSuf, reg16 | word | Mem)
T("verw", 1, 0x0f00, 5, 2, Ci286, Modrm | IgnoreSize | NoSuf, reg16 | word | Mem)
T("lmsw", 1, 0x0f01, 6, 2, Ci286, Modrm | IgnoreSize | NoSuf, reg16 | word | Mem)
T("smsw", 1, 0x0f01, 4, 2, Ci286, Modrm | WLQ, Reg)
T("smsw", 1, 0x0f01, 4, 2, Ci286, Modrm | IgnoreSize | WLQ, word | Mem)
T("invlpg", 1, 0x0f01, 7, 2, Ci486, Modrm | IgnoreSize | NoSuf, Mem | anysize)
// The selector is a word whatever the destination; Intel syntax's "word
// ptr" on a wider destination leaves the size to the register.
T("lar", 2, 0x0f02, None, 2, Ci286, Modrm | Size32 | OnlyW | IntelSyntax, word | Mem, reg32)
T("lar", 2, 0x0f02, None, 2, C64, Modrm | IgnoreSize | NoSuf | Rex64 | IntelSyntax, word | Mem, reg64)
T("lar", 2, 0x0f02, None, 2, Ci286, Modrm | WLQ, reg16 | reg32 | reg64 | word | Mem, Reg)
T("lsl", 2, 0x0f03, None, 2, Ci286, Modrm | Size32 | OnlyW | IntelSyntax, word | Mem, reg32)
T("lsl", 2, 0x0f03, None, 2, C64, Modrm | IgnoreSize | NoSuf | Rex64 | IntelSyntax, word | Mem, reg64)
T("lsl", 2, 0x0f03, None, 2, Ci286, Modrm | WLQ, reg16 | reg32 | reg64 | word | Mem, Reg)
T("arpl", 2, 0x63, None, 1, Ci286 | Cno64, Modrm | IgnoreSize | NoSuf, reg16, reg16 | word | Mem)
T("clts", 0, 0x0f06, None, 2, Ci286, NoSuf, NoOp)
T("invd", 0, 0x0f08, None, 2, Ci486, NoSuf, NoOp)
T("wbinvd", 0, 0x0f09, None, 2, Ci486, NoSuf, NoOp)
T("wrmsr", 0, 0x0f30, None, 2, Ci586, NoSuf, NoOp)
T("rdmsr", 0, 0x0f32, None, 2, Ci586, NoSuf, NoOp)
T("rdpmc", 0, 0x0f33, None, 2, Ci686, NoSuf, NoOp)
T("sysenter", 0, 0x0f34, None, 2, Ci686, NoSuf, NoOp)
// sysexitq returns to 64-bit code (REX.W).
T("sysexit", 0, 0x0f35, None, 2, Ci686, NoSuf, NoOp)
T("sysexit", 0, 0x0f35, None, 2, Ci686, LQ, NoOp)
T("rsm", 0, 0x0faa, None, 2, Ci386, NoSuf, NoOp)
T("fxsave", 1, 0x0fae, 0, 2, Ci686, Modrm | NoSuf, Mem | anysize)
T("fxsave64", 1, 0x0fae, 0, 2, Ci686 | C64, Modrm | NoSuf | Rex64, Mem | anysize)
T("fxrstor", 1, 0x0fae, 1, 2, Ci686, Modrm | NoSuf, Mem | anysize)
T("fxrstor64", 1, 0x0fae, 1, 2, Ci686 | C64, Modrm | NoSuf | Rex64, Mem | anysize)
T("xsave", 1, 0x0fae, 4, 2, Cxsave, Modrm | NoSuf, Mem | anysize)
T("xsave64", 1, 0x0fae, 4, 2, Cxsave | C64, Modrm | NoSuf | Rex64, Mem | anysize)
T("xrstor", 1, 0x0fae, 5, 2, Cxsave, Modrm | NoSuf, Mem | anysize)
T("xrstor64", 1, 0x0fae, 5, 2, Cxsave | C64, Modrm | NoSuf | Rex64, Mem | anysize)
T("xsaveopt", 1, 0x0fae, 6, 2, Cxsaveopt, Modrm | NoSuf, Mem | anysize)
T("xsaveopt64", 1, 0x0fae, 6, 2, Cxsaveopt | C64, Modrm | NoSuf | Rex64, Mem | anysize)
T("xsavec", 1, 0x0fc7, 4, 2, Cxsavec, Modrm | NoSuf, Mem | anysize)
T("xsavec64", 1, 0x0fc7, 4, 2, Cxsavec | C64, Modrm | NoSuf | Rex64, Mem | anysize)
T("xsaves", 1, 0x0fc7, 5, 2, Cxsaves, Modrm | NoSuf, Mem | anysize)
T("xsaves64", 1, 0x0fc7, 5, 2, Cxsaves | C64, Modrm | NoSuf | Rex64, Mem | anysize)
T("xrstors", 1, 0x0fc7, 3, 2, Cxsaves, Modrm | NoSuf, Mem | anysize)
T("xrstors64", 1, 0x0fc7, 3, 2, Cxsaves | C64, Modrm | NoSuf | Rex64, Mem | anysize)
T("xgetbv", 0, 0x0f01d0, None, 3, Cxsave, NoSuf, NoOp)
T("xsetbv", 0, 0x0f01d1, None, 3, Cxsave, NoSuf, NoOp)
T("rdrand", 1, 0x0fc7, 6, 2, Crdrnd, Modrm | WLQ, Reg)
T("rdseed", 1, 0x0fc7, 7, 2, Crdseed, Modrm | WLQ, Reg)
T("rdpid", 1, 0xf30fc7, 7, 2, Crdpid | Cno64, Modrm | IgnoreSize | NoSuf, reg32)
T("rdpid", 1, 0xf30fc7, 7, 2, Crdpid | C64, Modrm | IgnoreSize | NoSuf | NoRex64, reg64)
T("rdfsbase", 1, 0xf30fae, 0, 2, Cfsgsbase | C64, Modrm | LQ, reg32 | reg64)
T("rdgsbase", 1, 0xf30fae, 1, 2, Cfsgsbase | C64, Modrm | LQ, reg32 | reg64)
T("wrfsbase", 1, 0xf30fae, 2, 2, Cfsgsbase | C64, Modrm | LQ, reg32 | reg64)
T("wrgsbase", 1, 0xf30fae, 3, 2, Cfsgsbase | C64, Modrm | LQ, reg32 | reg64)
T("clflushopt", 1, 0x660fae, 7, 2, Cclflushopt, Modrm | IgnoreSize | NoSuf, Mem | byte)
T("clwb", 1, 0x660fae, 6, 2, Cclwb, Modrm | IgnoreSize | NoSuf, Mem | byte)
T("prefetch", 1, 0x0f0d, 0, 2, Cprfchw, Modrm | IgnoreSize | NoSuf, Mem | anysize)
T("prefetchw", 1, 0x0f0d, 1, 2, Cprfchw, Modrm | IgnoreSize | NoSuf, Mem | anysize)
// Their mandatory prefix is not an operand size: 16-bit code adds none.
T("adcx", 2, 0x660f38f6, None, 3, Cadx, Modrm | CheckRegSize | IgnoreSize | LQ, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("adox", 2, 0xf30f38f6, None, 3, Cadx, Modrm | CheckRegSize | IgnoreSize | LQ, reg32 | reg64 | dword | qword | Mem, reg32 | reg64)
T("xabort", 1, 0xc6f8, None, 2, Crtm, NoSuf, imm8)
T("xbegin", 1, 0xc7f8, None, 2, Crtm, JumpDword | NoSuf, disp16 | disp32 | disp32s)
T("xend", 0, 0x0f01d5, None, 3, Crtm, NoSuf, NoOp)
T("xtest", 0, 0x0f01d6, None, 3, Chle | Crtm, NoSuf, NoOp)
T("clac", 0, 0x0f01ca, None, 3, Csmap, NoSuf, NoOp)
T("stac", 0, 0x0f01cb, None, 3, Csmap, NoSuf, NoOp)
T("rdpkru", 0, 0x0f01ee, None, 3, Cospke, NoSuf, NoOp)
T("wrpkru", 0, 0x0f01ef, None, 3, Cospke, NoSuf, NoOp)
T("clzero", 0, 0x0f01fc, None, 3, Cclzero, NoSuf, NoOp)
};

}  // namespace

#include "i386-opc-evex.inc"
#include "i386-opc-more.inc"

namespace {

// The -msse2avx forms: for each SSE row, the first VEX row of the v-named
// mnemonic (or of its 128-bit "x" form) whose operands (without the VEX.vvvv
// register) cover the SSE row's, under the SSE name.  Where no one VEX row
// covers it (register-or-memory SSE operands that VEX splits into register
// and memory rows), every VEX row whose operands lie within the SSE row's
// gives a form.  The encoder puts the destination into VEX.vvvv again, and
// supplies %xmm0 for the two-operand blends.
constexpr bool is_sse_row(const insn_template &t) {
  const i386_cpu_flags &c = t.cpu_flags;
  bool sse = c.array[0] & (Csse | Csse2 | Csse3 | Cssse3 | Csse4_1 | Csse4_2).array[0];
  bool more = c.array[1] & (Caes | Cpclmul).array[1];
  return (sse || more) && !opcode_modifier_test(t.opcode_modifier, MOD_vex) &&
         !opcode_modifier_test(t.opcode_modifier, MOD_noavx) &&
         !opcode_modifier_test(t.opcode_modifier, MOD_implicit1stxmm0);
}

constexpr i386_operand_type sse2avx_kinds = regxmm | regmmx | reg32 | reg64 | baseindex | imm8;

constexpr bool covers(const i386_operand_type &vex, const i386_operand_type &sse) {
  for (int k = 0; k < OTNumOfUints; k++)
    if ((sse.array[k] & sse2avx_kinds.array[k]) & ~(vex.array[k] & sse2avx_kinds.array[k]))
      return false;
  return true;
}

// The VEX operand takes some of the SSE operand's kinds and no other.
constexpr bool within(const i386_operand_type &vex, const i386_operand_type &sse) {
  bool some = false;
  for (int k = 0; k < OTNumOfUints; k++) {
    unsigned v = vex.array[k] & sse2avx_kinds.array[k];
    if (v & ~(sse.array[k] & sse2avx_kinds.array[k]))
      return false;
    some |= v != 0;
  }
  return some || covers(vex, sse);
}

// "vNAME" or "vNAMEx".
constexpr bool vex_name_of(const char *v, const char *sse) {
  if (v[0] != 'v')
    return false;
  v++;
  while (*sse && *v == *sse) {
    v++;
    sse++;
  }
  return !*sse && (!*v || (v[0] == 'x' && !v[1]));
}

// The SSE row `t` as the VEX row `v`, or a row with no name when their
// operands do not line up.
constexpr insn_template sse2avx_form(const insn_template &t, const insn_template &v) {
  insn_template a = v;
  a.name = nullptr;
  unsigned vvvv = opcode_modifier_value(v.opcode_modifier, MOD_vexvvvv);
  bool nds = vvvv == 1 || vvvv == 2;
  // A two-operand blend: %xmm0 is the first operand, the fourth register
  // goes into the immediate.
  bool implied_xmm0 = nds && t.operands == 2 && v.operands == 4 &&
                      opcode_modifier_value(v.opcode_modifier, MOD_vexsources) == 2 &&
                      !opcode_modifier_test(t.opcode_modifier, MOD_firstxmm0);
  if (implied_xmm0) {
    for (unsigned k = 0; k < 2; k++)
      a.operand_types[k] = v.operand_types[k + 1];
    for (unsigned k = 2; k < MAX_OPERANDS; k++)
      a.operand_types[k] = NoOp;
  } else {
    if (v.operands != t.operands + (nds ? 1 : 0))
      return a;
    if (nds) {
      // The VEX.vvvv register is the operand before the destination (or
      // the destination itself, which the SSE form names once).
      for (unsigned k = v.operands - 2; k + 1 < v.operands; k++)
        a.operand_types[k] = v.operand_types[k + 1];
      a.operand_types[v.operands - 1] = NoOp;
    }
  }
  a.operands = t.operands;
  a.opcode_modifier = opcode_modifier_without(a.opcode_modifier, MOD_s) | Sse2avx |
                      (opcode_modifier_test(t.opcode_modifier, MOD_firstxmm0) ? FirstXmm0 : M0) |
                      (implied_xmm0 ? opcode_modifier_of({{MOD_implicit1stxmm0, 1}}) : M0);
  a.name = t.name;
  return a;
}

constexpr bool same_operands(const insn_template &a, const insn_template &b) {
  for (unsigned k = 0; k < MAX_OPERANDS; k++)
    for (int w = 0; w < OTNumOfUints; w++)
      if (a.operand_types[k].array[w] != b.operand_types[k].array[w])
        return false;
  return a.operands == b.operands;
}

constexpr bool same_row(const insn_template &a, const insn_template &b) {
  for (int w = 0; w < CpuNumOfUints; w++)
    if (a.cpu_flags.array[w] != b.cpu_flags.array[w])
      return false;
  for (int w = 0; w < ModNumOfUints; w++)
    if (a.opcode_modifier.array[w] != b.opcode_modifier.array[w])
      return false;
  return a.base_opcode == b.base_opcode && a.extension_opcode == b.extension_opcode &&
         a.opcode_length == b.opcode_length && same_operands(a, b);
}

constexpr size_t sse2avx_capacity = 1024;
constexpr row_list<sse2avx_capacity> sse2avx_rows = [] {
  row_list<sse2avx_capacity> out;
  // The 128-bit and scalar VEX rows of v-named mnemonics, looked at once.
  const insn_template *vex_rows[1024] = {};
  size_t vex_count = 0;
  for (const const_rows &src : {const_rows{base_rows, std::size(base_rows)},
                                const_rows{more_rows, std::size(more_rows)}})
    for (size_t r = 0; r < src.n; r++) {
      const insn_template &v = src.rows[r];
      unsigned vex = opcode_modifier_value(v.opcode_modifier, MOD_vex);
      if (v.name[0] == 'v' && (vex == 1 || vex == 3))
        vex_rows[vex_count++] = &v;
    }
  for (const insn_template &t : base_rows) {
    if (!is_sse_row(t))
      continue;
    bool whole = false;
    for (size_t r = 0; r < vex_count && !whole; r++) {
      if (!vex_name_of(vex_rows[r]->name, t.name))
        continue;
      insn_template a = sse2avx_form(t, *vex_rows[r]);
      whole = a.name != nullptr;
      for (unsigned k = 0; k < t.operands; k++)
        whole = whole && covers(a.operand_types[k], t.operand_types[k]);
      // SSE rows that differ only in what the VEX form does not look at
      // (the syntax of their operands) give that form once.
      bool made = false;
      for (size_t d = 0; d < out.n && whole && !made; d++)
        made = same_name(out.rows[d].name, a.name) && same_row(out.rows[d], a);
      if (whole && !made)
        out.add(a);
    }
    if (whole)
      continue;
    for (size_t r = 0; r < vex_count; r++) {
      if (!vex_name_of(vex_rows[r]->name, t.name))
        continue;
      insn_template a = sse2avx_form(t, *vex_rows[r]);
      bool part = a.name != nullptr;
      for (unsigned k = 0; k < t.operands; k++)
        part = part && within(a.operand_types[k], t.operand_types[k]);
      // The register form of a move comes from its load and its store row.
      for (size_t d = 0; d < out.n && part; d++)
        part = !same_name(out.rows[d].name, t.name) || !same_operands(out.rows[d], a);
      if (part)
        out.add(a);
    }
  }
  return out;
}();

// SSE-class rows without an AVX form, which the SSE check passes over: the
// forms on MMX registers and the mnemonics that have no VEX counterpart.
constexpr bool sse_class(const insn_template &t) {
  return t.cpu_flags.array[0] & (Csse | Csse2 | Csse3 | Cssse3 | Csse4_1 | Csse4_2).array[0];
}

constexpr bool has_operand_kind(const insn_template &t, const i386_operand_type &kind) {
  for (unsigned k = 0; k < t.operands; k++)
    for (int w = 0; w < OTNumOfUints; w++)
      if (t.operand_types[k].array[w] & kind.array[w])
        return true;
  return false;
}

constexpr row_list<std::size(base_rows)> base_marked_rows = [] {
  row_list<std::size(base_rows)> out;
  const insn_template *vex_rows[2048] = {};
  size_t vex_count = 0;
  for (const const_rows &src : {const_rows{base_rows, std::size(base_rows)},
                                const_rows{more_rows, std::size(more_rows)}})
    for (size_t r = 0; r < src.n; r++)
      if (src.rows[r].name[0] == 'v' && opcode_modifier_test(src.rows[r].opcode_modifier, MOD_vex))
        vex_rows[vex_count++] = &src.rows[r];
  for (const insn_template &t : base_rows) {
    insn_template m = t;
    if (sse_class(t) && !opcode_modifier_test(t.opcode_modifier, MOD_vex) &&
        !opcode_modifier_test(t.opcode_modifier, MOD_evex)) {
      bool counterpart = false;
      for (size_t r = 0; r < vex_count && !counterpart; r++)
        counterpart = vex_name_of(vex_rows[r]->name, t.name);
      if (!counterpart || has_operand_kind(t, regmmx))
        m.opcode_modifier = m.opcode_modifier | NoAVX;
    }
    out.add(m);
  }
  return out;
}();

// Every group's rows, each mnemonic's rows in one run: the -msse2avx forms
// before the SSE rows, the base rows before the EVEX rows, so that a VEX
// form is tried before the EVEX form of the same mnemonic.
constexpr const_rows optab_parts[] = {
    {sse2avx_rows.rows, sse2avx_rows.n},
    {base_marked_rows.rows, base_marked_rows.n},
    {more_rows, std::size(more_rows)},
    {evex_rows.rows, evex_rows.n},
};
constexpr size_t optab_size = total_rows(optab_parts);
constexpr merged_rows<optab_size + 1> optab_merged = merge_rows<optab_size + 1>(optab_parts);

}  // namespace

constinit const insn_template *const i386_optab = optab_merged.rows;

constinit const reg_entry i386_regtab[] = {
    {"st", operand_type_of({OT_floatreg, OT_floatacc}), 0, 0, {11, 33}},
    {"al", operand_type_of({OT_reg8, OT_acc, OT_byte}), 0, 0, {-1, -1}},
    {"cl", operand_type_of({OT_reg8, OT_shiftcount}), 0, 1, {-1, -1}},
    {"dl", operand_type_of({OT_reg8}), 0, 2, {-1, -1}},
    {"bl", operand_type_of({OT_reg8}), 0, 3, {-1, -1}},
    {"ah", operand_type_of({OT_reg8}), 0, 4, {-1, -1}},
    {"ch", operand_type_of({OT_reg8}), 0, 5, {-1, -1}},
    {"dh", operand_type_of({OT_reg8}), 0, 6, {-1, -1}},
    {"bh", operand_type_of({OT_reg8}), 0, 7, {-1, -1}},
    {"axl", operand_type_of({OT_reg8, OT_acc, OT_byte}), RegRex64, 0, {-1, -1}},
    {"cxl", operand_type_of({OT_reg8, OT_shiftcount}), RegRex64, 1, {-1, -1}},
    {"dxl", operand_type_of({OT_reg8}), RegRex64, 2, {-1, -1}},
    {"bxl", operand_type_of({OT_reg8}), RegRex64, 3, {-1, -1}},
    {"spl", operand_type_of({OT_reg8}), RegRex64, 4, {-1, -1}},
    {"bpl", operand_type_of({OT_reg8}), RegRex64, 5, {-1, -1}},
    {"sil", operand_type_of({OT_reg8}), RegRex64, 6, {-1, -1}},
    {"dil", operand_type_of({OT_reg8}), RegRex64, 7, {-1, -1}},
    {"r8b", operand_type_of({OT_reg8}), RegRex|RegRex64, 0, {-1, -1}},
    {"r9b", operand_type_of({OT_reg8}), RegRex|RegRex64, 1, {-1, -1}},
    {"r10b", operand_type_of({OT_reg8}), RegRex|RegRex64, 2, {-1, -1}},
    {"r11b", operand_type_of({OT_reg8}), RegRex|RegRex64, 3, {-1, -1}},
    {"r12b", operand_type_of({OT_reg8}), RegRex|RegRex64, 4, {-1, -1}},
    {"r13b", operand_type_of({OT_reg8}), RegRex|RegRex64, 5, {-1, -1}},
    {"r14b", operand_type_of({OT_reg8}), RegRex|RegRex64, 6, {-1, -1}},
    {"r15b", operand_type_of({OT_reg8}), RegRex|RegRex64, 7, {-1, -1}},
    {"ax", operand_type_of({OT_reg16, OT_acc, OT_word}), 0, 0, {-1, -1}},
    {"cx", operand_type_of({OT_reg16}), 0, 1, {-1, -1}},
    {"dx", operand_type_of({OT_reg16, OT_inoutportreg}), 0, 2, {-1, -1}},
    {"bx", operand_type_of({OT_reg16, OT_baseindex}), 0, 3, {-1, -1}},
    {"sp", operand_type_of({OT_reg16}), 0, 4, {-1, -1}},
    {"bp", operand_type_of({OT_reg16, OT_baseindex}), 0, 5, {-1, -1}},
    {"si", operand_type_of({OT_reg16, OT_baseindex}), 0, 6, {-1, -1}},
    {"di", operand_type_of({OT_reg16, OT_baseindex}), 0, 7, {-1, -1}},
    {"r8w", operand_type_of({OT_reg16}), RegRex, 0, {-1, -1}},
    {"r9w", operand_type_of({OT_reg16}), RegRex, 1, {-1, -1}},
    {"r10w", operand_type_of({OT_reg16}), RegRex, 2, {-1, -1}},
    {"r11w", operand_type_of({OT_reg16}), RegRex, 3, {-1, -1}},
    {"r12w", operand_type_of({OT_reg16}), RegRex, 4, {-1, -1}},
    {"r13w", operand_type_of({OT_reg16}), RegRex, 5, {-1, -1}},
    {"r14w", operand_type_of({OT_reg16}), RegRex, 6, {-1, -1}},
    {"r15w", operand_type_of({OT_reg16}), RegRex, 7, {-1, -1}},
    {"eax", operand_type_of({OT_reg32, OT_acc, OT_baseindex, OT_dword}), 0, 0, {0, -1}},
    {"ecx", operand_type_of({OT_reg32, OT_baseindex}), 0, 1, {1, -1}},
    {"edx", operand_type_of({OT_reg32, OT_baseindex}), 0, 2, {2, -1}},
    {"ebx", operand_type_of({OT_reg32, OT_baseindex}), 0, 3, {3, -1}},
    {"esp", operand_type_of({OT_reg32}), 0, 4, {4, -1}},
    {"ebp", operand_type_of({OT_reg32, OT_baseindex}), 0, 5, {5, -1}},
    {"esi", operand_type_of({OT_reg32, OT_baseindex}), 0, 6, {6, -1}},
    {"edi", operand_type_of({OT_reg32, OT_baseindex}), 0, 7, {7, -1}},
    {"r8d", operand_type_of({OT_reg32, OT_baseindex}), RegRex, 0, {-1, -1}},
    {"r9d", operand_type_of({OT_reg32, OT_baseindex}), RegRex, 1, {-1, -1}},
    {"r10d", operand_type_of({OT_reg32, OT_baseindex}), RegRex, 2, {-1, -1}},
    {"r11d", operand_type_of({OT_reg32, OT_baseindex}), RegRex, 3, {-1, -1}},
    {"r12d", operand_type_of({OT_reg32, OT_baseindex}), RegRex, 4, {-1, -1}},
    {"r13d", operand_type_of({OT_reg32, OT_baseindex}), RegRex, 5, {-1, -1}},
    {"r14d", operand_type_of({OT_reg32, OT_baseindex}), RegRex, 6, {-1, -1}},
    {"r15d", operand_type_of({OT_reg32, OT_baseindex}), RegRex, 7, {-1, -1}},
    {"rax", operand_type_of({OT_reg64, OT_acc, OT_baseindex, OT_qword}), 0, 0, {-1, 0}},
    {"rcx", operand_type_of({OT_reg64, OT_baseindex}), 0, 1, {-1, 2}},
    {"rdx", operand_type_of({OT_reg64, OT_baseindex}), 0, 2, {-1, 1}},
    {"rbx", operand_type_of({OT_reg64, OT_baseindex}), 0, 3, {-1, 3}},
    {"rsp", operand_type_of({OT_reg64}), 0, 4, {-1, 7}},
    {"rbp", operand_type_of({OT_reg64, OT_baseindex}), 0, 5, {-1, 6}},
    {"rsi", operand_type_of({OT_reg64, OT_baseindex}), 0, 6, {-1, 4}},
    {"rdi", operand_type_of({OT_reg64, OT_baseindex}), 0, 7, {-1, 5}},
    {"r8", operand_type_of({OT_reg64, OT_baseindex}), RegRex, 0, {-1, 8}},
    {"r9", operand_type_of({OT_reg64, OT_baseindex}), RegRex, 1, {-1, 9}},
    {"r10", operand_type_of({OT_reg64, OT_baseindex}), RegRex, 2, {-1, 10}},
    {"r11", operand_type_of({OT_reg64, OT_baseindex}), RegRex, 3, {-1, 11}},
    {"r12", operand_type_of({OT_reg64, OT_baseindex}), RegRex, 4, {-1, 12}},
    {"r13", operand_type_of({OT_reg64, OT_baseindex}), RegRex, 5, {-1, 13}},
    {"r14", operand_type_of({OT_reg64, OT_baseindex}), RegRex, 6, {-1, 14}},
    {"r15", operand_type_of({OT_reg64, OT_baseindex}), RegRex, 7, {-1, 15}},
    {"k0", operand_type_of({OT_regmask}), 0, 0, {93, 118}},
    {"k1", operand_type_of({OT_regmask}), 0, 1, {94, 119}},
    {"k2", operand_type_of({OT_regmask}), 0, 2, {95, 120}},
    {"k3", operand_type_of({OT_regmask}), 0, 3, {96, 121}},
    {"k4", operand_type_of({OT_regmask}), 0, 4, {97, 122}},
    {"k5", operand_type_of({OT_regmask}), 0, 5, {98, 123}},
    {"k6", operand_type_of({OT_regmask}), 0, 6, {99, 124}},
    {"k7", operand_type_of({OT_regmask}), 0, 7, {100, 125}},
    {"es", operand_type_of({OT_sreg2}), 0, 0, {40, 50}},
    {"cs", operand_type_of({OT_sreg2}), 0, 1, {41, 51}},
    {"ss", operand_type_of({OT_sreg2}), 0, 2, {42, 52}},
    {"ds", operand_type_of({OT_sreg2}), 0, 3, {43, 53}},
    {"fs", operand_type_of({OT_sreg3}), 0, 4, {44, 54}},
    {"gs", operand_type_of({OT_sreg3}), 0, 5, {45, 55}},
    {"flat", operand_type_of({OT_sreg3}), 0, 255, {-1, -1}},
    {"cr0", operand_type_of({OT_control}), 0, 0, {-1, -1}},
    {"cr1", operand_type_of({OT_control}), 0, 1, {-1, -1}},
    {"cr2", operand_type_of({OT_control}), 0, 2, {-1, -1}},
    {"cr3", operand_type_of({OT_control}), 0, 3, {-1, -1}},
    {"cr4", operand_type_of({OT_control}), 0, 4, {-1, -1}},
    {"cr5", operand_type_of({OT_control}), 0, 5, {-1, -1}},
    {"cr6", operand_type_of({OT_control}), 0, 6, {-1, -1}},
    {"cr7", operand_type_of({OT_control}), 0, 7, {-1, -1}},
    {"cr8", operand_type_of({OT_control}), RegRex, 0, {-1, -1}},
    {"cr9", operand_type_of({OT_control}), RegRex, 1, {-1, -1}},
    {"cr10", operand_type_of({OT_control}), RegRex, 2, {-1, -1}},
    {"cr11", operand_type_of({OT_control}), RegRex, 3, {-1, -1}},
    {"cr12", operand_type_of({OT_control}), RegRex, 4, {-1, -1}},
    {"cr13", operand_type_of({OT_control}), RegRex, 5, {-1, -1}},
    {"cr14", operand_type_of({OT_control}), RegRex, 6, {-1, -1}},
    {"cr15", operand_type_of({OT_control}), RegRex, 7, {-1, -1}},
    {"db0", operand_type_of({OT_debug}), 0, 0, {-1, -1}},
    {"db1", operand_type_of({OT_debug}), 0, 1, {-1, -1}},
    {"db2", operand_type_of({OT_debug}), 0, 2, {-1, -1}},
    {"db3", operand_type_of({OT_debug}), 0, 3, {-1, -1}},
    {"db4", operand_type_of({OT_debug}), 0, 4, {-1, -1}},
    {"db5", operand_type_of({OT_debug}), 0, 5, {-1, -1}},
    {"db6", operand_type_of({OT_debug}), 0, 6, {-1, -1}},
    {"db7", operand_type_of({OT_debug}), 0, 7, {-1, -1}},
    {"db8", operand_type_of({OT_debug}), RegRex, 0, {-1, -1}},
    {"db9", operand_type_of({OT_debug}), RegRex, 1, {-1, -1}},
    {"db10", operand_type_of({OT_debug}), RegRex, 2, {-1, -1}},
    {"db11", operand_type_of({OT_debug}), RegRex, 3, {-1, -1}},
    {"db12", operand_type_of({OT_debug}), RegRex, 4, {-1, -1}},
    {"db13", operand_type_of({OT_debug}), RegRex, 5, {-1, -1}},
    {"db14", operand_type_of({OT_debug}), RegRex, 6, {-1, -1}},
    {"db15", operand_type_of({OT_debug}), RegRex, 7, {-1, -1}},
    {"dr0", operand_type_of({OT_debug}), 0, 0, {-1, -1}},
    {"dr1", operand_type_of({OT_debug}), 0, 1, {-1, -1}},
    {"dr2", operand_type_of({OT_debug}), 0, 2, {-1, -1}},
    {"dr3", operand_type_of({OT_debug}), 0, 3, {-1, -1}},
    {"dr4", operand_type_of({OT_debug}), 0, 4, {-1, -1}},
    {"dr5", operand_type_of({OT_debug}), 0, 5, {-1, -1}},
    {"dr6", operand_type_of({OT_debug}), 0, 6, {-1, -1}},
    {"dr7", operand_type_of({OT_debug}), 0, 7, {-1, -1}},
    {"dr8", operand_type_of({OT_debug}), RegRex, 0, {-1, -1}},
    {"dr9", operand_type_of({OT_debug}), RegRex, 1, {-1, -1}},
    {"dr10", operand_type_of({OT_debug}), RegRex, 2, {-1, -1}},
    {"dr11", operand_type_of({OT_debug}), RegRex, 3, {-1, -1}},
    {"dr12", operand_type_of({OT_debug}), RegRex, 4, {-1, -1}},
    {"dr13", operand_type_of({OT_debug}), RegRex, 5, {-1, -1}},
    {"dr14", operand_type_of({OT_debug}), RegRex, 6, {-1, -1}},
    {"dr15", operand_type_of({OT_debug}), RegRex, 7, {-1, -1}},
    {"tr0", operand_type_of({OT_test}), 0, 0, {-1, -1}},
    {"tr1", operand_type_of({OT_test}), 0, 1, {-1, -1}},
    {"tr2", operand_type_of({OT_test}), 0, 2, {-1, -1}},
    {"tr3", operand_type_of({OT_test}), 0, 3, {-1, -1}},
    {"tr4", operand_type_of({OT_test}), 0, 4, {-1, -1}},
    {"tr5", operand_type_of({OT_test}), 0, 5, {-1, -1}},
    {"tr6", operand_type_of({OT_test}), 0, 6, {-1, -1}},
    {"tr7", operand_type_of({OT_test}), 0, 7, {-1, -1}},
    {"mm0", operand_type_of({OT_regmmx}), 0, 0, {29, 41}},
    {"mm1", operand_type_of({OT_regmmx}), 0, 1, {30, 42}},
    {"mm2", operand_type_of({OT_regmmx}), 0, 2, {31, 43}},
    {"mm3", operand_type_of({OT_regmmx}), 0, 3, {32, 44}},
    {"mm4", operand_type_of({OT_regmmx}), 0, 4, {33, 45}},
    {"mm5", operand_type_of({OT_regmmx}), 0, 5, {34, 46}},
    {"mm6", operand_type_of({OT_regmmx}), 0, 6, {35, 47}},
    {"mm7", operand_type_of({OT_regmmx}), 0, 7, {36, 48}},
    {"xmm0", operand_type_of({OT_regxmm}), 0, 0, {21, 17}},
    {"xmm1", operand_type_of({OT_regxmm}), 0, 1, {22, 18}},
    {"xmm2", operand_type_of({OT_regxmm}), 0, 2, {23, 19}},
    {"xmm3", operand_type_of({OT_regxmm}), 0, 3, {24, 20}},
    {"xmm4", operand_type_of({OT_regxmm}), 0, 4, {25, 21}},
    {"xmm5", operand_type_of({OT_regxmm}), 0, 5, {26, 22}},
    {"xmm6", operand_type_of({OT_regxmm}), 0, 6, {27, 23}},
    {"xmm7", operand_type_of({OT_regxmm}), 0, 7, {28, 24}},
    {"xmm8", operand_type_of({OT_regxmm}), RegRex, 0, {-1, 25}},
    {"xmm9", operand_type_of({OT_regxmm}), RegRex, 1, {-1, 26}},
    {"xmm10", operand_type_of({OT_regxmm}), RegRex, 2, {-1, 27}},
    {"xmm11", operand_type_of({OT_regxmm}), RegRex, 3, {-1, 28}},
    {"xmm12", operand_type_of({OT_regxmm}), RegRex, 4, {-1, 29}},
    {"xmm13", operand_type_of({OT_regxmm}), RegRex, 5, {-1, 30}},
    {"xmm14", operand_type_of({OT_regxmm}), RegRex, 6, {-1, 31}},
    {"xmm15", operand_type_of({OT_regxmm}), RegRex, 7, {-1, 32}},
    {"xmm16", operand_type_of({OT_regxmm}), RegVRex, 0, {-1, 67}},
    {"xmm17", operand_type_of({OT_regxmm}), RegVRex, 1, {-1, 68}},
    {"xmm18", operand_type_of({OT_regxmm}), RegVRex, 2, {-1, 69}},
    {"xmm19", operand_type_of({OT_regxmm}), RegVRex, 3, {-1, 70}},
    {"xmm20", operand_type_of({OT_regxmm}), RegVRex, 4, {-1, 71}},
    {"xmm21", operand_type_of({OT_regxmm}), RegVRex, 5, {-1, 72}},
    {"xmm22", operand_type_of({OT_regxmm}), RegVRex, 6, {-1, 73}},
    {"xmm23", operand_type_of({OT_regxmm}), RegVRex, 7, {-1, 74}},
    {"xmm24", operand_type_of({OT_regxmm}), RegRex|RegVRex, 0, {-1, 75}},
    {"xmm25", operand_type_of({OT_regxmm}), RegRex|RegVRex, 1, {-1, 76}},
    {"xmm26", operand_type_of({OT_regxmm}), RegRex|RegVRex, 2, {-1, 77}},
    {"xmm27", operand_type_of({OT_regxmm}), RegRex|RegVRex, 3, {-1, 78}},
    {"xmm28", operand_type_of({OT_regxmm}), RegRex|RegVRex, 4, {-1, 79}},
    {"xmm29", operand_type_of({OT_regxmm}), RegRex|RegVRex, 5, {-1, 80}},
    {"xmm30", operand_type_of({OT_regxmm}), RegRex|RegVRex, 6, {-1, 81}},
    {"xmm31", operand_type_of({OT_regxmm}), RegRex|RegVRex, 7, {-1, 82}},
    {"ymm0", operand_type_of({OT_regymm}), 0, 0, {-1, -1}},
    {"ymm1", operand_type_of({OT_regymm}), 0, 1, {-1, -1}},
    {"ymm2", operand_type_of({OT_regymm}), 0, 2, {-1, -1}},
    {"ymm3", operand_type_of({OT_regymm}), 0, 3, {-1, -1}},
    {"ymm4", operand_type_of({OT_regymm}), 0, 4, {-1, -1}},
    {"ymm5", operand_type_of({OT_regymm}), 0, 5, {-1, -1}},
    {"ymm6", operand_type_of({OT_regymm}), 0, 6, {-1, -1}},
    {"ymm7", operand_type_of({OT_regymm}), 0, 7, {-1, -1}},
    {"ymm8", operand_type_of({OT_regymm}), RegRex, 0, {-1, -1}},
    {"ymm9", operand_type_of({OT_regymm}), RegRex, 1, {-1, -1}},
    {"ymm10", operand_type_of({OT_regymm}), RegRex, 2, {-1, -1}},
    {"ymm11", operand_type_of({OT_regymm}), RegRex, 3, {-1, -1}},
    {"ymm12", operand_type_of({OT_regymm}), RegRex, 4, {-1, -1}},
    {"ymm13", operand_type_of({OT_regymm}), RegRex, 5, {-1, -1}},
    {"ymm14", operand_type_of({OT_regymm}), RegRex, 6, {-1, -1}},
    {"ymm15", operand_type_of({OT_regymm}), RegRex, 7, {-1, -1}},
    {"ymm16", operand_type_of({OT_regymm}), RegVRex, 0, {-1, -1}},
    {"ymm17", operand_type_of({OT_regymm}), RegVRex, 1, {-1, -1}},
    {"ymm18", operand_type_of({OT_regymm}), RegVRex, 2, {-1, -1}},
    {"ymm19", operand_type_of({OT_regymm}), RegVRex, 3, {-1, -1}},
    {"ymm20", operand_type_of({OT_regymm}), RegVRex, 4, {-1, -1}},
    {"ymm21", operand_type_of({OT_regymm}), RegVRex, 5, {-1, -1}},
    {"ymm22", operand_type_of({OT_regymm}), RegVRex, 6, {-1, -1}},
    {"ymm23", operand_type_of({OT_regymm}), RegVRex, 7, {-1, -1}},
    {"ymm24", operand_type_of({OT_regymm}), RegRex|RegVRex, 0, {-1, -1}},
    {"ymm25", operand_type_of({OT_regymm}), RegRex|RegVRex, 1, {-1, -1}},
    {"ymm26", operand_type_of({OT_regymm}), RegRex|RegVRex, 2, {-1, -1}},
    {"ymm27", operand_type_of({OT_regymm}), RegRex|RegVRex, 3, {-1, -1}},
    {"ymm28", operand_type_of({OT_regymm}), RegRex|RegVRex, 4, {-1, -1}},
    {"ymm29", operand_type_of({OT_regymm}), RegRex|RegVRex, 5, {-1, -1}},
    {"ymm30", operand_type_of({OT_regymm}), RegRex|RegVRex, 6, {-1, -1}},
    {"ymm31", operand_type_of({OT_regymm}), RegRex|RegVRex, 7, {-1, -1}},
    {"zmm0", operand_type_of({OT_regzmm}), 0, 0, {-1, -1}},
    {"zmm1", operand_type_of({OT_regzmm}), 0, 1, {-1, -1}},
    {"zmm2", operand_type_of({OT_regzmm}), 0, 2, {-1, -1}},
    {"zmm3", operand_type_of({OT_regzmm}), 0, 3, {-1, -1}},
    {"zmm4", operand_type_of({OT_regzmm}), 0, 4, {-1, -1}},
    {"zmm5", operand_type_of({OT_regzmm}), 0, 5, {-1, -1}},
    {"zmm6", operand_type_of({OT_regzmm}), 0, 6, {-1, -1}},
    {"zmm7", operand_type_of({OT_regzmm}), 0, 7, {-1, -1}},
    {"zmm8", operand_type_of({OT_regzmm}), RegRex, 0, {-1, -1}},
    {"zmm9", operand_type_of({OT_regzmm}), RegRex, 1, {-1, -1}},
    {"zmm10", operand_type_of({OT_regzmm}), RegRex, 2, {-1, -1}},
    {"zmm11", operand_type_of({OT_regzmm}), RegRex, 3, {-1, -1}},
    {"zmm12", operand_type_of({OT_regzmm}), RegRex, 4, {-1, -1}},
    {"zmm13", operand_type_of({OT_regzmm}), RegRex, 5, {-1, -1}},
    {"zmm14", operand_type_of({OT_regzmm}), RegRex, 6, {-1, -1}},
    {"zmm15", operand_type_of({OT_regzmm}), RegRex, 7, {-1, -1}},
    {"zmm16", operand_type_of({OT_regzmm}), RegVRex, 0, {-1, -1}},
    {"zmm17", operand_type_of({OT_regzmm}), RegVRex, 1, {-1, -1}},
    {"zmm18", operand_type_of({OT_regzmm}), RegVRex, 2, {-1, -1}},
    {"zmm19", operand_type_of({OT_regzmm}), RegVRex, 3, {-1, -1}},
    {"zmm20", operand_type_of({OT_regzmm}), RegVRex, 4, {-1, -1}},
    {"zmm21", operand_type_of({OT_regzmm}), RegVRex, 5, {-1, -1}},
    {"zmm22", operand_type_of({OT_regzmm}), RegVRex, 6, {-1, -1}},
    {"zmm23", operand_type_of({OT_regzmm}), RegVRex, 7, {-1, -1}},
    {"zmm24", operand_type_of({OT_regzmm}), RegRex|RegVRex, 0, {-1, -1}},
    {"zmm25", operand_type_of({OT_regzmm}), RegRex|RegVRex, 1, {-1, -1}},
    {"zmm26", operand_type_of({OT_regzmm}), RegRex|RegVRex, 2, {-1, -1}},
    {"zmm27", operand_type_of({OT_regzmm}), RegRex|RegVRex, 3, {-1, -1}},
    {"zmm28", operand_type_of({OT_regzmm}), RegRex|RegVRex, 4, {-1, -1}},
    {"zmm29", operand_type_of({OT_regzmm}), RegRex|RegVRex, 5, {-1, -1}},
    {"zmm30", operand_type_of({OT_regzmm}), RegRex|RegVRex, 6, {-1, -1}},
    {"zmm31", operand_type_of({OT_regzmm}), RegRex|RegVRex, 7, {-1, -1}},
    {"bnd0", operand_type_of({OT_regbnd}), 0, 0, {-1, -1}},
    {"bnd1", operand_type_of({OT_regbnd}), 0, 1, {-1, -1}},
    {"bnd2", operand_type_of({OT_regbnd}), 0, 2, {-1, -1}},
    {"bnd3", operand_type_of({OT_regbnd}), 0, 3, {-1, -1}},
    {"rip", operand_type_of({OT_baseindex}), RegRex64, 255, {-1, 16}},
    {"eip", operand_type_of({OT_baseindex}), RegRex64, 254, {8, -1}},
    {"riz", operand_type_of({OT_baseindex}), RegRex64, 252, {-1, -1}},
    {"eiz", operand_type_of({OT_baseindex}), 0, 253, {-1, -1}},
    {"st(0)", operand_type_of({OT_floatreg, OT_floatacc}), 0, 0, {11, 33}},
    {"st(1)", operand_type_of({OT_floatreg}), 0, 1, {12, 34}},
    {"st(2)", operand_type_of({OT_floatreg}), 0, 2, {13, 35}},
    {"st(3)", operand_type_of({OT_floatreg}), 0, 3, {14, 36}},
    {"st(4)", operand_type_of({OT_floatreg}), 0, 4, {15, 37}},
    {"st(5)", operand_type_of({OT_floatreg}), 0, 5, {16, 38}},
    {"st(6)", operand_type_of({OT_floatreg}), 0, 6, {17, 39}},
    {"st(7)", operand_type_of({OT_floatreg}), 0, 7, {18, 40}},
    {"eflags", operand_type_of({}), 0, 0, {9, -1}},
    {"rflags", operand_type_of({}), 0, 0, {-1, 49}},
    {"fs.base", operand_type_of({}), 0, 0, {-1, 58}},
    {"gs.base", operand_type_of({}), 0, 0, {-1, 59}},
    {"tr", operand_type_of({}), 0, 0, {48, 62}},
    {"ldtr", operand_type_of({}), 0, 0, {49, 63}},
    {"st0", operand_type_of({}), 0, 0, {11, 33}},
    {"st1", operand_type_of({}), 0, 0, {12, 34}},
    {"st2", operand_type_of({}), 0, 0, {13, 35}},
    {"st3", operand_type_of({}), 0, 0, {14, 36}},
    {"st4", operand_type_of({}), 0, 0, {15, 37}},
    {"st5", operand_type_of({}), 0, 0, {16, 38}},
    {"st6", operand_type_of({}), 0, 0, {17, 39}},
    {"st7", operand_type_of({}), 0, 0, {18, 40}},
    {"fcw", operand_type_of({}), 0, 0, {37, 65}},
    {"fsw", operand_type_of({}), 0, 0, {38, 66}},
    {"mxcsr", operand_type_of({}), 0, 0, {39, 64}},
};

constinit const unsigned int i386_regtab_size = sizeof(i386_regtab) / sizeof(i386_regtab[0]);
