// The sweeps over the host's files take only the platform's packages: the
// package database's own answer for each file they take names an allowed
// package, and no file of the host's binary tools is among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "zel_test_util.h"

namespace {

TEST(HostFiles, PackagesOfThePlatformAndNoOthers) {
  struct Case {
    const char *name;
    bool allowed;
  };
  const Case cases[] = {
      {"libc6", true},
      {"libc6-dev", true},
      {"libc6-i386", true},
      {"libc6-dev-i386", true},
      {"libc6-x32", true},
      {"libgcc-s1", true},
      {"libgcc-12-dev", true},
      {"lib32stdc++6", true},
      {"libstdc++6", true},
      {"zlib1g", true},
      {"libssl3", true},
      {"llvm-14", true},
      {"libllvm14", true},
      {"clang-14", true},
      {"libclang-cpp14", true},
      {"coreutils", true},
      {"cmake", true},
      {"python3.11-minimal", true},
      {"nodejs", true},
      {"libc6-dev-arm64-cross", true},
      {"libc6-dev-mipsn32-mips64el-cross", true},
      {"libstdc++-12-dev-ppc64el-cross", true},
      {"libn32gcc-12-dev-mips64el-cross", true},
      // The host's binary tools and what they are built on.
      {"binutils", false},
      {"binutils-x86-64-linux-gnu", false},
      {"binutils-common", false},
      {"libbinutils", false},
      {"libctf0", false},
      {"libctf-nobfd0", false},
      {"libgprofng0", false},
      {"libsframe0", false},
      {"gdb", false},
      {"lld", false},
      {"lld-14", false},
      {"elfutils", false},
      {"libelf1", false},
      {"libdw1", false},
      {"binutils-aarch64-linux-gnu", false},
      {"libc6-dbg", false},
      {"libasan8-arm64-cross", false},
      {"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_platform::platform_package(c.name), c.allowed);
  }
}

// The packages that own each path, as the package database answers for it.
std::vector<std::pair<std::string, std::set<std::string>>> owners_of(
    const std::vector<std::string> &paths) {
  std::string command = "dpkg -S";
  for (const std::string &p : paths) command += " '" + p + "'";
  std::istringstream out(host_platform::run_for_output(command + " 2>/dev/null"));
  std::vector<std::pair<std::string, std::set<std::string>>> answers;
  for (std::string line; std::getline(out, line);) {
    const std::size_t colon = line.find(": /");
    if (colon == std::string::npos || line.rfind("diversion ", 0) == 0) continue;
    std::set<std::string> packages;
    std::istringstream names(line.substr(0, colon));
    for (std::string name; std::getline(names, name, ',');) {
      name.erase(0, name.find_first_not_of(' '));
      packages.insert(name.substr(0, name.find(':')));  // "libc6:amd64"
    }
    answers.emplace_back(line.substr(colon + 2), packages);
  }
  return answers;
}

TEST(HostFiles, EveryFileASweepTakesBelongsToThePlatform) {
  if (!host_platform::known_from_packages()) GTEST_SKIP() << "no package database on this machine";
  std::vector<std::string> listed;
  for (const char *dir : {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib/gcc/x86_64-linux-gnu"}) {
    const std::vector<std::string> files = host_platform::platform_files_in(dir, true);
    // A spread of each folder keeps the query short.
    for (std::size_t i = 0; i < files.size(); i += files.size() / 60 + 1)
      listed.push_back(host_platform::listed_path(files[i]));
  }
  ASSERT_FALSE(listed.empty());
  const auto answers = owners_of(listed);
  EXPECT_EQ(answers.size(), listed.size());
  for (const auto &[path, packages] : answers) {
    SCOPED_TRACE(path);
    for (const std::string &p : packages) EXPECT_TRUE(host_platform::platform_package(p)) << p;
  }
}

bool elf_file(const std::string &path) {
  char head[4] = {};
  std::ifstream(path, std::ios::binary).read(head, sizeof head);
  return std::string(head, sizeof head) == "\x7f" "ELF";
}

TEST(HostFiles, NoFileOfTheHostsBinaryToolsIsTaken) {
  if (!host_platform::known_from_packages()) GTEST_SKIP() << "no package database on this machine";
  const char *const tools[] = {"binutils", "binutils-x86-64-linux-gnu", "libbinutils", "libctf0",
                               "libctf-nobfd0", "libgprofng0", "libsframe0", "gdb", "lld-14",
                               "elfutils", "libelf1", "libdw1"};
  std::size_t checked = 0;
  for (const char *tool : tools) {
    std::istringstream list(host_platform::run_for_output(std::string("dpkg -L ") + tool + " 2>/dev/null"));
    for (std::string path; std::getline(list, path);) {
      std::error_code ec;
      if (path.empty() || path[0] != '/' ||
          !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        continue;
      SCOPED_TRACE(path);
      EXPECT_FALSE(host_platform::platform_file(path)) << tool;
      ++checked;
    }
  }
  // The sweeps' folders as they list them hold none of those files either,
  // nor the tools that LLVM's packages ship beside the compiler.
  std::vector<std::string> swept = host_platform::platform_files_in("/usr/bin");
  for (const std::string &path : host_platform::platform_files_in("/usr/lib", true))
    swept.push_back(path);
  for (const std::string &path : swept) {
    if (!elf_file(path)) continue;  // test inputs that only bear a tool's name
    const std::string name = std::filesystem::path(path).filename().string();
    for (const char *tool : {"ld", "ld.bfd", "ld.gold", "as", "objdump", "readelf", "nm", "objcopy",
                             "strip", "ar", "ranlib", "gdb", "ld.lld", "lld", "llvm-objdump",
                             "llvm-readobj", "llvm-nm", "llvm-mc", "llvm-ar", "llvm-objcopy",
                             "llvm-dwarfdump", "llvm-size", "llvm-strings", "llvm-lib"})
      EXPECT_NE(name, tool) << path;
  }
  // The compiler driver of LLVM's program folder stays.
  EXPECT_NE(std::find_if(swept.begin(), swept.end(),
                         [](const std::string &path) {
                           return std::regex_match(path, std::regex("/usr/lib/llvm-[0-9]+/bin/clang"));
                         }),
            swept.end());
  if (checked == 0) GTEST_SKIP() << "none of the host's binary tools is installed";
}

// Without the package database (no dpkg-query on the search path) only the
// C library's fixed files are taken, each where a sweep of its folder finds
// it (the loader's fixed name is a link on a merged system), and the sweep
// is told so.
TEST(HostFiles, WithoutThePackageDatabaseOnlyTheFixedFiles) {
  zel_test::ScratchDir dir;
  const std::string notes = dir.file("notes");
  const char *const library_dir = "/usr/lib/x86_64-linux-gnu";
  const int status = zel_test::run_in_child([&] {
    // An empty folder as the search path finds no dpkg-query.
    if (setenv("PATH", dir.path().c_str(), 1) != 0 ||
        std::freopen(notes.c_str(), "w", stderr) == nullptr)
      return 2;
    host_platform::platform_index i = host_platform::build_index();
    std::vector<std::string> want;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::canonical(library_dir, ec);
    for (const std::string &f : host_platform::fixed_files()) {
      const std::filesystem::path target = std::filesystem::canonical(f, ec);
      if (!ec && target.parent_path() == folder && std::filesystem::is_regular_file(target))
        want.push_back(std::string(library_dir) + "/" + target.filename().string());
    }
    std::sort(want.begin(), want.end());
    const bool only_fixed = !i.from_packages && host_platform::files_in(i, library_dir) == want &&
                            host_platform::files_in(i, "/usr/bin", true).empty();
    std::fflush(stderr);  // the child ends without the exit handlers
    return only_fixed ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_NE(zel_test::read_file(notes).find(
                "note: no package database (dpkg-query); the sweeps take only the C library's "
                "fixed files\n"),
            std::string::npos)
      << zel_test::read_file(notes);
}

}  // namespace
