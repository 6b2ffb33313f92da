// DWARF line information: rows recorded while the source is read (from
// .file/.loc, or the assembly source's own lines under -g), written at the
// end as a version 2 line table, and, when the input has no debugging
// entries of its own, a minimal compilation unit with its abbreviations,
// address ranges and (for code in several sections) range list.

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "as.h"
#include "quill/alloc.h"
#include "quill/paths.h"

namespace {

// Line-number program opcodes.
constexpr int DW_LNS_extended_op = 0;
constexpr int DW_LNS_copy = 1;
constexpr int DW_LNS_advance_pc = 2;
constexpr int DW_LNS_advance_line = 3;
constexpr int DW_LNS_set_file = 4;
constexpr int DW_LNS_set_column = 5;
constexpr int DW_LNS_negate_stmt = 6;
constexpr int DW_LNS_set_basic_block = 7;
constexpr int DW_LNS_const_add_pc = 8;
constexpr int DW_LNS_set_prologue_end = 10;
constexpr int DW_LNS_set_epilogue_begin = 11;
constexpr int DW_LNS_set_isa = 12;
constexpr int DW_LNE_end_sequence = 1;
constexpr int DW_LNE_set_address = 2;
constexpr int DW_LNE_set_discriminator = 4;

// Debugging-entry constants of the compilation unit.
constexpr int DW_TAG_compile_unit = 0x11;
constexpr int DW_CHILDREN_no = 0;
constexpr int DW_AT_name = 0x03;
constexpr int DW_AT_stmt_list = 0x10;
constexpr int DW_AT_low_pc = 0x11;
constexpr int DW_AT_high_pc = 0x12;
constexpr int DW_AT_language = 0x13;
constexpr int DW_AT_comp_dir = 0x1b;
constexpr int DW_AT_producer = 0x25;
constexpr int DW_AT_ranges = 0x55;
constexpr int DW_FORM_addr = 0x01;
constexpr int DW_FORM_data2 = 0x05;
constexpr int DW_FORM_data4 = 0x06;
constexpr int DW_FORM_string = 0x08;
constexpr int DW_LANG_Mips_Assembler = 0x8001;

// The line program's parameters.
constexpr int DWARF2_LINE_OPCODE_BASE = 13;
constexpr int DWARF2_LINE_BASE = -5;
constexpr int DWARF2_LINE_RANGE = 14;
constexpr int DWARF2_LINE_DEFAULT_IS_STMT = 1;
constexpr int SPECIAL_LINE_ADVANCE_LIMIT = 255;
// The largest address advance a special opcode carries.
constexpr addressT MAX_SPECIAL_ADDR_DELTA =
    (SPECIAL_LINE_ADVANCE_LIMIT - DWARF2_LINE_OPCODE_BASE) / DWARF2_LINE_RANGE;

// File numbers beyond this are refused rather than given a table.
constexpr offsetT max_file_number = 1 << 20;

// An rs_dwarf2dbg fragment keeps its line delta in the low 32 bits of its
// offset and the end-of-sequence flag above them.
constexpr offsetT end_sequence_flag = (offsetT)1 << 32;

struct line_entry {
  line_entry *next;
  symbolS *label;
  dwarf2_line_info loc;
};

struct line_subseg {
  line_subseg *next;
  subsegT subseg;
  line_entry *head;
  line_entry **ptail;
};

struct file_entry {
  const char *filename;
  unsigned int dir;
};

}  // namespace

struct line_seg {
  line_seg *next;
  segT seg;
  line_subseg *head;
  symbolS *text_start;
  symbolS *text_end;
};

int dwarf2_loc_directive_seen;
int dwarf2_loc_mark_labels;

