// The records of the DWARF 2 to 4 reader and the routines its parts share:
// the reader state, compilation units, abbreviations, attributes, line
// tables, functions and variables.
#ifndef ZEL_DWARF2_INTERNAL_H
#define ZEL_DWARF2_INTERNAL_H

#include "dwarf2.h"
#include "zel-dwarf.h"
#include "zel-hash.h"
#include "zel.h"

struct comp_unit;
struct funcinfo;
struct info_hash_table;

// An address range, high excluded; a `high` of 0 marks an empty embedded
// range.
struct arange {
  arange *next;
  zel_vma low;
  zel_vma high;
};

struct attr_abbrev {
  unsigned int name;
  unsigned int form;
};

struct abbrev_info {
  unsigned int number;
  unsigned int tag;
  int has_children;
  unsigned int num_attrs;
  attr_abbrev *attrs;
  abbrev_info *next;
};

// Buckets of a unit's abbreviation table, indexed by number modulo this.
inline constexpr unsigned int ABBREV_HASH_SIZE = 121;
// The attribute array of an abbreviation grows by this many entries.
inline constexpr unsigned int ATTR_ALLOC_CHUNK = 4;

struct dwarf_block {
  unsigned int size;
  zel_byte *data;
};

struct attribute {
  unsigned int name;
  unsigned int form;
  union {
    char *str;
    dwarf_block blk;
    zel_uint64_t val;
    zel_int64_t sval;
  } u;
};

struct adjusted_section {
  asection *section;
  zel_vma adj_vma;
};

struct dwarf2_debug {
  comp_unit *all_comp_units;
  comp_unit *last_comp_unit;
  const dwarf_debug_section *debug_sections;
  zel_byte *info_ptr;
  zel_byte *info_ptr_end;
  zel *zel_ptr;
  asection *sec;
  zel_byte *sec_info_ptr;
  zel *alt_zel_ptr;
  zel_byte *alt_dwarf_str_buffer;
  zel_size_type alt_dwarf_str_size;
  zel_byte *alt_dwarf_info_buffer;
  zel_size_type alt_dwarf_info_size;
  zel_byte *info_ptr_memory;
  asymbol **syms;
  zel_byte *dwarf_abbrev_buffer;
  zel_size_type dwarf_abbrev_size;
  zel_byte *dwarf_line_buffer;
  zel_size_type dwarf_line_size;
  zel_byte *dwarf_str_buffer;
  zel_size_type dwarf_str_size;
  zel_byte *dwarf_ranges_buffer;
  zel_size_type dwarf_ranges_size;
  funcinfo *inliner_chain;
  zel_vma *sec_vma;
  unsigned int sec_vma_count;  // sections of the file when `sec_vma` was saved
  int adjusted_section_count;
  adjusted_section *adjusted_sections;
  unsigned int info_hash_count;
  info_hash_table *funcinfo_hash_table;
  info_hash_table *varinfo_hash_table;
  comp_unit *hash_units_head;
  int info_hash_status;
  unsigned int close_on_cleanup : 1;
  // A damaged unit was met: no further units are read.
  unsigned int info_damaged : 1;
  // The alternate debug file could not be opened; it is not tried again.
  unsigned int alt_open_failed : 1;
};

struct line_head {
  zel_vma total_length;
  unsigned short version;
  zel_vma prologue_length;
  unsigned char minimum_instruction_length;
  unsigned char maximum_ops_per_insn;
  unsigned char default_is_stmt;
  int line_base;
  unsigned char line_range;
  unsigned char opcode_base;
  unsigned char *standard_opcode_lengths;
};

struct line_info {
  line_info *prev_line;
  zel_vma address;
  char *filename;
  unsigned int line;
  unsigned int column;
  unsigned int discriminator;
  unsigned char op_index;
  unsigned char end_sequence;
};

struct fileinfo {
  char *name;
  unsigned int dir;
  unsigned int time;
  unsigned int size;
};

struct line_sequence {
  zel_vma low_pc;
  line_sequence *prev_sequence;
  line_info *last_line;
};

struct line_info_table {
  zel *azel;
  unsigned int num_files;
  unsigned int num_dirs;
  unsigned int num_sequences;
  char *comp_dir;
  char **dirs;
  fileinfo *files;
  line_sequence *sequences;
  line_info *lcl_head;
};

// The directory and file arrays of a line table grow by this many entries.
inline constexpr unsigned int FILE_ALLOC_CHUNK = 5;

struct funcinfo {
  funcinfo *prev_func;
  funcinfo *caller_func;
  char *caller_file;
  char *file;
  int caller_line;
  int line;
  int tag;
  bool is_linkage;
  const char *name;
  arange arange;
  asection *sec;
};

struct varinfo {
  varinfo *prev_var;
  char *file;
  int line;
  int tag;
  char *name;
  zel_vma addr;
  asection *sec;
  unsigned int stack : 1;
};

