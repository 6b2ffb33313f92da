// The MRI librarian commands: one output archive at a time is built in a
// temporary file beside the archive it will replace, edited in memory and
// saved over it.
#include "pak-mri.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pak.h"
#include "quill/alloc.h"
#include "quill/inputs.h"
#include "quill/paths.h"
#include "output-rule.h"
#include "replace-output.h"
#include "smallprog.h"

namespace {

zel *ozel = nullptr;
// The path that SAVE replaces (a link's file when the name is a link).
char *real_name = nullptr;
// The archive as the script named it, for what is shown.
std::string open_name;
std::FILE *outfile = nullptr;
bool save_failed = false;

constexpr int not_found_status = 9;

const char *name_of(const zel *azel) { return azel->filename != nullptr ? azel->filename : ""; }

bool no_output(const char *message) {
  if (ozel != nullptr) return false;
  std::fflush(stdout);
  std::fprintf(stderr, message, program_name);
  maybequit();
  return true;
}

// Drops an unsaved output and its temporary file.
void discard_output() {
  if (ozel == nullptr) return;
  char *const tname = xstrdup(name_of(ozel));
  output_zel = nullptr;
  output_filename = nullptr;
  zel_close_all_done(ozel);
  ozel = nullptr;
  unlink(tname);
  output_forget_temporary(tname);
  std::free(tname);
}

void push_front(zel *member) {
  member->archive_next = ozel->archive_head;
  ozel->archive_head = member;
}

// Scripts read only regular files, as the command line does; anything else
// is a file that cannot be opened.
zel *open_input(const char *name) {
  bool not_regular = false;
  return open_regular_input(name, nullptr, &not_regular);
}

void report_open_failure(const char *name) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: can't open file %s\n", program_name, name);
}

}  // namespace

bool pak_save_failed() { return save_failed; }

void prompt() {
  if (interactive) {
    std::printf("PAK >");
    std::fflush(stdout);
  }
}

void pak_open(const char *name, bool create) {
  discard_output();
  open_name = name;
  std::free(real_name);
  real_name = resolve_output_path(name);
  if (real_name == nullptr) {
    maybequit();
    return;
  }

  // A name of its own for the temporary, written through the descriptor
  // that made it; a directory never takes an archive, so none is made.
  struct stat st;
  const bool directory = stat(real_name, &st) == 0 && S_ISDIR(st.st_mode);
  int fd = -1;
  char *const tname = directory ? nullptr : make_tempname(real_name, &fd);
  zel *const opened = tname != nullptr ? zel_fopen(tname, nullptr, "w", fd) : nullptr;
  if (opened == nullptr) {
    std::fflush(stdout);
    // The name asked for, never the temporary's.
    std::fprintf(stderr, "%s: Can't open output archive %s\n", program_name, name);
    if (tname != nullptr) {
      unlink(tname);
      output_forget_temporary(tname);
    }
    std::free(tname);
    maybequit();
    return;
  }
  ozel = opened;
  output_zel = ozel;
  output_filename = ozel->filename;
  std::free(tname);
  zel_set_format(ozel, zel_archive);
  ozel->has_armap = 1;
  ozel->is_thin_archive = 0;
  if (create) return;

  zel *const izel = open_input(name);
  if (izel == nullptr) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: Can't open input archive %s\n", program_name, name);
    maybequit();
    return;
  }
  if (!zel_check_format(izel, zel_archive)) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: file %s is not an archive\n", program_name, name);
    zel_close_all_done(izel);
    maybequit();
    return;
  }
  zel **ptr = &ozel->archive_head;
  for (zel *element = zel_openr_next_archived_file(izel, nullptr); element != nullptr;
       element = zel_openr_next_archived_file(izel, element)) {
    *ptr = element;
    element->archive_next = nullptr;
    ptr = &element->archive_next;
  }
}

void pak_addmod(const list *names) {
  if (no_output("%s: no open output archive\n")) return;
  for (; names != nullptr; names = names->next) {
    zel *const azel = open_input(names->name);
    if (azel == nullptr) {
      report_open_failure(names->name);
      maybequit();
      continue;
    }
    push_front(azel);
  }
}

void pak_addlib(const char *name, const list *names) {
  if (no_output("%s: no output archive specified yet\n")) return;
  zel *const arch = open_inarch(name, nullptr);
  if (arch == nullptr) return;

  if (names == nullptr) {
    for (zel *member = arch->archive_next; member != nullptr;) {
      zel *const next = member->archive_next;
      push_front(member);
      member = next;
    }
    arch->archive_next = nullptr;
    return;
  }
  for (; names != nullptr; names = names->next) {
    bool found = false;
    zel **prev = &arch->archive_next;
    while (*prev != nullptr) {
      zel *const member = *prev;
      if (filename_cmp(name_of(member), names->name) == 0) {
        *prev = member->archive_next;
        push_front(member);
        found = true;
      } else {
        prev = &member->archive_next;
      }
    }
    if (!found) {
      std::fflush(stdout);
      std::fprintf(stderr, "No entry %s in archive.\n", names->name);
    }
  }
}

void pak_clear() {
  if (ozel != nullptr) ozel->archive_head = nullptr;
}

