// The linker as a whole process on the linkers' generated workload, against
// lld with one thread on the same inputs and line: a static link, the
// compiler's default PIE line against the shared C library, and a shared
// library of the workload compiled with -fPIC; the static and PIE lines
// again with --gc-sections; the static and PIE lines of the workload
// compiled with -m32, through the i386 back end. Every figure is a whole link
// that writes its output.
#include <string>
#include <vector>

#include "link_workload.h"

namespace {

std::vector<std::string> with_linker(bool vyn, std::vector<std::string> line) {
  std::vector<std::string> args = {"/usr/bin/clang"};
  if (vyn) {
    args.push_back("--ld-path=" + program_path("vyn"));
  } else {
    args.push_back("-fuse-ld=lld");
    args.push_back("-Wl,--threads=1");
  }
  args.insert(args.end(), line.begin(), line.end());
  return args;
}

void BM_vyn_static(benchmark::State &state) {
  run_link(state, with_linker(true, {"-nostdlib", "-static", "-Wl,-e,main", "-o", "s.vyn"}), 0);
}
void BM_lld_static_one_thread(benchmark::State &state) {
  run_link(state, with_linker(false, {"-nostdlib", "-static", "-Wl,-e,main", "-o", "s.lld"}), 0);
}
void BM_vyn_default_pie(benchmark::State &state) {
  run_link(state, with_linker(true, {"-o", "pie.vyn"}), 0);
}
void BM_lld_default_pie_one_thread(benchmark::State &state) {
  run_link(state, with_linker(false, {"-o", "pie.lld"}), 0);
}
void BM_vyn_shared(benchmark::State &state) {
  run_link(state, with_linker(true, {"-nostdlib", "-shared", "-o", "lib.vyn.so"}), 0, "-fPIC");
}
void BM_lld_shared_one_thread(benchmark::State &state) {
  run_link(state, with_linker(false, {"-nostdlib", "-shared", "-o", "lib.lld.so"}), 0, "-fPIC");
}

void BM_vyn_static_gc_sections(benchmark::State &state) {
  run_link(state,
           with_linker(true, {"-nostdlib", "-static", "-Wl,-e,main", "-Wl,--gc-sections", "-o",
                              "s-gc.vyn"}),
           0);
}
void BM_lld_static_gc_sections_one_thread(benchmark::State &state) {
  run_link(state,
           with_linker(false, {"-nostdlib", "-static", "-Wl,-e,main", "-Wl,--gc-sections", "-o",
                               "s-gc.lld"}),
           0);
}
void BM_vyn_default_pie_gc_sections(benchmark::State &state) {
  run_link(state, with_linker(true, {"-Wl,--gc-sections", "-o", "pie-gc.vyn"}), 0);
}
void BM_lld_default_pie_gc_sections_one_thread(benchmark::State &state) {
  run_link(state, with_linker(false, {"-Wl,--gc-sections", "-o", "pie-gc.lld"}), 0);
}

// The workload as i386 objects, linked on the -m32 lines.
const Workload &i386_workload() { return workload_of("-m32", {"-m32"}); }
void BM_vyn_static_i386(benchmark::State &state) {
  run_link_of(state, i386_workload(),
              with_linker(true, {"-m32", "-nostdlib", "-static", "-Wl,-e,main", "-o", "s32.vyn"}),
              0);
}
void BM_lld_static_i386_one_thread(benchmark::State &state) {
  run_link_of(state, i386_workload(),
              with_linker(false, {"-m32", "-nostdlib", "-static", "-Wl,-e,main", "-o", "s32.lld"}),
              0);
}
void BM_vyn_default_pie_i386(benchmark::State &state) {
  run_link_of(state, i386_workload(), with_linker(true, {"-m32", "-o", "pie32.vyn"}), 0);
}
void BM_lld_default_pie_i386_one_thread(benchmark::State &state) {
  run_link_of(state, i386_workload(), with_linker(false, {"-m32", "-o", "pie32.lld"}), 0);
}

BENCHMARK(BM_vyn_static)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_static_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_vyn_default_pie)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_default_pie_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_vyn_shared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_shared_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_vyn_static_gc_sections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_static_gc_sections_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_vyn_default_pie_gc_sections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_default_pie_gc_sections_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_vyn_static_i386)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_static_i386_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_vyn_default_pie_i386)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_default_pie_i386_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
