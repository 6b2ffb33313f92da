// Conditional assembly: the `.if` family, `.else`, `.elseif`, `.endif`,
// and the question the read loop asks of every statement, whether it is
// skipped.  Open conditionals form a stack, newest on top.

#include <cctype>
#include <cstring>

#include "as.h"

namespace {

struct file_line {
  const char *file;
  unsigned int line;
};

struct conditional_frame {
  file_line if_file_line;
  file_line else_file_line;
  conditional_frame *previous_cframe;
  int else_seen;
  int ignoring;
  int dead_tree;
  int macro_nest;
};

conditional_frame *current_cframe;

void initialize_cframe(conditional_frame *cframe) {
  std::memset(cframe, 0, sizeof *cframe);
  cframe->if_file_line.file = drob_where(&cframe->if_file_line.line);
  cframe->previous_cframe = current_cframe;
  cframe->dead_tree = current_cframe != nullptr && current_cframe->ignoring;
  cframe->macro_nest = macro_nest;
}

void push_cframe(const conditional_frame &cframe) {
  conditional_frame *frame =
      static_cast<conditional_frame *>(obstack_alloc(&cond_obstack, sizeof cframe));
  *frame = cframe;
  current_cframe = frame;
}

// The frame above a popped one is always gone already, so the obstack can
// give back everything from the popped frame upwards.
void pop_cframe(void) {
  conditional_frame *frame = current_cframe;
  current_cframe = frame->previous_cframe;
  obstack_free(&cond_obstack, frame);
}

bool enclosing_ignoring(const conditional_frame *cframe) {
  return cframe->previous_cframe != nullptr && cframe->previous_cframe->ignoring;
}

// Tells the listing to stop after this line when a false branch begins
// below a frame that is not skipping.
void listing_after_open(const conditional_frame *cframe) {
  if ((listing & LISTING_NOCOND) && cframe->ignoring && !enclosing_ignoring(cframe))
    listing_list(2);
}

// The condition of .if and .elseif: the expression module's comparison
// operator ARG applied to VALUE and 0.
bool compare_with_zero(int arg, offsetT value) {
  switch ((operatorT)arg) {
    case O_eq: return value == 0;
    case O_ne: return value != 0;
    case O_lt: return value < 0;
    case O_le: return value <= 0;
    case O_ge: return value >= 0;
    case O_gt: return value > 0;
    default: yelm_abort();
  }
}

// Opens the frame of .ifc, .ifnc, .ifeqs or .ifnes: taken when the strings'
// equality EQUAL is what ARG asks for (0: equal, 1: different).
void push_string_comparison(bool equal, int arg) {
  conditional_frame cframe;
  initialize_cframe(&cframe);
  cframe.ignoring = cframe.dead_tree || !((equal ? 1 : 0) ^ arg);
  push_cframe(cframe);
  listing_after_open(current_cframe);
}

void report_previous(const conditional_frame *cframe) {
  drob_bad_where(cframe->else_file_line.file, cframe->else_file_line.line,
                 "here is the previous \".else\"");
  drob_bad_where(cframe->if_file_line.file, cframe->if_file_line.line,
                 "here is the previous \".if\"");
}

// Reads an MRI-style string for .ifc: either an apostrophe-quoted string
// (doubled apostrophes collapsed in place, both quotes kept) or text up to
// TERMINATOR (a comma, or the end of the statement for the second string)
// without trailing blanks.
char *get_mri_string(int terminator, int *len) {
  SKIP_WHITESPACE();
  char *s = input_line_pointer;
  char *ret = s;
  if (*input_line_pointer != '\'') {
    while (!is_end_of_stmt(*input_line_pointer) && *input_line_pointer != terminator)
      ++input_line_pointer;
    char *end = input_line_pointer;
    while (end > s && (end[-1] == ' ' || end[-1] == '\t')) --end;
    *len = (int)(end - ret);
    return ret;
  }
  // Quoted: copy in place, collapsing doubled apostrophes.
  *s++ = *input_line_pointer++;
  while (!is_end_of_stmt(*input_line_pointer)) {
    *s++ = *input_line_pointer++;
    if (s[-1] == '\'') {
      if (*input_line_pointer != '\'') break;
      ++input_line_pointer;
    }
  }
  while (s[-1] == ' ' || s[-1] == '\t') --s;
  *len = (int)(s - ret);
  return ret;
}

}  // namespace

