// Placeholders for the displays that are not written yet (line programs,
// call frames, location and range lists, address ranges, public names,
// macros, the debugger index and the package indexes).  Each one goes away
// when its display lands; until then a selected section of these kinds is
// passed over without output.
#include "dwarf-display.h"

int display_debug_aranges(dwarf_section *, zel *) { return 0; }
int display_debug_lines(dwarf_section *, zel *) { return 0; }
int display_debug_frames(dwarf_section *, zel *) { return 0; }
int display_debug_pubnames(dwarf_section *, zel *) { return 0; }
int display_debug_gnu_pubnames(dwarf_section *, zel *) { return 0; }
int display_debug_macinfo(dwarf_section *, zel *) { return 0; }
int display_debug_macro(dwarf_section *, zel *) { return 0; }
int display_debug_loc(dwarf_section *, zel *) { return 0; }
int display_debug_ranges(dwarf_section *, zel *) { return 0; }
int display_gdb_index(dwarf_section *, zel *) { return 0; }
int display_cu_index(dwarf_section *, zel *) { return 0; }

int process_cu_tu_index(dwarf_section *, int) { return 0; }

int load_cu_tu_indexes(zel *) {
  cu_tu_indexes_read = 1;
  return 1;
}

const char *get_DW_SECT_short_name(unsigned int) { return ""; }
