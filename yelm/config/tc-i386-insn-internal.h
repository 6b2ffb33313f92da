// What the files of the x86 instruction path (statement, parsers, template
// matching, encoding) share beside the record: its working state and the
// small operations on operand types and values.
#ifndef YELM_CONFIG_TC_I386_INSN_INTERNAL_H
#define YELM_CONFIG_TC_I386_INSN_INTERNAL_H

#include <cctype>
#include <cstdio>

#include "config/tc-i386-insn.h"

inline constexpr unsigned MAX_MNEM_SIZE = 20;

// How many of the statement's expression records are taken.
extern unsigned disp_expression_count, im_expression_count;
// A spare template run, for a statement whose templates are adjusted.
extern templates aux_templates;

// An operand's text is cut with NULs while it is parsed; these put the
// characters back in the order they were taken.
void save_char(char *where);
void restore_char(char *where);

// The parsers (tc-i386-parse.cc).
char *parse_insn(char *line, char *mnemonic);
char *parse_operands(char *l, const char *mnemonic);
void swap_2_operands(int xchg1, int xchg2);
void swap_operands(void);
void optimize_imm(void);
void optimize_disp(void);

// The template matcher and its checks (tc-i386-match.cc).
int cpu_flags_match(const insn_template *t);
const insn_template *match_template(char mnem_suffix);
int process_suffix(void);
int finalize_imm(void);
int check_string(void);
int check_hle(void);
int bad_implicit_operand(int xmm);

// The encoder and output (tc-i386-encode.cc).
void process_immext(void);
int process_operands(void);
void build_vex_prefix(const insn_template *t);
void build_evex_prefix(void);
void output_insn(void);

namespace {

// Bit-set operations.

template <typename T>
constexpr int words_of() {
  return sizeof(T) / sizeof(uint32_t);
}

template <typename T>
T set_and(T a, const T &b) {
  for (int k = 0; k < words_of<T>(); k++)
    a.array[k] &= b.array[k];
  return a;
}
template <typename T>
T set_or(T a, const T &b) {
  for (int k = 0; k < words_of<T>(); k++)
    a.array[k] |= b.array[k];
  return a;
}
template <typename T>
T set_and_not(T a, const T &b) {
  for (int k = 0; k < words_of<T>(); k++)
    a.array[k] &= ~b.array[k];
  return a;
}
template <typename T>
inline bool set_equal(const T &a, const T &b) {
  for (int k = 0; k < words_of<T>(); k++)
    if (a.array[k] != b.array[k])
      return false;
  return true;
}
template <typename T>
inline bool set_all_zero(const T &a) {
  for (int k = 0; k < words_of<T>(); k++)
    if (a.array[k])
      return false;
  return true;
}

constexpr i386_operand_type ot(std::initializer_list<int> bits) {
  return operand_type_of(bits);
}

constexpr i386_operand_type t_reg = ot({OT_reg8, OT_reg16, OT_reg32, OT_reg64});
constexpr i386_operand_type t_imm =
    ot({OT_imm8, OT_imm8s, OT_imm16, OT_imm32, OT_imm32s, OT_imm64});
constexpr i386_operand_type t_disp =
    ot({OT_disp8, OT_disp16, OT_disp32, OT_disp32s, OT_disp64});
constexpr i386_operand_type t_anymem =
    ot({OT_disp8, OT_disp16, OT_disp32, OT_disp32s, OT_disp64, OT_baseindex});
constexpr i386_operand_type acc32 = ot({OT_reg32, OT_acc, OT_dword});
constexpr i386_operand_type acc64 = ot({OT_reg64, OT_acc, OT_qword});
constexpr i386_operand_type reg16_inoutportreg = ot({OT_reg16, OT_inoutportreg});
constexpr i386_operand_type t_imm8 = ot({OT_imm8});
constexpr i386_operand_type t_inoutportreg = ot({OT_inoutportreg});
constexpr i386_operand_type t_all_ones{{0xffffffff, 0xffffffff}};

inline bool check_reg(const i386_operand_type &t) {
  return !set_all_zero(set_and(t, t_reg));
}
inline bool check_imm(const i386_operand_type &t) {
  return !set_all_zero(set_and(t, t_imm));
}
inline bool check_disp(const i386_operand_type &t) {
  return !set_all_zero(set_and(t, t_disp));
}
inline bool check_anymem(const i386_operand_type &t) {
  return !set_all_zero(set_and(t, t_anymem));
}

inline bool cpu_flags_check_cpu64(const i386_cpu_flags &f) {
  return !((flag_code == CODE_64BIT && f.bitfield.cpuno64) ||
           (flag_code != CODE_64BIT && f.bitfield.cpu64));
}

inline unsigned register_number(const reg_entry *r) {
  unsigned nr = r->reg_num;
  if (r->reg_flags & RegRex)
    nr += 8;
  if (r->reg_flags & RegVRex)
    nr += 16;
  return nr;
}

inline int fits_in_signed_byte(offsetT v) { return v >= -0x80 && v <= 0x7f; }
inline int fits_in_unsigned_byte(offsetT v) { return (v & 0xff) == v; }
inline int fits_in_unsigned_word(offsetT v) { return (v & 0xffff) == v; }
inline int fits_in_signed_word(offsetT v) { return v >= -0x8000 && v <= 0x7fff; }
inline int fits_in_signed_long(offsetT v) {
  return v >= -(offsetT)0x80000000 && v <= 0x7fffffff;
}
inline int fits_in_unsigned_long(offsetT v) { return (v & 0xffffffff) == v; }

inline offsetT sign_extend32(offsetT v) {
  return (offsetT)(int32_t)(uint32_t)v;
}

// A printable form of a bad character for messages.
inline const char *output_invalid(int c) {
  static char output_invalid_buf[16];
  unsigned char byte = static_cast<unsigned char>(c);
  if (isprint(byte))
    snprintf(output_invalid_buf, sizeof output_invalid_buf, "'%c'", byte);
  else
    snprintf(output_invalid_buf, sizeof output_invalid_buf, "(0x%x)", byte);
  return output_invalid_buf;
}

inline bool is_space_char(char c) { return c == ' '; }
inline char uchar_map(const char *map, char c) {
  return map[static_cast<unsigned char>(c)];
}
inline bool is_operand_char(char c) { return uchar_map(operand_chars, c); }
inline bool is_identifier_char(char c) { return uchar_map(identifier_chars, c); }
inline bool is_digit_char(char c) { return uchar_map(digit_chars, c); }

inline bool vector_register(const i386_operand_type &t) {
  return t.bitfield.regxmm || t.bitfield.regymm || t.bitfield.regzmm;
}
inline const reg_entry *row_of(const reg_entry *r, int delta) { return r + delta; }

}  // namespace

#endif
