// The x86 encoder: the ModRM, SIB, VEX and EVEX bytes of a matched
// instruction, and its output as bytes, fix-ups and relaxable fragments.
#include "config/tc-i386-insn-internal.h"

#include <cstring>
#include <utility>

// ---------------------------------------------------------------------------
// Operand processing and encoding.

namespace {

void set_rex_vrex(const reg_entry *r, unsigned rex_bit, bool do_sse2avx) {
  if (r->reg_flags & RegRex)
    i.rex |= rex_bit;
  if (r->reg_flags & RegVRex)
    i.vrex |= rex_bit;
  (void)do_sse2avx;
}

}  // namespace

void process_immext(void) {
  if ((i.tm.cpu_flags.bitfield.cpusse3 || i.tm.cpu_flags.bitfield.cpusvme) &&
      i.operands > 0) {
    for (unsigned x = 0; x < i.operands; x++)
      if (register_number(i.op[x].regs) != x)
        drob_bad("can't use register '%s%s' as operand %d in '%s'.", register_prefix,
                 i.op[x].regs->reg_name, x + 1, i.tm.name);
    i.operands = 0;
  }
  if (i.tm.cpu_flags.bitfield.cpumwaitx && i.operands > 0) {
    yelm_assert(i.operands == 3);
    const unsigned expected[3] = {0, 1, i.tm.extension_opcode == 0xfa ? 2u : 3u};
    for (unsigned x = 0; x < 3; x++)
      if (register_number(i.op[x].regs) != expected[x]) {
        drob_bad("can't use register '%s%s' as operand %d in '%s'.", register_prefix,
                 i.op[x].regs->reg_name, x + 1, i.tm.name);
        break;
      }
    i.operands = 0;
  }
  yelm_assert(i.imm_operands <= 1 &&
              (i.operands <= 2 ||
               ((i.tm.opcode_modifier.bitfield.vex || i.tm.opcode_modifier.bitfield.evex) &&
                i.operands <= 4)));
  expressionS *exp = next_im_expression();
  i.op[i.operands].imms = exp;
  i.types[i.operands] = t_imm8;
  i.operands++;
  i.imm_operands++;
  exp->X_op = O_constant;
  exp->X_add_number = i.tm.extension_opcode;
  exp->X_add_symbol = nullptr;
  exp->X_op_symbol = nullptr;
  i.tm.extension_opcode = None;
}

