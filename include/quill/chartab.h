// Locale-independent character classes, case mapping and hexadecimal digit
// values.  The tables are fixed at compile time, so they can be used from
// static initialisers and give the same answers whatever the process locale.
#ifndef QUILL_CHARTAB_H
#define QUILL_CHARTAB_H

#include <array>
#include <cstddef>
#include <cstdint>

enum sch_char_class : std::uint16_t {
  _sch_isblank = 0x0001,   // tab, blank
  _sch_iscntrl = 0x0002,   // 0 to 31 and 127
  _sch_isdigit = 0x0004,   // 0-9
  _sch_islower = 0x0008,   // a-z
  _sch_isprint = 0x0010,   // blank to tilde
  _sch_ispunct = 0x0020,   // printable, neither letter, digit nor blank
  _sch_isspace = 0x0040,   // blank, tab, line feed, vertical tab, form feed, carriage return
  _sch_isupper = 0x0080,   // A-Z
  _sch_isxdigit = 0x0100,  // 0-9, a-f, A-F
  _sch_isidst = 0x0200,    // letters and underscore
  _sch_isvsp = 0x0400,     // line feed, carriage return
  _sch_isnvsp = 0x0800,    // zero byte, tab, vertical tab, form feed, blank

  _sch_isalpha = _sch_isupper | _sch_islower,
  _sch_isalnum = _sch_isalpha | _sch_isdigit,
  _sch_isidnum = _sch_isidst | _sch_isdigit,
  _sch_isgraph = _sch_isalnum | _sch_ispunct,
  _sch_iscppsp = _sch_isvsp | _sch_isnvsp,
  _sch_isbasic = _sch_isprint | _sch_iscppsp,
};

// Value of _hex_value for a byte that is not a hexadecimal digit.
inline constexpr unsigned char hex_not_a_digit = 99;

inline constexpr std::size_t sch_table_size = 256;

namespace quill_chartab_detail {

constexpr bool in_range(std::size_t c, char low, char high) {
  return c >= static_cast<unsigned char>(low) && c <= static_cast<unsigned char>(high);
}

constexpr std::uint16_t classes_of(std::size_t c) {
  const bool lower = in_range(c, 'a', 'z');
  const bool upper = in_range(c, 'A', 'Z');
  const bool digit = in_range(c, '0', '9');
  const bool blank = c == ' ' || c == '\t';
  const bool space = blank || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  const bool print = in_range(c, ' ', '~');
  std::uint16_t mask = 0;
  if (blank)
    mask |= _sch_isblank;
  if (c < static_cast<unsigned char>(' ') || c == 0x7f)
    mask |= _sch_iscntrl;
  if (digit)
    mask |= _sch_isdigit | _sch_isxdigit;
  if (lower)
    mask |= _sch_islower | _sch_isidst;
  if (upper)
    mask |= _sch_isupper | _sch_isidst;
  if (print)
    mask |= _sch_isprint;
  if (print && !lower && !upper && !digit && c != ' ')
    mask |= _sch_ispunct;
  if (space)
    mask |= _sch_isspace;
  if (in_range(c, 'a', 'f') || in_range(c, 'A', 'F'))
    mask |= _sch_isxdigit;
  if (c == '_')
    mask |= _sch_isidst;
  if (c == '\n' || c == '\r')
    mask |= _sch_isvsp;
  if (c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ')
    mask |= _sch_isnvsp;
  return mask;
}

constexpr std::array<std::uint16_t, sch_table_size> make_class_table() {
  std::array<std::uint16_t, sch_table_size> table{};
  for (std::size_t c = 0; c < table.size(); ++c)
    table[c] = classes_of(c);
  return table;
}

constexpr std::array<unsigned char, sch_table_size> make_case_table(char from_low, char from_high,
                                                                    char to_low) {
  std::array<unsigned char, sch_table_size> table{};
  for (std::size_t c = 0; c < table.size(); ++c)
    table[c] = static_cast<unsigned char>(
        in_range(c, from_low, from_high) ? c - static_cast<unsigned char>(from_low) +
                                               static_cast<unsigned char>(to_low)
                                         : c);
  return table;
}

constexpr std::array<unsigned char, sch_table_size> make_hex_table() {
  constexpr unsigned char first_letter_digit = 10;
  std::array<unsigned char, sch_table_size> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    if (in_range(c, '0', '9'))
      table[c] = static_cast<unsigned char>(c - '0');
    else if (in_range(c, 'a', 'f'))
      table[c] = static_cast<unsigned char>(c - 'a' + first_letter_digit);
    else if (in_range(c, 'A', 'F'))
      table[c] = static_cast<unsigned char>(c - 'A' + first_letter_digit);
    else
      table[c] = hex_not_a_digit;
  }
  return table;
}

}  // namespace quill_chartab_detail

