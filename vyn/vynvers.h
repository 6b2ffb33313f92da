// Symbol versions and dynamic lists as the linker builds them from version
// scripts, VERSION commands, --dynamic-list and --version-exports-section:
// patterns grouped into version nodes, the duplicate checks, and the
// matcher that the object-file library asks about every symbol.
#ifndef VYN_VYNVERS_H
#define VYN_VYNVERS_H

#include "zel-sections.h"

// The language of the patterns being read: null outside an `extern` block,
// else its string ("C++", "Java").  It keeps its value between parses.
extern const char *vyngram_vers_current_lang;

// The named versions registered so far; the next one gets this plus one.
extern unsigned int version_index;

// The language bits of a pattern and of a pattern head.
enum : unsigned int { VERS_LANG_C = 1, VERS_LANG_CPLUS = 2, VERS_LANG_JAVA = 4 };

zel_elf_version_expr *lang_new_vers_pattern(zel_elf_version_expr *orig, const char *text,
                                            const char *lang, bool literal_p);
zel_elf_version_tree *lang_new_vers_node(zel_elf_version_expr *globals,
                                         zel_elf_version_expr *locals);
void lang_register_vers_node(const char *name, zel_elf_version_tree *version,
                             zel_elf_version_deps *deps);
zel_elf_version_deps *lang_add_vers_depend(zel_elf_version_deps *list, const char *name);
void lang_finalize_version_expr_head(zel_elf_version_expr_head *head);
zel_elf_version_expr *lang_vers_match(zel_elf_version_expr_head *head,
                                      zel_elf_version_expr *prev, const char *sym);

void lang_append_dynamic_list(zel_elf_version_expr *dynamic);
void lang_append_dynamic_list_cpp_typeinfo();
void lang_append_dynamic_list_cpp_new();

void lang_do_version_exports_section();

// Forgets every registered version and the dynamic list, for a fresh link
// in one process (the tests).
void lang_forget_versions();

#endif
