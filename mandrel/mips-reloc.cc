// MIPS relocations: the scan that records GOT needs, and the application
// that computes each field, pairing a REL section's high parts with the
// low part that completes their addend; an n64 record composes up to three
// types, each later one taking the value before it as its addend.
#include <cstring>
#include <type_traits>

#include "mandrel/errors.h"
#include "mandrel/gc.h"
#include "mandrel/mips.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace mandrel {

std::string mips_reloc_name(unsigned int r_type) {
  using namespace vadeda;
  static constexpr Reloc_type_name names[] = {
      {R_MIPS_NONE, "R_MIPS_NONE"},
      {R_MIPS_16, "R_MIPS_16"},
      {R_MIPS_32, "R_MIPS_32"},
      {R_MIPS_REL32, "R_MIPS_REL32"},
      {R_MIPS_26, "R_MIPS_26"},
      {R_MIPS_HI16, "R_MIPS_HI16"},
      {R_MIPS_LO16, "R_MIPS_LO16"},
      {R_MIPS_GPREL16, "R_MIPS_GPREL16"},
      {R_MIPS_LITERAL, "R_MIPS_LITERAL"},
      {R_MIPS_GOT16, "R_MIPS_GOT16"},
      {R_MIPS_PC16, "R_MIPS_PC16"},
      {R_MIPS_CALL16, "R_MIPS_CALL16"},
      {R_MIPS_GPREL32, "R_MIPS_GPREL32"},
      {R_MIPS_SHIFT5, "R_MIPS_SHIFT5"},
      {R_MIPS_SHIFT6, "R_MIPS_SHIFT6"},
      {R_MIPS_64, "R_MIPS_64"},
      {R_MIPS_GOT_DISP, "R_MIPS_GOT_DISP"},
      {R_MIPS_GOT_PAGE, "R_MIPS_GOT_PAGE"},
      {R_MIPS_GOT_OFST, "R_MIPS_GOT_OFST"},
      {R_MIPS_GOT_HI16, "R_MIPS_GOT_HI16"},
      {R_MIPS_GOT_LO16, "R_MIPS_GOT_LO16"},
      {R_MIPS_SUB, "R_MIPS_SUB"},
      {R_MIPS_INSERT_A, "R_MIPS_INSERT_A"},
      {R_MIPS_INSERT_B, "R_MIPS_INSERT_B"},
      {R_MIPS_DELETE, "R_MIPS_DELETE"},
      {R_MIPS_HIGHER, "R_MIPS_HIGHER"},
      {R_MIPS_HIGHEST, "R_MIPS_HIGHEST"},
      {R_MIPS_CALL_HI16, "R_MIPS_CALL_HI16"},
      {R_MIPS_CALL_LO16, "R_MIPS_CALL_LO16"},
      {R_MIPS_SCN_DISP, "R_MIPS_SCN_DISP"},
      {R_MIPS_REL16, "R_MIPS_REL16"},
      {R_MIPS_ADD_IMMEDIATE, "R_MIPS_ADD_IMMEDIATE"},
      {R_MIPS_PJUMP, "R_MIPS_PJUMP"},
      {R_MIPS_RELGOT, "R_MIPS_RELGOT"},
      {R_MIPS_JALR, "R_MIPS_JALR"},
      {R_MIPS_TLS_DTPMOD32, "R_MIPS_TLS_DTPMOD32"},
      {R_MIPS_TLS_DTPREL32, "R_MIPS_TLS_DTPREL32"},
      {R_MIPS_TLS_DTPMOD64, "R_MIPS_TLS_DTPMOD64"},
      {R_MIPS_TLS_DTPREL64, "R_MIPS_TLS_DTPREL64"},
      {R_MIPS_TLS_GD, "R_MIPS_TLS_GD"},
      {R_MIPS_TLS_LDM, "R_MIPS_TLS_LDM"},
      {R_MIPS_TLS_DTPREL_HI16, "R_MIPS_TLS_DTPREL_HI16"},
      {R_MIPS_TLS_DTPREL_LO16, "R_MIPS_TLS_DTPREL_LO16"},
      {R_MIPS_TLS_GOTTPREL, "R_MIPS_TLS_GOTTPREL"},
      {R_MIPS_TLS_TPREL32, "R_MIPS_TLS_TPREL32"},
      {R_MIPS_TLS_TPREL64, "R_MIPS_TLS_TPREL64"},
      {R_MIPS_TLS_TPREL_HI16, "R_MIPS_TLS_TPREL_HI16"},
      {R_MIPS_TLS_TPREL_LO16, "R_MIPS_TLS_TPREL_LO16"},
      {R_MIPS_GLOB_DAT, "R_MIPS_GLOB_DAT"},
      {R_MIPS_PC21_S2, "R_MIPS_PC21_S2"},
      {R_MIPS_PC26_S2, "R_MIPS_PC26_S2"},
      {R_MIPS_PC18_S3, "R_MIPS_PC18_S3"},
      {R_MIPS_PC19_S2, "R_MIPS_PC19_S2"},
      {R_MIPS_PCHI16, "R_MIPS_PCHI16"},
      {R_MIPS_PCLO16, "R_MIPS_PCLO16"},
      {R_MIPS16_26, "R_MIPS16_26"},
      {R_MIPS16_GPREL, "R_MIPS16_GPREL"},
      {R_MIPS16_GOT16, "R_MIPS16_GOT16"},
      {R_MIPS16_CALL16, "R_MIPS16_CALL16"},
      {R_MIPS16_HI16, "R_MIPS16_HI16"},
      {R_MIPS16_LO16, "R_MIPS16_LO16"},
      {R_MIPS16_TLS_GD, "R_MIPS16_TLS_GD"},
      {R_MIPS16_TLS_LDM, "R_MIPS16_TLS_LDM"},
      {R_MIPS16_TLS_DTPREL_HI16, "R_MIPS16_TLS_DTPREL_HI16"},
      {R_MIPS16_TLS_DTPREL_LO16, "R_MIPS16_TLS_DTPREL_LO16"},
      {R_MIPS16_TLS_GOTTPREL, "R_MIPS16_TLS_GOTTPREL"},
      {R_MIPS16_TLS_TPREL_HI16, "R_MIPS16_TLS_TPREL_HI16"},
      {R_MIPS16_TLS_TPREL_LO16, "R_MIPS16_TLS_TPREL_LO16"},
      {R_MIPS_COPY, "R_MIPS_COPY"},
      {R_MIPS_JUMP_SLOT, "R_MIPS_JUMP_SLOT"},
      {R_MICROMIPS_26_S1, "R_MICROMIPS_26_S1"},
      {R_MICROMIPS_HI16, "R_MICROMIPS_HI16"},
      {R_MICROMIPS_LO16, "R_MICROMIPS_LO16"},
      {R_MICROMIPS_GPREL16, "R_MICROMIPS_GPREL16"},
      {R_MICROMIPS_LITERAL, "R_MICROMIPS_LITERAL"},
      {R_MICROMIPS_GOT16, "R_MICROMIPS_GOT16"},
      {R_MICROMIPS_PC7_S1, "R_MICROMIPS_PC7_S1"},
      {R_MICROMIPS_PC10_S1, "R_MICROMIPS_PC10_S1"},
      {R_MICROMIPS_PC16_S1, "R_MICROMIPS_PC16_S1"},
      {R_MICROMIPS_CALL16, "R_MICROMIPS_CALL16"},
      {R_MICROMIPS_GOT_DISP, "R_MICROMIPS_GOT_DISP"},
      {R_MICROMIPS_GOT_PAGE, "R_MICROMIPS_GOT_PAGE"},
      {R_MICROMIPS_GOT_OFST, "R_MICROMIPS_GOT_OFST"},
      {R_MICROMIPS_GOT_HI16, "R_MICROMIPS_GOT_HI16"},
      {R_MICROMIPS_GOT_LO16, "R_MICROMIPS_GOT_LO16"},
      {R_MICROMIPS_SUB, "R_MICROMIPS_SUB"},
      {R_MICROMIPS_HIGHER, "R_MICROMIPS_HIGHER"},
      {R_MICROMIPS_HIGHEST, "R_MICROMIPS_HIGHEST"},
      {R_MICROMIPS_CALL_HI16, "R_MICROMIPS_CALL_HI16"},
      {R_MICROMIPS_CALL_LO16, "R_MICROMIPS_CALL_LO16"},
      {R_MICROMIPS_SCN_DISP, "R_MICROMIPS_SCN_DISP"},
      {R_MICROMIPS_JALR, "R_MICROMIPS_JALR"},
      {R_MICROMIPS_HI0_LO16, "R_MICROMIPS_HI0_LO16"},
      {R_MICROMIPS_TLS_GD, "R_MICROMIPS_TLS_GD"},
      {R_MICROMIPS_TLS_LDM, "R_MICROMIPS_TLS_LDM"},
      {R_MICROMIPS_TLS_DTPREL_HI16, "R_MICROMIPS_TLS_DTPREL_HI16"},
      {R_MICROMIPS_TLS_DTPREL_LO16, "R_MICROMIPS_TLS_DTPREL_LO16"},
      {R_MICROMIPS_TLS_GOTTPREL, "R_MICROMIPS_TLS_GOTTPREL"},
      {R_MICROMIPS_TLS_TPREL_HI16, "R_MICROMIPS_TLS_TPREL_HI16"},
      {R_MICROMIPS_TLS_TPREL_LO16, "R_MICROMIPS_TLS_TPREL_LO16"},
      {R_MICROMIPS_GPREL7_S2, "R_MICROMIPS_GPREL7_S2"},
      {R_MICROMIPS_PC23_S2, "R_MICROMIPS_PC23_S2"},
      {R_MIPS_PC32, "R_MIPS_PC32"},
      {R_MIPS_EH, "R_MIPS_EH"},
      {R_MIPS_GNU_REL16_S2, "R_MIPS_GNU_REL16_S2"},
      {R_MIPS_GNU_VTINHERIT, "R_MIPS_GNU_VTINHERIT"},
      {R_MIPS_GNU_VTENTRY, "R_MIPS_GNU_VTENTRY"},
  };
  return reloc_name_in_table(names, r_type);
}

