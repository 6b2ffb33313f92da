// The generic directives that define and qualify symbols, choose sections,
// set the logical source position, include files, control the assembly
// and hand repetition and macro definitions to the macro processor.
#include "as.h"

#include <cerrno>
#include <sys/stat.h>

#include "quill/alloc.h"
#include "quill/chartab.h"

const char **include_dirs;
int include_dir_count;
int include_dir_maxlen;
struct reloc_list *reloc_list;

// .include files nested deeper than this are refused: a file that includes
// itself would otherwise recurse until descriptors run out.
static constexpr int MAX_INCLUDE_DEPTH = 100;

// ---------------------------------------------------------------------------
// Assignments.

void pseudo_set(symbolS *symbolP) {
  expressionS exp;
  segT seg;
  if (!S_IS_FORWARD_REF(symbolP))
    seg = expression(&exp);
  else
    seg = deferred_expression(&exp);
  (void)seg;

  if (exp.X_op == O_illegal)
    drob_bad("illegal expression");
  else if (exp.X_op == O_absent)
    drob_bad("missing expression");
  else if (exp.X_op == O_big) {
    if (exp.X_add_number > 0)
      drob_bad("bignum invalid");
    else
      drob_bad("floating point number invalid");
  } else if (exp.X_op == O_subtract && !S_IS_FORWARD_REF(symbolP) &&
             SEG_NORMAL(S_GET_SEGMENT(exp.X_add_symbol)) &&
             S_GET_SEGMENT(exp.X_add_symbol) == S_GET_SEGMENT(exp.X_op_symbol) &&
             symbol_get_frag(exp.X_add_symbol) == symbol_get_frag(exp.X_op_symbol)) {
    exp.X_op = O_constant;
    exp.X_add_number = static_cast<offsetT>(S_GET_VALUE(exp.X_add_symbol) -
                                            S_GET_VALUE(exp.X_op_symbol) +
                                            static_cast<valueT>(exp.X_add_number));
  }

  if (symbol_section_p(symbolP)) {
    drob_bad("attempt to set value of section symbol");
    return;
  }

  switch (exp.X_op) {
    case O_illegal:
    case O_absent:
    case O_big:
      exp.X_add_number = 0;
      [[fallthrough]];
    case O_constant:
      S_SET_SEGMENT(symbolP, absolute_section);
      S_SET_VALUE(symbolP, static_cast<valueT>(exp.X_add_number));
      break;

    case O_register:
      if (S_IS_EXTERNAL(symbolP)) {
        drob_bad("can't equate global symbol `%s' with register name", S_GET_NAME(symbolP));
        return;
      }
      S_SET_SEGMENT(symbolP, reg_section);
      S_SET_VALUE(symbolP, static_cast<valueT>(exp.X_add_number));
      symbol_get_value_expression(symbolP)->X_op = O_register;
      break;

    case O_symbol: {
      symbolS *s = exp.X_add_symbol;
      segT seg2 = S_GET_SEGMENT(s);
      if (s == symbolP && (seg2 != undefined_section || !symbol_constant_p(s))) {
        // x = x + 4: only the offset grows.
        *symbol_X_add_number(symbolP) += exp.X_add_number;
        break;
      }
      if (!S_IS_FORWARD_REF(symbolP) && seg2 != undefined_section) {
        if (S_IS_COMMON(s))
          drob_bad("`%s' can't be equated to common symbol '%s'", S_GET_NAME(symbolP),
                   S_GET_NAME(s));
        S_SET_SEGMENT(symbolP, seg2);
        S_SET_VALUE(symbolP, static_cast<valueT>(exp.X_add_number) + S_GET_VALUE(s));
        symbol_set_frag(symbolP, symbol_get_frag(s));
        copy_symbol_attributes(symbolP, s);
        break;
      }
      S_SET_SEGMENT(symbolP, undefined_section);
      symbol_set_value_expression(symbolP, &exp);
      copy_symbol_attributes(symbolP, s);
      set_zero_frag(symbolP);
      symbol_note_value_where(symbolP);
      break;
    }

    default:
      S_SET_SEGMENT(symbolP, expr_section);
      symbol_set_value_expression(symbolP, &exp);
      set_zero_frag(symbolP);
      symbol_note_value_where(symbolP);
      break;
  }
}

// Unless a listing keeps its own fragment in it, the symbol belongs to no
// fragment of its own.
void set_zero_frag(symbolS *symbolP) {
  if (symbol_get_frag(symbolP)->fr_type != rs_dummy) symbol_set_frag(symbolP, &zero_address_frag);
}

