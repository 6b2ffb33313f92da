// Stand-ins, until the neighbouring components land, for what the drob
// program needs to link: each is weak, so the real definition wins, and
// each is deleted once that exists.
#include "as.h"

#include "tc-i386.h"

#define STAND_IN __attribute__((weak))

// Floating point.
STAND_IN extern const char EXP_CHARS[] = "eE";

// Listings.
STAND_IN void listing_newline(char *ps) {}
STAND_IN void listing_file(const char *name) {}
STAND_IN void listing_source_line(unsigned int line) {}
STAND_IN void listing_source_file(const char *file) {}
STAND_IN void listing_list(int on) { ignore_rest_of_line(); }
STAND_IN void listing_title(int depth) { ignore_rest_of_line(); }
STAND_IN void listing_eject(int ignore) { ignore_rest_of_line(); }
STAND_IN void listing_psize(int width_only) { ignore_rest_of_line(); }
STAND_IN void listing_nopage(int ignore) { ignore_rest_of_line(); }
STAND_IN void listing_print(const char *name, char **argv) {}

// Stabs.
STAND_IN void s_stab(int what) { ignore_rest_of_line(); }
STAND_IN void s_xstab(int what) { ignore_rest_of_line(); }
STAND_IN void stabs_generate_asm_file(void) {}
STAND_IN void stabs_generate_asm_lineno(void) {}
STAND_IN void stabs_generate_asm_func(const char *funcname, const char *startlabname) {}
STAND_IN void stabs_generate_asm_endfunc(const char *funcname, const char *startlabname) {}
STAND_IN unsigned int get_stab_string_offset(const char *string, const char *stabstr_secname,
                                             bool free_stabstr_secname) {
  return 0;
}

// DWARF lines: the plain .file form still names the source.
STAND_IN void dwarf2_init(void) {}
STAND_IN void dwarf2_finish(void) {}
STAND_IN void dwarf2_emit_label(symbolS *label) {}
STAND_IN void dwarf2_directive_file(int dummy) {
  SKIP_WHITESPACE();
  if (*input_line_pointer == '"')
    s_app_file(0);
  else
    ignore_rest_of_line();
}
STAND_IN void dwarf2_directive_loc(int dummy) { ignore_rest_of_line(); }
STAND_IN void dwarf2_directive_loc_mark_labels(int dummy) { ignore_rest_of_line(); }
STAND_IN int dwarf2dbg_estimate_size_before_relax(fragS *frag) { return 0; }
STAND_IN int dwarf2dbg_relax_frag(fragS *frag) { return 0; }
STAND_IN void dwarf2dbg_convert_frag(fragS *frag) {}

// Call frames: the directives are read and dropped.
STAND_IN extern const pseudo_typeS cfi_pseudo_table[] = {
    {"cfi_sections", s_ignore, 0},       {"cfi_startproc", s_ignore, 0},
    {"cfi_endproc", s_ignore, 0},        {"cfi_def_cfa", s_ignore, 0},
    {"cfi_def_cfa_register", s_ignore, 0}, {"cfi_def_cfa_offset", s_ignore, 0},
    {"cfi_adjust_cfa_offset", s_ignore, 0}, {"cfi_offset", s_ignore, 0},
    {"cfi_rel_offset", s_ignore, 0},     {"cfi_register", s_ignore, 0},
    {"cfi_restore", s_ignore, 0},        {"cfi_undefined", s_ignore, 0},
    {"cfi_same_value", s_ignore, 0},     {"cfi_remember_state", s_ignore, 0},
    {"cfi_restore_state", s_ignore, 0},  {"cfi_escape", s_ignore, 0},
    {"cfi_personality", s_ignore, 0},    {"cfi_lsda", s_ignore, 0},
    {"cfi_signal_frame", s_ignore, 0},   {"cfi_return_column", s_ignore, 0},
    {nullptr, nullptr, 0},
};
STAND_IN void cfi_finish(void) {}
STAND_IN void cfi_add_CFA_def_cfa(unsigned regno, offsetT offset) {}
STAND_IN void cfi_add_CFA_offset(unsigned regno, offsetT offset) {}
STAND_IN int check_eh_frame(expressionS *exp, unsigned int *pnbytes) { return 0; }
STAND_IN int eh_frame_estimate_size_before_relax(fragS *frag) { return 0; }
STAND_IN int eh_frame_relax_frag(fragS *frag) { return 0; }
STAND_IN void eh_frame_convert_frag(fragS *frag) {}
