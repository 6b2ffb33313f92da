// Call-frame information: the .cfi_* directives record, per procedure, the
// instructions that say how to unwind it; at the end they are written as
// CIEs and FDEs to .eh_frame and/or .debug_frame, identical CIE material
// shared between FDEs.

#include <cstdlib>
#include <cstring>

#include "as.h"
#include "quill/alloc.h"

namespace {

// Call-frame opcodes.
constexpr int DW_CFA_advance_loc = 0x40;
constexpr int DW_CFA_offset = 0x80;
constexpr int DW_CFA_restore = 0xc0;
constexpr int DW_CFA_advance_loc1 = 0x02;
constexpr int DW_CFA_advance_loc2 = 0x03;
constexpr int DW_CFA_advance_loc4 = 0x04;
constexpr int DW_CFA_offset_extended = 0x05;
constexpr int DW_CFA_restore_extended = 0x06;
constexpr int DW_CFA_undefined = 0x07;
constexpr int DW_CFA_same_value = 0x08;
constexpr int DW_CFA_register = 0x09;
constexpr int DW_CFA_remember_state = 0x0a;
constexpr int DW_CFA_restore_state = 0x0b;
constexpr int DW_CFA_def_cfa = 0x0c;
constexpr int DW_CFA_def_cfa_register = 0x0d;
constexpr int DW_CFA_def_cfa_offset = 0x0e;
constexpr int DW_CFA_offset_extended_sf = 0x11;
constexpr int DW_CFA_def_cfa_sf = 0x12;
constexpr int DW_CFA_def_cfa_offset_sf = 0x13;
constexpr int DW_CFA_val_expression = 0x16;
constexpr int DW_CFA_GNU_window_save = 0x2d;
constexpr int DW_OP_addr = 0x03;
constexpr int DW_OP_GNU_encoded_addr = 0xf1;

// Directive arguments that are not stored, and the internal stored kinds.
constexpr int CFI_adjust_cfa_offset = 0x100;
constexpr int CFI_return_column = 0x101;
constexpr int CFI_rel_offset = 0x102;
constexpr int CFI_escape = 0x103;
constexpr int CFI_signal_frame = 0x104;
constexpr int CFI_val_encoded_addr = 0x105;
constexpr int CFI_label = 0x106;

constexpr int DW_EH_PE_omit = 0xff;
constexpr int DW_EH_PE_pcrel = 0x10;

constexpr int CFI_EMIT_eh_frame = 1 << 0;
constexpr int CFI_EMIT_debug_frame = 1 << 1;

struct cfi_escape_data {
  cfi_escape_data *next;
  expressionS exp;
};

}  // namespace

struct cfi_insn_data {
  cfi_insn_data *next;
  int insn;
  union {
    struct {
      unsigned reg;
      offsetT offset;
    } ri;
    struct {
      unsigned reg1;
      unsigned reg2;
    } rr;
    unsigned r;
    offsetT i;
    struct {
      symbolS *lab1;
      symbolS *lab2;
    } ll;
    cfi_escape_data *esc;
    struct {
      unsigned reg, encoding;
      expressionS exp;
    } ea;
    const char *sym_name;
  } u;
};

namespace {

struct fde_entry {
  fde_entry *next;
  symbolS *start_address;
  symbolS *end_address;
  cfi_insn_data *data;
  cfi_insn_data **last;
  unsigned char per_encoding;
  unsigned char lsda_encoding;
  expressionS personality;
  expressionS lsda;
  unsigned int return_column;
  unsigned int signal_frame;
  int sections;
};

struct cie_entry {
  cie_entry *next;
  symbolS *start_address;
  unsigned int return_column;
  unsigned int signal_frame;
  unsigned char fde_encoding;
  unsigned char per_encoding;
  unsigned char lsda_encoding;
  expressionS personality;
  cfi_insn_data *first, *last;
};

struct cfa_save_data {
  cfa_save_data *next;
  offsetT cfa_offset;
};

}  // namespace

struct frch_cfi_data {
  fde_entry *cur_fde_data;
  symbolS *last_address;
  offsetT cur_cfa_offset;
  cfa_save_data *cfa_save_stack;
};