void assign_symbol(char *name, int mode) {
  if (name[0] == '.' && name[1] == '\0') {
    // A location-counter move.
    expressionS exp;
    segT segment = get_known_segmented_expression(&exp);
    if (!need_pass_2) do_org(segment, &exp, 0);
    return;
  }
  symbolS *symbolP = symbol_find(name);
  if (symbolP == nullptr) {
    symbolP = md_undefined_symbol(name);
    if (symbolP == nullptr) {
      symbolP = symbol_find_or_make(name);
      if (listing & LISTING_SYMBOLS) {
        // The symbol remembers the listing line through a dummy fragment.
        fragS *dummy_frag = static_cast<fragS *>(notes_calloc(1, sizeof(fragS)));
        dummy_frag->line = nullptr;
        dummy_frag->fr_type = rs_dummy;
        symbol_set_frag(symbolP, dummy_frag);
      }
    }
  }
  if (S_IS_DEFINED(symbolP) || symbol_equated_p(symbolP)) {
    if ((mode != 0 || !S_IS_VOLATILE(symbolP)) && !S_CAN_BE_REDEFINED(symbolP)) {
      drob_bad("symbol `%s' is already defined", name);
      ignore_rest_of_line();
      input_line_pointer--;
      return;
    }
    // Earlier uses keep the old value.
    if (S_IS_VOLATILE(symbolP)) symbolP = symbol_clone(symbolP, 1);
  }
  if (mode == 0)
    S_SET_VOLATILE(symbolP);
  else if (mode < 0)
    S_SET_FORWARD_REF(symbolP);
  pseudo_set(symbolP);
}

void s_set(int equiv) {
  char *name = read_symbol_name();
  if (name == nullptr) return;
  if (*input_line_pointer != ',') {
    drob_bad("expected comma after \"%s\"", name);
    ignore_rest_of_line();
    free(name);
    return;
  }
  input_line_pointer++;
  assign_symbol(name, equiv);
  demand_empty_rest_of_line();
  free(name);
}

void equals(char *sym_name, int reassign) {
  char *stop = nullptr;
  char stopc = 0;
  // Past the name's terminator, then "=" or "==".
  input_line_pointer++;
  if (*input_line_pointer == '=') input_line_pointer++;
  if (reassign < 0 && *input_line_pointer == '=') input_line_pointer++;
  while (*input_line_pointer == ' ' || *input_line_pointer == '\t') input_line_pointer++;
  if (flag_mri) stop = mri_comment_field(&stopc);
  assign_symbol(sym_name, reassign >= 0 ? 0 : -1);
  if (flag_mri) {
    demand_empty_rest_of_line();
    mri_comment_end(stop, stopc);
  }
}

void s_lsym(int ignore) {
  char *name = read_symbol_name();
  if (name == nullptr) return;
  if (*input_line_pointer != ',') {
    drob_bad("expected comma after \"%s\"", name);
    goto err_out;
  }
  input_line_pointer++;
  {
    expressionS exp;
    expression_and_evaluate(&exp);
    if (exp.X_op != O_constant && exp.X_op != O_register) {
      drob_bad("bad expression");
      goto err_out;
    }
    symbolS *symbolP = symbol_find_or_make(name);
    if (S_GET_SEGMENT(symbolP) == undefined_section) {
      S_SET_SEGMENT(symbolP, exp.X_op == O_constant ? absolute_section : reg_section);
      S_SET_VALUE(symbolP, static_cast<valueT>(exp.X_add_number));
    } else {
      drob_bad("symbol `%s' is already defined", name);
    }
  }
  demand_empty_rest_of_line();
  free(name);
  return;
err_out:
  ignore_rest_of_line();
  free(name);
}

// ---------------------------------------------------------------------------
// Common symbols.

