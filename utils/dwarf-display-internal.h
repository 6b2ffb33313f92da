// Pieces of the DWARF displays that only their own sources share.
#ifndef UTILS_DWARF_DISPLAY_INTERNAL_H
#define UTILS_DWARF_DISPLAY_INTERNAL_H

#include "dwarf-display.h"

// Frees the unit records and their arrays and marks them as not built.
void discard_unit_records();

// How deeply DW_FORM_indirect and nested location expressions may recurse
// before the rest is refused: crafted input must not exhaust the stack.
inline constexpr int max_indirect_form_depth = 8;
inline constexpr int max_location_expression_depth = 64;

#endif
