// The field operations of the ARM back end: each reads the addend that an
// ARM, Thumb or data field holds (ARM objects keep their addends in the
// places), computes the new field and says whether it fits.  Branch fields
// also decide BL/BLX conversion; the stub they may need is looked up
// through the target.
#ifndef MANDREL_ARM_RELOCATE_FUNCTIONS_H
#define MANDREL_ARM_RELOCATE_FUNCTIONS_H

#include <cstdint>

#include "mandrel/object.h"
#include "mandrel/target-reloc.h"
#include "vadeda/vadeda.h"

namespace mandrel {

typedef uint32_t Arm_address;

// The stub that a branch that cannot be encoded directly goes through: its
// address and whether it is entered in Thumb state; null when there is
// none.
struct Arm_branch_stub {
  Arm_address address;
  bool entry_in_thumb_mode;
};

// What the branch operations ask of the link: the output's interworking
// capabilities, and the stub for a branch.
struct Arm_branch_context {
  bool relocatable;
  bool may_use_blx;  // may_use_v5t_interworking
  bool thumb2;       // using_thumb2
  bool arm_nop;      // may_use_arm_nop
  bool thumb2_nop;   // may_use_thumb2_nop
  // Decides whether the branch at location to the symbol's value plus the
  // field's addend goes through a stub: STUB_FOUND with the stub,
  // STUB_DIRECT when it reaches by itself, STUB_MISSING after a message.
  enum { STUB_MISSING = -1, STUB_DIRECT = 0, STUB_FOUND = 1 };
  int (*find_stub)(const void *arg, unsigned int r_type, Arm_address location,
                   Arm_address symbol_value, int32_t addend, bool target_is_thumb,
                   Arm_branch_stub *stub);
  const void *arg;
};

template <bool big_endian>
class Arm_relocate_functions : public Relocate_functions<32, big_endian> {
 public:
  typedef uint32_t Valtype;
  typedef int32_t Signed;
  enum Status { STATUS_OKAY = 0, STATUS_OVERFLOW = 1, STATUS_BAD_RELOC = 2 };

  static uint16_t read16(const unsigned char *p) {
    return vadeda::Swap_unaligned<16, big_endian>::readval(p);
  }
  static void write16(unsigned char *p, uint16_t v) {
    vadeda::Swap_unaligned<16, big_endian>::writeval(p, v);
  }
  static uint32_t read32(const unsigned char *p) {
    return vadeda::Swap_unaligned<32, big_endian>::readval(p);
  }
  static void write32(unsigned char *p, uint32_t v) {
    vadeda::Swap_unaligned<32, big_endian>::writeval(p, v);
  }
  // A 32-bit Thumb instruction: the first halfword is the upper half.
  static uint32_t read_thumb32(const unsigned char *p) {
    return (static_cast<uint32_t>(read16(p)) << 16) | read16(p + 2);
  }
  static void write_thumb32(unsigned char *p, uint32_t w) {
    write16(p, static_cast<uint16_t>(w >> 16));
    write16(p + 2, static_cast<uint16_t>(w));
  }

  // v sign-extended from bit n - 1.
  static int32_t sext(uint32_t v, int n) {
    const uint32_t m = 1U << (n - 1);
    v &= (n == 32) ? 0xffffffffU : ((1U << n) - 1);
    return static_cast<int32_t>((v ^ m) - m);
  }
  static bool fits_signed(int32_t x, int bits) {
    const int64_t lo = -(int64_t{1} << (bits - 1)), hi = (int64_t{1} << (bits - 1)) - 1;
    return x >= lo && x <= hi;
  }
  // The status of a field that holds `what` when `ok`; one that does not
  // is noted for the report.
  static Status overflow_unless(bool ok, Reloc_overflow_value what) {
    return fits_or_note(ok, what) ? STATUS_OKAY : STATUS_OVERFLOW;
  }
  static Reloc_overflow_value value_of(int64_t x) {
    return Reloc_overflow_value::of_value(static_cast<uint64_t>(x));
  }
  static Reloc_overflow_value distance_of(int64_t x) {
    return Reloc_overflow_value::of_distance(static_cast<uint64_t>(x));
  }

