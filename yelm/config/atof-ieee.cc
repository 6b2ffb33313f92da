// Multi-precision numbers to IEEE single, double and x87 extended words.
// Rounding looks at the first dropped bit only: ties round away from zero.

#include "as.h"

#include <cstring>

namespace {

constexpr int F_PRECISION = 2, D_PRECISION = 4, X_PRECISION = 5;
constexpr int F_EXPONENT_BITS = 8, D_EXPONENT_BITS = 11, X_EXPONENT_BITS = 15;

// The bit reader over the generic number, most significant bits first.
LITTLENUM_TYPE *littlenum_pointer;
int littlenums_left;
int bits_left_in_littlenum;

constexpr unsigned long mask[] = {
    0x00000000, 0x00000001, 0x00000003, 0x00000007, 0x0000000f, 0x0000001f,
    0x0000003f, 0x0000007f, 0x000000ff, 0x000001ff, 0x000003ff, 0x000007ff,
    0x00000fff, 0x00001fff, 0x00003fff, 0x00007fff, 0x0000ffff,
};

// The next NUMBER_OF_BITS (at most 16) bits; zeros beyond the last littlenum.
int next_bits(int number_of_bits) {
  int value = 0;
  while (number_of_bits > 0) {
    if (littlenums_left == 0) return value << number_of_bits;
    int take = number_of_bits < bits_left_in_littlenum ? number_of_bits
                                                       : bits_left_in_littlenum;
    bits_left_in_littlenum -= take;
    number_of_bits -= take;
    value = (value << take) |
            (int)((*littlenum_pointer >> bits_left_in_littlenum) & mask[take]);
    if (bits_left_in_littlenum == 0) {
      --littlenums_left;
      --littlenum_pointer;
      bits_left_in_littlenum = LITTLENUM_NUMBER_OF_BITS;
    }
  }
  return value;
}

// Steps the reader back over the one bit just read.
void unget_bit() {
  if (bits_left_in_littlenum == LITTLENUM_NUMBER_OF_BITS) {
    ++littlenums_left;
    ++littlenum_pointer;
    bits_left_in_littlenum = 0;
  }
  ++bits_left_in_littlenum;
}

void make_invalid_floating_point_number(LITTLENUM_TYPE *words, int precision) {
  drob_bad("cannot create floating-point number");
  words[0] = 0x7fff;
  for (int i = 1; i < precision; ++i) words[i] = 0xffff;
}

// Adds one unit in the last place, carrying towards word 0; the carry out
// of word 0 cannot happen for finite values below infinity.
void add_with_carry(LITTLENUM_TYPE *words, int precision) {
  for (int i = precision - 1; i >= 0; --i) {
    if (++words[i] != 0) return;
  }
}

}  // namespace

