// The ELF side of the object-file library: the per-class size records, the
// back-end record of every ELF target, the per-file and per-section ELF
// data, the ELF symbol record, and the builder of ELF target vectors.
//
// Every ELF vector is made with `zel_elf_make_target` from a back-end
// record; members of the record that a back end leaves out keep the generic
// defaults written here.  A hook left null is tested by its callers before
// a call.
#ifndef ELF_ZEL_H
#define ELF_ZEL_H

#include <cstring>

#include "elf/common.h"
#include "elf/external.h"
#include "elf/internal.h"
#include "zel.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

struct elf_link_hash_entry;
struct elf_link_hash_table;
struct elf_reloc_cookie;
struct elf_segment_map;
struct elf_strtab_hash;
struct dwarf2_debug;
struct eh_cie_fde;
struct zel_link_needed_list;
struct elf_find_function_cache;
struct elf_symbol_type;

// ---------------------------------------------------------------------------
// Back-end identities (`object_id` of the per-file data).

enum elf_target_id {
  AARCH64_ELF_DATA = 1,
  ALPHA_ELF_DATA,
  ARM_ELF_DATA,
  AVR_ELF_DATA,
  BFIN_ELF_DATA,
  CRIS_ELF_DATA,
  FRV_ELF_DATA,
  HPPA32_ELF_DATA,
  HPPA64_ELF_DATA,
  I386_ELF_DATA,
  IA64_ELF_DATA,
  LM32_ELF_DATA,
  M32R_ELF_DATA,
  M68HC11_ELF_DATA,
  M68K_ELF_DATA,
  METAG_ELF_DATA,
  MICROBLAZE_ELF_DATA,
  MIPS_ELF_DATA,
  MN10300_ELF_DATA,
  NDS32_ELF_DATA,
  NIOS2_ELF_DATA,
  OR1K_ELF_DATA,
  PPC32_ELF_DATA,
  PPC64_ELF_DATA,
  S390_ELF_DATA,
  SH_ELF_DATA,
  SPARC_ELF_DATA,
  SPU_ELF_DATA,
  TIC6X_ELF_DATA,
  X86_64_ELF_DATA,
  XTENSA_ELF_DATA,
  XGATE_ELF_DATA,
  TILEGX_ELF_DATA,
  TILEPRO_ELF_DATA,
  GENERIC_ELF_DATA
};
static_assert(I386_ELF_DATA == 10 && X86_64_ELF_DATA == 30 && GENERIC_ELF_DATA == 35);

enum dynamic_lib_link_class {
  DYN_NORMAL = 0,
  DYN_AS_NEEDED = 1,
  DYN_DT_NEEDED = 2,
  DYN_NO_ADD_NEEDED = 4,
  DYN_NO_NEEDED = 8
};

enum elf_gnu_symbols {
  elf_gnu_symbol_none = 0,
  elf_gnu_symbol_any = 1,
  elf_gnu_symbol_ifunc = elf_gnu_symbol_any | 2,
  elf_gnu_symbol_unique = elf_gnu_symbol_any | 4,
  elf_gnu_symbol_all = elf_gnu_symbol_ifunc | elf_gnu_symbol_unique
};

enum elf_reloc_type_class {
  reloc_class_normal = 0,
  reloc_class_relative = 1,
  reloc_class_copy = 2,
  reloc_class_ifunc = 3,
  reloc_class_plt = 4
};

// ---------------------------------------------------------------------------
// Per-class size information.

struct elf_size_info {
  unsigned char sizeof_ehdr, sizeof_phdr, sizeof_shdr;
  unsigned char sizeof_rel, sizeof_rela, sizeof_sym, sizeof_dyn, sizeof_note;
  unsigned char sizeof_hash_entry;
  unsigned char int_rels_per_ext_rel;
  unsigned char arch_size, log_file_align;
  unsigned char elfclass, ev_current;

  int (*write_out_phdrs)(zel *azel, const Elf_Internal_Phdr *phdr, unsigned int count);
  bool (*write_shdrs_and_ehdr)(zel *azel);
  bool (*checksum_contents)(zel *azel, void (*process)(const void *data, std::size_t len, void *arg),
                            void *arg);
  void (*write_relocs)(zel *azel, asection *sec, void *data);
  bool (*swap_symbol_in)(zel *azel, const void *psrc, const void *pshn, Elf_Internal_Sym *dst);
  void (*swap_symbol_out)(zel *azel, const Elf_Internal_Sym *src, void *cdst, void *shndx);
  bool (*slurp_reloc_table)(zel *azel, asection *sec, asymbol **symbols, bool dynamic);
  long (*slurp_symbol_table)(zel *azel, asymbol **symptrs, bool dynamic);
  void (*swap_dyn_in)(zel *azel, const void *src, Elf_Internal_Dyn *dst);
  void (*swap_dyn_out)(zel *azel, const Elf_Internal_Dyn *src, void *dst);
  void (*swap_reloc_in)(zel *azel, const zel_byte *src, Elf_Internal_Rela *dst);
  void (*swap_reloc_out)(zel *azel, const Elf_Internal_Rela *src, zel_byte *dst);
  void (*swap_reloca_in)(zel *azel, const zel_byte *src, Elf_Internal_Rela *dst);
  void (*swap_reloca_out)(zel *azel, const Elf_Internal_Rela *src, zel_byte *dst);
};

extern const elf_size_info _zel_elf32_size_info;
extern const elf_size_info _zel_elf64_size_info;

// ---------------------------------------------------------------------------
// Special sections by name.

struct zel_elf_special_section {
  const char *prefix;
  unsigned int prefix_length;
  // 0: the name is exactly the prefix; -1 and -2: the prefix, optionally
  // followed by "." and more (-1 also by anything but a RELA ".rel" match);
  // above 0: the name also ends with that many characters after the prefix.
  int suffix_length;
  unsigned int type;
  zel_vma attr;
};

// ---------------------------------------------------------------------------
// Object attributes.

inline constexpr int OBJ_ATTR_PROC = 0;
inline constexpr int OBJ_ATTR_GNU = 1;
inline constexpr int OBJ_ATTR_FIRST = OBJ_ATTR_PROC;
inline constexpr int OBJ_ATTR_LAST = OBJ_ATTR_GNU;
inline constexpr int OBJ_ATTR_VENDORS = OBJ_ATTR_LAST + 1;
inline constexpr int NUM_KNOWN_OBJ_ATTRIBUTES = 71;

struct obj_attribute {
  int type;
  unsigned int i;
  char *s;
};

struct obj_attribute_list {
  obj_attribute_list *next;
  unsigned int tag;
  obj_attribute attr;
};

// ---------------------------------------------------------------------------
// The back-end record.

// What to do with relocations against discarded sections (`action_discarded`).
inline constexpr unsigned int COMPLAIN = 1;
inline constexpr unsigned int PRETEND = 2;

void elf_generic_info_to_howto(zel *azel, arelent *cache_ptr, Elf_Internal_Rela *dst);
void elf_generic_info_to_howto_rel(zel *azel, arelent *cache_ptr, Elf_Internal_Rela *dst);
bool _zel_elf_make_section_from_shdr(zel *azel, Elf_Internal_Shdr *hdr, const char *name,
                                     int shindex);
