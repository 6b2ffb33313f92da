// Writing a debugging model as the contents of ".stab" and ".stabstr": the
// walk's callbacks build each type's stabs text on a stack, give common
// types one number each, and append 12-byte entries and shared strings.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "debug.h"
#include "quill/alloc.h"
#include "quill/paths.h"
#include "smallprog.h"

namespace {

enum : int {
  N_GSYM = 0x20,
  N_FUN = 0x24,
  N_STSYM = 0x26,
  N_RSYM = 0x40,
  N_SLINE = 0x44,
  N_SO = 0x64,
  N_LSYM = 0x80,
  N_SOL = 0x84,
  N_PSYM = 0xa0,
  N_LBRAC = 0xc0,
  N_RBRAC = 0xe0,
};

constexpr zel_vma all_ones = static_cast<zel_vma>(-1);

struct stab_type_stack {
  std::string string;
  long index;  // 0: no number of its own
  zel_size_type size;
  bool definition;
  // A struct or class being built.
  std::string fields;
  std::vector<std::string> baseclasses;
  std::string methods;
  std::string vtable;
  bool is_struct = false;
};

struct stab_tag {
  long index;
  const char *tag;
  debug_type_kind kind;
  unsigned int size;
};

struct stab_write_handle {
  zel *azel;
  std::vector<zel_byte> symbols;
  std::vector<const std::string *> strings;
  zel_size_type strings_size;
  std::unordered_map<std::string, zel_size_type> strhash;
  std::vector<stab_type_stack> type_stack;
  long type_index;
  long void_type;
  long signed_integer_types[8];
  long unsigned_integer_types[8];
  long float_types[16];
  std::vector<long> pointer_types, function_types, reference_types;
  std::vector<stab_tag> struct_types;
  // Enumeration tags by name: their references carry no class id.
  std::unordered_map<std::string, long> enum_types;
  struct typedef_entry {
    long index;
    zel_size_type size;
  };
  std::unordered_map<std::string, typedef_entry> typedef_hash;
  long so_offset;
  long fun_offset;
  zel_vma last_text_address;
  unsigned int nesting;
  zel_vma fnaddr;
  zel_vma fnend;          // the end of the function's outermost block,
  bool fnend_known;       // once it has ended
  bool end_pending;       // the last function's end entry is still to come
  zel_vma pending_size;   // and gives this size
  zel_vma pending_lbrac;
  std::string lineno_filename;
  bool have_lineno_filename;
  // Entries written while an N_LBRAC waits, and where each variable's group
  // of them ends: the reader records a block's variables newest first, so
  // they go out newest first and a second conversion keeps their order.
  std::vector<zel_byte> held;
  std::vector<std::size_t> held_groups;
};

stab_write_handle *W(void *p) { return static_cast<stab_write_handle *>(p); }

// What the model may reach but a consistent walk never does: reported, and
// the conversion fails instead of the program stopping.
bool writer_error(const char *what) {
  non_fatal("%s", what);
  return false;
}

std::string dec(long long v) { return std::to_string(v); }
std::string udec(unsigned long long v) { return std::to_string(v); }

bool stab_write_symbol(stab_write_handle *info, int type, int desc, zel_vma value,
                       const char *string) {
  zel_size_type strx = 0;
  if (string != nullptr) {
    auto [it, inserted] = info->strhash.emplace(string, info->strings_size);
    if (inserted) {
      info->strings.push_back(&it->first);
      info->strings_size += it->first.size() + 1;
    }
    strx = it->second;
    if (strx > 0xffffffffULL) return writer_error("stab string table exceeds 4 GiB");
  }
  zel_byte buf[12];
  info->azel->xvec->zel_putx32(strx, buf);
  buf[4] = static_cast<zel_byte>(type);
  buf[5] = 0;
  info->azel->xvec->zel_putx16(static_cast<zel_vma>(desc) & 0xffff, buf + 6);
  info->azel->xvec->zel_putx32(value & 0xffffffff, buf + 8);
  std::vector<zel_byte> &out = info->pending_lbrac != all_ones ? info->held : info->symbols;
  out.insert(out.end(), buf, buf + 12);
  return true;
}

// The held variables, last group first, ahead of the N_LBRAC; what follows
// the last variable keeps its place after them.
void flush_held(stab_write_handle *info) {
  for (std::size_t g = info->held_groups.size(); g-- > 0;) {
    const std::size_t from = g == 0 ? 0 : info->held_groups[g - 1];
    info->symbols.insert(info->symbols.end(), info->held.begin() + static_cast<long>(from),
                         info->held.begin() + static_cast<long>(info->held_groups[g]));
  }
  const std::size_t tail = info->held_groups.empty() ? 0 : info->held_groups.back();
  info->symbols.insert(info->symbols.end(), info->held.begin() + static_cast<long>(tail),
                       info->held.end());
  info->held.clear();
  info->held_groups.clear();
}

bool write_pending_lbrac(stab_write_handle *info) {
  if (info->pending_lbrac == all_ones) return true;
  flush_held(info);
  const zel_vma value = info->pending_lbrac;
  info->pending_lbrac = all_ones;
  return stab_write_symbol(info, N_LBRAC, 0, value, nullptr);
}

bool stab_write_symbol(stab_write_handle *info, int type, int desc, zel_vma value,
                       const std::string &s) {
  return stab_write_symbol(info, type, desc, value, s.c_str());
}

void stab_push_string(stab_write_handle *info, std::string s, long index, bool definition,
                      zel_size_type size) {
  stab_type_stack e;
  e.string = std::move(s);
  e.index = index;
  e.definition = definition;
  e.size = size;
  info->type_stack.push_back(std::move(e));
}

void stab_push_defined_type(stab_write_handle *info, long index, zel_size_type size) {
  stab_push_string(info, dec(index), index, false, size);
}

bool stab_pop_type(stab_write_handle *info, stab_type_stack *out) {
  if (info->type_stack.empty()) return writer_error("stabs writer: empty type stack");
  *out = std::move(info->type_stack.back());
  info->type_stack.pop_back();
  return true;
}

stab_type_stack *stab_top(stab_write_handle *info) {
  if (info->type_stack.empty()) {
    writer_error("stabs writer: empty type stack");
    return nullptr;
  }
  return &info->type_stack.back();
}

zel_boolean stab_start_compilation_unit(void *p, const char *filename) {
  stab_write_handle *info = W(p);
  info->lineno_filename = filename;
  info->have_lineno_filename = true;
  return stab_write_symbol(info, N_SOL, 0, 0, filename);
}

zel_boolean stab_start_source(void *p, const char *filename) {
  return stab_start_compilation_unit(p, filename);
}

zel_boolean stab_empty_type(void *p) {
  stab_write_handle *info = W(p);
  if (info->void_type != 0) {
    stab_push_defined_type(info, info->void_type, 0);
    return true;
  }
  const long n = info->type_index++;
  stab_push_string(info, dec(n) + "=" + dec(n), n, false, 0);
  return true;
}

zel_boolean stab_void_type(void *p) {
  stab_write_handle *info = W(p);
  if (info->void_type != 0) {
    stab_push_defined_type(info, info->void_type, 0);
    return true;
  }
  const long n = info->type_index++;
  info->void_type = n;
  stab_push_string(info, dec(n) + "=" + dec(n), n, true, 0);
  return true;
}

zel_boolean stab_int_type(void *p, unsigned int size, zel_boolean unsignedp) {
  stab_write_handle *info = W(p);
  if (size == 0 || size > 8) {
    non_fatal("stab_int_type: bad size %u", size);
    return false;
  }
  long *cache = unsignedp ? info->unsigned_integer_types : info->signed_integer_types;
  if (cache[size - 1] != 0) {
    stab_push_defined_type(info, cache[size - 1], size);
    return true;
  }
  const long n = info->type_index++;
  cache[size - 1] = n;
  std::string s = dec(n) + "=r" + dec(n) + ";";
  const unsigned bits = size * 8;
  if (unsignedp) {
    s += "0;";
    // The octal bound is the one a reader takes for 8 bytes: "-1" reads
    // as a 4-byte type.
    s += size == 8 ? std::string("01777777777777777777777;") : udec((1ULL << bits) - 1) + ";";
  } else {
    const unsigned long long half = 1ULL << (bits - 1);
    s += "-" + udec(half) + ";" + udec(half - 1) + ";";
  }
  stab_push_string(info, s, n, true, size);
  return true;
}

zel_boolean stab_float_type(void *p, unsigned int size) {
  stab_write_handle *info = W(p);
  if (size > 0 && size - 1 < 16 && info->float_types[size - 1] != 0) {
    stab_push_defined_type(info, info->float_types[size - 1], size);
    return true;
  }
  if (!stab_int_type(info, 4, false)) return false;
  stab_type_stack int_type;
  if (!stab_pop_type(info, &int_type)) return false;
  const long n = info->type_index++;
  if (size > 0 && size - 1 < 16) info->float_types[size - 1] = n;
  stab_push_string(info, dec(n) + "=r" + int_type.string + ";" + udec(size) + ";0;", n, true,
                   size);
  return true;
}

zel_boolean stab_complex_type(void *p, unsigned int size) {
  stab_write_handle *info = W(p);
  const long n = info->type_index++;
  stab_push_string(info, dec(n) + "=r" + dec(n) + ";" + udec(size) + ";0;", n, true,
                   2ULL * size);
  return true;
}

zel_boolean stab_bool_type(void *p, unsigned int size) {
  long index;
  switch (size) {
    case 1:
      index = -21;
      break;
    case 2:
      index = -22;
      break;
    case 8:
      index = -33;
      break;
    default:
      index = -16;
      break;
  }
  stab_push_defined_type(W(p), index, size);
  return true;
}

bool stab_modify_type(stab_write_handle *info, char mod, zel_size_type size,
                      std::vector<long> *cache) {
  stab_type_stack *t = stab_top(info);
  if (t == nullptr) return false;
  const long targindex = t->index;
  if (targindex <= 0 || cache == nullptr) {
    t->string.insert(0, 1, mod);
    t->index = 0;
    t->size = size;
    return true;
  }
  if (static_cast<std::size_t>(targindex) >= cache->size()) {
    std::size_t alloc = cache->empty() ? 10 : cache->size();
    while (alloc <= static_cast<std::size_t>(targindex)) alloc *= 2;
    cache->resize(alloc, 0);
  }
  long &cached = (*cache)[static_cast<std::size_t>(targindex)];
  if (cached != 0 && !t->definition) {
    info->type_stack.pop_back();
    stab_push_defined_type(info, cached, size);
    return true;
  }
  const long n = info->type_index++;
  t->string = dec(n) + "=" + std::string(1, mod) + t->string;
  t->index = n;
  t->definition = true;
  t->size = size;
  cached = n;
  return true;
}

zel_boolean stab_pointer_type(void *p) {
  stab_write_handle *info = W(p);
  return stab_modify_type(info, '*', 4, &info->pointer_types);
}

zel_boolean stab_reference_type(void *p) {
  stab_write_handle *info = W(p);
  return stab_modify_type(info, '&', 4, &info->reference_types);
}

zel_boolean stab_function_type(void *p, int argcount, zel_boolean) {
  stab_write_handle *info = W(p);
  for (int i = 0; i < argcount; ++i) {
    stab_type_stack arg;
    if (!stab_pop_type(info, &arg)) return false;
    // An argument that defines numbers is written on its own, so that later
    // references find them.
    if (arg.definition && !stab_write_symbol(info, N_LSYM, 0, 0, ":t" + arg.string))
      return false;
  }
  return stab_modify_type(info, 'f', 0, &info->function_types);
}

zel_boolean stab_const_type(void *p) {
  stab_write_handle *info = W(p);
  stab_type_stack *t = stab_top(info);
  return t != nullptr && stab_modify_type(info, 'k', t->size, nullptr);
}

zel_boolean stab_volatile_type(void *p) {
  stab_write_handle *info = W(p);
  stab_type_stack *t = stab_top(info);
  return t != nullptr && stab_modify_type(info, 'B', t->size, nullptr);
}

zel_boolean stab_range_type(void *p, zel_signed_vma low, zel_signed_vma high) {
  stab_write_handle *info = W(p);
  stab_type_stack index;
  if (!stab_pop_type(info, &index)) return false;
  stab_push_string(info, "r" + index.string + ";" + dec(low) + ";" + dec(high) + ";", 0,
                   index.definition, index.size);
  return true;
}

zel_boolean stab_array_type(void *p, zel_signed_vma low, zel_signed_vma high,
                            zel_boolean stringp) {
  stab_write_handle *info = W(p);
  stab_type_stack index, element;
  if (!stab_pop_type(info, &index) || !stab_pop_type(info, &element)) return false;
  std::string s;
  long n = 0;
  bool definition = index.definition || element.definition;
  if (stringp) {
    n = info->type_index++;
    s = dec(n) + "=@S;";
    definition = true;
  }
  s += "ar" + index.string + ";" + dec(low) + ";" + dec(high) + ";" + element.string;
  // The element count and the size in unsigned arithmetic: bounds from a
  // file may span the whole range.
  zel_size_type size = 0;
  if (high >= low) {
    const zel_size_type count = static_cast<zel_size_type>(high) - static_cast<zel_size_type>(low) + 1;
    if (count == 0 || __builtin_mul_overflow(element.size, count, &size)) size = 0;
  }
  stab_push_string(info, s, n, definition, size);
  return true;
}

zel_boolean stab_set_type(void *p, zel_boolean bitstringp) {
  stab_write_handle *info = W(p);
  stab_type_stack element;
  if (!stab_pop_type(info, &element)) return false;
  std::string s;
  long n = 0;
  bool definition = element.definition;
  if (bitstringp) {
    n = info->type_index++;
    s = dec(n) + "=@S;";
    definition = true;
  }
  stab_push_string(info, s + "S" + element.string, n, definition, 0);
  return true;
}

zel_boolean stab_offset_type(void *p) {
  stab_write_handle *info = W(p);
  stab_type_stack target, base;
  if (!stab_pop_type(info, &target) || !stab_pop_type(info, &base)) return false;
  stab_push_string(info, "@" + base.string + "," + target.string, 0,
                   base.definition || target.definition, 0);
  return true;
}

zel_boolean stab_method_type(void *p, zel_boolean domainp, int argcount, zel_boolean varargs) {
  stab_write_handle *info = W(p);
  stab_type_stack domain;
  if (!domainp) {
    if (!stab_empty_type(info)) return false;
  }
  if (!stab_pop_type(info, &domain)) return false;
  bool definition = domain.definition;
  std::vector<std::string> args;
  if (argcount > 0) {
    args.resize(static_cast<std::size_t>(argcount));
    for (int i = argcount - 1; i >= 0; --i) {
      stab_type_stack a;
      if (!stab_pop_type(info, &a)) return false;
      definition = definition || a.definition;
      args[static_cast<std::size_t>(i)] = std::move(a.string);
    }
  }
  if (!varargs && argcount >= 0) {
    if (!stab_empty_type(info)) return false;
    stab_type_stack e;
    if (!stab_pop_type(info, &e)) return false;
    definition = definition || e.definition;
    args.push_back(std::move(e.string));
  }
  stab_type_stack ret;
  if (!stab_pop_type(info, &ret)) return false;
  definition = definition || ret.definition;
  std::string s = "#" + domain.string + "," + ret.string;
  for (const std::string &a : args) s += "," + a;
  s += ";";
  stab_push_string(info, s, 0, definition, 0);
  return true;
}

long enum_number(stab_write_handle *info, const char *tag) {
  auto [it, inserted] = info->enum_types.emplace(tag, 0);
  if (inserted) it->second = info->type_index++;
  return it->second;
}

zel_boolean stab_enum_type(void *p, const char *tag, const char **names, zel_signed_vma *vals) {
  stab_write_handle *info = W(p);
  if (names == nullptr) {
    if (tag == nullptr) return writer_error("stabs writer: enum reference without a tag");
    stab_push_string(info, std::string("xe") + tag + ":", 0, false, 4);
    return true;
  }
  std::string s = "e";
  for (int i = 0; names[i] != nullptr; ++i) s += std::string(names[i]) + ":" + dec(vals[i]) + ",";
  s += ";";
  if (tag == nullptr) {
    stab_push_string(info, s, 0, false, 4);
    return true;
  }
  const long n = enum_number(info, tag);
  if (!stab_write_symbol(info, N_LSYM, 0, 0, std::string(tag) + ":T" + dec(n) + "=" + s))
    return false;
  stab_push_defined_type(info, n, 4);
  return true;
}

long stab_get_struct_index(stab_write_handle *info, const char *tag, unsigned int id,
                           debug_type_kind kind, unsigned int *psize) {
  if (id >= info->struct_types.size()) {
    std::size_t alloc = info->struct_types.empty() ? 10 : info->struct_types.size();
    while (alloc <= id) alloc *= 2;
    info->struct_types.resize(alloc, stab_tag{0, nullptr, DEBUG_KIND_ILLEGAL, 0});
  }
  stab_tag &t = info->struct_types[id];
  if (t.index == 0) {
    t.index = info->type_index++;
    t.tag = tag;
    t.kind = kind;
  }
  if (kind == DEBUG_KIND_ILLEGAL)
    t.size = *psize;
  else
    *psize = t.size;
  return t.index;
}

zel_boolean stab_start_struct_type(void *p, const char *tag, unsigned int id,
                                   zel_boolean structp, unsigned int size) {
  stab_write_handle *info = W(p);
  const char letter = structp ? 's' : 'u';
  if (id == 0) {
    stab_push_string(info, std::string(1, letter) + udec(size), 0, false, size);
  } else {
    unsigned int sz = size;
    const long n = stab_get_struct_index(info, tag, id, DEBUG_KIND_ILLEGAL, &sz);
    stab_push_string(info, dec(n) + "=" + std::string(1, letter) + udec(size), n, true, size);
  }
  info->type_stack.back().is_struct = true;
  return true;
}

const char *visibility_mark(debug_visibility v) {
  switch (v) {
    case DEBUG_VISIBILITY_PRIVATE:
      return "/0";
    case DEBUG_VISIBILITY_PROTECTED:
      return "/1";
    default:
      // Public, and the "ignore" that zero-sized fields carry, are unmarked.
      return "";
  }
}

zel_boolean stab_struct_field(void *p, const char *name, zel_vma bitpos, zel_vma bitsize,
                              debug_visibility visibility) {
  stab_write_handle *info = W(p);
  stab_type_stack field;
  if (!stab_pop_type(info, &field)) return false;
  stab_type_stack *s = stab_top(info);
  if (s == nullptr || !s->is_struct) return writer_error("stabs writer: field outside a struct");
  if (bitsize == 0) {
    bitsize = field.size * 8;
    if (bitsize == 0)
      non_fatal("%s: warning: unknown size for field `%s' in struct",
                zel_get_filename(info->azel), name);
  }
  s->fields += std::string(name) + ":" + visibility_mark(visibility) + field.string + "," +
               udec(bitpos) + "," + udec(bitsize) + ";";
  s->definition = s->definition || field.definition;
  return true;
}

zel_boolean stab_end_struct_type(void *p) {
  stab_write_handle *info = W(p);
  stab_type_stack *s = stab_top(info);
  if (s == nullptr || !s->is_struct) return writer_error("stabs writer: struct end without a struct");
  s->string += s->fields + ";";
  s->fields.clear();
  s->is_struct = false;
  return true;
}

zel_boolean stab_start_class_type(void *p, const char *tag, unsigned int id, zel_boolean structp,
                                  unsigned int size, zel_boolean vptr, zel_boolean ownvptr) {
  stab_write_handle *info = W(p);
  stab_type_stack holder;
  const bool has_holder = vptr && !ownvptr;
  if (has_holder && !stab_pop_type(info, &holder)) return false;
  if (!stab_start_struct_type(p, tag, id, structp, size)) return false;
  stab_type_stack *s = &info->type_stack.back();
  if (has_holder) s->definition = s->definition || holder.definition;
  if (vptr) {
    // The class's own number stands alone; a holder's type text is closed
    // by a ';', which the reader consumes in that form only.
    if (ownvptr) {
      if (s->index <= 0) return writer_error("stabs writer: own vtable pointer without a number");
      s->vtable = "~%" + dec(s->index);
    } else {
      s->vtable = "~%" + holder.string + ";";
    }
  }
  return true;
}

zel_boolean stab_class_static_member(void *p, const char *name, const char *physname,
                                     debug_visibility visibility) {
  stab_write_handle *info = W(p);
  stab_type_stack field;
  if (!stab_pop_type(info, &field)) return false;
  stab_type_stack *s = stab_top(info);
  if (s == nullptr || !s->is_struct) return writer_error("stabs writer: member outside a class");
  s->fields += std::string(name) + ":" + visibility_mark(visibility) + field.string + ":" +
               physname + ";";
  s->definition = s->definition || field.definition;
  return true;
}

zel_boolean stab_class_baseclass(void *p, zel_vma bitpos, zel_boolean is_virtual,
                                 debug_visibility visibility) {
  stab_write_handle *info = W(p);
  stab_type_stack base;
  if (!stab_pop_type(info, &base)) return false;
  stab_type_stack *s = stab_top(info);
  if (s == nullptr || !s->is_struct) return writer_error("stabs writer: base outside a class");
  char vis;
  switch (visibility) {
    case DEBUG_VISIBILITY_PROTECTED:
      vis = '1';
      break;
    case DEBUG_VISIBILITY_PRIVATE:
      vis = '0';
      break;
    default:
      vis = '2';
      break;
  }
  std::string b;
  b += is_virtual ? '1' : '0';
  b += vis;
  b += udec(bitpos) + "," + base.string + ";";
  s->baseclasses.push_back(std::move(b));
  s->definition = s->definition || base.definition;
  return true;
}

zel_boolean stab_class_start_method(void *p, const char *name) {
  stab_type_stack *s = stab_top(W(p));
  if (s == nullptr || !s->is_struct) return writer_error("stabs writer: method outside a class");
  s->methods += std::string(name) + "::";
  return true;
}

bool stab_class_method_var(stab_write_handle *info, const char *physname,
                           debug_visibility visibility, bool staticp, bool constp, bool volatilep,
                           zel_vma voffset, bool contextp) {
  stab_type_stack type, context;
  if (!stab_pop_type(info, &type)) return false;
  if (contextp && !stab_pop_type(info, &context)) return false;
  stab_type_stack *s = stab_top(info);
  if (s == nullptr || !s->is_struct) return writer_error("stabs writer: method outside a class");
  char vis;
  switch (visibility) {
    case DEBUG_VISIBILITY_PRIVATE:
      vis = '0';
      break;
    case DEBUG_VISIBILITY_PROTECTED:
      vis = '1';
      break;
    default:
      vis = '2';
      break;
  }
  const char qual = constp ? (volatilep ? 'D' : 'B') : (volatilep ? 'C' : 'A');
  const char kind = staticp ? '?' : contextp ? '*' : '.';
  s->methods += type.string + ":" + physname + ";" + vis + qual + kind;
  if (contextp) s->methods += udec(voffset) + ";" + context.string + ";";
  s->definition = s->definition || type.definition || context.definition;
  return true;
}

zel_boolean stab_class_method_variant(void *p, const char *physname, debug_visibility visibility,
                                      zel_boolean constp, zel_boolean volatilep, zel_vma voffset,
                                      zel_boolean contextp) {
  return stab_class_method_var(W(p), physname, visibility, false, constp, volatilep, voffset,
                               contextp);
}

zel_boolean stab_class_static_method_variant(void *p, const char *physname,
                                             debug_visibility visibility, zel_boolean constp,
                                             zel_boolean volatilep) {
  return stab_class_method_var(W(p), physname, visibility, true, constp, volatilep, 0, false);
}

zel_boolean stab_class_end_method(void *p) {
  stab_type_stack *s = stab_top(W(p));
  if (s == nullptr || !s->is_struct) return writer_error("stabs writer: method outside a class");
  s->methods += ";";
  return true;
}

zel_boolean stab_end_class_type(void *p) {
  stab_write_handle *info = W(p);
  stab_type_stack *s = stab_top(info);
  if (s == nullptr || !s->is_struct) return writer_error("stabs writer: class end without a class");
  std::string t = s->string;
  if (!s->baseclasses.empty()) {
    t += "!" + udec(s->baseclasses.size()) + ",";
    for (const std::string &b : s->baseclasses) t += b;
  }
  t += s->fields + s->methods + ";" + s->vtable;
  s->string = std::move(t);
  s->fields.clear();
  s->methods.clear();
  s->baseclasses.clear();
  s->vtable.clear();
  s->is_struct = false;
  return true;
}

zel_boolean stab_typedef_type(void *p, const char *name) {
  stab_write_handle *info = W(p);
  auto it = info->typedef_hash.find(name);
  if (it == info->typedef_hash.end()) return writer_error("stabs writer: typedef name not recorded");
  stab_push_defined_type(info, it->second.index, it->second.size);
  return true;
}

zel_boolean stab_tag_type(void *p, const char *name, unsigned int id, debug_type_kind kind) {
  stab_write_handle *info = W(p);
  if (kind == DEBUG_KIND_ENUM) {
    if (name == nullptr) return writer_error("stabs writer: enum reference without a tag");
    stab_push_defined_type(info, enum_number(info, name), 4);
    return true;
  }
  unsigned int size = 0;
  const long n = stab_get_struct_index(info, name, id, kind, &size);
  stab_push_defined_type(info, n, size);
  return true;
}

zel_boolean stab_typdef(void *p, const char *name) {
  stab_write_handle *info = W(p);
  stab_type_stack t;
  if (!stab_pop_type(info, &t)) return false;
  long index = t.index;
  std::string s;
  if (index > 0 || index < 0) {
    s = std::string(name) + ":t" + t.string;
  } else {
    index = info->type_index++;
    s = std::string(name) + ":t" + dec(index) + "=" + t.string;
  }
  if (!stab_write_symbol(info, N_LSYM, 0, 0, s)) return false;
  info->typedef_hash[name] = {index, t.size};
  return true;
}

zel_boolean stab_tag(void *p, const char *tag) {
  stab_write_handle *info = W(p);
  stab_type_stack t;
  if (!stab_pop_type(info, &t)) return false;
  return stab_write_symbol(info, N_LSYM, 0, 0, std::string(tag) + ":T" + t.string);
}

zel_boolean stab_int_constant(void *p, const char *name, zel_vma val) {
  return stab_write_symbol(W(p), N_LSYM, 0, 0,
                           std::string(name) + ":c=i" + dec(static_cast<zel_signed_vma>(val)));
}

zel_boolean stab_float_constant(void *p, const char *name, double val) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", val);
  return stab_write_symbol(W(p), N_LSYM, 0, 0, std::string(name) + ":c=r" + buf);
}

