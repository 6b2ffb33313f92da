// Command-line processing: the option registries, the value parsers, the
// special option routines, option finalisation, the input arguments, and the
// help and usage texts.
#include "mandrel/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <unordered_map>

#include "demangle.h"
#include "mandrel/errors.h"
#include "mandrel/mandrel.h"
#include "mandrel/plugin.h"
#include "mandrel/target-select.h"
#include "quill/inputs.h"
#include "quill/paths.h"

namespace mandrel {

// The system root that applies when --sysroot is absent or empty: none on
// this host, whose libraries live under "/".
static const char default_sysroot[] = "";
static const char report_bugs_to[] = "<https://morvane.invalid/bugs>";

namespace options {

bool ready_to_register = false;

static std::vector<One_option *> registered_options;
static std::unordered_map<std::string, One_option *> *long_options = nullptr;
static One_option *short_options[128];

// The descriptor that "-z" selects; not registered, so --help omits it.
static One_option dash_z("", DASH_Z, 'z', "", nullptr, "Z-OPTION", false, nullptr);

One_option::One_option(const char *long_name, Dashes dash_style, char short_name,
                       const char *default_text, const char *help, const char *help_arg,
                       bool optional, Struct_var *r)
    : longname(long_name), dashes(dash_style), shortname(short_name),
      default_value(default_text ? default_text : ""), helpstring(help), helparg(help_arg),
      optional_arg(optional), reader(r) {
  for (char &c : longname)
    if (c == '_') c = '-';
  if (helpstring != nullptr) register_option();
}

void One_option::register_option() {
  if (!ready_to_register) return;
  registered_options.push_back(this);
  if (long_options == nullptr) long_options = new std::unordered_map<std::string, One_option *>;
  if (!longname.empty()) (*long_options)[longname] = this;
  const int c = static_cast<unsigned char>(shortname);
  if (c >= 128) mandrel_unreachable();
  if (c != 0) {
    mandrel_assert(short_options[c] == nullptr);
    short_options[c] = this;
  }
}

void One_option::print() const {
  int len = std::printf("  ");
  if (shortname != 0) {
    len += std::printf("-%c", shortname);
    if (helparg != nullptr) {
      // -z options never have a short letter with an argument name.
      mandrel_assert(dashes != DASH_Z);
      len += std::printf(" %s", helparg);
    }
  }
  if (!longname.empty() && !(longname.size() == 1 && longname[0] == shortname)) {
    if (shortname != 0) len += std::printf(", ");
    switch (dashes) {
      case ONE_DASH:
      case EXACTLY_ONE_DASH: len += std::printf("-"); break;
      case TWO_DASHES:
      case EXACTLY_TWO_DASHES: len += std::printf("--"); break;
      case DASH_Z: len += std::printf("-z "); break;
      default: mandrel_unreachable();
    }
    len += std::printf("%s", longname.c_str());
    if (helparg != nullptr) {
      if (dashes == DASH_Z)
        len += std::printf("=%s", helparg);
      else
        len += std::printf(" %s", helparg);
    }
  }
  if (len >= 30) {
    std::printf("\n");
    len = 0;
  }
  for (; len < 30; ++len) std::printf(" ");
  std::printf("%s\n", helpstring);
}

void help() {
  std::printf("Usage: %s [options] file...\nOptions:\n", program_name);
  for (const One_option *opt : registered_options) opt->print();
  std::vector<const char *> names;
  supported_target_names(&names);
  std::printf("%s: supported targets:", program_name);
  for (const char *name : names) std::printf(" %s", name);
  std::printf("\n");
  names.clear();
  supported_emulation_names(&names);
  std::printf("%s: supported emulations:", program_name);
  for (const char *name : names) std::printf(" %s", name);
  std::printf("\n");
  std::printf("Report bugs to %s\n", report_bugs_to);
}

std::string negative_name(const char *long_name, Dashes d) {
  return std::string(d == DASH_Z ? "no" : "no-") + long_name;
}

void parse_bool(const char *, const char *, bool *retval) { *retval = true; }

// The whole text as an integer with the base taken from its prefix; false
// for trailing text, an empty text or a value outside the range.
static bool parse_long_long(const char *arg, long long *value) {
  if (arg == nullptr || *arg == '\0') return false;
  char *end;
  errno = 0;
  *value = std::strtoll(arg, &end, 0);
  return *end == '\0' && errno == 0;
}

[[noreturn]] static void invalid_integer(const char *option_name, const char *arg) {
  mandrel_fatal("%s: invalid option value (expected an integer): %s", option_name, arg);
}

void parse_uint(const char *option_name, const char *arg, int *retval) {
  long long value;
  // A value outside int is as invalid as one with trailing text.
  if (!parse_long_long(arg, &value) || value < 0 || value > INT_MAX)
    invalid_integer(option_name, arg);
  *retval = static_cast<int>(value);
}

void parse_int(const char *option_name, const char *arg, int *retval) {
  long long value;
  if (!parse_long_long(arg, &value) || value < INT_MIN || value > INT_MAX)
    invalid_integer(option_name, arg);
  *retval = static_cast<int>(value);
}

void parse_uint64(const char *option_name, const char *arg, uint64_t *retval) {
  if (arg == nullptr || *arg == '\0') invalid_integer(option_name, arg ? arg : "");
  char *end;
  errno = 0;
  const unsigned long long value = std::strtoull(arg, &end, 0);
  if (*end != '\0' || errno != 0) invalid_integer(option_name, arg);
  *retval = value;
}

void parse_double(const char *option_name, const char *arg, double *retval) {
  char *end;
  *retval = std::strtod(arg, &end);
  if (*arg == '\0' || *end != '\0')
    mandrel_fatal("%s: invalid option value (expected a floating point number): %s",
                  option_name, arg);
}

void parse_percent(const char *option_name, const char *arg, double *retval) {
  parse_double(option_name, arg, retval);
  *retval /= 100.0;
}

void parse_string(const char *option_name, const char *arg, const char **retval) {
  if (arg == nullptr || *arg == '\0') mandrel_fatal("%s: must take a non-empty argument", option_name);
  *retval = arg;
}

void parse_optional_string(const char *, const char *arg, const char **retval) { *retval = arg; }

void parse_dirlist(const char *, const char *arg, Dir_list *retval) {
  retval->push_back(Search_directory(arg, false));
}

void parse_set(const char *, const char *arg, String_set *retval) { retval->insert(arg); }

void parse_choices(const char *option_name, const char *arg, const char **retval,
                   const char *const *choices, int num_choices) {
  for (int i = 0; i < num_choices; ++i) {
    if (std::strcmp(choices[i], arg) == 0) {
      *retval = arg;
      return;
    }
  }
  std::string list;
  for (int i = 0; i < num_choices; ++i) {
    if (i > 0) list += ", ";
    list += choices[i];
  }
  mandrel_fatal("%s: must take one of the following arguments: %s", option_name, list.c_str());
}

void Struct_special::parse_to_value(const char *option_name, const char *arg,
                                    Command_line *cmdline, General_options *options) {
  (options->*parse)(option_name, arg, cmdline);
}

}  // namespace options

// The options of a fresh argument; built when the process starts, so its
// options register nothing.
const General_options Position_dependent_options::default_options_;

void Position_dependent_options::copy_from_options(const General_options &options) {
  as_needed_ = options.as_needed();
  Bdynamic_ = options.Bdynamic();
  format_enum_ = General_options::string_to_object_format(options.format());
  whole_archive_ = options.whole_archive();
  incremental_disposition_ = options.incremental_disposition();
}

General_options::General_options() { options::ready_to_register = false; }

General_options::~General_options() = default;

General_options::Object_format General_options::string_to_object_format(const char *format_string) {
  if (std::strncmp(format_string, "elf", 3) == 0 || std::strcmp(format_string, "default") == 0)
    return OBJECT_FORMAT_ELF;
  if (std::strcmp(format_string, "binary") == 0) return OBJECT_FORMAT_BINARY;
  mandrel_error("format '%s' not supported; treating as elf (supported formats: elf, binary)",
                format_string);
  return OBJECT_FORMAT_ELF;
}

// The special option routines.

void General_options::parse_help(const char *, const char *, Command_line *) {
  options::help();
  std::exit(0);
}

void General_options::parse_version(const char *option_name, const char *, Command_line *) {
  const bool is_short = std::strncmp(option_name, "-v", 2) == 0;
  print_version(is_short);
  printed_version_ = true;
  if (!is_short) std::exit(0);
}

void General_options::parse_V(const char *, const char *, Command_line *) {
  print_version(true);
  printed_version_ = true;
  std::vector<const char *> names;
  supported_target_names(&names);
  std::printf("  Supported targets:\n");
  for (const char *name : names) std::printf("   %s\n", name);
  names.clear();
  supported_emulation_names(&names);
  std::printf("  Supported emulations:\n");
  for (const char *name : names) std::printf("   %s\n", name);
}

void General_options::parse_defsym(const char *, const char *arg, Command_line *cmdline) {
  // A definition that does not parse has been reported; the error count
  // ends the link.
  cmdline->script_options().define_symbol(arg);
}

void General_options::parse_script(const char *, const char *arg, Command_line *cmdline) {
  if (!read_commandline_script(arg, cmdline)) mandrel_fatal("unable to parse script file %s", arg);
}

void General_options::parse_version_script(const char *, const char *arg, Command_line *cmdline) {
  if (!read_version_script(arg, cmdline))
    mandrel_fatal("unable to parse version script file %s", arg);
}

void General_options::parse_dynamic_list(const char *, const char *arg, Command_line *cmdline) {
  if (!read_dynamic_list(arg, cmdline, &dynamic_list_))
    mandrel_fatal("unable to parse dynamic-list script file %s", arg);
  have_dynamic_list_ = true;
}

void General_options::parse_discard_all(const char *, const char *, Command_line *) {
  discard_locals_ = DISCARD_ALL;
}
void General_options::parse_discard_locals(const char *, const char *, Command_line *) {
  discard_locals_ = DISCARD_LOCALS;
}
void General_options::parse_discard_none(const char *, const char *, Command_line *) {
  discard_locals_ = DISCARD_NONE;
}

void General_options::parse_incremental(const char *, const char *, Command_line *) {
  incremental_mode_ = INCREMENTAL_AUTO;
}
void General_options::parse_no_incremental(const char *, const char *, Command_line *) {
  incremental_mode_ = INCREMENTAL_OFF;
}
void General_options::parse_incremental_full(const char *, const char *, Command_line *) {
  incremental_mode_ = INCREMENTAL_FULL;
}
void General_options::parse_incremental_update(const char *, const char *, Command_line *) {
  incremental_mode_ = INCREMENTAL_UPDATE;
}
void General_options::parse_incremental_changed(const char *, const char *, Command_line *) {
  incremental_disposition_ = INCREMENTAL_CHANGED;
  implicit_incremental_ = true;
}
void General_options::parse_incremental_unchanged(const char *, const char *, Command_line *) {
  incremental_disposition_ = INCREMENTAL_UNCHANGED;
  implicit_incremental_ = true;
}
void General_options::parse_incremental_unknown(const char *, const char *, Command_line *) {
  incremental_disposition_ = INCREMENTAL_CHECK;
  implicit_incremental_ = true;
}
void General_options::parse_incremental_startup_unchanged(const char *, const char *,
                                                          Command_line *) {
  incremental_startup_disposition_ = INCREMENTAL_UNCHANGED;
  implicit_incremental_ = true;
}

void General_options::parse_static(const char *, const char *, Command_line *) { static_ = true; }

void General_options::parse_fix_v4bx(const char *, const char *, Command_line *) {
  fix_v4bx_ = FIX_V4BX_REPLACE;
}
void General_options::parse_fix_v4bx_interworking(const char *, const char *, Command_line *) {
  fix_v4bx_ = FIX_V4BX_INTERWORKING;
}

void General_options::parse_EB(const char *, const char *, Command_line *) {
  endianness_ = ENDIANNESS_BIG;
}
void General_options::parse_EL(const char *, const char *, Command_line *) {
  endianness_ = ENDIANNESS_LITTLE;
}

void General_options::add_plugin(const char *filename) {
  if (plugins_ == nullptr) plugins_ = new Plugin_manager(*this);
  plugins_->add_plugin(filename);
}

void General_options::add_plugin_option(const char *opt) {
  if (plugins_ == nullptr) mandrel_fatal("--plugin-opt requires --plugin.");
  plugins_->add_plugin_option(opt);
}

void General_options::parse_plugin(const char *, const char *arg, Command_line *) {
  add_plugin(arg);
}
void General_options::parse_plugin_opt(const char *, const char *arg, Command_line *) {
  add_plugin_option(arg);
}

void General_options::parse_exclude_libs(const char *, const char *arg, Command_line *) {
  const char *p = arg;
  while (true) {
    const size_t len = std::strcspn(p, ",:");
    excluded_libs_.insert(std::string(p, len));
    if (p[len] == '\0') break;
    p += len + 1;
  }
}

void General_options::parse_library(const char *, const char *arg, Command_line *cmdline) {
  Input_file_argument::Input_file_type type = Input_file_argument::INPUT_FILE_TYPE_LIBRARY;
  const char *name = arg;
  if (arg[0] == ':') {
    type = Input_file_argument::INPUT_FILE_TYPE_SEARCHED_FILE;
    ++name;
  }
  Input_file_argument file(name, type, "", false, Position_dependent_options(*this));
  cmdline->inputs().add_file(file);
}

void General_options::parse_just_symbols(const char *, const char *arg, Command_line *cmdline) {
  Input_file_argument file(arg, Input_file_argument::INPUT_FILE_TYPE_FILE, "", true,
                           Position_dependent_options(*this));
  cmdline->inputs().add_file(file);
}

void General_options::parse_R(const char *option_name, const char *arg, Command_line *cmdline) {
  struct stat s;
  if (::stat(arg, &s) != 0 || S_ISDIR(s.st_mode))
    options::parse_dirlist(option_name, arg, &rpath_.value);
  else
    parse_just_symbols(option_name, arg, cmdline);
}

void General_options::parse_start_group(const char *, const char *, Command_line *cmdline) {
  cmdline->inputs().start_group();
}
void General_options::parse_end_group(const char *, const char *, Command_line *cmdline) {
  cmdline->inputs().end_group();
}
void General_options::parse_start_lib(const char *, const char *, Command_line *cmdline) {
  cmdline->inputs().start_lib(cmdline->position_dependent_options());
}
void General_options::parse_end_lib(const char *, const char *, Command_line *cmdline) {
  cmdline->inputs().end_lib();
}

void General_options::parse_section_start(const char *, const char *arg, Command_line *) {
  const char *eq = std::strchr(arg, '=');
  if (eq == nullptr) {
    mandrel_error("invalid argument to --section-start; must be SECTION=ADDRESS");
    return;
  }
  const std::string name(arg, eq - arg);
  const char *value = eq + 1;
  const char *digits = value;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
  if (*digits == '\0') {
    mandrel_error("--section-start address missing");
    return;
  }
  uint64_t addr = 0;
  int significant = 0;
  for (const char *p = digits; *p != '\0'; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else {
      mandrel_error("--section-start argument %s is not a valid hex number", value);
      return;
    }
    // More than 16 significant digits would wrap the address.
    if (addr != 0 || d != 0) ++significant;
    if (significant > 16) {
      mandrel_error("--section-start argument %s is not a valid hex number", value);
      return;
    }
    addr = (addr << 4) | static_cast<uint64_t>(d);
  }
  section_starts_[name] = addr;
}

bool General_options::section_start(const char *secname, uint64_t *paddr) const {
  auto p = section_starts_.find(secname);
  if (p == section_starts_.end()) return false;
  *paddr = p->second;
  return true;
}

bool General_options::is_listed_to_retain(const char *symbol_name) const {
  return symbols_to_retain_.count(symbol_name) > 0;
}

bool General_options::check_excluded_libs(const std::string &name) const {
  if (excluded_libs_.empty()) return false;
  if (excluded_libs_.count("ALL") > 0) return true;
  const std::string base = lbasename(name.c_str());
  if (excluded_libs_.count(base) > 0) return true;
  if (base.size() > 2 && base.compare(base.size() - 2, 2, ".a") == 0 &&
      excluded_libs_.count(base.substr(0, base.size() - 2)) > 0)
    return true;
  return false;
}

bool General_options::is_in_system_directory(const std::string &name) const {
  for (const Search_directory &dir : library_path()) {
    if (dir.is_in_sysroot() && name.compare(0, dir.name().size(), dir.name()) == 0) return true;
  }
  return false;
}

void Search_directory::add_sysroot(const char *sysroot, const char *canonical_sysroot) {
  mandrel_assert(*sysroot != '\0');
  if (put_in_sysroot_) {
    const size_t sysroot_len = std::strlen(sysroot);
    if (name_[0] != '/' && sysroot[sysroot_len - 1] != '/') name_.insert(0, "/");
    name_.insert(0, sysroot);
    is_in_sysroot_ = true;
    return;
  }
  char *canonical = lrealpath(name_.c_str());
  const size_t canonical_sysroot_len = std::strlen(canonical_sysroot);
  const size_t canonical_len = std::strlen(canonical);
  if (canonical_len > canonical_sysroot_len && canonical[canonical_sysroot_len] == '/') {
    canonical[canonical_sysroot_len] = '\0';
    if (filename_cmp(canonical, canonical_sysroot) == 0) is_in_sysroot_ = true;
  }
  std::free(canonical);
}

void General_options::add_sysroot() {
  const char *sysroot = this->sysroot();
  if (*sysroot == '\0') sysroot = default_sysroot;
  // Without a system root the directories are taken as they are.
  if (*sysroot == '\0') return;
  char *canonical = lrealpath(sysroot);
  for (Search_directory &dir : library_path_.value) dir.add_sysroot(sysroot, canonical);
  std::free(canonical);
}

void General_options::finalize() {
  // 1. Strip levels imply the lighter ones.
  if (rovaz_all()) set_rovaz_debug(true);
  if (rovaz_debug()) set_rovaz_debug_non_line(true);
  if (rovaz_debug_non_line()) set_rovaz_debug_trask(true);
  // 2, 3.
  if (Bshareable()) set_shared(true);
  if (rovaz_all() && relocatable()) set_rovaz_all(false);
  // 4.
  if (dc() || dp()) {
    set_define_common(true);
    set_user_set_define_common();
  } else if (!user_set_define_common()) {
    set_define_common(!relocatable());
  }
  // 5, 6.
  if (execstack())
    set_execstack_status(EXECSTACK_YES);
  else if (noexecstack())
    set_execstack_status(EXECSTACK_NO);
  if (std::strcmp(icf(), "none") == 0)
    set_icf_status(ICF_NONE);
  else if (std::strcmp(icf(), "safe") == 0)
    set_icf_status(ICF_SAFE);
  else
    set_icf_status(ICF_ALL);
  // 7. Demangling.
  if (user_set_demangle()) {
    set_do_demangle(true);
    const char *style = demangle();
    if (style != nullptr && *style != '\0') {
      const enum demangling_styles s = cplus_demangle_name_to_style(style);
      if (s == unknown_demangling) mandrel_fatal("unknown demangling style '%s'", style);
      cplus_demangle_set_style(s);
    }
  } else if (user_set_no_demangle()) {
    set_do_demangle(false);
  } else {
    set_do_demangle(std::getenv("COLLECT_NO_DEMANGLE") == nullptr);
  }
  // 8, 9.
  if (print_map() && !user_set_Map()) {
    set_Map("-");
    set_user_set_Map();
  }
  if (nmagic() || omagic()) set_static(true);
  // 10-12. No thread support in this build.
  if (thread_count() > 0) {
    if (thread_count_initial() == 0) set_thread_count_initial(thread_count());
    if (thread_count_middle() == 0) set_thread_count_middle(thread_count());
    if (thread_count_final() == 0) set_thread_count_final(thread_count());
  }
  if (threads()) {
    mandrel_warning("ignoring --threads: %s was compiled without thread support", program_name);
    set_threads(false);
  }
  if (thread_count() > 0 || thread_count_initial() > 0 || thread_count_middle() > 0 ||
      thread_count_final() > 0)
    mandrel_warning("ignoring --thread-count: %s was compiled without thread support",
                    program_name);
  // 13. The library search path.
  std::string path_list;
  if (user_set_Y()) {
    path_list = Y();
    if (path_list.compare(0, 2, "P,") == 0) path_list.erase(0, 2);
  } else if (!nostdlib()) {
    add_to_library_path_with_sysroot("/lib");
    add_to_library_path_with_sysroot("/usr/lib");
  }
  size_t start = 0;
  while (start <= path_list.size() && !path_list.empty()) {
    size_t colon = path_list.find(':', start);
    if (colon == std::string::npos) colon = path_list.size();
    if (colon > start) add_to_library_path_with_sysroot(path_list.substr(start, colon - start));
    start = colon + 1;
  }
  // 14.
  if (retain_symbols_file() != nullptr) {
    std::ifstream in(retain_symbols_file());
    if (!in)
      mandrel_fatal("unable to open -retain-symbols-file file %s: %s", retain_symbols_file(),
                    std::strerror(errno));
    note_input_file(retain_symbols_file());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      symbols_to_retain_.insert(line);
    }
  }
  // 15, 16.
  if (Bgroup() && !user_set_unresolved_symbols()) set_unresolved_symbols("report-all");
  if (shared() && !user_set_allow_shlib_undefined()) set_allow_shlib_undefined(true);
  // 17.
  add_sysroot();
  // 18. Contradictions.
  if (shared()) {
    if (is_static()) mandrel_fatal("-shared and -static are incompatible");
    if (pie()) mandrel_fatal("-shared and -pie are incompatible");
    if (relocatable()) mandrel_fatal("-shared and -r are incompatible");
  } else {
    if (pie() && is_static()) mandrel_fatal("-pie and -static are incompatible");
    if (pie() && relocatable()) mandrel_fatal("-pie and -r are incompatible");
    if (filter() != nullptr) mandrel_fatal("-F/--filter may not used without -shared");
    if (any_auxiliary()) mandrel_fatal("-f/--auxiliary may not be used without -shared");
    if (relocatable() && retain_symbols_file() != nullptr)
      mandrel_fatal("-retain-symbols-file does not yet work with -r");
  }
  if (oformat_enum() != OBJECT_FORMAT_ELF && (shared() || pie() || relocatable()))
    mandrel_fatal("binary output format not compatible with -shared or -pie or -r");
  if (user_set_hash_bucket_empty_fraction() &&
      (hash_bucket_empty_fraction() < 0.0 || hash_bucket_empty_fraction() >= 1.0))
    mandrel_fatal("--hash-bucket-empty-fraction value %g out of range [0.0, 1.0)",
                  hash_bucket_empty_fraction());
  // 19. Incremental linking.
  if (implicit_incremental_ && incremental_mode_ == INCREMENTAL_OFF)
    mandrel_fatal("Options --incremental-changed, --incremental-unchanged, "
                  "--incremental-unknown require the use of --incremental");
  // Relocatable output keeps every section: the error fails the link, and
  // the link goes on without collection or folding.
  if (relocatable() && (gc_sections() || icf_enabled())) {
    mandrel_error("cannot mix -r with --gc-sections or --icf");
    set_gc_sections(false);
    set_icf_status(ICF_NONE);
  }
  if (incremental_mode_ != INCREMENTAL_OFF) {
    if (relocatable()) mandrel_fatal("incremental linking is not compatible with -r");
    if (emit_relocs()) mandrel_fatal("incremental linking is not compatible with --emit-relocs");
    if (plugins_ != nullptr) mandrel_fatal("incremental linking is not compatible with --plugin");
    // relro is on by default: incremental lines carry -z norelro.
    if (relro())
      mandrel_fatal("incremental linking is not compatible with -z relro");
    if (gc_sections()) {
      mandrel_warning("ignoring --gc-sections for an incremental link");
      set_gc_sections(false);
    }
    if (icf_enabled()) {
      mandrel_warning("ignoring --icf for an incremental link");
      set_icf_status(ICF_NONE);
    }
    if (std::strcmp(compress_debug_sections(), "none") != 0) {
      mandrel_warning("ignoring --compress-debug-sections for an incremental link");
      set_compress_debug_sections("none");
    }
    // Exception frames are kept as plain input sections there, with no
    // lookup table over them.
    if (eh_frame_hdr()) {
      mandrel_warning("ignoring --eh-frame-hdr for an incremental link");
      set_eh_frame_hdr(false);
    }
  }
  // 20.
  if (user_set_rosegment_gap()) set_rosegment(true);
  // Every address and offset rule divides by the page sizes, and a file
  // offset aligned to one must still fit in a signed offset.
  for (const auto &[value, name] : {std::pair{max_page_size(), "max-page-size"},
                                    std::pair{common_page_size(), "common-page-size"}}) {
    if ((value & (value - 1)) != 0)
      mandrel_fatal("invalid -z %s value 0x%llx: not a power of two", name,
                    static_cast<unsigned long long>(value));
    if (value > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
      mandrel_fatal("invalid -z %s value 0x%llx: larger than a file offset can hold", name,
                    static_cast<unsigned long long>(value));
  }
}

// Input arguments.

const Input_file_argument &Input_argument::file() const {
  mandrel_assert(is_file_);
  return file_;
}
Input_file_argument &Input_argument::file() {
  mandrel_assert(is_file_);
  return file_;
}
const Input_file_group *Input_argument::group() const {
  mandrel_assert(is_group());
  return group_;
}
Input_file_group *Input_argument::group() {
  mandrel_assert(is_group());
  return group_;
}
const Input_file_lib *Input_argument::lib() const {
  mandrel_assert(is_lib());
  return lib_;
}
Input_file_lib *Input_argument::lib() {
  mandrel_assert(is_lib());
  return lib_;
}

Input_arguments::~Input_arguments() {
  for (Input_argument &arg : input_argument_list_) {
    if (arg.is_group()) delete arg.group();
    if (arg.is_lib()) delete arg.lib();
  }
}

const Input_argument &Input_arguments::add_file(Input_file_argument &file) {
  file.set_arg_serial(++file_count_);
  if (in_group_) {
    mandrel_assert(!input_argument_list_.empty() && input_argument_list_.back().is_group());
    return input_argument_list_.back().group()->add_file(file);
  }
  if (in_lib_) {
    mandrel_assert(!input_argument_list_.empty() && input_argument_list_.back().is_lib());
    return input_argument_list_.back().lib()->add_file(file);
  }
  input_argument_list_.push_back(Input_argument(file));
  return input_argument_list_.back();
}

void Input_arguments::start_group() {
  if (in_group_) mandrel_fatal("May not nest groups");
  if (in_lib_) mandrel_fatal("may not nest groups in libraries");
  input_argument_list_.push_back(Input_argument(new Input_file_group));
  in_group_ = true;
}

void Input_arguments::end_group() {
  if (!in_group_) mandrel_fatal("Group end without group start");
  in_group_ = false;
}

void Input_arguments::start_lib(const Position_dependent_options &options) {
  if (in_lib_) mandrel_fatal("may not nest libraries");
  if (in_group_) mandrel_fatal("may not nest libraries in groups");
  input_argument_list_.push_back(Input_argument(new Input_file_lib(options)));
  in_lib_ = true;
}

void Input_arguments::end_lib() {
  if (!in_lib_) mandrel_fatal("lib end without lib start");
  in_lib_ = false;
}

// The command line.

Command_line::Pre_options::Pre_options() { options::ready_to_register = true; }

Command_line::Command_line() : position_options_(Position_dependent_options::default_options_) {}

[[noreturn]] static void usage() {
  std::fprintf(stderr, "%s: use the --help option for usage information\n", program_name);
  std::exit(1);
}

[[noreturn]] static void usage(const char *msg, const char *opt) {
  std::fprintf(stderr, "%s: %s: %s\n", program_name, opt, msg);
  usage();
}

// The option named by the long form at argv[i], or null; the argument goes
// to *arg and the next unparsed position to *i.
static options::One_option *parse_long_option(int argc, const char **argv, bool equals_only,
                                              const char **arg, int *i) {
  const char *this_argv = argv[*i];
  const char *dashes_end = this_argv;
  while (*dashes_end == '-') ++dashes_end;
  const int dash_count = static_cast<int>(dashes_end - this_argv);
  const char *equals = std::strchr(dashes_end, '=');
  const std::string name =
      equals ? std::string(dashes_end, equals - dashes_end) : std::string(dashes_end);
  if (options::long_options == nullptr) return nullptr;
  auto it = options::long_options->find(name);
  if (it == options::long_options->end()) return nullptr;
  options::One_option *retval = it->second;
  switch (retval->dashes) {
    case options::ONE_DASH:
    case options::TWO_DASHES:
      if (dash_count != 1 && dash_count != 2) return nullptr;
      break;
    case options::EXACTLY_ONE_DASH:
      if (dash_count != 1) return nullptr;
      break;
    case options::EXACTLY_TWO_DASHES:
      if (dash_count != 2) return nullptr;
      break;
    case options::DASH_Z:
      if (dash_count != 0) return nullptr;
      break;
  }
  *arg = nullptr;
  if (!retval->takes_argument()) {
    if (equals) usage("unexpected argument", this_argv);
  } else if (equals) {
    *arg = equals + 1;
  } else if (retval->takes_optional_argument()) {
    *arg = retval->default_value;
  } else if (equals_only || *i + 1 >= argc) {
    usage("missing argument", this_argv);
  } else {
    *arg = argv[*i + 1];
    ++*i;
  }
  ++*i;
  return retval;
}

int Command_line::process_one_option(int argc, const char **argv, int i, bool *no_more_options) {
  mandrel_assert(argv[i][0] == '-' && !*no_more_options);
  if (std::strcmp(argv[i], "--") == 0) {
    *no_more_options = true;
    return i + 1;
  }
  int new_i = i;
  const char *arg = nullptr;
  if (options::One_option *opt = parse_long_option(argc, argv, false, &arg, &new_i)) {
    opt->reader->parse_to_value(argv[i], arg, this, &options_);
    return new_i;
  }
  for (int pos = 1; new_i == i; ++pos) {
    const unsigned char c = static_cast<unsigned char>(argv[i][pos]);
    options::One_option *opt = nullptr;
    if (c == 'z')
      opt = &options::dash_z;
    else if (c >= 1 && c <= 127)
      opt = options::short_options[c];
    if (opt == nullptr) usage("unknown option", argv[i]);
    arg = nullptr;
    if (opt->takes_argument()) {
      if (argv[i][pos + 1] != '\0') {
        arg = argv[i] + pos + 1;
        new_i = i + 1;
      } else if (opt->takes_optional_argument()) {
        arg = opt->default_value;
        new_i = i + 1;
      } else if (i + 1 < argc) {
        arg = argv[i + 1];
        new_i = i + 2;
      } else {
        usage("missing argument", argv[i]);
      }
    } else if (argv[i][pos + 1] == '\0') {
      new_i = i + 1;
    }
    if (opt == &options::dash_z) {
      const char *zargv[] = {arg};
      int zi = 0;
      const char *zarg = nullptr;
      options::One_option *zopt = parse_long_option(1, zargv, true, &zarg, &zi);
      if (zopt == nullptr) usage("unknown -z option", arg);
      zopt->reader->parse_to_value(argv[i], zarg, this, &options_);
    } else {
      opt->reader->parse_to_value(argv[i], arg, this, &options_);
    }
  }
  return new_i;
}

void Command_line::process(int argc, const char **argv) {
  bool no_more_options = false;
  int i = 0;
  while (i < argc) {
    position_options_.copy_from_options(options_);
    if (no_more_options || argv[i][0] != '-') {
      Input_file_argument file(argv[i], Input_file_argument::INPUT_FILE_TYPE_FILE, "", false,
                               position_options_);
      inputs_.add_file(file);
      ++i;
    } else {
      i = process_one_option(argc, argv, i, &no_more_options);
    }
  }
  if (inputs_.in_group()) {
    std::fprintf(stderr, "%s: missing group end\n", program_name);
    usage();
  }
  options_.finalize();
}

Version_script_info *Command_line::version_script() const {
  Script_options &script = const_cast<Script_options &>(script_options_);
  const_cast<General_options &>(options_).finalize_dynamic_list();
  script.version_script_info()->finalize();
  return script.version_script_info();
}

}  // namespace mandrel
