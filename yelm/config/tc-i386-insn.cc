// The x86 instruction path: start-up tables, statement parsing, template
// matching, size and prefix checks, operand encoding and output.
#include "config/tc-i386-insn.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "quill/alloc.h"

// ---------------------------------------------------------------------------
// Shared state.

i386_insn i;
const templates *current_templates;
int this_operand = -1;
hash_control *op_hash;
hash_control *reg_hash;
int x86_dwarf2_return_column;
int x86_cie_data_alignment;

char mnemonic_chars[256];
char register_chars[256];
char operand_chars[256];
char identifier_chars[256];
char digit_chars[256];

const seg_entry es = {"es", 0x26};
const seg_entry cs = {"cs", 0x2e};
const seg_entry ss = {"ss", 0x36};
const seg_entry ds = {"ds", 0x3e};
const seg_entry fs = {"fs", 0x64};
const seg_entry gs = {"gs", 0x65};

Mask_Operation mask_op;
RC_Operation rc_op;
Broadcast_Operation broadcast_op;

namespace {

constexpr char operand_special_chars[] = "%$-+(,)*._~/<>|&^!:[@]";
constexpr unsigned MAX_MNEM_SIZE = 20;
constexpr unsigned MAX_REG_NAME_SIZE = 8;

}  // namespace

// Two expression records each for displacements and immediates.
expressionS disp_expressions[MAX_MEMORY_OPERANDS];
expressionS im_expressions[MAX_IMMEDIATE_OPERANDS];

