// What the PowerPC back end writes into instructions and data: the
// relocation numbers of both ELF ABIs, the field insertions with their range
// tests, the 16-bit halves of an address and the instruction templates that
// linker-made code is built from.
#ifndef MANDREL_POWERPC_INSN_H
#define MANDREL_POWERPC_INSN_H

#include <cstdint>

#include "vadeda/vadeda.h"

namespace mandrel {

// Relocation numbers.  R_POWERPC_ names serve both sizes; 95 to 116 mean
// different relocations in the 32- and 64-bit ABIs.
enum Powerpc_reloc : unsigned int {
  R_POWERPC_NONE = 0,
  R_POWERPC_ADDR32 = 1,
  R_POWERPC_ADDR24 = 2,
  R_POWERPC_ADDR16 = 3,
  R_POWERPC_ADDR16_LO = 4,
  R_POWERPC_ADDR16_HI = 5,
  R_POWERPC_ADDR16_HA = 6,
  R_POWERPC_ADDR14 = 7,
  R_POWERPC_ADDR14_BRTAKEN = 8,
  R_POWERPC_ADDR14_BRNTAKEN = 9,
  R_POWERPC_REL24 = 10,
  R_POWERPC_REL14 = 11,
  R_POWERPC_REL14_BRTAKEN = 12,
  R_POWERPC_REL14_BRNTAKEN = 13,
  R_POWERPC_GOT16 = 14,
  R_POWERPC_GOT16_LO = 15,
  R_POWERPC_GOT16_HI = 16,
  R_POWERPC_GOT16_HA = 17,
  R_PPC_PLTREL24 = 18,
  R_POWERPC_COPY = 19,
  R_POWERPC_GLOB_DAT = 20,
  R_POWERPC_JMP_SLOT = 21,
  R_POWERPC_RELATIVE = 22,
  R_PPC_LOCAL24PC = 23,
  R_POWERPC_UADDR32 = 24,
  R_POWERPC_UADDR16 = 25,
  R_POWERPC_REL32 = 26,
  R_POWERPC_PLT32 = 27,
  R_POWERPC_PLTREL32 = 28,
  R_POWERPC_PLT16_LO = 29,
  R_POWERPC_PLT16_HI = 30,
  R_POWERPC_PLT16_HA = 31,
  R_PPC_SDAREL16 = 32,
  R_POWERPC_SECTOFF = 33,
  R_POWERPC_SECTOFF_LO = 34,
  R_POWERPC_SECTOFF_HI = 35,
  R_POWERPC_SECTOFF_HA = 36,
  R_POWERPC_ADDR30 = 37,
  R_PPC64_ADDR64 = 38,
  R_PPC64_ADDR16_HIGHER = 39,
  R_PPC64_ADDR16_HIGHERA = 40,
  R_PPC64_ADDR16_HIGHEST = 41,
  R_PPC64_ADDR16_HIGHESTA = 42,
  R_PPC64_UADDR64 = 43,
  R_PPC64_REL64 = 44,
  R_PPC64_PLT64 = 45,
  R_PPC64_PLTREL64 = 46,
  R_PPC64_TOC16 = 47,
  R_PPC64_TOC16_LO = 48,
  R_PPC64_TOC16_HI = 49,
  R_PPC64_TOC16_HA = 50,
  R_PPC64_TOC = 51,
  R_PPC64_PLTGOT16 = 52,
  R_PPC64_PLTGOT16_LO = 53,
  R_PPC64_PLTGOT16_HI = 54,
  R_PPC64_PLTGOT16_HA = 55,
  R_PPC64_ADDR16_DS = 56,
  R_PPC64_ADDR16_LO_DS = 57,
  R_PPC64_GOT16_DS = 58,
  R_PPC64_GOT16_LO_DS = 59,
  R_PPC64_PLT16_LO_DS = 60,
  R_PPC64_SECTOFF_DS = 61,
  R_PPC64_SECTOFF_LO_DS = 62,
  R_PPC64_TOC16_DS = 63,
  R_PPC64_TOC16_LO_DS = 64,
  R_PPC64_PLTGOT16_DS = 65,
  R_PPC64_PLTGOT16_LO_DS = 66,
  R_POWERPC_TLS = 67,
  R_POWERPC_DTPMOD = 68,
  R_POWERPC_TPREL16 = 69,
  R_POWERPC_TPREL16_LO = 70,
  R_POWERPC_TPREL16_HI = 71,
  R_POWERPC_TPREL16_HA = 72,
  R_POWERPC_TPREL = 73,
  R_POWERPC_DTPREL16 = 74,
  R_POWERPC_DTPREL16_LO = 75,
  R_POWERPC_DTPREL16_HI = 76,
  R_POWERPC_DTPREL16_HA = 77,
  R_POWERPC_DTPREL = 78,
  R_POWERPC_GOT_TLSGD16 = 79,
  R_POWERPC_GOT_TLSGD16_LO = 80,
  R_POWERPC_GOT_TLSGD16_HI = 81,
  R_POWERPC_GOT_TLSGD16_HA = 82,
  R_POWERPC_GOT_TLSLD16 = 83,
  R_POWERPC_GOT_TLSLD16_LO = 84,
  R_POWERPC_GOT_TLSLD16_HI = 85,
  R_POWERPC_GOT_TLSLD16_HA = 86,
  R_POWERPC_GOT_TPREL16 = 87,
  R_POWERPC_GOT_TPREL16_LO = 88,
  R_POWERPC_GOT_TPREL16_HI = 89,
  R_POWERPC_GOT_TPREL16_HA = 90,
  R_POWERPC_GOT_DTPREL16 = 91,
  R_POWERPC_GOT_DTPREL16_LO = 92,
  R_POWERPC_GOT_DTPREL16_HI = 93,
  R_POWERPC_GOT_DTPREL16_HA = 94,
  // 64-bit meanings of 95 to 124.
  R_PPC64_TPREL16_DS = 95,
  R_PPC64_TPREL16_LO_DS = 96,
  R_PPC64_TPREL16_HIGHER = 97,
  R_PPC64_TPREL16_HIGHERA = 98,
  R_PPC64_TPREL16_HIGHEST = 99,
  R_PPC64_TPREL16_HIGHESTA = 100,
  R_PPC64_DTPREL16_DS = 101,
  R_PPC64_DTPREL16_LO_DS = 102,
  R_PPC64_DTPREL16_HIGHER = 103,
  R_PPC64_DTPREL16_HIGHERA = 104,
  R_PPC64_DTPREL16_HIGHEST = 105,
  R_PPC64_DTPREL16_HIGHESTA = 106,
  R_PPC64_TLSGD = 107,
  R_PPC64_TLSLD = 108,
  R_PPC64_TOCSAVE = 109,
  R_PPC64_ADDR16_HIGH = 110,
  R_PPC64_ADDR16_HIGHA = 111,
  R_PPC64_TPREL16_HIGH = 112,
  R_PPC64_TPREL16_HIGHA = 113,
  R_PPC64_DTPREL16_HIGH = 114,
  R_PPC64_DTPREL16_HIGHA = 115,
  R_PPC64_REL24_NOTOC = 116,
  R_PPC64_ADDR64_LOCAL = 117,
  R_PPC64_ENTRY = 118,
  // 32-bit meanings of 95 and up.
  R_PPC_TLSGD = 95,
  R_PPC_TLSLD = 96,
  R_PPC_EMB_SDA21 = 109,
  R_PPC64_JMP_IREL = 247,
  R_POWERPC_IRELATIVE = 248,
  R_POWERPC_REL16 = 249,
  R_POWERPC_REL16_LO = 250,
  R_POWERPC_REL16_HI = 251,
  R_POWERPC_REL16_HA = 252,
  R_POWERPC_GNU_VTINHERIT = 253,
  R_POWERPC_GNU_VTENTRY = 254,
  R_POWERPC_REL16DX_HA = 246,
};

// Dynamic tags and header flags of the PowerPC ABIs.
constexpr int64_t DT_PPC64_GLINK = 0x70000000;
constexpr int64_t DT_PPC_GOT = 0x70000000;
constexpr uint32_t EF_PPC64_ABI = 3;

// The byte distance of a local entry point from the global one, from bits
// 5-7 of st_other.
inline unsigned int ppc64_local_entry_offset(unsigned char st_other) {
  const unsigned int other = (st_other >> 5) & 7;
  return ((1u << other) >> 2) << 2;
}

// The branch relocations, and how far the relative ones reach.
template <int size>
constexpr bool is_got_reloc_rule(unsigned int r_type) {
  switch (r_type) {
    case R_POWERPC_GOT16:
    case R_POWERPC_GOT16_LO:
    case R_POWERPC_GOT16_HI:
    case R_POWERPC_GOT16_HA:
      return true;
    default:
      return size == 64 && (r_type == R_PPC64_GOT16_DS || r_type == R_PPC64_GOT16_LO_DS);
  }
}

template <int size>
constexpr bool is_toc16_reloc_rule(unsigned int r_type) {
  return size == 64 && ((r_type >= R_PPC64_TOC16 && r_type <= R_PPC64_TOC16_HA) ||
                        r_type == R_PPC64_TOC16_DS || r_type == R_PPC64_TOC16_LO_DS);
}

// The TLS relocations, by size (95 to 116 differ between the ABIs).
template <int size>
constexpr bool is_tls_reloc_rule(unsigned int r_type) {
  if (r_type >= R_POWERPC_TLS && r_type <= R_POWERPC_GOT_DTPREL16_HA) return true;
  if (size == 64)
    return (r_type >= R_PPC64_TPREL16_DS && r_type <= R_PPC64_TLSLD) ||
           (r_type >= R_PPC64_TPREL16_HIGH && r_type <= R_PPC64_DTPREL16_HIGHA);
  return r_type == R_PPC_TLSGD || r_type == R_PPC_TLSLD;
}

// The local-exec fields: a variable's offset from the thread pointer.
template <int size>
constexpr bool is_tprel16_reloc(unsigned int r_type) {
  if (r_type >= R_POWERPC_TPREL16 && r_type <= R_POWERPC_TPREL16_HA) return true;
  return size == 64 && ((r_type >= R_PPC64_TPREL16_DS && r_type <= R_PPC64_TPREL16_HIGHESTA) ||
                        r_type == R_PPC64_TPREL16_HIGH || r_type == R_PPC64_TPREL16_HIGHA);
}

// The local-dynamic fields: a variable's offset in its module's block.
template <int size>
constexpr bool is_dtprel16_reloc(unsigned int r_type) {
  if (r_type >= R_POWERPC_DTPREL16 && r_type <= R_POWERPC_DTPREL16_HA) return true;
  return size == 64 && ((r_type >= R_PPC64_DTPREL16_DS && r_type <= R_PPC64_DTPREL16_HIGHESTA) ||
                        r_type == R_PPC64_DTPREL16_HIGH || r_type == R_PPC64_DTPREL16_HIGHA);
}

inline bool is_branch_reloc(unsigned int r_type) {
  switch (r_type) {
    case R_POWERPC_REL24:
    case R_PPC_PLTREL24:
    case R_PPC_LOCAL24PC:
    case R_POWERPC_REL14:
    case R_POWERPC_REL14_BRTAKEN:
    case R_POWERPC_REL14_BRNTAKEN:
    case R_POWERPC_ADDR24:
    case R_POWERPC_ADDR14:
    case R_POWERPC_ADDR14_BRTAKEN:
    case R_POWERPC_ADDR14_BRNTAKEN:
      return true;
    default:
      return false;
  }
}

// The branches whose field holds the destination's address itself.
inline bool is_absolute_branch_reloc(unsigned int r_type) {
  return r_type == R_POWERPC_ADDR24 || r_type == R_POWERPC_ADDR14 ||
         r_type == R_POWERPC_ADDR14_BRTAKEN || r_type == R_POWERPC_ADDR14_BRNTAKEN;
}

// How far a relative branch reaches either way; 0 for the others.
inline uint64_t max_branch_delta(unsigned int r_type) {
  switch (r_type) {
    case R_POWERPC_REL14:
    case R_POWERPC_REL14_BRTAKEN:
    case R_POWERPC_REL14_BRNTAKEN:
      return 0x8000;
    case R_POWERPC_REL24:
    case R_PPC_PLTREL24:
    case R_PPC_LOCAL24PC:
      return 0x2000000;
    default:
      return 0;
  }
}

// The halves of a 32-bit quantity for addis/addi pairs.
inline uint32_t l(uint32_t a) { return a & 0xffff; }
inline uint32_t hi(uint32_t a) { return l(a >> 16); }
inline uint32_t ha(uint32_t a) { return hi(a + 0x8000); }

// Instruction templates, immediates zero.
namespace ppc_insn {
constexpr uint32_t add_2_2_11 = 0x7c425a14, add_2_2_12 = 0x7c426214, add_3_3_2 = 0x7c631214,
                   add_3_3_13 = 0x7c636a14, add_11_11_2 = 0x7d6b1214, addi_2_2 = 0x38420000,
                   addi_3_3 = 0x38630000, addi_11_11 = 0x396b0000, addi_12_12 = 0x398c0000,
                   addis_0_2 = 0x3c020000, addis_0_13 = 0x3c0d0000, addis_2_12 = 0x3c4c0000,
                   addis_11_2 = 0x3d620000, addis_11_11 = 0x3d6b0000, addis_11_30 = 0x3d7e0000,
                   addis_12_2 = 0x3d820000, addis_12_12 = 0x3d8c0000, b = 0x48000000,
                   bcl_20_31 = 0x429f0005, bctr = 0x4e800420, blr = 0x4e800020,
                   bnectr_p4 = 0x4ce20420, cmpldi_2_0 = 0x28220000, cror_15_15_15 = 0x4def7b82,
                   cror_31_31_31 = 0x4ffffb82, ld_2_1 = 0xe8410000, ld_2_2 = 0xe8420000,
                   ld_2_11 = 0xe84b0000, ld_2_12 = 0xe84c0000, ld_11_2 = 0xe9620000,
                   ld_11_11 = 0xe96b0000, ld_12_2 = 0xe9820000, ld_12_11 = 0xe98b0000,
                   ld_12_12 = 0xe98c0000, lis_2 = 0x3c400000, lis_11 = 0x3d600000,
                   lis_12 = 0x3d800000, lwz_11_11 = 0x816b0000, lwz_11_30 = 0x817e0000,
                   mflr_0 = 0x7c0802a6, mflr_12 = 0x7d8802a6, mtctr_11 = 0x7d6903a6,
                   mtctr_12 = 0x7d8903a6, mtlr_0 = 0x7c0803a6, nop = 0x60000000,
                   std_2_1 = 0xf8410000, xor_2_12_12 = 0x7d826278, xor_11_12_12 = 0x7d8b6278;
}  // namespace ppc_insn

// The field insertions: each writes its field in the output's byte order,
// always, and reports whether the value fitted.
template <int size, bool big_endian>
class Powerpc_relocate_functions {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename vadeda::Elf_types<size>::Elf_Swxword SignedAddress;
  enum Overflow_check {
    CHECK_NONE = 0, CHECK_SIGNED = 1, CHECK_UNSIGNED = 2, CHECK_BITFIELD = 3,
    CHECK_LOW_INSN = 4, CHECK_HIGH_INSN = 5
  };
  enum Status { STATUS_OK = 0, STATUS_OVERFLOW = 1 };

