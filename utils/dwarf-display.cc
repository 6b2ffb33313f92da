// The frame in which every DWARF display runs: the selection of displays,
// the table of known sections, per-file set-up, loading and freeing section
// contents, and the readers, printers and messages the displays share.
#include "dwarf-display.h"
#include "dwarf-display-internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "quill/alloc.h"
#include "quill/dwarfnames.h"
#include "smallprog.h"
#include "zel-compress.h"
#include "zel-link.h"

int do_debug_info;
int do_debug_abbrevs;
int do_debug_lines;
int do_debug_pubnames;
int do_debug_pubtypes;
int do_debug_aranges;
int do_debug_ranges;
int do_debug_frames;
int do_debug_frames_interp;
int do_debug_macinfo;
int do_debug_str;
int do_debug_loc;
int do_gdb_index;
int do_trace_info;
int do_trace_abbrevs;
int do_trace_aranges;
int do_debug_addr;
int do_debug_cu_index;
int do_wide;

dwarf_vma (*byte_get)(const unsigned char *field, unsigned int size) = byte_get_little_endian;
unsigned int eh_addr_size;
int is_relocatable;
int dwarf_cutoff_level = -1;
dwarf_vma dwarf_start_die;
int dwarf_check;
asymbol **dwarf_syms;

cu_tu_set *cu_sets;
unsigned int cu_count;
cu_tu_set *tu_sets;
unsigned int tu_count;
int cu_tu_indexes_read;

namespace {

constexpr dwarf_section plain(const char *name, const char *compressed_name,
                              dwarf_section_display_enum abbrev_sec = abbrev) {
  return dwarf_section{name, compressed_name, nullptr, nullptr, 0, 0, abbrev_sec,
                       nullptr, 0, nullptr};
}

}  // namespace

dwarf_section_display debug_displays[max] = {
    {plain(".debug_abbrev", ".zdebug_abbrev"), display_debug_abbrev, &do_debug_abbrevs, false},
    {plain(".debug_aranges", ".zdebug_aranges"), display_debug_aranges, &do_debug_aranges, true},
    {plain(".debug_frame", ".zdebug_frame"), display_debug_frames, &do_debug_frames, true},
    {plain(".debug_info", ".zdebug_info"), display_debug_info, &do_debug_info, true},
    {plain(".debug_line", ".zdebug_line"), display_debug_lines, &do_debug_lines, true},
    {plain(".debug_pubnames", ".zdebug_pubnames"), display_debug_pubnames, &do_debug_pubnames,
     false},
    {plain(".debug_gnu_pubnames", ".zdebug_gnu_pubnames"), display_debug_gnu_pubnames,
     &do_debug_pubnames, false},
    {plain(".eh_frame", ""), display_debug_frames, &do_debug_frames, true},
    {plain(".debug_macinfo", ".zdebug_macinfo"), display_debug_macinfo, &do_debug_macinfo, false},
    {plain(".debug_macro", ".zdebug_macro"), display_debug_macro, &do_debug_macinfo, true},
    {plain(".debug_str", ".zdebug_str"), display_debug_str, &do_debug_str, false},
    {plain(".debug_loc", ".zdebug_loc"), display_debug_loc, &do_debug_loc, true},
    {plain(".debug_pubtypes", ".zdebug_pubtypes"), display_debug_pubnames, &do_debug_pubtypes,
     false},
    {plain(".debug_gnu_pubtypes", ".zdebug_gnu_pubtypes"), display_debug_gnu_pubnames,
     &do_debug_pubtypes, false},
    {plain(".debug_ranges", ".zdebug_ranges"), display_debug_ranges, &do_debug_ranges, true},
    {plain(".debug_static_func", ".zdebug_static_func"), nullptr, nullptr, false},
    {plain(".debug_static_vars", ".zdebug_static_vars"), nullptr, nullptr, false},
    {plain(".debug_types", ".zdebug_types"), display_debug_types, &do_debug_info, true},
    {plain(".debug_weaknames", ".zdebug_weaknames"), nullptr, nullptr, false},
    {plain(".gdb_index", ""), display_gdb_index, &do_gdb_index, false},
    {plain(".trace_info", "", trace_abbrev), display_trace_info, &do_trace_info, true},
    {plain(".trace_abbrev", ""), display_debug_abbrev, &do_trace_abbrevs, false},
    {plain(".trace_aranges", ""), display_debug_aranges, &do_trace_aranges, false},
    {plain(".debug_info.dwo", ".zdebug_info.dwo", abbrev_dwo), display_debug_info, &do_debug_info,
     true},
    {plain(".debug_abbrev.dwo", ".zdebug_abbrev.dwo"), display_debug_abbrev, &do_debug_abbrevs,
     false},
    {plain(".debug_types.dwo", ".zdebug_types.dwo", abbrev_dwo), display_debug_types,
     &do_debug_info, true},
    {plain(".debug_line.dwo", ".zdebug_line.dwo"), display_debug_lines, &do_debug_lines, true},
    {plain(".debug_loc.dwo", ".zdebug_loc.dwo"), display_debug_loc, &do_debug_loc, true},
    {plain(".debug_macro.dwo", ".zdebug_macro.dwo"), display_debug_macro, &do_debug_macinfo, true},
    {plain(".debug_macinfo.dwo", ".zdebug_macinfo.dwo"), display_debug_macinfo, &do_debug_macinfo,
     false},
    {plain(".debug_str.dwo", ".zdebug_str.dwo"), display_debug_str, &do_debug_str, true},
    {plain(".debug_str_offsets", ".zdebug_str_offsets"), nullptr, nullptr, false},
    {plain(".debug_str_offsets.dwo", ".zdebug_str_offsets.dwo"), nullptr, nullptr, false},
    {plain(".debug_addr", ".zdebug_addr"), display_debug_addr, &do_debug_addr, true},
    {plain(".debug_cu_index", ""), display_cu_index, &do_debug_cu_index, false},
    {plain(".debug_tu_index", ""), display_cu_index, &do_debug_cu_index, false},
};

