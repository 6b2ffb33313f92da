// Compressed debugging sections: the "ZLIB" header form of ".zdebug"
// sections and the ELF compression header form, decompressed when read and
// compressed when written.
#ifndef ZEL_COMPRESS_H
#define ZEL_COMPRESS_H

#include "zel-base.h"

// `compress_status` of a section.
inline constexpr unsigned int COMPRESS_SECTION_NONE = 0;
// `contents` hold the final data, compressed or kept as it was.
inline constexpr unsigned int COMPRESS_SECTION_DONE = 1;
// `size` is the uncompressed size, `compressed_size` the size on file.
inline constexpr unsigned int DECOMPRESS_SECTION_SIZED = 2;

// What only the ELF reader knows of a file and its sections.  The ELF code
// installs a record when it is built in; until then no file counts as ELF
// here and only the "ZLIB" form is recognised.
struct zel_elf_compress_info {
  // 1 for an ELF class 32 file, 2 for class 64.
  unsigned int (*elf_class)(const zel *azel);
  // The flags of the section's ELF header (0 when it has no ELF data).
  zel_uint64_t (*section_flags)(const asection *sec);
  void (*set_section_flags)(asection *sec, zel_uint64_t flags);
};
extern const zel_elf_compress_info *_zel_elf_compress_info;

// 0 (no ELF compression header), 12 (ELF class 32) or 24 (class 64); with
// `sec` null, the header size that the file's flags ask for on output.
unsigned int zel_get_compression_header_size(zel *azel, asection *sec);
// Whether the section's stored contents are compressed.  The header size is
// -1 for an ELF compression header that is not valid and 0 for the "ZLIB"
// form; the uncompressed size is the header's, else the section's size.
bool zel_is_section_compressed_with_header(zel *azel, asection *sec, int *compression_header_size_p,
                                           zel_size_type *uncompressed_size_p);
bool zel_is_section_compressed(zel *azel, asection *sec);
// True when `contents` start with a valid ELF compression header for `sec`;
// its uncompressed size then goes to `*uncompressed_size`.
bool zel_check_compression_header(zel *azel, const zel_byte *contents, asection *sec,
                                  zel_size_type *uncompressed_size);
// Writes the header of a section compressed on output in the form the
// file's flags ask for.
void zel_update_compression_header(zel *azel, zel_byte *contents, asection *sec);
// Prepares a compressed input section to be decompressed when read.
bool zel_init_section_decompress_status(zel *azel, asection *sec);
// Says that `name`, a compressed section of `azel`, cannot be decompressed;
// said once for the file, however many target vectors read it.
void zel_report_decompress_damage(zel *azel, const char *name);
// Reads an input section and compresses it for the copier to write.
bool zel_init_section_compress_status(zel *azel, asection *sec);
// Compresses an output section's contents; takes over `uncompressed_buffer`,
// which must come from the host allocator.
bool zel_compress_section(zel *azel, asection *sec, zel_byte *uncompressed_buffer);
// The whole, uncompressed contents; allocated (the caller frees them) when
// `*ptr` is null, else written to `*ptr`.  Empty contents give null.
bool zel_get_full_section_contents(zel *azel, asection *sec, zel_byte **ptr);
void zel_cache_section_contents(asection *sec, void *contents);
// The size and contents of a compressed section copied between ELF classes;
// `*ptr` is a host allocation that may be replaced.
zel_size_type zel_convert_section_size(zel *izel, asection *isec, zel *ozel, zel_size_type size);
bool zel_convert_section_contents(zel *izel, asection *isec, zel *ozel, zel_byte **ptr,
                                  zel_size_type *ptr_size);

#endif