  static Valtype value(const Sized_relobj_file<32, big_endian> *object,
                       const Symbol_value<32> *psymval, Valtype addend) {
    return psymval->value(object, addend);
  }

  // Data fields.
  static Status abs8(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                     const Symbol_value<32> *psymval) {
    const int32_t x = static_cast<int32_t>(value(object, psymval, sext(view[0], 8)));
    view[0] = static_cast<unsigned char>(x);
    return overflow_unless(x >= -128 && x <= 255, value_of(x));
  }
  static Status abs16(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                      const Symbol_value<32> *psymval) {
    const int32_t x = static_cast<int32_t>(value(object, psymval, sext(read16(view), 16)));
    write16(view, static_cast<uint16_t>(x));
    return overflow_unless(x >= -32768 && x <= 65535, value_of(x));
  }
  static Status abs32(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                      const Symbol_value<32> *psymval, Arm_address thumb_bit) {
    write32(view, value(object, psymval, read32(view)) | thumb_bit);
    return STATUS_OKAY;
  }
  static Status rel32(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                      const Symbol_value<32> *psymval, Arm_address address,
                      Arm_address thumb_bit) {
    write32(view, (value(object, psymval, read32(view)) | thumb_bit) - address);
    return STATUS_OKAY;
  }
  static Status prel31(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                       const Symbol_value<32> *psymval, Arm_address address,
                       Arm_address thumb_bit) {
    const uint32_t w = read32(view);
    const int32_t x = static_cast<int32_t>(
        (value(object, psymval, static_cast<Valtype>(sext(w, 31))) | thumb_bit) - address);
    write32(view, (w & 0x80000000U) | (static_cast<uint32_t>(x) & 0x7fffffffU));
    return overflow_unless(fits_signed(x, 31), distance_of(x));
  }
  static Status base_abs(unsigned char *view, Arm_address origin) {
    write32(view, read32(view) + origin);
    return STATUS_OKAY;
  }
  static Status base_prel(unsigned char *view, Arm_address origin, Arm_address address) {
    write32(view, read32(view) + origin - address);
    return STATUS_OKAY;
  }
  static Status got_brel(unsigned char *view, Arm_address got_offset) {
    write32(view, read32(view) + got_offset);
    return STATUS_OKAY;
  }
  static Status got_prel(unsigned char *view, Arm_address got_entry, Arm_address address) {
    write32(view, read32(view) + got_entry - address);
    return STATUS_OKAY;
  }

  // ARM instruction fields.
  static Status abs12(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                      const Symbol_value<32> *psymval) {
    const uint32_t w = read32(view);
    const int32_t x = static_cast<int32_t>(value(object, psymval, w & 0xfff));
    write32(view, (w & ~0xfffU) | (static_cast<uint32_t>(x) & 0xfff));
    return overflow_unless(x >= -2048 && x <= 2047, value_of(x));
  }
  static uint32_t extract_arm_movw_movt_addend(uint32_t w) {
    return ((w >> 4) & 0xf000) | (w & 0xfff);
  }
  static uint32_t insert_val_arm_movw_movt(uint32_t w, uint32_t x) {
    return (w & 0xfff0f000U) | ((x & 0xf000) << 4) | (x & 0x0fff);
  }
  static Status movw(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                     const Symbol_value<32> *psymval, Arm_address relative_address_base,
                     Arm_address thumb_bit, bool check_overflow) {
    return movw_field<Arm_movw_movt>(view, object, psymval, relative_address_base, thumb_bit,
                                     check_overflow);
  }
  static Status movt(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                     const Symbol_value<32> *psymval, Arm_address relative_address_base) {
    return movt_field<Arm_movw_movt>(view, object, psymval, relative_address_base);
  }

