// The archiver: creates, updates, lists and extracts archives, runs MRI
// librarian scripts with -M, and, built with the indexing personality,
// rewrites or touches the symbol maps of existing archives.
#include "pak.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quill/alloc.h"
#include "quill/argv.h"
#include "quill/paths.h"
#include "quill/tempfile.h"
#include "output-rule.h"
#include "replace-output.h"
#include "smallprog.h"
#include "zel-plugin.h"

#ifndef PAK_IS_YARB
#define PAK_IS_YARB 0
#endif
const int is_yarb = PAK_IS_YARB;

operations operation = none;
bool operation_alters_arch = false;
int write_armap = 0;
int deterministic = -1;
bool verbose = false;
bool preserve_dates = false;
const char *target = nullptr;
const char *output_filename = nullptr;
zel *output_zel = nullptr;
std::FILE *output_file = nullptr;
int interactive = 0;

namespace {

// The archive that this run made, removed should the run end before the
// archive holds what was asked; null once it is kept.
const char *created_archive = nullptr;

void keep_created_archive() {
  if (created_archive == nullptr) return;
  forget_unfinished_temporary(created_archive);
  created_archive = nullptr;
}

pos postype = pos_default;
const char *posname = nullptr;
bool newer_only = false;
bool silent_create = false;
bool pak_truncate = false;
bool full_pathname = false;
bool make_thin_archive = false;
bool counted_name_mode = false;
int counted_name_counter = 0;
bool mri_mode = false;
bool show_help = false;
bool show_version = false;

constexpr char plugin_target[] = "plugin";
// Member data is copied in blocks this large: a big member costs a few
// system calls, not one per few kilobytes.
constexpr std::size_t copy_chunk = 1024 * 1024;
// Archives inside thin archives are flattened; nesting deeper than this is
// taken for a loop.
constexpr int max_flatten_depth = 64;
// Exit status when an archive to read does not exist (and of a failing
// non-interactive script).
constexpr int missing_archive_status = 9;

// Long-only options.
enum long_option { OPTION_PLUGIN = 256, OPTION_TARGET };

const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"plugin", required_argument, nullptr, OPTION_PLUGIN},
    {"target", required_argument, nullptr, OPTION_TARGET},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, no_argument, nullptr, 0},
};

// ---------------------------------------------------------------------------
// Emulation hooks.

struct bin_emulation_xfer_struct {
  void (*pak_usage)(std::FILE *);
  bool (*pak_append)(zel **, const char *, const char *, bool, bool);
  bool (*pak_replace)(zel **, const char *, const char *, bool);
  bool (*pak_parse_arg)(const char *);
};

bool any_ok(zel *) { return true; }

// Links the file in at `after` (an archive's members one by one when
// flattening) and leaves `after` just past what was added.
bool do_pak_emul_append(zel **&after, zel *new_zel, bool verbose_flag, bool flatten,
                        bool (*check)(zel *), int depth) {
  if (flatten && zel_check_format(new_zel, zel_archive)) {
    if (depth >= max_flatten_depth) fatal("%s: archives nested too deeply", new_zel->filename);
    bool added = false;
    for (zel *elt = zel_openr_next_archived_file(new_zel, nullptr); elt != nullptr;
         elt = zel_openr_next_archived_file(new_zel, elt))
      if (do_pak_emul_append(after, elt, verbose_flag, true, check, depth + 1)) added = true;
    return added;
  }
  if (!check(new_zel)) return false;
  if (verbose_flag) std::printf("a - %s\n", new_zel->filename);
  new_zel->archive_next = *after;
  *after = new_zel;
  after = &new_zel->archive_next;
  return true;
}

zel *open_member_file(const char *file_name, const char *target_name) {
  bool not_regular = false;
  zel *const new_zel = open_regular_input(file_name, target_name, &not_regular);
  if (new_zel != nullptr) return new_zel;
  if (not_regular) fatal("'%s' is not an ordinary file", file_name);
  zel_fatal(file_name);
}

void pak_emul_default_usage(std::FILE *fp) {
  std::fprintf(fp, " emulation options: \n");
  std::fprintf(fp, "  No emulation specific options\n");
}

bool pak_emul_default_append(zel **after, const char *file_name, const char *target_name,
                             bool verbose_flag, bool flatten) {
  zel *const new_zel = open_member_file(file_name, target_name);
  zel **place = after;
  return do_pak_emul_append(place, new_zel, verbose_flag, flatten, any_ok, 0);
}

bool pak_emul_default_replace(zel **after, const char *file_name, const char *target_name,
                              bool verbose_flag) {
  zel *const new_zel = open_member_file(file_name, target_name);
  if (verbose_flag) std::printf("r - %s\n", file_name);
  new_zel->archive_next = *after;
  *after = new_zel;
  return true;
}

bool pak_emul_default_parse_arg(const char *) { return false; }

