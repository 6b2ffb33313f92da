// Relocation records shared by every back end, the assembler and the dumper.
#ifndef ZEL_RELOC_H
#define ZEL_RELOC_H

#include "zel-base.h"

enum zel_reloc_status {
  zel_reloc_ok = 0,
  zel_reloc_overflow = 1,
  zel_reloc_outofrange = 2,
  zel_reloc_continue = 3,
  zel_reloc_notsupported = 4,
  zel_reloc_other = 5,
  zel_reloc_undefined = 6,
  zel_reloc_dangerous = 7
};
typedef zel_reloc_status zel_reloc_status_type;

enum complain_overflow {
  complain_overflow_dont = 0,
  complain_overflow_bitfield = 1,
  complain_overflow_signed = 2,
  complain_overflow_unsigned = 3
};

struct reloc_cache_entry {
  asymbol **sym_ptr_ptr;  // slot of the referenced symbol
  zel_size_type address;  // offset of the field in its section, in bytes
  zel_vma addend;
  const reloc_howto_type *howto;  // null when the format did not know the type
};

struct reloc_howto_struct {
  unsigned int type;
  unsigned int rightshift;
  // Field size code: 0 one byte, 1 two, 2 four, 4 eight, 8 sixteen, 3 none;
  // -1 and -2 are two and four bytes subtracted.
  int size;
  unsigned int bitsize;
  bool pc_relative;
  unsigned int bitpos;
  complain_overflow complain_on_overflow;
  zel_reloc_status_type (*special_function)(zel *azel, arelent *reloc_entry, asymbol *symbol,
                                            void *data, asection *input_section,
                                            zel *output_zel, char **error_message);
  const char *name;
  bool partial_inplace;
  zel_vma src_mask;
  zel_vma dst_mask;
  bool pcrel_offset;
};

#endif
