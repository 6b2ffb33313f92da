// Architecture records: processor architecture and machine of an open file,
// the configured records, their lookups, compatibility and fill patterns.
#ifndef ZEL_ARCH_H
#define ZEL_ARCH_H

#include "zel-base.h"

struct zel_arch_info {
  int bits_per_word;
  int bits_per_address;
  int bits_per_byte;
  zel_architecture arch;
  unsigned long mach;
  const char *arch_name;
  const char *printable_name;  // arch name, optionally ':' and a variant
  unsigned int section_align_power;
  bool the_default;  // chosen when only the architecture is named
  const zel_arch_info *(*compatible)(const zel_arch_info *a, const zel_arch_info *b);
  bool (*scan)(const zel_arch_info *info, const char *string);
  // Padding of `count` bytes, code or data; the caller frees the buffer.
  void *(*fill)(zel_size_type count, bool is_bigendian, bool code);
  const zel_arch_info *next;  // next record of the same family
};

// Machine numbers of the x86 family are bit sets.
inline constexpr unsigned long zel_mach_intel_syntax = 0x1;
inline constexpr unsigned long zel_mach_i8086 = 0x2;
inline constexpr unsigned long zel_mach_i386 = 0x4;
inline constexpr unsigned long zel_mach_x86_64 = 0x8;
inline constexpr unsigned long zel_mach_x64_32 = 0x10;
inline constexpr unsigned long zel_mach_l1om = 0x20;
inline constexpr unsigned long zel_mach_k1om = 0x40;
inline constexpr unsigned long zel_mach_nacl = 0x80;
inline constexpr unsigned long zel_mach_iamcu = 0x100;

// The record of every file whose format has not set an architecture.
extern const zel_arch_info_type zel_default_arch_struct;
// The first record of each configured family, in search order, then null.
extern const zel_arch_info_type *const zel_archures_list[];

// Accessors on a file.
zel_architecture zel_get_arch(const zel *azel);
unsigned long zel_get_mach(const zel *azel);
unsigned int zel_arch_bits_per_address(const zel *azel);
const zel_arch_info_type *zel_get_arch_info(const zel *azel);
const char *zel_printable_name(const zel *azel);
void zel_set_arch_info(zel *azel, const zel_arch_info_type *arg);

const zel_arch_info_type *zel_scan_arch(const char *string);
// Null-terminated array of every printable name; the caller frees the array.
const char **zel_arch_list();
const zel_arch_info_type *zel_lookup_arch(zel_architecture arch, unsigned long machine);
bool zel_default_set_arch_mach(zel *azel, zel_architecture arch, unsigned long mach);
const char *zel_printable_arch_mach(zel_architecture arch, unsigned long machine);
unsigned int zel_arch_mach_octets_per_byte(zel_architecture arch, unsigned long mach);
unsigned int zel_octets_per_byte(const zel *azel);
const zel_arch_info_type *zel_arch_get_compatible(const zel *azel, const zel *bzel,
                                                  bool accept_unknowns);

const zel_arch_info_type *zel_default_compatible(const zel_arch_info_type *a,
                                                 const zel_arch_info_type *b);
const zel_arch_info_type *zel_i386_compatible(const zel_arch_info_type *a,
                                              const zel_arch_info_type *b);
bool zel_default_scan(const zel_arch_info_type *info, const char *string);

// Fill routines.
void *zel_arch_default_fill(zel_size_type count, bool is_bigendian, bool code);
void *zel_arch_i386_fill(zel_size_type count, bool code, bool long_nop);
void *zel_arch_i386_short_nop_fill(zel_size_type count, bool is_bigendian, bool code);
void *zel_arch_i386_long_nop_fill(zel_size_type count, bool is_bigendian, bool code);
void *zel_arch_i386_onebyte_nop_fill(zel_size_type count, bool is_bigendian, bool code);

#endif
