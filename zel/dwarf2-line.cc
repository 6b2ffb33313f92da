// DWARF line programs: the program header with its directory and file
// names, the decoding of the program into address sequences of rows, and
// the lookup of an address in the sorted sequences.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dwarf2-internal.h"

namespace {

// Smaller `.debug_line` sections cannot hold a program header.
constexpr zel_size_type MIN_LINE_SECTION_SIZE = 16;
constexpr unsigned int DWARF64_ESCAPE = 0xffffffff;
constexpr unsigned int SIZE_2 = 2;
constexpr unsigned int SIZE_4 = 4;
constexpr unsigned int SIZE_8 = 8;
constexpr unsigned int MIN_LINE_VERSION = 2;
constexpr unsigned int MAX_LINE_VERSION = 4;
// Bytes of the header after the length field up to the opcode base: the
// minimum instruction length, the is-statement flag, line base, line range
// and opcode base (version 4 adds the operations per instruction).
constexpr unsigned int HEADER_FIXED_BYTES = 5;
// The highest opcode, whose advance `DW_LNS_const_add_pc` applies.
constexpr unsigned int MAX_OPCODE = 255;
const char UNKNOWN_FILE_NAME[] = "<unknown>";

char *copy_string(const char *s) {
  const std::size_t len = std::strlen(s) + 1;
  auto *const copy = static_cast<char *>(std::malloc(len));
  if (copy != nullptr) std::memcpy(copy, s, len);
  return copy;
}

// Whether `new_line` comes after `line` in a sequence.
bool new_line_sorts_after(const line_info *new_line, const line_info *line) {
  return new_line->address > line->address ||
         (new_line->address == line->address &&
          (new_line->op_index > line->op_index ||
           (new_line->op_index == line->op_index && new_line->end_sequence < line->end_sequence)));
}

// Grows an array by `FILE_ALLOC_CHUNK` entries when `count` has filled it.
template <typename T>
bool grow_array(T **array, unsigned int count) {
  if (count % FILE_ALLOC_CHUNK != 0) return true;
  auto *const grown =
      static_cast<T *>(zel_realloc(*array, (zel_size_type{count} + FILE_ALLOC_CHUNK) * sizeof(T)));
  if (grown == nullptr) return false;
  *array = grown;
  return true;
}

bool append_file(line_info_table *table, char *name, unsigned int dir, unsigned int time,
                 unsigned int size) {
  if (!grow_array(&table->files, table->num_files)) return false;
  table->files[table->num_files++] = {name, dir, time, size};
  return true;
}

// Reads one file entry (name, directory, time, size) of the header or of
// `DW_LNE_define_file`.
zel_byte *read_file_entry(zel *azel, zel_byte *line_ptr, const zel_byte *line_end, char **name,
                          unsigned int *dir, unsigned int *time, unsigned int *size) {
  unsigned int bytes_read = 0;
  *name = read_string(line_ptr, line_end, &bytes_read);
  line_ptr += bytes_read;
  *dir = static_cast<unsigned int>(read_leb128(azel, line_ptr, line_end, &bytes_read, false));
  line_ptr += bytes_read;
  *time = static_cast<unsigned int>(read_leb128(azel, line_ptr, line_end, &bytes_read, false));
  line_ptr += bytes_read;
  *size = static_cast<unsigned int>(read_leb128(azel, line_ptr, line_end, &bytes_read, false));
  return line_ptr + bytes_read;
}

void free_sequence_list(line_sequence *seq) {
  while (seq != nullptr) {
    line_sequence *const prev = seq->prev_sequence;
    std::free(seq);
    seq = prev;
  }
}

bool sequence_before(const line_sequence &a, const line_sequence &b) {
  if (a.low_pc != b.low_pc) return a.low_pc < b.low_pc;
  if (a.last_line->address != b.last_line->address)
    return a.last_line->address > b.last_line->address;
  return a.last_line->op_index > b.last_line->op_index;
}

// Turns the list of sequences into a sorted array without overlaps.
bool sort_line_sequences(line_info_table *table) {
  const unsigned int count = table->num_sequences;
  if (count == 0) {
    free_sequence_list(table->sequences);
    table->sequences = nullptr;
    return true;
  }
  auto *const sequences =
      static_cast<line_sequence *>(zel_alloc2(table->azel, count, sizeof(line_sequence)));
  if (sequences == nullptr) return false;
  line_sequence *seq = table->sequences;
  for (unsigned int n = 0; n < count && seq != nullptr; ++n) {
    sequences[count - n - 1] = {seq->low_pc, nullptr, seq->last_line};
    line_sequence *const prev = seq->prev_sequence;
    std::free(seq);
    seq = prev;
  }
  free_sequence_list(seq);
  table->sequences = sequences;
  std::sort(sequences, sequences + count, sequence_before);

  zel_vma last_high_pc = sequences[0].last_line->address;
  unsigned int kept = 1;
  for (unsigned int n = 1; n < count; ++n) {
    line_sequence &s = sequences[n];
    if (s.low_pc < last_high_pc) {
      if (s.last_line->address <= last_high_pc) continue;
      s.low_pc = last_high_pc;
    }
    last_high_pc = s.last_line->address;
    sequences[kept++] = s;
  }
  table->num_sequences = kept;
  return true;
}

// Address and operation index after an operation advance.
void apply_operation_advance(const line_head &lh, zel_vma advance, zel_vma *address,
                             unsigned char *op_index) {
  if (lh.maximum_ops_per_insn == 1) {
    *address += advance * lh.minimum_instruction_length;
    return;
  }
  const zel_vma total = *op_index + advance;
  *address += (total / lh.maximum_ops_per_insn) * lh.minimum_instruction_length;
  *op_index = static_cast<unsigned char>(total % lh.maximum_ops_per_insn);
}

line_info_table *line_error(line_info_table *table, const char *message) {
  if (message != nullptr) {
    _zel_error_handler("%s", message);
    zel_set_error(zel_error_bad_value);
  }
  free_sequence_list(table->sequences);
  table->sequences = nullptr;
  table->num_sequences = 0;
  free_line_table_arrays(table);
  return nullptr;
}

const char MANGLED_LINE_SECTION[] = "Dwarf Error: mangled line number section.";

}  // namespace

