// Response-file expansion over arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "quill/alloc.h"
#include "quill/argv.h"
#include "quill/tempfile.h"

namespace {

// Every at-sign word counts against the expansion limit, which ends the
// process; keep inputs below it so that only real faults stop the run.
constexpr std::size_t max_at_signs = 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::size_t at_signs = 0;
  for (std::size_t i = 0; i < size; ++i)
    at_signs += data[i] == '@';
  if (at_signs > max_at_signs)
    return 0;

  char *name = make_temp_file(".rsp");
  std::FILE *f = std::fopen(name, "wb");
  if (!f) {
    std::free(name);
    return 0;
  }
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) == 0 && written) {
    char program[] = "fuzz";
    char *response = concat("@", name, nullptr);
    char *original[] = {program, response, nullptr};
    int argc = 2;
    char **argv = original;
    expandargv(&argc, &argv);
    if (argv != original)
      freeargv(argv);
    std::free(response);
  }
  unlink(name);
  std::free(name);
  return 0;
}
