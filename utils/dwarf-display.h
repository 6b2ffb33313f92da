// The dumper's DWARF displays: the table of known debugging sections and
// their displays, section loading, the bounded readers and the printers that
// every display shares, and the per-unit records of .debug_info that the
// location, range and address displays read.
//
// Every reader takes the end of the data it may look at; a loaded section's
// contents are followed by one zero byte that is not part of its size, so a
// string read out of a section always ends at or before its end.
#ifndef UTILS_DWARF_DISPLAY_H
#define UTILS_DWARF_DISPLAY_H

#include <cstddef>
#include <cstdint>

#include "dwarf2.h"
#include "zel.h"

typedef uint64_t dwarf_vma;
typedef int64_t dwarf_signed_vma;
typedef uint64_t dwarf_size_type;

// ---------------------------------------------------------------------------
// The table of known sections.

enum dwarf_section_display_enum {
  abbrev = 0,
  aranges,
  frame,
  info,
  line,
  pubnames,
  gnu_pubnames,
  eh_frame,
  macinfo,
  macro,
  str,
  loc,
  pubtypes,
  gnu_pubtypes,
  ranges,
  static_func,
  static_vars,
  types,
  weaknames,
  gdb_index,
  trace_info,
  trace_abbrev,
  trace_aranges,
  info_dwo,
  abbrev_dwo,
  types_dwo,
  line_dwo,
  loc_dwo,
  macro_dwo,
  macinfo_dwo,
  str_dwo,
  str_index,
  str_index_dwo,
  debug_addr,
  dwp_cu_index,
  dwp_tu_index,
  max
};

// One loadable section.  `start` is owned and, when loaded, holds `size`
// bytes followed by a zero byte.
struct dwarf_section {
  const char *uncompressed_name;
  const char *compressed_name;  // "" when the section has no ".zdebug" form
  const char *name;             // whichever of the two the file has
  unsigned char *start;
  dwarf_vma address;
  dwarf_size_type size;
  dwarf_section_display_enum abbrev_sec;
  arelent **reloc_info;  // ends with a null entry; owned
  unsigned long num_relocs;
  asection *user_data;
};

struct dwarf_section_display {
  dwarf_section section;
  int (*display)(dwarf_section *section, zel *file);
  int *enabled;  // none: never displayed
  bool relocate;
};

extern dwarf_section_display debug_displays[max];

// ---------------------------------------------------------------------------
// Selection flags; set from the command line, never cleared.

extern int do_debug_info;
extern int do_debug_abbrevs;
extern int do_debug_lines;  // FLAG_DEBUG_LINES_RAW and FLAG_DEBUG_LINES_DECODED
extern int do_debug_pubnames;
extern int do_debug_pubtypes;
extern int do_debug_aranges;
extern int do_debug_ranges;
extern int do_debug_frames;
extern int do_debug_frames_interp;
extern int do_debug_macinfo;
extern int do_debug_str;
extern int do_debug_loc;
extern int do_gdb_index;
extern int do_trace_info;
extern int do_trace_abbrevs;
extern int do_trace_aranges;
extern int do_debug_addr;
extern int do_debug_cu_index;
extern int do_wide;

inline constexpr int FLAG_DEBUG_LINES_RAW = 1;
inline constexpr int FLAG_DEBUG_LINES_DECODED = 2;

void dwarf_select_sections_by_names(const char *names);
void dwarf_select_sections_by_letters(const char *letters);
void dwarf_select_sections_all();

// ---------------------------------------------------------------------------
// Per-file state and the dumper's DWARF options.

extern dwarf_vma (*byte_get)(const unsigned char *field, unsigned int size);
extern unsigned int eh_addr_size;
extern int is_relocatable;
extern int dwarf_cutoff_level;      // --dwarf-depth; -1 without limit
extern dwarf_vma dwarf_start_die;   // --dwarf-start; 0 when not given
extern int dwarf_check;             // --dwarf-check
// The symbol table the dumper read for the current file, used to relocate
// debugging sections of relocatable files; null lets the library read the
// file's own symbols.
extern asymbol **dwarf_syms;

// ---------------------------------------------------------------------------
// Per-file entry points and section loading.

void dump_dwarf(zel *file);
void dump_dwarf_section(zel *file, asection *section, void *unused);
bool load_debug_section(dwarf_section_display_enum debug, zel *file);
bool load_specific_debug_section(dwarf_section_display_enum debug, asection *sec, zel *file);
// Loads a copy of `size` bytes as the row's contents, as if read from a
// file at `address`; for callers that have the bytes without an open file.
bool load_debug_section_from_bytes(dwarf_section_display_enum debug, const unsigned char *data,
                                   dwarf_size_type size, dwarf_vma address);
void free_debug_section(dwarf_section_display_enum debug);
void free_debug_memory();
bool reloc_at(const dwarf_section *dsec, dwarf_vma offset);

