// The library's string hash table: hashing, growth, chains, renaming and
// traversal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel.h"

namespace {

// The section table's bucket count.
constexpr unsigned int SMALL_TABLE = 13;

struct Table {
  zel_hash_table t{};
  explicit Table(unsigned int size = SMALL_TABLE) {
    EXPECT_TRUE(zel_hash_table_init_n(&t, zel_hash_newfunc, sizeof(zel_hash_entry), size));
  }
  ~Table() { zel_hash_table_free(&t); }
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;
};

// Keys that stay alive for the table's lifetime.
std::vector<std::string> make_keys(int n, const char *stem) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(stem + std::to_string(i));
  return keys;
}

TEST(ZelHash, HashOfKnownKeys) {
  struct Case {
    const char *name;
    const char *key;
    unsigned long hash;
    std::size_t length;
  };
  // Expected values worked out by hand from the mixing rule.
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"one byte", "a", 13213796, 1},
      {"section name", ".text", 75484159, 5},
      {"with space", "hello world", 96770117, 11},
      // Lengths around the four bytes mixed at a time, and bytes past 127,
      // which mix as unsigned values.
      {"four bytes", "main", 52430608, 4},
      {"seven bytes", "f1_2345", 36507578, 7},
      {"eight bytes", "abcdefgh", 163608127, 8},
      {"versioned", "printf@@GLIBC_2.2.5", 280627294, 19},
      {"bytes past 127", "\xc3\xa9t\xc3\xa9", 143943658, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t length = 99;
    EXPECT_EQ(zel_hash_string(c.key, &length), c.hash);
    EXPECT_EQ(length, c.length);
  }
  // A long key, and no length asked for.
  const std::string long_key(300, 'x');
  EXPECT_EQ(zel_hash_string(long_key.c_str(), nullptr), 8211765708UL);
}

TEST(ZelHash, LookupCreatesOnlyWhenAsked) {
  Table table;
  EXPECT_EQ(zel_hash_lookup(&table.t, "alpha", false, false), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_no_error);

  zel_hash_entry *const e = zel_hash_lookup(&table.t, "alpha", true, false);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->string, "alpha");
  EXPECT_EQ(e->hash, zel_hash_string("alpha", nullptr));
  EXPECT_EQ(zel_hash_lookup(&table.t, "alpha", true, false), e);
  EXPECT_EQ(zel_hash_lookup(&table.t, "alpha", false, false), e);
  EXPECT_EQ(table.t.count, 1u);
}

TEST(ZelHash, CopiedKeyOutlivesTheCallersBuffer) {
  Table table;
  char buffer[] = "transient";
  zel_hash_entry *const copied = zel_hash_lookup(&table.t, buffer, true, true);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied->string, buffer);
  char other[] = "borrowed";
  zel_hash_entry *const borrowed = zel_hash_lookup(&table.t, other, true, false);
  ASSERT_NE(borrowed, nullptr);
  EXPECT_EQ(borrowed->string, other);

  std::strcpy(buffer, "XXXXXXXXX");
  EXPECT_EQ(zel_hash_lookup(&table.t, "transient", false, false), copied);
}

TEST(ZelHash, GrowsPastThreeQuartersOfItsBuckets) {
  Table table;
  const std::vector<std::string> keys = make_keys(10, "sym");
  for (int i = 0; i < 9; ++i)
    ASSERT_NE(zel_hash_lookup(&table.t, keys[i].c_str(), true, false), nullptr);
  EXPECT_EQ(table.t.size, SMALL_TABLE);
  ASSERT_NE(zel_hash_lookup(&table.t, keys[9].c_str(), true, false), nullptr);
  EXPECT_EQ(table.t.size, 31u);
  EXPECT_EQ(table.t.count, 10u);
  for (const std::string &key : keys) {
    SCOPED_TRACE(key);
    zel_hash_entry *const e = zel_hash_lookup(&table.t, key.c_str(), false, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->string, key.c_str());
  }
}

