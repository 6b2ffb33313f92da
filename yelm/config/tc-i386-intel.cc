// Intel-syntax operands and the expression hooks that let any expression
// name a register.
#include "config/tc-i386-insn.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <strings.h>
#include <utility>

#include "quill/alloc.h"

int intel_float_operand(const char *mnemonic) {
  // The FP instructions whose operand is not a floating-point value.
  if (mnemonic[0] != 'f')
    return 0;
  switch (mnemonic[1]) {
    case 'i':
      return 2;  // integer operation
    case 'x':
      if (mnemonic[2] == 'r' || mnemonic[2] == 's')
        return 0;  // fxrstor, fxsave
      break;
    case 'l':
      if (mnemonic[2] == 'd' && (mnemonic[3] == 'c' || mnemonic[3] == 'e'))
        return 3;  // fldcw, fldenv
      break;
    case 'n':
      if (mnemonic[2] != 'o' /* fnop */)
        return 3;  // non-waiting control op
      break;
    case 'r':
      if (mnemonic[2] == 's')
        return 3;  // frstor, frstpm
      break;
    case 's':
      if (mnemonic[2] == 'a')
        return 3;  // fsave
      if (mnemonic[2] == 't') {
        switch (mnemonic[3]) {
          case 'c':  // fstcw
          case 'd':  // fstdw
          case 'e':  // fstenv
          case 's':  // fstsw, fstsg
            return 3;
        }
      }
      break;
  }
  return 1;
}

namespace {

constexpr operatorT O_full_ptr = O_md2;
constexpr operatorT O_zmmword_ptr = O_md19;
constexpr operatorT O_ymmword_ptr = O_md20;
constexpr operatorT O_xmmword_ptr = O_md21;
constexpr operatorT O_tbyte_ptr = O_md22;
constexpr operatorT O_fword_ptr = O_md23;
constexpr operatorT O_oword_ptr = O_md24;
constexpr operatorT O_qword_ptr = O_md25;
constexpr operatorT O_dword_ptr = O_md26;
constexpr operatorT O_word_ptr = O_md27;
constexpr operatorT O_byte_ptr = O_md28;
constexpr operatorT O_far_ptr = O_md29;
constexpr operatorT O_near_ptr = O_md30;
constexpr operatorT O_short = O_md31;
constexpr operatorT O_offset = O_md32;

constexpr char GLOBAL_OFFSET_TABLE_NAME[] = "_GLOBAL_OFFSET_TABLE_";

struct intel_state_t {
  operatorT op_modifier;
  int is_mem;
  int is_indirect;
  int has_offset;
  unsigned in_offset;
  unsigned in_bracket;
  unsigned in_scale;
  i386_operand_type reloc_types;
  const reg_entry *base;
  const reg_entry *index;
  offsetT scale_factor;
  symbolS *seg;
} intel_state;

// Simplification recurses over the expression tree; a limit keeps deeply
// nested or very long operands from exhausting the stack.
constexpr unsigned MAX_SIMPLIFY_DEPTH = 256;
unsigned simplify_depth;

struct intel_operator {
  const char *name;
  operatorT op;
  unsigned operands;
};
const intel_operator i386_operators[] = {
    {"and", O_bit_and, 2},      {"eq", O_eq, 2},
    {"ge", O_ge, 2},            {"gt", O_gt, 2},
    {"le", O_le, 2},            {"lt", O_lt, 2},
    {"mod", O_modulus, 2},      {"ne", O_ne, 2},
    {"not", O_bit_not, 1},      {"offset", O_offset, 1},
    {"or", O_bit_inclusive_or, 2}, {"shl", O_left_shift, 2},
    {"short", O_short, 1},      {"shr", O_right_shift, 2},
    {"xor", O_bit_exclusive_or, 2},
};

struct intel_type {
  const char *name;
  operatorT op;
  unsigned short sz[3];  // by flag_code: 32-bit, 16-bit, 64-bit
};
const intel_type i386_types[] = {
    {"byte", O_byte_ptr, {1, 1, 1}},
    {"word", O_word_ptr, {2, 2, 2}},
    {"dword", O_dword_ptr, {4, 4, 4}},
    {"fword", O_fword_ptr, {6, 6, 6}},
    {"qword", O_qword_ptr, {8, 8, 8}},
    {"tbyte", O_tbyte_ptr, {10, 10, 10}},
    {"oword", O_oword_ptr, {16, 16, 16}},
    {"xmmword", O_xmmword_ptr, {16, 16, 16}},
    {"ymmword", O_ymmword_ptr, {32, 32, 32}},
    {"zmmword", O_zmmword_ptr, {64, 64, 64}},
    {"near", O_near_ptr, {0xff04, 0xff02, 0xff08}},
    {"far", O_far_ptr, {0xff06, 0xff05, 0xff06}},
};

const reg_entry *register_named(const char *name) {
  return static_cast<const reg_entry *>(hash_find(reg_hash, name));
}

}  // namespace