  // 16-bit Thumb instruction fields.
  static Status thm_abs5(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                         const Symbol_value<32> *psymval) {
    const uint16_t h = read16(view);
    const int32_t x = static_cast<int32_t>(value(object, psymval, (h >> 6) & 0x1f));
    write16(view, static_cast<uint16_t>((h & 0xf83f) | ((static_cast<uint32_t>(x) & 0x1f) << 6)));
    return overflow_unless(x >= -16 && x <= 15, value_of(x));
  }
  // A negative distance has no encoding in the unsigned field: overflow.
  static Status thm_pc8(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                        const Symbol_value<32> *psymval, Arm_address address) {
    const uint16_t h = read16(view);
    const int32_t x =
        static_cast<int32_t>(value(object, psymval, (h & 0xff) * 4U) - (address & ~3U));
    write16(view, static_cast<uint16_t>((h & 0xff00) | ((static_cast<uint32_t>(x) >> 2) & 0xff)));
    return overflow_unless(x >= 0 && x <= 1020, distance_of(x));
  }
  // CBZ and CBNZ branch forwards only; the whole distance is checked, not
  // only its low 16 bits.
  static Status thm_jump6(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                          const Symbol_value<32> *psymval, Arm_address address) {
    const uint16_t h = read16(view);
    const Valtype addend = ((h & 0x0200) >> 3) | ((h & 0x00f8) >> 2);
    const int32_t x = static_cast<int32_t>(value(object, psymval, addend) - address);
    const uint32_t ux = static_cast<uint32_t>(x);
    write16(view,
            static_cast<uint16_t>((h & 0xfd07) | ((ux & 0x0040) << 3) | ((ux & 0x003e) << 2)));
    return overflow_unless(x >= 0 && x <= 126, distance_of(x));
  }
  static Status thm_jump8(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                          const Symbol_value<32> *psymval, Arm_address address) {
    const uint16_t h = read16(view);
    const Valtype addend = static_cast<Valtype>(sext((h & 0xffU) << 1, 9));
    const int32_t x = static_cast<int32_t>(value(object, psymval, addend) - address);
    write16(view, static_cast<uint16_t>((h & 0xff00) | ((static_cast<uint32_t>(x) >> 1) & 0xff)));
    return overflow_unless(x >= -256 && x <= 255, distance_of(x));
  }
  static Status thm_jump11(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                           const Symbol_value<32> *psymval, Arm_address address) {
    const uint16_t h = read16(view);
    const Valtype addend = static_cast<Valtype>(sext((h & 0x7ffU) << 1, 12));
    const int32_t x = static_cast<int32_t>(value(object, psymval, addend) - address);
    write16(view, static_cast<uint16_t>((h & 0xf800) | ((static_cast<uint32_t>(x) >> 1) & 0x7ff)));
    return overflow_unless(x >= -2048 && x <= 2047, distance_of(x));
  }

