// The AArch64 back end's instruction-field writers: the field descriptions
// of each instruction kind, page arithmetic and the writers that patch a
// relocated value into an instruction (always little-endian) or a data
// word of the variant's byte order, with the value's range and alignment
// status.  The back end, its stubs and its TLS rewrites all write through
// them.
#ifndef MANDREL_AARCH64_H
#define MANDREL_AARCH64_H

#include <cstdint>

#include "mandrel/aarch64-reloc-property.h"
#include "mandrel/errors.h"
#include "mandrel/target-reloc.h"
#include "vadeda/vadeda.h"

namespace mandrel {

// Where an instruction kind keeps its immediate: the bits it occupies and
// the position of its (first and second) part; -1 for none.
struct AArch64_howto {
  uint64_t dst_mask;
  int doffset;
  int doffset2;
};

extern const AArch64_howto aarch64_howto[AArch64_reloc_property::INST_NUM];

template <int size, bool big_endian>
class AArch64_relocate_functions {
 public:
  enum Status { STATUS_OKAY = 0, STATUS_OVERFLOW = 1, STATUS_BAD_RELOC = 2 };

  static uint64_t Page(uint64_t address) { return address & ~uint64_t{0xfff}; }

  static Reloc_overflow_value distance_of(int64_t x) {
    return Reloc_overflow_value::of_distance(static_cast<uint64_t>(x));
  }
  // A status of a field that holds a distance from the place: what did not
  // fit is noted as one.
  static Status as_distance(Status status) {
    if (status == STATUS_OVERFLOW) noted_reloc_overflow.kind = Reloc_overflow_value::DISTANCE;
    return status;
  }

  // Instructions are little-endian in either byte order: only data
  // follows the variant's.
  static uint32_t read_insn(const unsigned char *view) {
    return vadeda::Swap_unaligned<32, false>::readval(view);
  }
  static void write_insn(unsigned char *view, uint32_t insn) {
    vadeda::Swap_unaligned<32, false>::writeval(view, insn);
  }

  static void update_view(unsigned char *view, uint64_t immediate, int doffset, uint64_t mask) {
    const uint32_t insn = read_insn(view);
    write_insn(view, static_cast<uint32_t>((insn & ~mask) | (immediate << doffset)));
  }
  static void update_view_two_parts(unsigned char *view, uint64_t immediate1,
                                    uint64_t immediate2, int doffset1, int doffset2,
                                    uint64_t mask) {
    const uint32_t insn = read_insn(view);
    write_insn(view, static_cast<uint32_t>((insn & ~mask) | (immediate1 << doffset1) |
                                           (immediate2 << doffset2)));
  }
  // The low 2 bits to immlo, bits 20:2 to immhi.
  static void update_adr(unsigned char *view, uint64_t immediate) {
    const uint32_t insn = read_insn(view);
    write_insn(view, static_cast<uint32_t>((insn & 0x9f00001f) | ((immediate & 3) << 29) |
                                           ((immediate & 0x1ffffc) << 3)));
  }
  // MOVZ or MOVN by is_movz; sf, hw and Rd stay.
  static void update_movnz(unsigned char *view, uint64_t immediate, bool is_movz) {
    const uint32_t insn = read_insn(view);
    write_insn(view, static_cast<uint32_t>((insn & 0x9fe0001f) | (is_movz ? 0x40000000u : 0) |
                                           (immediate << 5)));
  }
  static void construct_b(unsigned char *view, uint32_t branch_offset) {
    write_insn(view, 0x14000000u | ((branch_offset & 0xfffffff) >> 2));
  }

