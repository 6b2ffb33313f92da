// The relocation engine: applies one relocation, described by a back end's
// howto record, to section contents, with the overflow rules shared by every
// format; and the generic relocation and link operations of vectors that
// have none of their own.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libzel-internal.h"
#include "zel-compress.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

namespace {

// Internal errors and assertions of this component name it so.
constexpr const char RELOC_COMPONENT[] = "zel/reloc";

constexpr unsigned int VMA_BITS = 64;
constexpr unsigned int ADDRESS_BITS_32 = 32;
constexpr unsigned int ADDRESS_BITS_64 = 64;

// Field sizes in bytes.
constexpr unsigned int FIELD_NONE = 0;
constexpr unsigned int FIELD_8 = 1;
constexpr unsigned int FIELD_16 = 2;
constexpr unsigned int FIELD_32 = 4;
constexpr unsigned int FIELD_64 = 8;
constexpr unsigned int FIELD_128 = 16;

// Size codes of `reloc_howto_type::size`.
constexpr int SIZE_CODE_8 = 0;
constexpr int SIZE_CODE_16 = 1;
constexpr int SIZE_CODE_32 = 2;
constexpr int SIZE_CODE_NONE = 3;
constexpr int SIZE_CODE_64 = 4;
constexpr int SIZE_CODE_128 = 8;
constexpr int SIZE_CODE_NEG_16 = -1;
constexpr int SIZE_CODE_NEG_32 = -2;

// Shifts that give 0 for a count of 64 or more instead of undefined results.
constexpr zel_vma shift_left(zel_vma v, unsigned int count) {
  return count >= VMA_BITS ? 0 : v << count;
}
constexpr zel_vma shift_right(zel_vma v, unsigned int count) {
  return count >= VMA_BITS ? 0 : v >> count;
}
// Little-endian fields of four and eight bytes, the commonest of a final
// link, are read and written here rather than through the vector's readers.
bool little_field(const zel *azel, unsigned int bytes) {
  return bytes == FIELD_32 ? azel->xvec->zel_getx32 == zel_getl32 &&
                                 azel->xvec->zel_putx32 == zel_putl32
         : bytes == FIELD_64 ? azel->xvec->zel_getx64 == zel_getl64 &&
                                   azel->xvec->zel_putx64 == zel_putl64
                             : false;
}
// `_zel_relocate_contents` for a little-endian field of BYTES bytes at bit 0
// with no shift, added: the same checks and result with the shifts and the
// vector's readers left out.
template <unsigned int BYTES>
zel_reloc_status_type relocate_at_bit_zero(const reloc_howto_type *howto,
                                           unsigned int address_bits, zel_vma relocation,
                                           zel_byte *location) {
  zel_reloc_status_type flag;
  const zel_vma x = _zel_add_plain(_zel_plain_field_of(howto, BYTES, address_bits), relocation,
                                   _zel_load_little<BYTES>(location), &flag);
  _zel_store_little<BYTES>(x, location);
  return flag;
}

zel_vma read_field(const zel *azel, unsigned int bytes, const zel_byte *location) {
  switch (bytes) {
    case FIELD_8:
      return location[0];
    case FIELD_16:
      return azel->xvec->zel_getx16(location);
    case FIELD_32:
      return azel->xvec->zel_getx32(location);
    case FIELD_64:
      return azel->xvec->zel_getx64(location);
    default:
      _zel_abort(RELOC_COMPONENT, __LINE__, __func__);
  }
}

void write_field(const zel *azel, unsigned int bytes, zel_vma value, zel_byte *location) {
  switch (bytes) {
    case FIELD_8:
      location[0] = static_cast<zel_byte>(value);
      return;
    case FIELD_16:
      azel->xvec->zel_putx16(value, location);
      return;
    case FIELD_32:
      azel->xvec->zel_putx32(value, location);
      return;
    case FIELD_64:
      azel->xvec->zel_putx64(value, location);
      return;
    default:
      _zel_abort(RELOC_COMPONENT, __LINE__, __func__);
  }
}

// Whether the howto's field at byte offset `octet` lies inside the section.
// A file being written has no raw size yet; a file read may have one from
// before relaxation or decompression.
bool field_in_range(unsigned int bytes, const zel *azel, const asection *section,
                    zel_size_type octet) {
  const zel_size_type limit = azel->direction != write_direction && section->rawsize != 0
                                  ? section->rawsize
                                  : section->size;
  return zel_range_fits(octet, bytes, limit);
}
bool reloc_offset_in_range(const reloc_howto_type *howto, const zel *azel, const asection *section,
                           zel_size_type octet) {
  return field_in_range(zel_get_reloc_size(howto), azel, section, octet);
}

zel_vma output_vma(const asection *sec) {
  return sec->output_section != nullptr ? sec->output_section->vma : 0;
}

// Places `relocation`, already shifted, into the field at `location` as the
// howto's size code says.  `negate_16` tells whether size code -1 is known;
// the assembler's path leaves it unsupported.
zel_reloc_status_type apply_to_field(const reloc_howto_type *howto, const zel *azel,
                                     zel_vma relocation, zel_byte *location, bool negate_16) {
  const auto add = [howto](zel_vma x, zel_vma r) {
    return (x & ~howto->dst_mask) | (((x & howto->src_mask) + r) & howto->dst_mask);
  };
  const auto subtract = [howto](zel_vma x, zel_vma r) {
    return (x & ~howto->dst_mask) | (((x & howto->src_mask) - r) & howto->dst_mask);
  };
  switch (howto->size) {
    case SIZE_CODE_8:
      write_field(azel, FIELD_8, add(read_field(azel, FIELD_8, location), relocation), location);
      return zel_reloc_ok;
    case SIZE_CODE_16:
      write_field(azel, FIELD_16, add(read_field(azel, FIELD_16, location), relocation), location);
      return zel_reloc_ok;
    case SIZE_CODE_32:
      write_field(azel, FIELD_32, add(read_field(azel, FIELD_32, location), relocation), location);
      return zel_reloc_ok;
    case SIZE_CODE_64:
      write_field(azel, FIELD_64, add(read_field(azel, FIELD_64, location), relocation), location);
      return zel_reloc_ok;
    case SIZE_CODE_NEG_16:
      if (!negate_16) return zel_reloc_other;
      write_field(azel, FIELD_16, subtract(read_field(azel, FIELD_16, location), relocation),
                  location);
      return zel_reloc_ok;
    case SIZE_CODE_NEG_32:
      write_field(azel, FIELD_32, subtract(read_field(azel, FIELD_32, location), relocation),
                  location);
      return zel_reloc_ok;
    case SIZE_CODE_NONE:
      return zel_reloc_ok;
    default:
      return zel_reloc_other;
  }
}

// `_zel_relocate_contents` for a field of `bytes` bytes, its size known.
zel_reloc_status_type relocate_field(const reloc_howto_type *howto, zel *input_zel,
                                     zel_vma relocation, zel_byte *location, unsigned int bytes) {
  if (bytes == FIELD_NONE) return zel_reloc_ok;
  if (howto->rightshift == 0 && howto->bitpos == 0 && howto->size > 0 &&
      little_field(input_zel, bytes)) {
    const unsigned int address_bits =
        static_cast<unsigned int>(input_zel->arch_info->bits_per_address);
    return bytes == FIELD_32 ? relocate_at_bit_zero<FIELD_32>(howto, address_bits, relocation,
                                                              location)
                             : relocate_at_bit_zero<FIELD_64>(howto, address_bits, relocation,
                                                              location);
  }
  zel_vma x = read_field(input_zel, bytes, location);
  if (howto->size < 0) relocation = -relocation;

  zel_reloc_status_type flag = zel_reloc_ok;
  if (howto->complain_on_overflow != complain_overflow_dont) {
    const zel_vma fieldmask = _zel_low_ones(howto->bitsize);
    zel_vma addrmask = _zel_low_ones(zel_arch_bits_per_address(input_zel)) |
                       shift_left(fieldmask, howto->rightshift);
    const zel_vma a = shift_right(relocation & addrmask, howto->rightshift);
    const zel_vma b = shift_right(x & howto->src_mask & addrmask, howto->bitpos);
    addrmask = shift_right(addrmask, howto->rightshift);
    flag = _zel_addition_overflow(
        howto->complain_on_overflow, _zel_sign_mask(howto->complain_on_overflow, fieldmask),
        addrmask, a, b, shift_right(((~howto->src_mask) >> 1) & howto->src_mask, howto->bitpos));
  }

  relocation = shift_left(shift_right(relocation, howto->rightshift), howto->bitpos);
  x = (x & ~howto->dst_mask) | (((x & howto->src_mask) + relocation) & howto->dst_mask);
  write_field(input_zel, bytes, x, location);
  return flag;
}


bool is_coff_intel(const zel *azel) {
  const char *const name = azel->xvec->name;
  return std::strcmp(name, "coff-Intel-little") == 0 || std::strcmp(name, "coff-Intel-big") == 0;
}

void append_output_reloc(asection *input_section, arelent *reloc) {
  asection *const os = input_section->output_section;
  ZEL_ASSERT(os != nullptr && os->orelocation != nullptr);
  if (os != nullptr && os->orelocation != nullptr) os->orelocation[os->reloc_count++] = reloc;
}

const char *symbol_name(const arelent *reloc) { return (*reloc->sym_ptr_ptr)->name; }

}  // namespace

