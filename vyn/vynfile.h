// Search directories and the opening of script files.
#ifndef VYN_VYNFILE_H
#define VYN_VYNFILE_H

#include "zel.h"

struct search_dirs {
  search_dirs *next;
  const char *name;
  bool cmdline;
  bool sysrooted;
};
extern search_dirs *search_head;

extern zel_architecture vynfile_output_architecture;
extern unsigned long vynfile_output_machine;
extern const char *vynfile_output_machine_name;

void vynfile_add_library_path(const char *name, bool cmdline);
void vynfile_add_arch(const char *name);
void vynfile_set_output_arch(const char *name, zel_architecture default_arch);
struct lang_input_statement_type;
bool vynfile_try_open_zel(const char *attempt, lang_input_statement_type *entry);
bool vynfile_open_file_search(const char *arch, lang_input_statement_type *entry,
                              const char *lib, const char *suffix);
void vynfile_open_file(lang_input_statement_type *entry);
void vynfile_open_command_file(const char *name);
void vynfile_open_default_command_file(const char *name);
// True when `dir` holds a directory "vynscripts".
bool check_for_scripts_dir(const char *dir);

#endif
