// File names, the current directory, canonical paths and the installation
// prefix relative to the running program.
#include "quill/paths.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "quill/alloc.h"
#include "quill/chartab.h"

namespace {

constexpr char dir_separator = '/';
constexpr char dos_dir_separator = '\\';
constexpr char dos_drive_mark = ':';
constexpr char path_list_separator = ':';
constexpr const char *current_dir_prefix = "./";
constexpr const char *parent_dir = "../";
constexpr std::size_t parent_dir_length = 3;

constexpr std::uint32_t filename_hash_multiplier = 67;
constexpr std::uint32_t filename_hash_offset = 113;

// Longest canonical path that lrealpath produces, terminator included.
constexpr std::size_t max_real_path = PATH_MAX;
// getcwd starts with room for a maximal path and doubles from there.
constexpr std::size_t initial_cwd_buffer = PATH_MAX + 1;

// The current-directory answer: either the PWD value itself or a buffer of
// our own, kept for the life of the process, or the errno of a failure.
const char *pwd_answer = nullptr;
int pwd_failure = 0;

// A directory list: each component keeps the run of slashes after it; the
// array ends with a null pointer.  All of it comes from malloc so that a
// shortage gives null instead of ending the process.
void free_split_directories(char **dirs) {
  if (!dirs)
    return;
  for (char **d = dirs; *d; ++d)
    std::free(*d);
  std::free(dirs);
}

char **split_directories(const char *name, std::size_t *count) {
  std::size_t runs = 0;
  for (const char *p = name; *p;) {
    if (*p == dir_separator) {
      ++runs;
      while (*p == dir_separator)
        ++p;
    } else {
      ++p;
    }
  }
  // One slot per run, one for a tail without slash, one for the null.
  auto **dirs = static_cast<char **>(std::malloc((runs + 2) * sizeof(char *)));
  if (!dirs)
    return nullptr;
  std::size_t n = 0;
  dirs[0] = nullptr;
  const char *start = name;
  const char *p = name;
  auto cut = [&](const char *end) {
    char *component = strndup(start, static_cast<std::size_t>(end - start));
    if (!component)
      return false;
    dirs[n++] = component;
    dirs[n] = nullptr;
    start = end;
    return true;
  };
  while (*p) {
    if (*p == dir_separator) {
      while (*p == dir_separator)
        ++p;
      if (!cut(p)) {
        free_split_directories(dirs);
        return nullptr;
      }
    } else {
      ++p;
    }
  }
  if (p != start && !cut(p)) {
    free_split_directories(dirs);
    return nullptr;
  }
  *count = n;
  return dirs;
}

bool is_runnable_file(const char *candidate) {
  struct stat st;
  return access(candidate, X_OK) == 0 && stat(candidate, &st) == 0 && S_ISREG(st.st_mode);
}

// The first executable regular file named `progname` in the PATH
// directories (an empty element is the current directory), as a fresh
// string; `progname` itself copied when PATH is unset or nothing qualifies.
char *find_in_path(const char *progname) {
  const char *path = std::getenv("PATH");
  if (path) {
    const std::size_t name_length = std::strlen(progname);
    // Longest candidate: the whole of PATH (or "./"), a slash, the name and
    // the terminator.
    char *candidate = static_cast<char *>(
        std::malloc(std::strlen(path) + std::strlen(current_dir_prefix) + name_length + 2));
    if (!candidate)
      return nullptr;
    for (const char *element = path;;) {
      const char *end = std::strchr(element, path_list_separator);
      const std::size_t length = end ? static_cast<std::size_t>(end - element) : std::strlen(element);
      char *out = candidate;
      if (length == 0) {
        out = stpcpy(out, current_dir_prefix);
      } else {
        std::memcpy(out, element, length);
        out += length;
        if (element[length - 1] != dir_separator)
          *out++ = dir_separator;
      }
      std::memcpy(out, progname, name_length + 1);
      if (is_runnable_file(candidate))
        return candidate;
      if (!end)
        break;
      element = end + 1;
    }
    std::free(candidate);
  }
  return strdup(progname);
}

std::size_t total_length(char *const *dirs, std::size_t from, std::size_t to) {
  std::size_t length = 0;
  for (std::size_t i = from; i < to; ++i)
    length += std::strlen(dirs[i]);
  return length;
}

// Owns one directory list for the length of a call.
struct directory_list {
  // Declared first: the list's constructor fills it while splitting.
  std::size_t count = 0;
  char **dirs = nullptr;

