// The record pool: room for linker inputs' section records, shared by the
// files of a link and given back file by file; and clang objects read as
// linker inputs, whose records come from it, read as any other file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../../zel/record-pool.h"
#include "elf-zel.h"
#include "zel-link.h"
#include "zel_test_util.h"

namespace {

struct scratch_file {
  zel *azel;
  explicit scratch_file(bool linker_input, bool linker_output = false,
                        zel_direction direction = read_direction) {
    azel = _zel_new_zel();
    azel->is_linker_input = linker_input ? 1 : 0;
    azel->is_linker_output = linker_output ? 1 : 0;
    azel->direction = direction;
  }
  ~scratch_file() { _zel_delete_zel(azel); }
  scratch_file(const scratch_file &) = delete;
  scratch_file &operator=(const scratch_file &) = delete;
};

bool aligned(const void *p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

TEST(RecordPool, RoomOnlyForLinkerInputsAndOutputsOfReasonableSize) {
  struct Case {
    const char *name;
    bool linker_input;
    std::size_t size;
    bool room;
    bool linker_output = false;
    zel_direction direction = read_direction;
  };
  const Case cases[] = {
      {"a linker input's records", true, 4096, true},
      {"one byte", true, 1, true},
      {"a file of another tool", false, 4096, false},
      {"nothing", true, 0, false},
      {"more than a mapping can share", true, std::size_t{1} << 30, false},
      {"a link's written output", false, 4096, true, true, write_direction},
      {"a file read under a passing link", false, 4096, false, true, read_direction},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_file f(c.linker_input, c.linker_output, c.direction);
    void *const room = _zel_record_room(f.azel, c.size);
    EXPECT_EQ(room != nullptr, c.room);
    if (room != nullptr) {
      EXPECT_TRUE(aligned(room));
      std::memset(room, 0x5a, c.size);
    }
  }
}

// Pieces of several files, each filled with its own byte, stay as written
// while other files let theirs go and new ones are taken, across more than
// one mapping.
TEST(RecordPool, PiecesLastUntilTheirFileLetsGo) {
  constexpr std::size_t big = std::size_t{3} << 20;
  constexpr int files = 6;
  constexpr int pieces = 3;
  std::vector<scratch_file *> open;
  std::vector<std::vector<unsigned char *>> taken(files);
  for (int i = 0; i < files; ++i) {
    open.push_back(new scratch_file(true));
    for (int k = 0; k < pieces; ++k) {
      auto *const p = static_cast<unsigned char *>(_zel_record_room(open[i]->azel, big));
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(aligned(p));
      std::memset(p, 'a' + i, big);
      taken[i].push_back(p);
    }
  }
  const auto intact = [&](int i) {
    for (unsigned char *p : taken[i])
      for (std::size_t off = 0; off < big; off += 4093)
        if (p[off] != 'a' + i || p[big - 1] != 'a' + i) return false;
    return true;
  };
  // Every other file goes; the rest keep what they wrote.
  for (int i = 0; i < files; i += 2) {
    delete open[i];
    open[i] = nullptr;
  }
  for (int i = 1; i < files; i += 2) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(intact(i));
  }
  // New pieces do not fall on the pieces still held.
  scratch_file later(true);
  for (int k = 0; k < 2 * pieces; ++k) {
    auto *const p = static_cast<unsigned char *>(_zel_record_room(later.azel, big));
    ASSERT_NE(p, nullptr);
    std::memset(p, 'z', big);
  }
  for (int i = 1; i < files; i += 2) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(intact(i));
    delete open[i];
  }
}