const zel_elf_special_section *_zel_elf_get_sec_type_attr(zel *azel, asection *sec);
void _zel_elf_post_process_headers(zel *azel, zel_link_info *link_info);
elf_reloc_type_class _zel_elf_reloc_type_class(const zel_link_info *info, const asection *rel_sec,
                                               const Elf_Internal_Rela *rela);
bool _zel_elf_is_function_type(unsigned int type);
inline bool _zel_elf_common_definition(Elf_Internal_Sym *sym) {
  return sym->st_shndx == SHN_COMMON;
}
unsigned int _zel_elf_common_section_index(asection *sec);
asection *_zel_elf_common_section(asection *sec);
unsigned int _zel_elf_eh_frame_address_size(zel *azel, const asection *sec);
bool _zel_elf_can_make_relative(zel *input_zel, zel_link_info *info, asection *eh_frame_section);
zel_byte _zel_elf_encode_eh_address(zel *azel, zel_link_info *info, asection *osec,
                                    zel_vma offset, asection *loc_sec, zel_vma loc_offset,
                                    zel_vma *encoded);
zel_vma _zel_elf_default_got_elt_size(zel *azel, zel_link_info *info, elf_link_hash_entry *h,
                                      zel *izel, unsigned long symndx);
void _zel_elf_init_index_section(zel *output_zel, zel_link_info *info);
bool _zel_elf_make_section_from_phdr(zel *azel, Elf_Internal_Phdr *hdr, int hdr_index,
                                     const char *type_name);
zel_size_type _zel_elf_maybe_function_sym(const asymbol *sym, asection *sec, zel_vma *code_off);
asection *_zel_elf_get_reloc_section(asection *reloc_sec);

struct elf_backend_data {
  zel_architecture arch = zel_arch_unknown;
  elf_target_id target_id = GENERIC_ELF_DATA;
  unsigned int elf_machine_code = EM_NONE;
  unsigned int elf_osabi = ELFOSABI_NONE;
  // A program may change the page sizes for the rest of the process, also
  // in the constant records.
  mutable zel_vma maxpagesize = 1;
  zel_vma minpagesize = 1;
  mutable zel_vma commonpagesize = 1;
  flagword dynamic_sec_flags = ALLOC | LOAD | CONTENTS | IN_MEMORY | LINKER_CREATED;
  const void *arch_data = nullptr;

