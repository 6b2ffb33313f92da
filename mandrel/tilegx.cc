// The TILE-Gx back end, 32-bit and 64-bit words in either byte order: its
// parameters and selectors, the .got with its bias past 32 KiB, the
// .got.plt words and the PLT of bundles, the relocation scan and the
// insertion of every relocation into data and instruction bundles with
// the TLS rewrites.
#include <cinttypes>
#include <cstring>
#include <string>

#include "mandrel/got-plt-target.h"
#include "mandrel/layout.h"
#include "mandrel/mapfile.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/rela-target.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"
#include "mandrel/update-got-plt.h"
#include "vadeda/tilegx.h"

namespace {

using namespace mandrel;
using namespace vadeda;

constexpr int A = Symbol::ABSOLUTE_REF, R = Symbol::RELATIVE_REF, T = Symbol::TLS_REF,
              RC = Symbol::RELATIVE_REF | Symbol::FUNCTION_CALL;

int get_reference_flags(unsigned int r) {
  if ((r >= 1 && r <= 4) || (r >= 36 && r <= 49) || r == 64 || r == 65 || (r >= 72 && r <= 75))
    return A;
  if ((r >= 5 && r <= 8) || r == 20 || (r >= 50 && r <= 63)) return R;
  if (r == 21 || r == 22 || (r >= 66 && r <= 71) || (r >= 94 && r <= 99)) return RC;
  if ((r >= 78 && r <= 89) || r == 92 || r == 93 || (r >= 100 && r <= 103) || r == 107 ||
      (r >= 109 && r <= 121))
    return T;
  return 0;
}

// The bytes a relocation reads or writes: its data width, or a bundle.
unsigned int reloc_field_size(unsigned int r) {
  switch (r) {
    case R_TILEGX_64:
    case R_TILEGX_64_PCREL:
      return 8;
    case R_TILEGX_32:
    case R_TILEGX_32_PCREL:
      return 4;
    case R_TILEGX_16:
    case R_TILEGX_16_PCREL:
      return 2;
    case R_TILEGX_8:
    case R_TILEGX_8_PCREL:
      return 1;
    default:
      return (r >= 20 && r <= 103) || (r >= 112 && r <= 121) ? 8 : 0;
  }
}

// Where a relocation's value goes in a bundle: shifted right by srshift,
// bsize bits of it at bit doffset.
struct Tilegx_howto {
  unsigned char srshift;
  unsigned char doffset;
  unsigned char bsize;
  bool last;  // the last half-word of a value: the field must hold the rest
};

// The half-word a type of the IMM16 rows takes, by its place in the table.
Tilegx_howto howto_for(unsigned int r, int size) {
  auto hw = [size](int n, int slot, bool last) {
    int shift = 16 * n;
    if (size == 32 && shift >= 32) shift = 31;
    return Tilegx_howto{static_cast<unsigned char>(shift),
                        static_cast<unsigned char>(slot == 0 ? 12 : 43), 16, last};
  };
  if (r >= 36 && r <= 43) return hw((r - 36) / 2, (r - 36) % 2, false);
  if (r >= 44 && r <= 49) return hw((r - 44) / 2, (r - 44) % 2, true);
  if (r >= 50 && r <= 57) return hw((r - 50) / 2, (r - 50) % 2, false);
  if (r >= 58 && r <= 63) return hw((r - 58) / 2, (r - 58) % 2, true);
  if (r == 64 || r == 65) return hw(0, r - 64, false);
  if (r >= 66 && r <= 71) return hw((r - 66) / 2, (r - 66) % 2, false);
  if (r >= 72 && r <= 75) return hw((r - 72) / 2, (r - 72) % 2, true);
  if (r >= 78 && r <= 81) return hw(0, (r - 78) % 2, false);
  if (r >= 82 && r <= 89) return hw(((r - 82) / 2) % 2, (r - 82) % 2, true);
  if (r == 92 || r == 93) return hw(0, r - 92, false);
  if (r >= 94 && r <= 99) return hw((r - 94) / 2, (r - 94) % 2, true);
  if (r >= 100 && r <= 103) return hw((r - 100) / 2, (r - 100) % 2, true);
  if (r == 21 || r == 22 || r == 112) return Tilegx_howto{3, 31, 27, false};
  return Tilegx_howto{0, 0, 0, false};
}

template <int size, bool big_endian>
struct Bundle {
  static uint64_t get(const unsigned char *p) { return Swap_unaligned<64, big_endian>::readval(p); }
  static void put(unsigned char *p, uint64_t v) { Swap_unaligned<64, big_endian>::writeval(p, v); }
  // A value of the word size as the fields see it: 64-bit values as they
  // are, 32-bit ones sign-extended.
  static int64_t widen(uint64_t v) {
    return size == 32 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
  }
  // The generic insertion; false when a last half-word does not hold the
  // rest of the value.
  static bool insert(unsigned char *view, unsigned int r_type, uint64_t value) {
    const Tilegx_howto h = howto_for(r_type, size);
    const int64_t v = widen(value);
    const int64_t shifted = v >> h.srshift;
    const uint64_t bits = size == 64 ? static_cast<uint64_t>(value) >> h.srshift
                                     : static_cast<uint64_t>(shifted);
    if (h.last && !rela_fits_signed(shifted, h.bsize)) return false;
    const uint64_t mask = (uint64_t{1} << h.bsize) - 1;
    put(view, (get(view) & ~(mask << h.doffset)) | ((bits & mask) << h.doffset));
    return true;
  }
  static void put_imm16(unsigned char *bundle, int doffset, uint64_t v) {
    put(bundle, (get(bundle) & ~(uint64_t{0xffff} << doffset)) | ((v & 0xffff) << doffset));
  }
};

template <int size, bool big_endian>
class Target_tilegx;

// The PLT: a first entry of three bundles, then 40-byte entries for the
// ordinary and then the IRELATIVE symbols, each loading its .got.plt word.
template <int size, bool big_endian>
class Output_data_plt_tilegx : public Rela_plt<size, big_endian> {
 public:
  typedef Rela_plt<size, big_endian> Base;
  static const unsigned int word = size / 8;
  static const unsigned int plt_entry_size = 40;
  static const uint64_t first_plt_entry[5];
  static const uint64_t plt_entry[5];

  Output_data_plt_tilegx(Output_data_space *got_plt, Output_data_space *got_irelative)
      : Base(64, {plt_entry_size, 2, R_TILEGX_JMP_SLOT, R_TILEGX_IRELATIVE}, got_plt,
             got_irelative) {}

 protected:
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** PLT");
  }
  typename Base::Written write_entries(unsigned char *oview, unsigned char *got_view) override;
  bool is_irelative(const Symbol *gsym) const override {
    return gsym->type() == STT_GNU_IFUNC && gsym->can_use_relative_reloc(false);
  }
};

template <>
const uint64_t Output_data_plt_tilegx<32, false>::first_plt_entry[5] = {
    0x1858236e51483000, 0x9cde400035bc3000, 0x286a73604030afff, 0, 0};
template <>
const uint64_t Output_data_plt_tilegx<32, true>::first_plt_entry[5] = {
    0x1858236e51483000, 0x9cde400035bc3000, 0x286a73604030afff, 0, 0};
template <>
const uint64_t Output_data_plt_tilegx<64, false>::first_plt_entry[5] = {
    0x18a0436e51483000, 0x9ede400035bc3000, 0x286a73604030afff, 0, 0};
template <>
const uint64_t Output_data_plt_tilegx<64, true>::first_plt_entry[5] = {
    0x18a0436e51483000, 0x9ede400035bc3000, 0x286a73604030afff, 0, 0};
template <>
const uint64_t Output_data_plt_tilegx<32, false>::plt_entry[5] = {
    0x286af00d10000fdc, 0x3800038e10000fdb, 0x3800036dd00dc69c, 0x8ce057ffadc5b69b,
    0x286a738070000fdd};
template <>
const uint64_t Output_data_plt_tilegx<32, true>::plt_entry[5] = {
    0x286af00d10000fdc, 0x3800038e10000fdb, 0x3800036dd00dc69c, 0x8ce057ffadc5b69b,
    0x286a738070000fdd};
template <>
const uint64_t Output_data_plt_tilegx<64, false>::plt_entry[5] = {
    0x286af00d10000fdc, 0x3800038e10000fdb, 0x3800036dd00dc69c, 0x8ee057ffadc5b69b,
    0x286a738070000fdd};
