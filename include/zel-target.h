// Target vectors: one record per object-file format variant, with its byte
// orders, capabilities and the table of operations through which the
// format-independent library reads, writes and links its files.  Every vector
// is a `const zel_target` written with designated initialisers in slot order.
#ifndef ZEL_TARGET_H
#define ZEL_TARGET_H

#include <sys/stat.h>

#include "zel-base.h"
#include "zel-error.h"

struct zel_target {
  const char *name;
  zel_flavour flavour;
  zel_endian byteorder;
  zel_endian header_byteorder;
  flagword object_flags;   // file flags that files of this vector may carry
  flagword section_flags;  // section flags the format can represent
  char symbol_leading_char;
  char ar_pad_char;
  unsigned char ar_max_namelen;
  unsigned char match_priority;  // lower is better

  // Data byte order.
  zel_uint64_t (*zel_getx64)(const void *);
  zel_int64_t (*zel_getx_signed_64)(const void *);
  void (*zel_putx64)(zel_uint64_t, void *);
  zel_vma (*zel_getx32)(const void *);
  zel_signed_vma (*zel_getx_signed_32)(const void *);
  void (*zel_putx32)(zel_vma, void *);
  zel_vma (*zel_getx16)(const void *);
  zel_signed_vma (*zel_getx_signed_16)(const void *);
  void (*zel_putx16)(zel_vma, void *);
  // Header byte order.
  zel_uint64_t (*zel_h_getx64)(const void *);
  zel_int64_t (*zel_h_getx_signed_64)(const void *);
  void (*zel_h_putx64)(zel_uint64_t, void *);
  zel_vma (*zel_h_getx32)(const void *);
  zel_signed_vma (*zel_h_getx_signed_32)(const void *);
  void (*zel_h_putx32)(zel_vma, void *);
  zel_vma (*zel_h_getx16)(const void *);
  zel_signed_vma (*zel_h_getx_signed_16)(const void *);
  void (*zel_h_putx16)(zel_vma, void *);

  // Indexed by `zel_format`.
  const zel_target *(*_zel_check_format[ZEL_FORMAT_COUNT])(zel *);
  bool (*_zel_set_format[ZEL_FORMAT_COUNT])(zel *);
  bool (*_zel_write_contents[ZEL_FORMAT_COUNT])(zel *);

  // Generic.
  bool (*_close_and_cleanup)(zel *);
  bool (*_zel_free_cached_info)(zel *);
  bool (*_new_section_hook)(zel *, asection *);
  bool (*_zel_get_section_contents)(zel *, asection *, void *, file_ptr, zel_size_type);
  bool (*_zel_get_section_contents_in_window)(zel *, asection *, zel_window *, file_ptr,
                                              zel_size_type);

  // Copying private data.
  bool (*_zel_copy_private_zel_data)(zel *, zel *);
  bool (*_zel_merge_private_zel_data)(zel *, zel *);
  bool (*_zel_init_private_section_data)(zel *, asection *, zel *, asection *, zel_link_info *);
  bool (*_zel_copy_private_section_data)(zel *, asection *, zel *, asection *);
  bool (*_zel_copy_private_symbol_data)(zel *, asymbol *, zel *, asymbol *);
  bool (*_zel_copy_private_header_data)(zel *, zel *);
  bool (*_zel_set_private_flags)(zel *, flagword);
  bool (*_zel_print_private_zel_data)(zel *, void *);

  // Core files.
  char *(*_core_file_failing_command)(zel *);
  int (*_core_file_failing_signal)(zel *);
  bool (*_core_file_matches_executable_p)(zel *, zel *);
  int (*_core_file_pid)(zel *);

  // Archives.
  bool (*_zel_slurp_armap)(zel *);
  bool (*_zel_slurp_extended_name_table)(zel *);
  bool (*_zel_construct_extended_name_table)(zel *, char **, zel_size_type *, const char **);
  void (*_zel_truncate_arname)(zel *, const char *, char *);
  bool (*write_armap)(zel *, unsigned int, orl *, unsigned int, int);
  void *(*_zel_read_ar_hdr_fn)(zel *);
  bool (*_zel_write_ar_hdr_fn)(zel *, zel *);
  zel *(*openr_next_archived_file)(zel *, zel *);
  zel *(*_zel_get_elt_at_index)(zel *, symindex);
  int (*_zel_stat_arch_elt)(zel *, struct stat *);
  bool (*_zel_update_armap_timestamp)(zel *);

  // Symbols.
  long (*_zel_get_symtab_upper_bound)(zel *);
  long (*_zel_canonicalize_symtab)(zel *, asymbol **);
  asymbol *(*_zel_make_empty_symbol)(zel *);
  void (*_zel_print_symbol)(zel *, void *, asymbol *, zel_print_symbol_type);
  void (*_zel_get_symbol_info)(zel *, asymbol *, symbol_info *);
  const char *(*_zel_get_symbol_version_string)(zel *, asymbol *, bool *);
  bool (*_zel_is_local_label_name)(zel *, const char *);
  bool (*_zel_is_target_special_symbol)(zel *, asymbol *);
  alent *(*_get_lineno)(zel *, asymbol *);
  bool (*_zel_find_nearest_line)(zel *, asymbol **, asection *, zel_vma, const char **,
                                 const char **, unsigned int *, unsigned int *);
  bool (*_zel_find_line)(zel *, asymbol **, asymbol *, const char **, unsigned int *);
  bool (*_zel_find_inliner_info)(zel *, const char **, const char **, unsigned int *);
  asymbol *(*_zel_make_debug_symbol)(zel *, void *, unsigned long);
  long (*_read_minisymbols)(zel *, bool, void **, unsigned int *);
  asymbol *(*_minisymbol_to_symbol)(zel *, bool, const void *, asymbol *);