// ---------------------------------------------------------------------------
// Selection.

namespace {

struct debug_dump_long_opt {
  const char *option;
  int *variable;
  int value;
};

// Tried in this order; a word matches when an entry is its whole text.
const debug_dump_long_opt debug_dump_long_opts[] = {
    {"Ranges", &do_debug_ranges, 1},
    {"abbrev", &do_debug_abbrevs, 1},
    {"addr", &do_debug_addr, 1},
    {"aranges", &do_debug_aranges, 1},
    {"cu_index", &do_debug_cu_index, 1},
    {"decodedline", &do_debug_lines, FLAG_DEBUG_LINES_DECODED},
    {"frames", &do_debug_frames, 1},
    {"frames-interp", &do_debug_frames_interp, 1},
    {"gdb_index", &do_gdb_index, 1},
    {"info", &do_debug_info, 1},
    {"line", &do_debug_lines, FLAG_DEBUG_LINES_RAW},
    {"loc", &do_debug_loc, 1},
    {"macro", &do_debug_macinfo, 1},
    {"pubnames", &do_debug_pubnames, 1},
    {"pubtypes", &do_debug_pubtypes, 1},
    {"ranges", &do_debug_aranges, 1},
    {"rawline", &do_debug_lines, FLAG_DEBUG_LINES_RAW},
    {"str", &do_debug_str, 1},
    {"trace_abbrev", &do_trace_abbrevs, 1},
    {"trace_aranges", &do_trace_aranges, 1},
    {"trace_info", &do_trace_info, 1},
};

}  // namespace

void dwarf_select_sections_by_names(const char *names) {
  const char *p = names;
  while (*p != '\0') {
    const debug_dump_long_opt *match = nullptr;
    for (const debug_dump_long_opt &entry : debug_dump_long_opts) {
      const size_t len = std::strlen(entry.option);
      if (std::strncmp(p, entry.option, len) == 0 && (p[len] == ',' || p[len] == '\0')) {
        *entry.variable |= entry.value;
        // The interpreted frame display implies the plain one.
        if (do_debug_frames_interp) do_debug_frames = 1;
        p += len;
        match = &entry;
        break;
      }
    }
    if (match == nullptr) {
      warn("Unrecognized debug option '%s'\n", p);
      p = std::strchr(p, ',');
      if (p == nullptr) break;
    }
    if (*p == ',') p++;
  }
}

