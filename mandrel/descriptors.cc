// The descriptor pool.
#include "mandrel/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/parameters.h"

namespace mandrel {

static Descriptors descriptors;

Descriptors::Descriptors() : initialize_lock_(&lock_) { open_descriptors_.reserve(128); }

// Runs a block under the pool's lock once it exists.
class Hold_optional_lock {
 public:
  explicit Hold_optional_lock(Lock *lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->acquire();
  }
  ~Hold_optional_lock() {
    if (lock_ != nullptr) lock_->release();
  }

 private:
  Lock *lock_;
};

int Descriptors::open(int descriptor, const char *name, int flags, int mode) {
  const bool have_lock = initialize_lock_.initialize();
  mandrel_assert(descriptor < 0 || have_lock);
  if (is_debugging_enabled(DEBUG_FILES)) limit_ = 8;

  if (descriptor >= 0) {
    Hold_optional_lock hl(lock_);
    mandrel_assert(static_cast<size_t>(descriptor) < open_descriptors_.size());
    Open_descriptor *pod = &open_descriptors_[descriptor];
    if (pod->name == name || (pod->name != nullptr && std::strcmp(pod->name, name) == 0)) {
      mandrel_assert(!pod->inuse);
      pod->inuse = true;
      if (descriptor == stack_top_) {
        stack_top_ = pod->stack_next;
        pod->stack_next = -1;
        pod->is_on_stack = false;
      }
      mandrel_debug(DEBUG_FILES, "Reused existing descriptor %d for \"%s\"", descriptor, name);
      return descriptor;
    }
  }

  while (true) {
    const int new_descriptor = ::open(name, flags | O_CLOEXEC, mode);
    if (new_descriptor < 0) {
      if (errno == ENFILE || errno == EMFILE) {
        Hold_optional_lock hl(lock_);
        limit_ = current_ - 16;
        if (limit_ < 8) limit_ = 8;
        if (!close_some_descriptor()) mandrel_fatal("out of file descriptors and couldn't close any");
        continue;
      }
      if (errno == ENOENT && descriptor >= 0) {
        Hold_optional_lock hl(lock_);
        mandrel_error("file %s was removed during the link", name);
        errno = ENOENT;
      }
      mandrel_debug(DEBUG_FILES, "Opened new descriptor %d for \"%s\"", -1, name);
      return -1;
    }
    Hold_optional_lock hl(lock_);
    if (static_cast<size_t>(new_descriptor) >= open_descriptors_.size())
      open_descriptors_.resize(new_descriptor + 64);
    Open_descriptor *pod = &open_descriptors_[new_descriptor];
    // A number that comes back while its old entry is still linked in the
    // free stack (closed at a release above the limit) is unlinked first, so
    // that rewriting the entry cannot cut or loop the stack.
    if (pod->is_on_stack) unlink_from_stack(new_descriptor);
    pod->name = name;
    pod->stack_next = -1;
    pod->inuse = true;
    pod->is_write = (flags & O_ACCMODE) != O_RDONLY;
    pod->is_on_stack = false;
    ++current_;
    if (current_ >= limit_) close_some_descriptor();
    mandrel_debug(DEBUG_FILES, "Opened new descriptor %d for \"%s\"", new_descriptor, name);
    return new_descriptor;
  }
}

void Descriptors::unlink_from_stack(int descriptor) {
  int *link = &stack_top_;
  while (*link >= 0) {
    mandrel_assert(static_cast<size_t>(*link) < open_descriptors_.size());
    if (*link == descriptor) {
      *link = open_descriptors_[descriptor].stack_next;
      break;
    }
    link = &open_descriptors_[*link].stack_next;
  }
  open_descriptors_[descriptor].stack_next = -1;
  open_descriptors_[descriptor].is_on_stack = false;
}

void Descriptors::close_descriptor(int descriptor) {
  Open_descriptor *pod = &open_descriptors_[descriptor];
  if (::close(descriptor) < 0)
    mandrel_warning("while closing %s: %s", pod->name, std::strerror(errno));
  pod->name = nullptr;
  --current_;
}

void Descriptors::release(int descriptor, bool permanent) {
  Hold_optional_lock hl(lock_);
  mandrel_assert(descriptor >= 0 && static_cast<size_t>(descriptor) < open_descriptors_.size());
  Open_descriptor *pod = &open_descriptors_[descriptor];
  const char *name = pod->name;
  if (permanent || (current_ > limit_ && !pod->is_write)) {
    // A closed descriptor leaves the free stack at once.
    if (pod->is_on_stack) unlink_from_stack(descriptor);
    close_descriptor(descriptor);
  } else {
    pod->inuse = false;
    if (!pod->is_write && !pod->is_on_stack) {
      pod->stack_next = stack_top_;
      stack_top_ = descriptor;
      pod->is_on_stack = true;
    }
  }
  mandrel_debug(DEBUG_FILES, "Released descriptor %d for \"%s\"", descriptor, name);
}

bool Descriptors::close_some_descriptor() {
  int last = -1;
  int i = stack_top_;
  while (i >= 0) {
    mandrel_assert(static_cast<size_t>(i) < open_descriptors_.size());
    Open_descriptor *pod = &open_descriptors_[i];
    if (!pod->inuse && !pod->is_write) {
      const char *name = pod->name;
      if (::close(i) < 0) mandrel_warning("while closing %s: %s", name, std::strerror(errno));
      --current_;
      mandrel_debug(DEBUG_FILES, "Closed descriptor %d for \"%s\"", i, name);
      pod->name = nullptr;
      if (last < 0)
        stack_top_ = pod->stack_next;
      else
        open_descriptors_[last].stack_next = pod->stack_next;
      pod->stack_next = -1;
      pod->is_on_stack = false;
      return true;
    }
    last = i;
    i = pod->stack_next;
  }
  return false;
}

void Descriptors::close_all() {
  Hold_optional_lock hl(lock_);
  for (size_t i = 0; i < open_descriptors_.size(); ++i) {
    Open_descriptor *pod = &open_descriptors_[i];
    if (pod->name != nullptr && !pod->inuse && !pod->is_write) {
      if (::close(static_cast<int>(i)) < 0)
        mandrel_warning("while closing %s: %s", pod->name, std::strerror(errno));
      mandrel_debug(DEBUG_FILES, "Closed descriptor %d for \"%s\" (close_all)", static_cast<int>(i),
                    pod->name);
      pod->name = nullptr;
      pod->stack_next = -1;
      pod->is_on_stack = false;
      --current_;
    }
  }
  stack_top_ = -1;
}

int open_descriptor(int descriptor, const char *name, int flags, int mode) {
  return descriptors.open(descriptor, name, flags, mode);
}
void release_descriptor(int descriptor, bool permanent) {
  descriptors.release(descriptor, permanent);
}
void close_all_descriptors() { descriptors.close_all(); }

}  // namespace mandrel
