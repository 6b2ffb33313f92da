// The format-independent relocation engine: applying one relocation described
// by a howto record to section contents, the overflow rules, the generic
// relocation lookups and the generic link operations of formats without
// their own.
#ifndef ZEL_RELOC_ENGINE_H
#define ZEL_RELOC_ENGINE_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zel-base.h"
#include "zel-error.h"
#include "zel-reloc-codes.h"
#include "zel-reloc.h"
#include "zel-section.h"

// The 32-bit absolute howto of vectors without a table of their own.
extern const reloc_howto_type zel_howto_32;
// Replaces the howto of a relocation against a discarded section.
extern const reloc_howto_type none_howto;

// A section dropped from the link: its output section is the absolute
// section, and it is neither merged nor kept only for its symbols.
inline bool zel_discarded_section(const asection *sec) {
  return !zel_is_abs_section(sec) && sec->output_section != nullptr &&
         zel_is_abs_section(sec->output_section) && sec->sec_info_type != SEC_INFO_TYPE_MERGE &&
         sec->sec_info_type != SEC_INFO_TYPE_JUST_SYMS;
}

unsigned int zel_get_reloc_size(const reloc_howto_type *howto);
zel_reloc_status_type zel_check_overflow(complain_overflow how, unsigned int bitsize,
                                         unsigned int rightshift, unsigned int addrsize,
                                         zel_vma relocation);
zel_reloc_status_type zel_perform_relocation(zel *azel, arelent *reloc_entry, void *data,
                                             asection *input_section, zel *output_zel,
                                             char **error_message);
zel_reloc_status_type zel_install_relocation(zel *azel, arelent *reloc_entry, void *data_start,
                                             zel_vma data_start_offset, asection *input_section,
                                             char **error_message);
zel_reloc_status_type _zel_final_link_relocate(const reloc_howto_type *howto, zel *input_zel,
                                               asection *input_section, zel_byte *contents,
                                               zel_vma address, zel_vma value, zel_vma addend);
// The bits above a field of `fieldmask` that an added value must leave all
// zeros or all ones when overflow is checked as `how` says.
constexpr zel_vma _zel_sign_mask(complain_overflow how, zel_vma fieldmask) {
  return how == complain_overflow_signed ? ~(fieldmask >> 1) : ~fieldmask;
}

// Whether adding the field's contents `b` to the value `a`, both shifted
// into place, overflows as `how` says (not `complain_overflow_dont`), with
// the sign mask of `_zel_sign_mask`; `ss` is the top bit of the source mask,
// shifted likewise.
inline zel_reloc_status_type _zel_addition_overflow(complain_overflow how, zel_vma signmask,
                                                    zel_vma addrmask, zel_vma a, zel_vma b,
                                                    zel_vma ss) {
  zel_reloc_status_type flag = zel_reloc_ok;
  switch (how) {
    case complain_overflow_signed:
    case complain_overflow_bitfield: {
      const zel_vma above = a & signmask;
      if (above != 0 && above != (addrmask & signmask)) flag = zel_reloc_overflow;
      // The in-place addend is signed: extend it from the top bit of the
      // source mask, then check the addition itself, which cannot overflow
      // when the field holds none (the usual case of records with addends).
      if (b == 0) return flag;
      b = (b ^ ss) - ss;
      const zel_vma sum = a + b;
      if ((~(a ^ b) & (a ^ sum) & signmask & addrmask) != 0) flag = zel_reloc_overflow;
      return flag;
    }
    case complain_overflow_unsigned: {
      const zel_vma sum = (a + b) & addrmask;
      if (((a | b | sum) & signmask) != 0) flag = zel_reloc_overflow;
      return flag;
    }
    default:
      _zel_abort("zel/reloc", __LINE__, __func__);
  }
}

// The mask of the low `bits` bits; none for 0 and for more than 64.
constexpr zel_vma _zel_low_ones(unsigned int bits) {
  return bits == 0 || bits > 64 ? 0 : ~zel_vma{0} >> (64 - bits);
}

// A howto whose field lies at bit 0 with no shift and is added, not
// negated, with its masks worked out for an input's address width: what
// relocating such a field asks of the howto, found once.
struct zel_plain_field {
  unsigned int bytes;  // 4 or 8; 0 when the general path serves the howto
  complain_overflow how;
  bool pc_relative;
  bool pcrel_offset;
  zel_vma signmask, addrmask, ss, src_mask, dst_mask;
};
inline zel_plain_field _zel_plain_field_of(const reloc_howto_type *howto, unsigned int bytes,
                                           unsigned int address_bits) {
  const zel_vma fieldmask = _zel_low_ones(howto->bitsize);
  return {bytes,
          howto->complain_on_overflow,
          howto->pc_relative,
          howto->pcrel_offset,
          _zel_sign_mask(howto->complain_on_overflow, fieldmask),
          _zel_low_ones(address_bits) | fieldmask,
          ((~howto->src_mask) >> 1) & howto->src_mask,
          howto->src_mask,
          howto->dst_mask};
}

// Adds `relocation` into the field `x`: the new field, and in `*flag`
// whether it overflowed, as `_zel_relocate_contents` decides.
inline zel_vma _zel_add_plain(const zel_plain_field &f, zel_vma relocation, zel_vma x,
                              zel_reloc_status_type *flag) {
  *flag = f.how == complain_overflow_dont
              ? zel_reloc_ok
              : _zel_addition_overflow(f.how, f.signmask, f.addrmask, relocation & f.addrmask,
                                       x & f.src_mask & f.addrmask, f.ss);
  return (x & ~f.dst_mask) | (((x & f.src_mask) + relocation) & f.dst_mask);
}

