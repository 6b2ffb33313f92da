// The archiver's process-wide settings and the routines that its MRI script
// mode shares with the command line.
#ifndef UTILS_PAK_H
#define UTILS_PAK_H

#include <cstdio>

#include "zel.h"

// 1 in the indexing build, 0 in the archiver.
extern const int is_yarb;

enum operations { none = 0, del, replace, print_table, print_files, extract, move, quick_append };
enum pos { pos_default, pos_before, pos_after, pos_end };

extern operations operation;
extern bool operation_alters_arch;
extern int write_armap;
extern int deterministic;
extern bool verbose;
extern bool preserve_dates;
extern const char *target;

// What the exit hook removes when the run ends before that file is complete.
extern const char *output_filename;
extern zel *output_zel;
extern std::FILE *output_file;

// The MRI script mode's interactivity; command failures end a run that
// reads a file or a pipe.
extern int interactive;
void maybequit();

// Opens the archive, creating it for operations that alter archives; its
// members are chained through `archive_next`.  Null when it does not exist
// and the run goes on (an interactive script).
zel *open_inarch(const char *archive_filename, const char *file);
// Opens a file to be read (an archive or a member): without waiting on a
// FIFO, and only when it is a regular file.  Null when it cannot be opened,
// with `*not_regular` set when it is something other than a regular file.
zel *open_regular_input(const char *name, const char *target_name, bool *not_regular);
// Writes the chain of `iarch` as the new archive and replaces the old one.
void write_archive(zel *iarch);
void extract_file(zel *azel);

// Runs the MRI script on standard input; the exit status of the run.
int run_mri_script();

#endif
