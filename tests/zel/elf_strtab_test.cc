// The ELF string-table builder: indices, reference counts, tail sharing,
// rollback, and the bytes it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "elf-zel-write.h"
#include "elf_test_util.h"

namespace {

using zel_test::ScratchDir;

// Writes the finished table through an output file and answers its bytes.
std::string emitted_bytes(elf_strtab_hash *tab) {
  ScratchDir dir;
  const std::string path = dir.file("strtab.bin");
  zel *const out = zel_openw(path.c_str(), "binary");
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return {};
  EXPECT_TRUE(_zel_elf_strtab_emit(out, tab));
  zel_close_all_done(out);
  return zel_test::read_file(path);
}

struct Added {
  const char *text;
  std::size_t index;     // the index the addition returns
  zel_size_type offset;  // its offset once finalised
};

struct Case {
  const char *name;
  std::vector<Added> strings;
  std::string table;  // the finished table
};

TEST(ElfStrtab, IndicesOffsetsAndTailSharing) {
  const Case cases[] = {
      {"tails of one string share its bytes",
       {{"abcd", 1, 1}, {"bcd", 2, 2}, {"d", 3, 4}},
       std::string("\0abcd\0", 6)},
      {"a string that is no tail keeps its own place",
       {{"xd", 1, 1}, {"bcd", 2, 5}, {"abcd", 3, 4}},
       std::string("\0xd\0abcd\0", 9)},
      {"the table keeps the order of first addition",
       {{"zeta", 1, 1}, {"alpha", 2, 6}},
       std::string("\0zeta\0alpha\0", 12)},
      {"an empty builder is one zero byte", {}, std::string("\0", 1)},
      // Strings are sorted by a key of their last eight bytes.
      {"tails shorter and longer than the key",
       {{"abcdefghij", 1, 1}, {"cdefghij", 2, 3}, {"defghij", 3, 4}, {"bcdefghij", 4, 2}},
       std::string("\0abcdefghij\0", 12)},
      {"equal last eight bytes and no tail",
       {{"xx12345678", 1, 1}, {"yy12345678", 2, 12}},
       std::string("\0xx12345678\0yy12345678\0", 23)},
      {"a tail of eight bytes goes to the first keeper",
       {{"Q12345678", 1, 1}, {"zz12345678", 2, 11}, {"12345678", 3, 2}},
       std::string("\0Q12345678\0zz12345678\0", 22)},
      {"seven bytes at the end of eight",
       {{"2345678", 1, 2}, {"12345678", 2, 1}},
       std::string("\0" "12345678\0", 10)},
      {"seven bytes that end no longer string",
       {{"2345678", 1, 1}, {"x2345679", 2, 9}},
       std::string("\0" "2345678\0x2345679\0", 18)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_strtab_hash *const tab = _zel_elf_strtab_init();
    ASSERT_NE(tab, nullptr);
    for (const Added &a : c.strings) EXPECT_EQ(_zel_elf_strtab_add(tab, a.text, true), a.index);
    _zel_elf_strtab_finalize(tab);
    EXPECT_EQ(_zel_elf_strtab_size(tab), c.table.size());
    for (const Added &a : c.strings) EXPECT_EQ(_zel_elf_strtab_offset(tab, a.index), a.offset);
    EXPECT_EQ(emitted_bytes(tab), c.table);
    _zel_elf_strtab_free(tab);
  }
}

TEST(ElfStrtab, LargeTablesWrittenWhole) {
  // More bytes than the writer gathers at a time, and one string longer
  // than that on its own, between others.
  std::vector<std::string> strings;
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%05d", i);
    strings.push_back(name);
    if (i == 10000) strings.push_back(std::string(100000, 'L'));
  }
  elf_strtab_hash *const tab = _zel_elf_strtab_init();
  ASSERT_NE(tab, nullptr);
  std::string expect(1, '\0');
  for (const std::string &text : strings) {
    _zel_elf_strtab_add(tab, text.c_str(), true);
    expect += text;
    expect += '\0';
  }
  _zel_elf_strtab_finalize(tab);
  EXPECT_EQ(_zel_elf_strtab_size(tab), expect.size());
  EXPECT_EQ(emitted_bytes(tab), expect);
  _zel_elf_strtab_free(tab);
}

TEST(ElfStrtab, ReferenceCounts) {
  elf_strtab_hash *const tab = _zel_elf_strtab_init();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(_zel_elf_strtab_add(tab, "", false), 0u);
  EXPECT_EQ(_zel_elf_strtab_size(tab), 1u);
  const std::size_t twice = _zel_elf_strtab_add(tab, "twice", true);
  EXPECT_EQ(_zel_elf_strtab_add(tab, "twice", true), twice);
  EXPECT_EQ(_zel_elf_strtab_refcount(tab, twice), 2u);
  const std::size_t dropped = _zel_elf_strtab_add(tab, "dropped", true);
  _zel_elf_strtab_delref(tab, dropped);
  _zel_elf_strtab_addref(tab, 0);  // ignored
  _zel_elf_strtab_finalize(tab);
  // A string without references takes no room.
  EXPECT_EQ(_zel_elf_strtab_size(tab), 1u + sizeof "twice");
  EXPECT_EQ(_zel_elf_strtab_offset(tab, 0), 0u);
  EXPECT_EQ(_zel_elf_strtab_offset(tab, twice), 1u);
  EXPECT_EQ(_zel_elf_strtab_offset(tab, twice), 1u);
  EXPECT_EQ(emitted_bytes(tab), std::string("\0twice\0", 7));
  _zel_elf_strtab_free(tab);
}

TEST(ElfStrtab, RestoreFreesTheIndicesHandedOutAfterTheSave) {
  elf_strtab_hash *const tab = _zel_elf_strtab_init();
  ASSERT_NE(tab, nullptr);
  const std::size_t kept = _zel_elf_strtab_add(tab, "kept", true);
  strtab_save *const save = _zel_elf_strtab_save(tab);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(_zel_elf_strtab_add(tab, "later", true), 2u);
  EXPECT_EQ(_zel_elf_strtab_add(tab, "kept", true), kept);
  _zel_elf_strtab_restore(tab, save);
  std::free(save);
  EXPECT_EQ(_zel_elf_strtab_size(tab), 2u);
  EXPECT_EQ(_zel_elf_strtab_refcount(tab, kept), 1u);
  // The rolled-back string gets the next free index again.
  EXPECT_EQ(_zel_elf_strtab_add(tab, "other", true), 2u);
  EXPECT_EQ(_zel_elf_strtab_add(tab, "later", true), 3u);
  _zel_elf_strtab_finalize(tab);
  EXPECT_EQ(_zel_elf_strtab_offset(tab, kept), 1u);
  EXPECT_EQ(_zel_elf_strtab_offset(tab, 2), 6u);
  EXPECT_EQ(_zel_elf_strtab_offset(tab, 3), 12u);
  EXPECT_EQ(emitted_bytes(tab), std::string("\0kept\0other\0later\0", 18));
  _zel_elf_strtab_free(tab);
}

TEST(ElfStrtab, ManyStringsGrowTheIndexArray) {
  elf_strtab_hash *const tab = _zel_elf_strtab_init();
  ASSERT_NE(tab, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("name" + std::to_string(i));
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(_zel_elf_strtab_add(tab, names[i].c_str(), false), i + 1);
  _zel_elf_strtab_finalize(tab);
  std::string expected(1, '\0');
  for (const std::string &n : names) expected += n + '\0';
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(expected.compare(_zel_elf_strtab_offset(tab, i + 1), names[i].size() + 1,
                               names[i].c_str(), names[i].size() + 1),
              0);
  EXPECT_EQ(emitted_bytes(tab), expected);
  _zel_elf_strtab_free(tab);
}

// A name added with its hash known meets the same entry as when the table
// hashes it itself, whichever way it came first.
TEST(ElfStrtab, AddingWithAKnownHashMeetsTheSameEntries) {
  elf_strtab_hash *const tab = _zel_elf_strtab_init();
  ASSERT_NE(tab, nullptr);
  const auto hashed = [&](const char *name) {
    return _zel_elf_strtab_add_hashed(tab, name, zel_hash_string(name, nullptr), false);
  };
  EXPECT_EQ(_zel_elf_strtab_add(tab, "main", false), 1u);
  EXPECT_EQ(hashed("main"), 1u);
  EXPECT_EQ(hashed("exit"), 2u);
  EXPECT_EQ(_zel_elf_strtab_add(tab, "exit", false), 2u);
  EXPECT_EQ(hashed(""), 0u);
  EXPECT_EQ(_zel_elf_strtab_refcount(tab, 1), 2u);
  EXPECT_EQ(_zel_elf_strtab_refcount(tab, 2), 2u);
  _zel_elf_strtab_finalize(tab);
  EXPECT_EQ(emitted_bytes(tab), std::string("\0main\0exit\0", 11));
  _zel_elf_strtab_free(tab);
}

// Strings of every length about the sort key's eight bytes, from a small
// alphabet with bytes above 0x7f, so that many end alike: each string is
// found at its offset, and the table holds exactly the strings that are no
// tail of another, each once.
TEST(ElfStrtab, TailsOfManyStringsAroundTheKeyLength) {
  const char alphabet[] = {'a', 'b', '\x7f', '\x80', '\xff'};
  std::vector<std::string> strings;
  unsigned int seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const unsigned int len = 1 + next() % 14;
    for (unsigned int k = 0; k < len; ++k) text += alphabet[next() % sizeof alphabet];
    strings.push_back(text);
  }
  elf_strtab_hash *const tab = _zel_elf_strtab_init();
  ASSERT_NE(tab, nullptr);
  std::vector<std::size_t> indices;
  for (const std::string &text : strings) indices.push_back(_zel_elf_strtab_add(tab, text.c_str(), true));
  _zel_elf_strtab_finalize(tab);
  // Each addition took a reference, each offset asked gives one back.
  std::vector<zel_size_type> offsets;
  for (const std::size_t index : indices) offsets.push_back(_zel_elf_strtab_offset(tab, index));
  const std::string table = emitted_bytes(tab);
  ASSERT_EQ(table.size(), _zel_elf_strtab_size(tab));

  std::vector<std::string> distinct = strings;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::size_t kept_bytes = 1;
  for (const std::string &a : distinct) {
    const bool tail = std::any_of(distinct.begin(), distinct.end(), [&](const std::string &b) {
      return b.size() > a.size() && b.compare(b.size() - a.size(), a.size(), a) == 0;
    });
    if (!tail) kept_bytes += a.size() + 1;
  }
  EXPECT_EQ(table.size(), kept_bytes);

  for (std::size_t i = 0; i < strings.size(); ++i) {
    SCOPED_TRACE(i);
    const zel_size_type offset = offsets[i];
    ASSERT_LT(offset + strings[i].size(), table.size());
    EXPECT_EQ(table.compare(offset, strings[i].size() + 1, strings[i].c_str(), strings[i].size() + 1), 0);
  }
  _zel_elf_strtab_free(tab);
}

}  // namespace

