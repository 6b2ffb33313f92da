// x86 instruction decoding: prefix collection, the walk through the opcode
// tables, mnemonic templates, and printing of prefixes, mnemonic and
// operands in either syntax.
#include <algorithm>
#include <cstring>

#include "x86-dis-internal.h"
#include "x86-dis-rows.h"

namespace x86dis {

disassemble_info *the_info;
dis_private priv;
bool text_wanted = true;

zel_byte *start_codep;
zel_byte *codep;
zel_byte *insn_codep;
zel_byte *end_codep;

int prefixes;
int used_prefixes;
int all_prefixes[MAX_PREFIXES];
int last_lock_prefix;
int last_repz_prefix;
int last_repnz_prefix;
int last_data_prefix;
int last_addr_prefix;
int last_rex_prefix;
int last_seg_prefix;
int fwait_prefix;
int active_seg_prefix;

int rex;
int rex_used;
int rex_ignored;

address_mode_type address_mode;
modrm_fields modrm;
int need_modrm;
sib_fields sib;
vex_fields vex;
int need_vex;
int need_vex_reg;
int vex_w_done;
bool invalid_encoding;

char obuf[MNEMONIC_BUFFER_SIZE];
char *obufp;
char *obuf_limit;
char *mnemonicendp;
char op_out[MAX_OPERANDS][OPERAND_TEXT_SIZE];
int op_index[MAX_OPERANDS];
zel_vma op_address[MAX_OPERANDS];
int op_riprel[MAX_OPERANDS];
int op_ad;
int two_source_ops;
zel_vma start_pc;
char scratchbuf[OPERAND_TEXT_SIZE];

namespace {

// Status of a fetch past the end of the fetch buffer.
constexpr int fetch_overflow_status = -1;

// Implied prefix columns of the prefix tables.
constexpr int column_none = 0;
constexpr int column_repz = 1;
constexpr int column_data = 2;
constexpr int column_repnz = 3;

// The longest chain of indirections in the tables is far shorter; a longer
// one can only come from a table that points back into itself.
constexpr int max_table_depth = 16;

// Two opcodes in the VEX maps have no ModRM byte.
constexpr int vex_vzero_opcode = 0x77;
constexpr int vex_0f82_opcode = 0x82;

// Mnemonic column width.
constexpr int mnemonic_columns = 6;

// Slots of `all_prefixes` that the current instruction stored.
int prefix_slots;

// One instruction's text, built in place and handed to the caller's output
// function in one piece (or one piece per address that the caller prints
// itself), instead of one formatted call per fragment.
struct line_buffer {
  // Prefixes, mnemonic, five operands, separators and the comment.
  static constexpr size_t capacity = 1024;
  char text[capacity];
  size_t length = 0;

