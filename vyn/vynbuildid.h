// Build-ID styles: which are known, how many bytes each gives, and the
// computation of the bytes once the output is written.
#ifndef VYN_VYNBUILDID_H
#define VYN_VYNBUILDID_H

#include <cstddef>

#include "zel.h"

typedef void (*build_id_update_fn)(const void *data, std::size_t len, void *arg);
typedef bool (*checksum_fn)(zel *azel, build_id_update_fn process, void *arg);

bool validate_build_id_style(const char *style);
zel_size_type compute_build_id_size(const char *style);
bool generate_build_id(zel *azel, const char *style, checksum_fn checksum_contents,
                       unsigned char *id_bits, int size);
unsigned char read_hex(char c);

#endif
