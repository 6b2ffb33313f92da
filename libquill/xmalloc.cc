// Allocation that never fails, exit hooks and string helpers.
#include "quill/alloc.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {

const char *program_name = "";
char *initial_break = nullptr;

struct xatexit_block {
  xatexit_block *next;
  int ind;
  void (*fns[32])(void);
};

xatexit_block first_block;
xatexit_block *hook_head = &first_block;

void xatexit_cleanup() {
  for (xatexit_block *b = hook_head; b; b = b->next)
    for (int i = b->ind; i-- > 0;)
      b->fns[i]();
}

char xstrerror_buffer[43];

char *current_break() { return static_cast<char *>(sbrk(0)); }

}  // namespace

void (*_xexit_cleanup)(void) = nullptr;
char *libquill_concat_ptr = nullptr;

void xmalloc_set_program_name(const char *name) {
  program_name = name;
  if (!initial_break)
    initial_break = current_break();
}

void xmalloc_failed(std::size_t size) {
  char *base = initial_break ? initial_break : reinterpret_cast<char *>(&environ);
  unsigned long total = static_cast<unsigned long>(current_break() - base);
  std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n",
               program_name, *program_name ? ": " : "", static_cast<unsigned long>(size), total);
  xexit(1);
}

void *xmalloc(std::size_t size) {
  if (size == 0)
    size = 1;
  void *p = std::malloc(size);
  if (!p)
    xmalloc_failed(size);
  return p;
}

void *xcalloc(std::size_t count, std::size_t size) {
  if (count == 0 || size == 0)
    count = size = 1;
  void *p = std::calloc(count, size);
  if (!p)
    xmalloc_failed(count * size);
  return p;
}

void *xrealloc(void *old, std::size_t size) {
  if (size == 0)
    size = 1;
  void *p = old ? std::realloc(old, size) : std::malloc(size);
  if (!p)
    xmalloc_failed(size);
  return p;
}

void *xmemdup(const void *source, std::size_t copy_size, std::size_t alloc_size) {
  void *p = xcalloc(1, alloc_size);
  std::memcpy(p, source, copy_size < alloc_size ? copy_size : alloc_size);
  return p;
}

char *xstrdup(const char *s) {
  std::size_t len = std::strlen(s) + 1;
  return static_cast<char *>(std::memcpy(xmalloc(len), s, len));
}

char *xstrndup(const char *s, std::size_t n) {
  std::size_t len = strnlen(s, n);
  char *p = static_cast<char *>(xmalloc(len + 1));
  std::memcpy(p, s, len);
  p[len] = '\0';
  return p;
}

const char *xstrerror(int errnum) {
  // strerror gives "Unknown error N" for numbers it does not know; treat those
  // as undocumented so the caller always sees the same fallback text.
  const char *text = nullptr;
  if (errnum > 0 && errnum < 4096) {
    const char *name = strerrorname_np(errnum);
    if (name)
      text = std::strerror(errnum);
  }
  if (!text) {
    std::snprintf(xstrerror_buffer, sizeof xstrerror_buffer, "undocumented error #%d", errnum);
    return xstrerror_buffer;
  }
  return text;
}

int xatexit(void (*fn)(void)) {
  if (!_xexit_cleanup)
    _xexit_cleanup = xatexit_cleanup;
  if (hook_head->ind == 32) {
    auto *b = static_cast<xatexit_block *>(std::malloc(sizeof(xatexit_block)));
    if (!b)
      return -1;
    b->next = hook_head;
    b->ind = 0;
    hook_head = b;
  }
  hook_head->fns[hook_head->ind++] = fn;
  return 0;
}

void xexit(int status) {
  if (_xexit_cleanup)
    _xexit_cleanup();
  std::exit(status);
}

namespace {

unsigned long vconcat_length(const char *first, va_list args) {
  unsigned long length = 0;
  for (const char *arg = first; arg; arg = va_arg(args, const char *))
    length += std::strlen(arg);
  return length;
}

char *vconcat_copy(char *dst, const char *first, va_list args) {
  char *end = dst;
  for (const char *arg = first; arg; arg = va_arg(args, const char *)) {
    std::size_t length = std::strlen(arg);
    std::memcpy(end, arg, length);
    end += length;
  }
  *end = '\0';
  return dst;
}

}  // namespace

unsigned long concat_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  unsigned long length = vconcat_length(first, args);
  va_end(args);
  return length;
}

char *concat_copy(char *dst, const char *first, ...) {
  va_list args;
  va_start(args, first);
  vconcat_copy(dst, first, args);
  va_end(args);
  return dst;
}

char *concat_copy2(const char *first, ...) {
  va_list args;
  va_start(args, first);
  vconcat_copy(libquill_concat_ptr, first, args);
  va_end(args);
  return libquill_concat_ptr;
}

char *concat(const char *first, ...) {
  va_list args;
  va_start(args, first);
  unsigned long length = vconcat_length(first, args);
  va_end(args);
  char *result = static_cast<char *>(xmalloc(length + 1));
  va_start(args, first);
  vconcat_copy(result, first, args);
  va_end(args);
  return result;
}

char *reconcat(char *old, const char *first, ...) {
  va_list args;
  va_start(args, first);
  unsigned long length = vconcat_length(first, args);
  va_end(args);
  char *result = static_cast<char *>(xmalloc(length + 1));
  va_start(args, first);
  vconcat_copy(result, first, args);
  va_end(args);
  std::free(old);
  return result;
}

int unlink_if_ordinary(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
    return 1;
  return unlink(path);
}
