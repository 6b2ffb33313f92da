// The ELF writing side: the string-table builder, output section headers,
// the segment map, the file layout, writing an object, copying private data,
// the output symbol table and object attributes.
//
// The records of elf-zel.h are filled here for files opened for writing.
// The routines that the vector slots take are declared with the vector
// builder in elf-zel.h.
#ifndef ELF_ZEL_WRITE_H
#define ELF_ZEL_WRITE_H

#include <cstddef>

#include "elf-zel.h"

// ---------------------------------------------------------------------------
// String tables.

struct elf_strtab_hash_entry {
  zel_hash_entry root;
  // 0: no index yet; else the length plus the terminator.  Negative during
  // and after finalisation for a string stored as the tail of another.
  int len;
  unsigned int refcount;
  union {
    zel_size_type index;            // the index, then the byte offset once finalised
    elf_strtab_hash_entry *suffix;  // the keeper while finalisation runs
  } u;
};

struct elf_strtab_hash {
  zel_hash_table table;
  std::size_t size;        // indices handed out, index 0 included
  std::size_t alloced;     // capacity of `array`
  zel_size_type sec_size;  // 0 until finalised, then the table's bytes
  elf_strtab_hash_entry **array;
};

// A snapshot for rollback: the builder's size and one count per index.
struct strtab_save {
  std::size_t size;
  unsigned int refcount[1];
};

// The result of an addition that ran out of memory.
inline constexpr std::size_t ELF_STRTAB_NO_INDEX = ~static_cast<std::size_t>(0);

// A builder sized for `expected` strings, which spares the growth of its
// table while they are added, and for `appended` more strings added by
// `_zel_elf_strtab_append`.  With `room_owner`, a link's written output,
// its entries are taken from that file's record pool (they go when the file
// does).
elf_strtab_hash *_zel_elf_strtab_init(std::size_t expected = 0, std::size_t appended = 0,
                                      zel *room_owner = nullptr);
void _zel_elf_strtab_free(elf_strtab_hash *tab);
std::size_t _zel_elf_strtab_add(elf_strtab_hash *tab, const char *str, bool copy);
// The same with the name's `zel_hash_string` hash already known.
std::size_t _zel_elf_strtab_add_hashed(elf_strtab_hash *tab, const char *str, unsigned long hash,
                                       bool copy);
// Adds a string under an index of its own without looking for an equal
// one, for a caller that adds each such string once (a global's name); the
// string is not copied.  Finishing the table gives equal strings one place,
// so the table is the one `_zel_elf_strtab_add` builds.
std::size_t _zel_elf_strtab_append(elf_strtab_hash *tab, const char *str);
// `_zel_elf_strtab_append` for a caller that may add its string again
// after giving up its reference (a dynamic symbol hidden, then recorded
// again): `idx`, the index that caller had, is taken again while it still
// holds that very string, as a lookup would have found it.
std::size_t _zel_elf_strtab_append_again(elf_strtab_hash *tab, const char *str, std::size_t idx);
void _zel_elf_strtab_addref(elf_strtab_hash *tab, std::size_t idx);
void _zel_elf_strtab_delref(elf_strtab_hash *tab, std::size_t idx);
unsigned int _zel_elf_strtab_refcount(elf_strtab_hash *tab, std::size_t idx);
void _zel_elf_strtab_clear_all_refs(elf_strtab_hash *tab);
strtab_save *_zel_elf_strtab_save(elf_strtab_hash *tab);
void _zel_elf_strtab_restore(elf_strtab_hash *tab, const strtab_save *save);
zel_size_type _zel_elf_strtab_size(const elf_strtab_hash *tab);
void _zel_elf_strtab_finalize(elf_strtab_hash *tab);
// A finished table's offset of index `idx`, taking one reference of it;
// inline, a linked library's every dynamic and global symbol asks.
inline zel_size_type _zel_elf_strtab_offset(elf_strtab_hash *tab, std::size_t idx) {
  if (idx == 0) return 0;
  ZEL_ASSERT(idx < tab->size);
  ZEL_ASSERT(tab->sec_size != 0);
  if (idx >= tab->size) return 0;
  elf_strtab_hash_entry *const entry = tab->array[idx];
  ZEL_ASSERT(entry->refcount > 0);
  if (entry->refcount > 0) entry->refcount--;
  return entry->u.index;
}
bool _zel_elf_strtab_emit(zel *azel, elf_strtab_hash *tab);

