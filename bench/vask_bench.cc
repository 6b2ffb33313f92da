// The dumper as a whole process: `vask -d` over the .text section of the
// largest packaged ELF executable on the machine, and `vask -d -r` over the members
// of the static C library, standard output thrown away.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern char **environ;

namespace {

// Only files that the system's packages installed are candidates, so the
// choice is the same on every machine of one image.
constexpr char package_lists[] = "/var/lib/dpkg/info";
const char *const program_directories[] = {"/usr/bin/", "/usr/sbin/", "/usr/lib/llvm-14/bin/"};
constexpr char static_c_library[] = "/usr/lib/x86_64-linux-gnu/libc.a";

// The program sits in bin/ beside this benchmark's bench/ folder.
std::string vask_path() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "vask";
  return (self.parent_path().parent_path() / "bin" / "vask").string();
}

bool is_elf(const std::filesystem::path &path) {
  char magic[4] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(magic, sizeof magic);
  return in && std::memcmp(magic,
                           "\x7f"
                           "ELF",
                           sizeof magic) == 0;
}

bool in_program_directory(const std::string &path) {
  for (const char *dir : program_directories)
    if (path.rfind(dir, 0) == 0) return true;
  return false;
}

std::string largest_executable() {
  std::string best;
  std::uintmax_t best_size = 0;
  std::error_code ec;
  for (const auto &list : std::filesystem::directory_iterator(package_lists, ec)) {
    if (list.path().extension() != ".list") continue;
    std::ifstream in(list.path());
    for (std::string path; std::getline(in, path);) {
      if (!in_program_directory(path)) continue;
      std::error_code entry_ec;
      const std::filesystem::path candidate(path);
      // Links are passed over: the file itself is listed where it lies.
      if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(candidate, entry_ec)))
        continue;
      const std::uintmax_t size = std::filesystem::file_size(candidate, entry_ec);
      if (!entry_ec && size > best_size && is_elf(candidate)) {
        best_size = size;
        best = path;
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
      state.SkipWithError("vask failed on the file");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_VaskDisassembleLargestExecutable(benchmark::State &state) {
  const std::string executable = largest_executable();
  if (executable.empty()) {
    state.SkipWithError("no ELF executable found");
    return;
  }
  run_benchmark(state, {vask_path(), "-d", "-j", ".text", executable});
}
BENCHMARK(BM_VaskDisassembleLargestExecutable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VaskDisassembleStaticCLibrary(benchmark::State &state) {
  if (!std::filesystem::exists(static_c_library)) {
    state.SkipWithError("no static C library on this machine");
    return;
  }
  run_benchmark(state, {vask_path(), "-d", "-r", static_c_library});
}
BENCHMARK(BM_VaskDisassembleStaticCLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
