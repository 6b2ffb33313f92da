// What the fast linker's fuzz targets share: the parameters published once
// as main publishes them, an exit that unwinds back to the target instead of
// ending the process, and an input file made from the fuzzer's bytes and
// unlocked again however its reading ends.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/workqueue.h"

namespace mandrel_fuzz {

struct Exit_unwind {};

inline void unwind(mandrel::Exit_status) { throw Exit_unwind(); }

// The task that holds the files while an input is read.
class Fuzz_task : public mandrel::Task {
 public:
  mandrel::Task_token *is_runnable() override { return nullptr; }
  void locks(mandrel::Task_locker *) override {}
  void run(mandrel::Workqueue *) override {}
  std::string get_name() const override { return "fuzz"; }
};

inline void publish_parameters() {
  static bool done = false;
  if (done) return;
  done = true;
  static mandrel::Errors errors("fuzz");
  mandrel::set_parameters_errors(&errors);
  static mandrel::Command_line *cmdline = new mandrel::Command_line;
  cmdline->process(0, nullptr);
  mandrel::set_parameters_options(&cmdline->options());
  mandrel::set_exit_function(unwind);
}

// The fuzzer's bytes in a file of their own, removed afterwards.
class Scratch_file {
 public:
  Scratch_file(const uint8_t *data, size_t size) {
    char name[] = "/tmp/mandrel-fuzz-XXXXXX";
    // The file is written whole or not at all: a short write (the harness's
    // own trouble, not the linker's) is said and retried once.
    for (int attempt = 0; attempt < 2 && path_.empty(); ++attempt) {
      const int fd = mkstemp(name);
      if (fd < 0) {
        std::perror("fuzz: mkstemp");
        std::abort();
      }
      const ssize_t n = size > 0 ? write(fd, data, size) : 0;
      close(fd);
      if (n == static_cast<ssize_t>(size)) {
        path_ = name;
      } else {
        std::perror("fuzz: write");
        unlink(name);
        std::strcpy(name, "/tmp/mandrel-fuzz-XXXXXX");
      }
    }
    if (path_.empty()) std::abort();
  }
  ~Scratch_file() { unlink(path_.c_str()); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Unlocks the file when the reading of an input ends, by return or unwind,
// before the input file itself goes.
class Unlock_guard {
 public:
  Unlock_guard(mandrel::File_read &file, const mandrel::Task *task) : file_(file), task_(task) {}
  ~Unlock_guard() {
    if (!file_.token()->is_writable()) file_.unlock(task_);
  }

 private:
  mandrel::File_read &file_;
  const mandrel::Task *task_;
};

}  // namespace mandrel_fuzz
