#include "quill/alloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

TEST(Xmalloc, ZeroSizesGiveUsableDistinctBlocks) {
  char *a = static_cast<char *>(xmalloc(0));
  char *b = static_cast<char *>(xmalloc(0));
  ASSERT_NE(a, b);
  a[0] = 'x';
  char *c = static_cast<char *>(xcalloc(0, 5));
  EXPECT_EQ(c[0], 0);
  char *d = static_cast<char *>(xrealloc(nullptr, 10));
  std::memset(d, 1, 10);
  std::free(a);
  std::free(b);
  std::free(c);
  std::free(d);
}

TEST(Xmalloc, DuplicationHelpers) {
  struct Case {
    const char *name, *in;
    std::size_t n;
    const char *want;
  } cases[] = {
      {"shorter than max", "abc", 10, "abc"},
      {"cut at max", "abcdef", 2, "ab"},
      {"max zero", "abc", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char *s = xstrndup(c.in, c.n);
    EXPECT_STREQ(s, c.want);
    std::free(s);
  }
  char *s = xstrdup("hello");
  EXPECT_STREQ(s, "hello");
  std::free(s);
  auto *m = static_cast<unsigned char *>(xmemdup("abc", 3, 8));
  const unsigned char want[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(m, want, 8), 0);
  std::free(m);
}

TEST(Xmalloc, Concatenation) {
  char *e = concat(static_cast<const char *>(nullptr));
  EXPECT_STREQ(e, "");
  std::free(e);
  char *abc = concat("a", "", "bc", nullptr);
  EXPECT_STREQ(abc, "abc");
  EXPECT_EQ(concat_length("a", "", "bc", nullptr), 3u);
  // The old string may be one of the pieces: it is freed only afterwards.
  char *re = reconcat(abc, abc, "x", nullptr);
  EXPECT_STREQ(re, "abcx");
  char buffer[16];
  EXPECT_STREQ(concat_copy(buffer, "12", "34", nullptr), "1234");
  libquill_concat_ptr = buffer;
  EXPECT_EQ(concat_copy2("x", "yz", nullptr), buffer);
  EXPECT_STREQ(buffer, "xyz");
  std::free(re);
}

TEST(Xmalloc, StrerrorNeverNull) {
  EXPECT_STREQ(xstrerror(ENOENT), std::strerror(ENOENT));
  EXPECT_STREQ(xstrerror(99999), "undocumented error #99999");
  EXPECT_STREQ(xstrerror(-3), "undocumented error #-3");
}

TEST(XmallocDeath, OutOfMemoryMessage) {
  EXPECT_EXIT(xmalloc_failed(1234), testing::ExitedWithCode(1),
              "^\nout of memory allocating 1234 bytes after a total of [0-9]+ bytes\n$");
  EXPECT_EXIT(
      {
        xmalloc_set_program_name("prog");
        xmalloc_failed(7);
      },
      testing::ExitedWithCode(1), "^\nprog: out of memory allocating 7 bytes after a total of [0-9]+ bytes\n$");
}


template <int N> void print_number() { std::fprintf(stderr, "%d ", N); }

template <int... N> void register_hooks(std::integer_sequence<int, N...>) {
  (xatexit(print_number<N + 1>), ...);
}

TEST(XmallocDeath, ExitHooksRunInReverse) {
  // 33 hooks need a second block; each prints its number so the order shows.
  EXPECT_EXIT(
      {
        register_hooks(std::make_integer_sequence<int, 33>());
        xexit(3);
      },
      testing::ExitedWithCode(3),
      "^33 32 31 30 29 28 27 26 25 24 23 22 21 20 19 18 17 16 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 $");
  EXPECT_EXIT(xexit(0), testing::ExitedWithCode(0), "^$");
}

TEST(Xmalloc, UnlinkIfOrdinary) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("unlink-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path target = dir / "target", link = dir / "link", sub = dir / "sub";
  std::ofstream(target) << "x";
  fs::create_symlink(target, link);
  fs::create_directory(sub);
  EXPECT_EQ(unlink_if_ordinary(link.c_str()), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(unlink_if_ordinary(sub.c_str()), 1);
  EXPECT_TRUE(fs::exists(sub));
  EXPECT_EQ(unlink_if_ordinary((dir / "missing").c_str()), 1);
  EXPECT_EQ(unlink_if_ordinary(target.c_str()), 0);
  EXPECT_FALSE(fs::exists(target));
  fs::remove_all(dir);
}

}  // namespace
