// The generic directives that put bytes into the current section: integer
// data with fix-ups, strings, space and fill, alignment, .org, LEB128,
// floating-point data and whole binary files.
#include "as.h"

#include <cerrno>
#include <sys/stat.h>

#include "quill/alloc.h"
#include "quill/inputs.h"
#include "quill/chartab.h"

static bool bss_like(segT seg) {
  return (seg->flags & (ALLOC | LOAD | CONTENTS)) == ALLOC || (seg_info(seg) && seg_info(seg)->bss);
}

static bool in_bss(void) { return now_seg != absolute_section && bss_like(now_seg); }

static char fill_byte(const expressionS &val);

// A missing, floating-point or register value of a data directive becomes
// a constant, with its message.
static operatorT normalize_data_expression(expressionS *exp) {
  operatorT op = exp->X_op;
  if (op == O_absent || op == O_illegal) {
    drob_warn("zero assumed for missing expression");
    exp->X_add_number = 0;
    op = O_constant;
  } else if (op == O_big && exp->X_add_number <= 0) {
    drob_bad("floating point number invalid");
    exp->X_add_number = 0;
    op = O_constant;
  } else if (op == O_register) {
    drob_warn("register value used as expression");
    op = O_constant;
  }
  exp->X_op = op;
  return op;
}

// The 64 bits of a value as the first four digits of the bignum.
static void constant_to_bignum(valueT val) {
  for (int i = 0; i < 4; i++) {
    generic_bignum[i] = static_cast<LITTLENUM_TYPE>(val & LITTLENUM_MASK);
    val >>= LITTLENUM_NUMBER_OF_BITS;
  }
}

// ---------------------------------------------------------------------------
// Integer data.

zel_reloc_code_real_type parse_cons_expression_reloc(expressionS *exp, int nbytes) {
  return x86_cons(exp, nbytes);
}

void do_parse_cons_expression(expressionS *exp, int nbytes) { x86_cons(exp, nbytes); }

static void cons_worker(int nbytes, int rva) {
  if (is_it_end_of_statement()) {
    demand_empty_rest_of_line();
    return;
  }
  if (nbytes == 0) nbytes = x86_address_bytes();
  int c = 0;
  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);
  do {
    expressionS exp;
    zel_reloc_code_real_type reloc = x86_cons(&exp, nbytes);
    if (rva) {
      if (exp.X_op == O_symbol)
        exp.X_op = O_symbol_rva;
      else
        drob_fatal("rva without symbol");
    }
    emit_expr_with_reloc(&exp, static_cast<unsigned int>(nbytes), reloc);
    ++c;
  } while (*input_line_pointer++ == ',');
  // An odd number of single bytes in MRI mode aligns the next statement.
  if (flag_mri && nbytes == 1 && (c & 1) != 0) mri_pending_align = 1;
  input_line_pointer--;
  if (flag_mri) mri_comment_end(stop, stopc);
  demand_empty_rest_of_line();
}

void cons(int size) { cons_worker(size, 0); }
void s_rva(int size) { cons_worker(size, 1); }

void emit_expr(expressionS *exp, unsigned int nbytes) {
  emit_expr_with_reloc(exp, nbytes, ZEL_RELOC_NONE);
}

void emit_expr_fix(expressionS *exp, unsigned int nbytes, fragS *frag, char *p,
                   zel_reloc_code_real_type r) {
  memset(p, 0, nbytes);
  x86_cons_fix_new(frag, static_cast<unsigned int>(p - frag->fr_literal), nbytes, exp, r);
}

// Set when the data of a ".debug" section announce that the next string is
// the source file name for the listing.
static bool pending_listing_source_file;

// Listing support of the old-style debugging sections.
static void listing_debug_sections(expressionS *exp, unsigned int nbytes) {
  static int dwarf_line = -1;
  static int dwarf_file = 0;
  if (strcmp(segment_name(now_seg), ".line") == 0) {
    if (exp->X_op == O_constant && nbytes == 4 && exp->X_add_number >= 0)
      dwarf_line = static_cast<int>(exp->X_add_number);
    else if (dwarf_line >= 0 && nbytes == 2 && exp->X_op == O_constant &&
             (exp->X_add_number == -1 || exp->X_add_number == 0xffff)) {
      listing_source_line(static_cast<unsigned int>(dwarf_line));
      dwarf_line = -1;
    } else {
      dwarf_line = -1;
    }
  }
  if (strcmp(segment_name(now_seg), ".debug") == 0) {
    if (nbytes == 2 && exp->X_op == O_constant && exp->X_add_number == 0x11 && dwarf_file == 0)
      dwarf_file = 1;
    else if (nbytes == 2 && exp->X_op == O_constant && exp->X_add_number == 0x12 &&
             dwarf_file == 1)
      dwarf_file = 2;
    else if (nbytes == 4 && dwarf_file == 2)
      dwarf_file = 3;
    else if (nbytes == 2 && exp->X_op == O_constant && exp->X_add_number == 0x38 &&
             dwarf_file == 3)
      dwarf_file = 4;
    else
      dwarf_file = 0;
  }
  pending_listing_source_file = dwarf_file == 4;
}

