#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../zel/libzel-internal.h"
#include "zel.h"
#include "zel_test_util.h"

namespace {

using zel_test::run_in_child;
using zel_test::ScratchDir;

// The cache computes its limit once per process, so every case lowers the
// open-file limit in a child of its own before the library first looks; no
// test here may use the cache in the parent.
bool lower_open_file_limit(rlim_t soft) {
  struct rlimit rlim;
  if (getrlimit(RLIMIT_NOFILE, &rlim) != 0) return false;
  rlim.rlim_cur = soft;
  return setrlimit(RLIMIT_NOFILE, &rlim) == 0;
}

int open_descriptors() {
  int count = 0;
  DIR *const d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++count;
  closedir(d);
  return count;
}

// Child exit codes: 0 success, anything else names the failed check.
enum ChildResult { OK = 0, SETUP, LIMIT, OPEN, DESCRIPTORS, READ, CONTENTS, CLOSE, MESSAGE };

TEST(CacheTest, LimitIsAnEighthOfTheSoftLimit) {
  struct Case {
    rlim_t soft;
    int limit;
  };
  const Case cases[] = {{64, 10}, {40, 10}, {1024, 128}, {1000, 125}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.soft);
    EXPECT_EQ(run_in_child([&] {
                if (!lower_open_file_limit(c.soft)) return SETUP;
                return zel_cache_max_open() == c.limit ? OK : LIMIT;
              }),
              OK);
  }
}

TEST(CacheTest, ManyFilesKeepFewDescriptorsAndReopenWhereTheyWere) {
  ScratchDir dir;
  constexpr int FILES = 200;
  for (int i = 0; i < FILES; ++i)
    zel_test::write_file(dir.file(std::to_string(i)), "file " + std::to_string(i) + " bytes");
  EXPECT_EQ(run_in_child([&] {
              if (!lower_open_file_limit(80)) return SETUP;
              if (zel_cache_max_open() != 10) return LIMIT;
              const int before = open_descriptors();
              std::vector<zel *> files;
              for (int i = 0; i < FILES; ++i) {
                zel *const z = zel_openr(dir.file(std::to_string(i)).c_str(), "binary");
                if (z == nullptr) return OPEN;
                files.push_back(z);
                if (i == 0) {
                  char head[5];
                  if (zel_bread(head, 5, z) != 5) return READ;
                }
              }
              if (open_descriptors() - before > 10) return DESCRIPTORS;
              // The first file was closed by the cache; it continues where it was.
              char rest[1] = {};
              if (zel_bread(rest, 1, files[0]) != 1) return READ;
              if (rest[0] != '0') return CONTENTS;
              if (zel_tell(files[0]) != 6) return READ;
              for (zel *z : files)
                if (!zel_close(z)) return CLOSE;
              return open_descriptors() == before ? OK : DESCRIPTORS;
            }),
            OK);
}

TEST(CacheTest, CallersDescriptorsStayOpen) {
  ScratchDir dir;
  for (int i = 0; i < 30; ++i) zel_test::write_file(dir.file(std::to_string(i)), "x");
  EXPECT_EQ(run_in_child([&] {
              if (!lower_open_file_limit(80)) return SETUP;
              const int fd = open(dir.file("0").c_str(), O_RDONLY);
              zel *const mine = zel_fdopenr(dir.file("0").c_str(), "binary", fd);
              if (mine == nullptr) return OPEN;
              std::vector<zel *> files;
              for (int i = 1; i < 30; ++i) {
                zel *const z = zel_openr(dir.file(std::to_string(i)).c_str(), "binary");
                if (z == nullptr) return OPEN;
                files.push_back(z);
              }
              if (fcntl(fd, F_GETFD) == -1 || mine->iostream == nullptr) return DESCRIPTORS;
              for (zel *z : files) zel_close(z);
              return zel_close(mine) ? OK : CLOSE;
            }),
            OK);
}

