// The shared-library hooks of the ELF emulations (see vynneeded.cc).
#ifndef VYN_VYNNEEDED_H
#define VYN_VYNNEEDED_H

#include "vynfile.h"
#include "vynlang.h"

// A `-l` name tried as a shared library "lib" NAME ".so" in one directory.
bool vynelf_open_dynamic_archive(const char *arch, search_dirs *search,
                                 lang_input_statement_type *entry);
// Marks a shared library with the link classes of its command-line
// position before its symbols go in; always false.
bool vynelf_load_symbols(lang_input_statement_type *entry);
// Loads the libraries that linked shared libraries need and the command
// line did not name; a missing one is a warning.
void vynelf_load_needed();

#endif
