#include "quill/chartab.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr int byte_count = 256;
constexpr int ascii_count = 128;

bool in(const char *set, int c) { return c != 0 && std::strchr(set, c) != nullptr; }

// The classes shared with the C library agree with it in the "C" locale for
// ASCII; bytes above 127 belong to no class.
TEST(Chartab, StandardClassesMatchCLocale) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  struct Case {
    const char *name;
    bool (*ours)(int);
    int (*c_library)(int);
  } cases[] = {
      {"alpha", ISALPHA, std::isalpha}, {"alnum", ISALNUM, std::isalnum},
      {"blank", ISBLANK, std::isblank}, {"cntrl", ISCNTRL, std::iscntrl},
      {"digit", ISDIGIT, std::isdigit}, {"graph", ISGRAPH, std::isgraph},
      {"lower", ISLOWER, std::islower}, {"print", ISPRINT, std::isprint},
      {"punct", ISPUNCT, std::ispunct}, {"space", ISSPACE, std::isspace},
      {"upper", ISUPPER, std::isupper}, {"xdigit", ISXDIGIT, std::isxdigit},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    for (int c = 0; c < byte_count; ++c) {
      const bool want = c < ascii_count && k.c_library(c) != 0;
      EXPECT_EQ(k.ours(c), want) << "byte " << c;
    }
  }
}

TEST(Chartab, ClassesOfTheirOwn) {
  const char *identifier_start = "_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int c = 0; c < byte_count; ++c) {
    SCOPED_TRACE(c);
    const bool idst = in(identifier_start, c);
    const bool digit = c >= '0' && c <= '9';
    const bool vsp = c == '\n' || c == '\r';
    const bool nvsp = c == 0 || in("\t\v\f ", c);
    const bool print = c >= ' ' && c <= '~';
    EXPECT_EQ(ISIDST(c), idst);
    EXPECT_EQ(ISIDNUM(c), idst || digit);
    EXPECT_EQ(IS_VSPACE(c), vsp);
    EXPECT_EQ(IS_NVSPACE(c), nvsp);
    EXPECT_EQ(IS_SPACE_OR_NUL(c), vsp || nvsp);
    EXPECT_EQ(IS_ISOBASIC(c), print || vsp || nvsp);
  }
  // A negative plain char is looked up by its byte value.
  EXPECT_FALSE(ISALPHA(static_cast<char>(0xe9)));
  EXPECT_EQ(_sch_istable[0xe9], 0);
}

TEST(Chartab, MaskValues) {
  struct Case {
    const char *name;
    unsigned value, want;
  } cases[] = {
      {"blank", _sch_isblank, 0x0001},   {"cntrl", _sch_iscntrl, 0x0002},
      {"digit", _sch_isdigit, 0x0004},   {"lower", _sch_islower, 0x0008},
      {"print", _sch_isprint, 0x0010},   {"punct", _sch_ispunct, 0x0020},
      {"space", _sch_isspace, 0x0040},   {"upper", _sch_isupper, 0x0080},
      {"xdigit", _sch_isxdigit, 0x0100}, {"idst", _sch_isidst, 0x0200},
      {"vsp", _sch_isvsp, 0x0400},       {"nvsp", _sch_isnvsp, 0x0800},
      {"alpha", _sch_isalpha, 136},      {"alnum", _sch_isalnum, 140},
      {"idnum", _sch_isidnum, 516},      {"graph", _sch_isgraph, 172},
      {"cppsp", _sch_iscppsp, 3072},     {"basic", _sch_isbasic, 3088},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, c.want);
  }
  // A few whole entries: 'a' is lower, print, xdigit and identifier start.
  EXPECT_EQ(_sch_istable['a'], _sch_islower | _sch_isprint | _sch_isxdigit | _sch_isidst);
  EXPECT_EQ(_sch_istable[' '], _sch_isblank | _sch_isprint | _sch_isspace | _sch_isnvsp);
  EXPECT_EQ(_sch_istable['\n'], _sch_iscntrl | _sch_isspace | _sch_isvsp);
  EXPECT_EQ(_sch_istable[0], _sch_iscntrl | _sch_isnvsp);
}

TEST(Chartab, CaseAndHexTables) {
  const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int c = 0; c < byte_count; ++c) {
    SCOPED_TRACE(c);
    const std::size_t l = lower.find(static_cast<char>(c));
    const std::size_t u = upper.find(static_cast<char>(c));
    EXPECT_EQ(TOUPPER(c), c != 0 && l != std::string::npos ? upper[l] : c);
    EXPECT_EQ(TOLOWER(c), c != 0 && u != std::string::npos ? lower[u] : c);
  }
  EXPECT_EQ(TOUPPER(static_cast<char>(0xe9)), 0xe9);

  const std::string digits = "0123456789abcdef";
  const std::string upper_digits = "0123456789ABCDEF";
  for (int c = 0; c < byte_count; ++c) {
    SCOPED_TRACE(c);
    std::size_t want = c == 0 ? std::string::npos : digits.find(static_cast<char>(c));
    if (want == std::string::npos && c != 0)
      want = upper_digits.find(static_cast<char>(c));
    EXPECT_EQ(_hex_value[c], want == std::string::npos ? 99u : want);
    EXPECT_EQ(hex_p(c), want != std::string::npos);
  }
  hex_init();
  EXPECT_EQ(hex_value('a'), 10u);
  EXPECT_EQ(hex_value('A'), 10u);
  EXPECT_EQ(hex_value('g'), 99u);
}

static_assert(ISDIGIT('7') && !ISDIGIT('x') && TOLOWER('Q') == 'q', "usable in constant expressions");

}  // namespace
