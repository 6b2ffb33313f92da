// The expression language: operands, two-operand operators with their
// ranks, folding while parsing, expression symbols for what cannot be
// folded, and refolding once symbol values are known.
#include "as.h"

#include <climits>

#include "quill/alloc.h"
#include "quill/chartab.h"

LITTLENUM_TYPE generic_bignum[SIZE_OF_LARGE_NUMBER + 6];
// The floating-point record that expressions read into, and its digits.
static LITTLENUM_TYPE generic_floating_point_storage[MAX_PRECISION + GUARD + 1];
FLONUM_TYPE generic_floating_point_number = {
    &generic_floating_point_storage[0], &generic_floating_point_storage[MAX_PRECISION + GUARD],
    nullptr, 0, 0};

valueT dot_value;
fragS *dot_frag;
expr_symbol_line *expr_symbol_lines;

// Parentheses and unary operators recurse; text nested deeper than this is
// refused instead of exhausting the stack.
static constexpr int MAX_OPERAND_DEPTH = 1000;
static int operand_depth;
// Set once the limit is hit, so that the levels unwinding do not report
// their missing parentheses as well.
static bool nesting_refused;

static segT expr_depth(int rankarg, expressionS *resultP, expr_mode mode);

// ---------------------------------------------------------------------------
// Expression symbols.

symbolS *make_expr_symbol(expressionS *expressionP) {
  if (expressionP->X_op == O_symbol && expressionP->X_add_number == 0)
    return expressionP->X_add_symbol;
  expressionS zero;
  if (expressionP->X_op == O_big) {
    if (expressionP->X_add_number > 0)
      drob_bad("bignum invalid");
    else
      drob_bad("floating point number invalid");
    zero.X_op = O_constant;
    zero.X_add_number = 0;
    zero.X_unsigned = 0;
    zero.X_extrabit = 0;
    zero.X_add_symbol = zero.X_op_symbol = nullptr;
    zero.X_md = 0;
    expressionP = &zero;
  }
  segT seg = expressionP->X_op == O_constant   ? absolute_section
             : expressionP->X_op == O_register ? reg_section
                                               : expr_section;
  symbolS *symbolP = symbol_create(FAKE_LABEL_NAME, seg, 0, &zero_address_frag);
  symbol_set_value_expression(symbolP, expressionP);
  if (expressionP->X_op == O_constant) resolve_symbol_value(symbolP);

  expr_symbol_line *n = static_cast<expr_symbol_line *>(notes_alloc(sizeof(expr_symbol_line)));
  n->sym = symbolP;
  n->file = drob_where(&n->line);
  n->next = expr_symbol_lines;
  expr_symbol_lines = n;
  return symbolP;
}

namespace {

// Whether an expression uses the symbol; the symbol fields of constants,
// registers and big numbers are left-overs.
bool refers_to(const expressionS *e, const symbolS *sym) {
  switch (e->X_op) {
    case O_illegal:
    case O_absent:
    case O_constant:
    case O_register:
    case O_big:
      return false;
    default:
      return e->X_add_symbol == sym || e->X_op_symbol == sym;
  }
}

}  // namespace

void mark_expr_symbols(expr_symbols_mark *mark) {
  // A mark in the middle of a growing object would end the object.
  mark->notes = obstack_object_size(&notes) == 0 ? static_cast<char *>(notes_alloc(1)) : nullptr;
  mark->output = zel_alloc(stdoutput, 1);
  mark->lines = expr_symbol_lines;
  mark->symbols = symbols_made;
}

bool release_expr_symbols(const expr_symbols_mark *mark, const expressionS *const *live, int count) {
  if (mark->notes == nullptr || mark->output == nullptr)
    return false;
  unsigned long made = 0;
  for (expr_symbol_line *l = expr_symbol_lines; l != mark->lines; l = l->next) {
    made++;
    for (int k = 0; k < count; k++)
      if (refers_to(live[k], l->sym))
        return false;
  }
  if (made != symbols_made - mark->symbols)
    return false;
  expr_symbol_lines = mark->lines;
  symbols_made = mark->symbols;
  zel_release(stdoutput, mark->output);
  obstack_free(&notes, mark->notes);
  return true;
}

int expr_symbol_where(symbolS *sym, const char **pfile, unsigned int *pline) {
  for (expr_symbol_line *l = expr_symbol_lines; l != nullptr; l = l->next) {
    if (l->sym == sym) {
      *pfile = l->file;
      *pline = l->line;
      return 1;
    }
  }
  return 0;
}

symbolS *expr_build_uconstant(offsetT value) {
  expressionS e = {};
  e.X_op = O_constant;
  e.X_add_number = value;
  e.X_unsigned = 1;
  return make_expr_symbol(&e);
}

symbolS *expr_build_dot(void) {
  expressionS e;
  current_location(&e);
  return symbol_clone_if_forward_ref(make_expr_symbol(&e), 0);
}

// ---------------------------------------------------------------------------
// Numbers.

// A local label's number as the statement reader makes it when the label
// is defined: numbers past the signed range keep their low 63 bits.
static long local_label_number(valueT number) {
  return static_cast<long>(number & static_cast<valueT>(LONG_MAX));
}

static void floating_constant(expressionS *expressionP) {
  int error_code = atof_generic(&input_line_pointer, ".", EXP_CHARS, &generic_floating_point_number);
  if (error_code) {
    if (error_code == 2)
      drob_bad("bad floating-point constant: exponent overflow");
    else
      drob_bad("bad floating-point constant: unknown error code=%d", error_code);
  }
  expressionP->X_op = O_big;
  // A floating-point marker: the digit count is 0 or negative.
  expressionP->X_add_number = -1;
}

