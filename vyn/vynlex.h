// The script lexer: one scanner for linker scripts, the built-in script,
// included files, version scripts, dynamic lists and --defsym texts, with a
// stack of lexer states that the grammar switches and a stack of inputs.
#ifndef VYN_VYNLEX_H
#define VYN_VYNLEX_H

#include <cstdio>

#include "zel.h"

// The token codes.  A punctuation token is its own character; the named
// tokens follow from 258 on.  They live in a namespace of their own because
// several of them (KEEP, GROUP, LOAD ...) are also section-flag names.
namespace vyntok {
enum : int {
  INT = 258, NAME, LNAME, OREQ, ANDEQ, RSHIFTEQ, LSHIFTEQ, DIVEQ, MULTEQ, MINUSEQ, PLUSEQ, OROR,
  ANDAND, NE, EQ, GE, LE, RSHIFT, LSHIFT, UNARY, END, ALIGN_K, BLOCK, BIND, QUAD, SQUAD, LONG,
  SHORT, BYTE, SECTIONS, PHDRS, INSERT_K, AFTER, BEFORE, DATA_SEGMENT_ALIGN,
  DATA_SEGMENT_RELRO_END, DATA_SEGMENT_END, SORT_BY_NAME, SORT_BY_ALIGNMENT, SORT_NONE,
  SORT_BY_INIT_PRIORITY, SIZEOF_HEADERS, OUTPUT_FORMAT, FORCE_COMMON_ALLOCATION, OUTPUT_ARCH,
  INHIBIT_COMMON_ALLOCATION, SEGMENT_START, INCLUDE, MEMORY, REGION_ALIAS, VYN_FEATURE, NOLOAD,
  DSECT, COPY, INFO, OVERLAY, DEFINED, TARGET_K, SEARCH_DIR, MAP, ENTRY, NEXT, SIZEOF, ALIGNOF,
  ADDR, LOADADDR, MAX_K, MIN_K, STARTUP, HLL, SYSLIB, FLOAT, NOFLOAT, NOCROSSREFS,
  NOCROSSREFS_TO, ORIGIN, FILL, LENGTH, CREATE_OBJECT_SYMBOLS, INPUT, GROUP, OUTPUT,
  CONSTRUCTORS, ALIGNMOD, AT, SUBALIGN, HIDDEN, PROVIDE, PROVIDE_HIDDEN, AS_NEEDED, CHIP, LIST,
  SECT, ABSOLUTE, LOAD, NEWLINE, ENDWORD, ORDER, NAMEWORD, ASSERT_K, LOG2CEIL, FORMAT, PUBLIC,
  DEFSYMEND, BASE, ALIAS, TRUNCATE, REL, INPUT_SCRIPT, INPUT_MRI_SCRIPT, INPUT_DEFSYM, CASE,
  EXTERN, START, VERS_TAG, VERS_IDENTIFIER, GLOBAL, LOCAL, VERSIONK, INPUT_VERSION_SCRIPT, KEEP,
  ONLY_IF_RO, ONLY_IF_RW, SPECIAL, INPUT_SECTION_FLAGS, ALIGN_WITH_INPUT, EXCLUDE_FILE,
  CONSTANT, INPUT_DYNAMIC_LIST
};
static_assert(INPUT_DYNAMIC_LIST == 386);
static_assert(ONLY_IF_RO == 379 && SPECIAL == 381 && ALIGN_WITH_INPUT == 383);
}  // namespace vyntok

// The semantic value of the last token.
struct vyn_yystype {
  struct {
    zel_vma integer;
    char *str;  // digits of a "0x" literal without suffix, or null
  } bigint;
  char *name;  // text of a name; the grammar takes it
  int token;
};
extern vyn_yystype yylval;

enum input_enum {
  input_selected = 0,
  input_script,
  input_mri_script,
  input_version_script,
  input_dynamic_list,
  input_defsym
};
extern input_enum parser_input;
extern unsigned int lineno;

// True while the input being read is a file that was not recognised as an
// object and is tried as a script.
extern bool vynlex_assumed_script;

int yylex();
void vynlex_script();
void vynlex_inputlist();
void vynlex_mri_script();
void vynlex_version_script();
void vynlex_version_file();
void vynlex_defsym();
void vynlex_expression();
void vynlex_both();
void vynlex_popstate();
void lex_push_file(std::FILE *file, const char *name, unsigned int sysrooted);
void lex_redirect(const char *string, const char *fake_filename, unsigned int count);
const char *vynlex_filename();
int yywrap();
// Drops every pushed input and state, for a fresh parse after a failure.
void vynlex_reset();

// The text of a token code, for messages and the map file's expressions.
const char *vynlex_token_name(int token);

// The grammar.
int yyparse();
[[noreturn]] void yyerror(const char *message);

#endif