void s_if(int arg) {
  expressionS operand;
  conditional_frame cframe;
  char *stop = nullptr;
  char stopc = 0;

  if (flag_mri) stop = mri_comment_field(&stopc);

  SKIP_WHITESPACE();
  if (current_cframe != nullptr && current_cframe->ignoring) {
    operand.X_add_number = 0;
    while (!is_end_of_stmt(*input_line_pointer)) ++input_line_pointer;
  } else {
    expression_and_evaluate(&operand);
    if (operand.X_op != O_constant) drob_bad("non-constant expression in \".if\" statement");
  }

  const bool t = compare_with_zero(arg, operand.X_add_number);

  initialize_cframe(&cframe);
  cframe.ignoring = cframe.dead_tree || !t;
  push_cframe(cframe);
  listing_after_open(current_cframe);

  if (flag_mri) mri_comment_end(stop, stopc);
  demand_empty_rest_of_line();
}

void s_ifdef(int test_defined) {
  // test_defined is 0 for .ifdef and 1 for .ifndef.
  conditional_frame cframe;
  SKIP_WHITESPACE();
  if (!is_name_beginner(*input_line_pointer) && *input_line_pointer != '"') {
    drob_bad("invalid identifier for \".ifdef\"");
    ignore_rest_of_line();
    return;
  }

  char *name;
  char c = get_symbol_name(&name);
  symbolS *symbolP = symbol_find(name);
  restore_line_pointer(c);

  initialize_cframe(&cframe);
  if (cframe.dead_tree) {
    cframe.ignoring = 1;
  } else {
    const bool is_defined = symbolP != nullptr &&
                            (S_IS_DEFINED(symbolP) || symbol_equated_p(symbolP)) &&
                            S_GET_SEGMENT(symbolP) != reg_section;
    cframe.ignoring = !(test_defined ^ is_defined);
  }
  push_cframe(cframe);
  listing_after_open(current_cframe);
  demand_empty_rest_of_line();
}

void s_ifb(int test_blank) {
  conditional_frame cframe;
  initialize_cframe(&cframe);
  if (cframe.dead_tree) {
    cframe.ignoring = 1;
  } else {
    SKIP_WHITESPACE();
    const int is_eol = is_end_of_stmt(*input_line_pointer);
    cframe.ignoring = (test_blank == !is_eol);
  }
  push_cframe(cframe);
  listing_after_open(current_cframe);
  ignore_rest_of_line();
}

void s_ifc(int arg) {
  char *stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  int len1, len2;
  char *s1 = get_mri_string(',', &len1);
  if (*input_line_pointer != ',') {
    drob_bad("bad format for ifc or ifnc");
  } else {
    ++input_line_pointer;
  }
  char *s2 = get_mri_string(';', &len2);
  push_string_comparison(len1 == len2 && std::memcmp(s1, s2, len1) == 0, arg);

  if (flag_mri) mri_comment_end(stop, stopc);
  demand_empty_rest_of_line();
}

void s_ifeqs(int arg) {
  int len1, len2;
  char *s1 = demand_copy_C_string(&len1);
  SKIP_WHITESPACE();
  if (s1 == nullptr || *input_line_pointer != ',') {
    drob_bad(".ifeqs syntax error");
    ignore_rest_of_line();
    return;
  }
  ++input_line_pointer;
  char *s2 = demand_copy_C_string(&len2);
  if (s2 == nullptr) {
    drob_bad(".ifeqs syntax error");
    ignore_rest_of_line();
    return;
  }
  push_string_comparison(len1 == len2 && std::memcmp(s1, s2, len1) == 0, arg);
  demand_empty_rest_of_line();
}