namespace {

// A zero displacement added to an operand that needs one.
void add_zero_disp(unsigned op, i386_operand_type type) {
  expressionS *exp = next_disp_expression();
  exp->X_op = O_constant;
  exp->X_add_number = 0;
  exp->X_add_symbol = nullptr;
  exp->X_op_symbol = nullptr;
  i.op[op].disps = exp;
  i.disp_operands++;
  i.types[op] = set_or(set_and_not(i.types[op], t_disp), type);
}

const seg_entry *build_modrm_byte(void) {
  const seg_entry *default_seg = nullptr;
  unsigned source, dest;
  // Three-source forms: one source register rides in the upper half of an
  // 8-bit immediate, the one before the destination goes into VEX.vvvv.
  bool three_source = i.tm.opcode_modifier.bitfield.vexsources == 2;
  unsigned three_dest = 0;
  if (three_source) {
    three_dest = i.operands - 1;
    if (i.tm.opcode_modifier.bitfield.veximmext && i.tm.opcode_modifier.bitfield.immext)
      three_dest--;
    unsigned nds = three_dest - 1;
    yelm_assert((i.reg_operands == 4 || (i.reg_operands == 3 && i.mem_operands == 1)) &&
                i.tm.opcode_modifier.bitfield.vexvvvv == 1 &&
                i.tm.opcode_modifier.bitfield.vexw != 0);
    unsigned reg_slot;
    expressionS *exp;
    bool w1 = i.tm.opcode_modifier.bitfield.vexw == 2;
    if (i.imm_operands == 0 || (i.imm_operands == 1 && i.tm.opcode_modifier.bitfield.immext &&
                                !i.types[0].bitfield.vec_imm4)) {
      // No immediate of its own: make one for the register.
      yelm_assert(i.tm.opcode_modifier.bitfield.veximmext);
      reg_slot = w1 ? 1 : 0;
      source = w1 ? 0 : 1;
      if (i.tm.cpu_flags.bitfield.cpufma)
        std::swap(reg_slot, nds);
      exp = next_im_expression();
      exp->X_op = O_constant;
      exp->X_add_number = register_number(i.op[reg_slot].regs) << 4;
      exp->X_add_symbol = nullptr;
      exp->X_op_symbol = nullptr;
      i.op[i.operands].imms = exp;
      i.types[i.operands] = ot({OT_imm8});
      i.operands++;
      i.imm_operands++;
    } else {
      // The 4-bit immediate stays; the register goes into its upper half.
      unsigned imm_op = 0;
      if (w1) {
        source = 1;
        reg_slot = 2;
      } else {
        source = 2;
        reg_slot = 1;
      }
      if (i.tm.opcode_modifier.bitfield.immext) {
        imm_op = i.operands - 1;
        source--;
        reg_slot--;
      } else {
        i.types[0] = ot({OT_imm8});
      }
      exp = i.op[imm_op].imms;
      yelm_assert(exp->X_op == O_constant);
      exp->X_add_number |= register_number(i.op[reg_slot].regs) << 4;
    }
    yelm_assert((i.op[reg_slot].regs->reg_flags & RegVRex) == 0);
    i.vex.register_specifier = i.op[nds].regs;
    i.rm.reg = i.op[three_dest].regs->reg_num;
    set_rex_vrex(i.op[three_dest].regs, REX_R, false);
    if (i.mem_operands == 0) {
      i.rm.mode = 3;
      i.rm.regmem = i.op[source].regs->reg_num;
      set_rex_vrex(i.op[source].regs, REX_B, false);
      return nullptr;
    }
  }

  if (!three_source && i.mem_operands == 0 &&
      ((i.reg_operands == 2 && i.tm.opcode_modifier.bitfield.vexvvvv <= 1) ||
       (i.reg_operands == 3 && i.tm.opcode_modifier.bitfield.vexvvvv == 1))) {
    // Register-only forms.
    switch (i.operands) {
      case 2:
        source = 0;
        break;
      case 3:
        source = (check_imm(i.types[0]) || i.types[0].bitfield.shiftcount) ? 1 : 0;
        break;
      case 4:
        source = (i.imm_operands == 2) ? 2 : (i.types[0].bitfield.imm8 ? 1 : 0);
        break;
      default:
        source = i.types[1].bitfield.imm8 ? 2 : 1;
        break;
    }
    dest = source + 1;
    if (i.rounding && i.rounding->operand == (int)dest)
      dest++;
    if (i.tm.opcode_modifier.bitfield.vexvvvv == 1) {
      // One source goes into VEX.vvvv.
      unsigned vvvv = dest;
      if (!i.tm.operand_types[source].bitfield.baseindex &&
          i.tm.operand_types[dest].bitfield.baseindex) {
        vvvv = source;
        source = dest;
      }
      i.vex.register_specifier = i.op[vvvv].regs;
      dest++;
    }
    i.rm.mode = 3;
    if (!i.tm.operand_types[dest].bitfield.regmem && !check_anymem(i.tm.operand_types[dest])) {
      i.rm.reg = i.op[dest].regs->reg_num;
      i.rm.regmem = i.op[source].regs->reg_num;
      set_rex_vrex(i.op[dest].regs, REX_R, false);
      set_rex_vrex(i.op[source].regs, REX_B, false);
    } else {
      i.rm.reg = i.op[source].regs->reg_num;
      i.rm.regmem = i.op[dest].regs->reg_num;
      set_rex_vrex(i.op[dest].regs, REX_B, false);
      set_rex_vrex(i.op[source].regs, REX_R, false);
    }
    if (flag_code != CODE_64BIT && (i.rex & (REX_R | REX_B))) {
      // Control registers 8-15 outside 64-bit code: LOCK instead of REX.R.
      yelm_assert(i.types[0].bitfield.control || i.types[1].bitfield.control);
      i.rex &= ~(REX_R | REX_B);
      add_prefix(0xf0);
    }
    return nullptr;
  }

  unsigned mem = ~0u;
  if (i.mem_operands) {
    for (mem = 0; mem < i.operands; mem++)
      if (check_anymem(i.types[mem]))
        break;
    yelm_assert(mem < i.operands);
    default_seg = &ds;
    i386_operand_type d32 = flag_code == CODE_64BIT && !i.prefix[ADDR_PREFIX]
                                ? ot({OT_disp32s})
                                : ot({OT_disp32});
    if (i.tm.opcode_modifier.bitfield.vecsib) {
      i.rm.regmem = 4;  // SIB
      if (!i.base_reg) {
        i.sib.base = 5;
        i.rm.mode = 0;
        if (!i.disp_operands || !i.op[mem].disps)
          add_zero_disp(mem, d32);
        else
          i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), d32);
        i.types[mem].bitfield.vec_disp8 = 0;
      }
      i.sib.index = i.index_reg->reg_num;
      set_rex_vrex(i.index_reg, REX_X, false);
    }
    if (!i.base_reg) {
      i.rm.mode = 0;
      if (!i.tm.opcode_modifier.bitfield.vecsib) {
        if (!i.index_reg) {
          // Absolute address.
          if (flag_code == CODE_64BIT) {
            i.rm.regmem = 4;
            i.sib.base = 5;
            i.sib.index = 4;
            i.sib.scale = 0;
            i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), d32);
          } else if ((flag_code == CODE_16BIT) ^ (i.prefix[ADDR_PREFIX] != 0)) {
            i.rm.regmem = 6;
            i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), ot({OT_disp16}));
          } else {
            i.rm.regmem = 5;
            i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), ot({OT_disp32}));
          }
          if (!i.op[mem].disps)
            add_zero_disp(mem, set_and(i.types[mem], t_disp));
        } else {
          i.sib.index = i.index_reg->reg_num == RegEiz || i.index_reg->reg_num == RegRiz
                            ? 4
                            : i.index_reg->reg_num;
          i.sib.base = 5;
          i.sib.scale = i.log2_scale_factor;
          i.rm.regmem = 4;
          if (!i.op[mem].disps || !check_disp(i.types[mem]))
            add_zero_disp(mem, d32);
          else
            i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), d32);
          if (i.index_reg->reg_flags & RegRex)
            i.rex |= REX_X;
        }
      } else if (!i.op[mem].disps) {
        add_zero_disp(mem, d32);
      }
    } else if (i.base_reg->reg_num == RegRip || i.base_reg->reg_num == RegEip) {
      i.rm.regmem = 5;
      i.rm.mode = 0;
      if (!i.op[mem].disps || !check_disp(i.types[mem]))
        add_zero_disp(mem, ot({OT_disp32s}));
      else
        i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), ot({OT_disp32s}));
      i.types[mem].bitfield.vec_disp8 = 0;
      i.flags[mem] |= Operand_PCrel;
    } else if (i.base_reg->reg_type.bitfield.reg16) {
      switch (i.base_reg->reg_num) {
        case 3:  // (%bx)
          i.rm.regmem = i.index_reg ? i.index_reg->reg_num - 6 : 7;
          break;
        case 5:  // (%bp)
          default_seg = &ss;
          if (!i.index_reg) {
            i.rm.regmem = 6;
            if (!check_disp(i.types[mem])) {
              i386_operand_type d8 = ot({OT_disp8});
              if (i.tm.operand_types[mem].bitfield.vec_disp8)
                d8 = ot({OT_vec_disp8});
              add_zero_disp(mem, d8);
            }
          } else {
            i.rm.regmem = i.index_reg->reg_num - 6 + 2;
          }
          break;
        default:  // (%si) -> 4 or (%di) -> 5
          i.rm.regmem = i.base_reg->reg_num - 6 + 4;
      }
      i.rm.mode = i.types[mem].bitfield.disp8 || i.types[mem].bitfield.vec_disp8 ? 1
                  : check_disp(i.types[mem])                                     ? 2
                                                                                 : 0;
      if (i.rm.mode == 2)
        i.types[mem] = set_or(set_and_not(i.types[mem], t_disp), ot({OT_disp16}));
    } else {
      // 32- or 64-bit base.
      if (flag_code == CODE_64BIT && check_disp(i.types[mem])) {
        i386_operand_type keep = ot({});
        keep.bitfield.disp8 = i.types[mem].bitfield.disp8;
        keep.bitfield.vec_disp8 = i.types[mem].bitfield.vec_disp8;
        i.types[mem] = set_or(set_and_not(set_and_not(i.types[mem], t_disp),
                                          ot({OT_vec_disp8})),
                              set_or(keep, d32));
      }
      if (!i.tm.opcode_modifier.bitfield.vecsib)
        i.rm.regmem = i.base_reg->reg_num;
      if (i.base_reg->reg_flags & RegRex)
        i.rex |= REX_B;
      i.sib.base = i.base_reg->reg_num;
      if ((i.base_reg->reg_num & 7) == 4 || (i.base_reg->reg_num & 7) == 5) {
        if (!(i.base_reg->reg_flags & RegRex))
          default_seg = &ss;
      }
      if (i.base_reg->reg_num == 5 && !check_disp(i.types[mem]) &&
          !i.types[mem].bitfield.vec_disp8) {
        i386_operand_type d8 = ot({OT_disp8});
        if (i.tm.operand_types[mem].bitfield.vec_disp8)
          d8 = ot({OT_vec_disp8});
        add_zero_disp(mem, d8);
      }
      i.sib.scale = i.log2_scale_factor;
      if (!i.index_reg) {
        i.sib.index = 4;
      } else if (!i.tm.opcode_modifier.bitfield.vecsib) {
        i.sib.index = i.index_reg->reg_num == RegEiz || i.index_reg->reg_num == RegRiz
                          ? 4
                          : i.index_reg->reg_num;
        i.rm.regmem = 4;
        if (i.index_reg->reg_flags & RegRex)
          i.rex |= REX_X;
      }
      if (i.disp_operands && i.op[mem].disps &&
          (i.reloc[mem] == ZEL_RELOC_386_TLS_DESC_CALL ||
           i.reloc[mem] == ZEL_RELOC_X86_64_TLSDESC_CALL)) {
        i.rm.mode = 0;
      } else {
        if (!check_disp(i.types[mem]) && !i.types[mem].bitfield.vec_disp8 &&
            i.disp_encoding) {
          add_zero_disp(mem, i.disp_encoding == disp_encoding_8bit ? ot({OT_disp8}) : d32);
        }
        i.rm.mode = i.types[mem].bitfield.disp8 || i.types[mem].bitfield.vec_disp8 ? 1
                    : check_disp(i.types[mem])                                     ? 2
                                                                                   : 0;
        if (i.rm.mode == 2) {
          bool d8 = i.types[mem].bitfield.disp8;
          (void)d8;
          i.types[mem].bitfield.disp8 = 0;
        }
      }
    }
    // A forced 8-bit or 32-bit displacement with .d8/.d32.
    if (i.rm.mode == 1 && i.disp_encoding == disp_encoding_32bit &&
        i.types[mem].bitfield.disp8) {
      i.types[mem].bitfield.disp8 = 0;
      i.rm.mode = 2;
    }
  }

  // The register operands.
  if (three_source) {
    // Placed by the three-source step above.
  } else if (i.tm.opcode_modifier.bitfield.vexsources == 1) {
    // Two XOP sources: VEX.W chooses which of the first two is in vvvv.
    bool w1 = i.tm.opcode_modifier.bitfield.vexw == 2;
    if (!check_imm(i.types[0]))
      i.vex.register_specifier = i.op[w1 ? 1 : 0].regs;
    i.rm.reg = i.op[2].regs->reg_num;
    set_rex_vrex(i.op[2].regs, REX_R, false);
    if (!i.mem_operands) {
      unsigned rm = w1 ? 0 : 1;
      i.rm.mode = 3;
      i.rm.regmem = i.op[rm].regs->reg_num;
      set_rex_vrex(i.op[rm].regs, REX_B, false);
    }
  } else if (i.tm.opcode_modifier.bitfield.vexvvvv == 3) {
    i.vex.register_specifier = i.op[2].regs;
    if (!i.mem_operands) {
      i.rm.mode = 3;
      i.rm.regmem = i.op[1].regs->reg_num;
      set_rex_vrex(i.op[1].regs, REX_B, false);
    }
  } else if (i.reg_operands) {
    unsigned op;
    for (op = 0; op < i.operands; op++) {
      const i386_operand_type &t = i.types[op];
      if (check_reg(t) || t.bitfield.regmmx || vector_register(t) || t.bitfield.regbnd ||
          t.bitfield.regmask || t.bitfield.sreg2 || t.bitfield.sreg3 || t.bitfield.control ||
          t.bitfield.debug || t.bitfield.test)
        break;
    }
    unsigned vex_reg = ~0u;
    if (i.tm.opcode_modifier.bitfield.vexvvvv == 1) {
      if (op > mem) {
        vex_reg = op++;
      } else if (!i.tm.operand_types[op].bitfield.baseindex &&
                 i.tm.operand_types[op + 1].bitfield.baseindex) {
        vex_reg = op;
        op += 2;
      } else {
        vex_reg = op + 1;
      }
    } else if (i.tm.opcode_modifier.bitfield.vexvvvv == 2) {
      vex_reg = i.mem_operands ? 1 : op + 1;
    }
    if (vex_reg != ~0u)
      i.vex.register_specifier = i.op[vex_reg].regs;
    if (op < i.operands && op != vex_reg) {
      if (i.tm.extension_opcode != None) {
        i.rm.regmem = i.op[op].regs->reg_num;
        set_rex_vrex(i.op[op].regs, REX_B, false);
      } else {
        i.rm.reg = i.op[op].regs->reg_num;
        set_rex_vrex(i.op[op].regs, REX_R, false);
      }
    }
    if (!i.mem_operands)
      i.rm.mode = 3;
  }
  if (i.tm.extension_opcode != None)
    i.rm.reg = i.tm.extension_opcode;
  return default_seg;
}

