// The linker plug-in interface: the records, tags and callbacks shared with
// outside plug-ins, which are loaded through the dynamic loader and handed a
// transfer vector.  Plain records and plain function pointers only: the
// layout is a calling interface with code built elsewhere.
#ifndef PLUGIN_API_H
#define PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

enum ld_plugin_status { LDPS_OK = 0, LDPS_NO_SYMS = 1, LDPS_BAD_HANDLE = 2, LDPS_ERR = 3 };

enum ld_plugin_api_version { LD_PLUGIN_API_VERSION = 1 };

enum ld_plugin_output_file_type { LDPO_REL = 0, LDPO_EXEC = 1, LDPO_DYN = 2, LDPO_PIE = 3 };

enum ld_plugin_level { LDPL_INFO = 0, LDPL_WARNING = 1, LDPL_ERROR = 2, LDPL_FATAL = 3 };

enum ld_plugin_symbol_kind {
  LDPK_DEF = 0,
  LDPK_WEAKDEF = 1,
  LDPK_UNDEF = 2,
  LDPK_WEAKUNDEF = 3,
  LDPK_COMMON = 4
};

enum ld_plugin_symbol_visibility {
  LDPV_DEFAULT = 0,
  LDPV_PROTECTED = 1,
  LDPV_INTERNAL = 2,
  LDPV_HIDDEN = 3
};

enum ld_plugin_symbol_resolution {
  LDPR_UNKNOWN = 0,
  LDPR_UNDEF = 1,
  LDPR_PREVAILING_DEF = 2,
  LDPR_PREVAILING_DEF_IRONLY = 3,
  LDPR_PREEMPTED_REG = 4,
  LDPR_PREEMPTED_IR = 5,
  LDPR_RESOLVED_IR = 6,
  LDPR_RESOLVED_EXEC = 7,
  LDPR_RESOLVED_DYN = 8,
  LDPR_PREVAILING_DEF_IRONLY_EXP = 9
};

// The tag of a transfer-vector entry.
enum ld_plugin_tag {
  LDPT_NULL = 0,
  LDPT_API_VERSION = 1,
  LDPT_MANDREL_VERSION = 2,
  LDPT_LINKER_OUTPUT = 3,
  LDPT_OPTION = 4,
  LDPT_REGISTER_CLAIM_FILE_HOOK = 5,
  LDPT_REGISTER_ALL_SYMBOLS_READ_HOOK = 6,
  LDPT_REGISTER_CLEANUP_HOOK = 7,
  LDPT_ADD_SYMBOLS = 8,
  LDPT_GET_SYMBOLS = 9,
  LDPT_ADD_INPUT_FILE = 10,
  LDPT_MESSAGE = 11,
  LDPT_GET_INPUT_FILE = 12,
  LDPT_RELEASE_INPUT_FILE = 13,
  LDPT_ADD_INPUT_LIBRARY = 14,
  LDPT_OUTPUT_NAME = 15,
  LDPT_SET_EXTRA_LIBRARY_PATH = 16,
  LDPT_KELM_VYN_VERSION = 17,
  LDPT_GET_VIEW = 18,
  LDPT_GET_INPUT_SECTION_COUNT = 19,
  LDPT_GET_INPUT_SECTION_TYPE = 20,
  LDPT_GET_INPUT_SECTION_NAME = 21,
  LDPT_GET_INPUT_SECTION_CONTENTS = 22,
  LDPT_UPDATE_SECTION_ORDER = 23,
  LDPT_ALLOW_SECTION_ORDERING = 24,
  LDPT_GET_SYMBOLS_V2 = 25,
  LDPT_ALLOW_UNIQUE_SEGMENT_FOR_SECTIONS = 26,
  LDPT_UNIQUE_SEGMENT_FOR_SECTIONS = 27,
  LDPT_GET_SYMBOLS_V3 = 28,
  LDPT_GET_INPUT_SECTION_ALIGNMENT = 29,
  LDPT_GET_INPUT_SECTION_SIZE = 30
};

// The file offered to a claim-file handler.
struct ld_plugin_input_file {
  const char *name;
  int fd;          // the file's descriptor, or its containing archive's
  off_t offset;    // start of an archive member, 0 otherwise
  off_t filesize;  // size of the file or member
  void *handle;    // the linker's record of the file
};

// One symbol that a plug-in reports for a claimed file.
struct ld_plugin_symbol {
  char *name;
  char *version;
  int def;         // ld_plugin_symbol_kind
  int visibility;  // ld_plugin_symbol_visibility
  uint64_t size;
  char *comdat_key;
  int resolution;  // ld_plugin_symbol_resolution, written by the linker
};

// A section of a claimed object, for the section queries.
struct ld_plugin_section {
  const void *handle;
  unsigned int shndx;
};

// Handlers that a plug-in registers.
typedef enum ld_plugin_status (*ld_plugin_claim_file_handler)(
    const struct ld_plugin_input_file *file, int *claimed);