const bin_emulation_xfer_struct bin_vanilla_emulation = {
    .pak_usage = pak_emul_default_usage,
    .pak_append = pak_emul_default_append,
    .pak_replace = pak_emul_default_replace,
    .pak_parse_arg = pak_emul_default_parse_arg,
};
const bin_emulation_xfer_struct *const bin_dummy_emulation = &bin_vanilla_emulation;

void pak_emul_usage(std::FILE *fp) {
  if (bin_dummy_emulation->pak_usage != nullptr) bin_dummy_emulation->pak_usage(fp);
}

bool pak_emul_append(zel **after, const char *file_name, const char *target_name,
                     bool verbose_flag, bool flatten) {
  if (bin_dummy_emulation->pak_append == nullptr) return false;
  return bin_dummy_emulation->pak_append(after, file_name, target_name, verbose_flag, flatten);
}

bool pak_emul_replace(zel **after, const char *file_name, const char *target_name,
                      bool verbose_flag) {
  if (bin_dummy_emulation->pak_replace == nullptr) return false;
  return bin_dummy_emulation->pak_replace(after, file_name, target_name, verbose_flag);
}

bool pak_emul_parse_arg(const char *arg) {
  if (bin_dummy_emulation->pak_parse_arg == nullptr) return false;
  return bin_dummy_emulation->pak_parse_arg(arg);
}

// ---------------------------------------------------------------------------
// Usage texts.

struct usage_line {
  const char *text;
};

const usage_line command_lines[] = {
    {"  d            - delete file(s) from the archive\n"},
    {"  m[ab]        - move file(s) in the archive\n"},
    {"  p            - print file(s) found in the archive\n"},
    {"  q[f]         - quick append file(s) to the archive\n"},
    {"  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n"},
    {"  s            - act as yarb\n"},
    {"  t            - display contents of archive\n"},
    {"  x[o]         - extract file(s) from the archive\n"},
};
const usage_line command_modifier_lines[] = {
    {"  [a]          - put file(s) after [member-name]\n"},
    {"  [b]          - put file(s) before [member-name] (same as [i])\n"},
    {"  [D]          - use zero for timestamps and uids/gids\n"},
    {"  [U]          - use actual timestamps and uids/gids (default)\n"},
    {"  [N]          - use instance [count] of name\n"},
    {"  [f]          - truncate inserted file names\n"},
    {"  [P]          - use full path names when matching\n"},
    {"  [o]          - preserve original dates\n"},
    {"  [u]          - only replace files that are newer than current archive contents\n"},
};
const usage_line generic_modifier_lines[] = {
    {"  [c]          - do not warn if the library had to be created\n"},
    {"  [s]          - create an archive index (cf. yarb)\n"},
    {"  [S]          - do not build a symbol table\n"},
    {"  [T]          - make a thin archive\n"},
    {"  [v]          - be verbose\n"},
    {"  [V]          - display the version number\n"},
};

template <std::size_t N>
void print_lines(std::FILE *s, const usage_line (&lines)[N]) {
  for (const usage_line &line : lines) std::fputs(line.text, s);
}

[[noreturn]] void pak_usage(bool help) {
  std::FILE *const s = help ? stdout : stderr;
  std::fprintf(s,
               "Usage: %s [emulation options] [-]{dmpqrstx}[abcDfilMNoPsSTuvV] [--plugin <name>] "
               "[member-name] [count] archive-file file...\n",
               program_name);
  std::fprintf(s, "       %s -M [<mri-script]\n", program_name);
  std::fprintf(s, " commands:\n");
  print_lines(s, command_lines);
  std::fprintf(s, " command specific modifiers:\n");
  print_lines(s, command_modifier_lines);
  std::fprintf(s, " generic modifiers:\n");
  print_lines(s, generic_modifier_lines);
  std::fprintf(s, "  @<file>      - read options from <file>\n");
  std::fprintf(s, "  --target=ZELNAME - specify the target object format as ZELNAME\n");
  std::fprintf(s, " optional:\n");
  std::fprintf(s, "  --plugin <p> - load the specified plugin\n");
  pak_emul_usage(s);
  list_supported_targets(program_name, s);
  if (help) std::fprintf(s, "Report bugs to %s\n", bug_report_address);
  xexit(help ? 0 : 1);
}

[[noreturn]] void yarb_usage(bool help) {
  std::FILE *const s = help ? stdout : stderr;
  std::fprintf(s, "Usage: %s [options] archive\n", program_name);
  std::fprintf(s, " Generate an index to speed access to archives\n");
  std::fprintf(s, " The options are:\n  @<file>                      Read options from <file>\n");
  std::fprintf(s, "  --plugin <name>              Load the specified plugin\n");
  std::fprintf(s,
               "  -D                           Use zero for symbol map timestamp\n"
               "  -U                           Use actual symbol map timestamp (default)\n");
  std::fprintf(s,
               "  -t                           Update the archive's symbol map timestamp\n"
               "  -h --help                    Print this help message\n"
               "  -v --version                 Print version information\n");
  list_supported_targets(program_name, s);
  if (help) std::fprintf(s, "Report bugs to %s\n", bug_report_address);
  xexit(help ? 0 : 1);
}

