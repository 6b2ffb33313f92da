// The display of line-number programs (.debug_line, .debug_line.dwo and the
// per-function fragments ".debug_line.*"): the raw form prints every header
// field, table and opcode; the decoded form runs the line-number state
// machine and prints one row per emitted line.
#include <cstdio>
#include <cstring>
#include <vector>

#include "dwarf-display.h"

namespace {

struct DWARF2_Internal_LineInfo {
  dwarf_vma li_length;
  uint16_t li_version;
  dwarf_vma li_prologue_length;
  uint8_t li_min_insn_length;
  uint8_t li_max_ops_per_insn;
  uint8_t li_default_is_stmt;
  int32_t li_line_base;
  uint8_t li_line_range;
  uint8_t li_opcode_base;
};

struct State_Machine_Registers {
  dwarf_vma address;
  unsigned int file;
  unsigned int line;
  unsigned int column;
  int is_stmt;
  int basic_block;
  uint8_t op_index;
  uint8_t end_sequence;
  unsigned int last_file_entry;
};

struct File_Entry {
  const unsigned char *name;
  unsigned int directory_index;
  unsigned int modification_date;
  unsigned int length;
};

State_Machine_Registers state_machine_regs;

// The last complete program header each form read: a fragment section has
// no header of its own and is read with it.  They describe one file only.
DWARF2_Internal_LineInfo saved_linfo_raw;
DWARF2_Internal_LineInfo saved_linfo_decoded;
unsigned int saved_linfo_file_id;
bool saved_linfo_file_known;

constexpr dwarf_vma escape_64bit_length = 0xffffffff;
constexpr unsigned int length_field_size = 4;
constexpr unsigned int length_64bit_size = 8;
constexpr unsigned int version_size = 2;
constexpr unsigned int fixed_advance_size = 2;
constexpr unsigned int max_address_operand = 8;
constexpr int oldest_version = 2;
constexpr int newest_version = 4;
constexpr int version_with_max_ops = 4;
constexpr unsigned int max_special_opcode = 255;
constexpr size_t file_name_width = 35;
constexpr size_t max_heading_directory = 76;
constexpr unsigned int first_user_extended_op = 0x80;
constexpr const char fragment_prefix[] = ".debug_line.";
constexpr const char split_line_name[] = ".debug_line.dwo";

void reset_state_machine(int is_stmt) {
  state_machine_regs.address = 0;
  state_machine_regs.op_index = 0;
  state_machine_regs.file = 1;
  state_machine_regs.line = 1;
  state_machine_regs.column = 0;
  state_machine_regs.is_stmt = is_stmt;
  state_machine_regs.basic_block = 0;
  state_machine_regs.end_sequence = 0;
  state_machine_regs.last_file_entry = 0;
}

// A new file forgets the headers that an earlier file's programs left.
void forget_saved_headers_of_other_files(const zel *file) {
  if (file == nullptr) return;
  if (saved_linfo_file_known && saved_linfo_file_id == file->id) return;
  saved_linfo_raw = DWARF2_Internal_LineInfo{};
  saved_linfo_decoded = DWARF2_Internal_LineInfo{};
  saved_linfo_file_id = file->id;
  saved_linfo_file_known = true;
}

bool is_fragment_section(const char *name) {
  return std::strncmp(name, fragment_prefix, sizeof fragment_prefix - 1) == 0 &&
         std::strcmp(name, split_line_name) != 0;
}

// The position `n` bytes on, or `end` when fewer remain.
const unsigned char *skip_bytes(const unsigned char *p, dwarf_vma n, const unsigned char *end) {
  return n >= bytes_before_end(p, end) ? end : p + n;
}

// Past the NUL that ends the string at `p`, or `end` when none does.
const unsigned char *skip_string(const unsigned char *p, const unsigned char *end) {
  const size_t len = strnlen(reinterpret_cast<const char *>(p), bytes_before_end(p, end));
  return skip_bytes(p, len + 1, end);
}

int remaining_width(const unsigned char *p, const unsigned char *end) {
  return static_cast<int>(bytes_before_end(p, end));
}

const unsigned char *read_debug_line_header(const dwarf_section *section,
                                            const unsigned char *data, const unsigned char *end,
                                            DWARF2_Internal_LineInfo *linfo,
                                            const unsigned char **end_of_sequence) {
  const unsigned char *hdrptr = data;
  linfo->li_length = safe_byte_get_and_inc(&hdrptr, length_field_size, end);
  unsigned int offset_size = 4;
  unsigned int initial_length_size = 4;
  if (linfo->li_length == escape_64bit_length) {
    linfo->li_length = safe_byte_get_and_inc(&hdrptr, length_64bit_size, end);
    offset_size = 8;
    initial_length_size = 12;
  }

  if (!range_fits(initial_length_size, linfo->li_length, section->size)) {
    // An unrelocated object may leave the length to the link.
    if (reloc_at(section, static_cast<dwarf_vma>(data - section->start))) {
      const dwarf_size_type rest = bytes_before_end(data, end);
      linfo->li_length = rest > initial_length_size ? rest - initial_length_size : 0;
    } else {
      warn("The length field (0x%lx) in the debug_line header is wrong - the section is too "
           "small\n",
           static_cast<unsigned long>(linfo->li_length));
      return nullptr;
    }
  }

  linfo->li_version = static_cast<uint16_t>(safe_byte_get_and_inc(&hdrptr, version_size, end));
  if (linfo->li_version < oldest_version || linfo->li_version > newest_version) {
    warn("Only DWARF version 2, 3 and 4 line info is currently supported.\n");
    return nullptr;
  }
  linfo->li_prologue_length = safe_byte_get_and_inc(&hdrptr, offset_size, end);
  linfo->li_min_insn_length = static_cast<uint8_t>(safe_byte_get_and_inc(&hdrptr, 1, end));
  if (linfo->li_version >= version_with_max_ops) {
    linfo->li_max_ops_per_insn = static_cast<uint8_t>(safe_byte_get_and_inc(&hdrptr, 1, end));
    if (linfo->li_max_ops_per_insn == 0) {
      warn("Invalid maximum operations per insn.\n");
      return nullptr;
    }
  } else {
    linfo->li_max_ops_per_insn = 1;
  }
  linfo->li_default_is_stmt = static_cast<uint8_t>(safe_byte_get_and_inc(&hdrptr, 1, end));
  linfo->li_line_base = static_cast<int32_t>(safe_signed_byte_get_and_inc(&hdrptr, 1, end));
  linfo->li_line_range = static_cast<uint8_t>(safe_byte_get_and_inc(&hdrptr, 1, end));
  linfo->li_opcode_base = static_cast<uint8_t>(safe_byte_get_and_inc(&hdrptr, 1, end));

  const unsigned char *const after_length = skip_bytes(data, initial_length_size, end);
  if (linfo->li_length > bytes_before_end(after_length, end)) {
    warn("Line length %s extends beyond end of section\n", dwarf_vmatoa("u", linfo->li_length));
    *end_of_sequence = end;
    return nullptr;
  }
  *end_of_sequence = after_length + linfo->li_length;
  return hdrptr < end ? hdrptr : end;
}

// The number of standard-opcode length bytes after the header; an opcode
// base of 0 declares none.
unsigned int standard_opcode_count(const DWARF2_Internal_LineInfo &linfo) {
  return linfo.li_opcode_base > 0 ? linfo.li_opcode_base - 1u : 0u;
}

bool is_vliw(const DWARF2_Internal_LineInfo &linfo) { return linfo.li_max_ops_per_insn != 1; }

// Moves the address by `advance` operations; for VLIW programs the
// operation index carries the remainder.
void advance_address(const DWARF2_Internal_LineInfo &linfo, dwarf_vma advance) {
  if (!is_vliw(linfo)) {
    state_machine_regs.address += advance * linfo.li_min_insn_length;
  } else {
    const dwarf_vma ops = state_machine_regs.op_index + advance;
    state_machine_regs.address += (ops / linfo.li_max_ops_per_insn) * linfo.li_min_insn_length;
    state_machine_regs.op_index = static_cast<uint8_t>(ops % linfo.li_max_ops_per_insn);
  }
}

// A special opcode: returns the address and line advances for printing.
void apply_special_opcode(const DWARF2_Internal_LineInfo &linfo, int adj, dwarf_vma *address_adv,
                          int *line_adv) {
  const dwarf_vma advance = static_cast<dwarf_vma>(adj / linfo.li_line_range);
  advance_address(linfo, advance);
  *address_adv = is_vliw(linfo) ? advance : advance * linfo.li_min_insn_length;
  *line_adv = adj % linfo.li_line_range + linfo.li_line_base;
  state_machine_regs.line += static_cast<unsigned int>(*line_adv);
}

// The operands of an opcode that this reader does not know, as the
// standard-opcode table describes them.
const unsigned char *print_unknown_opcode(int op_code, const unsigned char *standard_opcodes,
                                          const unsigned char *data, const unsigned char *end) {
  std::printf("  Unknown opcode %d with operands: ", op_code);
  if (standard_opcodes != nullptr) {
    for (int i = standard_opcodes[op_code - 1]; i > 0; --i) {
      const dwarf_vma operand = read_uleb128_and_inc(&data, end);
      std::printf("0x%s%s", dwarf_vmatoa("x", operand), i == 1 ? "" : ", ");
    }
  }
  std::printf("\n");
  return data;
}

// ---------------------------------------------------------------------------
// Raw form.

void print_hp_source_file_correlation(const unsigned char *data, const unsigned char *edata) {
  std::printf("DW_LNE_HP_source_file_correlation\n");
  while (data < edata) {
    const dwarf_vma opc = read_uleb128_and_inc(&data, edata);
    switch (opc) {
      case DW_LNE_HP_SFC_formfeed: std::printf("    DW_LNE_HP_SFC_formfeed\n"); break;
      case DW_LNE_HP_SFC_set_listing_line:
        std::printf("    DW_LNE_HP_SFC_set_listing_line (%s)\n",
                    dwarf_vmatoa("u", read_uleb128_and_inc(&data, edata)));
        break;
      case DW_LNE_HP_SFC_associate:
        std::printf("    DW_LNE_HP_SFC_associate ");
        std::printf("(%s", dwarf_vmatoa("u", read_uleb128_and_inc(&data, edata)));
        std::printf(",%s", dwarf_vmatoa("u", read_uleb128_and_inc(&data, edata)));
        std::printf(",%s)\n", dwarf_vmatoa("u", read_uleb128_and_inc(&data, edata)));
        break;
      default:
        std::printf("    UNKNOWN DW_LNE_HP_SFC opcode (%u)\n", static_cast<unsigned int>(opc));
        data = edata;
        break;
    }
  }
}

const char *hp_extended_op_name(unsigned int op) {
  switch (op) {
    case DW_LNE_HP_negate_is_UV_update: return "DW_LNE_HP_negate_is_UV_update";
    case DW_LNE_HP_push_context: return "DW_LNE_HP_push_context";
    case DW_LNE_HP_pop_context: return "DW_LNE_HP_pop_context";
    case DW_LNE_HP_set_file_line_column: return "DW_LNE_HP_set_file_line_column";
    case DW_LNE_HP_set_routine_name: return "DW_LNE_HP_set_routine_name";
    case DW_LNE_HP_set_sequence: return "DW_LNE_HP_set_sequence";
    case DW_LNE_HP_negate_post_semantics: return "DW_LNE_HP_negate_post_semantics";
    case DW_LNE_HP_negate_function_exit: return "DW_LNE_HP_negate_function_exit";
    case DW_LNE_HP_negate_front_end_logical: return "DW_LNE_HP_negate_front_end_logical";
    case DW_LNE_HP_define_proc: return "DW_LNE_HP_define_proc";
    default: return nullptr;
  }
}

// One extended opcode at `data` (its length field); returns the position
// after it.
const unsigned char *process_extended_line_op(const unsigned char *data, int is_stmt,
                                              const unsigned char *end) {
  unsigned int bytes_read;
  const dwarf_vma len = read_uleb128(data, &bytes_read, end);
  const unsigned char *const op_start = data + bytes_read;
  if (len == 0 || op_start >= end || len > bytes_before_end(op_start, end)) {
    warn("Badly formed extended line op encountered!\n");
    return op_start;
  }

  const unsigned int op_code = *op_start;
  const unsigned char *op_data = op_start + 1;
  const dwarf_vma n = len - 1;
  const unsigned char *const op_end = op_start + len;
  std::printf("  Extended opcode %d: ", op_code);

  switch (op_code) {
    case DW_LNE_end_sequence:
      std::printf("End of Sequence\n\n");
      reset_state_machine(is_stmt);
      break;
    case DW_LNE_set_address: {
      dwarf_vma adr = 0;
      if (n > max_address_operand)
        warn("Length (%d) of DW_LNE_set_address op is too long\n", static_cast<int>(n));
      else
        adr = safe_byte_get(op_data, static_cast<unsigned int>(n), end);
      std::printf("set Address to 0x%s\n", dwarf_vmatoa("x", adr));
      state_machine_regs.address = adr;
      state_machine_regs.op_index = 0;
      break;
    }
    case DW_LNE_define_file: {
      std::printf("define new File Table entry\n");
      std::printf("  Entry\tDir\tTime\tSize\tName\n");
      std::printf("   %d\t", ++state_machine_regs.last_file_entry);
      const unsigned char *const name = op_data;
      const unsigned char *p = skip_string(name, end);
      for (int i = 0; i < 3; i++) std::printf("%s\t", dwarf_vmatoa("u", read_uleb128_and_inc(&p, end)));
      std::printf("%.*s\n\n", remaining_width(name, end), name);
      if (static_cast<dwarf_vma>(p - data) != len + bytes_read || p >= end)
        warn("DW_LNE_define_file: Bad opcode length\n");
      break;
    }
    case DW_LNE_set_discriminator:
      std::printf("set Discriminator to %s\n", dwarf_vmatoa("u", read_uleb128_and_inc(&op_data, end)));
      break;
    case DW_LNE_HP_source_file_correlation: print_hp_source_file_correlation(op_data, op_end); break;
    default: {
      const char *const name = hp_extended_op_name(op_code);
      if (name != nullptr) {
        std::printf("%s\n", name);
        break;
      }
      std::printf("%s", op_code >= first_user_extended_op ? "user defined: " : "UNKNOWN: ");
      std::printf("length %d [", static_cast<int>(n));
      for (const unsigned char *b = op_data; b < op_end; b++) std::printf(" %02x", *b);
      std::printf("]\n");
      break;
    }
  }
  return op_end;
}

// The directory and file tables of one program; returns the position after
// the file table's terminator, or null when the section ends first.
const unsigned char *print_raw_tables(const dwarf_section *section, const unsigned char *data,
                                      const unsigned char *end) {
  const unsigned char *const start = section->start;
  if (data >= end || *data == 0) {
    std::printf("\n The Directory Table is empty.\n");
  } else {
    unsigned int last_dir_entry = 0;
    std::printf("\n The Directory Table (offset 0x%lx):\n", static_cast<unsigned long>(data - start));
    while (data < end && *data != 0) {
      std::printf("  %d\t%.*s\n", ++last_dir_entry, remaining_width(data, end), data);
      data = skip_string(data, end);
    }
  }
  // The terminator of the directory table must leave room for a file table.
  if (data + 1 >= end) return nullptr;
  data++;

  if (*data == 0) {
    std::printf("\n The File Name Table is empty.\n");
  } else {
    std::printf("\n The File Name Table (offset 0x%lx):\n", static_cast<unsigned long>(data - start));
    std::printf("  Entry\tDir\tTime\tSize\tName\n");
    while (data < end && *data != 0) {
      const unsigned char *const name = data;
      data = skip_string(data, end);
      std::printf("  %d\t", ++state_machine_regs.last_file_entry);
      for (int i = 0; i < 3; i++) std::printf("%s\t", dwarf_vmatoa("u", read_uleb128_and_inc(&data, end)));
      std::printf("%.*s\n", remaining_width(name, end), name);
      if (data >= end) {
        warn("Corrupt file name table entry\n");
        break;
      }
    }
  }
  return data;
}

void print_raw_statements(const DWARF2_Internal_LineInfo &linfo, const dwarf_section *section,
                          const unsigned char *standard_opcodes, const unsigned char *data,
                          const unsigned char *end_of_sequence, const unsigned char *end) {
  if (data >= end_of_sequence) {
    std::printf(" No Line Number Statements.\n");
    return;
  }
  std::printf(" Line Number Statements:\n");
  while (data < end_of_sequence) {
    const int op_code = *data++;
    std::printf("  [0x%08lx]", static_cast<unsigned long>(data - 1 - section->start));

    if (op_code >= linfo.li_opcode_base) {
      dwarf_vma address_adv;
      int line_adv;
      apply_special_opcode(linfo, op_code - linfo.li_opcode_base, &address_adv, &line_adv);
      if (!is_vliw(linfo))
        std::printf("  Special opcode %d: advance Address by %s to 0x%s",
                    op_code - linfo.li_opcode_base, dwarf_vmatoa("u", address_adv),
                    dwarf_vmatoa("x", state_machine_regs.address));
      else
        std::printf("  Special opcode %d: advance Address by %s to 0x%s[%d]",
                    op_code - linfo.li_opcode_base, dwarf_vmatoa("u", address_adv),
                    dwarf_vmatoa("x", state_machine_regs.address), state_machine_regs.op_index);
      std::printf(" and Line by %s to %d\n", dwarf_vmatoa("d", static_cast<dwarf_vma>(line_adv)),
                  state_machine_regs.line);
      continue;
    }

    switch (op_code) {
      case DW_LNS_extended_op:
        data = process_extended_line_op(data, linfo.li_default_is_stmt, end);
        break;
      case DW_LNS_copy: std::printf("  Copy\n"); break;
      case DW_LNS_advance_pc: {
        const dwarf_vma operand = read_uleb128_and_inc(&data, end);
        advance_address(linfo, operand);
        if (!is_vliw(linfo))
          std::printf("  Advance PC by %s to 0x%s\n",
                      dwarf_vmatoa("u", operand * linfo.li_min_insn_length),
                      dwarf_vmatoa("x", state_machine_regs.address));
        else
          std::printf("  Advance PC by %s to 0x%s[%d]\n", dwarf_vmatoa("u", operand),
                      dwarf_vmatoa("x", state_machine_regs.address), state_machine_regs.op_index);
        break;
      }
      case DW_LNS_advance_line: {
        const dwarf_signed_vma adv = read_sleb128_and_inc(&data, end);
        state_machine_regs.line += static_cast<unsigned int>(adv);
        std::printf("  Advance Line by %s to %d\n", dwarf_vmatoa("d", static_cast<dwarf_vma>(adv)),
                    state_machine_regs.line);
        break;
      }
      case DW_LNS_set_file: {
        const dwarf_vma adv = read_uleb128_and_inc(&data, end);
        state_machine_regs.file = static_cast<unsigned int>(adv);
        std::printf("  Set File Name to entry %s in the File Name Table\n", dwarf_vmatoa("d", adv));
        break;
      }
      case DW_LNS_set_column: {
        const dwarf_vma column = read_uleb128_and_inc(&data, end);
        state_machine_regs.column = static_cast<unsigned int>(column);
        std::printf("  Set column to %s\n", dwarf_vmatoa("u", column));
        break;
      }
      case DW_LNS_negate_stmt:
        state_machine_regs.is_stmt = !state_machine_regs.is_stmt;
        std::printf("  Set is_stmt to %s\n",
                    dwarf_vmatoa("d", static_cast<dwarf_vma>(state_machine_regs.is_stmt)));
        break;
      case DW_LNS_set_basic_block:
        state_machine_regs.basic_block = 1;
        std::printf("  Set basic block\n");
        break;
      case DW_LNS_const_add_pc: {
        const dwarf_vma advance = (max_special_opcode - linfo.li_opcode_base) / linfo.li_line_range;
        advance_address(linfo, advance);
        if (!is_vliw(linfo))
          std::printf("  Advance PC by constant %s to 0x%s\n",
                      dwarf_vmatoa("u", advance * linfo.li_min_insn_length),
                      dwarf_vmatoa("x", state_machine_regs.address));
        else
          std::printf("  Advance PC by constant %s to 0x%s[%d]\n", dwarf_vmatoa("u", advance),
                      dwarf_vmatoa("x", state_machine_regs.address), state_machine_regs.op_index);
        break;
      }
      case DW_LNS_fixed_advance_pc: {
        const dwarf_vma advance = safe_byte_get_and_inc(&data, fixed_advance_size, end);
        state_machine_regs.address += advance;
        state_machine_regs.op_index = 0;
        std::printf("  Advance PC by fixed size amount %s to 0x%s\n", dwarf_vmatoa("u", advance),
                    dwarf_vmatoa("x", state_machine_regs.address));
        break;
      }
      case DW_LNS_set_prologue_end: std::printf("  Set prologue_end to true\n"); break;
      case DW_LNS_set_epilogue_begin: std::printf("  Set epilogue_begin to true\n"); break;
      case DW_LNS_set_isa:
        std::printf("  Set ISA to %s\n", dwarf_vmatoa("u", read_uleb128_and_inc(&data, end)));
        break;
      default: data = print_unknown_opcode(op_code, standard_opcodes, data, end); break;
    }
  }
  std::printf("\n");
}

int display_debug_lines_raw(dwarf_section *section, const unsigned char *data,
                            const unsigned char *end) {
  std::printf("Raw dump of debug contents of section %s:\n\n", section->name);
  const bool fragment = is_fragment_section(section->name);

  while (data < end) {
    DWARF2_Internal_LineInfo linfo;
    const unsigned char *end_of_sequence;
    const unsigned char *standard_opcodes = nullptr;

    if (fragment) {
      if (saved_linfo_raw.li_line_range == 0) {
        warn("Partial .debug_line. section encountered without a prior full .debug_line "
             "section\n");
        return 0;
      }
      linfo = saved_linfo_raw;
      end_of_sequence = end;
      reset_state_machine(linfo.li_default_is_stmt);
    } else {
      const unsigned char *const program = data;
      const unsigned char *const hdrptr =
          read_debug_line_header(section, data, end, &linfo, &end_of_sequence);
      if (hdrptr == nullptr) return 0;

      std::printf("  Offset:                      0x%lx\n",
                  static_cast<unsigned long>(program - section->start));
      std::printf("  Length:                      %ld\n", static_cast<long>(linfo.li_length));
      std::printf("  DWARF Version:               %d\n", linfo.li_version);
      std::printf("  Prologue Length:             %d\n",
                  static_cast<int>(static_cast<uint32_t>(linfo.li_prologue_length)));
      std::printf("  Minimum Instruction Length:  %d\n", linfo.li_min_insn_length);
      if (linfo.li_version >= version_with_max_ops)
        std::printf("  Maximum Ops per Instruction: %d\n", linfo.li_max_ops_per_insn);
      std::printf("  Initial value of 'is_stmt':  %d\n", linfo.li_default_is_stmt);
      std::printf("  Line Base:                   %d\n", linfo.li_line_base);
      std::printf("  Line Range:                  %d\n", linfo.li_line_range);
      std::printf("  Opcode Base:                 %d\n", linfo.li_opcode_base);

      if (linfo.li_line_range == 0) {
        warn("Line range of 0 is invalid, using 1 instead\n");
        linfo.li_line_range = 1;
      }
      reset_state_machine(linfo.li_default_is_stmt);

      standard_opcodes = hdrptr;
      const unsigned int opcode_count = standard_opcode_count(linfo);
      if (opcode_count >= bytes_before_end(standard_opcodes, end)) {
        warn("Line Base extends beyond end of section\n");
        return 0;
      }
      std::printf("\n Opcodes:\n");
      for (unsigned int i = 0; i < opcode_count; i++)
        std::printf("  Opcode %d has %d args\n", i + 1, standard_opcodes[i]);

      data = print_raw_tables(section, standard_opcodes + opcode_count, end);
      if (data == nullptr) return 1;
      std::printf("\n");
      saved_linfo_raw = linfo;
      data++;
    }

    print_raw_statements(linfo, section, standard_opcodes, data, end_of_sequence, end);
    data = end_of_sequence;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Decoded form.

struct decoded_tables {
  std::vector<const unsigned char *> directories;
  std::vector<File_Entry> files;
};

const unsigned char *read_file_entry(const unsigned char *data, const unsigned char *end,
                                     File_Entry *entry) {
  entry->name = data;
  data = skip_string(data, end);
  entry->directory_index = static_cast<unsigned int>(read_uleb128_and_inc(&data, end));
  entry->modification_date = static_cast<unsigned int>(read_uleb128_and_inc(&data, end));
  entry->length = static_cast<unsigned int>(read_uleb128_and_inc(&data, end));
  return data;
}

const unsigned char *read_decoded_tables(const unsigned char *data, const unsigned char *end,
                                         decoded_tables *tables) {
  while (data < end && *data != 0) {
    tables->directories.push_back(data);
    data = skip_string(data, end);
  }
  data = skip_bytes(data, 1, end);
  while (data < end && *data != 0) {
    File_Entry entry;
    data = read_file_entry(data, end, &entry);
    tables->files.push_back(entry);
  }
  return skip_bytes(data, 1, end);
}

const char *text(const unsigned char *p) { return reinterpret_cast<const char *>(p); }

// The directory of a file entry, or null when its index names none.
const unsigned char *directory_of(const decoded_tables &tables, unsigned int index) {
  if (index == 0 || index > tables.directories.size()) return nullptr;
  return tables.directories[index - 1];
}

void print_decoded_heading(const decoded_tables &tables, const unsigned char *end) {
  if (tables.files.empty()) return;
  const File_Entry &first = tables.files[0];
  const int name_width = remaining_width(first.name, end);
  const unsigned char *const dir = directory_of(tables, first.directory_index);
  if (tables.directories.empty()) {
    std::printf("CU: %.*s:\n", name_width, text(first.name));
  } else if (first.directory_index == 0) {
    std::printf("CU: %s/%.*s:\n", ".", name_width, text(first.name));
  } else if (dir == nullptr) {
    // A directory index beyond the table: the name alone.
    std::printf("CU: %.*s:\n", name_width, text(first.name));
  } else if (strnlen(text(dir), bytes_before_end(dir, end)) < max_heading_directory) {
    std::printf("CU: %.*s/%.*s:\n", remaining_width(dir, end), text(dir), name_width,
                text(first.name));
  } else {
    std::printf("%.*s:\n", name_width, text(first.name));
  }
  std::printf("File name                            Line number    Starting address\n");
}

void print_set_file(const decoded_tables &tables, unsigned int file, const unsigned char *end) {
  if (tables.files.empty() || file == 0 || file > tables.files.size()) {
    std::printf("\n [Use file table entry %d]\n", file - 1);
    return;
  }
  const File_Entry &entry = tables.files[file - 1];
  const int name_width = remaining_width(entry.name, end);
  const unsigned char *const dir = directory_of(tables, entry.directory_index);
  if (entry.directory_index == 0)
    std::printf("\n./%.*s:[++]\n", name_width, text(entry.name));
  else if (dir == nullptr)
    std::printf("\n [Use directory table entry %d]\n", entry.directory_index - 1);
  else
    std::printf("\n%.*s/%.*s:\n", remaining_width(dir, end), text(dir), name_width,
                text(entry.name));
}

void print_decoded_row(const DWARF2_Internal_LineInfo &linfo, const decoded_tables &tables,
                       const unsigned char *end) {
  const char *name = "<unknown>";
  size_t name_len = std::strlen(name);
  const unsigned int file = state_machine_regs.file;
  if (file != 0 && file <= tables.files.size()) {
    const unsigned char *const p = tables.files[file - 1].name;
    name = text(p);
    name_len = strnlen(name, bytes_before_end(p, end));
  }
  // Long names keep their last characters, where the file name is.
  if (name_len > file_name_width) {
    name += name_len - file_name_width;
    name_len = file_name_width;
  }
  char shown[file_name_width + 1];
  std::memcpy(shown, name, name_len);
  shown[name_len] = '\0';
  if (!is_vliw(linfo))
    std::printf("%-35s  %11d  %#18lx\n", shown, state_machine_regs.line,
                static_cast<unsigned long>(state_machine_regs.address));
  else
    std::printf("%-35s  %11d  %#18lx[%d]\n", shown, state_machine_regs.line,
                static_cast<unsigned long>(state_machine_regs.address), state_machine_regs.op_index);
}

// One extended opcode of the decoded form; returns the position after it,
// or `end_of_sequence` when its length runs past the section.
const unsigned char *decode_extended_op(const DWARF2_Internal_LineInfo &linfo,
                                        decoded_tables *tables, const unsigned char *data,
                                        const unsigned char *end_of_sequence,
                                        const unsigned char *end) {
  unsigned int bytes_read;
  const dwarf_vma len = read_uleb128(data, &bytes_read, end);
  if (len == 0) {
    warn("Badly formed extended line op encountered!\n");
    return data;
  }
  const unsigned char *const op_start = data + bytes_read;
  if (op_start >= end || len > bytes_before_end(op_start, end)) {
    warn("Badly formed extended line op encountered!\n");
    return end_of_sequence;
  }
  const unsigned int op_code = *op_start;
  const unsigned char *op_data = op_start + 1;
  const dwarf_vma n = len - 1;
  switch (op_code) {
    case DW_LNE_end_sequence: reset_state_machine(linfo.li_default_is_stmt); break;
    case DW_LNE_set_address: {
      // The clamped reader reports an operand wider than an address.
      constexpr dwarf_vma widest = 0xffffffff;
      const unsigned int width = static_cast<unsigned int>(n < widest ? n : widest);
      state_machine_regs.address = safe_byte_get(op_data, width, end);
      state_machine_regs.op_index = 0;
      break;
    }
    case DW_LNE_define_file: {
      File_Entry entry;
      read_file_entry(op_data, end, &entry);
      tables->files.push_back(entry);
      ++state_machine_regs.last_file_entry;
      break;
    }
    case DW_LNE_set_discriminator:
    case DW_LNE_HP_set_sequence: break;
    default:
      std::printf("UNKNOWN (%u): length %d\n", op_code, static_cast<int>(len));
      break;
  }
  return op_start + len;
}

void run_decoded_statements(const DWARF2_Internal_LineInfo &linfo, decoded_tables *tables,
                            const unsigned char *standard_opcodes, const unsigned char *data,
                            const unsigned char *end_of_sequence, const unsigned char *end) {
  while (data < end_of_sequence) {
    const int op_code = *data++;
    if (op_code >= linfo.li_opcode_base) {
      dwarf_vma address_adv;
      int line_adv;
      apply_special_opcode(linfo, op_code - linfo.li_opcode_base, &address_adv, &line_adv);
      print_decoded_row(linfo, *tables, end);
      continue;
    }
    switch (op_code) {
      case DW_LNS_extended_op:
        data = decode_extended_op(linfo, tables, data, end_of_sequence, end);
        break;
      case DW_LNS_copy:
        print_decoded_row(linfo, *tables, end);
        std::printf("\n");
        break;
      case DW_LNS_advance_pc: advance_address(linfo, read_uleb128_and_inc(&data, end)); break;
      case DW_LNS_advance_line:
        state_machine_regs.line += static_cast<unsigned int>(read_sleb128_and_inc(&data, end));
        break;
      case DW_LNS_set_file:
        state_machine_regs.file = static_cast<unsigned int>(read_uleb128_and_inc(&data, end));
        print_set_file(*tables, state_machine_regs.file, end);
        break;
      case DW_LNS_set_column:
        state_machine_regs.column = static_cast<unsigned int>(read_uleb128_and_inc(&data, end));
        break;
      case DW_LNS_negate_stmt: state_machine_regs.is_stmt = !state_machine_regs.is_stmt; break;
      case DW_LNS_set_basic_block: state_machine_regs.basic_block = 1; break;
      case DW_LNS_const_add_pc:
        advance_address(linfo, (max_special_opcode - linfo.li_opcode_base) / linfo.li_line_range);
        break;
      case DW_LNS_fixed_advance_pc:
        state_machine_regs.address += safe_byte_get_and_inc(&data, fixed_advance_size, end);
        state_machine_regs.op_index = 0;
        break;
      case DW_LNS_set_prologue_end:
      case DW_LNS_set_epilogue_begin: break;
      case DW_LNS_set_isa:
        std::printf("  Set ISA to %lu\n",
                    static_cast<unsigned long>(read_uleb128_and_inc(&data, end)));
        break;
      default: data = print_unknown_opcode(op_code, standard_opcodes, data, end); break;
    }
    if (data > end) data = end;
  }
}

int display_debug_lines_decoded(dwarf_section *section, const unsigned char *data,
                                const unsigned char *end) {
  std::printf("Decoded dump of debug contents of section %s:\n\n", section->name);
  const bool fragment = is_fragment_section(section->name);

  while (data < end) {
    DWARF2_Internal_LineInfo linfo;
    const unsigned char *end_of_sequence;
    const unsigned char *standard_opcodes = nullptr;
    decoded_tables tables;

    if (fragment) {
      if (saved_linfo_decoded.li_line_range == 0) {
        warn("Partial .debug_line. section encountered without a prior full .debug_line "
             "section\n");
        return 0;
      }
      linfo = saved_linfo_decoded;
      end_of_sequence = end;
      reset_state_machine(linfo.li_default_is_stmt);
    } else {
      const unsigned char *const hdrptr =
          read_debug_line_header(section, data, end, &linfo, &end_of_sequence);
      if (hdrptr == nullptr) return 0;
      if (linfo.li_line_range == 0) {
        warn("Line range of 0 is invalid, using 1 instead\n");
        linfo.li_line_range = 1;
      }
      reset_state_machine(linfo.li_default_is_stmt);
      standard_opcodes = hdrptr;
      const unsigned int opcode_count = standard_opcode_count(linfo);
      if (opcode_count >= bytes_before_end(standard_opcodes, end)) {
        warn("Line Base extends beyond end of section\n");
        return 0;
      }
      data = read_decoded_tables(standard_opcodes + opcode_count, end, &tables);
      saved_linfo_decoded = linfo;
      print_decoded_heading(tables, end);
    }

    run_decoded_statements(linfo, &tables, standard_opcodes, data, end_of_sequence, end);
    std::printf("\n");
    data = end_of_sequence;
  }
  return 1;
}

}  // namespace

int display_debug_lines(dwarf_section *section, zel *file) {
  const unsigned char *const data = section->start;
  const unsigned char *const end = data + section->size;
  forget_saved_headers_of_other_files(file);

  // No form asked for means the raw one.
  if (do_debug_lines == 0) do_debug_lines |= FLAG_DEBUG_LINES_RAW;

  int raw_result = 1;
  int decoded_result = 1;
  if (do_debug_lines & FLAG_DEBUG_LINES_RAW) raw_result = display_debug_lines_raw(section, data, end);
  if (do_debug_lines & FLAG_DEBUG_LINES_DECODED)
    decoded_result = display_debug_lines_decoded(section, data, end);
  return raw_result && decoded_result;
}
