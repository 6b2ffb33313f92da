// The files a program reads, by device and inode, so that no output that
// it writes ever replaces one of them, whichever of the two it meets first.
#ifndef QUILL_INPUTS_H
#define QUILL_INPUTS_H

#include <sys/stat.h>

// Records the file that `path` names (its links followed) as one that is
// read; nothing for a name that leads to no file.
void note_input_file(const char *path);
// The same for the file that `status` describes.
void note_input_status(const struct stat *status);

// Whether `path` names (its links followed) a file recorded as read.
bool is_input_file(const char *path);

// Whether two names lead, their links followed, to one destination: the
// same file or, where there is none yet, the same name in the same folder.
bool same_destination(const char *a, const char *b);

#endif
