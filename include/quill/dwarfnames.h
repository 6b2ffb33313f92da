// Names of DWARF constants for printing debugging information. Each look-up
// returns the constant's name as spelled in dwarf2.h, or null when the value
// has no name; callers print their own text for null.
#ifndef QUILL_DWARFNAMES_H
#define QUILL_DWARFNAMES_H

const char *get_DW_TAG_name(unsigned tag);
const char *get_DW_FORM_name(unsigned form);
const char *get_DW_AT_name(unsigned attribute);
const char *get_DW_OP_name(unsigned op);
const char *get_DW_ATE_name(unsigned encoding);
const char *get_DW_CFA_name(unsigned opcode);

#endif
