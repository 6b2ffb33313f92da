// The x86 instruction path: its shared state, start-up tables, prefixes,
// registers and the statement, which runs the parsers (tc-i386-parse.cc),
// the template matcher (tc-i386-match.cc) and the encoder (tc-i386-encode.cc).
#include "config/tc-i386-insn-internal.h"

#include <cstdlib>
#include <cstring>

#include "quill/alloc.h"

// ---------------------------------------------------------------------------
// Shared state.

i386_insn i;
const templates *current_templates;
int this_operand = -1;
hash_control *op_hash;
hash_control *reg_hash;
int x86_dwarf2_return_column;
int x86_cie_data_alignment;

char mnemonic_chars[256];
char register_chars[256];
char operand_chars[256];
char identifier_chars[256];
char digit_chars[256];

const seg_entry es = {"es", 0x26};
const seg_entry cs = {"cs", 0x2e};
const seg_entry ss = {"ss", 0x36};
const seg_entry ds = {"ds", 0x3e};
const seg_entry fs = {"fs", 0x64};
const seg_entry gs = {"gs", 0x65};

Mask_Operation mask_op;
RC_Operation rc_op;
Broadcast_Operation broadcast_op;

namespace {

constexpr char operand_special_chars[] = "%$-+(,)*._~/<>|&^!:[@]";
constexpr unsigned MAX_REG_NAME_SIZE = 8;

}  // namespace

// Two expression records each for displacements and immediates.
expressionS disp_expressions[MAX_MEMORY_OPERANDS];
expressionS im_expressions[MAX_IMMEDIATE_OPERANDS];

unsigned disp_expression_count, im_expression_count;

namespace {

// Characters replaced by NUL while an operand is parsed, restored after.
constexpr unsigned SAVE_STACK_SIZE = 32;
char save_stack[SAVE_STACK_SIZE];
char *save_stack_p;

}  // namespace

void save_char(char *where) {
  // Every operand pushes at most a few characters; a deeper nesting is a
  // fault of this code, not of the input.
  yelm_assert(save_stack_p < save_stack + SAVE_STACK_SIZE);
  *save_stack_p++ = *where;
  *where = '\0';
}
void restore_char(char *where) {
  yelm_assert(save_stack_p > save_stack);
  *where = *--save_stack_p;
}

templates aux_templates;

namespace {

const reg_entry *reg_st0;  // "st(0)", the base of the st(i) rows
const reg_entry *reg_eax, *reg_esp, *reg_xmm0;

}  // namespace


// ---------------------------------------------------------------------------
// Start-up.

