// Stand-ins for definitions that neighbouring components bring, so that the
// assembler links and directives can be assembled until those land.  Every
// one is weak, so the real definition wins as soon as it exists, and each
// is deleted then.

#include "as.h"
#include "tc-i386.h"

#define STAND_IN __attribute__((weak))

[[noreturn]] static void not_yet(const char *what) { drob_fatal("%s: not yet", what); }

// The back end's character sets and settings.
STAND_IN extern const char i386_comment_chars[] = "#";
STAND_IN extern const char line_comment_chars[] = "#/";
STAND_IN extern const char line_separator_chars[] = ";";
STAND_IN extern const char extra_symbol_chars[] = "*%-([{";
STAND_IN extern const char EXP_CHARS[] = "eE";
STAND_IN char register_chars[256];
STAND_IN char identifier_chars[256];
STAND_IN int x86_dwarf2_return_column = 16;
STAND_IN int x86_cie_data_alignment = -8;
STAND_IN hash_control *op_hash;
STAND_IN hash_control *reg_hash;

// The back end's instruction half.
STAND_IN void md_begin(void) {}
STAND_IN void md_assemble(char *) { not_yet("instructions"); }
STAND_IN void md_operand(expressionS *) {}
STAND_IN int i386_parse_name(char *, expressionS *, char *) { return 0; }
STAND_IN operatorT i386_operator(const char *, unsigned int, char *) { return O_absent; }
STAND_IN int i386_need_index_operator(void) { return 0; }
STAND_IN int i386_intel_simplify(expressionS *) { return 1; }
STAND_IN char *lex_got(zel_reloc_code_real_type *, int *, i386_operand_type *) { return nullptr; }
STAND_IN zel_reloc_code_real_type reloc(unsigned int size, int pcrel, int sign,
                                        zel_reloc_code_real_type other) {
  if (other != ZEL_RELOC_NONE) return other;
  switch (size) {
    case 1: return pcrel ? ZEL_RELOC_8_PCREL : ZEL_RELOC_8;
    case 2: return pcrel ? ZEL_RELOC_16_PCREL : ZEL_RELOC_16;
    case 4: return pcrel ? ZEL_RELOC_32_PCREL : ZEL_RELOC_32;
    case 8: return pcrel ? ZEL_RELOC_64_PCREL : ZEL_RELOC_64;
    default: return ZEL_RELOC_NONE;
  }
}