  void (*elf_info_to_howto)(zel *, arelent *, Elf_Internal_Rela *) = elf_generic_info_to_howto;
  void (*elf_info_to_howto_rel)(zel *, arelent *,
                                Elf_Internal_Rela *) = elf_generic_info_to_howto_rel;
  bool (*elf_backend_sym_is_global)(zel *, asymbol *) = nullptr;
  bool (*elf_backend_object_p)(zel *) = nullptr;
  void (*elf_backend_symbol_processing)(zel *, asymbol *) = nullptr;
  bool (*elf_backend_symbol_table_processing)(zel *, elf_symbol_type *, unsigned int) = nullptr;
  int (*elf_backend_get_symbol_type)(Elf_Internal_Sym *, int) = nullptr;
  // Default: `_zel_elf_archive_symbol_lookup` of the ELF symbol addition.
  zel_link_hash_entry *(*elf_backend_archive_symbol_lookup)(zel *, zel_link_info *,
                                                           const char *) = nullptr;
  bool (*elf_backend_name_local_section_symbols)(zel *) = nullptr;
  bool (*elf_backend_section_processing)(zel *, Elf_Internal_Shdr *) = nullptr;
  bool (*elf_backend_section_from_shdr)(zel *, Elf_Internal_Shdr *, const char *,
                                        int) = _zel_elf_make_section_from_shdr;
  bool (*elf_backend_section_flags)(flagword *, const Elf_Internal_Shdr *) = nullptr;
  const zel_elf_special_section *(*get_sec_type_attr)(zel *,
                                                      asection *) = _zel_elf_get_sec_type_attr;
  bool (*elf_backend_section_from_phdr)(zel *, Elf_Internal_Phdr *, int,
                                        const char *) = _zel_elf_make_section_from_phdr;
  bool (*elf_backend_fake_sections)(zel *, Elf_Internal_Shdr *, asection *) = nullptr;
  bool (*elf_backend_section_from_zel_section)(zel *, asection *, int *) = nullptr;
  bool (*elf_add_symbol_hook)(zel *, zel_link_info *, Elf_Internal_Sym *, const char **,
                              flagword *, asection **, zel_vma *) = nullptr;
  int (*elf_backend_link_output_symbol_hook)(zel_link_info *, const char *, Elf_Internal_Sym *,
                                             asection *, elf_link_hash_entry *) = nullptr;
  bool (*elf_backend_create_dynamic_sections)(zel *, zel_link_info *) = nullptr;
  // Default: `_zel_elf_link_omit_section_dynsym` of the dynamic sections.
  bool (*elf_backend_omit_section_dynsym)(zel *, zel_link_info *, asection *) = nullptr;
  // Default: `_zel_elf_default_relocs_compatible`.
  bool (*relocs_compatible)(const zel_target *, const zel_target *) = nullptr;
  bool (*check_relocs)(zel *, zel_link_info *, asection *, const Elf_Internal_Rela *) = nullptr;
  bool (*check_directives)(zel *, zel_link_info *) = nullptr;
  // Default: `_zel_elf_notice_as_needed`.
  bool (*notice_as_needed)(zel *, zel_link_info *, int) = nullptr;
  bool (*elf_backend_adjust_dynamic_symbol)(zel_link_info *, elf_link_hash_entry *) = nullptr;
  bool (*elf_backend_always_size_sections)(zel *, zel_link_info *) = nullptr;
  bool (*elf_backend_size_dynamic_sections)(zel *, zel_link_info *) = nullptr;
  void (*elf_backend_init_index_section)(zel *, zel_link_info *) = _zel_elf_init_index_section;
  int (*elf_backend_relocate_section)(zel *, zel_link_info *, zel *, asection *, zel_byte *,
                                      Elf_Internal_Rela *, Elf_Internal_Sym *,
                                      asection **) = nullptr;
  bool (*elf_backend_finish_dynamic_symbol)(zel *, zel_link_info *, elf_link_hash_entry *,
                                            Elf_Internal_Sym *) = nullptr;
  bool (*elf_backend_finish_dynamic_sections)(zel *, zel_link_info *) = nullptr;
  void (*elf_backend_begin_write_processing)(zel *, zel_link_info *) = nullptr;
  void (*elf_backend_final_write_processing)(zel *, bool) = nullptr;
  int (*elf_backend_additional_program_headers)(zel *, zel_link_info *) = nullptr;
  bool (*elf_backend_modify_segment_map)(zel *, zel_link_info *) = nullptr;
  bool (*elf_backend_modify_program_headers)(zel *, zel_link_info *) = nullptr;
  // Defaults of the four garbage-collection hooks: `_zel_elf_gc_keep`,
  // `zel_elf_gc_mark_dynamic_ref_symbol`, `_zel_elf_gc_mark_hook` and
  // `_zel_elf_gc_mark_extra_sections`.
  void (*gc_keep)(zel_link_info *) = nullptr;
  bool (*gc_mark_dynamic_ref)(elf_link_hash_entry *, void *) = nullptr;
  asection *(*gc_mark_hook)(asection *, zel_link_info *, Elf_Internal_Rela *,
                            elf_link_hash_entry *, Elf_Internal_Sym *) = nullptr;
  // Set for a `gc_mark_hook` that is `_zel_elf_gc_mark_hook` but for two
  // relocation types (by the type's low byte) against a global symbol,
  // which keep nothing: the collector's marking then asks no hook.
  bool gc_hook_vtable_types_only = false;
  unsigned int gc_vtinherit_type = 0;
  unsigned int gc_vtentry_type = 0;
  bool (*gc_mark_extra_sections)(zel_link_info *,
                                 asection *(*)(asection *, zel_link_info *, Elf_Internal_Rela *,
                                               elf_link_hash_entry *,
                                               Elf_Internal_Sym *)) = nullptr;
  bool (*gc_sweep_hook)(zel *, zel_link_info *, asection *, const Elf_Internal_Rela *) = nullptr;
  void (*elf_backend_post_process_headers)(zel *, zel_link_info *) = _zel_elf_post_process_headers;
  const char *(*elf_backend_print_symbol_all)(zel *, void *, asymbol *) = nullptr;
  bool (*elf_backend_output_arch_local_syms)(
      zel *, zel_link_info *, void *,
      int (*)(void *, const char *, Elf_Internal_Sym *, asection *,
              elf_link_hash_entry *)) = nullptr;
  bool (*elf_backend_output_arch_syms)(zel *, zel_link_info *, void *,
                                       int (*)(void *, const char *, Elf_Internal_Sym *,
                                               asection *, elf_link_hash_entry *)) = nullptr;
  // Defaults: `_zel_elf_link_hash_copy_indirect` and
  // `_zel_elf_link_hash_hide_symbol` of the link hash table.
  void (*elf_backend_copy_indirect_symbol)(zel_link_info *, elf_link_hash_entry *,
                                           elf_link_hash_entry *) = nullptr;
  void (*elf_backend_hide_symbol)(zel_link_info *, elf_link_hash_entry *, bool) = nullptr;
  bool (*elf_backend_fixup_symbol)(zel_link_info *, elf_link_hash_entry *) = nullptr;
  void (*elf_backend_merge_symbol_attribute)(elf_link_hash_entry *, const Elf_Internal_Sym *,
                                             bool, bool) = nullptr;
  const char *(*elf_backend_get_target_dtag)(zel_vma) = nullptr;
  bool (*elf_backend_ignore_undef_symbol)(elf_link_hash_entry *) = nullptr;
  // Default: `_zel_elf_link_output_relocs` of the final link.
  bool (*elf_backend_emit_relocs)(zel *, asection *, Elf_Internal_Shdr *, Elf_Internal_Rela *,
                                  elf_link_hash_entry **) = nullptr;
  unsigned int (*elf_backend_count_relocs)(zel_link_info *, asection *) = nullptr;
  unsigned int (*elf_backend_count_additional_relocs)(asection *) = nullptr;
  bool (*sort_relocs_p)(asection *) = nullptr;
  bool (*elf_backend_grok_prstatus)(zel *, Elf_Internal_Note *) = nullptr;
  bool (*elf_backend_grok_psinfo)(zel *, Elf_Internal_Note *) = nullptr;
  char *(*elf_backend_write_core_note)(zel *, char *, int *, int, ...) = nullptr;
  flagword (*elf_backend_lookup_section_flags_hook)(char *) = nullptr;
  elf_reloc_type_class (*elf_backend_reloc_type_class)(
      const zel_link_info *, const asection *,
      const Elf_Internal_Rela *) = _zel_elf_reloc_type_class;
  bool (*elf_backend_discard_info)(zel *, elf_reloc_cookie *, zel_link_info *) = nullptr;
  bool (*elf_backend_ignore_discarded_relocs)(asection *) = nullptr;
  // Default: `_zel_elf_default_action_discarded` of the final link.
  unsigned int (*action_discarded)(asection *) = nullptr;
  unsigned int (*elf_backend_eh_frame_address_size)(zel *,
                                                    const asection *) = _zel_elf_eh_frame_address_size;
  bool (*elf_backend_can_make_relative_eh_frame)(zel *, zel_link_info *,
                                                 asection *) = _zel_elf_can_make_relative;
  bool (*elf_backend_can_make_lsda_relative_eh_frame)(zel *, zel_link_info *,
                                                      asection *) = _zel_elf_can_make_relative;
  zel_byte (*elf_backend_encode_eh_address)(zel *, zel_link_info *, asection *, zel_vma,
                                            asection *, zel_vma,
                                            zel_vma *) = _zel_elf_encode_eh_address;
  bool (*elf_backend_write_section)(zel *, zel_link_info *, asection *, zel_byte *) = nullptr;
  // MIPS-only members: none in this system.
  int (*elf_backend_mips_irix_compat)(zel *) = nullptr;
  const reloc_howto_type *(*elf_backend_mips_rtype_to_howto)(unsigned int, bool) = nullptr;
  const void *elf_backend_ecoff_debug_swap = nullptr;
  zel *(*elf_backend_zel_from_remote_memory)(zel *, zel_vma, zel_size_type, zel_vma *,
                                             int (*)(zel_vma, zel_byte *,
                                                     zel_size_type)) = nullptr;
  zel_vma (*plt_sym_val)(zel_vma, const asection *, const arelent *) = nullptr;
  bool (*common_definition)(Elf_Internal_Sym *) = _zel_elf_common_definition;
  unsigned int (*common_section_index)(asection *) = _zel_elf_common_section_index;
  asection *(*common_section)(asection *) = _zel_elf_common_section;
  bool (*merge_symbol)(elf_link_hash_entry *, const Elf_Internal_Sym *, asection **, bool, bool,
                       zel *, const asection *) = nullptr;
  // Default: `_zel_elf_hash_symbol` of the link hash table.
  bool (*elf_hash_symbol)(elf_link_hash_entry *) = nullptr;
  bool (*is_function_type)(unsigned int) = _zel_elf_is_function_type;
  zel_size_type (*maybe_function_sym)(const asymbol *, asection *,
                                      zel_vma *) = _zel_elf_maybe_function_sym;
  asection *(*get_reloc_section)(asection *) = _zel_elf_get_reloc_section;
  bool (*elf_backend_copy_special_section_fields)(const zel *, zel *, const Elf_Internal_Shdr *,
                                                  Elf_Internal_Shdr *) = nullptr;
  zel_error_handler_type link_order_error_handler = _zel_default_error_handler;
  const char *relplt_name = nullptr;
  unsigned int elf_machine_alt1 = 0;
  unsigned int elf_machine_alt2 = 0;
  // The class record; every back end names it.
  const elf_size_info *s = nullptr;
  const zel_elf_special_section *special_sections = nullptr;
  zel_vma got_header_size = 0;
  zel_vma (*got_elt_size)(zel *, zel_link_info *, elf_link_hash_entry *, zel *,
                          unsigned long) = _zel_elf_default_got_elt_size;
  const char *obj_attrs_vendor = nullptr;
  const char *obj_attrs_section = nullptr;
  int (*obj_attrs_arg_type)(int) = nullptr;
  unsigned int obj_attrs_section_type = SHT_GNU_ATTRIBUTES;
  int (*obj_attrs_order)(int) = nullptr;
  bool (*obj_attrs_handle_unknown)(zel *, int) = nullptr;
  zel_byte (*compact_eh_encoding)(zel_link_info *) = nullptr;
  unsigned int (*cant_unwind_opcode)(zel_link_info *) = nullptr;
  unsigned int static_tls_alignment = 1;
  unsigned int stack_align = 16;
  zel_vma elf_strtab_flags = 0;

