// Object arena: chunk management behind the inline pointer bump.
#include "quill/objalloc.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

objalloc_chunk *first_chunk(const objalloc *o) {
  return static_cast<objalloc_chunk *>(o->chunks);
}

char *chunk_start(objalloc_chunk *chunk) {
  return reinterpret_cast<char *>(chunk);
}

char *chunk_contents(objalloc_chunk *chunk) {
  return chunk_start(chunk) + OBJALLOC_CHUNK_HEADER_SIZE;
}

// Addresses are compared as integers: the pieces live in different blocks.
std::uintptr_t address(const void *p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

bool small_chunk_holds(objalloc_chunk *chunk, const void *block) {
  const std::uintptr_t start = address(chunk);
  return address(block) > start && address(block) < start + OBJALLOC_CHUNK_SIZE;
}

// Bytes left in a small chunk from `position` on.
unsigned int space_after(objalloc_chunk *chunk, const char *position) {
  return static_cast<unsigned int>(chunk_start(chunk) + OBJALLOC_CHUNK_SIZE - position);
}

void *take(objalloc *o, std::size_t len) {
  void *const piece = o->current_ptr;
  o->current_ptr += len;
  o->current_space -= static_cast<unsigned int>(len);
  return piece;
}

}  // namespace

objalloc *objalloc_create() {
  auto *const o = static_cast<objalloc *>(std::malloc(sizeof(objalloc)));
  if (o == nullptr)
    return nullptr;
  auto *const chunk = static_cast<objalloc_chunk *>(std::malloc(OBJALLOC_CHUNK_SIZE));
  if (chunk == nullptr) {
    std::free(o);
    return nullptr;
  }
  chunk->next = nullptr;
  chunk->current_ptr = nullptr;
  o->chunks = chunk;
  o->current_ptr = chunk_contents(chunk);
  o->current_space = OBJALLOC_CHUNK_SPACE;
  return o;
}

void *_objalloc_alloc(objalloc *o, std::size_t len) {
  constexpr std::size_t largest = std::numeric_limits<std::size_t>::max() -
                                  (OBJALLOC_ALIGN - 1) - OBJALLOC_CHUNK_HEADER_SIZE;
  if (len == 0)
    len = 1;
  if (len > largest)
    return nullptr;
  len = (len + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);

  if (len <= o->current_space)
    return take(o, len);

  if (len >= OBJALLOC_BIG_REQUEST) {
    auto *const chunk =
        static_cast<objalloc_chunk *>(std::malloc(len + OBJALLOC_CHUNK_HEADER_SIZE));
    if (chunk == nullptr)
      return nullptr;
    chunk->next = first_chunk(o);
    chunk->current_ptr = o->current_ptr;
    o->chunks = chunk;
    return chunk_contents(chunk);
  }

  auto *const chunk = static_cast<objalloc_chunk *>(std::malloc(OBJALLOC_CHUNK_SIZE));
  if (chunk == nullptr)
    return nullptr;
  chunk->next = first_chunk(o);
  chunk->current_ptr = nullptr;
  o->chunks = chunk;
  o->current_ptr = chunk_contents(chunk);
  o->current_space = OBJALLOC_CHUNK_SPACE;
  return take(o, len);
}

void objalloc_free(objalloc *o) {
  objalloc_chunk *chunk = first_chunk(o);
  while (chunk != nullptr) {
    objalloc_chunk *const next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
  std::free(o);
}

void objalloc_free_block(objalloc *o, void *block) {
  // Find the chunk holding the block, remembering the oldest small chunk
  // passed on the way: everything up to it was made after the block.
  objalloc_chunk *small = nullptr;
  objalloc_chunk *holder = first_chunk(o);
  for (; holder != nullptr; holder = holder->next) {
    if (holder->current_ptr == nullptr) {
      if (small_chunk_holds(holder, block))
        break;
      small = holder;
    } else if (address(block) == address(chunk_contents(holder))) {
      break;
    }
  }
  if (holder == nullptr)
    std::abort();

  if (holder->current_ptr == nullptr) {
    objalloc_chunk *chunk = first_chunk(o);
    while (chunk != holder) {
      objalloc_chunk *const next = chunk->next;
      if (small != nullptr) {
        if (chunk == small)
          small = nullptr;
        std::free(chunk);
      } else if (address(chunk->current_ptr) > address(block)) {
        // A large chunk made after the block.
        std::free(chunk);
      } else {
        // Made before the block: it and everything older stay.
        break;
      }
      chunk = next;
    }
    o->chunks = chunk;
    o->current_ptr = static_cast<char *>(block);
    o->current_space = space_after(holder, o->current_ptr);
    return;
  }

  objalloc_chunk *chunk = first_chunk(o);
  while (chunk != holder) {
    objalloc_chunk *const next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
  o->current_ptr = holder->current_ptr;
  o->chunks = holder->next;
  std::free(holder);

  // The small chunk that was current when the large one was made is the
  // first small chunk behind it; the first chunk of the arena is never freed
  // here, so one is always found.
  objalloc_chunk *current = first_chunk(o);
  while (current->current_ptr != nullptr)
    current = current->next;
  o->current_space = space_after(current, o->current_ptr);
}