template <>
const uint64_t Output_data_plt_tilegx<64, true>::plt_entry[5] = {
    0x286af00d10000fdc, 0x3800038e10000fdb, 0x3800036dd00dc69c, 0x8ee057ffadc5b69b,
    0x286a738070000fdd};

// Each template bundle is written as its number in the output's byte
// order, so that the patched fields land where the big-endian reading of
// the bundle has them.
template <int size, bool big_endian>
typename Output_data_plt_tilegx<size, big_endian>::Base::Written
Output_data_plt_tilegx<size, big_endian>::write_entries(unsigned char *oview,
                                                        unsigned char *got_view) {
  typedef Bundle<size, big_endian> B;
  const uint64_t P = this->address();
  const uint64_t G = this->got_plt_->address();

  unsigned char *pov = oview;
  for (int b = 0; b < 5; ++b) B::put(pov + 8 * b, first_plt_entry[b]);
  pov += plt_entry_size;
  typedef typename Swap_unaligned<size, big_endian>::Valtype Word;
  Swap_unaligned<size, big_endian>::writeval(got_view, static_cast<Word>(~Word{0}));
  Swap_unaligned<size, big_endian>::writeval(got_view + word, 0);
  unsigned char *got_pov = got_view + 2 * word;
  const unsigned int n = this->count_ + this->irelative_count_;
  for (unsigned int i = 0; i < n; ++i, pov += plt_entry_size, got_pov += word) {
    const uint64_t E = P + plt_entry_size * (i + 1);
    const uint64_t W = G + (i + 2) * word;
    uint64_t a = W - (E + 8), b = G - (E + 8);
    if (size == 32) {
      a &= 0xffffffff;
      b &= 0xffffffff;
    }
    for (int k = 0; k < 5; ++k) B::put(pov + 8 * k, plt_entry[k]);
    B::put_imm16(pov, 12, a >> 16);
    B::put_imm16(pov + 8, 43, a);
    B::put_imm16(pov + 8, 12, b >> 16);
    B::put_imm16(pov + 16, 43, b);
    B::put_imm16(pov + 32, 12, i);
    Swap_unaligned<size, big_endian>::writeval(got_pov, static_cast<Word>(P));
  }
  return {pov, got_pov};
}