static valueT generic_bignum_to_int32(void) {
  return ((generic_bignum[1] & LITTLENUM_MASK) << LITTLENUM_NUMBER_OF_BITS) |
         (generic_bignum[0] & LITTLENUM_MASK);
}

static valueT generic_bignum_to_int64(void) {
  return ((((((valueT)(generic_bignum[3] & LITTLENUM_MASK) << LITTLENUM_NUMBER_OF_BITS) |
             (generic_bignum[2] & LITTLENUM_MASK))
            << LITTLENUM_NUMBER_OF_BITS) |
           (generic_bignum[1] & LITTLENUM_MASK))
          << LITTLENUM_NUMBER_OF_BITS) |
         (generic_bignum[0] & LITTLENUM_MASK);
}

// A bignum of `digits` digits that fits in 64 bits comes back as a number;
// otherwise `number` is the digit count and the result false.
static bool bignum_as_number(int digits, valueT *number) {
  if (digits <= 2) {
    *number = generic_bignum_to_int32();
    return true;
  }
  if (digits <= 4) {
    *number = generic_bignum_to_int64();
    return true;
  }
  *number = static_cast<valueT>(digits);
  return false;
}

static void integer_constant(int radix, expressionS *expressionP) {
  if (is_end_of_stmt(*input_line_pointer)) {
    expressionP->X_op = O_absent;
    return;
  }
  // Digits past which the value may not fit in 64 bits.
  int too_many_digits;
  int maxdig;
  switch (radix) {
    case 2: maxdig = 2; too_many_digits = 65; break;
    case 8: maxdig = 8; too_many_digits = 23; break;
    case 16: maxdig = 16; too_many_digits = 17; break;
    default: maxdig = 10; too_many_digits = 18; break;
  }
  char *start = input_line_pointer;
  valueT number = 0;
  char c;
  unsigned digit;
  for (c = *input_line_pointer++; (digit = hex_value(c)) < static_cast<unsigned>(maxdig);
       c = *input_line_pointer++)
    number = number * radix + digit;
  long digits_read = input_line_pointer - start - 1;
  bool small = true;

  if (radix == 16 && c == '_') {
    // Groups of at most 8 hex digits, most significant first.
    int num_little_digits = 0;
    input_line_pointer = start;
    for (int i = SIZE_OF_LARGE_NUMBER - 1; i >= 0; i--) generic_bignum[i] = 0;
    int groups = 0;
    for (c = '_'; c == '_'; num_little_digits += 2) {
      number = 0;
      int ndigit = 0;
      for (c = *input_line_pointer++; (digit = hex_value(c)) < 16; c = *input_line_pointer++) {
        number = number * 16 + digit;
        ndigit++;
      }
      if (ndigit > 8) drob_bad("a bignum with underscores may not have more than 8 hex digits in any word");
      groups++;
      // Shift the bignum up by one 32-bit word.
      for (int i = num_little_digits + 1; i >= 2; i--)
        if (i < SIZE_OF_LARGE_NUMBER - 1) generic_bignum[i] = generic_bignum[i - 2];
      generic_bignum[0] = static_cast<LITTLENUM_TYPE>(number & 0xffff);
      generic_bignum[1] = static_cast<LITTLENUM_TYPE>((number >> 16) & 0xffff);
    }
    if (num_little_digits > 8) num_little_digits = 8;
    if (groups != 4) drob_bad("a bignum with underscores must have exactly 4 words");
    if (num_little_digits > SIZE_OF_LARGE_NUMBER - 1) num_little_digits = SIZE_OF_LARGE_NUMBER - 1;
    while (num_little_digits > 1 && generic_bignum[num_little_digits - 1] == 0) num_little_digits--;
    small = bignum_as_number(num_little_digits, &number);
  } else if (digits_read >= too_many_digits) {
    // Read the digits again into a bignum of 16-bit digits.
    LITTLENUM_TYPE *leader = generic_bignum;
    generic_bignum[0] = 0;
    generic_bignum[1] = 0;
    generic_bignum[2] = 0;
    generic_bignum[3] = 0;
    input_line_pointer = start;
    for (c = *input_line_pointer++; (digit = hex_value(c)) < static_cast<unsigned>(maxdig);
         c = *input_line_pointer++) {
      unsigned long carry = digit;
      LITTLENUM_TYPE *pointer;
      for (pointer = generic_bignum; pointer <= leader; pointer++) {
        unsigned long work = carry + radix * static_cast<unsigned long>(*pointer);
        *pointer = static_cast<LITTLENUM_TYPE>(work & LITTLENUM_MASK);
        carry = work >> LITTLENUM_NUMBER_OF_BITS;
      }
      if (carry && leader < generic_bignum + SIZE_OF_LARGE_NUMBER - 1) {
        *++leader = static_cast<LITTLENUM_TYPE>(carry);
      }
    }
    small = bignum_as_number(static_cast<int>(leader - generic_bignum + 1), &number);
  }

  if (c == 'U' || c == 'u') c = *input_line_pointer++;

  if (small) {
    if (c == 'b' && radix <= 10) {
      // A backward reference to the latest definition of a local label.
      char *name = fb_label_name(local_label_number(number), 0);
      symbolS *symbolP = symbol_find(name);
      if (symbolP == nullptr || !S_IS_DEFINED(symbolP)) {
        drob_bad("backward ref to unknown label \"%d:\"", static_cast<int>(number));
        expressionP->X_op = O_constant;
        expressionP->X_add_number = 0;
      } else {
        expressionP->X_op = O_symbol;
        expressionP->X_add_symbol = symbolP;
        expressionP->X_add_number = 0;
      }
    } else if (c == 'f' && radix <= 10) {
      char *name = fb_label_name(local_label_number(number), 1);
      expressionP->X_op = O_symbol;
      expressionP->X_add_symbol = symbol_find_or_make(name);
      expressionP->X_add_number = 0;
    } else {
      expressionP->X_op = O_constant;
      expressionP->X_add_number = static_cast<offsetT>(number);
      input_line_pointer--;
    }
  } else {
    expressionP->X_op = O_big;
    expressionP->X_add_number = static_cast<offsetT>(number);
    input_line_pointer--;
  }
}

