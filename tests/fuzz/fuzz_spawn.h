// Running one of the built programs on a fuzzer's input from inside a fuzz
// target: its messages are caught, a crash or a sanitizer report aborts the
// target so that the fuzzer keeps the input.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace fuzz_spawn {

// "PROGRAM: ZEL VERSION assertion fail FILE:LINE", "PROGRAM: ZEL VERSION
// internal error, aborting at FILE:LINE[ in FUNCTION]" or "PROGRAM: internal
// error in FUNCTION, at FILE:LINE", the whole line.
inline bool failure_line(const std::string &line) {
  const std::size_t colon = line.find(": ");
  if (colon == std::string::npos) return false;
  const std::string message = line.substr(colon + 2);
  std::size_t place = std::string::npos;
  if (message.rfind("ZEL ", 0) == 0) {
    for (const char *phrase : {" assertion fail ", " internal error, aborting at "}) {
      const std::size_t found = message.find(phrase);
      if (found != std::string::npos) place = found + std::strlen(phrase);
    }
  } else if (message.rfind("internal error in ", 0) == 0) {
    const std::size_t found = message.find(", at ");
    if (found != std::string::npos) place = found + 5;
  }
  if (place == std::string::npos) return false;
  // FILE:LINE, then at most " in FUNCTION".
  std::string where = message.substr(place);
  const std::size_t in = where.find(" in ");
  if (in != std::string::npos) where.resize(in);
  const std::size_t last = where.rfind(':');
  if (last == std::string::npos || last == 0 || last + 1 == where.size()) return false;
  for (std::size_t i = last + 1; i < where.size(); ++i)
    if (where[i] < '0' || where[i] > '9') return false;
  return true;
}

// Runs the built program (bin/PROGRAM) with the arguments, its messages in
// a file beside path; a signal, a sanitizer report or an internal error is a
// finding.
inline void run_checked(const char *program, std::initializer_list<const char *> args,
                        const std::string &path) {
  // A damaged input can ask for an output of many gigabytes, which the
  // linker reserves on disk: the links get a file-size limit (an error for
  // the linker, not a signal), so that other tests keep their disk.
  static const bool limited = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {rlim_t{256} << 20, rlim_t{256} << 20};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }();
  (void)limited;
  const std::string linker = std::string(MORVANE_BINARY_DIR) + "/bin/" + program;
  const std::string out = path + ".out";
  const std::string err = path + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<const char *> argv{linker.c_str()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, linker.c_str(), &actions, nullptr, const_cast<char *const *>(argv.data()),
                  environ) != 0)
    std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The fuzzer's own timer interrupts the wait.
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r != pid) std::abort();
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(err.c_str());
  unlink(out.c_str());
  // A sanitizer's report ends in a "SUMMARY: ...Sanitizer: ..." line, and
  // the library's and mandrel's own failures are whole lines of their own
  // form; the words alone can be a fuzzed file name that a message repeats
  // (the fuzzer learns them from these very comparisons).
  bool finding = false;
  for (std::size_t at = 0; at < text.size() && !finding;) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    finding = (line.rfind("SUMMARY: ", 0) == 0 && line.find("Sanitizer: ") != std::string::npos) ||
              failure_line(line);
    at = end + 1;
  }
  if (!WIFEXITED(status) || finding) {
    std::fprintf(stderr, "%s", text.c_str());
    std::abort();
  }
}

}  // namespace fuzz_spawn
