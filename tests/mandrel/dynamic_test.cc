// The pieces of a dynamic link that have no file of their own: the two hash
// functions and the hash-table images, and where copy relocations put
// their copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/copy-relocs.h"
#include "mandrel/dynobj.h"
#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace {

// The bucket counts read --hash-bucket-empty-fraction: the defaults are
// published once.
class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static mandrel::Errors errors("dynamic_test");
    mandrel::set_parameters_errors(&errors);
    static mandrel::Command_line *cmdline = new mandrel::Command_line;
    cmdline->process(0, nullptr);
    mandrel::set_parameters_options(&cmdline->options());
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

uint32_t word(const std::vector<unsigned char> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(DynamicHash, FunctionsGiveTheFormatsValues) {
  struct Case {
    const char *name;
    uint32_t gnu, elf;
  };
  const Case cases[] = {{"", 0x1505, 0},
                        {"printf", 0x156b2bb8, 0x077905a6},
                        {"exit", 0x7c967e3f, 0x0006cf04},
                        {"syscall", 0xbac212a0, 0x0b09985c}};
  for (const Case &c : cases) {
    EXPECT_EQ(mandrel::Dynobj::gnu_hash(c.name), c.gnu) << c.name;
    EXPECT_EQ(mandrel::Dynobj::elf_hash(c.name), c.elf) << c.name;
  }
}

// A lookup as the loader makes it, over the images alone.
TEST(DynamicHash, EveryNameIsFoundThroughEachTable) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("symbol_" + std::to_string(i * 7919));
  const unsigned int first = 3;  // the null entry and two unhashed symbols
  const unsigned int nbucket = mandrel::Dynobj::compute_bucket_count(names.size(), true);
  // The GNU table wants its symbols in bucket order.
  std::stable_sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
    return mandrel::Dynobj::gnu_hash(a.c_str()) % nbucket <
           mandrel::Dynobj::gnu_hash(b.c_str()) % nbucket;
  });
  std::vector<uint32_t> gnu, elf;
  for (const std::string &n : names) {
    gnu.push_back(mandrel::Dynobj::gnu_hash(n.c_str()));
    elf.push_back(mandrel::Dynobj::elf_hash(n.c_str()));
  }
  const unsigned int symcount = first + static_cast<unsigned int>(names.size());
  std::vector<unsigned char> gimage, simage;
  mandrel::Dynobj::create_gnu_hash_table(gnu, first, nbucket, 64, false, &gimage);
  mandrel::Dynobj::create_elf_hash_table(elf, first, symcount, 32, false, &simage);

  const uint32_t gn = word(gimage, 0), symndx = word(gimage, 4), maskwords = word(gimage, 8),
                 shift2 = word(gimage, 12);
  ASSERT_EQ(gn, nbucket);
  ASSERT_EQ(symndx, first);
  ASSERT_EQ(gimage.size(), 16 + 8 * maskwords + 4 * gn + 4 * names.size());
  const size_t buckets = 16 + 8 * maskwords, chains = buckets + 4 * gn;
  const uint32_t sn = word(simage, 0), sc = word(simage, 4);
  ASSERT_EQ(sc, symcount);
  for (size_t i = 0; i < names.size(); ++i) {
    const uint32_t h = gnu[i];
    const uint64_t bloom =
        static_cast<uint64_t>(word(gimage, 16 + 8 * ((h / 64) % maskwords))) |
        static_cast<uint64_t>(word(gimage, 16 + 8 * ((h / 64) % maskwords) + 4)) << 32;
    EXPECT_TRUE((bloom >> (h % 64)) & (bloom >> ((h >> shift2) % 64)) & 1) << names[i];
    uint32_t index = word(gimage, buckets + 4 * (h % gn));
    bool found = false;
    for (; index >= first; ++index) {
      const uint32_t ch = word(gimage, chains + 4 * (index - first));
      if ((ch | 1) == (h | 1) && names[index - first] == names[i]) found = true;
      if (ch & 1) break;
    }
    EXPECT_TRUE(found) << names[i];
    found = false;
    for (uint32_t k = word(simage, 8 + 4 * (elf[i] % sn)); k != 0;
         k = word(simage, 8 + 4 * sn + 4 * k))
      if (k >= first && names[k - first] == names[i]) found = true;
    EXPECT_TRUE(found) << names[i];
  }
}