void pak_delete(const list *names) {
  if (no_output("%s: no open output archive\n")) return;
  for (; names != nullptr; names = names->next) {
    bool found = false;
    zel **prev = &ozel->archive_head;
    while (*prev != nullptr) {
      if (filename_cmp(name_of(*prev), names->name) == 0) {
        *prev = (*prev)->archive_next;
        found = true;
      } else {
        prev = &(*prev)->archive_next;
      }
    }
    if (!found) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: can't find module file %s\n", program_name, names->name);
      if (!interactive) xexit(not_found_status);
    }
  }
}

void pak_replace(const list *names) {
  if (no_output("%s: no open output archive\n")) return;
  for (; names != nullptr; names = names->next) {
    bool found = false;
    zel **prev = &ozel->archive_head;
    for (; *prev != nullptr; prev = &(*prev)->archive_next) {
      zel *const member = *prev;
      if (filename_cmp(name_of(member), names->name) != 0) continue;
      found = true;
      zel *const azel = open_input(names->name);
      if (azel == nullptr) {
        report_open_failure(names->name);
        maybequit();
        continue;
      }
      azel->archive_next = member->archive_next;
      *prev = azel;
    }
    if (found) continue;

    std::fflush(stdout);
    std::fprintf(stderr, "%s: can't find module file %s\n", program_name, names->name);
    zel *const azel = open_input(names->name);
    if (azel == nullptr) {
      report_open_failure(names->name);
      if (!interactive) xexit(not_found_status);
      continue;
    }
    azel->archive_next = nullptr;
    *prev = azel;
  }
}

void pak_extract(const list *names) {
  if (no_output("%s: no open archive\n")) return;
  for (; names != nullptr; names = names->next) {
    zel *member = ozel->archive_head;
    while (member != nullptr && filename_cmp(name_of(member), names->name) != 0)
      member = member->archive_next;
    if (member == nullptr) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: can't find module file %s\n", program_name, names->name);
      continue;
    }
    extract_file(member);
  }
}

void pak_list() {
  if (no_output("%s: no open output archive\n")) return;
  verbose = true;
  // The archive as the script named it, never the temporary that will
  // replace it.
  std::printf("Current open archive is %s\n", open_name.c_str());
  for (zel *member = ozel->archive_head; member != nullptr; member = member->archive_next)
    print_arelt_descr(stdout, member, true);
}

void pak_directory(const char *ar_name, const list *names, const char *output) {
  zel *const arch = open_inarch(ar_name, nullptr);
  if (arch == nullptr) return;

  outfile = stdout;
  // The listing file is written by the rule for outputs: a link that leads
  // nowhere is refused, never followed to make its target.
  struct output_file listing;
  if (output != nullptr && same_destination(output, ar_name)) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: output file %s is also an input file\n", program_name, output);
    zel_close(arch);
    maybequit();
    return;
  }
  if (output != nullptr) {
    outfile = output_fopen(&listing, output, "stXXXXXX");
    if (outfile == nullptr) {
      outfile = stdout;
      std::fflush(stdout);
      std::fprintf(stderr, "Can't open file %s\n", output);
    }
  }
  if (names == nullptr) {
    for (zel *member = arch->archive_next; member != nullptr; member = member->archive_next)
      print_arelt_descr(outfile, member, verbose);
  }
  for (; names != nullptr; names = names->next) {
    bool found = false;
    for (zel *member = arch->archive_next; member != nullptr; member = member->archive_next)
      if (filename_cmp(names->name, name_of(member)) == 0) {
        print_arelt_descr(outfile, member, verbose);
        found = true;
      }
    if (!found) {
      std::fflush(stdout);
      std::fprintf(stderr, "No entry %s in archive.\n", names->name);
    }
  }
  zel_close(arch);
  if (outfile != stdout) {
    if (const int err = output_fclose(&listing, outfile)) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s: %s\n", program_name, output, xstrerror(err));
      outfile = nullptr;
      maybequit();
      return;
    }
  }
  outfile = nullptr;
}

void pak_save() {
  if (no_output("%s: no open output archive\n")) return;
  char *const tname = xstrdup(name_of(ozel));
  if (deterministic > 0) ozel->flags |= ZEL_DETERMINISTIC_OUTPUT;

  // The exit hook no longer owns the temporary: from here it is either
  // moved into place or removed (the signal handler keeps its own copy of
  // the name, which the close does not release).
  output_zel = nullptr;
  output_filename = nullptr;
  zel *const closing = ozel;
  ozel = nullptr;
  struct stat existing;
  const bool is_new = lstat(real_name, &existing) != 0;
  if (!zel_close_and_release(closing)) {
    // A half-written archive never replaces the real one.
    zel_nonfatal(real_name);
    unlink(tname);
    save_failed = true;
  } else if (is_new && chmod(tname, static_cast<mode_t>(output_fresh_mode(false))) != 0) {
    // A new archive gets the mode the command line's would, not the
    // temporary's private one.
    non_fatal("%s: %s", open_name.c_str(), xstrerror(errno));
    unlink(tname);
    save_failed = true;
  } else if (stdout_status(0) != 0) {
    // What the script printed goes out first: a standard output that
    // fails keeps the old archive, and nothing more can be shown.
    unlink(tname);
    output_forget_temporary(tname);
    xexit(1);
  } else if (smart_rename(tname, real_name, 0) != 0) {
    save_failed = true;
  }
  output_forget_temporary(tname);
  std::free(tname);
}

void pak_end() { discard_output(); }
