// Current-ABI parser: turns a mangled name into a tree of demangle_component
// nodes taken from a pool sized from the name, then hands it to the printer.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "abi_demangle.h"

namespace {

using dc_t = demangle_component;

// ---------------------------------------------------------------------------
// Cursor helpers. Past the end every peek reads NUL, so a name that stops
// early fails the production that wanted more.

char d_peek_char(const d_info *di) { return di->n < di->send ? *di->n : '\0'; }

char d_peek_next_char(const d_info *di) { return di->n + 1 < di->send ? di->n[1] : '\0'; }

void d_advance(d_info *di, ptrdiff_t count) {
  di->n = count <= di->send - di->n ? di->n + count : di->send;
}

char d_next_char(d_info *di) {
  if (di->n >= di->send) return '\0';
  return *di->n++;
}

bool d_check_char(d_info *di, char c) {
  if (d_peek_char(di) != c) return false;
  ++di->n;
  return true;
}

ptrdiff_t d_remaining(const d_info *di) { return di->send - di->n; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Bounds the nesting of productions: a crafted name nests as deep as it
// is long, and each level costs stack.
class Depth_guard {
 public:
  explicit Depth_guard(d_info *di) : di_(di) { ++di_->recursion_depth; }
  ~Depth_guard() { --di_->recursion_depth; }
  Depth_guard(const Depth_guard &) = delete;
  Depth_guard &operator=(const Depth_guard &) = delete;
  bool too_deep() const { return di_->recursion_depth > DEMANGLE_MAX_RECURSION; }

 private:
  d_info *di_;
};

// ---------------------------------------------------------------------------
// Node making.

dc_t *d_make_empty(d_info *di) {
  if (di->next_comp >= di->num_comps) return nullptr;
  dc_t *p = &di->comps[di->next_comp++];
  return p;
}

dc_t *d_make_name(d_info *di, const char *s, ptrdiff_t len) {
  if (s == nullptr || len <= 0 || len > INT_MAX) return nullptr;
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = DEMANGLE_COMPONENT_NAME;
  p->u.s_name.s = s;
  p->u.s_name.len = static_cast<int>(len);
  return p;
}

dc_t *d_make_number(d_info *di, long long number, demangle_component_type type) {
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = type;
  p->u.s_number.number = number;
  return p;
}

dc_t *d_make_builtin_type(d_info *di, const demangle_builtin_type_info *type) {
  if (type == nullptr || type->name == nullptr) return nullptr;
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = DEMANGLE_COMPONENT_BUILTIN_TYPE;
  p->u.s_builtin.type = type;
  return p;
}

dc_t *d_make_operator(d_info *di, const demangle_operator_info *op) {
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = DEMANGLE_COMPONENT_OPERATOR;
  p->u.s_operator.op = op;
  return p;
}

dc_t *d_make_extended_operator(d_info *di, int args, dc_t *name) {
  if (name == nullptr || args < 0) return nullptr;
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = DEMANGLE_COMPONENT_EXTENDED_OPERATOR;
  p->u.s_extended_operator.args = args;
  p->u.s_extended_operator.name = name;
  return p;
}

dc_t *d_make_ctor(d_info *di, int kind, dc_t *name) {
  if (name == nullptr || kind < kelm_v3_complete_object_ctor || kind > kelm_v3_object_ctor_group)
    return nullptr;
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = DEMANGLE_COMPONENT_CTOR;
  p->u.s_ctor.kind = static_cast<kelm_v3_ctor_kinds>(kind);
  p->u.s_ctor.name = name;
  return p;
}

dc_t *d_make_dtor(d_info *di, int kind, dc_t *name) {
  if (name == nullptr || kind < kelm_v3_deleting_dtor || kind > kelm_v3_object_dtor_group)
    return nullptr;
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = DEMANGLE_COMPONENT_DTOR;
  p->u.s_dtor.kind = static_cast<kelm_v3_dtor_kinds>(kind);
  p->u.s_dtor.name = name;
  return p;
}

dc_t *d_make_sub(d_info *di, const char *text, int len) {
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = DEMANGLE_COMPONENT_SUB_STD;
  p->u.s_string.string = text;
  p->u.s_string.len = len;
  return p;
}

dc_t *d_make_character(d_info *di, int c) {
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = DEMANGLE_COMPONENT_CHARACTER;
  p->u.s_character.character = c;
  return p;
}

dc_t *d_make_unary_num(d_info *di, demangle_component_type type, dc_t *sub, int num) {
  if (sub == nullptr && type == DEMANGLE_COMPONENT_DEFAULT_ARG) return nullptr;
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = type;
  p->u.s_unary_num.sub = sub;
  p->u.s_unary_num.num = num;
  return p;
}

bool d_add_substitution(d_info *di, dc_t *dc) {
  if (dc == nullptr || di->next_sub >= di->num_subs) return false;
  di->subs[di->next_sub++] = dc;
  return true;
}

void d_checkpoint(const d_info *di, d_info_checkpoint *checkpoint) {
  checkpoint->n = di->n;
  checkpoint->next_comp = di->next_comp;
  checkpoint->next_sub = di->next_sub;
  checkpoint->did_subs = di->did_subs;
  checkpoint->expansion = di->expansion;
}

void d_backtrack(d_info *di, const d_info_checkpoint *checkpoint) {
  di->n = checkpoint->n;
  di->next_comp = checkpoint->next_comp;
  di->next_sub = checkpoint->next_sub;
  di->did_subs = checkpoint->did_subs;
  di->expansion = checkpoint->expansion;
}

// ---------------------------------------------------------------------------
// Numbers.

long long d_number(d_info *di) {
  bool negative = false;
  if (d_peek_char(di) == 'n') {
    negative = true;
    d_advance(di, 1);
  }
  long long value = 0;
  while (is_digit(d_peek_char(di))) {
    const int digit = d_next_char(di) - '0';
    if (value > (LLONG_MAX - digit) / 10) {
      di->bad_number = 1;
      value = 0;
    } else {
      value = value * 10 + digit;
    }
  }
  return negative ? -value : value;
}

// '_' is 0, "<n>_" is n + 1; -1 on malformed input.
int d_compact_number(d_info *di) {
  if (d_peek_char(di) == '_') {
    d_advance(di, 1);
    return 0;
  }
  if (d_peek_char(di) == 'n') return -1;
  const long long num = d_number(di);
  if (num < 0 || num >= INT_MAX || !d_check_char(di, '_')) return -1;
  return static_cast<int>(num + 1);
}

dc_t *d_number_component(d_info *di) {
  return d_make_number(di, d_number(di), DEMANGLE_COMPONENT_NUMBER);
}

bool d_discriminator(d_info *di) {
  if (d_peek_char(di) != '_') return true;
  d_advance(di, 1);
  return d_number(di) >= 0;
}

// ---------------------------------------------------------------------------
// Productions, declared up front because the grammar is mutually recursive.

dc_t *d_encoding(d_info *di, int top_level);
dc_t *d_name(d_info *di);
dc_t *d_unqualified_name(d_info *di);
dc_t *d_template_args(d_info *di);
dc_t *d_expression_1(d_info *di);
dc_t *d_expression(d_info *di);
dc_t *d_expr_primary(d_info *di);
dc_t *d_bare_function_type(d_info *di, bool has_return_type);
dc_t *d_parmlist(d_info *di);

dc_t *d_identifier(d_info *di, long long len) {
  if (len <= 0 || len > d_remaining(di)) return nullptr;
  const char *name = di->n;
  d_advance(di, static_cast<ptrdiff_t>(len));
  // Java identifiers may carry a '$' that means nothing to the reader.
  if ((di->options & DEMANGLE_JAVA) != 0 && d_peek_char(di) == '$') d_advance(di, 1);

  static constexpr char anonymous_prefix[] = "_GLOBAL_";
  static constexpr size_t anonymous_prefix_len = sizeof anonymous_prefix - 1;
  static constexpr long long anonymous_min_len = 10;
  if (len >= anonymous_min_len && std::memcmp(name, anonymous_prefix, anonymous_prefix_len) == 0) {
    const char marker = name[anonymous_prefix_len];
    if ((marker == '.' || marker == '_' || marker == '$') &&
        name[anonymous_prefix_len + 1] == 'N') {
      static constexpr char anonymous[] = "(anonymous namespace)";
      di->expansion -= static_cast<int>(len) - static_cast<int>(sizeof anonymous - 1);
      return d_make_name(di, anonymous, sizeof anonymous - 1);
    }
  }
  return d_make_name(di, name, static_cast<ptrdiff_t>(len));
}

dc_t *d_source_name(d_info *di) {
  const long long len = d_number(di);
  if (len <= 0) return nullptr;
  dc_t *ret = d_identifier(di, len);
  di->last_name = ret;
  return ret;
}

// ABI tags after a name; they do not rename constructors.
dc_t *d_abi_tags(d_info *di, dc_t *dc) {
  dc_t *const hold_last_name = di->last_name;
  while (dc != nullptr && d_peek_char(di) == 'B') {
    d_advance(di, 1);
    dc_t *tag = d_source_name(di);
    dc = d_make_comp(di, DEMANGLE_COMPONENT_TAGGED_NAME, dc, tag);
  }
  di->last_name = hold_last_name;
  return dc;
}

const demangle_operator_info *d_find_operator(char c1, char c2) {
  int low = 0;
  int high = D_OPERATOR_COUNT;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    const demangle_operator_info *p = &cplus_demangle_operators[mid];
    const auto p1 = static_cast<unsigned char>(p->code[0]);
    const auto p2 = static_cast<unsigned char>(p->code[1]);
    const auto k1 = static_cast<unsigned char>(c1);
    const auto k2 = static_cast<unsigned char>(c2);
    if (k1 == p1 && k2 == p2) return p;
    if (k1 < p1 || (k1 == p1 && k2 < p2))
      high = mid;
    else
      low = mid + 1;
  }
  return nullptr;
}

dc_t *d_operator_name(d_info *di) {
  const char c1 = d_next_char(di);
  const char c2 = d_next_char(di);
  if (c1 == '\0' || c2 == '\0') return nullptr;
  if (c1 == 'v' && is_digit(c2)) return d_make_extended_operator(di, c2 - '0', d_source_name(di));
  if (c1 == 'c' && c2 == 'v') {
    const int was_conversion = di->is_conversion;
    // The template arguments after a conversion's type may belong to the
    // operator itself; cplus_demangle_type decides with this flag.
    di->is_conversion = !di->is_expression;
    dc_t *type = cplus_demangle_type(di);
    const demangle_component_type kind =
        di->is_conversion ? DEMANGLE_COMPONENT_CONVERSION : DEMANGLE_COMPONENT_CAST;
    di->is_conversion = was_conversion;
    return d_make_comp(di, kind, type, nullptr);
  }
  const demangle_operator_info *op = d_find_operator(c1, c2);
  if (op == nullptr) return nullptr;
  return d_make_operator(di, op);
}

dc_t *d_ctor_dtor_name(d_info *di) {
  if (di->last_name == nullptr) return nullptr;
  if (di->last_name->type == DEMANGLE_COMPONENT_SUB_STD)
    di->expansion += di->last_name->u.s_string.len;
  else if (di->last_name->type == DEMANGLE_COMPONENT_NAME)
    di->expansion += di->last_name->u.s_name.len;
  const char c = d_peek_char(di);
  const char digit = d_peek_next_char(di);
  if (c == 'C') {
    if (digit < '1' || digit > '5') return nullptr;
    d_advance(di, 2);
    return d_make_ctor(di, digit - '0', di->last_name);
  }
  if (c == 'D') {
    int kind;
    switch (digit) {
      case '0': kind = kelm_v3_deleting_dtor; break;
      case '1': kind = kelm_v3_complete_object_dtor; break;
      case '2': kind = kelm_v3_base_object_dtor; break;
      case '4': kind = kelm_v3_unified_dtor; break;
      case '5': kind = kelm_v3_object_dtor_group; break;
      default: return nullptr;
    }
    d_advance(di, 2);
    return d_make_dtor(di, kind, di->last_name);
  }
  return nullptr;
}

dc_t *d_lambda(d_info *di) {
  d_advance(di, 2);  // "Ul"
  dc_t *params = d_parmlist(di);
  if (params == nullptr || !d_check_char(di, 'E')) return nullptr;
  const int num = d_compact_number(di);
  if (num < 0) return nullptr;
  // The closure's name is no substitution of its own: the prefix or the
  // local name it ends is recorded where that is parsed, as compilers
  // number them.
  return d_make_unary_num(di, DEMANGLE_COMPONENT_LAMBDA, params, num);
}

dc_t *d_unnamed_type(d_info *di) {
  d_advance(di, 2);  // "Ut"
  const int num = d_compact_number(di);
  if (num < 0) return nullptr;
  // Recorded as part of its prefix or local name only, as a closure is.
  return d_make_number(di, num, DEMANGLE_COMPONENT_UNNAMED_TYPE);
}

dc_t *d_unqualified_name(d_info *di) {
  const char peek = d_peek_char(di);
  dc_t *ret;
  if (is_digit(peek)) {
    ret = d_source_name(di);
  } else if (is_lower(peek)) {
    ret = d_operator_name(di);
    if (ret != nullptr && ret->type == DEMANGLE_COMPONENT_OPERATOR &&
        std::strcmp(ret->u.s_operator.op->code, "li") == 0)
      ret = d_make_comp(di, DEMANGLE_COMPONENT_UNARY, ret, d_source_name(di));
  } else if (peek == 'C' || peek == 'D') {
    ret = d_ctor_dtor_name(di);
  } else if (peek == 'L') {
    d_advance(di, 1);
    ret = d_source_name(di);
    if (ret == nullptr || !d_discriminator(di)) return nullptr;
  } else if (peek == 'U') {
    const char next = d_peek_next_char(di);
    if (next == 'l')
      ret = d_lambda(di);
    else if (next == 't')
      ret = d_unnamed_type(di);
    else
      return nullptr;
  } else {
    return nullptr;
  }
  if (ret != nullptr && d_peek_char(di) == 'B') ret = d_abi_tags(di, ret);
  return ret;
}

dc_t *d_substitution(d_info *di, bool prefix) {
  if (!d_check_char(di, 'S')) return nullptr;
  char c = d_next_char(di);
  if (c == '_' || is_digit(c) || is_upper(c)) {
    unsigned long id = 0;
    if (c != '_') {
      constexpr unsigned base = 36;
      constexpr unsigned letter_offset = 10;
      do {
        unsigned digit;
        if (is_digit(c))
          digit = static_cast<unsigned>(c - '0');
        else if (is_upper(c))
          digit = static_cast<unsigned>(c - 'A') + letter_offset;
        else
          return nullptr;
        // Anything past the table is invalid anyway; stop before overflow.
        if (id > static_cast<unsigned long>(di->num_subs)) return nullptr;
        id = id * base + digit;
        c = d_next_char(di);
      } while (c != '_');
      ++id;
    }
    if (id >= static_cast<unsigned long>(di->next_sub)) return nullptr;
    ++di->did_subs;
    return di->subs[id];
  }

  bool verbose = (di->options & DEMANGLE_VERBOSE) != 0;
  if (!verbose && prefix) {
    // A constructor or destructor of the abbreviated class needs its
    // full name to be spelled.
    const char peek = d_peek_char(di);
    if (peek == 'C' || peek == 'D') verbose = true;
  }
  for (int i = 0; i < standard_subs_count; ++i) {
    const d_standard_sub_info *p = &standard_subs[i];
    if (c != p->code) continue;
    if (p->set_last_name != nullptr)
      di->last_name = d_make_sub(di, p->set_last_name, p->set_last_name_len);
    dc_t *dc = verbose ? d_make_sub(di, p->full_expansion, p->full_len)
                       : d_make_sub(di, p->simple_expansion, p->simple_len);
    if (dc != nullptr) di->expansion += dc->u.s_string.len;
    if (dc != nullptr && d_peek_char(di) == 'B') {
      dc = d_abi_tags(di, dc);
      if (!d_add_substitution(di, dc)) return nullptr;
    }
    return dc;
  }
  return nullptr;
}

dc_t *d_template_param(d_info *di) {
  if (!d_check_char(di, 'T')) return nullptr;
  const int param = d_compact_number(di);
  if (param < 0) return nullptr;
  ++di->did_subs;
  return d_make_number(di, param, DEMANGLE_COMPONENT_TEMPLATE_PARAM);
}

// Chain of qualifiers; returns the slot where the qualified thing goes.
dc_t **d_cv_qualifiers(d_info *di, dc_t **pret, bool member_fn) {
  for (;;) {
    const char peek = d_peek_char(di);
    demangle_component_type kind;
    if (peek == 'r') {
      kind = member_fn ? DEMANGLE_COMPONENT_RESTRICT_THIS : DEMANGLE_COMPONENT_RESTRICT;
    } else if (peek == 'V') {
      kind = member_fn ? DEMANGLE_COMPONENT_VOLATILE_THIS : DEMANGLE_COMPONENT_VOLATILE;
    } else if (peek == 'K') {
      kind = member_fn ? DEMANGLE_COMPONENT_CONST_THIS : DEMANGLE_COMPONENT_CONST;
    } else if (peek == 'D' && d_peek_next_char(di) == 'x') {
      kind = DEMANGLE_COMPONENT_TRANSACTION_SAFE;
      d_advance(di, 1);
    } else {
      return pret;
    }
    d_advance(di, 1);
    *pret = d_make_comp(di, kind, nullptr, nullptr);
    if (*pret == nullptr) return nullptr;
    pret = &(*pret)->u.s_binary.left;
  }
}

dc_t *d_ref_qualifier(d_info *di, dc_t *sub) {
  const char peek = d_peek_char(di);
  if (peek != 'R' && peek != 'O') return sub;
  d_advance(di, 1);
  const demangle_component_type kind =
      peek == 'R' ? DEMANGLE_COMPONENT_REFERENCE_THIS : DEMANGLE_COMPONENT_RVALUE_REFERENCE_THIS;
  return d_make_comp(di, kind, sub, nullptr);
}

dc_t *d_prefix(d_info *di) {
  dc_t *ret = nullptr;
  for (;;) {
    const char peek = d_peek_char(di);
    if (peek == '\0') return nullptr;
    demangle_component_type comb = DEMANGLE_COMPONENT_QUAL_NAME;
    dc_t *dc;
    if (peek == 'D' && (d_peek_next_char(di) == 'T' || d_peek_next_char(di) == 't')) {
      dc = cplus_demangle_type(di);
    } else if (is_digit(peek) || is_lower(peek) || peek == 'C' || peek == 'D' || peek == 'U' ||
               peek == 'L') {
      dc = d_unqualified_name(di);
    } else if (peek == 'S') {
      dc = d_substitution(di, true);
    } else if (peek == 'I') {
      if (ret == nullptr) return nullptr;
      comb = DEMANGLE_COMPONENT_TEMPLATE;
      dc = d_template_args(di);
    } else if (peek == 'T') {
      dc = d_template_param(di);
    } else if (peek == 'E') {
      return ret;
    } else if (peek == 'M') {
      // A closure's context scope: nothing to print.
      if (ret == nullptr) return nullptr;
      d_advance(di, 1);
      continue;
    } else {
      return nullptr;
    }
    if (dc == nullptr) return nullptr;
    ret = ret == nullptr ? dc : d_make_comp(di, comb, ret, dc);
    if (peek != 'S' && d_peek_char(di) != 'E') {
      if (!d_add_substitution(di, ret)) return nullptr;
    }
  }
}

dc_t *d_nested_name(d_info *di) {
  if (!d_check_char(di, 'N')) return nullptr;
  dc_t *ret = nullptr;
  dc_t **pret = d_cv_qualifiers(di, &ret, true);
  if (pret == nullptr) return nullptr;
  dc_t *rqual = nullptr;
  if (d_peek_char(di) == 'R' || d_peek_char(di) == 'O') {
    rqual = d_ref_qualifier(di, nullptr);
    if (rqual == nullptr) return nullptr;
  }
  *pret = d_prefix(di);
  if (*pret == nullptr) return nullptr;
  if (rqual != nullptr) {
    rqual->u.s_binary.left = ret;
    ret = rqual;
  }
  if (!d_check_char(di, 'E')) return nullptr;
  return ret;
}

dc_t *d_local_name(d_info *di) {
  if (!d_check_char(di, 'Z')) return nullptr;
  dc_t *function = d_encoding(di, 0);
  if (function == nullptr || !d_check_char(di, 'E')) return nullptr;
  if (d_peek_char(di) == 's') {
    d_advance(di, 1);
    if (!d_discriminator(di)) return nullptr;
    static constexpr char string_literal[] = "string literal";
    dc_t *name = d_make_name(di, string_literal, sizeof string_literal - 1);
    return d_make_comp(di, DEMANGLE_COMPONENT_LOCAL_NAME, function, name);
  }
  int num = -1;
  if (d_peek_char(di) == 'd') {
    d_advance(di, 1);
    num = d_compact_number(di);
    if (num < 0) return nullptr;
  }
  dc_t *name = d_name(di);
  if (name != nullptr && name->type != DEMANGLE_COMPONENT_LAMBDA &&
      name->type != DEMANGLE_COMPONENT_UNNAMED_TYPE) {
    if (!d_discriminator(di)) return nullptr;
  }
  if (num >= 0) name = d_make_unary_num(di, DEMANGLE_COMPONENT_DEFAULT_ARG, name, num);
  return d_make_comp(di, DEMANGLE_COMPONENT_LOCAL_NAME, function, name);
}

dc_t *d_name(d_info *di) {
  Depth_guard guard(di);
  if (guard.too_deep()) return nullptr;
  const char peek = d_peek_char(di);
  switch (peek) {
    case 'N': return d_nested_name(di);
    case 'Z': return d_local_name(di);
    case 'U': return d_unqualified_name(di);
    case 'S': {
      if (d_peek_next_char(di) != 't') {
        dc_t *dc = d_substitution(di, false);
        if (dc != nullptr && d_peek_char(di) == 'I')
          dc = d_make_comp(di, DEMANGLE_COMPONENT_TEMPLATE, dc, d_template_args(di));
        return dc;
      }
      d_advance(di, 2);
      static constexpr char std_name[] = "std";
      dc_t *dc =
          d_make_comp(di, DEMANGLE_COMPONENT_QUAL_NAME,
                      d_make_name(di, std_name, sizeof std_name - 1), d_unqualified_name(di));
      di->expansion += static_cast<int>(sizeof std_name - 1);
      if (dc != nullptr && d_peek_char(di) == 'I') {
        if (!d_add_substitution(di, dc)) return nullptr;
        dc = d_make_comp(di, DEMANGLE_COMPONENT_TEMPLATE, dc, d_template_args(di));
      }
      return dc;
    }
    default: {
      dc_t *dc = d_unqualified_name(di);
      if (dc != nullptr && d_peek_char(di) == 'I') {
        if (!d_add_substitution(di, dc)) return nullptr;
        dc = d_make_comp(di, DEMANGLE_COMPONENT_TEMPLATE, dc, d_template_args(di));
      }
      return dc;
    }
  }
}

bool d_call_offset(d_info *di, char c) {
  if (c == '\0') c = d_next_char(di);
  if (c == 'h') {
    d_number(di);
  } else if (c == 'v') {
    d_number(di);
    if (!d_check_char(di, '_')) return false;
    d_number(di);
  } else {
    return false;
  }
  return d_check_char(di, '_');
}

// "Gr": a Java resource name with '$' escapes.
dc_t *d_java_resource(d_info *di) {
  long long len = d_number(di);
  if (len <= 1 || !d_check_char(di, '_')) return nullptr;
  --len;
  dc_t *p = nullptr;
  while (len > 0) {
    const char c = d_peek_char(di);
    if (c == '\0') return nullptr;
    dc_t *next;
    if (c == '$') {
      const char *escape = di->n;
      d_advance(di, 1);
      int decoded;
      switch (d_next_char(di)) {
        case 'S': decoded = '/'; break;
        case '_': decoded = '.'; break;
        case '$': decoded = '$'; break;
        default: return nullptr;
      }
      next = d_make_character(di, decoded);
      len -= di->n - escape;
    } else {
      const char *start = di->n;
      ptrdiff_t run = 0;
      while (run < len && start + run < di->send && start[run] != '\0' && start[run] != '$') ++run;
      next = d_make_name(di, start, run);
      d_advance(di, run);
      len -= run;
    }
    if (next == nullptr) return nullptr;
    p = p == nullptr ? next : d_make_comp(di, DEMANGLE_COMPONENT_COMPOUND_NAME, p, next);
    if (p == nullptr) return nullptr;
  }
  return d_make_comp(di, DEMANGLE_COMPONENT_JAVA_RESOURCE, p, nullptr);
}

dc_t *d_special_name(d_info *di) {
  if (d_check_char(di, 'T')) {
    switch (d_next_char(di)) {
      case 'V': return d_make_comp(di, DEMANGLE_COMPONENT_VTABLE, cplus_demangle_type(di), nullptr);
      case 'T': return d_make_comp(di, DEMANGLE_COMPONENT_VTT, cplus_demangle_type(di), nullptr);
      case 'I':
        return d_make_comp(di, DEMANGLE_COMPONENT_TYPEINFO, cplus_demangle_type(di), nullptr);
      case 'S':
        return d_make_comp(di, DEMANGLE_COMPONENT_TYPEINFO_NAME, cplus_demangle_type(di), nullptr);
      case 'h':
        if (!d_call_offset(di, 'h')) return nullptr;
        return d_make_comp(di, DEMANGLE_COMPONENT_THUNK, d_encoding(di, 0), nullptr);
      case 'v':
        if (!d_call_offset(di, 'v')) return nullptr;
        return d_make_comp(di, DEMANGLE_COMPONENT_VIRTUAL_THUNK, d_encoding(di, 0), nullptr);
      case 'c':
        if (!d_call_offset(di, '\0') || !d_call_offset(di, '\0')) return nullptr;
        return d_make_comp(di, DEMANGLE_COMPONENT_COVARIANT_THUNK, d_encoding(di, 0), nullptr);
      case 'C': {
        dc_t *derived = cplus_demangle_type(di);
        const long long offset = d_number(di);
        if (offset < 0 || !d_check_char(di, '_')) return nullptr;
        dc_t *base = cplus_demangle_type(di);
        return d_make_comp(di, DEMANGLE_COMPONENT_CONSTRUCTION_VTABLE, base, derived);
      }
      case 'F':
        return d_make_comp(di, DEMANGLE_COMPONENT_TYPEINFO_FN, cplus_demangle_type(di), nullptr);
      case 'J':
        return d_make_comp(di, DEMANGLE_COMPONENT_JAVA_CLASS, cplus_demangle_type(di), nullptr);
      case 'H': return d_make_comp(di, DEMANGLE_COMPONENT_TLS_INIT, d_name(di), nullptr);
      case 'W': return d_make_comp(di, DEMANGLE_COMPONENT_TLS_WRAPPER, d_name(di), nullptr);
      default: return nullptr;
    }
  }
  if (d_check_char(di, 'G')) {
    switch (d_next_char(di)) {
      case 'V': return d_make_comp(di, DEMANGLE_COMPONENT_GUARD, d_name(di), nullptr);
      case 'R': {
        dc_t *name = d_name(di);
        return d_make_comp(di, DEMANGLE_COMPONENT_REFTEMP, name, d_number_component(di));
      }
      case 'A': return d_make_comp(di, DEMANGLE_COMPONENT_HIDDEN_ALIAS, d_encoding(di, 0), nullptr);
      case 'T':
        if (d_next_char(di) == 'n')
          return d_make_comp(di, DEMANGLE_COMPONENT_NONTRANSACTION_CLONE, d_encoding(di, 0),
                             nullptr);
        return d_make_comp(di, DEMANGLE_COMPONENT_TRANSACTION_CLONE, d_encoding(di, 0), nullptr);
      case 'r': return d_java_resource(di);
      default: return nullptr;
    }
  }
  return nullptr;
}

bool is_ctor_dtor_or_conversion(const dc_t *dc) {
  while (dc != nullptr) {
    switch (dc->type) {
      case DEMANGLE_COMPONENT_QUAL_NAME:
      case DEMANGLE_COMPONENT_LOCAL_NAME: dc = dc->u.s_binary.right; break;
      case DEMANGLE_COMPONENT_CTOR:
      case DEMANGLE_COMPONENT_DTOR:
      case DEMANGLE_COMPONENT_CONVERSION: return true;
      default: return false;
    }
  }
  return false;
}

// A function template's encoding carries its return type, except for
// constructors, destructors and conversions.
bool has_return_type(const dc_t *dc) {
  while (dc != nullptr) {
    if (d_is_fnqual_component_type(dc->type)) {
      dc = dc->u.s_binary.left;
      continue;
    }
    switch (dc->type) {
      case DEMANGLE_COMPONENT_LOCAL_NAME:
        // The entity is what counts: a member template of a local class.
        dc = dc->u.s_binary.right;
        break;
      case DEMANGLE_COMPONENT_TEMPLATE: return !is_ctor_dtor_or_conversion(dc->u.s_binary.left);
      default: return false;
    }
  }
  return false;
}

dc_t *strip_fnquals(dc_t *dc) {
  while (dc != nullptr && d_is_fnqual_component_type(dc->type)) dc = dc->u.s_binary.left;
  return dc;
}

dc_t *d_encoding(d_info *di, int top_level) {
  Depth_guard guard(di);
  if (guard.too_deep()) return nullptr;
  const char peek = d_peek_char(di);
  if (peek == 'G' || peek == 'T') return d_special_name(di);

  dc_t *dc = d_name(di);
  if (dc == nullptr) return nullptr;
  if (top_level != 0 && (di->options & DEMANGLE_PARAMS) == 0) {
    // Only the name is wanted: the qualifiers of `this' print after the
    // parameters, which are left out.
    dc = strip_fnquals(dc);
    if (dc != nullptr && dc->type == DEMANGLE_COMPONENT_LOCAL_NAME)
      dc->u.s_binary.right = strip_fnquals(dc->u.s_binary.right);
    return dc;
  }
  const char next = d_peek_char(di);
  if (next == '\0' || next == 'E') return dc;
  return d_make_comp(di, DEMANGLE_COMPONENT_TYPED_NAME, dc,
                     d_bare_function_type(di, has_return_type(dc)));
}

dc_t *d_clone_suffix(d_info *di, dc_t *encoding) {
  const char *suffix = di->n;
  const char *pend = suffix;
  auto at = [di](const char *p) { return p < di->send ? *p : '\0'; };
  if (at(pend) == '.' && (is_lower(at(pend + 1)) || at(pend + 1) == '_')) {
    pend += 2;
    while (is_lower(at(pend)) || at(pend) == '_') ++pend;
  }
  while (at(pend) == '.' && is_digit(at(pend + 1))) {
    pend += 2;
    while (is_digit(at(pend))) ++pend;
  }
  d_advance(di, pend - suffix);
  return d_make_comp(di, DEMANGLE_COMPONENT_CLONE, encoding,
                     d_make_name(di, suffix, pend - suffix));
}

dc_t *d_template_arg(d_info *di) {
  switch (d_peek_char(di)) {
    case 'X': {
      d_advance(di, 1);
      dc_t *ret = d_expression(di);
      if (!d_check_char(di, 'E')) return nullptr;
      return ret;
    }
    case 'L': return d_expr_primary(di);
    case 'I':
    case 'J': return d_template_args(di);
    default: return cplus_demangle_type(di);
  }
}

dc_t *d_template_args(d_info *di) {
  Depth_guard guard(di);
  if (guard.too_deep()) return nullptr;
  // Names inside the arguments must not become the constructor's name.
  dc_t *const hold_last_name = di->last_name;
  const char peek = d_peek_char(di);
  if (peek != 'I' && peek != 'J') return nullptr;
  d_advance(di, 1);
  if (d_peek_char(di) == 'E') {
    d_advance(di, 1);
    return d_make_comp(di, DEMANGLE_COMPONENT_TEMPLATE_ARGLIST, nullptr, nullptr);
  }
  dc_t *al = nullptr;
  dc_t **pal = &al;
  for (;;) {
    dc_t *a = d_template_arg(di);
    if (a == nullptr) return nullptr;
    *pal = d_make_comp(di, DEMANGLE_COMPONENT_TEMPLATE_ARGLIST, a, nullptr);
    if (*pal == nullptr) return nullptr;
    pal = &(*pal)->u.s_binary.right;
    if (d_peek_char(di) == 'E') {
      d_advance(di, 1);
      break;
    }
  }
  di->last_name = hold_last_name;
  return al;
}

dc_t *d_exprlist(d_info *di, char terminator) {
  if (d_peek_char(di) == terminator) {
    d_advance(di, 1);
    return d_make_comp(di, DEMANGLE_COMPONENT_ARGLIST, nullptr, nullptr);
  }
  const int was_expression = di->is_expression;
  di->is_expression = 1;
  dc_t *list = nullptr;
  dc_t **p = &list;
  for (;;) {
    dc_t *arg = d_expression_1(di);
    if (arg == nullptr) break;
    *p = d_make_comp(di, DEMANGLE_COMPONENT_ARGLIST, arg, nullptr);
    if (*p == nullptr) break;
    p = &(*p)->u.s_binary.right;
    if (d_peek_char(di) == terminator) {
      d_advance(di, 1);
      di->is_expression = was_expression;
      return list;
    }
  }
  di->is_expression = was_expression;
  return nullptr;
}

dc_t *d_unqualified_name_with_args(d_info *di) {
  dc_t *name = d_unqualified_name(di);
  if (name != nullptr && d_peek_char(di) == 'I')
    return d_make_comp(di, DEMANGLE_COMPONENT_TEMPLATE, name, d_template_args(di));
  return name;
}

bool op_is(const dc_t *op, const char *code) {
  return op->type == DEMANGLE_COMPONENT_OPERATOR &&
         std::strcmp(op->u.s_operator.op->code, code) == 0;
}

dc_t *d_operator_expression(d_info *di) {
  dc_t *op = d_operator_name(di);
  if (op == nullptr) return nullptr;
  if (op->type == DEMANGLE_COMPONENT_OPERATOR) {
    di->expansion += op->u.s_operator.op->len - 2;
    if (op_is(op, "st"))
      return d_make_comp(di, DEMANGLE_COMPONENT_UNARY, op, cplus_demangle_type(di));
  }
  int args;
  switch (op->type) {
    case DEMANGLE_COMPONENT_OPERATOR: args = op->u.s_operator.op->args; break;
    case DEMANGLE_COMPONENT_EXTENDED_OPERATOR: args = op->u.s_extended_operator.args; break;
    case DEMANGLE_COMPONENT_CAST: args = 1; break;
    default: return nullptr;
  }
  switch (args) {
    case 0: return d_make_comp(di, DEMANGLE_COMPONENT_NULLARY, op, nullptr);
    case 1: {
      bool postfix = false;
      if (op_is(op, "pp") || op_is(op, "mm")) {
        // "_" marks the prefix form.
        postfix = !d_check_char(di, '_');
      }
      dc_t *operand;
      if (op->type == DEMANGLE_COMPONENT_CAST && d_check_char(di, '_'))
        operand = d_exprlist(di, 'E');
      else
        operand = d_expression_1(di);
      if (postfix) operand = d_make_comp(di, DEMANGLE_COMPONENT_BINARY_ARGS, operand, operand);
      return d_make_comp(di, DEMANGLE_COMPONENT_UNARY, op, operand);
    }
    case 2: {
      if (op->type != DEMANGLE_COMPONENT_OPERATOR) return nullptr;
      dc_t *left;
      if (op_is(op, "cc") || op_is(op, "dc") || op_is(op, "sc") || op_is(op, "rc"))
        left = cplus_demangle_type(di);
      else
        left = d_expression_1(di);
      dc_t *right;
      if (op_is(op, "cl"))
        right = d_exprlist(di, 'E');
      else if (op_is(op, "dt") || op_is(op, "pt"))
        right = d_unqualified_name_with_args(di);
      else
        right = d_expression_1(di);
      return d_make_comp(di, DEMANGLE_COMPONENT_BINARY, op,
                         d_make_comp(di, DEMANGLE_COMPONENT_BINARY_ARGS, left, right));
    }
    case 3: {
      if (op->type != DEMANGLE_COMPONENT_OPERATOR) return nullptr;
      dc_t *first;
      dc_t *second;
      dc_t *third;
      if (op_is(op, "qu")) {
        first = d_expression_1(di);
        second = d_expression_1(di);
        third = d_expression_1(di);
      } else if (op_is(op, "nw") || op_is(op, "na")) {
        first = d_exprlist(di, '_');
        second = cplus_demangle_type(di);
        if (d_peek_char(di) == 'E') {
          d_advance(di, 1);
          third = nullptr;
        } else if (d_peek_char(di) == 'p' && d_peek_next_char(di) == 'i') {
          d_advance(di, 2);
          third = d_exprlist(di, 'E');
        } else if (d_peek_char(di) == 'i' && d_peek_next_char(di) == 'l') {
          third = d_expression_1(di);
        } else {
          return nullptr;
        }
      } else {
        return nullptr;
      }
      return d_make_comp(
          di, DEMANGLE_COMPONENT_TRINARY, op,
          d_make_comp(di, DEMANGLE_COMPONENT_TRINARY_ARG1, first,
                      d_make_comp(di, DEMANGLE_COMPONENT_TRINARY_ARG2, second, third)));
    }
    default: return nullptr;
  }
}

dc_t *d_expression_1(d_info *di) {
  Depth_guard guard(di);
  if (guard.too_deep()) return nullptr;
  const char peek = d_peek_char(di);
  const char next = d_peek_next_char(di);
  if (peek == 'L') return d_expr_primary(di);
  if (peek == 'T') return d_template_param(di);
  if (peek == 's' && next == 'r') {
    d_advance(di, 2);
    dc_t *type = cplus_demangle_type(di);
    dc_t *name = d_unqualified_name_with_args(di);
    return d_make_comp(di, DEMANGLE_COMPONENT_QUAL_NAME, type, name);
  }
  if (peek == 's' && next == 'p') {
    d_advance(di, 2);
    return d_make_comp(di, DEMANGLE_COMPONENT_PACK_EXPANSION, d_expression_1(di), nullptr);
  }
  if (peek == 'f' && next == 'p') {
    d_advance(di, 2);
    if (d_check_char(di, 'T')) return d_make_number(di, 0, DEMANGLE_COMPONENT_FUNCTION_PARAM);
    const int index = d_compact_number(di);
    if (index < 0) return nullptr;
    return d_make_number(di, static_cast<long long>(index) + 1, DEMANGLE_COMPONENT_FUNCTION_PARAM);
  }
  if (is_digit(peek) || (peek == 'o' && next == 'n')) {
    if (peek == 'o') d_advance(di, 2);
    return d_unqualified_name_with_args(di);
  }
  if ((peek == 'i' || peek == 't') && next == 'l') {
    d_advance(di, 2);
    dc_t *type = nullptr;
    if (peek == 't') {
      type = cplus_demangle_type(di);
      if (type == nullptr) return nullptr;
    }
    return d_make_comp(di, DEMANGLE_COMPONENT_INITIALIZER_LIST, type, d_exprlist(di, 'E'));
  }
  return d_operator_expression(di);
}

dc_t *d_expression(d_info *di) {
  const int was_expression = di->is_expression;
  di->is_expression = 1;
  dc_t *ret = d_expression_1(di);
  di->is_expression = was_expression;
  return ret;
}

dc_t *d_expr_primary(d_info *di) {
  if (!d_check_char(di, 'L')) return nullptr;
  dc_t *ret;
  if (d_peek_char(di) == '_' || d_peek_char(di) == 'Z') {
    ret = cplus_demangle_mangled_name(di, 0);
  } else {
    dc_t *type = cplus_demangle_type(di);
    if (type == nullptr) return nullptr;
    if (type->type == DEMANGLE_COMPONENT_BUILTIN_TYPE &&
        type->u.s_builtin.type->print != D_PRINT_DEFAULT)
      di->expansion -= type->u.s_builtin.type->len;
    demangle_component_type kind = DEMANGLE_COMPONENT_LITERAL;
    if (d_check_char(di, 'n')) kind = DEMANGLE_COMPONENT_LITERAL_NEG;
    const char *value = di->n;
    while (d_peek_char(di) != 'E') {
      if (d_peek_char(di) == '\0') return nullptr;
      d_advance(di, 1);
    }
    ret = d_make_comp(di, kind, type, d_make_name(di, value, di->n - value));
  }
  if (!d_check_char(di, 'E')) return nullptr;
  return ret;
}

dc_t *d_parmlist(d_info *di) {
  dc_t *tl = nullptr;
  dc_t **ptl = &tl;
  for (;;) {
    const char peek = d_peek_char(di);
    if (peek == '\0' || peek == 'E' || peek == '.') break;
    if ((peek == 'R' || peek == 'O') && d_peek_next_char(di) == 'E') break;
    dc_t *type = cplus_demangle_type(di);
    if (type == nullptr) return nullptr;
    *ptl = d_make_comp(di, DEMANGLE_COMPONENT_ARGLIST, type, nullptr);
    if (*ptl == nullptr) return nullptr;
    ptl = &(*ptl)->u.s_binary.right;
  }
  if (tl == nullptr) return nullptr;
  // A lone void means no parameters.
  const dc_t *only = tl->u.s_binary.left;
  if (tl->u.s_binary.right == nullptr && only->type == DEMANGLE_COMPONENT_BUILTIN_TYPE &&
      only->u.s_builtin.type->print == D_PRINT_VOID) {
    di->expansion -= only->u.s_builtin.type->len;
    tl->u.s_binary.left = nullptr;
  }
  return tl;
}

dc_t *d_bare_function_type(d_info *di, bool has_return_type) {
  if (d_check_char(di, 'J')) has_return_type = true;
  dc_t *return_type = nullptr;
  if (has_return_type) {
    return_type = cplus_demangle_type(di);
    if (return_type == nullptr) return nullptr;
  }
  dc_t *tl = d_parmlist(di);
  if (tl == nullptr) return nullptr;
  return d_make_comp(di, DEMANGLE_COMPONENT_FUNCTION_TYPE, return_type, tl);
}

dc_t *d_function_type(d_info *di) {
  if (!d_check_char(di, 'F')) return nullptr;
  d_check_char(di, 'Y');  // extern "C" makes no difference to the text
  dc_t *ret = d_bare_function_type(di, true);
  ret = d_ref_qualifier(di, ret);
  if (!d_check_char(di, 'E')) return nullptr;
  return ret;
}

dc_t *d_array_type(d_info *di) {
  if (!d_check_char(di, 'A')) return nullptr;
  dc_t *dim;
  const char peek = d_peek_char(di);
  if (peek == '_') {
    dim = nullptr;
  } else if (is_digit(peek)) {
    const char *digits = di->n;
    while (is_digit(d_peek_char(di))) d_advance(di, 1);
    dim = d_make_name(di, digits, di->n - digits);
    if (dim == nullptr) return nullptr;
  } else {
    dim = d_expression(di);
    if (dim == nullptr) return nullptr;
  }
  if (!d_check_char(di, '_')) return nullptr;
  return d_make_comp(di, DEMANGLE_COMPONENT_ARRAY_TYPE, dim, cplus_demangle_type(di));
}

dc_t *d_vector_type(d_info *di) {
  dc_t *dim;
  if (d_check_char(di, '_'))
    dim = d_expression(di);
  else
    dim = d_number_component(di);
  if (dim == nullptr || !d_check_char(di, '_')) return nullptr;
  return d_make_comp(di, DEMANGLE_COMPONENT_VECTOR_TYPE, dim, cplus_demangle_type(di));
}

dc_t *d_pointer_to_member_type(d_info *di) {
  if (!d_check_char(di, 'M')) return nullptr;
  dc_t *class_type = cplus_demangle_type(di);
  if (class_type == nullptr) return nullptr;
  dc_t *member_type = cplus_demangle_type(di);
  if (member_type == nullptr) return nullptr;
  return d_make_comp(di, DEMANGLE_COMPONENT_PTRMEM_TYPE, class_type, member_type);
}

dc_t *d_fixed_point_type(d_info *di) {
  const bool accum = is_digit(d_peek_char(di));
  if (accum) d_number(di);
  dc_t *length = cplus_demangle_type(di);
  if (length == nullptr) return nullptr;
  d_number(di);
  const bool sat = d_next_char(di) == 's';
  dc_t *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = DEMANGLE_COMPONENT_FIXED_TYPE;
  p->u.s_fixed.length = length;
  p->u.s_fixed.accum = accum;
  p->u.s_fixed.sat = sat;
  return p;
}

dc_t *d_template_param_type(d_info *di) {
  dc_t *ret = d_template_param(di);
  if (ret == nullptr || d_peek_char(di) != 'I') return ret;
  if (di->is_conversion == 0) {
    if (!d_add_substitution(di, ret)) return nullptr;
    return d_make_comp(di, DEMANGLE_COMPONENT_TEMPLATE, ret, d_template_args(di));
  }
  // In a conversion's type the arguments belong to the operator unless a
  // second list follows.
  d_info_checkpoint checkpoint;
  d_checkpoint(di, &checkpoint);
  dc_t *args = d_template_args(di);
  if (d_peek_char(di) == 'I') {
    if (!d_add_substitution(di, ret)) return nullptr;
    return d_make_comp(di, DEMANGLE_COMPONENT_TEMPLATE, ret, args);
  }
  d_backtrack(di, &checkpoint);
  return ret;
}

dc_t *d_qualified_type(d_info *di) {
  dc_t *ret = nullptr;
  dc_t **pret = d_cv_qualifiers(di, &ret, false);
  if (pret == nullptr) return nullptr;
  if (d_peek_char(di) == 'F') {
    // Qualifiers of a function type qualify `this'.
    for (dc_t *q = ret; q != nullptr; q = q->u.s_binary.left) {
      switch (q->type) {
        case DEMANGLE_COMPONENT_RESTRICT: q->type = DEMANGLE_COMPONENT_RESTRICT_THIS; break;
        case DEMANGLE_COMPONENT_VOLATILE: q->type = DEMANGLE_COMPONENT_VOLATILE_THIS; break;
        case DEMANGLE_COMPONENT_CONST: q->type = DEMANGLE_COMPONENT_CONST_THIS; break;
        default: break;
      }
    }
  }
  // A qualified function type is one substitution: the unqualified function
  // type under it is not recorded by itself.
  *pret = d_peek_char(di) == 'F' ? d_function_type(di) : cplus_demangle_type(di);
  if (*pret == nullptr) return nullptr;
  if ((*pret)->type == DEMANGLE_COMPONENT_REFERENCE_THIS ||
      (*pret)->type == DEMANGLE_COMPONENT_RVALUE_REFERENCE_THIS) {
    // The ref-qualifier goes outside the cv-qualifiers.
    dc_t *fn = *pret;
    *pret = fn->u.s_binary.left;
    fn->u.s_binary.left = ret;
    ret = fn;
  }
  if (!d_add_substitution(di, ret)) return nullptr;
  return ret;
}

dc_t *d_vendor_qualified_type(d_info *di) {
  dc_t *qual = d_source_name(di);
  if (qual != nullptr && d_peek_char(di) == 'I')
    qual = d_make_comp(di, DEMANGLE_COMPONENT_TEMPLATE, qual, d_template_args(di));
  return d_make_comp(di, DEMANGLE_COMPONENT_VENDOR_TYPE_QUAL, cplus_demangle_type(di), qual);
}

dc_t *d_extended_type(d_info *di, bool *can_subst) {
  *can_subst = false;
  d_advance(di, 1);  // 'D'
  switch (d_next_char(di)) {
    case 'T':
    case 't': {
      dc_t *ret = d_make_comp(di, DEMANGLE_COMPONENT_DECLTYPE, d_expression(di), nullptr);
      if (ret == nullptr || !d_check_char(di, 'E')) return nullptr;
      *can_subst = true;
      return ret;
    }
    case 'p':
      *can_subst = true;
      return d_make_comp(di, DEMANGLE_COMPONENT_PACK_EXPANSION, cplus_demangle_type(di), nullptr);
    case 'a': {
      static constexpr char auto_name[] = "auto";
      return d_make_name(di, auto_name, sizeof auto_name - 1);
    }
    case 'f': return d_make_builtin_type(di, &cplus_demangle_builtin_types[D_BUILTIN_DECIMAL32]);
    case 'd': return d_make_builtin_type(di, &cplus_demangle_builtin_types[D_BUILTIN_DECIMAL64]);
    case 'e': return d_make_builtin_type(di, &cplus_demangle_builtin_types[D_BUILTIN_DECIMAL128]);
    case 'h': return d_make_builtin_type(di, &cplus_demangle_builtin_types[D_BUILTIN_HALF]);
    case 's': return d_make_builtin_type(di, &cplus_demangle_builtin_types[D_BUILTIN_CHAR16]);
    case 'i': return d_make_builtin_type(di, &cplus_demangle_builtin_types[D_BUILTIN_CHAR32]);
    case 'n': return d_make_builtin_type(di, &cplus_demangle_builtin_types[D_BUILTIN_NULLPTR]);
    case 'F': return d_fixed_point_type(di);
    case 'v': *can_subst = true; return d_vector_type(di);
    default: return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Node making with the child rules of each kind.

demangle_component *d_make_comp(d_info *di, demangle_component_type type, demangle_component *left,
                                demangle_component *right) {
  switch (type) {
    case DEMANGLE_COMPONENT_QUAL_NAME:
    case DEMANGLE_COMPONENT_LOCAL_NAME:
    case DEMANGLE_COMPONENT_TYPED_NAME:
    case DEMANGLE_COMPONENT_TEMPLATE:
    case DEMANGLE_COMPONENT_CONSTRUCTION_VTABLE:
    case DEMANGLE_COMPONENT_VENDOR_TYPE_QUAL:
    case DEMANGLE_COMPONENT_PTRMEM_TYPE:
    case DEMANGLE_COMPONENT_VECTOR_TYPE:
    case DEMANGLE_COMPONENT_UNARY:
    case DEMANGLE_COMPONENT_BINARY:
    case DEMANGLE_COMPONENT_BINARY_ARGS:
    case DEMANGLE_COMPONENT_TRINARY:
    case DEMANGLE_COMPONENT_TRINARY_ARG1:
    case DEMANGLE_COMPONENT_LITERAL:
    case DEMANGLE_COMPONENT_LITERAL_NEG:
    case DEMANGLE_COMPONENT_COMPOUND_NAME:
    case DEMANGLE_COMPONENT_TAGGED_NAME:
    case DEMANGLE_COMPONENT_CLONE:
      if (left == nullptr || right == nullptr) return nullptr;
      break;
    case DEMANGLE_COMPONENT_ARRAY_TYPE:
    case DEMANGLE_COMPONENT_INITIALIZER_LIST:
      if (right == nullptr) return nullptr;
      break;
    case DEMANGLE_COMPONENT_VTABLE:
    case DEMANGLE_COMPONENT_VTT:
    case DEMANGLE_COMPONENT_TYPEINFO:
    case DEMANGLE_COMPONENT_TYPEINFO_NAME:
    case DEMANGLE_COMPONENT_TYPEINFO_FN:
    case DEMANGLE_COMPONENT_THUNK:
    case DEMANGLE_COMPONENT_VIRTUAL_THUNK:
    case DEMANGLE_COMPONENT_COVARIANT_THUNK:
    case DEMANGLE_COMPONENT_JAVA_CLASS:
    case DEMANGLE_COMPONENT_GUARD:
    case DEMANGLE_COMPONENT_TLS_INIT:
    case DEMANGLE_COMPONENT_TLS_WRAPPER:
    case DEMANGLE_COMPONENT_REFTEMP:
    case DEMANGLE_COMPONENT_HIDDEN_ALIAS:
    case DEMANGLE_COMPONENT_POINTER:
    case DEMANGLE_COMPONENT_REFERENCE:
    case DEMANGLE_COMPONENT_RVALUE_REFERENCE:
    case DEMANGLE_COMPONENT_COMPLEX:
    case DEMANGLE_COMPONENT_IMAGINARY:
    case DEMANGLE_COMPONENT_VENDOR_TYPE:
    case DEMANGLE_COMPONENT_CAST:
    case DEMANGLE_COMPONENT_CONVERSION:
    case DEMANGLE_COMPONENT_NULLARY:
    case DEMANGLE_COMPONENT_TRINARY_ARG2:
    case DEMANGLE_COMPONENT_JAVA_RESOURCE:
    case DEMANGLE_COMPONENT_DECLTYPE:
    case DEMANGLE_COMPONENT_GLOBAL_CONSTRUCTORS:
    case DEMANGLE_COMPONENT_GLOBAL_DESTRUCTORS:
    case DEMANGLE_COMPONENT_TRANSACTION_CLONE:
    case DEMANGLE_COMPONENT_NONTRANSACTION_CLONE:
    case DEMANGLE_COMPONENT_PACK_EXPANSION:
      if (left == nullptr) return nullptr;
      break;
    case DEMANGLE_COMPONENT_RESTRICT:
    case DEMANGLE_COMPONENT_VOLATILE:
    case DEMANGLE_COMPONENT_CONST:
    case DEMANGLE_COMPONENT_RESTRICT_THIS:
    case DEMANGLE_COMPONENT_VOLATILE_THIS:
    case DEMANGLE_COMPONENT_CONST_THIS:
    case DEMANGLE_COMPONENT_REFERENCE_THIS:
    case DEMANGLE_COMPONENT_RVALUE_REFERENCE_THIS:
    case DEMANGLE_COMPONENT_FUNCTION_TYPE:
    case DEMANGLE_COMPONENT_ARGLIST:
    case DEMANGLE_COMPONENT_TEMPLATE_ARGLIST:
    case DEMANGLE_COMPONENT_TRANSACTION_SAFE: break;
    default: return nullptr;
  }
  demangle_component *p = d_make_empty(di);
  if (p == nullptr) return nullptr;
  p->type = type;
  p->u.s_binary.left = left;
  p->u.s_binary.right = right;
  return p;
}

void cplus_demangle_init_info(const char *mangled, int options, size_t len, d_info *di) {
  di->s = mangled;
  di->send = mangled + len;
  di->options = options;
  di->n = mangled;
  di->next_comp = 0;
  di->num_comps = static_cast<int>(2 * len);
  di->next_sub = 0;
  di->num_subs = static_cast<int>(len);
  di->did_subs = 0;
  di->last_name = nullptr;
  di->expansion = 0;
  di->is_expression = 0;
  di->is_conversion = 0;
  di->recursion_depth = 0;
  di->bad_number = 0;
}

demangle_component *cplus_demangle_type(d_info *di) {
  Depth_guard guard(di);
  if (guard.too_deep()) return nullptr;
  const char peek = d_peek_char(di);
  if (peek == 'r' || peek == 'V' || peek == 'K' || (peek == 'D' && d_peek_next_char(di) == 'x'))
    return d_qualified_type(di);

  bool can_subst = true;
  dc_t *ret;
  switch (peek) {
    case 'a':
    case 'b':
    case 'c':
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'h':
    case 'i':
    case 'j':
    case 'l':
    case 'm':
    case 'n':
    case 'o':
    case 's':
    case 't':
    case 'v':
    case 'w':
    case 'x':
    case 'y':
    case 'z': {
      const demangle_builtin_type_info *row = &cplus_demangle_builtin_types[peek - 'a'];
      ret = d_make_builtin_type(di, row);
      if (ret != nullptr) di->expansion += row->len;
      d_advance(di, 1);
      can_subst = false;
      break;
    }
    case 'u':
      d_advance(di, 1);
      ret = d_make_comp(di, DEMANGLE_COMPONENT_VENDOR_TYPE, d_source_name(di), nullptr);
      break;
    case 'F': ret = d_function_type(di); break;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case 'N':
    case 'Z': ret = d_name(di); break;
    case 'A': ret = d_array_type(di); break;
    case 'M': ret = d_pointer_to_member_type(di); break;
    case 'T': ret = d_template_param_type(di); break;
    case 'S': {
      const char next = d_peek_next_char(di);
      if (is_digit(next) || next == '_' || is_upper(next)) {
        ret = d_substitution(di, false);
        if (ret != nullptr && d_peek_char(di) == 'I')
          ret = d_make_comp(di, DEMANGLE_COMPONENT_TEMPLATE, ret, d_template_args(di));
        else
          can_subst = false;
      } else {
        ret = d_name(di);
        // A bare abbreviation is already a substitution of its own.
        if (ret != nullptr && ret->type == DEMANGLE_COMPONENT_SUB_STD) can_subst = false;
      }
      break;
    }
    case 'O':
      d_advance(di, 1);
      ret = d_make_comp(di, DEMANGLE_COMPONENT_RVALUE_REFERENCE, cplus_demangle_type(di), nullptr);
      break;
    case 'P':
      d_advance(di, 1);
      ret = d_make_comp(di, DEMANGLE_COMPONENT_POINTER, cplus_demangle_type(di), nullptr);
      break;
    case 'R':
      d_advance(di, 1);
      ret = d_make_comp(di, DEMANGLE_COMPONENT_REFERENCE, cplus_demangle_type(di), nullptr);
      break;
    case 'C':
      d_advance(di, 1);
      ret = d_make_comp(di, DEMANGLE_COMPONENT_COMPLEX, cplus_demangle_type(di), nullptr);
      break;
    case 'G':
      d_advance(di, 1);
      ret = d_make_comp(di, DEMANGLE_COMPONENT_IMAGINARY, cplus_demangle_type(di), nullptr);
      break;
    case 'U':
      d_advance(di, 1);
      ret = d_vendor_qualified_type(di);
      break;
    case 'D': ret = d_extended_type(di, &can_subst); break;
    default: return nullptr;
  }
  if (can_subst && !d_add_substitution(di, ret)) return nullptr;
  return ret;
}

demangle_component *cplus_demangle_mangled_name(d_info *di, int top_level) {
  if (!d_check_char(di, '_') && top_level != 0) return nullptr;
  if (!d_check_char(di, 'Z')) return nullptr;
  dc_t *p = d_encoding(di, top_level);
  if (top_level != 0 && (di->options & DEMANGLE_PARAMS) != 0) {
    while (p != nullptr && d_peek_char(di) == '.') {
      const char next = d_peek_next_char(di);
      if (!is_lower(next) && next != '_' && !is_digit(next)) break;
      p = d_clone_suffix(di, p);
    }
  }
  return p;
}

bool d_allocate_parse_storage(size_t len, demangle_component **comps, demangle_component ***subs) {
  *comps = nullptr;
  *subs = nullptr;
  if (len > DEMANGLE_MAX_NAME_LENGTH) return false;
  // At least one slot each, so an empty type name still gets storage.
  const size_t num_comps = 2 * len + 1;
  const size_t num_subs = len + 1;
  *comps = static_cast<demangle_component *>(std::malloc(num_comps * sizeof(demangle_component)));
  *subs = static_cast<demangle_component **>(std::malloc(num_subs * sizeof(demangle_component *)));
  if (*comps == nullptr || *subs == nullptr) {
    std::free(*comps);
    std::free(*subs);
    *comps = nullptr;
    *subs = nullptr;
    return false;
  }
  return true;
}

namespace {

enum class Name_kind { mangled, global_constructors, global_destructors, type };

bool classify(const char *mangled, int options, Name_kind *kind) {
  if (mangled[0] == '_' && mangled[1] == 'Z') {
    *kind = Name_kind::mangled;
    return true;
  }
  static constexpr char global_prefix[] = "_GLOBAL_";
  static constexpr size_t global_prefix_len = sizeof global_prefix - 1;
  if (std::strncmp(mangled, global_prefix, global_prefix_len) == 0) {
    const char *p = mangled + global_prefix_len;
    if ((p[0] == '.' || p[0] == '_' || p[0] == '$') && (p[1] == 'I' || p[1] == 'D') &&
        p[2] == '_') {
      *kind = p[1] == 'I' ? Name_kind::global_constructors : Name_kind::global_destructors;
      return true;
    }
  }
  if ((options & DEMANGLE_TYPES) != 0) {
    *kind = Name_kind::type;
    return true;
  }
  return false;
}

// "_GLOBAL_" plus marker, 'I' or 'D' and '_'.
constexpr ptrdiff_t global_name_prefix_len = 11;

}  // namespace

int d_demangle_callback(const char *mangled, int options, demangle_callbackref callback,
                        void *opaque) {
  if (mangled == nullptr) return 0;
  Name_kind kind;
  if (!classify(mangled, options, &kind)) return 0;
  const size_t len = std::strlen(mangled);
  demangle_component *comps;
  demangle_component **subs;
  if (!d_allocate_parse_storage(len, &comps, &subs)) return 0;

  d_info di;
  cplus_demangle_init_info(mangled, options, len, &di);
  di.comps = comps;
  di.subs = subs;

  dc_t *dc = nullptr;
  switch (kind) {
    case Name_kind::type: dc = cplus_demangle_type(&di); break;
    case Name_kind::mangled: dc = cplus_demangle_mangled_name(&di, 1); break;
    case Name_kind::global_constructors:
    case Name_kind::global_destructors: {
      d_advance(&di, global_name_prefix_len);
      if (d_peek_char(&di) == '_' && d_peek_next_char(&di) == 'Z') {
        d_advance(&di, 2);
        dc = d_encoding(&di, 0);
      } else {
        dc = d_make_name(&di, di.n, d_remaining(&di));
      }
      dc = d_make_comp(&di,
                       kind == Name_kind::global_constructors
                           ? DEMANGLE_COMPONENT_GLOBAL_CONSTRUCTORS
                           : DEMANGLE_COMPONENT_GLOBAL_DESTRUCTORS,
                       dc, nullptr);
      di.n = di.send;
      break;
    }
  }
  if ((options & DEMANGLE_PARAMS) != 0 && d_peek_char(&di) != '\0') dc = nullptr;
  if (di.bad_number != 0) dc = nullptr;

  const int status =
      dc != nullptr ? cplus_demangle_print_callback(options, dc, callback, opaque) : 0;
  std::free(comps);
  std::free(subs);
  return status;
}

char *d_demangle(const char *mangled, int options, size_t *palc) {
  Name_kind kind;
  // Most calls come from callers trying every symbol: reject plain names
  // before allocating anything.
  if (mangled == nullptr || !classify(mangled, options, &kind)) {
    *palc = 0;
    return nullptr;
  }
  d_growable_string dgs;
  // Most names print at about twice their mangled length.
  d_growable_string_init(&dgs, 2 * std::strlen(mangled));
  const int status =
      d_demangle_callback(mangled, options, d_growable_string_callback_adapter, &dgs);
  if (status == 0) {
    std::free(dgs.buf);
    *palc = 0;
    return nullptr;
  }
  *palc = dgs.allocation_failure != 0 ? 1 : dgs.alc;
  return dgs.buf;
}
