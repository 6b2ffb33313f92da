// Stand-ins for library services of the ELF linker that the linker calls
// and that the library does not provide yet; each is replaced by the
// library's own function as soon as it exists.
#ifndef VYN_VYNSTANDIN_H
#define VYN_VYNSTANDIN_H

#include "zel.h"
#include "zel-link.h"

unsigned int standin_zel_elf_get_dyn_lib_class(zel *azel);
asection *standin_zel_elf_tls_setup(zel *output, zel_link_info *info);
bool standin_zel_elf_match_sections_by_type(zel *a, const asection *asec, zel *b,
                                            const asection *bsec);
bool standin_zel_elf_record_link_assignment(zel *output, zel_link_info *info, const char *name,
                                            bool provide, bool hidden);
bool standin_zel_elf_size_dynamic_sections(zel *output, zel_link_info *info, asection **sinterp);
bool standin_zel_elf_size_dynsym_hash_dynstr(zel *output, zel_link_info *info);

#endif
