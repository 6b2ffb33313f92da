// Obstacks: start-up, chunk changes, freeing across chunks and the queries.
#include "quill/obstack.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::size_t default_alignment = 16;
// A 4096-byte allocator block less room for the allocator's own header.
constexpr std::size_t default_chunk_size = 4064;
// Slack added when an object moves to a new chunk, besides an eighth of its
// size, so that repeated growth copies in amortised linear time.
constexpr std::size_t growth_slack = 100;

std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

char *aligned_contents(const obstack *h, _obstack_chunk *chunk) {
  const std::uintptr_t contents = address(chunk) + sizeof(_obstack_chunk);
  const std::uintptr_t aligned = (contents + h->alignment_mask) & ~std::uintptr_t{h->alignment_mask};
  return reinterpret_cast<char *>(chunk) + (aligned - address(chunk));
}

bool chunk_holds(const _obstack_chunk *chunk, const void *p) {
  return address(p) > address(chunk) && address(p) <= address(chunk->limit);
}

[[noreturn]] void report_alloc_failure() {
  obstack_alloc_failed_handler();
  // A handler that returns would leave the caller writing past the chunk.
  std::abort();
}

_obstack_chunk *call_chunkfun(obstack *h, std::size_t size) {
  void *const memory = h->use_extra_arg ? h->chunkfun.extra(h->extra_arg, size)
                                        : h->chunkfun.plain(size);
  return static_cast<_obstack_chunk *>(memory);
}

void call_freefun(obstack *h, _obstack_chunk *chunk) {
  if (h->use_extra_arg)
    h->freefun.extra(h->extra_arg, chunk);
  else
    h->freefun.plain(chunk);
}

int begin_common(obstack *h, std::size_t size, std::size_t alignment) {
  if (alignment == 0)
    alignment = default_alignment;
  if (size == 0)
    size = default_chunk_size;
  h->alignment_mask = alignment - 1;
  // A chunk too small for its header and the alignment padding would put the
  // first object's base past the chunk's end.
  const std::size_t smallest = sizeof(_obstack_chunk) + h->alignment_mask;
  if (size < smallest)
    size = smallest;
  h->chunk_size = size;

  _obstack_chunk *const chunk = call_chunkfun(h, size);
  if (chunk == nullptr)
    report_alloc_failure();
  h->chunk = chunk;
  h->next_free = h->object_base = aligned_contents(h, chunk);
  h->chunk_limit = chunk->limit = reinterpret_cast<char *>(chunk) + size;
  chunk->prev = nullptr;
  h->maybe_empty_object = 0;
  h->alloc_failed = 0;
  return 1;
}

void default_handler() { print_and_abort(); }

}  // namespace

void (*obstack_alloc_failed_handler)(void) = default_handler;

void print_and_abort() {
  std::fprintf(stderr, "%s\n", "memory exhausted");
  std::exit(1);
}

int _obstack_begin(obstack *h, std::size_t size, std::size_t alignment,
                   void *(*chunkfun)(std::size_t), void (*freefun)(void *)) {
  h->chunkfun.plain = chunkfun;
  h->freefun.plain = freefun;
  h->use_extra_arg = 0;
  return begin_common(h, size, alignment);
}

int _obstack_begin_1(obstack *h, std::size_t size, std::size_t alignment,
                     void *(*chunkfun)(void *, std::size_t),
                     void (*freefun)(void *, void *), void *arg) {
  h->chunkfun.extra = chunkfun;
  h->freefun.extra = freefun;
  h->extra_arg = arg;
  h->use_extra_arg = 1;
  return begin_common(h, size, alignment);
}

void _obstack_newchunk(obstack *h, std::size_t length) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  _obstack_chunk *const old_chunk = h->chunk;
  const std::size_t obj_size = obstack_object_size(h);
  const std::size_t sum1 = obj_size + length;
  const std::size_t sum2 = sum1 + h->alignment_mask;
  if (sum1 < obj_size || sum2 < sum1 || sum2 > most - sizeof(_obstack_chunk))
    report_alloc_failure();

  std::size_t new_size = sum2;
  const std::size_t slack = obj_size / 8 + growth_slack;
  if (sum2 <= most - slack)
    new_size = sum2 + slack;
  if (new_size < h->chunk_size)
    new_size = h->chunk_size;

  _obstack_chunk *const new_chunk = call_chunkfun(h, new_size);
  if (new_chunk == nullptr)
    report_alloc_failure();
  h->chunk = new_chunk;
  new_chunk->prev = old_chunk;
  new_chunk->limit = h->chunk_limit = reinterpret_cast<char *>(new_chunk) + new_size;

  char *const new_base = aligned_contents(h, new_chunk);
  if (obj_size != 0)
    std::memcpy(new_base, h->object_base, obj_size);

  // An object that began at the old chunk's first aligned address was the
  // only thing in it, unless an empty object may sit there too.
  if (!h->maybe_empty_object && old_chunk != nullptr &&
      h->object_base == aligned_contents(h, old_chunk)) {
    new_chunk->prev = old_chunk->prev;
    call_freefun(h, old_chunk);
  }
  h->object_base = new_base;
  h->next_free = new_base + obj_size;
  h->maybe_empty_object = 0;
}

void _obstack_free(obstack *h, void *obj) {
  _obstack_chunk *chunk = h->chunk;
  while (chunk != nullptr && (obj == nullptr || !chunk_holds(chunk, obj))) {
    _obstack_chunk *const prev = chunk->prev;
    call_freefun(h, chunk);
    chunk = prev;
    // The object freed back to may now be an empty object in an older chunk.
    h->maybe_empty_object = 1;
  }
  if (chunk != nullptr) {
    h->object_base = h->next_free = static_cast<char *>(obj);
    h->chunk_limit = chunk->limit;
    h->chunk = chunk;
    return;
  }
  if (obj != nullptr)
    std::abort();
  h->chunk = nullptr;
  h->object_base = h->next_free = h->chunk_limit = nullptr;
}

int _obstack_allocated_p(obstack *h, void *obj) {
  for (const _obstack_chunk *chunk = h->chunk; chunk != nullptr; chunk = chunk->prev)
    if (chunk_holds(chunk, obj))
      return 1;
  return 0;
}

std::size_t _obstack_memory_used(obstack *h) {
  std::size_t total = 0;
  for (const _obstack_chunk *chunk = h->chunk; chunk != nullptr; chunk = chunk->prev)
    total += static_cast<std::size_t>(chunk->limit - reinterpret_cast<const char *>(chunk));
  return total;
}