// ---------------------------------------------------------------------------
// Readers.

dwarf_vma byte_get_little_endian(const unsigned char *field, unsigned int size);
dwarf_vma byte_get_big_endian(const unsigned char *field, unsigned int size);
dwarf_signed_vma byte_get_signed(const unsigned char *field, unsigned int size);
void byte_get_64(const unsigned char *field, dwarf_vma *high, dwarf_vma *low);

// Bytes from `p` to `end`; 0 when `p` is not below `end`.
inline dwarf_size_type bytes_before_end(const unsigned char *p, const unsigned char *end) {
  return p < end ? static_cast<dwarf_size_type>(end - p) : 0;
}
// Whether [offset, offset + length) lies inside `size` bytes, without
// overflow.
inline bool range_fits(dwarf_vma offset, dwarf_vma length, dwarf_size_type size) {
  return offset <= size && length <= size - offset;
}

// Fixed-width fields read before `end`: a field that runs past the end is
// read from the bytes that are there; the _and_inc forms advance `*p` by the
// declared width all the same.
dwarf_vma safe_byte_get(const unsigned char *p, unsigned int width, const unsigned char *end);
dwarf_signed_vma safe_signed_byte_get(const unsigned char *p, unsigned int width,
                                      const unsigned char *end);
dwarf_vma safe_byte_get_and_inc(const unsigned char **p, unsigned int width,
                                const unsigned char *end);
dwarf_signed_vma safe_signed_byte_get_and_inc(const unsigned char **p, unsigned int width,
                                              const unsigned char *end);
// The 8 bytes at `p` as two halves; both 0 when they do not all fit.
void safe_byte_get_64(const unsigned char *p, dwarf_vma *high, dwarf_vma *low,
                      const unsigned char *end);

dwarf_vma read_leb128(const unsigned char *data, unsigned int *length_return, bool sign,
                      const unsigned char *end);
inline dwarf_vma read_uleb128(const unsigned char *data, unsigned int *length_return,
                              const unsigned char *end) {
  return read_leb128(data, length_return, false, end);
}
inline dwarf_signed_vma read_sleb128(const unsigned char *data, unsigned int *length_return,
                                     const unsigned char *end) {
  return static_cast<dwarf_signed_vma>(read_leb128(data, length_return, true, end));
}
// LEB128 at `*p`, advancing past it.
dwarf_vma read_uleb128_and_inc(const unsigned char **p, const unsigned char *end);
dwarf_signed_vma read_sleb128_and_inc(const unsigned char **p, const unsigned char *end);

// ---------------------------------------------------------------------------
// Printers.  The texts live in rotating buffers: up to 16 in one print call.

const char *dwarf_vmatoa(const char *fmtch, dwarf_vma value);
const char *dwarf_vmatoa_1(const char *fmtch, dwarf_vma value, unsigned int num_bytes);
void print_dwarf_vma(dwarf_vma value, unsigned int num_bytes);
const char *dwarf_vmatoa64(dwarf_vma high, dwarf_vma low, char *buf, size_t buf_len);
const unsigned char *display_block(const unsigned char *data, dwarf_vma length,
                                   const unsigned char *end);
const char *get_TAG_name(dwarf_vma tag);
const char *get_AT_name(dwarf_vma attribute);
const char *get_FORM_name(dwarf_vma form);
const char *fetch_indirect_string(dwarf_vma offset);

// Messages on standard error after flushing standard output; they never
// change the exit status.
void error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Checked array allocation.
void *cmalloc(size_t nmemb, size_t size);
void *xcmalloc(size_t nmemb, size_t size);
void *xcrealloc(void *ptr, size_t nmemb, size_t size);
void *xcalloc2(size_t nmemb, size_t size);

// ---------------------------------------------------------------------------
// Compilation-unit records and abbreviations (.debug_info walk).

inline constexpr unsigned int DEBUG_INFO_UNAVAILABLE = 0xffffffffU;
inline constexpr dwarf_vma DEBUG_INFO_UNAVAILABLE_BASE = 0xffffffffU;

// The unit versions the displays read.
inline bool dwarf_version_read(int version) { return version >= 2 && version <= 4; }

struct debug_info {
  unsigned int pointer_size;
  unsigned int offset_size;
  int dwarf_version;
  dwarf_vma cu_offset;
  dwarf_vma abbrev_offset;  // of the unit's table in the abbreviation section
  dwarf_vma base_address;
  dwarf_vma addr_base;    // DEBUG_INFO_UNAVAILABLE_BASE when absent
  dwarf_vma ranges_base;  // DEBUG_INFO_UNAVAILABLE_BASE when absent
  dwarf_vma *loc_offsets;
  int *have_frame_base;
  unsigned int num_loc_offsets;
  unsigned int max_loc_offsets;
  dwarf_vma *range_lists;
  unsigned int num_range_lists;
  unsigned int max_range_lists;
};

