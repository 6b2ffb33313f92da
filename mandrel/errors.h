// The error reporter of mandrel and the free functions through which every
// part of the linker reports: fatal errors, errors, warnings, informational
// and debug lines, undefined references, internal errors and out-of-memory.
#ifndef MANDREL_ERRORS_H
#define MANDREL_ERRORS_H

#include <sys/types.h>

#include <cstdarg>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace mandrel {

class Lock;
class Symbol;
template <int size, bool big_endian>
struct Relocate_info;

enum Exit_status { MANDREL_OK = 0, MANDREL_ERR = 1, MANDREL_FALLBACK = 2 };

extern const char *program_name;

class Errors {
 public:
  explicit Errors(const char *program_name);
  Errors(const Errors &) = delete;
  Errors &operator=(const Errors &) = delete;

  [[noreturn]] void fatal(const char *format, va_list args);
  [[noreturn]] void fallback(const char *format, va_list args);
  void error(const char *format, va_list args);
  void warning(const char *format, va_list args);
  void info(const char *format, va_list args);
  void debug(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void error_at_location(const std::string &location, const char *format, va_list args);
  void warning_at_location(const std::string &location, const char *format, va_list args);
  void undefined_symbol(const Symbol *sym, const std::string &location);
  // Whether `message` has not yet been reported for `sym`: a report that
  // every reference would repeat word for word is made once.
  bool first_report(const Symbol *sym, const char *message);

  int error_count() const { return error_count_; }
  int warning_count() const { return warning_count_; }

  static const int max_undefined_error_report = 5;

 private:
  bool initialize_lock();
  void increment_counter(int *counter);

  const char *program_name_;
  Lock *lock_ = nullptr;
  int error_count_ = 0;
  int warning_count_ = 0;
  std::unordered_map<const Symbol *, int> undefined_symbols_;
  std::set<std::pair<const Symbol *, const char *>> reported_;
};

[[noreturn]] void mandrel_exit(Exit_status status);
// What mandrel_exit ends with after its clean-up; the process's exit unless
// a harness that runs the linker's parts in-process installs its own, which
// must not return.
typedef void (*Exit_function)(Exit_status);
void set_exit_function(Exit_function f);
// The command line as main received it, run again as a full link when an
// update under --incremental cannot be finished.
void set_full_link_command(char **argv);
[[noreturn]] void mandrel_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void mandrel_fallback(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mandrel_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mandrel_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mandrel_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mandrel_undefined_symbol(const Symbol *sym);
// Reports about one relocation, at the place it applies.
template <int size, bool big_endian>
void mandrel_error_at_location(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                               off_t reloffset, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
template <int size, bool big_endian>
void mandrel_warning_at_location(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                                 off_t reloffset, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
template <int size, bool big_endian>
void mandrel_undefined_symbol_at_location(const Symbol *sym,
                                          const Relocate_info<size, big_endian> *relinfo,
                                          size_t relnum, off_t reloffset);
[[noreturn]] void mandrel_nomem();
[[noreturn]] void do_mandrel_unreachable(const char *filename, int lineno, const char *function);

#define mandrel_unreachable() ::mandrel::do_mandrel_unreachable(__FILE__, __LINE__, __func__)
#define mandrel_assert(expr) ((void)((expr) ? 0 : (mandrel_unreachable(), 0)))

// A debug line of one category; the arguments are evaluated only when the
// category is on.
#define mandrel_debug(category, ...)                                      \
  do {                                                                    \
    if (::mandrel::is_debugging_enabled(category))                        \
      ::mandrel::parameters->errors()->debug(__VA_ARGS__);                \
  } while (0)

}  // namespace mandrel

#endif