// A relocation type's name, empty for a type the table does not know.
std::string tilegx_reloc_name(unsigned int r_type) {
  static constexpr Reloc_type_name names[] = {
      {R_TILEGX_NONE, "R_TILEGX_NONE"},
      {R_TILEGX_64, "R_TILEGX_64"},
      {R_TILEGX_32, "R_TILEGX_32"},
      {R_TILEGX_16, "R_TILEGX_16"},
      {R_TILEGX_8, "R_TILEGX_8"},
      {R_TILEGX_64_PCREL, "R_TILEGX_64_PCREL"},
      {R_TILEGX_32_PCREL, "R_TILEGX_32_PCREL"},
      {R_TILEGX_16_PCREL, "R_TILEGX_16_PCREL"},
      {R_TILEGX_8_PCREL, "R_TILEGX_8_PCREL"},
      {R_TILEGX_HW0, "R_TILEGX_HW0"},
      {R_TILEGX_HW1, "R_TILEGX_HW1"},
      {R_TILEGX_HW2, "R_TILEGX_HW2"},
      {R_TILEGX_HW3, "R_TILEGX_HW3"},
      {R_TILEGX_HW0_LAST, "R_TILEGX_HW0_LAST"},
      {R_TILEGX_HW1_LAST, "R_TILEGX_HW1_LAST"},
      {R_TILEGX_HW2_LAST, "R_TILEGX_HW2_LAST"},
      {R_TILEGX_COPY, "R_TILEGX_COPY"},
      {R_TILEGX_GLOB_DAT, "R_TILEGX_GLOB_DAT"},
      {R_TILEGX_JMP_SLOT, "R_TILEGX_JMP_SLOT"},
      {R_TILEGX_RELATIVE, "R_TILEGX_RELATIVE"},
      {R_TILEGX_BROFF_X1, "R_TILEGX_BROFF_X1"},
      {R_TILEGX_JUMPOFF_X1, "R_TILEGX_JUMPOFF_X1"},
      {R_TILEGX_JUMPOFF_X1_PLT, "R_TILEGX_JUMPOFF_X1_PLT"},
      {R_TILEGX_IMM8_X0, "R_TILEGX_IMM8_X0"},
      {R_TILEGX_IMM8_Y0, "R_TILEGX_IMM8_Y0"},
      {R_TILEGX_IMM8_X1, "R_TILEGX_IMM8_X1"},
      {R_TILEGX_IMM8_Y1, "R_TILEGX_IMM8_Y1"},
      {R_TILEGX_DEST_IMM8_X1, "R_TILEGX_DEST_IMM8_X1"},
      {R_TILEGX_MT_IMM14_X1, "R_TILEGX_MT_IMM14_X1"},
      {R_TILEGX_MF_IMM14_X1, "R_TILEGX_MF_IMM14_X1"},
      {R_TILEGX_MMSTART_X0, "R_TILEGX_MMSTART_X0"},
      {R_TILEGX_MMEND_X0, "R_TILEGX_MMEND_X0"},
      {R_TILEGX_SHAMT_X0, "R_TILEGX_SHAMT_X0"},
      {R_TILEGX_SHAMT_X1, "R_TILEGX_SHAMT_X1"},
      {R_TILEGX_SHAMT_Y0, "R_TILEGX_SHAMT_Y0"},
      {R_TILEGX_SHAMT_Y1, "R_TILEGX_SHAMT_Y1"},
      {R_TILEGX_IMM16_X0_HW0, "R_TILEGX_IMM16_X0_HW0"},
      {R_TILEGX_IMM16_X1_HW0, "R_TILEGX_IMM16_X1_HW0"},
      {R_TILEGX_IMM16_X0_HW1, "R_TILEGX_IMM16_X0_HW1"},
      {R_TILEGX_IMM16_X1_HW1, "R_TILEGX_IMM16_X1_HW1"},
      {R_TILEGX_IMM16_X0_HW2, "R_TILEGX_IMM16_X0_HW2"},
      {R_TILEGX_IMM16_X1_HW2, "R_TILEGX_IMM16_X1_HW2"},
      {R_TILEGX_IMM16_X0_HW3, "R_TILEGX_IMM16_X0_HW3"},
      {R_TILEGX_IMM16_X1_HW3, "R_TILEGX_IMM16_X1_HW3"},
      {R_TILEGX_IMM16_X0_HW0_LAST, "R_TILEGX_IMM16_X0_HW0_LAST"},
      {R_TILEGX_IMM16_X1_HW0_LAST, "R_TILEGX_IMM16_X1_HW0_LAST"},
      {R_TILEGX_IMM16_X0_HW1_LAST, "R_TILEGX_IMM16_X0_HW1_LAST"},
      {R_TILEGX_IMM16_X1_HW1_LAST, "R_TILEGX_IMM16_X1_HW1_LAST"},
      {R_TILEGX_IMM16_X0_HW2_LAST, "R_TILEGX_IMM16_X0_HW2_LAST"},
      {R_TILEGX_IMM16_X1_HW2_LAST, "R_TILEGX_IMM16_X1_HW2_LAST"},
      {R_TILEGX_IMM16_X0_HW0_PCREL, "R_TILEGX_IMM16_X0_HW0_PCREL"},
      {R_TILEGX_IMM16_X1_HW0_PCREL, "R_TILEGX_IMM16_X1_HW0_PCREL"},
      {R_TILEGX_IMM16_X0_HW1_PCREL, "R_TILEGX_IMM16_X0_HW1_PCREL"},
      {R_TILEGX_IMM16_X1_HW1_PCREL, "R_TILEGX_IMM16_X1_HW1_PCREL"},
      {R_TILEGX_IMM16_X0_HW2_PCREL, "R_TILEGX_IMM16_X0_HW2_PCREL"},
      {R_TILEGX_IMM16_X1_HW2_PCREL, "R_TILEGX_IMM16_X1_HW2_PCREL"},
      {R_TILEGX_IMM16_X0_HW3_PCREL, "R_TILEGX_IMM16_X0_HW3_PCREL"},
      {R_TILEGX_IMM16_X1_HW3_PCREL, "R_TILEGX_IMM16_X1_HW3_PCREL"},
      {R_TILEGX_IMM16_X0_HW0_LAST_PCREL, "R_TILEGX_IMM16_X0_HW0_LAST_PCREL"},
      {R_TILEGX_IMM16_X1_HW0_LAST_PCREL, "R_TILEGX_IMM16_X1_HW0_LAST_PCREL"},
      {R_TILEGX_IMM16_X0_HW1_LAST_PCREL, "R_TILEGX_IMM16_X0_HW1_LAST_PCREL"},
      {R_TILEGX_IMM16_X1_HW1_LAST_PCREL, "R_TILEGX_IMM16_X1_HW1_LAST_PCREL"},
      {R_TILEGX_IMM16_X0_HW2_LAST_PCREL, "R_TILEGX_IMM16_X0_HW2_LAST_PCREL"},
      {R_TILEGX_IMM16_X1_HW2_LAST_PCREL, "R_TILEGX_IMM16_X1_HW2_LAST_PCREL"},
      {R_TILEGX_IMM16_X0_HW0_GOT, "R_TILEGX_IMM16_X0_HW0_GOT"},
      {R_TILEGX_IMM16_X1_HW0_GOT, "R_TILEGX_IMM16_X1_HW0_GOT"},
      {R_TILEGX_IMM16_X0_HW0_PLT_PCREL, "R_TILEGX_IMM16_X0_HW0_PLT_PCREL"},
      {R_TILEGX_IMM16_X1_HW0_PLT_PCREL, "R_TILEGX_IMM16_X1_HW0_PLT_PCREL"},
      {R_TILEGX_IMM16_X0_HW1_PLT_PCREL, "R_TILEGX_IMM16_X0_HW1_PLT_PCREL"},
      {R_TILEGX_IMM16_X1_HW1_PLT_PCREL, "R_TILEGX_IMM16_X1_HW1_PLT_PCREL"},
      {R_TILEGX_IMM16_X0_HW2_PLT_PCREL, "R_TILEGX_IMM16_X0_HW2_PLT_PCREL"},
      {R_TILEGX_IMM16_X1_HW2_PLT_PCREL, "R_TILEGX_IMM16_X1_HW2_PLT_PCREL"},
      {R_TILEGX_IMM16_X0_HW0_LAST_GOT, "R_TILEGX_IMM16_X0_HW0_LAST_GOT"},
      {R_TILEGX_IMM16_X1_HW0_LAST_GOT, "R_TILEGX_IMM16_X1_HW0_LAST_GOT"},
      {R_TILEGX_IMM16_X0_HW1_LAST_GOT, "R_TILEGX_IMM16_X0_HW1_LAST_GOT"},
      {R_TILEGX_IMM16_X1_HW1_LAST_GOT, "R_TILEGX_IMM16_X1_HW1_LAST_GOT"},
      {R_TILEGX_IMM16_X0_HW0_TLS_GD, "R_TILEGX_IMM16_X0_HW0_TLS_GD"},
      {R_TILEGX_IMM16_X1_HW0_TLS_GD, "R_TILEGX_IMM16_X1_HW0_TLS_GD"},
      {R_TILEGX_IMM16_X0_HW0_TLS_LE, "R_TILEGX_IMM16_X0_HW0_TLS_LE"},
      {R_TILEGX_IMM16_X1_HW0_TLS_LE, "R_TILEGX_IMM16_X1_HW0_TLS_LE"},
      {R_TILEGX_IMM16_X0_HW0_LAST_TLS_LE, "R_TILEGX_IMM16_X0_HW0_LAST_TLS_LE"},
      {R_TILEGX_IMM16_X1_HW0_LAST_TLS_LE, "R_TILEGX_IMM16_X1_HW0_LAST_TLS_LE"},
      {R_TILEGX_IMM16_X0_HW1_LAST_TLS_LE, "R_TILEGX_IMM16_X0_HW1_LAST_TLS_LE"},
      {R_TILEGX_IMM16_X1_HW1_LAST_TLS_LE, "R_TILEGX_IMM16_X1_HW1_LAST_TLS_LE"},
      {R_TILEGX_IMM16_X0_HW0_LAST_TLS_GD, "R_TILEGX_IMM16_X0_HW0_LAST_TLS_GD"},
      {R_TILEGX_IMM16_X1_HW0_LAST_TLS_GD, "R_TILEGX_IMM16_X1_HW0_LAST_TLS_GD"},
      {R_TILEGX_IMM16_X0_HW1_LAST_TLS_GD, "R_TILEGX_IMM16_X0_HW1_LAST_TLS_GD"},
      {R_TILEGX_IMM16_X1_HW1_LAST_TLS_GD, "R_TILEGX_IMM16_X1_HW1_LAST_TLS_GD"},
      {R_TILEGX_IRELATIVE, "R_TILEGX_IRELATIVE"},
      {R_TILEGX_IMM16_X0_HW0_TLS_IE, "R_TILEGX_IMM16_X0_HW0_TLS_IE"},
      {R_TILEGX_IMM16_X1_HW0_TLS_IE, "R_TILEGX_IMM16_X1_HW0_TLS_IE"},
      {R_TILEGX_IMM16_X0_HW0_LAST_PLT_PCREL, "R_TILEGX_IMM16_X0_HW0_LAST_PLT_PCREL"},
      {R_TILEGX_IMM16_X1_HW0_LAST_PLT_PCREL, "R_TILEGX_IMM16_X1_HW0_LAST_PLT_PCREL"},
      {R_TILEGX_IMM16_X0_HW1_LAST_PLT_PCREL, "R_TILEGX_IMM16_X0_HW1_LAST_PLT_PCREL"},
      {R_TILEGX_IMM16_X1_HW1_LAST_PLT_PCREL, "R_TILEGX_IMM16_X1_HW1_LAST_PLT_PCREL"},
      {R_TILEGX_IMM16_X0_HW2_LAST_PLT_PCREL, "R_TILEGX_IMM16_X0_HW2_LAST_PLT_PCREL"},
      {R_TILEGX_IMM16_X1_HW2_LAST_PLT_PCREL, "R_TILEGX_IMM16_X1_HW2_LAST_PLT_PCREL"},
      {R_TILEGX_IMM16_X0_HW0_LAST_TLS_IE, "R_TILEGX_IMM16_X0_HW0_LAST_TLS_IE"},
      {R_TILEGX_IMM16_X1_HW0_LAST_TLS_IE, "R_TILEGX_IMM16_X1_HW0_LAST_TLS_IE"},
      {R_TILEGX_IMM16_X0_HW1_LAST_TLS_IE, "R_TILEGX_IMM16_X0_HW1_LAST_TLS_IE"},
      {R_TILEGX_IMM16_X1_HW1_LAST_TLS_IE, "R_TILEGX_IMM16_X1_HW1_LAST_TLS_IE"},
      {R_TILEGX_TLS_DTPMOD64, "R_TILEGX_TLS_DTPMOD64"},
      {R_TILEGX_TLS_DTPOFF64, "R_TILEGX_TLS_DTPOFF64"},
      {R_TILEGX_TLS_TPOFF64, "R_TILEGX_TLS_TPOFF64"},
      {R_TILEGX_TLS_DTPMOD32, "R_TILEGX_TLS_DTPMOD32"},
      {R_TILEGX_TLS_DTPOFF32, "R_TILEGX_TLS_DTPOFF32"},
      {R_TILEGX_TLS_TPOFF32, "R_TILEGX_TLS_TPOFF32"},
      {R_TILEGX_TLS_GD_CALL, "R_TILEGX_TLS_GD_CALL"},
      {R_TILEGX_IMM8_X0_TLS_GD_ADD, "R_TILEGX_IMM8_X0_TLS_GD_ADD"},
      {R_TILEGX_IMM8_X1_TLS_GD_ADD, "R_TILEGX_IMM8_X1_TLS_GD_ADD"},
      {R_TILEGX_IMM8_Y0_TLS_GD_ADD, "R_TILEGX_IMM8_Y0_TLS_GD_ADD"},
      {R_TILEGX_IMM8_Y1_TLS_GD_ADD, "R_TILEGX_IMM8_Y1_TLS_GD_ADD"},
      {R_TILEGX_TLS_IE_LOAD, "R_TILEGX_TLS_IE_LOAD"},
      {R_TILEGX_IMM8_X0_TLS_ADD, "R_TILEGX_IMM8_X0_TLS_ADD"},
      {R_TILEGX_IMM8_X1_TLS_ADD, "R_TILEGX_IMM8_X1_TLS_ADD"},
      {R_TILEGX_IMM8_Y0_TLS_ADD, "R_TILEGX_IMM8_Y0_TLS_ADD"},
      {R_TILEGX_IMM8_Y1_TLS_ADD, "R_TILEGX_IMM8_Y1_TLS_ADD"},
      {R_TILEGX_GNU_VTINHERIT, "R_TILEGX_GNU_VTINHERIT"},
      {R_TILEGX_GNU_VTENTRY, "R_TILEGX_GNU_VTENTRY"},
      {R_TILEGX_NUM, "R_TILEGX_NUM"},
  };
  return reloc_name_in_table(names, r_type);
}