namespace {

using namespace vadeda;

// A relocation record: ELF32 REL or RELA, or the n64 record whose info word
// holds the symbol, a special symbol and three types.
template <int sh_type, int size, bool big_endian>
struct Mips_classify_reloc : public Default_classify_reloc<sh_type, size, big_endian> {
  typedef Default_classify_reloc<sh_type, size, big_endian> Base;
  static unsigned int get_r_sym(const unsigned char *p) {
    if constexpr (size == 64)
      return Swap_unaligned<32, big_endian>::readval(p + 8);
    else
      return Base::get_r_sym(p);
  }
  static unsigned int get_r_type(const unsigned char *p) {
    if constexpr (size == 64) return p[15];
    return Base::get_r_type(p);
  }
  // A rewritten n64 record keeps its special symbol and three types.
  static void put_r_info(unsigned char *p, const unsigned char *input, unsigned int r_sym) {
    if constexpr (size == 64) {
      Swap_unaligned<32, big_endian>::writeval(p + 8, r_sym);
      std::memcpy(p + 12, input + 12, 4);
    } else {
      Base::put_r_info(p, input, r_sym);
    }
  }
  static unsigned int get_r_type2(const unsigned char *p) { return size == 64 ? p[14] : 0; }
  static unsigned int get_r_type3(const unsigned char *p) { return size == 64 ? p[13] : 0; }
  static unsigned int get_r_ssym(const unsigned char *p) { return size == 64 ? p[12] : 0; }
};

// Runs `f` with the section type as a constant: MIPS input may carry REL
// or RELA sections in every ABI.
template <typename F>
void with_reloc_section_type(unsigned int sh_type, F f) {
  if (sh_type == SHT_REL)
    f(std::integral_constant<int, SHT_REL>());
  else if (sh_type == SHT_RELA)
    f(std::integral_constant<int, SHT_RELA>());
}

// Types whose in-place addend lies in the low 16 bits and whose value the
// low part of a pair completes.
bool is_hi16_family(unsigned int r_type) {
  return r_type == R_MIPS_HI16 || r_type == R_MIPS16_HI16 || r_type == R_MICROMIPS_HI16;
}
bool is_got16_family(unsigned int r_type) {
  return r_type == R_MIPS_GOT16 || r_type == R_MIPS16_GOT16 || r_type == R_MICROMIPS_GOT16;
}
bool is_lo16_family(unsigned int r_type) {
  return r_type == R_MIPS_LO16 || r_type == R_MIPS16_LO16 || r_type == R_MICROMIPS_LO16;
}
// The low part that completes a high part.
bool is_matching_lo16_reloc(unsigned int high_type, unsigned int lo16_type) {
  switch (high_type) {
    case R_MIPS_HI16:
    case R_MIPS_GOT16:
      return lo16_type == R_MIPS_LO16;
    case R_MIPS16_HI16:
    case R_MIPS16_GOT16:
      return lo16_type == R_MIPS16_LO16;
    case R_MICROMIPS_HI16:
    case R_MICROMIPS_GOT16:
      return lo16_type == R_MICROMIPS_LO16;
    default:
      return false;
  }
}

// microMIPS relocations of 32-bit instructions, whose two halfwords the
// field operations see as one word; then the standard type that computes
// the same value as a MIPS16 or microMIPS one.
bool is_micromips_32bit_reloc(unsigned int r_type) {
  return r_type >= R_MICROMIPS_26_S1 && r_type <= R_MICROMIPS_PC23_S2 &&
         r_type != R_MICROMIPS_PC7_S1 && r_type != R_MICROMIPS_PC10_S1;
}
unsigned int standard_equivalent(unsigned int r_type) {
  switch (r_type) {
    case R_MIPS16_GPREL: return R_MIPS_GPREL16;
    case R_MIPS16_GOT16: return R_MIPS_GOT16;
    case R_MIPS16_CALL16: return R_MIPS_CALL16;
    case R_MIPS16_HI16: return R_MIPS_HI16;
    case R_MIPS16_LO16: return R_MIPS_LO16;
    case R_MIPS16_TLS_GD: return R_MIPS_TLS_GD;
    case R_MIPS16_TLS_LDM: return R_MIPS_TLS_LDM;
    case R_MIPS16_TLS_DTPREL_HI16: return R_MIPS_TLS_DTPREL_HI16;
    case R_MIPS16_TLS_DTPREL_LO16: return R_MIPS_TLS_DTPREL_LO16;
    case R_MIPS16_TLS_GOTTPREL: return R_MIPS_TLS_GOTTPREL;
    case R_MIPS16_TLS_TPREL_HI16: return R_MIPS_TLS_TPREL_HI16;
    case R_MIPS16_TLS_TPREL_LO16: return R_MIPS_TLS_TPREL_LO16;
    case R_MICROMIPS_HI16: return R_MIPS_HI16;
    case R_MICROMIPS_LO16: case R_MICROMIPS_HI0_LO16: return R_MIPS_LO16;
    case R_MICROMIPS_GPREL16: return R_MIPS_GPREL16;
    case R_MICROMIPS_LITERAL: return R_MIPS_LITERAL;
    case R_MICROMIPS_GOT16: return R_MIPS_GOT16;
    case R_MICROMIPS_CALL16: return R_MIPS_CALL16;
    case R_MICROMIPS_GOT_DISP: return R_MIPS_GOT_DISP;
    case R_MICROMIPS_GOT_PAGE: return R_MIPS_GOT_PAGE;
    case R_MICROMIPS_GOT_OFST: return R_MIPS_GOT_OFST;
    case R_MICROMIPS_GOT_HI16: return R_MIPS_GOT_HI16;
    case R_MICROMIPS_GOT_LO16: return R_MIPS_GOT_LO16;
    case R_MICROMIPS_CALL_HI16: return R_MIPS_CALL_HI16;
    case R_MICROMIPS_CALL_LO16: return R_MIPS_CALL_LO16;
    case R_MICROMIPS_SUB: return R_MIPS_SUB;
    case R_MICROMIPS_HIGHER: return R_MIPS_HIGHER;
    case R_MICROMIPS_HIGHEST: return R_MIPS_HIGHEST;
    case R_MICROMIPS_JALR: return R_MIPS_JALR;
    case R_MICROMIPS_TLS_GD: return R_MIPS_TLS_GD;
    case R_MICROMIPS_TLS_LDM: return R_MIPS_TLS_LDM;
    case R_MICROMIPS_TLS_DTPREL_HI16: return R_MIPS_TLS_DTPREL_HI16;
    case R_MICROMIPS_TLS_DTPREL_LO16: return R_MIPS_TLS_DTPREL_LO16;
    case R_MICROMIPS_TLS_GOTTPREL: return R_MIPS_TLS_GOTTPREL;
    case R_MICROMIPS_TLS_TPREL_HI16: return R_MIPS_TLS_TPREL_HI16;
    case R_MICROMIPS_TLS_TPREL_LO16: return R_MIPS_TLS_TPREL_LO16;
    default: return r_type;
  }
}
bool is_mips16_reloc(unsigned int r_type) {
  return r_type >= R_MIPS16_26 && r_type <= R_MIPS16_TLS_TPREL_LO16;
}

// The two halfwords of a MIPS16 extended or 32-bit microMIPS instruction
// as one word V in the target's byte order, so that the field operations
// see the immediate in order: a MIPS16 EXTEND keeps its immediate's bits
// split over both halfwords.
template <bool big_endian>
void mips_reloc_unshuffle(unsigned char *view, unsigned int r_type) {
  if (!is_mips16_reloc(r_type) && !is_micromips_32bit_reloc(r_type)) return;
  typedef Swap_unaligned<16, big_endian> Swap16;
  const uint32_t h0 = Swap16::readval(view), h1 = Swap16::readval(view + 2);
  uint32_t v = h0 << 16 | h1;
  if (is_mips16_reloc(r_type) && r_type != R_MIPS16_26)
    v = (h0 & 0xf800) << 16 | (h1 & 0xffe0) << 11 | (h0 & 0x1f) << 11 | (h0 & 0x7e0) |
        (h1 & 0x1f);
  Swap_unaligned<32, big_endian>::writeval(view, v);
}

// Back to the halfwords; a MIPS16 jump of a final link is written in the
// instruction set's own order, its target bits 20..16 before 25..21.
template <bool big_endian>
void mips_reloc_shuffle(unsigned char *view, unsigned int r_type, bool jal_shuffle) {
  if (!is_mips16_reloc(r_type) && !is_micromips_32bit_reloc(r_type)) return;
  const uint32_t v = Swap_unaligned<32, big_endian>::readval(view);
  uint32_t h0 = v >> 16, h1 = v & 0xffff;
  if (r_type == R_MIPS16_26 && jal_shuffle) {
    h0 = (v >> 16 & 0xfc00) | (v >> 11 & 0x3e0) | (v >> 21 & 0x1f);
  } else if (is_mips16_reloc(r_type) && r_type != R_MIPS16_26) {
    h0 = (v >> 16 & 0xf800) | (v >> 11 & 0x1f) | (v & 0x7e0);
    h1 = (v >> 11 & 0xffe0) | (v & 0x1f);
  }
  Swap_unaligned<16, big_endian>::writeval(view, static_cast<uint16_t>(h0));
  Swap_unaligned<16, big_endian>::writeval(view + 2, static_cast<uint16_t>(h1));
}

// Keeps a compressed instruction's halfwords as one word while its field
// is worked on.
template <bool big_endian>
struct Halfword_exchange {
  Halfword_exchange(unsigned char *view, unsigned int r_type, bool jal_shuffle = false)
      : view_(view), r_type_(r_type), jal_shuffle_(jal_shuffle) {
    mips_reloc_unshuffle<big_endian>(view_, r_type_);
  }
  ~Halfword_exchange() { mips_reloc_shuffle<big_endian>(view_, r_type_, jal_shuffle_); }
  Halfword_exchange(const Halfword_exchange &) = delete;
  Halfword_exchange &operator=(const Halfword_exchange &) = delete;
  unsigned char *view_;
  unsigned int r_type_;
  bool jal_shuffle_;
};

bool is_call_reloc(unsigned int r_type) {
  return r_type == R_MIPS_CALL16 || r_type == R_MIPS_CALL_HI16 || r_type == R_MIPS_CALL_LO16 ||
         r_type == R_MIPS16_CALL16 || r_type == R_MICROMIPS_CALL16 ||
         r_type == R_MICROMIPS_CALL_HI16 || r_type == R_MICROMIPS_CALL_LO16;
}

// The GOT-using relocations that name a symbol's own GOT word.
bool is_got_disp_reloc(unsigned int r_type) {
  switch (r_type) {
    case R_MIPS_GOT16: case R_MIPS16_GOT16: case R_MICROMIPS_GOT16:
    case R_MIPS_CALL16: case R_MIPS16_CALL16: case R_MICROMIPS_CALL16:
    case R_MIPS_GOT_DISP: case R_MICROMIPS_GOT_DISP:
    case R_MIPS_GOT_HI16: case R_MIPS_GOT_LO16: case R_MIPS_CALL_HI16: case R_MIPS_CALL_LO16:
    case R_MICROMIPS_GOT_HI16: case R_MICROMIPS_GOT_LO16: case R_MICROMIPS_CALL_HI16:
    case R_MICROMIPS_CALL_LO16: case R_MIPS_EH:
      return true;
    default:
      return false;
  }
}

bool is_tls_got_reloc(unsigned int r_type) { return mips_elf_reloc_tls_type(r_type) != GOT_TLS_NONE; }

bool is_jump_reloc(unsigned int r_type) {
  return r_type == R_MIPS_26 || r_type == R_MIPS16_26 || r_type == R_MICROMIPS_26_S1;
}

// Whether a shared library refuses the relocation of code that is not
// position-independent: a jump or the high half of an address.
bool is_refused_in_shared_object(unsigned int r_type) {
  return is_jump_reloc(r_type) || r_type == R_MIPS_HI16 || r_type == R_MIPS16_HI16 ||
         r_type == R_MICROMIPS_HI16;
}

// A later type of an n64 record works on the value before it; a GOT word,
// a jump's stub or a dynamic relocation is prepared by the scan for a
// record's first type only.
bool composes_as_later_type(unsigned int r_type) {
  return !is_got_disp_reloc(r_type) && !is_tls_got_reloc(r_type) && !is_jump_reloc(r_type) &&
         r_type != R_MIPS_GOT_PAGE && r_type != R_MICROMIPS_GOT_PAGE && r_type != R_MIPS_REL32;
}

// The calls through the GOT, which lazy binding may serve.
bool is_lazy_call_reloc(unsigned int r_type) {
  return is_call_reloc(r_type) || r_type == R_MIPS_JALR || r_type == R_MICROMIPS_JALR;
}

// How a relocation refers to its symbol, for the questions whether it
// needs a PLT entry or a dynamic relocation.  Types without a class of
// their own count as absolute references.
int get_reference_flags(unsigned int r_type) {
  switch (r_type) {
    case R_MIPS_NONE:
      return 0;
    case R_MIPS_REL32: case R_MIPS_GPREL16: case R_MIPS_LITERAL: case R_MIPS_GOT16:
    case R_MIPS_CALL16: case R_MIPS_GPREL32: case R_MIPS_GOT_DISP: case R_MIPS_GOT_PAGE:
    case R_MIPS_GOT_OFST: case R_MIPS_GOT_HI16: case R_MIPS_GOT_LO16: case R_MIPS_CALL_HI16:
    case R_MIPS_CALL_LO16: case R_MIPS_PC18_S3: case R_MIPS_PC19_S2: case R_MIPS_PCHI16:
    case R_MIPS_PCLO16: case R_MIPS16_GPREL: case R_MIPS16_GOT16: case R_MIPS16_CALL16:
    case R_MICROMIPS_GOT16: case R_MICROMIPS_CALL16: case R_MICROMIPS_GOT_HI16:
    case R_MICROMIPS_GOT_LO16: case R_MICROMIPS_CALL_HI16: case R_MICROMIPS_CALL_LO16:
    case R_MIPS_EH:
      return Symbol::RELATIVE_REF;
    case R_MIPS_26: case R_MIPS16_26: case R_MICROMIPS_26_S1:
      return Symbol::ABSOLUTE_REF | Symbol::FUNCTION_CALL;
    case R_MIPS_PC16: case R_MIPS_JALR: case R_MIPS_PC21_S2: case R_MIPS_PC26_S2:
    case R_MICROMIPS_JALR:
      return Symbol::RELATIVE_REF | Symbol::FUNCTION_CALL;
    // A word in data, never a call: a shared library's stub does not
    // stand for the function.
    case R_MIPS_PC32:
      return Symbol::RELATIVE_REF;
    case R_MIPS_TLS_DTPMOD32: case R_MIPS_TLS_DTPREL32: case R_MIPS_TLS_DTPMOD64:
    case R_MIPS_TLS_DTPREL64: case R_MIPS_TLS_GD: case R_MIPS_TLS_LDM:
    case R_MIPS_TLS_DTPREL_HI16: case R_MIPS_TLS_DTPREL_LO16: case R_MIPS_TLS_GOTTPREL:
    case R_MIPS_TLS_TPREL32: case R_MIPS_TLS_TPREL64: case R_MIPS_TLS_TPREL_HI16:
    case R_MIPS_TLS_TPREL_LO16: case R_MIPS16_TLS_GD: case R_MIPS16_TLS_GOTTPREL:
    case R_MICROMIPS_TLS_GD: case R_MICROMIPS_TLS_GOTTPREL: case R_MICROMIPS_TLS_TPREL_HI16:
    case R_MICROMIPS_TLS_TPREL_LO16:
      return Symbol::TLS_REF;
    default:
      return Symbol::ABSOLUTE_REF;
  }
}

template <bool big_endian>
uint32_t read32(const unsigned char *p) {
  return Swap_unaligned<32, big_endian>::readval(p);
}
template <bool big_endian>
void write32(unsigned char *p, uint32_t v) {
  Swap_unaligned<32, big_endian>::writeval(p, v);
}
int64_t sext(uint64_t v, int bits) {
  const uint64_t m = 1ULL << (bits - 1);
  v &= (bits == 64 ? ~0ULL : (1ULL << bits) - 1);
  return static_cast<int64_t>((v ^ m) - m);
}
uint64_t page_of(uint64_t v) { return (v + 0x8000) & ~uint64_t(0xffff); }

// The distance from a high or low part to the global pointer in o32 PIC
// code, as the ISA's own address arithmetic sees the place.
template <typename Address>
Address gp_disp_value(unsigned int r_type, Address gp, int64_t a, Address p) {
  const Address base = gp + static_cast<Address>(a);
  switch (r_type) {
    case R_MIPS16_HI16: return base - ((p + 4) & ~Address(3));
    case R_MICROMIPS_HI16: return base - p - 1;
    case R_MIPS_LO16: return base - p + 4;
    case R_MIPS16_LO16: return base - (p & ~Address(3));
    case R_MICROMIPS_LO16: case R_MICROMIPS_HI0_LO16: return base - p + 3;
    default: return base - p;
  }
}

// A distance from the place that is not a branch: the loader applies no
// PC-relative relocation here.
bool is_distance_without_loader(unsigned int r_type) {
  return r_type == R_MIPS_PC32 || r_type == R_MIPS_PCHI16 || r_type == R_MIPS_PCLO16 ||
         r_type == R_MIPS_PC18_S3 || r_type == R_MIPS_PC19_S2;
}

// The in-place addend of a REL field.
template <int size, bool big_endian>
int64_t rel_addend(unsigned int r_type, const unsigned char *view) {
  switch (r_type) {
    case R_MIPS_16:
      return sext(Swap_unaligned<16, big_endian>::readval(view), 16);
    case R_MIPS_32: case R_MIPS_PC32: case R_MIPS_GPREL32: case R_MIPS_TLS_DTPREL32:
    case R_MIPS_TLS_TPREL32: case R_MIPS_REL32:
      return read32<big_endian>(view);
    case R_MIPS_64: case R_MIPS_SUB: case R_MIPS_TLS_DTPREL64: case R_MIPS_TLS_TPREL64:
      return static_cast<int64_t>(Swap_unaligned<64, big_endian>::readval(view));
    case R_MIPS_26: case R_MIPS16_26:
      return static_cast<int64_t>((read32<big_endian>(view) & 0x3ffffff) << 2);
    case R_MIPS_PC16:
      return sext((read32<big_endian>(view) & 0xffff) << 2, 18);
    case R_MICROMIPS_26_S1:
      return static_cast<int64_t>((read32<big_endian>(view) & 0x3ffffff) << 1);
    case R_MIPS_PC21_S2:
      return sext((read32<big_endian>(view) & 0x1fffff) << 2, 23);
    case R_MIPS_PC26_S2:
      return sext((read32<big_endian>(view) & 0x3ffffff) << 2, 28);
    case R_MIPS_PC18_S3:
      return sext((read32<big_endian>(view) & 0x3ffff) << 3, 21);
    case R_MIPS_PC19_S2:
      return sext((read32<big_endian>(view) & 0x7ffff) << 2, 21);
    case R_MICROMIPS_PC16_S1:
      return sext((read32<big_endian>(view) & 0xffff) << 1, 17);
    case R_MICROMIPS_PC10_S1:
      return sext((Swap_unaligned<16, big_endian>::readval(view) & 0x3ff) << 1, 11);
    case R_MICROMIPS_PC7_S1:
      return sext((Swap_unaligned<16, big_endian>::readval(view) & 0x7f) << 1, 8);
    case R_MIPS_LO16: case R_MIPS_GPREL16: case R_MIPS_LITERAL: case R_MIPS_PCLO16:
      return sext(read32<big_endian>(view), 16);
    case R_MIPS_GOT_PAGE: case R_MIPS_GOT_OFST: case R_MIPS_TLS_DTPREL_HI16:
    case R_MIPS_TLS_DTPREL_LO16: case R_MIPS_TLS_TPREL_HI16: case R_MIPS_TLS_TPREL_LO16:
    case R_MIPS_HIGHER: case R_MIPS_HIGHEST:
      return read32<big_endian>(view) & 0xffff;
    default:
      return 0;
  }
}

// The bytes a relocation type's field spans.
section_size_type mips_field_size(unsigned int r_type) {
  switch (r_type) {
    case R_MIPS_NONE: case R_MIPS_JALR: case R_MICROMIPS_JALR:
      return 0;
    case R_MIPS_16: case R_MICROMIPS_PC7_S1: case R_MICROMIPS_PC10_S1:
      return 2;
    case R_MIPS_64: case R_MIPS_TLS_DTPREL64: case R_MIPS_TLS_TPREL64:
      return 8;
    default:
      // A subtraction mostly sits inside a composition on an instruction;
      // written on its own it checks its doubleword itself.
      return 4;
  }
}

template <int size, bool big_endian>
class Scan {
 public:
  typedef Target_mips<size, big_endian> Target_type;
  typedef typename Elf_types<size>::Elf_Addr Mips_address;

