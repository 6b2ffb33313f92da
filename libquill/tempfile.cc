// The temporary directory and temporary files.
#include "quill/tempfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Temporaries not yet in place.

namespace {

// Fixed slots of prepared paths, so that a signal handler only reads and
// unlinks; a slot is taken by its flag and published once its path is in.
constexpr int max_unfinished_files = 16;
constexpr int max_unfinished_directories = 4;
constexpr std::size_t max_unfinished_path = PATH_MAX;

struct unfinished_slot {
  std::atomic<int> state;  // free, being filled, or holding a path
  char path[max_unfinished_path];
};
enum { slot_free, slot_filling, slot_held };

unfinished_slot unfinished_files[max_unfinished_files];
unfinished_slot unfinished_directories[max_unfinished_directories];

const int watched_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Empties the directory that `dir` is open on, a level of directories below
// included, with calls a signal handler may make; closes `dir`.
void empty_directory(int dir, int depth) {
  char buf[4096];
  for (long n; (n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0;) {
    for (long at = 0; at < n;) {
      const auto *entry = reinterpret_cast<const struct dirent64 *>(buf + at);
      at += entry->d_reclen;
      const char *const name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (unlinkat(dir, name, 0) == 0 || depth == 0) continue;
      const int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      empty_directory(sub, depth - 1);
      unlinkat(dir, name, AT_REMOVEDIR);
    }
  }
  close(dir);
}

template <int N>
void remove_held(unfinished_slot (&slots)[N], bool directories) {
  for (unfinished_slot &slot : slots) {
    int held = slot_held;
    if (!slot.state.compare_exchange_strong(held, slot_filling)) continue;
    if (directories) {
      const int dir = open(slot.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir >= 0) empty_directory(dir, 1);
      rmdir(slot.path);
    } else {
      unlink(slot.path);
    }
    slot.state.store(slot_free);
  }
}

extern "C" void remove_unfinished_and_die(int sig) {
  remove_unfinished_temporaries();
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void remove_unfinished_at_exit() { remove_unfinished_temporaries(); }

void watch_for_ends() {
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) return;
  std::atexit(remove_unfinished_at_exit);
  for (int sig : watched_signals) {
    struct sigaction old;
    // A signal the caller ignores stays ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = remove_unfinished_and_die;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}

template <int N>
void remember_in(unfinished_slot (&slots)[N], const char *path) {
  watch_for_ends();
  const std::size_t length = std::strlen(path);
  if (length >= max_unfinished_path) return;
  for (unfinished_slot &slot : slots) {
    int free_state = slot_free;
    if (!slot.state.compare_exchange_strong(free_state, slot_filling)) continue;
    std::memcpy(slot.path, path, length + 1);
    slot.state.store(slot_held);
    return;
  }
}

template <int N>
void forget_in(unfinished_slot (&slots)[N], const char *path) {
  for (unfinished_slot &slot : slots) {
    int held = slot_held;
    if (!slot.state.compare_exchange_strong(held, slot_filling)) continue;
    const bool same = std::strcmp(slot.path, path) == 0;
    slot.state.store(same ? slot_free : slot_held);
    if (same) return;
  }
}

}  // namespace

void remember_unfinished_temporary(const char *path) { remember_in(unfinished_files, path); }

void forget_unfinished_temporary(const char *path) { forget_in(unfinished_files, path); }

void remember_unfinished_directory(const char *path) {
  remember_in(unfinished_directories, path);
}

void forget_unfinished_directory(const char *path) { forget_in(unfinished_directories, path); }

void remove_unfinished_temporaries(void) {
  // The files first: they may lie in a remembered directory.
  remove_held(unfinished_files, false);
  remove_held(unfinished_directories, true);
}
