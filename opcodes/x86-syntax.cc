// x86 disassembler options and the two syntaxes: the option words of the
// option string, their help text, and the register-name tables and
// punctuation of AT&T and Intel syntax.
#include <cstring>

#include "x86-dis-internal.h"

namespace x86dis {

signed char intel_syntax = -1;
char intel_mnemonic = 0;
x86_64_isa isa64 = amd64;

const char *const *names64;
const char *const *names32;
const char *const *names16;
const char *const *names8;
const char *const *names8rex;
const char *const *names_seg;
const char *const *index16;
const char *const *names_mm;
const char *const *names_bnd;
const char *const *names_xmm;
const char *const *names_ymm;
const char *const *names_zmm;
const char *const *names_mask;
const char *index64;
const char *index32;
char open_char;
char close_char;
char separator_char;
char scale_char;

namespace {

// Register tables of one syntax; the AT&T ones differ only by the "%".
struct syntax_tables {
  const char *names64[16];
  const char *names32[16];
  const char *names16[16];
  const char *names8[8];
  const char *names8rex[16];
  const char *names_seg[8];
  const char *index16[8];
  const char *names_mm[8];
  const char *names_bnd[names_bnd_count];
  const char *names_xmm[names_vector_count];
  const char *names_ymm[names_vector_count];
  const char *names_zmm[names_vector_count];
  const char *names_mask[names_mask_count];
  const char *index64;
  const char *index32;
  char open_char;
  char close_char;
  char separator_char;
  char scale_char;
};

#define R16(p) p "ax", p "cx", p "dx", p "bx", p "sp", p "bp", p "si", p "di"
#define REGS8(p, s) p "8" s, p "9" s, p "10" s, p "11" s, p "12" s, p "13" s, p "14" s, p "15" s
#define VEC8(p, b) p b "0", p b "1", p b "2", p b "3", p b "4", p b "5", p b "6", p b "7"
#define VEC32(p, b)                                                                         \
  VEC8(p, b), p b "8", p b "9", p b "10", p b "11", p b "12", p b "13", p b "14", p b "15", \
      p b "16", p b "17", p b "18", p b "19", p b "20", p b "21", p b "22", p b "23",       \
      p b "24", p b "25", p b "26", p b "27", p b "28", p b "29", p b "30", p b "31"

// Both syntaxes spell the same registers: `p` is the register prefix and
// `plus` joins the base and index of a 16-bit address.
#define SYNTAX_TABLES(p, plus, open, close, separator, scale)                                 \
  {                                                                                         \
    { R16(p "r"), REGS8(p "r", "") },                                                       \
    { R16(p "e"), REGS8(p "r", "d") },                                                      \
    { R16(p), REGS8(p "r", "w") },                                                          \
    { p "al", p "cl", p "dl", p "bl", p "ah", p "ch", p "dh", p "bh" },                     \
    { p "al", p "cl", p "dl", p "bl", p "spl", p "bpl", p "sil", p "dil", REGS8(p "r", "b") }, \
    { p "es", p "cs", p "ss", p "ds", p "fs", p "gs", p "?", p "?" },                       \
    { p "bx" plus p "si", p "bx" plus p "di", p "bp" plus p "si", p "bp" plus p "di",       \
      p "si", p "di", p "bp", p "bx" },                                                     \
    { VEC8(p, "mm") },                                                                      \
    { p "bnd0", p "bnd1", p "bnd2", p "bnd3" },                                             \
    { VEC32(p, "xmm") },                                                                    \
    { VEC32(p, "ymm") },                                                                    \
    { VEC32(p, "zmm") },                                                                    \
    { VEC8(p, "k") },                                                                       \
    p "riz", p "eiz", open, close, separator, scale,                                        \
  }
const syntax_tables att_tables = SYNTAX_TABLES("%", ",", '(', ')', ',', ',');
const syntax_tables intel_tables = SYNTAX_TABLES("", "+", '[', ']', '+', '*');

#undef R16
#undef REGS8
#undef VEC8
#undef VEC32
#undef SYNTAX_TABLES

bool starts_with(const char *p, const char *word) {
  return std::strncmp(p, word, std::strlen(word)) == 0;
}

}  // namespace

void parse_disassembler_options(const char *options, int *sizeflag) {
  for (const char *p = options; p != nullptr;) {
    if (starts_with(p, "amd64")) {
      isa64 = amd64;
    } else if (starts_with(p, "intel64")) {
      isa64 = intel64;
    } else if (starts_with(p, "x86-64")) {
      address_mode = mode_64bit;
      *sizeflag = AFLAG | DFLAG;
    } else if (starts_with(p, "i386")) {
      address_mode = mode_32bit;
      *sizeflag = AFLAG | DFLAG;
    } else if (starts_with(p, "i8086")) {
      address_mode = mode_16bit;
      *sizeflag = 0;
    } else if (starts_with(p, "intel")) {
      intel_syntax = 1;
      if (starts_with(p + 5, "-mnemonic"))
        intel_mnemonic = 1;
    } else if (starts_with(p, "att")) {
      intel_syntax = 0;
      if (starts_with(p + 3, "-mnemonic"))
        intel_mnemonic = 0;
    } else if (starts_with(p, "addr")) {
      if (address_mode == mode_64bit) {
        if (p[4] == '3' && p[5] == '2')
          *sizeflag &= ~AFLAG;
        else if (p[4] == '6' && p[5] == '4')
          *sizeflag |= AFLAG;
      } else {
        if (p[4] == '1' && p[5] == '6')
          *sizeflag &= ~AFLAG;
        else if (p[4] == '3' && p[5] == '2')
          *sizeflag |= AFLAG;
      }
    } else if (starts_with(p, "data")) {
      if (p[4] == '1' && p[5] == '6')
        *sizeflag &= ~DFLAG;
      else if (p[4] == '3' && p[5] == '2')
        *sizeflag |= DFLAG;
    } else if (starts_with(p, "suffix")) {
      *sizeflag |= SUFFIX_ALWAYS;
    }
    p = std::strchr(p, ',');
    if (p != nullptr)
      p++;
  }
}

// The syntax whose tables are loaded; none at first.
signed char tables_syntax = -1;

void load_syntax_tables() {
  tables_syntax = intel_syntax;
  const syntax_tables &t = intel_syntax ? intel_tables : att_tables;
  names64 = t.names64;
  names32 = t.names32;
  names16 = t.names16;
  names8 = t.names8;
  names8rex = t.names8rex;
  names_seg = t.names_seg;
  index16 = t.index16;
  names_mm = t.names_mm;
  names_bnd = t.names_bnd;
  names_xmm = t.names_xmm;
  names_ymm = t.names_ymm;
  names_zmm = t.names_zmm;
  names_mask = t.names_mask;
  index64 = t.index64;
  index32 = t.index32;
  open_char = t.open_char;
  close_char = t.close_char;
  separator_char = t.separator_char;
  scale_char = t.scale_char;
}

}  // namespace x86dis

