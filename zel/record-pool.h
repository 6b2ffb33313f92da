// Room for the records a linker input makes while it is recognised (its
// sections' name-table entries and ELF data, its relocation headers), and
// for the entries of a link's table of symbols.
#ifndef ZEL_RECORD_POOL_H
#define ZEL_RECORD_POOL_H

#include <cstddef>

#include "zel.h"

// `size` bytes, aligned to a cache line, for the records of `azel`; null
// when the file is neither a linker input nor the written output of a link
// or no room can be had, and the caller takes its arena as before.  The
// room is not cleared.
void *_zel_record_room(zel *azel, std::size_t size);

// Lets go of all the room `azel` took; run when the file's records go.
void _zel_release_record_room(const zel *azel);

#endif