// Indexed by the byte value (0 to 255).
inline constexpr std::array<std::uint16_t, sch_table_size> _sch_istable =
    quill_chartab_detail::make_class_table();
inline constexpr std::array<unsigned char, sch_table_size> _sch_toupper =
    quill_chartab_detail::make_case_table('a', 'z', 'A');
inline constexpr std::array<unsigned char, sch_table_size> _sch_tolower =
    quill_chartab_detail::make_case_table('A', 'Z', 'a');
inline constexpr std::array<unsigned char, sch_table_size> _hex_value =
    quill_chartab_detail::make_hex_table();

// The tests take any int: a negative plain char is looked up by its byte.
constexpr bool sch_test(int c, std::uint16_t classes) {
  return (_sch_istable[static_cast<unsigned char>(c)] & classes) != 0;
}

constexpr bool ISALPHA(int c) { return sch_test(c, _sch_isalpha); }
constexpr bool ISALNUM(int c) { return sch_test(c, _sch_isalnum); }
constexpr bool ISBLANK(int c) { return sch_test(c, _sch_isblank); }
constexpr bool ISCNTRL(int c) { return sch_test(c, _sch_iscntrl); }
constexpr bool ISDIGIT(int c) { return sch_test(c, _sch_isdigit); }
constexpr bool ISGRAPH(int c) { return sch_test(c, _sch_isgraph); }
constexpr bool ISLOWER(int c) { return sch_test(c, _sch_islower); }
constexpr bool ISPRINT(int c) { return sch_test(c, _sch_isprint); }
constexpr bool ISPUNCT(int c) { return sch_test(c, _sch_ispunct); }
constexpr bool ISSPACE(int c) { return sch_test(c, _sch_isspace); }
constexpr bool ISUPPER(int c) { return sch_test(c, _sch_isupper); }
constexpr bool ISXDIGIT(int c) { return sch_test(c, _sch_isxdigit); }
constexpr bool ISIDNUM(int c) { return sch_test(c, _sch_isidnum); }
constexpr bool ISIDST(int c) { return sch_test(c, _sch_isidst); }
constexpr bool IS_VSPACE(int c) { return sch_test(c, _sch_isvsp); }
constexpr bool IS_NVSPACE(int c) { return sch_test(c, _sch_isnvsp); }
constexpr bool IS_SPACE_OR_NUL(int c) { return sch_test(c, _sch_iscppsp); }
constexpr bool IS_ISOBASIC(int c) { return sch_test(c, _sch_isbasic); }

constexpr int TOUPPER(int c) { return _sch_toupper[static_cast<unsigned char>(c)]; }
constexpr int TOLOWER(int c) { return _sch_tolower[static_cast<unsigned char>(c)]; }

constexpr bool hex_p(int c) { return _hex_value[static_cast<unsigned char>(c)] != hex_not_a_digit; }
constexpr unsigned hex_value(int c) { return _hex_value[static_cast<unsigned char>(c)]; }

// Kept for callers that initialise the hexadecimal table before use; the
// table is fixed, so there is nothing to do.
void hex_init(void);

#endif