void emit_expr_with_reloc(expressionS *exp, unsigned int nbytes, zel_reloc_code_real_type reloc) {
  if (need_pass_2) return;
  frag_grow(nbytes);
  dot_value = frag_now_fix();
  dot_frag = frag_now;
  if (listing) listing_debug_sections(exp, nbytes);

  if (check_eh_frame(exp, &nbytes)) return;

  operatorT op = exp->X_op;
  bool extra_digit_negative = false;

  // The negation of a positive bignum symbol becomes the negated bignum.
  if (op == O_uminus && exp->X_add_number == 0) {
    symbolS *sym = exp->X_add_symbol;
    expressionS *val = symbol_get_value_expression(sym);
    if (symbol_constant_p(sym) == 0 && val->X_op == O_big && val->X_add_number > 0) {
      LITTLENUM_TYPE carry = 1;
      for (int i = 0; i < val->X_add_number; i++) {
        unsigned int next = static_cast<LITTLENUM_TYPE>(~generic_bignum[i]) + carry;
        generic_bignum[i] = static_cast<LITTLENUM_TYPE>(next);
        carry = static_cast<LITTLENUM_TYPE>(next >> LITTLENUM_NUMBER_OF_BITS);
      }
      op = O_big;
      exp->X_op = O_big;
      exp->X_add_number = val->X_add_number;
      extra_digit_negative = true;
    }
  }

  op = exp->X_op = normalize_data_expression(exp);

  if (now_seg == absolute_section) {
    if (op != O_constant || exp->X_add_number != 0)
      drob_bad("attempt to store value in absolute section");
    abs_section_offset += nbytes;
    return;
  }

  if (in_bss() && (op != O_constant || exp->X_add_number != 0))
    drob_bad("attempt to store non-zero value in section `%s'", segment_name(now_seg));

  char *p = frag_more(nbytes);

  if (reloc != ZEL_RELOC_NONE) {
    emit_expr_fix(exp, nbytes, frag_now, p, reloc);
    return;
  }

  // A constant wider than 8 bytes is written as a bignum.
  if (op == O_constant && nbytes > sizeof(valueT)) {
    // The extension digits follow the value's sign when it is signed.
    extra_digit_negative = !exp->X_unsigned && exp->X_add_number < 0;
    constant_to_bignum(static_cast<valueT>(exp->X_add_number));
    op = exp->X_op = O_big;
    exp->X_add_number = 4;
  }

  if (op == O_constant) {
    valueT get = static_cast<valueT>(exp->X_add_number);
    valueT use;
    valueT mask;
    if (nbytes >= sizeof(valueT)) {
      use = get;
      mask = 0;
    } else {
      mask = ~valueT{0} << (8 * nbytes);
      use = get & ~mask;
    }
    // Warn when the discarded upper bits are neither a zero nor a sign
    // extension of the written part.
    valueT unmask = ~mask >> 1;
    if ((get & mask) != 0 && (-(get & mask) & mask) != 0 &&
        !((get & mask) == mask && (get & unmask) != (use & unmask)) &&
        ((get & mask) != mask || (use & (~unmask)) == 0))
      drob_warn("value 0x%lx truncated to 0x%lx", static_cast<unsigned long>(get),
                static_cast<unsigned long>(use));
    number_to_chars_littleendian(p, use, static_cast<int>(nbytes));
  } else if (op == O_big) {
    unsigned int digits = static_cast<unsigned int>(exp->X_add_number);
    unsigned int size = digits * 2;
    LITTLENUM_TYPE extra_digit = extra_digit_negative ? 0xffff : 0;
    if (nbytes < size) {
      // The dropped digits must be the sign extension of the kept part.
      bool ok = true;
      if (nbytes == 1) {
        LITTLENUM_TYPE ext = (generic_bignum[0] & 0x80) ? 0xffff : 0;
        if ((generic_bignum[0] >> 8) != (ext & 0xff)) ok = false;
        for (unsigned int j = 1; j < digits; j++)
          if (generic_bignum[j] != ext) ok = false;
      } else {
        unsigned int kept = nbytes / 2;
        LITTLENUM_TYPE ext = (generic_bignum[kept - 1] & 0x8000) ? 0xffff : 0;
        for (unsigned int j = kept; j < digits; j++)
          if (generic_bignum[j] != ext) ok = false;
      }
      if (!ok) drob_warn("bignum truncated to %d bytes", static_cast<int>(nbytes));
      size = nbytes;
    }
    if (nbytes == 1) {
      *p = static_cast<char>(generic_bignum[0]);
      return;
    }
    if (nbytes % 2 != 0) yelm_abort();
    unsigned int written = 0;
    for (LITTLENUM_TYPE *nums = generic_bignum; written < size; ++nums, written += 2, p += 2)
      number_to_chars_littleendian(p, *nums, 2);
    for (; written < nbytes; written += 2, p += 2)
      number_to_chars_littleendian(p, extra_digit, 2);
  } else {
    emit_expr_fix(exp, nbytes, frag_now, p, ZEL_RELOC_NONE);
  }
}