  unsigned collect : 1 = 0;
  unsigned type_change_ok : 1 = 0;
  unsigned may_use_rel_p : 1 = 0;
  unsigned may_use_rela_p : 1 = 1;
  unsigned default_use_rela_p : 1 = 1;
  unsigned rela_plts_and_copies_p : 1 = 1;
  unsigned rela_normal : 1 = 0;
  unsigned sign_extend_vma : 1 = 0;
  unsigned want_got_plt : 1 = 0;
  unsigned plt_readonly : 1 = 0;
  unsigned want_plt_sym : 1 = 0;
  unsigned plt_not_loaded : 1 = 0;
  unsigned plt_alignment : 4 = 2;
  unsigned can_gc_sections : 1 = 0;
  unsigned can_refcount : 1 = 0;
  unsigned want_got_sym : 1 = 1;
  unsigned want_dynbss : 1 = 1;
  unsigned want_p_paddr_set_to_zero : 1 = 0;
  unsigned default_execstack : 1 = 1;
  unsigned caches_rawsize : 1 = 0;
  unsigned extern_protected_data : 1 = 0;
};

// ---------------------------------------------------------------------------
// Per-section ELF data (`used_by_zel` of an ELF file's sections).

struct zel_elf_section_reloc_data {
  Elf_Internal_Shdr *hdr;  // the REL or RELA section that applies here
  unsigned int count;
  int idx;
  elf_link_hash_entry **hashes;
};

struct zel_elf_section_data {
  Elf_Internal_Shdr this_hdr;
  zel_elf_section_reloc_data rel;
  zel_elf_section_reloc_data rela;
  int this_idx;
  int dynindx;
  asection *linked_to;
  Elf_Internal_Rela *relocs;
  void *local_dynrel;
  asection *sreloc;
  union {
    const char *name;
    asymbol *id;  // the signature symbol on output
  } group;
  asection *sec_group;
  // An output group of a relocatable link whose signature is a global
  // symbol: its index is known only once the globals are written.
  elf_link_hash_entry *group_signature;
  asection *next_in_group;
  eh_cie_fde *fde_list;
  asection *eh_frame_entry;
  void *sec_info;
};

inline zel_elf_section_data *elf_section_data(const asection *sec) {
  return static_cast<zel_elf_section_data *>(sec->used_by_zel);
}
inline unsigned int elf_section_type(const asection *sec) {
  return elf_section_data(sec)->this_hdr.sh_type;
}
inline zel_vma elf_section_flags(const asection *sec) {
  return elf_section_data(sec)->this_hdr.sh_flags;
}
inline const char *elf_group_name(const asection *sec) { return elf_section_data(sec)->group.name; }
inline asection *elf_next_in_group(const asection *sec) {
  return elf_section_data(sec)->next_in_group;
}
inline asection *elf_sec_group(const asection *sec) { return elf_section_data(sec)->sec_group; }
inline asection *elf_linked_to_section(const asection *sec) {
  return elf_section_data(sec)->linked_to;
}

// ---------------------------------------------------------------------------
// The ELF form of a library symbol.

struct elf_symbol_type {
  asymbol symbol;
  Elf_Internal_Sym internal_elf_sym;
  union {
    unsigned int hppa_arg_reloc;
    void *mips_extr;
    void *any;
  } tc_data;
  unsigned short version;
};

// The local-symbol cache of relocation scans.
inline constexpr unsigned int LOCAL_SYM_CACHE_SIZE = 32;
struct sym_cache {
  zel *azel;
  unsigned long indx[LOCAL_SYM_CACHE_SIZE];
  Elf_Internal_Sym sym[LOCAL_SYM_CACHE_SIZE];
};

// ---------------------------------------------------------------------------
// Per-file ELF data.

struct elf_section_list {
  Elf_Internal_Shdr hdr;
  unsigned int ndx;
  elf_section_list *next;
};

struct sdt_note {
  sdt_note *next;
  zel_size_type size;
  zel_byte data[1];
};

struct core_elf_obj_tdata {
  int signal;
  int pid;
  int lwpid;
  char *program;
  char *command;
};

struct output_elf_obj_tdata {
  elf_segment_map *seg_map;
  elf_strtab_hash *strtab_ptr;
  asymbol **section_syms;
  asection *eh_frame_hdr;
  struct {
    bool (*after_write_object_contents)(zel *);
    const char *style;
    asection *sec;
  } build_id;
  zel_size_type program_header_size;
  // The link script asked for the headers' size: it left them room in
  // memory, so they are loaded wherever the sections lie.
  bool headers_sized;
  file_ptr next_file_pos;
  int num_section_syms;
  unsigned int shstrtab_section;
  unsigned int strtab_section;
  unsigned int stack_flags;
  // The error of a layout that failed: its headers are half made, so it is
  // not tried again.
  zel_error_type layout_error;
  bool linker;
  bool flags_init;
};

struct elf_obj_tdata {
  Elf_Internal_Ehdr elf_header;
  Elf_Internal_Shdr **elf_sect_ptr;
  Elf_Internal_Phdr *phdr;
  Elf_Internal_Shdr symtab_hdr;
  Elf_Internal_Shdr shstrtab_hdr;
  Elf_Internal_Shdr strtab_hdr;
  Elf_Internal_Shdr dynsymtab_hdr;
  Elf_Internal_Shdr dynstrtab_hdr;
  Elf_Internal_Shdr dynversym_hdr;
  Elf_Internal_Shdr dynverref_hdr;
  Elf_Internal_Shdr dynverdef_hdr;
  elf_section_list *symtab_shndx_list;
  // Set by the recogniser for a file without extended index tables.
  bool no_symtab_shndx_headers;
  zel_vma gp;
  unsigned int gp_size;
  unsigned int num_elf_sections;
  elf_link_hash_entry **sym_hashes;
  union {
    zel_signed_vma *refcounts;
    zel_vma *offsets;
    void **ents;
  } local_got;
  const char *dt_name;
  const char *dt_audit;
  void *line_info;
  void *dwarf1_find_line_info;
  dwarf2_debug *dwarf2_find_line_info;
  elf_find_function_cache *elf_find_function_cache;
  unsigned int cverdefs;
  unsigned int cverrefs;
  Elf_Internal_Verdef *verdef;
  Elf_Internal_Verneed *verref;
  asection *eh_frame_section;
  void *symbuf;
  obj_attribute known_obj_attributes[OBJ_ATTR_VENDORS][NUM_KNOWN_OBJ_ATTRIBUTES];
  obj_attribute_list *other_obj_attributes[OBJ_ATTR_VENDORS];
  sdt_note *sdt_note_head;
  Elf_Internal_Shdr **group_sect_ptr;
  int num_group;  // 0 before the first group lookup, -1 when the file has none
  unsigned int symtab_section, dynsymtab_section;
  unsigned int dynversym_section, dynverdef_section, dynverref_section;
  elf_target_id object_id;
  dynamic_lib_link_class dyn_lib_class;
  bool bad_symtab;
  // Virtual-table records were made for the file's symbols by its
  // relocation scan; without any, garbage collection has no tables to
  // propagate or smash.
  bool vtable_records;
  elf_gnu_symbols has_gnu_symbols;
  // Room for the records of the sections still to be made from the file's
  // headers, taken in one piece once they are counted; past it each record
  // is allocated alone.
  zel_elf_section_data *section_data_room;
  Elf_Internal_Shdr *reloc_header_room;
  unsigned int section_data_left;
  unsigned int reloc_header_left;
  core_elf_obj_tdata *core;
  output_elf_obj_tdata *o;
};

