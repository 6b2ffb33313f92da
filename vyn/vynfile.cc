// Search directories and script files.
#include "vynfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "quill/alloc.h"
#include "quill/paths.h"
#include "vyn.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "zel-arch.h"
#include "zel-error.h"

search_dirs *search_head;
zel_architecture vynfile_output_architecture = zel_arch_unknown;
unsigned long vynfile_output_machine;
const char *vynfile_output_machine_name = "";

namespace {
search_dirs **search_tail_ptr = &search_head;

std::FILE *try_open(const char *path, bool *sysrooted) {
  std::FILE *f = std::fopen(path, "r");
  if (verbose)
    info_msg(f != nullptr ? "opened script file %s\n" : "cannot find script file %s\n", path);
  *sysrooted = false;
  if (f != nullptr && vyn_canon_sysroot != nullptr && vyn_canon_sysroot_len > 0) {
    char *real = lrealpath(path);
    const std::size_t len = std::strlen(real);
    const std::size_t root = static_cast<std::size_t>(vyn_canon_sysroot_len);
    *sysrooted = len > root && real[root] == '/' &&
                 std::strncmp(real, vyn_canon_sysroot, root) == 0;
    std::free(real);
  }
  return f;
}

void open_command_file_1(const char *name, bool default_only) {
  bool sysrooted = false;
  std::FILE *f = default_only ? nullptr : try_open(name, &sysrooted);
  if (f == nullptr && name[0] != '/') {
    for (search_dirs *d = search_head; d != nullptr && f == nullptr && !default_only; d = d->next) {
      const std::string path = std::string(d->name) + "/" + name;
      f = try_open(path.c_str(), &sysrooted);
    }
  }
  if (f == nullptr) {
    zel_set_error(zel_error_system_call);
    einfo("%P%F: cannot open linker script file %s: %E\n", name);
  }
  lex_push_file(f, name, sysrooted);
  lineno = 1;
  previous_script_handle = saved_script_handle;
  saved_script_handle = f;
}
}  // namespace

void vynfile_add_library_path(const char *name, bool cmdline) {
  if (!cmdline && config.only_cmd_line_lib_dirs) return;
  search_dirs *d = static_cast<search_dirs *>(xmalloc(sizeof(search_dirs)));
  d->next = nullptr;
  d->cmdline = cmdline;
  d->sysrooted = name[0] == '=';
  if (name[0] == '=') {
    const std::string full = std::string(vyn_sysroot != nullptr ? vyn_sysroot : "") + (name + 1);
    d->name = xstrdup(full.c_str());
  } else {
    d->name = xstrdup(name);
  }
  *search_tail_ptr = d;
  search_tail_ptr = &d->next;
}

void vynfile_add_arch(const char *) {}

void vynfile_set_output_arch(const char *name, zel_architecture default_arch) {
  if (const zel_arch_info_type *arch = zel_scan_arch(name)) {
    vynfile_output_architecture = arch->arch;
    vynfile_output_machine = arch->mach;
    vynfile_output_machine_name = arch->printable_name;
  } else if (default_arch != zel_arch_unknown) {
    vynfile_output_architecture = default_arch;
  } else {
    einfo("%P%F: cannot represent machine `%s'\n", name);
  }
}

void vynfile_open_command_file(const char *name) { open_command_file_1(name, false); }
void vynfile_open_default_command_file(const char *name) { open_command_file_1(name, true); }
