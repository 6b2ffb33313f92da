// Writing the output: the temporary beside the target, the checks that the
// output is none of the inputs, and the move into place on success.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynlang.h"
#include "vynmain.h"
#include "vynmisc.h"
#include "zel-error.h"

namespace {

struct pending_file {
  std::string target;     // the name asked for
  std::string temporary;  // where it is written until the link succeeds
  bool open = false;
};
pending_file output_file;
pending_file map_file;

// Whether the two names are the same file (device and inode).
bool same_file(const char *a, const struct stat &b) {
  struct stat sa;
  return stat(a, &sa) == 0 && sa.st_dev == b.st_dev && sa.st_ino == b.st_ino;
}

// Refuses a name that is one of the inputs, seen through any symbolic link.
void check_not_input(const char *name, const char *what) {
  struct stat target;
  if (stat(name, &target) != 0) return;
  for (lang_statement_union_type *f = input_file_chain.head; f != nullptr;
       f = f->input_statement.next_real_file) {
    const lang_input_statement_type &in = f->input_statement;
    if (!in.flags.real || in.filename == nullptr) continue;
    const char *path = in.the_zel != nullptr ? zel_get_filename(in.the_zel) : in.filename;
    if (same_file(path, target)) einfo("%P%F: %s %s is also an input file\n", what, name);
  }
}

// A new file in the target's directory, created with no access for others
// until it is complete.
std::string make_temporary(const std::string &target) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string templ = dir + "/." + base + ".vyn-XXXXXX";
  std::string buf = templ;
  const int fd = mkstemp(buf.data());
  if (fd < 0) return std::string();
  close(fd);
  return buf;
}

bool move_into_place(pending_file &f, mode_t mode) {
  if (!f.open) return true;
  f.open = false;
  if (chmod(f.temporary.c_str(), mode) != 0 || rename(f.temporary.c_str(), f.target.c_str()) != 0) {
    const int saved = errno;
    unlink(f.temporary.c_str());
    errno = saved;
    zel_set_error(zel_error_system_call);
    return false;
  }
  return true;
}

mode_t fresh_mode(bool executable) {
  const mode_t mask = umask(0);
  umask(mask);
  return (executable ? 0777 : 0666) & ~mask;
}

}  // namespace

const char *vyn_begin_output(const char *name) {
  check_not_input(name, "output file");
  output_file.target = name;
  output_file.temporary = make_temporary(output_file.target);
  if (output_file.temporary.empty()) {
    zel_set_error(zel_error_system_call);
    einfo("%P%F: cannot open output file %s: %E\n", name);
  }
  output_file.open = true;
  delete_output_file_on_failure = true;
  return output_file.temporary.c_str();
}

bool vyn_finish_output() {
  if (link_info.output_zel != nullptr && !zel_close(link_info.output_zel)) return false;
  link_info.output_zel = nullptr;
  if (!vyn_finish_map_file()) return false;
  return move_into_place(output_file, fresh_mode(!zel_link_relocatable(&link_info)));
}

void vyn_remove_unfinished_output() {
  if (output_file.open) unlink(output_file.temporary.c_str());
  if (map_file.open) unlink(map_file.temporary.c_str());
  output_file.open = map_file.open = false;
  // Once this link has begun its output, an earlier output of the name
  // would look like the result of this link.
  if (delete_output_file_on_failure && output_filename != nullptr)
    unlink_if_ordinary(output_filename);
}

std::FILE *vyn_open_map_file(const char *name) {
  check_not_input(name, "map file");
  map_file.target = name;
  map_file.temporary = make_temporary(map_file.target);
  if (map_file.temporary.empty()) return nullptr;
  std::FILE *f = std::fopen(map_file.temporary.c_str(), "w");
  if (f == nullptr) {
    unlink(map_file.temporary.c_str());
    return nullptr;
  }
  map_file.open = true;
  return f;
}

bool vyn_finish_map_file() {
  if (!map_file.open) return true;
  if (config.map_file != nullptr && config.map_file != stdout) {
    const bool ok = std::fclose(config.map_file) == 0;
    config.map_file = nullptr;
    if (!ok) {
      zel_set_error(zel_error_system_call);
      return false;
    }
  }
  return move_into_place(map_file, fresh_mode(false));
}

void vynwrite() {}
void lang_map() {}
void lang_print_memory_usage() {}