// Accessors of the per-file data.
inline elf_obj_tdata *elf_tdata(const zel *azel) { return azel->tdata.elf_obj_data; }
inline Elf_Internal_Ehdr *elf_elfheader(const zel *azel) { return &elf_tdata(azel)->elf_header; }
inline Elf_Internal_Shdr **elf_elfsections(const zel *azel) {
  return elf_tdata(azel)->elf_sect_ptr;
}
inline unsigned int elf_numsections(const zel *azel) { return elf_tdata(azel)->num_elf_sections; }
inline Elf_Internal_Phdr *elf_phdrs(const zel *azel) { return elf_tdata(azel)->phdr; }
inline unsigned int elf_onesymtab(const zel *azel) { return elf_tdata(azel)->symtab_section; }
inline unsigned int elf_dynsymtab(const zel *azel) { return elf_tdata(azel)->dynsymtab_section; }
inline unsigned int elf_dynversym(const zel *azel) { return elf_tdata(azel)->dynversym_section; }
inline unsigned int elf_dynverdef(const zel *azel) { return elf_tdata(azel)->dynverdef_section; }
inline unsigned int elf_dynverref(const zel *azel) { return elf_tdata(azel)->dynverref_section; }
inline elf_section_list *elf_symtab_shndx_list(const zel *azel) {
  return elf_tdata(azel)->symtab_shndx_list;
}
inline elf_target_id elf_object_id(const zel *azel) { return elf_tdata(azel)->object_id; }
inline int elf_num_group(const zel *azel) { return elf_tdata(azel)->num_group; }

// The back-end record and size record of a file's vector.
inline const elf_backend_data *xvec_get_elf_backend_data(const zel_target *xvec) {
  return static_cast<const elf_backend_data *>(xvec->backend_data);
}
inline const elf_backend_data *get_elf_backend_data(const zel *azel) {
  return xvec_get_elf_backend_data(azel->xvec);
}
inline bool is_elf(const zel *azel) {
  return azel->xvec->flavour == zel_target_elf_flavour && azel->tdata.elf_obj_data != nullptr;
}

// ---------------------------------------------------------------------------
// Operations (the generic ELF code).

// Per-file data.
bool zel_elf_allocate_object(zel *azel, std::size_t object_size, elf_target_id object_id);
bool zel_elf_make_object(zel *azel);
// Takes room for the records of `sections` sections (their name-table
// entries and ELF data) and `reloc_headers` relocation sections' headers:
// one piece of the record pool for a linker input, else one piece each.
// An array of `count` records of `size` bytes that lasts as long as the
// file, not cleared: from the record pool for a linker input, else from
// the arena; null on exhaustion.
void *_zel_elf_record_array(zel *azel, std::size_t count, std::size_t size);
bool _zel_elf_reserve_section_records(zel *azel, unsigned int sections,
                                      unsigned int reloc_headers);
// A cleared record for a new section of the file, from that room while it
// lasts (only an object's data has the room: an archive's or a core
// file's is of other kinds), else one of its own; null on exhaustion.
zel_elf_section_data *_zel_elf_new_section_data_alone(zel *azel);
inline zel_elf_section_data *_zel_elf_new_section_data(zel *azel) {
  if (azel->format == zel_object) {
    elf_obj_tdata *const tdata = elf_tdata(azel);
    if (tdata != nullptr && tdata->section_data_left != 0) {
      --tdata->section_data_left;
      zel_elf_section_data *const data = tdata->section_data_room++;
      std::memset(data, 0, sizeof *data);
      return data;
    }
  }
  return _zel_elf_new_section_data_alone(azel);
}
bool zel_elf_mkcorefile(zel *azel);
unsigned long zel_elf_hash(const char *namearg);
unsigned long zel_elf_gnu_hash(const char *namearg);
// The same hashes of the name's bytes before the first `stop` (all of them
// when there is none).
unsigned long zel_elf_hash_until(const char *namearg, char stop);
unsigned long zel_elf_gnu_hash_until(const char *namearg, char stop);
// Both, in one pass over the name.
void zel_elf_hashes_until(const char *namearg, char stop, unsigned long *sysv,
                          unsigned long *gnu);
asymbol *_zel_elf_make_empty_symbol(zel *azel);

// Conversions, one instance per class.
void elf_swap_ehdr_in(zel *azel, const Elf32_External_Ehdr *src, Elf_Internal_Ehdr *dst);
void elf_swap_ehdr_in(zel *azel, const Elf64_External_Ehdr *src, Elf_Internal_Ehdr *dst);
void elf_swap_ehdr_out(zel *azel, const Elf_Internal_Ehdr *src, Elf32_External_Ehdr *dst);
void elf_swap_ehdr_out(zel *azel, const Elf_Internal_Ehdr *src, Elf64_External_Ehdr *dst);
void elf_swap_shdr_in(zel *azel, const Elf32_External_Shdr *src, Elf_Internal_Shdr *dst);
void elf_swap_shdr_in(zel *azel, const Elf64_External_Shdr *src, Elf_Internal_Shdr *dst);
void elf_swap_shdr_out(zel *azel, const Elf_Internal_Shdr *src, Elf32_External_Shdr *dst);
void elf_swap_shdr_out(zel *azel, const Elf_Internal_Shdr *src, Elf64_External_Shdr *dst);
void zel_elf32_swap_phdr_in(zel *azel, const Elf32_External_Phdr *src, Elf_Internal_Phdr *dst);
void zel_elf64_swap_phdr_in(zel *azel, const Elf64_External_Phdr *src, Elf_Internal_Phdr *dst);
void zel_elf32_swap_phdr_out(zel *azel, const Elf_Internal_Phdr *src, Elf32_External_Phdr *dst);
void zel_elf64_swap_phdr_out(zel *azel, const Elf_Internal_Phdr *src, Elf64_External_Phdr *dst);
bool zel_elf32_swap_symbol_in(zel *azel, const void *psrc, const void *pshn, Elf_Internal_Sym *dst);
bool zel_elf64_swap_symbol_in(zel *azel, const void *psrc, const void *pshn, Elf_Internal_Sym *dst);
// `count` symbols in a row (and their extended section indices, when the
// file has them) through the file's reader, chosen once for them all: the
// index of the first that cannot be read, or `count`.
std::size_t _zel_elf_swap_symbols_in(zel *azel, const zel_byte *src, const zel_byte *shndx,
                                     Elf_Internal_Sym *dst, std::size_t count);