namespace {

line_seg *all_segs;
line_seg **last_seg_ptr = &all_segs;

file_entry *files;
unsigned int files_in_use;
unsigned int files_allocated;

char **dirs;
unsigned int dirs_in_use;
unsigned int dirs_allocated;

dwarf2_line_info current = {1, 1, 0, 0, DWARF2_FLAG_IS_STMT, 0};

unsigned int sizeof_address;

// Set once a DWARF 5 file table (`.file 0`) was refused: the run fails on
// that one message, and the line directives after it, which name that
// table's files, are passed over.
bool dwarf5_table_refused;

line_subseg *get_line_subseg(segT seg, subsegT subseg) {
  segment_info_type *info = seg_info(seg);
  line_seg *s = info->dwarf2_line_seg;
  if (s == nullptr) {
    s = static_cast<line_seg *>(xcalloc(1, sizeof *s));
    s->seg = seg;
    *last_seg_ptr = s;
    last_seg_ptr = &s->next;
    info->dwarf2_line_seg = s;
  }
  line_subseg **pss = &s->head;
  while (*pss != nullptr && (*pss)->subseg < subseg) pss = &(*pss)->next;
  if (*pss != nullptr && (*pss)->subseg == subseg) return *pss;
  line_subseg *lss = static_cast<line_subseg *>(xcalloc(1, sizeof *lss));
  lss->next = *pss;
  lss->subseg = subseg;
  lss->ptail = &lss->head;
  *pss = lss;
  return lss;
}

void dwarf2_gen_line_info_1(symbolS *label, const dwarf2_line_info *loc) {
  line_entry *e = static_cast<line_entry *>(xmalloc(sizeof *e));
  e->next = nullptr;
  e->label = label;
  e->loc = *loc;
  line_subseg *lss = get_line_subseg(now_seg, now_subseg);
  *lss->ptail = e;
  lss->ptail = &e->next;
}

template <typename T>
void grow_table(T *&table, unsigned int &allocated, unsigned int index) {
  if (index < allocated) return;
  const unsigned int old = allocated;
  allocated = index + 32;
  table = static_cast<T *>(xrealloc(table, allocated * sizeof *table));
  std::memset(table + old, 0, (allocated - old) * sizeof *table);
}

// The file table index of NAME, found or added (NUM 0), or NAME put at NUM.
unsigned int get_filenum(const char *filename, unsigned int num) {
  static unsigned int last_used;
  static size_t last_used_dir_len;

  if (num == 0 && last_used != 0) {
    const file_entry &f = files[last_used];
    if (f.dir == 0 && filename_cmp(filename, f.filename) == 0) return last_used;
    if (f.dir != 0 && filename_ncmp(filename, dirs[f.dir], last_used_dir_len) == 0 &&
        filename[last_used_dir_len] == '/' &&
        filename_cmp(filename + last_used_dir_len + 1, f.filename) == 0)
      return last_used;
  }

  const char *file = lbasename(filename);
  // A name such as "/x" keeps its separator: there is no empty directory.
  if (file <= filename + 1) file = filename;
  size_t dir_len = (size_t)(file - filename);
  unsigned int dir = 0;
  if (dir_len != 0) {
    --dir_len;
    for (dir = 1; dir < dirs_in_use; ++dir)
      if (filename_ncmp(filename, dirs[dir], dir_len) == 0 && dirs[dir][dir_len] == '\0') break;
    if (dir >= dirs_in_use) {
      if (dirs_in_use == 0) dirs_in_use = 1;
      dir = dirs_in_use;
      grow_table(dirs, dirs_allocated, dir);
      dirs[dir] = xstrndup(filename, dir_len);
      dirs_in_use = dir + 1;
    }
  }

  unsigned int i;
  if (num == 0) {
    for (i = 1; i < files_in_use; ++i) {
      if (files[i].dir == dir && files[i].filename != nullptr &&
          filename_cmp(file, files[i].filename) == 0) {
        last_used = i;
        last_used_dir_len = dir_len;
        return i;
      }
    }
    i = files_in_use != 0 ? files_in_use : 1;
    file = xstrdup(file);
  } else {
    i = num;
  }
  grow_table(files, files_allocated, i);
  files[i].filename = file;
  files[i].dir = dir;
  if (files_in_use < i + 1) files_in_use = i + 1;
  last_used = i;
  last_used_dir_len = dir_len;
  return i;
}

}  // namespace

void dwarf2_init(void) {
  all_segs = nullptr;
  last_seg_ptr = &all_segs;
}

void dwarf2_where(dwarf2_line_info *line) {
  if (debug_type == DEBUG_DWARF2) {
    unsigned int lineno;
    const char *filename = drob_where(&lineno);
    line->filenum = get_filenum(filename != nullptr ? filename : "", 0);
    line->column = 0;
    line->line = lineno;
    line->flags = DWARF2_FLAG_IS_STMT;
    line->isa = current.isa;
    line->discriminator = current.discriminator;
  } else {
    *line = current;
  }
}