template <int size, bool big_endian>
class Target_tilegx
    : public Target_rela_updatable<size, big_endian, Target_tilegx<size, big_endian>,
                                   Output_data_plt_tilegx<size, big_endian>> {
 public:
  // The name the shared scan's messages give a type.
  static std::string reloc_name(unsigned int r_type) { return tilegx_reloc_name(r_type); }

  typedef Target_rela_updatable<size, big_endian, Target_tilegx<size, big_endian>,
                                Output_data_plt_tilegx<size, big_endian>>
      Base;
  typedef typename Base::Address Address;
  typedef typename Base::Reloc_section Reloc_section;
  typedef typename Base::Got Got;
  typedef typename Base::Classify_reloc Classify_reloc;
  typedef Sized_relobj_file<size, big_endian> Relobj_type;
  typedef Output_data_plt_tilegx<size, big_endian> Plt;
  typedef Bundle<size, big_endian> B;
  static const unsigned int word = size / 8;
  static const unsigned int r_word = size == 64 ? R_TILEGX_64 : R_TILEGX_32;
  static const unsigned int r_dtpmod = size == 64 ? R_TILEGX_TLS_DTPMOD64 : R_TILEGX_TLS_DTPMOD32;
  static const unsigned int r_dtpoff = size == 64 ? R_TILEGX_TLS_DTPOFF64 : R_TILEGX_TLS_DTPOFF32;
  static const unsigned int r_tpoff = size == 64 ? R_TILEGX_TLS_TPOFF64 : R_TILEGX_TLS_TPOFF32;

  enum Got_type {
    GOT_TYPE_STANDARD = 0,
    GOT_TYPE_TLS_OFFSET = 1,
    GOT_TYPE_TLS_PAIR = 2,
    GOT_TYPE_TLS_DESC = 3
  };

  Target_tilegx() : Base(&tilegx_info, R_TILEGX_COPY, r_word, r_dtpmod) {}

  // The thread-local types that name a variable, the local-exec ones
  // apart; the scan loop refuses them against anything else.  A whole
  // word and a GOT entry become relative relocations of their symbol in
  // position-independent output.
  static Reloc_symbol_need reloc_symbol_need(unsigned int r_type) {
    if (r_type == r_word || r_type == R_TILEGX_IMM16_X0_HW0_GOT ||
        r_type == R_TILEGX_IMM16_X1_HW0_GOT ||
        (r_type >= R_TILEGX_IMM16_X0_HW0_LAST_GOT && r_type <= R_TILEGX_IMM16_X1_HW1_LAST_GOT))
      return Reloc_symbol_need::SYMBOL_IN_PIC;
    if (r_type >= R_TILEGX_IMM16_X0_HW0_TLS_LE && r_type <= R_TILEGX_IMM16_X1_HW1_LAST_TLS_LE)
      return Reloc_symbol_need::TLS_LOCAL_EXEC;
    if (r_type == R_TILEGX_IMM16_X0_HW0_TLS_GD || r_type == R_TILEGX_IMM16_X1_HW0_TLS_GD ||
        (r_type >= R_TILEGX_IMM16_X0_HW0_LAST_TLS_GD &&
         r_type <= R_TILEGX_IMM16_X1_HW1_LAST_TLS_GD) ||
        r_type == R_TILEGX_IMM16_X0_HW0_TLS_IE || r_type == R_TILEGX_IMM16_X1_HW0_TLS_IE ||
        (r_type >= R_TILEGX_IMM16_X0_HW0_LAST_TLS_IE &&
         r_type <= R_TILEGX_IMM16_X1_HW1_LAST_TLS_IE) ||
        (r_type >= R_TILEGX_TLS_GD_CALL && r_type <= R_TILEGX_IMM8_Y1_TLS_ADD))
      return Reloc_symbol_need::TLS_SYMBOL;
    return Reloc_symbol_need::NONE;
  }

  // The types that read a GOT entry the scan makes, which a section that
  // is not loaded never gets.
  static bool reloc_uses_got(unsigned int r_type) {
    return r_type == R_TILEGX_IMM16_X0_HW0_GOT || r_type == R_TILEGX_IMM16_X1_HW0_GOT ||
           (r_type >= R_TILEGX_IMM16_X0_HW0_LAST_GOT && r_type <= R_TILEGX_IMM16_X1_HW1_LAST_GOT) ||
           r_type == R_TILEGX_IMM16_X0_HW0_TLS_GD || r_type == R_TILEGX_IMM16_X1_HW0_TLS_GD ||
           (r_type >= R_TILEGX_IMM16_X0_HW0_LAST_TLS_GD &&
            r_type <= R_TILEGX_IMM16_X1_HW1_LAST_TLS_GD) ||
           r_type == R_TILEGX_IMM16_X0_HW0_TLS_IE || r_type == R_TILEGX_IMM16_X1_HW0_TLS_IE ||
           (r_type >= R_TILEGX_IMM16_X0_HW0_LAST_TLS_IE &&
            r_type <= R_TILEGX_IMM16_X1_HW1_LAST_TLS_IE) ||
           (r_type >= R_TILEGX_TLS_GD_CALL && r_type <= R_TILEGX_IMM8_Y1_TLS_ADD);
  }

  Got *got_section(Symbol_table *symtab, Layout *layout);
  bool has_got_section() const { return got_ != nullptr; }
  // The bias of GOT offsets in code: past 32 KiB of GOT the symbol sits
  // 32 KiB in, so that signed 16-bit offsets reach 64 KiB.
  uint64_t got_bias() const {
    return got_ != nullptr && got_->data_size() >= 0x8000 ? 0x8000 : 0;
  }

  unsigned int first_plt_entry_offset() const override { return Plt::plt_entry_size; }
  unsigned int plt_entry_size() const override { return Plt::plt_entry_size; }

  // An incremental update's GOT and PLT at the previous output's counts,
  // and the entries that keep their places.
  Output_data_got_base *init_got_plt_for_update(Symbol_table *symtab, Layout *layout,
                                                unsigned int got_count,
                                                unsigned int plt_count) override;
  static const Update_got_types update_got_types;
  // A descriptor entry of the previous output, which no update keeps.
  [[noreturn]] static void update_got_other_type(unsigned int got_index, unsigned int got_type,
                                                 bool local) {
    if (got_type == GOT_TYPE_TLS_DESC && local)
      mandrel_fatal("TLS_DESC not yet supported for incremental linking");
    if (got_type == GOT_TYPE_TLS_DESC) mandrel_fatal("TLS_DESC not yet supported for TILEGX");
    update_got_unknown_type(got_index, got_type);
  }

  static tls::Tls_optimization optimize_tls_reloc(bool is_final, unsigned int r_type);
  // The PLT's place, among the data that follows the code.
  static Output_section_order plt_order() { return ORDER_NON_RELRO_FIRST; }
  // The GOT entry type a recorded relocation reads when an update applies
  // it again.
  static unsigned int update_reloc_got_type_of(unsigned int r_type) {
    if (r_type == R_TILEGX_IMM16_X0_HW0_GOT || r_type == R_TILEGX_IMM16_X1_HW0_GOT ||
        (r_type >= R_TILEGX_IMM16_X0_HW0_LAST_GOT && r_type <= R_TILEGX_IMM16_X1_HW1_LAST_GOT))
      return GOT_TYPE_STANDARD;
    if (r_type == R_TILEGX_IMM16_X0_HW0_TLS_GD || r_type == R_TILEGX_IMM16_X1_HW0_TLS_GD ||
        (r_type >= R_TILEGX_IMM16_X0_HW0_LAST_TLS_GD &&
         r_type <= R_TILEGX_IMM16_X1_HW1_LAST_TLS_GD))
      return GOT_TYPE_TLS_PAIR;
    if (r_type == R_TILEGX_IMM16_X0_HW0_TLS_IE || r_type == R_TILEGX_IMM16_X1_HW0_TLS_IE ||
        (r_type >= R_TILEGX_IMM16_X0_HW0_LAST_TLS_IE &&
         r_type <= R_TILEGX_IMM16_X1_HW1_LAST_TLS_IE))
      return GOT_TYPE_TLS_OFFSET;
    return -1U;
  }

  class Scan {
   public:
    void local(Symbol_table *symtab, Layout *layout, Target_tilegx *target, Relobj_type *object,
               unsigned int data_shndx, Output_section *output_section,
               const unsigned char *reloc, unsigned int r_type,
               const vadeda::Sym<size, big_endian> &lsym, bool is_discarded);
    void global(Symbol_table *symtab, Layout *layout, Target_tilegx *target,
                Relobj_type *object, unsigned int data_shndx, Output_section *output_section,
                const unsigned char *reloc, unsigned int r_type, Symbol *gsym);
    static bool local_reloc_may_be_function_pointer(unsigned int r_type) {
      return possible_function_pointer_reloc(r_type);
    }
    static bool global_reloc_may_be_function_pointer(unsigned int r_type, const Symbol *gsym) {
      if (std::strcmp(gsym->name(), "_GLOBAL_OFFSET_TABLE_") == 0) return false;
      return global_reloc_may_take_address(gsym, possible_function_pointer_reloc(r_type));
    }

   private:
    // The words in data, absolute or relative, and the instruction fields
    // that form an address.
    static bool possible_function_pointer_reloc(unsigned int r) {
      return r == R_TILEGX_64 || r == R_TILEGX_32 || r == R_TILEGX_64_PCREL ||
             r == R_TILEGX_32_PCREL || (r >= 36 && r <= 65) || (r >= 72 && r <= 75);
    }
    void check_non_pic(Relobj *object, unsigned int r_type, const Symbol *gsym = nullptr);
    void tls_call(Symbol_table *symtab, Layout *layout, Target_tilegx *target,
                  Relobj_type *object);

    Non_pic_report non_pic_;
  };

  class Relocate {
   public:
    static section_size_type field_size(unsigned int r_type) { return reloc_field_size(r_type); }
    bool relocate(const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
                  Target_tilegx *target, Output_section *output_section, size_t relnum,
                  const unsigned char *preloc, const Sized_symbol<size> *gsym,
                  const Symbol_value<size> *psymval, unsigned char *view, Address address,
                  section_size_type view_size);
  };

 protected:
  void do_finalize_sections(Layout *layout, const Input_objects *input_objects,
                            Symbol_table *symtab) override;
  Output_section_order do_own_section_order(const char *name) const override {
    return std::strcmp(name, ".plt") == 0 ? plt_order() : ORDER_INVALID;
  }
  // The thread-pointer offset entry that a static link writes itself: the
  // thread pointer is at the start of the TLS block, as local exec has it.
  int64_t do_tls_offset_for_global(Symbol *, unsigned int) const override { return 0; }
  bool do_is_defined_by_abi(const Symbol *sym) const override {
    return std::strcmp(sym->name(), "__tls_get_addr") == 0;
  }
  bool do_can_check_for_function_pointers() const override { return true; }
  void do_define_standard_symbols(Symbol_table *symtab, Layout *layout) override {
    Output_section *feedback = layout->find_output_section(".feedback");
    if (feedback != nullptr)
      symtab->define_in_output_data("__feedback_section_end", nullptr, Symbol_table::PREDEFINED,
                                    feedback, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_HIDDEN, 0, true,
                                    false);
  }

 private:
  // The base makes the PLT over the GOT-PLT pieces and places it.
  friend Base;
  bool define_got_symbols(Symbol_table *symtab, Layout *layout);
  void add_got_to_layout(Symbol_table *symtab, Layout *layout, Got *got,
                         Output_data_space *got_plt, Output_data_space *got_irelative);
  void add_plt_to_layout(Layout *layout);

  static const Target::Target_info tilegx_info;

  using Base::got_;
  using Base::plt_;
  Output_data_space *got_plt_ = nullptr;
  Output_data_space *got_irelative_ = nullptr;
  Symbol *global_offset_table_ = nullptr;
  Symbol *tilegx_dynamic_ = nullptr;
};