  template <int sh_type>
  void local(Symbol_table *symtab, Layout *layout, Target_type *target,
             Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
             Output_section *output_section, const unsigned char *preloc, unsigned int r_type,
             const Sym<size, big_endian> &lsym, bool is_discarded);
  template <int sh_type>
  void global(Symbol_table *symtab, Layout *layout, Target_type *target,
              Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
              Output_section *output_section, const unsigned char *preloc, unsigned int r_type,
              Symbol *gsym);
};

// The in-place addend of a record during the scan, or 0 when its field
// does not lie in the section (the relocation pass reports that).
template <int size, bool big_endian>
int64_t scan_rel_addend(Sized_relobj_file<size, big_endian> *object, unsigned int shndx,
                        uint64_t r_offset, unsigned int r_type) {
  section_size_type len = 0;
  const unsigned char *p = object->section_contents(shndx, &len, true);
  const section_size_type need = std::max<section_size_type>(mips_field_size(r_type), 4);
  if (r_offset > len || need > len - r_offset) return 0;
  unsigned char field[8];
  std::memcpy(field, p + r_offset, std::min<section_size_type>(8, len - r_offset));
  mips_reloc_unshuffle<big_endian>(field, r_type);
  if (is_hi16_family(r_type) || is_got16_family(r_type))
    return static_cast<int64_t>((read32<big_endian>(field) & 0xffff) << 16);
  return rel_addend<size, big_endian>(standard_equivalent(r_type), field);
}

template <int size, bool big_endian>
template <int sh_type>
void Scan<size, big_endian>::local(Symbol_table *symtab, Layout *layout, Target_type *target,
                                   Sized_relobj_file<size, big_endian> *object,
                                   unsigned int data_shndx, Output_section *output_section,
                                   const unsigned char *preloc, unsigned int r_type,
                                   const Sym<size, big_endian> &lsym, bool is_discarded) {
  typedef Mips_classify_reloc<sh_type, size, big_endian> Classify;
  if (is_discarded) return;
  auto *mobject = static_cast<Mips_relobj<size, big_endian> *>(object);
  const unsigned int r_sym = Classify::get_r_sym(preloc);
  // A MIPS16 stub's relocations name the function it serves.
  if (mobject->is_mips16_stub_section(data_shndx))
    mobject->get_mips16_stub_section(data_shndx)->new_local_reloc_found(r_type, r_sym);
  if (r_type == R_MIPS_NONE) return;
  if (mobject->section_allows_mips16_refs(data_shndx)) {
    if (r_type == R_MIPS16_26)
      mobject->add_local_16bit_call(r_sym);
    else if (r_type != R_MIPS16_CALL16)
      mobject->add_local_non_16bit_call(r_sym);
  }
  const uint64_t r_offset = Classify::get_r_offset(preloc);
  const bool is_rel = sh_type == SHT_REL;
  const int64_t addend = is_rel ? 0 : static_cast<int64_t>(Classify::get_r_addend(preloc));
  const bool is_section_symbol = lsym.get_st_type() == STT_SECTION;
  auto got = [&] { return target->got_section(symtab, layout)->master_got_info(); };
  // Merging moves each string of a merged section on its own, so nearby
  // addends may land pages apart: each addend gets a page of its own.
  auto in_merged_section = [&] {
    bool is_ordinary;
    const unsigned int shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(), &is_ordinary);
    return is_ordinary && shndx < object->shnum() && (object->section_flags(shndx) & SHF_MERGE) != 0;
  };

  if (is_got16_family(r_type)) {
    if (is_rel) {
      target->got16_addends(mobject, data_shndx).push_back(
          {mobject, data_shndx, r_type, r_sym,
           scan_rel_addend<size, big_endian>(object, data_shndx, r_offset, r_type)});
    } else {
      got()->record_got_page_entry(mobject, r_sym, addend, in_merged_section());
    }
    return;
  }
  if (is_rel && is_lo16_family(r_type)) {
    // Completes the waiting GOT16 records of this symbol in this section.
    auto &pending = target->got16_addends(mobject, data_shndx);
    const int64_t lo = scan_rel_addend<size, big_endian>(object, data_shndx, r_offset, r_type);
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->object == mobject && it->shndx == data_shndx && it->r_sym == r_sym &&
          is_matching_lo16_reloc(it->r_type, r_type)) {
        got()->record_got_page_entry(mobject, r_sym, static_cast<int32_t>(it->addend + lo),
                                     in_merged_section());
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    return;
  }
  switch (r_type) {
    case R_MIPS_GOT_PAGE:
    case R_MICROMIPS_GOT_PAGE:
      got()->record_got_page_entry(
          mobject, r_sym,
          is_rel ? scan_rel_addend<size, big_endian>(object, data_shndx, r_offset, r_type)
                 : addend,
          in_merged_section());
      return;
    case R_MIPS_CALL16:
    case R_MIPS16_CALL16:
    case R_MICROMIPS_CALL16:
      object->error("CALL16 reloc at 0x%lx not against global symbol ",
                    static_cast<unsigned long>(r_offset));
      return;
    case R_MIPS_REL32:
      object->error("unexpected reloc %u in object file", r_type);
      return;
    default:
      break;
  }
  const General_options &options = parameters->options();
  if (r_type == R_MIPS_32 || r_type == R_MIPS_64) {
    // Addresses in a position-independent output move with the load.
    if (options.output_is_position_independent()) {
      // The compiler writes the LSDA and personality pointers of unwind
      // data as absolute words: they are moved too, in place.
      // A 32-bit word of 64-bit output cannot hold a moved address, and
      // the loader's relocation would store 64 bits over it.
      if (size == 64 && r_type == R_MIPS_32 && (output_section->flags() & SHF_ALLOC) != 0 &&
          std::strcmp(output_section->name(), ".eh_frame") != 0)
        refuse_narrow_word_in_pic<Target_type>(object, r_type, nullptr);
      else if (output_section->type() == SHT_NOBITS ||
               (output_section->flags() & SHF_WRITE) != 0 ||
               std::strcmp(output_section->name(), ".eh_frame") == 0)
        target->rel_dyn_section(layout)->add_symbolless_local_addend(
            mobject, r_sym, R_MIPS_REL32, output_section, data_shndx,
            static_cast<Mips_address>(r_offset), 0);
      else if ((output_section->flags() & SHF_ALLOC) != 0)
        refuse_in_position_independent_output<Target_type>(object, r_type, nullptr);
    }
    return;
  }
  if (options.shared() && is_refused_in_shared_object(r_type) &&
      (is_jump_reloc(r_type) || r_sym != 0))
    refuse_in_position_independent_output<Target_type>(object, r_type, nullptr);
  if (is_got_disp_reloc(r_type) || is_tls_got_reloc(r_type)) {
    bool is_ordinary;
    const unsigned int shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(), &is_ordinary);
    got()->record_local_got_symbol(mobject, r_sym, static_cast<Mips_address>(addend), r_type,
                                   is_ordinary ? shndx : -1U, is_section_symbol);
  }
}

