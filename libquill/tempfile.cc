// The temporary directory and temporary files.
#include "quill/tempfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
enum { slot_free, slot_filling, slot_held, slot_removing };

unfinished_slot unfinished_files[max_unfinished_files];
unfinished_slot unfinished_directories[max_unfinished_directories];

// Every signal that ends a program by default and that a user or a pipe
// sends in the ordinary course: an interrupt, a quit, a hang-up, a kill
// short of the last, a reader gone, a file-size limit; and the abort of a
// library the program loaded (a linker plug-in's own failure).
const int watched_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGABRT};

void watched_set(sigset_t *set) {
  sigemptyset(set);
  for (int sig : watched_signals) sigaddset(set, sig);
}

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
    // A removal that a signal cut short (at exit, say) is made again by
    // the handler: the slot's path stays whole until it is free.
    const bool owned = slot.state.compare_exchange_strong(held, slot_removing);
    if (!owned && held != slot_removing) continue;
    if (directories) {
      const int dir = open(slot.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir >= 0) empty_directory(dir, 1);
      rmdir(slot.path);
    } else {
      unlink(slot.path);
    }
    if (owned) slot.state.store(slot_free);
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
    // One removal at a time, whichever signals come.
    watched_set(&act.sa_mask);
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

void hold_watched_signals(sigset_t *previous) {
  sigset_t set;
  watched_set(&set);
  pthread_sigmask(SIG_BLOCK, &set, previous);
}

void release_watched_signals(const sigset_t *previous) {
  pthread_sigmask(SIG_SETMASK, previous, nullptr);
}

int make_unfinished_temporary(char *name, int flags) {
  // Installed first, so that nothing is missed once the file is there.
  watch_for_ends();
  sigset_t previous;
  hold_watched_signals(&previous);
  const int fd = mkostemp(name, flags);
  const int err = errno;
  if (fd >= 0) remember_unfinished_temporary(name);
  release_watched_signals(&previous);
  errno = err;
  return fd;
}

char *make_unfinished_directory(char *name) {
  watch_for_ends();
  sigset_t previous;
  hold_watched_signals(&previous);
  char *const made = mkdtemp(name);
  const int err = errno;
  if (made != nullptr) remember_unfinished_directory(made);
  release_watched_signals(&previous);
  errno = err;
  return made;
}

char *temporary_name_beside(const char *path, const char *pattern) {
  const char *const slash = std::strrchr(path, '/');
  const std::size_t dir_length = slash != nullptr ? static_cast<std::size_t>(slash - path) + 1 : 0;
  const char *const base = path + dir_length;
  std::size_t fixed = 0, uses = 0;
  for (const char *p = pattern; *p != '\0'; ++p) *p == '%' ? ++uses : ++fixed;
  // The folder's limit on one name: the base loses its end to fit, and the
  // pattern's own characters, which make the name unique, are all kept.
  long name_max = NAME_MAX;
  if (dir_length > 0) {
    std::string dir(path, dir_length);
    const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (limit > 0) name_max = limit;
  } else {
    const long limit = pathconf(".", _PC_NAME_MAX);
    if (limit > 0) name_max = limit;
  }
  std::size_t base_length = std::strlen(base);
  if (uses > 0 && fixed + uses * base_length > static_cast<std::size_t>(name_max)) {
    const std::size_t room = static_cast<std::size_t>(name_max) > fixed
                                 ? (static_cast<std::size_t>(name_max) - fixed) / uses
                                 : 0;
    base_length = std::min(base_length, room);
  }
  std::string name(path, dir_length);
  for (const char *p = pattern; *p != '\0'; ++p)
    if (*p == '%')
      name.append(base, base_length);
    else
      name += *p;
  return xstrdup(name.c_str());
}

int copy_all_bytes(int in, int out) {
  char buf[8192];
  for (;;) {
    const ssize_t size = read(in, buf, sizeof buf);
    if (size == 0) return 0;
    if (size < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    for (ssize_t done = 0; done < size;) {
      const ssize_t written = write(out, buf + done, static_cast<std::size_t>(size - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (written == 0) {
        errno = EIO;
        return -1;
      }
      done += written;
    }
  }
}

namespace {

void close_keeping_errno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

}  // namespace

const char *copy_into_examined(const char *from, const char *to, const struct stat *examined,
                               bool *touched, bool *refused) {
  *touched = false;
  *refused = false;
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::strerror(errno);
  const int out = open(to, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) {
    *refused = errno == EACCES || errno == EPERM;
    close_keeping_errno(in);
    return std::strerror(errno);
  }
  struct stat now;
  const char *reason = nullptr;
  if (fstat(out, &now) != 0) {
    reason = std::strerror(errno);
  } else if (now.st_dev != examined->st_dev || now.st_ino != examined->st_ino) {
    reason = "the file changed after it was examined";
  } else {
    *touched = true;
    if (S_ISREG(now.st_mode) && ftruncate(out, 0) != 0)
      reason = std::strerror(errno);
    else if (copy_all_bytes(in, out) != 0)
      reason = std::strerror(errno);
  }
  if (close(out) != 0 && reason == nullptr) reason = std::strerror(errno);
  close(in);
  return reason;
}

bool may_write_into_instead(const char *path, int error) {
  return (error == EPERM || error == EACCES) && access(path, W_OK) == 0;
}

void reserve_standard_streams(void) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, as the ones below are open.
    const int got = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (got != fd && got >= 0) close(got);
  }
}

int flush_standard_output(void) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  return errno != 0 ? errno : EIO;
}
