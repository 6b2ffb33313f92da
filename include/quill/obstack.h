// Obstacks: stacks of objects carved out of large chunks.  An object is
// built at the top (grown piece by piece, possibly moving to a new chunk
// while it grows), then finished; freeing back to an object releases it and
// everything allocated after it.  The frequent steps are inline below and
// enter the library only to change chunks or to free across chunks.
#ifndef QUILL_OBSTACK_H
#define QUILL_OBSTACK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

struct _obstack_chunk {
  char *limit;           // one past the chunk's last byte
  _obstack_chunk *prev;  // the chunk allocated before this one, or null
};

struct obstack {
  std::size_t chunk_size;  // preferred size of a chunk, header included
  _obstack_chunk *chunk;   // the current (newest) chunk
  char *object_base;       // start of the object under construction
  char *next_free;         // where that object's next byte goes
  char *chunk_limit;       // end of the current chunk
  union {
    std::ptrdiff_t i;
    void *p;
  } temp;                       // scratch word for callers' inline steps
  std::size_t alignment_mask;  // alignment - 1; the alignment is a power of two
  union {
    void *(*plain)(std::size_t size);
    void *(*extra)(void *arg, std::size_t size);
  } chunkfun;
  union {
    void (*plain)(void *memory);
    void (*extra)(void *arg, void *memory);
  } freefun;
  void *extra_arg;
  unsigned use_extra_arg : 1;       // the chunk functions take extra_arg first
  unsigned maybe_empty_object : 1;  // a chunk may hold an empty object
  unsigned alloc_failed : 1;        // cleared at start-up, otherwise unused
};

// Called when a chunk cannot be allocated; must not return.
extern void (*obstack_alloc_failed_handler)(void);
// The default handler: "memory exhausted" on standard error, exit status 1.
[[noreturn]] void print_and_abort();

// A chunk size or alignment of 0 picks the default (4064 bytes, 16).
int _obstack_begin(obstack *h, std::size_t size, std::size_t alignment,
                   void *(*chunkfun)(std::size_t), void (*freefun)(void *));
int _obstack_begin_1(obstack *h, std::size_t size, std::size_t alignment,
                     void *(*chunkfun)(void *, std::size_t),
                     void (*freefun)(void *, void *), void *arg);
// Moves the object under construction to a new chunk with room for `length`
// more bytes.
void _obstack_newchunk(obstack *h, std::size_t length);
// Frees back to `obj` (null frees everything; the obstack must then be begun
// again).  An address that no chunk holds aborts.
void _obstack_free(obstack *h, void *obj);
int _obstack_allocated_p(obstack *h, void *obj);
std::size_t _obstack_memory_used(obstack *h);

inline std::size_t obstack_room(const obstack *h) {
  return static_cast<std::size_t>(h->chunk_limit - h->next_free);
}

inline std::size_t obstack_object_size(const obstack *h) {
  return static_cast<std::size_t>(h->next_free - h->object_base);
}

inline void *obstack_base(const obstack *h) { return h->object_base; }

// Reserves `length` bytes at the end of the object without writing them.
inline void obstack_blank(obstack *h, std::size_t length) {
  if (obstack_room(h) < length)
    _obstack_newchunk(h, length);
  h->next_free += length;
}

inline void obstack_grow(obstack *h, const void *data, std::size_t length) {
  if (obstack_room(h) < length)
    _obstack_newchunk(h, length);
  if (length != 0)
    std::memcpy(h->next_free, data, length);
  h->next_free += length;
}

inline void obstack_1grow(obstack *h, char c) {
  if (obstack_room(h) < 1)
    _obstack_newchunk(h, 1);
  *h->next_free++ = c;
}

inline void *obstack_finish(obstack *h) {
  void *const object = h->object_base;
  if (h->next_free == h->object_base)
    h->maybe_empty_object = 1;
  const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(h->next_free);
  const std::uintptr_t aligned = (next + h->alignment_mask) & ~std::uintptr_t{h->alignment_mask};
  if (aligned > reinterpret_cast<std::uintptr_t>(h->chunk_limit))
    h->next_free = h->chunk_limit;
  else
    h->next_free += aligned - next;
  h->object_base = h->next_free;
  return object;
}

inline void *obstack_alloc(obstack *h, std::size_t length) {
  obstack_blank(h, length);
  return obstack_finish(h);
}

inline void obstack_free(obstack *h, void *obj) {
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(obj);
  if (p > reinterpret_cast<std::uintptr_t>(h->chunk) &&
      p < reinterpret_cast<std::uintptr_t>(h->chunk_limit)) {
    h->object_base = h->next_free = static_cast<char *>(obj);
    return;
  }
  _obstack_free(h, obj);
}

#endif