// `count` strings of 1 to `max_len` bytes of `alphabet`, each followed by
// one of `ends`, from a fixed seed; about one in `one_in` looked up, the
// others appended.
void random_additions(unsigned int seed, int count, const std::string &alphabet,
                      unsigned int max_len, const std::vector<std::string> &ends,
                      unsigned int one_in, std::vector<std::string> &strings,
                      std::vector<bool> &appended) {
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int i = 0; i < count; ++i) {
    std::string text;
    const unsigned int len = 1 + next() % max_len;
    for (unsigned int k = 0; k < len; ++k) text += alphabet[next() % alphabet.size()];
    text += ends[next() % ends.size()];
    strings.push_back(text);
    appended.push_back(next() % one_in != 0);
  }
}

// Strings appended without a lookup, equal to others or tails of them:
// the finished table and every addition's offset are those of the table
// that looked every string up.
TEST(ElfStrtab, AppendedStringsGiveTheTableOfLookedUpOnes) {
  struct Addition {
    const char *text;
    bool appended;
  };
  struct AppendCase {
    const char *name;
    std::vector<Addition> strings;
    std::string table;
  };
  const AppendCase cases[] = {
      {"appended after an equal looked-up string",
       {{"shared", false}, {"other", false}, {"shared", true}},
       std::string("\0shared\0other\0", 14)},
      {"looked up after an equal appended string",
       {{"shared", true}, {"shared", false}, {"other", false}},
       std::string("\0shared\0other\0", 14)},
      {"appended twice, then as the tail of a longer one",
       {{"name_tail", true}, {"name_tail", true}, {"a_long_name_tail", false}},
       std::string("\0a_long_name_tail\0", 18)},
      {"equal short strings within the key",
       {{"ab", true}, {"xy", false}, {"ab", true}, {"b", true}},
       std::string("\0ab\0xy\0", 7)},
      {"equal last eight bytes, not equal",
       {{"p12345678", true}, {"q12345678", true}, {"p12345678", false}},
       std::string("\0p12345678\0q12345678\0", 21)},
  };
  for (const AppendCase &c : cases) {
    SCOPED_TRACE(c.name);
    elf_strtab_hash *const mixed = _zel_elf_strtab_init(0, c.strings.size());
    elf_strtab_hash *const looked_up = _zel_elf_strtab_init();
    ASSERT_NE(mixed, nullptr);
    ASSERT_NE(looked_up, nullptr);
    std::vector<std::size_t> mixed_indices, looked_up_indices;
    for (const Addition &a : c.strings) {
      mixed_indices.push_back(a.appended ? _zel_elf_strtab_append(mixed, a.text)
                                         : _zel_elf_strtab_add(mixed, a.text, false));
      looked_up_indices.push_back(_zel_elf_strtab_add(looked_up, a.text, false));
    }
    _zel_elf_strtab_finalize(mixed);
    _zel_elf_strtab_finalize(looked_up);
    EXPECT_EQ(_zel_elf_strtab_size(mixed), c.table.size());
    EXPECT_EQ(_zel_elf_strtab_size(looked_up), c.table.size());
    for (std::size_t i = 0; i < c.strings.size(); ++i)
      EXPECT_EQ(_zel_elf_strtab_offset(mixed, mixed_indices[i]),
                _zel_elf_strtab_offset(looked_up, looked_up_indices[i]))
          << c.strings[i].text;
    EXPECT_EQ(emitted_bytes(mixed), c.table);
    EXPECT_EQ(emitted_bytes(looked_up), c.table);
    _zel_elf_strtab_free(mixed);
    _zel_elf_strtab_free(looked_up);
  }
}