#define TILEGX_INFO(size, big_endian, linker)                                                  \
  template <>                                                                                  \
  const Target::Target_info Target_tilegx<size, big_endian>::tilegx_info = {                   \
      size,  big_endian, EM_TILEGX, false,   false,   false, true, false, '\0', linker,        \
      0x10000, 0x10000,  0x10000,   false,   0,       0,     0,    0,     0,    nullptr,       \
      nullptr, "_start", 32,                                                                   \
  };
TILEGX_INFO(32, false, "/lib32/ld.so.1")
TILEGX_INFO(32, true, "/lib32/ld.so.1")
TILEGX_INFO(64, false, "/lib/ld.so.1")
TILEGX_INFO(64, true, "/lib/ld.so.1")
#undef TILEGX_INFO

template <int size, bool big_endian>
typename Target_tilegx<size, big_endian>::Got *Target_tilegx<size, big_endian>::got_section(
    Symbol_table *symtab, Layout *layout) {
  if (got_ != nullptr) return got_;
  mandrel_assert(symtab != nullptr && layout != nullptr);
  add_got_to_layout(symtab, layout, new Got(), new Output_data_space(word, "** GOT PLT"),
                    new Output_data_space(word, "** GOT IRELATIVE PLT"));
  got_plt_->set_current_data_size(2 * word);
  if (!parameters->options().now()) *layout->increase_relro() += word;
  return got_;
}

// The GOT in .got, with _GLOBAL_OFFSET_TABLE_ and a shared library's
// .dynamic word, then the PLT's words and the IRELATIVE ones in
// .got.plt: an update's pieces where the previous link put them.
template <int size, bool big_endian>
void Target_tilegx<size, big_endian>::add_got_to_layout(Symbol_table *symtab, Layout *layout,
                                                        Got *got, Output_data_space *got_plt,
                                                        Output_data_space *got_irelative) {
  const bool now = parameters->options().now();
  const Elf_Xword flags = SHF_ALLOC | SHF_WRITE;
  got_ = got;
  layout->add_output_section_data(".got", SHT_PROGBITS, flags, got_,
                                  now ? ORDER_RELRO : ORDER_RELRO_LAST, true);
  if (!define_got_symbols(symtab, layout) && !parameters->incremental_update())
    got_->add_constant(0);
  const Output_section_order order = now ? ORDER_RELRO : ORDER_NON_RELRO_FIRST;
  got_plt_ = got_plt;
  layout->add_output_section_data(".got.plt", SHT_PROGBITS, flags, got_plt_, order, now);
  got_irelative_ = got_irelative;
  layout->add_output_section_data(".got.plt", SHT_PROGBITS, flags, got_irelative_, order, now);
}

// _GLOBAL_OFFSET_TABLE_ at the GOT's start and, in a shared library, the
// GOT word that holds the address of .dynamic; false when there is none.
template <int size, bool big_endian>
bool Target_tilegx<size, big_endian>::define_got_symbols(Symbol_table *symtab, Layout *layout) {
  global_offset_table_ = symtab->define_in_output_data(
      "_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED, got_, 0, 0, STT_OBJECT,
      STB_LOCAL, STV_HIDDEN, 0, false, false);
  Output_section *dynamic = layout->find_output_section(".dynamic");
  if (!parameters->options().shared() || dynamic == nullptr) return false;
  tilegx_dynamic_ = symtab->define_in_output_data(
      "_TILEGX_DYNAMIC_", nullptr, Symbol_table::PREDEFINED, dynamic, 0, 0, STT_OBJECT, STB_LOCAL,
      STV_HIDDEN, 0, false, false);
  got_->add_global(tilegx_dynamic_, GOT_TYPE_STANDARD);
  return true;
}

