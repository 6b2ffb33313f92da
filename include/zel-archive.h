// Archives: the member-header layout, the archive's format data, the member
// cache, symbol maps and long-name tables, and the operations that read
// members and write whole archives.
#ifndef ZEL_ARCHIVE_H
#define ZEL_ARCHIVE_H

#include <sys/stat.h>

#include <cstddef>

#include "zel-base.h"

// One symbol-map entry.
struct carsym {
  const char *name;      // points into the archive's arena; null when the map ran out of names
  file_ptr file_offset;  // position of the defining member's header
};

// The archive magic strings and the header end.
inline constexpr std::size_t SARMAG = 8;
inline constexpr char ARMAG[] = "!<arch>\n";
inline constexpr char ARMAGT[] = "!<thin>\n";
inline constexpr char ARMAGB[] = "!<bout>\n";
inline constexpr char ARFMAG[] = "`\n";

// A member header: every number is ASCII text, left-aligned and padded with
// spaces.
struct ar_hdr {
  char ar_name[16];
  char ar_date[12];
  char ar_uid[6];
  char ar_gid[6];
  char ar_mode[8];
  char ar_size[10];
  char ar_fmag[2];
};
inline constexpr std::size_t ZEL_AR_HDR_SIZE = 60;
static_assert(sizeof(ar_hdr) == ZEL_AR_HDR_SIZE);

// File position of the date field of the first member's header, where a BSD
// map's date sits.
inline constexpr file_ptr ZEL_ARMAP_DATEPOS = SARMAG + offsetof(ar_hdr, ar_date);

// The format data of an archive (`tdata.any` of the open file).
struct htab;
struct artdata {
  file_ptr first_file_filepos;  // position of the first ordinary member
  htab *cache;                  // members opened so far, by header position
  zel *archive_head;            // members to write
  carsym *symdefs;
  symindex symdef_count;
  char *extended_names;  // long-name table, zero-terminated
  zel_size_type extended_names_size;
  long armap_timestamp;
  file_ptr armap_datepos;
  void *tdata;
};

// The archive data of an open archive.
artdata *zel_ardata(const zel *azel);

// The member at a map index, and a member's status from its header.
#define zel_get_elt_at_index(archive, index) \
  ((archive)->xvec->_zel_get_elt_at_index((archive), (index)))
#define zel_stat_arch_elt(member, stat)                                \
  (((member)->my_archive != nullptr ? (member)->my_archive : (member)) \
       ->xvec->_zel_stat_arch_elt((member), (stat)))

// One symbol-map record while writing.
struct orl {
  char **name;
  union {
    file_ptr pos;
    zel *member;
  } u;
  int namidx;  // offset of the name in the map's string area
};

// `zel_get_next_mapent` at the end of the map.
inline constexpr symindex ZEL_NO_MORE_SYMBOLS = ~static_cast<symindex>(0);

// Reading.
const zel_target *zel_generic_archive_p(zel *azel);
bool zel_slurp_armap(zel *azel);
bool _zel_archive_64_bit_slurp_armap(zel *azel);
bool do_slurp_bsd_armap(zel *azel);
bool _zel_slurp_extended_name_table(zel *azel);
void *_zel_generic_read_ar_hdr(zel *azel);
void *_zel_generic_read_ar_hdr_mag(zel *azel, const char *mag);
zel *_zel_get_elt_at_filepos(zel *archive, file_ptr filepos);
zel *_zel_generic_get_elt_at_index(zel *archive, symindex index);
zel *zel_openr_next_archived_file(zel *archive, zel *previous);
zel *zel_generic_openr_next_archived_file(zel *archive, zel *last_file);
symindex zel_get_next_mapent(zel *archive, symindex previous, carsym **entry);
int zel_generic_stat_arch_elt(zel *member, struct stat *buf);
zel *_zel_look_for_zel_in_cache(zel *archive, file_ptr filepos);
bool _zel_add_zel_to_archive_cache(zel *archive, file_ptr filepos, zel *member);
const char *_zel_append_relative_path(zel *archive, const char *elt_name);
zel *open_nested_file(const char *filename, zel *archive);
zel *_zel_create_empty_archive_element_shell(zel *ozel);
bool _zel_archive_close_and_cleanup(zel *azel);

// Writing.
bool zel_set_archive_head(zel *output, zel *new_head);
bool _zel_generic_mkarchive(zel *azel);
bool _zel_write_archive_contents(zel *arch);
bool _zel_construct_extended_name_table(zel *azel, bool trailing_slash, char **tabloc,
                                        zel_size_type *tablen);
bool _zel_archive_coff_construct_extended_name_table(zel *azel, char **tabloc,
                                                     zel_size_type *tablen, const char **name);
bool _zel_archive_bsd_construct_extended_name_table(zel *azel, char **tabloc, zel_size_type *tablen,
                                                    const char **name);
void zel_dont_truncate_arname(zel *azel, const char *pathname, char *arhdr);
void zel_bsd_truncate_arname(zel *azel, const char *pathname, char *arhdr);
bool _zel_compute_and_write_armap(zel *arch, unsigned int elength);
bool coff_write_armap(zel *arch, unsigned int elength, orl *map, unsigned int symbol_count,
                      int stridx);
bool bsd_write_armap(zel *arch, unsigned int elength, orl *map, unsigned int symbol_count,
                     int stridx);
bool _zel_archive_64_bit_write_armap(zel *arch, unsigned int elength, orl *map,
                                     unsigned int symbol_count, int stridx);
bool _zel_generic_write_ar_hdr(zel *archive, zel *member);
bool _zel_archive_bsd_update_armap_timestamp(zel *arch);
void _zel_ar_spacepad(char *p, std::size_t n, const char *fmt, long val);
bool _zel_ar_sizepad(char *p, std::size_t n, zel_size_type size);

#endif
