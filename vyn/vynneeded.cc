// Shared libraries in an ELF link: `-l` names tried as "lib" NAME ".so"
// first, the link classes of libraries named under --as-needed, and the
// libraries that linked shared libraries need, searched for as the
// dynamic loader would: -rpath-link, -rpath, the libraries' run paths,
// the loader configuration, then the default library directories.
#include "vynneeded.h"

#include <glob.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "elf-zel-link.h"
#include "elf-zel.h"
#include "quill/alloc.h"
#include "quill/inputs.h"
#include "quill/paths.h"
#include "vyn.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynmisc.h"

namespace {

// The system's loader configuration, inside the sysroot.
constexpr const char LD_SO_CONF[] = "/etc/ld.so.conf";
// Nested "include" lines deeper than this are a loop or a mistake.
constexpr int LD_SO_CONF_MAX_DEPTH = 16;

const char *base_name(const char *path) {
  const char *const slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

struct needed_lookup {
  zel *by;
  const char *name;
};

// Per-lookup state shared with the callbacks of lang_for_each_input_file.
needed_lookup global_needed;
lang_input_statement_type *global_found;
struct stat global_stat;
zel_link_needed_list *global_vercheck_needed;
bool global_vercheck_failed;

bool is_shared(const zel *f) { return f != nullptr && (f->flags & DYNAMIC) != 0; }

const char *soname_of(zel *f) {
  const char *const s = zel_elf_get_dt_soname(f);
  return s != nullptr ? s : base_name(zel_get_filename(f));
}

void vercheck(lang_input_statement_type *s) {
  if (global_vercheck_failed || !is_shared(s->the_zel) ||
      zel_get_flavour(s->the_zel) != zel_target_elf_flavour)
    return;
  const char *const soname = soname_of(s->the_zel);
  for (zel_link_needed_list *l = global_vercheck_needed; l != nullptr; l = l->next) {
    if (filename_cmp(soname, l->name) == 0 || std::strchr(l->name, '/') != nullptr) continue;
    const char *const so = std::strstr(l->name, ".so.");
    if (so == nullptr) continue;
    if (filename_ncmp(soname, l->name, static_cast<std::size_t>(so - l->name) + 4) == 0) {
      global_vercheck_failed = true;
      return;
    }
  }
}

void stat_needed(lang_input_statement_type *s) {
  if (global_found != nullptr || s->the_zel == nullptr) return;
  if ((zel_elf_get_dyn_lib_class(s->the_zel) & DYN_AS_NEEDED) != 0) return;
  struct stat st;
  if (zel_stat(s->the_zel, &st) != 0) {
    einfo("%P:%B: zel_stat failed: %E\n", s->the_zel);
    return;
  }
  if (st.st_dev == global_stat.st_dev && st.st_ino == global_stat.st_ino && st.st_ino != 0) {
    global_found = s;
    return;
  }
  const char *const name = global_needed.name;
  const char *const so = std::strstr(name, ".so.");
  if (std::strchr(name, '/') != nullptr || so == nullptr) return;
  const char *const soname = soname_of(s->the_zel);
  if (filename_ncmp(soname, name, static_cast<std::size_t>(so - name) + 4) == 0)
    einfo("%P: warning: %s, needed by %B, may conflict with %s\n", name, global_needed.by,
          soname);
}

void check_needed(lang_input_statement_type *s) {
  if (global_found != nullptr &&
      (zel_elf_get_dyn_lib_class(global_found->the_zel) & DYN_AS_NEEDED) == 0)
    return;
  if (s->filename == nullptr || s->the_zel == nullptr) return;
  if (global_found != nullptr && (zel_elf_get_dyn_lib_class(s->the_zel) & DYN_AS_NEEDED) != 0)
    return;
  const char *const name = global_needed.name;
  if (filename_cmp(s->filename, name) == 0 ||
      (s->flags.search_dirs && filename_cmp(base_name(s->filename), name) == 0) ||
      (zel_elf_get_dt_soname(s->the_zel) != nullptr &&
       std::strcmp(zel_elf_get_dt_soname(s->the_zel), name) == 0))
    global_found = s;
}

bool try_needed(const needed_lookup &needed, bool force) {
  zel *const f = zel_openr(needed.name, link_info.output_zel->xvec->name);
  if (f == nullptr) return false;
  f->flags |= ZEL_DECOMPRESS;
  if (!zel_check_format(f, zel_object) || !is_shared(f) ||
      f->xvec != link_info.output_zel->xvec) {
    zel_close(f);
    return false;
  }
  if (!force) {
    zel_link_needed_list *list = nullptr;
    if (!zel_elf_get_zel_needed_list(f, &list))
      einfo("%F%P:%B: zel_elf_get_zel_needed_list failed: %E\n", f);
    if (list != nullptr) {
      global_vercheck_needed = list;
      global_vercheck_failed = false;
      lang_for_each_input_file(vercheck);
      if (global_vercheck_failed) {
        zel_close(f);
        return false;
      }
      bool needs_libc = false;
      for (zel_link_needed_list *l = list; l != nullptr; l = l->next)
        needs_libc |= std::strncmp(l->name, "libc.so", 7) == 0;
      if (!needs_libc) {
        zel_close(f);
        return false;
      }
    }
  }
  if (zel_stat(f, &global_stat) != 0) einfo("%F%P:%B: zel_stat failed: %E\n", f);
  const char *const soname = base_name(zel_get_filename(f));
  if (verbose) info_msg("found %s at %s\n", soname, needed.name);
  global_found = nullptr;
  lang_for_each_input_file(stat_needed);
  if (global_found != nullptr) {
    zel_close(f);
    return true;
  }
  // Its symbols take part in the link: no output may replace it.
  note_input_status(&global_stat);
  zel_elf_set_dt_needed_name(f, soname);
  int lib_class = DYN_DT_NEEDED;
  if (needed.by != nullptr && (zel_elf_get_dyn_lib_class(needed.by) & DYN_NO_ADD_NEEDED) != 0)
    lib_class |= DYN_NO_NEEDED | DYN_NO_ADD_NEEDED;
  zel_elf_set_dyn_lib_class(f, lib_class);
  if (!f->xvec->_zel_link_add_symbols(f, &link_info))
    einfo("%F%B: error adding symbols: %E\n", f);
  return true;
}

bool search_needed(const char *path, const needed_lookup &n, bool force) {
  // An absolute name of a library inside the sysroot is inside it too.
  if (n.name[0] == '/') {
    const std::string full = std::string(vyn_sysroot) + n.name;
    return try_needed({n.by, full.c_str()}, force);
  }
  if (path == nullptr || *path == '\0') return false;
  const char sep = config.rpath_separator;
  for (const char *p = path;;) {
    const char *const end = std::strchr(p, sep);
    const std::string dir(p, end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p));
    const std::string candidate = dir.empty() ? std::string(n.name) : dir + "/" + n.name;
    if (try_needed({n.by, candidate.c_str()}, force)) return true;
    if (end == nullptr) return false;
    p = end + 1;
  }
}

// The sysroot in front of every absolute element of a path list; a
// relative element glued to the sysroot's name would name neither.
std::string add_sysroot(const char *path) {
  std::string out;
  for (const char *p = path;; ++p) {
    if (*p == '/' && (p == path || p[-1] == config.rpath_separator)) out += vyn_sysroot;
    if (*p == '\0') return out;
    out += *p;
  }
}

struct ld_so_conf {
  std::string path;
  bool any = false;
  std::set<std::string> visited;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

bool parse_ld_so_conf_file(ld_so_conf *info, const std::string &filename, int depth);

void parse_include(ld_so_conf *info, const std::string &filename, const char *p, int depth) {
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') ++p;
    const char *const start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    if (p == start) break;
    std::string pattern(start, p);
    if (pattern[0] != '/') {
      const std::size_t slash = filename.rfind('/');
      if (slash != std::string::npos) pattern = filename.substr(0, slash + 1) + pattern;
    } else {
      // An absolute pattern stays inside the sysroot, as the file does.
      pattern = std::string(vyn_sysroot) + pattern;
    }
    glob_t g{};
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
      for (std::size_t i = 0; i < g.gl_pathc; ++i) parse_ld_so_conf_file(info, g.gl_pathv[i], depth + 1);
    globfree(&g);
  }
}

// False only when the file cannot be opened. A file already read (an
// include loop) and nesting past the cap are passed over.
bool parse_ld_so_conf_file(ld_so_conf *info, const std::string &filename, int depth) {
  if (depth > LD_SO_CONF_MAX_DEPTH) return true;
  char *const real = realpath(filename.c_str(), nullptr);
  const std::string key = real != nullptr ? real : filename;
  std::free(real);
  if (!info->visited.insert(key).second) return true;
  FILE *const f = std::fopen(filename.c_str(), "r");
  if (f == nullptr) return false;
  char *line = nullptr;
  std::size_t cap = 0;
  while (getline(&line, &cap, f) != -1) {
    char *const nl = std::strchr(line, '\n');
    if (nl != nullptr) *nl = '\0';
    if (char *const hash = std::strchr(line, '#'); hash != nullptr) *hash = '\0';
    char *p = line;
    while (is_blank(*p)) ++p;
    if (*p == '\0') continue;
    if (std::strncmp(p, "include", 7) == 0 && (p[7] == ' ' || p[7] == '\t')) {
      parse_include(info, filename, p + 8, depth);
      continue;
    }
    char *dir = p;
    while (*p != '\0' && *p != '=' && !is_blank(*p)) ++p;
    while (p > dir && p[-1] == '/') --p;
    // An empty or all-slash line would add an element that the search
    // reads as the current directory.
    if (p == dir) continue;
    if (info->any) info->path += config.rpath_separator;
    info->path.append(dir, p);
    info->any = true;
  }
  std::free(line);
  std::fclose(f);
  return true;
}

bool ld_so_conf_initialized;
std::string ld_so_conf_path;
bool ld_so_conf_any;

bool check_ld_so_conf(const needed_lookup &n, bool force) {
  if (!ld_so_conf_initialized) {
    ld_so_conf info;
    parse_ld_so_conf_file(&info, std::string(vyn_sysroot) + LD_SO_CONF, 0);
    if (info.any) {
      ld_so_conf_path = add_sysroot(info.path.c_str());
      ld_so_conf_any = true;
    }
    ld_so_conf_initialized = true;
  }
  return ld_so_conf_any && search_needed(ld_so_conf_path.c_str(), n, force);
}

bool find_needed(const needed_lookup &n, bool force) {
  if (search_needed(command_line.rpath_link, n, force)) return true;
  if (command_line.rpath != nullptr &&
      search_needed(add_sysroot(command_line.rpath).c_str(), n, force))
    return true;
  for (zel_link_needed_list *rp = zel_elf_get_runpath_list(link_info.output_zel, &link_info);
       rp != nullptr; rp = rp->next) {
    if (rp->by != n.by) continue;
    // Run paths of a library inside the sysroot name places inside it.
    const std::string path = rp->name[0] == '/' ? add_sysroot(rp->name) : std::string(rp->name);
    if (search_needed(path.c_str(), n, force)) return true;
  }
  if (check_ld_so_conf(n, force)) return true;
  for (search_dirs *d = search_head; d != nullptr; d = d->next) {
    if (d->cmdline) continue;
    const std::string candidate = std::string(d->name) + "/" + n.name;
    if (try_needed({n.by, candidate.c_str()}, force)) return true;
  }
  return false;
}

}  // namespace

