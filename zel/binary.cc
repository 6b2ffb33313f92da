// The "binary" target: a file read as raw bytes is one ".data" section and
// three symbols for its start, end and size; written, the loadable sections
// are placed at their load addresses relative to the lowest one.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "binary.h"
#include "libzel-internal.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

namespace {

constexpr unsigned int BINARY_SYMCOUNT = 3;
constexpr flagword BINARY_DATA_FLAGS = ALLOC | LOAD | DATA | CONTENTS;
constexpr const char BINARY_NAME_PREFIX[] = "_binary_";

bool binary_mkobject(zel *) { return true; }

const zel_target *binary_object_p(zel *azel) {
  // Only ever used when named.
  if (azel->target_defaulted) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  azel->symcount = BINARY_SYMCOUNT;
  struct stat statbuf;
  if (zel_stat(azel, &statbuf) < 0) {
    zel_set_error(zel_error_system_call);
    return nullptr;
  }
  asection *const sec = zel_make_section_with_flags(azel, ".data", BINARY_DATA_FLAGS);
  if (sec == nullptr) return nullptr;
  sec->vma = 0;
  sec->lma = 0;
  sec->size = static_cast<zel_size_type>(statbuf.st_size);
  sec->filepos = 0;
  azel->tdata.any = sec;
  return azel->xvec;
}

bool binary_get_section_contents(zel *azel, asection *, void *location, file_ptr offset,
                                 zel_size_type count) {
  return zel_seek(azel, offset, SEEK_SET) == 0 && zel_bread(location, count, azel) == count;
}

long binary_get_symtab_upper_bound(zel *) { return (BINARY_SYMCOUNT + 1) * sizeof(asymbol *); }

}  // namespace

// The symbol name for `suffix`: "_binary_", the file name with every
// character that is not a letter or digit made '_', then '_' and `suffix`.
char *mangle_name(zel *azel, const char *suffix) {
  const char *const filename = azel->filename != nullptr ? azel->filename : "";
  const std::size_t size =
      sizeof BINARY_NAME_PREFIX + std::strlen(filename) + 1 + std::strlen(suffix);
  char *const buf = static_cast<char *>(zel_alloc(azel, size));
  if (buf == nullptr) return const_cast<char *>("");
  std::snprintf(buf, size, "%s%s_%s", BINARY_NAME_PREFIX, filename, suffix);
  for (char *p = buf; *p != '\0'; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p))) *p = '_';
  return buf;
}

long binary_canonicalize_symtab(zel *azel, asymbol **alocation) {
  asection *const sec = static_cast<asection *>(azel->tdata.any);
  if (sec == nullptr) {
    // Only a recognised file has the section the symbols describe.
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  asymbol *const syms =
      static_cast<asymbol *>(zel_alloc2(azel, BINARY_SYMCOUNT, sizeof(asymbol)));
  if (syms == nullptr) return -1;
  const struct {
    const char *suffix;
    zel_vma value;
    asection *section;
  } table[BINARY_SYMCOUNT] = {
      {"start", 0, sec},
      {"end", sec->size, sec},
      {"size", sec->size, zel_abs_section_ptr},
  };
  for (unsigned int i = 0; i < BINARY_SYMCOUNT; ++i) {
    syms[i].the_zel = azel;
    syms[i].name = mangle_name(azel, table[i].suffix);
    syms[i].value = table[i].value;
    syms[i].flags = SYM_GLOBAL;
    syms[i].section = table[i].section;
    syms[i].udata.p = nullptr;
    alocation[i] = &syms[i];
  }
  alocation[BINARY_SYMCOUNT] = nullptr;
  return BINARY_SYMCOUNT;
}

namespace {

void binary_get_symbol_info(zel *, asymbol *symbol, symbol_info *ret) {
  zel_symbol_info(symbol, ret);
}

bool loadable_with_contents(const asection *s) {
  return (s->flags & (ALLOC | LOAD | CONTENTS)) == (ALLOC | LOAD | CONTENTS) &&
         (s->flags & NEVER_LOAD) == 0 && s->size != 0;
}

bool binary_set_section_contents(zel *azel, asection *sec, const void *data, file_ptr offset,
                                 zel_size_type size) {
  if (size == 0) return true;

  if (!azel->output_has_begun) {
    bool found_low = false;
    zel_vma low = 0;
    for (asection *s = azel->sections; s != nullptr; s = s->next)
      if (loadable_with_contents(s) && (!found_low || s->lma < low)) {
        low = s->lma;
        found_low = true;
      }
    for (asection *s = azel->sections; s != nullptr; s = s->next) {
      s->filepos = static_cast<file_ptr>(s->lma - low);
      if ((s->flags & (ALLOC | CONTENTS)) == (ALLOC | CONTENTS) &&
          (s->flags & NEVER_LOAD) == 0 && s->size != 0 && s->filepos < 0)
        _zel_error_handler("Warning: Writing section `%s' to huge (ie negative) file offset 0x%lx.",
                           s->name, static_cast<unsigned long>(s->filepos));
    }
    azel->output_has_begun = 1;
  }

  if ((sec->flags & (LOAD | ALLOC)) == 0 || (sec->flags & NEVER_LOAD) != 0) return true;
  return _zel_generic_set_section_contents(azel, sec, data, offset, size);
}

int binary_sizeof_headers(zel *, zel_link_info *) { return 0; }

}  // namespace

const zel_target binary_vec = {
    .name = "binary",
    .flavour = zel_target_unknown_flavour,
    .byteorder = ZEL_ENDIAN_UNKNOWN,
    .header_byteorder = ZEL_ENDIAN_UNKNOWN,
    .object_flags = EXEC_P,
    .section_flags = ALLOC | LOAD | READONLY | CODE | DATA | ROM | CONTENTS,
    .symbol_leading_char = 0,
    .ar_pad_char = ' ',
    .ar_max_namelen = 16,
    .match_priority = 255,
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
    ._zel_check_format = {_zel_dummy_target, binary_object_p, _zel_dummy_target,
                          _zel_dummy_target},
    ._zel_set_format = {zel_false, binary_mkobject, zel_false, zel_false},
    ._zel_write_contents = {zel_false, zel_true, zel_false, zel_false},
    ._close_and_cleanup = _zel_generic_close_and_cleanup,
    ._zel_free_cached_info = _zel_free_cached_info,
    ._new_section_hook = _zel_generic_new_section_hook,
    ._zel_get_section_contents = binary_get_section_contents,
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
    ._zel_get_symtab_upper_bound = binary_get_symtab_upper_bound,
    ._zel_canonicalize_symtab = binary_canonicalize_symtab,
    ._zel_make_empty_symbol = _zel_generic_make_empty_symbol,
    ._zel_print_symbol = zel_void,
    ._zel_get_symbol_info = binary_get_symbol_info,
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
    ._zel_set_arch_mach = zel_default_set_arch_mach,
    ._zel_set_section_contents = binary_set_section_contents,
    ._zel_sizeof_headers = binary_sizeof_headers,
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
