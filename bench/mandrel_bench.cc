// The fast linker as a whole process on a generated workload, against lld
// with one thread on the same inputs and the same line: both figures are
// whole links that write their output.
//
// The workload (bench/mandrel_workload.py) is 60 objects of 200 functions,
// or, with MORVANE_FULL=1, 600 objects of 200 functions; it is made once in
// a scratch directory and kept there.
#include <filesystem>
#include <fstream>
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

// The same static link laid out by examples/static.ld, a script that spells
// out the usual layout: the script's rules against the built-in placement.
std::string usual_layout_script() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path().parent_path().parent_path() / "examples" /
          "static.ld")
      .string();
}

void BM_mandrel_whole_link_script(benchmark::State &state) {
  run_link(state, {"/usr/bin/clang", "--ld-path=" + program_path("mandrel"), "-nostdlib",
                   "-static", "-Wl,-T," + usual_layout_script(), "-Wl,-e,main", "-o",
                   "out.script.mandrel"},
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

// The workload with DWARF 4 debug information (the version the debugger
// index reads), linked with and without --gdb-index.
const Workload &dwarf4_workload() { return workload_of("-g-dwarf4", {"-g", "-gdwarf-4"}); }
void BM_mandrel_dwarf4_objects(benchmark::State &state) {
  run_link_of(state, dwarf4_workload(), mandrel_static({"-o", "g4.mandrel"}), 0);
}
void BM_mandrel_dwarf4_gdb_index(benchmark::State &state) {
  run_link_of(state, dwarf4_workload(), mandrel_static({"-Wl,--gdb-index", "-o", "g4i.mandrel"}),
              0);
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

// The line the driver runs mandrel with for `args` (what `-###` prints, one
// double-quoted word after another), so that the linker is timed alone;
// empty when the driver fails.
std::vector<std::string> linker_line(const std::vector<std::string> &args, const std::string &dir) {
  std::vector<std::string> sh = {"/bin/sh", "-c", "exec \"$@\" -### 2>&1", "sh"};
  sh.insert(sh.end(), args.begin(), args.end());
  const std::string printed = dir + "/linker-line.txt";
  std::vector<std::string> words;
  if (run_program(sh, dir, printed) != 0) return words;
  std::ifstream in(printed);
  std::string line, last;
  while (std::getline(in, line))
    if (line.rfind(" \"", 0) == 0) last = line;
  bool quoted = false;
  for (size_t i = 0; i < last.size(); ++i) {
    const char c = last[i];
    if (!quoted) {
      if (c == '"') {
        quoted = true;
        words.emplace_back();
      }
    } else if (c == '\\' && i + 1 < last.size()) {
      words.back() += last[++i];
    } else if (c == '"') {
      quoted = false;
    } else {
      words.back() += c;
    }
  }
  return words;
}

// The ordinary link of the incremental line, mandrel alone.
void BM_mandrel_alone_no_pie_norelro(benchmark::State &state) {
  const Workload &w = workload();
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), incremental_line.begin(), incremental_line.end());
  args.insert(args.end(), {"-o", "nopie.alone.mandrel"});
  args.insert(args.end(), w.objects.begin(), w.objects.end());
  const std::vector<std::string> line = linker_line(args, w.dir);
  if (w.objects.empty() || line.empty()) {
    state.SkipWithError("the workload or the driver's line could not be made");
    return;
  }
  for (auto _ : state) {
    if (run_program(line, w.dir) != 0) {
      state.SkipWithError("the link failed");
      return;
    }
  }
  state.counters["objects"] = static_cast<double>(w.objects.size());
}

// An update after `changed` objects changed: one full --incremental link
// makes the base, then each iteration gives that many objects a new time
// (outside the measure) and links the same line with --incremental-update,
// which fails the benchmark rather than fall back to a full link.  `alone`
// runs mandrel on the line the driver would give it.
void incremental_update(benchmark::State &state, size_t changed, bool alone) {
  const Workload &w = workload();
  if (w.objects.empty()) {
    state.SkipWithError("the workload could not be made");
    return;
  }
  const std::string out = alone ? "update.alone.mandrel" : "update.mandrel";
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), incremental_line.begin(), incremental_line.end());
  args.insert(args.end(), {"-Wl,--incremental-full", "-o", out});
  args.insert(args.end(), w.objects.begin(), w.objects.end());
  if (run_program(args, w.dir) != 0) {
    state.SkipWithError("the base link failed");
    return;
  }
  for (std::string &a : args)
    if (a == "-Wl,--incremental-full") a = "-Wl,--incremental-update";
  if (alone) args = linker_line(args, w.dir);
  if (args.empty()) {
    state.SkipWithError("the driver's line could not be made");
    return;
  }
  size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t k = 0; k < changed; ++k) {
      const std::filesystem::path object = w.dir + "/" + w.objects[next++ % w.objects.size()];
      std::filesystem::last_write_time(object, std::filesystem::file_time_type::clock::now());
    }
    state.ResumeTiming();
    if (run_program(args, w.dir) != 0) {
      state.SkipWithError("the update failed");
      return;
    }
  }
  state.counters["objects"] = static_cast<double>(w.objects.size());
}
void BM_mandrel_incremental_update_one(benchmark::State &state) {
  incremental_update(state, 1, false);
}
void BM_mandrel_incremental_update_ten(benchmark::State &state) {
  incremental_update(state, 10, false);
}
void BM_mandrel_alone_incremental_update_one(benchmark::State &state) {
  incremental_update(state, 1, true);
}
void BM_mandrel_alone_incremental_update_ten(benchmark::State &state) {
  incremental_update(state, 10, true);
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
// The static link of the workload compiled for i386 (the 32-bit host
// ABI, linked by the i386 back end).
const std::vector<std::string> i386_line = {"-m32", "-nostdlib", "-static", "-Wl,-e,main"};
std::vector<std::string> i386_static(std::vector<std::string> linker, const std::string &out) {
  linker.insert(linker.begin(), "/usr/bin/clang");
  linker.insert(linker.end(), i386_line.begin(), i386_line.end());
  linker.insert(linker.end(), {"-o", out});
  return linker;
}
void BM_mandrel_i386_static(benchmark::State &state) {
  run_link_of(state, workload("-m32"),
              i386_static({"--ld-path=" + program_path("mandrel")}, "i386.mandrel"), 0);
}
void BM_lld_i386_static_one_thread(benchmark::State &state) {
  run_link_of(state, workload("-m32"), i386_static({"-fuse-ld=lld", "-Wl,--threads=1"}, "i386.lld"),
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

// The static link of the workload compiled for ppc64le with a section per
// function: every call is a branch that the stub groups and the
// relaxation passes look at.
const Workload &ppc64le_workload() {
  return workload_of("-ppc64le-O1", {"--target=powerpc64le-linux-gnu", "-fintegrated-as", "-O1",
                                     "-ffunction-sections"});
}
const std::vector<std::string> ppc64le_line = {"--target=powerpc64le-linux-gnu", "-nostdlib",
                                                "-static", "-Wl,-e,main"};
void BM_mandrel_ppc64le_static(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), ppc64le_line.begin(), ppc64le_line.end());
  args.insert(args.end(), {"-o", "ppc64le.mandrel"});
  run_link_of(state, ppc64le_workload(), args, 0);
}
void BM_lld_ppc64le_static_one_thread(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "-fuse-ld=lld", "-Wl,--threads=1"};
  args.insert(args.end(), ppc64le_line.begin(), ppc64le_line.end());
  args.insert(args.end(), {"-o", "ppc64le.lld"});
  run_link_of(state, ppc64le_workload(), args, 0);
}
// The static link of the workload compiled as Thumb-2 for armhf: mandrel
// turns the Cortex-A8 fix on by itself for ARMv7-A, lld is asked for it.
const std::vector<std::string> thumb_line = {"--target=armv7a-linux-gnueabihf", "-nostdlib",
                                              "-static", "-Wl,-e,main"};
