// Arbitrary bytes as a line program, call frames, location and range lists,
// address ranges, name tables, macros and the two index formats.  The first
// byte picks the display, the second how many of the bytes after it form a
// .debug_info section (read with a fixed abbreviation table that records
// location and range lists); the rest is the displayed section.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dwarf-display.h"
#include "smallprog.h"

namespace {

struct target {
  dwarf_section_display_enum row;
  const char *name;
  int (*display)(dwarf_section *, zel *);
};

const target targets[] = {
    {line, ".debug_line", display_debug_lines},
    {line, ".debug_line.text", display_debug_lines},
    {frame, ".debug_frame", display_debug_frames},
    {eh_frame, ".eh_frame", display_debug_frames},
    {loc, ".debug_loc", display_debug_loc},
    {loc_dwo, ".debug_loc.dwo", display_debug_loc},
    {ranges, ".debug_ranges", display_debug_ranges},
    {aranges, ".debug_aranges", display_debug_aranges},
    {pubnames, ".debug_pubnames", display_debug_pubnames},
    {gnu_pubnames, ".debug_gnu_pubnames", display_debug_gnu_pubnames},
    {macinfo, ".debug_macinfo", display_debug_macinfo},
    {macro, ".debug_macro", display_debug_macro},
    {gdb_index, ".gdb_index", display_gdb_index},
    {dwp_cu_index, ".debug_cu_index", display_cu_index},
    {dwp_tu_index, ".debug_tu_index", display_cu_index},
};

// 1: compile unit (low_pc, ranges), 2: variable (location), 3: subprogram
// (frame_base), each as a section offset.
const unsigned char abbrevs[] = {
    1, DW_TAG_compile_unit, 1, DW_AT_low_pc, DW_FORM_addr, DW_AT_ranges, DW_FORM_sec_offset, 0, 0,
    2, DW_TAG_variable, 0, DW_AT_location, DW_FORM_sec_offset, 0, 0,
    3, DW_TAG_subprogram, 1, DW_AT_frame_base, DW_FORM_sec_offset, 0, 0,
    0,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static FILE *const sink = std::freopen("/dev/null", "w", stdout);
  (void)sink;
  program_name = "dwarf_lists_fuzz";
  const target &t = targets[data[0] % (sizeof targets / sizeof targets[0])];
  const size_t rest = size - 2;
  const size_t info_size = rest * data[1] / 256;

  do_debug_lines = FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED;
  do_debug_frames_interp = data[1] & 1;
  do_debug_loc = 1;
  do_debug_ranges = 1;
  dwarf_check = (data[1] >> 1) & 1;
  eh_addr_size = 8;
  init_dwarf_regnames_x86_64();

  load_debug_section_from_bytes(abbrev, abbrevs, sizeof abbrevs, 0);
  load_debug_section_from_bytes(info, data + 2, info_size, 0);
  load_debug_section_from_bytes(t.row, data + 2 + info_size, rest - info_size, 0);
  dwarf_section *const section = &debug_displays[t.row].section;
  section->name = t.name;
  t.display(section, nullptr);
  section->name = section->uncompressed_name;
  free_debug_memory();
  return 0;
}
