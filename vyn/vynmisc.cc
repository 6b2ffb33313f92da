// The message formatter: printf-like escapes of the linker's own for files,
// sections, symbols, script positions and source locations, and the two
// escapes that decide the fate of the link ("%F" ends it, "%X" fails it).
#include "vynmisc.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle.h"
#include "elf-zel.h"
#include "quill/alloc.h"
#include "quill/paths.h"
#include "vyn.h"
#include "vynemul.h"
#include "vynexp.h"
#include "vynlang.h"
#include "vynlex.h"
#include "zel-error.h"

asneeded_minfo *asneeded_list_head;
asneeded_minfo **asneeded_list_tail = &asneeded_list_head;

// The output is written under a temporary name until the link succeeds;
// messages, the library's among them, name it as the user did.
const char *vyn_message_file_name(const zel *file) {
  return file != nullptr && file == link_info.output_zel ? output_filename : nullptr;
}

namespace {

// The location that "%C" and "%H" announced last, so that the "In function"
// header is printed once for a run of messages about the same function.
struct last_location {
  zel *file = nullptr;
  std::string source;
  bool has_source = false;
  std::string function;
  bool valid = false;
};
last_location last;

void put_text(std::FILE *fp, const char *text) { std::fputs(text, fp); }

void print_hex(std::FILE *fp, zel_vma value) { std::fprintf(fp, "%" PRIx64, static_cast<uint64_t>(value)); }

void print_file(std::FILE *fp, zel *file) {
  if (const char *const shown = vyn_message_file_name(file); shown != nullptr) {
    put_text(fp, shown);
    return;
  }
  if (file == nullptr) {
    std::fprintf(fp, "%s generated", program_name);
  } else if (file->my_archive != nullptr && !file->my_archive->is_thin_archive) {
    std::fprintf(fp, "%s(%s)", zel_get_filename(file->my_archive), zel_get_filename(file));
  } else {
    put_text(fp, zel_get_filename(file));
  }
}

void print_section(std::FILE *fp, asection *sec) {
  put_text(fp, sec->name);
  zel *owner = sec->owner;
  if (owner != nullptr && zel_get_flavour(owner) == zel_target_elf_flavour &&
      elf_section_data(sec) != nullptr && elf_next_in_group(sec) != nullptr &&
      (sec->flags & GROUP) == 0) {
    const char *group = elf_group_name(sec);
    if (group != nullptr) std::fprintf(fp, "[%s]", group);
  }
}

void print_symbol_name(std::FILE *fp, const char *name) {
  if (name == nullptr || *name == '\0') {
    put_text(fp, "no symbol");
    return;
  }
  if (demangling) {
    char *demangled = zel_demangle(link_info.output_zel, name, DEMANGLE_ANSI | DEMANGLE_PARAMS);
    if (demangled != nullptr) {
      put_text(fp, demangled);
      std::free(demangled);
      return;
    }
  }
  put_text(fp, name);
}

// "%C", "%D", "%G" and "%H": the file, then as much of the source position
// as the debugging information tells, else the section and offset.
void print_location(std::FILE *fp, char letter, zel *file, asection *section, zel_vma offset) {
  bool complete = false;
  const char *source = nullptr;
  const char *function = nullptr;
  unsigned int line = 0;
  bool found = false;
  if (file != nullptr) {
    if (!zel_generic_link_read_symbols(file))
      einfo("%B%F: could not read symbols: %E\n", file);
    unsigned int discriminator = 0;
    found = file->xvec->_zel_find_nearest_line(file, file->outsymbols, section, offset, &source,
                                               &function, &line, &discriminator);
  }
  if (found) {
    bool keep = false;
    if (function != nullptr && (letter == 'C' || letter == 'H')) {
      keep = true;
      bool same = last.valid && last.file == file && last.function == function;
      if (same && source != nullptr)
        same = last.has_source && filename_cmp(last.source.c_str(), source) == 0;
      if (!same) {
        lfinfo(fp, "%B: In function `%T':\n", file, function);
        last.valid = true;
        last.file = file;
        last.function = function;
        last.has_source = source != nullptr;
        last.source = source != nullptr ? source : "";
      }
    } else {
      lfinfo(fp, "%B:", file);
    }
    if (source != nullptr) {
      std::fprintf(fp, "%s:", source);
      complete = letter != 'H';
      if (letter == 'G' && function != nullptr) {
        print_symbol_name(fp, function);
      } else if (line != 0) {
        std::fprintf(fp, "%u%s", line, letter == 'H' ? ":" : "");
      } else {
        complete = false;
      }
    } else if (letter == 'G' && function != nullptr) {
      print_symbol_name(fp, function);
      complete = true;
    }
    if (!keep) last = last_location{};
  } else {
    lfinfo(fp, "%B:", file);
    last = last_location{};
  }
  if (!complete) {
    std::fputc('(', fp);
    print_section(fp, section);
    std::fputs("+0x", fp);
    print_hex(fp, offset);
    std::fputc(')', fp);
  }
}

void print_input_statement(std::FILE *fp, lang_input_statement_type *i) {
  zel *file = i->the_zel;
  if (file != nullptr && file->my_archive != nullptr && !file->my_archive->is_thin_archive) {
    std::fprintf(fp, "(%s)", zel_get_filename(file->my_archive));
    put_text(fp, i->local_sym_name);
    return;
  }
  put_text(fp, i->local_sym_name);
  if (i->filename != nullptr && filename_cmp(i->filename, i->local_sym_name) != 0)
    std::fprintf(fp, " (%s)", i->filename);
}

}  // namespace