typedef enum ld_plugin_status (*ld_plugin_all_symbols_read_handler)(void);
typedef enum ld_plugin_status (*ld_plugin_cleanup_handler)(void);

// Callbacks that the linker offers.
typedef enum ld_plugin_status (*ld_plugin_message)(int level, const char *format, ...);
typedef enum ld_plugin_status (*ld_plugin_register_claim_file)(
    ld_plugin_claim_file_handler handler);
typedef enum ld_plugin_status (*ld_plugin_register_all_symbols_read)(
    ld_plugin_all_symbols_read_handler handler);
typedef enum ld_plugin_status (*ld_plugin_register_cleanup)(ld_plugin_cleanup_handler handler);
typedef enum ld_plugin_status (*ld_plugin_add_symbols)(void *handle, int nsyms,
                                                       const struct ld_plugin_symbol *syms);
typedef enum ld_plugin_status (*ld_plugin_get_symbols)(const void *handle, int nsyms,
                                                       struct ld_plugin_symbol *syms);
typedef enum ld_plugin_status (*ld_plugin_get_input_file)(const void *handle,
                                                          struct ld_plugin_input_file *file);
typedef enum ld_plugin_status (*ld_plugin_get_view)(const void *handle, const void **viewp);
typedef enum ld_plugin_status (*ld_plugin_release_input_file)(const void *handle);
typedef enum ld_plugin_status (*ld_plugin_add_input_file)(const char *pathname);
typedef enum ld_plugin_status (*ld_plugin_add_input_library)(const char *libname);
typedef enum ld_plugin_status (*ld_plugin_set_extra_library_path)(const char *path);
typedef enum ld_plugin_status (*ld_plugin_get_input_section_count)(const void *handle,
                                                                   unsigned int *count);
typedef enum ld_plugin_status (*ld_plugin_get_input_section_type)(
    const struct ld_plugin_section section, unsigned int *type);
typedef enum ld_plugin_status (*ld_plugin_get_input_section_name)(
    const struct ld_plugin_section section, char **section_name_ptr);
typedef enum ld_plugin_status (*ld_plugin_get_input_section_contents)(
    const struct ld_plugin_section section, const unsigned char **section_contents, size_t *len);
typedef enum ld_plugin_status (*ld_plugin_update_section_order)(
    const struct ld_plugin_section *section_list, unsigned int num_sections);
typedef enum ld_plugin_status (*ld_plugin_allow_section_ordering)(void);
typedef enum ld_plugin_status (*ld_plugin_allow_unique_segment_for_sections)(void);
typedef enum ld_plugin_status (*ld_plugin_unique_segment_for_sections)(
    const char *segment_name, uint64_t segment_flags, uint64_t segment_alignment,
    const struct ld_plugin_section *section_list, unsigned int num_sections);
typedef enum ld_plugin_status (*ld_plugin_get_input_section_alignment)(
    const struct ld_plugin_section section, unsigned int *addralign);
typedef enum ld_plugin_status (*ld_plugin_get_input_section_size)(
    const struct ld_plugin_section section, uint64_t *secsize);

// One entry of the transfer vector; the vector ends with `LDPT_NULL`.
struct ld_plugin_tv {
  enum ld_plugin_tag tv_tag;
  union {
    int tv_val;
    const char *tv_string;
    ld_plugin_message tv_message;
    ld_plugin_register_claim_file tv_register_claim_file;
    ld_plugin_register_all_symbols_read tv_register_all_symbols_read;
    ld_plugin_register_cleanup tv_register_cleanup;
    ld_plugin_add_symbols tv_add_symbols;
    ld_plugin_get_symbols tv_get_symbols;
    ld_plugin_add_input_file tv_add_input_file;
    ld_plugin_get_input_file tv_get_input_file;
    ld_plugin_get_view tv_get_view;
    ld_plugin_release_input_file tv_release_input_file;
    ld_plugin_add_input_library tv_add_input_library;
    ld_plugin_set_extra_library_path tv_set_extra_library_path;
    ld_plugin_get_input_section_count tv_get_input_section_count;
    ld_plugin_get_input_section_type tv_get_input_section_type;
    ld_plugin_get_input_section_name tv_get_input_section_name;
    ld_plugin_get_input_section_contents tv_get_input_section_contents;
    ld_plugin_update_section_order tv_update_section_order;
    ld_plugin_allow_section_ordering tv_allow_section_ordering;
    ld_plugin_allow_unique_segment_for_sections tv_allow_unique_segment_for_sections;
    ld_plugin_unique_segment_for_sections tv_unique_segment_for_sections;
    ld_plugin_get_input_section_alignment tv_get_input_section_alignment;
    ld_plugin_get_input_section_size tv_get_input_section_size;
  } tv_u;
};

// The entry point that a plug-in exports, under the name "onload".
typedef enum ld_plugin_status (*ld_plugin_onload)(struct ld_plugin_tv *tv);

#endif
