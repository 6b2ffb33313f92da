// Separate debug files: the ".gnu_debuglink" and ".gnu_debugaltlink"
// sections that name them, the search for the named file, and the section
// that the copier adds to point at one.
#ifndef ZEL_DEBUGLINK_H
#define ZEL_DEBUGLINK_H

#include <cstdint>

#include "zel-base.h"

// The CRC-32 of ISO 3309 continued over `len` bytes; start with 0.
std::uint32_t zel_calc_gnu_debuglink_crc32(std::uint32_t crc, const unsigned char *buf,
                                           zel_size_type len);
// The linked file name and its CRC, or null; the name is the caller's to
// free.
char *zel_get_debug_link_info(zel *azel, std::uint32_t *crc32_out);
// The alternate file name (the caller's to free) with the build ID in a new
// allocation, or null.
char *zel_get_alt_debug_link_info(zel *azel, zel_size_type *buildid_len, zel_byte **buildid_out);
// The path of the found debug file (the caller's to free), or null; `dir` is
// the global debug directory ("." when null).
char *zel_follow_gnu_debuglink(zel *azel, const char *dir);
char *zel_follow_gnu_debugaltlink(zel *azel, const char *dir);
asection *zel_create_gnu_debuglink_section(zel *azel, const char *filename);
bool zel_fill_in_gnu_debuglink_section(zel *azel, asection *sect, const char *filename);

#endif
