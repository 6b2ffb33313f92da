// The object-file library: open files, recognise their format among the
// configured target vectors, and read and write them through one
// format-independent model of sections, symbols and relocations.
//
// Failures return false, null or -1 and leave the reason in the library's
// last error code (`zel_get_error`, `zel_errmsg`).
#ifndef ZEL_H
#define ZEL_H

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>

#include "zel-arch.h"
#include "zel-archive.h"
#include "zel-base.h"
#include "zel-error.h"
#include "zel-hash.h"
#include "zel-reloc.h"
#include "zel-section.h"
#include "zel-symbol.h"
#include "zel-target.h"

// ---------------------------------------------------------------------------
// I/O method table of an open file.

struct zel_iovec {
  file_ptr (*bread)(zel *azel, void *buf, file_ptr nbytes);
  file_ptr (*bwrite)(zel *azel, const void *where, file_ptr nbytes);
  file_ptr (*btell)(zel *azel);
  int (*bseek)(zel *azel, file_ptr offset, int whence);
  int (*bclose)(zel *azel);
  int (*bflush)(zel *azel);
  int (*bstat)(zel *azel, struct stat *sb);
  // Answers the address of the requested byte, or the all-ones address.
  void *(*bmmap)(zel *azel, void *addr, zel_size_type len, int prot, int flags, file_ptr offset,
                 void **map_addr, zel_size_type *map_len);
};

// The stream of an in-memory file.
struct zel_in_memory {
  zel_size_type size;  // bytes of valid contents
  zel_byte *buffer;    // owned; grows in steps of ZEL_IN_MEMORY_STEP bytes
};
inline constexpr zel_size_type ZEL_IN_MEMORY_STEP = 128;

// The all-ones address that `bmmap` answers on failure.
inline void *const ZEL_MMAP_FAILED = reinterpret_cast<void *>(~static_cast<uintptr_t>(0));

// The build-ID note contents of a file.
struct zel_build_id {
  zel_size_type size;
  zel_byte data[1];
};

// ---------------------------------------------------------------------------
// The open-file object.

struct zel_stream_state;

struct zel {
  char *filename;  // private copy, freed with the record
  const zel_target *xvec;
  void *iostream;
  zel_stream_state *stream_state;  // the cache's buffers for the open stream, or null
  const zel_iovec *iovec;
  zel *lru_prev;  // ring of cached open files
  zel *lru_next;
  ufile_ptr where;  // position relative to the file's own start
  int64_t mtime;
  unsigned int id;

  zel_format format : 3;
  zel_direction direction : 2;
  flagword flags : 20;
  unsigned int cacheable : 1;
  unsigned int target_defaulted : 1;
  unsigned int opened_once : 1;
  unsigned int mtime_set : 1;
  unsigned int no_export : 1;
  unsigned int output_has_begun : 1;
  unsigned int has_armap : 1;
  unsigned int is_thin_archive : 1;
  unsigned int selective_search : 1;
  unsigned int is_linker_output : 1;
  unsigned int is_linker_input : 1;
  zel_plugin_format plugin_format : 2;
  unsigned int lto_output : 1;
  // The name was made from a thin archive's relative entry and the
  // archive's folder: the archive names the file relative to itself.
  unsigned int thin_relative_name : 1;
  // A damaged compressed section was reported: each target vector tried on
  // the file meets it again, and one cause is said once.
  unsigned int compress_damage_said : 1;

  zel *plugin_dummy_zel;
  ufile_ptr origin;        // start of an archive member inside its container
  ufile_ptr proxy_origin;  // just after the member's header
  zel_hash_table section_htab;
  zel_unentered_sections unentered_sections;
  asection *sections;
  asection *section_last;
  unsigned int section_count;
  int archive_pass;
  zel_vma start_address;
  asymbol **outsymbols;
  unsigned int symcount;
  unsigned int dynsymcount;
  const zel_arch_info_type *arch_info;
  void *arelt_data;  // owned
  zel *my_archive;
  zel *archive_next;
  zel *archive_head;
  zel *nested_archives;
  union {
    zel *next;
    zel_link_hash_table *hash;
  } link;
  union {
    elf_obj_tdata *elf_obj_data;
    aout_data_struct *aout_data;
    coff_tdata *coff_obj_data;
    pe_tdata *pe_obj_data;
    srec_data_struct *srec_data;
    verilog_data_struct *verilog_data;
    ihex_data_struct *ihex_data;
    tekhex_data_struct *tekhex_data;
    plugin_data_struct *plugin_data;
    void *any;
  } tdata;
  void *usrdata;
  objalloc *memory;  // owned
  const zel_build_id *build_id;
  // What is left of the record pool's piece that the link orders of a
  // link's output are taken from: the next order and how many follow it.
  zel_link_order *link_order_room;
  unsigned int link_order_room_left;
};