void zel_elf32_swap_symbol_out(zel *azel, const Elf_Internal_Sym *src, void *cdst, void *shndx);
void zel_elf64_swap_symbol_out(zel *azel, const Elf_Internal_Sym *src, void *cdst, void *shndx);
void zel_elf32_swap_reloc_in(zel *azel, const zel_byte *s, Elf_Internal_Rela *dst);
void zel_elf64_swap_reloc_in(zel *azel, const zel_byte *s, Elf_Internal_Rela *dst);
void zel_elf32_swap_reloc_out(zel *azel, const Elf_Internal_Rela *src, zel_byte *d);
void zel_elf64_swap_reloc_out(zel *azel, const Elf_Internal_Rela *src, zel_byte *d);
void zel_elf32_swap_reloca_in(zel *azel, const zel_byte *s, Elf_Internal_Rela *dst);
void zel_elf64_swap_reloca_in(zel *azel, const zel_byte *s, Elf_Internal_Rela *dst);
void zel_elf32_swap_reloca_out(zel *azel, const Elf_Internal_Rela *src, zel_byte *d);
void zel_elf64_swap_reloca_out(zel *azel, const Elf_Internal_Rela *src, zel_byte *d);
void zel_elf32_swap_dyn_in(zel *azel, const void *p, Elf_Internal_Dyn *dst);
void zel_elf64_swap_dyn_in(zel *azel, const void *p, Elf_Internal_Dyn *dst);
void zel_elf32_swap_dyn_out(zel *azel, const Elf_Internal_Dyn *src, void *p);
void zel_elf64_swap_dyn_out(zel *azel, const Elf_Internal_Dyn *src, void *p);
bool zel_elf32_write_shdrs_and_ehdr(zel *azel);
bool zel_elf64_write_shdrs_and_ehdr(zel *azel);
int zel_elf32_write_out_phdrs(zel *azel, const Elf_Internal_Phdr *phdr, unsigned int count);
int zel_elf64_write_out_phdrs(zel *azel, const Elf_Internal_Phdr *phdr, unsigned int count);
bool zel_elf32_checksum_contents(zel *azel,
                                 void (*process)(const void *, std::size_t, void *), void *arg);
bool zel_elf64_checksum_contents(zel *azel,
                                 void (*process)(const void *, std::size_t, void *), void *arg);
Elf_Internal_Sym *zel_sym_from_r_symndx(sym_cache *cache, zel *azel, unsigned long r_symndx);

// Recognition.
const zel_target *zel_elf32_object_p(zel *azel);
const zel_target *zel_elf64_object_p(zel *azel);

// Sections from headers, groups and special sections.
bool zel_section_from_shdr(zel *azel, unsigned int shindex);
const char *zel_elf_string_from_elf_section(zel *azel, unsigned int shindex,
                                            unsigned int strindex);
// The section made from header `sec_index`, or null.  Inline: every symbol
// and relocation against a local symbol asks it.
inline asection *zel_section_from_elf_index(zel *azel, unsigned int sec_index) {
  if (sec_index >= elf_numsections(azel)) return nullptr;
  return elf_elfsections(azel)[sec_index]->zel_section;
}
Elf_Internal_Shdr *_zel_elf_single_rel_hdr(asection *sec);
int zel_elf_get_default_section_type(flagword flags);
char *convert_zdebug_to_debug(zel *azel, const char *name);
char *convert_debug_to_zdebug(zel *azel, const char *name);
// Links each SHF_LINK_ORDER section to its section and each group's
// members to the group; `link_orders` false: no header of the file has
// SHF_LINK_ORDER.
bool _zel_elf_setup_sections(zel *azel, bool link_orders);
bool zel_elf_is_group_section(zel *azel, const asection *sec);
const zel_elf_special_section *_zel_elf_get_special_section(
    const char *name, const zel_elf_special_section *special_sections, unsigned int rela);
bool _zel_elf_new_section_hook(zel *azel, asection *sec);

// Small generic operations of the vectors.
bool _zel_elf_set_arch_mach(zel *azel, zel_architecture arch, unsigned long machine);
bool elf32_generic_link_add_symbols(zel *azel, zel_link_info *info);
bool elf64_generic_link_add_symbols(zel *azel, zel_link_info *info);
// The relocation-check pass and the INPUT_SECTION_FLAGS test of ELF links.
bool _zel_elf_link_check_relocs(zel *azel, zel_link_info *info);
bool zel_elf_lookup_section_flags(zel_link_info *info, flag_info *flaginfo, asection *sec);
// Filled by the ELF symbol addition when it is built; until then adding
// ELF symbols is refused.
extern bool (*_zel_elf_link_add_symbols_hook)(zel *azel, zel_link_info *info);

// ---------------------------------------------------------------------------
// Building an ELF target vector.

// What a back end chooses beyond its record; the slots left out take the
// generic ELF or machine-independent routine.
struct zel_elf_target_spec {
  const char *name;
  zel_endian byteorder;
  const elf_backend_data *backend;
  const zel_target *alternative_target = nullptr;
  bool (*mkobject)(zel *) = zel_elf_make_object;
  const reloc_howto_type *(*reloc_type_lookup)(zel *, zel_reloc_code_real_type) = nullptr;
  const reloc_howto_type *(*reloc_name_lookup)(zel *, const char *) = nullptr;
  zel_link_hash_table *(*link_hash_table_create)(zel *) = nullptr;
  bool (*link_add_symbols)(zel *, zel_link_info *) = nullptr;
  void (*copy_link_hash_symbol_type)(zel *, zel_link_hash_entry *, zel_link_hash_entry *) = nullptr;
  bool (*final_link)(zel *, zel_link_info *) = nullptr;
  long (*get_synthetic_symtab)(zel *, long, asymbol **, long, asymbol **, asymbol **) = nullptr;
  bool (*is_local_label_name)(zel *, const char *) = nullptr;
  bool (*merge_private_zel_data)(zel *, zel *) = nullptr;
  bool (*set_private_flags)(zel *, flagword) = nullptr;
  bool (*print_private_zel_data)(zel *, void *) = nullptr;
  bool (*close_and_cleanup)(zel *) = nullptr;
};

inline constexpr flagword ZEL_ELF_OBJECT_FLAGS =
    HAS_RELOC | EXEC_P | HAS_LINENO | HAS_DEBUG | HAS_SYMS | HAS_LOCALS | DYNAMIC | WP_TEXT |
    D_PAGED | ZEL_COMPRESS | ZEL_DECOMPRESS | ZEL_COMPRESS_GABI | ZEL_CONVERT_ELF_COMMON |
    ZEL_USE_ELF_STT_COMMON;
inline constexpr flagword ZEL_ELF_SECTION_FLAGS = ALLOC | LOAD | RELOC | READONLY | CODE | DATA |
                                                  CONTENTS | DEBUGGING | EXCLUDE | SORT_ENTRIES |
                                                  SMALL_DATA | MERGE | STRINGS | GROUP;
inline constexpr char ZEL_ELF_AR_PAD_CHAR = '/';
inline constexpr unsigned char ZEL_ELF_AR_MAX_NAMELEN = 15;

// Match priorities: generic vectors 2, a back end with an OS ABI 0, else 1.
constexpr unsigned char zel_elf_match_priority(const elf_backend_data &backend) {
  return backend.elf_machine_code == EM_NONE ? 2 : backend.elf_osabi != ELFOSABI_NONE ? 0 : 1;
}

// The generic ELF routines of the vector slots.  Their sources: symbols,
// relocations, versions, core files and private-data print in the readers;
// writing, layout and the private-data copies in the writer.
long _zel_elf_get_symtab_upper_bound(zel *azel);
long _zel_elf_canonicalize_symtab(zel *azel, asymbol **allocation);
void zel_elf_print_symbol(zel *azel, void *filep, asymbol *symbol, zel_print_symbol_type how);
void _zel_elf_get_symbol_info(zel *azel, asymbol *symbol, symbol_info *ret);
const char *_zel_elf_get_symbol_version_string(zel *azel, asymbol *symbol, bool *hidden);
bool _zel_elf_is_local_label_name(zel *azel, const char *name);
alent *_zel_elf_get_lineno(zel *azel, asymbol *symbol);
bool _zel_elf_find_nearest_line(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                                const char **filename_ptr, const char **functionname_ptr,
                                unsigned int *line_ptr, unsigned int *discriminator_ptr);