extern debug_info *debug_information;
extern unsigned int alloc_num_debug_info_entries;
extern unsigned int num_debug_info_entries;

struct abbrev_attr {
  dwarf_vma attribute;
  dwarf_vma form;
  abbrev_attr *next;
};

struct abbrev_entry {
  dwarf_vma entry;
  dwarf_vma tag;
  int children;
  abbrev_attr *first_attr;
  abbrev_attr *last_attr;
  abbrev_entry *next;
};

extern abbrev_entry *first_abbrev;
extern abbrev_entry *last_abbrev;

// The current DIE is a compile unit; the current subprogram has a frame base.
extern int need_base_address;
extern int have_frame_base;

const unsigned char *process_abbrev_section(const unsigned char *start, const unsigned char *end);
void free_abbrevs();
int process_debug_info(dwarf_section *section, zel *file, dwarf_section_display_enum abbrev_sec,
                       int do_loc, int do_types);
unsigned int load_debug_info(zel *file);

// ---------------------------------------------------------------------------
// DWARF package index sets.

struct cu_tu_set {
  uint64_t signature;
  // Indexed by the DW_SECT_ identifier; element 0 is unused.
  dwarf_vma section_offsets[DW_SECT_MAX + 1];
  dwarf_size_type section_sizes[DW_SECT_MAX + 1];
};

extern cu_tu_set *cu_sets;
extern unsigned int cu_count;
extern cu_tu_set *tu_sets;
extern unsigned int tu_count;
extern int cu_tu_indexes_read;

// The set whose info (or, for type units, types) contribution starts at
// `cu_offset`; none when no index was loaded or no set matches.
cu_tu_set *find_cu_tu_set(dwarf_vma cu_offset, int do_types);
int load_cu_tu_indexes(zel *file);
int process_cu_tu_index(dwarf_section *section, int do_display);
const char *get_DW_SECT_short_name(unsigned int dw_sect);

// ---------------------------------------------------------------------------
// Attribute values and location expressions.

const unsigned char *read_and_display_attr_value(
    dwarf_vma attribute, dwarf_vma form, const unsigned char *data, const unsigned char *end,
    dwarf_vma cu_offset, unsigned int pointer_size, unsigned int offset_size, int dwarf_version,
    debug_info *debug_info_p, int do_loc, dwarf_section *section, cu_tu_set *this_set);
// The attribute's name, its value and a newline (unless silent).
const unsigned char *read_and_display_attr(dwarf_vma attribute, dwarf_vma form,
                                           const unsigned char *data, const unsigned char *end,
                                           dwarf_vma cu_offset, unsigned int pointer_size,
                                           unsigned int offset_size, int dwarf_version,
                                           debug_info *debug_info_p, int do_loc,
                                           dwarf_section *section, cu_tu_set *this_set);
int decode_location_expression(const unsigned char *data, unsigned int pointer_size,
                               unsigned int offset_size, int dwarf_version, dwarf_vma length,
                               dwarf_vma cu_offset, dwarf_section *section);

// ---------------------------------------------------------------------------
// Register names and encoded pointers, shared by the location decoder and the
// call-frame display.

extern const char *const *dwarf_regnames;
extern unsigned int dwarf_regnames_count;
void init_dwarf_regnames_i386();
void init_dwarf_regnames_iamcu();
void init_dwarf_regnames_x86_64();
void init_dwarf_regnames_aarch64();
void init_dwarf_regnames_s390();
const char *regname(unsigned int regno, int row);
unsigned int size_of_encoded_value(int encoding);
dwarf_vma get_encoded_value(const unsigned char **pdata, int encoding, dwarf_section *section,
                            const unsigned char *end);

// ---------------------------------------------------------------------------
// The displays.

int display_debug_info(dwarf_section *section, zel *file);
int display_debug_types(dwarf_section *section, zel *file);
int display_trace_info(dwarf_section *section, zel *file);
int display_debug_abbrev(dwarf_section *section, zel *file);
int display_debug_str(dwarf_section *section, zel *file);
int display_debug_addr(dwarf_section *section, zel *file);
int display_debug_aranges(dwarf_section *section, zel *file);
int display_debug_frames(dwarf_section *section, zel *file);
int display_debug_lines(dwarf_section *section, zel *file);
int display_debug_pubnames(dwarf_section *section, zel *file);
int display_debug_gnu_pubnames(dwarf_section *section, zel *file);
int display_debug_macinfo(dwarf_section *section, zel *file);
int display_debug_macro(dwarf_section *section, zel *file);
int display_debug_loc(dwarf_section *section, zel *file);
int display_debug_ranges(dwarf_section *section, zel *file);
int display_gdb_index(dwarf_section *section, zel *file);
int display_cu_index(dwarf_section *section, zel *file);

#endif
