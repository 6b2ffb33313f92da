// The host files that sweeps and benchmarks may read: the files of the
// platform's own packages (the C library and its start files, the
// compiler's runtime, zlib, OpenSSL, LLVM's libraries and the compiler
// driver, coreutils, cmake, python3, nodejs and the cross C libraries of the
// back-end tests) as the package database lists them.  The allowlist of
// package names below alone decides what is taken.  Without dpkg only a few
// fixed files of the C library are taken.
#ifndef MORVANE_TESTS_HOST_FILES_H
#define MORVANE_TESTS_HOST_FILES_H

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace host_platform {

// Whether a package (its name without the architecture) is one of the
// platform's.
inline bool platform_package(const std::string &name) {
  static const std::regex allowed(
      // The C library and its start files, every variant.
      "libc6(-dev)?(-i386|-amd64|-x32)?"
      // The compiler's runtime.
      "|libgcc-s1|lib32gcc-s1|libx32gcc-s1|libgcc-[0-9]+-dev|lib32gcc-[0-9]+-dev"
      "|libstdc\\+\\+6|lib32stdc\\+\\+6|libstdc\\+\\+-[0-9]+-dev|lib32stdc\\+\\+-[0-9]+-dev"
      "|zlib1g|zlib1g-dev|libssl3"
      // LLVM and clang.
      "|llvm|llvm-[0-9]+|llvm-[0-9]+-(dev|runtime|linker-tools|tools)|libllvm[0-9]+"
      "|clang|clang-[0-9]+|clang-(format|tidy|tools)(-[0-9]+)?|clangd(-[0-9]+)?"
      "|libclang[0-9]*(-[0-9]+)?|libclang-cpp[0-9]+|libclang-common-[0-9]+-dev"
      "|libclang-rt-[0-9]+-dev|libclang-rt-dev"
      "|coreutils|cmake|python3|python3\\.[0-9]+(-minimal)?|libpython3\\.[0-9]+(-minimal|-stdlib)?"
      "|nodejs|libnode[0-9]+"
      // The cross C libraries and runtimes of the back-end tests.
      "|lib(c6|c6-dev|gcc-s1|gcc-[0-9]+-dev|stdc\\+\\+6|stdc\\+\\+-[0-9]+-dev"
      "|32gcc-s1|32gcc-[0-9]+-dev|n32gcc-s1|n32gcc-[0-9]+-dev|64gcc-s1)"
      "(-[a-z0-9]+)?-[a-z0-9]+-cross");
  return std::regex_match(name, allowed);
}

// Of LLVM's program folder only the compiler driver is the platform's:
// whether `path` is another file of that folder.
inline bool llvm_program_besides_the_driver(const std::string &path) {
  static const std::regex tool(
      "/usr/lib/llvm-[0-9]+/bin/(?!(clang|clang\\+\\+|clang-[0-9]+|clang-cpp)$)[^/]+");
  return std::regex_match(path, tool);
}

// The last resort without dpkg: the C library's own files.
inline const std::vector<std::string> &fixed_files() {
  static const std::vector<std::string> files = {
      "/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
      "/lib64/ld-linux-x86-64.so.2",         "/usr/lib/x86_64-linux-gnu/crt1.o",
      "/usr/lib/x86_64-linux-gnu/libc.a"};
  return files;
}

inline std::string run_for_output(const std::string &command) {
  std::string out;
  if (FILE *const p = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// A path with its folders resolved (/lib and /usr/lib are one folder on a
// merged system) and its last name kept as it is, so that a link is still
// a link.
class path_normaliser {
 public:
  std::string operator()(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    const std::string dir = path.substr(0, slash);
    auto it = folders_.find(dir);
    if (it == folders_.end()) {
      std::error_code ec;
      std::string resolved = std::filesystem::weakly_canonical(dir.empty() ? "/" : dir, ec).string();
      if (ec || resolved.empty()) resolved = dir;
      if (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
      it = folders_.emplace(dir, resolved == "/" ? std::string() : resolved).first;
    }
    return it->second + path.substr(slash);
  }

 private:
  std::unordered_map<std::string, std::string> folders_;
};

struct platform_index {
  bool from_packages = false;
  // Normalised path -> the path as its package lists it.
  std::map<std::string, std::string> files;
  path_normaliser normalise;
};

inline platform_index build_index() {
  platform_index index;
  std::vector<std::string> packages;
  const std::string names = run_for_output("dpkg-query -W -f='${Package}\\n' 2>/dev/null");
  std::size_t start = 0;
  for (std::size_t end; (end = names.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string name = names.substr(start, end - start);
    if (platform_package(name)) packages.push_back(name);
  }
  std::sort(packages.begin(), packages.end());
  packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
  if (!packages.empty()) {
    std::string command = "dpkg -L";
    for (const std::string &p : packages) command += " '" + p + "'";
    const std::string listed = run_for_output(command + " 2>/dev/null");
    start = 0;
    for (std::size_t end; (end = listed.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string path = listed.substr(start, end - start);
      if (path.empty() || path[0] != '/') continue;  // dpkg's notes about diversions
      const std::string normalised = index.normalise(path);
      if (!llvm_program_besides_the_driver(normalised)) index.files.emplace(normalised, path);
    }
    index.from_packages = !index.files.empty();
  }
  if (!index.from_packages) {
    // A fixed name may be a link (the loader's is, on a merged system): the
    // file it leads to is the one a sweep of that file's folder finds.
    for (const std::string &f : fixed_files()) {
      index.files.emplace(index.normalise(f), f);
      std::error_code ec;
      const std::filesystem::path target = std::filesystem::canonical(f, ec);
      if (!ec) index.files.emplace(index.normalise(target.string()), target.string());
    }
    std::fprintf(stderr,
                 "note: no package database (dpkg-query); the sweeps take only the C library's "
                 "fixed files\n");
  }
  return index;
}

inline platform_index &index() {
  static platform_index i = build_index();
  return i;
}

// Whether the platform's packages told which files are theirs (otherwise
// only the fixed files of the C library are known).
inline bool known_from_packages() { return index().from_packages; }

// Whether a sweep may read `path`.
inline bool platform_file(const std::string &path) {
  platform_index &i = index();
  return i.files.count(i.normalise(path)) != 0;
}

// The path of a platform file as its package lists it ("" for a file that
// is not one), which is the form the package database knows it by.
inline std::string listed_path(const std::string &path) {
  platform_index &i = index();
  const auto it = i.files.find(i.normalise(path));
  return it == i.files.end() ? std::string() : it->second;
}

// The regular files (not links) of index `i` in `dir`, or anywhere below
// it with `recursive`, named under `dir` as given, in name order.
inline std::vector<std::string> files_in(platform_index &i, const std::string &dir,
                                         bool recursive = false) {
  std::string base = i.normalise(dir + "/x");
  base.pop_back();  // keep the slash
  std::string given = dir;
  if (given.empty() || given.back() != '/') given += '/';
  std::vector<std::string> out;
  for (auto it = i.files.lower_bound(base); it != i.files.end(); ++it) {
    if (it->first.compare(0, base.size(), base) != 0) break;
    const std::string rest = it->first.substr(base.size());
    if (rest.empty() || (!recursive && rest.find('/') != std::string::npos)) continue;
    const std::string path = given + rest;
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) out.push_back(path);
  }
  return out;
}

// The platform's regular files in `dir` (below it with `recursive`).
inline std::vector<std::string> platform_files_in(const std::string &dir, bool recursive = false) {
  return files_in(index(), dir, recursive);
}

// The platform's ELF files in `dir` (regular files that start with the
// magic), in name order.
inline std::vector<std::string> platform_elf_files_in(const std::string &dir) {
  std::vector<std::string> out;
  for (const std::string &path : platform_files_in(dir)) {
    char head[4] = {};
    if (FILE *const f = std::fopen(path.c_str(), "rb")) {
      const bool whole = std::fread(head, 1, sizeof head, f) == sizeof head;
      std::fclose(f);
      if (whole && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        out.push_back(path);
    }
  }
  return out;
}

// Says so when a sweep finds fewer files than it wants; it tests what it has.
inline void note_shortfall(std::size_t found, std::size_t wanted, const std::string &where) {
  if (found < wanted)
    std::fprintf(stderr, "note: %zu of the %zu platform files wanted in %s found\n", found, wanted,
                 where.c_str());
}

}  // namespace host_platform

#endif
