// Current-ABI demangler throughput on names from real C++ programs: the
// dynamic symbols of the host's C++ runtime library (read with a small ELF
// reader of our own) and a hand-written list of typical names.
#include <benchmark/benchmark.h>
#include <demangle.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char *runtime_library_paths[] = {
    "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
    "/usr/lib64/libstdc++.so.6",
    "/usr/lib/libstdc++.so.6",
};

// ELF64 little-endian layout: only what finding the dynamic symbol names
// needs.
constexpr uint32_t sht_dynsym = 11;
constexpr size_t ehdr_size = 64;
constexpr size_t shdr_size = 64;
constexpr size_t sym_size = 24;

bool fits(const std::vector<char> &file, uint64_t offset, uint64_t len) {
  return offset <= file.size() && len <= file.size() - offset;
}

template <typename T>
T read_at(const std::vector<char> &file, uint64_t offset) {
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

std::vector<std::string> mangled_names_of(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  constexpr int elfclass64 = 2;
  if (!fits(file, 0, ehdr_size) || std::memcmp(file.data(), "\177ELF", 4) != 0 ||
      file[4] != elfclass64)
    return names;
  const auto shoff = read_at<uint64_t>(file, 0x28);
  const auto shentsize = read_at<uint16_t>(file, 0x3a);
  const auto shnum = read_at<uint16_t>(file, 0x3c);
  if (shentsize != shdr_size || !fits(file, shoff, uint64_t{shnum} * shdr_size)) return names;
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + uint64_t{i} * shdr_size;
    if (read_at<uint32_t>(file, sh + 4) != sht_dynsym) continue;
    const auto sym_offset = read_at<uint64_t>(file, sh + 0x18);
    const auto sym_bytes = read_at<uint64_t>(file, sh + 0x20);
    const auto link = read_at<uint32_t>(file, sh + 0x28);
    if (link >= shnum || !fits(file, sym_offset, sym_bytes)) continue;
    const uint64_t str_sh = shoff + uint64_t{link} * shdr_size;
    const auto str_offset = read_at<uint64_t>(file, str_sh + 0x18);
    const auto str_bytes = read_at<uint64_t>(file, str_sh + 0x20);
    if (!fits(file, str_offset, str_bytes)) continue;
    for (uint64_t s = 0; s + sym_size <= sym_bytes; s += sym_size) {
      const auto name = read_at<uint32_t>(file, sym_offset + s);
      if (name >= str_bytes) continue;
      const char *text = file.data() + str_offset + name;
      const size_t max_len = str_bytes - name;
      const size_t len = strnlen(text, max_len);
      if (len < max_len && len > 2 && text[0] == '_' && text[1] == 'Z')
        names.emplace_back(text, len);
    }
  }
  return names;
}

const std::vector<std::string> &runtime_names() {
  static const std::vector<std::string> names = [] {
    for (const char *path : runtime_library_paths) {
      std::vector<std::string> found = mangled_names_of(path);
      if (!found.empty()) return found;
    }
    return std::vector<std::string>{};
  }();
  return names;
}

// What a symbol lister meets in an ordinary C++ program.
const std::vector<std::string> typical_names = {
    "_ZNSt6vectorIiSaIiEE9push_backERKi",
    "_ZNKSt6vectorIiSaIiEE4sizeEv",
    "_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEC1EPKcRKS3_",
    "_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEED1Ev",
    "_ZStlsISt11char_traitsIcEERSt13basic_ostreamIcT_ES5_PKc",
    "_ZNSolsEi",
    "_ZNSt8ios_base4InitC1Ev",
    "_ZNSt8ios_base4InitD1Ev",
    "_ZN6detail13new_allocatorIcE8allocateEmPKv",
    "_ZNSt3mapINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiSt4lessIS5_ESaISt4pairIKS5_"
    "iEEEixERS9_",
    "_ZNSt10unique_ptrI3FooSt14default_deleteIS0_EED2Ev",
    "_ZNSt12__shared_ptrI3BarLN6detail12_Lock_policyE2EEC2ISaIS0_EJEEESt20_Sp_alloc_shared_"
    "tagIT_EDpOT0_",
    "_ZZ4mainENKUlvE_clEv",
    "_ZN5basis6detail17sp_counted_impl_pINS_10filesystem6detail11dir_itr_impEE7disposeEv",
    "_ZTVN10__cxxabiv117__class_type_infoE",
    "_ZTISt9exception",
    "_ZTSSt12out_of_range",
    "_ZThn16_N4util11raw_ostreamD1Ev",
    "_ZGVZN4core6config8instanceEvE1c",
    "_ZN4core6detail11format_implIJiPKcdEEEvRNS_6bufferES3_DpRKT_",
    "_ZNK4core5Table4findERKSt17basic_string_viewIcSt11char_traitsIcEE",
    "_ZSt4sortIN6detail17__normal_iteratorIPiSt6vectorIiSaIiEEEEEvT_S7_",
    "_ZNSt8functionIFvRKiEEC1IZ4mainEUlS1_E_vvEET_",
    "_ZN3app6Widget12handle_eventERKNS_5EventE.cold",
    "_ZNSt6threadC1IRFvvEJEvEEOT_DpOT0_",
};

constexpr int demangle_options = DEMANGLE_PARAMS | DEMANGLE_ANSI;

void run_strings(benchmark::State &state, const std::vector<std::string> &names) {
  if (names.empty()) {
    state.SkipWithError("no names");
    return;
  }
  size_t demangled = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string &name : names) {
      char *text = cplus_demangle_v3(name.c_str(), demangle_options);
      if (text != nullptr) {
        ++demangled;
        benchmark::DoNotOptimize(text[0]);
        std::free(text);
      }
      bytes += name.size();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["demangled"] =
      static_cast<double>(demangled) / static_cast<double>(state.iterations() * names.size());
}

void BM_DemangleRuntimeLibrary(benchmark::State &state) { run_strings(state, runtime_names()); }
BENCHMARK(BM_DemangleRuntimeLibrary)->Unit(benchmark::kMillisecond);

void BM_DemangleTypical(benchmark::State &state) { run_strings(state, typical_names); }
BENCHMARK(BM_DemangleTypical);

void count_chars(const char *, size_t len, void *opaque) { *static_cast<size_t *>(opaque) += len; }

void BM_DemangleCallbackRuntimeLibrary(benchmark::State &state) {
  const std::vector<std::string> &names = runtime_names();
  if (names.empty()) {
    state.SkipWithError("no names");
    return;
  }
  size_t chars = 0;
  for (auto _ : state)
    for (const std::string &name : names)
      cplus_demangle_v3_callback(name.c_str(), demangle_options, count_chars, &chars);
  benchmark::DoNotOptimize(chars);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_DemangleCallbackRuntimeLibrary)->Unit(benchmark::kMillisecond);

void BM_RejectPlainNames(benchmark::State &state) {
  static const std::vector<std::string> plain = {
      "main", "printf", "__libc_start_main", "_start", "memcpy@GLIBC_2.14", "errno"};
  for (auto _ : state)
    for (const std::string &name : plain)
      benchmark::DoNotOptimize(cplus_demangle_v3(name.c_str(), demangle_options));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_RejectPlainNames);

void BM_TreeInterface(benchmark::State &state) {
  for (auto _ : state) {
    for (const std::string &name : typical_names) {
      void *mem = nullptr;
      demangle_component *tree = cplus_demangle_v3_components(name.c_str(), demangle_options, &mem);
      benchmark::DoNotOptimize(tree);
      std::free(mem);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * typical_names.size()));
}
BENCHMARK(BM_TreeInterface);

}  // namespace