// Appends a copy of operand `from` as a new last operand.
void duplicate_operand(unsigned from) {
  unsigned to = i.operands;
  i.op[to] = i.op[from];
  i.types[to] = i.types[from];
  i.tm.operand_types[to] = i.tm.operand_types[from];
  i.flags[to] = i.flags[from];
  i.operands++;
  i.reg_operands++;
  i.tm.operands++;
}

}  // namespace

int process_operands(void) {
  const seg_entry *default_seg = nullptr;

  if (i.tm.opcode_modifier.bitfield.sse2avx && i.tm.opcode_modifier.bitfield.vexvvvv) {
    // An SSE mnemonic encoded with VEX: the destination is also the first
    // source, in VEX.vvvv.
    unsigned dupl = i.operands - 1;
    if (i.tm.opcode_modifier.bitfield.firstxmm0) {
      if (register_number(i.op[0].regs) != 0)
        return bad_implicit_operand(1);
      if (i.tm.opcode_modifier.bitfield.vexsources == 2) {
        duplicate_operand(dupl);
      } else {
        // Operand 0 goes; the destination stays twice.
        for (unsigned j = 1; j < i.operands; j++) {
          i.op[j - 1] = i.op[j];
          i.types[j - 1] = i.types[j];
          i.tm.operand_types[j - 1] = i.tm.operand_types[j];
          i.flags[j - 1] = i.flags[j];
        }
      }
    } else if (i.tm.opcode_modifier.bitfield.implicit1stxmm0) {
      for (unsigned j = i.operands; j > 0; j--) {
        i.op[j] = i.op[j - 1];
        i.types[j] = i.types[j - 1];
        i.tm.operand_types[j] = i.tm.operand_types[j - 1];
        i.flags[j] = i.flags[j - 1];
      }
      i.op[0].regs = static_cast<const reg_entry *>(hash_find(reg_hash, "xmm0"));
      i.types[0] = ot({OT_regxmm});
      i.tm.operand_types[0] = ot({OT_regxmm});
      i.flags[0] = 0;
      i.operands++;
      i.reg_operands++;
      i.tm.operands++;
      duplicate_operand(i.operands - 1);
    } else {
      duplicate_operand(dupl);
    }
    if (i.tm.opcode_modifier.bitfield.immext)
      process_immext();
  } else if (i.tm.opcode_modifier.bitfield.firstxmm0) {
    if (register_number(i.op[0].regs) != 0)
      return bad_implicit_operand(i.types[0].bitfield.regxmm);
    for (unsigned j = 1; j < i.operands; j++) {
      i.op[j - 1] = i.op[j];
      i.types[j - 1] = i.types[j];
      i.tm.operand_types[j - 1] = i.tm.operand_types[j];
      i.flags[j - 1] = i.flags[j];
    }
    i.operands--;
    i.reg_operands--;
    i.tm.operands--;
  } else if (i.tm.opcode_modifier.bitfield.regkludge) {
    // The single register operand goes into both fields.
    unsigned first_reg_op = check_reg(i.types[0]) ? 0 : 1;
    i.op[first_reg_op + 1].regs = i.op[first_reg_op].regs;
    i.types[first_reg_op + 1] = i.types[first_reg_op];
    i.operands++;
    i.reg_operands = 2;
  }

  if (i.tm.opcode_modifier.bitfield.shortform) {
    if (i.types[0].bitfield.sreg2 || i.types[0].bitfield.sreg3) {
      if (i.tm.base_opcode == 0x07 && i.op[0].regs->reg_num == 1) {
        drob_bad("you can't `pop %scs'", register_prefix);
        return 0;
      }
      i.tm.base_opcode |= i.op[0].regs->reg_num << 3;
      if ((i.op[0].regs->reg_flags & RegRex) != 0)
        i.rex |= REX_B;
    } else {
      unsigned op = (i.types[0].bitfield.floatreg || check_reg(i.types[0])) ? 0 : 1;
      i.tm.base_opcode |= i.op[op].regs->reg_num;
      if ((i.op[op].regs->reg_flags & RegRex) != 0)
        i.rex |= REX_B;
      if (!quiet_warnings && i.tm.opcode_modifier.bitfield.ugh) {
        if (i.operands == 2)
          drob_warn("translating to `%s %s%s,%s%s'", i.tm.name, register_prefix,
                    i.op[!intel_syntax].regs->reg_name, register_prefix,
                    i.op[intel_syntax].regs->reg_name);
        else
          drob_warn("translating to `%s %s%s'", i.tm.name, register_prefix,
                    i.op[0].regs->reg_name);
      }
    }
  } else if (i.tm.opcode_modifier.bitfield.modrm) {
    default_seg = build_modrm_byte();
  } else if ((i.tm.base_opcode & ~3u) == 0xa0 || i.tm.opcode_modifier.bitfield.isstring) {
    default_seg = &ds;
  }

  if (i.tm.base_opcode == 0x8d && i.seg[0] && !quiet_warnings)
    drob_warn("segment override on `%s' is ineffectual", i.tm.name);

  if (i.seg[0] && i.seg[0] != default_seg) {
    if (!add_prefix(i.seg[0]->seg_prefix))
      return 0;
  }
  return 1;
}

