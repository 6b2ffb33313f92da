// The library's error codes, its last-error state, the error handler with
// its %B and %A conversions, and the assertion and internal-error reports.
#ifndef ZEL_ERROR_H
#define ZEL_ERROR_H

#include "zel-base.h"

enum zel_error : int {
  zel_error_no_error = 0,
  zel_error_system_call = 1,
  zel_error_invalid_target = 2,
  zel_error_wrong_format = 3,
  zel_error_wrong_object_format = 4,
  zel_error_invalid_operation = 5,
  zel_error_no_memory = 6,
  zel_error_no_symbols = 7,
  zel_error_no_armap = 8,
  zel_error_no_more_archived_files = 9,
  zel_error_malformed_archive = 10,
  zel_error_missing_dso = 11,
  zel_error_file_not_recognized = 12,
  zel_error_file_ambiguously_recognized = 13,
  zel_error_no_contents = 14,
  zel_error_nonrepresentable_section = 15,
  zel_error_no_debug_section = 16,
  zel_error_bad_value = 17,
  zel_error_file_truncated = 18,
  zel_error_file_too_big = 19,
  zel_error_on_input = 20,
  zel_error_invalid_error_code = 21
};
typedef zel_error zel_error_type;

// A printf-like handler; the default one also expands %B (a `zel *`) and %A
// (an `asection *`), whose arguments come before those of the other
// conversions.
typedef void (*zel_error_handler_type)(const char *fmt, ...);
typedef void (*zel_assert_handler_type)(const char *fmt, const char *zelversion,
                                        const char *file, int line);

zel_error_type zel_get_error();
void zel_set_error(zel_error_type error_tag);
// `zel_error_on_input` names the input file and the error met reading it.
void zel_set_error(zel_error_type error_tag, zel *input, zel_error_type nested);
const char *zel_errmsg(zel_error_type error_tag);
void zel_perror(const char *message);
zel_error_handler_type zel_set_error_handler(zel_error_handler_type pnew);
void zel_set_error_program_name(const char *name);
// What %B prints for a file: null means the file's own name. A program that
// writes its output under a temporary name shows the name it was given.
typedef const char *(*zel_error_file_name_type)(const zel *file);
void zel_set_error_file_name(zel_error_file_name_type name_of);
// The name a file goes by: the one the program shows for it, else its own.
const char *zel_shown_file_name(const zel *file);
zel_assert_handler_type zel_set_assert_handler(zel_assert_handler_type pnew);
void zel_assert(const char *file, int line);
[[noreturn]] void _zel_abort(const char *file, int line, const char *fn);

extern zel_error_handler_type _zel_error_handler;
extern zel_assert_handler_type _zel_assert_handler;
extern const char *_zel_error_program_name;
void _zel_default_error_handler(const char *fmt, ...);
void _zel_default_assert_handler(const char *fmt, const char *zelversion, const char *file,
                                 int line);

// A consistency check that reports and carries on.
#define ZEL_ASSERT(x)                        \
  do {                                       \
    if (!(x)) zel_assert(__FILE__, __LINE__); \
  } while (false)
#define zel_abort() _zel_abort(__FILE__, __LINE__, __func__)

#endif