TEST(CacheTest, ReopeningARemovedFileFails) {
  ScratchDir dir;
  for (int i = 0; i < 12; ++i) zel_test::write_file(dir.file(std::to_string(i)), "contents");
  EXPECT_EQ(run_in_child([&] {
              if (!lower_open_file_limit(80)) return SETUP;
              zel_set_error_program_name("t");
              std::vector<zel *> files;
              for (int i = 0; i < 12; ++i) {
                zel *const z = zel_openr(dir.file(std::to_string(i)).c_str(), "binary");
                if (z == nullptr) return OPEN;
                files.push_back(z);
              }
              if (files[0]->iostream != nullptr) return DESCRIPTORS;
              unlink(dir.file("0").c_str());
              testing::internal::CaptureStderr();
              char buf[4];
              const zel_size_type got = zel_bread(buf, 4, files[0]);
              const std::string err = testing::internal::GetCapturedStderr();
              if (got != 0 || zel_get_error() != zel_error_system_call) return READ;
              if (err.find("t: reopening " + dir.file("0") + ": No such file or directory") ==
                  std::string::npos)
                return MESSAGE;
              for (zel *z : files) zel_close(z);
              return OK;
            }),
            OK);
}

TEST(CacheTest, PartlyWrittenOutputIsNeverTruncatedOnReopen) {
  ScratchDir dir;
  for (int i = 0; i < 12; ++i) zel_test::write_file(dir.file(std::to_string(i)), "x");
  const std::string out = dir.file("out");
  const std::string moved = dir.file("moved");
  EXPECT_EQ(run_in_child([&] {
              if (!lower_open_file_limit(80)) return SETUP;
              zel *const z = zel_openw(out.c_str(), "binary");
              if (z == nullptr || !zel_set_format(z, zel_object)) return OPEN;
              if (zel_bwrite("first", 5, z) != 5) return READ;
              std::vector<zel *> files;
              for (int i = 0; i < 12; ++i) {
                zel *const f = zel_openr(dir.file(std::to_string(i)).c_str(), "binary");
                if (f == nullptr) return OPEN;
                files.push_back(f);
              }
              if (z->iostream != nullptr) return DESCRIPTORS;
              if (zel_test::read_file(out) != "first") return CONTENTS;
              // The output disappears while its descriptor is closed.
              if (rename(out.c_str(), moved.c_str()) != 0) return SETUP;
              testing::internal::CaptureStderr();
              const zel_size_type wrote = zel_bwrite("second", 6, z);
              testing::internal::GetCapturedStderr();
              if (wrote == 6) return READ;
              if (access(out.c_str(), F_OK) == 0) return CONTENTS;
              if (zel_test::read_file(moved) != "first") return CONTENTS;
              for (zel *f : files) zel_close(f);
              zel_close_all_done(z);
              return OK;
            }),
            OK);
}

TEST(CacheTest, WrittenOutputSurvivesBeingClosedByTheCache) {
  ScratchDir dir;
  for (int i = 0; i < 12; ++i) zel_test::write_file(dir.file(std::to_string(i)), "x");
  const std::string out = dir.file("out");
  EXPECT_EQ(run_in_child([&] {
              if (!lower_open_file_limit(80)) return SETUP;
              zel *const z = zel_openw(out.c_str(), "binary");
              if (z == nullptr || !zel_set_format(z, zel_object)) return OPEN;
              if (zel_bwrite("first", 5, z) != 5) return READ;
              std::vector<zel *> files;
              for (int i = 0; i < 12; ++i) files.push_back(
                  zel_openr(dir.file(std::to_string(i)).c_str(), "binary"));
              if (z->iostream != nullptr) return DESCRIPTORS;
              if (zel_bwrite("second", 6, z) != 6) return READ;
              for (zel *f : files) zel_close(f);
              if (!zel_close(z)) return CLOSE;
              return zel_test::read_file(out) == "firstsecond" ? OK : CONTENTS;
            }),
            OK);
}

struct Write {
  long position;
  std::size_t length;
  char fill;
};

// The file that writing each in turn leaves: zeros where nothing was written.
std::string written_in_turn(const std::vector<Write> &writes) {
  std::string file;
  for (const Write &w : writes) {
    if (file.size() < w.position + w.length) file.resize(w.position + w.length, '\0');
    file.replace(w.position, w.length, std::string(w.length, w.fill));
  }
  return file;
}

