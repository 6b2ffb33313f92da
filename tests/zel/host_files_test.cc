// The sweeps over the host's files take only the platform's packages: the
// package database's own answer for each file they take names an allowed
// package, no file of any other package is among them, and the only programs
// they take are those of the system's program folders and the compiler
// driver.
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

#include "elf_test_reader.h"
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
      // Names outside the list: invented ones, packages of other kinds and
      // near misses of the listed patterns.
      {"morvane-invented-tools", false},
      {"libmorvane-invented0", false},
      {"groff-base", false},
      {"sed", false},
      {"dpkg", false},
      {"libc6-dbg", false},
      {"libasan8-arm64-cross", false},
      {"xlibc6", false},
      {"libc6-dev-", false},
      {"clang-14-invented", false},
      {"zlib1g-invented", false},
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

TEST(HostFiles, FilesOfPackagesOutsideTheListAreNotTaken) {
  if (!host_platform::known_from_packages()) GTEST_SKIP() << "no package database on this machine";
  std::string command = "dpkg -L";
  std::istringstream names(
      host_platform::run_for_output("dpkg-query -W -f='${Package}\\n' 2>/dev/null"));
  std::set<std::string> outside;
  for (std::string name; std::getline(names, name);)
    if (!name.empty() && !host_platform::platform_package(name) && outside.insert(name).second)
      command += " '" + name + "'";
  ASSERT_FALSE(outside.empty());
  // A taken file that another package also lists must be one the database
  // says an allowed package owns too.
  std::vector<std::string> taken;
  std::istringstream list(host_platform::run_for_output(command + " 2>/dev/null"));
  for (std::string path; std::getline(list, path);) {
    std::error_code ec;
    if (!path.empty() && path[0] == '/' && host_platform::platform_file(path) &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
      taken.push_back(path);
  }
  if (taken.empty()) return;
  const auto answers = owners_of(taken);
  EXPECT_EQ(answers.size(), taken.size());
  for (const auto &[path, packages] : answers) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(std::any_of(packages.begin(), packages.end(), host_platform::platform_package));
  }
}

// A package database of the test's own (dpkg-query and dpkg answering from
// a table) shows that the list alone decides: a listed package's files are
// taken, and no file of any other package is, whatever its name.
TEST(HostFiles, OnlyTheListedPackagesOfTheDatabaseAreTaken) {
  struct Case {
    const char *package;
    const char *file;
    bool taken;
  };
  const Case cases[] = {
      {"libc6", "libc.so.6", true},
      {"zlib1g", "libz.so.1", true},
      {"libc6-dev-arm64-cross", "crt1.o", true},
      {"morvane-invented-tools", "invented-tool", false},
      {"libmorvane-invented0", "libmorvane-invented.so.0", false},
      {"groff-base", "groff", false},
      {"libc6-dbg", "libc.so.6.debug", false},
  };
  zel_test::ScratchDir dir;
  const std::string bin = dir.file("bin"), files = dir.file("files"), notes = dir.file("notes");
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(files);
  std::string query = "#!/bin/sh\n", lister = "#!/bin/sh\nshift\nfor p; do\n  case \"$p\" in\n";
  for (const Case &c : cases) {
    zel_test::write_file(files + "/" + c.file, "contents\n");
    query += std::string("echo '") + c.package + "'\n";
    lister += std::string("    '") + c.package + "') echo '" + files + "'; echo '" + files + "/" +
              c.file + "';;\n";
  }
  lister += "  esac\ndone\n";
  zel_test::write_file(bin + "/dpkg-query", query);
  zel_test::write_file(bin + "/dpkg", lister);
  for (const char *program : {"dpkg-query", "dpkg"})
    std::filesystem::permissions(bin + "/" + program, std::filesystem::perms::owner_all);
  const int status = zel_test::run_in_child([&] {
    if (setenv("PATH", bin.c_str(), 1) != 0) return 2;
    host_platform::platform_index i = host_platform::build_index();
    std::string taken;
    for (const std::string &path : host_platform::files_in(i, files)) taken += path + "\n";
    zel_test::write_file(notes, taken);
    return i.from_packages ? 0 : 1;
  });
  ASSERT_EQ(status, 0);
  const std::string taken = zel_test::read_file(notes);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.package);
    EXPECT_EQ(taken.find(files + "/" + c.file + "\n") != std::string::npos, c.taken) << taken;
  }
}