namespace {

fde_entry *all_fde_data;
fde_entry **last_fde_data = &all_fde_data;
cie_entry *cie_root;
int cfi_sections = CFI_EMIT_eh_frame;
int all_cfi_sections;
bool cfi_sections_set;

frch_cfi_data *&open_procedure() { return frchain_now->frch_cfi_data; }

fde_entry *alloc_fde_entry(void) {
  frch_cfi_data *data = static_cast<frch_cfi_data *>(xcalloc(1, sizeof *data));
  fde_entry *fde = static_cast<fde_entry *>(xcalloc(1, sizeof *fde));
  open_procedure() = data;
  data->cur_fde_data = fde;
  *last_fde_data = fde;
  last_fde_data = &fde->next;
  fde->last = &fde->data;
  fde->return_column = (unsigned int)x86_dwarf2_return_column;
  fde->lsda_encoding = DW_EH_PE_omit;
  fde->per_encoding = DW_EH_PE_omit;
  return fde;
}

cfi_insn_data *alloc_cfi_insn_data(void) {
  cfi_insn_data *insn = static_cast<cfi_insn_data *>(xcalloc(1, sizeof *insn));
  fde_entry *cur_fde = open_procedure()->cur_fde_data;
  *cur_fde->last = insn;
  cur_fde->last = &insn->next;
  return insn;
}

void cfi_add_CFA_insn(int insn) { alloc_cfi_insn_data()->insn = insn; }

void cfi_add_CFA_insn_reg(int insn, unsigned regno) {
  cfi_insn_data *p = alloc_cfi_insn_data();
  p->insn = insn;
  p->u.r = regno;
}

void cfi_add_CFA_insn_offset(int insn, offsetT offset) {
  cfi_insn_data *p = alloc_cfi_insn_data();
  p->insn = insn;
  p->u.i = offset;
}

void cfi_add_CFA_insn_reg_reg(int insn, unsigned reg1, unsigned reg2) {
  cfi_insn_data *p = alloc_cfi_insn_data();
  p->insn = insn;
  p->u.rr.reg1 = reg1;
  p->u.rr.reg2 = reg2;
}

void cfi_add_CFA_insn_reg_offset(int insn, unsigned regno, offsetT offset) {
  cfi_insn_data *p = alloc_cfi_insn_data();
  p->insn = insn;
  p->u.ri.reg = regno;
  p->u.ri.offset = offset;
}

}  // namespace

void cfi_new_fde(symbolS *label) {
  fde_entry *fde = alloc_fde_entry();
  fde->start_address = label;
  open_procedure()->last_address = label;
}

void cfi_end_fde(symbolS *label) {
  open_procedure()->cur_fde_data->end_address = label;
  // States remembered and never restored end with their procedure.
  while (cfa_save_data *p = open_procedure()->cfa_save_stack) {
    open_procedure()->cfa_save_stack = p->next;
    std::free(p);
  }
  std::free(open_procedure());
  open_procedure() = nullptr;
}

void cfi_set_return_column(unsigned regno) {
  open_procedure()->cur_fde_data->return_column = regno;
}

static void cfi_set_sections(void) {
  open_procedure()->cur_fde_data->sections = all_cfi_sections;
  cfi_sections_set = true;
}

void cfi_add_advance_loc(symbolS *label) {
  cfi_insn_data *insn = alloc_cfi_insn_data();
  insn->insn = DW_CFA_advance_loc;
  insn->u.ll.lab1 = open_procedure()->last_address;
  insn->u.ll.lab2 = label;
  open_procedure()->last_address = label;
}

void cfi_add_label(const char *name) {
  cfi_insn_data *insn = alloc_cfi_insn_data();
  insn->insn = CFI_label;
  const size_t len = std::strlen(name) + 1;
  insn->u.sym_name = static_cast<char *>(std::memcpy(obstack_alloc(&notes, len), name, len));
}

void cfi_add_CFA_def_cfa(unsigned regno, offsetT offset) {
  cfi_add_CFA_insn_reg_offset(DW_CFA_def_cfa, regno, offset);
  open_procedure()->cur_cfa_offset = offset;
}

void cfi_add_CFA_offset(unsigned regno, offsetT offset) {
  cfi_add_CFA_insn_reg_offset(DW_CFA_offset, regno, offset);
  const offsetT abs_data_align =
      x86_cie_data_alignment < 0 ? -x86_cie_data_alignment : x86_cie_data_alignment;
  yelm_assert(abs_data_align != 0);
  if (offset % abs_data_align != 0)
    drob_bad("register save offset not a multiple of %u", (unsigned)abs_data_align);
}

void cfi_add_CFA_register(unsigned reg1, unsigned reg2) {
  cfi_add_CFA_insn_reg_reg(DW_CFA_register, reg1, reg2);
}

void cfi_add_CFA_def_cfa_register(unsigned regno) {
  cfi_add_CFA_insn_reg(DW_CFA_def_cfa_register, regno);
}

void cfi_add_CFA_def_cfa_offset(offsetT offset) {
  cfi_add_CFA_insn_offset(DW_CFA_def_cfa_offset, offset);
  open_procedure()->cur_cfa_offset = offset;
}

void cfi_add_CFA_restore(unsigned regno) { cfi_add_CFA_insn_reg(DW_CFA_restore, regno); }

void cfi_add_CFA_undefined(unsigned regno) { cfi_add_CFA_insn_reg(DW_CFA_undefined, regno); }

void cfi_add_CFA_same_value(unsigned regno) { cfi_add_CFA_insn_reg(DW_CFA_same_value, regno); }

void cfi_add_CFA_remember_state(void) {
  cfi_add_CFA_insn(DW_CFA_remember_state);
  cfa_save_data *p = static_cast<cfa_save_data *>(xmalloc(sizeof *p));
  p->cfa_offset = open_procedure()->cur_cfa_offset;
  p->next = open_procedure()->cfa_save_stack;
  open_procedure()->cfa_save_stack = p;
}

void cfi_add_CFA_restore_state(void) {
  cfi_add_CFA_insn(DW_CFA_restore_state);
  cfa_save_data *p = open_procedure()->cfa_save_stack;
  if (p != nullptr) {
    open_procedure()->cur_cfa_offset = p->cfa_offset;
    open_procedure()->cfa_save_stack = p->next;
    std::free(p);
  } else {
    drob_bad("CFI state restore without previous remember");
  }
}