// Lasting room, as a link's statements take it, stays as written while
// files take pieces and let them all go, across several mappings; a heap
// block whose only pointer lies in it is not a leak to the sanitizers'
// checker, which is told to look there.
TEST(RecordPool, LastingRoomOutlivesEveryFilesPieces) {
  struct Case {
    const char *name;
    std::size_t size;
    bool room;
  };
  const Case cases[] = {
      {"one byte", 1, true},
      {"a small statement chunk", 1000, true},
      {"a statement chunk with its tag", (std::size_t{64} << 10) + 16, true},
      {"several huge pages", std::size_t{5} << 20, true},
      {"nothing", 0, false},
      {"more than a mapping can share", std::size_t{1} << 30, false},
  };
  std::vector<std::pair<unsigned char *, std::size_t>> lasting;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto *const p = static_cast<unsigned char *>(_zel_lasting_room(c.size));
    EXPECT_EQ(p != nullptr, c.room);
    if (p == nullptr) continue;
    EXPECT_TRUE(aligned(p));
    std::memset(p, static_cast<int>(lasting.size()) + 1, c.size);
    lasting.emplace_back(p, c.size);
  }
  char **const kept = static_cast<char **>(_zel_lasting_room(sizeof(char *)));
  ASSERT_NE(kept, nullptr);
  *kept = static_cast<char *>(std::malloc(64));
  ASSERT_NE(*kept, nullptr);
  std::strcpy(*kept, "held by lasting room alone");

  constexpr std::size_t big = std::size_t{7} << 20;
  for (int round = 0; round < 3; ++round) {
    std::vector<scratch_file *> files;
    for (int i = 0; i < 12; ++i) {
      files.push_back(new scratch_file(true));
      void *const p = _zel_record_room(files.back()->azel, big);
      ASSERT_NE(p, nullptr);
      std::memset(p, 0xee, big);
    }
    for (scratch_file *f : files) delete f;
  }
  for (std::size_t i = 0; i < lasting.size(); ++i) {
    SCOPED_TRACE(i);
    const auto [p, size] = lasting[i];
    const unsigned char expected = static_cast<unsigned char>(i + 1);
    bool intact = p[size - 1] == expected;
    for (std::size_t off = 0; off < size; off += 4093) intact = intact && p[off] == expected;
    EXPECT_TRUE(intact);
  }
  EXPECT_STREQ(*kept, "held by lasting room alone");
}

// A link's output takes its link orders from the pool, more than one piece
// of them here, and another file from its arena; either way each order is
// made cleared, even on room that an earlier file dirtied and gave back, and
// each section's list holds its orders in the order they were made.
TEST(RecordPool, LinkOrdersOfAWrittenLinkComeClearedFromThePool) {
  struct Case {
    const char *name;
    bool linker_output;
    zel_direction direction;
    bool pooled;
  };
  const Case cases[] = {
      {"a link's written output", true, write_direction, true},
      {"a file read under a passing link", true, read_direction, false},
      {"a file of another tool", false, write_direction, false},
  };
  constexpr int orders = 2600;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      scratch_file dirty(true);
      void *const p = _zel_record_room(dirty.azel, std::size_t{1} << 20);
      ASSERT_NE(p, nullptr);
      std::memset(p, 0xab, std::size_t{1} << 20);
    }
    scratch_file f(false, c.linker_output, c.direction);
    asection sections[2]{};
    for (int i = 0; i < orders; ++i) {
      zel_link_order *const o = zel_new_link_order(f.azel, &sections[i % 2]);
      ASSERT_NE(o, nullptr);
      const zel_link_order cleared{};
      EXPECT_EQ(std::memcmp(o, &cleared, sizeof cleared), 0) << i;
      EXPECT_EQ(sections[i % 2].map_tail.link_order, o);
      o->offset = static_cast<zel_vma>(i);
    }
    EXPECT_EQ(f.azel->memory == nullptr, c.pooled);
    for (int k = 0; k < 2; ++k) {
      int next = k;
      for (const zel_link_order *o = sections[k].map_head.link_order; o != nullptr; o = o->next) {
        EXPECT_EQ(o->offset, static_cast<zel_vma>(next));
        next += 2;
      }
      EXPECT_EQ(next, orders + k);
    }
  }
}

// A walk's callback that lists the keys met.
bool collect_key(zel_hash_entry *e, void *keys) {
  static_cast<std::vector<const char *> *>(keys)->push_back(e->string);
  return true;
}

// A table of many keys finds every one, in the order of insertion where a
// walk asks for it, whether its entries and grown bucket arrays come from
// the pool of a link's output, from nowhere (another file) or from its
// arena alone.
TEST(RecordPool, PooledTableFindsEveryEntry) {
  struct Case {
    const char *name;
    bool owner;
    bool linker_output;
  };
  const Case cases[] = {
      {"a written link's table of symbols", true, true},
      {"an owner that is not a link's output", true, false},
      {"no owner", false, false},
  };
  constexpr int keys = 20000;
  std::vector<std::string> names;
  for (int i = 0; i < keys; ++i) names.push_back("symbol_" + std::to_string(i * 7919));
  std::vector<const char *> bucket_order;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_file out(false, c.linker_output, write_direction);
    zel_hash_table table{};
    ASSERT_TRUE(zel_hash_table_init_n(&table, zel_hash_newfunc, sizeof(zel_hash_entry), 31));
    ASSERT_TRUE(zel_hash_keep_order(&table));
    if (c.owner) table.room_owner = out.azel;
    std::vector<zel_hash_entry *> made;
    for (const std::string &n : names) {
      zel_hash_entry *const e = zel_hash_lookup(&table, n.c_str(), true, false);
      ASSERT_NE(e, nullptr);
      made.push_back(e);
    }
    EXPECT_EQ(table.count, static_cast<unsigned>(keys));
    EXPECT_GT(table.size, static_cast<unsigned>(keys));
    for (int i = 0; i < keys; ++i) {
      zel_hash_entry *const e = zel_hash_lookup(&table, names[i].c_str(), false, false);
      ASSERT_EQ(e, made[i]) << names[i];
      EXPECT_STREQ(e->string, names[i].c_str());
    }
    std::vector<const char *> walked;
    zel_hash_traverse_unordered(&table, collect_key, &walked);
    ASSERT_EQ(walked.size(), names.size());
    for (int i = 0; i < keys; ++i) EXPECT_EQ(walked[i], names[i].c_str());
    // The walk in bucket order does not depend on where the entries lie.
    std::vector<const char *> in_buckets;
    zel_hash_traverse(&table, collect_key, &in_buckets);
    if (bucket_order.empty())
      bucket_order = in_buckets;
    else
      EXPECT_EQ(in_buckets, bucket_order);
    zel_hash_table_free(&table);
  }
}