// Whether an ELF file is a program: a fixed-address executable, or a
// position-independent one (flagged so, or with an interpreter and no
// shared-library name).  Read from its headers by the test itself.
bool elf_program(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  const auto read_at = [&in](uint64_t offset, uint64_t size) {
    std::string bytes(size, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(in ? size : 0);
    return bytes;
  };
  const std::string head = read_at(0, 64);
  if (head.size() < 52 || head.compare(0, 4, "\x7f" "ELF") != 0) return false;
  const bool is64 = head[4] == 2;
  const elf_test::reader h(head, head[5] == 2);
  const uint64_t type = h.get(16, 2);
  if (type == 2) return true;  // ET_EXEC
  if (type != 3) return false;  // not ET_DYN
  const unsigned word = is64 ? 8 : 4;
  const uint64_t phoff = h.get(is64 ? 32 : 28, word), phentsize = h.get(is64 ? 54 : 42, 2),
                 phnum = h.get(is64 ? 56 : 44, 2);
  if (phentsize < (is64 ? 56u : 32u) || phnum * phentsize > 65536) return false;
  const std::string headers = read_at(phoff, phnum * phentsize);
  const elf_test::reader p(headers, head[5] == 2);
  bool interpreter = false, pie = false, soname = false;
  for (uint64_t k = 0; k < headers.size() / phentsize; ++k) {
    const uint64_t at = k * phentsize, kind = p.get(at, 4);
    if (kind == 3) interpreter = true;  // PT_INTERP
    if (kind != 2) continue;            // PT_DYNAMIC
    const uint64_t offset = p.get(at + (is64 ? 8 : 4), word),
                   size = std::min<uint64_t>(p.get(at + (is64 ? 32 : 16), word), 1 << 20);
    const std::string dynamic = read_at(offset, size);
    const elf_test::reader d(dynamic, head[5] == 2);
    for (uint64_t e = 0; e + 2 * word <= dynamic.size(); e += 2 * word) {
      const uint64_t tag = d.get(e, word), value = d.get(e + word, word);
      if (tag == 0) break;
      if (tag == 14) soname = true;                                  // DT_SONAME
      if (tag == 0x6ffffffb && (value & 0x08000000) != 0) pie = true;  // DT_FLAGS_1, DF_1_PIE
    }
  }
  return pie || (interpreter && !soname);
}

TEST(HostFiles, ProgramFolderOfLlvmGivesOnlyTheDriver) {
  struct Case {
    const char *path;
    bool left_out;
  };
  const Case cases[] = {
      {"/usr/lib/llvm-14/bin/clang", false},
      {"/usr/lib/llvm-14/bin/clang++", false},
      {"/usr/lib/llvm-14/bin/clang-14", false},
      {"/usr/lib/llvm-16/bin/clang-cpp", false},
      {"/usr/lib/llvm-14/bin/morvane-invented", true},
      {"/usr/lib/llvm-14/bin/clang-invented", true},
      {"/usr/lib/llvm-14/bin/invented-clang", true},
      {"/usr/lib/llvm-14/lib/libLLVM-14.so.1", false},
      {"/usr/lib/llvm-14/lib/clang/14.0.6/bin/invented", false},
      {"/usr/bin/clang-14", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(host_platform::llvm_program_besides_the_driver(c.path), c.left_out);
  }
}

TEST(HostFiles, TheProgramsTakenAreTheSystemsAndTheCompilerDriver) {
  if (!host_platform::known_from_packages()) GTEST_SKIP() << "no package database on this machine";
  const std::regex driver("/usr/lib/llvm-[0-9]+/bin/clang");
  bool driver_taken = false;
  for (const auto &[normalised, listed] : host_platform::index().files) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(listed, ec);
    using std::filesystem::perms;
    if (ec || !std::filesystem::is_regular_file(status) ||
        (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) ==
            perms::none ||
        !elf_program(listed))
      continue;
    const std::string folder = std::filesystem::path(normalised).parent_path().string();
    const bool is_driver = std::regex_match(normalised, driver);
    driver_taken = driver_taken || is_driver;
    EXPECT_TRUE(is_driver || folder == "/usr/bin" || folder == "/usr/sbin" || folder == "/bin" ||
                folder == "/sbin")
        << normalised;
  }
  EXPECT_TRUE(driver_taken);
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
