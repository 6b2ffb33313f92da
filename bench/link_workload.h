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
#include <vector>

#include "process_bench.h"

namespace {

struct Workload {
  std::string dir;
  std::vector<std::string> objects;
  std::uintmax_t bytes = 0;
};

// The workload, compiled with the extra compiler flag `flag` (such as -g
// or -fPIC) when it is not empty; each variant has its own directory.
Workload make_workload(const std::string &flag) {
  Workload w;
  const bool full = std::getenv("MORVANE_FULL") != nullptr;
  const int count = full ? 600 : 60;
  w.dir = (std::filesystem::temp_directory_path() /
           ("mandrel-bench-" + std::to_string(count) + flag))
              .string();
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string script =
      (self.parent_path().parent_path().parent_path().parent_path() / "bench" /
       "mandrel_workload.py")
          .string();
  std::vector<std::string> make = {"/usr/bin/env", "python3", script, w.dir,
                                   std::to_string(count), "200"};
  if (!flag.empty()) make.push_back(flag);
  if (run_program(make) != 0) return w;
  std::ifstream args(w.dir + "/args");
  for (std::string line; std::getline(args, line);) {
    w.objects.push_back(line);
    w.bytes += std::filesystem::file_size(w.dir + "/" + line, ec);
  }
  return w;
}

const Workload &workload(const std::string &flag = "") {
  static std::map<std::string, Workload> made;
  auto it = made.find(flag);
  if (it == made.end()) it = made.emplace(flag, make_workload(flag)).first;
  return it->second;
}

// Runs a link line over the workload; a status above `ok_status` fails.
void run_link(benchmark::State &state, std::vector<std::string> args, int ok_status,
              const std::string &flag = "") {
  const Workload &w = workload(flag);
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

}  // namespace
