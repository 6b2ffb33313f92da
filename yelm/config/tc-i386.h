// The x86 back end's internal header: the global mode, ABI and feature
// settings, the processor tables, and the operations that the instruction
// path (md_assemble and its helpers) and the fix-up, relaxation and ELF
// hooks share.  Both halves of the back end include it; changes are
// additive so that neither side breaks the other.
#ifndef YELM_CONFIG_TC_I386_H
#define YELM_CONFIG_TC_I386_H

#include <cstdio>

#include "as.h"

#include "opcodes/i386-opc.h"

// ---------------------------------------------------------------------------
// Modes, ABI, processor types and checking levels.

enum processor_type {
  PROCESSOR_UNKNOWN = 0,
  PROCESSOR_I386,
  PROCESSOR_I486,
  PROCESSOR_PENTIUM,
  PROCESSOR_PENTIUMPRO,
  PROCESSOR_PENTIUM4,
  PROCESSOR_NOCONA,
  PROCESSOR_CORE,
  PROCESSOR_CORE2,
  PROCESSOR_COREI7,
  PROCESSOR_L1OM,
  PROCESSOR_K1OM,
  PROCESSOR_IAMCU,
  PROCESSOR_K6,
  PROCESSOR_ATHLON,
  PROCESSOR_K8,
  PROCESSOR_GENERIC32,
  PROCESSOR_GENERIC64,
  PROCESSOR_AMDFAM10,
  PROCESSOR_BD,
  PROCESSOR_ZNVER,
  PROCESSOR_BT
};

enum flag_code { CODE_32BIT = 0, CODE_16BIT = 1, CODE_64BIT = 2 };
enum x86_elf_abi { I386_ABI = 0, X86_64_ABI = 1, X86_64_X32_ABI = 2 };
enum check_kind { check_none = 0, check_warning = 1, check_error = 2 };

enum avxscalar_kind { vex128 = 0, vex256 = 1 };
enum evexlig_kind { evexl128 = 0, evexl256 = 1, evexl512 = 2 };
enum evexwig_kind { evexw0 = 0, evexw1 = 1 };
enum rc_type { rne = 0, rd = 1, ru = 2, rz = 3, saeonly = 4 };

// ---------------------------------------------------------------------------
// Back-end settings that outlive a statement.

extern const char *default_arch;
extern enum flag_code flag_code;
extern enum x86_elf_abi x86_elf_abi;
extern unsigned int object_64bit;
extern int use_rela_relocations;
extern unsigned int disallow_64bit_reloc;
extern char stackop_size;

extern const char *cpu_arch_name;
extern char *cpu_sub_arch_name;
extern i386_cpu_flags cpu_arch_flags;
extern enum processor_type cpu_arch_isa;
extern i386_cpu_flags cpu_arch_isa_flags;
extern enum processor_type cpu_arch_tune;
extern i386_cpu_flags cpu_arch_tune_flags;
extern int cpu_arch_tune_set;

extern int intel_syntax;
extern int intel_mnemonic;
extern int allow_naked_reg;
extern const char *register_prefix;
extern int allow_index_reg;
extern int allow_pseudo_reg;
extern enum check_kind sse_check;
extern enum check_kind operand_check;
extern unsigned int sse2avx;
extern enum avxscalar_kind avxscalar;
extern enum evexlig_kind evexlig;
extern enum evexwig_kind evexwig;
extern enum rc_type evexrcig;
extern int add_bnd_prefix;
extern int omit_lock_prefix;
extern int avoid_fence;
extern int generate_relax_relocations;
extern int shared;
extern int intel64;
extern int old_corla;
extern int quiet_warnings;
extern int optimize_align_code;
extern unsigned int no_cond_jump_promotion;
extern int cons_sign;

// The mnemonic and register hash tables built by md_begin.
extern hash_control *op_hash;
extern hash_control *reg_hash;

