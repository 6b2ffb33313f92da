// The symbol lister as a whole process: `zarn` over the largest static
// archive on the machine, and `zarn -D -C` over the C++ standard library's
// shared object, standard output thrown away.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "process_bench.h"

namespace {

const char *const library_directories[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib",
                                           "/usr/local/lib"};
constexpr char cxx_runtime[] = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";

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
