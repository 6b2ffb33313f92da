// Fresh anonymous memory for the link's large tables and the heap.
#include "mandrel/pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace mandrel {

namespace {

constexpr size_t large_page = size_t{2} << 20;

uintptr_t round_up(uintptr_t v, size_t to) { return (v + to - 1) & ~(uintptr_t{to} - 1); }
uintptr_t round_down(uintptr_t v, size_t to) { return v & ~(uintptr_t{to} - 1); }

void advise_large_pages(uintptr_t from, uintptr_t to) {
#ifdef MADV_HUGEPAGE
  from = round_up(from, large_page);
  to = round_down(to, large_page);
  if (to > from) ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
  (void)from;
  (void)to;
#endif
}

}  // namespace

void take_heap_in_large_pages() {
  constexpr size_t step = size_t{256} << 20;
  // A script's parse runs on a stack of its own while the main thread
  // waits for it: its blocks come from the same heap, not from an arena of
  // fresh memory made for it.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, static_cast<int>(step));
  const uintptr_t before = reinterpret_cast<uintptr_t>(::sbrk(0));
  // A block larger than what is left at the top makes malloc take the step.
  void *volatile grow = std::malloc(256 << 10);
  std::free(grow);
  const uintptr_t after = reinterpret_cast<uintptr_t>(::sbrk(0));
  if (after > before) advise_large_pages(before, after);
}

void *map_fresh_memory(size_t bytes, bool present) {
  const size_t length = round_up(bytes, static_cast<size_t>(::getpagesize()));
  if (length < large_page) {
    void *p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | (present ? MAP_POPULATE : 0), -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // Over-mapped by one large page so that the block starts on one; the
  // ends are given back at once.
  void *raw = ::mmap(nullptr, length + large_page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t from = round_up(start, large_page);
  const uintptr_t end = start + length + large_page;
  if (from > start) ::munmap(raw, from - start);
  if (end > from + length) ::munmap(reinterpret_cast<void *>(from + length), end - from - length);
  advise_large_pages(from, from + length);
#ifdef MADV_POPULATE_WRITE
  // Refused by an older kernel: the pages then come at their first use.
  if (present) ::madvise(reinterpret_cast<void *>(from), length, MADV_POPULATE_WRITE);
#endif
  return reinterpret_cast<void *>(from);
}

void unmap_fresh_memory(void *p, size_t bytes) {
  ::munmap(p, round_up(bytes, static_cast<size_t>(::getpagesize())));
}

}  // namespace mandrel
