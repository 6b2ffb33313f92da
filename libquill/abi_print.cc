// Current-ABI printer: writes a demangle_component tree as C++ (or Java)
// text through a callback, in chunks of a fixed buffer.
#include <cstdlib>
#include <cstring>

#include "abi_demangle.h"

namespace {

using dc_t = demangle_component;

constexpr size_t D_PRINT_BUFFER_LENGTH = 256;
// One place stays free for the terminating NUL of each chunk.
constexpr size_t D_PRINT_CHUNK = D_PRINT_BUFFER_LENGTH - 1;
// Qualifiers a typed name or an array type may stack up.
constexpr int D_MAX_STACKED_MODIFIERS = 4;

struct d_print_template {
  d_print_template *next;
  const dc_t *template_decl;
};

struct d_print_mod {
  d_print_mod *next;
  const dc_t *mod;
  int printed;
  d_print_template *templates;
};

// The printing function of the same name shadows the type below.
using d_print_mod_entry = d_print_mod;

struct d_component_stack {
  const dc_t *dc;
  const d_component_stack *parent;
};

struct d_saved_scope {
  const dc_t *container;
  d_print_template *templates;
};

struct d_print_info {
  char buf[D_PRINT_BUFFER_LENGTH];
  size_t len;
  char last_char;
  demangle_callbackref callback;
  void *opaque;
  d_print_template *templates;
  d_print_mod_entry *modifiers;
  int demangle_failure;
  int pack_index;
  unsigned long flush_count;
  const d_component_stack *component_stack;
  d_saved_scope *saved_scopes;
  int next_saved_scope;
  int num_saved_scopes;
  d_print_template *copy_templates;
  int next_copy_template;
  int num_copy_templates;
  const dc_t *current_template;
  // Guards against crafted trees: nesting, node visits and output size.
  int recursion_depth;
  size_t work;
  size_t output;
};

// ---------------------------------------------------------------------------
// Output.

void d_print_error(d_print_info *dpi) { dpi->demangle_failure = 1; }

bool d_print_saw_error(const d_print_info *dpi) { return dpi->demangle_failure != 0; }

void d_print_flush(d_print_info *dpi) {
  dpi->buf[dpi->len] = '\0';
  dpi->callback(dpi->buf, dpi->len, dpi->opaque);
  dpi->len = 0;
  dpi->flush_count++;
}

void d_append_char(d_print_info *dpi, char c) {
  if (d_print_saw_error(dpi)) return;
  if (++dpi->output > DEMANGLE_MAX_PRINT_OUTPUT) {
    d_print_error(dpi);
    return;
  }
  if (dpi->len == D_PRINT_CHUNK) d_print_flush(dpi);
  dpi->buf[dpi->len++] = c;
  dpi->last_char = c;
}

void d_append_buffer(d_print_info *dpi, const char *s, size_t l) {
  for (size_t i = 0; i < l; ++i) d_append_char(dpi, s[i]);
}

void d_append_string(d_print_info *dpi, const char *s) { d_append_buffer(dpi, s, std::strlen(s)); }

void d_append_num(d_print_info *dpi, long long value) {
  char digits[24];
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
  unsigned long long rest = magnitude;
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) d_append_char(dpi, '-');
  while (n > 0) d_append_char(dpi, digits[--n]);
}

char d_last_char(const d_print_info *dpi) { return dpi->last_char; }

// ---------------------------------------------------------------------------
// Counting the scopes that reference collapsing may save.

void d_count_templates_scopes(d_print_info *dpi, int *num_templates, int *num_scopes,
                              const dc_t *dc, int depth) {
  if (dc == nullptr || d_print_saw_error(dpi)) return;
  if (depth > DEMANGLE_MAX_RECURSION || ++dpi->work > DEMANGLE_MAX_PRINT_WORK) {
    d_print_error(dpi);
    return;
  }
  switch (dc->type) {
    case DEMANGLE_COMPONENT_NAME:
    case DEMANGLE_COMPONENT_TEMPLATE_PARAM:
    case DEMANGLE_COMPONENT_FUNCTION_PARAM:
    case DEMANGLE_COMPONENT_SUB_STD:
    case DEMANGLE_COMPONENT_BUILTIN_TYPE:
    case DEMANGLE_COMPONENT_OPERATOR:
    case DEMANGLE_COMPONENT_CHARACTER:
    case DEMANGLE_COMPONENT_NUMBER:
    case DEMANGLE_COMPONENT_UNNAMED_TYPE: return;
    case DEMANGLE_COMPONENT_TEMPLATE: ++*num_templates; break;
    case DEMANGLE_COMPONENT_REFERENCE:
    case DEMANGLE_COMPONENT_RVALUE_REFERENCE:
      if (dc->u.s_binary.left != nullptr &&
          dc->u.s_binary.left->type == DEMANGLE_COMPONENT_TEMPLATE_PARAM)
        ++*num_scopes;
      break;
    case DEMANGLE_COMPONENT_CTOR:
      d_count_templates_scopes(dpi, num_templates, num_scopes, dc->u.s_ctor.name, depth + 1);
      return;
    case DEMANGLE_COMPONENT_DTOR:
      d_count_templates_scopes(dpi, num_templates, num_scopes, dc->u.s_dtor.name, depth + 1);
      return;
    case DEMANGLE_COMPONENT_EXTENDED_OPERATOR:
      d_count_templates_scopes(dpi, num_templates, num_scopes, dc->u.s_extended_operator.name,
                               depth + 1);
      return;
    case DEMANGLE_COMPONENT_FIXED_TYPE:
      d_count_templates_scopes(dpi, num_templates, num_scopes, dc->u.s_fixed.length, depth + 1);
      return;
    case DEMANGLE_COMPONENT_GLOBAL_CONSTRUCTORS:
    case DEMANGLE_COMPONENT_GLOBAL_DESTRUCTORS:
      d_count_templates_scopes(dpi, num_templates, num_scopes, dc->u.s_binary.left, depth + 1);
      return;
    case DEMANGLE_COMPONENT_LAMBDA:
    case DEMANGLE_COMPONENT_DEFAULT_ARG:
      d_count_templates_scopes(dpi, num_templates, num_scopes, dc->u.s_unary_num.sub, depth + 1);
      return;
    default:
      if (dc->type > DEMANGLE_COMPONENT_CLONE) return;
      break;
  }
  d_count_templates_scopes(dpi, num_templates, num_scopes, dc->u.s_binary.left, depth + 1);
  d_count_templates_scopes(dpi, num_templates, num_scopes, dc->u.s_binary.right, depth + 1);
}

