// Reading and writing ELF fields in the target's byte order.
#ifndef VADEDA_SWAP_H
#define VADEDA_SWAP_H

#include <cstdint>
#include <cstring>

namespace vadeda {

template <int size>
struct Valtype_base;
template <>
struct Valtype_base<8> { typedef uint8_t Valtype; };
template <>
struct Valtype_base<16> { typedef uint16_t Valtype; };
template <>
struct Valtype_base<32> { typedef uint32_t Valtype; };
template <>
struct Valtype_base<64> { typedef uint64_t Valtype; };

constexpr bool host_is_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

template <int size, bool big_endian>
struct Convert_endian {
  typedef typename Valtype_base<size>::Valtype Valtype;
  static Valtype convert_host(Valtype v) {
    if constexpr (big_endian == host_is_big_endian || size == 8)
      return v;
    else if constexpr (size == 16)
      return __builtin_bswap16(v);
    else if constexpr (size == 32)
      return __builtin_bswap32(v);
    else
      return __builtin_bswap64(v);
  }
};

template <int size, bool big_endian>
struct Convert : public Convert_endian<size, big_endian> {};

// A naturally aligned value.
template <int size, bool big_endian>
struct Swap {
  typedef typename Valtype_base<size>::Valtype Valtype;
  static Valtype readval(const Valtype *p) { return Convert<size, big_endian>::convert_host(*p); }
  // The byte-pointer forms copy, so that a view into a damaged file whose
  // records are not aligned is still read correctly.
  static Valtype readval(const unsigned char *p) {
    Valtype v;
    std::memcpy(&v, p, sizeof v);
    return Convert<size, big_endian>::convert_host(v);
  }
  static void writeval(Valtype *p, Valtype v) { *p = Convert<size, big_endian>::convert_host(v); }
  static void writeval(unsigned char *p, Valtype v) {
    v = Convert<size, big_endian>::convert_host(v);
    std::memcpy(p, &v, sizeof v);
  }
};

// A value at any alignment.
template <int size, bool big_endian>
struct Swap_unaligned {
  typedef typename Valtype_base<size>::Valtype Valtype;
  static Valtype readval(const unsigned char *p) {
    Valtype v;
    std::memcpy(&v, p, sizeof v);
    return Convert<size, big_endian>::convert_host(v);
  }
  static void writeval(unsigned char *p, Valtype v) {
    v = Convert<size, big_endian>::convert_host(v);
    std::memcpy(p, &v, sizeof v);
  }
};

// A 64-bit value that is only 4-byte aligned.
template <int size, bool big_endian>
struct Swap_aligned32 : public Swap_unaligned<size, big_endian> {};

}  // namespace vadeda

#endif
