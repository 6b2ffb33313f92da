// The error reporter: message prefixes, counts, the undefined-reference
// report, internal errors, out-of-memory and the exit path.
#include "mandrel/errors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/plugin.h"
#include "mandrel/symtab.h"
#include "mandrel/workqueue.h"
#include "quill/tempfile.h"

namespace mandrel {

const char *program_name = "mandrel";

Errors::Errors(const char *name) : program_name_(name) {}

bool Errors::initialize_lock() {
  if (lock_ != nullptr) return true;
  if (!parameters->options_valid()) return false;
  lock_ = new Lock;
  return true;
}

void Errors::increment_counter(int *counter) {
  if (initialize_lock()) {
    Hold_lock h(*lock_);
    ++*counter;
  } else {
    ++*counter;
  }
}

void Errors::fatal(const char *format, va_list args) {
  std::fprintf(stderr, "%s: fatal error: ", program_name_);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  mandrel_exit(MANDREL_ERR);
}

static char **full_link_command = nullptr;

void set_full_link_command(char **argv) { full_link_command = argv; }

// An update under --incremental that cannot be finished has delivered
// nothing, and what it began is removed: the same command line runs again
// as a full link, as when the previous output cannot be updated at all.
// Returns only when that run cannot be started.
static void link_in_full(const char *format, va_list args) {
  if (full_link_command == nullptr || !parameters->incremental_update_falls_back()) return;
  // One thread starts the run; the process ends with it.
  static std::mutex starting;
  starting.lock();
  char reason[1024];
  std::vsnprintf(reason, sizeof reason, format, args);
  const std::string_view asks = "; relink with --incremental-full";
  std::string_view why = reason;
  if (why.ends_with(asks)) why.remove_suffix(asks.size());
  if (why != "restart link with --incremental-full")
    mandrel_info("the link might take longer: cannot perform incremental link: %.*s",
                 static_cast<int>(why.size()), why.data());
  mandrel_info("linking with --incremental-full");
  Output_file::remove_unfinished();
  // The option goes after every other, before any "--" that ends them.
  std::vector<char *> argv;
  static char full[] = "--incremental-full";
  bool placed = false;
  for (char **a = full_link_command; *a != nullptr; ++a) {
    if (!placed && std::strcmp(*a, "--") == 0) {
      argv.push_back(full);
      placed = true;
    }
    argv.push_back(*a);
  }
  if (!placed) argv.push_back(full);
  argv.push_back(nullptr);
  std::fflush(stderr);
  ::execv("/proc/self/exe", argv.data());
  mandrel_info("%s: cannot run the full link: %s", program_name, std::strerror(errno));
  starting.unlock();
}

void Errors::fallback(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  link_in_full(format, copy);
  va_end(copy);
  std::fprintf(stderr, "%s: fatal error: ", program_name_);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  mandrel_exit(MANDREL_FALLBACK);
}

void Errors::error(const char *format, va_list args) {
  std::fprintf(stderr, "%s: error: ", program_name_);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  increment_counter(&error_count_);
}

void Errors::warning(const char *format, va_list args) {
  std::fprintf(stderr, "%s: warning: ", program_name_);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  increment_counter(&warning_count_);
}

void Errors::info(const char *format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

void Errors::debug(const char *format, ...) {
  std::fprintf(stderr, "%s: ", program_name_);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void Errors::error_at_location(const std::string &location, const char *format, va_list args) {
  std::fprintf(stderr, "%s: error: ", location.c_str());
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  increment_counter(&error_count_);
}

void Errors::warning_at_location(const std::string &location, const char *format, va_list args) {
  std::fprintf(stderr, "%s: warning: ", location.c_str());
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  increment_counter(&warning_count_);
}

void Errors::undefined_symbol(const Symbol *sym, const std::string &location) {
  bool initialized = initialize_lock();
  mandrel_assert(initialized);
  const char *word;
  {
    // The count and the decision are made under one hold of the lock.
    Hold_lock h(*lock_);
    if (++undefined_symbols_[sym] >= max_undefined_error_report) return;
    if (parameters->options().warn_unresolved_symbols()) {
      ++warning_count_;
      word = "warning";
    } else {
      ++error_count_;
      word = "error";
    }
  }
  const std::string name = sym->demangled_name();
  if (sym->version() == nullptr)
    std::fprintf(stderr, "%s: %s: undefined reference to '%s'\n", location.c_str(), word,
                 name.c_str());
  else
    std::fprintf(stderr, "%s: %s: undefined reference to '%s', version '%s'\n", location.c_str(),
                 word, name.c_str(), sym->version());
  if (sym->is_cxx_vtable())
    mandrel_info("%s: the vtable symbol may be undefined because the class is missing its key "
                 "function",
                 program_name);
  if (sym->is_placeholder())
    mandrel_info("%s: the symbol should have been defined by a plugin", program_name);
}

bool Errors::first_report(const Symbol *sym, const char *message) {
  bool initialized = initialize_lock();
  mandrel_assert(initialized);
  Hold_lock h(*lock_);
  return reported_.emplace(sym, message).second;
}

static Exit_function exit_function = nullptr;

void set_exit_function(Exit_function f) { exit_function = f; }

void mandrel_exit(Exit_status status) {
  // Plug-ins clean up whatever the outcome, before any output is removed.
  if (parameters->options_valid())
    if (Plugin_manager *plugins = parameters->options().plugins()) plugins->cleanup();
  // A link that succeeds delivers its outputs only now, when nothing can
  // fail it any more.  What a failed link began is removed; an earlier
  // output (the base of a refused update too) stays as it was.  What went
  // to standard output (a cross reference table, the script) is part of
  // the link: lost there, it fails the link.
  if (status == MANDREL_OK) {
    if (const int err = flush_standard_output()) {
      mandrel_error("stdout: %s", std::strerror(err));
      status = MANDREL_ERR;
    }
  }
  if (status == MANDREL_OK && !Output_file::deliver_finished()) status = MANDREL_ERR;
  if (status != MANDREL_OK) Output_file::remove_unfinished();
  if (exit_function != nullptr) exit_function(status);
  std::exit(status);
}

void mandrel_fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  parameters->errors()->fatal(format, args);
}

void mandrel_fallback(const char *format, ...) {
  va_list args;
  va_start(args, format);
  parameters->errors()->fallback(format, args);
}

void mandrel_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  parameters->errors()->error(format, args);
  va_end(args);
}

void mandrel_warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  parameters->errors()->warning(format, args);
  va_end(args);
}

