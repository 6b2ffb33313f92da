// The process-wide records of the linker.
#include "vyn.h"

vyn_config_type config;
args_type command_line;
zel_link_info link_info;

const char *program_name;
const char *output_filename;
const char *vyn_sysroot;
const char *vyn_canon_sysroot;
int vyn_canon_sysroot_len = -1;
const char *default_target;
bool demangling;
bool trace_files;
bool verbose;
bool version_printed;
bool force_make_executable;
bool lang_has_input_file;
std::FILE *saved_script_handle;
std::FILE *previous_script_handle;
const char *lex_string;
bool delete_output_file_on_failure;
