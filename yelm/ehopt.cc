// Shrinking the advances of hand-written call-frame data: a
// DW_CFA_advance_loc4 with a 4-byte distance becomes the shortest advance
// once the distance is known, at once for a constant, through an rs_cfa
// fragment for a distance between fragments.

#include <cstring>

#include "as.h"

namespace {

constexpr int DW_CFA_advance_loc = 0x40;
constexpr int DW_CFA_advance_loc1 = 0x02;
constexpr int DW_CFA_advance_loc2 = 0x03;
constexpr int DW_CFA_advance_loc4 = 0x04;

enum frame_state {
  state_idle = 0,
  state_saw_size,
  state_saw_cie_offset,
  state_saw_pc_begin,
  state_seeing_aug_size,
  state_skipping_aug,
  state_wait_loc4,
  state_saw_loc4,
  state_error
};

struct cie_info {
  unsigned int code_alignment;
  int z_augmentation;
};

struct frame_data {
  frame_state state;
  int cie_info_ok;
  cie_info info;
  symbolS *size_end_sym;
  fragS *loc4_frag;
  offsetT loc4_fix;
  valueT aug_size;
  int aug_shift;
};

frame_data eh_frame_data;
frame_data debug_frame_data;

// The bytes already emitted at the start of the current section.
struct section_bytes {
  fragS *frag;
  offsetT offset;

  // Moves to the byte at OFFSET from the current one; false past the end.
  bool skip(offsetT count) {
    offset += count;
    while (frag != nullptr && offset >= frag->fr_fix) {
      offset -= frag->fr_fix;
      frag = frag->fr_next;
    }
    return frag != nullptr;
  }
  unsigned char byte() const { return (unsigned char)frag->fr_literal[offset]; }
};

bool get_cie_info(cie_info *info) {
  segment_info_type *seginfo = seg_info(now_seg);
  section_bytes at = {seginfo->frchainP->frch_root, 0};
  const unsigned char cie_id =
      std::strncmp(segment_name(now_seg), ".debug_frame", 12) == 0 ? 0xff : 0;

  // The CIE id, bytes 4 to 7.
  if (!at.skip(4)) return false;
  for (int i = 0; i < 4; ++i) {
    if (at.byte() != cie_id) return false;
    if (!at.skip(1)) return false;
  }
  if (at.byte() != 1) return false;  // version
  char augmentation[10];
  size_t length = 0;
  for (;;) {
    if (!at.skip(1)) return false;
    if (at.byte() == 0) break;
    if (length < sizeof augmentation - 1) augmentation[length++] = (char)at.byte();
  }
  augmentation[length] = '\0';
  if (!at.skip(1)) return false;

  if (augmentation[0] == '\0') {
    // No augmentation.
  } else if (std::strcmp(augmentation, "eh") == 0) {
    // A pointer of the size of the fix-up recorded there.
    fixS *fix = seginfo->frchainP->fix_root;
    while (fix != nullptr && (fix->fx_frag != at.frag || fix->fx_where != at.offset)) fix = fix->fx_next;
    if (!at.skip(fix != nullptr ? fix->fx_size : 4)) return false;
  } else if (augmentation[0] != 'z') {
    return false;
  }

  // The code alignment factor; one of several LEB128 bytes disables the
  // symbolic shrinking.
  unsigned int code_alignment = at.byte();
  if (code_alignment & 0x80) code_alignment = 0;
  info->code_alignment = code_alignment;
  info->z_augmentation = augmentation[0] == 'z';
  return true;
}

}  // namespace