// Sets up the state and the scope arrays; false when they cannot be had.
bool d_print_init(d_print_info *dpi, demangle_callbackref callback, void *opaque, const dc_t *dc) {
  dpi->len = 0;
  dpi->last_char = '\0';
  dpi->templates = nullptr;
  dpi->modifiers = nullptr;
  dpi->pack_index = 0;
  dpi->flush_count = 0;
  dpi->callback = callback;
  dpi->opaque = opaque;
  dpi->demangle_failure = 0;
  dpi->component_stack = nullptr;
  dpi->saved_scopes = nullptr;
  dpi->next_saved_scope = 0;
  dpi->num_saved_scopes = 0;
  dpi->copy_templates = nullptr;
  dpi->next_copy_template = 0;
  dpi->num_copy_templates = 0;
  dpi->current_template = nullptr;
  dpi->recursion_depth = 0;
  dpi->work = 0;
  dpi->output = 0;

  int num_templates = 0;
  int num_scopes = 0;
  d_count_templates_scopes(dpi, &num_templates, &num_scopes, dc, 0);
  if (d_print_saw_error(dpi)) return true;  // the print fails at once
  dpi->work = 0;

  if (num_scopes > 0) {
    dpi->saved_scopes = static_cast<d_saved_scope *>(
        std::malloc(sizeof(d_saved_scope) * static_cast<size_t>(num_scopes)));
    if (dpi->saved_scopes == nullptr) return false;
    dpi->num_saved_scopes = num_scopes;
    // The product grows with the square of the name; past the cap an
    // exhausted pool fails the print like any other malformed tree.
    size_t copies = static_cast<size_t>(num_templates) * static_cast<size_t>(num_scopes);
    if (copies > DEMANGLE_MAX_COPY_TEMPLATES) copies = DEMANGLE_MAX_COPY_TEMPLATES;
    if (copies > 0) {
      dpi->copy_templates =
          static_cast<d_print_template *>(std::malloc(sizeof(d_print_template) * copies));
      if (dpi->copy_templates == nullptr) {
        std::free(dpi->saved_scopes);
        dpi->saved_scopes = nullptr;
        return false;
      }
      dpi->num_copy_templates = static_cast<int>(copies);
    }
  }
  return true;
}

void d_print_release(d_print_info *dpi) {
  std::free(dpi->saved_scopes);
  std::free(dpi->copy_templates);
  dpi->saved_scopes = nullptr;
  dpi->copy_templates = nullptr;
}

// ---------------------------------------------------------------------------
// Printing.

void d_print_comp(d_print_info *dpi, int options, const dc_t *dc);
void d_print_mod_list(d_print_info *dpi, int options, d_print_mod_entry *mods, int suffix);
void d_print_mod(d_print_info *dpi, int options, const dc_t *mod);
void d_print_function_type(d_print_info *dpi, int options, const dc_t *dc, d_print_mod_entry *mods);
void d_print_array_type(d_print_info *dpi, int options, const dc_t *dc, d_print_mod_entry *mods);

bool is_java(int options) { return (options & DEMANGLE_JAVA) != 0; }

const dc_t *d_left(const dc_t *dc) { return dc->u.s_binary.left; }
const dc_t *d_right(const dc_t *dc) { return dc->u.s_binary.right; }

const dc_t *d_index_template_argument(const dc_t *args, int i) {
  for (const dc_t *a = args; a != nullptr; a = d_right(a)) {
    if (a->type != DEMANGLE_COMPONENT_TEMPLATE_ARGLIST) return nullptr;
    if (i <= 0) return d_left(a);
    --i;
  }
  return nullptr;
}

const dc_t *d_lookup_template_argument(d_print_info *dpi, const dc_t *dc) {
  if (dpi->templates == nullptr) {
    d_print_error(dpi);
    return nullptr;
  }
  long long index = dc->u.s_number.number;
  for (const dc_t *a = d_right(dpi->templates->template_decl); a != nullptr; a = d_right(a)) {
    if (a->type != DEMANGLE_COMPONENT_TEMPLATE_ARGLIST) {
      d_print_error(dpi);
      return nullptr;
    }
    if (index <= 0) return d_left(a);
    --index;
  }
  d_print_error(dpi);
  return nullptr;
}

// The argument a template parameter stands for, with packs indexed.
const dc_t *d_resolve_template_param(d_print_info *dpi, const dc_t *param) {
  const dc_t *a = d_lookup_template_argument(dpi, param);
  if (a != nullptr && a->type == DEMANGLE_COMPONENT_TEMPLATE_ARGLIST)
    a = d_index_template_argument(a, dpi->pack_index);
  if (a == nullptr) d_print_error(dpi);
  return a;
}

const dc_t *d_find_pack(d_print_info *dpi, const dc_t *dc, int depth) {
  if (dc == nullptr || d_print_saw_error(dpi)) return nullptr;
  if (depth > DEMANGLE_MAX_RECURSION || ++dpi->work > DEMANGLE_MAX_PRINT_WORK) {
    d_print_error(dpi);
    return nullptr;
  }
  switch (dc->type) {
    case DEMANGLE_COMPONENT_TEMPLATE_PARAM: {
      const dc_t *a = d_lookup_template_argument(dpi, dc);
      if (a != nullptr && a->type == DEMANGLE_COMPONENT_TEMPLATE_ARGLIST) return a;
      return nullptr;
    }
    case DEMANGLE_COMPONENT_PACK_EXPANSION:
    case DEMANGLE_COMPONENT_LAMBDA:
    case DEMANGLE_COMPONENT_NAME:
    case DEMANGLE_COMPONENT_TAGGED_NAME:
    case DEMANGLE_COMPONENT_OPERATOR:
    case DEMANGLE_COMPONENT_BUILTIN_TYPE:
    case DEMANGLE_COMPONENT_SUB_STD:
    case DEMANGLE_COMPONENT_CHARACTER:
    case DEMANGLE_COMPONENT_FUNCTION_PARAM:
    case DEMANGLE_COMPONENT_UNNAMED_TYPE:
    case DEMANGLE_COMPONENT_FIXED_TYPE:
    case DEMANGLE_COMPONENT_DEFAULT_ARG:
    case DEMANGLE_COMPONENT_NUMBER: return nullptr;
    case DEMANGLE_COMPONENT_EXTENDED_OPERATOR:
      return d_find_pack(dpi, dc->u.s_extended_operator.name, depth + 1);
    case DEMANGLE_COMPONENT_CTOR: return d_find_pack(dpi, dc->u.s_ctor.name, depth + 1);
    case DEMANGLE_COMPONENT_DTOR: return d_find_pack(dpi, dc->u.s_dtor.name, depth + 1);
    default: {
      if (dc->type > DEMANGLE_COMPONENT_CLONE) return nullptr;
      const dc_t *a = d_find_pack(dpi, d_left(dc), depth + 1);
      if (a != nullptr) return a;
      return d_find_pack(dpi, d_right(dc), depth + 1);
    }
  }
}

int d_pack_length(const dc_t *dc) {
  int count = 0;
  while (dc != nullptr && dc->type == DEMANGLE_COMPONENT_TEMPLATE_ARGLIST &&
         d_left(dc) != nullptr) {
    ++count;
    dc = d_right(dc);
  }
  return count;
}

void d_print_subexpr(d_print_info *dpi, int options, const dc_t *dc) {
  const bool simple = dc != nullptr && (dc->type == DEMANGLE_COMPONENT_NAME ||
                                        dc->type == DEMANGLE_COMPONENT_QUAL_NAME ||
                                        dc->type == DEMANGLE_COMPONENT_INITIALIZER_LIST ||
                                        dc->type == DEMANGLE_COMPONENT_FUNCTION_PARAM);
  if (!simple) d_append_char(dpi, '(');
  d_print_comp(dpi, options, dc);
  if (!simple) d_append_char(dpi, ')');
}

d_saved_scope *d_get_saved_scope(d_print_info *dpi, const dc_t *container) {
  for (int i = 0; i < dpi->next_saved_scope; ++i)
    if (dpi->saved_scopes[i].container == container) return &dpi->saved_scopes[i];
  return nullptr;
}

