#include "quill/tempfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libquill/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// "cc" and the six characters that make the name unique.
constexpr std::size_t unique_part_length = 8;

[[noreturn]] void finish(bool ok, const std::string &details) {
  if (!ok)
    std::fprintf(stderr, "%s\n", details.c_str());
  std::fflush(stderr);
  _exit(ok ? 0 : 1);
}

void set_or_unset(const char *variable, const std::string &value) {
  if (value.empty())
    unsetenv(variable);
  else
    setenv(variable, value.c_str(), 1);
}

// The directory is chosen once per process, so each case runs in a child.
TEST(TempfileDeath, ChoosesDirectoryFromEnvironment) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string first = dir.file("first"), second = dir.file("second");
  const std::string third = dir.file("third"), missing = dir.file("missing");
  const std::string locked = dir.file("locked");
  fs::create_directory(first);
  fs::create_directory(second);
  fs::create_directory(third);
  fs::create_directory(locked);
  chmod(locked.c_str(), 0555);
  // Permission bits do not stop the superuser.
  const bool locked_works = access(locked.c_str(), W_OK) != 0;
  struct Case {
    const char *name;
    std::string tmpdir, tmp, temp, want;
    bool needs_locked;
  } cases[] = {
      {"TMPDIR first", first, second, third, first + "/", false},
      {"TMP when TMPDIR is unset", "", second, third, second + "/", false},
      {"TEMP after a missing TMPDIR", missing, "", third, third + "/", false},
      {"TEMP after an unwritable TMPDIR", locked, "", third, third + "/", true},
      {"/tmp when no variable is usable", missing, missing, "", "/tmp/", false},
      {"a slash is appended even after one", first + "/", "", "", first + "//", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_locked && !locked_works)
      continue;
    EXPECT_EXIT(
        {
          set_or_unset("TMPDIR", c.tmpdir);
          set_or_unset("TMP", c.tmp);
          set_or_unset("TEMP", c.temp);
          const std::string got = choose_tmpdir();
          // Chosen once: a later change of the environment is not seen.
          setenv("TMPDIR", second.c_str(), 1);
          finish(got == c.want && choose_tmpdir() == got, "got " + got);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(Tempfile, MakesEmptyFilesWithSuffix) {
  const std::string base = choose_tmpdir();
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(base.back(), '/');
  struct Case {
    const char *name, *suffix, *want_suffix;
  } cases[] = {
      {"object suffix", ".o", ".o"},
      {"no suffix", nullptr, ""},
      {"empty suffix", "", ""},
      {"long suffix", ".response-file", ".response-file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char *name = make_temp_file(c.suffix);
    char *other = make_temp_file(c.suffix);
    const std::string s = name;
    const std::string want_suffix = c.want_suffix;
    EXPECT_STRNE(name, other);
    EXPECT_EQ(s.rfind(base + "cc", 0), 0u) << s;
    EXPECT_EQ(s.size(), base.size() + unique_part_length + want_suffix.size()) << s;
    EXPECT_EQ(s.compare(s.size() - want_suffix.size(), want_suffix.size(), want_suffix), 0) << s;
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    unlink(name);
    unlink(other);
    std::free(name);
    std::free(other);
  }
}

TEST(TempfileDeath, AbortsWhenNoFileCanBeMade) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string gone = dir.file("gone");
  fs::create_directory(gone);
  EXPECT_EXIT(
      {
        setenv("TMPDIR", gone.c_str(), 1);
        choose_tmpdir();
        rmdir(gone.c_str());
        make_temp_file(".o");
      },
      testing::KilledBySignal(SIGABRT),
      "Cannot create temporary file in " + gone + "/: No such file or directory\n");
}

// Every signal that ends a program by default in the ordinary course, and
// an abort (a loaded plug-in's failure), removes the temporaries
// remembered, which are remembered from the moment they are made.
TEST(TempfileDeath, EverySignalThatEndsTheRunRemovesTheTemporaries) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // No core file from SIGQUIT or SIGABRT.
  const struct rlimit no_core = {0, 0};
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string pattern = dir.file("out.XXXXXX");
    EXPECT_EXIT(
        {
          setrlimit(RLIMIT_CORE, &no_core);
          std::string name = pattern;
          if (make_unfinished_temporary(name.data(), 0) < 0) _exit(2);
          std::string folder = dir.file("members.XXXXXX");
          if (make_unfinished_directory(folder.data()) == nullptr) _exit(2);
          std::FILE *member = std::fopen((folder + "/m.o").c_str(), "w");
          if (member == nullptr) _exit(2);
          std::fclose(member);
          raise(sig);
          _exit(3);
        },
        testing::KilledBySignal(sig), "");
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// A temporary beside a file is named by the pattern, its base cut short
// only where the folder allows no name that long.
TEST(Tempfile, NamesATemporaryThatTheFolderAllows) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string longest(255, 'b');
  struct Case {
    const char *name;
    std::string path, pattern, want;
  } cases[] = {
      {"a short name", dir.file("out.o"), ".%.as-XXXXXX", dir.file(".out.o.as-XXXXXX")},
      {"no folder", "out.o", ".%.as-XXXXXX", ".out.o.as-XXXXXX"},
      {"no base in the pattern", dir.file(longest), "stXXXXXX", dir.file("stXXXXXX")},
      {"the longest name", dir.file(longest), ".%.as-XXXXXX",
       dir.file("." + std::string(255 - 11, 'b') + ".as-XXXXXX")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char *const got = temporary_name_beside(c.path.c_str(), c.pattern.c_str());
    EXPECT_EQ(got, c.want);
    std::free(got);
  }
}

}  // namespace
