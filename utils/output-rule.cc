// The rule by which every program writes its outputs: a temporary renamed
// over a file, the bytes written into a stream, nothing else touched.
#include "output-rule.h"

#include "quill/tempfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void forget(const char *path) { forget_unfinished_temporary(path); }

char *copy_of(const std::string &s) {
  char *const p = static_cast<char *>(std::malloc(s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// A new file beside `path`, readable and writable by its owner only until
// it is complete.
int make_temporary(output_file *out, const std::string &path, const char *pattern) {
  out->path = copy_of(path);
  if (out->path == nullptr) return ENOMEM;
  out->temporary = temporary_name_beside(path.c_str(), pattern);
  out->fd = make_unfinished_temporary(out->temporary, O_CLOEXEC);
  if (out->fd < 0) {
    const int err = errno;
    std::free(out->temporary);
    out->temporary = nullptr;
    return err;
  }
  return 0;
}

// A local socket takes the output as a connection.
int connect_socket(const char *name) {
  struct sockaddr_un addr {};
  if (std::strlen(name) >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, name);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Opens the device, FIFO or socket `name` for writing, never truncating
// it, and an image in memory for the writer.
int open_stream(output_file *out, const char *name, const struct stat &st) {
  const int fd = S_ISSOCK(st.st_mode) ? connect_socket(name)
                                      : open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat now;
  if (fstat(fd, &now) != 0 || !(S_ISCHR(now.st_mode) || S_ISFIFO(now.st_mode) ||
                                S_ISSOCK(now.st_mode))) {
    close(fd);
    return ENOTSUP;
  }
  out->stream = fd;
  out->image = memfd_create("output", MFD_CLOEXEC);
  if (out->image < 0 || (out->fd = fcntl(out->image, F_DUPFD_CLOEXEC, 0)) < 0) {
    const int err = errno;
    output_abandon(out);
    return err;
  }
  out->path = copy_of(name);
  return out->path == nullptr ? ENOMEM : 0;
}

// Writes the whole image into the stream; 0 or errno.
int write_image(const output_file *out) {
  char buf[65536];
  for (off_t offset = 0;;) {
    const ssize_t got = pread(out->image, buf, sizeof buf, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    offset += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = write(out->stream, buf + done, static_cast<size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      done += n;
    }
  }
}

// Where the folder lets only a file's owner rename over it (a sticky one),
// a file this user may write takes the output by being written into, as
// the copier and the archiver write into a file with other links; `error`
// is the rename's.  0, or the errno value that says why neither could be
// done.
int write_into_replaced(output_file *out, int error) {
  if (!out->replaces || !may_write_into_instead(out->path, error)) return error;
  bool touched = false, refused = false;
  if (copy_into_examined(out->temporary, out->path, &out->old, &touched, &refused) == nullptr) {
    // Forgotten by the caller, once gone.
    unlink(out->temporary);
    return 0;
  }
  return refused ? error : errno != 0 ? errno : EIO;
}

}  // namespace

namespace {

int begin(output_file *out, const char *name, const char *pattern) {
  // No file has an empty name: refused before anything is made.
  if (*name == '\0') return ENOENT;
  struct stat st;
  if (lstat(name, &st) != 0) return errno == ENOENT ? make_temporary(out, name, pattern) : errno;
  std::string path = name;
  if (S_ISLNK(st.st_mode)) {
    // Resolved once: from here on only what the link led to is touched.
    if (stat(name, &st) != 0) return errno;
    if (S_ISREG(st.st_mode)) {
      char *const resolved = realpath(name, nullptr);
      if (resolved == nullptr) return errno;
      path = resolved;
      std::free(resolved);
      if (lstat(path.c_str(), &st) != 0) return errno;
    }
  }
  if (S_ISREG(st.st_mode)) {
    out->replaces = true;
    out->old = st;
    return make_temporary(out, path, pattern);
  }
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
    return open_stream(out, name, st);
  return ENOTSUP;
}

}  // namespace

int output_begin(output_file *out, const char *name, const char *pattern) {
  *out = output_file{};
  out->name = name;
  out->fd = out->stream = out->image = -1;
  const int err = begin(out, name, pattern);
  // Nothing of a name that cannot take the output is kept.
  if (err != 0) output_abandon(out);
  return err;
}

bool output_is_stream(const output_file *out) { return out->stream >= 0; }

int output_commit(output_file *out, int mode) {
  int err = 0;
  if (out->stream >= 0) {
    err = write_image(out);
    if (close(out->stream) != 0 && err == 0) err = errno;
    out->stream = -1;
  } else if (out->temporary != nullptr) {
    struct stat written;
    if (mode == output_mode_as_written)
      mode = output_fresh_mode(stat(out->temporary, &written) == 0 &&
                               (written.st_mode & 0111) != 0);
    if (mode >= 0) {
      if (chmod(out->temporary, static_cast<mode_t>(mode)) != 0) err = errno;
    } else if (out->replaces) {
      // The set-id bits come back only once the owner is right: a change
      // of owner clears them.
      if (chmod(out->temporary, out->old.st_mode & 0777) == 0 &&
          chown(out->temporary, out->old.st_uid, out->old.st_gid) == 0)
        chmod(out->temporary, out->old.st_mode & 07777);
    }
    if (err == 0 && rename(out->temporary, out->path) != 0) err = write_into_replaced(out, errno);
    if (err == 0) {
      forget(out->temporary);
      std::free(out->temporary);
      out->temporary = nullptr;
    }
  }
  output_abandon(out);
  return err;
}

void output_abandon(output_file *out) {
  if (out->temporary != nullptr) {
    // Removed before it is forgotten, so that a signal between the two
    // still removes it.
    unlink(out->temporary);
    forget(out->temporary);
    std::free(out->temporary);
    out->temporary = nullptr;
  }
  if (out->stream >= 0) close(out->stream);
  if (out->image >= 0) close(out->image);
  out->stream = out->image = -1;
  std::free(out->path);
  out->path = nullptr;
}

namespace {

// A text output's stream keeps the reason of its first failed write, which
// standard I/O forgets before the close reports it.
ssize_t write_text(void *cookie, const char *data, size_t size) {
  output_file *const out = static_cast<output_file *>(cookie);
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(out->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (out->error == 0) out->error = n < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

int close_text(void *cookie) {
  output_file *const out = static_cast<output_file *>(cookie);
  if (close(out->fd) != 0 && out->error == 0) out->error = errno;
  out->fd = -1;
  return out->error == 0 ? 0 : -1;
}

}  // namespace

FILE *output_fopen(output_file *out, const char *name, const char *pattern) {
  const int err = output_begin(out, name, pattern);
  if (err != 0) {
    errno = err;
    return nullptr;
  }
  static const cookie_io_functions_t functions = {nullptr, write_text, nullptr, close_text};
  FILE *const stream = fopencookie(out, "w", functions);
  if (stream == nullptr) {
    const int saved = errno;
    close(out->fd);
    output_abandon(out);
    errno = saved;
  }
  return stream;
}

int output_finish_text(output_file *out, FILE *stream) {
  const bool written = std::ferror(stream) == 0;
  const bool closed = std::fclose(stream) == 0;
  if (!written || !closed || out->error != 0) {
    const int err = out->error != 0 ? out->error : EIO;
    output_abandon(out);
    return err;
  }
  return 0;
}

int output_fclose(output_file *out, FILE *stream) {
  if (const int err = output_finish_text(out, stream)) return err;
  return output_commit(out, output_fresh_mode(false));
}

bool output_is_pending(const output_file *out) {
  return out->path != nullptr && (out->temporary != nullptr || out->stream >= 0);
}

int output_commit_together(output_file *const *outs, const int *modes, int count, int *failed) {
  // The files beside the output first, the output last: a failure while
  // they go in place then has delivered none of the output, and its
  // stream, which cannot be taken back, gets bytes only once they are in.
  // The streams beside it go first of all, since writing them is what may
  // fail.  The renames go as one, no signal coming between them.
  int err = 0;
  const auto commit = [&](int i) {
    if (err != 0 || !output_is_pending(outs[i])) return;
    err = output_commit(outs[i], modes[i]);
    if (err != 0) *failed = i;
  };
  for (int i = 1; i < count; ++i)
    if (output_is_stream(outs[i])) commit(i);
  sigset_t previous;
  hold_watched_signals(&previous);
  for (int i = 1; i < count; ++i) commit(i);
  if (count > 0 && !output_is_stream(outs[0])) commit(0);
  release_watched_signals(&previous);
  if (count > 0) commit(0);
  if (err != 0)
    for (int i = 0; i < count; ++i)
      if (output_is_pending(outs[i])) output_abandon(outs[i]);
  return err;
}

void output_remember_temporary(const char *temporary) { remember_unfinished_temporary(temporary); }

void output_forget_temporary(const char *temporary) { forget(temporary); }

void output_remember_directory(const char *directory) { remember_unfinished_directory(directory); }

void output_forget_directory(const char *directory) { forget_unfinished_directory(directory); }

int output_fresh_mode(bool executable) {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<int>((executable ? 0777 : 0666) & ~mask);
}
