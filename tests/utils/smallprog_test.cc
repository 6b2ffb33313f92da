// The small programs' shared helpers: names, modes, numbers, sizes and
// message order.
#include "smallprog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libquill/scratch_dir.h"

namespace {

std::string owned(char *text) {
  std::string result = text != nullptr ? text : "<null>";
  std::free(text);
  return result;
}

TEST(TemplateInDir, KeepsTheDirectoryPart) {
  struct Case {
    const char *path;
    const char *expected;
  } const cases[] = {
      {"/a/b/c", "/a/b/stXXXXXX"},
      {"c", "stXXXXXX"},
      {"/c", "/stXXXXXX"},
      {"dir/", "dir/stXXXXXX"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(owned(template_in_dir(c.path)), c.expected);
  }
}

TEST(MakeTempname, CreatesAnEmptyFileBesideThePath) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  int fd = -1;
  const std::string name = owned(make_tempname(dir.file("lib.a").c_str(), &fd));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(name.rfind(dir.path() + "/st", 0), 0u);
  // The descriptor is the file's own: what goes through it is in the file.
  ASSERT_EQ(write(fd, "xy", 2), 2);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);

  EXPECT_EQ(make_tempname((dir.path() + "/missing/lib.a").c_str()), nullptr);
  const std::string tempdir = owned(make_tempdir(dir.file("x").c_str()));
  ASSERT_EQ(stat(tempdir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(IsValidArchivePath, RefusesAbsoluteAndParentComponents) {
  struct Case {
    const char *name;
    bool valid;
  } const cases[] = {
      {"a/b", true}, {"..a/b", true}, {"a..", true},     {"...", true},      {".", true},
      {"/a", false}, {"..", false},   {"../a", false},   {"a/..", false},    {"a/../b", false},
      {"a//../b", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_archive_path(c.name), c.valid);
  }
}

TEST(ModeString, RendersTypeAndPermissions) {
  struct Case {
    unsigned long mode;
    const char *expected;
  } const cases[] = {
      {S_IFREG | 04755, "-rwsr-xr-x"}, {S_IFREG | 01644, "-rw-r--r-T"},
      {S_IFDIR | 01777, "drwxrwxrwt"}, {S_IFREG | 02640, "-rw-r-S---"},
      {S_IFLNK | 0777, "lrwxrwxrwx"},  {S_IFIFO | 0600, "prw-------"},
      {S_IFCHR | 04644, "crwSr--r--"}, {S_IFSOCK | 0, "s---------"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    char buf[mode_string_length + 2];
    std::memset(buf, '#', sizeof buf);
    mode_string(c.mode, buf);
    EXPECT_EQ(std::string(buf, mode_string_length), c.expected);
    EXPECT_EQ(buf[mode_string_length], '#');  // no terminator written
  }
}

TEST(ParseVma, ReadsBasesAndRefusesTrailingText) {
  program_name = "tester";
  EXPECT_EQ(parse_vma("0x10", "--start"), 16u);
  EXPECT_EQ(parse_vma("010", "--start"), 8u);
  EXPECT_EQ(parse_vma("12", "--start"), 12u);
  EXPECT_EXIT(parse_vma("12k", "--start"), testing::ExitedWithCode(1),
              "^tester: --start: bad number: 12k\n$");
}

TEST(GetFileSize, ReportsWhatIsNotAnOrdinaryFile) {
  program_name = "tester";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(get_file_size(dir.write("five", "12345").c_str()), 5);
  EXPECT_EQ(get_file_size(dir.write("empty", "").c_str()), 0);

  struct Case {
    std::string path;
    std::string message;
  } const cases[] = {
      {dir.file("absent"), "tester: '" + dir.file("absent") + "': No such file\n"},
      {dir.path(), "tester: Warning: '" + dir.path() + "' is not an ordinary file\n"},
      {dir.file("five/x"), "tester: Warning: could not locate '" + dir.file("five/x") +
                               "'.  reason: Not a directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_file_size(c.path.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST(Messages, FlushStandardOutputFirst) {
  program_name = "tester";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string both = dir.file("both");
  // Both streams into one file: the order in it is the order of writing.
  EXPECT_EXIT(
      {
        std::freopen(both.c_str(), "w", stdout);
        dup2(fileno(stdout), fileno(stderr));
        std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        std::printf("first\n");
        non_fatal("second %d", 2);
        zel_set_error(zel_error_no_symbols);
        zel_nonfatal("file.o");
        zel_nonfatal(nullptr);
        zel_nonfatal_message("x.o", nullptr, nullptr, "in %s", "here");
        std::printf("last\n");
        std::fflush(stdout);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::FILE *const f = std::fopen(both.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n),
            "first\n"
            "tester: second 2\n"
            "tester: file.o: No symbols\n"
            "tester: No symbols\n"
            "tester:x.o: in here: No symbols\n"
            "last\n");
}

TEST(Messages, FatalEndsWithStatusOne) {
  program_name = "tester";
  EXPECT_EXIT(fatal("gone %s", "now"), testing::ExitedWithCode(1), "^tester: gone now\n$");
  zel_set_error(zel_error_file_truncated);
  EXPECT_EXIT(zel_fatal("a.o"), testing::ExitedWithCode(1), "^tester: a.o: File truncated\n$");
}

TEST(ListMatchingFormats, NamesEveryCandidate) {
  program_name = "tester";
  const char *names[] = {"one", "two", nullptr};
  testing::internal::CaptureStderr();
  list_matching_formats(const_cast<char **>(names));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tester: Matching formats: one two\n");
}

TEST(ListSupportedTargets, EndsTheUsageText) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string out = dir.file("out");
  std::FILE *const f = std::fopen(out.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  list_supported_targets("pak", f);
  list_supported_targets(nullptr, f);
  std::rewind(f);
  char buf[2048] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string expected_names;
  for (const zel_target *const *t = zel_target_vector; *t != nullptr; ++t)
    expected_names += std::string(" ") + (*t)->name;
  EXPECT_EQ(std::string(buf, n), "pak: supported targets:" + expected_names +
                                     "\nSupported targets:" + expected_names + "\n");
}

TEST(ZelGetArchiveFilename, NamesTheArchiveOfAMember) {
  zel archive{};
  zel member{};
  char archive_name[] = "lib.a";
  char member_name[] = "x.o";
  archive.filename = archive_name;
  member.filename = member_name;
  EXPECT_STREQ(zel_get_archive_filename(&member), "x.o");
  member.my_archive = &archive;
  EXPECT_STREQ(zel_get_archive_filename(&member), "lib.a(x.o)");
  // The buffer grows for longer names.
  std::string long_name(300, 'n');
  archive.filename = long_name.data();
  EXPECT_EQ(std::string(zel_get_archive_filename(&member)), long_name + "(x.o)");
  archive.is_thin_archive = 1;
  EXPECT_STREQ(zel_get_archive_filename(&member), "x.o");
}

// Runs `body` in a child whose standard output goes to a file, and returns
// what it wrote.
template <typename Body>
std::string child_stdout(const ScratchDir &dir, Body body, int status) {
  const std::string out = dir.file("stdout");
  EXPECT_EXIT(
      {
        std::freopen(out.c_str(), "w", stdout);
        body();
        std::fflush(stdout);
        std::exit(0);
      },
      testing::ExitedWithCode(status), "");
  std::FILE *const f = std::fopen(out.c_str(), "r");
  if (f == nullptr) return "";
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(PrintVersion, PrintsTheBannerAndExits) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string text = child_stdout(dir, [] { print_version("yarb"); }, 0);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Kelm yarb (Kelm Ostrel) 2.27\n");
}

TEST(DisplayInfo, NarrowTableHoldsOneVectorPerGroup) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string text = child_stdout(
      dir,
      [] {
        setenv("COLUMNS", "1", 1);
        std::exit(display_info());
      },
      0);
  EXPECT_EQ(text.rfind("ZEL header file version (Kelm Ostrel) 2.27\n", 0), 0u);
  std::size_t vectors = 0;
  for (const zel_target *const *t = zel_target_vector; *t != nullptr; ++t) {
    ++vectors;
    // Each vector heads a group of its own: a blank line, 15 blanks, its name.
    EXPECT_NE(text.find("\n\n" + std::string(15, ' ') + (*t)->name + " \n"), std::string::npos)
        << (*t)->name;
  }
  std::size_t groups = 0;
  for (std::size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 1))
    ++groups;
  EXPECT_EQ(groups, vectors);
}

}  // namespace
