// The archiver as a whole process: building an archive from the members of
// the host's static C library (with and without a symbol map), and listing
// the archive with `pak t`, standard output thrown away.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "process_bench.h"

namespace {

constexpr char c_library[] = "/usr/lib/x86_64-linux-gnu/libc.a";

// A scratch directory holding a copy of the C library and its members,
// extracted once for every benchmark of the run, in the library's order.
class Members {
 public:
  Members() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pak-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    std::error_code ec;
    if (!std::filesystem::copy_file(c_library, library(), ec) ||
        !std::filesystem::create_directory(members_dir(), ec) ||
        run_program({program_path("pak"), "x", library()}, members_dir()) != 0)
      return;
    const std::string listing = dir_ + "/listing";
    if (run_program({program_path("pak"), "t", library()}, dir_, listing) != 0) return;
    std::ifstream in(listing);
    for (std::string name; std::getline(in, name);) names_.push_back(name);
    bytes_ = std::filesystem::file_size(library(), ec);
  }
  ~Members() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  Members(const Members &) = delete;
  Members &operator=(const Members &) = delete;

  bool ok() const { return !names_.empty(); }
  std::string library() const { return dir_ + "/libc.a"; }
  std::string members_dir() const { return dir_ + "/members"; }
  std::string output() const { return dir_ + "/built.a"; }
  const std::vector<std::string> &names() const { return names_; }
  std::uintmax_t bytes() const { return bytes_; }

 private:
  std::string dir_;
  std::vector<std::string> names_;
  std::uintmax_t bytes_ = 0;
};

const Members *members() {
  if (!std::filesystem::exists(c_library)) return nullptr;
  static const Members extracted;
  return extracted.ok() ? &extracted : nullptr;
}

// `pak <key> built.a <every member>`, from an absent archive each time.
void build_archive(benchmark::State &state, const char *key) {
  const Members *m = members();
  if (m == nullptr) {
    state.SkipWithError("no static C library on this machine, or it could not be extracted");
    return;
  }
  std::vector<std::string> args = {program_path("pak"), key, m->output()};
  args.insert(args.end(), m->names().begin(), m->names().end());
  state.SetLabel(std::to_string(m->names().size()) + " members");
  for (auto _ : state) {
    std::filesystem::remove(m->output());
    if (run_program(args, m->members_dir()) != 0) {
      state.SkipWithError("pak failed to build the archive");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m->bytes()));
}

void BM_PakBuildFromCLibraryMembers(benchmark::State &state) { build_archive(state, "rcsD"); }
BENCHMARK(BM_PakBuildFromCLibraryMembers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PakBuildFromCLibraryMembersWithoutMap(benchmark::State &state) {
  build_archive(state, "rcSD");
}
BENCHMARK(BM_PakBuildFromCLibraryMembersWithoutMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PakListCLibrary(benchmark::State &state) {
  const Members *m = members();
  if (m == nullptr) {
    state.SkipWithError("no static C library on this machine, or it could not be extracted");
    return;
  }
  state.SetLabel(std::to_string(m->names().size()) + " members");
  for (auto _ : state) {
    if (run_program({program_path("pak"), "t", m->library()}, m->members_dir()) != 0) {
      state.SkipWithError("pak t failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m->bytes()));
}
BENCHMARK(BM_PakListCLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
