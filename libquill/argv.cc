// Argument vectors and response-file expansion.
#include "quill/argv.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quill/alloc.h"
#include "quill/chartab.h"
#include "quill/inputs.h"

namespace {

constexpr char response_file_mark = '@';
constexpr int initial_vector_slots = 8;
// Every "@" argument counts, unreadable and nested ones included, so that a
// file naming itself stops here.
constexpr int max_response_files = 2000;
// First allocation for a response file's contents; it doubles up to the size.
constexpr std::size_t initial_read_size = 4096;

const char *skip_whitespace(const char *p) {
  while (ISSPACE(*p))
    ++p;
  return p;
}

bool only_whitespace(const char *p) { return *skip_whitespace(p) == '\0'; }

// Copies one word from `input` to `out`, removing the quoting; returns the
// first character after the word.
const char *collect_word(const char *input, char *out) {
  bool in_single = false, in_double = false, escaped = false;
  for (; *input != '\0'; ++input) {
    const char c = *input;
    if (ISSPACE(c) && !in_single && !in_double && !escaped)
      break;
    if (escaped) {
      *out++ = c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (in_single) {
      if (c == '\'')
        in_single = false;
      else
        *out++ = c;
    } else if (in_double) {
      if (c == '"')
        in_double = false;
      else
        *out++ = c;
    } else if (c == '\'') {
      in_single = true;
    } else if (c == '"') {
      in_double = true;
    } else {
      *out++ = c;
    }
  }
  *out = '\0';
  return input;
}

// Reads the whole file into a zero-terminated buffer; null when it cannot be
// opened, sized or read.  The buffer grows with the data actually read, so a
// size that the system reports for something that is no ordinary file (a
// directory claims the largest offset) costs no memory before the read fails.
char *read_response_file(const char *name) {
  std::FILE *f = std::fopen(name, "r");
  if (!f)
    return nullptr;
  // The program's options come from it: no output may replace it.
  struct stat status;
  if (fstat(fileno(f), &status) == 0)
    note_input_status(&status);
  long reported = -1;
  if (std::fseek(f, 0, SEEK_END) == 0)
    reported = std::ftell(f);
  if (reported < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(reported);
  std::size_t capacity = size < initial_read_size ? size : initial_read_size;
  char *buffer = static_cast<char *>(xmalloc(capacity + 1));
  std::size_t length = 0;
  while (length < size) {
    if (length == capacity) {
      capacity = size - capacity < capacity ? size : capacity * 2;
      buffer = static_cast<char *>(xrealloc(buffer, capacity + 1));
    }
    const std::size_t got = std::fread(buffer + length, 1, capacity - length, f);
    length += got;
    if (got == 0)
      break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    std::free(buffer);
    return nullptr;
  }
  buffer[length] = '\0';
  return buffer;
}

}  // namespace

char **buildargv(const char *input) {
  if (!input)
    return nullptr;
  char *scratch = static_cast<char *>(xmalloc(std::strlen(input) + 1));
  int slots = 0, count = 0;
  char **vector = nullptr;
  // Runs at least once: empty or blank input gives one empty word.
  do {
    input = skip_whitespace(input);
    if (count + 1 >= slots) {
      slots = slots ? slots * 2 : initial_vector_slots;
      vector = static_cast<char **>(xrealloc(vector, static_cast<std::size_t>(slots) * sizeof *vector));
    }
    input = collect_word(input, scratch);
    vector[count++] = xstrdup(scratch);
    vector[count] = nullptr;
    input = skip_whitespace(input);
  } while (*input != '\0');
  std::free(scratch);
  return vector;
}

void freeargv(char **vector) {
  if (!vector)
    return;
  for (char **p = vector; *p; ++p)
    std::free(*p);
  std::free(vector);
}

int countargv(char *const *vector) {
  if (!vector)
    return 0;
  int count = 0;
  while (vector[count])
    ++count;
  return count;
}

char **dupargv(char *const *vector) {
  if (!vector)
    return nullptr;
  const int count = countargv(vector);
  auto **copy = static_cast<char **>(xmalloc((static_cast<std::size_t>(count) + 1) * sizeof(char *)));
  for (int i = 0; i < count; ++i)
    copy[i] = xstrdup(vector[i]);
  copy[count] = nullptr;
  return copy;
}

int writeargv(char *const *vector, std::FILE *file) {
  if (!vector || !file)
    return 1;
  for (; *vector; ++vector) {
    const char *arg = *vector;
    // An empty line would be skipped as whitespace when read back, so an
    // empty argument is written as an empty quoted string.
    if (*arg == '\0' && std::fputs("''", file) == EOF)
      return 1;
    for (; *arg; ++arg) {
      const char c = *arg;
      if ((ISSPACE(c) || c == '\'' || c == '"' || c == '\\') && std::fputc('\\', file) == EOF)
        return 1;
      if (std::fputc(c, file) == EOF)
        return 1;
    }
    if (std::fputc('\n', file) == EOF)
      return 1;
  }
  return 0;
}

void expandargv(int *argcp, char ***argvp) {
  char **const original = *argvp;
  int remaining = max_response_files;
  // The program name at index 0 is never expanded.
  for (int i = 1; i < *argcp; ++i) {
    const char *arg = (*argvp)[i];
    if (arg[0] != response_file_mark)
      continue;
    if (--remaining == 0) {
      std::fprintf(stderr, "%s: error: too many @-files encountered\n", (*argvp)[0]);
      xexit(1);
    }
    char *buffer = read_response_file(arg + 1);
    if (!buffer)
      continue;
    char **words = only_whitespace(buffer) ? nullptr : buildargv(buffer);
    std::free(buffer);
    const int word_count = countargv(words);

    if (*argvp == original)
      *argvp = dupargv(original);
    char **vector = *argvp;
    const int argc = *argcp;
    // Room for the new count plus the terminator; never less than before.
    const std::size_t slots = static_cast<std::size_t>(argc) + static_cast<std::size_t>(word_count) + 1;
    if (slots > static_cast<std::size_t>(INT_MAX))
      xmalloc_failed(slots * sizeof *vector);
    vector = static_cast<char **>(xrealloc(vector, slots * sizeof *vector));
    std::free(vector[i]);
    // Move the arguments after this one, terminator included.
    std::memmove(&vector[i + word_count], &vector[i + 1],
                 static_cast<std::size_t>(argc - i) * sizeof *vector);
    for (int w = 0; w < word_count; ++w)
      vector[i + w] = words[w];
    std::free(words);
    *argvp = vector;
    *argcp = argc + word_count - 1;
    // The file's first word may itself name a response file.
    --i;
  }
}