const reloc_howto_type zel_howto_32 = {
    .type = 0,
    .rightshift = 0,
    .size = SIZE_CODE_32,
    .bitsize = 32,
    .pc_relative = false,
    .bitpos = 0,
    .complain_on_overflow = complain_overflow_dont,
    .special_function = nullptr,
    .name = "VRT32",
    .partial_inplace = false,
    .src_mask = 0xffffffff,
    .dst_mask = 0xffffffff,
    .pcrel_offset = true,
};

const reloc_howto_type none_howto = {
    .type = 0,
    .rightshift = 0,
    .size = 0,
    .bitsize = 0,
    .pc_relative = false,
    .bitpos = 0,
    .complain_on_overflow = complain_overflow_dont,
    .special_function = nullptr,
    .name = "unused",
    .partial_inplace = false,
    .src_mask = 0,
    .dst_mask = 0,
    .pcrel_offset = false,
};

#define ZEL_RELOC_CODE_NAME(name) #name,
const char *const zel_reloc_code_real_names[ZEL_RELOC_CODE_COUNT] = {
    "@@uninitialized@@",
    ZEL_RELOC_CODE_LIST(ZEL_RELOC_CODE_NAME) "@@overflow: ZEL_RELOC_UNUSED@@",
};
#undef ZEL_RELOC_CODE_NAME