// The same over many strings from a small alphabet, so that equal strings
// and tails abound, appended or looked up at random.
TEST(ElfStrtab, ManyAppendedStringsAmongLookedUpOnes) {
  std::vector<std::string> strings;
  std::vector<bool> appended;
  random_additions(4242, 4000, "ab\x80\xff", 12, {""}, 3, strings, appended);
  elf_strtab_hash *const mixed = _zel_elf_strtab_init();
  elf_strtab_hash *const looked_up = _zel_elf_strtab_init();
  ASSERT_NE(mixed, nullptr);
  ASSERT_NE(looked_up, nullptr);
  std::vector<std::size_t> mixed_indices, looked_up_indices;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    mixed_indices.push_back(appended[i] ? _zel_elf_strtab_append(mixed, strings[i].c_str())
                                        : _zel_elf_strtab_add(mixed, strings[i].c_str(), false));
    looked_up_indices.push_back(_zel_elf_strtab_add(looked_up, strings[i].c_str(), false));
  }
  _zel_elf_strtab_finalize(mixed);
  _zel_elf_strtab_finalize(looked_up);
  ASSERT_EQ(_zel_elf_strtab_size(mixed), _zel_elf_strtab_size(looked_up));
  for (std::size_t i = 0; i < strings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(_zel_elf_strtab_offset(mixed, mixed_indices[i]),
              _zel_elf_strtab_offset(looked_up, looked_up_indices[i]));
  }
  EXPECT_EQ(emitted_bytes(mixed), emitted_bytes(looked_up));
  _zel_elf_strtab_free(mixed);
  _zel_elf_strtab_free(looked_up);
}