// ---------------------------------------------------------------------------
// Strings.

void stringer(int bits_appendzero) {
  const int bitsize = bits_appendzero & ~7;
  const int append_zero = bits_appendzero & 1;
  if (now_seg == absolute_section) {
    drob_bad("strings must be placed into a section");
    ignore_rest_of_line();
    return;
  }
  if (bitsize != 8 && bitsize != 16 && bitsize != 32 && bitsize != 64) yelm_abort();
  const unsigned int nbytes = static_cast<unsigned int>(bitsize / 8);
  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  if (is_it_end_of_statement()) {
    c_end:
    if (flag_mri) mri_comment_end(stop, stopc);
    demand_empty_rest_of_line();
    return;
  }
  bool bss = in_bss();
  auto emit_char = [&](unsigned int ch) {
    if (bss && ch != 0) drob_bad("attempt to store non-empty string in section `%s'", segment_name(now_seg));
    char *p = frag_more(nbytes);
    memset(p, 0, nbytes);
    *p = static_cast<char>(ch);
  };
  while (!is_end_of_stmt(*input_line_pointer)) {
    SKIP_WHITESPACE();
    switch (*input_line_pointer) {
      case '"': {
        ++input_line_pointer;
        const char *start = input_line_pointer;
        unsigned int ch;
        while (is_a_char(ch = next_char_of_string())) emit_char(ch);
        if (append_zero) emit_char(0);
        if (pending_listing_source_file) {
          char *name = notes_memdup0(start, static_cast<size_t>(input_line_pointer - start - 1));
          listing_source_file(name);
          pending_listing_source_file = false;
        }
        break;
      }
      case '<':
        input_line_pointer++;
        emit_char(get_single_number() & 0xff);
        if (*input_line_pointer != '>') {
          drob_bad("expected <nn>");
          ignore_rest_of_line();
          return;
        }
        input_line_pointer++;
        break;
      case ',':
        input_line_pointer++;
        break;
      default:
        // Anything else ends the operands.
        goto c_end;
    }
    SKIP_WHITESPACE();
  }
  goto c_end;
}

// ---------------------------------------------------------------------------
// Space and fill.

// Rejects a byte count of a space or fill directive that cannot be held.
static bool checked_total(offsetT count, offsetT size, offsetT *total) {
  if (__builtin_mul_overflow(count, size, total) || *total > (offsetT{1} << 62)) {
    drob_bad("space allocation too large: %ld bytes of %ld", static_cast<long>(count),
             static_cast<long>(size));
    return false;
  }
  return true;
}

