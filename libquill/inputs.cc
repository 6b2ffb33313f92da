// The files a program reads, recorded so that no output replaces one.
#include "quill/inputs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Readers may run on several threads; the record is short and read rarely.
std::mutex guard;
std::vector<std::pair<dev_t, ino_t>> read_files;

// The folder and last name that `path` leads to once its links are
// followed, for a name where no file is yet.
bool folder_and_name(const char *path, struct stat *folder, std::string *name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  *name = slash == std::string::npos ? p : p.substr(slash + 1);
  return stat(dir.c_str(), folder) == 0;
}

}  // namespace

void note_input_status(const struct stat *status) {
  const std::lock_guard<std::mutex> lock(guard);
  for (const auto &file : read_files)
    if (file.first == status->st_dev && file.second == status->st_ino) return;
  read_files.emplace_back(status->st_dev, status->st_ino);
}

void note_input_file(const char *path) {
  struct stat st;
  if (stat(path, &st) == 0) note_input_status(&st);
}

bool is_input_file(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  const std::lock_guard<std::mutex> lock(guard);
  for (const auto &file : read_files)
    if (file.first == st.st_dev && file.second == st.st_ino) return true;
  return false;
}

bool same_destination(const char *a, const char *b) {
  struct stat sa;
  struct stat sb;
  const bool has_a = stat(a, &sa) == 0;
  const bool has_b = stat(b, &sb) == 0;
  if (has_a || has_b) return has_a && has_b && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // Neither is there yet: a dangling link is no destination of its own.
  struct stat la;
  struct stat lb;
  if (lstat(a, &la) == 0 || lstat(b, &lb) == 0) return false;
  std::string name_a;
  std::string name_b;
  return folder_and_name(a, &sa, &name_a) && folder_and_name(b, &sb, &name_b) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && name_a == name_b;
}