void dwarf2_gen_line_info(addressT ofs, dwarf2_line_info *loc) {
  static unsigned int line = ~0u;
  static unsigned int filenum = ~0u;
  if (loc->filenum == 0 || loc->line == 0) return;
  // One row per source line for the assembler's own line information;
  // every .loc of a compiler gets its row.
  if (debug_type == DEBUG_DWARF2 && line == loc->line && filenum == loc->filenum) return;
  line = loc->line;
  filenum = loc->filenum;
  symbolS *sym = symbol_temp_new(now_seg, ofs, frag_now);
  dwarf2_gen_line_info_1(sym, loc);
}

void dwarf2_consume_line_info(void) {
  dwarf2_loc_directive_seen = 0;
  current.flags &= ~(DWARF2_FLAG_BASIC_BLOCK | DWARF2_FLAG_PROLOGUE_END | DWARF2_FLAG_EPILOGUE_BEGIN);
  current.discriminator = 0;
}

void dwarf2_emit_insn(int size) {
  if (!dwarf2_loc_directive_seen && debug_type != DEBUG_DWARF2) return;
  dwarf2_line_info loc;
  dwarf2_where(&loc);
  dwarf2_gen_line_info(frag_now_fix() - (addressT)size, &loc);
  dwarf2_consume_line_info();
}

void dwarf2_emit_label(symbolS *label) {
  if (!dwarf2_loc_mark_labels) return;
  if (S_GET_SEGMENT(label) != now_seg) return;
  if (!(now_seg->flags & CODE)) return;
  if (files_in_use == 0 && debug_type != DEBUG_DWARF2) return;
  dwarf2_line_info loc;
  dwarf2_where(&loc);
  loc.flags |= DWARF2_FLAG_BASIC_BLOCK;
  dwarf2_gen_line_info_1(label, &loc);
  dwarf2_consume_line_info();
}

void dwarf2_directive_file(int dummy) {
  SKIP_WHITESPACE();
  // The plain logical-file form.
  if (*input_line_pointer == '"') {
    s_app_file(0);
    return;
  }
  const offsetT num = get_absolute_expression();
  if (num == 0 && !dwarf5_table_refused)
    drob_bad("`.file 0' starts a DWARF 5 file table, which is not read: compile with "
             "-gdwarf-4, or give the compiler -fdebug-default-version=4");
  if (num == 0 || dwarf5_table_refused) {
    dwarf5_table_refused = true;
    ignore_rest_of_line();
    return;
  }
  int len;
  char *filename = demand_copy_C_string(&len);
  if (filename == nullptr) return;
  demand_empty_rest_of_line();

  if (num < 1) {
    drob_bad("file number less than one");
    return;
  }
  if (num > max_file_number) {
    drob_bad("file number %ld too large", (long)num);
    return;
  }
  // An explicit file table switches the assembler's own line information off.
  debug_type = DEBUG_NONE;
  if ((unsigned int)num < files_in_use && files[num].filename != nullptr) {
    drob_bad("file number %ld already allocated", (long)num);
    return;
  }
  get_filenum(filename, (unsigned int)num);
}

// An operand of .loc that must fit the 32 bits of a row field.
static bool loc_value(offsetT value, const char *what, unsigned int *out) {
  if (value < 0 || (valueT)value > UINT_MAX) {
    drob_bad("%s %ld out of range", what, (long)value);
    ignore_rest_of_line();
    return false;
  }
  *out = (unsigned int)value;
  return true;
}