void s_space(int mult) {
  expressionS exp;
  expressionS val;
  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  symbolS *mri_common = mri_common_symbol;
  expression(&exp);
  SKIP_WHITESPACE();
  if (*input_line_pointer == ',') {
    ++input_line_pointer;
    expression(&val);
  } else {
    val.X_op = O_constant;
    val.X_add_number = 0;
    val.X_add_symbol = val.X_op_symbol = nullptr;
  }

  bool abs_or_bss = now_seg == absolute_section || in_bss();
  if ((val.X_op != O_constant || val.X_add_number < -0x80 || val.X_add_number > 0xff ||
       (mult != 0 && mult != 1 && val.X_add_number != 0)) &&
      !abs_or_bss) {
    resolve_expression(&exp);
    if (exp.X_op != O_constant)
      drob_bad("unsupported variable size or fill value");
    else {
      if (mult == 0) mult = 1;
      offsetT total;
      if (checked_total(exp.X_add_number, mult, &total))
        for (offsetT i = 0; i < exp.X_add_number; i++) emit_expr(&val, static_cast<unsigned int>(mult));
    }
  } else {
    if (now_seg == absolute_section || mri_common_symbol != nullptr) resolve_expression(&exp);
    if (exp.X_op == O_constant) {
      offsetT repeat = exp.X_add_number;
      if (mult && !checked_total(repeat, mult, &repeat)) repeat = 0;
      else if (repeat <= 0) {
        if (!flag_mri)
          drob_warn(".space repeat count is zero, ignored");
        else if (repeat < 0)
          drob_warn(".space repeat count is negative, ignored");
        goto getout;
      }
      if (now_seg == absolute_section) {
        if (val.X_op != O_constant || val.X_add_number != 0)
          drob_warn("ignoring fill value in absolute section");
        abs_section_offset += static_cast<addressT>(repeat);
        goto getout;
      }
      if (mri_common_symbol != nullptr) {
        S_SET_VALUE(mri_common_symbol, S_GET_VALUE(mri_common_symbol) + static_cast<valueT>(repeat));
        goto getout;
      }
      if (!need_pass_2) {
        char *p = frag_var(rs_fill, 1, 1, 0, nullptr, repeat, nullptr);
        *p = fill_byte(val);
      }
    } else {
      if (now_seg == absolute_section) {
        drob_bad("space allocation too complex in absolute section");
        subseg_set(text_section, 0);
      }
      if (mri_common_symbol != nullptr) {
        drob_bad("space allocation too complex in common section");
        mri_common_symbol = nullptr;
      }
      if (!need_pass_2) {
        char *p = frag_var(rs_space, 1, 1, 0, make_expr_symbol(&exp), 0, nullptr);
        *p = fill_byte(val);
      }
    }
  }
getout:
  (void)mri_common;
  if (flag_mri) mri_comment_end(stop, stopc);
  demand_empty_rest_of_line();
}

static char fill_byte(const expressionS &val) {
  if (val.X_op == O_constant && val.X_add_number != 0 && in_bss()) {
    drob_warn("ignoring fill value in section `%s'", segment_name(now_seg));
    return 0;
  }
  return static_cast<char>(val.X_add_number);
}

void s_fill(int ignore) {
  expressionS rep_exp;
  long size = 1;
  long fill = 0;
  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  get_known_segmented_expression(&rep_exp);
  if (*input_line_pointer == ',') {
    input_line_pointer++;
    size = static_cast<long>(get_absolute_expression());
    if (*input_line_pointer == ',') {
      input_line_pointer++;
      fill = static_cast<long>(get_absolute_expression());
    }
  }
  if (size > 8) {
    drob_warn(".fill size clamped to %d", 8);
    size = 8;
  }
  if (size < 0) {
    drob_warn("size negative; .fill ignored");
    size = 0;
  } else if (rep_exp.X_op == O_constant && rep_exp.X_add_number <= 0) {
    if (rep_exp.X_add_number < 0) drob_warn("repeat < 0; .fill ignored");
    size = 0;
  }
  if (size && !need_pass_2) {
    if (now_seg == absolute_section) {
      if (rep_exp.X_op != O_constant)
        drob_bad("non-constant fill count for absolute section");
      else if (fill && rep_exp.X_add_number != 0)
        drob_bad("attempt to fill absolute section with non-zero value");
      else {
        offsetT total;
        if (checked_total(rep_exp.X_add_number, size, &total))
          abs_section_offset += static_cast<addressT>(total);
      }
    } else {
      if (fill && (rep_exp.X_op != O_constant || rep_exp.X_add_number != 0) && in_bss())
        drob_bad("attempt to fill section `%s' with non-zero value", segment_name(now_seg));
      char *p = nullptr;
      offsetT total;
      if (rep_exp.X_op == O_constant) {
        if (checked_total(rep_exp.X_add_number, size, &total))
          p = frag_var(rs_fill, static_cast<size_t>(size), static_cast<size_t>(size), 0, nullptr,
                       rep_exp.X_add_number, nullptr);
      } else {
        symbolS *rep_sym = make_expr_symbol(&rep_exp);
        if (size != 1) {
          expressionS size_exp = {};
          size_exp.X_op = O_constant;
          size_exp.X_add_number = size;
          rep_exp.X_op = O_multiply;
          rep_exp.X_add_symbol = rep_sym;
          rep_exp.X_op_symbol = make_expr_symbol(&size_exp);
          rep_exp.X_add_number = 0;
          rep_sym = make_expr_symbol(&rep_exp);
        }
        p = frag_var(rs_space, static_cast<size_t>(size), static_cast<size_t>(size), 0, rep_sym,
                     0, nullptr);
      }
      if (p != nullptr) {
        memset(p, 0, static_cast<size_t>(size));
        // The value in at most 4 bytes, zeros above.
        number_to_chars_littleendian(p, static_cast<valueT>(fill), size > 4 ? 4 : static_cast<int>(size));
      }
    }
  }
  if (flag_mri) mri_comment_end(stop, stopc);
  demand_empty_rest_of_line();
}