// A name appended by its owner, which may give up its reference and add
// it again (a dynamic symbol hidden, then recorded again), among looked-up
// strings, saves and restores: each addition's index, the finished table
// and every live offset are those of the table that looked every string
// up.  Names are owners' keys: the same bytes at another address are
// another owner's.
TEST(ElfStrtab, NamesAppendedAgainGiveTheTableOfLookedUpOnes) {
  static const char foo[] = "foo", bar[] = "bar", foo_elsewhere[] = "foo", tail[] = "oo";
  enum Op { record, drop, look_up, save, restore };
  struct Step {
    Op op;
    const char *text;  // an owner's name for record and drop, any string for look_up
  };
  struct AgainCase {
    const char *name;
    std::vector<Step> steps;
    std::string table;
  };
  const AgainCase cases[] = {
      {"recorded, dropped and recorded again keeps its first place",
       {{record, foo}, {record, bar}, {drop, foo}, {record, foo}},
       std::string("\0foo\0bar\0", 9)},
      {"recorded again after a looked-up equal string",
       {{record, foo}, {look_up, "foo"}, {drop, foo}, {record, bar}, {record, foo}},
       std::string("\0foo\0bar\0", 9)},
      {"dropped for good while a looked-up equal string stays",
       {{record, bar}, {look_up, "foo"}, {record, foo}, {drop, foo}},
       std::string("\0bar\0foo\0", 9)},
      {"another owner of the same bytes",
       {{record, foo}, {record, foo_elsewhere}, {drop, foo}, {record, bar}, {record, foo}},
       std::string("\0foo\0bar\0", 9)},
      {"recorded again as the tail of a longer string",
       {{record, tail}, {look_up, "zoo"}, {drop, tail}, {record, tail}},
       std::string("\0zoo\0", 5)},
      {"recorded after a save, restored, recorded again",
       {{record, bar}, {save, nullptr}, {record, foo}, {restore, nullptr}, {look_up, "zoo"},
        {record, foo}},
       std::string("\0bar\0zoo\0foo\0", 13)},
      {"recorded before a save, dropped after it, restored",
       {{record, foo}, {save, nullptr}, {drop, foo}, {restore, nullptr}, {record, bar}},
       std::string("\0foo\0bar\0", 9)},
  };
  for (const AgainCase &c : cases) {
    SCOPED_TRACE(c.name);
    elf_strtab_hash *const mixed = _zel_elf_strtab_init();
    elf_strtab_hash *const looked_up = _zel_elf_strtab_init();
    ASSERT_NE(mixed, nullptr);
    ASSERT_NE(looked_up, nullptr);
    // Each owner's index in either table, as a dynamic symbol keeps it.
    std::map<const char *, std::size_t> mixed_index, looked_up_index;
    std::map<const char *, bool> live;
    std::vector<std::pair<std::size_t, std::size_t>> lookups;
    strtab_save *mixed_save = nullptr, *looked_up_save = nullptr;
    std::map<const char *, std::size_t> saved_mixed_index, saved_looked_up_index;
    std::map<const char *, bool> saved_live;
    for (const Step &step : c.steps) {
      switch (step.op) {
        case record: {
          const std::size_t m =
              _zel_elf_strtab_append_again(mixed, step.text, mixed_index[step.text]);
          const std::size_t l = _zel_elf_strtab_add(looked_up, step.text, false);
          mixed_index[step.text] = m;
          looked_up_index[step.text] = l;
          live[step.text] = true;
          EXPECT_EQ(_zel_elf_strtab_refcount(mixed, m), 1u) << step.text;
          break;
        }
        case drop:
          _zel_elf_strtab_delref(mixed, mixed_index[step.text]);
          _zel_elf_strtab_delref(looked_up, looked_up_index[step.text]);
          live[step.text] = false;
          break;
        case look_up:
          lookups.emplace_back(_zel_elf_strtab_add(mixed, step.text, false),
                               _zel_elf_strtab_add(looked_up, step.text, false));
          break;
        case save:
          mixed_save = _zel_elf_strtab_save(mixed);
          looked_up_save = _zel_elf_strtab_save(looked_up);
          saved_mixed_index = mixed_index;
          saved_looked_up_index = looked_up_index;
          saved_live = live;
          break;
        case restore:
          ASSERT_NE(mixed_save, nullptr);
          ASSERT_NE(looked_up_save, nullptr);
          _zel_elf_strtab_restore(mixed, mixed_save);
          _zel_elf_strtab_restore(looked_up, looked_up_save);
          // The owners go back to what they held, as a link's table does.
          mixed_index = saved_mixed_index;
          looked_up_index = saved_looked_up_index;
          live = saved_live;
          break;
      }
    }
    std::free(mixed_save);
    std::free(looked_up_save);
    _zel_elf_strtab_finalize(mixed);
    _zel_elf_strtab_finalize(looked_up);
    EXPECT_EQ(_zel_elf_strtab_size(mixed), c.table.size());
    EXPECT_EQ(_zel_elf_strtab_size(looked_up), c.table.size());
    for (const auto &[owner, is_live] : live)
      if (is_live)
        EXPECT_EQ(_zel_elf_strtab_offset(mixed, mixed_index[owner]),
                  _zel_elf_strtab_offset(looked_up, looked_up_index[owner]))
            << owner;
    for (const auto &[m, l] : lookups)
      EXPECT_EQ(_zel_elf_strtab_offset(mixed, m), _zel_elf_strtab_offset(looked_up, l));
    EXPECT_EQ(emitted_bytes(mixed), c.table);
    EXPECT_EQ(emitted_bytes(looked_up), c.table);
    _zel_elf_strtab_free(mixed);
    _zel_elf_strtab_free(looked_up);
  }
}

