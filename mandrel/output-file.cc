// The output file: opened, mapped, written and put in place.
#include "mandrel/output-file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mandrel/descriptors.h"
#include "mandrel/dynobj.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace mandrel {

using namespace vadeda;

// Output_file.

namespace {

// The temporaries not yet in place, for the signal handler: fixed slots of
// prepared paths, so that the handler only reads and unlinks.
struct Unfinished_slot {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
Unfinished_slot unfinished_slots[8];

extern "C" void remove_unfinished_and_die(int sig) {
  for (Unfinished_slot &slot : unfinished_slots)
    if (slot.used) ::unlink(slot.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void remember_unfinished(const std::string &path) {
  static bool watching = false;
  if (!watching) {
    watching = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
      struct sigaction old;
      // A signal the caller ignores stays ignored.
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction act = {};
      act.sa_handler = remove_unfinished_and_die;
      sigemptyset(&act.sa_mask);
      ::sigaction(sig, &act, nullptr);
    }
  }
  if (path.size() >= PATH_MAX) return;
  for (Unfinished_slot &slot : unfinished_slots)
    if (!slot.used) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.used = 1;
      return;
    }
}

void forget_unfinished(const std::string &path) {
  for (Unfinished_slot &slot : unfinished_slots)
    if (slot.used && path == slot.path) slot.used = 0;
}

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
  const size_t slash = path->rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path->substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? *path : path->substr(slash + 1);
  static unsigned int serial = 0;
  for (int attempt = 0;; ++attempt) {
    *temp = dir + "." + base + ".tmp" + std::to_string(::getpid()) + "." +
            std::to_string(serial++);
    // Through the pool, which makes room when descriptors run out; the
    // output then keeps a descriptor of its own, whose close is checked.
    const int pooled = open_descriptor(-1, temp->c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (pooled >= 0) {
      remember_unfinished(*temp);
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
  forget_unfinished(*temp);
  ::unlink(temp->c_str());
  temp->clear();
}

bool Output_file::put_in_place(std::string *temp, const std::string &path) {
  if (temp->empty()) return true;
  const bool ok = ::rename(temp->c_str(), path.c_str()) == 0;
  const int err = errno;
  if (ok) {
    forget_unfinished(*temp);
    temp->clear();
  } else {
    abandon_temporary(temp);
    errno = err;
  }
  return ok;
}

Output_file::Output_file(const char *name) : name_(name) {}

void Output_file::refuse_inputs(const Input_objects *input_objects) const {
  struct stat out;
  if (is_temporary_ || std::strcmp(name_, "-") == 0 || ::stat(name_, &out) != 0 ||
      !S_ISREG(out.st_mode))
    return;
  auto check_file = [&](const std::string &name, off_t size) {
    // The same file has the same size: only those few are looked at.
    struct stat in;
    if (size == out.st_size && ::stat(name.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
      mandrel_fatal("output file %s is also an input file", name_);
  };
  auto check = [&](const Object *obj) {
    // An archive member stands for its archive's file; an object that an
    // update takes unchanged from the base has none.
    if (obj->is_incremental()) return;
    if (Input_file *file = obj->input_file())
      check_file(file->filename(), file->file().filesize());
  };
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) check(*p);
  for (auto p = input_objects->dynobj_begin(); p != input_objects->dynobj_end(); ++p) check(*p);
  // An archive none of whose members was taken is an input all the same.
  for (const Input_objects::Archive_file &a : input_objects->archive_files())
    check_file(a.name, a.size);
}

Output_file::~Output_file() = default;

void Output_file::remove_unfinished() {
  for (Unfinished_slot &slot : unfinished_slots)
    if (slot.used) {
      ::unlink(slot.path);
      slot.used = 0;
    }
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
    int err;
    if (parameters->options().posix_fallocate())
      err = ::posix_fallocate(o_, 0, file_size_);
    else
      err = ::fallocate(o_, 0, 0, file_size_) == 0 ? 0 : errno;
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

void Output_file::close() {
  bool complete = true;
  if (map_is_anonymous_ && !is_temporary_ && o_ >= 0) {
    size_t bytes_to_write = static_cast<size_t>(file_size_);
    size_t offset = 0;
    int zero_writes = 0;
    while (bytes_to_write > 0) {
      const ssize_t bytes_written = ::write(o_, base_ + offset, bytes_to_write);
      if (bytes_written == 0) {
        if (++zero_writes < 3) continue;
        mandrel_error("%s: write: unexpected 0 return-value", name_);
        complete = false;
        break;
      }
      if (bytes_written < 0) {
        if (errno == EINTR) continue;
        mandrel_error("%s: write: %s", name_, std::strerror(errno));
        complete = false;
        break;
      }
      bytes_to_write -= static_cast<size_t>(bytes_written);
      offset += static_cast<size_t>(bytes_written);
    }
  }
  unmap();
  if (!is_temporary_ && o_ > STDERR_FILENO) {
    if (::close(o_) != 0) {
      mandrel_error("%s: close: %s", name_, std::strerror(errno));
      complete = false;
    }
    // A link with errors (or, under --fatal-warnings, with warnings, which
    // the link ends by treating as errors) leaves the old output, unless
    // it was asked to write its output all the same; an output not wholly
    // written never takes the name.
    const Errors *errors = parameters->errors();
    const bool options = parameters->options_valid();
    const bool failed = errors->error_count() > 0 ||
                        (options && parameters->options().fatal_warnings() &&
                         errors->warning_count() > 0);
    if (complete && (!failed || (options && parameters->options().noinhibit_exec()))) {
      if (!put_in_place(&temp_name_, path_))
        mandrel_error("%s: rename: %s", name_, std::strerror(errno));
    } else {
      abandon_temporary(&temp_name_);
    }
  }
  o_ = -1;
}

}  // namespace mandrel
