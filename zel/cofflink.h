// The COFF linker's records: the link hash table and its entries, the
// debugging-tag merge table, the state of one final link, and the routines
// that the PE back end and the generic PE code install or call.
#ifndef ZEL_COFFLINK_H
#define ZEL_COFFLINK_H

#include "coff-internal.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"
#include "zel-sections.h"

struct coff_link_hash_entry {
  zel_link_hash_entry root;
  // Output symbol index: -1 not written yet, -2 wanted by an output
  // relocation, else the index written.
  int64_t indx;
  unsigned short type;
  unsigned char symbol_class;
  signed char numaux;
  zel *auxzel;  // the input that gave class, type and auxiliary entries
  internal_auxent *aux;
  unsigned short coff_link_hash_flags;
};

// The entry was defined by a PE section symbol.
inline constexpr unsigned short COFF_LINK_HASH_PE_SECTION_SYMBOL = 0x2;

struct coff_link_hash_table {
  zel_link_hash_table root;
  ::stab_info stab_info;  // the merged ".stab" strings of the inputs
};

inline coff_link_hash_table *coff_hash_table(const zel_link_info *info) {
  return reinterpret_cast<coff_link_hash_table *>(info->hash);
}
inline coff_link_hash_entry **obj_coff_sym_hashes(const zel *azel) {
  return static_cast<coff_link_hash_entry **>(coff_data(azel)->sym_hashes);
}

// The default symbol of a PE weak external (the entry of the record its
// auxiliary entry names in the input that gave it), or null.
coff_link_hash_entry *_zel_coff_weak_default(const coff_link_hash_entry *h);

// Debugging tag types already written, by tag name.
struct coff_debug_merge_element {
  coff_debug_merge_element *next;
  const char *name;
  unsigned int type;
  int64_t tagndx;
};

struct coff_debug_merge_type {
  coff_debug_merge_type *next;
  int type_class;
  int64_t indx;
  coff_debug_merge_element *elements;
};

struct coff_debug_merge_hash_entry {
  zel_hash_entry root;
  coff_debug_merge_type *types;  // newest first
};

struct coff_debug_merge_hash_table {
  zel_hash_table root;
};

// The relocations of one output section of a relocatable link, and the
// entry whose output index each still waits for.
struct coff_link_section_info {
  internal_reloc *relocs;
  coff_link_hash_entry **rel_hashes;
};

// The state of one final link, shared by the per-input pass.
struct coff_final_link_info {
  zel_link_info *info;
  zel *output_zel;
  bool failed;
  bool global_to_static;
  zel_strtab_hash *strtab;
  coff_link_section_info *section_info;  // by output target index
  int64_t last_file_index;
  internal_syment last_file;
  int64_t last_bf_index;
  internal_auxent last_bf;
  coff_debug_merge_hash_table debug_merge;
  bool debug_merge_made;
  internal_syment *internal_syms;
  asection **sec_ptrs;
  int64_t *sym_indices;
  zel_byte *outsyms;
  zel_byte *linenos;
  zel_byte *contents;
  zel_byte *external_relocs;
  internal_reloc *internal_relocs;
  // How many records each buffer holds.
  zel_size_type max_sym_count;
  zel_size_type max_lineno_count;
  zel_size_type max_contents_size;
  zel_size_type max_reloc_count;
};

// The link hash table and adding symbols.
zel_link_hash_table *_zel_coff_link_hash_table_create(zel *azel);
bool _zel_coff_link_hash_table_init(coff_link_hash_table *table, zel *azel,
                                    zel_hash_newfunc_type newfunc, unsigned int entsize);
zel_hash_entry *_zel_coff_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                            const char *string);
zel_hash_entry *_zel_coff_debug_merge_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                                   const char *string);
bool _zel_coff_link_add_symbols(zel *azel, zel_link_info *info);

// The final link.
bool _zel_coff_final_link(zel *azel, zel_link_info *info);
bool _zel_coff_link_input_zel(coff_final_link_info *flaginfo, zel *input_zel);
bool _zel_coff_write_global_sym(zel_hash_entry *bh, void *data);
bool _zel_coff_write_task_globals(coff_link_hash_entry *h, void *data);
bool _zel_coff_reloc_link_order(zel *output_zel, coff_final_link_info *flaginfo,
                                asection *output_section, zel_link_order *link_order);
bool _zel_coff_generic_relocate_section(zel *output_zel, zel_link_info *info, zel *input_zel,
                                        asection *input_section, zel_byte *contents,
                                        internal_reloc *relocs, internal_syment *syms,
                                        asection **sections);

// True for an index that names no symbol (-1) or a record of the input;
// otherwise "%B: illegal symbol index %ld in relocs" and false.
bool _zel_coff_check_symndx(zel *input_zel, int64_t symndx);

// Garbage collection and link-once sections (coffgen).
bool zel_coff_gc_sections(zel *azel, zel_link_info *info);
asection *_zel_coff_gc_mark_hook(asection *sec, zel_link_info *info, internal_reloc *rel,
                                 zel_link_hash_entry *h, internal_syment *sym);
bool _zel_coff_section_already_linked(zel *azel, asection *sec, zel_link_info *info);
// The section an associative COMDAT section follows, or null.
asection *_zel_coff_associated_section(const asection *sec);
// Whether a COFF section is one of a COMDAT's sections: link-once itself,
// or following one as an associative section.  A relocatable link keeps
// each such section apart, so that its output keeps the COMDAT.
bool _zel_coff_is_group_section(zel *azel, const asection *sec);

// Writes a symbol of a non-COFF input at the file's current position.
bool _zel_coff_write_alien_symbol(zel *azel, asymbol *symbol, internal_syment *isym,
                                  internal_auxent *iaux, zel_vma *written,
                                  zel_size_type *string_size);

// The final-link postscripts of the generic PE code, PE32 and PE32+.
bool _zel_pei_final_link_postscript(zel *azel, coff_final_link_info *pfinfo);
bool _zel_pex64i_final_link_postscript(zel *azel, coff_final_link_info *pfinfo);

#endif