symbolS *s_comm_internal(int param, symbolS *(*comm_parse_extra)(int, symbolS *, addressT)) {
  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  symbolS *symbolP = nullptr;
  char *name = read_symbol_name();
  if (name == nullptr) goto out;
  if (*input_line_pointer == ',') input_line_pointer++;
  {
    expressionS exp;
    offsetT temp = get_absolute_expr(&exp);
    addressT size = static_cast<addressT>(temp);
    unsigned int bits = zel_arch_bits_per_address(stdoutput);
    addressT limit = bits >= 64 ? ~addressT{0} : (addressT{1} << bits) - 1;
    if (exp.X_op == O_absent) {
      drob_bad("missing size expression");
      ignore_rest_of_line();
      goto out;
    } else if (temp < 0 || size > limit) {
      drob_warn("size (%ld) out of range, ignored", static_cast<long>(temp));
      ignore_rest_of_line();
      goto out;
    }

    symbolP = symbol_find_or_make(name);
    if ((S_IS_DEFINED(symbolP) || symbol_equated_p(symbolP)) && !S_IS_COMMON(symbolP)) {
      if (!S_IS_VOLATILE(symbolP)) {
        symbolP = nullptr;
        drob_bad("symbol `%s' is already defined", name);
        ignore_rest_of_line();
        goto out;
      }
      symbolP = symbol_clone(symbolP, 1);
      S_SET_SEGMENT(symbolP, undefined_section);
      S_SET_VALUE(symbolP, 0);
      symbol_set_frag(symbolP, &zero_address_frag);
      S_CLEAR_VOLATILE(symbolP);
    }

    size = S_GET_VALUE(symbolP);
    if (size == 0)
      size = static_cast<addressT>(temp);
    else if (size != static_cast<addressT>(temp))
      drob_warn("size of \"%s\" is already %ld; not changing to %ld", name,
                static_cast<long>(size), static_cast<long>(temp));

    if (comm_parse_extra != nullptr)
      symbolP = comm_parse_extra(param, symbolP, size);
    else {
      S_SET_VALUE(symbolP, size);
      S_SET_EXTERNAL(symbolP);
      S_SET_SEGMENT(symbolP, zel_com_section_ptr);
    }
  }
  demand_empty_rest_of_line();
out:
  if (flag_mri) mri_comment_end(stop, stopc);
  free(name);
  return symbolP;
}

void s_comm(int ignore) { s_comm_internal(ignore, nullptr); }

void bss_alloc(symbolS *symbolP, addressT size, addressT align) {
  segT current_seg = now_seg;
  subsegT current_subseg = now_subseg;
  segT bss_seg = bss_section;
  // A power beyond the address width is clamped as .align does.
  const unsigned int align_limit = zel_arch_bits_per_address(stdoutput) - 1;
  if (align > align_limit) {
    align = align_limit;
    drob_warn("alignment too large: %u assumed", align_limit);
  }
  subseg_set(bss_seg, 1);
  if (align) {
    record_alignment(bss_seg, static_cast<unsigned int>(align));
    frag_align(static_cast<int>(align), 0, 0);
  }
  // A symbol already here gives up its old fragment's claim.
  if (S_GET_SEGMENT(symbolP) == bss_seg) symbol_get_frag(symbolP)->fr_symbol = nullptr;
  symbol_set_frag(symbolP, frag_now);
  char *pfrag = frag_var(rs_org, 1, 1, 0, symbolP, static_cast<offsetT>(size), nullptr);
  *pfrag = 0;
  S_SET_SIZE(symbolP, size);
  S_SET_SEGMENT(symbolP, bss_seg);
  subseg_set(current_seg, current_subseg);
}

symbolS *s_lcomm_internal(int needs_align, symbolS *symbolP, addressT size) {
  offsetT align;
  if (needs_align) {
    align = parse_align(needs_align - 1);
    if (align == -1) return nullptr;
  } else {
    // The alignment follows the size.
    if (size >= 8)
      align = 3;
    else if (size >= 4)
      align = 2;
    else if (size >= 2)
      align = 1;
    else
      align = 0;
  }
  bss_alloc(symbolP, size, static_cast<addressT>(align));
  return symbolP;
}

void s_lcomm(int needs_align) { s_comm_internal(needs_align, s_lcomm_internal); }
void s_lcomm_bytes(int needs_align) { s_comm_internal(needs_align * 2, s_lcomm_internal); }