TEST(ZelHash, EqualKeysStayInOrderThroughGrowth) {
  Table table;
  zel_hash_entry *const older = zel_hash_insert(&table.t, "dup", zel_hash_string("dup", nullptr));
  zel_hash_entry *const newer = zel_hash_insert(&table.t, "dup", zel_hash_string("dup", nullptr));
  ASSERT_NE(older, nullptr);
  ASSERT_NE(newer, nullptr);
  EXPECT_NE(older, newer);
  EXPECT_EQ(zel_hash_lookup(&table.t, "dup", false, false), newer);

  const std::vector<std::string> keys = make_keys(40, "fill");
  for (const std::string &key : keys)
    ASSERT_NE(zel_hash_lookup(&table.t, key.c_str(), true, false), nullptr);
  ASSERT_GT(table.t.size, SMALL_TABLE);

  EXPECT_EQ(zel_hash_lookup(&table.t, "dup", false, false), newer);
  EXPECT_EQ(newer->next, older);
}

// Distinct keys of one hash (the mixing rule maps these four together)
// stay one run through two growths, the newest first, each found.
TEST(ZelHash, KeysOfOneHashStayOneRunThroughGrowth) {
  Table table;
  const char *const same[] = {"f10_10", "f10_53", "f53_10", "f53_53"};
  std::vector<zel_hash_entry *> made;
  for (const char *key : same) {
    made.push_back(zel_hash_lookup(&table.t, key, true, false));
    ASSERT_NE(made.back(), nullptr);
    EXPECT_EQ(made.back()->hash, made.front()->hash);
  }
  const std::vector<std::string> keys = make_keys(40, "fill");
  for (const std::string &key : keys)
    ASSERT_NE(zel_hash_lookup(&table.t, key.c_str(), true, false), nullptr);
  ASSERT_GT(table.t.size, 31u);
  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(same[i]);
    EXPECT_EQ(zel_hash_lookup(&table.t, same[i], false, false), made[i]);
    if (i != 0) EXPECT_EQ(made[i]->next, made[i - 1]);
  }
}

bool count_entry(zel_hash_entry *, void *info) {
  ++*static_cast<int *>(info);
  return true;
}

struct InsertingWalk {
  zel_hash_table *table;
  std::vector<std::string> keys;
  std::size_t next = 0;
  int visited = 0;
};

bool insert_while_walking(zel_hash_entry *, void *info) {
  InsertingWalk *const walk = static_cast<InsertingWalk *>(info);
  ++walk->visited;
  if (walk->next < walk->keys.size())
    EXPECT_NE(zel_hash_lookup(walk->table, walk->keys[walk->next++].c_str(), true, false), nullptr);
  return true;
}

TEST(ZelHash, TraversalFreezesTheTable) {
  Table table;
  const std::vector<std::string> start = make_keys(5, "base");
  for (const std::string &key : start)
    ASSERT_NE(zel_hash_lookup(&table.t, key.c_str(), true, false), nullptr);

  InsertingWalk walk{&table.t, make_keys(20, "added")};
  zel_hash_traverse(&table.t, insert_while_walking, &walk);
  EXPECT_EQ(table.t.size, SMALL_TABLE);
  EXPECT_FALSE(table.t.frozen);
  EXPECT_GT(table.t.count, SMALL_TABLE * 3 / 4);

  ASSERT_NE(zel_hash_lookup(&table.t, "after the walk", true, false), nullptr);
  EXPECT_EQ(table.t.size, 31u);

  int all = 0;
  zel_hash_traverse(&table.t, count_entry, &all);
  EXPECT_EQ(static_cast<unsigned int>(all), table.t.count);
}

bool stop_at_second(zel_hash_entry *, void *info) { return ++*static_cast<int *>(info) < 2; }

