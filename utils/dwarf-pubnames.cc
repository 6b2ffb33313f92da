// The displays of the public-name tables (.debug_pubnames, .debug_pubtypes
// and their extended forms with a kind byte per name) and of macro
// information (.debug_macinfo and the extended .debug_macro).
#include <cstdio>
#include <cstring>

#include "dwarf-display.h"
#include "dwarf-kinds.h"

namespace {

struct DWARF2_Internal_PubNames {
  dwarf_vma pn_length;
  uint16_t pn_version;
  dwarf_vma pn_offset;
  dwarf_vma pn_size;
};

constexpr dwarf_vma escape_64bit_length = 0xffffffff;
constexpr unsigned int length_field_size = 4;
constexpr unsigned int version_size = 2;
constexpr unsigned char static_name_bit = 0x80;
constexpr unsigned int kind_shift = 4;
constexpr int macro_version = 4;
constexpr unsigned int macro_offset_size_flag = 1;
constexpr unsigned int macro_line_offset_flag = 2;
constexpr unsigned int macro_operand_table_flag = 4;
constexpr unsigned int opcode_count = 256;

bool pubnames_version_warned;

// Text at `p` up to its NUL or `end`, and the position after it.
struct bounded_text {
  const char *text;
  int width;
};

bounded_text read_text(const unsigned char **p, const unsigned char *end) {
  const unsigned char *const s = *p;
  const size_t len = strnlen(reinterpret_cast<const char *>(s), bytes_before_end(s, end));
  *p = len < bytes_before_end(s, end) ? s + len + 1 : end;
  return bounded_text{reinterpret_cast<const char *>(s), static_cast<int>(len)};
}

bool points_to_unit(dwarf_vma offset) {
  for (unsigned int i = 0; i < num_debug_info_entries; i++)
    if (debug_information[i].cu_offset == offset) return true;
  return false;
}

bool unit_records_usable() {
  return num_debug_info_entries != DEBUG_INFO_UNAVAILABLE && num_debug_info_entries > 0;
}

int display_debug_pubnames_worker(dwarf_section *section, zel *file, int is_gnu) {
  const unsigned char *start = section->start;
  const unsigned char *const end = start + section->size;

  // Without the unit records the offsets simply go unchecked.
  load_debug_info(file);
  std::printf("Contents of the %s section:\n\n", section->name);

  while (start < end) {
    const unsigned char *data = start;
    DWARF2_Internal_PubNames names;
    names.pn_length = safe_byte_get_and_inc(&data, length_field_size, end);
    unsigned int offset_size = 4;
    unsigned int initial_length_size = 4;
    if (names.pn_length == escape_64bit_length) {
      names.pn_length = safe_byte_get_and_inc(&data, 8, end);
      offset_size = 8;
      initial_length_size = 12;
    }
    names.pn_version = static_cast<uint16_t>(safe_byte_get_and_inc(&data, version_size, end));
    names.pn_offset = safe_byte_get_and_inc(&data, offset_size, end);
    names.pn_size = safe_byte_get_and_inc(&data, offset_size, end);

    if (unit_records_usable() && !points_to_unit(names.pn_offset))
      warn(".debug_info offset of 0x%lx in %s section does not point to a CU header.\n",
           static_cast<unsigned long>(names.pn_offset), section->name);

    const dwarf_size_type room = bytes_before_end(start, end);
    if (static_cast<dwarf_signed_vma>(names.pn_length) < 0) {
      warn("Negative length for public name: 0x%lx\n", static_cast<unsigned long>(names.pn_length));
      start = end;
    } else if (initial_length_size > room || names.pn_length > room - initial_length_size) {
      start = end;
    } else {
      start += initial_length_size + names.pn_length;
    }

    std::printf("  Length:                              %ld\n", static_cast<long>(names.pn_length));
    std::printf("  Version:                             %d\n", names.pn_version);
    std::printf("  Offset into .debug_info section:     0x%lx\n",
                static_cast<unsigned long>(names.pn_offset));
    std::printf("  Size of area in .debug_info section: %ld\n", static_cast<long>(names.pn_size));

    if (names.pn_version != 2 && names.pn_version != 3) {
      if (!pubnames_version_warned) {
        warn("Only DWARF 2 and 3 pubnames are currently supported\n");
        pubnames_version_warned = true;
      }
      continue;
    }

    if (is_gnu)
      std::printf("\n    Offset  Kind          Name\n");
    else
      std::printf("\n    Offset\tName\n");

    for (;;) {
      const dwarf_vma offset = safe_byte_get_and_inc(&data, offset_size, end);
      if (offset == 0 || data >= end) break;
      long maxprint = static_cast<long>(end - data) - 1;
      if (is_gnu) {
        const unsigned int kind_data = *data++;
        maxprint = maxprint > 0 ? maxprint - 1 : 0;
        const unsigned int kind = (kind_data >> kind_shift) & symbol_kind_mask;
        std::printf("    %-6lx  %s,%-10s  %.*s\n", static_cast<unsigned long>(offset),
                    (kind_data & static_name_bit) ? "s" : "g", kinds[kind],
                    static_cast<int>(maxprint), reinterpret_cast<const char *>(data));
      } else {
        std::printf("    %-6lx\t%.*s\n", static_cast<unsigned long>(offset),
                    static_cast<int>(maxprint), reinterpret_cast<const char *>(data));
      }
      const size_t len = strnlen(reinterpret_cast<const char *>(data),
                                 static_cast<size_t>(maxprint > 0 ? maxprint : 0));
      data += len + 1;
      if (data >= end) break;
    }
  }
  std::printf("\n");
  return 1;
}

// ---------------------------------------------------------------------------
// Start-file names of .debug_macro, from the line program's header.

struct line_file_name {
  bounded_text directory;
  bounded_text name;
};

// The name of file `fileidx` of the line program at `line_offset`, with its
// directory; false when the header or its tables do not give one.
bool get_line_filename_and_dirname(dwarf_vma line_offset, dwarf_vma fileidx,
                                   line_file_name *found) {
  const dwarf_section *const section = &debug_displays[line].section;
  if (section->start == nullptr || line_offset >= section->size || fileidx == 0) return false;

  const unsigned char *const end = section->start + section->size;
  const unsigned char *hdrptr = section->start + line_offset;
  dwarf_vma length = safe_byte_get_and_inc(&hdrptr, length_field_size, end);
  unsigned int offset_size = 4;
  unsigned int initial_length_size = 4;
  if (length == escape_64bit_length) {
    length = safe_byte_get_and_inc(&hdrptr, 8, end);
    offset_size = 8;
    initial_length_size = 12;
  }
  if (!range_fits(initial_length_size, length, section->size)) return false;
  const dwarf_vma version = safe_byte_get_and_inc(&hdrptr, version_size, end);
  if (version < 2 || version > 4) return false;
  hdrptr += offset_size + 1;  // header length, minimum instruction length
  if (version >= 4) hdrptr++;  // maximum operations per instruction
  hdrptr += 3;                 // default is_stmt, line base, line range
  if (hdrptr >= end) return false;
  const unsigned int opcode_base = *hdrptr++;
  if (opcode_base == 0 || opcode_base - 1 >= bytes_before_end(hdrptr, end)) return false;
  hdrptr += opcode_base - 1;

  const unsigned char *const dirtable = hdrptr;
  while (hdrptr < end && *hdrptr != 0) read_text(&hdrptr, end);
  if (hdrptr >= end) return false;
  hdrptr++;

  for (dwarf_vma index = 1; hdrptr < end && *hdrptr != 0; index++) {
    const bounded_text name = read_text(&hdrptr, end);
    const dwarf_vma diridx = read_uleb128_and_inc(&hdrptr, end);
    if (index != fileidx) {
      read_uleb128_and_inc(&hdrptr, end);
      read_uleb128_and_inc(&hdrptr, end);
      continue;
    }
    found->name = name;
    found->directory = bounded_text{"", 0};
    if (diridx == 0) return true;
    const unsigned char *dir = dirtable;
    for (dwarf_vma d = 1; dir < end && *dir != 0; d++) {
      const bounded_text dirname = read_text(&dir, end);
      if (d == diridx) {
        found->directory = dirname;
        return true;
      }
    }
    return false;
  }
  return false;
}

bool accepted_operand_form(dwarf_vma form) {
  switch (form) {
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_string:
    case DW_FORM_block:
    case DW_FORM_block1:
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_sdata:
    case DW_FORM_strp:
    case DW_FORM_udata:
    case DW_FORM_sec_offset: return true;
    default: return false;
  }
}

}  // namespace

