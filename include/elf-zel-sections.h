// The ELF link's section-editing services: relocation cookies and the
// tests of discarded sections, virtual-table collection callbacks, the
// merge-sections pass, exception-frame editing and its lookup table,
// section garbage collection, and link-once and group discarding.
#ifndef ELF_ZEL_SECTIONS_H
#define ELF_ZEL_SECTIONS_H

#include "elf-zel-link.h"
#include "elf-zel.h"
#include "zel-sections.h"

// ---------------------------------------------------------------------------
// Relocation cookies.

struct elf_reloc_cookie {
  Elf_Internal_Rela *rels, *rel, *relend;
  Elf_Internal_Sym *locsyms;
  zel *azel;
  std::size_t locsymcount;
  std::size_t extsymoff;
  std::size_t symcount;  // the file's whole table, locals and globals
  elf_link_hash_entry **sym_hashes;
  int r_sym_shift;
  bool bad_symtab;
};

bool init_reloc_cookie(elf_reloc_cookie *cookie, zel_link_info *info, zel *azel);
bool init_reloc_cookie_rels(elf_reloc_cookie *cookie, zel_link_info *info, zel *azel,
                            asection *sec);
bool init_reloc_cookie_for_section(elf_reloc_cookie *cookie, zel_link_info *info,
                                   asection *sec);
void fini_reloc_cookie(elf_reloc_cookie *cookie, zel *azel);
// Frees the local symbols that cookies kept with the inputs (with
// `keep_memory`), once no pass reads them through a cookie again.
void release_reloc_cookie_symbols(zel_link_info *info);
void fini_reloc_cookie_rels(elf_reloc_cookie *cookie, asection *sec);
void fini_reloc_cookie_for_section(elf_reloc_cookie *cookie, asection *sec);

// Whether two sections of two ELF files define the same symbols, one to one
// by name, binding, type and visibility (and are of one ELF type).
bool zel_elf_match_symbols_in_sections(asection *sec1, asection *sec2, zel_link_info *info);
// False only when both sections are given, both files are ELF and the
// sections' ELF types differ.
bool _zel_elf_match_sections_by_type(zel *azel, const asection *asec, zel *bzel,
                                     const asection *bsec);

bool zel_elf_reloc_symbol_deleted_p(zel_vma offset, void *cookie);
// Whether a section is gone from the link: dropped for a kept copy, or
// sent to the discard.
inline bool _zel_elf_section_gone_p(const asection *sec) {
  return sec->kept_section != nullptr || zel_discarded_section(sec);
}
// Whether the section of a file's local symbol, by its section index, is
// gone.  Inline: the frame parse asks it for nearly every FDE.
inline bool _zel_elf_local_section_deleted_p(zel *azel, unsigned int shndx) {
  const asection *const isec = zel_section_from_elf_index(azel, shndx);
  return isec != nullptr && _zel_elf_section_gone_p(isec);
}
unsigned int _zel_elf_default_action_discarded(asection *sec);
asection *_zel_elf_check_kept_section(asection *sec, zel_link_info *info);

// Virtual tables and the sweep of symbols.
struct elf_gc_sweep_symbol_info {
  zel_link_info *info;
  void (*hide_symbol)(zel_link_info *, elf_link_hash_entry *, bool);
};
struct alloc_got_off_arg {
  zel_vma gotoff;
  zel_link_info *info;
};
bool elf_gc_propagate_vtable_entries_used(elf_link_hash_entry *h, void *okp);
bool elf_gc_smash_unused_vtentry_relocs(elf_link_hash_entry *h, void *okp);
bool elf_gc_sweep_symbol(elf_link_hash_entry *h, void *data);
bool elf_gc_allocate_got_offsets(elf_link_hash_entry *h, void *arg);

bool _zel_elf_merge_sections(zel *output_zel, zel_link_info *info);
void merge_sections_remove_hook(zel *azel, asection *sec);
void _zel_elf_init_1_index_section(zel *output_zel, zel_link_info *info);

// ---------------------------------------------------------------------------
// Exception frames.

struct cie;

struct eh_cie_fde {
  union {
    struct {
      eh_cie_fde *cie_inf;  // null when the FDE is dropped
      eh_cie_fde *next_for_section;
    } fde;
    struct {
      union {
        cie *full_cie;
        eh_cie_fde *merged_with;
        asection *sec;
      } u;
      // Offset of the personality pointer from the byte after the CIE id.
      unsigned int personality_offset;
      unsigned int gc_mark : 1;
      unsigned int make_lsda_relative : 1;
      unsigned int make_per_encoding_relative : 1;
      unsigned int per_encoding_relative : 1;
      unsigned int add_fde_encoding : 1;
      unsigned int merged : 1;
    } cie;
  } u;
  unsigned int reloc_index;
  unsigned int size;
  unsigned int offset;
  unsigned int new_offset;
  unsigned int fde_encoding : 8;
  unsigned int lsda_encoding : 8;
  // The width of an FDE's location and range, by `fde_encoding`.
  unsigned int fde_width : 4;
  // Offset of the LSDA pointer from an FDE's initial-location field.
  unsigned int lsda_offset;
  unsigned int cie : 1;
  unsigned int removed : 1;
  unsigned int add_augmentation_size : 1;
  unsigned int make_relative : 1;
  // An FDE's fate noted by a parse that a discard follows at once: whether
  // the code it describes is gone.
  unsigned int fate_noted : 1;
  unsigned int text_gone : 1;
  // An FDE whose code the collector's parse found through a local symbol:
  // that symbol's section index, for the discard to ask that section's fate.
  unsigned int text_local : 1;
  unsigned int text_shndx;
  // Null, or the count n and then the n operand offsets of the entry's
  // `DW_CFA_set_loc` operations.
  unsigned int *set_loc;
};

