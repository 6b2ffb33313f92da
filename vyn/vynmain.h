// What the spine of the linker calls in the link phases, output writing and
// reports.
#ifndef VYN_VYNMAIN_H
#define VYN_VYNMAIN_H

#include <cstdio>

#include "zel-link.h"

extern const zel_link_callbacks link_callbacks;

typedef union lang_statement_union lang_statement_union_type;

void lang_process();
const char *lang_get_output_target();
void vynwrite();
void lang_map();
// A debugging aid: prints `count` statements from `s` (all of its list when
// negative) as the map shows them, to standard error.
void dprint_statement(lang_statement_union_type *s, int count);
void lang_print_memory_usage();

// The output and the map file are written to a temporary file beside the
// name asked for and moved over that name only when the link succeeds (a
// device, FIFO or socket gets the bytes instead), so a failed link never
// leaves a half-written file or loses an earlier one, a symbolic link at the
// name leads to the file replaced, and an input is never destroyed.

// Checks the name against every input and prepares the output; returns the
// descriptor that the output file is written through.
int vyn_begin_output(const char *name);
// Closes the output and the map file and puts them in place; false with
// the library's error set on failure.
bool vyn_finish_output();
// Removes what an unfinished link began (exit path).
void vyn_remove_unfinished_output();
// The --force-exe-suffix copy of a finished output; false when it failed
// (reported, nothing left behind).  An output that went into a device, FIFO
// or socket gets none.
bool vyn_copy_with_exe_suffix(const char *name);
// Opens the map file; null with errno set when the name cannot take it.
std::FILE *vyn_open_map_file(const char *name);
bool vyn_finish_map_file();

#endif
