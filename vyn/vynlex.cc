// The script lexer, written by hand: at each position the longest text that
// a rule of the current state matches wins, and of rules matching the same
// length the earlier one (comment, number, punctuation, keyword, name,
// string), so a keyword beats a name and a number beats a name.
#include "vynlex.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynlang.h"
#include "vynmisc.h"
#include "zel-error.h"

using namespace vyntok;

vyn_yystype yylval;
input_enum parser_input = input_selected;
unsigned int lineno = 1;
bool vynlex_assumed_script = false;

namespace {

enum lex_state {
  st_initial,
  st_script,
  st_inputlist,
  st_expression,
  st_both,
  st_defsym,
  st_mri,
  st_version_script,  // VERSION inside a linker script, before its brace
  st_version_file,    // version tags and braces
  st_version_node     // the patterns of one version node
};

// State masks of the keyword table.
enum : unsigned {
  KS = 1u << st_script,
  KE = 1u << st_expression,
  KB = 1u << st_both,
  KM = 1u << st_mri,
  KI = 1u << st_inputlist,
  KN = 1u << st_version_node,
};

struct keyword {
  const char *text;
  int token;
  unsigned states;
};

constexpr unsigned SEB = KS | KE | KB;
constexpr unsigned SB = KS | KB;

const keyword keywords[] = {
    {"MEMORY", MEMORY, SB},
    {"REGION_ALIAS", REGION_ALIAS, SB},
    {"VYN_FEATURE", VYN_FEATURE, SB},
    {"ORIGIN", ORIGIN, SEB},
    {"o", ORIGIN, SB},
    {"org", ORIGIN, SB},
    {"LENGTH", LENGTH, SEB},
    {"l", LENGTH, SB},
    {"len", LENGTH, SB},
    {"VERSION", VERSIONK, SB},
    {"BLOCK", BLOCK, SEB},
    {"BIND", BIND, SEB},
    {"ALIGN", ALIGN_K, SEB | KM},
    {"align", ALIGN_K, KM},
    {"DATA_SEGMENT_ALIGN", DATA_SEGMENT_ALIGN, SEB},
    {"DATA_SEGMENT_RELRO_END", DATA_SEGMENT_RELRO_END, SEB},
    {"DATA_SEGMENT_END", DATA_SEGMENT_END, SEB},
    {"ADDR", ADDR, SEB},
    {"LOADADDR", LOADADDR, SEB},
    {"ALIGNOF", ALIGNOF, SEB},
    {"NEXT", NEXT, SEB},
    {"SEGMENT_START", SEGMENT_START, SEB},
    {"SIZEOF", SIZEOF, SEB},
    {"DEFINED", DEFINED, SEB},
    {"GROUP", vyntok::GROUP, SEB},
    {"NOCROSSREFS", NOCROSSREFS, SEB},
    {"NOCROSSREFS_TO", NOCROSSREFS_TO, SEB},
    {"NOLOAD", NOLOAD, SEB},
    {"DSECT", DSECT, SEB},
    {"COPY", COPY, SEB},
    {"INFO", INFO, SEB},
    {"ONLY_IF_RO", ONLY_IF_RO, SEB},
    {"ONLY_IF_RW", ONLY_IF_RW, SEB},
    {"SPECIAL", SPECIAL, SEB},
    {"INPUT_SECTION_FLAGS", INPUT_SECTION_FLAGS, SEB},
    {"INCLUDE", INCLUDE, SEB},
    {"AT", AT, SEB},
    {"ALIGN_WITH_INPUT", ALIGN_WITH_INPUT, SEB},
    {"SUBALIGN", SUBALIGN, SEB},
    {"HIDDEN", HIDDEN, SEB},
    {"PROVIDE", PROVIDE, SEB},
    {"PROVIDE_HIDDEN", PROVIDE_HIDDEN, SEB},
    {"KEEP", vyntok::KEEP, SEB},
    {"EXCLUDE_FILE", EXCLUDE_FILE, SEB},
    {"CONSTANT", CONSTANT, SEB},
    {"ASSERT", ASSERT_K, SEB},
    {"SIZEOF_HEADERS", SIZEOF_HEADERS, SEB},
    {"sizeof_headers", SIZEOF_HEADERS, SEB},
    {"MAX", MAX_K, KE | KB},
    {"MIN", MIN_K, KE | KB},
    {"LOG2CEIL", LOG2CEIL, KE | KB},
    {"AS_NEEDED", AS_NEEDED, SEB | KI},
    {"OVERLAY", OVERLAY, SEB},
    {"ENTRY", ENTRY, SB},
    {"MAP", MAP, SB},
    {"SEARCH_DIR", SEARCH_DIR, SB},
    {"OUTPUT", OUTPUT, SB},
    {"INPUT", INPUT, SB},
    {"CREATE_OBJECT_SYMBOLS", CREATE_OBJECT_SYMBOLS, SB},
    {"CONSTRUCTORS", CONSTRUCTORS, SB},
    {"FORCE_COMMON_ALLOCATION", FORCE_COMMON_ALLOCATION, SB},
    {"INHIBIT_COMMON_ALLOCATION", INHIBIT_COMMON_ALLOCATION, SB},
    {"SECTIONS", SECTIONS, SB},
    {"AFTER", AFTER, SB},
    {"BEFORE", BEFORE, SB},
    {"FILL", FILL, SB},
    {"STARTUP", STARTUP, SB},
    {"OUTPUT_FORMAT", OUTPUT_FORMAT, SB},
    {"OUTPUT_ARCH", OUTPUT_ARCH, SB},
    {"HLL", HLL, SB},
    {"SYSLIB", SYSLIB, SB},
    {"FLOAT", FLOAT, SB},
    {"NOFLOAT", NOFLOAT, SB},
    {"QUAD", QUAD, SB},
    {"SQUAD", SQUAD, SB},
    {"LONG", LONG, SB},
    {"SHORT", SHORT, SB},
    {"BYTE", BYTE, SB},
    {"SORT_BY_NAME", SORT_BY_NAME, SB},
    {"SORT_BY_ALIGNMENT", SORT_BY_ALIGNMENT, SB},
    {"SORT_BY_INIT_PRIORITY", SORT_BY_INIT_PRIORITY, SB},
    {"SORT_NONE", SORT_NONE, SB},
    {"PHDRS", PHDRS, SB},
    {"SORT", SORT_BY_NAME, SB},
    {"TARGET", TARGET_K, SB},
    {"INSERT", INSERT_K, SB},
    {"EXTERN", EXTERN, SB | KM},
    {"extern", EXTERN, KM | KN},
    {"ABSOLUTE", ABSOLUTE, SEB | KM},
    {"absolute", ABSOLUTE, SEB | KM},
    {"END", ENDWORD, KM},
    {"end", ENDWORD, KM},
    {"NAME", NAMEWORD, KM},
    {"name", NAMEWORD, KM},
    {"ALIGNMOD", ALIGNMOD, KM}, {"alignmod", ALIGNMOD, KM},
    {"CHIP", CHIP, KM}, {"chip", CHIP, KM},
    {"BASE", BASE, KM}, {"base", BASE, KM},
    {"ALIAS", ALIAS, KM}, {"alias", ALIAS, KM},
    {"TRUNCATE", TRUNCATE, KM}, {"truncate", TRUNCATE, KM},
    {"LOAD", vyntok::LOAD, KM}, {"load", vyntok::LOAD, KM},
    {"PUBLIC", PUBLIC, KM}, {"public", PUBLIC, KM},
    {"ORDER", ORDER, KM}, {"order", ORDER, KM},
    {"FORMAT", FORMAT, KM}, {"format", FORMAT, KM},
    {"CASE", CASE, KM}, {"case", CASE, KM},
    {"START", START, KM}, {"start", START, KM},
    {"SECT", SECT, KM}, {"sect", SECT, KM},
    {"LIST", LIST, KM}, {"list", LIST, KM},
    {"global", GLOBAL, KN},
    {"local", LOCAL, KN},
};

// One level of the include stack.
struct input_level {
  std::string text;
  std::size_t pos = 0;
  const char *name = nullptr;
  unsigned int saved_lineno = 0;
  bool saved_sysrooted = false;
};

constexpr int max_include_depth = 10;
input_level include_stack[max_include_depth];
const char *file_name_stack[max_include_depth];
int include_stack_ptr = 0;

lex_state state = st_initial;
std::vector<lex_state> state_stack;  // grows as deep as the grammar nests
int vers_node_nesting = 0;

bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool name_first(lex_state s, int c) {
  if (s == st_script) return is_letter(c) || is_digit(c) || std::strchr("_./\\$~-+:[],=*?^!", c);
  // In an expression (and a --defsym value) a leading "~" is the operator:
  // "~0" is not a name.
  if ((s == st_expression || s == st_defsym) && c == '~') return false;
  return c != 0 && (is_letter(c) || std::strchr("_./\\$~", c));
}

bool name_rest(lex_state s, int c) {
  if (c == 0) return false;
  if (is_letter(c) || is_digit(c) || std::strchr("_./\\$~", c)) return true;
  switch (s) {
    case st_defsym:
      return false;
    case st_script:
      return std::strchr("-+:[],=*?^!", c) != nullptr;
    case st_both:
    case st_inputlist:
      return std::strchr("-+:[],=", c) != nullptr;
    default:
      return std::strchr("-+:[]", c) != nullptr;
  }
}

const char *cur_text() {
  input_level &l = include_stack[include_stack_ptr - 1];
  return l.text.c_str() + l.pos;
}

void advance(std::size_t n) { include_stack[include_stack_ptr - 1].pos += n; }

void push_state(lex_state s) {
  state_stack.push_back(state);
  state = s;
}

// Length of a general number at p, else 0.
std::size_t general_number(const char *p, bool allow_dollar) {
  std::size_t n = 0;
  if (p[0] == '$' && allow_dollar && is_hex(p[1])) {
    n = 1;
    while (is_hex(p[n])) ++n;
  } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && is_hex(p[2])) {
    n = 2;
    while (is_hex(p[n])) ++n;
  } else if (is_digit(p[0])) {
    while (is_digit(p[n])) ++n;
  } else {
    return 0;
  }
  if (std::strchr("KkMm", p[n]) != nullptr && p[n] != 0) ++n;
  return n;
}