// ---------------------------------------------------------------------------
// Alignment.

void do_align(unsigned int n, char *fill, unsigned int len, unsigned int max) {
  if (now_seg == absolute_section || in_bss()) {
    if (fill != nullptr)
      while (len-- > 0)
        if (*fill++ != '\0') {
          if (now_seg == absolute_section)
            drob_warn("ignoring fill value in absolute section");
          else
            drob_warn("ignoring fill value in section `%s'", segment_name(now_seg));
          break;
        }
    fill = nullptr;
    len = 0;
  }
  if (n != 0 && !need_pass_2) {
    if (optimize_align_code && subseg_text_p(now_seg) &&
        (fill == nullptr || (len == 1 && static_cast<unsigned char>(*fill) == 0x90)))
      frag_align_code(static_cast<int>(n), static_cast<int>(max));
    else if (fill == nullptr) {
      if (subseg_text_p(now_seg))
        frag_align_code(static_cast<int>(n), static_cast<int>(max));
      else
        frag_align(static_cast<int>(n), 0, static_cast<int>(max));
    } else if (len <= 1)
      frag_align(static_cast<int>(n), *fill, static_cast<int>(max));
    else
      frag_align_pattern(static_cast<int>(n), fill, len, static_cast<int>(max));
  }
  record_alignment(now_seg, n);
}

