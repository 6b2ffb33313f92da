// The x86 statement's parsers: the mnemonic and its prefixes, the AT&T
// operands with their "@" relocation suffixes, vector decorations,
// immediates, displacements and address checks, and the normalisation of
// the operands before they are matched.
#include "config/tc-i386-insn-internal.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "quill/alloc.h"

// ---------------------------------------------------------------------------
// "@" relocation suffixes.

namespace {

struct gotrel_entry {
  const char *str;
  int len;
  zel_reloc_code_real_type rel[2];
  i386_operand_type types64;
};

const i386_operand_type imm32_32s_disp32 = ot({OT_imm32, OT_imm32s, OT_disp32});
const i386_operand_type imm32_32s_64_disp32 =
    ot({OT_imm32, OT_imm32s, OT_imm64, OT_disp32});
const i386_operand_type imm32_32s_64_disp32_64 =
    ot({OT_imm32, OT_imm32s, OT_imm64, OT_disp32, OT_disp64});
const i386_operand_type imm64_disp64 = ot({OT_imm64, OT_disp64});
const i386_operand_type no_types = ot({});

const gotrel_entry gotrel[] = {
    {"SIZE", 4, {ZEL_RELOC_SIZE32, ZEL_RELOC_SIZE32}, ot({OT_imm32, OT_imm64})},
    {"PLTOFF", 6, {ZEL_RELOC_NONE, ZEL_RELOC_X86_64_PLTOFF64}, ot({OT_imm64})},
    {"PLT", 3, {ZEL_RELOC_386_PLT32, ZEL_RELOC_X86_64_PLT32}, imm32_32s_disp32},
    {"GOTPLT", 6, {ZEL_RELOC_NONE, ZEL_RELOC_X86_64_GOTPLT64}, imm64_disp64},
    {"GOTOFF", 6, {ZEL_RELOC_386_GOTOFF, ZEL_RELOC_X86_64_GOTOFF64}, imm64_disp64},
    {"GOTPCREL", 8, {ZEL_RELOC_NONE, ZEL_RELOC_X86_64_GOTPCREL}, imm32_32s_disp32},
    {"TLSGD", 5, {ZEL_RELOC_386_TLS_GD, ZEL_RELOC_X86_64_TLSGD}, imm32_32s_disp32},
    {"TLSLDM", 6, {ZEL_RELOC_386_TLS_LDM, ZEL_RELOC_NONE}, no_types},
    {"TLSLD", 5, {ZEL_RELOC_NONE, ZEL_RELOC_X86_64_TLSLD}, imm32_32s_disp32},
    {"GOTTPOFF", 8, {ZEL_RELOC_386_TLS_IE_32, ZEL_RELOC_X86_64_GOTTPOFF}, imm32_32s_disp32},
    {"TPOFF", 5, {ZEL_RELOC_386_TLS_LE_32, ZEL_RELOC_X86_64_TPOFF32}, imm32_32s_64_disp32_64},
    {"NTPOFF", 6, {ZEL_RELOC_386_TLS_LE, ZEL_RELOC_NONE}, no_types},
    {"DTPOFF", 6, {ZEL_RELOC_386_TLS_LDO_32, ZEL_RELOC_X86_64_DTPOFF32}, imm32_32s_64_disp32_64},
    {"GOTNTPOFF", 9, {ZEL_RELOC_386_TLS_GOTIE, ZEL_RELOC_NONE}, no_types},
    {"INDNTPOFF", 9, {ZEL_RELOC_386_TLS_IE, ZEL_RELOC_NONE}, no_types},
    {"GOT", 3, {ZEL_RELOC_386_GOT32, ZEL_RELOC_X86_64_GOT32}, imm32_32s_64_disp32},
    {"TLSDESC", 7, {ZEL_RELOC_386_TLS_GOTDESC, ZEL_RELOC_X86_64_GOTPC32_TLSDESC}, imm32_32s_disp32},
    {"TLSCALL", 7, {ZEL_RELOC_386_TLS_DESC_CALL, ZEL_RELOC_X86_64_TLSDESC_CALL}, imm32_32s_disp32},
};

}  // namespace

