#include "quill/hashtab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// An element whose hash the test chooses, so that probe sequences are known.
struct item {
  hashval_t hash;
  int id;
};

hashval_t item_hash(const void *p) { return static_cast<const item *>(p)->hash; }
int item_eq(const void *a, const void *b) {
  return static_cast<const item *>(a)->id == static_cast<const item *>(b)->id;
}

// Records the elements handed to the delete function, in call order.
std::vector<int> deleted_ids;
void item_del(void *p) { deleted_ids.push_back(static_cast<item *>(p)->id); }

struct table_deleter {
  void operator()(htab *t) const { htab_delete(t); }
};
using table_ptr = std::unique_ptr<htab, table_deleter>;

table_ptr make_table(std::size_t size, htab_del del = nullptr) {
  return table_ptr(htab_create(size, item_hash, item_eq, del));
}

void insert(htab *t, item *e) {
  void **const slot = htab_find_slot(t, e, INSERT);
  ASSERT_NE(slot, nullptr);
  *slot = e;
}

std::ptrdiff_t slot_index(const htab *t, const void *e) {
  for (std::size_t i = 0; i < t->size; ++i)
    if (t->entries[i] == e)
      return static_cast<std::ptrdiff_t>(i);
  return -1;
}

TEST(Hashtab, PrimeRowsGiveExactRemainders) {
  const hashval_t primes[] = {7,        13,        31,        61,         127,       251,
                              509,      1021,      2039,      4093,       8191,      16381,
                              32749,    65521,     131071,    262139,     524287,    1048573,
                              2097143,  4194301,   8388593,   16777213,   33554393,  67108859,
                              134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291u};
  // With t = (x * inv) >> 32, the quotient is (t + ((x - t) >> 1)) >> shift.
  auto remainder = [](hashval_t x, hashval_t d, hashval_t inv, hashval_t shift) {
    const hashval_t t = static_cast<hashval_t>((std::uint64_t{x} * inv) >> 32);
    return x - ((t + ((x - t) >> 1)) >> shift) * d;
  };
  std::mt19937 random(12345);
  for (unsigned row = 0; row < HTAB_PRIME_COUNT; ++row) {
    SCOPED_TRACE(row);
    const prime_ent &p = prime_tab[row];
    ASSERT_EQ(p.prime, primes[row]);
    EXPECT_EQ(p.shift, row + 2);
    std::vector<hashval_t> xs = {0, 1, 0xffffffffu, 0xfffffffeu, 0x80000000u, 0x7fffffffu};
    for (const hashval_t d : {p.prime, p.prime - 2})
      for (hashval_t k = 1; k < 4; ++k)
        for (const std::uint64_t m : {std::uint64_t{d} * k, std::uint64_t{0xffffffffu} / d * d})
          for (const std::uint64_t x : {m - 1, m, m + 1})
            if (x <= 0xffffffffu)
              xs.push_back(static_cast<hashval_t>(x));
    for (int i = 0; i < 20000; ++i)
      xs.push_back(static_cast<hashval_t>(random()));
    for (const hashval_t x : xs) {
      ASSERT_EQ(remainder(x, p.prime, p.inv, p.shift), x % p.prime) << x;
      ASSERT_EQ(remainder(x, p.prime - 2, p.inv_m2, p.shift), x % (p.prime - 2)) << x;
    }
  }
  EXPECT_EQ(prime_tab[0].inv, 0x24924925u);
  EXPECT_EQ(prime_tab[1].inv, 0x3b13b13cu);
}