void s_mri_common(int small) {
  if (!flag_mri) {
    s_comm(0);
    return;
  }
  char *stop = nullptr;
  char stopc = 0;
  stop = mri_comment_field(&stopc);
  SKIP_WHITESPACE();
  char *name = input_line_pointer;
  char *alc = nullptr;
  if (!ISDIGIT(*name)) {
    char c = get_symbol_name(&name);
    name = xstrdup(name);
    restore_line_pointer(c);
  } else {
    // A number joined with the name of a label on the same line.
    do {
      ++input_line_pointer;
    } while (ISDIGIT(*input_line_pointer));
    char c = *input_line_pointer;
    *input_line_pointer = '\0';
    if (line_label != nullptr) {
      alc = concat(name, S_GET_NAME(line_label), nullptr);
      name = alc;
    } else {
      name = xstrdup(name);
    }
    *input_line_pointer = c;
  }
  symbolS *sym = symbol_find_or_make(name);
  free(name);
  if (S_IS_DEFINED(sym) && !S_IS_COMMON(sym)) {
    drob_bad("symbol `%s' is already defined", S_GET_NAME(sym));
    mri_comment_end(stop, stopc);
    return;
  }
  S_SET_EXTERNAL(sym);
  S_SET_SEGMENT(sym, zel_com_section_ptr);
  mri_common_symbol = sym;
  if (*input_line_pointer == ',') {
    input_line_pointer++;
    S_SET_ALIGN(sym, static_cast<valueT>(get_absolute_expression()));
  }
  if (line_label != nullptr) {
    expressionS exp = {};
    exp.X_op = O_symbol;
    exp.X_add_symbol = sym;
    exp.X_add_number = 0;
    symbol_set_value_expression(line_label, &exp);
    symbol_set_frag(line_label, &zero_address_frag);
    S_SET_SEGMENT(line_label, expr_section);
  }
  (void)small;
  mri_comment_end(stop, stopc);
  demand_empty_rest_of_line();
}

// ---------------------------------------------------------------------------
// Symbol attributes.

void s_globl(int ignore) {
  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);
  int c;
  do {
    char *name = read_symbol_name();
    if (name == nullptr) return;
    symbolS *symbolP = symbol_find_or_make(name);
    S_SET_EXTERNAL(symbolP);
    free(name);
    SKIP_WHITESPACE();
    c = *input_line_pointer;
    if (c == ',') {
      input_line_pointer++;
      SKIP_WHITESPACE();
      if (is_end_of_stmt(*input_line_pointer)) c = '\n';
    }
  } while (c == ',');
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

void s_weakref(int ignore) {
  char *name = read_symbol_name();
  if (name == nullptr) return;
  symbolS *symbolP = symbol_find_or_make(name);
  if (S_IS_DEFINED(symbolP) || symbol_equated_p(symbolP)) {
    if (!S_IS_VOLATILE(symbolP)) {
      drob_bad("symbol `%s' is already defined", name);
      goto err_out;
    }
    symbolP = symbol_clone(symbolP, 1);
    S_CLEAR_VOLATILE(symbolP);
  }
  SKIP_WHITESPACE();
  if (*input_line_pointer != ',') {
    drob_bad("expected comma after \"%s\"", name);
    goto err_out;
  }
  input_line_pointer++;
  SKIP_WHITESPACE();
  free(name);
  name = read_symbol_name();
  if (name == nullptr) return;
  {
    symbolS *symbolP2 = symbol_find_noref(name, 1);
    if (symbolP2 == nullptr) symbolP2 = md_undefined_symbol(name);
    if (symbolP2 != nullptr) {
      // The chain of weak references from the target must not lead back.
      symbolS *symp = symbolP2;
      int depth = 0;
      while (S_IS_WEAKREFR(symp) && symp != symbolP && depth++ < 10000) {
        expressionS *expP = symbol_get_value_expression(symp);
        yelm_assert(expP->X_op == O_symbol && expP->X_add_number == 0);
        symp = expP->X_add_symbol;
      }
      if (symp == symbolP) {
        size_t len = strlen(S_GET_NAME(symbolP)) + 1;
        for (symp = symbolP2; symp != symbolP;) {
          len += strlen(S_GET_NAME(symp)) + 4;
          symp = symbol_get_value_expression(symp)->X_add_symbol;
        }
        len += strlen(S_GET_NAME(symbolP)) + 4 + 1;
        char *loop = static_cast<char *>(xmalloc(len));
        char *p = loop;
        p = stpcpy(p, S_GET_NAME(symbolP));
        for (symp = symbolP2; symp != symbolP;) {
          p = stpcpy(stpcpy(p, " => "), S_GET_NAME(symp));
          symp = symbol_get_value_expression(symp)->X_add_symbol;
        }
        p = stpcpy(stpcpy(p, " => "), S_GET_NAME(symbolP));
        drob_bad("%s: would close weakref loop: %s", S_GET_NAME(symbolP), loop);
        free(loop);
        free(name);
        ignore_rest_of_line();
        return;
      }
      // Short-circuit of the loop check: resolution shortens chains.
      symp = symbolP2;
    } else {
      symbolP2 = symbol_find_or_make(name);
      S_SET_WEAKREFD(symbolP2);
    }
    free(name);
    expressionS exp = {};
    exp.X_op = O_symbol;
    exp.X_add_symbol = symbolP2;
    S_SET_SEGMENT(symbolP, undefined_section);
    symbol_set_value_expression(symbolP, &exp);
    symbol_set_frag(symbolP, &zero_address_frag);
    S_SET_WEAKREFR(symbolP);
  }
  demand_empty_rest_of_line();
  return;
err_out:
  ignore_rest_of_line();
  free(name);
}