  void append(const char *s) { append(s, std::strlen(s)); }
  void append(const char *s, size_t n) {
    if (n > capacity - 1 - length)
      n = capacity - 1 - length;
    std::memcpy(text + length, s, n);
    length += n;
  }
  void append(char c) {
    if (length < capacity - 1)
      text[length++] = c;
  }
  void flush(disassemble_info *info) {
    if (length == 0)
      return;
    text[length] = '\0';
    info->fprintf_func(info->stream, "%s", text);
    length = 0;
  }
};

}  // namespace

zel_byte *prefetched_end;

namespace {

// Copies ahead what the default buffer reader would hand out for this
// instruction: the bytes from its start up to the end of the buffer, the
// stop address or the fetch buffer, whichever comes first.
inline void prefetch_from_buffer(disassemble_info *info, zel_vma pc) {
  prefetched_end = priv.the_buffer;
  if (info->read_memory_func != buffer_read_memory || info->octets_per_byte > 1 ||
      pc < info->buffer_vma)
    return;
  const zel_vma offset = pc - info->buffer_vma;
  if (offset >= info->buffer_length)
    return;
  zel_vma avail = info->buffer_length - offset;
  if (info->stop_vma != 0) {
    if (pc >= info->stop_vma)
      return;
    if (info->stop_vma - pc < avail)
      avail = info->stop_vma - pc;
  }
  if (avail >= MAX_MNEM_SIZE) {
    // The common case, a copy of constant size.
    std::memcpy(priv.the_buffer, info->buffer + offset, MAX_MNEM_SIZE);
    prefetched_end = priv.the_buffer + MAX_MNEM_SIZE;
    return;
  }
  std::memcpy(priv.the_buffer, info->buffer + offset, static_cast<size_t>(avail));
  prefetched_end = priv.the_buffer + avail;
}

// False while decoding from a fetch buffer filled whole ahead of time: then
// the only failure left is a request past its end, which ends the
// instruction as its first byte whatever comes after, so it is recorded in
// `fetch_overflowed` instead of jumping back, and the decoder runs on to its
// end from a cursor moved back into the buffer, its results unused. Every
// reader asks for at most 8 bytes past the cursor and looks at most one
// byte behind it, so its reads stay inside the buffer.
bool bailout_armed;
bool fetch_overflowed;

}  // namespace

void fetch_data(zel_byte *addr) {
  if (!bailout_armed) {
    fetch_overflowed = true;
    codep = priv.the_buffer + 1;
    return;
  }
  disassemble_info *const info = the_info;
  const zel_vma start = priv.insn_start + static_cast<zel_vma>(priv.max_fetched - priv.the_buffer);
  int status;
  if (addr <= priv.the_buffer + MAX_MNEM_SIZE)
    status = info->read_memory_func(start, priv.max_fetched,
                                    static_cast<unsigned>(addr - priv.max_fetched), info);
  else
    status = fetch_overflow_status;
  if (status != 0) {
    // Only the first failure of an instruction is worth reporting; later
    // ones end an instruction that has already started.
    if (priv.max_fetched == priv.the_buffer)
      info->memory_error_func(status, start, info);
    std::longjmp(priv.bailout, 1);
  }
  priv.max_fetched = addr;
}

void set_output(char *buffer, size_t size) {
  obufp = buffer;
  obuf_limit = buffer + size - 1;
}


const char *prefix_name(int pref, int sizeflag) {
  static const char *const rexes[16] = {
      "rex",   "rex.B",  "rex.X",  "rex.XB",  "rex.R",  "rex.RB",  "rex.RX",  "rex.RXB",
      "rex.W", "rex.WB", "rex.WX", "rex.WXB", "rex.WR", "rex.WRB", "rex.WRX", "rex.WRXB",
  };
  switch (pref) {
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
    case 0x48: case 0x49: case 0x4a: case 0x4b: case 0x4c: case 0x4d: case 0x4e: case 0x4f:
      return rexes[pref - REX_OPCODE];
    case REPE_PREFIX_OPCODE:
      return "repz";
    case REPNE_PREFIX_OPCODE:
      return "repnz";
    case LOCK_PREFIX_OPCODE:
      return "lock";
    case CS_PREFIX_OPCODE:
      return "cs";
    case SS_PREFIX_OPCODE:
      return "ss";
    case DS_PREFIX_OPCODE:
      return "ds";
    case ES_PREFIX_OPCODE:
      return "es";
    case FS_PREFIX_OPCODE:
      return "fs";
    case GS_PREFIX_OPCODE:
      return "gs";
    case DATA_PREFIX_OPCODE:
      return (sizeflag & DFLAG) ? "data16" : "data32";
    case ADDR_PREFIX_OPCODE:
      if (address_mode == mode_64bit)
        return (sizeflag & AFLAG) ? "addr32" : "addr64";
      return (sizeflag & AFLAG) ? "addr16" : "addr32";
    case FWAIT_OPCODE:
      return "fwait";
    case REP_PREFIX:
      return "rep";
    case XACQUIRE_PREFIX:
      return "xacquire";
    case XRELEASE_PREFIX:
      return "xrelease";
    case BND_PREFIX:
      return "bnd";
    default:
      return nullptr;
  }
}

namespace {

// Collects the prefixes. Returns false when the instruction is only its
// prefixes: all of them were prefix bytes, or a REX prefix came before
// another prefix (which makes the REX meaningless).
bool ckprefix() {
  int i = 0;
  int length = 0;
  rex = 0;
  rex_ignored = 0;
  prefixes = 0;
  used_prefixes = 0;
  rex_used = 0;
  last_lock_prefix = -1;
  last_repz_prefix = -1;
  last_repnz_prefix = -1;
  last_data_prefix = -1;
  last_addr_prefix = -1;
  last_rex_prefix = -1;
  last_seg_prefix = -1;
  fwait_prefix = -1;
  active_seg_prefix = 0;
  // Only the slots of the previous instruction can be set.
  for (int k = 0; k < prefix_slots; ++k)
    all_prefixes[k] = 0;
  prefix_slots = 0;
  while (length < MAX_PREFIXES) {
    fetch_to(codep + 1);
    int newrex = 0;
    switch (*codep) {
      case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
      case 0x48: case 0x49: case 0x4a: case 0x4b: case 0x4c: case 0x4d: case 0x4e: case 0x4f:
        if (address_mode != mode_64bit)
          return true;
        newrex = *codep;
        last_rex_prefix = i;
        break;
      case REPE_PREFIX_OPCODE:
        prefixes |= PREFIX_REPZ;
        last_repz_prefix = i;
        break;
      case REPNE_PREFIX_OPCODE:
        prefixes |= PREFIX_REPNZ;
        last_repnz_prefix = i;
        break;
      case LOCK_PREFIX_OPCODE:
        prefixes |= PREFIX_LOCK;
        last_lock_prefix = i;
        break;
      case CS_PREFIX_OPCODE:
        prefixes |= PREFIX_CS;
        last_seg_prefix = i;
        active_seg_prefix = PREFIX_CS;
        break;
      case SS_PREFIX_OPCODE:
        prefixes |= PREFIX_SS;
        last_seg_prefix = i;
        active_seg_prefix = PREFIX_SS;
        break;
      case DS_PREFIX_OPCODE:
        prefixes |= PREFIX_DS;
        last_seg_prefix = i;
        active_seg_prefix = PREFIX_DS;
        break;
      case ES_PREFIX_OPCODE:
        prefixes |= PREFIX_ES;
        last_seg_prefix = i;
        active_seg_prefix = PREFIX_ES;
        break;
      case FS_PREFIX_OPCODE:
        prefixes |= PREFIX_FS;
        last_seg_prefix = i;
        active_seg_prefix = PREFIX_FS;
        break;
      case GS_PREFIX_OPCODE:
        prefixes |= PREFIX_GS;
        last_seg_prefix = i;
        active_seg_prefix = PREFIX_GS;
        break;
      case DATA_PREFIX_OPCODE:
        prefixes |= PREFIX_DATA;
        last_data_prefix = i;
        break;
      case ADDR_PREFIX_OPCODE:
        prefixes |= PREFIX_ADDR;
        last_addr_prefix = i;
        break;
      case FWAIT_OPCODE:
        // An fwait after other prefixes is an instruction of its own.
        fwait_prefix = i;
        if (prefixes || rex) {
          prefixes |= PREFIX_FWAIT;
          codep++;
          rex_used = rex;
          return true;
        }
        prefixes = PREFIX_FWAIT;
        break;
      default:
        return true;
    }
    if (rex) {
      rex_used = rex;
      return true;
    }
    if (*codep != FWAIT_OPCODE) {
      all_prefixes[i++] = *codep;
      prefix_slots = i;
    }
    rex = newrex;
    codep++;
    length++;
  }
  return false;
}

const struct dis386 *row_entry(const table_row<8> *rows, int count, int row, int column) {
  if (row < 0 || row >= count)
    return &bad_opcode;
  return &rows[row].entry[column];
}

const struct dis386 *row_entry2(const table_row<2> *rows, int count, int row, int column) {
  if (row < 0 || row >= count)
    return &bad_opcode;
  return &rows[row].entry[column];
}

inline void read_modrm() {
  fetch_to(codep + 1);
  modrm.mod = (*codep >> 6) & 3;
  modrm.reg = (*codep >> 3) & 7;
  modrm.rm = *codep & 7;
}

// The implied prefix of a VEX-class prefix from its two low bits.
int implied_prefix(int bits) {
  switch (bits & 3) {
    case 1:
      return DATA_PREFIX_OPCODE;
    case 2:
      return REPE_PREFIX_OPCODE;
    case 3:
      return REPNE_PREFIX_OPCODE;
    default:
      return 0;
  }
}

// Reads the two payload bytes shared by the XOP and the three-byte VEX
// prefixes (the map byte at codep). Returns the map number, or -1.
int read_vex3_payload() {
  fetch_to(codep + 3);
  rex_ignored = rex;
  rex = ~(*codep >> 5) & 7;
  const int map = *codep & 0x1f;
  codep++;
  vex.w = *codep & 0x80;
  if (vex.w && address_mode == mode_64bit)
    rex |= REX_W;
  // Outside 64-bit mode the processor ignores the inverted B bit.
  if (address_mode != mode_64bit)
    rex &= ~REX_B;
  vex.register_specifier = (~(*codep >> 3)) & 0xf;
  vex.length = (*codep & 0x4) ? 256 : 128;
  vex.prefix = implied_prefix(*codep);
  need_vex = 1;
  need_vex_reg = 1;
  codep++;
  return map;
}

// Consumes the opcode byte at codep and reads the ModRM byte after it; in
// the VEX maps two opcodes have none.
const struct dis386 *opcode_entry(const opcode_map &map, bool vex_map) {
  const int opcode = *codep++;
  end_codep = codep;
  if (vex_map && (opcode == vex_vzero_opcode || opcode == vex_0f82_opcode))
    need_modrm = 0;
  else
    read_modrm();
  return &map[opcode];
}

// The entry after an XOP or a three-byte VEX prefix, whose map byte is at
// codep; the maps are numbered from `first_map`.
const struct dis386 *vex3_entry(const opcode_map *maps, int first_map, int map_count,
                                bool vex_map) {
  const int map = read_vex3_payload();
  if (map < first_map || map >= first_map + map_count)
    return &bad_opcode;
  if (address_mode != mode_64bit && vex.register_specifier > 7)
    return &bad_opcode;
  return opcode_entry(maps[map - first_map], vex_map);
}

const struct dis386 *get_valid_dis386(const struct dis386 *dp) {
  for (int depth = 0; dp->name == nullptr; ++depth) {
    if (depth >= max_table_depth)
      return &bad_opcode;
    const int row = dp->op[1].bytemode;
    int vindex;
    switch (dp->op[0].bytemode) {
      case use_reg_table:
        dp = row_entry(reg_table, reg_table_count, row, modrm.reg);
        break;
      case use_mod_table:
        dp = row_entry2(mod_table, mod_table_count, row, modrm.mod == 3 ? 1 : 0);
        break;
      case use_rm_table:
        dp = row_entry(rm_table, rm_table_count, row, modrm.rm);
        break;
      case use_prefix_table: {
        if (row < 0 || row >= prefix_table_count)
          return &bad_opcode;
        if (need_vex) {
          switch (vex.prefix) {
            case REPE_PREFIX_OPCODE:
              vindex = column_repz;
              break;
            case DATA_PREFIX_OPCODE:
              vindex = column_data;
              break;
            case REPNE_PREFIX_OPCODE:
              vindex = column_repnz;
              break;
            default:
              vindex = column_none;
              break;
          }
        } else {
          int last_prefix = -1;
          int prefix = 0;
          vindex = column_none;
          // REPZ and REPNZ come before DATA; of several, the last one wins.
          if ((prefixes & (PREFIX_REPZ | PREFIX_REPNZ)) != 0) {
            if (last_repz_prefix > last_repnz_prefix) {
              vindex = column_repz;
              prefix = PREFIX_REPZ;
              last_prefix = last_repz_prefix;
            } else {
              vindex = column_repnz;
              prefix = PREFIX_REPNZ;
              last_prefix = last_repnz_prefix;
            }
            const unsigned ignored =
                (prefix_table[row].entry[vindex].prefix_requirement & PREFIX_IGNORED) >>
                PREFIX_IGNORED_SHIFT;
            if ((ignored & static_cast<unsigned>(prefix)) != 0)
              vindex = column_none;
          }
          if (vindex == column_none && (prefixes & PREFIX_DATA) != 0) {
            vindex = column_data;
            prefix = PREFIX_DATA;
            last_prefix = last_data_prefix;
          }
          if (vindex != column_none) {
            used_prefixes |= prefix;
            all_prefixes[last_prefix] = 0;
          }
        }
        dp = &prefix_table[row].entry[vindex];
        break;
      }
      case use_x86_64_table:
        dp = row_entry2(x86_64_table, x86_64_table_count, row, address_mode == mode_64bit ? 1 : 0);
        break;
      case use_3byte_table:
        if (row < 0 || row >= THREE_BYTE_COUNT)
          return &bad_opcode;
        fetch_to(codep + 2);
        dp = opcode_entry(three_byte_table[row], false);
        break;
      case use_xop_8f_table:
        dp = vex3_entry(xop_table, XOP_MAP_FIRST, XOP_COUNT, false);
        // No XOP instruction takes an implied prefix.
        if (vex.prefix != 0)
          return &bad_opcode;
        break;
      case use_vex_c4_table:
        dp = vex3_entry(vex_table, VEX_MAP_FIRST, VEX_COUNT, true);
        break;
      case use_vex_c5_table:
        if (row < 0 || row >= VEX_COUNT)
          return &bad_opcode;
        fetch_to(codep + 2);
        rex_ignored = rex;
        rex = (*codep & 0x80) ? 0 : REX_R;
        vex.register_specifier = (~(*codep >> 3)) & 0xf;
        if (address_mode != mode_64bit && vex.register_specifier > 7)
          return &bad_opcode;
        vex.w = 0;
        vex.length = (*codep & 0x4) ? 256 : 128;
        vex.prefix = implied_prefix(*codep);
        need_vex = 1;
        need_vex_reg = 1;
        codep++;
        dp = opcode_entry(vex_table[row], true);
        break;
      case use_vex_len_table:
        if (!need_vex)
          return &bad_opcode;
        if (vex.length == 128)
          vindex = 0;
        else if (vex.length == 256)
          vindex = 1;
        else
          return &bad_opcode;
        dp = row_entry2(vex_len_table, vex_len_table_count, row, vindex);
        break;
      case use_vex_w_table:
        if (!need_vex)
          return &bad_opcode;
        dp = row_entry2(vex_w_table, vex_w_table_count, row, vex.w ? 1 : 0);
        break;
      case use_evex_table: {
        two_source_ops = 0;
        vex.evex = 1;
        fetch_to(codep + 4);
        rex_ignored = rex;
        rex = ~(*codep >> 5) & 7;
        vex.r = *codep & 0x10;
        const int map = *codep & 0xf;
        if (map < VEX_MAP_FIRST || map >= VEX_MAP_FIRST + EVEX_COUNT)
          return &bad_opcode;
        codep++;
        vex.w = *codep & 0x80;
        if (vex.w && address_mode == mode_64bit)
          rex |= REX_W;
        vex.register_specifier = (~(*codep >> 3)) & 0xf;
        // The fixed bit of the second payload byte.
        if (!(*codep & 0x4))
          return &bad_opcode;
        vex.prefix = implied_prefix(*codep);
        codep++;
        vex.ll = (*codep >> 5) & 3;
        vex.b = (*codep & 0x10) != 0;
        vex.v = *codep & 0x8;
        vex.mask_register_specifier = *codep & 0x7;
        vex.zeroing = *codep & 0x80;
        if (address_mode != mode_64bit) {
          // Bits that only 64-bit mode can use are ignored elsewhere.
          rex &= ~REX_B;
          vex.r = 1;
          vex.v = 1;
          vex.register_specifier &= 0x7;
        }
        need_vex = 1;
        need_vex_reg = 1;
        codep++;
        dp = opcode_entry(evex_table[map - VEX_MAP_FIRST], false);
        if (modrm.mod == 3 && vex.b) {
          vex.length = 512;
        } else {
          switch (vex.ll) {
            case 0:
              vex.length = 128;
              break;
            case 1:
              vex.length = 256;
              break;
            case 2:
              vex.length = 512;
              break;
            default:
              return &bad_opcode;
          }
        }
        break;
      }
      default:
        return &bad_opcode;
    }
  }
  return dp;
}

// Without text, a template matters to the length only through the
// mandatory-prefix rule: an entry that requires a prefix, reached with the
// operand-size prefix alone, is bad unless something consumes that prefix,
// and a template letter may be what does.
inline bool template_decides_length(const struct dis386 *dp) {
  return dp->prefix_requirement == PREFIX_OPCODE &&
         (prefixes & (PREFIX_REPZ | PREFIX_REPNZ | PREFIX_DATA)) == PREFIX_DATA;
}

// Whether a template expands without error depends only on its characters
// and the syntax, and a broken one leaves the operands out, which changes
// the length. Without text, each template is expanded once per syntax and
// its verdict kept here, by the address of its text; a slot that another
// template takes over is simply expanded again.
struct template_verdict {
  const char *name;
  bool expands;
};
constexpr size_t template_verdict_slots = 1024;
template_verdict template_verdicts[2][template_verdict_slots];

bool template_expands(const char *name, int sizeflag) {
  const auto key = reinterpret_cast<uintptr_t>(name);
  template_verdict &v = template_verdicts[intel_syntax != 0][key % template_verdict_slots];
  if (v.name != name)
    v = {name, putop(name, sizeflag) == 0};
  return v.expands;
}

// Expands the template of the entry reached by the table walk; false when
// it is broken, and the operands are then left out.
inline bool expand_template(const struct dis386 *dp, int sizeflag) {
  if (text_wanted || template_decides_length(dp))
    return putop(dp->name, sizeflag) == 0;
  return template_expands(dp->name, sizeflag);
}

// The x87 templates: their verdict does not change the operands.
inline void expand_x87_template(const char *name, const struct dis386 *escape_entry,
                                int sizeflag) {
  if (text_wanted || template_decides_length(escape_entry))
    putop(name, sizeflag);
}

void dofloat(const struct dis386 *escape_entry, int sizeflag) {
  const int floatop = codep[-1];
  const int escape = floatop - X87_ESCAPE_FIRST;
  if (modrm.mod != 3) {
    const int fp_indx = escape * 8 + modrm.reg;
    expand_x87_template(float_mem[fp_indx], escape_entry, sizeflag);
    set_output(op_out[0], sizeof op_out[0]);
    op_ad = MAX_OPERANDS - 1;
    OP_E(float_mem_mode[fp_indx], sizeflag);
    return;
  }
  codep++;
  const struct dis386 *dp = &float_reg[escape][modrm.reg];
  if (dp->name == nullptr) {
    const int group = dp->op[0].bytemode;
    expand_x87_template(fgrps[group][modrm.rm], escape_entry, sizeflag);
    // fnstsw is the only one with an operand: the 16-bit accumulator.
    if (floatop == 0xdf && codep[-1] == 0xe0) {
      set_output(op_out[0], sizeof op_out[0]);
      oappend(names16[0]);
    }
  } else {
    expand_x87_template(dp->name, escape_entry, sizeflag);
    for (int i = 0; i < 2; ++i) {
      set_output(op_out[i], sizeof op_out[i]);
      op_ad = MAX_OPERANDS - 1 - i;
      if (dp->op[i].rtn)
        dp->op[i].rtn(dp->op[i].bytemode, sizeflag);
    }
  }
}

}  // namespace

namespace {

// State of one template expansion.
struct template_state {
  int sizeflag;
  char *out;
  char *out_end;
  int alt = 0;
  int cond = 1;
  unsigned l = 0;
  unsigned len = 1;
  char last[4] = {};
  bool failed = false;
};

// Characters that the template language gives a meaning; every other one is
// copied. A table, as the test runs for every template character.
constexpr std::array<bool, 256> template_letters = [] {
  std::array<bool, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c)
    t[c] = true;
  for (const char c : {'%', '!', '{', '|', '}', '&', '@', '^'})
    t[static_cast<unsigned char>(c)] = true;
  return t;
}();
inline bool is_template_letter(char c) { return template_letters[static_cast<unsigned char>(c)]; }

// Expands the template letter at `p`; returns the position of the last
// character it read.
const char *expand_letter(template_state &state, const char *p) {
  const int sizeflag = state.sizeflag;
  char *&out = state.out;
  char *const out_end = state.out_end;
  int &alt = state.alt;
  int &cond = state.cond;
  unsigned &l = state.l;
  unsigned &len = state.len;
  char(&last)[4] = state.last;
  bool &failed = state.failed;

  // Keeps the first letter of a two-letter macro; a misuse means a broken
  // template.
  auto save_last = [&](char c) {
    if (l < len && l < sizeof last)
      last[l++] = c;
    else
      failed = true;
  };
  auto put = [&](char c) {
    if (out < out_end)
      *out++ = c;
  };
  auto two_letter = [&](char first) { return l == 1 && len == 2 && last[0] == first; };
  auto finish_macro = [&]() {
    l = 0;
    len = 1;
  };
  // The operand-size letter: q under REX.W, else by the data size, which
  // uses the operand-size prefix.
  auto size_letter = [&]() {
    used_rex(REX_W);
    if (rex & REX_W) {
      put('q');
    } else {
      if (sizeflag & DFLAG)
        put(intel_syntax ? 'd' : 'l');
      else
        put('w');
      used_prefixes |= (prefixes & PREFIX_DATA);
    }
  };
  auto suffix_S = [&]() {
    if (!intel_syntax && (sizeflag & SUFFIX_ALWAYS))
      size_letter();
  };
  auto suffix_P = [&]() {
    if (intel_syntax) {
      if ((rex & REX_W) == 0 && (prefixes & PREFIX_DATA)) {
        if ((sizeflag & DFLAG) == 0)
          put('w');
        used_prefixes |= (prefixes & PREFIX_DATA);
      }
      return;
    }
    if ((prefixes & PREFIX_DATA) || (rex & REX_W) || (sizeflag & SUFFIX_ALWAYS))
      size_letter();
  };
  auto suffix_Q = [&](bool act_intel) {
    if (intel_syntax && !act_intel)
      return;
    used_rex(REX_W);
    if (modrm.mod != 3 || (sizeflag & SUFFIX_ALWAYS))
      size_letter();
  };
  auto abs_prefix = [&]() {
    put('a');
    put('b');
    put('s');
  };
  // The two-letter XY and XZ forms: the vector length as x, y or (for XZ)
  // z, on a memory operand without broadcast, whose size the text does not
  // show, or with the suffix option.
  auto vector_length_letter = [&](bool applies, bool with_z) {
    if (applies && !intel_syntax && ((modrm.mod != 3 && !vex.b) || (sizeflag & SUFFIX_ALWAYS))) {
      if (vex.length == 128)
        put('x');
      else if (vex.length == 256)
        put('y');
      else if (with_z && vex.length == 512)
        put('z');
    }
    finish_macro();
  };
  // The two-letter forms of S and V: "abs" where the caller says, then the
  // S suffix.
  auto abs_suffix_S = [&](bool with_abs) {
    if (with_abs)
      abs_prefix();
    suffix_S();
    finish_macro();
  };

  switch (*p) {
    default:
      put(*p);
      break;
    case '%':
      len++;
      break;
    case '!':
      cond = 0;
      break;
    case '{':
      if (intel_syntax) {
        while (*++p != '|') {
          if (*p == '}' || *p == '\0') {
            failed = true;
            break;
          }
        }
        if (failed)
          break;
        alt = 1;
        return p;
      }
      alt = 1;
      return p;
    case '|':
      while (*++p != '}') {
        if (*p == '\0') {
          failed = true;
          break;
        }
      }
      break;
    case '}':
      break;
    case 'A':
      if (intel_syntax)
        break;
      if (modrm.mod != 3 || (sizeflag & SUFFIX_ALWAYS))
        put('b');
      break;
    case 'B':
      if (l == 0 && len == 1) {
        if (!intel_syntax && (sizeflag & SUFFIX_ALWAYS))
          put('b');
      } else if (two_letter('L')) {
        if (address_mode == mode_64bit && !(prefixes & PREFIX_ADDR))
          abs_prefix();
        if (!intel_syntax && (sizeflag & SUFFIX_ALWAYS))
          put('b');
        finish_macro();
      } else {
        save_last(*p);
      }
      break;
    case 'C':
      if (intel_syntax && !alt)
        break;
      if ((prefixes & PREFIX_DATA) || (sizeflag & SUFFIX_ALWAYS)) {
        if (sizeflag & DFLAG)
          put(intel_syntax ? 'd' : 'l');
        else
          put(intel_syntax ? 'w' : 's');
        used_prefixes |= (prefixes & PREFIX_DATA);
      }
      break;
    case 'D':
      if (intel_syntax || !(sizeflag & SUFFIX_ALWAYS))
        break;
      used_rex(REX_W);
      if (modrm.mod == 3)
        size_letter();
      else
        put('w');
      break;
    case 'E':
      if (address_mode == mode_64bit)
        put((sizeflag & AFLAG) ? 'r' : 'e');
      else if (sizeflag & AFLAG)
        put('e');
      used_prefixes |= (prefixes & PREFIX_ADDR);
      break;
    case 'F':
      if (intel_syntax)
        break;
      if ((prefixes & PREFIX_ADDR) || (sizeflag & SUFFIX_ALWAYS)) {
        if (sizeflag & AFLAG)
          put(address_mode == mode_64bit ? 'q' : 'l');
        else
          put(address_mode == mode_64bit ? 'l' : 'w');
        used_prefixes |= (prefixes & PREFIX_ADDR);
      }
      break;
    case 'G':
      if (intel_syntax || ((out == obuf || out[-1] != 's') && !(sizeflag & SUFFIX_ALWAYS)))
        break;
      put(((rex & REX_W) || (sizeflag & DFLAG)) ? 'l' : 'w');
      if (!(rex & REX_W))
        used_prefixes |= (prefixes & PREFIX_DATA);
      break;
    case 'H':
      if (intel_syntax)
        break;
      if ((prefixes & (PREFIX_CS | PREFIX_DS)) == PREFIX_CS ||
          (prefixes & (PREFIX_CS | PREFIX_DS)) == PREFIX_DS) {
        used_prefixes |= prefixes & (PREFIX_CS | PREFIX_DS);
        put(',');
        put('p');
        put((prefixes & PREFIX_DS) ? 't' : 'n');
      }
      break;
    case 'I':
      alt = 1;
      return p;
    case 'J':
      if (intel_syntax)
        break;
      put('l');
      break;
    case 'K':
      used_rex(REX_W);
      put((rex & REX_W) ? 'q' : 'd');
      break;
    case 'L':
      if (l != 0 || len != 1) {
        save_last(*p);
        break;
      }
      if (!intel_syntax && (sizeflag & SUFFIX_ALWAYS))
        put('l');
      break;
    case 'M':
      if (intel_mnemonic != cond)
        put('r');
      break;
    case 'N':
      if ((prefixes & PREFIX_FWAIT) == 0)
        put('n');
      else
        used_prefixes |= PREFIX_FWAIT;
      break;
    case 'O':
      used_rex(REX_W);
      if (rex & REX_W)
        put('o');
      else if (intel_syntax && (sizeflag & DFLAG))
        put('q');
      else
        put('d');
      if (!(rex & REX_W))
        used_prefixes |= (prefixes & PREFIX_DATA);
      break;
    case '&':
      if (l != 0 || len != 1) {
        failed = true;
        break;
      }
      if (!intel_syntax && address_mode == mode_64bit && isa64 == intel64) {
        put('q');
        break;
      }
      [[fallthrough]];
    case 'T':
      if (!intel_syntax && address_mode == mode_64bit &&
          ((sizeflag & DFLAG) || (rex & REX_W))) {
        put('q');
        break;
      }
      suffix_P();
      break;
    case 'P':
      if (l == 0 && len == 1) {
        suffix_P();
      } else if (two_letter('L')) {
        if ((prefixes & PREFIX_DATA) || (rex & REX_W) || (sizeflag & SUFFIX_ALWAYS))
          size_letter();
        finish_macro();
      } else {
        save_last(*p);
      }
      break;
    case 'U':
      if (intel_syntax)
        break;
      if (address_mode == mode_64bit && ((sizeflag & DFLAG) || (rex & REX_W))) {
        if (modrm.mod != 3 || (sizeflag & SUFFIX_ALWAYS))
          put('q');
        break;
      }
      suffix_Q(false);
      break;
    case 'Q':
      if (l == 0 && len == 1) {
        suffix_Q(alt != 0);
      } else if (two_letter('L')) {
        if (!intel_syntax && (modrm.mod != 3 || (sizeflag & SUFFIX_ALWAYS))) {
          if (rex & REX_W) {
            used_rex(REX_W);
            put('q');
          } else {
            put('l');
          }
        }
        finish_macro();
      } else {
        save_last(*p);
      }
      break;
    case 'R':
      size_letter();
      if (intel_syntax && !p[1] && ((rex & REX_W) || (sizeflag & DFLAG)))
        put('e');
      break;
    case 'V':
      if (l == 0 && len == 1) {
        if (intel_syntax)
          break;
        if (address_mode == mode_64bit && ((sizeflag & DFLAG) || (rex & REX_W))) {
          if (sizeflag & SUFFIX_ALWAYS)
            put('q');
          break;
        }
        suffix_S();
      } else if (two_letter('L')) {
        abs_suffix_S((rex & REX_W) != 0);
      } else {
        save_last(*p);
      }
      break;
    case 'S':
      if (l == 0 && len == 1) {
        suffix_S();
      } else if (two_letter('L')) {
        abs_suffix_S(address_mode == mode_64bit && !(prefixes & PREFIX_ADDR));
      } else {
        save_last(*p);
      }
      break;
    case 'W':
      if (l == 0 && len == 1) {
        used_rex(REX_W);
        if (rex & REX_W)
          put(intel_syntax ? 'd' : 'l');
        else if (sizeflag & DFLAG)
          put('w');
        else
          put('b');
        if (!(rex & REX_W))
          used_prefixes |= (prefixes & PREFIX_DATA);
      } else if (two_letter('X') || two_letter('L')) {
        if (need_vex) {
          if (last[0] == 'X')
            put(vex.w ? 'd' : 's');
          else
            put(vex.w ? 'q' : 'd');
        }
        finish_macro();
      } else {
        save_last(*p);
      }
      break;
    case 'X':
      if (l != 0 || len != 1) {
        save_last(*p);
        break;
      }
      if (need_vex && vex.prefix) {
        put(vex.prefix == DATA_PREFIX_OPCODE ? 'd' : 's');
      } else {
        put((prefixes & PREFIX_DATA) ? 'd' : 's');
        used_prefixes |= (prefixes & PREFIX_DATA);
      }
      break;
    case 'Y':
      if (l == 0 && len == 1) {
        if (intel_syntax || !(sizeflag & SUFFIX_ALWAYS))
          break;
        if (rex & REX_W) {
          used_rex(REX_W);
          put('q');
        }
      } else if (two_letter('X')) {
        vector_length_letter(need_vex != 0, false);
      } else {
        save_last(*p);
      }
      break;
    case 'Z':
      if (l != 0 || len != 1) {
        if (two_letter('X')) {
          vector_length_letter(vex.evex != 0, true);
        } else {
          save_last(*p);
        }
        break;
      }
      if (intel_syntax)
        break;
      if (sizeflag & SUFFIX_ALWAYS)
        put(address_mode == mode_64bit ? 'q' : 'l');
      break;
    case '@':
      if (intel_syntax)
        break;
      if (address_mode == mode_64bit &&
          (isa64 == intel64 || (sizeflag & DFLAG) || (rex & REX_W))) {
        put('q');
      } else if (prefixes & PREFIX_DATA) {
        if (!(sizeflag & DFLAG))
          put('w');
        used_prefixes |= (prefixes & PREFIX_DATA);
      }
      break;
    case '^':
      if (intel_syntax)
        break;
      if ((prefixes & PREFIX_DATA) || (sizeflag & SUFFIX_ALWAYS)) {
        put((sizeflag & DFLAG) ? 'l' : 'w');
        used_prefixes |= (prefixes & PREFIX_DATA);
      }
      break;
  }
  alt = 0;
  return p;
}

}  // namespace