void dwarf_select_sections_by_letters(const char *letters) {
  for (const char *p = letters; *p != '\0'; p++) {
    switch (*p) {
      case 'i': do_debug_info = 1; break;
      case 'a': do_debug_abbrevs = 1; break;
      case 'l': do_debug_lines |= FLAG_DEBUG_LINES_RAW; break;
      case 'L': do_debug_lines |= FLAG_DEBUG_LINES_DECODED; break;
      case 'p': do_debug_pubnames = 1; break;
      case 't': do_debug_pubtypes = 1; break;
      case 'r': do_debug_aranges = 1; break;
      case 'R': do_debug_ranges = 1; break;
      case 'F':
        do_debug_frames_interp = 1;
        do_debug_frames = 1;
        break;
      case 'f': do_debug_frames = 1; break;
      case 'm': do_debug_macinfo = 1; break;
      case 's': do_debug_str = 1; break;
      case 'o': do_debug_loc = 1; break;
      default: warn("Unrecognized debug option '%s'\n", letters); break;
    }
  }
}

void dwarf_select_sections_all() {
  do_debug_info = 1;
  do_debug_abbrevs = 1;
  do_debug_lines = FLAG_DEBUG_LINES_RAW;
  do_debug_pubnames = 1;
  do_debug_pubtypes = 1;
  do_debug_aranges = 1;
  do_debug_ranges = 1;
  do_debug_frames = 1;
  do_debug_macinfo = 1;
  do_debug_str = 1;
  do_debug_loc = 1;
  do_gdb_index = 1;
  do_trace_info = 1;
  do_trace_abbrevs = 1;
  do_trace_aranges = 1;
  do_debug_addr = 1;
  do_debug_cu_index = 1;
}

// ---------------------------------------------------------------------------
// Per file and per section.

void dump_dwarf(zel *file) {
  is_relocatable = (file->flags & (EXEC_P | DYNAMIC)) == 0;
  eh_addr_size = zel_arch_bits_per_address(file) / 8;

  switch (file->xvec->byteorder) {
    case ZEL_ENDIAN_BIG: byte_get = byte_get_big_endian; break;
    case ZEL_ENDIAN_LITTLE: byte_get = byte_get_little_endian; break;
    default:
      warn("File %s does not contain any dwarf debug information\n", zel_get_filename(file));
      return;
  }

  switch (zel_get_arch(file)) {
    case zel_arch_i386:
      if ((zel_get_mach(file) & (zel_mach_x86_64 | zel_mach_x64_32)) != 0)
        init_dwarf_regnames_x86_64();
      else
        init_dwarf_regnames_i386();
      break;
    case zel_arch_iamcu: init_dwarf_regnames_iamcu(); break;
    default: break;
  }

  for (asection *sec = file->sections; sec != nullptr; sec = sec->next)
    dump_dwarf_section(file, sec, nullptr);
  free_debug_memory();
}

void dump_dwarf_section(zel *file, asection *section, void *) {
  static constexpr char linkonce_info_prefix[] = ".gnu.linkonce.wi.";
  const char *const name = section->name;
  if (name == nullptr) return;
  const char *const match =
      std::strncmp(name, linkonce_info_prefix, sizeof linkonce_info_prefix - 1) == 0
          ? ".debug_info"
          : name;

  for (int i = 0; i < max; i++) {
    dwarf_section_display &row = debug_displays[i];
    dwarf_section *const sec = &row.section;
    const bool plain_match = std::strcmp(sec->uncompressed_name, match) == 0;
    const bool compressed_match =
        sec->compressed_name[0] != '\0' && std::strcmp(sec->compressed_name, match) == 0;
    if (!(plain_match || compressed_match) || row.enabled == nullptr || *row.enabled == 0)
      continue;
    sec->name = plain_match ? sec->uncompressed_name : sec->compressed_name;
    const auto which = static_cast<dwarf_section_display_enum>(i);
    if (load_specific_debug_section(which, section, file)) {
      row.display(sec, file);
      // The unit walk and its abbreviations serve later displays of the file.
      if (which != info && which != abbrev) free_debug_section(which);
    }
    break;
  }
}

bool load_debug_section(dwarf_section_display_enum debug, zel *file) {
  dwarf_section *const section = &debug_displays[debug].section;
  if (section->start != nullptr) return true;
  if (file == nullptr) return false;
  asection *sec = zel_get_section_by_name(file, section->uncompressed_name);
  if (sec != nullptr) {
    section->name = section->uncompressed_name;
  } else if (section->compressed_name[0] != '\0') {
    sec = zel_get_section_by_name(file, section->compressed_name);
    if (sec != nullptr) section->name = section->compressed_name;
  }
  if (sec == nullptr) return false;
  return load_specific_debug_section(debug, sec, file);
}

