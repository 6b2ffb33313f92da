// A recorder of the library's messages in the linker's notation (%B file,
// %A section, %P, %F and %X nothing, %E the last error) and printf's.  As
// the library's handler does, the %A and %B arguments come before all
// others.
#ifndef TESTS_ZEL_LINK_MESSAGES_H
#define TESTS_ZEL_LINK_MESSAGES_H

#include <cstdarg>
#include <string>
#include <vector>

#include "zel-error.h"
#include "zel.h"

namespace link_messages {

inline std::vector<std::string> recorded;

inline std::string format(const char *fmt, va_list ap) {
  std::vector<std::string> named;
  for (const char *p = fmt; *p != 0; ++p)
    if (p[0] == '%' && (p[1] == 'A' || p[1] == 'B')) {
      named.push_back(p[1] == 'B' ? va_arg(ap, zel *)->filename : va_arg(ap, asection *)->name);
      ++p;
    }
  std::size_t next_named = 0;
  std::string out;
  for (const char *p = fmt; *p != 0; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    bool is_long = false;
    if (*p == 'l') {
      is_long = true;
      ++p;
    }
    switch (*p) {
      case 'B':
      case 'A': out += named[next_named++]; break;
      case 'P': case 'F': case 'X': break;
      case 'E': out += zel_errmsg(zel_get_error()); break;
      case 's': out += va_arg(ap, const char *); break;
      case 'd': out += std::to_string(is_long ? va_arg(ap, long) : va_arg(ap, int)); break;
      case 'u': out += std::to_string(is_long ? va_arg(ap, unsigned long) : va_arg(ap, unsigned)); break;
      case 'x': {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lx", is_long ? va_arg(ap, unsigned long) : va_arg(ap, unsigned));
        out += buf;
        break;
      }
      case '%': out += '%'; break;
      default: out += '%'; out += *p; break;
    }
  }
  return out;
}

inline void record(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  recorded.push_back(format(fmt, ap));
  va_end(ap);
}

inline bool has(const std::string &part) {
  for (const std::string &m : recorded)
    if (m.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace link_messages

#endif
