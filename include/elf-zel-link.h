// The ELF linker's records: the ELF link hash table and its entries, the
// locally defined symbols that a link exports dynamically, and the entry
// operations that the back ends may replace through their records.
#ifndef ELF_ZEL_LINK_H
#define ELF_ZEL_LINK_H

#include <cstdint>
#include <vector>

#include "elf-zel.h"

struct elf_strtab_hash;
struct zel_elf_version_tree;

// Relocations of one input section against one symbol that may have to be
// copied into the output as dynamic relocations.
struct elf_dyn_relocs {
  elf_dyn_relocs *next;
  asection *sec;
  zel_size_type count;
  zel_size_type pc_count;  // the PC-relative ones, size relocations included
};

// A GOT or PLT slot: a reference count while relocations are scanned, an
// offset once the sections are sized; all ones as an offset means none.
union gotplt_union {
  zel_signed_vma refcount;
  zel_vma offset;
  struct got_entry *glist;
  struct plt_entry *plist;
};

// The virtual-table record of section collection.
struct elf_link_virtual_table_entry {
  zel_size_type size;
  // One flag per table entry of the file's word size, after an extra
  // element that records that the parent's marks were propagated.
  bool *used;
  elf_link_hash_entry *parent;
};

enum elf_symbol_version : unsigned {
  unknown = 0,
  unversioned = 1,
  versioned = 2,         // "@@", or a single "@" at the start
  versioned_hidden = 3,  // a single "@": a hidden version
};

struct elf_link_hash_entry {
  zel_link_hash_entry root;
  long indx;     // output symbol index; -1 none yet, -3 defined in a discarded section
  long dynindx;  // dynamic symbol index; -1 when not dynamic
  gotplt_union got;
  gotplt_union plt;
  uint64_t size;
  unsigned int type : 8;  // the type half of st_info
  unsigned int other : 8;  // st_other; the low two bits are the visibility
  unsigned int target_internal : 8;
  unsigned int ref_regular : 1;
  unsigned int def_regular : 1;
  unsigned int ref_dynamic : 1;
  unsigned int def_dynamic : 1;
  unsigned int ref_regular_nonweak : 1;
  unsigned int dynamic_adjusted : 1;
  unsigned int needs_copy : 1;
  unsigned int needs_plt : 1;
  unsigned int non_elf : 1;
  elf_symbol_version versioned : 2;
  unsigned int forced_local : 1;
  unsigned int dynamic : 1;
  unsigned int mark : 1;
  unsigned int non_got_ref : 1;
  unsigned int dynamic_def : 1;
  unsigned int ref_dynamic_nonweak : 1;
  unsigned int pointer_equality_needed : 1;
  unsigned int unique_global : 1;
  unsigned int protected_def : 1;
  // Some weak definition of a shared object names this entry as its strong
  // one (`u.weakdef`), and may hand it its references when adjusted.
  unsigned int weak_alias_target : 1;
  unsigned long dynstr_index;
  union {
    elf_link_hash_entry *weakdef;  // a shared object's strong definition at the same address
    unsigned long elf_hash_value;
  } u;
  union {
    Elf_Internal_Verdef *verdef;
    zel_elf_version_tree *vertree;
  } verinfo;
  elf_link_virtual_table_entry *vtable;
};

inline elf_link_hash_entry *elf_link_entry(zel_link_hash_entry *h) {
  return reinterpret_cast<elf_link_hash_entry *>(h);
}

// The entry a walk over the link table gives for one of its hash entries.
inline elf_link_hash_entry *elf_link_walk_entry(zel_hash_entry *entry) {
  return elf_link_entry(zel_link_walk_entry(entry));
}

// The entry that an indirect or warning entry stands for, at the end of
// its chain.
inline elf_link_hash_entry *elf_link_follow(elf_link_hash_entry *h) {
  while (h->root.type == zel_link_hash_indirect || h->root.type == zel_link_hash_warning)
    h = elf_link_entry(h->root.u.i.link);
  return h;
}
inline bool elf_link_is_defined(const elf_link_hash_entry *h) {
  return h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak;
}
// Whether the link binds references to `h` inside the output because of
// -Bsymbolic or a dynamic list.
inline bool elf_link_symbolic(const elf_link_hash_entry *h, const zel_link_info *info) {
  return !h->unique_global && (info->symbolic || (info->dynamic && !h->dynamic));
}

