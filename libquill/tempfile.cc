// The temporary directory and temporary files.
#include "quill/tempfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "quill/alloc.h"

namespace {

constexpr const char *tmpdir_variables[] = {"TMPDIR", "TMP", "TEMP"};
constexpr const char *tmpdir_fallbacks[] = {"/tmp", "/var/tmp", "/usr/tmp"};
constexpr const char *last_resort_dir = ".";
constexpr const char *temp_name_pattern = "ccXXXXXX";

// Chosen once and kept for the life of the process.
char *chosen_tmpdir = nullptr;

bool usable_dir(const char *dir) { return dir && access(dir, R_OK | W_OK | X_OK) == 0; }

}  // namespace

const char *choose_tmpdir(void) {
  if (chosen_tmpdir)
    return chosen_tmpdir;
  const char *dir = nullptr;
  for (const char *variable : tmpdir_variables) {
    const char *value = std::getenv(variable);
    if (usable_dir(value)) {
      dir = value;
      break;
    }
  }
  for (const char *fallback : tmpdir_fallbacks) {
    if (dir)
      break;
    if (usable_dir(fallback))
      dir = fallback;
  }
  if (!dir)
    dir = last_resort_dir;
  chosen_tmpdir = concat(dir, "/", nullptr);
  return chosen_tmpdir;
}

char *make_temp_file(const char *suffix) {
  const char *base = choose_tmpdir();
  if (!suffix)
    suffix = "";
  char *name = concat(base, temp_name_pattern, suffix, nullptr);
  const int fd = mkstemps(name, static_cast<int>(std::strlen(suffix)));
  if (fd == -1) {
    const int failure = errno;
    std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", base, std::strerror(failure));
    std::abort();
  }
  if (close(fd) != 0)
    std::abort();
  return name;
}