void free_line_table_arrays(line_info_table *table) {
  if (table == nullptr) return;
  std::free(table->dirs);
  std::free(table->files);
  table->dirs = nullptr;
  table->files = nullptr;
  table->num_dirs = 0;
  table->num_files = 0;
}

bool add_line_info(line_info_table *table, zel_vma address, unsigned char op_index,
                   const char *filename, unsigned int line, unsigned int column,
                   unsigned int discriminator, int end_sequence) {
  auto *const info = static_cast<line_info *>(zel_alloc(table->azel, sizeof(line_info)));
  if (info == nullptr) return false;
  info->prev_line = nullptr;
  info->address = address;
  info->op_index = op_index;
  info->line = line;
  info->column = column;
  info->discriminator = discriminator;
  info->end_sequence = static_cast<unsigned char>(end_sequence != 0);
  info->filename = nullptr;
  if (filename != nullptr && filename[0] != '\0') {
    const std::size_t len = std::strlen(filename) + 1;
    info->filename = static_cast<char *>(zel_alloc(table->azel, len));
    if (info->filename == nullptr) return false;
    std::memcpy(info->filename, filename, len);
  }

  line_sequence *seq = table->sequences;
  if (seq != nullptr && seq->last_line->address == address &&
      seq->last_line->op_index == op_index && seq->last_line->end_sequence == info->end_sequence) {
    // A row for the same place replaces the earlier one.
    if (table->lcl_head == seq->last_line) table->lcl_head = info;
    info->prev_line = seq->last_line->prev_line;
    seq->last_line = info;
  } else if (seq == nullptr || seq->last_line->end_sequence) {
    seq = static_cast<line_sequence *>(zel_malloc(sizeof(line_sequence)));
    if (seq == nullptr) return false;
    seq->low_pc = address;
    seq->prev_sequence = table->sequences;
    seq->last_line = info;
    table->lcl_head = info;
    table->sequences = seq;
    ++table->num_sequences;
  } else if (new_line_sorts_after(info, seq->last_line)) {
    info->prev_line = seq->last_line;
    seq->last_line = info;
    if (table->lcl_head == nullptr) table->lcl_head = info;
  } else if (table->lcl_head != nullptr && !new_line_sorts_after(info, table->lcl_head) &&
             (table->lcl_head->prev_line == nullptr ||
              new_line_sorts_after(info, table->lcl_head->prev_line))) {
    info->prev_line = table->lcl_head->prev_line;
    table->lcl_head->prev_line = info;
    seq->low_pc = std::min(seq->low_pc, address);
  } else {
    // The rows are sorted, so when the new row belongs below the hint the
    // walk may start there: a descending run then costs one step per row.
    line_info *li2 = seq->last_line;
    if (table->lcl_head != nullptr && !new_line_sorts_after(info, table->lcl_head))
      li2 = table->lcl_head;
    line_info *li1 = li2->prev_line;
    while (li1 != nullptr) {
      if (!new_line_sorts_after(info, li2) && new_line_sorts_after(info, li1)) break;
      li2 = li1;
      li1 = li1->prev_line;
    }
    table->lcl_head = li2;
    info->prev_line = li2->prev_line;
    li2->prev_line = info;
    seq->low_pc = std::min(seq->low_pc, address);
  }
  return true;
}

