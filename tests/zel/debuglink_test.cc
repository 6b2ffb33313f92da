#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "zel-debuglink.h"
#include "zel.h"
#include "zel_test_util.h"

namespace {

using zel_test::ScratchDir;
using zel_test::write_file;

// The reference CRC, from zlib.
std::uint32_t crc_of(const std::string &bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The raw binary vector writes and reads data in big-endian order.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// ".gnu_debuglink" contents: name, zero padding to 4, CRC.
std::string link_contents(const std::string &name, std::uint32_t crc) {
  std::string s = name;
  s.resize((name.size() + 4) & ~std::size_t{3}, '\0');
  return s + be32(crc);
}

// The canonical form of a directory, ending in '/'.
std::string canonical_directory(const std::string &dir) {
  char *const real = realpath(dir.c_str(), nullptr);
  std::string canonical = real != nullptr ? real : "";
  std::free(real);
  return canonical + "/";
}

class DebuglinkTest : public testing::Test {
 protected:
  void TearDown() override {
    for (zel *azel : open_) zel_close(azel);
  }

  // Opens `path`, which holds `contents`, as a file whose one section is
  // named `section`.
  zel *object(const std::string &path, const std::string &contents, const char *section) {
    write_file(path, contents);
    zel *const azel = zel_openr(path.c_str(), "binary");
    if (azel == nullptr) return nullptr;
    open_.push_back(azel);
    if (!zel_check_format(azel, zel_object)) return nullptr;
    zel_rename_section(azel, azel->sections, section);
    return azel;
  }

  zel *output() {
    zel *const azel = zel_openw(dir_.file("out" + std::to_string(open_.size())).c_str(), "binary");
    if (azel == nullptr) return nullptr;
    open_.push_back(azel);
    return zel_set_format(azel, zel_object) ? azel : nullptr;
  }

  ScratchDir dir_;
  std::vector<zel *> open_;
};

TEST(DebuglinkCrcTest, StandardCrc32) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(zel_calc_gnu_debuglink_crc32(0, abc, 3), 0x352441c2u);
  EXPECT_EQ(zel_calc_gnu_debuglink_crc32(zel_calc_gnu_debuglink_crc32(0, abc, 2), abc + 2, 1),
            0x352441c2u);
  EXPECT_EQ(zel_calc_gnu_debuglink_crc32(0, abc, 0), 0u);
}

TEST_F(DebuglinkTest, CreatedSectionSizeFollowsTheBaseName) {
  struct Case {
    const char *filename;
    zel_size_type size;
  };
  const Case cases[] = {
      {"prog.debug", 16},
      {"abc", 8},
      {"abcd", 12},
      {"/usr/lib/debug/prog.debug", 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filename);
    zel *const azel = output();
    ASSERT_NE(azel, nullptr);
    asection *const sect = zel_create_gnu_debuglink_section(azel, c.filename);
    ASSERT_NE(sect, nullptr);
    EXPECT_STREQ(sect->name, ".gnu_debuglink");
    EXPECT_EQ(sect->size, c.size);
    EXPECT_EQ(sect->flags, CONTENTS | READONLY | DEBUGGING);
    // One link per file.
    zel_set_error(zel_error_no_error);
    EXPECT_EQ(zel_create_gnu_debuglink_section(azel, c.filename), nullptr);
    EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  }
}

TEST_F(DebuglinkTest, FillsInNameAndCrc) {
  const std::string debug_path = dir_.file("prog.debug");
  const std::string debug_bytes(20000, 'd');  // more than one read chunk
  write_file(debug_path, debug_bytes);

  zel *const azel = output();
  ASSERT_NE(azel, nullptr);
  asection *const sect = zel_create_gnu_debuglink_section(azel, debug_path.c_str());
  ASSERT_NE(sect, nullptr);
  // Written contents are copied into a cached buffer, where the test sees them.
  sect->contents = static_cast<zel_byte *>(zel_zalloc(azel, sect->size));
  ASSERT_TRUE(zel_fill_in_gnu_debuglink_section(azel, sect, debug_path.c_str()));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(sect->contents), sect->size),
            link_contents("prog.debug", crc_of(debug_bytes)));
}

TEST_F(DebuglinkTest, FillInRefusesWhatItCannotRead) {
  const std::string fifo = dir_.file("fifo.debug");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char *name;
    std::string filename;
    zel_error_type error;
  };
  const Case cases[] = {
      {"missing file", dir_.file("missing.debug"), zel_error_system_call},
      {"FIFO", fifo, zel_error_system_call},
      {"directory", dir_.path(), zel_error_system_call},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel *const azel = output();
    ASSERT_NE(azel, nullptr);
    asection *const sect = zel_create_gnu_debuglink_section(azel, c.filename.c_str());
    ASSERT_NE(sect, nullptr);
    EXPECT_FALSE(zel_fill_in_gnu_debuglink_section(azel, sect, c.filename.c_str()));
    EXPECT_EQ(zel_get_error(), c.error);
  }
  zel *const azel = output();
  ASSERT_NE(azel, nullptr);
  EXPECT_FALSE(zel_fill_in_gnu_debuglink_section(azel, nullptr, "x"));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
}