zel_boolean stab_typed_constant(void *p, const char *name, zel_vma val) {
  stab_write_handle *info = W(p);
  stab_type_stack t;
  if (!stab_pop_type(info, &t)) return false;
  return stab_write_symbol(
      info, N_LSYM, 0, 0,
      std::string(name) + ":c=e" + t.string + "," + dec(static_cast<zel_signed_vma>(val)));
}

zel_boolean stab_variable(void *p, const char *name, debug_var_kind kind, zel_vma val) {
  stab_write_handle *info = W(p);
  stab_type_stack t;
  if (!stab_pop_type(info, &t)) return false;
  int stab_type;
  const char *letter;
  switch (kind) {
    case DEBUG_GLOBAL:
      stab_type = N_GSYM;
      letter = "G";
      break;
    case DEBUG_STATIC:
      stab_type = N_STSYM;
      letter = "S";
      break;
    case DEBUG_LOCAL_STATIC:
      stab_type = N_STSYM;
      letter = "V";
      break;
    case DEBUG_REGISTER:
      stab_type = N_RSYM;
      letter = "r";
      break;
    case DEBUG_LOCAL:
      stab_type = N_LSYM;
      letter = "";
      if (t.string.empty() || !(t.string[0] >= '0' && t.string[0] <= '9'))
        t.string = dec(info->type_index++) + "=" + t.string;
      break;
    default:
      return writer_error("stabs writer: variable of unknown kind");
  }
  if (!stab_write_symbol(info, stab_type, 0, val, std::string(name) + ":" + letter + t.string))
    return false;
  if (info->pending_lbrac != all_ones) info->held_groups.push_back(info->held.size());
  return true;
}