void dwarf2_directive_loc(int dummy) {
  if (dwarf5_table_refused) {
    ignore_rest_of_line();
    return;
  }
  // Two .loc in a row: the first gets its row now.
  if (dwarf2_loc_directive_seen) dwarf2_emit_insn(0);

  const offsetT filenum = get_absolute_expression();
  SKIP_WHITESPACE();
  const offsetT line = get_absolute_expression();

  if (filenum < 1) {
    drob_bad("file number less than one");
    ignore_rest_of_line();
    return;
  }
  if ((valueT)filenum >= files_in_use || files[filenum].filename == nullptr) {
    drob_bad("unassigned file number %ld", (long)filenum);
    ignore_rest_of_line();
    return;
  }
  unsigned int line32;
  if (!loc_value(line, "line number", &line32)) return;

  current.filenum = (unsigned int)filenum;
  current.line = line32;
  current.discriminator = 0;

  if (listing != 0) {
    const file_entry &f = files[filenum];
    if (f.dir != 0) {
      std::string full = std::string(dirs[f.dir]) + "/" + f.filename;
      listing_source_file(full.c_str());
    } else {
      listing_source_file(f.filename);
    }
    listing_source_line(line32);
  }

  SKIP_WHITESPACE();
  if (std::isdigit((unsigned char)*input_line_pointer)) {
    if (!loc_value(get_absolute_expression(), "column number", &current.column)) return;
    SKIP_WHITESPACE();
  }

  while (std::isalpha((unsigned char)*input_line_pointer)) {
    char *p;
    const char c = get_symbol_name(&p);
    const std::string word = p;
    restore_line_pointer(c);
    if (word == "basic_block") {
      current.flags |= DWARF2_FLAG_BASIC_BLOCK;
    } else if (word == "prologue_end") {
      current.flags |= DWARF2_FLAG_PROLOGUE_END;
    } else if (word == "epilogue_begin") {
      current.flags |= DWARF2_FLAG_EPILOGUE_BEGIN;
    } else if (word == "is_stmt") {
      const offsetT value = get_absolute_expression();
      if (value == 0) {
        current.flags &= ~DWARF2_FLAG_IS_STMT;
      } else if (value == 1) {
        current.flags |= DWARF2_FLAG_IS_STMT;
      } else {
        drob_bad("is_stmt value not 0 or 1");
        ignore_rest_of_line();
        return;
      }
    } else if (word == "isa" || word == "discriminator") {
      const bool isa = word == "isa";
      const offsetT value = get_absolute_expression();
      if (value < 0) {
        drob_bad(isa ? "isa number less than zero" : "discriminator less than zero");
        ignore_rest_of_line();
        return;
      }
      if (!loc_value(value, isa ? "isa number" : "discriminator",
                     isa ? &current.isa : &current.discriminator))
        return;
    } else {
      drob_bad("unknown .loc sub-directive `%s'", word.c_str());
      ignore_rest_of_line();
      return;
    }
    if (*input_line_pointer == '"') ++input_line_pointer;
    SKIP_WHITESPACE();
  }

  demand_empty_rest_of_line();
  dwarf2_loc_directive_seen = 1;
  debug_type = DEBUG_NONE;
}

void dwarf2_directive_loc_mark_labels(int dummy) {
  const offsetT value = get_absolute_expression();
  if ((valueT)value > 1) {
    drob_bad("expected 0 or 1");
    ignore_rest_of_line();
    return;
  }
  dwarf2_loc_mark_labels = value != 0;
  demand_empty_rest_of_line();
}

// ---------------------------------------------------------------------------
// Writing.

