// Location expressions shown as one line fragment: each operator with its
// operands, separated by "; ".  Nothing is evaluated; the caller only learns
// whether the expression used the frame base.
#include <cstdio>

#include "dwarf-display-internal.h"
#include "dwarf-display.h"

namespace {

// Operators that take no operands, with their printed names.
const char *operator_without_operands(unsigned int op) {
  switch (op) {
    case DW_OP_deref: return "DW_OP_deref";
    case DW_OP_dup: return "DW_OP_dup";
    case DW_OP_drop: return "DW_OP_drop";
    case DW_OP_over: return "DW_OP_over";
    case DW_OP_swap: return "DW_OP_swap";
    case DW_OP_rot: return "DW_OP_rot";
    case DW_OP_xderef: return "DW_OP_xderef";
    case DW_OP_abs: return "DW_OP_abs";
    case DW_OP_and: return "DW_OP_and";
    case DW_OP_div: return "DW_OP_div";
    case DW_OP_minus: return "DW_OP_minus";
    case DW_OP_mod: return "DW_OP_mod";
    case DW_OP_mul: return "DW_OP_mul";
    case DW_OP_neg: return "DW_OP_neg";
    case DW_OP_not: return "DW_OP_not";
    case DW_OP_or: return "DW_OP_or";
    case DW_OP_plus: return "DW_OP_plus";
    case DW_OP_shl: return "DW_OP_shl";
    case DW_OP_shr: return "DW_OP_shr";
    case DW_OP_shra: return "DW_OP_shra";
    case DW_OP_xor: return "DW_OP_xor";
    case DW_OP_eq: return "DW_OP_eq";
    case DW_OP_ge: return "DW_OP_ge";
    case DW_OP_gt: return "DW_OP_gt";
    case DW_OP_le: return "DW_OP_le";
    case DW_OP_lt: return "DW_OP_lt";
    case DW_OP_ne: return "DW_OP_ne";
    case DW_OP_nop: return "DW_OP_nop";
    case DW_OP_push_object_address: return "DW_OP_push_object_address";
    case DW_OP_form_tls_address: return "DW_OP_form_tls_address";
    case DW_OP_call_frame_cfa: return "DW_OP_call_frame_cfa";
    case DW_OP_stack_value: return "DW_OP_stack_value";
    // 0xe0 is a different operator for two vendors.
    case DW_OP_GNU_push_tls_address: return "DW_OP_GNU_push_tls_address or DW_OP_HP_unknown";
    case DW_OP_HP_is_value: return "DW_OP_HP_is_value";
    case DW_OP_HP_fltconst4: return "DW_OP_HP_fltconst4";
    case DW_OP_HP_fltconst8: return "DW_OP_HP_fltconst8";
    case DW_OP_HP_mod_range: return "DW_OP_HP_mod_range";
    case DW_OP_HP_unmod_range: return "DW_OP_HP_unmod_range";
    case DW_OP_HP_tls: return "DW_OP_HP_tls";
    case DW_OP_GNU_uninit: return "DW_OP_GNU_uninit";
    case DW_OP_PGI_omp_thread_num: return "DW_OP_PGI_omp_thread_num";
    default: return nullptr;
  }
}

// The names of register numbers; the tables hold no number this large.
const char *register_name(dwarf_vma regno) { return regname(static_cast<unsigned int>(regno), 1); }

int decode(const unsigned char *data, unsigned int pointer_size, unsigned int offset_size,
           int dwarf_version, dwarf_vma length, dwarf_vma cu_offset, dwarf_section *section,
           int depth) {
  int need_frame_base = 0;
  const unsigned char *const end = data + length;

  while (data < end) {
    const unsigned int op = *data++;
    dwarf_vma uvalue;
    dwarf_signed_vma svalue;

    if (const char *name = operator_without_operands(op)) {
      std::printf("%s", name);
    } else if (op >= DW_OP_lit0 && op <= DW_OP_lit31) {
      std::printf("DW_OP_lit%d", op - DW_OP_lit0);
    } else if (op >= DW_OP_reg0 && op <= DW_OP_reg31) {
      std::printf("DW_OP_reg%d (%s)", op - DW_OP_reg0, regname(op - DW_OP_reg0, 1));
    } else if (op >= DW_OP_breg0 && op <= DW_OP_breg31) {
      svalue = read_sleb128_and_inc(&data, end);
      std::printf("DW_OP_breg%d (%s): %s", op - DW_OP_breg0, regname(op - DW_OP_breg0, 1),
                  dwarf_vmatoa("d", static_cast<dwarf_vma>(svalue)));
    } else {
      switch (op) {
        case DW_OP_addr:
          uvalue = safe_byte_get_and_inc(&data, pointer_size, end);
          std::printf("DW_OP_addr: %s", dwarf_vmatoa("x", uvalue));
          break;
        case DW_OP_const1u:
          uvalue = safe_byte_get_and_inc(&data, 1, end);
          std::printf("DW_OP_const1u: %lu", static_cast<unsigned long>(uvalue));
          break;
        case DW_OP_const1s:
          svalue = safe_signed_byte_get_and_inc(&data, 1, end);
          std::printf("DW_OP_const1s: %ld", static_cast<long>(svalue));
          break;
        case DW_OP_const2u:
          uvalue = safe_byte_get_and_inc(&data, 2, end);
          std::printf("DW_OP_const2u: %lu", static_cast<unsigned long>(uvalue));
          break;
        case DW_OP_const2s:
          svalue = safe_signed_byte_get_and_inc(&data, 2, end);
          std::printf("DW_OP_const2s: %ld", static_cast<long>(svalue));
          break;
        case DW_OP_const4u:
          uvalue = safe_byte_get_and_inc(&data, 4, end);
          std::printf("DW_OP_const4u: %lu", static_cast<unsigned long>(uvalue));
          break;
        case DW_OP_const4s:
          svalue = safe_signed_byte_get_and_inc(&data, 4, end);
          std::printf("DW_OP_const4s: %ld", static_cast<long>(svalue));
          break;
        case DW_OP_const8u:
          uvalue = safe_byte_get_and_inc(&data, 4, end);
          std::printf("DW_OP_const8u: %lu ", static_cast<unsigned long>(uvalue));
          uvalue = safe_byte_get_and_inc(&data, 4, end);
          std::printf("%lu", static_cast<unsigned long>(uvalue));
          break;
        case DW_OP_const8s:
          svalue = safe_signed_byte_get_and_inc(&data, 4, end);
          std::printf("DW_OP_const8s: %ld ", static_cast<long>(svalue));
          svalue = safe_signed_byte_get_and_inc(&data, 4, end);
          std::printf("%ld", static_cast<long>(svalue));
          break;
        case DW_OP_constu:
          std::printf("DW_OP_constu: %s", dwarf_vmatoa("u", read_uleb128_and_inc(&data, end)));
          break;
        case DW_OP_consts:
          std::printf("DW_OP_consts: %s",
                      dwarf_vmatoa("d", static_cast<dwarf_vma>(read_sleb128_and_inc(&data, end))));
          break;
        case DW_OP_pick:
          uvalue = safe_byte_get_and_inc(&data, 1, end);
          std::printf("DW_OP_pick: %ld", static_cast<long>(uvalue));
          break;
        case DW_OP_plus_uconst:
          std::printf("DW_OP_plus_uconst: %s",
                      dwarf_vmatoa("u", read_uleb128_and_inc(&data, end)));
          break;
        case DW_OP_bra:
          svalue = safe_signed_byte_get_and_inc(&data, 2, end);
          std::printf("DW_OP_bra: %ld", static_cast<long>(svalue));
          break;
        case DW_OP_skip:
          svalue = safe_signed_byte_get_and_inc(&data, 2, end);
          std::printf("DW_OP_skip: %ld", static_cast<long>(svalue));
          break;
        case DW_OP_regx:
          uvalue = read_uleb128_and_inc(&data, end);
          std::printf("DW_OP_regx: %s (%s)", dwarf_vmatoa("u", uvalue), register_name(uvalue));
          break;
        case DW_OP_fbreg:
          need_frame_base = 1;
          std::printf("DW_OP_fbreg: %s",
                      dwarf_vmatoa("d", static_cast<dwarf_vma>(read_sleb128_and_inc(&data, end))));
          break;
        case DW_OP_bregx:
          uvalue = read_uleb128_and_inc(&data, end);
          svalue = read_sleb128_and_inc(&data, end);
          std::printf("DW_OP_bregx: %s (%s) %s", dwarf_vmatoa("u", uvalue), register_name(uvalue),
                      dwarf_vmatoa("d", static_cast<dwarf_vma>(svalue)));
          break;
        case DW_OP_piece:
          std::printf("DW_OP_piece: %s", dwarf_vmatoa("u", read_uleb128_and_inc(&data, end)));
          break;
        case DW_OP_deref_size:
          uvalue = safe_byte_get_and_inc(&data, 1, end);
          std::printf("DW_OP_deref_size: %ld", static_cast<long>(uvalue));
          break;
        case DW_OP_xderef_size:
          uvalue = safe_byte_get_and_inc(&data, 1, end);
          std::printf("DW_OP_xderef_size: %ld", static_cast<long>(uvalue));
          break;
        case DW_OP_call2:
          svalue = safe_signed_byte_get_and_inc(&data, 2, end);
          std::printf("DW_OP_call2: <0x%s>",
                      dwarf_vmatoa("x", static_cast<dwarf_vma>(svalue) + cu_offset));
          break;
        case DW_OP_call4:
          svalue = safe_signed_byte_get_and_inc(&data, 4, end);
          std::printf("DW_OP_call4: <0x%s>",
                      dwarf_vmatoa("x", static_cast<dwarf_vma>(svalue) + cu_offset));
          break;
        case DW_OP_call_ref:
          // Call-frame information has no unit to refer into.
          if (dwarf_version == -1) {
            std::printf("(DW_OP_call_ref in frame info)");
            return need_frame_base;
          }
          uvalue = safe_byte_get_and_inc(&data, dwarf_version == 2 ? pointer_size : offset_size,
                                         end);
          std::printf("DW_OP_call_ref: <0x%s>", dwarf_vmatoa("x", uvalue));
          break;
        case DW_OP_bit_piece:
          std::printf("DW_OP_bit_piece: ");
          std::printf("size: %s ", dwarf_vmatoa("u", read_uleb128_and_inc(&data, end)));
          std::printf("offset: %s ", dwarf_vmatoa("u", read_uleb128_and_inc(&data, end)));
          break;
        case DW_OP_implicit_value:
          std::printf("DW_OP_implicit_value");
          uvalue = read_uleb128_and_inc(&data, end);
          data = display_block(data, uvalue, end);
          break;
        case DW_OP_GNU_encoded_addr: {
          int encoding = 0;
          if (data < end) encoding = *data++;
          const dwarf_vma addr = get_encoded_value(&data, encoding, section, end);
          std::printf("DW_OP_GNU_encoded_addr: fmt:%02x addr:", encoding);
          print_dwarf_vma(addr, pointer_size);
          break;
        }
        case DW_OP_GNU_implicit_pointer:
          if (dwarf_version == -1) {
            std::printf("(DW_OP_GNU_implicit_pointer in frame info)");
            return need_frame_base;
          }
          uvalue = safe_byte_get_and_inc(&data, dwarf_version == 2 ? pointer_size : offset_size,
                                         end);
          svalue = read_sleb128_and_inc(&data, end);
          std::printf("DW_OP_GNU_implicit_pointer: <0x%s> %s", dwarf_vmatoa("x", uvalue),
                      dwarf_vmatoa("d", static_cast<dwarf_vma>(svalue)));
          break;
        case DW_OP_GNU_entry_value:
          uvalue = read_uleb128_and_inc(&data, end);
          if (uvalue > bytes_before_end(data, end)) uvalue = bytes_before_end(data, end);
          std::printf("DW_OP_GNU_entry_value: (");
          if (depth >= max_location_expression_depth)
            warn("DW_OP_GNU_entry_value nested too deeply\n");
          else if (decode(data, pointer_size, offset_size, dwarf_version, uvalue, cu_offset,
                          section, depth + 1))
            need_frame_base = 1;
          std::putchar(')');
          data = data < end ? data + uvalue : end;
          break;
        case DW_OP_GNU_const_type:
          uvalue = read_uleb128_and_inc(&data, end);
          std::printf("DW_OP_GNU_const_type: <0x%s> ", dwarf_vmatoa("x", cu_offset + uvalue));
          uvalue = safe_byte_get_and_inc(&data, 1, end);
          data = display_block(data, uvalue, end);
          break;
        case DW_OP_GNU_regval_type:
          uvalue = read_uleb128_and_inc(&data, end);
          std::printf("DW_OP_GNU_regval_type: %s (%s)", dwarf_vmatoa("u", uvalue),
                      register_name(uvalue));
          uvalue = read_uleb128_and_inc(&data, end);
          std::printf(" <0x%s>", dwarf_vmatoa("x", cu_offset + uvalue));
          break;
        case DW_OP_GNU_deref_type:
          uvalue = safe_byte_get_and_inc(&data, 1, end);
          std::printf("DW_OP_GNU_deref_type: %ld", static_cast<long>(uvalue));
          uvalue = read_uleb128_and_inc(&data, end);
          std::printf(" <0x%s>", dwarf_vmatoa("x", cu_offset + uvalue));
          break;
        case DW_OP_GNU_convert:
          uvalue = read_uleb128_and_inc(&data, end);
          std::printf("DW_OP_GNU_convert <0x%s>",
                      dwarf_vmatoa("x", uvalue != 0 ? cu_offset + uvalue : 0));
          break;
        case DW_OP_GNU_reinterpret:
          uvalue = read_uleb128_and_inc(&data, end);
          std::printf("DW_OP_GNU_reinterpret <0x%s>",
                      dwarf_vmatoa("x", uvalue != 0 ? cu_offset + uvalue : 0));
          break;
        case DW_OP_GNU_parameter_ref:
          uvalue = safe_byte_get_and_inc(&data, 4, end);
          std::printf("DW_OP_GNU_parameter_ref: <0x%s>", dwarf_vmatoa("x", cu_offset + uvalue));
          break;
        case DW_OP_GNU_addr_index:
          uvalue = read_uleb128_and_inc(&data, end);
          std::printf("DW_OP_GNU_addr_index <0x%s>", dwarf_vmatoa("x", uvalue));
          break;
        case DW_OP_GNU_const_index:
          uvalue = read_uleb128_and_inc(&data, end);
          std::printf("DW_OP_GNU_const_index <0x%s>", dwarf_vmatoa("x", uvalue));
          break;
        default:
          // Without knowing the operands there is no telling where the next
          // operator starts.
          std::printf(op >= DW_OP_lo_user ? "(User defined location op)"
                                          : "(Unknown location op)");
          return need_frame_base;
      }
    }

    if (data < end) std::printf("; ");
  }
  return need_frame_base;
}

}  // namespace

int decode_location_expression(const unsigned char *data, unsigned int pointer_size,
                               unsigned int offset_size, int dwarf_version, dwarf_vma length,
                               dwarf_vma cu_offset, dwarf_section *section) {
  return decode(data, pointer_size, offset_size, dwarf_version, length, cu_offset, section, 0);
}
