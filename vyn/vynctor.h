// Constructor sets: tables of the addresses of every member of a named
// set, collected from the inputs and placed by a CONSTRUCTORS statement.
#ifndef VYN_VYNCTOR_H
#define VYN_VYNCTOR_H

#include "vynlang.h"
#include "zel-link.h"
#include "zel-reloc-codes.h"

// The statements of the tables, which a CONSTRUCTORS statement places.
extern lang_statement_list_type constructor_list;

void vynctor_add_set_entry(zel_link_hash_entry *h, zel_reloc_code_real_type reloc,
                           const char *name, asection *section, zel_vma value);
void vynctor_build_sets();
// Forgets every set; for tests that build several in one process.
void vynctor_reset();

#endif