// A final link's table takes its entries from its output's record pool,
// the appended strings' in one piece and the looked-up ones' beyond it, on
// room that an earlier table dirtied: it gives the offsets and the bytes
// of a table on its own arena, and its entries stay until the output goes.
TEST(ElfStrtab, EntriesFromTheOutputsPoolGiveTheSameTable) {
  std::vector<std::string> strings;
  std::vector<bool> appended;
  random_additions(977, 6000, "xy\x01\xfe", 14, {""}, 4, strings, appended);
  std::size_t appended_count = 0;
  for (const bool a : appended) appended_count += a ? 1 : 0;
  ScratchDir dir;
  zel *const out = zel_openw(dir.file("out").c_str(), "binary");
  ASSERT_NE(out, nullptr);
  out->is_linker_output = 1;
  {
    elf_strtab_hash *const dirty = _zel_elf_strtab_init(0, 2000, out);
    ASSERT_NE(dirty, nullptr);
    for (int i = 0; i < 2000; ++i) _zel_elf_strtab_append(dirty, "dirtied");
    _zel_elf_strtab_free(dirty);
  }
  elf_strtab_hash *const pooled = _zel_elf_strtab_init(0, appended_count, out);
  elf_strtab_hash *const plain = _zel_elf_strtab_init(0, appended_count);
  ASSERT_NE(pooled, nullptr);
  ASSERT_NE(plain, nullptr);
  std::vector<std::size_t> pooled_indices, plain_indices;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const char *const text = strings[i].c_str();
    pooled_indices.push_back(appended[i] ? _zel_elf_strtab_append(pooled, text)
                                         : _zel_elf_strtab_add(pooled, text, false));
    plain_indices.push_back(appended[i] ? _zel_elf_strtab_append(plain, text)
                                        : _zel_elf_strtab_add(plain, text, false));
  }
  _zel_elf_strtab_finalize(pooled);
  _zel_elf_strtab_finalize(plain);
  ASSERT_EQ(_zel_elf_strtab_size(pooled), _zel_elf_strtab_size(plain));
  for (std::size_t i = 0; i < strings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pooled_indices[i], plain_indices[i]);
    EXPECT_EQ(_zel_elf_strtab_offset(pooled, pooled_indices[i]),
              _zel_elf_strtab_offset(plain, plain_indices[i]));
  }
  EXPECT_EQ(emitted_bytes(pooled), emitted_bytes(plain));
  _zel_elf_strtab_free(pooled);
  _zel_elf_strtab_free(plain);
  zel_close_all_done(out);
}