TEST(ZelHash, TraversalStopsAtFirstFalse) {
  Table table;
  const std::vector<std::string> keys = make_keys(6, "k");
  for (const std::string &key : keys)
    ASSERT_NE(zel_hash_lookup(&table.t, key.c_str(), true, false), nullptr);
  int calls = 0;
  zel_hash_traverse(&table.t, stop_at_second, &calls);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(table.t.frozen);
}

bool note_entry(zel_hash_entry *e, void *info) {
  static_cast<std::vector<zel_hash_entry *> *>(info)->push_back(e);
  return true;
}

struct StoppingWalk {
  std::vector<zel_hash_entry *> seen;
  std::size_t stop_after;
};

bool note_until(zel_hash_entry *e, void *info) {
  auto *const walk = static_cast<StoppingWalk *>(info);
  walk->seen.push_back(e);
  return walk->seen.size() < walk->stop_after;
}

// The walk in bucket order, on tables smaller than the walk looks ahead,
// about as large and larger (each part of the walk then holds entries):
// every entry once, bucket by bucket and each chain from its head, and a
// walk told to stop sees the entries before the stop and no more.
TEST(ZelHash, TraversalKeepsBucketOrderAtEverySize) {
  struct Case {
    const char *name;
    unsigned int buckets;
    int keys;
  } const cases[] = {
      {"smaller than the look-ahead", 13, 9},
      {"just past it", 33, 24},
      {"larger", 61, 45},
      {"default size", 4051, 3000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Table table(c.buckets);
    const std::vector<std::string> keys = make_keys(c.keys, "bucket");
    for (const std::string &key : keys)
      ASSERT_NE(zel_hash_lookup(&table.t, key.c_str(), true, false), nullptr);
    ASSERT_EQ(table.t.size, c.buckets);
    std::vector<zel_hash_entry *> expected;
    for (unsigned int b = 0; b < table.t.size; ++b)
      for (zel_hash_entry *e = table.t.table[b]; e != nullptr; e = e->next) expected.push_back(e);
    ASSERT_EQ(expected.size(), keys.size());

    std::vector<zel_hash_entry *> seen;
    zel_hash_traverse(&table.t, note_entry, &seen);
    EXPECT_EQ(seen, expected);
    for (const std::size_t stop : {std::size_t{1}, expected.size() / 2, expected.size()}) {
      StoppingWalk walk{{}, stop};
      zel_hash_traverse(&table.t, note_until, &walk);
      EXPECT_EQ(walk.seen,
                std::vector<zel_hash_entry *>(expected.begin(), expected.begin() + stop));
      EXPECT_FALSE(table.t.frozen);
    }
  }
}

void note_change(zel_hash_entry *, void *info) { ++*static_cast<int *>(info); }

// The walk for callbacks whose order cannot show: every entry once, in
// order of insertion where the table keeps it, through growth, a cut-back
// count and a logging table (which gets the bucket walk it always had).
TEST(ZelHash, UnorderedTraversalVisitsEachEntryOnce) {
  const std::vector<std::string> keys = make_keys(40, "sym");
  auto walk = [](zel_hash_table *t, bool unordered) {
    std::vector<zel_hash_entry *> seen;
    if (unordered)
      zel_hash_traverse_unordered(t, note_entry, &seen);
    else
      zel_hash_traverse(t, note_entry, &seen);
    EXPECT_FALSE(t->frozen);
    return seen;
  };
  for (const bool keeps_order : {false, true}) {
    SCOPED_TRACE(keeps_order ? "keeps its order" : "plain table");
    Table table;
    if (keeps_order) ASSERT_TRUE(zel_hash_keep_order(&table.t));
    std::vector<zel_hash_entry *> inserted;
    for (const std::string &key : keys)
      inserted.push_back(zel_hash_lookup(&table.t, key.c_str(), true, false));
    ASSERT_GT(table.t.size, SMALL_TABLE);
    const std::vector<zel_hash_entry *> buckets = walk(&table.t, false);
    ASSERT_EQ(buckets.size(), keys.size());
    ASSERT_NE(buckets, inserted);
    EXPECT_EQ(walk(&table.t, true), keeps_order ? inserted : buckets);

    int changes = 0;
    table.t.before_change = note_change;
    table.t.before_change_data = &changes;
    EXPECT_EQ(walk(&table.t, true), buckets);
    EXPECT_EQ(changes, 40);
    table.t.before_change = nullptr;

    if (!keeps_order) continue;
    // A roll-back that leaves the order longer than the count: bucket order.
    --table.t.count;
    EXPECT_EQ(walk(&table.t, true), buckets);
    ++table.t.count;
    int calls = 0;
    zel_hash_traverse_unordered(&table.t, stop_at_second, &calls);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(table.t.frozen);
  }
}

// Entries of the table's own entry size.
zel_hash_entry *sized_newfunc(zel_hash_entry *entry, zel_hash_table *table, const char *) {
  if (entry == nullptr)
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, table->entsize));
  return entry;
}

