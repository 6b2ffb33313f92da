// The script grammar, parsed by recursive descent with one token of
// lookahead read only when a decision needs it, so that the lexer-state
// switches of each construct take effect exactly where an LALR(1) parser
// would make them: a token that had to be read to end a construct has been
// read in the state current before the switch.
#include <cstring>
#include <vector>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynemul.h"
#include "vynfile.h"
#include "vynexp.h"
#include "vynlang.h"
#include "vynphases.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vynmri.h"
#include "vynvers.h"

using namespace vyntok;

namespace {

struct parser {
  bool have = false;
  int tok = 0;
  vyn_yystype val{};

  int peek() {
    if (!have) {
      tok = yylex();
      val = yylval;
      have = true;
    }
    return tok;
  }
  vyn_yystype take() {
    peek();
    have = false;
    return val;
  }
  bool accept(int t) {
    if (peek() != t) return false;
    take();
    return true;
  }
  void expect(int t) {
    if (peek() != t) yyerror("syntax error");
    take();
  }
  char *expect_name() {
    if (peek() != NAME) yyerror("syntax error");
    return take().name;
  }
};

parser P;
bool vyngram_had_keep = false;
section_type sectype = normal_section;
lang_memory_region_type *region = nullptr;
std::vector<const char *> error_names;

// ----------------------------------------------------------------------------
// Expressions.

etree_type *exp(int min_prec = 0);

int binary_precedence(int t) {
  switch (t) {
    case '?': return 1;
    case OROR: return 2;
    case ANDAND: return 3;
    case '|': return 4;
    case '^': return 5;
    case '&': return 6;
    case EQ: case NE: return 7;
    case '<': case '>': case LE: case GE: return 8;
    case LSHIFT: case RSHIFT: return 9;
    case '+': case '-': return 10;
    case '*': case '/': case '%': return 11;
    default: return 0;
  }
}

etree_type *name_arg(int code) {
  P.expect('(');
  char *name = P.expect_name();
  P.expect(')');
  return exp_nameop(code, name);
}

etree_type *primary() {
  const int t = P.peek();
  switch (t) {
    case '-': P.take(); return exp_unop('-', exp(12));
    case '!': P.take(); return exp_unop('!', exp(12));
    case '~': P.take(); return exp_unop('~', exp(12));
    case '+': P.take(); return exp(12);
    case '(': {
      P.take();
      etree_type *e = exp();
      P.expect(')');
      return e;
    }
    case INT: {
      vyn_yystype v = P.take();
      return exp_bigintop(v.bigint.integer, v.bigint.str);
    }
    case NAME: return exp_nameop(NAME, P.take().name);
    case SIZEOF_HEADERS: P.take(); return exp_nameop(SIZEOF_HEADERS, nullptr);
    case DEFINED: case ALIGNOF: case SIZEOF: case ADDR: case LOADADDR: case CONSTANT:
    case ORIGIN: case LENGTH:
      P.take();
      return name_arg(t);
    case NEXT: case ABSOLUTE: case DATA_SEGMENT_END: case LOG2CEIL: case BLOCK: {
      P.take();
      P.expect('(');
      etree_type *e = exp();
      P.expect(')');
      return exp_unop(t == BLOCK ? ALIGN_K : t, e);
    }
    case ALIGN_K: {
      P.take();
      P.expect('(');
      etree_type *e = exp();
      if (P.accept(',')) {
        etree_type *a = exp();
        P.expect(')');
        return exp_binop(ALIGN_K, e, a);
      }
      P.expect(')');
      return exp_unop(ALIGN_K, e);
    }
    case DATA_SEGMENT_ALIGN: case DATA_SEGMENT_RELRO_END: case MAX_K: case MIN_K: {
      P.take();
      P.expect('(');
      etree_type *a = exp();
      P.expect(',');
      etree_type *b = exp();
      P.expect(')');
      if (t == DATA_SEGMENT_RELRO_END) return exp_binop(t, b, a);
      return exp_binop(t, a, b);
    }
    case SEGMENT_START: {
      P.take();
      P.expect('(');
      char *segment = P.expect_name();
      P.expect(',');
      etree_type *def = exp();
      P.expect(')');
      return exp_binop(SEGMENT_START, def, exp_nameop(NAME, segment));
    }
    case ASSERT_K: {
      P.take();
      P.expect('(');
      etree_type *e = exp();
      P.expect(',');
      char *message = P.expect_name();
      P.expect(')');
      return exp_assert(e, message);
    }
    default:
      yyerror("syntax error");
  }
}

// An expression nested deeper than the parse stack the grammar allows is
// refused as that stack's overflow, before the recursion can exhaust the
// real stack (or the later folding of the tree can).
constexpr int max_exp_depth = 10000;
int exp_depth = 0;

etree_type *exp(int min_prec) {
  if (++exp_depth > max_exp_depth) yyerror("memory exhausted");
  etree_type *lhs = primary();
  for (;;) {
    const int t = P.peek();
    const int prec = binary_precedence(t);
    if (prec == 0 || prec < min_prec) {
      --exp_depth;
      return lhs;
    }
    P.take();
    if (t == '?') {
      etree_type *then_part = exp();
      P.expect(':');
      etree_type *else_part = exp(1);  // right-associative
      lhs = exp_trinop('?', lhs, then_part, else_part);
    } else {
      etree_type *rhs = exp(prec + 1);
      lhs = exp_binop(t, lhs, rhs);
    }
  }
}

etree_type *mustbe_exp() {
  vynlex_expression();
  etree_type *e = exp();
  vynlex_popstate();
  return e;
}

fill_type *fill_exp() { return exp_get_fill(mustbe_exp(), nullptr, "fill value"); }

// ----------------------------------------------------------------------------
// Assignments and statements allowed anywhere.

bool is_assign_op(int t) {
  return t == PLUSEQ || t == MINUSEQ || t == MULTEQ || t == DIVEQ || t == LSHIFTEQ ||
         t == RSHIFTEQ || t == ANDEQ || t == OREQ;
}

int assign_op_code(int t) {
  switch (t) {
    case PLUSEQ: return '+';
    case MINUSEQ: return '-';
    case MULTEQ: return '*';
    case DIVEQ: return '/';
    case LSHIFTEQ: return LSHIFT;
    case RSHIFTEQ: return RSHIFT;
    case ANDEQ: return '&';
    default: return '|';
  }
}

// The name has been taken and the next token is '=' or an assignment operator.
void assignment_after_name(char *name) {
  const int op = P.take().token;
  etree_type *e = mustbe_exp();
  if (op == '=')
    lang_add_assignment(exp_assign(name, e, false));
  else
    lang_add_assignment(exp_assign(name, exp_binop(assign_op_code(op), exp_nameop(NAME, name), e),
                                   false));
}

void wrapped_assignment(int kind) {
  P.take();
  P.expect('(');
  char *name = P.expect_name();
  P.expect('=');
  etree_type *e = mustbe_exp();
  P.expect(')');
  if (kind == HIDDEN)
    lang_add_assignment(exp_assign(name, e, true));
  else
    lang_add_assignment(exp_provide(name, e, kind == PROVIDE_HIDDEN));
}

void end_of_statement() {
  if (!P.accept(';') && !P.accept(',')) yyerror("syntax error");
}

void assert_statement() {
  P.take();
  vynlex_expression();
  P.expect('(');
  etree_type *e = exp();
  P.expect(',');
  char *message = P.expect_name();
  P.expect(')');
  vynlex_popstate();
  lang_add_assignment(exp_assert(e, message));
}

// One of the statements allowed anywhere, if the lookahead starts one.
bool statement_anywhere(char **pending_name) {
  const int t = P.peek();
  if (t == ENTRY) {
    P.take();
    P.expect('(');
    lang_add_entry(P.expect_name(), false);
    P.expect(')');
    return true;
  }
  if (t == HIDDEN || t == PROVIDE || t == PROVIDE_HIDDEN) {
    wrapped_assignment(t);
    end_of_statement();
    return true;
  }
  if (t == ASSERT_K) {
    assert_statement();
    return true;
  }
  (void)pending_name;
  return false;
}

// ----------------------------------------------------------------------------
// Input lists of INPUT and vyntok::GROUP.

void input_list1() {
  for (;;) {
    const int t = P.peek();
    if (t == NAME) {
      lang_add_input_file(P.take().name, lang_input_file_is_search_file_enum, nullptr);
    } else if (t == LNAME) {
      lang_add_input_file(P.take().name, lang_input_file_is_l_enum, nullptr);
    } else if (t == AS_NEEDED) {
      P.take();
      P.expect('(');
      const unsigned saved = input_flags.add_DT_NEEDED_for_regular;
      input_flags.add_DT_NEEDED_for_regular = 1;
      input_list1();
      input_flags.add_DT_NEEDED_for_regular = saved;
      P.expect(')');
    } else if (t == ',') {
      P.take();
    } else {
      return;
    }
  }
}

void input_list() {
  vynlex_inputlist();
  input_list1();
  vynlex_popstate();
}

// ----------------------------------------------------------------------------
// Input-section statements: file and section name patterns.

const char *wildcard_name() {
  const int t = P.peek();
  if (t == NAME) return P.take().name;
  if (t == '*') return P.take(), "*";
  if (t == '?') return P.take(), "?";
  yyerror("syntax error");
}

name_list *exclude_name_list() {
  name_list *list = nullptr;
  do {
    name_list *n = static_cast<name_list *>(stat_alloc(sizeof(name_list)));
    n->name = wildcard_name();
    n->next = list;
    list = n;
  } while (P.peek() == NAME || P.peek() == '*' || P.peek() == '?');
  return list;
}

bool starts_wildcard(int t) {
  return t == NAME || t == '*' || t == '?' || t == EXCLUDE_FILE || t == SORT_BY_NAME ||
         t == SORT_BY_ALIGNMENT || t == SORT_NONE || t == SORT_BY_INIT_PRIORITY;
}

wildcard_spec wildcard() {
  wildcard_spec w{};
  const int t = P.peek();
  if (t == EXCLUDE_FILE) {
    P.take();
    P.expect('(');
    w.exclude_name_list = exclude_name_list();
    P.expect(')');
    w.name = wildcard_name();
    return w;
  }
  if (t == SORT_BY_NAME || t == SORT_BY_ALIGNMENT) {
    P.take();
    P.expect('(');
    const int inner = P.peek();
    if (inner == SORT_BY_NAME || inner == SORT_BY_ALIGNMENT) {
      P.take();
      P.expect('(');
      w.name = wildcard_name();
      P.expect(')');
      if (t == SORT_BY_NAME)
        w.sorted = inner == SORT_BY_NAME ? by_name : by_name_alignment;
      else
        w.sorted = inner == SORT_BY_NAME ? by_alignment_name : by_alignment;
    } else if (inner == EXCLUDE_FILE && t == SORT_BY_NAME) {
      P.take();
      P.expect('(');
      w.exclude_name_list = exclude_name_list();
      P.expect(')');
      w.name = wildcard_name();
      w.sorted = by_name;
    } else {
      w.name = wildcard_name();
      w.sorted = t == SORT_BY_NAME ? by_name : by_alignment;
    }
    P.expect(')');
    return w;
  }
  if (t == SORT_NONE || t == SORT_BY_INIT_PRIORITY) {
    P.take();
    P.expect('(');
    w.name = wildcard_name();
    P.expect(')');
    w.sorted = t == SORT_NONE ? by_none : by_init_priority;
    return w;
  }
  w.name = wildcard_name();
  return w;
}

wildcard_list *file_NAME_list() {
  wildcard_list *list = nullptr;
  for (;;) {
    if (!starts_wildcard(P.peek())) break;
    wildcard_list *n = static_cast<wildcard_list *>(stat_alloc(sizeof(wildcard_list)));
    n->spec = wildcard();
    n->next = list;
    list = n;
    P.accept(',');
  }
  return list;
}

flag_info *sect_flags() {
  P.take();  // INPUT_SECTION_FLAGS
  P.expect('(');
  flag_info_list *list = nullptr;
  for (;;) {
    char *name = P.expect_name();
    flag_info_list *n = static_cast<flag_info_list *>(stat_alloc(sizeof(flag_info_list)));
    if (name[0] == '!') {
      n->with = without_flags;
      n->name = name + 1;
    } else {
      n->with = with_flags;
      n->name = name;
    }
    n->valid = false;
    n->next = list;
    list = n;
    if (!P.accept('&')) break;
  }
  P.expect(')');
  flag_info *f = static_cast<flag_info *>(stat_alloc(sizeof(flag_info)));
  f->only_with_flags = 0;
  f->not_with_flags = 0;
  f->flag_list = list;
  f->flags_initialized = false;
  return f;
}

void input_section_spec_no_keep() {
  flag_info *flags = nullptr;
  if (P.peek() == INPUT_SECTION_FLAGS) flags = sect_flags();
  if (P.peek() == '[') {
    P.take();
    wildcard_list *list = file_NAME_list();
    P.expect(']');
    if (flags != nullptr) {
      wildcard_spec spec{};
      spec.section_flag_list = flags;
      lang_add_wild(&spec, list, vyngram_had_keep);
    } else {
      lang_add_wild(nullptr, list, vyngram_had_keep);
    }
    return;
  }
  const bool bare_name = P.peek() == NAME;
  wildcard_spec file = wildcard();
  if (bare_name && file.sorted == none && file.exclude_name_list == nullptr && P.peek() != '(') {
    file.section_flag_list = flags;
    lang_add_wild(&file, nullptr, vyngram_had_keep);
    return;
  }
  P.expect('(');
  wildcard_list *list = file_NAME_list();
  P.expect(')');
  file.section_flag_list = flags;
  lang_add_wild(&file, list, vyngram_had_keep);
}

void input_section_spec() {
  if (P.peek() == vyntok::KEEP) {
    P.take();
    P.expect('(');
    vyngram_had_keep = true;
    input_section_spec_no_keep();
    vyngram_had_keep = false;
    P.expect(')');
    return;
  }
  input_section_spec_no_keep();
}

// ----------------------------------------------------------------------------
// Output sections.

void include_file(void (*body)());

int data_length(int t) {
  return (t == QUAD || t == SQUAD || t == LONG || t == SHORT || t == BYTE) ? t : 0;
}

// The statements inside an output section's braces, read in the script state.
void statement_list_opt() {
  for (;;) {
    const int t = P.peek();
    if (t == '}' || t == END || t == 0) return;
    if (t == ';') {
      P.take();
    } else if (t == CREATE_OBJECT_SYMBOLS) {
      P.take();
      lang_add_attribute(lang_object_symbols_statement_enum);
    } else if (t == CONSTRUCTORS) {
      P.take();
      lang_add_attribute(lang_constructors_statement_enum);
    } else if (t == SORT_BY_NAME) {
      // SORT(CONSTRUCTORS) or a sorted wildcard: both start alike.
      P.take();
      P.expect('(');
      if (P.peek() == CONSTRUCTORS) {
        P.take();
        P.expect(')');
        constructors_sorted = true;
        lang_add_attribute(lang_constructors_statement_enum);
        continue;
      }
      // Put the consumed part back by parsing the rest of the sorted spec here.
      wildcard_spec file{};
      const int inner = P.peek();
      if (inner == SORT_BY_NAME || inner == SORT_BY_ALIGNMENT) {
        P.take();
        P.expect('(');
        file.name = wildcard_name();
        P.expect(')');
        file.sorted = inner == SORT_BY_NAME ? by_name : by_name_alignment;
      } else if (inner == EXCLUDE_FILE) {
        P.take();
        P.expect('(');
        file.exclude_name_list = exclude_name_list();
        P.expect(')');
        file.name = wildcard_name();
        file.sorted = by_name;
      } else {
        file.name = wildcard_name();
        file.sorted = by_name;
      }
      P.expect(')');
      P.expect('(');
      wildcard_list *list = file_NAME_list();
      P.expect(')');
      lang_add_wild(&file, list, vyngram_had_keep);
    } else if (data_length(t) != 0) {
      P.take();
      P.expect('(');
      etree_type *e = mustbe_exp();
      P.expect(')');
      lang_add_data(t, e);
    } else if (t == FILL) {
      P.take();
      P.expect('(');
      lang_add_fill(fill_exp());
      P.expect(')');
    } else if (t == ASSERT_K) {
      assert_statement();
      end_of_statement();
    } else if (t == HIDDEN || t == PROVIDE || t == PROVIDE_HIDDEN) {
      wrapped_assignment(t);
      end_of_statement();
    } else if (t == INCLUDE) {
      include_file(statement_list_opt);
    } else if (t == NAME) {
      char *name = P.take().name;
      const int next = P.peek();
      if (next == '=' || is_assign_op(next)) {
        assignment_after_name(name);
        end_of_statement();
      } else {
        wildcard_spec file{};
        file.name = name;
        if (next == '(') {
          P.take();
          wildcard_list *list = file_NAME_list();
          P.expect(')');
          lang_add_wild(&file, list, vyngram_had_keep);
        } else {
          lang_add_wild(&file, nullptr, vyngram_had_keep);
        }
      }
    } else {
      input_section_spec();
    }
  }
}

// The optional parts after an output section's closing brace.
void section_trailer(const char **memspec, const char **lma_memspec,
                     lang_output_section_phdr_list **phdrs, fill_type **fill) {
  *memspec = "*default*";
  *lma_memspec = nullptr;
  *phdrs = nullptr;
  *fill = nullptr;
  if (P.accept('>')) *memspec = P.expect_name();
  if (P.peek() == AT) {
    P.take();
    P.expect('>');
    *lma_memspec = P.expect_name();
  }
  while (P.accept(':')) {
    lang_output_section_phdr_list *n =
        static_cast<lang_output_section_phdr_list *>(stat_alloc(sizeof *n));
    n->name = P.expect_name();
    n->used = false;
    n->next = *phdrs;
    *phdrs = n;
  }
  if (P.accept('=')) *fill = fill_exp();
  P.accept(',');
}

void atype() {
  sectype = normal_section;
  if (P.peek() != '(') return;
  P.take();
  const int t = P.peek();
  if (t == NOLOAD) {
    P.take();
    sectype = noload_section;
  } else if (t == DSECT || t == COPY || t == INFO || t == OVERLAY) {
    P.take();
    sectype = noalloc_section;
  }
  P.expect(')');
}

etree_type *opt_exp_with_type() {
  etree_type *address = nullptr;
  if (P.peek() == BIND) {
    P.take();
    P.expect('(');
    address = exp();
    P.expect(')');
    if (P.peek() == BLOCK) {
      P.take();
      P.expect('(');
      exp();
      P.expect(')');
    }
  } else if (P.peek() != ':' && P.peek() != '(') {
    address = exp();
  } else if (P.peek() == '(') {
    // "(TYPE)" or a parenthesised address expression.
    P.take();
    const int t = P.peek();
    if (t == NOLOAD || t == DSECT || t == COPY || t == INFO || t == OVERLAY || t == ')') {
      sectype = t == NOLOAD ? noload_section : t == ')' ? normal_section : noalloc_section;
      if (t != ')') P.take();
      P.expect(')');
      P.expect(':');
      return nullptr;
    }
    address = exp();
    P.expect(')');
    // The parenthesised expression may continue with operators.
    for (;;) {
      const int op = P.peek();
      const int prec = binary_precedence(op);
      if (prec == 0) break;
      P.take();
      if (op == '?') {
        etree_type *a = exp();
        P.expect(':');
        address = exp_trinop('?', address, a, exp(1));
      } else {
        address = exp_binop(op, address, exp(prec + 1));
      }
    }
  }
  atype();
  P.expect(':');
  return address;
}

etree_type *optional_call(int keyword) {
  if (P.peek() != keyword) return nullptr;
  P.take();
  P.expect('(');
  etree_type *e = exp();
  P.expect(')');
  return e;
}

void output_section(char *name) {
  vynlex_expression();
  sectype = normal_section;
  etree_type *address = opt_exp_with_type();
  const section_type type = sectype;
  etree_type *at = optional_call(AT);
  etree_type *align = optional_call(ALIGN_K);
  int align_with_input = 0;
  if (P.peek() == ALIGN_WITH_INPUT) align_with_input = P.take().token;
  etree_type *subalign = optional_call(SUBALIGN);
  vynlex_popstate();
  vynlex_script();
  int constraint = 0;
  const int t = P.peek();
  if (t == ONLY_IF_RO || t == ONLY_IF_RW || t == SPECIAL) constraint = P.take().token;
  P.expect('{');
  lang_enter_output_section_statement(name, address, type, align, subalign, at, constraint,
                                      align_with_input);
  statement_list_opt();
  P.expect('}');
  vynlex_popstate();
  vynlex_expression();
  const char *memspec, *lma_memspec;
  lang_output_section_phdr_list *phdrs;
  fill_type *fill;
  section_trailer(&memspec, &lma_memspec, &phdrs, &fill);
  lang_leave_output_section_statement(fill, memspec, phdrs, lma_memspec);
  vynlex_popstate();
}

void sec_or_group_p1();

// OVERLAY [address] : [NOCROSSREFS] [AT (load)] [SUBALIGN (n)] { sections } trailer
void overlay() {
  P.take();  // OVERLAY
  vynlex_expression();
  etree_type *vma = nullptr;
  if (P.peek() != ':') vma = exp();
  P.expect(':');
  const int nocrossrefs = P.accept(NOCROSSREFS) ? 1 : 0;
  etree_type *at = optional_call(AT);
  etree_type *subalign = optional_call(SUBALIGN);
  vynlex_popstate();
  vynlex_script();
  P.expect('{');
  lang_enter_overlay(vma, subalign);
  const char *memspec, *lma_memspec;
  lang_output_section_phdr_list *phdrs;
  fill_type *fill;
  while (P.peek() == NAME) {
    char *name = P.take().name;
    vynlex_script();
    lang_enter_overlay_section(name);
    P.expect('{');
    statement_list_opt();
    P.expect('}');
    vynlex_popstate();
    vynlex_expression();
    section_trailer(&memspec, &lma_memspec, &phdrs, &fill);
    vynlex_popstate();
    lang_leave_overlay_section(fill, phdrs);
  }
  P.expect('}');
  vynlex_popstate();
  vynlex_expression();
  section_trailer(&memspec, &lma_memspec, &phdrs, &fill);
  vynlex_popstate();
  lang_leave_overlay(at, nocrossrefs, fill, memspec, phdrs, lma_memspec);
}

void group_of_sections() {
  P.take();  // vyntok::GROUP
  vynlex_expression();
  sectype = normal_section;
  etree_type *address = opt_exp_with_type();
  vynlex_popstate();
  // Without an address there is nothing to assign.
  if (address != nullptr) lang_add_assignment(exp_assign(".", address, false));
  P.expect('{');
  sec_or_group_p1();
  P.expect('}');
}

void sec_or_group_p1() {
  for (;;) {
    const int t = P.peek();
    if (t == '}' || t == END || t == 0) return;
    if (t == ';') {
      P.take();
      continue;
    }
    if (statement_anywhere(nullptr)) continue;
    if (t == vyntok::GROUP) {
      group_of_sections();
      continue;
    }
    if (t == OVERLAY) {
      overlay();
      continue;
    }
    if (t == INCLUDE) {
      include_file(sec_or_group_p1);
      continue;
    }
    if (t != NAME) yyerror("syntax error");
    char *name = P.take().name;
    const int next = P.peek();
    if (next == '=' || is_assign_op(next)) {
      assignment_after_name(name);
      end_of_statement();
      continue;
    }
    output_section(name);
  }
}

// ----------------------------------------------------------------------------
// MEMORY and PHDRS.

void memory_spec_list_opt() {
  for (;;) {
    const int t = P.peek();
    if (t == ',') {
      P.take();
      continue;
    }
    if (t == INCLUDE) {
      include_file(memory_spec_list_opt);
      continue;
    }
    if (t != NAME) return;
    region = lang_memory_region_lookup(P.take().name, true);
    if (P.accept('(')) {
      do {
        if (P.accept('!'))
          lang_set_flags(region, P.expect_name(), 1);
        else
          lang_set_flags(region, P.expect_name(), 0);
      } while (P.peek() != ')');
      P.take();
    }
    P.expect(':');
    P.expect(ORIGIN);
    P.expect('=');
    region->origin_exp = mustbe_exp();
    region->current = region->origin;
    P.accept(',');
    P.expect(LENGTH);
    P.expect('=');
    region->length_exp = mustbe_exp();
  }
}

struct phdr_type_name {
  const char *name;
  unsigned long value;
};
const phdr_type_name phdr_types[] = {
    {"PT_NULL", 0},          {"PT_LOAD", 1},      {"PT_DYNAMIC", 2},
    {"PT_INTERP", 3},        {"PT_NOTE", 4},      {"PT_SHLIB", 5},
    {"PT_PHDR", 6},          {"PT_TLS", 7},       {"PT_GNU_EH_FRAME", 0x6474e550},
    {"PT_GNU_STACK", 0x6474e551},
};

void phdrs_list() {
  while (P.peek() == NAME) {
    char *name = P.take().name;
    vynlex_expression();
    etree_type *type = exp();
    if (type->type.node_class == etree_name && type->type.node_code == NAME) {
      const char *s = type->name.name;
      etree_type *value = nullptr;
      for (const phdr_type_name &p : phdr_types)
        if (std::strcmp(s, p.name) == 0) value = exp_intop(p.value);
      if (value == nullptr) {
        einfo("%X%P:%S: unknown phdr type `%s' (try integer literal)\n",
              static_cast<etree_type *>(nullptr), s);
        value = exp_intop(0);
      }
      type = value;
    }
    bool filehdr = false, phdrs = false;
    etree_type *at = nullptr, *flags = nullptr;
    for (;;) {
      const int t = P.peek();
      if (t == AT) {
        at = optional_call(AT);
      } else if (t == NAME) {
        char *q = P.take().name;
        etree_type *val = nullptr;
        if (P.accept('(')) {
          val = exp();
          P.expect(')');
        }
        if (std::strcmp(q, "FILEHDR") == 0 && val == nullptr)
          filehdr = true;
        else if (std::strcmp(q, "PHDRS") == 0 && val == nullptr)
          phdrs = true;
        else if (std::strcmp(q, "FLAGS") == 0 && val != nullptr)
          flags = val;
        else
          einfo("%X%P:%S: PHDRS syntax error at `%s'\n", static_cast<etree_type *>(nullptr), q);
      } else {
        break;
      }
    }
    vynlex_popstate();
    P.expect(';');
    lang_new_phdr(name, type, filehdr, phdrs, at, flags);
  }
}

// ----------------------------------------------------------------------------
// Version scripts, VERSION commands and dynamic lists.  The words global,
// local and extern are patterns unless a ':' (or, for extern, a string)
// follows, so each is taken before the token after it decides.

zel_elf_version_expr *vers_defns_in_block();

// One pattern, or an extern block; `taken` is a GLOBAL, LOCAL or EXTERN
// token already read, or 0.
zel_elf_version_expr *vers_defn(zel_elf_version_expr *list, int taken) {
  int t = taken;
  if (t == 0) {
    t = P.peek();
    if (t == VERS_IDENTIFIER)
      return lang_new_vers_pattern(list, P.take().name, vyngram_vers_current_lang, false);
    if (t == NAME)
      return lang_new_vers_pattern(list, P.take().name, vyngram_vers_current_lang, true);
    if (t != GLOBAL && t != LOCAL && t != EXTERN) yyerror("syntax error");
    P.take();
  }
  if (t == EXTERN && P.peek() == NAME) {
    const char *const lang = P.take().name;
    P.expect('{');
    const char *const saved = vyngram_vers_current_lang;
    vyngram_vers_current_lang = lang;
    zel_elf_version_expr *const inner = vers_defns_in_block();
    vyngram_vers_current_lang = saved;
    P.expect('}');
    zel_elf_version_expr *last = inner;
    while (last->next != nullptr) last = last->next;
    last->next = list;
    return inner;
  }
  const char *const word = t == GLOBAL ? "global" : t == LOCAL ? "local" : "extern";
  return lang_new_vers_pattern(list, word, vyngram_vers_current_lang, false);
}

// The patterns of an extern block, with an optional last ';'.
zel_elf_version_expr *vers_defns_in_block() {
  zel_elf_version_expr *list = nullptr;
  do {
    list = vers_defn(list, 0);
  } while (P.accept(';') && P.peek() != '}');
  return list;
}

// Patterns each ended by ';', up to a '}' or, when `local_may_follow`, up
// to "local:" (taken, and reported in *saw_local).  `taken` is a keyword
// already read as the first pattern, or 0.
zel_elf_version_expr *vers_defns(int taken, bool local_may_follow, bool *saw_local) {
  zel_elf_version_expr *list = nullptr;
  for (;;) {
    list = vers_defn(list, taken);
    taken = 0;
    P.expect(';');
    if (P.peek() == '}') return list;
    if (P.peek() == LOCAL) {
      P.take();
      if (P.peek() == ':') {
        if (!local_may_follow) yyerror("syntax error");
        P.take();
        *saw_local = true;
        return list;
      }
      taken = LOCAL;
    }
  }
}

// The body of a version node, after its '{'.
zel_elf_version_tree *vers_tag() {
  const int t = P.peek();
  if (t == '}') return lang_new_vers_node(nullptr, nullptr);
  bool saw_local = false;
  if (t == GLOBAL || t == LOCAL) {
    P.take();
    if (P.accept(':')) {
      if (t == LOCAL) return lang_new_vers_node(nullptr, vers_defns(0, false, &saw_local));
      zel_elf_version_expr *const globals = vers_defns(0, true, &saw_local);
      zel_elf_version_expr *const locals = saw_local ? vers_defns(0, false, &saw_local) : nullptr;
      return lang_new_vers_node(globals, locals);
    }
    return lang_new_vers_node(vers_defns(t, false, &saw_local), nullptr);
  }
  return lang_new_vers_node(vers_defns(0, false, &saw_local), nullptr);
}

void vers_nodes() {
  do {
    const char *tag = nullptr;
    if (P.peek() == VERS_TAG) tag = P.take().name;
    P.expect('{');
    zel_elf_version_tree *const node = vers_tag();
    P.expect('}');
    zel_elf_version_deps *deps = nullptr;
    if (tag != nullptr)
      while (P.peek() == VERS_TAG) deps = lang_add_vers_depend(deps, P.take().name);
    P.expect(';');
    lang_register_vers_node(tag, node, deps);
  } while (P.peek() == '{' || P.peek() == VERS_TAG);
}

void version_script_file() {
  vynlex_version_file();
  error_names.push_back("VERSION script");
  vers_nodes();
  vynlex_popstate();
  error_names.pop_back();
}

void dynamic_list_file() {
  vynlex_version_file();
  error_names.push_back("dynamic list");
  do {
    P.expect('{');
    bool saw_local = false;
    zel_elf_version_expr *const patterns = vers_defns(0, false, &saw_local);
    P.expect('}');
    P.expect(';');
    lang_append_dynamic_list(patterns);
  } while (P.peek() == '{');
  vynlex_popstate();
  error_names.pop_back();
}

// VERSION { nodes }: the keyword was read in the script's state; the
// version states last up to and including the closing brace.
void version_command() {
  P.take();  // VERSION
  vynlex_version_script();
  P.expect('{');
  vers_nodes();
  P.expect('}');
  vynlex_popstate();
}

// ----------------------------------------------------------------------------
// INCLUDE and the top level.

void include_file(void (*body)()) {
  P.take();  // INCLUDE
  char *name = P.expect_name();
  vynlex_script();
  vynfile_open_command_file(name);
  body();
  P.expect(END);
  vynlex_popstate();
}

void nocrossref_list(bool to) {
  P.expect('(');
  lang_nocrossref *head = nullptr, **tail = &head;
  while (P.peek() == NAME) {
    lang_nocrossref *n = static_cast<lang_nocrossref *>(stat_alloc(sizeof(lang_nocrossref)));
    n->name = P.take().name;
    n->next = nullptr;
    *tail = n;
    tail = &n->next;
    P.accept(',');
  }
  P.expect(')');
  if (to)
    lang_add_nocrossref_to(head);
  else
    lang_add_nocrossref(head);
}

void ifile_list() {
  for (;;) {
    const int t = P.peek();
    switch (t) {
      case 0:
      case END:
        return;
      case ';':
        P.take();
        break;
      case MEMORY:
        P.take();
        P.expect('{');
        memory_spec_list_opt();
        P.expect('}');
        break;
      case SECTIONS:
        P.take();
        P.expect('{');
        sec_or_group_p1();
        P.expect('}');
        break;
      case PHDRS:
        P.take();
        P.expect('{');
        phdrs_list();
        P.expect('}');
        break;
      case STARTUP:
        P.take();
        P.expect('(');
        lang_startup(P.expect_name());
        P.expect(')');
        break;
      case HLL:
        P.take();
        P.expect('(');
        if (P.peek() == ')') vynemul_hll(nullptr);
        while (P.peek() == NAME) {
          vynemul_hll(P.take().name);
          P.accept(',');
        }
        P.expect(')');
        break;
      case SYSLIB:
        P.take();
        P.expect('(');
        while (P.peek() == NAME) {
          vynemul_syslib(P.take().name);
          P.accept(',');
        }
        P.expect(')');
        break;
      case FLOAT:
        P.take();
        lang_float(true);
        break;
      case NOFLOAT:
        P.take();
        lang_float(false);
        break;
      case TARGET_K:
        P.take();
        P.expect('(');
        lang_add_target(P.expect_name());
        P.expect(')');
        break;
      case SEARCH_DIR:
        P.take();
        P.expect('(');
        vynfile_add_library_path(P.expect_name(), false);
        P.expect(')');
        break;
      case OUTPUT:
        P.take();
        P.expect('(');
        lang_add_output(P.expect_name(), 1);
        P.expect(')');
        break;
      case OUTPUT_FORMAT: {
        P.take();
        P.expect('(');
        char *def = P.expect_name();
        if (P.accept(',')) {
          char *big = P.expect_name();
          P.expect(',');
          char *little = P.expect_name();
          lang_add_output_format(def, big, little, 1);
        } else {
          lang_add_output_format(def, nullptr, nullptr, 1);
        }
        P.expect(')');
        break;
      }
      case OUTPUT_ARCH:
        P.take();
        P.expect('(');
        vynfile_set_output_arch(P.expect_name(), zel_arch_unknown);
        P.expect(')');
        break;
      case FORCE_COMMON_ALLOCATION:
        P.take();
        command_line.force_common_definition = true;
        break;
      case INHIBIT_COMMON_ALLOCATION:
        P.take();
        command_line.inhibit_common_definition = true;
        break;
      case INPUT:
        P.take();
        P.expect('(');
        input_list();
        P.expect(')');
        break;
      case vyntok::GROUP:
        P.take();
        P.expect('(');
        lang_enter_group();
        input_list();
        lang_leave_group();
        P.expect(')');
        break;
      case MAP:
        P.take();
        P.expect('(');
        lang_add_map(P.expect_name());
        P.expect(')');
        break;
      case INCLUDE:
        include_file(ifile_list);
        break;
      case NOCROSSREFS:
      case NOCROSSREFS_TO:
        P.take();
        nocrossref_list(t == NOCROSSREFS_TO);
        break;
      case EXTERN:
        P.take();
        P.expect('(');
        vynlex_expression();
        while (P.peek() == NAME) {
          vynlang_add_undef(P.take().name, false);
          P.accept(',');
        }
        vynlex_popstate();
        P.expect(')');
        break;
      case INSERT_K: {
        P.take();
        const int where = P.peek();
        if (where != AFTER && where != BEFORE) yyerror("syntax error");
        P.take();
        lang_add_insert(P.expect_name(), where == BEFORE);
        break;
      }
      case REGION_ALIAS: {
        P.take();
        P.expect('(');
        char *alias = P.expect_name();
        P.expect(',');
        char *name = P.expect_name();
        P.expect(')');
        lang_memory_region_alias(alias, name);
        break;
      }
      case VERSIONK:
        version_command();
        break;
      case VYN_FEATURE:
        P.take();
        P.expect('(');
        lang_vyn_feature(P.expect_name());
        P.expect(')');
        break;
      case NAME: {
        char *name = P.take().name;
        const int next = P.peek();
        if (next != '=' && !is_assign_op(next)) yyerror("syntax error");
        assignment_after_name(name);
        end_of_statement();
        break;
      }
      default:
        if (!statement_anywhere(nullptr)) yyerror("syntax error");
        break;
    }
  }
}

void defsym_expr() {
  vynlex_defsym();
  char *name = P.expect_name();
  P.expect('=');
  etree_type *e = exp();
  vynlex_popstate();
  lang_add_assignment(exp_defsym(name, e));
}

// ---------------------------------------------------------------------------
// MRI command files: one command a line.

// A name, or the expression that follows an optional '=' or ','.
etree_type *mri_value() {
  if (!P.accept('=')) P.accept(',');
  return exp();
}

// Names separated by ',' or by white space alone.
template <typename F>
void mri_names(F &&f) {
  while (P.peek() == NAME) {
    f(P.take().name);
    P.accept(',');
  }
}

void mri_command() {
  switch (P.peek()) {
    case CHIP:
      P.take();
      exp();
      if (P.accept(',')) exp();
      return;
    case NAME:
      einfo("%P%F: unrecognised keyword in MRI style script '%s'\n", P.take().name);
      return;
    case LIST:
      P.take();
      config.map_filename = "-";
      while (P.peek() != NEWLINE && P.peek() != 0) P.take();
      return;
    case ORDER:
      P.take();
      mri_names(mri_order);
      return;
    case ENDWORD:
      P.take();
      return;
    case PUBLIC: {
      P.take();
      char *name = P.expect_name();
      mri_public(name, mri_value());
      return;
    }
    case FORMAT:
      P.take();
      mri_format(P.expect_name());
      return;
    case SECT: {
      P.take();
      char *name = P.expect_name();
      mri_output_section(name, mri_value());
      return;
    }
    case ALIGN_K:
    case ALIGNMOD: {
      const bool mod = P.peek() == ALIGNMOD;
      P.take();
      char *name = P.expect_name();
      if (!P.accept('=')) P.expect(',');
      etree_type *e = exp();
      if (mod)
        mri_alignmod(name, e);
      else
        mri_align(name, e);
      return;
    }
    case ABSOLUTE:
      P.take();
      mri_names(mri_only_load);
      return;
    case vyntok::LOAD:
      P.take();
      mri_names(mri_load);
      return;
    case NAMEWORD:
      P.take();
      mri_name(P.expect_name());
      return;
    case ALIAS: {
      P.take();
      char *want = P.expect_name();
      P.expect(',');
      if (P.peek() == INT)
        mri_alias(want, nullptr, static_cast<int>(P.take().bigint.integer));
      else
        mri_alias(want, P.expect_name(), 0);
      return;
    }
    case BASE:
      P.take();
      mri_base(exp());
      return;
    case TRUNCATE:
      P.take();
      if (P.peek() != INT) yyerror("syntax error");
      mri_truncate(static_cast<unsigned int>(P.take().bigint.integer));
      return;
    case CASE:
      P.take();
      mri_names([](const char *) {});
      return;
    case EXTERN:
      P.take();
      vynlex_expression();
      mri_names([](char *name) { vynlang_add_undef(name, false); });
      vynlex_popstate();
      return;
    case START:
      P.take();
      lang_add_entry(P.expect_name(), false);
      return;
    default:
      return;  // an empty line
  }
}

void mri_script_file() {
  vynlex_mri_script();
  error_names.push_back("MRI style script");
  while (P.peek() != 0) {
    mri_command();
    if (P.peek() == 0) break;
    P.expect(NEWLINE);
  }
  vynlex_popstate();
  error_names.pop_back();
  mri_draw_tree();
}

}  // namespace

int yyparse() {
  P.have = false;
  const int start = P.peek();
  P.take();
  switch (start) {
    case INPUT_SCRIPT:
      vynlex_both();
      ifile_list();
      vynlex_popstate();
      break;
    case INPUT_DEFSYM:
      defsym_expr();
      break;
    case INPUT_MRI_SCRIPT:
      mri_script_file();
      break;
    case INPUT_VERSION_SCRIPT:
      version_script_file();
      break;
    case INPUT_DYNAMIC_LIST:
      dynamic_list_file();
      break;
    default:
      yyerror("syntax error");
  }
  if (P.peek() != 0) yyerror("syntax error");
  P.have = false;
  return 0;
}

void yyerror(const char *message) {
  if (vynlex_assumed_script)
    einfo("%P:%s: file format not recognized; treating as linker script\n", vynlex_filename());
  if (!error_names.empty() && error_names.size() < 20)
    einfo("%P%F:%S: %s in %s\n", static_cast<etree_type *>(nullptr), message, error_names.back());
  einfo("%P%F:%S: %s\n", static_cast<etree_type *>(nullptr), message);
  xexit(1);
}