  // 32-bit Thumb instruction fields.
  static uint32_t extract_thumb_movw_movt_addend(uint32_t w) {
    return ((w >> 4) & 0xf000) | ((w >> 15) & 0x0800) | ((w >> 4) & 0x0700) | (w & 0x00ff);
  }
  static uint32_t insert_val_thumb_movw_movt(uint32_t w, uint32_t x) {
    return (w & 0xfbf08f00U) | ((x & 0xf000) << 4) | ((x & 0x0800) << 15) | ((x & 0x0700) << 4) |
           (x & 0x00ff);
  }
  static Status thm_movw(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                         const Symbol_value<32> *psymval, Arm_address relative_address_base,
                         Arm_address thumb_bit, bool check_overflow) {
    return movw_field<Thumb_movw_movt>(view, object, psymval, relative_address_base, thumb_bit,
                                       check_overflow);
  }
  static Status thm_movt(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                         const Symbol_value<32> *psymval, Arm_address relative_address_base) {
    return movt_field<Thumb_movw_movt>(view, object, psymval, relative_address_base);
  }
  static Status thm_alu11(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                          const Symbol_value<32> *psymval, Arm_address address,
                          Arm_address thumb_bit) {
    const uint32_t w = read_thumb32(view);
    int32_t addend = static_cast<int32_t>(((w & 0x04000000) >> 15) | ((w & 0x00007000) >> 4) |
                                          (w & 0x000000ff));
    if ((w & 0xf8ed0000U) == 0xf0ad0000U) addend = -addend;
    const int32_t x = static_cast<int32_t>(
        (value(object, psymval, static_cast<Valtype>(addend)) | thumb_bit) - (address & ~3U));
    const uint32_t m = static_cast<uint32_t>(x < 0 ? -static_cast<int64_t>(x) : x);
    uint32_t nw = (w & 0xfb0f8f00U) | (m & 0xff) | ((m & 0x700) << 4) | ((m & 0x800) << 15);
    if (x < 0) nw |= 0x00a00000;
    write_thumb32(view, nw);
    return overflow_unless(m <= 4095, distance_of(x));
  }
  static Status thm_pc12(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                         const Symbol_value<32> *psymval, Arm_address address) {
    const uint32_t w = read_thumb32(view);
    const int32_t imm = static_cast<int32_t>(w & 0xfff);
    const int32_t addend = (w & 0x00800000) != 0 ? imm : -imm;
    const int32_t x = static_cast<int32_t>(
        value(object, psymval, static_cast<Valtype>(addend)) - (address & ~3U));
    const uint32_t m = static_cast<uint32_t>(x < 0 ? -static_cast<int64_t>(x) : x);
    write_thumb32(view, (w & 0xff7ff000U) | (m & 0xfff) | (x >= 0 ? 0x00800000U : 0));
    return overflow_unless(m <= 4095, distance_of(x));
  }

  // MOVW and MOVT, in ARM and Thumb code alike: a 16-bit immediate, the
  // instruction's addend, whose bits each encoding places its own way.
  struct Arm_movw_movt {
    static uint32_t read(const unsigned char *p) { return read32(p); }
    static void write(unsigned char *p, uint32_t w) { write32(p, w); }
    static uint32_t extract(uint32_t w) { return extract_arm_movw_movt_addend(w); }
    static uint32_t insert(uint32_t w, uint32_t x) { return insert_val_arm_movw_movt(w, x); }
  };
  struct Thumb_movw_movt {
    static uint32_t read(const unsigned char *p) { return read_thumb32(p); }
    static void write(unsigned char *p, uint32_t w) { write_thumb32(p, w); }
    static uint32_t extract(uint32_t w) { return extract_thumb_movw_movt_addend(w); }
    static uint32_t insert(uint32_t w, uint32_t x) { return insert_val_thumb_movw_movt(w, x); }
  };
  template <typename Encoding>
  static Status movw_field(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                           const Symbol_value<32> *psymval, Arm_address relative_address_base,
                           Arm_address thumb_bit, bool check_overflow) {
    const uint32_t w = Encoding::read(view);
    const Valtype addend = static_cast<Valtype>(sext(Encoding::extract(w), 16));
    const int32_t x = static_cast<int32_t>(
        (value(object, psymval, addend) | thumb_bit) - relative_address_base);
    Encoding::write(view, Encoding::insert(w, static_cast<uint32_t>(x)));
    return overflow_unless(!check_overflow || (x >= -32768 && x <= 32767), value_of(x));
  }
  template <typename Encoding>
  static Status movt_field(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                           const Symbol_value<32> *psymval, Arm_address relative_address_base) {
    const uint32_t w = Encoding::read(view);
    const Valtype addend = static_cast<Valtype>(sext(Encoding::extract(w), 16));
    const uint32_t x = (value(object, psymval, addend) - relative_address_base) >> 16;
    Encoding::write(view, Encoding::insert(w, x));
    return STATUS_OKAY;
  }

