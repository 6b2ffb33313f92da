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
#include <utility>
#include <vector>

#include "process_bench.h"

namespace {

struct Workload {
  std::string dir;
  std::vector<std::string> objects;
  std::uintmax_t bytes = 0;
};

// The workload, compiled with the extra compiler flags; `tag` names its
// directory.
Workload make_workload(const std::string &tag, const std::vector<std::string> &flags) {
  Workload w;
  const bool full = std::getenv("MORVANE_FULL") != nullptr;
  const int count = full ? 600 : 60;
  w.dir = (std::filesystem::temp_directory_path() /
           ("mandrel-bench-" + std::to_string(count) + tag))
              .string();
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string script =
      (self.parent_path().parent_path().parent_path().parent_path() / "bench" /
       "mandrel_workload.py")
          .string();
  std::vector<std::string> make = {"/usr/bin/env", "python3", script, w.dir,
                                   std::to_string(count), "200"};
  make.insert(make.end(), flags.begin(), flags.end());
  if (run_program(make) != 0) return w;
  std::ifstream args(w.dir + "/args");
  for (std::string line; std::getline(args, line);) {
    w.objects.push_back(line);
    w.bytes += std::filesystem::file_size(w.dir + "/" + line, ec);
  }
  return w;
}

// The host's workload, compiled with -g when `debug` is set.
const Workload &workload(bool debug = false) {
  static const Workload plain = make_workload("", {});
  if (!debug) return plain;
  static const Workload with_debug = make_workload("-g", {"-g"});
  return with_debug;
}

// The same workload for a cross back end, compiled by clang's own
// assembler for the triple.
const Workload &cross_workload(const std::string &triple) {
  static const Workload s390x =
      make_workload("-s390x", {"--target=s390x-linux-gnu", "-fintegrated-as"});
  if (triple == "s390x-linux-gnu") return s390x;
  static const Workload none;
  return none;
}

// Runs a link line over a workload; a status above `ok_status` fails.
void run_link_of(benchmark::State &state, const Workload &w, std::vector<std::string> args,
                 int ok_status) {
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

void run_link(benchmark::State &state, std::vector<std::string> args, int ok_status,
              bool debug = false) {
  run_link_of(state, workload(debug), std::move(args), ok_status);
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

// The static link of the workload for a cross target; no peer links it,
// so the host's whole link of the same workload is the yardstick.
void BM_mandrel_s390x_whole_link(benchmark::State &state) {
  run_link_of(state, cross_workload("s390x-linux-gnu"),
              {"/usr/bin/clang", "--target=s390x-linux-gnu", "--ld-path=" + program_path("mandrel"),
               "-nostdlib", "-static", "-Wl,-e,main", "-o", "out.s390x.mandrel"},
              0);
}

BENCHMARK(BM_mandrel_whole_link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_s390x_whole_link)->Unit(benchmark::kMillisecond)->UseRealTime();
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

}  // namespace