int check_eh_frame(expressionS *exp, unsigned int *pnbytes) {
  if (flag_traditional_format) return 0;
  const char *name = segment_name(now_seg);
  frame_data *d;
  if (std::strncmp(name, ".eh_frame", 9) == 0 && name[9] != '_')
    d = &eh_frame_data;
  else if (std::strncmp(name, ".debug_frame", 12) == 0)
    d = &debug_frame_data;
  else
    return 0;

  if (d->state != state_idle && S_IS_DEFINED(d->size_end_sym)) d->state = state_idle;

  const int nbytes = (int)*pnbytes;
  switch (d->state) {
    case state_idle:
      if (nbytes == 4 && (exp->X_op == O_symbol || exp->X_op == O_subtract) &&
          !S_IS_DEFINED(exp->X_add_symbol)) {
        d->state = state_saw_size;
        d->size_end_sym = exp->X_add_symbol;
      }
      break;

    case state_saw_size:
    case state_saw_cie_offset:
      d->state = (frame_state)(d->state + 1);
      break;

    case state_saw_pc_begin:
      if (!d->cie_info_ok) d->cie_info_ok = get_cie_info(&d->info);
      if (!d->cie_info_ok) {
        d->state = state_error;
      } else if (d->info.z_augmentation) {
        d->state = state_seeing_aug_size;
        d->aug_size = 0;
        d->aug_shift = 0;
      } else {
        d->state = state_wait_loc4;
      }
      break;

    case state_seeing_aug_size:
      if (nbytes == -1 && exp->X_op == O_constant) {
        d->aug_size = (valueT)exp->X_add_number;
        d->state = state_skipping_aug;
      } else if (nbytes == 1 && exp->X_op == O_constant) {
        const unsigned char byte = (unsigned char)exp->X_add_number;
        // Bits beyond the 64 of the length are dropped.
        if (d->aug_shift < 64) d->aug_size |= (valueT)(byte & 0x7f) << d->aug_shift;
        if (d->aug_shift < 64) d->aug_shift += 7;
        if ((byte & 0x80) == 0) d->state = state_skipping_aug;
      } else {
        d->state = state_error;
      }
      if (d->state == state_skipping_aug && d->aug_size == 0) d->state = state_wait_loc4;
      break;

    case state_skipping_aug:
      if (nbytes < 0) {
        d->state = state_error;
      } else if ((valueT)nbytes == d->aug_size) {
        d->aug_size = 0;
        d->state = state_wait_loc4;
      } else if ((valueT)nbytes > d->aug_size) {
        d->state = state_error;
      } else {
        d->aug_size -= (valueT)nbytes;
      }
      break;

    case state_wait_loc4:
      if (nbytes == 1 && exp->X_op == O_constant && exp->X_add_number == DW_CFA_advance_loc4) {
        // The opcode byte goes into this fragment: remember where.
        frag_grow(1);
        d->state = state_saw_loc4;
        d->loc4_frag = frag_now;
        d->loc4_fix = (offsetT)frag_now_fix();
      }
      break;

    case state_saw_loc4:
      d->state = state_wait_loc4;
      if (nbytes != 4) break;
      if (exp->X_op == O_constant) {
        const valueT delta = (valueT)exp->X_add_number;
        if (delta < 0x40) {
          d->loc4_frag->fr_literal[d->loc4_fix] = (char)(DW_CFA_advance_loc | delta);
          return 1;
        }
        if (delta < 0x100) {
          d->loc4_frag->fr_literal[d->loc4_fix] = DW_CFA_advance_loc1;
          *pnbytes = 1;
        } else if (delta < 0x10000) {
          d->loc4_frag->fr_literal[d->loc4_fix] = DW_CFA_advance_loc2;
          *pnbytes = 2;
        }
      } else if (exp->X_op == O_subtract && d->info.code_alignment == 1) {
        frag_var(rs_cfa, 4, 0, 1 << 3, make_expr_symbol(exp), d->loc4_fix,
                 reinterpret_cast<char *>(d->loc4_frag));
        return 1;
      } else if ((exp->X_op == O_divide || exp->X_op == O_right_shift) &&
                 d->info.code_alignment > 1) {
        symbolS *op = exp->X_op_symbol;
        if (op != nullptr && S_IS_DEFINED(op) && S_GET_SEGMENT(op) == absolute_section &&
            symbol_get_value_expression(op)->X_op == O_constant) {
          offsetT divisor = (offsetT)S_GET_VALUE(op);
          if (exp->X_op == O_right_shift) divisor = divisor >= 0 && divisor < 63 ? (offsetT)1 << divisor : 0;
          if (divisor == (offsetT)d->info.code_alignment &&
              symbol_get_value_expression(exp->X_add_symbol)->X_op == O_subtract) {
            frag_var(rs_cfa, 4, 0, d->info.code_alignment << 3, exp->X_add_symbol, d->loc4_fix,
                     reinterpret_cast<char *>(d->loc4_frag));
            return 1;
          }
        }
      }
      break;

    case state_error:
      break;
  }
  return 0;
}

// The distance of an rs_cfa fragment in code alignment units.  A distance
// that went backwards is taken as the large unsigned value it is, so that
// it keeps all four bytes.
static valueT cfa_delta(fragS *frag) {
  const valueT diff = resolve_symbol_value(frag->fr_symbol);
  const valueT ca = frag->fr_subtype >> 3;
  yelm_assert(ca > 0);
  return diff / ca;
}

int eh_frame_estimate_size_before_relax(fragS *frag) {
  const valueT diff = cfa_delta(frag);
  int ret;
  if (diff < 0x40)
    ret = 0;
  else if (diff < 0x100)
    ret = 1;
  else if (diff < 0x10000)
    ret = 2;
  else
    ret = 4;
  frag->fr_subtype = (frag->fr_subtype & ~7u) | (unsigned)ret;
  return ret;
}

int eh_frame_relax_frag(fragS *frag) {
  const int oldsize = (int)(frag->fr_subtype & 7);
  return eh_frame_estimate_size_before_relax(frag) - oldsize;
}

void eh_frame_convert_frag(fragS *frag) {
  fragS *loc4_frag = reinterpret_cast<fragS *>(frag->fr_opcode);
  const offsetT loc4_fix = frag->fr_offset;
  const valueT diff = cfa_delta(frag);
  char *out = frag->fr_literal + frag->fr_fix;
  switch (frag->fr_subtype & 7) {
    case 0:
      yelm_assert(diff < 0x40);
      loc4_frag->fr_literal[loc4_fix] = (char)(DW_CFA_advance_loc | diff);
      break;
    case 1:
      yelm_assert(diff < 0x100);
      loc4_frag->fr_literal[loc4_fix] = DW_CFA_advance_loc1;
      *out = (char)diff;
      break;
    case 2:
      yelm_assert(diff < 0x10000);
      loc4_frag->fr_literal[loc4_fix] = DW_CFA_advance_loc2;
      md_number_to_chars(out, diff, 2);
      break;
    default:
      md_number_to_chars(out, diff, 4);
      break;
  }
  frag->fr_fix += frag->fr_subtype & 7;
  frag->fr_type = rs_fill;
  frag->fr_subtype = 0;
  frag->fr_offset = 0;
}