// A little-endian field of BYTES bytes, one load or store on a
// little-endian host.
template <unsigned int BYTES> zel_vma _zel_load_little(const zel_byte *location) {
  using word = std::conditional_t<BYTES == 8, std::uint64_t, std::uint32_t>;
  if constexpr (std::endian::native == std::endian::little) {
    word x;
    std::memcpy(&x, location, BYTES);
    return x;
  } else {
    zel_vma x = 0;
    for (unsigned int i = 0; i < BYTES; ++i) x |= zel_vma{location[i]} << (8 * i);
    return x;
  }
}
template <unsigned int BYTES> void _zel_store_little(zel_vma x, zel_byte *location) {
  using word = std::conditional_t<BYTES == 8, std::uint64_t, std::uint32_t>;
  if constexpr (std::endian::native == std::endian::little) {
    const word w = static_cast<word>(x);
    std::memcpy(location, &w, BYTES);
  } else {
    for (unsigned int i = 0; i < BYTES; ++i) location[i] = static_cast<zel_byte>(x >> (8 * i));
  }
}

// What `_zel_final_link_relocate` asks of an input section and its file
// that holds for all the section's relocations, found once per section by
// `_zel_reloc_section_facts`.  A back end's loop relocates the commonest
// fields with `_zel_final_link_relocate_plainly` and hands the rest to
// `_zel_final_link_relocate`.
struct zel_reloc_section_facts {
  zel_byte *contents;
  zel_size_type limit;        // the end of what a field may reach
  zel_vma address;            // the section's output address, pc-relative fields' base
  unsigned int address_bits;  // the input's address width
  bool plain;                 // one octet a byte, four- and eight-byte fields little-endian
};
zel_reloc_section_facts _zel_reloc_section_facts(zel *input_zel, asection *input_section,
                                                 zel_byte *contents);
// The same, the facts of the file (`address_bits`, `plain`) taken from
// those found for another section of the same input.
zel_reloc_section_facts _zel_reloc_section_facts_of(zel *input_zel, asection *input_section,
                                                    zel_byte *contents, unsigned int address_bits,
                                                    bool plain);
// The howto as a plain field of four or eight bytes in a section of these
// facts, or with `bytes` 0 when its relocations take the general path.
zel_plain_field _zel_plain_field(const reloc_howto_type *howto,
                                 const zel_reloc_section_facts &facts);

// `_zel_final_link_relocate` of a howto whose plain field `f` has a size,
// when that gives `zel_reloc_ok`: then the field is written and the result
// is true.  Otherwise nothing is written and the result is false, for the
// caller to take the general path, which writes and reports.  Always
// inline: a back end's relocation loop is too large for the compiler to
// take it in by itself.
__attribute__((always_inline)) inline bool _zel_final_link_relocate_plainly(const zel_plain_field &f,
                                             const zel_reloc_section_facts &facts,
                                             zel_vma address, zel_vma value, zel_vma addend) {
  if (address > facts.limit || f.bytes > facts.limit - address) return false;
  zel_vma relocation = value + addend;
  if (f.pc_relative) {
    relocation -= facts.address;
    if (f.pcrel_offset) relocation -= address;
  }
  zel_byte *const location = facts.contents + address;
  zel_reloc_status_type flag;
  if (f.bytes == 4) {
    const zel_vma x = _zel_add_plain(f, relocation, _zel_load_little<4>(location), &flag);
    if (flag != zel_reloc_ok) return false;
    _zel_store_little<4>(x, location);
  } else {
    const zel_vma x = _zel_add_plain(f, relocation, _zel_load_little<8>(location), &flag);
    if (flag != zel_reloc_ok) return false;
    _zel_store_little<8>(x, location);
  }
  return true;
}

// `_zel_clear_contents` of a howto whose plain field `f` has a size, in a
// section other than a range list: true when the field lay inside the
// section and was cleared, false (nothing written) for the general path.
inline bool _zel_clear_plainly(const zel_plain_field &f, const zel_reloc_section_facts &facts,
                               zel_vma address) {
  if (address > facts.limit || f.bytes > facts.limit - address) return false;
  zel_byte *const location = facts.contents + address;
  if (f.bytes == 4)
    _zel_store_little<4>(_zel_load_little<4>(location) & ~f.dst_mask, location);
  else
    _zel_store_little<8>(_zel_load_little<8>(location) & ~f.dst_mask, location);
  return true;
}

zel_reloc_status_type _zel_relocate_contents(const reloc_howto_type *howto, zel *input_zel,
                                             zel_vma relocation, zel_byte *location);
// Clears the field at byte offset `offset` of `contents`; a field past the
// section's end gives `zel_reloc_outofrange` and nothing is written.
zel_reloc_status_type _zel_clear_contents(const reloc_howto_type *howto, zel *input_zel,
                                          asection *input_section, zel_byte *contents,
                                          zel_vma offset);

const reloc_howto_type *zel_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code);
const reloc_howto_type *zel_reloc_name_lookup(zel *azel, const char *reloc_name);
const reloc_howto_type *zel_default_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code);
const char *zel_get_reloc_code_name(zel_reloc_code_real_type code);

bool zel_generic_relax_section(zel *azel, asection *section, zel_link_info *link_info, bool *again);
bool zel_generic_gc_sections(zel *azel, zel_link_info *link_info);
bool zel_generic_merge_sections(zel *azel, zel_link_info *link_info);
bool zel_generic_lookup_section_flags(zel_link_info *link_info, flag_info *flaginfo,
                                      asection *section);
zel_byte *zel_generic_get_relocated_section_contents(zel *azel, zel_link_info *link_info,
                                                     zel_link_order *link_order, zel_byte *data,
                                                     bool relocatable, asymbol **symbols);

#endif