namespace {

bool cant_get_contents(dwarf_section_display_enum debug) {
  free_debug_section(debug);
  std::printf("\nCan't get contents for section '%s'.\n", debug_displays[debug].section.name);
  return false;
}

}  // namespace

bool load_specific_debug_section(dwarf_section_display_enum debug, asection *sec, zel *file) {
  dwarf_section *const section = &debug_displays[debug].section;
  if (section->start != nullptr) return true;
  if (section->name == nullptr) section->name = section->uncompressed_name;

  section->reloc_info = nullptr;
  section->num_relocs = 0;
  section->address = sec->vma;
  section->user_data = sec;

  // The library reads the full contents (rawsize when set, else size) and
  // relocates into a buffer of the larger of the two.
  const dwarf_size_type full = sec->rawsize != 0 ? sec->rawsize : sec->size;
  const dwarf_size_type capacity = sec->rawsize > sec->size ? sec->rawsize : sec->size;
  zel_byte *contents = nullptr;
  if (!zel_get_full_section_contents(file, sec, &contents)) return cant_get_contents(debug);
  // One zero byte after the contents ends every string read out of them.
  auto *const buffer = static_cast<unsigned char *>(std::realloc(contents, capacity + 1));
  if (buffer == nullptr) {
    std::free(contents);
    return cant_get_contents(debug);
  }
  if (contents == nullptr) std::memset(buffer, 0, capacity + 1);
  else std::memset(buffer + full, 0, capacity + 1 - full);
  section->start = buffer;
  section->size = sec->size < full ? sec->size : full;

  if (is_relocatable && debug_displays[debug].relocate) {
    zel_cache_section_contents(sec, section->start);
    if (zel_simple_get_relocated_section_contents(file, sec, section->start, dwarf_syms) ==
        nullptr)
      return cant_get_contents(debug);
    const long reloc_size = zel_get_reloc_upper_bound(file, sec);
    if (reloc_size > 0) {
      auto *const relocs = static_cast<arelent **>(xmalloc(static_cast<size_t>(reloc_size)));
      const long reloc_count = zel_canonicalize_reloc(file, sec, relocs, nullptr);
      if (reloc_count <= 0) {
        std::free(relocs);
      } else {
        section->reloc_info = relocs;
        section->num_relocs = static_cast<unsigned long>(reloc_count);
      }
    }
  }
  return true;
}

bool load_debug_section_from_bytes(dwarf_section_display_enum debug, const unsigned char *data,
                                   dwarf_size_type size, dwarf_vma address) {
  dwarf_section *const section = &debug_displays[debug].section;
  free_debug_section(debug);
  if (size >= std::numeric_limits<size_t>::max()) return false;
  auto *const buffer = static_cast<unsigned char *>(std::malloc(size + 1));
  if (buffer == nullptr) return false;
  if (size != 0) std::memcpy(buffer, data, size);
  buffer[size] = 0;
  section->start = buffer;
  section->size = size;
  section->address = address;
  section->name = section->uncompressed_name;
  return true;
}

void free_debug_section(dwarf_section_display_enum debug) {
  dwarf_section *const section = &debug_displays[debug].section;
  if (section->start == nullptr) return;
  asection *const sec = section->user_data;
  if (sec != nullptr && sec->contents == section->start) {
    sec->contents = nullptr;
    sec->flags &= ~IN_MEMORY;
    sec->compress_status = COMPRESS_SECTION_NONE;
  }
  std::free(section->start);
  std::free(section->reloc_info);
  section->start = nullptr;
  section->address = 0;
  section->size = 0;
  section->reloc_info = nullptr;
  section->num_relocs = 0;
  section->user_data = nullptr;
}

namespace {

void free_unit_records() {
  if (debug_information != nullptr) {
    for (unsigned int i = 0; i < alloc_num_debug_info_entries; i++) {
      std::free(debug_information[i].loc_offsets);
      std::free(debug_information[i].have_frame_base);
      std::free(debug_information[i].range_lists);
    }
  }
  std::free(debug_information);
  debug_information = nullptr;
  num_debug_info_entries = 0;
  alloc_num_debug_info_entries = 0;
}

}  // namespace