// ---------------------------------------------------------------------------
// Names and places in the member chain.

const char *member_name(const zel *member) {
  return member->filename != nullptr ? member->filename : "";
}

// The name as matching compares it: its base name unless P, cut to the
// target's member-name length with f. A view into `file`, not terminated
// when cut.
std::string_view normalized_view(const char *file, const zel *azel) {
  if (full_pathname) return file;
  std::string_view name = lbasename(file);
  if (pak_truncate && azel != nullptr && name.size() > azel->xvec->ar_max_namelen)
    name = name.substr(0, azel->xvec->ar_max_namelen);
  return name;
}

std::string normalize(const char *file, const zel *azel) {
  return std::string(normalized_view(file, azel));
}

// Whether `stored`, normalised, is the normalised name `wanted`; without a
// copy, since replacing compares every file with every member.
bool normalized_equals(const std::string &wanted, const char *stored, const zel *azel) {
  const std::string_view name = normalized_view(stored, azel);
  return name.size() == wanted.size() &&
         filename_ncmp(name.data(), wanted.c_str(), name.size()) == 0;
}

zel **get_pos_zel(zel **contents, pos default_pos, const char *default_posname) {
  pos realpos = default_pos;
  const char *realposname = default_posname;
  if (postype != pos_default) {
    realpos = postype;
    realposname = posname;
  }
  if (realpos == pos_end) {
    while (*contents != nullptr) contents = &(*contents)->archive_next;
    return contents;
  }
  for (; *contents != nullptr; contents = &(*contents)->archive_next)
    if (realposname != nullptr && filename_cmp(member_name(*contents), realposname) == 0) {
      if (realpos == pos_after) contents = &(*contents)->archive_next;
      break;
    }
  return contents;
}

// Takes `member` out of the chain, wherever it is.
void unlink_member(zel **chain, const zel *member) {
  for (zel **p = chain; *p != nullptr; p = &(*p)->archive_next)
    if (*p == member) {
      *p = member->archive_next;
      return;
    }
}

[[noreturn]] void system_fatal(const char *name) {
  zel_set_error(zel_error_system_call);
  zel_fatal(name);
}

// ---------------------------------------------------------------------------
// Walking the members.

// Whether a member named on the command line was not in the archive.
bool member_not_found = false;

void map_over_members(zel *arch, void (*function)(zel *), char **files, int count) {
  if (count == 0) {
    for (zel *head = arch->archive_next; head != nullptr; head = head->archive_next) function(head);
    return;
  }
  // A mark per member, so that naming a file twice reaches two members of
  // that name.
  for (zel *head = arch->archive_next; head != nullptr; head = head->archive_next)
    head->archive_pass = 0;
  for (; count > 0; ++files, --count) {
    bool found = false;
    int match_count = 0;
    const std::string wanted = normalize(*files, arch);
    for (zel *head = arch->archive_next; head != nullptr; head = head->archive_next) {
      if (head->archive_pass != 0) continue;
      if (head->filename == nullptr) {
        // The status may fill in the name; the member waits for the next file.
        struct stat buf;
        zel_stat_arch_elt(head, &buf);
        continue;
      }
      const std::string stored =
          arch->is_thin_archive ? normalize(head->filename, arch) : std::string(head->filename);
      if (filename_cmp(wanted.c_str(), stored.c_str()) != 0) continue;
      ++match_count;
      if (counted_name_mode && match_count != counted_name_counter) continue;
      found = true;
      function(head);
      head->archive_pass = 1;
      break;
    }
    if (!found) {
      std::fflush(stdout);
      std::fprintf(stderr, "no entry %s in archive\n", *files);
      member_not_found = true;
    }
  }
}

void print_descr(zel *azel) { print_arelt_descr(stdout, azel, verbose); }

const char *archive_name_of(const zel *member) {
  return member->my_archive != nullptr ? member_name(member->my_archive) : member_name(member);
}

// Hands the member's `size` bytes, from its start, to `write` block by
// block; a member that ends early is fatal.
template <typename Write>
void copy_member_bytes(zel *azel, zel_size_type size, Write &&write) {
  // One buffer for every member, as large as the largest block so far.
  static std::vector<char> cbuf;
  const std::size_t want = size < copy_chunk ? static_cast<std::size_t>(size) : copy_chunk;
  if (cbuf.size() < want) cbuf.resize(want);
  zel_seek(azel, 0, SEEK_SET);
  for (zel_size_type ncopied = 0; ncopied < size;) {
    const zel_size_type tocopy = size - ncopied < copy_chunk ? size - ncopied : copy_chunk;
    if (zel_bread(cbuf.data(), tocopy, azel) != tocopy)
      fatal("%s is not a valid archive", archive_name_of(azel));
    write(cbuf.data(), static_cast<std::size_t>(tocopy));
    ncopied += tocopy;
  }
}

