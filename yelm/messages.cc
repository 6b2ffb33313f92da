// Warnings, errors, fatal errors and internal failures of the assembler,
// each with the source position of the statement being assembled.
#include "as.h"

#include <cstdlib>

#include "quill/alloc.h"

static int warning_count;
static int error_count;

int had_warnings(void) { return warning_count; }
int had_errors(void) { return error_count; }

// The heading goes out once per run, before the first message.
static void identify(const char *file) {
  static int identified;
  if (identified) return;
  identified++;
  if (!file || !*file) {
    unsigned int x;
    file = drob_where(&x);
  }
  if (file) fprintf(stderr, "%s: ", file);
  fprintf(stderr, "Assembler messages:\n");
}

void drob_show_where(void) {
  unsigned int line;
  const char *file = drob_where(&line);
  identify(file);
  if (file) {
    if (line != 0)
      fprintf(stderr, "%s:%u: ", file, line);
    else
      fprintf(stderr, "%s: ", file);
  }
}

static void print_message(const char *file, unsigned int line, const char *prefix,
                          const char *buffer) {
  identify(file);
  if (file) {
    if (line != 0)
      fprintf(stderr, "%s:%u: %s%s\n", file, line, prefix, buffer);
    else
      fprintf(stderr, "%s: %s%s\n", file, prefix, buffer);
  } else {
    fprintf(stderr, "%s%s\n", prefix, buffer);
  }
}

static void drob_warn_internal(const char *file, unsigned int line, const char *buffer) {
  ++warning_count;
  print_message(file, line, "Warning: ", buffer);
  listing_warning(buffer);
}

static void drob_bad_internal(const char *file, unsigned int line, const char *buffer) {
  ++error_count;
  print_message(file, line, "Error: ", buffer);
  listing_error(buffer);
}

static constexpr size_t MESSAGE_BUFFER_SIZE = 2000;

// Formats the text and hands it to the printer with the given position,
// or the current one when `file` is null and `here` is set.
static void report(bool warning, bool here, const char *file, unsigned int line,
                   const char *format, va_list args) {
  if (warning && flag_no_warnings) return;
  char buffer[MESSAGE_BUFFER_SIZE];
  vsnprintf(buffer, sizeof buffer, format, args);
  if (here) file = drob_where(&line);
  if (warning)
    drob_warn_internal(file, line, buffer);
  else
    drob_bad_internal(file, line, buffer);
}

void drob_warn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(true, true, nullptr, 0, format, args);
  va_end(args);
}

void drob_warn_where(const char *file, unsigned int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(true, false, file, line, format, args);
  va_end(args);
}

void drob_bad(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(false, true, nullptr, 0, format, args);
  va_end(args);
}

void drob_bad_where(const char *file, unsigned int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(false, false, file, line, format, args);
  va_end(args);
}

void drob_fatal(const char *format, ...) {
  drob_show_where();
  va_list args;
  va_start(args, format);
  fputs("Fatal error: ", stderr);
  vfprintf(stderr, format, args);
  putc('\n', stderr);
  va_end(args);
  // Counted, so that the exit hook delivers no object of a failed run; it
  // removes only what this run created.
  ++error_count;
  xexit(EXIT_FAILURE);
}

// The checking code's source without directory prefix and extension, as
// "yelm/messages".
static const char *checking_source(const char *file, char *buf, size_t size) {
  snprintf(buf, size, "%s", file);
  char *dot = strrchr(buf, '.');
  char *slash = strrchr(buf, '/');
  if (dot && (!slash || dot > slash)) *dot = '\0';
  return buf;
}

void drob_assert(const char *file, int line, const char *fn) {
  char where[512];
  drob_show_where();
  fprintf(stderr, "Internal error!\n");
  if (fn)
    fprintf(stderr, "Assertion failure in %s at %s:%d.\n", fn,
            checking_source(file, where, sizeof where), line);
  else
    fprintf(stderr, "Assertion failure at %s:%d.\n", checking_source(file, where, sizeof where),
            line);
  fprintf(stderr, "Please report this bug.\n");
  xexit(EXIT_FAILURE);
}

void drob_abort(const char *file, int line, const char *fn) {
  char where[512];
  drob_show_where();
  if (fn)
    fprintf(stderr, "Internal error, aborting at %s:%d in %s\n",
            checking_source(file, where, sizeof where), line, fn);
  else
    fprintf(stderr, "Internal error, aborting at %s:%d\n",
            checking_source(file, where, sizeof where), line);
  fprintf(stderr, "Please report this bug.\n");
  xexit(EXIT_FAILURE);
}

void sprint_value(char *buf, valueT val) { sprintf(buf, "%ld", static_cast<long>(val)); }

static void value_out_of_range(bool bad, const char *prefix, offsetT val, offsetT min,
                               offsetT max, const char *file, unsigned int line) {
  if (prefix == nullptr) prefix = "";
  auto report = [&](const char *fmt, auto... args) {
    if (bad)
      drob_bad_where(file, line, fmt, args...);
    else
      drob_warn_where(file, line, fmt, args...);
  };
  if (val >= min && val <= max) {
    if (max <= 1) yelm_abort();
    // The value is in range but misaligned: the lowest set bit of max is
    // the required multiple.
    addressT right = static_cast<addressT>(max) & -static_cast<addressT>(max);
    report("%s out of domain (%d is not a multiple of %d)", prefix, static_cast<int>(val),
           static_cast<int>(right));
  } else if (val < 1024 && val > -1024 && min < 1024 && min > -1024 && max < 1024 &&
             max > -1024) {
    report("%s out of range (%d is not between %d and %d)", prefix, static_cast<int>(val),
           static_cast<int>(min), static_cast<int>(max));
  } else {
    char val_buf[17], min_buf[17], max_buf[17];
    snprintf(val_buf, sizeof val_buf, "%016lx", static_cast<unsigned long>(val));
    snprintf(min_buf, sizeof min_buf, "%016lx", static_cast<unsigned long>(min));
    snprintf(max_buf, sizeof max_buf, "%016lx", static_cast<unsigned long>(max));
    report("%s out of range (0x%s is not between 0x%s and 0x%s)", prefix, val_buf, min_buf,
           max_buf);
  }
}

void drob_warn_value_out_of_range(const char *prefix, offsetT value, offsetT min, offsetT max,
                                  const char *file, unsigned int line) {
  value_out_of_range(false, prefix, value, min, max, file, line);
}

void drob_bad_value_out_of_range(const char *prefix, offsetT value, offsetT min, offsetT max,
                                 const char *file, unsigned int line) {
  value_out_of_range(true, prefix, value, min, max, file, line);
}
