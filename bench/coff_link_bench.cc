// Library-level links into a PE+ image of generated objects (behind a PE
// signature) that all bring the same COMDAT functions, at three sizes so
// that the times show the growth: every object has 20 COMDAT code sections
// and one function of its own that calls them, so 100, 300 and 900 objects
// give 2,000, 6,000 and 18,000 COMDAT sections, of which the link keeps 20.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../tests/zel/coff_link_driver.h"
#include "../tests/zel/coff_link_file.h"

namespace {

constexpr int COMDATS = 20;

std::string object_bytes(int index) {
  coff_file::object o;
  std::string calls;
  coff_file::section own{".text", 0x60500020, "", {}, {}};
  for (int k = 0; k < COMDATS; ++k) {
    own.relocs.push_back({static_cast<uint32_t>(calls.size() + 1), 0, 4});
    calls += std::string("\xe8\0\0\0\0", 5);
  }
  calls += '\xc3';
  own.data = calls;
  o.add_section(own);
  o.add_symbol({".text", 0, 1, 0, 3, {coff_file::aux_section(static_cast<uint32_t>(calls.size()), COMDATS, 0, 1, 0)}});
  o.add_symbol({index == 0 ? "main" : "fn_" + std::to_string(index), 0, 1, 0x20, 2, {}});
  std::vector<uint32_t> comdat_symbols;
  for (int k = 0; k < COMDATS; ++k) {
    const int n = o.add_section({".text", 0x60501020, std::string("\x8d\x04\x09\xc3", 4), {}, {}});
    o.add_symbol({".text", 0, n, 0, 3, {coff_file::aux_section(4, 0, 0, static_cast<unsigned>(n), 2)}});
    comdat_symbols.push_back(o.add_symbol({"inst_" + std::to_string(k), 0, n, 0x20, 2, {}}));
  }
  for (int k = 0; k < COMDATS; ++k) o.sections[0].relocs[k].symndx = comdat_symbols[k];
  return o.bytes();
}

// The objects of one size, written once.
const std::vector<std::string> &objects(int count) {
  static std::map<int, std::vector<std::string>> made;
  std::vector<std::string> &paths = made[count];
  if (!paths.empty()) return paths;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("coff-link-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    const std::string path = dir / (std::to_string(count) + "-" + std::to_string(i) + ".o");
    const std::string bytes = object_bytes(i);
    std::FILE *const f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) break;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    paths.push_back(path);
  }
  return paths;
}

void BM_CoffLinkComdats(benchmark::State &state) {
  static const bool initialised = (zel_init(), zel_set_error_handler(coff_link_driver::quiet), true);
  (void)initialised;
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::string> &paths = objects(count);
  const std::string out = std::filesystem::temp_directory_path() /
                          ("coff-link-bench-" + std::to_string(getpid()) + ".exe");
  for (auto _ : state) {
    if (!coff_link_driver::link_image(paths, out, false)) state.SkipWithError("the link failed");
  }
  state.counters["comdat_sections"] = count * COMDATS;
  std::filesystem::remove(out);
}
BENCHMARK(BM_CoffLinkComdats)->Arg(100)->Arg(300)->Arg(900)->Unit(benchmark::kMillisecond);

}  // namespace
