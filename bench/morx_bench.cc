// The copier and the stripper as whole processes over a copy of the largest
// executable on the machine: `morx` copying it, `rovaz -g` and `rovaz -s`
// stripping it, and `morx -O binary` writing its memory image.  Output files
// go to a temporary directory; the host's own file is only read.
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "host_files.h"
#include "process_bench.h"

namespace {

const char *const executable_directories[] = {"/usr/bin", "/usr/lib"};
constexpr std::array<char, 4> elf_magic = {'\x7f', 'E', 'L', 'F'};

bool is_elf(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, elf_magic.size()> head{};
  return in.read(head.data(), head.size()) && head == elf_magic;
}

// The largest regular ELF file that is executable by someone.
std::filesystem::path largest_executable() {
  std::filesystem::path best;
  std::uintmax_t best_size = 0;
  for (const char *dir : executable_directories) {
    // Links are not listed: the file they name is met on its own.
    for (const std::string &path : host_platform::platform_files_in(dir, true)) {
      std::error_code entry_ec;
      const auto perms = std::filesystem::status(path, entry_ec).permissions();
      if ((perms & std::filesystem::perms::others_exec) == std::filesystem::perms::none) continue;
      const std::uintmax_t size = std::filesystem::file_size(path, entry_ec);
      if (entry_ec || size <= best_size || !is_elf(path)) continue;
      best_size = size;
      best = path;
    }
  }
  return best;
}

// A private directory holding a copy of the largest executable, made once
// and removed when the benchmarks end.
struct work_area {
  std::filesystem::path dir;
  std::filesystem::path input;
  std::filesystem::path host_file;

  work_area() {
    host_file = largest_executable();
    if (host_file.empty()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "morx_bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    std::error_code ec;
    const std::filesystem::path copy = dir / "input";
    std::filesystem::copy_file(host_file, copy, ec);
    if (!ec) input = copy;
  }
  ~work_area() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

const work_area &area() {
  static const work_area instance;
  return instance;
}

// `program options... input -o output` for morx-style and rovaz-style
// command lines alike: both take the output file after -o.
void run_benchmark(benchmark::State &state, const char *program,
                   const std::vector<std::string> &options) {
  const work_area &work = area();
  if (work.input.empty()) {
    state.SkipWithError("no ELF executable found to copy");
    return;
  }
  const std::filesystem::path output = work.dir / "output";
  std::vector<std::string> args = {program_path(program)};
  args.insert(args.end(), options.begin(), options.end());
  const bool rovaz = std::strcmp(program, "rovaz") == 0;
  if (rovaz) {
    args.push_back("-o");
    args.push_back(output.string());
    args.push_back(work.input.string());
  } else {
    args.push_back(work.input.string());
    args.push_back(output.string());
  }
  const std::uintmax_t bytes = std::filesystem::file_size(work.input);
  state.SetLabel(work.host_file.string());
  for (auto _ : state) {
    if (run_program(args) != 0) {
      state.SkipWithError("the program failed on the file");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  std::error_code ec;
  std::filesystem::remove(output, ec);
}

constexpr int iterations = 3;

void BM_MorxCopyLargestExecutable(benchmark::State &state) { run_benchmark(state, "morx", {}); }
BENCHMARK(BM_MorxCopyLargestExecutable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(iterations);

void BM_MorxBinaryLargestExecutable(benchmark::State &state) {
  run_benchmark(state, "morx", {"-O", "binary"});
}
BENCHMARK(BM_MorxBinaryLargestExecutable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(iterations);

void BM_RovazStripDebugLargestExecutable(benchmark::State &state) {
  run_benchmark(state, "rovaz", {"-g"});
}
BENCHMARK(BM_RovazStripDebugLargestExecutable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(iterations);

void BM_RovazStripAllLargestExecutable(benchmark::State &state) {
  run_benchmark(state, "rovaz", {"-s"});
}
BENCHMARK(BM_RovazStripAllLargestExecutable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(iterations);

}  // namespace
