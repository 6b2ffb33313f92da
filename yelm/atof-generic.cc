// Decimal text to a multi-precision binary number: the digits become an
// exact integer, which is multiplied by a power of ten built from the tables
// below (exact up to 10^128, approximations of 30 littlenums or fewer
// beyond, all accurate to much better than one part in 10^33).

#include <cctype>
#include <climits>
#include <cstring>
#include <iterator>
#include <vector>

#include "as.h"

namespace {

const LITTLENUM_TYPE one[] = {1};
const LITTLENUM_TYPE ten_1[] = {0x000a};
const LITTLENUM_TYPE ten_minus_1[] = {0x999a, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x1999};
const LITTLENUM_TYPE ten_2[] = {0x0064};
const LITTLENUM_TYPE ten_minus_2[] = {0x28f6, 0x8f5c, 0xf5c2, 0x5c28, 0xc28f, 0x28f5, 0x8f5c, 0xf5c2, 0x5c28, 0xc28f, 0x28f5, 0x8f5c, 0xf5c2, 0x5c28, 0xc28f, 0x28f5, 0x8f5c, 0xf5c2, 0x5c28, 0x028f};
const LITTLENUM_TYPE ten_4[] = {0x2710};
const LITTLENUM_TYPE ten_minus_4[] = {0xcd36, 0x4e3b, 0x91d1, 0xfe5c, 0xfa43, 0xebed, 0x39c0, 0x4a23, 0x837b, 0x4c2f, 0x0aa6, 0x2546, 0x0275, 0x089a, 0x9e1b, 0x295e, 0x10cb, 0xbac7, 0x8db8, 0x0006};
const LITTLENUM_TYPE ten_8[] = {0xe100, 0x05f5};
const LITTLENUM_TYPE ten_minus_8[] = {0x57f5, 0xc15d, 0xd415, 0x4be0, 0xed1b, 0x1a3c, 0x5f1c, 0x585a, 0x5d60, 0x534f, 0x0f4f, 0xae9f, 0x4acd, 0x7083, 0xbf3f, 0x1873, 0xc461, 0xf31d, 0x002a};
const LITTLENUM_TYPE ten_16[] = {0x6fc1, 0x86f2, 0x0023};
const LITTLENUM_TYPE ten_minus_16[] = {0x56b7, 0xb385, 0x426d, 0x669a, 0x291e, 0x3f84, 0xd6e9, 0x8b60, 0x9dfb, 0x4d4d, 0x43cc, 0x75f3, 0xda61, 0x6f0a, 0xf622, 0xaca5, 0x0734};
const LITTLENUM_TYPE ten_32[] = {0xef81, 0x85ac, 0x415b, 0x2d6d, 0x04ee};
const LITTLENUM_TYPE ten_minus_32[] = {0x78ce, 0x6796, 0x3336, 0xa80a, 0xd6c6, 0xbc82, 0x6052, 0x3b69, 0xf786, 0x2e99, 0x4e65, 0xab51, 0xec47, 0x0033};
const LITTLENUM_TYPE ten_64[] = {0x1f01, 0xbf6a, 0xed64, 0x6e38, 0x97ed, 0xdaa7, 0xf9f4, 0xe93f, 0x4f03, 0x0018};
const LITTLENUM_TYPE ten_minus_64[] = {0x747b, 0x398d, 0x53f2, 0x9e9a, 0x7a53, 0xfea2, 0x0a87};
const LITTLENUM_TYPE ten_128[] = {0x3e01, 0x2e95, 0x9909, 0x03df, 0x38fd, 0x0f15, 0xe42f, 0x2374, 0xf5ec, 0xd3cf, 0xdc08, 0xc404, 0xb0da, 0xbccd, 0x7f19, 0xa633, 0x2603, 0xe91f, 0x024e};
const LITTLENUM_TYPE ten_minus_128[] = {0x6bbb, 0xfd27, 0x30ff, 0x031a, 0x3653, 0xef71, 0x2eed, 0xfb68, 0x3e59, 0x5056, 0x5e72, 0x3e32, 0xe823, 0x006e};
const LITTLENUM_TYPE ten_256[] = {0x50c6, 0x6bde, 0x6e70, 0xcf4a, 0xd80f, 0xd595, 0x716e, 0x26b2, 0x66b0, 0xadc6, 0x3624, 0x1d15, 0xd35a, 0x3c42, 0x540e, 0x63ff, 0x73c0, 0xcc55, 0xef17, 0x65f9, 0x28f2, 0x55bc, 0xc7f7, 0x80dc, 0xeddc, 0xf46e, 0xefce, 0x5fdc, 0x53f7, 0x0005};
const LITTLENUM_TYPE ten_minus_256[] = {0x2b22, 0x2110, 0xe65b, 0xf7c5, 0x1786, 0xf7fd, 0x157c, 0xd0d8, 0xb9b9, 0xc394, 0xde9c, 0x5923, 0xc22c, 0xd4dd, 0x26c0, 0xba33, 0x9dd9, 0x8bb4, 0x288f, 0xd4c2, 0x7fbe, 0x4455, 0x7ea4, 0x864e, 0x58de, 0x50c9, 0x300c};
const LITTLENUM_TYPE ten_512[] = {0xf95f, 0x8ee0, 0xb290, 0xade4, 0x93ab, 0x732a, 0x1366, 0x775c, 0x9449, 0x5b0e, 0x69be, 0xafac, 0x7343, 0xbc81, 0xb099, 0x1d46, 0x45a7, 0x9748, 0xa269, 0x7303, 0x8cb0, 0x1f13, 0x8a0b, 0x8a97, 0x8cab, 0x38d9, 0xc1d2, 0x15d4, 0x6334, 0x001c};
const LITTLENUM_TYPE ten_minus_512[] = {0x1846, 0xbe83, 0x5baf, 0x75d3, 0x7c13, 0x947d, 0xdea9, 0x2dfa, 0x4757, 0x8e0e, 0x5106, 0xb01e, 0xde89, 0xcfef, 0x93e0, 0xda06, 0x94a9, 0x3d4c, 0xb6a9, 0x2209, 0x17d6, 0x4e73, 0x204d, 0x2e3f, 0x2d33, 0xc713, 0x3d21, 0x2db2, 0x9ee3, 0x0904};
const LITTLENUM_TYPE ten_1024[] = {0x005c, 0x235e, 0xf4f3, 0x4649, 0x1e8d, 0xde06, 0x36a8, 0x5349, 0x73c5, 0xbd2a, 0xa7e6, 0x970c, 0xc1a6, 0x7094, 0x4718, 0x49ef, 0xd2db, 0x3f5b, 0x926c, 0x09d4, 0xae62, 0x3949, 0x2d43, 0xa3c6, 0x34f4, 0x5d94, 0xd430, 0x1a05, 0xd9d6, 0x0325};
const LITTLENUM_TYPE ten_minus_1024[] = {0x4117, 0xde32, 0xf21f, 0x1e7c, 0x8ecb, 0x7d3c, 0x86c6, 0x03e8, 0x3814, 0x54b1, 0x19cd, 0x87cf, 0xc8d3, 0xe6a8, 0xd16e, 0x9baa, 0x757f, 0x1960, 0x1abe, 0x68d9, 0x9f4a, 0x4c7a, 0xe9fb, 0xac35, 0xd300, 0x5ec3, 0x2be0, 0x52ed, 0x5341, 0x0051};
const LITTLENUM_TYPE ten_2048[] = {0x2772, 0x9422, 0xe2d6, 0x1d08, 0x28e6, 0xf7e9, 0x5ca6, 0xf2ee, 0xb93c, 0x1b61, 0x962b, 0x11eb, 0xb21c, 0x9648, 0xcba1, 0xce2b, 0x7154, 0x34f7, 0xbe30, 0x7bbe, 0xa319, 0xe526, 0x29ac, 0x8ce3, 0x74d2, 0xde4a, 0x53d5, 0xb5dc, 0xe8b3, 0x0009};
const LITTLENUM_TYPE ten_minus_2048[] = {0x81b2, 0xb391, 0xe5b4, 0xdd9e, 0x4062, 0x6597, 0xafb8, 0xc0b6, 0x791f, 0x80b0, 0xade5, 0xf761, 0xb81b, 0x3bbb, 0xe849, 0x08d8, 0x5ab2, 0x2e35, 0xe97b, 0x978e, 0x794b, 0x704c, 0x5a59, 0x9e5d, 0xa25a, 0x8924, 0xc5bc, 0xe686, 0xca69, 0x19d5};
const LITTLENUM_TYPE ten_4096[] = {0x4964, 0x4240, 0x18ae, 0xb275, 0xd868, 0xb496, 0x8bd2, 0x63f4, 0x1c55, 0xd8f5, 0xc234, 0xe970, 0xf868, 0x1fff, 0xf915, 0xe4a2, 0xae7b, 0x33ee, 0x2711, 0xd922, 0xbb0f, 0x4932, 0x2525, 0x9fc0, 0xa60a, 0xcd64, 0x104b, 0x0145, 0x3029, 0x0062};
const LITTLENUM_TYPE ten_minus_4096[] = {0xb0fd, 0x6bc8, 0x9118, 0x874d, 0x8618, 0xa2c7, 0x873c, 0x5e47, 0xd099, 0x5660, 0x5448, 0xb05b, 0x998e, 0xac13, 0xbdbc, 0x0e5c, 0xb5d0, 0xe978, 0x8246, 0x0913, 0xc174, 0xf080, 0x0f3f, 0x8e87, 0x8e04, 0x78b7, 0x3a7f, 0x234b, 0x7413, 0x029b};

}  // namespace