struct comp_unit {
  comp_unit *next_unit;
  comp_unit *prev_unit;
  zel *azel;
  arange arange;
  char *name;
  abbrev_info **abbrevs;
  int lang;
  int error;
  char *comp_dir;
  int stmtlist;
  zel_byte *info_ptr_unit;
  // The unit's header with its length field, the base of unit-relative
  // references.
  zel_byte *unit_start;
  zel_byte *sec_info_ptr;
  zel_vma line_offset;
  zel_byte *first_child_die_ptr;
  zel_byte *end_ptr;
  line_info_table *line_table;
  funcinfo *function_table;
  varinfo *variable_table;
  dwarf2_debug *stash;
  int version;
  unsigned char addr_size;
  unsigned char offset_size;
  zel_vma base_address;
  bool cached;
};

// ---------------------------------------------------------------------------
// Bounded reads: a read that would pass `end` yields 0.

unsigned int read_1_byte(zel *azel, const zel_byte *buf, const zel_byte *end);
unsigned int read_2_bytes(zel *azel, const zel_byte *buf, const zel_byte *end);
unsigned int read_4_bytes(zel *azel, const zel_byte *buf, const zel_byte *end);
zel_uint64_t read_8_bytes(zel *azel, const zel_byte *buf, const zel_byte *end);
// An offset-size (4 or 8 byte) value.
zel_uint64_t read_offset(zel *azel, const zel_byte *buf, const zel_byte *end,
                         unsigned int offset_size);
// A zero-terminated string inside [buf, end); null when empty or not
// terminated.  `*bytes_read` counts the terminator, or all bytes when none.
char *read_string(zel_byte *buf, const zel_byte *end, unsigned int *bytes_read);
zel_vma read_leb128(zel *azel, zel_byte *buf, const zel_byte *end, unsigned int *bytes_read,
                    bool sign);
zel_vma read_address(comp_unit *unit, const zel_byte *buf, const zel_byte *end);
// Whether `len` bytes from `buf` lie before `end`.
inline bool fits_before(const zel_byte *buf, zel_size_type len, const zel_byte *end) {
  return buf <= end && len <= static_cast<zel_size_type>(end - buf);
}

// `p` moved on by `n` bytes, never past `end`.
inline zel_byte *skip_bytes(zel_byte *p, zel_size_type n, const zel_byte *end) {
  if (!fits_before(p, n, end)) return const_cast<zel_byte *>(end);
  return p + n;
}

// ---------------------------------------------------------------------------
// Section loading and the reader state (dwarf2.cc).

bool read_section(zel *azel, const dwarf_debug_section *sec, asymbol **syms, zel_uint64_t offset,
                  zel_byte **section_buffer, zel_size_type *section_size);
asection *find_debug_info(zel *azel, const dwarf_debug_section *debug_sections,
                          asection *after_sec);
// The size a debugging section is read with.
zel_size_type debug_section_size(const asection *sec);
// The alternate debug file of the state, opened on first need, or null.
zel *stash_alt_zel(dwarf2_debug *stash);

// ---------------------------------------------------------------------------
// Units, abbreviations, attributes and the entry scan (dwarf2-units.cc).

comp_unit *parse_comp_unit(dwarf2_debug *stash, zel_vma unit_length, zel_byte *info_ptr_unit,
                           unsigned int offset_size);
abbrev_info **read_abbrevs(zel *azel, zel_uint64_t offset, dwarf2_debug *stash);
abbrev_info *lookup_abbrev(unsigned int number, abbrev_info **abbrevs);
void free_abbrevs(abbrev_info **abbrevs);
zel_byte *read_attribute_value(attribute *attr, unsigned int form, comp_unit *unit,
                               zel_byte *info_ptr, zel_byte *info_ptr_end);
zel_byte *read_attribute(attribute *attr, const attr_abbrev *abbrev, comp_unit *unit,
                         zel_byte *info_ptr, zel_byte *info_ptr_end);
bool arange_add(comp_unit *unit, arange *first_arange, zel_vma low_pc, zel_vma high_pc);
bool read_rangelist(comp_unit *unit, arange *arange, zel_uint64_t offset);
bool comp_unit_contains_address(const comp_unit *unit, zel_vma addr);
const char *find_abstract_instance_name(comp_unit *unit, const attribute *attr, bool *is_linkage);
bool scan_unit_for_symbols(comp_unit *unit);
// Whether names of the language are written as they are (not mangled).
bool non_mangled(int lang);
// Frees the file names held by the unit's functions and variables.
void free_unit_names(comp_unit *unit);

// ---------------------------------------------------------------------------
// Line programs and line tables (dwarf2-line.cc).

line_info_table *decode_line_info(comp_unit *unit, dwarf2_debug *stash);
bool add_line_info(line_info_table *table, zel_vma address, unsigned char op_index,
                   const char *filename, unsigned int line, unsigned int column,
                   unsigned int discriminator, int end_sequence);
char *concat_filename(line_info_table *table, unsigned int file);
zel_vma lookup_address_in_line_info_table(line_info_table *table, zel_vma addr,
                                          const char **filename_ptr, unsigned int *linenumber_ptr,
                                          unsigned int *discriminator_ptr);
bool comp_unit_maybe_decode_line_info(comp_unit *unit, dwarf2_debug *stash);
// Frees the directory and file arrays of a table.
void free_line_table_arrays(line_info_table *table);

#endif