  template <int valsize>
  static bool has_overflow_signed(Address value) {
    if constexpr (valsize >= size) {
      return false;
    } else {
      const Address limit = static_cast<Address>(1) << valsize;
      return static_cast<Address>(value + (limit >> 1)) > limit - 1;
    }
  }
  template <int valsize>
  static bool has_overflow_unsigned(Address value) {
    if constexpr (valsize >= size) {
      return false;
    } else {
      return value > (static_cast<Address>(1) << valsize) - 1;
    }
  }
  template <int valsize>
  static bool has_overflow_bitfield(Address value) {
    return has_overflow_signed<valsize>(value) && has_overflow_unsigned<valsize>(value);
  }
  template <int valsize>
  static Status overflowed(Address value, Overflow_check check) {
    bool over = false;
    if (check == CHECK_SIGNED) over = has_overflow_signed<valsize>(value);
    else if (check == CHECK_UNSIGNED) over = has_overflow_unsigned<valsize>(value);
    else if (check == CHECK_BITFIELD) over = has_overflow_bitfield<valsize>(value);
    return over ? STATUS_OVERFLOW : STATUS_OK;
  }

  // A logical right shift that gives 0 for the whole width or more.
  static Address shift(Address value, int right_shift) {
    return right_shift >= size ? 0 : static_cast<Address>(value >> right_shift);
  }

