// Stand-ins for library services of the ELF linker that the linker calls
// and that the library does not provide yet; each is replaced by the
// library's own function as soon as it exists.
#ifndef VYN_VYNSTANDIN_H
#define VYN_VYNSTANDIN_H

#include "zel.h"
#include "zel-link.h"

bool standin_zel_elf_match_sections_by_type(zel *a, const asection *asec, zel *b,
                                            const asection *bsec);

#endif