unsigned int zel_get_reloc_size(const reloc_howto_type *howto) {
  switch (howto->size) {
    case SIZE_CODE_8:
      return FIELD_8;
    case SIZE_CODE_16:
    case SIZE_CODE_NEG_16:
      return FIELD_16;
    case SIZE_CODE_32:
    case SIZE_CODE_NEG_32:
      return FIELD_32;
    case SIZE_CODE_NONE:
      return FIELD_NONE;
    case SIZE_CODE_64:
      return FIELD_64;
    case SIZE_CODE_128:
      return FIELD_128;
    default:
      _zel_abort(RELOC_COMPONENT, __LINE__, __func__);
  }
}

zel_reloc_status_type zel_check_overflow(complain_overflow how, unsigned int bitsize,
                                         unsigned int rightshift, unsigned int addrsize,
                                         zel_vma relocation) {
  const zel_vma fieldmask = _zel_low_ones(bitsize);
  zel_vma signmask = ~fieldmask;
  const zel_vma addrmask = _zel_low_ones(addrsize) | shift_left(fieldmask, rightshift);
  const zel_vma a = shift_right(relocation & addrmask, rightshift);

  switch (how) {
    case complain_overflow_dont:
      return zel_reloc_ok;
    case complain_overflow_signed:
      signmask = ~(fieldmask >> 1);
      [[fallthrough]];
    case complain_overflow_bitfield:
      // Above the field the value must be all zeros or all ones, within the
      // address width.
      if ((a & signmask) != 0 && (a & signmask) != (shift_right(addrmask, rightshift) & signmask))
        return zel_reloc_overflow;
      return zel_reloc_ok;
    case complain_overflow_unsigned:
      return (a & signmask) != 0 ? zel_reloc_overflow : zel_reloc_ok;
  }
  _zel_abort(RELOC_COMPONENT, __LINE__, __func__);
}

