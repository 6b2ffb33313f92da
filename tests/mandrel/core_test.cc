// The pieces of mandrel that a link cannot show from the outside: the string
// pool's layout, the task queue's order, the ELF header recogniser, the
// descriptor pool and the symbol resolution table.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "mandrel/descriptors.h"
#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/stringpool.h"
#include "mandrel/symtab.h"
#include "mandrel/workqueue.h"
#include "vadeda/vadeda_file.h"

namespace {

using namespace mandrel;

// The options are published once for the whole program, as main does.
class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("core_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
    set_parameters_doing_static_link(true);
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

TEST(Stringpool, KeysPointersAndOffsets) {
  Stringpool pool;
  Stringpool::Key k1, k2, k3;
  const char *abc = pool.add("abc", true, &k1);
  const char *bc = pool.add("bc", true, &k2);
  std::string copy = "abc";
  EXPECT_EQ(pool.add(copy.c_str(), false, &k3), abc);
  EXPECT_EQ(k1, 1u);
  EXPECT_EQ(k2, 2u);
  EXPECT_EQ(k3, 1u);
  EXPECT_EQ(pool.find("bc", nullptr), bc);
  EXPECT_EQ(pool.find("zz", nullptr), nullptr);
  // Leading parts of one buffer, pooled without a copy: only their lengths
  // tell them apart, in the look-ups and in the table written.
  const char *text = "bcdef";
  Stringpool::Key k4, k5, k6;
  EXPECT_EQ(pool.add_with_length(text, 2, false, &k4), bc);
  EXPECT_EQ(pool.add_with_length(text, 3, false, &k5), text);
  EXPECT_EQ(pool.add_with_length(text, 1, false, &k6), text);
  EXPECT_EQ(k4, 2u);
  EXPECT_EQ(k5, 3u);
  EXPECT_EQ(k6, 4u);
  EXPECT_EQ(pool.find_with_length("bcd", 3, nullptr), text);
  EXPECT_EQ(pool.find_with_length("bcde", 4, nullptr), nullptr);
  pool.set_string_offsets();
  std::vector<char> table(pool.get_strtab_size(), 'x');
  pool.write_to_buffer(reinterpret_cast<unsigned char *>(table.data()), table.size());
  EXPECT_EQ(std::string(table.data(), table.size()), std::string("\0abc\0bc\0bcd\0b\0", 14));
}

TEST(Stringpool, TablesWithAndWithoutSharing) {
  struct Case {
    const char *name;
    bool optimize;
    uint64_t align;
    std::vector<std::string> strings;
    std::vector<off_t> offsets;
    size_t size;
  };
  const Case cases[] = {
      {"in order of addition", false, 1, {"abc", "bc"}, {1, 5}, 8},
      {"tails shared", true, 1, {"abc", "bc", "xbc"}, {5, 6, 1}, 9},
      {"empty string takes offset 0", false, 1, {""}, {0}, 1},
      {"aligned tails share only by even differences", true, 2, {"abc", "c"}, {2, 4}, 6},
      {"an odd difference is not shared", true, 2, {"abc", "bc"}, {2, 6}, 9},
      // Placed from the last character backwards, bytes as signed values,
      // greater first: names that agree in more than their last eight
      // bytes, and bytes of 0x80 and above after ASCII.
      {"long shared tails and high bytes", true, 1,
       {".rela.text.function_one", ".text.function_one", "Xtext.function_one", "\x80", "a\x80",
        "b"},
       {20, 25, 1, 47, 46, 44}, 49},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stringpool pool(c.align);
    if (c.optimize) pool.set_optimize();
    for (const std::string &s : c.strings) pool.add(s.c_str(), true, nullptr);
    pool.set_string_offsets();
    pool.set_string_offsets();
    ASSERT_EQ(pool.get_strtab_size(), c.size);
    std::vector<unsigned char> table(c.size, 0xee);
    pool.write_to_buffer(table.data(), table.size());
    for (size_t i = 0; i < c.strings.size(); ++i) {
      const off_t off = pool.get_offset(c.strings[i].c_str());
      EXPECT_EQ(off, c.offsets[i]) << c.strings[i];
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(table.data()) + off), c.strings[i]);
    }
    EXPECT_EQ(table[0], 0);
  }
}

