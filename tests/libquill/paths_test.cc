#include "quill/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "libquill/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string take(char *s) {
  std::string result = s ? s : "(null)";
  std::free(s);
  return result;
}

std::string real(const std::string &path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? buffer : path;
}

// Child processes report through their exit status: 0 when `ok`, else the
// details on standard error.
[[noreturn]] void finish(bool ok, const std::string &details) {
  if (!ok)
    std::fprintf(stderr, "%s\n", details.c_str());
  std::fflush(stderr);
  _exit(ok ? 0 : 1);
}

TEST(Paths, BaseNames) {
  struct Case {
    const char *name, *path;
    std::size_t unix_offset, dos_offset;
  } cases[] = {
      {"plain name", "name", 0, 0},
      {"empty", "", 0, 0},
      {"absolute", "/a/bc", 3, 3},
      {"trailing slash", "a/b/", 4, 4},
      {"root", "/", 1, 1},
      {"drive letter", "c:name", 0, 2},
      {"mixed separators", "a\\b/c", 4, 4},
      {"backslash only", "dir\\file", 0, 4},
      {"drive and backslash", "C:\\dir\\f", 0, 7},
      {"digit is no drive", "1:x", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lbasename(c.path), c.path + c.unix_offset);
    EXPECT_EQ(unix_lbasename(c.path), c.path + c.unix_offset);
    EXPECT_EQ(dos_lbasename(c.path), c.path + c.dos_offset);
  }
}

TEST(Paths, ComparisonAndHash) {
  EXPECT_EQ(filename_cmp("a/b", "a/b"), 0);
  EXPECT_LT(filename_cmp("A", "a"), 0);
  EXPECT_GT(filename_cmp("a/c", "a/b"), 0);
  EXPECT_NE(filename_cmp("a\\b", "a/b"), 0);
  EXPECT_EQ(filename_ncmp("abcX", "abcY", 3), 0);
  EXPECT_NE(filename_ncmp("abcX", "abcY", 4), 0);
  EXPECT_TRUE(filename_eq("x/y", "x/y"));
  EXPECT_FALSE(filename_eq("x/y", "X/y"));

  // r = r * 67 + c - 113, unsigned 32-bit, over the lower-cased bytes.
  struct Case {
    const char *name, *text;
    unsigned int want;
  } cases[] = {
      {"empty", "", 0u},
      {"one byte", "a", 4294967280u},
      {"two bytes", "ab", 4294966209u},
      {"upper case hashes as lower", "AB", 4294966209u},
      {"slash", "a/", 4294966158u},
      {"backslash hashes as slash", "a\\", 4294966158u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filename_hash(c.text), c.want);
  }
  EXPECT_EQ(filename_hash("Dir\\Sub/File.C"), filename_hash("dir/sub/file.c"));
}

TEST(Paths, RealPathsAndCanonicalEquality) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string base = real(dir.path());
  fs::create_directory(dir.file("d"));
  dir.write("d/f", "x");
  dir.write("g", "y");
  fs::create_directory_symlink(dir.file("d"), dir.file("link"));

  EXPECT_EQ(take(lrealpath((dir.path() + "/d/../d/./f").c_str())), base + "/d/f");
  EXPECT_EQ(take(lrealpath(dir.file("link/f").c_str())), base + "/d/f");
  EXPECT_EQ(take(lrealpath("/nonexistent/../x")), "/nonexistent/../x");
  EXPECT_EQ(take(lrealpath("")), "");

  EXPECT_TRUE(canonical_filename_eq(dir.file("link/f").c_str(), dir.file("d/./f").c_str()));
  EXPECT_FALSE(canonical_filename_eq(dir.file("d/f").c_str(), dir.file("g").c_str()));
  EXPECT_TRUE(canonical_filename_eq("/nonexistent/a", "/nonexistent/a"));
  EXPECT_FALSE(canonical_filename_eq("/nonexistent/a", "/nonexistent/b"));
}

// getpwd keeps its first answer for the life of the process, so each case
// runs in a child of its own.
TEST(PathsDeath, CurrentDirectory) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  fs::create_directory(dir.file("real"));
  fs::create_directory(dir.file("other"));
  fs::create_directory_symlink(dir.file("real"), dir.file("link"));
  const std::string real_dir = real(dir.file("real"));
  struct Case {
    const char *name;
    std::string pwd;  // empty: PWD unset
    std::string want;
  } cases[] = {
      {"PWD through a link keeps its spelling", dir.file("link"), dir.file("link")},
      {"PWD naming another directory is ignored", dir.file("other"), real_dir},
      {"relative PWD is ignored", "link", real_dir},
      {"PWD of a missing directory is ignored", dir.file("gone"), real_dir},
      {"no PWD", "", real_dir},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (chdir(dir.file("link").c_str()) != 0)
            finish(false, "chdir failed");
          if (c.pwd.empty())
            unsetenv("PWD");
          else
            setenv("PWD", c.pwd.c_str(), 1);
          const char *first = getpwd();
          // The answer is cached: moving elsewhere changes nothing.
          if (chdir(dir.file("other").c_str()) != 0)
            finish(false, "chdir failed");
          const char *second = getpwd();
          finish(first && second == first && c.want == first,
                 std::string("got ") + (first ? first : "(null)"));
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(PathsDeath, CurrentDirectoryRemoved) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string gone = dir.file("gone");
  fs::create_directory(gone);
  EXPECT_EXIT(
      {
        unsetenv("PWD");
        if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
          finish(false, "set-up failed");
        errno = 0;
        const bool first_null = getpwd() == nullptr && errno == ENOENT;
        errno = 0;
        // The failure is remembered along with its error number.
        const bool second_null = getpwd() == nullptr && errno == ENOENT;
        finish(first_null && second_null, "getpwd did not fail with ENOENT twice");
      },
      testing::ExitedWithCode(0), "");
}

