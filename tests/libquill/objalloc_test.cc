#include "quill/objalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t chunk_size = 4064;
constexpr std::size_t chunk_space = 4048;
constexpr std::size_t header_size = 16;

struct chunk_view {
  objalloc_chunk *chunk;
  bool small;
};

// The chunk list, newest first, read straight from the headers.
std::vector<chunk_view> chunks_of(const objalloc *o) {
  std::vector<chunk_view> out;
  for (auto *c = static_cast<objalloc_chunk *>(o->chunks); c != nullptr; c = c->next)
    out.push_back({c, c->current_ptr == nullptr});
  return out;
}

char *contents_of(objalloc_chunk *c) { return reinterpret_cast<char *>(c) + header_size; }

struct arena_deleter {
  void operator()(objalloc *o) const { objalloc_free(o); }
};
using arena_ptr = std::unique_ptr<objalloc, arena_deleter>;

arena_ptr make_arena() {
  objalloc *const o = objalloc_create();
  EXPECT_NE(o, nullptr);
  return arena_ptr(o);
}

TEST(Objalloc, CreateOffersOneSmallChunk) {
  arena_ptr o = make_arena();
  const std::vector<chunk_view> chunks = chunks_of(o.get());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0].small);
  EXPECT_EQ(o->current_ptr, contents_of(chunks[0].chunk));
  EXPECT_EQ(o->current_space, chunk_space);
}

TEST(Objalloc, RequestsAgainstTheCurrentChunk) {
  enum class where { current_chunk, own_chunk, new_small_chunk };
  struct Case {
    const char *name;
    std::size_t taken_before;  // bytes taken from the first chunk beforehand
    std::size_t len;
    where expect;
    std::size_t rounded;
  } cases[] = {
      {"zero bytes give eight", 0, 0, where::current_chunk, 8},
      {"rounded to eight", 0, 13, where::current_chunk, 16},
      {"511 fits as 512", 0, 511, where::current_chunk, 512},
      {"512 fits", 0, 512, where::current_chunk, 512},
      {"exactly the rest", 3600, 448, where::current_chunk, 448},
      {"512 too big for the rest", 3600, 512, where::own_chunk, 512},
      {"504 too big for the rest", 3600, 504, where::new_small_chunk, 504},
      {"8 after a full chunk", chunk_space, 8, where::new_small_chunk, 8},
      {"larger than a chunk", 0, 5000, where::own_chunk, 5000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    arena_ptr o = make_arena();
    if (c.taken_before != 0)
      ASSERT_NE(objalloc_alloc(o.get(), c.taken_before), nullptr);
    char *const before_ptr = o->current_ptr;
    const unsigned before_space = o->current_space;
    const std::size_t before_chunks = chunks_of(o.get()).size();

    char *const p = static_cast<char *>(objalloc_alloc(o.get(), c.len));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xab, c.rounded);  // the whole rounded piece is usable
    const std::vector<chunk_view> chunks = chunks_of(o.get());
    switch (c.expect) {
    case where::current_chunk:
      EXPECT_EQ(p, before_ptr);
      EXPECT_EQ(o->current_ptr, before_ptr + c.rounded);
      EXPECT_EQ(o->current_space, before_space - c.rounded);
      EXPECT_EQ(chunks.size(), before_chunks);
      break;
    case where::own_chunk:
      ASSERT_EQ(chunks.size(), before_chunks + 1);
      EXPECT_FALSE(chunks[0].small);
      EXPECT_EQ(p, contents_of(chunks[0].chunk));
      EXPECT_EQ(chunks[0].chunk->current_ptr, before_ptr);
      EXPECT_EQ(o->current_ptr, before_ptr);
      EXPECT_EQ(o->current_space, before_space);
      break;
    case where::new_small_chunk:
      ASSERT_EQ(chunks.size(), before_chunks + 1);
      EXPECT_TRUE(chunks[0].small);
      EXPECT_EQ(p, contents_of(chunks[0].chunk));
      EXPECT_EQ(o->current_ptr, p + c.rounded);
      EXPECT_EQ(o->current_space, chunk_space - c.rounded);
      break;
    }
  }
}

