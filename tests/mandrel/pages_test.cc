// Fresh memory for the link's tables: zeroed, writable, of the size asked,
// starting on a large page where it covers one, and given back whole; and
// the heap still serves and clears blocks once it grows in large steps.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mandrel/pages.h"

namespace {

using namespace mandrel;

constexpr size_t large_page = size_t{2} << 20;

bool all_zero(const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// mincore fails with ENOMEM on any page of the range that is not mapped.
bool none_mapped(const void *p, size_t n) {
  const size_t page = static_cast<size_t>(::getpagesize());
  std::vector<unsigned char> v((n + page - 1) / page);
  for (size_t off = 0; off < n; off += page) {
    errno = 0;
    if (::mincore(const_cast<unsigned char *>(static_cast<const unsigned char *>(p)) + off, page,
                  v.data()) == 0 ||
        errno != ENOMEM)
      return false;
  }
  return true;
}

TEST(FreshMemory, ZeroedWritableAlignedAndGivenBackWhole) {
  struct Case {
    const char *name;
    size_t bytes;
  };
  const Case cases[] = {
      {"one byte", 1},
      {"a page", 4096},
      {"under a large page", 360448},
      {"one large page", large_page},
      {"a large page and a byte", large_page + 1},
      {"several large pages and a tail", 5 * large_page + 12345},
  };
  for (const Case &c : cases) {
    for (bool present : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (present ? ", present" : ", lazy"));
      auto *p = static_cast<unsigned char *>(map_fresh_memory(c.bytes, present));
      ASSERT_NE(p, nullptr);
      if (c.bytes >= large_page)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % large_page, 0u);
      EXPECT_TRUE(all_zero(p, c.bytes));
      std::memset(p, 0xa5, c.bytes);
      EXPECT_EQ(p[0], 0xa5);
      EXPECT_EQ(p[c.bytes - 1], 0xa5);
      unmap_fresh_memory(p, c.bytes);
      EXPECT_TRUE(none_mapped(p, c.bytes));
    }
  }
}

// Blocks on both sides of the mapping threshold, freed and taken again: a
// block calloc hands out after others were freed into the heap is zero.
TEST(FreshMemory, HeapServesAndClearsAfterTakingLargePages) {
  take_heap_in_large_pages();
  const size_t sizes[] = {16, 4096, 300 << 10, 3 << 20, 40 << 20};
  for (int round = 0; round < 2; ++round) {
    std::vector<unsigned char *> blocks;
    for (size_t n : sizes) {
      SCOPED_TRACE(n);
      auto *b = static_cast<unsigned char *>(std::calloc(n, 1));
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(all_zero(b, n));
      std::memset(b, 0x5a, n);
      blocks.push_back(b);
    }
    for (unsigned char *b : blocks) std::free(b);
  }
}

}  // namespace
