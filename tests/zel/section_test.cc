#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel.h"
#include "zel_test_util.h"

namespace {

// An in-memory output of the raw binary target.
zel *output() {
  zel *const z = _zel_new_zel();
  if (z == nullptr) return nullptr;
  z->xvec = &binary_vec;
  if (!zel_set_format(z, zel_object) || !zel_make_writable(z)) return nullptr;
  return z;
}

// Runs first in this program: section ids are process-wide.
TEST(SectionTest, FirstSectionHasId16) {
  zel *const z = output();
  asection *const a = zel_make_section(z, ".a");
  asection *const b = zel_make_section(z, ".b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, 16u);
  EXPECT_EQ(b->id, 17u);
  EXPECT_EQ(a->index, 0u);
  EXPECT_EQ(b->index, 1u);
  EXPECT_EQ(a->owner, z);
  EXPECT_EQ(z->section_count, 2u);
  EXPECT_EQ(z->sections, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->prev, a);
  EXPECT_EQ(z->section_last, b);
  // The generic hook gives every section its section symbol.
  ASSERT_NE(a->symbol, nullptr);
  EXPECT_EQ(a->symbol_ptr_ptr, &a->symbol);
  EXPECT_EQ(a->symbol->flags, SYM_SECTION_SYM);
  EXPECT_EQ(a->symbol->section, a);
  EXPECT_STREQ(a->symbol->name, ".a");
  EXPECT_TRUE(zel_close(z));
}

TEST(SectionTest, PseudoSections) {
  const struct {
    const char *name;
    asection *sec;
    flagword flags;
  } cases[] = {
      {"*COM*", zel_com_section_ptr, IS_COMMON},
      {"*UND*", zel_und_section_ptr, SEC_NO_FLAGS},
      {"*ABS*", zel_abs_section_ptr, SEC_NO_FLAGS},
      {"*IND*", zel_ind_section_ptr, SEC_NO_FLAGS},
  };
  zel *const z = output();
  unsigned int id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.sec->name, c.name);
    EXPECT_EQ(c.sec->id, id++);
    EXPECT_EQ(c.sec->flags, c.flags);
    EXPECT_EQ(c.sec->output_section, c.sec);
    EXPECT_TRUE(c.sec->gc_mark);
    ASSERT_NE(c.sec->symbol, nullptr);
    EXPECT_STREQ(c.sec->symbol->name, c.name);
    EXPECT_EQ(c.sec->symbol->the_zel, nullptr);
    zel_set_error(zel_error_no_error);
    EXPECT_EQ(zel_make_section_with_flags(z, c.name, DATA), nullptr);
    EXPECT_EQ(zel_get_error(), zel_error_no_error);
    const asymbol *const shared = c.sec->symbol;
    EXPECT_EQ(zel_make_section_old_way(z, c.name), c.sec);
    // The shared symbol stays the shared one.
    EXPECT_EQ(c.sec->symbol, shared);
  }
  EXPECT_EQ(z->section_count, 0u);
  EXPECT_TRUE(zel_close(z));
}

TEST(SectionTest, SameNameTwice) {
  zel *const z = output();
  asection *const first = zel_make_section_anyway(z, ".text");
  asection *const second = zel_make_section_anyway(z, ".text");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(zel_get_section_by_name(z, ".text"), first);
  EXPECT_EQ(zel_get_next_section_by_name(nullptr, first), second);
  EXPECT_EQ(zel_get_next_section_by_name(nullptr, second), nullptr);
  EXPECT_EQ(zel_make_section(z, ".text"), nullptr);
  EXPECT_EQ(zel_make_section_old_way(z, ".text"), first);

  second->flags |= LINKER_CREATED;
  EXPECT_EQ(zel_get_linker_section(z, ".text"), second);
  EXPECT_EQ(zel_get_linker_section(z, ".data"), nullptr);
  EXPECT_TRUE(zel_close(z));
}

TEST(SectionTest, NextByNameFollowsTheLinkerInputs) {
  zel *const a = output();
  zel *const b = output();
  a->link.next = b;
  asection *const in_a = zel_make_section(a, ".data");
  asection *const in_b = zel_make_section(b, ".data");
  EXPECT_EQ(zel_get_next_section_by_name(a, in_a), in_b);
  EXPECT_EQ(zel_get_next_section_by_name(nullptr, in_a), nullptr);
  EXPECT_TRUE(zel_close(a));
  EXPECT_TRUE(zel_close(b));
}

