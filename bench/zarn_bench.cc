// The symbol lister as a whole process: `zarn` over the largest static
// archive of the platform, and `zarn -D -C` over the C++ standard library's
// shared object, standard output thrown away.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host_files.h"
#include "process_bench.h"

namespace {

const char *const library_directories[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib",
                                           "/usr/local/lib"};
constexpr char cxx_runtime[] = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";

std::string largest_archive() {
  std::string best;
  std::uintmax_t best_size = 0;
  for (const char *dir : library_directories) {
    for (const std::string &path : host_platform::platform_files_in(dir, true)) {
      std::error_code entry_ec;
      if (std::filesystem::path(path).extension() != ".a") continue;
      const std::uintmax_t size = std::filesystem::file_size(path, entry_ec);
      if (!entry_ec && size > best_size) {
        best_size = size;
        best = path;
      }
    }
  }
  return best;
}

void BM_ZarnLargestArchive(benchmark::State &state) {
  const std::string archive = largest_archive();
  if (archive.empty()) {
    state.SkipWithError("no static archive on this machine");
    return;
  }
  run_file_benchmark(state, {program_path("zarn"), archive}, "zarn failed on the file");
}
BENCHMARK(BM_ZarnLargestArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZarnDynamicDemangledCxxRuntime(benchmark::State &state) {
  if (!std::filesystem::exists(cxx_runtime)) {
    state.SkipWithError("no C++ standard library on this machine");
    return;
  }
  run_file_benchmark(state, {program_path("zarn"), "-D", "-C", cxx_runtime}, "zarn failed on the file");
}
BENCHMARK(BM_ZarnDynamicDemangledCxxRuntime)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
