// Symbols: the format-independent symbol record, its class letters and the
// generic symbol operations that formats put into their vectors.
#ifndef ZEL_SYMBOL_H
#define ZEL_SYMBOL_H

#include "zel-base.h"

struct asymbol {
  zel *the_zel;      // the file the symbol belongs to
  const char *name;  // not owned
  zel_vma value;     // relative to the start of `section`
  flagword flags;
  asection *section;  // a real section or one of the pseudo-sections
  union {
    void *p;
    zel_vma i;
  } udata;
};

// What `zel_symbol_info` reports of a symbol.
struct symbol_info {
  zel_vma value;
  char type;  // the class letter
  const char *name;
  unsigned char stab_type;
  char stab_other;
  short stab_desc;
  const char *stab_name;
};

asymbol *_zel_generic_make_empty_symbol(zel *azel);
bool zel_set_symtab(zel *azel, asymbol **location, unsigned int symcount);
int zel_decode_symclass(const asymbol *symbol);
bool zel_is_undefined_symclass(int symclass);
void zel_symbol_info(asymbol *symbol, symbol_info *ret);
void zel_print_symbol_vandf(zel *azel, void *file, asymbol *symbol);
bool zel_is_local_label(zel *azel, asymbol *sym);
bool zel_generic_is_local_label_name(zel *azel, const char *name);
long _zel_generic_read_minisymbols(zel *azel, bool dynamic, void **minisymsp, unsigned int *sizep);
asymbol *_zel_generic_minisymbol_to_symbol(zel *azel, bool dynamic, const void *minisym,
                                           asymbol *sym);
const char *zel_get_stab_name(int code);
int cmpindexentry(const void *a, const void *b);

#endif