// ---------------------------------------------------------------------------
// Output section headers.

// The name index of a header whose name is added later.
inline constexpr unsigned int ELF_SH_NAME_DELAYED = ~0u;

struct fake_section_arg {
  zel_link_info *link_info;
  bool failed;
};

// `arg` is a `fake_section_arg`.
void elf_fake_sections(zel *azel, asection *asect, void *arg);
bool _zel_elf_init_reloc_shdr(zel *azel, zel_elf_section_reloc_data *reldata, const char *sec_name,
                              bool use_rela_p, bool delay_st_name_p);
bool _zel_elf_set_reloc_sh_name(zel *azel, Elf_Internal_Shdr *rel_hdr, const char *sec_name,
                                bool use_rela_p);
bool assign_section_numbers(zel *azel, zel_link_info *link_info);
// `failedptrarg` points at a bool.
void zel_elf_set_group_contents(zel *azel, asection *sec, void *failedptrarg);
unsigned int _zel_elf_section_from_zel_section(zel *azel, asection *asect);

// ---------------------------------------------------------------------------
// Segment map.

struct elf_segment_map {
  elf_segment_map *next;
  zel_vma p_type;
  zel_vma p_flags;
  zel_vma p_paddr;
  zel_vma p_vaddr_offset;
  zel_vma p_align;
  zel_vma p_size;
  zel_vma header_size;
  unsigned int p_flags_valid : 1;
  unsigned int p_paddr_valid : 1;
  unsigned int p_align_valid : 1;
  unsigned int p_size_valid : 1;
  unsigned int includes_filehdr : 1;
  unsigned int includes_phdrs : 1;
  unsigned int count;
  asection *sections[1];  // `count` entries; room for one at least
};

// Bytes of a map record holding `count` sections.
inline std::size_t elf_segment_map_size(unsigned int count) {
  return sizeof(elf_segment_map) + (count > 1 ? count - 1 : 0) * sizeof(asection *);
}

inline elf_segment_map *elf_seg_map(const zel *azel) { return elf_tdata(azel)->o->seg_map; }

bool _zel_elf_map_sections_to_segments(zel *azel, zel_link_info *info);
zel_size_type get_program_header_size(zel *azel, zel_link_info *info);
elf_segment_map *make_mapping(zel *azel, asection **sections, unsigned int from, unsigned int to,
                              bool phdr);
elf_segment_map *_zel_elf_make_dynamic_segment(zel *azel, asection *dynsec);
// A qsort comparison of two `asection *`.
int elf_sort_sections(const void *arg1, const void *arg2);
const char *get_segment_type(unsigned int p_type);

// ---------------------------------------------------------------------------
// File layout.

bool _zel_elf_compute_section_file_positions(zel *azel, zel_link_info *link_info);
// The place of a header at `offset` (aligned when asked) and the offset
// after it.  A position that no file offset holds becomes
// ELF_POSITION_OVERFLOW and stays so for what follows; `_zel_elf_layout_fits`
// reports it.
inline constexpr file_ptr ELF_POSITION_OVERFLOW = INT64_MIN;
file_ptr _zel_elf_assign_file_position_for_section(Elf_Internal_Shdr *i_shdrp, file_ptr offset,
                                                   bool align);
// The largest alignment given to a section's place in the file there: a
// place that nothing maps needs no more.
inline constexpr zel_vma ELF_MAX_FILE_ALIGNMENT = 0x10000;
// `offset` moved on by `by` bytes, ELF_POSITION_OVERFLOW when it cannot be.
file_ptr _zel_elf_advance_position(file_ptr offset, zel_vma by);
// Whether every placed header, and with `header_table` the section header
// table at `e_shoff`, can be written: no position lost to an overflow, and
// no offset, size or end that the file's class cannot hold (a 32-bit file's
// fields would cut them).  Else an error naming the first section that does
// not fit, with `zel_error_file_too_big`.
bool _zel_elf_layout_fits(zel *azel, bool header_table);
// The section-in-segment test; the plain form checks addresses and is not
// strict.
bool elf_section_in_segment(const Elf_Internal_Shdr *hdr, const Elf_Internal_Phdr *phdr,
                            bool check_vma, bool strict);
