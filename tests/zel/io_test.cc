#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../zel/libzel-internal.h"
#include "zel.h"
#include "zel_test_util.h"

namespace {

using zel_test::ScratchDir;

// An in-memory output of the raw binary target.
zel *memory_file() {
  zel *const z = _zel_new_zel();
  if (z == nullptr) return nullptr;
  z->xvec = &binary_vec;
  if (!zel_set_format(z, zel_object) || !zel_make_writable(z)) return nullptr;
  return z;
}

zel_in_memory *memory_of(zel *z) { return static_cast<zel_in_memory *>(z->iostream); }

TEST(IoTest, InMemoryFileGrowsInSteps) {
  zel *const z = memory_file();
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zel_bwrite("x", 1, z), 1u);
  EXPECT_EQ(memory_of(z)->size, 1u);
  EXPECT_EQ(malloc_usable_size(memory_of(z)->buffer), 128u);
  for (int i = 1; i < 128; ++i) ASSERT_EQ(memory_of(z)->buffer[i], 0);

  EXPECT_EQ(zel_seek(z, 300, SEEK_SET), 0);
  EXPECT_EQ(memory_of(z)->size, 300u);
  EXPECT_EQ(malloc_usable_size(memory_of(z)->buffer), 384u);
  EXPECT_EQ(zel_tell(z), 300);
  for (int i = 1; i < 384; ++i) ASSERT_EQ(memory_of(z)->buffer[i], 0);
  EXPECT_EQ(zel_bwrite("abc", 3, z), 3u);
  EXPECT_EQ(memory_of(z)->size, 303u);

  struct stat st;
  ASSERT_EQ(zel_stat(z, &st), 0);
  EXPECT_EQ(st.st_size, 303);
  EXPECT_TRUE(zel_close(z));
}

TEST(IoTest, ReadOnlyInMemoryFileStopsAtItsEnd) {
  zel *const z = memory_file();
  ASSERT_NE(z, nullptr);
  const std::string hundred(100, 'h');
  ASSERT_EQ(zel_bwrite(hundred.data(), 100, z), 100u);
  z->direction = read_direction;

  EXPECT_NE(zel_seek(z, 200, SEEK_SET), 0);
  EXPECT_EQ(z->where, 100u);
  EXPECT_EQ(zel_get_error(), zel_error_file_truncated);

  ASSERT_EQ(zel_seek(z, 95, SEEK_SET), 0);
  char buf[10];
  EXPECT_EQ(zel_bread(buf, 10, z), 5u);
  EXPECT_EQ(zel_get_error(), zel_error_file_truncated);
  EXPECT_EQ(z->where, 100u);

  EXPECT_NE(zel_seek(z, -200, SEEK_CUR), 0);
  EXPECT_EQ(zel_get_error(), zel_error_file_truncated);
  EXPECT_EQ(z->where, 0u);
  EXPECT_TRUE(zel_close(z));
}

TEST(IoTest, ArchiveMemberReadsThroughItsContainer) {
  ScratchDir dir;
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i);
  zel_test::write_file(dir.file("ar"), bytes);
  zel *const archive = zel_openr(dir.file("ar").c_str(), "binary");
  ASSERT_NE(archive, nullptr);
  zel *const member = _zel_new_zel_contained_in(archive);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->iovec, archive->iovec);
  EXPECT_EQ(member->direction, read_direction);
  member->origin = 100;
  areltdata *const data = static_cast<areltdata *>(calloc(1, sizeof(areltdata)));
  data->parsed_size = 100;
  member->arelt_data = data;

  struct Case {
    file_ptr position;
    zel_size_type want;
    zel_size_type got;
  };
  const Case cases[] = {{0, 10, 10}, {95, 10, 5}, {100, 10, 0}, {150, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.position);
    ASSERT_EQ(zel_seek(member, c.position, SEEK_SET), 0);
    EXPECT_EQ(real_ftell(static_cast<FILE *>(archive->iostream)), 100 + c.position);
    EXPECT_EQ(zel_tell(member), c.position);
    char buf[10] = {};
    EXPECT_EQ(zel_bread(buf, c.want, member), c.got);
    if (c.got != 0) EXPECT_EQ(buf[0], static_cast<char>(100 + c.position));
  }
  _zel_delete_zel(member);
  EXPECT_TRUE(zel_close(archive));
}

// Methods of a device that writes one byte less than asked.
file_ptr short_write(zel *, const void *, file_ptr n) { return n - 1; }
// And of one that runs out of memory and says so.
file_ptr failing_write(zel *, const void *, file_ptr) {
  zel_set_error(zel_error_no_memory);
  return 0;
}