TEST(Hashtab, RequestedSizesRoundUpToPrimes) {
  struct Case {
    const char *name;
    unsigned long requested;
    std::size_t size;
  } cases[] = {
      {"zero", 0, 7},         {"seven", 7, 7},         {"eight", 8, 13},
      {"sixty-one", 61, 61},  {"sixty-two", 62, 127},  {"largest", 4294967291ul, 4294967291ul},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prime_tab[higher_prime_index(c.requested)].prime, c.size);
    if (c.size < 1000) {
      table_ptr t = make_table(c.requested);
      EXPECT_EQ(htab_size(t.get()), c.size);
      EXPECT_EQ(htab_elements(t.get()), 0u);
      EXPECT_EQ(htab_collisions(t.get()), 0.0);
      htab *const tried = htab_try_create(c.requested, item_hash, item_eq, nullptr);
      ASSERT_NE(tried, nullptr);
      EXPECT_EQ(htab_size(tried), c.size);
      htab_delete(tried);
    }
  }
}

TEST(HashtabDeathTest, SizeAboveTheLastPrimeAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(higher_prime_index(4294967292ul), "Cannot find prime bigger than 4294967292\n");
}

TEST(Hashtab, DoubleHashingProbeSequence) {
  // In 7 slots the first probe is h mod 7 and the step 1 + h mod 5.
  struct Case {
    const char *name;
    hashval_t hash;
    std::ptrdiff_t slot;
    unsigned collisions;  // probe steps of this insertion
  } cases[] = {
      {"home slot", 0, 0, 0},
      {"step three", 7, 3, 1},
      {"step five", 14, 5, 1},
      {"two steps with wrap", 3, 4, 2},
      {"largest hash", 0xffffffffu, 6, 3},
  };
  std::vector<item> items;
  items.reserve(std::size(cases));
  table_ptr t = make_table(7);
  for (const Case &c : cases)
    items.push_back({c.hash, static_cast<int>(items.size())});
  unsigned collisions = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    insert(t.get(), &items[i]);
    collisions += c.collisions;
    EXPECT_EQ(slot_index(t.get(), &items[i]), c.slot);
    EXPECT_EQ(t->collisions, collisions);
    EXPECT_EQ(t->searches, i + 1);
  }
  EXPECT_EQ(htab_size(t.get()), 7u);
  EXPECT_DOUBLE_EQ(htab_collisions(t.get()), 7.0 / 5.0);
  for (item &e : items)
    EXPECT_EQ(htab_find(t.get(), &e), &e);
  item missing{21, 99};  // probes 0, 2: empty
  EXPECT_EQ(htab_find(t.get(), &missing), nullptr);
  EXPECT_EQ(htab_find_slot(t.get(), &missing, NO_INSERT), nullptr);
  EXPECT_EQ(htab_elements(t.get()), items.size());
}

TEST(Hashtab, InsertionExpandsAtThreeQuarters) {
  struct Case {
    const char *name;
    int held;
    bool key_present;
    std::size_t size_after;
  } cases[] = {
      {"five of seven stay", 5, false, 7},
      {"six of seven grow", 6, false, 13},
      {"six of seven grow for a present key", 6, true, 13},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<item> items(8);
    table_ptr t = make_table(0);
    for (int i = 0; i < 8; ++i)
      items[i] = {static_cast<hashval_t>(i * 1000003), i};
    for (int i = 0; i < c.held; ++i)
      insert(t.get(), &items[i]);
    ASSERT_EQ(htab_size(t.get()), 7u);
    item *const key = c.key_present ? &items[0] : &items[c.held];
    void **const slot = htab_find_slot(t.get(), key, INSERT);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(htab_size(t.get()), c.size_after);
    if (c.key_present) {
      EXPECT_EQ(*slot, key);
      EXPECT_EQ(htab_elements(t.get()), static_cast<std::size_t>(c.held));
    } else {
      EXPECT_EQ(*slot, nullptr);
      *slot = key;
      EXPECT_EQ(htab_elements(t.get()), static_cast<std::size_t>(c.held + 1));
    }
    for (int i = 0; i < c.held; ++i)
      EXPECT_EQ(htab_find(t.get(), &items[i]), &items[i]);
  }
}

