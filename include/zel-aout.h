// The a.out vector and what the linker's i386 Linux emulation calls of it.
#ifndef ZEL_AOUT_H
#define ZEL_AOUT_H

#include "zel-base.h"

struct zel_target;
struct zel_link_info;

extern const zel_target i386_aout_linux_vec;

// Sizes the shared-library fixup table of an i386 Linux a.out link; true
// and nothing done for an output of another vector.  False with the error
// code set when the output cannot be made (a shared library it needs, or
// fixups without a table to hold them).
bool zel_i386linux_size_dynamic_sections(zel *output_zel, zel_link_info *info);

#endif
