// Displays that show a section with little interpretation: abbreviation
// tables, the string section as a hexadecimal and character dump, and the
// per-unit address tables of .debug_addr.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "dwarf-display.h"

// True when the table at `offset` may belong to a unit of a version the
// displays do not read (the walk of the units has named that version).  The
// header of such a unit is not read, so only the tables the other units use
// are known to be of a version that is read.
static bool table_of_unread_version(dwarf_vma offset, unsigned int units) {
  if (units == DEBUG_INFO_UNAVAILABLE) return false;
  bool unread = false;
  for (unsigned int i = 0; i < units; ++i) {
    if (!dwarf_version_read(debug_information[i].dwarf_version))
      unread = true;
    else if (debug_information[i].abbrev_offset == offset)
      return false;
  }
  return unread;
}

int display_debug_abbrev(dwarf_section *section, zel *file) {
  // The units say which tables they use; .debug_abbrev itself has no version.
  const unsigned int units = section == &debug_displays[abbrev].section ? load_debug_info(file) : 0;
  const unsigned char *start = section->start;
  const unsigned char *const end = start + section->size;

  std::printf("Contents of the %s section:\n\n", section->name);
  do {
    free_abbrevs();
    const unsigned char *const table = start;
    start = process_abbrev_section(start, end);
    if (first_abbrev == nullptr ||
        table_of_unread_version(static_cast<dwarf_vma>(table - section->start), units))
      continue;

    std::printf("  Number TAG (0x%lx)\n", static_cast<unsigned long>(table - section->start));
    for (const abbrev_entry *entry = first_abbrev; entry != nullptr; entry = entry->next) {
      std::printf("   %ld      %s    [%s]\n", static_cast<long>(entry->entry),
                  get_TAG_name(entry->tag), entry->children ? "has children" : "no children");
      for (const abbrev_attr *attr = entry->first_attr; attr != nullptr; attr = attr->next)
        std::printf("    %-18s %s\n", get_AT_name(attr->attribute), get_FORM_name(attr->form));
    }
  } while (start != nullptr);
  std::printf("\n");
  return 1;
}

int display_debug_str(dwarf_section *section, zel *) {
  static constexpr dwarf_size_type bytes_per_line = 16;
  static constexpr dwarf_size_type bytes_per_group = 4;
  static constexpr unsigned char first_printable = 0x20;
  static constexpr unsigned char last_printable = 0x7f;

  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", section->name);
    return 0;
  }
  std::printf("Contents of the %s section:\n\n", section->name);

  const unsigned char *const start = section->start;
  for (dwarf_size_type offset = 0; offset < section->size; offset += bytes_per_line) {
    const dwarf_size_type left = section->size - offset;
    const dwarf_size_type count = left < bytes_per_line ? left : bytes_per_line;
    std::printf("  0x%8.8lx ", static_cast<unsigned long>(section->address + offset));
    for (dwarf_size_type j = 0; j < bytes_per_line; j++) {
      if (j < count)
        std::printf("%2.2x", start[offset + j]);
      else
        std::printf("  ");
      if ((j & (bytes_per_group - 1)) == bytes_per_group - 1) std::printf(" ");
    }
    for (dwarf_size_type j = 0; j < count; j++) {
      const unsigned char c = start[offset + j];
      std::putchar(c >= first_printable && c <= last_printable ? c : '.');
    }
    std::putchar('\n');
  }
  std::putchar('\n');
  return 1;
}

int display_debug_addr(dwarf_section *section, zel *file) {
  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", section->name);
    return 0;
  }
  if (load_debug_info(file) == 0) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n",
         section->name);
    return 0;
  }

  std::printf("Contents of the %s section:\n\n", section->name);

  std::vector<const debug_info *> units;
  units.reserve(num_debug_info_entries);
  for (unsigned int i = 0; i < num_debug_info_entries; i++) {
    const debug_info &unit = debug_information[i];
    if (unit.addr_base == DEBUG_INFO_UNAVAILABLE_BASE) continue;
    if (unit.addr_base >= section->size)
      warn("Corrupt address base (%lx) found in debug section %u\n",
           static_cast<unsigned long>(unit.addr_base), i);
    else
      units.push_back(&unit);
  }
  std::stable_sort(units.begin(), units.end(), [](const debug_info *a, const debug_info *b) {
    return a->addr_base < b->addr_base;
  });

  const unsigned char *const section_end = section->start + section->size;
  for (size_t i = 0; i < units.size(); i++) {
    const unsigned int address_size = units[i]->pointer_size;
    std::printf("  For compilation unit at offset 0x%s:\n", dwarf_vmatoa("x", units[i]->cu_offset));
    std::printf("\tIndex\tAddress\n");
    const dwarf_vma table_end = i + 1 < units.size() ? units[i + 1]->addr_base : section->size;
    const unsigned char *entry = section->start + units[i]->addr_base;
    const unsigned char *const end = section->start + table_end;
    for (unsigned int idx = 0; entry < end; idx++) {
      // The last entry of the section may be cut short.
      const dwarf_vma base = safe_byte_get(entry, address_size, section_end);
      std::printf("\t%d:\t", idx);
      print_dwarf_vma(base, address_size);
      std::printf("\n");
      entry += address_size;
    }
  }
  std::printf("\n");
  return 1;
}
