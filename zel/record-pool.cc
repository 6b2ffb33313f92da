// The record pool: large anonymous mappings shared by the inputs of a link,
// from which each input takes the room for its section records in a few
// pieces.  A link of many objects makes some 500 bytes of records for each
// of its input sections, all of them first written while the file is read;
// in the files' arenas that is a fresh 4 KB page, and a page fault, every
// eight sections.  The mappings ask the kernel for huge pages, so that the
// same memory comes a 2 MB page at a time where the kernel allows it, and
// as ordinary pages where it does not.
//
// A mapping counts the pieces it has handed out and not had back; a file's
// pieces come back together when its records go, and a mapping left with
// none is unmapped, or, while it is the one pieces are taken from, used
// again from its start.
#include "record-pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZEL_RECORD_POOL_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_RECORD_POOL_LEAK_CHECKED 1
#endif
#ifdef ZEL_RECORD_POOL_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;
// Address space of one mapping; only the pages written are ever backed.
constexpr std::size_t MAPPING_SIZE = std::size_t{64} << 20;
// Larger requests are left to the arena: a mapping holds many files.
constexpr std::size_t LARGEST_PIECE = MAPPING_SIZE / 8;
constexpr std::size_t PIECE_ALIGN = 64;

struct mapping {
  char *base;
  std::size_t used;
  std::size_t pieces;  // handed out and not yet given back
};

struct pool {
  std::mutex lock;
  mapping *current = nullptr;
  // Pieces that are never given back have mappings of their own, so that
  // they keep no file's pieces from going.
  mapping *lasting = nullptr;
  // The mappings each file took pieces from, once for each piece.
  std::unordered_map<const zel *, std::vector<mapping *>> taken;
};

// Never destroyed: files may be closed while the process exits.
pool &the_pool() {
  static pool *const p = new pool;
  return *p;
}

// A mapping aligned to the huge page size, so that all of it can be backed
// by huge pages; null when the system has no room.
mapping *new_mapping() {
  void *const raw = mmap(nullptr, MAPPING_SIZE + HUGE_PAGE_SIZE, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + HUGE_PAGE_SIZE - 1) & ~std::uintptr_t{HUGE_PAGE_SIZE - 1};
  // The unaligned ends are given back.
  if (aligned != start) munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + MAPPING_SIZE;
  if (start + MAPPING_SIZE + HUGE_PAGE_SIZE != tail)
    munmap(reinterpret_cast<void *>(tail), start + MAPPING_SIZE + HUGE_PAGE_SIZE - tail);
  char *const base = reinterpret_cast<char *>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: where it is refused the pages are ordinary ones.
  madvise(base, MAPPING_SIZE, MADV_HUGEPAGE);
#endif
  auto *const m = new (std::nothrow) mapping{.base = base, .used = 0, .pieces = 0};
  if (m == nullptr) {
    munmap(base, MAPPING_SIZE);
    return nullptr;
  }
#ifdef ZEL_RECORD_POOL_LEAK_CHECKED
  // The records hold the only pointers to blocks of the heap (contents
  // read for a section, say): the leak checker must look in here.
  __lsan_register_root_region(base, MAPPING_SIZE);
#endif
  return m;
}

void drop_mapping(mapping *m) {
#ifdef ZEL_RECORD_POOL_LEAK_CHECKED
  __lsan_unregister_root_region(m->base, MAPPING_SIZE);
#endif
  munmap(m->base, MAPPING_SIZE);
  delete m;
}

// A piece of `rounded` bytes from `current`, or from a fresh mapping that
// takes its place when it has too little left; null when no mapping can be
// had.  The caller holds the pool's lock.
char *take_piece(mapping *&current, std::size_t rounded) {
  if (current == nullptr || MAPPING_SIZE - current->used < rounded) {
    mapping *const fresh = new_mapping();
    if (fresh == nullptr) return nullptr;
    // The one given up goes once its last piece comes back.
    if (current != nullptr && current->pieces == 0) drop_mapping(current);
    current = fresh;
  }
  char *const piece = current->base + current->used;
  current->used += rounded;
  ++current->pieces;
  return piece;
}

std::size_t piece_size(std::size_t size) {
  if (size == 0 || size > LARGEST_PIECE) return 0;
  return (size + PIECE_ALIGN - 1) & ~(PIECE_ALIGN - 1);
}

}  // namespace

void *_zel_record_room(zel *azel, std::size_t size) {
  const bool written_output =
      azel->is_linker_output &&
      (azel->direction == write_direction || azel->direction == both_direction);
  const std::size_t rounded = piece_size(size);
  if ((!azel->is_linker_input && !written_output) || rounded == 0) return nullptr;
  pool &p = the_pool();
  const std::lock_guard<std::mutex> guard(p.lock);
  try {
    std::vector<mapping *> &mine = p.taken[azel];
    mine.reserve(mine.size() + 1);
    char *const piece = take_piece(p.current, rounded);
    if (piece != nullptr) mine.push_back(p.current);
    return piece;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void *_zel_lasting_room(std::size_t size) {
  const std::size_t rounded = piece_size(size);
  if (rounded == 0) return nullptr;
  pool &p = the_pool();
  const std::lock_guard<std::mutex> guard(p.lock);
  return take_piece(p.lasting, rounded);
}

void _zel_release_record_room(const zel *azel) {
  pool &p = the_pool();
  const std::lock_guard<std::mutex> guard(p.lock);
  if (p.taken.empty()) return;
  const auto found = p.taken.find(azel);
  if (found == p.taken.end()) return;
  for (mapping *const m : found->second) {
    if (--m->pieces != 0) continue;
    if (m == p.current)
      m->used = 0;
    else
      drop_mapping(m);
  }
  p.taken.erase(found);
}
