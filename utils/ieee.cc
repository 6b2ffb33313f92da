// Reading the debugging part of an IEEE-695 object module (its ".debug"
// section) into the generic debugging model, C++ class records included.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "debug.h"
#include "ieee-write.h"
#include "quill/alloc.h"
#include "quill/paths.h"
#include "zel.h"

namespace {

// Record and operand codes.
enum : unsigned {
  ieee_number_end_enum = 0x7f,
  ieee_number_repeat_start_enum = 0x80,
  ieee_number_repeat_end_enum = 0x88,
  ieee_comma = 0x90,
  ieee_function_plus_enum = 0xa5,
  ieee_function_minus_enum = 0xa6,
  ieee_variable_R_enum = 0xd2,
  ieee_extension_length_1_enum = 0xde,
  ieee_extension_length_2_enum = 0xdf,
  ieee_module_beginning_enum = 0xe0,
  ieee_e2_first_byte_enum = 0xe2,
  ieee_asn_record_enum = 0xe2ce,
  ieee_nn_record = 0xf0,
  ieee_atn_record_enum = 0xf1ce,
  ieee_ty_record_enum = 0xf2,
  ieee_bb_record_enum = 0xf8,
  ieee_be_record_enum = 0xf9
};

// The built-in type indices below 256.
enum builtin_types {
  builtin_unknown = 0,
  builtin_void = 1,
  builtin_signed_char = 2,
  builtin_unsigned_char = 3,
  builtin_signed_short_int = 4,
  builtin_unsigned_short_int = 5,
  builtin_signed_long = 6,
  builtin_unsigned_long = 7,
  builtin_signed_long_long = 8,
  builtin_unsigned_long_long = 9,
  builtin_float = 10,
  builtin_double = 11,
  builtin_long_double = 12,
  builtin_long_long_double = 13,
  builtin_quoted_string = 14,
  builtin_instruction_address = 15,
  builtin_int = 16,
  builtin_unsigned = 17,
  builtin_unsigned_int = 18,
  builtin_char = 19,
  builtin_long = 20,
  builtin_short = 21,
  builtin_unsigned_short = 22,
  builtin_short_int = 23,
  builtin_signed_short = 24,
  builtin_bcd_float = 25
};

constexpr unsigned builtin_cache_size = 60;
constexpr int block_stack_size = 16;
// The kind of an unnamed BB6, a nested lexical block.
constexpr int unnamed_block_kind = 6 | 0x80;

struct ieee_block {
  int kind;
  const char *filename;
  unsigned fnindx;
  bool skip;
};

struct ieee_blockstack {
  ieee_block *bsp;
  ieee_block stack[block_stack_size];
};

enum ieee_var_kind { IEEE_UNKNOWN, IEEE_EXTERNAL, IEEE_GLOBAL, IEEE_STATIC, IEEE_LOCAL, IEEE_FUNCTION };

struct ieee_var {
  const char *name;
  unsigned long namlen;
  debug_type type;
  debug_type *pslot;
  ieee_var_kind kind;
};

struct ieee_type {
  debug_type type;
  debug_type *pslot;
  debug_type *arg_slots;
  unsigned long bitsize;
};

struct ieee_tag_def {
  ieee_tag_def *next;
  const char *name;
  debug_type type;
  debug_type slot;
  debug_type *fslots;
};

struct ieee_info {
  void *dhandle;
  zel *azel;
  const zel_byte *bytes;
  const zel_byte *pend;
  ieee_blockstack blockstack;
  bool saw_filename;
  // Only the entries that records name exist: indexes may be sparse.
  std::map<zel_vma, ieee_var> vars;
  bool have_global_vars;
  std::map<zel_vma, ieee_var> global_vars;
  // A unit's type table is the global block's table with the unit's own
  // entries over it, so that a unit starts without copying the global one.
  std::unordered_map<zel_vma, ieee_type> types;
  bool have_global_types;
  std::vector<ieee_type> global_types;
  debug_type builtins[builtin_cache_size];
  ieee_tag_def *tags;
};

char *savestring(const char *start, size_t len) {
  char *s = static_cast<char *>(debug_alloc(len + 1));
  std::memcpy(s, start, len);
  s[len] = '\0';
  return s;
}

debug_type *new_slot() { return static_cast<debug_type *>(debug_alloc(sizeof(debug_type))); }

// Puts a pointer type in a fresh reference slot and gives the indirect type
// on it, so that a later C++ reference record can change every use at once.
debug_type slotted(void *dhandle, debug_type **pslot, debug_type type) {
  *pslot = new_slot();
  **pslot = type;
  return debug_make_indirect_type(dhandle, *pslot, nullptr);
}

void ieee_error(ieee_info *info, const zel_byte *p, const char *s) {
  if (p != nullptr)
    std::fprintf(stderr, "%s: 0x%lx: %s (0x%x)\n", zel_get_filename(info->azel),
                 static_cast<unsigned long>(p - info->bytes), s, p < info->pend ? *p : 0);
  else
    std::fprintf(stderr, "%s: %s\n", zel_get_filename(info->azel), s);
}

void ieee_eof(ieee_info *info) { ieee_error(info, nullptr, "unexpected end of debugging information"); }

// Indexes are unsigned 32-bit numbers below 2^31; one far past anything
// the data could define is damage.
bool index_fits(ieee_info *info, zel_vma index, const zel_byte *at, const char *illegal) {
  const zel_vma limit = 256 + 4 * static_cast<zel_vma>(info->pend - info->bytes);
  if (index < (zel_vma{1} << 31) && index < limit) return true;
  ieee_error(info, at, illegal);
  return false;
}

// A variable entry, or null when no record made it.
ieee_var *find_var(ieee_info *info, zel_vma index) {
  auto it = info->vars.find(index);
  return it == info->vars.end() ? nullptr : &it->second;
}

// A type entry as the unit sees it, or null when there is none.
const ieee_type *find_type(const ieee_info *info, zel_vma index) {
  auto it = info->types.find(index);
  if (it != info->types.end()) return &it->second;
  if (info->have_global_types && index < info->global_types.size())
    return &info->global_types[index];
  return nullptr;
}

// The unit's own copy of a type entry, made on first change.
ieee_type &own_type(ieee_info *info, zel_vma index) {
  auto [it, made] = info->types.try_emplace(index);
  if (made) {
    if (info->have_global_types && index < info->global_types.size())
      it->second = info->global_types[index];
  }
  return it->second;
}

// The global block ends: the unit's view becomes the global table.
void take_global_types(ieee_info *info) {
  if (!info->have_global_types) info->global_types.clear();
  for (const auto &[index, entry] : info->types) {
    if (index >= info->global_types.size()) info->global_types.resize(index + 1, ieee_type{});
    info->global_types[index] = entry;
  }
  info->types.clear();
  info->have_global_types = true;
}

bool ieee_read_optional_number(ieee_info *info, const zel_byte **pp, zel_vma *pv, bool *ppresent) {
  if (*pp >= info->pend) {
    if (ppresent != nullptr) {
      *ppresent = false;
      return true;
    }
    ieee_eof(info);
    return false;
  }
  const unsigned b = **pp;
  if (b <= ieee_number_end_enum) {
    *pv = b;
    ++*pp;
    if (ppresent != nullptr) *ppresent = true;
    return true;
  }
  if (b >= ieee_number_repeat_start_enum && b <= ieee_number_repeat_end_enum) {
    const unsigned len = b - ieee_number_repeat_start_enum;
    if (info->pend - *pp < static_cast<ptrdiff_t>(len) + 1) {
      ieee_eof(info);
      return false;
    }
    ++*pp;
    zel_vma v = 0;
    for (unsigned i = 0; i < len; ++i) v = (v << 8) | *(*pp)++;
    *pv = v;
    if (ppresent != nullptr) *ppresent = true;
    return true;
  }
  if (ppresent != nullptr) {
    *ppresent = false;
    return true;
  }
  ieee_error(info, *pp, "invalid number");
  return false;
}

bool ieee_read_number(ieee_info *info, const zel_byte **pp, zel_vma *pv) {
  return ieee_read_optional_number(info, pp, pv, nullptr);
}

bool ieee_read_optional_id(ieee_info *info, const zel_byte **pp, const char **pname,
                           unsigned long *pnamlen, bool *ppresent) {
  if (*pp >= info->pend) {
    ieee_eof(info);
    return false;
  }
  const zel_byte *const start = *pp;
  const unsigned b = *(*pp)++;
  unsigned long len;
  if (b <= 0x7f) {
    len = b;
  } else if (b == ieee_extension_length_1_enum) {
    if (*pp >= info->pend) {
      ieee_eof(info);
      return false;
    }
    len = *(*pp)++;
  } else if (b == ieee_extension_length_2_enum) {
    if (info->pend - *pp < 2) {
      ieee_eof(info);
      return false;
    }
    len = (static_cast<unsigned long>((*pp)[0]) << 8) | (*pp)[1];
    *pp += 2;
  } else {
    if (ppresent != nullptr) {
      *pp = start;
      *ppresent = false;
      return true;
    }
    ieee_error(info, start, "invalid string length");
    return false;
  }
  if (static_cast<unsigned long>(info->pend - *pp) < len) {
    ieee_eof(info);
    return false;
  }
  *pname = reinterpret_cast<const char *>(*pp);
  *pnamlen = len;
  *pp += len;
  if (ppresent != nullptr) *ppresent = true;
  return true;
}

bool ieee_read_id(ieee_info *info, const zel_byte **pp, const char **pname,
                  unsigned long *pnamlen) {
  return ieee_read_optional_id(info, pp, pname, pnamlen, nullptr);
}

bool ieee_read_expression(ieee_info *info, const zel_byte **pp, zel_vma *pv) {
  const zel_byte *const expr_start = *pp;
  constexpr int stack_size = 10;
  zel_vma stack[stack_size];
  int esp = 0;
  auto push = [&](const zel_byte *at, zel_vma v) {
    if (esp >= stack_size) {
      ieee_error(info, at, "expression stack overflow");
      return false;
    }
    stack[esp++] = v;
    return true;
  };
  while (*pp < info->pend) {
    const zel_byte *const start = *pp;
    const unsigned c = **pp;
    if (c <= ieee_number_repeat_end_enum) {
      zel_vma val;
      if (!ieee_read_number(info, pp, &val) || !push(start, val)) return false;
      continue;
    }
    if (c >= ieee_module_beginning_enum) break;
    ++*pp;
    if (c == ieee_comma) break;
    switch (c) {
      case ieee_function_plus_enum:
      case ieee_function_minus_enum: {
        if (esp < 2) {
          ieee_error(info, start, "expression stack underflow");
          return false;
        }
        const zel_vma top = stack[--esp];
        const zel_vma below = stack[--esp];
        stack[esp++] = c == ieee_function_plus_enum ? below + top : below - top;
        break;
      }
      case ieee_variable_R_enum: {
        zel_vma section_number;
        if (!ieee_read_number(info, pp, &section_number)) return false;
        asection *s = info->azel->sections;
        while (s != nullptr && static_cast<zel_vma>(s->target_index) != section_number)
          s = s->next;
        if (s == nullptr) {
          ieee_error(info, start, "unknown section");
          return false;
        }
        if (!push(start, s->vma)) return false;
        break;
      }
      default:
        ieee_error(info, start, "unsupported IEEE expression operator");
        break;
    }
  }
  if (esp != 1) {
    ieee_error(info, expr_start, "expression stack mismatch");
    return false;
  }
  *pv = stack[0];
  return true;
}

// The two-byte record code that must come next.
bool require_code(ieee_info *info, const zel_byte **pp, unsigned code, const char *missing) {
  if (info->pend - *pp < 2) {
    ieee_eof(info);
    return false;
  }
  if (((static_cast<unsigned>((*pp)[0]) << 8) | (*pp)[1]) != code) {
    ieee_error(info, *pp, missing);
    return false;
  }
  *pp += 2;
  return true;
}

bool ieee_require_asn(ieee_info *info, const zel_byte **pp, zel_vma *pv) {
  if (!require_code(info, pp, ieee_asn_record_enum, "missing required ASN")) return false;
  zel_vma varindx;
  if (!ieee_read_number(info, pp, &varindx)) return false;
  return ieee_read_expression(info, pp, pv);
}

bool ieee_require_atn65(ieee_info *info, const zel_byte **pp, const char **pname,
                        unsigned long *pnamlen) {
  const zel_byte *const start = *pp;
  if (!require_code(info, pp, ieee_atn_record_enum, "missing required ATN65")) return false;
  zel_vma name_indx, type_indx, atn_code;
  if (!ieee_read_number(info, pp, &name_indx) || !ieee_read_number(info, pp, &type_indx) ||
      !ieee_read_number(info, pp, &atn_code))
    return false;
  if (type_indx != 0 || atn_code != 65) {
    ieee_error(info, start, "bad ATN65 record");
    return false;
  }
  return ieee_read_id(info, pp, pname, pnamlen);
}

debug_type ieee_builtin_type(ieee_info *info, const zel_byte *p, unsigned indx) {
  if (indx < builtin_cache_size && info->builtins[indx] != DEBUG_TYPE_NULL)
    return info->builtins[indx];
  void *const dhandle = info->dhandle;
  if (indx >= 32 && indx < 64) {
    const debug_type base = ieee_builtin_type(info, p, indx - 32);
    if (base == DEBUG_TYPE_NULL) return DEBUG_TYPE_NULL;
    const debug_type t = debug_make_pointer_type(dhandle, base);
    if (t != DEBUG_TYPE_NULL && indx < builtin_cache_size) info->builtins[indx] = t;
    return t;
  }
  // The built-in types by index: 'i' integer, 'u' unsigned integer, 'f'
  // float, 'v' void, 's' the quoted string, 0 none.
  struct builtin {
    char kind;
    unsigned char size;
    const char *name;
  };
  static const builtin builtins[] = {
      {'v', 0, nullptr},          {'v', 0, "void"},
      {'i', 1, "signed char"},    {'u', 1, "unsigned char"},
      {'i', 2, "signed short int"}, {'u', 2, "unsigned short int"},
      {'i', 4, "signed long"},    {'u', 4, "unsigned long"},
      {'i', 8, "signed long long"}, {'u', 8, "unsigned long long"},
      {'f', 4, "float"},          {'f', 8, "double"},
      {'f', 12, "long double"},   {'f', 16, "long long double"},
      {'s', 0, "QUOTED STRING"},  {'u', 4, "instruction address"},
      {'i', 4, "int"},            {'u', 4, "unsigned"},
      {'u', 4, "unsigned int"},   {'i', 1, "char"},
      {'i', 4, "long"},           {'i', 2, "short"},
      {'u', 2, "unsigned short"}, {'i', 2, "short int"},
      {'i', 2, "signed short"},
  };
  if (indx == builtin_bcd_float) {
    ieee_error(info, p, "BCD float type not supported");
    return DEBUG_TYPE_NULL;
  }
  if (indx >= sizeof builtins / sizeof builtins[0]) {
    ieee_error(info, p, "unknown builtin type");
    return DEBUG_TYPE_NULL;
  }
  const builtin &bt = builtins[indx];
  const char *const name = bt.name;
  debug_type type = DEBUG_TYPE_NULL;
  switch (bt.kind) {
    case 'v': type = debug_make_void_type(dhandle); break;
    case 'i': type = debug_make_int_type(dhandle, bt.size, false); break;
    case 'u': type = debug_make_int_type(dhandle, bt.size, true); break;
    case 'f': type = debug_make_float_type(dhandle, bt.size); break;
    case 's':
      type = debug_make_array_type(dhandle, ieee_builtin_type(info, p, builtin_char),
                                   ieee_builtin_type(info, p, builtin_int), 0, -1, true);
      break;
  }
  if (name != nullptr && type != DEBUG_TYPE_NULL) type = debug_name_type(dhandle, name, type);
  if (type != DEBUG_TYPE_NULL) info->builtins[indx] = type;
  return type;
}

// The entry of a type index of 256 or more, created as a forward reference
// (an indirect type on a fresh slot) when asked and not yet defined.
bool ieee_alloc_type(ieee_info *info, const zel_byte *at, zel_vma indx, bool ref) {
  if (!index_fits(info, indx, at, "illegal type index")) return false;
  const ieee_type *seen = find_type(info, indx);
  if (ref && (seen == nullptr || seen->type == DEBUG_TYPE_NULL)) {
    ieee_type &t = own_type(info, indx);
    t.pslot = new_slot();
    t.type = debug_make_indirect_type(info->dhandle, t.pslot, nullptr);
    if (t.type == DEBUG_TYPE_NULL) return false;
  }
  return true;
}

bool ieee_read_type_index(ieee_info *info, const zel_byte **pp, debug_type *ptype) {
  const zel_byte *const start = *pp;
  zel_vma indx;
  if (!ieee_read_number(info, pp, &indx)) return false;
  if (indx < 256) {
    *ptype = ieee_builtin_type(info, start, static_cast<unsigned>(indx));
    return *ptype != DEBUG_TYPE_NULL;
  }
  indx -= 256;
  if (!ieee_alloc_type(info, start, indx, true)) return false;
  *ptype = find_type(info, indx)->type;
  return true;
}

// Register numbers of the architectures whose numbering differs; neither
// is configured here, so numbers pass unchanged.
int ieee_genreg_to_regno(zel *, int r) { return r; }

bool push_block(ieee_info *info, const ieee_block &b) {
  ieee_blockstack &bs = info->blockstack;
  if (bs.bsp >= bs.stack + block_stack_size) {
    ieee_error(info, nullptr, "stack overflow");
    return false;
  }
  *bs.bsp++ = b;
  return true;
}

// The return type recorded for a function block, from its type index.
bool function_block_type(ieee_info *info, const zel_byte *block_start, zel_vma typindx,
                         debug_type *rtype, unsigned *fnindx) {
  debug_type type;
  if (typindx < 256) {
    type = ieee_builtin_type(info, block_start, static_cast<unsigned>(typindx));
    if (type == DEBUG_TYPE_NULL) return false;
    *fnindx = ~0u;
  } else {
    typindx -= 256;
    if (!ieee_alloc_type(info, block_start, typindx, true)) return false;
    *fnindx = static_cast<unsigned>(typindx);
    type = find_type(info, typindx)->type;
  }
  *rtype = debug_get_type_kind(info->dhandle, type) == DEBUG_KIND_FUNCTION
               ? debug_get_return_type(info->dhandle, type)
               : type;
  return true;
}

// BB5 and BB10 carry up to six optional numbers that nothing uses.
bool skip_optional_numbers(ieee_info *info, const zel_byte **pp) {
  for (int i = 0; i < 6; ++i) {
    zel_vma ignore;
    bool present;
    if (!ieee_read_optional_number(info, pp, &ignore, &present)) return false;
    if (!present) break;
  }
  return true;
}

// A source or compiler block names the unit when no unit block came first.
bool first_filename(ieee_info *info, const char *name, unsigned long namlen) {
  if (info->saw_filename) return true;
  info->saw_filename = true;
  return debug_set_filename(info->dhandle, savestring(name, namlen));
}

bool parse_ieee_bb(ieee_info *info, const zel_byte **pp) {
  const zel_byte *const block_start = *pp;
  if (*pp >= info->pend) {
    ieee_eof(info);
    return false;
  }
  const int b = *(*pp)++;
  zel_vma size;
  const char *name;
  unsigned long namlen;
  if (!ieee_read_number(info, pp, &size) || !ieee_read_id(info, pp, &name, &namlen)) return false;
  ieee_block block{b, nullptr, ~0u, false};
  void *const dhandle = info->dhandle;
  switch (b) {
    case 1:
      if (!debug_set_filename(dhandle, savestring(name, namlen))) return false;
      info->saw_filename = true;
      info->vars.clear();
      info->types.clear();
      break;
    case 2:
      if (!debug_set_filename(dhandle, "*global*")) return false;
      info->saw_filename = true;
      break;
    case 3:
      break;
    case 4:
    case 6: {
      zel_vma stackspace, typindx, offset;
      if (!ieee_read_number(info, pp, &stackspace) || !ieee_read_number(info, pp, &typindx) ||
          !ieee_read_expression(info, pp, &offset))
        return false;
      if (b == 6 && namlen == 0) {
        if (!debug_start_block(dhandle, offset)) return false;
        block.kind = unnamed_block_kind;
        break;
      }
      // A comparison limited to the name's length: a leading part of the
      // word agrees too.
      if (b == 6 && std::strncmp(name, "__XRYCPP", namlen) == 0) {
        block.skip = true;
        break;
      }
      debug_type rtype;
      if (!function_block_type(info, block_start, typindx, &rtype, &block.fnindx)) return false;
      if (!debug_record_function(dhandle, savestring(name, namlen), rtype, b == 4, offset))
        return false;
      break;
    }
    case 5: {
      if (!skip_optional_numbers(info, pp) || !first_filename(info, name, namlen)) return false;
      block.filename = savestring(name, namlen);
      if (!debug_start_source(dhandle, block.filename)) return false;
      break;
    }
    case 10: {
      const char *inam, *vstr;
      unsigned long inamlen, vstrlen;
      zel_vma tool_type;
      bool present;
      if (!ieee_read_id(info, pp, &inam, &inamlen) || !ieee_read_number(info, pp, &tool_type) ||
          !ieee_read_optional_id(info, pp, &vstr, &vstrlen, &present))
        return false;
      if (!skip_optional_numbers(info, pp) || !first_filename(info, name, namlen)) return false;
      break;
    }
    case 11: {
      zel_vma sectype, secindx, offset, align;
      bool present;
      if (!ieee_read_number(info, pp, &sectype) || !ieee_read_number(info, pp, &secindx) ||
          !ieee_read_expression(info, pp, &offset) ||
          !ieee_read_optional_number(info, pp, &align, &present))
        return false;
      break;
    }
    default:
      ieee_error(info, block_start, "unknown BB type");
      return false;
  }
  return push_block(info, block);
}

bool parse_ieee_be(ieee_info *info, const zel_byte **pp) {
  ieee_blockstack &bs = info->blockstack;
  if (bs.bsp <= bs.stack) {
    ieee_error(info, *pp, "stack underflow");
    return false;
  }
  --bs.bsp;
  void *const dhandle = info->dhandle;
  zel_vma offset;
  switch (bs.bsp->kind) {
    case 2:
      info->global_vars = info->vars;
      info->have_global_vars = true;
      take_global_types(info);
      break;
    case 4:
    case 6:
      if (!ieee_read_expression(info, pp, &offset)) return false;
      if (!bs.bsp->skip && !debug_end_function(dhandle, offset + 1)) return false;
      break;
    case unnamed_block_kind:
      if (!ieee_read_expression(info, pp, &offset)) return false;
      if (!debug_end_block(dhandle, offset + 1)) return false;
      break;
    case 5:
      // The enclosing source file is current again.
      for (const ieee_block *b = bs.bsp - 1; b >= bs.stack; --b)
        if (b->kind == 5) return debug_start_source(dhandle, b->filename);
      break;
    case 11:
      if (!ieee_read_expression(info, pp, &offset)) return false;
      break;
    default:
      break;
  }
  return true;
}

// A variable index (32 and above) as an entry of the variable table.
bool read_variable_index(ieee_info *info, const zel_byte **pp, zel_vma *pindx) {
  const zel_byte *const start = *pp;
  if (!ieee_read_number(info, pp, pindx)) return false;
  if (*pindx < 32) {
    ieee_error(info, start, "illegal variable index");
    return false;
  }
  *pindx -= 32;
  return true;
}

bool parse_ieee_nn(ieee_info *info, const zel_byte **pp) {
  const zel_byte *const start = *pp;
  zel_vma varindx;
  const char *name;
  unsigned long namlen;
  if (!read_variable_index(info, pp, &varindx)) return false;
  if (!index_fits(info, varindx, start, "illegal variable index") ||
      !ieee_read_id(info, pp, &name, &namlen))
    return false;
  ieee_var &v = info->vars[varindx];
  v.name = name;
  v.namlen = namlen;
  return true;
}

bool read_struct_fields(ieee_info *info, const zel_byte **pp, bool bit_fields,
                        std::vector<debug_field> *fields) {
  void *const dhandle = info->dhandle;
  for (;;) {
    const char *name;
    unsigned long namlen;
    bool present;
    if (!ieee_read_optional_id(info, pp, &name, &namlen, &present)) return false;
    if (!present) break;
    debug_type ftype;
    zel_vma bitpos, bitsize = 0;
    if (bit_fields) {
      if (!ieee_read_type_index(info, pp, &ftype) || !ieee_read_number(info, pp, &bitpos) ||
          !ieee_read_number(info, pp, &bitsize))
        return false;
    } else {
      const zel_byte *const tstart = *pp;
      zel_vma indx, offset;
      if (!ieee_read_number(info, pp, &indx) || !ieee_read_number(info, pp, &offset)) return false;
      if (indx < 256) {
        ftype = ieee_builtin_type(info, tstart, static_cast<unsigned>(indx));
        if (ftype == DEBUG_TYPE_NULL) return false;
        bitpos = offset * 8;
      } else {
        indx -= 256;
        if (!ieee_alloc_type(info, tstart, indx, true)) return false;
        const ieee_type *t = find_type(info, indx);
        ftype = t->type;
        bitsize = t->bitsize;
        bitpos = bitsize != 0 ? offset : offset * 8;
      }
    }
    const debug_field f = debug_make_field(dhandle, savestring(name, namlen), ftype, bitpos,
                                           bitsize, DEBUG_VISIBILITY_PUBLIC);
    if (f == DEBUG_FIELD_NULL) return false;
    fields->push_back(f);
  }
  fields->push_back(DEBUG_FIELD_NULL);
  return true;
}

// Keeps a copy of a null-terminated list in the model's lifetime.
template <typename T>
T *keep_list(const std::vector<T> &list) {
  T *out = static_cast<T *>(debug_alloc(sizeof(T) * (list.size() + 1)));
  for (size_t i = 0; i < list.size(); ++i) out[i] = list[i];
  return out;
}

bool parse_ieee_ty(ieee_info *info, const zel_byte **pp) {
  const zel_byte *const ty_start = *pp;
  void *const dhandle = info->dhandle;
  zel_vma typeindx;
  if (!ieee_read_number(info, pp, &typeindx)) return false;
  if (typeindx < 256) {
    ieee_error(info, ty_start, "illegal type index");
    return false;
  }
  typeindx -= 256;
  if (!ieee_alloc_type(info, ty_start, typeindx, false)) return false;
  if (*pp >= info->pend) {
    ieee_eof(info);
    return false;
  }
  if (**pp != 0xce) {
    ieee_error(info, *pp, "unknown TY code");
    return false;
  }
  ++*pp;
  const zel_byte *const var_start = *pp;
  zel_vma varindx;
  if (!read_variable_index(info, pp, &varindx)) return false;
  ieee_var *const pv = find_var(info, varindx);
  if (pv == nullptr || pv->name == nullptr) {
    ieee_error(info, var_start, "undefined variable in TY");
    return false;
  }
  const zel_byte *const code_start = *pp;
  zel_vma tc;
  if (!ieee_read_number(info, pp, &tc)) return false;
  const char *const vname = pv->name;
  const unsigned long vnamlen = pv->namlen;
  debug_type type = DEBUG_TYPE_NULL;
  debug_type *arg_slots = nullptr;
  unsigned long bitsize = 0;
  bool tag = false, tag_struct = false, name_type = false;
  switch (tc) {
    case '!': {
      zel_vma size;
      if (!ieee_read_number(info, pp, &size)) return false;
      type = debug_make_int_type(dhandle, static_cast<unsigned>(size), false);
      break;
    }
    case 'A':
    case 'a':
    case 'Z': {
      debug_type ele;
      zel_vma lower = 0, upper;
      if (!ieee_read_type_index(info, pp, &ele)) return false;
      if (tc != 'Z' && !ieee_read_number(info, pp, &lower)) return false;
      if (!ieee_read_number(info, pp, &upper)) return false;
      type = debug_make_array_type(dhandle, ele, ieee_builtin_type(info, code_start, builtin_int),
                                   static_cast<zel_signed_vma>(lower),
                                   static_cast<zel_signed_vma>(upper), false);
      break;
    }
    case 'E':
    case 'N': {
      // E numbers its names from 0; N gives each name its value and drops
      // the pairs without a name.
      zel_vma size;
      if (tc == 'E' && !ieee_read_number(info, pp, &size)) return false;
      std::vector<const char *> names;
      std::vector<zel_signed_vma> vals;
      for (;;) {
        const char *name;
        unsigned long namlen;
        bool present;
        zel_vma val = vals.size();
        if (!ieee_read_optional_id(info, pp, &name, &namlen, &present)) return false;
        if (!present) break;
        if (tc == 'N') {
          if (!ieee_read_number(info, pp, &val)) return false;
          if (namlen == 0) continue;
        }
        names.push_back(savestring(name, namlen));
        vals.push_back(static_cast<zel_signed_vma>(val));
      }
      names.push_back(nullptr);
      type = debug_make_enum_type(dhandle, keep_list(names), keep_list(vals));
      tag = true;
      break;
    }
    case 'G':
    case 'S':
    case 'U': {
      zel_vma size;
      if (!ieee_read_number(info, pp, &size)) return false;
      std::vector<debug_field> fields;
      if (!read_struct_fields(info, pp, tc == 'G', &fields)) return false;
      type = debug_make_struct_type(dhandle, tc != 'U', size, keep_list(fields));
      tag_struct = true;
      break;
    }
    case 'O':
    case 'P': {
      debug_type t;
      if (!ieee_read_type_index(info, pp, &t)) return false;
      type = debug_make_pointer_type(dhandle, t);
      break;
    }
    case 'R': {
      zel_vma low, high, signedp, size;
      if (!ieee_read_number(info, pp, &low) || !ieee_read_number(info, pp, &high) ||
          !ieee_read_number(info, pp, &signedp) || !ieee_read_number(info, pp, &size))
        return false;
      type = debug_make_range_type(
          dhandle, debug_make_int_type(dhandle, static_cast<unsigned>(size), signedp == 0),
          static_cast<zel_signed_vma>(low), static_cast<zel_signed_vma>(high));
      break;
    }
    case 'T':
      if (!ieee_read_type_index(info, pp, &type)) return false;
      name_type = true;
      break;
    case 'V':
    case 'v':
      type = debug_make_void_type(dhandle);
      break;
    case 'X': {
      zel_vma attr, nargs;
      debug_type rtype;
      if (!ieee_read_number(info, pp, &attr) || !ieee_read_type_index(info, pp, &rtype) ||
          !ieee_read_number(info, pp, &nargs))
        return false;
      for (;;) {
        const char *name;
        unsigned long namlen;
        bool present;
        if (!ieee_read_optional_id(info, pp, &name, &namlen, &present)) return false;
        if (!present) break;
      }
      if (vnamlen != 0 && debug_get_type_kind(dhandle, rtype) == DEBUG_KIND_POINTER)
        rtype = slotted(dhandle, &pv->pslot, rtype);
      type = debug_make_function_type(dhandle, rtype, nullptr, false);
      pv->kind = IEEE_EXTERNAL;
      break;
    }
    case 'c':
    case 'd': {
      const char *name;
      unsigned long namlen;
      if (!ieee_read_id(info, pp, &name, &namlen)) return false;
      type = debug_make_complex_type(dhandle, tc == 'c' ? 4 : 8);
      break;
    }
    case 'f':
      ieee_error(info, code_start, "Pascal file name not supported");
      return false;
    case 'g': {
      zel_vma signedp, bits;
      bool present;
      if (!ieee_read_number(info, pp, &signedp) || !ieee_read_number(info, pp, &bits)) return false;
      // The type index is optional: look ahead, then read it properly.
      zel_vma dummy;
      const zel_byte *const look = *pp;
      if (!ieee_read_optional_number(info, pp, &dummy, &present)) return false;
      if (present) {
        *pp = look;
        if (!ieee_read_type_index(info, pp, &type)) return false;
      } else {
        type = debug_make_int_type(dhandle, 4, signedp == 0);
      }
      bitsize = static_cast<unsigned long>(bits);
      break;
    }
    case 'n': {
      zel_vma kind;
      debug_type t;
      if (!ieee_read_number(info, pp, &kind) || !ieee_read_type_index(info, pp, &t)) return false;
      if (kind == 1)
        type = debug_make_const_type(dhandle, t);
      else if (kind == 2)
        type = debug_make_volatile_type(dhandle, t);
      else {
        ieee_error(info, ty_start, "unsupported qualifier");
        return false;
      }
      break;
    }
    case 's': {
      zel_vma size;
      debug_type etype;
      if (!ieee_read_number(info, pp, &size) || !ieee_read_type_index(info, pp, &etype)) return false;
      type = debug_make_set_type(dhandle, etype, false);
      break;
    }
    case 'x': {
      zel_vma attr, frame_type, push_mask, nargs, level;
      debug_type rtype;
      if (!ieee_read_number(info, pp, &attr) || !ieee_read_number(info, pp, &frame_type) ||
          !ieee_read_number(info, pp, &push_mask) || !ieee_read_type_index(info, pp, &rtype) ||
          !ieee_read_number(info, pp, &nargs))
        return false;
      debug_type *arg_types = nullptr;
      bool varargs = false;
      if (nargs != ~zel_vma{0}) {
        // Each argument takes a byte at least; more than the data holds is
        // corrupt rather than a list to size.
        if (nargs > static_cast<zel_vma>(info->pend - *pp)) {
          ieee_eof(info);
          return false;
        }
        std::vector<debug_type> args(static_cast<size_t>(nargs) + 1, DEBUG_TYPE_NULL);
        for (zel_vma i = 0; i < nargs; ++i)
          if (!ieee_read_type_index(info, pp, &args[i])) return false;
        size_t count = static_cast<size_t>(nargs);
        if (count > 0) {
          const debug_type last = args[count - 1];
          if (debug_get_type_kind(dhandle, last) == DEBUG_KIND_POINTER &&
              debug_get_type_kind(dhandle, debug_get_target_type(dhandle, last)) ==
                  DEBUG_KIND_VOID) {
            --count;
            args[count] = DEBUG_TYPE_NULL;
            varargs = true;
          }
        }
        for (size_t i = 0; i < count; ++i) {
          if (debug_get_type_kind(dhandle, args[i]) != DEBUG_KIND_POINTER) continue;
          if (arg_slots == nullptr)
            arg_slots = static_cast<debug_type *>(debug_alloc(sizeof(debug_type) * count));
          arg_slots[i] = args[i];
          args[i] = debug_make_indirect_type(dhandle, &arg_slots[i], nullptr);
        }
        args.resize(count + 1);
        arg_types = keep_list(std::vector<debug_type>(args.begin(), args.begin() + count));
      }
      if (!ieee_read_number(info, pp, &level)) return false;
      zel_vma ignore;
      bool present;
      if (!ieee_read_optional_number(info, pp, &ignore, &present)) return false;
      if (vnamlen != 0 && debug_get_type_kind(dhandle, rtype) == DEBUG_KIND_POINTER)
        rtype = slotted(dhandle, &pv->pslot, rtype);
      type = debug_make_function_type(dhandle, rtype, arg_types, varargs);
      pv->kind = IEEE_FUNCTION;
      break;
    }
    default:
      ieee_error(info, code_start, "unknown TY code");
      return false;
  }
  if (type == DEBUG_TYPE_NULL) return false;
  pv->type = type;
  if (vnamlen != 0) {
    const char *const name = savestring(vname, vnamlen);
    if (name_type) {
      type = debug_name_type(dhandle, name, type);
    } else if (tag) {
      type = debug_tag_type(dhandle, name, type);
    } else if (tag_struct) {
      ieee_tag_def *it = static_cast<ieee_tag_def *>(debug_alloc(sizeof(ieee_tag_def)));
      it->next = info->tags;
      info->tags = it;
      it->name = name;
      it->slot = type;
      type = debug_make_indirect_type(dhandle, &it->slot, name);
      if (type != DEBUG_TYPE_NULL) type = debug_tag_type(dhandle, name, type);
      it->type = type;
    }
    if (type == DEBUG_TYPE_NULL) return false;
  }
  ieee_type &entry = own_type(info, typeindx);
  entry.type = type;
  entry.arg_slots = arg_slots;
  entry.bitsize = bitsize;
  if (entry.pslot != nullptr) *entry.pslot = type;
  return true;
}

bool ieee_read_cxx_misc(ieee_info *info, const zel_byte **pp, unsigned long count);

bool parse_ieee_atn(ieee_info *info, const zel_byte **pp) {
  void *const dhandle = info->dhandle;
  const zel_byte *const atn_start = *pp;
  zel_vma varindx;
  debug_type type;
  if (!ieee_read_number(info, pp, &varindx) || !ieee_read_type_index(info, pp, &type))
    return false;
  const zel_byte *const atn_code_start = *pp;
  zel_vma atn_code;
  if (!ieee_read_number(info, pp, &atn_code)) return false;
  ieee_var *pvar = nullptr;
  const char *name = "";
  if (varindx == 0) {
    // No variable.
  } else if (varindx < 32) {
    // Only code 9 takes a small index.
    if (atn_code == 9) {
      zel_vma v;
      return ieee_read_number(info, pp, &v);
    }
    ieee_error(info, atn_start, "illegal variable index");
    return false;
  } else {
    varindx -= 32;
    pvar = find_var(info, varindx);
    if (pvar == nullptr || pvar->name == nullptr) {
      if (atn_code != 62) {
        ieee_error(info, atn_start, "undefined variable in ATN");
        return false;
      }
      if (!index_fits(info, varindx, atn_start, "illegal variable index")) return false;
      pvar = &info->vars[varindx];
      pvar->name = "";
      pvar->namlen = 0;
    }
    pvar->type = type;
    name = savestring(pvar->name, pvar->namlen);
    if (debug_get_type_kind(dhandle, type) == DEBUG_KIND_POINTER &&
        (atn_code == 1 || atn_code == 2 || atn_code == 3 || atn_code == 5 || atn_code == 8 ||
         atn_code == 10)) {
      type = slotted(dhandle, &pvar->pslot, type);
      pvar->type = type;
    }
  }
  auto set_kind = [pvar](ieee_var_kind k) {
    if (pvar != nullptr) pvar->kind = k;
  };
  zel_vma v, v2, v3, v4;
  bool present;
  switch (atn_code) {
    case 1:
      if (!ieee_read_number(info, pp, &v)) return false;
      set_kind(IEEE_LOCAL);
      return debug_record_variable(dhandle, name, type, DEBUG_LOCAL, v);
    case 2:
      if (!ieee_read_number(info, pp, &v)) return false;
      set_kind(IEEE_LOCAL);
      return debug_record_variable(dhandle, name, type, DEBUG_REGISTER,
                                   ieee_genreg_to_regno(info->azel, static_cast<int>(v)));
    case 3: {
      if (!ieee_require_asn(info, pp, &v)) return false;
      const ieee_blockstack &bs = info->blockstack;
      const bool in_function =
          bs.bsp > bs.stack && (bs.bsp[-1].kind == 4 || bs.bsp[-1].kind == 6);
      set_kind(in_function ? IEEE_LOCAL : IEEE_STATIC);
      return debug_record_variable(dhandle, name, type,
                                   in_function ? DEBUG_LOCAL_STATIC : DEBUG_STATIC, v);
    }
    case 4:
    case 5:
      set_kind(IEEE_EXTERNAL);
      return true;
    case 7:
      if (!ieee_read_number(info, pp, &v) || !ieee_read_number(info, pp, &v2) ||
          !ieee_read_optional_number(info, pp, &v3, &present))
        return false;
      if (present && !ieee_read_optional_number(info, pp, &v4, &present)) return false;
      if (!ieee_require_asn(info, pp, &v3)) return false;
      return debug_record_line(dhandle, v, v3);
    case 8:
      if (!ieee_require_asn(info, pp, &v)) return false;
      set_kind(IEEE_GLOBAL);
      return debug_record_variable(dhandle, name, type, DEBUG_GLOBAL, v);
    case 9:
      return ieee_read_number(info, pp, &v);
    case 10:
      if (!ieee_read_number(info, pp, &v) || !ieee_read_optional_number(info, pp, &v2, &present))
        return false;
      set_kind(IEEE_LOCAL);
      return debug_record_variable(dhandle, name, type, DEBUG_REGISTER, v);
    case 11:
      ieee_error(info, atn_code_start, "unsupported ATN11");
      return true;
    case 12:
      if (!ieee_read_number(info, pp, &v) || !ieee_read_number(info, pp, &v2) ||
          !ieee_read_optional_number(info, pp, &v3, &present))
        return false;
      if (present) {
        if (!ieee_read_optional_number(info, pp, &v4, &present)) return false;
        if (present && !ieee_read_optional_number(info, pp, &v4, &present)) return false;
      }
      ieee_error(info, atn_code_start, "unsupported ATN12");
      return true;
    case 16: {
      if (!ieee_read_number(info, pp, &v) || !ieee_read_optional_number(info, pp, &v2, &present))
        return false;
      if (present) {
        if (!ieee_read_optional_number(info, pp, &v2, &present)) return false;
        if (present) {
          const char *id;
          unsigned long idlen;
          if (!ieee_read_optional_id(info, pp, &id, &idlen, &present)) return false;
        }
      }
      if (*pp < info->pend && **pp == ieee_e2_first_byte_enum) {
        if (!ieee_require_asn(info, pp, &v3)) return false;
      }
      return true;
    }
    case 19: {
      zel_vma flag = 0;
      if (!ieee_read_number(info, pp, &v) || !ieee_read_optional_number(info, pp, &flag, &present))
        return false;
      if (!present) flag = 0;
      if (!ieee_require_asn(info, pp, &v2)) return false;
      return debug_record_variable(dhandle, name, debug_make_void_type(dhandle),
                                   flag != 0 ? DEBUG_GLOBAL : DEBUG_STATIC, v2);
    }
    case 62:
    case 63:
    case 64: {
      zel_vma misc_type, count;
      const char *id;
      unsigned long idlen;
      if (!ieee_read_number(info, pp, &misc_type) || !ieee_read_number(info, pp, &count) ||
          !ieee_read_optional_id(info, pp, &id, &idlen, &present))
        return false;
      if (atn_code == 62 && misc_type == 80) {
        if (present) {
          ieee_error(info, atn_code_start, "unexpected string in C++ misc");
          return false;
        }
        return ieee_read_cxx_misc(info, pp, static_cast<unsigned long>(count));
      }
      for (zel_vma i = 0; i < count; ++i) {
        if (*pp >= info->pend) {
          ieee_eof(info);
          return false;
        }
        if (**pp == ieee_e2_first_byte_enum) {
          if (!ieee_require_asn(info, pp, &v)) return false;
        } else if (**pp == 0xf1) {
          if (!ieee_require_atn65(info, pp, &id, &idlen)) return false;
        } else {
          ieee_error(info, *pp, "bad misc record");
          return false;
        }
      }
      return true;
    }
    default:
      ieee_error(info, atn_code_start, "unknown ATN type");
      return false;
  }
}

// --- C++ records -------------------------------------------------------------

struct ieee_method {
  const char *name;
  unsigned long namlen;
  std::vector<debug_method_variant> variants;
};

bool same_name(const char *a, unsigned long alen, const char *b, unsigned long blen) {
  return alen == blen && std::memcmp(a, b, alen) == 0;
}

// The first variable of the unit, in index order, with that name.
const ieee_var *find_variable(const ieee_info *info, const char *name, unsigned long namlen) {
  for (const auto &[index, v] : info->vars)
    if (v.name != nullptr && same_name(v.name, v.namlen, name, namlen)) return &v;
  return nullptr;
}

bool ieee_read_cxx_class(ieee_info *info, const zel_byte **pp, unsigned long count) {
  void *const dhandle = info->dhandle;
  const zel_byte *const start = *pp;
  zel_vma cls;
  const char *tag;
  unsigned long taglen;
  if (!ieee_require_asn(info, pp, &cls) || !ieee_require_atn65(info, pp, &tag, &taglen))
    return false;
  count = count >= 3 ? count - 3 : 0;
  ieee_tag_def *it = info->tags;
  while (it != nullptr && !same_name(it->name, std::strlen(it->name), tag, taglen)) it = it->next;
  if (it == nullptr) {
    ieee_error(info, start, "undefined C++ object");
    return false;
  }
  const debug_field *const structfields = debug_get_fields(dhandle, it->type);
  // The container's field of that name, or -1 after the message.
  auto field_index = [&](const zel_byte *start, const char *name, unsigned long namlen,
                         const char *not_found) -> long {
    if (structfields == nullptr) {
      ieee_error(info, start, "C++ object has no fields");
      return -1;
    }
    for (long i = 0; structfields[i] != DEBUG_FIELD_NULL; ++i) {
      const char *fname = debug_get_field_name(dhandle, structfields[i]);
      if (fname != nullptr && same_name(fname, std::strlen(fname), name, namlen)) return i;
    }
    ieee_error(info, start, not_found);
    return -1;
  };
  std::vector<debug_field> fields;
  std::vector<debug_baseclass> baseclasses;
  std::vector<ieee_method> methods;
  debug_type vptrbase = DEBUG_TYPE_NULL;
  bool ownvptr = false;
  auto visibility = [&](zel_vma flags, debug_visibility *vis) {
    switch (flags & 3) {
      case 0: *vis = DEBUG_VISIBILITY_PUBLIC; return true;
      case 1: *vis = DEBUG_VISIBILITY_PRIVATE; return true;
      case 2: *vis = DEBUG_VISIBILITY_PROTECTED; return true;
      default: ieee_error(info, start, "unknown C++ visibility"); return false;
    }
  };
  while (count > 0) {
    const zel_byte *const spec_start = *pp;
    zel_vma id;
    if (!ieee_require_asn(info, pp, &id)) return false;
    --count;
    switch (id) {
      case 'b': {
        zel_vma flags, cinline;
        const char *basename, *fieldname;
        unsigned long baselen, fieldlen;
        if (!ieee_require_asn(info, pp, &flags) ||
            !ieee_require_atn65(info, pp, &basename, &baselen) ||
            !ieee_require_asn(info, pp, &cinline) ||
            !ieee_require_atn65(info, pp, &fieldname, &fieldlen))
          return false;
        count = count >= 4 ? count - 4 : 0;
        if ((flags & 0x10) != 0) break;
        if ((cinline == 0) == (fieldlen == 0)) {
          ieee_error(info, start, "unsupported C++ object type");
          return false;
        }
        const debug_type base =
            debug_find_tagged_type(dhandle, savestring(basename, baselen), DEBUG_KIND_ILLEGAL);
        if (base == DEBUG_TYPE_NULL) {
          ieee_error(info, start, "C++ base class not defined");
          return false;
        }
        zel_vma bitpos = 0;
        if (fieldlen != 0) {
          const long i =
              field_index(start, fieldname, fieldlen, "C++ base class not found in container");
          if (i < 0) return false;
          bitpos = debug_get_field_bitpos(dhandle, structfields[i]);
        }
        const debug_baseclass b = debug_make_baseclass(
            dhandle, base, bitpos, (flags & 2) != 0,
            (flags & 1) != 0 ? DEBUG_VISIBILITY_PRIVATE : DEBUG_VISIBILITY_PUBLIC);
        if (b == nullptr) return false;
        baseclasses.push_back(b);
        break;
      }
      case 'd': {
        zel_vma flags;
        const char *fieldname, *cname;
        unsigned long fieldlen, cnamlen;
        if (!ieee_require_asn(info, pp, &flags) ||
            !ieee_require_atn65(info, pp, &fieldname, &fieldlen) ||
            !ieee_require_atn65(info, pp, &cname, &cnamlen))
          return false;
        count = count >= 3 ? count - 3 : 0;
        debug_visibility vis;
        if (!visibility(flags, &vis)) return false;
        debug_field f;
        if ((flags & 4) != 0) {
          debug_type ftype;
          const ieee_var *v = find_variable(info, cname, cnamlen);
          if (v != nullptr) {
            if (v->type == DEBUG_TYPE_NULL) return false;
            ftype = v->type;
          } else {
            ftype = ieee_builtin_type(info, start, builtin_void);
            if (ftype == DEBUG_TYPE_NULL) return false;
          }
          f = debug_make_static_member(dhandle, savestring(fieldname, fieldlen), ftype,
                                       savestring(cname, cnamlen), vis);
        } else {
          const long i =
              field_index(start, cname, cnamlen, "C++ data member not found in container");
          if (i < 0) return false;
          debug_type ftype = debug_get_field_type(dhandle, structfields[i]);
          if (debug_get_type_kind(dhandle, ftype) == DEBUG_KIND_POINTER) {
            if (it->fslots == nullptr) {
              long n = 0;
              while (structfields[n] != DEBUG_FIELD_NULL) ++n;
              it->fslots = static_cast<debug_type *>(debug_alloc(sizeof(debug_type) * n));
            }
            it->fslots[i] = ftype;
            ftype = debug_make_indirect_type(dhandle, &it->fslots[i], nullptr);
          }
          const zel_vma bitpos = debug_get_field_bitpos(dhandle, structfields[i]);
          const zel_vma bitsize = debug_get_field_bitsize(dhandle, structfields[i]);
          if (bitpos == ~zel_vma{0} || bitsize == ~zel_vma{0}) {
            ieee_error(info, start, "bad C++ field bit pos or size");
            return false;
          }
          f = debug_make_field(dhandle, savestring(fieldname, fieldlen), ftype, bitpos, bitsize,
                               vis);
        }
        if (f == DEBUG_FIELD_NULL) return false;
        fields.push_back(f);
        break;
      }
      case 'm':
      case 'v': {
        zel_vma flags, voffset = 0, control;
        const char *name, *mangled;
        unsigned long namlen, mangledlen;
        if (!ieee_require_asn(info, pp, &flags) || !ieee_require_atn65(info, pp, &name, &namlen) ||
            !ieee_require_atn65(info, pp, &mangled, &mangledlen))
          return false;
        count = count >= 3 ? count - 3 : 0;
        if (id == 'v') {
          if (!ieee_require_asn(info, pp, &voffset)) return false;
          count = count >= 1 ? count - 1 : 0;
        }
        if (!ieee_require_asn(info, pp, &control)) return false;
        count = count >= 1 ? count - 1 : 0;
        if ((flags & 0x10) != 0) break;
        const ieee_var *v = find_variable(info, mangled, mangledlen);
        debug_type type;
        if (v != nullptr) {
          if (debug_get_type_kind(dhandle, v->type) != DEBUG_KIND_FUNCTION) {
            ieee_error(info, start, "bad type for C++ method function");
            return false;
          }
          const debug_type rtype = debug_get_return_type(dhandle, v->type);
          zel_boolean varargs;
          const debug_type *args = debug_get_parameter_types(dhandle, v->type, &varargs);
          if (rtype == DEBUG_TYPE_NULL || args == nullptr) {
            ieee_error(info, start, "no type information for C++ method function");
            return false;
          }
          type = debug_make_method_type(dhandle, rtype, it->type, const_cast<debug_type *>(args),
                                        varargs);
        } else {
          const debug_type void_type = ieee_builtin_type(info, start, builtin_void);
          if (void_type == DEBUG_TYPE_NULL) return false;
          type = debug_make_function_type(dhandle, void_type, nullptr, false);
        }
        if (type == DEBUG_TYPE_NULL) return false;
        debug_visibility vis;
        if (!visibility(flags, &vis)) return false;
        const bool constp = (flags & 0x20) != 0, volatilep = (flags & 0x40) != 0;
        debug_method_variant mv;
        if ((flags & 4) != 0) {
          if (id == 'v') {
            ieee_error(info, start, "C++ static virtual method");
            return false;
          }
          mv = debug_make_static_method_variant(dhandle, savestring(mangled, mangledlen), type,
                                                vis, constp, volatilep);
        } else {
          mv = debug_make_method_variant(dhandle, savestring(mangled, mangledlen), type, vis,
                                         constp, volatilep, voffset,
                                         id == 'v' ? it->type : DEBUG_TYPE_NULL);
        }
        if (mv == nullptr) return false;
        ieee_method *m = nullptr;
        for (ieee_method &candidate : methods)
          if (same_name(candidate.name, candidate.namlen, name, namlen)) m = &candidate;
        if (m == nullptr) {
          methods.push_back(ieee_method{name, namlen, {}});
          m = &methods.back();
        }
        m->variants.push_back(mv);
        break;
      }
      case 'o': {
        zel_vma flags;
        if (!ieee_require_asn(info, pp, &flags)) return false;
        count = count >= 1 ? count - 1 : 0;
        const char *name;
        unsigned long namlen;
        zel_vma v;
        if ((flags & 4) != 0) {
          if (!ieee_require_atn65(info, pp, &name, &namlen) || !ieee_require_asn(info, pp, &v))
            return false;
          count = count >= 2 ? count - 2 : 0;
        } else if ((flags & 8) != 0) {
          if (!ieee_require_atn65(info, pp, &name, &namlen)) return false;
          count = count >= 1 ? count - 1 : 0;
        } else {
          ieee_error(info, start, "unrecognized C++ object overhead spec");
          return false;
        }
        break;
      }
      case 'z': {
        const char *vname, *basename;
        unsigned long vnamelen, baselen;
        zel_vma vsize, control;
        if (!ieee_require_atn65(info, pp, &vname, &vnamelen) || !ieee_require_asn(info, pp, &vsize) ||
            !ieee_require_atn65(info, pp, &basename, &baselen) ||
            !ieee_require_asn(info, pp, &control))
          return false;
        count = count >= 4 ? count - 4 : 0;
        if (baselen == 0) {
          ownvptr = true;
        } else {
          vptrbase =
              debug_find_tagged_type(dhandle, savestring(basename, baselen), DEBUG_KIND_ILLEGAL);
          if (vptrbase == DEBUG_TYPE_NULL) {
            ieee_error(info, start, "undefined C++ vtable");
            return false;
          }
        }
        break;
      }
      default:
        ieee_error(info, spec_start, "unrecognized C++ object spec");
        return false;
    }
  }
  std::vector<debug_method> dmethods;
  for (const ieee_method &m : methods) {
    const debug_method dm = debug_make_method(dhandle, savestring(m.name, m.namlen),
                                              keep_list(m.variants));
    if (dm == nullptr) return false;
    dmethods.push_back(dm);
  }
  const debug_type object = debug_make_object_type(
      dhandle, cls != 'u', debug_get_type_size(dhandle, it->slot),
      fields.empty() ? nullptr : keep_list(fields),
      baseclasses.empty() ? nullptr : keep_list(baseclasses),
      dmethods.empty() ? nullptr : keep_list(dmethods), vptrbase, ownvptr);
  if (object == DEBUG_TYPE_NULL) return false;
  it->slot = object;
  return true;
}

bool ieee_read_cxx_defaults(ieee_info *info, const zel_byte **pp, unsigned long count) {
  void *const dhandle = info->dhandle;
  const zel_byte *const start = *pp;
  const ieee_blockstack &bs = info->blockstack;
  if (bs.bsp <= bs.stack || (bs.bsp[-1].kind != 4 && bs.bsp[-1].kind != 6) ||
      bs.bsp[-1].fnindx == ~0u) {
    ieee_error(info, start, "C++ default values not in a function");
    return false;
  }
  const char *fnname;
  unsigned long fnlen;
  zel_vma defcount;
  if (!ieee_require_atn65(info, pp, &fnname, &fnlen) || !ieee_require_asn(info, pp, &defcount))
    return false;
  count = count >= 3 ? count - 3 : 0;
  for (zel_vma i = 0; i < defcount; ++i) {
    zel_vma type;
    if (!ieee_require_asn(info, pp, &type)) return false;
    count = count >= 1 ? count - 1 : 0;
    switch (type) {
      case 0:
      case 4:
        break;
      case 1:
      case 2: {
        zel_vma v;
        if (!ieee_require_asn(info, pp, &v)) return false;
        count = count >= 1 ? count - 1 : 0;
        break;
      }
      case 3:
      case 7: {
        const char *s;
        unsigned long len;
        if (!ieee_require_atn65(info, pp, &s, &len)) return false;
        count = count >= 1 ? count - 1 : 0;
        break;
      }
      default:
        ieee_error(info, start, "unrecognized C++ default type");
        return false;
    }
  }
  const unsigned fnindx = bs.bsp[-1].fnindx;
  for (; count > 0; --count) {
    zel_vma indx;
    if (!ieee_require_asn(info, pp, &indx)) return false;
    const ieee_type *t = find_type(info, fnindx);
    zel_boolean varargs;
    const debug_type *args =
        t != nullptr ? debug_get_parameter_types(dhandle, t->type, &varargs) : nullptr;
    size_t nargs = 0;
    if (args != nullptr)
      while (args[nargs] != DEBUG_TYPE_NULL) ++nargs;
    // Argument numbers count from 1; one outside the list names no slot.
    if (t == nullptr || t->arg_slots == nullptr || indx == 0 || indx > nargs ||
        debug_get_type_kind(dhandle, t->arg_slots[indx - 1]) != DEBUG_KIND_POINTER) {
      ieee_error(info, start, "reference parameter is not a pointer");
      return false;
    }
    debug_type *slot = &t->arg_slots[indx - 1];
    const debug_type target = debug_get_target_type(dhandle, *slot);
    const debug_type ref = debug_make_reference_type(dhandle, target);
    if (ref == DEBUG_TYPE_NULL) return false;
    *slot = ref;
  }
  return true;
}

bool ieee_read_reference(ieee_info *info, const zel_byte **pp) {
  void *const dhandle = info->dhandle;
  const zel_byte *const start = *pp;
  zel_vma flags;
  const char *cname = nullptr, *name;
  unsigned long cnamlen = 0, namlen;
  if (!ieee_require_asn(info, pp, &flags)) return false;
  if (flags == 3 && !ieee_require_atn65(info, pp, &cname, &cnamlen)) return false;
  if (!ieee_require_atn65(info, pp, &name, &namlen)) return false;
  debug_type *pslot = nullptr;
  if (flags != 3) {
    for (const std::map<zel_vma, ieee_var> *table : {&info->vars, &info->global_vars}) {
      for (auto i = table->rbegin(); i != table->rend() && pslot == nullptr; ++i) {
        const ieee_var &v = i->second;
        if (v.pslot == nullptr || v.name == nullptr || !same_name(v.name, v.namlen, name, namlen))
          continue;
        bool fits;
        switch (flags) {
          case 0:
            fits = v.kind == IEEE_EXTERNAL || v.kind == IEEE_GLOBAL || v.kind == IEEE_FUNCTION;
            break;
          case 1:
            fits = v.kind == IEEE_STATIC || v.kind == IEEE_FUNCTION;
            break;
          case 2:
            fits = v.kind == IEEE_LOCAL;
            break;
          default:
            ieee_error(info, start, "unrecognized C++ reference type");
            return false;
        }
        if (fits) pslot = v.pslot;
      }
      if (pslot != nullptr) break;
    }
  } else {
    for (ieee_tag_def *it = info->tags; it != nullptr; it = it->next) {
      if (!same_name(it->name, std::strlen(it->name), cname, cnamlen)) continue;
      if (it->fslots != nullptr) {
        const debug_field *fields = debug_get_fields(dhandle, it->type);
        if (fields == nullptr) {
          ieee_error(info, start, "C++ reference in class with no fields");
          return false;
        }
        for (long i = 0; fields[i] != DEBUG_FIELD_NULL; ++i) {
          const char *fname = debug_get_field_name(dhandle, fields[i]);
          if (fname != nullptr && same_name(fname, std::strlen(fname), name, namlen)) {
            pslot = &it->fslots[i];
            break;
          }
        }
      }
      break;
    }
  }
  if (pslot == nullptr) {
    ieee_error(info, start, "C++ reference not found");
    return false;
  }
  if (debug_get_type_kind(dhandle, *pslot) != DEBUG_KIND_POINTER) {
    ieee_error(info, start, "C++ reference is not pointer");
    return false;
  }
  const debug_type ref = debug_make_reference_type(dhandle, debug_get_target_type(dhandle, *pslot));
  if (ref == DEBUG_TYPE_NULL) return false;
  *pslot = ref;
  return true;
}

bool ieee_read_cxx_misc(ieee_info *info, const zel_byte **pp, unsigned long count) {
  const zel_byte *const start = *pp;
  zel_vma category;
  if (!ieee_require_asn(info, pp, &category)) return false;
  count = count >= 1 ? count - 1 : 0;
  const char *s;
  unsigned long len;
  zel_vma v;
  switch (category) {
    case 'T':
      return ieee_read_cxx_class(info, pp, count + 1);
    case 'B':
      return ieee_read_cxx_defaults(info, pp, count + 1);
    case 'R':
      return ieee_read_reference(info, pp);
    case 'z':
      return ieee_require_atn65(info, pp, &s, &len) && ieee_require_atn65(info, pp, &s, &len) &&
             ieee_require_atn65(info, pp, &s, &len) && ieee_require_asn(info, pp, &v);
    case 'M':
      if (!ieee_require_asn(info, pp, &v)) return false;
      if (*pp < info->pend && **pp == 0xf1) return ieee_require_atn65(info, pp, &s, &len);
      return true;
    default:
      ieee_error(info, start, "unrecognized C++ misc record");
      return false;
  }
}

}  // namespace

