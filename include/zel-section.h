// Sections: the section record, the shared pseudo-sections, creation, lookup
// and contents access.
#ifndef ZEL_SECTION_H
#define ZEL_SECTION_H

#include "zel-base.h"
#include "zel-hash.h"

struct asection {
  const char *name;  // not owned
  unsigned int id;   // process-wide unique
  unsigned int index;  // position in the file's list at creation
  asection *next;
  asection *prev;
  flagword flags;

  unsigned int user_set_vma : 1;
  unsigned int linker_mark : 1;
  unsigned int linker_has_input : 1;
  unsigned int gc_mark : 1;
  unsigned int compress_status : 2;
  unsigned int segment_mark : 1;
  unsigned int sec_info_type : 3;
  unsigned int use_rela_p : 1;
  unsigned int sec_flg0 : 1;
  unsigned int sec_flg1 : 1;
  unsigned int sec_flg2 : 1;
  unsigned int sec_flg3 : 1;
  unsigned int sec_flg4 : 1;
  unsigned int sec_flg5 : 1;
  // What the layout walks read for every input section, kept next to
  // `flags` so that a walk touches one or two cache lines of the record.
  // The alignment as a power of two, at most 63: it shares the word of the
  // bits above, which leaves the record 240 bytes (15 of them with their
  // table entries to an arena chunk instead of 14).
  unsigned int alignment_power : 8;

  unsigned int reloc_count;
  int target_index;
  zel_size_type size;  // current size, after relaxation or decompression
  zel_vma output_offset;
  asection *output_section;
  zel *owner;

  zel_vma vma;
  zel_vma lma;
  zel_size_type rawsize;  // size before such changes, 0 when unchanged
  zel_size_type compressed_size;
  arelent *relocation;
  arelent **orelocation;
  file_ptr filepos;
  file_ptr rel_filepos;
  file_ptr line_filepos;
  void *userdata;
  zel_byte *contents;
  alent *lineno;
  unsigned int lineno_count;
  unsigned int entsize;
  asection *kept_section;
  file_ptr moving_line_filepos;
  void *used_by_zel;
  asymbol *symbol;
  asymbol **symbol_ptr_ptr;
  union {
    zel_link_order *link_order;
    asection *s;
  } map_head, map_tail;
};

// Content kinds of `sec_info_type`.
inline constexpr unsigned SEC_INFO_TYPE_NONE = 0;
inline constexpr unsigned SEC_INFO_TYPE_STABS = 1;
inline constexpr unsigned SEC_INFO_TYPE_MERGE = 2;
inline constexpr unsigned SEC_INFO_TYPE_EH_FRAME = 3;
inline constexpr unsigned SEC_INFO_TYPE_JUST_SYMS = 4;
inline constexpr unsigned SEC_INFO_TYPE_TARGET = 5;
inline constexpr unsigned SEC_INFO_TYPE_EH_FRAME_ENTRY = 6;

// The entry of a file's section table: a hash entry followed by the section.
struct section_hash_entry {
  zel_hash_entry root;
  asection section;
};

// The sections a file made while it was recognised, not yet entered in
// its name table: most inputs are asked for a few names that they hold
// once or not at all, which this list answers without the table
// (zel/section.cc).  Each name's first bytes are kept beside its entry.
struct zel_unentered_sections {
  section_hash_entry **entries;  // in the order the sections were made
  unsigned int *keys;
  unsigned int count;
  unsigned int room;  // 0: sections go straight into the table
};

// The shared pseudo-sections, in this order.
inline constexpr int ZEL_COM_SECTION = 0;
inline constexpr int ZEL_UND_SECTION = 1;
inline constexpr int ZEL_ABS_SECTION = 2;
inline constexpr int ZEL_IND_SECTION = 3;
inline constexpr int ZEL_STD_SECTION_COUNT = 4;
extern asection _zel_std_section[ZEL_STD_SECTION_COUNT];

#define zel_com_section_ptr (&_zel_std_section[ZEL_COM_SECTION])
#define zel_und_section_ptr (&_zel_std_section[ZEL_UND_SECTION])
#define zel_abs_section_ptr (&_zel_std_section[ZEL_ABS_SECTION])
#define zel_ind_section_ptr (&_zel_std_section[ZEL_IND_SECTION])

inline bool zel_is_und_section(const asection *sec) { return sec == zel_und_section_ptr; }
inline bool zel_is_abs_section(const asection *sec) { return sec == zel_abs_section_ptr; }
inline bool zel_is_ind_section(const asection *sec) { return sec == zel_ind_section_ptr; }
inline bool zel_is_com_section(const asection *sec) { return (sec->flags & IS_COMMON) != 0; }

asection *zel_section_init(zel *azel, asection *newsect);
zel_hash_entry *zel_section_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                         const char *string);
bool _zel_generic_new_section_hook(zel *azel, asection *newsect);
void zel_section_list_clear(zel *azel);
asection *zel_get_section_by_name(zel *azel, const char *name);
asection *zel_get_next_section_by_name(zel *izel, asection *sec);
asection *zel_get_linker_section(zel *azel, const char *name);
asection *zel_get_section_by_name_if(zel *azel, const char *name,
                                     bool (*operation)(zel *, asection *, void *),
                                     void *user_storage);
char *zel_get_unique_section_name(zel *azel, const char *templat, int *count);
asection *zel_make_section_old_way(zel *azel, const char *name);
asection *zel_make_section_anyway_with_flags(zel *azel, const char *name, flagword flags);
asection *zel_make_section_anyway(zel *azel, const char *name);
asection *zel_make_section_with_flags(zel *azel, const char *name, flagword flags);
asection *zel_make_section(zel *azel, const char *name);
bool zel_set_section_flags(zel *azel, asection *section, flagword flags);
void zel_rename_section(zel *azel, asection *sec, const char *newname);
void zel_map_over_sections(zel *azel, void (*operation)(zel *, asection *, void *), void *obj);
asection *zel_sections_find_if(zel *azel, bool (*operation)(zel *, asection *, void *),
                               void *obj);
bool zel_set_section_size(zel *azel, asection *ptr, zel_size_type val);
bool zel_set_section_contents(zel *azel, asection *section, const void *location, file_ptr offset,
                              zel_size_type count);
// The whole contents, decompressed when needed, in a buffer that the caller
// frees.
bool zel_malloc_and_get_section(zel *azel, asection *sec, zel_byte **buf);
bool zel_get_section_contents(zel *azel, asection *section, void *location, file_ptr offset,
                              zel_size_type count);

bool _zel_generic_get_section_contents(zel *azel, asection *section, void *location,
                                       file_ptr offset, zel_size_type count);
bool _zel_generic_get_section_contents_in_window(zel *azel, asection *section, zel_window *w,
                                                 file_ptr offset, zel_size_type count);
bool _zel_generic_set_section_contents(zel *azel, asection *section, const void *location,
                                       file_ptr offset, zel_size_type count);
bool zel_generic_is_group_section(zel *azel, const asection *sec);
bool zel_generic_discard_group(zel *azel, asection *sec);
bool _zel_generic_init_private_section_data(zel *izel, asection *isec, zel *ozel, asection *osec,
                                            zel_link_info *link_info);

#endif