bool write_pending_end(stab_write_handle *info);

zel_boolean stab_start_function(void *p, const char *name, zel_boolean globalp) {
  stab_write_handle *info = W(p);
  if (info->nesting != 0 || info->fun_offset != -1)
    return writer_error("stabs writer: function start inside a function");
  stab_type_stack rettype;
  if (!stab_pop_type(info, &rettype)) return false;
  if (!write_pending_end(info)) return false;
  info->fun_offset = static_cast<long>(info->symbols.size());
  return stab_write_symbol(info, N_FUN, 0, 0,
                           std::string(name) + (globalp ? ":F" : ":f") + rettype.string);
}

zel_boolean stab_function_parameter(void *p, const char *name, debug_parm_kind kind,
                                    zel_vma val) {
  stab_write_handle *info = W(p);
  stab_type_stack t;
  if (!stab_pop_type(info, &t)) return false;
  int stab_type;
  char letter;
  switch (kind) {
    case DEBUG_PARM_STACK:
      stab_type = N_PSYM;
      letter = 'p';
      break;
    case DEBUG_PARM_REG:
      stab_type = N_RSYM;
      letter = 'P';
      break;
    case DEBUG_PARM_REFERENCE:
      stab_type = N_PSYM;
      letter = 'v';
      break;
    case DEBUG_PARM_REF_REG:
      stab_type = N_RSYM;
      letter = 'a';
      break;
    default:
      return writer_error("stabs writer: parameter of unknown kind");
  }
  return stab_write_symbol(info, stab_type, 0, val,
                           std::string(name) + ":" + std::string(1, letter) + t.string);
}

