// Shell wildcard matching of names, as fnmatch with no flags.
#ifndef QUILL_GLOB_H
#define QUILL_GLOB_H

// Whether `name` matches the shell pattern `pattern` (`*`, `?`, brackets,
// backslash escapes), with fnmatch's answer for no flags in the current
// locale.  Plain ASCII names and patterns of only `*` and `?` are matched
// here byte by byte, without the locale's wide-character conversion; any
// other form goes to fnmatch.
bool glob_match(const char *pattern, const char *name);

#endif
