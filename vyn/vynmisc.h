// The linker's message formatter and its entry points.
#ifndef VYN_VYNMISC_H
#define VYN_VYNMISC_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "zel.h"

// One row of the map file's table of as-needed libraries.
struct asneeded_minfo {
  asneeded_minfo *next;
  const char *soname;
  zel *ref;
  const char *name;
};
extern asneeded_minfo *asneeded_list_head;
extern asneeded_minfo **asneeded_list_tail;

// The name messages give `file` instead of its own, or null.
const char *vyn_message_file_name(const zel *file);
void vfinfo(std::FILE *fp, const char *fmt, va_list ap, bool is_warning);
void einfo(const char *fmt, ...);
void info_msg(const char *fmt, ...);
void lfinfo(std::FILE *file, const char *fmt, ...);
void minfo(const char *fmt, ...);
void print_space();
void print_nl();
// After text of `len` characters in the map: blanks up to `column`, on a
// new line when the text reaches the column's last blank.
void print_to_column(std::size_t len, std::size_t column);
[[noreturn]] void info_assert(const char *file, unsigned int line);
[[noreturn]] void vyn_abort(const char *file, int line, const char *fn);
void vynversion(int noisy);

// Forgets the source location that "%C" and "%H" announced last.
void vfinfo_forget_location();

#define VYN_FAIL() info_assert(__FILE__, __LINE__)
#define VYN_ASSERT(x) do { if (!(x)) info_assert(__FILE__, __LINE__); } while (0)

#endif