char *concat_filename(line_info_table *table, unsigned int file) {
  if (table == nullptr || file - 1 >= table->num_files) {
    // File 0 means none and is no error.
    if (file != 0)
      _zel_error_handler("Dwarf Error: mangled line number section (bad file number).");
    return copy_string(UNKNOWN_FILE_NAME);
  }
  const fileinfo &entry = table->files[file - 1];
  // A file entry with an empty name has no name to build a path from.
  if (entry.name == nullptr) return copy_string(UNKNOWN_FILE_NAME);
  if (entry.name[0] == '/') return copy_string(entry.name);

  const char *subdir = nullptr;
  if (entry.dir != 0 && entry.dir <= table->num_dirs && table->dirs != nullptr)
    subdir = table->dirs[entry.dir - 1];
  const char *const comp_dir = table->comp_dir;
  if (subdir == nullptr && comp_dir == nullptr) return copy_string(entry.name);

  std::size_t len = std::strlen(entry.name) + 2;
  char *path = nullptr;
  if (subdir != nullptr && subdir[0] != '/' && comp_dir != nullptr) {
    len += std::strlen(comp_dir) + std::strlen(subdir) + 1;
    path = static_cast<char *>(std::malloc(len));
    if (path != nullptr) std::snprintf(path, len, "%s/%s/%s", comp_dir, subdir, entry.name);
  } else {
    const char *const dir = subdir != nullptr ? subdir : comp_dir;
    len += std::strlen(dir);
    path = static_cast<char *>(std::malloc(len));
    if (path != nullptr) std::snprintf(path, len, "%s/%s", dir, entry.name);
  }
  return path;
}

