// The display of call-frame information (.debug_frame and .eh_frame): every
// CIE and FDE with its instructions, either decoded one per line or
// executed into an unwind table with one row per address range.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "dwarf-display.h"

namespace {

// Rule code of a column that no instruction of the chunk references.
constexpr short DW_CFA_unreferenced = -1;

struct Frame_Chunk {
  Frame_Chunk *next = nullptr;
  const unsigned char *chunk_start = nullptr;
  unsigned int ncols = 0;
  std::vector<short> col_type;
  std::vector<int> col_offset;
  const char *augmentation = "";
  unsigned int code_factor = 0;
  int data_factor = 0;
  dwarf_vma pc_begin = 0;
  dwarf_vma pc_range = 0;
  int cfa_reg = 0;
  dwarf_vma cfa_offset = 0;
  unsigned int ra = 0;
  unsigned char fde_encoding = 0;
  unsigned char cfa_exp = 0;
  unsigned char ptr_size = 0;
  unsigned char segment_size = 0;
};

constexpr unsigned int max_register_columns = 1024;
constexpr dwarf_vma escape_64bit_length = 0xffffffff;
constexpr dwarf_vma cie_id_32 = 0xffffffff;
constexpr dwarf_vma cie_id_64 = ~dwarf_vma{0};
constexpr unsigned int length_field_size = 4;
constexpr unsigned int max_address_size = 8;
constexpr unsigned int fallback_segment_size = 4;
constexpr int version_with_address_size = 4;
constexpr unsigned char high_bits_mask = 0xc0;
constexpr unsigned char low_bits_mask = 0x3f;
constexpr size_t cell_size = 100;

// An operand times a factor, wrapping as the 64-bit machine would: damaged
// data may ask for any product.
long scaled(dwarf_vma operand, int factor) {
  return static_cast<long>(operand * static_cast<dwarf_vma>(static_cast<long>(factor)));
}

// The FDE being displayed; cleared for each one.
Frame_Chunk fde_chunk;

const unsigned char *skip_bytes(const unsigned char *p, dwarf_vma n, const unsigned char *end) {
  return n >= bytes_before_end(p, end) ? end : p + n;
}

// A fixed-width field that leaves the position at `end` when it runs past.
dwarf_vma fixed_field(const unsigned char **p, unsigned int width, const unsigned char *end) {
  const dwarf_vma value = safe_byte_get(*p, width, end);
  *p = skip_bytes(*p, width, end);
  return value;
}

int frame_need_space(Frame_Chunk *fc, dwarf_vma reg) {
  if (reg < fc->ncols) return 0;
  if (dwarf_regnames_count > 0 && reg > dwarf_regnames_count) return -1;
  const dwarf_vma ncols = reg + 1;
  if (ncols == 0 || ncols > 0xffffffffU) return -1;
  if (ncols > max_register_columns) {
    error("Unfeasibly large register number: %u\n", static_cast<unsigned int>(reg));
    fc->ncols = 0;
    return -1;
  }
  fc->col_type.resize(ncols, DW_CFA_unreferenced);
  fc->col_offset.resize(ncols, 0);
  // Columns dropped by an earlier failure come back unreferenced.
  for (unsigned int i = fc->ncols; i < ncols; i++) {
    fc->col_type[i] = DW_CFA_unreferenced;
    fc->col_offset[i] = 0;
  }
  fc->ncols = static_cast<unsigned int>(ncols);
  return 1;
}

void frame_display_row(const Frame_Chunk *fc, int *need_col_headers, unsigned int *max_regs) {
  if (*max_regs < fc->ncols) *max_regs = fc->ncols;
  if (*need_col_headers) {
    static const char loc_heading[] = "   LOC";
    *need_col_headers = 0;
    std::printf("%-*s CFA      ", static_cast<int>(eh_addr_size * 2), loc_heading);
    for (unsigned int r = 0; r < *max_regs && r < fc->ncols; r++) {
      if (fc->col_type[r] == DW_CFA_unreferenced) continue;
      if (r == fc->ra)
        std::printf("ra      ");
      else
        std::printf("%-5s ", regname(r, 1));
    }
    std::printf("\n");
  }

  print_dwarf_vma(fc->pc_begin, eh_addr_size);
  char cell[cell_size];
  if (fc->cfa_exp)
    std::snprintf(cell, sizeof cell, "exp");
  else
    std::snprintf(cell, sizeof cell, "%s%+d", regname(static_cast<unsigned int>(fc->cfa_reg), 1),
                  static_cast<int>(fc->cfa_offset));
  std::printf("%-8s ", cell);

  for (unsigned int r = 0; r < fc->ncols; r++) {
    if (fc->col_type[r] == DW_CFA_unreferenced) continue;
    switch (fc->col_type[r]) {
      case DW_CFA_undefined: std::snprintf(cell, sizeof cell, "u"); break;
      case DW_CFA_same_value: std::snprintf(cell, sizeof cell, "s"); break;
      case DW_CFA_offset: std::snprintf(cell, sizeof cell, "c%+d", fc->col_offset[r]); break;
      case DW_CFA_val_offset: std::snprintf(cell, sizeof cell, "v%+d", fc->col_offset[r]); break;
      case DW_CFA_register:
        std::snprintf(cell, sizeof cell, "%s", regname(static_cast<unsigned int>(fc->col_offset[r]), 0));
        break;
      case DW_CFA_expression: std::snprintf(cell, sizeof cell, "exp"); break;
      case DW_CFA_val_expression: std::snprintf(cell, sizeof cell, "vexp"); break;
      default: std::snprintf(cell, sizeof cell, "n/a"); break;
    }
    std::printf("%-5s ", cell);
  }
  std::printf("\n");
}

// The fixed part of a CIE from just after its identifier; `*p_cie` is null
// when there is none.
const unsigned char *read_cie(const unsigned char *start, const unsigned char *end,
                              std::unique_ptr<Frame_Chunk> *p_cie, int *p_version,
                              dwarf_vma *p_aug_len, const unsigned char **p_aug) {
  p_cie->reset();
  if (start >= end) return end;

  auto fc = std::make_unique<Frame_Chunk>();
  const int version = *start++;
  const void *const nul = std::memchr(start, 0, bytes_before_end(start, end));
  if (nul == nullptr) {
    warn("No terminator for augmentation name\n");
    return start;
  }
  fc->augmentation = reinterpret_cast<const char *>(start);
  start = static_cast<const unsigned char *>(nul) + 1;

  // An old augmentation carries an address-sized field.
  if (std::strcmp(fc->augmentation, "eh") == 0) start = skip_bytes(start, eh_addr_size, end);

  if (version >= version_with_address_size) {
    fc->ptr_size = static_cast<unsigned char>(fixed_field(&start, 1, end));
    if (fc->ptr_size < 1 || fc->ptr_size > max_address_size) {
      warn("Invalid pointer size (%d) in CIE data\n", fc->ptr_size);
      return end;
    }
    fc->segment_size = static_cast<unsigned char>(fixed_field(&start, 1, end));
    if (fc->segment_size > max_address_size ||
        fc->ptr_size + fc->segment_size > static_cast<int>(max_address_size)) {
      warn("Invalid segment size (%d) in CIE data\n", fc->segment_size);
      return end;
    }
    eh_addr_size = fc->ptr_size;
  } else {
    fc->ptr_size = static_cast<unsigned char>(eh_addr_size);
    fc->segment_size = 0;
  }
  fc->code_factor = static_cast<unsigned int>(read_uleb128_and_inc(&start, end));
  fc->data_factor = static_cast<int>(read_sleb128_and_inc(&start, end));
  if (version == 1)
    fc->ra = static_cast<unsigned int>(fixed_field(&start, 1, end));
  else
    fc->ra = static_cast<unsigned int>(read_uleb128_and_inc(&start, end));

  dwarf_vma augmentation_data_len = 0;
  const unsigned char *augmentation_data = nullptr;
  if (fc->augmentation[0] == 'z') {
    augmentation_data_len = read_uleb128_and_inc(&start, end);
    // A length whose end would wrap is negative as a signed number: it is
    // reported and taken as no data, and the CIE is kept.
    if (static_cast<dwarf_signed_vma>(augmentation_data_len) < 0) {
      warn("Negative augmentation data length: 0x%lx\n",
           static_cast<unsigned long>(augmentation_data_len));
      augmentation_data_len = 0;
    }
    if (augmentation_data_len > bytes_before_end(start, end)) {
      warn("Augmentation data too long: 0x%lx\n", static_cast<unsigned long>(augmentation_data_len));
      return end;
    }
    augmentation_data = start;
    start += augmentation_data_len;

    const unsigned char *q = augmentation_data;
    const unsigned char *const qend = augmentation_data + augmentation_data_len;
    for (const char *letter = fc->augmentation + 1; *letter != '\0' && q < qend; letter++) {
      if (*letter == 'L') {
        q++;
      } else if (*letter == 'P') {
        q = skip_bytes(q, 1 + size_of_encoded_value(*q), qend);
      } else if (*letter == 'R') {
        fc->fde_encoding = *q++;
      } else if (*letter == 'S') {
        // A signal frame: nothing to read.
      } else {
        break;
      }
    }
  }

  *p_cie = std::move(fc);
  if (p_version != nullptr) *p_version = version;
  if (p_aug_len != nullptr) *p_aug_len = augmentation_data_len;
  if (p_aug != nullptr) *p_aug = augmentation_data;
  return start;
}

// A saved copy of the rules for DW_CFA_remember_state.
struct remembered_state {
  unsigned int ncols;
  std::vector<short> col_type;
  std::vector<int> col_offset;
  int cfa_reg;
  dwarf_vma cfa_offset;
  unsigned int ra;
  unsigned char cfa_exp;
};

struct frame_walk {
  dwarf_section *section;
  const unsigned char *section_start;
  const unsigned char *end;
  bool is_eh;
  bool interp;
  unsigned int max_regs = 0;
  std::vector<std::unique_ptr<Frame_Chunk>> chunks;        // CIEs met so far
  std::vector<std::unique_ptr<Frame_Chunk>> forward_refs;  // CIEs read ahead
  std::vector<remembered_state> remembered;
};

unsigned long offset_in(const frame_walk &w, const unsigned char *p) {
  return static_cast<unsigned long>(p - w.section_start);
}

bool marks_cie(const frame_walk &w, dwarf_vma cie_id, unsigned int offset_size) {
  if (w.is_eh) return cie_id == 0;
  return (offset_size == 4 && cie_id == cie_id_32) || (offset_size == 8 && cie_id == cie_id_64);
}

// Grows a CIE's columns to its return column and the widest chunk so far.
bool grow_cie_columns(const frame_walk &w, Frame_Chunk *fc) {
  unsigned int mreg = w.max_regs > 0 ? w.max_regs - 1 : 0;
  if (mreg < fc->ra) mreg = fc->ra;
  return frame_need_space(fc, mreg) >= 0;
}

// The CIE that an FDE names at `look_for` when it lies after the FDE: read
// ahead once and kept.  Null when there is no CIE there; `*failed` is set
// when one should be there but cannot be read.
Frame_Chunk *read_forward_cie(frame_walk &w, const unsigned char *look_for, bool *failed) {
  for (auto &cie : w.forward_refs)
    if (cie->chunk_start == look_for) return cie.get();

  const unsigned char *p = look_for;
  dwarf_vma length = fixed_field(&p, length_field_size, w.end);
  unsigned int offset_size = 4;
  unsigned int initial_length_size = 4;
  if (length == escape_64bit_length) {
    length = fixed_field(&p, 8, w.end);
    offset_size = 8;
    initial_length_size = 12;
  }
  const dwarf_size_type room = bytes_before_end(look_for, w.end);
  const unsigned char *cie_end = w.end;
  if (initial_length_size <= room && length <= room - initial_length_size)
    cie_end = look_for + initial_length_size + length;
  const dwarf_vma cie_id = fixed_field(&p, offset_size, cie_end);
  if (!marks_cie(w, cie_id, offset_size)) return nullptr;

  std::unique_ptr<Frame_Chunk> cie;
  read_cie(p, cie_end, &cie, nullptr, nullptr, nullptr);
  if (cie == nullptr || !grow_cie_columns(w, cie.get())) {
    warn("Failed to read CIE information\n");
    *failed = true;
    return nullptr;
  }
  cie->chunk_start = look_for;
  w.forward_refs.push_back(std::move(cie));
  return w.forward_refs.back().get();
}

// Every column that an instruction names is referenced, so that it shows
// in the table from the first row on.
void prepare_columns(Frame_Chunk *fc, const unsigned char *p,
                     const unsigned char *block_end, unsigned int encoded_ptr_size) {
  const unsigned char *const end = block_end;
  while (p < end) {
    unsigned int op = *p++;
    const unsigned int opa = op & low_bits_mask;
    if (op & high_bits_mask) op &= high_bits_mask;
    dwarf_vma reg = 0;
    bool names_register = false;
    switch (op) {
      case DW_CFA_advance_loc: break;
      case DW_CFA_offset:
        read_uleb128_and_inc(&p, end);
        reg = opa;
        names_register = true;
        break;
      case DW_CFA_restore:
        reg = opa;
        names_register = true;
        break;
      case DW_CFA_set_loc: p = skip_bytes(p, encoded_ptr_size, end); break;
      case DW_CFA_advance_loc1: p = skip_bytes(p, 1, end); break;
      case DW_CFA_advance_loc2: p = skip_bytes(p, 2, end); break;
      case DW_CFA_advance_loc4: p = skip_bytes(p, 4, end); break;
      case DW_CFA_MIPS_advance_loc8: p = skip_bytes(p, 8, end); break;
      case DW_CFA_offset_extended:
      case DW_CFA_val_offset:
      case DW_CFA_register:
      case DW_CFA_GNU_negative_offset_extended:
        reg = read_uleb128_and_inc(&p, end);
        read_uleb128_and_inc(&p, end);
        names_register = true;
        break;
      case DW_CFA_offset_extended_sf:
      case DW_CFA_val_offset_sf:
        reg = read_uleb128_and_inc(&p, end);
        read_sleb128_and_inc(&p, end);
        names_register = true;
        break;
      case DW_CFA_restore_extended:
      case DW_CFA_undefined:
      case DW_CFA_same_value:
        reg = read_uleb128_and_inc(&p, end);
        names_register = true;
        break;
      case DW_CFA_def_cfa:
        read_uleb128_and_inc(&p, end);
        read_uleb128_and_inc(&p, end);
        break;
      case DW_CFA_def_cfa_register:
      case DW_CFA_def_cfa_offset:
      case DW_CFA_GNU_args_size: read_uleb128_and_inc(&p, end); break;
      case DW_CFA_def_cfa_sf:
        read_uleb128_and_inc(&p, end);
        read_sleb128_and_inc(&p, end);
        break;
      case DW_CFA_def_cfa_offset_sf: read_sleb128_and_inc(&p, end); break;
      case DW_CFA_def_cfa_expression: {
        const dwarf_vma len = read_uleb128_and_inc(&p, end);
        if (reinterpret_cast<uintptr_t>(p) + len < reinterpret_cast<uintptr_t>(p)) {
          warn("Corrupt CFA_def expression value: %lu\n", static_cast<unsigned long>(len));
          p = end;
        } else {
          p = skip_bytes(p, len, end);
        }
        break;
      }
      case DW_CFA_expression:
      case DW_CFA_val_expression: {
        reg = read_uleb128_and_inc(&p, end);
        const dwarf_vma len = read_uleb128_and_inc(&p, end);
        if (reinterpret_cast<uintptr_t>(p) + len < reinterpret_cast<uintptr_t>(p)) {
          warn("Corrupt CFA expression value: %lu\n", static_cast<unsigned long>(len));
          p = end;
          break;
        }
        p = skip_bytes(p, len, end);
        names_register = true;
        break;
      }
      default: break;
    }
    if (names_register && frame_need_space(fc, reg) >= 0 &&
        fc->col_type[reg] == DW_CFA_unreferenced)
      fc->col_type[reg] = DW_CFA_undefined;
  }
}

// Runs the chunk's instructions, printing each (plain mode) or the rows of
// the table they produce (interpreted mode).
void execute_instructions(frame_walk &w, Frame_Chunk *fc, const Frame_Chunk *cie,
                          const unsigned char *p, const unsigned char *block_end,
                          unsigned int offset_size) {
  const unsigned char *const end = block_end;
  const bool interp = w.interp;
  int need_col_headers = 1;
  bool all_nops = true;
  static const char bad_reg[] = "bad register: ";

  while (p < end) {
    unsigned int op = *p++;
    const unsigned int opa = op & low_bits_mask;
    if (op & high_bits_mask) op &= high_bits_mask;
    if (op != DW_CFA_nop) all_nops = false;
    const char *reg_prefix = "";

    // Sets a column's rule unless the register was refused.
    auto set_rule = [&](dwarf_vma reg, short type, dwarf_signed_vma operand) {
      if (*reg_prefix != '\0') return;
      fc->col_type[reg] = type;
      fc->col_offset[reg] = static_cast<int>(operand);
    };
    auto print_advance = [&](const char *format, dwarf_vma delta) {
      if (interp)
        frame_display_row(fc, &need_col_headers, &w.max_regs);
      else
        std::printf(format, static_cast<long>(delta),
                    dwarf_vmatoa_1(nullptr, fc->pc_begin + delta, fc->ptr_size));
      fc->pc_begin += delta;
    };
    auto restore_column = [&](dwarf_vma reg, bool undefine_unreferenced) {
      if (reg >= cie->ncols || reg >= fc->ncols) {
        reg_prefix = bad_reg;
        return;
      }
      fc->col_type[reg] = cie->col_type[reg];
      fc->col_offset[reg] = cie->col_offset[reg];
      if (undefine_unreferenced && interp && fc->col_type[reg] == DW_CFA_unreferenced)
        fc->col_type[reg] = DW_CFA_undefined;
    };
    // The length of an expression operand, or false when it runs past the
    // chunk.
    auto expression_fits = [&](dwarf_vma len) { return len <= bytes_before_end(p, end); };

    switch (op) {
      case DW_CFA_advance_loc: {
        const dwarf_vma delta = static_cast<dwarf_vma>(opa) * fc->code_factor;
        if (interp)
          frame_display_row(fc, &need_col_headers, &w.max_regs);
        else
          std::printf("  DW_CFA_advance_loc: %d to %s\n", static_cast<int>(delta),
                      dwarf_vmatoa_1(nullptr, fc->pc_begin + delta, fc->ptr_size));
        fc->pc_begin += delta;
        break;
      }
      case DW_CFA_offset: {
        const dwarf_vma roffs = read_uleb128_and_inc(&p, end);
        if (opa >= fc->ncols) reg_prefix = bad_reg;
        const long value = scaled(roffs, fc->data_factor);
        if (!interp || *reg_prefix != '\0')
          std::printf("  DW_CFA_offset: %s%s at cfa%+ld\n", reg_prefix, regname(opa, 0), value);
        set_rule(opa, DW_CFA_offset, value);
        break;
      }
      case DW_CFA_restore:
        restore_column(opa, true);
        if (!interp || *reg_prefix != '\0')
          std::printf("  DW_CFA_restore: %s%s\n", reg_prefix, regname(opa, 0));
        break;
      case DW_CFA_set_loc: {
        const dwarf_vma vma = get_encoded_value(&p, fc->fde_encoding, w.section, end);
        if (interp)
          frame_display_row(fc, &need_col_headers, &w.max_regs);
        else
          std::printf("  DW_CFA_set_loc: %s\n", dwarf_vmatoa_1(nullptr, vma, fc->ptr_size));
        fc->pc_begin = vma;
        break;
      }
      case DW_CFA_advance_loc1:
        print_advance("  DW_CFA_advance_loc1: %ld to %s\n", fixed_field(&p, 1, end) * fc->code_factor);
        break;
      case DW_CFA_advance_loc2:
        print_advance("  DW_CFA_advance_loc2: %ld to %s\n", fixed_field(&p, 2, end) * fc->code_factor);
        break;
      case DW_CFA_advance_loc4:
        print_advance("  DW_CFA_advance_loc4: %ld to %s\n", fixed_field(&p, 4, end) * fc->code_factor);
        break;
      case DW_CFA_MIPS_advance_loc8:
        print_advance("  DW_CFA_MIPS_advance_loc8: %ld to %s\n",
                      fixed_field(&p, 8, end) * fc->code_factor);
        break;
      case DW_CFA_offset_extended:
      case DW_CFA_val_offset: {
        const dwarf_vma reg = read_uleb128_and_inc(&p, end);
        const dwarf_vma roffs = read_uleb128_and_inc(&p, end);
        if (reg >= fc->ncols) reg_prefix = bad_reg;
        const long value = scaled(roffs, fc->data_factor);
        if (!interp || *reg_prefix != '\0')
          std::printf(op == DW_CFA_offset_extended ? "  DW_CFA_offset_extended: %s%s at cfa%+ld\n"
                                                   : "  DW_CFA_val_offset: %s%s at cfa%+ld\n",
                      reg_prefix, regname(static_cast<unsigned int>(reg), 0), value);
        set_rule(reg, op == DW_CFA_offset_extended ? DW_CFA_offset : DW_CFA_val_offset, value);
        break;
      }
      case DW_CFA_restore_extended: {
        const dwarf_vma reg = read_uleb128_and_inc(&p, end);
        restore_column(reg, false);
        if (!interp || *reg_prefix != '\0')
          std::printf("  DW_CFA_restore_extended: %s%s\n", reg_prefix,
                      regname(static_cast<unsigned int>(reg), 0));
        break;
      }
      case DW_CFA_undefined:
      case DW_CFA_same_value: {
        const dwarf_vma reg = read_uleb128_and_inc(&p, end);
        if (reg >= fc->ncols) reg_prefix = bad_reg;
        if (!interp || *reg_prefix != '\0')
          std::printf(op == DW_CFA_undefined ? "  DW_CFA_undefined: %s%s\n"
                                             : "  DW_CFA_same_value: %s%s\n",
                      reg_prefix, regname(static_cast<unsigned int>(reg), 0));
        set_rule(reg, static_cast<short>(op), 0);
        break;
      }
      case DW_CFA_register: {
        const dwarf_vma reg = read_uleb128_and_inc(&p, end);
        const dwarf_vma other = read_uleb128_and_inc(&p, end);
        if (reg >= fc->ncols) reg_prefix = bad_reg;
        if (!interp || *reg_prefix != '\0') {
          // regname keeps one buffer: the two names are printed apart.
          std::printf("  DW_CFA_register: %s%s in ", reg_prefix,
                      regname(static_cast<unsigned int>(reg), 0));
          std::printf("%s\n", regname(static_cast<unsigned int>(other), 0));
        }
        set_rule(reg, DW_CFA_register, static_cast<dwarf_signed_vma>(other));
        break;
      }
      case DW_CFA_remember_state:
        if (!interp) std::printf("  DW_CFA_remember_state\n");
        w.remembered.push_back(remembered_state{fc->ncols, fc->col_type, fc->col_offset,
                                                fc->cfa_reg, fc->cfa_offset, fc->ra, fc->cfa_exp});
        break;
      case DW_CFA_restore_state:
        if (!interp) std::printf("  DW_CFA_restore_state\n");
        if (!w.remembered.empty()) {
          const remembered_state rs = std::move(w.remembered.back());
          w.remembered.pop_back();
          fc->cfa_offset = rs.cfa_offset;
          fc->cfa_reg = rs.cfa_reg;
          fc->ra = rs.ra;
          fc->cfa_exp = rs.cfa_exp;
          if (rs.ncols > 0 && frame_need_space(fc, rs.ncols - 1) < 0) {
            warn("Invalid column number in saved frame state\n");
            fc->ncols = 0;
            break;
          }
          for (unsigned int r = 0; r < rs.ncols && r < fc->ncols; r++) {
            fc->col_type[r] = rs.col_type[r];
            fc->col_offset[r] = rs.col_offset[r];
          }
        } else if (interp) {
          std::printf("Mismatched DW_CFA_restore_state\n");
        }
        break;
      case DW_CFA_def_cfa:
        fc->cfa_reg = static_cast<int>(read_uleb128_and_inc(&p, end));
        fc->cfa_offset = read_uleb128_and_inc(&p, end);
        fc->cfa_exp = 0;
        if (!interp)
          std::printf("  DW_CFA_def_cfa: %s ofs %d\n", regname(static_cast<unsigned int>(fc->cfa_reg), 0),
                      static_cast<int>(fc->cfa_offset));
        break;
      case DW_CFA_def_cfa_register:
        fc->cfa_reg = static_cast<int>(read_uleb128_and_inc(&p, end));
        fc->cfa_exp = 0;
        if (!interp)
          std::printf("  DW_CFA_def_cfa_register: %s\n",
                      regname(static_cast<unsigned int>(fc->cfa_reg), 0));
        break;
      case DW_CFA_def_cfa_offset:
        fc->cfa_offset = read_uleb128_and_inc(&p, end);
        if (!interp) std::printf("  DW_CFA_def_cfa_offset: %d\n", static_cast<int>(fc->cfa_offset));
        break;
      case DW_CFA_nop:
        if (!interp) std::printf("  DW_CFA_nop\n");
        break;
      case DW_CFA_def_cfa_expression: {
        const dwarf_vma len = read_uleb128_and_inc(&p, end);
        if (!expression_fits(len)) {
          std::printf("  DW_CFA_def_cfa_expression: <corrupt len %lu>\n", static_cast<unsigned long>(len));
          break;
        }
        if (!interp) {
          std::printf("  DW_CFA_def_cfa_expression (");
          decode_location_expression(p, eh_addr_size, offset_size, -1, len, 0, w.section);
          std::printf(")\n");
        }
        fc->cfa_exp = 1;
        p += len;
        break;
      }
      case DW_CFA_expression:
      case DW_CFA_val_expression: {
        const char *const name =
            op == DW_CFA_expression ? "DW_CFA_expression" : "DW_CFA_val_expression";
        const dwarf_vma reg = read_uleb128_and_inc(&p, end);
        const dwarf_vma len = read_uleb128_and_inc(&p, end);
        if (reg >= fc->ncols) reg_prefix = bad_reg;
        if (!expression_fits(len)) {
          std::printf("  %s: <corrupt len %lu>\n", name, static_cast<unsigned long>(len));
          break;
        }
        if (!interp || *reg_prefix != '\0') {
          std::printf("  %s: %s%s (", name, reg_prefix, regname(static_cast<unsigned int>(reg), 0));
          decode_location_expression(p, eh_addr_size, offset_size, -1, len, 0, w.section);
          std::printf(")\n");
        }
        set_rule(reg, static_cast<short>(op), 0);
        p += len;
        break;
      }
      case DW_CFA_offset_extended_sf:
      case DW_CFA_val_offset_sf: {
        const dwarf_vma reg = read_uleb128_and_inc(&p, end);
        const dwarf_signed_vma l = read_sleb128_and_inc(&p, end);
        if (frame_need_space(fc, reg) < 0) reg_prefix = bad_reg;
        const long value = scaled(static_cast<dwarf_vma>(l), fc->data_factor);
        if (!interp || *reg_prefix != '\0')
          std::printf(op == DW_CFA_offset_extended_sf
                          ? "  DW_CFA_offset_extended_sf: %s%s at cfa%+ld\n"
                          : "  DW_CFA_val_offset_sf: %s%s at cfa%+ld\n",
                      reg_prefix, regname(static_cast<unsigned int>(reg), 0), value);
        set_rule(reg, op == DW_CFA_offset_extended_sf ? DW_CFA_offset : DW_CFA_val_offset, value);
        break;
      }
      case DW_CFA_def_cfa_sf:
        fc->cfa_reg = static_cast<int>(read_uleb128_and_inc(&p, end));
        fc->cfa_offset =
            static_cast<dwarf_vma>(
            scaled(static_cast<dwarf_vma>(read_sleb128_and_inc(&p, end)), fc->data_factor));
        fc->cfa_exp = 0;
        if (!interp)
          std::printf("  DW_CFA_def_cfa_sf: %s ofs %d\n",
                      regname(static_cast<unsigned int>(fc->cfa_reg), 0),
                      static_cast<int>(fc->cfa_offset));
        break;
      case DW_CFA_def_cfa_offset_sf:
        fc->cfa_offset =
            static_cast<dwarf_vma>(
            scaled(static_cast<dwarf_vma>(read_sleb128_and_inc(&p, end)), fc->data_factor));
        if (!interp)
          std::printf("  DW_CFA_def_cfa_offset_sf: %d\n", static_cast<int>(fc->cfa_offset));
        break;
      case DW_CFA_GNU_window_save:
        if (!interp) std::printf("  DW_CFA_GNU_window_save\n");
        break;
      case DW_CFA_GNU_args_size: {
        const dwarf_vma size = read_uleb128_and_inc(&p, end);
        if (!interp) std::printf("  DW_CFA_GNU_args_size: %ld\n", static_cast<long>(size));
        break;
      }
      case DW_CFA_GNU_negative_offset_extended: {
        const dwarf_vma reg = read_uleb128_and_inc(&p, end);
        const dwarf_vma negated = 0 - read_uleb128_and_inc(&p, end);
        if (frame_need_space(fc, reg) < 0) reg_prefix = bad_reg;
        const long value = scaled(negated, fc->data_factor);
        if (!interp || *reg_prefix != '\0')
          std::printf("  DW_CFA_GNU_negative_offset_extended: %s%s at cfa%+ld\n", reg_prefix,
                      regname(static_cast<unsigned int>(reg), 0), value);
        set_rule(reg, DW_CFA_offset, value);
        break;
      }
      default:
        if (op >= DW_CFA_lo_user && op <= DW_CFA_hi_user)
          std::printf("  DW_CFA_??? (User defined call frame op: %#x)\n", op);
        else
          warn("Unsupported or unknown Dwarf Call Frame Instruction number: %#x\n", op);
        p = end;
        break;
    }
  }

  if (interp && !all_nops) frame_display_row(fc, &need_col_headers, &w.max_regs);
}

void print_augmentation_data(const unsigned char *data, dwarf_vma len) {
  std::printf("  Augmentation data:    ");
  for (dwarf_vma i = 0; i < len; i++) std::printf(" %02x", data[i]);
}

}  // namespace