template <int size, bool big_endian>
const Update_got_types Target_tilegx<size, big_endian>::update_got_types = {
    GOT_TYPE_STANDARD, GOT_TYPE_TLS_OFFSET, GOT_TYPE_TLS_PAIR, R_TILEGX_RELATIVE,
    R_TILEGX_GLOB_DAT, r_tpoff,             r_dtpmod,          r_dtpoff};

// The GOT keeps the previous words (a shared library's one more), each
// free until kept or taken; .got.plt and the PLT keep the previous entry
// count, with no IRELATIVE words; every piece where the previous link put
// it.
template <int size, bool big_endian>
Output_data_got_base *Target_tilegx<size, big_endian>::init_got_plt_for_update(
    Symbol_table *symtab, Layout *layout, unsigned int got_count, unsigned int plt_count) {
  mandrel_assert(got_ == nullptr && plt_ == nullptr);
  Output_data_space *got_plt =
      new Output_data_space(static_cast<off_t>(plt_count + 2) * word, word, "** GOT PLT");
  got_plt->fix_data_size();
  // A shared library's .dynamic word takes a free word of its own; an
  // executable's first word, a constant, is one of the previous words.
  const unsigned int words = got_count + (parameters->options().shared() ? 1 : 0);
  add_got_to_layout(symtab, layout, new Got(static_cast<off_t>(words) * word), got_plt,
                    new Output_data_space(0, word, "** GOT IRELATIVE PLT"));
  this->init_plt_for_update(layout, plt_count);
  return got_;
}

template <int size, bool big_endian>
void Target_tilegx<size, big_endian>::add_plt_to_layout(Layout *layout) {
  Output_section *os = layout->add_output_section_data(
      ".plt", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, plt_, plt_order(), false);
  plt_->rela_plt()->output_section()->set_info_section(os);
}

template <int size, bool big_endian>
void Target_tilegx<size, big_endian>::do_finalize_sections(Layout *layout, const Input_objects *,
                                                           Symbol_table *symtab) {
  layout->add_target_dynamic_tags(false, got_plt_, plt_ != nullptr ? plt_->rela_plt() : nullptr,
                                  this->rela_dyn(), true, true);
  this->emit_copy_relocs(layout);
  if (global_offset_table_ != nullptr) {
    Sized_symbol<size> *sym = static_cast<Sized_symbol<size> *>(global_offset_table_);
    const off_t got_size = got_->current_data_size();
    sym->set_symsize(got_size);
    if (got_size > 0x7fff) sym->set_value(sym->value() + 0x8000);
  }
  this->define_iplt_range_if_none(symtab, layout);
}

// The relocation scan.

template <int size, bool big_endian>
tls::Tls_optimization Target_tilegx<size, big_endian>::optimize_tls_reloc(bool is_final,
                                                                          unsigned int r) {
  if (parameters->options().shared()) return tls::TLSOPT_NONE;
  if (r == 78 || r == 79 || (r >= 86 && r <= 89) || (r >= 112 && r <= 116))
    return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_TO_IE;
  if (r == 92 || r == 93 || (r >= 100 && r <= 103) || (r >= 117 && r <= 121))
    return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_NONE;
  if (r >= 80 && r <= 85) return tls::TLSOPT_NONE;
  mandrel_unreachable();
}

// The types the dynamic linker applies pass; any other type in a dynamic
// relocation is reported once per section, with its number.  Output that
// is not position-independent reaches here only for symbols that need a
// dynamic relocation anyway, and is reported alike.
template <int size, bool big_endian>
void Target_tilegx<size, big_endian>::Scan::check_non_pic(Relobj *object, unsigned int r,
                                                          const Symbol *gsym) {
  // A word narrower than an address cannot hold a 64-bit load address,
  // whatever the loader would store in it.
  if (size == 64 && r >= R_TILEGX_32 && r <= R_TILEGX_8 &&
      parameters->options().output_is_position_independent()) {
    refuse_narrow_word_in_pic<Target_tilegx>(object, r, gsym);
    return;
  }
  if ((r >= 1 && r <= 4) || (r >= 16 && r <= 21) || (r >= 36 && r <= 63) ||
      (r >= 106 && r <= 108))
    return;
  non_pic_.report(object, reloc_type_in_message<Target_tilegx>(r), gsym);
}

// A general-dynamic call goes to the PLT entry of __tls_get_addr, which
// the loader defines where no input does.
template <int size, bool big_endian>
void Target_tilegx<size, big_endian>::Scan::tls_call(Symbol_table *symtab, Layout *layout,
                                                     Target_tilegx *target,
                                                     Relobj_type *object) {
  if (Symbol *sym = scan_tls_get_addr_call(target, symtab, object, true))
    target->make_plt_entry(symtab, layout, sym);
}

template <int size, bool big_endian>
void Target_tilegx<size, big_endian>::Scan::local(
    Symbol_table *symtab, Layout *layout, Target_tilegx *target, Relobj_type *object,
    unsigned int data_shndx, Output_section *output_section, const unsigned char *reloc,
    unsigned int r, const vadeda::Sym<size, big_endian> &lsym, bool is_discarded) {
  if (is_discarded) return;
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool is_ifunc = scan_local_ifunc_plt(target, symtab, layout, object, r_sym, lsym, r,
                                             get_reference_flags(r));
  const bool shared = parameters->options().shared();
  const bool pic = shared || parameters->options().pie();
  const int flags = get_reference_flags(r);

  if (r == 0 || (r >= 5 && r <= 8) || (r >= 20 && r <= 22) || (r >= 50 && r <= 63) ||
      (r >= 66 && r <= 71) || (r >= 94 && r <= 99) || r == 128 || r == 129)
    return;
  if (r == 1 || r == 2) {
    if (!pic || local_is_absolute(object, r_sym)) return;
    // A word narrower than an address cannot hold a moved one, and the
    // loader's relocation would store a whole address over it.
    if (r != r_word)
      non_pic_.report(object, reloc_type_in_message<Target_tilegx>(r), nullptr, size == 64);
    else
      target->rela_dyn_section(layout)->add_local_relative(object, r_sym, R_TILEGX_RELATIVE,
                                                           output_section, data_shndx, r_offset,
                                                           r_addend, is_ifunc);
    return;
  }
  if (r == 3 || r == 4 || (r >= 36 && r <= 49)) {
    if (!pic) return;
    check_non_pic(object, r);
    if (lsym.get_st_type() != STT_SECTION) {
      target->rela_dyn_section(layout)->add_local(object, r_sym, r, output_section, data_shndx,
                                                  r_offset, r_addend);
    } else if (lsym.get_st_value() != 0) {
      // The dynamic relocation names the section alone: a value would be
      // lost.
      object->error("section symbol %u has non-zero value in a dynamic relocation", r_sym);
    } else {
      target->rela_dyn_section(layout)->add_symbolless_local_addend(
          object, r_sym, r, output_section, data_shndx, r_offset, r_addend);
    }
    return;
  }
  if ((r >= 16 && r <= 19) || (r >= 106 && r <= 111)) {
    rela_unexpected_reloc(object, r);
    return;
  }
  if (r == 64 || r == 65 || (r >= 72 && r <= 75)) {
    scan_local_got_entry(target, symtab, layout, object, r_sym, GOT_TYPE_STANDARD, is_ifunc, pic,
                         R_TILEGX_RELATIVE);
    return;
  }
  if (!(flags & Symbol::TLS_REF) || r == 107 || (r >= 109 && r <= 111)) {
    rela_unsupported_reloc_local(object, r);
    return;
  }
  const tls::Tls_optimization o = optimize_tls_reloc(!shared, r);
  if (r == 78 || r == 79 || (r >= 86 && r <= 89)) {
    if (o == tls::TLSOPT_NONE) {
      scan_local_tls_pair(target, symtab, layout, object, r_sym, lsym, GOT_TYPE_TLS_PAIR,
                          r_dtpmod);
      return;
    }
    if (o == tls::TLSOPT_TO_LE) return;
    // To initial exec, as below.
  } else if (r >= 80 && r <= 85) {
    scan_local_tls_local_exec(target, layout, object, r_sym, lsym, r, r, output_section,
                              data_shndx, r_offset);
    return;
  } else if (r == 112) {
    if (o == tls::TLSOPT_NONE) tls_call(symtab, layout, target, object);
    return;
  } else if (r >= 113) {
    return;
  }
  // Initial-exec half-words (and general dynamic made initial exec).
  layout->set_has_static_tls();
  if (o == tls::TLSOPT_TO_LE) return;
  if (o != tls::TLSOPT_NONE && o != tls::TLSOPT_TO_IE) {
    rela_unsupported_reloc_local(object, r);
    return;
  }
  scan_local_tls_offset(target, symtab, layout, object, r_sym, GOT_TYPE_TLS_OFFSET, r_tpoff);
}