template <int size, bool big_endian>
template <int sh_type>
void Scan<size, big_endian>::global(Symbol_table *symtab, Layout *layout, Target_type *target,
                                    Sized_relobj_file<size, big_endian> *object,
                                    unsigned int data_shndx, Output_section *output_section,
                                    const unsigned char *preloc, unsigned int r_type,
                                    Symbol *gsym) {
  typedef Mips_classify_reloc<sh_type, size, big_endian> Classify;
  auto *mobject = static_cast<Mips_relobj<size, big_endian> *>(object);
  auto *msym = static_cast<Mips_symbol<size> *>(gsym);
  const bool is_rel = sh_type == SHT_REL;
  const General_options &options = parameters->options();
  const bool shared = options.shared();
  const uint64_t r_offset = Classify::get_r_offset(preloc);
  auto got = [&] { return target->got_section(symtab, layout)->master_got_info(); };
  if (mobject->is_mips16_stub_section(data_shndx))
    mobject->get_mips16_stub_section(data_shndx)->new_global_reloc_found(r_type, gsym);
  if (r_type == R_MIPS_NONE) return;
  // Standard or microMIPS code refers to the function: a MIPS16 one then
  // needs its function stub.
  if (r_type != R_MIPS16_26 && r_type != R_MIPS16_CALL16 &&
      mobject->section_allows_mips16_refs(data_shndx))
    msym->set_need_fn_stub();
  if (r_type == R_MIPS_REL32) {
    object->error("unexpected reloc %u in object file", r_type);
    return;
  }
  if (r_type == R_MIPS_COPY || r_type == R_MIPS_JUMP_SLOT) {
    mandrel_error("%s: unexpected reloc %u in object file", object->name().c_str(), r_type);
    return;
  }
  if (!target->has_got_section() && std::strcmp(gsym->name(), "_GLOBAL_OFFSET_TABLE_") == 0)
    got();
  const int gp_kind = target->gp_symbol_kind(symtab, gsym);
  const bool gp_disp = size == 32 && !mobject->is_n32() && gp_kind == 1;
  // _gp_disp and __gnu_local_gp stand for the global pointer; they need
  // it to exist, and the GOT is what it points into.
  if (gp_disp || gp_kind == 2) {
    got();
    return;
  }
  if (is_distance_without_loader(r_type) &&
      refuse_weak_undefined_distance<Target_type>(object, r_type, gsym, false))
    return;

  // Whether the relocation needs the symbol's link-time address, and
  // whether it may become a dynamic relocation instead.
  bool is_static = false, dynamic_capable = false;
  const bool is_got_using = is_got_disp_reloc(r_type) || is_tls_got_reloc(r_type) ||
                            r_type == R_MIPS_GOT_PAGE || r_type == R_MICROMIPS_GOT_PAGE ||
                            r_type == R_MIPS_GOT_OFST || r_type == R_MICROMIPS_GOT_OFST;
  switch (r_type) {
    case R_MIPS_32: case R_MIPS_64:
      if ((output_section->flags() & SHF_ALLOC) != 0 &&
          (shared || output_section->type() == SHT_NOBITS ||
           (output_section->flags() & SHF_WRITE) != 0 || mobject->is_pic())) {
        dynamic_capable = true;
      } else {
        is_static = true;
        msym->set_has_static_relocs();
      }
      msym->set_pointer_equality_needed();
      break;
    case R_MIPS_26: case R_MIPS16_26: case R_MICROMIPS_26_S1: case R_MIPS_PC16:
    case R_MIPS_PC21_S2: case R_MIPS_PC26_S2: case R_MICROMIPS_PC7_S1: case R_MICROMIPS_PC10_S1:
    case R_MICROMIPS_PC16_S1: case R_MICROMIPS_PC23_S2:
      msym->set_has_static_relocs();
      is_static = true;
      break;
    case R_MIPS_GPREL16: case R_MIPS_GPREL32: case R_MIPS_JALR: case R_MIPS16_GPREL:
    case R_MICROMIPS_GPREL16: case R_MICROMIPS_JALR: case R_MIPS_NONE:
      break;
    default:
      if (is_got_using) {
        got();
      } else {
        msym->set_pointer_equality_needed();
        msym->set_has_static_relocs();
        is_static = true;
      }
      break;
  }
  if (parameters->doing_static_link() || options.relocatable()) {
    is_static = false;
    dynamic_capable = false;
  }

  // Calls through the GOT to a shared library's function bind lazily
  // through a stub; any other reference needs the function's address.
  // A shared library's function wants lazy binding in every dynamic
  // output, position-independent executables included.
  if (is_lazy_call_reloc(r_type)) {
    if (!msym->no_lazy_stub() && !parameters->doing_static_link() &&
        ((msym->is_func() && msym->is_from_dynobj()) ||
         // An undefined symbol that may not be exported gets no stub: it
         // is reported undefined when its relocations are applied.
         (msym->is_undefined() && shared && msym->visibility() == vadeda::STV_DEFAULT)))
      target->mips_stubs_section(layout)->make_entry(msym);
  } else if (r_type != R_MIPS_NONE) {
    msym->set_no_lazy_stub();
    target->remove_lazy_stub_entry(msym);
  }
  if (relocation_needs_la25_stub(mobject->is_pic(), r_type, msym->is_mips16()))
    target->add_nonpic_branch_target(msym);

  if (is_static && msym->needs_plt_entry()) {
    target->make_plt_entry(symtab, layout, msym, r_type);
    if (msym->is_from_dynobj() && !shared) {
      msym->set_needs_dynsym_value();
      if (msym->pointer_equality_needed()) msym->set_mips_plt();
    }
  }
  if ((is_static || dynamic_capable) &&
      msym->needs_dynamic_reloc(get_reference_flags(r_type))) {
    // A shared library has no copies: the loader places the variable.
    if (msym->may_need_copy_reloc() && !dynamic_capable && !shared)
      target->copy_reloc(symtab, layout, object, data_shndx, output_section, msym, r_type,
                         static_cast<Mips_address>(r_offset));
    else if (dynamic_capable && size == 64 && r_type == R_MIPS_32 &&
             options.output_is_position_independent())
      // A 64-bit output's dynamic relocation stores 64 bits.
      refuse_narrow_word_in_pic<Target_type>(object, r_type, msym);
    else if (dynamic_capable && size == 64 && r_type == R_MIPS_32)
      refuse_unloadable_reference<Target_type>(object, r_type, msym);
    else if (dynamic_capable)
      target->dynamic_reloc(msym, R_MIPS_REL32, mobject, data_shndx, output_section,
                            static_cast<Mips_address>(r_offset));
    else if (!options.output_is_position_independent())
      refuse_unloadable_reference<Target_type>(object, r_type, msym);
    // A shared library's own refusal follows for the types it names.
    else if (!shared || !is_refused_in_shared_object(r_type))
      refuse_in_position_independent_output<Target_type>(object, r_type, msym);
  }

  switch (r_type) {
    case R_MIPS_GOT_PAGE:
    case R_MICROMIPS_GOT_PAGE: {
      const int64_t addend =
          is_rel ? scan_rel_addend<size, big_endian>(object, data_shndx, r_offset, r_type)
                 : static_cast<int64_t>(Classify::get_r_addend(preloc));
      got()->record_got_page_entry(mobject, Classify::get_r_sym(preloc), addend);
      // A symbol that may resolve outside the module uses its own entry.
      const bool binds_locally =
          msym->source() == Symbol::FROM_OBJECT && !msym->object()->is_dynamic() &&
          !msym->is_undefined() &&
          (!options.output_is_position_independent() || options.Bsymbolic() ||
           msym->is_forced_local());
      if (!binds_locally) {
        got()->record_global_got_symbol(msym, mobject, r_type, false, false);
        msym->set_global_got_area(GGA_NORMAL);
      }
      break;
    }
    case R_MIPS_TLS_LDM: case R_MIPS16_TLS_LDM: case R_MICROMIPS_TLS_LDM:
      got()->record_local_got_symbol(mobject, 0, 0, r_type, -1U, false);
      break;
    case R_MIPS_GOT_OFST: case R_MICROMIPS_GOT_OFST:
      break;
    default:
      if (is_tls_got_reloc(r_type)) {
        if (mips_elf_reloc_tls_type(r_type) == GOT_TLS_IE) layout->set_has_static_tls();
        got()->record_global_got_symbol(msym, mobject, r_type, false, false);
      } else if (is_got_disp_reloc(r_type)) {
        got()->record_global_got_symbol(msym, mobject, r_type, false, is_call_reloc(r_type));
        msym->set_global_got_area(GGA_NORMAL);
      }
      break;
  }

  if (shared && is_refused_in_shared_object(r_type))
    refuse_in_position_independent_output<Target_type>(object, r_type, gsym);
}

// Whether a relocation's field gets the symbol's link-time value, rather
// than being left to the dynamic relocation the scan made.
template <int size>
bool should_apply_static_reloc(const Sized_symbol<size> *gsym, unsigned int r_type,
                               const Output_section *output_section) {
  if ((output_section->flags() & SHF_ALLOC) == 0) return true;
  if (!gsym->needs_dynamic_reloc(get_reference_flags(r_type))) return true;
  if (gsym->may_need_copy_reloc()) return true;
  if (!static_cast<const Mips_symbol<size> *>(gsym)->has_standard_got_entry()) return true;
  return symbol_references_local(gsym, gsym->has_dynsym_index());
}

// One relocation of a final link.
template <int size, bool big_endian>
class Relocate {
 public:
  typedef Target_mips<size, big_endian> Target_type;
  typedef typename Elf_types<size>::Elf_Addr Mips_address;

  // A high part left waiting keeps its raw addend: reported once, unless
  // it is a local GOT16, which the scan reported already.
  ~Relocate() {
    if (relinfo_ == nullptr) return;
    for (const Reloc_high &h : hi16_relocs_) {
      if (is_got16_family(h.r_type) && h.psymval != nullptr) continue;
      mandrel_error_at_location(relinfo_, h.relnum, h.offset, "Can't find matching LO16 reloc");
      break;
    }
  }

  static section_size_type field_size(unsigned int r_type) { return mips_field_size(r_type); }

  bool relocate(const Relocate_info<size, big_endian> *relinfo, unsigned int rel_type,
                Target_type *target, Output_section *output_section, size_t relnum,
                const unsigned char *preloc, const Sized_symbol<size> *gsym,
                const Symbol_value<size> *psymval, unsigned char *view, Mips_address address,
                section_size_type view_size);

 private:
  // A high part waiting for its low part.
  struct Reloc_high {
    unsigned char *view;
    const Symbol_value<size> *psymval;  // a local symbol's record, or null
    Mips_address value;                 // a global symbol's value
    unsigned int r_type;
    unsigned int r_sym;
    Mips_address address;
    bool gp_disp;
    size_t relnum;
    off_t offset;
  };

  struct Context {
    const Relocate_info<size, big_endian> *relinfo;
    Target_type *target;
    Mips_relobj<size, big_endian> *object;
    const Sized_symbol<size> *gsym;
    const Symbol_value<size> *psymval;
    size_t relnum;
    unsigned int r_sym;
    Mips_address address;
    off_t r_offset;
    bool gp_disp;
    bool local_gp;
    bool local;  // the symbol resolves inside the module
    bool use_stub;  // the symbol is reached through a stub at stub_address
    Mips_address stub_address;
    bool changed_symbol_value;  // by the ISA bit or a MIPS16 stub
    bool isa_bit;          // the target is MIPS16 or microMIPS code
    bool cross_mode_jump;  // a jump between standard and microMIPS code
    Mips_address pc_base_delta;  // from a PC-relative value back to S + A
    // The high half of a 64-bit output's GP offset, lui of
    // %hi(%neg(%gp_rel(f))): its pair adds a 32-bit value, which must hold it.
    bool gp_offset_high = false;
  };

