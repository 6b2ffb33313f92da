// CRC-32 over the polynomial 0x04c11db7, most significant bit first. The
// table is built at compile time.
#include "quill/crc32.h"

namespace {

constexpr std::uint32_t polynomial = 0x04c11db7;
constexpr std::uint32_t top_bit = 0x80000000;
constexpr unsigned bits_per_byte = 8;
constexpr unsigned register_shift = 24;

constexpr std::array<std::uint32_t, 256> make_crc32_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    std::uint32_t reg = i << register_shift;
    for (unsigned bit = 0; bit < bits_per_byte; ++bit)
      reg = (reg & top_bit) ? (reg << 1) ^ polynomial : reg << 1;
    table[i] = reg;
  }
  return table;
}

}  // namespace

constinit const std::array<std::uint32_t, 256> crc32_table =
    make_crc32_table();

std::uint32_t xcrc32(const unsigned char *buf, std::int32_t len,
                     std::uint32_t init) {
  std::uint32_t crc = init;
  // A negative count is nothing to checksum, not a huge one.
  for (std::int32_t i = 0; i < len; ++i)
    crc = (crc << bits_per_byte) ^
          crc32_table[(crc >> register_shift) ^ buf[i]];
  return crc;
}