template <int size, bool big_endian>
void Target_tilegx<size, big_endian>::Scan::global(Symbol_table *symtab, Layout *layout,
                                                   Target_tilegx *target, Relobj_type *object,
                                                   unsigned int data_shndx,
                                                   Output_section *output_section,
                                                   const unsigned char *reloc, unsigned int r,
                                                   Symbol *gsym) {
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool shared = parameters->options().shared();
  const bool pic = shared || parameters->options().pie();
  const int flags = get_reference_flags(r);
  scan_global_offset_table_reference(target, symtab, layout, gsym);
  scan_global_ifunc_plt(target, symtab, layout, object, gsym, r, flags);

  if (r == 0 || r == 128 || r == 129) return;
  if ((r >= 1 && r <= 4) || r == 27 || (r >= 36 && r <= 49)) {
    if (scan_global_function_word(
            gsym, r == r_word, [&] { return target->rela_dyn_section(layout); }, r,
            output_section, object, data_shndx, r_offset, r_addend))
      return;
    if (!scan_global_address_needs_dynamic(target, symtab, layout, gsym, flags)) return;
    if (!pic && gsym->may_need_copy_reloc()) {
      target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
      return;
    }
    // A word of either width may be relative; only the output's own an
    // IRELATIVE.  An IFUNC of this output is its PLT entry, as its GOT
    // entry and its PC-relative references have it.
    if (r == r_word && scan_global_ifunc_word(target, layout, gsym, R_TILEGX_RELATIVE,
                                              output_section, object, data_shndx, r_offset,
                                              r_addend))
      return;
    if (scan_global_word_relative(target, layout, gsym, r == r_word, r == r_word,
                                  R_TILEGX_IRELATIVE, R_TILEGX_RELATIVE, output_section, object,
                                  data_shndx, r_offset, r_addend))
      return;
    if ((r == 1 || r == 2) && gsym->can_use_relative_reloc(false)) {
      // The moved address of a symbol of this module, in a narrower word.
      if (size == 64)
        refuse_narrow_word_in_pic<Target_tilegx>(object, r, gsym);
      else
        refuse_unloadable_reference<Target_tilegx>(object, r, gsym);
      return;
    }
    check_non_pic(object, r, gsym);
    target->rela_dyn_section(layout)->add_global(gsym, r, output_section, object, data_shndx,
                                                 r_offset, r_addend);
    return;
  }
  if ((r >= 5 && r <= 8) || r == 20 || (r >= 50 && r <= 63)) {
    scan_global_pc_relative(target, symtab, layout, object, data_shndx, output_section, gsym,
                            reloc, flags, r == R_TILEGX_BROFF_X1,
                            // No PC-relative dynamic relocation is made here.
                            false, r, r_offset, r_addend,
                            [&] { check_non_pic(object, r, gsym); });
    return;
  }
  if (r == 21 || r == 22 || (r >= 66 && r <= 71) || (r >= 94 && r <= 99)) {
    if (!gsym->final_value_is_known() &&
        (gsym->is_undefined() || gsym->is_from_dynobj() || gsym->is_preemptible()))
      target->make_plt_entry(symtab, layout, gsym);
    return;
  }
  if ((r >= 16 && r <= 19) || (r >= 106 && r <= 111)) {
    rela_unexpected_reloc(object, r);
    return;
  }
  if (r == 64 || r == 65 || (r >= 72 && r <= 75)) {
    if (!scan_global_ifunc_got_entry(target, symtab, layout, gsym, GOT_TYPE_STANDARD,
                                     R_TILEGX_RELATIVE))
      scan_global_got_entry(target, symtab, layout, gsym, GOT_TYPE_STANDARD,
                            {R_TILEGX_GLOB_DAT, R_TILEGX_RELATIVE, true, true});
    return;
  }
  if (!(flags & Symbol::TLS_REF) || r == 107 || (r >= 109 && r <= 111)) {
    rela_unsupported_reloc_global(object, r, gsym);
    return;
  }
  const tls::Tls_optimization o =
      Target_tilegx::optimize_global_tls_reloc(gsym->final_value_is_known(), r);
  if (r == 78 || r == 79 || (r >= 86 && r <= 89)) {
    scan_global_tls_gd(target, symtab, layout, object, gsym, o, GOT_TYPE_TLS_PAIR, GOT_TYPE_TLS_OFFSET,
                       r_dtpmod, r_dtpoff, r_tpoff);
    return;
  }
  if (r >= 80 && r <= 85) {
    layout->set_has_static_tls();
    if (shared)
      target->rela_dyn_section(layout)->add_symbolless_global_addend(
          gsym, r, output_section, object, data_shndx, r_offset, 0);
    return;
  }
  if (r == 92 || r == 93 || (r >= 100 && r <= 103)) {
    layout->set_has_static_tls();
    if (o == tls::TLSOPT_NONE)
      scan_global_tls_offset(target, symtab, layout, gsym, GOT_TYPE_TLS_OFFSET, r_tpoff);
    return;
  }
  if (r == 112 && o == tls::TLSOPT_NONE) tls_call(symtab, layout, target, object);
}

// Relocation application.

// The TLS instruction rewrites: the bundle keeps the bits of a mask, takes
// an instruction of the slot the relocation names and, for the adds, a
// register field moved from one place to another.
struct Tls_rewrite {
  unsigned int r_type;
  int opt;  // tls::Tls_optimization, or -1 for both to-LE and to-IE
  uint64_t kept;
  uint64_t insn64, insn32;
  int from, to;  // the six-bit register field copied; from < 0: none
};

const Tls_rewrite tls_rewrites[] = {
    {112, tls::TLSOPT_TO_IE, 0xc00000007fffffff, 0x286ae80000000000, 0x286a980000000000, -1, 0},
    {112, tls::TLSOPT_TO_LE, 0xc00000007fffffff, 0x283bf80000000000, 0x283bf80000000000, -1, 0},
    {113, tls::TLSOPT_NONE, 0xffffffff80000fff, 0x5107f000, 0x5107f000, -1, 0},
    {113, -1, 0xffffffff80000fff, 0x500f5000, 0x500b5000, -1, 0},
    {114, tls::TLSOPT_NONE, 0xc00007ffffffffff, 0x283bf80000000000, 0x283bf80000000000, -1, 0},
    {114, -1, 0xc00007ffffffffff, 0x2807a80000000000, 0x2805a80000000000, -1, 0},
    {115, tls::TLSOPT_NONE, 0xffffffff87f00fff, 0x500bf000, 0x500bf000, -1, 0},
    {115, -1, 0xffffffff87f00fff, 0x28075000, 0x28035000, -1, 0},
    {116, tls::TLSOPT_NONE, 0xc3f807ffffffffff, 0x2c05f80000000000, 0x2c05f80000000000, -1, 0},
    {116, -1, 0xc3f807ffffffffff, 0x1803a80000000000, 0x1801a80000000000, -1, 0},
    {117, tls::TLSOPT_NONE, 0xc00007ffffffffff, 0x286ae80000000000, 0x286a980000000000, -1, 0},
    {117, tls::TLSOPT_TO_LE, 0xc00007ffffffffff, 0x283bf80000000000, 0x283bf80000000000, -1, 0},
    {118, tls::TLSOPT_NONE, 0xffffffff80000fff, 0x500c0000, 0x50080000, 0, 12},
    {118, tls::TLSOPT_TO_LE, 0xffffffff8000003f, 0x5107f000, 0x5107f000, 0, 6},
    {119, tls::TLSOPT_NONE, 0xc00007ffffffffff, 0x2806000000000000, 0x2804000000000000, 31, 43},
    {119, tls::TLSOPT_TO_LE, 0xc000001fffffffff, 0x283bf80000000000, 0x283bf80000000000, 31, 37},
    {120, tls::TLSOPT_NONE, 0xffffffff87f00fff, 0x28040000, 0x28000000, 0, 12},
    {120, tls::TLSOPT_TO_LE, 0xffffffff87f0003f, 0x500bf000, 0x500bf000, 0, 6},
    {121, tls::TLSOPT_NONE, 0xc3f807ffffffffff, 0x1802000000000000, 0x1800000000000000, 31, 43},
    {121, tls::TLSOPT_TO_LE, 0xc3f8001fffffffff, 0x2c05f80000000000, 0x2c05f80000000000, 31, 37},
};