inline bool elf_section_in_segment(const Elf_Internal_Shdr *hdr, const Elf_Internal_Phdr *phdr) {
  return elf_section_in_segment(hdr, phdr, true, false);
}
void print_segment_map(const elf_segment_map *m);

// ---------------------------------------------------------------------------
// Writing.

bool _zel_elf_assign_file_positions_for_non_load(zel *azel);
bool _zel_elf_validate_reloc(zel *azel, arelent *areloc);
zel_reloc_status_type _zel_elf_rel_vtable_reloc_fn(zel *azel, arelent *re, asymbol *symbol,
                                                   void *data, asection *is, zel *ozel,
                                                   char **errmsg);

// ---------------------------------------------------------------------------
// Copying private data.

bool _zel_elf_fixup_group_sections(zel *izel, asection *discarded);
bool copy_special_section_fields(const zel *izel, zel *ozel, const Elf_Internal_Shdr *iheader,
                                 Elf_Internal_Shdr *oheader, unsigned int secnum);

// ---------------------------------------------------------------------------
// Output symbol table.

// Codes kept in place of a section index for a symbol that lay in a section
// without a library section of its own.
inline constexpr unsigned int COPIED_IN_SYMTAB = 0xFFFFFF40;
inline constexpr unsigned int COPIED_IN_DYNSYM = 0xFFFFFF41;
inline constexpr unsigned int COPIED_IN_STRTAB = 0xFFFFFF42;
inline constexpr unsigned int COPIED_IN_SHSTRTAB = 0xFFFFFF43;
inline constexpr unsigned int COPIED_IN_SYMTAB_SHNDX = 0xFFFFFF44;

struct elf_sym_strtab {
  Elf_Internal_Sym sym;
  unsigned long dest_index;
  unsigned long destshndx_index;
};

bool swap_out_syms(zel *azel, elf_strtab_hash **sttp, bool relocatable_p);
bool elf_map_symbols(zel *azel, unsigned int *pnum_locals);
bool sym_is_global(zel *azel, asymbol *sym);
bool ignore_section_sym(zel *azel, asymbol *sym);
int _zel_elf_symbol_from_zel_symbol(zel *azel, asymbol **asym_ptr_ptr);

// ---------------------------------------------------------------------------
// Object attributes.

inline constexpr int ATTR_TYPE_FLAG_INT_VAL = 1 << 0;
inline constexpr int ATTR_TYPE_FLAG_STR_VAL = 1 << 1;
inline constexpr int ATTR_TYPE_FLAG_NO_DEFAULT = 1 << 2;

inline constexpr unsigned int Tag_NULL = 0;
inline constexpr unsigned int Tag_File = 1;
inline constexpr unsigned int Tag_Section = 2;
inline constexpr unsigned int Tag_Symbol = 3;
inline constexpr unsigned int Tag_compatibility = 32;

inline obj_attribute *elf_known_obj_attributes(const zel *azel, int vendor) {
  return elf_tdata(azel)->known_obj_attributes[vendor];
}
inline obj_attribute_list *elf_other_obj_attributes(const zel *azel, int vendor) {
  return elf_tdata(azel)->other_obj_attributes[vendor];
}

int _zel_elf_obj_attrs_arg_type(zel *azel, int vendor, unsigned int tag);
void zel_elf_add_obj_attr_int(zel *azel, int vendor, unsigned int tag, unsigned int i);
void zel_elf_add_obj_attr_string(zel *azel, int vendor, unsigned int tag, const char *s);
void zel_elf_add_obj_attr_int_string(zel *azel, int vendor, unsigned int tag, unsigned int i,
                                     const char *s);
char *_zel_elf_attr_strdup(zel *azel, const char *s);
zel_size_type zel_elf_obj_attr_size(zel *azel);
void zel_elf_set_obj_attr_contents(zel *azel, zel_byte *contents, zel_size_type size);
void _zel_elf_parse_attributes(zel *azel, Elf_Internal_Shdr *hdr);
void _zel_elf_copy_obj_attributes(zel *izel, zel *ozel);

#endif
