// The assembler's x86 opcode template table and register table: the bit-set
// types the tables and the assembler back end share, the row layouts, and
// the compile-time helpers the table source writes its rows with.
//
// These tables belong to the assembler only; the disassembler keeps its own
// decode tables, so that each can check the other.
#ifndef OPCODES_I386_OPC_H
#define OPCODES_I386_OPC_H

#include <cstdint>
#include <initializer_list>

// Each bit set is a union of named fields and its words.  The field lists
// below are the one description of each set: the structures are expanded
// from them, and so are the bit positions the table source uses, so the
// two cannot drift apart.

#define I386_OPERAND_TYPE_FIELDS(X)                                            \
  X(reg8) X(reg16) X(reg32) X(reg64) X(floatreg) X(regmmx) X(regxmm)           \
  X(regymm) X(regzmm) X(regmask) X(control) X(debug) X(test) X(sreg2)          \
  X(sreg3) X(imm1) X(imm8) X(imm8s) X(imm16) X(imm32) X(imm32s) X(imm64)       \
  X(disp8) X(disp16) X(disp32) X(disp32s) X(disp64) X(acc) X(floatacc)         \
  X(baseindex) X(inoutportreg) X(shiftcount) X(jumpabsolute) X(esseg)         \
  X(regmem) X(mem) X(byte) X(word) X(dword) X(fword) X(qword) X(tbyte)        \
  X(xmmword) X(ymmword) X(zmmword) X(unspecified) X(anysize) X(vec_imm4)      \
  X(regbnd) X(vec_disp8)

#define I386_CPU_FLAG_FIELDS(X)                                                \
  X(cpui186) X(cpui286) X(cpui386) X(cpui486) X(cpui586) X(cpui686)            \
  X(cpuclflush) X(cpunop) X(cpusyscall) X(cpu8087) X(cpu287) X(cpu387)         \
  X(cpu687) X(cpufisttp) X(cpummx) X(cpusse) X(cpusse2) X(cpua3dnow)           \
  X(cpua3dnowa) X(cpusse3) X(cpupadlock) X(cpusvme) X(cpuvmx) X(cpusmx)        \
  X(cpussse3) X(cpusse4a) X(cpuabm) X(cpusse4_1) X(cpusse4_2) X(cpuavx)        \
  X(cpuavx2) X(cpuavx512f)                                                     \
  X(cpuavx512cd) X(cpuavx512er) X(cpuavx512pf) X(cpuavx512vl) X(cpuavx512dq)   \
  X(cpuavx512bw) X(cpul1om) X(cpuk1om) X(cpuiamcu) X(cpuxsave) X(cpuxsaveopt)  \
  X(cpuaes) X(cpupclmul) X(cpufma) X(cpufma4) X(cpuxop) X(cpulwp) X(cpubmi)    \
  X(cputbm) X(cpumovbe) X(cpucx16) X(cpuept) X(cpurdtscp) X(cpufsgsbase)       \
  X(cpurdrnd) X(cpuf16c) X(cpubmi2) X(cpulzcnt) X(cpuhle) X(cpurtm)            \
  X(cpuinvpcid) X(cpuvmfunc)                                                   \
  X(cpumpx) X(cpulm) X(cpurdseed) X(cpuadx) X(cpuprfchw) X(cpusmap) X(cpusha)  \
  X(cpuvrex) X(cpuclflushopt) X(cpuxsaves) X(cpuxsavec) X(cpuprefetchwt1)      \
  X(cpuse1) X(cpuclwb) X(cpupcommit) X(cpuavx512ifma) X(cpuavx512vbmi)         \
  X(cpumwaitx) X(cpuclzero) X(cpuospke) X(cpurdpid) X(cpuregmmx) X(cpuregxmm)  \
  X(cpuregymm) X(cpuregzmm) X(cpuregmask) X(cpu64) X(cpuno64)

// Name and width of each opcode modifier field.
#define I386_OPCODE_MODIFIER_FIELDS(X)                                         \
  X(d, 1) X(w, 1) X(s, 1) X(modrm, 1) X(shortform, 1) X(jump, 1)               \
  X(jumpdword, 1) X(jumpbyte, 1) X(jumpintersegment, 1) X(floatmf, 1)          \
  X(floatr, 1) X(floatd, 1) X(size16, 1) X(size32, 1) X(size64, 1)             \
  X(checkregsize, 1) X(ignoresize, 1) X(defaultsize, 1) X(no_bsuf, 1)          \
  X(no_wsuf, 1) X(no_lsuf, 1) X(no_ssuf, 1) X(no_qsuf, 1) X(no_ldsuf, 1)       \
  X(fwait, 1) X(isstring, 1) X(bndprefixok, 1) X(islockable, 1)                \
  X(regkludge, 1) X(firstxmm0, 1) X(implicit1stxmm0, 1) X(hleprefixok, 2)      \
  X(repprefixok, 1) X(todword, 1) X(toqword, 1) X(addrprefixop0, 1)            \
  X(isprefix, 1) X(immext, 1) X(norex64, 1) X(rex64, 1) X(ugh, 1) X(vex, 2)    \
  X(vexvvvv, 2) X(vexw, 2) X(vexopcode, 3) X(vexsources, 2) X(veximmext, 1)    \
  X(vecsib, 2) X(sse2avx, 1) X(noavx, 1) X(evex, 3) X(masking, 2)              \
  X(vecesize, 1) X(broadcast, 3) X(staticrounding, 1) X(sae, 1)                \
  X(disp8memshift, 3) X(nodefmask, 1) X(oldcorla, 1) X(attmnemonic, 1)         \
  X(attsyntax, 1) X(intelsyntax, 1) X(amd64, 1) X(intel64, 1)

