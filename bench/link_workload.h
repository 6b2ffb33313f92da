// The generated link workload that the linkers' benchmarks share
// (bench/mandrel_workload.py): 60 objects of 200 functions, or, with
// MORVANE_FULL=1, 600; made once in a scratch directory and kept there.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "process_bench.h"

struct Workload {
  std::string dir;
  std::vector<std::string> objects;
  std::uintmax_t bytes = 0;
};

// The workload, compiled with the extra compiler flags; `tag` names its
// directory.
inline Workload make_workload(const std::string &tag, const std::vector<std::string> &flags) {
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

// The workload made once per set of flags.
inline const Workload &workload_of(const std::string &tag,
                                   const std::vector<std::string> &flags) {
  static std::map<std::string, Workload> made;
  auto it = made.find(tag);
  if (it == made.end()) it = made.emplace(tag, make_workload(tag, flags)).first;
  return it->second;
}

// The host's workload, compiled with the extra compiler flag `flag` (such
// as -g or -fPIC) when it is not empty.
inline const Workload &workload(const std::string &flag = "") {
  return flag.empty() ? workload_of("", {}) : workload_of(flag, {flag});
}

// The same workload for a cross back end, compiled by clang's own
// assembler for the triple.
inline const Workload &cross_workload(const std::string &triple) {
  return workload_of("-" + triple.substr(0, triple.find('-')),
                     {"--target=" + triple, "-fintegrated-as"});
}

// Runs a link line over a workload; a status above `ok_status` fails.
inline void run_link_of(benchmark::State &state, const Workload &w, std::vector<std::string> args,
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

// Runs a link line over the host's workload (see `workload`).
inline void run_link(benchmark::State &state, std::vector<std::string> args, int ok_status,
              const std::string &flag = "") {
  run_link_of(state, workload(flag), std::move(args), ok_status);
}