// Length of hexadecimal digits ended by a base letter at p, else 0.
std::size_t based_number(const char *p) {
  std::size_t run = 0;
  while (is_hex(p[run])) ++run;
  if (run == 0) return 0;
  if (p[run] != 0 && std::strchr("HhXxOo", p[run]) != nullptr) return run + 1;
  for (std::size_t k = run; k >= 2; --k)
    if (std::strchr("BbDd", p[k - 1]) != nullptr) return k;
  return 0;
}

int base_of_letter(int c) {
  switch (c) {
    case 'H': case 'h': case 'X': case 'x': return 16;
    case 'O': case 'o': return 8;
    case 'B': case 'b': return 2;
    default: return 10;
  }
}

struct punct {
  const char *text;
  int token;
};
const punct puncts[] = {
    {"<<=", LSHIFTEQ}, {">>=", RSHIFTEQ}, {"||", OROR}, {"==", EQ},     {"!=", NE},
    {">=", GE},        {"<=", LE},        {"<<", LSHIFT}, {">>", RSHIFT}, {"+=", PLUSEQ},
    {"-=", MINUSEQ},   {"*=", MULTEQ},    {"/=", DIVEQ},  {"&=", ANDEQ},  {"|=", OREQ},
    {"&&", ANDAND},
};