namespace {

// The implied-prefix code (pp) that VEX and EVEX share.
unsigned implied_prefix_code(void) {
  switch ((i.tm.base_opcode >> 8) & 0xff) {
    case 0: return 0;
    case 0x66: return 1;
    case 0xf3: return 2;
    case 0xf2: return 3;
    default: yelm_abort();
  }
}

}  // namespace

void build_vex_prefix(const insn_template *t) {
  unsigned register_specifier;
  if (i.vex.register_specifier) {
    register_specifier = ~register_number(i.vex.register_specifier) & 0xf;
    yelm_assert((i.vex.register_specifier->reg_flags & RegVRex) == 0);
  } else {
    register_specifier = 0xf;
  }
  // The 2-byte form by exchanging operands, when the swapped row exists.
  if (!i.swap_operand && i.operands == i.reg_operands &&
      i.tm.opcode_modifier.bitfield.vexopcode == 0 && i.tm.opcode_modifier.bitfield.s &&
      i.rex == REX_B) {
    unsigned xchg = i.operands - 1;
    std::swap(i.types[0], i.types[xchg]);
    std::swap(i.op[0], i.op[xchg]);
    yelm_assert(i.rm.mode == 3);
    i.rex = REX_R;
    std::swap(i.rm.regmem, i.rm.reg);
    i.tm = t[1];
  }
  unsigned vector_length;
  if (i.tm.opcode_modifier.bitfield.vex == 3)
    vector_length = avxscalar;
  else
    vector_length = i.tm.opcode_modifier.bitfield.vex == 2 ? 1 : 0;
  unsigned implied_prefix = implied_prefix_code();
  if (i.tm.opcode_modifier.bitfield.vexopcode == 0 && i.tm.opcode_modifier.bitfield.vexw != 2 &&
      (i.rex & (REX_W | REX_X | REX_B)) == 0) {
    unsigned r = (i.rex & REX_R) ? 0 : 1;
    i.vex.length = 2;
    i.vex.bytes[0] = 0xc5;
    i.vex.bytes[1] = (r << 7 | register_specifier << 3 | vector_length << 2 | implied_prefix);
  } else {
    unsigned m;
    i.vex.length = 3;
    switch (i.tm.opcode_modifier.bitfield.vexopcode) {
      case 0: m = 1; i.vex.bytes[0] = 0xc4; break;
      case 1: m = 2; i.vex.bytes[0] = 0xc4; break;
      case 2: m = 3; i.vex.bytes[0] = 0xc4; break;
      case 3: m = 8; i.vex.bytes[0] = 0x8f; break;
      case 4: m = 9; i.vex.bytes[0] = 0x8f; break;
      case 5: m = 10; i.vex.bytes[0] = 0x8f; break;
      default: yelm_abort();
    }
    i.vex.bytes[1] = ((~i.rex & 7) << 5) | m;
    unsigned w = (i.rex & REX_W) ? 1 : 0;
    if (i.tm.opcode_modifier.bitfield.vexw == 2)
      w = 1;
    i.vex.bytes[2] = (w << 7 | register_specifier << 3 | vector_length << 2 | implied_prefix);
  }
}

