// Archive reading over the largest static archive on the machine and over
// the C library's (the one with the most members): opening every member,
// and reading the symbol map with each entry's member.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "zel.h"

namespace {

constexpr char LIBRARY_DIRECTORY[] = "/usr/lib/x86_64-linux-gnu";

// Until an object format with archives is configured, archives are read
// through a vector whose archive slots are the generic ones.
zel_target make_archive_vec() {
  zel_target v = binary_vec;
  v.name = "bench-archive";
  v.ar_pad_char = '/';
  v.ar_max_namelen = 15;
  v._zel_check_format[zel_archive] = zel_generic_archive_p;
  v._close_and_cleanup = _zel_archive_close_and_cleanup;
  v._zel_slurp_armap = zel_slurp_armap;
  v._zel_slurp_extended_name_table = _zel_slurp_extended_name_table;
  v._zel_read_ar_hdr_fn = _zel_generic_read_ar_hdr;
  v.openr_next_archived_file = zel_generic_openr_next_archived_file;
  v._zel_get_elt_at_index = _zel_generic_get_elt_at_index;
  v._zel_stat_arch_elt = zel_generic_stat_arch_elt;
  return v;
}

const zel_target archive_vec = make_archive_vec();

std::string largest_archive() {
  std::string best;
  std::uintmax_t best_size = 0;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(LIBRARY_DIRECTORY, ec)) {
    if (entry.path().extension() != ".a" || !entry.is_regular_file(ec)) continue;
    const std::uintmax_t size = entry.file_size(ec);
    if (!ec && size > best_size) {
      best_size = size;
      best = entry.path().string();
    }
  }
  return best;
}

const std::string &largest_path() {
  static const std::string path = largest_archive();
  return path;
}

const std::string &libc_path() {
  static const std::string path = std::string(LIBRARY_DIRECTORY) + "/libc.a";
  return path;
}

using path_function = const std::string &(*)();

zel *open_archive(const std::string &path) {
  zel *const archive = zel_openr(path.c_str(), "binary");
  if (archive == nullptr) return nullptr;
  archive->xvec = &archive_vec;
  if (!zel_check_format(archive, zel_archive)) {
    zel_close(archive);
    return nullptr;
  }
  return archive;
}

void BM_OpenEveryMember(benchmark::State &state, path_function path) {
  long members = 0;
  for (auto _ : state) {
    zel *const archive = open_archive(path());
    if (archive == nullptr) {
      state.SkipWithError("no static archive to read");
      return;
    }
    for (zel *m = zel_openr_next_archived_file(archive, nullptr); m != nullptr;
         m = zel_openr_next_archived_file(archive, m))
      ++members;
    zel_close(archive);
  }
  state.SetItemsProcessed(members);
  state.SetLabel(path());
}
BENCHMARK_CAPTURE(BM_OpenEveryMember, largest, largest_path)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenEveryMember, libc, libc_path)->Unit(benchmark::kMillisecond);

// Every map entry and the member that defines it, as an archive search does.
void BM_ReadSymbolMap(benchmark::State &state, path_function path) {
  long entries = 0;
  for (auto _ : state) {
    zel *const archive = open_archive(path());
    if (archive == nullptr) {
      state.SkipWithError("no static archive to read");
      return;
    }
    carsym *entry = nullptr;
    for (symindex i = zel_get_next_mapent(archive, ZEL_NO_MORE_SYMBOLS, &entry);
         i != ZEL_NO_MORE_SYMBOLS; i = zel_get_next_mapent(archive, i, &entry)) {
      benchmark::DoNotOptimize(zel_get_elt_at_index(archive, i));
      ++entries;
    }
    zel_close(archive);
  }
  state.SetItemsProcessed(entries);
  state.SetLabel(path());
}
BENCHMARK_CAPTURE(BM_ReadSymbolMap, largest, largest_path)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadSymbolMap, libc, libc_path)->Unit(benchmark::kMillisecond);

}  // namespace