void s_linkonce(int ignore) {
  flagword type = LINK_ONCE_DISCARD;
  SKIP_WHITESPACE();
  if (!is_end_of_stmt(*input_line_pointer)) {
    char *s;
    char c = get_symbol_name(&s);
    if (strcasecmp(s, "discard") == 0)
      type = LINK_ONCE_DISCARD;
    else if (strcasecmp(s, "one_only") == 0)
      type = LINK_ONCE_ONE_ONLY;
    else if (strcasecmp(s, "same_size") == 0)
      type = LINK_ONCE_SAME_SIZE;
    else if (strcasecmp(s, "same_contents") == 0)
      type = LINK_ONCE_SAME_CONTENTS;
    else
      drob_warn("unrecognized .linkonce type `%s'", s);
    restore_line_pointer(c);
  }
  if ((stdoutput->xvec->section_flags & LINK_ONCE) == 0)
    drob_warn(".linkonce is not supported for this object file format");
  flagword flags = now_seg->flags;
  flags |= LINK_ONCE;
  flags = (flags & ~LINK_DUPLICATES) | type;
  if (!zel_set_section_flags(stdoutput, now_seg, flags))
    drob_bad("zel_set_section_flags: %s", zel_errmsg(zel_get_error()));
  demand_empty_rest_of_line();
}

// ---------------------------------------------------------------------------
// Sections.

void s_text(int ignore) {
  int temp = static_cast<int>(get_absolute_expression());
  subseg_set(text_section, temp);
  demand_empty_rest_of_line();
}

void s_data(int ignore) {
  int temp = static_cast<int>(get_absolute_expression());
  if (flag_readonly_data_in_text)
    subseg_set(text_section, temp + 1000);
  else
    subseg_set(data_section, temp);
  demand_empty_rest_of_line();
}

void s_mri_sect(char *type) {
  drob_bad("MRI mode not supported for this target");
  ignore_rest_of_line();
}

void s_struct(int ignore) {
  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);
  abs_section_offset = static_cast<addressT>(get_absolute_expression());
  obj_elf_section_change_hook();
  subseg_set(absolute_section, 0);
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

// ---------------------------------------------------------------------------
// The logical source position.

void s_app_file_string(char *file, int appfile) { this_format->app_file(file, appfile); }

void s_app_file(int appfile) {
  int length;
  char *s = demand_copy_string(&length);
  if (s == nullptr) return;
  int may_omit = !new_logical_line_flags(s, -1, 1) && appfile;
  demand_empty_rest_of_line();
  if (!may_omit) {
    register_dependency(s);
    s_app_file_string(s, appfile);
  }
}

void s_app_line(int appline) {
  int l;
  SKIP_WHITESPACE();
  if (appline) {
    l = static_cast<int>(get_absolute_expression());
    if (l < 0) {
      drob_warn("line numbers must be positive; line number %d rejected", l);
      ignore_rest_of_line();
      return;
    }
    new_logical_line(nullptr, l - 1);
    demand_empty_rest_of_line();
    return;
  }
  if (!ISDIGIT(*input_line_pointer)) {
    ignore_rest_of_line();
    return;
  }
  char *end;
  errno = 0;
  unsigned long long n = strtoull(input_line_pointer, &end, 10);
  input_line_pointer = end;
  if (n > 2147483648ULL || errno == ERANGE) {
    drob_warn("line numbers must be positive; line number %lld rejected",
              static_cast<long long>(n));
    ignore_rest_of_line();
    return;
  }
  l = static_cast<int>(n - 1);
  SKIP_WHITESPACE();
  if (*input_line_pointer != '"') {
    ignore_rest_of_line();
    return;
  }
  int flags = 0;
  int this_flag;
  int len;
  char *file = demand_copy_string(&len);
  if (file == nullptr) return;
  SKIP_WHITESPACE();
  while (ISDIGIT(*input_line_pointer)) {
    this_flag = static_cast<int>(strtol(input_line_pointer, &end, 10));
    input_line_pointer = end;
    switch (this_flag) {
      case 1:
      case 2:
        if (flags && flags != (1 << this_flag))
          drob_warn("incompatible flag %i in line directive", this_flag);
        else
          flags |= 1 << this_flag;
        break;
      case 3:
      case 4:
        break;
      default:
        drob_warn("unsupported flag %i in line directive", this_flag);
        break;
    }
    SKIP_WHITESPACE();
  }
  if (is_end_of_stmt(*input_line_pointer)) {
    new_logical_line_flags(file, l, flags);
    demand_empty_rest_of_line();
  } else {
    ignore_rest_of_line();
  }
}

