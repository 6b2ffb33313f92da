// The output file: opened, mapped, written and put in place.
#include "mandrel/output-file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "mandrel/descriptors.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "quill/inputs.h"
#include "quill/tempfile.h"

namespace mandrel {

using namespace vadeda;

// Output_file.

namespace {

void remember_unfinished(const std::string &path) {
  remember_unfinished_temporary(path.c_str());
}

void forget_unfinished(const std::string &path) { forget_unfinished_temporary(path.c_str()); }

// A local socket takes the output as a connection.
int connect_socket(const char *name) {
  struct sockaddr_un addr = {};
  if (std::strlen(name) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, name);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

namespace {

// A finished output that waits for the link's outcome.
struct Delivery {
  std::string name;
  std::string temp;  // renamed over `path`; empty for a stream
  std::string path;
  int stream = -1;
  const unsigned char *image = nullptr;
  size_t size = 0;
  int image_fd = -1;  // an image in a file of its own, read back
  bool beside = false;  // a map or the symbol counts, not the output
};

std::mutex deliveries_lock;
std::vector<Delivery> deliveries;

// Writes all of [data, data + size) into `fd`, where the descriptor is or
// at the file position `at` when one is given, retrying short writes; the
// error message names the output.  False after the message.
bool write_all(const std::string &name, int fd, const unsigned char *data, size_t size,
               off_t at = -1) {
  int zero_writes = 0;
  while (size > 0) {
    const ssize_t n = at < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, at);
    if (n == 0) {
      if (++zero_writes < 3) continue;
      mandrel_error("%s: write: unexpected 0 return-value", name.c_str());
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      mandrel_error("%s: write: %s", name.c_str(), std::strerror(errno));
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    if (at >= 0) at += n;
  }
  return true;
}

bool deliver(Delivery &d) {
  if (!d.temp.empty()) {
    std::string failure;
    if (Output_file::put_in_place(&d.temp, d.path, &failure)) return true;
    mandrel_error("%s: %s", d.name.c_str(), failure.c_str());
    return false;
  }
  bool ok = true;
  if (d.image_fd >= 0) {
    unsigned char buf[65536];
    for (off_t at = 0; ok;) {
      const ssize_t n = ::pread(d.image_fd, buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        mandrel_error("%s: read: %s", d.name.c_str(), std::strerror(errno));
        ok = false;
      }
      if (n <= 0) break;
      ok = write_all(d.name, d.stream, buf, static_cast<size_t>(n));
      at += n;
    }
    ::close(d.image_fd);
    d.image_fd = -1;
  } else {
    ok = write_all(d.name, d.stream, d.image, d.size);
  }
  if (d.stream > STDERR_FILENO && ::close(d.stream) != 0 && ok) {
    mandrel_error("%s: close: %s", d.name.c_str(), std::strerror(errno));
    ok = false;
  }
  d.stream = -1;
  return ok;
}

}  // namespace

int Output_file::open_for_output(const char *name, int mode, std::string *temp, std::string *path) {
  temp->clear();
  *path = name;
  struct stat st;
  if (::lstat(name, &st) != 0) {
    if (errno != ENOENT) return -1;
  } else {
    if (S_ISLNK(st.st_mode)) {
      // Resolved once: from here on only what the link led to is touched.
      if (::stat(name, &st) != 0) return -1;
      if (S_ISREG(st.st_mode)) {
        char *const resolved = ::realpath(name, nullptr);
        if (resolved == nullptr) return -1;
        *path = resolved;
        std::free(resolved);
      }
    }
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
      // Written into, never replaced and never truncated.
      const int fd = S_ISSOCK(st.st_mode) ? connect_socket(name)
                                          : ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return -1;
      struct stat now;
      if (::fstat(fd, &now) != 0 || S_ISREG(now.st_mode) || S_ISDIR(now.st_mode)) {
        ::close(fd);
        errno = ENOTSUP;
        return -1;
      }
      return fd;
    }
    if (!S_ISREG(st.st_mode)) {
      errno = ENOTSUP;
      return -1;
    }
  }
  // A file: a new one beside it takes the output and is renamed over it
  // once complete, so that a failed link leaves the old file as it was.
  static unsigned int serial = 0;
  for (int attempt = 0;; ++attempt) {
    const std::string pattern =
        ".%.tmp" + std::to_string(::getpid()) + "." + std::to_string(serial++);
    char *const beside = temporary_name_beside(path->c_str(), pattern.c_str());
    *temp = beside;
    std::free(beside);
    // Through the pool, which makes room when descriptors run out; the
    // output then keeps a descriptor of its own, whose close is checked.
    // No signal comes between making the file and remembering it.
    sigset_t previous;
    hold_watched_signals(&previous);
    const int pooled = open_descriptor(-1, temp->c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    const int open_error = errno;
    if (pooled >= 0) remember_unfinished(*temp);
    release_watched_signals(&previous);
    errno = open_error;
    if (pooled >= 0) {
      const int fd = ::fcntl(pooled, F_DUPFD_CLOEXEC, 0);
      const int err = errno;
      release_descriptor(pooled, true);
      if (fd < 0) {
        abandon_temporary(temp);
        errno = err;
      }
      return fd;
    }
    if (errno != EEXIST || attempt > 100) {
      temp->clear();
      return -1;
    }
  }
}

void Output_file::abandon_temporary(std::string *temp) {
  if (temp->empty()) return;
  // Removed before it is forgotten, so that a signal between the two
  // still removes it.
  ::unlink(temp->c_str());
  forget_unfinished(*temp);
  temp->clear();
}

bool Output_file::put_in_place(std::string *temp, const std::string &path,
                               std::string *failure) {
  if (temp->empty()) return true;
  bool ok = ::rename(temp->c_str(), path.c_str()) == 0;
  const int err = errno;
  // A sticky folder lets only a file's owner rename over it: a file this
  // user may write is written into instead.
  struct stat old;
  const char *reason = nullptr;
  bool refused = true;
  if (!ok && may_write_into_instead(path.c_str(), err) &&
      ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    bool touched = false;
    reason = copy_into_examined(temp->c_str(), path.c_str(), &old, &touched, &refused);
    ok = reason == nullptr;
    if (ok) ::unlink(temp->c_str());
  }
  // Once the file could be opened, what failed is the write into it.
  if (!ok)
    *failure = refused ? std::string("rename: ") + std::strerror(err)
                       : std::string("write: ") + reason;
  if (ok) {
    forget_unfinished(*temp);
    temp->clear();
  } else {
    abandon_temporary(temp);
  }
  return ok;
}

Output_file::Output_file(const char *name) : name_(name) {}

void Output_file::refuse_inputs(const char *map_name) const {
  const General_options &options = parameters->options();
  const char *const counts_name =
      options.user_set_print_symbol_counts() ? options.print_symbol_counts() : nullptr;
  struct Written {
    const char *name;
    const char *what;
  };
  const Written written[] = {{name_, "output file"},
                             {map_name, "map file"},
                             {counts_name, "symbol count file"}};
  for (const Written &w : written) {
    if (w.name == nullptr || std::strcmp(w.name, "-") == 0) continue;
    // Every input file, script and response file was read by now.
    if (is_input_file(w.name)) mandrel_fatal("output file %s is also an input file", w.name);
    for (const Written &earlier : written) {
      if (&earlier == &w) break;
      if (earlier.name != nullptr && std::strcmp(earlier.name, "-") != 0 &&
          same_destination(earlier.name, w.name))
        mandrel_fatal("%s %s is also the %s", w.what, w.name, earlier.what);
    }
  }
}

Output_file::~Output_file() = default;

void Output_file::remove_unfinished() {
  {
    const std::lock_guard<std::mutex> lock(deliveries_lock);
    deliveries.clear();
  }
  remove_unfinished_temporaries();
}

void Output_file::open(off_t file_size) {
  file_size_ = file_size;
  if (!is_temporary_) {
    if (std::strcmp(name_, "-") == 0) {
      o_ = STDOUT_FILENO;
    } else {
      const int mode = parameters->options().relocatable() ? 0666 : 0777;
      o_ = open_for_output(name_, mode, &temp_name_, &path_);
      if (o_ < 0) mandrel_fatal("%s: open: %s", name_, std::strerror(errno));
      // The mode the file would have had when made under its own name.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      if (!temp_name_.empty() && ::fchmod(o_, mode & ~mask) < 0)
        mandrel_fatal("%s: open: %s", name_, std::strerror(errno));
    }
  }
  map();
}

bool Output_file::open_base_file(const char *base_name, bool writable) {
  if (std::strcmp(name_, "-") == 0) return false;
  if (base_name != nullptr && std::strcmp(base_name, name_) == 0)
    mandrel_fatal("%s: incremental base and output file name are the same", base_name);
  const char *from = base_name != nullptr ? base_name : name_;
  struct stat st;
  if (::stat(from, &st) != 0) {
    mandrel_info("%s: stat: %s", from, std::strerror(errno));
    return false;
  }
  if (st.st_size == 0) {
    mandrel_info("%s: incremental base file is empty", from);
    return false;
  }
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    mandrel_info("%s: open: %s", from, std::strerror(errno));
    return false;
  }
  // The copy is written under a new name whatever the mode; a read-only
  // use simply never writes it.
  (void)writable;
  open(static_cast<off_t>(st.st_size));
  off_t done = 0;
  // The kernel copies the bytes of a file-backed image; otherwise, or where
  // it cannot, they are read into the image.
  if (!map_is_anonymous_) {
    loff_t in_off = 0, out_off = 0;
    while (done < file_size_) {
      const ssize_t n = ::copy_file_range(in, &in_off, o_, &out_off,
                                          static_cast<size_t>(file_size_ - done), 0);
      if (n <= 0) break;
      done += n;
    }
  }
  while (done < file_size_) {
    const ssize_t n = ::pread(in, base_ + done, static_cast<size_t>(file_size_ - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0)
        mandrel_info("%s: read failed: %s", from, std::strerror(errno));
      else
        mandrel_info("%s: file too short: read only %lld of %lld bytes", from,
                     static_cast<long long>(done), static_cast<long long>(file_size_));
      ::close(in);
      abandon_copy();
      return false;
    }
    done += n;
  }
  ::close(in);
  is_copy_ = true;
  return true;
}

// A copy that is not used: the full link that follows starts a new one.
void Output_file::abandon_copy() {
  if (map_is_allocated_)
    std::free(base_);
  else if (map_is_anonymous_ && base_ != nullptr)
    ::munmap(base_, file_size_ > 0 ? static_cast<size_t>(file_size_) : 1);
  else
    unmap();
  base_ = nullptr;
  map_is_anonymous_ = map_is_allocated_ = is_copy_ = false;
  if (o_ > STDERR_FILENO) ::close(o_);
  o_ = -1;
  abandon_temporary(&temp_name_);
  file_size_ = 0;
}

void Output_file::map() {
  if (parameters->options().mmap_output_file() && map_no_anonymous(true)) return;
  if (!map_anonymous())
    mandrel_fatal("%s: mmap: failed to allocate %lu bytes for output file: %s", name_,
                  static_cast<unsigned long>(file_size_), std::strerror(errno));
}

bool Output_file::map_no_anonymous(bool writable) {
  if (o_ == STDOUT_FILENO || o_ == STDERR_FILENO || o_ < 0 || is_temporary_) return false;
  struct stat st;
  if (::fstat(o_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (writable && file_size_ > 0) {
    // Space is reserved before the file is mapped; where it cannot be
    // reserved at all the image is kept in memory and written at close, so
    // that a full disk is an error and not a fault while writing.
    const int err = reserve_space();
    // No disk holds it, and no memory would either.
    if (err == ENOSPC || err == EDQUOT || err == EFBIG)
      mandrel_fatal("%s: %s", name_, std::strerror(err));
    if (err != 0) {
      if (::ftruncate(o_, 0) != 0) mandrel_fatal("%s: %s", name_, std::strerror(errno));
      return false;
    }
  }
  if (file_size_ == 0) return false;
  void *base = ::mmap(nullptr, static_cast<size_t>(file_size_),
                      PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, o_, 0);
  if (base == MAP_FAILED) return false;
  base_ = static_cast<unsigned char *>(base);
  map_is_anonymous_ = false;
  return true;
}

void Output_file::set_written_extents(std::vector<std::pair<off_t, off_t>> extents) {
  std::sort(extents.begin(), extents.end());
  written_extents_.clear();
  for (const std::pair<off_t, off_t> &e : extents) {
    if (e.second <= e.first) continue;
    if (!written_extents_.empty() && e.first <= written_extents_.back().second + min_file_hole)
      written_extents_.back().second = std::max(written_extents_.back().second, e.second);
    else
      written_extents_.push_back(e);
  }
}

bool Output_file::is_hole(off_t start, off_t size) const {
  if (written_extents_.empty() || size <= 0) return false;
  // The first extent that ends after start must begin at or after the end.
  const auto e = std::upper_bound(
      written_extents_.begin(), written_extents_.end(), start,
      [](off_t at, const std::pair<off_t, off_t> &x) { return at < x.second; });
  return e == written_extents_.end() || e->first >= start + size;
}

// Reserves the disk space of what will be written: 0, or the error number.
int Output_file::reserve_space() {
  const bool posix = parameters->options().posix_fallocate();
  const auto reserve = [this, posix](off_t off, off_t len) {
    if (posix) return ::posix_fallocate(o_, off, len);
    return ::fallocate(o_, 0, off, len) == 0 ? 0 : errno;
  };
  if (written_extents_.empty()) return reserve(0, file_size_);
  // The file takes its whole size first, so that what lies between the
  // extents is never allocated.
  if (::ftruncate(o_, file_size_) != 0) return errno;
  for (const std::pair<off_t, off_t> &e : written_extents_) {
    const off_t end = std::min(e.second, file_size_);
    if (e.first >= end) continue;
    if (const int err = reserve(e.first, end - e.first); err != 0) return err;
  }
  return 0;
}

bool Output_file::map_anonymous() {
  const size_t size = file_size_ > 0 ? static_cast<size_t>(file_size_) : 1;
  void *base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base != MAP_FAILED) {
    base_ = static_cast<unsigned char *>(base);
    map_is_anonymous_ = true;
    return true;
  }
  // Where the address space has no room, the heap has none either.
  if (errno == ENOMEM) return false;
  base = std::calloc(1, size);
  if (base == nullptr) return false;
  base_ = static_cast<unsigned char *>(base);
  map_is_anonymous_ = true;
  map_is_allocated_ = true;
  return true;
}

void Output_file::resize(off_t file_size) {
  // An update of the same size keeps its mapping and what it has mapped in.
  if (file_size == file_size_) return;
  if (!map_is_anonymous_) {
    unmap();
    // What grows at the end is written.
    if (!written_extents_.empty() && file_size > file_size_)
      written_extents_.emplace_back(file_size_, file_size);
    file_size_ = file_size;
    if (!map_no_anonymous(true)) mandrel_fatal("%s: mmap: %s", name_, std::strerror(errno));
  } else if (map_is_allocated_) {
    void *base = std::realloc(base_, static_cast<size_t>(file_size));
    if (base == nullptr) mandrel_nomem();
    if (file_size > file_size_)
      std::memset(static_cast<unsigned char *>(base) + file_size_, 0,
                  static_cast<size_t>(file_size - file_size_));
    base_ = static_cast<unsigned char *>(base);
    file_size_ = file_size;
  } else {
    const size_t old_size = file_size_ > 0 ? static_cast<size_t>(file_size_) : 1;
    void *base = ::mremap(base_, old_size, static_cast<size_t>(file_size), MREMAP_MAYMOVE);
    if (base == MAP_FAILED) mandrel_fatal("%s: mremap: %s", name_, std::strerror(errno));
    base_ = static_cast<unsigned char *>(base);
    file_size_ = file_size;
  }
}

void Output_file::unmap() {
  if (base_ == nullptr) return;
  if (!map_is_anonymous_) {
    if (::munmap(base_, static_cast<size_t>(file_size_)) < 0)
      mandrel_error("%s: munmap: %s", name_, std::strerror(errno));
  }
  base_ = nullptr;
}

void Output_file::map_in(off_t start, off_t size) {
#ifdef MADV_POPULATE_READ
  if (!is_copy_ || base_ == nullptr || map_is_anonymous_ || size <= 0) return;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(get_output_view(start, size)) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(base_ + start + size);
  ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_READ);
#else
  (void)start;
  (void)size;
#endif
}

void Output_file::write(off_t offset, const void *data, size_t len) {
  if (len == 0) return;
  std::memcpy(get_output_view(offset, static_cast<off_t>(len)), data, len);
}

void Output_file::hand_over(const std::string &name, std::string *temp, const std::string &path,
                            int stream, const unsigned char *image, size_t size, int image_fd,
                            bool beside) {
  Delivery d;
  d.beside = beside;
  d.name = name;
  d.temp = *temp;
  d.path = path;
  d.stream = stream;
  d.image = image;
  d.size = size;
  d.image_fd = image_fd;
  // The temporary stays remembered until it is in place.
  temp->clear();
  const std::lock_guard<std::mutex> lock(deliveries_lock);
  deliveries.push_back(std::move(d));
}

bool Output_file::deliver_finished() {
  std::vector<Delivery> ready;
  {
    const std::lock_guard<std::mutex> lock(deliveries_lock);
    ready.swap(deliveries);
  }
  bool ok = true;
  // The files beside the output first, the output last: a failure on the
  // way has delivered none of the output, and a stream, which cannot be
  // taken back, gets the output only once they are in.  Their streams go
  // first of all, since writing them is what may fail; once one fails the
  // link has failed, and the rest is not delivered.  The renames go as one,
  // no signal coming between them.
  for (Delivery &d : ready)
    if (ok && d.beside && d.temp.empty()) ok = deliver(d);
  sigset_t previous;
  hold_watched_signals(&previous);
  for (bool beside : {true, false})
    for (Delivery &d : ready)
      if (ok && d.beside == beside && !d.temp.empty()) ok = deliver(d);
  release_watched_signals(&previous);
  for (Delivery &d : ready)
    if (ok && !d.beside && d.temp.empty()) ok = deliver(d);
  if (!ok) remove_unfinished();
  return ok;
}

void Output_file::close() {
  bool complete = true;
  const bool stream = temp_name_.empty();
  // An image in memory goes into its file now, and into a stream only once
  // the link is known to succeed: a failed link sends no bytes.  A file of
  // its own takes only what was written, so that its gaps stay holes.
  if (map_is_anonymous_ && !is_temporary_ && o_ >= 0 && !stream) {
    if (written_extents_.empty()) {
      complete = write_all(name_, o_, base_, static_cast<size_t>(file_size_));
    } else {
      for (const std::pair<off_t, off_t> &e : written_extents_) {
        const off_t to = std::min(e.second, file_size_);
        if (e.first < to && !write_all(name_, o_, base_ + e.first,
                                       static_cast<size_t>(to - e.first), e.first)) {
          complete = false;
          break;
        }
      }
      if (complete && ::ftruncate(o_, file_size_) != 0) {
        mandrel_error("%s: write: %s", name_, std::strerror(errno));
        complete = false;
      }
    }
  }
  // An image in memory outlives its unmapping: the stream's is kept until
  // it is delivered.
  const unsigned char *const image = base_;
  unmap();
  if (!is_temporary_ && o_ >= 0) {
    if (stream) {
      hand_over(name_, &temp_name_, path_, o_, image, static_cast<size_t>(file_size_), -1);
    } else {
      if (::close(o_) != 0) {
        mandrel_error("%s: close: %s", name_, std::strerror(errno));
        complete = false;
      }
      // An output not wholly written never takes the name.
      if (complete)
        hand_over(name_, &temp_name_, path_, -1, nullptr, 0, -1);
      else
        abandon_temporary(&temp_name_);
    }
  }
  o_ = -1;
}

}  // namespace mandrel