void md_begin(void) {
  op_hash = hash_new();
  const insn_template *optab = i386_optab;
  while (optab->name) {
    const insn_template *start = optab;
    while (optab->name && strcmp(optab->name, start->name) == 0)
      optab++;
    templates *run = static_cast<templates *>(xmalloc(sizeof(templates)));
    run->start = start;
    run->end = optab;
    if (const char *err = hash_insert(op_hash, start->name, run))
      drob_fatal("can't hash %s: %s", start->name, err);
  }

  reg_hash = hash_new();
  for (unsigned k = 0; k < i386_regtab_size; k++) {
    const reg_entry *r = &i386_regtab[k];
    if (const char *err = hash_insert(reg_hash, r->reg_name, const_cast<reg_entry *>(r)))
      drob_fatal("can't hash %s: %s", r->reg_name, err);
  }
  reg_st0 = static_cast<const reg_entry *>(hash_find(reg_hash, "st(0)"));
  reg_eax = static_cast<const reg_entry *>(hash_find(reg_hash, "eax"));
  reg_esp = static_cast<const reg_entry *>(hash_find(reg_hash, "esp"));
  reg_xmm0 = static_cast<const reg_entry *>(hash_find(reg_hash, "xmm0"));

  for (int c = 0; c < 256; c++) {
    if (c >= '0' && c <= '9') {
      digit_chars[c] = c;
      mnemonic_chars[c] = c;
      register_chars[c] = c;
      operand_chars[c] = c;
    } else if (c >= 'a' && c <= 'z') {
      mnemonic_chars[c] = c;
      register_chars[c] = c;
      operand_chars[c] = c;
    } else if (c >= 'A' && c <= 'Z') {
      mnemonic_chars[c] = c - 'A' + 'a';
      register_chars[c] = mnemonic_chars[c];
      operand_chars[c] = c;
    } else if (c == '{' || c == '}') {
      operand_chars[c] = c;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      identifier_chars[c] = c;
    else if (c >= 128) {
      identifier_chars[c] = c;
      operand_chars[c] = c;
    }
  }
  digit_chars[static_cast<unsigned char>('-')] = '-';
  mnemonic_chars[static_cast<unsigned char>('_')] = '_';
  mnemonic_chars[static_cast<unsigned char>('-')] = '-';
  mnemonic_chars[static_cast<unsigned char>('.')] = '.';
  identifier_chars[static_cast<unsigned char>('_')] = '_';
  identifier_chars[static_cast<unsigned char>('.')] = '.';
  for (const char *p = operand_special_chars; *p; p++)
    operand_chars[static_cast<unsigned char>(*p)] = *p;
  // -msyntax=intel: as if the statements began with the syntax directive
  // (segment parts such as "es:[rdi]" need the full-pointer operator).
  if (intel_syntax)
    apply_syntax();

  if (flag_code == CODE_64BIT) {
    x86_dwarf2_return_column = 16;
    x86_cie_data_alignment = -8;
  } else {
    x86_dwarf2_return_column = 8;
    x86_cie_data_alignment = -4;
  }
}

int valid_iamcu_cpu_flags(const i386_cpu_flags *flags) {
  if (cpu_arch_isa != PROCESSOR_IAMCU)
    return 1;
  i386_cpu_flags allowed = cpu_flags_of({CPU_cpui186, CPU_cpui286, CPU_cpui386,
                                         CPU_cpui486, CPU_cpui586, CPU_cpui686,
                                         CPU_cpunop, CPU_cpuno64});
  return set_all_zero(set_and_not(*flags, allowed));
}

// ---------------------------------------------------------------------------
// Prefixes.

unsigned add_prefix(unsigned prefix) {
  unsigned ret = 3;  // PREFIX_OTHER
  unsigned q;
  if (prefix >= REX_OPCODE && prefix < REX_OPCODE + 16 && flag_code == CODE_64BIT) {
    if ((i.prefix[REX_PREFIX] & prefix & REX_W) ||
        ((i.prefix[REX_PREFIX] & (REX_R | REX_X | REX_B)) &&
         (prefix & (REX_R | REX_X | REX_B))))
      ret = 0;
    q = REX_PREFIX;
  } else {
    switch (prefix) {
      case 0x2e: case 0x36: case 0x3e: case 0x26: case 0x64: case 0x65:
        q = SEG_PREFIX;
        break;
      case 0xf2: case 0xf3:
        q = REP_PREFIX;
        ret = 2;
        break;
      case 0xf0:
        q = LOCK_PREFIX;
        ret = 1;
        break;
      case 0x9b:
        q = WAIT_PREFIX;
        break;
      case 0x67:
        q = ADDR_PREFIX;
        break;
      case 0x66:
        q = DATA_PREFIX;
        break;
      default:
        yelm_abort();
    }
    if (i.prefix[q] != 0)
      ret = 0;
  }
  if (ret) {
    if (!i.prefix[q])
      ++i.prefixes;
    i.prefix[q] |= prefix;
  } else {
    drob_bad("same type of prefix used twice");
  }
  return ret;
}

// ---------------------------------------------------------------------------
// Registers.

const reg_entry *parse_real_register(char *reg_string, char **end_op) {
  char *s = reg_string;
  char reg_name_given[MAX_REG_NAME_SIZE + 1];
  if (*s == '%')
    ++s;
  if (is_space_char(*s))
    ++s;
  char *p = reg_name_given;
  while ((*p++ = uchar_map(register_chars, *s)) != '\0') {
    if (p >= reg_name_given + MAX_REG_NAME_SIZE)
      return nullptr;
    s++;
  }
  // An identifier such as eax_var is no register when registers need no
  // prefix.
  if (allow_naked_reg && is_identifier_char(*s))
    return nullptr;
  *end_op = s;
  const reg_entry *r = static_cast<const reg_entry *>(hash_find(reg_hash, reg_name_given));

  if (r == i386_regtab /* %st */) {
    if (is_space_char(*s))
      ++s;
    if (*s == '(') {
      ++s;
      if (is_space_char(*s))
        ++s;
      if (*s >= '0' && *s <= '7') {
        int fpr = *s - '0';
        ++s;
        if (is_space_char(*s))
          ++s;
        if (*s == ')') {
          *end_op = s + 1;
          r = reg_st0 + fpr;
          goto have_reg;
        }
      }
      return nullptr;
    }
  }
have_reg:
  if (r == nullptr || allow_pseudo_reg)
    return r;
  if (set_all_zero(r->reg_type))
    return nullptr;
  if ((r->reg_type.bitfield.reg32 || r->reg_type.bitfield.sreg3 ||
       r->reg_type.bitfield.control || r->reg_type.bitfield.debug ||
       r->reg_type.bitfield.test) &&
      !cpu_arch_flags.bitfield.cpui386)
    return nullptr;
  if (r->reg_type.bitfield.floatreg && !cpu_arch_flags.bitfield.cpu8087 &&
      !cpu_arch_flags.bitfield.cpu287 && !cpu_arch_flags.bitfield.cpu387)
    return nullptr;
  if (r->reg_type.bitfield.regmmx && !cpu_arch_flags.bitfield.cpuregmmx)
    return nullptr;
  if (r->reg_type.bitfield.regxmm && !cpu_arch_flags.bitfield.cpuregxmm)
    return nullptr;
  if (r->reg_type.bitfield.regymm && !cpu_arch_flags.bitfield.cpuregymm)
    return nullptr;
  if (r->reg_type.bitfield.regzmm && !cpu_arch_flags.bitfield.cpuregzmm)
    return nullptr;
  if (r->reg_type.bitfield.regmask && !cpu_arch_flags.bitfield.cpuregmask)
    return nullptr;
  if ((r->reg_num == RegEiz || r->reg_num == RegRiz) && r->reg_type.bitfield.baseindex &&
      !r->reg_type.bitfield.reg32 && !allow_index_reg)
    return nullptr;
  if (r->reg_flags & RegVRex) {
    if (!cpu_arch_flags.bitfield.cpuvrex || flag_code != CODE_64BIT)
      return nullptr;
    i.need_vrex = 1;
  }
  if (((r->reg_flags & (RegRex64 | RegRex)) || r->reg_type.bitfield.reg64) &&
      (!cpu_arch_flags.bitfield.cpulm || !r->reg_type.bitfield.control) &&
      flag_code != CODE_64BIT)
    return nullptr;
  if (r->reg_type.bitfield.sreg3 && r->reg_num == RegFlat && !intel_syntax)
    return nullptr;
  return r;
}

const reg_entry *parse_register(char *reg_string, char **end_op) {
  const reg_entry *r;
  if (*reg_string == '%' || allow_naked_reg)
    r = parse_real_register(reg_string, end_op);
  else
    r = nullptr;
  if (!r) {
    char *save = input_line_pointer;
    input_line_pointer = reg_string;
    char *name;
    char c = get_symbol_name(&name);
    symbolS *sym = symbol_find(name);
    if (sym && S_GET_SEGMENT(sym) == reg_section) {
      const expressionS *e = symbol_get_value_expression(sym);
      yelm_assert(e->X_op == O_register);
      yelm_assert(e->X_add_number >= 0 && (valueT)e->X_add_number < i386_regtab_size);
      r = i386_regtab + e->X_add_number;
      if (r->reg_flags & RegVRex)
        i.need_vrex = 1;
      *end_op = input_line_pointer;
    }
    *input_line_pointer = c;
    input_line_pointer = save;
  }
  return r;
}


// ---------------------------------------------------------------------------
// The statement.

void md_assemble(char *line) {
  char mnemonic[MAX_MNEM_SIZE];

  free(i.memop1_string);
  memset(&i, 0, sizeof(i));
  for (unsigned j = 0; j < MAX_OPERANDS; j++)
    i.reloc[j] = ZEL_RELOC_NONE;
  memset(disp_expressions, 0, sizeof(disp_expressions));
  memset(im_expressions, 0, sizeof(im_expressions));
  disp_expression_count = im_expression_count = 0;
  save_stack_p = save_stack;

  line = parse_insn(line, mnemonic);
  if (!line)
    return;
  char mnem_suffix = i.suffix;

  line = parse_operands(line, mnemonic);
  this_operand = -1;
  free(i.memop1_string);
  i.memop1_string = nullptr;
  if (!line)
    return;

  // Intel syntax lists the destination first.
  if (intel_syntax && i.operands > 1 &&
      !(strcmp(mnemonic, "bound") == 0 || strcmp(mnemonic, "invlpga") == 0) &&
      !(check_imm(i.types[0]) && check_imm(i.types[1])))
    swap_operands();

  if (strcmp(mnemonic, "extrq") == 0 || strcmp(mnemonic, "insertq") == 0) {
    if (i.imm_operands == 2)
      swap_2_operands(0, 1);
  }

  if (i.imm_operands)
    optimize_imm();
  if (i.disp_operands && i.disp_encoding != disp_encoding_32bit &&
      !(strcmp(mnemonic, "movabs") == 0 && flag_code == CODE_64BIT))
    optimize_disp();

  const insn_template *t = match_template(mnem_suffix);
  if (!t)
    return;

  if (sse_check != check_none && !i.tm.opcode_modifier.bitfield.noavx &&
      (i.tm.cpu_flags.bitfield.cpusse || i.tm.cpu_flags.bitfield.cpusse2 ||
       i.tm.cpu_flags.bitfield.cpusse3 || i.tm.cpu_flags.bitfield.cpussse3 ||
       i.tm.cpu_flags.bitfield.cpusse4_1 || i.tm.cpu_flags.bitfield.cpusse4_2)) {
    if (sse_check == check_warning)
      drob_warn("SSE instruction `%s' is used", i.tm.name);
    else
      drob_bad("SSE instruction `%s' is used", i.tm.name);
  }

  // movzx and movsx take their size from the destination register.
  if ((i.tm.base_opcode & ~9u) == 0x0fb6) {
    if (intel_syntax && !i.suffix && i.reg_operands != 2)
      drob_bad("ambiguous operand size for `%s'", i.tm.name);
    i.suffix = 0;
  }

  if (i.tm.opcode_modifier.bitfield.fwait)
    if (!add_prefix(0x9b))
      return;

  if (i.rep_prefix && !i.tm.opcode_modifier.bitfield.repprefixok) {
    drob_bad("invalid instruction `%s' after `%s'", i.tm.name, i.rep_prefix);
    return;
  }
  if (i.prefix[LOCK_PREFIX] &&
      (!i.tm.opcode_modifier.bitfield.islockable || i.mem_operands == 0 ||
       (i.tm.base_opcode != 0x86 && !i.types[i.operands - 1].bitfield.mem))) {
    drob_bad("expecting lockable instruction after `lock'");
    return;
  }
  if (i.hle_prefix && !check_hle())
    return;
  if (i.bnd_prefix && !i.tm.opcode_modifier.bitfield.bndprefixok)
    drob_bad("expecting valid branch instruction after `bnd'");

  if (i.tm.cpu_flags.bitfield.cpumpx) {
    if (flag_code == CODE_64BIT && i.prefix[ADDR_PREFIX])
      drob_bad("32-bit address isn't allowed in 64-bit MPX instructions.");
    else if (flag_code != CODE_16BIT ? i.prefix[ADDR_PREFIX] != 0
                                     : i.mem_operands && !i.prefix[ADDR_PREFIX])
      drob_bad("16-bit address isn't allowed in MPX instructions");
  }
  if (add_bnd_prefix && i.tm.opcode_modifier.bitfield.bndprefixok && !i.prefix[BND_PREFIX])
    add_prefix(0xf2);

  if (i.tm.opcode_modifier.bitfield.isstring && i.mem_operands) {
    if (!check_string())
      return;
    i.disp_operands = 0;
  }

  if (!process_suffix())
    return;

  for (unsigned j = 0; j < i.operands; j++)
    i.types[j] = set_and(i.types[j], i.tm.operand_types[j]);

  if (!finalize_imm())
    return;
  if (i.types[0].bitfield.imm1)
    i.imm_operands = 0;
  if (i.operands <= 3)
    for (unsigned j = 0; j < i.operands; j++)
      if (i.types[j].bitfield.inoutportreg || i.types[j].bitfield.shiftcount ||
          i.types[j].bitfield.acc || i.types[j].bitfield.floatacc)
        i.reg_operands--;

  if (i.tm.opcode_modifier.bitfield.immext && !i.tm.opcode_modifier.bitfield.sse2avx)
    process_immext();

  if (i.operands) {
    if (!process_operands())
      return;
  } else if (!quiet_warnings && i.tm.opcode_modifier.bitfield.ugh) {
    drob_warn("translating to `%sp'", i.tm.name);
  }

  if (i.tm.opcode_modifier.bitfield.vex || i.tm.opcode_modifier.bitfield.evex) {
    if (flag_code == CODE_16BIT) {
      drob_bad("instruction `%s' isn't supported in 16-bit mode.", i.tm.name);
      return;
    }
    // These prefixes have no encoding in a VEX or EVEX instruction.
    if (i.prefix[WAIT_PREFIX] || i.prefix[DATA_PREFIX] || i.prefix[REP_PREFIX] ||
        i.prefix[LOCK_PREFIX]) {
      drob_bad("invalid prefix for `%s'", i.tm.name);
      return;
    }
    if (i.tm.opcode_modifier.bitfield.vex)
      build_vex_prefix(t);
    else
      build_evex_prefix();
  }

  // int $3 is the breakpoint instruction.
  if (i.tm.base_opcode == 0xcd && !i.tm.opcode_modifier.bitfield.modrm && i.imm_operands == 1 &&
      i.op[0].imms->X_op == O_constant && i.op[0].imms->X_add_number == 3) {
    i.tm.base_opcode = 0xcc;
    i.imm_operands = 0;
  }

  if ((i.tm.opcode_modifier.bitfield.jump || i.tm.opcode_modifier.bitfield.jumpbyte ||
       i.tm.opcode_modifier.bitfield.jumpdword) &&
      i.op[0].disps->X_op == O_constant) {
    // A branch to a constant address is relative to the absolute symbol.
    i.op[0].disps->X_add_symbol = &abs_symbol;
    i.op[0].disps->X_op = O_symbol;
  }

  if (i.tm.opcode_modifier.bitfield.rex64)
    i.rex |= REX_W;

  // spl, bpl, sil, dil and r8b-r15b need a REX prefix, which makes ah-bh
  // unreachable and al-bl the same registers under their REX rows.
  if ((i.types[0].bitfield.reg8 && (i.op[0].regs->reg_flags & RegRex64)) ||
      (i.types[1].bitfield.reg8 && (i.op[1].regs->reg_flags & RegRex64)) ||
      (((i.types[0].bitfield.reg8 && i.op[0].regs) || (i.types[1].bitfield.reg8 && i.op[1].regs)) &&
       i.rex != 0)) {
    i.rex |= REX_OPCODE;
    for (unsigned x = 0; x < 2 && x < i.operands; x++) {
      if (i.types[x].bitfield.reg8 && i.op[x].regs && !(i.op[x].regs->reg_flags & RegRex64)) {
        if (i.op[x].regs->reg_num > 3)
          drob_bad("can't encode register '%s%s' in an instruction requiring REX prefix.",
                   register_prefix, i.op[x].regs->reg_name);
        else
          i.op[x].regs = row_of(i.op[x].regs, 8);
      }
    }
  }

  if (i.rex != 0 && !(i.tm.opcode_modifier.bitfield.vex || i.tm.opcode_modifier.bitfield.evex))
    add_prefix(REX_OPCODE | i.rex);

  output_insn();
}
