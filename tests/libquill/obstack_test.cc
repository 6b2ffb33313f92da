#include "quill/obstack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// Chunk functions that keep a record of the live chunks and their sizes.
struct chunk_record {
  std::map<void *, std::size_t> live;
  int allocations = 0;
  int releases = 0;
  bool fail = false;
};

chunk_record plain_record;

void *plain_chunk(std::size_t size) {
  if (plain_record.fail)
    return nullptr;
  void *const memory = std::malloc(size);
  plain_record.live[memory] = size;
  plain_record.allocations++;
  return memory;
}

void plain_release(void *memory) {
  EXPECT_EQ(plain_record.live.erase(memory), 1u);
  plain_record.releases++;
  std::free(memory);
}

void *arg_chunk(void *arg, std::size_t size) {
  auto *const record = static_cast<chunk_record *>(arg);
  if (record->fail)
    return nullptr;
  void *const memory = std::malloc(size);
  record->live[memory] = size;
  record->allocations++;
  return memory;
}

void arg_release(void *arg, void *memory) {
  auto *const record = static_cast<chunk_record *>(arg);
  EXPECT_EQ(record->live.erase(memory), 1u);
  record->releases++;
  std::free(memory);
}

std::size_t live_bytes(const chunk_record &r) {
  std::size_t total = 0;
  for (const auto &[memory, size] : r.live)
    total += size;
  return total;
}

std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// An obstack started on the recording plain functions.
struct recorded_obstack {
  obstack h{};
  recorded_obstack(std::size_t size, std::size_t alignment) {
    plain_record = chunk_record{};
    _obstack_begin(&h, size, alignment, plain_chunk, plain_release);
  }
  ~recorded_obstack() {
    _obstack_free(&h, nullptr);
    EXPECT_TRUE(plain_record.live.empty());
  }
};

TEST(Obstack, DefaultsAndAlignment) {
  struct Case {
    const char *name;
    std::size_t size, alignment;
    std::size_t chunk_size, mask;
  } cases[] = {
      {"defaults", 0, 0, 4064, 15},
      {"byte aligned", 1000, 1, 1000, 0},
      {"eight", 1000, 8, 1000, 7},
      {"sixty-four", 2000, 64, 2000, 63},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    recorded_obstack o(c.size, c.alignment);
    EXPECT_EQ(o.h.chunk_size, c.chunk_size);
    EXPECT_EQ(o.h.alignment_mask, c.mask);
    EXPECT_EQ(_obstack_memory_used(&o.h), c.chunk_size);
    EXPECT_EQ(live_bytes(plain_record), c.chunk_size);
    EXPECT_EQ(address(o.h.chunk_limit) - address(o.h.chunk), c.chunk_size);
    const std::size_t alignment = c.mask + 1;
    EXPECT_EQ(address(obstack_base(&o.h)) % alignment, 0u);
    // Odd sizes, across several chunks: every object starts aligned and
    // keeps its bytes.
    std::vector<unsigned char *> objects;
    for (int i = 0; i < 300; ++i) {
      auto *const p = static_cast<unsigned char *>(obstack_alloc(&o.h, 1 + i % 37));
      EXPECT_EQ(address(p) % alignment, 0u);
      std::memset(p, i & 0xff, 1 + i % 37);
      objects.push_back(p);
    }
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(objects[i][i % 37], i & 0xff) << i;
  }
}

TEST(Obstack, EmptyObjectMarksTheChunk) {
  {
    recorded_obstack o(0, 0);
    EXPECT_EQ(o.h.maybe_empty_object, 0u);
    void *const base = obstack_base(&o.h);
    EXPECT_EQ(obstack_finish(&o.h), base);
    EXPECT_EQ(o.h.maybe_empty_object, 1u);
    EXPECT_EQ(obstack_base(&o.h), base);
    EXPECT_EQ(obstack_alloc(&o.h, 10), base);
  }

  // The empty object shares the first chunk with the next one, so moving
  // that one to a new chunk keeps the old chunk.
  recorded_obstack p(0, 0);
  obstack_finish(&p.h);
  obstack_blank(&p.h, 3000);
  obstack_blank(&p.h, 2000);
  EXPECT_EQ(plain_record.allocations, 2);
  EXPECT_EQ(plain_record.releases, 0);
  EXPECT_EQ(p.h.maybe_empty_object, 0u);
}