  explicit directory_list(const char *path) : dirs(split_directories(path, &count)) {}
  ~directory_list() { free_split_directories(dirs); }
  directory_list(const directory_list &) = delete;
  directory_list &operator=(const directory_list &) = delete;
};

char *make_relative_prefix_1(const char *progname, const char *bin_prefix, const char *prefix,
                             bool resolve_links) {
  if (!progname || !bin_prefix || !prefix)
    return nullptr;

  char *located = std::strchr(progname, dir_separator) ? strdup(progname) : find_in_path(progname);
  if (!located)
    return nullptr;
  char *full_progname = resolve_links ? lrealpath(located) : located;
  if (full_progname != located)
    std::free(located);
  if (!full_progname)
    return nullptr;
  directory_list prog(full_progname);
  std::free(full_progname);
  const directory_list bin(bin_prefix);
  if (!prog.dirs || !bin.dirs)
    return nullptr;

  // The last component is the program file itself.
  if (prog.count > 0) {
    std::free(prog.dirs[--prog.count]);
    prog.dirs[prog.count] = nullptr;
  }

  // Running from the configured directory: nothing to rewrite.  Components
  // compare with their trailing slashes, so this needs a configured binary
  // directory written with a trailing slash.
  if (prog.count == bin.count) {
    std::size_t i = 0;
    while (i < bin.count && std::strcmp(prog.dirs[i], bin.dirs[i]) == 0)
      ++i;
    if (i == bin.count)
      return nullptr;
  }

  const directory_list target(prefix);
  if (!target.dirs)
    return nullptr;
  std::size_t common = 0;
  while (common < bin.count && common < target.count &&
         std::strcmp(bin.dirs[common], target.dirs[common]) == 0)
    ++common;
  if (common == 0)
    return nullptr;

  const std::size_t ups = bin.count - common;
  const std::size_t length = total_length(prog.dirs, 0, prog.count) + ups * parent_dir_length +
                             total_length(target.dirs, common, target.count) + 1;
  char *result = static_cast<char *>(std::malloc(length));
  if (!result)
    return nullptr;
  char *out = result;
  *out = '\0';
  for (std::size_t i = 0; i < prog.count; ++i)
    out = stpcpy(out, prog.dirs[i]);
  for (std::size_t i = 0; i < ups; ++i)
    out = stpcpy(out, parent_dir);
  for (std::size_t i = common; i < target.count; ++i)
    out = stpcpy(out, target.dirs[i]);
  return result;
}

}  // namespace

const char *lbasename(const char *path) {
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == dir_separator)
      base = p + 1;
  return base;
}

const char *unix_lbasename(const char *path) { return lbasename(path); }

const char *dos_lbasename(const char *path) {
  if (ISALPHA(path[0]) && path[1] == dos_drive_mark)
    path += 2;
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == dir_separator || *p == dos_dir_separator)
      base = p + 1;
  return base;
}

int filename_cmp(const char *s1, const char *s2) { return std::strcmp(s1, s2); }

int filename_ncmp(const char *s1, const char *s2, std::size_t n) { return std::strncmp(s1, s2, n); }

int filename_eq(const void *s1, const void *s2) {
  return filename_cmp(static_cast<const char *>(s1), static_cast<const char *>(s2)) == 0;
}

unsigned int filename_hash(const void *name) {
  std::uint32_t r = 0;
  for (const auto *p = static_cast<const unsigned char *>(name); *p; ++p) {
    const unsigned char c = *p == dos_dir_separator ? dir_separator : *p;
    r = r * filename_hash_multiplier + _sch_tolower[c] - filename_hash_offset;
  }
  return r;
}

int canonical_filename_eq(const char *a, const char *b) {
  char *real_a = lrealpath(a);
  char *real_b = lrealpath(b);
  const int equal = filename_eq(real_a ? real_a : a, real_b ? real_b : b);
  std::free(real_a);
  std::free(real_b);
  return equal;
}

const char *getpwd(void) {
  if (pwd_answer)
    return pwd_answer;
  if (pwd_failure) {
    errno = pwd_failure;
    return nullptr;
  }
  // PWD keeps the user's spelling (symbolic links included), so prefer it
  // when it really names the current directory.
  const char *pwd = std::getenv("PWD");
  struct stat pwd_stat, dot_stat;
  if (pwd && pwd[0] == dir_separator && stat(pwd, &pwd_stat) == 0 && stat(".", &dot_stat) == 0 &&
      pwd_stat.st_dev == dot_stat.st_dev && pwd_stat.st_ino == dot_stat.st_ino) {
    pwd_answer = pwd;
    return pwd_answer;
  }
  for (std::size_t size = initial_cwd_buffer;; size *= 2) {
    char *buffer = static_cast<char *>(xmalloc(size));
    if (getcwd(buffer, size)) {
      pwd_answer = buffer;
      return pwd_answer;
    }
    const int failure = errno;
    std::free(buffer);
    if (failure != ERANGE) {
      pwd_failure = failure;
      errno = failure;
      return nullptr;
    }
  }
}

char *lrealpath(const char *path) {
  char resolved[max_real_path];
  if (realpath(path, resolved))
    return strdup(resolved);
  return strdup(path);
}

char *make_relative_prefix(const char *progname, const char *bin_prefix, const char *prefix) {
  return make_relative_prefix_1(progname, bin_prefix, prefix, true);
}

char *make_relative_prefix_ignore_links(const char *progname, const char *bin_prefix,
                                        const char *prefix) {
  return make_relative_prefix_1(progname, bin_prefix, prefix, false);
}