// ---------------------------------------------------------------------------
// Operands.

static void clean_up_expression(expressionS *expressionP) {
  switch (expressionP->X_op) {
    case O_illegal:
    case O_absent:
      expressionP->X_add_number = 0;
      [[fallthrough]];
    case O_big:
    case O_constant:
    case O_register:
      expressionP->X_add_symbol = nullptr;
      [[fallthrough]];
    case O_symbol:
    case O_uminus:
    case O_bit_not:
      expressionP->X_op_symbol = nullptr;
      break;
    default:
      break;
  }
}

static void unary(expressionS *expressionP, char c) {
  if (expressionP->X_op == O_constant) {
    if (c == '-') {
      expressionP->X_add_number =
          static_cast<offsetT>(-static_cast<valueT>(expressionP->X_add_number));
      expressionP->X_unsigned = 0;
      if (expressionP->X_add_number) expressionP->X_extrabit ^= 1;
    } else if (c == '~' || c == '"') {
      expressionP->X_add_number = ~expressionP->X_add_number;
    } else if (c == '!') {
      expressionP->X_add_number = !expressionP->X_add_number;
    }
  } else if (expressionP->X_op == O_big && expressionP->X_add_number <= 0 && c == '-') {
    char &sign = generic_floating_point_number.sign;
    if (sign == '+')
      sign = '-';
    else if (sign == '-')
      sign = '+';
    else if (sign == 'P')
      sign = 'N';
    else if (sign == 'N')
      sign = 'P';
  } else if (expressionP->X_op == O_big && expressionP->X_add_number > 0) {
    if (c == '~' || c == '-') {
      int i;
      for (i = 0; i < expressionP->X_add_number; ++i)
        generic_bignum[i] = static_cast<LITTLENUM_TYPE>(~generic_bignum[i]);
      // Extend the complement to the full width with all-ones digits.
      if (expressionP->X_add_number < SIZE_OF_LARGE_NUMBER) {
        expressionP->X_add_number = SIZE_OF_LARGE_NUMBER;
        for (; i < SIZE_OF_LARGE_NUMBER; ++i) generic_bignum[i] = static_cast<LITTLENUM_TYPE>(~0);
      }
      if (c == '-')
        for (i = 0; i < expressionP->X_add_number; ++i) {
          generic_bignum[i] = static_cast<LITTLENUM_TYPE>(generic_bignum[i] + 1);
          if (generic_bignum[i]) break;
        }
    } else if (c == '!') {
      int i;
      for (i = 0; i < expressionP->X_add_number; ++i)
        if (generic_bignum[i] != 0) break;
      expressionP->X_add_number = i >= expressionP->X_add_number;
      expressionP->X_op = O_constant;
      expressionP->X_unsigned = 1;
      expressionP->X_extrabit = 0;
    }
  } else if (expressionP->X_op != O_illegal && expressionP->X_op != O_absent) {
    if (c != '+') {
      expressionP->X_add_symbol = make_expr_symbol(expressionP);
      if (c == '-')
        expressionP->X_op = O_uminus;
      else if (c == '~' || c == '"')
        expressionP->X_op = O_bit_not;
      else
        expressionP->X_op = O_logical_not;
      expressionP->X_add_number = 0;
    }
  } else {
    drob_warn("Unary operator %c ignored because bad operand follows", c);
  }
}

// Whether the text after "0f" is a local label reference rather than a
// floating-point number.
static bool zero_f_is_label(void) {
  char *after = input_line_pointer + 1;  // past the 'f'
  if (is_end_of_stmt(*after)) return true;
  char *cp = after;
  FLONUM_TYPE scratch = generic_floating_point_number;
  atof_generic(&cp, ".", EXP_CHARS, &scratch);
  if (cp == after) return true;
  if (cp == after + 1 && (*after == '+' || *after == '-')) return true;
  if (*cp == 'f' || *cp == 'b') return true;
  return false;
}

static segT operand_body(expressionS *expressionP, expr_mode mode);

segT operand(expressionS *expressionP, expr_mode mode) {
  if (operand_depth == 0) nesting_refused = false;
  if (operand_depth >= MAX_OPERAND_DEPTH) {
    if (!nesting_refused) drob_bad("expression nested too deeply");
    nesting_refused = true;
    while (!is_end_of_stmt(*input_line_pointer)) ++input_line_pointer;
    *expressionP = {};
    expressionP->X_op = O_constant;
    return absolute_section;
  }
  ++operand_depth;
  segT seg = operand_body(expressionP, mode);
  --operand_depth;
  return seg;
}

