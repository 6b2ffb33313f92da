// The fast linker as a whole process on a generated workload, against lld
// with one thread on the same inputs and the same line: both figures are
// whole links that write their output.
//
// The workload (bench/mandrel_workload.py) is 60 objects of 200 functions,
// or, with MORVANE_FULL=1, 600 objects of 200 functions; it is made once in
// a scratch directory and kept there.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_bench.h"

namespace {

struct Workload {
  std::string dir;
  std::vector<std::string> objects;
  std::uintmax_t bytes = 0;
};

// The workload, compiled with -g when `debug` is set, for arm64 when
// `aarch64` is.
Workload make_workload(bool debug, bool aarch64 = false) {
  Workload w;
  const bool full = std::getenv("MORVANE_FULL") != nullptr;
  const int count = full ? 600 : 60;
  w.dir = (std::filesystem::temp_directory_path() /
           ("mandrel-bench-" + std::to_string(count) + (debug ? "-g" : "") +
            (aarch64 ? "-aarch64" : "")))
              .string();
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string script =
      (self.parent_path().parent_path().parent_path().parent_path() / "bench" /
       "mandrel_workload.py")
          .string();
  std::vector<std::string> make = {"/usr/bin/env", "python3", script, w.dir,
                                   std::to_string(count), "200"};
  if (debug) make.push_back("-g");
  if (aarch64) {
    make.push_back("--target=aarch64-linux-gnu");
    make.push_back("-fintegrated-as");
  }
  if (run_program(make) != 0) return w;
  std::ifstream args(w.dir + "/args");
  for (std::string line; std::getline(args, line);) {
    w.objects.push_back(line);
    w.bytes += std::filesystem::file_size(w.dir + "/" + line, ec);
  }
  return w;
}

const Workload &workload(bool debug = false, bool aarch64 = false) {
  if (aarch64) {
    static const Workload arm64 = make_workload(false, true);
    return arm64;
  }
  static const Workload plain = make_workload(false);
  if (!debug) return plain;
  static const Workload with_debug = make_workload(true);
  return with_debug;
}

// Runs a link line over the workload; a status above `ok_status` fails.
void run_link(benchmark::State &state, std::vector<std::string> args, int ok_status,
              bool debug = false, bool aarch64 = false) {
  const Workload &w = workload(debug, aarch64);
  if (w.objects.empty()) {
    state.SkipWithError("the workload could not be made");
    return;
  }
  for (const std::string &o : w.objects) args.push_back(o);
  for (auto _ : state) {
    const int status = run_program(args, w.dir);
    if (status < 0 || status > ok_status) {
      state.SkipWithError("the link failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes));
  state.counters["objects"] = static_cast<double>(w.objects.size());
}

void BM_mandrel_whole_link(benchmark::State &state) {
  run_link(state, {"/usr/bin/clang", "--ld-path=" + program_path("mandrel"), "-nostdlib",
                   "-static", "-Wl,-e,main", "-o", "out.mandrel"},
           0);
}

void BM_lld_one_thread(benchmark::State &state) {
  run_link(state, {"/usr/bin/clang", "-fuse-ld=lld", "-Wl,--threads=1", "-nostdlib", "-static",
                   "-Wl,-e,main", "-o", "out.lld"},
           0);
}

// The compiler's default line: a PIE against the shared C library (through
// its link script), with its start-up files, --eh-frame-hdr and --build-id.
void BM_mandrel_default_pie(benchmark::State &state) {
  run_link(state, {"/usr/bin/clang", "--ld-path=" + program_path("mandrel"), "-o", "pie.mandrel"},
           0);
}

void BM_lld_default_pie_one_thread(benchmark::State &state) {
  run_link(state, {"/usr/bin/clang", "-fuse-ld=lld", "-Wl,--threads=1", "-o", "pie.lld"}, 0);
}

// The static link with unused sections removed, with identical code
// folded, and of objects that carry debug information.
const std::vector<std::string> static_line = {"-nostdlib", "-static", "-Wl,-e,main"};

std::vector<std::string> mandrel_static(std::vector<std::string> extra) {
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), static_line.begin(), static_line.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::vector<std::string> lld_static(std::vector<std::string> extra) {
  std::vector<std::string> args = {"/usr/bin/clang", "-fuse-ld=lld", "-Wl,--threads=1"};
  args.insert(args.end(), static_line.begin(), static_line.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

void BM_mandrel_gc_sections(benchmark::State &state) {
  run_link(state, mandrel_static({"-Wl,--gc-sections", "-o", "gc.mandrel"}), 0);
}
void BM_lld_gc_sections_one_thread(benchmark::State &state) {
  run_link(state, lld_static({"-Wl,--gc-sections", "-o", "gc.lld"}), 0);
}
void BM_mandrel_icf_all(benchmark::State &state) {
  run_link(state, mandrel_static({"-Wl,--icf=all", "-o", "icf.mandrel"}), 0);
}
void BM_lld_icf_all_one_thread(benchmark::State &state) {
  run_link(state, lld_static({"-Wl,--icf=all", "-o", "icf.lld"}), 0);
}
void BM_mandrel_debug_objects(benchmark::State &state) {
  run_link(state, mandrel_static({"-o", "g.mandrel"}), 0, true);
}
void BM_lld_debug_objects_one_thread(benchmark::State &state) {
  run_link(state, lld_static({"-o", "g.lld"}), 0, true);
}

// Relocatable output: the workload combined into one object.
void BM_mandrel_relocatable(benchmark::State &state) {
  run_link(state, {"/usr/bin/clang", "--ld-path=" + program_path("mandrel"), "-nostdlib", "-r",
                   "-o", "r.mandrel.o"},
           0);
}
void BM_lld_relocatable_one_thread(benchmark::State &state) {
  run_link(state, {"/usr/bin/clang", "-fuse-ld=lld", "-Wl,--threads=1", "-nostdlib", "-r", "-o",
                   "r.lld.o"},
           0);
}
// The static link of the workload compiled for arm64, and the same with
// both Cortex-A53 erratum fixes asked for.
const std::vector<std::string> aarch64_line = {"--target=aarch64-linux-gnu", "-nostdlib",
                                                "-static", "-Wl,-e,main"};
void BM_mandrel_aarch64_static(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), aarch64_line.begin(), aarch64_line.end());
  args.insert(args.end(), {"-o", "a64.mandrel"});
  run_link(state, args, 0, false, true);
}
void BM_mandrel_aarch64_static_errata_fixes(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), aarch64_line.begin(), aarch64_line.end());
  args.insert(args.end(), {"-Wl,--fix-cortex-a53-843419", "-Wl,--fix-cortex-a53-835769", "-o",
                           "a64e.mandrel"});
  run_link(state, args, 0, false, true);
}
void BM_lld_aarch64_static_one_thread(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "-fuse-ld=lld", "-Wl,--threads=1"};
  args.insert(args.end(), aarch64_line.begin(), aarch64_line.end());
  args.insert(args.end(), {"-o", "a64.lld"});
  run_link(state, args, 0, false, true);
}

BENCHMARK(BM_mandrel_whole_link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_relocatable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_relocatable_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_gc_sections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_gc_sections_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_icf_all)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_icf_all_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_debug_objects)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_debug_objects_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_default_pie)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_default_pie_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_aarch64_static)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_aarch64_static_errata_fixes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_aarch64_static_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