void build_evex_prefix(void) {
  unsigned char *b = i.vex.bytes;
  unsigned register_specifier;
  b[3] = 0;
  // The fifth bit of VEX.vvvv (V') is inverted in bit 3 of the last byte;
  // without a vvvv register it carries an upper-16 vector index instead.
  if (i.vex.register_specifier) {
    yelm_assert((i.vrex & REX_X) == 0);
    register_specifier = ~register_number(i.vex.register_specifier) & 0xf;
    if (!(i.vex.register_specifier->reg_flags & RegVRex))
      b[3] = 0x08;
  } else {
    register_specifier = 0xf;
    if (!(i.vrex & REX_X))
      b[3] = 0x08;
    else
      i.vrex &= ~REX_X;
  }
  unsigned implied_prefix = implied_prefix_code();
  unsigned m;
  switch (i.tm.opcode_modifier.bitfield.vexopcode) {
    case 0: m = 1; break;
    case 1: m = 2; break;
    case 2: m = 3; break;
    default: yelm_abort();
  }
  i.vex.length = 4;
  b[0] = 0x62;
  b[1] = ((~i.rex & 7) << 5) | m;
  if (!(i.vrex & REX_R))
    b[1] |= 0x10;
  else
    i.vrex &= ~REX_R;
  if (i.vrex & REX_B) {
    // A register operand in r/m leaves EVEX.X free for its fifth bit.
    yelm_assert(i.mem_operands == 0);
    b[1] &= ~0x40;
    i.vrex &= ~REX_B;
  }
  yelm_assert(i.vrex == 0);
  unsigned w = (i.rex & REX_W) ? 1 : 0;
  if (i.tm.opcode_modifier.bitfield.vexw == 2)
    w = 1;
  else if (i.tm.opcode_modifier.bitfield.vexw == 0 && !w)
    w = evexwig == evexw1;
  b[2] = w << 7 | register_specifier << 3 | 0x04 | implied_prefix;
  if (i.mask && i.mask->zeroing)
    b[3] |= 0x80;
  if (!i.rounding) {
    unsigned vec_length;
    switch (i.tm.opcode_modifier.bitfield.evex) {
      case 1: vec_length = 2; break;
      case 2: vec_length = 0; break;
      case 3: vec_length = 1; break;
      case 4: vec_length = evexlig; break;
      default: yelm_abort();
    }
    b[3] |= vec_length << 5;
    if (i.broadcast)
      b[3] |= 0x10;
  } else {
    unsigned rc = i.rounding->type == saeonly ? evexrcig : i.rounding->type;
    b[3] |= 0x10 | rc << 5;
  }
  if (i.mask && i.mask->mask)
    b[3] |= i.mask->mask->reg_num;
}

// ---------------------------------------------------------------------------
// Output.

offsetT offset_in_range(offsetT val, int size) {
  addressT mask;
  switch (size) {
    case 1: mask = ((addressT)1 << 8) - 1; break;
    case 2: mask = ((addressT)1 << 16) - 1; break;
    case 4: mask = ((addressT)2 << 31) - 1; break;
    case 8: mask = ~(addressT)0; break;
    default: yelm_abort();
  }
  // Outside 64-bit addressing a 32-bit value is taken as signed.
  if ((flag_code != CODE_64BIT || i.prefix[ADDR_PREFIX]) &&
      (val & ~(offsetT)0xffffffff) == 0)
    val = sign_extend32(val);
  if ((val & ~mask) != 0 && (val & ~mask) != ~mask) {
    char buf1[40], buf2[40];
    sprint_value(buf1, val);
    sprint_value(buf2, val & mask);
    drob_warn("%s shortened to %s", buf1, buf2);
  }
  return val & mask;
}

