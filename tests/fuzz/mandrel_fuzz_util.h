// What the fast linker's fuzz targets share: the parameters published once
// as main publishes them, an exit that unwinds back to the target instead of
// ending the process, and an input file made from the fuzzer's bytes and
// unlocked again however its reading ends.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_spawn.h"
#include "mandrel/dirsearch.h"
#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel/workqueue.h"

extern char **environ;

namespace mandrel_fuzz {

// Runs the built linker with the arguments, its messages in a file beside
// path; a signal, a sanitizer report or an internal error is a finding.
inline void run_linker(std::initializer_list<const char *> args, const std::string &path) {
  fuzz_spawn::run_checked("mandrel", args, path);
}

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

// The one command line of the process: its options register themselves once.
inline mandrel::Command_line *published_command_line() {
  static mandrel::Command_line *cmdline = new mandrel::Command_line;
  return cmdline;
}

inline void publish_parameters() {
  static bool done = false;
  if (done) return;
  done = true;
  static mandrel::Errors errors("fuzz");
  mandrel::set_parameters_errors(&errors);
  mandrel::Command_line *cmdline = published_command_line();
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

// Reads the scratch file as an ELF input the way the linker does: the object
// made from it, its sections laid out and its symbols added to a fresh
// table; then BODY sees the object.  An input that is not an object, or an
// exit while reading, ends quietly.
template <typename Body>
void read_object(const Scratch_file &scratch, Fuzz_task &task, Body body) {
  using namespace mandrel;
  static Dirsearch dirsearch;
  static Version_script_info version_script;
  Input_file_argument arg(scratch.path().c_str(), Input_file_argument::INPUT_FILE_TYPE_FILE, "",
                          false, Position_dependent_options());
  std::unique_ptr<Input_file> input_file(new Input_file(&arg));
  int dirindex = 0;
  try {
    if (!input_file->open(dirsearch, &task, &dirindex)) return;
    Unlock_guard guard(input_file->file(), &task);
    const unsigned char *ehdr;
    int read_size;
    if (!is_elf_object(input_file.get(), 0, &ehdr, &read_size)) return;
    std::unique_ptr<Object> object(
        make_elf_object(input_file->filename(), input_file.get(), 0, ehdr, read_size));
    if (object == nullptr) return;
    Symbol_table symtab(16, version_script);
    Layout layout(1, nullptr);
    {
      Read_symbols_data sd;
      object->read_symbols(&sd);
      object->layout(&symtab, &layout, &sd);
      object->add_symbols(&symtab, &sd, &layout);
    }
    body(object.get());
  } catch (const Exit_unwind &) {
  }
}

}  // namespace mandrel_fuzz
