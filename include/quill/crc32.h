// Table-driven CRC-32 over the polynomial 0x04c11db7, most significant bit
// first, without reflection or final inversion: an initial value of
// 0xffffffff gives the checksum known as CRC-32/MPEG-2.
#ifndef QUILL_CRC32_H
#define QUILL_CRC32_H

#include <array>
#include <cstdint>

extern const std::array<std::uint32_t, 256> crc32_table;

// A length of 0 or less returns `init` unchanged.
std::uint32_t xcrc32(const unsigned char *buf, std::int32_t len,
                     std::uint32_t init);

#endif