// Both walks for entries of one to several cache lines, on tables of fewer
// entries than they look ahead, just more and many more: every entry once,
// in order of insertion and in bucket order, and a walk stopped after the
// first, the middle and the last entry sees exactly those before.
TEST(ZelHash, TraversalsOfEntriesOfEachSize) {
  for (const unsigned int entsize : {24u, 100u, 160u, 250u, 400u}) {
    for (const int count : {5, 17, 40}) {
      SCOPED_TRACE(std::to_string(entsize) + " bytes, " + std::to_string(count) + " entries");
      zel_hash_table t{};
      ASSERT_TRUE(zel_hash_table_init_n(&t, sized_newfunc, entsize, SMALL_TABLE));
      ASSERT_TRUE(zel_hash_keep_order(&t));
      const std::vector<std::string> keys = make_keys(count, "e");
      std::vector<zel_hash_entry *> inserted;
      for (const std::string &key : keys)
        inserted.push_back(zel_hash_lookup(&t, key.c_str(), true, false));
      std::vector<zel_hash_entry *> in_buckets;
      for (unsigned int b = 0; b < t.size; ++b)
        for (zel_hash_entry *e = t.table[b]; e != nullptr; e = e->next) in_buckets.push_back(e);
      for (const bool unordered : {true, false}) {
        SCOPED_TRACE(unordered ? "in order of insertion" : "in bucket order");
        const auto walk = unordered ? zel_hash_traverse_unordered : zel_hash_traverse;
        const std::vector<zel_hash_entry *> &expected = unordered ? inserted : in_buckets;
        std::vector<zel_hash_entry *> seen;
        walk(&t, note_entry, &seen);
        EXPECT_EQ(seen, expected);
        for (const std::size_t stop : {std::size_t{1}, expected.size() / 2, expected.size()}) {
          StoppingWalk stopping{{}, stop};
          walk(&t, note_until, &stopping);
          EXPECT_EQ(stopping.seen,
                    std::vector<zel_hash_entry *>(expected.begin(), expected.begin() + stop));
          EXPECT_FALSE(t.frozen);
        }
      }
      zel_hash_table_free(&t);
    }
  }
}

bool every_fifth(zel_hash_entry *e, void *) { return std::strtol(e->string + 3, nullptr, 10) % 5 == 0; }

// A selected walk meets the picked entries in the order of the whole walk
// (the others it may meet or not), with or without a kept order and
// through growth.
TEST(ZelHash, SelectedTraversalKeepsBucketOrder) {
  const std::vector<std::string> keys = make_keys(200, "sym");
  auto picked = [](std::vector<zel_hash_entry *> seen) {
    std::erase_if(seen, [](zel_hash_entry *e) { return !every_fifth(e, nullptr); });
    return seen;
  };
  for (const bool keeps_order : {false, true}) {
    SCOPED_TRACE(keeps_order ? "keeps its order" : "plain table");
    Table table;
    if (keeps_order) ASSERT_TRUE(zel_hash_keep_order(&table.t));
    for (const std::string &key : keys)
      ASSERT_NE(zel_hash_lookup(&table.t, key.c_str(), true, false), nullptr);
    std::vector<zel_hash_entry *> whole, selected;
    zel_hash_traverse(&table.t, note_entry, &whole);
    zel_hash_traverse_selected(&table.t, every_fifth, note_entry, &selected);
    EXPECT_FALSE(table.t.frozen);
    ASSERT_EQ(picked(whole).size(), 40u);
    EXPECT_EQ(picked(selected), picked(whole));
    if (keeps_order)
      EXPECT_LT(selected.size(), whole.size());
    else
      EXPECT_EQ(selected, whole);
  }
}