// A local symbol that the link exports dynamically.
struct elf_link_local_dynamic_entry {
  elf_link_local_dynamic_entry *next;
  zel *input_zel;
  long input_indx;
  long dynindx;
  // Its name replaced by the ".dynstr" index and its binding cleared.
  Elf_Internal_Sym isym;
};

struct elf_link_loaded_list {
  elf_link_loaded_list *next;
  zel *azel;
};

// A library that a file of the link names in `DT_NEEDED`, or a run path
// it names.
struct zel_link_needed_list {
  zel_link_needed_list *next;
  zel *by;  // the file that needs it
  const char *name;
};

struct sec_merge_info;
struct elf_versioned_syms_cache;
struct stab_info;
struct eh_frame_hdr_info;

struct elf_link_hash_table {
  zel_link_hash_table root;
  elf_target_id hash_table_id;
  bool dynamic_sections_created;
  bool is_relocatable_executable;
  // Set once a library's definition gives a global one of its versions:
  // until then no global asks for a library's version record.
  bool library_versions_seen;
  zel *dynobj;
  gotplt_union init_got_refcount;
  gotplt_union init_plt_refcount;
  gotplt_union init_got_offset;
  gotplt_union init_plt_offset;
  zel_size_type dynsymcount;  // the null symbol included
  elf_strtab_hash *dynstr;
  zel_size_type strtabcount;
  zel_size_type strtabsize;
  void *strtab;
  zel_size_type bucketcount;
  zel_link_needed_list *needed;
  asection *text_index_section;
  asection *data_index_section;
  elf_link_hash_entry *hgot;
  elf_link_hash_entry *hplt;
  elf_link_hash_entry *hdynamic;
  sec_merge_info *merge_info;
  stab_info *stab_info;
  eh_frame_hdr_info *eh_info;
  elf_link_local_dynamic_entry *dynlocal;
  zel_link_needed_list *runpath;
  asection *tls_sec;
  zel_size_type tls_size;
  elf_link_loaded_list *loaded;
  asection *sgot;
  asection *sgotplt;
  asection *srelgot;
  asection *splt;
  asection *srelplt;
  asection *igotplt;
  asection *iplt;
  asection *irelplt;
  asection *irelifunc;
  asection *dynsym;
  // The loaded libraries' dynamic symbols and versions, read once for the
  // versioned-symbol check.
  elf_versioned_syms_cache *versioned_syms;
  // Frees what the merging of sections keeps; set by that code.
  void (*merge_info_free)(elf_link_hash_table *table);
  // Every global with a dynamic index as versions were assigned, and each
  // recorded as dynamic since: the dynamic symbols are among them.  Null
  // when not listed; the numbering of the dynamic symbols takes it.
  std::vector<elf_link_hash_entry *> *dynamic_candidates;
  // The globals the walk that assigns versions adjusted after it, every
  // undefined weak one among them: only the inputs' symbols make one, and
  // they are all read by then.  A walk for undefined weak globals picks
  // among them.  Null when not listed.
  std::vector<elf_link_hash_entry *> *undefweak_candidates;
};

// The ELF table of the link, or null when the link's table is of another
// kind.
inline elf_link_hash_table *elf_hash_table(const zel_link_info *info) {
  if (info->hash == nullptr || info->hash->type != zel_link_elf_hash_table) return nullptr;
  return reinterpret_cast<elf_link_hash_table *>(info->hash);
}
inline elf_target_id elf_hash_table_id(const elf_link_hash_table *table) {
  return table->hash_table_id;
}
inline elf_link_hash_entry *elf_link_hash_lookup(elf_link_hash_table *table, const char *string,
                                                 bool create, bool copy, bool follow) {
  return elf_link_entry(zel_link_hash_lookup(&table->root, string, create, copy, follow));
}
void elf_link_hash_traverse(elf_link_hash_table *table,
                            bool (*func)(elf_link_hash_entry *h, void *data), void *data);
// As `zel_link_hash_traverse_unordered`.
void elf_link_hash_traverse_unordered(elf_link_hash_table *table,
                                      bool (*func)(elf_link_hash_entry *h, void *data),
                                      void *data);