void mandrel_info(const char *format, ...) {
  va_list args;
  va_start(args, format);
  parameters->errors()->info(format, args);
  va_end(args);
}

void mandrel_undefined_symbol(const Symbol *sym) {
  mandrel_assert(sym->source() == Symbol::FROM_OBJECT);
  parameters->errors()->undefined_symbol(sym, sym->object()->name());
}

template <int size, bool big_endian>
void mandrel_error_at_location(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                               off_t reloffset, const char *format, ...) {
  va_list args;
  va_start(args, format);
  parameters->errors()->error_at_location(relinfo->location(relnum, reloffset), format, args);
  va_end(args);
}

template <int size, bool big_endian>
void mandrel_warning_at_location(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                                 off_t reloffset, const char *format, ...) {
  va_list args;
  va_start(args, format);
  parameters->errors()->warning_at_location(relinfo->location(relnum, reloffset), format, args);
  va_end(args);
}

template <int size, bool big_endian>
void mandrel_undefined_symbol_at_location(const Symbol *sym,
                                          const Relocate_info<size, big_endian> *relinfo,
                                          size_t relnum, off_t reloffset) {
  parameters->errors()->undefined_symbol(sym, relinfo->location(relnum, reloffset));
}

#define MANDREL_AT_LOCATION(size, big_endian)                                                  \
  template void mandrel_error_at_location<size, big_endian>(                                  \
      const Relocate_info<size, big_endian> *, size_t, off_t, const char *, ...);             \
  template void mandrel_warning_at_location<size, big_endian>(                                \
      const Relocate_info<size, big_endian> *, size_t, off_t, const char *, ...);             \
  template void mandrel_undefined_symbol_at_location<size, big_endian>(                       \
      const Symbol *, const Relocate_info<size, big_endian> *, size_t, off_t);
MANDREL_AT_LOCATION(32, false)
MANDREL_AT_LOCATION(32, true)
MANDREL_AT_LOCATION(64, false)
MANDREL_AT_LOCATION(64, true)
#undef MANDREL_AT_LOCATION

void mandrel_nomem() {
  const char *const s = ": out of memory\n";
  if (::write(2, program_name, std::strlen(program_name)) > 0)
    (void)!::write(2, s, std::strlen(s));
  mandrel_exit(MANDREL_ERR);
}

void do_mandrel_unreachable(const char *filename, int lineno, const char *function) {
  std::fprintf(stderr, "%s: internal error in %s, at %s:%d\n", program_name, function, filename,
               lineno);
  mandrel_exit(MANDREL_ERR);
}

}  // namespace mandrel
