// Building the vector of a simple format: one without relocations, core
// files or dynamic symbols, whose linking is the generic linker's.  A format
// names what it does itself; every other slot gets the generic routine or the
// refusing stub, and the archive slots are either all generic or all absent.
#ifndef ZEL_SIMPLE_VECTOR_H
#define ZEL_SIMPLE_VECTOR_H

#include "libzel-internal.h"
#include "zel-arch.h"
#include "zel-archive.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"
#include "zel-section.h"
#include "zel-sections.h"
#include "zel-symbol.h"
#include "zel-target.h"

// What a simple format chooses; the members left out take the value most
// simple formats have.
struct zel_simple_target_spec {
  const char *name;
  zel_flavour flavour;
  zel_endian byteorder = ZEL_ENDIAN_UNKNOWN;  // of data and headers alike
  flagword object_flags;
  flagword section_flags;
  char ar_pad_char = ' ';
  unsigned char ar_max_namelen = 16;
  unsigned char match_priority = 0;
  // Whether files of the format may be read from and written to archives.
  bool archives = false;
  const zel_target *(*object_p)(zel *) = _zel_dummy_target;
  bool (*mkobject)(zel *) = zel_false<zel *>;
  bool (*write_object_contents)(zel *) = zel_false<zel *>;
  bool (*close_and_cleanup)(zel *) = _zel_archive_close_and_cleanup;
  bool (*get_section_contents)(zel *, asection *, void *, file_ptr,
                               zel_size_type) = _zel_generic_get_section_contents;
  long (*get_symtab_upper_bound)(zel *) = zel_0l<zel *>;
  long (*canonicalize_symtab)(zel *, asymbol **) = zel_0l<zel *, asymbol **>;
  asymbol *(*make_empty_symbol)(zel *) = _zel_generic_make_empty_symbol;
  void (*print_symbol)(zel *, void *, asymbol *,
                       zel_print_symbol_type) = zel_void<zel *, void *, asymbol *,
                                                         zel_print_symbol_type>;
  void (*get_symbol_info)(zel *, asymbol *, symbol_info *) =
      zel_void<zel *, asymbol *, symbol_info *>;
  bool (*is_local_label_name)(zel *, const char *) = zel_generic_is_local_label_name;
  bool (*set_arch_mach)(zel *, zel_architecture, unsigned long) = zel_default_set_arch_mach;
  bool (*set_section_contents)(zel *, asection *, const void *, file_ptr,
                               zel_size_type) = _zel_generic_set_section_contents;
  int (*sizeof_headers)(zel *, zel_link_info *) = zel_0<zel *, zel_link_info *>;
};

