// Cross references: which input files define, make common or reference
// each global symbol; the table of --cref and the checks of the script's
// NOCROSSREFS statements.
#ifndef VYN_VYNCREF_H
#define VYN_VYNCREF_H

#include <cstdio>

#include "zel.h"

// What a notice without a symbol announces about a shared library read as
// needed (carried in the notice's value).
enum cref_asneeded_action : int {
  notice_as_needed = 0,  // about to be read
  notice_not_needed = 1,
  notice_needed = 2,
};

void add_cref(const char *name, zel *azel, asection *section, zel_vma value);
bool handle_asneeded_cref(zel *azel, int action);
void output_cref(std::FILE *fp);
void check_nocrossrefs();
// Forgets the whole table; for tests that run several links in one process.
void cref_reset();

#endif