void d_save_scope(d_print_info *dpi, const dc_t *container) {
  if (dpi->next_saved_scope >= dpi->num_saved_scopes) {
    d_print_error(dpi);
    return;
  }
  d_saved_scope *scope = &dpi->saved_scopes[dpi->next_saved_scope++];
  scope->container = container;
  scope->templates = nullptr;
  d_print_template **link = &scope->templates;
  for (const d_print_template *src = dpi->templates; src != nullptr; src = src->next) {
    if (dpi->next_copy_template >= dpi->num_copy_templates) {
      d_print_error(dpi);
      return;
    }
    d_print_template *copy = &dpi->copy_templates[dpi->next_copy_template++];
    copy->template_decl = src->template_decl;
    copy->next = nullptr;
    *link = copy;
    link = &copy->next;
  }
}

void d_print_java_identifier(d_print_info *dpi, const char *name, int len) {
  const char *end = name + len;
  for (const char *p = name; p < end; ++p) {
    // "__U<hex>_" spells one character.
    if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U') {
      unsigned long c = 0;
      const char *q = p + 3;
      for (; q < end; ++q) {
        int digit;
        if (*q >= '0' && *q <= '9')
          digit = *q - '0';
        else if (*q >= 'A' && *q <= 'F')
          digit = *q - 'A' + 10;
        else if (*q >= 'a' && *q <= 'f')
          digit = *q - 'a' + 10;
        else
          break;
        constexpr unsigned long too_big = 256;
        if (c < too_big) c = c * 16 + static_cast<unsigned long>(digit);
      }
      constexpr unsigned long char_limit = 256;
      // At least one digit: "__U_" would otherwise spell a NUL.
      if (q > p + 3 && q < end && *q == '_' && c < char_limit) {
        d_append_char(dpi, static_cast<char>(c));
        p = q;
        continue;
      }
    }
    d_append_char(dpi, *p);
  }
}

void d_print_default_arg_scope(d_print_info *dpi, const dc_t *dc) {
  d_append_string(dpi, "{default arg#");
  d_append_num(dpi, static_cast<long long>(dc->u.s_unary_num.num) + 1);
  d_append_string(dpi, "}::");
}

void d_print_scope_separator(d_print_info *dpi, int options) {
  if (is_java(options))
    d_append_char(dpi, '.');
  else
    d_append_string(dpi, "::");
}

void d_print_expr_op(d_print_info *dpi, int options, const dc_t *dc) {
  if (dc->type == DEMANGLE_COMPONENT_OPERATOR)
    d_append_buffer(dpi, dc->u.s_operator.op->name, static_cast<size_t>(dc->u.s_operator.op->len));
  else
    d_print_comp(dpi, options, dc);
}

void d_print_cast(d_print_info *dpi, int options, const dc_t *dc) {
  d_print_comp(dpi, options, d_left(dc));
}

// The type of a conversion operator resolves its template parameters
// against the template being printed.
void d_print_conversion(d_print_info *dpi, int options, const dc_t *dc) {
  d_print_template dpt;
  bool pushed = false;
  if (dpi->current_template != nullptr) {
    dpt.next = dpi->templates;
    dpi->templates = &dpt;
    dpt.template_decl = dpi->current_template;
    pushed = true;
  }
  const dc_t *type = d_left(dc);
  if (type == nullptr || type->type != DEMANGLE_COMPONENT_TEMPLATE) {
    d_print_comp(dpi, options, type);
    if (pushed) dpi->templates = dpt.next;
    return;
  }
  d_print_comp(dpi, options, d_left(type));
  if (pushed) dpi->templates = dpt.next;
  if (d_last_char(dpi) == '<') d_append_char(dpi, ' ');
  d_append_char(dpi, '<');
  d_print_comp(dpi, options, d_right(type));
  if (d_last_char(dpi) == '>') d_append_char(dpi, ' ');
  d_append_char(dpi, '>');
}

const char *op_code(const dc_t *op) {
  return op->type == DEMANGLE_COMPONENT_OPERATOR ? op->u.s_operator.op->code : "";
}

bool code_is(const char *code, const char *want) { return std::strcmp(code, want) == 0; }

void d_print_unary(d_print_info *dpi, int options, const dc_t *dc) {
  const dc_t *op = d_left(dc);
  const dc_t *operand = d_right(dc);
  if (op == nullptr || operand == nullptr) {
    d_print_error(dpi);
    return;
  }
  const char *code = op_code(op);
  // The address of a function names it without its parameter list.
  if (code_is(code, "ad") && operand->type == DEMANGLE_COMPONENT_TYPED_NAME &&
      d_left(operand) != nullptr && d_left(operand)->type == DEMANGLE_COMPONENT_QUAL_NAME &&
      d_right(operand) != nullptr && d_right(operand)->type == DEMANGLE_COMPONENT_FUNCTION_TYPE)
    operand = d_left(operand);
  if (operand->type == DEMANGLE_COMPONENT_BINARY_ARGS) {
    // Postfix increment or decrement.
    d_print_subexpr(dpi, options, d_left(operand));
    d_print_expr_op(dpi, options, op);
    return;
  }
  if (op->type == DEMANGLE_COMPONENT_CAST) {
    d_append_char(dpi, '(');
    d_print_cast(dpi, options, op);
    d_append_char(dpi, ')');
  } else {
    d_print_expr_op(dpi, options, op);
  }
  if (code_is(code, "gs")) {
    d_print_comp(dpi, options, operand);
  } else if (code_is(code, "st")) {
    d_append_char(dpi, '(');
    d_print_comp(dpi, options, operand);
    d_append_char(dpi, ')');
  } else {
    d_print_subexpr(dpi, options, operand);
  }
}

void d_print_binary(d_print_info *dpi, int options, const dc_t *dc) {
  const dc_t *op = d_left(dc);
  const dc_t *args = d_right(dc);
  if (op == nullptr || args == nullptr || args->type != DEMANGLE_COMPONENT_BINARY_ARGS) {
    d_print_error(dpi);
    return;
  }
  const char *code = op_code(op);
  if (code_is(code, "dc") || code_is(code, "sc") || code_is(code, "cc") || code_is(code, "rc")) {
    d_print_expr_op(dpi, options, op);
    d_append_char(dpi, '<');
    d_print_comp(dpi, options, d_left(args));
    d_append_string(dpi, ">(");
    d_print_comp(dpi, options, d_right(args));
    d_append_char(dpi, ')');
    return;
  }
  // A bare '>' would end an enclosing template argument list.
  const bool greater = op->type == DEMANGLE_COMPONENT_OPERATOR && op->u.s_operator.op->len == 1 &&
                       op->u.s_operator.op->name[0] == '>';
  if (greater) d_append_char(dpi, '(');
  const dc_t *left = d_left(args);
  if (code_is(code, "cl") && left != nullptr && left->type == DEMANGLE_COMPONENT_TYPED_NAME) {
    if (d_right(left) == nullptr || d_right(left)->type != DEMANGLE_COMPONENT_FUNCTION_TYPE)
      d_print_error(dpi);
    d_print_comp(dpi, options, d_left(left));
  } else {
    d_print_subexpr(dpi, options, left);
  }
  if (code_is(code, "ix")) {
    d_append_char(dpi, '[');
    d_print_comp(dpi, options, d_right(args));
    d_append_char(dpi, ']');
  } else {
    if (!code_is(code, "cl")) d_print_expr_op(dpi, options, op);
    d_print_subexpr(dpi, options, d_right(args));
  }
  if (greater) d_append_char(dpi, ')');
}

