// Messages, set-up, lists and file-name helpers shared by the small programs.
#include "smallprog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quill/alloc.h"
#include "quill/tempfile.h"

const char *program_name = nullptr;

namespace {

const char *shown_program_name() { return program_name != nullptr ? program_name : ""; }

// The buffer of zel_get_archive_filename, reused by every call.
char *archive_filename_buffer = nullptr;
std::size_t archive_filename_capacity = 0;

constexpr char temp_template[] = "stXXXXXX";

}  // namespace

// ---------------------------------------------------------------------------
// Messages.

void report(const char *format, va_list args) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", shown_program_name());
  std::vfprintf(stderr, format, args);
  std::putc('\n', stderr);
}

void non_fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(format, args);
  va_end(args);
}

int stdout_status(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  const int saved = errno;
  non_fatal("stdout: %s", saved != 0 ? xstrerror(saved) : "write error");
  return status != 0 ? status : 1;
}

void fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(format, args);
  va_end(args);
  xexit(1);
}

void zel_nonfatal(const char *string) {
  // Taken before the flush, whose own failure could change errno.
  const char *const errmsg = zel_errmsg(zel_get_error());
  std::fflush(stdout);
  if (string != nullptr)
    std::fprintf(stderr, "%s: %s: %s\n", shown_program_name(), string, errmsg);
  else
    std::fprintf(stderr, "%s: %s\n", shown_program_name(), errmsg);
}

void zel_fatal(const char *string) {
  zel_nonfatal(string);
  xexit(1);
}

void zel_nonfatal_message(const char *filename, const zel *azel, const asection *section,
                          const char *format, ...) {
  const char *const errmsg = zel_errmsg(zel_get_error());
  std::fflush(stdout);
  std::fputs(shown_program_name(), stderr);
  if (azel != nullptr) {
    // A file the program shows under another name (a copy in a temporary
    // place) is shown so.
    const char *const shown = zel_shown_file_name(azel);
    const char *const name = filename != nullptr   ? filename
                             : shown != azel->filename ? shown
                                                       : zel_get_archive_filename(azel);
    if (section != nullptr && section->name != nullptr)
      std::fprintf(stderr, ":%s[%s]", name, section->name);
    else
      std::fprintf(stderr, ":%s", name);
  } else if (filename != nullptr) {
    std::fprintf(stderr, ":%s", filename);
  }
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::fputs(": ", stderr);
    std::vfprintf(stderr, format, args);
    va_end(args);
  }
  std::fprintf(stderr, ": %s\n", errmsg);
}

// ---------------------------------------------------------------------------
// Set-up and lists.

void set_default_zel_target() {
  if (!zel_set_default_target(default_target_triplet))
    fatal("can't set ZEL default target to `%s': %s", default_target_triplet,
          zel_errmsg(zel_get_error()));
}

void list_matching_formats(char **matching) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: Matching formats:", shown_program_name());
  for (char **p = matching; p != nullptr && *p != nullptr; ++p) std::fprintf(stderr, " %s", *p);
  std::fputc('\n', stderr);
}

namespace {

void list_names(const char *name, std::FILE *stream, const char *what, const char **names) {
  if (name == nullptr)
    std::fprintf(stream, "S%s:", what + 1);
  else
    std::fprintf(stream, "%s: %s:", name, what);
  for (const char **p = names; p != nullptr && *p != nullptr; ++p) std::fprintf(stream, " %s", *p);
  std::fputc('\n', stream);
  std::free(names);
}

}  // namespace

void list_supported_targets(const char *name, std::FILE *stream) {
  list_names(name, stream, "supported targets", zel_target_list());
}

void list_supported_architectures(const char *name, std::FILE *stream) {
  list_names(name, stream, "supported architectures", zel_arch_list());
}

void print_version(const char *name) {
  std::printf("Kelm %s %s\n", name, kelm_version_text);
  std::printf("Copyright the Morvane developers.\n");
  std::printf(
      "This program is free software; you may redistribute it under the terms of\n"
      "its licence.  This program has absolutely no warranty.\n");
  xexit(0);
}

// ---------------------------------------------------------------------------
// Files and names.

char *template_in_dir(const char *path) {
  const char *const slash = std::strrchr(path, '/');
  const std::size_t dir_length = slash != nullptr ? static_cast<std::size_t>(slash - path) + 1 : 0;
  char *const tmpname = static_cast<char *>(xmalloc(dir_length + sizeof temp_template));
  std::memcpy(tmpname, path, dir_length);
  std::memcpy(tmpname + dir_length, temp_template, sizeof temp_template);
  return tmpname;
}

char *make_tempname(const char *path, int *ofd) {
  char *const tmpname = template_in_dir(path);
  const int fd = make_unfinished_temporary(tmpname, 0);
  if (fd == -1) {
    std::free(tmpname);
    return nullptr;
  }
  if (ofd != nullptr)
    *ofd = fd;
  else
    close(fd);
  return tmpname;
}

char *make_tempdir(const char *path, bool remembered) {
  char *const tmpname = template_in_dir(path);
  if ((remembered ? make_unfinished_directory(tmpname) : mkdtemp(tmpname)) == nullptr) {
    std::free(tmpname);
    return nullptr;
  }
  return tmpname;
}