void print_contents(zel *azel) {
  struct stat buf;
  if (zel_stat_arch_elt(azel, &buf) != 0) fatal("internal stat error on %s", member_name(azel));
  if (verbose) std::printf("\n<%s>\n\n", member_name(azel));
  copy_member_bytes(azel, static_cast<zel_size_type>(buf.st_size),
                    [](const char *data, std::size_t n) {
                      if (std::fwrite(data, 1, n, stdout) != n)
                        fatal("stdout: %s", xstrerror(errno));
                    });
}

// Whether `name` is the very file that the member is being read from.
bool is_archive_being_read(const char *name, zel *azel) {
  zel *const archive = azel->my_archive;
  struct stat archive_status;
  struct stat existing;
  if (archive == nullptr || zel_stat(archive, &archive_status) != 0) return false;
  if (stat(name, &existing) != 0) return false;
  return existing.st_dev == archive_status.st_dev && existing.st_ino == archive_status.st_ino;
}

// Opens an extracted member's file by the rule for outputs: a temporary
// that replaces the file only once the member is whole (a failure keeps
// the old file, and the exit removes the temporary), a link resolved to
// the file it leads to, a device or FIFO written into.
std::FILE *open_extracted(const char *name, struct output_file *out) {
  std::FILE *const stream = output_fopen(out, name, "stXXXXXX");
  if (stream == nullptr) {
    const int saved = errno;
    std::fflush(stdout);
    errno = saved;
    std::perror(name);
    xexit(1);
  }
  // Whole blocks are written at once: the stream needs no buffer of its own.
  setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

// ---------------------------------------------------------------------------
// Editing the member chain.

void delete_members(zel *arch, char **files_to_delete) {
  bool something_changed = false;
  for (; *files_to_delete != nullptr; ++files_to_delete) {
    // The map is not a member; naming it drops the map.
    if (std::strcmp(*files_to_delete, "__.SYMDEF") == 0) {
      if (arch->has_armap) something_changed = true;
      arch->has_armap = 0;
      write_armap = -1;
      continue;
    }
    bool found = false;
    int match_count = 0;
    const std::string wanted = normalize(*files_to_delete, arch);
    for (zel **current_ptr = &arch->archive_next; *current_ptr != nullptr;
         current_ptr = &(*current_ptr)->archive_next) {
      if (filename_cmp(wanted.c_str(), member_name(*current_ptr)) != 0) continue;
      ++match_count;
      if (counted_name_mode && match_count != counted_name_counter) continue;
      found = true;
      something_changed = true;
      if (verbose) std::printf("d - %s\n", *files_to_delete);
      *current_ptr = (*current_ptr)->archive_next;
      break;
    }
    if (verbose && !found) std::printf("No member named `%s'\n", *files_to_delete);
  }
  if (something_changed)
    write_archive(arch);
  else
    output_filename = nullptr;
}

void move_members(zel *arch, char **files_to_move) {
  for (; *files_to_move != nullptr; ++files_to_move) {
    const std::string wanted = normalize(*files_to_move, arch);
    zel **current_ptr = &arch->archive_next;
    while (*current_ptr != nullptr && filename_cmp(wanted.c_str(), member_name(*current_ptr)) != 0)
      current_ptr = &(*current_ptr)->archive_next;
    if (*current_ptr == nullptr)
      fatal("no entry %s in archive %s!", *files_to_move, member_name(arch));

    zel *const moving = *current_ptr;
    *current_ptr = moving->archive_next;
    zel **const after = get_pos_zel(&arch->archive_next, pos_end, nullptr);
    moving->archive_next = *after;
    *after = moving;
    if (verbose) std::printf("m - %s\n", *files_to_move);
  }
  write_archive(arch);
}

enum class replace_outcome { no_member, skipped, replaced };

// Replaces the first real member of the file's name in place.
replace_outcome replace_existing(zel *arch, const char *file) {
  const std::string wanted = normalize(file, arch);
  for (zel *current = arch->archive_next; current != nullptr; current = current->archive_next) {
    if (current->arelt_data == nullptr) continue;
    if (!normalized_equals(wanted, member_name(current), arch)) continue;

    if (newer_only) {
      struct stat fsbuf;
      struct stat asbuf;
      if (stat(file, &fsbuf) != 0) {
        if (errno != ENOENT) system_fatal(file);
        return replace_outcome::skipped;
      }
      if (zel_stat_arch_elt(current, &asbuf) != 0)
        fatal("internal stat error on %s", member_name(current));
      if (fsbuf.st_mtime <= asbuf.st_mtime) return replace_outcome::skipped;
    }
    zel **const after = get_pos_zel(&arch->archive_next, pos_after, member_name(current));
    if (!pak_emul_replace(after, file, target, verbose)) return replace_outcome::skipped;
    // The new member may stand anywhere, even before the old one: take the
    // old one out by identity.
    unlink_member(&arch->archive_next, current);
    return replace_outcome::replaced;
  }
  return replace_outcome::no_member;
}

void replace_members(zel *arch, char **files_to_move, bool quick) {
  bool changed = false;
  // Without a, b or i every new member goes to the end: keep a link near the
  // end of the chain instead of walking the whole chain for every file. A
  // replacement may unlink the member holding that link, so it starts over.
  zel **end = &arch->archive_next;
  // Members added by this run are never replaced: with none read from the
  // archive there is nothing to look for.
  bool has_archive_members = false;
  for (const zel *m = arch->archive_next; m != nullptr && !has_archive_members; m = m->archive_next)
    has_archive_members = m->arelt_data != nullptr;
  for (; files_to_move != nullptr && *files_to_move != nullptr; ++files_to_move) {
    if (!quick && has_archive_members) {
      const replace_outcome outcome = replace_existing(arch, *files_to_move);
      if (outcome == replace_outcome::replaced) changed = true;
      if (outcome != replace_outcome::no_member) {
        end = &arch->archive_next;
        continue;
      }
    }
    zel **after = nullptr;
    if (postype == pos_default) {
      while (*end != nullptr) end = &(*end)->archive_next;
      after = end;
    } else {
      after = get_pos_zel(&arch->archive_next, pos_end, nullptr);
    }
    if (pak_emul_append(after, *files_to_move, target, verbose, make_thin_archive)) changed = true;
  }
  if (changed)
    write_archive(arch);
  else
    output_filename = nullptr;
}

// ---------------------------------------------------------------------------
// Indexing.

int ranlib_only(const char *archname) {
  if (get_file_size(archname) < 1) return 1;
  write_armap = 1;
  zel *const arch = open_inarch(archname, nullptr);
  if (arch == nullptr) xexit(1);
  write_archive(arch);
  return 0;
}

int ranlib_touch(const char *archname) {
  if (get_file_size(archname) < 1) return 1;
  const int f = open(archname, O_RDWR | O_CLOEXEC, 0);
  if (f < 0) system_fatal(archname);
  zel *const arch = zel_fdopenr(archname, nullptr, f);
  if (arch == nullptr) zel_fatal(archname);
  char **matching = nullptr;
  if (!zel_check_format_matches(arch, zel_archive, &matching)) {
    zel_nonfatal(archname);
    if (zel_get_error() == zel_error_file_ambiguously_recognized) {
      list_matching_formats(matching);
      std::free(matching);
    }
    xexit(1);
  }
  if (!arch->has_armap) fatal("%s: no archive map to update", archname);
  if (deterministic > 0) arch->flags |= ZEL_DETERMINISTIC_OUTPUT;
  if (!arch->xvec->_zel_update_armap_timestamp(arch)) zel_fatal(archname);
  // The map's date is rewritten in place; closing must not write the
  // archive out again from an empty member list.
  if (!zel_close_all_done(arch)) zel_fatal(archname);
  return 0;
}

// The exit hook: removes whatever output was still being written.
void remove_output() {
  if (output_filename == nullptr) return;
  if (output_zel != nullptr) zel_cache_close(output_zel);
  if (output_file != nullptr) std::fclose(output_file);
  unlink_if_ordinary(output_filename);
}

// ---------------------------------------------------------------------------
// Command lines.

int yarb_main(int argc, char **argv) {
  bool touch = false;
  int c;
  while ((c = getopt_long(argc, argv, "DhHUvVt", long_options, nullptr)) != EOF) {
    switch (c) {
      case 'D':
        deterministic = 1;
        break;
      case 'U':
        deterministic = 0;
        break;
      case 'h':
      case 'H':
        show_help = true;
        break;
      case 't':
        touch = true;
        break;
      case 'v':
      case 'V':
        show_version = true;
        break;
      case OPTION_PLUGIN:
        zel_plugin_set_plugin(optarg);
        break;
      default:
        // --target is accepted and ignored; getopt has warned of the rest.
        break;
    }
  }
  if (argc < 2) yarb_usage(false);
  if (show_help) yarb_usage(true);
  if (show_version) print_version("yarb");
  if (deterministic < 0) deterministic = 0;

  int status = 0;
  for (int arg_index = optind; arg_index < argc; ++arg_index)
    status |= touch ? ranlib_touch(argv[arg_index]) : ranlib_only(argv[arg_index]);
  return status;
}

void set_operation(operations op) {
  if (operation != none) fatal("two different operation options specified");
  operation = op;
}

// The command line with its key word split, kept for the whole run.
char **split_argv = nullptr;

// Splits a leading key word such as "rcs" into "-r" "-c" "-s".
char **expand_key_word(int *argc, char **argv) {
  if (*argc < 2 || argv[1][0] == '-') return argv;
  const char *const key = argv[1];
  const std::size_t letters = std::strlen(key);
  const int new_argc = static_cast<int>(letters) + *argc - 1;
  char **const new_argv = static_cast<char **>(xmalloc(sizeof(char *) * (new_argc + 1)));
  int out = 0;
  new_argv[out++] = argv[0];
  for (std::size_t i = 0; i < letters; ++i) {
    char *const option = static_cast<char *>(xmalloc(3));
    option[0] = '-';
    option[1] = key[i];
    option[2] = '\0';
    new_argv[out++] = option;
  }
  for (int i = 2; i < *argc; ++i) new_argv[out++] = argv[i];
  new_argv[out] = nullptr;
  *argc = new_argc;
  split_argv = new_argv;
  return new_argv;
}

void parse_pak_options(int argc, char **argv) {
  int c;
  while ((c = getopt_long(argc, argv, "hdmpqrtxlcoVsSuvabiMNfPTDU", long_options, nullptr)) !=
         EOF) {
    switch (c) {
      case 'd':
      case 'm':
      case 'q':
      case 'r':
        operation_alters_arch = true;
        break;
      default:
        break;
    }
    switch (c) {
      case 'h':
        show_help = true;
        break;
      case 'd':
        set_operation(del);
        break;
      case 'm':
        set_operation(move);
        break;
      case 'p':
        set_operation(print_files);
        break;
      case 'q':
        set_operation(quick_append);
        break;
      case 'r':
        set_operation(replace);
        break;
      case 't':
        set_operation(print_table);
        break;
      case 'x':
        set_operation(extract);
        break;
      case 'l':
        break;
      case 'c':
        silent_create = true;
        break;
      case 'o':
        preserve_dates = true;
        break;
      case 'V':
        show_version = true;
        break;
      case 's':
        write_armap = 1;
        break;
      case 'S':
        write_armap = -1;
        break;
      case 'u':
        newer_only = true;
        break;
      case 'v':
        verbose = true;
        break;
      case 'a':
        postype = pos_after;
        break;
      case 'b':
      case 'i':
        postype = pos_before;
        break;
      case 'M':
        mri_mode = true;
        break;
      case 'N':
        counted_name_mode = true;
        break;
      case 'f':
        pak_truncate = true;
        break;
      case 'P':
        full_pathname = true;
        break;
      case 'T':
        make_thin_archive = true;
        break;
      case 'D':
        deterministic = 1;
        break;
      case 'U':
        deterministic = 0;
        break;
      case OPTION_PLUGIN:
        zel_plugin_set_plugin(optarg);
        break;
      case OPTION_TARGET:
        target = optarg;
        break;
      default:
        pak_usage(false);
    }
  }
}

int pak_main(int argc, char **argv) {
  if (argc < 2) pak_usage(false);
  argv = expand_key_word(&argc, argv);
  parse_pak_options(argc, argv);

  if (show_help) pak_usage(true);
  if (show_version) print_version("pak");

  int arg_index = optind;
  if (mri_mode) {
    if (deterministic < 0) deterministic = 0;
    interactive = isatty(fileno(stdin));
    return run_mri_script();
  }

  if ((operation == none || operation == print_table) && write_armap == 1) {
    if (arg_index >= argc) pak_usage(false);
    return ranlib_only(argv[arg_index]);
  }
  if (operation == none) fatal("no operation specified");
  if (operation == quick_append && write_armap != 0) operation = replace;

  if (newer_only && operation != replace) fatal("`u' is only meaningful with the `r' option.");
  if (newer_only && deterministic > 0) fatal("`u' is not meaningful with the `D' option.");
  if (deterministic < 0) deterministic = 0;

  if (postype != pos_default) {
    if (arg_index >= argc) pak_usage(false);
    posname = argv[arg_index++];
  }
  if (counted_name_mode) {
    if (operation != extract && operation != del)
      fatal("`N' is only meaningful with the `x' and `d' options.");
    if (arg_index >= argc) pak_usage(false);
    counted_name_counter = std::atoi(argv[arg_index++]);
    if (counted_name_counter <= 0) fatal("Value for `N' must be positive.");
  }

  if (arg_index >= argc) pak_usage(false);
  const char *const inarch_filename = argv[arg_index++];
  char **const files = arg_index < argc ? argv + arg_index : nullptr;
  const int file_count = argc - arg_index;

  zel *const arch = open_inarch(inarch_filename, files != nullptr ? files[0] : nullptr);
  if (arch == nullptr) return missing_archive_status;
  if (operation == extract && arch->is_thin_archive)
    fatal("`x' cannot be used on thin archives.");

  switch (operation) {
    case print_table:
      map_over_members(arch, print_descr, files, file_count);
      break;
    case print_files:
      map_over_members(arch, print_contents, files, file_count);
      break;
    case extract:
      map_over_members(arch, extract_file, files, file_count);
      // What was asked for and is not there was not extracted.
      if (member_not_found) return 1;
      break;
    case del:
      if (files != nullptr) delete_members(arch, files);
      output_filename = nullptr;
      break;
    case move:
      // Creating and moving at once only creates.
      if (!silent_create) {
        if (files != nullptr) move_members(arch, files);
        output_filename = nullptr;
        break;
      }
      [[fallthrough]];
    case replace:
    case quick_append:
      if (files != nullptr || write_armap > 0)
        replace_members(arch, files, operation == quick_append);
      output_filename = nullptr;
      break;
    case none:
      break;
  }
  keep_created_archive();
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the MRI script mode.

void maybequit() {
  if (!interactive) xexit(missing_archive_status);
}

zel *open_inarch(const char *archive_filename, const char *file) {
  zel_set_error(zel_error_no_error);
  if (target == nullptr) target = plugin_target;

  struct stat sbuf;
  if (stat(archive_filename, &sbuf) != 0) {
    if (errno != ENOENT) system_fatal(archive_filename);
    if (!operation_alters_arch) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: ", program_name);
      std::perror(archive_filename);
      maybequit();
      return nullptr;
    }
    // A link that leads to no file is refused, never written through.
    if (is_symbolic_link(archive_filename)) {
      std::free(resolve_output_path(archive_filename));
      xexit(1);
    }
    // A name ending in a slash names a folder that is not there.
    const std::size_t length = std::strlen(archive_filename);
    if (length > 0 && archive_filename[length - 1] == '/') {
      errno = ENOENT;
      system_fatal(archive_filename);
    }
    // The archive just made is the run's until it holds what was asked:
    // a failure or a signal before then removes it, and no empty archive
    // passes for a finished one.
    sigset_t previous;
    hold_watched_signals(&previous);
    zel *const obj = zel_openw(archive_filename, target);
    if (obj != nullptr) {
      created_archive = archive_filename;
      remember_unfinished_temporary(archive_filename);
    }
    release_watched_signals(&previous);
    if (obj == nullptr) zel_fatal(archive_filename);
    // Fatal errors from here on remove the archive just made.
    output_filename = archive_filename;
    if (!zel_set_format(obj, zel_archive) || !zel_close(obj)) zel_fatal(archive_filename);
    if (!silent_create) non_fatal("creating %s", archive_filename);
  }

  bool not_regular = false;
  zel *const arch = open_regular_input(archive_filename, target, &not_regular);
  if (arch == nullptr) {
    if (not_regular) fatal("'%s' is not an ordinary file", archive_filename);
    zel_fatal(archive_filename);
  }
  char **matching = nullptr;
  if (!zel_check_format_matches(arch, zel_archive, &matching)) {
    zel_nonfatal(archive_filename);
    if (zel_get_error() == zel_error_file_ambiguously_recognized) {
      list_matching_formats(matching);
      std::free(matching);
    }
    xexit(1);
  }

  if ((operation == replace || operation == quick_append) &&
      zel_openr_next_archived_file(arch, nullptr) != nullptr) {
    if (make_thin_archive && !arch->is_thin_archive)
      fatal("Cannot convert existing library %s to thin format", archive_filename);
    if (!make_thin_archive && arch->is_thin_archive)
      fatal("Cannot convert existing thin library %s to normal format", archive_filename);
  }

  zel **last_one = &arch->archive_next;
  for (zel *next_one = zel_openr_next_archived_file(arch, nullptr); next_one != nullptr;
       next_one = zel_openr_next_archived_file(arch, next_one)) {
    *last_one = next_one;
    last_one = &next_one->archive_next;
  }
  *last_one = nullptr;
  if (zel_get_error() != zel_error_no_more_archived_files) zel_fatal(archive_filename);
  return arch;
}

zel *open_regular_input(const char *name, const char *target_name, bool *not_regular) {
  *not_regular = false;
  // Opening a FIFO for reading would wait for a writer: look first.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    zel_set_error(zel_error_system_call);
    return nullptr;
  }
  struct stat st;
  const bool have_status = fstat(fd, &st) == 0;
  if (!have_status || !S_ISREG(st.st_mode)) {
    const int saved = errno;
    *not_regular = have_status;
    close(fd);
    errno = saved;
    zel_set_error(zel_error_system_call);
    return nullptr;
  }
  zel *const azel = zel_fopen(name, target_name, "r", fd);
  // Like a file opened by name, it may be closed while many are open and
  // reopened by name.
  if (azel != nullptr) azel->cacheable = 1;
  return azel;
}