// Writes through the library in a child, by turns as a seek and a write, as
// one positioned write and (with `short_way`) through the short way into the
// last buffered run, as copied bytes and as a fill, the positioned write
// taking what it refuses; reads the whole file back after
// `read_back_after` of them, and closes it.
ChildResult write_through_library(const std::string &out, const std::vector<Write> &writes,
                                  std::size_t read_back_after, bool short_way) {
  zel *const z = zel_openw(out.c_str(), "binary");
  if (z == nullptr || !zel_set_format(z, zel_object)) return OPEN;
  if (short_way && !_zel_cache_writes_runs(z)) return OPEN;
  const std::size_t ways = short_way ? 4 : 2;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const Write &w = writes[i];
    const std::string bytes(w.length, w.fill);
    const std::size_t way = i % ways;
    if (way == 0) {
      if (zel_seek(z, w.position, SEEK_SET) != 0 ||
          zel_bwrite(bytes.data(), bytes.size(), z) != bytes.size())
        return READ;
    } else if (way > 1 && _zel_cache_put_in_last_run(z, way == 2 ? bytes.data() : nullptr,
                                                      w.fill, static_cast<file_ptr>(w.length),
                                                      w.position)) {
      if (z->where != w.position + w.length) return READ;
    } else if (!_zel_write_at(z, bytes.data(), bytes.size(), w.position) ||
               z->where != w.position + w.length || zel_tell(z) != w.position + static_cast<long>(w.length)) {
      return READ;
    }
    if (i + 1 == read_back_after) {
      const std::vector<Write> so_far(writes.begin(), writes.begin() + i + 1);
      const std::string model = written_in_turn(so_far);
      std::string back(model.size(), '?');
      if (zel_seek(z, 0, SEEK_SET) != 0 || zel_bread(back.data(), back.size(), z) != back.size())
        return READ;
      if (back != model) return CONTENTS;
    }
  }
  return zel_close(z) ? OK : CLOSE;
}

