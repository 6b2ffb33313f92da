// Source positions for messages and listings: which file, function and line
// an address or a symbol comes from, read from DWARF 2 to 4 (also in a
// separate debug file), DWARF 1 and stabs.  Every reader keeps what it read
// in a state that lives as long as the open file.
#ifndef ZEL_DWARF_H
#define ZEL_DWARF_H

#include "zel-base.h"

struct dwarf2_debug;

// The names of one debugging section, as written and as compressed.
struct dwarf_debug_section {
  const char *uncompressed_name;
  const char *compressed_name;
};

// Rows of `dwarf_debug_sections`.
enum dwarf_debug_section_enum {
  debug_abbrev = 0,
  debug_aranges,
  debug_frame,
  debug_info,
  debug_info_alt,
  debug_line,
  debug_loc,
  debug_macinfo,
  debug_macro,
  debug_pubnames,
  debug_pubtypes,
  debug_ranges,
  debug_static_func,
  debug_static_vars,
  debug_str,
  debug_str_alt,
  debug_types,
  debug_sfnames,
  debug_srcinfo,
  debug_funcnames,
  debug_typenames,
  debug_varnames,
  debug_weaknames,
  debug_max
};

// The standard names, indexed by `dwarf_debug_section_enum`, ending with a
// row of nulls.
extern const dwarf_debug_section dwarf_debug_sections[debug_max + 1];

// The directory searched for separate debug files.
extern const char *const zel_separate_debug_file_directory;

// ---------------------------------------------------------------------------
// DWARF 2 to 4.

// Nearest-line mode (a section and a function-name slot) or symbol mode (a
// symbol, no section, offset 0, no function-name slot).
bool _zel_dwarf2_find_nearest_line(zel *azel, asymbol **symbols, asymbol *symbol, asection *section,
                                   zel_vma offset, const char **filename_ptr,
                                   const char **functionname_ptr, unsigned int *linenumber_ptr,
                                   unsigned int *discriminator_ptr,
                                   const dwarf_debug_section *debug_sections,
                                   unsigned int addr_size, dwarf2_debug **pinfo);
// The call site of the inlined function found by the last address lookup,
// one level further out per call.
bool _zel_dwarf2_find_inliner_info(zel *azel, const char **filename_ptr,
                                   const char **functionname_ptr, unsigned int *linenumber_ptr,
                                   dwarf2_debug **pinfo);
// The difference between the addresses of the debugging information and
// those of the symbol table, 0 when unknown.
zel_signed_vma _zel_dwarf2_find_symbol_bias(asymbol **symbols, dwarf2_debug **pinfo);
bool _zel_dwarf2_slurp_debug_info(zel *azel, zel *debug_zel,
                                  const dwarf_debug_section *debug_sections, asymbol **symbols,
                                  dwarf2_debug **pinfo, bool do_place);
void _zel_dwarf2_cleanup_debug_info(zel *azel, dwarf2_debug **pinfo);

// The ELF function symbol covering `offset` of `section`, with the name of
// the file symbol before it when that applies.
asymbol *_zel_elf_find_function(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                                const char **filename_ptr, const char **functionname_ptr);

// ---------------------------------------------------------------------------
// DWARF 1 and stabs.

// Keeps its state in the ELF data of the file.
bool _zel_dwarf1_find_nearest_line(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                                   const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr);
// False only on an error; `*pfound` tells whether a position was found.
bool _zel_stab_section_find_nearest_line(zel *azel, asymbol **symbols, asection *section,
                                         zel_vma offset, bool *pfound, const char **filename_ptr,
                                         const char **functionname_ptr,
                                         unsigned int *linenumber_ptr, void **pinfo);

#endif
