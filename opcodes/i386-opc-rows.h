// What the sources of the opcode table share: the named operand types,
// processor features and modifiers the rows are written with, the row
// macro, and the compile-time merge that puts the rows of one mnemonic from
// every group source into one contiguous run.
#ifndef OPCODES_I386_OPC_ROWS_H
#define OPCODES_I386_OPC_ROWS_H

#include <cstddef>
#include <iterator>

#include "i386-opc.h"

namespace {

// Operand-type words.
#define OT(name) [[maybe_unused]] constexpr i386_operand_type name = operand_type_of({OT_##name});
OT(reg8) OT(reg16) OT(reg32) OT(reg64) OT(floatreg) OT(regmmx) OT(regxmm)
OT(regymm) OT(regzmm) OT(regmask) OT(control) OT(debug) OT(test) OT(sreg2)
OT(sreg3) OT(imm1) OT(imm8) OT(imm8s) OT(imm16) OT(imm32) OT(imm32s) OT(imm64)
OT(disp8) OT(disp16) OT(disp32) OT(disp32s) OT(disp64) OT(acc) OT(floatacc)
OT(baseindex) OT(inoutportreg) OT(shiftcount) OT(jumpabsolute) OT(esseg)
OT(regmem) OT(byte) OT(word) OT(dword) OT(fword) OT(qword) OT(tbyte)
OT(xmmword) OT(ymmword) OT(zmmword) OT(unspecified) OT(anysize) OT(vec_imm4)
OT(regbnd) OT(vec_disp8)
#undef OT

constexpr i386_operand_type Mem =
    disp8 | disp16 | disp32 | disp32s | baseindex | unspecified;
// A memory operand without the unsized case.
constexpr i386_operand_type MemNoSize = disp8 | disp16 | disp32 | disp32s | baseindex;
constexpr i386_operand_type Reg = reg16 | reg32 | reg64;
constexpr i386_operand_type AnyReg = reg8 | Reg;
constexpr i386_operand_type Sizes = byte | word | dword | qword;
constexpr i386_operand_type RegMem = AnyReg | Sizes | Mem;      // r/m8-64
constexpr i386_operand_type WRegMem = Reg | word | dword | qword | Mem;
constexpr i386_operand_type Acc = acc | Sizes;
constexpr i386_operand_type Imm = imm8 | imm16 | imm32 | imm32s;
constexpr i386_operand_type ImmNo64 = imm16 | imm32 | imm32s;
constexpr i386_operand_type BranchDisp = disp8 | disp16 | disp32 | disp32s;
constexpr i386_operand_type Xmm = regxmm;
constexpr i386_operand_type XmmMem = regxmm | xmmword | Mem;
constexpr i386_operand_type XmmMem32 = regxmm | dword | Mem;
constexpr i386_operand_type XmmMem64 = regxmm | qword | Mem;
constexpr i386_operand_type Ymm = regymm;
constexpr i386_operand_type YmmMem = regymm | ymmword | Mem;
constexpr i386_operand_type Mmx = regmmx;
constexpr i386_operand_type MmxMem = regmmx | qword | Mem;
constexpr i386_operand_type Fr = floatreg;
constexpr i386_operand_type Fa = floatacc;

// Processor features.
constexpr i386_cpu_flags operator|(i386_cpu_flags a, i386_cpu_flags b) {
  for (int k = 0; k < CpuNumOfUints; k++)
    a.array[k] |= b.array[k];
  return a;
}
#define CPU(name) [[maybe_unused]] constexpr i386_cpu_flags C##name = cpu_flags_of({CPU_cpu##name});
CPU(i186) CPU(i286) CPU(i386) CPU(i486) CPU(i586) CPU(i686) CPU(clflush)
CPU(nop) CPU(syscall) CPU(8087) CPU(287) CPU(387) CPU(687) CPU(fisttp) CPU(mmx)
CPU(sse) CPU(sse2) CPU(sse3) CPU(ssse3) CPU(sse4_1) CPU(sse4_2) CPU(abm)
CPU(lzcnt) CPU(bmi) CPU(bmi2) CPU(movbe) CPU(cx16) CPU(rdtscp) CPU(64) CPU(no64)
CPU(a3dnowa) CPU(aes) CPU(pclmul) CPU(sha) CPU(sse4a) CPU(avx) CPU(avx2) CPU(fma)
CPU(f16c) CPU(adx) CPU(rdrnd) CPU(rdseed) CPU(fsgsbase) CPU(xsave) CPU(xsaveopt) CPU(xsavec)
CPU(xsaves) CPU(rtm) CPU(hle) CPU(smap) CPU(ospke) CPU(clzero) CPU(clflushopt) CPU(clwb) CPU(prfchw) CPU(lm) CPU(rdpid)
CPU(avx512f) CPU(avx512cd) CPU(avx512er) CPU(avx512pf) CPU(avx512vl) CPU(avx512dq)
CPU(avx512bw) CPU(avx512ifma) CPU(avx512vbmi) CPU(a3dnow) CPU(padlock) CPU(svme) CPU(vmx)
CPU(smx) CPU(xop) CPU(fma4) CPU(lwp) CPU(tbm) CPU(mpx) CPU(ept) CPU(invpcid) CPU(vmfunc)
CPU(prefetchwt1) CPU(pcommit) CPU(se1) CPU(mwaitx)
#undef CPU
constexpr i386_cpu_flags C0 = cpu_flags_of({});
constexpr i386_cpu_flags CFP = C8087;

// Opcode modifiers.
constexpr i386_opcode_modifier operator|(i386_opcode_modifier a,
                                         i386_opcode_modifier b) {
  for (int k = 0; k < ModNumOfUints; k++)
    a.array[k] |= b.array[k];
  return a;
}
#define MOD(name, field) \
  [[maybe_unused]] constexpr i386_opcode_modifier name = opcode_modifier_of({{MOD_##field, 1}});
MOD(D, d) MOD(W, w) MOD(S, s) MOD(Modrm, modrm) MOD(ShortForm, shortform)
MOD(Jump, jump) MOD(JumpDword, jumpdword) MOD(JumpByte, jumpbyte)
MOD(JumpInterSegment, jumpintersegment) MOD(FloatMF, floatmf)
MOD(FloatR, floatr) MOD(FloatD, floatd) MOD(Size16, size16)
MOD(Size32, size32) MOD(Size64, size64) MOD(CheckRegSize, checkregsize)
MOD(IgnoreSize, ignoresize) MOD(DefaultSize, defaultsize)
MOD(No_bSuf, no_bsuf) MOD(No_wSuf, no_wsuf) MOD(No_lSuf, no_lsuf)
MOD(No_sSuf, no_ssuf) MOD(No_qSuf, no_qsuf) MOD(No_ldSuf, no_ldsuf)
MOD(FWait, fwait) MOD(IsString, isstring) MOD(BNDPrefixOk, bndprefixok)
MOD(IsLockable, islockable) MOD(RegKludge, regkludge)
MOD(FirstXmm0, firstxmm0) MOD(RepPrefixOk, repprefixok)
MOD(AddrPrefixOp0, addrprefixop0) MOD(IsPrefix, isprefix)
MOD(ImmExt, immext) MOD(NoRex64, norex64) MOD(Rex64, rex64) MOD(Ugh, ugh)
MOD(NoAVX, noavx) MOD(ATTMnemonic, attmnemonic) MOD(ATTSyntax, attsyntax)
MOD(IntelSyntax, intelsyntax) MOD(AMD64, amd64) MOD(Intel64, intel64)
MOD(ToDword, todword) MOD(ToQword, toqword)
#undef MOD
constexpr i386_opcode_modifier M0 = opcode_modifier_of({});
[[maybe_unused]] constexpr i386_opcode_modifier Vex128 = opcode_modifier_of({{MOD_vex, 1}});
[[maybe_unused]] constexpr i386_opcode_modifier Vex256 = opcode_modifier_of({{MOD_vex, 2}});
[[maybe_unused]] constexpr i386_opcode_modifier VexScalar = opcode_modifier_of({{MOD_vex, 3}});
[[maybe_unused]] constexpr i386_opcode_modifier VexNDS = opcode_modifier_of({{MOD_vexvvvv, 1}});
[[maybe_unused]] constexpr i386_opcode_modifier VexNDD = opcode_modifier_of({{MOD_vexvvvv, 2}});
[[maybe_unused]] constexpr i386_opcode_modifier VexW0 = opcode_modifier_of({{MOD_vexw, 1}});
[[maybe_unused]] constexpr i386_opcode_modifier VexW1 = opcode_modifier_of({{MOD_vexw, 2}});
[[maybe_unused]] constexpr i386_opcode_modifier Map0F38 = opcode_modifier_of({{MOD_vexopcode, 1}});
[[maybe_unused]] constexpr i386_opcode_modifier Map0F3A = opcode_modifier_of({{MOD_vexopcode, 2}});
[[maybe_unused]] constexpr i386_opcode_modifier HLEPrefixLock = opcode_modifier_of({{MOD_hleprefixok, 1}});
[[maybe_unused]] constexpr i386_opcode_modifier HLEPrefixAny = opcode_modifier_of({{MOD_hleprefixok, 2}});
[[maybe_unused]] constexpr i386_opcode_modifier HLEPrefixRelease = opcode_modifier_of({{MOD_hleprefixok, 3}});

// Suffix sets.
constexpr i386_opcode_modifier NoSuf =
    No_bSuf | No_wSuf | No_lSuf | No_sSuf | No_qSuf | No_ldSuf;
constexpr i386_opcode_modifier BWLQ = No_sSuf | No_ldSuf;
constexpr i386_opcode_modifier WLQ = No_bSuf | No_sSuf | No_ldSuf;
constexpr i386_opcode_modifier WL = No_bSuf | No_sSuf | No_qSuf | No_ldSuf;
constexpr i386_opcode_modifier WQ = No_bSuf | No_lSuf | No_sSuf | No_ldSuf;
constexpr i386_opcode_modifier LQ = No_bSuf | No_wSuf | No_sSuf | No_ldSuf;
constexpr i386_opcode_modifier SL = No_bSuf | No_wSuf | No_qSuf | No_ldSuf;
constexpr i386_opcode_modifier OnlyW = No_bSuf | No_lSuf | No_sSuf | No_qSuf | No_ldSuf;
constexpr i386_opcode_modifier OnlyL = No_bSuf | No_wSuf | No_sSuf | No_qSuf | No_ldSuf;
constexpr i386_opcode_modifier OnlyQ = No_bSuf | No_wSuf | No_lSuf | No_sSuf | No_ldSuf;
constexpr i386_opcode_modifier OnlyLD = No_bSuf | No_wSuf | No_lSuf | No_sSuf | No_qSuf;
constexpr i386_opcode_modifier SSE = Modrm | IgnoreSize | NoSuf;
constexpr i386_opcode_modifier VEX = Modrm | IgnoreSize | NoSuf;

constexpr i386_operand_type NoOp{{0, 0}};

// Reading and clearing one modifier field at compile time (through the
// words, which are the member the rows are built with).
constexpr unsigned opcode_modifier_value(const i386_opcode_modifier &m, int field) {
  i386_field_place p = i386_modifier_place(field);
  return (m.array[p.word] >> p.shift) & ((1u << p.width) - 1);
}
constexpr bool opcode_modifier_test(const i386_opcode_modifier &m, int field) {
  return opcode_modifier_value(m, field) != 0;
}
constexpr i386_opcode_modifier opcode_modifier_without(i386_opcode_modifier m, int field) {
  i386_field_place p = i386_modifier_place(field);
  m.array[p.word] &= ~(((1u << p.width) - 1) << p.shift);
  return m;
}
[[maybe_unused]] constexpr i386_opcode_modifier Sse2avx = opcode_modifier_of({{MOD_sse2avx, 1}});

// EVEX fields.
[[maybe_unused]] constexpr i386_opcode_modifier Evex512 = opcode_modifier_of({{MOD_evex, 1}});
[[maybe_unused]] constexpr i386_opcode_modifier Evex128 = opcode_modifier_of({{MOD_evex, 2}});
[[maybe_unused]] constexpr i386_opcode_modifier Evex256 = opcode_modifier_of({{MOD_evex, 3}});
[[maybe_unused]] constexpr i386_opcode_modifier EvexLIG = opcode_modifier_of({{MOD_evex, 4}});
[[maybe_unused]] constexpr i386_opcode_modifier VexNDDMem = opcode_modifier_of({{MOD_vexvvvv, 3}});
[[maybe_unused]] constexpr i386_opcode_modifier VecESize64 = opcode_modifier_of({{MOD_vecesize, 1}});
[[maybe_unused]] constexpr i386_opcode_modifier StaticRounding = opcode_modifier_of({{MOD_staticrounding, 1}});
[[maybe_unused]] constexpr i386_opcode_modifier SAE = opcode_modifier_of({{MOD_sae, 1}});
[[maybe_unused]] constexpr i386_opcode_modifier NoDefMask = opcode_modifier_of({{MOD_nodefmask, 1}});
constexpr i386_opcode_modifier masking_of(unsigned v) { return opcode_modifier_of({{MOD_masking, v}}); }
constexpr i386_opcode_modifier broadcast_of(unsigned v) { return opcode_modifier_of({{MOD_broadcast, v}}); }
constexpr i386_opcode_modifier memshift_of(unsigned v) { return opcode_modifier_of({{MOD_disp8memshift, v}}); }
constexpr i386_opcode_modifier vecsib_of(unsigned v) { return opcode_modifier_of({{MOD_vecsib, v}}); }
constexpr i386_opcode_modifier map_of(unsigned v) { return opcode_modifier_of({{MOD_vexopcode, v}}); }

#define T(name, n, op, ext, len, cpu, mod, ...) \
  {name, n, op, ext, len, cpu, mod, {__VA_ARGS__}},

// A group's rows made at compile time from a compact description.
template <size_t Cap>
struct row_list {
  insn_template rows[Cap]{};
  size_t n = 0;
  constexpr void add(const insn_template &t) { rows[n++] = t; }
};

struct const_rows {
  const insn_template *rows;
  size_t n;
};

template <size_t Parts>
constexpr size_t total_rows(const const_rows (&parts)[Parts]) {
  size_t n = 0;
  for (const const_rows &p : parts)
    n += p.n;
  return n;
}

constexpr bool same_name(const char *a, const char *b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

template <size_t N>
struct merged_rows {
  insn_template rows[N]{};
};

// The rows of all parts in order, except that every row joins the run of
// the first row with its name; the last row stays the null terminator.
template <size_t N, size_t Parts>
consteval merged_rows<N> merge_rows(const const_rows (&parts)[Parts]) {
  constexpr size_t count = N - 1;
  constexpr size_t slots = 16384;
  static_assert(count < slots / 2);
  const insn_template *all[count] = {};
  size_t k = 0;
  for (const const_rows &p : parts)
    for (size_t r = 0; r < p.n; r++)
      all[k++] = &p.rows[r];
  size_t slot[slots] = {};
  size_t leader[count] = {};
  size_t size[count] = {};
  for (k = 0; k < count; k++) {
    unsigned h = 2166136261u;
    for (const char *c = all[k]->name; *c; c++)
      h = (h ^ (unsigned char)*c) * 16777619u;
    h &= slots - 1;
    while (slot[h] && !same_name(all[slot[h] - 1]->name, all[k]->name))
      h = (h + 1) & (slots - 1);
    if (!slot[h])
      slot[h] = k + 1;
    leader[k] = slot[h] - 1;
    size[leader[k]]++;
  }
  size_t next[count] = {};
  size_t at = 0;
  for (k = 0; k < count; k++)
    if (leader[k] == k) {
      next[k] = at;
      at += size[k];
    }
  merged_rows<N> out;
  for (k = 0; k < count; k++)
    out.rows[next[leader[k]]++] = *all[k];
  return out;
}




}  // namespace

#endif