void extract_file(zel *azel) {
  const char *const name = member_name(azel);
  if (!is_valid_archive_path(name)) {
    non_fatal("illegal pathname found in archive member: %s", name);
    return;
  }
  struct stat buf;
  if (zel_stat_arch_elt(azel, &buf) != 0) fatal("internal stat error on %s", name);
  if (verbose) std::printf("x - %s\n", name);
  if (is_archive_being_read(name, azel))
    fatal("%s: will not extract a member over the archive being read", name);
  // A link planted under a member's name could lead anywhere.
  if (is_symbolic_link(name)) fatal("%s: will not extract a member through a symbolic link", name);

  const zel_size_type size = static_cast<zel_size_type>(buf.st_size);
  struct output_file extracted;
  std::FILE *ostream = size == 0 ? open_extracted(name, &extracted) : nullptr;
  copy_member_bytes(azel, size, [&](const char *data, std::size_t n) {
    // The file is made only once there is something to put in it.
    if (ostream == nullptr) ostream = open_extracted(name, &extracted);
    if (std::fwrite(data, 1, n, ostream) != n) fatal("%s: %s", name, xstrerror(errno));
  });
  // A device or FIFO keeps its own mode.
  const bool into_stream = output_is_stream(&extracted);
  if (const int err = output_fclose(&extracted, ostream)) fatal("%s: %s", name, xstrerror(err));
  if (into_stream) return;

  chmod(name, buf.st_mode);
  if (preserve_dates) {
    buf.st_atime = buf.st_mtime;
    set_times(name, &buf);
  }
}