// As `zel_link_hash_traverse_selected`.
void elf_link_hash_traverse_selected(elf_link_hash_table *table,
                                     bool (*select)(elf_link_hash_entry *h, void *data),
                                     bool (*func)(elf_link_hash_entry *h, void *data), void *data);
// As `zel_link_hash_traverse_selected_among`.
void elf_link_hash_traverse_selected_among(elf_link_hash_table *table,
                                          const std::vector<elf_link_hash_entry *> &candidates,
                                          bool (*select)(elf_link_hash_entry *h, void *data),
                                          bool (*func)(elf_link_hash_entry *h, void *data),
                                          void *data);
// As `zel_link_hash_traverse_partly_ordered`.
void elf_link_hash_traverse_partly_ordered(elf_link_hash_table *table,
                                           bool (*in_order)(elf_link_hash_entry *h, void *data),
                                           bool (*func)(elf_link_hash_entry *h, void *data),
                                           void *data);

// Table construction and the entry constructor.
bool _zel_elf_link_hash_table_init(elf_link_hash_table *table, zel *azel,
                                   zel_hash_newfunc_type newfunc, unsigned int entsize,
                                   elf_target_id target_id);
zel_link_hash_table *_zel_elf_link_hash_table_create(zel *azel);
void _zel_elf_link_hash_table_free(zel *output);
// The ELF link entry's constructor, inline for the back ends' own built on
// it.
inline zel_hash_entry *_zel_elf_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                                  const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(elf_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _zel_link_hash_newfunc(entry, table, string);
  if (entry == nullptr) return nullptr;
  auto *const ret = reinterpret_cast<elf_link_hash_entry *>(entry);
  const auto *const htab = reinterpret_cast<const elf_link_hash_table *>(table);
  // Everything after the base entry starts cleared.
  std::memset(reinterpret_cast<char *>(ret) + sizeof ret->root, 0,
              sizeof *ret - sizeof ret->root);
  ret->indx = -1;
  ret->dynindx = -1;
  ret->got = htab->init_got_refcount;
  ret->plt = htab->init_plt_refcount;
  // An ELF reader clears this when it defines or references the symbol.
  ret->non_elf = 1;
  return entry;
}

// The entry operations of the back-end record's hooks, and their callers
// that fall back on these defaults.
void _zel_elf_link_hash_copy_indirect(zel_link_info *info, elf_link_hash_entry *dir,
                                      elf_link_hash_entry *ind);
void _zel_elf_link_hash_hide_symbol(zel_link_info *info, elf_link_hash_entry *h,
                                    bool force_local);
bool _zel_elf_hash_symbol(elf_link_hash_entry *h);
bool _zel_elf_link_hash_fixup_symbol(zel_link_info *info, elf_link_hash_entry *h);
void elf_copy_indirect_symbol(zel *output, zel_link_info *info, elf_link_hash_entry *dir,
                              elf_link_hash_entry *ind);
void elf_hide_symbol(zel *output, zel_link_info *info, elf_link_hash_entry *h, bool force_local);

// Dynamic symbols.
bool zel_elf_link_record_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h);
int zel_elf_link_record_local_dynamic_symbol(zel_link_info *info, zel *input, long input_indx);
long _zel_elf_link_lookup_local_dynindx(zel_link_info *info, zel *input, long input_indx);

// Adds an input's global symbols to the link: an object's through ELF
// resolution, an archive's members that define undefined symbols.
bool zel_elf_link_add_symbols(zel *azel, zel_link_info *info);

// Symbol resolution: what a new ELF symbol does to the entry of its name,
// and the aliases of a default version.  `name_hash`, where the caller has
// it, is the name's hash in the global table.
bool _zel_elf_merge_symbol(zel *azel, zel_link_info *info, const char *name,
                           Elf_Internal_Sym *sym, asection **psec, zel_vma *pvalue,
                           elf_link_hash_entry **sym_hash, zel **poldzel, bool *pold_weak,
                           unsigned int *pold_alignment, bool *skip, bool *override,
                           bool *type_change_ok, bool *size_change_ok, bool *matched,
                           const unsigned long *name_hash = nullptr);
// Its two steps: the entry of the name (a wrapper's for a reference where
// names are wrapped), made where new, or null on failure; and the merge
// into the entry found.
elf_link_hash_entry *_zel_elf_merge_entry(zel *azel, zel_link_info *info, const char *name,
                                          const asection *sec, const unsigned long *name_hash);