std::size_t punct_length(lex_state s, const char *p, int *token) {
  if (s == st_inputlist) {
    if (*p != 0 && std::strchr(",()", *p)) return *token = *p, 1;
    return 0;
  }
  if (s == st_defsym) {
    if (*p != 0 && std::strchr("-+=~", *p)) return *token = *p, 1;
    return 0;
  }
  for (const punct &q : puncts) {
    const std::size_t n = std::strlen(q.text);
    if (std::strncmp(p, q.text, n) == 0) return *token = q.token, n;
  }
  if (*p != 0 && std::strchr("][>,&|~!?*+-/%<=}{)(:;", *p)) return *token = *p, 1;
  return 0;
}

const keyword *find_keyword(lex_state s, const char *p, std::size_t n) {
  for (const keyword &k : keywords)
    if ((k.states & (1u << s)) != 0 && std::strlen(k.text) == n && std::strncmp(k.text, p, n) == 0)
      return &k;
  return nullptr;
}

// Token texts live as long as the statements that keep them.
char *copy_text(const char *p, std::size_t n) {
  char *s = static_cast<char *>(stat_alloc(n + 1));
  std::memcpy(s, p, n);
  s[n] = 0;
  return s;
}

void read_comment() {
  for (;;) {
    const char *p = cur_text();
    if (*p == 0 && include_stack[include_stack_ptr - 1].pos >=
                       include_stack[include_stack_ptr - 1].text.size()) {
      einfo("%F%P: EOF in comment\n");
    }
    if (p[0] == '*' && p[1] == '/') {
      advance(2);
      return;
    }
    if (*p == '\n') ++lineno;
    advance(1);
  }
}

