// The displays of location lists (.debug_loc, .debug_loc.dwo), range lists
// (.debug_ranges) and address-range tables (.debug_aranges).  The lists have
// no headers: they are walked through the offsets that the .debug_info walk
// recorded, so that each is read with its unit's sizes and base address.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dwarf-display.h"

namespace {

struct range_entry {
  dwarf_vma ranges_offset;
  const debug_info *debug_info_p;
};

struct DWARF2_Internal_ARange {
  dwarf_vma ar_length;
  uint16_t ar_version;
  dwarf_vma ar_info_offset;
  uint8_t ar_pointer_size;
  uint8_t ar_segment_size;
};

constexpr dwarf_vma escape_64bit_length = 0xffffffff;
constexpr unsigned int length_field_size = 4;
constexpr unsigned int min_pointer_size = 2;
constexpr unsigned int max_pointer_size = 8;
constexpr unsigned int expression_length_size = 2;
constexpr unsigned int dwo_offset_size = 4;
constexpr int address_index_width = 8;
constexpr size_t address_index_buffer = 32;

// The unit whose location offsets the sort comparison reads.
const dwarf_vma *sorting_loc_offsets;

int loc_offsets_compar(const void *ap, const void *bp) {
  const dwarf_vma a = sorting_loc_offsets[*static_cast<const unsigned int *>(ap)];
  const dwarf_vma b = sorting_loc_offsets[*static_cast<const unsigned int *>(bp)];
  return (a > b) - (b > a);
}

int range_entry_compar(const void *ap, const void *bp) {
  const dwarf_vma a = static_cast<const range_entry *>(ap)->ranges_offset;
  const dwarf_vma b = static_cast<const range_entry *>(bp)->ranges_offset;
  return (a > b) - (b > a);
}

dwarf_vma max_address(unsigned int width) {
  return width >= sizeof(dwarf_vma) ? ~dwarf_vma{0} : (dwarf_vma{1} << (width * 8)) - 1;
}

bool is_max_address(dwarf_vma value, unsigned int width) {
  return (value & max_address(width)) == max_address(width);
}

bool valid_pointer_size(unsigned int size) {
  return size >= min_pointer_size && size <= max_pointer_size;
}

void print_addr_index(dwarf_vma idx, int len) {
  char buf[address_index_buffer];
  std::snprintf(buf, sizeof buf, "[%d]", static_cast<int>(idx));
  std::printf("%*s ", len, buf);
}

bool points_to_unit(dwarf_vma offset) {
  for (unsigned int i = 0; i < num_debug_info_entries; i++)
    if (debug_information[i].cu_offset == offset) return true;
  return false;
}

bool unit_records_usable() {
  return num_debug_info_entries != DEBUG_INFO_UNAVAILABLE && num_debug_info_entries > 0;
}

// ---------------------------------------------------------------------------
// Location lists.

struct loc_list_context {
  dwarf_section *section;
  const unsigned char *section_begin;
  const unsigned char *section_end;
};

// The expression of a list entry: its 2-byte length, then the operators.
// False when the section ends first.
bool print_list_expression(const loc_list_context &ctx, const unsigned char **start,
                           const debug_info &unit, int has_frame_base, dwarf_vma list_offset) {
  const unsigned char *p = *start;
  if (bytes_before_end(p, ctx.section_end) < expression_length_size) {
    warn("Location list starting at offset 0x%lx is not terminated.\n",
         static_cast<unsigned long>(list_offset));
    return false;
  }
  const dwarf_vma length = safe_byte_get_and_inc(&p, expression_length_size, ctx.section_end);
  if (length > bytes_before_end(p, ctx.section_end)) {
    warn("Location list starting at offset 0x%lx is not terminated.\n",
         static_cast<unsigned long>(list_offset));
    return false;
  }
  std::putchar('(');
  const int need_frame_base =
      decode_location_expression(p, unit.pointer_size, unit.offset_size, unit.dwarf_version,
                                 length, unit.cu_offset, ctx.section);
  std::putchar(')');
  if (need_frame_base && !has_frame_base) std::printf(" [without DW_AT_frame_base]");
  *start = p + length;
  return true;
}

void display_loc_list(const loc_list_context &ctx, const unsigned char **start_ptr,
                      unsigned int debug_info_entry, dwarf_vma base_address, int has_frame_base) {
  if (debug_info_entry >= num_debug_info_entries) {
    warn("No debug information available for loc lists of entry: %u\n", debug_info_entry);
    return;
  }
  const debug_info &unit = debug_information[debug_info_entry];
  const unsigned int pointer_size = unit.pointer_size;
  if (!valid_pointer_size(pointer_size)) {
    warn("Invalid pointer size (%d) in debug info for entry %d\n", pointer_size, debug_info_entry);
    return;
  }

  const unsigned char *start = *start_ptr;
  const dwarf_vma list_offset = static_cast<dwarf_vma>(start - ctx.section_begin);
  for (;;) {
    const dwarf_vma off = static_cast<dwarf_vma>(start - ctx.section_begin);
    if (bytes_before_end(start, ctx.section_end) < 2 * pointer_size) {
      warn("Location list starting at offset 0x%lx is not terminated.\n",
           static_cast<unsigned long>(list_offset));
      break;
    }
    std::printf("    %8.8lx ", static_cast<unsigned long>(off));
    const dwarf_vma begin = safe_byte_get_and_inc(&start, pointer_size, ctx.section_end);
    const dwarf_vma end = safe_byte_get_and_inc(&start, pointer_size, ctx.section_end);

    // In an unlinked object two zeros with relocations are a range that
    // the link fills in, not the end of the list.
    if (begin == 0 && end == 0 && !reloc_at(ctx.section, off) &&
        !reloc_at(ctx.section, off + pointer_size)) {
      std::printf("<End of list>\n");
      break;
    }
    if (is_max_address(begin, pointer_size) && !is_max_address(end, pointer_size)) {
      print_dwarf_vma(begin, pointer_size);
      print_dwarf_vma(end, pointer_size);
      std::printf("(base address)\n");
      base_address = end;
      continue;
    }

    const unsigned char *p = start;
    if (bytes_before_end(p, ctx.section_end) < expression_length_size ||
        safe_byte_get(p, expression_length_size, ctx.section_end) >
            bytes_before_end(p + expression_length_size, ctx.section_end)) {
      warn("Location list starting at offset 0x%lx is not terminated.\n",
           static_cast<unsigned long>(list_offset));
      break;
    }
    print_dwarf_vma(begin + base_address, pointer_size);
    print_dwarf_vma(end + base_address, pointer_size);
    print_list_expression(ctx, &start, unit, has_frame_base, list_offset);
    if (begin == end)
      std::printf(" (start == end)");
    else if (begin > end)
      std::printf(" (start > end)");
    std::putchar('\n');
  }
  *start_ptr = start;
}

void display_loc_list_dwo(const loc_list_context &ctx, const unsigned char **start_ptr,
                          unsigned int debug_info_entry, int has_frame_base) {
  if (debug_info_entry >= num_debug_info_entries) {
    warn("No debug information for loc lists of entry: %u\n", debug_info_entry);
    return;
  }
  const debug_info &unit = debug_information[debug_info_entry];
  if (!valid_pointer_size(unit.pointer_size)) {
    warn("Invalid pointer size (%d) in debug info for entry %d\n", unit.pointer_size,
         debug_info_entry);
    return;
  }

  const unsigned char *start = *start_ptr;
  const unsigned char *const end = ctx.section_end;
  const dwarf_vma list_offset = static_cast<dwarf_vma>(start - ctx.section_begin);
  for (;;) {
    std::printf("    %8.8lx ", static_cast<unsigned long>(start - ctx.section_begin));
    if (start >= end) {
      warn("Location list starting at offset 0x%lx is not terminated.\n",
           static_cast<unsigned long>(list_offset));
      break;
    }
    const unsigned int entry_type = *start++;
    bool done = false;
    switch (entry_type) {
      case DW_LLE_GNU_end_of_list_entry:
        std::printf("<End of list>\n");
        done = true;
        break;
      case DW_LLE_GNU_base_address_selection_entry:
        print_addr_index(read_uleb128_and_inc(&start, end), address_index_width);
        std::printf("         ");
        std::printf("(base address selection entry)\n");
        continue;
      case DW_LLE_GNU_start_end_entry:
        print_addr_index(read_uleb128_and_inc(&start, end), address_index_width);
        print_addr_index(read_uleb128_and_inc(&start, end), address_index_width);
        break;
      case DW_LLE_GNU_start_length_entry:
        print_addr_index(read_uleb128_and_inc(&start, end), address_index_width);
        std::printf("%08x ", static_cast<unsigned int>(safe_byte_get_and_inc(&start, dwo_offset_size, end)));
        break;
      case DW_LLE_offset_pair:
        std::printf("%08x ", static_cast<unsigned int>(safe_byte_get_and_inc(&start, dwo_offset_size, end)));
        std::printf("%08x ", static_cast<unsigned int>(safe_byte_get_and_inc(&start, dwo_offset_size, end)));
        break;
      default:
        warn("Unknown location list entry type 0x%x.\n", entry_type);
        done = true;
        break;
    }
    if (done) break;
    if (start > end) start = end;
    if (!print_list_expression(ctx, &start, unit, has_frame_base, list_offset)) break;
    std::putchar('\n');
  }
  *start_ptr = start > end ? end : start;
}

bool is_split_section(const char *name) {
  const char *const dot = std::strrchr(name, '.');
  return dot != nullptr && std::strcmp(dot, ".dwo") == 0;
}

// ---------------------------------------------------------------------------
// Address ranges.

void print_arange_header(const DWARF2_Internal_ARange &arange) {
  std::printf("  Length:                   %ld\n", static_cast<long>(arange.ar_length));
  std::printf("  Version:                  %d\n", arange.ar_version);
  std::printf("  Offset into .debug_info:  0x%lx\n", static_cast<unsigned long>(arange.ar_info_offset));
  std::printf("  Pointer Size:             %d\n", arange.ar_pointer_size);
  std::printf("  Segment Size:             %d\n", arange.ar_segment_size);
}

}  // namespace