TEST(SectionTest, UniqueNames) {
  zel *const z = output();
  ASSERT_NE(zel_make_section(z, ".text.1"), nullptr);
  int count = 1;
  char *const name = zel_get_unique_section_name(z, ".text", &count);
  EXPECT_STREQ(name, ".text.2");
  EXPECT_EQ(count, 3);
  free(name);
  char *const other = zel_get_unique_section_name(z, ".data", nullptr);
  EXPECT_STREQ(other, ".data.1");
  free(other);
  EXPECT_TRUE(zel_close(z));
}

TEST(SectionTest, RenameMovesTheLookup) {
  zel *const z = output();
  asection *const s = zel_make_section(z, ".old");
  zel_rename_section(z, s, ".new");
  EXPECT_EQ(zel_get_section_by_name(z, ".old"), nullptr);
  EXPECT_EQ(zel_get_section_by_name(z, ".new"), s);
  EXPECT_STREQ(s->name, ".new");
  EXPECT_TRUE(zel_close(z));
}

// The name table hashes a word of the name at a time, the last word read
// where the name ends: names of every length up to a few words, names that
// differ in a single byte at any place, and names that are each other's
// beginnings are each found as themselves, through the table's growth.
TEST(SectionTest, NamesOfEveryLengthFoundAsThemselves) {
  zel *const z = output();
  std::vector<std::string> names;
  for (std::size_t len = 1; len <= 40; ++len) {
    const std::string base = std::string(".text.") + std::string(len, 'f');
    names.push_back(base.substr(0, len));
    for (std::size_t at = 0; at < len; at += 3) {
      std::string other = names.back();
      other[at] = 'x';
      names.push_back(other);
    }
  }
  std::vector<std::string> unique;
  for (const std::string &n : names)
    if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
  std::vector<asection *> made;
  for (const std::string &n : unique) {
    SCOPED_TRACE(n);
    made.push_back(zel_make_section(z, n.c_str()));
    ASSERT_NE(made.back(), nullptr);
  }
  // The empty name and a repeat of each, which chains after the first.
  asection *const empty = zel_make_section(z, "");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(zel_get_section_by_name(z, ""), empty);
  for (std::size_t i = 0; i < unique.size(); ++i) {
    SCOPED_TRACE(unique[i]);
    EXPECT_EQ(zel_get_section_by_name(z, unique[i].c_str()), made[i]);
    asection *const again = zel_make_section_anyway(z, unique[i].c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(zel_get_section_by_name(z, unique[i].c_str()), made[i]);
    EXPECT_EQ(zel_get_next_section_by_name(nullptr, made[i]), again);
    EXPECT_EQ(zel_get_next_section_by_name(nullptr, again), nullptr);
    const std::string longer = unique[i] + "y";
    if (std::find(unique.begin(), unique.end(), longer) == unique.end())
      EXPECT_EQ(zel_get_section_by_name(z, longer.c_str()), nullptr);
  }
  // A rename to every length moves the lookup with it.
  std::vector<std::string> renamed;
  for (std::size_t len = 1; len <= 20; ++len) renamed.push_back(".renamed" + std::string(len, 'r'));
  for (std::size_t i = 0; i < renamed.size(); ++i) {
    SCOPED_TRACE(renamed[i]);
    const std::string old = made[i]->name;
    zel_rename_section(z, made[i], renamed[i].c_str());
    EXPECT_EQ(zel_get_section_by_name(z, renamed[i].c_str()), made[i]);
    EXPECT_NE(zel_get_section_by_name(z, old.c_str()), made[i]);
  }
  EXPECT_TRUE(zel_close(z));
}

TEST(SectionTest, IterationInCreationOrder) {
  zel *const z = output();
  for (const char *n : {".a", ".b", ".c"}) ASSERT_NE(zel_make_section(z, n), nullptr);
  std::string seen;
  zel_map_over_sections(
      z, [](zel *, asection *s, void *obj) { *static_cast<std::string *>(obj) += s->name; },
      &seen);
  EXPECT_EQ(seen, ".a.b.c");
  const char *const wanted = ".b";
  asection *const found = zel_sections_find_if(
      z, [](zel *, asection *s, void *obj) { return std::strcmp(s->name, (char *)obj) == 0; },
      const_cast<char *>(wanted));
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->name, ".b");
  EXPECT_TRUE(zel_close(z));
}