void d_print_trinary(d_print_info *dpi, int options, const dc_t *dc) {
  const dc_t *op = d_left(dc);
  const dc_t *arg1 = d_right(dc);
  if (op == nullptr || arg1 == nullptr || arg1->type != DEMANGLE_COMPONENT_TRINARY_ARG1 ||
      d_right(arg1) == nullptr || d_right(arg1)->type != DEMANGLE_COMPONENT_TRINARY_ARG2) {
    d_print_error(dpi);
    return;
  }
  const dc_t *first = d_left(arg1);
  const dc_t *second = d_left(d_right(arg1));
  const dc_t *third = d_right(d_right(arg1));
  if (code_is(op_code(op), "qu")) {
    d_print_subexpr(dpi, options, first);
    d_print_expr_op(dpi, options, op);
    d_print_subexpr(dpi, options, second);
    d_append_string(dpi, " : ");
    d_print_subexpr(dpi, options, third);
    return;
  }
  d_append_string(dpi, "new ");
  if (first != nullptr && d_left(first) != nullptr) {
    d_print_subexpr(dpi, options, first);
    d_append_char(dpi, ' ');
  }
  d_print_comp(dpi, options, second);
  if (third != nullptr) d_print_subexpr(dpi, options, third);
}

void d_print_literal(d_print_info *dpi, int options, const dc_t *dc) {
  const dc_t *type = d_left(dc);
  const dc_t *value = d_right(dc);
  if (type == nullptr || value == nullptr) {
    d_print_error(dpi);
    return;
  }
  const bool negative = dc->type == DEMANGLE_COMPONENT_LITERAL_NEG;
  d_builtin_type_print tp = D_PRINT_DEFAULT;
  if (type->type == DEMANGLE_COMPONENT_BUILTIN_TYPE) {
    tp = type->u.s_builtin.type->print;
    switch (tp) {
      case D_PRINT_INT:
      case D_PRINT_UNSIGNED:
      case D_PRINT_LONG:
      case D_PRINT_UNSIGNED_LONG:
      case D_PRINT_LONG_LONG:
      case D_PRINT_UNSIGNED_LONG_LONG:
        if (value->type == DEMANGLE_COMPONENT_NAME) {
          if (negative) d_append_char(dpi, '-');
          d_print_comp(dpi, options, value);
          switch (tp) {
            case D_PRINT_UNSIGNED: d_append_char(dpi, 'u'); break;
            case D_PRINT_LONG: d_append_char(dpi, 'l'); break;
            case D_PRINT_UNSIGNED_LONG: d_append_string(dpi, "ul"); break;
            case D_PRINT_LONG_LONG: d_append_string(dpi, "ll"); break;
            case D_PRINT_UNSIGNED_LONG_LONG: d_append_string(dpi, "ull"); break;
            default: break;
          }
          return;
        }
        break;
      case D_PRINT_BOOL:
        if (value->type == DEMANGLE_COMPONENT_NAME && value->u.s_name.len == 1 && !negative) {
          if (value->u.s_name.s[0] == '0') {
            d_append_string(dpi, "false");
            return;
          }
          if (value->u.s_name.s[0] == '1') {
            d_append_string(dpi, "true");
            return;
          }
        }
        break;
      default: break;
    }
  }
  d_append_char(dpi, '(');
  d_print_comp(dpi, options, type);
  d_append_char(dpi, ')');
  if (negative) d_append_char(dpi, '-');
  if (tp == D_PRINT_FLOAT) d_append_char(dpi, '[');
  d_print_comp(dpi, options, value);
  if (tp == D_PRINT_FLOAT) d_append_char(dpi, ']');
}

// Prints the inner type of a modifier node, then the modifier itself
// unless a function or array declarator placed it meanwhile.
void d_print_as_modifier(d_print_info *dpi, int options, const dc_t *dc, const dc_t *mod_inner) {
  d_print_mod_entry dpm;
  dpm.next = dpi->modifiers;
  dpi->modifiers = &dpm;
  dpm.mod = dc;
  dpm.printed = 0;
  dpm.templates = dpi->templates;
  if (mod_inner == nullptr) mod_inner = d_left(dc);
  d_print_comp(dpi, options, mod_inner);
  if (dpm.printed == 0) d_print_mod(dpi, options, dc);
  dpi->modifiers = dpm.next;
}

void d_print_reference(d_print_info *dpi, int options, const dc_t *dc) {
  const dc_t *sub = d_left(dc);
  const dc_t *mod_inner = nullptr;
  if (sub != nullptr && sub->type == DEMANGLE_COMPONENT_TEMPLATE_PARAM) {
    // Reference collapsing: the bound argument decides what prints.
    d_saved_scope *scope = d_get_saved_scope(dpi, sub);
    d_print_template *saved_templates = nullptr;
    bool restore = false;
    if (scope == nullptr) {
      d_save_scope(dpi, sub);
      if (d_print_saw_error(dpi)) return;
    } else {
      bool found_self = false;
      for (const d_component_stack *s = dpi->component_stack; s != nullptr; s = s->parent) {
        if (s->dc == sub || (s->dc == dc && s != dpi->component_stack)) {
          found_self = true;
          break;
        }
      }
      if (!found_self) {
        saved_templates = dpi->templates;
        dpi->templates = scope->templates;
        restore = true;
      }
    }
    const dc_t *a = d_resolve_template_param(dpi, sub);
    if (restore) dpi->templates = saved_templates;
    if (a == nullptr) return;
    sub = a;
    if (sub->type == DEMANGLE_COMPONENT_REFERENCE || sub->type == dc->type)
      dc = sub;
    else if (sub->type == DEMANGLE_COMPONENT_RVALUE_REFERENCE)
      mod_inner = d_left(sub);
  }
  d_print_as_modifier(dpi, options, dc, mod_inner);
}

void d_print_typed_name(d_print_info *dpi, int options, const dc_t *dc) {
  d_print_mod_entry adpm[D_MAX_STACKED_MODIFIERS];
  int i = 0;
  d_print_mod_entry *const hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;
  const dc_t *typed_name = d_left(dc);
  auto push = [&](const dc_t *mod) {
    if (i >= D_MAX_STACKED_MODIFIERS) {
      d_print_error(dpi);
      return false;
    }
    adpm[i].next = dpi->modifiers;
    dpi->modifiers = &adpm[i];
    adpm[i].mod = mod;
    adpm[i].printed = 0;
    adpm[i].templates = dpi->templates;
    ++i;
    return true;
  };
  while (typed_name != nullptr) {
    if (!push(typed_name)) {
      dpi->modifiers = hold_modifiers;
      return;
    }
    if (!d_is_fnqual_component_type(typed_name->type)) break;
    typed_name = d_left(typed_name);
  }
  if (typed_name == nullptr) {
    d_print_error(dpi);
    dpi->modifiers = hold_modifiers;
    return;
  }
  d_print_template dpt;
  const bool is_template = typed_name->type == DEMANGLE_COMPONENT_TEMPLATE;
  if (is_template) {
    dpt.next = dpi->templates;
    dpi->templates = &dpt;
    dpt.template_decl = typed_name;
  }
  if (typed_name->type == DEMANGLE_COMPONENT_LOCAL_NAME) {
    const dc_t *local_name = d_right(typed_name);
    if (local_name != nullptr && local_name->type == DEMANGLE_COMPONENT_DEFAULT_ARG)
      local_name = local_name->u.s_unary_num.sub;
    while (local_name != nullptr && d_is_fnqual_component_type(local_name->type)) {
      if (!push(local_name)) break;
      local_name = d_left(local_name);
    }
  }
  if (!d_print_saw_error(dpi)) d_print_comp(dpi, options, d_right(dc));
  if (is_template) dpi->templates = dpt.next;
  while (i > 0) {
    --i;
    if (adpm[i].printed == 0) {
      d_append_char(dpi, ' ');
      d_print_mod(dpi, options, adpm[i].mod);
    }
  }
  dpi->modifiers = hold_modifiers;
}

