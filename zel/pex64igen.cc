// The generic PE code built for PE32+ images.
#include "peigen.h"

void _zel_pex64i_swap_sym_in(zel *a, const void *e, void *i) { peigen<pe32plus_width>::swap_sym_in(a, e, i); }
unsigned _zel_pex64i_swap_sym_out(zel *a, void *i, void *e) { return peigen<pe32plus_width>::swap_sym_out(a, i, e); }
void _zel_pex64i_swap_aux_in(zel *a, const void *e, int t, int c, int x, int n, void *i) { peigen<pe32plus_width>::swap_aux_in(a, e, t, c, x, n, i); }
unsigned _zel_pex64i_swap_aux_out(zel *a, void *i, int t, int c, int x, int n, void *e) { return peigen<pe32plus_width>::swap_aux_out(a, i, t, c, x, n, e); }
void _zel_pex64i_swap_lineno_in(zel *a, const void *e, void *i) { peigen<pe32plus_width>::swap_lineno_in(a, e, i); }
unsigned _zel_pex64i_swap_lineno_out(zel *a, void *i, void *e) { return peigen<pe32plus_width>::swap_lineno_out(a, i, e); }
void _zel_pex64i_swap_aouthdr_in(zel *a, const void *e, void *i) { peigen<pe32plus_width>::swap_aouthdr_in(a, e, i); }
unsigned _zel_pex64i_swap_aouthdr_out(zel *a, void *i, void *e) { return peigen<pe32plus_width>::swap_aouthdr_out(a, i, e); }
unsigned _zel_pex64i_only_swap_filehdr_out(zel *a, void *i, void *e) { return peigen<pe32plus_width>::only_swap_filehdr_out(a, i, e); }
unsigned _zel_pex64i_swap_scnhdr_out(zel *a, void *i, void *e) { return peigen<pe32plus_width>::swap_scnhdr_out(a, i, e); }
CODEVIEW_INFO * _zel_pex64i_slurp_codeview_record(zel *a, file_ptr w, unsigned long l, CODEVIEW_INFO *c) { return peigen<pe32plus_width>::slurp_codeview_record(a, w, l, c); }
unsigned _zel_pex64i_write_codeview_record(zel *a, file_ptr w, const CODEVIEW_INFO *c) { return peigen<pe32plus_width>::write_codeview_record(a, w, c); }
unsigned _zel_pex64_only_swap_filehdr_out(zel *a, void *i, void *e) { return peigen<pe32plus_width>::only_swap_plain_filehdr_out(a, i, e); }
bool _zel_pex64_print_private_zel_data_common(zel *a, void *f) { return peigen<pe32plus_width>::print_private_zel_data_common(a, f); }
void _zel_pex64_print_ce_compressed_pdata(zel *a, void *f) { peigen<pe32plus_width>::print_ce_compressed_pdata(a, static_cast<FILE *>(f)); }
bool _zel_pex64_zel_copy_private_zel_data_common(zel *i, zel *o) { return peigen<pe32plus_width>::copy_private_zel_data_common(i, o); }
bool _zel_pex64_zel_copy_private_section_data(zel *i, asection *is, zel *o, asection *os) { return peigen<pe32plus_width>::copy_private_section_data(i, is, o, os); }
void _zel_pex64_get_symbol_info(zel *a, asymbol *s, symbol_info *r) { peigen<pe32plus_width>::get_symbol_info(a, s, r); }
bool _zel_pex64i_final_link_postscript(zel *a, coff_final_link_info *f) { return peigen<pe32plus_width>::final_link_postscript(a, f); }