zel_reloc_code_real_type reloc(unsigned int size, int pcrel, int sign,
                               zel_reloc_code_real_type other) {
  if (other != ZEL_RELOC_NONE) {
    if (size == 8) {
      switch (other) {
        case ZEL_RELOC_X86_64_GOT32:
          return ZEL_RELOC_X86_64_GOT64;
        case ZEL_RELOC_X86_64_GOTPLT64:
          return ZEL_RELOC_X86_64_GOTPLT64;
        case ZEL_RELOC_X86_64_PLTOFF64:
          return ZEL_RELOC_X86_64_PLTOFF64;
        case ZEL_RELOC_X86_64_GOTPC32:
          other = ZEL_RELOC_X86_64_GOTPC64;
          break;
        case ZEL_RELOC_X86_64_GOTPCREL:
          other = ZEL_RELOC_X86_64_GOTPCREL64;
          break;
        case ZEL_RELOC_X86_64_TPOFF32:
          other = ZEL_RELOC_X86_64_TPOFF64;
          break;
        case ZEL_RELOC_X86_64_DTPOFF32:
          other = ZEL_RELOC_X86_64_DTPOFF64;
          break;
        default:
          break;
      }
    }
    if (other == ZEL_RELOC_SIZE32) {
      if (size == 8)
        other = ZEL_RELOC_SIZE64;
      if (pcrel) {
        drob_bad("there are no pc-relative size relocations");
        return ZEL_RELOC_NONE;
      }
    }
    // Sign-extension of a 32-bit field only matters in 64-bit code.
    if (size == 4 && (flag_code != CODE_64BIT || disallow_64bit_reloc))
      sign = -1;
    const reloc_howto_type *rel = zel_reloc_type_lookup(stdoutput, other);
    if (!rel) {
      drob_bad("unknown relocation (%u)", (unsigned)other);
    } else if (size != zel_get_reloc_size(rel)) {
      drob_bad("%u-byte relocation cannot be applied to %u-byte field",
               zel_get_reloc_size(rel), size);
    } else if (pcrel && !rel->pc_relative) {
      drob_bad("non-pc-relative relocation for pc-relative field");
    } else if ((rel->complain_on_overflow == complain_overflow_signed && !sign) ||
               (rel->complain_on_overflow == complain_overflow_unsigned && sign > 0)) {
      drob_bad("relocated field and relocation type differ in signedness");
    } else {
      return other;
    }
    return ZEL_RELOC_NONE;
  }

  if (pcrel) {
    if (!sign)
      drob_bad("there are no unsigned pc-relative relocations");
    switch (size) {
      case 1: return ZEL_RELOC_8_PCREL;
      case 2: return ZEL_RELOC_16_PCREL;
      case 4: return ZEL_RELOC_32_PCREL;
      case 8: return ZEL_RELOC_64_PCREL;
    }
    drob_bad("cannot do %u byte pc-relative relocation", size);
  } else {
    if (sign > 0) {
      switch (size) {
        case 4: return ZEL_RELOC_X86_64_32S;
      }
    } else {
      switch (size) {
        case 1: return ZEL_RELOC_8;
        case 2: return ZEL_RELOC_16;
        case 4: return ZEL_RELOC_32;
        case 8: return ZEL_RELOC_64;
      }
    }
    drob_bad("cannot do %s %u byte relocation", sign > 0 ? "signed" : "unsigned", size);
  }
  return ZEL_RELOC_NONE;
}

