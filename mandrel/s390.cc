// The S/390 back end, 31-bit and 64-bit, big-endian: its parameters and
// selectors, the .got with the GOT-PLT header at its start, the PLT with
// its lazy parts, the relocation scan and the application of every
// relocation type with the TLS call and load rewrites.
#include <cinttypes>
#include <cstring>
#include <string>

#include "mandrel/got-plt-target.h"
#include "mandrel/layout.h"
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
#include "vadeda/s390.h"

namespace {

using namespace mandrel;
using namespace vadeda;

constexpr int A = Symbol::ABSOLUTE_REF, R = Symbol::RELATIVE_REF, T = Symbol::TLS_REF,
              C = Symbol::RELATIVE_REF | Symbol::FUNCTION_CALL;

// Each type's reference kind and field, indexed by type, 0 to 65.  The call
// and load markers of TLS sequences check their instructions themselves.
const Reloc_table_row reloc_properties[66] = {
    {0, 0},  // NONE
    {A, 1},  // 8
    {A, 2},  // 12
    {A, 2},  // 16
    {A, 4},  // 32
    {R, 4},  // PC32
    {A, 2},  // GOT12
    {A, 4},  // GOT32
    {C, 4},  // PLT32
    {0, 0},  // COPY
    {0, 0},  // GLOB_DAT
    {0, 0},  // JMP_SLOT
    {0, 0},  // RELATIVE
    {R, 4},  // GOTOFF32
    {0, 4},  // GOTPC
    {A, 2},  // GOT16
    {R, 2},  // PC16
    {R, 2},  // PC16DBL
    {C, 2},  // PLT16DBL
    {R, 4},  // PC32DBL
    {C, 4},  // PLT32DBL
    {0, 4},  // GOTPCDBL
    {A, 8},  // 64
    {R, 8},  // PC64
    {A, 8},  // GOT64
    {C, 8},  // PLT64
    {A, 4},  // GOTENT
    {R, 2},  // GOTOFF16
    {R, 8},  // GOTOFF64
    {A, 2},  // GOTPLT12
    {A, 2},  // GOTPLT16
    {A, 4},  // GOTPLT32
    {A, 8},  // GOTPLT64
    {A, 4},  // GOTPLTENT
    {C, 2},  // PLTOFF16
    {C, 4},  // PLTOFF32
    {C, 8},  // PLTOFF64
    {T, 0},  // TLS_LOAD
    {T, 0},  // TLS_GDCALL
    {T, 0},  // TLS_LDCALL
    {T, 4},  // TLS_GD32
    {T, 8},  // TLS_GD64
    {T, 2},  // TLS_GOTIE12
    {T, 4},  // TLS_GOTIE32
    {T, 8},  // TLS_GOTIE64
    {T, 4},  // TLS_LDM32
    {T, 8},  // TLS_LDM64
    {T, 4},  // TLS_IE32
    {T, 8},  // TLS_IE64
    {T, 4},  // TLS_IEENT
    {T, 4},  // TLS_LE32
    {T, 8},  // TLS_LE64
    {T, 4},  // TLS_LDO32
    {T, 8},  // TLS_LDO64
    {0, 0},  // TLS_DTPMOD
    {0, 0},  // TLS_DTPOFF
    {0, 0},  // TLS_TPOFF
    {A, 3},  // 20: the displacement's high byte is at place + 2
    {A, 3},  // GOT20
    {A, 3},  // GOTPLT20
    {T, 3},  // TLS_GOTIE20
    {0, 0},  // IRELATIVE
    {R, 2},  // PC12DBL
    {C, 2},  // PLT12DBL
    {R, 3},  // PC24DBL
    {C, 3},  // PLT24DBL
};

int get_reference_flags(unsigned int r_type) {
  return reloc_table_flags(reloc_properties, r_type);
}

unsigned int reloc_field_size(unsigned int r_type) {
  return reloc_table_field_size(reloc_properties, r_type);
}

inline uint32_t get16(const unsigned char *p) { return Swap_unaligned<16, true>::readval(p); }
inline void put16(unsigned char *p, uint64_t v) {
  Swap_unaligned<16, true>::writeval(p, static_cast<uint16_t>(v));
}
inline void put32(unsigned char *p, uint64_t v) {
  Swap_unaligned<32, true>::writeval(p, static_cast<uint32_t>(v));
}

// The field writers that check their range; a value that does not fit
// leaves the field as it was.
enum Status { STATUS_OK = 0, STATUS_OVERFLOW = 1 };

Status rela12(unsigned char *view, int64_t value) {
  if (value < 0 || value > 0xfff) return STATUS_OVERFLOW;
  put16(view, (get16(view) & 0xf000) | static_cast<uint32_t>(value));
  return STATUS_OK;
}
Status rela16(unsigned char *view, int64_t value) {
  if (!rela_fits_signed(value, 16)) return STATUS_OVERFLOW;
  put16(view, static_cast<uint64_t>(value));
  return STATUS_OK;
}
Status rela20(unsigned char *view, int64_t value) {
  if (!rela_fits_signed(value, 20)) return STATUS_OVERFLOW;
  put16(view, (get16(view) & 0xf000) | (static_cast<uint32_t>(value) & 0xfff));
  view[2] = static_cast<unsigned char>(value >> 12);
  return STATUS_OK;
}
Status pcrela12dbl(unsigned char *view, int64_t value) {
  if ((value & 1) != 0 || value < -0x1000 || value > 0xfff) return STATUS_OVERFLOW;
  put16(view, (get16(view) & 0xf000) | (static_cast<uint32_t>(value >> 1) & 0xfff));
  return STATUS_OK;
}
Status pcrela16dbl(unsigned char *view, int64_t value) {
  if ((value & 1) != 0 || value < -0x10000 || value > 0xffff) return STATUS_OVERFLOW;
  put16(view, static_cast<uint64_t>(value >> 1));
  return STATUS_OK;
}
Status pcrela24dbl(unsigned char *view, int64_t value) {
  if ((value & 1) != 0 || value < -0x1000000 || value > 0xffffff) return STATUS_OVERFLOW;
  const uint32_t v = static_cast<uint32_t>(value >> 1);
  view[0] = static_cast<unsigned char>(v >> 16);
  view[1] = static_cast<unsigned char>(v >> 8);
  view[2] = static_cast<unsigned char>(v);
  return STATUS_OK;
}
// The 32-bit halfword distance of larl, brasl and their kin: an odd
// distance warns and is still written; a 31-bit output cannot miss.
Status pcrela32dbl(unsigned char *view, int64_t value, uint64_t place, bool check) {
  if ((value & 1) != 0)
    mandrel_warning("R_390_PC32DBL target misaligned at %llx",
                    static_cast<unsigned long long>(place));
  if (check && (value < -(int64_t{1} << 32) || value > (int64_t{1} << 32) - 1))
    return STATUS_OVERFLOW;
  put32(view, static_cast<uint64_t>(value >> 1));
  return STATUS_OK;
}

// The distance from place to target as the output's address width sees
// it: in a 31-bit output modulo 2^32, negative when the target is below.
template <int size>
int64_t distance(uint64_t target, uint64_t place) {
  if (size == 64) return static_cast<int64_t>(target - place);
  const uint32_t d = static_cast<uint32_t>(target - place);
  return static_cast<uint32_t>(target) < static_cast<uint32_t>(place)
             ? static_cast<int64_t>(d) - (int64_t{1} << 32)
             : static_cast<int64_t>(d);
}

// The distances from the place, and of them the one as wide as an
// address, which the loader applies.
bool is_distance(unsigned int r_type) {
  switch (r_type) {
    case R_390_PC12DBL:
    case R_390_PC16:
    case R_390_PC16DBL:
    case R_390_PC24DBL:
    case R_390_PC32:
    case R_390_PC32DBL:
    case R_390_PC64:
      return true;
    default:
      return false;
  }
}
template <int size>
bool distance_holds_address(unsigned int r_type) {
  return r_type == (size == 32 ? R_390_PC32 : R_390_PC64);
}

template <int size>
class Target_s390;

// The GOT-PLT at the start of .got: the address of .dynamic and two words
// for the dynamic linker; the PLT writes the words after them.
template <int size>
class Output_data_got_plt_s390 : public Output_section_data_build {
 public:
  static const unsigned int word = size / 8;

  explicit Output_data_got_plt_s390(Layout *layout)
      : Output_section_data_build(word), layout_(layout) {}
  // An update's: the header and one word for each of the previous PLT's
  // entries.
  Output_data_got_plt_s390(Layout *layout, unsigned int plt_count)
      : Output_section_data_build((3 + plt_count) * word, word, true), layout_(layout) {}

 protected:
  void do_write(Output_file *of) override {
    mandrel_assert(data_size() >= 3 * word);
    unsigned char *const view = of->get_output_view(offset(), 3 * word);
    const Output_section *dynamic = layout_->find_output_section(".dynamic");
    std::memset(view, 0, 3 * word);
    Swap_unaligned<size, true>::writeval(view, dynamic != nullptr ? dynamic->address() : 0);
    of->write_output_view(offset(), 3 * word, view);
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** GOT PLT");
  }

 private:
  Layout *layout_;
};

// The PLT: the lazy-binding first entry, the ordinary entries and the
// IRELATIVE entries after them, 32 bytes each, with .rela.plt.
template <int size>
class Output_data_plt_s390 : public Rela_plt<size, true> {
 public:
  typedef Rela_plt<size, true> Base;
  static const unsigned int word = size / 8;
  static const unsigned int plt_entry_size = 32;
  typedef Output_data_got_plt_s390<size> Got_plt;

  static const unsigned char first_plt_entry_32_abs[32];
  static const unsigned char first_plt_entry_32_pic[32];
  static const unsigned char first_plt_entry_64[32];
  static const unsigned char plt_entry_32_abs[32];
  static const unsigned char plt_entry_32_pic12[32];
  static const unsigned char plt_entry_32_pic16[32];
  static const unsigned char plt_entry_32_pic[32];
  static const unsigned char plt_entry_64[32];
  // The call-frame information of the PLT: the CFA is the stack pointer
  // plus the register save area, the return address in %r14.
  static const unsigned char plt_eh_frame_cie[];
  static const size_t plt_eh_frame_cie_size = size == 64 ? 13 : 12;
  static const unsigned char plt_eh_frame_fde[12];
  static const size_t plt_eh_frame_fde_size = 12;

  Output_data_plt_s390(Got_plt *got_plt, Output_data_space *got_irelative)
      : Base(4, {plt_entry_size, 3, R_390_JMP_SLOT, R_390_IRELATIVE}, got_plt, got_irelative) {}

 protected:
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** PLT");
  }
  typename Base::Written write_entries(unsigned char *oview, unsigned char *got_view) override;