// ---------------------------------------------------------------------------
// Parsing the directives.

namespace {

// Records an advance when code was emitted since the last instruction.
void cfi_advance_to_here(void) {
  symbolS *last = open_procedure()->last_address;
  if (S_GET_SEGMENT(last) == now_seg && symbol_get_frag(last) == frag_now &&
      S_GET_VALUE(last) == frag_now_fix())
    return;
  cfi_add_advance_loc(symbol_temp_new_now());
}

unsigned cfi_parse_reg(void) {
  expressionS exp;
  std::memset(&exp, 0, sizeof exp);
  tc_x86_parse_to_dw2regnum(&exp);
  int regno;
  switch (exp.X_op) {
    case O_register:
    case O_constant:
      regno = (int)exp.X_add_number;
      break;
    default:
      regno = -1;
      break;
  }
  if (regno < 0) {
    drob_bad("bad register expression");
    regno = 0;
  }
  return (unsigned)regno;
}

offsetT cfi_parse_const(void) { return get_absolute_expression(); }

void cfi_parse_separator(void) {
  SKIP_WHITESPACE();
  if (*input_line_pointer == ',')
    ++input_line_pointer;
  else
    drob_bad("missing separator");
}

bool no_open_procedure(void) {
  if (open_procedure() != nullptr) return false;
  drob_bad("CFI instruction used without previous .cfi_startproc");
  ignore_rest_of_line();
  return true;
}

void dot_cfi(int arg) {
  if (no_open_procedure()) return;
  cfi_advance_to_here();

  switch (arg) {
    case DW_CFA_offset:
    case CFI_rel_offset:
    case DW_CFA_def_cfa: {
      const unsigned reg1 = cfi_parse_reg();
      cfi_parse_separator();
      const offsetT offset = cfi_parse_const();
      if (arg == DW_CFA_def_cfa)
        cfi_add_CFA_def_cfa(reg1, offset);
      else if (arg == CFI_rel_offset)
        cfi_add_CFA_offset(reg1, offset - open_procedure()->cur_cfa_offset);
      else
        cfi_add_CFA_offset(reg1, offset);
      break;
    }
    case DW_CFA_register: {
      unsigned reg1 = cfi_parse_reg();
      cfi_parse_separator();
      unsigned reg2 = cfi_parse_reg();
      cfi_add_CFA_register(reg1, reg2);
      break;
    }
    case DW_CFA_def_cfa_register:
      cfi_add_CFA_def_cfa_register(cfi_parse_reg());
      break;
    case DW_CFA_def_cfa_offset:
      cfi_add_CFA_def_cfa_offset(cfi_parse_const());
      break;
    case CFI_adjust_cfa_offset: {
      offsetT offset = cfi_parse_const();
      cfi_add_CFA_def_cfa_offset((offsetT)((valueT)open_procedure()->cur_cfa_offset + (valueT)offset));
      break;
    }
    case DW_CFA_restore:
    case DW_CFA_undefined:
      for (;;) {
        unsigned reg1 = cfi_parse_reg();
        if (arg == DW_CFA_restore)
          cfi_add_CFA_restore(reg1);
        else
          cfi_add_CFA_undefined(reg1);
        SKIP_WHITESPACE();
        if (*input_line_pointer != ',') break;
        ++input_line_pointer;
      }
      break;
    case DW_CFA_same_value:
      cfi_add_CFA_same_value(cfi_parse_reg());
      break;
    case CFI_return_column:
      cfi_set_return_column(cfi_parse_reg());
      break;
    case DW_CFA_remember_state:
      cfi_add_CFA_remember_state();
      break;
    case DW_CFA_restore_state:
      cfi_add_CFA_restore_state();
      break;
    case DW_CFA_GNU_window_save:
      cfi_add_CFA_insn(DW_CFA_GNU_window_save);
      break;
    case CFI_signal_frame:
      open_procedure()->cur_fde_data->signal_frame = 1;
      break;
    default:
      yelm_abort();
  }
  demand_empty_rest_of_line();
}

void dot_cfi_escape(int ignored) {
  if (no_open_procedure()) return;
  cfi_advance_to_here();

  cfi_escape_data *head = nullptr, **tail = &head;
  do {
    cfi_escape_data *e = static_cast<cfi_escape_data *>(xcalloc(1, sizeof *e));
    do_parse_cons_expression(&e->exp, 1);
    *tail = e;
    tail = &e->next;
  } while (*input_line_pointer++ == ',');
  --input_line_pointer;

  cfi_insn_data *insn = alloc_cfi_insn_data();
  insn->insn = CFI_escape;
  insn->u.esc = head;
  demand_empty_rest_of_line();
}

// Whether ENCODING is one this assembler can write.
bool valid_encoding(offsetT encoding) {
  if ((encoding & ~(offsetT)0xff) != 0) return false;
  if ((encoding & 0x70) != 0 && (encoding & 0x70) != DW_EH_PE_pcrel) return false;
  switch (encoding & 0x7) {
    case 0: case 2: case 3: case 4:
      return true;
    default:
      return false;
  }
}

// .cfi_personality (PERSONALITY true) and .cfi_lsda.
void parse_encoded_operand(bool personality) {
  const char *what = personality ? ".cfi_personality" : ".cfi_lsda";
  if (open_procedure() == nullptr) {
    drob_bad("CFI instruction used without previous .cfi_startproc");
    ignore_rest_of_line();
    return;
  }
  fde_entry *fde = open_procedure()->cur_fde_data;
  unsigned char &fde_encoding = personality ? fde->per_encoding : fde->lsda_encoding;
  expressionS &fde_exp = personality ? fde->personality : fde->lsda;

  offsetT encoding = cfi_parse_const();
  if (encoding == DW_EH_PE_omit) {
    demand_empty_rest_of_line();
    fde_encoding = DW_EH_PE_omit;
    return;
  }
  if (!valid_encoding(encoding)) {
    drob_bad("invalid or unsupported encoding in %s", what);
    ignore_rest_of_line();
    return;
  }
  if (*input_line_pointer++ != ',') {
    drob_bad("%s requires encoding and symbol arguments", what);
    ignore_rest_of_line();
    return;
  }
  fde_encoding = (unsigned char)encoding;
  expression_and_evaluate(&fde_exp);
  switch (fde_exp.X_op) {
    case O_symbol:
      break;
    case O_constant:
      if ((encoding & 0x70) == DW_EH_PE_pcrel) encoding = DW_EH_PE_omit;
      break;
    default:
      encoding = DW_EH_PE_omit;
      break;
  }
  fde_encoding = (unsigned char)encoding;
  if (encoding == DW_EH_PE_omit) {
    drob_bad("wrong second argument to %s", what);
    ignore_rest_of_line();
    return;
  }
  demand_empty_rest_of_line();
}

void dot_cfi_personality(int ignored) { parse_encoded_operand(true); }

void dot_cfi_lsda(int ignored) { parse_encoded_operand(false); }

void dot_cfi_val_encoded_addr(int ignored) {
  if (no_open_procedure()) return;
  cfi_advance_to_here();

  cfi_insn_data *insn = alloc_cfi_insn_data();
  insn->insn = CFI_val_encoded_addr;
  insn->u.ea.reg = cfi_parse_reg();
  cfi_parse_separator();
  offsetT encoding = cfi_parse_const();
  if (!valid_encoding(encoding)) {
    drob_bad("invalid or unsupported encoding in .cfi_lsda");
    encoding = DW_EH_PE_omit;
  }
  cfi_parse_separator();
  expression_and_evaluate(&insn->u.ea.exp);
  switch (insn->u.ea.exp.X_op) {
    case O_symbol:
      break;
    case O_constant:
      if ((encoding & 0x70) != DW_EH_PE_pcrel) break;
      [[fallthrough]];
    default:
      encoding = DW_EH_PE_omit;
      break;
  }
  insn->u.ea.encoding = (unsigned)encoding;
  if (encoding == DW_EH_PE_omit) {
    drob_bad("wrong third argument to .cfi_val_encoded_addr");
    ignore_rest_of_line();
    return;
  }
  demand_empty_rest_of_line();
}

void dot_cfi_label(int ignored) {
  char *name = read_symbol_name();
  if (name == nullptr) return;
  if (open_procedure() == nullptr) {
    drob_bad("CFI instruction used without previous .cfi_startproc");
    ignore_rest_of_line();
    std::free(name);
    return;
  }
  cfi_advance_to_here();
  cfi_add_label(name);
  std::free(name);
  demand_empty_rest_of_line();
}

void dot_cfi_sections(int ignored) {
  int sections = 0;
  SKIP_WHITESPACE();
  if (is_name_beginner(*input_line_pointer) || *input_line_pointer == '"') {
    for (;;) {
      char *saved_ilp = input_line_pointer;
      char *name = read_symbol_name();
      if (name == nullptr) break;
      if (std::strcmp(name, ".eh_frame") == 0) {
        sections |= CFI_EMIT_eh_frame;
      } else if (std::strcmp(name, ".debug_frame") == 0) {
        sections |= CFI_EMIT_debug_frame;
      } else {
        std::free(name);
        input_line_pointer = saved_ilp;
        break;
      }
      std::free(name);
      if (*input_line_pointer == '"') ++input_line_pointer;
      SKIP_WHITESPACE();
      if (*input_line_pointer == ',') {
        saved_ilp = input_line_pointer++;
        SKIP_WHITESPACE();
        if (!is_name_beginner(*input_line_pointer) && *input_line_pointer != '"') {
          input_line_pointer = saved_ilp;
          break;
        }
      } else if (is_name_beginner(*input_line_pointer) || *input_line_pointer == '"') {
        continue;
      } else {
        break;
      }
    }
  }
  demand_empty_rest_of_line();
  if (cfi_sections_set && sections != cfi_sections) drob_bad("inconsistent uses of .cfi_sections");
  cfi_sections = sections;
}

void dot_cfi_startproc(int ignored) {
  if (open_procedure() != nullptr) {
    drob_bad("previous CFI entry not closed (missing .cfi_endproc)");
    ignore_rest_of_line();
    return;
  }
  cfi_new_fde(symbol_temp_new_now());

  bool simple = false;
  SKIP_WHITESPACE();
  if (is_name_beginner(*input_line_pointer)) {
    char *name;
    char *saved = input_line_pointer;
    char c = get_symbol_name(&name);
    if (std::strcmp(name, "simple") == 0) {
      simple = true;
      restore_line_pointer(c);
    } else {
      restore_line_pointer(c);
      input_line_pointer = saved;
    }
  }
  demand_empty_rest_of_line();

  cfi_sections_set = true;
  all_cfi_sections |= cfi_sections;
  cfi_set_sections();
  open_procedure()->cur_cfa_offset = 0;
  if (!simple) tc_x86_frame_initial_instructions();
}

void dot_cfi_endproc(int ignored) {
  if (open_procedure() == nullptr) {
    drob_bad(".cfi_endproc without corresponding .cfi_startproc");
    ignore_rest_of_line();
    return;
  }
  cfi_end_fde(symbol_temp_new_now());
  demand_empty_rest_of_line();
  cfi_sections_set = true;
}

void dot_cfi_unsupported(const char *message) {
  drob_bad("%s", message);
  ignore_rest_of_line();
}

void dot_cfi_fde_data(int) {
  dot_cfi_unsupported(".cfi_fde_data is not supported for this target");
}
void dot_cfi_personality_id(int) {
  dot_cfi_unsupported(".cfi_personality_id is not supported for this target");
}
void dot_cfi_inline_lsda(int) {
  dot_cfi_unsupported(".cfi_inline_lsda is not supported for this target");
}

}  // namespace

