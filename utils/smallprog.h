// The voice that every small program shares: messages with the program
// name, the default target, the target and architecture lists, the --info
// listing, temporary names beside a file, option numbers, input sizes,
// archive-member names and listing lines, and the version banner.
#ifndef UTILS_SMALLPROG_H
#define UTILS_SMALLPROG_H

#include <sys/types.h>

#include <cstdarg>
#include <cstdio>

#include "zel.h"

// The first command-line word; the first word of every message.
extern const char *program_name;

// The default target that every small program starts with.
inline constexpr char default_target_triplet[] = "i586-morvane-linux-gnueabi";
// The library version that the banners and the --info listing name.
inline constexpr char kelm_version_text[] = "(Kelm Ostrel) 2.27";
// Where the usage texts send bug reports.
inline constexpr char bug_report_address[] = "<https://morvane.invalid/bugs>";

// Messages: standard output is flushed first, so that both streams
// interleave in the order the program wrote them.
void report(const char *format, va_list args);
void non_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
void zel_nonfatal(const char *string);
[[noreturn]] void zel_fatal(const char *string);
void zel_nonfatal_message(const char *filename, const zel *azel, const asection *section,
                          const char *format, ...) __attribute__((format(printf, 4, 5)));
// The exit status once standard output has been written out: output that
// could not be written (a full device, a closed pipe) is reported and makes
// a run that otherwise succeeded fail with 1.
int stdout_status(int status);

// Set-up and lists.
void set_default_zel_target();
void list_matching_formats(char **matching);
void list_supported_targets(const char *name, std::FILE *stream);
void list_supported_architectures(const char *name, std::FILE *stream);
int display_info();
[[noreturn]] void print_version(const char *name);

// Files and names.
char *template_in_dir(const char *path);
// A temporary beside `path`, remembered as unfinished from the moment it
// is made (see quill/tempfile.h) until the caller forgets it.  Its
// descriptor is closed unless `ofd` asks to keep it, in which case the
// caller writes through it instead of reopening the name.
char *make_tempname(const char *path, int *ofd = nullptr);
// A directory beside `path`; remembered the same way when `remembered`,
// as a folder of temporaries is, else left to the folder it lies in.
char *make_tempdir(const char *path, bool remembered = false);
zel_vma parse_vma(const char *text, const char *option_name);
off_t get_file_size(const char *file_name);
const char *zel_get_archive_filename(const zel *azel);
bool is_valid_archive_path(const char *pathname);
void print_arelt_descr(std::FILE *file, zel *azel, bool verbose);

// Exactly ten characters, no terminator.
inline constexpr int mode_string_length = 10;
void mode_string(unsigned long mode, char *buf);

#endif
