// Header byte-order access to a field of an ELF file record, of any width,
// picked by the field's size.
#ifndef ZEL_ELF_FIELDS_H
#define ZEL_ELF_FIELDS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "elf-internal.h"

constexpr unsigned WORD32 = 4;
constexpr unsigned HALF = 2;

// A little-endian file on a little-endian host is read and written in
// place, without a call through the target's table for every field.
inline bool fields_in_host_order(const zel *azel) {
  return std::endian::native == std::endian::little &&
         azel->xvec->header_byteorder == ZEL_ENDIAN_LITTLE;
}

// A field read in the host's order.
template <std::size_t N>
zel_vma get_host_order_field(const unsigned char (&field)[N]) {
  static_assert(N == HALF || N == WORD32 || N == 8);
  if constexpr (N == HALF) {
    std::uint16_t v;
    std::memcpy(&v, field, N);
    return v;
  } else if constexpr (N == WORD32) {
    std::uint32_t v;
    std::memcpy(&v, field, N);
    return v;
  } else {
    std::uint64_t v;
    std::memcpy(&v, field, N);
    return v;
  }
}

template <std::size_t N>
zel_vma get_field(const zel *azel, const unsigned char (&field)[N]) {
  static_assert(N == HALF || N == WORD32 || N == 8);
  if (fields_in_host_order(azel)) return get_host_order_field(field);
  if constexpr (N == HALF) return azel->xvec->zel_h_getx16(field);
  else if constexpr (N == WORD32) return azel->xvec->zel_h_getx32(field);
  else return azel->xvec->zel_h_getx64(field);
}

template <std::size_t N>
void put_field(const zel *azel, zel_vma value, unsigned char (&field)[N]) {
  static_assert(N == HALF || N == WORD32 || N == 8);
  if (fields_in_host_order(azel)) {
    if constexpr (N == HALF) {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(field, &v, N);
    } else if constexpr (N == WORD32) {
      const auto v = static_cast<std::uint32_t>(value);
      std::memcpy(field, &v, N);
    } else {
      const std::uint64_t v = value;
      std::memcpy(field, &v, N);
    }
    return;
  }
  if constexpr (N == HALF) azel->xvec->zel_h_putx16(value, field);
  else if constexpr (N == WORD32) azel->xvec->zel_h_putx32(value, field);
  else azel->xvec->zel_h_putx64(value, field);
}

#endif