extern const pseudo_typeS cfi_pseudo_table[] = {
    {"cfi_sections", dot_cfi_sections, 0},
    {"cfi_startproc", dot_cfi_startproc, 0},
    {"cfi_endproc", dot_cfi_endproc, 0},
    {"cfi_fde_data", dot_cfi_fde_data, 0},
    {"cfi_def_cfa", dot_cfi, DW_CFA_def_cfa},
    {"cfi_def_cfa_register", dot_cfi, DW_CFA_def_cfa_register},
    {"cfi_def_cfa_offset", dot_cfi, DW_CFA_def_cfa_offset},
    {"cfi_adjust_cfa_offset", dot_cfi, CFI_adjust_cfa_offset},
    {"cfi_offset", dot_cfi, DW_CFA_offset},
    {"cfi_rel_offset", dot_cfi, CFI_rel_offset},
    {"cfi_register", dot_cfi, DW_CFA_register},
    {"cfi_return_column", dot_cfi, CFI_return_column},
    {"cfi_restore", dot_cfi, DW_CFA_restore},
    {"cfi_undefined", dot_cfi, DW_CFA_undefined},
    {"cfi_same_value", dot_cfi, DW_CFA_same_value},
    {"cfi_remember_state", dot_cfi, DW_CFA_remember_state},
    {"cfi_restore_state", dot_cfi, DW_CFA_restore_state},
    {"cfi_window_save", dot_cfi, DW_CFA_GNU_window_save},
    {"cfi_escape", dot_cfi_escape, 0},
    {"cfi_signal_frame", dot_cfi, CFI_signal_frame},
    {"cfi_personality", dot_cfi_personality, 0},
    {"cfi_personality_id", dot_cfi_personality_id, 0},
    {"cfi_lsda", dot_cfi_lsda, 0},
    {"cfi_val_encoded_addr", dot_cfi_val_encoded_addr, 0},
    {"cfi_inline_lsda", dot_cfi_inline_lsda, 0},
    {"cfi_label", dot_cfi_label, 0},
    {nullptr, nullptr, 0},
};