zel_boolean parse_ieee(void *dhandle, zel *azel, const zel_byte *bytes, zel_size_type len) {
  ieee_info info{};
  info.dhandle = dhandle;
  info.azel = azel;
  info.bytes = bytes;
  info.pend = bytes + len;
  info.blockstack.bsp = info.blockstack.stack;
  const zel_byte *p = bytes;
  while (p < info.pend) {
    const zel_byte *const record_start = p;
    unsigned c = *p++;
    if (c <= ieee_number_repeat_end_enum) {
      ieee_error(&info, record_start, "unexpected number");
      return false;
    }
    if (c == 0xf1) {
      if (p >= info.pend) {
        ieee_eof(&info);
        return false;
      }
      c = (c << 8) | *p++;
    }
    bool ok;
    switch (c) {
      case ieee_bb_record_enum: ok = parse_ieee_bb(&info, &p); break;
      case ieee_be_record_enum: ok = parse_ieee_be(&info, &p); break;
      case ieee_nn_record: ok = parse_ieee_nn(&info, &p); break;
      case ieee_ty_record_enum: ok = parse_ieee_ty(&info, &p); break;
      case ieee_atn_record_enum: ok = parse_ieee_atn(&info, &p); break;
      default:
        ieee_error(&info, record_start, "unexpected record type");
        return false;
    }
    if (!ok) return false;
  }
  if (info.blockstack.bsp != info.blockstack.stack) {
    ieee_error(&info, nullptr, "blocks left on stack at end");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing a model as IEEE-695 debugging records into ".debug".

void *ieee_alloc(ieee_handle *info, std::size_t size) {
  void *p = xcalloc(1, size);
  info->owned->push_back(p);
  return p;
}

char *ieee_strdup(ieee_handle *info, const char *s) {
  const std::size_t n = std::strlen(s) + 1;
  char *p = static_cast<char *>(ieee_alloc(info, n));
  std::memcpy(p, s, n);
  return p;
}

bool ieee_buffer_emptyp(const ieee_buflist &l) {
  return l.head == nullptr || (l.head == l.tail && l.head->c == 0);
}

namespace {

void ieee_init_buffer(ieee_handle *info, ieee_buflist *l) {
  ieee_buf *b = static_cast<ieee_buf *>(ieee_alloc(info, sizeof(ieee_buf)));
  l->head = l->tail = b;
}

}  // namespace

void ieee_change_buffer(ieee_handle *info, ieee_buflist *l) {
  if (l->head == nullptr) ieee_init_buffer(info, l);
  info->current = l;
  info->curbuf = l->tail;
}

// Links `newbuf`'s chunks after `mainbuf`'s, leaving `newbuf` empty.
void ieee_append_buffer(ieee_handle *info, ieee_buflist *mainbuf, ieee_buflist *newbuf) {
  if (newbuf->head == nullptr) return;
  if (mainbuf->head == nullptr) {
    *mainbuf = *newbuf;
  } else {
    mainbuf->tail->next = newbuf->head;
    mainbuf->tail = newbuf->tail;
  }
  *newbuf = ieee_buflist{nullptr, nullptr};
  if (info->current == mainbuf) info->curbuf = mainbuf->tail;
}

bool ieee_write_byte(ieee_handle *info, int b) {
  ieee_buflist *l = info->current;
  if (l->tail->c >= IEEE_BUFSIZE) {
    ieee_buf *n = static_cast<ieee_buf *>(ieee_alloc(info, sizeof(ieee_buf)));
    l->tail->next = n;
    l->tail = n;
  }
  info->curbuf = l->tail;
  info->curbuf->buf[info->curbuf->c++] = static_cast<zel_byte>(b);
  return true;
}

bool ieee_write_2bytes(ieee_handle *info, int i) {
  return ieee_write_byte(info, (i >> 8) & 0xff) && ieee_write_byte(info, i & 0xff);
}

bool ieee_write_number(ieee_handle *info, zel_vma v) {
  if (v <= ieee_number_end_enum) return ieee_write_byte(info, static_cast<int>(v));
  int n = 0;
  for (zel_vma t = v; t != 0; t >>= 8) ++n;
  if (!ieee_write_byte(info, ieee_number_repeat_start_enum + n)) return false;
  for (int i = n - 1; i >= 0; --i)
    if (!ieee_write_byte(info, static_cast<int>((v >> (8 * i)) & 0xff))) return false;
  return true;
}

bool ieee_write_id(ieee_handle *info, const char *s) {
  const std::size_t len = std::strlen(s);
  bool ok;
  if (len <= 0x7f) {
    ok = ieee_write_byte(info, static_cast<int>(len));
  } else if (len <= 0xff) {
    ok = ieee_write_byte(info, ieee_extension_length_1_enum) &&
         ieee_write_byte(info, static_cast<int>(len));
  } else if (len <= 0xffff) {
    ok = ieee_write_byte(info, ieee_extension_length_2_enum) &&
         ieee_write_2bytes(info, static_cast<int>(len));
  } else {
    std::fprintf(stderr, "IEEE string length overflow: %u\n", static_cast<unsigned>(len));
    return false;
  }
  for (std::size_t i = 0; ok && i < len; ++i) ok = ieee_write_byte(info, s[i]);
  return ok;
}

bool ieee_write_asn(ieee_handle *info, unsigned indx, zel_vma val) {
  return ieee_write_2bytes(info, ieee_asn_record_enum) && ieee_write_number(info, indx) &&
         ieee_write_number(info, val);
}

bool ieee_write_atn65(ieee_handle *info, unsigned indx, const char *s) {
  return ieee_write_2bytes(info, ieee_atn_record_enum) && ieee_write_number(info, indx) &&
         ieee_write_number(info, 0) && ieee_write_number(info, 65) && ieee_write_id(info, s);
}

namespace {

bool ieee_write_block_header(ieee_handle *info, int type, const char *name) {
  return ieee_write_byte(info, ieee_bb_record_enum) && ieee_write_byte(info, type) &&
         ieee_write_number(info, 0) && ieee_write_id(info, name);
}

// Makes `l` current, starting it with its block header when it is empty.
bool ieee_start_block_chain(ieee_handle *info, ieee_buflist *l, int type, const char *name) {
  const bool empty = ieee_buffer_emptyp(*l);
  ieee_change_buffer(info, l);
  return !empty || ieee_write_block_header(info, type, name);
}

}  // namespace

bool ieee_start_type_block(ieee_handle *info, bool localp) {
  return localp ? ieee_start_block_chain(info, &info->types, 1, info->modname)
                : ieee_start_block_chain(info, &info->global_types, 2, "");
}

bool ieee_write_misc_header(ieee_handle *info, ieee_buflist *chain, unsigned count,
                            unsigned *pindx) {
  const unsigned indx = info->name_indx++;
  if (pindx != nullptr) *pindx = indx;
  ieee_change_buffer(info, chain);
  return ieee_write_byte(info, ieee_nn_record) && ieee_write_number(info, indx) &&
         ieee_write_id(info, "") && ieee_write_2bytes(info, ieee_atn_record_enum) &&
         ieee_write_number(info, indx) && ieee_write_number(info, 0) &&
         ieee_write_number(info, 62) && ieee_write_number(info, 80) &&
         ieee_write_number(info, count);
}

bool ieee_push_type(ieee_handle *info, unsigned indx, unsigned size, bool unsignedp, bool localp) {
  ieee_type_stack *ts = static_cast<ieee_type_stack *>(ieee_alloc(info, sizeof(ieee_type_stack)));
  ts->type.indx = indx;
  ts->type.size = size;
  ts->type.unsignedp = unsignedp;
  ts->type.localp = localp;
  ts->next = info->type_stack;
  info->type_stack = ts;
  return true;
}

unsigned ieee_pop_type_used(ieee_handle *info, bool used) {
  ieee_type_stack *ts = info->type_stack;
  if (ts == nullptr) {
    // The walk pushes before each consumer; an empty stack is a fault of
    // the model, reported through the handle's error.
    info->error = true;
    return 0;
  }
  info->type_stack = ts->next;
  if (used && !ieee_buffer_emptyp(ts->type.fndef)) {
    if (!ieee_start_type_block(info, ts->type.localp)) info->error = true;
    ieee_append_buffer(info, info->current, &ts->type.fndef);
  } else if (!used && ts->type.cached_for != 0) {
    // Its records are dropped: a later use must not name an index that no
    // record defines.
    ieee_modified_type *m = ieee_get_modified_info(info, ts->type.cached_for - 1);
    if (m->function == ts->type.indx) m->function = 0;
  }
  return ts->type.indx;
}

bool ieee_define_named_type(ieee_handle *info, const char *name, unsigned indx, unsigned size,
                            bool unsignedp, bool localp, ieee_buflist *chain) {
  if (indx == ~0u) indx = info->type_indx++;
  const unsigned name_indx = info->name_indx++;
  if (name == nullptr) name = "";
  if (chain != nullptr) {
    ieee_change_buffer(info, chain);
  } else if (!ieee_start_type_block(info, localp)) {
    return false;
  }
  return ieee_push_type(info, indx, size, unsignedp, localp) &&
         ieee_write_byte(info, ieee_nn_record) && ieee_write_number(info, name_indx) &&
         ieee_write_id(info, name) && ieee_write_byte(info, ieee_ty_record_enum) &&
         ieee_write_number(info, indx) && ieee_write_byte(info, 0xce) &&
         ieee_write_number(info, name_indx);
}

ieee_modified_type *ieee_get_modified_info(ieee_handle *info, unsigned indx) {
  if (indx >= info->modified_alloc) {
    unsigned nalloc = info->modified_alloc == 0 ? 16 : info->modified_alloc;
    while (indx >= nalloc) nalloc *= 2;
    info->modified = static_cast<ieee_modified_type *>(
        xrealloc(info->modified, nalloc * sizeof(ieee_modified_type)));
    std::memset(info->modified + info->modified_alloc, 0,
                (nalloc - info->modified_alloc) * sizeof(ieee_modified_type));
    info->modified_alloc = nalloc;
  }
  return info->modified + indx;
}

unsigned ieee_vis_to_flags(debug_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PRIVATE: return 1;
    case DEBUG_VISIBILITY_PROTECTED: return 2;
    // A member marked to be ignored has no flag of its own: public.
    default: return 0;
  }
}

zel_hash_entry *ieee_name_type_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                       const char *string) {
  if (entry == nullptr) {
    entry =
        static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(ieee_name_type_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zel_hash_newfunc(entry, table, string);
  if (entry != nullptr) reinterpret_cast<ieee_name_type_hash_entry *>(entry)->types = nullptr;
  return entry;
}

bool ieee_write_undefined_tag(zel_hash_entry *h, void *p) {
  ieee_handle *info = static_cast<ieee_handle *>(p);
  for (ieee_name_type *nt = reinterpret_cast<ieee_name_type_hash_entry *>(h)->types; nt != nullptr;
       nt = nt->next) {
    if (nt->kind == DEBUG_KIND_ILLEGAL) continue;
    int code;
    switch (nt->kind) {
      case DEBUG_KIND_STRUCT:
      case DEBUG_KIND_CLASS: code = 'S'; break;
      case DEBUG_KIND_UNION:
      case DEBUG_KIND_UNION_CLASS: code = 'U'; break;
      case DEBUG_KIND_ENUM: code = 'E'; break;
      default: code = 'S'; break;
    }
    const unsigned name_indx = info->name_indx++;
    if (!ieee_start_block_chain(info, &info->global_types, 2, "") ||
        !ieee_write_byte(info, ieee_nn_record) || !ieee_write_number(info, name_indx) ||
        !ieee_write_id(info, nt->type.name != nullptr ? nt->type.name : "") ||
        !ieee_write_byte(info, ieee_ty_record_enum) || !ieee_write_number(info, nt->type.indx) ||
        !ieee_write_byte(info, 0xce) || !ieee_write_number(info, name_indx) ||
        !ieee_write_number(info, code) || !ieee_write_number(info, 0)) {
      info->error = true;
      return false;
    }
  }
  return true;
}

namespace {

ieee_handle *H(void *p) { return static_cast<ieee_handle *>(p); }

// Ranges are kept sorted by their low end, overlapping ones merged.
void ieee_add_range(ieee_handle *info, ieee_range **plist, zel_vma low, zel_vma high) {
  if (low == high || low == ~zel_vma{0} || high == ~zel_vma{0}) return;
  for (ieee_range *r = *plist; r != nullptr; r = r->next) {
    if (high >= r->low && low <= r->high) {
      if (low < r->low) r->low = low;
      if (high > r->high) r->high = high;
      while (r->next != nullptr && r->next->low <= r->high) {
        if (r->next->high > r->high) r->high = r->next->high;
        r->next = r->next->next;
      }
      return;
    }
  }
  ieee_range **pr = plist;
  while (*pr != nullptr && (*pr)->low <= high) pr = &(*pr)->next;
  ieee_range *n = static_cast<ieee_range *>(ieee_alloc(info, sizeof(ieee_range)));
  n->low = low;
  n->high = high;
  n->next = *pr;
  *pr = n;
}

void ieee_start_range(ieee_handle *info, zel_vma low) {
  ieee_range *r = static_cast<ieee_range *>(ieee_alloc(info, sizeof(ieee_range)));
  r->low = low;
  r->next = info->pending_ranges;
  info->pending_ranges = r;
}

void ieee_end_range(ieee_handle *info, zel_vma high) {
  ieee_range *r = info->pending_ranges;
  if (r == nullptr) return;
  info->pending_ranges = r->next;
  ieee_add_range(info, &info->ranges, r->low, high);
}

int ieee_regno_to_genreg(zel *, int r) {
  // The architectures whose general-register numbering differs from the
  // model's have no description here: numbers pass unchanged.
  return r;
}

// BB11 for the part [low, high) of `sec`.
bool ieee_add_bb11(ieee_handle *info, asection *sec, zel_vma low, zel_vma high) {
  const int kind = (sec->flags & 0x10) != 0 ? 1 : (sec->flags & 0x08) != 0 ? 3 : 2;
  return ieee_write_block_header(info, 11, "") && ieee_write_number(info, kind) &&
         ieee_write_number(info, sec->index + 1) && ieee_write_number(info, low) &&
         ieee_write_byte(info, ieee_be_record_enum) && ieee_write_number(info, high - low);
}

bool ieee_write_lineno_record(ieee_handle *info) {
  ieee_change_buffer(info, &info->linenos);
  const char *held = info->pending_lineno_filename;
  if (ieee_buffer_emptyp(info->linenos)) {
    info->lineno_name_indx = info->name_indx++;
    if (!ieee_write_block_header(info, 5, info->filename) ||
        !ieee_write_byte(info, ieee_nn_record) ||
        !ieee_write_number(info, info->lineno_name_indx) || !ieee_write_id(info, ""))
      return false;
    info->lineno_filename = info->filename;
  }
  if (filename_cmp(held, info->lineno_filename) != 0) {
    const bool held_is_unit = filename_cmp(held, info->filename) == 0;
    if (filename_cmp(info->lineno_filename, info->filename) != 0) {
      if (!ieee_write_byte(info, ieee_be_record_enum)) return false;
      if (held_is_unit) {
        info->lineno_name_indx = info->name_indx++;
        if (!ieee_write_byte(info, ieee_nn_record) ||
            !ieee_write_number(info, info->lineno_name_indx) || !ieee_write_id(info, ""))
          return false;
      }
    }
    if (!held_is_unit) {
      info->lineno_name_indx = info->name_indx++;
      if (!ieee_write_block_header(info, 5, held) || !ieee_write_byte(info, ieee_nn_record) ||
          !ieee_write_number(info, info->lineno_name_indx) || !ieee_write_id(info, ""))
        return false;
    }
    info->lineno_filename = held;
  }
  return ieee_write_2bytes(info, ieee_atn_record_enum) &&
         ieee_write_number(info, info->lineno_name_indx) && ieee_write_number(info, 0) &&
         ieee_write_number(info, 7) && ieee_write_number(info, info->pending_lineno) &&
         ieee_write_number(info, 0) &&
         ieee_write_asn(info, info->lineno_name_indx, info->pending_lineno_addr);
}

// The first section of the output that holds [low, high].
asection *ieee_section_of(ieee_handle *info, zel_vma low, zel_vma high) {
  for (asection *s = info->azel->sections; s != nullptr; s = s->next)
    if (s->vma <= low && high <= s->vma + s->size) return s;
  return nullptr;
}

bool ieee_finish_compilation_unit(ieee_handle *info) {
  ieee_change_buffer(info, &info->types);
  if (!ieee_write_byte(info, ieee_be_record_enum)) return false;
  if (!ieee_buffer_emptyp(info->cxx)) {
    ieee_change_buffer(info, &info->vars);
    if (!ieee_write_block_header(info, 6, "__XRYCPP") || !ieee_write_number(info, 0) ||
        !ieee_write_number(info, 0) || !ieee_write_number(info, info->highaddr - 1))
      return false;
    ieee_append_buffer(info, &info->vars, &info->cxx);
    ieee_change_buffer(info, &info->vars);
    if (!ieee_write_byte(info, ieee_be_record_enum) || !ieee_write_number(info, info->highaddr - 1))
      return false;
  }
  ieee_change_buffer(info, &info->vars);
  if (!ieee_write_byte(info, ieee_be_record_enum)) return false;
  if (info->pending_lineno_filename != nullptr) {
    if (!ieee_write_lineno_record(info)) return false;
    info->pending_lineno_filename = nullptr;
  }
  if (!ieee_buffer_emptyp(info->linenos)) {
    ieee_change_buffer(info, &info->linenos);
    if (!ieee_write_byte(info, ieee_be_record_enum)) return false;
    if (filename_cmp(info->lineno_filename, info->filename) != 0 &&
        !ieee_write_byte(info, ieee_be_record_enum))
      return false;
  }
  ieee_append_buffer(info, &info->data, &info->types);
  ieee_append_buffer(info, &info->data, &info->vars);
  ieee_append_buffer(info, &info->data, &info->linenos);
  ieee_change_buffer(info, &info->data);
  if (!ieee_write_block_header(info, 10, info->modname) || !ieee_write_id(info, "") ||
      !ieee_write_number(info, 0) || !ieee_write_id(info, "Kelm morx"))
    return false;
  for (ieee_range *r = info->ranges; r != nullptr;) {
    asection *s = ieee_section_of(info, r->low, r->high);
    if (s == nullptr) {
      r = r->next;
      continue;
    }
    const zel_vma low = r->low;
    zel_vma high = r->high;
    for (r = r->next; r != nullptr && r->low <= high + 0x1000 && r->high <= s->vma + s->size;
         r = r->next)
      if (r->high > high) high = r->high;
    if (!ieee_add_bb11(info, s, low, high)) return false;
    ieee_add_range(info, &info->global_ranges, low, high);
  }
  if (!ieee_write_byte(info, ieee_be_record_enum)) return false;
  info->filename = nullptr;
  return true;
}

zel_boolean ieee_start_compilation_unit(void *p, const char *filename) {
  ieee_handle *info = H(p);
  if (info->filename != nullptr && !ieee_finish_compilation_unit(info)) return false;
  info->filename = filename;
  const char *base = std::strrchr(filename, '/');
  base = base != nullptr ? base + 1 : filename;
  char *mod = ieee_strdup(info, base);
  if (char *dot = std::strrchr(mod, '.'); dot != nullptr) *dot = '\0';
  info->modname = mod;
  info->types = info->vars = info->cxx = info->linenos = ieee_buflist{nullptr, nullptr};
  info->ranges = nullptr;
  info->highaddr = 0;
  ieee_change_buffer(info, &info->types);
  if (!ieee_write_block_header(info, 1, info->modname)) return false;
  ++info->name_indx;
  ieee_change_buffer(info, &info->vars);
  return ieee_write_block_header(info, 3, info->modname);
}

zel_boolean ieee_start_source(void *, const char *) { return true; }

zel_boolean ieee_int_constant(void *, const char *, zel_vma) { return true; }
zel_boolean ieee_float_constant(void *, const char *, double) { return true; }

zel_boolean ieee_typed_constant(void *p, const char *, zel_vma) {
  ieee_pop_unused_type(H(p));
  return !H(p)->error;
}

// NN and the ATN of a variable, with its C++ reference record.
bool ieee_write_variable(ieee_handle *info, const char *name, unsigned type_indx, unsigned size,
                         bool referencep, debug_var_kind kind, zel_vma val) {
  const unsigned name_indx = info->name_indx++;
  ieee_change_buffer(info, &info->vars);
  if (!ieee_write_byte(info, ieee_nn_record) || !ieee_write_number(info, name_indx) ||
      !ieee_write_id(info, name) || !ieee_write_2bytes(info, ieee_atn_record_enum) ||
      !ieee_write_number(info, name_indx) || !ieee_write_number(info, type_indx))
    return false;
  int refkind = 2;
  bool ok;
  switch (kind) {
    case DEBUG_GLOBAL:
    case DEBUG_STATIC:
    case DEBUG_LOCAL_STATIC:
      refkind = kind == DEBUG_GLOBAL ? 0 : kind == DEBUG_STATIC ? 1 : 2;
      ok = ieee_write_number(info, kind == DEBUG_GLOBAL ? 8 : 3) &&
           ieee_write_asn(info, name_indx, val);
      if (size != 0) ieee_add_range(info, &info->ranges, val, val + size);
      break;
    case DEBUG_LOCAL: ok = ieee_write_number(info, 1) && ieee_write_number(info, val); break;
    case DEBUG_REGISTER:
      ok = ieee_write_number(info, 2) &&
           ieee_write_number(info, ieee_regno_to_genreg(info->azel, static_cast<int>(val)));
      break;
    default: ok = false; break;
  }
  if (!ok) return false;
  if (!referencep) return true;
  ieee_buflist *chain = refkind == 2 ? &info->vars : &info->cxx;
  return ieee_write_misc_header(info, chain, 3, nullptr) && ieee_write_asn(info, 0, 'R') &&
         ieee_write_asn(info, 0, refkind) && ieee_write_atn65(info, 0, name);
}

zel_boolean ieee_variable(void *p, const char *name, debug_var_kind kind, zel_vma val) {
  ieee_handle *info = H(p);
  if (info->type_stack == nullptr) return false;
  const bool referencep = info->type_stack->type.referencep;
  const unsigned size = info->type_stack->type.size;
  const unsigned indx = ieee_pop_type(info);
  return !info->error && ieee_write_variable(info, name, indx, size, referencep, kind, val);
}

zel_boolean ieee_start_function(void *p, const char *name, zel_boolean global) {
  ieee_handle *info = H(p);
  if (info->type_stack == nullptr) return false;
  const bool referencep = info->type_stack->type.referencep;
  const unsigned retindx = ieee_pop_type(info);
  info->fntype = ieee_buflist{nullptr, nullptr};
  if (info->error || !ieee_define_named_type(info, name, ~0u, 0, false, true, &info->fntype) ||
      !ieee_write_number(info, 'x') || !ieee_write_number(info, 64) ||
      !ieee_write_number(info, 0) || !ieee_write_number(info, 0) ||
      !ieee_write_number(info, retindx))
    return false;
  const unsigned typeindx = ieee_pop_type(info);
  info->fnname = name;
  info->fnargs = ieee_buflist{nullptr, nullptr};
  ieee_init_buffer(info, &info->fnargs);
  info->fnargcount = 0;
  if (referencep) {
    if (!ieee_write_misc_header(info, &info->cxx, 3, nullptr) || !ieee_write_asn(info, 0, 'R') ||
        !ieee_write_asn(info, 0, global ? 0 : 1) || !ieee_write_atn65(info, 0, name))
      return false;
  }
  ieee_change_buffer(info, &info->vars);
  if (!ieee_write_block_header(info, global ? 4 : 6, name) || !ieee_write_number(info, 0) ||
      !ieee_write_number(info, typeindx))
    return false;
  info->block_depth = 1;
  return true;
}

zel_boolean ieee_function_parameter(void *p, const char *name, debug_parm_kind kind, zel_vma val) {
  ieee_handle *info = H(p);
  if (info->block_depth != 1 || info->type_stack == nullptr) return false;
  ieee_pending_parm *m = static_cast<ieee_pending_parm *>(ieee_alloc(info, sizeof *m));
  m->name = name;
  m->referencep = info->type_stack->type.referencep;
  m->type = ieee_pop_type(info);
  m->kind = kind;
  m->val = val;
  ieee_pending_parm **pm = &info->pending_parms;
  while (*pm != nullptr) pm = &(*pm)->next;
  *pm = m;
  ieee_change_buffer(info, &info->fnargs);
  ++info->fnargcount;
  return !info->error && ieee_write_number(info, m->type);
}

bool ieee_output_pending_parms(ieee_handle *info) {
  unsigned refcount = 0;
  for (ieee_pending_parm *m = info->pending_parms; m != nullptr; m = m->next) {
    const debug_var_kind vkind =
        m->kind == DEBUG_PARM_REG || m->kind == DEBUG_PARM_REF_REG ? DEBUG_REGISTER : DEBUG_LOCAL;
    if (m->kind == DEBUG_PARM_ILLEGAL) return false;
    if (!ieee_write_variable(info, m->name, m->type, 0, m->referencep, vkind, m->val)) return false;
    if (m->referencep) ++refcount;
  }
  if (refcount != 0) {
    if (!ieee_write_misc_header(info, &info->vars, 3 + refcount, nullptr) ||
        !ieee_write_asn(info, 0, 'B') || !ieee_write_atn65(info, 0, info->fnname) ||
        !ieee_write_asn(info, 0, 0))
      return false;
    unsigned pos = 0;
    for (ieee_pending_parm *m = info->pending_parms; m != nullptr; m = m->next) {
      ++pos;
      if (m->referencep && !ieee_write_asn(info, 0, pos)) return false;
    }
  }
  info->pending_parms = nullptr;
  return true;
}

zel_boolean ieee_start_block(void *p, zel_vma addr) {
  ieee_handle *info = H(p);
  ieee_change_buffer(info, &info->vars);
  if (info->block_depth == 1) {
    if (!ieee_write_number(info, addr) || !ieee_output_pending_parms(info)) return false;
  } else {
    if (!ieee_write_block_header(info, 6, "") || !ieee_write_number(info, 0) ||
        !ieee_write_number(info, 0) || !ieee_write_number(info, addr))
      return false;
  }
  ieee_start_range(info, addr);
  ++info->block_depth;
  return true;
}

zel_boolean ieee_end_block(void *p, zel_vma addr) {
  ieee_handle *info = H(p);
  ieee_change_buffer(info, &info->vars);
  if (!ieee_write_byte(info, ieee_be_record_enum) || !ieee_write_number(info, addr - 1))
    return false;
  ieee_end_range(info, addr);
  if (info->block_depth > 0) --info->block_depth;
  if (addr > info->highaddr) info->highaddr = addr;
  return true;
}

zel_boolean ieee_end_function(void *p) {
  ieee_handle *info = H(p);
  if (info->block_depth != 1) return false;
  info->block_depth = 0;
  ieee_change_buffer(info, &info->fntype);
  if (!ieee_write_number(info, info->fnargcount)) return false;
  ieee_change_buffer(info, &info->fnargs);
  if (!ieee_write_number(info, 0)) return false;
  ieee_append_buffer(info, &info->types, &info->fntype);
  ieee_append_buffer(info, &info->types, &info->fnargs);
  info->fnname = nullptr;
  return true;
}

zel_boolean ieee_lineno(void *p, const char *filename, unsigned long lineno, zel_vma addr) {
  ieee_handle *info = H(p);
  if (info->pending_lineno_filename != nullptr && addr != info->pending_lineno_addr &&
      !ieee_write_lineno_record(info))
    return false;
  info->pending_lineno_filename = filename;
  info->pending_lineno = lineno;
  info->pending_lineno_addr = addr;
  return true;
}

const debug_write_fns ieee_fns = {ieee_start_compilation_unit,
                                  ieee_start_source,
                                  ieee_empty_type,
                                  ieee_void_type,
                                  ieee_int_type,
                                  ieee_float_type,
                                  ieee_complex_type,
                                  ieee_bool_type,
                                  ieee_enum_type,
                                  ieee_pointer_type,
                                  ieee_function_type,
                                  ieee_reference_type,
                                  ieee_range_type,
                                  ieee_array_type,
                                  ieee_set_type,
                                  ieee_offset_type,
                                  ieee_method_type,
                                  ieee_const_type,
                                  ieee_volatile_type,
                                  ieee_start_struct_type,
                                  ieee_struct_field,
                                  ieee_end_struct_type,
                                  ieee_start_class_type,
                                  ieee_class_static_member,
                                  ieee_class_baseclass,
                                  ieee_class_start_method,
                                  ieee_class_method_variant,
                                  ieee_class_static_method_variant,
                                  ieee_class_end_method,
                                  ieee_end_class_type,
                                  ieee_typedef_type,
                                  ieee_tag_type,
                                  ieee_typdef,
                                  ieee_tag,
                                  ieee_int_constant,
                                  ieee_float_constant,
                                  ieee_typed_constant,
                                  ieee_variable,
                                  ieee_start_function,
                                  ieee_function_parameter,
                                  ieee_start_block,
                                  ieee_end_block,
                                  ieee_end_function,
                                  ieee_lineno};

// BB11 blocks for the parts of a section that no unit covers.
void ieee_add_bb11_blocks(zel *, asection *sec, void *p) {
  ieee_handle *info = H(p);
  if (info->error) return;
  const zel_vma end = sec->vma + sec->size;
  zel_vma low = sec->vma;
  auto bb11 = [&](zel_vma from, zel_vma to) {
    if (ieee_buffer_emptyp(info->vars)) {
      const char *base = std::strrchr(info->azel->filename, '/');
      base = base != nullptr ? base + 1 : info->azel->filename;
      char *mod = ieee_strdup(info, base);
      if (char *dot = std::strrchr(mod, '.'); dot != nullptr) *dot = '\0';
      ieee_change_buffer(info, &info->vars);
      if (!ieee_write_block_header(info, 10, mod) || !ieee_write_id(info, "") ||
          !ieee_write_number(info, 0) || !ieee_write_id(info, "Kelm morx"))
        return false;
    }
    ieee_change_buffer(info, &info->vars);
    return ieee_add_bb11(info, sec, from, to);
  };
  for (ieee_range *r = info->global_ranges; r != nullptr && r->low < end; r = r->next) {
    if (r->high <= low) continue;
    if (r->low > low && r->low - low > 256 && !bb11(low, r->low)) {
      info->error = true;
      return;
    }
    if (r->high > low) low = r->high;
  }
  if (low < end && !bb11(low, end)) info->error = true;
}

bool ieee_store_section(ieee_handle *info) {
  zel *azel = info->azel;
  const char *step = "zel_make_section";
  asection *s = zel_make_section_with_flags(azel, ".debug", CONTENTS | DEBUGGING);
  if (s != nullptr) {
    zel_size_type size = 0;
    for (ieee_buf *b = info->data.head; b != nullptr; b = b->next) size += b->c;
    step = "zel_set_section_size";
    if (zel_set_section_size(azel, s, size)) {
      step = nullptr;
      file_ptr offset = 0;
      for (ieee_buf *b = info->data.head; b != nullptr && step == nullptr; b = b->next) {
        if (b->c != 0 && !zel_set_section_contents(azel, s, b->buf, offset, b->c))
          step = "zel_set_section_contents";
        offset += b->c;
      }
    }
  }
  if (step == nullptr) return true;
  std::fprintf(stderr, "%s: %s: %s\n", zel_get_filename(azel), step, zel_errmsg(zel_get_error()));
  return false;
}

bool ieee_write_all(ieee_handle *info, void *dhandle) {
  if (!debug_write(dhandle, &ieee_fns, info) || info->error) return false;
  if (info->filename != nullptr && !ieee_finish_compilation_unit(info)) return false;
  ieee_buflist units = info->data;
  info->data = ieee_buflist{nullptr, nullptr};
  info->error = false;
  zel_hash_traverse(&info->tags, ieee_write_undefined_tag, info);
  if (info->error) return false;
  if (!ieee_buffer_emptyp(info->global_types)) {
    const unsigned name_indx = info->name_indx;
    ieee_change_buffer(info, &info->global_types);
    if (!ieee_write_byte(info, ieee_nn_record) || !ieee_write_number(info, name_indx) ||
        !ieee_write_id(info, "") || !ieee_write_byte(info, ieee_ty_record_enum) ||
        !ieee_write_number(info, info->type_indx) || !ieee_write_byte(info, 0xce) ||
        !ieee_write_number(info, name_indx) || !ieee_write_number(info, 'P') ||
        !ieee_write_number(info, 33) || !ieee_write_byte(info, ieee_be_record_enum))
      return false;
    ieee_append_buffer(info, &info->data, &info->global_types);
  }
  ieee_append_buffer(info, &info->data, &units);
  info->vars = ieee_buflist{nullptr, nullptr};
  zel_map_over_sections(info->azel, ieee_add_bb11_blocks, info);
  if (info->error) return false;
  if (!ieee_buffer_emptyp(info->vars)) {
    ieee_change_buffer(info, &info->vars);
    if (!ieee_write_byte(info, ieee_be_record_enum)) return false;
    ieee_append_buffer(info, &info->data, &info->vars);
  }
  for (ieee_buf *b = info->data.head; b != nullptr; b = b->next)
    if (b->c != 0) return ieee_store_section(info);
  return true;
}

}  // namespace

zel_boolean write_ieee_debugging_info(zel *azel, void *dhandle) {
  std::vector<void *> owned;
  ieee_handle info{};
  info.azel = azel;
  info.type_indx = 256;
  info.name_indx = 32;
  info.owned = &owned;
  if (!zel_hash_table_init(&info.typedefs, ieee_name_type_newfunc,
                           sizeof(ieee_name_type_hash_entry)))
    return false;
  if (!zel_hash_table_init(&info.tags, ieee_name_type_newfunc, sizeof(ieee_name_type_hash_entry))) {
    zel_hash_table_free(&info.typedefs);
    return false;
  }
  const bool ok = ieee_write_all(&info, dhandle);
  zel_hash_table_free(&info.typedefs);
  zel_hash_table_free(&info.tags);
  std::free(info.modified);
  for (void *p : owned) std::free(p);
  return ok;
}
