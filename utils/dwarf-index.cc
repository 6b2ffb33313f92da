// The debugger index (.gdb_index) display and the unit indexes of DWARF
// package files (.debug_cu_index, .debug_tu_index), displayed or loaded into
// the per-unit contribution sets that the .debug_info reader uses.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quill/alloc.h"
#include "dwarf-display.h"
#include "dwarf-kinds.h"

namespace {

constexpr dwarf_size_type gdb_index_header_size = 24;
constexpr dwarf_vma oldest_gdb_index = 3;
constexpr dwarf_vma newest_gdb_index = 8;
constexpr unsigned int cu_entry_size = 16;
constexpr unsigned int tu_entry_size = 24;
constexpr unsigned int address_entry_size = 20;
constexpr unsigned int symbol_slot_size = 8;
constexpr unsigned int word_size = 4;
constexpr unsigned int cu_index_mask = 0xffffff;
constexpr unsigned int symbol_kind_shift = 28;
constexpr unsigned int static_symbol_shift = 31;

constexpr dwarf_size_type unit_index_header_size = 24;
constexpr unsigned int signature_size = 8;
constexpr dwarf_vma wrap_32 = 0x100000000ULL;

// The section indexes of a version-1 package index, each unit's list ended
// by a 0.
unsigned int *shndx_pool;
unsigned int shndx_pool_size;
unsigned int shndx_pool_used;

dwarf_vma read_le(const unsigned char *p, unsigned int size) {
  return byte_get_little_endian(p, size);
}

void print_cu_vector(const unsigned char *constant_pool, const unsigned char *section_end,
                     unsigned int slot, unsigned int cu_vector_offset, unsigned long num_cus) {
  const unsigned char *const vector = constant_pool + cu_vector_offset;
  const unsigned int num = static_cast<unsigned int>(read_le(vector, word_size));
  if (static_cast<dwarf_vma>(num) * word_size > bytes_before_end(vector + word_size, section_end)) {
    std::printf("<invalid number of CUs: %d>\n", num);
    warn("Invalid number of CUs (0x%x) for symbol table slot %d\n", num, slot);
    return;
  }
  if (num > 1) std::printf("\n");
  for (unsigned int j = 0; j < num; j++) {
    const unsigned int entry = static_cast<unsigned int>(read_le(vector + word_size * (j + 1), word_size));
    const unsigned int kind = (entry >> symbol_kind_shift) & symbol_kind_mask;
    const bool is_static = (entry >> static_symbol_shift) != 0;
    const unsigned long cu = entry & cu_index_mask;
    const char lead = num > 1 ? '\t' : ' ';
    if (cu < num_cus)
      std::printf("%c%lu", lead, cu);
    else
      std::printf("%cT%lu", lead, cu - num_cus);
    std::printf(" [%s, %s]", is_static ? "static" : "global", kinds[kind]);
    if (num > 1) std::printf("\n");
  }
  if (num <= 1) std::printf("\n");
}

void add_shndx_to_cu_tu_entry(unsigned int shndx) {
  if (shndx_pool_used >= shndx_pool_size) {
    error("Internal error: out of space in the shndx pool.\n");
    return;
  }
  shndx_pool[shndx_pool_used++] = shndx;
}

// Version 1: each used slot names a 0-ended list of section indexes.
int process_v1_pool(const dwarf_section *section, int do_display, unsigned int nslots,
                    dwarf_size_type hash_offset, dwarf_size_type index_offset,
                    dwarf_size_type pool_offset) {
  const unsigned char *const phdr = section->start;
  const dwarf_size_type size = section->size;
  if (!do_display) {
    const dwarf_size_type growth = (size - pool_offset) / word_size;
    const dwarf_size_type new_size = shndx_pool_size + growth;
    if (new_size > 0xffffffffU) return 0;
    shndx_pool = static_cast<unsigned int *>(
        xcrealloc(shndx_pool, static_cast<size_t>(new_size), sizeof(unsigned int)));
    shndx_pool_size = static_cast<unsigned int>(new_size);
  }
  for (unsigned int i = 0; i < nslots; i++) {
    dwarf_vma signature_high;
    dwarf_vma signature_low;
    byte_get_64(phdr + hash_offset + signature_size * i, &signature_high, &signature_low);
    if (signature_high == 0 && signature_low == 0) continue;
    // The list's position in words from the start of the pool, a signed
    // count: a negative one would put the list before the pool.
    const auto j = static_cast<int32_t>(byte_get(phdr + index_offset + word_size * i, word_size));
    if (j < 0) {
      warn("Section index pool located before start of section\n");
      return 0;
    }
    dwarf_vma list = pool_offset + static_cast<dwarf_vma>(j) * word_size;
    if (do_display) {
      char buf[64];
      std::printf("  [%3d] Signature:  0x%s  Sections: ", i,
                  dwarf_vmatoa64(signature_high, signature_low, buf, sizeof buf));
    }
    for (;;) {
      if (!range_fits(list, word_size, size)) {
        warn("Section %s too small for shndx pool\n", section->name);
        return 0;
      }
      const unsigned int shndx = static_cast<unsigned int>(byte_get(phdr + list, word_size));
      if (shndx == 0) break;
      if (do_display)
        std::printf(" %d", shndx);
      else
        add_shndx_to_cu_tu_entry(shndx);
      list += word_size;
    }
    if (do_display)
      std::printf("\n");
    else
      add_shndx_to_cu_tu_entry(0);
  }
  return 1;
}

void print_column_heading(const unsigned char *ppool, unsigned int ncols, bool is_tu_index) {
  std::printf("  slot  %-16s  ", is_tu_index ? "signature" : "dwo_id");
  for (unsigned int j = 0; j < ncols; j++)
    std::printf(" %8s", get_DW_SECT_short_name(static_cast<unsigned int>(byte_get(ppool + j * word_size, word_size))));
  std::printf("\n");
}

// One of the two tables of a version-2 index: per used slot a row of one
// value per column.
int process_v2_table(const dwarf_section *section, int do_display, cu_tu_set *sets,
                     unsigned int nslots, unsigned int nused, unsigned int ncols,
                     dwarf_size_type hash_offset, dwarf_size_type index_offset,
                     dwarf_size_type pool_offset, dwarf_size_type table_offset, bool sizes) {
  const unsigned char *const phdr = section->start;
  const dwarf_size_type row_size = static_cast<dwarf_size_type>(ncols) * word_size;
  for (unsigned int i = 0; i < nslots; i++) {
    const unsigned int row = static_cast<unsigned int>(byte_get(phdr + index_offset + word_size * i, word_size));
    if (row == 0) continue;
    if (row > nused) {
      warn("Row index (%u) is larger than number of used entries (%u)\n", row, nused);
      return 0;
    }
    const dwarf_size_type row_offset = table_offset + (row - 1) * row_size;
    if (!range_fits(row_offset, row_size, section->size)) {
      warn("Row index (%u) * num columns (%u) > space remaining in section\n", row, ncols);
      return 0;
    }
    const unsigned char *const prow = phdr + row_offset;
    const unsigned char *const slot_signature = phdr + hash_offset + signature_size * i;
    if (do_display) {
      std::printf("  [%3d] 0x%s", i, dwarf_vmatoa("x", byte_get(slot_signature, signature_size)));
      for (unsigned int j = 0; j < ncols; j++)
        std::printf(" %8d", static_cast<int>(byte_get(prow + j * word_size, word_size)));
      std::printf("\n");
      continue;
    }
    cu_tu_set &set = sets[row - 1];
    if (!sizes) std::memcpy(&set.signature, slot_signature, signature_size);
    for (unsigned int j = 0; j < ncols; j++) {
      const unsigned int dw_sect = static_cast<unsigned int>(byte_get(phdr + pool_offset + j * word_size, word_size));
      if (dw_sect > DW_SECT_MAX) {
        warn("Overlarge Dwarf section index detected: %u\n", dw_sect);
        continue;
      }
      const dwarf_vma value = byte_get(prow + j * word_size, word_size);
      if (sizes)
        set.section_sizes[dw_sect] = value;
      else
        set.section_offsets[dw_sect] = value;
    }
  }
  return 1;
}

}  // namespace

