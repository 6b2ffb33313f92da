// File names on a POSIX host: base names, comparison and hashing, the current
// directory, canonical paths, and the installation prefix relative to where
// the running program really lies.
#ifndef QUILL_PATHS_H
#define QUILL_PATHS_H

#include <cstddef>

// The part of `path` after its last slash (all of it when there is none).
const char *lbasename(const char *path);
const char *unix_lbasename(const char *path);
// Also skips a drive letter and colon, and treats backslash as a separator.
const char *dos_lbasename(const char *path);

// Byte-for-byte comparisons, as strcmp and strncmp.
int filename_cmp(const char *s1, const char *s2);
int filename_ncmp(const char *s1, const char *s2, std::size_t n);

// Equality and hash of file names, shaped for hash-table callbacks.  The hash
// ignores case and the kind of separator, so names equal under filename_eq
// always hash alike.
int filename_eq(const void *s1, const void *s2);
unsigned int filename_hash(const void *name);

// Nonzero when both names resolve to the same canonical path.
int canonical_filename_eq(const char *a, const char *b);

// The current directory, computed once per process (later changes of
// directory are not seen); null with errno set when it cannot be found.
const char *getpwd(void);

// A fresh copy of the canonical absolute form of `path`, or of `path` itself
// when it cannot be resolved; null only when memory is short.
char *lrealpath(const char *path);

// The configured target directory rewritten relative to the directory where
// the running program lies, or null when no rewriting applies (the program
// runs from its configured directory, the directories share no leading
// component, an argument is null, memory is short).  The result is the
// caller's to free.
char *make_relative_prefix(const char *progname, const char *bin_prefix, const char *prefix);
// The same without resolving symbolic links in the program's path.
char *make_relative_prefix_ignore_links(const char *progname, const char *bin_prefix,
                                        const char *prefix);

#endif