void free_debug_memory() {
  free_abbrevs();
  for (int i = 0; i < max; i++) free_debug_section(static_cast<dwarf_section_display_enum>(i));
  free_unit_records();
  // The package index sets describe one file only.
  std::free(cu_sets);
  std::free(tu_sets);
  cu_sets = nullptr;
  tu_sets = nullptr;
  cu_count = 0;
  tu_count = 0;
  cu_tu_indexes_read = 0;
}

// Used by the unit walk before it builds new records, so that a second
// attempt does not leak the first one's.
void discard_unit_records() { free_unit_records(); }

bool reloc_at(const dwarf_section *dsec, dwarf_vma offset) {
  if (dsec->reloc_info == nullptr) return false;
  for (arelent **relp = dsec->reloc_info; *relp != nullptr; relp++)
    if ((*relp)->address == offset) return true;
  return false;
}

cu_tu_set *find_cu_tu_set(dwarf_vma cu_offset, int do_types) {
  cu_tu_set *sets = do_types ? tu_sets : cu_sets;
  const unsigned int count = do_types ? tu_count : cu_count;
  const unsigned int dw_sect = do_types ? DW_SECT_TYPES : DW_SECT_INFO;
  if (sets == nullptr) return nullptr;
  for (unsigned int i = 0; i < count; i++)
    if (sets[i].section_offsets[dw_sect] == cu_offset) return &sets[i];
  return nullptr;
}

// ---------------------------------------------------------------------------
// Readers.

namespace {

constexpr unsigned int max_field_size = 8;
constexpr unsigned int bits_per_byte = 8;
constexpr unsigned int half_size = 4;

[[noreturn]] void unhandled_data_length(unsigned int size) {
  error("Unhandled data length: %d\n", size);
  std::abort();
}

}  // namespace

dwarf_vma byte_get_little_endian(const unsigned char *field, unsigned int size) {
  if (size < 1 || size > max_field_size) unhandled_data_length(size);
  dwarf_vma value = 0;
  for (unsigned int i = size; i-- > 0;) value = (value << bits_per_byte) | field[i];
  return value;
}

dwarf_vma byte_get_big_endian(const unsigned char *field, unsigned int size) {
  if (size < 1 || size > max_field_size) unhandled_data_length(size);
  dwarf_vma value = 0;
  for (unsigned int i = 0; i < size; i++) value = (value << bits_per_byte) | field[i];
  return value;
}

dwarf_signed_vma byte_get_signed(const unsigned char *field, unsigned int size) {
  const dwarf_vma x = byte_get(field, size);
  if (size <= half_size) {
    const dwarf_vma sign = dwarf_vma{1} << (size * bits_per_byte - 1);
    return static_cast<dwarf_signed_vma>((x ^ sign) - sign);
  }
  return static_cast<dwarf_signed_vma>(x);
}

void byte_get_64(const unsigned char *field, dwarf_vma *high, dwarf_vma *low) {
  if (byte_get == byte_get_big_endian) {
    *high = byte_get(field, half_size);
    *low = byte_get(field + half_size, half_size);
  } else {
    *low = byte_get(field, half_size);
    *high = byte_get(field + half_size, half_size);
  }
}

namespace {

// The number of bytes a clamped read of `width` at `p` takes.
unsigned int clamped_width(const unsigned char *p, unsigned int width, const unsigned char *end) {
  if (width > max_field_size) {
    error("internal error: attempt to read %d bytes of data in to %d sized variable", width,
          max_field_size);
    width = max_field_size;
  }
  const dwarf_size_type left = bytes_before_end(p, end);
  return left < width ? static_cast<unsigned int>(left) : width;
}

}  // namespace

dwarf_vma safe_byte_get(const unsigned char *p, unsigned int width, const unsigned char *end) {
  const unsigned int n = clamped_width(p, width, end);
  return n == 0 ? 0 : byte_get(p, n);
}

dwarf_signed_vma safe_signed_byte_get(const unsigned char *p, unsigned int width,
                                      const unsigned char *end) {
  const unsigned int n = clamped_width(p, width, end);
  return n == 0 ? 0 : byte_get_signed(p, n);
}