static segT operand_body(expressionS *expressionP, expr_mode mode) {
  symbolS *symbolP;
  segT segment;
  char c;

  expressionP->X_unsigned = 1;
  expressionP->X_extrabit = 0;
  expressionP->X_add_symbol = nullptr;
  expressionP->X_op_symbol = nullptr;
  expressionP->X_md = 0;

  SKIP_WHITESPACE();
  c = *input_line_pointer++;

  if (is_end_of_stmt(c)) goto eol;

  switch (c) {
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      input_line_pointer--;
      integer_constant(10, expressionP);
      break;

    case '0':
      c = *input_line_pointer;
      switch (c) {
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
          integer_constant(8, expressionP);
          break;
        case 'x':
        case 'X':
          input_line_pointer++;
          integer_constant(16, expressionP);
          break;
        case 'b':
        case 'B':
          if (input_line_pointer[1] == '0' || input_line_pointer[1] == '1') {
            input_line_pointer++;
            integer_constant(2, expressionP);
          } else if (c == 'b') {
            // A backward reference to label 0.
            input_line_pointer--;
            integer_constant(10, expressionP);
          } else {
            expressionP->X_op = O_constant;
            expressionP->X_add_number = 0;
          }
          break;
        case 'f':
          if (zero_f_is_label()) {
            input_line_pointer--;
            integer_constant(10, expressionP);
            break;
          }
          input_line_pointer++;
          floating_constant(expressionP);
          expressionP->X_add_number = -('f');
          break;
        case 'd': case 'e': case 'g': case 'r': case 'D': case 'E': case 'F': case 'G':
          input_line_pointer++;
          floating_constant(expressionP);
          expressionP->X_add_number = -TOLOWER(c);
          break;
        default:
          expressionP->X_op = O_constant;
          expressionP->X_add_number = 0;
          break;
      }
      break;

    case '\'':
      expressionP->X_op = O_constant;
      expressionP->X_add_number = static_cast<signed char>(*input_line_pointer);
      if (!is_end_of_stmt(*input_line_pointer)) input_line_pointer++;
      break;

    case '[':
      if (i386_need_index_operator()) goto de_fault;
      [[fallthrough]];
    case '(': {
      char closer = c == '(' ? ')' : ']';
      segment = expr_depth(0, expressionP, mode);
      if (*input_line_pointer != closer) {
        if (nesting_refused)
          ;
        else if (is_end_of_stmt(*input_line_pointer))
          drob_bad("missing '%c'", closer);
        else
          drob_bad("found '%c', expected: '%c'", *input_line_pointer, closer);
      } else {
        input_line_pointer++;
      }
      SKIP_WHITESPACE();
      return segment;
    }

    case '.':
      if (is_part_of_name(*input_line_pointer)) {
        // .startof.(name) and .sizeof.(name)
        bool start = (strncasecmp(input_line_pointer, "startof.", 8) == 0 &&
                      !is_part_of_name(input_line_pointer[8]));
        bool size = (strncasecmp(input_line_pointer, "sizeof.", 7) == 0 &&
                     !is_part_of_name(input_line_pointer[7]));
        if (start || size) {
          input_line_pointer += start ? 8 : 7;
          SKIP_WHITESPACE();
          if (*input_line_pointer != '(') {
            drob_bad("syntax error in .startof. or .sizeof.");
            goto err;
          }
          ++input_line_pointer;
          SKIP_WHITESPACE();
          char *name;
          c = get_symbol_name(&name);
          if (!*name) {
            drob_bad("expected symbol name");
            expressionP->X_op = O_absent;
            *input_line_pointer = c;
            clean_up_expression(expressionP);
            return absolute_section;
          }
          char *buf = concat(start ? ".startof." : ".sizeof.", name, nullptr);
          symbolP = symbol_make(buf);
          free(buf);
          expressionP->X_op = O_symbol;
          expressionP->X_add_symbol = symbolP;
          expressionP->X_add_number = 0;
          *input_line_pointer = c;
          if (c == '"') ++input_line_pointer;
          SKIP_WHITESPACE();
          if (*input_line_pointer != ')') {
            drob_bad("syntax error in .startof. or .sizeof.");
            goto err;
          }
          ++input_line_pointer;
          break;
        }
        goto isname;
      }
      // "." alone: the current location.
      current_location(expressionP);
      break;

    case '~':
    case '-':
    case '+':
    case '!':
    unary_operator:
      operand(expressionP, mode);
      unary(expressionP, c);
      break;

    default:
      if (is_name_beginner(c) || c == '"') {
      isname:
        input_line_pointer--;
        char *name;
        c = get_symbol_name(&name);
        // Operator words of the back end's syntax.
        {
          operatorT op = i386_operator(name, 1, &c);
          switch (op) {
            case O_absent:
              break;
            case O_uminus:
              restore_line_pointer(c);
              c = '-';
              goto unary_operator;
            case O_bit_not:
              restore_line_pointer(c);
              c = '~';
              goto unary_operator;
            case O_logical_not:
              restore_line_pointer(c);
              c = '!';
              goto unary_operator;
            case O_illegal:
              drob_bad("invalid use of operator \"%s\"", name);
              break;
            default:
              if (op < O_md1 || op > O_md32) break;
              restore_line_pointer(c);
              expr_depth(9, expressionP, mode);
              expressionP->X_add_symbol = make_expr_symbol(expressionP);
              expressionP->X_op_symbol = nullptr;
              expressionP->X_add_number = 0;
              expressionP->X_op = op;
              goto done;
          }
        }
        if (i386_parse_name(name, expressionP, &c)) {
          restore_line_pointer(c);
          break;
        }
        symbolP = symbol_find_or_make(name);
        if (mode != expr_defer && S_GET_SEGMENT(symbolP) == absolute_section &&
            !S_FORCE_RELOC(symbolP, 0)) {
          expressionP->X_op = O_constant;
          expressionP->X_add_number = static_cast<offsetT>(S_GET_VALUE(symbolP));
        } else if (mode != expr_defer && S_GET_SEGMENT(symbolP) == reg_section) {
          expressionP->X_op = O_register;
          expressionP->X_add_number = static_cast<offsetT>(S_GET_VALUE(symbolP));
        } else {
          expressionP->X_op = O_symbol;
          expressionP->X_add_symbol = symbolP;
          expressionP->X_add_number = 0;
        }
        restore_line_pointer(c);
      } else {
      de_fault:
        expressionP->X_op = O_absent;
        --input_line_pointer;
        md_operand(expressionP);
        if (expressionP->X_op == O_absent) {
          ++input_line_pointer;
          drob_bad("bad expression");
        err:
          expressionP->X_op = O_constant;
          expressionP->X_add_number = 0;
        }
      }
      break;

    case ',':
    eol:
      expressionP->X_op = O_absent;
      input_line_pointer--;
      break;
  }

done:
  clean_up_expression(expressionP);
  // Text that did not come through the scrubber (a back end's rewritten
  // operand, say) may hold more than one blank here.
  SKIP_ALL_WHITESPACE();

  if (expressionP->X_add_symbol) symbol_mark_used(expressionP->X_add_symbol);
  if (mode != expr_defer) {
    expressionP->X_add_symbol = symbol_clone_if_forward_ref(expressionP->X_add_symbol, 0);
    expressionP->X_op_symbol = symbol_clone_if_forward_ref(expressionP->X_op_symbol, 0);
  }
  switch (expressionP->X_op) {
    default:
      return absolute_section;
    case O_symbol:
      return S_GET_SEGMENT(expressionP->X_add_symbol);
    case O_register:
      return reg_section;
  }
}

