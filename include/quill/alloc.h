// Checked allocation, exit hooks and string helpers of the support library.
// The allocators here never return null: on exhaustion they print one message
// and end the process through xexit.
#ifndef QUILL_ALLOC_H
#define QUILL_ALLOC_H

#include <cstddef>

void xmalloc_set_program_name(const char *name);
[[noreturn]] void xmalloc_failed(std::size_t size);
void *xmalloc(std::size_t size);
void *xcalloc(std::size_t count, std::size_t size);
void *xrealloc(void *old, std::size_t size);
void *xmemdup(const void *source, std::size_t copy_size, std::size_t alloc_size);
char *xstrdup(const char *s);
char *xstrndup(const char *s, std::size_t n);
const char *xstrerror(int errnum);

// Exit hooks run in reverse order of registration when xexit is called.
int xatexit(void (*fn)(void));
[[noreturn]] void xexit(int status);
extern void (*_xexit_cleanup)(void);

// The string lists end with a null pointer.
char *concat(const char *first, ...);
char *reconcat(char *old, const char *first, ...);
unsigned long concat_length(const char *first, ...);
char *concat_copy(char *dst, const char *first, ...);
char *concat_copy2(const char *first, ...);
extern char *libquill_concat_ptr;

int unlink_if_ordinary(const char *path);

#endif
