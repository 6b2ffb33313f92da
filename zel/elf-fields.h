// Header byte-order access to a field of an ELF file record, of any width,
// picked by the field's size.
#ifndef ZEL_ELF_FIELDS_H
#define ZEL_ELF_FIELDS_H

#include <cstddef>

#include "elf-internal.h"

constexpr unsigned WORD32 = 4;
constexpr unsigned HALF = 2;

template <std::size_t N>
zel_vma get_field(const zel *azel, const unsigned char (&field)[N]) {
  if constexpr (N == HALF) return azel->xvec->zel_h_getx16(field);
  else if constexpr (N == WORD32) return azel->xvec->zel_h_getx32(field);
  else return azel->xvec->zel_h_getx64(field);
}

template <std::size_t N>
void put_field(const zel *azel, zel_vma value, unsigned char (&field)[N]) {
  if constexpr (N == HALF) azel->xvec->zel_h_putx16(value, field);
  else if constexpr (N == WORD32) azel->xvec->zel_h_putx32(value, field);
  else azel->xvec->zel_h_putx64(value, field);
}

#endif