line_info_table *decode_line_info(comp_unit *unit, dwarf2_debug *stash) {
  zel *const azel = unit->azel;
  if (!read_section(azel, &stash->debug_sections[debug_line], stash->syms, unit->line_offset,
                    &stash->dwarf_line_buffer, &stash->dwarf_line_size))
    return nullptr;

  auto *const table = static_cast<line_info_table *>(zel_zalloc(azel, sizeof(line_info_table)));
  if (table == nullptr) return nullptr;
  table->azel = azel;
  table->comp_dir = unit->comp_dir;

  if (stash->dwarf_line_size < MIN_LINE_SECTION_SIZE) {
    _zel_error_handler("Dwarf Error: Line info section is too small (%ld)",
                       static_cast<long>(stash->dwarf_line_size));
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }
  if (unit->line_offset >= stash->dwarf_line_size) return nullptr;

  zel_byte *line_ptr = stash->dwarf_line_buffer + unit->line_offset;
  const zel_byte *const section_end = stash->dwarf_line_buffer + stash->dwarf_line_size;

  line_head lh{};
  unsigned int offset_size = SIZE_4;
  lh.total_length = read_4_bytes(azel, line_ptr, section_end);
  line_ptr = skip_bytes(line_ptr, SIZE_4, section_end);
  if (lh.total_length == DWARF64_ESCAPE) {
    lh.total_length = read_8_bytes(azel, line_ptr, section_end);
    line_ptr = skip_bytes(line_ptr, SIZE_8, section_end);
    offset_size = SIZE_8;
  } else if (lh.total_length == 0 && unit->addr_size == SIZE_8) {
    // An older convention for 64-bit offsets.
    lh.total_length = read_4_bytes(azel, line_ptr, section_end);
    line_ptr = skip_bytes(line_ptr, SIZE_4, section_end);
    offset_size = SIZE_8;
  }
  if (lh.total_length > stash->dwarf_line_size) {
    _zel_error_handler("Dwarf Error: Line info data is bigger (0x%lx) than the section (0x%lx)",
                       static_cast<unsigned long>(lh.total_length),
                       static_cast<unsigned long>(stash->dwarf_line_size));
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }
  // A program that starts late in the section is cut at its end.
  const zel_byte *const line_end = skip_bytes(line_ptr, lh.total_length, section_end);

  lh.version = static_cast<unsigned short>(read_2_bytes(azel, line_ptr, line_end));
  if (lh.version < MIN_LINE_VERSION || lh.version > MAX_LINE_VERSION) {
    _zel_error_handler("Dwarf Error: Unhandled .debug_line version %d.",
                       static_cast<int>(lh.version));
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }
  line_ptr += SIZE_2;
  const unsigned int fixed = offset_size + HEADER_FIXED_BYTES + (lh.version >= 4 ? 1 : 0);
  if (!fits_before(line_ptr, fixed + 1, line_end)) {
    _zel_error_handler("Dwarf Error: Ran out of room reading prologue");
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }
  lh.prologue_length = read_offset(azel, line_ptr, line_end, offset_size);
  line_ptr += offset_size;
  lh.minimum_instruction_length = static_cast<unsigned char>(read_1_byte(azel, line_ptr, line_end));
  ++line_ptr;
  if (lh.version >= 4) {
    lh.maximum_ops_per_insn = static_cast<unsigned char>(read_1_byte(azel, line_ptr, line_end));
    ++line_ptr;
    if (lh.maximum_ops_per_insn == 0) {
      _zel_error_handler("Dwarf Error: Invalid maximum operations per instruction.");
      zel_set_error(zel_error_bad_value);
      return nullptr;
    }
  } else {
    lh.maximum_ops_per_insn = 1;
  }
  lh.default_is_stmt = static_cast<unsigned char>(read_1_byte(azel, line_ptr, line_end));
  ++line_ptr;
  lh.line_base = static_cast<signed char>(read_1_byte(azel, line_ptr, line_end));
  ++line_ptr;
  lh.line_range = static_cast<unsigned char>(read_1_byte(azel, line_ptr, line_end));
  ++line_ptr;
  lh.opcode_base = static_cast<unsigned char>(read_1_byte(azel, line_ptr, line_end));
  ++line_ptr;

  const unsigned int opcode_count = lh.opcode_base > 0 ? lh.opcode_base - 1u : 0u;
  if (!fits_before(line_ptr, zel_size_type{opcode_count} + 1, line_end)) {
    _zel_error_handler("Dwarf Error: Ran out of room reading opcodes");
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }
  lh.standard_opcode_lengths =
      static_cast<unsigned char *>(zel_alloc(azel, std::max<unsigned int>(lh.opcode_base, 1)));
  if (lh.standard_opcode_lengths == nullptr) return nullptr;
  lh.standard_opcode_lengths[0] = 1;
  for (unsigned int i = 1; i < lh.opcode_base; ++i)
    lh.standard_opcode_lengths[i] =
        static_cast<unsigned char>(read_1_byte(azel, line_ptr++, line_end));

  unsigned int bytes_read = 0;
  for (;;) {
    char *const cur_dir = read_string(line_ptr, line_end, &bytes_read);
    line_ptr += bytes_read;
    if (cur_dir == nullptr) break;
    if (!grow_array(&table->dirs, table->num_dirs)) return line_error(table, nullptr);
    table->dirs[table->num_dirs++] = cur_dir;
  }
  for (;;) {
    unsigned int name_bytes = 0;
    char *const name = read_string(line_ptr, line_end, &name_bytes);
    if (name == nullptr) {
      line_ptr += name_bytes;
      break;
    }
    char *file_name = nullptr;
    unsigned int dir = 0, time = 0, size = 0;
    line_ptr = read_file_entry(azel, line_ptr, line_end, &file_name, &dir, &time, &size);
    if (!append_file(table, file_name, dir, time, size)) return line_error(table, nullptr);
  }

  // The program, one sequence at a time.
  char *filename = nullptr;
  const auto fail = [&](const char *message) {
    std::free(filename);
    return line_error(table, message);
  };
  while (line_ptr < line_end) {
    zel_vma address = 0;
    unsigned char op_index = 0;
    filename = table->num_files != 0 ? concat_filename(table, 1) : nullptr;
    unsigned int line = 1;
    unsigned int column = 0;
    unsigned int discriminator = 0;
    int end_sequence = 0;
    zel_vma low_pc = ~zel_vma{0};
    zel_vma high_pc = 0;
    const auto fold = [&]() {
      low_pc = std::min(low_pc, address);
      high_pc = std::max(high_pc, address);
    };

    while (!end_sequence) {
      // A sequence that runs off the program's end is damaged.
      if (line_ptr >= line_end) return fail(MANGLED_LINE_SECTION);
      const unsigned int op_code = read_1_byte(azel, line_ptr, line_end);
      ++line_ptr;

      if (op_code >= lh.opcode_base) {
        const unsigned int adj_opcode = op_code - lh.opcode_base;
        if (lh.line_range == 0) return fail(nullptr);
        apply_operation_advance(lh, adj_opcode / lh.line_range, &address, &op_index);
        line +=
            static_cast<unsigned int>(lh.line_base + static_cast<int>(adj_opcode % lh.line_range));
        if (!add_line_info(table, address, op_index, filename, line, column, discriminator, 0))
          return fail(nullptr);
        discriminator = 0;
        fold();
        continue;
      }

      switch (op_code) {
        case DW_LNS_extended_op: {
          const zel_vma exop_len = read_leb128(azel, line_ptr, line_end, &bytes_read, false);
          line_ptr += bytes_read;
          const unsigned int extended_op = read_1_byte(azel, line_ptr, line_end);
          line_ptr = skip_bytes(line_ptr, 1, line_end);
          switch (extended_op) {
            case DW_LNE_end_sequence:
              end_sequence = 1;
              if (!add_line_info(table, address, op_index, filename, line, column, discriminator,
                                 end_sequence))
                return fail(nullptr);
              discriminator = 0;
              fold();
              if (!arange_add(unit, &unit->arange, low_pc, high_pc)) return fail(nullptr);
              break;
            case DW_LNE_set_address:
              address = read_address(unit, line_ptr, line_end);
              op_index = 0;
              line_ptr = skip_bytes(line_ptr, unit->addr_size, line_end);
              break;
            case DW_LNE_define_file: {
              char *name = nullptr;
              unsigned int dir = 0, time = 0, size = 0;
              line_ptr = read_file_entry(azel, line_ptr, line_end, &name, &dir, &time, &size);
              if (!append_file(table, name, dir, time, size)) return fail(nullptr);
              break;
            }
            case DW_LNE_set_discriminator:
              discriminator = static_cast<unsigned int>(
                  read_leb128(azel, line_ptr, line_end, &bytes_read, false));
              line_ptr += bytes_read;
              break;
            case DW_LNE_HP_source_file_correlation:
              if (exop_len > 0) line_ptr = skip_bytes(line_ptr, exop_len - 1, line_end);
              break;
            default:
              return fail(MANGLED_LINE_SECTION);
          }
          break;
        }
        case DW_LNS_copy:
          if (!add_line_info(table, address, op_index, filename, line, column, discriminator, 0))
            return fail(nullptr);
          discriminator = 0;
          fold();
          break;
        case DW_LNS_advance_pc: {
          const zel_vma adv = read_leb128(azel, line_ptr, line_end, &bytes_read, false);
          line_ptr += bytes_read;
          apply_operation_advance(lh, adv, &address, &op_index);
          break;
        }
        case DW_LNS_advance_line:
          line +=
              static_cast<unsigned int>(read_leb128(azel, line_ptr, line_end, &bytes_read, true));
          line_ptr += bytes_read;
          break;
        case DW_LNS_set_file: {
          const unsigned int file =
              static_cast<unsigned int>(read_leb128(azel, line_ptr, line_end, &bytes_read, false));
          line_ptr += bytes_read;
          std::free(filename);
          filename = concat_filename(table, file);
          break;
        }
        case DW_LNS_set_column:
          column =
              static_cast<unsigned int>(read_leb128(azel, line_ptr, line_end, &bytes_read, false));
          line_ptr += bytes_read;
          break;
        case DW_LNS_negate_stmt:
        case DW_LNS_set_basic_block:
          break;
        case DW_LNS_const_add_pc:
          if (lh.line_range == 0) return fail(nullptr);
          apply_operation_advance(lh, (MAX_OPCODE - lh.opcode_base) / lh.line_range, &address,
                                  &op_index);
          break;
        case DW_LNS_fixed_advance_pc:
          address += read_2_bytes(azel, line_ptr, line_end);
          line_ptr = skip_bytes(line_ptr, SIZE_2, line_end);
          op_index = 0;
          break;
        default:
          for (unsigned int i = 0; i < lh.standard_opcode_lengths[op_code]; ++i) {
            read_leb128(azel, line_ptr, line_end, &bytes_read, false);
            line_ptr += bytes_read;
          }
          break;
      }
    }
    std::free(filename);
    filename = nullptr;
  }

  if (!sort_line_sequences(table)) return line_error(table, nullptr);
  return table;
}