int display_gdb_index(dwarf_section *section, zel *) {
  const unsigned char *const start = section->start;
  const dwarf_size_type size = section->size;
  const unsigned char *const section_end = start + size;

  std::printf("Contents of the %s section:\n", section->name);
  if (size < gdb_index_header_size) {
    warn("Truncated header in the %s section.\n", section->name);
    return 0;
  }

  const dwarf_vma version = read_le(start, word_size);
  std::printf("Version %ld\n", static_cast<long>(version));
  if (version < oldest_gdb_index || version > newest_gdb_index) {
    warn("Unsupported version %lu.\n", static_cast<unsigned long>(version));
    return 0;
  }
  if (version < 4) warn("The address table data in version 3 may be wrong.\n");
  if (version < 5) warn("Version 4 does not support case insensitive lookups.\n");
  if (version < 6) warn("Version 5 does not include inlined functions.\n");
  if (version < 7) warn("Version 6 does not include symbol attributes.\n");

  const unsigned int cu_list_offset = static_cast<unsigned int>(read_le(start + 4, word_size));
  const unsigned int tu_list_offset = static_cast<unsigned int>(read_le(start + 8, word_size));
  const unsigned int address_table_offset = static_cast<unsigned int>(read_le(start + 12, word_size));
  const unsigned int symbol_table_offset = static_cast<unsigned int>(read_le(start + 16, word_size));
  const unsigned int constant_pool_offset = static_cast<unsigned int>(read_le(start + 20, word_size));

  if (cu_list_offset > size || tu_list_offset > size || address_table_offset > size ||
      symbol_table_offset > size || constant_pool_offset > size) {
    warn("Corrupt header in the %s section.\n", section->name);
    return 0;
  }
  if (tu_list_offset < cu_list_offset) {
    warn("TU offset (%x) is less than CU offset (%x)\n", tu_list_offset, cu_list_offset);
    return 0;
  }
  if (address_table_offset < tu_list_offset) {
    warn("Address table offset (%x) is less than TU offset (%x)\n", address_table_offset,
         tu_list_offset);
    return 0;
  }
  if (symbol_table_offset < address_table_offset) {
    warn("Symbol table offset (%xl) is less then Address table offset (%x)\n",
         symbol_table_offset, address_table_offset);
    return 0;
  }
  if (constant_pool_offset < symbol_table_offset) {
    warn("Constant pool offset (%x) is less than symbol table offset (%x)\n",
         constant_pool_offset, symbol_table_offset);
    return 0;
  }
  const unsigned int address_table_size = symbol_table_offset - address_table_offset;
  if (!range_fits(address_table_offset, address_table_size, size)) {
    warn("Address table extends beyond end of section.\n");
    return 0;
  }

  const unsigned long num_cus = (tu_list_offset - cu_list_offset) / cu_entry_size;
  const unsigned long num_tus = (address_table_offset - tu_list_offset) / tu_entry_size;
  const unsigned int symbol_table_slots = (constant_pool_offset - symbol_table_offset) / symbol_slot_size;
  const unsigned char *const cu_list = start + cu_list_offset;
  const unsigned char *const tu_list = start + tu_list_offset;
  const unsigned char *const address_table = start + address_table_offset;
  const unsigned char *const symbol_table = start + symbol_table_offset;
  const unsigned char *const constant_pool = start + constant_pool_offset;

  std::printf("\nCU table:\n");
  for (unsigned long i = 0; i < num_cus; i++) {
    const dwarf_vma cu_offset = read_le(cu_list + i * cu_entry_size, 8);
    const dwarf_vma cu_length = read_le(cu_list + i * cu_entry_size + 8, 8);
    std::printf("[%3u] 0x%lx - 0x%lx\n", static_cast<unsigned int>(i),
                static_cast<unsigned long>(cu_offset),
                static_cast<unsigned long>(cu_offset + cu_length - 1));
  }

  std::printf("\nTU table:\n");
  for (unsigned long i = 0; i < num_tus; i++) {
    const unsigned char *const entry = tu_list + i * tu_entry_size;
    std::printf("[%3u] 0x%lx 0x%lx ", static_cast<unsigned int>(i),
                static_cast<unsigned long>(read_le(entry, 8)),
                static_cast<unsigned long>(read_le(entry + 8, 8)));
    print_dwarf_vma(read_le(entry + 16, 8), 8);
    std::printf("\n");
  }

  std::printf("\nAddress table:\n");
  for (unsigned int i = 0; (i + 1) * address_entry_size <= address_table_size; i++) {
    const unsigned char *const entry = address_table + i * address_entry_size;
    print_dwarf_vma(read_le(entry, 8), 8);
    print_dwarf_vma(read_le(entry + 8, 8), 8);
    std::printf("%lu\n", static_cast<unsigned long>(read_le(entry + 16, word_size)));
  }

  std::printf("\nSymbol table:\n");
  for (unsigned int i = 0; i < symbol_table_slots; i++) {
    const unsigned int name_offset = static_cast<unsigned int>(read_le(symbol_table + i * symbol_slot_size, word_size));
    const unsigned int cu_vector_offset =
        static_cast<unsigned int>(read_le(symbol_table + i * symbol_slot_size + 4, word_size));
    if (name_offset == 0 && cu_vector_offset == 0) continue;

    if (name_offset >= bytes_before_end(constant_pool, section_end)) {
      std::printf("[%3u] <corrupt offset: %x>", i, name_offset);
      warn("Corrupt name offset of 0x%x found for symbol table slot %d\n", name_offset, i);
    } else {
      const unsigned char *const name = constant_pool + name_offset;
      std::printf("[%3u] %.*s:", i, static_cast<int>(bytes_before_end(name, section_end)),
                  reinterpret_cast<const char *>(name));
    }

    if (!range_fits(cu_vector_offset, word_size, bytes_before_end(constant_pool, section_end))) {
      std::printf("<invalid CU vector offset: %x>\n", cu_vector_offset);
      warn("Corrupt CU vector offset of 0x%x found for symbol table slot %d\n", cu_vector_offset, i);
      continue;
    }
    print_cu_vector(constant_pool, section_end, i, cu_vector_offset, num_cus);
  }
  return 1;
}