// Writes at positions in any order: gaps, rewrites of earlier bytes, writes
// that join or straddle earlier ones, a write larger than any buffer, many
// places written by turns; read back half-way and after the close, the file
// holds what writing each in turn would leave.
TEST(CacheTest, OutputHoldsEveryWriteInTurn) {
  const std::vector<Write> by_hand = {
      {0, 10, 'a'},   {16, 40, 'b'},  {56, 3, 'c'},  {4096, 7, 'd'},       {30, 10, 'e'},
      {200, 20, 'f'}, {150, 60, 'g'}, {9000, 300000, 'h'}, {9100, 5, 'i'}, {4103, 1, 'j'},
      {5, 2, 'k'},    {400000, 1, 'l'},
  };
  // Pseudo-random writes over 3 MB: short and long, near each other and
  // far apart, so that runs are joined, split, evicted and overwritten.
  std::vector<Write> scattered;
  unsigned long seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005UL + 1442695040888963407UL;
    return seed >> 33;
  };
  long cursor = 0;
  for (int i = 0; i < 3000; ++i) {
    const unsigned long kind = next() % 10;
    const long position = kind < 6 ? cursor + static_cast<long>(next() % 40)
                                   : static_cast<long>(next() % 3000000);
    const std::size_t length = kind == 9 ? next() % 300000 : 1 + next() % 600;
    scattered.push_back({position, length, static_cast<char>('A' + i % 50)});
    cursor = kind < 6 ? position + static_cast<long>(length) : cursor;
  }
  // Eight places far apart, then bytes that land in the gap after one of
  // them while another place's bytes lie in that gap: the gap may not be
  // taken as zeros; then eight more places, so that every earlier one is
  // written out in turn.
  std::vector<Write> by_turns;
  for (long k = 0; k < 8; ++k) by_turns.push_back({20000 + 100000 * k, 10, 'p'});
  by_turns.push_back({20000 + 100000 * 6, 10, 'q'});
  for (long k = 0; k < 6; ++k) by_turns.push_back({20000 + 100000 * k, 10, 'q'});
  by_turns.push_back({5100, 10, 'O'});
  by_turns.push_back({5000, 50, 'R'});
  by_turns.push_back({5150, 10, 'W'});
  for (long k = 0; k < 8; ++k) by_turns.push_back({2000000 + 100000 * k, 10, 'z'});
  // As a link writes its output: each input's sections into two places with
  // alignment gaps between them, then the padding of those gaps, some of it
  // over bytes already written; one section lands inside the other place's
  // buffered bytes.
  std::vector<Write> sections_then_padding;
  for (long input = 0; input < 40; ++input) {
    const long text = 64 * input, frames = 1000000 + 48 * input;
    sections_then_padding.push_back({text, 50, static_cast<char>('a' + input % 26)});
    sections_then_padding.push_back({frames, 40, static_cast<char>('A' + input % 26)});
    sections_then_padding.push_back({text + 50, 14, '.'});
    sections_then_padding.push_back({frames + 36, 12, ','});
  }
  sections_then_padding.push_back({1000000 + 100, 30, '#'});
  sections_then_padding.push_back({1000000 + 99, 3, '!'});
  // One place that grows by short steps with gaps between them, toward
  // another place's buffered bytes and then toward bytes already in the
  // file (a write larger than any buffer goes straight there): no gap over
  // either may be taken as zeros, however many steps came before; then a
  // place written between the growing one's steps, just ahead of it.
  std::vector<Write> growing_toward_others = {{100000, 10, 'X'}, {600000, 300000, 'W'}};
  for (long step = 0; step < 760; ++step)
    growing_toward_others.push_back({99000 + 150 * step, 50, static_cast<char>('a' + step % 26)});
  for (long step = 0; step < 90; ++step)
    growing_toward_others.push_back({590000 + 130 * step, 40, static_cast<char>('A' + step % 26)});
  for (long step = 0; step < 40; ++step) {
    const long at = 1500000 + 200 * step;
    growing_toward_others.push_back({at, 60, 'm'});
    if (step % 7 == 3) growing_toward_others.push_back({at + 2000 + 150, 30, 'n'});
  }
  const std::vector<Write> *const cases[] = {&by_hand, &scattered, &by_turns,
                                             &sections_then_padding, &growing_toward_others};
  for (const std::vector<Write> *writes : cases)
    for (const bool short_way : {false, true}) {
      SCOPED_TRACE(short_way ? "with the short way" : "positioned writes");
      ScratchDir dir;
      const std::string out = dir.file("out");
      EXPECT_EQ(run_in_child([&] {
                  return write_through_library(out, *writes, writes->size() / 2, short_way);
                }),
                OK);
      EXPECT_EQ(zel_test::read_file(out), written_in_turn(*writes));
    }
}

// Writes "ar", 300 bytes, the i-th being i * `step`, and twelve other
// files "0" to "11" that push it out of the cache when opened; the bytes.
std::string write_archive_and_others(const ScratchDir &dir, int step) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * step);
  zel_test::write_file(dir.file("ar"), bytes);
  for (int i = 0; i < 12; ++i) zel_test::write_file(dir.file(std::to_string(i)), "x");
  return bytes;
}

// A member of `archive` of `size` bytes from `origin` on.
zel *member_of(zel *archive, ufile_ptr origin, zel_size_type size) {
  zel *const member = _zel_new_zel_contained_in(archive);
  member->origin = origin;
  areltdata *const data = static_cast<areltdata *>(calloc(1, sizeof(areltdata)));
  data->parsed_size = size;
  member->arelt_data = data;
  return member;
}

TEST(CacheTest, MemberOfAClosedArchiveKeepsItsPosition) {
  ScratchDir dir;
  write_archive_and_others(dir, 1);
  EXPECT_EQ(run_in_child([&] {
              if (!lower_open_file_limit(80)) return SETUP;
              zel *const archive = zel_openr(dir.file("ar").c_str(), "binary");
              if (archive == nullptr) return OPEN;
              zel *const member = member_of(archive, 100, 100);
              if (zel_seek(member, 10, SEEK_SET) != 0) return READ;
              std::vector<zel *> files;
              for (int i = 0; i < 12; ++i)
                files.push_back(zel_openr(dir.file(std::to_string(i)).c_str(), "binary"));
              if (archive->iostream != nullptr) return DESCRIPTORS;
              if (zel_tell(member) != 10) return READ;
              char c = 0;
              if (zel_bread(&c, 1, member) != 1 || c != static_cast<char>(110)) return CONTENTS;
              for (zel *f : files) zel_close(f);
              _zel_delete_zel(member);
              return zel_close(archive) ? OK : CLOSE;
            }),
            OK);
}