TEST(Objalloc, PiecesAreDistinctAlignedAndSurviveNewChunks) {
  arena_ptr o = make_arena();
  std::vector<unsigned char *> pieces;
  // Enough eight-byte pieces to spill over several chunks.
  for (unsigned i = 0; i < 3 * chunk_space / 8; ++i) {
    auto *const p = static_cast<unsigned char *>(objalloc_alloc(o.get(), 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    if (!pieces.empty() && p > pieces.back())
      EXPECT_GE(p, pieces.back() + 8);
    std::memset(p, static_cast<int>(i & 0xff), 8);
    pieces.push_back(p);
  }
  EXPECT_EQ(chunks_of(o.get()).size(), 3u);
  for (unsigned i = 0; i < pieces.size(); ++i)
    ASSERT_EQ(pieces[i][7], i & 0xff) << i;
}

TEST(Objalloc, HugeLengthsFailInsteadOfWrapping) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  const std::size_t lengths[] = {most, most - 7, most - 8, most - header_size};
  arena_ptr o = make_arena();
  for (const std::size_t len : lengths) {
    SCOPED_TRACE(len);
    EXPECT_EQ(objalloc_alloc(o.get(), len), nullptr);
    EXPECT_EQ(_objalloc_alloc(o.get(), len), nullptr);
  }
  EXPECT_EQ(o->current_space, chunk_space);
  EXPECT_NE(objalloc_alloc(o.get(), 8), nullptr);
}

TEST(Objalloc, FreeBlockOfTheFirstPieceKeepsOnlyTheFirstChunk) {
  arena_ptr o = make_arena();
  char *const first = static_cast<char *>(objalloc_alloc(o.get(), 24));
  objalloc_chunk *const first_chunk = chunks_of(o.get()).back().chunk;
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(objalloc_alloc(o.get(), 1000), nullptr);
    ASSERT_NE(objalloc_alloc(o.get(), 3000), nullptr);
  }
  ASSERT_GT(chunks_of(o.get()).size(), 5u);
  objalloc_free_block(o.get(), first);
  const std::vector<chunk_view> chunks = chunks_of(o.get());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].chunk, first_chunk);
  EXPECT_EQ(o->current_ptr, first);
  EXPECT_EQ(o->current_space, chunk_space);
  EXPECT_EQ(objalloc_alloc(o.get(), 8), first);
}

TEST(Objalloc, FreeBlockOfALargePieceRestoresTheSmallPosition) {
  arena_ptr o = make_arena();
  ASSERT_NE(objalloc_alloc(o.get(), 3600), nullptr);
  char *const position = o->current_ptr;
  void *const large = objalloc_alloc(o.get(), 600);
  ASSERT_EQ(chunks_of(o.get()).size(), 2u);
  // Small pieces after the large one, first in the same small chunk, then in
  // a new one.
  ASSERT_EQ(objalloc_alloc(o.get(), 200), position);
  ASSERT_NE(objalloc_alloc(o.get(), 400), nullptr);
  ASSERT_EQ(chunks_of(o.get()).size(), 3u);

  objalloc_free_block(o.get(), large);
  const std::vector<chunk_view> chunks = chunks_of(o.get());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(o->current_ptr, position);
  EXPECT_EQ(o->current_space, chunk_size - (position - reinterpret_cast<char *>(chunks[0].chunk)));
  EXPECT_EQ(o->current_space, chunk_space - 3600);
}

TEST(Objalloc, FreeBlockKeepsLargePiecesMadeBeforeTheBlock) {
  arena_ptr o = make_arena();
  ASSERT_NE(objalloc_alloc(o.get(), 3600), nullptr);
  auto *const kept = static_cast<char *>(objalloc_alloc(o.get(), 1000));
  std::memset(kept, 'k', 1000);
  char *const block = static_cast<char *>(objalloc_alloc(o.get(), 16));
  ASSERT_NE(objalloc_alloc(o.get(), 2000), nullptr);  // large, after the block
  ASSERT_NE(objalloc_alloc(o.get(), 500), nullptr);   // opens a new small chunk
  ASSERT_NE(objalloc_alloc(o.get(), 3400), nullptr);  // fills most of it
  ASSERT_NE(objalloc_alloc(o.get(), 700), nullptr);   // large, in the new chunk's time
  ASSERT_EQ(chunks_of(o.get()).size(), 5u);

  objalloc_free_block(o.get(), block);
  const std::vector<chunk_view> chunks = chunks_of(o.get());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_FALSE(chunks[0].small);
  EXPECT_EQ(contents_of(chunks[0].chunk), kept);
  EXPECT_TRUE(chunks[1].small);
  EXPECT_EQ(o->current_ptr, block);
  EXPECT_EQ(o->current_space, chunk_space - 3600);
  EXPECT_EQ(kept[999], 'k');

  // The kept large piece can itself be released later; it was made where
  // the block now starts.
  objalloc_free_block(o.get(), kept);
  EXPECT_EQ(chunks_of(o.get()).size(), 1u);
  EXPECT_EQ(o->current_ptr, block);
  EXPECT_EQ(o->current_space, chunk_space - 3600);
}

TEST(ObjallocDeathTest, FreeBlockOfAForeignAddressAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        objalloc *const o = objalloc_create();
        char outside[16];
        objalloc_free_block(o, outside);
      },
      "");
  EXPECT_DEATH(
      {
        objalloc *const o = objalloc_create();
        objalloc_alloc(o, 3600);
        char *const large = static_cast<char *>(objalloc_alloc(o, 1000));
        // Only the start of a large piece names it.
        objalloc_free_block(o, large + 8);
      },
      "");
}

}  // namespace