TEST(Hashtab, RemovalLeavesAMarkerThatInsertionReuses) {
  deleted_ids.clear();
  item a{0, 1}, b{7, 2}, c{7, 3}, absent{14, 4};
  table_ptr t = make_table(7, item_del);
  insert(t.get(), &a);
  insert(t.get(), &b);  // slot 3, after passing a's slot 0
  ASSERT_EQ(slot_index(t.get(), &b), 3);

  htab_remove_elt(t.get(), &absent);
  EXPECT_TRUE(deleted_ids.empty());
  EXPECT_EQ(t->n_deleted, 0u);

  htab_remove_elt(t.get(), &a);
  EXPECT_EQ(deleted_ids, std::vector<int>{1});
  EXPECT_EQ(htab_elements(t.get()), 1u);
  EXPECT_EQ(t->n_elements, 2u);
  EXPECT_EQ(t->n_deleted, 1u);
  EXPECT_EQ(t->entries[0], HTAB_DELETED_ENTRY);
  // Lookups step over the marker.
  EXPECT_EQ(htab_find(t.get(), &b), &b);
  EXPECT_EQ(htab_find(t.get(), &a), nullptr);

  // c probes slot 0 (the marker), then 3 (b), then 6 (empty): the marker is
  // taken.
  void **const slot = htab_find_slot(t.get(), &c, INSERT);
  ASSERT_EQ(slot, &t->entries[0]);
  EXPECT_EQ(*slot, nullptr);
  *slot = &c;
  EXPECT_EQ(t->n_elements, 2u);
  EXPECT_EQ(t->n_deleted, 0u);
  EXPECT_EQ(htab_elements(t.get()), 2u);

  htab_clear_slot(t.get(), htab_find_slot(t.get(), &b, NO_INSERT));
  EXPECT_EQ(deleted_ids, (std::vector<int>{1, 2}));
  EXPECT_EQ(htab_elements(t.get()), 1u);
}

TEST(HashtabDeathTest, ClearSlotOutsideOrNotLiveAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  item a{0, 1};
  table_ptr t = make_table(7);
  insert(t.get(), &a);
  void *outside = &a;
  EXPECT_DEATH(htab_clear_slot(t.get(), &outside), "");
  EXPECT_DEATH(htab_clear_slot(t.get(), &t->entries[1]), "");
  htab_clear_slot(t.get(), &t->entries[0]);
  EXPECT_DEATH(htab_clear_slot(t.get(), &t->entries[0]), "");
}

struct visit_log {
  std::vector<int> ids;
  std::size_t stop_after;
  htab *clear_in;  // when set, each visited slot is cleared
};

int record_visit(void **slot, void *info) {
  auto *const log = static_cast<visit_log *>(info);
  log->ids.push_back(static_cast<item *>(*slot)->id);
  if (log->clear_in != nullptr)
    htab_clear_slot(log->clear_in, slot);
  return log->ids.size() < log->stop_after;
}

TEST(Hashtab, TraversalShrinksSparseTables) {
  struct Case {
    const char *name;
    int live;
    std::size_t size_after;
  } cases[] = {
      {"seven of sixty-one shrink", 7, 31},
      {"eight of sixty-one stay", 8, 61},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<item> items(static_cast<std::size_t>(c.live));
    table_ptr t = make_table(61);
    for (int i = 0; i < c.live; ++i) {
      items[i] = {static_cast<hashval_t>(i * 2654435761u), i};
      insert(t.get(), &items[i]);
    }
    visit_log log{{}, SIZE_MAX, nullptr};
    htab_traverse(t.get(), record_visit, &log);
    EXPECT_EQ(htab_size(t.get()), c.size_after);
    // Every element once, in array order.
    std::vector<int> in_array_order;
    for (std::size_t i = 0; i < t->size; ++i)
      if (t->entries[i] != nullptr)
        in_array_order.push_back(static_cast<item *>(t->entries[i])->id);
    EXPECT_EQ(log.ids, in_array_order);
    EXPECT_EQ(log.ids.size(), items.size());
  }
}

