// The temporary directory and temporary files.
#ifndef QUILL_TEMPFILE_H
#define QUILL_TEMPFILE_H

#include <signal.h>
#include <sys/stat.h>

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
// exit, on SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ or SIGABRT (unless the
// signal is ignored), and on an abrupt end that calls `remove_unfinished_temporaries`.
// A remembered directory goes with what it holds, a level of directories
// below included.  Safe to call from several threads.
void remember_unfinished_temporary(const char *path);
void forget_unfinished_temporary(const char *path);
void remember_unfinished_directory(const char *path);
void forget_unfinished_directory(const char *path);
// Removes every remembered temporary now, with calls that a signal handler
// may make; they are forgotten.
void remove_unfinished_temporaries(void);

// Holds off those signals in the calling thread until released with what
// `hold_watched_signals` stored, so that no step that must go with another
// (making a temporary and remembering it, putting outputs in place and
// forgetting them) is cut between the two; a signal that came meanwhile
// acts at the release.
void hold_watched_signals(sigset_t *previous);
void release_watched_signals(const sigset_t *previous);

// `mkostemp` of `name` (ending in "XXXXXX") with `flags`, the file then
// remembered as unfinished, no signal coming between: the descriptor, or
// -1 with errno set.
int make_unfinished_temporary(char *name, int flags);
// The same for a directory, as `mkdtemp`: `name`, or null with errno set.
char *make_unfinished_directory(char *name);

// The name of a temporary in the folder of `path`: `pattern` with each "%"
// replaced by the base name of `path`, cut short where the temporary's own
// name would be longer than the folder allows, so that any name a file can
// have can take an output.  A new string.
char *temporary_name_beside(const char *path, const char *pattern);

// Copies from `in` to `out` until the end of `in`: 0, or -1 with errno set.
int copy_all_bytes(int in, int out);

// Writes `from` into the existing file `to` (after emptying a regular
// one), which must still be the file `examined` describes: it is opened
// without following a link and checked by device and inode, so that nothing
// planted since is written through.  Null, or the reason of the failure,
// with `*touched` telling whether the file may have lost its contents and
// `*refused` whether it could not be opened for writing at all.
const char *copy_into_examined(const char *from, const char *to, const struct stat *examined,
                               bool *touched, bool *refused);

// Whether a rename over `path` that failed with `error` may be made good by
// writing into the file instead: the folder lets only a file's owner
// rename over it (a sticky one), and this user may write the file.
bool may_write_into_instead(const char *path, int error);

// Flushes standard output: 0, or the errno value of what failed there
// (EIO when standard I/O kept none), so that a listing or map sent there
// and lost fails the run.
int flush_standard_output(void);

// Puts a descriptor that nothing can be written to (or read from, for
// standard input) on each standard stream a parent closed, so that no file
// the run opens takes its number: a listing meant for a closed standard
// output then fails as a write to it should, instead of going into the
// object.  Call first thing in main.
void reserve_standard_streams(void);

#endif