bool _zel_elf_merge_symbol_into(zel *azel, zel_link_info *info, const char *name,
                                Elf_Internal_Sym *sym, asection **psec, zel_vma *pvalue,
                                elf_link_hash_entry *hi, zel **poldzel, bool *pold_weak,
                                unsigned int *pold_alignment, bool *skip, bool *override,
                                bool *type_change_ok, bool *size_change_ok, bool *matched);
// The merge into an entry that the lookup has just made: nothing to resolve
// against, so what `_zel_elf_merge_symbol_into` would do without its
// out-parameters (none skipped or overridden, the version matched, no old
// file, weakness or alignment).
void _zel_elf_merge_into_new(zel *azel, zel_link_info *info, const char *name,
                             const Elf_Internal_Sym *sym, const asection *sec,
                             elf_link_hash_entry *h);
bool _zel_elf_add_default_symbol(zel *azel, zel_link_info *info, elf_link_hash_entry *h,
                                 const char *name, Elf_Internal_Sym *sym, asection *sec,
                                 zel_vma value, zel **poldzel, bool *dynsym);
// Whether `h` may still be a default version whose plain name
// `_zel_elf_add_default_symbol` adds: not once its name is known to hold
// no version or a hidden one.
inline bool elf_may_be_default_version(const elf_link_hash_entry *h) {
  return h->versioned != unversioned && h->versioned != versioned_hidden;
}
// Merges a symbol's visibility, and its back end's attributes, into the
// entry; `azel` is the symbol's file, or null for a type copied between
// entries.
void _zel_elf_merge_st_other(zel *azel, elf_link_hash_entry *h, const Elf_Internal_Sym *isym,
                             asection *sec, bool definition, bool dynamic);
// The same, inline where there is nothing to merge: a regular object's
// symbol of default visibility whose back end has no attributes, nearly
// every symbol added.
inline void elf_merge_st_other(zel *azel, elf_link_hash_entry *h, const Elf_Internal_Sym *isym,
                               asection *sec, bool definition, bool dynamic) {
  if (!dynamic && ELF_ST_VISIBILITY(isym->st_other) == STV_DEFAULT &&
      (azel == nullptr ||
       get_elf_backend_data(azel)->elf_backend_merge_symbol_attribute == nullptr))
    return;
  _zel_elf_merge_st_other(azel, h, isym, sec, definition, dynamic);
}
void zel_elf_link_mark_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h,
                                      const Elf_Internal_Sym *sym);
bool _zel_elf_relocs_compatible(const zel_target *input, const zel_target *output);
bool _zel_elf_default_relocs_compatible(const zel_target *input, const zel_target *output);

// ---------------------------------------------------------------------------
// Linker-made sections, linkage symbols and `.dynamic` entries.

bool _zel_elf_link_create_dynstrtab(zel *azel, zel_link_info *info);
bool _zel_elf_link_create_dynamic_sections(zel *azel, zel_link_info *info);
bool _zel_elf_create_dynamic_sections(zel *azel, zel_link_info *info);
bool _zel_elf_create_got_section(zel *azel, zel_link_info *info);
elf_link_hash_entry *_zel_elf_define_linkage_sym(zel *azel, zel_link_info *info, asection *sec,
                                                 const char *name);
bool _zel_elf_add_dynamic_entry(zel_link_info *info, zel_vma tag, zel_vma val);

// Binding: whether references go through the dynamic linker, and whether
// they resolve inside the output.
bool _zel_elf_dynamic_symbol_p(elf_link_hash_entry *h, zel_link_info *info,
                               bool not_local_protected);
bool _zel_elf_symbol_refs_local_p(elf_link_hash_entry *h, zel_link_info *info,
                                  bool local_protected);

// Traversal callbacks over the table; `data` is an `elf_info_failed`.
struct elf_info_failed {
  zel_link_info *info;
  bool failed;
};
bool _zel_elf_fix_symbol_flags(elf_link_hash_entry *h, void *data);
bool _zel_elf_adjust_dynamic_symbol(elf_link_hash_entry *h, void *data);
bool _zel_elf_export_symbol(elf_link_hash_entry *h, void *data);
bool _zel_elf_adjust_dynamic_copy(zel_link_info *info, elf_link_hash_entry *h, asection *dynbss);
bool _zel_elf_link_omit_section_dynsym(zel *output, zel_link_info *info, asection *p);