zel_reloc_status_type zel_perform_relocation(zel *azel, arelent *reloc_entry, void *data,
                                             asection *input_section, zel *output_zel,
                                             char **error_message) {
  asymbol *const symbol = *reloc_entry->sym_ptr_ptr;
  const reloc_howto_type *const howto = reloc_entry->howto;

  // Relocatable output against an absolute symbol: the entry only moves
  // with its section.
  if (output_zel != nullptr && zel_is_abs_section(symbol->section)) {
    reloc_entry->address += input_section->output_offset;
    return zel_reloc_ok;
  }
  if (howto == nullptr) return zel_reloc_undefined;

  zel_reloc_status_type flag = zel_reloc_ok;
  if (zel_is_und_section(symbol->section) && (symbol->flags & SYM_WEAK) == 0 &&
      output_zel == nullptr)
    flag = zel_reloc_undefined;

  if (howto->special_function != nullptr) {
    const zel_reloc_status_type cont = howto->special_function(
        azel, reloc_entry, symbol, data, input_section, output_zel, error_message);
    if (cont != zel_reloc_continue) return cont;
  }

  const zel_size_type octets = reloc_entry->address * zel_octets_per_byte(azel);
  if (!reloc_offset_in_range(howto, azel, input_section, octets)) return zel_reloc_outofrange;

  zel_vma relocation = zel_is_com_section(symbol->section) ? 0 : symbol->value;
  const zel_vma output_base =
      output_zel != nullptr && !howto->partial_inplace ? 0 : output_vma(symbol->section);
  relocation += output_base + symbol->section->output_offset;
  relocation += reloc_entry->addend;

  if (howto->pc_relative) {
    relocation -= output_vma(input_section) + input_section->output_offset;
    if (howto->pcrel_offset) relocation -= reloc_entry->address;
  }

  if (output_zel != nullptr) {
    if (!howto->partial_inplace) {
      // The value travels in the entry; the contents stay as they are.
      reloc_entry->addend = relocation;
      reloc_entry->address += input_section->output_offset;
      return flag;
    }
    reloc_entry->address += input_section->output_offset;
    if (zel_get_flavour(azel) == zel_target_coff_flavour && !is_coff_intel(azel)) {
      // These COFF variants keep the addend in the contents only.
      relocation -= reloc_entry->addend;
      reloc_entry->addend = 0;
    } else {
      reloc_entry->addend = relocation;
    }
  }

  if (flag == zel_reloc_ok && howto->complain_on_overflow != complain_overflow_dont)
    flag = zel_check_overflow(howto->complain_on_overflow, howto->bitsize, howto->rightshift,
                              zel_arch_bits_per_address(azel), relocation);

  relocation = shift_left(shift_right(relocation, howto->rightshift), howto->bitpos);
  const zel_reloc_status_type written =
      apply_to_field(howto, azel, relocation, static_cast<zel_byte *>(data) + octets, true);
  if (written != zel_reloc_ok) return written;
  return flag;
}