  // Branch displacements.
  static int32_t thumb32_branch_offset(uint16_t upper, uint16_t lower) {
    const uint32_t s = (upper >> 10) & 1, j1 = (lower >> 13) & 1, j2 = (lower >> 11) & 1;
    const uint32_t i1 = (j1 ^ s) ^ 1, i2 = (j2 ^ s) ^ 1;
    const uint32_t off = (s << 24) | (i1 << 23) | (i2 << 22) | ((upper & 0x3ffU) << 12) |
                         ((lower & 0x7ffU) << 1);
    return sext(off, 25);
  }
  static uint16_t thumb32_branch_upper(uint16_t upper, int32_t offset) {
    const uint32_t s = offset < 0 ? 1 : 0;
    return static_cast<uint16_t>((upper & 0xf800) | (s << 10) |
                                 ((static_cast<uint32_t>(offset) >> 12) & 0x3ff));
  }
  static uint16_t thumb32_branch_lower(uint16_t lower, int32_t offset) {
    const uint32_t o = static_cast<uint32_t>(offset);
    const uint32_t s = offset < 0 ? 1 : 0;
    const uint32_t j1 = ((o >> 23) & 1) ^ (s ^ 1), j2 = ((o >> 22) & 1) ^ (s ^ 1);
    return static_cast<uint16_t>((lower & 0xd000) | (j1 << 13) | (j2 << 11) | ((o >> 1) & 0x7ff));
  }
  static int32_t thumb32_cond_branch_offset(uint16_t upper, uint16_t lower) {
    const uint32_t s = (upper >> 10) & 1, j1 = (lower >> 13) & 1, j2 = (lower >> 11) & 1;
    const uint32_t off = (s << 20) | (j2 << 19) | (j1 << 18) | ((upper & 0x3fU) << 12) |
                         ((lower & 0x7ffU) << 1);
    return sext(off, 21);
  }
  static uint16_t thumb32_cond_branch_upper(uint16_t upper, int32_t offset) {
    const uint32_t s = offset < 0 ? 1 : 0;
    return static_cast<uint16_t>((upper & 0xfbc0) | (s << 10) |
                                 ((static_cast<uint32_t>(offset) >> 12) & 0x3f));
  }
  static uint16_t thumb32_cond_branch_lower(uint16_t lower, int32_t offset) {
    const uint32_t o = static_cast<uint32_t>(offset);
    return static_cast<uint16_t>((lower & 0xd000) | (((o >> 18) & 1) << 13) |
                                 (((o >> 19) & 1) << 11) | ((o >> 1) & 0x7ff));
  }

  static Status thm_jump19(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                           const Symbol_value<32> *psymval, Arm_address address,
                           Arm_address thumb_bit) {
    const uint16_t upper = read16(view), lower = read16(view + 2);
    const int32_t addend = thumb32_cond_branch_offset(upper, lower);
    const Arm_address target = value(object, psymval, static_cast<Valtype>(addend));
    const int32_t x = static_cast<int32_t>(target - address);
    if (thumb_bit == 0) {
      mandrel_error("conditional branch to PLT in THUMB-2 not supported yet.");
      return STATUS_BAD_RELOC;
    }
    write16(view, thumb32_cond_branch_upper(upper, x));
    write16(view + 2, thumb32_cond_branch_lower(lower, x));
    return overflow_unless(fits_signed(x, 21), distance_of(x));
  }

