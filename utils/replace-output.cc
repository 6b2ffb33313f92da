// Replacing output files without ever writing through a symbolic link that
// appeared after the target was examined.
#include "replace-output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quill/alloc.h"
#include "quill/tempfile.h"
#include "smallprog.h"
#include "zel.h"

namespace {

constexpr mode_t permission_bits = 0777;
constexpr mode_t all_mode_bits = 07777;
constexpr mode_t created_mode = 0777;

void close_keeping_errno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// Gives the temporary the replaced file's permissions, owner and (when asked)
// times through a descriptor, before it takes the file's place.
void carry_over_status(const char *from, const struct stat &old, const struct stat *times) {
  const int fd = open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat own;
  if (fstat(fd, &own) == 0 && S_ISREG(own.st_mode)) {
    // The set-id bits come back only once the owner is right: a change of
    // owner clears them.
    if (fchmod(fd, old.st_mode & permission_bits) == 0 && fchown(fd, old.st_uid, old.st_gid) == 0)
      fchmod(fd, old.st_mode & all_mode_bits);
    if (times != nullptr) {
      const struct timespec stamps[2] = {{times->st_atime, 0}, {times->st_mtime, 0}};
      if (futimens(fd, stamps) != 0) non_fatal("%s: cannot set time: %s", from, xstrerror(errno));
    }
  }
  close(fd);
}

int rename_failed(const char *from, const char *to, int error) {
  non_fatal("unable to rename '%s'; reason: %s", to, xstrerror(error));
  unlink(from);
  return -1;
}

}  // namespace

bool is_symbolic_link(const char *path) {
  struct stat s;
  return lstat(path, &s) == 0 && S_ISLNK(s.st_mode);
}

char *resolve_output_path(const char *path) {
  if (!is_symbolic_link(path)) return xstrdup(path);
  char *const resolved = realpath(path, nullptr);
  if (resolved == nullptr) {
    non_fatal("%s: cannot follow the symbolic link: %s", path, xstrerror(errno));
    return nullptr;
  }
  // A link to a folder can take no output: said at once, by the name given.
  struct stat target;
  if (stat(resolved, &target) == 0 && S_ISDIR(target.st_mode)) {
    std::free(resolved);
    non_fatal("%s: %s", path, xstrerror(EISDIR));
    return nullptr;
  }
  char *const copy = xstrdup(resolved);
  std::free(resolved);
  return copy;
}

int simple_copy(const char *from, const char *to) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, created_mode);
  if (out < 0) {
    close_keeping_errno(in);
    return -1;
  }
  const int result = copy_all_bytes(in, out);
  close_keeping_errno(in);
  if (close(out) != 0 && result == 0) return -1;
  return result;
}

void set_times(const char *destination, const struct stat *statbuf) {
  struct utimbuf tb;
  tb.actime = statbuf->st_atime;
  tb.modtime = statbuf->st_mtime;
  if (utime(destination, &tb) != 0)
    non_fatal("%s: cannot set time: %s", destination, xstrerror(errno));
}

int smart_rename(const char *from, const char *to, int preserve_dates) {
  struct stat examined;
  if (lstat(to, &examined) != 0) {
    if (rename(from, to) != 0) return rename_failed(from, to, errno);
    return 0;
  }
  // The dates that a kept-dates replacement restores are those of the name
  // the caller gave, a link included.
  const struct stat given = examined;

  // A link is resolved here, once; from then on only the file it led to is
  // touched, and the link itself survives.
  std::string target = to;
  if (S_ISLNK(examined.st_mode)) {
    char *const resolved = realpath(to, nullptr);
    if (resolved == nullptr) return rename_failed(from, to, errno);
    target = resolved;
    std::free(resolved);
    if (lstat(target.c_str(), &examined) != 0) return rename_failed(from, to, errno);
  }

  const bool single_file = S_ISREG(examined.st_mode) && examined.st_nlink == 1;
  bool renamed_over = false;
  const auto replace = [&] {
    renamed_over = true;
    carry_over_status(from, examined, preserve_dates ? &given : nullptr);
    if (rename(from, target.c_str()) == 0) return 0;
    // Where the folder lets only a file's owner rename over it (a sticky
    // one), a file this user may write is written into instead.
    if (may_write_into_instead(target.c_str(), errno)) return 1;
    return rename_failed(from, to, errno);
  };
  if (single_file && (examined.st_mode & S_IWUSR) != 0)
    if (const int replaced = replace(); replaced <= 0) return replaced;

  bool touched = false;
  bool refused = false;
  const char *const reason =
      copy_into_examined(from, target.c_str(), &examined, &touched, &refused);
  // A file its owner may not write, which this user may not open for
  // writing either, is replaced as a writable one is: the folder allows it.
  if (reason != nullptr && refused && single_file && !renamed_over)
    if (const int replaced = replace(); replaced <= 0) return replaced;
  if (preserve_dates) set_times(target.c_str(), &given);
  if (reason != nullptr) {
    non_fatal("unable to copy file '%s'; reason: %s", to, reason);
    // A file that may have been emptied lost what only the temporary can
    // give back; anything else lost nothing.
    if (!S_ISREG(examined.st_mode) || !touched) {
      unlink(from);
      return -1;
    }
    non_fatal("the new contents are kept in '%s'", from);
    return -1;
  }
  unlink(from);
  return 0;
}

