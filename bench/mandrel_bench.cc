// The fast linker as a whole process on a generated workload, against lld
// with one thread on the same inputs and the same line: both figures are
// whole links that write their output.
//
// The workload (bench/mandrel_workload.py) is 60 objects of 200 functions,
// or, with MORVANE_FULL=1, 600 objects of 200 functions; it is made once in
// a scratch directory and kept there.
#include <string>
#include <utility>
#include <vector>

#include "link_workload.h"

namespace {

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
  run_link(state, mandrel_static({"-o", "g.mandrel"}), 0, "-g");
}
void BM_lld_debug_objects_one_thread(benchmark::State &state) {
  run_link(state, lld_static({"-o", "g.lld"}), 0, "-g");
}

// The line of incremental links (-no-pie -z norelro against the shared C
// library), linked ordinarily and with --incremental; the output of each
// iteration is the previous output that the next one checks.
const std::vector<std::string> incremental_line = {"-no-pie", "-Wl,-z,norelro"};

void BM_mandrel_no_pie_norelro(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), incremental_line.begin(), incremental_line.end());
  args.insert(args.end(), {"-o", "nopie.mandrel"});
  run_link(state, args, 0);
}
void BM_mandrel_incremental_full(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), incremental_line.begin(), incremental_line.end());
  args.insert(args.end(), {"-Wl,--incremental", "-o", "incr.mandrel"});
  run_link(state, args, 0);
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
  run_link_of(state, cross_workload("aarch64-linux-gnu"), args, 0);
}
void BM_mandrel_aarch64_static_errata_fixes(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), aarch64_line.begin(), aarch64_line.end());
  args.insert(args.end(), {"-Wl,--fix-cortex-a53-843419", "-Wl,--fix-cortex-a53-835769", "-o",
                           "a64e.mandrel"});
  run_link_of(state, cross_workload("aarch64-linux-gnu"), args, 0);
}
void BM_lld_aarch64_static_one_thread(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "-fuse-ld=lld", "-Wl,--threads=1"};
  args.insert(args.end(), aarch64_line.begin(), aarch64_line.end());
  args.insert(args.end(), {"-o", "a64.lld"});
  run_link_of(state, cross_workload("aarch64-linux-gnu"), args, 0);
}

// The static link of the workload for a cross target; no peer links it,
// so the host's whole link of the same workload is the yardstick.
void BM_mandrel_s390x_whole_link(benchmark::State &state) {
  run_link_of(state, cross_workload("s390x-linux-gnu"),
              {"/usr/bin/clang", "--target=s390x-linux-gnu", "--ld-path=" + program_path("mandrel"),
               "-nostdlib", "-static", "-Wl,-e,main", "-o", "out.s390x.mandrel"},
              0);
}

void BM_mandrel_sparc64_whole_link(benchmark::State &state) {
  run_link_of(state, cross_workload("sparc64-linux-gnu"),
              {"/usr/bin/clang", "--target=sparc64-linux-gnu",
               "--ld-path=" + program_path("mandrel"), "-nostdlib", "-static", "-Wl,-e,main", "-o",
               "out.sparc64.mandrel"},
              0);
}

BENCHMARK(BM_mandrel_whole_link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_no_pie_norelro)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_incremental_full)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_s390x_whole_link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_sparc64_whole_link)->Unit(benchmark::kMillisecond)->UseRealTime();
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