zel_reloc_status_type zel_install_relocation(zel *azel, arelent *reloc_entry, void *data_start,
                                             zel_vma data_start_offset, asection *input_section,
                                             char **error_message) {
  asymbol *const symbol = *reloc_entry->sym_ptr_ptr;
  const reloc_howto_type *const howto = reloc_entry->howto;
  // DATA_START holds the bytes from DATA_START_OFFSET of the section on; a
  // place is found by its distance from there, so a fragment far up the
  // address space (after a huge alignment) forms no pointer outside them.
  zel_byte *const data = static_cast<zel_byte *>(data_start);

  if (howto->special_function != nullptr) {
    // A special function takes the start of the section's contents.
    zel_byte *const contents = reinterpret_cast<zel_byte *>(
        reinterpret_cast<std::uintptr_t>(data) - static_cast<std::uintptr_t>(data_start_offset));
    const zel_reloc_status_type cont = howto->special_function(azel, reloc_entry, symbol, contents,
                                                               input_section, azel, error_message);
    if (cont != zel_reloc_continue) return cont;
  }

  const zel_size_type octets = reloc_entry->address * zel_octets_per_byte(azel);
  if (!reloc_offset_in_range(howto, azel, input_section, octets)) return zel_reloc_outofrange;

  zel_vma relocation = zel_is_com_section(symbol->section) ? 0 : symbol->value;
  zel_vma output_base = 0;
  if (howto->partial_inplace) {
    if (symbol->section->output_section == nullptr) _zel_abort(RELOC_COMPONENT, __LINE__, __func__);
    output_base = symbol->section->output_section->vma;
  }
  relocation += output_base + symbol->section->output_offset;
  relocation += reloc_entry->addend;

  if (howto->pc_relative) {
    relocation -= output_vma(input_section) + input_section->output_offset;
    if (howto->pcrel_offset && howto->partial_inplace) relocation -= reloc_entry->address;
  }

  if (!howto->partial_inplace) {
    reloc_entry->addend = relocation;
    reloc_entry->address += input_section->output_offset;
    return zel_reloc_ok;
  }

  reloc_entry->address += input_section->output_offset;
  if (zel_get_flavour(azel) == zel_target_coff_flavour) {
    if (is_coff_intel(azel)) {
      reloc_entry->addend = relocation;
    } else {
      relocation -= reloc_entry->addend;
      // This variant's relocations carry their addend in the entry as well.
      if (std::strcmp(azel->xvec->name, "coff-z8k") != 0) reloc_entry->addend = 0;
    }
  } else {
    reloc_entry->addend = relocation;
  }

  zel_reloc_status_type flag = zel_reloc_ok;
  if (howto->complain_on_overflow != complain_overflow_dont)
    flag = zel_check_overflow(howto->complain_on_overflow, howto->bitsize, howto->rightshift,
                              zel_arch_bits_per_address(azel), relocation);

  relocation = shift_left(shift_right(relocation, howto->rightshift), howto->bitpos);
  const zel_reloc_status_type written =
      apply_to_field(howto, azel, relocation, data + (octets - data_start_offset), false);
  if (written != zel_reloc_ok) return written;
  return flag;
}

zel_reloc_status_type _zel_final_link_relocate(const reloc_howto_type *howto, zel *input_zel,
                                               asection *input_section, zel_byte *contents,
                                               zel_vma address, zel_vma value, zel_vma addend) {
  const zel_size_type octets = address * zel_octets_per_byte(input_zel);
  const unsigned int bytes = zel_get_reloc_size(howto);
  if (!field_in_range(bytes, input_zel, input_section, octets)) return zel_reloc_outofrange;

  zel_vma relocation = value + addend;
  if (howto->pc_relative) {
    relocation -= output_vma(input_section) + input_section->output_offset;
    if (howto->pcrel_offset) relocation -= address;
  }
  return relocate_field(howto, input_zel, relocation, contents + octets, bytes);
}

zel_reloc_section_facts _zel_reloc_section_facts(zel *input_zel, asection *input_section,
                                                 zel_byte *contents) {
  return _zel_reloc_section_facts_of(
      input_zel, input_section, contents,
      static_cast<unsigned int>(input_zel->arch_info->bits_per_address),
      zel_octets_per_byte(input_zel) == 1 && little_field(input_zel, FIELD_32) &&
          little_field(input_zel, FIELD_64));
}