bool vynelf_open_dynamic_archive(const char *arch, search_dirs *search,
                                 lang_input_statement_type *entry) {
  if (!entry->flags.maybe_archive) return false;
  const std::string path = entry->flags.full_name_provided
                               ? std::string(search->name) + "/" + entry->filename
                               : std::string(search->name) + "/lib" + entry->filename + arch + ".so";
  char *const copy = xstrdup(path.c_str());
  if (!vynfile_try_open_zel(copy, entry)) {
    std::free(copy);
    return false;
  }
  const char *const name = entry->filename;
  entry->filename = copy;
  if (entry->the_zel->format != zel_object || !is_shared(entry->the_zel)) return true;
  if (!entry->flags.maybe_archive || !entry->flags.search_dirs)
    einfo("%P%F: internal error %s %d\n", __FILE__, __LINE__);
  zel_elf_set_dt_needed_name(entry->the_zel,
                             entry->flags.full_name_provided ? name : base_name(copy));
  return true;
}

bool vynelf_load_symbols(lang_input_statement_type *entry) {
  int lib_class = 0;
  if (entry->flags.add_DT_NEEDED_for_regular) lib_class |= DYN_AS_NEEDED;
  if (!entry->flags.add_DT_NEEDED_for_dynamic) lib_class |= DYN_NO_ADD_NEEDED;
  if (entry->flags.just_syms && is_shared(entry->the_zel))
    einfo("%P%F: --just-symbols may not be used on DSO: %B\n", entry->the_zel);
  if (lib_class != 0 && is_shared(entry->the_zel))
    zel_elf_set_dyn_lib_class(entry->the_zel, lib_class);
  return false;
}