void current_location(expressionS *expressionp) {
  if (now_seg == absolute_section) {
    expressionp->X_op = O_constant;
    expressionp->X_add_number = static_cast<offsetT>(abs_section_offset);
  } else {
    expressionp->X_op = O_symbol;
    expressionp->X_add_symbol = &dot_symbol;
    expressionp->X_add_number = 0;
  }
}

// ---------------------------------------------------------------------------
// Operators.

static operatorT op_encoding[256];
static unsigned char op_rank[O_max];

void expr_set_precedence(void) {
  op_rank[O_multiply] = 8;
  op_rank[O_divide] = 8;
  op_rank[O_modulus] = 8;
}

void expr_set_rank(operatorT op, int rank) {
  if (op < O_md1 || op >= O_max) yelm_abort();
  op_rank[op] = static_cast<unsigned char>(rank);
}

void expr_begin(void) {
  static const unsigned char ranks[O_max] = {
      0, 0, 0, 0, 0, 0, 0,   // illegal .. big
      9, 9, 9,               // unary
      8, 8, 8, 8, 8,         // * / % << >>
      7, 7, 7, 7,            // | |~ ^ &
      5, 5,                  // + -
      4, 4, 4, 4, 4, 4,      // comparisons
      3, 2, 1,               // && || []
  };
  memcpy(op_rank, ranks, sizeof op_rank);
  expr_set_precedence();
  for (auto &e : op_encoding) e = O_illegal;
  op_encoding[static_cast<unsigned char>('+')] = O_add;
  op_encoding[static_cast<unsigned char>('-')] = O_subtract;
  op_encoding[static_cast<unsigned char>('*')] = O_multiply;
  op_encoding[static_cast<unsigned char>('/')] = O_divide;
  op_encoding[static_cast<unsigned char>('%')] = O_modulus;
  op_encoding[static_cast<unsigned char>('<')] = O_lt;
  op_encoding[static_cast<unsigned char>('>')] = O_gt;
  op_encoding[static_cast<unsigned char>('!')] = O_bit_or_not;
  op_encoding[static_cast<unsigned char>('^')] = O_bit_exclusive_or;
  op_encoding[static_cast<unsigned char>('|')] = O_bit_inclusive_or;
  op_encoding[static_cast<unsigned char>('&')] = O_bit_and;
  if (!i386_need_index_operator()) op_encoding[static_cast<unsigned char>('[')] = O_index;
  memset(&generic_floating_point_storage, 0, sizeof generic_floating_point_storage);
  generic_floating_point_number.low = &generic_floating_point_storage[0];
  generic_floating_point_number.high = &generic_floating_point_storage[MAX_PRECISION + GUARD];
  generic_floating_point_number.leader = nullptr;
}

// The operator at the input, if any; `num_chars` gets its length.
static operatorT operatorf(int *num_chars) {
  int c = *input_line_pointer & 0xff;
  operatorT ret;
  *num_chars = 1;
  if (is_end_of_stmt(c)) return O_illegal;

  if (is_name_beginner(c)) {
    char *name;
    char ec = get_symbol_name(&name);
    ret = i386_operator(name, 2, &ec);
    switch (ret) {
      case O_absent:
        *input_line_pointer = ec;
        input_line_pointer = name;
        break;
      case O_uminus:
      case O_bit_not:
      case O_logical_not:
        drob_bad("invalid use of operator \"%s\"", name);
        ret = O_illegal;
        [[fallthrough]];
      default:
        *input_line_pointer = ec;
        *num_chars = static_cast<int>(input_line_pointer - name);
        input_line_pointer = name;
        return ret;
    }
  }

  switch (c) {
    default:
      ret = op_encoding[c];
      if (ret == O_illegal) {
        char *start = input_line_pointer;
        ret = i386_operator(nullptr, 2, nullptr);
        if (ret == O_absent) ret = O_illegal;
        if (ret != O_illegal) *num_chars = static_cast<int>(input_line_pointer - start);
        input_line_pointer = start;
      }
      return ret;
    case '+':
    case '-':
      return op_encoding[c];
    case '<':
      switch (input_line_pointer[1]) {
        default: return op_encoding[c];
        case '<': ret = O_left_shift; break;
        case '>': ret = O_ne; break;
        case '=': ret = O_le; break;
      }
      *num_chars = 2;
      return ret;
    case '=':
      if (input_line_pointer[1] != '=') return O_illegal;
      *num_chars = 2;
      return O_eq;
    case '>':
      switch (input_line_pointer[1]) {
        default: return op_encoding[c];
        case '>': ret = O_right_shift; break;
        case '=': ret = O_ge; break;
      }
      *num_chars = 2;
      return ret;
    case '!':
      switch (input_line_pointer[1]) {
        case '!': *num_chars = 2; return O_bit_exclusive_or;
        case '=': *num_chars = 2; return O_ne;
        default: return op_encoding[c];
      }
    case '|':
      if (input_line_pointer[1] != '|') return op_encoding[c];
      *num_chars = 2;
      return O_logical_or;
    case '&':
      if (input_line_pointer[1] != '&') return op_encoding[c];
      *num_chars = 2;
      return O_logical_and;
  }
}