bool stop_at_first(zel_hash_entry *e, void *data) {
  static_cast<std::vector<zel_hash_entry *> *>(data)->push_back(e);
  return false;
}

// A selected walk among candidates that hold every entry the selection
// picks meets the picked ones as the selected walk over the whole table
// does, whatever else the candidates hold and in whatever order they are
// given (twice over, too), through the same buckets' chains, and stops
// where the callback says; while the table logs changes, it is the whole
// walk.
TEST(ZelHash, SelectedTraversalAmongCandidatesKeepsBucketOrder) {
  const std::vector<std::string> keys = make_keys(300, "sym");
  auto picked = [](std::vector<zel_hash_entry *> seen) {
    std::erase_if(seen, [](zel_hash_entry *e) { return !every_fifth(e, nullptr); });
    return seen;
  };
  Table table;
  ASSERT_TRUE(zel_hash_keep_order(&table.t));
  std::vector<zel_hash_entry *> inserted;
  for (const std::string &key : keys)
    inserted.push_back(zel_hash_lookup(&table.t, key.c_str(), true, false));
  ASSERT_GT(table.t.size, SMALL_TABLE) << "the table grew on the way";
  std::vector<zel_hash_entry *> whole, selected;
  zel_hash_traverse(&table.t, note_entry, &whole);
  zel_hash_traverse_selected(&table.t, every_fifth, note_entry, &selected);

  std::vector<zel_hash_entry *> reversed(inserted.rbegin(), inserted.rend());
  std::vector<zel_hash_entry *> every_third;  // all the picked, some others
  for (std::size_t i = 0; i < inserted.size(); ++i)
    if (every_fifth(inserted[i], nullptr) || i % 3 == 0) every_third.push_back(inserted[i]);
  std::vector<zel_hash_entry *> twice = picked(inserted);
  twice.insert(twice.end(), twice.begin(), twice.end());
  struct Case {
    const char *name;
    std::vector<zel_hash_entry *> candidates;
  };
  const Case cases[] = {
      {"exactly the picked", picked(inserted)},
      {"the picked and others", every_third},
      {"every entry, backwards", reversed},
      {"the picked twice over", twice},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<zel_hash_entry *> among;
    zel_hash_traverse_selected_among(&table.t, c.candidates, every_fifth, note_entry, &among);
    EXPECT_FALSE(table.t.frozen);
    EXPECT_EQ(picked(among), picked(whole));
    EXPECT_EQ(picked(among).size(), 60u);
    // The same buckets' chains as the selected walk's.
    EXPECT_EQ(among, selected);
    std::vector<zel_hash_entry *> first;
    zel_hash_traverse_selected_among(&table.t, c.candidates, every_fifth, stop_at_first, &first);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], among[0]);
  }
  {
    SCOPED_TRACE("no candidates");
    std::vector<zel_hash_entry *> none;
    zel_hash_traverse_selected_among(&table.t, {}, every_fifth, note_entry, &none);
    EXPECT_TRUE(none.empty());
  }
  {
    SCOPED_TRACE("logging changes");
    int changes = 0;
    table.t.before_change = note_change;
    table.t.before_change_data = &changes;
    std::vector<zel_hash_entry *> logged;
    zel_hash_traverse_selected_among(&table.t, picked(inserted), every_fifth, note_entry, &logged);
    EXPECT_EQ(logged, whole);
    EXPECT_EQ(changes, 300);
    table.t.before_change = nullptr;
  }
}