TEST(IoTest, ShortWritesReportTheirTrueError) {
  struct Case {
    const char *name;
    file_ptr (*write)(zel *, const void *, file_ptr);
    zel_error_type error;
  };
  const Case cases[] = {
      {"unexplained short write", short_write, zel_error_system_call},
      {"out of memory", failing_write, zel_error_no_memory},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel_iovec methods = _zel_memory_iovec;
    methods.bwrite = c.write;
    zel z{};
    z.iovec = &methods;
    errno = 0;
    EXPECT_NE(zel_bwrite("abcd", 4, &z), 4u);
    EXPECT_EQ(zel_get_error(), c.error);
    if (c.error == zel_error_system_call) EXPECT_EQ(errno, ENOSPC);
  }
}

TEST(IoTest, SuccessfulWriteKeepsTheLastError) {
  zel *const z = memory_file();
  ASSERT_NE(z, nullptr);
  zel_set_error(zel_error_bad_value);
  EXPECT_EQ(zel_bwrite("ab", 2, z), 2u);
  EXPECT_EQ(zel_get_error(), zel_error_bad_value);
  EXPECT_TRUE(zel_close(z));
}

TEST(IoTest, OnlyAbsoluteAndRelativeSeeks) {
  zel *const z = memory_file();
  ASSERT_NE(z, nullptr);
  zel_set_error_program_name("t");
  testing::internal::CaptureStderr();
  EXPECT_NE(zel_seek(z, 0, SEEK_END), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("assertion fail"), std::string::npos);
  zel_set_error_program_name(nullptr);
  EXPECT_EQ(zel_seek(z, 0, SEEK_CUR), 0);
  EXPECT_TRUE(zel_close(z));
}

TEST(IoTest, CachedFileMapsTheRequestedBytes) {
  ScratchDir dir;
  std::string bytes(10000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  zel_test::write_file(dir.file("f"), bytes);
  zel *const z = zel_openr(dir.file("f").c_str(), "binary");
  ASSERT_NE(z, nullptr);
  struct Case {
    file_ptr offset;
    zel_size_type length;
  };
  const Case cases[] = {{0, 16}, {5000, 100}, {4095, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    void *map = nullptr;
    zel_size_type map_len = 0;
    void *const p = z->iovec->bmmap(z, nullptr, c.length, PROT_READ, MAP_PRIVATE, c.offset, &map,
                                    &map_len);
    ASSERT_NE(p, ZEL_MMAP_FAILED);
    EXPECT_EQ(std::memcmp(p, bytes.data() + c.offset, c.length), 0);
    EXPECT_EQ(map_len % getpagesize(), 0u);
    EXPECT_GE(static_cast<char *>(map) + map_len, static_cast<char *>(p) + c.length);
    munmap(map, map_len);
  }
  struct stat st;
  ASSERT_EQ(zel_stat(z, &st), 0);
  EXPECT_EQ(st.st_size, 10000);
  EXPECT_EQ(zel_flush(z), 0);
  EXPECT_TRUE(zel_close(z));
}

TEST(IoTest, CachedFileReadPastTheEndIsTruncated) {
  ScratchDir dir;
  zel_test::write_file(dir.file("f"), "0123456789");
  zel *const z = zel_openr(dir.file("f").c_str(), "binary");
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(zel_seek(z, 4, SEEK_SET), 0);
  char buf[20];
  EXPECT_EQ(zel_bread(buf, sizeof buf, z), 6u);
  EXPECT_EQ(zel_get_error(), zel_error_file_truncated);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(zel_tell(z), 10);
  EXPECT_EQ(zel_bread(buf, 1, z), 0u);
  EXPECT_TRUE(zel_close(z));
}

TEST(IoTest, CloseAllAndReopenOnDemand) {
  ScratchDir dir;
  std::vector<zel *> files;
  for (int i = 0; i < 3; ++i) {
    zel_test::write_file(dir.file(std::to_string(i)), "file" + std::to_string(i));
    files.push_back(zel_openr(dir.file(std::to_string(i)).c_str(), "binary"));
    ASSERT_NE(files.back(), nullptr);
    char c;
    ASSERT_EQ(zel_bread(&c, 1, files.back()), 1u);
  }
  EXPECT_TRUE(zel_cache_close_all());
  for (zel *z : files) EXPECT_EQ(z->iostream, nullptr);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    char rest[4];
    ASSERT_EQ(zel_bread(rest, 4, files[i]), 4u);
    EXPECT_EQ(std::string(rest, 4), "ile" + std::to_string(i));
    EXPECT_TRUE(zel_close(files[i]));
  }
}

TEST(IoTest, RecordWithoutMethods) {
  zel z{};
  char buf[4];
  EXPECT_EQ(zel_bread(buf, 4, &z), 0u);
  EXPECT_EQ(zel_bwrite(buf, 4, &z), 0u);
  EXPECT_EQ(zel_tell(&z), 0);
  EXPECT_NE(zel_seek(&z, 5, SEEK_SET), 0);
  struct stat st;
  EXPECT_LT(zel_stat(&z, &st), 0);
  EXPECT_EQ(zel_get_error(), zel_error_system_call);
}

}  // namespace
