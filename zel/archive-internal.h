// What the archive reader and writer share among themselves.
#ifndef ZEL_ARCHIVE_INTERNAL_H
#define ZEL_ARCHIVE_INTERNAL_H

#include "zel.h"

// Detaches a member from its archive's cache, runs its vector's clean-up
// and frees it.
void archive_close_member(zel *member);

#endif