// Room taken ahead, lazily or with the pages present (for strings known to
// come), on an empty pool or on one that holds strings already: every
// string keeps its key and is found again, and the table grows past it.
TEST(Stringpool, ReservedRoomKeepsWhatThePoolHolds) {
  struct Case {
    const char *name;
    unsigned int before;  // strings added before the reserve
    unsigned int room;
    bool filling;
  };
  const Case cases[] = {
      {"lazy room on an empty pool", 0, 40000, false},
      {"room to fill on an empty pool", 0, 40000, true},
      {"room to fill on a pool already holding strings", 3000, 40000, true},
      {"room to fill smaller than the table", 3000, 10, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stringpool pool;
    pool.reserve(20000);  // a first, lazy table, as a symbol table's is
    std::vector<std::string> names;
    for (unsigned int i = 0; i < c.before + 50000; ++i) names.push_back("name" + std::to_string(i));
    std::vector<Stringpool::Key> keys(names.size());
    for (unsigned int i = 0; i < c.before; ++i) pool.add(names[i].c_str(), true, &keys[i]);
    pool.reserve(c.room, c.filling);
    for (size_t i = c.before; i < names.size(); ++i) pool.add(names[i].c_str(), true, &keys[i]);
    ASSERT_EQ(pool.count(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      Stringpool::Key k = 0;
      ASSERT_NE(pool.find(names[i].c_str(), &k), nullptr) << names[i];
      EXPECT_EQ(k, keys[i]) << names[i];
      EXPECT_EQ(k, i + 1) << names[i];
    }
  }
}

// Strings of one hash fill one run of the pool's table, which a probe for
// any of them (or for a string the pool lacks) walks to its end; starting
// near the table's last slot, the run goes on at its first.  "Ab" and "BA"
// have one times-33 hash, so every string of n such pairs has that of the
// others of its length.
TEST(Stringpool, StringsOfOneHashInARunAcrossTheTablesEnd) {
  auto of_pairs = [](const std::string &prefix, unsigned int n, unsigned int bits) {
    std::string s = prefix;
    for (unsigned int j = 0; j < n; ++j) s += (bits >> j & 1) != 0 ? "BA" : "Ab";
    return s;
  };
  // Where the run starts in every table up to 1024 slots: at the first
  // slot, four slots before the end, three before it.
  for (const unsigned int home : {0u, 1020u, 1021u}) {
    for (const unsigned int n : {2u, 4u, 7u}) {
      SCOPED_TRACE(std::to_string(home) + " " + std::to_string(n));
      std::string prefix;
      for (unsigned int i = 0; prefix.empty(); ++i) {
        const std::string s = of_pairs("p" + std::to_string(i), n, 0);
        if ((Stringpool::string_hash(s.data(), s.size()) & 1023) == home)
          prefix = "p" + std::to_string(i);
      }
      std::vector<std::string> names;
      for (unsigned int bits = 0; bits < (1u << n); ++bits)
        names.push_back(of_pairs(prefix, n, bits));
      const uint64_t hash = Stringpool::string_hash(names[0].data(), names[0].size());
      for (const std::string &name : names)
        ASSERT_EQ(Stringpool::string_hash(name.data(), name.size()), hash) << name;
      Stringpool pool;
      std::vector<Stringpool::Key> keys(names.size());
      // The even ones first: the odd ones, of the same hash, are not found.
      for (size_t i = 0; i < names.size(); i += 2) pool.add(names[i].c_str(), true, &keys[i]);
      for (size_t i = 1; i < names.size(); i += 2) {
        Stringpool::Key k = 0;
        EXPECT_EQ(pool.find(names[i].c_str(), &k), nullptr) << names[i];
      }
      for (size_t i = 1; i < names.size(); i += 2) pool.add(names[i].c_str(), true, &keys[i]);
      ASSERT_EQ(pool.count(), names.size());
      for (size_t i = 0; i < names.size(); ++i) {
        Stringpool::Key k = 0;
        const char *found = pool.find(names[i].c_str(), &k);
        ASSERT_NE(found, nullptr) << names[i];
        EXPECT_EQ(std::string(found), names[i]);
        EXPECT_EQ(k, keys[i]) << names[i];
        Stringpool::Key again = 0;
        pool.add(names[i].c_str(), true, &again);
        EXPECT_EQ(again, keys[i]) << names[i];
      }
      // A shorter string of the same pairs is another hash and another key.
      Stringpool::Key shorter = 0;
      pool.add(of_pairs(prefix, n - 1, 0).c_str(), true, &shorter);
      EXPECT_EQ(shorter, names.size() + 1);
    }
  }
}

TEST(Stringpool, LongStringsAndSixteenBitCharacters) {
  Stringpool pool;
  const std::string s999(999, 'a'), s1000(1000, 'b');
  const char *p999 = pool.add(s999.c_str(), true, nullptr);
  const char *p1000 = pool.add(s1000.c_str(), true, nullptr);
  // Pooled strings never move, whatever is added later.
  for (int i = 0; i < 5000; ++i) pool.add(std::to_string(i).c_str(), true, nullptr);
  EXPECT_EQ(std::string(p999), s999);
  EXPECT_EQ(std::string(p1000), s1000);

  Stringpool_template<uint16_t> wide;
  wide.set_no_zero_null();
  wide.set_optimize();
  const uint16_t ab[] = {'a', 'b', 0};
  const uint16_t empty[] = {0};
  wide.add(ab, true, nullptr);
  wide.add(empty, true, nullptr);
  wide.set_string_offsets();
  EXPECT_EQ(wide.get_offset(ab), 0);
  EXPECT_EQ(wide.get_offset(empty), 4);
  EXPECT_EQ(wide.get_strtab_size(), 6u);
}

// A pool that follows a table laid out before (an update's, following its
// base's) gives every string the key and the place that a pool of its own
// gives it, whether the strings come in the table's order or are strings it
// has again (then it stays the table's prefix) or depart from it.  "@n" is a
// pointer to the table's n-th string, "@n+k" k characters into it; other
// strings come from elsewhere.
TEST(Stringpool, FollowingATableLaysOutAsAPoolOfItsOwn) {
  struct Case {
    const char *name;
    std::vector<std::string> base;
    std::vector<std::string> adds;
    std::vector<std::string> finds;  // looked up after the layout
    bool still_following;
    size_t before = 0;  // adds made before the pool follows the table
  };
  const Case cases[] = {
      {"the table's strings in its order", {"abc", "bc", "x"}, {"@0", "@1", "@2"}, {"@1"}, true},
      {"the same bytes from elsewhere", {"abc", "bc", "x"}, {"abc", "bc", "x"}, {"bc"}, true},
      {"strings again, from the table and from elsewhere",
       {"abc", "bc", "x"},
       {"@0", "bc", "@0", "bc", "@1", "@2", "@0"},
       {"@0", "bc"},
       true},
      {"a prefix of the table", {"abc", "bc", "x"}, {"@0", "@1"}, {"@0"}, true},
      {"the empty string among them", {"abc", "", "bc"}, {"@0", "", "@2", "", "@0"}, {""}, true},
      {"a new string after the table's", {"abc", "bc"}, {"@0", "@1", "new"}, {"@1", "new"}, false},
      {"a new string among them, as long as the table's next",
       {"abc", "bc", "x"},
       {"@0", "zz", "@1"},
       {"@0", "zz"},
       false},
      {"a new string that the table's next begins with", {"abc", "bcd"}, {"@0", "bc"}, {"bc"},
       false},
      {"the table's strings out of order", {"abc", "bc", "x"}, {"@1", "@0", "@2"}, {"@0"}, false},
      {"copies of strings taken before, among the table's next ones",
       {"abc", "bc", "x", "yz"},
       {"@0", "@1", "abc", "x", "bc", "@3", "abc"},
       {"x", "@2"},
       true},
      {"a copy of a string taken from the table before",
       {"abc", "bc"},
       {"@0", "@1", "abc"},
       {"abc"},
       true},
      {"a pointer into the middle of a string", {"abc", "bc"}, {"@0", "@0+1"}, {"@0+1"}, false},
      {"a pointer into the middle of a string taken again before, 16 characters on",
       {"abcdefghijklmnopqrstuvwxyz", "bc"},
       {"@0", "@1", "@0", "@0+16"},
       {"@0+16"},
       false},
      {"a look-up where no string of the pool starts", {"abc", "bc"}, {"@0", "@1"}, {"@0+1"},
       true},
      {"a look-up by the bytes of a string taken from the table",
       {"abc", "bc"},
       {"@0", "@1"},
       {"abc"},
       true},
      {"strings held before that the table starts with",
       {"line", "abc", "bc"},
       {"line", "@1", "line", "@2"},
       {"line", "@1"},
       true,
       1},
      {"strings held before that the table does not start with",
       {"abc", "bc"},
       {"zz", "@0", "@1"},
       {"@0"},
       false,
       1},
  };
  // add_lasting (which places the table's next string itself) and
  // add_lasting_while_following (a run of them at once, the rest then added
  // one by one) must agree with add wherever the pool stands.
  enum class Mode { add, lasting, run };
  for (const Mode mode : {Mode::add, Mode::lasting, Mode::run}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(mode == Mode::add ? "add" : mode == Mode::lasting ? "add_lasting" : "run");
      Stringpool base;
      for (const std::string &s : c.base) base.add(s.c_str(), true, nullptr);
      base.set_string_offsets();
      std::vector<char> table(base.get_strtab_size());
      base.write_to_buffer(reinterpret_cast<unsigned char *>(table.data()), table.size());
      // The strings as the following pool is given them, and their bytes for
      // a pool of its own.
      std::vector<std::string> elsewhere;
      elsewhere.reserve(2 * c.adds.size() + c.finds.size());
      auto pointer = [&](const std::string &spec) -> const char * {
        if (spec.empty() || spec[0] != '@') return elsewhere.emplace_back(spec).c_str();
        const size_t plus = spec.find('+');
        const size_t n = std::stoul(spec.substr(1, plus));
        const size_t k = plus == std::string::npos ? 0 : std::stoul(spec.substr(plus + 1));
        return table.data() + base.get_offset(c.base[n].c_str()) + k;
      };
      Stringpool following, own;
      std::vector<Stringpool::Key> keys;
      size_t placed = 0;  // by the run, from c.before
      for (size_t i = 0; i <= c.adds.size(); ++i) {
        if (i == c.before) {
          following.follow(table.data(), table.size(), 4096);
          following.reserve(1000, true);
          if (c.before == 0) ASSERT_TRUE(following.is_following());
          if (mode == Mode::run) {
            std::vector<const char *> run;
            for (size_t k = c.before; k < c.adds.size(); ++k) run.push_back(pointer(c.adds[k]));
            placed = following.add_lasting_while_following(
                run.size(), [&](size_t k) { return run[k]; });
            EXPECT_EQ(placed == run.size(), c.still_following);
          }
        }
        if (i == c.adds.size()) break;
        const std::string &spec = c.adds[i];
        const char *s = pointer(spec);
        Stringpool::Key kf = 0, ko = 0;
        // What the run placed is looked up; the string it departed at is
        // added again (the same key), as the update reports its sections.
        const char *pf = mode == Mode::run && i >= c.before && i < c.before + placed
                             ? following.find(s, &kf)
                         : mode == Mode::add ? following.add(s, false, &kf)
                                             : following.add_lasting(s, &kf);
        own.add(std::string(s).c_str(), true, &ko);
        EXPECT_EQ(kf, ko) << spec;
        EXPECT_EQ(std::string(pf), std::string(s)) << spec;
        keys.push_back(kf);
      }
      following.set_string_offsets();
      own.set_string_offsets();
      ASSERT_EQ(following.get_strtab_size(), own.get_strtab_size());
      for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(following.get_offset_from_key(keys[i]), own.get_offset_from_key(keys[i]))
            << c.adds[i];
      for (const std::string &spec : c.finds) {
        const char *s = pointer(spec);
        EXPECT_EQ(following.get_offset(s), own.get_offset(std::string(s).c_str())) << spec;
      }
      EXPECT_EQ(following.is_following(), c.still_following);
      if (c.still_following) EXPECT_EQ(following.followed_file_offset(), 4096);
      std::vector<unsigned char> a(own.get_strtab_size(), 0xee), b(a.size(), 0xdd);
      following.write_to_buffer(a.data(), a.size());
      own.write_to_buffer(b.data(), b.size());
      EXPECT_EQ(a, b);
    }
  }
  // A table the pool would not have laid out so is not followed.
  const char tails[] = "\0abc\0";
  Stringpool sharing;
  sharing.set_optimize();
  sharing.follow(tails, sizeof tails - 1, 0);
  EXPECT_FALSE(sharing.is_following());
  const char unterminated[] = {'\0', 'a', 'b'};
  Stringpool plain;
  plain.follow(unterminated, sizeof unterminated, 0);
  EXPECT_FALSE(plain.is_following());
}

// A pool that followed a table laid out as a pool of its own: the same
// size, the same offset for every step-th key, the same bytes.
void expect_same_layout(Stringpool *following, Stringpool *own,
                        const std::vector<Stringpool::Key> &keys, size_t step = 1) {
  following->set_string_offsets();
  own->set_string_offsets();
  ASSERT_EQ(following->get_strtab_size(), own->get_strtab_size());
  for (size_t i = 0; i < keys.size(); i += step)
    EXPECT_EQ(following->get_offset_from_key(keys[i]), own->get_offset_from_key(keys[i])) << i;
  std::vector<unsigned char> a(own->get_strtab_size(), 0xee), b(a.size(), 0xdd);
  following->write_to_buffer(a.data(), a.size());
  own->write_to_buffer(b.data(), b.size());
  EXPECT_EQ(a, b);
}

// A followed table longer than a chunk of keys, taken from its first string
// in runs and then by add_lasting, with room reserved for none, some or all
// of them: the keys, offsets and bytes are those of a pool of its own.
TEST(Stringpool, FollowingATableAcrossChunksOfKeys) {
  const size_t n = 20000;
  Stringpool base;
  std::vector<std::string> strings;
  for (size_t i = 0; i < n; ++i) strings.push_back("sym_" + std::to_string(i * 7919));
  for (const std::string &s : strings) base.add(s.c_str(), true, nullptr);
  base.set_string_offsets();
  std::vector<char> table(base.get_strtab_size());
  base.write_to_buffer(reinterpret_cast<unsigned char *>(table.data()), table.size());
  for (const unsigned int reserved : {0u, 5000u, 20000u}) {
    SCOPED_TRACE(reserved);
    Stringpool following, own;
    following.follow(table.data(), table.size(), 0);
    ASSERT_TRUE(following.is_following());
    if (reserved != 0) following.reserve(reserved, true);
    std::vector<Stringpool::Key> keys;
    // The first strings in runs (the pool's own loop, 777 at a time, one
    // stopped short by a null name), the rest one by one.
    auto in_table = [&](size_t i) { return table.data() + base.get_offset(strings[i].c_str()); };
    const size_t by_runs = reserved == 5000 ? n : n / 2;
    for (size_t first = 0; first < by_runs;) {
      const size_t len = std::min<size_t>(777, by_runs - first), stop = len / 2;
      const bool stopped = first == 0;
      const size_t placed = following.add_lasting_while_following(len, [&](size_t k) {
        return stopped && k == stop ? nullptr : in_table(first + k);
      });
      ASSERT_EQ(placed, stopped ? stop : len);
      first += placed;
    }
    for (size_t i = 0; i < n; ++i) {
      Stringpool::Key kf = 0, ko = 0;
      const std::string &s = strings[i];
      if (i < by_runs)
        EXPECT_EQ(following.find(in_table(i), &kf), in_table(i));
      else
        EXPECT_EQ(following.add_lasting(in_table(i), &kf), in_table(i));
      own.add(s.c_str(), true, &ko);
      ASSERT_EQ(kf, ko) << s;
      keys.push_back(kf);
    }
    EXPECT_TRUE(following.is_following());
    expect_same_layout(&following, &own, keys, 997);
  }
}

// A followed table's strings taken in runs are measured by the table's
// nulls, a window of 64 characters at a time, from wherever the run starts:
// strings shorter and longer than a window and ending at its edges, a table
// ending at a window's end or inside one, in runs of one, a few or all,
// then all of them again.  The table lies in a buffer of its own size, so
// that a read past its end is caught by the checked builds.  Each run
// places all its strings, with the keys, offsets and bytes of a pool of
// its own.
TEST(Stringpool, RunsOfAFollowedTableMeasureEveryString) {
  struct Case {
    const char *name;
    std::vector<size_t> lengths;  // of the table's strings, in order
  };
  const Case cases[] = {
      {"strings shorter than a window", {1, 2, 3, 5, 8, 12, 13, 15, 16, 17, 20, 31, 33}},
      {"strings about a window long", {62, 63, 64, 65, 66, 127, 128, 129, 1}},
      {"strings longer than two windows", {1, 200, 1, 130, 7}},
      {"a table that ends at a window's end (128 bytes)", {62, 63}},
      {"a table that ends inside a window (33 bytes)", {10, 20}},
      {"one string", {40}},
      {"forty strings", std::vector<size_t>(40, 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each string of its own letter, so that none is another's tail.
    std::vector<std::string> strings;
    for (size_t i = 0; i < c.lengths.size(); ++i)
      strings.push_back(std::string(c.lengths[i], static_cast<char>('a' + i)));
    Stringpool base;
    for (const std::string &s : strings) base.add(s.c_str(), true, nullptr);
    base.set_string_offsets();
    const size_t size = base.get_strtab_size();
    for (const size_t run : {size_t{1}, size_t{2}, size_t{3}, strings.size()}) {
      SCOPED_TRACE(run);
      std::unique_ptr<char[]> table(new char[size]);
      base.write_to_buffer(reinterpret_cast<unsigned char *>(table.get()), size);
      Stringpool following, own;
      following.follow(table.get(), size, 0);
      ASSERT_TRUE(following.is_following());
      auto in_table = [&](size_t i) { return table.get() + base.get_offset(strings[i].c_str()); };
      for (size_t first = 0; first < strings.size(); first += run) {
        const size_t len = std::min(run, strings.size() - first);
        EXPECT_EQ(following.add_lasting_while_following(
                      len, [&](size_t k) { return in_table(first + k); }),
                  len);
      }
      // Every string again, twice over from the last (the pool has each):
      // nothing changes.
      const size_t n = strings.size();
      EXPECT_EQ(following.add_lasting_while_following(
                    2 * n, [&](size_t k) { return in_table(n - 1 - k % n); }),
                2 * n);
      std::vector<Stringpool::Key> keys;
      for (size_t i = 0; i < strings.size(); ++i) {
        Stringpool::Key kf = 0, ko = 0;
        EXPECT_EQ(following.find(in_table(i), &kf), in_table(i));
        own.add(strings[i].c_str(), true, &ko);
        EXPECT_EQ(kf, ko) << i;
        keys.push_back(kf);
      }
      EXPECT_TRUE(following.is_following());
      expect_same_layout(&following, &own, keys);
    }
  }
}

// A task that records its name when it runs, optionally waiting on one
// token and releasing another.
class Recording_task : public Task {
 public:
  Recording_task(std::vector<std::string> *log, const char *name, Task_token *wait,
                 Task_token *release)
      : log_(log), name_(name), wait_(wait), release_(release) {}
  Task_token *is_runnable() override {
    return wait_ != nullptr && wait_->is_blocked() ? wait_ : nullptr;
  }
  void locks(Task_locker *tl) override {
    if (release_ != nullptr) tl->add(this, release_);
  }
  void run(Workqueue *) override { log_->push_back(name_); }
  std::string get_name() const override { return name_; }

 private:
  std::vector<std::string> *log_;
  const char *name_;
  Task_token *wait_;
  Task_token *release_;
};

TEST(Workqueue, SoonNextAndOrdinaryOrder) {
  std::vector<std::string> log;
  Workqueue wq(parameters->options());
  wq.queue(new Recording_task(&log, "ordinary", nullptr, nullptr));
  wq.queue_soon(new Recording_task(&log, "soon", nullptr, nullptr));
  wq.queue_next(new Recording_task(&log, "next", nullptr, nullptr));
  wq.process(0);
  EXPECT_EQ(log, (std::vector<std::string>{"next", "soon", "ordinary"}));
  wq.process(0);  // an empty queue returns at once
}

TEST(Workqueue, AChainRunsInChainOrderWhateverTheQueueOrder) {
  std::vector<std::string> log;
  Workqueue wq(parameters->options());
  Task_token t1(true), t2(true), t3(true);
  t1.add_blocker();
  t2.add_blocker();
  t3.add_blocker();
  wq.queue(new Recording_task(&log, "third", &t2, &t3));
  wq.queue(new Recording_task(&log, "second", &t1, &t2));
  wq.queue(new Recording_task(&log, "first", nullptr, &t1));
  wq.queue(new Recording_task(&log, "last", &t3, nullptr));
  wq.process(0);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third", "last"}));
}

TEST(Workqueue, ATaskWaitingForeverIsAnInternalError) {
  EXPECT_EXIT(
      {
        Workqueue wq(parameters->options());
        Task_token never(true);
        never.add_blocker();
        std::vector<std::string> log;
        wq.queue(new Recording_task(&log, "stuck", &never, nullptr));
        wq.process(0);
      },
      ::testing::ExitedWithCode(1), "internal error in find_runnable_or_wait");
}

TEST(ElfRecognizer, HeaderChecksInOrder) {
  struct Case {
    const char *name;
    std::vector<unsigned char> header;
    int size;  // bytes offered
    bool valid;
    const char *message;
    int elf_size;
  };
  auto ident = [](int cls, int data, int version) {
    std::vector<unsigned char> h(64, 0);
    h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F';
    h[4] = cls, h[5] = data, h[6] = version;
    return h;
  };
  const Case cases[] = {
      {"fewer than 16 bytes", ident(1, 1, 1), 15, false, "ELF file too short", 0},
      {"16 bytes of a 32-bit header", ident(1, 1, 1), 16, false, "ELF file too short", 0},
      {"52 bytes", ident(1, 1, 1), 52, true, "", 32},
      {"64-bit needs 64", ident(2, 1, 1), 63, false, "ELF file too short", 0},
      {"version 0", ident(1, 1, 0), 64, false, "invalid ELF version 0", 0},
      {"version before class", ident(3, 1, 2), 64, false, "unsupported ELF version 2", 0},
      {"class 0", ident(0, 1, 1), 64, false, "invalid ELF class 0", 0},
      {"class 3", ident(3, 1, 1), 64, false, "unsupported ELF class 3", 0},
      {"data 0", ident(1, 0, 1), 64, false, "invalid ELF data encoding", 0},
      {"data 3", ident(1, 3, 1), 64, false, "unsupported ELF data encoding 3", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int size = 0;
    bool big = false;
    std::string error;
    EXPECT_EQ(vadeda::Elf_recognizer::is_valid_header(c.header.data(), c.size, &size, &big, &error),
              c.valid);
    EXPECT_EQ(error, c.message);
    if (c.valid) EXPECT_EQ(size, c.elf_size);
  }
  const unsigned char magic[] = {0x7f, 'E', 'L', 'F'};
  EXPECT_TRUE(vadeda::Elf_recognizer::is_elf_file(magic, 4));
  EXPECT_FALSE(vadeda::Elf_recognizer::is_elf_file(magic, 3));
}

TEST(ElfStrtab, AnUnterminatedTailIsNeverHandedOut) {
  const unsigned char table[] = {'\0', 'a', 'b', '\0', 'c', 'd'};
  vadeda::Elf_strtab strtab(table, sizeof table);
  const char *s;
  ASSERT_TRUE(strtab.get_c_string(1, &s));
  EXPECT_STREQ(s, "ab");
  EXPECT_FALSE(strtab.get_c_string(4, &s));
  EXPECT_FALSE(strtab.get_c_string(100, &s));
}

// Needed-version records, little-endian: what each walk reports, in
// order, and the first record it cannot read.
TEST(ElfVerneed, WalksEachFilesVersionsAndNamesTheFirstBadRecord) {
  auto put16 = [](std::vector<unsigned char> &v, size_t at, unsigned x) {
    v[at] = static_cast<unsigned char>(x);
    v[at + 1] = static_cast<unsigned char>(x >> 8);
  };
  auto put32 = [&](std::vector<unsigned char> &v, size_t at, unsigned x) {
    put16(v, at, x & 0xffff);
    put16(v, at + 2, x >> 16);
  };
  // Two files: the first needs versions 2 and 3, the second version 4.
  auto table = [&] {
    std::vector<unsigned char> v(80, 0);
    put16(v, 0, 1), put16(v, 2, 2), put32(v, 4, 10), put32(v, 8, 16), put32(v, 12, 48);
    put16(v, 16 + 6, 2), put32(v, 16 + 8, 20), put32(v, 16 + 12, 16);
    put16(v, 32 + 6, 3), put32(v, 32 + 8, 30), put32(v, 32 + 12, 0);
    put16(v, 48, 1), put16(v, 50, 1), put32(v, 52, 11), put32(v, 56, 16), put32(v, 60, 0);
    put16(v, 64 + 6, 4), put32(v, 64 + 8, 40), put32(v, 64 + 12, 0);
    return v;
  };
  const struct {
    const char *name;
    size_t at;  // a word changed, or none past the table
    unsigned value;  // its value, or past the table the length kept (0: all)
    bool wide;
    unsigned count;
    const char *seen;
    const char *error;
  } cases[] = {
      {"whole", 100, 0, false, 2, "10:2:20 10:3:30 11:4:40 ", ""},
      {"the count stops it", 100, 0, false, 1, "10:2:20 10:3:30 ", ""},
      {"another version", 48, 2, false, 2, "10:2:20 10:3:30 ", "unexpected verneed version 2"},
      {"an aux past the end", 8, 80, true, 2, "", "verneed vn_aux field out of range: 80"},
      {"a version's next past the end", 16 + 12, 70, true, 2, "10:2:20 ",
       "verneed vna_next field out of range: 70"},
      {"a file's next of 0", 12, 0, true, 2, "10:2:20 10:3:30 ",
       "verneed vn_next field out of range: 0"},
      {"a table cut in a version", 100, 72, false, 2, "10:2:20 10:3:30 ",
       "vernaux record 0 runs past the end of the section"},
      {"a table cut in a file", 100, 60, false, 2, "10:2:20 10:3:30 ",
       "verneed record 1 runs past the end of the section"},
      {"more files than fit", 100, 0, false, 3, "10:2:20 10:3:30 11:4:40 ",
       "verneed vn_next field out of range: 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> v = table();
    if (c.at < v.size() && c.wide)
      put32(v, c.at, c.value);
    else if (c.at < v.size())
      put16(v, c.at, c.value);
    // Past the table, the value is the length the walk is given.
    if (c.at >= v.size() && c.value != 0) v.resize(c.value);
    std::string seen;
    const std::string error = vadeda::walk_verneed<false>(
        v.data(), v.size(), c.count, [&](uint32_t file, unsigned index, uint32_t name) {
          seen += std::to_string(file) + ":" + std::to_string(index) + ":" + std::to_string(name) +
                  " ";
          return std::string();
        });
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(error, c.error);
  }
  // What the visitor says stops the walk.
  std::vector<unsigned char> v = table();
  int calls = 0;
  EXPECT_EQ(vadeda::walk_verneed<false>(v.data(), v.size(), 2,
                                        [&](uint32_t, unsigned, uint32_t) {
                                          ++calls;
                                          return std::string("bad name");
                                        }),
            "bad name");
  EXPECT_EQ(calls, 1);
}

// A file accessor over a buffer that records the messages of the reader.
struct Buffer_file {
  struct View {
    explicit View(const unsigned char *p) : p_(p) {}
    const unsigned char *data() const { return p_; }
    const unsigned char *p_;
  };
  struct Location {
    Location(off_t o, off_t s) : file_offset(o), data_size(s) {}
    off_t file_offset, data_size;
  };
  std::vector<unsigned char> bytes;
  std::vector<std::string> errors;
  View view(off_t off, size_t size) {
    EXPECT_LE(static_cast<size_t>(off) + size, bytes.size());
    return View(bytes.data() + off);
  }
  void error(const char *format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    errors.push_back(buf);
  }
};

TEST(ElfFile, BadIndexesAndNamesAreReportedWithoutReadingBeyond) {
  // A 64-bit header, two section headers (null and the name table) and the
  // names "\0.shstrtab" with no terminator at the end.
  Buffer_file f;
  f.bytes.assign(64 + 2 * 64 + 10, 0);
  unsigned char *h = f.bytes.data();
  h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = 2, h[5] = 1, h[6] = 1;
  h[52] = 64;  // e_ehsize
  h[40] = 64;  // e_shoff
  h[58] = 64;  // e_shentsize
  h[60] = 2;   // e_shnum
  h[62] = 1;   // e_shstrndx
  unsigned char *names_hdr = h + 64 + 64;
  names_hdr[0] = 1;   // sh_name
  names_hdr[4] = 3;   // SHT_STRTAB
  names_hdr[24] = 192;  // sh_offset
  names_hdr[32] = 10;   // sh_size
  std::memcpy(h + 192, "\0.shstrtab", 10);
  vadeda::Elf_file<64, false, Buffer_file> elf(&f);
  EXPECT_EQ(elf.shnum(), 2u);
  EXPECT_EQ(elf.section_type(1), 3u);
  EXPECT_EQ(elf.section_type(5), 0u);
  EXPECT_EQ(elf.section_name(1), "");  // no terminator
  EXPECT_EQ(elf.section_name(7), "");
  ASSERT_EQ(f.errors.size(), 3u);
  EXPECT_EQ(f.errors[0], "section_type: bad shndx 5 >= 2");
  EXPECT_EQ(f.errors[1], "missing null terminator for name of section 1");
  EXPECT_EQ(f.errors[2], "section_name: bad shndx 7 >= 2");
  // Each accessor names itself.
  f.errors.clear();
  EXPECT_EQ(elf.section_contents(2).data_size, 0);
  EXPECT_EQ(elf.section_size(3), 0u);
  EXPECT_EQ(f.errors, (std::vector<std::string>{"section_contents: bad shndx 2 >= 2",
                                                "section_size: bad shndx 3 >= 2"}));
  // A name offset past the table gives the empty name too.
  names_hdr[0] = 50;
  f.errors.clear();
  EXPECT_EQ(elf.section_name(1), "");
  EXPECT_EQ(f.errors, std::vector<std::string>{"bad section name offset for section 1: 50"});
  // The header offset of a large index is not cut to 32 bits.
  EXPECT_EQ(elf.section_header_offset(1), 128);
}

TEST(Descriptors, AReleasedDescriptorIsReusedAndAClosedOneLeavesTheFreeStack) {
  ScratchDir dir;
  dir.write("one", "1");
  dir.write("two", "2");
  static std::string one, two;
  one = dir.file("one");
  two = dir.file("two");
  const int fd = open_descriptor(-1, one.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  release_descriptor(fd, false);
  EXPECT_EQ(open_descriptor(fd, one.c_str(), O_RDONLY), fd);
  release_descriptor(fd, false);
  // Closing for good while it is on the free stack unlinks it, so a new file
  // that gets the same number is a clean entry and the stack stays sound.
  release_descriptor(fd, true);
  const int fd2 = open_descriptor(-1, two.c_str(), O_RDONLY);
  ASSERT_GE(fd2, 0);
  release_descriptor(fd2, false);
  close_all_descriptors();
  const int fd3 = open_descriptor(-1, one.c_str(), O_RDONLY);
  EXPECT_GE(fd3, 0);
  release_descriptor(fd3, true);
}

TEST(Vadeda, RelocationRecordsRoundTripInBothByteOrders) {
  unsigned char buf[24] = {};
  vadeda::Rela_write<64, false> w(buf);
  w.put_r_offset(0x1122334455667788ULL);
  w.put_r_info(vadeda::elf_r_info<64>(7, 2));
  w.put_r_addend(-4);
  vadeda::Rela<64, false> r(buf);
  EXPECT_EQ(r.get_r_offset(), 0x1122334455667788ULL);
  EXPECT_EQ(vadeda::elf_r_sym<64>(r.get_r_info()), 7u);
  EXPECT_EQ(vadeda::elf_r_type<64>(r.get_r_info()), 2u);
  EXPECT_EQ(r.get_r_addend(), -4);
  EXPECT_EQ(buf[0], 0x88);
  unsigned char buf32[12] = {};
  vadeda::Rela_write<32, true> w32(buf32);
  w32.put_r_info(vadeda::elf_r_info<32>(0x123456, 9));
  w32.put_r_addend(-1);
  vadeda::Rela<32, true> r32(buf32);
  EXPECT_EQ(vadeda::elf_r_sym<32>(r32.get_r_info()), 0x123456u);
  EXPECT_EQ(vadeda::elf_r_type<32>(r32.get_r_info()), 9u);
  EXPECT_EQ(r32.get_r_addend(), -1);
  EXPECT_EQ(buf32[4], 0x12);
  EXPECT_EQ(buf32[7], 9);
}

TEST(Symbol, AnUndefinedSymbolInAStaticExecutable) {
  Sized_symbol<64> sym;
  sym.init_base_undefined("u", nullptr, vadeda::STT_FUNC, vadeda::STB_WEAK, vadeda::STV_DEFAULT, 0);
  EXPECT_TRUE(sym.is_undefined());
  EXPECT_FALSE(sym.is_defined());
  EXPECT_FALSE(sym.is_common());
  EXPECT_TRUE(sym.is_weak_undefined());
  EXPECT_TRUE(sym.is_func());
  EXPECT_FALSE(sym.needs_plt_entry());
  EXPECT_FALSE(sym.needs_dynamic_reloc(Symbol::ABSOLUTE_REF));
  EXPECT_TRUE(sym.final_value_is_known());
  EXPECT_FALSE(sym.use_plt_offset(Symbol::FUNCTION_CALL));
  sym.set_plt_offset(16);
  EXPECT_TRUE(sym.use_plt_offset(Symbol::FUNCTION_CALL));
  EXPECT_FALSE(sym.use_plt_offset(0));
  // Visibility only ever tightens.
  sym.override_visibility(vadeda::STV_PROTECTED);
  sym.override_visibility(vadeda::STV_HIDDEN);
  sym.override_visibility(vadeda::STV_PROTECTED);
  sym.override_visibility(vadeda::STV_DEFAULT);
  EXPECT_EQ(sym.visibility(), vadeda::STV_HIDDEN);
}

// Names in messages are demangled unless demangling is turned off.
TEST(Errors, AnUndefinedSymbolIsReportedAndCountedFourTimes) {
  Sized_symbol<64> vtable;
  vtable.init_base_undefined("_ZTV3Foo", nullptr, vadeda::STT_OBJECT, vadeda::STB_GLOBAL,
                             vadeda::STV_DEFAULT, 0);
  Errors *errors = parameters->errors();
  const int before = errors->error_count();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) errors->undefined_symbol(&vtable, "x.o:f");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors->error_count() - before, 4);
  size_t reports = 0, hints = 0;
  for (size_t p = 0; (p = err.find("x.o:f: error: undefined reference to 'vtable for Foo'\n", p)) != std::string::npos; ++p)
    ++reports;
  for (size_t p = 0; (p = err.find("the vtable symbol may be undefined because the class is missing its key function", p)) != std::string::npos; ++p)
    ++hints;
  EXPECT_EQ(reports, 4u) << err;
  EXPECT_EQ(hints, 4u) << err;
}

TEST(Parameters, DebugCategoriesBySubstring) {
  struct Case {
    const char *value;
    int bits;
  };
  const Case cases[] = {{"task,files", DEBUG_TASK | DEBUG_FILES}, {"all", DEBUG_ALL},
                        {"nothing", 0}, {"script", DEBUG_SCRIPT}, {"", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(debug_string_to_enum(c.value), c.bits);
  }
}

}  // namespace