// The symbol "_GLOBAL_OFFSET_TABLE_", made on its first reference.
extern symbolS *GOT_symbol;

// Data alignment and return column of the call-frame information, set by
// md_begin for the mode.
extern int x86_dwarf2_return_column;
extern int x86_cie_data_alignment;

void update_code_flag(int value, int check);

// ---------------------------------------------------------------------------
// Provided by the instruction half and used by the data directives.

union i386_operand_type;

// The "@NAME" suffix reader: a new copy of the rest of the operand without
// the suffix, or null when there is none; the caller frees it.
char *lex_got(zel_reloc_code_real_type *rel, int *adjust, i386_operand_type *types);
// The relocation for a field of SIZE bytes.
zel_reloc_code_real_type reloc(unsigned int size, int pcrel, int sign,
                               zel_reloc_code_real_type other);
// Folds an Intel-syntax expression; 0 after an error.
int i386_intel_simplify(expressionS *e);
// An Intel-syntax operand or data value is about to be read: the brackets
// that failed in the ones before are not known to fail in it.
void i386_intel_forget_failed_brackets(void);

// ---------------------------------------------------------------------------
// Section hooks of `.section`.

int i386_elf_section_type(const char *str, size_t len);
zel_vma x86_64_section_letter(int letter, const char **ptr_msg);
zel_vma x86_64_section_word(char *str, size_t len);

// ---------------------------------------------------------------------------
// Processor and extension selection.

struct arch_entry {
  const char *name;
  unsigned int len;
  enum processor_type type;
  i386_cpu_flags flags;
  unsigned int skip;  // 1: not listed in the help text
};

struct noarch_entry {
  const char *name;
  unsigned int len;
  i386_cpu_flags flags;
};

extern const arch_entry cpu_arch[];
extern const unsigned int cpu_arch_count;
extern const noarch_entry cpu_noarch[];
extern const unsigned int cpu_noarch_count;

// The initial feature set: every feature but the L1OM, K1OM and 64-bit-only
// ones.
extern const i386_cpu_flags cpu_arch_initial_flags;

// Mode bits and single features of a feature set.
void cpu_flags_set_mode(i386_cpu_flags &flags, bool is64);
bool cpu_flags_have_nop(const i386_cpu_flags &flags);
bool cpu_flags_have_lm(const i386_cpu_flags &flags);
bool cpu_flags_have_i386(const i386_cpu_flags &flags);
bool cpu_flags_all_zero_p(const i386_cpu_flags &flags);

void set_cpu_arch(int dummy);
void i386_parse_march(const char *arg);
void i386_parse_mtune(const char *arg);
void show_arch(FILE *stream, int ext, int check);

// ---------------------------------------------------------------------------
// Back-end directives, options and output format.

extern const pseudo_typeS md_pseudo_table[];

void set_code_flag(int value);
void set_16bit_corla_code_flag(int value);
void set_intel_syntax(int syntax_flag);
void apply_syntax(void);
void set_intel_mnemonic(int mnemonic_flag);
void set_allow_index_reg(int flag);
void set_check(int what);
void s_bss(int ignore);
void signed_cons(int size);
void handle_large_common(int small);

// ---------------------------------------------------------------------------
// Jump relaxation.

// Relaxation state = jump kind * 4 + size.
enum { UNCOND_JUMP = 0, COND_JUMP = 1, COND_JUMP86 = 2 };
enum { SMALL = 0, SMALL16 = 1, BIG = 2, BIG16 = 3 };
inline constexpr int CODE16 = 1;
inline constexpr int ENCODE_RELAX_STATE(int type, int size) { return type << 2 | size; }
inline constexpr int TYPE_FROM_RELAX_STATE(int s) { return s >> 2; }
inline constexpr int DISP_SIZE_FROM_RELAX_STATE(int s) {
  return (s & 3) == BIG ? 4 : (s & 3) == BIG16 ? 2 : 1;
}

#endif
