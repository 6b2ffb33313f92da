#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zel.h"
#include "zel_test_util.h"

namespace {

using zel_test::ScratchDir;

TEST(OpenTest, IdsCountUpAndReservedIdsCountDown) {
  zel *const a = _zel_new_zel();
  zel *const b = _zel_new_zel();
  zel_use_reserved_id = 1;
  zel *const reserved = _zel_new_zel();
  zel *const c = _zel_new_zel();
  ASSERT_TRUE(a && b && reserved && c);
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(reserved->id, 0xffffffffu);
  EXPECT_EQ(c->id, b->id + 1);
  EXPECT_EQ(zel_use_reserved_id, 0);
  for (zel *z : {a, b, reserved, c}) _zel_delete_zel(z);
}

TEST(OpenTest, NewRecordStartsEmpty) {
  zel *const z = _zel_new_zel();
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->format, zel_unknown);
  EXPECT_EQ(z->direction, no_direction);
  EXPECT_EQ(z->flags, 0u);
  EXPECT_EQ(z->arch_info, &zel_default_arch_struct);
  // The arena and the section table come with the first use: most members
  // of an archive are opened only to be listed.
  EXPECT_EQ(z->memory, nullptr);
  EXPECT_EQ(z->section_htab.table, nullptr);
  EXPECT_EQ(zel_get_section_by_name(z, ".text"), nullptr);
  z->xvec = &binary_vec;
  asection *const text = zel_make_section(z, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(z->section_htab.size, 13u);
  EXPECT_NE(z->memory, nullptr);
  EXPECT_EQ(zel_get_section_by_name(z, ".text"), text);
  _zel_delete_zel(z);
}

TEST(OpenTest, MissingFileIsASystemCallError) {
  ScratchDir dir;
  EXPECT_EQ(zel_openr(dir.file("missing").c_str(), "binary"), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_system_call);
  EXPECT_STREQ(zel_errmsg(zel_get_error()), std::strerror(ENOENT));
}

TEST(OpenTest, UnknownTargetIsRefusedAndTheDescriptorClosed) {
  ScratchDir dir;
  zel_test::write_file(dir.file("f"), "x");
  const int fd = open(dir.file("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(zel_fdopenr(dir.file("f").c_str(), "no-such-target", fd), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_invalid_target);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(OpenTest, ModeGivesDirection) {
  ScratchDir dir;
  struct Case {
    const char *mode;
    zel_direction direction;
  };
  const Case cases[] = {
      {"r", read_direction},  {"r+", both_direction}, {"w+", both_direction},
      {"a+", both_direction}, {"w", write_direction}, {"a", write_direction},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    zel_test::write_file(dir.file("f"), "contents");
    zel *const z = zel_fopen(dir.file("f").c_str(), "binary", c.mode, -1);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->direction, c.direction);
    EXPECT_TRUE(z->cacheable);
    EXPECT_TRUE(z->opened_once);
    EXPECT_FALSE(z->target_defaulted);
    EXPECT_STREQ(z->filename, dir.file("f").c_str());
    EXPECT_TRUE(zel_close_all_done(z));
  }
}

TEST(OpenTest, DescriptorModes) {
  ScratchDir dir;
  zel_test::write_file(dir.file("f"), "contents");
  struct Case {
    const char *name;
    int flags;
    zel_direction direction;
  };
  const Case cases[] = {
      {"read-only", O_RDONLY, read_direction},
      {"read-write", O_RDWR, both_direction},
      {"write-only", O_WRONLY, write_direction},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = open(dir.file("f").c_str(), c.flags);
    ASSERT_GE(fd, 0);
    zel *const z = zel_fdopenr(dir.file("f").c_str(), "binary", fd);
    ASSERT_NE(z, nullptr) << zel_errmsg(zel_get_error());
    EXPECT_EQ(z->direction, c.direction);
    // A caller's descriptor is never closed by the cache.
    EXPECT_FALSE(z->cacheable);
    EXPECT_TRUE(zel_close_all_done(z));
  }
}

TEST(OpenTest, RefusedStreamClosesTheDescriptor) {
  ScratchDir dir;
  zel_test::write_file(dir.file("f"), "x");
  const int fd = open(dir.file("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A read-only descriptor cannot carry a stream for writing.
  EXPECT_EQ(zel_fopen(dir.file("f").c_str(), "binary", "w", fd), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_system_call);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(OpenTest, BadDescriptorIsASystemCallError) {
  EXPECT_EQ(zel_fdopenr("x", "binary", 12345), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_system_call);
  EXPECT_EQ(errno, EBADF);
}

TEST(OpenTest, ExecutablesGetExecutePermission) {
  ScratchDir dir;
  struct Case {
    const char *name;
    mode_t mask;
    flagword flags;
    mode_t expected;
  };
  const Case cases[] = {
      {"executable, mask 022", 022, EXEC_P, 0755},
      {"executable, mask 077", 077, EXEC_P, 0700},
      {"relocatable keeps its mode", 022, HAS_RELOC, 0644},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file(c.name);
    const mode_t old = umask(c.mask);
    zel *const z = zel_openw(name.c_str(), "binary");
    ASSERT_NE(z, nullptr);
    ASSERT_TRUE(zel_set_format(z, zel_object));
    ASSERT_TRUE(zel_set_file_flags(z, c.flags & EXEC_P));
    z->flags = c.flags;
    EXPECT_TRUE(zel_close(z));
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected);
  }
}

TEST(OpenTest, OpenwReplacesAFileButNotWhatALinkPointsAt) {
  ScratchDir dir;
  const std::string target = dir.file("precious");
  const std::string link = dir.file("out");
  zel_test::write_file(target, "keep me");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  zel *const z = zel_openw(link.c_str(), "binary");
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(zel_set_format(z, zel_object));
  EXPECT_EQ(zel_bwrite("new", 3, z), 3u);
  EXPECT_TRUE(zel_close(z));
  EXPECT_EQ(zel_test::read_file(target), "keep me");
  EXPECT_EQ(zel_test::read_file(link), "new");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(OpenTest, ArenaAllocation) {
  zel *const z = _zel_new_zel();
  ASSERT_NE(z, nullptr);
  void *const a = zel_alloc(z, 0);
  void *const b = zel_alloc(z, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<char *>(b) - static_cast<char *>(a), 8);
  const unsigned char *const zeros = static_cast<unsigned char *>(zel_zalloc2(z, 10, 10));
  ASSERT_NE(zeros, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(zeros[i], 0);

  zel_set_error(zel_error_no_error);
  EXPECT_EQ(zel_alloc2(z, zel_size_type{1} << 33, zel_size_type{1} << 32), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_no_memory);
  EXPECT_EQ(zel_alloc(z, zel_size_type{1} << 63), nullptr);

  // Releasing a block gives back it and everything after it.
  void *const c = zel_alloc(z, 16);
  zel_release(z, c);
  EXPECT_EQ(zel_alloc(z, 16), c);
  _zel_delete_zel(z);
}

TEST(OpenTest, CreateWritableReadable) {
  ScratchDir dir;
  zel_test::write_file(dir.file("t"), "t");
  zel *const templ = zel_openr(dir.file("t").c_str(), "binary");
  ASSERT_NE(templ, nullptr);
  zel *const z = zel_create("made", templ);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->xvec, &binary_vec);
  EXPECT_EQ(z->direction, no_direction);
  EXPECT_EQ(z->format, zel_object);

  // Only an in-memory output can be made readable.
  EXPECT_FALSE(zel_make_readable(z));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  ASSERT_TRUE(zel_make_writable(z));
  EXPECT_EQ(z->direction, write_direction);
  EXPECT_NE(z->flags & ZEL_IN_MEMORY, 0u);
  EXPECT_FALSE(zel_make_writable(z));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);

  asection *const sec = zel_make_section_with_flags(z, ".data", ALLOC | LOAD | CONTENTS);
  ASSERT_NE(sec, nullptr);
  ASSERT_TRUE(zel_set_section_size(z, sec, 4));
  ASSERT_TRUE(zel_set_section_contents(z, sec, "abcd", 0, 4));

  // Recognition runs again, with the target treated as defaulted, and its
  // result is the answer: raw binary is never recognised unless named.
  EXPECT_FALSE(zel_make_readable(z));
  EXPECT_EQ(z->direction, read_direction);
  EXPECT_TRUE(z->target_defaulted);
  EXPECT_EQ(zel_get_error(), zel_error_file_not_recognized);
  z->target_defaulted = 0;
  ASSERT_TRUE(zel_check_format(z, zel_object));
  char buf[4];
  ASSERT_TRUE(zel_get_section_contents(z, z->sections, buf, 0, 4));
  EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
  EXPECT_TRUE(zel_close(z));
  EXPECT_TRUE(zel_close(templ));
}

}  // namespace