namespace {

int imm_size(unsigned n) {
  if (i.types[n].bitfield.imm64)
    return 8;
  if (i.types[n].bitfield.imm8 || i.types[n].bitfield.imm8s)
    return 1;
  if (i.types[n].bitfield.imm16)
    return 2;
  return 4;
}

int disp_size(unsigned n) {
  if (i.types[n].bitfield.disp64)
    return 8;
  if (i.types[n].bitfield.disp8 || i.types[n].bitfield.vec_disp8)
    return 1;
  if (i.types[n].bitfield.disp16)
    return 2;
  return 4;
}

// The distance from the start of the instruction to the field at `p`.
offsetT distance_from_insn_start(fragS *insn_start_frag, offsetT insn_start_off, char *p) {
  offsetT add;
  if (insn_start_frag == frag_now)
    add = (p - frag_now->fr_literal) - insn_start_off;
  else {
    add = insn_start_frag->fr_fix - insn_start_off;
    for (fragS *fr = insn_start_frag->fr_next; fr && fr != frag_now; fr = fr->fr_next)
      add += fr->fr_fix;
    add += p - frag_now->fr_literal;
  }
  return add;
}

bool got_symbol_expression(const expressionS *e) {
  return GOT_symbol && e->X_add_symbol == GOT_symbol &&
         (e->X_op == O_symbol ||
          (e->X_op == O_add && e->X_op_symbol &&
           symbol_get_value_expression(e->X_op_symbol)->X_op == O_subtract));
}

void output_disp(fragS *insn_start_frag, offsetT insn_start_off) {
  for (unsigned n = 0; n < i.operands; n++) {
    if (!(i.types[n].bitfield.vec_disp8 || check_disp(i.types[n])))
      continue;
    expressionS *e = i.op[n].disps;
    if (!e)
      continue;
    if (e->X_op == O_constant) {
      int size = disp_size(n);
      offsetT val = e->X_add_number;
      if (i.types[n].bitfield.vec_disp8)
        val >>= i.memshift;
      val = offset_in_range(val, size);
      char *p = frag_more(size);
      md_number_to_chars(p, val, size);
      continue;
    }
    int size = disp_size(n);
    yelm_assert(size != 1 || i.types[n].bitfield.vec_disp8 == 0);
    int sign = i.types[n].bitfield.disp32s;
    int pcrel = (i.flags[n] & Operand_PCrel) != 0;
    if (pcrel && i.imm_operands) {
      // The target is relative to the end of the instruction.
      unsigned imm = 0;
      for (unsigned k = 0; k < i.operands; k++)
        if (check_imm(i.types[k])) {
          imm = k;
          break;
        }
      yelm_assert(i.imm_operands == 1 || (i.rounding && i.imm_operands == 2));
      int sz = imm_size(imm);
      e->X_add_number -= sz;
    }
    char *p = frag_more(size);
    zel_reloc_code_real_type reloc_type = reloc(size, pcrel, sign, i.reloc[n]);
    if (GOT_symbol && e->X_add_symbol == GOT_symbol &&
        ((reloc_type == ZEL_RELOC_32 || reloc_type == ZEL_RELOC_X86_64_32S ||
          (object_64bit && reloc_type == ZEL_RELOC_64)) &&
         got_symbol_expression(e))) {
      if (!object_64bit) {
        reloc_type = ZEL_RELOC_386_GOTPC;
        e->X_add_number += distance_from_insn_start(insn_start_frag, insn_start_off, p);
      } else {
        reloc_type = reloc_type == ZEL_RELOC_64 ? ZEL_RELOC_X86_64_GOTPC64
                                                : ZEL_RELOC_X86_64_GOTPC32;
      }
    } else if (GOT_symbol && e->X_add_symbol == GOT_symbol &&
               reloc_type == ZEL_RELOC_32_PCREL) {
      if (!object_64bit) {
        reloc_type = ZEL_RELOC_386_GOTPC;
        e->X_add_number += distance_from_insn_start(insn_start_frag, insn_start_off, p);
      } else {
        reloc_type = ZEL_RELOC_X86_64_GOTPC32;
      }
    }
    fixS *fixP = fix_new_exp(frag_now, p - frag_now->fr_literal, size, e, pcrel, reloc_type);
    // Loads through the GOT the linker may relax.
    if ((generate_relax_relocations ||
         (!object_64bit && i.rm.mode == 0 && i.rm.regmem == 5)) &&
        (i.rm.mode == 2 || (i.rm.mode == 0 && i.rm.regmem == 5)) &&
        ((i.operands == 1 && i.tm.base_opcode == 0xff &&
          (i.rm.reg == 2 || i.rm.reg == 4)) ||
         (i.operands == 2 &&
          (i.tm.base_opcode == 0x8b || i.tm.base_opcode == 0x85 ||
           (i.tm.base_opcode & 0xc7) == 0x03)))) {
      if (object_64bit) {
        fixP->fx_tcbit = i.rex != 0;
        if (i.base_reg && (i.base_reg->reg_num == RegRip || i.base_reg->reg_num == RegEip) &&
            !i.base_reg->reg_type.bitfield.reg32 && !i.base_reg->reg_type.bitfield.reg64)
          fixP->fx_tcbit2 = 1;
      } else {
        fixP->fx_tcbit2 = 1;
      }
    }
  }
}

void output_imm(fragS *insn_start_frag, offsetT insn_start_off) {
  for (unsigned n = 0; n < i.operands; n++) {
    if (i.rounding && (int)n == i.rounding->operand)
      continue;
    if (!check_imm(i.types[n]))
      continue;
    expressionS *e = i.op[n].imms;
    int size = imm_size(n);
    if (e->X_op == O_constant) {
      offsetT val = offset_in_range(e->X_add_number, size);
      char *p = frag_more(size);
      md_number_to_chars(p, val, size);
      continue;
    }
    int sign;
    if (i.types[n].bitfield.imm32s &&
        (i.suffix == 'q' || (!i.suffix && i.tm.opcode_modifier.bitfield.no_lsuf)))
      sign = 1;
    else
      sign = 0;
    char *p = frag_more(size);
    zel_reloc_code_real_type reloc_type = reloc(size, 0, sign, i.reloc[n]);
    if ((reloc_type == ZEL_RELOC_32 || reloc_type == ZEL_RELOC_X86_64_32S ||
         reloc_type == ZEL_RELOC_64) &&
        got_symbol_expression(e)) {
      if (!object_64bit)
        reloc_type = ZEL_RELOC_386_GOTPC;
      else if (size == 4)
        reloc_type = ZEL_RELOC_X86_64_GOTPC32;
      else
        reloc_type = ZEL_RELOC_X86_64_GOTPC64;
      e->X_add_number += distance_from_insn_start(insn_start_frag, insn_start_off, p);
    }
    fix_new_exp(frag_now, p - frag_now->fr_literal, size, e, 0, reloc_type);
  }
}

void output_branch(void) {
  int code16 = flag_code == CODE_16BIT ? CODE16 : 0;
  int prefix = 0;
  if (i.prefix[DATA_PREFIX] != 0) {
    prefix = 1;
    i.prefixes -= 1;
    code16 ^= CODE16;
  }
  if (i.prefix[SEG_PREFIX] == 0x2e || i.prefix[SEG_PREFIX] == 0x3e) {
    prefix++;
    i.prefixes--;
  }
  if (i.prefix[REX_PREFIX] != 0) {
    prefix++;
    i.prefixes--;
  }
  if (i.prefix[BND_PREFIX] != 0) {
    frag_append_1_char(i.prefix[BND_PREFIX]);
    i.prefixes--;
  }
  if (i.prefixes != 0 && !intel_syntax)
    drob_warn("skipping prefixes on this instruction");

  frag_grow(prefix + 2 + 4);
  char *p = frag_more(prefix + 1);
  if (i.prefix[DATA_PREFIX] != 0)
    *p++ = 0x66;
  if (i.prefix[SEG_PREFIX] == 0x2e || i.prefix[SEG_PREFIX] == 0x3e)
    *p++ = i.prefix[SEG_PREFIX];
  if (i.prefix[REX_PREFIX] != 0)
    *p++ = i.prefix[REX_PREFIX];
  *p = i.tm.base_opcode;

  int subtype;
  int size = i.disp_encoding == disp_encoding_32bit ? BIG : SMALL;
  if ((unsigned char)*p == 0xeb)
    subtype = ENCODE_RELAX_STATE(UNCOND_JUMP, size);
  else if (cpu_arch_flags.bitfield.cpui386)
    subtype = ENCODE_RELAX_STATE(COND_JUMP, size);
  else
    subtype = ENCODE_RELAX_STATE(COND_JUMP86, size);
  subtype |= code16;

  symbolS *sym = i.op[0].disps->X_add_symbol;
  offsetT off = i.op[0].disps->X_add_number;
  if (i.op[0].disps->X_op != O_constant && i.op[0].disps->X_op != O_symbol) {
    sym = make_expr_symbol(i.op[0].disps);
    off = 0;
  }
  frag_var(rs_machine_dependent, 5, i.reloc[0], subtype, sym, off, p);
}

void output_jump(void) {
  int size;
  if (i.tm.opcode_modifier.bitfield.jumpbyte) {
    size = 1;
    if (i.prefix[ADDR_PREFIX] != 0) {
      frag_append_1_char(0x67);
      i.prefixes -= 1;
    }
    if (i.prefix[SEG_PREFIX] == 0x2e || i.prefix[SEG_PREFIX] == 0x3e) {
      frag_append_1_char(i.prefix[SEG_PREFIX]);
      i.prefixes -= 1;
    }
  } else {
    int code16 = flag_code == CODE_16BIT ? CODE16 : 0;
    if (i.prefix[DATA_PREFIX] != 0) {
      frag_append_1_char(0x66);
      i.prefixes -= 1;
      code16 ^= CODE16;
    }
    size = code16 ? 2 : 4;
  }
  if (i.prefix[REX_PREFIX] != 0) {
    frag_append_1_char(i.prefix[REX_PREFIX]);
    i.prefixes -= 1;
  }
  if (i.prefix[BND_PREFIX] != 0) {
    frag_append_1_char(i.prefix[BND_PREFIX]);
    i.prefixes -= 1;
  }
  if (i.prefixes != 0 && !intel_syntax)
    drob_warn("skipping prefixes on this instruction");

  char *p = frag_more(i.tm.opcode_length + size);
  switch (i.tm.opcode_length) {
    case 2:
      *p++ = i.tm.base_opcode >> 8;
      [[fallthrough]];
    case 1:
      *p++ = i.tm.base_opcode;
      break;
    default:
      yelm_abort();
  }
  fixS *fixP = fix_new_exp(frag_now, p - frag_now->fr_literal, size, i.op[0].disps, 1,
                           reloc(size, 1, 1, i.reloc[0]));
  if (size == 1)
    fixP->fx_signed = 1;
}

void output_interseg_jump(void) {
  int size = 4;
  int prefix = 0;
  int code16 = flag_code == CODE_16BIT ? CODE16 : 0;
  if (i.prefix[DATA_PREFIX] != 0) {
    prefix = 1;
    i.prefixes -= 1;
    code16 ^= CODE16;
  }
  if (i.prefix[REX_PREFIX] != 0) {
    prefix++;
    i.prefixes -= 1;
  }
  if (code16)
    size = 2;
  if (i.prefixes != 0 && !intel_syntax)
    drob_warn("skipping prefixes on this instruction");

  char *p = frag_more(prefix + 1 + 2 + size);
  if (i.prefix[DATA_PREFIX] != 0)
    *p++ = 0x66;
  if (i.prefix[REX_PREFIX] != 0)
    *p++ = i.prefix[REX_PREFIX];
  *p++ = i.tm.base_opcode;
  if (i.op[1].imms->X_op == O_constant) {
    offsetT n = i.op[1].imms->X_add_number;
    if (size == 2 && !fits_in_unsigned_word(n) && !fits_in_signed_word(n)) {
      drob_bad("16-bit jump out of range");
      return;
    }
    md_number_to_chars(p, n, size);
  } else {
    fix_new_exp(frag_now, p - frag_now->fr_literal, size, i.op[1].imms, 0,
                reloc(size, 0, 0, i.reloc[1]));
  }
  if (i.op[0].imms->X_op != O_constant)
    drob_bad("can't handle non absolute segment in `%s'", i.tm.name);
  md_number_to_chars(p + size, (valueT)i.op[0].imms->X_add_number, 2);
}

}  // namespace

