// Fresh anonymous memory for the link's large tables and the heap.
//
// On the hosts the linker runs on, taking a fresh 4 KB page costs a fault
// that is dearer than clearing the page: memory that the link fills comes
// in 2 MB pages where a range covers them.
#ifndef MANDREL_PAGES_H
#define MANDREL_PAGES_H

#include <cstddef>

namespace mandrel {

// Called once, first thing: the heap grows in one large reserved step that
// may be backed by 2 MB pages, large blocks are carved from it instead of
// being mapped one by one, and nothing is given back before the process
// ends (it ends soon after the link).
void take_heap_in_large_pages();

// Zeroed anonymous memory of BYTES, its pages present when PRESENT (the
// caller fills all of it), or null if it cannot be mapped.  Give it back
// with unmap_fresh_memory and the same size.
void *map_fresh_memory(size_t bytes, bool present);
void unmap_fresh_memory(void *p, size_t bytes);

}  // namespace mandrel

#endif  // MANDREL_PAGES_H