const Workload &thumb_workload() {
  return workload_of("-thumb", {"--target=armv7a-linux-gnueabihf", "-mthumb", "-fintegrated-as"});
}
void BM_mandrel_thumb_static(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), thumb_line.begin(), thumb_line.end());
  args.insert(args.end(), {"-o", "thumb.mandrel"});
  run_link_of(state, thumb_workload(), args, 0);
}
void BM_lld_thumb_static_fix_cortex_a8_one_thread(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "-fuse-ld=lld", "-Wl,--threads=1",
                                   "-Wl,--fix-cortex-a8"};
  args.insert(args.end(), thumb_line.begin(), thumb_line.end());
  args.insert(args.end(), {"-o", "thumb.lld"});
  run_link_of(state, thumb_workload(), args, 0);
}
// The workload compiled for little-endian o32 MIPS as optimised
// position-independent code with a section per function, linked statically
// by mandrel and by lld.
const std::vector<std::string> mipsel_line = {"--target=mipsel-linux-gnu", "-nostdlib",
                                               "-static", "-Wl,-e,main"};
const Workload &mipsel_workload() {
  return workload_of("-mipsel-O1-fPIC", {"--target=mipsel-linux-gnu", "-fintegrated-as", "-O1",
                                          "-fPIC", "-ffunction-sections"});
}
void BM_mandrel_mipsel_static(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), mipsel_line.begin(), mipsel_line.end());
  args.insert(args.end(), {"-o", "mipsel.mandrel"});
  run_link_of(state, mipsel_workload(), args, 0);
}
void BM_lld_mipsel_static_one_thread(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "-fuse-ld=lld", "-Wl,--threads=1"};
  args.insert(args.end(), mipsel_line.begin(), mipsel_line.end());
  args.insert(args.end(), {"-o", "mipsel.lld"});
  run_link_of(state, mipsel_workload(), args, 0);
}

