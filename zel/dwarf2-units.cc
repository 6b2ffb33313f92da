// DWARF compilation units: the unit header and its abbreviation table, the
// attribute values of debugging entries, address ranges, and the scan of a
// unit's entries that collects its functions and static variables.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dwarf2-internal.h"
#include "elf-zel.h"

namespace {

// Chains of DW_AT_specification and DW_AT_abstract_origin references longer than this
// are taken as damaged (they may loop).
constexpr unsigned int MAX_REFERENCE_DEPTH = 16;
// DW_FORM_indirect may name itself; beyond this many levels the form is
// rejected.
constexpr unsigned int MAX_INDIRECT_DEPTH = 4;
// Initial room of the stack of enclosing functions in the entry scan.
constexpr std::size_t NESTED_FUNCS_INITIAL = 32;
constexpr unsigned int MAX_ADDRESS_SIZE = 8;
constexpr unsigned int BITS_PER_BYTE = 8;
constexpr unsigned int SIZE_2 = 2;
constexpr unsigned int SIZE_4 = 4;
constexpr unsigned int SIZE_8 = 8;

bool is_str_form(unsigned int form) {
  return form == DW_FORM_string || form == DW_FORM_strp || form == DW_FORM_GNU_strp_alt;
}

bool is_block_form(unsigned int form) {
  return form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 ||
         form == DW_FORM_block || form == DW_FORM_exprloc;
}

// An unsigned value of 2, 4 or 8 bytes in the file's byte order.
zel_vma read_sized(zel *azel, const zel_byte *buf, const zel_byte *end, unsigned int size) {
  switch (size) {
    case SIZE_2:
      return read_2_bytes(azel, buf, end);
    case SIZE_4:
      return read_4_bytes(azel, buf, end);
    case SIZE_8:
      return read_8_bytes(azel, buf, end);
    default:
      return 0;
  }
}

// The all-ones value of an address size.
zel_vma address_mask(unsigned int addr_size) {
  if (addr_size >= sizeof(zel_vma)) return ~zel_vma{0};
  return (zel_vma{1} << (addr_size * BITS_PER_BYTE)) - 1;
}

// A `DW_FORM_strp` value: the string at an offset into `.debug_str`.
char *read_indirect_string(comp_unit *unit, zel_byte *buf, const zel_byte *end,
                           unsigned int *bytes_read) {
  dwarf2_debug *const stash = unit->stash;
  if (!fits_before(buf, unit->offset_size, end)) {
    *bytes_read = 0;
    return nullptr;
  }
  const zel_uint64_t offset = read_offset(unit->azel, buf, end, unit->offset_size);
  *bytes_read = unit->offset_size;
  if (!read_section(unit->azel, &stash->debug_sections[debug_str], stash->syms, offset,
                    &stash->dwarf_str_buffer, &stash->dwarf_str_size))
    return nullptr;
  if (offset >= stash->dwarf_str_size) return nullptr;
  unsigned int len = 0;
  return read_string(stash->dwarf_str_buffer + offset,
                     stash->dwarf_str_buffer + stash->dwarf_str_size, &len);
}

// A `DW_FORM_GNU_strp_alt` value: a string of the alternate file.
char *read_alt_indirect_string(comp_unit *unit, zel_byte *buf, const zel_byte *end,
                               unsigned int *bytes_read) {
  dwarf2_debug *const stash = unit->stash;
  if (!fits_before(buf, unit->offset_size, end)) {
    *bytes_read = 0;
    return nullptr;
  }
  const zel_uint64_t offset = read_offset(unit->azel, buf, end, unit->offset_size);
  *bytes_read = unit->offset_size;
  zel *const alt = stash_alt_zel(stash);
  if (alt == nullptr) return nullptr;
  if (!read_section(alt, &stash->debug_sections[debug_str_alt], nullptr, offset,
                    &stash->alt_dwarf_str_buffer, &stash->alt_dwarf_str_size))
    return nullptr;
  if (offset >= stash->alt_dwarf_str_size) return nullptr;
  unsigned int len = 0;
  return read_string(stash->alt_dwarf_str_buffer + offset,
                     stash->alt_dwarf_str_buffer + stash->alt_dwarf_str_size, &len);
}

zel_byte *read_block(attribute *attr, zel_uint64_t size, zel_byte *info_ptr,
                     zel_byte *info_ptr_end) {
  attr->u.blk.size = static_cast<unsigned int>(size);
  if (!fits_before(info_ptr, size, info_ptr_end) || size != attr->u.blk.size) {
    attr->u.blk.data = nullptr;
    return info_ptr_end;
  }
  attr->u.blk.data = info_ptr;
  return info_ptr + size;
}

zel_byte *read_attribute_value_1(attribute *attr, unsigned int form, comp_unit *unit,
                                 zel_byte *info_ptr, zel_byte *info_ptr_end, unsigned int depth) {
  zel *const azel = unit->azel;
  unsigned int bytes_read = 0;

  if (info_ptr >= info_ptr_end && form != DW_FORM_flag_present) {
    _zel_error_handler("Dwarf Error: Info pointer extends beyond end of attributes");
    zel_set_error(zel_error_bad_value);
    return info_ptr;
  }

  attr->form = form;
  switch (form) {
    case DW_FORM_addr:
      attr->u.val = read_address(unit, info_ptr, info_ptr_end);
      return skip_bytes(info_ptr, unit->addr_size, info_ptr_end);
    case DW_FORM_ref_addr: {
      const unsigned int size = unit->version == 2 ? unit->addr_size : unit->offset_size;
      attr->u.val = read_sized(azel, info_ptr, info_ptr_end, size);
      return skip_bytes(info_ptr, size, info_ptr_end);
    }
    case DW_FORM_sec_offset:
    case DW_FORM_GNU_ref_alt:
      attr->u.val = read_offset(azel, info_ptr, info_ptr_end, unit->offset_size);
      return skip_bytes(info_ptr, unit->offset_size, info_ptr_end);
    case DW_FORM_block2: {
      const zel_uint64_t size = read_2_bytes(azel, info_ptr, info_ptr_end);
      return read_block(attr, size, skip_bytes(info_ptr, SIZE_2, info_ptr_end), info_ptr_end);
    }
    case DW_FORM_block4: {
      const zel_uint64_t size = read_4_bytes(azel, info_ptr, info_ptr_end);
      return read_block(attr, size, skip_bytes(info_ptr, SIZE_4, info_ptr_end), info_ptr_end);
    }
    case DW_FORM_block1: {
      const zel_uint64_t size = read_1_byte(azel, info_ptr, info_ptr_end);
      return read_block(attr, size, skip_bytes(info_ptr, 1, info_ptr_end), info_ptr_end);
    }
    case DW_FORM_block:
    case DW_FORM_exprloc: {
      const zel_uint64_t size = read_leb128(azel, info_ptr, info_ptr_end, &bytes_read, false);
      return read_block(attr, size, info_ptr + bytes_read, info_ptr_end);
    }
    case DW_FORM_data2:
    case DW_FORM_ref2:
      attr->u.val = read_2_bytes(azel, info_ptr, info_ptr_end);
      return skip_bytes(info_ptr, SIZE_2, info_ptr_end);
    case DW_FORM_data4:
    case DW_FORM_ref4:
      attr->u.val = read_4_bytes(azel, info_ptr, info_ptr_end);
      return skip_bytes(info_ptr, SIZE_4, info_ptr_end);
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
      attr->u.val = read_8_bytes(azel, info_ptr, info_ptr_end);
      return skip_bytes(info_ptr, SIZE_8, info_ptr_end);
    case DW_FORM_data1:
    case DW_FORM_ref1:
    case DW_FORM_flag:
      attr->u.val = read_1_byte(azel, info_ptr, info_ptr_end);
      return skip_bytes(info_ptr, 1, info_ptr_end);
    case DW_FORM_flag_present:
      attr->u.val = 1;
      return info_ptr;
    case DW_FORM_sdata:
      attr->u.sval =
          static_cast<zel_int64_t>(read_leb128(azel, info_ptr, info_ptr_end, &bytes_read, true));
      return info_ptr + bytes_read;
    case DW_FORM_udata:
    case DW_FORM_ref_udata:
      attr->u.val = read_leb128(azel, info_ptr, info_ptr_end, &bytes_read, false);
      return info_ptr + bytes_read;
    case DW_FORM_string:
      attr->u.str = read_string(info_ptr, info_ptr_end, &bytes_read);
      return info_ptr + bytes_read;
    case DW_FORM_strp:
      attr->u.str = read_indirect_string(unit, info_ptr, info_ptr_end, &bytes_read);
      return info_ptr + bytes_read;
    case DW_FORM_GNU_strp_alt:
      attr->u.str = read_alt_indirect_string(unit, info_ptr, info_ptr_end, &bytes_read);
      return info_ptr + bytes_read;
    case DW_FORM_indirect: {
      const zel_vma real_form = read_leb128(azel, info_ptr, info_ptr_end, &bytes_read, false);
      info_ptr += bytes_read;
      if (depth < MAX_INDIRECT_DEPTH)
        return read_attribute_value_1(attr, static_cast<unsigned int>(real_form), unit, info_ptr,
                                      info_ptr_end, depth + 1);
      break;
    }
    default:
      break;
  }
  _zel_error_handler("Dwarf Error: Invalid or unhandled FORM value: %#x.", form);
  zel_set_error(zel_error_bad_value);
  return nullptr;
}

// The unit among those read whose entries hold `info_ptr`, newer units
// first.
comp_unit *find_unit_holding(comp_unit *unit, const zel_byte *info_ptr) {
  for (comp_unit *u = unit->prev_unit; u != nullptr; u = u->prev_unit)
    if (info_ptr >= u->info_ptr_unit && info_ptr < u->end_ptr) return u;
  for (comp_unit *u = unit->next_unit; u != nullptr; u = u->next_unit)
    if (info_ptr >= u->info_ptr_unit && info_ptr < u->end_ptr) return u;
  return nullptr;
}

const char *find_abstract_instance_name_1(comp_unit *unit, const attribute *attr, bool *is_linkage,
                                          unsigned int depth) {
  if (depth > MAX_REFERENCE_DEPTH) return nullptr;
  dwarf2_debug *const stash = unit->stash;
  zel *const azel = unit->azel;
  const zel_uint64_t die_ref = attr->u.val;
  zel_byte *info_ptr = nullptr;
  zel_byte *info_ptr_end = nullptr;
  comp_unit *ref_unit = unit;

  if (attr->form == DW_FORM_ref_addr) {
    if (die_ref == 0) {
      _zel_error_handler("Dwarf Error: Invalid abstract instance DIE ref.");
      zel_set_error(zel_error_bad_value);
      return nullptr;
    }
    if (unit->sec_info_ptr == nullptr || stash->info_ptr_end == nullptr ||
        unit->sec_info_ptr > stash->info_ptr_end ||
        die_ref >= static_cast<zel_uint64_t>(stash->info_ptr_end - unit->sec_info_ptr))
      return nullptr;
    info_ptr = unit->sec_info_ptr + die_ref;
    if (info_ptr < unit->info_ptr_unit || info_ptr >= unit->end_ptr) {
      ref_unit = find_unit_holding(unit, info_ptr);
      if (ref_unit == nullptr) return nullptr;
    }
    info_ptr_end = ref_unit->end_ptr;
  } else if (attr->form == DW_FORM_GNU_ref_alt) {
    zel *const alt = stash_alt_zel(stash);
    if (alt == nullptr ||
        !read_section(alt, &stash->debug_sections[debug_info_alt], nullptr, die_ref,
                      &stash->alt_dwarf_info_buffer, &stash->alt_dwarf_info_size) ||
        die_ref >= stash->alt_dwarf_info_size) {
      _zel_error_handler("Dwarf Error: Unable to read alt ref %u.",
                         static_cast<unsigned int>(die_ref));
      zel_set_error(zel_error_bad_value);
      return nullptr;
    }
    info_ptr = stash->alt_dwarf_info_buffer + die_ref;
    info_ptr_end = stash->alt_dwarf_info_buffer + stash->alt_dwarf_info_size;
  } else {
    // References of the other forms count from the unit's header.
    if (unit->unit_start == nullptr ||
        die_ref >= static_cast<zel_uint64_t>(unit->end_ptr - unit->unit_start))
      return nullptr;
    info_ptr = unit->unit_start + die_ref;
    info_ptr_end = unit->end_ptr;
  }

  unsigned int bytes_read = 0;
  const unsigned int abbrev_number =
      static_cast<unsigned int>(read_leb128(azel, info_ptr, info_ptr_end, &bytes_read, false));
  info_ptr += bytes_read;
  if (abbrev_number == 0) return nullptr;
  const abbrev_info *const abbrev = lookup_abbrev(abbrev_number, ref_unit->abbrevs);
  if (abbrev == nullptr) {
    _zel_error_handler("Dwarf Error: Could not find abbrev number %u.", abbrev_number);
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }

  const char *name = nullptr;
  for (unsigned int i = 0; i < abbrev->num_attrs; ++i) {
    attribute a{};
    info_ptr = read_attribute(&a, &abbrev->attrs[i], ref_unit, info_ptr, info_ptr_end);
    if (info_ptr == nullptr) break;
    switch (a.name) {
      case DW_AT_name:
        if (name == nullptr && is_str_form(a.form)) {
          name = a.u.str;
          if (non_mangled(ref_unit->lang)) *is_linkage = true;
        }
        break;
      case DW_AT_specification:
        name = find_abstract_instance_name_1(ref_unit, &a, is_linkage, depth + 1);
        break;
      case DW_AT_linkage_name:
      case DW_AT_MIPS_linkage_name:
        if (is_str_form(a.form)) {
          name = a.u.str;
          *is_linkage = true;
        }
        break;
      default:
        break;
    }
  }
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bounded reads.

unsigned int read_1_byte(zel *, const zel_byte *buf, const zel_byte *end) {
  if (!fits_before(buf, 1, end)) return 0;
  return *buf;
}

unsigned int read_2_bytes(zel *azel, const zel_byte *buf, const zel_byte *end) {
  if (!fits_before(buf, SIZE_2, end)) return 0;
  return static_cast<unsigned int>(azel->xvec->zel_getx16(buf));
}

unsigned int read_4_bytes(zel *azel, const zel_byte *buf, const zel_byte *end) {
  if (!fits_before(buf, SIZE_4, end)) return 0;
  return static_cast<unsigned int>(azel->xvec->zel_getx32(buf));
}

zel_uint64_t read_8_bytes(zel *azel, const zel_byte *buf, const zel_byte *end) {
  if (!fits_before(buf, SIZE_8, end)) return 0;
  return azel->xvec->zel_getx64(buf);
}

zel_uint64_t read_offset(zel *azel, const zel_byte *buf, const zel_byte *end,
                         unsigned int offset_size) {
  return offset_size == SIZE_8 ? read_8_bytes(azel, buf, end) : read_4_bytes(azel, buf, end);
}

char *read_string(zel_byte *buf, const zel_byte *end, unsigned int *bytes_read) {
  if (buf == nullptr || buf >= end) {
    *bytes_read = 0;
    return nullptr;
  }
  const std::size_t avail = static_cast<std::size_t>(end - buf);
  const void *const nul = std::memchr(buf, 0, avail);
  if (nul == nullptr) {
    *bytes_read = static_cast<unsigned int>(avail);
    return nullptr;
  }
  *bytes_read = static_cast<unsigned int>(static_cast<const zel_byte *>(nul) - buf + 1);
  if (*buf == 0) return nullptr;
  return reinterpret_cast<char *>(buf);
}

zel_vma read_leb128(zel *azel, zel_byte *buf, const zel_byte *end, unsigned int *bytes_read,
                    bool sign) {
  if (buf == nullptr || buf >= end) {
    *bytes_read = 0;
    return 0;
  }
  return safe_read_leb128(azel, buf, bytes_read, sign, end);
}

zel_vma read_address(comp_unit *unit, const zel_byte *buf, const zel_byte *end) {
  zel *const azel = unit->azel;
  const unsigned int size = unit->addr_size;
  if (!fits_before(buf, size, end)) return 0;
  bool signed_vma = false;
  if (azel->xvec->flavour == zel_target_elf_flavour && azel->xvec->backend_data != nullptr)
    signed_vma = get_elf_backend_data(azel)->sign_extend_vma;
  switch (size) {
    case SIZE_8:
      return signed_vma ? static_cast<zel_vma>(azel->xvec->zel_getx_signed_64(buf))
                        : azel->xvec->zel_getx64(buf);
    case SIZE_4:
      return signed_vma ? static_cast<zel_vma>(azel->xvec->zel_getx_signed_32(buf))
                        : azel->xvec->zel_getx32(buf);
    case SIZE_2:
      return signed_vma ? static_cast<zel_vma>(azel->xvec->zel_getx_signed_16(buf))
                        : azel->xvec->zel_getx16(buf);
    default:
      return 0;
  }
}

bool non_mangled(int lang) {
  switch (lang) {
    case DW_LANG_C89:
    case DW_LANG_C:
    case DW_LANG_Ada83:
    case DW_LANG_Cobol74:
    case DW_LANG_Cobol85:
    case DW_LANG_Fortran77:
    case DW_LANG_Pascal83:
    case DW_LANG_C99:
    case DW_LANG_Ada95:
    case DW_LANG_PLI:
    case DW_LANG_UPC:
    case DW_LANG_C11:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Abbreviations.

abbrev_info *lookup_abbrev(unsigned int number, abbrev_info **abbrevs) {
  if (abbrevs == nullptr) return nullptr;
  for (abbrev_info *a = abbrevs[number % ABBREV_HASH_SIZE]; a != nullptr; a = a->next)
    if (a->number == number) return a;
  return nullptr;
}

void free_abbrevs(abbrev_info **abbrevs) {
  if (abbrevs == nullptr) return;
  for (unsigned int i = 0; i < ABBREV_HASH_SIZE; ++i)
    for (abbrev_info *a = abbrevs[i]; a != nullptr; a = a->next) {
      std::free(a->attrs);
      a->attrs = nullptr;
      a->num_attrs = 0;
    }
}

abbrev_info **read_abbrevs(zel *azel, zel_uint64_t offset, dwarf2_debug *stash) {
  if (!read_section(azel, &stash->debug_sections[debug_abbrev], stash->syms, offset,
                    &stash->dwarf_abbrev_buffer, &stash->dwarf_abbrev_size))
    return nullptr;
  if (offset >= stash->dwarf_abbrev_size) return nullptr;

  auto **const abbrevs =
      static_cast<abbrev_info **>(zel_zalloc2(azel, ABBREV_HASH_SIZE, sizeof(abbrev_info *)));
  if (abbrevs == nullptr) return nullptr;

  zel_byte *abbrev_ptr = stash->dwarf_abbrev_buffer + offset;
  const zel_byte *const abbrev_end = stash->dwarf_abbrev_buffer + stash->dwarf_abbrev_size;
  unsigned int bytes_read = 0;
  unsigned int number =
      static_cast<unsigned int>(read_leb128(azel, abbrev_ptr, abbrev_end, &bytes_read, false));
  abbrev_ptr += bytes_read;

  while (number != 0) {
    auto *const cur = static_cast<abbrev_info *>(zel_zalloc(azel, sizeof(abbrev_info)));
    if (cur == nullptr) {
      free_abbrevs(abbrevs);
      return nullptr;
    }
    cur->number = number;
    cur->tag =
        static_cast<unsigned int>(read_leb128(azel, abbrev_ptr, abbrev_end, &bytes_read, false));
    abbrev_ptr += bytes_read;
    cur->has_children = static_cast<int>(read_1_byte(azel, abbrev_ptr, abbrev_end));
    if (abbrev_ptr < abbrev_end) ++abbrev_ptr;

    for (;;) {
      const unsigned int name =
          static_cast<unsigned int>(read_leb128(azel, abbrev_ptr, abbrev_end, &bytes_read, false));
      abbrev_ptr += bytes_read;
      const unsigned int form =
          static_cast<unsigned int>(read_leb128(azel, abbrev_ptr, abbrev_end, &bytes_read, false));
      abbrev_ptr += bytes_read;
      if (name == 0) break;
      if (cur->num_attrs % ATTR_ALLOC_CHUNK == 0) {
        auto *const grown = static_cast<attr_abbrev *>(
            zel_realloc(cur->attrs, (cur->num_attrs + ATTR_ALLOC_CHUNK) * sizeof(attr_abbrev)));
        if (grown == nullptr) {
          std::free(cur->attrs);
          free_abbrevs(abbrevs);
          return nullptr;
        }
        cur->attrs = grown;
      }
      cur->attrs[cur->num_attrs++] = {name, form};
    }

    const unsigned int hash = number % ABBREV_HASH_SIZE;
    cur->next = abbrevs[hash];
    abbrevs[hash] = cur;

    // A table that is not ended with 0 runs into the next unit's table.
    if (abbrev_ptr >= abbrev_end) break;
    number =
        static_cast<unsigned int>(read_leb128(azel, abbrev_ptr, abbrev_end, &bytes_read, false));
    abbrev_ptr += bytes_read;
    if (lookup_abbrev(number, abbrevs) != nullptr) break;
  }
  return abbrevs;
}

// ---------------------------------------------------------------------------
// Attributes.

zel_byte *read_attribute_value(attribute *attr, unsigned int form, comp_unit *unit,
                               zel_byte *info_ptr, zel_byte *info_ptr_end) {
  return read_attribute_value_1(attr, form, unit, info_ptr, info_ptr_end, 0);
}

zel_byte *read_attribute(attribute *attr, const attr_abbrev *abbrev, comp_unit *unit,
                         zel_byte *info_ptr, zel_byte *info_ptr_end) {
  attr->name = abbrev->name;
  return read_attribute_value(attr, abbrev->form, unit, info_ptr, info_ptr_end);
}

// ---------------------------------------------------------------------------
// Address ranges.

bool arange_add(comp_unit *unit, arange *first_arange, zel_vma low_pc, zel_vma high_pc) {
  if (low_pc == high_pc) return true;
  if (first_arange->high == 0) {
    first_arange->low = low_pc;
    first_arange->high = high_pc;
    return true;
  }
  for (arange *r = first_arange; r != nullptr; r = r->next) {
    if (low_pc == r->high) {
      r->high = high_pc;
      return true;
    }
    if (high_pc == r->low) {
      r->low = low_pc;
      return true;
    }
  }
  auto *const added = static_cast<arange *>(zel_alloc(unit->azel, sizeof(arange)));
  if (added == nullptr) return false;
  added->low = low_pc;
  added->high = high_pc;
  added->next = first_arange->next;
  first_arange->next = added;
  return true;
}

bool read_rangelist(comp_unit *unit, arange *arange, zel_uint64_t offset) {
  dwarf2_debug *const stash = unit->stash;
  if (!read_section(unit->azel, &stash->debug_sections[debug_ranges], stash->syms, offset,
                    &stash->dwarf_ranges_buffer, &stash->dwarf_ranges_size))
    return false;
  if (offset >= stash->dwarf_ranges_size) return false;
  zel_byte *ranges_ptr = stash->dwarf_ranges_buffer + offset;
  const zel_byte *const ranges_end = stash->dwarf_ranges_buffer + stash->dwarf_ranges_size;
  const unsigned int addr_size = unit->addr_size;
  const zel_vma mask = address_mask(addr_size);
  zel_vma base_address = unit->base_address;

  for (;;) {
    if (!fits_before(ranges_ptr, 2 * zel_size_type{addr_size}, ranges_end)) return false;
    const zel_vma low_pc = read_address(unit, ranges_ptr, ranges_end);
    ranges_ptr += addr_size;
    const zel_vma high_pc = read_address(unit, ranges_ptr, ranges_end);
    ranges_ptr += addr_size;
    if (low_pc == 0 && high_pc == 0) return true;
    if ((low_pc & mask) == mask && (high_pc & mask) != mask) {
      base_address = high_pc;
    } else if (!arange_add(unit, arange, base_address + low_pc, base_address + high_pc)) {
      return false;
    }
  }
}

bool comp_unit_contains_address(const comp_unit *unit, zel_vma addr) {
  if (unit->error) return false;
  for (const arange *r = &unit->arange; r != nullptr; r = r->next)
    if (addr >= r->low && addr < r->high) return true;
  return false;
}

const char *find_abstract_instance_name(comp_unit *unit, const attribute *attr, bool *is_linkage) {
  return find_abstract_instance_name_1(unit, attr, is_linkage, 0);
}

// ---------------------------------------------------------------------------
// The unit header.

comp_unit *parse_comp_unit(dwarf2_debug *stash, zel_vma unit_length, zel_byte *info_ptr_unit,
                           unsigned int offset_size) {
  zel *const azel = stash->zel_ptr;
  zel_byte *info_ptr = info_ptr_unit;
  zel_byte *const end_ptr = info_ptr_unit + unit_length;

  const unsigned int version = read_2_bytes(azel, info_ptr, end_ptr);
  info_ptr = skip_bytes(info_ptr, SIZE_2, end_ptr);
  const zel_uint64_t abbrev_offset = read_offset(azel, info_ptr, end_ptr, offset_size);
  info_ptr = skip_bytes(info_ptr, offset_size, end_ptr);
  const unsigned int addr_size = read_1_byte(azel, info_ptr, end_ptr);
  info_ptr = skip_bytes(info_ptr, 1, end_ptr);

  if (version != 2 && version != 3 && version != 4) {
    // A version of 0 is padding at the end of the section.
    if (version != 0) {
      _zel_error_handler(
          "Dwarf Error: found dwarf version '%u', this reader only handles version 2, 3 and 4 "
          "information.",
          version);
      zel_set_error(zel_error_bad_value);
    }
    return nullptr;
  }
  if (addr_size > MAX_ADDRESS_SIZE) {
    _zel_error_handler(
        "Dwarf Error: found address size '%u', this reader can not handle sizes greater than "
        "'%u'.",
        addr_size, MAX_ADDRESS_SIZE);
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }
  if (addr_size != SIZE_2 && addr_size != SIZE_4 && addr_size != SIZE_8) {
    _zel_error_handler(
        "Dwarf Error: found address size '%u', this reader can only handle address sizes '2', "
        "'4' and '8'.",
        addr_size);
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }

  abbrev_info **const abbrevs = read_abbrevs(azel, abbrev_offset, stash);
  if (abbrevs == nullptr) return nullptr;

  unsigned int bytes_read = 0;
  const unsigned int abbrev_number =
      static_cast<unsigned int>(read_leb128(azel, info_ptr, end_ptr, &bytes_read, false));
  info_ptr += bytes_read;
  if (abbrev_number == 0) {
    free_abbrevs(abbrevs);
    return nullptr;
  }
  const abbrev_info *const abbrev = lookup_abbrev(abbrev_number, abbrevs);
  if (abbrev == nullptr) {
    _zel_error_handler("Dwarf Error: Could not find abbrev number %u.", abbrev_number);
    zel_set_error(zel_error_bad_value);
    free_abbrevs(abbrevs);
    return nullptr;
  }

  auto *const unit = static_cast<comp_unit *>(zel_zalloc(azel, sizeof(comp_unit)));
  if (unit == nullptr) {
    free_abbrevs(abbrevs);
    return nullptr;
  }
  unit->azel = azel;
  unit->version = static_cast<int>(version);
  unit->addr_size = static_cast<unsigned char>(addr_size);
  unit->offset_size = static_cast<unsigned char>(offset_size);
  unit->abbrevs = abbrevs;
  unit->end_ptr = end_ptr;
  unit->stash = stash;
  unit->info_ptr_unit = info_ptr_unit;
  unit->sec_info_ptr = stash->sec_info_ptr;

  zel_vma low_pc = 0;
  zel_vma high_pc = 0;
  bool high_relative = false;
  for (unsigned int i = 0; i < abbrev->num_attrs; ++i) {
    attribute attr{};
    info_ptr = read_attribute(&attr, &abbrev->attrs[i], unit, info_ptr, end_ptr);
    if (info_ptr == nullptr) {
      free_abbrevs(abbrevs);
      return nullptr;
    }
    switch (attr.name) {
      case DW_AT_stmt_list:
        unit->stmtlist = 1;
        unit->line_offset = attr.u.val;
        break;
      case DW_AT_name:
        if (is_str_form(attr.form)) unit->name = attr.u.str;
        break;
      case DW_AT_low_pc:
        low_pc = attr.u.val;
        if (abbrev->tag == DW_TAG_compile_unit) unit->base_address = low_pc;
        break;
      case DW_AT_high_pc:
        high_pc = attr.u.val;
        high_relative = attr.form != DW_FORM_addr;
        break;
      case DW_AT_ranges:
        if (!read_rangelist(unit, &unit->arange, attr.u.val)) {
          free_abbrevs(abbrevs);
          return nullptr;
        }
        break;
      case DW_AT_language:
        unit->lang = static_cast<int>(attr.u.val);
        break;
      case DW_AT_comp_dir:
        if (!is_str_form(attr.form)) {
          _zel_error_handler(
              "Dwarf Error: DW_AT_comp_dir attribute encountered with a non-string form.");
          unit->comp_dir = nullptr;
        } else {
          char *comp_dir = attr.u.str;
          if (comp_dir != nullptr) {
            // A machine name, a dot and a colon may come before the path.
            char *const colon = std::strchr(comp_dir, ':');
            if (colon != nullptr && colon != comp_dir && colon[-1] == '.' && colon[1] == '/')
              comp_dir = colon + 1;
          }
          unit->comp_dir = comp_dir;
        }
        break;
      default:
        break;
    }
  }
  if (high_relative) high_pc += low_pc;
  if (high_pc != 0 && !arange_add(unit, &unit->arange, low_pc, high_pc)) {
    free_abbrevs(abbrevs);
    return nullptr;
  }
  unit->first_child_die_ptr = info_ptr;
  return unit;
}

// ---------------------------------------------------------------------------
// The entry scan.

void free_unit_names(comp_unit *unit) {
  for (funcinfo *f = unit->function_table; f != nullptr; f = f->prev_func) {
    std::free(f->file);
    std::free(f->caller_file);
    f->file = nullptr;
    f->caller_file = nullptr;
  }
  for (varinfo *v = unit->variable_table; v != nullptr; v = v->prev_var) {
    std::free(v->file);
    v->file = nullptr;
  }
}

namespace {

// A file name of the unit's line table, replacing what `*slot` held.
void set_file_name(comp_unit *unit, char **slot, zel_uint64_t file) {
  if (unit->line_table == nullptr) return;
  std::free(*slot);
  *slot = concat_filename(unit->line_table, static_cast<unsigned int>(file));
}

bool read_function_attribute(comp_unit *unit, funcinfo *func, const attribute &attr,
                             zel_vma *low_pc, zel_vma *high_pc, bool *high_relative) {
  switch (attr.name) {
    case DW_AT_name:
      if (func->name == nullptr && is_str_form(attr.form)) {
        func->name = attr.u.str;
        if (non_mangled(unit->lang)) func->is_linkage = true;
      }
      break;
    case DW_AT_abstract_origin:
    case DW_AT_specification:
      func->name = find_abstract_instance_name(unit, &attr, &func->is_linkage);
      break;
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
      if (is_str_form(attr.form)) {
        func->name = attr.u.str;
        func->is_linkage = true;
      }
      break;
    case DW_AT_low_pc:
      *low_pc = attr.u.val;
      break;
    case DW_AT_high_pc:
      *high_pc = attr.u.val;
      *high_relative = attr.form != DW_FORM_addr;
      break;
    case DW_AT_ranges:
      if (!read_rangelist(unit, &func->arange, attr.u.val)) return false;
      break;
    case DW_AT_decl_file:
      set_file_name(unit, &func->file, attr.u.val);
      break;
    case DW_AT_decl_line:
      func->line = static_cast<int>(attr.u.val);
      break;
    case DW_AT_call_file:
      set_file_name(unit, &func->caller_file, attr.u.val);
      break;
    case DW_AT_call_line:
      func->caller_line = static_cast<int>(attr.u.val);
      break;
    default:
      break;
  }
  return true;
}

void read_variable_attribute(comp_unit *unit, varinfo *var, const attribute &attr) {
  switch (attr.name) {
    case DW_AT_name:
      // Only a string form carries a name; another form's value is no pointer.
      if (is_str_form(attr.form)) var->name = attr.u.str;
      break;
    case DW_AT_decl_file:
      set_file_name(unit, &var->file, attr.u.val);
      break;
    case DW_AT_decl_line:
      var->line = static_cast<int>(attr.u.val);
      break;
    case DW_AT_external:
      if (attr.u.val != 0) var->stack = 0;
      break;
    case DW_AT_location:
      if (is_block_form(attr.form) && attr.u.blk.data != nullptr && attr.u.blk.size > 0 &&
          attr.u.blk.data[0] == DW_OP_addr) {
        var->stack = 0;
        if (attr.u.blk.size == unit->addr_size + 1u)
          var->addr = read_sized(unit->azel, attr.u.blk.data + 1, attr.u.blk.data + attr.u.blk.size,
                                 unit->addr_size);
      }
      break;
    default:
      break;
  }
}

}  // namespace

bool scan_unit_for_symbols(comp_unit *unit) {
  ZEL_ASSERT(!unit->cached);
  zel *const azel = unit->azel;
  zel_byte *info_ptr = unit->first_child_die_ptr;
  zel_byte *const info_ptr_end = unit->end_ptr;
  if (info_ptr == nullptr) return false;

  std::vector<funcinfo *> nested_funcs;
  nested_funcs.reserve(NESTED_FUNCS_INITIAL);
  nested_funcs.assign(2, nullptr);
  std::size_t nesting_level = 1;

  while (nesting_level > 0) {
    if (info_ptr >= info_ptr_end) return false;
    unsigned int bytes_read = 0;
    const unsigned int abbrev_number =
        static_cast<unsigned int>(read_leb128(azel, info_ptr, info_ptr_end, &bytes_read, false));
    info_ptr += bytes_read;
    if (abbrev_number == 0) {
      --nesting_level;
      continue;
    }
    const abbrev_info *const abbrev = lookup_abbrev(abbrev_number, unit->abbrevs);
    if (abbrev == nullptr) {
      _zel_error_handler("Dwarf Error: Could not find abbrev number %u.", abbrev_number);
      zel_set_error(zel_error_bad_value);
      return false;
    }

    funcinfo *func = nullptr;
    varinfo *var = nullptr;
    if (abbrev->tag == DW_TAG_subprogram || abbrev->tag == DW_TAG_entry_point ||
        abbrev->tag == DW_TAG_inlined_subroutine) {
      func = static_cast<funcinfo *>(zel_zalloc(azel, sizeof(funcinfo)));
      if (func == nullptr) return false;
      func->tag = static_cast<int>(abbrev->tag);
      func->prev_func = unit->function_table;
      unit->function_table = func;
      if (abbrev->tag == DW_TAG_inlined_subroutine)
        for (std::size_t i = nesting_level; i-- > 1;)
          if (nested_funcs[i] != nullptr) {
            func->caller_func = nested_funcs[i];
            break;
          }
      nested_funcs[nesting_level] = func;
    } else {
      if (abbrev->tag == DW_TAG_variable) {
        var = static_cast<varinfo *>(zel_zalloc(azel, sizeof(varinfo)));
        if (var == nullptr) return false;
        var->tag = static_cast<int>(abbrev->tag);
        var->stack = 1;
        var->prev_var = unit->variable_table;
        unit->variable_table = var;
      }
      nested_funcs[nesting_level] = nullptr;
    }

    zel_vma low_pc = 0;
    zel_vma high_pc = 0;
    bool high_relative = false;
    for (unsigned int i = 0; i < abbrev->num_attrs; ++i) {
      attribute attr{};
      info_ptr = read_attribute(&attr, &abbrev->attrs[i], unit, info_ptr, info_ptr_end);
      if (info_ptr == nullptr) return false;
      if (func != nullptr) {
        if (!read_function_attribute(unit, func, attr, &low_pc, &high_pc, &high_relative))
          return false;
      } else if (var != nullptr) {
        read_variable_attribute(unit, var, attr);
      }
    }

    if (func != nullptr) {
      if (high_relative) high_pc += low_pc;
      if (high_pc != 0 && !arange_add(unit, &func->arange, low_pc, high_pc)) return false;
    }

    if (abbrev->has_children) {
      ++nesting_level;
      if (nesting_level >= nested_funcs.size()) nested_funcs.resize(nested_funcs.size() * 2);
      nested_funcs[nesting_level] = nullptr;
    }
  }
  return true;
}