  Mips_address symbol_value(const Context &c, Mips_address addend) const {
    if (c.gp_disp || c.local_gp) return c.target->adjusted_gp_value(c.object) + addend;
    if (c.use_stub) return c.stub_address + addend;
    Mips_address value = static_cast<Mips_address>(c.psymval->value(c.object, addend));
    if (c.isa_bit) value = c.gsym == nullptr ? value + 1 : value | 1;
    return value;
  }
  int mips16_stub_for(const Context &c, unsigned int r_type, Mips_address *address) const;
  bool got_gp_offset(const Context &c, unsigned int got_type, Mips_address addend,
                     Mips_address *g, bool update = false) const;
  bool page_gp_offset(const Context &c, Mips_address value, Mips_address *g) const;
  // A global's GOT word takes a value relocation decided; a word whose
  // link-time value moved to the primary GOT is followed there.
  void update_global_got_entry(const Context &c, unsigned int offset, Mips_address value) const {
    const auto *msym = static_cast<const Mips_symbol<size> *>(c.gsym);
    typename Target_type::Got *got = c.target->got_section();
    got->update_got_entry(
        msym->applied_secondary_got_fixup() ? got->get_primary_got_offset(msym) : offset, value);
  }
  // The word a compressed function has in the GOT only for dynamic
  // relocations holds the address standard code enters it at.
  void update_reloc_only_got_entry(const Context &c) const {
    const auto *msym = static_cast<const Mips_symbol<size> *>(c.gsym);
    if (!(msym->is_mips16() || msym->is_micromips()) ||
        msym->global_got_area() != GGA_RELOC_ONLY || msym->global_gotoffset() == -1U ||
        !c.target->has_got_section())
      return;
    const Mips16_stub_section *stub = msym->kept_mips16_fn_stub();
    update_global_got_entry(c, msym->global_gotoffset(),
                            stub != nullptr ? static_cast<Mips_address>(stub->output_address())
                                            : symbol_value(c, 0));
  }
  // The value of one type; false when the relocation is reported.
  bool calculate(const Context &c, unsigned int r_type, Mips_address s_override, bool use_override,
                 int64_t a, Mips_address *x);
  bool store(const Context &c, unsigned int r_type, unsigned char *view, Mips_address x,
             off_t offset);
  void apply_pending(const Context &c, unsigned int lo_type, int64_t lo);

  const Relocate_info<size, big_endian> *relinfo_ = nullptr;
  std::vector<Reloc_high> hi16_relocs_;
  bool composed_pending_ = false;
  off_t composed_offset_ = 0;
  Mips_address composed_value_ = 0;
};

template <int size, bool big_endian>
int Relocate<size, big_endian>::mips16_stub_for(const Context &c, unsigned int r_type,
                                                Mips_address *address) const {
  if (parameters->options().relocatable()) return 0;
  const auto *msym = static_cast<const Mips_symbol<size> *>(c.gsym);
  if (r_type != R_MIPS16_26) {
    // Standard and microMIPS code, but not the stubs themselves, enter a
    // MIPS16 function through its function stub, or the LA25 stub before it.
    if (!c.object->section_allows_mips16_refs(c.relinfo->data_shndx)) return 0;
    const Mips16_stub_section *stub =
        msym == nullptr ? c.object->get_local_mips16_fn_stub(c.r_sym)
        : msym->need_fn_stub() ? msym->kept_mips16_fn_stub() : nullptr;
    if (stub == nullptr) return 0;
    *address = msym != nullptr && msym->has_la25_stub() ? c.target->la25_stub_address(msym)
                                                        : static_cast<Mips_address>(stub->output_address());
    return 1;
  }
  // MIPS16 calls to functions of another kind go through a call stub, the
  // floating-point one where the object has such stubs.
  const Mips16_stub_section *stub = nullptr;
  if (msym == nullptr) {
    if (!c.object->local_symbol_is_mips16(c.r_sym)) stub = c.object->get_local_mips16_call_stub(c.r_sym);
  } else if (msym->has_plt_offset() || !msym->is_mips16()) {
    stub = msym->mips16_call_stub();
    if (msym->mips16_call_fp_stub() != nullptr &&
        (stub == nullptr || c.object->has_mips16_call_fp_stub_section()))
      stub = msym->mips16_call_fp_stub();
  }
  if (stub == nullptr) return 0;
  *address = static_cast<Mips_address>(stub->output_address());
  return 2;
}

template <int size, bool big_endian>
bool Relocate<size, big_endian>::got_gp_offset(const Context &c, unsigned int got_type,
                                               Mips_address addend, Mips_address *g,
                                               bool update) const {
  typename Target_type::Got *got = c.target->got_section();
  unsigned int offset = -1U;
  if (got_type == GOT_TYPE_STANDARD + 100) {
    offset = got->got_info_of(c.object)->tls_ldm_offset();
  } else if (c.gsym != nullptr) {
    const unsigned int type = got->global_got_type(got_type, c.object);
    if (c.gsym->has_got_offset(type)) offset = c.gsym->got_offset(type);
    if (offset == -1U) {
      mandrel_error_at_location(c.relinfo, c.relnum, c.r_offset, "undefined or discarded symbol %s in GOT",
                                c.gsym->name());
      return false;
    }
  } else {
    if (c.object->local_has_got_offset(c.r_sym, got_type, addend))
      offset = c.object->local_got_offset(c.r_sym, got_type, addend);
    if (offset == -1U) {
      mandrel_error_at_location(c.relinfo, c.relnum, c.r_offset,
                                "undefined or discarded local symbol %u from  object %s in GOT",
                                c.r_sym, c.object->name().c_str());
      return false;
    }
  }
  if (offset == -1U) return false;
  // The word of a global whose value this relocation changed (ISA bit,
  // MIPS16 stub) follows it, so that calls through the GOT land the same.
  if (update && c.changed_symbol_value && c.gsym != nullptr)
    update_global_got_entry(c, offset, symbol_value(c, 0));
  *g = static_cast<Mips_address>(got->address() + offset -
                                 c.target->adjusted_gp_value(c.object));
  return true;
}

template <int size, bool big_endian>
bool Relocate<size, big_endian>::page_gp_offset(const Context &c, Mips_address value,
                                                Mips_address *g) const {
  typename Target_type::Got *got = c.target->got_section();
  const unsigned int offset =
      got->get_got_page_offset(static_cast<Mips_address>(page_of(value)), c.object);
  if (offset == -1U) {
    mandrel_error_at_location(c.relinfo, c.relnum, c.r_offset,
                              "GOT page entries exhausted for relocation %zu", c.relnum);
    return false;
  }
  *g = static_cast<Mips_address>(got->address() + offset - c.target->adjusted_gp_value(c.object));
  return true;
}

template <int size, bool big_endian>
bool Relocate<size, big_endian>::calculate(const Context &c, unsigned int r_type,
                                           Mips_address s_override, bool use_override, int64_t a,
                                           Mips_address *x) {
  const Mips_address A = static_cast<Mips_address>(a);
  const Mips_address P = c.address;
  auto S_plus_A = [&]() -> Mips_address {
    return use_override ? s_override + A : symbol_value(c, A);
  };
  const Mips_address gp = c.target->adjusted_gp_value(c.object);
  switch (r_type) {
    case R_MIPS_NONE:
    case R_MIPS_JALR:
    case R_MICROMIPS_JALR:
      *x = A;
      return true;
    case R_MIPS_16: case R_MIPS_32: case R_MIPS_64: case R_MIPS_HI16: case R_MIPS_LO16:
    case R_MIPS_HIGHER: case R_MIPS_HIGHEST:
      *x = S_plus_A();
      return true;
    case R_MIPS_SUB:
    case R_MICROMIPS_SUB:
      *x = use_override ? s_override - A : symbol_value(c, static_cast<Mips_address>(-a));
      return true;
    case R_MIPS_PC32: case R_MIPS_PC16: case R_MIPS_PCHI16: case R_MIPS_PCLO16:
    case R_MIPS_PC21_S2: case R_MIPS_PC26_S2: case R_MIPS_PC19_S2:
      *x = S_plus_A() - P;
      return true;
    case R_MIPS_PC18_S3:
      *x = S_plus_A() - (P & ~Mips_address(7));
      return true;
    case R_MIPS_26:
    case R_MIPS16_26:
    case R_MICROMIPS_26_S1: {
      // A jump between standard and compressed code becomes a JALX, whose
      // target is a word address in both ISAs.
      const int scale = r_type == R_MICROMIPS_26_S1 && !c.cross_mode_jump ? 1 : 2;
      const Mips_address region = scale == 2 ? 0xf0000000 : 0xf8000000;
      const Mips_address addend =
          c.gsym == nullptr ? A | ((P + 4) & region)
                            : static_cast<Mips_address>(sext(A, scale == 2 ? 28 : 27));
      Mips_address target_address = symbol_value(c, addend);
      if (c.cross_mode_jump && (symbol_value(c, 0) & 3) != (r_type == R_MIPS_26 ? 1u : 0u)) {
        mandrel_warning("JALX to a non-word-aligned address");
        return false;
      }
      // Local and global jumps alike reach only their own region.
      if (((target_address ^ (P + 4)) & region) != 0 &&
          !(c.gsym != nullptr && c.gsym->is_weak_undefined())) {
        mandrel_error_at_location(c.relinfo, c.relnum, c.r_offset,
                                  "relocation truncated to fit: %u against '%s'", r_type,
                                  c.gsym != nullptr ? c.gsym->name() : "local symbol");
        return false;
      }
      *x = target_address >> scale;
      return true;
    }
    case R_MICROMIPS_PC7_S1: case R_MICROMIPS_PC10_S1: case R_MICROMIPS_PC16_S1:
      *x = S_plus_A() - P;
      return true;
    case R_MIPS_GPREL16: case R_MIPS_LITERAL:
      *x = S_plus_A() - gp + (c.gsym == nullptr ? c.object->gp_value() : 0);
      return true;
    case R_MIPS_GPREL32:
      *x = S_plus_A() + c.object->gp_value() - gp;
      return true;
    case R_MIPS_GOT16:
      if (c.gsym == nullptr) return page_gp_offset(c, S_plus_A(), x);
      return got_gp_offset(c, GOT_TYPE_STANDARD, 0, x, true);
    case R_MIPS_CALL16:
      // A local call through the GOT was refused by the scan.
      if (c.gsym == nullptr) return false;
      return got_gp_offset(c, GOT_TYPE_STANDARD, 0, x, true);
    case R_MIPS_GOT_DISP: case R_MIPS_EH:
      return got_gp_offset(c, GOT_TYPE_STANDARD, c.gsym == nullptr ? A : 0, x);
    case R_MIPS_GOT_HI16: case R_MIPS_GOT_LO16: case R_MIPS_CALL_HI16: case R_MIPS_CALL_LO16:
      return got_gp_offset(c, GOT_TYPE_STANDARD, c.gsym == nullptr ? A : 0, x, true);
    case R_MIPS_GOT_PAGE:
      if (!c.local) return got_gp_offset(c, GOT_TYPE_STANDARD, 0, x);
      return page_gp_offset(c, S_plus_A(), x);
    case R_MIPS_GOT_OFST:
      *x = c.local ? S_plus_A() - static_cast<Mips_address>(page_of(S_plus_A())) : A;
      return true;
    case R_MIPS_TLS_GD:
      return got_gp_offset(c, GOT_TYPE_TLS_PAIR, c.gsym == nullptr ? A : 0, x);
    case R_MIPS_TLS_GOTTPREL:
      return got_gp_offset(c, GOT_TYPE_TLS_OFFSET, c.gsym == nullptr ? A : 0, x);
    case R_MIPS_TLS_LDM:
      return got_gp_offset(c, GOT_TYPE_STANDARD + 100, 0, x);
    case R_MIPS_TLS_DTPREL_HI16: case R_MIPS_TLS_DTPREL_LO16: case R_MIPS_TLS_DTPREL32:
    case R_MIPS_TLS_DTPREL64:
      *x = S_plus_A() - 0x8000;
      return true;
    case R_MIPS_TLS_TPREL_HI16: case R_MIPS_TLS_TPREL_LO16: case R_MIPS_TLS_TPREL32:
    case R_MIPS_TLS_TPREL64:
      *x = S_plus_A() - 0x7000;
      return true;
    default:
      mandrel_error_at_location(c.relinfo, c.relnum, c.r_offset, "unsupported reloc %u", r_type);
      return false;
  }
}