zel_reloc_section_facts _zel_reloc_section_facts_of(zel *input_zel, asection *input_section,
                                                    zel_byte *contents, unsigned int address_bits,
                                                    bool plain) {
  zel_reloc_section_facts facts{};
  facts.contents = contents;
  facts.limit = input_zel->direction != write_direction && input_section->rawsize != 0
                    ? input_section->rawsize
                    : input_section->size;
  facts.address = output_vma(input_section) + input_section->output_offset;
  facts.address_bits = address_bits;
  facts.plain = plain;
  return facts;
}

zel_plain_field _zel_plain_field(const reloc_howto_type *howto,
                                 const zel_reloc_section_facts &facts) {
  zel_plain_field none{};
  if (!facts.plain || howto->rightshift != 0 || howto->bitpos != 0 || howto->size <= 0) return none;
  const unsigned int bytes = zel_get_reloc_size(howto);
  if (bytes != FIELD_32 && bytes != FIELD_64) return none;
  return _zel_plain_field_of(howto, bytes, facts.address_bits);
}

zel_reloc_status_type _zel_relocate_contents(const reloc_howto_type *howto, zel *input_zel,
                                             zel_vma relocation, zel_byte *location) {
  return relocate_field(howto, input_zel, relocation, location, zel_get_reloc_size(howto));
}

zel_reloc_status_type _zel_clear_contents(const reloc_howto_type *howto, zel *input_zel,
                                          asection *input_section, zel_byte *contents,
                                          zel_vma offset) {
  const zel_size_type octets = offset * zel_octets_per_byte(input_zel);
  if (!reloc_offset_in_range(howto, input_zel, input_section, octets)) return zel_reloc_outofrange;
  const unsigned int bytes = zel_get_reloc_size(howto);
  if (bytes == FIELD_NONE) return zel_reloc_ok;
  zel_byte *const location = contents + octets;
  zel_vma x = read_field(input_zel, bytes, location);
  x &= ~howto->dst_mask;
  // A cleared pair of zeros would read as the end of the range list.
  if (std::strcmp(input_section->name, ".debug_ranges") == 0 && (howto->dst_mask & 1) != 0) {
    x |= 1;
  }
  write_field(input_zel, bytes, x, location);
  return zel_reloc_ok;
}

const reloc_howto_type *zel_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code) {
  return azel->xvec->reloc_type_lookup(azel, code);
}

const reloc_howto_type *zel_reloc_name_lookup(zel *azel, const char *reloc_name) {
  return azel->xvec->reloc_name_lookup(azel, reloc_name);
}

const reloc_howto_type *zel_default_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code) {
  if (code != ZEL_RELOC_CTOR) {
    zel_assert(RELOC_COMPONENT, __LINE__);
    return nullptr;
  }
  switch (zel_arch_bits_per_address(azel)) {
    case ADDRESS_BITS_64:
      zel_assert(RELOC_COMPONENT, __LINE__);
      return &zel_howto_32;
    case ADDRESS_BITS_32:
      return &zel_howto_32;
    default:
      zel_assert(RELOC_COMPONENT, __LINE__);
      return nullptr;
  }
}

const char *zel_get_reloc_code_name(zel_reloc_code_real_type code) {
  const int index = static_cast<int>(code);
  if (index < 0 || index >= ZEL_RELOC_CODE_COUNT) return nullptr;
  return zel_reloc_code_real_names[index];
}

bool zel_generic_relax_section(zel *, asection *, zel_link_info *link_info, bool *again) {
  if (zel_link_relocatable(link_info)) {
    link_info->callbacks->einfo("%P%F: --relax and -r may not be used together\n");
    return false;
  }
  *again = false;
  return true;
}

bool zel_generic_gc_sections(zel *, zel_link_info *) { return true; }

bool zel_generic_merge_sections(zel *, zel_link_info *) { return true; }

bool zel_generic_lookup_section_flags(zel_link_info *, flag_info *flaginfo, asection *) {
  if (flaginfo != nullptr) {
    _zel_error_handler("INPUT_SECTION_FLAGS are not supported.\n");
    return false;
  }
  return true;
}