// Readers of the record for code outside the library.
inline const char *zel_get_filename(const zel *azel) { return azel->filename; }
inline unsigned int zel_get_symcount(const zel *azel) { return azel->symcount; }
inline zel_flavour zel_get_flavour(const zel *azel) { return azel->xvec->flavour; }

// ---------------------------------------------------------------------------
// Life cycle (opening, closing, arena allocation).

extern int zel_use_reserved_id;

void zel_init();
zel *_zel_new_zel();
zel *_zel_new_zel_contained_in(zel *ozel);
void _zel_delete_zel(zel *azel);
bool _zel_free_cached_info(zel *azel);
zel *zel_fopen(const char *filename, const char *target, const char *mode, int fd);
zel *zel_openr(const char *filename, const char *target);
zel *zel_fdopenr(const char *filename, const char *target, int fd);
zel *zel_openw(const char *filename, const char *target);
zel *zel_create(const char *filename, zel *templ);
bool zel_close(zel *azel);
bool zel_close_all_done(zel *azel);
// As zel_close, but the record is released whatever the result: a file whose
// writing or clean-up fails is closed without being completed.
bool zel_close_and_release(zel *azel);
bool zel_make_writable(zel *azel);
bool zel_make_readable(zel *azel);
void *zel_alloc(zel *azel, zel_size_type size);
void *zel_alloc2(zel *azel, zel_size_type nmemb, zel_size_type size);
void *zel_zalloc(zel *azel, zel_size_type size);
void *zel_zalloc2(zel *azel, zel_size_type nmemb, zel_size_type size);
void zel_release(zel *azel, void *block);
// `size` bytes, aligned to a cache line, from the record pool's huge-page
// room, that stay taken until the process ends: for records a link keeps
// to its end (its layout's statements).  Null when the size is zero or more
// than a mapping can share, or no room can be had.  The room is not cleared.
void *_zel_lasting_room(std::size_t size);

// ---------------------------------------------------------------------------
// File I/O and the cache of open files.

enum cache_flag {
  CACHE_NORMAL = 0,
  CACHE_NO_OPEN = 1,
  CACHE_NO_SEEK = 2,
  CACHE_NO_SEEK_ERROR = 4
};

zel_size_type zel_bread(void *ptr, zel_size_type size, zel *azel);
zel_size_type zel_bwrite(const void *ptr, zel_size_type size, zel *azel);
int zel_seek(zel *azel, file_ptr position, int direction);
file_ptr zel_tell(zel *azel);
int zel_flush(zel *azel);
int zel_stat(zel *azel, struct stat *statbuf);
FILE *real_fopen(const char *filename, const char *modes);
file_ptr real_ftell(FILE *file);
int real_fseek(FILE *file, file_ptr offset, int whence);

int zel_cache_max_open();
bool zel_cache_init(zel *azel);
FILE *zel_open_file(zel *azel);
bool zel_cache_close(zel *azel);
bool zel_cache_close_all();
FILE *zel_cache_lookup_worker(zel *azel, cache_flag flag);
extern const zel_iovec cache_iovec;
extern const zel_iovec _zel_memory_iovec;

// ---------------------------------------------------------------------------
// Format recognition.

bool zel_check_format(zel *azel, zel_format format);
bool zel_check_format_matches(zel *azel, zel_format format, char ***matching);
bool zel_set_format(zel *azel, zel_format format);

// ---------------------------------------------------------------------------
// Library utilities.

void *zel_malloc(zel_size_type size);
void *zel_malloc2(zel_size_type nmemb, zel_size_type size);
void *zel_realloc(void *ptr, zel_size_type size);
void *zel_realloc_or_free(void *ptr, zel_size_type size);
void *zel_zmalloc(zel_size_type size);