TEST(SectionTest, ContentsRangesAndFlags) {
  zel *const z = output();
  asection *const data = zel_make_section_with_flags(z, ".data", ALLOC | LOAD | CONTENTS);
  asection *const bss = zel_make_section_with_flags(z, ".bss", ALLOC);
  asection *const ctors = zel_make_section_with_flags(z, ".ctors", CONSTRUCTOR | CONTENTS);
  ASSERT_TRUE(data && bss && ctors);
  ASSERT_TRUE(zel_set_section_size(z, data, 8));
  ASSERT_TRUE(zel_set_section_size(z, bss, 8));

  struct Case {
    const char *name;
    asection *sec;
    file_ptr offset;
    zel_size_type count;
    bool ok;
    zel_error_type error;
  };
  const Case writes[] = {
      {"no contents", bss, 0, 4, false, zel_error_no_contents},
      {"past the end", data, 6, 4, false, zel_error_bad_value},
      {"count beyond size", data, 0, 9, false, zel_error_bad_value},
      {"whole section", data, 0, 8, true, zel_error_no_error},
  };
  for (const Case &c : writes) {
    SCOPED_TRACE(c.name);
    zel_set_error(zel_error_no_error);
    EXPECT_EQ(zel_set_section_contents(z, c.sec, "01234567", c.offset, c.count), c.ok);
    EXPECT_EQ(zel_get_error(), c.error);
  }
  // Sizes are frozen once contents were written.
  EXPECT_FALSE(zel_set_section_size(z, data, 16));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  EXPECT_EQ(zel_make_section(z, ".late"), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);

  const Case reads[] = {
      {"without contents reads zeros", bss, 0, 4, true, zel_error_no_error},
      {"constructors read zeros", ctors, 0, 4, true, zel_error_no_error},
      {"past the end", data, 6, 4, false, zel_error_bad_value},
      {"nothing", data, 8, 0, true, zel_error_no_error},
      {"inside", data, 2, 4, true, zel_error_no_error},
  };
  for (const Case &c : reads) {
    SCOPED_TRACE(c.name);
    char buf[4] = {'x', 'x', 'x', 'x'};
    zel_set_error(zel_error_no_error);
    EXPECT_EQ(zel_get_section_contents(z, c.sec, buf, c.offset, c.count), c.ok);
    EXPECT_EQ(zel_get_error(), c.error);
    if (c.ok && c.count != 0)
      EXPECT_EQ(std::string(buf, 4), c.sec == data ? "2345" : std::string(4, '\0'));
  }
  EXPECT_TRUE(zel_close(z));
}

TEST(SectionTest, CachedContents) {
  zel *const z = output();
  asection *const s = zel_make_section_with_flags(z, ".c", CONTENTS | IN_MEMORY);
  ASSERT_TRUE(zel_set_section_size(z, s, 4));
  char buf[4];
  EXPECT_FALSE(zel_get_section_contents(z, s, buf, 0, 4));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  EXPECT_EQ(s->flags & IN_MEMORY, 0u);

  zel_byte cache[4] = {};
  s->contents = cache;
  s->flags |= IN_MEMORY;
  ASSERT_TRUE(zel_set_section_contents(z, s, "wxyz", 0, 4));
  EXPECT_EQ(std::memcmp(cache, "wxyz", 4), 0);
  ASSERT_TRUE(zel_get_section_contents(z, s, buf, 0, 4));
  EXPECT_EQ(std::memcmp(buf, "wxyz", 4), 0);
  EXPECT_TRUE(zel_close(z));
}

TEST(SectionTest, CompressedSectionsCannotBeReadRaw) {
  zel *const z = output();
  asection *const s = zel_make_section_with_flags(z, ".debug_info", CONTENTS);
  ASSERT_TRUE(zel_set_section_size(z, s, 4));
  s->compress_status = 1;
  z->filename = strdup("out.o");
  zel_set_error_program_name("t");
  testing::internal::CaptureStderr();
  char buf[4];
  EXPECT_FALSE(_zel_generic_get_section_contents(z, s, buf, 0, 4));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "t: out.o: unable to get decompressed section .debug_info\n");
  zel_set_error_program_name(nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  EXPECT_TRUE(zel_close(z));
}

}  // namespace