void invalid_character(int c) {
  if (vynlex_assumed_script) {
    zel_set_error(zel_error_file_not_recognized);
    einfo("%F%s: file not recognized: %E\n", vynlex_filename());
  }
  char shown[8];
  if (std::isprint(c))
    std::snprintf(shown, sizeof shown, "%c", c);
  else
    std::snprintf(shown, sizeof shown, "\\%03o", c & 0xff);
  const bool in_expression = state == st_expression || state == st_both || state == st_defsym;
  einfo("%P:%S: ignoring invalid character `%s'%s\n", static_cast<void *>(nullptr), shown,
        in_expression ? " in expression" : " in script");
}

bool at_end() {
  const input_level &l = include_stack[include_stack_ptr - 1];
  return l.pos >= l.text.size();
}

int start_token() {
  const input_enum which = parser_input;
  parser_input = input_selected;
  switch (which) {
    case input_script: return INPUT_SCRIPT;
    case input_mri_script: return INPUT_MRI_SCRIPT;
    case input_version_script: return INPUT_VERSION_SCRIPT;
    case input_dynamic_list: return INPUT_DYNAMIC_LIST;
    case input_defsym: return INPUT_DEFSYM;
    default: vyn_abort(__FILE__, __LINE__, "yylex");
  }
}

}  // namespace

