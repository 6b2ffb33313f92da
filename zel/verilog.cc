// The Verilog memory image, written only: an address line before each run
// of loadable bytes, then lines of up to 16 hex bytes.  No file is ever read
// as this format.
#include <algorithm>

#include "hexfmt.h"
#include "zel-archive.h"
#include "zel-hex.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

struct verilog_data_list_struct {
  verilog_data_list_struct *next;
  zel_byte *data;  // a copy on the file's arena
  zel_vma where;   // load address of the first byte
  zel_size_type size;
};

struct verilog_data_struct {
  verilog_data_list_struct *head;  // sorted by `where`
  verilog_data_list_struct *tail;
};

namespace {

constexpr const char VERILOG_KIND[] = "Verilog hex file";
constexpr zel_size_type BYTES_PER_LINE = 16;
// The address line holds 32 bits.
constexpr zel_vma ADDRESS_LIMIT = 0xffffffff;
constexpr unsigned int ADDRESS_DIGITS = 8;

verilog_data_struct *verilog_tdata(zel *azel) { return azel->tdata.verilog_data; }

bool verilog_mkobject(zel *azel) {
  hex_init();
  verilog_data_struct *const tdata =
      static_cast<verilog_data_struct *>(zel_zalloc(azel, sizeof(verilog_data_struct)));
  if (tdata == nullptr) return false;
  azel->tdata.verilog_data = tdata;
  return true;
}

bool verilog_set_section_contents(zel *azel, asection *section, const void *location,
                                  file_ptr offset, zel_size_type count) {
  verilog_data_list_struct *const entry = static_cast<verilog_data_list_struct *>(
      zel_alloc(azel, sizeof(verilog_data_list_struct)));
  if (entry == nullptr) return false;
  if (count == 0 || (section->flags & (ALLOC | LOAD)) != (ALLOC | LOAD)) return true;

  const zel_vma where = section->lma + static_cast<zel_vma>(offset);
  zel_vma last = where;
  // Every byte must be addressable from a 32-bit address line; an address
  // is never cut to fit.
  if (where < section->lma || !hexfmt::last_address(where, count, &last) || last > ADDRESS_LIMIT) {
    hexfmt::address_out_of_range(azel, where < section->lma || where > ADDRESS_LIMIT ? where : last,
                                 VERILOG_KIND);
    return false;
  }
  zel_byte *const data = hexfmt::copy_to_arena(azel, location, count);
  if (data == nullptr) return false;
  entry->data = data;
  entry->where = where;
  entry->size = count;
  verilog_data_struct *const tdata = verilog_tdata(azel);
  // Among equal addresses the newer entry goes first.
  hexfmt::insert_chunk(&tdata->head, &tdata->tail, entry, true);
  return true;
}

bool write_line(zel *azel, const char *line, const char *end) {
  const zel_size_type length = static_cast<zel_size_type>(end - line);
  return zel_bwrite(line, length, azel) == length;
}

bool verilog_write_object_contents(zel *azel) {
  char line[3 * BYTES_PER_LINE + 2];
  for (const verilog_data_list_struct *l = verilog_tdata(azel)->head; l != nullptr; l = l->next) {
    char *p = line;
    *p++ = '@';
    p = hexfmt::put_hex(p, l->where, ADDRESS_DIGITS);
    *p++ = '\r';
    *p++ = '\n';
    if (!write_line(azel, line, p)) return false;
    for (zel_size_type done = 0; done < l->size;) {
      const zel_size_type now = std::min(BYTES_PER_LINE, l->size - done);
      p = line;
      for (zel_size_type i = 0; i < now; ++i) {
        p = hexfmt::put_hex(p, l->data[done + i], 2);
        *p++ = ' ';
      }
      *p++ = '\r';
      *p++ = '\n';
      if (!write_line(azel, line, p)) return false;
      done += now;
    }
  }
  return true;
}

bool verilog_set_arch_mach(zel *azel, zel_architecture arch, unsigned long mach) {
  if (arch != zel_arch_unknown) return zel_default_set_arch_mach(azel, arch, mach);
  azel->arch_info = &zel_default_arch_struct;
  return true;
}

int verilog_sizeof_headers(zel *, zel_link_info *) { return 0; }

}  // namespace