// A symbol that a linker script assigns.
bool zel_elf_record_link_assignment(zel *output, zel_link_info *info, const char *name,
                                    bool provide, bool hidden);

// Indirect functions.
bool _zel_elf_create_ifunc_sections(zel *azel, zel_link_info *info);
bool _zel_elf_allocate_ifunc_dyn_relocs(zel_link_info *info, elf_link_hash_entry *h,
                                        elf_dyn_relocs **head, bool *readonly_dynrelocs,
                                        unsigned int plt_entry_size, unsigned int plt_header_size,
                                        unsigned int got_entry_size, bool avoid_plt);

// Small hooks: input-section flags of scripts, dynamic relocation
// sections, symbol types of script assignments, appended relocations.
bool zel_elf_lookup_section_flags(zel_link_info *info, flag_info *flaginfo, asection *sec);
char *get_dynamic_reloc_section_name(zel *azel, const char *name, bool is_rela);
asection *_zel_elf_make_dynamic_reloc_section(asection *sec, zel *dynobj, unsigned int alignment,
                                              zel *azel, bool is_rela);
void _zel_elf_copy_link_hash_symbol_type(zel *azel, zel_link_hash_entry *hdest,
                                         zel_link_hash_entry *hsrc);
void elf_append_rela(zel *azel, asection *s, const Elf_Internal_Rela *rel);
void elf_append_rel(zel *azel, asection *s, const Elf_Internal_Rela *rel);

// The relocation-check pass, the TLS section and group sizing.
bool _zel_elf_link_check_relocs(zel *azel, zel_link_info *info);
asection *_zel_elf_tls_setup(zel *output, zel_link_info *info);
bool _zel_elf_size_group_sections(zel_link_info *info);
// The size of the output's stack segment: the link's own, else the value of
// `legacy_symbol` (when not null and the program defines it absolutely),
// else `default_size`; a reference to the legacy symbol is defined with it.
bool zel_elf_stack_segment_size(zel *output, zel_link_info *info, const char *legacy_symbol,
                                zel_vma default_size);

// Sizing the dynamic sections, before the output sections are sized.
bool zel_elf_size_dynamic_sections(zel *output, const char *soname, const char *rpath,
                                   const char *filter_shlib, const char *audit,
                                   const char *depaudit, const char *const *auxiliary_filters,
                                   zel_link_info *info, asection **sinterpptr);
// Final dynamic-symbol numbering and the tables that depend on it, after
// the linker's own pre-allocation steps.
bool zel_elf_size_dynsym_hash_dynstr(zel *output, zel_link_info *info);
zel_size_type _zel_elf_link_renumber_dynsyms(zel *output, zel_link_info *info,
                                             std::size_t *section_sym_count);
// The sizing of `.gnu.version`, `.dynsym`, `.hash`, `.gnu.hash` and
// `.dynstr` once the dynamic sections exist.
bool _zel_elf_size_dynsym_hash_dynstr(zel *output, zel_link_info *info);
// The bucket count of a hash table for `nsyms` hash values: from a fixed
// list of primes, or, with `optimize`, the cheapest size by a cost model;
// 0 when the work array cannot be allocated.
unsigned long _zel_elf_bucket_count(const unsigned long *hashcodes, unsigned long nsyms,
                                    bool gnu_hash, bool optimize, zel_size_type dynsymcount,
                                    unsigned int hash_entry_size);
unsigned long _zel_elf_compute_bucket_count(zel_link_info *info, const unsigned long *hashcodes,
                                            unsigned long nsyms, bool gnu_hash);

// Symbol versions in a link: the versions of shared objects that the
// output requires (`.gnu.version_r` and its tags), and whether a symbol
// that a shared object needs is defined by another loaded one in its base
// version.
bool _zel_elf_link_assign_sym_version(elf_link_hash_entry *h, void *data);
bool _zel_elf_link_find_version_dependencies(elf_link_hash_entry *h, void *data);
// The version patterns that the output's own definitions satisfy, and the
// report of those nothing defines (false when any was reported and
// undefined versions are not allowed).
bool _zel_elf_mark_defined_versions(zel *output, zel_link_info *info);
bool _zel_elf_check_undefined_versions(zel_link_info *info);
// `.gnu.version_d` and its tags; `soname_indx` is the soname's `.dynstr`
// index or ELF_STRTAB_NO_INDEX.
bool _zel_elf_size_version_definitions(zel *output, zel_link_info *info, const char *soname,
                                       std::size_t soname_indx);