static void s_align(int arg, int bytes_p) {
  unsigned int align_limit = zel_arch_bits_per_address(stdoutput) - 1;
  char *stop = nullptr;
  char stopc = 0;
  offsetT fill = 0;
  unsigned int max;
  int fill_p;

  if (flag_mri) stop = mri_comment_field(&stopc);

  addressT align;
  if (is_end_of_stmt(*input_line_pointer)) {
    align = 0;
  } else {
    align = static_cast<addressT>(get_absolute_expression());
    SKIP_WHITESPACE();
    if (bytes_p && align != 0) {
      // The power of two of a byte count.
      unsigned int i = 0;
      while ((align & 1) == 0) {
        align >>= 1;
        ++i;
      }
      if (align != 1) drob_bad("alignment not a power of 2");
      align = i;
    }
  }
  if (align > align_limit) {
    align = align_limit;
    drob_warn("alignment too large: %u assumed", static_cast<unsigned int>(align));
  }

  if (*input_line_pointer != ',') {
    fill_p = 0;
    max = 0;
  } else {
    ++input_line_pointer;
    if (*input_line_pointer == ',')
      fill_p = 0;
    else {
      fill = get_absolute_expression();
      SKIP_WHITESPACE();
      fill_p = 1;
    }
    if (*input_line_pointer != ',')
      max = 0;
    else {
      ++input_line_pointer;
      max = static_cast<unsigned int>(get_absolute_expression());
    }
  }

  if (!fill_p) {
    if (arg < 0) drob_warn("expected fill pattern missing");
    do_align(static_cast<unsigned int>(align), nullptr, 0, max);
  } else {
    unsigned int fill_len = arg < 0 ? static_cast<unsigned int>(-arg) : 1;
    if (fill_len <= 1) {
      char fill_char = static_cast<char>(fill);
      do_align(static_cast<unsigned int>(align), &fill_char, fill_len, max);
    } else {
      char ab[16];
      if (fill_len > sizeof ab) yelm_abort();
      number_to_chars_littleendian(ab, static_cast<valueT>(fill), static_cast<int>(fill_len));
      do_align(static_cast<unsigned int>(align), ab, fill_len, max);
    }
  }
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

void s_align_bytes(int arg) { s_align(arg, 1); }
void s_align_ptwo(int arg) { s_align(arg, 0); }

offsetT parse_align(int align_bytes) {
  expressionS exp;
  SKIP_WHITESPACE();
  if (*input_line_pointer != ',') {
  no_align:
    drob_bad("expected alignment after size");
    ignore_rest_of_line();
    return -1;
  }
  input_line_pointer++;
  SKIP_WHITESPACE();
  offsetT align = get_absolute_expr(&exp);
  if (exp.X_op == O_absent) goto no_align;
  if (align < 0) {
    drob_warn("alignment negative; 0 assumed");
    align = 0;
  }
  if (align_bytes && align != 0) {
    unsigned int alignp2 = 0;
    while ((align & 1) == 0) {
      align >>= 1;
      ++alignp2;
    }
    if (align != 1) {
      drob_bad("alignment not a power of 2");
      ignore_rest_of_line();
      return -1;
    }
    align = alignp2;
  }
  // Whether the value is a power or a common symbol's byte count is the
  // caller's to know: a power is clamped where it is used (bss_alloc), a
  // byte count is kept whole.
  return align;
}

// ---------------------------------------------------------------------------
// The location counter.

void do_org(segT segment, expressionS *exp, int fill) {
  if (segment != now_seg && segment != absolute_section && segment != expr_section)
    drob_bad("invalid segment \"%s\"", segment_name(segment));
  if (now_seg == absolute_section) {
    if (fill != 0) drob_warn("ignoring fill value in absolute section");
    if (exp->X_op != O_constant) {
      drob_bad("only constant offsets supported in absolute section");
      exp->X_add_number = 0;
    }
    abs_section_offset = static_cast<addressT>(exp->X_add_number);
  } else {
    if (fill && in_bss()) {
      drob_warn("ignoring fill value in section `%s'", segment_name(now_seg));
      fill = 0;
    }
    symbolS *sym = exp->X_add_symbol;
    offsetT off = exp->X_add_number;
    if (exp->X_op != O_constant && exp->X_op != O_symbol) {
      sym = make_expr_symbol(exp);
      off = 0;
    }
    char *p = frag_var(rs_org, 1, 1, 0, sym, off, nullptr);
    *p = static_cast<char>(fill);
  }
}

void s_org(int ignore) {
  expressionS exp;
  segT segment = get_known_segmented_expression(&exp);
  long temp_fill;
  if (*input_line_pointer == ',') {
    input_line_pointer++;
    temp_fill = static_cast<long>(get_absolute_expression());
  } else
    temp_fill = 0;
  if (!need_pass_2) do_org(segment, &exp, static_cast<int>(temp_fill));
  demand_empty_rest_of_line();
}

// ---------------------------------------------------------------------------
// LEB128.

int sizeof_leb128(valueT value, int sign) {
  int size = 0;
  if (sign) {
    offsetT v = static_cast<offsetT>(value);
    for (;;) {
      unsigned char byte = v & 0x7f;
      v >>= 7;
      size++;
      if ((v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0)) break;
    }
  } else {
    do {
      value >>= 7;
      size++;
    } while (value != 0);
  }
  return size;
}

int output_leb128(char *p, valueT value, int sign) {
  char *orig = p;
  if (sign) {
    offsetT v = static_cast<offsetT>(value);
    for (;;) {
      unsigned char byte = v & 0x7f;
      v >>= 7;
      bool more = !((v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0));
      if (more) byte |= 0x80;
      *p++ = static_cast<char>(byte);
      if (!more) break;
    }
  } else {
    do {
      unsigned char byte = value & 0x7f;
      value >>= 7;
      if (value != 0) byte |= 0x80;
      *p++ = static_cast<char>(byte);
    } while (value != 0);
  }
  return static_cast<int>(p - orig);
}

// The exact LEB128 of a bignum (two's complement for the signed form),
// with redundant high digits dropped; with `p` null only the size.
int output_big_leb128(char *p, LITTLENUM_TYPE *bignum, unsigned int size, int sign) {
  // Drop redundant high digits.
  if (sign) {
    while (size > 1 && ((bignum[size - 1] == 0 && !(bignum[size - 2] & 0x8000)) ||
                        (bignum[size - 1] == 0xffff && (bignum[size - 2] & 0x8000))))
      size--;
  } else {
    while (size > 1 && bignum[size - 1] == 0) size--;
  }
  int count = 0;
  unsigned int loaded = 0;
  valueT val = 0;
  unsigned int i = 0;
  bool negative = sign && (bignum[size - 1] & 0x8000);
  for (;;) {
    while (loaded < 7 && i < size) {
      val |= static_cast<valueT>(bignum[i++]) << loaded;
      loaded += LITTLENUM_NUMBER_OF_BITS;
    }
    if (i >= size && loaded < 7 && negative) {
      val |= ~valueT{0} << loaded;
      loaded += 64;
    }
    unsigned char byte = val & 0x7f;
    val >>= 7;
    loaded = loaded >= 7 ? loaded - 7 : 0;
    bool done;
    if (i < size)
      done = false;
    else if (sign)
      done = negative ? (loaded == 0 || (val & ((valueT{1} << (loaded > 63 ? 63 : loaded)) - 1)) ==
                                            ((valueT{1} << (loaded > 63 ? 63 : loaded)) - 1)) &&
                            (byte & 0x40)
                      : (val == 0 && !(byte & 0x40));
    else
      done = val == 0;
    if (!done) byte |= 0x80;
    if (p) *p++ = static_cast<char>(byte);
    count++;
    if (done || count > 200) break;
  }
  return count;
}

static void emit_leb128_expr(expressionS *exp, int sign) {
  unsigned int nbytes;
  bool was_constant = exp->X_op == O_constant;
  operatorT op = normalize_data_expression(exp);
  if (was_constant && sign && (exp->X_add_number < 0) == !exp->X_extrabit) {
    // The 65th bit disagrees with the sign: widen to a bignum.
    constant_to_bignum(static_cast<valueT>(exp->X_add_number));
    generic_bignum[4] = exp->X_extrabit ? 0xffff : 0;
    exp->X_add_number = 5;
    op = O_big;
  }
  exp->X_op = op;

  if (now_seg == absolute_section) {
    if (op != O_constant || exp->X_add_number != 0)
      drob_bad("attempt to store value in absolute section");
    abs_section_offset++;
    return;
  }
  if (in_bss() && (op != O_constant || exp->X_add_number != 0))
    drob_bad("attempt to store non-zero value in section `%s'", segment_name(now_seg));

  nbytes = static_cast<unsigned int>(-1);
  if (check_eh_frame(exp, &nbytes)) yelm_abort();

  if (op == O_constant) {
    valueT value = static_cast<valueT>(exp->X_add_number);
    int size = sizeof_leb128(value, sign);
    char *p = frag_more(static_cast<size_t>(size));
    output_leb128(p, value, sign);
  } else if (op == O_big) {
    int size = output_big_leb128(nullptr, generic_bignum, static_cast<unsigned int>(exp->X_add_number), sign);
    char *p = frag_more(static_cast<size_t>(size));
    output_big_leb128(p, generic_bignum, static_cast<unsigned int>(exp->X_add_number), sign);
  } else {
    // Sized during relaxation.
    frag_var(rs_leb128, 10, 0, static_cast<relax_substateT>(sign), make_expr_symbol(exp), 0,
             nullptr);
  }
}

void s_leb128(int sign) {
  expressionS exp;
  do {
    expression(&exp);
    emit_leb128_expr(&exp, sign);
  } while (*input_line_pointer++ == ',');
  input_line_pointer--;
  demand_empty_rest_of_line();
}

// ---------------------------------------------------------------------------
// Floating-point data.

int hex_float(int float_type, char *bytes) {
  int length;
  switch (float_type) {
    case 'f': case 'F': case 's': case 'S': length = 4; break;
    case 'd': case 'D': case 'r': case 'R': length = 8; break;
    case 'x': case 'X': case 'p': case 'P': length = 12; break;
    default:
      drob_bad("unknown floating type type '%c'", float_type);
      return -1;
  }
  // The first digits are the most significant: on a little-endian target
  // they land in the last byte.
  int i = 0;
  while (hex_p(*input_line_pointer) || *input_line_pointer == '_') {
    if (*input_line_pointer == '_') {
      ++input_line_pointer;
      continue;
    }
    if (i >= length) {
      drob_warn("floating point constant too large");
      return -1;
    }
    int d = static_cast<int>(hex_value(*input_line_pointer)) << 4;
    ++input_line_pointer;
    while (*input_line_pointer == '_') ++input_line_pointer;
    if (hex_p(*input_line_pointer)) {
      d += static_cast<int>(hex_value(*input_line_pointer));
      ++input_line_pointer;
    }
    bytes[length - i - 1] = static_cast<char>(d);
    ++i;
  }
  if (i < length) memset(bytes, 0, static_cast<size_t>(length - i));
  return length;
}

static constexpr int MAXIMUM_NUMBER_OF_CHARS_FOR_FLOAT = 16;

// One floating-point value at the input: exact hex bytes after ':' or the
// back end's conversion.  -1 after an error (reported).
static int parse_one_float(int float_type, char *temp) {
  SKIP_WHITESPACE();
  if (input_line_pointer[0] == '0' && ISALPHA(input_line_pointer[1])) input_line_pointer += 2;
  if (input_line_pointer[0] == ':') {
    ++input_line_pointer;
    return hex_float(float_type, temp);
  }
  int length;
  const char *err = md_atof(float_type, temp, &length);
  yelm_assert(length <= MAXIMUM_NUMBER_OF_CHARS_FOR_FLOAT);
  if (err) {
    drob_bad("bad floating literal: %s", err);
    return -1;
  }
  return length;
}

void float_cons(int float_type) {
  if (is_it_end_of_statement()) {
    demand_empty_rest_of_line();
    return;
  }
  if (now_seg == absolute_section) {
    drob_bad("attempt to store float in absolute section");
    ignore_rest_of_line();
    return;
  }
  if (in_bss()) {
    drob_bad("attempt to store float in section `%s'", segment_name(now_seg));
    ignore_rest_of_line();
    return;
  }
  do {
    char temp[MAXIMUM_NUMBER_OF_CHARS_FOR_FLOAT];
    int length = parse_one_float(float_type, temp);
    if (length < 0) {
      ignore_rest_of_line();
      return;
    }
    if (!need_pass_2) {
      char *p = frag_more(static_cast<size_t>(length));
      memcpy(p, temp, static_cast<size_t>(length));
    }
    SKIP_WHITESPACE();
  } while (*input_line_pointer++ == ',');
  --input_line_pointer;
  demand_empty_rest_of_line();
}

void s_float_space(int float_type) {
  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);
  offsetT count = get_absolute_expression();
  SKIP_WHITESPACE();
  if (*input_line_pointer != ',') {
    drob_bad("missing value");
    ignore_rest_of_line();
    if (flag_mri) mri_comment_end(stop, stopc);
    return;
  }
  ++input_line_pointer;
  char temp[MAXIMUM_NUMBER_OF_CHARS_FOR_FLOAT];
  int flen = parse_one_float(float_type, temp);
  if (flen < 0) {
    ignore_rest_of_line();
    if (flag_mri) mri_comment_end(stop, stopc);
    return;
  }
  offsetT total;
  if (checked_total(count, flen, &total))
    while (--count >= 0) {
      char *p = frag_more(static_cast<size_t>(flen));
      memcpy(p, temp, static_cast<size_t>(flen));
    }
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

// ---------------------------------------------------------------------------
// Binary inclusion.

void s_incbin(int x) {
  long skip = 0;
  long count = 0;
  long bytes;
  int len;

  SKIP_WHITESPACE();
  char *filename = demand_copy_string(&len);
  if (filename == nullptr) return;
  SKIP_WHITESPACE();
  if (*input_line_pointer == ',') {
    ++input_line_pointer;
    skip = static_cast<long>(get_absolute_expression());
    SKIP_WHITESPACE();
    if (*input_line_pointer == ',') {
      ++input_line_pointer;
      count = static_cast<long>(get_absolute_expression());
      if (count == 0) drob_warn(".incbin count zero, ignoring `%s'", filename);
      SKIP_WHITESPACE();
    }
  }
  demand_empty_rest_of_line();

  bool reported;
  char *path = open_include_path(filename, true, &reported);
  if (path == nullptr) {
    if (!reported) drob_bad("file not found: %s", filename);
    return;
  }
  FILE *binfile = fopen(path, "rb");
  if (binfile == nullptr) {
    drob_bad("file not found: %s", filename);
    free(path);
    return;
  }
  register_dependency(path);
  note_input_file(path);
  if (fseek(binfile, 0, SEEK_END) != 0) {
    drob_bad("seek to end of .incbin file failed `%s'", path);
    goto done;
  }
  {
    long file_len = ftell(binfile);
    // A negative skip is refused below; the difference wraps rather than
    // overflow on the way there.
    if (count == 0)
      count = static_cast<long>(static_cast<unsigned long>(file_len) -
                                static_cast<unsigned long>(skip));
    long end;
    if (skip < 0 || count < 0 || file_len < 0 || __builtin_add_overflow(skip, count, &end) ||
        end > file_len) {
      drob_bad("skip (%ld) or count (%ld) invalid for file size (%ld)", skip, count, file_len);
      goto done;
    }
    if (fseek(binfile, skip, SEEK_SET) != 0) {
      drob_bad("could not skip to %ld in file `%s'", skip, path);
      goto done;
    }
    char *binfrag = frag_more(static_cast<size_t>(count));
    bytes = static_cast<long>(fread(binfrag, 1, static_cast<size_t>(count), binfile));
    if (bytes < count) {
      drob_warn("truncated file `%s', %ld of %ld bytes read", path, bytes, count);
      memset(binfrag + bytes, 0, static_cast<size_t>(count - bytes));
    }
  }
done:
  fclose(binfile);
  free(path);
}