namespace {

unsigned disp_expression_count, im_expression_count;

// Characters replaced by NUL while an operand is parsed, restored after.
constexpr unsigned SAVE_STACK_SIZE = 32;
char save_stack[SAVE_STACK_SIZE];
char *save_stack_p;

void save_char(char *where) {
  // Every operand pushes at most a few characters; a deeper nesting is a
  // fault of this code, not of the input.
  yelm_assert(save_stack_p < save_stack + SAVE_STACK_SIZE);
  *save_stack_p++ = *where;
  *where = '\0';
}
void restore_char(char *where) {
  yelm_assert(save_stack_p > save_stack);
  *where = *--save_stack_p;
}

templates aux_templates;

const reg_entry *reg_st0;  // "st(0)", the base of the st(i) rows
const reg_entry *reg_eax, *reg_esp, *reg_xmm0;

// ---------------------------------------------------------------------------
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
bool set_equal(const T &a, const T &b) {
  for (int k = 0; k < words_of<T>(); k++)
    if (a.array[k] != b.array[k])
      return false;
  return true;
}
template <typename T>
bool set_all_zero(const T &a) {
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

bool check_reg(const i386_operand_type &t) {
  return !set_all_zero(set_and(t, t_reg));
}
bool check_imm(const i386_operand_type &t) {
  return !set_all_zero(set_and(t, t_imm));
}
bool check_disp(const i386_operand_type &t) {
  return !set_all_zero(set_and(t, t_disp));
}
bool check_anymem(const i386_operand_type &t) {
  return !set_all_zero(set_and(t, t_anymem));
}

bool cpu_flags_check_cpu64(const i386_cpu_flags &f) {
  return !((flag_code == CODE_64BIT && f.bitfield.cpuno64) ||
           (flag_code != CODE_64BIT && f.bitfield.cpu64));
}

unsigned register_number(const reg_entry *r) {
  unsigned nr = r->reg_num;
  if (r->reg_flags & RegRex)
    nr += 8;
  if (r->reg_flags & RegVRex)
    nr += 16;
  return nr;
}

int fits_in_signed_byte(offsetT v) { return v >= -0x80 && v <= 0x7f; }
int fits_in_unsigned_byte(offsetT v) { return (v & 0xff) == v; }
int fits_in_unsigned_word(offsetT v) { return (v & 0xffff) == v; }
int fits_in_signed_word(offsetT v) { return v >= -0x8000 && v <= 0x7fff; }
int fits_in_signed_long(offsetT v) {
  return v >= -(offsetT)0x80000000 && v <= 0x7fffffff;
}
int fits_in_unsigned_long(offsetT v) { return (v & 0xffffffff) == v; }

offsetT sign_extend32(offsetT v) {
  return (offsetT)(int32_t)(uint32_t)v;
}

// A printable form of a bad character for messages.
const char *output_invalid(int c) {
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

}  // namespace

// ---------------------------------------------------------------------------
// Start-up.

void md_begin(void) {
  op_hash = hash_new();
  const insn_template *optab = i386_optab;
  while (optab->name) {
    const insn_template *start = optab;
    while (optab->name && strcmp(optab->name, start->name) == 0)
      optab++;
    templates *run = static_cast<templates *>(xmalloc(sizeof(templates)));
    run->start = start;
    run->end = optab;
    if (const char *err = hash_insert(op_hash, start->name, run))
      drob_fatal("can't hash %s: %s", start->name, err);
  }

  reg_hash = hash_new();
  for (unsigned k = 0; k < i386_regtab_size; k++) {
    const reg_entry *r = &i386_regtab[k];
    if (const char *err = hash_insert(reg_hash, r->reg_name, const_cast<reg_entry *>(r)))
      drob_fatal("can't hash %s: %s", r->reg_name, err);
  }
  reg_st0 = static_cast<const reg_entry *>(hash_find(reg_hash, "st(0)"));
  reg_eax = static_cast<const reg_entry *>(hash_find(reg_hash, "eax"));
  reg_esp = static_cast<const reg_entry *>(hash_find(reg_hash, "esp"));
  reg_xmm0 = static_cast<const reg_entry *>(hash_find(reg_hash, "xmm0"));

  for (int c = 0; c < 256; c++) {
    if (c >= '0' && c <= '9') {
      digit_chars[c] = c;
      mnemonic_chars[c] = c;
      register_chars[c] = c;
      operand_chars[c] = c;
    } else if (c >= 'a' && c <= 'z') {
      mnemonic_chars[c] = c;
      register_chars[c] = c;
      operand_chars[c] = c;
    } else if (c >= 'A' && c <= 'Z') {
      mnemonic_chars[c] = c - 'A' + 'a';
      register_chars[c] = mnemonic_chars[c];
      operand_chars[c] = c;
    } else if (c == '{' || c == '}') {
      operand_chars[c] = c;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      identifier_chars[c] = c;
    else if (c >= 128) {
      identifier_chars[c] = c;
      operand_chars[c] = c;
    }
  }
  digit_chars[static_cast<unsigned char>('-')] = '-';
  mnemonic_chars[static_cast<unsigned char>('_')] = '_';
  mnemonic_chars[static_cast<unsigned char>('-')] = '-';
  mnemonic_chars[static_cast<unsigned char>('.')] = '.';
  identifier_chars[static_cast<unsigned char>('_')] = '_';
  identifier_chars[static_cast<unsigned char>('.')] = '.';
  for (const char *p = operand_special_chars; *p; p++)
    operand_chars[static_cast<unsigned char>(*p)] = *p;
  // -msyntax=intel: as if the statements began with the syntax directive
  // (segment parts such as "es:[rdi]" need the full-pointer operator).
  if (intel_syntax)
    apply_syntax();

  if (flag_code == CODE_64BIT) {
    x86_dwarf2_return_column = 16;
    x86_cie_data_alignment = -8;
  } else {
    x86_dwarf2_return_column = 8;
    x86_cie_data_alignment = -4;
  }
}

int valid_iamcu_cpu_flags(const i386_cpu_flags *flags) {
  if (cpu_arch_isa != PROCESSOR_IAMCU)
    return 1;
  i386_cpu_flags allowed = cpu_flags_of({CPU_cpui186, CPU_cpui286, CPU_cpui386,
                                         CPU_cpui486, CPU_cpui586, CPU_cpui686,
                                         CPU_cpunop, CPU_cpuno64});
  return set_all_zero(set_and_not(*flags, allowed));
}

// ---------------------------------------------------------------------------
// Prefixes.

unsigned add_prefix(unsigned prefix) {
  unsigned ret = 3;  // PREFIX_OTHER
  unsigned q;
  if (prefix >= REX_OPCODE && prefix < REX_OPCODE + 16 && flag_code == CODE_64BIT) {
    if ((i.prefix[REX_PREFIX] & prefix & REX_W) ||
        ((i.prefix[REX_PREFIX] & (REX_R | REX_X | REX_B)) &&
         (prefix & (REX_R | REX_X | REX_B))))
      ret = 0;
    q = REX_PREFIX;
  } else {
    switch (prefix) {
      case 0x2e: case 0x36: case 0x3e: case 0x26: case 0x64: case 0x65:
        q = SEG_PREFIX;
        break;
      case 0xf2: case 0xf3:
        q = REP_PREFIX;
        ret = 2;
        break;
      case 0xf0:
        q = LOCK_PREFIX;
        ret = 1;
        break;
      case 0x9b:
        q = WAIT_PREFIX;
        break;
      case 0x67:
        q = ADDR_PREFIX;
        break;
      case 0x66:
        q = DATA_PREFIX;
        break;
      default:
        yelm_abort();
    }
    if (i.prefix[q] != 0)
      ret = 0;
  }
  if (ret) {
    if (!i.prefix[q])
      ++i.prefixes;
    i.prefix[q] |= prefix;
  } else {
    drob_bad("same type of prefix used twice");
  }
  return ret;
}

// ---------------------------------------------------------------------------
// Registers.

const reg_entry *parse_real_register(char *reg_string, char **end_op) {
  char *s = reg_string;
  char reg_name_given[MAX_REG_NAME_SIZE + 1];
  if (*s == '%')
    ++s;
  if (is_space_char(*s))
    ++s;
  char *p = reg_name_given;
  while ((*p++ = uchar_map(register_chars, *s)) != '\0') {
    if (p >= reg_name_given + MAX_REG_NAME_SIZE)
      return nullptr;
    s++;
  }
  // An identifier such as eax_var is no register when registers need no
  // prefix.
  if (allow_naked_reg && is_identifier_char(*s))
    return nullptr;
  *end_op = s;
  const reg_entry *r = static_cast<const reg_entry *>(hash_find(reg_hash, reg_name_given));

  if (r == i386_regtab /* %st */) {
    if (is_space_char(*s))
      ++s;
    if (*s == '(') {
      ++s;
      if (is_space_char(*s))
        ++s;
      if (*s >= '0' && *s <= '7') {
        int fpr = *s - '0';
        ++s;
        if (is_space_char(*s))
          ++s;
        if (*s == ')') {
          *end_op = s + 1;
          r = reg_st0 + fpr;
          goto have_reg;
        }
      }
      return nullptr;
    }
  }
have_reg:
  if (r == nullptr || allow_pseudo_reg)
    return r;
  if (set_all_zero(r->reg_type))
    return nullptr;
  if ((r->reg_type.bitfield.reg32 || r->reg_type.bitfield.sreg3 ||
       r->reg_type.bitfield.control || r->reg_type.bitfield.debug ||
       r->reg_type.bitfield.test) &&
      !cpu_arch_flags.bitfield.cpui386)
    return nullptr;
  if (r->reg_type.bitfield.floatreg && !cpu_arch_flags.bitfield.cpu8087 &&
      !cpu_arch_flags.bitfield.cpu287 && !cpu_arch_flags.bitfield.cpu387)
    return nullptr;
  if (r->reg_type.bitfield.regmmx && !cpu_arch_flags.bitfield.cpuregmmx)
    return nullptr;
  if (r->reg_type.bitfield.regxmm && !cpu_arch_flags.bitfield.cpuregxmm)
    return nullptr;
  if (r->reg_type.bitfield.regymm && !cpu_arch_flags.bitfield.cpuregymm)
    return nullptr;
  if (r->reg_type.bitfield.regzmm && !cpu_arch_flags.bitfield.cpuregzmm)
    return nullptr;
  if (r->reg_type.bitfield.regmask && !cpu_arch_flags.bitfield.cpuregmask)
    return nullptr;
  if ((r->reg_num == RegEiz || r->reg_num == RegRiz) && r->reg_type.bitfield.baseindex &&
      !r->reg_type.bitfield.reg32 && !allow_index_reg)
    return nullptr;
  if (r->reg_flags & RegVRex) {
    if (!cpu_arch_flags.bitfield.cpuvrex || flag_code != CODE_64BIT)
      return nullptr;
    i.need_vrex = 1;
  }
  if (((r->reg_flags & (RegRex64 | RegRex)) || r->reg_type.bitfield.reg64) &&
      (!cpu_arch_flags.bitfield.cpulm || !r->reg_type.bitfield.control) &&
      flag_code != CODE_64BIT)
    return nullptr;
  if (r->reg_type.bitfield.sreg3 && r->reg_num == RegFlat && !intel_syntax)
    return nullptr;
  return r;
}

const reg_entry *parse_register(char *reg_string, char **end_op) {
  const reg_entry *r;
  if (*reg_string == '%' || allow_naked_reg)
    r = parse_real_register(reg_string, end_op);
  else
    r = nullptr;
  if (!r) {
    char *save = input_line_pointer;
    input_line_pointer = reg_string;
    char *name;
    char c = get_symbol_name(&name);
    symbolS *sym = symbol_find(name);
    if (sym && S_GET_SEGMENT(sym) == reg_section) {
      const expressionS *e = symbol_get_value_expression(sym);
      yelm_assert(e->X_op == O_register);
      yelm_assert(e->X_add_number >= 0 && (valueT)e->X_add_number < i386_regtab_size);
      r = i386_regtab + e->X_add_number;
      if (r->reg_flags & RegVRex)
        i.need_vrex = 1;
      *end_op = input_line_pointer;
    }
    *input_line_pointer = c;
    input_line_pointer = save;
  }
  return r;
}

// ---------------------------------------------------------------------------
// "@" relocation suffixes.

namespace {

struct gotrel_entry {
  const char *str;
  int len;
  zel_reloc_code_real_type rel[2];
  i386_operand_type types64;
};

const i386_operand_type imm32_32s_disp32 = ot({OT_imm32, OT_imm32s, OT_disp32});
const i386_operand_type imm32_32s_64_disp32 =
    ot({OT_imm32, OT_imm32s, OT_imm64, OT_disp32});
const i386_operand_type imm32_32s_64_disp32_64 =
    ot({OT_imm32, OT_imm32s, OT_imm64, OT_disp32, OT_disp64});
const i386_operand_type imm64_disp64 = ot({OT_imm64, OT_disp64});
const i386_operand_type no_types = ot({});

const gotrel_entry gotrel[] = {
    {"SIZE", 4, {ZEL_RELOC_SIZE32, ZEL_RELOC_SIZE32}, ot({OT_imm32, OT_imm64})},
    {"PLTOFF", 6, {ZEL_RELOC_NONE, ZEL_RELOC_X86_64_PLTOFF64}, ot({OT_imm64})},
    {"PLT", 3, {ZEL_RELOC_386_PLT32, ZEL_RELOC_X86_64_PLT32}, imm32_32s_disp32},
    {"GOTPLT", 6, {ZEL_RELOC_NONE, ZEL_RELOC_X86_64_GOTPLT64}, imm64_disp64},
    {"GOTOFF", 6, {ZEL_RELOC_386_GOTOFF, ZEL_RELOC_X86_64_GOTOFF64}, imm64_disp64},
    {"GOTPCREL", 8, {ZEL_RELOC_NONE, ZEL_RELOC_X86_64_GOTPCREL}, imm32_32s_disp32},
    {"TLSGD", 5, {ZEL_RELOC_386_TLS_GD, ZEL_RELOC_X86_64_TLSGD}, imm32_32s_disp32},
    {"TLSLDM", 6, {ZEL_RELOC_386_TLS_LDM, ZEL_RELOC_NONE}, no_types},
    {"TLSLD", 5, {ZEL_RELOC_NONE, ZEL_RELOC_X86_64_TLSLD}, imm32_32s_disp32},
    {"GOTTPOFF", 8, {ZEL_RELOC_386_TLS_IE_32, ZEL_RELOC_X86_64_GOTTPOFF}, imm32_32s_disp32},
    {"TPOFF", 5, {ZEL_RELOC_386_TLS_LE_32, ZEL_RELOC_X86_64_TPOFF32}, imm32_32s_64_disp32_64},
    {"NTPOFF", 6, {ZEL_RELOC_386_TLS_LE, ZEL_RELOC_NONE}, no_types},
    {"DTPOFF", 6, {ZEL_RELOC_386_TLS_LDO_32, ZEL_RELOC_X86_64_DTPOFF32}, imm32_32s_64_disp32_64},
    {"GOTNTPOFF", 9, {ZEL_RELOC_386_TLS_GOTIE, ZEL_RELOC_NONE}, no_types},
    {"INDNTPOFF", 9, {ZEL_RELOC_386_TLS_IE, ZEL_RELOC_NONE}, no_types},
    {"GOT", 3, {ZEL_RELOC_386_GOT32, ZEL_RELOC_X86_64_GOT32}, imm32_32s_64_disp32},
    {"TLSDESC", 7, {ZEL_RELOC_386_TLS_GOTDESC, ZEL_RELOC_X86_64_GOTPC32_TLSDESC}, imm32_32s_disp32},
    {"TLSCALL", 7, {ZEL_RELOC_386_TLS_DESC_CALL, ZEL_RELOC_X86_64_TLSDESC_CALL}, imm32_32s_disp32},
};

}  // namespace

char *lex_got(zel_reloc_code_real_type *rel, int *adjust, i386_operand_type *types) {
  char *cp = input_line_pointer;
  while (*cp != '@') {
    if (is_end_of_stmt(*cp) || *cp == ',')
      return nullptr;
    cp++;
  }
  for (const gotrel_entry &g : gotrel) {
    if (strncasecmp(cp + 1, g.str, g.len) != 0)
      continue;
    int len = g.len;
    zel_reloc_code_real_type r = g.rel[object_64bit];
    if (r == ZEL_RELOC_NONE) {
      drob_bad("@%s reloc is not supported with %d-bit output format", g.str,
               object_64bit ? 64 : 32);
      return nullptr;
    }
    *rel = r;
    if (adjust)
      *adjust = len;
    if (types) {
      if (flag_code != CODE_64BIT) {
        types->bitfield.imm32 = 1;
        types->bitfield.disp32 = 1;
      } else {
        *types = g.types64;
      }
    }
    if (r != ZEL_RELOC_SIZE32 && !GOT_symbol)
      GOT_symbol = symbol_find_or_make("_GLOBAL_OFFSET_TABLE_");

    // The text before the suffix, a blank when needed, and the rest of
    // the operand.
    int first = cp - input_line_pointer;
    char *past_reloc = cp + 1 + len;
    cp = past_reloc;
    while (!is_end_of_stmt(*cp) && *cp != ',')
      ++cp;
    int second = cp + 1 - past_reloc;
    char *tmpbuf = static_cast<char *>(xmalloc(first + second + 2));
    memcpy(tmpbuf, input_line_pointer, first);
    if (second != 0 && *past_reloc != ' ')
      tmpbuf[first++] = ' ';
    else if (adjust)
      ++*adjust;
    memcpy(tmpbuf + first, past_reloc, second);
    tmpbuf[first + second] = '\0';
    return tmpbuf;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Vector decorations.

char *check_VecOperations(char *op_string, char *op_end) {
  while (*op_string && (!op_end || op_string < op_end)) {
    char *saved = op_string;
    if (*op_string != '{') {
      drob_bad("unknown vector operation: `%s'", saved);
      return nullptr;
    }
    op_string++;
    if (strncmp(op_string, "1to", 3) == 0) {
      int bcst_type;
      op_string += 3;
      if (*op_string == '8')
        bcst_type = 2;
      else if (*op_string == '4')
        bcst_type = 3;
      else if (*op_string == '2')
        bcst_type = 4;
      else if (*op_string == '1' && op_string[1] == '6') {
        bcst_type = 1;
        op_string++;
      } else {
        drob_bad("Unsupported broadcast: `%s'", saved);
        return nullptr;
      }
      op_string++;
      if (i.broadcast) {
        drob_bad("duplicated `%s'", saved);
        return nullptr;
      }
      broadcast_op.type = bcst_type;
      broadcast_op.operand = this_operand;
      i.broadcast = &broadcast_op;
    } else if ((*op_string == '%' || allow_naked_reg) &&
               !(op_string[0] == 'z' && op_string[1] == '}')) {
      // Without register prefixes "{z}" is the zeroing decoration, not a
      // register name.
      char *end;
      const reg_entry *mask = parse_register(op_string, &end);
      if (!mask) {
        drob_bad("unknown vector operation: `%s'", saved);
        return nullptr;
      }
      // Only a mask register can be a write mask.
      if (!mask->reg_type.bitfield.regmask || mask->reg_num == 0) {
        drob_bad("`%s' can't be used for write mask", op_string);
        return nullptr;
      }
      op_string = end;
      if (!i.mask) {
        mask_op.mask = mask;
        mask_op.zeroing = 0;
        mask_op.operand = this_operand;
        i.mask = &mask_op;
      } else {
        if (i.mask->mask) {
          drob_bad("duplicated `%s'", saved);
          return nullptr;
        }
        i.mask->mask = mask;
        if (i.mask->operand != this_operand) {
          drob_bad("invalid write mask `%s'", saved);
          return nullptr;
        }
      }
    } else if (*op_string == 'z') {
      op_string++;
      if (!i.mask) {
        mask_op.mask = nullptr;
        mask_op.zeroing = 1;
        mask_op.operand = this_operand;
        i.mask = &mask_op;
      } else {
        if (i.mask->zeroing) {
          drob_bad("duplicated `%s'", saved);
          return nullptr;
        }
        i.mask->zeroing = 1;
        if (i.mask->operand != this_operand) {
          drob_bad("invalid zeroing-masking `%s'", saved);
          return nullptr;
        }
      }
    } else {
      drob_bad("unknown vector operation: `%s'", saved);
      return nullptr;
    }
    if (*op_string != '}') {
      drob_bad("missing `}' in `%s'", saved);
      return nullptr;
    }
    op_string++;
    if (is_space_char(*op_string))
      op_string++;
  }
  return op_string;
}

namespace {
struct rc_name {
  const char *name;
  rc_type type;
};
const rc_name RC_NamesTable[] = {
    {"rn-sae", rne}, {"rd-sae", rd}, {"ru-sae", ru}, {"rz-sae", rz}, {"sae", saeonly}};
}  // namespace

expressionS *next_im_expression(void) {
  yelm_assert(im_expression_count < MAX_IMMEDIATE_OPERANDS);
  return &im_expressions[im_expression_count++];
}
expressionS *next_disp_expression(void) {
  yelm_assert(disp_expression_count < MAX_MEMORY_OPERANDS);
  return &disp_expressions[disp_expression_count++];
}

int RC_SAE_immediate(const char *imm_start) {
  const char *pstr = imm_start;
  if (*pstr != '{')
    return 0;
  pstr++;
  for (const rc_name &rc : RC_NamesTable) {
    size_t len = strlen(rc.name);
    if (strncmp(pstr, rc.name, len) != 0)
      continue;
    if (i.rounding) {
      drob_bad("duplicated `%s'", imm_start);
      return 0;
    }
    rc_op.type = rc.type;
    rc_op.operand = this_operand;
    i.rounding = &rc_op;
    pstr += len;
    if (is_space_char(*pstr))
      pstr++;
    if (*pstr != '}') {
      drob_bad("Missing '}': '%s'", imm_start);
      return 0;
    }
    pstr++;
    if (is_space_char(*pstr))
      pstr++;
    if (*pstr) {
      drob_bad("Junk after '}': '%s'", imm_start);
      return 0;
    }
    if (i.imm_operands >= MAX_IMMEDIATE_OPERANDS) {
      drob_bad("at most %d immediate operands are allowed", MAX_IMMEDIATE_OPERANDS);
      return 0;
    }
    expressionS *exp = next_im_expression();
    i.op[this_operand].imms = exp;
    exp->X_op = O_constant;
    exp->X_add_number = 0;
    exp->X_add_symbol = nullptr;
    exp->X_op_symbol = nullptr;
    i.types[this_operand].bitfield.imm8 = 1;
    i.imm_operands++;
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Immediates and displacements.

int i386_finalize_immediate(segT exp_seg, expressionS *exp, i386_operand_type types,
                            const char *imm_start) {
  if (exp->X_op == O_absent || exp->X_op == O_illegal || exp->X_op == O_big) {
    if (imm_start)
      drob_bad("missing or invalid immediate expression `%s'", imm_start);
    return 0;
  }
  if (exp->X_op == O_constant) {
    i.types[this_operand].bitfield.imm64 = 1;
    // Outside 64-bit code a 32-bit constant is taken as signed, so that
    // $0xffffffff fits the sign-extended byte form.
    if (flag_code != CODE_64BIT && (exp->X_add_number & ~(offsetT)0xffffffff) == 0)
      exp->X_add_number = sign_extend32(exp->X_add_number);
  } else if (!intel_syntax && exp_seg == reg_section) {
    if (imm_start)
      drob_bad("illegal immediate register operand %s", imm_start);
    return 0;
  } else {
    i.types[this_operand].bitfield.imm8 = 1;
    i.types[this_operand].bitfield.imm16 = 1;
    i.types[this_operand].bitfield.imm32 = 1;
    i.types[this_operand].bitfield.imm32s = 1;
    i.types[this_operand].bitfield.imm64 = 1;
    i.types[this_operand] = set_and(i.types[this_operand], types);
  }
  return 1;
}

int i386_finalize_displacement(segT exp_seg, expressionS *exp, i386_operand_type types,
                               const char *disp_start) {
  int ret = 1;
  zel_reloc_code_real_type r = i.reloc[this_operand];
  if (r == ZEL_RELOC_386_GOTOFF || r == ZEL_RELOC_X86_64_GOTPCREL ||
      r == ZEL_RELOC_X86_64_GOTOFF64) {
    if (exp->X_op != O_symbol) {
      ret = 0;
    } else {
      if (S_IS_LOCAL(exp->X_add_symbol) &&
          S_GET_SEGMENT(exp->X_add_symbol) != undefined_section &&
          S_GET_SEGMENT(exp->X_add_symbol) != expr_section)
        section_symbol(S_GET_SEGMENT(exp->X_add_symbol));
      exp->X_op = O_subtract;
      exp->X_op_symbol = GOT_symbol;
      if (r == ZEL_RELOC_X86_64_GOTPCREL)
        i.reloc[this_operand] = ZEL_RELOC_32_PCREL;
      else if (r == ZEL_RELOC_X86_64_GOTOFF64)
        i.reloc[this_operand] = ZEL_RELOC_64;
      else
        i.reloc[this_operand] = ZEL_RELOC_32;
    }
  } else if (exp->X_op == O_absent || exp->X_op == O_illegal || exp->X_op == O_big) {
    ret = 0;
  }
  if (!ret) {
    if (disp_start)
      drob_bad("missing or invalid displacement expression `%s'", disp_start);
    return 0;
  }
  (void)exp_seg;
  if (flag_code == CODE_64BIT && !i.prefix[ADDR_PREFIX] && exp->X_op == O_constant) {
    i.types[this_operand].bitfield.disp32 = 0;
    if (!fits_in_signed_long(exp->X_add_number)) {
      i.types[this_operand].bitfield.disp32s = 0;
      if (i.types[this_operand].bitfield.baseindex) {
        drob_bad("0x%" PRIx64 " out range of signed 32bit displacement",
                 (uint64_t)exp->X_add_number);
        return 0;
      }
    }
  }
  i386_operand_type bigdisp = set_and_not(i.types[this_operand], t_disp);
  if (set_all_zero(bigdisp))
    i.types[this_operand] = set_and(i.types[this_operand], types);
  return ret;
}

namespace {

// Parses the expression at `text` (already NUL-terminated by the caller)
// with any "@" suffix, as an immediate or a displacement.
segT parse_operand_expression(char *text, expressionS *exp, i386_operand_type *types,
                              bool *suffixed) {
  char *save = input_line_pointer;
  input_line_pointer = text;
  SKIP_WHITESPACE();
  int adjust = 0;
  char *gotfree = lex_got(&i.reloc[this_operand], &adjust, types);
  if (gotfree)
    input_line_pointer = gotfree;
  segT seg = expression(exp);
  SKIP_WHITESPACE();
  if (*input_line_pointer == '{') {
    input_line_pointer = check_VecOperations(input_line_pointer, nullptr);
    if (!input_line_pointer) {
      input_line_pointer = save;
      free(gotfree);
      exp->X_op = O_illegal;
      return seg;
    }
  }
  if (*input_line_pointer) {
    drob_bad("junk `%s' after expression", input_line_pointer);
    exp->X_op = O_illegal;
  }
  input_line_pointer = save;
  if (gotfree) {
    free(gotfree);
    if (exp->X_op == O_constant || exp->X_op == O_register)
      exp->X_op = O_illegal;
  }
  *suffixed = gotfree != nullptr;
  return seg;
}

int i386_immediate(char *imm_start) {
  if (i.imm_operands == MAX_IMMEDIATE_OPERANDS) {
    drob_bad("at most %d immediate operands are allowed", MAX_IMMEDIATE_OPERANDS);
    return 0;
  }
  expressionS *exp = next_im_expression();
  i.op[this_operand].imms = exp;
  if (is_space_char(*imm_start))
    ++imm_start;
  i386_operand_type types = t_all_ones;
  bool suffixed;
  segT seg = parse_operand_expression(imm_start, exp, &types, &suffixed);
  int ok = i386_finalize_immediate(seg, exp, types, imm_start);
  if (ok)
    i.imm_operands++;
  return ok;
}

}  // namespace

// The displacement sizes an operand may take (step 5 of the operand parser).
i386_operand_type displacement_types_for_operand(void) {
  i386_operand_type bigdisp = ot({});
  const insn_template *t0 = current_templates->start;
  bool branch = !i.types[this_operand].bitfield.jumpabsolute &&
                (t0->opcode_modifier.bitfield.jump || t0->opcode_modifier.bitfield.jumpdword);
  if (!branch) {
    bool override = i.prefix[ADDR_PREFIX] != 0;
    if (flag_code == CODE_64BIT) {
      if (!override) {
        bigdisp.bitfield.disp32s = 1;
        bigdisp.bitfield.disp64 = 1;
      }
      bigdisp.bitfield.disp32 = 1;
    } else if ((flag_code == CODE_16BIT) ^ override) {
      bigdisp.bitfield.disp16 = 1;
    } else {
      bigdisp.bitfield.disp32 = 1;
    }
  } else {
    bool override = i.prefix[DATA_PREFIX] != 0;
    if (flag_code == CODE_64BIT) {
      if (override || i.suffix == 'w')
        bigdisp.bitfield.disp16 = 1;
      else {
        bigdisp.bitfield.disp32 = 1;
        bigdisp.bitfield.disp32s = 1;
      }
    } else {
      if (!override)
        override = i.suffix == (flag_code == CODE_16BIT ? 'l' : 'w');
      if ((flag_code == CODE_16BIT) ^ override)
        bigdisp.bitfield.disp16 = 1;
      else
        bigdisp.bitfield.disp32 = 1;
    }
  }
  return bigdisp;
}

namespace {

int i386_displacement(char *disp_start, char *disp_end) {
  if (i.disp_operands == MAX_MEMORY_OPERANDS) {
    drob_bad("at most %d displacement operands are allowed", MAX_MEMORY_OPERANDS);
    return 0;
  }
  i.types[this_operand] = set_or(i.types[this_operand], displacement_types_for_operand());
  expressionS *exp = next_disp_expression();
  i.op[this_operand].disps = exp;
  i.disp_operands++;
  save_char(disp_end);
  i386_operand_type types = t_disp;
  bool suffixed;
  segT seg = parse_operand_expression(disp_start, exp, &types, &suffixed);
  restore_char(disp_end);
  return i386_finalize_displacement(seg, exp, types, disp_start);
}

char *i386_scale(char *scale) {
  char *save = input_line_pointer;
  input_line_pointer = scale;
  offsetT val = get_absolute_expression();
  switch (val) {
    case 1: i.log2_scale_factor = 0; break;
    case 2: i.log2_scale_factor = 1; break;
    case 4: i.log2_scale_factor = 2; break;
    case 8: i.log2_scale_factor = 3; break;
    default: {
      char sep = *input_line_pointer;
      *input_line_pointer = '\0';
      drob_bad("expecting scale factor of 1, 2, 4, or 8: got `%s'", scale);
      *input_line_pointer = sep;
      input_line_pointer = save;
      return nullptr;
    }
  }
  if (i.log2_scale_factor != 0 && i.index_reg == nullptr) {
    drob_warn("scale factor of %d without an index register", 1 << i.log2_scale_factor);
    i.log2_scale_factor = 0;
  }
  scale = input_line_pointer;
  input_line_pointer = save;
  return scale;
}

}  // namespace

// ---------------------------------------------------------------------------
// Address checks.

int i386_index_check(const char *operand_string) {
  const char *kind = "base/index";
  enum flag_code addr_mode;
  if (i.prefix[ADDR_PREFIX])
    addr_mode = flag_code == CODE_32BIT ? CODE_16BIT : CODE_32BIT;
  else {
    addr_mode = flag_code;
    if (i.mem_operands == 0) {
      const reg_entry *addr_reg = i.base_reg ? i.base_reg : i.index_reg;
      if (addr_reg) {
        if (addr_reg->reg_num == RegEip || addr_reg->reg_num == RegEiz ||
            addr_reg->reg_type.bitfield.reg32)
          addr_mode = CODE_32BIT;
        else if (flag_code != CODE_64BIT && addr_reg->reg_type.bitfield.reg16)
          addr_mode = CODE_16BIT;
        if (addr_mode != flag_code) {
          i.prefix[ADDR_PREFIX] = 0x67;
          i.prefixes += 1;
          if (flag_code != CODE_64BIT) {
            // The displacement size follows the address size.
            i386_operand_type &t = i.types[this_operand];
            unsigned d16 = t.bitfield.disp16, d32 = t.bitfield.disp32;
            t.bitfield.disp16 = d32;
            t.bitfield.disp32 = d16;
          }
        }
      }
    }
  }

  const insn_template *t = current_templates->start;
  if (t->opcode_modifier.bitfield.isstring && !t->opcode_modifier.bitfield.immext &&
      (current_templates->end[-1].opcode_modifier.bitfield.isstring || i.mem_operands)) {
    // Memory operands of string insns are special in that they only allow
    // a single register (rDI, rSI, or rBX) as their memory address.
    const reg_entry *expected_reg;
    static const char *const di_si[][2] = {
        {"esi", "edi"}, {"si", "di"}, {"rsi", "rdi"}};
    static const char *const bx[] = {"ebx", "bx", "rbx"};
    kind = "string address";
    if (current_templates->start->opcode_modifier.bitfield.repprefixok) {
      const insn_template *last = current_templates->end - 1;
      int es_op = last->opcode_modifier.bitfield.isstring &&
                          last->operand_types[0].bitfield.esseg
                      ? 0
                      : 1;
      int op = 0;
      if (!last->operand_types[0].bitfield.baseindex ||
          ((!i.mem_operands != !intel_syntax) && last->operand_types[1].bitfield.baseindex))
        op = 1;
      expected_reg = static_cast<const reg_entry *>(hash_find(
          reg_hash, di_si[addr_mode][op == es_op || last->operand_types[op].bitfield.esseg]));
    } else {
      expected_reg = static_cast<const reg_entry *>(hash_find(reg_hash, bx[addr_mode]));
    }
    if (i.base_reg != expected_reg || i.index_reg ||
        i.types[this_operand].bitfield.disp16 || i.types[this_operand].bitfield.disp32 ||
        i.types[this_operand].bitfield.disp32s || i.types[this_operand].bitfield.disp64) {
      if (i.mem_operands && i.base_reg &&
          !((addr_mode == CODE_16BIT && i.base_reg->reg_type.bitfield.reg16) ||
            (addr_mode == CODE_32BIT && i.base_reg->reg_type.bitfield.reg32) ||
            (addr_mode == CODE_64BIT && i.base_reg->reg_type.bitfield.reg64))) {
        drob_bad("`%s' is not a valid %s expression", operand_string, kind);
        return 0;
      }
      if (!i.index_reg && !check_disp(i.types[this_operand]) && i.base_reg &&
          i.base_reg != expected_reg) {
        drob_warn("`%s' is not valid here (expected `%c%s%s%c')", operand_string,
                  intel_syntax ? '[' : '(', register_prefix, expected_reg->reg_name,
                  intel_syntax ? ']' : ')');
      }
      return 1;
    }
    return 1;
  }

  bool bad = false;
  if (addr_mode != CODE_16BIT) {
    // 32-bit and 64-bit checks.
    if (i.base_reg &&
        !(addr_mode == CODE_64BIT ? i.base_reg->reg_type.bitfield.reg64
                                  : i.base_reg->reg_type.bitfield.reg32) &&
        !(i.base_reg->reg_num == (addr_mode == CODE_64BIT ? RegRip : RegEip) && !i.index_reg &&
          !i.base_reg->reg_type.bitfield.reg32 && !i.base_reg->reg_type.bitfield.reg64 &&
          i.base_reg->reg_type.bitfield.baseindex))
      bad = true;
    if (i.index_reg && !i.index_reg->reg_type.bitfield.regxmm &&
        !i.index_reg->reg_type.bitfield.regymm && !i.index_reg->reg_type.bitfield.regzmm &&
        !((addr_mode == CODE_64BIT ? i.index_reg->reg_type.bitfield.reg64
                                   : i.index_reg->reg_type.bitfield.reg32) &&
          i.index_reg->reg_type.bitfield.baseindex) &&
        !(i.index_reg->reg_num == (addr_mode == CODE_64BIT ? RegRiz : RegEiz) &&
          !i.index_reg->reg_type.bitfield.reg32))
      bad = true;
    // bndmk, bndldx and bndstx have special restrictions.
    unsigned op = current_templates->start->base_opcode;
    if (!bad && (op == 0xf30f1b || (op & ~1u) == 0x0f1a)) {
      if (i.base_reg && (i.base_reg->reg_num == RegRip || i.base_reg->reg_num == RegEip) &&
          !i.base_reg->reg_type.bitfield.reg64 && !i.base_reg->reg_type.bitfield.reg32) {
        drob_bad("`%s' cannot be used here", operand_string);
        return 0;
      }
      if (op != 0xf30f1b && i.log2_scale_factor)
        drob_warn("register scaling is being ignored here");
    }
  } else {
    // 16-bit checks.
    if ((i.base_reg && (!i.base_reg->reg_type.bitfield.reg16 ||
                        !i.base_reg->reg_type.bitfield.baseindex)) ||
        (i.index_reg &&
         (!i.index_reg->reg_type.bitfield.reg16 || !i.index_reg->reg_type.bitfield.baseindex ||
          !(i.base_reg && i.base_reg->reg_num < 6 && i.index_reg->reg_num >= 6 &&
            i.log2_scale_factor == 0))))
      bad = true;
  }
  if (bad) {
    drob_bad("`%s' is not a valid %s expression", operand_string, kind);
    return 0;
  }
  return 1;
}

int maybe_adjust_templates(void) {
  const templates *t = current_templates;
  const insn_template *p = t->start;
  while (p < t->end && !p->opcode_modifier.bitfield.isstring)
    p++;
  if (p == t->end)
    return 1;
  // The string rows may also come first (movsd, cmpsd): the run still
  // narrows to them.
  const insn_template *end = p;
  while (end < t->end && end->opcode_modifier.bitfield.isstring)
    end++;
  if (p == t->start && end == t->end)
    return 1;
  aux_templates.start = p;
  aux_templates.end = end;
  current_templates = &aux_templates;
  // The first memory operand was checked against the whole run.
  if (i.mem_operands == 1 && i.memop1_string) {
    const reg_entry *base = i.base_reg, *index = i.index_reg;
    (void)base;
    (void)index;
    i.mem_operands = 0;
    int ok = i386_index_check(i.memop1_string);
    i.mem_operands = 1;
    if (!ok)
      return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// AT&T operands.

namespace {

// Reports the register name at `text`, up to the next operand separator,
// leaving the statement as it was.
static void bad_register_name(char *text) {
  char *comma = strchr(text, ',');
  if (comma)
    *comma = '\0';
  drob_bad("bad register name `%s'", text);
  if (comma)
    *comma = ',';
}

int i386_att_operand(char *operand_string) {
  char *op_string = operand_string;
  if (is_space_char(*op_string))
    ++op_string;
  if (*op_string == '*') {
    ++op_string;
    if (is_space_char(*op_string))
      ++op_string;
    i.types[this_operand].bitfield.jumpabsolute = 1;
  }

  char *end_op;
  const reg_entry *r = parse_register(op_string, &end_op);
  if (r) {
    op_string = end_op;
    if (is_space_char(*op_string))
      ++op_string;
    if (*op_string == ':' && (r->reg_type.bitfield.sreg2 || r->reg_type.bitfield.sreg3)) {
      static const seg_entry *const segs[] = {&es, &cs, &ss, &ds, &fs, &gs};
      if (r->reg_num > 5) {
        drob_bad("junk `%s' after register", op_string);
        return 0;
      }
      // A third memory operand has no override slot: refuse it here, as
      // the memory reference itself would be.
      if (i.mem_operands == 2) {
        drob_bad("too many memory references for `%s'", current_templates->start->name);
        return 0;
      }
      i.seg[i.mem_operands] = segs[r->reg_num];
      ++op_string;
      if (is_space_char(*op_string))
        ++op_string;
      if (!is_digit_char(*op_string) && !is_identifier_char(*op_string) &&
          *op_string != '(' && *op_string != '*') {
        drob_bad("bad memory operand `%s'", op_string);
        return 0;
      }
      if (*op_string == '*') {
        ++op_string;
        if (is_space_char(*op_string))
          ++op_string;
        i.types[this_operand].bitfield.jumpabsolute = 1;
      }
      goto do_memory_reference;
    }
    if (*op_string == ':') {
      drob_bad("junk `%s' after register", op_string);
      return 0;
    }
    if (*op_string == '{') {
      op_string = check_VecOperations(op_string, nullptr);
      if (!op_string)
        return 0;
    }
    if (*op_string) {
      drob_bad("junk `%s' after register", op_string);
      return 0;
    }
    i386_operand_type temp = r->reg_type;
    temp.bitfield.baseindex = 0;
    i.types[this_operand] = set_or(i.types[this_operand], temp);
    i.types[this_operand].bitfield.unspecified = 0;
    i.op[this_operand].regs = r;
    i.reg_operands++;
    return 1;
  }
  if (*op_string == '%') {
    drob_bad("bad register name `%s'", op_string);
    return 0;
  }
  if (*op_string == '$') {
    ++op_string;
    if (i.types[this_operand].bitfield.jumpabsolute) {
      drob_bad("immediate operand illegal with absolute jump");
      return 0;
    }
    return i386_immediate(op_string);
  }
  if (*op_string == '{' && RC_SAE_immediate(operand_string))
    return 1;
  if (is_digit_char(*op_string) || is_identifier_char(*op_string) || *op_string == '"' ||
      *op_string == '(') {
    goto do_memory_reference;
  }
  drob_bad("invalid char %s beginning operand %d `%s'", output_invalid(*op_string),
           this_operand + 1, op_string);
  return 0;

do_memory_reference : {
  if (i.mem_operands == 1 && !maybe_adjust_templates())
    return 0;
  if (i.mem_operands == 1 && !current_templates->start->opcode_modifier.bitfield.isstring) {
    drob_bad("too many memory references for `%s'", current_templates->start->name);
    return 0;
  }
  if (i.mem_operands == 2) {
    drob_bad("too many memory references for `%s'", current_templates->start->name);
    return 0;
  }

  // The operand ends before any vector decoration.
  char *base_string = op_string + strlen(op_string);
  char *vop_start = nullptr;
  {
    char *brace = strchr(op_string, '{');
    if (brace) {
      vop_start = brace;
      base_string = brace;
      if (!check_VecOperations(vop_start, nullptr))
        return 0;
    }
  }
  char *displacement_string_start = op_string;
  char *displacement_string_end = base_string;
  --base_string;
  if (base_string >= op_string && is_space_char(*base_string)) {
    --base_string;
    displacement_string_end = base_string + 1;
  }

  i.types[this_operand].bitfield.unspecified = 1;  // stays for AT&T memory
  if (base_string >= op_string && *base_string == ')') {
    unsigned parens_balanced = 1;
    char *temp_string;
    do {
      base_string--;
      if (*base_string == ')')
        parens_balanced++;
      if (*base_string == '(')
        parens_balanced--;
    } while (parens_balanced && base_string > op_string);
    temp_string = base_string;

    ++base_string;
    if (is_space_char(*base_string))
      ++base_string;

    char *end_base;
    if (*base_string == ',' ||
        ((i.base_reg = parse_register(base_string, &end_base)) != nullptr)) {
      displacement_string_end = temp_string;
      i.types[this_operand].bitfield.baseindex = 1;
      if (i.base_reg) {
        base_string = end_base;
        if (is_space_char(*base_string))
          ++base_string;
      }
      if (*base_string == ',') {
        ++base_string;
        if (is_space_char(*base_string))
          ++base_string;
        char *end_index;
        if ((i.index_reg = parse_register(base_string, &end_index)) != nullptr) {
          base_string = end_index;
          if (is_space_char(*base_string))
            ++base_string;
          if (*base_string == ',') {
            ++base_string;
            if (is_space_char(*base_string))
              ++base_string;
          } else if (*base_string != ')') {
            drob_bad("expecting `,' or `)' after index register in `%s'", operand_string);
            return 0;
          }
        } else if (*base_string == '%') {
          bad_register_name(base_string);
          return 0;
        }
        if (*base_string != ')') {
          char *end_scale = i386_scale(base_string);
          if (!end_scale)
            return 0;
          base_string = end_scale;
          if (is_space_char(*base_string))
            ++base_string;
          if (*base_string != ')') {
            drob_bad("expecting `)' after scale factor in `%s'", operand_string);
            return 0;
          }
        } else if (!i.index_reg) {
          drob_bad("expecting index register or scale factor after `,'; got '%c'",
                   *base_string);
          return 0;
        }
      } else if (*base_string != ')') {
        drob_bad("expecting `,' or `)' after base register in `%s'", operand_string);
        return 0;
      }
    } else if (*base_string == '%') {
      bad_register_name(base_string);
      return 0;
    }
  }

  // (%dx) is the I/O port register, not a memory operand.
  if (i.base_reg && set_equal(i.base_reg->reg_type, reg16_inoutportreg) && !i.index_reg &&
      i.log2_scale_factor == 0 && i.seg[i.mem_operands] == nullptr &&
      !check_disp(i.types[this_operand]) &&
      displacement_string_start == displacement_string_end) {
    i.types[this_operand] = t_inoutportreg;
    return 1;
  }

  if (displacement_string_start != displacement_string_end) {
    if (!i386_displacement(displacement_string_start, displacement_string_end))
      return 0;
  }
  if (!i386_index_check(operand_string))
    return 0;
  i.types[this_operand].bitfield.mem = 1;
  if (i.mem_operands == 0) {
    free(i.memop1_string);
    i.memop1_string = xstrdup(operand_string);
  }
  i.mem_operands++;
  return 1;
}
}

}  // namespace

// ---------------------------------------------------------------------------
// Prefixes and mnemonic.

int cpu_flags_match(const insn_template *t);

namespace {

char *parse_insn(char *line, char *mnemonic) {
  char *l = line;
  char *token_start = l;
  char *mnem_p;
  int supported;
  const insn_template *t;
  char *dot_p = nullptr;

  while (1) {
    mnem_p = mnemonic;
    while ((*mnem_p = uchar_map(mnemonic_chars, *l)) != 0) {
      if (*mnem_p == '.')
        dot_p = mnem_p;
      mnem_p++;
      if (mnem_p >= mnemonic + MAX_MNEM_SIZE) {
        drob_bad("no such instruction: `%s'", token_start);
        return nullptr;
      }
      l++;
    }
    if (!is_space_char(*l) && *l != '\0' &&
        (intel_syntax || (*l != '/' && *l != ','))) {
      drob_bad("invalid character %s in mnemonic", output_invalid(*l));
      return nullptr;
    }
    if (token_start == l) {
      if (!intel_syntax && *l == '/')
        drob_bad("expecting prefix; got nothing");
      else
        drob_bad("expecting mnemonic; got nothing");
      return nullptr;
    }

    current_templates = static_cast<const templates *>(hash_find(op_hash, mnemonic));

    if (*l != '\0' && !(is_space_char(*l) && l[1] == '\0') && current_templates &&
        current_templates->start->opcode_modifier.bitfield.isprefix) {
      const insn_template *pt = current_templates->start;
      if (!cpu_flags_check_cpu64(pt->cpu_flags)) {
        drob_bad(flag_code == CODE_64BIT ? "`%s' is not supported in 64-bit mode"
                                         : "`%s' is only supported in 64-bit mode",
                 pt->name);
        return nullptr;
      }
      if (flag_code != CODE_64BIT &&
          ((pt->opcode_modifier.bitfield.size32 && flag_code == CODE_32BIT) ||
           (pt->opcode_modifier.bitfield.size16 && flag_code == CODE_16BIT))) {
        drob_bad("redundant %s prefix", pt->name);
        return nullptr;
      }
      switch (add_prefix(pt->base_opcode)) {
        case 0:
          return nullptr;
        case 2:
          if (pt->cpu_flags.bitfield.cpuhle)
            i.hle_prefix = pt->name;
          else if (pt->cpu_flags.bitfield.cpumpx)
            i.bnd_prefix = pt->name;
          else
            i.rep_prefix = pt->name;
          break;
        default:
          break;
      }
      token_start = ++l;
      dot_p = nullptr;
    } else {
      break;
    }
  }

  if (!current_templates) {
    // Encoding suffixes .s, .d8 and .d32.
    if (dot_p && mnem_p - dot_p >= 2 && mnem_p - dot_p <= 4) {
      if (strcmp(dot_p + 1, "s") == 0)
        i.swap_operand = 1;
      else if (strcmp(dot_p + 1, "d8") == 0)
        i.disp_encoding = disp_encoding_8bit;
      else if (strcmp(dot_p + 1, "d32") == 0)
        i.disp_encoding = disp_encoding_32bit;
      else
        goto check_suffix;
      mnem_p = dot_p;
      *dot_p = '\0';
      current_templates = static_cast<const templates *>(hash_find(op_hash, mnemonic));
    }
  }

  if (!current_templates) {
  check_suffix:
    // A mnemonic that was all encoding suffix (".s") has no letter to strip.
    if (mnem_p == mnemonic) {
      drob_bad("no such instruction: `%s'", token_start);
      return nullptr;
    }
    switch (mnem_p[-1]) {
      case 'w':
        if (intel_syntax && (intel_float_operand(mnemonic) & 2))
          i.suffix = 's';
        else
          i.suffix = 'w';
        break;
      case 'b':
      case 'q':
        i.suffix = mnem_p[-1];
        break;
      case 'l':
      case 's':
        if (!intel_syntax) {
          i.suffix = mnem_p[-1];
          break;
        }
        goto no_such;
      case 'd':
        if (intel_syntax) {
          if (intel_float_operand(mnemonic) == 1)
            i.suffix = 's';
          else
            i.suffix = 'l';
          break;
        }
        goto no_such;
      default:
        goto no_such;
    }
    mnem_p[-1] = '\0';
    current_templates = static_cast<const templates *>(hash_find(op_hash, mnemonic));
    if (!current_templates) {
    no_such:
      // The suffix letter is put back for the message.
      if (i.suffix && mnem_p[-1] == '\0')
        mnem_p[-1] = i.suffix;
      drob_bad("no such instruction: `%s'", token_start);
      return nullptr;
    }
  }

  if (current_templates->start->opcode_modifier.bitfield.jump ||
      current_templates->start->opcode_modifier.bitfield.jumpbyte) {
    // Branch hints.
    if (l[0] == ',' && l[1] == 'p') {
      if (l[2] == 't') {
        if (!add_prefix(0x3e))
          return nullptr;
        l += 3;
      } else if (l[2] == 'n') {
        if (!add_prefix(0x2e))
          return nullptr;
        l += 3;
      }
    }
  }
  if (*l == ',') {
    drob_bad("invalid character %s in mnemonic", output_invalid(*l));
    return nullptr;
  }

  supported = 0;
  for (t = current_templates->start; t < current_templates->end; ++t) {
    supported |= cpu_flags_match(t);
    if (supported == 0x1f)
      goto skip;
  }
  if (!(supported & 2)) {
    drob_bad(flag_code == CODE_64BIT ? "`%s' is not supported in 64-bit mode"
                                     : "`%s' is only supported in 64-bit mode",
             current_templates->start->name);
  } else {
    drob_bad("`%s' is not supported on `%s%s'", current_templates->start->name,
             cpu_arch_name ? cpu_arch_name : default_arch,
             cpu_sub_arch_name ? cpu_sub_arch_name : "");
  }
  return nullptr;

skip:
  if (!cpu_arch_flags.bitfield.cpui386 && flag_code != CODE_16BIT)
    drob_warn("use .code16 to ensure correct addressing mode");
  return l;
}

char *parse_operands(char *l, const char *mnemonic) {
  while (*l != '\0') {
    unsigned paren_not_balanced = 0;
    if (is_space_char(*l))
      ++l;
    if (!is_operand_char(*l) && *l != '\0' && *l != '"') {
      drob_bad("invalid character %s before operand %d", output_invalid(*l), i.operands + 1);
      return nullptr;
    }
    char *token_start = l;
    while (paren_not_balanced || *l != ',') {
      if (*l == '\0') {
        if (paren_not_balanced) {
          if (!intel_syntax)
            drob_bad("unbalanced parenthesis in operand %d.", i.operands + 1);
          else
            drob_bad("unbalanced brackets in operand %d.", i.operands + 1);
          return nullptr;
        }
        break;
      }
      if (!is_operand_char(*l) && !is_space_char(*l) && *l != '"') {
        drob_bad("invalid character %s in operand %d", output_invalid(*l), i.operands + 1);
        return nullptr;
      }
      if (!intel_syntax) {
        if (*l == '(')
          ++paren_not_balanced;
        if (*l == ')' && paren_not_balanced)
          --paren_not_balanced;
      } else {
        if (*l == '[')
          ++paren_not_balanced;
        if (*l == ']' && paren_not_balanced)
          --paren_not_balanced;
      }
      l++;
    }
    if (l != token_start) {
      if (i.operands == MAX_OPERANDS) {
        drob_bad("spurious operands; (%d operands/instruction max)", MAX_OPERANDS);
        return nullptr;
      }
      this_operand = i.operands++;
      i.types[this_operand].bitfield.unspecified = 1;
      char *end = l;
      save_char(end);
      int ok;
      if (intel_syntax)
        ok = i386_intel_operand(token_start,
                                intel_float_operand(mnemonic));
      else
        ok = i386_att_operand(token_start);
      restore_char(end);
      if (!ok)
        return nullptr;
    } else {
      if (*l == ',') {
        drob_bad(i.operands ? "expecting operand after ','; got nothing"
                            : "expecting operand before ','; got nothing");
        return nullptr;
      }
    }
    if (*l == ',') {
      if (*++l == '\0') {
        drob_bad("expecting operand after ','; got nothing");
        return nullptr;
      }
    }
  }
  this_operand = -1;
  free(i.memop1_string);
  i.memop1_string = nullptr;
  return l;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operand normalisation.

namespace {

void swap_2_operands(int xchg1, int xchg2) {
  std::swap(i.types[xchg1], i.types[xchg2]);
  std::swap(i.op[xchg1], i.op[xchg2]);
  std::swap(i.reloc[xchg1], i.reloc[xchg2]);
  std::swap(i.flags[xchg1], i.flags[xchg2]);
  if (i.mask) {
    if (i.mask->operand == xchg1)
      i.mask->operand = xchg2;
    else if (i.mask->operand == xchg2)
      i.mask->operand = xchg1;
  }
  if (i.broadcast) {
    if (i.broadcast->operand == xchg1)
      i.broadcast->operand = xchg2;
    else if (i.broadcast->operand == xchg2)
      i.broadcast->operand = xchg1;
  }
  if (i.rounding) {
    if (i.rounding->operand == xchg1)
      i.rounding->operand = xchg2;
    else if (i.rounding->operand == xchg2)
      i.rounding->operand = xchg1;
  }
}

void swap_operands(void) {
  switch (i.operands) {
    case 5:
    case 4:
      swap_2_operands(1, i.operands - 2);
      [[fallthrough]];
    case 3:
    case 2:
      swap_2_operands(0, i.operands - 1);
      break;
    default:
      yelm_abort();
  }
  if (i.mem_operands == 2)
    std::swap(i.seg[0], i.seg[1]);
}

i386_operand_type smallest_imm_type(offsetT num) {
  i386_operand_type t = ot({OT_imm64});
  if (cpu_arch_tune != PROCESSOR_I486 && num == 1) {
    // This code is disabled on the 486 because all the Imm1 forms in the
    // opcode table are slower on the i486.
    t.bitfield.imm1 = 1;
    t.bitfield.imm8 = 1;
    t.bitfield.imm8s = 1;
    t.bitfield.imm16 = 1;
    t.bitfield.imm32 = 1;
    t.bitfield.imm32s = 1;
  } else if (fits_in_signed_byte(num)) {
    t.bitfield.imm8 = 1;
    t.bitfield.imm8s = 1;
    t.bitfield.imm16 = 1;
    t.bitfield.imm32 = 1;
    t.bitfield.imm32s = 1;
  } else if (fits_in_unsigned_byte(num)) {
    t.bitfield.imm8 = 1;
    t.bitfield.imm16 = 1;
    t.bitfield.imm32 = 1;
    t.bitfield.imm32s = 1;
  } else if (fits_in_signed_word(num) || fits_in_unsigned_word(num)) {
    t.bitfield.imm16 = 1;
    t.bitfield.imm32 = 1;
    t.bitfield.imm32s = 1;
  } else if (fits_in_signed_long(num)) {
    t.bitfield.imm32 = 1;
    t.bitfield.imm32s = 1;
  } else if (fits_in_unsigned_long(num)) {
    t.bitfield.imm32 = 1;
  }
  return t;
}

void optimize_imm(void) {
  char guess_suffix = 0;
  if (i.suffix)
    guess_suffix = i.suffix;
  else if (i.reg_operands) {
    for (int op = i.operands; --op >= 0;)
      if (i.types[op].bitfield.reg8) {
        guess_suffix = 'b';
        break;
      } else if (i.types[op].bitfield.reg16) {
        guess_suffix = 'w';
        break;
      } else if (i.types[op].bitfield.reg32) {
        guess_suffix = 'l';
        break;
      } else if (i.types[op].bitfield.reg64) {
        guess_suffix = 'q';
        break;
      }
  } else if ((flag_code == CODE_16BIT) ^ (i.prefix[DATA_PREFIX] != 0)) {
    guess_suffix = 'w';
  }

  for (unsigned op = 0; op < i.operands; ++op) {
    if (!check_imm(i.types[op]))
      continue;
    expressionS *e = i.op[op].imms;
    switch (e->X_op) {
      case O_constant:
        switch (guess_suffix) {
          case 'l':
            i.types[op].bitfield.imm32 = 1;
            i.types[op].bitfield.imm64 = 1;
            break;
          case 'w':
            i.types[op].bitfield.imm16 = 1;
            i.types[op].bitfield.imm32 = 1;
            i.types[op].bitfield.imm32s = 1;
            i.types[op].bitfield.imm64 = 1;
            break;
          case 'b':
            i.types[op].bitfield.imm8 = 1;
            i.types[op].bitfield.imm8s = 1;
            i.types[op].bitfield.imm16 = 1;
            i.types[op].bitfield.imm32 = 1;
            i.types[op].bitfield.imm32s = 1;
            i.types[op].bitfield.imm64 = 1;
            break;
        }
        // A value that fits in the operand size once its sign bit is
        // extended matches the shorter forms too.
        if (i.types[op].bitfield.imm16 && (e->X_add_number & ~(offsetT)0xffff) == 0)
          e->X_add_number = (int16_t)(uint16_t)e->X_add_number;
        if (i.types[op].bitfield.imm32 && (e->X_add_number & ~(offsetT)0xffffffff) == 0)
          e->X_add_number = sign_extend32(e->X_add_number);
        i.types[op] = set_or(i.types[op], smallest_imm_type(e->X_add_number));
        if (guess_suffix == 'q')
          i.types[op].bitfield.imm32 = 0;
        break;
      case O_absent:
      case O_register:
        yelm_abort();
      default: {
        // A symbolic immediate takes the suffix's size when some template
        // has a slot of that size.
        i386_operand_type mask = ot({});
        switch (guess_suffix) {
          case 'q':
            mask.bitfield.imm64 = 1;
            mask.bitfield.imm32s = 1;
            break;
          case 'l':
            mask.bitfield.imm32 = 1;
            break;
          case 'w':
            mask.bitfield.imm16 = 1;
            break;
          case 'b':
            mask.bitfield.imm8 = 1;
            break;
        }
        i386_operand_type allowed = ot({});
        for (const insn_template *t = current_templates->start; t < current_templates->end;
             ++t)
          allowed = set_or(allowed, set_and(t->operand_types[op], t_imm));
        allowed = set_and(allowed, mask);
        if (!set_all_zero(allowed))
          i.types[op] = set_and(i.types[op], mask);
        break;
      }
    }
  }
}

void optimize_disp(void) {
  for (unsigned op = 0; op < i.operands; ++op) {
    if (!check_disp(i.types[op]))
      continue;
    expressionS *e = i.op[op].disps;
    if (e->X_op == O_constant) {
      offsetT op_disp = e->X_add_number;
      if (i.types[op].bitfield.disp16 && (op_disp & ~(offsetT)0xffff) == 0) {
        op_disp = (int16_t)(uint16_t)op_disp;
        i.types[op].bitfield.disp64 = 0;
      }
      if (i.types[op].bitfield.disp32 && (op_disp & ~(offsetT)0xffffffff) == 0) {
        op_disp = sign_extend32(op_disp);
        i.types[op].bitfield.disp64 = 0;
      }
      if (!op_disp && i.types[op].bitfield.baseindex) {
        i.types[op] = set_and_not(i.types[op], t_disp);
        i.op[op].disps = nullptr;
        i.disp_operands--;
        continue;
      }
      if (flag_code == CODE_64BIT) {
        if (fits_in_signed_long(op_disp)) {
          i.types[op].bitfield.disp64 = 0;
          i.types[op].bitfield.disp32s = 1;
        }
        if (i.prefix[ADDR_PREFIX] && fits_in_unsigned_long(op_disp))
          i.types[op].bitfield.disp32 = 1;
      }
      // A byte-sized displacement gets the short form in every mode; in
      // 64-bit code the constant has lost disp32 above but keeps disp32s.
      if ((i.types[op].bitfield.disp32 || i.types[op].bitfield.disp32s ||
           i.types[op].bitfield.disp16) &&
          fits_in_signed_byte(op_disp))
        i.types[op].bitfield.disp8 = 1;
      e->X_add_number = op_disp;
    } else if (i.reloc[op] == ZEL_RELOC_386_TLS_DESC_CALL ||
               i.reloc[op] == ZEL_RELOC_X86_64_TLSDESC_CALL) {
      fix_new_exp(frag_now, frag_now_fix(), 0, e, 0, i.reloc[op]);
      i.types[op] = set_and_not(i.types[op], t_disp);
    } else {
      i.types[op].bitfield.disp64 = 0;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Template matching.

int cpu_flags_match(const insn_template *t) {
  i386_cpu_flags x = t->cpu_flags;
  int match = cpu_flags_check_cpu64(x) ? 2 : 0;
  x.bitfield.cpu64 = 0;
  x.bitfield.cpuno64 = 0;
  if (set_all_zero(x))
    return match | 0x1d;
  i386_cpu_flags cpu = set_and(cpu_arch_flags, x);
  if (set_all_zero(cpu))
    return match;
  if (x.bitfield.cpuavx) {
    if (cpu.bitfield.cpuavx) {
      if (!t->opcode_modifier.bitfield.sse2avx || sse2avx) {
        match |= 1 | 16;
        if (!x.bitfield.cpuaes || cpu.bitfield.cpuaes)
          match |= 4;
        if (!x.bitfield.cpupclmul || cpu.bitfield.cpupclmul)
          match |= 8;
      }
    } else {
      match |= 1;
    }
  } else if (x.bitfield.cpuavx512vl) {
    i386_cpu_flags rest = cpu;
    rest.bitfield.cpuavx512vl = 0;
    if (cpu.bitfield.cpuavx512vl && !set_all_zero(rest))
      match |= 0x1d;
    else
      match |= 1;
  } else {
    match |= 0x1d;
  }
  return match;
}

namespace {

const char *const error_messages[] = {
    "operand size mismatch",
    "operand type mismatch",
    "register type mismatch",
    "number of operands mismatch",
    "invalid instruction suffix",
    "constant doesn't fit in 4 bits",
    "only supported with old corla",
    "unsupported with Intel mnemonic",
    "unsupported syntax",
    "unsupported",
    "invalid VSIB address",
    "mask, index, and destination registers must be distinct",
    "unsupported vector index register",
    "unsupported broadcast",
    "broadcast not on source memory operand",
    "broadcast is needed for operand of such type",
    "unsupported masking",
    "mask not on destination operand",
    "default mask isn't allowed",
    "unsupported static rounding/sae",
    nullptr,
    "invalid register operand",
    nullptr,
};

constexpr i386_operand_type match_ignored =
    ot({OT_jumpabsolute, OT_unspecified, OT_byte, OT_word, OT_dword, OT_fword, OT_qword,
        OT_tbyte, OT_xmmword, OT_ymmword, OT_zmmword});

int operand_type_match(i386_operand_type overlap, i386_operand_type given) {
  i386_operand_type temp = set_and_not(overlap, match_ignored);
  if (set_all_zero(temp))
    goto mismatch;
  if (given.bitfield.baseindex == overlap.bitfield.baseindex &&
      given.bitfield.jumpabsolute == overlap.bitfield.jumpabsolute)
    return 1;
mismatch:
  i.error = operand_type_mismatch;
  return 0;
}

int operand_type_register_match(i386_operand_type m0, i386_operand_type g0,
                                i386_operand_type t0, i386_operand_type m1,
                                i386_operand_type g1, i386_operand_type t1) {
  if (!check_reg(g0) || !check_reg(g1))
    return 1;
  if (g0.bitfield.reg8 == g1.bitfield.reg8 && g0.bitfield.reg16 == g1.bitfield.reg16 &&
      g0.bitfield.reg32 == g1.bitfield.reg32 && g0.bitfield.reg64 == g1.bitfield.reg64)
    return 1;
  if (m0.bitfield.acc) {
    t0.bitfield.reg8 = t0.bitfield.reg16 = t0.bitfield.reg32 = t0.bitfield.reg64 = 1;
  }
  if (m1.bitfield.acc) {
    t1.bitfield.reg8 = t1.bitfield.reg16 = t1.bitfield.reg32 = t1.bitfield.reg64 = 1;
  }
  if (!(t0.bitfield.reg8 & t1.bitfield.reg8) && !(t0.bitfield.reg16 & t1.bitfield.reg16) &&
      !(t0.bitfield.reg32 & t1.bitfield.reg32) && !(t0.bitfield.reg64 & t1.bitfield.reg64))
    return 1;
  i.error = register_type_mismatch;
  return 0;
}

// The size flags a given operand carries that a slot lacks.
bool size_mismatch(const i386_operand_type &given, const i386_operand_type &slot,
                   bool mem) {
  if (given.bitfield.byte && !slot.bitfield.byte) return true;
  if (given.bitfield.word && !slot.bitfield.word) return true;
  if (given.bitfield.dword && !slot.bitfield.dword) return true;
  if (given.bitfield.qword && !slot.bitfield.qword) return true;
  if (!mem)
    return false;
  if (given.bitfield.fword && !slot.bitfield.fword) return true;
  if (given.bitfield.tbyte && !slot.bitfield.tbyte) return true;
  if (given.bitfield.xmmword && !slot.bitfield.xmmword) return true;
  if (given.bitfield.ymmword && !slot.bitfield.ymmword) return true;
  if (given.bitfield.zmmword && !slot.bitfield.zmmword) return true;
  if (given.bitfield.unspecified && !slot.bitfield.unspecified && !i.broadcast) return true;
  return false;
}

bool operand_size_match_one(const insn_template *t, unsigned given_op, unsigned slot_op) {
  const i386_operand_type &slot = t->operand_types[slot_op];
  if (slot.bitfield.anysize)
    return true;
  const i386_operand_type &given = i.types[given_op];
  if (slot.bitfield.acc && size_mismatch(given, slot, false))
    return false;
  if (given.bitfield.mem && size_mismatch(given, slot, true))
    return false;
  return true;
}

int operand_size_match(const insn_template *t) {
  if (t->opcode_modifier.bitfield.jump || t->opcode_modifier.bitfield.jumpdword ||
      t->opcode_modifier.bitfield.jumpbyte || t->opcode_modifier.bitfield.jumpintersegment)
    return 1;
  bool ok = true;
  for (unsigned j = 0; j < i.operands; j++)
    if (!operand_size_match_one(t, j, j)) {
      ok = false;
      break;
    }
  if (ok)
    return 1;
  if (!t->opcode_modifier.bitfield.d && !t->opcode_modifier.bitfield.floatd) {
    i.error = operand_size_mismatch;
    return 0;
  }
  yelm_assert(i.operands == 2);
  for (unsigned j = 0; j < 2; j++)
    if (!operand_size_match_one(t, j, 1 - j)) {
      i.error = operand_size_mismatch;
      return 0;
    }
  return 1;
}

unsigned suffix_mask_of(char suffix) {
  switch (suffix) {
    case 'b': return 1u << 0;
    case 'w': return 1u << 1;
    case 's': return 1u << 2;
    case 'l': return 1u << 3;
    case 'q': return 1u << 4;
    case 1: return 1u << 5;
    default: return 0;
  }
}
unsigned template_suffix_mask(const insn_template *t) {
  const auto &b = t->opcode_modifier.bitfield;
  return (b.no_bsuf << 0) | (b.no_wsuf << 1) | (b.no_ssuf << 2) | (b.no_lsuf << 3) |
         (b.no_qsuf << 4) | (b.no_ldsuf << 5);
}

bool vector_register(const i386_operand_type &t) {
  return t.bitfield.regxmm || t.bitfield.regymm || t.bitfield.regzmm;
}

// The vector checks of a candidate; 0 when it matches.
int check_VecOperands(const insn_template *t) {
  if (i.index_reg && vector_register(i.index_reg->reg_type) &&
      !t->opcode_modifier.bitfield.vecsib) {
    i.error = unsupported_vector_index_register;
    return 1;
  }
  if (t->opcode_modifier.bitfield.nodefmask && (!i.mask || !i.mask->mask || i.mask->mask->reg_num == 0)) {
    i.error = no_default_mask;
    return 1;
  }
  if (t->opcode_modifier.bitfield.vecsib) {
    unsigned kind = t->opcode_modifier.bitfield.vecsib;
    if (!i.index_reg ||
        !((kind == 1 && i.index_reg->reg_type.bitfield.regxmm) ||
          (kind == 2 && i.index_reg->reg_type.bitfield.regymm) ||
          (kind == 3 && i.index_reg->reg_type.bitfield.regzmm))) {
      i.error = invalid_vsib_address;
      return 1;
    }
    if (!i.mask) {
      yelm_assert(i.reg_operands == 2);
      if (operand_check != check_none) {
        // The mask comes first, the destination last; the address between.
        unsigned mask = register_number(i.op[0].regs);
        unsigned index = register_number(i.index_reg);
        unsigned dest = register_number(i.op[2].regs);
        if (dest == index || dest == mask || mask == index) {
          if (operand_check == check_error) {
            i.error = invalid_vector_register_set;
            return 1;
          }
          drob_warn("mask, index, and destination registers should be distinct");
        }
      }
    } else if (i.reg_operands == 1) {
      unsigned last = i.operands - 1;
      if ((i.types[last].bitfield.regymm || i.types[last].bitfield.regzmm) &&
          register_number(i.op[last].regs) == register_number(i.index_reg)) {
        if (operand_check == check_error) {
          i.error = invalid_vector_register_set;
          return 1;
        }
        if (operand_check != check_none)
          drob_warn("index and destination registers should be distinct");
      }
    }
  }
  if (i.broadcast) {
    int op = i.broadcast->operand;
    bool qword_elem = t->opcode_modifier.bitfield.vecesize;
    const i386_operand_type &g = i.types[op];
    bool ok = (int)t->opcode_modifier.bitfield.broadcast == i.broadcast->type && g.bitfield.mem &&
              (g.bitfield.unspecified || (qword_elem ? g.bitfield.qword : g.bitfield.dword));
    if (ok) {
      static const int counts[] = {0, 16, 8, 4, 2};
      int bits = (qword_elem ? 64 : 32) * counts[i.broadcast->type];
      if (bits == 256 && !t->operand_types[op].bitfield.ymmword)
        ok = false;
      if (bits == 512 && !t->operand_types[op].bitfield.zmmword)
        ok = false;
    }
    if (!ok) {
      i.error = unsupported_broadcast;
      return 1;
    }
  } else if (t->opcode_modifier.bitfield.broadcast && i.mem_operands) {
    for (unsigned op = 0; op < i.operands; op++)
      if (i.types[op].bitfield.mem) {
        if (t->opcode_modifier.bitfield.vecesize ? i.types[op].bitfield.qword
                                                  : i.types[op].bitfield.dword) {
          i.error = broadcast_needed;
          return 1;
        }
        break;
      }
  }
  if (i.mask) {
    if (!t->opcode_modifier.bitfield.masking ||
        (i.mask->zeroing && t->opcode_modifier.bitfield.masking == 2)) {
      i.error = unsupported_masking;
      return 1;
    }
    if (i.mask->operand != (int)i.operands - 1) {
      i.error = mask_not_on_destination;
      return 1;
    }
  }
  if (i.rounding) {
    if ((i.rounding->type != saeonly && !t->opcode_modifier.bitfield.staticrounding) ||
        (i.rounding->type == saeonly && (t->opcode_modifier.bitfield.staticrounding ||
                                         !t->opcode_modifier.bitfield.sae))) {
      i.error = unsupported_rc_sae;
      return 1;
    }
    if (i.imm_operands > 1 && i.rounding->operand != (int)i.imm_operands - 1) {
      i.error = rc_sae_operand_not_last_imm;
      return 1;
    }
  }
  if (t->opcode_modifier.bitfield.disp8memshift) {
    if (i.broadcast)
      i.memshift = t->opcode_modifier.bitfield.vecesize ? 3 : 2;
    else
      i.memshift = t->opcode_modifier.bitfield.disp8memshift;
    for (unsigned op = 0; op < i.operands; op++)
      if (check_disp(i.types[op]) && i.op[op].disps &&
          i.op[op].disps->X_op == O_constant) {
        offsetT value = i.op[op].disps->X_add_number;
        bool fits = i.disp_encoding != disp_encoding_32bit &&
                    (value & ((offsetT(1) << i.memshift) - 1)) == 0 &&
                    fits_in_signed_byte(value >> i.memshift);
        if (t->operand_types[op].bitfield.vec_disp8) {
          if (fits)
            i.types[op].bitfield.vec_disp8 = 1;
          else {
            i.types[op].bitfield.vec_disp8 = 0;
            i.types[op].bitfield.disp8 = 0;
            if (flag_code != CODE_16BIT)
              i.types[op].bitfield.disp16 = 0;
          }
        } else if (flag_code != CODE_16BIT && fits && !fits_in_signed_byte(value)) {
          i.error = try_vector_disp8;
          return 1;
        }
      }
  } else {
    i.memshift = (unsigned)-1;
  }
  return 0;
}

int VEX_check_operands(const insn_template *t) {
  if (i.need_vrex && !t->opcode_modifier.bitfield.evex) {
    i.error = invalid_register_operand;
    return 1;
  }
  if (!t->opcode_modifier.bitfield.vex)
    return 0;
  if (t->operand_types[0].bitfield.vec_imm4) {
    if (i.op[0].imms->X_op != O_constant || i.op[0].imms->X_add_number < 0 ||
        i.op[0].imms->X_add_number > 15) {
      i.error = bad_imm4;
      return 1;
    }
    i.types[0] = ot({OT_vec_imm4});
  }
  return 0;
}

const insn_template *match_template(char mnem_suffix) {
  unsigned found_reverse_match = 0;
  int addr_prefix_disp = -1;
  i386_error specific_error = number_of_operands_mismatch;
  bool have_specific = false;
  unsigned suffix_check = suffix_mask_of(i.suffix);
  unsigned mnemsuf_check = intel_syntax && mnem_suffix != 1 ? suffix_mask_of(mnem_suffix) : 0;
  i386_operand_type operand_types[MAX_OPERANDS];
  const insn_template *t;

  i.error = number_of_operands_mismatch;
  for (t = current_templates->start; t < current_templates->end; t++) {
    addr_prefix_disp = -1;
    if (i.operands != t->operands)
      continue;
    i.error = unsupported;
    if (cpu_flags_match(t) != 0x1f)
      continue;
    i.error = old_corla_only;
    if (!old_corla && t->opcode_modifier.bitfield.oldcorla)
      continue;
    i.error = unsupported_with_intel_mnemonic;
    if (intel_mnemonic && t->opcode_modifier.bitfield.attmnemonic)
      continue;
    i.error = unsupported_syntax;
    if ((intel_syntax && t->opcode_modifier.bitfield.attsyntax) ||
        (!intel_syntax && t->opcode_modifier.bitfield.intelsyntax))
      continue;
    if ((intel64 && t->opcode_modifier.bitfield.amd64) ||
        (!intel64 && t->opcode_modifier.bitfield.intel64))
      continue;
    i.error = invalid_instruction_suffix;
    if (!(intel_syntax && t->opcode_modifier.bitfield.ignoresize)) {
      unsigned forbidden = template_suffix_mask(t);
      if (forbidden & suffix_check)
        continue;
      if (intel_syntax && (forbidden & mnemsuf_check))
        continue;
    }
    if (!operand_size_match(t))
      continue;

    for (unsigned j = 0; j < MAX_OPERANDS; j++)
      operand_types[j] = t->operand_types[j];

    int float_class = intel_float_operand(t->name);
    bool syntax_ok = intel_syntax ? (t->opcode_modifier.bitfield.ignoresize || float_class)
                                  : float_class == 2;
    if (i.suffix == 'q' && flag_code != CODE_64BIT) {
      unsigned other = t->operands > 1 ? 1 : 0;
      bool vec0 = operand_types[0].bitfield.regmmx || vector_register(operand_types[0]);
      bool keep = (t->base_opcode == 0x0fc7 && t->extension_opcode == 1) || syntax_ok ||
                  (vec0 && (operand_types[other].bitfield.regmmx ||
                            !(operand_types[other].bitfield.regxmm &&
                              operand_types[other].bitfield.regymm &&
                              operand_types[other].bitfield.regzmm)));
      if (!keep)
        continue;
    }
    if (i.suffix == 'l' && !cpu_arch_flags.bitfield.cpui386) {
      unsigned other = t->operands > 1 ? 1 : 0;
      bool vec0 = operand_types[0].bitfield.regmmx || operand_types[0].bitfield.regxmm;
      bool keep = syntax_ok ||
                  (vec0 && (operand_types[other].bitfield.regmmx ||
                            !operand_types[other].bitfield.regxmm));
      if (!keep)
        continue;
    }
    if (!t->operands)
      break;

    if (i.prefix[ADDR_PREFIX] != 0) {
      for (unsigned j = 0; j < MAX_OPERANDS; j++) {
        i386_operand_type &ty = operand_types[j];
        if (flag_code == CODE_16BIT && ty.bitfield.disp16) {
          ty.bitfield.disp16 = 0;
          ty.bitfield.disp32 = 1;
          addr_prefix_disp = j;
          break;
        }
        if (flag_code == CODE_32BIT && ty.bitfield.disp32) {
          ty.bitfield.disp32 = 0;
          ty.bitfield.disp16 = 1;
          addr_prefix_disp = j;
          break;
        }
        if (flag_code == CODE_64BIT && ty.bitfield.disp64) {
          ty.bitfield.disp64 = 0;
          ty.bitfield.disp32 = 1;
          addr_prefix_disp = j;
          break;
        }
      }
    }

    if (i.reloc[0] == ZEL_RELOC_386_GOT32 && t->base_opcode == 0xa0)
      continue;

    i386_operand_type overlap0 = set_and(i.types[0], operand_types[0]);
    i386_operand_type overlap1, overlap2, overlap3, overlap4;
    bool matched = false;
    switch (t->operands) {
      case 1:
        if (!operand_type_match(overlap0, i.types[0]))
          continue;
        matched = true;
        break;
      case 2:
        if (flag_code == CODE_64BIT && t->base_opcode == 0x90 &&
            set_equal(i.types[0], acc32) && set_equal(i.types[1], acc32))
          continue;
        if (i.swap_operand) {
          if (t->opcode_modifier.bitfield.s)
            continue;
          if (t->opcode_modifier.bitfield.d)
            goto check_reverse;
        }
        [[fallthrough]];
      case 3:
        if (t->operands == 3 && i.swap_operand && t->opcode_modifier.bitfield.s)
          continue;
        [[fallthrough]];
      case 4:
      case 5:
        overlap1 = set_and(i.types[1], operand_types[1]);
        if (!operand_type_match(overlap0, i.types[0]) ||
            !operand_type_match(overlap1, i.types[1]) ||
            (t->opcode_modifier.bitfield.checkregsize &&
             !operand_type_register_match(overlap0, i.types[0], operand_types[0], overlap1,
                                          i.types[1], operand_types[1]))) {
          if (!t->opcode_modifier.bitfield.d && !t->opcode_modifier.bitfield.floatd)
            continue;
        check_reverse:
          overlap0 = set_and(i.types[0], operand_types[1]);
          overlap1 = set_and(i.types[1], operand_types[0]);
          if (!operand_type_match(overlap0, i.types[0]) ||
              !operand_type_match(overlap1, i.types[1]) ||
              (t->opcode_modifier.bitfield.checkregsize &&
               !operand_type_register_match(overlap0, i.types[0], operand_types[1], overlap1,
                                            i.types[1], operand_types[0])))
            continue;
          if (t->opcode_modifier.bitfield.d)
            found_reverse_match = 2;
          else {
            found_reverse_match = 0x400;
            if (t->opcode_modifier.bitfield.floatr)
              found_reverse_match |= 8;
          }
          matched = true;
        } else {
          switch (t->operands) {
            case 5:
              overlap4 = set_and(i.types[4], operand_types[4]);
              overlap3 = set_and(i.types[3], operand_types[3]);
              if (!operand_type_match(overlap4, i.types[4]) ||
                  !operand_type_register_match(overlap3, i.types[3], operand_types[3],
                                               overlap4, i.types[4], operand_types[4]))
                continue;
              [[fallthrough]];
            case 4:
              overlap3 = set_and(i.types[3], operand_types[3]);
              overlap2 = set_and(i.types[2], operand_types[2]);
              if (!operand_type_match(overlap3, i.types[3]) ||
                  (t->opcode_modifier.bitfield.checkregsize &&
                   !operand_type_register_match(overlap2, i.types[2], operand_types[2],
                                                overlap3, i.types[3], operand_types[3])))
                continue;
              [[fallthrough]];
            case 3:
              overlap2 = set_and(i.types[2], operand_types[2]);
              if (!operand_type_match(overlap2, i.types[2]) ||
                  (t->opcode_modifier.bitfield.checkregsize &&
                   !operand_type_register_match(overlap1, i.types[1], operand_types[1],
                                                overlap2, i.types[2], operand_types[2])))
                continue;
              break;
          }
          matched = true;
        }
        break;
    }
    if (!matched)
      continue;

    if (check_VecOperands(t)) {
      specific_error = i.error;
      have_specific = true;
      continue;
    }
    if (VEX_check_operands(t)) {
      specific_error = i.error;
      have_specific = true;
      continue;
    }
    break;
  }

  if (t == current_templates->end) {
    i386_error err = have_specific ? specific_error : i.error;
    if (err == unsupported) {
      drob_bad("unsupported instruction `%s'", current_templates->start->name);
    } else if (err == rc_sae_operand_not_last_imm) {
      drob_bad("%s for `%s'",
               intel_syntax ? "RC/SAE operand must precede immediate operands"
                            : "RC/SAE operand must follow immediate operands",
               current_templates->start->name);
    } else if (err == try_vector_disp8) {
      drob_bad("%s for `%s'", "operand type mismatch", current_templates->start->name);
    } else {
      drob_bad("%s for `%s'", error_messages[err], current_templates->start->name);
    }
    return nullptr;
  }

  if (!quiet_warnings) {
    if (!intel_syntax &&
        i.types[0].bitfield.jumpabsolute != operand_types[0].bitfield.jumpabsolute)
      drob_warn("indirect %s without `*'", t->name);
    if (t->opcode_modifier.bitfield.isprefix && t->opcode_modifier.bitfield.ignoresize)
      drob_warn("stand-alone `%s' prefix", t->name);
  }

  i.tm = *t;
  if (addr_prefix_disp != -1)
    i.tm.operand_types[addr_prefix_disp] = operand_types[addr_prefix_disp];
  if (found_reverse_match) {
    i.tm.base_opcode ^= found_reverse_match;
    i.tm.operand_types[0] = operand_types[1];
    i.tm.operand_types[1] = operand_types[0];
  }
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Size, suffix and prefix checks.

namespace {

const reg_entry *row_of(const reg_entry *r, int delta) { return r + delta; }

// The register row of the same number in another size class.
const reg_entry *same_number(const reg_entry *r, const char *const names[8]) {
  return static_cast<const reg_entry *>(hash_find(reg_hash, names[r->reg_num & 7]));
}
const char *const byte_names[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char *const word_names[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char *const dword_names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

bool any_general_or_special(const i386_operand_type &t) {
  return check_reg(t) || t.bitfield.regmmx || vector_register(t) || t.bitfield.sreg2 ||
         t.bitfield.sreg3 || t.bitfield.control || t.bitfield.debug || t.bitfield.test ||
         t.bitfield.floatreg;
}

int check_byte_reg(void) {
  for (int op = i.operands; --op >= 0;) {
    if (i.types[op].bitfield.reg8)
      continue;
    if (i.tm.operand_types[op].bitfield.inoutportreg)
      continue;
    if (i.tm.base_opcode == 0xf20f38f0)
      continue;
    if ((i.types[op].bitfield.reg16 || i.types[op].bitfield.reg32 ||
         i.types[op].bitfield.reg64) &&
        i.op[op].regs->reg_num < 4 && flag_code != CODE_64BIT &&
        !(i.op[op].regs->reg_flags & (RegRex | RegRex64))) {
      if (!quiet_warnings)
        drob_warn("using `%s%s' instead of `%s%s' due to `%c' suffix", register_prefix,
                  same_number(i.op[op].regs, byte_names)->reg_name, register_prefix,
                  i.op[op].regs->reg_name, i.suffix);
      continue;
    }
    if (any_general_or_special(i.types[op])) {
      drob_bad("`%s%s' not allowed with `%s%c'", register_prefix, i.op[op].regs->reg_name,
               i.tm.name, i.suffix);
      return 0;
    }
  }
  return 1;
}

bool slot_wider(const i386_operand_type &slot) {
  return slot.bitfield.reg16 || slot.bitfield.reg32 || slot.bitfield.acc;
}

int check_long_reg(void) {
  for (int op = i.operands; --op >= 0;) {
    const i386_operand_type &slot = i.tm.operand_types[op];
    if (i.types[op].bitfield.reg8 && slot_wider(slot)) {
      drob_bad("`%s%s' not allowed with `%s%c'", register_prefix, i.op[op].regs->reg_name,
               i.tm.name, i.suffix);
      return 0;
    }
    if (i.types[op].bitfield.reg16 && (slot.bitfield.reg32 || slot.bitfield.acc)) {
      if (flag_code == CODE_64BIT) {
        drob_bad("incorrect register `%s%s' used with `%c' suffix", register_prefix,
                 i.op[op].regs->reg_name, i.suffix);
        return 0;
      }
      if (!quiet_warnings)
        drob_warn("using `%s%s' instead of `%s%s' due to `%c' suffix", register_prefix,
                  same_number(i.op[op].regs, dword_names)->reg_name, register_prefix,
                  i.op[op].regs->reg_name, i.suffix);
    } else if (i.types[op].bitfield.reg64 && (slot.bitfield.reg32 || slot.bitfield.acc)) {
      if (intel_syntax && i.tm.opcode_modifier.bitfield.toqword &&
          !i.types[0].bitfield.regxmm) {
        i.suffix = 'q';
        return 1;
      }
      drob_bad("incorrect register `%s%s' used with `%c' suffix", register_prefix,
               i.op[op].regs->reg_name, i.suffix);
      return 0;
    }
  }
  return 1;
}

int check_qword_reg(void) {
  bool to_dword = false;
  for (int op = i.operands; --op >= 0;) {
    const i386_operand_type &slot = i.tm.operand_types[op];
    if (i.types[op].bitfield.reg8 && slot_wider(slot)) {
      drob_bad("`%s%s' not allowed with `%s%c'", register_prefix, i.op[op].regs->reg_name,
               i.tm.name, i.suffix);
      return 0;
    }
    if ((i.types[op].bitfield.reg16 || i.types[op].bitfield.reg32) &&
        (slot.bitfield.reg32 || slot.bitfield.acc)) {
      if (intel_syntax && i.tm.opcode_modifier.bitfield.todword &&
          !i.types[0].bitfield.regxmm) {
        to_dword = true;
        continue;
      }
      drob_bad("incorrect register `%s%s' used with `%c' suffix", register_prefix,
               i.op[op].regs->reg_name, i.suffix);
      return 0;
    }
  }
  if (to_dword)
    i.suffix = 'l';
  return 1;
}

int check_word_reg(void) {
  for (int op = i.operands; --op >= 0;) {
    const i386_operand_type &slot = i.tm.operand_types[op];
    if (i.types[op].bitfield.reg8 && slot_wider(slot)) {
      drob_bad("`%s%s' not allowed with `%s%c'", register_prefix, i.op[op].regs->reg_name,
               i.tm.name, i.suffix);
      return 0;
    }
    if ((i.types[op].bitfield.reg32 || i.types[op].bitfield.reg64) &&
        (slot.bitfield.reg16 || slot.bitfield.acc)) {
      if (flag_code == CODE_64BIT) {
        drob_bad("incorrect register `%s%s' used with `%c' suffix", register_prefix,
                 i.op[op].regs->reg_name, i.suffix);
        return 0;
      }
      if (!quiet_warnings)
        drob_warn("using `%s%s' instead of `%s%s' due to `%c' suffix", register_prefix,
                  same_number(i.op[op].regs, word_names)->reg_name, register_prefix,
                  i.op[op].regs->reg_name, i.suffix);
    }
  }
  return 1;
}

int process_suffix(void) {
  if (i.tm.opcode_modifier.bitfield.size16)
    i.suffix = 'w';
  else if (i.tm.opcode_modifier.bitfield.size32)
    i.suffix = 'l';
  else if (i.tm.opcode_modifier.bitfield.size64)
    i.suffix = 'q';
  else if (i.reg_operands) {
    if (!i.suffix) {
      if (i.tm.base_opcode == 0xf20f38f1) {
        if (i.types[0].bitfield.reg16)
          i.suffix = 'w';
        else if (i.types[0].bitfield.reg32)
          i.suffix = 'l';
        else if (i.types[0].bitfield.reg64)
          i.suffix = 'q';
      } else if (i.tm.base_opcode == 0xf20f38f0) {
        if (i.types[0].bitfield.reg8)
          i.suffix = 'b';
      }
      if (!i.suffix && (i.tm.base_opcode & ~1u) == 0xf20f38f0) {
        drob_bad("ambiguous memory operand size for `%s`", i.tm.name);
        return 0;
      }
      if (!i.suffix) {
        for (int op = i.operands; --op >= 0;)
          if (!i.tm.operand_types[op].bitfield.inoutportreg) {
            if (i.types[op].bitfield.reg8) {
              i.suffix = 'b';
              break;
            } else if (i.types[op].bitfield.reg16) {
              i.suffix = 'w';
              break;
            } else if (i.types[op].bitfield.reg32) {
              i.suffix = 'l';
              break;
            } else if (i.types[op].bitfield.reg64) {
              i.suffix = 'q';
              break;
            }
          }
      }
    } else if (i.suffix == 'b' || i.suffix == 'l' || i.suffix == 'q' || i.suffix == 'w') {
      if (intel_syntax && i.tm.opcode_modifier.bitfield.ignoresize &&
          (template_suffix_mask(&i.tm) & suffix_mask_of(i.suffix))) {
        i.suffix = 0;
      } else {
        int ok = i.suffix == 'b'   ? check_byte_reg()
                 : i.suffix == 'l' ? check_long_reg()
                 : i.suffix == 'q' ? check_qword_reg()
                                   : check_word_reg();
        if (!ok)
          return 0;
      }
    } else if (i.suffix == 'x' || i.suffix == 'y' || i.suffix == 'z') {
    } else {
      yelm_assert(intel_syntax && i.tm.opcode_modifier.bitfield.ignoresize);
    }
  } else if (i.tm.opcode_modifier.bitfield.defaultsize && !i.suffix &&
             i.tm.opcode_modifier.bitfield.no_ssuf) {
    i.suffix = stackop_size;
  } else if (intel_syntax && !i.suffix &&
             (i.tm.operand_types[0].bitfield.jumpabsolute ||
              i.tm.opcode_modifier.bitfield.jumpbyte ||
              i.tm.opcode_modifier.bitfield.jumpintersegment ||
              (i.tm.base_opcode == 0x0f01 && i.tm.extension_opcode <= 3))) {
    switch (flag_code) {
      case CODE_64BIT:
        if (!i.tm.opcode_modifier.bitfield.no_qsuf) {
          i.suffix = 'q';
          break;
        }
        [[fallthrough]];
      case CODE_32BIT:
        if (!i.tm.opcode_modifier.bitfield.no_lsuf)
          i.suffix = 'l';
        break;
      case CODE_16BIT:
        if (!i.tm.opcode_modifier.bitfield.no_wsuf)
          i.suffix = 'w';
        break;
    }
  }

  if (!i.suffix) {
    if (!intel_syntax) {
      if (i.tm.opcode_modifier.bitfield.w) {
        drob_bad("no instruction mnemonic suffix given and no register operands; "
                 "can't size instruction");
        return 0;
      }
    } else {
      const auto &b = i.tm.opcode_modifier.bitfield;
      unsigned allowed = !b.no_bsuf + !b.no_wsuf + !b.no_lsuf + !b.no_ldsuf + !b.no_ssuf +
                         !b.no_qsuf;
      if (b.w || (allowed > 1 && !b.defaultsize && !b.ignoresize)) {
        drob_bad("ambiguous operand size for `%s'", i.tm.name);
        return 0;
      }
    }
  }

  if (i.suffix && i.suffix != 'b' && i.suffix != 'x' && i.suffix != 'y' && i.suffix != 'z') {
    if (i.tm.opcode_modifier.bitfield.w) {
      if (i.tm.opcode_modifier.bitfield.shortform)
        i.tm.base_opcode |= 8;
      else
        i.tm.base_opcode |= 1;
    }
    if (i.tm.opcode_modifier.bitfield.addrprefixop0) {
      if ((flag_code == CODE_32BIT ? i.op[0].regs->reg_type.bitfield.reg16
                                   : i.op[0].regs->reg_type.bitfield.reg32) &&
          !add_prefix(0x67))
        return 0;
    } else if (i.suffix != 'q' && i.suffix != 1 && !i.tm.opcode_modifier.bitfield.ignoresize &&
               !i.tm.opcode_modifier.bitfield.floatmf &&
               ((i.suffix == 'l') == (flag_code == CODE_16BIT) ||
                (flag_code == CODE_64BIT && i.tm.opcode_modifier.bitfield.jumpbyte))) {
      unsigned prefix = i.tm.opcode_modifier.bitfield.jumpbyte ? 0x67 : 0x66;
      if (!add_prefix(prefix))
        return 0;
    }
    if (i.suffix == 'q' && flag_code == CODE_64BIT && !i.tm.opcode_modifier.bitfield.norex64) {
      bool xchg_rax = i.operands == 2 && i.tm.base_opcode == 0x90 &&
                      i.tm.extension_opcode == None && set_equal(i.types[0], acc64) &&
                      set_equal(i.types[1], acc64);
      bool cmpxchg8b_mem = i.tm.base_opcode == 0x0fc7 && i.tm.extension_opcode == 1 &&
                           i.operands == 1 && !i.reg_operands;
      if (!xchg_rax && !cmpxchg8b_mem)
        i.rex |= REX_W;
    }
    if (i.suffix == 'l' && i.tm.opcode_modifier.bitfield.floatmf)
      i.tm.base_opcode ^= 4;
  }
  return 1;
}

int update_imm(unsigned j) {
  i386_operand_type overlap = i.types[j];
  i386_operand_type imms = set_and(overlap, t_imm);
  if (set_all_zero(imms))
    return 1;
  auto exactly_one = [](const i386_operand_type &t) {
    int count = 0;
    for (int k = 0; k < OTNumOfUints; k++)
      count += __builtin_popcount(t.array[k]);
    return count == 1;
  };
  if (!exactly_one(imms)) {
    if (i.suffix) {
      i386_operand_type temp = ot({});
      if (i.suffix == 'b') {
        temp.bitfield.imm8 = overlap.bitfield.imm8;
        temp.bitfield.imm8s = overlap.bitfield.imm8s;
      } else if (i.suffix == 'w') {
        temp.bitfield.imm16 = overlap.bitfield.imm16;
      } else if (i.suffix == 'q') {
        temp.bitfield.imm64 = overlap.bitfield.imm64;
        temp.bitfield.imm32s = overlap.bitfield.imm32s;
      } else {
        temp.bitfield.imm32 = overlap.bitfield.imm32;
      }
      overlap = set_or(set_and_not(overlap, t_imm), temp);
    } else {
      i386_operand_type i16_32_32s = ot({OT_imm16, OT_imm32, OT_imm32s});
      i386_operand_type i16_32 = ot({OT_imm16, OT_imm32});
      i386_operand_type i16_32s = ot({OT_imm16, OT_imm32s});
      if (set_equal(imms, i16_32_32s) || set_equal(imms, i16_32) || set_equal(imms, i16_32s)) {
        overlap = set_and_not(overlap, t_imm);
        if ((flag_code == CODE_16BIT) ^ (i.prefix[DATA_PREFIX] != 0))
          overlap.bitfield.imm16 = 1;
        else
          overlap.bitfield.imm32s = 1;
      }
    }
    if (!exactly_one(set_and(overlap, t_imm))) {
      drob_bad("no instruction mnemonic suffix given; can't determine immediate size");
      return 0;
    }
  }
  i.types[j] = overlap;
  return 1;
}

int finalize_imm(void) {
  unsigned n = i.operands < 2 ? i.operands : 2;
  for (unsigned j = 0; j < n; j++)
    if (!update_imm(j))
      return 0;
  yelm_assert(i.operands < 3 || !check_imm(i.types[2]));
  return 1;
}

int check_string(void) {
  int mem_op = i.types[0].bitfield.mem ? 0 : 1;
  if (i.tm.operand_types[mem_op].bitfield.esseg) {
    if (i.seg[0] && i.seg[0] != &es) {
      drob_bad("`%s' operand %d must use `%ses' segment", i.tm.name,
               intel_syntax ? i.tm.operands - mem_op : mem_op + 1, register_prefix);
      return 0;
    }
    i.seg[0] = i.seg[1];
  } else if (i.tm.operand_types[mem_op + 1].bitfield.esseg) {
    if (i.seg[1] && i.seg[1] != &es) {
      drob_bad("`%s' operand %d must use `%ses' segment", i.tm.name,
               intel_syntax ? i.tm.operands - mem_op - 1 : mem_op + 2, register_prefix);
      return 0;
    }
  }
  return 1;
}

int check_hle(void) {
  switch (i.tm.opcode_modifier.bitfield.hleprefixok) {
    case 0:
      drob_bad("invalid instruction `%s' after `%s'", i.tm.name, i.hle_prefix);
      return 0;
    case 1:
      if (i.prefix[LOCK_PREFIX])
        return 1;
      drob_bad("missing `lock' with `%s'", i.hle_prefix);
      return 0;
    case 2:
      return 1;
    case 3:
      if (i.prefix[HLE_PREFIX] != 0xf3) {
        drob_bad("instruction `%s' after `xacquire' not allowed", i.tm.name);
        return 0;
      }
      if (i.mem_operands == 0 || !i.types[i.operands - 1].bitfield.mem) {
        drob_bad("memory destination needed for instruction `%s' after `xrelease'", i.tm.name);
        return 0;
      }
      return 1;
  }
  yelm_abort();
}

int bad_implicit_operand(int xmm) {
  const char *ireg = xmm ? "xmm0" : "ymm0";
  if (intel_syntax)
    drob_bad("the last operand of `%s' must be `%s%s'", i.tm.name, register_prefix, ireg);
  else
    drob_bad("the first operand of `%s' must be `%s%s'", i.tm.name, register_prefix, ireg);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operand processing and encoding.

namespace {

void set_rex_vrex(const reg_entry *r, unsigned rex_bit, bool do_sse2avx) {
  if (r->reg_flags & RegRex)
    i.rex |= rex_bit;
  if (r->reg_flags & RegVRex)
    i.vrex |= rex_bit;
  (void)do_sse2avx;
}

void process_immext(void) {
  if ((i.tm.cpu_flags.bitfield.cpusse3 || i.tm.cpu_flags.bitfield.cpusvme) &&
      i.operands > 0) {
    for (unsigned x = 0; x < i.operands; x++)
      if (register_number(i.op[x].regs) != x)
        drob_bad("can't use register '%s%s' as operand %d in '%s'.", register_prefix,
                 i.op[x].regs->reg_name, x + 1, i.tm.name);
    i.operands = 0;
  }
  if (i.tm.cpu_flags.bitfield.cpumwaitx && i.operands > 0) {
    yelm_assert(i.operands == 3);
    const unsigned expected[3] = {0, 1, i.tm.extension_opcode == 0xfa ? 2u : 3u};
    for (unsigned x = 0; x < 3; x++)
      if (register_number(i.op[x].regs) != expected[x]) {
        drob_bad("can't use register '%s%s' as operand %d in '%s'.", register_prefix,
                 i.op[x].regs->reg_name, x + 1, i.tm.name);
        break;
      }
    i.operands = 0;
  }
  yelm_assert(i.imm_operands <= 1 &&
              (i.operands <= 2 ||
               ((i.tm.opcode_modifier.bitfield.vex || i.tm.opcode_modifier.bitfield.evex) &&
                i.operands <= 4)));
  expressionS *exp = next_im_expression();
  i.op[i.operands].imms = exp;
  i.types[i.operands] = t_imm8;
  i.operands++;
  i.imm_operands++;
  exp->X_op = O_constant;
  exp->X_add_number = i.tm.extension_opcode;
  exp->X_add_symbol = nullptr;
  exp->X_op_symbol = nullptr;
  i.tm.extension_opcode = None;
}

// A zero displacement added to an operand that needs one.
void add_zero_disp(unsigned op, i386_operand_type type) {
  expressionS *exp = next_disp_expression();
  exp->X_op = O_constant;
  exp->X_add_number = 0;
  exp->X_add_symbol = nullptr;
  exp->X_op_symbol = nullptr;
  i.op[op].disps = exp;
  i.disp_operands++;
  i.types[op] = set_or(set_and_not(i.types[op], t_disp), type);
}

const seg_entry *build_modrm_byte(void) {
  const seg_entry *default_seg = nullptr;
  unsigned source, dest;
  // Three-source forms: one source register rides in the upper half of an
  // 8-bit immediate, the one before the destination goes into VEX.vvvv.
  bool three_source = i.tm.opcode_modifier.bitfield.vexsources == 2;
  unsigned three_dest = 0;
  if (three_source) {
    three_dest = i.operands - 1;
    if (i.tm.opcode_modifier.bitfield.veximmext && i.tm.opcode_modifier.bitfield.immext)
      three_dest--;
    unsigned nds = three_dest - 1;
    yelm_assert((i.reg_operands == 4 || (i.reg_operands == 3 && i.mem_operands == 1)) &&
                i.tm.opcode_modifier.bitfield.vexvvvv == 1 &&
                i.tm.opcode_modifier.bitfield.vexw != 0);
    unsigned reg_slot;
    expressionS *exp;
    bool w1 = i.tm.opcode_modifier.bitfield.vexw == 2;
    if (i.imm_operands == 0 || (i.imm_operands == 1 && i.tm.opcode_modifier.bitfield.immext &&
                                !i.types[0].bitfield.vec_imm4)) {
      // No immediate of its own: make one for the register.
      yelm_assert(i.tm.opcode_modifier.bitfield.veximmext);
      reg_slot = w1 ? 1 : 0;
      source = w1 ? 0 : 1;
      if (i.tm.cpu_flags.bitfield.cpufma)
        std::swap(reg_slot, nds);
      exp = next_im_expression();
      exp->X_op = O_constant;
      exp->X_add_number = register_number(i.op[reg_slot].regs) << 4;
      exp->X_add_symbol = nullptr;
      exp->X_op_symbol = nullptr;
      i.op[i.operands].imms = exp;
      i.types[i.operands] = ot({OT_imm8});
      i.operands++;
      i.imm_operands++;
    } else {
      // The 4-bit immediate stays; the register goes into its upper half.
      unsigned imm_op = 0;
      if (w1) {
        source = 1;
        reg_slot = 2;
      } else {
        source = 2;
        reg_slot = 1;
      }
      if (i.tm.opcode_modifier.bitfield.immext) {
        imm_op = i.operands - 1;
        source--;
        reg_slot--;
      } else {
        i.types[0] = ot({OT_imm8});
      }
      exp = i.op[imm_op].imms;
      yelm_assert(exp->X_op == O_constant);
      exp->X_add_number |= register_number(i.op[reg_slot].regs) << 4;
    }
    yelm_assert((i.op[reg_slot].regs->reg_flags & RegVRex) == 0);
    i.vex.register_specifier = i.op[nds].regs;
    i.rm.reg = i.op[three_dest].regs->reg_num;
    set_rex_vrex(i.op[three_dest].regs, REX_R, false);
    if (i.mem_operands == 0) {
      i.rm.mode = 3;
      i.rm.regmem = i.op[source].regs->reg_num;
      set_rex_vrex(i.op[source].regs, REX_B, false);
      return nullptr;
    }
  }

  if (!three_source && i.mem_operands == 0 &&
      ((i.reg_operands == 2 && i.tm.opcode_modifier.bitfield.vexvvvv <= 1) ||
       (i.reg_operands == 3 && i.tm.opcode_modifier.bitfield.vexvvvv == 1))) {
    // Register-only forms.
    switch (i.operands) {
      case 2:
        source = 0;
        break;
      case 3:
        source = (check_imm(i.types[0]) || i.types[0].bitfield.shiftcount) ? 1 : 0;
        break;
      case 4:
        source = (i.imm_operands == 2) ? 2 : (i.types[0].bitfield.imm8 ? 1 : 0);
        break;
      default:
        source = i.types[1].bitfield.imm8 ? 2 : 1;
        break;
    }
    dest = source + 1;
    if (i.rounding && i.rounding->operand == (int)dest)
      dest++;
    if (i.tm.opcode_modifier.bitfield.vexvvvv == 1) {
      // One source goes into VEX.vvvv.
      unsigned vvvv = dest;
      if (!i.tm.operand_types[source].bitfield.baseindex &&
          i.tm.operand_types[dest].bitfield.baseindex) {
        vvvv = source;
        source = dest;
      }
      i.vex.register_specifier = i.op[vvvv].regs;
      dest++;
    }
    i.rm.mode = 3;
    if (!i.tm.operand_types[dest].bitfield.regmem && !check_anymem(i.tm.operand_types[dest])) {
      i.rm.reg = i.op[dest].regs->reg_num;
      i.rm.regmem = i.op[source].regs->reg_num;
      set_rex_vrex(i.op[dest].regs, REX_R, false);
      set_rex_vrex(i.op[source].regs, REX_B, false);
    } else {
      i.rm.reg = i.op[source].regs->reg_num;
      i.rm.regmem = i.op[dest].regs->reg_num;
      set_rex_vrex(i.op[dest].regs, REX_B, false);
      set_rex_vrex(i.op[source].regs, REX_R, false);
    }
    if (flag_code != CODE_64BIT && (i.rex & (REX_R | REX_B))) {
      // Control registers 8-15 outside 64-bit code: LOCK instead of REX.R.
      yelm_assert(i.types[0].bitfield.control || i.types[1].bitfield.control);
      i.rex &= ~(REX_R | REX_B);
      add_prefix(0xf0);
    }
    return nullptr;
  }

  unsigned mem = ~0u;
  if (i.mem_operands) {
    for (mem = 0; mem < i.operands; mem++)
      if (check_anymem(i.types[mem]))
        break;
    yelm_assert(mem < i.operands);
    default_seg = &ds;
    i386_operand_type d32 = flag_code == CODE_64BIT && !i.prefix[ADDR_PREFIX]
                                ? ot({OT_disp32s})
                                : ot({OT_disp32});
    if (i.tm.opcode_modifier.bitfield.vecsib) {
      i.rm.regmem = 4;  // SIB
      if (!i.base_reg) {
        i.sib.base = 5;
        i.rm.mode = 0;
        if (!i.disp_operands || !i.op[mem].disps)
          add_zero_disp(mem, d32);
        else
          i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), d32);
        i.types[mem].bitfield.vec_disp8 = 0;
      }
      i.sib.index = i.index_reg->reg_num;
      set_rex_vrex(i.index_reg, REX_X, false);
    }
    if (!i.base_reg) {
      i.rm.mode = 0;
      if (!i.tm.opcode_modifier.bitfield.vecsib) {
        if (!i.index_reg) {
          // Absolute address.
          if (flag_code == CODE_64BIT) {
            i.rm.regmem = 4;
            i.sib.base = 5;
            i.sib.index = 4;
            i.sib.scale = 0;
            i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), d32);
          } else if ((flag_code == CODE_16BIT) ^ (i.prefix[ADDR_PREFIX] != 0)) {
            i.rm.regmem = 6;
            i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), ot({OT_disp16}));
          } else {
            i.rm.regmem = 5;
            i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), ot({OT_disp32}));
          }
          if (!i.op[mem].disps)
            add_zero_disp(mem, set_and(i.types[mem], t_disp));
        } else {
          i.sib.index = i.index_reg->reg_num == RegEiz || i.index_reg->reg_num == RegRiz
                            ? 4
                            : i.index_reg->reg_num;
          i.sib.base = 5;
          i.sib.scale = i.log2_scale_factor;
          i.rm.regmem = 4;
          if (!i.op[mem].disps || !check_disp(i.types[mem]))
            add_zero_disp(mem, d32);
          else
            i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), d32);
          if (i.index_reg->reg_flags & RegRex)
            i.rex |= REX_X;
        }
      } else if (!i.op[mem].disps) {
        add_zero_disp(mem, d32);
      }
    } else if (i.base_reg->reg_num == RegRip || i.base_reg->reg_num == RegEip) {
      i.rm.regmem = 5;
      i.rm.mode = 0;
      if (!i.op[mem].disps || !check_disp(i.types[mem]))
        add_zero_disp(mem, ot({OT_disp32s}));
      else
        i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), ot({OT_disp32s}));
      i.types[mem].bitfield.vec_disp8 = 0;
      i.flags[mem] |= Operand_PCrel;
    } else if (i.base_reg->reg_type.bitfield.reg16) {
      switch (i.base_reg->reg_num) {
        case 3:  // (%bx)
          i.rm.regmem = i.index_reg ? i.index_reg->reg_num - 6 : 7;
          break;
        case 5:  // (%bp)
          default_seg = &ss;
          if (!i.index_reg) {
            i.rm.regmem = 6;
            if (!check_disp(i.types[mem])) {
              i386_operand_type d8 = ot({OT_disp8});
              if (i.tm.operand_types[mem].bitfield.vec_disp8)
                d8 = ot({OT_vec_disp8});
              add_zero_disp(mem, d8);
            }
          } else {
            i.rm.regmem = i.index_reg->reg_num - 6 + 2;
          }
          break;
        default:  // (%si) -> 4 or (%di) -> 5
          i.rm.regmem = i.base_reg->reg_num - 6 + 4;
      }
      i.rm.mode = i.types[mem].bitfield.disp8 || i.types[mem].bitfield.vec_disp8 ? 1
                  : check_disp(i.types[mem])                                     ? 2
                                                                                 : 0;
      if (i.rm.mode == 2)
        i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), ot({OT_disp16}));
    } else {
      // 32- or 64-bit base.
      if (flag_code == CODE_64BIT && check_disp(i.types[mem])) {
        i386_operand_type keep = ot({});
        keep.bitfield.disp8 = i.types[mem].bitfield.disp8;
        keep.bitfield.vec_disp8 = i.types[mem].bitfield.vec_disp8;
        i.types[mem] = set_or(set_and_not(set_and_not(i.types[mem], t_disp),
                                          ot({OT_vec_disp8})),
                              set_or(keep, d32));
      }
      if (!i.tm.opcode_modifier.bitfield.vecsib)
        i.rm.regmem = i.base_reg->reg_num;
      if (i.base_reg->reg_flags & RegRex)
        i.rex |= REX_B;
      i.sib.base = i.base_reg->reg_num;
      if ((i.base_reg->reg_num & 7) == 4 || (i.base_reg->reg_num & 7) == 5) {
        if (!(i.base_reg->reg_flags & RegRex))
          default_seg = &ss;
      }
      if (i.base_reg->reg_num == 5 && !check_disp(i.types[mem]) &&
          !i.types[mem].bitfield.vec_disp8) {
        i386_operand_type d8 = ot({OT_disp8});
        if (i.tm.operand_types[mem].bitfield.vec_disp8)
          d8 = ot({OT_vec_disp8});
        add_zero_disp(mem, d8);
      }
      i.sib.scale = i.log2_scale_factor;
      if (!i.index_reg) {
        i.sib.index = 4;
      } else if (!i.tm.opcode_modifier.bitfield.vecsib) {
        i.sib.index = i.index_reg->reg_num == RegEiz || i.index_reg->reg_num == RegRiz
                          ? 4
                          : i.index_reg->reg_num;
        i.rm.regmem = 4;
        if (i.index_reg->reg_flags & RegRex)
          i.rex |= REX_X;
      }
      if (i.disp_operands && i.op[mem].disps &&
          (i.reloc[mem] == ZEL_RELOC_386_TLS_DESC_CALL ||
           i.reloc[mem] == ZEL_RELOC_X86_64_TLSDESC_CALL)) {
        i.rm.mode = 0;
      } else {
        if (!check_disp(i.types[mem]) && !i.types[mem].bitfield.vec_disp8 &&
            i.disp_encoding) {
          add_zero_disp(mem, i.disp_encoding == disp_encoding_8bit ? ot({OT_disp8}) : d32);
        }
        i.rm.mode = i.types[mem].bitfield.disp8 || i.types[mem].bitfield.vec_disp8 ? 1
                    : check_disp(i.types[mem])                                     ? 2
                                                                                   : 0;
        if (i.rm.mode == 2) {
          bool d8 = i.types[mem].bitfield.disp8;
          (void)d8;
          i.types[mem].bitfield.disp8 = 0;
        }
      }
    }
    // A forced 8-bit or 32-bit displacement with .d8/.d32.
    if (i.rm.mode == 1 && i.disp_encoding == disp_encoding_32bit &&
        i.types[mem].bitfield.disp8) {
      i.types[mem].bitfield.disp8 = 0;
      i.rm.mode = 2;
    }
  }

  // The register operands.
  if (three_source) {
    // Placed by the three-source step above.
  } else if (i.tm.opcode_modifier.bitfield.vexsources == 1) {
    // Two XOP sources: VEX.W chooses which of the first two is in vvvv.
    bool w1 = i.tm.opcode_modifier.bitfield.vexw == 2;
    if (!check_imm(i.types[0]))
      i.vex.register_specifier = i.op[w1 ? 1 : 0].regs;
    i.rm.reg = i.op[2].regs->reg_num;
    set_rex_vrex(i.op[2].regs, REX_R, false);
    if (!i.mem_operands) {
      unsigned rm = w1 ? 0 : 1;
      i.rm.mode = 3;
      i.rm.regmem = i.op[rm].regs->reg_num;
      set_rex_vrex(i.op[rm].regs, REX_B, false);
    }
  } else if (i.tm.opcode_modifier.bitfield.vexvvvv == 3) {
    i.vex.register_specifier = i.op[2].regs;
    if (!i.mem_operands) {
      i.rm.mode = 3;
      i.rm.regmem = i.op[1].regs->reg_num;
      set_rex_vrex(i.op[1].regs, REX_B, false);
    }
  } else if (i.reg_operands) {
    unsigned op;
    for (op = 0; op < i.operands; op++) {
      const i386_operand_type &t = i.types[op];
      if (check_reg(t) || t.bitfield.regmmx || vector_register(t) || t.bitfield.regbnd ||
          t.bitfield.regmask || t.bitfield.sreg2 || t.bitfield.sreg3 || t.bitfield.control ||
          t.bitfield.debug || t.bitfield.test)
        break;
    }
    unsigned vex_reg = ~0u;
    if (i.tm.opcode_modifier.bitfield.vexvvvv == 1) {
      if (op > mem) {
        vex_reg = op++;
      } else if (!i.tm.operand_types[op].bitfield.baseindex &&
                 i.tm.operand_types[op + 1].bitfield.baseindex) {
        vex_reg = op;
        op += 2;
      } else {
        vex_reg = op + 1;
      }
    } else if (i.tm.opcode_modifier.bitfield.vexvvvv == 2) {
      vex_reg = i.mem_operands ? 1 : op + 1;
    }
    if (vex_reg != ~0u)
      i.vex.register_specifier = i.op[vex_reg].regs;
    if (op < i.operands && op != vex_reg) {
      if (i.tm.extension_opcode != None) {
        i.rm.regmem = i.op[op].regs->reg_num;
        set_rex_vrex(i.op[op].regs, REX_B, false);
      } else {
        i.rm.reg = i.op[op].regs->reg_num;
        set_rex_vrex(i.op[op].regs, REX_R, false);
      }
    }
    if (!i.mem_operands)
      i.rm.mode = 3;
  }
  if (i.tm.extension_opcode != None)
    i.rm.reg = i.tm.extension_opcode;
  return default_seg;
}

// Appends a copy of operand `from` as a new last operand.
void duplicate_operand(unsigned from) {
  unsigned to = i.operands;
  i.op[to] = i.op[from];
  i.types[to] = i.types[from];
  i.tm.operand_types[to] = i.tm.operand_types[from];
  i.flags[to] = i.flags[from];
  i.operands++;
  i.reg_operands++;
  i.tm.operands++;
}

int process_operands(void) {
  const seg_entry *default_seg = nullptr;

  if (i.tm.opcode_modifier.bitfield.sse2avx && i.tm.opcode_modifier.bitfield.vexvvvv) {
    // An SSE mnemonic encoded with VEX: the destination is also the first
    // source, in VEX.vvvv.
    unsigned dupl = i.operands - 1;
    if (i.tm.opcode_modifier.bitfield.firstxmm0) {
      if (register_number(i.op[0].regs) != 0)
        return bad_implicit_operand(1);
      if (i.tm.opcode_modifier.bitfield.vexsources == 2) {
        duplicate_operand(dupl);
      } else {
        // Operand 0 goes; the destination stays twice.
        for (unsigned j = 1; j < i.operands; j++) {
          i.op[j - 1] = i.op[j];
          i.types[j - 1] = i.types[j];
          i.tm.operand_types[j - 1] = i.tm.operand_types[j];
          i.flags[j - 1] = i.flags[j];
        }
      }
    } else if (i.tm.opcode_modifier.bitfield.implicit1stxmm0) {
      for (unsigned j = i.operands; j > 0; j--) {
        i.op[j] = i.op[j - 1];
        i.types[j] = i.types[j - 1];
        i.tm.operand_types[j] = i.tm.operand_types[j - 1];
        i.flags[j] = i.flags[j - 1];
      }
      i.op[0].regs = static_cast<const reg_entry *>(hash_find(reg_hash, "xmm0"));
      i.types[0] = ot({OT_regxmm});
      i.tm.operand_types[0] = ot({OT_regxmm});
      i.flags[0] = 0;
      i.operands++;
      i.reg_operands++;
      i.tm.operands++;
      duplicate_operand(i.operands - 1);
    } else {
      duplicate_operand(dupl);
    }
    if (i.tm.opcode_modifier.bitfield.immext)
      process_immext();
  } else if (i.tm.opcode_modifier.bitfield.firstxmm0) {
    if (register_number(i.op[0].regs) != 0)
      return bad_implicit_operand(i.types[0].bitfield.regxmm);
    for (unsigned j = 1; j < i.operands; j++) {
      i.op[j - 1] = i.op[j];
      i.types[j - 1] = i.types[j];
      i.tm.operand_types[j - 1] = i.tm.operand_types[j];
      i.flags[j - 1] = i.flags[j];
    }
    i.operands--;
    i.reg_operands--;
    i.tm.operands--;
  } else if (i.tm.opcode_modifier.bitfield.regkludge) {
    // The single register operand goes into both fields.
    unsigned first_reg_op = check_reg(i.types[0]) ? 0 : 1;
    i.op[first_reg_op + 1].regs = i.op[first_reg_op].regs;
    i.types[first_reg_op + 1] = i.types[first_reg_op];
    i.operands++;
    i.reg_operands = 2;
  }

  if (i.tm.opcode_modifier.bitfield.shortform) {
    if (i.types[0].bitfield.sreg2 || i.types[0].bitfield.sreg3) {
      if (i.tm.base_opcode == 0x07 && i.op[0].regs->reg_num == 1) {
        drob_bad("you can't `pop %scs'", register_prefix);
        return 0;
      }
      i.tm.base_opcode |= i.op[0].regs->reg_num << 3;
      if ((i.op[0].regs->reg_flags & RegRex) != 0)
        i.rex |= REX_B;
    } else {
      unsigned op = (i.types[0].bitfield.floatreg || check_reg(i.types[0])) ? 0 : 1;
      i.tm.base_opcode |= i.op[op].regs->reg_num;
      if ((i.op[op].regs->reg_flags & RegRex) != 0)
        i.rex |= REX_B;
      if (!quiet_warnings && i.tm.opcode_modifier.bitfield.ugh) {
        if (i.operands == 2)
          drob_warn("translating to `%s %s%s,%s%s'", i.tm.name, register_prefix,
                    i.op[!intel_syntax].regs->reg_name, register_prefix,
                    i.op[intel_syntax].regs->reg_name);
        else
          drob_warn("translating to `%s %s%s'", i.tm.name, register_prefix,
                    i.op[0].regs->reg_name);
      }
    }
  } else if (i.tm.opcode_modifier.bitfield.modrm) {
    default_seg = build_modrm_byte();
  } else if ((i.tm.base_opcode & ~3u) == 0xa0 || i.tm.opcode_modifier.bitfield.isstring) {
    default_seg = &ds;
  }

  if (i.tm.base_opcode == 0x8d && i.seg[0] && !quiet_warnings)
    drob_warn("segment override on `%s' is ineffectual", i.tm.name);

  if (i.seg[0] && i.seg[0] != default_seg) {
    if (!add_prefix(i.seg[0]->seg_prefix))
      return 0;
  }
  return 1;
}

// The implied-prefix code (pp) that VEX and EVEX share.
unsigned implied_prefix_code(void) {
  switch ((i.tm.base_opcode >> 8) & 0xff) {
    case 0: return 0;
    case 0x66: return 1;
    case 0xf3: return 2;
    case 0xf2: return 3;
    default: yelm_abort();
  }
}

void build_vex_prefix(const insn_template *t) {
  unsigned register_specifier;
  if (i.vex.register_specifier) {
    register_specifier = ~register_number(i.vex.register_specifier) & 0xf;
    yelm_assert((i.vex.register_specifier->reg_flags & RegVRex) == 0);
  } else {
    register_specifier = 0xf;
  }
  // The 2-byte form by exchanging operands, when the swapped row exists.
  if (!i.swap_operand && i.operands == i.reg_operands &&
      i.tm.opcode_modifier.bitfield.vexopcode == 0 && i.tm.opcode_modifier.bitfield.s &&
      i.rex == REX_B) {
    unsigned xchg = i.operands - 1;
    std::swap(i.types[0], i.types[xchg]);
    std::swap(i.op[0], i.op[xchg]);
    yelm_assert(i.rm.mode == 3);
    i.rex = REX_R;
    std::swap(i.rm.regmem, i.rm.reg);
    i.tm = t[1];
  }
  unsigned vector_length;
  if (i.tm.opcode_modifier.bitfield.vex == 3)
    vector_length = avxscalar;
  else
    vector_length = i.tm.opcode_modifier.bitfield.vex == 2 ? 1 : 0;
  unsigned implied_prefix = implied_prefix_code();
  if (i.tm.opcode_modifier.bitfield.vexopcode == 0 && i.tm.opcode_modifier.bitfield.vexw != 2 &&
      (i.rex & (REX_W | REX_X | REX_B)) == 0) {
    unsigned r = (i.rex & REX_R) ? 0 : 1;
    i.vex.length = 2;
    i.vex.bytes[0] = 0xc5;
    i.vex.bytes[1] = (r << 7 | register_specifier << 3 | vector_length << 2 | implied_prefix);
  } else {
    unsigned m;
    i.vex.length = 3;
    switch (i.tm.opcode_modifier.bitfield.vexopcode) {
      case 0: m = 1; i.vex.bytes[0] = 0xc4; break;
      case 1: m = 2; i.vex.bytes[0] = 0xc4; break;
      case 2: m = 3; i.vex.bytes[0] = 0xc4; break;
      case 3: m = 8; i.vex.bytes[0] = 0x8f; break;
      case 4: m = 9; i.vex.bytes[0] = 0x8f; break;
      case 5: m = 10; i.vex.bytes[0] = 0x8f; break;
      default: yelm_abort();
    }
    i.vex.bytes[1] = ((~i.rex & 7) << 5) | m;
    unsigned w = (i.rex & REX_W) ? 1 : 0;
    if (i.tm.opcode_modifier.bitfield.vexw == 2)
      w = 1;
    i.vex.bytes[2] = (w << 7 | register_specifier << 3 | vector_length << 2 | implied_prefix);
  }
}

void build_evex_prefix(void) {
  unsigned char *b = i.vex.bytes;
  unsigned register_specifier;
  b[3] = 0;
  // The fifth bit of VEX.vvvv (V') is inverted in bit 3 of the last byte;
  // without a vvvv register it carries an upper-16 vector index instead.
  if (i.vex.register_specifier) {
    yelm_assert((i.vrex & REX_X) == 0);
    register_specifier = ~register_number(i.vex.register_specifier) & 0xf;
    if (!(i.vex.register_specifier->reg_flags & RegVRex))
      b[3] = 0x08;
  } else {
    register_specifier = 0xf;
    if (!(i.vrex & REX_X))
      b[3] = 0x08;
    else
      i.vrex &= ~REX_X;
  }
  unsigned implied_prefix = implied_prefix_code();
  unsigned m;
  switch (i.tm.opcode_modifier.bitfield.vexopcode) {
    case 0: m = 1; break;
    case 1: m = 2; break;
    case 2: m = 3; break;
    default: yelm_abort();
  }
  i.vex.length = 4;
  b[0] = 0x62;
  b[1] = ((~i.rex & 7) << 5) | m;
  if (!(i.vrex & REX_R))
    b[1] |= 0x10;
  else
    i.vrex &= ~REX_R;
  if (i.vrex & REX_B) {
    // A register operand in r/m leaves EVEX.X free for its fifth bit.
    yelm_assert(i.mem_operands == 0);
    b[1] &= ~0x40;
    i.vrex &= ~REX_B;
  }
  yelm_assert(i.vrex == 0);
  unsigned w = (i.rex & REX_W) ? 1 : 0;
  if (i.tm.opcode_modifier.bitfield.vexw == 2)
    w = 1;
  else if (i.tm.opcode_modifier.bitfield.vexw == 0 && !w)
    w = evexwig == evexw1;
  b[2] = w << 7 | register_specifier << 3 | 0x04 | implied_prefix;
  if (i.mask && i.mask->zeroing)
    b[3] |= 0x80;
  if (!i.rounding) {
    unsigned vec_length;
    switch (i.tm.opcode_modifier.bitfield.evex) {
      case 1: vec_length = 2; break;
      case 2: vec_length = 0; break;
      case 3: vec_length = 1; break;
      case 4: vec_length = evexlig; break;
      default: yelm_abort();
    }
    b[3] |= vec_length << 5;
    if (i.broadcast)
      b[3] |= 0x10;
  } else {
    unsigned rc = i.rounding->type == saeonly ? evexrcig : i.rounding->type;
    b[3] |= 0x10 | rc << 5;
  }
  if (i.mask && i.mask->mask)
    b[3] |= i.mask->mask->reg_num;
}

}  // namespace

// ---------------------------------------------------------------------------
// Output.

offsetT offset_in_range(offsetT val, int size) {
  addressT mask;
  switch (size) {
    case 1: mask = ((addressT)1 << 8) - 1; break;
    case 2: mask = ((addressT)1 << 16) - 1; break;
    case 4: mask = ((addressT)2 << 31) - 1; break;
    case 8: mask = ~(addressT)0; break;
    default: yelm_abort();
  }
  // Outside 64-bit addressing a 32-bit value is taken as signed.
  if ((flag_code != CODE_64BIT || i.prefix[ADDR_PREFIX]) &&
      (val & ~(offsetT)0xffffffff) == 0)
    val = sign_extend32(val);
  if ((val & ~mask) != 0 && (val & ~mask) != ~mask) {
    char buf1[40], buf2[40];
    sprint_value(buf1, val);
    sprint_value(buf2, val & mask);
    drob_warn("%s shortened to %s", buf1, buf2);
  }
  return val & mask;
}

zel_reloc_code_real_type reloc(unsigned int size, int pcrel, int sign,
                               zel_reloc_code_real_type other) {
  if (other != ZEL_RELOC_NONE) {
    if (size == 8) {
      switch (other) {
        case ZEL_RELOC_X86_64_GOT32:
          return ZEL_RELOC_X86_64_GOT64;
        case ZEL_RELOC_X86_64_GOTPLT64:
          return ZEL_RELOC_X86_64_GOTPLT64;
        case ZEL_RELOC_X86_64_PLTOFF64:
          return ZEL_RELOC_X86_64_PLTOFF64;
        case ZEL_RELOC_X86_64_GOTPC32:
          other = ZEL_RELOC_X86_64_GOTPC64;
          break;
        case ZEL_RELOC_X86_64_GOTPCREL:
          other = ZEL_RELOC_X86_64_GOTPCREL64;
          break;
        case ZEL_RELOC_X86_64_TPOFF32:
          other = ZEL_RELOC_X86_64_TPOFF64;
          break;
        case ZEL_RELOC_X86_64_DTPOFF32:
          other = ZEL_RELOC_X86_64_DTPOFF64;
          break;
        default:
          break;
      }
    }
    if (other == ZEL_RELOC_SIZE32) {
      if (size == 8)
        other = ZEL_RELOC_SIZE64;
      if (pcrel) {
        drob_bad("there are no pc-relative size relocations");
        return ZEL_RELOC_NONE;
      }
    }
    // Sign-extension of a 32-bit field only matters in 64-bit code.
    if (size == 4 && (flag_code != CODE_64BIT || disallow_64bit_reloc))
      sign = -1;
    const reloc_howto_type *rel = zel_reloc_type_lookup(stdoutput, other);
    if (!rel) {
      drob_bad("unknown relocation (%u)", (unsigned)other);
    } else if (size != zel_get_reloc_size(rel)) {
      drob_bad("%u-byte relocation cannot be applied to %u-byte field",
               zel_get_reloc_size(rel), size);
    } else if (pcrel && !rel->pc_relative) {
      drob_bad("non-pc-relative relocation for pc-relative field");
    } else if ((rel->complain_on_overflow == complain_overflow_signed && !sign) ||
               (rel->complain_on_overflow == complain_overflow_unsigned && sign > 0)) {
      drob_bad("relocated field and relocation type differ in signedness");
    } else {
      return other;
    }
    return ZEL_RELOC_NONE;
  }

  if (pcrel) {
    if (!sign)
      drob_bad("there are no unsigned pc-relative relocations");
    switch (size) {
      case 1: return ZEL_RELOC_8_PCREL;
      case 2: return ZEL_RELOC_16_PCREL;
      case 4: return ZEL_RELOC_32_PCREL;
      case 8: return ZEL_RELOC_64_PCREL;
    }
    drob_bad("cannot do %u byte pc-relative relocation", size);
  } else {
    if (sign > 0) {
      switch (size) {
        case 4: return ZEL_RELOC_X86_64_32S;
      }
    } else {
      switch (size) {
        case 1: return ZEL_RELOC_8;
        case 2: return ZEL_RELOC_16;
        case 4: return ZEL_RELOC_32;
        case 8: return ZEL_RELOC_64;
      }
    }
    drob_bad("cannot do %s %u byte relocation", sign > 0 ? "signed" : "unsigned", size);
  }
  return ZEL_RELOC_NONE;
}

namespace {

int imm_size(unsigned n) {
  if (i.types[n].bitfield.imm64)
    return 8;
  if (i.types[n].bitfield.imm8 || i.types[n].bitfield.imm8s)
    return 1;
  if (i.types[n].bitfield.imm16)
    return 2;
  return 4;
}

int disp_size(unsigned n) {
  if (i.types[n].bitfield.disp64)
    return 8;
  if (i.types[n].bitfield.disp8 || i.types[n].bitfield.vec_disp8)
    return 1;
  if (i.types[n].bitfield.disp16)
    return 2;
  return 4;
}

// The distance from the start of the instruction to the field at `p`.
offsetT distance_from_insn_start(fragS *insn_start_frag, offsetT insn_start_off, char *p) {
  offsetT add;
  if (insn_start_frag == frag_now)
    add = (p - frag_now->fr_literal) - insn_start_off;
  else {
    add = insn_start_frag->fr_fix - insn_start_off;
    for (fragS *fr = insn_start_frag->fr_next; fr && fr != frag_now; fr = fr->fr_next)
      add += fr->fr_fix;
    add += p - frag_now->fr_literal;
  }
  return add;
}

bool got_symbol_expression(const expressionS *e) {
  return GOT_symbol && e->X_add_symbol == GOT_symbol &&
         (e->X_op == O_symbol ||
          (e->X_op == O_add && e->X_op_symbol &&
           symbol_get_value_expression(e->X_op_symbol)->X_op == O_subtract));
}

void output_disp(fragS *insn_start_frag, offsetT insn_start_off) {
  for (unsigned n = 0; n < i.operands; n++) {
    if (!(i.types[n].bitfield.vec_disp8 || check_disp(i.types[n])))
      continue;
    expressionS *e = i.op[n].disps;
    if (!e)
      continue;
    if (e->X_op == O_constant) {
      int size = disp_size(n);
      offsetT val = e->X_add_number;
      if (i.types[n].bitfield.vec_disp8)
        val >>= i.memshift;
      val = offset_in_range(val, size);
      char *p = frag_more(size);
      md_number_to_chars(p, val, size);
      continue;
    }
    int size = disp_size(n);
    yelm_assert(size != 1 || i.types[n].bitfield.vec_disp8 == 0);
    int sign = i.types[n].bitfield.disp32s;
    int pcrel = (i.flags[n] & Operand_PCrel) != 0;
    if (pcrel && i.imm_operands) {
      // The target is relative to the end of the instruction.
      unsigned imm = 0;
      for (unsigned k = 0; k < i.operands; k++)
        if (check_imm(i.types[k])) {
          imm = k;
          break;
        }
      yelm_assert(i.imm_operands == 1 || (i.rounding && i.imm_operands == 2));
      int sz = imm_size(imm);
      e->X_add_number -= sz;
    }
    char *p = frag_more(size);
    zel_reloc_code_real_type reloc_type = reloc(size, pcrel, sign, i.reloc[n]);
    if (GOT_symbol && e->X_add_symbol == GOT_symbol &&
        ((reloc_type == ZEL_RELOC_32 || reloc_type == ZEL_RELOC_X86_64_32S ||
          (object_64bit && reloc_type == ZEL_RELOC_64)) &&
         got_symbol_expression(e))) {
      if (!object_64bit) {
        reloc_type = ZEL_RELOC_386_GOTPC;
        e->X_add_number += distance_from_insn_start(insn_start_frag, insn_start_off, p);
      } else {
        reloc_type = reloc_type == ZEL_RELOC_64 ? ZEL_RELOC_X86_64_GOTPC64
                                                : ZEL_RELOC_X86_64_GOTPC32;
      }
    } else if (GOT_symbol && e->X_add_symbol == GOT_symbol &&
               reloc_type == ZEL_RELOC_32_PCREL) {
      if (!object_64bit) {
        reloc_type = ZEL_RELOC_386_GOTPC;
        e->X_add_number += distance_from_insn_start(insn_start_frag, insn_start_off, p);
      } else {
        reloc_type = ZEL_RELOC_X86_64_GOTPC32;
      }
    }
    fixS *fixP = fix_new_exp(frag_now, p - frag_now->fr_literal, size, e, pcrel, reloc_type);
    // Loads through the GOT the linker may relax.
    if ((generate_relax_relocations ||
         (!object_64bit && i.rm.mode == 0 && i.rm.regmem == 5)) &&
        (i.rm.mode == 2 || (i.rm.mode == 0 && i.rm.regmem == 5)) &&
        ((i.operands == 1 && i.tm.base_opcode == 0xff &&
          (i.rm.reg == 2 || i.rm.reg == 4)) ||
         (i.operands == 2 &&
          (i.tm.base_opcode == 0x8b || i.tm.base_opcode == 0x85 ||
           (i.tm.base_opcode & 0xc7) == 0x03)))) {
      if (object_64bit) {
        fixP->fx_tcbit = i.rex != 0;
        if (i.base_reg && (i.base_reg->reg_num == RegRip || i.base_reg->reg_num == RegEip) &&
            !i.base_reg->reg_type.bitfield.reg32 && !i.base_reg->reg_type.bitfield.reg64)
          fixP->fx_tcbit2 = 1;
      } else {
        fixP->fx_tcbit2 = 1;
      }
    }
  }
}

void output_imm(fragS *insn_start_frag, offsetT insn_start_off) {
  for (unsigned n = 0; n < i.operands; n++) {
    if (i.rounding && (int)n == i.rounding->operand)
      continue;
    if (!check_imm(i.types[n]))
      continue;
    expressionS *e = i.op[n].imms;
    int size = imm_size(n);
    if (e->X_op == O_constant) {
      offsetT val = offset_in_range(e->X_add_number, size);
      char *p = frag_more(size);
      md_number_to_chars(p, val, size);
      continue;
    }
    int sign;
    if (i.types[n].bitfield.imm32s &&
        (i.suffix == 'q' || (!i.suffix && i.tm.opcode_modifier.bitfield.no_lsuf)))
      sign = 1;
    else
      sign = 0;
    char *p = frag_more(size);
    zel_reloc_code_real_type reloc_type = reloc(size, 0, sign, i.reloc[n]);
    if ((reloc_type == ZEL_RELOC_32 || reloc_type == ZEL_RELOC_X86_64_32S ||
         reloc_type == ZEL_RELOC_64) &&
        got_symbol_expression(e)) {
      if (!object_64bit)
        reloc_type = ZEL_RELOC_386_GOTPC;
      else if (size == 4)
        reloc_type = ZEL_RELOC_X86_64_GOTPC32;
      else
        reloc_type = ZEL_RELOC_X86_64_GOTPC64;
      e->X_add_number += distance_from_insn_start(insn_start_frag, insn_start_off, p);
    }
    fix_new_exp(frag_now, p - frag_now->fr_literal, size, e, 0, reloc_type);
  }
}

void output_branch(void) {
  int code16 = flag_code == CODE_16BIT ? CODE16 : 0;
  int prefix = 0;
  if (i.prefix[DATA_PREFIX] != 0) {
    prefix = 1;
    i.prefixes -= 1;
    code16 ^= CODE16;
  }
  if (i.prefix[SEG_PREFIX] == 0x2e || i.prefix[SEG_PREFIX] == 0x3e) {
    prefix++;
    i.prefixes--;
  }
  if (i.prefix[REX_PREFIX] != 0) {
    prefix++;
    i.prefixes--;
  }
  if (i.prefix[BND_PREFIX] != 0) {
    frag_append_1_char(i.prefix[BND_PREFIX]);
    i.prefixes--;
  }
  if (i.prefixes != 0 && !intel_syntax)
    drob_warn("skipping prefixes on this instruction");

  frag_grow(prefix + 2 + 4);
  char *p = frag_more(prefix + 1);
  if (i.prefix[DATA_PREFIX] != 0)
    *p++ = 0x66;
  if (i.prefix[SEG_PREFIX] == 0x2e || i.prefix[SEG_PREFIX] == 0x3e)
    *p++ = i.prefix[SEG_PREFIX];
  if (i.prefix[REX_PREFIX] != 0)
    *p++ = i.prefix[REX_PREFIX];
  *p = i.tm.base_opcode;

  int subtype;
  int size = i.disp_encoding == disp_encoding_32bit ? BIG : SMALL;
  if ((unsigned char)*p == 0xeb)
    subtype = ENCODE_RELAX_STATE(UNCOND_JUMP, size);
  else if (cpu_arch_flags.bitfield.cpui386)
    subtype = ENCODE_RELAX_STATE(COND_JUMP, size);
  else
    subtype = ENCODE_RELAX_STATE(COND_JUMP86, size);
  subtype |= code16;

  symbolS *sym = i.op[0].disps->X_add_symbol;
  offsetT off = i.op[0].disps->X_add_number;
  if (i.op[0].disps->X_op != O_constant && i.op[0].disps->X_op != O_symbol) {
    sym = make_expr_symbol(i.op[0].disps);
    off = 0;
  }
  frag_var(rs_machine_dependent, 5, i.reloc[0], subtype, sym, off, p);
}

void output_jump(void) {
  int size;
  if (i.tm.opcode_modifier.bitfield.jumpbyte) {
    size = 1;
    if (i.prefix[ADDR_PREFIX] != 0) {
      frag_append_1_char(0x67);
      i.prefixes -= 1;
    }
    if (i.prefix[SEG_PREFIX] == 0x2e || i.prefix[SEG_PREFIX] == 0x3e) {
      frag_append_1_char(i.prefix[SEG_PREFIX]);
      i.prefixes -= 1;
    }
  } else {
    int code16 = flag_code == CODE_16BIT ? CODE16 : 0;
    if (i.prefix[DATA_PREFIX] != 0) {
      frag_append_1_char(0x66);
      i.prefixes -= 1;
      code16 ^= CODE16;
    }
    size = code16 ? 2 : 4;
  }
  if (i.prefix[REX_PREFIX] != 0) {
    frag_append_1_char(i.prefix[REX_PREFIX]);
    i.prefixes -= 1;
  }
  if (i.prefix[BND_PREFIX] != 0) {
    frag_append_1_char(i.prefix[BND_PREFIX]);
    i.prefixes -= 1;
  }
  if (i.prefixes != 0 && !intel_syntax)
    drob_warn("skipping prefixes on this instruction");

  char *p = frag_more(i.tm.opcode_length + size);
  switch (i.tm.opcode_length) {
    case 2:
      *p++ = i.tm.base_opcode >> 8;
      [[fallthrough]];
    case 1:
      *p++ = i.tm.base_opcode;
      break;
    default:
      yelm_abort();
  }
  fixS *fixP = fix_new_exp(frag_now, p - frag_now->fr_literal, size, i.op[0].disps, 1,
                           reloc(size, 1, 1, i.reloc[0]));
  if (size == 1)
    fixP->fx_signed = 1;
}

void output_interseg_jump(void) {
  int size = 4;
  int prefix = 0;
  int code16 = flag_code == CODE_16BIT ? CODE16 : 0;
  if (i.prefix[DATA_PREFIX] != 0) {
    prefix = 1;
    i.prefixes -= 1;
    code16 ^= CODE16;
  }
  if (i.prefix[REX_PREFIX] != 0) {
    prefix++;
    i.prefixes -= 1;
  }
  if (code16)
    size = 2;
  if (i.prefixes != 0 && !intel_syntax)
    drob_warn("skipping prefixes on this instruction");

  char *p = frag_more(prefix + 1 + 2 + size);
  if (i.prefix[DATA_PREFIX] != 0)
    *p++ = 0x66;
  if (i.prefix[REX_PREFIX] != 0)
    *p++ = i.prefix[REX_PREFIX];
  *p++ = i.tm.base_opcode;
  if (i.op[1].imms->X_op == O_constant) {
    offsetT n = i.op[1].imms->X_add_number;
    if (size == 2 && !fits_in_unsigned_word(n) && !fits_in_signed_word(n)) {
      drob_bad("16-bit jump out of range");
      return;
    }
    md_number_to_chars(p, n, size);
  } else {
    fix_new_exp(frag_now, p - frag_now->fr_literal, size, i.op[1].imms, 0,
                reloc(size, 0, 0, i.reloc[1]));
  }
  if (i.op[0].imms->X_op != O_constant)
    drob_bad("can't handle non absolute segment in `%s'", i.tm.name);
  md_number_to_chars(p + size, (valueT)i.op[0].imms->X_add_number, 2);
}

void output_insn(void) {
  dwarf2_emit_insn(0);
  fragS *insn_start_frag = frag_now;
  offsetT insn_start_off = frag_now_fix();

  if (i.tm.opcode_modifier.bitfield.jump) {
    output_branch();
    return;
  }
  if (i.tm.opcode_modifier.bitfield.jumpbyte || i.tm.opcode_modifier.bitfield.jumpdword) {
    output_jump();
    return;
  }
  if (i.tm.opcode_modifier.bitfield.jumpintersegment) {
    output_interseg_jump();
    return;
  }

  if (avoid_fence && i.tm.base_opcode == 0x0fae && i.operands == 1 &&
      i.imm_operands == 1 &&
      (i.op[0].imms->X_add_number == 0xe8 || i.op[0].imms->X_add_number == 0xf0 ||
       i.op[0].imms->X_add_number == 0xf8)) {
    // lock addl $0,(%esp) (or %rsp) serializes as well.
    char *p = frag_more(5);
    static const unsigned char locked_add[] = {0xf0, 0x83, 0x04, 0x24, 0x00};
    memcpy(p, locked_add, 5);
    return;
  }
  if (omit_lock_prefix) {
    if (i.tm.base_opcode == 0xf0 && i.tm.opcode_modifier.bitfield.isprefix)
      return;
    if (i.prefix[LOCK_PREFIX]) {
      i.prefix[LOCK_PREFIX] = 0;
      i.prefixes--;
    }
  }

  bool vex_class = i.tm.opcode_modifier.bitfield.vex || i.tm.opcode_modifier.bitfield.evex;
  if (!vex_class) {
    unsigned prefix;
    switch (i.tm.opcode_length) {
      case 3:
        prefix = (i.tm.base_opcode >> 24) & 0xff;
        if (prefix && !(prefix == 0xf3 && i.prefix[REP_PREFIX] == 0xf3))
          if (!add_prefix(prefix))
            return;
        break;
      case 2:
        prefix = (i.tm.base_opcode >> 16) & 0xff;
        if (prefix) {
          if (!(prefix == 0xf3 && i.prefix[REP_PREFIX] == 0xf3 &&
                i.tm.cpu_flags.bitfield.cpupadlock))
            if (!add_prefix(prefix))
              return;
        }
        break;
      case 1:
        break;
      default:
        yelm_abort();
    }
    if (x86_elf_abi == X86_64_X32_ABI && i.operands == 2 &&
        i.reloc[0] == ZEL_RELOC_X86_64_GOTTPOFF && i.prefix[REX_PREFIX] == 0)
      add_prefix(REX_OPCODE);
    for (unsigned q = 0; q < MAX_PREFIXES; q++)
      if (i.prefix[q])
        frag_append_1_char(i.prefix[q]);
  } else {
    for (unsigned q = SEG_PREFIX; q < ADDR_PREFIX + 1; q++)
      if (i.prefix[q])
        frag_append_1_char(i.prefix[q]);
    char *p = frag_more(i.vex.length);
    memcpy(p, i.vex.bytes, i.vex.length);
  }

  if (i.tm.opcode_length == 1) {
    frag_append_1_char(i.tm.base_opcode);
  } else {
    unsigned len = vex_class ? 1 : i.tm.opcode_length;
    char *p = frag_more(len);
    if (len == 3) {
      *p++ = (i.tm.base_opcode >> 16) & 0xff;
      *p++ = (i.tm.base_opcode >> 8) & 0xff;
    } else if (len == 2) {
      *p++ = (i.tm.base_opcode >> 8) & 0xff;
    }
    *p = i.tm.base_opcode & 0xff;
  }

  if (i.tm.opcode_modifier.bitfield.modrm) {
    frag_append_1_char(i.rm.regmem << 0 | i.rm.reg << 3 | i.rm.mode << 6);
    if (i.rm.regmem == 4 && i.rm.mode != 3 &&
        !(i.base_reg && i.base_reg->reg_type.bitfield.reg16))
      frag_append_1_char(i.sib.base << 0 | i.sib.index << 3 | i.sib.scale << 6);
  }
  if (i.disp_operands)
    output_disp(insn_start_frag, insn_start_off);
  if (i.imm_operands)
    output_imm(insn_start_frag, insn_start_off);
}

}  // namespace

// ---------------------------------------------------------------------------
// The statement.

void md_assemble(char *line) {
  char mnemonic[MAX_MNEM_SIZE];

  free(i.memop1_string);
  memset(&i, 0, sizeof(i));
  for (unsigned j = 0; j < MAX_OPERANDS; j++)
    i.reloc[j] = ZEL_RELOC_NONE;
  memset(disp_expressions, 0, sizeof(disp_expressions));
  memset(im_expressions, 0, sizeof(im_expressions));
  disp_expression_count = im_expression_count = 0;
  save_stack_p = save_stack;

  line = parse_insn(line, mnemonic);
  if (!line)
    return;
  char mnem_suffix = i.suffix;

  line = parse_operands(line, mnemonic);
  this_operand = -1;
  free(i.memop1_string);
  i.memop1_string = nullptr;
  if (!line)
    return;

  // Intel syntax lists the destination first.
  if (intel_syntax && i.operands > 1 &&
      !(strcmp(mnemonic, "bound") == 0 || strcmp(mnemonic, "invlpga") == 0) &&
      !(check_imm(i.types[0]) && check_imm(i.types[1])))
    swap_operands();

  if (strcmp(mnemonic, "extrq") == 0 || strcmp(mnemonic, "insertq") == 0) {
    if (i.imm_operands == 2)
      swap_2_operands(0, 1);
  }

  if (i.imm_operands)
    optimize_imm();
  if (i.disp_operands && i.disp_encoding != disp_encoding_32bit &&
      !(strcmp(mnemonic, "movabs") == 0 && flag_code == CODE_64BIT))
    optimize_disp();

  const insn_template *t = match_template(mnem_suffix);
  if (!t)
    return;

  if (sse_check != check_none && !i.tm.opcode_modifier.bitfield.noavx &&
      (i.tm.cpu_flags.bitfield.cpusse || i.tm.cpu_flags.bitfield.cpusse2 ||
       i.tm.cpu_flags.bitfield.cpusse3 || i.tm.cpu_flags.bitfield.cpussse3 ||
       i.tm.cpu_flags.bitfield.cpusse4_1 || i.tm.cpu_flags.bitfield.cpusse4_2)) {
    if (sse_check == check_warning)
      drob_warn("SSE instruction `%s' is used", i.tm.name);
    else
      drob_bad("SSE instruction `%s' is used", i.tm.name);
  }

  // movzx and movsx take their size from the destination register.
  if ((i.tm.base_opcode & ~9u) == 0x0fb6) {
    if (intel_syntax && !i.suffix && i.reg_operands != 2)
      drob_bad("ambiguous operand size for `%s'", i.tm.name);
    i.suffix = 0;
  }

  if (i.tm.opcode_modifier.bitfield.fwait)
    if (!add_prefix(0x9b))
      return;

  if (i.rep_prefix && !i.tm.opcode_modifier.bitfield.repprefixok) {
    drob_bad("invalid instruction `%s' after `%s'", i.tm.name, i.rep_prefix);
    return;
  }
  if (i.prefix[LOCK_PREFIX] &&
      (!i.tm.opcode_modifier.bitfield.islockable || i.mem_operands == 0 ||
       (i.tm.base_opcode != 0x86 && !i.types[i.operands - 1].bitfield.mem))) {
    drob_bad("expecting lockable instruction after `lock'");
    return;
  }
  if (i.hle_prefix && !check_hle())
    return;
  if (i.bnd_prefix && !i.tm.opcode_modifier.bitfield.bndprefixok)
    drob_bad("expecting valid branch instruction after `bnd'");

  if (i.tm.cpu_flags.bitfield.cpumpx) {
    if (flag_code == CODE_64BIT && i.prefix[ADDR_PREFIX])
      drob_bad("32-bit address isn't allowed in 64-bit MPX instructions.");
    else if (flag_code != CODE_16BIT ? i.prefix[ADDR_PREFIX] != 0
                                     : i.mem_operands && !i.prefix[ADDR_PREFIX])
      drob_bad("16-bit address isn't allowed in MPX instructions");
  }
  if (add_bnd_prefix && i.tm.opcode_modifier.bitfield.bndprefixok && !i.prefix[BND_PREFIX])
    add_prefix(0xf2);

  if (i.tm.opcode_modifier.bitfield.isstring && i.mem_operands) {
    if (!check_string())
      return;
    i.disp_operands = 0;
  }

  if (!process_suffix())
    return;

  for (unsigned j = 0; j < i.operands; j++)
    i.types[j] = set_and(i.types[j], i.tm.operand_types[j]);

  if (!finalize_imm())
    return;
  if (i.types[0].bitfield.imm1)
    i.imm_operands = 0;
  if (i.operands <= 3)
    for (unsigned j = 0; j < i.operands; j++)
      if (i.types[j].bitfield.inoutportreg || i.types[j].bitfield.shiftcount ||
          i.types[j].bitfield.acc || i.types[j].bitfield.floatacc)
        i.reg_operands--;

  if (i.tm.opcode_modifier.bitfield.immext && !i.tm.opcode_modifier.bitfield.sse2avx)
    process_immext();

  if (i.operands) {
    if (!process_operands())
      return;
  } else if (!quiet_warnings && i.tm.opcode_modifier.bitfield.ugh) {
    drob_warn("translating to `%sp'", i.tm.name);
  }

  if (i.tm.opcode_modifier.bitfield.vex || i.tm.opcode_modifier.bitfield.evex) {
    if (flag_code == CODE_16BIT) {
      drob_bad("instruction `%s' isn't supported in 16-bit mode.", i.tm.name);
      return;
    }
    // These prefixes have no encoding in a VEX or EVEX instruction.
    if (i.prefix[WAIT_PREFIX] || i.prefix[DATA_PREFIX] || i.prefix[REP_PREFIX] ||
        i.prefix[LOCK_PREFIX]) {
      drob_bad("invalid prefix for `%s'", i.tm.name);
      return;
    }
    if (i.tm.opcode_modifier.bitfield.vex)
      build_vex_prefix(t);
    else
      build_evex_prefix();
  }

  // int $3 is the breakpoint instruction.
  if (i.tm.base_opcode == 0xcd && !i.tm.opcode_modifier.bitfield.modrm && i.imm_operands == 1 &&
      i.op[0].imms->X_op == O_constant && i.op[0].imms->X_add_number == 3) {
    i.tm.base_opcode = 0xcc;
    i.imm_operands = 0;
  }

  if ((i.tm.opcode_modifier.bitfield.jump || i.tm.opcode_modifier.bitfield.jumpbyte ||
       i.tm.opcode_modifier.bitfield.jumpdword) &&
      i.op[0].disps->X_op == O_constant) {
    // A branch to a constant address is relative to the absolute symbol.
    i.op[0].disps->X_add_symbol = &abs_symbol;
    i.op[0].disps->X_op = O_symbol;
  }

  if (i.tm.opcode_modifier.bitfield.rex64)
    i.rex |= REX_W;

  // spl, bpl, sil, dil and r8b-r15b need a REX prefix, which makes ah-bh
  // unreachable and al-bl the same registers under their REX rows.
  if ((i.types[0].bitfield.reg8 && (i.op[0].regs->reg_flags & RegRex64)) ||
      (i.types[1].bitfield.reg8 && (i.op[1].regs->reg_flags & RegRex64)) ||
      (((i.types[0].bitfield.reg8 && i.op[0].regs) || (i.types[1].bitfield.reg8 && i.op[1].regs)) &&
       i.rex != 0)) {
    i.rex |= REX_OPCODE;
    for (unsigned x = 0; x < 2 && x < i.operands; x++) {
      if (i.types[x].bitfield.reg8 && i.op[x].regs && !(i.op[x].regs->reg_flags & RegRex64)) {
        if (i.op[x].regs->reg_num > 3)
          drob_bad("can't encode register '%s%s' in an instruction requiring REX prefix.",
                   register_prefix, i.op[x].regs->reg_name);
        else
          i.op[x].regs = row_of(i.op[x].regs, 8);
      }
    }
  }

  if (i.rex != 0 && !(i.tm.opcode_modifier.bitfield.vex || i.tm.opcode_modifier.bitfield.evex))
    add_prefix(REX_OPCODE | i.rex);

  output_insn();
}
