// The x86 template matcher: a statement's operands against the templates
// of its mnemonic, then the size, suffix and prefix checks of the match.
#include "config/tc-i386-insn-internal.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Template matching.

int cpu_flags_match(const insn_template *t) {
  i386_cpu_flags x = t->cpu_flags;
  int match = cpu_flags_check_cpu64(x) ? 2 : 0;
  x.bitfield.cpu64 = 0;
  x.bitfield.cpuno64 = 0;
  if (set_all_zero(x))
    return match | 0x1d;
  i386_cpu_flags cpu = set_and(cpu_arch_flags, x);
  if (set_all_zero(cpu))
    return match;
  if (x.bitfield.cpuavx) {
    if (cpu.bitfield.cpuavx) {
      if (!t->opcode_modifier.bitfield.sse2avx || sse2avx) {
        match |= 1 | 16;
        if (!x.bitfield.cpuaes || cpu.bitfield.cpuaes)
          match |= 4;
        if (!x.bitfield.cpupclmul || cpu.bitfield.cpupclmul)
          match |= 8;
      }
    } else {
      match |= 1;
    }
  } else if (x.bitfield.cpuavx512vl) {
    i386_cpu_flags rest = cpu;
    rest.bitfield.cpuavx512vl = 0;
    if (cpu.bitfield.cpuavx512vl && !set_all_zero(rest))
      match |= 0x1d;
    else
      match |= 1;
  } else {
    match |= 0x1d;
  }
  return match;
}

