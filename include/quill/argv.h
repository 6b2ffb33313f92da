// Argument vectors: splitting text into words with shell-like quoting,
// writing vectors back out, and expanding "@file" response-file arguments.
// A vector is an array of string pointers ended by a null pointer; the
// vectors made here and every string in them are separately allocated with
// the checked allocator and belong to the caller (free them with freeargv).
#ifndef QUILL_ARGV_H
#define QUILL_ARGV_H

#include <cstdio>

// The words of `input` (at least one, possibly empty); null for null input.
char **buildargv(const char *input);

// Frees every string and the array; nothing for null.
void freeargv(char **vector);

// A deep copy; null for null.
char **dupargv(char *const *vector);

// The number of arguments before the terminating null; 0 for null.
int countargv(char *const *vector);

// Writes each argument on a line of its own, quoted so that buildargv reads
// it back.  0 on success, 1 when the stream is null or a write fails.
int writeargv(char *const *vector, std::FILE *file);

// Replaces every "@file" argument after the program name by the words of the
// file, recursively.  The caller's vector is never modified: once something
// is expanded, *argvp points to a fresh vector owned by the caller.
void expandargv(int *argcp, char ***argvp);

#endif