extern const FLONUM_TYPE flonum_positive_powers_of_ten[];
extern const FLONUM_TYPE flonum_negative_powers_of_ten[];
extern const int table_size_of_flonum_powers_of_ten;

const FLONUM_TYPE flonum_positive_powers_of_ten[] = {
    {const_cast<LITTLENUM_TYPE *>(one), const_cast<LITTLENUM_TYPE *>(one), const_cast<LITTLENUM_TYPE *>(one), 0, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_1), const_cast<LITTLENUM_TYPE *>(ten_1 + std::size(ten_1) - 1), const_cast<LITTLENUM_TYPE *>(ten_1 + std::size(ten_1) - 1), 0, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_2), const_cast<LITTLENUM_TYPE *>(ten_2 + std::size(ten_2) - 1), const_cast<LITTLENUM_TYPE *>(ten_2 + std::size(ten_2) - 1), 0, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_4), const_cast<LITTLENUM_TYPE *>(ten_4 + std::size(ten_4) - 1), const_cast<LITTLENUM_TYPE *>(ten_4 + std::size(ten_4) - 1), 0, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_8), const_cast<LITTLENUM_TYPE *>(ten_8 + std::size(ten_8) - 1), const_cast<LITTLENUM_TYPE *>(ten_8 + std::size(ten_8) - 1), 0, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_16), const_cast<LITTLENUM_TYPE *>(ten_16 + std::size(ten_16) - 1), const_cast<LITTLENUM_TYPE *>(ten_16 + std::size(ten_16) - 1), 1, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_32), const_cast<LITTLENUM_TYPE *>(ten_32 + std::size(ten_32) - 1), const_cast<LITTLENUM_TYPE *>(ten_32 + std::size(ten_32) - 1), 2, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_64), const_cast<LITTLENUM_TYPE *>(ten_64 + std::size(ten_64) - 1), const_cast<LITTLENUM_TYPE *>(ten_64 + std::size(ten_64) - 1), 4, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_128), const_cast<LITTLENUM_TYPE *>(ten_128 + std::size(ten_128) - 1), const_cast<LITTLENUM_TYPE *>(ten_128 + std::size(ten_128) - 1), 8, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_256), const_cast<LITTLENUM_TYPE *>(ten_256 + std::size(ten_256) - 1), const_cast<LITTLENUM_TYPE *>(ten_256 + std::size(ten_256) - 1), 24, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_512), const_cast<LITTLENUM_TYPE *>(ten_512 + std::size(ten_512) - 1), const_cast<LITTLENUM_TYPE *>(ten_512 + std::size(ten_512) - 1), 77, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_1024), const_cast<LITTLENUM_TYPE *>(ten_1024 + std::size(ten_1024) - 1), const_cast<LITTLENUM_TYPE *>(ten_1024 + std::size(ten_1024) - 1), 183, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_2048), const_cast<LITTLENUM_TYPE *>(ten_2048 + std::size(ten_2048) - 1), const_cast<LITTLENUM_TYPE *>(ten_2048 + std::size(ten_2048) - 1), 396, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_4096), const_cast<LITTLENUM_TYPE *>(ten_4096 + std::size(ten_4096) - 1), const_cast<LITTLENUM_TYPE *>(ten_4096 + std::size(ten_4096) - 1), 821, '+'},
};
const FLONUM_TYPE flonum_negative_powers_of_ten[] = {
    {const_cast<LITTLENUM_TYPE *>(one), const_cast<LITTLENUM_TYPE *>(one), const_cast<LITTLENUM_TYPE *>(one), 0, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_1), const_cast<LITTLENUM_TYPE *>(ten_minus_1 + std::size(ten_minus_1) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_1 + std::size(ten_minus_1) - 1), -20, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_2), const_cast<LITTLENUM_TYPE *>(ten_minus_2 + std::size(ten_minus_2) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_2 + std::size(ten_minus_2) - 1), -20, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_4), const_cast<LITTLENUM_TYPE *>(ten_minus_4 + std::size(ten_minus_4) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_4 + std::size(ten_minus_4) - 1), -20, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_8), const_cast<LITTLENUM_TYPE *>(ten_minus_8 + std::size(ten_minus_8) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_8 + std::size(ten_minus_8) - 1), -20, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_16), const_cast<LITTLENUM_TYPE *>(ten_minus_16 + std::size(ten_minus_16) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_16 + std::size(ten_minus_16) - 1), -20, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_32), const_cast<LITTLENUM_TYPE *>(ten_minus_32 + std::size(ten_minus_32) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_32 + std::size(ten_minus_32) - 1), -20, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_64), const_cast<LITTLENUM_TYPE *>(ten_minus_64 + std::size(ten_minus_64) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_64 + std::size(ten_minus_64) - 1), -20, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_128), const_cast<LITTLENUM_TYPE *>(ten_minus_128 + std::size(ten_minus_128) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_128 + std::size(ten_minus_128) - 1), -40, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_256), const_cast<LITTLENUM_TYPE *>(ten_minus_256 + std::size(ten_minus_256) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_256 + std::size(ten_minus_256) - 1), -80, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_512), const_cast<LITTLENUM_TYPE *>(ten_minus_512 + std::size(ten_minus_512) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_512 + std::size(ten_minus_512) - 1), -136, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_1024), const_cast<LITTLENUM_TYPE *>(ten_minus_1024 + std::size(ten_minus_1024) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_1024 + std::size(ten_minus_1024) - 1), -242, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_2048), const_cast<LITTLENUM_TYPE *>(ten_minus_2048 + std::size(ten_minus_2048) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_2048 + std::size(ten_minus_2048) - 1), -455, '+'},
    {const_cast<LITTLENUM_TYPE *>(ten_minus_4096), const_cast<LITTLENUM_TYPE *>(ten_minus_4096 + std::size(ten_minus_4096) - 1), const_cast<LITTLENUM_TYPE *>(ten_minus_4096 + std::size(ten_minus_4096) - 1), -880, '+'},
};

