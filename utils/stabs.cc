// The stabs reader: stab entries (type, desc, value, string) from stab
// sections or an a.out symbol table turned into the generic debugging
// model, with the type-string grammar and the member-function argument
// types derived from mangled names.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "debug.h"
#include "demangle.h"
#include "quill/alloc.h"

namespace {

// A stab's value is 32 bits: an address given relative to a function (a
// line, a block, the function's end) wraps at 2^32 as the value does, also
// when it lies before the function's start.
zel_vma relative_address(zel_vma sum) { return sum & 0xffffffff; }

enum : int {
  N_GSYM = 0x20,
  N_FNAME = 0x22,
  N_FUN = 0x24,
  N_STSYM = 0x26,
  N_LCSYM = 0x28,
  N_MAIN = 0x2a,
  N_ROSYM = 0x2c,
  N_OPT = 0x3c,
  N_RSYM = 0x40,
  N_SLINE = 0x44,
  N_SO = 0x64,
  N_LSYM = 0x80,
  N_BINCL = 0x82,
  N_SOL = 0x84,
  N_PSYM = 0xa0,
  N_EINCL = 0xa2,
  N_LBRAC = 0xc0,
  N_EXCL = 0xc2,
  N_RBRAC = 0xe0,
  N_BCOMM = 0xe2,
  N_ECOMM = 0xe4,
  N_FN_SEQ = 0x0c,
  N_WARNING = 0x1e,
  N_FN = 0x1f,
  N_OBJ = 0x38,
  N_ENDM = 0x62,
};

constexpr zel_vma all_ones = static_cast<zel_vma>(-1);
constexpr int builtin_count = 34;

// Nesting beyond which a type string is refused: each level is one
// recursive parse, and a crafted string could otherwise exhaust the stack.
constexpr int max_type_nesting = 1000;

// The slots of one type-file number, in blocks of 16 found by block number
// in constant time; only the blocks that the file's numbers touch exist, and
// a slot's address never changes, since indirect types point at it.
struct stab_types {
  std::unordered_map<unsigned int, debug_type *> blocks;
};

struct bincl_file {
  bincl_file *next;
  bincl_file *next_stack;
  const char *name;
  zel_vma hash;
  unsigned int file;
  stab_types *file_types;
};

struct stab_pending_var {
  stab_pending_var *next;
  const char *name;
  debug_type type;
  debug_var_kind kind;
  zel_vma val;
};

struct stab_tag {
  stab_tag *next;
  const char *name;
  debug_type_kind kind;
  debug_type slot;
  debug_type type;
};

struct stab_handle {
  zel *azel;
  zel_boolean sections;
  asymbol **syms;
  long symcount;
  char *so_string;
  zel_vma so_value;
  zel_vma file_start_offset;
  zel_vma function_start_offset;
  int gcc_compiled;
  zel_boolean n_opt_found;
  const char *main_filename;
  bincl_file *bincl_stack;
  bincl_file *bincl_list;
  zel_boolean within_function;
  zel_vma function_end;
  int block_depth;
  stab_pending_var *pending;
  unsigned int files;
  stab_types **file_types;
  debug_type xcoff_types[builtin_count];
  stab_tag *tags;
  zel_boolean self_crossref;
  int nesting;
  // Global symbols by name, built at the first 'G' stab.
  std::unordered_map<std::string_view, asymbol *> *global_index;
};

template <typename T>
T *alloc_zeroed() {
  return static_cast<T *>(debug_alloc(sizeof(T)));
}

// Names live as long as the model, also those a model call turned down.
char *savestring(const char *start, std::size_t len) {
  char *s = static_cast<char *>(debug_alloc(len + 1));
  std::memcpy(s, start, len);
  s[len] = '\0';
  return s;
}

void bad_stab(const char *p) { std::fprintf(stderr, "Bad stab: %s\n", p); }

void warn_stab(const char *p, const char *err) {
  std::fprintf(stderr, "Warning: %s: %s\n", err, p);
}

// A list built while parsing, handed to the model as a null-terminated
// array that lives as long as the model; a parse that fails drops it.
template <typename T>
struct growable {
  std::vector<T> items;
  void push(T item) { items.push_back(item); }
  std::size_t count() const { return items.size(); }
  T *finish() {
    T *a = static_cast<T *>(debug_alloc((items.size() + 1) * sizeof(T)));
    std::copy(items.begin(), items.end(), a);
    a[items.size()] = T();
    return a;
  }
};

// Steps over the character that must come next; anything else is a bad
// stab, reported with the text where the construct began.
bool expect(const char **pp, char c, const char *orig) {
  if (**pp != c) {
    bad_stab(orig);
    return false;
  }
  ++*pp;
  return true;
}

zel_vma parse_number(const char **pp, bool *poverflow) {
  if (poverflow != nullptr) *poverflow = false;
  const char *orig = *pp;
  if (**pp == '\0') return 0;
  errno = 0;
  char *end = nullptr;
  unsigned long long ul = std::strtoull(*pp, &end, 0);
  *pp = end;
  if (ul != ULLONG_MAX || errno != ERANGE) return ul;
  if (poverflow != nullptr)
    *poverflow = true;
  else
    warn_stab(orig, "numeric overflow");
  return 0;
}

bool parse_stab_type_number(const char **pp, int *typenums) {
  const char *orig = *pp;
  if (**pp != '(') {
    typenums[0] = 0;
    typenums[1] = static_cast<int>(parse_number(pp, nullptr));
    return true;
  }
  ++*pp;
  typenums[0] = static_cast<int>(parse_number(pp, nullptr));
  if (!expect(pp, ',', orig)) return false;
  typenums[1] = static_cast<int>(parse_number(pp, nullptr));
  if (!expect(pp, ')', orig)) return false;
  return true;
}

void reset_type_tables(stab_handle *info) {
  info->files = 1;
  // The old tables stay: indirect types of the model point into them.
  std::free(info->file_types);
  info->file_types = static_cast<stab_types **>(xmalloc(sizeof(stab_types *)));
  info->file_types[0] = new stab_types();
  debug_keep(info->file_types[0]);
}

void add_type_file(stab_handle *info) {
  ++info->files;
  info->file_types = static_cast<stab_types **>(
      xrealloc(info->file_types, info->files * sizeof(stab_types *)));
  info->file_types[info->files - 1] = new stab_types();
  debug_keep(info->file_types[info->files - 1]);
}

debug_type *stab_find_slot(stab_handle *info, const int *typenums) {
  const int filenum = typenums[0], index = typenums[1];
  if (filenum < 0 || static_cast<unsigned int>(filenum) >= info->files) {
    std::fprintf(stderr, "Type file number %d out of range\n", filenum);
    return nullptr;
  }
  if (index < 0) {
    std::fprintf(stderr, "Type index number %d out of range\n", index);
    return nullptr;
  }
  stab_types *t = info->file_types[filenum];
  debug_type *&block = t->blocks[static_cast<unsigned int>(index) / 16];
  if (block == nullptr) block = static_cast<debug_type *>(xcalloc(16, sizeof(debug_type)));
  return &block[index % 16];
}

bool stab_record_type(stab_handle *info, const int *typenums, debug_type type) {
  debug_type *slot = stab_find_slot(info, typenums);
  if (slot == nullptr) return false;
  *slot = type;
  return true;
}

debug_type stab_xcoff_builtin_type(void *dhandle, stab_handle *info, int typenum) {
  if (typenum >= 0 || typenum < -builtin_count) {
    std::fprintf(stderr, "Unrecognized XCOFF type %d\n", typenum);
    return nullptr;
  }
  const int i = -typenum - 1;
  if (info->xcoff_types[i] != nullptr) return info->xcoff_types[i];
  struct builtin {
    const char *name;
    char kind;  // i int, u unsigned, v void, f float, b bool, c complex, 0 none
    unsigned int size;
  };
  static const builtin table[builtin_count] = {
      {"int", 'i', 4},           {"char", 'i', 1},           {"short", 'i', 2},
      {"long", 'i', 4},          {"unsigned char", 'u', 1},  {"signed char", 'i', 1},
      {"unsigned short", 'u', 2}, {"unsigned int", 'u', 4},  {"unsigned long", 'u', 4},
      {"unsigned long", 'u', 4}, {"void", 'v', 0},           {"float", 'f', 4},
      {"double", 'f', 8},        {"long double", 'f', 8},    {"integer", 'i', 4},
      {"boolean", 'b', 4},       {"short real", 'f', 4},     {"real", 'f', 8},
      {"stringptr", '0', 0},     {"character", 'u', 1},      {"logical*1", 'b', 1},
      {"logical*2", 'b', 2},     {"logical*4", 'b', 4},      {"logical", 'b', 4},
      {"complex", 'c', 8},       {"double complex", 'c', 16}, {"integer*1", 'i', 1},
      {"integer*2", 'i', 2},     {"integer*4", 'i', 4},      {"wchar", 'i', 2},
      {"long long", 'i', 8},     {"unsigned long long", 'u', 8}, {"logical*8", 'b', 8},
      {"integer*8", 'i', 8},
  };
  const builtin &b = table[i];
  debug_type rettype = nullptr;
  switch (b.kind) {
    case 'i':
      rettype = debug_make_int_type(dhandle, b.size, false);
      break;
    case 'u':
      rettype = debug_make_int_type(dhandle, b.size, true);
      break;
    case 'v':
      rettype = debug_make_void_type(dhandle);
      break;
    case 'f':
      rettype = debug_make_float_type(dhandle, b.size);
      break;
    case 'b':
      rettype = debug_make_bool_type(dhandle, b.size);
      break;
    case 'c':
      rettype = debug_make_complex_type(dhandle, b.size);
      break;
    default:
      return nullptr;
  }
  rettype = debug_name_type(dhandle, b.name, rettype);
  info->xcoff_types[i] = rettype;
  return rettype;
}

debug_type stab_find_type(void *dhandle, stab_handle *info, const int *typenums) {
  if (typenums[0] == 0 && typenums[1] < 0)
    return stab_xcoff_builtin_type(dhandle, info, typenums[1]);
  debug_type *slot = stab_find_slot(info, typenums);
  if (slot == nullptr) return nullptr;
  if (*slot == nullptr) return debug_make_indirect_type(dhandle, slot, nullptr);
  return *slot;
}

debug_type stab_find_tagged_type(void *dhandle, stab_handle *info, const char *p, std::size_t len,
                                 debug_type_kind kind) {
  const std::string wanted(p, len);
  debug_type dtype = debug_find_tagged_type(dhandle, wanted.c_str(), DEBUG_KIND_ILLEGAL);
  if (dtype != nullptr) return dtype;
  for (stab_tag *st = info->tags; st != nullptr; st = st->next)
    if (st->name[0] == wanted[0] && wanted == st->name) {
      if (st->kind == DEBUG_KIND_ILLEGAL) st->kind = kind;
      return st->type;
    }
  char *name = savestring(p, len);
  stab_tag *st = alloc_zeroed<stab_tag>();
  st->next = info->tags;
  st->name = name;
  st->kind = kind;
  st->type = debug_make_indirect_type(dhandle, &st->slot, name);
  info->tags = st;
  return st->type;
}

bool is_type_start(char c) { return (c >= '0' && c <= '9') || c == '(' || c == '-'; }

debug_type parse_stab_type(void *dhandle, stab_handle *info, const char *type_name,
                           const char **pp, debug_type **slotp);

// Keeps the recursion of the type parser within max_type_nesting.
struct nesting_guard {
  stab_handle *info;
  bool ok;
  explicit nesting_guard(stab_handle *h) : info(h), ok(++h->nesting <= max_type_nesting) {}
  ~nesting_guard() { --info->nesting; }
};

debug_type parse_stab_range_type(void *dhandle, stab_handle *info, const char *type_name,
                                 const char **pp, const int *typenums) {
  const char *orig = *pp;
  int rangenums[2];
  if (!parse_stab_type_number(pp, rangenums)) return nullptr;
  const bool self_subrange = typenums != nullptr && rangenums[0] == typenums[0] &&
                             rangenums[1] == typenums[1];
  debug_type index_type = nullptr;
  if (**pp == '=') {
    *pp = orig;
    index_type = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
    if (index_type == nullptr) return nullptr;
  }
  if (**pp == ';') ++*pp;
  const char *s2 = *pp;
  bool ov2 = false, ov3 = false;
  zel_signed_vma n2 = static_cast<zel_signed_vma>(parse_number(pp, &ov2));
  if (!expect(pp, ';', orig)) return nullptr;
  const char *s3 = *pp;
  zel_signed_vma n3 = static_cast<zel_signed_vma>(parse_number(pp, &ov3));
  if (!expect(pp, ';', orig)) return nullptr;
  // The octal bounds of the 8-byte integers name them whether or not the
  // numbers overflowed: gcc writes "0;01777777777777777777777;" for every
  // unsigned 8-byte type, which a 64-bit number holds as -1.
  if (index_type == nullptr) {
    if (std::strncmp(s2, "01000000000000000000000;", 24) == 0 &&
        std::strncmp(s3, "0777777777777777777777;", 23) == 0)
      return debug_make_int_type(dhandle, 8, false);
    if (!ov2 && n2 == 0 && std::strncmp(s3, "01777777777777777777777;", 24) == 0)
      return debug_make_int_type(dhandle, 8, true);
  }
  if (ov2 || ov3) warn_stab(orig, "numeric overflow");
  if (index_type == nullptr) {
    if (self_subrange && n2 == 0 && n3 == 0) return debug_make_void_type(dhandle);
    if (self_subrange && n3 == 0 && n2 > 0)
      return debug_make_complex_type(dhandle, static_cast<unsigned int>(n2));
    if (n3 == 0 && n2 > 0) return debug_make_float_type(dhandle, static_cast<unsigned int>(n2));
    if (n2 == 0 && n3 == -1) {
      if (type_name != nullptr && std::strcmp(type_name, "long long int") == 0)
        return debug_make_int_type(dhandle, 8, false);
      if (type_name != nullptr && std::strcmp(type_name, "long long unsigned int") == 0)
        return debug_make_int_type(dhandle, 8, true);
      return debug_make_int_type(dhandle, 4, true);
    }
    if (self_subrange && n2 == 0 && n3 == 127) return debug_make_int_type(dhandle, 1, false);
    if (n2 == 0 && n3 < 0)
      return debug_make_int_type(dhandle, static_cast<unsigned int>(-n3), true);
    if (n2 == 0 && n3 == 255) return debug_make_int_type(dhandle, 1, true);
    if (n2 == 0 && n3 == 65535) return debug_make_int_type(dhandle, 2, true);
    if (n2 == 0 && n3 == 4294967295LL) return debug_make_int_type(dhandle, 4, true);
    if (n2 < 0 && n3 == 0 && (self_subrange || n2 == -8))
      return debug_make_int_type(dhandle, static_cast<unsigned int>(-n2), true);
    // Bounds compared without signed overflow at the extremes.
    const zel_vma u2 = static_cast<zel_vma>(n2), u3 = static_cast<zel_vma>(n3);
    if (u2 == ~u3 || u2 == u3 + 1) {
      if (n3 == 127) return debug_make_int_type(dhandle, 1, false);
      if (n3 == 32767) return debug_make_int_type(dhandle, 2, false);
      if (n3 == 2147483647) return debug_make_int_type(dhandle, 4, false);
      if (n3 == 9223372036854775807LL) return debug_make_int_type(dhandle, 8, false);
    }
  }
  if (self_subrange) {
    bad_stab(orig);
    return nullptr;
  }
  index_type = stab_find_type(dhandle, info, rangenums);
  if (index_type == nullptr) {
    warn_stab(orig, "missing index type");
    index_type = debug_make_int_type(dhandle, 4, false);
  }
  return debug_make_range_type(dhandle, index_type, n2, n3);
}

debug_type parse_stab_sun_builtin_type(void *dhandle, const char **pp) {
  const char *orig = *pp;
  bool unsignedp;
  switch (**pp) {
    case 's':
      unsignedp = false;
      break;
    case 'u':
      unsignedp = true;
      break;
    default:
      bad_stab(orig);
      return nullptr;
  }
  ++*pp;
  if (**pp == 'c' || **pp == 'b' || **pp == 'v') ++*pp;
  parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  const zel_vma bits = parse_number(pp, nullptr);
  if (**pp == ';') ++*pp;
  if (bits == 0) return debug_make_void_type(dhandle);
  return debug_make_int_type(dhandle, static_cast<unsigned int>(bits / 8), unsignedp);
}

debug_type parse_stab_sun_floating_type(void *dhandle, const char **pp) {
  const char *orig = *pp;
  const zel_vma details = parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  const zel_vma bytes = parse_number(pp, nullptr);
  if (**pp != ';') {
    bad_stab(orig);
    return nullptr;
  }
  if (details == 3 || details == 4 || details == 5)
    return debug_make_complex_type(dhandle, static_cast<unsigned int>(bytes));
  return debug_make_float_type(dhandle, static_cast<unsigned int>(bytes));
}

debug_type parse_stab_enum_type(void *dhandle, const char **pp) {
  const char *orig = *pp;
  if (**pp == '-') {
    while (**pp != ':' && **pp != '\0') ++*pp;
    if (**pp == ':') ++*pp;
  }
  growable<const char *> names;
  growable<zel_signed_vma> values;
  while (**pp != '\0' && **pp != ';' && **pp != ',') {
    const char *p = *pp;
    while (*p != ':' && *p != '\0') ++p;
    if (*p == '\0') {
      bad_stab(orig);
      return nullptr;
    }
    const char *name = savestring(*pp, static_cast<std::size_t>(p - *pp));
    *pp = p + 1;
    const zel_signed_vma val = static_cast<zel_signed_vma>(parse_number(pp, nullptr));
    if (!expect(pp, ',', orig)) return nullptr;
    names.push(name);
    values.push(val);
  }
  if (**pp == ';') ++*pp;
  return debug_make_enum_type(dhandle, names.finish(), values.finish());
}

// A visibility character of a base class or field: '0' private, '1'
// protected, '2' public; any other gives the warning and public.
bool parse_visibility(const char **pp, const char *orig, const char *warning,
                      debug_visibility *out) {
  *out = DEBUG_VISIBILITY_PUBLIC;
  switch (**pp) {
    case '0':
      *out = DEBUG_VISIBILITY_PRIVATE;
      break;
    case '1':
      *out = DEBUG_VISIBILITY_PROTECTED;
      break;
    case '2':
      break;
    case '\0':
      bad_stab(orig);
      return false;
    default:
      warn_stab(orig, warning);
      break;
  }
  ++*pp;
  return true;
}

bool parse_stab_baseclasses(void *dhandle, stab_handle *info, const char **pp,
                            debug_baseclass **retp) {
  const char *orig = *pp;
  *retp = nullptr;
  if (**pp != '!') return true;
  ++*pp;
  const zel_vma c = parse_number(pp, nullptr);
  if (!expect(pp, ',', orig)) return false;
  // Each base class takes several characters: a count beyond the text left
  // is refused before the list is sized.
  if (c > std::strlen(*pp)) {
    bad_stab(orig);
    return false;
  }
  debug_baseclass *classes =
      static_cast<debug_baseclass *>(debug_alloc((c + 1) * sizeof(debug_baseclass)));
  for (zel_vma i = 0; i < c; ++i) {
    bool is_virtual = false;
    switch (**pp) {
      case '0':
        break;
      case '1':
        is_virtual = true;
        break;
      case '\0':
        bad_stab(orig);
        return false;
      default:
        warn_stab(orig, "unknown virtual character for baseclass");
        break;
    }
    ++*pp;
    debug_visibility visibility;
    if (!parse_visibility(pp, orig, "unknown visibility character for baseclass", &visibility))
      return false;
    const zel_vma bitpos = parse_number(pp, nullptr);
    if (!expect(pp, ',', orig)) return false;
    debug_type type = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
    if (type == nullptr) return false;
    classes[i] = debug_make_baseclass(dhandle, type, bitpos, is_virtual, visibility);
    if (classes[i] == nullptr) return false;
    if (**pp != ';') return false;
    ++*pp;
  }
  classes[c] = nullptr;
  *retp = classes;
  return true;
}

bool parse_stab_cpp_abbrev(void *dhandle, stab_handle *info, const char **pp, debug_field *retp) {
  const char *orig = *pp;
  ++*pp;
  if (**pp != 'v') {
    bad_stab(*pp);
    return false;
  }
  ++*pp;
  const char cpp_abbrev = **pp;
  if (cpp_abbrev == '\0') {
    bad_stab(orig);
    return false;
  }
  ++*pp;
  debug_type context = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
  if (context == nullptr) return false;
  const char *name;
  switch (cpp_abbrev) {
    case 'f':
      name = "_vptr$";
      break;
    case 'b': {
      const char *type_name = debug_get_type_name(dhandle, context);
      if (type_name == nullptr) {
        warn_stab(orig, "unnamed $vb type");
        type_name = "FOO";
      }
      const std::string vb = std::string("_vb$") + type_name;
      name = savestring(vb.data(), vb.size());
      break;
    }
    default:
      warn_stab(orig, "unrecognized C++ abbreviation");
      name = "INVALID_CPLUSPLUS_ABBREV";
      break;
  }
  if (!expect(pp, ':', orig)) return false;
  debug_type type = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
  if (type == nullptr) return false;
  if (!expect(pp, ',', orig)) return false;
  const zel_vma bitpos = parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return false;
  *retp = debug_make_field(dhandle, name, type, bitpos, 0, DEBUG_VISIBILITY_PRIVATE);
  return *retp != nullptr;
}

bool parse_stab_one_struct_field(void *dhandle, stab_handle *info, const char **pp, const char *p,
                                 debug_field *retp, bool *staticsp) {
  const char *orig = *pp;
  const char *name = savestring(*pp, static_cast<std::size_t>(p - *pp));
  *pp = p + 1;
  debug_visibility visibility = DEBUG_VISIBILITY_PUBLIC;
  if (**pp == '/') {
    ++*pp;
    if (!parse_visibility(pp, orig, "unknown visibility character for field", &visibility))
      return false;
  }
  debug_type type = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
  if (type == nullptr) return false;
  if (**pp == ':') {
    ++*pp;
    const char *q = std::strchr(*pp, ';');
    if (q == nullptr) {
      bad_stab(orig);
      return false;
    }
    const char *varname = savestring(*pp, static_cast<std::size_t>(q - *pp));
    *pp = q + 1;
    *retp = debug_make_static_member(dhandle, name, type, varname, visibility);
    *staticsp = true;
    return true;
  }
  if (!expect(pp, ',', orig)) return false;
  const zel_vma bitpos = parse_number(pp, nullptr);
  if (!expect(pp, ',', orig)) return false;
  const zel_vma bitsize = parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return false;
  if (bitpos == 0 && bitsize == 0) visibility = DEBUG_VISIBILITY_IGNORE;
  *retp = debug_make_field(dhandle, name, type, bitpos, bitsize, visibility);
  return true;
}

bool parse_stab_struct_fields(void *dhandle, stab_handle *info, const char **pp,
                              debug_field **retp, bool *staticsp) {
  const char *orig = *pp;
  *staticsp = false;
  growable<debug_field> fields;
  while (**pp != ';') {
    const char *field_start = *pp;
    const char *p = *pp;
    if ((*p == '$' || *p == '.') && p[1] != '_') {
      debug_field f = nullptr;
      if (!parse_stab_cpp_abbrev(dhandle, info, pp, &f)) return false;
      fields.push(f);
      continue;
    }
    while (*p != ':' && *p != '\0') ++p;
    if (*p == '\0') {
      bad_stab(orig);
      return false;
    }
    if (p[1] == ':') break;
    debug_field f = nullptr;
    if (!parse_stab_one_struct_field(dhandle, info, pp, p, &f, staticsp)) return false;
    (void)field_start;
    fields.push(f);
  }
  *retp = fields.finish();
  return true;
}

debug_type parse_stab_argtypes(void *dhandle, stab_handle *info, debug_type class_type,
                               const char *fieldname, const char *tagname,
                               debug_type return_type, const char *argtypes, bool constp,
                               bool volatilep, const char **pphysname);

bool parse_stab_members(void *dhandle, stab_handle *info, const char *tagname, const char **pp,
                        const int *typenums, debug_method **retp) {
  const char *orig = *pp;
  *retp = nullptr;
  growable<debug_method> methods;
  while (**pp != ';') {
    const char *p = std::strchr(*pp, ':');
    if (p == nullptr || p[1] != ':') break;
    const char *name;
    if ((*pp)[0] == 'o' && (*pp)[1] == 'p' && (*pp)[2] == '$') {
      // An operator: the name follows the "::" up to a '.'.
      const char *dot = std::strchr(p + 2, '.');
      if (dot == nullptr) {
        bad_stab(orig);
        return false;
      }
      name = savestring(p + 2, static_cast<std::size_t>(dot - (p + 2)));
      *pp = dot + 1;
    } else {
      name = savestring(*pp, static_cast<std::size_t>(p - *pp));
      *pp = p + 2;
    }
    growable<debug_method_variant> variants;
    debug_type look_ahead_type = nullptr;
    do {
      debug_type type;
      if (look_ahead_type != nullptr) {
        type = look_ahead_type;
        look_ahead_type = nullptr;
      } else {
        type = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
        if (type == nullptr) return false;
        if (**pp != ':') {
          bad_stab(orig);
          return false;
        }
      }
      ++*pp;
      const char *q = std::strchr(*pp, ';');
      if (q == nullptr) {
        bad_stab(orig);
        return false;
      }
      const bool stub = debug_get_type_kind(dhandle, type) == DEBUG_KIND_METHOD && [&] {
        zel_boolean varargs = false;
        return debug_get_parameter_types(dhandle, type, &varargs) == nullptr;
      }();
      const char *argtypes = savestring(*pp, static_cast<std::size_t>(q - *pp));
      *pp = q + 1;
      debug_visibility visibility = DEBUG_VISIBILITY_PUBLIC;
      switch (**pp) {
        case '0':
          visibility = DEBUG_VISIBILITY_PRIVATE;
          break;
        case '1':
          visibility = DEBUG_VISIBILITY_PROTECTED;
          break;
        default:
          break;
      }
      if (**pp != '\0') ++*pp;
      bool constp = false, volatilep = false;
      switch (**pp) {
        case 'A':
          ++*pp;
          break;
        case 'B':
          constp = true;
          ++*pp;
          break;
        case 'C':
          volatilep = true;
          ++*pp;
          break;
        case 'D':
          constp = volatilep = true;
          ++*pp;
          break;
        case '*':
        case '?':
        case '.':
          break;
        default:
          warn_stab(orig, "const/volatile indicator missing");
          break;
      }
      bool staticp = false;
      zel_vma voffset = 0;
      debug_type context = nullptr;
      bool stub_static = false;
      switch (**pp) {
        case '*':
          ++*pp;
          voffset = parse_number(pp, nullptr);
          if (!expect(pp, ';', orig)) return false;
          voffset &= 0x7fffffff;
          if (**pp == ';' || **pp == '\0') {
            context = nullptr;
          } else {
            debug_type t = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
            if (t == nullptr) return false;
            if (**pp == ':') {
              look_ahead_type = t;
            } else {
              context = t;
              if (!expect(pp, ';', orig)) return false;
            }
          }
          break;
        case '?':
          staticp = true;
          ++*pp;
          if (std::strncmp(argtypes, name, std::strlen(name)) != 0) stub_static = true;
          break;
        case '.':
          ++*pp;
          break;
        default:
          warn_stab(orig, "member function type missing");
          break;
      }
      (void)stub_static;
      const char *physname = argtypes;
      if (stub) {
        debug_type class_type = stab_find_type(dhandle, info, typenums);
        if (class_type == nullptr) return false;
        debug_type return_type = debug_get_return_type(dhandle, type);
        if (return_type == nullptr) {
          bad_stab(orig);
          return false;
        }
        type = parse_stab_argtypes(dhandle, info, class_type, name, tagname, return_type,
                                   argtypes, constp, volatilep, &physname);
        if (type == nullptr) return false;
      }
      debug_method_variant v =
          staticp ? debug_make_static_method_variant(dhandle, physname, type, visibility, constp,
                                                     volatilep)
                  : debug_make_method_variant(dhandle, physname, type, visibility, constp,
                                              volatilep, voffset, context);
      if (v == nullptr) return false;
      variants.push(v);
    } while (**pp != ';' && **pp != '\0');
    if (**pp == ';') ++*pp;
    methods.push(debug_make_method(dhandle, name, variants.finish()));
  }
  if (methods.count() > 0) *retp = methods.finish();
  return true;
}

bool parse_stab_tilde_field(void *dhandle, stab_handle *info, const char **pp,
                            const int *typenums, debug_type *retvptrbase, bool *retownvptr) {
  const char *orig = *pp;
  *retvptrbase = nullptr;
  *retownvptr = false;
  if (**pp == ';') ++*pp;
  if (**pp != '~') return true;
  ++*pp;
  if (**pp == '=' || **pp == '+' || **pp == '-') ++*pp;
  if (**pp != '%') return true;
  ++*pp;
  const char *hold = *pp;
  int vtypenums[2];
  if (!parse_stab_type_number(pp, vtypenums)) return false;
  if (typenums != nullptr && vtypenums[0] == typenums[0] && vtypenums[1] == typenums[1]) {
    *retownvptr = true;
    return true;
  }
  *pp = hold;
  debug_type vtype = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
  if (vtype == nullptr) return false;
  const char *p = *pp;
  while (*p != ';') {
    if (*p == '\0') {
      bad_stab(orig);
      return false;
    }
    ++p;
  }
  *pp = p + 1;
  *retvptrbase = vtype;
  return true;
}

debug_type parse_stab_struct_type(void *dhandle, stab_handle *info, const char *tagname,
                                  const char **pp, bool structp, const int *typenums) {
  const zel_vma size = parse_number(pp, nullptr);
  debug_baseclass *baseclasses = nullptr;
  debug_field *fields = nullptr;
  bool statics = false;
  debug_method *methods = nullptr;
  debug_type vptrbase = nullptr;
  bool ownvptr = false;
  if (!parse_stab_baseclasses(dhandle, info, pp, &baseclasses) ||
      !parse_stab_struct_fields(dhandle, info, pp, &fields, &statics) ||
      !parse_stab_members(dhandle, info, tagname, pp, typenums, &methods) ||
      !parse_stab_tilde_field(dhandle, info, pp, typenums, &vptrbase, &ownvptr))
    return nullptr;
  if (!statics && baseclasses == nullptr && methods == nullptr && vptrbase == nullptr && !ownvptr)
    return debug_make_struct_type(dhandle, structp, size, fields);
  return debug_make_object_type(dhandle, structp, size, fields, baseclasses, methods, vptrbase,
                                ownvptr);
}

debug_type parse_stab_array_type(void *dhandle, stab_handle *info, const char **pp,
                                 bool stringp) {
  const char *orig = *pp;
  const char *p = *pp;
  int typenums[2];
  if (!parse_stab_type_number(&p, typenums)) return nullptr;
  debug_type index_type;
  if (typenums[0] == 0 && typenums[1] == 0 && *p != '=') {
    index_type = debug_find_named_type(dhandle, "int");
    if (index_type == nullptr) index_type = debug_make_int_type(dhandle, 4, false);
    *pp = p;
  } else {
    index_type = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
  }
  if (!expect(pp, ';', orig)) return nullptr;
  bool adjustable = false;
  if (!(**pp >= '0' && **pp <= '9') && **pp != '-') {
    if (**pp == '\0') {
      bad_stab(orig);
      return nullptr;
    }
    ++*pp;
    adjustable = true;
  }
  const zel_signed_vma lower = static_cast<zel_signed_vma>(parse_number(pp, nullptr));
  if (!expect(pp, ';', orig)) return nullptr;
  if (!(**pp >= '0' && **pp <= '9') && **pp != '-') {
    if (**pp == '\0') {
      bad_stab(orig);
      return nullptr;
    }
    ++*pp;
    adjustable = true;
  }
  zel_signed_vma upper = static_cast<zel_signed_vma>(parse_number(pp, nullptr));
  if (!expect(pp, ';', orig)) return nullptr;
  debug_type element_type = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
  if (element_type == nullptr) return nullptr;
  zel_signed_vma low = lower;
  if (adjustable) {
    low = 0;
    upper = -1;
  }
  if (index_type == nullptr) return nullptr;
  return debug_make_array_type(dhandle, element_type, index_type, low, upper, stringp);
}

debug_type parse_stab_type_body(void *dhandle, stab_handle *info, const char *type_name,
                                const char **pp, const char *orig, const int *typenums,
                                bool stringp) {
  const char descriptor = **pp;
  if (descriptor == '\0') {
    bad_stab(orig);
    return nullptr;
  }
  ++*pp;
  switch (descriptor) {
    case 'x': {
      debug_type_kind code;
      switch (**pp) {
        case 's':
          code = DEBUG_KIND_STRUCT;
          break;
        case 'u':
          code = DEBUG_KIND_UNION;
          break;
        case 'e':
          code = DEBUG_KIND_ENUM;
          break;
        case '\0':
          bad_stab(orig);
          return nullptr;
        default:
          warn_stab(orig, "unrecognized cross reference type");
          code = DEBUG_KIND_STRUCT;
          break;
      }
      ++*pp;
      const char *q1 = std::strchr(*pp, '<');
      const char *p = std::strchr(*pp, ':');
      if (p == nullptr) {
        bad_stab(orig);
        return nullptr;
      }
      if (q1 != nullptr && p > q1 && p[1] == ':') {
        int nest = 0;
        for (const char *q2 = q1; *q2 != '\0'; ++q2) {
          if (*q2 == '<')
            ++nest;
          else if (*q2 == '>')
            --nest;
          else if (*q2 == ':' && nest == 0)
            break;
        }
        p = q1;
        while (*p != '\0') {
          if (*p == '<')
            ++nest;
          else if (*p == '>')
            --nest;
          else if (*p == ':' && nest == 0)
            break;
          ++p;
        }
        if (*p != ':') {
          bad_stab(orig);
          return nullptr;
        }
      }
      const std::size_t len = static_cast<std::size_t>(p - *pp);
      if (type_name != nullptr && std::strncmp(type_name, *pp, len) == 0 &&
          type_name[len] == '\0')
        info->self_crossref = true;
      debug_type d = stab_find_tagged_type(dhandle, info, *pp, len, code);
      *pp = p + 1;
      return d;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case '(': {
      --*pp;
      const char *p = *pp;
      int xtypenums[2];
      if (!parse_stab_type_number(&p, xtypenums)) return nullptr;
      if (typenums != nullptr && xtypenums[0] == typenums[0] && xtypenums[1] == typenums[1]) {
        *pp = p;
        return debug_make_void_type(dhandle);
      }
      debug_type d = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
      if (d == nullptr) return nullptr;
      if (typenums != nullptr && typenums[0] != -1 && !stab_record_type(info, typenums, d))
        return nullptr;
      return d;
    }
    case '*':
      return debug_make_pointer_type(dhandle,
                                     parse_stab_type(dhandle, info, nullptr, pp, nullptr));
    case '&':
      return debug_make_reference_type(dhandle,
                                       parse_stab_type(dhandle, info, nullptr, pp, nullptr));
    case 'f':
      return debug_make_function_type(
          dhandle, parse_stab_type(dhandle, info, nullptr, pp, nullptr), nullptr, false);
    case 'k':
      return debug_make_const_type(dhandle, parse_stab_type(dhandle, info, nullptr, pp, nullptr));
    case 'B':
      return debug_make_volatile_type(dhandle,
                                      parse_stab_type(dhandle, info, nullptr, pp, nullptr));
    case '@': {
      debug_type domain = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
      if (domain == nullptr) return nullptr;
      if (!expect(pp, ',', orig)) return nullptr;
      debug_type memtype = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
      if (memtype == nullptr) return nullptr;
      return debug_make_offset_type(dhandle, domain, memtype);
    }
    case '#': {
      if (**pp == '#') {
        ++*pp;
        debug_type return_type = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
        if (return_type == nullptr) return nullptr;
        if (!expect(pp, ';', orig)) return nullptr;
        return debug_make_method_type(dhandle, return_type, nullptr, nullptr, false);
      }
      debug_type domain = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
      if (domain == nullptr) return nullptr;
      if (!expect(pp, ',', orig)) return nullptr;
      debug_type return_type = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
      if (return_type == nullptr) return nullptr;
      growable<debug_type> args;
      while (**pp != ';') {
        if (!expect(pp, ',', orig)) return nullptr;
        debug_type arg = parse_stab_type(dhandle, info, nullptr, pp, nullptr);
        if (arg == nullptr) return nullptr;
        args.push(arg);
      }
      ++*pp;
      bool varargs;
      if (args.count() == 0 ||
          debug_get_type_kind(dhandle, args.items.back()) != DEBUG_KIND_VOID) {
        varargs = true;
      } else {
        args.items.pop_back();
        varargs = false;
      }
      return debug_make_method_type(dhandle, return_type, domain, args.finish(), varargs);
    }
    case 'r':
      return parse_stab_range_type(dhandle, info, type_name, pp, typenums);
    case 'b':
      return parse_stab_sun_builtin_type(dhandle, pp);
    case 'R':
      return parse_stab_sun_floating_type(dhandle, pp);
    case 'e':
      return parse_stab_enum_type(dhandle, pp);
    case 's':
    case 'u':
      return parse_stab_struct_type(dhandle, info, type_name, pp, descriptor == 's', typenums);
    case 'a':
      if (!expect(pp, 'r', orig)) return nullptr;
      return parse_stab_array_type(dhandle, info, pp, stringp);
    case 'S':
      return debug_make_set_type(dhandle, parse_stab_type(dhandle, info, nullptr, pp, nullptr),
                                 stringp);
    default:
      bad_stab(orig);
      return nullptr;
  }
}

debug_type parse_stab_type(void *dhandle, stab_handle *info, const char *type_name,
                           const char **pp, debug_type **slotp) {
  const char *orig = *pp;
  if (slotp != nullptr) *slotp = nullptr;
  info->self_crossref = false;
  nesting_guard guard(info);
  if (!guard.ok) {
    bad_stab(orig);
    return nullptr;
  }
  int typenums[2] = {-1, -1};
  bool defined = false;
  bool stringp = false;
  int size = -1;
  if (is_type_start(**pp)) {
    if (!parse_stab_type_number(pp, typenums)) return nullptr;
    if (**pp != '=') return stab_find_type(dhandle, info, typenums);
    defined = true;
    if (slotp != nullptr && typenums[0] >= 0 && typenums[1] >= 0) {
      *slotp = stab_find_slot(info, typenums);
      if (*slotp == nullptr) return nullptr;
    }
    ++*pp;
    while (**pp == '@') {
      const char *p = *pp + 1;
      if (is_type_start(*p)) break;
      while (**pp != ';') {
        if (**pp == '\0') {
          bad_stab(orig);
          return nullptr;
        }
        ++*pp;
      }
      ++*pp;
      if (*p == 's') {
        ++p;
        const long bits = std::strtol(p, nullptr, 10);
        if (bits / 8 > 0) size = static_cast<int>(bits / 8);
      } else if (*p == 'S') {
        stringp = true;
      }
    }
  }
  const char *body = *pp;
  debug_type dtype = parse_stab_type_body(dhandle, info, type_name, pp, orig,
                                          defined ? typenums : nullptr, stringp);
  if (dtype == nullptr) return nullptr;
  // A compiler gives a built-in type a size attribute as "@s8;-16;": the ';'
  // after the built-in number belongs to it, not to the text around the type.
  if (size != -1 && *body == '-' && **pp == ';') {
    char *end = nullptr;
    std::strtol(body, &end, 10);
    if (end == *pp) ++*pp;
  }
  if (defined && typenums[0] != -1 && !stab_record_type(info, typenums, dtype)) return nullptr;
  if (size != -1 && !debug_record_type_size(dhandle, dtype, static_cast<unsigned int>(size)))
    return nullptr;
  return dtype;
}

// ---------------------------------------------------------------------------
// Member functions whose argument types are given only by a mangled name.

debug_type stab_demangle_builtin(void *dhandle, char code, bool unsignedp, bool signedp) {
  struct row {
    char code;
    const char *name, *uname, *sname;
    char kind;
    unsigned int size;
  };
  static const row rows[] = {
      {'v', "void", nullptr, nullptr, 'v', 0},
      {'b', "bool", nullptr, nullptr, 'b', 4},
      {'c', "char", "unsigned char", "signed char", 'i', 1},
      {'s', "short int", "short unsigned int", nullptr, 'i', 2},
      {'i', "int", "unsigned int", nullptr, 'i', 4},
      {'l', "long int", "long unsigned int", nullptr, 'i', 4},
      {'x', "long long int", "long long unsigned int", nullptr, 'i', 8},
      {'w', "__wchar_t", nullptr, nullptr, 'w', 2},
      {'f', "float", nullptr, nullptr, 'f', 4},
      {'d', "double", nullptr, nullptr, 'f', 8},
      {'r', "long double", nullptr, nullptr, 'f', 8},
  };
  for (const row &r : rows) {
    if (r.code != code) continue;
    const char *name = r.name;
    if (unsignedp && r.uname != nullptr)
      name = r.uname;
    else if (signedp && r.sname != nullptr)
      name = r.sname;
    if (debug_type t = debug_find_named_type(dhandle, name)) return t;
    switch (r.kind) {
      case 'v':
        return debug_make_void_type(dhandle);
      case 'b':
        return debug_make_bool_type(dhandle, r.size);
      case 'f':
        return debug_make_float_type(dhandle, r.size);
      case 'w':
        return debug_make_int_type(dhandle, r.size, true);
      default:
        return debug_make_int_type(dhandle, r.size, unsignedp);
    }
  }
  return nullptr;
}

// The old mangling, decoded for types only; every step is bounded in depth
// and the whole name in work, so that a short name cannot demand more than
// a fixed amount of decoding.
struct stab_demangle_info {
  void *dhandle;
  stab_handle *info;
  struct typestring {
    const char *text;
    unsigned int len;
  } *typestrings;
  unsigned int typestring_count, typestring_alloc;
  unsigned int depth;
  unsigned long work;
};

constexpr unsigned int max_demangle_depth = 200;
constexpr unsigned long max_demangle_work = 100000;
constexpr unsigned long max_demangle_count = 1000;

void stab_bad_demangle(const char *s) { std::fprintf(stderr, "bad mangled name `%s'\n", s); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool demangle_get_count(const char **pp, unsigned long *count) {
  if (!is_digit(**pp)) return false;
  *count = static_cast<unsigned long>(**pp - '0');
  ++*pp;
  if (is_digit(**pp)) {
    const char *p = *pp;
    unsigned long c = *count;
    do {
      c = c * 10 + static_cast<unsigned long>(*p - '0');
      if (c > max_demangle_count) return false;
      ++p;
    } while (is_digit(*p));
    if (*p == '_') {
      *pp = p + 1;
      *count = c;
    }
  }
  return true;
}

bool demangle_type(stab_demangle_info *mi, const char **pp, debug_type *ptype);

void demangle_remember(stab_demangle_info *mi, const char *p, std::size_t len) {
  if (mi->typestring_count >= mi->typestring_alloc) {
    mi->typestring_alloc += 10;
    mi->typestrings = static_cast<stab_demangle_info::typestring *>(
        xrealloc(mi->typestrings, mi->typestring_alloc * sizeof(*mi->typestrings)));
  }
  mi->typestrings[mi->typestring_count++] = {p, static_cast<unsigned int>(len)};
}

bool demangle_arg(stab_demangle_info *mi, const char **pp, growable<debug_type> *args) {
  const char *start = *pp;
  debug_type type = nullptr;
  if (!demangle_type(mi, pp, args != nullptr ? &type : nullptr)) return false;
  demangle_remember(mi, start, static_cast<std::size_t>(*pp - start));
  if (args != nullptr) {
    if (type == nullptr) return false;
    args->push(type);
  }
  return true;
}

// Decoding a remembered text again costs its length: a long text repeated
// many times exhausts the work allowed as a deep one would.
bool demangle_charge(stab_demangle_info *mi, unsigned long t) {
  if (t >= mi->typestring_count) return false;
  mi->work += mi->typestrings[t].len;
  return mi->work <= max_demangle_work;
}

bool demangle_remembered(stab_demangle_info *mi, unsigned long t, growable<debug_type> *args) {
  if (!demangle_charge(mi, t)) return false;
  const char *p = mi->typestrings[t].text;
  return demangle_arg(mi, &p, args);
}

bool demangle_args(stab_demangle_info *mi, const char **pp, growable<debug_type> *args,
                   bool *pvarargs) {
  const char *orig = *pp;
  while (**pp != '_' && **pp != '\0' && **pp != 'e') {
    if (++mi->work > max_demangle_work) {
      stab_bad_demangle(orig);
      return false;
    }
    if (**pp == 'N' || **pp == 'T') {
      const char temptype = **pp;
      ++*pp;
      unsigned long r = 1, t = 0;
      if (temptype == 'N' && !demangle_get_count(pp, &r)) {
        stab_bad_demangle(orig);
        return false;
      }
      if (!demangle_get_count(pp, &t) || t >= mi->typestring_count) {
        stab_bad_demangle(orig);
        return false;
      }
      for (unsigned long i = 0; i < r; ++i) {
        if (++mi->work > max_demangle_work || !demangle_remembered(mi, t, args)) {
          stab_bad_demangle(orig);
          return false;
        }
      }
    } else if (!demangle_arg(mi, pp, args)) {
      return false;
    }
  }
  if (**pp == 'e') {
    if (pvarargs != nullptr) *pvarargs = true;
    ++*pp;
  }
  return true;
}

// A decimal length and that many characters of name, all within the text.
// Only the name is looked at, never the rest of the text: remembered types
// are decoded again and again.
bool demangle_class(const char **pp, const char **pstart, std::size_t *plen) {
  const char *orig = *pp;
  std::size_t n = 0;
  while (is_digit(**pp)) {
    n = n * 10 + static_cast<std::size_t>(**pp - '0');
    ++*pp;
    if (n > INT_MAX) {
      stab_bad_demangle(orig);
      return false;
    }
  }
  if (strnlen(*pp, n) < n) {
    stab_bad_demangle(orig);
    return false;
  }
  *pstart = *pp;
  *plen = n;
  *pp += n;
  return true;
}

// Steps over a template's value parameter, whose form follows from the
// first letter of its type text.
bool demangle_template_value(const char **pp, const char *type_text) {
  const char *t = type_text;
  while (*t == 'C' || *t == 'S' || *t == 'U' || *t == 'V' || *t == 'F' || *t == 'M' ||
         *t == 'O')
    ++t;
  switch (*t) {
    case 'P':
    case 'p':
    case 'R': {
      if (!is_digit(**pp)) return false;
      const char *name;
      std::size_t len;
      if (!demangle_class(pp, &name, &len)) return false;
      return len != 0;
    }
    case 'b': {
      unsigned long v = 0;
      for (; is_digit(**pp); ++*pp) {
        v = v * 10 + static_cast<unsigned long>(**pp - '0');
        if (v > 1) return false;
      }
      return true;
    }
    case 'c': {
      if (**pp == 'm') ++*pp;
      if (!is_digit(**pp)) return false;
      bool nonzero = false;
      for (; is_digit(**pp); ++*pp) nonzero |= **pp != '0';
      return nonzero;
    }
    case 'd':
    case 'f':
    case 'r':
      if (**pp == 'm') ++*pp;
      while (is_digit(**pp)) ++*pp;
      if (**pp == '.') {
        ++*pp;
        while (is_digit(**pp)) ++*pp;
      }
      if (**pp == 'e') {
        ++*pp;
        while (is_digit(**pp)) ++*pp;
      }
      return true;
    case '\0':
      return true;
    case 'T':
    case 'v':
      // A remembered or void type has no value form.
      return false;
    default:
      if (**pp == 'm') ++*pp;
      while (is_digit(**pp)) ++*pp;
      return true;
  }
}

// A template instance: 't', the template's name, the parameter count and
// the parameters. With pname, the instance's printed name is returned.
bool demangle_template(stab_demangle_info *mi, const char **pp, std::string *pname) {
  const char *orig = *pp;
  ++*pp;
  const char *name;
  std::size_t len;
  if (!is_digit(**pp)) {
    stab_bad_demangle(orig);
    return false;
  }
  if (!demangle_class(pp, &name, &len)) return false;
  unsigned long count = 0;
  if (len == 0 || !demangle_get_count(pp, &count)) {
    stab_bad_demangle(orig);
    return false;
  }
  for (unsigned long i = 0; i < count; ++i) {
    if (++mi->work > max_demangle_work) {
      stab_bad_demangle(orig);
      return false;
    }
    if (**pp == 'Z') {
      ++*pp;
      if (!demangle_type(mi, pp, nullptr)) return false;
      continue;
    }
    const char *type_text = *pp;
    if (!demangle_type(mi, pp, nullptr)) return false;
    if (!demangle_template_value(pp, type_text)) {
      stab_bad_demangle(orig);
      return false;
    }
  }
  if (pname == nullptr) return true;
  // The demangler prints a template only as part of a name: give it a
  // member it cannot mistake and keep what comes before.
  const std::string probe = "NoSuchStrinG__" + std::string(orig, static_cast<std::size_t>(*pp - orig));
  char *printed = cplus_demangle(probe.c_str(), DEMANGLE_ANSI);
  const char *marker = printed != nullptr ? std::strstr(printed, "::NoSuchStrinG") : nullptr;
  if (marker == nullptr) {
    std::free(printed);
    stab_bad_demangle(orig);
    return false;
  }
  pname->clear();
  for (const char *c = printed; c < marker; ++c)
    if (*c != ' ' || (c > printed && c[-1] == '>' && c[1] == '>')) pname->push_back(*c);
  std::free(printed);
  return true;
}

bool demangle_qualified(stab_demangle_info *mi, const char **pp, debug_type *ptype) {
  const char *orig = *pp;
  unsigned long qualifiers = 0;
  if (is_digit((*pp)[1]) && (*pp)[1] != '0') {
    qualifiers = static_cast<unsigned long>((*pp)[1] - '0');
    *pp += 2;
    if (**pp == '_') ++*pp;
  } else if ((*pp)[1] == '_' && is_digit((*pp)[2]) && (*pp)[2] != '0') {
    const char *p = *pp + 2;
    while (is_digit(*p)) {
      qualifiers = qualifiers * 10 + static_cast<unsigned long>(*p - '0');
      if (qualifiers > max_demangle_count) {
        stab_bad_demangle(orig);
        return false;
      }
      ++p;
    }
    if (*p != '_') {
      stab_bad_demangle(orig);
      return false;
    }
    *pp = p + 1;
  } else {
    stab_bad_demangle(orig);
    return false;
  }
  debug_type context = nullptr;
  while (qualifiers-- > 0) {
    if (++mi->work > max_demangle_work) {
      stab_bad_demangle(orig);
      return false;
    }
    if (**pp == '_') ++*pp;
    if (**pp == 't') {
      std::string tname;
      if (!demangle_template(mi, pp, ptype != nullptr ? &tname : nullptr)) return false;
      if (ptype != nullptr) {
        context = stab_find_tagged_type(mi->dhandle, mi->info, tname.data(), tname.size(),
                                        DEBUG_KIND_CLASS);
        if (context == nullptr) return false;
      }
      continue;
    }
    const char *name;
    std::size_t len;
    if (!demangle_class(pp, &name, &len)) return false;
    if (ptype == nullptr) continue;
    debug_type found = nullptr;
    if (context != nullptr) {
      if (const debug_field *fields = debug_get_fields(mi->dhandle, context)) {
        for (; *fields != nullptr; ++fields) {
          debug_type ft = debug_get_field_type(mi->dhandle, *fields);
          if (ft == nullptr) return false;
          const char *fn = debug_get_type_name(mi->dhandle, ft);
          if (fn != nullptr && std::strlen(fn) == len && std::strncmp(fn, name, len) == 0) {
            found = ft;
            break;
          }
        }
      }
    }
    if (found == nullptr) {
      if (qualifiers == 0) {
        found = debug_find_named_type(mi->dhandle, std::string(name, len).c_str());
        if (found == nullptr)
          found = stab_find_tagged_type(mi->dhandle, mi->info, name, len, DEBUG_KIND_ILLEGAL);
      } else {
        found = stab_find_tagged_type(mi->dhandle, mi->info, name, len, DEBUG_KIND_CLASS);
      }
      if (found == nullptr) return false;
    }
    context = found;
  }
  if (ptype != nullptr) *ptype = context;
  return true;
}

bool demangle_type(stab_demangle_info *mi, const char **pp, debug_type *ptype) {
  const char *orig = *pp;
  if (++mi->depth > max_demangle_depth || ++mi->work > max_demangle_work) {
    --mi->depth;
    stab_bad_demangle(orig);
    return false;
  }
  struct leave {
    stab_demangle_info *mi;
    ~leave() { --mi->depth; }
  } leave_guard{mi};
  void *dhandle = mi->dhandle;
  switch (**pp) {
    case 'P':
    case 'p':
    case 'R': {
      const char c = **pp;
      ++*pp;
      if (!demangle_type(mi, pp, ptype)) return false;
      if (ptype != nullptr)
        *ptype = c == 'R' ? debug_make_reference_type(dhandle, *ptype)
                          : debug_make_pointer_type(dhandle, *ptype);
      return true;
    }
    case 'A': {
      ++*pp;
      unsigned long high = 0;
      while (is_digit(**pp)) {
        high = high * 10 + static_cast<unsigned long>(**pp - '0');
        if (high > 0x7fffffff) {
          stab_bad_demangle(orig);
          return false;
        }
        ++*pp;
      }
      if (**pp != '_') {
        stab_bad_demangle(orig);
        return false;
      }
      ++*pp;
      if (!demangle_type(mi, pp, ptype)) return false;
      if (ptype != nullptr) {
        debug_type int_type = debug_find_named_type(dhandle, "int");
        if (int_type == nullptr) int_type = debug_make_int_type(dhandle, 4, false);
        *ptype = debug_make_array_type(dhandle, *ptype, int_type, 0,
                                       static_cast<zel_signed_vma>(high), false);
      }
      return true;
    }
    case 'T': {
      ++*pp;
      unsigned long i = 0;
      if (!demangle_get_count(pp, &i) || !demangle_charge(mi, i)) {
        stab_bad_demangle(orig);
        return false;
      }
      const char *p = mi->typestrings[i].text;
      return demangle_type(mi, &p, ptype);
    }
    case 'F': {
      ++*pp;
      growable<debug_type> args;
      bool varargs = false;
      if (!demangle_args(mi, pp, ptype != nullptr ? &args : nullptr, &varargs)) return false;
      if (**pp != '_') {
        stab_bad_demangle(orig);
        return false;
      }
      ++*pp;
      if (!demangle_type(mi, pp, ptype)) return false;
      if (ptype != nullptr)
        *ptype = debug_make_function_type(dhandle, *ptype, args.finish(), varargs);
      return true;
    }
    case 'M':
    case 'O': {
      const bool memberp = **pp == 'M';
      ++*pp;
      debug_type class_type = nullptr;
      if (is_digit(**pp)) {
        const char *name;
        std::size_t len;
        if (!demangle_class(pp, &name, &len)) return false;
        if (ptype != nullptr) {
          class_type = stab_find_tagged_type(dhandle, mi->info, name, len, DEBUG_KIND_CLASS);
          if (class_type == nullptr) return false;
        }
      } else if (**pp == 'Q') {
        if (!demangle_qualified(mi, pp, ptype != nullptr ? &class_type : nullptr)) return false;
      } else {
        stab_bad_demangle(orig);
        return false;
      }
      growable<debug_type> args;
      bool varargs = false;
      if (memberp) {
        if (**pp == 'C' || **pp == 'V') ++*pp;
        if (**pp != 'F') {
          stab_bad_demangle(orig);
          return false;
        }
        ++*pp;
        if (!demangle_args(mi, pp, ptype != nullptr ? &args : nullptr, &varargs)) return false;
      }
      if (**pp != '_') {
        stab_bad_demangle(orig);
        return false;
      }
      ++*pp;
      if (!demangle_type(mi, pp, ptype)) return false;
      if (ptype != nullptr)
        *ptype = memberp ? debug_make_method_type(dhandle, *ptype, class_type, args.finish(),
                                                  varargs)
                         : debug_make_offset_type(dhandle, class_type, *ptype);
      return true;
    }
    case 'G':
      ++*pp;
      return demangle_type(mi, pp, ptype);
    case 'C':
      ++*pp;
      if (!demangle_type(mi, pp, ptype)) return false;
      if (ptype != nullptr) *ptype = debug_make_const_type(dhandle, *ptype);
      return true;
    case 'Q':
      return demangle_qualified(mi, pp, ptype);
    default:
      break;
  }
  // A built-in or class type after its prefixes.
  bool constp = false, volatilep = false, unsignedp = false, signedp = false;
  for (;;) {
    if (**pp == 'C')
      constp = true;
    else if (**pp == 'U')
      unsignedp = true;
    else if (**pp == 'S')
      signedp = true;
    else if (**pp == 'V')
      volatilep = true;
    else
      break;
    ++*pp;
  }
  debug_type t = nullptr;
  const char c = **pp;
  if (c == '\0' || c == '_') {
    stab_bad_demangle(orig);
    return false;
  }
  if (is_digit(c) || (c == 'G' && is_digit((*pp)[1]))) {
    if (c == 'G') ++*pp;
    const char *name;
    std::size_t len;
    if (!demangle_class(pp, &name, &len)) return false;
    if (ptype != nullptr) {
      t = debug_find_named_type(dhandle, std::string(name, len).c_str());
      if (t == nullptr) t = stab_find_tagged_type(dhandle, mi->info, name, len, DEBUG_KIND_ILLEGAL);
      if (t == nullptr) return false;
    }
  } else if (c == 't') {
    std::string name;
    if (!demangle_template(mi, pp, ptype != nullptr ? &name : nullptr)) return false;
    if (ptype != nullptr) {
      t = stab_find_tagged_type(dhandle, mi->info, name.data(), name.size(), DEBUG_KIND_CLASS);
      if (t == nullptr) return false;
    }
  } else {
    t = stab_demangle_builtin(dhandle, c, unsignedp, signedp);
    if (t == nullptr) {
      stab_bad_demangle(orig);
      return false;
    }
    ++*pp;
  }
  if (ptype != nullptr) {
    if (constp) t = debug_make_const_type(dhandle, t);
    if (volatilep) t = debug_make_volatile_type(dhandle, t);
    *ptype = t;
  }
  return true;
}

// The class, qualifiers and argument list after the separator. Static and
// const markers belong to the class text that follows them.
bool demangle_signature(stab_demangle_info *mi, const char **pp, growable<debug_type> *args,
                        bool *pvarargs) {
  const char *hold = nullptr;
  bool decoded = false;
  while (**pp != '\0') {
    const char *start = *pp;
    bool expect_args = false;
    switch (**pp) {
      case 'S':
      case 'C':
        if (hold == nullptr) hold = *pp;
        ++*pp;
        continue;
      case 'Q':
      case 't':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        bool ok;
        if (**pp == 'Q') {
          ok = demangle_qualified(mi, pp, nullptr);
        } else if (**pp == 't') {
          ok = demangle_template(mi, pp, nullptr);
        } else {
          const char *name;
          std::size_t len;
          ok = demangle_class(pp, &name, &len);
        }
        if (!ok) return false;
        if (hold == nullptr) hold = start;
        demangle_remember(mi, hold, static_cast<std::size_t>(*pp - hold));
        hold = nullptr;
        expect_args = true;
        break;
      }
      case 'F':
        ++*pp;
        hold = nullptr;
        expect_args = true;
        break;
      case '_':
        // A return type cannot appear here.
        stab_bad_demangle(*pp);
        return false;
      default:
        expect_args = true;
        break;
    }
    if (expect_args) {
      if (!demangle_args(mi, pp, args, pvarargs)) return false;
      decoded = true;
    }
  }
  (void)decoded;
  return true;
}

// Argument types of an old-style mangled name. A non-zero physname_len
// puts the separator right after the method name; otherwise it is found.
debug_type *stab_demangle_old_argtypes(void *dhandle, stab_handle *info, const char *physname,
                                       bool *pvarargs, unsigned int physname_len) {
  const char *scan;
  if (physname_len != 0) {
    scan = physname + physname_len;
    if (std::strncmp(scan, "__", 2) != 0) {
      stab_bad_demangle(physname);
      return nullptr;
    }
  } else {
    scan = std::strstr(physname, "__");
    if (scan == nullptr) {
      stab_bad_demangle(physname);
      return nullptr;
    }
    while (scan[2] == '_') ++scan;
  }
  stab_demangle_info mi = {};
  mi.dhandle = dhandle;
  mi.info = info;
  bool ok = true;
  const char *sig;
  if (scan == physname && (is_digit(scan[2]) || scan[2] == 'Q' || scan[2] == 't')) {
    // A constructor: the signature follows the separator at once.
    sig = scan + 2;
  } else {
    if (scan == physname) {
      const char *s = physname;
      while (*s == '_') ++s;
      scan = std::strstr(s, "__");
    }
    if (scan == nullptr) {
      stab_bad_demangle(physname);
      return nullptr;
    }
    if (scan[2] == '\0') {
      std::fputs("no argument types in mangled string\n", stderr);
      return nullptr;
    }
    sig = scan + 2;
    // A conversion operator names its type before the separator; that type
    // counts among the remembered ones.
    const char *t = nullptr;
    if (scan + 2 - physname >= 5 && std::strncmp(physname, "type", 4) == 0 &&
        (physname[4] == '$' || physname[4] == '.'))
      t = physname + 5;
    else if (std::strncmp(physname, "__op", 4) == 0)
      t = physname + 4;
    if (t != nullptr) {
      const char *start = t;
      ok = demangle_type(&mi, &t, nullptr);
      if (ok) demangle_remember(&mi, start, static_cast<std::size_t>(t - start));
    }
  }
  growable<debug_type> args;
  bool varargs = false;
  if (ok) ok = demangle_signature(&mi, &sig, &args, &varargs);
  std::free(mi.typestrings);
  if (!ok) return nullptr;
  *pvarargs = varargs;
  return args.finish();
}

// Names in the current ABI: the demangler's component tree gives the types.
struct stab_v3_state {
  void *dhandle;
  stab_handle *info;
  const char *physname;
  unsigned int depth;
};

debug_type stab_demangle_v3_arg(stab_v3_state *st, const demangle_component *dc,
                                debug_type context, bool *pvarargs);

debug_type *stab_demangle_v3_arglist(stab_v3_state *st, const demangle_component *arglist,
                                     bool *pvarargs) {
  growable<debug_type> args;
  *pvarargs = false;
  for (const demangle_component *dc = arglist; dc != nullptr; dc = dc->u.s_binary.right) {
    if (dc->type != DEMANGLE_COMPONENT_ARGLIST) {
      std::fputs("Unexpected type in v3 arglist demangling\n", stderr);
      return nullptr;
    }
    // A list of only void has no argument node.
    if (dc->u.s_binary.left == nullptr) continue;
    bool varargs = false;
    debug_type arg = stab_demangle_v3_arg(st, dc->u.s_binary.left, nullptr, &varargs);
    if (arg == nullptr) {
      if (!varargs) return nullptr;
      *pvarargs = true;
      continue;
    }
    args.push(arg);
  }
  return args.finish();
}

debug_type stab_demangle_v3_builtin(stab_v3_state *st, const demangle_component *dc,
                                    bool *pvarargs) {
  struct row {
    const char *name;
    char kind;
    unsigned int size;
    bool unsignedp;
  };
  static const row rows[] = {
      {"signed char", 'i', 1, false},   {"bool", 'b', 1, false},
      {"char", 'i', 1, false},          {"double", 'f', 8, false},
      {"long double", 'f', 8, false},   {"float", 'f', 4, false},
      {"__float128", 'f', 16, false},   {"unsigned char", 'i', 1, true},
      {"int", 'i', 4, false},           {"long", 'i', 4, false},
      {"unsigned int", 'i', 4, true},   {"unsigned long", 'i', 4, true},
      {"__int128", 'i', 16, false},     {"unsigned __int128", 'i', 16, true},
      {"short", 'i', 2, false},         {"unsigned short", 'i', 2, true},
      {"void", 'v', 0, false},          {"wchar_t", 'i', 4, true},
      {"long long", 'i', 8, false},     {"unsigned long long", 'i', 8, true},
  };
  std::size_t alloc = 0;
  char *name = cplus_demangle_print(DEMANGLE_PARAMS | DEMANGLE_ANSI,
                                    const_cast<demangle_component *>(dc), 20, &alloc);
  if (name == nullptr) {
    std::fputs("Couldn't get demangled builtin type\n", stderr);
    return nullptr;
  }
  debug_type t = nullptr;
  const row *found = nullptr;
  for (const row &r : rows)
    if (std::strcmp(name, r.name) == 0) {
      found = &r;
      break;
    }
  if (found != nullptr) {
    switch (found->kind) {
      case 'v':
        t = debug_make_void_type(st->dhandle);
        break;
      case 'b':
        t = debug_make_bool_type(st->dhandle, found->size);
        break;
      case 'f':
        t = debug_make_float_type(st->dhandle, found->size);
        break;
      default:
        t = debug_make_int_type(st->dhandle, found->size, found->unsignedp);
        break;
    }
  } else if (std::strcmp(name, "...") == 0) {
    if (pvarargs != nullptr)
      *pvarargs = true;
    else
      std::fputs("Unexpected demangled varargs\n", stderr);
  } else {
    std::fputs("Unrecognized demangled builtin type\n", stderr);
  }
  std::free(name);
  return t;
}

debug_type stab_demangle_v3_arg(stab_v3_state *st, const demangle_component *dc,
                                debug_type context, bool *pvarargs) {
  if (pvarargs != nullptr) *pvarargs = false;
  if (dc == nullptr) return nullptr;
  if (++st->depth > max_demangle_depth) {
    --st->depth;
    stab_bad_demangle(st->physname);
    return nullptr;
  }
  struct leave {
    stab_v3_state *st;
    ~leave() { --st->depth; }
  } leave_guard{st};
  void *dhandle = st->dhandle;
  const demangle_component *left = dc->u.s_binary.left;
  switch (dc->type) {
    case DEMANGLE_COMPONENT_NAME:
      if (context != nullptr) {
        if (const debug_field *fields = debug_get_fields(dhandle, context)) {
          const std::size_t len = static_cast<std::size_t>(dc->u.s_name.len);
          for (; *fields != nullptr; ++fields) {
            debug_type ft = debug_get_field_type(dhandle, *fields);
            if (ft == nullptr) return nullptr;
            const char *fn = debug_get_type_name(dhandle, ft);
            if (fn != nullptr && std::strlen(fn) == len &&
                std::strncmp(fn, dc->u.s_name.s, len) == 0)
              return ft;
          }
        }
      }
      [[fallthrough]];
    case DEMANGLE_COMPONENT_SUB_STD:
      return stab_find_tagged_type(dhandle, st->info, dc->u.s_name.s,
                                   static_cast<std::size_t>(dc->u.s_name.len), DEBUG_KIND_ILLEGAL);
    case DEMANGLE_COMPONENT_QUAL_NAME: {
      debug_type outer = stab_demangle_v3_arg(st, left, context, nullptr);
      if (outer == nullptr) return nullptr;
      return stab_demangle_v3_arg(st, dc->u.s_binary.right, outer, nullptr);
    }
    case DEMANGLE_COMPONENT_TEMPLATE: {
      std::size_t alloc = 0;
      char *name = cplus_demangle_print(DEMANGLE_PARAMS | DEMANGLE_ANSI,
                                        const_cast<demangle_component *>(dc), 20, &alloc);
      if (name == nullptr) {
        std::fputs("Failed to print demangled template\n", stderr);
        return nullptr;
      }
      debug_type t = stab_find_tagged_type(dhandle, st->info, name, std::strlen(name),
                                           DEBUG_KIND_CLASS);
      std::free(name);
      return t;
    }
    case DEMANGLE_COMPONENT_RESTRICT:
    case DEMANGLE_COMPONENT_VOLATILE:
    case DEMANGLE_COMPONENT_CONST:
    case DEMANGLE_COMPONENT_POINTER:
    case DEMANGLE_COMPONENT_REFERENCE: {
      debug_type t = stab_demangle_v3_arg(st, left, nullptr, nullptr);
      if (t == nullptr) return nullptr;
      switch (dc->type) {
        case DEMANGLE_COMPONENT_VOLATILE:
          return debug_make_volatile_type(dhandle, t);
        case DEMANGLE_COMPONENT_CONST:
          return debug_make_const_type(dhandle, t);
        case DEMANGLE_COMPONENT_POINTER:
          return debug_make_pointer_type(dhandle, t);
        case DEMANGLE_COMPONENT_REFERENCE:
          return debug_make_reference_type(dhandle, t);
        default:
          return t;
      }
    }
    case DEMANGLE_COMPONENT_FUNCTION_TYPE: {
      debug_type ret = left == nullptr ? debug_make_void_type(dhandle)
                                       : stab_demangle_v3_arg(st, left, nullptr, nullptr);
      if (ret == nullptr) return nullptr;
      bool varargs = false;
      debug_type *args = stab_demangle_v3_arglist(st, dc->u.s_binary.right, &varargs);
      if (args == nullptr) return nullptr;
      return debug_make_function_type(dhandle, ret, args, varargs);
    }
    case DEMANGLE_COMPONENT_BUILTIN_TYPE:
      return stab_demangle_v3_builtin(st, dc, pvarargs);
    default:
      std::fprintf(stderr, "Unrecognized demangle component %d\n", static_cast<int>(dc->type));
      return nullptr;
  }
}

debug_type *stab_demangle_v3_argtypes(void *dhandle, stab_handle *info, const char *physname,
                                      bool *pvarargs) {
  void *mem = nullptr;
  demangle_component *dc =
      cplus_demangle_v3_components(physname, DEMANGLE_PARAMS | DEMANGLE_ANSI, &mem);
  if (dc == nullptr) {
    std::free(mem);
    stab_bad_demangle(physname);
    return nullptr;
  }
  debug_type *args = nullptr;
  if (dc->type != DEMANGLE_COMPONENT_TYPED_NAME || dc->u.s_binary.right == nullptr ||
      dc->u.s_binary.right->type != DEMANGLE_COMPONENT_FUNCTION_TYPE) {
    std::fputs("Demangled name is not a function\n", stderr);
  } else {
    stab_v3_state st = {dhandle, info, physname, 0};
    args = stab_demangle_v3_arglist(&st, dc->u.s_binary.right->u.s_binary.right, pvarargs);
  }
  std::free(mem);
  return args;
}

debug_type *stab_demangle_argtypes(void *dhandle, stab_handle *info, const char *physname,
                                   bool *pvarargs, unsigned int physname_len) {
  if (physname[0] == '_' && physname[1] == 'Z')
    return stab_demangle_v3_argtypes(dhandle, info, physname, pvarargs);
  return stab_demangle_old_argtypes(dhandle, info, physname, pvarargs, physname_len);
}

debug_type parse_stab_argtypes(void *dhandle, stab_handle *info, debug_type class_type,
                               const char *fieldname, const char *tagname,
                               debug_type return_type, const char *argtypes, bool constp,
                               bool volatilep, const char **pphysname) {
  const bool is_full_physname_constructor =
      (argtypes[0] == '_' && argtypes[1] == '_' &&
       (is_digit(argtypes[2]) || argtypes[2] == 'Q' || argtypes[2] == 't')) ||
      std::strncmp(argtypes, "__ct", 4) == 0;
  const bool is_constructor = is_full_physname_constructor ||
                              (tagname != nullptr && std::strcmp(fieldname, tagname) == 0);
  const bool is_destructor =
      (argtypes[0] == '_' && (argtypes[1] == '$' || argtypes[1] == '.') && argtypes[2] == '_') ||
      std::strncmp(argtypes, "__dt", 4) == 0;
  const bool is_v3 = argtypes[0] == '_' && argtypes[1] == 'Z';
  unsigned int physname_len = 0;
  if (!(is_destructor || is_full_physname_constructor || is_v3)) {
    const bool use_tag = tagname != nullptr && tagname[0] != '\0' &&
                         std::strchr(tagname, '<') == nullptr;
    std::string physname;
    if (!is_constructor) {
      if (fieldname[0] == 'o' && fieldname[1] == 'p' &&
          (fieldname[2] == '$' || fieldname[2] == '.')) {
        // An operator: its mangled code stands for the method name.
        const char *code = cplus_mangle_opname(fieldname + 3, 0);
        if (code == nullptr) {
          std::fprintf(stderr, "No mangling for \"%s\"\n", fieldname);
          return nullptr;
        }
        physname.assign(fieldname, 3);
        physname += code;
      } else {
        physname = fieldname;
      }
    }
    physname_len = static_cast<unsigned int>(physname.size());
    physname += "__";
    if (constp) physname += 'C';
    if (volatilep) physname += 'V';
    if (use_tag) physname += std::to_string(std::strlen(tagname)) + tagname;
    physname += argtypes;
    *pphysname = savestring(physname.data(), physname.size());
  } else {
    *pphysname = argtypes;
  }
  if (argtypes[0] == '\0' || is_destructor) {
    debug_type *args = static_cast<debug_type *>(xcalloc(1, sizeof(debug_type)));
    return debug_make_method_type(dhandle, return_type, class_type, args, false);
  }
  bool varargs = false;
  debug_type *args = stab_demangle_argtypes(dhandle, info, *pphysname, &varargs, physname_len);
  if (args == nullptr) return nullptr;
  return debug_make_method_type(dhandle, return_type, class_type, args, varargs);
}

// ---------------------------------------------------------------------------
// Symbols and scopes.

bool stab_emit_pending_vars(void *dhandle, stab_handle *info) {
  stab_pending_var *v = info->pending;
  while (v != nullptr) {
    if (!debug_record_variable(dhandle, v->name, v->type, v->kind, v->val)) return false;
    v = v->next;
  }
  info->pending = nullptr;
  return true;
}

bool stab_record_variable(void *dhandle, stab_handle *info, const char *name, debug_type type,
                          debug_var_kind kind, zel_vma val) {
  if (kind == DEBUG_GLOBAL || kind == DEBUG_STATIC || !info->within_function ||
      (info->gcc_compiled == 0 && info->n_opt_found))
    return debug_record_variable(dhandle, name, type, kind, val);
  stab_pending_var *v = alloc_zeroed<stab_pending_var>();
  v->next = info->pending;
  v->name = name;
  v->type = type;
  v->kind = kind;
  v->val = val;
  info->pending = v;
  return true;
}

// What the slot of the type number at `p` holds before a definition
// replaces it, or null.
debug_type slot_before_definition(stab_handle *info, const char *p) {
  if (!is_type_start(*p)) return nullptr;
  int typenums[2];
  if (!parse_stab_type_number(&p, typenums) || *p != '=' || typenums[0] < 0 || typenums[1] < 0 ||
      static_cast<unsigned int>(typenums[0]) >= info->files)
    return nullptr;
  debug_type *const slot = stab_find_slot(info, typenums);
  return slot != nullptr ? *slot : nullptr;
}

// A compiler refers to a nested or anonymous class by its own name ("xsInner:")
// under a type number, and then defines that number under the qualified
// name ("Outer::Inner"): the reference's tag is the type defined.
void resolve_crossref_of_slot(stab_handle *info, debug_type before, debug_type defined) {
  if (before == nullptr || before == defined) return;
  for (stab_tag **pst = &info->tags; *pst != nullptr; pst = &(*pst)->next)
    if ((*pst)->type == before) {
      (*pst)->slot = defined;
      *pst = (*pst)->next;
      return;
    }
}

// Whether `type` leads to what the unresolved tag `name` hands out: a
// compiler declares a class it never completes as "name:Tt(0,N)" after N
// was "xsname:" (once per scope).  Tagging it and resolving the tag with
// that would make the tag point at itself.
bool is_pending_tag(void *dhandle, const stab_handle *info, const char *name, debug_type type) {
  for (const stab_tag *st = info->tags; st != nullptr; st = st->next)
    if (st->name[0] == name[0] && std::strcmp(st->name, name) == 0)
      return debug_chain_end(dhandle, type) == st->type;
  return false;
}

// A compiler writes the parameters of a local class's member functions with
// no function entry before them; there is no function to give them to.
bool stab_record_parameter(void *dhandle, stab_handle *info, const char *name, debug_type type,
                           debug_parm_kind kind, zel_vma val) {
  if (!info->within_function) return true;
  return debug_record_parameter(dhandle, name, type, kind, val);
}

bool end_function(void *dhandle, stab_handle *info, zel_vma end) {
  if (!stab_emit_pending_vars(dhandle, info) || !debug_end_function(dhandle, end)) return false;
  info->within_function = false;
  info->function_end = all_ones;
  return true;
}

zel_vma global_value(stab_handle *info, const char *name, zel_vma fallback) {
  if (info->syms == nullptr || info->symcount <= 0) return fallback;
  if (info->global_index == nullptr) {
    info->global_index = new std::unordered_map<std::string_view, asymbol *>();
    debug_keep(info->global_index);
    const char leading = info->azel->xvec->symbol_leading_char;
    for (long i = 0; i < info->symcount; ++i) {
      asymbol *s = info->syms[i];
      if (s == nullptr || s->name == nullptr) continue;
      const char *n = s->name;
      if (leading != '\0' && *n == leading) ++n;
      info->global_index->emplace(n, s);  // the first symbol of a name wins
    }
  }
  auto it = info->global_index->find(name);
  if (it == info->global_index->end()) return fallback;
  return it->second->value + it->second->section->vma;
}

bool parse_stab_string(void *dhandle, stab_handle *info, int stabtype, int desc, zel_vma value,
                       const char *string) {
  (void)desc;
  const char *p = std::strchr(string, ':');
  if (p == nullptr) return true;
  while (p[1] == ':') {
    p += 2;
    p = std::strchr(p, ':');
    if (p == nullptr) {
      bad_stab(string);
      return false;
    }
  }
  const char *name = nullptr;
  if (string[0] == '$') {
    switch (string[1]) {
      case 't':
        name = "this";
        break;
      case 'v':
      case '_':
      case 'X':
        break;
      case 'e':
        name = "eh_throw";
        break;
      default:
        warn_stab(string, "unknown C++ encoded name");
        break;
    }
  }
  if (name == nullptr) {
    if (p == string || (string[0] == ' ' && p == string + 1))
      name = nullptr;
    else
      name = savestring(string, static_cast<std::size_t>(p - string));
  }
  ++p;
  char type;
  if (is_type_start(*p) || *p == '\0')
    type = (*p == '\0') ? '\0' : 'l';
  else
    type = *p++;
  if (type == '\0') {
    bad_stab(string);
    return false;
  }
  debug_type dtype;
  switch (type) {
    case 'c': {
      if (*p != '=') {
        bad_stab(string);
        return false;
      }
      ++p;
      switch (*p++) {
        case 'r': {
          const double d = std::strtod(p, nullptr);
          return debug_record_float_const(dhandle, name, d);
        }
        case 'i': {
          const int v = static_cast<int>(std::strtol(p, nullptr, 10));
          return debug_record_int_const(dhandle, name, static_cast<zel_vma>(v));
        }
        case 'e': {
          dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
          if (dtype == nullptr) return false;
          if (*p != ',') {
            bad_stab(string);
            return false;
          }
          const zel_vma v = static_cast<zel_vma>(std::strtol(p + 1, nullptr, 10));
          return debug_record_typed_const(dhandle, name, dtype, v);
        }
        default:
          bad_stab(string);
          return false;
      }
    }
    case 'C':
      dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      return debug_record_label(dhandle, name, dtype, value);
    case 'f':
    case 'F':
      dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      if (!debug_record_function(dhandle, name, dtype, type == 'F', value)) return false;
      while (*p == ';') {
        ++p;
        if (parse_stab_type(dhandle, info, nullptr, &p, nullptr) == nullptr) return false;
      }
      return true;
    case 'G': {
      dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      if (name != nullptr) value = global_value(info, name, value);
      return stab_record_variable(dhandle, info, name, dtype, DEBUG_GLOBAL, value);
    }
    case 'l':
    case 's':
    case 'X':
      dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      return stab_record_variable(dhandle, info, name, dtype, DEBUG_LOCAL, value);
    case 'p':
      if (*p == 'F') {
        ++p;
        debug_type ftype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
        if (ftype == nullptr) return false;
        dtype = debug_make_pointer_type(dhandle,
                                        debug_make_function_type(dhandle, ftype, nullptr, false));
      } else {
        dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      }
      if (dtype == nullptr) return false;
      return stab_record_parameter(dhandle, info, name, dtype, DEBUG_PARM_STACK, value);
    case 'P':
      if (stabtype == N_FUN) {
        while (*p == ';') {
          ++p;
          if (parse_stab_type(dhandle, info, nullptr, &p, nullptr) == nullptr) return false;
        }
        return true;
      }
      [[fallthrough]];
    case 'R':
      dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      return stab_record_parameter(dhandle, info, name, dtype, DEBUG_PARM_REG, value);
    case 'r':
      dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      return stab_record_variable(dhandle, info, name, dtype, DEBUG_REGISTER, value);
    case 'S':
      dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      return stab_record_variable(dhandle, info, name, dtype, DEBUG_STATIC, value);
    case 't': {
      debug_type *slot = nullptr;
      const debug_type before = slot_before_definition(info, p);
      dtype = parse_stab_type(dhandle, info, name, &p, &slot);
      if (dtype == nullptr) return false;
      resolve_crossref_of_slot(info, before, dtype);
      if (name == nullptr) return true;
      dtype = debug_name_type(dhandle, name, dtype);
      if (dtype == nullptr) return false;
      if (slot != nullptr) *slot = dtype;
      return true;
    }
    case 'T': {
      bool synonym = false;
      if (*p == 't') {
        synonym = true;
        ++p;
      }
      debug_type *slot = nullptr;
      const debug_type before = slot_before_definition(info, p);
      dtype = parse_stab_type(dhandle, info, name, &p, &slot);
      if (dtype == nullptr) return false;
      if (name == nullptr) return true;
      if (!info->self_crossref && is_pending_tag(dhandle, info, name, dtype)) {
        // Only a declaration: the tag stays open for a later definition.
        if (slot != nullptr) *slot = dtype;
        return !synonym || debug_name_type(dhandle, name, dtype) != nullptr;
      }
      const bool self_crossref = info->self_crossref;
      dtype = debug_tag_type(dhandle, name, dtype);
      if (dtype == nullptr) return false;
      if (slot != nullptr) *slot = dtype;
      if (!self_crossref) resolve_crossref_of_slot(info, before, dtype);
      if (!self_crossref) {
        for (stab_tag **pst = &info->tags; *pst != nullptr; pst = &(*pst)->next)
          if ((*pst)->name[0] == name[0] && std::strcmp((*pst)->name, name) == 0) {
            (*pst)->slot = dtype;
            *pst = (*pst)->next;
            break;
          }
      }
      if (synonym) {
        dtype = debug_name_type(dhandle, name, dtype);
        if (dtype == nullptr) return false;
        if (slot != nullptr) *slot = dtype;
      }
      return true;
    }
    case 'V':
      dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      return stab_record_variable(dhandle, info, name, dtype, DEBUG_LOCAL_STATIC, value);
    case 'v':
      dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      return stab_record_parameter(dhandle, info, name, dtype, DEBUG_PARM_REFERENCE, value);
    case 'a':
      dtype = parse_stab_type(dhandle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      return stab_record_parameter(dhandle, info, name, dtype, DEBUG_PARM_REF_REG, value);
    case 'Y':
      // A namespace mapping; only its form is checked.
      if (p[0] != '\0' && p[1] == 'n' && p[2] == '0') return true;
      bad_stab(string);
      return false;
    default:
      bad_stab(string);
      return false;
  }
}

}  // namespace

void *start_stab(void *, zel *azel, zel_boolean sections, asymbol **syms, long symcount) {
  stab_handle *info = alloc_zeroed<stab_handle>();
  info->azel = azel;
  info->sections = sections;
  info->syms = syms;
  info->symcount = symcount;
  reset_type_tables(info);
  info->function_end = all_ones;
  return info;
}

zel_boolean finish_stab(void *dhandle, void *handle) {
  stab_handle *info = static_cast<stab_handle *>(handle);
  if (info->within_function) {
    if (!end_function(dhandle, info, info->function_end)) return false;
  }
  for (stab_tag *st = info->tags; st != nullptr; st = st->next) {
    debug_type_kind kind = st->kind == DEBUG_KIND_ILLEGAL ? DEBUG_KIND_STRUCT : st->kind;
    st->slot = debug_make_undefined_tagged_type(dhandle, st->name, kind);
    if (st->slot == nullptr) return false;
  }
  info->so_string = nullptr;
  return true;
}

zel_boolean parse_stab(void *dhandle, void *handle, int type, int desc, zel_vma value,
                       const char *string) {
  stab_handle *info = static_cast<stab_handle *>(handle);
  if (string == nullptr) string = "";
  if (info->so_string != nullptr &&
      (type != N_SO || *string == '\0' || value != info->so_value)) {
    if (!debug_set_filename(dhandle, info->so_string)) return false;
    info->main_filename = info->so_string;
    info->gcc_compiled = 0;
    info->n_opt_found = false;
    if (!info->sections) info->file_start_offset = info->so_value;
    reset_type_tables(info);
    info->so_string = nullptr;
  }
  switch (type) {
    case N_FN_SEQ:
    case N_WARNING:
    case N_FN:
    case N_MAIN:
    case N_OBJ:
    case N_ENDM:
      return true;
    case N_LBRAC:
      if (info->n_opt_found && desc == 1) return true;
      if (!info->within_function) {
        std::fprintf(stderr, "N_LBRAC not within function\n");
        return false;
      }
      if (!debug_start_block(dhandle, relative_address(value + info->file_start_offset +
                                                       info->function_start_offset)))
        return false;
      if (!stab_emit_pending_vars(dhandle, info)) return false;
      ++info->block_depth;
      return true;
    case N_RBRAC:
      if (info->n_opt_found && desc == 1) return true;
      if (!stab_emit_pending_vars(dhandle, info)) return false;
      if (!debug_end_block(dhandle, relative_address(value + info->file_start_offset +
                                                     info->function_start_offset)))
        return false;
      if (--info->block_depth < 0) {
        std::fprintf(stderr, "Too many N_RBRACs\n");
        return false;
      }
      return true;
    case N_SO:
      if (info->within_function) {
        zel_vma endval = value;
        if (*string != '\0' && info->function_end != all_ones && info->function_end < endval)
          endval = info->function_end;
        if (!end_function(dhandle, info, endval)) return false;
      }
      if (*string == '\0') return true;
      if (info->so_string == nullptr || string[0] == '/') {
        info->so_string = savestring(string, std::strlen(string));
      } else {
        const std::string joined = std::string(info->so_string) + string;
        info->so_string = savestring(joined.data(), joined.size());
      }
      info->so_value = value;
      return true;
    case N_SOL:
      return debug_start_source(dhandle, string);
    case N_BINCL: {
      bincl_file *n = alloc_zeroed<bincl_file>();
      n->next = info->bincl_list;
      n->next_stack = info->bincl_stack;
      n->name = string;
      n->hash = value;
      n->file = info->files;
      info->bincl_list = n;
      info->bincl_stack = n;
      add_type_file(info);
      return debug_start_source(dhandle, string);
    }
    case N_EINCL: {
      const char *name = info->main_filename;
      if (info->bincl_stack != nullptr) {
        bincl_file *o = info->bincl_stack;
        info->bincl_stack = o->next_stack;
        if (o->file < info->files) o->file_types = info->file_types[o->file];
        name = info->bincl_stack != nullptr ? info->bincl_stack->name : info->main_filename;
      }
      return debug_start_source(dhandle, name);
    }
    case N_EXCL: {
      add_type_file(info);
      for (bincl_file *l = info->bincl_list; l != nullptr; l = l->next)
        if (l->hash == value && std::strcmp(l->name, string) == 0) {
          if (l->file_types != nullptr) info->file_types[info->files - 1] = l->file_types;
          return true;
        }
      warn_stab(string, "Undefined N_EXCL");
      return true;
    }
    case N_SLINE:
      return debug_record_line(
          dhandle, static_cast<unsigned long>(desc),
          relative_address(value + (info->within_function ? info->function_start_offset : 0)));
    case N_BCOMM:
      return debug_start_common_block(dhandle, string);
    case N_ECOMM:
      return debug_end_common_block(dhandle, string);
    case N_FUN:
      if (*string == '\0') {
        if (info->within_function) {
          const zel_vma endval =
              relative_address(value + (info->sections ? info->function_start_offset : 0));
          if (!end_function(dhandle, info, endval)) return false;
        }
        return true;
      }
      if (info->within_function &&
          (info->function_end == all_ones || value < info->function_end))
        info->function_end = value;
      [[fallthrough]];
    default:
      if (type == N_OPT) {
        if (string != nullptr && std::strcmp(string, "gcc2_compiled.") == 0)
          info->gcc_compiled = 2;
        else if (string != nullptr && std::strcmp(string, "gcc_compiled.") == 0)
          info->gcc_compiled = 1;
        else
          info->n_opt_found = true;
        return true;
      }
      {
        const char *colon = std::strchr(string, ':');
        if (colon != nullptr && (colon[1] == 'f' || colon[1] == 'F')) {
          if (info->within_function) {
            zel_vma endval = value;
            if (info->function_end != all_ones && info->function_end < endval)
              endval = info->function_end;
            if (!end_function(dhandle, info, endval)) return false;
          }
          if (info->sections) info->function_start_offset = value;
          info->within_function = true;
        }
      }
      return parse_stab_string(dhandle, info, type, desc, value, string);
  }
}