zel_vma lookup_address_in_line_info_table(line_info_table *table, zel_vma addr,
                                          const char **filename_ptr, unsigned int *linenumber_ptr,
                                          unsigned int *discriminator_ptr) {
  line_sequence *seq = nullptr;
  unsigned int low = 0;
  unsigned int high = table->num_sequences;
  while (low < high) {
    const unsigned int mid = (low + high) / 2;
    seq = &table->sequences[mid];
    if (addr < seq->low_pc)
      high = mid;
    else if (addr >= seq->last_line->address)
      low = mid + 1;
    else
      break;
  }
  if (seq != nullptr && addr >= seq->low_pc && addr < seq->last_line->address) {
    const line_info *each_line = seq->last_line;
    while (each_line != nullptr && addr < each_line->address) each_line = each_line->prev_line;
    if (each_line != nullptr && !each_line->end_sequence && each_line != seq->last_line) {
      *filename_ptr = each_line->filename;
      *linenumber_ptr = each_line->line;
      if (discriminator_ptr != nullptr) *discriminator_ptr = each_line->discriminator;
      return seq->last_line->address - seq->low_pc;
    }
  }
  *filename_ptr = nullptr;
  return 0;
}

bool comp_unit_maybe_decode_line_info(comp_unit *unit, dwarf2_debug *stash) {
  if (unit->error) return false;
  if (unit->line_table != nullptr) return true;
  if (!unit->stmtlist) {
    unit->error = 1;
    return false;
  }
  unit->line_table = decode_line_info(unit, stash);
  if (unit->line_table == nullptr) {
    unit->error = 1;
    return false;
  }
  if (unit->first_child_die_ptr < unit->end_ptr && !scan_unit_for_symbols(unit)) {
    unit->error = 1;
    return false;
  }
  return true;
}