namespace {

// Adds `strings` (appended where `appended` says, else looked up) and
// finishes the table: its bytes and every offset are those that a plain
// model gives (the strings no tail of another in the order first added;
// each tail in the nearest keeper after it when the distinct strings are
// ordered by their reversed bytes).
void expect_table_of_the_model(const std::vector<std::string> &strings,
                               const std::vector<bool> &appended) {
  elf_strtab_hash *const tab = _zel_elf_strtab_init();
  ASSERT_NE(tab, nullptr);
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < strings.size(); ++i)
    indices.push_back(appended[i] ? _zel_elf_strtab_append(tab, strings[i].c_str())
                                  : _zel_elf_strtab_add(tab, strings[i].c_str(), false));
  _zel_elf_strtab_finalize(tab);

  // The model.
  std::vector<std::string> distinct;  // in the order first added
  std::map<std::string, bool> seen;
  for (const std::string &s : strings)
    if (!seen[s]) {
      seen[s] = true;
      distinct.push_back(s);
    }
  std::vector<std::string> by_end = distinct;
  const auto reversed = [](const std::string &s) {
    std::string r(s.rbegin(), s.rend());
    return std::vector<unsigned char>(r.begin(), r.end());
  };
  std::sort(by_end.begin(), by_end.end(),
            [&](const std::string &a, const std::string &b) { return reversed(a) < reversed(b); });
  std::map<std::string, std::string> keeper;
  std::string last = by_end.back();
  for (std::size_t i = by_end.size() - 1; i-- > 0;) {
    const std::string &s = by_end[i];
    if (s.size() < last.size() && last.compare(last.size() - s.size(), s.size(), s) == 0)
      keeper[s] = last;
    else
      last = s;
  }
  std::string table(1, '\0');
  std::map<std::string, zel_size_type> offset;
  for (const std::string &s : distinct)
    if (keeper.count(s) == 0) {
      offset[s] = table.size();
      table += s;
      table += '\0';
    }
  for (const auto &[s, k] : keeper) offset[s] = offset[k] + k.size() - s.size();