const int table_size_of_flonum_powers_of_ten = 13;

// Decimal exponents are kept within this bound while they are read and
// adjusted: far beyond the tables, so saturating changes no result.
static constexpr long exponent_limit = 1000000000L;

// The result code of an exponent beyond the tables.
static constexpr int ERROR_EXPONENT_OVERFLOW = 2;

static long saturating_add(long a, long b) {
  long sum = a + b;  // both operands are within the limit, so no overflow
  if (sum > exponent_limit) return exponent_limit;
  if (sum < -exponent_limit) return -exponent_limit;
  return sum;
}

static bool match_word(const char *p, const char *word) {
  for (; *word; ++p, ++word)
    if (std::tolower((unsigned char)*p) != *word) return false;
  return true;
}

int atof_generic(char **address_of_string_pointer,
                 const char *string_of_decimal_marks,
                 const char *string_of_decimal_exponent_marks,
                 FLONUM_TYPE *address_of_generic_floating_point_number) {
  FLONUM_TYPE *number = address_of_generic_floating_point_number;
  char *p = *address_of_string_pointer;
  int return_value = 0;

  yelm_assert(std::strcmp(string_of_decimal_marks, ".") == 0);

  number->exponent = 0;
  number->leader = number->low - 1;  // zero until shown otherwise
  char sign = '+';
  if (*p == '+' || *p == '-') sign = *p++;

  if (match_word(p, "nan")) {
    number->sign = 0;
    *address_of_string_pointer = p + 3;
    return 0;
  }
  if (match_word(p, "inf")) {
    number->sign = sign == '+' ? 'P' : 'N';
    p += 3;
    if (match_word(p, "inity")) p += 5;
    *address_of_string_pointer = p;
    return 0;
  }

  // The significant digits, with the point (if any) inside them.  Leading
  // zeros carry no information, before the point or after it; those after
  // the point move the decimal exponent down instead.
  long decimal_exponent = 0;
  while (*p == '0') ++p;
  const char *first_digit = p;
  long digits_before_point = 0;
  while (std::isdigit((unsigned char)*p)) {
    ++p;
    if (digits_before_point < exponent_limit) ++digits_before_point;
  }
  const char *last_significant = p;  // one past the last digit counted
  long digits_after_point = 0;
  if (*p == '.') {
    ++p;
    if (digits_before_point == 0) {
      while (*p == '0') {
        ++p;
        decimal_exponent = saturating_add(decimal_exponent, -1);
      }
      first_digit = p;
    }
    long scanned = 0;
    while (std::isdigit((unsigned char)*p)) {
      if (scanned < exponent_limit) ++scanned;
      if (*p != '0') {
        digits_after_point = scanned;
        last_significant = p + 1;
      }
      ++p;
    }
  }
  if (*p != '\0' && std::strchr(string_of_decimal_exponent_marks, *p) != nullptr) {
    char *q = p + 1;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (std::isdigit((unsigned char)*q)) {
      long value = 0;
      while (std::isdigit((unsigned char)*q)) {
        value = value * 10 + (*q++ - '0');
        if (value > exponent_limit) value = exponent_limit;
      }
      decimal_exponent = saturating_add(decimal_exponent, negative ? -value : value);
      p = q;
    }
  }
  *address_of_string_pointer = p;
  number->sign = sign;

  long significant = digits_before_point + digits_after_point;
  if (significant == 0) return 0;

  const long precision = number->high - number->low + 1;
  const long max_digits = (precision - 2) * 16 * 1000000 / 3321928 + 2;
  const long digits_used = significant < max_digits ? significant : max_digits;
  decimal_exponent = saturating_add(decimal_exponent, digits_before_point);
  decimal_exponent = saturating_add(decimal_exponent, -digits_used);

  // The digits as an exact binary integer.
  const long integer_size = (digits_used * 3321928 / 1000000 + 1) / 16 + 2;
  std::vector<LITTLENUM_TYPE> integer(integer_size, 0);
  long used = 0;
  for (const char *d = first_digit; used < digits_used && d < last_significant; ++d) {
    if (*d == '.') continue;
    unsigned carry = *d - '0';
    for (LITTLENUM_TYPE &limb : integer) {
      unsigned work = limb * 10u + carry;
      limb = work & LITTLENUM_MASK;
      carry = work >> LITTLENUM_NUMBER_OF_BITS;
    }
    ++used;
  }
  long top = integer_size - 1;
  while (top > 0 && integer[top] == 0) --top;
  FLONUM_TYPE digits_flonum = {integer.data(), integer.data() + top,
                               integer.data() + top, 0, '+'};

  // The power of ten, one table entry per set bit of the exponent.
  std::vector<LITTLENUM_TYPE> power_storage(precision, 0), work_storage(precision, 0);
  FLONUM_TYPE power = {power_storage.data(), power_storage.data() + precision - 1,
                       power_storage.data(), 0, '+'};
  power_storage[0] = 1;
  const FLONUM_TYPE *table = decimal_exponent < 0 ? flonum_negative_powers_of_ten
                                                  : flonum_positive_powers_of_ten;
  unsigned long magnitude = decimal_exponent < 0 ? -(unsigned long)decimal_exponent
                                                 : (unsigned long)decimal_exponent;
  for (int place = 1; magnitude != 0; ++place, magnitude >>= 1) {
    if ((magnitude & 1) == 0) continue;
    if (place > table_size_of_flonum_powers_of_ten) {
      return_value = ERROR_EXPONENT_OVERFLOW;
      break;
    }
    FLONUM_TYPE product = {work_storage.data(), work_storage.data() + precision - 1,
                           nullptr, 0, '+'};
    flonum_multip(&table[place], &power, &product);
    flonum_copy(&product, &power);
  }

  flonum_multip(&power, &digits_flonum, number);
  number->sign = sign;
  return return_value;
}