void s_elseif(int arg) {
  if (current_cframe == nullptr) {
    drob_bad("\".elseif\" without matching \".if\"");
  } else if (current_cframe->else_seen) {
    drob_bad("\".elseif\" after \".else\"");
    report_previous(current_cframe);
  } else {
    current_cframe->else_file_line.file = drob_where(&current_cframe->else_file_line.line);
    current_cframe->dead_tree |= !current_cframe->ignoring;
    current_cframe->ignoring = current_cframe->dead_tree;
  }

  if (current_cframe == nullptr || current_cframe->ignoring) {
    while (!is_end_of_stmt(*input_line_pointer)) ++input_line_pointer;
    if (current_cframe == nullptr) return;
  } else {
    expressionS operand;
    SKIP_WHITESPACE();
    expression_and_evaluate(&operand);
    if (operand.X_op != O_constant) drob_bad("non-constant expression in \".elseif\" statement");
    const bool t = compare_with_zero(arg, operand.X_add_number);
    current_cframe->ignoring = current_cframe->dead_tree || !t;
  }

  if ((listing & LISTING_NOCOND) && !enclosing_ignoring(current_cframe))
    listing_list(current_cframe->ignoring ? 2 : 1);
  demand_empty_rest_of_line();
}

void s_endif(int arg) {
  if (current_cframe == nullptr) {
    drob_bad("\".endif\" without \".if\"");
  } else {
    if ((listing & LISTING_NOCOND) && current_cframe->ignoring &&
        !enclosing_ignoring(current_cframe))
      listing_list(1);
    pop_cframe();
  }
  if (flag_mri) {
    while (!is_end_of_stmt(*input_line_pointer)) ++input_line_pointer;
  }
  demand_empty_rest_of_line();
}

void s_else(int arg) {
  if (current_cframe == nullptr) {
    drob_bad("\".else\" without matching \".if\"");
  } else if (current_cframe->else_seen) {
    drob_bad("duplicate \".else\"");
    report_previous(current_cframe);
  } else {
    current_cframe->else_file_line.file = drob_where(&current_cframe->else_file_line.line);
    current_cframe->ignoring = current_cframe->dead_tree | !current_cframe->ignoring;
    if ((listing & LISTING_NOCOND) && !enclosing_ignoring(current_cframe))
      listing_list(current_cframe->ignoring ? 2 : 1);
    current_cframe->else_seen = 1;
  }
  if (flag_mri) {
    while (!is_end_of_stmt(*input_line_pointer)) ++input_line_pointer;
  }
  demand_empty_rest_of_line();
}

int ignore_input(void) {
  char *s = input_line_pointer;
  if (s[-1] == '.') {
    if (strncasecmp(s, "if", 2) == 0 || strncasecmp(s, "endif", 5) == 0 ||
        strncasecmp(s, "else", 4) == 0 || strncasecmp(s, "endc", 4) == 0)
      return 0;
  }
  return current_cframe != nullptr && current_cframe->ignoring;
}

void cond_finish_check(int nest) {
  if (current_cframe != nullptr && current_cframe->macro_nest >= nest) {
    if (nest >= 0)
      drob_bad("end of macro inside conditional");
    else
      drob_bad("end of file inside conditional");
    drob_bad_where(current_cframe->if_file_line.file, current_cframe->if_file_line.line,
                   "here is the start of the unterminated conditional");
    if (current_cframe->else_seen)
      drob_bad_where(current_cframe->else_file_line.file, current_cframe->else_file_line.line,
                     "here is the \"else\" of the unterminated conditional");
  }
}

void cond_exit_macro(int nest) {
  while (current_cframe != nullptr && current_cframe->macro_nest >= nest) pop_cframe();
}
