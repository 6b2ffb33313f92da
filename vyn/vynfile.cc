// Search directories and script files.
#include "vynfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "quill/alloc.h"
#include "quill/inputs.h"
#include "quill/paths.h"
#include "vyn.h"
#include "vynemul.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmain.h"
#include "vynmisc.h"
#include "vynplugin.h"
#include "zel-arch.h"
#include "zel-archive.h"
#include "zel-error.h"

search_dirs *search_head;
zel_architecture vynfile_output_architecture = zel_arch_unknown;
unsigned long vynfile_output_machine;
const char *vynfile_output_machine_name = "";

namespace {
search_dirs **search_tail_ptr = &search_head;

struct search_arch {
  char *name;
  search_arch *next;
};
search_arch *search_arch_head;
search_arch **search_arch_tail_ptr = &search_arch_head;

std::FILE *try_open(const char *path, bool *sysrooted) {
  std::FILE *f = std::fopen(path, "r");
  if (verbose)
    info_msg(f != nullptr ? "opened script file %s\n" : "cannot find script file %s\n", path);
  if (f != nullptr) note_input_file(path);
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

// The directories that hold the "vynscripts" directory of the emulations'
// script files, found on first use.
std::vector<std::string> script_dirs;

// A directory of the installation as seen from where the running program
// lies; the directory itself when the program runs where it was installed.
std::string relocated(const char *bin_prefix, const char *dir) {
  char *const moved = make_relative_prefix(program_name, bin_prefix, dir);
  if (moved == nullptr) return dir;
  std::string out = moved;
  std::free(moved);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void find_script_dirs() {
  const std::string candidates[] = {
      relocated(VYN_BINDIR, VYN_SCRIPTDIR),
      relocated(VYN_TOOLBINDIR, VYN_SCRIPTDIR),
      relocated(VYN_BINDIR, VYN_BINDIR),  // the running program's own directory
  };
  for (const std::string &dir : candidates) {
    if (check_for_scripts_dir(dir.c_str())) {
      script_dirs.push_back(dir);
      return;
    }
  }
}

void open_command_file_1(const char *name, bool default_only) {
  bool sysrooted = false;
  std::FILE *f = default_only ? nullptr : try_open(name, &sysrooted);
  if (f == nullptr && name[0] != '/') {
    for (search_dirs *d = search_head; d != nullptr && f == nullptr && !default_only; d = d->next) {
      const std::string path = std::string(d->name) + "/" + name;
      f = try_open(path.c_str(), &sysrooted);
    }
    if (script_dirs.empty()) find_script_dirs();
    for (std::size_t i = 0; i < script_dirs.size() && f == nullptr; ++i) {
      const std::string path = script_dirs[i] + "/" + name;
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

void vynfile_add_arch(const char *in_name) {
  char *name = xstrdup(in_name);
  for (char *p = name; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  search_arch *a = static_cast<search_arch *>(xmalloc(sizeof(search_arch)));
  a->name = name;
  a->next = nullptr;
  *search_arch_tail_ptr = a;
  search_arch_tail_ptr = &a->next;
  vynfile_output_machine_name = in_name;
}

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

bool check_for_scripts_dir(const char *dir) {
  const std::string path = std::string(dir) + "/vynscripts";
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void vynfile_open_command_file(const char *name) { open_command_file_1(name, false); }
void vynfile_open_default_command_file(const char *name) { open_command_file_1(name, true); }

namespace {
// A library candidate that is no object may be a linker script; one whose
// OUTPUT_FORMAT names another format than the output's is not the library
// wanted.  Only the tokens are read here: the script is parsed later, when
// the file is loaded.
bool script_names_other_format(const char *path) {
  bool sysrooted = false;
  std::FILE *const f = try_open(path, &sysrooted);
  if (f == nullptr) return false;
  vynlex_assumed_script = true;
  parser_input = input_selected;
  lex_push_file(f, path, sysrooted);
  vynlex_both();
  bool skip = false;
  // OUTPUT_FORMAT ( NAME [ , NAME , NAME ] ): `step` counts the tokens of the
  // form seen so far, `names` its names.
  int step = 0;
  const char *names[3] = {nullptr, nullptr, nullptr};
  for (int token = yylex(); token != 0 && token != vyntok::END; token = yylex()) {
    if (token == vyntok::OUTPUT_FORMAT) {
      step = 1;
      continue;
    }
    const bool expected = (step == 1 && token == '(') ||
                          ((step == 2 || step == 4 || step == 6) && token == vyntok::NAME) ||
                          ((step == 3 || step == 5) && token == ',') ||
                          ((step == 3 || step == 7) && token == ')');
    if (!expected) {
      step = 0;
      continue;
    }
    if (token == vyntok::NAME) names[step / 2 - 1] = yylval.name;
    if (token != ')') {
      ++step;
      continue;
    }
    const char *format = names[0];
    if (step == 7) {
      if (command_line.endian == ENDIAN_BIG) format = names[1];
      if (command_line.endian == ENDIAN_LITTLE) format = names[2];
    }
    if (std::strcmp(format, lang_get_output_target()) != 0) skip = true;
    step = 0;
  }
  vynlex_popstate();
  vynlex_assumed_script = false;
  std::fclose(f);
  return skip;
}


// A candidate of a library search that is not the library wanted.
// The machine an LTO bitcode file was compiled for, by the first word of
// the target triple that its string table holds as plain bytes; "" when
// none is found.  The plug-in compares no machines, and dies generating
// code for another one.
std::string bitcode_machine(zel *file) {
  unsigned char magic[4];
  static const unsigned char bitcode[4] = {'B', 'C', 0xc0, 0xde};
  static const unsigned char wrapper[4] = {0xde, 0xc0, 0x17, 0x0b};
  if (zel_seek(file, 0, SEEK_SET) != 0 || zel_bread(magic, 4, file) != 4 ||
      (std::memcmp(magic, bitcode, 4) != 0 && std::memcmp(magic, wrapper, 4) != 0))
    return "";
  struct stat st;
  const bool member = file->my_archive != nullptr;
  if ((member ? zel_stat_arch_elt(file, &st) : zel_stat(file, &st)) != 0 || st.st_size <= 0)
    return "";
  // The triple lies in the string table near the end; a bitcode file of
  // any size is looked at in full only up to a bound.
  const zel_size_type size = std::min<zel_size_type>(st.st_size, zel_size_type{64} << 20);
  std::string bytes(size, '\0');
  if (zel_seek(file, static_cast<file_ptr>(st.st_size - size), SEEK_SET) != 0 ||
      zel_bread(bytes.data(), size, file) != size)
    return "";
  static const char *const machines[] = {
      "x86_64", "i386", "i486", "i586", "i686", "aarch64", "aarch64_be", "arm", "armeb",
      "armv7", "armv7a", "armv6", "thumb", "thumbv7", "powerpc64le", "powerpc64", "powerpc",
      "powerpcle", "ppc64le", "ppc64", "ppc", "s390x", "mips64el", "mips64", "mipsel", "mips",
      "riscv64", "riscv32", "sparcv9", "sparc64", "sparcel", "sparc", "loongarch64", "wasm32",
      "wasm64", "hexagon", "m68k"};
  const std::string os = "-linux";
  for (std::size_t at = bytes.find(os); at != std::string::npos; at = bytes.find(os, at + 1)) {
    // "MACHINE-VENDOR-linux..." or "MACHINE-linux...".
    const std::size_t vendor = at == 0 ? std::string::npos : bytes.rfind('-', at - 1);
    for (const std::size_t end : {vendor, at}) {
      if (end == std::string::npos || at - end > 32) continue;
      for (const char *m : machines) {
        const std::size_t n = std::strlen(m);
        // The byte before the string is its table's, any value.
        if (end >= n && bytes.compare(end - n, n, m) == 0)
          return bytes.substr(end - n, n) +
                 (bytes.compare(at, 13, "-linux-gnux32") == 0 ? "/x32" : "");
      }
    }
  }
  return "";
}

// Whether a bitcode file's machine is another than the output's.
bool bitcode_for_another_machine(zel *file, const zel *output) {
  const std::string machine = bitcode_machine(file);
  if (machine.empty()) return false;
  // The output's format names its machine before any input sets it.
  const std::string format = output->xvec->name;
  if (format == "elf64-x86-64") return machine != "x86_64";
  if (format == "elf32-x86-64") return machine != "x86_64/x32";
  if (format == "elf32-i386" || format == "a.out-i386-linux")
    return machine != "i386" && machine != "i486" && machine != "i586" && machine != "i686";
  return false;
}

bool skip_incompatible(const char *attempt, lang_input_statement_type *entry) {
  if (command_line.warn_search_mismatch)
    einfo("%P: skipping incompatible %s when searching for %s\n", attempt, entry->local_sym_name);
  zel_close(entry->the_zel);
  entry->the_zel = nullptr;
  return false;
}
}  // namespace

bool vynfile_try_open_zel(const char *attempt, lang_input_statement_type *entry) {
  entry->the_zel = zel_openr(attempt, entry->target);
  if (verbose)
    info_msg(entry->the_zel != nullptr ? "attempt to open %s succeeded\n"
                                       : "attempt to open %s failed\n",
             attempt);
  if (entry->the_zel == nullptr) {
    if (zel_get_error() == zel_error_invalid_target)
      einfo("%F%P: invalid ZEL target `%s'\n", entry->target);
    return false;
  }
  note_input_file(attempt);
  entry->the_zel->flags |= ZEL_DECOMPRESS;
  entry->the_zel->is_linker_input = 1;
  if (entry->flags.lto_output) entry->the_zel->lto_output = 1;
  // A statement that names one file and links it dynamically is taken as
  // it is.
  if (entry->flags.search_dirs || !entry->flags.dynamic) {
    zel *check = entry->the_zel;
    if (zel_check_format(entry->the_zel, zel_archive)) {
      // An archive with no members (some system libraries are only the
      // eight-byte header) has nothing to check.
      check = zel_openr_next_archived_file(entry->the_zel, nullptr);
    }
    if (check == nullptr) {
    } else if (entry->flags.search_dirs && link_info.output_zel != nullptr &&
               link_info.lto_plugin_active &&
               bitcode_for_another_machine(check, link_info.output_zel)) {
      // Before the format check, which hands bitcode to the plug-in.
      return skip_incompatible(attempt, entry);
    } else if (zel_check_format(check, zel_object)) {
      if (!entry->flags.dynamic && (check->flags & DYNAMIC) != 0)
        einfo("%F%P: attempted static link of dynamic object `%s'\n", attempt);
      // A file that only the loaded plug-in reads has no architecture of
      // its own to compare: the plug-in's claim decides.
      const bool for_the_plugin =
          link_info.lto_plugin_active && check->plugin_format == zel_plugin_yes;
      if (entry->flags.search_dirs && link_info.output_zel != nullptr && !for_the_plugin &&
          zel_arch_get_compatible(check, link_info.output_zel,
                                  command_line.accept_unknown_input_arch) == nullptr)
        return skip_incompatible(attempt, entry);
    } else if (check == entry->the_zel && entry->flags.search_dirs &&
               zel_get_error() == zel_error_file_not_recognized &&
               !vynemul_unrecognized_file(entry) && script_names_other_format(attempt)) {
      return skip_incompatible(attempt, entry);
    }
  }
  if (link_info.lto_plugin_active && !plugin_no_more_claiming() &&
      zel_check_format(entry->the_zel, zel_object))
    plugin_maybe_claim(entry);
  return true;
}

bool vynfile_open_file_search(const char *arch, lang_input_statement_type *entry,
                              const char *lib, const char *suffix) {
  if (!entry->flags.maybe_archive) {
    if (entry->flags.sysrooted && entry->filename[0] == '/' && vyn_sysroot != nullptr &&
        *vyn_sysroot != '\0') {
      const std::string path = std::string(vyn_sysroot) + entry->filename;
      if (vynfile_try_open_zel(path.c_str(), entry)) {
        entry->filename = xstrdup(path.c_str());
        return true;
      }
    } else if (vynfile_try_open_zel(entry->filename, entry)) {
      return true;
    }
    if (entry->filename[0] == '/') return false;
  }
  for (search_dirs *d = search_head; d != nullptr; d = d->next) {
    if (entry->flags.dynamic && !zel_link_relocatable(&link_info) &&
        vynemul_open_dynamic_archive(arch, d, entry))
      return true;
    std::string candidate = std::string(d->name) + "/";
    if (entry->flags.maybe_archive && !entry->flags.full_name_provided)
      candidate += std::string(lib) + entry->filename + arch + suffix;
    else
      candidate += entry->filename;
    if (vynfile_try_open_zel(candidate.c_str(), entry)) {
      entry->filename = xstrdup(candidate.c_str());
      return true;
    }
  }
  return false;
}

void vynfile_open_file(lang_input_statement_type *entry) {
  if (entry->the_zel != nullptr) return;
  if (!entry->flags.search_dirs) {
    if (vynfile_try_open_zel(entry->filename, entry)) return;
    if (filename_cmp(entry->filename, entry->local_sym_name) != 0)
      einfo("%P: cannot find %s (%s): %E\n", entry->filename, entry->local_sym_name);
    else
      einfo("%P: cannot find %s: %E\n", entry->local_sym_name);
  } else {
    // The empty name first, then each -A architecture.
    for (search_arch *arch = search_arch_head; arch != nullptr; arch = arch->next) {
      if (vynfile_open_file_search(arch->name, entry, "lib", ".a") ||
          vynemul_find_potential_libraries(const_cast<char *>(entry->filename), entry) != 0) {
        entry->flags.search_dirs = 0;
        return;
      }
    }
    if (entry->flags.sysrooted && vyn_sysroot != nullptr && *vyn_sysroot != '\0' &&
        entry->local_sym_name[0] == '/')
      einfo("%P: cannot find %s inside %s\n", entry->local_sym_name, vyn_sysroot);
    else
      einfo("%P: cannot find %s\n", entry->local_sym_name);
  }
  entry->flags.missing_file = 1;
  input_flags.missing_file = 1;
}