void patch_value(stab_write_handle *info, long *offset, zel_vma addr) {
  if (*offset == -1) return;
  info->azel->xvec->zel_putx32(addr & 0xffffffff,
                               info->symbols.data() + static_cast<std::size_t>(*offset) + 8);
  *offset = -1;
}

zel_boolean stab_start_block(void *p, zel_vma addr) {
  stab_write_handle *info = W(p);
  patch_value(info, &info->so_offset, addr);
  patch_value(info, &info->fun_offset, addr);
  ++info->nesting;
  if (info->nesting == 1) {
    info->fnaddr = addr;
    return true;
  }
  if (!write_pending_lbrac(info)) return false;
  info->pending_lbrac = addr - info->fnaddr;
  return true;
}

zel_boolean stab_end_block(void *p, zel_vma addr) {
  stab_write_handle *info = W(p);
  if (addr > info->last_text_address) info->last_text_address = addr;
  if (!write_pending_lbrac(info)) return false;
  if (info->nesting == 0) return writer_error("stabs writer: block end without a block");
  --info->nesting;
  if (info->nesting == 0) {
    info->fnend = addr;
    info->fnend_known = true;
    return true;
  }
  return stab_write_symbol(info, N_RBRAC, 0, addr - info->fnaddr, nullptr);
}

