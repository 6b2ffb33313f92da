// Helpers of the text-format tests: write loadable pieces through the
// library, read every section back, and capture the library's messages.
#ifndef TESTS_ZEL_HEX_TEST_UTIL_H
#define TESTS_ZEL_HEX_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "zel-hex.h"
#include "zel.h"
#include "zel_test_util.h"

namespace hex_test {

// Loadable bytes at a load address.
struct Piece {
  zel_vma lma;
  std::string bytes;
  flagword flags = ALLOC | LOAD | CONTENTS;
  const char *name = nullptr;  // ".p<index>" when null
};

// A symbol to write, defined in the piece of index `piece` (-1: absolute).
struct Sym {
  const char *name;
  zel_vma value;
  flagword flags;
  int piece;
};

// The configured list of these tests: every text format.
inline zel_test::VectorList text_formats() {
  return zel_test::VectorList({&srec_vec, &symbolsrec_vec, &verilog_vec, &tekhex_vec, &ihex_vec});
}

// Writes `pieces` to `path` through `target`; the result of the close.
inline bool write_pieces(const std::string &path, const char *target,
                         const std::vector<Piece> &pieces, zel_vma start = 0,
                         const std::vector<Sym> &syms = {}) {
  zel *const z = zel_openw(path.c_str(), target);
  if (z == nullptr || !zel_set_format(z, zel_object)) return false;
  std::vector<asection *> sections;
  bool ok = true;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece &p = pieces[i];
    // The section keeps the name; it lives as long as the test process.
    static std::deque<std::string> names;
    names.push_back(p.name != nullptr ? p.name : ".p" + std::to_string(i));
    asection *const sec = zel_make_section_anyway_with_flags(z, names.back().c_str(), p.flags);
    sec->vma = sec->lma = p.lma;
    ok = ok && zel_set_section_size(z, sec, p.bytes.size());
    sections.push_back(sec);
  }
  std::vector<asymbol *> table;
  for (const Sym &s : syms) {
    asymbol *const sym = zel_make_empty_symbol(z);
    sym->name = s.name;
    sym->value = s.value;
    sym->flags = s.flags;
    sym->section = s.piece < 0 ? zel_abs_section_ptr : sections[s.piece];
    table.push_back(sym);
  }
  table.push_back(nullptr);
  if (!syms.empty()) ok = ok && zel_set_symtab(z, table.data(), syms.size());
  ok = ok && zel_set_start_address(z, start);
  for (std::size_t i = 0; ok && i < pieces.size(); ++i)
    if (!pieces[i].bytes.empty() && (pieces[i].flags & CONTENTS) != 0)
      ok = zel_set_section_contents(z, sections[i], pieces[i].bytes.data(), 0,
                                    pieces[i].bytes.size());
  if (!ok) {
    zel_close_all_done(z);
    return false;
  }
  if (zel_close(z)) return true;
  // A failed close leaves the record open.
  const zel_error_type error = zel_get_error();
  zel_close_all_done(z);
  zel_set_error(error);
  return false;
}

struct ReadSection {
  std::string name;
  zel_vma vma;
  std::string bytes;
};

// What recognition and reading gave.
struct ReadResult {
  bool recognised = false;
  zel_error_type error = zel_error_no_error;
  std::string target;
  zel_vma start = 0;
  std::vector<ReadSection> sections;
  std::vector<std::string> symbols;  // "name=value" in table order
};

inline ReadResult read_back(const std::string &path, const char *target = nullptr) {
  ReadResult r;
  zel *const z = zel_openr(path.c_str(), target);
  if (z == nullptr) {
    r.error = zel_get_error();
    return r;
  }
  r.recognised = zel_check_format(z, zel_object);
  if (!r.recognised) {
    r.error = zel_get_error();
    zel_close(z);
    return r;
  }
  r.target = z->xvec->name;
  r.start = z->start_address;
  for (asection *s = z->sections; s != nullptr; s = s->next) {
    std::string bytes(s->size, '\0');
    if (!zel_get_section_contents(z, s, bytes.data(), 0, s->size)) {
      r.error = zel_get_error();
      r.recognised = false;
    }
    r.sections.push_back({s->name, s->vma, bytes});
  }
  const long bound = zel_get_symtab_upper_bound(z);
  if (bound > 0) {
    std::vector<asymbol *> syms(static_cast<std::size_t>(bound) / sizeof(asymbol *) + 1);
    const long n = zel_canonicalize_symtab(z, syms.data());
    for (long i = 0; i < n; ++i) {
      symbol_info info;
      zel_get_symbol_info(z, syms[i], &info);
      char text[64];
      std::snprintf(text, sizeof text, "=%llx", static_cast<unsigned long long>(info.value));
      r.symbols.push_back(std::string(syms[i]->name) + text);
    }
  }
  zel_close(z);
  return r;
}

// The bytes that the sections read back hold, merged into one image per
// contiguous run: address and bytes.
inline std::vector<std::pair<zel_vma, std::string>> runs(const std::vector<ReadSection> &s) {
  std::vector<std::pair<zel_vma, std::string>> out;
  for (const ReadSection &r : s) {
    if (!out.empty() && out.back().first + out.back().second.size() == r.vma)
      out.back().second += r.bytes;
    else
      out.emplace_back(r.vma, r.bytes);
  }
  return out;
}

// Up to `limit` bytes of a real program: the running test itself.
inline std::string host_executable_bytes(std::size_t limit) {
  std::string bytes = zel_test::read_file("/proc/self/exe");
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

// Collects what the library's error handler prints while it lives.
class Messages {
 public:
  Messages() : saved_(zel_set_error_handler(handler)) { text().clear(); }
  ~Messages() { zel_set_error_handler(saved_); }
  static std::string &text() {
    static std::string t;
    return t;
  }

 private:
  static void handler(const char *fmt, ...) {
    // %B of the messages here is a plain file: print its name.
    std::string f;
    for (const char *p = fmt; *p != '\0'; ++p) {
      if (p[0] == '%' && p[1] == 'B') {
        f += "%s";
        ++p;
      } else {
        f += *p;
      }
    }
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    // The first argument of a %B message is the file.
    std::string out;
    char buf[1024];
    if (f != fmt) {
      zel *const z = va_arg(copy, zel *);
      std::string g = f;
      const std::size_t at = g.find("%s");
      g.replace(at, 2, zel_get_filename(z));
      std::vsnprintf(buf, sizeof buf, g.c_str(), copy);
    } else {
      std::vsnprintf(buf, sizeof buf, fmt, copy);
    }
    va_end(copy);
    va_end(ap);
    text() += buf;
    text() += '\n';
  }
  zel_error_handler_type saved_;
};

}  // namespace hex_test

#endif