  EXPECT_EQ(_zel_elf_strtab_size(tab), table.size());
  for (std::size_t i = 0; i < strings.size(); ++i) {
    SCOPED_TRACE(strings[i]);
    EXPECT_EQ(_zel_elf_strtab_offset(tab, indices[i]), offset[strings[i]]);
  }
  EXPECT_EQ(emitted_bytes(tab), table);
  _zel_elf_strtab_free(tab);
}

}  // namespace

// Tables large enough to be sorted by digits, whose keys (the last eight
// bytes) differ in all their bits, in the bits of a program's names, in
// those of one byte, or not at all: each is the model's.
TEST(ElfStrtab, LargeTablesMatchTheModelOfReversedOrder) {
  struct Case {
    const char *name;
    std::vector<std::string> strings;
    std::vector<bool> appended;
  };
  std::vector<Case> cases;
  {
    // Strings that often share their last eight bytes or more, with bytes
    // past 0x7f at their ends.
    Case c{"shared ends and high bytes", {}, {}};
    random_additions(777, 6000, "ab_\x90", 9, {"", "_suffix1", "common_tail", "x"}, 2, c.strings,
                     c.appended);
    cases.push_back(std::move(c));
  }
  {
    // Names as a program has them (ASCII, ending in a digit), shorter than
    // the key or as long, with some the tail of another.
    Case c{"a program's names", {}, {}};
    for (int n = 0; n < 40; ++n)
      for (int i = 0; i < 60; ++i) {
        c.strings.push_back("f" + std::to_string(n) + "_" + std::to_string(i));
        c.appended.push_back(i % 3 != 0);
      }
    for (int n = 0; n < 400; n += 7) {
      c.strings.push_back(std::to_string(n) + "_1");
      c.appended.push_back(true);
      c.strings.push_back("data" + std::to_string(n));
      c.appended.push_back(false);
    }
    cases.push_back(std::move(c));
  }
  {
    // Keys that differ in one byte only, the bytes before them telling the
    // strings apart.
    Case c{"keys differing in one byte", {}, {}};
    random_additions(31, 3000, "pqr", 6, {""}, 3, c.strings, c.appended);
    for (std::size_t i = 0; i < c.strings.size(); ++i)
      c.strings[i] += std::string(1, static_cast<char>('A' + i % 40)) + "_ending";
    cases.push_back(std::move(c));
  }
  {
    // Every key alike.
    Case c{"keys all alike", {}, {}};
    random_additions(5, 2000, "uvw", 7, {""}, 4, c.strings, c.appended);
    for (std::string &s : c.strings) s += "the_same_last_bytes";
    cases.push_back(std::move(c));
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_table_of_the_model(c.strings, c.appended);
  }
}

// Strings of every length from one byte to well past two words, none the
// tail of another, are written whole, each at its offset.
TEST(ElfStrtab, StringsOfEveryShortLengthWrittenWhole) {
  elf_strtab_hash *const tab = _zel_elf_strtab_init();
  ASSERT_NE(tab, nullptr);
  std::vector<std::string> strings;
  std::vector<std::size_t> indices;
  for (std::size_t len = 1; len <= 40; ++len) {
    std::string text;
    for (std::size_t k = 0; k < len; ++k) text += static_cast<char>('A' + (len + k * 7) % 50);
    text.back() = static_cast<char>(0x80 + len);  // no string ends as another
    strings.push_back(text);
  }
  for (const std::string &text : strings)
    indices.push_back(_zel_elf_strtab_append(tab, text.c_str()));
  _zel_elf_strtab_finalize(tab);
  std::string want(1, '\0');
  for (std::size_t i = 0; i < strings.size(); ++i) {
    EXPECT_EQ(_zel_elf_strtab_offset(tab, indices[i]), want.size()) << strings[i];
    want += strings[i];
    want += '\0';
  }
  EXPECT_EQ(emitted_bytes(tab), want);
  _zel_elf_strtab_free(tab);
}