namespace {

void out_byte(int byte) { frag_append_1_char(byte); }

void out_two(int data) { md_number_to_chars(frag_more(2), (valueT)data, 2); }

void out_uleb128(addressT value) {
  char *p = frag_more((size_t)sizeof_leb128(value, 0));
  output_leb128(p, value, 0);
}

void out_string(const char *s) {
  const size_t size = std::strlen(s) + 1;
  std::memcpy(frag_more(size), s, size);
}

void out_symbol(symbolS *sym, unsigned int size) {
  expressionS exp;
  std::memset(&exp, 0, sizeof exp);
  exp.X_op = O_symbol;
  exp.X_add_symbol = sym;
  emit_expr(&exp, size);
}

void out_difference(symbolS *to, symbolS *from, offsetT addend, unsigned int size) {
  expressionS exp;
  std::memset(&exp, 0, sizeof exp);
  exp.X_op = O_subtract;
  exp.X_add_symbol = to;
  exp.X_op_symbol = from;
  exp.X_add_number = addend;
  emit_expr(&exp, size);
}

// The encoding of one row's line and address advance (or of the end of
// the sequence), written to P when it is not null; its size in bytes.
int encode_inc_line_addr(int line_delta, addressT addr_delta, bool end_sequence, char *p) {
  int len = 0;
  auto put = [&](int byte) {
    if (p != nullptr) p[len] = (char)byte;
    ++len;
  };
  auto put_leb = [&](valueT value, int sign) {
    if (p != nullptr)
      len += output_leb128(p + len, value, sign);
    else
      len += sizeof_leb128(value, sign);
  };

  if (end_sequence) {
    if (addr_delta == MAX_SPECIAL_ADDR_DELTA) {
      put(DW_LNS_const_add_pc);
    } else {
      put(DW_LNS_advance_pc);
      put_leb(addr_delta, 0);
    }
    put(DW_LNS_extended_op);
    put(1);
    put(DW_LNE_end_sequence);
    return len;
  }

  bool need_copy = false;
  // In unsigned arithmetic: a delta near the largest line (a .loc of line
  // 2^31 - 1 and more) is no signed overflow.
  unsigned int tmp = (unsigned int)line_delta - (unsigned int)DWARF2_LINE_BASE;
  if (tmp >= (unsigned int)DWARF2_LINE_RANGE) {
    put(DW_LNS_advance_line);
    put_leb((valueT)(offsetT)line_delta, 1);
    line_delta = 0;
    tmp = (unsigned int)(0 - DWARF2_LINE_BASE);
    need_copy = true;
  }
  if (line_delta == 0 && addr_delta == 0) {
    put(DW_LNS_copy);
    return len;
  }
  tmp += DWARF2_LINE_OPCODE_BASE;
  if (addr_delta < 256 + MAX_SPECIAL_ADDR_DELTA) {
    const addressT opcode = tmp + addr_delta * DWARF2_LINE_RANGE;
    if (opcode <= SPECIAL_LINE_ADVANCE_LIMIT) {
      put((int)opcode);
      return len;
    }
    const addressT reduced = opcode - MAX_SPECIAL_ADDR_DELTA * DWARF2_LINE_RANGE;
    if (reduced <= SPECIAL_LINE_ADVANCE_LIMIT) {
      put(DW_LNS_const_add_pc);
      put((int)reduced);
      return len;
    }
  }
  put(DW_LNS_advance_pc);
  put_leb(addr_delta, 0);
  put(need_copy ? DW_LNS_copy : (int)tmp);
  return len;
}

void out_inc_line_addr(int line_delta, addressT addr_delta, bool end_sequence) {
  const int len = encode_inc_line_addr(line_delta, addr_delta, end_sequence, nullptr);
  encode_inc_line_addr(line_delta, addr_delta, end_sequence, frag_more((size_t)len));
}

// An advance whose distance is still open: an rs_dwarf2dbg fragment.
void relax_inc_line_addr(int line_delta, symbolS *to_sym, symbolS *from_sym, bool end_sequence) {
  expressionS exp;
  std::memset(&exp, 0, sizeof exp);
  exp.X_op = O_subtract;
  exp.X_add_symbol = to_sym;
  exp.X_op_symbol = from_sym;
  const int max_chars = encode_inc_line_addr(line_delta, ~(addressT)0, end_sequence, nullptr);
  const offsetT offset = (offsetT)(uint32_t)line_delta | (end_sequence ? end_sequence_flag : 0);
  frag_var(rs_dwarf2dbg, (size_t)max_chars, (size_t)max_chars, 1, make_expr_symbol(&exp), offset,
           nullptr);
}

int frag_line_delta(const fragS *frag) { return (int)(uint32_t)(frag->fr_offset & 0xffffffff); }

bool frag_end_sequence(const fragS *frag) { return (frag->fr_offset & end_sequence_flag) != 0; }

}  // namespace

int dwarf2dbg_estimate_size_before_relax(fragS *frag) {
  const addressT addr_delta = resolve_symbol_value(frag->fr_symbol);
  const int size =
      encode_inc_line_addr(frag_line_delta(frag), addr_delta, frag_end_sequence(frag), nullptr);
  frag->fr_subtype = (relax_substateT)size;
  return size;
}

int dwarf2dbg_relax_frag(fragS *frag) {
  const int old_size = (int)frag->fr_subtype;
  return dwarf2dbg_estimate_size_before_relax(frag) - old_size;
}

void dwarf2dbg_convert_frag(fragS *frag) {
  const addressT addr_delta = resolve_symbol_value(frag->fr_symbol);
  yelm_assert(frag->fr_var >= (offsetT)frag->fr_subtype);
  encode_inc_line_addr(frag_line_delta(frag), addr_delta, frag_end_sequence(frag),
                       frag->fr_literal + frag->fr_fix);
  frag->fr_fix += frag->fr_subtype;
  frag->fr_type = rs_fill;
  frag->fr_var = 0;
  frag->fr_offset = 0;
}

