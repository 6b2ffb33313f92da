// Timing a built program as a whole process: where the program lies, and
// running it with its output thrown away (or sent to a file).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char **environ;

// The programs sit in bin/ beside the benchmarks' bench/ folder; the bare
// name when that folder cannot be found.
inline std::string program_path(const char *name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return name;
  return (self.parent_path().parent_path() / "bin" / name).string();
}

// Runs the program (in `dir` unless it is empty) with its standard output
// sent to `out` and its errors thrown away; the exit status, or -1 when it
// could not run or did not exit.  `max_rss_kb`, when given, is raised to the
// program's largest resident set.
inline int run_program(const std::vector<std::string> &args, const std::string &dir = "",
                       const std::string &out = "/dev/null", long *max_rss_kb = nullptr) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status)) return -1;
  if (max_rss_kb && usage.ru_maxrss > *max_rss_kb) *max_rss_kb = usage.ru_maxrss;
  return WEXITSTATUS(status);
}

// Times `args` over and over, counting the bytes of its last word (the file
// it reads); `failure` is the error shown when a run fails.
inline void run_file_benchmark(benchmark::State &state, const std::vector<std::string> &args,
                               const char *failure) {
  const std::uintmax_t bytes = std::filesystem::file_size(args.back());
  state.SetLabel(args.back());
  for (auto _ : state) {
    if (run_program(args) != 0) {
      state.SkipWithError(failure);
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
