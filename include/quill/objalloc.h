// Object arena: many small pieces of memory that are released together, in
// one sweep or by rolling back to an earlier allocation.  Built on the host's
// malloc and free; failures come back as null, nothing is printed.
#ifndef QUILL_OBJALLOC_H
#define QUILL_OBJALLOC_H

#include <cstddef>

struct objalloc {
  char *current_ptr;           // next free byte in the current small chunk
  unsigned int current_space;  // bytes left in the current small chunk
  void *chunks;                // newest chunk; the list runs to the oldest
};

// Header at the start of every chunk.  `current_ptr` is null for a chunk of
// small objects; a chunk holding one large object records the arena's
// position at the moment it was made, so that releasing it can go back there.
struct objalloc_chunk {
  objalloc_chunk *next;
  char *current_ptr;
};

// Pieces are handed out in multiples of this.
inline constexpr std::size_t OBJALLOC_ALIGN = 8;
// Room reserved for the chunk header, kept a multiple of OBJALLOC_ALIGN.
inline constexpr std::size_t OBJALLOC_CHUNK_HEADER_SIZE = 16;
// A small chunk, header included; leaves the host allocator room for its own
// header within a 4096-byte block.
inline constexpr std::size_t OBJALLOC_CHUNK_SIZE = 4064;
inline constexpr std::size_t OBJALLOC_CHUNK_SPACE =
    OBJALLOC_CHUNK_SIZE - OBJALLOC_CHUNK_HEADER_SIZE;
// A request at least this large that does not fit the current small chunk
// gets a chunk of its own instead of abandoning the current one.
inline constexpr std::size_t OBJALLOC_BIG_REQUEST = 512;

static_assert(sizeof(objalloc_chunk) <= OBJALLOC_CHUNK_HEADER_SIZE);
static_assert(OBJALLOC_CHUNK_HEADER_SIZE % OBJALLOC_ALIGN == 0);

objalloc *objalloc_create();
// The slow path of objalloc_alloc: a new chunk, or null.
void *_objalloc_alloc(objalloc *o, std::size_t len);
void objalloc_free(objalloc *o);
// Releases `block` and everything allocated after it.  `block` must have come
// from this arena and not have been released yet; anything else aborts.
void objalloc_free_block(objalloc *o, void *block);

inline void *objalloc_alloc(objalloc *o, std::size_t len) {
  std::size_t rounded = len == 0 ? 1 : len;
  rounded = (rounded + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);
  // A rounding that wrapped to 0 goes to the slow path with the caller's
  // length, which reports the overflow.
  if (rounded != 0 && rounded <= o->current_space) {
    void *const piece = o->current_ptr;
    o->current_ptr += rounded;
    o->current_space -= static_cast<unsigned int>(rounded);
    return piece;
  }
  return _objalloc_alloc(o, len);
}

#endif
