// The library's last-error state, its message table, the replaceable error
// handler with the %B (file) and %A (section) conversions, assertions and the
// internal-error stop.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libzel-internal.h"
#include "quill/alloc.h"
#include "quill/tempfile.h"

namespace {

zel_error_type last_error = zel_error_no_error;
zel *input_zel = nullptr;
zel_error_type input_error = zel_error_no_error;
// The formatted "Error reading" text; kept so that it stays reachable.
char *input_error_text = nullptr;
zel_error_file_name_type error_file_name = nullptr;

// Indexed by `zel_error_type`.
const char *const zel_errmsgs[] = {
    "No error",
    "System call error",
    "Invalid zel target",
    "File in wrong format",
    "Archive object file in wrong format",
    "Invalid operation",
    "Memory exhausted",
    "No symbols",
    "Archive has no index; run yarb to add one",
    "No more archived files",
    "Malformed archive",
    "DSO missing from command line",
    "File format not recognized",
    "File format is ambiguous",
    "Section has no contents",
    "Nonrepresentable section on output",
    "Symbol needs debug section which does not exist",
    "Bad value",
    "File truncated",
    "File too big",
    "Error reading %s: %s",
    "#<Invalid error code>",
};
static_assert(sizeof zel_errmsgs / sizeof zel_errmsgs[0] == zel_error_invalid_error_code + 1);

// Size of the buffer in which the handler builds the expanded format.
constexpr std::size_t HANDLER_BUFFER_SIZE = 1000;

// The name of a section as messages show it: with its group, when it is a
// member of an ELF section group, or its COMDAT name for COFF.  The format
// readers that know such groups register the lookup.
const char *section_group_name(const asection *sec) {
  if (sec->owner == nullptr || _zel_section_group_name == nullptr) return nullptr;
  return _zel_section_group_name(sec);
}

// Appends `text` to the format being built, doubling every '%' so that the
// result stays a valid format; cuts it when `*room` runs out.
void append_substitution(char *&out, std::size_t &room, const char *text) {
  if (room == 0) {
    // "**" is no longer than the two-character conversion it replaces.
    *out++ = '*';
    *out++ = '*';
    return;
  }
  for (const char *p = text; *p != '\0' && room > 0; ++p) {
    if (*p == '%') {
      if (room < 2) {
        room = 0;
        break;
      }
      *out++ = '%';
      --room;
    }
    *out++ = *p;
    --room;
  }
}

}  // namespace

const char *(*_zel_section_group_name)(const asection *sec) = nullptr;
zel_error_handler_type _zel_error_handler = _zel_default_error_handler;
zel_assert_handler_type _zel_assert_handler = _zel_default_assert_handler;
const char *_zel_error_program_name = nullptr;

zel_error_type zel_get_error() { return last_error; }

void zel_set_error(zel_error_type error_tag) { last_error = error_tag; }

void zel_set_error(zel_error_type error_tag, zel *input, zel_error_type nested) {
  last_error = error_tag;
  if (error_tag != zel_error_on_input) return;
  input_zel = input;
  input_error = nested;
  if (input_error >= zel_error_on_input) zel_abort();
}

const char *zel_errmsg(zel_error_type error_tag) {
  if (error_tag == zel_error_on_input) {
    const char *const nested = zel_errmsg(input_error);
    const char *const name =
        input_zel != nullptr && input_zel->filename != nullptr ? input_zel->filename : "";
    char *text = nullptr;
    if (asprintf(&text, zel_errmsgs[zel_error_on_input], name, nested) < 0) return nested;
    std::free(input_error_text);
    input_error_text = text;
    return text;
  }
  if (error_tag == zel_error_system_call) return xstrerror(errno);
  if (error_tag < zel_error_no_error || error_tag > zel_error_invalid_error_code)
    error_tag = zel_error_invalid_error_code;
  return zel_errmsgs[error_tag];
}

void zel_perror(const char *message) {
  std::fflush(stdout);
  if (message == nullptr || *message == '\0')
    std::fprintf(stderr, "%s\n", zel_errmsg(zel_get_error()));
  else
    std::fprintf(stderr, "%s: %s\n", message, zel_errmsg(zel_get_error()));
  std::fflush(stderr);
}