  static Status reloc_common(unsigned char *view, uint64_t x,
                             const AArch64_reloc_property *property) {
    const AArch64_howto &howto = aarch64_howto[property->reloc_inst()];
    mandrel_assert(howto.doffset != -1 && howto.doffset2 == -1);
    update_view(view, property->select_x_value(x), howto.doffset, howto.dst_mask);
    return fits_or_note(property->checkup_x_value(static_cast<int64_t>(x)),
                        Reloc_overflow_value::of_value(x))
               ? STATUS_OKAY
               : STATUS_OVERFLOW;
  }
  // S + A, where value is S + A already.
  static Status rela_general(unsigned char *view, uint64_t value, int64_t addend,
                             const AArch64_reloc_property *property) {
    return reloc_common(view, value + static_cast<uint64_t>(addend), property);
  }
  static Status pcrela_general(unsigned char *view, uint64_t value, uint64_t address,
                               const AArch64_reloc_property *property) {
    return as_distance(reloc_common(view, value - address, property));
  }
  // A data word of valsize bits.
  template <int valsize>
  static Status rela_ua(unsigned char *view, uint64_t value,
                        const AArch64_reloc_property *property) {
    typedef typename vadeda::Valtype_base<valsize>::Valtype Valtype;
    vadeda::Swap_unaligned<valsize, big_endian>::writeval(view, static_cast<Valtype>(value));
    return fits_or_note(property->checkup_x_value(static_cast<int64_t>(value)),
                        Reloc_overflow_value::of_value(value))
               ? STATUS_OKAY
               : STATUS_OVERFLOW;
  }
  template <int valsize>
  static Status pcrela_ua(unsigned char *view, uint64_t value, uint64_t address,
                          const AArch64_reloc_property *property) {
    return as_distance(rela_ua<valsize>(view, value - address, property));
  }
  static Status adr(unsigned char *view, uint64_t value, uint64_t address) {
    const int64_t x = static_cast<int64_t>(value - address);
    update_adr(view, static_cast<uint64_t>(x));
    return fits_or_note(x >= -(int64_t{1} << 20) && x < (int64_t{1} << 20), distance_of(x))
               ? STATUS_OKAY
               : STATUS_OVERFLOW;
  }
  static Status adrp(unsigned char *view, uint64_t sa, uint64_t address) {
    const int64_t x = static_cast<int64_t>(Page(sa) - Page(address));
    update_adr(view, static_cast<uint64_t>(x >> 12));
    return fits_or_note(x >= -(int64_t{1} << 32) && x < (int64_t{1} << 32), distance_of(x))
               ? STATUS_OKAY
               : STATUS_OVERFLOW;
  }
  static Status adrp(unsigned char *view, uint64_t sa, uint64_t address,
                     const AArch64_reloc_property *property) {
    const int64_t x = static_cast<int64_t>(Page(sa) - Page(address));
    update_adr(view, static_cast<uint64_t>(x >> 12));
    return fits_or_note(property->checkup_x_value(x), distance_of(x)) ? STATUS_OKAY
                                                                      : STATUS_OVERFLOW;
  }
  static Status movnz(unsigned char *view, uint64_t x, const AArch64_reloc_property *property) {
    const int64_t sx = static_cast<int64_t>(x);
    if (sx >= 0)
      update_movnz(view, property->select_x_value(x), true);
    else
      update_movnz(view, property->select_x_value(~x), false);
    return fits_or_note(property->checkup_x_value(sx), Reloc_overflow_value::of_value(x))
               ? STATUS_OKAY
               : STATUS_OVERFLOW;
  }
};

// The instruction words of the TLS rewrites.
namespace aarch64_insn {
const uint32_t mrs_x0_tpidr_el0 = 0xd53bd040;
const uint32_t add_x0_x0_lsl12 = 0x91400000;
const uint32_t add_x0_x0 = 0x91000000;
const uint32_t movz_lsl16 = 0xd2a00000;
const uint32_t movk = 0xf2800000;
const uint32_t nop = 0xd503201f;
const uint32_t adrp_x0 = 0x90000000;
const uint32_t bl = 0x94000000;
}  // namespace aarch64_insn

}  // namespace mandrel

#endif