// The largest prime of the table that the count reaches; .gnu.hash never
// has fewer than two buckets.
TEST(DynamicHash, BucketCountsFollowTheSymbolCount) {
  struct Case {
    size_t count;
    unsigned int sysv, gnu;
  };
  const Case cases[] = {{0, 1, 2},      {1, 1, 2},       {2, 1, 2},          {3, 3, 3},
                        {16, 3, 3},     {17, 17, 17},    {100, 97, 97},      {1000, 521, 521},
                        {262146, 131101, 131101}, {300000, 262147, 262147}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(mandrel::Dynobj::compute_bucket_count(c.count, false), c.sysv);
    EXPECT_EQ(mandrel::Dynobj::compute_bucket_count(c.count, true), c.gnu);
  }
}

// Every word of a .hash table of 64-bit entries, counts included, is eight
// bytes wide, in the target's byte order.
TEST(DynamicHash, WideEntriesHoldEveryWord) {
  const std::vector<uint32_t> hashes = {mandrel::Dynobj::elf_hash("a"),
                                        mandrel::Dynobj::elf_hash("b")};
  std::vector<unsigned char> image;
  mandrel::Dynobj::create_elf_hash_table(hashes, 1, 3, 64, true, &image);
  // nbucket 1, nchain 3, bucket 0 -> 2, chain: 0, 0, 1 ("b" heads the chain).
  const uint64_t expected[] = {1, 3, 2, 0, 0, 1};
  ASSERT_EQ(image.size(), sizeof expected);
  for (size_t i = 0; i < 6; ++i) {
    uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v = v << 8 | image[i * 8 + b];
    EXPECT_EQ(v, expected[i]) << i;
  }
}

// The Bloom filter's size and shift grow with the hashed symbols.
TEST(DynamicHash, BloomFilterSizeFollowsTheSymbolCount) {
  struct Case {
    size_t count;
    int size;
    uint32_t words, shift;
    size_t bytes;
  };
  const Case cases[] = {{0, 64, 1, 0, 28},   {1, 64, 1, 6, 36},    {10, 32, 2, 6, 76},
                        {24, 64, 4, 8, 0},   {100, 32, 32, 10, 0}, {1000, 64, 128, 13, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<uint32_t> hashes;
    for (size_t i = 0; i < c.count; ++i)
      hashes.push_back(mandrel::Dynobj::gnu_hash(("s" + std::to_string(i)).c_str()));
    const unsigned int nbucket = mandrel::Dynobj::compute_bucket_count(c.count, true);
    std::sort(hashes.begin(), hashes.end(),
              [nbucket](uint32_t a, uint32_t b) { return a % nbucket < b % nbucket; });
    std::vector<unsigned char> image;
    mandrel::Dynobj::create_gnu_hash_table(hashes, 5, nbucket, c.size, false, &image);
    EXPECT_EQ(word(image, 4), 5u);
    EXPECT_EQ(word(image, 8), c.words);
    EXPECT_EQ(word(image, 12), c.shift);
    if (c.bytes != 0) EXPECT_EQ(image.size(), c.bytes);
    EXPECT_EQ(image.size(), 16 + c.words * (c.size / 8) + 4 * word(image, 0) + 4 * c.count);
  }
}

typedef mandrel::Copy_relocs<4, 64, false> Copies;

TEST(CopyRelocations, AlignmentIsHalvedUntilItDividesTheValue) {
  struct Case {
    uint64_t section_align, value, expected;
  };
  const Case cases[] = {{16, 0x3028, 8}, {16, 0x3020, 16}, {32, 0x3001, 1},
                        {0, 0x3028, 1},   {0, 0, 1},         {8, 0, 8}};
  for (const Case &c : cases)
    EXPECT_EQ(Copies::copy_alignment(c.section_align, c.value), c.expected)
        << c.section_align << " " << c.value;
}

TEST(CopyRelocations, CopiesLieAtTheirAlignmentAndSumsAreChecked) {
  uint64_t offset, size;
  ASSERT_TRUE(Copies::place_copy(0, 4, 12, &offset, &size));
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 12u);
  ASSERT_TRUE(Copies::place_copy(size, 8, 4, &offset, &size));
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(size, 20u);
  EXPECT_FALSE(Copies::place_copy(UINT64_MAX - 3, 8, 4, &offset, &size));
  EXPECT_FALSE(Copies::place_copy(16, 8, UINT64_MAX - 8, &offset, &size));
}

}  // namespace