dwarf_vma safe_byte_get_and_inc(const unsigned char **p, unsigned int width,
                                const unsigned char *end) {
  const dwarf_vma value = safe_byte_get(*p, width, end);
  *p += width;
  return value;
}

dwarf_signed_vma safe_signed_byte_get_and_inc(const unsigned char **p, unsigned int width,
                                              const unsigned char *end) {
  const dwarf_signed_vma value = safe_signed_byte_get(*p, width, end);
  *p += width;
  return value;
}

void safe_byte_get_64(const unsigned char *p, dwarf_vma *high, dwarf_vma *low,
                      const unsigned char *end) {
  if (bytes_before_end(p, end) >= max_field_size) {
    byte_get_64(p, high, low);
  } else {
    *high = 0;
    *low = 0;
  }
}

dwarf_vma read_leb128(const unsigned char *data, unsigned int *length_return, bool sign,
                      const unsigned char *end) {
  static constexpr unsigned int max_leb128_bytes = 10;
  static constexpr unsigned char continuation_bit = 0x80;
  static constexpr unsigned char value_bits = 0x7f;
  static constexpr unsigned char sign_bit = 0x40;
  static constexpr unsigned int value_bits_per_byte = 7;
  static constexpr unsigned int vma_bits = 64;

  dwarf_vma result = 0;
  unsigned int num_read = 0;
  unsigned int shift = 0;
  unsigned char byte = 0;
  while (data < end && num_read < max_leb128_bytes) {
    byte = *data++;
    num_read++;
    if (shift < vma_bits) result |= static_cast<dwarf_vma>(byte & value_bits) << shift;
    shift += value_bits_per_byte;
    if ((byte & continuation_bit) == 0) break;
  }
  if (length_return != nullptr) *length_return = num_read;
  if (sign && shift < vma_bits && (byte & sign_bit) != 0) result |= ~dwarf_vma{0} << shift;
  return result;
}

dwarf_vma read_uleb128_and_inc(const unsigned char **p, const unsigned char *end) {
  unsigned int len;
  const dwarf_vma value = read_uleb128(*p, &len, end);
  *p += len;
  return value;
}

dwarf_signed_vma read_sleb128_and_inc(const unsigned char **p, const unsigned char *end) {
  unsigned int len;
  const dwarf_signed_vma value = read_sleb128(*p, &len, end);
  *p += len;
  return value;
}

// ---------------------------------------------------------------------------
// Printers.

namespace {

constexpr int vmatoa_buffer_count = 16;
constexpr size_t vmatoa_buffer_size = 64;
constexpr unsigned int vma_hex_digits = 16;

char *next_vmatoa_buffer() {
  static char buffers[vmatoa_buffer_count][vmatoa_buffer_size];
  static int position;
  position = (position + 1) % vmatoa_buffer_count;
  return buffers[position];
}

}  // namespace

const char *dwarf_vmatoa_1(const char *fmtch, dwarf_vma value, unsigned int num_bytes) {
  char *const ret = next_vmatoa_buffer();
  if (num_bytes != 0) {
    std::snprintf(ret, vmatoa_buffer_size, "%16.16lx", value);
    if (num_bytes > max_field_size) num_bytes = max_field_size;
    return ret + (vma_hex_digits - 2 * num_bytes);
  }
  switch (fmtch != nullptr ? fmtch[0] : 'x') {
    case 'u': std::snprintf(ret, vmatoa_buffer_size, "%lu", value); break;
    case 'd':
      std::snprintf(ret, vmatoa_buffer_size, "%ld", static_cast<dwarf_signed_vma>(value));
      break;
    default: std::snprintf(ret, vmatoa_buffer_size, "%lx", value); break;
  }
  return ret;
}

const char *dwarf_vmatoa(const char *fmtch, dwarf_vma value) {
  return dwarf_vmatoa_1(fmtch, value, 0);
}

void print_dwarf_vma(dwarf_vma value, unsigned int num_bytes) {
  std::printf("%s ", dwarf_vmatoa_1(nullptr, value, num_bytes));
}

const char *dwarf_vmatoa64(dwarf_vma high, dwarf_vma low, char *buf, size_t buf_len) {
  if (high == 0)
    std::snprintf(buf, buf_len, "%lx", low);
  else
    std::snprintf(buf, buf_len, "%lx%08lx", high, low);
  return buf;
}

