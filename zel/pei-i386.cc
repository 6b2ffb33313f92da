// The PE image back end for i386: PE32 images, vector "pei-i386".
#include "pei-backend.h"

namespace {

struct i386_pe_machine;
using backend = pei_backend<i386_pe_machine>;


struct i386_pe_machine {
  using width = pe32_width;
  static constexpr const char *name = "pei-i386";
  static constexpr unsigned magic = 0x14c;
  static constexpr unsigned other_pe_magic = 0x8664;
  static constexpr unsigned accepted_magics[] = {0x14c, 0x154, 0x10d, 0x175};
  static constexpr unsigned long machine = 0;
  static constexpr char leading_char = '_';
  static constexpr unsigned rva_type = 7;
  static constexpr unsigned max_nscns = 32768;
  static constexpr unsigned short extra_file_flags = 0x100;
  static constexpr bool (*print_pdata)(zel *, void *) = nullptr;
  static const reloc_howto_type howto_table[21];
  static constexpr coff_reloc_map_entry reloc_map[] = {
      {ZEL_RELOC_32, 6},       {ZEL_RELOC_16, 16},       {ZEL_RELOC_8, 15},
      {ZEL_RELOC_32_PCREL, 20}, {ZEL_RELOC_16_PCREL, 19}, {ZEL_RELOC_8_PCREL, 18},
      {ZEL_RELOC_32_SECREL, 11}, {ZEL_RELOC_RVA, 7}};
  static constexpr coff_section_alignment_entry alignment_table[] = {
      {".idata", 6, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 2},
      {".pdata", COFF_ENTIRE_NAME, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 2},
      {".debug", 6, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 0},
      {".gnu.linkonce.wi.", 17, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 0},
      {".stabstr", 8, 1, COFF_ALIGNMENT_FIELD_EMPTY, 0},
      {".stab", 5, 3, COFF_ALIGNMENT_FIELD_EMPTY, 2},
      {".ctors", COFF_ENTIRE_NAME, 3, COFF_ALIGNMENT_FIELD_EMPTY, 2},
      {".dtors", COFF_ENTIRE_NAME, 3, COFF_ALIGNMENT_FIELD_EMPTY, 2}};
  static constexpr jump_table jtab[] = {
      {0x14c, {0xff, 0x25, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90}, 8, 2}, {0, {}, 0, 0}};
};

constexpr auto empty_howto = coff_empty_howto;
constexpr auto howto = coff_howto<backend>;

}  // namespace

const reloc_howto_type i386_pe_machine::howto_table[21] = {
    empty_howto(0),
    empty_howto(1),
    empty_howto(2),
    empty_howto(3),
    empty_howto(4),
    empty_howto(5),
    howto(6, 2, 32, false, complain_overflow_bitfield, "dir32", 0xffffffff, true),
    howto(7, 2, 32, false, complain_overflow_bitfield, "rva32", 0xffffffff, false),
    empty_howto(8),
    empty_howto(9),
    empty_howto(10),
    howto(11, 2, 32, false, complain_overflow_bitfield, "secrel32", 0xffffffff, true),
    empty_howto(12),
    empty_howto(13),
    empty_howto(14),
    howto(15, 0, 8, false, complain_overflow_bitfield, "8", 0xff, true),
    howto(16, 1, 16, false, complain_overflow_bitfield, "16", 0xffff, true),
    howto(17, 2, 32, false, complain_overflow_bitfield, "32", 0xffffffff, true),
    howto(18, 0, 8, true, complain_overflow_signed, "DISP8", 0xff, true),
    howto(19, 1, 16, true, complain_overflow_signed, "DISP16", 0xffff, true),
    howto(20, 2, 32, true, complain_overflow_signed, "DISP32", 0xffffffff, true),
};

const zel_target i386_pei_vec = backend::make_vector();