bool _zel_elf_find_line(zel *azel, asymbol **symbols, asymbol *symbol, const char **filename_ptr,
                        unsigned int *line_ptr);
bool _zel_elf_find_inliner_info(zel *azel, const char **filename_ptr,
                                const char **functionname_ptr, unsigned int *line_ptr);
long _zel_elf_get_reloc_upper_bound(zel *azel, asection *asect);
long _zel_elf_canonicalize_reloc(zel *azel, asection *section, arelent **relptr,
                                 asymbol **symbols);
long _zel_elf_get_dynamic_symtab_upper_bound(zel *azel);
long _zel_elf_canonicalize_dynamic_symtab(zel *azel, asymbol **allocation);
long _zel_elf_get_synthetic_symtab(zel *azel, long symcount, asymbol **syms, long dynsymcount,
                                   asymbol **dynsyms, asymbol **ret);
long _zel_elf_get_dynamic_reloc_upper_bound(zel *azel);
long _zel_elf_canonicalize_dynamic_reloc(zel *azel, arelent **storage, asymbol **syms);
bool _zel_elf_copy_private_zel_data(zel *izel, zel *ozel);
bool _zel_elf_print_private_zel_data(zel *azel, void *farg);
const zel_target *zel_elf32_core_file_p(zel *azel);
const zel_target *zel_elf64_core_file_p(zel *azel);
char *zel_elf32_core_file_failing_command(zel *azel);
char *zel_elf64_core_file_failing_command(zel *azel);
int zel_elf32_core_file_failing_signal(zel *azel);
int zel_elf64_core_file_failing_signal(zel *azel);
int zel_elf32_core_file_pid(zel *azel);
int zel_elf64_core_file_pid(zel *azel);
bool zel_elf32_core_file_matches_executable_p(zel *core_zel, zel *exec_zel);
bool zel_elf64_core_file_matches_executable_p(zel *core_zel, zel *exec_zel);
bool _zel_elf_write_object_contents(zel *azel);
bool _zel_elf_write_corefile_contents(zel *azel);
bool _zel_elf_set_section_contents(zel *azel, asection *section, const void *location,
                                   file_ptr offset, zel_size_type count);
int _zel_elf_sizeof_headers(zel *azel, zel_link_info *info);
bool _zel_elf_init_private_section_data(zel *izel, asection *isec, zel *ozel, asection *osec,
                                        zel_link_info *link_info);
bool _zel_elf_copy_private_section_data(zel *izel, asection *isec, zel *ozel, asection *osec);
bool _zel_elf_copy_private_symbol_data(zel *izel, asymbol *isymarg, zel *ozel, asymbol *osymarg);
bool _zel_elf_copy_private_header_data(zel *izel, zel *ozel);
bool _zel_elf_close_and_cleanup(zel *azel);

// Synthetic symbols of the x86 back ends: one per PLT relocation whose
// address `get_plt_sym_val` gives.  The count, 0 when none apply, -1 on
// failure; `*ret` is an array the caller frees.  `get_plt_sym_val` returns
// the address of each PLT relocation's slot, all ones for none, in an array
// the caller frees.
typedef zel_vma *(*elf_plt_sym_val_type)(zel *azel, asymbol **dynsyms, asection *plt,
                                         asection *relplt);
long _zel_elf_ifunc_get_synthetic_symtab(zel *azel, long symcount, asymbol **syms,
                                         long dynsymcount, asymbol **dynsyms, asymbol **ret,
                                         asection *plt, elf_plt_sym_val_type get_plt_sym_val);

// The quick refusal of every ELF vector: what its object check rejects on
// the header's first bytes alone (magic, version, class, byte order,
// machine).
inline bool zel_elf_refuses_start(const zel_target *target, zel_format format,
                                  const zel_byte *start, zel_size_type length) {
  if (format != zel_object) return false;
  const auto *const ebd = static_cast<const elf_backend_data *>(target->backend_data);
  const bool class64 = ebd->s->arch_size == 64;
  const zel_size_type header_size = class64 ? sizeof(Elf64_External_Ehdr)
                                            : sizeof(Elf32_External_Ehdr);
  if (length < header_size) return true;
  if (start[EI_MAG0] != ELFMAG0 || start[EI_MAG1] != ELFMAG1 || start[EI_MAG2] != ELFMAG2 ||
      start[EI_MAG3] != ELFMAG3 || start[EI_VERSION] != EV_CURRENT ||
      start[EI_CLASS] != (class64 ? ELFCLASS64 : ELFCLASS32))
    return true;
  const bool big = start[EI_DATA] == ELFDATA2MSB;
  if (!big && start[EI_DATA] != ELFDATA2LSB) return true;
  if (target->header_byteorder != (big ? ZEL_ENDIAN_BIG : ZEL_ENDIAN_LITTLE)) return true;
  if (ebd->elf_machine_code == EM_NONE) return false;
  // e_machine follows e_ident and e_type in both classes.
  constexpr std::size_t machine_at = EI_NIDENT + 2;
  const unsigned int machine = big ? (start[machine_at] << 8) | start[machine_at + 1]
                                   : (start[machine_at + 1] << 8) | start[machine_at];
  return machine != ebd->elf_machine_code &&
         (ebd->elf_machine_alt1 == 0 || machine != ebd->elf_machine_alt1) &&
         (ebd->elf_machine_alt2 == 0 || machine != ebd->elf_machine_alt2);
}

// The section services of an ELF link that every ELF vector names (their
// records are in elf-zel-sections.h and zel-sections.h).
bool zel_elf_gc_sections(zel *output_zel, zel_link_info *info);
bool _zel_elf_merge_sections(zel *output_zel, zel_link_info *info);
bool _zel_elf_section_already_linked(zel *azel, asection *sec, zel_link_info *info);
bool zel_generic_define_common_symbol(zel *output_zel, zel_link_info *info,
                                      zel_link_hash_entry *h);