void print_i386_disassembler_options(FILE *stream) {
  // The option words and their help, in the order they are listed.
  static const struct {
    const char *word;
    const char *help;
  } options[] = {
      {"x86-64", "Disassemble in 64bit mode"},
      {"i386", "Disassemble in 32bit mode"},
      {"i8086", "Disassemble in 16bit mode"},
      {"att", "Display instruction in AT&T syntax"},
      {"intel", "Display instruction in Intel syntax"},
      {"att-mnemonic", "Display instruction in AT&T mnemonic"},
      {"intel-mnemonic", "Display instruction in Intel mnemonic"},
      {"addr64", "Assume 64bit address size"},
      {"addr32", "Assume 32bit address size"},
      {"addr16", "Assume 16bit address size"},
      {"data32", "Assume 32bit data size"},
      {"data16", "Assume 16bit data size"},
      {"suffix", "Always display instruction suffix in AT&T syntax"},
      {"amd64", "Display instruction in AMD64 ISA"},
      {"intel64", "Display instruction in Intel64 ISA"},
  };
  // Help starts in column 14; a word too long for its column has a line of its own.
  constexpr int word_columns = 12;
  std::fprintf(stream,
               "\nThe following i386/x86-64 specific disassembler options are supported for use\n"
               "with the -M switch (multiple options should be separated by commas):\n");
  for (const auto &option : options) {
    if (std::strlen(option.word) < word_columns)
      std::fprintf(stream, "  %-*s%s\n", word_columns, option.word, option.help);
    else
      std::fprintf(stream, "  %s\n  %*s%s\n", option.word, word_columns, "", option.help);
  }
}