// A function's end is an N_FUN without a name that gives its size, which
// a reader otherwise takes to end at the next function, wherever that lies.
// It goes out before the next function (or the closing entry), after the
// lines and variables that the walk still writes for this one.
zel_boolean stab_end_function(void *p) {
  stab_write_handle *info = W(p);
  if (info->fnend_known && info->fnend >= info->fnaddr) {
    info->end_pending = true;
    info->pending_size = info->fnend - info->fnaddr;
  }
  info->fnend_known = false;
  return true;
}

bool write_pending_end(stab_write_handle *info) {
  if (!info->end_pending) return true;
  info->end_pending = false;
  return stab_write_symbol(info, N_FUN, 0, info->pending_size, nullptr);
}

zel_boolean stab_lineno(void *p, const char *file, unsigned long lineno, zel_vma addr) {
  stab_write_handle *info = W(p);
  if (!info->have_lineno_filename) return writer_error("stabs writer: line before any source file");
  if (addr > info->last_text_address) info->last_text_address = addr;
  if (filename_cmp(file, info->lineno_filename.c_str()) != 0) {
    if (!stab_write_symbol(info, N_SOL, 0, addr, file)) return false;
    info->lineno_filename = file;
  }
  return stab_write_symbol(info, N_SLINE, static_cast<int>(lineno), addr - info->fnaddr, nullptr);
}

