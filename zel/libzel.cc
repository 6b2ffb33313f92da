// Library utilities: allocation that reports exhaustion through the error
// code, byte-order readers and writers, the generic slot routines, the
// bounded LEB128 reader and the alignment helper.
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "libzel-internal.h"

namespace {

constexpr zel_size_type SIGNED_64_MAX = std::numeric_limits<int64_t>::max();
constexpr zel_size_type HALF_WIDTH = zel_size_type{1} << 32;
constexpr unsigned int LEB128_BITS_PER_BYTE = 7;
constexpr zel_byte LEB128_MORE = 0x80;
constexpr zel_byte LEB128_PAYLOAD = 0x7f;
constexpr zel_byte LEB128_SIGN = 0x40;
constexpr unsigned int VMA_BITS = 64;

constexpr bool host_big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Reads `n` bytes (2, 4 or 8), most significant first when `big`: one load,
// swapped when the host's order is the other one.  These readers run for
// every field of every record the library reads.
template <typename T>
T load(const void *p, bool big) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if (big == host_big) return v;
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
  if constexpr (sizeof(T) == 8) return __builtin_bswap64(v);
}

template <typename T>
void store(T v, void *p, bool big) {
  if (big != host_big) {
    if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
    if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
  }
  std::memcpy(p, &v, sizeof v);
}

zel_uint64_t get_bytes(const void *p, unsigned int n, bool big) {
  switch (n) {
    case 2: return load<std::uint16_t>(p, big);
    case 4: return load<std::uint32_t>(p, big);
    default: return load<std::uint64_t>(p, big);
  }
}

void put_bytes(zel_uint64_t data, void *p, unsigned int n, bool big) {
  switch (n) {
    case 2: store(static_cast<std::uint16_t>(data), p, big); return;
    case 4: store(static_cast<std::uint32_t>(data), p, big); return;
    default: store(static_cast<std::uint64_t>(data), p, big); return;
  }
}

// Sign-extends the low `bits` bits.
zel_signed_vma sign_extend(zel_uint64_t v, unsigned int bits) {
  const zel_uint64_t sign = zel_uint64_t{1} << (bits - 1);
  return static_cast<zel_signed_vma>((v ^ sign) - sign);
}

bool product_overflows(zel_size_type nmemb, zel_size_type size) {
  return (nmemb >= HALF_WIDTH || size >= HALF_WIDTH) && size != 0 &&
         nmemb > std::numeric_limits<zel_size_type>::max() / size;
}

}  // namespace

void *zel_malloc(zel_size_type size) {
  if (size > SIGNED_64_MAX) {
    zel_set_error(zel_error_no_memory);
    return nullptr;
  }
  void *const ptr = std::malloc(size);
  if (ptr == nullptr && size != 0) zel_set_error(zel_error_no_memory);
  return ptr;
}

void *zel_malloc2(zel_size_type nmemb, zel_size_type size) {
  if (product_overflows(nmemb, size)) {
    zel_set_error(zel_error_no_memory);
    return nullptr;
  }
  return zel_malloc(nmemb * size);
}

void *zel_realloc(void *ptr, zel_size_type size) {
  if (ptr == nullptr) return zel_malloc(size);
  if (size > SIGNED_64_MAX) {
    zel_set_error(zel_error_no_memory);
    return nullptr;
  }
  void *const ret = std::realloc(ptr, size);
  if (ret == nullptr && size != 0) zel_set_error(zel_error_no_memory);
  return ret;
}

void *zel_realloc_or_free(void *ptr, zel_size_type size) {
  void *const ret = zel_realloc(ptr, size);
  if (ret == nullptr) std::free(ptr);
  return ret;
}

void *zel_zmalloc(zel_size_type size) {
  void *const ptr = zel_malloc(size);
  if (ptr != nullptr && size != 0) std::memset(ptr, 0, size);
  return ptr;
}

