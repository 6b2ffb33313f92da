// The debugging-information road on a generated unit of about a million
// stab entries and a hundred thousand struct types: the stabs reader into
// the model, the C-like printer (output thrown away) and the stabs writer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/zel/dwarf_test_util.h"
#include "debug.h"

namespace {

struct Sections {
  std::vector<unsigned char> stab, str;
};

void put32(std::vector<unsigned char> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void entry(Sections &s, const std::string &string, int type, int desc, uint32_t value) {
  put32(s.stab, string.empty() ? 0 : static_cast<uint32_t>(s.str.size()));
  if (!string.empty()) s.str.insert(s.str.end(), string.c_str(), string.c_str() + string.size() + 1);
  s.stab.push_back(static_cast<unsigned char>(type));
  s.stab.push_back(0);
  s.stab.push_back(static_cast<unsigned char>(desc));
  s.stab.push_back(static_cast<unsigned char>(desc >> 8));
  put32(s.stab, value);
}

// 100k structs of two members, 100k globals using them, and 100k functions
// of a block with a local and six lines each: about 1.1M entries.
const Sections &workload() {
  static const Sections s = [] {
    Sections out;
    out.str.push_back(0);
    put32(out.stab, 0);
    out.stab.insert(out.stab.end(), {0, 0, 0, 0});
    put32(out.stab, 0);
    entry(out, "big.c", 0x64, 0, 0);
    entry(out, "int:t1=r1;-2147483648;2147483647;", 0x80, 0, 0);
    constexpr int count = 100000;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i + 2);
      entry(out, "s" + n + ":T" + n + "=s8a:1,0,32;b:1,32,32;;", 0x80, 0, 0);
    }
    for (int i = 0; i < count; ++i)
      entry(out, "g" + std::to_string(i) + ":G" + std::to_string(i + 2), 0x20, 0, 0);
    for (int i = 0; i < count; ++i) {
      const uint32_t at = static_cast<uint32_t>(i) * 0x40;
      entry(out, "f" + std::to_string(i) + ":F1", 0x24, 0, at);
      for (int l = 0; l < 3; ++l) entry(out, "", 0x44, i * 6 + l, static_cast<uint32_t>(l * 4));
      entry(out, "v:" + std::to_string(i % count + 2), 0x80, 0, 0xfffffff8);
      entry(out, "", 0xc0, 0, 0x10);
      for (int l = 3; l < 6; ++l) entry(out, "", 0x44, i * 6 + l, static_cast<uint32_t>(l * 4));
      entry(out, "", 0xe0, 0, 0x30);
      entry(out, "", 0x24, 0, 0x40);
    }
    const uint32_t strsize = static_cast<uint32_t>(out.str.size());
    for (int i = 0; i < 4; ++i) out.stab[8 + i] = static_cast<unsigned char>(strsize >> (8 * i));
    return out;
  }();
  return s;
}

void *read_model(dwarf_test::StandInFile &f) {
  const Sections &s = workload();
  f.add(".stab", s.stab);
  f.add(".stabstr", s.str);
  return read_debugging_info(f.get(), nullptr, 0, true);
}

void BM_ReadStabs(benchmark::State &state) {
  for (auto _ : state) {
    dwarf_test::StandInFile f;
    benchmark::DoNotOptimize(read_model(f));
  }
  state.counters["entries"] = static_cast<double>(workload().stab.size() / 12);
}

void BM_PrintDebugging(benchmark::State &state) {
  dwarf_test::StandInFile f;
  void *d = read_model(f);
  FILE *out = std::fopen("/dev/null", "w");
  for (auto _ : state) benchmark::DoNotOptimize(print_debugging_info(out, d, f.get(), nullptr, nullptr, false));
  std::fclose(out);
}

void BM_WriteStabs(benchmark::State &state) {
  dwarf_test::StandInFile f;
  void *d = read_model(f);
  for (auto _ : state) {
    zel_byte *syms = nullptr, *strings = nullptr;
    zel_size_type symsize = 0, strsize = 0;
    benchmark::DoNotOptimize(
        write_stabs_in_sections_debugging_info(f.get(), d, &syms, &symsize, &strings, &strsize));
    state.counters["out_entries"] = static_cast<double>(symsize / 12);
    std::free(syms);
    std::free(strings);
  }
}

BENCHMARK(BM_ReadStabs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PrintDebugging)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteStabs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