void vynelf_load_needed() {
  for (zel_link_needed_list *l = zel_elf_get_needed_list(link_info.output_zel, &link_info);
       l != nullptr; l = l->next) {
    if (l->by != nullptr) {
      const int by_class = zel_elf_get_dyn_lib_class(l->by);
      if ((by_class & DYN_AS_NEEDED) != 0) continue;
      if (link_info.unresolved_syms_in_shared_libs == RM_IGNORE &&
          (by_class & DYN_NO_ADD_NEEDED) != 0)
        continue;
    }
    bool seen = false;
    for (zel_link_needed_list *e = zel_elf_get_needed_list(link_info.output_zel, &link_info);
         e != l; e = e->next)
      if (std::strcmp(e->name, l->name) == 0 &&
          (e->by == nullptr || (zel_elf_get_dyn_lib_class(e->by) & DYN_AS_NEEDED) == 0)) {
        seen = true;
        break;
      }
    if (seen) continue;

    global_needed = {l->by, l->name};
    global_found = nullptr;
    lang_for_each_input_file(check_needed);
    lang_input_statement_type *const found = global_found;
    if (found != nullptr && (zel_elf_get_dyn_lib_class(found->the_zel) & DYN_AS_NEEDED) == 0)
      continue;
    if (verbose) info_msg("%s needed by %B\n", l->name, l->by);
    if (found != nullptr && try_needed({l->by, found->filename}, true)) continue;
    const needed_lookup n{l->by, l->name};
    if (find_needed(n, false) || find_needed(n, true)) continue;
    einfo("%P: warning: %s, needed by %B, not found (try using -rpath or -rpath-link)\n", l->name,
          l->by);
  }
}

std::string vynelf_without_empty_elements(const char *path) {
  std::string out;
  const char sep = config.rpath_separator;
  for (const char *p = path; *p != '\0';) {
    const char *end = std::strchr(p, sep);
    if (end == nullptr) end = p + std::strlen(p);
    if (end != p) {
      if (!out.empty()) out += sep;
      out.append(p, end);
    }
    p = *end == '\0' ? end : end + 1;
  }
  return out;
}
