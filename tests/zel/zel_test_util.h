// Shared helpers of the object-file library's tests: scratch files and a
// configurable stand-in vector.
#ifndef TESTS_ZEL_TEST_UTIL_H
#define TESTS_ZEL_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zel.h"

namespace zel_test {

// A scratch directory removed with the test.
class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/zel-test-XXXXXX";
    const char *const made = mkdtemp(templ);
    if (made != nullptr) path_ = made;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

inline void write_file(const std::string &name, const std::string &bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `body` in a child process and answers its exit status, so that a
// test may change process-wide limits that the library computes once.
template <typename Body>
int run_in_child(Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Installs a list of configured vectors for the test's lifetime.
class VectorList {
 public:
  explicit VectorList(std::vector<const zel_target *> list) : list_(std::move(list)) {
    list_.push_back(nullptr);
    saved_ = zel_target_vector;
    saved_default_ = zel_default_vector[0];
    zel_target_vector = list_.data();
  }
  ~VectorList() {
    zel_target_vector = saved_;
    zel_default_vector[0] = saved_default_;
  }

 private:
  std::vector<const zel_target *> list_;
  const zel_target *const *saved_;
  const zel_target *saved_default_;
};

}  // namespace zel_test

#endif