void write_archive(zel *iarch) {
  const std::string old_name = member_name(iarch);
  // The temporary goes beside the file that a link leads to, so that the
  // final rename replaces that file and leaves the link.
  char *const real_name = resolve_output_path(old_name.c_str());
  if (real_name == nullptr) xexit(1);
  int fd = -1;
  char *const new_name = make_tempname(real_name, &fd);
  if (new_name == nullptr) system_fatal("could not create temporary file whilst writing archive");
  output_filename = new_name;

  // Opened under the archive's own name, which is what messages show.
  zel *const ozel = zel_fopen(real_name, iarch->xvec->name, "w", fd);
  if (ozel == nullptr) zel_fatal(old_name.c_str());
  output_zel = ozel;
  zel_set_format(ozel, zel_archive);
  ozel->has_armap = write_armap >= 0;
  if (pak_truncate) ozel->flags |= ZEL_TRADITIONAL_FORMAT;
  if (deterministic > 0) ozel->flags |= ZEL_DETERMINISTIC_OUTPUT;
  if (make_thin_archive || iarch->is_thin_archive) ozel->is_thin_archive = 1;

  if (!zel_set_archive_head(ozel, iarch->archive_next)) zel_fatal(old_name.c_str());
  // Released by the close whatever happens; the exit hook then removes only
  // the temporary.
  output_zel = nullptr;
  if (!zel_close_and_release(ozel)) zel_fatal(old_name.c_str());
  output_filename = nullptr;

  // The files named on the command line are this program's to close; the
  // old archive's members go with it.
  std::vector<zel *> opened;
  for (zel *m = iarch->archive_next; m != nullptr; m = m->archive_next)
    if (m->my_archive == nullptr) opened.push_back(m);
  // The old archive may have been made just now; its close does not matter.
  zel_close(iarch);
  for (zel *m : opened) zel_close(m);
  // What the run printed goes out before the archive is replaced, so that
  // a standard output that fails fails the run with the old archive kept.
  if (stdout_status(0) != 0) xexit(1);
  // In place, the archive is finished: nothing removes it any more.
  sigset_t previous;
  hold_watched_signals(&previous);
  const int failed = smart_rename(new_name, real_name, 0);
  output_forget_temporary(new_name);
  if (failed == 0) keep_created_archive();
  release_watched_signals(&previous);
  std::free(new_name);
  std::free(real_name);
  if (failed != 0) xexit(1);
}

int main(int argc, char **argv) {
  reserve_standard_streams();
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");

  program_name = argv[0];
  xmalloc_set_program_name(program_name);
  zel_set_error_program_name(program_name);
  zel_plugin_set_program_name(program_name);

  expandargv(&argc, &argv);

  zel_init();
  set_default_zel_target();
  xatexit(remove_output);

  // Words that the emulation takes come first and are dropped.
  int taken = 0;
  while (taken + 1 < argc && pak_emul_parse_arg(argv[taken + 1])) ++taken;
  if (taken > 0) {
    argv[taken] = argv[0];
    argv += taken;
    argc -= taken;
  }

  xexit(stdout_status(is_yarb ? yarb_main(argc, argv) : pak_main(argc, argv)));
}
