// The symbol lister as a whole process: `zarn` over the largest static
// archive on the machine, and `zarn -D -C` over the C++ standard library's
// shared object, standard output thrown away.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char **environ;

namespace {

const char *const library_directories[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib",
                                           "/usr/local/lib"};
constexpr char cxx_runtime[] = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";

// The program sits in bin/ beside this benchmark's bench/ folder.
std::string zarn_path() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "zarn";
  return (self.parent_path().parent_path() / "bin" / "zarn").string();
}

std::string largest_archive() {
  std::string best;
  std::uintmax_t best_size = 0;
  for (const char *dir : library_directories) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(
             dir, std::filesystem::directory_options::skip_permission_denied, ec)) {
      std::error_code entry_ec;
      if (entry.path().extension() != ".a" || !entry.is_regular_file(entry_ec)) continue;
      const std::uintmax_t size = entry.file_size(entry_ec);
      if (!entry_ec && size > best_size) {
        best_size = size;
        best = entry.path().string();
      }
    }
  }
  return best;
}

// Runs the program with its output sent to /dev/null; the exit status.
int run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void run_benchmark(benchmark::State &state, const std::vector<std::string> &args) {
  const std::uintmax_t bytes = std::filesystem::file_size(args.back());
  state.SetLabel(args.back());
  for (auto _ : state) {
    if (run(args) != 0) {
      state.SkipWithError("zarn failed on the file");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ZarnLargestArchive(benchmark::State &state) {
  const std::string archive = largest_archive();
  if (archive.empty()) {
    state.SkipWithError("no static archive on this machine");
    return;
  }
  run_benchmark(state, {zarn_path(), archive});
}
BENCHMARK(BM_ZarnLargestArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZarnDynamicDemangledCxxRuntime(benchmark::State &state) {
  if (!std::filesystem::exists(cxx_runtime)) {
    state.SkipWithError("no C++ standard library on this machine");
    return;
  }
  run_benchmark(state, {zarn_path(), "-D", "-C", cxx_runtime});
}
BENCHMARK(BM_ZarnDynamicDemangledCxxRuntime)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
