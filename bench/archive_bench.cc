// Archive reading over the largest static archive of the platform and over
// the C library's (the one with the most members): opening every member,
// reading the symbol map with each entry's member, and recognising every
// member among a growing number of configured vectors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "elf-zel.h"
#include "host_files.h"
#include "elf/i386.h"
#include "elf/x86-64.h"
#include "zel-hex.h"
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
  for (const std::string &path : host_platform::platform_files_in(LIBRARY_DIRECTORY)) {
    if (std::filesystem::path(path).extension() != ".a") continue;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > best_size) {
      best_size = size;
      best = path;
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

// Every member of the C library recognised as an object file with the given
// number of configured vectors: all but the last are vectors that refuse the
// members (other ELF classes and machines, the record formats), tried first;
// the last is the one that matches.  The time per member should not grow
// with the number of vectors that refuse.
void BM_RecogniseEveryMember(benchmark::State &state) {
  static const zel_target *const refusing[] = {
      &i386_elf32_vec, &iamcu_elf32_vec, &x86_64_elf32_vec, &l1om_elf64_vec,
      &k1om_elf64_vec, &elf64_be_vec,    &elf32_le_vec,     &elf32_be_vec,
      &srec_vec,       &tekhex_vec,      &ihex_vec,
  };
  std::vector<const zel_target *> list;
  for (long i = 0; i + 1 < state.range(0); ++i) list.push_back(refusing[i % std::size(refusing)]);
  list.push_back(&x86_64_elf64_vec);
  list.push_back(nullptr);
  const zel_target *const *const saved = zel_target_vector;

  long members = 0;
  long recognised = 0;
  for (auto _ : state) {
    zel *const archive = open_archive(libc_path());
    if (archive == nullptr) {
      state.SkipWithError("no static C library to read");
      break;
    }
    zel_target_vector = list.data();
    for (zel *m = zel_openr_next_archived_file(archive, nullptr); m != nullptr;
         m = zel_openr_next_archived_file(archive, m)) {
      m->target_defaulted = 1;
      if (zel_check_format(m, zel_object)) ++recognised;
      ++members;
    }
    zel_target_vector = saved;
    zel_close(archive);
  }
  state.SetItemsProcessed(members);
  state.SetLabel(std::to_string(recognised / std::max(1L, state.iterations())) + " recognised");
}
BENCHMARK(BM_RecogniseEveryMember)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