const unsigned char *display_block(const unsigned char *data, dwarf_vma length,
                                   const unsigned char *end) {
  std::printf(" %s byte block: ", dwarf_vmatoa("u", length));
  if (data > end) return end;
  const dwarf_size_type maxlen = bytes_before_end(data, end);
  if (length > maxlen) length = maxlen;
  while (length-- > 0) std::printf("%lx ", static_cast<unsigned long>(*data++));
  return data;
}

namespace {

constexpr size_t name_buffer_size = 100;
constexpr dwarf_vma mips_fde_or_hp_unmodifiable = 0x2001;

// The name tables take unsigned int; larger values name nothing.
const char *lookup_name(const char *(*lookup)(unsigned), dwarf_vma value) {
  if (value > std::numeric_limits<unsigned>::max()) return nullptr;
  return lookup(static_cast<unsigned>(value));
}

}  // namespace

const char *get_TAG_name(dwarf_vma tag) {
  const char *const name = lookup_name(get_DW_TAG_name, tag);
  if (name != nullptr) return name;
  static char buffer[name_buffer_size];
  std::snprintf(buffer, sizeof buffer, "Unknown TAG value: %lx", tag);
  return buffer;
}

const char *get_AT_name(dwarf_vma attribute) {
  if (attribute == 0) return "DW_AT value: 0";
  // Two vendors gave this number a name.
  if (attribute == mips_fde_or_hp_unmodifiable) return "DW_AT_MIPS_fde or DW_AT_HP_unmodifiable";
  const char *const name = lookup_name(get_DW_AT_name, attribute);
  if (name != nullptr) return name;
  static char buffer[name_buffer_size];
  std::snprintf(buffer, sizeof buffer, "Unknown AT value: %lx", attribute);
  return buffer;
}

const char *get_FORM_name(dwarf_vma form) {
  if (form == 0) return "DW_FORM value: 0";
  const char *const name = lookup_name(get_DW_FORM_name, form);
  if (name != nullptr) return name;
  static char buffer[name_buffer_size];
  std::snprintf(buffer, sizeof buffer, "Unknown FORM value: %lx", form);
  return buffer;
}

const char *fetch_indirect_string(dwarf_vma offset) {
  const dwarf_section *const section = &debug_displays[str].section;
  if (section->start == nullptr) return "<no .debug_str section>";
  // An offset equal to the size is already outside the section; the zero
  // byte after the contents ends a string that the section leaves open.
  if (offset >= section->size) {
    warn("DW_FORM_strp offset too big: %s\n", dwarf_vmatoa("x", offset));
    return "<offset is too big>";
  }
  return reinterpret_cast<const char *>(section->start + offset);
}

// ---------------------------------------------------------------------------
// Messages.

namespace {

void report_with_prefix(const char *prefix, const char *format, va_list args) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s", program_name != nullptr ? program_name : "", prefix);
  std::vfprintf(stderr, format, args);
}

}  // namespace

void error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_with_prefix("Error: ", format, args);
  va_end(args);
}

void warn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_with_prefix("Warning: ", format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Checked allocation.

namespace {

bool excessive(size_t nmemb, size_t size) {
  return size != 0 && nmemb >= std::numeric_limits<size_t>::max() / size;
}

[[noreturn]] void excessive_array(const char *format, size_t nmemb) {
  std::fprintf(stderr, format, static_cast<unsigned long>(nmemb));
  xexit(1);
}

}  // namespace

void *cmalloc(size_t nmemb, size_t size) {
  if (excessive(nmemb, size)) return nullptr;
  return xmalloc(nmemb * size);
}

void *xcmalloc(size_t nmemb, size_t size) {
  if (excessive(nmemb, size))
    excessive_array("Attempt to allocate an array with an excessive number of elements: 0x%lx\n",
                    nmemb);
  return xmalloc(nmemb * size);
}

void *xcrealloc(void *ptr, size_t nmemb, size_t size) {
  if (excessive(nmemb, size))
    excessive_array(
        "Attempt to re-allocate an array with an excessive number of elements: 0x%lx\n", nmemb);
  return xrealloc(ptr, nmemb * size);
}

void *xcalloc2(size_t nmemb, size_t size) {
  if (excessive(nmemb, size))
    excessive_array(
        "Attempt to allocate a zero'ed array with an excessive number of elements: 0x%lx\n",
        nmemb);
  return xcalloc(nmemb, size);
}
