// Internal interface of the x86 disassembler: the decoding state shared by
// the decoder, the template expander and the operand routines, the table
// entry layout, the operand modes and the table row vocabulary.
#ifndef OPCODES_X86_DIS_INTERNAL_H
#define OPCODES_X86_DIS_INTERNAL_H

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "dis-asm.h"
#include "zel-arch.h"

namespace x86dis {

// Longest instruction the processor accepts, and the fetch buffer, which
// leaves room for the bytes read while discovering that an encoding is longer.
inline constexpr int MAX_CODE_LENGTH = 15;
inline constexpr int MAX_MNEM_SIZE = 20;
inline constexpr int MAX_OPERANDS = 5;
inline constexpr int OPERAND_TEXT_SIZE = 100;
inline constexpr int MNEMONIC_BUFFER_SIZE = 100;
inline constexpr int MAX_PREFIXES = MAX_CODE_LENGTH - 1;

// Prefix flags of `prefixes` and `used_prefixes`.
inline constexpr int PREFIX_REPZ = 1;
inline constexpr int PREFIX_REPNZ = 2;
inline constexpr int PREFIX_LOCK = 4;
inline constexpr int PREFIX_CS = 8;
inline constexpr int PREFIX_SS = 0x10;
inline constexpr int PREFIX_DS = 0x20;
inline constexpr int PREFIX_ES = 0x40;
inline constexpr int PREFIX_FS = 0x80;
inline constexpr int PREFIX_GS = 0x100;
inline constexpr int PREFIX_DATA = 0x200;
inline constexpr int PREFIX_ADDR = 0x400;
inline constexpr int PREFIX_FWAIT = 0x800;
inline constexpr int PREFIX_SEGMENTS =
    PREFIX_CS | PREFIX_SS | PREFIX_DS | PREFIX_ES | PREFIX_FS | PREFIX_GS;

// Prefix requirement of a table entry: the mandatory-prefix value, and the
// ignored prefixes kept in the upper half.
inline constexpr unsigned PREFIX_OPCODE = PREFIX_REPZ | PREFIX_REPNZ | PREFIX_DATA;
inline constexpr unsigned PREFIX_IGNORED_SHIFT = 16;
inline constexpr unsigned PREFIX_IGNORED = PREFIX_OPCODE << PREFIX_IGNORED_SHIFT;

// Prefix bytes.
inline constexpr int ES_PREFIX_OPCODE = 0x26;
inline constexpr int CS_PREFIX_OPCODE = 0x2e;
inline constexpr int SS_PREFIX_OPCODE = 0x36;
inline constexpr int DS_PREFIX_OPCODE = 0x3e;
inline constexpr int FS_PREFIX_OPCODE = 0x64;
inline constexpr int GS_PREFIX_OPCODE = 0x65;
inline constexpr int DATA_PREFIX_OPCODE = 0x66;
inline constexpr int ADDR_PREFIX_OPCODE = 0x67;
inline constexpr int FWAIT_OPCODE = 0x9b;
inline constexpr int LOCK_PREFIX_OPCODE = 0xf0;
inline constexpr int REPNE_PREFIX_OPCODE = 0xf2;
inline constexpr int REPE_PREFIX_OPCODE = 0xf3;
inline constexpr int REX_OPCODE = 0x40;
inline constexpr int ESCAPE_0F = 0x0f;

// Pseudo-prefix codes that fix-ups put in `all_prefixes`.
inline constexpr int REP_PREFIX = REPE_PREFIX_OPCODE | 0x100;
inline constexpr int XACQUIRE_PREFIX = REPNE_PREFIX_OPCODE | 0x200;
inline constexpr int XRELEASE_PREFIX = REPE_PREFIX_OPCODE | 0x400;
inline constexpr int BND_PREFIX = REPNE_PREFIX_OPCODE | 0x400;

// REX bits.
inline constexpr int REX_W = 8;
inline constexpr int REX_R = 4;
inline constexpr int REX_X = 2;
inline constexpr int REX_B = 1;

// Size flags passed to every operand routine.
inline constexpr int DFLAG = 1;
inline constexpr int AFLAG = 2;
inline constexpr int SUFFIX_ALWAYS = 4;

enum address_mode_type { mode_16bit, mode_32bit, mode_64bit };
enum x86_64_isa { amd64 = 1, intel64 };

// Operand modes (`bytemode`).
enum operand_mode {
  b_mode = 1,
  b_swap_mode,
  b_T_mode,
  v_mode,
  v_swap_mode,
  w_mode,
  d_mode,
  d_swap_mode,
  q_mode,
  q_swap_mode,
  t_mode,
  x_mode,
  evex_x_gscat_mode,
  evex_x_nobcst_mode,
  x_swap_mode,
  xmm_mode,
  xmmq_mode,
  evex_half_bcst_xmmq_mode,
  xmm_mb_mode,
  xmm_mw_mode,
  xmm_md_mode,
  xmm_mq_mode,
  xmm_mdq_mode,
  xmmdw_mode,
  xmmqd_mode,
  ymm_mode,
  ymmq_mode,
  ymmxmm_mode,
  m_mode,
  a_mode,
  cond_jump_mode,
  loop_jcxz_mode,
  v_bnd_mode,
  dq_mode,
  dqw_mode,
  dqw_swap_mode,
  bnd_mode,
  f_mode,
  const_1_mode,
  indir_v_mode,
  stack_v_mode,
  z_mode,
  o_mode,
  dqb_mode,
  db_mode,
  dw_mode,
  dqd_mode,
  vex_mode,
  vex128_mode,
  vex256_mode,
  vex_w_dq_mode,
  vex_vsib_d_w_dq_mode,
  vex_vsib_d_w_d_mode,
  vex_vsib_q_w_dq_mode,
  vex_vsib_q_w_d_mode,
  scalar_mode,
  d_scalar_mode,
  d_scalar_swap_mode,
  q_scalar_mode,
  q_scalar_swap_mode,
  vex_scalar_mode,
  vex_scalar_w_dq_mode,
  evex_rounding_mode,
  evex_sae_mode,
  mask_mode,
  mask_bd_mode,

