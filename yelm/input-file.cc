// One open source file: opening it (with the "#NO_APP"/"#APP" test of its
// first line), reading it in blocks, through the scrubber when asked.
#include "as.h"

#include <cerrno>

#include "quill/alloc.h"
#include "quill/inputs.h"

static constexpr size_t BUFFER_SIZE = 32 * 1024;

static FILE *f_in;
static const char *file_name;
// Whether the current file goes through the scrubber.
static int preprocess;

struct saved_file {
  FILE *f_in;
  const char *file_name;
  int preprocess;
  char *app_save;
};

size_t input_file_buffer_size(void) { return BUFFER_SIZE; }

void input_file_begin(void) {
  f_in = nullptr;
  preprocess = 0;
}

void input_file_end(void) {}

int input_file_is_open(void) { return f_in != nullptr; }

char *input_file_push(void) {
  saved_file *saved = static_cast<saved_file *>(xmalloc(sizeof(saved_file)));
  saved->f_in = f_in;
  saved->file_name = file_name;
  saved->preprocess = preprocess;
  saved->app_save = preprocess ? app_push() : nullptr;
  input_file_begin();
  return reinterpret_cast<char *>(saved);
}

void input_file_pop(char *arg) {
  saved_file *saved = reinterpret_cast<saved_file *>(arg);
  input_file_end();
  f_in = saved->f_in;
  file_name = saved->file_name;
  preprocess = saved->preprocess;
  if (preprocess) app_pop(saved->app_save);
  free(saved);
}

void input_file_open(const char *filename, int pre) {
  preprocess = pre;
  yelm_assert(filename != nullptr);
  if (filename[0]) {
    f_in = fopen(filename, "r");
    file_name = filename;
    if (f_in != nullptr) note_input_file(filename);
  } else {
    f_in = stdin;
    file_name = "{standard input}";
  }
  if (f_in == nullptr) {
    drob_bad("can't open %s for reading: %s", file_name, xstrerror(errno));
    return;
  }
  int c = getc(f_in);
  if (ferror(f_in)) {
    drob_bad("can't read from %s: %s", file_name, xstrerror(errno));
    if (f_in != stdin) fclose(f_in);
    f_in = nullptr;
    return;
  }
  if (c == EOF) {
    if (f_in != stdin) fclose(f_in);
    f_in = nullptr;
    return;
  }
  if (c == '#') {
    c = getc(f_in);
    if (c == 'N' || c == 'A') {
      char buf[80];
      bool want_no_app = c == 'N';
      if (fgets(buf, sizeof buf, f_in)) {
        const char *word = want_no_app ? "O_APP" : "PP";
        size_t n = strlen(word);
        if (strncmp(buf, word, n) == 0 && (buf[n] == ' ' || buf[n] == '\t' || buf[n] == '\n' ||
                                           buf[n] == '\r' || buf[n] == '\f' || buf[n] == '\v'))
          preprocess = want_no_app ? 0 : 1;
        // A whole line read: consume it, keeping the line count right.
        if (strchr(buf, '\n'))
          ungetc('\n', f_in);
        else
          ungetc('#', f_in);
      } else {
        ungetc('#', f_in);
      }
    } else if (c == '\n') {
      ungetc('\n', f_in);
    } else {
      ungetc('#', f_in);
    }
  } else {
    ungetc(c, f_in);
  }
}

void input_file_close(void) {
  if (f_in != nullptr && f_in != stdin) fclose(f_in);
  f_in = nullptr;
}

size_t input_file_get(char *buf, size_t buflen) {
  if (f_in == nullptr || feof(f_in)) return 0;
  size_t size = fread(buf, sizeof(char), buflen, f_in);
  if (ferror(f_in)) drob_bad("can't read from %s: %s", file_name, xstrerror(errno));
  return size;
}

char *input_file_give_next_buffer(char *where) {
  if (f_in == nullptr) return nullptr;
  size_t size;
  if (preprocess)
    size = do_scrub_chars(input_file_get, where, BUFFER_SIZE);
  else
    size = input_file_get(where, BUFFER_SIZE);
  if (size) return where + size;
  if (f_in != stdin && fclose(f_in) != 0)
    drob_warn("can't close %s: %s", file_name, xstrerror(errno));
  f_in = nullptr;
  return nullptr;
}
