// The walk over the units of .debug_info and .debug_types: unit headers,
// every DIE with its attributes, the abbreviation list of the current unit,
// and the per-unit records that the other displays read.
#include <cstdio>
#include <new>

#include "dwarf-display-internal.h"
#include "dwarf-display.h"

debug_info *debug_information;
unsigned int alloc_num_debug_info_entries;
unsigned int num_debug_info_entries;

abbrev_entry *first_abbrev;
abbrev_entry *last_abbrev;

int need_base_address;
int have_frame_base;

// ---------------------------------------------------------------------------
// Abbreviations.

namespace {

void add_abbrev(dwarf_vma number, dwarf_vma tag, int children) {
  auto *const entry = new (std::nothrow) abbrev_entry{number, tag, children, nullptr, nullptr,
                                                      nullptr};
  if (entry == nullptr) return;
  if (first_abbrev == nullptr) first_abbrev = entry;
  else last_abbrev->next = entry;
  last_abbrev = entry;
}

void add_abbrev_attr(dwarf_vma attribute, dwarf_vma form) {
  if (last_abbrev == nullptr) return;
  auto *const attr = new (std::nothrow) abbrev_attr{attribute, form, nullptr};
  if (attr == nullptr) return;
  if (last_abbrev->first_attr == nullptr) last_abbrev->first_attr = attr;
  else last_abbrev->last_attr->next = attr;
  last_abbrev->last_attr = attr;
}

}  // namespace

void free_abbrevs() {
  for (abbrev_entry *entry = first_abbrev; entry != nullptr;) {
    for (abbrev_attr *attr = entry->first_attr; attr != nullptr;) {
      abbrev_attr *const next = attr->next;
      delete attr;
      attr = next;
    }
    abbrev_entry *const next = entry->next;
    delete entry;
    entry = next;
  }
  first_abbrev = nullptr;
  last_abbrev = nullptr;
}

const unsigned char *process_abbrev_section(const unsigned char *start, const unsigned char *end) {
  if (first_abbrev != nullptr) return nullptr;

  while (start < end) {
    const dwarf_vma number = read_uleb128_and_inc(&start, end);
    // Running out right after a number or a tag is a table that simply
    // stops, not a corrupt one.
    if (start == end) return nullptr;
    if (number == 0) return start;
    const dwarf_vma tag = read_uleb128_and_inc(&start, end);
    if (start == end) return nullptr;
    const int children = *start++;
    add_abbrev(number, tag, children);

    dwarf_vma attribute;
    do {
      attribute = read_uleb128_and_inc(&start, end);
      if (start == end) break;
      const dwarf_vma form = read_uleb128_and_inc(&start, end);
      if (start == end) break;
      add_abbrev_attr(attribute, form);
    } while (attribute != 0);
  }

  error(".debug_abbrev section not zero terminated\n");
  return nullptr;
}

// ---------------------------------------------------------------------------
// The unit walk.

namespace {

constexpr dwarf_vma escape_64bit_length = 0xffffffff;
constexpr dwarf_vma first_reserved_length = 0xfffffff0;
constexpr unsigned int length_field_size = 4;
constexpr unsigned int length_64bit_size = 8;
constexpr unsigned int offset_size_32 = 4;
constexpr unsigned int offset_size_64 = 8;
constexpr unsigned int initial_length_32 = 4;
constexpr unsigned int initial_length_64 = 12;
constexpr unsigned int version_size = 2;
constexpr unsigned int min_pointer_size = 2;
constexpr unsigned int max_pointer_size = 8;
constexpr unsigned int signature_size = 8;
constexpr unsigned int max_bogus_warnings = 3;

bool records_wanted(int do_loc, int do_types) {
  return (do_loc || do_debug_loc || do_debug_ranges) && num_debug_info_entries == 0 && !do_types;
}

// The first pass of a recording walk: the number of units, or -1 after a
// warning when the lengths make no sense.
long count_units(const dwarf_section *section) {
  const unsigned char *const start = section->start;
  const unsigned char *const end = start + section->size;
  long num_units = 0;
  for (dwarf_vma pos = 0; pos < section->size; num_units++) {
    dwarf_vma length = safe_byte_get(start + pos, length_field_size, end);
    dwarf_vma next;
    if (length == escape_64bit_length) {
      length = safe_byte_get(start + pos + length_field_size, length_64bit_size, end);
      next = pos + length + initial_length_64;
    } else if (length >= first_reserved_length) {
      warn("Reserved length value (0x%s) found in section %s\n", dwarf_vmatoa("x", length),
           section->name);
      return -1;
    } else {
      next = pos + length + initial_length_32;
    }
    if (static_cast<dwarf_signed_vma>(length) <= 0 || next < pos) {
      warn("Corrupt unit length (0x%s) found in section %s\n", dwarf_vmatoa("x", length),
           section->name);
      return -1;
    }
    pos = next;
  }
  return num_units;
}

// Whether every byte from `p` to `end` is zero; remembers the first non-zero
// byte it met, so that a run of zeros is scanned once.
bool only_padding_left(const unsigned char *p, const unsigned char *end,
                       const unsigned char **first_nonzero) {
  if (*first_nonzero == nullptr || *first_nonzero < p) {
    const unsigned char *chk = p;
    while (chk < end && *chk == 0) chk++;
    *first_nonzero = chk;
  }
  return *first_nonzero == end;
}

void print_section_contributions(const cu_tu_set *set) {
  struct contribution {
    const char *text;
    unsigned int dw_sect;
  };
  static constexpr contribution contributions[] = {
      {"    .debug_abbrev.dwo:       0x%s  0x%s\n", DW_SECT_ABBREV},
      {"    .debug_line.dwo:         0x%s  0x%s\n", DW_SECT_LINE},
      {"    .debug_loc.dwo:          0x%s  0x%s\n", DW_SECT_LOC},
      {"    .debug_str_offsets.dwo:  0x%s  0x%s\n", DW_SECT_STR_OFFSETS},
  };
  std::printf("   Section contributions:\n");
  for (const contribution &c : contributions)
    std::printf(c.text, dwarf_vmatoa("x", set->section_offsets[c.dw_sect]),
                dwarf_vmatoa("x", set->section_sizes[c.dw_sect]));
}

unsigned int bogus_end_of_siblings_warnings;

}  // namespace