// 24 position-independent mipsel objects of 1,000 globals, each summing the
// next one's through the GOT: far more GOT than one global pointer reaches,
// so the links split it into several. Made once in a scratch directory.
const Workload &multi_got_workload() {
  static const Workload w = [] {
    constexpr int objects = 24, globals = 1000;
    Workload made;
    made.dir = (std::filesystem::temp_directory_path() / "mandrel-bench-multi-got-mipsel").string();
    std::filesystem::create_directories(made.dir);
    for (int i = 0; i <= objects; ++i) {
      const std::string name = i < objects ? "g" + std::to_string(i) : "main";
      const std::string object = made.dir + "/" + name + ".o";
      std::error_code ec;
      if (!std::filesystem::exists(object)) {
        std::string src;
        if (i < objects) {
          const std::string next = std::to_string((i + 1) % objects), self = std::to_string(i);
          for (int k = 0; k < globals; ++k)
            src += "extern int v" + next + "_" + std::to_string(k) + ";\nint v" + self + "_" +
                   std::to_string(k) + " = " + std::to_string(k) + ";\n";
          src += "int sum" + self + "(void) {\n  int s = 0;\n";
          for (int k = 0; k < globals; ++k) src += "  s += v" + next + "_" + std::to_string(k) + ";\n";
          src += "  return s;\n}\n";
        } else {
          for (int j = 0; j < objects; ++j) src += "int sum" + std::to_string(j) + "(void);\n";
          src += "int main(void) {\n  int t = 0;\n";
          for (int j = 0; j < objects; ++j) src += "  t += sum" + std::to_string(j) + "();\n";
          src += "  return t & 1;\n}\n";
        }
        const std::string source = made.dir + "/" + name + ".c";
        std::ofstream(source) << src;
        if (run_program({"/usr/bin/clang", "--target=mipsel-linux-gnu", "-fintegrated-as", "-O1",
                         "-fPIC", "-c", source, "-o", object}) != 0)
          return Workload{};
        std::filesystem::remove(source, ec);
      }
      made.objects.push_back(name + ".o");
      made.bytes += std::filesystem::file_size(object, ec);
    }
    return made;
  }();
  return w;
}
void BM_mandrel_mipsel_multi_got_static(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "--ld-path=" + program_path("mandrel")};
  args.insert(args.end(), mipsel_line.begin(), mipsel_line.end());
  args.insert(args.end(), {"-o", "multi-got.mandrel"});
  run_link_of(state, multi_got_workload(), args, 0);
}
void BM_lld_mipsel_multi_got_static_one_thread(benchmark::State &state) {
  std::vector<std::string> args = {"/usr/bin/clang", "-fuse-ld=lld", "-Wl,--threads=1"};
  args.insert(args.end(), mipsel_line.begin(), mipsel_line.end());
  args.insert(args.end(), {"-o", "multi-got.lld"});
  run_link_of(state, multi_got_workload(), args, 0);
}
void BM_mandrel_mipsel_multi_got_shared(benchmark::State &state) {
  run_link_of(state, multi_got_workload(),
              {"/usr/bin/clang", "--target=mipsel-linux-gnu", "--ld-path=" + program_path("mandrel"),
               "-nostdlib", "-shared", "-o", "multi-got.mandrel.so"},
              0);
}
void BM_lld_mipsel_multi_got_shared_one_thread(benchmark::State &state) {
  run_link_of(state, multi_got_workload(),
              {"/usr/bin/clang", "--target=mipsel-linux-gnu", "-fuse-ld=lld", "-Wl,--threads=1",
               "-nostdlib", "-shared", "-o", "multi-got.lld.so"},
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

void BM_mandrel_sparc64_whole_link(benchmark::State &state) {
  run_link_of(state, cross_workload("sparc64-linux-gnu"),
              {"/usr/bin/clang", "--target=sparc64-linux-gnu",
               "--ld-path=" + program_path("mandrel"), "-nostdlib", "-static", "-Wl,-e,main", "-o",
               "out.sparc64.mandrel"},
              0);
}

// mandrel's own final link, from this build's objects and archives (the
// build's line: clang++ with the archives, the compression library and
// -ldl), by mandrel and by lld with one thread.
void run_self_link(benchmark::State &state, std::vector<std::string> args) {
  const std::filesystem::path build =
      std::filesystem::path(program_path("mandrel")).parent_path().parent_path();
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const char *input : {"mandrel/CMakeFiles/mandrel.dir/main.cc.o",
                            "mandrel/libmandrel_core.a", "libquill/libquill.a"}) {
    args.push_back((build / input).string());
    bytes += std::filesystem::file_size(build / input, ec);
  }
  args.insert(args.end(), {"-lz", "-ldl", "-o",
                           (std::filesystem::temp_directory_path() / "mandrel-self-link").string()});
  for (auto _ : state) {
    if (run_program(args) != 0) {
      state.SkipWithError("the link failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_mandrel_self_link(benchmark::State &state) {
  run_self_link(state, {"/usr/bin/clang++", "--ld-path=" + program_path("mandrel")});
}

void BM_lld_self_link_one_thread(benchmark::State &state) {
  run_self_link(state, {"/usr/bin/clang++", "-fuse-ld=lld", "-Wl,--threads=1"});
}

BENCHMARK(BM_mandrel_whole_link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_whole_link_script)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_no_pie_norelro)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_incremental_full)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_incremental_update_one)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_incremental_update_ten)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_alone_no_pie_norelro)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_alone_incremental_update_one)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_alone_incremental_update_ten)->Unit(benchmark::kMillisecond)->UseRealTime();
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
BENCHMARK(BM_mandrel_dwarf4_objects)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_dwarf4_gdb_index)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_default_pie)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_default_pie_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_self_link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_self_link_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_i386_static)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_i386_static_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_aarch64_static)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_aarch64_static_errata_fixes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_aarch64_static_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_ppc64le_static)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_ppc64le_static_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_thumb_static)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_thumb_static_fix_cortex_a8_one_thread)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_mandrel_mipsel_static)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_mipsel_static_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_mipsel_multi_got_static)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_mipsel_multi_got_static_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mandrel_mipsel_multi_got_shared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lld_mipsel_multi_got_shared_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
