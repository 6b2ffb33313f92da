// The process-wide pool of open file descriptors: idle input descriptors are
// kept for reuse and closed when the pool reaches its limit.
#ifndef MANDREL_DESCRIPTORS_H
#define MANDREL_DESCRIPTORS_H

#include <vector>

#include "mandrel/workqueue.h"

namespace mandrel {

class Descriptors {
 public:
  Descriptors();
  ~Descriptors() = default;
  Descriptors(const Descriptors &) = delete;
  Descriptors &operator=(const Descriptors &) = delete;

  int open(int descriptor, const char *name, int flags, int mode);
  void release(int descriptor, bool permanent);
  void close_all();

 private:
  struct Open_descriptor {
    const char *name = nullptr;
    int stack_next = -1;
    bool inuse = false;
    bool is_write = false;
    bool is_on_stack = false;
  };

  bool close_some_descriptor();
  void unlink_from_stack(int descriptor);
  void close_descriptor(int descriptor);

  Lock *lock_ = nullptr;
  Initialize_lock initialize_lock_;
  std::vector<Open_descriptor> open_descriptors_;
  int stack_top_ = -1;
  int current_ = 0;
  int limit_ = 8192 - 16;
};

int open_descriptor(int descriptor, const char *name, int flags, int mode = 0);
void release_descriptor(int descriptor, bool permanent);
void close_all_descriptors();

}  // namespace mandrel

#endif