zel_vma zel_getb16(const void *p);
zel_vma zel_getl16(const void *p);
zel_signed_vma zel_getb_signed_16(const void *p);
zel_signed_vma zel_getl_signed_16(const void *p);
void zel_putb16(zel_vma data, void *p);
void zel_putl16(zel_vma data, void *p);
zel_vma zel_getb32(const void *p);
zel_vma zel_getl32(const void *p);
zel_signed_vma zel_getb_signed_32(const void *p);
zel_signed_vma zel_getl_signed_32(const void *p);
void zel_putb32(zel_vma data, void *p);
void zel_putl32(zel_vma data, void *p);
zel_uint64_t zel_getb64(const void *p);
zel_uint64_t zel_getl64(const void *p);
zel_int64_t zel_getb_signed_64(const void *p);
zel_int64_t zel_getl_signed_64(const void *p);
void zel_putb64(zel_uint64_t data, void *p);
void zel_putl64(zel_uint64_t data, void *p);

bool zel_write_bigendian_4byte_int(zel *azel, unsigned int i);
unsigned int zel_log2(zel_vma x);
zel_vma safe_read_leb128(zel *azel, const zel_byte *data, unsigned int *length_return, bool sign,
                         const zel_byte *end);

// ---------------------------------------------------------------------------
// File-level accessors.

bool zel_set_file_flags(zel *azel, flagword flags);
bool zel_set_start_address(zel *azel, zel_vma vma);
unsigned int zel_get_gp_size(zel *azel);
void zel_set_gp_size(zel *azel, unsigned int i);
long zel_get_reloc_upper_bound(zel *azel, asection *asect);
long zel_canonicalize_reloc(zel *azel, asection *asect, arelent **location, asymbol **symbols);
void zel_set_reloc(zel *azel, asection *asect, arelent **location, unsigned int count);
// Appends a program header that the user asked for to an ELF output's
// segment map; other formats record nothing.
bool zel_record_phdr(zel *azel, unsigned long type, bool flags_valid, flagword flags,
                     bool at_valid, zel_vma at, bool includes_filehdr, bool includes_phdrs,
                     unsigned int count, asection **secs);
int zel_get_arch_size(zel *azel);
// 0: the ELF back end's machine code, 1 and 2: its alternatives.
bool zel_alt_mach_code(zel *azel, int alternative);
// Page sizes of a named ELF target; 0 when unknown or not ELF.  Setting one
// also sets it for the target's other byte orders, for the whole process.
zel_vma zel_emul_get_maxpagesize(const char *emul);
void zel_emul_set_maxpagesize(const char *emul, zel_vma size);
zel_vma zel_emul_get_commonpagesize(const char *emul);
void zel_emul_set_commonpagesize(const char *emul, zel_vma size);
void zel_sprintf_vma(zel *azel, char *buf, zel_vma value);
void zel_fprintf_vma(zel *azel, void *stream, zel_vma value);
zel_vma zel_scan_vma(const char *string, const char **end, int base);
zel_byte *zel_get_relocated_section_contents(zel *azel, zel_link_info *link_info,
                                             zel_link_order *link_order, zel_byte *data,
                                             bool relocatable, asymbol **symbols);
// Demangles with the file's conventions; the caller frees the text.
char *zel_demangle(zel *azel, const char *name, int options);
char *zel_core_file_failing_command(zel *azel);
bool generic_core_file_matches_executable_p(zel *core_zel, zel *exec_zel);

// Section contents, symbols and relocations through the file's vector.
#define zel_get_symtab_upper_bound(azel) ((azel)->xvec->_zel_get_symtab_upper_bound(azel))
#define zel_canonicalize_symtab(azel, location) \
  ((azel)->xvec->_zel_canonicalize_symtab((azel), (location)))
#define zel_make_empty_symbol(azel) ((azel)->xvec->_zel_make_empty_symbol(azel))
#define zel_get_symbol_info(azel, symbol, ret) \
  ((azel)->xvec->_zel_get_symbol_info((azel), (symbol), (ret)))
#define zel_sizeof_headers(azel, info) ((azel)->xvec->_zel_sizeof_headers((azel), (info)))
#define zel_set_arch_mach(azel, arch, mach) \
  ((azel)->xvec->_zel_set_arch_mach((azel), (arch), (mach)))

#endif