namespace {

const char *const error_messages[] = {
    "operand size mismatch",
    "operand type mismatch",
    "register type mismatch",
    "number of operands mismatch",
    "invalid instruction suffix",
    "constant doesn't fit in 4 bits",
    "only supported with old corla",
    "unsupported with Intel mnemonic",
    "unsupported syntax",
    "unsupported",
    "invalid VSIB address",
    "mask, index, and destination registers must be distinct",
    "unsupported vector index register",
    "unsupported broadcast",
    "broadcast not on source memory operand",
    "broadcast is needed for operand of such type",
    "unsupported masking",
    "mask not on destination operand",
    "default mask isn't allowed",
    "unsupported static rounding/sae",
    nullptr,
    "invalid register operand",
    nullptr,
};

constexpr i386_operand_type match_ignored =
    ot({OT_jumpabsolute, OT_unspecified, OT_byte, OT_word, OT_dword, OT_fword, OT_qword,
        OT_tbyte, OT_xmmword, OT_ymmword, OT_zmmword});

int operand_type_match(i386_operand_type overlap, i386_operand_type given) {
  i386_operand_type temp = set_and_not(overlap, match_ignored);
  if (set_all_zero(temp))
    goto mismatch;
  if (given.bitfield.baseindex == overlap.bitfield.baseindex &&
      given.bitfield.jumpabsolute == overlap.bitfield.jumpabsolute)
    return 1;
mismatch:
  i.error = operand_type_mismatch;
  return 0;
}

int operand_type_register_match(i386_operand_type m0, i386_operand_type g0,
                                i386_operand_type t0, i386_operand_type m1,
                                i386_operand_type g1, i386_operand_type t1) {
  if (!check_reg(g0) || !check_reg(g1))
    return 1;
  if (g0.bitfield.reg8 == g1.bitfield.reg8 && g0.bitfield.reg16 == g1.bitfield.reg16 &&
      g0.bitfield.reg32 == g1.bitfield.reg32 && g0.bitfield.reg64 == g1.bitfield.reg64)
    return 1;
  if (m0.bitfield.acc) {
    t0.bitfield.reg8 = t0.bitfield.reg16 = t0.bitfield.reg32 = t0.bitfield.reg64 = 1;
  }
  if (m1.bitfield.acc) {
    t1.bitfield.reg8 = t1.bitfield.reg16 = t1.bitfield.reg32 = t1.bitfield.reg64 = 1;
  }
  if (!(t0.bitfield.reg8 & t1.bitfield.reg8) && !(t0.bitfield.reg16 & t1.bitfield.reg16) &&
      !(t0.bitfield.reg32 & t1.bitfield.reg32) && !(t0.bitfield.reg64 & t1.bitfield.reg64))
    return 1;
  i.error = register_type_mismatch;
  return 0;
}

// The size flags a given operand carries that a slot lacks.
bool size_mismatch(const i386_operand_type &given, const i386_operand_type &slot,
                   bool mem) {
  if (given.bitfield.byte && !slot.bitfield.byte) return true;
  if (given.bitfield.word && !slot.bitfield.word) return true;
  if (given.bitfield.dword && !slot.bitfield.dword) return true;
  if (given.bitfield.qword && !slot.bitfield.qword) return true;
  if (!mem)
    return false;
  if (given.bitfield.fword && !slot.bitfield.fword) return true;
  if (given.bitfield.tbyte && !slot.bitfield.tbyte) return true;
  if (given.bitfield.xmmword && !slot.bitfield.xmmword) return true;
  if (given.bitfield.ymmword && !slot.bitfield.ymmword) return true;
  if (given.bitfield.zmmword && !slot.bitfield.zmmword) return true;
  if (given.bitfield.unspecified && !slot.bitfield.unspecified && !i.broadcast) return true;
  return false;
}

bool operand_size_match_one(const insn_template *t, unsigned given_op, unsigned slot_op) {
  const i386_operand_type &slot = t->operand_types[slot_op];
  if (slot.bitfield.anysize)
    return true;
  const i386_operand_type &given = i.types[given_op];
  if (slot.bitfield.acc && size_mismatch(given, slot, false))
    return false;
  if (given.bitfield.mem && size_mismatch(given, slot, true))
    return false;
  return true;
}

int operand_size_match(const insn_template *t) {
  if (t->opcode_modifier.bitfield.jump || t->opcode_modifier.bitfield.jumpdword ||
      t->opcode_modifier.bitfield.jumpbyte || t->opcode_modifier.bitfield.jumpintersegment)
    return 1;
  bool ok = true;
  for (unsigned j = 0; j < i.operands; j++)
    if (!operand_size_match_one(t, j, j)) {
      ok = false;
      break;
    }
  if (ok)
    return 1;
  if (!t->opcode_modifier.bitfield.d && !t->opcode_modifier.bitfield.floatd) {
    i.error = operand_size_mismatch;
    return 0;
  }
  yelm_assert(i.operands == 2);
  for (unsigned j = 0; j < 2; j++)
    if (!operand_size_match_one(t, j, 1 - j)) {
      i.error = operand_size_mismatch;
      return 0;
    }
  return 1;
}

unsigned suffix_mask_of(char suffix) {
  switch (suffix) {
    case 'b': return 1u << 0;
    case 'w': return 1u << 1;
    case 's': return 1u << 2;
    case 'l': return 1u << 3;
    case 'q': return 1u << 4;
    case 1: return 1u << 5;
    default: return 0;
  }
}
unsigned template_suffix_mask(const insn_template *t) {
  const auto &b = t->opcode_modifier.bitfield;
  return (b.no_bsuf << 0) | (b.no_wsuf << 1) | (b.no_ssuf << 2) | (b.no_lsuf << 3) |
         (b.no_qsuf << 4) | (b.no_ldsuf << 5);
}

// The vector checks of a candidate; 0 when it matches.
int check_VecOperands(const insn_template *t) {
  if (i.index_reg && vector_register(i.index_reg->reg_type) &&
      !t->opcode_modifier.bitfield.vecsib) {
    i.error = unsupported_vector_index_register;
    return 1;
  }
  if (t->opcode_modifier.bitfield.nodefmask && (!i.mask || !i.mask->mask || i.mask->mask->reg_num == 0)) {
    i.error = no_default_mask;
    return 1;
  }
  if (t->opcode_modifier.bitfield.vecsib) {
    unsigned kind = t->opcode_modifier.bitfield.vecsib;
    if (!i.index_reg ||
        !((kind == 1 && i.index_reg->reg_type.bitfield.regxmm) ||
          (kind == 2 && i.index_reg->reg_type.bitfield.regymm) ||
          (kind == 3 && i.index_reg->reg_type.bitfield.regzmm))) {
      i.error = invalid_vsib_address;
      return 1;
    }
    if (!i.mask) {
      yelm_assert(i.reg_operands == 2);
      if (operand_check != check_none) {
        // The mask comes first, the destination last; the address between.
        unsigned mask = register_number(i.op[0].regs);
        unsigned index = register_number(i.index_reg);
        unsigned dest = register_number(i.op[2].regs);
        if (dest == index || dest == mask || mask == index) {
          if (operand_check == check_error) {
            i.error = invalid_vector_register_set;
            return 1;
          }
          drob_warn("mask, index, and destination registers should be distinct");
        }
      }
    } else if (i.reg_operands == 1) {
      unsigned last = i.operands - 1;
      if ((i.types[last].bitfield.regymm || i.types[last].bitfield.regzmm) &&
          register_number(i.op[last].regs) == register_number(i.index_reg)) {
        if (operand_check == check_error) {
          i.error = invalid_vector_register_set;
          return 1;
        }
        if (operand_check != check_none)
          drob_warn("index and destination registers should be distinct");
      }
    }
  }
  if (i.broadcast) {
    int op = i.broadcast->operand;
    bool qword_elem = t->opcode_modifier.bitfield.vecesize;
    const i386_operand_type &g = i.types[op];
    bool ok = (int)t->opcode_modifier.bitfield.broadcast == i.broadcast->type && g.bitfield.mem &&
              (g.bitfield.unspecified || (qword_elem ? g.bitfield.qword : g.bitfield.dword));
    if (ok) {
      static const int counts[] = {0, 16, 8, 4, 2};
      int bits = (qword_elem ? 64 : 32) * counts[i.broadcast->type];
      if (bits == 256 && !t->operand_types[op].bitfield.ymmword)
        ok = false;
      if (bits == 512 && !t->operand_types[op].bitfield.zmmword)
        ok = false;
    }
    if (!ok) {
      i.error = unsupported_broadcast;
      return 1;
    }
  } else if (t->opcode_modifier.bitfield.broadcast && i.mem_operands) {
    for (unsigned op = 0; op < i.operands; op++)
      if (i.types[op].bitfield.mem) {
        if (t->opcode_modifier.bitfield.vecesize ? i.types[op].bitfield.qword
                                                  : i.types[op].bitfield.dword) {
          i.error = broadcast_needed;
          return 1;
        }
        break;
      }
  }
  if (i.mask) {
    if (!t->opcode_modifier.bitfield.masking ||
        (i.mask->zeroing && t->opcode_modifier.bitfield.masking == 2)) {
      i.error = unsupported_masking;
      return 1;
    }
    if (i.mask->operand != (int)i.operands - 1) {
      i.error = mask_not_on_destination;
      return 1;
    }
  }
  if (i.rounding) {
    if ((i.rounding->type != saeonly && !t->opcode_modifier.bitfield.staticrounding) ||
        (i.rounding->type == saeonly && (t->opcode_modifier.bitfield.staticrounding ||
                                         !t->opcode_modifier.bitfield.sae))) {
      i.error = unsupported_rc_sae;
      return 1;
    }
    if (i.imm_operands > 1 && i.rounding->operand != (int)i.imm_operands - 1) {
      i.error = rc_sae_operand_not_last_imm;
      return 1;
    }
  }
  if (t->opcode_modifier.bitfield.disp8memshift) {
    if (i.broadcast)
      i.memshift = t->opcode_modifier.bitfield.vecesize ? 3 : 2;
    else
      i.memshift = t->opcode_modifier.bitfield.disp8memshift;
    for (unsigned op = 0; op < i.operands; op++)
      if (check_disp(i.types[op]) && i.op[op].disps &&
          i.op[op].disps->X_op == O_constant) {
        offsetT value = i.op[op].disps->X_add_number;
        bool fits = i.disp_encoding != disp_encoding_32bit &&
                    (value & ((offsetT(1) << i.memshift) - 1)) == 0 &&
                    fits_in_signed_byte(value >> i.memshift);
        if (t->operand_types[op].bitfield.vec_disp8) {
          if (fits)
            i.types[op].bitfield.vec_disp8 = 1;
          else {
            i.types[op].bitfield.vec_disp8 = 0;
            i.types[op].bitfield.disp8 = 0;
            if (flag_code != CODE_16BIT)
              i.types[op].bitfield.disp16 = 0;
          }
        } else if (flag_code != CODE_16BIT && fits && !fits_in_signed_byte(value)) {
          i.error = try_vector_disp8;
          return 1;
        }
      }
  } else {
    i.memshift = (unsigned)-1;
  }
  return 0;
}

int VEX_check_operands(const insn_template *t) {
  if (i.need_vrex && !t->opcode_modifier.bitfield.evex) {
    i.error = invalid_register_operand;
    return 1;
  }
  if (!t->opcode_modifier.bitfield.vex)
    return 0;
  if (t->operand_types[0].bitfield.vec_imm4) {
    if (i.op[0].imms->X_op != O_constant || i.op[0].imms->X_add_number < 0 ||
        i.op[0].imms->X_add_number > 15) {
      i.error = bad_imm4;
      return 1;
    }
    i.types[0] = ot({OT_vec_imm4});
  }
  return 0;
}

}  // namespace

