// The assembler's string hash table and string buffers as units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "as.h"

namespace {

TEST(Hash, InsertJamFindDelete) {
  hash_control *t = hash_new_sized(31);
  int one = 1, two = 2;
  EXPECT_EQ(hash_insert(t, "key", &one), nullptr);
  // A second insertion keeps the first value.
  EXPECT_STREQ(hash_insert(t, "key", &two), "exists");
  EXPECT_EQ(hash_find(t, "key"), &one);
  EXPECT_EQ(hash_jam(t, "key", &two), nullptr);
  EXPECT_EQ(hash_find(t, "key"), &two);
  EXPECT_EQ(hash_find(t, "ke"), nullptr);
  EXPECT_EQ(hash_find(t, "keys"), nullptr);
  EXPECT_EQ(hash_find_n(t, "keys", 3), &two);
  EXPECT_EQ(hash_delete(t, "key", 0), &two);
  EXPECT_EQ(hash_find(t, "key"), nullptr);
  EXPECT_EQ(hash_delete(t, "key", 0), nullptr);
  hash_die(t);
}

// A table of one bucket: every key shares one chain, so lookups and
// move-to-front are exercised, including keys with bytes above 127.
TEST(Hash, OneChainManyKeys) {
  hash_control *t = hash_new_sized(1);
  std::vector<std::string> keys;
  for (int i = 0; i < 200; i++) keys.push_back("k" + std::to_string(i) + "\xe9");
  std::vector<int> values(keys.size());
  for (size_t i = 0; i < keys.size(); i++) {
    values[i] = static_cast<int>(i);
    ASSERT_EQ(hash_insert(t, keys[i].c_str(), &values[i]), nullptr);
  }
  for (size_t i = keys.size(); i-- > 0;) EXPECT_EQ(hash_find(t, keys[i].c_str()), &values[i]);
  // A found key is at the front, so it can be deleted with its storage.
  EXPECT_EQ(hash_find(t, keys[7].c_str()), &values[7]);
  EXPECT_EQ(hash_delete(t, keys[7].c_str(), 0), &values[7]);
  size_t seen = 0;
  static size_t *counter;
  counter = &seen;
  hash_traverse(t, [](const char *, void *) { ++*counter; });
  EXPECT_EQ(seen, keys.size() - 1);
  hash_die(t);
}

TEST(Hash, SizesFollowTheLibrary) {
  set_yelm_hash_table_size(4051);
  EXPECT_EQ(yelm_hash_table_size, 4091u);
  set_yelm_hash_table_size(100000000);
  EXPECT_EQ(yelm_hash_table_size, 65537u);
  set_yelm_hash_table_size(65537);
}

TEST(Sb, GrowthToPowersOfTwo) {
  struct Case {
    size_t initial, need, capacity;
  } cases[] = {{10, 31, 47}, {10, 100, 111}, {47, 47, 47}, {47, 48, 111}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.need);
    sb b;
    sb_build(&b, c.initial);
    std::string text(c.need, 'x');
    sb_add_buffer(&b, text.data(), text.size());
    EXPECT_EQ(b.max, c.capacity);
    EXPECT_EQ(std::string(sb_terminate(&b)), text);
    sb_kill(&b);
  }
  sb b;
  sb_new(&b);
  EXPECT_EQ(b.max, 47u);
  sb_kill(&b);
}

TEST(Sb, SkipWhiteAndComma) {
  sb b;
  sb_new(&b);
  sb_add_string(&b, "a  , \tb,c");
  EXPECT_EQ(sb_skip_white(1, &b), 3u);
  EXPECT_EQ(sb_skip_comma(1, &b), 6u);
  EXPECT_EQ(sb_skip_comma(7, &b), 8u);
  EXPECT_EQ(sb_skip_comma(8, &b), 8u);
  EXPECT_EQ(sb_skip_white(9, &b), 9u);
  sb_add_char(&b, '!');
  sb_reset(&b);
  EXPECT_EQ(b.len, 0u);
  sb_kill(&b);
}

}  // namespace
