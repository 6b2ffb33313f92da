// A fresh directory for one test, removed with everything in it afterwards,
// and a guard that puts an environment variable back as it was.
#ifndef TESTS_LIBQUILL_SCRATCH_DIR_H
#define TESTS_LIBQUILL_SCRATCH_DIR_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quill-test-XXXXXX").string();
    if (mkdtemp(pattern.data()))
      path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

  // Writes `contents` to the named file and returns its path.
  std::string write(const std::string &name, const std::string &contents) const {
    const std::string full = file(name);
    std::ofstream(full, std::ios::binary) << contents;
    return full;
  }

 private:
  std::string path_;
};

class EnvGuard {
 public:
  explicit EnvGuard(const char *name) : name_(name) {
    if (const char *value = std::getenv(name))
      saved_ = value;
  }
  ~EnvGuard() {
    if (saved_)
      setenv(name_.c_str(), saved_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;

  void set(const std::string &value) const { setenv(name_.c_str(), value.c_str(), 1); }
  void unset() const { unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

#endif
