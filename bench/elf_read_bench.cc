// ELF reading over the largest executable of the platform (every section
// header, symbol and relocation) and the symbol tables of the largest
// shared library.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "elf-zel-more.h"
#include "elf/x86-64.h"
#include "host_files.h"

namespace {

constexpr char PROGRAM_DIRECTORY[] = "/usr/bin";
constexpr char LIBRARY_DIRECTORY[] = "/usr/lib/x86_64-linux-gnu";

// The x86-64 vector with the symbol and relocation readers in its slots,
// for as long as the configured vector leaves them out.
struct reader_vector {
  elf_size_info size;
  elf_backend_data backend;
  zel_target target;
};

void fill_reader(reader_vector &r) {
  const elf_backend_data *const bed = xvec_get_elf_backend_data(&x86_64_elf64_vec);
  r.size = *bed->s;
  r.size.slurp_symbol_table = zel_elf64_slurp_symbol_table;
  r.size.slurp_reloc_table = zel_elf64_slurp_reloc_table;
  r.backend = *bed;
  r.backend.s = &r.size;
  r.target = x86_64_elf64_vec;
  r.target.backend_data = &r.backend;
  r.target._zel_get_symtab_upper_bound = _zel_elf_get_symtab_upper_bound;
  r.target._zel_canonicalize_symtab = _zel_elf_canonicalize_symtab;
  r.target._zel_get_dynamic_symtab_upper_bound = _zel_elf_get_dynamic_symtab_upper_bound;
  r.target._zel_canonicalize_dynamic_symtab = _zel_elf_canonicalize_dynamic_symtab;
  r.target._get_reloc_upper_bound = _zel_elf_get_reloc_upper_bound;
  r.target._zel_canonicalize_reloc = _zel_elf_canonicalize_reloc;
}

const reader_vector &x86_64_reader() {
  static reader_vector r;
  static const bool filled = (fill_reader(r), true);
  (void)filled;
  return r;
}

bool is_x86_64_elf(const std::filesystem::path &path) {
  char head[20] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  return in && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' &&
         head[4] == 2 && head[18] == 62;
}

// The largest x86-64 ELF file of a directory whose name passes `want`.
template <typename Want>
std::string largest(const char *dir, Want want) {
  std::string best;
  std::uintmax_t best_size = 0;
  for (const std::string &path : host_platform::platform_files_in(dir)) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > best_size && want(std::filesystem::path(path).filename().string()) &&
        is_x86_64_elf(path)) {
      best = path;
      best_size = size;
    }
  }
  return best;
}

zel *open_elf(const std::string &path) {
  zel *const azel = zel_openr(path.c_str(), nullptr);
  if (azel == nullptr) return nullptr;
  azel->xvec = &x86_64_reader().target;
  azel->target_defaulted = 0;
  if (!zel_check_format(azel, zel_object)) {
    zel_close(azel);
    return nullptr;
  }
  return azel;
}

long read_table(zel *azel, bool dynamic, std::vector<asymbol *> &storage) {
  const zel_target *const v = azel->xvec;
  const long bound = dynamic ? v->_zel_get_dynamic_symtab_upper_bound(azel)
                             : v->_zel_get_symtab_upper_bound(azel);
  if (bound < 0) return 0;
  storage.resize(static_cast<std::size_t>(bound) / sizeof(asymbol *) + 1);
  const long count = dynamic ? v->_zel_canonicalize_dynamic_symtab(azel, storage.data())
                             : v->_zel_canonicalize_symtab(azel, storage.data());
  return count < 0 ? 0 : count;
}

void BM_ReadLargestExecutable(benchmark::State &state) {
  zel_init();
  const std::string path = largest(PROGRAM_DIRECTORY, [](const std::string &) { return true; });
  if (path.empty()) {
    state.SkipWithError("no x86-64 executable found");
    return;
  }
  std::vector<asymbol *> symbols;
  std::vector<arelent *> relocs;
  for (auto _ : state) {
    zel *const azel = open_elf(path);
    if (azel == nullptr) {
      state.SkipWithError("cannot read the executable");
      return;
    }
    long items = read_table(azel, false, symbols);
    for (asection *s = azel->sections; s != nullptr; s = s->next) {
      const long bound = azel->xvec->_get_reloc_upper_bound(azel, s);
      relocs.resize(static_cast<std::size_t>(bound) / sizeof(arelent *) + 1);
      const long n = azel->xvec->_zel_canonicalize_reloc(azel, s, relocs.data(), symbols.data());
      if (n > 0) items += n;
    }
    items += static_cast<long>(azel->section_count);
    benchmark::DoNotOptimize(items);
    zel_close(azel);
  }
  state.SetLabel(path);
}
BENCHMARK(BM_ReadLargestExecutable)->Unit(benchmark::kMillisecond);

void BM_SymbolsOfLargestSharedLibrary(benchmark::State &state) {
  zel_init();
  const std::string path = largest(LIBRARY_DIRECTORY, [](const std::string &name) {
    return name.find(".so") != std::string::npos;
  });
  if (path.empty()) {
    state.SkipWithError("no x86-64 shared library found");
    return;
  }
  std::vector<asymbol *> symbols;
  long per_iteration = 0;
  for (auto _ : state) {
    zel *const azel = open_elf(path);
    if (azel == nullptr) {
      state.SkipWithError("cannot read the library");
      return;
    }
    per_iteration = read_table(azel, false, symbols) + read_table(azel, true, symbols);
    benchmark::DoNotOptimize(per_iteration);
    zel_close(azel);
  }
  state.SetItemsProcessed(state.iterations() * per_iteration);
  state.SetLabel(path);
}
BENCHMARK(BM_SymbolsOfLargestSharedLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