// ---------------------------------------------------------------------------
// Writing the frame sections.

namespace {

void out_one(int byte) { frag_append_1_char(byte); }

void out_two(int data) { md_number_to_chars(frag_more(2), (valueT)data, 2); }

void out_four(int data) { md_number_to_chars(frag_more(4), (valueT)data, 4); }

void out_uleb128(addressT value) {
  char *p = frag_more((size_t)sizeof_leb128(value, 0));
  output_leb128(p, value, 0);
}

void out_sleb128(offsetT value) {
  char *p = frag_more((size_t)sizeof_leb128((valueT)value, 1));
  output_leb128(p, (valueT)value, 1);
}

unsigned int encoding_size(unsigned char encoding) {
  if (encoding == DW_EH_PE_omit) return 0;
  switch (encoding & 0x7) {
    case 0:
      return zel_get_arch_size(stdoutput) == 64 ? 8 : 4;
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 8;
    default:
      yelm_abort();
  }
}

void emit_expr_encoded(expressionS *exp, int encoding, bool emit_encoding) {
  const unsigned int size = encoding_size((unsigned char)encoding);
  if (encoding == DW_EH_PE_omit) return;
  if (emit_encoding) out_one(encoding);
  if ((encoding & 0x70) == DW_EH_PE_pcrel) {
    symbolS *here = symbol_temp_new_now();
    expressionS tmp = *exp;
    tmp.X_op = O_subtract;
    tmp.X_add_symbol = make_expr_symbol(exp);
    tmp.X_op_symbol = here;
    tmp.X_add_number = 0;
    emit_expr(&tmp, size);
  } else {
    emit_expr(exp, size);
  }
}

offsetT scaled(offsetT offset) { return offset / x86_cie_data_alignment; }

void output_cfi_insn(cfi_insn_data *insn) {
  switch (insn->insn) {
    case DW_CFA_advance_loc:
      if (insn->u.ll.lab2 == nullptr) break;
      {
        symbolS *from = insn->u.ll.lab1;
        symbolS *to = insn->u.ll.lab2;
        if (symbol_get_frag(to) == symbol_get_frag(from)) {
          const addressT delta = S_GET_VALUE(to) - S_GET_VALUE(from);
          if (delta < 0x40) {
            out_one(DW_CFA_advance_loc + (int)delta);
          } else if (delta < 0x100) {
            out_one(DW_CFA_advance_loc1);
            out_one((int)delta);
          } else if (delta > 0xffff) {
            out_one(DW_CFA_advance_loc4);
            out_four((int)delta);
          } else {
            out_one(DW_CFA_advance_loc2);
            out_two((int)delta);
          }
        } else {
          expressionS exp;
          std::memset(&exp, 0, sizeof exp);
          exp.X_op = O_subtract;
          exp.X_add_symbol = to;
          exp.X_op_symbol = from;
          exp.X_add_number = 0;
          // The fragment's offset names the opcode byte, which the frame
          // relaxation rewrites once the distance is known.
          out_one(DW_CFA_advance_loc4);
          fragS *opcode_frag = frag_now;
          const offsetT opcode_offset = (offsetT)frag_now_fix() - 1;
          frag_var(rs_cfa, 4, 0, 1 << 3, make_expr_symbol(&exp), opcode_offset,
                   reinterpret_cast<char *>(opcode_frag));
        }
      }
      break;

    case DW_CFA_def_cfa: {
      const offsetT offset = insn->u.ri.offset;
      if (offset < 0) {
        out_one(DW_CFA_def_cfa_sf);
        out_uleb128(insn->u.ri.reg);
        out_sleb128(scaled(offset));
      } else {
        out_one(DW_CFA_def_cfa);
        out_uleb128(insn->u.ri.reg);
        out_uleb128((addressT)offset);
      }
      break;
    }

    case DW_CFA_def_cfa_register:
    case DW_CFA_undefined:
    case DW_CFA_same_value:
      out_one(insn->insn);
      out_uleb128(insn->u.r);
      break;

    case DW_CFA_def_cfa_offset: {
      const offsetT offset = insn->u.i;
      if (offset < 0) {
        out_one(DW_CFA_def_cfa_offset_sf);
        out_sleb128(scaled(offset));
      } else {
        out_one(DW_CFA_def_cfa_offset);
        out_uleb128((addressT)offset);
      }
      break;
    }

    case DW_CFA_restore: {
      const unsigned regno = insn->u.r;
      if (regno <= 0x3f) {
        out_one(DW_CFA_restore + (int)regno);
      } else {
        out_one(DW_CFA_restore_extended);
        out_uleb128(regno);
      }
      break;
    }

    case DW_CFA_offset: {
      const unsigned regno = insn->u.ri.reg;
      const offsetT offset = scaled(insn->u.ri.offset);
      if (offset < 0) {
        out_one(DW_CFA_offset_extended_sf);
        out_uleb128(regno);
        out_sleb128(offset);
      } else if (regno <= 0x3f) {
        out_one(DW_CFA_offset + (int)regno);
        out_uleb128((addressT)offset);
      } else {
        out_one(DW_CFA_offset_extended);
        out_uleb128(regno);
        out_uleb128((addressT)offset);
      }
      break;
    }

    case DW_CFA_register:
      out_one(DW_CFA_register);
      out_uleb128(insn->u.rr.reg1);
      out_uleb128(insn->u.rr.reg2);
      break;

    case DW_CFA_remember_state:
    case DW_CFA_restore_state:
    case DW_CFA_GNU_window_save:
      out_one(insn->insn);
      break;

    case CFI_escape:
      for (cfi_escape_data *e = insn->u.esc; e != nullptr; e = e->next) emit_expr(&e->exp, 1);
      break;

    case CFI_val_encoded_addr: {
      const unsigned encoding = insn->u.ea.encoding;
      if (encoding == DW_EH_PE_omit) break;
      out_one(DW_CFA_val_expression);
      out_uleb128(insn->u.ea.reg);
      offsetT size;
      switch (encoding & 0x7) {
        case 0: size = x86_dwarf2_addr_size(); break;
        case 2: size = 2; break;
        case 3: size = 4; break;
        case 4: size = 8; break;
        default: yelm_abort();
      }
      if (encoding == 0) {
        out_uleb128((addressT)(1 + size));
        out_one(DW_OP_addr);
      } else {
        out_uleb128((addressT)(2 + size));
        out_one(DW_OP_GNU_encoded_addr);
        out_one((int)encoding);
        if ((encoding & 0x70) == DW_EH_PE_pcrel) {
          expressionS tmp = insn->u.ea.exp;
          tmp.X_op = O_subtract;
          tmp.X_add_symbol = make_expr_symbol(&insn->u.ea.exp);
          tmp.X_op_symbol = symbol_temp_new_now();
          tmp.X_add_number = 0;
          insn->u.ea.exp = tmp;
        }
      }
      emit_expr(&insn->u.ea.exp, (unsigned)size);
      break;
    }

    case CFI_label:
      colon(insn->u.sym_name);
      break;

    default:
      yelm_abort();
  }
}

// The length field of a CIE or FDE, from after the field to END_ADDRESS
// (set once the entry is written); the symbol right after the field.
symbolS *out_entry_length(symbolS *end_address) {
  symbolS *after_size_address = symbol_temp_make();
  expressionS exp;
  std::memset(&exp, 0, sizeof exp);
  exp.X_op = O_subtract;
  exp.X_add_symbol = end_address;
  exp.X_op_symbol = after_size_address;
  emit_expr(&exp, 4);
  symbol_set_value_now(after_size_address);
  return after_size_address;
}

void output_cie(cie_entry *cie, bool eh_frame, int align) {
  symbolS *end_address = symbol_temp_make();
  out_entry_length(end_address);
  out_four(eh_frame ? 0 : (int)0xffffffff);  // CIE id
  out_one(1);  // version
  if (eh_frame) {
    out_one('z');
    if (cie->per_encoding != DW_EH_PE_omit) out_one('P');
    if (cie->lsda_encoding != DW_EH_PE_omit) out_one('L');
    out_one('R');
  }
  if (cie->signal_frame) out_one('S');
  out_one(0);
  out_uleb128(1);  // code alignment
  out_sleb128(x86_cie_data_alignment);
  out_one((int)cie->return_column);
  if (eh_frame) {
    unsigned int augmentation_size = 1;
    if (cie->lsda_encoding != DW_EH_PE_omit) ++augmentation_size;
    if (cie->per_encoding != DW_EH_PE_omit)
      augmentation_size += 1 + encoding_size(cie->per_encoding);
    out_uleb128(augmentation_size);
    emit_expr_encoded(&cie->personality, cie->per_encoding, true);
    if (cie->lsda_encoding != DW_EH_PE_omit) out_one(cie->lsda_encoding);
    out_one(cie->fde_encoding);
  }
  for (cfi_insn_data *i = cie->first; i != cie->last; i = i->next) output_cfi_insn(i);
  frag_align(align, 0, 0);
  symbol_set_value_now(end_address);
}

void output_fde(fde_entry *fde, cie_entry *cie, bool eh_frame, cfi_insn_data *first, int align) {
  symbolS *end_address = symbol_temp_make();
  symbolS *after_size_address = out_entry_length(end_address);
  expressionS exp;
  std::memset(&exp, 0, sizeof exp);

  if (eh_frame) {
    exp.X_op = O_subtract;
    exp.X_add_symbol = after_size_address;
    exp.X_op_symbol = cie->start_address;
    exp.X_add_number = 0;
    emit_expr(&exp, 4);  // CIE offset
  } else {
    exp.X_op = O_symbol;
    exp.X_add_symbol = cie->start_address;
    exp.X_op_symbol = nullptr;
    exp.X_add_number = 0;
    emit_expr(&exp, 4);  // CIE offset, relocated
  }

  const unsigned int addr_size = eh_frame ? 4 : (unsigned int)x86_dwarf2_addr_size();
  if (eh_frame) {
    exp.X_op = O_subtract;
    exp.X_add_symbol = fde->start_address;
    exp.X_op_symbol = symbol_temp_new_now();
    exp.X_add_number = 0;
    emit_expr(&exp, addr_size);  // initial location
  } else {
    exp.X_op = O_symbol;
    exp.X_add_symbol = fde->start_address;
    exp.X_op_symbol = nullptr;
    exp.X_add_number = 0;
    emit_expr(&exp, addr_size);
  }

  exp.X_op = O_subtract;
  exp.X_add_symbol = fde->end_address;
  exp.X_op_symbol = fde->start_address;
  exp.X_add_number = 0;
  emit_expr(&exp, addr_size);  // address range

  if (eh_frame) {
    out_uleb128(encoding_size(cie->lsda_encoding));
    if (cie->lsda_encoding != DW_EH_PE_omit) emit_expr_encoded(&fde->lsda, cie->lsda_encoding, false);
  }
  for (; first != nullptr; first = first->next) output_cfi_insn(first);
  frag_align(align, 0, 0);
  symbol_set_value_now(end_address);
}

// The kinds that end a CIE's initial instructions.
bool ends_initial_instructions(int insn) {
  switch (insn) {
    case DW_CFA_advance_loc:
    case DW_CFA_remember_state:
    case CFI_escape:
    case CFI_val_encoded_addr:
    case CFI_label:
      return true;
    default:
      return false;
  }
}

bool same_insn(const cfi_insn_data *i, const cfi_insn_data *j) {
  if (i->insn != j->insn) return false;
  switch (i->insn) {
    case DW_CFA_offset:
    case DW_CFA_def_cfa:
      return i->u.ri.reg == j->u.ri.reg && i->u.ri.offset == j->u.ri.offset;
    case DW_CFA_register:
      return i->u.rr.reg1 == j->u.rr.reg1 && i->u.rr.reg2 == j->u.rr.reg2;
    case DW_CFA_def_cfa_register:
    case DW_CFA_restore:
    case DW_CFA_undefined:
    case DW_CFA_same_value:
      return i->u.r == j->u.r;
    case DW_CFA_def_cfa_offset:
      return i->u.i == j->u.i;
    default:
      // Advances, state pushes and pops, window saves, escapes, encoded
      // values and labels never belong to shared initial instructions.
      return false;
  }
}

bool same_personality(const fde_entry *fde, const cie_entry *cie) {
  if (fde->per_encoding == DW_EH_PE_omit) return true;
  if (fde->personality.X_op != cie->personality.X_op ||
      fde->personality.X_add_number != cie->personality.X_add_number)
    return false;
  switch (fde->personality.X_op) {
    case O_constant:
      return fde->personality.X_unsigned == cie->personality.X_unsigned;
    case O_symbol:
      return fde->personality.X_add_symbol == cie->personality.X_add_symbol;
    default:
      yelm_abort();
  }
}

cie_entry *select_cie_for_fde(fde_entry *fde, bool eh_frame, cfi_insn_data **pfirst, int align) {
  for (cie_entry *cie = cie_root; cie != nullptr; cie = cie->next) {
    if (cie->return_column != fde->return_column || cie->signal_frame != fde->signal_frame ||
        cie->per_encoding != fde->per_encoding || cie->lsda_encoding != fde->lsda_encoding)
      continue;
    if (!same_personality(fde, cie)) continue;
    cfi_insn_data *i = cie->first;
    cfi_insn_data *j = fde->data;
    bool match = true;
    for (; i != cie->last && j != nullptr; i = i->next, j = j->next) {
      if (!same_insn(i, j)) {
        match = false;
        break;
      }
    }
    if (!match || i != cie->last) continue;
    // The CIE's instructions are used up: the FDE must end or go on with
    // something a CIE could not have held.
    if (j != nullptr && !ends_initial_instructions(j->insn)) continue;
    *pfirst = j;
    return cie;
  }

  cie_entry *cie = static_cast<cie_entry *>(xcalloc(1, sizeof *cie));
  cie->next = cie_root;
  cie_root = cie;
  cie->return_column = fde->return_column;
  cie->signal_frame = fde->signal_frame;
  cie->per_encoding = fde->per_encoding;
  cie->lsda_encoding = fde->lsda_encoding;
  cie->personality = fde->personality;
  cie->first = fde->data;
  cfi_insn_data *i = fde->data;
  while (i != nullptr && !ends_initial_instructions(i->insn)) i = i->next;
  cie->last = i;
  *pfirst = i;
  cie->fde_encoding = 0x1b;  // PC-relative, signed 4-byte
  cie->start_address = symbol_temp_new_now();
  output_cie(cie, eh_frame, align);
  return cie;
}

void forget_cies(void) {
  while (cie_root != nullptr) {
    cie_entry *next = cie_root->next;
    std::free(cie_root);
    cie_root = next;
  }
}

void close_open_fde(fde_entry *fde) {
  if (fde->end_address != nullptr) return;
  drob_bad("open CFI at the end of file; missing .cfi_endproc directive");
  fde->end_address = fde->start_address;
}

}  // namespace