// Expands a mnemonic template into `obuf`. Plain characters are copied here;
// the letters of the template language go through `expand_letter`.
int putop(const char *in_template, int sizeflag) {
  template_state state;
  state.sizeflag = sizeflag;
  state.out = obuf;
  state.out_end = obuf + sizeof obuf - 4;
  for (const char *p = in_template; !state.failed && *p != '\0'; p++) {
    const char c = *p;
    if (!is_template_letter(c)) {
      if (state.out < state.out_end)
        *state.out++ = c;
      state.alt = 0;
      continue;
    }
    // The most frequent letter, the size suffix that only the always-suffix
    // option prints, decided without the general expansion.
    if (c == 'S' && state.l == 0 && state.len == 1 && !(sizeflag & SUFFIX_ALWAYS)) {
      state.alt = 0;
      continue;
    }
    p = expand_letter(state, p);
  }
  char *const out = state.out;
  if (state.failed || state.l != 0) {
    // A broken template prints as a bad instruction rather than as
    // half-expanded text.
    std::strcpy(obuf, "(bad)");
    mnemonicendp = obuf + std::strlen(obuf);
    return -1;
  }
  *out = '\0';
  mnemonicendp = out;
  return 0;
}

namespace {

inline void get_sib(int sizeflag) {
  // The SIB byte is read, not consumed: the memory operand consumes it.
  if (need_modrm && ((sizeflag & AFLAG) || address_mode == mode_64bit) && modrm.mod != 3 &&
      modrm.rm == 4) {
    fetch_to(codep + 2);
    sib.index = (codep[1] >> 3) & 7;
    sib.scale = (codep[1] >> 6) & 3;
    sib.base = codep[1] & 7;
  }
}

// An entry that requires a prefix was reached without it being consumed: a
// REPZ or REPNZ that the table walk did not take, or an operand-size prefix
// alone that nothing used.
inline bool mandatory_prefix_unused(const struct dis386 *dp) {
  return dp->prefix_requirement == PREFIX_OPCODE && dp != &bad_opcode &&
         (((prefixes & (PREFIX_REPZ | PREFIX_REPNZ)) != 0 &&
           (used_prefixes & (PREFIX_REPZ | PREFIX_REPNZ)) == 0) ||
          ((prefixes & (PREFIX_REPZ | PREFIX_REPNZ | PREFIX_DATA)) == PREFIX_DATA &&
           (used_prefixes & PREFIX_DATA) == 0));
}

// Decides which prefixes were consumed and prints the line; `whole_bad`
// prints "(bad)" after the prefixes instead of the instruction. Out of line:
// only a caller that wants text comes here.
[[gnu::noinline]] void print_decoded(disassemble_info *info, const struct dis386 *dp,
                                     bool whole_bad) {
  if (rex_ignored == 0 && (rex ^ rex_used) == 0 && last_rex_prefix >= 0)
    all_prefixes[last_rex_prefix] = 0;
  if ((prefixes & PREFIX_SEGMENTS) != 0 && (used_prefixes & active_seg_prefix) != 0)
    all_prefixes[last_seg_prefix] = 0;
  if ((prefixes & PREFIX_ADDR) != 0 && (used_prefixes & PREFIX_ADDR) != 0)
    all_prefixes[last_addr_prefix] = 0;
  if ((prefixes & PREFIX_DATA) != 0 && (used_prefixes & PREFIX_DATA) != 0)
    all_prefixes[last_data_prefix] = 0;

  line_buffer line;
  for (int i = 0; i < prefix_slots; i++) {
    if (all_prefixes[i]) {
      const char *name = prefix_name(all_prefixes[i], priv.orig_sizeflag);
      if (name == nullptr)
        name = "(bad)";
      line.append(name);
      line.append(' ');
    }
  }
  const int prefix_length = static_cast<int>(line.length);

  if (whole_bad) {
    line.append("(bad)");
    line.flush(info);
    return;
  }

  // Pad so that prefixes and mnemonic fill the mnemonic column, then one
  // blank.
  {
    const size_t before = line.length;
    line.append(obuf);
    const int used = static_cast<int>(line.length - before) + prefix_length;
    int pad = (used < mnemonic_columns ? mnemonic_columns - used : 0) + 1;
    // The mnemonic buffer never held more than its size, blanks included.
    const int room = static_cast<int>(sizeof obuf) - 1 - static_cast<int>(line.length - before);
    if (pad > room)
      pad = room;
    static constexpr char blanks[] = "        ";
    static_assert(sizeof blanks > mnemonic_columns + 1);
    if (pad > 0)
      line.append(blanks, static_cast<size_t>(pad));
  }

  const char *op_txt[MAX_OPERANDS];
  if (intel_syntax || two_source_ops) {
    for (int i = 0; i < MAX_OPERANDS; ++i)
      op_txt[i] = op_out[i];
    if (intel_syntax && dp->op[2].rtn == OP_Rounding && dp->op[3].rtn == OP_E &&
        dp->op[4].rtn == nullptr) {
      op_txt[2] = op_out[3];
      op_txt[3] = op_out[2];
    }
    for (int i = 0; i < (MAX_OPERANDS >> 1); ++i) {
      const int j = MAX_OPERANDS - 1 - i;
      const int index = op_index[i];
      op_index[i] = op_index[j];
      op_index[j] = index;
      const int riprel = op_riprel[i];
      op_riprel[i] = op_riprel[j];
      op_riprel[j] = riprel;
    }
  } else {
    for (int i = 0; i < MAX_OPERANDS; ++i)
      op_txt[MAX_OPERANDS - 1 - i] = op_out[i];
  }

  bool needcomma = false;
  for (int i = 0; i < MAX_OPERANDS; ++i) {
    if (*op_txt[i]) {
      if (needcomma)
        line.append(',');
      if (op_index[i] != -1 && !op_riprel[i]) {
        line.flush(info);
        info->print_address_func(op_address[op_index[i]], info);
      } else {
        line.append(op_txt[i]);
      }
      needcomma = true;
    }
  }

  for (int i = 0; i < MAX_OPERANDS; i++) {
    if (op_index[i] != -1 && op_riprel[i]) {
      line.append("        # ");
      line.flush(info);
      info->print_address_func(
          start_pc + static_cast<zel_vma>(codep - start_codep) + op_address[op_index[i]], info);
      break;
    }
  }
  line.flush(info);
}

// The length of the decoded instruction, the same with or without text; the
// line is printed when text is wanted.
int finish_insn(disassemble_info *info, const struct dis386 *dp) {
  int length;
  bool whole_bad = true;
  if (invalid_encoding || mandatory_prefix_unused(dp)) {
    // Prefixes and the bytes read after them can run past what one
    // instruction may hold; a bad one is never longer than a good one.
    length = std::min(static_cast<int>(end_codep - priv.the_buffer), MAX_CODE_LENGTH);
  } else if (codep - start_codep > MAX_CODE_LENGTH) {
    length = MAX_CODE_LENGTH;
  } else {
    length = static_cast<int>(codep - priv.the_buffer);
    whole_bad = false;
  }
  if (text_wanted && !fetch_overflowed)
    print_decoded(info, dp, whole_bad);
  return length;
}

// A read failed: an instruction that had started prints its first byte as a
// prefix name or as a data byte; before any byte the result is -1.
int incomplete_insn(disassemble_info *info) {
  if (codep == priv.the_buffer)
    return -1;
  if (text_wanted) {
    const char *name = prefix_name(priv.the_buffer[0], priv.orig_sizeflag);
    if (name != nullptr)
      info->fprintf_func(info->stream, "%s", name);
    else
      info->fprintf_func(info->stream, ".byte 0x%x", static_cast<unsigned>(priv.the_buffer[0]));
  }
  return 1;
}

// Everything after the set-up: prefixes, table walk, template, operands
// and the line. Kept out of `print_insn`, whose set-jump point would make
// the compiler keep the decoder's values in memory.
[[gnu::noinline]] int decode_insn(disassemble_info *info, int sizeflag) {
  if (!ckprefix() || rex_used) {
    int i;
    for (i = 0; i < MAX_PREFIXES && all_prefixes[i]; i++)
      if (text_wanted)
        info->fprintf_func(info->stream, "%s%s", i == 0 ? "" : " ",
                           prefix_name(all_prefixes[i], sizeflag));
    return i;
  }

  insn_codep = codep;
  fetch_to(codep + 1);
  if ((prefixes & PREFIX_FWAIT) && (*codep < X87_ESCAPE_FIRST || *codep > X87_ESCAPE_LAST)) {
    // The fwait is an instruction of its own, after the prefixes before it.
    int i;
    for (i = 0; i < fwait_prefix && all_prefixes[i]; i++)
      if (text_wanted)
        info->fprintf_func(info->stream, "%s ", prefix_name(all_prefixes[i], sizeflag));
    if (text_wanted)
      info->fprintf_func(info->stream, "fwait");
    return i + 1;
  }

  const struct dis386 *dp;
  if (*codep == 0x62 || *codep == 0xc8)
    two_source_ops = 1;
  if (*codep == ESCAPE_0F) {
    codep++;
    fetch_to(codep + 1);
    dp = &dis386_twobyte[*codep];
    need_modrm = twobyte_has_modrm[*codep];
  } else {
    dp = &dis386[*codep];
    need_modrm = onebyte_has_modrm[*codep];
  }
  codep++;

  priv.orig_sizeflag = sizeflag;
  if (prefixes & PREFIX_ADDR)
    sizeflag ^= AFLAG;
  if (prefixes & PREFIX_DATA)
    sizeflag ^= DFLAG;

  end_codep = codep;
  if (need_modrm)
    read_modrm();

  if (dp->name == nullptr && dp->op[0].bytemode == use_x87_table) {
    get_sib(sizeflag);
    dofloat(dp, sizeflag);
  } else {
    dp = get_valid_dis386(dp);
    set_output(obuf, sizeof obuf);
    if (expand_template(dp, sizeflag)) {
      get_sib(sizeflag);
      // The mask of an EVEX instruction follows its first operand, in the
      // first slot even when that has no routine.
      set_output(op_out[0], sizeof op_out[0]);
      op_ad = MAX_OPERANDS - 1;
      if (dp->op[0].rtn)
        dp->op[0].rtn(dp->op[0].bytemode, sizeflag);
      if (vex.evex) {
        if (vex.mask_register_specifier) {
          oappend("{");
          oappend(names_mask[vex.mask_register_specifier]);
          oappend("}");
        }
        if (vex.zeroing)
          oappend("{z}");
      }
      // Slots without a routine stay empty.
      for (int i = 1; i < MAX_OPERANDS; ++i) {
        const dis386_operand &operand = dp->op[i];
        if (operand.rtn == nullptr)
          continue;
        set_output(op_out[i], sizeof op_out[i]);
        op_ad = MAX_OPERANDS - 1 - i;
        operand.rtn(operand.bytemode, sizeflag);
      }
    }
  }

  return finish_insn(info, dp);
}

int print_insn(zel_vma pc, disassemble_info *info) {
  int sizeflag;
  const unsigned long mach = info->mach;

  if (mach & zel_mach_i386)
    address_mode = mode_32bit;
  else if (mach == zel_mach_i8086)
    address_mode = mode_16bit;
  else
    address_mode = mode_64bit;
  sizeflag = address_mode == mode_16bit ? 0 : (AFLAG | DFLAG);

  if (intel_syntax < 0)
    intel_syntax = (mach & zel_mach_intel_syntax) != 0;
  text_wanted = info->fprintf_func != nullptr;

  if (info->disassembler_options != nullptr)
    parse_disassembler_options(info->disassembler_options, &sizeflag);
  select_syntax_tables();

  info->bytes_per_line = (mach & zel_mach_l1om) ? 8 : 7;

  the_info = info;
  info->private_data = &priv;
  priv.max_fetched = priv.the_buffer;
  priv.insn_start = pc;
  prefetch_from_buffer(info, pc);
  priv.orig_sizeflag = sizeflag;

  obuf[0] = '\0';
  mnemonicendp = obuf;
  for (int i = 0; i < MAX_OPERANDS; ++i) {
    op_out[i][0] = '\0';
    op_index[i] = -1;
    op_riprel[i] = 0;
  }
  start_pc = pc;
  start_codep = priv.the_buffer;
  codep = priv.the_buffer;
  two_source_ops = 0;
  need_modrm = 0;
  need_vex = 0;
  need_vex_reg = 0;
  vex_w_done = 0;
  invalid_encoding = false;
  vex = vex_fields{};
  modrm = modrm_fields{};
  sib = sib_fields{};
  rex = 0;
  prefixes = 0;
  active_seg_prefix = 0;

  fetch_overflowed = false;
  if (prefetched_end == priv.the_buffer + MAX_MNEM_SIZE) {
    // No read can fail: the set-jump point is not needed.
    bailout_armed = false;
    const int length = decode_insn(info, sizeflag);
    return fetch_overflowed ? incomplete_insn(info) : length;
  }
  bailout_armed = true;
  if (setjmp(priv.bailout) != 0)
    return incomplete_insn(info);
  return decode_insn(info, sizeflag);
}

}  // namespace

}  // namespace x86dis

int print_insn_i386_att(zel_vma pc, disassemble_info *info) {
  x86dis::intel_syntax = 0;
  return x86dis::print_insn(pc, info);
}

int print_insn_i386_intel(zel_vma pc, disassemble_info *info) {
  x86dis::intel_syntax = 1;
  return x86dis::print_insn(pc, info);
}

int print_insn_i386(zel_vma pc, disassemble_info *info) {
  x86dis::intel_syntax = -1;
  return x86dis::print_insn(pc, info);
}