void _zel_default_error_handler(const char *fmt, ...) {
  std::fflush(stdout);
  if (_zel_error_program_name != nullptr)
    std::fprintf(stderr, "%s: ", _zel_error_program_name);
  else
    std::fprintf(stderr, "ZEL: ");

  va_list ap;
  va_start(ap, fmt);
  const std::size_t fmt_length = std::strlen(fmt);
  if (fmt_length >= HANDLER_BUFFER_SIZE) {
    remove_unfinished_temporaries();
    _exit(1);
  }

  char built[HANDLER_BUFFER_SIZE];
  std::size_t room = HANDLER_BUFFER_SIZE - fmt_length - 1;
  char *out = built;
  bool substituted = false;
  const char *p = fmt;
  while (*p != '\0') {
    if (*p != '%') {
      *out++ = *p++;
      continue;
    }
    if (p[1] == '\0') {
      *out++ = *p++;
      break;
    }
    if (p[1] != 'A' && p[1] != 'B') {
      // Any other conversion, "%%" included, is left for the printer.
      *out++ = *p++;
      *out++ = *p++;
      continue;
    }
    substituted = true;
    char text[HANDLER_BUFFER_SIZE];
    if (p[1] == 'B') {
      zel *const file = va_arg(ap, zel *);
      if (file == nullptr) zel_abort();
      const char *const shown = error_file_name != nullptr ? error_file_name(file) : nullptr;
      if (shown != nullptr)
        std::snprintf(text, sizeof text, "%s", shown);
      else if (file->my_archive != nullptr && !file->my_archive->is_thin_archive)
        std::snprintf(text, sizeof text, "%s(%s)", file->my_archive->filename, file->filename);
      else
        std::snprintf(text, sizeof text, "%s", file->filename);
    } else {
      asection *const sec = va_arg(ap, asection *);
      if (sec == nullptr) zel_abort();
      const char *const group = section_group_name(sec);
      if (group != nullptr)
        std::snprintf(text, sizeof text, "%s[%s]", sec->name, group);
      else
        std::snprintf(text, sizeof text, "%s", sec->name);
    }
    append_substitution(out, room, text);
    p += 2;
  }
  *out = '\0';

  std::vfprintf(stderr, substituted ? built : fmt, ap);
  va_end(ap);
  std::putc('\n', stderr);
  std::fflush(stderr);
}

void _zel_default_assert_handler(const char *fmt, const char *zelversion, const char *file,
                                 int line) {
  _zel_error_handler(fmt, zelversion, file, line);
}

zel_error_handler_type zel_set_error_handler(zel_error_handler_type pnew) {
  const zel_error_handler_type pold = _zel_error_handler;
  _zel_error_handler = pnew;
  return pold;
}

void zel_set_error_program_name(const char *name) { _zel_error_program_name = name; }

void zel_set_error_file_name(zel_error_file_name_type name_of) { error_file_name = name_of; }

const char *zel_shown_file_name(const zel *file) {
  const char *const shown = error_file_name != nullptr ? error_file_name(file) : nullptr;
  return shown != nullptr ? shown : file->filename;
}

zel_assert_handler_type zel_set_assert_handler(zel_assert_handler_type pnew) {
  const zel_assert_handler_type pold = _zel_assert_handler;
  _zel_assert_handler = pnew;
  return pold;
}

void zel_assert(const char *file, int line) {
  _zel_assert_handler("ZEL %s assertion fail %s:%d", ZEL_VERSION_STRING, file, line);
}

void _zel_abort(const char *file, int line, const char *fn) {
  if (fn != nullptr)
    _zel_error_handler("ZEL %s internal error, aborting at %s:%d in %s\n", ZEL_VERSION_STRING,
                       file, line, fn);
  else
    _zel_error_handler("ZEL %s internal error, aborting at %s:%d\n", ZEL_VERSION_STRING, file,
                       line);
  _zel_error_handler("Please report this bug.\n");
  // At once: no exit hooks, the library's state may be inconsistent.  The
  // temporaries of unfinished outputs are prepared paths, removed all the
  // same.
  remove_unfinished_temporaries();
  _exit(1);
}