struct eh_frame_sec_info {
  unsigned int count;
  cie *cies;
  eh_cie_fde entry[1];
};

struct eh_frame_array_ent {
  zel_vma initial_loc;
  zel_size_type range;
  zel_vma fde;
};

struct htab;

struct dwarf_eh_frame_hdr_info {
  htab *cies;
  unsigned int fde_count;
  bool table;
  eh_frame_array_ent *array;
};

struct compact_eh_frame_hdr_info {
  unsigned int allocated_entries;
  asection **entries;
};

struct eh_frame_hdr_info {
  asection *hdr_sec;
  unsigned int array_count;
  bool frame_hdr_is_compact;
  union {
    dwarf_eh_frame_hdr_info dwarf;
    compact_eh_frame_hdr_info compact;
  } u;
};

// The link's record, made on first use; null when the link's table is not
// the ELF kind or memory ran out.
eh_frame_hdr_info *elf_eh_frame_hdr_info(zel_link_info *info);

void _zel_elf_parse_eh_frame(zel *azel, zel_link_info *info, asection *sec,
                             elf_reloc_cookie *cookie);
// The parse for a discard that follows at once with the same test and
// cookie: each FDE's fate is asked while its symbol and section are at hand.
// The collector has had its turn by then: no section's list of FDEs is made.
void _zel_elf_parse_eh_frame_for_discard(zel *azel, zel_link_info *info, asection *sec,
                                         bool (*reloc_symbol_deleted_p)(zel_vma, void *),
                                         elf_reloc_cookie *cookie);
bool _zel_elf_discard_section_eh_frame(zel *azel, zel_link_info *info, asection *sec,
                                       bool (*reloc_symbol_deleted_p)(zel_vma, void *),
                                       elf_reloc_cookie *cookie);
zel_vma _zel_elf_eh_frame_section_offset(zel *output_zel, zel_link_info *info, asection *sec,
                                         zel_vma offset);
bool _zel_elf_write_section_eh_frame(zel *output_zel, zel_link_info *info, asection *sec,
                                     zel_byte *contents);
bool _zel_elf_parse_eh_frame_entry(zel_link_info *info, asection *sec, elf_reloc_cookie *cookie);
bool _zel_elf_end_eh_frame_parsing(zel_link_info *info);
bool _zel_elf_write_section_eh_frame_entry(zel *output_zel, zel_link_info *info, asection *sec,
                                           zel_byte *contents);

bool _zel_elf_maybe_rovaz_eh_frame_hdr(zel_link_info *info);
bool _zel_elf_eh_frame_present(zel_link_info *info);
bool _zel_elf_eh_frame_entry_present(zel_link_info *info);
bool _zel_elf_discard_section_eh_frame_hdr(zel *output_zel, zel_link_info *info);
bool _zel_elf_fixup_eh_frame_hdr(zel_link_info *info);
bool _zel_elf_write_section_eh_frame_hdr(zel *output_zel, zel_link_info *info);

// ---------------------------------------------------------------------------
// Section garbage collection.

typedef asection *(*elf_gc_mark_hook_fn)(asection *, zel_link_info *, Elf_Internal_Rela *,
                                         elf_link_hash_entry *, Elf_Internal_Sym *);

bool zel_elf_gc_sections(zel *output_zel, zel_link_info *info);
bool _zel_elf_gc_mark(zel_link_info *info, asection *sec, elf_gc_mark_hook_fn gc_mark_hook);
asection *_zel_elf_gc_mark_rsec(zel_link_info *info, asection *sec,
                                elf_gc_mark_hook_fn gc_mark_hook, elf_reloc_cookie *cookie,
                                bool *start_stop);
asection *_zel_elf_is_start_stop(const zel_link_info *info, elf_link_hash_entry *h);
asection *_zel_elf_gc_mark_hook(asection *sec, zel_link_info *info, Elf_Internal_Rela *rel,
                                elf_link_hash_entry *h, Elf_Internal_Sym *sym);
bool _zel_elf_gc_mark_extra_sections(zel_link_info *info, elf_gc_mark_hook_fn mark_hook);
bool zel_elf_gc_mark_dynamic_ref_symbol(elf_link_hash_entry *h, void *inf);
void _zel_elf_gc_keep(zel_link_info *info);
bool zel_elf_parse_eh_frame_entries(zel *azel, zel_link_info *info);
bool zel_elf_gc_record_vtinherit(zel *azel, asection *sec, elf_link_hash_entry *h,
                                 zel_vma offset);
bool zel_elf_gc_record_vtentry(zel *azel, asection *sec, elf_link_hash_entry *h,
                               zel_vma addend);

// ---------------------------------------------------------------------------
// Link-once sections, groups and the discard pass.

bool _zel_elf_section_already_linked(zel *azel, asection *sec, zel_link_info *info);
int zel_elf_discard_info(zel *output_zel, zel_link_info *info);

#endif