  // Group relocations.
  static int calc_grp_kn(uint32_t x) {
    if (x == 0) return 0;
    int n = 30;
    while (n > 0 && ((x >> n) & 3) == 0) n -= 2;
    return n >= 6 ? n - 6 : 0;
  }
  static uint32_t calc_grp_gn(uint32_t x, int group, int *shift) {
    uint32_t g = 0;
    int k = 0;
    for (int i = 0; i <= group; ++i) {
      k = calc_grp_kn(x);
      g = x & (0xffU << k);
      x &= ~g;
    }
    *shift = k;
    return g;
  }
  static uint32_t calc_grp_residual(uint32_t x, int group) {
    for (int i = 0; i <= group; ++i) {
      const int k = calc_grp_kn(x);
      x &= ~(x & (0xffU << k));
    }
    return x;
  }
  static Status arm_grp_alu(unsigned char *view, const Sized_relobj_file<32, big_endian> *object,
                            const Symbol_value<32> *psymval, int group, Arm_address address,
                            Arm_address thumb_bit, bool check_overflow) {
    mandrel_assert(group >= 0 && group <= 2);
    const uint32_t w = read32(view);
    const uint32_t opcode = w & 0x01e00000;
    if (opcode != 0x00800000 && opcode != 0x00400000) return STATUS_BAD_RELOC;
    const uint32_t rot = ((w >> 8) & 0xf) * 2;
    const uint32_t imm = w & 0xff;
    uint32_t a = rot == 0 ? imm : ((imm >> rot) | (imm << (32 - rot)));
    if (opcode == 0x00400000) a = static_cast<uint32_t>(-static_cast<int64_t>(a));
    const int32_t x = static_cast<int32_t>((value(object, psymval, a) | thumb_bit) - address);
    const uint32_t m = static_cast<uint32_t>(x < 0 ? -static_cast<int64_t>(x) : x);
    int k;
    const uint32_t g = calc_grp_gn(m, group, &k);
    const uint32_t r = g > 0xff ? static_cast<uint32_t>((32 - k) / 2) : 0;
    if (check_overflow && !fits_or_note(calc_grp_residual(m, group) == 0, value_of(x)))
      return STATUS_OVERFLOW;
    write32(view, (w & 0xff1ff000U) | (g >> k) | (r << 8) |
                      (x < 0 ? 0x00400000U : 0x00800000U));
    return STATUS_OKAY;
  }
  enum Grp_kind { GRP_LDR, GRP_LDRS, GRP_LDC };
  static Status arm_grp_load(Grp_kind kind, unsigned char *view,
                             const Sized_relobj_file<32, big_endian> *object,
                             const Symbol_value<32> *psymval, int group, Arm_address address) {
    mandrel_assert(group >= 0 && group <= 2);
    const uint32_t w = read32(view);
    const bool up = (w & 0x00800000) != 0;
    uint32_t off = kind == GRP_LDR    ? (w & 0xfff)
                   : kind == GRP_LDRS ? (((w >> 8) & 0xf) << 4) | (w & 0xf)
                                      : (w & 0xff) * 4;
    const uint32_t a = up ? off : static_cast<uint32_t>(-static_cast<int64_t>(off));
    const int32_t x = static_cast<int32_t>(value(object, psymval, a) - address);
    const uint32_t m = static_cast<uint32_t>(x < 0 ? -static_cast<int64_t>(x) : x);
    const uint32_t r = group == 0 ? m : calc_grp_residual(m, group - 1);
    const uint32_t u = x >= 0 ? 0x00800000U : 0;
    switch (kind) {
      case GRP_LDR:
        if (!fits_or_note(r <= 0xfff, value_of(x))) return STATUS_OVERFLOW;
        write32(view, (w & 0xff7ff000U) | u | r);
        break;
      case GRP_LDRS:
        if (!fits_or_note(r <= 0xff, value_of(x))) return STATUS_OVERFLOW;
        write32(view, (w & 0xff7ff0f0U) | u | ((r & 0xf0) << 4) | (r & 0x0f));
        break;
      case GRP_LDC:
        if (!fits_or_note((r & 3) == 0 && r <= 0x3ff, value_of(x))) return STATUS_OVERFLOW;
        write32(view, (w & 0xff7fff00U) | u | (r >> 2));
        break;
    }
    return STATUS_OKAY;
  }