TEST(Hashtab, TraversalStopsAndMayClearSlots) {
  deleted_ids.clear();
  std::vector<item> items(10);
  table_ptr t = make_table(31, item_del);
  for (int i = 0; i < 10; ++i) {
    items[i] = {static_cast<hashval_t>(i * 7919), i};
    insert(t.get(), &items[i]);
  }
  visit_log stop{{}, 3, nullptr};
  htab_traverse_noresize(t.get(), record_visit, &stop);
  EXPECT_EQ(stop.ids.size(), 3u);

  visit_log clear{{}, SIZE_MAX, t.get()};
  htab_traverse_noresize(t.get(), record_visit, &clear);
  EXPECT_EQ(clear.ids.size(), 10u);
  EXPECT_EQ(deleted_ids, clear.ids);
  EXPECT_EQ(htab_elements(t.get()), 0u);
  EXPECT_EQ(htab_size(t.get()), 31u);
}

TEST(Hashtab, EmptyAndDeleteCallTheDeleteFunctionFromTheLastSlot) {
  for (const bool empty_first : {true, false}) {
    SCOPED_TRACE(empty_first ? "htab_empty" : "htab_delete");
    deleted_ids.clear();
    htab *const t = htab_create(13, item_hash, item_eq, item_del);
    std::vector<item> items(6);
    for (int i = 0; i < 6; ++i) {
      items[i] = {static_cast<hashval_t>(i * 5), i};
      insert(t, &items[i]);
    }
    htab_remove_elt(t, &items[2]);
    deleted_ids.clear();
    std::vector<int> want;
    for (std::size_t i = t->size; i-- > 0;)
      if (t->entries[i] != nullptr && t->entries[i] != HTAB_DELETED_ENTRY)
        want.push_back(static_cast<item *>(t->entries[i])->id);
    if (empty_first) {
      htab_empty(t);
      EXPECT_EQ(deleted_ids, want);
      EXPECT_EQ(htab_elements(t), 0u);
      EXPECT_EQ(t->n_deleted, 0u);
      EXPECT_EQ(htab_size(t), 13u);
      for (std::size_t i = 0; i < t->size; ++i)
        EXPECT_EQ(t->entries[i], nullptr);
      deleted_ids.clear();
      want.clear();
    }
    htab_delete(t);
    EXPECT_EQ(deleted_ids, want);
  }
}

TEST(Hashtab, EmptyGivesBackVeryLargeArrays) {
  struct Case {
    const char *name;
    std::size_t size, size_after;
  } cases[] = {
      {"262139 slots go back to 251", 262139, 251},
      {"131071 slots stay", 131071, 131071},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    item a{12345, 1};
    table_ptr t = make_table(c.size);
    ASSERT_EQ(htab_size(t.get()), c.size);
    insert(t.get(), &a);
    htab_empty(t.get());
    EXPECT_EQ(htab_size(t.get()), c.size_after);
    EXPECT_EQ(prime_tab[t->size_prime_index].prime, c.size_after);
    EXPECT_EQ(htab_find(t.get(), &a), nullptr);
    insert(t.get(), &a);
    EXPECT_EQ(htab_find(t.get(), &a), &a);
  }
}

// An allocator that fails from a chosen call on, and counts frees.
struct budget {
  int calls_left;
  int frees;
};

void *budget_alloc(void *arg, std::size_t count, std::size_t size) {
  auto *const b = static_cast<budget *>(arg);
  if (b->calls_left-- <= 0)
    return nullptr;
  return std::calloc(count, size);
}

void budget_free(void *arg, void *memory) {
  static_cast<budget *>(arg)->frees++;
  std::free(memory);
}

