// Decoding of D symbol names: "_D", a qualified name of length-prefixed
// identifiers (with template instances and the parameter lists of enclosing
// functions) and the symbol's type, printed in D's dotted notation.  The
// symbol's own type is checked but not printed.
//
// Every parser takes the position in the name and returns the position after
// what it read, or null; a null position passes through every later step, so
// a failure deep down comes back as null from the top.
#include "demangle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quill/alloc.h"
#include "quill/chartab.h"

namespace {

// The growable text buffer shared by every parser: `b` start, `p` end of
// text, `e` end of storage.
struct string {
  char *b;
  char *p;
  char *e;
};

constexpr std::size_t string_first_allocation = 32;

void string_init(string *s) { s->b = s->p = s->e = nullptr; }

void string_delete(string *s) {
  std::free(s->b);
  string_init(s);
}

void string_need(string *s, std::size_t n) {
  if (s->b == nullptr) {
    if (n < string_first_allocation)
      n = string_first_allocation;
    s->p = s->b = static_cast<char *>(xmalloc(n));
    s->e = s->b + n;
  } else if (static_cast<std::size_t>(s->e - s->p) < n) {
    const std::size_t used = static_cast<std::size_t>(s->p - s->b);
    n = (n + used) * 2;
    s->b = static_cast<char *>(xrealloc(s->b, n));
    s->p = s->b + used;
    s->e = s->b + n;
  }
}

std::size_t string_length(const string *s) {
  return s->b ? static_cast<std::size_t>(s->p - s->b) : 0;
}

void string_setlength(string *s, std::size_t length) {
  if (length < string_length(s))
    s->p = s->b + length;
}

void string_appendn(string *s, const char *text, std::size_t n) {
  if (n == 0)
    return;
  string_need(s, n);
  std::memcpy(s->p, text, n);
  s->p += n;
}

void string_append(string *s, const char *text) { string_appendn(s, text, std::strlen(text)); }

void string_appendc(string *s, char c) { string_appendn(s, &c, 1); }

void string_prepend(string *s, const char *text) {
  const std::size_t n = std::strlen(text);
  string_need(s, n);
  std::memmove(s->b + n, s->b, string_length(s));
  std::memcpy(s->b, text, n);
  s->p += n;
}

enum dlang_symbol_kinds {
  dlang_top_level = 0,
  dlang_function = 1,
  dlang_type_name = 2,
  dlang_template_ident = 3,
  dlang_template_param = 4,
};

// Nesting in the grammar is unbounded and template parameters are found by
// trying several splits of a digit run, so one call carries limits on the
// recursion depth and on the total work; a name beyond them does not decode.
constexpr int max_nesting = 1024;
constexpr std::size_t work_per_character = 64;
constexpr std::size_t base_work = 65536;

struct dlang_state {
  const char *end;  // the terminating null of the whole name
  int depth;
  std::size_t work_left;
};

// Entered at the top of every recursive parser.
class nesting_guard {
public:
  explicit nesting_guard(dlang_state *state) : state_(state) {
    ++state_->depth;
    ok_ = state_->depth <= max_nesting && state_->work_left > 0;
    if (state_->work_left > 0)
      --state_->work_left;
  }
  ~nesting_guard() { --state_->depth; }
  nesting_guard(const nesting_guard &) = delete;
  nesting_guard &operator=(const nesting_guard &) = delete;
  bool ok() const { return ok_; }

private:
  dlang_state *state_;
  bool ok_;
};

constexpr char symbol_prefix[] = "_D";
constexpr char template_prefix[] = "__T";

// The position after `prefix` when the text starts with it, else null.
const char *skip_prefix(const char *text, const char *prefix) {
  const std::size_t n = std::strlen(prefix);
  return std::strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

std::size_t remaining(const dlang_state *state, const char *mangled) {
  return static_cast<std::size_t>(state->end - mangled);
}

// The value of the digits in [begin, end).  Values that overflow are pinned
// to the maximum, which exceeds every length a name can hold.
void dlang_number_in(const char *begin, const char *end, std::size_t *value) {
  constexpr std::size_t decimal_base = 10;
  constexpr std::size_t pinned = SIZE_MAX;
  std::size_t n = 0;
  for (; begin < end; ++begin) {
    const std::size_t digit = static_cast<std::size_t>(*begin - '0');
    n = n > (pinned - digit) / decimal_base ? pinned : n * decimal_base + digit;
  }
  *value = n;
}

// A decimal number of one or more digits; null when there is none.
const char *dlang_number(const char *mangled, std::size_t *value) {
  if (!ISDIGIT(*mangled))
    return nullptr;
  const char *end = mangled;
  while (ISDIGIT(*end))
    ++end;
  dlang_number_in(mangled, end, value);
  return end;
}

bool dlang_call_convention_letter(char c) {
  switch (c) {
  case 'F':
  case 'U':
  case 'W':
  case 'V':
  case 'R':
  case 'Y':
    return true;
  default:
    return false;
  }
}

const char *dlang_type(dlang_state *state, string *decl, const char *mangled);
const char *dlang_parse_symbol(dlang_state *state, string *decl, const char *mangled,
                               dlang_symbol_kinds kind);
const char *dlang_value(dlang_state *state, string *decl, const char *mangled, const string *name,
                        char type);
const char *dlang_identifier(dlang_state *state, string *decl, const char *mangled,
                             dlang_symbol_kinds kind);

const char *dlang_call_convention(string *decl, const char *mangled) {
  if (mangled == nullptr)
    return nullptr;
  switch (*mangled) {
  case 'F':
    break;
  case 'U':
    string_append(decl, "extern(C) ");
    break;
  case 'W':
    string_append(decl, "extern(Windows) ");
    break;
  case 'V':
    string_append(decl, "extern(Pascal) ");
    break;
  case 'R':
    string_append(decl, "extern(C++) ");
    break;
  case 'Y':
    string_append(decl, "extern(Objective-C) ");
    break;
  default:
    return nullptr;
  }
  return mangled + 1;
}

// Function attributes; an 'N' that begins no attribute belongs to what
// follows (an inout or vector parameter, a return parameter).
const char *dlang_attributes(string *decl, const char *mangled) {
  if (mangled == nullptr)
    return nullptr;
  while (mangled[0] == 'N') {
    const char *text = nullptr;
    switch (mangled[1]) {
    case 'a':
      text = "pure ";
      break;
    case 'b':
      text = "nothrow ";
      break;
    case 'c':
      text = "ref ";
      break;
    case 'd':
      text = "@property ";
      break;
    case 'e':
      text = "@trusted ";
      break;
    case 'f':
      text = "@safe ";
      break;
    case 'i':
      text = "@nogc ";
      break;
    case 'j':
      text = "return ";
      break;
    default:
      return mangled;
    }
    string_append(decl, text);
    mangled += 2;
  }
  return mangled;
}

// Modifiers of a member function or delegate.
const char *dlang_type_modifiers(string *decl, const char *mangled) {
  if (mangled == nullptr)
    return nullptr;
  for (;;) {
    if (mangled[0] == 'O') {
      string_append(decl, " shared");
      ++mangled;
    } else if (mangled[0] == 'N') {
      if (mangled[1] != 'g')
        return nullptr;
      string_append(decl, " inout");
      mangled += 2;
    } else {
      break;
    }
  }
  if (*mangled == 'x') {
    string_append(decl, " const");
    ++mangled;
  } else if (*mangled == 'y') {
    string_append(decl, " immutable");
    ++mangled;
  }
  return mangled;
}

const char *dlang_function_args(dlang_state *state, string *decl, const char *mangled) {
  std::size_t n = 0;
  while (mangled && *mangled != '\0') {
    switch (*mangled) {
    case 'X':  // (T t...)
      string_append(decl, "...");
      return mangled + 1;
    case 'Y':  // (T t, ...)
      if (n != 0)
        string_append(decl, ", ");
      string_append(decl, "...");
      return mangled + 1;
    case 'Z':
      return mangled + 1;
    default:
      break;
    }
    if (n++)
      string_append(decl, ", ");
    if (*mangled == 'M') {
      string_append(decl, "scope ");
      ++mangled;
    }
    if (mangled[0] == 'N' && mangled[1] == 'k') {
      string_append(decl, "return ");
      mangled += 2;
    }
    switch (*mangled) {
    case 'J':
      string_append(decl, "out ");
      ++mangled;
      break;
    case 'K':
      string_append(decl, "ref ");
      ++mangled;
      break;
    case 'L':
      string_append(decl, "lazy ");
      ++mangled;
      break;
    default:
      break;
    }
    mangled = dlang_type(state, decl, mangled);
  }
  return mangled;
}

// Printed as: calling convention, return type, parameters, attributes.
const char *dlang_function_type(dlang_state *state, string *decl, const char *mangled) {
  const nesting_guard guard(state);
  if (!guard.ok() || mangled == nullptr || *mangled == '\0')
    return nullptr;
  string attributes;
  string args;
  string type;
  string_init(&attributes);
  string_init(&args);
  string_init(&type);

  mangled = dlang_call_convention(decl, mangled);
  mangled = dlang_attributes(&attributes, mangled);
  mangled = dlang_function_args(state, &args, mangled);
  mangled = dlang_type(state, &type, mangled);

  string_appendn(decl, type.b, string_length(&type));
  string_append(decl, "(");
  string_appendn(decl, args.b, string_length(&args));
  string_append(decl, ") ");
  string_appendn(decl, attributes.b, string_length(&attributes));

  string_delete(&attributes);
  string_delete(&args);
  string_delete(&type);
  return mangled;
}

const char *dlang_parse_tuple(dlang_state *state, string *decl, const char *mangled) {
  std::size_t elements = 0;
  mangled = dlang_number(mangled, &elements);
  // Every element takes at least one character.
  if (mangled == nullptr || elements > remaining(state, mangled))
    return nullptr;
  string_append(decl, "Tuple!(");
  for (std::size_t i = 0; i < elements && mangled; ++i) {
    if (i != 0)
      string_append(decl, ", ");
    mangled = dlang_type(state, decl, mangled);
  }
  string_append(decl, ")");
  return mangled;
}

// A type wrapped in a qualifier: "const(" type ")" and the like.
const char *dlang_wrapped_type(dlang_state *state, string *decl, const char *mangled,
                               const char *open) {
  string_append(decl, open);
  mangled = dlang_type(state, decl, mangled);
  string_append(decl, ")");
  return mangled;
}

const char *dlang_basic_type(string *decl, const char *mangled) {
  static const char *const basic_names[] = {
      "char",   "bool",    "creal", "double", "real",  "float", "byte",   "ubyte",
      "int",    "ireal",   "uint",  "long",   "ulong", "none",  "ifloat", "idouble",
      "cfloat", "cdouble", "short", "ushort", "wchar", "void",  "dchar",
  };
  const char c = *mangled;
  if (c >= 'a' && c <= 'w') {
    string_append(decl, basic_names[c - 'a']);
    return mangled + 1;
  }
  if (c == 'z') {
    if (mangled[1] == 'i') {
      string_append(decl, "cent");
      return mangled + 2;
    }
    if (mangled[1] == 'k') {
      string_append(decl, "ucent");
      return mangled + 2;
    }
  }
  return nullptr;
}

const char *dlang_type(dlang_state *state, string *decl, const char *mangled) {
  const nesting_guard guard(state);
  if (!guard.ok() || mangled == nullptr || *mangled == '\0')
    return nullptr;

  switch (*mangled) {
  case 'O':
    return dlang_wrapped_type(state, decl, mangled + 1, "shared(");
  case 'x':
    return dlang_wrapped_type(state, decl, mangled + 1, "const(");
  case 'y':
    return dlang_wrapped_type(state, decl, mangled + 1, "immutable(");
  case 'N':
    if (mangled[1] == 'g')
      return dlang_wrapped_type(state, decl, mangled + 2, "inout(");
    if (mangled[1] == 'h')
      return dlang_wrapped_type(state, decl, mangled + 2, "__vector(");
    return nullptr;
  case 'A':  // T[]
    mangled = dlang_type(state, decl, mangled + 1);
    string_append(decl, "[]");
    return mangled;
  case 'G': {  // T[n]
    const char *digits = ++mangled;
    while (ISDIGIT(*mangled))
      ++mangled;
    const std::size_t digit_count = static_cast<std::size_t>(mangled - digits);
    mangled = dlang_type(state, decl, mangled);
    string_append(decl, "[");
    string_appendn(decl, digits, digit_count);
    string_append(decl, "]");
    return mangled;
  }
  case 'H': {  // V[K]
    string key;
    string_init(&key);
    mangled = dlang_type(state, &key, mangled + 1);
    mangled = dlang_type(state, decl, mangled);
    string_append(decl, "[");
    string_appendn(decl, key.b, string_length(&key));
    string_append(decl, "]");
    string_delete(&key);
    return mangled;
  }
  case 'P':  // T*, or a function pointer without the asterisk
    ++mangled;
    if (dlang_call_convention_letter(*mangled)) {
      mangled = dlang_function_type(state, decl, mangled);
      string_append(decl, "function");
      return mangled;
    }
    mangled = dlang_type(state, decl, mangled);
    string_append(decl, "*");
    return mangled;
  case 'B':
    return dlang_parse_tuple(state, decl, mangled + 1);
  case 'C':  // class
  case 'E':  // enum
  case 'I':  // interface
  case 'S':  // struct
  case 'T':  // typedef
    return dlang_parse_symbol(state, decl, mangled + 1, dlang_type_name);
  case 'D': {  // delegate
    string mods;
    string_init(&mods);
    mangled = dlang_type_modifiers(&mods, mangled + 1);
    mangled = dlang_function_type(state, decl, mangled);
    string_append(decl, "delegate");
    string_appendn(decl, mods.b, string_length(&mods));
    string_delete(&mods);
    return mangled;
  }
  default:
    return dlang_basic_type(decl, mangled);
  }
}

// Hexadecimal digits of a character literal, zero-padded to `width`.
void dlang_append_hex(string *decl, std::uint64_t value, int width) {
  constexpr int max_digits = 16;
  constexpr unsigned hex_base = 16;
  constexpr unsigned first_letter = 10;
  char digits[max_digits];
  int pos = max_digits;
  while (value > 0) {
    const unsigned digit = static_cast<unsigned>(value % hex_base);
    digits[--pos] =
        static_cast<char>(digit < first_letter ? '0' + digit : 'a' + digit - first_letter);
    value /= hex_base;
  }
  while (max_digits - pos < width)
    digits[--pos] = '0';
  string_appendn(decl, digits + pos, static_cast<std::size_t>(max_digits - pos));
}

const char *dlang_parse_integer(string *decl, const char *mangled, char type) {
  if (!ISDIGIT(*mangled))
    return nullptr;
  if (type == 'a' || type == 'u' || type == 'w') {
    constexpr std::uint64_t largest = INT64_MAX;
    constexpr std::uint64_t decimal_base = 10;
    constexpr std::uint64_t first_printable = 0x20;
    constexpr std::uint64_t last_printable = 0x7e;
    constexpr int char_width = 2;
    constexpr int wchar_width = 4;
    constexpr int dchar_width = 8;
    std::uint64_t value = 0;
    for (; ISDIGIT(*mangled); ++mangled) {
      const std::uint64_t digit = static_cast<std::uint64_t>(*mangled - '0');
      if (value > (largest - digit) / decimal_base)
        return nullptr;
      value = value * decimal_base + digit;
    }
    string_append(decl, "'");
    if (type == 'a' && value >= first_printable && value <= last_printable) {
      string_appendc(decl, static_cast<char>(value));
    } else if (type == 'a') {
      string_append(decl, "\\x");
      dlang_append_hex(decl, value, char_width);
    } else if (type == 'u') {
      string_append(decl, "\\u");
      dlang_append_hex(decl, value, wchar_width);
    } else {
      string_append(decl, "\\U");
      dlang_append_hex(decl, value, dchar_width);
    }
    string_append(decl, "'");
    return mangled;
  }
  const char *digits = mangled;
  bool non_zero = false;
  for (; ISDIGIT(*mangled); ++mangled)
    non_zero = non_zero || *mangled != '0';
  if (type == 'b') {
    string_append(decl, non_zero ? "true" : "false");
    return mangled;
  }
  string_appendn(decl, digits, static_cast<std::size_t>(mangled - digits));
  switch (type) {
  case 'h':  // ubyte
  case 't':  // ushort
  case 'k':  // uint
    string_append(decl, "u");
    break;
  case 'l':  // long
    string_append(decl, "L");
    break;
  case 'm':  // ulong
    string_append(decl, "uL");
    break;
  default:
    break;
  }
  return mangled;
}

// The value stays in hexadecimal notation: "0x" digit "." digits "p" exponent.
const char *dlang_parse_real(string *decl, const char *mangled) {
  if (mangled == nullptr)
    return nullptr;
  struct special_real {
    const char *code;
    const char *text;
  };
  static const special_real special_reals[] = {{"NAN", "NaN"}, {"INF", "Inf"}, {"NINF", "-Inf"}};
  for (const special_real &special : special_reals) {
    if (const char *after = skip_prefix(mangled, special.code)) {
      string_append(decl, special.text);
      return after;
    }
  }
  const bool negative = *mangled == 'N';
  if (negative)
    ++mangled;
  if (!ISXDIGIT(*mangled))
    return nullptr;
  const char *first = mangled++;
  const char *rest = mangled;
  while (ISXDIGIT(*mangled))
    ++mangled;
  const char *rest_end = mangled;
  if (*mangled != 'P')
    return nullptr;
  ++mangled;
  const bool negative_exponent = *mangled == 'N';
  if (negative_exponent)
    ++mangled;
  const char *exponent = mangled;
  while (ISDIGIT(*mangled))
    ++mangled;

  if (negative)
    string_append(decl, "-");
  string_append(decl, "0x");
  string_appendn(decl, first, 1);
  string_append(decl, ".");
  string_appendn(decl, rest, static_cast<std::size_t>(rest_end - rest));
  string_append(decl, "p");
  if (negative_exponent)
    string_append(decl, "-");
  string_appendn(decl, exponent, static_cast<std::size_t>(mangled - exponent));
  return mangled;
}

// A string literal: the code letter, a byte count, '_' and two hexadecimal
// digits per byte.
const char *dlang_parse_string(dlang_state *state, string *decl, const char *mangled) {
  const char type = *mangled++;
  std::size_t length = 0;
  mangled = dlang_number(mangled, &length);
  if (mangled == nullptr || *mangled != '_')
    return nullptr;
  ++mangled;
  if (length > remaining(state, mangled) / 2)
    return nullptr;
  constexpr unsigned hex_base = 16;
  string_append(decl, "\"");
  for (std::size_t i = 0; i < length; ++i, mangled += 2) {
    if (!ISXDIGIT(mangled[0]) || !ISXDIGIT(mangled[1]))
      return nullptr;
    const unsigned byte = hex_value(mangled[0]) * hex_base + hex_value(mangled[1]);
    switch (byte) {
    case '\t':
      string_append(decl, "\\t");
      break;
    case '\n':
      string_append(decl, "\\n");
      break;
    case '\v':
      string_append(decl, "\\v");
      break;
    case '\f':
      string_append(decl, "\\f");
      break;
    case '\r':
      string_append(decl, "\\r");
      break;
    case ' ':
      string_append(decl, " ");
      break;
    default:
      if (ISPRINT(static_cast<int>(byte))) {
        string_appendc(decl, static_cast<char>(byte));
      } else {
        string_append(decl, "\\x");
        string_appendn(decl, mangled, 2);
      }
      break;
    }
  }
  string_append(decl, "\"");
  if (type != 'a')
    string_appendc(decl, type);
  return mangled;
}

// A count, then that many values (pairs of values for an associative
// array), printed between `open` and `close` and separated by ", ".
const char *dlang_parse_value_list(dlang_state *state, string *decl, const char *mangled,
                                   bool pairs, const char *open, const char *close) {
  std::size_t elements = 0;
  mangled = dlang_number(mangled, &elements);
  // Every value takes at least one character.
  if (mangled == nullptr || elements > remaining(state, mangled))
    return nullptr;
  string_append(decl, open);
  for (std::size_t i = 0; i < elements && mangled; ++i) {
    if (i != 0)
      string_append(decl, ", ");
    mangled = dlang_value(state, decl, mangled, nullptr, '\0');
    if (pairs) {
      string_append(decl, ":");
      mangled = dlang_value(state, decl, mangled, nullptr, '\0');
    }
  }
  string_append(decl, close);
  return mangled;
}

const char *dlang_value(dlang_state *state, string *decl, const char *mangled, const string *name,
                        char type) {
  const nesting_guard guard(state);
  if (!guard.ok() || mangled == nullptr || *mangled == '\0')
    return nullptr;

  switch (*mangled) {
  case 'n':
    string_append(decl, "null");
    return mangled + 1;
  case 'N':
    string_append(decl, "-");
    return dlang_parse_integer(decl, mangled + 1, type);
  case 'i':
    return dlang_parse_integer(decl, mangled + 1, type);
  case 'e':
    return dlang_parse_real(decl, mangled + 1);
  case 'c':
    mangled = dlang_parse_real(decl, mangled + 1);
    string_append(decl, "+");
    if (mangled == nullptr || *mangled != 'c')
      return nullptr;
    mangled = dlang_parse_real(decl, mangled + 1);
    string_append(decl, "i");
    return mangled;
  case 'a':
  case 'w':
  case 'd':
    return dlang_parse_string(state, decl, mangled);
  case 'A':
    if (type == 'H')
      return dlang_parse_value_list(state, decl, mangled + 1, true, "[", "]");
    return dlang_parse_value_list(state, decl, mangled + 1, false, "[", "]");
  case 'S':
    if (name != nullptr)
      string_appendn(decl, name->b, string_length(name));
    return dlang_parse_value_list(state, decl, mangled + 1, false, "(", ")");
  default:
    if (ISDIGIT(*mangled))
      return dlang_parse_integer(decl, mangled, type);
    return nullptr;
  }
}

const char *dlang_template_args(dlang_state *state, string *decl, const char *mangled) {
  const nesting_guard guard(state);
  if (!guard.ok())
    return nullptr;
  std::size_t n = 0;
  while (mangled && *mangled != '\0') {
    if (*mangled == 'Z')
      return mangled + 1;
    if (n++)
      string_append(decl, ", ");
    // A specialised parameter.
    if (*mangled == 'H')
      ++mangled;
    switch (*mangled) {
    case 'S':
      mangled = dlang_parse_symbol(state, decl, mangled + 1, dlang_template_param);
      break;
    case 'T':
      mangled = dlang_type(state, decl, mangled + 1);
      break;
    case 'V': {
      // The type is printed only as part of a struct literal.
      const char type = mangled[1];
      string name;
      string_init(&name);
      mangled = dlang_type(state, &name, mangled + 1);
      mangled = dlang_value(state, decl, mangled, &name, type);
      string_delete(&name);
      break;
    }
    default:
      return nullptr;
    }
  }
  return mangled;
}

// "__T", the template's name, its arguments and 'Z', exactly `length`
// characters from `mangled`.
const char *dlang_parse_template(dlang_state *state, string *decl, const char *mangled,
                                 std::size_t length) {
  const char *start = mangled;
  mangled =
      dlang_identifier(state, decl, skip_prefix(mangled, template_prefix), dlang_template_ident);
  string_append(decl, "!(");
  mangled = dlang_template_args(state, decl, mangled);
  string_append(decl, ")");
  if (mangled && static_cast<std::size_t>(mangled - start) != length)
    return nullptr;
  return mangled;
}

// The symbol of a template parameter starts with digits of its own, which run
// straight into the length: try each split from the longest length down.
const char *dlang_template_param_identifier(dlang_state *state, string *decl, const char *run_start,
                                            const char *run_end, std::size_t full_length) {
  const std::size_t saved = string_length(decl);
  for (const char *split = run_end; split > run_start; --split) {
    // The digits before the split are the length.
    std::size_t length = 0;
    dlang_number_in(run_start, split, &length);
    if (length == 0)
      break;
    if (length > remaining(state, split))
      continue;
    const char *end = nullptr;
    if (ISDIGIT(*split))
      end = dlang_parse_symbol(state, decl, split, dlang_template_ident);
    else if (const char *after = skip_prefix(split, symbol_prefix))
      end = dlang_parse_symbol(state, decl, after, dlang_function);
    if (end && static_cast<std::size_t>(end - split) == length)
      return end;
    string_setlength(decl, saved);
  }
  // Last, the whole run as the symbol's own digits against the full length.
  if (full_length <= remaining(state, run_end)) {
    const char *end = dlang_parse_symbol(state, decl, run_start, dlang_template_ident);
    if (end && static_cast<std::size_t>(end - run_end) == full_length)
      return end;
  }
  string_setlength(decl, saved);
  return nullptr;
}

// A special identifier followed by `follow` (which is consumed too when it is
// more than the terminating 'Z').
struct special_identifier {
  const char *name;
  const char *follow;
  const char *text;
  bool before;  // the text goes before the name so far
  bool consume_follow;
};

constexpr special_identifier special_identifiers[] = {
    {"__ctor", "", "this", false, false},
    {"__dtor", "", "~this", false, false},
    {"__init", "Z", "init$", false, false},
    {"__vtbl", "Z", "vtable for ", true, false},
    {"__Class", "Z", "ClassInfo for ", true, false},
    {"__postblit", "MFZ", "this(this)", false, true},
    {"__Interface", "Z", "Interface for ", true, false},
    {"__ModuleInfo", "Z", "ModuleInfo for ", true, false},
};

const char *dlang_identifier(dlang_state *state, string *decl, const char *mangled,
                             dlang_symbol_kinds kind) {
  const nesting_guard guard(state);
  if (!guard.ok() || mangled == nullptr || *mangled == '\0')
    return nullptr;
  std::size_t length = 0;
  const char *run_end = dlang_number(mangled, &length);
  if (run_end == nullptr || length == 0)
    return nullptr;
  if (kind == dlang_template_param)
    return dlang_template_param_identifier(state, decl, mangled, run_end, length);

  mangled = run_end;
  if (remaining(state, mangled) < length)
    return nullptr;
  constexpr std::size_t shortest_template = 5;
  if (const char *after = skip_prefix(mangled, template_prefix);
      after && length >= shortest_template) {
    if (ISDIGIT(*after) && *after != '0')
      return dlang_parse_template(state, decl, mangled, length);
    return nullptr;
  }
  for (const special_identifier &special : special_identifiers) {
    const std::size_t follow_length = std::strlen(special.follow);
    if (std::strlen(special.name) != length || std::strncmp(mangled, special.name, length) != 0 ||
        std::strncmp(mangled + length, special.follow, follow_length) != 0)
      continue;
    if (special.before) {
      // Drops the '.' that separated this identifier from the one before.
      string_prepend(decl, special.text);
      string_setlength(decl, string_length(decl) - 1);
    } else {
      string_append(decl, special.text);
    }
    return mangled + length + (special.consume_follow ? follow_length : 0);
  }
  string_appendn(decl, mangled, length);
  return mangled + length;
}

// Looks past a 'this' marker and type modifiers for a calling convention:
// a parameter list follows the identifier.
bool dlang_call_convention_p(const char *mangled) {
  if (*mangled == 'M')
    ++mangled;
  for (;;) {
    if (mangled[0] == 'O')
      ++mangled;
    else if (mangled[0] == 'N' && mangled[1] == 'g')
      mangled += 2;
    else
      break;
  }
  if (*mangled == 'x' || *mangled == 'y')
    ++mangled;
  return dlang_call_convention_letter(*mangled);
}

const char *dlang_parse_symbol(dlang_state *state, string *decl, const char *mangled,
                               dlang_symbol_kinds kind) {
  const nesting_guard guard(state);
  if (!guard.ok() || mangled == nullptr)
    return nullptr;
  std::size_t n = 0;
  do {
    if (n++)
      string_append(decl, ".");
    mangled = dlang_identifier(state, decl, mangled, kind);
    if (mangled && dlang_call_convention_p(mangled)) {
      if (*mangled == 'M')
        ++mangled;
      // An extern(Pascal) function is rare; a 'V' here is more likely what
      // follows the symbol, so remember where to go back to.
      const bool may_back_out = *mangled == 'V';
      const char *back_out_position = mangled;
      const std::size_t back_out_length = string_length(decl);

      string mods;
      string_init(&mods);
      mangled = dlang_type_modifiers(&mods, mangled);
      // The calling convention and attributes are not printed here.
      const std::size_t saved = string_length(decl);
      mangled = dlang_call_convention(decl, mangled);
      mangled = dlang_attributes(decl, mangled);
      string_setlength(decl, saved);

      string_append(decl, "(");
      mangled = dlang_function_args(state, decl, mangled);
      string_append(decl, ")");
      string_appendn(decl, mods.b, string_length(&mods));
      string_delete(&mods);

      if (mangled == nullptr && may_back_out) {
        mangled = back_out_position;
        string_setlength(decl, back_out_length);
      }
    }
  } while (mangled && ISDIGIT(*mangled));

  if (mangled == nullptr)
    return nullptr;
  if (kind == dlang_top_level || kind == dlang_function) {
    // An artificial symbol ends with 'Z' and has no type.
    if (*mangled == 'Z') {
      ++mangled;
    } else {
      const std::size_t saved = string_length(decl);
      mangled = dlang_type(state, decl, mangled);
      string_setlength(decl, saved);
    }
    if (kind == dlang_top_level && (mangled == nullptr || *mangled != '\0'))
      return nullptr;
  }
  return mangled;
}

}  // namespace

char *dlang_demangle(const char *mangled, int options) {
  (void)options;
  if (mangled == nullptr || skip_prefix(mangled, symbol_prefix) == nullptr)
    return nullptr;
  if (std::strcmp(mangled, "_Dmain") == 0)
    return xstrdup("D main");

  const std::size_t length = std::strlen(mangled);
  dlang_state state = {mangled + length, 0, base_work + work_per_character * length};
  string decl;
  string_init(&decl);
  if (dlang_parse_symbol(&state, &decl, skip_prefix(mangled, symbol_prefix), dlang_top_level) ==
          nullptr ||
      string_length(&decl) == 0) {
    string_delete(&decl);
    return nullptr;
  }
  string_need(&decl, 1);
  *decl.p = '\0';
  return decl.b;
}
