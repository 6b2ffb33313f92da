// Symbols: the generic empty symbol, the symbol table to be written, class
// letters, the value-and-flags print form, local labels, minisymbols and the
// stab type names.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libzel-internal.h"

namespace {

// Class letters by section-name prefix, consulted in order.
struct section_to_type {
  const char *section;
  char type;
};

const section_to_type stt[] = {
    {".bss", 'b'},     {"code", 't'},    {".data", 'd'},    {"*DEBUG*", 'N'}, {".debug", 'N'},
    {".drectve", 'i'}, {".edata", 'e'},  {".fini", 't'},    {".idata", 'i'},  {".init", 't'},
    {".pdata", 'p'},   {".rdata", 'r'},  {".rodata", 'r'},  {".sbss", 's'},   {".scommon", 'c'},
    {".sdata", 'g'},   {".text", 't'},   {"vars", 'd'},     {"zerovars", 'b'},
};

// An entry names the section or the start of its name up to a dot, a dollar
// or a digit (".text.hot", ".sdata2"): ".init_array" is data, not ".init".
char coff_section_type(const char *s) {
  for (const section_to_type &t : stt) {
    const std::size_t len = std::strlen(t.section);
    if (std::strncmp(s, t.section, len) == 0 &&
        (s[len] == '\0' || s[len] == '.' || s[len] == '$' ||
         std::isdigit(static_cast<unsigned char>(s[len])) != 0))
      return t.type;
  }
  return '?';
}

char decode_section_type(const asection *section) {
  if ((section->flags & CODE) != 0) return 't';
  if ((section->flags & DATA) != 0) {
    if ((section->flags & READONLY) != 0) return 'r';
    if ((section->flags & SMALL_DATA) != 0) return 'g';
    return 'd';
  }
  if ((section->flags & CONTENTS) == 0) {
    if ((section->flags & SMALL_DATA) != 0) return 's';
    return 'b';
  }
  if ((section->flags & DEBUGGING) != 0) return 'N';
  if ((section->flags & READONLY) != 0) return 'n';
  return '?';
}

struct stab_name {
  int code;
  const char *name;
};

const stab_name stab_names[] = {
    {0x0a, "INDR"},  {0x14, "SETA"},  {0x16, "SETT"},   {0x18, "SETD"},   {0x1a, "SETB"},
    {0x1c, "SETV"},  {0x1e, "WARNING"}, {0x20, "GSYM"}, {0x22, "FNAME"},  {0x24, "FUN"},
    {0x26, "STSYM"}, {0x28, "LCSYM"}, {0x2a, "MAIN"},   {0x2c, "ROSYM"},  {0x2e, "BNSYM"},
    {0x30, "PC"},    {0x32, "NSYMS"}, {0x34, "NOMAP"},  {0x38, "OBJ"},    {0x3c, "OPT"},
    {0x40, "RSYM"},  {0x42, "M2C"},   {0x44, "SLINE"},  {0x46, "DSLINE"}, {0x48, "BSLINE"},
    {0x4a, "DEFD"},  {0x4c, "FLINE"}, {0x4e, "ENSYM"},  {0x50, "EHDECL"}, {0x54, "CATCH"},
    {0x60, "SSYM"},  {0x62, "ENDM"},  {0x64, "SO"},     {0x66, "OSO"},    {0x6c, "ALIAS"},
    {0x80, "LSYM"},  {0x82, "BINCL"}, {0x84, "SOL"},    {0xa0, "PSYM"},   {0xa2, "EINCL"},
    {0xa4, "ENTRY"}, {0xc0, "LBRAC"}, {0xc2, "EXCL"},   {0xc4, "SCOPE"},  {0xd0, "PATCH"},
    {0xe0, "RBRAC"}, {0xe2, "BCOMM"}, {0xe4, "ECOMM"},  {0xe8, "ECOML"},  {0xea, "WITH"},
    {0xf0, "NBTEXT"}, {0xf2, "NBDATA"}, {0xf4, "NBBSS"}, {0xf6, "NBSTS"}, {0xf8, "NBLCS"},
    {0xfe, "LENG"},
};

}  // namespace

asymbol *_zel_generic_make_empty_symbol(zel *azel) {
  asymbol *const sym = static_cast<asymbol *>(zel_zalloc(azel, sizeof(asymbol)));
  if (sym != nullptr) sym->the_zel = azel;
  return sym;
}

bool zel_set_symtab(zel *azel, asymbol **location, unsigned int symcount) {
  if (azel->format != zel_object || azel->direction == read_direction ||
      azel->direction == both_direction) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  azel->outsymbols = location;
  azel->symcount = symcount;
  return true;
}