TEST(Hashtab, AllocationFailures) {
  // Creation: the record, then the array.
  for (int calls : {0, 1}) {
    SCOPED_TRACE(calls);
    budget b{calls, 0};
    EXPECT_EQ(htab_create_alloc_ex(7, item_hash, item_eq, nullptr, &b, budget_alloc, budget_free),
              nullptr);
    EXPECT_EQ(b.frees, calls);
  }

  // An insertion that needs a larger array fails and leaves the table whole.
  budget b{2, 0};
  htab *const t = htab_create_alloc_ex(7, item_hash, item_eq, nullptr, &b, budget_alloc, budget_free);
  ASSERT_NE(t, nullptr);
  std::vector<item> items(7);
  for (int i = 0; i < 6; ++i) {
    items[i] = {static_cast<hashval_t>(i), i};
    insert(t, &items[i]);
  }
  items[6] = {6, 6};
  EXPECT_EQ(htab_find_slot(t, &items[6], INSERT), nullptr);
  EXPECT_EQ(htab_size(t), 7u);
  EXPECT_EQ(htab_elements(t), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(htab_find(t, &items[i]), &items[i]);

  // With memory again the insertion grows the table.
  b.calls_left = 1;
  insert(t, &items[6]);
  EXPECT_EQ(htab_size(t), 13u);
  EXPECT_EQ(b.frees, 1);  // the old array
  htab_delete(t);
  EXPECT_EQ(b.frees, 3);
}

TEST(Hashtab, EmptyWithoutMemoryForAFreshArrayKeepsTheOldOne) {
  budget b{2, 0};
  htab *const t =
      htab_create_alloc_ex(200000, item_hash, item_eq, nullptr, &b, budget_alloc, budget_free);
  ASSERT_NE(t, nullptr);
  item a{77, 1};
  insert(t, &a);
  htab_empty(t);
  EXPECT_EQ(htab_size(t), 262139u);
  EXPECT_EQ(htab_elements(t), 0u);
  EXPECT_EQ(htab_find(t, &a), nullptr);
  insert(t, &a);
  EXPECT_EQ(htab_find(t, &a), &a);
  htab_delete(t);
  EXPECT_EQ(b.frees, 2);
}

// Records which allocation functions a table uses.
int plain_allocs, plain_frees;
void *counting_calloc(std::size_t count, std::size_t size) {
  ++plain_allocs;
  return std::calloc(count, size);
}
void counting_free(void *memory) {
  ++plain_frees;
  std::free(memory);
}

TEST(Hashtab, AllocationFunctionsAreTheOnesGiven) {
  plain_allocs = plain_frees = 0;
  htab *const t = htab_create_alloc(0, item_hash, item_eq, nullptr, counting_calloc, counting_free);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(plain_allocs, 2);
  std::vector<item> items(40);
  for (int i = 0; i < 40; ++i) {
    items[i] = {static_cast<hashval_t>(i * 31), i};
    insert(t, &items[i]);
  }
  const int grown = plain_allocs - 2;
  EXPECT_EQ(grown, 3);  // 7 -> 13 -> 31 -> 61
  EXPECT_EQ(plain_frees, grown);

  // Allocation with an argument takes over once set; the plain free function
  // still releases, as it is preferred whenever it is set.
  budget b{100, 0};
  htab_set_functions_ex(t, item_hash, item_eq, nullptr, &b, budget_alloc, budget_free);
  for (int i = 0; i < 40; ++i)
    htab_remove_elt(t, &items[i]);
  htab_traverse(t, record_visit, nullptr);  // shrinks; nothing left to visit
  EXPECT_EQ(htab_size(t), 7u);
  EXPECT_EQ(b.calls_left, 99);
  EXPECT_EQ(plain_allocs, 2 + grown);
  EXPECT_EQ(plain_frees, grown + 1);
  htab_delete(t);
  EXPECT_EQ(plain_frees, grown + 3);
  EXPECT_EQ(b.frees, 0);
}

TEST(Hashtab, StringKeysAgainstAReferenceSet) {
  auto hash = [](const void *p) { return htab_hash_string(p); };
  auto eq = [](const void *a, const void *b) {
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0 ? 1 : 0;
  };
  table_ptr t(htab_create(0, hash, eq, nullptr));
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i)
    keys.push_back("sym_" + std::to_string(i * 7 % 5000));
  std::set<std::string> reference;
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    const std::string &k = keys[random() % keys.size()];
    if (random() % 3 == 0) {
      htab_remove_elt(t.get(), k.c_str());
      reference.erase(k);
    } else {
      void **const slot = htab_find_slot(t.get(), k.c_str(), INSERT);
      ASSERT_NE(slot, nullptr);
      if (*slot == nullptr)
        *slot = const_cast<char *>(k.c_str());
      reference.insert(k);
    }
  }
  EXPECT_EQ(htab_elements(t.get()), reference.size());
  EXPECT_LT(t->n_elements * 4, t->size * 3 + 4);
  for (const std::string &k : keys)
    EXPECT_EQ(htab_find(t.get(), k.c_str()) != nullptr, reference.count(k) == 1) << k;
}