int display_debug_loc(dwarf_section *section, zel *file) {
  const loc_list_context ctx{section, section->start, section->start + section->size};
  const bool is_dwo = is_split_section(section->name);

  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", section->name);
    return 0;
  }
  if (load_debug_info(file) == 0) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n",
         section->name);
    return 0;
  }

  const unsigned int num_units = num_debug_info_entries;
  unsigned int first = num_units;
  unsigned int max_count = 0;
  bool sorted = true;
  bool seen_offset = false;
  dwarf_vma last_offset = 0;
  for (unsigned int i = 0; i < num_units; i++) {
    const debug_info &unit = debug_information[i];
    if (unit.num_loc_offsets > max_count) max_count = unit.num_loc_offsets;
    if (unit.num_loc_offsets != 0 && first == num_units) first = i;
    for (unsigned int j = 0; j < unit.num_loc_offsets; j++) {
      if (seen_offset && unit.loc_offsets[j] < last_offset) sorted = false;
      last_offset = unit.loc_offsets[j];
      seen_offset = true;
    }
  }
  if (first == num_units) {
    error("No location lists in .debug_info section!\n");
    return 0;
  }
  if (debug_information[first].loc_offsets[0] != 0)
    warn("Location lists in %s section start at 0x%s\n", section->name,
         dwarf_vmatoa("x", debug_information[first].loc_offsets[0]));

  std::vector<unsigned int> order;
  if (!sorted) order.resize(max_count);

  std::printf("Contents of the %s section:\n\n", section->name);
  if (reloc_at(section, 0))
    std::printf(" Warning: This section has relocations - addresses seen here may not be accurate.\n\n");
  std::printf("    Offset   Begin            End              Expression\n");

  const unsigned char *start = section->start;
  bool seen_first = false;
  dwarf_vma previous_offset = 0;
  for (unsigned int i = first; i < num_units; i++) {
    const debug_info &unit = debug_information[i];
    const unsigned int count = unit.num_loc_offsets;
    if (!sorted) {
      for (unsigned int k = 0; k < count; k++) order[k] = k;
      sorting_loc_offsets = unit.loc_offsets;
      std::qsort(order.data(), count, sizeof order[0], loc_offsets_compar);
    }
    for (unsigned int k = 0; k < count; k++) {
      const unsigned int j = sorted ? k : order[k];
      const dwarf_vma offset = unit.loc_offsets[j];
      // A list that several entries share is printed once.
      if (seen_first && offset == previous_offset) continue;

      const dwarf_vma position = static_cast<dwarf_vma>(start - section->start);
      if (seen_first) {
        if (position < offset)
          warn("There is a hole [0x%lx - 0x%lx] in .debug_loc section.\n",
               static_cast<unsigned long>(position), static_cast<unsigned long>(offset));
        else if (position > offset)
          warn("There is an overlap [0x%lx - 0x%lx] in .debug_loc section.\n",
               static_cast<unsigned long>(position), static_cast<unsigned long>(offset));
      }
      seen_first = true;
      previous_offset = offset;

      if (offset >= section->size) {
        warn("Offset 0x%lx is bigger than .debug_loc section size.\n",
             static_cast<unsigned long>(offset));
        continue;
      }
      start = section->start + offset;
      if (is_dwo)
        display_loc_list_dwo(ctx, &start, i, unit.have_frame_base[j]);
      else
        display_loc_list(ctx, &start, i, unit.base_address, unit.have_frame_base[j]);
    }
  }

  if (start < ctx.section_end)
    warn("There are %ld unused bytes at the end of section %s\n",
         static_cast<long>(ctx.section_end - start), section->name);
  std::putchar('\n');
  return 1;
}