int display_debug_pubnames(dwarf_section *section, zel *file) {
  return display_debug_pubnames_worker(section, file, 0);
}

int display_debug_gnu_pubnames(dwarf_section *section, zel *file) {
  return display_debug_pubnames_worker(section, file, 1);
}

int display_debug_macinfo(dwarf_section *section, zel *) {
  const unsigned char *curr = section->start;
  const unsigned char *const end = curr + section->size;
  std::printf("Contents of the %s section:\n\n", section->name);

  while (curr < end) {
    const unsigned int op = *curr++;
    switch (op) {
      case DW_MACINFO_define:
      case DW_MACINFO_undef: {
        const unsigned int lineno = static_cast<unsigned int>(read_uleb128_and_inc(&curr, end));
        const bounded_text macro = read_text(&curr, end);
        std::printf(op == DW_MACINFO_define ? " DW_MACINFO_define - lineno : %d macro : %.*s\n"
                                            : " DW_MACINFO_undef - lineno : %d macro : %.*s\n",
                    lineno, macro.width, macro.text);
        break;
      }
      case DW_MACINFO_start_file: {
        const unsigned int lineno = static_cast<unsigned int>(read_uleb128_and_inc(&curr, end));
        const unsigned int filenum = static_cast<unsigned int>(read_uleb128_and_inc(&curr, end));
        std::printf(" DW_MACINFO_start_file - lineno: %d filenum: %d\n", lineno, filenum);
        break;
      }
      case DW_MACINFO_end_file: std::printf(" DW_MACINFO_end_file\n"); break;
      case DW_MACINFO_vendor_ext: {
        const unsigned int constant = static_cast<unsigned int>(read_uleb128_and_inc(&curr, end));
        const bounded_text string = read_text(&curr, end);
        std::printf(" DW_MACINFO_vendor_ext - constant : %d string : %.*s\n", constant,
                    string.width, string.text);
        break;
      }
      default: break;
    }
  }
  return 1;
}