int zel_decode_symclass(const asymbol *symbol) {
  if (symbol->section != nullptr && zel_is_com_section(symbol->section)) return 'C';
  if (symbol->section != nullptr && zel_is_und_section(symbol->section)) {
    if ((symbol->flags & SYM_WEAK) != 0) return (symbol->flags & SYM_OBJECT) != 0 ? 'v' : 'w';
    return 'U';
  }
  if (symbol->section != nullptr && zel_is_ind_section(symbol->section)) return 'I';
  if ((symbol->flags & SYM_INDIRECT_FUNCTION) != 0) return 'i';
  if ((symbol->flags & SYM_WEAK) != 0) return (symbol->flags & SYM_OBJECT) != 0 ? 'V' : 'W';
  if ((symbol->flags & SYM_UNIQUE) != 0) return 'u';
  if ((symbol->flags & (SYM_GLOBAL | SYM_LOCAL)) == 0) return '?';

  char c = '?';
  if (symbol->section == nullptr) {
    c = '?';
  } else if (zel_is_abs_section(symbol->section)) {
    c = 'a';
  } else {
    c = coff_section_type(symbol->section->name);
    if (c == '?') c = decode_section_type(symbol->section);
  }
  if ((symbol->flags & SYM_GLOBAL) != 0) c = static_cast<char>(std::toupper(c));
  return c;
}

bool zel_is_undefined_symclass(int symclass) {
  return symclass == 'U' || symclass == 'w' || symclass == 'v';
}

void zel_symbol_info(asymbol *symbol, symbol_info *ret) {
  ret->type = static_cast<char>(zel_decode_symclass(symbol));
  if (zel_is_undefined_symclass(ret->type))
    ret->value = 0;
  else
    ret->value = symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
  ret->name = symbol->name;
}

void zel_print_symbol_vandf(zel *azel, void *arg, asymbol *symbol) {
  FILE *const file = static_cast<FILE *>(arg);
  const flagword type = symbol->flags;
  if (symbol->section != nullptr)
    zel_fprintf_vma(azel, file, symbol->value + symbol->section->vma);
  else
    zel_fprintf_vma(azel, file, symbol->value);

  char scope = ' ';
  if ((type & SYM_LOCAL) != 0 && (type & SYM_GLOBAL) != 0)
    scope = '!';
  else if ((type & SYM_LOCAL) != 0)
    scope = 'l';
  else if ((type & SYM_GLOBAL) != 0)
    scope = 'g';
  else if ((type & SYM_UNIQUE) != 0)
    scope = 'u';
  char indirect = ' ';
  if ((type & SYM_INDIRECT) != 0)
    indirect = 'I';
  else if ((type & SYM_INDIRECT_FUNCTION) != 0)
    indirect = 'i';
  char debugging = ' ';
  if ((type & SYM_DEBUGGING) != 0)
    debugging = 'd';
  else if ((type & SYM_DYNAMIC) != 0)
    debugging = 'D';
  char kind = ' ';
  if ((type & SYM_FUNCTION) != 0)
    kind = 'F';
  else if ((type & SYM_FILE) != 0)
    kind = 'f';
  else if ((type & SYM_OBJECT) != 0)
    kind = 'O';
  std::fprintf(file, " %c%c%c%c%c%c%c", scope, (type & SYM_WEAK) != 0 ? 'w' : ' ',
               (type & SYM_CONSTRUCTOR) != 0 ? 'C' : ' ', (type & SYM_WARNING) != 0 ? 'W' : ' ',
               indirect, debugging, kind);
}

bool zel_is_local_label(zel *azel, asymbol *sym) {
  if ((sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_SECTION_SYM | SYM_FILE)) != 0) return false;
  if (sym->name == nullptr) return false;
  return azel->xvec->_zel_is_local_label_name(azel, sym->name);
}

bool zel_generic_is_local_label_name(zel *azel, const char *name) {
  const char locals_prefix = azel->xvec->symbol_leading_char == '_' ? 'L' : '.';
  return name[0] == locals_prefix;
}

long _zel_generic_read_minisymbols(zel *azel, bool dynamic, void **minisymsp,
                                   unsigned int *sizep) {
  asymbol **syms = nullptr;
  const long storage = dynamic ? azel->xvec->_zel_get_dynamic_symtab_upper_bound(azel)
                               : azel->xvec->_zel_get_symtab_upper_bound(azel);
  if (storage < 0) goto error_return;
  if (storage == 0) return 0;
  syms = static_cast<asymbol **>(zel_malloc(static_cast<zel_size_type>(storage)));
  if (syms == nullptr) goto error_return;
  {
    const long symcount = dynamic ? azel->xvec->_zel_canonicalize_dynamic_symtab(azel, syms)
                                  : azel->xvec->_zel_canonicalize_symtab(azel, syms);
    if (symcount < 0) goto error_return;
    *minisymsp = syms;
    *sizep = sizeof(asymbol *);
    return symcount;
  }
error_return:
  zel_set_error(zel_error_no_symbols);
  std::free(syms);
  return -1;
}

asymbol *_zel_generic_minisymbol_to_symbol(zel *, bool, const void *minisym, asymbol *) {
  return *static_cast<asymbol *const *>(minisym);
}

const char *zel_get_stab_name(int code) {
  for (const stab_name &s : stab_names)
    if (s.code == code) return s.name;
  return nullptr;
}

int cmpindexentry(const void *a, const void *b) {
  const zel_vma av = *static_cast<const zel_vma *>(a);
  const zel_vma bv = *static_cast<const zel_vma *>(b);
  if (av < bv) return -1;
  if (av > bv) return 1;
  return 0;
}