const zel_target verilog_vec = {
    .name = "verilog",
    .flavour = zel_target_verilog_flavour,
    .byteorder = ZEL_ENDIAN_UNKNOWN,
    .header_byteorder = ZEL_ENDIAN_UNKNOWN,
    .object_flags = HAS_RELOC | EXEC_P | HAS_LINENO | HAS_DEBUG | HAS_SYMS | HAS_LOCALS |
                    WP_TEXT | D_PAGED,
    .section_flags = ALLOC | LOAD | RELOC | CODE | DATA | ROM | CONTENTS,
    .symbol_leading_char = 0,
    .ar_pad_char = ' ',
    .ar_max_namelen = 16,
    .match_priority = 0,
    .zel_getx64 = zel_getb64,
    .zel_getx_signed_64 = zel_getb_signed_64,
    .zel_putx64 = zel_putb64,
    .zel_getx32 = zel_getb32,
    .zel_getx_signed_32 = zel_getb_signed_32,
    .zel_putx32 = zel_putb32,
    .zel_getx16 = zel_getb16,
    .zel_getx_signed_16 = zel_getb_signed_16,
    .zel_putx16 = zel_putb16,
    .zel_h_getx64 = zel_getb64,
    .zel_h_getx_signed_64 = zel_getb_signed_64,
    .zel_h_putx64 = zel_putb64,
    .zel_h_getx32 = zel_getb32,
    .zel_h_getx_signed_32 = zel_getb_signed_32,
    .zel_h_putx32 = zel_putb32,
    .zel_h_getx16 = zel_getb16,
    .zel_h_getx_signed_16 = zel_getb_signed_16,
    .zel_h_putx16 = zel_putb16,
    ._zel_check_format = {_zel_dummy_target, _zel_dummy_target, _zel_dummy_target,
                          _zel_dummy_target},
    ._zel_set_format = {zel_false, verilog_mkobject, zel_false, zel_false},
    ._zel_write_contents = {zel_false, verilog_write_object_contents, zel_false, zel_false},
    ._close_and_cleanup = _zel_archive_close_and_cleanup,
    ._zel_free_cached_info = _zel_free_cached_info,
    ._new_section_hook = _zel_generic_new_section_hook,
    ._zel_get_section_contents = _zel_generic_get_section_contents,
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
    ._zel_slurp_armap = zel_false,
    ._zel_slurp_extended_name_table = zel_false,
    ._zel_construct_extended_name_table = zel_false,
    ._zel_truncate_arname = zel_void,
    .write_armap = zel_false,
    ._zel_read_ar_hdr_fn = zel_nullvoidptr,
    ._zel_write_ar_hdr_fn = zel_false,
    .openr_next_archived_file = zel_nullvoidptr,
    ._zel_get_elt_at_index = zel_nullvoidptr,
    ._zel_stat_arch_elt = _zel_n1,
    ._zel_update_armap_timestamp = zel_false,
    ._zel_get_symtab_upper_bound = zel_0l,
    ._zel_canonicalize_symtab = zel_0l,
    ._zel_make_empty_symbol = _zel_generic_make_empty_symbol,
    ._zel_print_symbol = zel_void,
    ._zel_get_symbol_info = zel_void,
    ._zel_get_symbol_version_string = zel_nullvoidptr,
    ._zel_is_local_label_name = zel_generic_is_local_label_name,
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
    ._zel_set_arch_mach = verilog_set_arch_mach,
    ._zel_set_section_contents = verilog_set_section_contents,
    ._zel_sizeof_headers = verilog_sizeof_headers,
    ._zel_get_relocated_section_contents = zel_generic_get_relocated_section_contents,
    ._zel_relax_section = zel_generic_relax_section,
    ._zel_link_hash_table_create = _zel_generic_link_hash_table_create,
    ._zel_link_add_symbols = _zel_generic_link_add_symbols,
    ._zel_link_just_syms = _zel_generic_link_just_syms,
    ._zel_copy_link_hash_symbol_type = _zel_generic_copy_link_hash_symbol_type,
    ._zel_final_link = _zel_generic_final_link,
    ._zel_link_split_section = _zel_generic_link_split_section,
    ._zel_link_check_relocs = _zel_generic_link_check_relocs,
    ._zel_gc_sections = zel_false,
    ._zel_lookup_section_flags = zel_false,
    ._zel_merge_sections = zel_false,
    ._zel_is_group_section = zel_generic_is_group_section,
    ._zel_discard_group = zel_generic_discard_group,
    ._section_already_linked = zel_false,
    ._zel_define_common_symbol = zel_false,
    ._zel_get_dynamic_symtab_upper_bound = _zel_n1,
    ._zel_canonicalize_dynamic_symtab = _zel_n1,
    ._zel_get_synthetic_symtab = _zel_n1,
    ._zel_get_dynamic_reloc_upper_bound = _zel_n1,
    ._zel_canonicalize_dynamic_reloc = _zel_n1,
    .alternative_target = nullptr,
    .backend_data = nullptr,
};