int display_debug_frames(dwarf_section *section, zel *) {
  frame_walk w;
  w.section = section;
  w.section_start = section->start;
  w.end = section->start + section->size;
  w.is_eh = std::strcmp(section->name, ".eh_frame") == 0;
  w.interp = do_debug_frames_interp != 0;
  const unsigned int saved_eh_addr_size = eh_addr_size;
  const unsigned char *const end = w.end;
  const unsigned char *start = section->start;

  std::printf("Contents of the %s section:\n", section->name);

  while (start < end) {
    const unsigned char *const saved_start = start;
    dwarf_vma length = fixed_field(&start, length_field_size, end);

    if (length == 0) {
      std::printf("\n%08lx ZERO terminator\n\n", offset_in(w, saved_start));
      while (start < end && *start == 0) start++;
      continue;
    }

    unsigned int offset_size = 4;
    unsigned int initial_length_size = 4;
    if (length == escape_64bit_length) {
      length = fixed_field(&start, 8, end);
      offset_size = 8;
      initial_length_size = 12;
    }

    const dwarf_size_type room = bytes_before_end(saved_start, end);
    const unsigned char *block_end = end;
    if (initial_length_size <= room && length <= room - initial_length_size)
      block_end = saved_start + initial_length_size + length;
    else
      warn("Invalid length 0x%s in FDE at %#08lx\n", dwarf_vmatoa_1(nullptr, length, offset_size),
           offset_in(w, saved_start));

    const dwarf_vma cie_id = fixed_field(&start, offset_size, block_end);

    Frame_Chunk *fc;
    const Frame_Chunk *cie;
    unsigned int encoded_ptr_size;

    if (marks_cie(w, cie_id, offset_size)) {
      int version;
      dwarf_vma augmentation_data_len;
      const unsigned char *augmentation_data;
      std::unique_ptr<Frame_Chunk> new_cie;
      start = read_cie(start, block_end, &new_cie, &version, &augmentation_data_len,
                       &augmentation_data);
      if (new_cie == nullptr) break;
      new_cie->chunk_start = saved_start;
      w.chunks.push_back(std::move(new_cie));
      fc = w.chunks.back().get();
      cie = fc;
      if (!grow_cie_columns(w, fc)) break;
      encoded_ptr_size = fc->fde_encoding ? size_of_encoded_value(fc->fde_encoding) : eh_addr_size;

      std::printf("\n%08lx ", offset_in(w, saved_start));
      print_dwarf_vma(length, fc->ptr_size);
      print_dwarf_vma(cie_id, offset_size);
      if (w.interp) {
        std::printf("CIE \"%s\" cf=%d df=%d ra=%d\n", fc->augmentation, fc->code_factor,
                    fc->data_factor, fc->ra);
      } else {
        std::printf("CIE\n");
        std::printf("  Version:               %d\n", version);
        std::printf("  Augmentation:          \"%s\"\n", fc->augmentation);
        if (version >= version_with_address_size) {
          std::printf("  Pointer Size:          %u\n", fc->ptr_size);
          std::printf("  Segment Size:          %u\n", fc->segment_size);
        }
        std::printf("  Code alignment factor: %u\n", fc->code_factor);
        std::printf("  Data alignment factor: %d\n", fc->data_factor);
        std::printf("  Return address column: %d\n", fc->ra);
        if (augmentation_data_len != 0) {
          print_augmentation_data(augmentation_data, augmentation_data_len);
          std::printf("\n");
        }
        std::printf("\n");
      }
    } else {
      // Where the CIE lies: relative to the identifier in exception-frame
      // data, from the section start otherwise.
      // The sum is taken modulo 2^64: an identifier that reaches outside
      // the section, either way, gives a place past its end.
      const dwarf_vma id_end = static_cast<dwarf_vma>(start - w.section_start);
      dwarf_vma look_for_offset;
      if (w.is_eh) {
        const dwarf_vma back =
            offset_size == 4 ? static_cast<dwarf_vma>(static_cast<int64_t>(static_cast<int32_t>(cie_id)))
                             : cie_id;
        look_for_offset = id_end - 4 - back;
      } else {
        look_for_offset = cie_id;
      }

      Frame_Chunk *found = nullptr;
      bool failed = false;
      const bool inside = look_for_offset < section->size;
      if (inside) {
        const unsigned char *const look_for = w.section_start + look_for_offset;
        if (look_for <= saved_start) {
          for (auto &c : w.chunks)
            if (c->chunk_start == look_for) found = c.get();
        } else {
          found = read_forward_cie(w, look_for, &failed);
          if (failed) break;
        }
      }

      fc = &fde_chunk;
      *fc = Frame_Chunk{};
      static const Frame_Chunk empty_cie;
      if (found == nullptr) {
        warn("Invalid CIE pointer 0x%s in FDE at %#08lx\n",
             dwarf_vmatoa_1(nullptr, cie_id, offset_size), offset_in(w, saved_start));
        cie = &empty_cie;
        fc->ptr_size = static_cast<unsigned char>(eh_addr_size);
      } else {
        cie = found;
        fc->ncols = found->ncols;
        fc->col_type = found->col_type;
        fc->col_offset = found->col_offset;
        fc->augmentation = found->augmentation;
        fc->ptr_size = found->ptr_size;
        eh_addr_size = found->ptr_size;
        fc->segment_size = found->segment_size;
        fc->code_factor = found->code_factor;
        fc->data_factor = found->data_factor;
        fc->cfa_reg = found->cfa_reg;
        fc->cfa_offset = found->cfa_offset;
        fc->ra = found->ra;
        fc->fde_encoding = found->fde_encoding;
      }
      if (frame_need_space(fc, w.max_regs > 0 ? w.max_regs - 1 : 0) < 0) {
        warn("Invalid max register\n");
        break;
      }
      encoded_ptr_size = fc->fde_encoding ? size_of_encoded_value(fc->fde_encoding) : eh_addr_size;

      dwarf_vma segment_selector = 0;
      if (fc->segment_size != 0) {
        if (fc->segment_size > max_address_size) {
          warn("Probably corrupt segment size: %d - using 4 instead\n", fc->segment_size);
          fc->segment_size = fallback_segment_size;
        }
        segment_selector = fixed_field(&start, fc->segment_size, block_end);
      }
      fc->pc_begin = get_encoded_value(&start, fc->fde_encoding, section, block_end);
      fc->pc_range = fixed_field(&start, encoded_ptr_size, block_end);

      dwarf_vma augmentation_data_len = 0;
      const unsigned char *augmentation_data = nullptr;
      if (cie->augmentation[0] == 'z') {
        augmentation_data_len = read_uleb128_and_inc(&start, block_end);
        if (augmentation_data_len > bytes_before_end(start, end) ||
            static_cast<dwarf_signed_vma>(augmentation_data_len) < 0) {
          warn("Corrupt augmentation data length: %lx\n",
               static_cast<unsigned long>(augmentation_data_len));
          start = end;
          augmentation_data_len = 0;
        } else {
          augmentation_data = start;
          start += augmentation_data_len;
        }
      }

      const unsigned long cie_offset =
          found != nullptr ? offset_in(w, found->chunk_start)
                           : static_cast<unsigned long>(look_for_offset);
      std::printf("\n%08lx %s %s FDE cie=%08lx pc=", offset_in(w, saved_start),
                  dwarf_vmatoa_1(nullptr, length, fc->ptr_size),
                  dwarf_vmatoa_1(nullptr, cie_id, offset_size), cie_offset);
      if (fc->segment_size != 0)
        std::printf("%04lx:", static_cast<unsigned long>(segment_selector));
      std::printf("%s..%s\n", dwarf_vmatoa_1(nullptr, fc->pc_begin, fc->ptr_size),
                  dwarf_vmatoa_1(nullptr, fc->pc_begin + fc->pc_range, fc->ptr_size));
      if (!w.interp && augmentation_data_len != 0) {
        print_augmentation_data(augmentation_data, augmentation_data_len);
        std::printf("\n\n");
      }
    }

    if (start > block_end) start = block_end;
    prepare_columns(fc, start, block_end, encoded_ptr_size);
    execute_instructions(w, fc, cie, start, block_end, offset_size);
    eh_addr_size = saved_eh_addr_size;
    start = block_end;
  }

  eh_addr_size = saved_eh_addr_size;
  std::printf("\n");
  return 1;
}
