// The callbacks through which the object-file library asks the linker for
// decisions and messages during a link, and the small name tables behind
// -y, --wrap, --ignore-unresolved-symbol and --retain-symbols-file.
#ifndef VYN_VYNCALLBACKS_H
#define VYN_VYNCALLBACKS_H

#include "zel.h"
#include "zel-link.h"

// Relocation overflows still reported in full; -2 means no limit.
extern int overflow_cutoff_limit;

bool add_archive_element(zel_link_info *info, zel *member, const char *name, zel **subszel);
void multiple_definition(zel_link_info *info, zel_link_hash_entry *h, zel *nzel, asection *nsec,
                         zel_vma nval);
void multiple_common(zel_link_info *info, zel_link_hash_entry *h, zel *nzel,
                     zel_link_hash_type ntype, zel_vma nsize);
void add_to_set(zel_link_info *info, zel_link_hash_entry *h, zel_reloc_code_real_type reloc,
                zel *azel, asection *section, zel_vma value);
void constructor_callback(zel_link_info *info, bool constructor, const char *name, zel *azel,
                          asection *section, zel_vma value);
void warning_callback(zel_link_info *info, const char *warning, const char *symbol, zel *azel,
                      asection *section, zel_vma address);
void undefined_symbol(zel_link_info *info, const char *name, zel *azel, asection *section,
                      zel_vma address, bool error);
void reloc_overflow(zel_link_info *info, zel_link_hash_entry *entry, const char *name,
                    const char *reloc_name, zel_vma addend, zel *azel, asection *section,
                    zel_vma address);
void reloc_dangerous(zel_link_info *info, const char *message, zel *azel, asection *section,
                     zel_vma address);
void unattached_reloc(zel_link_info *info, const char *name, zel *azel, asection *section,
                      zel_vma address);
bool notice(zel_link_info *info, zel_link_hash_entry *h, zel_link_hash_entry *inh, zel *azel,
            asection *section, zel_vma value, flagword flags);

void add_ysym(const char *name);
void add_wrap(const char *name);
void add_ignoresym(zel_link_info *info, const char *name);
void add_keepsyms_file(const char *filename);

#endif