// A link's table takes its entries from the pool only for an output that
// is written: a passing link over a file being read keeps them in the
// table's arena, which goes with the table.
TEST(RecordPool, OnlyAWrittenLinkTakesItsEntriesFromThePool) {
  struct Case {
    const char *name;
    zel_direction direction;
    bool pooled;
  };
  const Case cases[] = {
      {"an output written", write_direction, true},
      {"an output written and read", both_direction, true},
      {"a file read", read_direction, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_file f(false, false, c.direction);
    zel_link_hash_table *const table = _zel_generic_link_hash_table_create(f.azel);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->table.room_owner, c.pooled ? f.azel : nullptr);
    EXPECT_NE(zel_link_hash_lookup(table, "main", true, false, false), nullptr);
    _zel_generic_link_hash_table_free(f.azel);
  }
}

// The same object read as a linker input and as a file of another tool
// has the same sections, names, sizes, flags and relocation counts; and a
// linker input still reads right after the others of its link are closed.
TEST(RecordPool, LinkerInputsReadLikeOtherFiles) {
  zel_test::ScratchDir dir;
  std::string source = "int g;\n";
  for (int i = 0; i < 40; ++i)
    source += "int f" + std::to_string(i) + "(int x) { return g + x * " + std::to_string(i) +
              "; }\n";
  const std::string src = dir.file("many.c"), obj = dir.file("many.o");
  zel_test::write_file(src, source);
  const std::string cmd =
      "clang -c -O1 -ffunction-sections -o '" + obj + "' '" + src + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  struct section_facts {
    std::string name;
    zel_size_type size;
    flagword flags;
    unsigned int reloc_count;
    file_ptr filepos;
    bool operator==(const section_facts &) const = default;
  };
  const auto facts_of = [](zel *z) {
    std::vector<section_facts> facts;
    for (asection *s = z->sections; s != nullptr; s = s->next)
      facts.push_back({s->name, s->size, s->flags, s->reloc_count, s->filepos});
    return facts;
  };
  const auto open_object = [&obj](bool linker_input) {
    zel *const z = zel_openr(obj.c_str(), nullptr);
    if (z == nullptr) return z;
    z->is_linker_input = linker_input ? 1 : 0;
    if (!zel_check_format(z, zel_object)) {
      zel_close(z);
      return static_cast<zel *>(nullptr);
    }
    return z;
  };

  zel *const plain = open_object(false);
  ASSERT_NE(plain, nullptr);
  const std::vector<section_facts> expected = facts_of(plain);
  zel_close(plain);
  ASSERT_GT(expected.size(), 40u);
  std::size_t relocated = 0;
  for (const section_facts &f : expected)
    if (f.reloc_count != 0) ++relocated;
  EXPECT_GE(relocated, 40u);

  std::vector<zel *> inputs;
  for (int i = 0; i < 4; ++i) {
    inputs.push_back(open_object(true));
    ASSERT_NE(inputs.back(), nullptr);
    EXPECT_EQ(facts_of(inputs.back()), expected);
    EXPECT_NE(zel_get_section_by_name(inputs.back(), ".text.f39"), nullptr);
  }
  for (int i : {0, 2}) zel_close(inputs[i]);
  for (int i : {1, 3}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(facts_of(inputs[i]), expected);
    asection *const f7 = zel_get_section_by_name(inputs[i], ".text.f7");
    ASSERT_NE(f7, nullptr);
    EXPECT_EQ(elf_section_data(f7)->this_hdr.sh_size, f7->size);
    zel_close(inputs[i]);
  }
}

}  // namespace