// A partly ordered walk meets every entry once: the picked ones in the
// order of the whole walk, after the others in their order of insertion
// where the table keeps it; without a kept order, or while the table logs
// changes, the whole walk's order.  A false from the callback stops it.
TEST(ZelHash, PartlyOrderedTraversalKeepsThePickedInBucketOrder) {
  const std::vector<std::string> keys = make_keys(200, "sym");
  auto picked = [](std::vector<zel_hash_entry *> seen, bool want) {
    std::erase_if(seen, [want](zel_hash_entry *e) { return every_fifth(e, nullptr) != want; });
    return seen;
  };
  struct Case {
    const char *name;
    bool keeps_order;
    bool logs_changes;
  };
  const Case cases[] = {
      {"plain table", false, false},
      {"keeps its order", true, false},
      {"keeps its order, logging changes", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Table table;
    if (c.keeps_order) ASSERT_TRUE(zel_hash_keep_order(&table.t));
    std::vector<zel_hash_entry *> inserted;
    for (const std::string &key : keys)
      inserted.push_back(zel_hash_lookup(&table.t, key.c_str(), true, false));
    int changes = 0;
    if (c.logs_changes) {
      table.t.before_change = note_change;
      table.t.before_change_data = &changes;
    }
    std::vector<zel_hash_entry *> whole, partly;
    zel_hash_traverse(&table.t, note_entry, &whole);
    zel_hash_traverse_partly_ordered(&table.t, every_fifth, note_entry, &partly);
    EXPECT_FALSE(table.t.frozen);
    ASSERT_EQ(whole.size(), keys.size());
    if (!c.keeps_order || c.logs_changes) {
      EXPECT_EQ(partly, whole);
      continue;
    }
    std::vector<zel_hash_entry *> expected = picked(inserted, false);
    const std::vector<zel_hash_entry *> in_buckets = picked(whole, true);
    ASSERT_EQ(in_buckets.size(), 40u);
    expected.insert(expected.end(), in_buckets.begin(), in_buckets.end());
    EXPECT_EQ(partly, expected);
    int calls = 0;
    zel_hash_traverse_partly_ordered(&table.t, every_fifth, stop_at_second, &calls);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(table.t.frozen);
  }
}

TEST(ZelHash, RenameAndReplace) {
  Table table;
  zel_hash_entry *const e = zel_hash_lookup(&table.t, "old-name", true, false);
  ASSERT_NE(e, nullptr);
  zel_hash_rename(&table.t, "new-name", e);
  EXPECT_EQ(zel_hash_lookup(&table.t, "old-name", false, false), nullptr);
  EXPECT_EQ(zel_hash_lookup(&table.t, "new-name", false, false), e);
  EXPECT_EQ(e->hash, zel_hash_string("new-name", nullptr));
  EXPECT_EQ(table.t.count, 1u);

  zel_hash_entry replacement{};
  replacement.string = e->string;
  replacement.hash = e->hash;
  replacement.next = e->next;
  zel_hash_replace(&table.t, e, &replacement);
  EXPECT_EQ(zel_hash_lookup(&table.t, "new-name", false, false), &replacement);
}

TEST(ZelHash, DefaultSize) {
  zel_hash_table t{};
  ASSERT_TRUE(zel_hash_table_init(&t, zel_hash_newfunc, sizeof(zel_hash_entry)));
  EXPECT_EQ(t.size, 4051u);
  zel_hash_table_free(&t);

  struct Case {
    const char *name;
    unsigned int request;
    unsigned int chosen;
  };
  const Case cases[] = {
      {"below the first", 0, 31},  {"exact prime", 61, 61},   {"between primes", 1000, 1021},
      {"the odd one", 4092, 8191}, {"largest", 65537, 65537}, {"beyond all", 100000, 65537},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zel_hash_set_default_size(c.request), c.chosen);
    ASSERT_TRUE(zel_hash_table_init(&t, zel_hash_newfunc, sizeof(zel_hash_entry)));
    EXPECT_EQ(t.size, c.chosen);
    zel_hash_table_free(&t);
  }
}