template <int size, bool big_endian>
bool Relocate<size, big_endian>::store(const Context &c, unsigned int r_type, unsigned char *view,
                                       Mips_address x, off_t offset) {
  auto low16 = [&](uint64_t v) {
    write32<big_endian>(view, (read32<big_endian>(view) & 0xffff0000) | (v & 0xffff));
  };
  auto signed_fits = [](Mips_address v, int bits) {
    const int64_t sv = sext(v, size);
    return sv >= -(int64_t(1) << (bits - 1)) && sv < (int64_t(1) << (bits - 1));
  };
  bool ok = true;
  switch (r_type) {
    case R_MIPS_NONE: case R_MIPS_JALR: case R_MICROMIPS_JALR:
      return true;
    case R_MIPS_16:
      Swap_unaligned<16, big_endian>::writeval(view, static_cast<uint16_t>(x));
      ok = signed_fits(x, 16);
      break;
    case R_MIPS_32: case R_MIPS_PC32: case R_MIPS_GPREL32: case R_MIPS_TLS_DTPREL32:
    case R_MIPS_TLS_TPREL32: case R_MIPS_EH:
      write32<big_endian>(view, static_cast<uint32_t>(x));
      break;
    case R_MIPS_64: case R_MIPS_SUB: case R_MICROMIPS_SUB: case R_MIPS_TLS_DTPREL64:
    case R_MIPS_TLS_TPREL64:
      Swap_unaligned<64, big_endian>::writeval(view, static_cast<uint64_t>(x));
      break;
    case R_MIPS_26:
    case R_MIPS16_26:
    case R_MICROMIPS_26_S1: {
      uint32_t insn = (read32<big_endian>(view) & 0xfc000000) | (x & 0x3ffffff);
      if (c.cross_mode_jump) {
        // JAL or JALX of the jump's own ISA, and the JALX it becomes.
        const uint32_t opcode = insn >> 26;
        const uint32_t jal = r_type == R_MIPS_26 ? 3 : r_type == R_MIPS16_26 ? 6 : 61;
        const uint32_t jalx = r_type == R_MIPS_26 ? 29 : r_type == R_MIPS16_26 ? 7 : 60;
        if (opcode != jal && opcode != jalx) {
          mandrel_error("Unsupported jump between ISA modes; consider recompiling with "
                        "interlinking enabled.");
          return false;
        }
        insn = (insn & 0x3ffffff) | jalx << 26;
      }
      write32<big_endian>(view, insn);
      break;
    }
    case R_MICROMIPS_PC16_S1:
      low16(x >> 1);
      ok = signed_fits(x, 17);
      break;
    case R_MICROMIPS_PC10_S1:
    case R_MICROMIPS_PC7_S1: {
      const uint16_t mask = r_type == R_MICROMIPS_PC10_S1 ? 0x3ff : 0x7f;
      const uint16_t half = Swap_unaligned<16, big_endian>::readval(view);
      Swap_unaligned<16, big_endian>::writeval(
          view, static_cast<uint16_t>((half & ~mask) | ((x >> 1) & mask)));
      ok = signed_fits(x, r_type == R_MICROMIPS_PC10_S1 ? 11 : 8);
      break;
    }
    case R_MIPS_HI16: case R_MIPS_PCHI16: case R_MIPS_TLS_DTPREL_HI16: case R_MIPS_TLS_TPREL_HI16:
    case R_MIPS_GOT_HI16: case R_MIPS_CALL_HI16:
      low16((x + 0x8000) >> 16);
      if (c.gp_disp && size == 32) ok = signed_fits(x, 32);
      if (c.gp_offset_high) ok = signed_fits(x + 0x8000, 32);
      break;
    case R_MIPS_HIGHER:
      low16((static_cast<uint64_t>(x) + 0x80008000ULL) >> 32);
      break;
    case R_MIPS_HIGHEST:
      low16((static_cast<uint64_t>(x) + 0x800080008000ULL) >> 48);
      break;
    case R_MIPS_LO16: case R_MIPS_PCLO16: case R_MIPS_TLS_DTPREL_LO16: case R_MIPS_TLS_TPREL_LO16:
    case R_MIPS_GOT_LO16: case R_MIPS_CALL_LO16: case R_MIPS_GOT_OFST:
      low16(x);
      if (r_type == R_MIPS_GOT_OFST) ok = signed_fits(x, 16);
      break;
    case R_MIPS_PC16: case R_MIPS_PC21_S2: case R_MIPS_PC26_S2: case R_MIPS_PC18_S3:
    case R_MIPS_PC19_S2: {
      // The field, the shift and the reach of each PC-relative form.
      const int shift = r_type == R_MIPS_PC18_S3 ? 3 : 2;
      const int bits = r_type == R_MIPS_PC16 ? 16 : r_type == R_MIPS_PC21_S2 ? 21
                       : r_type == R_MIPS_PC26_S2 ? 26 : r_type == R_MIPS_PC18_S3 ? 18 : 19;
      const uint32_t mask = (1u << bits) - 1;
      write32<big_endian>(view, (read32<big_endian>(view) & ~mask) |
                                    (static_cast<uint32_t>(x >> shift) & mask));
      if (((x + c.pc_base_delta) & ((1u << shift) - 1)) != 0) {
        mandrel_error_at_location(c.relinfo, c.relnum, offset, "unaligned PC-relative relocation");
        return false;
      }
      ok = signed_fits(x, bits + shift);
      break;
    }
    case R_MIPS_GPREL16: case R_MIPS_LITERAL:
      low16(x);
      ok = signed_fits(x, 16);
      if (!ok) {
        mandrel_error_at_location(c.relinfo, c.relnum, offset, "small-data section exceeds 64KB; "
                                  "lower small-data size limit (see option -G)");
        return false;
      }
      break;
    case R_MIPS_GOT16: case R_MIPS_CALL16:
    case R_MIPS_GOT_DISP: case R_MIPS_GOT_PAGE: case R_MIPS_TLS_GD: case R_MIPS_TLS_LDM:
    case R_MIPS_TLS_GOTTPREL:
      low16(x);
      ok = signed_fits(x, 16);
      break;
    default:
      mandrel_error_at_location(c.relinfo, c.relnum, offset, "unsupported reloc %u", r_type);
      return false;
  }
  if (!ok) {
    const bool pc_relative = r_type == R_MICROMIPS_PC16_S1 || r_type == R_MICROMIPS_PC10_S1 ||
                             r_type == R_MICROMIPS_PC7_S1 || r_type == R_MIPS_PC16 ||
                             r_type == R_MIPS_PC21_S2 || r_type == R_MIPS_PC26_S2 ||
                             r_type == R_MIPS_PC18_S3 || r_type == R_MIPS_PC19_S2;
    const uint64_t v = static_cast<uint64_t>(sext(x, size));
    report_reloc_overflow<Target_type>(
        c.relinfo, c.relnum, offset, r_type, c.gsym, c.r_sym,
        pc_relative ? Reloc_overflow_value::of_distance(v) : Reloc_overflow_value::of_value(v));
  }
  return ok;
}

// A REL low part completes every waiting high part of its symbol.
template <int size, bool big_endian>
void Relocate<size, big_endian>::apply_pending(const Context &c, unsigned int lo_type,
                                               int64_t lo) {
  for (auto it = hi16_relocs_.begin(); it != hi16_relocs_.end();) {
    if (it->r_sym != c.r_sym || !is_matching_lo16_reloc(it->r_type, lo_type)) {
      ++it;
      continue;
    }
    Halfword_exchange<big_endian> exchange(it->view, it->r_type);
    const int64_t ahl =
        static_cast<int32_t>(((read32<big_endian>(it->view) & 0xffff) << 16) + static_cast<uint32_t>(lo));
    Context hc = c;
    hc.address = it->address;
    hc.r_offset = it->offset;
    hc.gp_disp = it->gp_disp;
    hc.relnum = it->relnum;
    if (it->psymval != nullptr) hc.psymval = it->psymval;
    Mips_address x = 0;
    bool ok;
    if (is_got16_family(it->r_type)) {
      const Mips_address value = it->psymval != nullptr
                                     ? static_cast<Mips_address>(it->psymval->value(c.object, static_cast<Mips_address>(ahl)))
                                     : it->value + static_cast<Mips_address>(ahl);
      ok = page_gp_offset(hc, value, &x) && store(hc, R_MIPS_GOT16, it->view, x, it->offset);
    } else {
      Mips_address s;
      if (it->gp_disp)
        s = gp_disp_value(it->r_type, c.target->adjusted_gp_value(c.object), ahl, it->address);
      else if (it->psymval != nullptr)
        s = static_cast<Mips_address>(it->psymval->value(c.object, static_cast<Mips_address>(ahl)));
      else
        s = it->value + static_cast<Mips_address>(ahl);
      ok = store(hc, R_MIPS_HI16, it->view, s, it->offset);
    }
    (void)ok;
    it = hi16_relocs_.erase(it);
  }
}