// The 65th bit of a sum, for range checks that must tell a negative result
// from a large positive one.
static void add_to_result(expressionS *resultP, offsetT amount, int rhs_highbit) {
  valueT ures = static_cast<valueT>(resultP->X_add_number);
  valueT uamount = static_cast<valueT>(amount);
  resultP->X_add_number = static_cast<offsetT>(ures + uamount);
  resultP->X_extrabit ^= rhs_highbit;
  if (ures + uamount < ures) resultP->X_extrabit ^= 1;
}

static void subtract_from_result(expressionS *resultP, offsetT amount, int rhs_highbit) {
  valueT ures = static_cast<valueT>(resultP->X_add_number);
  valueT uamount = static_cast<valueT>(amount);
  resultP->X_add_number = static_cast<offsetT>(ures - uamount);
  resultP->X_extrabit ^= rhs_highbit;
  if (ures < uamount) resultP->X_extrabit ^= 1;
}

bool fold_constant_operation(operatorT op, offsetT left, offsetT right, offsetT *result) {
  valueT ul = static_cast<valueT>(left), ur = static_cast<valueT>(right);
  switch (op) {
    case O_multiply: *result = static_cast<offsetT>(ul * ur); return true;
    case O_divide:
      if (right == 0)
        *result = left;
      else if (right == -1)
        *result = static_cast<offsetT>(-ul);  // wraps for the most negative value
      else
        *result = left / right;
      return true;
    case O_modulus:
      *result = (right == 0 || right == -1) ? 0 : left % right;
      return true;
    case O_left_shift:
    case O_right_shift:
      if (ur > 63) {
        *result = 0;
        return false;
      }
      *result = static_cast<offsetT>(op == O_left_shift ? ul << ur : ul >> ur);
      return true;
    case O_bit_inclusive_or: *result = left | right; return true;
    case O_bit_or_not: *result = left | ~right; return true;
    case O_bit_exclusive_or: *result = left ^ right; return true;
    case O_bit_and: *result = left & right; return true;
    case O_add: *result = static_cast<offsetT>(ul + ur); return true;
    case O_subtract: *result = static_cast<offsetT>(ul - ur); return true;
    case O_eq: *result = left == right ? -1 : 0; return true;
    case O_ne: *result = left != right ? -1 : 0; return true;
    case O_lt: *result = left < right ? -1 : 0; return true;
    case O_le: *result = left <= right ? -1 : 0; return true;
    case O_ge: *result = left >= right ? -1 : 0; return true;
    case O_gt: *result = left > right ? -1 : 0; return true;
    case O_logical_and: *result = left && right; return true;
    case O_logical_or: *result = left || right; return true;
    default:
      *result = 0;
      return true;
  }
}

segT expr(int rankarg, expressionS *resultP, expr_mode mode) {
  return expr_depth(rankarg, resultP, mode);
}