// ---------------------------------------------------------------------------
// Inclusion.

void add_include_dir(const char *path) {
  if (include_dir_count == 0) {
    include_dirs = static_cast<const char **>(xmalloc(2 * sizeof(*include_dirs)));
    include_dirs[0] = ".";
    include_dir_count = 2;
  } else {
    include_dir_count++;
    include_dirs =
        static_cast<const char **>(xrealloc(include_dirs, include_dir_count * sizeof(*include_dirs)));
  }
  include_dirs[include_dir_count - 1] = path;
  int i = static_cast<int>(strlen(path));
  if (i > include_dir_maxlen) include_dir_maxlen = i;
}

// A path that names a regular file that can be read.  A directory or FIFO
// would read as an error or block, so it is refused.
static bool readable_regular(const char *path, bool report) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    if (report) drob_bad("can't read %s: not a regular file", path);
    return false;
  }
  FILE *f = fopen(path, "r");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

char *open_include_path(const char *name, bool binary, bool *reported) {
  struct stat st;
  *reported = false;
  // An absolute name is that name, never a search.
  if (name[0] == '/') {
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
      drob_bad("can't read %s: not a regular file", name);
      *reported = true;
      return nullptr;
    }
    return xstrdup(name);
  }
  if (binary && readable_regular(name, false)) return xstrdup(name);
  for (int i = 0; i < include_dir_count; i++) {
    char *path = concat(include_dirs[i], "/", name, nullptr);
    if (readable_regular(path, false)) return path;
    free(path);
  }
  if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    drob_bad("can't read %s: not a regular file", name);
    *reported = true;
    return nullptr;
  }
  if (binary && !readable_regular(name, false)) return nullptr;
  return xstrdup(name);
}

void s_include(int arg) {
  int i;
  char *filename = demand_copy_string(&i);
  if (filename == nullptr) return;
  demand_empty_rest_of_line();
  if (input_scrub_include_depth() >= MAX_INCLUDE_DEPTH) {
    drob_bad(".include files nested too deeply (%d)", MAX_INCLUDE_DEPTH);
    return;
  }
  bool reported;
  char *path = open_include_path(filename, false, &reported);
  if (path == nullptr) return;
  register_dependency(path);
  // The name lives as long as messages can name it.
  const char *kept = notes_strdup(path);
  free(path);
  input_scrub_include_file(kept, input_line_pointer);
  buffer_limit = input_scrub_next_buffer(&input_line_pointer);
}

// ---------------------------------------------------------------------------
// Control.

void s_err(int ignore) {
  drob_bad(".err encountered");
  demand_empty_rest_of_line();
}

void s_errwarn(int err) {
  int len;
  const char *msg;
  SKIP_WHITESPACE();
  if (is_end_of_stmt(*input_line_pointer)) {
    msg = err ? ".error directive invoked in source file"
              : ".warning directive invoked in source file";
  } else {
    if (*input_line_pointer != '"') {
      drob_bad("%s argument must be a string", err ? ".error" : ".warning");
      ignore_rest_of_line();
      return;
    }
    msg = demand_copy_C_string(&len);
    if (msg == nullptr) return;
  }
  if (err)
    drob_bad("%s", msg);
  else
    drob_warn("%s", msg);
  demand_empty_rest_of_line();
}

void s_fail(int ignore) {
  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);
  offsetT temp = get_absolute_expression();
  if (temp >= 500)
    drob_warn(".fail %ld encountered", static_cast<long>(temp));
  else
    drob_bad(".fail %ld encountered", static_cast<long>(temp));
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

void s_print(int ignore) {
  int len;
  char *s = demand_copy_C_string(&len);
  if (s != nullptr) printf("%s\n", s);
  demand_empty_rest_of_line();
}

void s_abort(int ignore) { drob_fatal(".abort detected.  Abandoning ship."); }

