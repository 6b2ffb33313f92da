// Link-time section services of the library that do not depend on the
// output format: the table of already-linked sections, common symbols,
// version-script lookup, the repair of symbols in removed output sections,
// merged (string and constant) sections and stabs merging.
#ifndef ZEL_SECTIONS_H
#define ZEL_SECTIONS_H

#include "zel-hash.h"
#include "zel-link.h"
#include "zel-section.h"

// ---------------------------------------------------------------------------
// Already-linked sections.

struct zel_section_already_linked {
  zel_section_already_linked *next;
  asection *sec;
};

struct zel_section_already_linked_hash_entry {
  zel_hash_entry root;
  zel_section_already_linked *entry;  // newest first; null for a new entry
};

bool zel_section_already_linked_table_init();
void zel_section_already_linked_table_free();
zel_section_already_linked_hash_entry *zel_section_already_linked_table_lookup(const char *name);
bool zel_section_already_linked_table_insert(zel_section_already_linked_hash_entry *entry,
                                             asection *sec);
void zel_section_already_linked_table_traverse(
    bool (*func)(zel_section_already_linked_hash_entry *entry, void *data), void *data);
zel_hash_entry *already_linked_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                       const char *string);
bool _zel_handle_already_linked(asection *sec, zel_section_already_linked *l,
                                zel_link_info *info);
bool _zel_generic_section_already_linked(zel *azel, asection *sec, zel_link_info *info);

// ---------------------------------------------------------------------------
// Common symbols, versions and removed output sections.

bool zel_generic_define_common_symbol(zel *output_zel, zel_link_info *info,
                                      zel_link_hash_entry *h);

// The version-script nodes that the linker's parser builds.
struct zel_elf_version_expr {
  zel_elf_version_expr *next;
  const char *pattern;
  unsigned int literal : 1;
  unsigned int symver : 1;
  unsigned int script : 1;
  unsigned int mask : 3;
};

struct zel_elf_version_expr_head {
  zel_elf_version_expr *list;
  void *htab;
  zel_elf_version_expr *remaining;
  unsigned int mask;
};

struct zel_elf_version_tree;

// A version that a node depends on; null when the script named a version
// it never defined.
struct zel_elf_version_deps {
  zel_elf_version_deps *next;
  zel_elf_version_tree *version_needed;
};

struct zel_elf_version_tree {
  zel_elf_version_tree *next;
  const char *name;
  unsigned int vernum;
  zel_elf_version_expr_head globals;
  zel_elf_version_expr_head locals;
  zel_elf_version_deps *deps;
  unsigned int name_indx;
  int used;
  zel_elf_version_expr *(*match)(zel_elf_version_expr_head *head, zel_elf_version_expr *prev,
                                 const char *sym);
};

// The patterns of --dynamic-list and its shortcuts.
struct zel_elf_dynamic_list {
  zel_elf_version_expr_head head;
  zel_elf_version_expr *(*match)(zel_elf_version_expr_head *head, zel_elf_version_expr *prev,
                                 const char *sym);
};

zel_elf_version_tree *zel_find_version_for_sym(zel_elf_version_tree *verdefs,
                                               const char *sym_name, bool *hide);
bool zel_hide_sym_by_version(zel_elf_version_tree *verdefs, const char *sym_name);

asection *_zel_nearby_section(zel *output_zel, asection *s, zel_vma addr);
void _zel_fix_excluded_sec_syms(zel *output_zel, zel_link_info *info);

// ---------------------------------------------------------------------------
// Merged sections.

struct sec_merge_info;

bool _zel_add_merge_section(zel *output_zel, void **psinfo, asection *sec, void **psecinfo);
bool _zel_merge_sections(zel *output_zel, zel_link_info *info, void *xsinfo,
                         void (*remove_hook)(zel *, asection *));
bool _zel_write_merged_section(zel *output_zel, asection *sec, void *psecinfo);
zel_vma _zel_merged_section_offset(zel *output_zel, asection **psec, void *psecinfo,
                                   zel_vma offset);
void _zel_merge_sections_free(void *xsinfo);

// ---------------------------------------------------------------------------
// Stabs.

struct stab_info {
  zel_strtab_hash *strings;
  zel_hash_table includes;
  asection *stabstr;
};

bool _zel_link_section_stabs(zel *azel, stab_info *sinfo, asection *stabsec,
                             asection *stabstrsec, void **psecinfo,
                             zel_size_type *pstring_offset);
bool _zel_discard_section_stabs(zel *azel, asection *stabsec, void *psecinfo,
                                bool (*reloc_symbol_deleted_p)(zel_vma, void *), void *cookie);
bool _zel_write_section_stabs(zel *output_zel, stab_info *sinfo, asection *stabsec,
                              void **psecinfo, zel_byte *contents);
bool _zel_write_stab_strings(zel *output_zel, stab_info *sinfo);
zel_vma _zel_stab_section_offset(asection *stabsec, void *psecinfo, zel_vma offset);
zel_hash_entry *stab_link_includes_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                           const char *string);

#endif