zel_byte *zel_generic_get_relocated_section_contents(zel *azel, zel_link_info *link_info,
                                                     zel_link_order *link_order, zel_byte *data,
                                                     bool relocatable, asymbol **symbols) {
  asection *const input_section = link_order->u.indirect.section;
  zel *const input_zel = input_section->owner;
  zel_byte *const orig_data = data;

  const long reloc_size = zel_get_reloc_upper_bound(input_zel, input_section);
  if (reloc_size < 0) return nullptr;
  // Decompressed when the section is stored compressed.
  if (!zel_get_full_section_contents(input_zel, input_section, &data)) return nullptr;
  if (data == nullptr) data = orig_data;
  if (reloc_size == 0) return data;

  // Every failure below gives up what this call allocated; a buffer that
  // the caller passed in stays the caller's.
  arelent **const reloc_vector = static_cast<arelent **>(zel_malloc(reloc_size));
  const auto fail = [&]() -> zel_byte * {
    std::free(reloc_vector);
    if (orig_data == nullptr) std::free(data);
    return nullptr;
  };
  if (reloc_vector == nullptr) return fail();

  const long reloc_count = zel_canonicalize_reloc(input_zel, input_section, reloc_vector, symbols);
  if (reloc_count < 0) return fail();
  if (reloc_count == 0 || reloc_vector[0] == nullptr) {
    std::free(reloc_vector);
    return data;
  }

  const zel_link_callbacks *const callbacks = link_info->callbacks;
  for (arelent **parent = reloc_vector; *parent != nullptr; ++parent) {
    arelent *const reloc = *parent;
    char *error_message = nullptr;

    if (reloc->sym_ptr_ptr == nullptr || *reloc->sym_ptr_ptr == nullptr) {
      callbacks->einfo("%X%P: %B(%A): error: relocation for offset %V has no value\n", azel,
                       input_section, reloc->address);
      return fail();
    }

    if (zel_discarded_section((*reloc->sym_ptr_ptr)->section)) {
      if (reloc->howto != nullptr && _zel_clear_contents(reloc->howto, input_zel, input_section,
                                                         data, reloc->address) != zel_reloc_ok) {
        callbacks->einfo("%X%P: %B(%A): relocation \"%R\" goes out of range\n", azel, input_section,
                         reloc);
        return fail();
      }
      reloc->sym_ptr_ptr = zel_abs_section_ptr->symbol_ptr_ptr;
      reloc->addend = 0;
      reloc->howto = &none_howto;
      if (relocatable) append_output_reloc(input_section, reloc);
      continue;
    }

    const zel_reloc_status_type r = zel_perform_relocation(
        input_zel, reloc, data, input_section, relocatable ? azel : nullptr, &error_message);
    if (relocatable) append_output_reloc(input_section, reloc);

    switch (r) {
      case zel_reloc_ok:
        break;
      case zel_reloc_overflow:
        callbacks->reloc_overflow(link_info, nullptr, symbol_name(reloc), reloc->howto->name,
                                  reloc->addend, input_zel, input_section, reloc->address);
        break;
      case zel_reloc_outofrange:
        callbacks->einfo("%X%P: %B(%A): relocation \"%R\" goes out of range\n", azel, input_section,
                         reloc);
        return fail();
      case zel_reloc_notsupported:
        callbacks->einfo("%X%P: %B(%A): relocation \"%R\" is not supported\n", azel, input_section,
                         reloc);
        return fail();
      case zel_reloc_undefined:
        callbacks->undefined_symbol(link_info, symbol_name(reloc), input_zel, input_section,
                                    reloc->address, true);
        break;
      case zel_reloc_dangerous:
        // A special function that says "dangerous" owes a message; the
        // linker still gets a text to print when it did not leave one.
        ZEL_ASSERT(error_message != nullptr);
        callbacks->reloc_dangerous(link_info, error_message != nullptr ? error_message : "",
                                   input_zel, input_section, reloc->address);
        break;
      default:
        callbacks->einfo("%X%P: %B(%A): relocation \"%R\" returns an unrecognized value %x\n", azel,
                         input_section, reloc, r);
        break;
    }
  }
  std::free(reloc_vector);
  return data;
}