const insn_template *match_template(char mnem_suffix) {
  unsigned found_reverse_match = 0;
  int addr_prefix_disp = -1;
  i386_error specific_error = number_of_operands_mismatch;
  bool have_specific = false;
  unsigned suffix_check = suffix_mask_of(i.suffix);
  unsigned mnemsuf_check = intel_syntax && mnem_suffix != 1 ? suffix_mask_of(mnem_suffix) : 0;
  i386_operand_type operand_types[MAX_OPERANDS];
  const insn_template *t;

  i.error = number_of_operands_mismatch;
  for (t = current_templates->start; t < current_templates->end; t++) {
    addr_prefix_disp = -1;
    if (i.operands != t->operands)
      continue;
    i.error = unsupported;
    if (cpu_flags_match(t) != 0x1f)
      continue;
    i.error = old_corla_only;
    if (!old_corla && t->opcode_modifier.bitfield.oldcorla)
      continue;
    i.error = unsupported_with_intel_mnemonic;
    if (intel_mnemonic && t->opcode_modifier.bitfield.attmnemonic)
      continue;
    i.error = unsupported_syntax;
    if ((intel_syntax && t->opcode_modifier.bitfield.attsyntax) ||
        (!intel_syntax && t->opcode_modifier.bitfield.intelsyntax))
      continue;
    if ((intel64 && t->opcode_modifier.bitfield.amd64) ||
        (!intel64 && t->opcode_modifier.bitfield.intel64))
      continue;
    i.error = invalid_instruction_suffix;
    if (!(intel_syntax && t->opcode_modifier.bitfield.ignoresize)) {
      unsigned forbidden = template_suffix_mask(t);
      if (forbidden & suffix_check)
        continue;
      if (intel_syntax && (forbidden & mnemsuf_check))
        continue;
    }
    if (!operand_size_match(t))
      continue;

    for (unsigned j = 0; j < MAX_OPERANDS; j++)
      operand_types[j] = t->operand_types[j];

    int float_class = intel_float_operand(t->name);
    bool syntax_ok = intel_syntax ? (t->opcode_modifier.bitfield.ignoresize || float_class)
                                  : float_class == 2;
    if (i.suffix == 'q' && flag_code != CODE_64BIT) {
      unsigned other = t->operands > 1 ? 1 : 0;
      bool vec0 = operand_types[0].bitfield.regmmx || vector_register(operand_types[0]);
      bool keep = (t->base_opcode == 0x0fc7 && t->extension_opcode == 1) || syntax_ok ||
                  (vec0 && (operand_types[other].bitfield.regmmx ||
                            !(operand_types[other].bitfield.regxmm &&
                              operand_types[other].bitfield.regymm &&
                              operand_types[other].bitfield.regzmm)));
      if (!keep)
        continue;
    }
    if (i.suffix == 'l' && !cpu_arch_flags.bitfield.cpui386) {
      unsigned other = t->operands > 1 ? 1 : 0;
      bool vec0 = operand_types[0].bitfield.regmmx || operand_types[0].bitfield.regxmm;
      bool keep = syntax_ok ||
                  (vec0 && (operand_types[other].bitfield.regmmx ||
                            !operand_types[other].bitfield.regxmm));
      if (!keep)
        continue;
    }
    if (!t->operands)
      break;

    if (i.prefix[ADDR_PREFIX] != 0) {
      for (unsigned j = 0; j < MAX_OPERANDS; j++) {
        i386_operand_type &ty = operand_types[j];
        if (flag_code == CODE_16BIT && ty.bitfield.disp16) {
          ty.bitfield.disp16 = 0;
          ty.bitfield.disp32 = 1;
          addr_prefix_disp = j;
          break;
        }
        if (flag_code == CODE_32BIT && ty.bitfield.disp32) {
          ty.bitfield.disp32 = 0;
          ty.bitfield.disp16 = 1;
          addr_prefix_disp = j;
          break;
        }
        if (flag_code == CODE_64BIT && ty.bitfield.disp64) {
          ty.bitfield.disp64 = 0;
          ty.bitfield.disp32 = 1;
          addr_prefix_disp = j;
          break;
        }
      }
    }

    if (i.reloc[0] == ZEL_RELOC_386_GOT32 && t->base_opcode == 0xa0)
      continue;

    i386_operand_type overlap0 = set_and(i.types[0], operand_types[0]);
    i386_operand_type overlap1, overlap2, overlap3, overlap4;
    bool matched = false;
    switch (t->operands) {
      case 1:
        if (!operand_type_match(overlap0, i.types[0]))
          continue;
        matched = true;
        break;
      case 2:
        if (flag_code == CODE_64BIT && t->base_opcode == 0x90 &&
            set_equal(i.types[0], acc32) && set_equal(i.types[1], acc32))
          continue;
        if (i.swap_operand) {
          if (t->opcode_modifier.bitfield.s)
            continue;
          if (t->opcode_modifier.bitfield.d)
            goto check_reverse;
        }
        [[fallthrough]];
      case 3:
        if (t->operands == 3 && i.swap_operand && t->opcode_modifier.bitfield.s)
          continue;
        [[fallthrough]];
      case 4:
      case 5:
        overlap1 = set_and(i.types[1], operand_types[1]);
        if (!operand_type_match(overlap0, i.types[0]) ||
            !operand_type_match(overlap1, i.types[1]) ||
            (t->opcode_modifier.bitfield.checkregsize &&
             !operand_type_register_match(overlap0, i.types[0], operand_types[0], overlap1,
                                          i.types[1], operand_types[1]))) {
          if (!t->opcode_modifier.bitfield.d && !t->opcode_modifier.bitfield.floatd)
            continue;
        check_reverse:
          overlap0 = set_and(i.types[0], operand_types[1]);
          overlap1 = set_and(i.types[1], operand_types[0]);
          if (!operand_type_match(overlap0, i.types[0]) ||
              !operand_type_match(overlap1, i.types[1]) ||
              (t->opcode_modifier.bitfield.checkregsize &&
               !operand_type_register_match(overlap0, i.types[0], operand_types[1], overlap1,
                                            i.types[1], operand_types[0])))
            continue;
          if (t->opcode_modifier.bitfield.d)
            found_reverse_match = 2;
          else {
            found_reverse_match = 0x400;
            if (t->opcode_modifier.bitfield.floatr)
              found_reverse_match |= 8;
          }
          matched = true;
        } else {
          switch (t->operands) {
            case 5:
              overlap4 = set_and(i.types[4], operand_types[4]);
              overlap3 = set_and(i.types[3], operand_types[3]);
              if (!operand_type_match(overlap4, i.types[4]) ||
                  !operand_type_register_match(overlap3, i.types[3], operand_types[3],
                                               overlap4, i.types[4], operand_types[4]))
                continue;
              [[fallthrough]];
            case 4:
              overlap3 = set_and(i.types[3], operand_types[3]);
              overlap2 = set_and(i.types[2], operand_types[2]);
              if (!operand_type_match(overlap3, i.types[3]) ||
                  (t->opcode_modifier.bitfield.checkregsize &&
                   !operand_type_register_match(overlap2, i.types[2], operand_types[2],
                                                overlap3, i.types[3], operand_types[3])))
                continue;
              [[fallthrough]];
            case 3:
              overlap2 = set_and(i.types[2], operand_types[2]);
              if (!operand_type_match(overlap2, i.types[2]) ||
                  (t->opcode_modifier.bitfield.checkregsize &&
                   !operand_type_register_match(overlap1, i.types[1], operand_types[1],
                                                overlap2, i.types[2], operand_types[2])))
                continue;
              break;
          }
          matched = true;
        }
        break;
    }
    if (!matched)
      continue;

    if (check_VecOperands(t)) {
      specific_error = i.error;
      have_specific = true;
      continue;
    }
    if (VEX_check_operands(t)) {
      specific_error = i.error;
      have_specific = true;
      continue;
    }
    break;
  }

  if (t == current_templates->end) {
    i386_error err = have_specific ? specific_error : i.error;
    if (err == unsupported) {
      drob_bad("unsupported instruction `%s'", current_templates->start->name);
    } else if (err == rc_sae_operand_not_last_imm) {
      drob_bad("%s for `%s'",
               intel_syntax ? "RC/SAE operand must precede immediate operands"
                            : "RC/SAE operand must follow immediate operands",
               current_templates->start->name);
    } else if (err == try_vector_disp8) {
      drob_bad("%s for `%s'", "operand type mismatch", current_templates->start->name);
    } else {
      drob_bad("%s for `%s'", error_messages[err], current_templates->start->name);
    }
    return nullptr;
  }

  if (!quiet_warnings) {
    if (!intel_syntax &&
        i.types[0].bitfield.jumpabsolute != operand_types[0].bitfield.jumpabsolute)
      drob_warn("indirect %s without `*'", t->name);
    if (t->opcode_modifier.bitfield.isprefix && t->opcode_modifier.bitfield.ignoresize)
      drob_warn("stand-alone `%s' prefix", t->name);
  }

  i.tm = *t;
  if (addr_prefix_disp != -1)
    i.tm.operand_types[addr_prefix_disp] = operand_types[addr_prefix_disp];
  if (found_reverse_match) {
    i.tm.base_opcode ^= found_reverse_match;
    i.tm.operand_types[0] = operand_types[1];
    i.tm.operand_types[1] = operand_types[0];
  }
  return t;
}