static segT expr_depth(int rankarg, expressionS *resultP, expr_mode mode) {
  if (rankarg < 0) yelm_abort();
  int rank = rankarg;
  if (rank == 0) {
    dot_value = frag_now_fix();
    dot_frag = frag_now;
  }

  segT retval = operand(resultP, mode);
  int op_chars;
  operatorT op_left = operatorf(&op_chars);
  while (op_left != O_illegal && op_rank[op_left] > rank) {
    expressionS right;
    input_line_pointer += op_chars;
    if (operand_depth >= MAX_OPERAND_DEPTH) {
      if (!nesting_refused) drob_bad("expression nested too deeply");
      nesting_refused = true;
      while (!is_end_of_stmt(*input_line_pointer)) ++input_line_pointer;
      break;
    }
    ++operand_depth;
    segT rightseg = expr_depth(op_rank[op_left], &right, mode);
    --operand_depth;
    if (right.X_op == O_absent) {
      drob_warn("missing operand; zero assumed");
      right.X_op = O_constant;
      right.X_add_number = 0;
      right.X_add_symbol = nullptr;
      right.X_op_symbol = nullptr;
    }
    if (op_left == O_index) {
      if (*input_line_pointer != ']')
        drob_bad("missing right bracket");
      else {
        ++input_line_pointer;
        SKIP_WHITESPACE();
      }
    }
    operatorT op_right = operatorf(&op_chars);
    if (!(op_right == O_illegal || op_left == O_index || op_rank[op_right] <= op_rank[op_left]))
      yelm_abort();

    if (resultP->X_op == O_big) {
      if (resultP->X_add_number > 0)
        drob_warn("left operand is a bignum; integer 0 assumed");
      else
        drob_warn("left operand is a float; integer 0 assumed");
      resultP->X_op = O_constant;
      resultP->X_add_number = 0;
      resultP->X_add_symbol = nullptr;
      resultP->X_op_symbol = nullptr;
    }
    if (right.X_op == O_big) {
      if (right.X_add_number > 0)
        drob_warn("right operand is a bignum; integer 0 assumed");
      else
        drob_warn("right operand is a float; integer 0 assumed");
      right.X_op = O_constant;
      right.X_add_number = 0;
      right.X_add_symbol = nullptr;
      right.X_op_symbol = nullptr;
    }

    // Sections of the two sides.
    if (retval != rightseg) {
      if (retval == undefined_section)
        ;
      else if (rightseg == undefined_section)
        retval = rightseg;
      else if (retval == expr_section)
        ;
      else if (rightseg == expr_section)
        retval = rightseg;
      else if (retval == reg_section)
        ;
      else if (rightseg == reg_section)
        retval = rightseg;
      else if (rightseg == absolute_section)
        ;
      else if (retval == absolute_section)
        retval = rightseg;
      else if (op_left == O_subtract)
        ;
      else
        drob_bad("operation combines symbols in different segments");
    }

    offsetT frag_off;
    if (op_left == O_add && right.X_op == O_constant && resultP->X_op != O_register) {
      add_to_result(resultP, right.X_add_number, right.X_extrabit);
    } else if (op_left == O_subtract && resultP->X_op == O_symbol && right.X_op == O_symbol &&
               retval == rightseg &&
               ((SEG_NORMAL(rightseg) && !S_FORCE_RELOC(resultP->X_add_symbol, 0) &&
                 !S_FORCE_RELOC(right.X_add_symbol, 0)) ||
                right.X_add_symbol == resultP->X_add_symbol) &&
               frag_offset_fixed_p(symbol_get_frag(resultP->X_add_symbol),
                                   symbol_get_frag(right.X_add_symbol), &frag_off)) {
      offsetT symval_diff = static_cast<offsetT>(S_GET_VALUE(resultP->X_add_symbol) -
                                                 S_GET_VALUE(right.X_add_symbol));
      subtract_from_result(resultP, right.X_add_number, right.X_extrabit);
      subtract_from_result(resultP, frag_off, 0);
      add_to_result(resultP, symval_diff, symval_diff < 0);
      resultP->X_op = O_constant;
      resultP->X_add_symbol = nullptr;
    } else if (op_left == O_subtract && right.X_op == O_constant &&
               resultP->X_op != O_register) {
      subtract_from_result(resultP, right.X_add_number, right.X_extrabit);
    } else if (op_left == O_add && resultP->X_op == O_constant && right.X_op != O_register) {
      resultP->X_op = right.X_op;
      resultP->X_add_symbol = right.X_add_symbol;
      resultP->X_op_symbol = right.X_op_symbol;
      add_to_result(resultP, right.X_add_number, right.X_extrabit);
      retval = rightseg;
    } else if (resultP->X_op == O_constant && right.X_op == O_constant &&
               (op_left < O_md1 || op_left > O_md32)) {
      // The back end's operators have no value to fold to: they stay an
      // expression for the back end (an Intel "0x10:0x20" far pointer).
      offsetT v = right.X_add_number;
      if (v == 0 && (op_left == O_divide || op_left == O_modulus)) {
        drob_warn("division by zero");
        v = 1;
      }
      if ((op_left == O_left_shift || op_left == O_right_shift) &&
          static_cast<valueT>(v) >= 64) {
        unsigned int line;
        const char *file = drob_where(&line);
        drob_warn_value_out_of_range("shift count", v, 0, 63, file, line);
        resultP->X_add_number = 0;
        v = 0;
      }
      offsetT folded;
      fold_constant_operation(op_left, resultP->X_add_number, v, &folded);
      resultP->X_add_number = folded;
    } else if (resultP->X_op == O_symbol && right.X_op == O_symbol &&
               (op_left == O_add || op_left == O_subtract ||
                (resultP->X_add_number == 0 && right.X_add_number == 0))) {
      resultP->X_op = op_left;
      resultP->X_op_symbol = right.X_add_symbol;
      if (op_left == O_add)
        add_to_result(resultP, right.X_add_number, right.X_extrabit);
      else if (op_left == O_subtract) {
        subtract_from_result(resultP, right.X_add_number, right.X_extrabit);
        if (retval == rightseg && SEG_NORMAL(retval) && !S_FORCE_RELOC(resultP->X_add_symbol, 0) &&
            !S_FORCE_RELOC(right.X_add_symbol, 0)) {
          retval = absolute_section;
          rightseg = absolute_section;
        }
      }
    } else {
      resultP->X_add_symbol = make_expr_symbol(resultP);
      resultP->X_op_symbol = make_expr_symbol(&right);
      resultP->X_op = op_left;
      resultP->X_add_number = 0;
      resultP->X_unsigned = 1;
      resultP->X_extrabit = 0;
    }

    op_left = op_right;
  }

  if (resultP->X_add_symbol) symbol_mark_used(resultP->X_add_symbol);
  if (rank == 0 && mode == expr_evaluate) resolve_expression(resultP);
  return resultP->X_op == O_constant ? absolute_section : retval;
}

// ---------------------------------------------------------------------------
// Refolding.

