// What the dynamic-link tests share: the compiler driver's own linker line
// with vyn in the linker's place, compiling, and reading the results.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "dyn_reader.h"
#include "libquill/scratch_dir.h"

namespace vyndyn {

inline const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

inline bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

inline void write_file(const ScratchDir &dir, const std::string &name, const std::string &text) {
  std::ofstream out(dir.file(name));
  out << text;
}

// The words of the linker line that the compiler driver prints for `args`,
// with vyn in the linker's place, quoted for the shell.
inline std::string driver_link_line(const ScratchDir &dir, const std::string &driver,
                             const std::string &args) {
  std::vector<std::string> words = driver_linker_words(dir, driver, args);
  if (words.empty()) return std::string();
  words[0] = vyn_program;
  std::string out;
  for (const std::string &w : words) out += (out.empty() ? "'" : " '") + w + "'";
  return out;
}

// Compiles `source` (C, or C++ for a name ending in .cc) to `object`.
inline run_result compile(const ScratchDir &dir, const std::string &source, const std::string &flags,
                   const std::string &object) {
  const bool cplus = source.size() > 3 && source.substr(source.size() - 3) == ".cc";
  return run_shell(dir, std::string(cplus ? "clang++" : "clang") + " -c " + flags + " -o " +
                            object + " " + source);
}

// Links with vyn on the driver's line; the status is 1000 + vyn's on failure.
inline run_result link_with_vyn(const ScratchDir &dir, const std::string &driver,
                         const std::string &args) {
  const std::string line = driver_link_line(dir, driver, args);
  if (line.empty()) return run_result{1999, "", "no linker line from the driver"};
  run_result r = run_shell(dir, "timeout 120 " + line);
  if (r.status != 0) r.status += 1000;
  return r;
}

// The compiler's own line for a PIE with vyn as its linker.
inline std::string pie_line(const std::string &args) {
  return "clang -fuse-ld=lld --ld-path=" + vyn_program + " " + args;
}

inline elf_image read_image(const ScratchDir &dir, const std::string &name) {
  return read_elf(read_file(dir.file(name)));
}

}  // namespace vyndyn
