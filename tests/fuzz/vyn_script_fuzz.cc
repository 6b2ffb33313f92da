// Arbitrary text as a linker script given to the built vyn with -T, linking
// a small fixed object to a scratch output; the script's expressions are
// folded while sections are placed. A script may be refused with messages;
// a crash, an assertion, an internal error or a sanitizer report is a
// finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_spawn.h"
#include "quill/tempfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::string object =
      std::string(MORVANE_SOURCE_DIR) + "/tests/fuzz/corpus/mandrel_object_fuzz/relocatable.o";
  // vyn leaves some of its script's small allocations to the process's
  // exit; what the spawned links leak at exit is not a finding here (the
  // fuzzer reads its own options once, at start-up).
  static const bool no_child_leak_check = (setenv("ASAN_OPTIONS", "detect_leaks=0", 1), true);
  (void)no_child_leak_check;
  char *const name = make_temp_file(".ld");
  std::FILE *const f = std::fopen(name, "wb");
  if (f != nullptr) {
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) == 0 && written) {
      const std::string path = name;
      const std::string out = path + ".out";
      fuzz_spawn::run_checked("vyn",
                              {"-T", name, "--unresolved-symbols=ignore-all", "-o", out.c_str(),
                               object.c_str()},
                              path);
    }
  }
  unlink(name);
  std::free(name);
  return 0;
}