int process_cu_tu_index(dwarf_section *section, int do_display) {
  const unsigned char *const phdr = section->start;
  const dwarf_size_type size = section->size;

  if (size == 0) {
    warn("Section %s is empty\n", section->name);
    return 0;
  }
  if (size < unit_index_header_size) {
    warn("Section %s is too small to contain a CU/TU header\n", section->name);
    return 0;
  }

  const unsigned int version = static_cast<unsigned int>(byte_get(phdr, word_size));
  const unsigned int ncols = version >= 2 ? static_cast<unsigned int>(byte_get(phdr + 4, word_size)) : 0;
  const unsigned int nused = static_cast<unsigned int>(byte_get(phdr + 8, word_size));
  const unsigned int nslots = static_cast<unsigned int>(byte_get(phdr + 12, word_size));

  // The tables' positions as 32-bit offsets: a slot count whose tables
  // would wrap them cannot be in any section.
  const dwarf_size_type hash_offset = 16;
  const dwarf_size_type index_offset = hash_offset + static_cast<dwarf_size_type>(nslots) * signature_size;
  const dwarf_size_type pool_offset = index_offset + static_cast<dwarf_size_type>(nslots) * word_size;
  if (pool_offset >= wrap_32) {
    warn("Section %s is too small for %d slots\n", section->name, nslots);
    return 0;
  }

  if (do_display) {
    std::printf("Contents of the %s section:\n\n", section->name);
    std::printf("  Version:                 %d\n", version);
    if (version >= 2) std::printf("  Number of columns:       %d\n", ncols);
    std::printf("  Number of used entries:  %d\n", nused);
    std::printf("  Number of slots:         %d\n\n", nslots);
  }

  if (pool_offset > size) {
    warn("Section %s too small for %d hash table entries\n", section->name, nslots);
    return 0;
  }

  if (version == 1) {
    if (!process_v1_pool(section, do_display, nslots, hash_offset, index_offset, pool_offset)) return 0;
  } else if (version == 2) {
    const dwarf_size_type columns_size = static_cast<dwarf_size_type>(ncols) * word_size;
    if (columns_size >= wrap_32) {
      warn("Overlarge number of columns: %x\n", ncols);
      return 0;
    }
    const dwarf_size_type offsets_offset = pool_offset + columns_size;
    const dwarf_size_type table_size = static_cast<dwarf_size_type>(nused) * columns_size;
    if (!range_fits(offsets_offset, table_size, size) ||
        !range_fits(offsets_offset + table_size, table_size, size)) {
      warn("Section %s too small for offset and size tables\n", section->name);
      return 0;
    }
    const dwarf_size_type sizes_offset = offsets_offset + table_size;
    const bool is_tu_index = std::strcmp(section->name, ".debug_tu_index") == 0;

    cu_tu_set *sets = nullptr;
    if (!do_display) {
      // Every used entry takes a slot: more entries than slots is a lie
      // that would only cost memory.
      if (nused > nslots) {
        warn("Number of used entries (%u) is larger than number of slots (%u)\n", nused, nslots);
        return 0;
      }
      sets = static_cast<cu_tu_set *>(xcalloc2(nused, sizeof(cu_tu_set)));
      if (is_tu_index) {
        std::free(tu_sets);
        tu_sets = sets;
        tu_count = nused;
      } else {
        std::free(cu_sets);
        cu_sets = sets;
        cu_count = nused;
      }
    }

    const unsigned char *const ppool = phdr + pool_offset;
    if (do_display) {
      std::printf("  Offset table\n");
      print_column_heading(ppool, ncols, is_tu_index);
    }
    if (!process_v2_table(section, do_display, sets, nslots, nused, ncols, hash_offset,
                          index_offset, pool_offset, offsets_offset, false))
      return 0;
    if (do_display) {
      std::printf("\n");
      std::printf("  Size table\n");
      print_column_heading(ppool, ncols, is_tu_index);
    }
    if (!process_v2_table(section, do_display, sets, nslots, nused, ncols, hash_offset,
                          index_offset, pool_offset, sizes_offset, true))
      return 0;
  } else if (do_display) {
    std::printf("  Unsupported version (%d)\n", version);
  }

  if (do_display) std::printf("\n");
  return 1;
}