void s_end(int ignore) {
  if (flag_mri) {
    SKIP_WHITESPACE();
    if (!is_end_of_stmt(*input_line_pointer) && *input_line_pointer != '*' &&
        *input_line_pointer != '!')
      drob_warn("start address not supported");
  }
}

void s_ignore(int arg) { ignore_rest_of_line(); }

void s_mri(int ignore) {
  int on = static_cast<int>(get_absolute_expression());
  flag_mri = on != 0;
  if (on) lex_type[static_cast<unsigned char>('?')] = LEX_NAME | LEX_BEGIN_NAME;
  macro_mri_mode(flag_mri);
  expr_set_precedence();
  demand_empty_rest_of_line();
}

static char *current_name;
static char *current_label;

void s_func(int end_p) {
  if (end_p) {
    if (current_name == nullptr) {
      drob_bad("missing .func");
      ignore_rest_of_line();
      return;
    }
    if (debug_type == DEBUG_STABS) stabs_generate_asm_endfunc(current_name, current_label);
    current_name = current_label = nullptr;
  } else {
    if (current_name != nullptr) {
      drob_bad(".endfunc missing for previous .func");
      ignore_rest_of_line();
      return;
    }
    char *name;
    char delim1 = get_symbol_name(&name);
    name = xstrdup(name);
    *input_line_pointer = delim1;
    SKIP_WHITESPACE();
    char *label;
    if (*input_line_pointer != ',') {
      // ELF names symbols without a leading character.
      label = xstrdup(name);
    } else {
      ++input_line_pointer;
      SKIP_WHITESPACE();
      char delim2 = get_symbol_name(&label);
      label = xstrdup(label);
      restore_line_pointer(delim2);
    }
    if (debug_type == DEBUG_STABS) stabs_generate_asm_func(name, label);
    current_name = name;
    current_label = label;
  }
  demand_empty_rest_of_line();
}