void vfinfo_forget_location() { last = last_location{}; }

void vfinfo(std::FILE *fp, const char *fmt, va_list ap, bool is_warning) {
  bool fatal = false;
  va_list args;
  va_copy(args, ap);
  while (*fmt != '\0') {
    const char *start = fmt;
    while (*fmt != '%' && *fmt != '\0') ++fmt;
    if (fmt != start) std::fwrite(start, 1, static_cast<size_t>(fmt - start), fp);
    if (*fmt == '\0') break;
    ++fmt;  // the '%'
    const char c = *fmt;
    if (c == '\0') {
      std::fputc('%', fp);
      break;
    }
    ++fmt;
    switch (c) {
      case '%':
        std::fputc('%', fp);
        break;
      case 'A':
        print_section(fp, va_arg(args, asection *));
        break;
      case 'B':
        print_file(fp, va_arg(args, zel *));
        break;
      case 'C':
      case 'D':
      case 'G':
      case 'H': {
        zel *file = va_arg(args, zel *);
        asection *section = va_arg(args, asection *);
        const zel_vma offset = va_arg(args, zel_vma);
        print_location(fp, c, file, section, offset);
        break;
      }
      case 'E':
        put_text(fp, zel_errmsg(zel_get_error()));
        break;
      case 'F':
        fatal = true;
        break;
      case 'I':
        print_input_statement(fp, va_arg(args, lang_input_statement_type *));
        break;
      case 'P':
        put_text(fp, program_name);
        break;
      case 'R': {
        arelent *relent = va_arg(args, arelent *);
        const char *name = (relent->sym_ptr_ptr != nullptr && *relent->sym_ptr_ptr != nullptr)
                               ? (*relent->sym_ptr_ptr)->name
                               : "";
        std::fprintf(fp, "%s+0x", name);
        print_hex(fp, relent->addend);
        std::fprintf(fp, " (type %s)", relent->howto != nullptr ? relent->howto->name : "");
        break;
      }
      case 'S': {
        etree_type *node = va_arg(args, etree_type *);
        const char *file = node != nullptr ? node->type.filename : vynlex_filename();
        const unsigned int line = node != nullptr ? node->type.lineno : lineno;
        if (file != nullptr) std::fprintf(fp, "%s:%u", file, line);
        break;
      }
      case 'T':
        print_symbol_name(fp, va_arg(args, const char *));
        break;
      case 'V':
        std::fprintf(fp, "%016" PRIx64, static_cast<uint64_t>(va_arg(args, zel_vma)));
        break;
      case 'W': {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%" PRIx64,
                      static_cast<uint64_t>(va_arg(args, zel_vma)));
        std::fprintf(fp, "%*s0x%s", 8 - static_cast<int>(std::strlen(digits)) > 0
                                         ? 8 - static_cast<int>(std::strlen(digits))
                                         : 0,
                     "", digits);
        break;
      }
      case 'X':
        config.make_executable = false;
        break;
      case 'd':
        std::fprintf(fp, "%d", va_arg(args, int));
        break;
      case 'l':
        if (*fmt == 'd') {
          std::fprintf(fp, "%ld", va_arg(args, long));
          ++fmt;
        } else if (*fmt == 'u') {
          std::fprintf(fp, "%lu", va_arg(args, unsigned long));
          ++fmt;
        } else {
          std::fputs("%l", fp);
        }
        break;
      case 'p':
        std::fprintf(fp, "%p", va_arg(args, void *));
        break;
      case 's':
        put_text(fp, va_arg(args, const char *));
        break;
      case 'u':
        std::fprintf(fp, "%u", va_arg(args, unsigned int));
        break;
      case 'v':
        print_hex(fp, va_arg(args, zel_vma));
        break;
      default:
        std::fputc('%', fp);
        std::fputc(c, fp);
        break;
    }
  }
  va_end(args);
  if (is_warning && config.fatal_warnings) config.make_executable = false;
  if (fatal) xexit(1);
}