// ---------------------------------------------------------------------------
// Size, suffix and prefix checks.

namespace {

// The register row of the same number in another size class.
const reg_entry *same_number(const reg_entry *r, const char *const names[8]) {
  return static_cast<const reg_entry *>(hash_find(reg_hash, names[r->reg_num & 7]));
}
const char *const byte_names[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char *const word_names[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char *const dword_names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

bool any_general_or_special(const i386_operand_type &t) {
  return check_reg(t) || t.bitfield.regmmx || vector_register(t) || t.bitfield.sreg2 ||
         t.bitfield.sreg3 || t.bitfield.control || t.bitfield.debug || t.bitfield.test ||
         t.bitfield.floatreg;
}

int check_byte_reg(void) {
  for (int op = i.operands; --op >= 0;) {
    if (i.types[op].bitfield.reg8)
      continue;
    if (i.tm.operand_types[op].bitfield.inoutportreg)
      continue;
    if (i.tm.base_opcode == 0xf20f38f0)
      continue;
    if ((i.types[op].bitfield.reg16 || i.types[op].bitfield.reg32 ||
         i.types[op].bitfield.reg64) &&
        i.op[op].regs->reg_num < 4 && flag_code != CODE_64BIT &&
        !(i.op[op].regs->reg_flags & (RegRex | RegRex64))) {
      if (!quiet_warnings)
        drob_warn("using `%s%s' instead of `%s%s' due to `%c' suffix", register_prefix,
                  same_number(i.op[op].regs, byte_names)->reg_name, register_prefix,
                  i.op[op].regs->reg_name, i.suffix);
      continue;
    }
    if (any_general_or_special(i.types[op])) {
      drob_bad("`%s%s' not allowed with `%s%c'", register_prefix, i.op[op].regs->reg_name,
               i.tm.name, i.suffix);
      return 0;
    }
  }
  return 1;
}

bool slot_wider(const i386_operand_type &slot) {
  return slot.bitfield.reg16 || slot.bitfield.reg32 || slot.bitfield.acc;
}

int check_long_reg(void) {
  for (int op = i.operands; --op >= 0;) {
    const i386_operand_type &slot = i.tm.operand_types[op];
    if (i.types[op].bitfield.reg8 && slot_wider(slot)) {
      drob_bad("`%s%s' not allowed with `%s%c'", register_prefix, i.op[op].regs->reg_name,
               i.tm.name, i.suffix);
      return 0;
    }
    if (i.types[op].bitfield.reg16 && (slot.bitfield.reg32 || slot.bitfield.acc)) {
      if (flag_code == CODE_64BIT) {
        drob_bad("incorrect register `%s%s' used with `%c' suffix", register_prefix,
                 i.op[op].regs->reg_name, i.suffix);
        return 0;
      }
      if (!quiet_warnings)
        drob_warn("using `%s%s' instead of `%s%s' due to `%c' suffix", register_prefix,
                  same_number(i.op[op].regs, dword_names)->reg_name, register_prefix,
                  i.op[op].regs->reg_name, i.suffix);
    } else if (i.types[op].bitfield.reg64 && (slot.bitfield.reg32 || slot.bitfield.acc)) {
      if (intel_syntax && i.tm.opcode_modifier.bitfield.toqword &&
          !i.types[0].bitfield.regxmm) {
        i.suffix = 'q';
        return 1;
      }
      drob_bad("incorrect register `%s%s' used with `%c' suffix", register_prefix,
               i.op[op].regs->reg_name, i.suffix);
      return 0;
    }
  }
  return 1;
}

int check_qword_reg(void) {
  bool to_dword = false;
  for (int op = i.operands; --op >= 0;) {
    const i386_operand_type &slot = i.tm.operand_types[op];
    if (i.types[op].bitfield.reg8 && slot_wider(slot)) {
      drob_bad("`%s%s' not allowed with `%s%c'", register_prefix, i.op[op].regs->reg_name,
               i.tm.name, i.suffix);
      return 0;
    }
    if ((i.types[op].bitfield.reg16 || i.types[op].bitfield.reg32) &&
        (slot.bitfield.reg32 || slot.bitfield.acc)) {
      if (intel_syntax && i.tm.opcode_modifier.bitfield.todword &&
          !i.types[0].bitfield.regxmm) {
        to_dword = true;
        continue;
      }
      drob_bad("incorrect register `%s%s' used with `%c' suffix", register_prefix,
               i.op[op].regs->reg_name, i.suffix);
      return 0;
    }
  }
  if (to_dword)
    i.suffix = 'l';
  return 1;
}

int check_word_reg(void) {
  for (int op = i.operands; --op >= 0;) {
    const i386_operand_type &slot = i.tm.operand_types[op];
    if (i.types[op].bitfield.reg8 && slot_wider(slot)) {
      drob_bad("`%s%s' not allowed with `%s%c'", register_prefix, i.op[op].regs->reg_name,
               i.tm.name, i.suffix);
      return 0;
    }
    if ((i.types[op].bitfield.reg32 || i.types[op].bitfield.reg64) &&
        (slot.bitfield.reg16 || slot.bitfield.acc)) {
      if (flag_code == CODE_64BIT) {
        drob_bad("incorrect register `%s%s' used with `%c' suffix", register_prefix,
                 i.op[op].regs->reg_name, i.suffix);
        return 0;
      }
      if (!quiet_warnings)
        drob_warn("using `%s%s' instead of `%s%s' due to `%c' suffix", register_prefix,
                  same_number(i.op[op].regs, word_names)->reg_name, register_prefix,
                  i.op[op].regs->reg_name, i.suffix);
    }
  }
  return 1;
}

}  // namespace

int process_suffix(void) {
  if (i.tm.opcode_modifier.bitfield.size16)
    i.suffix = 'w';
  else if (i.tm.opcode_modifier.bitfield.size32)
    i.suffix = 'l';
  else if (i.tm.opcode_modifier.bitfield.size64)
    i.suffix = 'q';
  else if (i.reg_operands) {
    if (!i.suffix) {
      if (i.tm.base_opcode == 0xf20f38f1) {
        if (i.types[0].bitfield.reg16)
          i.suffix = 'w';
        else if (i.types[0].bitfield.reg32)
          i.suffix = 'l';
        else if (i.types[0].bitfield.reg64)
          i.suffix = 'q';
      } else if (i.tm.base_opcode == 0xf20f38f0) {
        if (i.types[0].bitfield.reg8)
          i.suffix = 'b';
      }
      if (!i.suffix && (i.tm.base_opcode & ~1u) == 0xf20f38f0) {
        drob_bad("ambiguous memory operand size for `%s`", i.tm.name);
        return 0;
      }
      if (!i.suffix) {
        for (int op = i.operands; --op >= 0;)
          if (!i.tm.operand_types[op].bitfield.inoutportreg) {
            if (i.types[op].bitfield.reg8) {
              i.suffix = 'b';
              break;
            } else if (i.types[op].bitfield.reg16) {
              i.suffix = 'w';
              break;
            } else if (i.types[op].bitfield.reg32) {
              i.suffix = 'l';
              break;
            } else if (i.types[op].bitfield.reg64) {
              i.suffix = 'q';
              break;
            }
          }
      }
    } else if (i.suffix == 'b' || i.suffix == 'l' || i.suffix == 'q' || i.suffix == 'w') {
      if (intel_syntax && i.tm.opcode_modifier.bitfield.ignoresize &&
          (template_suffix_mask(&i.tm) & suffix_mask_of(i.suffix))) {
        i.suffix = 0;
      } else {
        int ok = i.suffix == 'b'   ? check_byte_reg()
                 : i.suffix == 'l' ? check_long_reg()
                 : i.suffix == 'q' ? check_qword_reg()
                                   : check_word_reg();
        if (!ok)
          return 0;
      }
    } else if (i.suffix == 'x' || i.suffix == 'y' || i.suffix == 'z') {
    } else {
      yelm_assert(intel_syntax && i.tm.opcode_modifier.bitfield.ignoresize);
    }
  } else if (i.tm.opcode_modifier.bitfield.defaultsize && !i.suffix &&
             i.tm.opcode_modifier.bitfield.no_ssuf) {
    i.suffix = stackop_size;
  } else if (intel_syntax && !i.suffix &&
             (i.tm.operand_types[0].bitfield.jumpabsolute ||
              i.tm.opcode_modifier.bitfield.jumpbyte ||
              i.tm.opcode_modifier.bitfield.jumpintersegment ||
              (i.tm.base_opcode == 0x0f01 && i.tm.extension_opcode <= 3))) {
    switch (flag_code) {
      case CODE_64BIT:
        if (!i.tm.opcode_modifier.bitfield.no_qsuf) {
          i.suffix = 'q';
          break;
        }
        [[fallthrough]];
      case CODE_32BIT:
        if (!i.tm.opcode_modifier.bitfield.no_lsuf)
          i.suffix = 'l';
        break;
      case CODE_16BIT:
        if (!i.tm.opcode_modifier.bitfield.no_wsuf)
          i.suffix = 'w';
        break;
    }
  }

  if (!i.suffix) {
    if (!intel_syntax) {
      if (i.tm.opcode_modifier.bitfield.w) {
        drob_bad("no instruction mnemonic suffix given and no register operands; "
                 "can't size instruction");
        return 0;
      }
    } else {
      const auto &b = i.tm.opcode_modifier.bitfield;
      unsigned allowed = !b.no_bsuf + !b.no_wsuf + !b.no_lsuf + !b.no_ldsuf + !b.no_ssuf +
                         !b.no_qsuf;
      if (b.w || (allowed > 1 && !b.defaultsize && !b.ignoresize)) {
        drob_bad("ambiguous operand size for `%s'", i.tm.name);
        return 0;
      }
    }
  }

  if (i.suffix && i.suffix != 'b' && i.suffix != 'x' && i.suffix != 'y' && i.suffix != 'z') {
    if (i.tm.opcode_modifier.bitfield.w) {
      if (i.tm.opcode_modifier.bitfield.shortform)
        i.tm.base_opcode |= 8;
      else
        i.tm.base_opcode |= 1;
    }
    if (i.tm.opcode_modifier.bitfield.addrprefixop0) {
      if ((flag_code == CODE_32BIT ? i.op[0].regs->reg_type.bitfield.reg16
                                   : i.op[0].regs->reg_type.bitfield.reg32) &&
          !add_prefix(0x67))
        return 0;
    } else if (i.suffix != 'q' && i.suffix != 1 && !i.tm.opcode_modifier.bitfield.ignoresize &&
               !i.tm.opcode_modifier.bitfield.floatmf &&
               ((i.suffix == 'l') == (flag_code == CODE_16BIT) ||
                (flag_code == CODE_64BIT && i.tm.opcode_modifier.bitfield.jumpbyte))) {
      unsigned prefix = i.tm.opcode_modifier.bitfield.jumpbyte ? 0x67 : 0x66;
      if (!add_prefix(prefix))
        return 0;
    }
    if (i.suffix == 'q' && flag_code == CODE_64BIT && !i.tm.opcode_modifier.bitfield.norex64) {
      bool xchg_rax = i.operands == 2 && i.tm.base_opcode == 0x90 &&
                      i.tm.extension_opcode == None && set_equal(i.types[0], acc64) &&
                      set_equal(i.types[1], acc64);
      bool cmpxchg8b_mem = i.tm.base_opcode == 0x0fc7 && i.tm.extension_opcode == 1 &&
                           i.operands == 1 && !i.reg_operands;
      if (!xchg_rax && !cmpxchg8b_mem)
        i.rex |= REX_W;
    }
    if (i.suffix == 'l' && i.tm.opcode_modifier.bitfield.floatmf)
      i.tm.base_opcode ^= 4;
  }
  return 1;
}

namespace {

int update_imm(unsigned j) {
  i386_operand_type overlap = i.types[j];
  i386_operand_type imms = set_and(overlap, t_imm);
  if (set_all_zero(imms))
    return 1;
  auto exactly_one = [](const i386_operand_type &t) {
    int count = 0;
    for (int k = 0; k < OTNumOfUints; k++)
      count += __builtin_popcount(t.array[k]);
    return count == 1;
  };
  if (!exactly_one(imms)) {
    if (i.suffix) {
      i386_operand_type temp = ot({});
      if (i.suffix == 'b') {
        temp.bitfield.imm8 = overlap.bitfield.imm8;
        temp.bitfield.imm8s = overlap.bitfield.imm8s;
      } else if (i.suffix == 'w') {
        temp.bitfield.imm16 = overlap.bitfield.imm16;
      } else if (i.suffix == 'q') {
        temp.bitfield.imm64 = overlap.bitfield.imm64;
        temp.bitfield.imm32s = overlap.bitfield.imm32s;
      } else {
        temp.bitfield.imm32 = overlap.bitfield.imm32;
      }
      overlap = set_or(set_and_not(overlap, t_imm), temp);
    } else {
      i386_operand_type i16_32_32s = ot({OT_imm16, OT_imm32, OT_imm32s});
      i386_operand_type i16_32 = ot({OT_imm16, OT_imm32});
      i386_operand_type i16_32s = ot({OT_imm16, OT_imm32s});
      if (set_equal(imms, i16_32_32s) || set_equal(imms, i16_32) || set_equal(imms, i16_32s)) {
        overlap = set_and_not(overlap, t_imm);
        if ((flag_code == CODE_16BIT) ^ (i.prefix[DATA_PREFIX] != 0))
          overlap.bitfield.imm16 = 1;
        else
          overlap.bitfield.imm32s = 1;
      }
    }
    if (!exactly_one(set_and(overlap, t_imm))) {
      drob_bad("no instruction mnemonic suffix given; can't determine immediate size");
      return 0;
    }
  }
  i.types[j] = overlap;
  return 1;
}

}  // namespace

int finalize_imm(void) {
  unsigned n = i.operands < 2 ? i.operands : 2;
  for (unsigned j = 0; j < n; j++)
    if (!update_imm(j))
      return 0;
  yelm_assert(i.operands < 3 || !check_imm(i.types[2]));
  return 1;
}

int check_string(void) {
  int mem_op = i.types[0].bitfield.mem ? 0 : 1;
  if (i.tm.operand_types[mem_op].bitfield.esseg) {
    if (i.seg[0] && i.seg[0] != &es) {
      drob_bad("`%s' operand %d must use `%ses' segment", i.tm.name,
               intel_syntax ? i.tm.operands - mem_op : mem_op + 1, register_prefix);
      return 0;
    }
    i.seg[0] = i.seg[1];
  } else if (i.tm.operand_types[mem_op + 1].bitfield.esseg) {
    if (i.seg[1] && i.seg[1] != &es) {
      drob_bad("`%s' operand %d must use `%ses' segment", i.tm.name,
               intel_syntax ? i.tm.operands - mem_op - 1 : mem_op + 2, register_prefix);
      return 0;
    }
  }
  return 1;
}

int check_hle(void) {
  switch (i.tm.opcode_modifier.bitfield.hleprefixok) {
    case 0:
      drob_bad("invalid instruction `%s' after `%s'", i.tm.name, i.hle_prefix);
      return 0;
    case 1:
      if (i.prefix[LOCK_PREFIX])
        return 1;
      drob_bad("missing `lock' with `%s'", i.hle_prefix);
      return 0;
    case 2:
      return 1;
    case 3:
      if (i.prefix[HLE_PREFIX] != 0xf3) {
        drob_bad("instruction `%s' after `xacquire' not allowed", i.tm.name);
        return 0;
      }
      if (i.mem_operands == 0 || !i.types[i.operands - 1].bitfield.mem) {
        drob_bad("memory destination needed for instruction `%s' after `xrelease'", i.tm.name);
        return 0;
      }
      return 1;
  }
  yelm_abort();
}

int bad_implicit_operand(int xmm) {
  const char *ireg = xmm ? "xmm0" : "ymm0";
  if (intel_syntax)
    drob_bad("the last operand of `%s' must be `%s%s'", i.tm.name, register_prefix, ireg);
  else
    drob_bad("the first operand of `%s' must be `%s%s'", i.tm.name, register_prefix, ireg);
  return 0;
}