void s_reloc(int ignore) {
  struct reloc_list *reloc = static_cast<struct reloc_list *>(notes_calloc(1, sizeof(*reloc)));
  expressionS exp;
  char *r_name;
  char c;
  static const struct {
    const char *name;
    zel_reloc_code_real_type code;
  } generic_relocs[] = {
      {"NONE", ZEL_RELOC_NONE}, {"8", ZEL_RELOC_8}, {"16", ZEL_RELOC_16},
      {"32", ZEL_RELOC_32},     {"64", ZEL_RELOC_64},
  };

  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  expression(&exp);
  switch (exp.X_op) {
    case O_illegal:
    case O_absent:
    case O_big:
    case O_register:
      drob_bad("missing or bad offset expression");
      goto err_out;
    case O_constant:
      exp.X_add_symbol = section_symbol(now_seg);
      exp.X_op = O_symbol;
      [[fallthrough]];
    case O_symbol:
      if (exp.X_add_number == 0) {
        reloc->u.a.offset_sym = exp.X_add_symbol;
        break;
      }
      [[fallthrough]];
    default:
      reloc->u.a.offset_sym = make_expr_symbol(&exp);
      break;
  }

  SKIP_WHITESPACE();
  if (*input_line_pointer != ',') {
    drob_bad("missing reloc type");
    goto err_out;
  }
  ++input_line_pointer;
  SKIP_WHITESPACE();
  c = get_symbol_name(&r_name);
  if (strncasecmp(r_name, "ZEL_RELOC_", 10) == 0) {
    reloc->u.a.howto = nullptr;
    for (const auto &g : generic_relocs)
      if (strcasecmp(r_name + 10, g.name) == 0) {
        reloc->u.a.howto = zel_reloc_type_lookup(stdoutput, g.code);
        break;
      }
  } else {
    reloc->u.a.howto = zel_reloc_name_lookup(stdoutput, r_name);
  }
  *input_line_pointer = c;
  if (reloc->u.a.howto == nullptr) {
    drob_bad("unrecognized reloc type");
    goto err_out;
  }

  exp.X_op = O_absent;
  SKIP_WHITESPACE();
  if (*input_line_pointer == ',') {
    ++input_line_pointer;
    expression(&exp);
  }
  switch (exp.X_op) {
    case O_illegal:
    case O_big:
    case O_register:
      drob_bad("bad reloc expression");
    err_out:
      ignore_rest_of_line();
      if (flag_mri) mri_comment_end(stop, stopc);
      return;
    case O_absent:
      reloc->u.a.sym = nullptr;
      reloc->u.a.addend = 0;
      break;
    case O_constant:
      reloc->u.a.sym = nullptr;
      reloc->u.a.addend = static_cast<valueT>(exp.X_add_number);
      break;
    case O_symbol:
      reloc->u.a.sym = exp.X_add_symbol;
      reloc->u.a.addend = static_cast<valueT>(exp.X_add_number);
      break;
    default:
      reloc->u.a.sym = make_expr_symbol(&exp);
      reloc->u.a.addend = 0;
      break;
  }

  reloc->file = drob_where(&reloc->line);
  reloc->next = reloc_list;
  reloc_list = reloc;

  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

// ---------------------------------------------------------------------------
// Repetition and macros.

void do_repeat(size_t count, const char *start, const char *end) {
  sb one;
  sb_new(&one);
  if (!buffer_and_nest(start, end, &one, get_non_macro_line_sb)) {
    drob_bad("%s without %s", start, end);
    sb_kill(&one);
    return;
  }
  // One copy is kept and read again, count times: the memory is that of
  // one copy, whatever the count.
  input_scrub_include_sb_repeat(&one, input_line_pointer, count);
  sb_kill(&one);
  buffer_limit = input_scrub_next_buffer(&input_line_pointer);
}

void s_rept(int ignore) {
  offsetT count = get_absolute_expression();
  do_repeat(count > 0 ? static_cast<size_t>(count) : 0, "REPT", "ENDR");
}

void s_irp(int irpc) {
  sb s;
  sb out;
  const char *file;
  unsigned int line;
  file = drob_where(&line);
  char *eol = find_end_of_line(input_line_pointer, 0);
  sb_build(&s, static_cast<size_t>(eol - input_line_pointer));
  sb_add_buffer(&s, input_line_pointer, static_cast<size_t>(eol - input_line_pointer));
  input_line_pointer = eol;
  sb_new(&out);
  const char *err = expand_irp(irpc, 0, &s, &out, get_non_macro_line_sb);
  if (err != nullptr) drob_bad_where(file, line, "%s", err);
  sb_kill(&s);
  input_scrub_include_sb(&out, input_line_pointer, 1);
  sb_kill(&out);
  buffer_limit = input_scrub_next_buffer(&input_line_pointer);
}

void s_macro(int ignore) {
  const char *file;
  unsigned int line;
  file = drob_where(&line);
  char *eol = find_end_of_line(input_line_pointer, 0);
  sb s;
  sb_build(&s, static_cast<size_t>(eol - input_line_pointer));
  sb_add_buffer(&s, input_line_pointer, static_cast<size_t>(eol - input_line_pointer));
  input_line_pointer = eol;

  sb label;
  if (line_label != nullptr) {
    sb_new(&label);
    sb_add_string(&label, S_GET_NAME(line_label));
  } else {
    sb_new(&label);
  }
  const char *name = nullptr;
  const char *err = define_macro(0, &s, &label, get_macro_line_sb, file, line, &name);
  if (err != nullptr)
    drob_bad_where(file, line, err, name);
  else {
    if (line_label != nullptr) {
      S_SET_SEGMENT(line_label, absolute_section);
      S_SET_VALUE(line_label, 0);
      symbol_set_frag(line_label, &zero_address_frag);
    }
    if (name != nullptr && name[0] == '.' && pseudo_op_exists(name + 1))
      drob_warn("attempt to redefine pseudo-op `%s' ignored", name);
  }
  sb_kill(&s);
  sb_kill(&label);
}

void s_mexit(int ignore) {
  if (macro_nest) {
    cond_exit_macro(macro_nest);
    buffer_limit = input_scrub_next_buffer(&input_line_pointer);
  } else {
    drob_warn("ignoring macro exit outside a macro definition.");
  }
}

void s_purgem(int ignore) {
  if (is_it_end_of_statement()) {
    demand_empty_rest_of_line();
    return;
  }
  char c;
  do {
    char *name;
    SKIP_WHITESPACE();
    c = get_symbol_name(&name);
    delete_macro(name);
    *input_line_pointer = c;
    SKIP_WHITESPACE();
  } while (*input_line_pointer++ == ',');
  --input_line_pointer;
  demand_empty_rest_of_line();
}

void s_bad_end(int endr) {
  drob_warn(".end%c encountered without preceding %s", endr ? 'r' : 'm',
            endr ? ".rept, .irp, or .irpc" : ".macro");
  demand_empty_rest_of_line();
}

void s_altmacro(int on) { macro_set_alternate(on); }