TEST_F(DebuglinkTest, ReadsTheLink) {
  struct Case {
    const char *name;
    std::string contents;
    const char *link;  // null: no link
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"ordinary link", link_contents("prog.debug", 0x12345678), "prog.debug", 0x12345678},
      {"name of four bytes", link_contents("abcd", 0xcafef00d), "abcd", 0xcafef00d},
      {"name fills the section", "abcdefgh", nullptr, 0},
      {"CRC past the end", std::string("abc\0", 4), nullptr, 0},
      {"CRC cut short", std::string("abc\0\1\2", 6), nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel *const azel = object(dir_.file("prog"), c.contents, ".gnu_debuglink");
    ASSERT_NE(azel, nullptr);
    std::uint32_t crc = 0;
    char *const link = zel_get_debug_link_info(azel, &crc);
    if (c.link == nullptr) {
      EXPECT_EQ(link, nullptr);
      continue;
    }
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(link, c.link);
    EXPECT_EQ(crc, c.crc);
    std::free(link);
  }
  zel *const without = object(dir_.file("plain"), "data", ".data");
  ASSERT_NE(without, nullptr);
  std::uint32_t crc = 0;
  EXPECT_EQ(zel_get_debug_link_info(without, &crc), nullptr);
}

TEST_F(DebuglinkTest, FollowsTheLinkThroughTheSearchOrder) {
  const std::string debug_bytes = "the debugging information";
  const std::uint32_t crc = crc_of(debug_bytes);
  const std::string global = dir_.file("global");
  const std::string beside = dir_.file("prog.debug");
  const std::string subdir = dir_.file(".debug/prog.debug");
  const std::string in_global = global + canonical_directory(dir_.path()) + "prog.debug";

  struct Case {
    const char *name;
    std::string link_name;
    std::vector<std::pair<std::string, std::string>> files;  // path, contents
    std::string expected;                                    // empty: not found
  };
  const Case cases[] = {
      {"beside the object", "prog.debug", {{beside, debug_bytes}, {subdir, debug_bytes}}, beside},
      {"in .debug", "prog.debug", {{subdir, debug_bytes}}, subdir},
      {"under the global directory", "prog.debug", {{in_global, debug_bytes}}, in_global},
      {"wrong CRC is skipped", "prog.debug", {{beside, "other"}, {subdir, debug_bytes}}, subdir},
      {"nothing matches", "prog.debug", {{beside, "other"}}, ""},
      {"directory part is dropped", "../../elsewhere/prog.debug", {{beside, debug_bytes}}, beside},
      {"parent directory as a name", "..", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(global);
    std::filesystem::remove_all(dir_.file(".debug"));
    std::filesystem::remove(beside);
    for (const auto &[path, contents] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      write_file(path, contents);
    }
    zel *const azel = object(dir_.file("prog"), link_contents(c.link_name, crc), ".gnu_debuglink");
    ASSERT_NE(azel, nullptr);
    char *const found = zel_follow_gnu_debuglink(azel, global.c_str());
    EXPECT_EQ(found != nullptr ? std::string(found) : std::string(), c.expected);
    std::free(found);
  }
}

TEST_F(DebuglinkTest, SpecialFilesAreNotRead) {
  const std::string debug_bytes = "debug";
  ASSERT_EQ(mkfifo(dir_.file("prog.debug").c_str(), 0600), 0);
  std::filesystem::create_directories(dir_.file(".debug"));
  write_file(dir_.file(".debug/prog.debug"), debug_bytes);
  zel *const azel =
      object(dir_.file("prog"), link_contents("prog.debug", crc_of(debug_bytes)), ".gnu_debuglink");
  ASSERT_NE(azel, nullptr);
  // The FIFO beside the object is passed over without blocking.
  char *const found = zel_follow_gnu_debuglink(azel, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir_.file(".debug/prog.debug"));
  std::free(found);
}

TEST_F(DebuglinkTest, ObjectInTheCurrentDirectory) {
  const std::string debug_bytes = "debug";
  write_file(dir_.file("prog.debug"), debug_bytes);
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  zel *const azel =
      object("prog", link_contents("prog.debug", crc_of(debug_bytes)), ".gnu_debuglink");
  char *const found = azel != nullptr ? zel_follow_gnu_debuglink(azel, "/nonexistent") : nullptr;
  EXPECT_EQ(chdir(saved), 0);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "prog.debug");
  std::free(found);
}

TEST_F(DebuglinkTest, AlternateLink) {
  const std::string id = "\x01\x02\x03\x04\x05";
  zel *const azel =
      object(dir_.file("prog"), std::string("alt.debug") + '\0' + id, ".gnu_debugaltlink");
  ASSERT_NE(azel, nullptr);
  zel_size_type id_length = 0;
  zel_byte *id_bytes = nullptr;
  char *const name = zel_get_alt_debug_link_info(azel, &id_length, &id_bytes);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "alt.debug");
  ASSERT_EQ(id_length, id.size());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(id_bytes), id_length), id);
  std::free(name);
  std::free(id_bytes);

  // Found by name alone: the build ID is not compared.
  EXPECT_EQ(zel_follow_gnu_debugaltlink(azel, nullptr), nullptr);
  write_file(dir_.file("alt.debug"), "anything");
  char *const found = zel_follow_gnu_debugaltlink(azel, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir_.file("alt.debug"));
  std::free(found);

  zel *const no_id =
      object(dir_.file("prog2"), std::string("alt.debug") + '\0', ".gnu_debugaltlink");
  ASSERT_NE(no_id, nullptr);
  EXPECT_EQ(zel_get_alt_debug_link_info(no_id, &id_length, &id_bytes), nullptr);
}

}  // namespace
