// One input object through vyn: read and its symbols listed in the process
// (the reader's paths guide the fuzzer), then linked by the built vyn to a
// scratch output as a static program with unused sections collected, as a
// PIE and kept relocatable. A link may fail with messages; a crash, an
// assertion, an internal error or a sanitizer report is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_spawn.h"
#include "quill/tempfile.h"
#include "zel.h"

namespace {

void quiet(const char *, ...) {}

void read_symbols(const char *path) {
  zel *const azel = zel_openr(path, "elf64-x86-64");
  if (azel == nullptr) return;
  if (zel_check_format(azel, zel_object)) {
    const long bound = zel_get_symtab_upper_bound(azel);
    if (bound > 0) {
      auto **const symbols = static_cast<asymbol **>(std::malloc(static_cast<std::size_t>(bound)));
      zel_canonicalize_symtab(azel, symbols);
      std::free(symbols);
    }
  }
  zel_close(azel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool quieted = (zel_set_error_handler(quiet), true);
  (void)quieted;
  // vyn leaves some of its script's small allocations to the process's
  // exit; what the spawned links leak at exit is not a finding here (the
  // fuzzer reads its own options once, at start-up).
  static const bool no_child_leak_check = (setenv("ASAN_OPTIONS", "detect_leaks=0", 1), true);
  (void)no_child_leak_check;
  char *const name = make_temp_file(".o");
  std::FILE *const f = std::fopen(name, "wb");
  if (f != nullptr) {
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) == 0 && written) {
      read_symbols(name);
      const std::string path = name;
      const std::string out = path + ".out";
      fuzz_spawn::run_checked("vyn",
                              {"-static", "-e", "0", "--unresolved-symbols=ignore-all",
                               "--gc-sections", "-o", out.c_str(), name},
                              path);
      fuzz_spawn::run_checked(
          "vyn", {"-pie", "--unresolved-symbols=ignore-all", "-o", out.c_str(), name}, path);
      fuzz_spawn::run_checked("vyn", {"-r", "-o", out.c_str(), name}, path);
    }
  }
  unlink(name);
  std::free(name);
  return 0;
}