  template <int fieldsize, int valsize>
  static Status rela(unsigned char *view, int right_shift, uint64_t dst_mask, Address value,
                     Overflow_check check) {
    typedef typename vadeda::Valtype_base<fieldsize>::Valtype Valtype;
    typedef vadeda::Swap_unaligned<fieldsize, big_endian> Swap;
    const Valtype mask = static_cast<Valtype>(dst_mask);
    const Address reloc = shift(value, right_shift);
    const Valtype val = Swap::readval(view);
    Swap::writeval(view, static_cast<Valtype>((val & ~mask) | (static_cast<Valtype>(reloc) & mask)));
    return overflowed<valsize>(reloc, check);
  }
  template <int fieldsize, int valsize>
  static Status rela(unsigned char *view, Address value, Overflow_check check) {
    typedef typename vadeda::Valtype_base<fieldsize>::Valtype Valtype;
    vadeda::Swap_unaligned<fieldsize, big_endian>::writeval(view, static_cast<Valtype>(value));
    return overflowed<valsize>(value, check);
  }
  template <int fieldsize, int valsize>
  static Status rela_ua(unsigned char *view, Address value, Overflow_check check) {
    return rela<fieldsize, valsize>(view, value, check);
  }

  static void addr64(unsigned char *view, uint64_t value) {
    vadeda::Swap_unaligned<64, big_endian>::writeval(view, value);
  }
  static void addr64_u(unsigned char *view, uint64_t value) { addr64(view, value); }
  static Status addr32(unsigned char *view, Address value, Overflow_check check) {
    return rela<32, 32>(view, value, check);
  }
  static Status addr32_u(unsigned char *view, Address value, Overflow_check check) {
    return rela_ua<32, 32>(view, value, check);
  }
  static Status addr24(unsigned char *view, Address value, Overflow_check check) {
    Status s = rela<32, 26>(view, 0, 0x03fffffc, value, check);
    if (check != CHECK_NONE && (value & 3) != 0) s = STATUS_OVERFLOW;
    return s;
  }
  static Status addr16(unsigned char *view, Address value, Overflow_check check) {
    return rela<16, 16>(view, value, check);
  }
  static Status addr16_u(unsigned char *view, Address value, Overflow_check check) {
    return rela_ua<16, 16>(view, value, check);
  }
  static Status addr16_ds(unsigned char *view, Address value, Overflow_check check) {
    Status s = rela<16, 16>(view, 0, 0xfffc, value, check);
    if ((value & 3) != 0) s = STATUS_OVERFLOW;
    return s;
  }
  static Status addr16_dq(unsigned char *view, Address value, Overflow_check check) {
    Status s = rela<16, 16>(view, 0, 0xfff0, value, check);
    if ((value & 15) != 0) s = STATUS_OVERFLOW;
    return s;
  }
  static void addr16_hi(unsigned char *view, Address value) {
    rela<16, 16>(view, 16, 0xffff, value, CHECK_NONE);
  }
  static void addr16_ha(unsigned char *view, Address value) { addr16_hi(view, value + 0x8000); }
  static void addr16_hi2(unsigned char *view, Address value) {
    rela<16, 16>(view, 32, 0xffff, value, CHECK_NONE);
  }
  static void addr16_ha2(unsigned char *view, Address value) { addr16_hi2(view, value + 0x8000); }
  static void addr16_hi3(unsigned char *view, Address value) {
    rela<16, 16>(view, 48, 0xffff, value, CHECK_NONE);
  }
  static void addr16_ha3(unsigned char *view, Address value) { addr16_hi3(view, value + 0x8000); }
  static Status addr14(unsigned char *view, Address value, Overflow_check check) {
    Status s = rela<32, 16>(view, 0, 0xfffc, value, check);
    if (check != CHECK_NONE && (value & 3) != 0) s = STATUS_OVERFLOW;
    return s;
  }
  // The split immediate of addpcis: d0 in bits 6-15, d1 in bits 16-20, d2
  // in bit 0.  The old fields are cleared so that a rewritten word holds
  // only the new value.
  static Status addr16dx_ha(unsigned char *view, Address value, Overflow_check check) {
    typedef vadeda::Swap_unaligned<32, big_endian> Swap;
    const Address v = static_cast<Address>(static_cast<SignedAddress>(value + 0x8000) >> 16);
    uint32_t insn = Swap::readval(view);
    insn &= ~static_cast<uint32_t>(0x001fffc1);
    insn |= static_cast<uint32_t>((v & 0xffc1) | ((v & 0x3e) << 15));
    Swap::writeval(view, insn);
    return overflowed<16>(v, check);
  }
};

}  // namespace mandrel

#endif
