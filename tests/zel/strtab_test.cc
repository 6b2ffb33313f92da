// The string-table builder: shared offsets, free-standing entries and the
// bytes it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zel.h"
#include "zel_test_util.h"

namespace {

struct Builder {
  zel_strtab_hash *tab = _zel_stringtab_init();
  ~Builder() { _zel_stringtab_free(tab); }
  Builder() = default;
  Builder(const Builder &) = delete;
  Builder &operator=(const Builder &) = delete;
};

TEST(ZelStrtab, OffsetsAndSharing) {
  struct Add {
    const char *str;
    bool hash;
    zel_size_type offset;
  };
  struct Case {
    const char *name;
    std::vector<Add> adds;
    zel_size_type size;
  };
  const Case cases[] = {
      {"equal strings share", {{"a", true, 0}, {"bc", true, 2}, {"a", true, 0}}, 5},
      {"unhashed strings never share", {{"a", false, 0}, {"a", false, 2}}, 4},
      {"an unhashed copy does not join the table",
       {{"x", false, 0}, {"x", true, 2}, {"x", true, 2}},
       4},
      {"empty string takes its terminator", {{"", true, 0}, {"z", true, 1}, {"", true, 0}}, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    ASSERT_NE(b.tab, nullptr);
    EXPECT_EQ(_zel_stringtab_size(b.tab), 0u);
    for (const Add &add : c.adds) {
      SCOPED_TRACE(add.str);
      EXPECT_EQ(_zel_stringtab_add(b.tab, add.str, add.hash, true), add.offset);
    }
    EXPECT_EQ(_zel_stringtab_size(b.tab), c.size);
  }
}

TEST(ZelStrtab, CopyKeepsTheStringAfterTheCallersBufferChanges) {
  Builder b;
  ASSERT_NE(b.tab, nullptr);
  char hashed[] = "hashed";
  char loose[] = "loose";
  EXPECT_EQ(_zel_stringtab_add(b.tab, hashed, true, true), 0u);
  EXPECT_EQ(_zel_stringtab_add(b.tab, loose, false, true), 7u);
  std::memset(hashed, 'Q', std::strlen(hashed));
  std::memset(loose, 'Q', std::strlen(loose));
  EXPECT_EQ(_zel_stringtab_add(b.tab, "hashed", true, false), 0u);
  ASSERT_NE(b.tab->first, nullptr);
  ASSERT_NE(b.tab->first->next, nullptr);
  EXPECT_STREQ(b.tab->first->root.string, "hashed");
  EXPECT_STREQ(b.tab->first->next->root.string, "loose");
}

TEST(ZelStrtab, EmitWritesStringsInOrderOfAddition) {
  zel_test::ScratchDir dir;
  const std::string path = dir.file("strtab.bin");
  zel *const out = zel_openw(path.c_str(), "binary");
  ASSERT_NE(out, nullptr) << zel_errmsg(zel_get_error());

  Builder b;
  ASSERT_NE(b.tab, nullptr);
  const char *const strings[] = {"", "main", "printf", "main", "_start"};
  for (const char *s : strings) _zel_stringtab_add(b.tab, s, true, false);
  _zel_stringtab_add(b.tab, "main", false, false);
  EXPECT_TRUE(_zel_stringtab_emit(out, b.tab));
  EXPECT_TRUE(zel_close_all_done(out));

  const std::string expected("\0main\0printf\0_start\0main\0", 25);
  EXPECT_EQ(zel_test::read_file(path), expected);
  EXPECT_EQ(_zel_stringtab_size(b.tab), expected.size());
}

}  // namespace
