// The process-wide records of the linker: its configuration, the parsed
// command line and the link description handed to the object-file library.
#ifndef VYN_VYN_H
#define VYN_VYN_H

#include <cstdint>
#include <cstdio>

#include "zel.h"
#include "zel-link.h"

enum orphan_handling_enum { orphan_handling_place, orphan_handling_discard, orphan_handling_warn,
                            orphan_handling_error };
enum sort_order { sort_none, sort_ascending, sort_descending };
enum endian_enum { ENDIAN_UNSET = 0, ENDIAN_BIG, ENDIAN_LITTLE };
enum symbolic_enum { symbolic_unset = 0, symbolic, symbolic_functions };
enum dynamic_list_enum { dynamic_list_unset = 0, dynamic_list_data, dynamic_list };

struct vyn_config_type {
  bool magic_demand_paged = true;
  bool make_executable = true;
  bool has_shared = false;
  bool build_constructors = true;
  bool warn_constructors = false;
  bool warn_common = false;
  bool warn_once = false;
  orphan_handling_enum orphan_handling = orphan_handling_place;
  bool warn_multiple_gp = false;
  bool warn_section_align = false;
  bool fatal_warnings = false;
  sort_order sort_common = sort_none;
  bool text_read_only = true;
  bool stats = false;
  bool unique_orphan_sections = false;
  bool only_cmd_line_lib_dirs = false;
  bool sane_expr = false;
  bool separate_code = false;
  char rpath_separator = ':';
  const char *map_filename = nullptr;
  std::FILE *map_file = nullptr;
  std::uint32_t split_by_reloc = ~std::uint32_t{0};
  std::uint64_t split_by_file = ~std::uint64_t{0};
  unsigned long hash_table_size = 0;
  zel_vma maxpagesize = 0;
  zel_vma commonpagesize = 0;
};

struct args_type {
  bool force_common_definition = false;
  bool inhibit_common_definition = false;
  bool embedded_relocs = false;
  bool force_exe_suffix = false;
  bool cref = false;
  bool warn_mismatch = true;
  bool warn_search_mismatch = true;
  signed char check_section_addresses = -1;
  bool accept_unknown_input_arch = false;
  bool print_output_format = false;
  bool print_memory_usage = false;
  endian_enum endian = ENDIAN_UNSET;
  symbolic_enum symbolic = symbolic_unset;
  dynamic_list_enum dynamic_list = dynamic_list_unset;
  const char *interpreter = nullptr;
  const char *soname = nullptr;
  const char *rpath = nullptr;
  const char *rpath_link = nullptr;
  const char *filter_shlib = nullptr;
  const char **auxiliary_filters = nullptr;
  const char *version_exports_section = nullptr;
  const char *default_script = nullptr;
};

extern vyn_config_type config;
extern args_type command_line;
extern zel_link_info link_info;

extern const char *program_name;
extern const char *output_filename;
extern const char *vyn_sysroot;
extern const char *vyn_canon_sysroot;
extern int vyn_canon_sysroot_len;
extern const char *default_target;
extern bool demangling;
extern bool trace_files;
extern bool verbose;
extern bool version_printed;
extern bool force_make_executable;
extern bool lang_has_input_file;
extern std::FILE *saved_script_handle;
extern std::FILE *previous_script_handle;
extern const char *lex_string;

// Whether the output-writing step may remove the output on failure.
extern bool delete_output_file_on_failure;

#endif