void einfo(const char *fmt, ...) {
  std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vfinfo(stderr, fmt, ap, true);
  va_end(ap);
  std::fflush(stderr);
}

void info_msg(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfinfo(stdout, fmt, ap, false);
  va_end(ap);
}

void lfinfo(std::FILE *file, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfinfo(file, fmt, ap, false);
  va_end(ap);
}

void minfo(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (std::strcmp(fmt, "%!") == 0) {
    asneeded_minfo *m = static_cast<asneeded_minfo *>(xmalloc(sizeof(asneeded_minfo)));
    m->next = nullptr;
    m->soname = va_arg(ap, const char *);
    m->ref = va_arg(ap, zel *);
    m->name = va_arg(ap, const char *);
    *asneeded_list_tail = m;
    asneeded_list_tail = &m->next;
  } else if (config.map_file != nullptr) {
    vfinfo(config.map_file, fmt, ap, false);
  }
  va_end(ap);
}

void print_space() {
  if (config.map_file != nullptr) std::fputc(' ', config.map_file);
}

void print_to_column(std::size_t len, std::size_t column) {
  if (len + 1 >= column) {
    print_nl();
    len = 0;
  }
  for (; len < column; ++len) print_space();
}

void print_nl() {
  if (config.map_file != nullptr) std::fputc('\n', config.map_file);
}

void info_assert(const char *file, unsigned int line) {
  einfo("%F%P: internal error %s %d\n", file, static_cast<int>(line));
  std::abort();  // not reached: "%F" exits
}

void vyn_abort(const char *file, int line, const char *fn) {
  if (fn != nullptr)
    einfo("%P: internal error: aborting at %s:%d in %s\n", file, line, fn);
  else
    einfo("%P: internal error: aborting at %s:%d\n", file, line);
  einfo("%P%F: please report this bug\n");
  xexit(1);
}

void vynversion(int noisy) {
  std::fprintf(stdout, "Kelm vyn %s\n", "(Kelm Ostrel) 2.27");
  if (noisy & 2) {
    std::fputs("This program is free software; you may redistribute it.\n", stdout);
    std::fputs("This program has absolutely no warranty.\n", stdout);
  }
  if (noisy & 1) {
    std::fputs("  Supported emulations:\n", stdout);
    for (vyn_emulation_xfer_type **e = vyn_emulations; *e != nullptr; ++e)
      std::fprintf(stdout, "   %s\n", (*e)->emulation_name);
  }
}