void d_print_template_comp(d_print_info *dpi, int options, const dc_t *dc) {
  const dc_t *const hold_current = dpi->current_template;
  dpi->current_template = dc;
  d_print_mod_entry *const hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;
  const dc_t *name = d_left(dc);
  static constexpr char java_array[] = "JArray";
  if (is_java(options) && name != nullptr && name->type == DEMANGLE_COMPONENT_NAME &&
      name->u.s_name.len == static_cast<int>(sizeof java_array - 1) &&
      std::memcmp(name->u.s_name.s, java_array, sizeof java_array - 1) == 0) {
    d_print_comp(dpi, options, d_right(dc));
    d_append_string(dpi, "[]");
  } else {
    d_print_comp(dpi, options, name);
    if (d_last_char(dpi) == '<') d_append_char(dpi, ' ');
    d_append_char(dpi, '<');
    d_print_comp(dpi, options, d_right(dc));
    if (d_last_char(dpi) == '>') d_append_char(dpi, ' ');
    d_append_char(dpi, '>');
  }
  dpi->modifiers = hold_modifiers;
  dpi->current_template = hold_current;
}

void d_print_template_param(d_print_info *dpi, int options, const dc_t *dc) {
  const dc_t *a = d_resolve_template_param(dpi, dc);
  if (a == nullptr) return;
  // The argument belongs to the enclosing template's context.
  d_print_template *const hold = dpi->templates;
  dpi->templates = hold->next;
  d_print_comp(dpi, options, a);
  dpi->templates = hold;
}

void d_print_list(d_print_info *dpi, int options, const dc_t *dc) {
  const size_t len_at_item = dpi->len;
  const unsigned long flush_count_at_item = dpi->flush_count;
  if (d_left(dc) != nullptr) d_print_comp(dpi, options, d_left(dc));
  if (d_right(dc) == nullptr) return;
  // An item that printed nothing (an empty pack) is not followed by one.
  if (dpi->flush_count == flush_count_at_item && dpi->len == len_at_item) {
    d_print_comp(dpi, options, d_right(dc));
    return;
  }
  // ", " must stay in the buffer so that it can be taken back.
  if (D_PRINT_CHUNK - dpi->len < 2) d_print_flush(dpi);
  const size_t len_before = dpi->len;
  const char last_before = dpi->last_char;
  const size_t output_before = dpi->output;
  d_append_string(dpi, ", ");
  const size_t len_after = dpi->len;
  const unsigned long flush_count = dpi->flush_count;
  d_print_comp(dpi, options, d_right(dc));
  // Nor is one printed before a rest that printed nothing.
  if (dpi->flush_count == flush_count && dpi->len == len_after) {
    dpi->len = len_before;
    dpi->last_char = last_before;
    dpi->output = output_before;
  }
}

void d_print_function_type_comp(d_print_info *dpi, int options, const dc_t *dc) {
  const int sub_options = options & ~(DEMANGLE_RET_POSTFIX | DEMANGLE_RET_DROP);
  if ((options & DEMANGLE_RET_POSTFIX) != 0) {
    d_print_function_type(dpi, sub_options, dc, dpi->modifiers);
    if (d_left(dc) != nullptr) d_print_comp(dpi, sub_options, d_left(dc));
    return;
  }
  if (d_left(dc) != nullptr && (options & DEMANGLE_RET_DROP) == 0) {
    d_print_mod_entry dpm;
    dpm.next = dpi->modifiers;
    dpi->modifiers = &dpm;
    dpm.mod = dc;
    dpm.printed = 0;
    dpm.templates = dpi->templates;
    d_print_comp(dpi, sub_options, d_left(dc));
    dpi->modifiers = dpm.next;
    if (dpm.printed != 0) return;
    d_append_char(dpi, ' ');
  }
  d_print_function_type(dpi, sub_options, dc, dpi->modifiers);
}

void d_print_array_comp(d_print_info *dpi, int options, const dc_t *dc) {
  d_print_mod_entry adpm[D_MAX_STACKED_MODIFIERS];
  d_print_mod_entry *const hold_modifiers = dpi->modifiers;
  adpm[0].next = hold_modifiers;
  dpi->modifiers = &adpm[0];
  adpm[0].mod = dc;
  adpm[0].printed = 0;
  adpm[0].templates = dpi->templates;
  int i = 1;
  // Qualifiers of the element type move with the array.
  for (d_print_mod_entry *pdpm = hold_modifiers; pdpm != nullptr; pdpm = pdpm->next) {
    if (pdpm->printed != 0) continue;
    const demangle_component_type t = pdpm->mod->type;
    if (t != DEMANGLE_COMPONENT_RESTRICT && t != DEMANGLE_COMPONENT_VOLATILE &&
        t != DEMANGLE_COMPONENT_CONST)
      break;
    if (i >= D_MAX_STACKED_MODIFIERS) {
      d_print_error(dpi);
      dpi->modifiers = hold_modifiers;
      return;
    }
    adpm[i] = *pdpm;
    adpm[i].next = dpi->modifiers;
    dpi->modifiers = &adpm[i];
    pdpm->printed = 1;
    ++i;
  }
  d_print_comp(dpi, options, d_right(dc));
  dpi->modifiers = hold_modifiers;
  if (adpm[0].printed != 0) return;
  while (i > 1) {
    --i;
    d_print_mod(dpi, options, adpm[i].mod);
  }
  d_print_array_type(dpi, options, dc, dpi->modifiers);
}

void d_print_qualifier(d_print_info *dpi, int options, const dc_t *dc) {
  // A qualifier already pending for this type prints only once.
  for (const d_print_mod_entry *pdpm = dpi->modifiers; pdpm != nullptr; pdpm = pdpm->next) {
    if (pdpm->printed != 0) continue;
    const demangle_component_type t = pdpm->mod->type;
    if (t != DEMANGLE_COMPONENT_RESTRICT && t != DEMANGLE_COMPONENT_VOLATILE &&
        t != DEMANGLE_COMPONENT_CONST)
      break;
    if (t == dc->type) {
      d_print_comp(dpi, options, d_left(dc));
      return;
    }
  }
  d_print_as_modifier(dpi, options, dc, nullptr);
}