int display_debug_ranges(dwarf_section *section, zel *file) {
  const unsigned char *const section_begin = section->start;
  const unsigned char *const finish = section_begin + section->size;

  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", section->name);
    return 0;
  }
  if (load_debug_info(file) == 0) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n",
         section->name);
    return 0;
  }

  std::vector<range_entry> entries;
  for (unsigned int i = 0; i < num_debug_info_entries; i++) {
    const debug_info &unit = debug_information[i];
    for (unsigned int j = 0; j < unit.num_range_lists; j++)
      entries.push_back(range_entry{unit.range_lists[j], &unit});
  }
  if (entries.empty()) {
    std::printf("No range lists in .debug_info section.\n");
    return 1;
  }
  std::qsort(entries.data(), entries.size(), sizeof entries[0], range_entry_compar);

  if (dwarf_check && entries[0].ranges_offset != 0)
    warn("Range lists in %s section start at 0x%lx\n", section->name,
         static_cast<unsigned long>(entries[0].ranges_offset));

  std::printf("Contents of the %s section:\n\n", section->name);
  std::printf("    Offset   Begin    End\n");

  dwarf_vma position = 0;  // after the previous list
  dwarf_vma last_start = 0;
  bool have_last = false;
  for (size_t i = 0; i < entries.size(); i++) {
    const debug_info &unit = *entries[i].debug_info_p;
    const dwarf_vma offset = entries[i].ranges_offset;
    const unsigned int pointer_size = unit.pointer_size;
    if (!valid_pointer_size(pointer_size)) {
      warn("Corrupt pointer size (%d) in debug entry at offset %8.8lx\n", pointer_size,
           static_cast<unsigned long>(offset));
      continue;
    }

    if (dwarf_check && i > 0) {
      if (position < offset) {
        warn("There is a hole [0x%lx - 0x%lx] in %s section.\n",
             static_cast<unsigned long>(position), static_cast<unsigned long>(offset),
             section->name);
      } else if (position > offset) {
        // A list that several units share.
        if (have_last && offset == last_start) continue;
        warn("There is an overlap [0x%lx - 0x%lx] in %s section.\n",
             static_cast<unsigned long>(position), static_cast<unsigned long>(offset),
             section->name);
      }
    }
    last_start = offset;
    have_last = true;

    const unsigned char *start =
        offset < section->size ? section_begin + offset : finish;
    dwarf_vma base_address = unit.base_address;
    while (start < finish) {
      const dwarf_vma begin = safe_byte_get_and_inc(&start, pointer_size, finish);
      if (start >= finish) break;
      const dwarf_vma end =
          static_cast<dwarf_vma>(safe_signed_byte_get_and_inc(&start, pointer_size, finish));

      std::printf("    %8.8lx ", static_cast<unsigned long>(offset));
      if (begin == 0 && end == 0) {
        std::printf("<End of list>\n");
        break;
      }
      if (is_max_address(begin, pointer_size) && !is_max_address(end, pointer_size)) {
        print_dwarf_vma(begin, pointer_size);
        print_dwarf_vma(end, pointer_size);
        std::printf("(base address)\n");
        base_address = end;
        continue;
      }
      print_dwarf_vma(begin + base_address, pointer_size);
      print_dwarf_vma(end + base_address, pointer_size);
      if (begin == end)
        std::printf("(start == end)");
      else if (begin > end)
        std::printf("(start > end)");
      std::putchar('\n');
    }
    if (start > finish) start = finish;
    position = static_cast<dwarf_vma>(start - section_begin);
  }
  std::putchar('\n');
  return 1;
}