int process_debug_info(dwarf_section *section, zel *file, dwarf_section_display_enum abbrev_sec,
                       int do_loc, int do_types) {
  const unsigned char *const section_begin = section->start;
  const unsigned char *const end = section_begin + section->size;
  const bool recording = records_wanted(do_loc, do_types);
  unsigned int num_units = 0;

  if (recording) {
    const long counted = count_units(section);
    if (counted < 0) return 0;
    if (counted == 0) {
      error("No comp units in %s section ?\n", section->name);
      return 0;
    }
    discard_unit_records();
    num_units = static_cast<unsigned int>(counted);
    debug_information = static_cast<debug_info *>(xcalloc2(num_units, sizeof(debug_info)));
    alloc_num_debug_info_entries = num_units;
  }

  if (!do_loc) {
    if (dwarf_start_die == 0) std::printf("Contents of the %s section:\n\n", section->name);
    load_debug_section(str, file);
    load_debug_section(str_dwo, file);
    load_debug_section(str_index, file);
    load_debug_section(str_index_dwo, file);
    load_debug_section(debug_addr, file);
  }

  load_debug_section(abbrev_sec, file);
  dwarf_section *const abbrev_section = &debug_displays[abbrev_sec].section;
  if (abbrev_section->start == nullptr) {
    warn("Unable to locate %s section!\n",
         abbrev_section->name != nullptr ? abbrev_section->name
                                         : abbrev_section->uncompressed_name);
    return 0;
  }

  const unsigned char *unit_start = section_begin;
  unsigned int unit = 0;
  bool walk_ended = false;
  for (; unit_start < end && !walk_ended; unit++) {
    const unsigned char *hdrptr = unit_start;
    const dwarf_vma cu_offset = static_cast<dwarf_vma>(unit_start - section_begin);

    dwarf_vma cu_length = safe_byte_get_and_inc(&hdrptr, length_field_size, end);
    unsigned int offset_size = offset_size_32;
    unsigned int initial_length_size = initial_length_32;
    if (cu_length == escape_64bit_length) {
      cu_length = safe_byte_get_and_inc(&hdrptr, length_64bit_size, end);
      offset_size = offset_size_64;
      initial_length_size = initial_length_64;
    }
    const int cu_version = static_cast<int>(safe_byte_get_and_inc(&hdrptr, version_size, end));
    cu_tu_set *const this_set = find_cu_tu_set(cu_offset, do_types);
    const dwarf_vma cu_abbrev_offset = safe_byte_get_and_inc(&hdrptr, offset_size, end);

    dwarf_vma abbrev_base = 0;
    dwarf_size_type abbrev_size = abbrev_section->size;
    if (this_set != nullptr) {
      abbrev_base = this_set->section_offsets[DW_SECT_ABBREV];
      abbrev_size = this_set->section_sizes[DW_SECT_ABBREV];
    }

    unsigned int cu_pointer_size = static_cast<unsigned int>(safe_byte_get_and_inc(&hdrptr, 1, end));
    // A version that is not read has its own message below; its header
    // holds something else where the address size is read.
    const bool version_read = dwarf_version_read(cu_version);
    if (cu_pointer_size < min_pointer_size || cu_pointer_size > max_pointer_size) {
      if (version_read)
        warn("Invalid pointer size (%d) in compunit header, using %d instead\n", cu_pointer_size,
             offset_size);
      cu_pointer_size = offset_size;
    }

    dwarf_vma signature_high = 0;
    dwarf_vma signature_low = 0;
    dwarf_vma type_offset = 0;
    if (do_types) {
      safe_byte_get_64(hdrptr, &signature_high, &signature_low, end);
      hdrptr += signature_size;
      type_offset = safe_byte_get_and_inc(&hdrptr, offset_size, end);
    }

    if (recording && unit < alloc_num_debug_info_entries) {
      debug_info &record = debug_information[unit];
      record.cu_offset = cu_offset;
      record.abbrev_offset = abbrev_base + cu_abbrev_offset;
      record.pointer_size = cu_pointer_size;
      record.offset_size = offset_size;
      record.dwarf_version = cu_version;
      record.base_address = 0;
      record.addr_base = DEBUG_INFO_UNAVAILABLE_BASE;
      record.ranges_base = DEBUG_INFO_UNAVAILABLE_BASE;
      record.loc_offsets = nullptr;
      record.have_frame_base = nullptr;
      record.num_loc_offsets = 0;
      record.max_loc_offsets = 0;
      record.range_lists = nullptr;
      record.num_range_lists = 0;
      record.max_range_lists = 0;
    }

    if (!do_loc && dwarf_start_die == 0) {
      std::printf("  Compilation Unit @ offset 0x%s:\n", dwarf_vmatoa("x", cu_offset));
      std::printf("   Length:        0x%s (%s)\n", dwarf_vmatoa("x", cu_length),
                  offset_size == offset_size_64 ? "64-bit" : "32-bit");
      std::printf("   Version:       %d\n", cu_version);
      // The rest of the header of a version that is not read lies elsewhere.
      if (version_read) {
        std::printf("   Abbrev Offset: 0x%s\n", dwarf_vmatoa("x", cu_abbrev_offset));
        std::printf("   Pointer Size:  %d\n", cu_pointer_size);
      }
      if (do_types && version_read) {
        char signature[64];
        std::printf("   Signature:     0x%s\n",
                    dwarf_vmatoa64(signature_high, signature_low, signature, sizeof signature));
        std::printf("   Type Offset:   0x%s\n", dwarf_vmatoa("x", type_offset));
      }
      if (this_set != nullptr) print_section_contributions(this_set);
    }

    const dwarf_size_type room = section->size - cu_offset;
    if (cu_length > room || initial_length_size > room - cu_length) {
      warn("Debug info is corrupted, length of CU at %s extends beyond end of section (length = "
           "%s)\n",
           dwarf_vmatoa("x", cu_offset), dwarf_vmatoa("x", cu_length));
      num_units = unit;
      break;
    }

    const unsigned char *tags = hdrptr;
    unit_start += cu_length + initial_length_size;
    const unsigned char *const unit_end = unit_start;

    if (!version_read) {
      // Named once per file: a walk over the units already recorded (the
      // one that recorded them named it) stays silent.
      const bool named = !recording && num_debug_info_entries != DEBUG_INFO_UNAVAILABLE &&
                         unit < num_debug_info_entries && !do_types &&
                         debug_information[unit].cu_offset == cu_offset;
      if (!named)
        warn("CU at offset %s contains corrupt or unsupported version number: %d.\n",
             dwarf_vmatoa("x", cu_offset), cu_version);
      continue;
    }

    free_abbrevs();
    if (cu_abbrev_offset >= abbrev_size) {
      warn("Debug info is corrupted, abbrev offset (%lx) is larger than abbrev section size "
           "(%lx)\n",
           static_cast<unsigned long>(cu_abbrev_offset), static_cast<unsigned long>(abbrev_size));
    } else if (!range_fits(abbrev_base, abbrev_size, abbrev_section->size)) {
      warn("Debug info is corrupted, abbrev size (%lx) is larger than abbrev section size "
           "(%lx)\n",
           static_cast<unsigned long>(abbrev_base + abbrev_size),
           static_cast<unsigned long>(abbrev_section->size));
    } else {
      process_abbrev_section(abbrev_section->start + abbrev_base + cu_abbrev_offset,
                             abbrev_section->start + abbrev_base + abbrev_size);
    }

    int level = 0;
    int last_level = 0;
    int saved_level = -1;
    const unsigned char *first_nonzero = nullptr;
    debug_info *const record =
        debug_information != nullptr && unit < alloc_num_debug_info_entries
            ? &debug_information[unit]
            : nullptr;

    while (tags < unit_end) {
      const unsigned long die_offset = static_cast<unsigned long>(tags - section_begin);
      const dwarf_vma abbrev_number = read_uleb128_and_inc(&tags, unit_end);
      bool do_printing = true;

      if (abbrev_number == 0) {
        // Zeros to the end of the section after the last unit are padding.
        if (level == 0 && unit_end == end && only_padding_left(tags, unit_end, &first_nonzero))
          break;
        if (!do_loc && die_offset >= dwarf_start_die &&
            (dwarf_cutoff_level == -1 || level < dwarf_cutoff_level))
          std::printf(" <%d><%lx>: Abbrev Number: 0\n", level, die_offset);
        --level;
        if (level < 0 && bogus_end_of_siblings_warnings < max_bogus_warnings) {
          warn("Bogus end-of-siblings marker detected at offset %lx in %s section\n", die_offset,
               section->name);
          if (++bogus_end_of_siblings_warnings == max_bogus_warnings)
            warn("Further warnings about bogus end-of-sibling markers suppressed\n");
        }
        if (dwarf_start_die != 0 && level < saved_level) {
          walk_ended = true;
          break;
        }
        continue;
      }

      if (!do_loc) {
        if (dwarf_start_die != 0 && die_offset < dwarf_start_die) {
          do_printing = false;
        } else {
          if (dwarf_start_die != 0 && die_offset == dwarf_start_die) saved_level = level;
          do_printing = dwarf_cutoff_level == -1 || level < dwarf_cutoff_level;
          if (do_printing)
            std::printf(" <%d><%lx>: Abbrev Number: %lu", level, die_offset,
                        static_cast<unsigned long>(abbrev_number));
          else if (dwarf_cutoff_level == -1 || last_level < dwarf_cutoff_level)
            std::printf(" <%d><%lx>: ...\n", level, die_offset);
          last_level = level;
        }
      }

      if (first_abbrev == nullptr) continue;

      const abbrev_entry *entry = first_abbrev;
      while (entry != nullptr && entry->entry != abbrev_number) entry = entry->next;
      if (entry == nullptr) {
        if (!do_loc && do_printing) {
          std::printf("\n");
          std::fflush(stdout);
        }
        warn("DIE at offset 0x%lx refers to abbreviation number %lu which does not exist\n",
             die_offset, static_cast<unsigned long>(abbrev_number));
        return 0;
      }

      if (!do_loc && do_printing) std::printf(" (%s)\n", get_TAG_name(entry->tag));

      switch (entry->tag) {
        case DW_TAG_compile_unit: need_base_address = 1; break;
        case DW_TAG_entry_point:
        case DW_TAG_subprogram:
          need_base_address = 0;
          have_frame_base = 0;
          break;
        default: need_base_address = 0; break;
      }

      const bool silent = do_loc || !do_printing;
      for (const abbrev_attr *attr = entry->first_attr; attr != nullptr && attr->attribute != 0;
           attr = attr->next) {
        if (!silent)
          std::printf("    <%lx>", static_cast<unsigned long>(tags - section_begin));
        tags = read_and_display_attr(attr->attribute, attr->form, tags, unit_end, cu_offset,
                                     cu_pointer_size, offset_size, cu_version, record, silent,
                                     section, this_set);
      }

      if (entry->children) ++level;
    }
  }

  if (recording) {
    // A walk that ended early has recorded the units up to the current one.
    if (walk_ended && unit < num_units) num_units = unit;
    num_debug_info_entries =
        num_units > alloc_num_debug_info_entries ? alloc_num_debug_info_entries : num_units;
  }

  // A walk that --dwarf-start ended has shown its subtree and nothing more.
  if (!do_loc && !walk_ended) std::printf("\n");
  return 1;
}

int display_debug_info(dwarf_section *section, zel *file) {
  return process_debug_info(section, file, section->abbrev_sec, 0, 0);
}

int display_debug_types(dwarf_section *section, zel *file) {
  return process_debug_info(section, file, section->abbrev_sec, 0, 1);
}

int display_trace_info(dwarf_section *section, zel *file) {
  return process_debug_info(section, file, section->abbrev_sec, 0, 0);
}

unsigned int load_debug_info(zel *file) {
  if (num_debug_info_entries == DEBUG_INFO_UNAVAILABLE) return 0;
  if (num_debug_info_entries > 0) return num_debug_info_entries;

  if (!cu_tu_indexes_read) load_cu_tu_indexes(file);

  if (load_debug_section(info, file) &&
      process_debug_info(&debug_displays[info].section, file, abbrev, 1, 0))
    return num_debug_info_entries;
  if (load_debug_section(info_dwo, file) &&
      process_debug_info(&debug_displays[info_dwo].section, file, abbrev_dwo, 1, 0))
    return num_debug_info_entries;

  num_debug_info_entries = DEBUG_INFO_UNAVAILABLE;
  return 0;
}