zel_vma zel_getb16(const void *p) { return get_bytes(p, 2, true); }
zel_vma zel_getl16(const void *p) { return get_bytes(p, 2, false); }
zel_signed_vma zel_getb_signed_16(const void *p) { return sign_extend(get_bytes(p, 2, true), 16); }
zel_signed_vma zel_getl_signed_16(const void *p) {
  return sign_extend(get_bytes(p, 2, false), 16);
}
void zel_putb16(zel_vma data, void *p) { put_bytes(data, p, 2, true); }
void zel_putl16(zel_vma data, void *p) { put_bytes(data, p, 2, false); }
zel_vma zel_getb32(const void *p) { return get_bytes(p, 4, true); }
zel_vma zel_getl32(const void *p) { return get_bytes(p, 4, false); }
zel_signed_vma zel_getb_signed_32(const void *p) { return sign_extend(get_bytes(p, 4, true), 32); }
zel_signed_vma zel_getl_signed_32(const void *p) {
  return sign_extend(get_bytes(p, 4, false), 32);
}
void zel_putb32(zel_vma data, void *p) { put_bytes(data, p, 4, true); }
void zel_putl32(zel_vma data, void *p) { put_bytes(data, p, 4, false); }
zel_uint64_t zel_getb64(const void *p) { return get_bytes(p, 8, true); }
zel_uint64_t zel_getl64(const void *p) { return get_bytes(p, 8, false); }
zel_int64_t zel_getb_signed_64(const void *p) {
  return static_cast<zel_int64_t>(get_bytes(p, 8, true));
}
zel_int64_t zel_getl_signed_64(const void *p) {
  return static_cast<zel_int64_t>(get_bytes(p, 8, false));
}
void zel_putb64(zel_uint64_t data, void *p) { put_bytes(data, p, 8, true); }
void zel_putl64(zel_uint64_t data, void *p) { put_bytes(data, p, 8, false); }

bool zel_write_bigendian_4byte_int(zel *azel, unsigned int i) {
  zel_byte buffer[4];
  zel_putb32(i, buffer);
  return zel_bwrite(buffer, sizeof buffer, azel) == sizeof buffer;
}

unsigned int zel_log2(zel_vma x) {
  // The bits of x - 1: the power of two at or above x.
  if (x <= 1) return 0;
  return static_cast<unsigned int>(std::bit_width(x - 1));
}

zel_vma safe_read_leb128(zel *, const zel_byte *data, unsigned int *length_return, bool sign,
                         const zel_byte *end) {
  zel_vma result = 0;
  unsigned int num_read = 0;
  unsigned int shift = 0;
  zel_byte byte = 0;
  while (data < end) {
    byte = *data++;
    ++num_read;
    if (shift < VMA_BITS) result |= static_cast<zel_vma>(byte & LEB128_PAYLOAD) << shift;
    shift += LEB128_BITS_PER_BYTE;
    if ((byte & LEB128_MORE) == 0) break;
  }
  if (length_return != nullptr) *length_return = num_read;
  if (sign && shift < VMA_BITS && (byte & LEB128_SIGN) != 0) result |= ~zel_vma{0} << shift;
  return result;
}

long _zel_norelocs_get_reloc_upper_bound(zel *, asection *) { return sizeof(arelent *); }

long _zel_norelocs_canonicalize_reloc(zel *, asection *, arelent **relptr, asymbol **) {
  *relptr = nullptr;
  return 0;
}

bool _zel_nocore_core_file_matches_executable_p(zel *, zel *) {
  zel_set_error(zel_error_invalid_operation);
  return false;
}

char *_zel_nocore_core_file_failing_command(zel *) {
  zel_set_error(zel_error_invalid_operation);
  return nullptr;
}

int _zel_nocore_core_file_failing_signal(zel *) {
  zel_set_error(zel_error_invalid_operation);
  return 0;
}

int _zel_nocore_core_file_pid(zel *) {
  zel_set_error(zel_error_invalid_operation);
  return 0;
}

const zel_target *_zel_dummy_target(zel *) {
  zel_set_error(zel_error_wrong_format);
  return nullptr;
}