constexpr zel_target zel_elf_make_target(const zel_elf_target_spec &spec) {
  const elf_backend_data &backend = *spec.backend;
  const bool big = spec.byteorder == ZEL_ENDIAN_BIG;
  const bool class64 = backend.s == &_zel_elf64_size_info;
  return zel_target{
      .name = spec.name,
      .flavour = zel_target_elf_flavour,
      .byteorder = spec.byteorder,
      .header_byteorder = spec.byteorder,
      .object_flags = ZEL_ELF_OBJECT_FLAGS,
      .section_flags = ZEL_ELF_SECTION_FLAGS,
      .symbol_leading_char = 0,
      .ar_pad_char = ZEL_ELF_AR_PAD_CHAR,
      .ar_max_namelen = ZEL_ELF_AR_MAX_NAMELEN,
      .match_priority = zel_elf_match_priority(backend),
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
      ._zel_check_format = {_zel_dummy_target, class64 ? zel_elf64_object_p : zel_elf32_object_p,
                            zel_generic_archive_p,
                            class64 ? zel_elf64_core_file_p : zel_elf32_core_file_p},
      ._zel_set_format = {zel_false, spec.mkobject, _zel_generic_mkarchive, zel_elf_mkcorefile},
      ._zel_write_contents = {zel_false, _zel_elf_write_object_contents,
                              _zel_write_archive_contents, _zel_elf_write_corefile_contents},
      ._close_and_cleanup =
          spec.close_and_cleanup != nullptr ? spec.close_and_cleanup : _zel_elf_close_and_cleanup,
      ._zel_free_cached_info = _zel_free_cached_info,
      ._new_section_hook = _zel_elf_new_section_hook,
      ._zel_get_section_contents = _zel_generic_get_section_contents,
      ._zel_get_section_contents_in_window = _zel_generic_get_section_contents_in_window,
      ._zel_copy_private_zel_data = _zel_elf_copy_private_zel_data,
      ._zel_merge_private_zel_data =
          spec.merge_private_zel_data != nullptr ? spec.merge_private_zel_data : zel_true<zel *, zel *>,
      ._zel_init_private_section_data = _zel_elf_init_private_section_data,
      ._zel_copy_private_section_data = _zel_elf_copy_private_section_data,
      ._zel_copy_private_symbol_data = _zel_elf_copy_private_symbol_data,
      ._zel_copy_private_header_data = _zel_elf_copy_private_header_data,
      ._zel_set_private_flags =
          spec.set_private_flags != nullptr ? spec.set_private_flags : zel_true<zel *, flagword>,
      ._zel_print_private_zel_data =
          spec.print_private_zel_data != nullptr ? spec.print_private_zel_data
                                                 : _zel_elf_print_private_zel_data,
      ._core_file_failing_command =
          class64 ? zel_elf64_core_file_failing_command : zel_elf32_core_file_failing_command,
      ._core_file_failing_signal =
          class64 ? zel_elf64_core_file_failing_signal : zel_elf32_core_file_failing_signal,
      ._core_file_matches_executable_p = class64 ? zel_elf64_core_file_matches_executable_p
                                                 : zel_elf32_core_file_matches_executable_p,
      ._core_file_pid = class64 ? zel_elf64_core_file_pid : zel_elf32_core_file_pid,
      ._zel_slurp_armap = zel_slurp_armap,
      ._zel_slurp_extended_name_table = _zel_slurp_extended_name_table,
      ._zel_construct_extended_name_table = _zel_archive_coff_construct_extended_name_table,
      ._zel_truncate_arname = zel_dont_truncate_arname,
      .write_armap = coff_write_armap,
      ._zel_read_ar_hdr_fn = _zel_generic_read_ar_hdr,
      ._zel_write_ar_hdr_fn = _zel_generic_write_ar_hdr,
      .openr_next_archived_file = zel_generic_openr_next_archived_file,
      ._zel_get_elt_at_index = _zel_generic_get_elt_at_index,
      ._zel_stat_arch_elt = zel_generic_stat_arch_elt,
      ._zel_update_armap_timestamp = zel_true,
      ._zel_get_symtab_upper_bound = _zel_elf_get_symtab_upper_bound,
      ._zel_canonicalize_symtab = _zel_elf_canonicalize_symtab,
      ._zel_make_empty_symbol = _zel_elf_make_empty_symbol,
      ._zel_print_symbol = zel_elf_print_symbol,
      ._zel_get_symbol_info = _zel_elf_get_symbol_info,
      ._zel_get_symbol_version_string = _zel_elf_get_symbol_version_string,
      ._zel_is_local_label_name = spec.is_local_label_name != nullptr
                                      ? spec.is_local_label_name
                                      : _zel_elf_is_local_label_name,
      ._zel_is_target_special_symbol = zel_false,
      ._get_lineno = _zel_elf_get_lineno,
      ._zel_find_nearest_line = _zel_elf_find_nearest_line,
      ._zel_find_line = _zel_elf_find_line,
      ._zel_find_inliner_info = _zel_elf_find_inliner_info,
      ._zel_make_debug_symbol = zel_nullvoidptr,
      ._read_minisymbols = _zel_generic_read_minisymbols,
      ._minisymbol_to_symbol = _zel_generic_minisymbol_to_symbol,
      ._get_reloc_upper_bound = _zel_elf_get_reloc_upper_bound,
      ._zel_canonicalize_reloc = _zel_elf_canonicalize_reloc,
      .reloc_type_lookup =
          spec.reloc_type_lookup != nullptr ? spec.reloc_type_lookup
                                          : zel_nullvoidptr<const reloc_howto_type *, zel *,
                                                            zel_reloc_code_real_type>,
      .reloc_name_lookup =
          spec.reloc_name_lookup != nullptr ? spec.reloc_name_lookup
                                          : zel_nullvoidptr<const reloc_howto_type *, zel *,
                                                            const char *>,
      ._zel_set_arch_mach = _zel_elf_set_arch_mach,
      ._zel_set_section_contents = _zel_elf_set_section_contents,
      ._zel_sizeof_headers = _zel_elf_sizeof_headers,
      ._zel_get_relocated_section_contents = zel_generic_get_relocated_section_contents,
      ._zel_relax_section = zel_generic_relax_section,
      ._zel_link_hash_table_create = spec.link_hash_table_create != nullptr
                                         ? spec.link_hash_table_create
                                         : _zel_generic_link_hash_table_create,
      ._zel_link_add_symbols = spec.link_add_symbols != nullptr
                                   ? spec.link_add_symbols
                                   : (class64 ? elf64_generic_link_add_symbols
                                              : elf32_generic_link_add_symbols),
      ._zel_link_just_syms = _zel_generic_link_just_syms,
      ._zel_copy_link_hash_symbol_type = spec.copy_link_hash_symbol_type != nullptr
                                             ? spec.copy_link_hash_symbol_type
                                             : _zel_generic_copy_link_hash_symbol_type,
      ._zel_final_link = spec.final_link != nullptr ? spec.final_link : _zel_generic_final_link,
      ._zel_link_split_section = _zel_generic_link_split_section,
      ._zel_link_check_relocs = _zel_elf_link_check_relocs,
      ._zel_gc_sections = zel_elf_gc_sections,
      ._zel_lookup_section_flags = zel_elf_lookup_section_flags,
      ._zel_merge_sections = _zel_elf_merge_sections,
      ._zel_is_group_section = zel_elf_is_group_section,
      ._zel_discard_group = zel_generic_discard_group,
      ._section_already_linked = _zel_elf_section_already_linked,
      ._zel_define_common_symbol = zel_generic_define_common_symbol,
      ._zel_get_dynamic_symtab_upper_bound = _zel_elf_get_dynamic_symtab_upper_bound,
      ._zel_canonicalize_dynamic_symtab = _zel_elf_canonicalize_dynamic_symtab,
      ._zel_get_synthetic_symtab = spec.get_synthetic_symtab != nullptr
                                       ? spec.get_synthetic_symtab
                                       : _zel_elf_get_synthetic_symtab,
      ._zel_get_dynamic_reloc_upper_bound = _zel_elf_get_dynamic_reloc_upper_bound,
      ._zel_canonicalize_dynamic_reloc = _zel_elf_canonicalize_dynamic_reloc,
      .alternative_target = spec.alternative_target,
      .backend_data = spec.backend,
      ._zel_refuses_start = zel_elf_refuses_start,
  };
}

// The four generic vectors, in configured-list order.
extern const zel_target elf64_le_vec;
extern const zel_target elf64_be_vec;
extern const zel_target elf32_le_vec;
extern const zel_target elf32_be_vec;

#endif