template <int size, bool big_endian>
bool Relocate<size, big_endian>::relocate(const Relocate_info<size, big_endian> *relinfo,
                                          unsigned int rel_type, Target_type *target,
                                          Output_section *output_section, size_t relnum,
                                          const unsigned char *preloc,
                                          const Sized_symbol<size> *gsym,
                                          const Symbol_value<size> *psymval, unsigned char *view,
                                          Mips_address address, section_size_type view_size) {
  relinfo_ = relinfo;
  const bool is_rel = rel_type == SHT_REL;
  unsigned int r_types[3] = {0, 0, 0};
  unsigned int r_sym = 0, r_ssym = 0;
  int64_t r_addend = 0;
  off_t r_offset = 0;
  with_reloc_section_type(rel_type, [&](auto type) {
    typedef Mips_classify_reloc<decltype(type)::value, size, big_endian> C;
    r_types[0] = C::get_r_type(preloc);
    r_types[1] = C::get_r_type2(preloc);
    r_types[2] = C::get_r_type3(preloc);
    r_sym = C::get_r_sym(preloc);
    r_ssym = C::get_r_ssym(preloc);
    r_addend = static_cast<int64_t>(C::get_r_addend(preloc));
    r_offset = static_cast<off_t>(C::get_r_offset(preloc));
  });
  // No field: the relocation loop reports the offset, unless the type
  // touches nothing.
  if (view == nullptr) return mips_field_size(r_types[0]) != 0;
  // A distance the scan refused: its message said all there is.
  if (is_distance_without_loader(r_types[0]) &&
      weak_undefined_distance_was_refused(relinfo, gsym, false))
    return true;
  Context c{relinfo, target, static_cast<Mips_relobj<size, big_endian> *>(relinfo->object), gsym,
            psymval, relnum, r_sym, address, r_offset, false, false, true, false, 0, false, false, false,
            r_types[0] == R_MIPS_PC18_S3 ? (address & ~Mips_address(7)) : address};
  // Only page and offset forms ask whether a global resolves locally.
  auto uses_local = [](unsigned int type) {
    type = standard_equivalent(type);
    return type == R_MIPS_GOT_PAGE || type == R_MIPS_GOT_OFST;
  };
  if (gsym != nullptr && (uses_local(r_types[0]) || uses_local(r_types[1]) ||
                          uses_local(r_types[2]))) {
    const bool has_dynsym = gsym->has_dynsym_index();
    const auto *msym = static_cast<const Mips_symbol<size> *>(gsym);
    c.local = msym->got_only_for_calls() ? symbol_calls_local(gsym, has_dynsym)
                                         : symbol_references_local(gsym, has_dynsym);
  }
  if (gsym != nullptr) {
    const int gp_kind = target->gp_symbol_kind(relinfo->symtab, gsym);
    c.gp_disp = size == 32 && !c.object->is_n32() && gp_kind == 1;
    c.local_gp = gp_kind == 2;
  }
  const unsigned int r_type = r_types[0];
  // MIPS16 stubs stand between MIPS16 functions and code of another kind:
  // 1: a function stub entered from standard code; 2: a call stub that
  // MIPS16 code enters.
  const int mips16_stub = mips16_stub_for(c, r_type, &c.stub_address);
  if (mips16_stub != 0) {
    c.use_stub = true;
    c.changed_symbol_value = true;
  }
  if (gsym != nullptr && mips16_stub == 0) {
    const auto *msym = static_cast<const Mips_symbol<size> *>(gsym);
    if (msym->has_la25_stub() &&
        relocation_needs_la25_stub(c.object->is_pic(), r_type, msym->is_mips16())) {
      c.use_stub = true;
      c.stub_address = target->la25_stub_address(msym) + (msym->is_micromips() ? 1 : 0);
    }
  }
  // A shared library's function reached by address or by a non-PIC jump
  // lands on its PLT entry; one bound lazily on its stub.
  // 0: not through the PLT; 1: its MIPS entry; 2: its compressed entry.
  int plt_entry = 0;
  if (gsym != nullptr && !c.use_stub) {
    const auto *msym = static_cast<const Mips_symbol<size> *>(gsym);
    // A compressed jump takes the compressed entry when there are both.
    const bool compressed_jump = (r_type == R_MIPS16_26 || r_type == R_MICROMIPS_26_S1) &&
                                 !parameters->options().relocatable() &&
                                 msym->has_mips_plt_offset() && msym->has_comp_plt_offset();
    if (msym->has_plt_offset() && !msym->has_lazy_stub() &&
        gsym->use_plt_offset(get_reference_flags(r_type))) {
      plt_entry = msym->has_mips_plt_offset() && !compressed_jump ? 1 : 2;
    } else if (msym->has_lazy_stub()) {
      c.use_stub = true;
      c.stub_address = target->mips_stubs_section()->stub_address(msym);
    }
    if (plt_entry == 0 && compressed_jump && !msym->has_lazy_stub()) plt_entry = 2;
    if (plt_entry != 0) {
      const auto *plt = target->plt_section();
      c.use_stub = true;
      c.stub_address = plt_entry == 1 ? plt->mips_entry_address(msym)
                                      : plt->comp_entry_address(msym) + 1;
    }
  }
  bool target_is_micromips, target_is_mips16;
  if (gsym != nullptr) {
    const auto *msym = static_cast<const Mips_symbol<size> *>(gsym);
    target_is_micromips = msym->is_micromips();
    target_is_mips16 = msym->is_mips16();
    c.isa_bit = (target_is_micromips || target_is_mips16) && gsym->value() != 0;
  } else {
    target_is_micromips = c.object->local_symbol_is_micromips(r_sym);
    target_is_mips16 = c.object->local_symbol_is_mips16(r_sym);
    c.isa_bit = target_is_micromips || target_is_mips16;
  }
  // A stub's address carries its own ISA bit; the code it lands on is
  // the symbol's, but for the PLT's, whose kind the entry tells.
  if (mips16_stub == 0) c.changed_symbol_value = c.isa_bit && !c.use_stub;
  if (mips16_stub == 1) target_is_mips16 = false;
  if (c.use_stub) c.isa_bit = false;
  if (plt_entry != 0) {
    target_is_micromips = plt_entry == 2 && target->is_output_micromips();
    target_is_mips16 = plt_entry == 2 && !target->is_output_micromips();
  }
  if (gsym != nullptr && r_type == R_MIPS_32 && !parameters->options().relocatable())
    update_reloc_only_got_entry(c);
  // An address the loader supplies through a dynamic relocation: the
  // field keeps only the addend.
  if (gsym != nullptr && (r_type == R_MIPS_32 || r_type == R_MIPS_64) &&
      !should_apply_static_reloc(gsym, r_type, output_section)) {
    if (size == 64 && !is_rel && r_addend != 0 && view_size >= 8 &&
        static_cast<section_size_type>(r_offset) <= view_size - 8)
      Swap_unaligned<64, big_endian>::writeval(view, static_cast<uint64_t>(r_addend));
    return true;
  }
  if ((r_type == R_MIPS16_26 && target_is_micromips) ||
      ((r_type == R_MICROMIPS_26_S1 || r_type == R_MICROMIPS_PC7_S1 ||
        r_type == R_MICROMIPS_PC10_S1 || r_type == R_MICROMIPS_PC16_S1) &&
       target_is_mips16))
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "MIPS16 and microMIPS functions cannot call each other");
  c.cross_mode_jump = ((r_type == R_MICROMIPS_26_S1 && !target_is_micromips) ||
                       (r_type == R_MIPS16_26 && !target_is_mips16) ||
                       ((r_type == R_MIPS_26 || r_type == R_MIPS_JALR) &&
                        (target_is_micromips || target_is_mips16))) &&
                      !(gsym != nullptr && gsym->is_weak_undefined());
  // A call through register 25 to code of this module that lies within
  // a branch's reach becomes a branch.
  if (r_type == R_MIPS_JALR) {
    if (!parameters->options().relocatable() && !c.cross_mode_jump &&
        (gsym == nullptr || symbol_calls_local(gsym, gsym->has_dynsym_index())) &&
        r_offset >= 0 && view_size >= 4 && static_cast<section_size_type>(r_offset) <= view_size - 4) {
      const uint32_t insn = read32<big_endian>(view);
      const uint32_t d =
          static_cast<uint32_t>(symbol_value(c, static_cast<Mips_address>(is_rel ? 0 : r_addend)) -
                                address);
      if ((insn == 0x0320f809 || insn == 0x03200008) && d + 0x1fffc <= 0x3ffff)
        write32<big_endian>(view, (insn == 0x0320f809 ? 0x04110000u : 0x10000000u) |
                                      (((d - 4) >> 2) & 0xffff));
    }
    return true;
  }
  // The scan has reported an input R_MIPS_REL32 already.
  if (r_type == R_MIPS_REL32) return true;
  if (c.gp_disp && !is_hi16_family(r_type) && !is_lo16_family(r_type)) {
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "relocations against _gp_disp are permitted only with R_MIPS_HI16 "
                              "and R_MIPS_LO16 relocations.");
    return true;
  }

  Halfword_exchange<big_endian> exchange(view, r_type,
                                         r_type == R_MIPS16_26 && !parameters->options().relocatable());
  const unsigned int eff_type = standard_equivalent(r_type);
  if (is_rel) {
    // Pairs: a high part waits for its low part.
    if (is_hi16_family(r_type) || (is_got16_family(r_type) && gsym == nullptr)) {
      // A global's value is the one its low part sees: the PLT entry or
      // stub it is reached through, with any ISA bit.
      hi16_relocs_.push_back({view, gsym == nullptr ? psymval : nullptr,
                              gsym == nullptr || c.gp_disp || c.local_gp
                                  ? (c.local_gp ? target->adjusted_gp_value(c.object) : 0)
                                  : symbol_value(c, 0),
                              r_type, r_sym, address, c.gp_disp, relnum, r_offset});
      return true;
    }
    int64_t a = rel_addend<size, big_endian>(eff_type, view);
    if (is_lo16_family(r_type)) apply_pending(c, r_type, a);
    Mips_address x;
    if (c.gp_disp && is_lo16_family(r_type)) {
      x = gp_disp_value(r_type, target->adjusted_gp_value(c.object), a, address);
    } else if (!calculate(c, eff_type, 0, false, a, &x)) {
      return true;
    }
    store(c, eff_type, view, x, r_offset);
    return true;
  }

  // RELA: the first type uses the symbol, each later one the value before.
  // n32 writes a composition as records at one offset: all but the last
  // only compute, and the next takes the value as its addend.
  if (size == 32 && composed_pending_ && composed_offset_ == r_offset)
    r_addend = static_cast<int64_t>(composed_value_);
  composed_pending_ = false;
  const unsigned char *next = preloc + Mips_classify_reloc<SHT_RELA, size, big_endian>::reloc_size;
  const bool compose_next =
      size == 32 && next < target->reloc_section_end() &&
      static_cast<off_t>(Mips_classify_reloc<SHT_RELA, size, big_endian>::get_r_offset(next)) ==
          r_offset;
  Mips_address value = 0;
  unsigned int last = 0;
  for (unsigned int i = 0; i < 3; ++i) {
    if (i > 0 && r_types[i] == R_MIPS_NONE) break;
    last = i;
    bool ok;
    if (i == 0) {
      if (c.gp_disp && (is_hi16_family(r_types[0]) || is_lo16_family(r_types[0]))) {
        value = gp_disp_value(r_types[0], target->adjusted_gp_value(c.object), r_addend, address);
        ok = true;
      } else {
        ok = calculate(c, eff_type, 0, false, r_addend, &value);
      }
    } else {
      if (!composes_as_later_type(r_types[i])) {
        mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_types[i]);
        return true;
      }
      Mips_address special = 0;
      if (r_ssym == 1) special = target->adjusted_gp_value(c.object);
      else if (r_ssym == 2) special = c.object->gp_value();
      else if (r_ssym == 3) special = address;
      ok = calculate(c, standard_equivalent(r_types[i]), special, true,
                     static_cast<int64_t>(value), &value);
    }
    if (!ok) return true;
  }
  if (compose_next) {
    composed_pending_ = true;
    composed_offset_ = r_offset;
    composed_value_ = value;
    return true;
  }
  if ((r_types[last] == R_MIPS_SUB || r_types[last] == R_MICROMIPS_SUB) &&
      (r_offset < 0 || view_size < 8 || static_cast<section_size_type>(r_offset) > view_size - 8)) {
    mandrel_error_at_location(relinfo, relnum, r_offset, "reloc has bad offset %zu",
                              static_cast<size_t>(r_offset));
    return false;
  }
  c.gp_offset_high = size == 64 && last == 2 &&
                     standard_equivalent(r_types[0]) == R_MIPS_GPREL16 &&
                     standard_equivalent(r_types[1]) == R_MIPS_SUB &&
                     standard_equivalent(r_types[2]) == R_MIPS_HI16;
  store(c, standard_equivalent(r_types[last]), view, value, r_offset);
  return true;
}

// The scanner, bound to a section type.
template <int size, bool big_endian, int sh_type>
struct Typed_scan : public Scan<size, big_endian> {
  // Identical code folding never asks this target about function pointers.
  static bool local_reloc_may_be_function_pointer(unsigned int) { return true; }
  static bool global_reloc_may_be_function_pointer(unsigned int, Symbol *) { return true; }
  void local(Symbol_table *symtab, Layout *layout, Target_mips<size, big_endian> *target,
             Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
             Output_section *output_section, const unsigned char *preloc, unsigned int r_type,
             const Sym<size, big_endian> &lsym, bool is_discarded) {
    Scan<size, big_endian>::template local<sh_type>(symtab, layout, target, object, data_shndx,
                                                    output_section, preloc, r_type, lsym,
                                                    is_discarded);
  }
  void global(Symbol_table *symtab, Layout *layout, Target_mips<size, big_endian> *target,
              Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
              Output_section *output_section, const unsigned char *preloc, unsigned int r_type,
              Symbol *gsym) {
    Scan<size, big_endian>::template global<sh_type>(symtab, layout, target, object, data_shndx,
                                                     output_section, preloc, r_type, gsym);
  }
};

}  // namespace