TEST(Obstack, GrowingMovesTheObjectToALargerChunk) {
  struct Case {
    const char *name;
    std::size_t before;  // bytes of finished objects in the first chunk
    std::size_t releases;
    std::size_t memory_used;
  } cases[] = {
      {"only object: old chunk released", 0, 1, 5490},
      {"after another object: old chunk kept", 16, 0, 4064 + 5490},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    recorded_obstack o(0, 0);
    if (c.before != 0)
      obstack_alloc(&o.h, c.before);
    std::string data(3000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<char>('a' + i % 26);
    obstack_grow(&o.h, data.data(), data.size());
    obstack_grow(&o.h, std::string(2000, 'z').data(), 2000);
    EXPECT_EQ(plain_record.allocations, 2);
    EXPECT_EQ(static_cast<std::size_t>(plain_record.releases), c.releases);
    // 3000 + 2000 + 15 + 3000 / 8 + 100
    EXPECT_EQ(plain_record.live.at(o.h.chunk), 5490u);
    EXPECT_EQ(address(o.h.chunk_limit) - address(o.h.chunk), 5490u);
    EXPECT_EQ(_obstack_memory_used(&o.h), c.memory_used);
    EXPECT_EQ(obstack_object_size(&o.h), 5000u);
    const char *const object = static_cast<const char *>(obstack_finish(&o.h));
    EXPECT_EQ(std::string(object, 3000), data);
    EXPECT_EQ(std::string(object + 3000, 2000), std::string(2000, 'z'));
  }
}

TEST(Obstack, ByteByByteGrowthAcrossChunks) {
  recorded_obstack o(200, 0);
  std::string want;
  for (int i = 0; i < 100000; ++i) {
    const char ch = static_cast<char>('0' + i % 10);
    obstack_1grow(&o.h, ch);
    want += ch;
  }
  EXPECT_EQ(obstack_object_size(&o.h), want.size());
  EXPECT_EQ(std::string(static_cast<char *>(obstack_base(&o.h)), want.size()), want);
  // The object was alone in each chunk it left, and each move grew it by an
  // eighth: a few dozen chunks, not thousands.
  EXPECT_EQ(plain_record.live.size(), 1u);
  EXPECT_LT(plain_record.allocations, 100);
}

TEST(Obstack, FinishClampsToTheChunkLimit) {
  // An odd chunk size leaves the end of the chunk unaligned.
  recorded_obstack o(4066, 16);
  obstack_blank(&o.h, obstack_room(&o.h) - 1);
  ASSERT_NE(address(o.h.next_free) % 16, 0u);
  obstack_finish(&o.h);
  EXPECT_EQ(o.h.next_free, o.h.chunk_limit);
  EXPECT_EQ(obstack_room(&o.h), 0u);
  EXPECT_EQ(plain_record.allocations, 1);
  void *const p = obstack_alloc(&o.h, 1);
  EXPECT_EQ(plain_record.allocations, 2);
  EXPECT_TRUE(_obstack_allocated_p(&o.h, p));
}

TEST(Obstack, TinyChunkSizesStillHoldTheirObjects) {
  recorded_obstack o(1, 64);
  EXPECT_LE(address(o.h.next_free), address(o.h.chunk_limit));
  auto *const p = static_cast<char *>(obstack_alloc(&o.h, 100));
  std::memset(p, 1, 100);
  EXPECT_EQ(address(p) % 64, 0u);
}

TEST(Obstack, FreeingBack) {
  recorded_obstack o(0, 0);
  void *const first = obstack_alloc(&o.h, 100);
  void *const second = obstack_alloc(&o.h, 100);
  _obstack_chunk *const first_chunk = o.h.chunk;
  for (int i = 0; i < 10; ++i)
    obstack_alloc(&o.h, 3000);
  EXPECT_GT(plain_record.live.size(), 5u);
  void *const late = obstack_alloc(&o.h, 8);

  // Within the current chunk: no chunk is released.
  const int releases = plain_record.releases;
  obstack_free(&o.h, late);
  EXPECT_EQ(plain_record.releases, releases);
  EXPECT_EQ(o.h.next_free, late);

  obstack_free(&o.h, second);
  EXPECT_EQ(plain_record.live.size(), 1u);
  EXPECT_EQ(o.h.chunk, first_chunk);
  EXPECT_EQ(o.h.next_free, second);
  EXPECT_EQ(o.h.object_base, second);
  EXPECT_EQ(address(o.h.chunk_limit), address(first_chunk) + 4064);
  EXPECT_EQ(obstack_alloc(&o.h, 50), second);

  obstack_free(&o.h, first);
  EXPECT_EQ(o.h.next_free, first);
  EXPECT_EQ(_obstack_memory_used(&o.h), 4064u);

  _obstack_free(&o.h, nullptr);
  EXPECT_TRUE(plain_record.live.empty());
  EXPECT_EQ(_obstack_memory_used(&o.h), 0u);
  EXPECT_EQ(plain_record.allocations, plain_record.releases);
}

TEST(Obstack, AllocatedPAndMemoryUsed) {
  recorded_obstack o(1000, 0);
  void *const a = obstack_alloc(&o.h, 10);
  void *const b = obstack_alloc(&o.h, 2000);
  char outside = 0;
  EXPECT_TRUE(_obstack_allocated_p(&o.h, a));
  EXPECT_TRUE(_obstack_allocated_p(&o.h, b));
  EXPECT_FALSE(_obstack_allocated_p(&o.h, &outside));
  EXPECT_FALSE(_obstack_allocated_p(&o.h, o.h.chunk));  // the header's start
  // Whole chunks, not the bytes of the objects.
  EXPECT_EQ(_obstack_memory_used(&o.h), live_bytes(plain_record));
  EXPECT_GT(_obstack_memory_used(&o.h), 2010u + 1000u);
}

TEST(Obstack, ExtraArgumentChunkFunctions) {
  chunk_record record;
  obstack h{};
  _obstack_begin_1(&h, 500, 8, arg_chunk, arg_release, &record);
  EXPECT_EQ(h.use_extra_arg, 1u);
  for (int i = 0; i < 50; ++i)
    obstack_alloc(&h, 100);
  EXPECT_GT(record.allocations, 5);
  EXPECT_EQ(_obstack_memory_used(&h), live_bytes(record));
  _obstack_free(&h, nullptr);
  EXPECT_TRUE(record.live.empty());
  EXPECT_EQ(record.releases, record.allocations);
}

TEST(ObstackDeathTest, Failures) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        plain_record = chunk_record{};
        plain_record.fail = true;
        obstack h{};
        _obstack_begin(&h, 0, 0, plain_chunk, plain_release);
      },
      testing::ExitedWithCode(1), "^memory exhausted\n$");
  EXPECT_EXIT(
      {
        recorded_obstack o(0, 0);
        plain_record.fail = true;
        obstack_blank(&o.h, 5000);
      },
      testing::ExitedWithCode(1), "memory exhausted");
  EXPECT_EXIT(
      {
        recorded_obstack o(0, 0);
        obstack_blank(&o.h, 100);
        obstack_blank(&o.h, std::numeric_limits<std::size_t>::max() - 50);
      },
      testing::ExitedWithCode(1), "memory exhausted");
  // A handler that returns does not let the caller write past the chunk.
  EXPECT_DEATH(
      {
        obstack_alloc_failed_handler = [] {};
        recorded_obstack o(0, 0);
        plain_record.fail = true;
        obstack_blank(&o.h, 5000);
      },
      "");
  EXPECT_DEATH(
      {
        recorded_obstack o(0, 0);
        char outside = 0;
        _obstack_free(&o.h, &outside);
      },
      "");
}

}  // namespace
