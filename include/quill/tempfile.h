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

#endif
