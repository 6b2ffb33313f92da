// The instruction record of the x86 back end and the operations that the
// AT&T statement path (tc-i386-insn.cc) and the Intel operand parser
// (tc-i386-intel.cc) share.
#ifndef YELM_CONFIG_TC_I386_INSN_H
#define YELM_CONFIG_TC_I386_INSN_H

#include "config/tc-i386.h"
#include "opcodes/i386-opc.h"

// Prefix slots of the record, in the order they are emitted.
enum {
  WAIT_PREFIX = 0,
  SEG_PREFIX,
  ADDR_PREFIX,
  DATA_PREFIX,
  REP_PREFIX,
  HLE_PREFIX = REP_PREFIX,
  BND_PREFIX = REP_PREFIX,
  LOCK_PREFIX,
  REX_PREFIX,
  MAX_PREFIXES
};

// REX bits.
inline constexpr unsigned REX_B = 1, REX_X = 2, REX_R = 4, REX_W = 8;
inline constexpr unsigned REX_OPCODE = 0x40;

enum i386_error {
  operand_size_mismatch,
  operand_type_mismatch,
  register_type_mismatch,
  number_of_operands_mismatch,
  invalid_instruction_suffix,
  bad_imm4,
  old_corla_only,
  unsupported_with_intel_mnemonic,
  unsupported_syntax,
  unsupported,
  invalid_vsib_address,
  invalid_vector_register_set,
  unsupported_vector_index_register,
  unsupported_broadcast,
  broadcast_not_on_src_operand,
  broadcast_needed,
  unsupported_masking,
  mask_not_on_destination,
  no_default_mask,
  unsupported_rc_sae,
  rc_sae_operand_not_last_imm,
  invalid_register_operand,
  try_vector_disp8,
};

enum disp_encoding_kind {
  disp_encoding_default = 0,
  disp_encoding_8bit,
  disp_encoding_32bit
};

struct modrm_byte {
  unsigned regmem, reg, mode;
};
struct sib_byte {
  unsigned base, index, scale;
};
struct vex_prefix {
  unsigned char bytes[4];
  unsigned length;
  const reg_entry *register_specifier;
};
struct Mask_Operation {
  const reg_entry *mask;
  unsigned zeroing;
  int operand;
};
struct RC_Operation {
  enum rc_type type;
  int operand;
};
struct Broadcast_Operation {
  int type;
  int operand;
};

union i386_op {
  expressionS *disps;
  expressionS *imms;
  const reg_entry *regs;
};

struct i386_insn {
  insn_template tm;
  char suffix;
  unsigned operands;
  unsigned reg_operands, disp_operands, mem_operands, imm_operands;
  i386_operand_type types[MAX_OPERANDS];
  i386_op op[MAX_OPERANDS];
  unsigned flags[MAX_OPERANDS];
  zel_reloc_code_real_type reloc[MAX_OPERANDS];
  const reg_entry *base_reg;
  const reg_entry *index_reg;
  unsigned log2_scale_factor;
  const seg_entry *seg[2];
  char *memop1_string;
  unsigned prefixes;
  unsigned char prefix[MAX_PREFIXES];
  modrm_byte rm;
  unsigned rex;
  unsigned vrex;
  sib_byte sib;
  vex_prefix vex;
  Mask_Operation *mask;
  RC_Operation *rounding;
  Broadcast_Operation *broadcast;
  unsigned memshift;
  unsigned swap_operand;
  disp_encoding_kind disp_encoding;
  const char *rep_prefix;
  const char *hle_prefix;
  const char *bnd_prefix;
  int need_vrex;
  i386_error error;
};

// Operand flag bit: the displacement is pc-relative.
inline constexpr unsigned Operand_PCrel = 1;

extern i386_insn i;
extern const templates *current_templates;
extern int this_operand;
extern const seg_entry es, cs, ss, ds, fs, gs;
extern char mnemonic_chars[256];
extern char operand_chars[256];
extern char digit_chars[256];
extern Mask_Operation mask_op;
extern RC_Operation rc_op;
extern Broadcast_Operation broadcast_op;

// Operations of the statement path used by the Intel operand parser.
int i386_finalize_immediate(segT exp_seg, expressionS *exp, i386_operand_type types,
                            const char *imm_start);
int i386_finalize_displacement(segT exp_seg, expressionS *exp, i386_operand_type types,
                               const char *disp_start);
int i386_index_check(const char *operand_string);
int maybe_adjust_templates(void);
char *check_VecOperations(char *op_string, char *op_end);
int RC_SAE_immediate(const char *imm_start);
unsigned add_prefix(unsigned prefix);
const reg_entry *parse_register(char *reg_string, char **end_op);
const reg_entry *parse_real_register(char *reg_string, char **end_op);
// The expressions of the statement's displacements and immediates.
constexpr unsigned MAX_IMMEDIATE_OPERANDS = 2;
constexpr unsigned MAX_MEMORY_OPERANDS = 2;
extern expressionS disp_expressions[MAX_MEMORY_OPERANDS];
extern expressionS im_expressions[MAX_IMMEDIATE_OPERANDS];
expressionS *next_im_expression(void);
expressionS *next_disp_expression(void);
i386_operand_type displacement_types_for_operand(void);

// The Intel operand parser.
int i386_intel_operand(char *operand_string, int got_a_float);
int intel_float_operand(const char *mnemonic);

#endif