void d_print_pack_expansion(d_print_info *dpi, int options, const dc_t *dc) {
  const dc_t *a = d_find_pack(dpi, d_left(dc), 0);
  if (a == nullptr) {
    if (d_print_saw_error(dpi)) return;
    d_print_subexpr(dpi, options, d_left(dc));
    d_append_string(dpi, "...");
    return;
  }
  const int len = d_pack_length(a);
  const int hold_pack_index = dpi->pack_index;
  for (int i = 0; i < len; ++i) {
    dpi->pack_index = i;
    d_print_comp(dpi, options, d_left(dc));
    if (i < len - 1) d_append_string(dpi, ", ");
  }
  dpi->pack_index = hold_pack_index;
}

void d_print_fixed_type(d_print_info *dpi, int options, const dc_t *dc) {
  if (dc->u.s_fixed.sat != 0) d_append_string(dpi, "_Sat ");
  const dc_t *length = dc->u.s_fixed.length;
  constexpr int int_row = 'i' - 'a';
  if (length == nullptr) {
    d_print_error(dpi);
    return;
  }
  if (length->type != DEMANGLE_COMPONENT_BUILTIN_TYPE ||
      length->u.s_builtin.type != &cplus_demangle_builtin_types[int_row]) {
    d_print_comp(dpi, options, length);
    d_append_char(dpi, ' ');
  }
  d_append_string(dpi, dc->u.s_fixed.accum != 0 ? "_Accum" : "_Fract");
}

void d_print_prefixed(d_print_info *dpi, int options, const char *text, const dc_t *dc) {
  d_append_string(dpi, text);
  d_print_comp(dpi, options, dc);
}