TEST(Paths, RelativePrefix) {
  struct Case {
    const char *name, *progname, *bin_prefix, *prefix, *want;
  } cases[] = {
      {"shared /p/", "/q/r/bin/prog", "/p/bin", "/p/lib/x", "/q/r/bin/../lib/x"},
      {"only the root shared", "/q/r/bin/prog", "/p/bin", "/s/lib", "/q/r/bin/../../s/lib"},
      {"relative target shares nothing", "/q/r/bin/prog", "/p/bin", "lib/x", nullptr},
      {"bin without slash is not bin/", "/p/bin/prog", "/p/bin", "/p/lib/x", "/p/bin/../lib/x"},
      {"running from the configured directory", "/p/bin/prog", "/p/bin/", "/p/lib/x", nullptr},
      {"runs of slashes are kept", "/q//r/bin/prog", "/p/bin", "/p/lib/x", "/q//r/bin/../lib/x"},
      {"deeper binary directory", "/q/bin/prog", "/p/a/b/bin", "/p/lib", "/q/bin/../../../lib"},
      {"target below the binary directory", "/q/bin/prog", "/p/bin/", "/p/bin/sub",
       "/q/bin/sub"},
      {"relative program path", "tools/bin/prog", "/p/bin", "/p/lib", "tools/bin/../lib"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char *got = make_relative_prefix_ignore_links(c.progname, c.bin_prefix, c.prefix);
    if (c.want)
      EXPECT_EQ(take(got), c.want);
    else
      EXPECT_EQ(got, nullptr);
  }
  EXPECT_EQ(make_relative_prefix(nullptr, "/p/bin", "/p/lib"), nullptr);
  EXPECT_EQ(make_relative_prefix("/q/bin/prog", nullptr, "/p/lib"), nullptr);
  EXPECT_EQ(make_relative_prefix_ignore_links("/q/bin/prog", "/p/bin", nullptr), nullptr);
}

TEST(Paths, RelativePrefixResolvesLinks) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  fs::create_directories(dir.file("real/bin"));
  dir.write("real/bin/prog", "");
  fs::create_directory_symlink(dir.file("real"), dir.file("link"));
  const std::string through_link = dir.file("link/bin/prog");
  EXPECT_EQ(take(make_relative_prefix(through_link.c_str(), "/p/bin", "/p/lib/x")),
            real(dir.file("real/bin")) + "/../lib/x");
  EXPECT_EQ(take(make_relative_prefix_ignore_links(through_link.c_str(), "/p/bin", "/p/lib/x")),
            dir.file("link/bin") + "/../lib/x");
}

TEST(Paths, RelativePrefixSearchesPath) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  EnvGuard path("PATH");
  fs::create_directories(dir.file("a"));
  fs::create_directories(dir.file("b"));
  fs::create_directories(dir.file("c/prog"));  // a directory, not a program
  fs::create_directories(dir.file("empty"));
  dir.write("a/prog", "");
  chmod(dir.file("a/prog").c_str(), 0644);
  dir.write("b/prog", "");
  chmod(dir.file("b/prog").c_str(), 0755);
  const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
  const bool root = access(dir.file("a/prog").c_str(), X_OK) == 0;
  struct Case {
    const char *name;
    std::string path;
    std::string want;
  } cases[] = {
      {"first executable regular file wins", c + ":" + (root ? "" : a + ":") + b, b + "/../lib"},
      {"element with a trailing slash", b + "/", b + "/../lib"},
      {"not found: taken as relative", dir.file("empty") + ":" + c, "../lib"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    path.set(k.path);
    EXPECT_EQ(take(make_relative_prefix_ignore_links("prog", "/p/bin", "/p/lib")), k.want);
  }
  path.unset();
  EXPECT_EQ(take(make_relative_prefix_ignore_links("prog", "/p/bin", "/p/lib")), "../lib");
}

// An empty PATH element is the current directory; the child may change it.
TEST(PathsDeath, RelativePrefixEmptyPathElement) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  fs::create_directories(dir.file("b"));
  dir.write("b/prog", "");
  chmod(dir.file("b/prog").c_str(), 0755);
  const std::string want_resolved = real(dir.file("b")) + "/../lib";
  EXPECT_EXIT(
      {
        if (chdir(dir.file("b").c_str()) != 0)
          finish(false, "chdir failed");
        setenv("PATH", ":/nonexistent", 1);
        const std::string plain = take(make_relative_prefix_ignore_links("prog", "/p/bin", "/p/lib"));
        const std::string resolved = take(make_relative_prefix("prog", "/p/bin", "/p/lib"));
        finish(plain == "./../lib" && resolved == want_resolved, plain + " / " + resolved);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
