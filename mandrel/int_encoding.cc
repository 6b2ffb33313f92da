// LEB128 continuations and the fixed-width helpers of int_encoding.h.

#include "mandrel/int_encoding.h"

#include "mandrel/errors.h"
#include "mandrel/parameters.h"
#include "mandrel/target.h"

namespace mandrel {

namespace {

// The longest encoding read before the number is given up as corrupt.
constexpr size_t max_leb128_bytes = 11;

void warn_large_leb128() {
  mandrel_warning("Unusually large LEB128 decoded, debug information may be corrupted");
}

// Payload bits that would land at bit 64 or above are dropped; a shift by
// 64 or more is not defined for the type, so it is never done.
inline void add_group(uint64_t *result, unsigned char byte, unsigned int shift) {
  if (shift < 64) *result |= static_cast<uint64_t>(byte & 0x7f) << shift;
}

// The shared loop: the value, the shift after the last byte and whether the
// encoding ended normally (its last byte in *last).  *len is 0 when the
// buffer ended first.
bool continue_LEB_128(const unsigned char *buffer, const unsigned char *end, size_t *len,
                      unsigned char first, uint64_t *result, unsigned int *shift,
                      unsigned char *last) {
  *result = first & 0x7f;
  *shift = 7;
  size_t count = 1;
  while (true) {
    if (buffer >= end) {
      *len = 0;
      return false;
    }
    const unsigned char byte = *buffer++;
    add_group(result, byte, *shift);
    ++count;
    *shift += 7;
    if ((byte & 0x80) == 0) {
      *len = count;
      *last = byte;
      return true;
    }
    if (count == max_leb128_bytes) {
      warn_large_leb128();
      *len = count;
      return false;
    }
  }
}

}  // namespace

uint64_t read_unsigned_LEB_128_x(const unsigned char *buffer, const unsigned char *end,
                                 size_t *len, unsigned char byte) {
  uint64_t result;
  unsigned int shift;
  unsigned char last;
  continue_LEB_128(buffer, end, len, byte, &result, &shift, &last);
  return result;
}

int64_t read_signed_LEB_128_x(const unsigned char *buffer, const unsigned char *end, size_t *len,
                              unsigned char byte) {
  uint64_t result;
  unsigned int shift;
  unsigned char last = 0;
  if (continue_LEB_128(buffer, end, len, byte, &result, &shift, &last) && shift <= 63 &&
      (last & 0x40) != 0)
    result |= ~uint64_t{0} << shift;
  return static_cast<int64_t>(result);
}

size_t get_length_as_unsigned_LEB_128(uint64_t value) {
  size_t length = 1;
  while ((value >>= 7) != 0) ++length;
  return length;
}

void write_unsigned_LEB_128(std::vector<unsigned char> *buffer, uint64_t value) {
  do {
    unsigned char byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    buffer->push_back(byte);
  } while (value != 0);
}

namespace {

bool target_is_big_endian() {
  if (!parameters->target_valid()) mandrel_unreachable();
  return parameters->target().is_big_endian();
}

}  // namespace

template <int valsize>
typename vadeda::Valtype_base<valsize>::Valtype read_from_pointer(const unsigned char *source) {
  if (target_is_big_endian()) return vadeda::Swap_unaligned<valsize, true>::readval(source);
  return vadeda::Swap_unaligned<valsize, false>::readval(source);
}

template <int valsize>
typename vadeda::Valtype_base<valsize>::Valtype read_from_pointer(const unsigned char **source) {
  const auto value = read_from_pointer<valsize>(*source);
  *source += valsize / 8;
  return value;
}

template <int valsize>
void insert_into_vector(std::vector<unsigned char> *destination,
                        typename vadeda::Valtype_base<valsize>::Valtype value) {
  unsigned char bytes[valsize / 8];
  if (target_is_big_endian())
    vadeda::Swap_unaligned<valsize, true>::writeval(bytes, value);
  else
    vadeda::Swap_unaligned<valsize, false>::writeval(bytes, value);
  destination->insert(destination->end(), bytes, bytes + sizeof bytes);
}

template uint8_t read_from_pointer<8>(const unsigned char **);
template uint16_t read_from_pointer<16>(const unsigned char **);
template uint32_t read_from_pointer<32>(const unsigned char **);
template uint64_t read_from_pointer<64>(const unsigned char **);
template uint64_t read_from_pointer<64>(const unsigned char *);
template void insert_into_vector<8>(std::vector<unsigned char> *, uint8_t);
template void insert_into_vector<16>(std::vector<unsigned char> *, uint16_t);
template void insert_into_vector<32>(std::vector<unsigned char> *, uint32_t);
template void insert_into_vector<64>(std::vector<unsigned char> *, uint64_t);

}  // namespace mandrel
