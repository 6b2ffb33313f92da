// Shell wildcard matching: a byte matcher for the patterns that linker
// scripts and version scripts use most, fnmatch for the rest.
#include "quill/glob.h"

#include <fnmatch.h>

namespace {

// Whether the bytes are ASCII and, for a pattern, hold no bracket or
// escape, so that every character is one byte in any locale.
bool plain(const char *s, bool pattern) {
  for (; *s != '\0'; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c >= 0x80 || (pattern && (c == '[' || c == '\\'))) return false;
  }
  return true;
}

// `*` and `?` over bytes; a later star only ever needs the latest one
// retried, so this is one pass with one back-track point.
bool match_bytes(const char *p, const char *s) {
  const char *star_p = nullptr;
  const char *star_s = nullptr;
  while (*s != '\0') {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return true;
      star_p = p;
      star_s = s;
      continue;
    }
    if (*p != '\0' && (*p == '?' || *p == *s)) {
      ++p;
      ++s;
      continue;
    }
    if (star_p == nullptr) return false;
    p = star_p;
    s = ++star_s;
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

}  // namespace

bool glob_match(const char *pattern, const char *name) {
  if (plain(pattern, true) && plain(name, false)) return match_bytes(pattern, name);
  return fnmatch(pattern, name, 0) == 0;
}