template <int size, bool big_endian>
void tls_relax(unsigned char *view, unsigned int r_type, tls::Tls_optimization o) {
  typedef Bundle<size, big_endian> B;
  for (const Tls_rewrite &t : tls_rewrites) {
    if (t.r_type != r_type) continue;
    if (t.opt >= 0 ? t.opt != o : (o != tls::TLSOPT_TO_LE && o != tls::TLSOPT_TO_IE)) continue;
    const uint64_t old = B::get(view);
    uint64_t v = (old & t.kept) | (size == 64 ? t.insn64 : t.insn32);
    if (t.from >= 0) v |= ((old >> t.from) & 0x3f) << t.to;
    B::put(view, v);
    return;
  }
  mandrel_unreachable();
}

template <int size, bool big_endian>
bool Target_tilegx<size, big_endian>::Relocate::relocate(
    const Relocate_info<size, big_endian> *relinfo, unsigned int, Target_tilegx *target,
    Output_section *, size_t relnum, const unsigned char *preloc,
    const Sized_symbol<size> *gsym, const Symbol_value<size> *psymval, unsigned char *view,
    Address address, section_size_type) {
  if (view == nullptr) return true;
  const unsigned int r = Classify_reloc::get_r_type(preloc);
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const Address addend = static_cast<Address>(Classify_reloc::get_r_addend(preloc));
  Relobj_type *object = relinfo->object;

  Symbol_value<size> symval;
  psymval = rela_plt_symbol_value<size, big_endian>(target, gsym, psymval, object, r_sym,
                                              get_reference_flags(r), &symval);
  auto got_offset = [&](unsigned int got_type) -> Address {
    return static_cast<Address>(
        rela_reserved_got_offset<size, big_endian, Classify_reloc>(relinfo, relnum, preloc, gsym,
                                                                   got_type) -
        target->got_bias());
  };
  const bool shared = parameters->options().shared();
  const bool pic = shared || parameters->options().pie();
  const Address SA = psymval->value(object, addend);
  const Address P = address;
  typedef Swap_unaligned<64, big_endian> S64;
  // Values of a 32-bit link are 32-bit results, sign-extended for 8 bytes.
  const uint64_t wide = static_cast<uint64_t>(B::widen(SA));
  const uint64_t wide_pc = static_cast<uint64_t>(B::widen(static_cast<Address>(SA - P)));
  bool overflow = false;
  // What did not fit, for the message.
  Reloc_overflow_value what;
  auto insert = [&](Address v, bool distance) {
    if (B::insert(view, r, v)) return;
    overflow = true;
    what = distance ? Reloc_overflow_value::of_distance(v) : Reloc_overflow_value::of_value(v);
  };

  auto le_store = [&]() {
    const Output_segment *tls = relinfo->layout->tls_segment();
    if (tls == nullptr) {
      rela_tls_segment_missing(gsym, relinfo, relnum, r_offset);
      return false;
    }
    insert(SA, false);
    return true;
  };

  if (r == 0 || r == 128 || r == 129) {
    // nothing
  } else if (r >= 1 && r <= 8) {
    const uint64_t v = r <= 4 ? wide : wide_pc;
    switch (r & 3) {
      case 1: S64::writeval(view, v); break;
      case 2: Swap_unaligned<32, big_endian>::writeval(view, static_cast<uint32_t>(v)); break;
      case 3: Swap_unaligned<16, big_endian>::writeval(view, static_cast<uint16_t>(v)); break;
      default: view[0] = static_cast<unsigned char>(v); break;
    }
  } else if (r == 20) {
    const uint64_t d = wide_pc >> 3;
    const uint64_t b = B::get(view) & 0xffc007e07fffffff;
    B::put(view, b | ((d & 0x3f) << 31) | (((d >> 6) & 0x7ff) << 43));
  } else if (r == 27) {
    const uint64_t v = wide;
    const uint64_t b = B::get(view) & ~((uint64_t{0x3f} << 31) | (uint64_t{3} << 49));
    B::put(view, b | ((v & 0x3f) << 31) | (((v >> 6) & 3) << 49));
  } else if (r == 21 || r == 22 || (r >= 50 && r <= 63) || (r >= 66 && r <= 71) ||
             (r >= 94 && r <= 99)) {
    insert(static_cast<Address>(SA - P), true);
  } else if (r >= 36 && r <= 49) {
    // A position-independent output carries these in dynamic relocations.
    if (!pic) insert(SA, false);
  } else if (r == 64 || r == 65 || (r >= 72 && r <= 75)) {
    // HW0_GOT is the low half of an offset whose high half HW1_LAST_GOT
    // holds, so only the last half-words are checked.
    insert(got_offset(GOT_TYPE_STANDARD), false);
  } else if ((r >= 16 && r <= 19) || (r >= 106 && r <= 111)) {
    mandrel_error_at_location(relinfo, relnum, r_offset, "unexpected reloc %u in object file", r);
  } else if (get_reference_flags(r) & Symbol::TLS_REF) {
    const bool is_final = gsym != nullptr ? gsym->final_value_is_known() : !shared;
    const tls::Tls_optimization o = gsym != nullptr
                                        ? Target_tilegx::optimize_global_tls_reloc(is_final, r)
                                        : optimize_tls_reloc(is_final, r);
    if (r == 78 || r == 79 || (r >= 86 && r <= 89)) {
      if (o == tls::TLSOPT_TO_LE) {
        if (!le_store()) return false;
      } else {
        insert(got_offset(o == tls::TLSOPT_NONE ? GOT_TYPE_TLS_PAIR : GOT_TYPE_TLS_OFFSET), false);
      }
    } else if (r == 92 || r == 93 || (r >= 100 && r <= 103)) {
      if (o == tls::TLSOPT_TO_LE) {
        if (!le_store()) return false;
      } else {
        insert(got_offset(GOT_TYPE_TLS_OFFSET), false);
      }
    } else if (r >= 80 && r <= 85) {
      if (!le_store()) return false;
    } else if (r == 112) {
      if (o == tls::TLSOPT_NONE) {
        // The scan reported a call without __tls_get_addr; the link fails.
        Symbol *sym = target->tls_get_addr_sym(nullptr);
        if (sym == nullptr || !sym->has_plt_offset()) return false;
        const Address dest = static_cast<Address>(target->plt_address_for_global(sym)) + addend;
        B::insert(view, r, static_cast<Address>(dest - P));
      } else {
        tls_relax<size, big_endian>(view, r, o);
      }
    } else {
      tls_relax<size, big_endian>(view, r, o);
    }
  } else {
    mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r);
  }
  if (overflow)
    report_reloc_overflow<Target_tilegx>(relinfo, relnum, r_offset, r, gsym, r_sym, what);
  return true;
}

template <int size, bool big_endian>
class Target_selector_tilegx : public Target_selector {
 public:
  Target_selector_tilegx()
      : Target_selector(EM_TILEGX, size, big_endian,
                        size == 64 ? (big_endian ? "elf64-tilegx-be" : "elf64-tilegx-le")
                                   : (big_endian ? "elf32-tilegx-be" : "elf32-tilegx-le"),
                        size == 64 ? (big_endian ? "elf64tilegx_be" : "elf64tilegx")
                                   : (big_endian ? "elf32tilegx_be" : "elf32tilegx")) {}

 protected:
  Target *do_instantiate_target() override { return new Target_tilegx<size, big_endian>(); }
};

}  // namespace

namespace mandrel {

void register_tilegx_target_selectors() {
  static Target_selector_tilegx<64, false> target_selector_tilegx64_le;
  static Target_selector_tilegx<32, false> target_selector_tilegx32_le;
  static Target_selector_tilegx<64, true> target_selector_tilegx64_be;
  static Target_selector_tilegx<32, true> target_selector_tilegx32_be;
}

}  // namespace mandrel