  // Relocations.
  long (*_get_reloc_upper_bound)(zel *, asection *);
  long (*_zel_canonicalize_reloc)(zel *, asection *, arelent **, asymbol **);
  const reloc_howto_type *(*reloc_type_lookup)(zel *, zel_reloc_code_real_type);
  const reloc_howto_type *(*reloc_name_lookup)(zel *, const char *);

  // Writing.
  bool (*_zel_set_arch_mach)(zel *, zel_architecture, unsigned long);
  bool (*_zel_set_section_contents)(zel *, asection *, const void *, file_ptr, zel_size_type);

  // Linking.
  int (*_zel_sizeof_headers)(zel *, zel_link_info *);
  zel_byte *(*_zel_get_relocated_section_contents)(zel *, zel_link_info *, zel_link_order *,
                                                   zel_byte *, bool, asymbol **);
  bool (*_zel_relax_section)(zel *, asection *, zel_link_info *, bool *);
  zel_link_hash_table *(*_zel_link_hash_table_create)(zel *);
  bool (*_zel_link_add_symbols)(zel *, zel_link_info *);
  void (*_zel_link_just_syms)(asection *, zel_link_info *);
  void (*_zel_copy_link_hash_symbol_type)(zel *, zel_link_hash_entry *, zel_link_hash_entry *);
  bool (*_zel_final_link)(zel *, zel_link_info *);
  bool (*_zel_link_split_section)(zel *, asection *);
  bool (*_zel_link_check_relocs)(zel *, zel_link_info *);
  bool (*_zel_gc_sections)(zel *, zel_link_info *);
  bool (*_zel_lookup_section_flags)(zel_link_info *, flag_info *, asection *);
  bool (*_zel_merge_sections)(zel *, zel_link_info *);
  bool (*_zel_is_group_section)(zel *, const asection *);
  bool (*_zel_discard_group)(zel *, asection *);
  bool (*_section_already_linked)(zel *, asection *, zel_link_info *);
  bool (*_zel_define_common_symbol)(zel *, zel_link_info *, zel_link_hash_entry *);

  // Dynamic symbols and relocations.
  long (*_zel_get_dynamic_symtab_upper_bound)(zel *);
  long (*_zel_canonicalize_dynamic_symtab)(zel *, asymbol **);
  long (*_zel_get_synthetic_symtab)(zel *, long, asymbol **, long, asymbol **, asymbol **);
  long (*_zel_get_dynamic_reloc_upper_bound)(zel *);
  long (*_zel_canonicalize_dynamic_reloc)(zel *, arelent **, asymbol **);

  const zel_target *alternative_target;  // the same format in the other byte order
  const void *backend_data;

  // Optional: true when the file's first `length` bytes (as many as there
  // are, up to ZEL_START_BYTES) already show that this vector's check of
  // `format` fails, so that recognition passes over the vector without
  // resetting or allocating anything.  Never true where the check succeeds.
  bool (*_zel_refuses_start)(const zel_target *target, zel_format format, const zel_byte *start,
                             zel_size_type length);
};

// The bytes that recognition reads once for the vectors' `_zel_refuses_start`.
inline constexpr zel_size_type ZEL_START_BYTES = 64;

// Generic slot routines for operations a format does not support.  They are
// templates so that one name fills a slot of any signature.
template <typename... Args>
bool zel_false(Args...) {
  zel_set_error(zel_error_invalid_operation);
  return false;
}
template <typename... Args>
bool zel_true(Args...) {
  return true;
}
template <typename Result, typename... Args>
Result zel_nullvoidptr(Args...) {
  zel_set_error(zel_error_invalid_operation);
  return nullptr;
}
template <typename... Args>
int zel_0(Args...) {
  return 0;
}
template <typename... Args>
long zel_0l(Args...) {
  return 0;
}
template <typename Result, typename... Args>
Result _zel_n1(Args...) {
  zel_set_error(zel_error_invalid_operation);
  return -1;
}
template <typename... Args>
void zel_void(Args...) {}

long _zel_norelocs_get_reloc_upper_bound(zel *azel, asection *sec);
long _zel_norelocs_canonicalize_reloc(zel *azel, asection *sec, arelent **relptr,
                                      asymbol **symbols);
bool _zel_nocore_core_file_matches_executable_p(zel *core_zel, zel *exec_zel);
char *_zel_nocore_core_file_failing_command(zel *azel);
int _zel_nocore_core_file_failing_signal(zel *azel);
int _zel_nocore_core_file_pid(zel *azel);
// The recogniser of a format that a vector does not support.
const zel_target *_zel_dummy_target(zel *azel);

// Selection of vectors.
const zel_target *zel_find_target(const char *target_name, zel *azel);
const zel_target *find_target(const char *name);
bool zel_set_default_target(const char *name);
const char **zel_target_list();
const zel_target *zel_search_for_target(int (*search_func)(const zel_target *, void *),
                                        void *data);

// The configured vectors, null-terminated, and the list in use.
extern const zel_target *const _zel_target_vector[];
extern const std::size_t _zel_target_vector_entries;
extern const zel_target *const *zel_target_vector;
extern const zel_target *zel_default_vector[];
extern const zel_target *const *zel_associated_vector;

// Vectors of the formats built so far.
extern const zel_target binary_vec;

#endif