TEST(Hashtab, StringHash) {
  struct Case {
    const char *name, *text;
    hashval_t hash;
  } cases[] = {
      {"empty", "", 0},
      {"one byte", "a", 0xfffffff0u},
      {"two bytes", "ab", 0xfffffbc1u},
      {"word", "main", 0xffec89e9u},
      {"longer", "_start", 0x59ecb353u},
      {"bytes above 127 are unsigned", "\xff\x80", 0x2539u},
      {"three bytes", "abc", 0xfffee375u},
      {"eight bytes", "abcdefgh", 0xb4713564u},
      {"eleven bytes", "hello world", 0x13db68d7u},
      {"symbol", "_ZN6module123function_name_Ev", 0xb89601a8u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(htab_hash_string(c.text), c.hash);
  }
  // Against the byte-at-a-time definition, for every length up to 40.
  std::mt19937 random(99);
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text;
    hashval_t want = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned char ch = static_cast<unsigned char>(1 + random() % 255);
      text.push_back(static_cast<char>(ch));
      want = want * 67 + ch - 113;
    }
    EXPECT_EQ(htab_hash_string(text.c_str()), want) << length;
  }
}

TEST(Hashtab, IterativeHash) {
  struct Case {
    const char *name, *bytes;
    hashval_t initval, hash;
  } cases[] = {
      {"empty", "", 0, 0xbd49d10du},
      {"one byte", "a", 0, 0x29eec818u},
      {"initial value", "abc", 0x12345678u, 0x4648dccau},
      {"eleven bytes", "hello world", 0, 0x1aa919e6u},
      {"one block", "0123456789ab", 0, 0x92f31ad0u},
      {"block and one", "0123456789abc", 7, 0xab10fc71u},
      {"two blocks and a tail", "The quick brown fox jumps over", 0xdeadbeefu, 0xc6a0d90au},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = std::strlen(c.bytes);
    EXPECT_EQ(iterative_hash(c.bytes, n, c.initval), c.hash);
    // The same at every alignment.
    for (std::size_t offset = 1; offset < 8; ++offset) {
      std::vector<char> buffer(n + offset + 1);
      std::memcpy(buffer.data() + offset, c.bytes, n);
      EXPECT_EQ(iterative_hash(buffer.data() + offset, n, c.initval), c.hash) << offset;
    }
  }
}

TEST(Hashtab, PointerHashAndEquality) {
  struct Case {
    std::uintptr_t value;
    hashval_t hash;
  } cases[] = {
      {0, 0x07383ed5u},
      {0x1000, 0x3577b9c6u},
      {0x7fffdeadbeefu, 0xb1b7b3d0u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const void *const p = reinterpret_cast<const void *>(c.value);
    EXPECT_EQ(htab_hash_pointer(p), c.hash);
    EXPECT_NE(htab_eq_pointer(p, p), 0);
    EXPECT_EQ(htab_eq_pointer(p, reinterpret_cast<const void *>(c.value + 8)), 0);
  }
}

}  // namespace