 private:
  // A larl or jg field of the PLT; one out of reach is reported.
  static void patch_pc32dbl(unsigned char *field, uint64_t target, uint64_t place,
                            unsigned int entry) {
    if (pcrela32dbl(field, distance<size>(target, place), place, size == 64) != STATUS_OK)
      mandrel_error(".plt: entry %u cannot reach its target", entry);
  }
};

template <int size>
const unsigned char Output_data_plt_s390<size>::first_plt_entry_32_abs[32] = {
    0x50, 0x10, 0xf0, 0x1c, 0x0d, 0x10, 0x58, 0x10, 0x10, 0x12, 0xd2, 0x03, 0xf0, 0x18, 0x10, 0x04,
    0x58, 0x10, 0x10, 0x08, 0x07, 0xf1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
template <int size>
const unsigned char Output_data_plt_s390<size>::first_plt_entry_32_pic[32] = {
    0x50, 0x10, 0xf0, 0x1c, 0x58, 0x10, 0xc0, 0x04, 0x50, 0x10, 0xf0, 0x18, 0x58, 0x10, 0xc0, 0x08,
    0x07, 0xf1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
template <int size>
const unsigned char Output_data_plt_s390<size>::first_plt_entry_64[32] = {
    0xe3, 0x10, 0xf0, 0x38, 0x00, 0x24, 0xc0, 0x10, 0x00, 0x00, 0x00, 0x00, 0xd2, 0x07, 0xf0, 0x30,
    0x10, 0x08, 0xe3, 0x10, 0x10, 0x10, 0x00, 0x04, 0x07, 0xf1, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00};
template <int size>
const unsigned char Output_data_plt_s390<size>::plt_entry_32_abs[32] = {
    0x0d, 0x10, 0x58, 0x10, 0x10, 0x16, 0x58, 0x10, 0x10, 0x00, 0x07, 0xf1, 0x0d, 0x10, 0x58, 0x10,
    0x10, 0x0e, 0xa7, 0xf4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
template <int size>
const unsigned char Output_data_plt_s390<size>::plt_entry_32_pic12[32] = {
    0x58, 0x10, 0xc0, 0x00, 0x07, 0xf1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0d, 0x10, 0x58, 0x10,
    0x10, 0x0e, 0xa7, 0xf4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
template <int size>
const unsigned char Output_data_plt_s390<size>::plt_entry_32_pic16[32] = {
    0xa7, 0x18, 0x00, 0x00, 0x58, 0x11, 0xc0, 0x00, 0x07, 0xf1, 0x00, 0x00, 0x0d, 0x10, 0x58, 0x10,
    0x10, 0x0e, 0xa7, 0xf4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
template <int size>
const unsigned char Output_data_plt_s390<size>::plt_entry_32_pic[32] = {
    0x0d, 0x10, 0x58, 0x10, 0x10, 0x16, 0x58, 0x11, 0xc0, 0x00, 0x07, 0xf1, 0x0d, 0x10, 0x58, 0x10,
    0x10, 0x0e, 0xa7, 0xf4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
template <int size>
const unsigned char Output_data_plt_s390<size>::plt_entry_64[32] = {
    0xc0, 0x10, 0x00, 0x00, 0x00, 0x00, 0xe3, 0x10, 0x10, 0x00, 0x00, 0x04, 0x07, 0xf1, 0x0d, 0x10,
    0xe3, 0x10, 0x10, 0x0c, 0x00, 0x14, 0xc0, 0xf4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

template <>
const unsigned char Output_data_plt_s390<32>::plt_eh_frame_cie[] = {
    1, 'z', 'R', 0, 1, 0x7c, 14, 1, 0x1b, 0x0c, 15, 0x60};
template <>
const unsigned char Output_data_plt_s390<64>::plt_eh_frame_cie[] = {
    1, 'z', 'R', 0, 1, 0x78, 14, 1, 0x1b, 0x0c, 15, 0xa0, 0x01};
template <int size>
const unsigned char Output_data_plt_s390<size>::plt_eh_frame_fde[12] = {};

template <int size>
typename Output_data_plt_s390<size>::Base::Written Output_data_plt_s390<size>::write_entries(
    unsigned char *oview, unsigned char *got_view) {
  const uint64_t P = this->address();
  const uint64_t G = this->got_plt_->address();
  const bool pic = parameters->options().shared() || parameters->options().pie();

  unsigned char *pov = oview;
  if (size == 64) {
    std::memcpy(pov, first_plt_entry_64, plt_entry_size);
    patch_pc32dbl(pov + 8, G, P + 6, 0);
  } else if (pic) {
    std::memcpy(pov, first_plt_entry_32_pic, plt_entry_size);
  } else {
    std::memcpy(pov, first_plt_entry_32_abs, plt_entry_size);
    put32(pov + 24, G);
  }
  pov += plt_entry_size;

  const unsigned int n = this->count_ + this->irelative_count_;
  unsigned char *got_pov = got_view + 3 * word;
  for (unsigned int i = 0; i < n; ++i, pov += plt_entry_size, got_pov += word) {
    const uint64_t o = plt_entry_size * (i + 1);
    const uint64_t g = (3 + i) * word;
    const uint64_t r = i * (size == 64 ? 24 : 12);
    const uint64_t E = P + o;
    if (size == 64) {
      std::memcpy(pov, plt_entry_64, plt_entry_size);
      patch_pc32dbl(pov + 2, G + g, E, i + 1);
      patch_pc32dbl(pov + 24, P, E + 22, i + 1);
      put32(pov + 28, r);
      Swap_unaligned<size, true>::writeval(got_pov, E + 14);
      continue;
    }
    if (!pic) {
      std::memcpy(pov, plt_entry_32_abs, plt_entry_size);
      put32(pov + 24, G + g);
    } else if (g <= 4095) {
      std::memcpy(pov, plt_entry_32_pic12, plt_entry_size);
      put16(pov + 2, 0xc000 | g);
    } else if (g <= 0x7fff) {
      std::memcpy(pov, plt_entry_32_pic16, plt_entry_size);
      put16(pov + 2, g);
    } else {
      std::memcpy(pov, plt_entry_32_pic, plt_entry_size);
      put32(pov + 24, g);
    }
    // The lazy part's branch goes back to the first entry, through the
    // branch of an entry 64 KiB earlier when the first is out of reach.
    const uint64_t T = o <= 0xffff ? P : o == 0x10000 ? P + 50 : P + o - 0x10000 + 18;
    const int64_t d = static_cast<int64_t>(T) - static_cast<int64_t>(P + o + 18);
    if ((d & 1) == 0 && d >= -0x10000 && d <= 0xffff)
      put16(pov + 20, static_cast<uint64_t>(d / 2));
    else
      mandrel_error(".plt: entry %u cannot reach its target", i + 1);
    put32(pov + 28, r);
    Swap_unaligned<size, true>::writeval(got_pov, P + o + 12);
  }
  return {pov, got_pov};
}

// A relocation type's name, empty for a type the table does not know.
std::string s390_reloc_name(unsigned int r_type) {
  static constexpr Reloc_type_name names[] = {
      {R_390_NONE, "R_390_NONE"},
      {R_390_8, "R_390_8"},
      {R_390_12, "R_390_12"},
      {R_390_16, "R_390_16"},
      {R_390_32, "R_390_32"},
      {R_390_PC32, "R_390_PC32"},
      {R_390_GOT12, "R_390_GOT12"},
      {R_390_GOT32, "R_390_GOT32"},
      {R_390_PLT32, "R_390_PLT32"},
      {R_390_COPY, "R_390_COPY"},
      {R_390_GLOB_DAT, "R_390_GLOB_DAT"},
      {R_390_JMP_SLOT, "R_390_JMP_SLOT"},
      {R_390_RELATIVE, "R_390_RELATIVE"},
      {R_390_GOTOFF32, "R_390_GOTOFF32"},
      {R_390_GOTPC, "R_390_GOTPC"},
      {R_390_GOT16, "R_390_GOT16"},
      {R_390_PC16, "R_390_PC16"},
      {R_390_PC16DBL, "R_390_PC16DBL"},
      {R_390_PLT16DBL, "R_390_PLT16DBL"},
      {R_390_PC32DBL, "R_390_PC32DBL"},
      {R_390_PLT32DBL, "R_390_PLT32DBL"},
      {R_390_GOTPCDBL, "R_390_GOTPCDBL"},
      {R_390_64, "R_390_64"},
      {R_390_PC64, "R_390_PC64"},
      {R_390_GOT64, "R_390_GOT64"},
      {R_390_PLT64, "R_390_PLT64"},
      {R_390_GOTENT, "R_390_GOTENT"},
      {R_390_GOTOFF16, "R_390_GOTOFF16"},
      {R_390_GOTOFF64, "R_390_GOTOFF64"},
      {R_390_GOTPLT12, "R_390_GOTPLT12"},
      {R_390_GOTPLT16, "R_390_GOTPLT16"},
      {R_390_GOTPLT32, "R_390_GOTPLT32"},
      {R_390_GOTPLT64, "R_390_GOTPLT64"},
      {R_390_GOTPLTENT, "R_390_GOTPLTENT"},
      {R_390_PLTOFF16, "R_390_PLTOFF16"},
      {R_390_PLTOFF32, "R_390_PLTOFF32"},
      {R_390_PLTOFF64, "R_390_PLTOFF64"},
      {R_390_TLS_LOAD, "R_390_TLS_LOAD"},
      {R_390_TLS_GDCALL, "R_390_TLS_GDCALL"},
      {R_390_TLS_LDCALL, "R_390_TLS_LDCALL"},
      {R_390_TLS_GD32, "R_390_TLS_GD32"},
      {R_390_TLS_GD64, "R_390_TLS_GD64"},
      {R_390_TLS_GOTIE12, "R_390_TLS_GOTIE12"},
      {R_390_TLS_GOTIE32, "R_390_TLS_GOTIE32"},
      {R_390_TLS_GOTIE64, "R_390_TLS_GOTIE64"},
      {R_390_TLS_LDM32, "R_390_TLS_LDM32"},
      {R_390_TLS_LDM64, "R_390_TLS_LDM64"},
      {R_390_TLS_IE32, "R_390_TLS_IE32"},
      {R_390_TLS_IE64, "R_390_TLS_IE64"},
      {R_390_TLS_IEENT, "R_390_TLS_IEENT"},
      {R_390_TLS_LE32, "R_390_TLS_LE32"},
      {R_390_TLS_LE64, "R_390_TLS_LE64"},
      {R_390_TLS_LDO32, "R_390_TLS_LDO32"},
      {R_390_TLS_LDO64, "R_390_TLS_LDO64"},
      {R_390_TLS_DTPMOD, "R_390_TLS_DTPMOD"},
      {R_390_TLS_DTPOFF, "R_390_TLS_DTPOFF"},
      {R_390_TLS_TPOFF, "R_390_TLS_TPOFF"},
      {R_390_20, "R_390_20"},
      {R_390_GOT20, "R_390_GOT20"},
      {R_390_GOTPLT20, "R_390_GOTPLT20"},
      {R_390_TLS_GOTIE20, "R_390_TLS_GOTIE20"},
      {R_390_IRELATIVE, "R_390_IRELATIVE"},
      {R_390_PC12DBL, "R_390_PC12DBL"},
      {R_390_PLT12DBL, "R_390_PLT12DBL"},
      {R_390_PC24DBL, "R_390_PC24DBL"},
      {R_390_PLT24DBL, "R_390_PLT24DBL"},
      {R_390_GNU_VTINHERIT, "R_390_GNU_VTINHERIT"},
      {R_390_GNU_VTENTRY, "R_390_GNU_VTENTRY"},
  };
  return reloc_name_in_table(names, r_type);
}

template <int size>
class Target_s390
    : public Target_rela_updatable<size, true, Target_s390<size>, Output_data_plt_s390<size>> {
 public:
  // The name the shared scan's messages give a type.
  static std::string reloc_name(unsigned int r_type) { return s390_reloc_name(r_type); }

  typedef Target_rela_updatable<size, true, Target_s390<size>, Output_data_plt_s390<size>> Base;
  // The base's names, restated: a dependent base's are not found in here.
  typedef typename Base::Address Address;
  typedef typename Base::Addend Addend;
  typedef typename Base::Reloc_section Reloc_section;
  typedef typename Base::Got Got;
  typedef typename Base::Classify_reloc Classify_reloc;
  typedef Sized_relobj_file<size, true> Relobj_type;
  typedef Output_data_plt_s390<size> Plt;
  typedef Output_data_got_plt_s390<size> Got_plt;

  // What each type asks of its symbol.
  static Reloc_symbol_need reloc_symbol_need(unsigned int r_type) {
    static constexpr Reloc_symbol_needs<66> needs(
        // The fields shorter than a word too: against a local symbol each
        // becomes a dynamic relocation of that symbol.
        {r_word, R_390_8, R_390_12, R_390_16, R_390_20, R_390_32, R_390_GOT12, R_390_GOT16, R_390_GOT20, R_390_GOT32, R_390_GOT64, R_390_GOTENT,
         R_390_GOTPLT12, R_390_GOTPLT16, R_390_GOTPLT20, R_390_GOTPLT32, R_390_GOTPLT64,
         R_390_GOTPLTENT},
        {R_390_TLS_GD32, R_390_TLS_GD64, R_390_TLS_GDCALL, R_390_TLS_LDM32, R_390_TLS_LDM64,
         R_390_TLS_LDCALL, R_390_TLS_IE32, R_390_TLS_IE64, R_390_TLS_IEENT, R_390_TLS_GOTIE12,
         R_390_TLS_GOTIE20, R_390_TLS_GOTIE32, R_390_TLS_GOTIE64, R_390_TLS_LOAD},
        {R_390_TLS_LE32, R_390_TLS_LE64}, {R_390_TLS_LDO32, R_390_TLS_LDO64});
    return needs(r_type);
  }

  // The types that read the GOT's place or an entry the scan makes, which
  // a section that is not loaded never gets.
  static bool reloc_uses_got(unsigned int r_type) {
    switch (r_type) {
      case R_390_GOT12: case R_390_GOT16: case R_390_GOT20: case R_390_GOT32: case R_390_GOT64:
      case R_390_GOTENT: case R_390_GOTPLT12: case R_390_GOTPLT16: case R_390_GOTPLT20:
      case R_390_GOTPLT32: case R_390_GOTPLT64: case R_390_GOTPLTENT: case R_390_GOTOFF16:
      case R_390_GOTOFF32: case R_390_GOTOFF64: case R_390_GOTPC: case R_390_GOTPCDBL:
      case R_390_PLTOFF16: case R_390_PLTOFF32: case R_390_PLTOFF64: case R_390_TLS_GD32:
      case R_390_TLS_GD64: case R_390_TLS_GDCALL: case R_390_TLS_LDM32: case R_390_TLS_LDM64:
      case R_390_TLS_LDCALL: case R_390_TLS_IE32: case R_390_TLS_IE64: case R_390_TLS_IEENT:
      case R_390_TLS_GOTIE12: case R_390_TLS_GOTIE20: case R_390_TLS_GOTIE32:
      case R_390_TLS_GOTIE64: case R_390_TLS_LOAD:
        return true;
      default:
        return false;
    }
  }

  static const unsigned int word = size / 8;
  // The relocation types that fill a whole word of the output.
  static const unsigned int r_word = size == 64 ? R_390_64 : R_390_32;
  static const unsigned int r_ie_word = size == 64 ? R_390_TLS_IE64 : R_390_TLS_IE32;
  static const unsigned int r_le_word = size == 64 ? R_390_TLS_LE64 : R_390_TLS_LE32;

  enum Got_type { GOT_TYPE_STANDARD = 0, GOT_TYPE_TLS_OFFSET = 1, GOT_TYPE_TLS_PAIR = 2 };

  Target_s390() : Base(&s390_info, R_390_COPY, r_word, R_390_TLS_DTPMOD) {}

  Got *got_section(Symbol_table *symtab, Layout *layout);
  bool has_got_section() const { return got_ != nullptr; }
  uint64_t got_address() const {
    mandrel_assert(got_plt_ != nullptr);
    return got_plt_->address();
  }
  uint64_t got_main_offset() const {
    mandrel_assert(got_ != nullptr && got_plt_ != nullptr);
    return got_->address() - got_plt_->address();
  }
  const Layout *layout() const { return layout_; }

  unsigned int first_plt_entry_offset() const override { return Plt::plt_entry_size; }
  unsigned int plt_entry_size() const override { return Plt::plt_entry_size; }

  // An incremental update's GOT and PLT at the previous output's counts,
  // and the entries that keep their places.
  Output_data_got_base *init_got_plt_for_update(Symbol_table *symtab, Layout *layout,
                                                unsigned int got_count,
                                                unsigned int plt_count) override;
  static const Update_got_types update_got_types;

  static tls::Tls_optimization optimize_tls_reloc(bool is_final, unsigned int r_type);
  // The GOT entry type a recorded relocation reads when an update applies
  // it again.
  static unsigned int update_reloc_got_type_of(unsigned int r_type) {
    switch (r_type) {
      case R_390_GOT12: case R_390_GOT16: case R_390_GOT20: case R_390_GOT32: case R_390_GOT64:
      case R_390_GOTENT: case R_390_GOTPLT12: case R_390_GOTPLT16: case R_390_GOTPLT20:
      case R_390_GOTPLT32: case R_390_GOTPLT64: case R_390_GOTPLTENT:
        return GOT_TYPE_STANDARD;
      case R_390_TLS_IE32: case R_390_TLS_IE64: case R_390_TLS_IEENT: case R_390_TLS_GOTIE12:
      case R_390_TLS_GOTIE20: case R_390_TLS_GOTIE32: case R_390_TLS_GOTIE64:
        return GOT_TYPE_TLS_OFFSET;
      case R_390_TLS_GD32: case R_390_TLS_GD64:
        return GOT_TYPE_TLS_PAIR;
      default:
        return -1U;
    }
  }

  // The scanner of one relocation section.
  class Scan {
   public:
    void local(Symbol_table *symtab, Layout *layout, Target_s390 *target, Relobj_type *object,
               unsigned int data_shndx, Output_section *output_section,
               const unsigned char *reloc, unsigned int r_type,
               const vadeda::Sym<size, true> &lsym, bool is_discarded);
    void global(Symbol_table *symtab, Layout *layout, Target_s390 *target, Relobj_type *object,
                unsigned int data_shndx, Output_section *output_section,
                const unsigned char *reloc, unsigned int r_type, Symbol *gsym);
    static bool local_reloc_may_be_function_pointer(unsigned int r_type) {
      return local_reloc_may_take_address(possible_function_pointer_reloc(r_type));
    }
    static bool global_reloc_may_be_function_pointer(unsigned int r_type, const Symbol *gsym) {
      return global_reloc_may_take_address(gsym, possible_function_pointer_reloc(r_type));
    }

   private:
    static bool possible_function_pointer_reloc(unsigned int r_type) {
      switch (r_type) {
        case R_390_32:
        case R_390_64:
        case R_390_PC32:
        case R_390_PC64:
        case R_390_PC32DBL:  // larl takes function addresses
        case R_390_GOT12:
        case R_390_GOT16:
        case R_390_GOT20:
        case R_390_GOT32:
        case R_390_GOT64:
        case R_390_GOTENT:
        case R_390_GOTOFF16:
        case R_390_GOTOFF32:
        case R_390_GOTOFF64:
          return true;
        default:
          return false;
      }
    }
    void check_non_pic(Relobj *object, unsigned int r_type, const Symbol *gsym = nullptr);
    void local_tls(Symbol_table *symtab, Layout *layout, Target_s390 *target,
                   Relobj_type *object, unsigned int data_shndx, Output_section *output_section,
                   const unsigned char *reloc, unsigned int r_type,
                   const vadeda::Sym<size, true> &lsym);
    void global_tls(Symbol_table *symtab, Layout *layout, Target_s390 *target,
                    Relobj_type *object, unsigned int data_shndx, Output_section *output_section,
                    const unsigned char *reloc, unsigned int r_type, Symbol *gsym);

    Non_pic_report non_pic_;
  };

  // The applier of one relocation section.
  class Relocate {
   public:
    static section_size_type field_size(unsigned int r_type) { return reloc_field_size(r_type); }
    bool relocate(const Relocate_info<size, true> *relinfo, unsigned int sh_type,
                  Target_s390 *target, Output_section *output_section, size_t relnum,
                  const unsigned char *preloc, const Sized_symbol<size> *gsym,
                  const Symbol_value<size> *psymval, unsigned char *view, Address address,
                  section_size_type view_size);

   private:
    Address relocate_tls(const Relocate_info<size, true> *relinfo, Target_s390 *target,
                         size_t relnum, const unsigned char *preloc, unsigned int r_type,
                         const Sized_symbol<size> *gsym, const Symbol_value<size> *psymval,
                         Output_section *output_section, unsigned char *view,
                         section_size_type view_size);
    static void tls_gd_to_le(const Relocate_info<size, true> *relinfo, size_t relnum,
                             off_t r_offset, unsigned char *view, section_size_type view_size);
    static void tls_ld_to_le(const Relocate_info<size, true> *relinfo, size_t relnum,
                             off_t r_offset, unsigned char *view, section_size_type view_size);
    static void tls_gd_to_ie(const Relocate_info<size, true> *relinfo, size_t relnum,
                             off_t r_offset, unsigned char *view, section_size_type view_size);
    static void tls_ie_to_le(const Relocate_info<size, true> *relinfo, size_t relnum,
                             off_t r_offset, unsigned char *view, section_size_type view_size);
  };

 protected:
  void do_finalize_sections(Layout *layout, const Input_objects *input_objects,
                            Symbol_table *symtab) override;
  Output_section_order do_own_section_order(const char *name) const override {
    return std::strcmp(name, ".got") == 0 ? got_order() : ORDER_INVALID;
  }
  std::string do_code_fill(size_t length) const override {
    if (length % 2 != 0) mandrel_warning("S/390 code fill of odd length requested");
    // bcr 0,%r7 in pairs.
    return std::string(length, '\x07');
  }
  bool do_is_defined_by_abi(const Symbol *sym) const override {
    return std::strcmp(sym->name(), "__tls_get_offset") == 0;
  }
  bool do_can_check_for_function_pointers() const override { return true; }
  // S/390 puts the thread pointer at the end of the TLS block.
  int64_t do_tls_offset_for_local(const Relobj *, unsigned int, unsigned int) const override {
    return tls_offset();
  }
  // An undefined symbol with no TLS segment to place it has no offset; its
  // entry is left 0 for the undefined-symbol error to be reported.
  int64_t do_tls_offset_for_global(Symbol *gsym, unsigned int) const override {
    if (gsym->is_undefined() && layout_ != nullptr && layout_->tls_segment() == nullptr)
      return 0;
    return tls_offset();
  }
  bool do_is_call_to_non_split(const Symbol *sym, const unsigned char *preloc,
                               const unsigned char *view,
                               section_size_type view_size) const override;
  void do_calls_non_split(Relobj *object, unsigned int shndx, section_offset_type fnoffset,
                          section_size_type fnsize, const unsigned char *prelocs,
                          size_t reloc_count, unsigned char *view, section_size_type view_size,
                          std::string *from, std::string *to) const override;

 private:
  // The base makes the PLT over the GOT-PLT pieces and places it.
  friend Base;
  bool rewrite_split_stack_prologue(Relobj *object, size_t f, const unsigned char *prelocs,
                                    size_t reloc_count, unsigned char *view,
                                    section_size_type view_size) const;
  int64_t tls_offset() const { return tls_offset_from_block_end(layout_); }

  void define_global_offset_table(Symbol_table *symtab);
  void add_plt_to_layout(Layout *layout);
  // The order of .got, which holds the GOT-PLT header, the IRELATIVE words
  // and the main GOT.
  static Output_section_order got_order() {
    return parameters->options().now() ? ORDER_RELRO_LAST : ORDER_DATA;
  }
  void add_got_to_layout(Symbol_table *symtab, Layout *layout, Output_data_space *got_irelative,
                         Got *got);

  static const Target::Target_info s390_info;

  using Base::got_;
  using Base::plt_;
  Got_plt *got_plt_ = nullptr;
  Output_data_space *got_irelative_ = nullptr;
  Symbol *global_offset_table_ = nullptr;
  Layout *layout_ = nullptr;
};

template <>
const Target::Target_info Target_s390<32>::s390_info = {
    32, true, EM_S390, false, false, true, true, true, '\0', "/lib/ld.so.1", 0x400000, 0x1000,
    0x1000, false, 0, 0, 0, 0, 0, nullptr, nullptr, "_start", 32,
};

template <>
const Target::Target_info Target_s390<64>::s390_info = {
    64, true, EM_S390, false, false, true, true, true, '\0', "/lib/ld64.so.1", 0x80000000, 0x1000,
    0x1000, false, 0, 0, 0, 0, 0, nullptr, nullptr, "_start", 64,
};

template <int size>
typename Target_s390<size>::Got *Target_s390<size>::got_section(Symbol_table *symtab,
                                                                Layout *layout) {
  if (got_ != nullptr) return got_;
  mandrel_assert(symtab != nullptr && layout != nullptr);
  got_plt_ = new Got_plt(layout);
  got_plt_->set_current_data_size(3 * word);
  add_got_to_layout(symtab, layout, new Output_data_space(word, "** GOT IRELATIVE PLT"),
                    new Got());
  return got_;
}

// The GOT-PLT header first, where _GLOBAL_OFFSET_TABLE_ points, then the
// IRELATIVE words and the main GOT, all in .got: an update's pieces where
// the previous link put them.
template <int size>
void Target_s390<size>::add_got_to_layout(Symbol_table *symtab, Layout *layout,
                                          Output_data_space *got_irelative, Got *got) {
  const bool now = parameters->options().now();
  const Output_section_order order = got_order();
  const Elf_Xword flags = SHF_ALLOC | SHF_WRITE;
  layout->add_output_section_data(".got", SHT_PROGBITS, flags, got_plt_, order, now);
  got_irelative_ = got_irelative;
  layout->add_output_section_data(".got", SHT_PROGBITS, flags, got_irelative_, order, now);
  got_ = got;
  layout->add_output_section_data(".got", SHT_PROGBITS, flags, got_, order, now);
  define_global_offset_table(symtab);
}

template <int size>
void Target_s390<size>::define_global_offset_table(Symbol_table *symtab) {
  global_offset_table_ = symtab->define_in_output_data(
      "_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED, got_plt_, 0, 0, STT_OBJECT,
      STB_LOCAL, STV_HIDDEN, 0, false, false);
}

template <int size>
void Target_s390<size>::add_plt_to_layout(Layout *layout) {
  if (parameters->options().vyn_generated_unwind_info())
    layout->add_eh_frame_for_plt(plt_, Plt::plt_eh_frame_cie, Plt::plt_eh_frame_cie_size,
                                 Plt::plt_eh_frame_fde, Plt::plt_eh_frame_fde_size);
  Output_section *os = layout->add_output_section_data(
      ".plt", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, plt_, ORDER_PLT, false);
  plt_->rela_plt()->output_section()->set_info_section(os);
}

template <int size>
const Update_got_types Target_s390<size>::update_got_types = {
    GOT_TYPE_STANDARD, GOT_TYPE_TLS_OFFSET, GOT_TYPE_TLS_PAIR, R_390_RELATIVE,
    R_390_GLOB_DAT,    R_390_TLS_TPOFF,     R_390_TLS_DTPMOD,  R_390_TLS_DTPOFF};

// The GOT-PLT and the PLT keep the previous counts, with no IRELATIVE
// words; the main GOT keeps its previous words, each free until kept or
// taken.
template <int size>
Output_data_got_base *Target_s390<size>::init_got_plt_for_update(Symbol_table *symtab,
                                                                 Layout *layout,
                                                                 unsigned int got_count,
                                                                 unsigned int plt_count) {
  mandrel_assert(got_ == nullptr && plt_ == nullptr);
  got_plt_ = new Got_plt(layout, plt_count);
  add_got_to_layout(symtab, layout, new Output_data_space(0, word, "** GOT IRELATIVE PLT"),
                    new Got(static_cast<off_t>(got_count) * word));
  this->init_plt_for_update(layout, plt_count);
  return got_;
}

template <int size>
void Target_s390<size>::do_finalize_sections(Layout *layout, const Input_objects *,
                                             Symbol_table *symtab) {
  // DT_PLTGOT names the GOT-PLT header at the start of .got; a 31-bit
  // loader walks .rela.plt as part of .rela.dyn.
  layout->add_target_dynamic_tags(false, got_plt_, plt_ != nullptr ? plt_->rela_plt() : nullptr,
                                  this->rela_dyn(), true, size == 32);
  layout_ = layout;
  this->emit_copy_relocs(layout);
  if (global_offset_table_ != nullptr)
    static_cast<Sized_symbol<size> *>(global_offset_table_)->set_symsize(got_->current_data_size());
  this->define_iplt_range_if_none(symtab, layout);
}

// The relocation scan.

template <int size>
tls::Tls_optimization Target_s390<size>::optimize_tls_reloc(bool is_final, unsigned int r_type) {
  if (parameters->options().shared()) return tls::TLSOPT_NONE;
  switch (r_type) {
    case R_390_TLS_GD32:
    case R_390_TLS_GD64:
    case R_390_TLS_GDCALL:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_TO_IE;
    case R_390_TLS_LDM32:
    case R_390_TLS_LDM64:
    case R_390_TLS_LDO32:
    case R_390_TLS_LDO64:
    case R_390_TLS_LDCALL:
      return tls::TLSOPT_TO_LE;
    case R_390_TLS_IE32:
    case R_390_TLS_IE64:
    case R_390_TLS_GOTIE32:
    case R_390_TLS_GOTIE64:
    case R_390_TLS_LOAD:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_NONE;
    case R_390_TLS_GOTIE12:
    case R_390_TLS_GOTIE20:
    case R_390_TLS_IEENT:
    case R_390_TLS_LE32:
    case R_390_TLS_LE64:
      return tls::TLSOPT_NONE;
    default:
      mandrel_unreachable();
  }
}

// The types the dynamic linker applies pass silently; any other type in a
// dynamic relocation is reported once per section.  Output that is not
// position-independent reaches here only for symbols that need a dynamic
// relocation anyway, and is reported alike.
template <int size>
void Target_s390<size>::Scan::check_non_pic(Relobj *object, unsigned int r_type,
                                            const Symbol *gsym) {
  mandrel_assert(r_type != R_390_NONE);
  switch (r_type) {
    case R_390_8:
    case R_390_16:
    case R_390_32:
    case R_390_PC16:
    case R_390_PC16DBL:
    case R_390_PC32:
    case R_390_PC32DBL:
    case R_390_COPY:
    case R_390_GLOB_DAT:
    case R_390_JMP_SLOT:
    case R_390_RELATIVE:
    case R_390_IRELATIVE:
    case R_390_TLS_DTPMOD:
    case R_390_TLS_DTPOFF:
    case R_390_TLS_TPOFF:
      return;
    case R_390_64:
    case R_390_PC64:
      if (size == 64) return;
      break;
    default:
      break;
  }
  non_pic_.report(object, reloc_type_in_message<Target_s390>(r_type), gsym);
}

template <int size>
void Target_s390<size>::Scan::local(Symbol_table *symtab, Layout *layout, Target_s390 *target,
                                    Relobj_type *object, unsigned int data_shndx,
                                    Output_section *output_section, const unsigned char *reloc,
                                    unsigned int r_type, const vadeda::Sym<size, true> &lsym,
                                    bool is_discarded) {
  if (is_discarded) return;
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool is_ifunc = scan_local_ifunc_plt(target, symtab, layout, object, r_sym, lsym, r_type,
                                             get_reference_flags(r_type));
  const bool pic = parameters->options().shared() || parameters->options().pie();
  // A local symbol's distance is fixed at link time.
  if (is_distance(r_type)) return;

  switch (r_type) {
    case R_390_NONE:
    case R_390_GNU_VTINHERIT:
    case R_390_GNU_VTENTRY:
    case R_390_PLT12DBL:
    case R_390_PLT16DBL:
    case R_390_PLT24DBL:
    case R_390_PLT32:
    case R_390_PLT32DBL:
    case R_390_PLT64:
      break;

    case R_390_8:
    case R_390_12:
    case R_390_16:
    case R_390_20:
    case R_390_32:
    case R_390_64:
      if (!pic || local_is_absolute(object, r_sym)) break;
      if (r_type == r_word) {
        target->rela_dyn_section(layout)->add_local_relative(
            object, r_sym, R_390_RELATIVE, output_section, data_shndx, r_offset, r_addend,
            is_ifunc);
        break;
      }
      if (size == 64) {
        refuse_narrow_word_in_pic<Target_s390>(object, r_type, nullptr);
        break;
      }
      if (r_type == R_390_64) break;  // in a 31-bit link
      check_non_pic(object, r_type);
      scan_local_dynamic_reloc(target, layout, object, r_sym, lsym, r_type, output_section,
                               data_shndx, r_offset, r_addend);
      break;

    case R_390_GOT12:
    case R_390_GOT16:
    case R_390_GOT20:
    case R_390_GOT32:
    case R_390_GOT64:
    case R_390_GOTENT:
    case R_390_GOTPLT12:
    case R_390_GOTPLT16:
    case R_390_GOTPLT20:
    case R_390_GOTPLT32:
    case R_390_GOTPLT64:
    case R_390_GOTPLTENT:
      scan_local_got_entry(target, symtab, layout, object, r_sym, GOT_TYPE_STANDARD, is_ifunc, pic,
                           R_390_RELATIVE);
      break;

    case R_390_COPY:
    case R_390_GLOB_DAT:
    case R_390_JMP_SLOT:
    case R_390_RELATIVE:
    case R_390_IRELATIVE:
    case R_390_TLS_DTPMOD:
    case R_390_TLS_DTPOFF:
    case R_390_TLS_TPOFF:
      rela_unexpected_reloc(object, r_type);
      break;

    case R_390_GOTOFF16:
    case R_390_GOTOFF32:
    case R_390_GOTOFF64:
    case R_390_GOTPC:
    case R_390_GOTPCDBL:
    case R_390_PLTOFF16:
    case R_390_PLTOFF32:
    case R_390_PLTOFF64:
      target->got_section(symtab, layout);
      break;

    default:
      if (get_reference_flags(r_type) & Symbol::TLS_REF)
        local_tls(symtab, layout, target, object, data_shndx, output_section, reloc, r_type,
                  lsym);
      else
        rela_unsupported_reloc_local(object, r_type);
      break;
  }
}

template <int size>
void Target_s390<size>::Scan::local_tls(Symbol_table *symtab, Layout *layout,
                                        Target_s390 *target, Relobj_type *object,
                                        unsigned int data_shndx, Output_section *output_section,
                                        const unsigned char *reloc, unsigned int r_type,
                                        const vadeda::Sym<size, true> &lsym) {
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool shared = parameters->options().shared();
  const tls::Tls_optimization o = optimize_tls_reloc(!shared, r_type);
  switch (r_type) {
    case R_390_TLS_GDCALL:
    case R_390_TLS_GD32:
    case R_390_TLS_GD64:
      if (o == tls::TLSOPT_NONE) {
        scan_local_tls_pair(target, symtab, layout, object, r_sym, lsym, GOT_TYPE_TLS_PAIR,
                            R_390_TLS_DTPMOD);
      } else if (o != tls::TLSOPT_TO_LE) {
        rela_unsupported_reloc_local(object, r_type);
      }
      break;
    case R_390_TLS_LDCALL:
    case R_390_TLS_LDM32:
    case R_390_TLS_LDM64:
      if (!scan_tls_module_index(target, symtab, layout, object, o))
        rela_unsupported_reloc_local(object, r_type);
      break;
    case R_390_TLS_LDO32:
    case R_390_TLS_LDO64:
      break;
    case R_390_TLS_IE32:
    case R_390_TLS_IE64:
    case R_390_TLS_LOAD:
    case R_390_TLS_GOTIE12:
    case R_390_TLS_GOTIE20:
    case R_390_TLS_GOTIE32:
    case R_390_TLS_GOTIE64:
    case R_390_TLS_IEENT:
      if ((r_type == R_390_TLS_IE32 || r_type == R_390_TLS_IE64) && shared &&
          o == tls::TLSOPT_NONE) {
        if (r_type == r_ie_word)
          target->rela_dyn_section(layout)->add_local_relative(
              object, r_sym, R_390_RELATIVE, output_section, data_shndx, r_offset, r_addend,
              false);
        else
          rela_unsupported_reloc_local(object, r_type);
      }
      layout->set_has_static_tls();
      if (o == tls::TLSOPT_NONE) {
        Got *got = target->got_section(symtab, layout);
        if (shared)
          got->add_local_with_rel(object, r_sym, GOT_TYPE_TLS_OFFSET,
                                  target->rela_dyn_section(layout), R_390_TLS_TPOFF);
        else
          got->add_local_plt(object, r_sym, GOT_TYPE_TLS_OFFSET);
      } else if (o != tls::TLSOPT_TO_LE) {
        rela_unsupported_reloc_local(object, r_type);
      }
      break;
    case R_390_TLS_LE32:
    case R_390_TLS_LE64:
      layout->set_has_static_tls();
      if (!shared) break;
      if (r_type != r_le_word) {
        rela_unsupported_reloc_local(object, r_type);
      } else if (lsym.get_st_type() == STT_SECTION) {
        // A thread-pointer offset against a section in a shared library
        // names no symbol the loader could place.
        rela_unsupported_reloc_local(object, r_type);
      } else {
        target->rela_dyn_section(layout)->add_local(object, r_sym, R_390_TLS_TPOFF,
                                                    output_section, data_shndx, r_offset,
                                                    r_addend);
      }
      break;
    default:
      mandrel_unreachable();
  }
}

template <int size>
void Target_s390<size>::Scan::global(Symbol_table *symtab, Layout *layout, Target_s390 *target,
                                     Relobj_type *object, unsigned int data_shndx,
                                     Output_section *output_section, const unsigned char *reloc,
                                     unsigned int r_type, Symbol *gsym) {
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool shared = parameters->options().shared();
  const bool pic = shared || parameters->options().pie();
  scan_global_offset_table_reference(target, symtab, layout, gsym);
  scan_global_ifunc_plt(target, symtab, layout, object, gsym, r_type, get_reference_flags(r_type));

  switch (is_distance(r_type) ? R_390_PC32 : r_type) {
    case R_390_NONE:
    case R_390_GNU_VTINHERIT:
    case R_390_GNU_VTENTRY:
      break;

    case R_390_8:
    case R_390_12:
    case R_390_16:
    case R_390_20:
    case R_390_32:
    case R_390_64: {
      if (scan_global_function_word(
              gsym, r_type == r_word, [&] { return target->rela_dyn_section(layout); }, r_type,
              output_section, object, data_shndx, r_offset, r_addend))
        break;
      if (!scan_global_address_needs_dynamic(target, symtab, layout, gsym,
                                             get_reference_flags(r_type)))
        break;
      if (!pic && gsym->may_need_copy_reloc()) {
        target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
        break;
      }
      if (pic && size == 64 && r_type != r_word) {
        refuse_narrow_word_in_pic<Target_s390>(object, r_type, gsym);
        break;
      }
      if (r_type == r_word &&
          scan_global_ifunc_word(target, layout, gsym, R_390_RELATIVE, output_section, object,
                                 data_shndx, r_offset, r_addend))
        break;
      if (scan_global_word_relative(target, layout, gsym, r_type == r_word, r_type == r_word,
                                    R_390_IRELATIVE, R_390_RELATIVE, output_section, object,
                                    data_shndx, r_offset, r_addend))
        break;
      check_non_pic(object, r_type, gsym);
      target->rela_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                   data_shndx, r_offset, r_addend);
      break;
    }

    case R_390_PC32:  // every distance
      if (refuse_weak_undefined_distance<Target_s390>(object, r_type, gsym,
                                                      distance_holds_address<size>(r_type)))
        break;
      // Not scan_global_pc_relative: an executable that takes a library function's address
      // here makes the PLT entry the function's address for every module.
      if (!scan_global_address_needs_dynamic(target, symtab, layout, gsym,
                                             get_reference_flags(r_type)))
        break;
      if (!shared && !parameters->options().relocatable() && gsym->may_need_copy_reloc()) {
        target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
      } else if (size == 64 && r_type != R_390_PC64) {
        // An executable lies more than 4 GiB from the libraries the loader
        // places, and a library from the copy of its variable that an
        // executable makes: beyond any PC-relative field but a whole word.
        refuse_unloadable_reference<Target_s390>(object, r_type, gsym);
      } else {
        check_non_pic(object, r_type, gsym);
        target->rela_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                     data_shndx, r_offset, r_addend);
      }
      break;

    case R_390_PLT12DBL:
    case R_390_PLT16DBL:
    case R_390_PLT24DBL:
    case R_390_PLT32:
    case R_390_PLT32DBL:
    case R_390_PLT64:
      scan_global_call(target, symtab, layout, gsym);
      break;

    case R_390_GOT12:
    case R_390_GOT16:
    case R_390_GOT20:
    case R_390_GOT32:
    case R_390_GOT64:
    case R_390_GOTENT:
    case R_390_GOTPLT12:
    case R_390_GOTPLT16:
    case R_390_GOTPLT20:
    case R_390_GOTPLT32:
    case R_390_GOTPLT64:
    case R_390_GOTPLTENT:
      if (!scan_global_ifunc_got_entry(target, symtab, layout, gsym, GOT_TYPE_STANDARD,
                                       R_390_RELATIVE))
        scan_global_got_entry(target, symtab, layout, gsym, GOT_TYPE_STANDARD,
                              {R_390_GLOB_DAT, R_390_RELATIVE, false, false});
      break;

    case R_390_COPY:
    case R_390_GLOB_DAT:
    case R_390_JMP_SLOT:
    case R_390_RELATIVE:
    case R_390_IRELATIVE:
    case R_390_TLS_DTPMOD:
    case R_390_TLS_DTPOFF:
    case R_390_TLS_TPOFF:
      rela_unexpected_reloc(object, r_type);
      break;

    case R_390_GOTOFF16:
    case R_390_GOTOFF32:
    case R_390_GOTOFF64:
    case R_390_GOTPC:
    case R_390_GOTPCDBL:
      target->got_section(symtab, layout);
      break;
    case R_390_PLTOFF16:
    case R_390_PLTOFF32:
    case R_390_PLTOFF64:
      target->got_section(symtab, layout);
      if (!gsym->final_value_is_known() && !gsym->has_plt_offset())
        target->make_plt_entry(symtab, layout, gsym);
      break;

    default:
      if (get_reference_flags(r_type) & Symbol::TLS_REF)
        global_tls(symtab, layout, target, object, data_shndx, output_section, reloc, r_type,
                   gsym);
      else
        rela_unsupported_reloc_global(object, r_type, gsym);
      break;
  }
}

template <int size>
void Target_s390<size>::Scan::global_tls(Symbol_table *symtab, Layout *layout,
                                         Target_s390 *target, Relobj_type *object,
                                         unsigned int data_shndx, Output_section *output_section,
                                         const unsigned char *reloc, unsigned int r_type,
                                         Symbol *gsym) {
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool shared = parameters->options().shared();
  // An undefined weak TLS symbol of an executable resolves to local exec.
  bool is_final = gsym->final_value_is_known();
  if (!is_final &&
      (r_type == R_390_TLS_GOTIE32 || r_type == R_390_TLS_GOTIE64 ||
       r_type == R_390_TLS_IE32 || r_type == R_390_TLS_IE64) &&
      gsym->is_undefined() && !shared)
    is_final = !parameters->options().relocatable();
  const tls::Tls_optimization o = Target_s390::optimize_global_tls_reloc(is_final, r_type);
  switch (r_type) {
    case R_390_TLS_GDCALL:
    case R_390_TLS_GD32:
    case R_390_TLS_GD64:
      if (!scan_global_tls_gd(target, symtab, layout, object, gsym, o, GOT_TYPE_TLS_PAIR,
                              GOT_TYPE_TLS_OFFSET, R_390_TLS_DTPMOD, R_390_TLS_DTPOFF,
                              R_390_TLS_TPOFF))
        rela_unsupported_reloc_global(object, r_type, gsym);
      break;
    case R_390_TLS_LDCALL:
    case R_390_TLS_LDM32:
    case R_390_TLS_LDM64:
      if (!scan_tls_module_index(target, symtab, layout, object, o))
        rela_unsupported_reloc_global(object, r_type, gsym);
      break;
    case R_390_TLS_LDO32:
    case R_390_TLS_LDO64:
      break;
    case R_390_TLS_IE32:
    case R_390_TLS_IE64:
    case R_390_TLS_LOAD:
    case R_390_TLS_GOTIE12:
    case R_390_TLS_GOTIE20:
    case R_390_TLS_GOTIE32:
    case R_390_TLS_GOTIE64:
    case R_390_TLS_IEENT:
      if ((r_type == R_390_TLS_IE32 || r_type == R_390_TLS_IE64) && shared) {
        if (r_type == r_ie_word)
          target->rela_dyn_section(layout)->add_global_relative(
              gsym, R_390_RELATIVE, output_section, object, data_shndx, r_offset, r_addend,
              false);
        else
          rela_unsupported_reloc_global(object, r_type, gsym);
      }
      layout->set_has_static_tls();
      if (o == tls::TLSOPT_NONE) {
        Got *got = target->got_section(symtab, layout);
        // An incremental-mode link leaves the offset to the loader, as the
        // update that keeps the entry does, where there is one.
        if ((is_final && !shared && !parameters->incremental()) ||
            tls_offset_entries_are_static())
          got->add_global_plt(gsym, GOT_TYPE_TLS_OFFSET);
        else
          got->add_global_with_rel(gsym, GOT_TYPE_TLS_OFFSET, target->rela_dyn_section(layout),
                                   R_390_TLS_TPOFF);
      } else if (o != tls::TLSOPT_TO_LE) {
        rela_unsupported_reloc_global(object, r_type, gsym);
      }
      break;
    case R_390_TLS_LE32:
    case R_390_TLS_LE64:
      layout->set_has_static_tls();
      if (!shared) break;
      if (r_type == r_le_word)
        target->rela_dyn_section(layout)->add_global(gsym, R_390_TLS_TPOFF, output_section,
                                                     object, data_shndx, r_offset, r_addend);
      else
        rela_unsupported_reloc_global(object, r_type, gsym);
      break;
    default:
      mandrel_unreachable();
  }
}

// Relocation application.

template <int size>
bool Target_s390<size>::Relocate::relocate(const Relocate_info<size, true> *relinfo,
                                           unsigned int, Target_s390 *target,
                                           Output_section *output_section, size_t relnum,
                                           const unsigned char *preloc,
                                           const Sized_symbol<size> *gsym,
                                           const Symbol_value<size> *psymval,
                                           unsigned char *view, Address address,
                                           section_size_type view_size) {
  if (view == nullptr) return true;
  const unsigned int r_type = Classify_reloc::get_r_type(preloc);
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const Address A = static_cast<Address>(Classify_reloc::get_r_addend(preloc));
  Relobj_type *object = relinfo->object;
  // A distance the scan refused: its message said all there is.
  if (is_distance(r_type) &&
      weak_undefined_distance_was_refused(relinfo, gsym, distance_holds_address<size>(r_type)))
    return true;

  Symbol_value<size> symval;
  psymval = rela_plt_symbol_value<size, true>(target, gsym, psymval, object, r_sym,
                                              get_reference_flags(r_type), &symval);
  auto got_offset = [&](unsigned int got_type) -> Address {
    return static_cast<Address>(rela_reserved_got_offset<size, true, Classify_reloc>(
        relinfo, relnum, preloc, gsym, got_type));
  };

  const Address P = address;
  Address value = 0;
  switch (get_reference_flags(r_type) & Symbol::TLS_REF ? R_390_TLS_LOAD : r_type) {
    case R_390_TLS_LOAD:  // every TLS type
      value = relocate_tls(relinfo, target, relnum, preloc, r_type, gsym, psymval,
                           output_section, view, view_size);
      break;
    case R_390_GOTPC:
    case R_390_GOTPCDBL:
      value = static_cast<Address>(target->got_address()) + A;
      break;
    case R_390_PLTOFF16:
    case R_390_PLTOFF32:
    case R_390_PLTOFF64:
    case R_390_GOTOFF16:
    case R_390_GOTOFF32:
    case R_390_GOTOFF64:
      value = psymval->value(object, A) - static_cast<Address>(target->got_address());
      break;
    case R_390_GOT12:
    case R_390_GOT16:
    case R_390_GOT20:
    case R_390_GOT32:
    case R_390_GOT64:
    case R_390_GOTENT:
    case R_390_GOTPLT12:
    case R_390_GOTPLT16:
    case R_390_GOTPLT20:
    case R_390_GOTPLT32:
    case R_390_GOTPLT64:
    case R_390_GOTPLTENT:
      value = got_offset(GOT_TYPE_STANDARD) + static_cast<Address>(target->got_main_offset()) + A;
      break;
    default:
      value = psymval->value(object, A);
      break;
  }

  typedef typename vadeda::Elf_types<size>::Elf_Swxword Signed;
  const int64_t sv = static_cast<Signed>(value);
  const int64_t pcrel = distance<size>(value, P);
  Status status = STATUS_OK;
  // What an overflow report names: the distance a PC-relative field was to
  // hold, else the value.
  Reloc_overflow_value what = Reloc_overflow_value::of_value(static_cast<uint64_t>(sv));
  switch (r_type) {
    case R_390_NONE:
    case R_390_GNU_VTINHERIT:
    case R_390_GNU_VTENTRY:
    case R_390_TLS_GDCALL:
    case R_390_TLS_LDCALL:
    case R_390_TLS_LOAD:
      break;
    case R_390_8:
      if (!rela_fits_either(sv, 8))
        status = STATUS_OVERFLOW;
      else
        view[0] = static_cast<unsigned char>(value);
      break;
    case R_390_12:
    case R_390_GOT12:
    case R_390_GOTPLT12:
    case R_390_TLS_GOTIE12:
      status = rela12(view, sv);
      break;
    case R_390_16:
    case R_390_GOT16:
    case R_390_GOTOFF16:
    case R_390_GOTPLT16:
    case R_390_PLTOFF16:
      status = rela16(view, sv);
      break;
    case R_390_20:
    case R_390_GOT20:
    case R_390_GOTPLT20:
    case R_390_TLS_GOTIE20:
      status = rela20(view, sv);
      break;
    case R_390_32:
      // A 64-bit value must fit the word one way or the other.
      if (size == 64 && !rela_fits_either(sv, 32))
        status = STATUS_OVERFLOW;
      else
        put32(view, value);
      break;
    case R_390_GOT32:
    case R_390_GOTOFF32:
    case R_390_GOTPLT32:
    case R_390_PLTOFF32:
    case R_390_TLS_GD32:
    case R_390_TLS_GOTIE32:
    case R_390_TLS_LDM32:
    case R_390_TLS_IE32:
    case R_390_TLS_LE32:
    case R_390_TLS_LDO32:
      put32(view, value);
      break;
    case R_390_64:
    case R_390_GOT64:
    case R_390_GOTOFF64:
    case R_390_GOTPLT64:
    case R_390_PLTOFF64:
    case R_390_TLS_GD64:
    case R_390_TLS_GOTIE64:
    case R_390_TLS_LDM64:
    case R_390_TLS_IE64:
    case R_390_TLS_LE64:
    case R_390_TLS_LDO64:
      Swap_unaligned<64, true>::writeval(view, static_cast<uint64_t>(value));
      break;
    case R_390_PC16:
      what = Reloc_overflow_value::of_distance(static_cast<uint64_t>(pcrel));
      if (!rela_fits_signed(pcrel, 16))
        status = STATUS_OVERFLOW;
      else
        put16(view, static_cast<uint64_t>(pcrel));
      break;
    case R_390_PC32:
      what = Reloc_overflow_value::of_distance(static_cast<uint64_t>(pcrel));
      if (size == 64 && !rela_fits_signed(pcrel, 32))
        status = STATUS_OVERFLOW;
      else
        put32(view, static_cast<uint64_t>(pcrel));
      break;
    case R_390_PLT32:
    case R_390_GOTPC:
      put32(view, static_cast<uint64_t>(pcrel));
      break;
    case R_390_PC64:
    case R_390_PLT64:
      Swap_unaligned<64, true>::writeval(view, static_cast<Address>(value - P));
      break;
    case R_390_PC12DBL:
    case R_390_PLT12DBL:
      what = Reloc_overflow_value::of_distance(static_cast<uint64_t>(pcrel));
      status = pcrela12dbl(view, pcrel);
      break;
    case R_390_PC16DBL:
    case R_390_PLT16DBL:
      what = Reloc_overflow_value::of_distance(static_cast<uint64_t>(pcrel));
      status = pcrela16dbl(view, pcrel);
      break;
    case R_390_PC24DBL:
    case R_390_PLT24DBL:
      what = Reloc_overflow_value::of_distance(static_cast<uint64_t>(pcrel));
      status = pcrela24dbl(view, pcrel);
      break;
    case R_390_PC32DBL:
    case R_390_PLT32DBL:
    case R_390_GOTPCDBL:
      what = Reloc_overflow_value::of_distance(static_cast<uint64_t>(pcrel));
      status = pcrela32dbl(view, pcrel, P, size == 64);
      break;
    case R_390_GOTENT:
    case R_390_GOTPLTENT:
    case R_390_TLS_IEENT: {
      const int64_t d = distance<size>(value + static_cast<Address>(target->got_address()), P);
      what = Reloc_overflow_value::of_distance(static_cast<uint64_t>(d));
      status = pcrela32dbl(view, d, P, size == 64);
      break;
    }
    case R_390_COPY:
    case R_390_GLOB_DAT:
    case R_390_JMP_SLOT:
    case R_390_RELATIVE:
    case R_390_IRELATIVE:
    case R_390_TLS_DTPMOD:
    case R_390_TLS_DTPOFF:
    case R_390_TLS_TPOFF:
      mandrel_error_at_location(relinfo, relnum, r_offset, "unexpected reloc %u in object file",
                                r_type);
      break;
    default:
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      break;
  }
  if (status == STATUS_OVERFLOW)
    report_reloc_overflow<Target_s390>(relinfo, relnum, r_offset, r_type, gsym, r_sym, what);
  return true;
}

template <int size>
typename Target_s390<size>::Address Target_s390<size>::Relocate::relocate_tls(
    const Relocate_info<size, true> *relinfo, Target_s390 *target, size_t relnum,
    const unsigned char *preloc, unsigned int r_type, const Sized_symbol<size> *gsym,
    const Symbol_value<size> *psymval, Output_section *output_section, unsigned char *view,
    section_size_type view_size) {
  Relobj_type *object = relinfo->object;
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const Address A = static_cast<Address>(Classify_reloc::get_r_addend(preloc));
  const Output_segment *tls_segment = relinfo->layout->tls_segment();
  const Address v0 = psymval->value(object, A);
  const bool shared = parameters->options().shared();
  const bool exec = !shared && !parameters->options().relocatable();
  const bool is_final = gsym != nullptr ? gsym->final_value_is_known() : !shared;
  const tls::Tls_optimization o = gsym != nullptr
                                      ? Target_s390::optimize_global_tls_reloc(is_final, r_type)
                                      : optimize_tls_reloc(is_final, r_type);
  // The thread-pointer offset of the symbol, 0 when there is no TLS
  // segment to measure it by.
  auto tp_offset = [&]() -> Address {
    if (tls_segment == nullptr) {
      rela_tls_segment_missing(gsym, relinfo, relnum, r_offset);
      return 0;
    }
    return v0 - static_cast<Address>(tls_segment->memsz());
  };
  auto got_entry = [&](unsigned int got_type) -> Address {
    return static_cast<Address>(rela_reserved_got_offset<size, true, Classify_reloc>(
               relinfo, relnum, preloc, gsym, got_type)) +
           static_cast<Address>(target->got_main_offset());
  };

  switch (r_type) {
    case R_390_TLS_LOAD:
      if ((gsym != nullptr && gsym->is_undefined() && exec) || o == tls::TLSOPT_TO_LE) {
        if (tls_segment == nullptr && !(gsym != nullptr && gsym->is_undefined() && exec))
          rela_tls_segment_missing(gsym, relinfo, relnum, r_offset);
        else
          tls_ie_to_le(relinfo, relnum, r_offset, view, view_size);
      } else if (o != tls::TLSOPT_NONE) {
        mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc type %u",
                                  r_type);
      }
      return 0;
    case R_390_TLS_GDCALL:
      if (o == tls::TLSOPT_TO_LE) {
        if (tls_segment == nullptr)
          rela_tls_segment_missing(gsym, relinfo, relnum, r_offset);
        else
          tls_gd_to_le(relinfo, relnum, r_offset, view, view_size);
      } else if (o == tls::TLSOPT_TO_IE) {
        tls_gd_to_ie(relinfo, relnum, r_offset, view, view_size);
      } else if (o != tls::TLSOPT_NONE) {
        mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      }
      return 0;
    case R_390_TLS_LDCALL:
      if (o == tls::TLSOPT_TO_LE)
        tls_ld_to_le(relinfo, relnum, r_offset, view, view_size);
      else if (o != tls::TLSOPT_NONE)
        mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      return 0;
    case R_390_TLS_GD32:
    case R_390_TLS_GD64:
      if (o == tls::TLSOPT_TO_LE) return tp_offset();
      return got_entry(o == tls::TLSOPT_TO_IE ? GOT_TYPE_TLS_OFFSET : GOT_TYPE_TLS_PAIR) + A;
    case R_390_TLS_LDM32:
    case R_390_TLS_LDM64:
      if (o == tls::TLSOPT_TO_LE) return 0;
      if (o == tls::TLSOPT_NONE) {
        mandrel_assert(target->got_mod_index_offset() != -1U);
        return target->got_mod_index_offset() +
               static_cast<Address>(target->got_main_offset()) + A;
      }
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      return 0;
    case R_390_TLS_LDO32:
    case R_390_TLS_LDO64: {
      // Debugging sections keep module-relative offsets.
      const bool is_alloc =
          output_section == nullptr || (output_section->flags() & SHF_ALLOC) != 0;
      if (o == tls::TLSOPT_TO_LE && is_alloc) return tp_offset();
      return v0;
    }
    case R_390_TLS_GOTIE12:
    case R_390_TLS_GOTIE20:
    case R_390_TLS_GOTIE32:
    case R_390_TLS_GOTIE64:
    case R_390_TLS_IE32:
    case R_390_TLS_IE64:
    case R_390_TLS_IEENT:
      if (gsym != nullptr && gsym->is_undefined() && exec && r_type != R_390_TLS_GOTIE12 &&
          r_type != R_390_TLS_IEENT && r_type != R_390_TLS_GOTIE20)
        return v0;
      if (o == tls::TLSOPT_TO_LE) return tp_offset();
      if (o == tls::TLSOPT_NONE) {
        const Address e = got_entry(GOT_TYPE_TLS_OFFSET);
        if (r_type == R_390_TLS_IE32 || r_type == R_390_TLS_IE64)
          return A + static_cast<Address>(target->got_address()) + e;
        return A + e;
      }
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc type %u", r_type);
      return 0;
    case R_390_TLS_LE32:
    case R_390_TLS_LE64:
      return tp_offset();
    default:
      mandrel_unreachable();
  }
}

// The TLS rewrites read and write only inside the section.
template <int size>
bool tls_insn_in_range(const Relocate_info<size, true> *relinfo, size_t relnum, off_t r_offset,
                       section_size_type length, section_size_type view_size) {
  if (r_offset < 0 || static_cast<section_size_type>(r_offset) + length > view_size) {
    mandrel_error_at_location(relinfo, relnum, r_offset, "TLS relocation out of range");
    return false;
  }
  return true;
}

// A general- or local-dynamic call becomes a no-operation of its length.
template <int size>
void tls_call_to_nop(const Relocate_info<size, true> *relinfo, size_t relnum, off_t r_offset,
                     unsigned char *view, section_size_type view_size, section_size_type first,
                     const char *message) {
  if (!tls_insn_in_range(relinfo, relnum, r_offset, first, view_size)) return;
  if (view[0] == 0x0d) {
    std::memcpy(view, "\x07\x07", 2);  // bcr 0,%r7
  } else if (view[0] == 0x4d) {
    if (tls_insn_in_range(relinfo, relnum, r_offset, 4, view_size))
      std::memcpy(view, "\x47\x00\x00\x00", 4);  // bc 0,0
  } else if (view[0] == 0xc0) {
    if (!tls_insn_in_range(relinfo, relnum, r_offset, 6, view_size)) return;
    if (view[1] == 0xe5)
      std::memcpy(view + 1, "\x04\x00\x00\x00\x00", 5);  // brcl 0,...
    else
      mandrel_error_at_location(relinfo, relnum, r_offset, "%s", message);
  } else {
    mandrel_error_at_location(relinfo, relnum, r_offset, "%s", message);
  }
}

template <int size>
void Target_s390<size>::Relocate::tls_gd_to_le(const Relocate_info<size, true> *relinfo,
                                               size_t relnum, off_t r_offset,
                                               unsigned char *view,
                                               section_size_type view_size) {
  tls_call_to_nop(relinfo, relnum, r_offset, view, view_size, 2, "unsupported op for GD to LE");
}

template <int size>
void Target_s390<size>::Relocate::tls_ld_to_le(const Relocate_info<size, true> *relinfo,
                                               size_t relnum, off_t r_offset,
                                               unsigned char *view,
                                               section_size_type view_size) {
  tls_call_to_nop(relinfo, relnum, r_offset, view, view_size, 4, "unsupported op for LD to LE");
}

template <int size>
void Target_s390<size>::Relocate::tls_gd_to_ie(const Relocate_info<size, true> *relinfo,
                                               size_t relnum, off_t r_offset,
                                               unsigned char *view,
                                               section_size_type view_size) {
  if (!tls_insn_in_range(relinfo, relnum, r_offset, 4, view_size)) return;
  if (view[0] == 0x4d) {
    std::memcpy(view, "\x58\x22\xc0\x00", 4);  // l %r2,0(%r2,%r12)
  } else if (view[0] == 0xc0) {
    if (!tls_insn_in_range(relinfo, relnum, r_offset, 6, view_size)) return;
    if (view[1] == 0xe5)
      std::memcpy(view, size == 64 ? "\xe3\x22\xc0\x00\x00\x04" : "\x58\x22\xc0\x00\x07\x07", 6);
    else
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported op for GD to IE");
  } else {
    mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported op for GD to IE");
  }
}

// The load of the thread-pointer offset from the GOT becomes a copy of
// the register that now holds the offset itself.
template <int size>
void Target_s390<size>::Relocate::tls_ie_to_le(const Relocate_info<size, true> *relinfo,
                                               size_t relnum, off_t r_offset,
                                               unsigned char *view,
                                               section_size_type view_size) {
  if (!tls_insn_in_range(relinfo, relnum, r_offset, 4, view_size)) return;
  bool is_long = false;
  if (view[0] == 0x58) {
    if ((view[2] & 0x0f) != 0 || view[3] != 0) {
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported op for IE to LE");
      return;
    }
  } else if (view[0] == 0xe3) {
    if (!tls_insn_in_range(relinfo, relnum, r_offset, 6, view_size)) return;
    if (view[5] != 0x04 || (view[2] & 0x0f) != 0 || view[3] != 0 || view[4] != 0) {
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported op for IE to LE");
      return;
    }
    is_long = true;
  } else {
    mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported op for IE to LE");
    return;
  }
  const unsigned int rx = view[1] >> 4;
  const unsigned int ri = view[1] & 0x0f;
  const unsigned int rb = view[2] >> 4;
  unsigned int r;
  if (rb == 0 || rb == 12)
    r = ri;
  else if (ri == 0 || ri == 12)
    r = rb;
  else {
    mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported op for IE to LE");
    return;
  }
  const unsigned char regs = static_cast<unsigned char>(rx << 4 | r);
  if (is_long) {
    const unsigned char sllg[6] = {0xeb, regs, 0x00, 0x00, 0x00, 0x0d};  // sllg rX,R,0
    std::memcpy(view, sllg, 6);
  } else {
    const unsigned char lr[4] = {0x18, regs, 0x07, 0x00};  // lr rX,R; bcr 0,%r0
    std::memcpy(view, lr, 4);
  }
}

// Split stacks.

// The prologue pieces: the profiling call's saves and calls, the read of
// the thread pointer and the compare with the stack limit, the larl of
// the parameter block and the branches to the allocating routine.
const char ss_code_larl[] = "\xc0\x10";
const char ss_code_brasl[] = "\xc0\xe5";
const char ss_code_bras_8[] = "\xa7\x15\x00\x06";
const char ss_code_l_basr[] = "\x58\xe0\x10\x00\x58\x10\x10\x04\x0d\xee";
const char ss_code_a_basr[] = "\x18\xe1\x5a\xe0\x10\x00\x5a\x10\x10\x04\x0d\xee";
const char ss_code_jg[] = "\xc0\xf4";
const char ss_code_jgl[] = "\xc0\x44";

template <int size>
bool Target_s390<size>::do_is_call_to_non_split(const Symbol *sym, const unsigned char *preloc,
                                                const unsigned char *view,
                                                section_size_type view_size) const {
  if (sym->type() != STT_FUNC) return false;
  switch (Classify_reloc::get_r_type(preloc)) {
    case R_390_PLT32:
    case R_390_PC16DBL:
    case R_390_PLT16DBL:
    case R_390_PLT32DBL:
    case R_390_PLT64:
    case R_390_PLTOFF16:
    case R_390_PLTOFF32:
    case R_390_PLTOFF64:
    case R_390_PLT12DBL:
    case R_390_PLT24DBL:
      return true;
    case R_390_PC32DBL: {
      // larl takes the function's address; anything else with the field
      // calls it.
      const uint64_t off = Classify_reloc::get_r_offset(preloc);
      if (off < 2 || off + 3 >= view_size) {
        mandrel_error("instruction with PC32DBL not wholly within section");
        return false;
      }
      return !(view[off - 2] == 0xc0 && (view[off - 1] & 0x0f) == 0);
    }
    default:
      return false;
  }
}

template <int size>
void Target_s390<size>::do_calls_non_split(Relobj *object, unsigned int shndx,
                                           section_offset_type fnoffset, section_size_type,
                                           const unsigned char *prelocs, size_t reloc_count,
                                           unsigned char *view, section_size_type view_size,
                                           std::string *, std::string *) const {
  if (fnoffset >= 0 && rewrite_split_stack_prologue(object, static_cast<size_t>(fnoffset), prelocs,
                                                    reloc_count, view, view_size))
    return;
  if (!object->has_no_split_stack())
    object->error("failed to match split-stack sequence at section %u offset %0zx", shndx,
                  static_cast<size_t>(fnoffset));
}

// Matches the whole prologue before changing anything: the frame size in
// the parameter block grows by the adjustment, and the limit check either
// tests the larger frame or is removed so that the stack always grows.
template <int size>
bool Target_s390<size>::rewrite_split_stack_prologue(Relobj *object, size_t f,
                                                     const unsigned char *prelocs,
                                                     size_t reloc_count, unsigned char *view,
                                                     section_size_type view_size) const {
  auto match = [&](size_t off, const char *bytes, size_t len) {
    return this->match_view(view, view_size, off, bytes, len);
  };
  const size_t r14_len = size == 64 ? 6 : 4;
  const char *st_r14 = size == 64 ? "\xe3\xe0\xf0\x08\x00\x24" : "\x50\xe0\xf0\x04";
  const char *l_r14 = size == 64 ? "\xe3\xe0\xf0\x08\x00\x04" : "\x58\xe0\xf0\x04";
  // A profiling call first.
  size_t s = f;
  if (match(f, st_r14, r14_len)) {
    if (size == 64) {
      if (match(f + 6, ss_code_larl, 2) && match(f + 12, ss_code_brasl, 2) &&
          match(f + 18, l_r14, 6))
        s = f + 24;
    } else if (match(f + 4, ss_code_larl, 2) && match(f + 10, ss_code_brasl, 2) &&
               match(f + 16, l_r14, 4)) {
      s = f + 20;
    } else if (match(f + 4, ss_code_bras_8, 4) && match(f + 16, ss_code_l_basr, 10) &&
               match(f + 26, l_r14, 4)) {
      s = f + 30;
    } else if (match(f + 4, ss_code_bras_8, 4) && match(f + 16, ss_code_a_basr, 12) &&
               match(f + 28, l_r14, 4)) {
      s = f + 32;
    }
  }

  // The limit check, when there is one.
  const char *ear = size == 64 ? "\xb2\x4f\x00\x10\xeb\x11\x00\x20\x00\x0d\xb2\x4f\x00\x11"
                               : "\xb2\x4f\x00\x10";
  const size_t ear_len = size == 64 ? 14 : 4;
  const char *cmp = size == 64 ? "\xe3\xf0\x10\x38\x00\x20" : "\x59\xf0\x10\x20";
  bool conditional = false;
  int addition = 0;  // 16 or 32 for the kind of frame-size addition found
  size_t imm_at = 0;
  uint64_t imm = 0;
  size_t c = s;
  if (match(s, ear, ear_len)) {
    conditional = true;
    size_t p = s + ear_len;
    if (match(p, cmp, r14_len)) {
      c = p + r14_len;
    } else {
      auto room = [&](size_t n) { return p <= view_size && n <= view_size - p; };
      // l or lg of the limit into any register.
      const unsigned char *q = view + p;
      const bool load = size == 64 ? room(6) && q[0] == 0xe3 && (q[1] & 0x0f) == 0 &&
                                         q[2] == 0x10 && q[3] == 0x38 && q[4] == 0 && q[5] == 4
                                   : room(4) && q[0] == 0x58 && (q[1] & 0x0f) == 0 &&
                                         q[2] == 0x10 && q[3] == 0x20;
      if (!load) return false;
      p += r14_len;
      if (!room(2)) return false;
      q = view + p;
      const unsigned int y = q[1] >> 4;
      const unsigned int op = q[1] & 0x0f;
      if (q[0] == 0xa7 && op == (size == 64 ? 0xbu : 0xau)) {
        if (!room(4) || (q[2] & 0x80) != 0) return false;
        addition = 16;
        imm = get16(q + 2);
        imm_at = p + 2;
        p += 4;
      } else if (q[0] == 0xc2 && op == (size == 64 ? 0xau : 0xbu)) {
        if (!room(6)) return false;
        addition = 32;
        imm = Swap_unaligned<32, true>::readval(q + 2);
        imm_at = p + 2;
        p += 6;
      } else {
        return false;
      }
      q = view + p;
      const unsigned char reg = static_cast<unsigned char>(0xf0 | y);
      if (size == 64 ? !(room(4) && q[0] == 0xb9 && q[1] == 0x20 && q[2] == 0 && q[3] == reg)
                     : !(room(2) && q[0] == 0x19 && q[1] == reg))
        return false;
      c = p + (size == 64 ? 4 : 2);
    }
  }

  // larl of the parameter block, against a local symbol.
  if (!match(c, ss_code_larl, 2) || !match(c + 6, conditional ? ss_code_jgl : ss_code_jg, 2))
    return false;
  Relobj_type *relobj = static_cast<Relobj_type *>(object);
  const unsigned char *preloc = prelocs;
  for (size_t i = 0; i < reloc_count; ++i, preloc += Classify_reloc::reloc_size)
    if (Classify_reloc::get_r_offset(preloc) == c + 2) break;
  if (preloc == prelocs + reloc_count * Classify_reloc::reloc_size) return false;
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  if (Classify_reloc::get_r_type(preloc) != R_390_PC32DBL ||
      r_sym >= relobj->local_symbol_count())
    return false;
  const Symbol_value<size> *psymval = relobj->local_symbol(r_sym);
  bool is_ordinary;
  const unsigned int block_shndx = psymval->input_shndx(&is_ordinary);
  if (!is_ordinary || block_shndx >= relobj->shnum()) return false;
  Output_section *os = relobj->output_section(block_shndx);
  if (os == nullptr || relobj->is_output_section_offset_invalid(block_shndx)) return false;
  const uint64_t block = psymval->value(relobj, 0) - os->address() -
                         relobj->output_section_offset(block_shndx) +
                         Classify_reloc::get_r_addend(preloc) - 2;
  section_size_type block_view_size;
  unsigned char *block_view = relobj->get_output_view(block_shndx, &block_view_size);
  if (block_view == nullptr || block > block_view_size || word > block_view_size - block)
    return false;
  unsigned char *frame_field = block_view + block;
  const uint64_t frame = Swap_unaligned<size, true>::readval(frame_field);
  if (addition != 0 && imm != frame) return false;

  const Address new_frame =
      static_cast<Address>(frame + parameters->options().split_stack_adjust_size());
  Swap_unaligned<size, true>::writeval(frame_field, new_frame);
  if (!conditional) return true;
  if (addition == 32 && (size == 32 || new_frame <= 0xffffffff)) {
    put32(view + imm_at, new_frame);
  } else {
    this->set_view_to_nop(view, view_size, static_cast<off_t>(s), c - s);
    view[c + 7] = 0xf4;  // jgl becomes jg
  }
  return true;
}

template <int size>
class Target_selector_s390 : public Target_selector {
 public:
  Target_selector_s390()
      : Target_selector(EM_S390, size, true, size == 64 ? "elf64-s390" : "elf32-s390",
                        size == 64 ? "elf64_s390" : "elf32_s390") {}

 protected:
  Target *do_instantiate_target() override { return new Target_s390<size>(); }
};

}  // namespace

namespace mandrel {

void register_s390_target_selectors() {
  static Target_selector_s390<32> target_selector_s390;
  static Target_selector_s390<64> target_selector_s390x;
}

}  // namespace mandrel