// `.gnu.version_r`; `candidates`, where given, holds every global that may
// need a library's version (the rest of the table is then not read).
bool _zel_elf_size_version_requirements(zel *output, zel_link_info *info,
                                        const std::vector<elf_link_hash_entry *> *candidates);
bool _zel_elf_link_check_versioned_symbol(zel_link_info *info, elf_link_hash_entry *h);

// The needed-library facts of ELF inputs; each does nothing (or answers
// null or 0) for a file or table that is not ELF.
void zel_elf_set_dt_needed_name(zel *azel, const char *name);
const char *zel_elf_get_dt_soname(zel *azel);
int zel_elf_get_dyn_lib_class(zel *azel);
void zel_elf_set_dyn_lib_class(zel *azel, int lib_class);
zel_link_needed_list *zel_elf_get_needed_list(zel *output, zel_link_info *info);
zel_link_needed_list *zel_elf_get_runpath_list(zel *output, zel_link_info *info);
// The `DT_NEEDED` names of a file, last first.
bool zel_elf_get_zel_needed_list(zel *azel, zel_link_needed_list **pneeded);
// The default as-needed notice: the link's `notice` callback with no
// symbol; `action` 0 before the symbols go in, 1 rolled back, 2 kept.
bool _zel_elf_notice_as_needed(zel *azel, zel_link_info *info, int action);

// ---------------------------------------------------------------------------
// The final link.

bool zel_elf_final_link(zel *output, zel_link_info *info);
Elf_Internal_Rela *_zel_elf_link_read_relocs(zel *azel, asection *o, void *external_relocs,
                                             Elf_Internal_Rela *internal_relocs,
                                             bool keep_memory);
bool _zel_elf_link_output_relocs(zel *output, asection *input_section,
                                 Elf_Internal_Shdr *input_rel_hdr,
                                 Elf_Internal_Rela *internal_relocs,
                                 elf_link_hash_entry **rel_hash);
unsigned int _zel_elf_default_action_discarded(asection *sec);
bool _zel_elf_link_sec_merge_syms(elf_link_hash_entry *h, void *data);
zel_vma ext32l_r_offset(const void *p);
zel_vma ext32b_r_offset(const void *p);
zel_vma ext64l_r_offset(const void *p);
zel_vma ext64b_r_offset(const void *p);

// ---------------------------------------------------------------------------
// Services of the section-editing code that the final link and the sizing
// call (merged sections, stabs, exception frames, kept sections).

bool _zel_elf_maybe_rovaz_eh_frame_hdr(zel_link_info *info);
bool _zel_elf_fixup_eh_frame_hdr(zel_link_info *info);
bool _zel_elf_write_section_eh_frame_hdr(zel *output, zel_link_info *info);
bool _zel_elf_write_section_eh_frame(zel *output, zel_link_info *info, asection *sec,
                                     zel_byte *contents);
bool _zel_elf_write_section_eh_frame_entry(zel *output, zel_link_info *info, asection *sec,
                                           zel_byte *contents);
bool _zel_elf_eh_frame_present(zel_link_info *info);
zel_vma _zel_merged_section_offset(zel *output, asection **psec, void *psecinfo, zel_vma offset);
bool _zel_write_merged_section(zel *output, asection *sec, void *psecinfo);
bool _zel_write_section_stabs(zel *output, stab_info *sinfo, asection *stabsec, void **psecinfo,
                              zel_byte *contents);
bool _zel_write_stab_strings(zel *output, stab_info *sinfo);
asection *_zel_elf_check_kept_section(asection *sec, zel_link_info *info);
bool zel_elf_gc_record_vtinherit(zel *azel, asection *sec, elf_link_hash_entry *h,
                                 zel_vma offset);
bool zel_elf_gc_record_vtentry(zel *azel, asection *sec, elf_link_hash_entry *h, zel_vma addend);

#endif
