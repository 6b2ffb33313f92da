// The PE vectors on a large object: clang's COFF object of many inline
// template instances (at -O0), wrapped behind a PE signature, listed by
// `zarn`, dumped by `vask -h -r -t` and copied by `morx`, at two sizes ten
// times apart so that the times show the growth.  The argument is the number
// of COMDAT sections wanted; each instance brings three (code, unwind data,
// function table), and the count the object really has is reported.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "process_bench.h"

namespace {

std::uint32_t get32(const std::string &s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}
void put32(std::string &s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A COFF object behind a DOS header with the PE signature at 0x80: every file
// offset of the object moves by 132 bytes.
std::string wrap(std::string object) {
  constexpr std::uint32_t shift = 0x80 + 4;
  const unsigned nscns = static_cast<unsigned char>(object[2]) | static_cast<unsigned char>(object[3]) << 8;
  if (get32(object, 8) != 0) put32(object, 8, get32(object, 8) + shift);
  for (unsigned i = 0; i < nscns; ++i)
    for (std::size_t field : {20u, 24u, 28u}) {
      const std::size_t at = 20 + 40 * i + field;
      if (get32(object, at) != 0) put32(object, at, get32(object, at) + shift);
    }
  std::string dos(0x80, '\0');
  dos[0] = 'M';
  dos[1] = 'Z';
  put32(dos, 0x3c, 0x80);
  return dos + std::string("PE\0\0", 4) + object;
}

// The sections of a COFF object marked COMDAT.
int comdat_sections(const std::string &object) {
  const unsigned nscns = static_cast<unsigned char>(object[2]) | static_cast<unsigned char>(object[3]) << 8;
  int count = 0;
  for (unsigned i = 0; i < nscns && 20 + 40 * (i + 1) <= object.size(); ++i)
    if ((get32(object, 20 + 40 * i + 36) & 0x1000) != 0) ++count;
  return count;
}

struct bench_object {
  std::string path;
  int comdat_sections = 0;
};

// The wrapped object of about `comdats` COMDAT sections, made once per size.
bench_object wrapped_object(int comdats) {
  static std::map<int, bench_object> made;
  if (auto it = made.find(comdats); it != made.end()) return it->second;
  const int instances = (comdats + 2) / 3;
  const std::string dir = std::filesystem::temp_directory_path() / ("pe-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string source = dir + "/many.cc";
  {
    std::ofstream out(source);
    out << "template <int N> int value(int x) { return x * N + N; }\nint use(int x) {\n  int s = 0;\n";
    for (int i = 0; i < instances; ++i) out << "  s += value<" << i << ">(x);\n";
    out << "  return s;\n}\n";
  }
  const std::string object = dir + "/many-" + std::to_string(instances) + ".obj";
  if (run_program({"/usr/bin/env", "clang++", "--target=x86_64-pc-windows-msvc", "-O0", "-c",
                   source, "-o", object}) != 0)
    return made[comdats] = {};
  std::ifstream in(object, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string wrapped = dir + "/wrapped-" + std::to_string(instances) + ".obj";
  std::ofstream(wrapped, std::ios::binary) << wrap(bytes);
  return made[comdats] = {wrapped, comdat_sections(bytes)};
}

void run_on_object(benchmark::State &state, std::vector<std::string> args) {
  const bench_object object = wrapped_object(static_cast<int>(state.range(0)));
  if (object.path.empty()) {
    state.SkipWithError("clang could not make the COFF object");
    return;
  }
  for (std::string &a : args)
    if (a == "OBJECT") a = object.path;
  run_file_benchmark(state, args, "the program failed on the object");
  state.counters["comdat_sections"] = object.comdat_sections;
}

void BM_ZarnComdatObject(benchmark::State &state) {
  run_on_object(state, {program_path("zarn"), "OBJECT"});
}
BENCHMARK(BM_ZarnComdatObject)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VaskHeadersRelocsSymbolsComdatObject(benchmark::State &state) {
  run_on_object(state, {program_path("vask"), "-h", "-r", "-t", "OBJECT"});
}
BENCHMARK(BM_VaskHeadersRelocsSymbolsComdatObject)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MorxComdatObject(benchmark::State &state) {
  const bench_object object = wrapped_object(static_cast<int>(state.range(0)));
  if (object.path.empty()) {
    state.SkipWithError("clang could not make the COFF object");
    return;
  }
  const std::string out = std::filesystem::temp_directory_path() / ("pe-bench-copy-" + std::to_string(getpid()));
  state.SetLabel(object.path);
  for (auto _ : state)
    if (run_program({program_path("morx"), object.path, out}) != 0) {
      state.SkipWithError("morx failed on the object");
      break;
    }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * std::filesystem::file_size(object.path)));
  state.counters["comdat_sections"] = object.comdat_sections;
  std::filesystem::remove(out);
}
BENCHMARK(BM_MorxComdatObject)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
