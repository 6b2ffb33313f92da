// What the end-to-end tests of the programs share: running a built program
// through the shell in a scratch directory and reading back its status and
// output, and reading files whole.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Whether `path` names anything; with `follow_links` a link counts only when
// what it points at is there.
inline bool exists(const std::string &path, bool follow_links = false) {
  struct stat s;
  return (follow_links ? stat(path.c_str(), &s) : lstat(path.c_str(), &s)) == 0;
}

inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a shell command line (words already quoted where needed) in `dir`
// with its standard input read from `input_path`; the exit status, or -1
// when it did not exit, and what it wrote to each stream.
inline run_result run_shell(const ScratchDir &dir, const std::string &command,
                            const std::string &input_path = "/dev/null") {
  const std::string line = "cd '" + dir.path() + "' && " + command + " <'" + input_path + "' >'" +
                           dir.file(".stdout") + "' 2>'" + dir.file(".stderr") + "'";
  const int raw = std::system(line.c_str());
  run_result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(dir.file(".stdout"));
  r.err = read_file(dir.file(".stderr"));
  return r;
}

// The words of the linker line that the compiler driver shows for `args`
// (its -### listing with lld as the linker), unquoted; none when it shows
// no line.
inline std::vector<std::string> driver_linker_words(const ScratchDir &dir,
                                                    const std::string &driver,
                                                    const std::string &args) {
  const run_result r = run_shell(dir, driver + " -fuse-ld=lld -### " + args);
  std::string line;
  for (const std::string &l : lines_of(r.err))
    if (l.find("ld.lld\"") != std::string::npos) line = l;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    std::string word;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      word += line[i];
    }
    words.push_back(word);
  }
  return words;
}