#define I386_ONE_BIT_FIELD(name) unsigned name : 1;
#define I386_WIDE_FIELD(name, width) unsigned name : width;

inline constexpr int OTNumOfUints = 2;
inline constexpr int CpuNumOfUints = 3;
inline constexpr int ModNumOfUints = 3;

union i386_operand_type {
  uint32_t array[OTNumOfUints];
  struct {
    I386_OPERAND_TYPE_FIELDS(I386_ONE_BIT_FIELD)
    unsigned unused : 13;
  } bitfield;
};

union i386_cpu_flags {
  uint32_t array[CpuNumOfUints];
  struct {
    I386_CPU_FLAG_FIELDS(I386_ONE_BIT_FIELD)
    unsigned unused : 4;
  } bitfield;
};

union i386_opcode_modifier {
  uint32_t array[ModNumOfUints];
  struct {
    I386_OPCODE_MODIFIER_FIELDS(I386_WIDE_FIELD)
  } bitfield;
};

#undef I386_ONE_BIT_FIELD
#undef I386_WIDE_FIELD

static_assert(sizeof(i386_operand_type) == OTNumOfUints * 4);
static_assert(sizeof(i386_cpu_flags) == CpuNumOfUints * 4);
static_assert(sizeof(i386_opcode_modifier) == ModNumOfUints * 4);

// Bit positions of the flags, in the order the unions declare them.
#define I386_ENUM_BIT(name) OT_##name,
enum i386_operand_type_bit { I386_OPERAND_TYPE_FIELDS(I386_ENUM_BIT) OT_count };
#undef I386_ENUM_BIT
#define I386_ENUM_BIT(name) CPU_##name,
enum i386_cpu_flag_bit { I386_CPU_FLAG_FIELDS(I386_ENUM_BIT) CPU_count };
#undef I386_ENUM_BIT
#define I386_ENUM_BIT(name, width) MOD_##name,
enum i386_opcode_modifier_field {
  I386_OPCODE_MODIFIER_FIELDS(I386_ENUM_BIT) MOD_count
};
#undef I386_ENUM_BIT

// Where each modifier field sits: fields fill each 32-bit word from its
// least significant bit, and a field that does not fit in what is left of a
// word starts the next one, as the compiler lays out the bit-fields.
struct i386_field_place {
  unsigned word, shift, width;
};
#define I386_FIELD_WIDTH(name, width) width,
inline constexpr unsigned i386_modifier_widths[MOD_count] = {
    I386_OPCODE_MODIFIER_FIELDS(I386_FIELD_WIDTH)};
#undef I386_FIELD_WIDTH
constexpr i386_field_place i386_modifier_place(int field) {
  unsigned word = 0, bit = 0;
  for (int k = 0;; k++) {
    unsigned width = i386_modifier_widths[k];
    if (bit + width > 32) {
      word++;
      bit = 0;
    }
    if (k == field)
      return {word, bit, width};
    bit += width;
  }
}

// Compile-time construction of the bit sets, for the table rows and the
// named constants of the back end.
constexpr i386_operand_type operand_type_of(std::initializer_list<int> bits) {
  i386_operand_type t{{0, 0}};
  for (int b : bits)
    t.array[b / 32] |= 1u << (b % 32);
  return t;
}
constexpr i386_cpu_flags cpu_flags_of(std::initializer_list<int> bits) {
  i386_cpu_flags f{{0, 0, 0}};
  for (int b : bits)
    f.array[b / 32] |= 1u << (b % 32);
  return f;
}
struct i386_modifier_value {
  int field;
  unsigned value;
};
constexpr i386_opcode_modifier
opcode_modifier_of(std::initializer_list<i386_modifier_value> values) {
  i386_opcode_modifier m{{0, 0, 0}};
  for (auto v : values) {
    i386_field_place p = i386_modifier_place(v.field);
    m.array[p.word] |= (v.value & ((1u << p.width) - 1)) << p.shift;
  }
  return m;
}
constexpr i386_operand_type operator|(i386_operand_type a,
                                      i386_operand_type b) {
  for (int k = 0; k < OTNumOfUints; k++)
    a.array[k] |= b.array[k];
  return a;
}

inline constexpr unsigned MAX_OPERANDS = 5;
inline constexpr unsigned None = 0xffff;  // no extension opcode

struct insn_template {
  const char *name;
  unsigned operands;
  unsigned base_opcode;
  unsigned extension_opcode;
  unsigned char opcode_length;
  i386_cpu_flags cpu_flags;
  i386_opcode_modifier opcode_modifier;
  i386_operand_type operand_types[MAX_OPERANDS];
};

// Register flags.
inline constexpr unsigned char RegRex = 0x1;
inline constexpr unsigned char RegRex64 = 0x2;
inline constexpr unsigned char RegVRex = 0x4;

// Special register numbers of the address pseudo registers and "flat".
inline constexpr unsigned char RegRip = 255;
inline constexpr unsigned char RegEip = 254;
inline constexpr unsigned char RegEiz = 253;
inline constexpr unsigned char RegRiz = 252;
inline constexpr unsigned char RegFlat = 255;

struct reg_entry {
  const char *reg_name;
  i386_operand_type reg_type;
  unsigned char reg_flags;
  unsigned char reg_num;
  signed char dw2_regnum[2];
};

struct seg_entry {
  const char *seg_name;
  unsigned int seg_prefix;
};

// The run of rows of one mnemonic: [start, end).
struct templates {
  const insn_template *start;
  const insn_template *end;
};

// The rows, ended by a row whose name is null.
extern const insn_template *const i386_optab;
extern const reg_entry i386_regtab[];
extern const unsigned int i386_regtab_size;

#endif