const debug_write_fns stab_fns = {
    stab_start_compilation_unit,
    stab_start_source,
    stab_empty_type,
    stab_void_type,
    stab_int_type,
    stab_float_type,
    stab_complex_type,
    stab_bool_type,
    stab_enum_type,
    stab_pointer_type,
    stab_function_type,
    stab_reference_type,
    stab_range_type,
    stab_array_type,
    stab_set_type,
    stab_offset_type,
    stab_method_type,
    stab_const_type,
    stab_volatile_type,
    stab_start_struct_type,
    stab_struct_field,
    stab_end_struct_type,
    stab_start_class_type,
    stab_class_static_member,
    stab_class_baseclass,
    stab_class_start_method,
    stab_class_method_variant,
    stab_class_static_method_variant,
    stab_class_end_method,
    stab_end_class_type,
    stab_typedef_type,
    stab_tag_type,
    stab_typdef,
    stab_tag,
    stab_int_constant,
    stab_float_constant,
    stab_typed_constant,
    stab_variable,
    stab_start_function,
    stab_function_parameter,
    stab_start_block,
    stab_end_block,
    stab_end_function,
    stab_lineno,
};

}  // namespace

zel_boolean write_stabs_in_sections_debugging_info(zel *azel, void *dhandle, zel_byte **psyms,
                                                   zel_size_type *psymsize, zel_byte **pstrings,
                                                   zel_size_type *pstringsize) {
  stab_write_handle info = {};
  info.azel = azel;
  info.symbols.reserve(500);
  info.strings_size = 1;
  info.type_index = 1;
  info.so_offset = -1;
  info.fun_offset = -1;
  info.pending_lbrac = all_ones;
  if (!stab_write_symbol(&info, 0, 0, 0, nullptr)) return false;
  info.so_offset = static_cast<long>(info.symbols.size());
  if (!stab_write_symbol(&info, N_SO, 0, 0, zel_get_filename(azel))) return false;
  if (!debug_write(dhandle, &stab_fns, &info)) return false;
  if (info.pending_lbrac != all_ones) return writer_error("stabs writer: unwritten block start");
  if (!write_pending_end(&info)) return false;
  if (!stab_write_symbol(&info, N_SO, 0, info.last_text_address, nullptr)) return false;
  if (info.strings_size > 0xffffffffULL) return writer_error("stab string table exceeds 4 GiB");
  azel->xvec->zel_putx32(info.strings_size, info.symbols.data() + 8);

  *psymsize = info.symbols.size();
  *psyms = static_cast<zel_byte *>(xmalloc(info.symbols.size()));
  std::memcpy(*psyms, info.symbols.data(), info.symbols.size());
  *pstringsize = info.strings_size;
  zel_byte *strings = static_cast<zel_byte *>(xmalloc(info.strings_size));
  strings[0] = 0;
  zel_size_type at = 1;
  for (const std::string *s : info.strings) {
    std::memcpy(strings + at, s->c_str(), s->size() + 1);
    at += s->size() + 1;
  }
  *pstrings = strings;
  return true;
}