int display_debug_macro(dwarf_section *section, zel *file) {
  const unsigned char *const start = section->start;
  const unsigned char *const end = start + section->size;
  const unsigned char *curr = start;

  load_debug_section(str, file);
  load_debug_section(line, file);
  std::printf("Contents of the %s section:\n\n", section->name);

  while (curr < end) {
    const unsigned char *extended_op_buf[opcode_count] = {};
    const dwarf_vma sec_offset = static_cast<dwarf_vma>(curr - start);

    const unsigned int version = static_cast<unsigned int>(safe_byte_get_and_inc(&curr, version_size, end));
    if (version != macro_version) {
      error("Only Kelm extension to DWARF 4 of %s is currently supported.\n", section->name);
      return 0;
    }
    const unsigned int flags = static_cast<unsigned int>(safe_byte_get_and_inc(&curr, 1, end));
    const unsigned int offset_size = (flags & macro_offset_size_flag) ? 8 : 4;
    std::printf("  Offset:                      0x%lx\n", static_cast<unsigned long>(sec_offset));
    std::printf("  Version:                     %d\n", version);
    std::printf("  Offset size:                 %d\n", offset_size);

    const bool have_line_offset = (flags & macro_line_offset_flag) != 0;
    dwarf_vma line_offset = 0;
    if (have_line_offset) {
      line_offset = safe_byte_get_and_inc(&curr, offset_size, end);
      std::printf("  Offset into .debug_line:     0x%lx\n", static_cast<unsigned long>(line_offset));
    }

    if (flags & macro_operand_table_flag) {
      const unsigned int count = static_cast<unsigned int>(safe_byte_get_and_inc(&curr, 1, end));
      if (count != 0) std::printf("  Extension opcode arguments:\n");
      for (unsigned int i = 0; i < count; i++) {
        const unsigned int op = static_cast<unsigned int>(safe_byte_get_and_inc(&curr, 1, end));
        if (curr > end) curr = end;
        extended_op_buf[op] = curr;
        const dwarf_vma nargs = read_uleb128_and_inc(&curr, end);
        if (nargs == 0) {
          std::printf("    DW_MACRO_GNU_%02x has no arguments\n", op);
          continue;
        }
        std::printf("    DW_MACRO_GNU_%02x arguments: ", op);
        for (dwarf_vma n = 0; n < nargs; n++) {
          const dwarf_vma form = safe_byte_get_and_inc(&curr, 1, end);
          if (curr > end) curr = end;
          std::printf("%s%s", get_FORM_name(form), n == nargs - 1 ? "\n" : ", ");
          if (!accepted_operand_form(form)) {
            error("Invalid extension opcode form %s\n", get_FORM_name(form));
            return 0;
          }
        }
      }
    }
    std::printf("\n");

    for (;;) {
      if (curr >= end) {
        error(".debug_macro section not zero terminated\n");
        return 0;
      }
      const unsigned int op = *curr++;
      if (op == 0) break;

      switch (op) {
        case DW_MACRO_GNU_define:
        case DW_MACRO_GNU_undef: {
          const unsigned int lineno = static_cast<unsigned int>(read_uleb128_and_inc(&curr, end));
          const bounded_text macro = read_text(&curr, end);
          std::printf(op == DW_MACRO_GNU_define
                          ? " DW_MACRO_GNU_define - lineno : %d macro : %.*s\n"
                          : " DW_MACRO_GNU_undef - lineno : %d macro : %.*s\n",
                      lineno, macro.width, macro.text);
          break;
        }
        case DW_MACRO_GNU_start_file: {
          const unsigned int lineno = static_cast<unsigned int>(read_uleb128_and_inc(&curr, end));
          const dwarf_vma filenum = read_uleb128_and_inc(&curr, end);
          line_file_name found;
          bool have_name = false;
          if (!have_line_offset)
            error("DW_MACRO_GNU_start_file used, but no .debug_line offset provided.\n");
          else
            have_name = get_line_filename_and_dirname(line_offset, filenum, &found);
          if (have_name)
            std::printf(" DW_MACRO_GNU_start_file - lineno: %d filenum: %d filename: %.*s%s%.*s\n",
                        lineno, static_cast<int>(filenum), found.directory.width,
                        found.directory.text, found.directory.width != 0 ? "/" : "",
                        found.name.width, found.name.text);
          else
            std::printf(" DW_MACRO_GNU_start_file - lineno: %d filenum: %d\n", lineno,
                        static_cast<int>(filenum));
          break;
        }
        case DW_MACRO_GNU_end_file: std::printf(" DW_MACRO_GNU_end_file\n"); break;
        case DW_MACRO_GNU_define_indirect:
        case DW_MACRO_GNU_undef_indirect: {
          const unsigned int lineno = static_cast<unsigned int>(read_uleb128_and_inc(&curr, end));
          const dwarf_vma offset = safe_byte_get_and_inc(&curr, offset_size, end);
          std::printf(op == DW_MACRO_GNU_define_indirect
                          ? " DW_MACRO_GNU_define_indirect - lineno : %d macro : %s\n"
                          : " DW_MACRO_GNU_undef_indirect - lineno : %d macro : %s\n",
                      lineno, fetch_indirect_string(offset));
          break;
        }
        case DW_MACRO_GNU_transparent_include:
          std::printf(" DW_MACRO_GNU_transparent_include - offset : 0x%lx\n",
                      static_cast<unsigned long>(safe_byte_get_and_inc(&curr, offset_size, end)));
          break;
        case DW_MACRO_GNU_define_indirect_alt:
        case DW_MACRO_GNU_undef_indirect_alt: {
          const unsigned int lineno = static_cast<unsigned int>(read_uleb128_and_inc(&curr, end));
          const dwarf_vma offset = safe_byte_get_and_inc(&curr, offset_size, end);
          std::printf(op == DW_MACRO_GNU_define_indirect_alt
                          ? " DW_MACRO_GNU_define_indirect_alt - lineno : %d macro offset : 0x%lx\n"
                          : " DW_MACRO_GNU_undef_indirect_alt - lineno : %d macro offset : 0x%lx\n",
                      lineno, static_cast<unsigned long>(offset));
          break;
        }
        case DW_MACRO_GNU_transparent_include_alt:
          std::printf(" DW_MACRO_GNU_transparent_include_alt - offset : 0x%lx\n",
                      static_cast<unsigned long>(safe_byte_get_and_inc(&curr, offset_size, end)));
          break;
        default: {
          if (extended_op_buf[op] == nullptr) {
            error(" Unknown macro opcode %02x seen\n", op);
            return 0;
          }
          // The operand table was checked when it was read: its count of
          // forms is there in full.
          const unsigned char *desc = extended_op_buf[op];
          const dwarf_vma nargs = read_uleb128_and_inc(&desc, end);
          if (nargs == 0) {
            std::printf(" DW_MACRO_GNU_%02x\n", op);
            break;
          }
          std::printf(" DW_MACRO_GNU_%02x -", op);
          for (dwarf_vma n = 0; n < nargs && desc < end; n++) {
            const dwarf_vma form = *desc++;
            curr = read_and_display_attr_value(0, form, curr, end, 0, 0, offset_size, macro_version,
                                               nullptr, 0, section, nullptr);
            if (n != nargs - 1) std::printf(",");
          }
          std::printf("\n");
          break;
        }
      }
      if (curr > end) curr = end;
    }
    std::printf("\n");
  }
  return 1;
}