int resolve_expression(expressionS *expressionP) {
  valueT left, right;
  segT seg_left, seg_right;
  fragS *frag_left, *frag_right;
  offsetT frag_off = 0;
  symbolS *add_symbol = expressionP->X_add_symbol;
  symbolS *orig_add_symbol = add_symbol;
  symbolS *op_symbol = expressionP->X_op_symbol;
  operatorT op = expressionP->X_op;
  valueT final_val = static_cast<valueT>(expressionP->X_add_number);
  int base_known = 1, right_known = 1;
  valueT left_base = 0, right_base = 0;

  switch (op) {
    default:
      return 0;
    case O_constant:
    case O_register:
      left = 0;
      break;
    case O_symbol:
    case O_symbol_rva:
      if (!snapshot_symbol(&add_symbol, &left, &seg_left, &frag_left)) return 0;
      break;
    case O_uminus:
    case O_bit_not:
    case O_logical_not:
      if (!snapshot_symbol_base(&add_symbol, &left, &base_known, &left_base, &seg_left,
                                &frag_left) ||
          !base_known)
        return 0;
      left += left_base;
      if (seg_left != absolute_section) return 0;
      if (op == O_logical_not)
        left = !left;
      else if (op == O_uminus)
        left = -left;
      else
        left = ~left;
      op = O_constant;
      break;
    case O_multiply: case O_divide: case O_modulus: case O_left_shift: case O_right_shift:
    case O_bit_inclusive_or: case O_bit_or_not: case O_bit_exclusive_or: case O_bit_and:
    case O_add: case O_subtract: case O_eq: case O_ne: case O_lt: case O_le: case O_ge:
    case O_gt: case O_logical_and: case O_logical_or:
      if (!snapshot_symbol_base(&add_symbol, &left, &base_known, &left_base, &seg_left,
                                &frag_left) ||
          !snapshot_symbol_base(&op_symbol, &right, &right_known, &right_base, &seg_right,
                                &frag_right))
        return 0;

      if (op == O_add) {
        if (seg_right == absolute_section) {
          final_val += right;
          op = O_symbol;
          break;
        } else if (seg_left == absolute_section) {
          final_val += left;
          left = right;
          seg_left = seg_right;
          add_symbol = op_symbol;
          orig_add_symbol = expressionP->X_op_symbol;
          op = O_symbol;
          break;
        }
      } else if (op == O_subtract) {
        if (seg_right == absolute_section) {
          final_val -= right;
          op = O_symbol;
          break;
        }
      }

      if (!(seg_left == absolute_section && seg_right == absolute_section) &&
          !(op == O_eq || op == O_ne) &&
          !((op == O_subtract || op == O_lt || op == O_le || op == O_ge || op == O_gt) &&
            seg_left == seg_right &&
            (finalize_syms || frag_offset_fixed_p(frag_left, frag_right, &frag_off)) &&
            (seg_left != reg_section || left == right) &&
            (seg_left != undefined_section || add_symbol == op_symbol))) {
        if ((seg_left == absolute_section && left == 0) ||
            (seg_right == absolute_section && right == 0)) {
          if (op == O_bit_exclusive_or || op == O_bit_inclusive_or) {
            if (!(seg_right == absolute_section && right == 0)) {
              seg_left = seg_right;
              left = right;
              add_symbol = op_symbol;
              orig_add_symbol = expressionP->X_op_symbol;
            }
            op = O_symbol;
            break;
          } else if (op == O_left_shift || op == O_right_shift) {
            if (!(seg_left == absolute_section && left == 0)) {
              op = O_symbol;
              break;
            }
          } else if (op != O_multiply && op != O_bit_or_not && op != O_bit_and)
            return 0;
        } else if (op == O_multiply && seg_left == absolute_section && left == 1) {
          seg_left = seg_right;
          left = right;
          add_symbol = op_symbol;
          orig_add_symbol = expressionP->X_op_symbol;
          op = O_symbol;
          break;
        } else if ((op == O_multiply || op == O_divide) && seg_right == absolute_section &&
                   right == 1) {
          op = O_symbol;
          break;
        } else if (!(left == right && ((seg_left == reg_section && seg_right == reg_section) ||
                                       (seg_left == undefined_section &&
                                        seg_right == undefined_section &&
                                        add_symbol == op_symbol))))
          return 0;
        else if (op == O_bit_and || op == O_bit_inclusive_or) {
          op = O_symbol;
          break;
        } else if (op != O_bit_exclusive_or && op != O_bit_or_not)
          return 0;
      }

      // Values, not offsets from the symbols that stand behind them.
      if (!base_known || !right_known)
        return 0;
      left += left_base;
      right += right_base;
      // The distance of the fragments that addresses do not show yet.
      right += static_cast<valueT>(frag_off);
      switch (op) {
        case O_divide:
        case O_modulus:
          if (right == 0) return 0;
          [[fallthrough]];
        default: {
          offsetT folded;
          if (op == O_eq || op == O_ne) {
            bool same = left == right && seg_left == seg_right &&
                        (finalize_syms || frag_left == frag_right) &&
                        (seg_left != undefined_section || add_symbol == op_symbol);
            folded = same == (op == O_eq) ? -1 : 0;
          } else {
            fold_constant_operation(op, static_cast<offsetT>(left), static_cast<offsetT>(right),
                                    &folded);
          }
          left = static_cast<valueT>(folded);
          break;
        }
      }
      op = O_constant;
      break;
  }

  if (op == O_symbol) {
    if (seg_left == absolute_section)
      op = O_constant;
    else if (seg_left == reg_section && final_val == 0)
      op = O_register;
    else if (!symbol_same_p(add_symbol, orig_add_symbol))
      final_val += left;
    expressionP->X_add_symbol = add_symbol;
  }
  expressionP->X_op = op;
  if (op == O_constant || op == O_register) final_val += left;
  expressionP->X_add_number = static_cast<offsetT>(final_val);
  return 1;
}

// ---------------------------------------------------------------------------
// Names.

char get_symbol_name(char **ilp_return) {
  char c;
  *ilp_return = input_line_pointer;
  if (is_name_beginner(c = *input_line_pointer++) || c == FAKE_LABEL_CHAR) {
    while (is_part_of_name(c = *input_line_pointer++) || c == FAKE_LABEL_CHAR)
      ;
    if (is_name_ender(c)) c = *input_line_pointer++;
  } else if (c == '"') {
    bool backslash_seen;
    *ilp_return = input_line_pointer;
    do {
      backslash_seen = c == '\\';
      c = *input_line_pointer++;
    } while (c != 0 && (c != '"' || backslash_seen));
    if (c == 0) drob_warn("missing closing '\"'");
  }
  *--input_line_pointer = 0;
  return c;
}

char restore_line_pointer(char c) {
  *input_line_pointer = c;
  if (*input_line_pointer == '"') ++input_line_pointer;
  return *input_line_pointer;
}

unsigned int get_single_number(void) {
  expressionS exp;
  operand(&exp, expr_normal);
  return static_cast<unsigned int>(exp.X_add_number);
}
