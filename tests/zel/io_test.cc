#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  // What the allocator rounds the steps to is its own: the buffer holds at
  // least the step asked for, and the whole step is zeroed.
  EXPECT_EQ(zel_bwrite("x", 1, z), 1u);
  EXPECT_EQ(memory_of(z)->size, 1u);
  zel_byte *const first = memory_of(z)->buffer;
  EXPECT_GE(malloc_usable_size(first), ZEL_IN_MEMORY_STEP);
  for (zel_size_type i = 1; i < ZEL_IN_MEMORY_STEP; ++i) ASSERT_EQ(first[i], 0) << i;

  // Growing within the step keeps the buffer.
  EXPECT_EQ(zel_seek(z, 128, SEEK_SET), 0);
  EXPECT_EQ(memory_of(z)->size, 128u);
  EXPECT_EQ(memory_of(z)->buffer, first);

  // Beyond it the buffer grows to the next whole step.
  EXPECT_EQ(zel_seek(z, 300, SEEK_SET), 0);
  EXPECT_EQ(memory_of(z)->size, 300u);
  EXPECT_GE(malloc_usable_size(memory_of(z)->buffer), 3 * ZEL_IN_MEMORY_STEP);
  EXPECT_EQ(zel_tell(z), 300);
  for (zel_size_type i = 1; i < 3 * ZEL_IN_MEMORY_STEP; ++i) ASSERT_EQ(memory_of(z)->buffer[i], 0) << i;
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
    EXPECT_EQ(archive->iovec->btell(archive), 100 + c.position);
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

// Reads of a file open for reading, at every kind of position and size: in
// the middle of what was read before, across the ends of what is held, large
// ones, backwards, relative, at and past the end; also after the stream was
// closed and reopened in between.
TEST(IoTest, CachedFileReadsAnyRangeInAnyOrder) {
  ScratchDir dir;
  std::string bytes(300 * 1024 + 17, '\0');
  unsigned int seed = 1;
  for (char &b : bytes) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<char>(seed >> 16);
  }
  zel_test::write_file(dir.file("f"), bytes);
  zel *const z = zel_openr(dir.file("f").c_str(), "binary");
  ASSERT_NE(z, nullptr);

  struct Case {
    int whence;
    file_ptr offset;
    std::size_t size;
    bool close_first;
  } const cases[] = {
      {SEEK_SET, 0, 60, false},
      {SEEK_CUR, 0, 100, false},
      {SEEK_SET, 4000, 200, false},            // across a page boundary
      {SEEK_SET, 65530, 20, false},            // across the end of what was read
      {SEEK_SET, 10, 10, false},               // back into it
      {SEEK_SET, 70001, 200000, false},        // larger than any buffer
      {SEEK_CUR, -100000, 50, false},          // relative, backwards
      {SEEK_SET, 200 * 1024, 4096, true},      // after the stream was closed
      {SEEK_CUR, 100, 64 * 1024 + 3, false},   // just after it
      {SEEK_SET, 290 * 1024, 64 * 1024, false},  // to the end and past it
      {SEEK_SET, 300 * 1024 + 16, 8, false},   // the last byte
      {SEEK_CUR, 10, 5, false},                // past the end
  };
  file_ptr position = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    if (c.close_first) {
      ASSERT_TRUE(zel_cache_close_all());
      ASSERT_EQ(z->iostream, nullptr);
    }
    ASSERT_EQ(zel_seek(z, c.offset, c.whence), 0);
    position = c.whence == SEEK_SET ? c.offset : position + c.offset;
    EXPECT_EQ(zel_tell(z), position);
    std::string got(c.size, '\0');
    const std::size_t left = static_cast<std::size_t>(position) < bytes.size()
                                 ? bytes.size() - static_cast<std::size_t>(position)
                                 : 0;
    const std::size_t expected = std::min(c.size, left);
    zel_set_error(zel_error_no_error);
    ASSERT_EQ(zel_bread(got.data(), c.size, z), expected);
    if (expected != 0) EXPECT_EQ(got.substr(0, expected), bytes.substr(position, expected));
    EXPECT_EQ(zel_get_error(),
              expected < c.size ? zel_error_file_truncated : zel_error_no_error);
    position += expected;
    EXPECT_EQ(zel_tell(z), position);
  }
  // A seek before the start fails and leaves the position where it was.
  EXPECT_NE(zel_seek(z, -1 - position, SEEK_CUR), 0);
  EXPECT_EQ(zel_tell(z), position);

  struct stat first;
  struct stat again;
  ASSERT_EQ(zel_stat(z, &first), 0);
  ASSERT_EQ(zel_stat(z, &again), 0);
  EXPECT_EQ(first.st_size, static_cast<off_t>(bytes.size()));
  EXPECT_EQ(again.st_ino, first.st_ino);
  EXPECT_TRUE(zel_close(z));
}

// A read at a position is a seek and a read: the bytes, the position after
// them (a plain read goes on from there), and a short read's failure; also
// after the stream was closed.
TEST(IoTest, ReadAtAPositionIsASeekAndARead) {
  ScratchDir dir;
  std::string bytes(100 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  zel_test::write_file(dir.file("f"), bytes);
  zel *const z = zel_openr(dir.file("f").c_str(), "binary");
  ASSERT_NE(z, nullptr);
  struct Case {
    file_ptr position;
    std::size_t size;
    bool close_first;
    bool whole;  // all the bytes lie in the file
  } const cases[] = {
      {0, 16, false, true},
      {4090, 20, false, true},           // across a page boundary
      {50000, 40000, false, true},       // large
      {10, 0, false, true},              // nothing
      {100 * 1024, 5, false, true},      // the last bytes
      {30000, 100, true, true},          // after the stream was closed
      {100 * 1024, 6, false, false},     // one past the end
      {200 * 1024, 1, false, false},     // far past it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.size));
    if (c.close_first) ASSERT_TRUE(zel_cache_close_all());
    std::string got(c.size, '?');
    zel_set_error(zel_error_no_error);
    ASSERT_EQ(_zel_read_at(z, got.data(), c.size, c.position), c.whole);
    if (!c.whole) {
      EXPECT_EQ(zel_get_error(), zel_error_file_truncated);
      continue;
    }
    EXPECT_EQ(zel_get_error(), zel_error_no_error);
    EXPECT_EQ(got, bytes.substr(c.position, c.size));
    const file_ptr after = c.position + static_cast<file_ptr>(c.size);
    EXPECT_EQ(zel_tell(z), after);
    const std::size_t next = std::min<std::size_t>(5, bytes.size() - after);
    std::string more(next, '?');
    ASSERT_EQ(zel_bread(more.data(), next, z), next);
    EXPECT_EQ(more, bytes.substr(after, next));
  }
  EXPECT_TRUE(zel_close(z));
}

// What is not a regular file is read as a stream, from where it stands.
TEST(IoTest, PipeIsReadAsAStream) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "through a pipe", 14), 14);
  close(fds[1]);
  zel *const z = zel_fdopenr("pipe", "binary", fds[0]);
  ASSERT_NE(z, nullptr);
  char buf[20] = {};
  EXPECT_EQ(zel_bread(buf, 7, z), 7u);
  EXPECT_EQ(zel_bread(buf + 7, 13, z), 7u);
  EXPECT_EQ(std::string(buf), "through a pipe");
  struct stat st;
  ASSERT_EQ(zel_stat(z, &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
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