int i386_parse_name(char *name, expressionS *e, char *nextcharP) {
  char *end = input_line_pointer;
  *end = *nextcharP;
  char *reg_end;
  const reg_entry *r = parse_register(name, &reg_end);
  if (r && reg_end >= end) {
    *nextcharP = *reg_end;
    *reg_end = '\0';
    input_line_pointer = reg_end;
    e->X_op = O_register;
    e->X_add_number = r - i386_regtab;
    e->X_add_symbol = nullptr;
    e->X_op_symbol = nullptr;
    e->X_md = 0;
    return 1;
  }
  *end = '\0';
  if (!intel_syntax)
    return 0;
  if (name[0] == '$' && name[1] == '\0') {
    current_location(e);
    return 1;
  }
  for (const intel_type &t : i386_types)
    if (strcasecmp(t.name, name) == 0) {
      e->X_op = O_constant;
      e->X_add_number = t.sz[flag_code];
      e->X_add_symbol = nullptr;
      e->X_op_symbol = nullptr;
      e->X_md = 0;
      return 1;
    }
  return 0;
}

namespace {

// Nested unclosed brackets would have every failed bracket's expression
// parsed again by the index operator at each level: exponential time and
// messages. A failed bracket is remembered by its place and the text from
// there to the end of the line, so that the same attempt fails at once.
// Places are only known while one operand or value is read: the text of the
// next may be put where this one was.
uint64_t rest_of_line_hash(const char *p) {
  uint64_t h = 1469598103934665603ull;
  for (; *p != '\0' && *p != '\n'; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  return h;
}

std::unordered_map<const char *, uint64_t> failed_brackets;

}  // namespace

void i386_intel_forget_failed_brackets(void) {
  if (!failed_brackets.empty()) failed_brackets.clear();
}

void md_operand(expressionS *e) {
  switch (*input_line_pointer) {
    case '%': {
      char *end;
      const reg_entry *r = parse_real_register(input_line_pointer, &end);
      if (r) {
        e->X_op = O_register;
        e->X_add_number = r - i386_regtab;
        e->X_add_symbol = nullptr;
        e->X_op_symbol = nullptr;
        input_line_pointer = end;
      }
      break;
    }
    case '[': {
      yelm_assert(intel_syntax);
      char *start = input_line_pointer;
      const uint64_t rest = rest_of_line_hash(start);
      if (auto known = failed_brackets.find(start);
          known != failed_brackets.end() && known->second == rest) {
        e->X_op = O_absent;
        break;
      }
      ++input_line_pointer;
      expressionS inner;
      memset(&inner, 0, sizeof inner);
      expression(&inner);
      if (*input_line_pointer == ']') {
        ++input_line_pointer;
        e->X_op_symbol = make_expr_symbol(&inner);
        e->X_add_symbol = nullptr;
        e->X_add_number = 0;
        e->X_op = O_index;
      } else {
        e->X_op = O_absent;
        input_line_pointer = start;
        if (failed_brackets.size() >= 4096) failed_brackets.clear();
        failed_brackets[start] = rest;
      }
      break;
    }
  }
}

operatorT i386_operator(const char *name, unsigned int operands, char *pc) {
  if (!intel_syntax)
    return O_absent;
  if (!name) {
    if (operands != 2)
      return O_illegal;
    switch (*input_line_pointer) {
      case ':':
        ++input_line_pointer;
        return O_full_ptr;
      case '[':
        ++input_line_pointer;
        return O_index;
      case '@':
        if (this_operand >= 0 && i.reloc[this_operand] == ZEL_RELOC_NONE) {
          int adjust = 0;
          char *gotfree = lex_got(&i.reloc[this_operand], &adjust, &intel_state.reloc_types);
          if (!gotfree)
            break;
          free(gotfree);
          // The suffix becomes "+0...0 " in the input itself, so that the
          // expression goes on behind it.
          *input_line_pointer++ = '+';
          memset(input_line_pointer, '0', adjust - 1);
          input_line_pointer[adjust - 1] = ' ';
          return O_add;
        }
        break;
    }
    return O_illegal;
  }
  for (const intel_operator &op : i386_operators)
    if (strcasecmp(op.name, name) == 0) {
      if (op.operands && op.operands != operands)
        return O_illegal;
      return op.op;
    }
  for (const intel_type &t : i386_types)
    if (strcasecmp(t.name, name) == 0) {
      if (*pc == ' ' && strncasecmp(input_line_pointer + 1, "ptr", 3) == 0 &&
          !is_part_of_name(input_line_pointer[4])) {
        if (intel_syntax > 0 || operands != 1)
          return O_illegal;
        *input_line_pointer = *pc;
        input_line_pointer += 4;
        *pc = *input_line_pointer;
        *input_line_pointer = '\0';
        return t.op;
      }
      break;
    }
  return O_absent;
}

int i386_need_index_operator(void) { return intel_syntax < 0; }

namespace {

int i386_intel_check(const reg_entry *rreg, const reg_entry *base, const reg_entry *index) {
  if ((this_operand >= 0 && rreg != i.op[this_operand].regs) || base != intel_state.base ||
      index != intel_state.index) {
    drob_bad("invalid use of register");
    return 0;
  }
  return 1;
}

void i386_intel_fold(expressionS *e, symbolS *sym) {
  expressionS *exp = symbol_get_value_expression(sym);
  if (S_GET_SEGMENT(sym) == absolute_section) {
    offsetT val = e->X_add_number;
    *e = *exp;
    e->X_add_number += val;
  } else {
    if (exp->X_op == O_symbol &&
        strcmp(S_GET_NAME(exp->X_add_symbol), GLOBAL_OFFSET_TABLE_NAME) == 0)
      sym = exp->X_add_symbol;
    e->X_add_symbol = sym;
    e->X_op_symbol = nullptr;
    e->X_op = O_symbol;
  }
}

bool is_vector_reg(const reg_entry *r) {
  return r->reg_type.bitfield.regxmm || r->reg_type.bitfield.regymm ||
         r->reg_type.bitfield.regzmm;
}

int i386_intel_simplify_register(expressionS *e) {
  int reg_num;
  if (this_operand < 0 || intel_state.in_offset) {
    drob_bad("invalid use of register");
    return 0;
  }
  if (e->X_op == O_register)
    reg_num = e->X_add_number;
  else
    reg_num = e->X_md - 1;
  if (reg_num < 0 || (unsigned)reg_num >= i386_regtab_size) {
    drob_bad("invalid use of register");
    return 0;
  }
  const reg_entry *r = i386_regtab + reg_num;
  if (!intel_state.in_bracket) {
    if (i.op[this_operand].regs) {
      drob_bad("invalid use of register");
      return 0;
    }
    if (r->reg_type.bitfield.sreg3 && r->reg_num == RegFlat) {
      drob_bad("invalid use of pseudo-register");
      return 0;
    }
    i.op[this_operand].regs = r;
  } else if (!intel_state.index && is_vector_reg(r)) {
    intel_state.index = r;
  } else if (!intel_state.base && !intel_state.in_scale) {
    intel_state.base = r;
  } else if (!intel_state.index) {
    unsigned op = current_templates->start->base_opcode;
    if (intel_state.in_scale || op == 0xf30f1b || (op & ~1u) == 0x0f1a ||
        r->reg_type.bitfield.baseindex) {
      intel_state.index = r;
    } else {
      // A register that cannot be an index (the stack pointer) is the base.
      intel_state.index = intel_state.base;
      intel_state.base = r;
    }
  } else {
    // A third register: refused by the address check.
    intel_state.index = register_named("esp");
  }
  // The taken register becomes a constant 0 that remembers it.
  yelm_assert(reg_num < 0xffff);
  e->X_op = O_constant;
  e->X_add_number = 0;
  e->X_add_symbol = nullptr;
  e->X_op_symbol = nullptr;
  e->X_md = reg_num + 1;
  return 2;
}

int simplify(expressionS *e);

int i386_intel_simplify_symbol(symbolS *sym) {
  int ret = simplify(symbol_get_value_expression(sym));
  if (ret == 2) {
    S_SET_SEGMENT(sym, absolute_section);
    ret = 1;
  }
  return ret;
}

bool is_register_term(symbolS *sym) {
  return sym && symbol_get_value_expression(sym)->X_op == O_register;
}

int simplify(expressionS *e) {
  const reg_entry *the_reg = this_operand >= 0 ? i.op[this_operand].regs : nullptr;
  const reg_entry *base = intel_state.base;
  const reg_entry *state_index = intel_state.index;
  int ret;

  if (!intel_syntax)
    return 1;
  if (simplify_depth >= MAX_SIMPLIFY_DEPTH) {
    drob_bad("expression too deeply nested");
    return 0;
  }
  struct depth_guard {
    depth_guard() { simplify_depth++; }
    ~depth_guard() { simplify_depth--; }
  } guard;

  switch (e->X_op) {
    case O_index:
      if (e->X_add_symbol) {
        if (!i386_intel_simplify_symbol(e->X_add_symbol) ||
            !i386_intel_check(the_reg, intel_state.base, intel_state.index))
          return 0;
      }
      if (!intel_state.in_offset)
        ++intel_state.in_bracket;
      ret = i386_intel_simplify_symbol(e->X_op_symbol);
      if (!intel_state.in_offset)
        --intel_state.in_bracket;
      if (!ret)
        return 0;
      if (e->X_add_symbol)
        e->X_op = O_add;
      else
        i386_intel_fold(e, e->X_op_symbol);
      break;

    case O_offset:
      intel_state.has_offset = 1;
      ++intel_state.in_offset;
      ret = i386_intel_simplify_symbol(e->X_add_symbol);
      --intel_state.in_offset;
      if (!ret || !i386_intel_check(the_reg, base, state_index))
        return 0;
      i386_intel_fold(e, e->X_add_symbol);
      return ret;

    case O_byte_ptr:
    case O_word_ptr:
    case O_dword_ptr:
    case O_fword_ptr:
    case O_qword_ptr:
    case O_tbyte_ptr:
    case O_oword_ptr:
    case O_xmmword_ptr:
    case O_ymmword_ptr:
    case O_zmmword_ptr:
    case O_near_ptr:
    case O_far_ptr:
      if (intel_state.op_modifier == O_absent)
        intel_state.op_modifier = e->X_op;
      [[fallthrough]];
    case O_short:
      if (is_register_term(e->X_add_symbol)) {
        drob_bad("invalid use of register");
        return 0;
      }
      if (!i386_intel_simplify_symbol(e->X_add_symbol))
        return 0;
      i386_intel_fold(e, e->X_add_symbol);
      break;

    case O_full_ptr:
      if (is_register_term(e->X_op_symbol)) {
        drob_bad("invalid use of register");
        return 0;
      }
      if (!i386_intel_simplify_symbol(e->X_op_symbol) ||
          !i386_intel_check(the_reg, intel_state.base, intel_state.index))
        return 0;
      if (!intel_state.in_offset)
        intel_state.seg = e->X_add_symbol;
      i386_intel_fold(e, e->X_op_symbol);
      break;

    case O_multiply:
      if (this_operand >= 0 && intel_state.in_bracket) {
        expressionS *scale = nullptr;
        bool has_index = intel_state.index != nullptr;
        if (!intel_state.in_scale++)
          intel_state.scale_factor = 1;
        ret = i386_intel_simplify_symbol(e->X_add_symbol);
        if (ret && !scale && !has_index && intel_state.index)
          scale = symbol_get_value_expression(e->X_op_symbol);
        if (ret)
          ret = i386_intel_simplify_symbol(e->X_op_symbol);
        if (ret && !scale && !has_index && intel_state.index)
          scale = symbol_get_value_expression(e->X_add_symbol);
        if (ret && scale) {
          resolve_expression(scale);
          offsetT factor = scale->X_add_number;
          if (scale->X_op != O_constant || intel_state.index->reg_type.bitfield.reg16)
            factor = 0;
          // A product that does not fit is no valid scale either.
          if (__builtin_mul_overflow(intel_state.scale_factor, factor,
                                     &intel_state.scale_factor))
            intel_state.scale_factor = 0;
        }
        --intel_state.in_scale;
        if (!ret)
          return 0;
        if (!intel_state.in_scale) {
          switch (intel_state.scale_factor) {
            case 1: i.log2_scale_factor = 0; break;
            case 2: i.log2_scale_factor = 1; break;
            case 4: i.log2_scale_factor = 2; break;
            case 8: i.log2_scale_factor = 3; break;
            default:
              // Refused by the address check.
              intel_state.index = register_named("esp");
              break;
          }
        }
        break;
      }
      goto fallthrough;

    case O_register:
      return i386_intel_simplify_register(e);

    case O_constant:
      if (e->X_md)
        return i386_intel_simplify_register(e);
      [[fallthrough]];

    default:
    fallthrough:
      if (e->X_add_symbol && !i386_intel_simplify_symbol(e->X_add_symbol))
        return 0;
      if (e->X_op == O_add || e->X_op == O_subtract) {
        base = intel_state.base;
        state_index = intel_state.index;
      }
      if (!i386_intel_check(the_reg, base, state_index))
        return 0;
      if (e->X_op_symbol && !i386_intel_simplify_symbol(e->X_op_symbol))
        return 0;
      if (!i386_intel_check(the_reg, e->X_op != O_add ? base : intel_state.base,
                            e->X_op != O_add ? state_index : intel_state.index))
        return 0;
      break;
  }

  if (this_operand >= 0 && e->X_op == O_symbol && !intel_state.in_offset) {
    segT seg = S_GET_SEGMENT(e->X_add_symbol);
    // A symbol is a memory reference; inside brackets it also makes a
    // branch target indirect, outside it a branch stays direct.
    if (seg != absolute_section && seg != reg_section && seg != expr_section)
      intel_state.is_mem |= intel_state.in_bracket ? 2 : 1;
  }
  return 1;
}

}  // namespace

int i386_intel_simplify(expressionS *e) { return simplify(e); }

namespace {

int intel_operand(char *operand_string, int got_a_float) {
  if (*operand_string == '{') {
    // A rounding or suppress-all-exceptions operand.
    if (RC_SAE_immediate(operand_string))
      return 1;
  }

  i386_intel_forget_failed_brackets();
  memset(&intel_state, 0, sizeof intel_state);
  intel_state.op_modifier = O_absent;
  memset(&intel_state.reloc_types, 0xff, sizeof intel_state.reloc_types);
  simplify_depth = 0;

  char *saved_input_line_pointer = input_line_pointer;
  char *buf = xstrdup(operand_string);
  input_line_pointer = buf;
  intel_syntax = -1;
  expressionS exp;
  memset(&exp, 0, sizeof exp);
  segT exp_seg = expression(&exp);
  int ret = i386_intel_simplify(&exp);
  intel_syntax = 1;

  SKIP_WHITESPACE();
  if (*input_line_pointer == '{') {
    char *end = check_VecOperations(input_line_pointer, nullptr);
    if (!end)
      ret = 0;
    else
      input_line_pointer = end;
  }
  if (!is_end_of_stmt(*input_line_pointer)) {
    if (ret)
      drob_bad("junk `%s' after expression", input_line_pointer);
    ret = 0;
  } else if (exp.X_op == O_illegal || exp.X_op == O_absent) {
    if (ret)
      drob_bad("invalid expression");
    ret = 0;
  } else if (!intel_state.has_offset) {
    const char *last = input_line_pointer;
    while (last > buf && last[-1] == ' ')
      last--;
    if (last > buf && last[-1] == ']') {
      ++intel_state.is_mem;
      intel_state.is_indirect = 1;
    }
  }
  input_line_pointer = saved_input_line_pointer;
  free(buf);
  yelm_assert(!intel_state.in_offset && !intel_state.in_bracket && !intel_state.in_scale);
  if (!ret)
    return 0;

  const insn_template *t0 = current_templates->start;
  bool is_jump = t0->opcode_modifier.bitfield.jump || t0->opcode_modifier.bitfield.jumpdword;
  if (intel_state.op_modifier != O_absent && t0->base_opcode != 0x8d) {
    const char *name = t0->name;
    // lds, les, lfs, lgs, lss: three letters.
    bool load_far = strlen(name) == 3 && name[0] == 'l' && name[2] == 's';
    bool bound = t0->base_opcode == 0x62;
    char suffix;
    i.types[this_operand].bitfield.unspecified = 0;
    switch (intel_state.op_modifier) {
      case O_byte_ptr:
        i.types[this_operand].bitfield.byte = 1;
        suffix = 'b';
        break;
      case O_word_ptr:
        i.types[this_operand].bitfield.word = 1;
        if (load_far || bound)
          suffix = 'b';
        else if (got_a_float == 2)
          suffix = 's';
        else
          suffix = 'w';
        break;
      case O_dword_ptr:
        i.types[this_operand].bitfield.dword = 1;
        if (load_far || bound)
          suffix = 'w';
        else if (flag_code == CODE_16BIT && is_jump)
          suffix = 1;
        else if (got_a_float == 1)
          suffix = 's';
        else
          suffix = 'l';
        break;
      case O_fword_ptr:
        i.types[this_operand].bitfield.fword = 1;
        if (load_far)
          suffix = 'l';
        else if (!got_a_float) {
          if (flag_code == CODE_16BIT)
            add_prefix(0x66);
          suffix = 1;
        } else
          suffix = 'b';
        break;
      case O_qword_ptr:
        i.types[this_operand].bitfield.qword = 1;
        suffix = (bound || got_a_float == 1) ? 'l' : 'q';
        break;
      case O_tbyte_ptr:
        i.types[this_operand].bitfield.tbyte = 1;
        suffix = got_a_float == 1 ? 1 : 'b';
        break;
      case O_oword_ptr:
      case O_xmmword_ptr:
        i.types[this_operand].bitfield.xmmword = 1;
        suffix = 'x';
        break;
      case O_ymmword_ptr:
        i.types[this_operand].bitfield.ymmword = 1;
        suffix = 'y';
        break;
      case O_zmmword_ptr:
        i.types[this_operand].bitfield.zmmword = 1;
        suffix = 'z';
        break;
      case O_far_ptr:
        suffix = is_jump || t0->opcode_modifier.bitfield.jumpintersegment ? 1
                 : got_a_float                                          ? 'b'
                                                                        : 1;
        break;
      case O_near_ptr:
        if (is_jump)
          suffix = 0;
        else
          suffix = got_a_float ? 'b' : 1;
        break;
      default:
        drob_fatal("Case value %ld unexpected at line %d of file \"%s\"\n",
                   (long)intel_state.op_modifier, __LINE__, __FILE__);
    }
    if (suffix) {
      if (!i.suffix)
        i.suffix = suffix;
      else if (i.suffix != suffix) {
        drob_bad("conflicting operand size modifiers");
        return 0;
      }
    }
  }

  // Operands of branches.
  if (is_jump || t0->opcode_modifier.bitfield.jumpintersegment) {
    bool jumpabsolute = false;
    if (i.op[this_operand].regs || intel_state.base || intel_state.index ||
        intel_state.is_mem > 1)
      jumpabsolute = true;
    else
      switch (intel_state.op_modifier) {
        case O_near_ptr:
          if (intel_state.seg)
            jumpabsolute = true;
          else
            intel_state.is_mem = 1;
          break;
        case O_far_ptr:
        case O_absent:
          if (!intel_state.seg) {
            intel_state.is_mem = 1;
            if (intel_state.op_modifier == O_absent) {
              if (intel_state.is_indirect == 1)
                jumpabsolute = true;
              break;
            }
            drob_bad("cannot infer the segment part of the operand");
            return 0;
          } else if (S_GET_SEGMENT(intel_state.seg) == reg_section) {
            jumpabsolute = true;
          } else {
            // "far ptr seg:offset": the segment is an immediate in front.
            if (i.imm_operands >= 2) {
              drob_bad("at most %d immediate operands are allowed", 2);
              return 0;
            }
            // The segment takes this operand's slot; the offset, read on,
            // goes into a new one after it.
            expressionS *imm = next_im_expression();
            memset(imm, 0, sizeof *imm);
            imm->X_op = O_symbol;
            imm->X_add_symbol = intel_state.seg;
            i.op[this_operand].imms = imm;
            resolve_expression(imm);
            if (!i386_finalize_immediate(S_GET_SEGMENT(intel_state.seg), imm,
                                         operand_type_of({OT_imm8, OT_imm8s, OT_imm16,
                                                          OT_imm32, OT_imm32s, OT_imm64}),
                                         operand_string))
              return 0;
            i.imm_operands++;
            if (i.operands < MAX_OPERANDS) {
              this_operand = i.operands++;
              i.types[this_operand].bitfield.unspecified = 1;
            }
            if (i.suffix == 1)
              i.suffix = 0;
            intel_state.seg = nullptr;
            intel_state.is_mem = 0;
          }
          break;
        default:
          jumpabsolute = true;
          break;
      }
    if (jumpabsolute) {
      i.types[this_operand].bitfield.jumpabsolute = 1;
      intel_state.is_mem |= 1;
    }
  } else if (intel_state.seg) {
    intel_state.is_mem |= 1;
  }

  if (i.op[this_operand].regs) {
    if (intel_state.base || intel_state.index || intel_state.seg) {
      drob_bad("invalid operand");
      return 0;
    }
    i386_operand_type temp = i.op[this_operand].regs->reg_type;
    temp.bitfield.baseindex = 0;
    for (int k = 0; k < OTNumOfUints; k++)
      i.types[this_operand].array[k] |= temp.array[k];
    i.types[this_operand].bitfield.unspecified = 0;
    ++i.reg_operands;
    return 1;
  }

  if (intel_state.base || intel_state.index || intel_state.seg || intel_state.is_mem) {
    if (i.mem_operands == 1 && !maybe_adjust_templates())
      return 0;
    unsigned limit = current_templates->start->opcode_modifier.bitfield.isstring ? 2 : 1;
    if (i.mem_operands >= limit) {
      // "jmp 0x9090,0x90909090": both parts are immediates.
      if (is_jump && this_operand == 1 && !intel_state.seg && i.mem_operands == 1 &&
          i.disp_operands == 1 && intel_state.op_modifier == O_absent) {
        i386_operand_type all = operand_type_of(
            {OT_imm8, OT_imm8s, OT_imm16, OT_imm32, OT_imm32s, OT_imm64});
        expressionS *first = i.op[0].disps;
        expressionS *imm0 = next_im_expression();
        *imm0 = *first;
        i.op[0].imms = imm0;
        i.types[0].bitfield.mem = 0;
        for (int k = 0; k < OTNumOfUints; k++)
          i.types[0].array[k] &= ~operand_type_of({OT_disp8, OT_disp16, OT_disp32, OT_disp32s,
                                                   OT_disp64, OT_baseindex})
                                      .array[k];
        int saved = this_operand;
        this_operand = 0;
        int ok0 = i386_finalize_immediate(exp_seg, imm0, all, nullptr);
        this_operand = saved;
        expressionS *imm1 = next_im_expression();
        *imm1 = exp;
        i.op[1].imms = imm1;
        int ok1 = ok0 && i386_finalize_immediate(exp_seg, imm1, all, nullptr);
        if (ok1) {
          i.imm_operands = 2;
          i.mem_operands = 0;
          i.disp_operands = 0;
          return 1;
        }
      }
      drob_bad("too many memory references for `%s'", current_templates->start->name);
      return 0;
    }

    if (intel_state.base || intel_state.index)
      i.types[this_operand].bitfield.baseindex = 1;

    expressionS *disp = &exp;
    resolve_expression(disp);
    if (disp->X_op != O_constant || disp->X_add_number != 0 ||
        !i.types[this_operand].bitfield.baseindex) {
      expressionS *slot = next_disp_expression();
      *slot = exp;
      i.op[this_operand].disps = slot;
      i.disp_operands++;
      i386_operand_type &t = i.types[this_operand];
      if (flag_code == CODE_64BIT) {
        t.bitfield.disp32 = 1;
        if (!i.prefix[ADDR_PREFIX]) {
          t.bitfield.disp64 = 1;
          t.bitfield.disp32s = 1;
        }
      } else if (!i.prefix[ADDR_PREFIX] ^ (flag_code == CODE_16BIT)) {
        t.bitfield.disp32 = 1;
      } else {
        t.bitfield.disp16 = 1;
      }
      if (!i386_finalize_displacement(exp_seg, slot, intel_state.reloc_types, operand_string))
        return 0;
    }

    if (intel_state.seg) {
      symbolS *seg = intel_state.seg;
      for (;;) {
        expressionS *se = symbol_get_value_expression(seg);
        if (se->X_op != O_full_ptr)
          break;
        seg = se->X_add_symbol;
      }
      expressionS *se = symbol_get_value_expression(seg);
      if (se->X_op != O_register) {
        drob_bad("segment register name expected");
        return 0;
      }
      const reg_entry *sr = i386_regtab + se->X_add_number;
      if (!sr->reg_type.bitfield.sreg2 && !sr->reg_type.bitfield.sreg3) {
        drob_bad("invalid use of register");
        return 0;
      }
      static const seg_entry *const segs[] = {&es, &cs, &ss, &ds, &fs, &gs};
      if (sr->reg_num <= 5)
        i.seg[i.mem_operands] = segs[sr->reg_num];
      else
        i.seg[i.mem_operands] = nullptr;  // flat
    }

    // [si+bx] is [bx+si].
    if (intel_state.base && intel_state.index && intel_state.base->reg_type.bitfield.reg16 &&
        intel_state.index->reg_type.bitfield.reg16 && intel_state.base->reg_num >= 6 &&
        intel_state.index->reg_num < 6)
      std::swap(intel_state.base, intel_state.index);
    i.base_reg = intel_state.base;
    i.index_reg = intel_state.index;
    if (!i386_index_check(operand_string))
      return 0;
    i.types[this_operand].bitfield.mem = 1;
    if (i.mem_operands == 0) {
      free(i.memop1_string);
      i.memop1_string = xstrdup(operand_string);
    }
    ++i.mem_operands;
    return 1;
  }

  // An immediate.
  if (i.imm_operands >= 2) {
    drob_bad("at most %d immediate operands are allowed", 2);
    return 0;
  }
  expressionS *imm = next_im_expression();
  *imm = exp;
  i.op[this_operand].imms = imm;
  i.imm_operands++;
  int ok = i386_finalize_immediate(exp_seg, imm, intel_state.reloc_types, operand_string);
  if (!ok)
    i.imm_operands--;
  return ok;
}

}  // namespace

int i386_intel_operand(char *operand_string, int got_a_float) {
  // The operand is parsed into a tree of expression symbols and reduced to
  // registers, a displacement and an immediate; what the statement keeps
  // of the tree is given back unless the results still refer to it.
  expr_symbols_mark mark;
  mark_expr_symbols(&mark);
  int ret = intel_operand(operand_string, got_a_float);
  const expressionS *live[MAX_MEMORY_OPERANDS + MAX_IMMEDIATE_OPERANDS];
  int n = 0;
  for (const expressionS &e : disp_expressions)
    live[n++] = &e;
  for (const expressionS &e : im_expressions)
    live[n++] = &e;
  release_expr_symbols(&mark, live, n);
  return ret;
}
