// The script tokenizer and its keyword tables.  Tokens point into the text
// that the reader keeps for the whole parse; no name is copied here.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/script-parse.h"
#include "mandrel/script.h"

namespace mandrel {

uint64_t Token::integer_value() const {
  mandrel_assert(classification_ == TOKEN_INTEGER);
  size_t len = value_length_;
  uint64_t multiplier = 1;
  if (len > 0) {
    const char last = value_[len - 1];
    if (last == 'K' || last == 'k') {
      multiplier = 1024;
      --len;
    } else if (last == 'M' || last == 'm') {
      multiplier = 1024 * 1024;
      --len;
    }
  }
  // The digits are copied only to give the conversion its terminator.
  char buf[80];
  if (len >= sizeof buf) {
    // No 64-bit number needs this many digits (leading zeros aside).
    size_t skip = 0;
    const bool hex = len > 2 && value_[0] == '0' && (value_[1] == 'x' || value_[1] == 'X');
    const size_t start = hex ? 2 : 0;
    while (start + skip + 1 < len && value_[start + skip] == '0') ++skip;
    if (len - skip >= sizeof buf) return UINT64_MAX * multiplier;
    std::memcpy(buf, value_, start);
    std::memcpy(buf + start, value_ + start + skip, len - start - skip);
    buf[len - skip] = '\0';
  } else {
    std::memcpy(buf, value_, len);
    buf[len] = '\0';
  }
  errno = 0;
  unsigned long long v = std::strtoull(buf, nullptr, 0);
  if (errno == ERANGE) v = ULLONG_MAX;
  return static_cast<uint64_t>(v) * multiplier;
}

void Lex::read_file(Input_file *input_file, std::string *contents) {
  const off_t filesize = input_file->file().filesize();
  contents->clear();
  contents->reserve(filesize);
  off_t off = 0;
  while (off < filesize) {
    off_t get = filesize - off;
    if (get > 8192) get = 8192;
    const unsigned char *p = input_file->file().get_view(off, 0, get, true, false);
    contents->append(reinterpret_cast<const char *>(p), get);
    off += get;
  }
}

Token Lex::make_token(Token::Classification c, const char *start, size_t len,
                      int opcode) const {
  return Token(c, c == Token::TOKEN_OPERATOR ? nullptr : start, len, opcode, lineno_,
               static_cast<int>(start - linestart_ + 1));
}

Token Lex::make_invalid_token(const char *p) const {
  return Token(Token::TOKEN_INVALID, nullptr, 0, 0, lineno_, static_cast<int>(p - linestart_ + 1));
}

Token Lex::make_eof_token(const char *p) const {
  return Token(Token::TOKEN_EOF, nullptr, 0, 0, lineno_, static_cast<int>(p - linestart_ + 1));
}

static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters that continue a name in linker-script mode.
static bool ls_continues(char c) {
  if (is_letter(c) || is_digit(c)) return true;
  switch (c) {
    case '$': case '*': case '+': case ',': case '-': case '.': case '/': case ':': case '=':
    case '?': case '[': case '\\': case ']': case '_': case '~':
      return true;
    default:
      return false;
  }
}

bool Lex::can_start_name(char c, char c2) const {
  if (is_letter(c) || c == '_' || c == '.' || c == '$') return true;
  switch (c) {
    case '/':
    case '\\':
      return mode_ == LINKER_SCRIPT;
    case '*':
    case '[':
      if (mode_ == VERSION_SCRIPT || mode_ == DYNAMIC_LIST) return true;
      return mode_ == LINKER_SCRIPT && ls_continues(c2);
    case '~':
      return mode_ == LINKER_SCRIPT && ls_continues(c2);
    default:
      return false;
  }
}

// How many characters at p continue the name (0 when none).
int Lex::can_continue_name(const char *p) const {
  const char c = *p;
  if (is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '$') return 1;
  switch (c) {
    case '/': case '\\': case '~': case '+': case ',': case '=':
      return mode_ == LINKER_SCRIPT ? 1 : 0;
    case '*': case '[': case '-': case '?': case ']':
      return mode_ == EXPRESSION ? 0 : 1;
    case ':':
      if (mode_ == LINKER_SCRIPT) return 1;
      if ((mode_ == VERSION_SCRIPT || mode_ == DYNAMIC_LIST) && p[1] == ':') return 2;
      return 0;
    case '^':
      return (mode_ == VERSION_SCRIPT || mode_ == DYNAMIC_LIST) ? 1 : 0;
    default:
      return 0;
  }
}

bool Lex::can_start_hex(char c1, char c2, char c3) {
  return c1 == '0' && (c2 == 'x' || c2 == 'X') && is_hex(c3);
}

int Lex::three_char_operator(char c1, char c2, char c3) {
  if (c1 == '<' && c2 == '<' && c3 == '=') return LSHIFTEQ;
  if (c1 == '>' && c2 == '>' && c3 == '=') return RSHIFTEQ;
  return 0;
}

int Lex::two_char_operator(char c1, char c2) {
  static const struct {
    char a, b;
    int code;
  } ops[] = {{'+', '=', PLUSEQ}, {'-', '=', MINUSEQ}, {'*', '=', MULTEQ}, {'/', '=', DIVEQ},
             {'&', '=', ANDEQ},  {'|', '=', OREQ},    {'=', '=', EQ},     {'!', '=', NE},
             {'<', '=', LE},     {'>', '=', GE},      {'<', '<', LSHIFT}, {'>', '>', RSHIFT},
             {'&', '&', ANDAND}, {'|', '|', OROR}};
  for (const auto &op : ops)
    if (op.a == c1 && op.b == c2) return op.code;
  return 0;
}

int Lex::one_char_operator(char c1) {
  if (c1 != '\0' && std::strchr("!%&()*+,-/:;<=>?[]^{|}~", c1) != nullptr)
    return static_cast<unsigned char>(c1);
  return 0;
}

bool Lex::skip_c_comment(const char **pp) {
  const char *p = *pp + 2;
  const char *end = input_string_ + input_length_;
  while (p + 1 < end && !(p[0] == '*' && p[1] == '/')) {
    if (*p == '\n') {
      ++lineno_;
      linestart_ = p + 1;
    }
    ++p;
  }
  if (p + 1 >= end) {
    // Keep counting the last lines so that nothing after is misplaced.
    while (p < end) {
      if (*p == '\n') {
        ++lineno_;
        linestart_ = p + 1;
      }
      ++p;
    }
    *pp = end;
    return false;
  }
  *pp = p + 2;
  return true;
}

void Lex::skip_line_comment(const char **pp) {
  const char *p = *pp;
  const char *end = input_string_ + input_length_;
  while (p < end && *p != '\n') ++p;
  *pp = p;
}

Token Lex::gather_quoted_string(const char **pp) {
  const char *start = *pp + 1;
  const char *p = start;
  const char *end = input_string_ + input_length_;
  while (p < end && *p != '"' && *p != '\n') ++p;
  if (p >= end || *p != '"') return make_invalid_token(*pp);
  Token t = make_token(Token::TOKEN_QUOTED_STRING, start, p - start, 0);
  // The token's column is the opening quote's.
  t = Token(Token::TOKEN_QUOTED_STRING, start, p - start, 0, lineno_,
            static_cast<int>(*pp - linestart_ + 1));
  *pp = p + 1;
  return t;
}

Token Lex::get_token(const char **pp) {
  const char *p = *pp;
  const char *end = input_string_ + input_length_;
  while (true) {
    if (p >= end || *p == '\0') {
      *pp = p;
      return make_eof_token(p);
    }
    if (*p == ' ' || *p == '\t' || *p == '\r') {
      ++p;
      continue;
    }
    if (*p == '\n') {
      ++p;
      ++lineno_;
      linestart_ = p;
      continue;
    }
    if (p[0] == '/' && p + 1 < end && p[1] == '*') {
      const int lineno = lineno_;
      const int charpos = static_cast<int>(p - linestart_ + 1);
      if (!skip_c_comment(&p)) {
        *pp = p;
        return Token(Token::TOKEN_INVALID, nullptr, 0, 0, lineno, charpos);
      }
      continue;
    }
    if (*p == '#') {
      skip_line_comment(&p);
      continue;
    }
    const char c2 = p + 1 < end ? p[1] : '\0';
    if (can_start_name(*p, c2)) {
      const char *start = p;
      ++p;
      while (p < end) {
        const int n = can_continue_name(p);
        if (n == 0) break;
        p += n;
      }
      *pp = p;
      return make_token(Token::TOKEN_STRING, start, p - start, 0);
    }
    if (*p == '"') {
      const char *q = p;
      Token t = gather_quoted_string(&q);
      *pp = t.is_invalid() ? p : q;
      return t;
    }
    if (is_digit(*p)) {
      const char *start = p;
      const char c3 = p + 2 < end ? p[2] : '\0';
      if (can_start_hex(p[0], c2, c3)) {
        p += 2;
        while (p < end && is_hex(*p)) ++p;
      } else {
        while (p < end && is_digit(*p)) ++p;
      }
      if (p < end && (*p == 'K' || *p == 'k' || *p == 'M' || *p == 'm')) ++p;
      *pp = p;
      return make_token(Token::TOKEN_INTEGER, start, p - start, 0);
    }
    const char c3 = p + 2 < end ? p[2] : '\0';
    int op = three_char_operator(p[0], c2, c3);
    int len = 3;
    if (op == 0) {
      op = two_char_operator(p[0], c2);
      len = 2;
    }
    if (op == 0) {
      op = one_char_operator(p[0]);
      len = 1;
    }
    if (op != 0) {
      Token t = make_token(Token::TOKEN_OPERATOR, p, len, op);
      *pp = p + len;
      return t;
    }
    *pp = p;
    return make_invalid_token(p);
  }
}

const Token *Lex::next_token() {
  if (first_token_ != 0) {
    token_ = Token(Token::TOKEN_OPERATOR, nullptr, 0, first_token_, 0, 0);
    first_token_ = 0;
    return &token_;
  }
  token_ = get_token(&current_);
  if (token_.is_eof() && static_cast<size_t>(current_ - input_string_) < input_length_)
    token_ = make_invalid_token(current_);
  return &token_;
}

int Keyword_to_parsecode::keyword_to_parsecode(const char *text, size_t length) const {
  int lo = 0;
  int hi = keyword_count_ - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const char *kw = keywords_[mid].keyword;
    int cmp = std::strncmp(text, kw, length);
    if (cmp == 0) cmp = kw[length] == '\0' ? 0 : -1;
    if (cmp == 0) return keywords_[mid].parsecode;
    if (cmp < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return 0;
}

static const Keyword_parsecode script_keyword_parsecodes[] = {
    {"ABSOLUTE", ABSOLUTE},
    {"ADDR", ADDR},
    {"ALIGN", ALIGN_K},
    {"ALIGNOF", ALIGNOF},
    {"ASSERT", ASSERT_K},
    {"AS_NEEDED", AS_NEEDED},
    {"AT", AT},
    {"BIND", BIND},
    {"BLOCK", BLOCK},
    {"BYTE", BYTE},
    {"CONSTANT", CONSTANT},
    {"CONSTRUCTORS", CONSTRUCTORS},
    {"COPY", COPY},
    {"CREATE_OBJECT_SYMBOLS", CREATE_OBJECT_SYMBOLS},
    {"DATA_SEGMENT_ALIGN", DATA_SEGMENT_ALIGN},
    {"DATA_SEGMENT_END", DATA_SEGMENT_END},
    {"DATA_SEGMENT_RELRO_END", DATA_SEGMENT_RELRO_END},
    {"DEFINED", DEFINED},
    {"DSECT", DSECT},
    {"ENTRY", ENTRY},
    {"EXCLUDE_FILE", EXCLUDE_FILE},
    {"EXTERN", EXTERN},
    {"FILL", FILL},
    {"FLOAT", FLOAT},
    {"FORCE_COMMON_ALLOCATION", FORCE_COMMON_ALLOCATION},
    {"GROUP", GROUP},
    {"HLL", HLL},
    {"INCLUDE", INCLUDE},
    {"INFO", INFO},
    {"INHIBIT_COMMON_ALLOCATION", INHIBIT_COMMON_ALLOCATION},
    {"INPUT", INPUT},
    {"KEEP", KEEP},
    {"LENGTH", LENGTH},
    {"LOADADDR", LOADADDR},
    {"LONG", LONG},
    {"MAP", MAP},
    {"MAX", MAX_K},
    {"MEMORY", MEMORY},
    {"MIN", MIN_K},
    {"NEXT", NEXT},
    {"NOCROSSREFS", NOCROSSREFS},
    {"NOFLOAT", NOFLOAT},
    {"NOLOAD", NOLOAD},
    {"ONLY_IF_RO", ONLY_IF_RO},
    {"ONLY_IF_RW", ONLY_IF_RW},
    {"OPTION", OPTION},
    {"ORIGIN", ORIGIN},
    {"OUTPUT", OUTPUT},
    {"OUTPUT_ARCH", OUTPUT_ARCH},
    {"OUTPUT_FORMAT", OUTPUT_FORMAT},
    {"OVERLAY", OVERLAY},
    {"PHDRS", PHDRS},
    {"PROVIDE", PROVIDE},
    {"PROVIDE_HIDDEN", PROVIDE_HIDDEN},
    {"QUAD", QUAD},
    {"SEARCH_DIR", SEARCH_DIR},
    {"SECTIONS", SECTIONS},
    {"SEGMENT_START", SEGMENT_START},
    {"SHORT", SHORT},
    {"SIZEOF", SIZEOF},
    {"SIZEOF_HEADERS", SIZEOF_HEADERS},
    {"SORT", SORT_BY_NAME},
    {"SORT_BY_ALIGNMENT", SORT_BY_ALIGNMENT},
    {"SORT_BY_INIT_PRIORITY", SORT_BY_INIT_PRIORITY},
    {"SORT_BY_NAME", SORT_BY_NAME},
    {"SPECIAL", SPECIAL},
    {"SQUAD", SQUAD},
    {"STARTUP", STARTUP},
    {"SUBALIGN", SUBALIGN},
    {"SYSLIB", SYSLIB},
    {"TARGET", TARGET_K},
    {"TRUNCATE", TRUNCATE},
    {"VERSION", VERSIONK},
    {"global", GLOBAL},
    {"l", LENGTH},
    {"len", LENGTH},
    {"local", LOCAL},
    {"o", ORIGIN},
    {"org", ORIGIN},
    {"sizeof_headers", SIZEOF_HEADERS},
};

static const Keyword_parsecode version_script_keyword_parsecodes[] = {
    {"extern", EXTERN}, {"global", GLOBAL}, {"local", LOCAL}};
static const Keyword_parsecode dynamic_list_keyword_parsecodes[] = {{"extern", EXTERN}};

const Keyword_to_parsecode script_keywords(
    script_keyword_parsecodes, sizeof script_keyword_parsecodes / sizeof script_keyword_parsecodes[0]);
const Keyword_to_parsecode version_script_keywords(version_script_keyword_parsecodes, 3);
const Keyword_to_parsecode dynamic_list_keywords(dynamic_list_keyword_parsecodes, 1);

}  // namespace mandrel
