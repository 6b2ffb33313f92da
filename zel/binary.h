// The raw binary format's routines that are not reached through its vector.
#ifndef ZEL_BINARY_H
#define ZEL_BINARY_H

#include "zel.h"

char *mangle_name(zel *azel, const char *suffix);
long binary_canonicalize_symtab(zel *azel, asymbol **alocation);

#endif
