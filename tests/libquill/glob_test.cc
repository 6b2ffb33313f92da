#include "quill/glob.h"

#include <gtest/gtest.h>

namespace {

struct glob_case {
  const char *pattern;
  const char *name;
  bool match;
};

// Patterns of the forms linker and version scripts use, the byte matcher's
// back-tracking, and the forms that go to the library's matcher (brackets,
// escapes, bytes above ASCII).
const glob_case cases[] = {
    {".text", ".text", true},
    {".text", ".text.f", false},
    {".text.*", ".text.f0_1", true},
    {".text.*", ".text.", true},
    {".text.*", ".text", false},
    {"*", "", true},
    {"*", ".data", true},
    {"", "", true},
    {"", "a", false},
    {"a", "", false},
    {"?", "", false},
    {"?", "x", true},
    {"??", "x", false},
    {".text.*_unlikely", ".text.f_unlikely", true},
    {".text.*_unlikely", ".text.f_unlikely_unlikely", true},
    {".text.*_unlikely", ".text.f_unlikelyx", false},
    {"*crtbegin?.o", "/usr/lib/crtbeginS.o", true},
    {"*crtbegin?.o", "/usr/lib/crtbegin.o", false},
    {"*crtbegin.o", "crtbegin.o", true},
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYbZ", false},
    {"a**b", "ab", true},
    {"*ab", "aab", true},
    {"*aab", "aaab", true},
    {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
    {"*.o", "dir/x.o", true},
    {"*.o", ".o", true},
    {"_Z*", "_ZN3fooEv", true},
    {"foo?", "foo/", true},
    {".ctors.[0-9]*", ".ctors.65535", true},
    {".ctors.[0-9]*", ".ctors.x", false},
    {"[!a]*", "bcd", true},
    {"[!a]*", "abc", false},
    {"\\*", "*", true},
    {"\\*", "x", false},
    {"x?", "x\xc3\xa9", false},
    {"x\xc3\xa9*", "x\xc3\xa9z", true},
};

TEST(GlobMatch, TableOfCases) {
  for (const glob_case &c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " against " << c.name;
}

}  // namespace