char *lex_got(zel_reloc_code_real_type *rel, int *adjust, i386_operand_type *types) {
  char *cp = input_line_pointer;
  while (*cp != '@') {
    if (is_end_of_stmt(*cp) || *cp == ',')
      return nullptr;
    cp++;
  }
  for (const gotrel_entry &g : gotrel) {
    if (strncasecmp(cp + 1, g.str, g.len) != 0)
      continue;
    int len = g.len;
    zel_reloc_code_real_type r = g.rel[object_64bit];
    if (r == ZEL_RELOC_NONE) {
      drob_bad("@%s reloc is not supported with %d-bit output format", g.str,
               object_64bit ? 64 : 32);
      return nullptr;
    }
    *rel = r;
    if (adjust)
      *adjust = len;
    if (types) {
      if (flag_code != CODE_64BIT) {
        types->bitfield.imm32 = 1;
        types->bitfield.disp32 = 1;
      } else {
        *types = g.types64;
      }
    }
    if (r != ZEL_RELOC_SIZE32 && !GOT_symbol)
      GOT_symbol = symbol_find_or_make("_GLOBAL_OFFSET_TABLE_");

    // The text before the suffix, a blank when needed, and the rest of
    // the operand.
    int first = cp - input_line_pointer;
    char *past_reloc = cp + 1 + len;
    cp = past_reloc;
    while (!is_end_of_stmt(*cp) && *cp != ',')
      ++cp;
    int second = cp + 1 - past_reloc;
    char *tmpbuf = static_cast<char *>(xmalloc(first + second + 2));
    memcpy(tmpbuf, input_line_pointer, first);
    if (second != 0 && *past_reloc != ' ')
      tmpbuf[first++] = ' ';
    else if (adjust)
      ++*adjust;
    memcpy(tmpbuf + first, past_reloc, second);
    tmpbuf[first + second] = '\0';
    return tmpbuf;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Vector decorations.

char *check_VecOperations(char *op_string, char *op_end) {
  while (*op_string && (!op_end || op_string < op_end)) {
    char *saved = op_string;
    if (*op_string != '{') {
      drob_bad("unknown vector operation: `%s'", saved);
      return nullptr;
    }
    op_string++;
    if (strncmp(op_string, "1to", 3) == 0) {
      int bcst_type;
      op_string += 3;
      if (*op_string == '8')
        bcst_type = 2;
      else if (*op_string == '4')
        bcst_type = 3;
      else if (*op_string == '2')
        bcst_type = 4;
      else if (*op_string == '1' && op_string[1] == '6') {
        bcst_type = 1;
        op_string++;
      } else {
        drob_bad("Unsupported broadcast: `%s'", saved);
        return nullptr;
      }
      op_string++;
      if (i.broadcast) {
        drob_bad("duplicated `%s'", saved);
        return nullptr;
      }
      broadcast_op.type = bcst_type;
      broadcast_op.operand = this_operand;
      i.broadcast = &broadcast_op;
    } else if ((*op_string == '%' || allow_naked_reg) &&
               !(op_string[0] == 'z' && op_string[1] == '}')) {
      // Without register prefixes "{z}" is the zeroing decoration, not a
      // register name.
      char *end;
      const reg_entry *mask = parse_register(op_string, &end);
      if (!mask) {
        drob_bad("unknown vector operation: `%s'", saved);
        return nullptr;
      }
      // Only a mask register can be a write mask.
      if (!mask->reg_type.bitfield.regmask || mask->reg_num == 0) {
        drob_bad("`%s' can't be used for write mask", op_string);
        return nullptr;
      }
      op_string = end;
      if (!i.mask) {
        mask_op.mask = mask;
        mask_op.zeroing = 0;
        mask_op.operand = this_operand;
        i.mask = &mask_op;
      } else {
        if (i.mask->mask) {
          drob_bad("duplicated `%s'", saved);
          return nullptr;
        }
        i.mask->mask = mask;
        if (i.mask->operand != this_operand) {
          drob_bad("invalid write mask `%s'", saved);
          return nullptr;
        }
      }
    } else if (*op_string == 'z') {
      op_string++;
      if (!i.mask) {
        mask_op.mask = nullptr;
        mask_op.zeroing = 1;
        mask_op.operand = this_operand;
        i.mask = &mask_op;
      } else {
        if (i.mask->zeroing) {
          drob_bad("duplicated `%s'", saved);
          return nullptr;
        }
        i.mask->zeroing = 1;
        if (i.mask->operand != this_operand) {
          drob_bad("invalid zeroing-masking `%s'", saved);
          return nullptr;
        }
      }
    } else {
      drob_bad("unknown vector operation: `%s'", saved);
      return nullptr;
    }
    if (*op_string != '}') {
      drob_bad("missing `}' in `%s'", saved);
      return nullptr;
    }
    op_string++;
    if (is_space_char(*op_string))
      op_string++;
  }
  return op_string;
}

namespace {
struct rc_name {
  const char *name;
  rc_type type;
};
const rc_name RC_NamesTable[] = {
    {"rn-sae", rne}, {"rd-sae", rd}, {"ru-sae", ru}, {"rz-sae", rz}, {"sae", saeonly}};
}  // namespace

expressionS *next_im_expression(void) {
  yelm_assert(im_expression_count < MAX_IMMEDIATE_OPERANDS);
  return &im_expressions[im_expression_count++];
}
expressionS *next_disp_expression(void) {
  yelm_assert(disp_expression_count < MAX_MEMORY_OPERANDS);
  return &disp_expressions[disp_expression_count++];
}

int RC_SAE_immediate(const char *imm_start) {
  const char *pstr = imm_start;
  if (*pstr != '{')
    return 0;
  pstr++;
  for (const rc_name &rc : RC_NamesTable) {
    size_t len = strlen(rc.name);
    if (strncmp(pstr, rc.name, len) != 0)
      continue;
    if (i.rounding) {
      drob_bad("duplicated `%s'", imm_start);
      return 0;
    }
    rc_op.type = rc.type;
    rc_op.operand = this_operand;
    i.rounding = &rc_op;
    pstr += len;
    if (is_space_char(*pstr))
      pstr++;
    if (*pstr != '}') {
      drob_bad("Missing '}': '%s'", imm_start);
      return 0;
    }
    pstr++;
    if (is_space_char(*pstr))
      pstr++;
    if (*pstr) {
      drob_bad("Junk after '}': '%s'", imm_start);
      return 0;
    }
    if (i.imm_operands >= MAX_IMMEDIATE_OPERANDS) {
      drob_bad("at most %d immediate operands are allowed", MAX_IMMEDIATE_OPERANDS);
      return 0;
    }
    expressionS *exp = next_im_expression();
    i.op[this_operand].imms = exp;
    exp->X_op = O_constant;
    exp->X_add_number = 0;
    exp->X_add_symbol = nullptr;
    exp->X_op_symbol = nullptr;
    i.types[this_operand].bitfield.imm8 = 1;
    i.imm_operands++;
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Immediates and displacements.

int i386_finalize_immediate(segT exp_seg, expressionS *exp, i386_operand_type types,
                            const char *imm_start) {
  if (exp->X_op == O_absent || exp->X_op == O_illegal || exp->X_op == O_big) {
    if (imm_start)
      drob_bad("missing or invalid immediate expression `%s'", imm_start);
    return 0;
  }
  if (exp->X_op == O_constant) {
    i.types[this_operand].bitfield.imm64 = 1;
    // Outside 64-bit code a 32-bit constant is taken as signed, so that
    // $0xffffffff fits the sign-extended byte form.
    if (flag_code != CODE_64BIT && (exp->X_add_number & ~(offsetT)0xffffffff) == 0)
      exp->X_add_number = sign_extend32(exp->X_add_number);
  } else if (!intel_syntax && exp_seg == reg_section) {
    if (imm_start)
      drob_bad("illegal immediate register operand %s", imm_start);
    return 0;
  } else {
    i.types[this_operand].bitfield.imm8 = 1;
    i.types[this_operand].bitfield.imm16 = 1;
    i.types[this_operand].bitfield.imm32 = 1;
    i.types[this_operand].bitfield.imm32s = 1;
    i.types[this_operand].bitfield.imm64 = 1;
    i.types[this_operand] = set_and(i.types[this_operand], types);
  }
  return 1;
}

int i386_finalize_displacement(segT exp_seg, expressionS *exp, i386_operand_type types,
                               const char *disp_start) {
  int ret = 1;
  zel_reloc_code_real_type r = i.reloc[this_operand];
  if (r == ZEL_RELOC_386_GOTOFF || r == ZEL_RELOC_X86_64_GOTPCREL ||
      r == ZEL_RELOC_X86_64_GOTOFF64) {
    if (exp->X_op != O_symbol) {
      ret = 0;
    } else {
      if (S_IS_LOCAL(exp->X_add_symbol) &&
          S_GET_SEGMENT(exp->X_add_symbol) != undefined_section &&
          S_GET_SEGMENT(exp->X_add_symbol) != expr_section)
        section_symbol(S_GET_SEGMENT(exp->X_add_symbol));
      exp->X_op = O_subtract;
      exp->X_op_symbol = GOT_symbol;
      if (r == ZEL_RELOC_X86_64_GOTPCREL)
        i.reloc[this_operand] = ZEL_RELOC_32_PCREL;
      else if (r == ZEL_RELOC_X86_64_GOTOFF64)
        i.reloc[this_operand] = ZEL_RELOC_64;
      else
        i.reloc[this_operand] = ZEL_RELOC_32;
    }
  } else if (exp->X_op == O_absent || exp->X_op == O_illegal || exp->X_op == O_big) {
    ret = 0;
  }
  if (!ret) {
    if (disp_start)
      drob_bad("missing or invalid displacement expression `%s'", disp_start);
    return 0;
  }
  (void)exp_seg;
  if (flag_code == CODE_64BIT && !i.prefix[ADDR_PREFIX] && exp->X_op == O_constant) {
    i.types[this_operand].bitfield.disp32 = 0;
    if (!fits_in_signed_long(exp->X_add_number)) {
      i.types[this_operand].bitfield.disp32s = 0;
      if (i.types[this_operand].bitfield.baseindex) {
        drob_bad("0x%" PRIx64 " out range of signed 32bit displacement",
                 (uint64_t)exp->X_add_number);
        return 0;
      }
    }
  }
  i386_operand_type bigdisp = set_and_not(i.types[this_operand], t_disp);
  if (set_all_zero(bigdisp))
    i.types[this_operand] = set_and(i.types[this_operand], types);
  return ret;
}

namespace {

// Parses the expression at `text` (already NUL-terminated by the caller)
// with any "@" suffix, as an immediate or a displacement.
segT parse_operand_expression(char *text, expressionS *exp, i386_operand_type *types,
                              bool *suffixed) {
  char *save = input_line_pointer;
  input_line_pointer = text;
  SKIP_WHITESPACE();
  int adjust = 0;
  char *gotfree = lex_got(&i.reloc[this_operand], &adjust, types);
  if (gotfree)
    input_line_pointer = gotfree;
  segT seg = expression(exp);
  SKIP_WHITESPACE();
  if (*input_line_pointer == '{') {
    input_line_pointer = check_VecOperations(input_line_pointer, nullptr);
    if (!input_line_pointer) {
      input_line_pointer = save;
      free(gotfree);
      exp->X_op = O_illegal;
      return seg;
    }
  }
  if (*input_line_pointer) {
    drob_bad("junk `%s' after expression", input_line_pointer);
    exp->X_op = O_illegal;
  }
  input_line_pointer = save;
  if (gotfree) {
    free(gotfree);
    if (exp->X_op == O_constant || exp->X_op == O_register)
      exp->X_op = O_illegal;
  }
  *suffixed = gotfree != nullptr;
  return seg;
}

int i386_immediate(char *imm_start) {
  if (i.imm_operands == MAX_IMMEDIATE_OPERANDS) {
    drob_bad("at most %d immediate operands are allowed", MAX_IMMEDIATE_OPERANDS);
    return 0;
  }
  expressionS *exp = next_im_expression();
  i.op[this_operand].imms = exp;
  if (is_space_char(*imm_start))
    ++imm_start;
  i386_operand_type types = t_all_ones;
  bool suffixed;
  segT seg = parse_operand_expression(imm_start, exp, &types, &suffixed);
  int ok = i386_finalize_immediate(seg, exp, types, imm_start);
  if (ok)
    i.imm_operands++;
  return ok;
}

}  // namespace

// The displacement sizes an operand may take (step 5 of the operand parser).
i386_operand_type displacement_types_for_operand(void) {
  i386_operand_type bigdisp = ot({});
  const insn_template *t0 = current_templates->start;
  bool branch = !i.types[this_operand].bitfield.jumpabsolute &&
                (t0->opcode_modifier.bitfield.jump || t0->opcode_modifier.bitfield.jumpdword);
  if (!branch) {
    bool override = i.prefix[ADDR_PREFIX] != 0;
    if (flag_code == CODE_64BIT) {
      if (!override) {
        bigdisp.bitfield.disp32s = 1;
        bigdisp.bitfield.disp64 = 1;
      }
      bigdisp.bitfield.disp32 = 1;
    } else if ((flag_code == CODE_16BIT) ^ override) {
      bigdisp.bitfield.disp16 = 1;
    } else {
      bigdisp.bitfield.disp32 = 1;
    }
  } else {
    bool override = i.prefix[DATA_PREFIX] != 0;
    if (flag_code == CODE_64BIT) {
      if (override || i.suffix == 'w')
        bigdisp.bitfield.disp16 = 1;
      else {
        bigdisp.bitfield.disp32 = 1;
        bigdisp.bitfield.disp32s = 1;
      }
    } else {
      if (!override)
        override = i.suffix == (flag_code == CODE_16BIT ? 'l' : 'w');
      if ((flag_code == CODE_16BIT) ^ override)
        bigdisp.bitfield.disp16 = 1;
      else
        bigdisp.bitfield.disp32 = 1;
    }
  }
  return bigdisp;
}

namespace {

int i386_displacement(char *disp_start, char *disp_end) {
  if (i.disp_operands == MAX_MEMORY_OPERANDS) {
    drob_bad("at most %d displacement operands are allowed", MAX_MEMORY_OPERANDS);
    return 0;
  }
  i.types[this_operand] = set_or(i.types[this_operand], displacement_types_for_operand());
  expressionS *exp = next_disp_expression();
  i.op[this_operand].disps = exp;
  i.disp_operands++;
  save_char(disp_end);
  i386_operand_type types = t_disp;
  bool suffixed;
  segT seg = parse_operand_expression(disp_start, exp, &types, &suffixed);
  restore_char(disp_end);
  return i386_finalize_displacement(seg, exp, types, disp_start);
}

char *i386_scale(char *scale) {
  char *save = input_line_pointer;
  input_line_pointer = scale;
  offsetT val = get_absolute_expression();
  switch (val) {
    case 1: i.log2_scale_factor = 0; break;
    case 2: i.log2_scale_factor = 1; break;
    case 4: i.log2_scale_factor = 2; break;
    case 8: i.log2_scale_factor = 3; break;
    default: {
      char sep = *input_line_pointer;
      *input_line_pointer = '\0';
      drob_bad("expecting scale factor of 1, 2, 4, or 8: got `%s'", scale);
      *input_line_pointer = sep;
      input_line_pointer = save;
      return nullptr;
    }
  }
  if (i.log2_scale_factor != 0 && i.index_reg == nullptr) {
    drob_warn("scale factor of %d without an index register", 1 << i.log2_scale_factor);
    i.log2_scale_factor = 0;
  }
  scale = input_line_pointer;
  input_line_pointer = save;
  return scale;
}

}  // namespace

// ---------------------------------------------------------------------------
// Address checks.

int i386_index_check(const char *operand_string) {
  const char *kind = "base/index";
  enum flag_code addr_mode;
  if (i.prefix[ADDR_PREFIX])
    addr_mode = flag_code == CODE_32BIT ? CODE_16BIT : CODE_32BIT;
  else {
    addr_mode = flag_code;
    if (i.mem_operands == 0) {
      const reg_entry *addr_reg = i.base_reg ? i.base_reg : i.index_reg;
      if (addr_reg) {
        if (addr_reg->reg_num == RegEip || addr_reg->reg_num == RegEiz ||
            addr_reg->reg_type.bitfield.reg32)
          addr_mode = CODE_32BIT;
        else if (flag_code != CODE_64BIT && addr_reg->reg_type.bitfield.reg16)
          addr_mode = CODE_16BIT;
        if (addr_mode != flag_code) {
          i.prefix[ADDR_PREFIX] = 0x67;
          i.prefixes += 1;
          if (flag_code != CODE_64BIT) {
            // The displacement size follows the address size.
            i386_operand_type &t = i.types[this_operand];
            unsigned d16 = t.bitfield.disp16, d32 = t.bitfield.disp32;
            t.bitfield.disp16 = d32;
            t.bitfield.disp32 = d16;
          }
        }
      }
    }
  }

  const insn_template *t = current_templates->start;
  if (t->opcode_modifier.bitfield.isstring && !t->opcode_modifier.bitfield.immext &&
      (current_templates->end[-1].opcode_modifier.bitfield.isstring || i.mem_operands)) {
    // Memory operands of string insns are special in that they only allow
    // a single register (rDI, rSI, or rBX) as their memory address.
    const reg_entry *expected_reg;
    static const char *const di_si[][2] = {
        {"esi", "edi"}, {"si", "di"}, {"rsi", "rdi"}};
    static const char *const bx[] = {"ebx", "bx", "rbx"};
    kind = "string address";
    if (current_templates->start->opcode_modifier.bitfield.repprefixok) {
      const insn_template *last = current_templates->end - 1;
      int es_op = last->opcode_modifier.bitfield.isstring &&
                          last->operand_types[0].bitfield.esseg
                      ? 0
                      : 1;
      int op = 0;
      if (!last->operand_types[0].bitfield.baseindex ||
          ((!i.mem_operands != !intel_syntax) && last->operand_types[1].bitfield.baseindex))
        op = 1;
      expected_reg = static_cast<const reg_entry *>(hash_find(
          reg_hash, di_si[addr_mode][op == es_op || last->operand_types[op].bitfield.esseg]));
    } else {
      expected_reg = static_cast<const reg_entry *>(hash_find(reg_hash, bx[addr_mode]));
    }
    if (i.base_reg != expected_reg || i.index_reg ||
        i.types[this_operand].bitfield.disp16 || i.types[this_operand].bitfield.disp32 ||
        i.types[this_operand].bitfield.disp32s || i.types[this_operand].bitfield.disp64) {
      if (i.mem_operands && i.base_reg &&
          !((addr_mode == CODE_16BIT && i.base_reg->reg_type.bitfield.reg16) ||
            (addr_mode == CODE_32BIT && i.base_reg->reg_type.bitfield.reg32) ||
            (addr_mode == CODE_64BIT && i.base_reg->reg_type.bitfield.reg64))) {
        drob_bad("`%s' is not a valid %s expression", operand_string, kind);
        return 0;
      }
      if (!i.index_reg && !check_disp(i.types[this_operand]) && i.base_reg &&
          i.base_reg != expected_reg) {
        drob_warn("`%s' is not valid here (expected `%c%s%s%c')", operand_string,
                  intel_syntax ? '[' : '(', register_prefix, expected_reg->reg_name,
                  intel_syntax ? ']' : ')');
      }
      return 1;
    }
    return 1;
  }

  bool bad = false;
  if (addr_mode != CODE_16BIT) {
    // 32-bit and 64-bit checks.
    if (i.base_reg &&
        !(addr_mode == CODE_64BIT ? i.base_reg->reg_type.bitfield.reg64
                                  : i.base_reg->reg_type.bitfield.reg32) &&
        !(i.base_reg->reg_num == (addr_mode == CODE_64BIT ? RegRip : RegEip) && !i.index_reg &&
          !i.base_reg->reg_type.bitfield.reg32 && !i.base_reg->reg_type.bitfield.reg64 &&
          i.base_reg->reg_type.bitfield.baseindex))
      bad = true;
    if (i.index_reg && !i.index_reg->reg_type.bitfield.regxmm &&
        !i.index_reg->reg_type.bitfield.regymm && !i.index_reg->reg_type.bitfield.regzmm &&
        !((addr_mode == CODE_64BIT ? i.index_reg->reg_type.bitfield.reg64
                                   : i.index_reg->reg_type.bitfield.reg32) &&
          i.index_reg->reg_type.bitfield.baseindex) &&
        !(i.index_reg->reg_num == (addr_mode == CODE_64BIT ? RegRiz : RegEiz) &&
          !i.index_reg->reg_type.bitfield.reg32))
      bad = true;
    // bndmk, bndldx and bndstx have special restrictions.
    unsigned op = current_templates->start->base_opcode;
    if (!bad && (op == 0xf30f1b || (op & ~1u) == 0x0f1a)) {
      if (i.base_reg && (i.base_reg->reg_num == RegRip || i.base_reg->reg_num == RegEip) &&
          !i.base_reg->reg_type.bitfield.reg64 && !i.base_reg->reg_type.bitfield.reg32) {
        drob_bad("`%s' cannot be used here", operand_string);
        return 0;
      }
      if (op != 0xf30f1b && i.log2_scale_factor)
        drob_warn("register scaling is being ignored here");
    }
  } else {
    // 16-bit checks.
    if ((i.base_reg && (!i.base_reg->reg_type.bitfield.reg16 ||
                        !i.base_reg->reg_type.bitfield.baseindex)) ||
        (i.index_reg &&
         (!i.index_reg->reg_type.bitfield.reg16 || !i.index_reg->reg_type.bitfield.baseindex ||
          !(i.base_reg && i.base_reg->reg_num < 6 && i.index_reg->reg_num >= 6 &&
            i.log2_scale_factor == 0))))
      bad = true;
  }
  if (bad) {
    drob_bad("`%s' is not a valid %s expression", operand_string, kind);
    return 0;
  }
  return 1;
}

int maybe_adjust_templates(void) {
  const templates *t = current_templates;
  const insn_template *p = t->start;
  while (p < t->end && !p->opcode_modifier.bitfield.isstring)
    p++;
  if (p == t->end)
    return 1;
  // The string rows may also come first (movsd, cmpsd): the run still
  // narrows to them.
  const insn_template *end = p;
  while (end < t->end && end->opcode_modifier.bitfield.isstring)
    end++;
  if (p == t->start && end == t->end)
    return 1;
  aux_templates.start = p;
  aux_templates.end = end;
  current_templates = &aux_templates;
  // The first memory operand was checked against the whole run.
  if (i.mem_operands == 1 && i.memop1_string) {
    const reg_entry *base = i.base_reg, *index = i.index_reg;
    (void)base;
    (void)index;
    i.mem_operands = 0;
    int ok = i386_index_check(i.memop1_string);
    i.mem_operands = 1;
    if (!ok)
      return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// AT&T operands.

namespace {

// Reports the register name at `text`, up to the next operand separator,
// leaving the statement as it was.
static void bad_register_name(char *text) {
  char *comma = strchr(text, ',');
  if (comma)
    *comma = '\0';
  drob_bad("bad register name `%s'", text);
  if (comma)
    *comma = ',';
}

int i386_att_operand(char *operand_string) {
  char *op_string = operand_string;
  if (is_space_char(*op_string))
    ++op_string;
  if (*op_string == '*') {
    ++op_string;
    if (is_space_char(*op_string))
      ++op_string;
    i.types[this_operand].bitfield.jumpabsolute = 1;
  }

  char *end_op;
  const reg_entry *r = parse_register(op_string, &end_op);
  if (r) {
    op_string = end_op;
    if (is_space_char(*op_string))
      ++op_string;
    if (*op_string == ':' && (r->reg_type.bitfield.sreg2 || r->reg_type.bitfield.sreg3)) {
      static const seg_entry *const segs[] = {&es, &cs, &ss, &ds, &fs, &gs};
      if (r->reg_num > 5) {
        drob_bad("junk `%s' after register", op_string);
        return 0;
      }
      // A third memory operand has no override slot: refuse it here, as
      // the memory reference itself would be.
      if (i.mem_operands == 2) {
        drob_bad("too many memory references for `%s'", current_templates->start->name);
        return 0;
      }
      i.seg[i.mem_operands] = segs[r->reg_num];
      ++op_string;
      if (is_space_char(*op_string))
        ++op_string;
      if (!is_digit_char(*op_string) && !is_identifier_char(*op_string) &&
          *op_string != '(' && *op_string != '*') {
        drob_bad("bad memory operand `%s'", op_string);
        return 0;
      }
      if (*op_string == '*') {
        ++op_string;
        if (is_space_char(*op_string))
          ++op_string;
        i.types[this_operand].bitfield.jumpabsolute = 1;
      }
      goto do_memory_reference;
    }
    if (*op_string == ':') {
      drob_bad("junk `%s' after register", op_string);
      return 0;
    }
    if (*op_string == '{') {
      op_string = check_VecOperations(op_string, nullptr);
      if (!op_string)
        return 0;
    }
    if (*op_string) {
      drob_bad("junk `%s' after register", op_string);
      return 0;
    }
    i386_operand_type temp = r->reg_type;
    temp.bitfield.baseindex = 0;
    i.types[this_operand] = set_or(i.types[this_operand], temp);
    i.types[this_operand].bitfield.unspecified = 0;
    i.op[this_operand].regs = r;
    i.reg_operands++;
    return 1;
  }
  if (*op_string == '%') {
    drob_bad("bad register name `%s'", op_string);
    return 0;
  }
  if (*op_string == '$') {
    ++op_string;
    if (i.types[this_operand].bitfield.jumpabsolute) {
      drob_bad("immediate operand illegal with absolute jump");
      return 0;
    }
    return i386_immediate(op_string);
  }
  if (*op_string == '{' && RC_SAE_immediate(operand_string))
    return 1;
  if (is_digit_char(*op_string) || is_identifier_char(*op_string) || *op_string == '"' ||
      *op_string == '(') {
    goto do_memory_reference;
  }
  drob_bad("invalid char %s beginning operand %d `%s'", output_invalid(*op_string),
           this_operand + 1, op_string);
  return 0;

do_memory_reference : {
  if (i.mem_operands == 1 && !maybe_adjust_templates())
    return 0;
  if (i.mem_operands == 1 && !current_templates->start->opcode_modifier.bitfield.isstring) {
    drob_bad("too many memory references for `%s'", current_templates->start->name);
    return 0;
  }
  if (i.mem_operands == 2) {
    drob_bad("too many memory references for `%s'", current_templates->start->name);
    return 0;
  }

  // The operand ends before any vector decoration.
  char *base_string = op_string + strlen(op_string);
  char *vop_start = nullptr;
  {
    char *brace = strchr(op_string, '{');
    if (brace) {
      vop_start = brace;
      base_string = brace;
      if (!check_VecOperations(vop_start, nullptr))
        return 0;
    }
  }
  char *displacement_string_start = op_string;
  char *displacement_string_end = base_string;
  --base_string;
  if (base_string >= op_string && is_space_char(*base_string)) {
    --base_string;
    displacement_string_end = base_string + 1;
  }

  i.types[this_operand].bitfield.unspecified = 1;  // stays for AT&T memory
  if (base_string >= op_string && *base_string == ')') {
    unsigned parens_balanced = 1;
    char *temp_string;
    do {
      base_string--;
      if (*base_string == ')')
        parens_balanced++;
      if (*base_string == '(')
        parens_balanced--;
    } while (parens_balanced && base_string > op_string);
    temp_string = base_string;

    ++base_string;
    if (is_space_char(*base_string))
      ++base_string;

    char *end_base;
    if (*base_string == ',' ||
        ((i.base_reg = parse_register(base_string, &end_base)) != nullptr)) {
      displacement_string_end = temp_string;
      i.types[this_operand].bitfield.baseindex = 1;
      if (i.base_reg) {
        base_string = end_base;
        if (is_space_char(*base_string))
          ++base_string;
      }
      if (*base_string == ',') {
        ++base_string;
        if (is_space_char(*base_string))
          ++base_string;
        char *end_index;
        if ((i.index_reg = parse_register(base_string, &end_index)) != nullptr) {
          base_string = end_index;
          if (is_space_char(*base_string))
            ++base_string;
          if (*base_string == ',') {
            ++base_string;
            if (is_space_char(*base_string))
              ++base_string;
          } else if (*base_string != ')') {
            drob_bad("expecting `,' or `)' after index register in `%s'", operand_string);
            return 0;
          }
        } else if (*base_string == '%') {
          bad_register_name(base_string);
          return 0;
        }
        if (*base_string != ')') {
          char *end_scale = i386_scale(base_string);
          if (!end_scale)
            return 0;
          base_string = end_scale;
          if (is_space_char(*base_string))
            ++base_string;
          if (*base_string != ')') {
            drob_bad("expecting `)' after scale factor in `%s'", operand_string);
            return 0;
          }
        } else if (!i.index_reg) {
          drob_bad("expecting index register or scale factor after `,'; got '%c'",
                   *base_string);
          return 0;
        }
      } else if (*base_string != ')') {
        drob_bad("expecting `,' or `)' after base register in `%s'", operand_string);
        return 0;
      }
    } else if (*base_string == '%') {
      bad_register_name(base_string);
      return 0;
    }
  }

  // (%dx) is the I/O port register, not a memory operand.
  if (i.base_reg && set_equal(i.base_reg->reg_type, reg16_inoutportreg) && !i.index_reg &&
      i.log2_scale_factor == 0 && i.seg[i.mem_operands] == nullptr &&
      !check_disp(i.types[this_operand]) &&
      displacement_string_start == displacement_string_end) {
    i.types[this_operand] = t_inoutportreg;
    return 1;
  }

  if (displacement_string_start != displacement_string_end) {
    if (!i386_displacement(displacement_string_start, displacement_string_end))
      return 0;
  }
  if (!i386_index_check(operand_string))
    return 0;
  i.types[this_operand].bitfield.mem = 1;
  if (i.mem_operands == 0) {
    free(i.memop1_string);
    i.memop1_string = xstrdup(operand_string);
  }
  i.mem_operands++;
  return 1;
}
}

}  // namespace

// ---------------------------------------------------------------------------
// Prefixes and mnemonic.

char *parse_insn(char *line, char *mnemonic) {
  char *l = line;
  char *token_start = l;
  char *mnem_p;
  int supported;
  const insn_template *t;
  char *dot_p = nullptr;

  while (1) {
    mnem_p = mnemonic;
    while ((*mnem_p = uchar_map(mnemonic_chars, *l)) != 0) {
      if (*mnem_p == '.')
        dot_p = mnem_p;
      mnem_p++;
      if (mnem_p >= mnemonic + MAX_MNEM_SIZE) {
        drob_bad("no such instruction: `%s'", token_start);
        return nullptr;
      }
      l++;
    }
    if (!is_space_char(*l) && *l != '\0' &&
        (intel_syntax || (*l != '/' && *l != ','))) {
      drob_bad("invalid character %s in mnemonic", output_invalid(*l));
      return nullptr;
    }
    if (token_start == l) {
      if (!intel_syntax && *l == '/')
        drob_bad("expecting prefix; got nothing");
      else
        drob_bad("expecting mnemonic; got nothing");
      return nullptr;
    }

    current_templates = static_cast<const templates *>(hash_find(op_hash, mnemonic));

    if (*l != '\0' && !(is_space_char(*l) && l[1] == '\0') && current_templates &&
        current_templates->start->opcode_modifier.bitfield.isprefix) {
      const insn_template *pt = current_templates->start;
      if (!cpu_flags_check_cpu64(pt->cpu_flags)) {
        drob_bad(flag_code == CODE_64BIT ? "`%s' is not supported in 64-bit mode"
                                         : "`%s' is only supported in 64-bit mode",
                 pt->name);
        return nullptr;
      }
      if (flag_code != CODE_64BIT &&
          ((pt->opcode_modifier.bitfield.size32 && flag_code == CODE_32BIT) ||
           (pt->opcode_modifier.bitfield.size16 && flag_code == CODE_16BIT))) {
        drob_bad("redundant %s prefix", pt->name);
        return nullptr;
      }
      switch (add_prefix(pt->base_opcode)) {
        case 0:
          return nullptr;
        case 2:
          if (pt->cpu_flags.bitfield.cpuhle)
            i.hle_prefix = pt->name;
          else if (pt->cpu_flags.bitfield.cpumpx)
            i.bnd_prefix = pt->name;
          else
            i.rep_prefix = pt->name;
          break;
        default:
          break;
      }
      token_start = ++l;
      dot_p = nullptr;
    } else {
      break;
    }
  }

  if (!current_templates) {
    // Encoding suffixes .s, .d8 and .d32.
    if (dot_p && mnem_p - dot_p >= 2 && mnem_p - dot_p <= 4) {
      if (strcmp(dot_p + 1, "s") == 0)
        i.swap_operand = 1;
      else if (strcmp(dot_p + 1, "d8") == 0)
        i.disp_encoding = disp_encoding_8bit;
      else if (strcmp(dot_p + 1, "d32") == 0)
        i.disp_encoding = disp_encoding_32bit;
      else
        goto check_suffix;
      mnem_p = dot_p;
      *dot_p = '\0';
      current_templates = static_cast<const templates *>(hash_find(op_hash, mnemonic));
    }
  }

  if (!current_templates) {
  check_suffix:
    // A mnemonic that was all encoding suffix (".s") has no letter to strip.
    if (mnem_p == mnemonic) {
      drob_bad("no such instruction: `%s'", token_start);
      return nullptr;
    }
    switch (mnem_p[-1]) {
      case 'w':
        if (intel_syntax && (intel_float_operand(mnemonic) & 2))
          i.suffix = 's';
        else
          i.suffix = 'w';
        break;
      case 'b':
      case 'q':
        i.suffix = mnem_p[-1];
        break;
      case 'l':
      case 's':
        if (!intel_syntax) {
          i.suffix = mnem_p[-1];
          break;
        }
        goto no_such;
      case 'd':
        if (intel_syntax) {
          if (intel_float_operand(mnemonic) == 1)
            i.suffix = 's';
          else
            i.suffix = 'l';
          break;
        }
        goto no_such;
      default:
        goto no_such;
    }
    mnem_p[-1] = '\0';
    current_templates = static_cast<const templates *>(hash_find(op_hash, mnemonic));
    if (!current_templates) {
    no_such:
      // The suffix letter is put back for the message.
      if (i.suffix && mnem_p[-1] == '\0')
        mnem_p[-1] = i.suffix;
      drob_bad("no such instruction: `%s'", token_start);
      return nullptr;
    }
  }

  if (current_templates->start->opcode_modifier.bitfield.jump ||
      current_templates->start->opcode_modifier.bitfield.jumpbyte) {
    // Branch hints.
    if (l[0] == ',' && l[1] == 'p') {
      if (l[2] == 't') {
        if (!add_prefix(0x3e))
          return nullptr;
        l += 3;
      } else if (l[2] == 'n') {
        if (!add_prefix(0x2e))
          return nullptr;
        l += 3;
      }
    }
  }
  if (*l == ',') {
    drob_bad("invalid character %s in mnemonic", output_invalid(*l));
    return nullptr;
  }

  supported = 0;
  for (t = current_templates->start; t < current_templates->end; ++t) {
    supported |= cpu_flags_match(t);
    if (supported == 0x1f)
      goto skip;
  }
  if (!(supported & 2)) {
    drob_bad(flag_code == CODE_64BIT ? "`%s' is not supported in 64-bit mode"
                                     : "`%s' is only supported in 64-bit mode",
             current_templates->start->name);
  } else {
    drob_bad("`%s' is not supported on `%s%s'", current_templates->start->name,
             cpu_arch_name ? cpu_arch_name : default_arch,
             cpu_sub_arch_name ? cpu_sub_arch_name : "");
  }
  return nullptr;

skip:
  if (!cpu_arch_flags.bitfield.cpui386 && flag_code != CODE_16BIT)
    drob_warn("use .code16 to ensure correct addressing mode");
  return l;
}

char *parse_operands(char *l, const char *mnemonic) {
  while (*l != '\0') {
    unsigned paren_not_balanced = 0;
    if (is_space_char(*l))
      ++l;
    if (!is_operand_char(*l) && *l != '\0' && *l != '"') {
      drob_bad("invalid character %s before operand %d", output_invalid(*l), i.operands + 1);
      return nullptr;
    }
    char *token_start = l;
    while (paren_not_balanced || *l != ',') {
      if (*l == '\0') {
        if (paren_not_balanced) {
          if (!intel_syntax)
            drob_bad("unbalanced parenthesis in operand %d.", i.operands + 1);
          else
            drob_bad("unbalanced brackets in operand %d.", i.operands + 1);
          return nullptr;
        }
        break;
      }
      if (!is_operand_char(*l) && !is_space_char(*l) && *l != '"') {
        drob_bad("invalid character %s in operand %d", output_invalid(*l), i.operands + 1);
        return nullptr;
      }
      if (!intel_syntax) {
        if (*l == '(')
          ++paren_not_balanced;
        if (*l == ')' && paren_not_balanced)
          --paren_not_balanced;
      } else {
        if (*l == '[')
          ++paren_not_balanced;
        if (*l == ']' && paren_not_balanced)
          --paren_not_balanced;
      }
      l++;
    }
    if (l != token_start) {
      if (i.operands == MAX_OPERANDS) {
        drob_bad("spurious operands; (%d operands/instruction max)", MAX_OPERANDS);
        return nullptr;
      }
      this_operand = i.operands++;
      i.types[this_operand].bitfield.unspecified = 1;
      char *end = l;
      save_char(end);
      int ok;
      if (intel_syntax)
        ok = i386_intel_operand(token_start,
                                intel_float_operand(mnemonic));
      else
        ok = i386_att_operand(token_start);
      restore_char(end);
      if (!ok)
        return nullptr;
    } else {
      if (*l == ',') {
        drob_bad(i.operands ? "expecting operand after ','; got nothing"
                            : "expecting operand before ','; got nothing");
        return nullptr;
      }
    }
    if (*l == ',') {
      if (*++l == '\0') {
        drob_bad("expecting operand after ','; got nothing");
        return nullptr;
      }
    }
  }
  this_operand = -1;
  free(i.memop1_string);
  i.memop1_string = nullptr;
  return l;
}

// ---------------------------------------------------------------------------
// Operand normalisation.

void swap_2_operands(int xchg1, int xchg2) {
  std::swap(i.types[xchg1], i.types[xchg2]);
  std::swap(i.op[xchg1], i.op[xchg2]);
  std::swap(i.reloc[xchg1], i.reloc[xchg2]);
  std::swap(i.flags[xchg1], i.flags[xchg2]);
  if (i.mask) {
    if (i.mask->operand == xchg1)
      i.mask->operand = xchg2;
    else if (i.mask->operand == xchg2)
      i.mask->operand = xchg1;
  }
  if (i.broadcast) {
    if (i.broadcast->operand == xchg1)
      i.broadcast->operand = xchg2;
    else if (i.broadcast->operand == xchg2)
      i.broadcast->operand = xchg1;
  }
  if (i.rounding) {
    if (i.rounding->operand == xchg1)
      i.rounding->operand = xchg2;
    else if (i.rounding->operand == xchg2)
      i.rounding->operand = xchg1;
  }
}

void swap_operands(void) {
  switch (i.operands) {
    case 5:
    case 4:
      swap_2_operands(1, i.operands - 2);
      [[fallthrough]];
    case 3:
    case 2:
      swap_2_operands(0, i.operands - 1);
      break;
    default:
      yelm_abort();
  }
  if (i.mem_operands == 2)
    std::swap(i.seg[0], i.seg[1]);
}

namespace {

i386_operand_type smallest_imm_type(offsetT num) {
  i386_operand_type t = ot({OT_imm64});
  if (cpu_arch_tune != PROCESSOR_I486 && num == 1) {
    // This code is disabled on the 486 because all the Imm1 forms in the
    // opcode table are slower on the i486.
    t.bitfield.imm1 = 1;
    t.bitfield.imm8 = 1;
    t.bitfield.imm8s = 1;
    t.bitfield.imm16 = 1;
    t.bitfield.imm32 = 1;
    t.bitfield.imm32s = 1;
  } else if (fits_in_signed_byte(num)) {
    t.bitfield.imm8 = 1;
    t.bitfield.imm8s = 1;
    t.bitfield.imm16 = 1;
    t.bitfield.imm32 = 1;
    t.bitfield.imm32s = 1;
  } else if (fits_in_unsigned_byte(num)) {
    t.bitfield.imm8 = 1;
    t.bitfield.imm16 = 1;
    t.bitfield.imm32 = 1;
    t.bitfield.imm32s = 1;
  } else if (fits_in_signed_word(num) || fits_in_unsigned_word(num)) {
    t.bitfield.imm16 = 1;
    t.bitfield.imm32 = 1;
    t.bitfield.imm32s = 1;
  } else if (fits_in_signed_long(num)) {
    t.bitfield.imm32 = 1;
    t.bitfield.imm32s = 1;
  } else if (fits_in_unsigned_long(num)) {
    t.bitfield.imm32 = 1;
  }
  return t;
}

}  // namespace

void optimize_imm(void) {
  char guess_suffix = 0;
  if (i.suffix)
    guess_suffix = i.suffix;
  else if (i.reg_operands) {
    for (int op = i.operands; --op >= 0;)
      if (i.types[op].bitfield.reg8) {
        guess_suffix = 'b';
        break;
      } else if (i.types[op].bitfield.reg16) {
        guess_suffix = 'w';
        break;
      } else if (i.types[op].bitfield.reg32) {
        guess_suffix = 'l';
        break;
      } else if (i.types[op].bitfield.reg64) {
        guess_suffix = 'q';
        break;
      }
  } else if ((flag_code == CODE_16BIT) ^ (i.prefix[DATA_PREFIX] != 0)) {
    guess_suffix = 'w';
  }

  for (unsigned op = 0; op < i.operands; ++op) {
    if (!check_imm(i.types[op]))
      continue;
    expressionS *e = i.op[op].imms;
    switch (e->X_op) {
      case O_constant:
        switch (guess_suffix) {
          case 'l':
            i.types[op].bitfield.imm32 = 1;
            i.types[op].bitfield.imm64 = 1;
            break;
          case 'w':
            i.types[op].bitfield.imm16 = 1;
            i.types[op].bitfield.imm32 = 1;
            i.types[op].bitfield.imm32s = 1;
            i.types[op].bitfield.imm64 = 1;
            break;
          case 'b':
            i.types[op].bitfield.imm8 = 1;
            i.types[op].bitfield.imm8s = 1;
            i.types[op].bitfield.imm16 = 1;
            i.types[op].bitfield.imm32 = 1;
            i.types[op].bitfield.imm32s = 1;
            i.types[op].bitfield.imm64 = 1;
            break;
        }
        // A value that fits in the operand size once its sign bit is
        // extended matches the shorter forms too.
        if (i.types[op].bitfield.imm16 && (e->X_add_number & ~(offsetT)0xffff) == 0)
          e->X_add_number = (int16_t)(uint16_t)e->X_add_number;
        if (i.types[op].bitfield.imm32 && (e->X_add_number & ~(offsetT)0xffffffff) == 0)
          e->X_add_number = sign_extend32(e->X_add_number);
        i.types[op] = set_or(i.types[op], smallest_imm_type(e->X_add_number));
        if (guess_suffix == 'q')
          i.types[op].bitfield.imm32 = 0;
        break;
      case O_absent:
      case O_register:
        yelm_abort();
      default: {
        // A symbolic immediate takes the suffix's size when some template
        // has a slot of that size.
        i386_operand_type mask = ot({});
        switch (guess_suffix) {
          case 'q':
            mask.bitfield.imm64 = 1;
            mask.bitfield.imm32s = 1;
            break;
          case 'l':
            mask.bitfield.imm32 = 1;
            break;
          case 'w':
            mask.bitfield.imm16 = 1;
            break;
          case 'b':
            mask.bitfield.imm8 = 1;
            break;
        }
        i386_operand_type allowed = ot({});
        for (const insn_template *t = current_templates->start; t < current_templates->end;
             ++t)
          allowed = set_or(allowed, set_and(t->operand_types[op], t_imm));
        allowed = set_and(allowed, mask);
        if (!set_all_zero(allowed))
          i.types[op] = set_and(i.types[op], mask);
        break;
      }
    }
  }
}

void optimize_disp(void) {
  for (unsigned op = 0; op < i.operands; ++op) {
    if (!check_disp(i.types[op]))
      continue;
    expressionS *e = i.op[op].disps;
    if (e->X_op == O_constant) {
      offsetT op_disp = e->X_add_number;
      if (i.types[op].bitfield.disp16 && (op_disp & ~(offsetT)0xffff) == 0) {
        op_disp = (int16_t)(uint16_t)op_disp;
        i.types[op].bitfield.disp64 = 0;
      }
      if (i.types[op].bitfield.disp32 && (op_disp & ~(offsetT)0xffffffff) == 0) {
        op_disp = sign_extend32(op_disp);
        i.types[op].bitfield.disp64 = 0;
      }
      if (!op_disp && i.types[op].bitfield.baseindex) {
        i.types[op] = set_and_not(i.types[op], t_disp);
        i.op[op].disps = nullptr;
        i.disp_operands--;
        continue;
      }
      if (flag_code == CODE_64BIT) {
        if (fits_in_signed_long(op_disp)) {
          i.types[op].bitfield.disp64 = 0;
          i.types[op].bitfield.disp32s = 1;
        }
        if (i.prefix[ADDR_PREFIX] && fits_in_unsigned_long(op_disp))
          i.types[op].bitfield.disp32 = 1;
      }
      // A byte-sized displacement gets the short form in every mode; in
      // 64-bit code the constant has lost disp32 above but keeps disp32s.
      if ((i.types[op].bitfield.disp32 || i.types[op].bitfield.disp32s ||
           i.types[op].bitfield.disp16) &&
          fits_in_signed_byte(op_disp))
        i.types[op].bitfield.disp8 = 1;
      e->X_add_number = op_disp;
    } else if (i.reloc[op] == ZEL_RELOC_386_TLS_DESC_CALL ||
               i.reloc[op] == ZEL_RELOC_X86_64_TLSDESC_CALL) {
      fix_new_exp(frag_now, frag_now_fix(), 0, e, 0, i.reloc[op]);
      i.types[op] = set_and_not(i.types[op], t_disp);
    } else {
      i.types[op].bitfield.disp64 = 0;
    }
  }
}