namespace {

fragS *first_frag_for_seg(segT seg) { return seg_info(seg)->frchainP->frch_root; }

fragS *last_frag_for_seg(segT seg) {
  fragS *last = nullptr;
  for (frchainS *f = seg_info(seg)->frchainP; f != nullptr; f = f->frch_next)
    if (f->frch_last != nullptr) last = f->frch_last;
  return last;
}

// The bytes of FRAG so far: its fixed size when it is closed, else what the
// open fragment of its subsection holds.
addressT get_frag_fix(fragS *frag, segT seg) {
  if (frag->fr_next != nullptr) return (addressT)frag->fr_fix;
  for (frchainS *f = seg_info(seg)->frchainP; f != nullptr; f = f->frch_next)
    if (f->frch_last == frag)
      return (addressT)(static_cast<char *>(f->frch_obstack.next_free) - frag->fr_literal);
  yelm_abort();
}

void section_bounds(line_seg *s) {
  if (s->text_start != nullptr) return;
  s->text_start = symbol_temp_new(s->seg, 0, first_frag_for_seg(s->seg));
  fragS *last = last_frag_for_seg(s->seg);
  s->text_end = symbol_temp_new(s->seg, get_frag_fix(last, s->seg), last);
}

// The length field of a unit; its end symbol.
symbolS *out_header(segT sec) {
  subseg_set(sec, 0);
  symbolS *start_sym;
  symbolS *end_sym;
  if (flag_dwarf_sections) {
    // The two ends may lie in different sections: real symbols.
    frag_now_fix();
    start_sym = symbol_make(".Ldebug_line_start");
    end_sym = symbol_make(".Ldebug_line_end");
    symbol_set_value_now(start_sym);
  } else {
    start_sym = symbol_temp_new_now();
    end_sym = symbol_temp_make();
  }
  out_difference(end_sym, start_sym, -4, 4);
  return end_sym;
}

void process_entries(segT seg, line_entry *e) {
  unsigned int filenum = 1;
  unsigned int line = 1;
  unsigned int column = 0;
  unsigned int isa = 0;
  unsigned int flags = DWARF2_LINE_DEFAULT_IS_STMT ? DWARF2_FLAG_IS_STMT : 0;
  fragS *last_frag = nullptr;
  addressT last_frag_ofs = 0;
  symbolS *last_lab = nullptr;

  while (e != nullptr) {
    if (filenum != e->loc.filenum) {
      filenum = e->loc.filenum;
      out_byte(DW_LNS_set_file);
      out_uleb128(filenum);
    }
    if (column != e->loc.column) {
      column = e->loc.column;
      out_byte(DW_LNS_set_column);
      out_uleb128(column);
    }
    if (e->loc.discriminator != 0) {
      out_byte(DW_LNS_extended_op);
      out_uleb128(1 + (addressT)sizeof_leb128(e->loc.discriminator, 0));
      out_byte(DW_LNE_set_discriminator);
      out_uleb128(e->loc.discriminator);
    }
    if (isa != e->loc.isa) {
      isa = e->loc.isa;
      out_byte(DW_LNS_set_isa);
      out_uleb128(isa);
    }
    if ((e->loc.flags ^ flags) & DWARF2_FLAG_IS_STMT) {
      flags = e->loc.flags;
      out_byte(DW_LNS_negate_stmt);
    }
    if (e->loc.flags & DWARF2_FLAG_BASIC_BLOCK) out_byte(DW_LNS_set_basic_block);
    if (e->loc.flags & DWARF2_FLAG_PROLOGUE_END) out_byte(DW_LNS_set_prologue_end);
    if (e->loc.flags & DWARF2_FLAG_EPILOGUE_BEGIN) out_byte(DW_LNS_set_epilogue_begin);

    const int line_delta = (int)(e->loc.line - line);
    symbolS *lab = e->label;
    fragS *frag = symbol_get_frag(lab);
    const addressT frag_ofs = S_GET_VALUE(lab);
    if (last_frag == nullptr) {
      out_byte(DW_LNS_extended_op);
      out_uleb128(sizeof_address + 1);
      out_byte(DW_LNE_set_address);
      out_symbol(lab, sizeof_address);
      out_inc_line_addr(line_delta, 0, false);
    } else if (frag == last_frag) {
      out_inc_line_addr(line_delta, frag_ofs - last_frag_ofs, false);
    } else {
      relax_inc_line_addr(line_delta, lab, last_lab, false);
    }
    line = e->loc.line;
    last_lab = lab;
    last_frag = frag;
    last_frag_ofs = frag_ofs;

    line_entry *next = e->next;
    std::free(e);
    e = next;
  }

  // The end of the sequence, at the end of the section.
  fragS *frag = last_frag_for_seg(seg);
  const addressT frag_ofs = get_frag_fix(frag, seg);
  if (frag == last_frag) {
    out_inc_line_addr(0, frag_ofs - last_frag_ofs, true);
  } else {
    symbolS *lab = symbol_temp_new(seg, frag_ofs, frag);
    relax_inc_line_addr(0, lab, last_lab, true);
  }
}

void out_file_list(void) {
  for (unsigned int i = 1; i < dirs_in_use; ++i) {
    const char *dir = remap_debug_filename(dirs[i]);
    out_string(dir);
    std::free(const_cast<char *>(dir));
  }
  out_byte(0);

  for (unsigned int i = 1; i < files_in_use; ++i) {
    if (files[i].filename == nullptr) {
      drob_bad("unassigned file number %ld", (long)i);
      files[i].filename = "";
      continue;
    }
    out_string(files[i].filename);
    out_uleb128(files[i].dir);
    out_uleb128(0);  // modification time
    out_uleb128(0);  // length
  }
  out_byte(0);
}

bool ignored_section(segT seg) {
  return seg == absolute_section || seg == undefined_section || seg == reg_section ||
         seg == expr_section;
}

void out_debug_line(segT line_sec) {
  symbolS *line_end = out_header(line_sec);
  out_two(2);  // version

  symbolS *prologue_start = symbol_temp_make();
  symbolS *prologue_end = symbol_temp_make();
  out_difference(prologue_end, prologue_start, 0, 4);
  symbol_set_value_now(prologue_start);

  out_byte(1);  // minimum instruction length
  out_byte(DWARF2_LINE_DEFAULT_IS_STMT);
  out_byte(DWARF2_LINE_BASE);
  out_byte(DWARF2_LINE_RANGE);
  out_byte(DWARF2_LINE_OPCODE_BASE);
  static const int opcode_lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  for (int length : opcode_lengths) out_byte(length);

  out_file_list();
  symbol_set_value_now(prologue_end);

  for (line_seg *s = all_segs; s != nullptr; s = s->next) {
    if (ignored_section(s->seg)) {
      drob_warn("dwarf line number information for %s ignored", segment_name(s->seg));
      continue;
    }
    line_entry *head = s->head != nullptr ? s->head->head : nullptr;
    if (head == nullptr) continue;
    if (flag_dwarf_sections && std::strcmp(segment_name(s->seg), ".text") != 0) {
      // The section may keep the name it is made with: the notes hold it.
      const std::string full = std::string(".debug_line") + segment_name(s->seg);
      segT sec = subseg_get(notes_strdup(full.c_str()), 0);
      zel_set_section_flags(stdoutput, sec, READONLY | DEBUGGING);
      subseg_set(sec, 0);
      process_entries(s->seg, head);
      subseg_set(line_sec, 0);
    } else {
      process_entries(s->seg, head);
    }
  }

  if (flag_dwarf_sections) {
    segT end_sec = subseg_get(".debug_line_end", 0);
    zel_set_section_flags(stdoutput, end_sec, READONLY | DEBUGGING);
    subseg_set(end_sec, 0);
  }
  symbol_set_value_now(line_end);
}

void out_zeros(unsigned int count) { std::memset(frag_more(count), 0, count); }

void out_debug_ranges(segT ranges_seg) {
  subseg_set(ranges_seg, 0);
  // A base-address entry of all ones, base 0.
  std::memset(frag_more(sizeof_address), 0xff, sizeof_address);
  out_zeros(sizeof_address);
  for (line_seg *s = all_segs; s != nullptr; s = s->next) {
    section_bounds(s);
    out_symbol(s->text_start, sizeof_address);
    out_symbol(s->text_end, sizeof_address);
  }
  out_zeros(2 * sizeof_address);
}

int log2_of(unsigned int n) {
  int log = 0;
  while ((1u << log) < n) ++log;
  return log;
}

void out_debug_aranges(segT aranges_seg, segT info_seg) {
  symbolS *aranges_end = out_header(aranges_seg);
  out_two(2);  // version
  out_symbol(section_symbol(info_seg), 4);
  out_byte((int)sizeof_address);
  out_byte(0);  // segment size
  frag_align(log2_of(2 * sizeof_address), 0, 0);
  for (line_seg *s = all_segs; s != nullptr; s = s->next) {
    section_bounds(s);
    out_symbol(s->text_start, sizeof_address);
    out_difference(s->text_end, s->text_start, 0, sizeof_address);
  }
  out_zeros(2 * sizeof_address);
  symbol_set_value_now(aranges_end);
}

void out_abbrev(int name, int form) {
  out_uleb128((addressT)name);
  out_uleb128((addressT)form);
}

void out_debug_abbrev(segT abbrev_seg) {
  subseg_set(abbrev_seg, 0);
  out_uleb128(1);
  out_uleb128(DW_TAG_compile_unit);
  out_byte(DW_CHILDREN_no);
  out_abbrev(DW_AT_stmt_list, DW_FORM_data4);
  if (all_segs->next == nullptr) {
    out_abbrev(DW_AT_low_pc, DW_FORM_addr);
    out_abbrev(DW_AT_high_pc, DW_FORM_addr);
  } else {
    out_abbrev(DW_AT_ranges, DW_FORM_data4);
  }
  out_abbrev(DW_AT_name, DW_FORM_string);
  out_abbrev(DW_AT_comp_dir, DW_FORM_string);
  out_abbrev(DW_AT_producer, DW_FORM_string);
  out_abbrev(DW_AT_language, DW_FORM_data2);
  out_abbrev(0, 0);
  out_byte(0);
}

void out_debug_info(segT info_seg, segT abbrev_seg, segT line_sec, segT ranges_seg) {
  symbolS *info_end = out_header(info_seg);
  out_two(2);  // version
  out_symbol(section_symbol(abbrev_seg), 4);
  out_byte((int)sizeof_address);
  out_uleb128(1);  // abbreviation code
  out_symbol(section_symbol(line_sec), 4);
  if (all_segs->next == nullptr) {
    section_bounds(all_segs);
    out_symbol(all_segs->text_start, sizeof_address);
    out_symbol(all_segs->text_end, sizeof_address);
  } else {
    out_symbol(section_symbol(ranges_seg), 4);
  }

  // The name: the first file of the table, taken as the main input.
  std::string name;
  if (files_in_use > 1 && files[1].filename != nullptr) {
    if (files[1].dir != 0) {
      const char *dir = remap_debug_filename(dirs[files[1].dir]);
      name = std::string(dir) + "/";
      std::free(const_cast<char *>(dir));
    }
    name += files[1].filename;
  }
  out_string(name.c_str());

  const char *comp_dir = remap_debug_filename(getpwd());
  out_string(comp_dir);
  std::free(const_cast<char *>(comp_dir));

  out_string("KELM DROB 2.27");
  out_two(DW_LANG_Mips_Assembler);
  symbol_set_value_now(info_end);
}

}  // namespace