// A table made at the size asked for `count` entries is the size growth
// would reach from the default, and holds them without growing.
TEST(ZelHash, SizeForACountIsWhereGrowthWouldEnd) {
  ASSERT_EQ(zel_hash_set_default_size(31), 31u);
  struct Case {
    const char *name;
    unsigned long count;
  };
  const Case cases[] = {
      {"none", 0},          {"three quarters of the default", 23}, {"one more", 24},
      {"a thousand", 1000}, {"many growths", 50000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> keys = make_keys(static_cast<int>(c.count), "k");
    Table grown(31);
    for (const std::string &key : keys)
      ASSERT_NE(zel_hash_lookup(&grown.t, key.c_str(), true, false), nullptr);
    const unsigned int size = zel_hash_size_for(c.count);
    EXPECT_EQ(size, grown.t.size);
    Table sized(size);
    for (const std::string &key : keys)
      ASSERT_NE(zel_hash_lookup(&sized.t, key.c_str(), true, false), nullptr);
    EXPECT_EQ(sized.t.size, size);
  }
}

// Entries made after a reservation lie one after the other in its room;
// past it they come from the arena as before, and every key is found.
TEST(ZelHash, ReservedEntriesComeFromOnePiece) {
  struct Case {
    const char *name;
    unsigned int reserved;
    int made;
  } const cases[] = {
      {"none reserved", 0, 5},
      {"fewer made than reserved", 8, 5},
      {"as many as reserved", 5, 5},
      {"more made than reserved, with growth", 4, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Table table;
    ASSERT_TRUE(zel_hash_reserve(&table.t, c.reserved));
    const std::vector<std::string> keys = make_keys(c.made, "sec");
    std::vector<zel_hash_entry *> made;
    for (const std::string &key : keys) {
      zel_hash_entry *const e = zel_hash_lookup(&table.t, key.c_str(), true, false);
      ASSERT_NE(e, nullptr);
      made.push_back(e);
    }
    const int in_room = std::min(c.made, static_cast<int>(c.reserved));
    for (int i = 1; i < in_room; ++i)
      EXPECT_EQ(reinterpret_cast<char *>(made[i]) - reinterpret_cast<char *>(made[i - 1]),
                static_cast<std::ptrdiff_t>(sizeof(zel_hash_entry)));
    EXPECT_EQ(table.t.count, static_cast<unsigned int>(c.made));
    for (int i = 0; i < c.made; ++i) {
      SCOPED_TRACE(keys[i]);
      EXPECT_EQ(zel_hash_lookup(&table.t, keys[i].c_str(), false, false), made[i]);
    }
  }
}

// A block of another size than an entry's never comes out of the room.
TEST(ZelHash, OtherSizesDoNotTakeTheRoom) {
  Table table;
  ASSERT_TRUE(zel_hash_reserve(&table.t, 2));
  void *const first = zel_hash_allocate(&table.t, sizeof(zel_hash_entry));
  void *const other = zel_hash_allocate(&table.t, 40);
  void *const second = zel_hash_allocate(&table.t, sizeof(zel_hash_entry));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(static_cast<char *>(second) - static_cast<char *>(first),
            static_cast<std::ptrdiff_t>(sizeof(zel_hash_entry)));
  EXPECT_EQ(table.t.entry_room_left, 0u);
  std::memset(other, 0xcd, 40);
}

TEST(ZelHash, AllocateComesFromTheTable) {
  Table table;
  void *const a = zel_hash_allocate(&table.t, 24);
  void *const b = zel_hash_allocate(&table.t, 24);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  std::memset(a, 0xab, 24);
}

}  // namespace