template <int size, bool big_endian>
bool Target_mips<size, big_endian>::reloc_uses_got(unsigned int r_type) {
  return is_got_disp_reloc(r_type) || is_tls_got_reloc(r_type) || r_type == R_MIPS_GOT_PAGE ||
         r_type == R_MIPS_GOT_OFST || r_type == R_MICROMIPS_GOT_PAGE ||
         r_type == R_MICROMIPS_GOT_OFST;
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::gc_process_relocs(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *object,
    unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
    size_t reloc_count, Output_section *output_section, bool needs_special_offset_handling,
    size_t local_symbol_count, const unsigned char *plocal_symbols) {
  with_reloc_section_type(sh_type, [&](auto type) {
    mandrel::gc_process_relocs<size, big_endian, Target_mips,
                               Typed_scan<size, big_endian, decltype(type)::value>,
                               Mips_classify_reloc<decltype(type)::value, size, big_endian>>(
        symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols);
  });
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::scan_relocs(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *object,
    unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
    size_t reloc_count, Output_section *output_section, bool needs_special_offset_handling,
    size_t local_symbol_count, const unsigned char *plocal_symbols) {
  with_reloc_section_type(sh_type, [&](auto type) {
    mandrel::scan_relocs<size, big_endian, Target_mips,
                         Typed_scan<size, big_endian, decltype(type)::value>,
                         Mips_classify_reloc<decltype(type)::value, size, big_endian>>(
        symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols);
  });
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::relocate_section(
    const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
    const unsigned char *prelocs, size_t reloc_count, Output_section *output_section,
    bool needs_special_offset_handling, unsigned char *view, Mips_address address,
    section_size_type view_size, const Reloc_symbol_changes *reloc_symbol_changes) {
  reloc_section_end_ = prelocs + reloc_count * (sh_type == SHT_RELA
                                                      ? vadeda::Elf_sizes<size>::rela_size
                                                      : vadeda::Elf_sizes<size>::rel_size);
  with_reloc_section_type(sh_type, [&](auto type) {
    mandrel::relocate_section<size, big_endian, Target_mips, Relocate<size, big_endian>,
                              Default_comdat_behavior,
                              Mips_classify_reloc<decltype(type)::value, size, big_endian>>(
        relinfo, this, prelocs, reloc_count, output_section, needs_special_offset_handling, view,
        address, view_size, reloc_symbol_changes);
  });
}

namespace {

// The width of a REL addend field, for relocatable output; types without
// one are reported and keep their addend.
unsigned int mips_get_size_for_reloc(unsigned int r_type, Relobj *object) {
  switch (r_type) {
    case R_MIPS_NONE: case R_MIPS_TLS_DTPMOD64: case R_MIPS_TLS_DTPREL64:
    case R_MIPS_TLS_TPREL64:
      return 0;
    case R_MIPS_32: case R_MIPS_REL32: case R_MIPS_26: case R_MIPS_GPREL32: case R_MIPS_JALR:
    case R_MIPS_TLS_DTPMOD32: case R_MIPS_TLS_DTPREL32: case R_MIPS_TLS_TPREL32:
    case R_MIPS_PC21_S2: case R_MIPS_PC26_S2: case R_MIPS_PC18_S3: case R_MIPS_PC19_S2:
    case R_MIPS16_26: case R_MIPS_PC32: case R_MIPS_EH:
      return 4;
    case R_MIPS_16: case R_MIPS_HI16: case R_MIPS_LO16: case R_MIPS_GPREL16: case R_MIPS_LITERAL:
    case R_MIPS_GOT16: case R_MIPS_PC16: case R_MIPS_CALL16: case R_MIPS_GOT_DISP:
    case R_MIPS_GOT_PAGE: case R_MIPS_GOT_OFST: case R_MIPS_GOT_HI16: case R_MIPS_GOT_LO16:
    case R_MIPS_CALL_HI16: case R_MIPS_CALL_LO16: case R_MIPS_TLS_GD: case R_MIPS_TLS_LDM:
    case R_MIPS_TLS_DTPREL_HI16: case R_MIPS_TLS_DTPREL_LO16: case R_MIPS_TLS_GOTTPREL:
    case R_MIPS_TLS_TPREL_HI16: case R_MIPS_TLS_TPREL_LO16: case R_MIPS_PCHI16:
    case R_MIPS_PCLO16: case R_MIPS16_GPREL: case R_MIPS16_GOT16: case R_MIPS16_CALL16:
    case R_MIPS16_HI16: case R_MIPS16_LO16:
      return 2;
    case R_MIPS_COPY: case R_MIPS_JUMP_SLOT:
      object->error("unexpected reloc %u in object file", r_type);
      return 0;
    default:
      object->error("unsupported reloc %u in object file", r_type);
      return 0;
  }
}

// The -r strategies: a REL addend against a section symbol moves with the
// input section's place.  The addends of instructions are moved by the
// back end itself after the records are written (the generic rule would
// patch the wrong halfword of a big-endian instruction, and a high part
// needs its low part), so the generic writer leaves them alone.
template <typename Classify>
struct Mips_scan_relocatable_relocs : public Default_scan_relocatable_relocs<Classify> {
  typedef Relocatable_relocs::Reloc_strategy Reloc_strategy;
  static Reloc_strategy local_section_strategy(unsigned int r_type, Relobj *object) {
    if (Classify::section_type == SHT_RELA) return Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_RELA;
    switch (mips_get_size_for_reloc(r_type, object)) {
      case 2:
        return r_type == R_MIPS_16 ? Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_2
                                   : Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_0;
      case 4:
        return r_type == R_MIPS_26 || r_type == R_MIPS16_26
                   ? Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_0
                   : Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_4;
      default:
        return Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_0;
    }
  }
};

// The types whose REL addend the -r rewrite moves in the instruction.
bool moves_instruction_addend(unsigned int r_type) {
  switch (r_type) {
    case R_MIPS_26: case R_MIPS_HI16: case R_MIPS_LO16: case R_MIPS_GOT16: case R_MIPS_GPREL16:
    case R_MIPS_LITERAL: case R_MIPS_PCHI16: case R_MIPS_PCLO16: case R_MIPS16_26:
    case R_MIPS16_HI16: case R_MIPS16_LO16: case R_MIPS16_GOT16: case R_MIPS16_GPREL:
      return true;
    default:
      return false;
  }
}

// In a -r link, the REL addends of instructions against section symbols
// move with their input section's place: a jump's word address keeps its
// region, and a high part is recomputed from the full addend its low part
// completes, so that a carry out of the low half is not lost.
template <int size, bool big_endian>
void move_instruction_addends(const Relocate_info<size, big_endian> *relinfo,
                              const unsigned char *prelocs, size_t reloc_count,
                              typename Elf_types<size>::Elf_Off offset_in_output_section,
                              unsigned char *view, section_size_type view_size) {
  typedef Mips_classify_reloc<SHT_REL, size, big_endian> Classify;
  typedef typename Elf_types<size>::Elf_Addr Address;
  Sized_relobj_file<size, big_endian> *object = relinfo->object;
  const Relocatable_relocs *rr = relinfo->rr;
  const unsigned int local_count = object->local_symbol_count();
  // The new instruction, as the field operations see it (a MIPS16 one
  // unshuffled), written once every addend has been read.
  struct Change {
    unsigned char *field;
    unsigned int r_type;
    uint32_t insn;
  };
  std::vector<Change> changes;
  auto in_view = [&](Address off) { return off <= view_size && view_size - off >= 4; };
  auto insn_at = [&](Address off, unsigned int r_type) {
    unsigned char field[4];
    std::memcpy(field, view + off, 4);
    mips_reloc_unshuffle<big_endian>(field, r_type);
    return read32<big_endian>(field);
  };
  for (size_t i = 0; i < reloc_count; ++i) {
    const unsigned char *p = prelocs + i * Classify::reloc_size;
    if (rr->strategy(i) != Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_0) continue;
    const unsigned int r_sym = Classify::get_r_sym(p);
    const unsigned int r_type = Classify::get_r_type(p);
    if (r_sym >= local_count || !moves_instruction_addend(r_type)) continue;
    const Address r_offset = Classify::get_r_offset(p);
    if (!in_view(r_offset)) {
      mandrel_error_at_location(relinfo, i, static_cast<off_t>(r_offset),
                                "reloc has bad offset %zu", static_cast<size_t>(r_offset));
      continue;
    }
    const Symbol_value<size> *psymval = object->local_symbol(r_sym);
    const uint32_t insn = insn_at(r_offset, r_type);
    if (r_type == R_MIPS_26 || r_type == R_MIPS16_26) {
      const Address addend =
          static_cast<Address>((insn & 0x3ffffff) << 2) |
          (static_cast<Address>(offset_in_output_section + 4) & 0xf0000000);
      const Address value = psymval->value(object, addend);
      changes.push_back({view + r_offset, r_type,
                         (insn & 0xfc000000) | static_cast<uint32_t>((value >> 2) & 0x3ffffff)});
      continue;
    }
    if (is_hi16_family(r_type) || is_got16_family(r_type) || r_type == R_MIPS_PCHI16) {
      // The full addend: this high half and the low half of the next
      // matching low part of the same symbol.
      int64_t lo = 0;
      for (size_t j = i + 1; j < reloc_count; ++j) {
        const unsigned char *q = prelocs + j * Classify::reloc_size;
        const Address lo_offset = Classify::get_r_offset(q);
        if (Classify::get_r_sym(q) == r_sym &&
            is_matching_lo16_reloc(r_type, Classify::get_r_type(q)) && in_view(lo_offset)) {
          lo = sext(insn_at(lo_offset, Classify::get_r_type(q)), 16);
          break;
        }
      }
      const int64_t ahl = static_cast<int64_t>(static_cast<uint64_t>(insn & 0xffff) << 16) + lo;
      const Address value = psymval->value(object, static_cast<Address>(ahl));
      changes.push_back({view + r_offset, r_type,
                         (insn & 0xffff0000) |
                             static_cast<uint32_t>(((value + 0x8000) >> 16) & 0xffff)});
      continue;
    }
    const Address value = psymval->value(object, static_cast<Address>(sext(insn, 16)));
    changes.push_back(
        {view + r_offset, r_type, (insn & 0xffff0000) | static_cast<uint32_t>(value & 0xffff)});
  }
  for (const Change &c : changes) {
    write32<big_endian>(c.field, c.insn);
    mips_reloc_shuffle<big_endian>(c.field, c.r_type, false);
  }
}

}  // namespace

template <int size, bool big_endian>
void Target_mips<size, big_endian>::scan_relocatable_relocs(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *object,
    unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
    size_t reloc_count, Output_section *output_section, bool needs_special_offset_handling,
    size_t local_symbol_count, const unsigned char *plocal_symbols, Relocatable_relocs *rr) {
  with_reloc_section_type(sh_type, [&](auto type) {
    typedef Mips_classify_reloc<decltype(type)::value, size, big_endian> Classify;
    mandrel::scan_relocatable_relocs<size, big_endian, Mips_scan_relocatable_relocs<Classify>,
                                     Classify>(
        symtab, layout, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  });
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::emit_relocs_scan(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *object,
    unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
    size_t reloc_count, Output_section *output_section, bool needs_special_offset_handling,
    size_t local_symbol_count, const unsigned char *plocal_symbols, Relocatable_relocs *rr) {
  with_reloc_section_type(sh_type, [&](auto type) {
    typedef Mips_classify_reloc<decltype(type)::value, size, big_endian> Classify;
    mandrel::scan_relocatable_relocs<size, big_endian, Default_emit_relocs_strategy<Classify>,
                                     Classify>(
        symtab, layout, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  });
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::relocate_relocs(
    const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
    const unsigned char *prelocs, size_t reloc_count, Output_section *output_section,
    typename vadeda::Elf_types<size>::Elf_Off offset_in_output_section, unsigned char *view,
    Mips_address view_address, section_size_type view_size, unsigned char *reloc_view,
    section_size_type reloc_view_size) {
  with_reloc_section_type(sh_type, [&](auto type) {
    typedef Mips_classify_reloc<decltype(type)::value, size, big_endian> Classify;
    mandrel::relocate_relocs<size, big_endian, Classify>(
        relinfo, prelocs, reloc_count, output_section, offset_in_output_section, view,
        view_address, view_size, reloc_view, reloc_view_size);
  });
  if (sh_type == SHT_REL && parameters->options().relocatable())
    move_instruction_addends<size, big_endian>(relinfo, prelocs, reloc_count,
                                               offset_in_output_section, view, view_size);
}

#define MIPS_INSTANTIATE(size, big_endian)                                                     \
  template bool Target_mips<size, big_endian>::reloc_uses_got(unsigned int);                   \
  template void Target_mips<size, big_endian>::gc_process_relocs(                              \
      Symbol_table *, Layout *, Sized_relobj_file<size, big_endian> *, unsigned int,           \
      unsigned int, const unsigned char *, size_t, Output_section *, bool, size_t,             \
      const unsigned char *);                                                                  \
  template void Target_mips<size, big_endian>::scan_relocs(                                    \
      Symbol_table *, Layout *, Sized_relobj_file<size, big_endian> *, unsigned int,           \
      unsigned int, const unsigned char *, size_t, Output_section *, bool, size_t,             \
      const unsigned char *);                                                                  \
  template void Target_mips<size, big_endian>::relocate_section(                               \
      const Relocate_info<size, big_endian> *, unsigned int, const unsigned char *, size_t,    \
      Output_section *, bool, unsigned char *, Mips_address, section_size_type,                \
      const Reloc_symbol_changes *);                                                           \
  template void Target_mips<size, big_endian>::scan_relocatable_relocs(                        \
      Symbol_table *, Layout *, Sized_relobj_file<size, big_endian> *, unsigned int,           \
      unsigned int, const unsigned char *, size_t, Output_section *, bool, size_t,             \
      const unsigned char *, Relocatable_relocs *);                                            \
  template void Target_mips<size, big_endian>::emit_relocs_scan(                               \
      Symbol_table *, Layout *, Sized_relobj_file<size, big_endian> *, unsigned int,           \
      unsigned int, const unsigned char *, size_t, Output_section *, bool, size_t,             \
      const unsigned char *, Relocatable_relocs *);                                            \
  template void Target_mips<size, big_endian>::relocate_relocs(                                \
      const Relocate_info<size, big_endian> *, unsigned int, const unsigned char *, size_t,    \
      Output_section *, typename vadeda::Elf_types<size>::Elf_Off, unsigned char *,            \
      Mips_address, section_size_type, unsigned char *, section_size_type);

MIPS_INSTANTIATE(32, false)
MIPS_INSTANTIATE(32, true)
MIPS_INSTANTIATE(64, false)
MIPS_INSTANTIATE(64, true)

}  // namespace mandrel