int display_debug_aranges(dwarf_section *section, zel *file) {
  const unsigned char *start = section->start;
  const unsigned char *const end = start + section->size;

  std::printf("Contents of the %s section:\n\n", section->name);
  // Without the unit records the offsets simply go unchecked.
  load_debug_info(file);

  while (start < end) {
    const unsigned char *hdrptr = start;
    DWARF2_Internal_ARange arange;
    arange.ar_length = safe_byte_get_and_inc(&hdrptr, length_field_size, end);
    unsigned int offset_size = 4;
    unsigned int initial_length_size = 4;
    if (arange.ar_length == escape_64bit_length) {
      arange.ar_length = safe_byte_get_and_inc(&hdrptr, 8, end);
      offset_size = 8;
      initial_length_size = 12;
    }
    arange.ar_version = static_cast<uint16_t>(safe_byte_get_and_inc(&hdrptr, 2, end));
    arange.ar_info_offset = safe_byte_get_and_inc(&hdrptr, offset_size, end);

    if (unit_records_usable() && !points_to_unit(arange.ar_info_offset))
      warn(".debug_info offset of 0x%lx in %s section does not point to a CU header.\n",
           static_cast<unsigned long>(arange.ar_info_offset), section->name);

    arange.ar_pointer_size = static_cast<uint8_t>(safe_byte_get_and_inc(&hdrptr, 1, end));
    arange.ar_segment_size = static_cast<uint8_t>(safe_byte_get_and_inc(&hdrptr, 1, end));

    if (arange.ar_version != 2 && arange.ar_version != 3) {
      // Zeros at the end of the section are padding.
      if (arange.ar_version != 0) warn("Only DWARF 2 and 3 aranges are currently supported.\n");
      break;
    }
    print_arange_header(arange);

    const unsigned int address_size = arange.ar_pointer_size + arange.ar_segment_size;
    if (address_size == 0 || address_size > max_pointer_size) {
      error("Invalid address size in %s section!\n", section->name);
      break;
    }
    if ((address_size & (address_size - 1)) != 0) {
      warn("Pointer size + Segment size is not a power of two.\n");
      break;
    }
    std::printf(address_size > 4 ? "\n    Address            Length\n"
                                 : "\n    Address    Length\n");

    // The tuples are aligned to twice their width from the table's start.
    const dwarf_size_type tuple_pair = 2 * address_size;
    const dwarf_size_type header_size = static_cast<dwarf_size_type>(hdrptr - start);
    const dwarf_size_type excess = header_size % tuple_pair;
    const dwarf_size_type tuples_at = header_size + (excess != 0 ? tuple_pair - excess : 0);

    const dwarf_size_type room = bytes_before_end(start, end);
    if (initial_length_size > room || arange.ar_length > room - initial_length_size) {
      error("Excessive header length: %lx\n", static_cast<unsigned long>(arange.ar_length));
      break;
    }
    const unsigned char *const table_end = start + initial_length_size + arange.ar_length;

    const unsigned char *p = tuples_at < room ? start + tuples_at : end;
    while (bytes_before_end(p, table_end) >= tuple_pair) {
      const dwarf_vma address = safe_byte_get_and_inc(&p, address_size, table_end);
      const dwarf_vma length = safe_byte_get_and_inc(&p, address_size, table_end);
      std::printf("    ");
      print_dwarf_vma(address, address_size);
      print_dwarf_vma(length, address_size);
      std::putchar('\n');
    }
    start = table_end;
  }
  std::putchar('\n');
  return 1;
}
