// How every program here writes a file that it was asked to write.
//
// A name that is not there, or a regular file: the output goes into a
// temporary beside the file and is renamed over it only once complete; a
// failure removes the temporary and leaves an old file as it was.  A
// symbolic link is resolved once and the file it leads to is replaced.  A
// character device, a FIFO or a socket is opened and written into (the
// output is built in memory first, since writers seek), never replaced and
// never truncated.  Anything else (a directory, a block device, a link that
// leads nowhere) is refused before anything is written.
#ifndef UTILS_OUTPUT_RULE_H
#define UTILS_OUTPUT_RULE_H

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

struct output_file {
  const char *name = nullptr;  // as the user gave it: what messages and contents name
  char *path = nullptr;        // the file replaced: the name, or where its link leads
  char *temporary = nullptr;   // the temporary beside `path`; null for a stream
  int fd = -1;                 // where the output is written until it is complete
  int stream = -1;             // the device, FIFO or socket that gets it; -1
  int image = -1;              // the in-memory image of a stream's output, read back
  bool replaces = false;       // a regular file is there and is replaced
  struct stat old {};          // that file's status
  int error = 0;               // the first failed write's errno, for a text output
};

// Prepares `out` for the output `name`; the temporary's own name is
// `pattern` (ending in "XXXXXX") with each "%" replaced by the base name of
// the file replaced, cut short where the folder allows no name that long.
// 0, or the errno value that says why the name cannot take an output: EISDIR for a directory, ENOENT
// for a link that leads nowhere or an empty name, ENOTSUP for a block
// device or anything else that is neither a file nor a stream.  Should the
// process be stopped by a signal that ends it (SIGINT, SIGQUIT, SIGTERM,
// SIGHUP, SIGPIPE or SIGXFSZ, unless ignored) before the output is
// finished, the temporary is removed first.
int output_begin(struct output_file *out, const char *name, const char *pattern);

// Whether the output goes into a device, FIFO or socket.
bool output_is_stream(const struct output_file *out);

// The modes `output_commit` can give besides a plain one: a replaced
// file's mode and owner, or a new file's mode, executable when the writer
// made the temporary so.
enum { output_mode_kept = -1, output_mode_as_written = -2 };

// Puts the complete output in place once the writer has closed `fd`: the
// temporary gets `mode` and is renamed over the file (or, in a folder that
// lets only a file's owner rename over it, written into a file this user
// may write); a stream gets the image.  0, or an errno value after which the temporary is gone and the
// old file is as it was.
int output_commit(struct output_file *out, int mode);

// Gives up the output: the temporary is removed, an old file kept.  Safe to
// call more than once and after `output_commit`.  `fd` is the writer's to
// close.
void output_abandon(struct output_file *out);

// A text output on standard I/O: `output_begin` and a stream over its
// descriptor; null with errno set when the name cannot take it.
FILE *output_fopen(struct output_file *out, const char *name, const char *pattern);
// Closes the stream and puts the output in place with a new file's mode;
// 0 or the errno value of what failed, the temporary then gone.
int output_fclose(struct output_file *out, FILE *stream);
// Closes the stream only, leaving the output to be put in place with
// others; 0, or the errno value of what failed, the temporary then gone.
int output_finish_text(struct output_file *out, FILE *stream);

// Whether `out` holds an output begun and neither put in place nor given up.
bool output_is_pending(const struct output_file *out);

// Puts the `count` finished outputs in place as one: `outs[0]` is the
// run's output, the rest are files written beside it (a map, a listing).
// Those go first, their streams before their files, and the output last,
// so that a failure on the way has delivered none of the output; the
// renames are made with no signal coming between them.  0, or the errno
// value of the first failure, with its index in `*failed`; every output
// not in place by then is given up.
int output_commit_together(struct output_file *const *outs, const int *modes, int count,
                           int *failed);

// For a temporary of the caller's making: removed should a signal stop
// the process, until forgotten (once it is gone or in place).
void output_remember_temporary(const char *temporary);
void output_forget_temporary(const char *temporary);
// The same for a directory of temporaries: removed with what it holds, a
// level of directories below included.
void output_remember_directory(const char *directory);
void output_forget_directory(const char *directory);

// The mode of a new file: 0777 (executable) or 0666 less the umask.
int output_fresh_mode(bool executable);

#endif
