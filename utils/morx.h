// The copier's process-wide settings, filled by the command lines of the two
// personalities, and the routines that copy one object, one file and one
// archive with them.
#ifndef UTILS_MORX_H
#define UTILS_MORX_H

#include <cstddef>

#include "quill/hashtab.h"
#include "zel.h"

// 1 in the stripping build, 0 in the copier.
extern const int is_rovaz;

enum rovaz_action {
  ROVAZ_UNDEF,
  ROVAZ_NONE,
  ROVAZ_DEBUG,
  ROVAZ_UNNEEDED,
  ROVAZ_NONDEBUG,
  ROVAZ_DWO,
  ROVAZ_NONDWO,
  ROVAZ_ALL
};
enum locals_action { LOCALS_UNDEF, LOCALS_START_L, LOCALS_ALL };

extern rovaz_action rovaz_symbols;
extern locals_action discard_locals;

// Sets of symbol names; the names are kept, not copied.
extern htab_t rovaz_specific_htab;
extern htab_t rovaz_unneeded_htab;
extern htab_t keep_specific_htab;
extern htab_t localize_specific_htab;
extern htab_t globalize_specific_htab;
extern htab_t keepglobal_specific_htab;
extern htab_t weaken_specific_htab;

bool is_specified_symbol(const char *name, htab_t htab);

// The bits of a section entry's `context`.
inline constexpr unsigned SECTION_CONTEXT_REMOVE = 1U << 0;
inline constexpr unsigned SECTION_CONTEXT_COPY = 1U << 1;
inline constexpr unsigned SECTION_CONTEXT_SET_VMA = 1U << 2;
inline constexpr unsigned SECTION_CONTEXT_ALTER_VMA = 1U << 3;
inline constexpr unsigned SECTION_CONTEXT_SET_LMA = 1U << 4;
inline constexpr unsigned SECTION_CONTEXT_ALTER_LMA = 1U << 5;
inline constexpr unsigned SECTION_CONTEXT_SET_FLAGS = 1U << 6;

struct section_list {
  section_list *next;
  const char *pattern;  // a section name or a shell wildcard
  bool used;
  unsigned context;
  zel_vma vma_val;
  zel_vma lma_val;
  flagword flags;
};

extern section_list *change_sections;
extern bool sections_removed;
extern bool sections_copied;

// The newest entry for `name` whose context shares a bit with `context`, or
// (with `add`) the entry for exactly that pattern, created or merged.
section_list *find_section_list(const char *name, bool add, unsigned context);

struct section_add {
  section_add *next;
  const char *name;
  const char *filename;
  std::size_t size;
  zel_byte *contents;
  asection *section;
};

extern section_add *add_sections;
extern section_add *update_sections;
extern section_add *dump_sections;

// The section dumps of a copy wait, finished, for its outcome: put in place
// just before its output once it succeeds (0, or 1 after a message), or
// given up when it fails.  Those into streams go first (`streams`), since
// writing them is what may fail; then the files, with the output and no
// signal between them, after which none waits any more.
int commit_section_dumps(bool streams);
void abandon_section_dumps();

// A rename entry's flags when the input's flags are kept.
inline constexpr flagword KEEP_INPUT_FLAGS = static_cast<flagword>(-1);

struct section_rename {
  const char *old_name;
  const char *new_name;
  flagword flags;
  section_rename *next;
};
extern section_rename *section_rename_list;

struct redefine_node {
  char *source;
  char *target;
  redefine_node *next;
};
extern redefine_node *redefine_sym_list;

struct addsym_node {
  addsym_node *next;
  char *symdef;
  long symval;
  flagword flags;
  char *section;
  char *othersym;
};
extern addsym_node *add_sym_list;
extern addsym_node **add_sym_tail;
extern int add_symbols;

// Addresses and layout.
extern zel_vma change_start;
extern bool set_start_set;
extern zel_vma set_start;
extern zel_vma change_section_address;
extern bool gap_fill_set;
extern zel_byte gap_fill;
extern bool pad_to_set;
extern zel_vma pad_to;
extern int interleave;
extern int copy_byte;
extern int copy_width;
extern int reverse_bytes;

// Names.
extern const char *prefix_symbols_string;
extern const char *prefix_sections_string;
extern const char *prefix_alloc_sections_string;
extern bool change_leading_char;
extern bool remove_leading_char;
extern bool weaken;
extern bool localize_hidden;
extern bool keep_file_symbols;
extern bool wildcard;

// File level.
extern flagword zel_flags_to_set;
extern flagword zel_flags_to_clear;
extern int deterministic;
extern bool preserve_dates;
extern bool verbose;
extern bool convert_debugging;
extern bool extract_symbol;

// Scoped: the section flag of the same name is a library constant.
enum class long_section_names_mode { DISABLE, ENABLE, KEEP };
extern long_section_names_mode long_section_names;

enum debug_sections_action {
  nothing,
  compress,
  compress_zlib,
  compress_gnu_zlib,
  compress_gabi_zlib,
  decompress
};
extern debug_sections_action do_debug_sections;

// 0 unchanged, 1 use STT_COMMON, 2 do not.
extern int do_elf_stt_common;
extern const char *gnu_debuglink_filename;
extern unsigned long use_alt_mach_code;

// PE image settings, -1 when not given.
extern zel_vma pe_file_alignment;
extern zel_vma pe_section_alignment;
extern zel_vma pe_image_base;
extern zel_vma pe_heap_reserve;
extern zel_vma pe_heap_commit;
extern zel_vma pe_stack_reserve;
extern zel_vma pe_stack_commit;
extern long pe_subsystem;
extern long pe_major_subsystem_version;
extern long pe_minor_subsystem_version;
inline constexpr zel_vma PE_SETTING_UNSET = static_cast<zel_vma>(-1);
inline constexpr zel_vma PE_DEFAULT_FILE_ALIGNMENT = 512;
inline constexpr zel_vma PE_DEFAULT_SECTION_ALIGNMENT = 4096;

// The process's failure flag.
extern int status;

// One object (5.107), one file or archive (5.108).
bool copy_object(zel *izel, zel *ozel, const zel_arch_info_type *input_arch);
// `output_fd` is the open descriptor of a temporary made for the output, or
// -1 when the output is opened by name.
void copy_file(const char *input_filename, const char *output_filename, int output_fd,
               const char *input_target, const char *output_target,
               const zel_arch_info_type *input_arch);

#endif