// An input is mapped when reading begins: its bytes are served where they
// lie, for the file and for a member within the member's bounds, and stay
// valid after the cache closes the descriptor; reads that run past the end
// come back short with the file-truncated error.
TEST(CacheTest, MappedInputServesViewsThatOutliveItsDescriptor) {
  ScratchDir dir;
  const std::string bytes = write_archive_and_others(dir, 7);
  EXPECT_EQ(run_in_child([&] {
              if (!lower_open_file_limit(80)) return SETUP;
              zel *const archive = zel_openr(dir.file("ar").c_str(), "binary");
              if (archive == nullptr) return OPEN;
              zel *const member = member_of(archive, 100, 100);
              struct View {
                zel *file;
                zel_size_type offset, size;
                long at;  // where in `bytes` the view starts; -1: no view
              };
              const View views[] = {
                  {archive, 0, 300, 0},   {archive, 290, 10, 290}, {archive, 295, 10, -1},
                  {member, 10, 5, 110},   {member, 0, 100, 100},   {member, 95, 10, -1},
                  {member, 200, 1, -1},   {member, 90, 10, 190},   {archive, 300, 0, 300},
              };
              const zel_byte *kept = nullptr;
              for (const View &v : views) {
                const zel_byte *const p = _zel_mapped_bytes(v.file, v.offset, v.size);
                if ((p == nullptr) != (v.at < 0)) return READ;
                // The whole file's or member's view holds the same ranges.
                zel_size_type length = 0;
                const zel_byte *const whole = _zel_mapped_file(v.file, &length);
                const bool fits = whole != nullptr && zel_range_fits(v.offset, v.size, length);
                if (fits != (p != nullptr) || (fits && whole + v.offset != p)) return READ;
                if (p != nullptr && std::memcmp(p, bytes.data() + v.at, v.size) != 0)
                  return CONTENTS;
                if (v.at == 110) kept = p;
              }
              std::vector<zel *> files;
              for (int i = 0; i < 12; ++i)
                files.push_back(zel_openr(dir.file(std::to_string(i)).c_str(), "binary"));
              if (archive->iostream != nullptr) return DESCRIPTORS;
              if (std::memcmp(kept, bytes.data() + 110, 5) != 0) return CONTENTS;
              char tail[10] = {};
              if (zel_seek(archive, 296, SEEK_SET) != 0) return READ;
              if (zel_bread(tail, sizeof tail, archive) != 4 ||
                  zel_get_error() != zel_error_file_truncated)
                return READ;
              if (std::memcmp(tail, bytes.data() + 296, 4) != 0) return CONTENTS;
              for (zel *f : files) zel_close(f);
              _zel_delete_zel(member);
              return zel_close(archive) ? OK : CLOSE;
            }),
            OK);
}

// A regular file that cannot be mapped (the system's files that give no
// size) is read through the read buffer and offers no views.
TEST(CacheTest, UnmappedInputIsReadThroughItsBuffer) {
  EXPECT_EQ(run_in_child([&] {
              const std::string name = "/proc/self/cmdline";
              const std::string expected = zel_test::read_file(name);
              if (expected.empty()) return SETUP;
              zel *const z = zel_openr(name.c_str(), "binary");
              if (z == nullptr) return OPEN;
              std::string got(expected.size(), '\0');
              if (zel_bread(got.data(), got.size(), z) != got.size()) return READ;
              if (got != expected) return CONTENTS;
              if (_zel_mapped_bytes(z, 0, 1) != nullptr) return READ;
              zel_size_type length = 0;
              if (_zel_mapped_file(z, &length) != nullptr) return READ;
              return zel_close(z) ? OK : CLOSE;
            }),
            OK);
}

}  // namespace
