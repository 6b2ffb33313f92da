// Multi-precision floating-point numbers of the assembler: a run of 16-bit
// digits (littlenums) with an exponent in littlenums, and the conversions of
// decimal text into them and out of them into IEEE words.
#ifndef YELM_FLONUM_H
#define YELM_FLONUM_H

#include <cstdint>

typedef unsigned short LITTLENUM_TYPE;
#define LITTLENUM_NUMBER_OF_BITS 16
#define LITTLENUM_RADIX (1 << LITTLENUM_NUMBER_OF_BITS)
#define LITTLENUM_MASK 0xffff

struct FLONUM_STRUCT {
  LITTLENUM_TYPE *low;     // least significant littlenum
  LITTLENUM_TYPE *high;    // last littlenum of the storage
  LITTLENUM_TYPE *leader;  // most significant non-zero; below low means 0
  long exponent;           // in littlenums
  char sign;               // '+', '-', 0 (NaN), 'P' (+inf), 'N' (-inf)
};
typedef struct FLONUM_STRUCT FLONUM_TYPE;

extern const FLONUM_TYPE flonum_positive_powers_of_ten[];
extern const FLONUM_TYPE flonum_negative_powers_of_ten[];
extern const int table_size_of_flonum_powers_of_ten;

// The number shared by the expression reader and the IEEE conversion.
extern FLONUM_TYPE generic_floating_point_number;

// The result codes of atof_generic.
#define ERROR_EXPONENT_OVERFLOW 2

int atof_generic(char **address_of_string_pointer,
                 const char *string_of_decimal_marks,
                 const char *string_of_decimal_exponent_marks,
                 FLONUM_TYPE *address_of_generic_floating_point_number);
void flonum_multip(const FLONUM_TYPE *a, const FLONUM_TYPE *b,
                   FLONUM_TYPE *product);
void flonum_copy(const FLONUM_TYPE *in, FLONUM_TYPE *out);

char *atof_ieee(char *str, int what_kind, LITTLENUM_TYPE *words);
int gen_to_words(LITTLENUM_TYPE *words, int precision, long exponent_bits);
const char *ieee_md_atof(int type, char *litP, int *sizeP, bool big_wordian);

#endif