void cfi_finish(void) {
  if (all_fde_data == nullptr) return;
  cfi_sections_set = true;
  const bool is64 = zel_get_arch_size(stdoutput) == 64;

  if (all_cfi_sections & CFI_EMIT_eh_frame) {
    // Data written here is not rescanned by the frame shrinking.
    const int saved_traditional = flag_traditional_format;
    flag_traditional_format = 1;
    segT seg = subseg_new(".eh_frame", 0);
    zel_set_section_flags(stdoutput, seg, ALLOC | LOAD | READONLY | DATA);
    subseg_set(seg, 0);
    const int alignment = is64 ? 3 : 2;
    record_alignment(seg, alignment);
    forget_cies();
    for (fde_entry *fde = all_fde_data; fde != nullptr; fde = fde->next) {
      if ((fde->sections & CFI_EMIT_eh_frame) == 0) continue;
      close_open_fde(fde);
      cfi_insn_data *first;
      cie_entry *cie = select_cie_for_fde(fde, true, &first, 2);
      output_fde(fde, cie, true, first, fde->next == nullptr && is64 ? 3 : 2);
    }
    flag_traditional_format = saved_traditional;
  }

  if (all_cfi_sections & CFI_EMIT_debug_frame) {
    segT seg = subseg_new(".debug_frame", 0);
    zel_set_section_flags(stdoutput, seg, READONLY | DEBUGGING);
    subseg_set(seg, 0);
    const int addr_size = x86_dwarf2_addr_size();
    const int alignment = addr_size == 8 ? 3 : addr_size == 4 ? 2 : 1;
    record_alignment(seg, alignment);
    forget_cies();
    for (fde_entry *fde = all_fde_data; fde != nullptr; fde = fde->next) {
      if ((fde->sections & CFI_EMIT_debug_frame) == 0) continue;
      close_open_fde(fde);
      fde->per_encoding = DW_EH_PE_omit;
      fde->lsda_encoding = DW_EH_PE_omit;
      cfi_insn_data *first;
      cie_entry *cie = select_cie_for_fde(fde, false, &first, alignment);
      output_fde(fde, cie, false, first, alignment);
    }
  }
  forget_cies();
}
