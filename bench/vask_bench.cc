// The dumper as a whole process: `vask -d` over the .text section of the
// largest ELF executable of the platform, and `vask -d -r` over the members
// of the static C library, standard output thrown away.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "host_files.h"
#include "process_bench.h"

namespace {

// Only the platform's files are candidates, so the choice is the same on
// every machine of one image.
const char *const program_directories[] = {"/usr/bin", "/usr/sbin", "/usr/lib/llvm-14/bin"};
constexpr char static_c_library[] = "/usr/lib/x86_64-linux-gnu/libc.a";

bool is_elf(const std::filesystem::path &path) {
  char magic[4] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(magic, sizeof magic);
  return in && std::memcmp(magic,
                           "\x7f"
                           "ELF",
                           sizeof magic) == 0;
}

std::string largest_executable() {
  std::string best;
  std::uintmax_t best_size = 0;
  for (const char *dir : program_directories)
    for (const std::string &path : host_platform::platform_files_in(dir)) {
      std::error_code entry_ec;
      const std::uintmax_t size = std::filesystem::file_size(path, entry_ec);
      if (!entry_ec && size > best_size && is_elf(path)) {
        best_size = size;
        best = path;
      }
    }
  return best;
}

void BM_VaskDisassembleLargestExecutable(benchmark::State &state) {
  const std::string executable = largest_executable();
  if (executable.empty()) {
    state.SkipWithError("no ELF executable found");
    return;
  }
  run_file_benchmark(state, {program_path("vask"), "-d", "-j", ".text", executable}, "vask failed on the file");
}
BENCHMARK(BM_VaskDisassembleLargestExecutable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VaskDisassembleStaticCLibrary(benchmark::State &state) {
  if (!std::filesystem::exists(static_c_library)) {
    state.SkipWithError("no static C library on this machine");
    return;
  }
  run_file_benchmark(state, {program_path("vask"), "-d", "-r", static_c_library}, "vask failed on the file");
}
BENCHMARK(BM_VaskDisassembleStaticCLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
