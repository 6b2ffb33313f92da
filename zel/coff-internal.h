// What the generic COFF code, the PE back end and the generic PE code share
// inside the library.
#ifndef ZEL_COFF_INTERNAL_H
#define ZEL_COFF_INTERNAL_H

#include "coff-zel.h"
#include "libzel-internal.h"

// The bytes the file holds (a member's own size inside an archive), or all
// ones when that cannot be known.
zel_size_type _zel_elf_file_size(zel *azel);

// True when `count` records of `size` bytes starting at `pos` lie inside the
// file; the counts of the headers are checked with it before anything is
// allocated for them.
inline bool coff_records_fit(zel *azel, zel_size_type pos, zel_size_type count,
                             zel_size_type size) {
  if (size != 0 && count > ~zel_size_type{0} / size) return false;
  return zel_range_fits(pos, count * size, _zel_elf_file_size(azel));
}

// An arena buffer filled from the file, or null when the allocation, the
// seek or the read fails; sizes past the end of the file fail as a short
// read before anything is allocated.
zel_byte *buy_and_read(zel *azel, file_ptr where, zel_size_type size);

// The close-and-cleanup of COFF files: the line lookups' caches go first.
bool _zel_coff_close_and_cleanup(zel *azel);

// The name that a section gets from a COFF header, with long names looked up
// in the string table; null when the name cannot be had.
char *_zel_coff_section_name(zel *azel, const internal_scnhdr *hdr);

#endif