void dwarf2_finish(void) {
  segT info_seg = zel_get_section_by_name(stdoutput, ".debug_info");
  const bool emit_other_sections = info_seg == nullptr || !seg_not_empty_p(info_seg);
  segT line_sec = zel_get_section_by_name(stdoutput, ".debug_line");
  const bool empty_debug_line = line_sec == nullptr || !seg_not_empty_p(line_sec);

  if (all_segs != nullptr && !empty_debug_line) drob_fatal("duplicate .debug_line sections");
  if ((all_segs == nullptr && emit_other_sections) || (!emit_other_sections && !empty_debug_line))
    return;

  sizeof_address = (unsigned int)x86_dwarf2_addr_size();

  line_sec = subseg_new(".debug_line", 0);
  zel_set_section_flags(stdoutput, line_sec, READONLY | DEBUGGING);

  // Each section's subsections, chained in subsection order.
  for (line_seg *s = all_segs; s != nullptr; s = s->next) {
    line_subseg *lss = s->head;
    line_entry **ptail = lss->ptail;
    while ((lss = lss->next) != nullptr) {
      *ptail = lss->head;
      if (lss->head != nullptr) ptail = lss->ptail;
    }
  }

  out_debug_line(line_sec);

  if (emit_other_sections) {
    yelm_assert(all_segs != nullptr);
    info_seg = subseg_new(".debug_info", 0);
    segT abbrev_seg = subseg_new(".debug_abbrev", 0);
    segT aranges_seg = subseg_new(".debug_aranges", 0);
    zel_set_section_flags(stdoutput, info_seg, READONLY | DEBUGGING);
    zel_set_section_flags(stdoutput, abbrev_seg, READONLY | DEBUGGING);
    zel_set_section_flags(stdoutput, aranges_seg, READONLY | DEBUGGING);
    record_alignment(aranges_seg, log2_of(2 * sizeof_address));

    segT ranges_seg = nullptr;
    if (all_segs->next != nullptr) {
      ranges_seg = subseg_new(".debug_ranges", 0);
      zel_set_section_flags(stdoutput, ranges_seg, READONLY | DEBUGGING);
      record_alignment(ranges_seg, log2_of(2 * sizeof_address));
      out_debug_ranges(ranges_seg);
    }
    out_debug_aranges(aranges_seg, info_seg);
    out_debug_abbrev(abbrev_seg);
    out_debug_info(info_seg, abbrev_seg, line_sec, ranges_seg);
  }
}