void d_print_comp_inner(d_print_info *dpi, int options, const dc_t *dc) {
  switch (dc->type) {
    case DEMANGLE_COMPONENT_NAME:
      if (dc->u.s_name.s == nullptr || dc->u.s_name.len < 0) {
        d_print_error(dpi);
        return;
      }
      if (is_java(options))
        d_print_java_identifier(dpi, dc->u.s_name.s, dc->u.s_name.len);
      else
        d_append_buffer(dpi, dc->u.s_name.s, static_cast<size_t>(dc->u.s_name.len));
      return;
    case DEMANGLE_COMPONENT_TAGGED_NAME:
      d_print_comp(dpi, options, d_left(dc));
      d_append_string(dpi, "[abi:");
      d_print_comp(dpi, options, d_right(dc));
      d_append_char(dpi, ']');
      return;
    case DEMANGLE_COMPONENT_QUAL_NAME:
    case DEMANGLE_COMPONENT_LOCAL_NAME: {
      d_print_comp(dpi, options, d_left(dc));
      d_print_scope_separator(dpi, options);
      const dc_t *right = d_right(dc);
      if (right != nullptr && right->type == DEMANGLE_COMPONENT_DEFAULT_ARG) {
        d_print_default_arg_scope(dpi, right);
        right = right->u.s_unary_num.sub;
      }
      d_print_comp(dpi, options, right);
      return;
    }
    case DEMANGLE_COMPONENT_TYPED_NAME: d_print_typed_name(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_TEMPLATE: d_print_template_comp(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_TEMPLATE_PARAM: d_print_template_param(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_FUNCTION_PARAM:
      if (dc->u.s_number.number == 0) {
        d_append_string(dpi, "this");
      } else {
        d_append_string(dpi, "{parm#");
        d_append_num(dpi, dc->u.s_number.number);
        d_append_char(dpi, '}');
      }
      return;
    case DEMANGLE_COMPONENT_CTOR: d_print_comp(dpi, options, dc->u.s_ctor.name); return;
    case DEMANGLE_COMPONENT_DTOR:
      d_append_char(dpi, '~');
      d_print_comp(dpi, options, dc->u.s_dtor.name);
      return;
    case DEMANGLE_COMPONENT_VTABLE:
      d_print_prefixed(dpi, options, "vtable for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_VTT: d_print_prefixed(dpi, options, "VTT for ", d_left(dc)); return;
    case DEMANGLE_COMPONENT_CONSTRUCTION_VTABLE:
      d_print_prefixed(dpi, options, "construction vtable for ", d_left(dc));
      d_print_prefixed(dpi, options, "-in-", d_right(dc));
      return;
    case DEMANGLE_COMPONENT_TYPEINFO:
      d_print_prefixed(dpi, options, "typeinfo for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_TYPEINFO_NAME:
      d_print_prefixed(dpi, options, "typeinfo name for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_TYPEINFO_FN:
      d_print_prefixed(dpi, options, "typeinfo fn for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_THUNK:
      d_print_prefixed(dpi, options, "non-virtual thunk to ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_VIRTUAL_THUNK:
      d_print_prefixed(dpi, options, "virtual thunk to ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_COVARIANT_THUNK:
      d_print_prefixed(dpi, options, "covariant return thunk to ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_JAVA_CLASS:
      d_print_prefixed(dpi, options, "java Class for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_GUARD:
      d_print_prefixed(dpi, options, "guard variable for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_TLS_INIT:
      d_print_prefixed(dpi, options, "TLS init function for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_TLS_WRAPPER:
      d_print_prefixed(dpi, options, "TLS wrapper function for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_REFTEMP:
      d_print_prefixed(dpi, options, "reference temporary #", d_right(dc));
      d_print_prefixed(dpi, options, " for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_HIDDEN_ALIAS:
      d_print_prefixed(dpi, options, "hidden alias for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_TRANSACTION_CLONE:
      d_print_prefixed(dpi, options, "transaction clone for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_NONTRANSACTION_CLONE:
      d_print_prefixed(dpi, options, "non-transaction clone for ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_SUB_STD:
      d_append_buffer(dpi, dc->u.s_string.string, static_cast<size_t>(dc->u.s_string.len));
      return;
    case DEMANGLE_COMPONENT_RESTRICT:
    case DEMANGLE_COMPONENT_VOLATILE:
    case DEMANGLE_COMPONENT_CONST: d_print_qualifier(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_REFERENCE:
    case DEMANGLE_COMPONENT_RVALUE_REFERENCE: d_print_reference(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_RESTRICT_THIS:
    case DEMANGLE_COMPONENT_VOLATILE_THIS:
    case DEMANGLE_COMPONENT_CONST_THIS:
    case DEMANGLE_COMPONENT_REFERENCE_THIS:
    case DEMANGLE_COMPONENT_RVALUE_REFERENCE_THIS:
    case DEMANGLE_COMPONENT_VENDOR_TYPE_QUAL:
    case DEMANGLE_COMPONENT_POINTER:
    case DEMANGLE_COMPONENT_COMPLEX:
    case DEMANGLE_COMPONENT_IMAGINARY:
    case DEMANGLE_COMPONENT_TRANSACTION_SAFE:
      d_print_as_modifier(dpi, options, dc, nullptr);
      return;
    case DEMANGLE_COMPONENT_BUILTIN_TYPE: {
      const demangle_builtin_type_info *type = dc->u.s_builtin.type;
      if (is_java(options))
        d_append_buffer(dpi, type->java_name, static_cast<size_t>(type->java_len));
      else
        d_append_buffer(dpi, type->name, static_cast<size_t>(type->len));
      return;
    }
    case DEMANGLE_COMPONENT_VENDOR_TYPE: d_print_comp(dpi, options, d_left(dc)); return;
    case DEMANGLE_COMPONENT_FUNCTION_TYPE: d_print_function_type_comp(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_ARRAY_TYPE: d_print_array_comp(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_PTRMEM_TYPE:
    case DEMANGLE_COMPONENT_VECTOR_TYPE: d_print_as_modifier(dpi, options, dc, d_right(dc)); return;
    case DEMANGLE_COMPONENT_FIXED_TYPE: d_print_fixed_type(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_ARGLIST:
    case DEMANGLE_COMPONENT_TEMPLATE_ARGLIST: d_print_list(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_INITIALIZER_LIST:
      if (d_left(dc) != nullptr) d_print_comp(dpi, options, d_left(dc));
      d_append_char(dpi, '{');
      d_print_comp(dpi, options, d_right(dc));
      d_append_char(dpi, '}');
      return;
    case DEMANGLE_COMPONENT_OPERATOR: {
      const demangle_operator_info *op = dc->u.s_operator.op;
      int len = op->len;
      d_append_string(dpi, "operator");
      if (op->name[0] >= 'a' && op->name[0] <= 'z') d_append_char(dpi, ' ');
      if (len > 0 && op->name[len - 1] == ' ') --len;
      d_append_buffer(dpi, op->name, static_cast<size_t>(len));
      return;
    }
    case DEMANGLE_COMPONENT_EXTENDED_OPERATOR:
      d_print_prefixed(dpi, options, "operator ", dc->u.s_extended_operator.name);
      return;
    case DEMANGLE_COMPONENT_CONVERSION:
      d_append_string(dpi, "operator ");
      d_print_conversion(dpi, options, dc);
      return;
    case DEMANGLE_COMPONENT_NULLARY:
      if (d_left(dc) == nullptr) {
        d_print_error(dpi);
        return;
      }
      d_print_expr_op(dpi, options, d_left(dc));
      return;
    case DEMANGLE_COMPONENT_UNARY: d_print_unary(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_BINARY: d_print_binary(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_TRINARY: d_print_trinary(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_LITERAL:
    case DEMANGLE_COMPONENT_LITERAL_NEG: d_print_literal(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_JAVA_RESOURCE:
      d_print_prefixed(dpi, options, "java resource ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_COMPOUND_NAME:
      d_print_comp(dpi, options, d_left(dc));
      d_print_comp(dpi, options, d_right(dc));
      return;
    case DEMANGLE_COMPONENT_CHARACTER:
      d_append_char(dpi, static_cast<char>(dc->u.s_character.character));
      return;
    case DEMANGLE_COMPONENT_NUMBER: d_append_num(dpi, dc->u.s_number.number); return;
    case DEMANGLE_COMPONENT_DECLTYPE:
      d_print_prefixed(dpi, options, "decltype (", d_left(dc));
      d_append_char(dpi, ')');
      return;
    case DEMANGLE_COMPONENT_GLOBAL_CONSTRUCTORS:
      d_print_prefixed(dpi, options, "global constructors keyed to ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_GLOBAL_DESTRUCTORS:
      d_print_prefixed(dpi, options, "global destructors keyed to ", d_left(dc));
      return;
    case DEMANGLE_COMPONENT_LAMBDA:
      d_append_string(dpi, "{lambda(");
      d_print_comp(dpi, options, dc->u.s_unary_num.sub);
      d_append_string(dpi, ")#");
      d_append_num(dpi, static_cast<long long>(dc->u.s_unary_num.num) + 1);
      d_append_char(dpi, '}');
      return;
    case DEMANGLE_COMPONENT_UNNAMED_TYPE:
      d_append_string(dpi, "{unnamed type#");
      d_append_num(dpi, dc->u.s_number.number + 1);
      d_append_char(dpi, '}');
      return;
    case DEMANGLE_COMPONENT_PACK_EXPANSION: d_print_pack_expansion(dpi, options, dc); return;
    case DEMANGLE_COMPONENT_CLONE:
      d_print_comp(dpi, options, d_left(dc));
      d_append_string(dpi, " [clone ");
      d_print_comp(dpi, options, d_right(dc));
      d_append_char(dpi, ']');
      return;
    case DEMANGLE_COMPONENT_CAST:
    case DEMANGLE_COMPONENT_DEFAULT_ARG:
    case DEMANGLE_COMPONENT_BINARY_ARGS:
    case DEMANGLE_COMPONENT_TRINARY_ARG1:
    case DEMANGLE_COMPONENT_TRINARY_ARG2:
    default: d_print_error(dpi); return;
  }
}

void d_print_comp(d_print_info *dpi, int options, const dc_t *dc) {
  if (dc == nullptr) {
    d_print_error(dpi);
    return;
  }
  if (d_print_saw_error(dpi)) return;
  if (dpi->recursion_depth >= DEMANGLE_MAX_RECURSION || ++dpi->work > DEMANGLE_MAX_PRINT_WORK) {
    d_print_error(dpi);
    return;
  }
  d_component_stack self;
  self.dc = dc;
  self.parent = dpi->component_stack;
  dpi->component_stack = &self;
  ++dpi->recursion_depth;
  d_print_comp_inner(dpi, options, dc);
  --dpi->recursion_depth;
  dpi->component_stack = self.parent;
}

void d_print_mod(d_print_info *dpi, int options, const dc_t *mod) {
  switch (mod->type) {
    case DEMANGLE_COMPONENT_RESTRICT:
    case DEMANGLE_COMPONENT_RESTRICT_THIS: d_append_string(dpi, " restrict"); return;
    case DEMANGLE_COMPONENT_VOLATILE:
    case DEMANGLE_COMPONENT_VOLATILE_THIS: d_append_string(dpi, " volatile"); return;
    case DEMANGLE_COMPONENT_CONST:
    case DEMANGLE_COMPONENT_CONST_THIS: d_append_string(dpi, " const"); return;
    case DEMANGLE_COMPONENT_TRANSACTION_SAFE: d_append_string(dpi, " transaction_safe"); return;
    case DEMANGLE_COMPONENT_VENDOR_TYPE_QUAL:
      d_append_char(dpi, ' ');
      d_print_comp(dpi, options, d_right(mod));
      return;
    case DEMANGLE_COMPONENT_POINTER:
      // Java references are pointers under the hood; they print bare.
      if (!is_java(options)) d_append_char(dpi, '*');
      return;
    case DEMANGLE_COMPONENT_REFERENCE_THIS: d_append_string(dpi, " &"); return;
    case DEMANGLE_COMPONENT_RVALUE_REFERENCE_THIS: d_append_string(dpi, " &&"); return;
    case DEMANGLE_COMPONENT_REFERENCE: d_append_char(dpi, '&'); return;
    case DEMANGLE_COMPONENT_RVALUE_REFERENCE: d_append_string(dpi, "&&"); return;
    case DEMANGLE_COMPONENT_COMPLEX: d_append_string(dpi, " complex"); return;
    case DEMANGLE_COMPONENT_IMAGINARY: d_append_string(dpi, " imaginary"); return;
    case DEMANGLE_COMPONENT_PTRMEM_TYPE:
      if (d_last_char(dpi) != '(') d_append_char(dpi, ' ');
      d_print_comp(dpi, options, d_left(mod));
      d_append_string(dpi, "::*");
      return;
    case DEMANGLE_COMPONENT_TYPED_NAME: d_print_comp(dpi, options, d_left(mod)); return;
    case DEMANGLE_COMPONENT_VECTOR_TYPE:
      d_append_string(dpi, " __vector(");
      d_print_comp(dpi, options, d_left(mod));
      d_append_char(dpi, ')');
      return;
    default:
      // Anything else placed as a modifier is the name of a declarator.
      d_print_comp(dpi, options, mod);
      return;
  }
}

void d_print_mod_list(d_print_info *dpi, int options, d_print_mod_entry *mods, int suffix) {
  for (; mods != nullptr; mods = mods->next) {
    if (d_print_saw_error(dpi)) return;
    if (mods->printed != 0 || (suffix == 0 && d_is_fnqual_component_type(mods->mod->type)))
      continue;
    mods->printed = 1;
    d_print_template *const hold_templates = dpi->templates;
    dpi->templates = mods->templates;
    const dc_t *mod = mods->mod;
    if (mod->type == DEMANGLE_COMPONENT_FUNCTION_TYPE) {
      d_print_function_type(dpi, options, mod, mods->next);
      dpi->templates = hold_templates;
      return;
    }
    if (mod->type == DEMANGLE_COMPONENT_ARRAY_TYPE) {
      d_print_array_type(dpi, options, mod, mods->next);
      dpi->templates = hold_templates;
      return;
    }
    if (mod->type == DEMANGLE_COMPONENT_LOCAL_NAME) {
      // The function part prints without the modifiers of the local entity.
      d_print_mod_entry *const hold_modifiers = dpi->modifiers;
      dpi->modifiers = nullptr;
      d_print_comp(dpi, options, d_left(mod));
      dpi->modifiers = hold_modifiers;
      d_print_scope_separator(dpi, options);
      const dc_t *dc = d_right(mod);
      if (dc != nullptr && dc->type == DEMANGLE_COMPONENT_DEFAULT_ARG) {
        d_print_default_arg_scope(dpi, dc);
        dc = dc->u.s_unary_num.sub;
      }
      while (dc != nullptr && d_is_fnqual_component_type(dc->type)) dc = d_left(dc);
      d_print_comp(dpi, options, dc);
      dpi->templates = hold_templates;
      return;
    }
    d_print_mod(dpi, options, mod);
    dpi->templates = hold_templates;
  }
}

void d_print_function_type(d_print_info *dpi, int options, const dc_t *dc,
                           d_print_mod_entry *mods) {
  bool need_paren = false;
  bool need_space = false;
  for (const d_print_mod_entry *p = mods; p != nullptr; p = p->next) {
    if (p->printed != 0) break;
    bool found = true;
    switch (p->mod->type) {
      case DEMANGLE_COMPONENT_POINTER:
      case DEMANGLE_COMPONENT_REFERENCE:
      case DEMANGLE_COMPONENT_RVALUE_REFERENCE: need_paren = true; break;
      case DEMANGLE_COMPONENT_RESTRICT:
      case DEMANGLE_COMPONENT_VOLATILE:
      case DEMANGLE_COMPONENT_CONST:
      case DEMANGLE_COMPONENT_VENDOR_TYPE_QUAL:
      case DEMANGLE_COMPONENT_COMPLEX:
      case DEMANGLE_COMPONENT_IMAGINARY:
      case DEMANGLE_COMPONENT_PTRMEM_TYPE:
        need_space = true;
        need_paren = true;
        break;
      default: found = false; break;
    }
    if (found) break;
  }
  if (need_paren) {
    if (!need_space && d_last_char(dpi) != '(' && d_last_char(dpi) != '*') need_space = true;
    if (need_space && d_last_char(dpi) != ' ') d_append_char(dpi, ' ');
    d_append_char(dpi, '(');
  }
  d_print_mod_entry *const hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;
  d_print_mod_list(dpi, options, mods, 0);
  if (need_paren) d_append_char(dpi, ')');
  d_append_char(dpi, '(');
  if (d_right(dc) != nullptr) d_print_comp(dpi, options, d_right(dc));
  d_append_char(dpi, ')');
  d_print_mod_list(dpi, options, mods, 1);
  dpi->modifiers = hold_modifiers;
}

void d_print_array_type(d_print_info *dpi, int options, const dc_t *dc, d_print_mod_entry *mods) {
  bool need_space = true;
  if (mods != nullptr) {
    bool need_paren = false;
    for (const d_print_mod_entry *p = mods; p != nullptr; p = p->next) {
      if (p->printed != 0) continue;
      if (p->mod->type == DEMANGLE_COMPONENT_ARRAY_TYPE) {
        need_space = false;
      } else {
        need_paren = true;
        need_space = true;
      }
      break;
    }
    if (need_paren) d_append_string(dpi, " (");
    d_print_mod_list(dpi, options, mods, 0);
    if (need_paren) d_append_char(dpi, ')');
  }
  if (need_space) d_append_char(dpi, ' ');
  d_append_char(dpi, '[');
  if (d_left(dc) != nullptr) d_print_comp(dpi, options, d_left(dc));
  d_append_char(dpi, ']');
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.

int cplus_demangle_print_callback(int options, demangle_component *dc,
                                  demangle_callbackref callback, void *opaque) {
  if (callback == nullptr) return 0;
  // The state is large only because of its buffer; it stays in this frame.
  d_print_info dpi;
  if (!d_print_init(&dpi, callback, opaque, dc)) return 0;
  d_print_comp(&dpi, options, dc);
  d_print_flush(&dpi);
  d_print_release(&dpi);
  return d_print_saw_error(&dpi) ? 0 : 1;
}

void d_growable_string_init(d_growable_string *dgs, size_t estimate) {
  dgs->buf = nullptr;
  dgs->len = 0;
  dgs->alc = 0;
  dgs->allocation_failure = 0;
  if (estimate > 0) {
    size_t size = 2;
    while (size < estimate) size <<= 1;
    char *buf = static_cast<char *>(std::malloc(size));
    if (buf == nullptr) {
      dgs->allocation_failure = 1;
      return;
    }
    dgs->buf = buf;
    dgs->alc = size;
  }
}

void d_growable_string_callback_adapter(const char *s, size_t l, void *opaque) {
  auto *dgs = static_cast<d_growable_string *>(opaque);
  if (dgs->allocation_failure != 0) return;
  const size_t need = dgs->len + l + 1;
  if (need > dgs->alc) {
    size_t size = dgs->alc > 0 ? dgs->alc : 2;
    while (size < need) size <<= 1;
    char *buf = static_cast<char *>(std::realloc(dgs->buf, size));
    if (buf == nullptr) {
      std::free(dgs->buf);
      dgs->buf = nullptr;
      dgs->len = 0;
      dgs->alc = 0;
      dgs->allocation_failure = 1;
      return;
    }
    dgs->buf = buf;
    dgs->alc = size;
  }
  std::memcpy(dgs->buf + dgs->len, s, l);
  dgs->buf[dgs->len + l] = '\0';
  dgs->len += l;
}

char *cplus_demangle_print(int options, demangle_component *dc, int estimate,
                           size_t *p_allocated_size) {
  d_growable_string dgs;
  d_growable_string_init(&dgs, estimate > 0 ? static_cast<size_t>(estimate) : 0);
  if (cplus_demangle_print_callback(options, dc, d_growable_string_callback_adapter, &dgs) == 0) {
    std::free(dgs.buf);
    if (p_allocated_size != nullptr) *p_allocated_size = 0;
    return nullptr;
  }
  if (p_allocated_size != nullptr) *p_allocated_size = dgs.allocation_failure != 0 ? 1 : dgs.alc;
  return dgs.buf;
}