void output_insn(void) {
  dwarf2_emit_insn(0);
  fragS *insn_start_frag = frag_now;
  offsetT insn_start_off = frag_now_fix();

  if (i.tm.opcode_modifier.bitfield.jump) {
    output_branch();
    return;
  }
  if (i.tm.opcode_modifier.bitfield.jumpbyte || i.tm.opcode_modifier.bitfield.jumpdword) {
    output_jump();
    return;
  }
  if (i.tm.opcode_modifier.bitfield.jumpintersegment) {
    output_interseg_jump();
    return;
  }

  if (avoid_fence && i.tm.base_opcode == 0x0fae && i.operands == 1 &&
      i.imm_operands == 1 &&
      (i.op[0].imms->X_add_number == 0xe8 || i.op[0].imms->X_add_number == 0xf0 ||
       i.op[0].imms->X_add_number == 0xf8)) {
    // lock addl $0,(%esp) (or %rsp) serializes as well.
    char *p = frag_more(5);
    static const unsigned char locked_add[] = {0xf0, 0x83, 0x04, 0x24, 0x00};
    memcpy(p, locked_add, 5);
    return;
  }
  if (omit_lock_prefix) {
    if (i.tm.base_opcode == 0xf0 && i.tm.opcode_modifier.bitfield.isprefix)
      return;
    if (i.prefix[LOCK_PREFIX]) {
      i.prefix[LOCK_PREFIX] = 0;
      i.prefixes--;
    }
  }

  bool vex_class = i.tm.opcode_modifier.bitfield.vex || i.tm.opcode_modifier.bitfield.evex;
  if (!vex_class) {
    unsigned prefix;
    switch (i.tm.opcode_length) {
      case 3:
        prefix = (i.tm.base_opcode >> 24) & 0xff;
        if (prefix && !(prefix == 0xf3 && i.prefix[REP_PREFIX] == 0xf3))
          if (!add_prefix(prefix))
            return;
        break;
      case 2:
        prefix = (i.tm.base_opcode >> 16) & 0xff;
        if (prefix) {
          if (!(prefix == 0xf3 && i.prefix[REP_PREFIX] == 0xf3 &&
                i.tm.cpu_flags.bitfield.cpupadlock))
            if (!add_prefix(prefix))
              return;
        }
        break;
      case 1:
        break;
      default:
        yelm_abort();
    }
    if (x86_elf_abi == X86_64_X32_ABI && i.operands == 2 &&
        i.reloc[0] == ZEL_RELOC_X86_64_GOTTPOFF && i.prefix[REX_PREFIX] == 0)
      add_prefix(REX_OPCODE);
    for (unsigned q = 0; q < MAX_PREFIXES; q++)
      if (i.prefix[q])
        frag_append_1_char(i.prefix[q]);
  } else {
    for (unsigned q = SEG_PREFIX; q < ADDR_PREFIX + 1; q++)
      if (i.prefix[q])
        frag_append_1_char(i.prefix[q]);
    char *p = frag_more(i.vex.length);
    memcpy(p, i.vex.bytes, i.vex.length);
  }

  if (i.tm.opcode_length == 1) {
    frag_append_1_char(i.tm.base_opcode);
  } else {
    unsigned len = vex_class ? 1 : i.tm.opcode_length;
    char *p = frag_more(len);
    if (len == 3) {
      *p++ = (i.tm.base_opcode >> 16) & 0xff;
      *p++ = (i.tm.base_opcode >> 8) & 0xff;
    } else if (len == 2) {
      *p++ = (i.tm.base_opcode >> 8) & 0xff;
    }
    *p = i.tm.base_opcode & 0xff;
  }

  if (i.tm.opcode_modifier.bitfield.modrm) {
    frag_append_1_char(i.rm.regmem << 0 | i.rm.reg << 3 | i.rm.mode << 6);
    if (i.rm.regmem == 4 && i.rm.mode != 3 &&
        !(i.base_reg && i.base_reg->reg_type.bitfield.reg16))
      frag_append_1_char(i.sib.base << 0 | i.sib.index << 3 | i.sib.scale << 6);
  }
  if (i.disp_operands)
    output_disp(insn_start_frag, insn_start_off);
  if (i.imm_operands)
    output_imm(insn_start_frag, insn_start_off);
}

