// Copying a multi-precision number into storage of another size.

#include "as.h"

#include <cstring>

void flonum_copy(FLONUM_TYPE *in, FLONUM_TYPE *out) {
  out->sign = in->sign;
  if (in->leader < in->low) {
    out->leader = out->low - 1;
    out->exponent = in->exponent;
    return;
  }
  const long in_size = in->leader - in->low + 1;
  const long out_capacity = out->high - out->low + 1;
  if (in_size > out_capacity) {
    // Keep the most significant littlenums.
    const long dropped = in_size - out_capacity;
    std::memcpy(out->low, in->low + dropped, out_capacity * sizeof *out->low);
    out->leader = out->high;
    out->exponent = in->exponent + dropped;
  } else {
    std::memcpy(out->low, in->low, in_size * sizeof *out->low);
    out->leader = out->low + (in_size - 1);
    out->exponent = in->exponent;
  }
}