zel_vma parse_vma(const char *text, const char *option_name) {
  const char *end = nullptr;
  const zel_vma value = zel_scan_vma(text, &end, 0);
  if (end == nullptr || *end != '\0') fatal("%s: bad number: %s", option_name, text);
  return value;
}

off_t get_file_size(const char *file_name) {
  struct stat statbuf;
  if (stat(file_name, &statbuf) < 0) {
    if (errno == ENOENT)
      non_fatal("'%s': No such file", file_name);
    else
      non_fatal("Warning: could not locate '%s'.  reason: %s", file_name, xstrerror(errno));
  } else if (!S_ISREG(statbuf.st_mode)) {
    non_fatal("Warning: '%s' is not an ordinary file", file_name);
  } else if (statbuf.st_size < 0) {
    non_fatal("Warning: '%s' has negative size, probably it is too large", file_name);
  } else {
    return statbuf.st_size;
  }
  return -1;
}

const char *zel_get_archive_filename(const zel *azel) {
  if (azel == nullptr) {
    ZEL_ASSERT(azel != nullptr);
    return "";
  }
  const char *const name = azel->filename != nullptr ? azel->filename : "";
  const zel *const archive = azel->my_archive;
  if (archive == nullptr || archive->is_thin_archive) return name;

  const char *const archive_name = archive->filename != nullptr ? archive->filename : "";
  const std::size_t needed = std::strlen(archive_name) + std::strlen(name) + 3;
  if (needed > archive_filename_capacity) {
    std::free(archive_filename_buffer);
    archive_filename_capacity = needed + needed / 2;
    archive_filename_buffer = static_cast<char *>(zel_malloc(archive_filename_capacity));
    if (archive_filename_buffer == nullptr) {
      archive_filename_capacity = 0;
      return name;
    }
  }
  std::snprintf(archive_filename_buffer, archive_filename_capacity, "%s(%s)", archive_name, name);
  return archive_filename_buffer;
}

bool is_valid_archive_path(const char *pathname) {
  const char *p = pathname;
  if (*p == '/') return false;
  while (*p != '\0') {
    if (p[0] == '.' && p[1] == '.' && (p[2] == '\0' || p[2] == '/')) return false;
    while (*p != '\0' && *p != '/') ++p;
    while (*p == '/') ++p;
  }
  return true;
}

void print_arelt_descr(std::FILE *file, zel *azel, bool verbose) {
  struct stat buf;
  if (verbose && zel_stat_arch_elt(azel, &buf) == 0) {
    // ctime gives "Www Mmm dd hh:mm:ss yyyy\n": keep month to minutes, and
    // the year.
    constexpr std::size_t month_at = 4;
    constexpr std::size_t year_at = 20;
    constexpr std::size_t ctime_length = 24;
    char timebuf[40];
    const time_t when = buf.st_mtime;
    // What ctime gives, without looking up the time zone again for every
    // member.
    static const bool zone_known = (tzset(), true);
    static_cast<void>(zone_known);
    struct tm local;
    char ctime_buf[64];
    const char *const ctime_result =
        localtime_r(&when, &local) != nullptr ? asctime_r(&local, ctime_buf) : nullptr;
    if (ctime_result == nullptr || std::strlen(ctime_result) < ctime_length)
      std::snprintf(timebuf, sizeof timebuf, "<time data corrupt>");
    else
      std::snprintf(timebuf, sizeof timebuf, "%.12s %.4s", ctime_result + month_at,
                    ctime_result + year_at);

    char modebuf[mode_string_length + 1];
    mode_string(buf.st_mode, modebuf);
    modebuf[mode_string_length] = '\0';
    std::fprintf(file, "%s %ld/%ld %6lu %s ", modebuf + 1, static_cast<long>(buf.st_uid),
                 static_cast<long>(buf.st_gid), static_cast<unsigned long>(buf.st_size), timebuf);
  }
  std::fprintf(file, "%s\n", azel->filename != nullptr ? azel->filename : "");
}

void mode_string(unsigned long mode, char *buf) {
  char type = '-';
  if (S_ISDIR(mode))
    type = 'd';
  else if (S_ISLNK(mode))
    type = 'l';
  else if (S_ISBLK(mode))
    type = 'b';
  else if (S_ISCHR(mode))
    type = 'c';
  else if (S_ISSOCK(mode))
    type = 's';
  else if (S_ISFIFO(mode))
    type = 'p';
  buf[0] = type;

  struct permission_triplet {
    unsigned long read, write, execute, special;
    char special_set, special_clear;
  };
  static constexpr permission_triplet triplets[] = {
      {S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's', 'S'},
      {S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's', 'S'},
      {S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't', 'T'},
  };
  char *out = buf + 1;
  for (const permission_triplet &t : triplets) {
    *out++ = (mode & t.read) != 0 ? 'r' : '-';
    *out++ = (mode & t.write) != 0 ? 'w' : '-';
    const bool execute = (mode & t.execute) != 0;
    if ((mode & t.special) != 0)
      *out++ = execute ? t.special_set : t.special_clear;
    else
      *out++ = execute ? 'x' : '-';
  }
}
