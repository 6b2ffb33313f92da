// Truncating multiplication of multi-precision numbers.

#include "as.h"

#include <vector>

void flonum_multip(const FLONUM_TYPE *a, const FLONUM_TYPE *b, FLONUM_TYPE *product) {
  if ((a->sign != '+' && a->sign != '-') || (b->sign != '+' && b->sign != '-')) {
    product->sign = 0;
    return;
  }
  product->sign = a->sign == b->sign ? '+' : '-';
  product->exponent = a->exponent + b->exponent;
  if (a->leader < a->low || b->leader < b->low) {
    product->leader = product->low - 1;
    return;
  }

  // The exact product, column by column from the least significant; the
  // columns that do not fit are then dropped from the bottom, which is what
  // discarding them unstored while carrying their carries amounts to.
  const long size_a = a->leader - a->low + 1;
  const long size_b = b->leader - b->low + 1;
  std::vector<LITTLENUM_TYPE> columns(size_a + size_b, 0);
  for (long i = 0; i < size_a; ++i) {
    unsigned long carry = 0;
    for (long j = 0; j < size_b; ++j) {
      unsigned long work = (unsigned long)a->low[i] * b->low[j] + columns[i + j] + carry;
      columns[i + j] = work & LITTLENUM_MASK;
      carry = work >> LITTLENUM_NUMBER_OF_BITS;
    }
    columns[i + size_b] = (LITTLENUM_TYPE)carry;
  }
  long top = size_a + size_b - 1;
  while (top > 0 && columns[top] == 0) --top;
  long bottom = 0;
  while (bottom < top && columns[bottom] == 0) ++bottom;
  const long capacity = product->high - product->low + 1;
  if (top - bottom + 1 > capacity) bottom = top - capacity + 1;
  product->exponent += bottom;
  for (long k = bottom; k <= top; ++k) product->low[k - bottom] = columns[k];
  product->leader = product->low + (top - bottom);
}