  es_reg,
  cs_reg,
  ss_reg,
  ds_reg,
  fs_reg,
  gs_reg,

  eAX_reg,
  eCX_reg,
  eDX_reg,
  eBX_reg,
  eSP_reg,
  eBP_reg,
  eSI_reg,
  eDI_reg,

  al_reg,
  cl_reg,
  dl_reg,
  bl_reg,
  ah_reg,
  ch_reg,
  dh_reg,
  bh_reg,

  ax_reg,
  cx_reg,
  dx_reg,
  bx_reg,
  sp_reg,
  bp_reg,
  si_reg,
  di_reg,

  rAX_reg,
  rCX_reg,
  rDX_reg,
  rBX_reg,
  rSP_reg,
  rBP_reg,
  rSI_reg,
  rDI_reg,

  z_mode_ax_reg,
  indir_dx_reg
};
static_assert(es_reg == 67 && eAX_reg == 73 && al_reg == 81 && ax_reg == 89 && rAX_reg == 97 &&
              indir_dx_reg == 106);

// Table kinds: the first operand mode of an indirection entry.
enum table_kind {
  use_x87_table = 1,
  use_reg_table,
  use_mod_table,
  use_rm_table,
  use_prefix_table,
  use_x86_64_table,
  use_3byte_table,
  use_xop_8f_table,
  use_vex_c4_table,
  use_vex_c5_table,
  use_vex_len_table,
  use_vex_w_table,
  use_evex_table
};

typedef void (*op_rtn)(int bytemode, int sizeflag);

struct dis386_operand {
  op_rtn rtn;
  int bytemode;
};

struct dis386 {
  const char *name;
  dis386_operand op[MAX_OPERANDS];
  unsigned prefix_requirement;
};

// ---------------------------------------------------------------------------
// Decoding state, one instruction at a time.

struct dis_private {
  zel_byte *max_fetched;
  zel_byte the_buffer[MAX_MNEM_SIZE];
  zel_vma insn_start;
  int orig_sizeflag;
  std::jmp_buf bailout;
};

struct modrm_fields {
  int mod;
  int reg;
  int rm;
};

struct sib_fields {
  int scale;
  int index;
  int base;
};

struct vex_fields {
  int register_specifier;
  int length;
  int prefix;
  int w;
  int evex;
  int r;
  int v;
  int mask_register_specifier;
  int zeroing;
  int ll;
  int b;
};

extern disassemble_info *the_info;
extern dis_private priv;

extern zel_byte *start_codep;
extern zel_byte *codep;
extern zel_byte *insn_codep;
extern zel_byte *end_codep;

extern int prefixes;
extern int used_prefixes;
extern int all_prefixes[MAX_PREFIXES];
extern int last_lock_prefix;
extern int last_repz_prefix;
extern int last_repnz_prefix;
extern int last_data_prefix;
extern int last_addr_prefix;
extern int last_rex_prefix;
extern int last_seg_prefix;
extern int fwait_prefix;
extern int active_seg_prefix;

extern int rex;
extern int rex_used;
extern int rex_ignored;

extern address_mode_type address_mode;
extern modrm_fields modrm;
extern int need_modrm;
extern sib_fields sib;
extern vex_fields vex;
extern int need_vex;
extern int need_vex_reg;
extern int vex_w_done;
// Set by an operand check that finds the encoding invalid as a whole.
extern bool invalid_encoding;

extern char obuf[MNEMONIC_BUFFER_SIZE];
extern char *obufp;
extern char *obuf_limit;
extern char *mnemonicendp;
extern char op_out[MAX_OPERANDS][OPERAND_TEXT_SIZE];
extern int op_index[MAX_OPERANDS];
extern zel_vma op_address[MAX_OPERANDS];
extern int op_riprel[MAX_OPERANDS];
extern int op_ad;
extern int two_source_ops;
extern zel_vma start_pc;
extern char scratchbuf[OPERAND_TEXT_SIZE];

// Options and syntax (x86-syntax.cc).
extern signed char intel_syntax;
extern char intel_mnemonic;
extern x86_64_isa isa64;
extern const char *const *names64;
extern const char *const *names32;
extern const char *const *names16;
extern const char *const *names8;
extern const char *const *names8rex;
extern const char *const *names_seg;
extern const char *const *index16;
extern const char *const *names_mm;
extern const char *const *names_bnd;
extern const char *const *names_xmm;
extern const char *const *names_ymm;
extern const char *const *names_zmm;
extern const char *const *names_mask;
extern const char *index64;
extern const char *index32;
extern char open_char;
extern char close_char;
extern char separator_char;
extern char scale_char;

inline constexpr int names_bnd_count = 4;
inline constexpr int names_mask_count = 8;
inline constexpr int names_vector_count = 32;

// Applies the option string to the mode, syntax and size flags.
void parse_disassembler_options(const char *options, int *sizeflag);
// Chooses the register-name tables and punctuation of the syntax in force.
void load_syntax_tables();
extern signed char tables_syntax;
inline void select_syntax_tables() {
  if (tables_syntax != intel_syntax)
    load_syntax_tables();
}

// ---------------------------------------------------------------------------
// Byte fetching and output helpers (x86-decode.cc).

// Makes the bytes of the fetch buffer up to `addr` available, or jumps back
// to the decoder's bail-out point.
void fetch_data(zel_byte *addr);
// End of the bytes copied ahead from the caller's buffer when the record
// reads through the default buffer reader: a request within them is served
// without a call, with the same bytes and the same outcome.
extern zel_byte *prefetched_end;
inline void fetch_to(zel_byte *addr) {
  if (addr > priv.max_fetched) {
    if (addr <= prefetched_end)
      priv.max_fetched = addr;
    else
      fetch_data(addr);
  }
}

// False while decoding for a caller that gave no output function: it wants
// lengths only. The table walk, the templates that decide a length and the
// operand routines run as for printing; only the text is not produced.
extern bool text_wanted;

// Appends text at `obufp`, never past the end of the buffer it points into.
inline void oappend(const char *s) {
  if (!text_wanted)
    return;
  char *out = obufp;
  char *const limit = obuf_limit;
  while (*s != '\0' && out < limit)
    *out++ = *s++;
  *out = '\0';
  obufp = out;
}
// Appends text, without its leading "%" in Intel syntax.
inline void oappend_maybe_intel(const char *s) { oappend(s + (intel_syntax ? 1 : 0)); }
// Points the output at one of the operand texts or at the mnemonic.
void set_output(char *buffer, size_t size);

inline void used_rex(int value) {
  if (value) {
    if (rex & value)
      rex_used |= value | REX_OPCODE;
  } else {
    rex_used |= REX_OPCODE;
  }
}

const char *prefix_name(int pref, int sizeflag);
int putop(const char *in_template, int sizeflag);

// ---------------------------------------------------------------------------
// Operand routines (x86-operands.cc).

inline constexpr const char INTERNAL_DISASSEMBLER_ERROR[] = "<internal disassembler error>";

zel_vma get64();
zel_signed_vma get32();
zel_signed_vma get32s();
int get16();
void print_operand_value(char *buf, int hex, zel_vma disp);
void print_displacement(char *buf, zel_vma disp);
void append_seg();
void set_op(zel_vma op, int riprel);
void intel_operand_size(int bytemode, int sizeflag);

void OP_E(int, int);
void OP_E_register(int, int);
void OP_E_memory(int, int);
void OP_G(int, int);
void OP_REG(int, int);
void OP_IMREG(int, int);
void OP_I(int, int);
void OP_I64(int, int);
void OP_sI(int, int);
void OP_J(int, int);
void OP_SEG(int, int);
void OP_DIR(int, int);
void OP_OFF(int, int);
void OP_OFF64(int, int);
void OP_ESreg(int, int);
void OP_DSreg(int, int);
void OP_indirE(int, int);
void OP_M(int, int);
void OP_0f07(int, int);
void OP_Skip_MODRM(int, int);
void BadOp();

void OP_C(int, int);
void OP_D(int, int);
void OP_T(int, int);
void OP_R(int, int);
void OP_ST(int, int);
void OP_STi(int, int);
void OP_MMX(int, int);
void OP_MXC(int, int);
void OP_EM(int, int);
void OP_EMC(int, int);
void OP_MS(int, int);
void OP_XMM(int, int);
void OP_EX(int, int);
void OP_XS(int, int);
void OP_EX_Vex(int, int);
void OP_XMM_Vex(int, int);
void OP_XMM_VexW(int, int);
void OP_VEX(int, int);
void OP_Mask(int, int);
void OP_Rounding(int, int);
void OP_LWPCB_E(int, int);
void OP_LWP_E(int, int);
void OP_Vex_2src_1(int, int);
void OP_Vex_2src_2(int, int);
void OP_EX_VexW(int, int);
void OP_EX_VexImmW(int, int);
void OP_REG_VexI4(int, int);
void VEXI4_Fixup(int, int);
void XMM_Fixup(int, int);
void OP_Monitor(int, int);
void OP_G_address(int, int);
void OP_E_address(int, int);
void OP_Mwait(int, int);
void OP_Mwaitx(int, int);
void OP_3DNowSuffix(int, int);

void REP_Fixup(int, int);
void HLE_Fixup1(int, int);
void HLE_Fixup2(int, int);
void HLE_Fixup3(int, int);
void BND_Fixup(int, int);
void CMPXCHG8B_Fixup(int, int);
void NOP_Fixup1(int, int);
void NOP_Fixup2(int, int);
void FXSAVE_Fixup(int, int);
void MOVBE_Fixup(int, int);
void CRC32_Fixup(int, int);
void VZERO_Fixup(int, int);
void CMP_Fixup(int, int);
void VCMP_Fixup(int, int);
void VPCMP_Fixup(int, int);
void VPCOM_Fixup(int, int);
void EVEX512_Fixup(int, int);
void NOMASK_Fixup(int, int);
void PCLMUL_Fixup(int, int);

// ---------------------------------------------------------------------------
// Tables (x86-tables-*.cc).

inline constexpr int OPCODE_COUNT = 256;
typedef std::array<struct dis386, OPCODE_COUNT> opcode_map;

// A second-level row and the enumerator that names it; the tables' checks
// make sure that the rows stand in the enumerators' order.
template <int Columns>
struct table_row {
  int id;
  struct dis386 entry[Columns];
};

template <int Columns, size_t N>
constexpr bool rows_in_order(const table_row<Columns> (&rows)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (rows[i].id != static_cast<int>(i))
      return false;
  return true;
}

extern const opcode_map dis386;
extern const opcode_map dis386_twobyte;
extern const unsigned char onebyte_has_modrm[OPCODE_COUNT];
extern const unsigned char twobyte_has_modrm[OPCODE_COUNT];
extern const struct dis386 bad_opcode;

extern const table_row<8> reg_table[];
extern const table_row<2> mod_table[];
extern const table_row<8> rm_table[];
extern const table_row<4> prefix_table[];
extern const table_row<2> x86_64_table[];
extern const opcode_map three_byte_table[];
extern const opcode_map xop_table[];
extern const opcode_map vex_table[];
extern const table_row<2> vex_len_table[];
extern const table_row<2> vex_w_table[];
extern const opcode_map evex_table[];
extern const int reg_table_count;
extern const int mod_table_count;
extern const int rm_table_count;
extern const int prefix_table_count;
extern const int x86_64_table_count;
extern const int vex_len_table_count;
extern const int vex_w_table_count;

inline constexpr int X87_ESCAPES = 8;
inline constexpr int X87_ESCAPE_FIRST = 0xd8;
inline constexpr int X87_ESCAPE_LAST = 0xdf;
inline constexpr int FGRPS_COUNT = 9;
extern const char *const float_mem[X87_ESCAPES * 8];
extern const unsigned char float_mem_mode[X87_ESCAPES * 8];
extern const struct dis386 float_reg[X87_ESCAPES][8];
extern const char *const fgrps[FGRPS_COUNT][8];

struct op {
  const char *name;
  unsigned int len;
};
extern const char *const Suffix3DNow[OPCODE_COUNT];
extern const op simd_cmp_op[8];
extern const op vex_cmp_op[32];
extern const op xop_cmp_op[8];
extern const op pclmul_op[4];
extern const char *const names_rounding[4];

}  // namespace x86dis

#endif
