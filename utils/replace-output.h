// Replacing an output file: a complete temporary written beside the file is
// moved over it, keeping the old file's permissions and owner; where a move
// would break what the user relies on (several hard links, a file its owner
// may not write, something that is not a regular file) the bytes are
// copied into the existing file instead.
#ifndef UTILS_REPLACE_OUTPUT_H
#define UTILS_REPLACE_OUTPUT_H

#include <sys/stat.h>

struct zel;

// Moves or copies `from` over `to`; 0 on success.  The temporary is gone
// afterwards, except when a copy into a regular file failed after the file
// was emptied: then it holds the only good data and is kept (the message
// names it).
int smart_rename(const char *from, const char *to, int preserve_dates);

// Copies every byte; -1 with errno of the failing step on failure.
int simple_copy(const char *from, const char *to);

// Sets access and modification times from the record, warning on failure.
void set_times(const char *destination, const struct stat *statbuf);

// The path that a replacement of `path` writes: the file that a symbolic
// link (or a chain of them) leads to, resolved once, here; else `path`
// itself.  A new string.  A link that leads to no file, or to a folder, is
// reported and gives null: the file it names is never created through it.
char *resolve_output_path(const char *path);

// Whether `path` is itself a symbolic link.  An output of that name is
// written as a replacement of the file it leads to, never through it.
bool is_symbolic_link(const char *path);


#endif