int display_cu_index(dwarf_section *section, zel *) { return process_cu_tu_index(section, 1); }

int load_cu_tu_indexes(zel *file) {
  // The indexes describe one file: a new file starts with an empty pool.
  std::free(shndx_pool);
  shndx_pool = nullptr;
  shndx_pool_size = 0;
  shndx_pool_used = 0;

  if (load_debug_section(dwp_cu_index, file))
    process_cu_tu_index(&debug_displays[dwp_cu_index].section, 0);
  if (load_debug_section(dwp_tu_index, file))
    process_cu_tu_index(&debug_displays[dwp_tu_index].section, 0);
  cu_tu_indexes_read = 1;
  return 1;
}

const char *get_DW_SECT_short_name(unsigned int dw_sect) {
  switch (dw_sect) {
    case DW_SECT_INFO: return "info";
    case DW_SECT_TYPES: return "types";
    case DW_SECT_ABBREV: return "abbrev";
    case DW_SECT_LINE: return "line";
    case DW_SECT_LOC: return "loc";
    case DW_SECT_STR_OFFSETS: return "str_off";
    case DW_SECT_MACINFO: return "macinfo";
    case DW_SECT_MACRO: return "macro";
    default: {
      static char buf[16];
      std::snprintf(buf, sizeof buf, "%d", dw_sect);
      return buf;
    }
  }
}
