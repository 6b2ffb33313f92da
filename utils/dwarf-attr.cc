// Reading and showing one attribute value by its form, the meaning of
// enumerated values, and the recording of location lists, range lists, base
// addresses and index bases while the unit records are built.
#include <cstdio>
#include <cstring>

#include "dwarf-display-internal.h"
#include "dwarf-display.h"

namespace {

constexpr dwarf_vma loc_offsets_growth = 1024;
constexpr size_t signature_text_size = 64;

// A location or range list is meant by these forms.
bool is_list_offset(dwarf_vma form, int dwarf_version) {
  return form == DW_FORM_sec_offset ||
         (dwarf_version < 4 && (form == DW_FORM_data4 || form == DW_FORM_data8));
}

const char *fetch_indexed_string(dwarf_vma idx, const cu_tu_set *this_set,
                                 unsigned int offset_size, bool dwo) {
  const dwarf_section *const index_section =
      &debug_displays[dwo ? str_index_dwo : str_index].section;
  const dwarf_section *const str_section = &debug_displays[dwo ? str_dwo : str].section;

  if (index_section->start == nullptr)
    return dwo ? "<no .debug_str_offsets.dwo section>" : "<no .debug_str_offsets section>";

  // The entry must fit whole; the multiplication must not wrap either.
  dwarf_vma index_offset = idx * offset_size;
  bool fits = offset_size == 0 || index_offset / offset_size == idx;
  if (this_set != nullptr) {
    const dwarf_vma base = this_set->section_offsets[DW_SECT_STR_OFFSETS];
    fits = fits && index_offset + base >= index_offset;
    index_offset += base;
  }
  if (!fits || !range_fits(index_offset, offset_size, index_section->size)) {
    warn("DW_FORM_GNU_str_index offset too big: %s\n", dwarf_vmatoa("x", index_offset));
    return "<index offset is too big>";
  }

  if (str_section->start == nullptr)
    return dwo ? "<no .debug_str.dwo section>" : "<no .debug_str section>";

  dwarf_vma str_offset = byte_get(index_section->start + index_offset, offset_size);
  str_offset -= str_section->address;
  if (str_offset >= str_section->size) {
    warn("DW_FORM_GNU_str_index indirect offset too big: %s\n", dwarf_vmatoa("x", str_offset));
    return "<indirect index offset is too big>";
  }
  return reinterpret_cast<const char *>(str_section->start + str_offset);
}

const char *fetch_indexed_value(dwarf_vma idx, unsigned int bytes) {
  const dwarf_section *const section = &debug_displays[debug_addr].section;
  if (section->start == nullptr) return "<no .debug_addr section>";
  const dwarf_vma offset = idx * bytes;
  const bool wraps = bytes != 0 && offset / bytes != idx;
  if (wraps || !range_fits(offset, bytes, section->size)) {
    warn("Offset into section %s too big: %s\n", section->name, dwarf_vmatoa("x", offset));
    return "<offset too big>";
  }
  return dwarf_vmatoa("x", byte_get(section->start + offset, bytes));
}

// A block's length has been read and `block_start` is where its bytes
// begin; cuts the length to the data that is there.
const unsigned char *check_block(const unsigned char *block_start, dwarf_vma *length,
                                 const unsigned char *end) {
  if (block_start >= end) {
    warn("Block ends prematurely\n");
    *length = 0;
    return end;
  }
  if (*length > bytes_before_end(block_start, end)) {
    warn("Corrupt attribute block length: %lx\n", static_cast<unsigned long>(*length));
    *length = bytes_before_end(block_start, end);
  }
  return block_start;
}

void append_loc_offset(debug_info *debug_info_p, dwarf_vma offset) {
  if (debug_info_p->num_loc_offsets >= debug_info_p->max_loc_offsets) {
    debug_info_p->max_loc_offsets += loc_offsets_growth;
    debug_info_p->loc_offsets = static_cast<dwarf_vma *>(xcrealloc(
        debug_info_p->loc_offsets, debug_info_p->max_loc_offsets, sizeof(dwarf_vma)));
    debug_info_p->have_frame_base = static_cast<int *>(
        xcrealloc(debug_info_p->have_frame_base, debug_info_p->max_loc_offsets, sizeof(int)));
  }
  debug_info_p->loc_offsets[debug_info_p->num_loc_offsets] = offset;
  debug_info_p->have_frame_base[debug_info_p->num_loc_offsets] = have_frame_base;
  debug_info_p->num_loc_offsets++;
}

void append_range_list(debug_info *debug_info_p, dwarf_vma offset) {
  if (debug_info_p->num_range_lists >= debug_info_p->max_range_lists) {
    debug_info_p->max_range_lists += loc_offsets_growth;
    debug_info_p->range_lists = static_cast<dwarf_vma *>(xcrealloc(
        debug_info_p->range_lists, debug_info_p->max_range_lists, sizeof(dwarf_vma)));
  }
  debug_info_p->range_lists[debug_info_p->num_range_lists++] = offset;
}

void record_value(dwarf_vma attribute, dwarf_vma form, dwarf_vma uvalue, int dwarf_version,
                  debug_info *debug_info_p, const cu_tu_set *this_set) {
  switch (attribute) {
    case DW_AT_frame_base:
      have_frame_base = 1;
      [[fallthrough]];
    case DW_AT_location:
    case DW_AT_string_length:
    case DW_AT_return_addr:
    case DW_AT_data_member_location:
    case DW_AT_vtable_elem_location:
    case DW_AT_segment:
    case DW_AT_static_link:
    case DW_AT_use_location:
    case DW_AT_GNU_call_site_value:
    case DW_AT_GNU_call_site_data_value:
    case DW_AT_GNU_call_site_target:
    case DW_AT_GNU_call_site_target_clobbered:
      if (is_list_offset(form, dwarf_version)) {
        if (this_set != nullptr) uvalue += this_set->section_offsets[DW_SECT_LOC];
        append_loc_offset(debug_info_p, uvalue);
      }
      break;
    case DW_AT_low_pc:
      if (need_base_address) debug_info_p->base_address = uvalue;
      break;
    case DW_AT_GNU_addr_base: debug_info_p->addr_base = uvalue; break;
    case DW_AT_GNU_ranges_base: debug_info_p->ranges_base = uvalue; break;
    case DW_AT_ranges:
      if (is_list_offset(form, dwarf_version)) append_range_list(debug_info_p, uvalue);
      break;
    default: break;
  }
}

// One value and its text, for the enumerated attributes.
struct value_name {
  dwarf_vma value;
  const char *text;
};

const char *find_value_name(const value_name *names, size_t count, dwarf_vma value) {
  for (size_t i = 0; i < count; i++)
    if (names[i].value == value) return names[i].text;
  return nullptr;
}

template <size_t count>
const char *find_value_name(const value_name (&names)[count], dwarf_vma value) {
  return find_value_name(names, count, value);
}

constexpr value_name inline_names[] = {
    {DW_INL_not_inlined, "(not inlined)"},
    {DW_INL_inlined, "(inlined)"},
    {DW_INL_declared_not_inlined, "(declared as inline but ignored)"},
    {DW_INL_declared_inlined, "(declared as inline and inlined)"},
};

constexpr value_name language_names[] = {
    {DW_LANG_C89, "(ANSI C)"},
    {DW_LANG_C, "(non-ANSI C)"},
    {DW_LANG_Ada83, "(Ada)"},
    {DW_LANG_C_plus_plus, "(C++)"},
    {DW_LANG_Cobol74, "(Cobol 74)"},
    {DW_LANG_Cobol85, "(Cobol 85)"},
    {DW_LANG_Fortran77, "(FORTRAN 77)"},
    {DW_LANG_Fortran90, "(Fortran 90)"},
    {DW_LANG_Pascal83, "(ANSI Pascal)"},
    {DW_LANG_Modula2, "(Modula 2)"},
    {DW_LANG_Java, "(Java)"},
    {DW_LANG_C99, "(ANSI C99)"},
    {DW_LANG_Ada95, "(ADA 95)"},
    {DW_LANG_Fortran95, "(Fortran 95)"},
    {DW_LANG_PLI, "(PLI)"},
    {DW_LANG_ObjC, "(Objective C)"},
    {DW_LANG_ObjC_plus_plus, "(Objective C++)"},
    {DW_LANG_UPC, "(Unified Parallel C)"},
    {DW_LANG_D, "(D)"},
    {DW_LANG_Python, "(Python)"},
    {DW_LANG_Go, "(Go)"},
    {DW_LANG_C_plus_plus_11, "(C++11)"},
    {DW_LANG_C11, "(C11)"},
    {DW_LANG_C_plus_plus_14, "(C++14)"},
    {DW_LANG_Fortran03, "(Fortran 03)"},
    {DW_LANG_Fortran08, "(Fortran 08)"},
    {DW_LANG_Mips_Assembler, "(MIPS assembler)"},
    // Another vendor's number for Unified Parallel C.
    {0x8765, "(Unified Parallel C)"},
};

constexpr value_name encoding_names[] = {
    {0, "(void)"},
    {DW_ATE_address, "(machine address)"},
    {DW_ATE_boolean, "(boolean)"},
    {DW_ATE_complex_float, "(complex float)"},
    {DW_ATE_float, "(float)"},
    {DW_ATE_signed, "(signed)"},
    {DW_ATE_signed_char, "(signed char)"},
    {DW_ATE_unsigned, "(unsigned)"},
    {DW_ATE_unsigned_char, "(unsigned char)"},
    {DW_ATE_imaginary_float, "(imaginary float)"},
    {DW_ATE_packed_decimal, "(packed_decimal)"},
    {DW_ATE_numeric_string, "(numeric_string)"},
    {DW_ATE_edited, "(edited)"},
    {DW_ATE_signed_fixed, "(signed_fixed)"},
    {DW_ATE_unsigned_fixed, "(unsigned_fixed)"},
    {DW_ATE_decimal_float, "(decimal float)"},
    {DW_ATE_UTF, "(unicode string)"},
    {DW_ATE_HP_float80, "(HP_float80)"},
    {DW_ATE_HP_complex_float80, "(HP_complex_float80)"},
    {DW_ATE_HP_float128, "(HP_float128)"},
    {DW_ATE_HP_complex_float128, "(HP_complex_float128)"},
    {DW_ATE_HP_floathpintel, "(HP_floathpintel)"},
    {DW_ATE_HP_imaginary_float80, "(HP_imaginary_float80)"},
    {DW_ATE_HP_imaginary_float128, "(HP_imaginary_float128)"},
};

constexpr value_name accessibility_names[] = {
    {DW_ACCESS_public, "(public)"},
    {DW_ACCESS_protected, "(protected)"},
    {DW_ACCESS_private, "(private)"},
};

constexpr value_name visibility_names[] = {
    {DW_VIS_local, "(local)"},
    {DW_VIS_exported, "(exported)"},
    {DW_VIS_qualified, "(qualified)"},
};

constexpr value_name virtuality_names[] = {
    {DW_VIRTUALITY_none, "(none)"},
    {DW_VIRTUALITY_virtual, "(virtual)"},
    {DW_VIRTUALITY_pure_virtual, "(pure_virtual)"},
};

constexpr value_name identifier_case_names[] = {
    {DW_ID_case_sensitive, "(case_sensitive)"},
    {DW_ID_up_case, "(up_case)"},
    {DW_ID_down_case, "(down_case)"},
    {DW_ID_case_insensitive, "(case_insensitive)"},
};

constexpr value_name calling_convention_names[] = {
    {DW_CC_normal, "(normal)"},
    {DW_CC_program, "(program)"},
    {DW_CC_nocall, "(nocall)"},
};

constexpr value_name ordering_names[] = {
    {~dwarf_vma{0}, "(undefined)"},
    {DW_ORD_row_major, "(row major)"},
    {DW_ORD_col_major, "(column major)"},
};

constexpr dwarf_vma ate_lo_user = 0x80;
constexpr dwarf_vma ate_hi_user = 0xff;

void print_enumerated(const char *text, const char *otherwise) {
  std::printf("\t%s", text != nullptr ? text : otherwise);
}

void print_language(dwarf_vma uvalue) {
  const char *const text = find_value_name(language_names, uvalue);
  if (text != nullptr)
    std::printf("\t%s", text);
  else if (uvalue >= DW_LANG_lo_user && uvalue <= DW_LANG_hi_user)
    std::printf("\t(implementation defined: %s)", dwarf_vmatoa("x", uvalue));
  else
    std::printf("\t(Unknown: %s)", dwarf_vmatoa("x", uvalue));
}

void print_encoding(dwarf_vma uvalue) {
  const char *const text = find_value_name(encoding_names, uvalue);
  if (text != nullptr)
    std::printf("\t%s", text);
  else if (uvalue >= ate_lo_user && uvalue <= ate_hi_user)
    std::printf("\t(user defined type)");
  else
    std::printf("\t(unknown type)");
}

void print_import(dwarf_vma form, dwarf_vma uvalue, dwarf_vma cu_offset,
                  const unsigned char *orig_data, const dwarf_section *section) {
  if (form == DW_FORM_ref_sig8 || form == DW_FORM_GNU_ref_alt) return;
  if (form == DW_FORM_ref1 || form == DW_FORM_ref2 || form == DW_FORM_ref4 ||
      form == DW_FORM_ref_udata)
    uvalue += cu_offset;
  if (uvalue >= section->size) {
    warn("Offset %s used as value for DW_AT_import attribute of DIE at offset 0x%lx is too big.\n",
         dwarf_vmatoa("x", uvalue), static_cast<unsigned long>(orig_data - section->start));
    return;
  }
  const dwarf_vma abbrev_number =
      read_uleb128(section->start + uvalue, nullptr, section->start + section->size);
  std::printf("\t[Abbrev Number: %ld", static_cast<long>(abbrev_number));
  if (form != DW_FORM_ref_addr) {
    const abbrev_entry *entry = first_abbrev;
    while (entry != nullptr && entry->entry != abbrev_number) entry = entry->next;
    if (entry != nullptr) std::printf(" (%s)", get_TAG_name(entry->tag));
  }
  std::printf("]");
}

const unsigned char *attr_value(dwarf_vma attribute, dwarf_vma form, const unsigned char *data,
                                const unsigned char *end, dwarf_vma cu_offset,
                                unsigned int pointer_size, unsigned int offset_size,
                                int dwarf_version, debug_info *debug_info_p, int do_loc,
                                dwarf_section *section, cu_tu_set *this_set, int depth) {
  const unsigned char *const orig_data = data;
  dwarf_vma uvalue = 0;
  const unsigned char *block_start = nullptr;

  if (data > end || (data == end && form != DW_FORM_flag_present)) {
    warn("Corrupt attribute\n");
    return data;
  }

  switch (form) {
    case DW_FORM_ref_addr:
      if (dwarf_version == 2)
        uvalue = safe_byte_get_and_inc(&data, pointer_size, end);
      else if (dwarf_version == 3 || dwarf_version == 4)
        uvalue = safe_byte_get_and_inc(&data, offset_size, end);
      else
        error("Internal error: DWARF version is not 2, 3 or 4.\n");
      break;
    case DW_FORM_addr: uvalue = safe_byte_get_and_inc(&data, pointer_size, end); break;
    case DW_FORM_strp:
    case DW_FORM_sec_offset:
    case DW_FORM_GNU_ref_alt:
    case DW_FORM_GNU_strp_alt: uvalue = safe_byte_get_and_inc(&data, offset_size, end); break;
    case DW_FORM_flag_present: uvalue = 1; break;
    case DW_FORM_ref1:
    case DW_FORM_flag:
    case DW_FORM_data1: uvalue = safe_byte_get_and_inc(&data, 1, end); break;
    case DW_FORM_ref2:
    case DW_FORM_data2: uvalue = safe_byte_get_and_inc(&data, 2, end); break;
    case DW_FORM_ref4:
    case DW_FORM_data4: uvalue = safe_byte_get_and_inc(&data, 4, end); break;
    case DW_FORM_sdata:
      uvalue = static_cast<dwarf_vma>(read_sleb128_and_inc(&data, end));
      break;
    case DW_FORM_GNU_str_index:
    case DW_FORM_GNU_addr_index:
    case DW_FORM_ref_udata:
    case DW_FORM_udata: uvalue = read_uleb128_and_inc(&data, end); break;
    case DW_FORM_indirect: {
      form = read_uleb128_and_inc(&data, end);
      if (!do_loc) std::printf(" %s", get_FORM_name(form));
      // A chain of indirections is refused like a form nobody knows.
      if (depth >= max_indirect_form_depth) {
        warn("Unrecognized form: %lu\n", static_cast<unsigned long>(form));
        return data;
      }
      return attr_value(attribute, form, data, end, cu_offset, pointer_size, offset_size,
                        dwarf_version, debug_info_p, do_loc, section, this_set, depth + 1);
    }
    default: break;
  }

  const bool recording = (do_loc || do_debug_loc || do_debug_ranges) &&
                         num_debug_info_entries == 0 && debug_info_p != nullptr;

  switch (form) {
    case DW_FORM_ref_addr:
      if (!do_loc) std::printf(" <0x%s>", dwarf_vmatoa("x", uvalue));
      break;
    case DW_FORM_GNU_ref_alt:
      if (!do_loc) std::printf(" <alt 0x%s>", dwarf_vmatoa("x", uvalue));
      break;
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref_udata:
      if (!do_loc) std::printf(" <0x%s>", dwarf_vmatoa("x", uvalue + cu_offset));
      break;
    case DW_FORM_data4:
    case DW_FORM_addr:
    case DW_FORM_sec_offset:
      if (!do_loc) std::printf(" 0x%s", dwarf_vmatoa("x", uvalue));
      break;
    case DW_FORM_flag_present:
    case DW_FORM_flag:
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_sdata:
    case DW_FORM_udata:
      if (!do_loc) std::printf(" %s", dwarf_vmatoa("d", uvalue));
      break;
    case DW_FORM_ref8:
    case DW_FORM_data8: {
      dwarf_vma high_bits;
      safe_byte_get_64(data, &high_bits, &uvalue, end);
      if (!do_loc) {
        dwarf_vma low_bits = uvalue;
        if (form == DW_FORM_ref8) {
          // The unit offset goes into the low half, its carry into the high.
          const dwarf_vma sum = low_bits + cu_offset;
          if (sum < low_bits) high_bits++;
          low_bits = sum;
        }
        char buf[signature_text_size];
        std::printf(" 0x%s", dwarf_vmatoa64(high_bits, low_bits, buf, sizeof buf));
      }
      if (recording) uvalue = safe_byte_get(data, 8, end);
      data += 8;
      break;
    }
    case DW_FORM_string: {
      const dwarf_size_type left = bytes_before_end(data, end);
      if (!do_loc) std::printf(" %.*s", static_cast<int>(left), reinterpret_cast<const char *>(data));
      const size_t len = strnlen(reinterpret_cast<const char *>(data), left);
      // Past the terminator, or to the end when there is none.
      data += len < left ? len + 1 : left;
      break;
    }
    case DW_FORM_block:
    case DW_FORM_exprloc:
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4: {
      unsigned int length_size = 0;
      switch (form) {
        case DW_FORM_block1: length_size = 1; break;
        case DW_FORM_block2: length_size = 2; break;
        case DW_FORM_block4: length_size = 4; break;
        default: break;
      }
      if (length_size == 0) {
        uvalue = read_uleb128_and_inc(&data, end);
      } else {
        uvalue = safe_byte_get(data, length_size, end);
        data += length_size;
      }
      block_start = check_block(data, &uvalue, end);
      if (do_loc)
        data = block_start + uvalue;
      else
        data = display_block(block_start, uvalue, end);
      break;
    }
    case DW_FORM_strp:
      if (!do_loc)
        std::printf(" (indirect string, offset: 0x%s): %s", dwarf_vmatoa("x", uvalue),
                    fetch_indirect_string(uvalue));
      break;
    case DW_FORM_GNU_str_index:
      if (!do_loc) {
        const char *const suffix = section->name != nullptr ? std::strrchr(section->name, '.')
                                                            : nullptr;
        const bool dwo = suffix != nullptr && std::strcmp(suffix, ".dwo") == 0;
        std::printf(" (indexed string: 0x%s): %s", dwarf_vmatoa("x", uvalue),
                    fetch_indexed_string(uvalue, this_set, offset_size, dwo));
      }
      break;
    case DW_FORM_GNU_strp_alt:
      if (!do_loc) std::printf(" (alt indirect string, offset: 0x%s)", dwarf_vmatoa("x", uvalue));
      break;
    case DW_FORM_ref_sig8:
      if (!do_loc) {
        dwarf_vma high_bits;
        safe_byte_get_64(data, &high_bits, &uvalue, end);
        char buf[signature_text_size];
        std::printf(" signature: 0x%s", dwarf_vmatoa64(high_bits, uvalue, buf, sizeof buf));
      }
      data += 8;
      break;
    case DW_FORM_GNU_addr_index:
      if (!do_loc)
        std::printf(" (addr_index: 0x%s): %s", dwarf_vmatoa("x", uvalue),
                    fetch_indexed_value(uvalue, pointer_size));
      break;
    default: warn("Unrecognized form: %lu\n", static_cast<unsigned long>(form)); break;
  }

  if (recording) record_value(attribute, form, uvalue, dwarf_version, debug_info_p, this_set);

  if (do_loc || attribute == 0) return data;

  switch (attribute) {
    case DW_AT_inline:
      if (const char *text = find_value_name(inline_names, uvalue))
        std::printf("\t%s", text);
      else
        std::printf("\t  (Unknown inline attribute value: %s)", dwarf_vmatoa("x", uvalue));
      break;
    case DW_AT_language: print_language(uvalue); break;
    case DW_AT_encoding: print_encoding(uvalue); break;
    case DW_AT_accessibility:
      print_enumerated(find_value_name(accessibility_names, uvalue), "(unknown accessibility)");
      break;
    case DW_AT_visibility:
      print_enumerated(find_value_name(visibility_names, uvalue), "(unknown visibility)");
      break;
    case DW_AT_virtuality:
      print_enumerated(find_value_name(virtuality_names, uvalue), "(unknown virtuality)");
      break;
    case DW_AT_identifier_case:
      print_enumerated(find_value_name(identifier_case_names, uvalue), "(unknown case)");
      break;
    case DW_AT_calling_convention:
      if (uvalue >= DW_CC_lo_user && uvalue <= DW_CC_hi_user)
        std::printf("\t(user defined)");
      else
        print_enumerated(find_value_name(calling_convention_names, uvalue),
                         "(unknown convention)");
      break;
    case DW_AT_ordering:
      print_enumerated(find_value_name(ordering_names, uvalue), "");
      break;
    case DW_AT_frame_base:
      have_frame_base = 1;
      [[fallthrough]];
    case DW_AT_location:
    case DW_AT_string_length:
    case DW_AT_return_addr:
    case DW_AT_data_member_location:
    case DW_AT_vtable_elem_location:
    case DW_AT_segment:
    case DW_AT_static_link:
    case DW_AT_use_location:
    case DW_AT_GNU_call_site_value:
    case DW_AT_GNU_call_site_data_value:
    case DW_AT_GNU_call_site_target:
    case DW_AT_GNU_call_site_target_clobbered:
      if (is_list_offset(form, dwarf_version)) std::printf(" (location list)");
      [[fallthrough]];
    case DW_AT_allocated:
    case DW_AT_associated:
    case DW_AT_data_location:
    case DW_AT_byte_stride:
    case DW_AT_upper_bound:
    case DW_AT_lower_bound:
      if (block_start != nullptr) {
        std::printf("\t(");
        const int need_frame_base =
            decode_location_expression(block_start, pointer_size, offset_size, dwarf_version,
                                       uvalue, cu_offset, section);
        std::printf(")");
        if (need_frame_base && !have_frame_base) std::printf(" [without DW_AT_frame_base]");
      }
      break;
    case DW_AT_import: print_import(form, uvalue, cu_offset, orig_data, section); break;
    default: break;
  }
  return data;
}

}  // namespace

const unsigned char *read_and_display_attr_value(
    dwarf_vma attribute, dwarf_vma form, const unsigned char *data, const unsigned char *end,
    dwarf_vma cu_offset, unsigned int pointer_size, unsigned int offset_size, int dwarf_version,
    debug_info *debug_info_p, int do_loc, dwarf_section *section, cu_tu_set *this_set) {
  return attr_value(attribute, form, data, end, cu_offset, pointer_size, offset_size,
                    dwarf_version, debug_info_p, do_loc, section, this_set, 0);
}

const unsigned char *read_and_display_attr(dwarf_vma attribute, dwarf_vma form,
                                           const unsigned char *data, const unsigned char *end,
                                           dwarf_vma cu_offset, unsigned int pointer_size,
                                           unsigned int offset_size, int dwarf_version,
                                           debug_info *debug_info_p, int do_loc,
                                           dwarf_section *section, cu_tu_set *this_set) {
  if (!do_loc) std::printf("   %-18s:", get_AT_name(attribute));
  data = read_and_display_attr_value(attribute, form, data, end, cu_offset, pointer_size,
                                     offset_size, dwarf_version, debug_info_p, do_loc, section,
                                     this_set);
  if (!do_loc) std::printf("\n");
  return data;
}