constexpr zel_target zel_simple_make_target(const zel_simple_target_spec &spec) {
  const bool big = spec.byteorder != ZEL_ENDIAN_LITTLE;
  const bool archives = spec.archives;
  return zel_target{
      .name = spec.name,
      .flavour = spec.flavour,
      .byteorder = spec.byteorder,
      .header_byteorder = spec.byteorder,
      .object_flags = spec.object_flags,
      .section_flags = spec.section_flags,
      .symbol_leading_char = 0,
      .ar_pad_char = spec.ar_pad_char,
      .ar_max_namelen = spec.ar_max_namelen,
      .match_priority = spec.match_priority,
      // A format of no byte order reads and writes numbers big-endian.
      .zel_getx64 = big ? zel_getb64 : zel_getl64,
      .zel_getx_signed_64 = big ? zel_getb_signed_64 : zel_getl_signed_64,
      .zel_putx64 = big ? zel_putb64 : zel_putl64,
      .zel_getx32 = big ? zel_getb32 : zel_getl32,
      .zel_getx_signed_32 = big ? zel_getb_signed_32 : zel_getl_signed_32,
      .zel_putx32 = big ? zel_putb32 : zel_putl32,
      .zel_getx16 = big ? zel_getb16 : zel_getl16,
      .zel_getx_signed_16 = big ? zel_getb_signed_16 : zel_getl_signed_16,
      .zel_putx16 = big ? zel_putb16 : zel_putl16,
      .zel_h_getx64 = big ? zel_getb64 : zel_getl64,
      .zel_h_getx_signed_64 = big ? zel_getb_signed_64 : zel_getl_signed_64,
      .zel_h_putx64 = big ? zel_putb64 : zel_putl64,
      .zel_h_getx32 = big ? zel_getb32 : zel_getl32,
      .zel_h_getx_signed_32 = big ? zel_getb_signed_32 : zel_getl_signed_32,
      .zel_h_putx32 = big ? zel_putb32 : zel_putl32,
      .zel_h_getx16 = big ? zel_getb16 : zel_getl16,
      .zel_h_getx_signed_16 = big ? zel_getb_signed_16 : zel_getl_signed_16,
      .zel_h_putx16 = big ? zel_putb16 : zel_putl16,
      ._zel_check_format = {_zel_dummy_target, spec.object_p,
                            archives ? zel_generic_archive_p : _zel_dummy_target,
                            _zel_dummy_target},
      ._zel_set_format = {zel_false, spec.mkobject,
                          archives ? _zel_generic_mkarchive : zel_false<zel *>, zel_false},
      ._zel_write_contents = {zel_false, spec.write_object_contents,
                              archives ? _zel_write_archive_contents : zel_false<zel *>,
                              zel_false},
      ._close_and_cleanup = spec.close_and_cleanup,
      ._zel_free_cached_info = _zel_free_cached_info,
      ._new_section_hook = _zel_generic_new_section_hook,
      ._zel_get_section_contents = spec.get_section_contents,
      ._zel_get_section_contents_in_window = _zel_generic_get_section_contents_in_window,
      ._zel_copy_private_zel_data = zel_true,
      ._zel_merge_private_zel_data = zel_true,
      ._zel_init_private_section_data = _zel_generic_init_private_section_data,
      ._zel_copy_private_section_data = zel_true,
      ._zel_copy_private_symbol_data = zel_true,
      ._zel_copy_private_header_data = zel_true,
      ._zel_set_private_flags = zel_true,
      ._zel_print_private_zel_data = zel_true,
      ._core_file_failing_command = _zel_nocore_core_file_failing_command,
      ._core_file_failing_signal = _zel_nocore_core_file_failing_signal,
      ._core_file_matches_executable_p = _zel_nocore_core_file_matches_executable_p,
      ._core_file_pid = _zel_nocore_core_file_pid,
      ._zel_slurp_armap = archives ? zel_slurp_armap : zel_false<zel *>,
      ._zel_slurp_extended_name_table =
          archives ? _zel_slurp_extended_name_table : zel_false<zel *>,
      ._zel_construct_extended_name_table =
          archives ? _zel_archive_coff_construct_extended_name_table
                   : zel_false<zel *, char **, zel_size_type *, const char **>,
      ._zel_truncate_arname =
          archives ? zel_dont_truncate_arname : zel_void<zel *, const char *, char *>,
      .write_armap =
          archives ? coff_write_armap : zel_false<zel *, unsigned int, orl *, unsigned int, int>,
      ._zel_read_ar_hdr_fn =
          archives ? _zel_generic_read_ar_hdr : zel_nullvoidptr<void *, zel *>,
      ._zel_write_ar_hdr_fn = archives ? _zel_generic_write_ar_hdr : zel_false<zel *, zel *>,
      .openr_next_archived_file = archives ? zel_generic_openr_next_archived_file
                                           : zel_nullvoidptr<zel *, zel *, zel *>,
      ._zel_get_elt_at_index = archives ? _zel_generic_get_elt_at_index
                                        : zel_nullvoidptr<zel *, zel *, symindex>,
      ._zel_stat_arch_elt =
          archives ? zel_generic_stat_arch_elt : _zel_n1<int, zel *, struct stat *>,
      ._zel_update_armap_timestamp = archives ? zel_true<zel *> : zel_false<zel *>,
      ._zel_get_symtab_upper_bound = spec.get_symtab_upper_bound,
      ._zel_canonicalize_symtab = spec.canonicalize_symtab,
      ._zel_make_empty_symbol = spec.make_empty_symbol,
      ._zel_print_symbol = spec.print_symbol,
      ._zel_get_symbol_info = spec.get_symbol_info,
      ._zel_get_symbol_version_string = zel_nullvoidptr,
      ._zel_is_local_label_name = spec.is_local_label_name,
      ._zel_is_target_special_symbol = zel_false,
      ._get_lineno = zel_nullvoidptr,
      ._zel_find_nearest_line = zel_false,
      ._zel_find_line = zel_false,
      ._zel_find_inliner_info = zel_false,
      ._zel_make_debug_symbol = zel_nullvoidptr,
      ._read_minisymbols = _zel_generic_read_minisymbols,
      ._minisymbol_to_symbol = _zel_generic_minisymbol_to_symbol,
      ._get_reloc_upper_bound = _zel_norelocs_get_reloc_upper_bound,
      ._zel_canonicalize_reloc = _zel_norelocs_canonicalize_reloc,
      .reloc_type_lookup = zel_nullvoidptr,
      .reloc_name_lookup = zel_nullvoidptr,
      ._zel_set_arch_mach = spec.set_arch_mach,
      ._zel_set_section_contents = spec.set_section_contents,
      ._zel_sizeof_headers = spec.sizeof_headers,
      ._zel_get_relocated_section_contents = zel_generic_get_relocated_section_contents,
      ._zel_relax_section = zel_generic_relax_section,
      ._zel_link_hash_table_create = _zel_generic_link_hash_table_create,
      ._zel_link_add_symbols = _zel_generic_link_add_symbols,
      ._zel_link_just_syms = _zel_generic_link_just_syms,
      ._zel_copy_link_hash_symbol_type = _zel_generic_copy_link_hash_symbol_type,
      ._zel_final_link = _zel_generic_final_link,
      ._zel_link_split_section = _zel_generic_link_split_section,
      ._zel_link_check_relocs = _zel_generic_link_check_relocs,
      ._zel_gc_sections = zel_generic_gc_sections,
      ._zel_lookup_section_flags = zel_generic_lookup_section_flags,
      ._zel_merge_sections = zel_generic_merge_sections,
      ._zel_is_group_section = zel_generic_is_group_section,
      ._zel_discard_group = zel_generic_discard_group,
      ._section_already_linked = _zel_generic_section_already_linked,
      ._zel_define_common_symbol = zel_generic_define_common_symbol,
      ._zel_get_dynamic_symtab_upper_bound = _zel_n1,
      ._zel_canonicalize_dynamic_symtab = _zel_n1,
      ._zel_get_synthetic_symtab = _zel_n1,
      ._zel_get_dynamic_reloc_upper_bound = _zel_n1,
      ._zel_canonicalize_dynamic_reloc = _zel_n1,
      .alternative_target = nullptr,
      .backend_data = nullptr,
  };
}

#endif