int gen_to_words(LITTLENUM_TYPE *words, int precision, long exponent_bits) {
  const FLONUM_TYPE &number = generic_floating_point_number;
  const bool extended = precision == X_PRECISION;
  const LITTLENUM_TYPE sign_bit = number.sign == '-' ? 0x8000 : 0;

  if (number.sign == 0) {
    static const LITTLENUM_TYPE nan_single[] = {0x7fff, 0xffff};
    static const LITTLENUM_TYPE nan_double[] = {0x7fff, 0xffff, 0xffff, 0xffff};
    static const LITTLENUM_TYPE nan_extended[] = {0xffff, 0xc000, 0, 0, 0};
    const LITTLENUM_TYPE *pattern =
        extended ? nan_extended : precision == D_PRECISION ? nan_double : nan_single;
    std::memcpy(words, pattern, precision * sizeof *words);
    return 0;
  }
  if (number.sign == 'P' || number.sign == 'N') {
    std::memset(words, 0, precision * sizeof *words);
    const LITTLENUM_TYPE negative = number.sign == 'N' ? 0x8000 : 0;
    if (extended) {
      words[0] = negative | 0x7fff;
      words[1] = 0x8000;
    } else {
      words[0] = negative | (LITTLENUM_TYPE)(0x7fff & ~mask[15 - exponent_bits]);
    }
    return 0;
  }

  if (number.low > number.leader) {
    std::memset(words, 0, precision * sizeof *words);
    words[0] = sign_bit;
    return 0;
  }

  littlenum_pointer = number.leader;
  littlenums_left = 1 + (int)(number.leader - number.low);
  bits_left_in_littlenum = LITTLENUM_NUMBER_OF_BITS;

  // Skip the leading zeros and the leading one bit.
  long leading_zeros = 0;
  while (next_bits(1) == 0) ++leading_zeros;

  const long exponent =
      (number.exponent + (number.leader - number.low) + 1) * LITTLENUM_NUMBER_OF_BITS -
      leading_zeros + (1L << (exponent_bits - 1)) - 2;

  if (exponent >= (1L << exponent_bits) - 1) {
    make_invalid_floating_point_number(words, precision);
    return 1;
  }

  LITTLENUM_TYPE *lp = words;
  if (exponent <= 0) {
    // A denormal: the leading bit is part of the fraction again, which is
    // the value's bits shifted right past a zero exponent field (one place
    // more in the x87 form, whose denormals keep the exponent field 0 with
    // a bias one lower and an explicit integer bit).
    unget_bit();
    long shift = -exponent;
    if (extended) ++shift;
    // Far below the smallest denormal the value is refused.
    if (shift >= LITTLENUM_NUMBER_OF_BITS - exponent_bits &&
        shift - (LITTLENUM_NUMBER_OF_BITS - 1 - exponent_bits) + exponent_bits + 1 >
            (long)precision * LITTLENUM_NUMBER_OF_BITS) {
      make_invalid_floating_point_number(words, precision);
      return 1;
    }
    // The fraction fills the words after the sign and the exponent field;
    // the bit after the last word rounds, so that a value below half the
    // smallest denormal gives 0.
    const long end = (long)precision * LITTLENUM_NUMBER_OF_BITS;
    const long fraction_bits = end - 1 - exponent_bits;
    std::memset(words, 0, precision * sizeof *words);
    words[0] = sign_bit;
    for (long pos = 1 + exponent_bits + (shift < fraction_bits ? shift : fraction_bits);
         pos < end;) {
      const int in_word = (int)(pos % LITTLENUM_NUMBER_OF_BITS);
      const int take = LITTLENUM_NUMBER_OF_BITS - in_word;
      words[pos / LITTLENUM_NUMBER_OF_BITS] |=
          (LITTLENUM_TYPE)(next_bits(take) << (LITTLENUM_NUMBER_OF_BITS - in_word - take));
      pos += take;
    }
    const bool round_up = shift <= fraction_bits && next_bits(1) != 0;
    if (round_up) {
      add_with_carry(words, precision);
      // Rounding a denormal up may reach the smallest normal number, whose
      // x87 form has exponent 1 and the integer bit set.
      if (extended && (words[1] & 0x8000)) words[0] |= 1;
    }
    return 0;
  }

  *lp++ = sign_bit | (LITTLENUM_TYPE)(exponent << (LITTLENUM_NUMBER_OF_BITS - 1 - exponent_bits)) |
          (LITTLENUM_TYPE)next_bits(LITTLENUM_NUMBER_OF_BITS - 1 - exponent_bits);
  if (extended) *lp++ = 0x8000 | (LITTLENUM_TYPE)next_bits(LITTLENUM_NUMBER_OF_BITS - 1);
  while (lp < words + precision) *lp++ = (LITTLENUM_TYPE)next_bits(LITTLENUM_NUMBER_OF_BITS);
  if (next_bits(1)) {
    add_with_carry(words, precision);
    // A carry into the exponent clears the explicit integer bit.
    if (extended) words[1] |= 0x8000;
  }
  return 0;
}

char *atof_ieee(char *str, int what_kind, LITTLENUM_TYPE *words) {
  int precision;
  long exponent_bits;
  switch (what_kind) {
    case 'f': case 'F': case 's': case 'S':
      precision = F_PRECISION;
      exponent_bits = F_EXPONENT_BITS;
      break;
    case 'd': case 'D': case 'r': case 'R':
      precision = D_PRECISION;
      exponent_bits = D_EXPONENT_BITS;
      break;
    case 'x': case 'X': case 'e': case 'E':
      precision = X_PRECISION;
      exponent_bits = X_EXPONENT_BITS;
      break;
    default:
      make_invalid_floating_point_number(words, MAX_PRECISION);
      return nullptr;
  }

  LITTLENUM_TYPE bits[MAX_PRECISION + MAX_PRECISION + GUARD];
  const FLONUM_TYPE saved = generic_floating_point_number;
  generic_floating_point_number.high = bits + (sizeof bits / sizeof *bits) - 1;
  generic_floating_point_number.low =
      generic_floating_point_number.high - (precision + GUARD) + 1;
  generic_floating_point_number.leader = generic_floating_point_number.low - 1;
  generic_floating_point_number.exponent = 0;
  generic_floating_point_number.sign = '+';

  char *result = nullptr;
  if (atof_generic(&str, ".", "eE", &generic_floating_point_number) != 0) {
    make_invalid_floating_point_number(words, precision);
  } else {
    gen_to_words(words, precision, exponent_bits);
    result = str;
  }
  generic_floating_point_number = saved;
  return result;
}

const char *ieee_md_atof(int type, char *litP, int *sizeP, bool big_wordian) {
  int precision;
  switch (type) {
    case 'f': case 'F': precision = F_PRECISION; break;
    case 'd': case 'D': precision = D_PRECISION; break;
    case 'x': case 'X': precision = X_PRECISION; break;
    default:
      *sizeP = 0;
      return "Unrecognized or unsupported floating point constant";
  }
  LITTLENUM_TYPE words[MAX_PRECISION + 1];
  char *end = atof_ieee(input_line_pointer, type, words);
  if (end != nullptr) input_line_pointer = end;
  *sizeP = precision * 2;
  for (int i = 0; i < precision; ++i) {
    const LITTLENUM_TYPE w = big_wordian ? words[i] : words[precision - 1 - i];
    *litP++ = (char)(w & 0xff);
    *litP++ = (char)(w >> 8);
  }
  return nullptr;
}
