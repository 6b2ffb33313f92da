// The integer encodings that DWARF and object-attribute sections share:
// unsigned and signed LEB128, and fixed-width values in the output target's
// byte order.  The LEB128 decoders are the only ones in the linker; every
// one of them is bounded by the end of the caller's buffer.
#ifndef MANDREL_INT_ENCODING_H
#define MANDREL_INT_ENCODING_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vadeda/vadeda_swap.h"

namespace mandrel {

// The continuations of the decoders below: buffer is the byte after the
// first one, byte the first one itself; *len counts every byte read.
uint64_t read_unsigned_LEB_128_x(const unsigned char *buffer, const unsigned char *end,
                                 size_t *len, unsigned char byte);
int64_t read_signed_LEB_128_x(const unsigned char *buffer, const unsigned char *end, size_t *len,
                              unsigned char byte);

// Decodes one LEB128 number at buffer, which must end before end.  *len is
// the number of bytes it takes, or 0 when the encoding does not end inside
// the buffer (corrupt data: the value is then what was read).  An encoding
// that has not ended after eleven bytes is warned about and taken as eleven
// bytes long.
inline uint64_t read_unsigned_LEB_128(const unsigned char *buffer, const unsigned char *end,
                                      size_t *len) {
  if (buffer >= end) {
    *len = 0;
    return 0;
  }
  const unsigned char byte = *buffer;
  if ((byte & 0x80) == 0) {
    *len = 1;
    return byte;
  }
  return read_unsigned_LEB_128_x(buffer + 1, end, len, byte);
}

inline int64_t read_signed_LEB_128(const unsigned char *buffer, const unsigned char *end,
                                   size_t *len) {
  if (buffer >= end) {
    *len = 0;
    return 0;
  }
  const unsigned char byte = *buffer;
  if ((byte & 0x80) == 0) {
    *len = 1;
    // Bit 6 is the sign of a one-byte encoding.
    return (byte & 0x40) != 0 ? static_cast<int64_t>(byte | ~uint64_t{0x7f}) : byte;
  }
  return read_signed_LEB_128_x(buffer + 1, end, len, byte);
}

// The number of bytes of the unsigned encoding of value.
size_t get_length_as_unsigned_LEB_128(uint64_t value);

// Appends the unsigned encoding of value.
void write_unsigned_LEB_128(std::vector<unsigned char> *buffer, uint64_t value);

// Fixed-width reads and writes in the byte order of the output target, which
// must have been chosen.
template <int valsize>
typename vadeda::Valtype_base<valsize>::Valtype read_from_pointer(const unsigned char **source);
template <int valsize>
typename vadeda::Valtype_base<valsize>::Valtype read_from_pointer(const unsigned char *source);
template <int valsize>
void insert_into_vector(std::vector<unsigned char> *destination,
                        typename vadeda::Valtype_base<valsize>::Valtype value);

}  // namespace mandrel

#endif
