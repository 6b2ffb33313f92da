// x86 operand printers: ModRM register and memory operands, reg-field
// operands, fixed registers, immediates, branch targets, absolute offsets,
// string-instruction operands, number formats and Intel size words.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "x86-dis-internal.h"

namespace x86dis {

namespace {

constexpr int ESP_REG_NUM = 4;
constexpr int EBP_REG_NUM = 5;
constexpr int SIB_RM = 4;
constexpr int DISP32_RM_16 = 6;

bool modrm_ready() { return need_modrm != 0; }

}  // namespace

zel_vma get64() {
  fetch_to(codep + 8);
  uint64_t x = 0;
  for (int i = 7; i >= 0; --i)
    x = (x << 8) | codep[i];
  codep += 8;
  return x;
}

zel_signed_vma get32() {
  fetch_to(codep + 4);
  uint32_t x = static_cast<uint32_t>(codep[0]) | (static_cast<uint32_t>(codep[1]) << 8) |
               (static_cast<uint32_t>(codep[2]) << 16) | (static_cast<uint32_t>(codep[3]) << 24);
  codep += 4;
  return static_cast<zel_signed_vma>(x);
}

zel_signed_vma get32s() {
  const uint32_t x = static_cast<uint32_t>(get32());
  return static_cast<zel_signed_vma>(static_cast<int32_t>(x));
}

int get16() {
  fetch_to(codep + 2);
  const int x = codep[0] | (codep[1] << 8);
  codep += 2;
  return x;
}

void set_op(zel_vma op, int riprel) {
  op_index[op_ad] = op_ad;
  op_address[op_ad] = op;
  op_riprel[op_ad] = riprel;
}

namespace {

// Writes "0x" and the hexadecimal digits of a value without leading zeros;
// number formatting is the hot spot of the printed path.
void format_hex(char *buf, uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  char tmp[16];
  int n = 0;
  do {
    tmp[n++] = digits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  *buf++ = '0';
  *buf++ = 'x';
  while (n > 0)
    *buf++ = tmp[--n];
  *buf = '\0';
}

}  // namespace

void print_operand_value(char *buf, int, zel_vma disp) {
  if (!text_wanted)
    return;
  if (address_mode == mode_64bit)
    format_hex(buf, disp);
  else
    format_hex(buf, static_cast<uint32_t>(disp));
}

void print_displacement(char *buf, zel_vma disp) {
  if (!text_wanted)
    return;
  const zel_signed_vma val = static_cast<zel_signed_vma>(disp);
  int j = 0;
  uint64_t magnitude = disp;
  if (val < 0) {
    buf[j++] = '-';
    magnitude = 0 - disp;
    if (static_cast<zel_signed_vma>(magnitude) < 0) {
      // The most negative value has no positive counterpart.
      switch (address_mode) {
        case mode_64bit:
          std::strcpy(buf + j, "0x8000000000000000");
          break;
        case mode_32bit:
          std::strcpy(buf + j, "0x80000000");
          break;
        case mode_16bit:
          std::strcpy(buf + j, "0x8000");
          break;
      }
      return;
    }
  }
  format_hex(buf + j, magnitude);
}

void append_seg() {
  if (!active_seg_prefix)
    return;
  used_prefixes |= active_seg_prefix;
  switch (active_seg_prefix) {
    case PREFIX_CS:
      oappend_maybe_intel("%cs:");
      break;
    case PREFIX_DS:
      oappend_maybe_intel("%ds:");
      break;
    case PREFIX_SS:
      oappend_maybe_intel("%ss:");
      break;
    case PREFIX_ES:
      oappend_maybe_intel("%es:");
      break;
    case PREFIX_FS:
      oappend_maybe_intel("%fs:");
      break;
    case PREFIX_GS:
      oappend_maybe_intel("%gs:");
      break;
    default:
      break;
  }
}

namespace {

void swap_operand() {
  if (mnemonicendp + 2 < obuf + sizeof obuf) {
    mnemonicendp[0] = '.';
    mnemonicendp[1] = 's';
    mnemonicendp[2] = '\0';
    mnemonicendp += 2;
  }
}

// Appends text to the mnemonic, as some fix-ups do.
void append_mnemonic(const char *s) {
  while (*s != '\0' && mnemonicendp < obuf + sizeof obuf - 1)
    *mnemonicendp++ = *s++;
  *mnemonicendp = '\0';
}

const char *vector_name(const char *const *names, int reg) {
  if (reg < 0 || reg >= names_vector_count)
    return "(bad)";
  return names[reg];
}

// The Intel size word of a vector-length operand: one word for each of the
// three lengths, none at any other.
void size_by_length(const char *word128, const char *word256, const char *word512) {
  switch (vex.length) {
    case 128:
      oappend(word128);
      break;
    case 256:
      oappend(word256);
      break;
    case 512:
      oappend(word512);
      break;
    default:
      break;
  }
}

}  // namespace

void BadOp() {
  codep = insn_codep + 1;
  oappend("(bad)");
}

void intel_operand_size(int bytemode, int sizeflag) {
  if (vex.evex && vex.b && (bytemode == x_mode || bytemode == evex_half_bcst_xmmq_mode)) {
    oappend(vex.w ? "QWORD PTR " : "DWORD PTR ");
    return;
  }
  const int length = vex.length;
  switch (bytemode) {
    case b_mode:
    case b_swap_mode:
    case dqb_mode:
    case db_mode:
      oappend("BYTE PTR ");
      break;
    case xmm_mb_mode:
      if (need_vex)
        oappend("BYTE PTR ");
      break;
    case w_mode:
    case dqw_mode:
    case dqw_swap_mode:
    case dw_mode:
    case xmm_mw_mode:
      oappend("WORD PTR ");
      break;
    case indir_v_mode:
      if (address_mode == mode_64bit && isa64 == intel64) {
        oappend("QWORD PTR ");
        break;
      }
      [[fallthrough]];
    case stack_v_mode:
      if (address_mode == mode_64bit && ((sizeflag & DFLAG) || (rex & REX_W))) {
        oappend("QWORD PTR ");
        break;
      }
      [[fallthrough]];
    case v_mode:
    case v_swap_mode:
    case dq_mode:
      used_rex(REX_W);
      if (rex & REX_W)
        oappend("QWORD PTR ");
      else {
        if ((sizeflag & DFLAG) || bytemode == dq_mode)
          oappend("DWORD PTR ");
        else
          oappend("WORD PTR ");
        used_prefixes |= (prefixes & PREFIX_DATA);
      }
      break;
    case z_mode:
      if ((rex & REX_W) || (sizeflag & DFLAG))
        oappend("DWORD PTR ");
      else
        oappend("WORD PTR ");
      if (!(rex & REX_W))
        used_prefixes |= (prefixes & PREFIX_DATA);
      break;
    case a_mode:
      oappend((sizeflag & DFLAG) ? "QWORD PTR " : "DWORD PTR ");
      used_prefixes |= (prefixes & PREFIX_DATA);
      break;
    case d_mode:
    case d_scalar_mode:
    case d_scalar_swap_mode:
    case d_swap_mode:
    case dqd_mode:
    case xmm_md_mode:
      oappend("DWORD PTR ");
      break;
    case q_mode:
    case q_scalar_mode:
    case q_scalar_swap_mode:
    case q_swap_mode:
    case xmm_mq_mode:
      oappend("QWORD PTR ");
      break;
    case m_mode:
      oappend(address_mode == mode_64bit ? "QWORD PTR " : "DWORD PTR ");
      break;
    case f_mode:
      oappend((sizeflag & DFLAG) ? "FWORD PTR " : "DWORD PTR ");
      used_prefixes |= (prefixes & PREFIX_DATA);
      break;
    case t_mode:
      oappend("TBYTE PTR ");
      break;
    case x_mode:
    case x_swap_mode:
    case evex_x_gscat_mode:
    case evex_x_nobcst_mode:
      // A VEX-class prefix always sets one of the three lengths.
      if (need_vex)
        size_by_length("XMMWORD PTR ", "YMMWORD PTR ", "ZMMWORD PTR ");
      else
        oappend("XMMWORD PTR ");
      break;
    case xmm_mode:
      oappend("XMMWORD PTR ");
      break;
    case xmmq_mode:
    case evex_half_bcst_xmmq_mode:
      size_by_length("QWORD PTR ", "XMMWORD PTR ", "YMMWORD PTR ");
      break;
    case xmmqd_mode:
      size_by_length("DWORD PTR ", "QWORD PTR ", "XMMWORD PTR ");
      break;
    case xmmdw_mode:
      size_by_length("WORD PTR ", "DWORD PTR ", "QWORD PTR ");
      break;
    case ymm_mode:
      oappend("YMMWORD PTR ");
      break;
    case ymmq_mode:
      size_by_length("QWORD PTR ", "YMMWORD PTR ", "ZMMWORD PTR ");
      break;
    case ymmxmm_mode:
      if (need_vex && (length == 128 || length == 256))
        oappend("XMMWORD PTR ");
      break;
    case o_mode:
      oappend("OWORD PTR ");
      break;
    case xmm_mdq_mode:
    case vex_w_dq_mode:
    case vex_scalar_w_dq_mode:
      if (need_vex)
        oappend(vex.w ? "QWORD PTR " : "DWORD PTR ");
      break;
    case vex_vsib_d_w_dq_mode:
    case vex_vsib_q_w_dq_mode:
      if (!need_vex)
        break;
      if (vex.evex) {
        size_by_length("XMMWORD PTR ", "YMMWORD PTR ", "ZMMWORD PTR ");
      } else {
        oappend(vex.w ? "QWORD PTR " : "DWORD PTR ");
      }
      break;
    case vex_vsib_d_w_d_mode:
    case vex_vsib_q_w_d_mode:
      if (need_vex && vex.evex)
        size_by_length("QWORD PTR ", "XMMWORD PTR ", "YMMWORD PTR ");
      break;
    case mask_bd_mode:
      if (need_vex && length == 128)
        oappend(vex.w ? "DWORD PTR " : "BYTE PTR ");
      break;
    case mask_mode:
      if (need_vex)
        oappend(vex.w ? "QWORD PTR " : "WORD PTR ");
      break;
    default:
      break;
  }
}

namespace {

const char *mask_name(int reg) { return reg < names_mask_count ? names_mask[reg] : "(bad)"; }

// Appends general or mask register `reg` in the modes that the ModRM
// register and r/m operands share; false for any other mode. Each case
// appends its own name, so that the length-only path loads none, and it is
// inlined into both callers for the same reason.
[[gnu::always_inline]] inline bool append_register(int bytemode, int sizeflag, int reg) {
  switch (bytemode) {
    case b_mode:
      used_rex(0);
      oappend(rex ? names8rex[reg] : names8[reg]);
      return true;
    case w_mode:
      oappend(names16[reg]);
      return true;
    case d_mode:
    case dw_mode:
    case db_mode:
      oappend(names32[reg]);
      return true;
    case q_mode:
      oappend(names64[reg]);
      return true;
    case m_mode:
      oappend(address_mode == mode_64bit ? names64[reg] : names32[reg]);
      return true;
    case v_mode:
    case dq_mode:
    case dqb_mode:
    case dqd_mode:
    case dqw_mode:
    case dqw_swap_mode:
      used_rex(REX_W);
      if (rex & REX_W) {
        oappend(names64[reg]);
      } else {
        oappend(((sizeflag & DFLAG) || bytemode != v_mode) ? names32[reg] : names16[reg]);
        used_prefixes |= (prefixes & PREFIX_DATA);
      }
      return true;
    case mask_bd_mode:
    case mask_mode:
      oappend(mask_name(reg));
      return true;
    default:
      return false;
  }
}

}  // namespace

void OP_E_register(int bytemode, int sizeflag) {
  int reg = modrm.rm;

  used_rex(REX_B);
  if (rex & REX_B)
    reg += 8;

  if ((sizeflag & SUFFIX_ALWAYS) &&
      (bytemode == b_swap_mode || bytemode == v_swap_mode || bytemode == dqw_swap_mode))
    swap_operand();

  // The modes of r/m alone: most are read as one of the shared modes.
  switch (bytemode) {
    case b_swap_mode:
      bytemode = b_mode;
      break;
    case v_bnd_mode:
      bytemode = m_mode;
      break;
    case bnd_mode:
      oappend(reg < names_bnd_count ? names_bnd[reg] : "(bad)");
      return;
    case indir_v_mode:
      if (address_mode == mode_64bit && isa64 == intel64) {
        oappend(names64[reg]);
        return;
      }
      [[fallthrough]];
    case stack_v_mode:
      if (address_mode == mode_64bit && ((sizeflag & DFLAG) || (rex & REX_W))) {
        oappend(names64[reg]);
        return;
      }
      bytemode = v_mode;
      break;
    case v_swap_mode:
      bytemode = v_mode;
      break;
    case 0:
      return;
    default:
      break;
  }
  if (!append_register(bytemode, sizeflag, reg))
    oappend(INTERNAL_DISASSEMBLER_ERROR);
}

namespace {

// An 8-bit displacement, scaled by the element size under EVEX.
zel_vma get_disp8(int shift) {
  fetch_to(codep + 1);
  zel_vma disp = *codep++;
  if ((disp & 0x80) != 0)
    disp -= 0x100;
  if (vex.evex && shift > 0)
    disp <<= shift;
  return disp;
}

zel_vma get_disp16() {
  zel_vma disp = static_cast<zel_vma>(get16());
  if ((disp & 0x8000) != 0)
    disp -= 0x10000;
  return disp;
}

void oappend_char(char c) {
  const char text[2] = {c, '\0'};
  oappend(text);
}

// Intel syntax names the segment of an absolute address, by default ds.
void append_default_segment() {
  if (!active_seg_prefix) {
    oappend(names_seg[ds_reg - es_reg]);
    oappend(":");
  }
}

}  // namespace

void OP_E_memory(int bytemode, int sizeflag) {
  zel_vma disp = 0;
  const int add = (rex & REX_B) ? 8 : 0;
  int riprel = 0;
  int shift = 0;

  if (vex.evex) {
    // Broadcast is only allowed where the operand mode says so.
    if (vex.b && bytemode != x_mode && bytemode != xmmq_mode &&
        bytemode != evex_half_bcst_xmmq_mode) {
      BadOp();
      return;
    }
    const int length_shift = vex.length == 512 ? 6 : vex.length == 256 ? 5 : 4;
    if (vex.b) {
      shift = vex.w ? 3 : 2;
    } else {
      switch (bytemode) {
        case d_mode:
        case d_swap_mode:
        case xmm_md_mode:
        case dqd_mode:
        case d_scalar_mode:
        case d_scalar_swap_mode:
          shift = 2;
          break;
        case q_mode:
        case q_swap_mode:
        case xmm_mq_mode:
        case q_scalar_mode:
        case q_scalar_swap_mode:
          shift = 3;
          break;
        case evex_x_gscat_mode:
        case xmm_mdq_mode:
        case vex_vsib_d_w_dq_mode:
        case vex_vsib_d_w_d_mode:
        case vex_vsib_q_w_dq_mode:
        case vex_vsib_q_w_d_mode:
          shift = vex.w ? 3 : 2;
          break;
        case x_mode:
        case evex_x_nobcst_mode:
        case x_swap_mode:
          shift = length_shift;
          break;
        case xmmq_mode:
        case evex_half_bcst_xmmq_mode:
          shift = length_shift - 1;
          break;
        case xmmqd_mode:
          shift = length_shift - 2;
          break;
        case xmmdw_mode:
          shift = length_shift - 3;
          break;
        case ymmq_mode:
          shift = vex.length == 128 ? length_shift - 1 : length_shift;
          break;
        case xmm_mode:
          shift = 4;
          break;
        case ymm_mode:
          shift = 5;
          break;
        case xmm_mb_mode:
        case dqb_mode:
        case db_mode:
          shift = 0;
          break;
        case xmm_mw_mode:
        case dqw_mode:
        case dqw_swap_mode:
        case dw_mode:
          shift = 1;
          break;
        default:
          // An operand mode without an element size cannot be compressed.
          BadOp();
          return;
      }
    }
  }

  used_rex(REX_B);
  if (intel_syntax)
    intel_operand_size(bytemode, sizeflag);
  append_seg();

  if ((sizeflag & AFLAG) || address_mode == mode_64bit) {
    int havesib = 0;
    int havebase = 1;
    int haveindex = 0;
    int base = modrm.rm;
    int vindex = 0;
    int scale = 0;
    const int addr32flag =
        !((sizeflag & AFLAG) || bytemode == v_bnd_mode || bytemode == bnd_mode);
    const char *const *indexes64 = names64;
    const char *const *indexes32 = names32;

    if (base == SIB_RM) {
      havesib = 1;
      vindex = sib.index;
      used_rex(REX_X);
      if (rex & REX_X)
        vindex += 8;
      switch (bytemode) {
        case vex_vsib_d_w_dq_mode:
        case vex_vsib_d_w_d_mode:
        case vex_vsib_q_w_dq_mode:
        case vex_vsib_q_w_d_mode: {
          if (!need_vex) {
            BadOp();
            return;
          }
          if (vex.evex && !vex.v)
            vindex += 16;
          haveindex = 1;
          const bool dword_index_wide =
              !vex.w || bytemode == vex_vsib_q_w_dq_mode || bytemode == vex_vsib_q_w_d_mode;
          switch (vex.length) {
            case 128:
              indexes64 = indexes32 = names_xmm;
              break;
            case 256:
              indexes64 = indexes32 = dword_index_wide ? names_ymm : names_xmm;
              break;
            case 512:
              indexes64 = indexes32 = dword_index_wide ? names_zmm : names_ymm;
              break;
            default:
              BadOp();
              return;
          }
          break;
        }
        default:
          haveindex = vindex != 4;
          break;
      }
      scale = sib.scale;
      base = sib.base;
      codep++;
    }
    const int rbase = base + add;

    switch (modrm.mod) {
      case 0:
        if (base == EBP_REG_NUM) {
          havebase = 0;
          if (address_mode == mode_64bit && !havesib)
            riprel = 1;
          disp = static_cast<zel_vma>(get32s());
        }
        break;
      case 1:
        disp = get_disp8(shift);
        break;
      case 2:
        disp = static_cast<zel_vma>(get32s());
        break;
      default:
        break;
    }
    // All the operand's bytes are consumed; the rest is its text.
    if (!text_wanted)
      return;

    // In 32-bit mode the index tells [offset] from [eiz*1+offset].
    const int needindex = havesib && !havebase && !haveindex && address_mode == mode_32bit;
    const int havedisp = havebase || needindex || (havesib && (haveindex || scale != 0));

    if (!intel_syntax && (modrm.mod != 0 || base == EBP_REG_NUM)) {
      if (havedisp || riprel)
        print_displacement(scratchbuf, disp);
      else
        print_operand_value(scratchbuf, 1, disp);
      oappend(scratchbuf);
      if (riprel) {
        set_op(disp, 1);
        oappend(!addr32flag ? "(%rip)" : "(%eip)");
      }
    }

    if ((havebase || haveindex || riprel) && bytemode != v_bnd_mode && bytemode != bnd_mode)
      used_prefixes |= PREFIX_ADDR;

    if (havedisp || (intel_syntax && riprel)) {
      oappend_char(open_char);
      if (intel_syntax && riprel) {
        set_op(disp, 1);
        oappend(!addr32flag ? "rip" : "eip");
      }
      if (havebase)
        oappend(address_mode == mode_64bit && !addr32flag ? names64[rbase] : names32[rbase]);
      if (havesib) {
        // With index 4 in 32-bit mode the scale is ignored; the pseudo-index
        // still tells base+index from base.
        if (scale != 0 || needindex || haveindex || (havebase && base != ESP_REG_NUM)) {
          if (!intel_syntax || havebase) {
            oappend_char(separator_char);
          }
          if (haveindex)
            oappend(address_mode == mode_64bit && !addr32flag ? indexes64[vindex]
                                                               : indexes32[vindex]);
          else
            oappend(address_mode == mode_64bit && !addr32flag ? index64 : index32);
          char scaled[4] = {scale_char, static_cast<char>('0' + (1 << scale)), '\0', '\0'};
          oappend(scaled);
        }
      }
      if (intel_syntax && (disp || modrm.mod != 0 || base == EBP_REG_NUM)) {
        if (!havedisp || static_cast<zel_signed_vma>(disp) >= 0) {
          oappend("+");
        } else if (modrm.mod != 1 && disp != 0 - disp) {
          oappend("-");
          disp = 0 - disp;
        }
        if (havedisp)
          print_displacement(scratchbuf, disp);
        else
          print_operand_value(scratchbuf, 1, disp);
        oappend(scratchbuf);
      }
      oappend_char(close_char);
    } else if (intel_syntax) {
      if (modrm.mod != 0 || base == EBP_REG_NUM) {
        append_default_segment();
        print_operand_value(scratchbuf, 1, disp);
        oappend(scratchbuf);
      }
    }
  } else {
    // 16-bit addressing.
    used_prefixes |= prefixes & PREFIX_ADDR;
    switch (modrm.mod) {
      case 0:
        if (modrm.rm == DISP32_RM_16)
          disp = get_disp16();
        break;
      case 1:
        disp = get_disp8(shift);
        break;
      case 2:
        disp = get_disp16();
        break;
      default:
        break;
    }
    if (!text_wanted)
      return;

    if (!intel_syntax && (modrm.mod != 0 || modrm.rm == DISP32_RM_16)) {
      print_displacement(scratchbuf, disp);
      oappend(scratchbuf);
    }

    if (modrm.mod != 0 || modrm.rm != DISP32_RM_16) {
      oappend_char(open_char);
      oappend(index16[modrm.rm]);
      if (intel_syntax && (disp || modrm.mod != 0 || modrm.rm == DISP32_RM_16)) {
        if (static_cast<zel_signed_vma>(disp) >= 0) {
          oappend("+");
        } else if (modrm.mod != 1) {
          oappend("-");
          disp = 0 - disp;
        }
        print_displacement(scratchbuf, disp);
        oappend(scratchbuf);
      }
      oappend_char(close_char);
    } else if (intel_syntax) {
      append_default_segment();
      print_operand_value(scratchbuf, 1, disp & 0xffff);
      oappend(scratchbuf);
    }
  }
  if (vex.evex && vex.b &&
      (bytemode == x_mode || bytemode == xmmq_mode || bytemode == evex_half_bcst_xmmq_mode)) {
    const bool wide = vex.w || bytemode == xmmq_mode || bytemode == evex_half_bcst_xmmq_mode;
    switch (vex.length) {
      case 128:
        oappend(wide ? "{1to2}" : "{1to4}");
        break;
      case 256:
        oappend(wide ? "{1to4}" : "{1to8}");
        break;
      case 512:
        oappend(wide ? "{1to8}" : "{1to16}");
        break;
      default:
        oappend("(bad)");
        break;
    }
  }
}

void OP_E(int bytemode, int sizeflag) {
  if (!modrm_ready()) {
    oappend(INTERNAL_DISASSEMBLER_ERROR);
    return;
  }
  // Consume the ModRM byte.
  codep++;
  if (modrm.mod == 3)
    OP_E_register(bytemode, sizeflag);
  else
    OP_E_memory(bytemode, sizeflag);
}

void OP_G(int bytemode, int sizeflag) {
  int add = 0;
  used_rex(REX_R);
  if (rex & REX_R)
    add += 8;
  // The bound registers take no REX.R.
  if (bytemode == bnd_mode) {
    oappend(modrm.reg < names_bnd_count ? names_bnd[modrm.reg] : "(bad)");
    return;
  }
  if (!append_register(bytemode, sizeflag, modrm.reg + add))
    oappend(INTERNAL_DISASSEMBLER_ERROR);
}

namespace {

// The name of a fixed 16-bit, 8-bit or operand-size register code; `add`
// is 8 where REX.B extends the register.
const char *fixed_register_name(int code, int sizeflag, int add) {
  switch (code) {
    case ax_reg: case cx_reg: case dx_reg: case bx_reg:
    case sp_reg: case bp_reg: case si_reg: case di_reg:
      return names16[code - ax_reg + add];
    case al_reg: case cl_reg: case dl_reg: case bl_reg:
    case ah_reg: case ch_reg: case dh_reg: case bh_reg:
      used_rex(0);
      return rex ? names8rex[code - al_reg + add] : names8[code - al_reg];
    case eAX_reg: case eCX_reg: case eDX_reg: case eBX_reg:
    case eSP_reg: case eBP_reg: case eSI_reg: case eDI_reg:
      used_rex(REX_W);
      if (rex & REX_W)
        return names64[code - eAX_reg + add];
      used_prefixes |= (prefixes & PREFIX_DATA);
      return (sizeflag & DFLAG) ? names32[code - eAX_reg + add] : names16[code - eAX_reg + add];
    default:
      return INTERNAL_DISASSEMBLER_ERROR;
  }
}

}  // namespace

void OP_REG(int code, int sizeflag) {
  switch (code) {
    case es_reg:
    case ss_reg:
    case cs_reg:
    case ds_reg:
    case fs_reg:
    case gs_reg:
      oappend(names_seg[code - es_reg]);
      return;
    default:
      break;
  }
  used_rex(REX_B);
  const int add = (rex & REX_B) ? 8 : 0;
  switch (code) {
    case rAX_reg: case rCX_reg: case rDX_reg: case rBX_reg:
    case rSP_reg: case rBP_reg: case rSI_reg: case rDI_reg:
      if (address_mode == mode_64bit && ((sizeflag & DFLAG) || (rex & REX_W))) {
        oappend(names64[code - rAX_reg + add]);
        return;
      }
      code += eAX_reg - rAX_reg;
      break;
    default:
      break;
  }
  oappend(fixed_register_name(code, sizeflag, add));
}

void OP_IMREG(int code, int sizeflag) {
  const char *s;
  switch (code) {
    case indir_dx_reg:
      s = intel_syntax ? "dx" : "(%dx)";
      break;
    case es_reg: case ss_reg: case cs_reg:
    case ds_reg: case fs_reg: case gs_reg:
      s = names_seg[code - es_reg];
      break;
    case z_mode_ax_reg:
      s = ((rex & REX_W) || (sizeflag & DFLAG)) ? names32[0] : names16[0];
      if (!(rex & REX_W))
        used_prefixes |= (prefixes & PREFIX_DATA);
      break;
    default:
      s = fixed_register_name(code, sizeflag, 0);
      break;
  }
  oappend(s);
}

namespace {

void print_immediate(zel_vma value) {
  if (!text_wanted)
    return;
  scratchbuf[0] = '$';
  print_operand_value(scratchbuf + 1, 1, value);
  oappend_maybe_intel(scratchbuf);
  scratchbuf[0] = '\0';
}

}  // namespace

void OP_I(int bytemode, int sizeflag) {
  zel_signed_vma op;
  zel_signed_vma mask = -1;
  switch (bytemode) {
    case b_mode:
      fetch_to(codep + 1);
      op = *codep++;
      mask = 0xff;
      break;
    case q_mode:
      if (address_mode == mode_64bit) {
        op = get32s();
        break;
      }
      [[fallthrough]];
    case v_mode:
      used_rex(REX_W);
      if (rex & REX_W) {
        op = get32s();
      } else if (sizeflag & DFLAG) {
        op = get32();
        mask = 0xffffffff;
      } else {
        op = get16();
        mask = 0xfffff;
      }
      used_prefixes |= (prefixes & PREFIX_DATA);
      break;
    case w_mode:
      mask = 0xfffff;
      op = get16();
      break;
    case const_1_mode:
      if (intel_syntax)
        oappend("1");
      return;
    default:
      oappend(INTERNAL_DISASSEMBLER_ERROR);
      return;
  }
  print_immediate(static_cast<zel_vma>(op & mask));
}

void OP_I64(int bytemode, int sizeflag) {
  if (bytemode != v_mode || address_mode != mode_64bit || !(rex & REX_W)) {
    OP_I(bytemode, sizeflag);
    return;
  }
  used_rex(REX_W);
  print_immediate(get64());
}

void OP_sI(int bytemode, int sizeflag) {
  zel_signed_vma op;
  switch (bytemode) {
    case b_mode:
    case b_T_mode:
      fetch_to(codep + 1);
      op = *codep++;
      if ((op & 0x80) != 0)
        op -= 0x100;
      if (bytemode == b_T_mode) {
        if (address_mode != mode_64bit || !((sizeflag & DFLAG) || (rex & REX_W))) {
          // A REX prefix overrides the operand-size prefix.
          if ((sizeflag & DFLAG) || (rex & REX_W))
            op &= 0xffffffff;
          else
            op &= 0xffff;
        }
      } else if (!(rex & REX_W)) {
        if (sizeflag & DFLAG)
          op &= 0xffffffff;
        else
          op &= 0xffff;
      }
      break;
    case v_mode:
      if ((sizeflag & DFLAG) || (rex & REX_W))
        op = get32s();
      else
        op = get16();
      break;
    default:
      oappend(INTERNAL_DISASSEMBLER_ERROR);
      return;
  }
  print_immediate(static_cast<zel_vma>(op));
}

void OP_J(int bytemode, int sizeflag) {
  zel_vma disp;
  zel_vma mask = ~static_cast<zel_vma>(0);
  zel_vma segment = 0;
  switch (bytemode) {
    case b_mode:
      fetch_to(codep + 1);
      disp = *codep++;
      if ((disp & 0x80) != 0)
        disp -= 0x100;
      break;
    case v_mode:
      if (isa64 == amd64)
        used_rex(REX_W);
      if ((sizeflag & DFLAG) ||
          (address_mode == mode_64bit && (isa64 != amd64 || (rex & REX_W)))) {
        disp = static_cast<zel_vma>(get32s());
      } else {
        disp = get_disp16();
        // In 16-bit code the target wraps within the segment; with a data16
        // prefix the whole target is masked to 16 bits.
        mask = 0xffff;
        if ((prefixes & PREFIX_DATA) == 0)
          segment = (start_pc + static_cast<zel_vma>(codep - start_codep)) & ~static_cast<zel_vma>(0xffff);
      }
      if (address_mode != mode_64bit || (isa64 == amd64 && !(rex & REX_W)))
        used_prefixes |= (prefixes & PREFIX_DATA);
      break;
    default:
      oappend(INTERNAL_DISASSEMBLER_ERROR);
      return;
  }
  disp = ((start_pc + static_cast<zel_vma>(codep - start_codep) + disp) & mask) | segment;
  if (address_mode != mode_64bit)
    disp &= 0xffffffff;
  set_op(disp, 0);
  print_operand_value(scratchbuf, 1, disp);
  oappend(scratchbuf);
}

void OP_SEG(int bytemode, int sizeflag) {
  if (bytemode == w_mode)
    oappend(names_seg[modrm.reg]);
  else
    OP_E(modrm.mod == 3 ? bytemode : w_mode, sizeflag);
}

void OP_DIR(int, int sizeflag) {
  int seg;
  unsigned offset;
  if (sizeflag & DFLAG) {
    offset = static_cast<unsigned>(get32());
    seg = get16();
  } else {
    offset = static_cast<unsigned>(get16());
    seg = get16();
  }
  used_prefixes |= (prefixes & PREFIX_DATA);
  if (!text_wanted)
    return;
  if (intel_syntax)
    std::snprintf(scratchbuf, sizeof scratchbuf, "0x%x:0x%x", seg, offset);
  else
    std::snprintf(scratchbuf, sizeof scratchbuf, "$0x%x,$0x%x", seg, offset);
  oappend(scratchbuf);
}

namespace {

// An absolute offset: of 64 bits, or of the address size.
void print_offset(int bytemode, int sizeflag, bool offset64) {
  if (intel_syntax && (sizeflag & SUFFIX_ALWAYS))
    intel_operand_size(bytemode, sizeflag);
  append_seg();
  zel_vma off;
  if (offset64)
    off = get64();
  else if ((sizeflag & AFLAG) || address_mode == mode_64bit)
    off = static_cast<zel_vma>(get32());
  else
    off = static_cast<zel_vma>(get16());
  if (intel_syntax)
    append_default_segment();
  print_operand_value(scratchbuf, 1, off);
  oappend(scratchbuf);
}

}  // namespace

void OP_OFF(int bytemode, int sizeflag) { print_offset(bytemode, sizeflag, false); }

void OP_OFF64(int bytemode, int sizeflag) {
  print_offset(bytemode, sizeflag, address_mode == mode_64bit && !(prefixes & PREFIX_ADDR));
}

namespace {

void ptr_reg(int code, int sizeflag) {
  oappend_char(open_char);
  used_prefixes |= (prefixes & PREFIX_ADDR);
  const char *s;
  if (address_mode == mode_64bit)
    s = (sizeflag & AFLAG) ? names64[code - eAX_reg] : names32[code - eAX_reg];
  else if (sizeflag & AFLAG)
    s = names32[code - eAX_reg];
  else
    s = names16[code - eAX_reg];
  oappend(s);
  oappend_char(close_char);
}

}  // namespace

void OP_ESreg(int code, int sizeflag) {
  if (intel_syntax) {
    switch (codep[-1]) {
      case 0x6d:
        intel_operand_size(z_mode, sizeflag);
        break;
      case 0xa5:
      case 0xa7:
      case 0xab:
      case 0xaf:
        intel_operand_size(v_mode, sizeflag);
        break;
      default:
        intel_operand_size(b_mode, sizeflag);
        break;
    }
  }
  oappend_maybe_intel("%es:");
  ptr_reg(code, sizeflag);
}

void OP_DSreg(int code, int sizeflag) {
  if (intel_syntax) {
    switch (codep[-1]) {
      case 0x6f:
        intel_operand_size(z_mode, sizeflag);
        break;
      case 0xa5:
      case 0xa7:
      case 0xad:
        intel_operand_size(v_mode, sizeflag);
        break;
      default:
        intel_operand_size(b_mode, sizeflag);
        break;
    }
  }
  // The default segment of a string source is always shown.
  if (!active_seg_prefix)
    active_seg_prefix = PREFIX_DS;
  append_seg();
  ptr_reg(code, sizeflag);
}

void OP_indirE(int bytemode, int sizeflag) {
  if (!intel_syntax)
    oappend("*");
  OP_E(bytemode, sizeflag);
}

void OP_M(int bytemode, int sizeflag) {
  if (modrm.mod == 3) {
    BadOp();
    return;
  }
  // REX.W widens a far pointer's offset to 64 bits: ten bytes with the
  // selector, and the data prefix then has no effect.
  if (bytemode == f_mode && (rex & REX_W)) {
    used_rex(REX_W);
    bytemode = t_mode;
  }
  OP_E(bytemode, sizeflag);
}

void OP_0f07(int bytemode, int sizeflag) {
  if (modrm.mod != 3 || modrm.rm != 0)
    BadOp();
  else
    OP_E(bytemode, sizeflag);
}

void OP_Skip_MODRM(int, int) {
  if (modrm_ready())
    codep++;
}

// ---------------------------------------------------------------------------
// Control, debug, test, x87, MMX and vector registers.

void OP_C(int, int) {
  int add;
  if (rex & REX_R) {
    used_rex(REX_R);
    add = 8;
  } else if (address_mode != mode_64bit && (prefixes & PREFIX_LOCK)) {
    // A lock prefix reaches control registers 8 to 15 outside 64-bit mode.
    all_prefixes[last_lock_prefix] = 0;
    used_prefixes |= PREFIX_LOCK;
    add = 8;
  } else {
    add = 0;
  }
  if (!text_wanted)
    return;
  std::snprintf(scratchbuf, sizeof scratchbuf, "%%cr%d", modrm.reg + add);
  oappend_maybe_intel(scratchbuf);
}

void OP_D(int, int) {
  used_rex(REX_R);
  const int add = (rex & REX_R) ? 8 : 0;
  if (!text_wanted)
    return;
  std::snprintf(scratchbuf, sizeof scratchbuf, "%%db%d", modrm.reg + add);
  oappend_maybe_intel(scratchbuf);
}

void OP_T(int, int) {
  if (!text_wanted)
    return;
  std::snprintf(scratchbuf, sizeof scratchbuf, "%%tr%d", modrm.reg);
  oappend_maybe_intel(scratchbuf);
}

void OP_R(int bytemode, int sizeflag) {
  // Moves to and from control, debug and test registers ignore the mod
  // field: the operand is always a register.
  if (modrm_ready())
    codep++;
  OP_E_register(bytemode, sizeflag);
}

void OP_ST(int, int) { oappend_maybe_intel("%st"); }

void OP_STi(int, int) {
  if (!text_wanted)
    return;
  std::snprintf(scratchbuf, sizeof scratchbuf, "%%st(%d)", modrm.rm);
  oappend_maybe_intel(scratchbuf);
}

namespace {

// An MMX register, or with the operand-size prefix an XMM register that
// `rex_bit` extends.
void mmx_register(int reg, int rex_bit) {
  used_prefixes |= (prefixes & PREFIX_DATA);
  if (prefixes & PREFIX_DATA) {
    used_rex(rex_bit);
    oappend(names_xmm[reg + ((rex & rex_bit) ? 8 : 0)]);
  } else {
    oappend(names_mm[reg]);
  }
}

// The memory form of an MMX operand: in Intel syntax its size is that of the
// register it replaces.
void mmx_memory(int bytemode, int sizeflag) {
  if (intel_syntax && (bytemode == v_mode || bytemode == v_swap_mode)) {
    bytemode = (prefixes & PREFIX_DATA) ? x_mode : q_mode;
    used_prefixes |= (prefixes & PREFIX_DATA);
  }
  OP_E(bytemode, sizeflag);
}

}  // namespace

void OP_MMX(int, int) { mmx_register(modrm.reg, REX_R); }

void OP_MXC(int, int) {
  used_prefixes |= (prefixes & PREFIX_DATA);
  oappend(names_mm[modrm.reg]);
}

void OP_EM(int bytemode, int sizeflag) {
  if (modrm.mod != 3) {
    mmx_memory(bytemode, sizeflag);
    return;
  }
  if ((sizeflag & SUFFIX_ALWAYS) && bytemode == v_swap_mode)
    swap_operand();
  if (modrm_ready())
    codep++;
  mmx_register(modrm.rm, REX_B);
}

void OP_EMC(int bytemode, int sizeflag) {
  if (modrm.mod != 3) {
    mmx_memory(bytemode, sizeflag);
    return;
  }
  if (modrm_ready())
    codep++;
  used_prefixes |= (prefixes & PREFIX_DATA);
  oappend(names_mm[modrm.rm]);
}

void OP_MS(int bytemode, int sizeflag) {
  if (modrm.mod == 3)
    OP_EM(bytemode, sizeflag);
  else
    BadOp();
}

namespace {

// Register-name table for a vector operand by the vector length.
const char *const *names_by_length() {
  switch (vex.length) {
    case 256:
      return names_ymm;
    case 512:
      return names_zmm;
    default:
      return names_xmm;
  }
}

// Register-name table of a vector operand whose mode fixes its size or
// halves the vector length.
const char *const *names_by_mode(int bytemode) {
  if (bytemode == xmmq_mode || bytemode == evex_half_bcst_xmmq_mode)
    return vex.length == 512 ? names_ymm : names_xmm;
  if (bytemode == ymm_mode)
    return names_ymm;
  return names_xmm;
}

// The memory forms of these take no VEX register: a nonzero one is bad.
void memory_form_without_vex_register() {
  if (modrm.mod != 3) {
    if (vex.register_specifier != 0)
      BadOp();
    need_vex_reg = 0;
  }
}

}  // namespace

void OP_XMM(int bytemode, int) {
  int reg = modrm.reg;
  const char *const *names;
  used_rex(REX_R);
  if (rex & REX_R)
    reg += 8;
  if (vex.evex && !vex.r)
    reg += 16;

  if (need_vex && bytemode != xmm_mode && bytemode != xmmq_mode &&
      bytemode != evex_half_bcst_xmmq_mode && bytemode != ymm_mode && bytemode != scalar_mode) {
    names = names_by_length();
    if (vex.length == 256 && !vex.w &&
        (bytemode == vex_vsib_q_w_dq_mode || bytemode == vex_vsib_q_w_d_mode))
      names = names_xmm;
  } else {
    names = names_by_mode(bytemode);
  }
  oappend(vector_name(names, reg));
}

void XMM_Fixup(int reg, int) {
  const char *const *names = names_xmm;
  if (need_vex && vex.length == 256)
    names = names_ymm;
  oappend(vector_name(names, reg));
}

void OP_EX(int bytemode, int sizeflag) {
  if (modrm_ready())
    codep++;
  if (modrm.mod != 3) {
    OP_E_memory(bytemode, sizeflag);
    return;
  }
  int reg = modrm.rm;
  used_rex(REX_B);
  if (rex & REX_B)
    reg += 8;
  if (vex.evex) {
    used_rex(REX_X);
    if (rex & REX_X)
      reg += 16;
  }
  if ((sizeflag & SUFFIX_ALWAYS) &&
      (bytemode == x_swap_mode || bytemode == d_swap_mode || bytemode == dqw_swap_mode ||
       bytemode == d_scalar_swap_mode || bytemode == q_swap_mode ||
       bytemode == q_scalar_swap_mode))
    swap_operand();

  const char *const *names;
  if (need_vex && bytemode != xmm_mode && bytemode != xmmdw_mode && bytemode != xmmqd_mode &&
      bytemode != xmm_mb_mode && bytemode != xmm_mw_mode && bytemode != xmm_md_mode &&
      bytemode != xmm_mq_mode && bytemode != xmm_mdq_mode && bytemode != xmmq_mode &&
      bytemode != evex_half_bcst_xmmq_mode && bytemode != ymm_mode &&
      bytemode != d_scalar_mode && bytemode != d_scalar_swap_mode && bytemode != q_scalar_mode &&
      bytemode != q_scalar_swap_mode && bytemode != vex_scalar_w_dq_mode) {
    names = names_by_length();
  } else {
    names = names_by_mode(bytemode);
  }
  oappend(vector_name(names, reg));
}

void OP_XS(int bytemode, int sizeflag) {
  if (modrm.mod == 3)
    OP_EX(bytemode, sizeflag);
  else
    BadOp();
}

void OP_EX_Vex(int bytemode, int sizeflag) {
  memory_form_without_vex_register();
  OP_EX(bytemode, sizeflag);
}

void OP_XMM_Vex(int bytemode, int sizeflag) {
  memory_form_without_vex_register();
  OP_XMM(bytemode, sizeflag);
}

void OP_XMM_VexW(int bytemode, int sizeflag) {
  // REX.W is taken by the operand swap of these forms.
  rex &= ~REX_W;
  OP_XMM(bytemode, sizeflag);
}

void OP_VEX(int bytemode, int) {
  if (!need_vex || !need_vex_reg)
    return;
  int reg = vex.register_specifier;
  if (vex.evex && !vex.v)
    reg += 16;
  if (bytemode == vex_scalar_mode) {
    oappend(vector_name(names_xmm, reg));
    return;
  }
  // The mask modes name mask registers at 128 and 256 bits; at 512 every
  // mode names a ZMM register.
  if ((bytemode == mask_bd_mode || bytemode == mask_mode) &&
      (vex.length == 128 || vex.length == 256)) {
    oappend(mask_name(reg));
    return;
  }
  const char *const *names = nullptr;
  switch (vex.length) {
    case 128:
      switch (bytemode) {
        case vex_mode:
        case vex128_mode:
        case vex_vsib_q_w_dq_mode:
        case vex_vsib_q_w_d_mode:
          names = names_xmm;
          break;
        case dq_mode:
          if (reg >= 16) {
            oappend("(bad)");
            return;
          }
          names = vex.w ? names64 : names32;
          break;
        default:
          break;
      }
      break;
    case 256:
      switch (bytemode) {
        case vex_mode:
        case vex256_mode:
          names = names_ymm;
          break;
        case vex_vsib_q_w_dq_mode:
        case vex_vsib_q_w_d_mode:
          names = vex.w ? names_ymm : names_xmm;
          break;
        default:
          break;
      }
      break;
    case 512:
      names = names_zmm;
      break;
    default:
      break;
  }
  if (names == nullptr) {
    oappend("(bad)");
    return;
  }
  oappend(vector_name(names, reg));
}

void OP_Mask(int bytemode, int) {
  if (!vex.evex || (bytemode != mask_mode && bytemode != mask_bd_mode)) {
    oappend("(bad)");
    return;
  }
  used_rex(REX_R);
  if ((rex & REX_R) != 0 || !vex.r) {
    BadOp();
    return;
  }
  oappend(names_mask[modrm.reg]);
}

void OP_Rounding(int bytemode, int) {
  if (!vex.evex || (bytemode != evex_rounding_mode && bytemode != evex_sae_mode))
    return;
  if (modrm.mod == 3 && vex.b) {
    if (bytemode == evex_rounding_mode)
      oappend(names_rounding[vex.ll]);
    else
      oappend("{sae}");
  }
}

void OP_LWPCB_E(int, int) {
  if (modrm_ready())
    codep++;
  int reg = modrm.rm;
  if (rex & REX_B)
    reg += 8;
  oappend(vex.w ? names64[reg] : names32[reg]);
}

void OP_LWP_E(int, int) {
  const int reg = vex.register_specifier;
  oappend(vex.w ? names64[reg] : names32[reg]);
}

namespace {

void OP_Vex_2src(int bytemode, int sizeflag) {
  if (modrm.mod == 3) {
    int reg = modrm.rm;
    used_rex(REX_B);
    if (rex & REX_B)
      reg += 8;
    oappend(names_xmm[reg]);
  } else {
    mmx_memory(bytemode, sizeflag);
  }
}

// The immediate byte after the ModRM byte, its SIB and its displacement,
// read without consuming it.
int get_vex_imm8(int sizeflag, int opnum) {
  int bytes_before_imm = 0;
  // For the second operand the memory operand has been printed already,
  // so its SIB and displacement are behind the cursor.
  if (modrm.mod != 3 && opnum == 0) {
    if ((sizeflag & AFLAG) || address_mode == mode_64bit) {
      int base = modrm.rm;
      if (base == SIB_RM) {
        fetch_to(codep + 1);
        base = *codep & 7;
        bytes_before_imm++;
      }
      switch (modrm.mod) {
        case 0:
          if (base == EBP_REG_NUM)
            bytes_before_imm += 4;
          break;
        case 1:
          bytes_before_imm++;
          break;
        case 2:
          bytes_before_imm += 4;
          break;
        default:
          break;
      }
    } else {
      switch (modrm.mod) {
        case 0:
          if (modrm.rm == DISP32_RM_16)
            bytes_before_imm += 2;
          break;
        case 1:
          bytes_before_imm++;
          break;
        case 2:
          bytes_before_imm += 2;
          break;
        default:
          break;
      }
    }
  }
  fetch_to(codep + bytes_before_imm + 1);
  return codep[bytes_before_imm];
}

void OP_EX_VexReg(int bytemode, int sizeflag, int reg) {
  if (reg == -1 && modrm.mod != 3) {
    OP_E_memory(bytemode, sizeflag);
    return;
  }
  if (reg == -1) {
    reg = modrm.rm;
    used_rex(REX_B);
    if (rex & REX_B)
      reg += 8;
  } else if (reg > 7 && address_mode != mode_64bit) {
    BadOp();
  }
  const char *const *names;
  if (vex.length == 128)
    names = names_xmm;
  else if (vex.length == 256)
    names = names_ymm;
  else {
    oappend("(bad)");
    return;
  }
  oappend(names[reg]);
}

int vex_imm8_kept;

}  // namespace

void OP_Vex_2src_1(int bytemode, int sizeflag) {
  if (modrm.mod == 3) {
    if (modrm_ready())
      codep++;
  }
  if (vex.w) {
    oappend(names_xmm[vex.register_specifier]);
  } else {
    OP_Vex_2src(bytemode, sizeflag);
  }
}

void OP_Vex_2src_2(int bytemode, int sizeflag) {
  if (vex.w)
    OP_Vex_2src(bytemode, sizeflag);
  else
    oappend(names_xmm[vex.register_specifier]);
}

void OP_EX_VexW(int bytemode, int sizeflag) {
  int reg = -1;
  if (!vex_w_done) {
    vex_w_done = 1;
    if (modrm_ready())
      codep++;
    if (vex.w)
      reg = get_vex_imm8(sizeflag, 0) >> 4;
  } else {
    if (!vex.w)
      reg = get_vex_imm8(sizeflag, 1) >> 4;
  }
  OP_EX_VexReg(bytemode, sizeflag, reg);
}

void OP_EX_VexImmW(int bytemode, int sizeflag) {
  int reg = -1;
  if (vex_w_done == 0) {
    vex_w_done = 1;
    if (modrm_ready())
      codep++;
    vex_imm8_kept = get_vex_imm8(sizeflag, 0);
    if (vex.w)
      reg = vex_imm8_kept >> 4;
    OP_EX_VexReg(bytemode, sizeflag, reg);
  } else if (vex_w_done == 1) {
    vex_w_done = 2;
    if (!vex.w)
      reg = vex_imm8_kept >> 4;
    OP_EX_VexReg(bytemode, sizeflag, reg);
  } else {
    // The selector in the low bits of the immediate.
    print_immediate(static_cast<zel_vma>(vex_imm8_kept & 0xf));
    codep++;
  }
}

void VEXI4_Fixup(int, int) {
  fetch_to(codep + 1);
  if (*codep++ & 0xf)
    BadOp();
}

void OP_REG_VexI4(int bytemode, int) {
  fetch_to(codep + 1);
  int reg = *codep++;
  if (bytemode != x_mode || (reg & 0xf)) {
    BadOp();
    return;
  }
  reg >>= 4;
  if (reg > 7 && address_mode != mode_64bit)
    BadOp();
  const char *const *names = vex.length == 256 ? names_ymm : names_xmm;
  oappend(names[reg]);
}

void OP_Mwait(int, int) {
  if (!intel_syntax) {
    const char *const *names = address_mode == mode_64bit ? names64 : names32;
    std::strcpy(op_out[0], names[0]);
    std::strcpy(op_out[1], names[1]);
    two_source_ops = 1;
  }
  if (modrm_ready())
    codep++;
}

void OP_Mwaitx(int bytemode, int sizeflag) {
  // mwait's two registers and a third, the timeout in ebx.
  if (!intel_syntax)
    std::strcpy(op_out[2], (address_mode == mode_64bit ? names64 : names32)[3]);
  OP_Mwait(bytemode, sizeflag);
}

void OP_Monitor(int, int) {
  if (!intel_syntax) {
    const char *const *names = address_mode == mode_64bit ? names64 : names32;
    const char *const *op1_names;
    if (!(prefixes & PREFIX_ADDR)) {
      op1_names = address_mode == mode_16bit ? names16 : names;
    } else {
      // The address size shows in the first operand, not as a prefix.
      all_prefixes[last_addr_prefix] = 0;
      op1_names = address_mode != mode_32bit ? names32 : names16;
      used_prefixes |= PREFIX_ADDR;
    }
    std::strcpy(op_out[0], op1_names[0]);
    std::strcpy(op_out[1], names[1]);
    std::strcpy(op_out[2], names[2]);
    two_source_ops = 1;
  }
  if (modrm_ready())
    codep++;
}

namespace {

// Register names of the address size, which also marks the address-size
// prefix used.
const char *const *address_size_names(int sizeflag) {
  used_prefixes |= prefixes & PREFIX_ADDR;
  if (address_mode == mode_64bit)
    return (sizeflag & AFLAG) ? names64 : names32;
  return (sizeflag & AFLAG) ? names32 : names16;
}

}  // namespace

// The register operand that holds an address (movdir64b, enqcmd): of the
// address size, like the memory operand beside it.
void OP_G_address(int, int sizeflag) {
  used_rex(REX_R);
  const int reg = modrm.reg + ((rex & REX_R) ? 8 : 0);
  oappend(address_size_names(sizeflag)[reg]);
}

// The register form whose register holds an address (umonitor).
void OP_E_address(int bytemode, int sizeflag) {
  if (!modrm_ready() || modrm.mod != 3) {
    OP_E(bytemode, sizeflag);
    return;
  }
  codep++;
  used_rex(REX_B);
  const int reg = modrm.rm + ((rex & REX_B) ? 8 : 0);
  oappend(address_size_names(sizeflag)[reg]);
}

void OP_3DNowSuffix(int, int) {
  fetch_to(codep + 1);
  // The suffix byte sits where an immediate would, after the ModRM operand.
  set_output(mnemonicendp, static_cast<size_t>(obuf + sizeof obuf - mnemonicendp));
  const char *mnemonic = Suffix3DNow[*codep++];
  if (mnemonic) {
    oappend(mnemonic);
  } else {
    op_out[0][0] = '\0';
    op_out[1][0] = '\0';
    BadOp();
  }
  mnemonicendp = obufp;
}

// ---------------------------------------------------------------------------
// Fix-ups.

void REP_Fixup(int bytemode, int sizeflag) {
  // 0xf3 reads "rep" on ins, outs, movs, lods and stos.
  if (prefixes & PREFIX_REPZ)
    all_prefixes[last_repz_prefix] = REP_PREFIX;
  switch (bytemode) {
    case al_reg:
    case eAX_reg:
    case indir_dx_reg:
      OP_IMREG(bytemode, sizeflag);
      break;
    case eDI_reg:
      OP_ESreg(bytemode, sizeflag);
      break;
    case eSI_reg:
      OP_DSreg(bytemode, sizeflag);
      break;
    default:
      oappend(INTERNAL_DISASSEMBLER_ERROR);
      break;
  }
}

namespace {

void mark_hle_prefixes() {
  if (prefixes & PREFIX_REPZ)
    all_prefixes[last_repz_prefix] = XRELEASE_PREFIX;
  if (prefixes & PREFIX_REPNZ)
    all_prefixes[last_repnz_prefix] = XACQUIRE_PREFIX;
}

}  // namespace

void HLE_Fixup1(int bytemode, int sizeflag) {
  if (modrm.mod != 3 && (prefixes & PREFIX_LOCK) != 0)
    mark_hle_prefixes();
  OP_E(bytemode, sizeflag);
}

void HLE_Fixup2(int bytemode, int sizeflag) {
  if (modrm.mod != 3)
    mark_hle_prefixes();
  OP_E(bytemode, sizeflag);
}

void HLE_Fixup3(int bytemode, int sizeflag) {
  if (modrm.mod != 3 && last_repz_prefix > last_repnz_prefix && (prefixes & PREFIX_REPZ) != 0)
    all_prefixes[last_repz_prefix] = XRELEASE_PREFIX;
  OP_E(bytemode, sizeflag);
}

void BND_Fixup(int, int) {
  if (prefixes & PREFIX_REPNZ)
    all_prefixes[last_repnz_prefix] = BND_PREFIX;
}

void CMPXCHG8B_Fixup(int bytemode, int sizeflag) {
  used_rex(REX_W);
  if (rex & REX_W) {
    // cmpxchg8b becomes cmpxchg16b.
    if (mnemonicendp - obuf >= 2) {
      mnemonicendp -= 2;
      *mnemonicendp = '\0';
      append_mnemonic("16b");
    }
    bytemode = o_mode;
  } else if ((prefixes & PREFIX_LOCK) != 0) {
    mark_hle_prefixes();
  }
  OP_M(bytemode, sizeflag);
}

void NOP_Fixup1(int bytemode, int sizeflag) {
  if ((prefixes & PREFIX_DATA) != 0 || (rex != 0 && rex != 0x48 && address_mode == mode_64bit)) {
    OP_REG(bytemode, sizeflag);
  } else {
    std::strcpy(obuf, "nop");
    mnemonicendp = obuf + 3;
  }
}

void NOP_Fixup2(int bytemode, int sizeflag) {
  if ((prefixes & PREFIX_DATA) != 0 || (rex != 0 && rex != 0x48 && address_mode == mode_64bit))
    OP_IMREG(bytemode, sizeflag);
}

void FXSAVE_Fixup(int bytemode, int sizeflag) {
  used_rex(REX_W);
  if (rex & REX_W)
    append_mnemonic("64");
  OP_M(bytemode, sizeflag);
}

namespace {

// The AT&T operand-size suffix of an operand that does not show its size.
void append_size_suffix(int sizeflag) {
  used_rex(REX_W);
  if (rex & REX_W) {
    append_mnemonic("q");
  } else {
    append_mnemonic((sizeflag & DFLAG) ? "l" : "w");
    used_prefixes |= (prefixes & PREFIX_DATA);
  }
}

}  // namespace

void MOVBE_Fixup(int bytemode, int sizeflag) {
  if (bytemode != v_mode) {
    oappend(INTERNAL_DISASSEMBLER_ERROR);
  } else if (!intel_syntax) {
    used_rex(REX_W);
    if (sizeflag & SUFFIX_ALWAYS)
      append_size_suffix(sizeflag);
  }
  OP_M(bytemode, sizeflag);
}

void CRC32_Fixup(int bytemode, int sizeflag) {
  if (!intel_syntax) {
    if (bytemode == b_mode) {
      append_mnemonic("b");
    } else if (bytemode == v_mode) {
      append_size_suffix(sizeflag);
    } else {
      oappend(INTERNAL_DISASSEMBLER_ERROR);
    }
  }
  if (modrm.mod == 3) {
    if (modrm_ready())
      codep++;
    used_rex(REX_B);
    const int add = (rex & REX_B) ? 8 : 0;
    const int reg = modrm.rm + add;
    if (bytemode == b_mode) {
      used_rex(0);
      oappend(rex ? names8rex[reg] : names8[reg]);
    } else {
      used_rex(REX_W);
      if (rex & REX_W) {
        oappend(names64[reg]);
      } else {
        // The operand size, not the prefix alone: 16-bit code reads 16 bits unprefixed.
        oappend((sizeflag & DFLAG) ? names32[reg] : names16[reg]);
        used_prefixes |= (prefixes & PREFIX_DATA);
      }
    }
  } else {
    OP_E(bytemode, sizeflag);
  }
}

void VZERO_Fixup(int, int) {
  std::strcpy(obuf, vex.length == 256 ? "vzeroall" : "vzeroupper");
  mnemonicendp = obuf + std::strlen(obuf);
}

namespace {

// Inserts a predicate name `keep` characters before the end of the mnemonic.
void insert_predicate(const op &predicate, unsigned keep) {
  if (static_cast<size_t>(mnemonicendp - obuf) < keep ||
      mnemonicendp + predicate.len >= obuf + sizeof obuf)
    return;
  char *p = mnemonicendp - keep;
  std::memmove(p + predicate.len, p, keep + 1);
  std::memcpy(p, predicate.name, predicate.len);
  mnemonicendp += predicate.len;
}

// The predicate byte of a comparison: its name in the mnemonic, `keep`
// characters before the end, where it has one, else an immediate.
template <size_t N>
void compare_predicate(const op (&predicates)[N], unsigned keep) {
  fetch_to(codep + 1);
  const unsigned cmp_type = *codep++;
  if (cmp_type < N)
    insert_predicate(predicates[cmp_type], keep);
  else
    print_immediate(cmp_type);
}

}  // namespace

void CMP_Fixup(int, int) { compare_predicate(simd_cmp_op, 2); }

void VCMP_Fixup(int, int) { compare_predicate(vex_cmp_op, 2); }

void VPCOM_Fixup(int, int) {
  // The predicate goes before the element type, "b" to "q" or "ub" to "uq".
  const unsigned keep = (mnemonicendp - obuf >= 2 && mnemonicendp[-2] == 'u') ? 2 : 1;
  compare_predicate(xop_cmp_op, keep);
}

void VPCMP_Fixup(int, int) {
  fetch_to(codep + 1);
  const unsigned cmp_type = *codep++;
  // Predicates 3 and 7 have no name in the integer forms.
  if (cmp_type == 3 || cmp_type > 6) {
    print_immediate(cmp_type);
    return;
  }
  const unsigned keep = (mnemonicendp - obuf >= 2 && mnemonicendp[-2] == 'p') ? 1 : 2;
  insert_predicate(simd_cmp_op[cmp_type], keep);
}

// Forms that exist at 512 bits only; the length of the others is refused
// as the table walk refuses a length row's bad column.
void EVEX512_Fixup(int, int) {
  if (vex.length != 512)
    invalid_encoding = true;
}

// EVEX forms that take no mask register.
void NOMASK_Fixup(int, int) {
  if (vex.mask_register_specifier != 0)
    invalid_encoding = true;
}

void PCLMUL_Fixup(int, int) {
  fetch_to(codep + 1);
  const unsigned pclmul_type = *codep++;
  int index;
  switch (pclmul_type) {
    case 0x00:
      index = 0;
      break;
    case 0x01:
      index = 1;
      break;
    case 0x10:
      index = 2;
      break;
    case 0x11:
      index = 3;
      break;
    default:
      print_immediate(pclmul_type);
      return;
  }
  insert_predicate(pclmul_op[index], 3);
}

}  // namespace x86dis
