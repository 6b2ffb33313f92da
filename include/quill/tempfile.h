// The temporary directory and temporary files.
#ifndef QUILL_TEMPFILE_H
#define QUILL_TEMPFILE_H

// The directory for temporary files, ending in a slash: the first of TMPDIR,
// TMP, TEMP, /tmp, /var/tmp and /usr/tmp that can be read, written and
// searched, else the current directory.  Chosen once per process.
const char *choose_tmpdir(void);

// Creates a new empty file in the temporary directory whose name ends in
// `suffix` (none when null) and returns its fresh name; the caller frees the
// name and removes the file.  Aborts the process when no file can be made.
char *make_temp_file(const char *suffix);

// Temporaries of a program's outputs that are not yet in place.  Each one
// remembered is removed should the process end before it is forgotten: at
// exit, on SIGINT, SIGTERM, SIGHUP or SIGXFSZ (unless the signal is
// ignored), and on an abrupt end that calls `remove_unfinished_temporaries`.
// A remembered directory goes with what it holds, a level of directories
// below included.  Safe to call from several threads.
void remember_unfinished_temporary(const char *path);
void forget_unfinished_temporary(const char *path);
void remember_unfinished_directory(const char *path);
void forget_unfinished_directory(const char *path);
// Removes every remembered temporary now, with calls that a signal handler
// may make; they are forgotten.
void remove_unfinished_temporaries(void);

#endif