  // ARM B, BL and BLX.
  static Status arm_branch_common(unsigned int r_type, unsigned char *view,
                                  const Sized_relobj_file<32, big_endian> *object,
                                  const Symbol_value<32> *psymval, Arm_address address,
                                  Arm_address thumb_bit, bool is_weakly_undefined_without_plt,
                                  const Arm_branch_context &ctx) {
    uint32_t w = read32(view);
    const uint32_t cond = w & 0xf0000000U;
    const bool is_b = (w >> 28) <= 14 && (w & 0x0f000000) == 0x0a000000;
    const bool is_bl_uncond = (w & 0xff000000U) == 0xeb000000U;
    const bool is_bl_cond = (w >> 28) < 14 && (w & 0x0f000000) == 0x0b000000;
    const bool is_blx = (w & 0xfe000000U) == 0xfa000000U;
    const bool is_any = (w & 0x0e000000) == 0x0a000000;
    const bool ok = r_type == 28   ? (is_bl_uncond || is_blx)
                    : r_type == 29 ? (is_b || is_bl_cond)
                                   : is_any;
    if (!ok) return STATUS_BAD_RELOC;
    if (is_weakly_undefined_without_plt) {
      write32(view, ctx.arm_nop ? (cond | 0x0320f000U) : (cond | 0x01a00000U));
      return STATUS_OKAY;
    }
    const Valtype addend = static_cast<Valtype>(sext((w & 0x00ffffff) << 2, 26));
    Arm_address target = value(object, psymval, addend);
    int32_t offset = static_cast<int32_t>(target - address);
    if (!ctx.relocatable) {
      Arm_branch_stub stub;
      const int found = ctx.find_stub(ctx.arg, r_type, address, value(object, psymval, 0),
                                      static_cast<int32_t>(addend), thumb_bit != 0, &stub);
      if (found == Arm_branch_context::STUB_MISSING) return STATUS_OKAY;
      if (found == Arm_branch_context::STUB_FOUND) {
        thumb_bit = stub.entry_in_thumb_mode ? 1 : 0;
        target = stub.address + addend;
        offset = static_cast<int32_t>(target - address);
      }
    }
    if (thumb_bit != 0 && r_type == 28)
      w = 0xfa000000U | (w & 0x00ffffff) | ((static_cast<uint32_t>(offset) & 2) << 23);
    w = (w & 0xff000000U) | ((static_cast<uint32_t>(offset) >> 2) & 0x00ffffff);
    write32(view, w);
    return overflow_unless(fits_signed(offset, 26), distance_of(offset));
  }

  // Thumb BL, BLX and B.W.
  static Status thumb_branch_common(unsigned int r_type, unsigned char *view,
                                    const Sized_relobj_file<32, big_endian> *object,
                                    const Symbol_value<32> *psymval, Arm_address address,
                                    Arm_address thumb_bit, bool is_weakly_undefined_without_plt,
                                    const Arm_branch_context &ctx) {
    uint16_t upper = read16(view), lower = read16(view + 2);
    if (r_type == 30 && (lower & 0x1000) == 0) return STATUS_BAD_RELOC;
    if (is_weakly_undefined_without_plt) {
      if (ctx.thumb2_nop) {
        write16(view, 0xf3af);
        write16(view + 2, 0x8000);
      } else {
        write16(view, 0xe000);
        write16(view + 2, 0xbf00);
      }
      return STATUS_OKAY;
    }
    const int32_t addend = thumb32_branch_offset(upper, lower);
    Arm_address target = value(object, psymval, static_cast<Valtype>(addend));
    if (thumb_bit == 0 && ctx.may_use_blx) target = (target & ~2U) | (address & 2U);
    int32_t offset = static_cast<int32_t>(target - address);
    const int range = ctx.thumb2 ? 25 : 23;
    if (!ctx.relocatable) {
      Arm_branch_stub stub;
      const int found = ctx.find_stub(ctx.arg, r_type, address, value(object, psymval, 0),
                                      addend, thumb_bit != 0, &stub);
      if (found == Arm_branch_context::STUB_MISSING) return STATUS_OKAY;
      if (found == Arm_branch_context::STUB_FOUND) {
        thumb_bit = stub.entry_in_thumb_mode ? 1 : 0;
        target = stub.address + static_cast<Valtype>(addend);
        if (thumb_bit == 0 && ctx.may_use_blx) target = (target & ~2U) | (address & 2U);
        offset = static_cast<int32_t>(target - address);
      }
    }
    if (thumb_bit != 0)
      lower |= 0x1000;
    else if (r_type == 10)
      lower &= static_cast<uint16_t>(~0x1000);
    upper = thumb32_branch_upper(upper, offset);
    lower = thumb32_branch_lower(lower, offset);
    write16(view, upper);
    write16(view + 2, lower);
    return overflow_unless(fits_signed(offset, range), distance_of(offset));
  }
};

}  // namespace mandrel

#endif