int yylex() {
  if (parser_input != input_selected) return start_token();
  yylval.bigint.str = nullptr;
  for (;;) {
    if (include_stack_ptr == 0) return 0;
    if (at_end()) {
      input_level &l = include_stack[--include_stack_ptr];
      input_flags.sysrooted = l.saved_sysrooted;
      if (include_stack_ptr == 0) {
        // A message about the end of the outermost text names its last
        // line, which the newline that ends it does not begin.
        if (!l.text.empty() && l.text.back() == '\n' && lineno > 1) --lineno;
        l.text.clear();
        return 0;
      }
      lineno = l.saved_lineno;
      l.text.clear();
      return END;
    }
    const char *p = cur_text();
    const int c = static_cast<unsigned char>(*p);
    if (state == st_initial) {
      std::fputc(c, stdout);
      advance(1);
      continue;
    }
    // Comments.
    if (state != st_defsym && state != st_mri && p[0] == '/' && p[1] == '*') {
      advance(2);
      read_comment();
      continue;
    }
    const bool version_state =
        state == st_version_script || state == st_version_file || state == st_version_node;
    if (version_state && c == '#') {
      while (!at_end() && *cur_text() != '\n') advance(1);
      continue;
    }
    if (state == st_mri) {
      if (c == '#') {
        while (!at_end() && *cur_text() != '\n') advance(1);
        if (!at_end()) advance(1), ++lineno;
        continue;
      }
      if ((c == '*' || c == ';') && p[1] != '\n' && p[1] != 0) {
        while (!at_end() && *cur_text() != '\n') advance(1);
        continue;
      }
      if (c == '\n') {
        advance(1);
        ++lineno;
        return NEWLINE;
      }
    }
    // Space.
    if (state != st_defsym && (c == ' ' || c == '\t' || c == '\r')) {
      advance(1);
      continue;
    }
    if (c == '\n') {
      advance(1);
      if (state == st_defsym) {
        std::fputc('\n', stdout);
      } else {
        ++lineno;
      }
      continue;
    }
    // The three version states have small vocabularies of their own.
    if (version_state) {
      if (state == st_version_script) {
        if (c == '{') {
          state = st_version_file;
          advance(1);
          return yylval.token = '{';
        }
      } else if (state == st_version_file) {
        if (c == '{') {
          state = st_version_node;
          vers_node_nesting = 0;
          advance(1);
          return yylval.token = '{';
        }
        if (std::strchr("},:;", c) != nullptr) {
          advance(1);
          return yylval.token = c;
        }
        if (is_letter(c) || c == '_' || c == '.' || c == '$') {
          std::size_t n = 1;
          while (is_letter(p[n]) || is_digit(p[n]) || p[n] == '_' || p[n] == '.') ++n;
          yylval.name = copy_text(p, n);
          advance(n);
          return VERS_TAG;
        }
      } else {
        if (c == '{') {
          ++vers_node_nesting;
          advance(1);
          return yylval.token = '{';
        }
        if (c == '}') {
          if (--vers_node_nesting < 0) state = st_version_file;
          advance(1);
          return yylval.token = '}';
        }
        if (std::strchr(",:;", c) != nullptr) {
          advance(1);
          return yylval.token = c;
        }
        if (c == '"') {
          const char *close = std::strchr(p + 1, '"');
          if (close != nullptr) {
            yylval.name = copy_text(p + 1, static_cast<std::size_t>(close - p - 1));
            advance(static_cast<std::size_t>(close - p + 1));
            return NAME;
          }
        }
        auto ident = [](int ch) {
          return ch != 0 && (is_letter(ch) || std::strchr("_.$*?[]-!^\\", ch) != nullptr);
        };
        if (ident(c)) {
          std::size_t n = 1;
          for (;;) {
            if (ident(p[n]) || is_digit(p[n])) {
              ++n;
            } else if (p[n] == ':' && p[n + 1] == ':') {
              n += 2;
            } else {
              break;
            }
          }
          if (const keyword *k = find_keyword(state, p, n)) {
            advance(n);
            return yylval.token = k->token;
          }
          yylval.name = copy_text(p, n);
          advance(n);
          return VERS_IDENTIFIER;
        }
      }
      invalid_character(c);
      advance(1);
      continue;
    }

    // Candidates in rule order; a later rule wins only with a longer match.
    enum kind { none, number_general, number_based, punctuation, word, lname, string };
    kind best = none;
    std::size_t best_len = 0;
    auto offer = [&](kind k, std::size_t n) {
      if (n > best_len) best = k, best_len = n;
    };
    const bool numbers = state == st_script || state == st_expression || state == st_both ||
                         state == st_defsym || state == st_mri;
    if (state == st_expression || state == st_mri) offer(number_based, based_number(p));
    if (numbers) offer(number_general, general_number(p, state != st_defsym));
    int punct_token = 0;
    offer(punctuation, punct_length(state, p, &punct_token));
    std::size_t word_len = 0;
    if (name_first(state, c)) {
      word_len = 1;
      while (name_rest(state, p[word_len])) ++word_len;
    } else if (state == st_inputlist && c == '=' && name_rest(state, p[1])) {
      word_len = 1;
      while (name_rest(state, p[word_len])) ++word_len;
    }
    offer(word, word_len);
    if ((state == st_inputlist || state == st_both || state == st_expression) && c == '-' &&
        p[1] == 'l' && name_rest(state, p[2])) {
      std::size_t n = 2;
      while (name_rest(state, p[n])) ++n;
      offer(lname, n);
    }
    if (c == '"' && state != st_defsym && state != st_mri) {
      const char *close = std::strchr(p + 1, '"');
      if (close != nullptr) offer(string, static_cast<std::size_t>(close - p + 1));
    }
    switch (best) {
      case none:
        if (state == st_inputlist) {
          std::fputc(c, stdout);
        } else {
          invalid_character(c);
        }
        advance(1);
        continue;
      case number_based: {
        std::string digits(p, best_len - 1);
        yylval.bigint.integer = zel_scan_vma(digits.c_str(), nullptr, base_of_letter(p[best_len - 1]));
        advance(best_len);
        return INT;
      }
      case number_general: {
        std::size_t n = best_len;
        zel_vma scale = 1;
        // K and M are neither decimal nor hexadecimal digits, so a last K or
        // M is always the suffix.
        const char last_char = p[n - 1];
        const bool suffixed =
            last_char == 'K' || last_char == 'k' || last_char == 'M' || last_char == 'm';
        if (suffixed) {
          scale = (last_char == 'K' || last_char == 'k') ? 1024 : 1048576;
          --n;
        }
        std::string text(p, n);
        zel_vma value = p[0] == '$' ? zel_scan_vma(text.c_str() + 1, nullptr, 16)
                                    : zel_scan_vma(text.c_str(), nullptr, 0);
        yylval.bigint.integer = value * scale;
        // A lone 0 before an x that starts a word is no hexadecimal prefix.
        if (!suffixed && n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
          yylval.bigint.str = copy_text(p + 2, n - 2);
        advance(best_len);
        return INT;
      }
      case punctuation:
        advance(best_len);
        return yylval.token = punct_token;
      case word: {
        if (const keyword *k = find_keyword(state, p, best_len)) {
          if (k->token == LIST) {
            while (!at_end() && *cur_text() != '\n') advance(1);
            return yylval.token = LIST;
          }
          advance(best_len);
          return yylval.token = k->token;
        }
        yylval.name = copy_text(p, best_len);
        advance(best_len);
        return NAME;
      }
      case lname:
        yylval.name = copy_text(p + 2, best_len - 2);
        advance(best_len);
        return LNAME;
      case string:
        yylval.name = copy_text(p + 1, best_len - 2);
        advance(best_len);
        return NAME;
    }
  }
}

void vynlex_script() { push_state(st_script); }
void vynlex_inputlist() { push_state(st_inputlist); }
void vynlex_mri_script() { push_state(st_mri); }
void vynlex_version_script() { push_state(st_version_script); }
void vynlex_version_file() { push_state(st_version_file); }
void vynlex_defsym() { push_state(st_defsym); }
void vynlex_expression() { push_state(st_expression); }
void vynlex_both() { push_state(st_both); }

void vynlex_popstate() {
  if (state_stack.empty()) return;
  state = state_stack.back();
  state_stack.pop_back();
}

namespace {
void push_level(std::string text, const char *name) {
  input_level &l = include_stack[include_stack_ptr];
  l.text = std::move(text);
  l.pos = 0;
  l.name = name;
  l.saved_lineno = lineno;
  l.saved_sysrooted = input_flags.sysrooted;
  file_name_stack[include_stack_ptr] = name;
  ++include_stack_ptr;
}
}  // namespace

void lex_push_file(std::FILE *file, const char *name, unsigned int sysrooted) {
  // Named with the program and the place of the INCLUDE that went too deep.
  if (include_stack_ptr >= max_include_depth)
    einfo("%P%F:%S: includes nested too deeply\n", static_cast<etree_type *>(nullptr));
  std::string text;
  char buffer[8192];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  if (std::ferror(file)) einfo("%F%P: read in flex scanner failed\n");
  push_level(std::move(text), name);
  lineno = 1;
  input_flags.sysrooted = sysrooted != 0;
}

void lex_redirect(const char *string, const char *fake_filename, unsigned int count) {
  if (include_stack_ptr >= max_include_depth) einfo("%F: macros nested too deeply\n");
  push_level(string, fake_filename);
  lineno = count;
}

const char *vynlex_filename() {
  return file_name_stack[include_stack_ptr > 0 ? include_stack_ptr - 1 : 0];
}

int yywrap() { return 1; }

void vynlex_reset() {
  while (include_stack_ptr > 0) include_stack[--include_stack_ptr].text.clear();
  state_stack.clear();
  state = st_initial;
  parser_input = input_selected;
  lineno = 1;
}

const char *vynlex_token_name(int token) {
  for (const keyword &k : keywords)
    if (k.token == token) return k.text;
  return nullptr;
}
