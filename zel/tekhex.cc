// Extended Tektronix hex: printable records carrying data bytes at 32-bit
// addresses, section ranges and symbols.  Data lives in a sparse store of
// 8 KiB chunks keyed by address, independent of the sections; a section's
// contents are whatever the store holds over its address range.
#include <array>
#include <cstdio>
#include <cstring>

#include "hexfmt.h"
#include "simple-vector.h"
#include "zel-archive.h"
#include "zel-hex.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

namespace {

constexpr zel_vma CHUNK_SIZE = 8192;
constexpr unsigned int GROUP_SIZE = 32;  // bytes per written data record
constexpr unsigned int GROUPS = CHUNK_SIZE / GROUP_SIZE;

struct data_struct {
  zel_byte chunk_data[CHUNK_SIZE];
  char chunk_init[GROUPS];  // set when any byte of the group was stored
  zel_vma vma;              // a multiple of CHUNK_SIZE
  data_struct *next;
};

struct tekhex_symbol_struct {
  asymbol symbol;
  tekhex_symbol_struct *prev;  // the symbol read before this one
};

// Chunks by base address: an open-addressed table on the file's arena, so
// that storing a byte never walks the chunk list.
struct tekhex_chunk_index {
  data_struct **slots;
  zel_size_type mask;  // slot count - 1; the count is a power of two
  zel_size_type count;
};

}  // namespace

struct tekhex_data_struct {
  tekhex_symbol_struct *symbols;  // the most recent first
  data_struct *data;              // the most recently made first
  tekhex_chunk_index index;
};

namespace {

constexpr const char TEKHEX_KIND[] = "Tektronix Hex file";
constexpr std::size_t MAX_BODY = 254;
constexpr unsigned int HEADER_LENGTH = 5;  // length, type and checksum characters
constexpr unsigned int MAX_COUNT_DIGIT = 16;  // a count digit '0' means 16
constexpr unsigned int MAX_NAME = 16;
constexpr zel_vma ADDRESS_LIMIT = 0xffffffff;
constexpr zel_size_type MAX_SECTION_SIZE = 0x7fffffff;
constexpr zel_size_type INITIAL_SLOTS = 16;
constexpr char TERMINATION[] = "%0781010\n";
constexpr char ABS_SECTION_NAME[] = "*ABS*";

enum tekhex_record : char {
  TEKHEX_DATA = '6',
  TEKHEX_SYMBOL = '3',
  TEKHEX_TERMINATION = '8',
};

// Entry digits of a symbol record.
enum tekhex_entry : char {
  ENTRY_GLOBAL = '0',
  ENTRY_SECTION = '1',
  ENTRY_GLOBAL_ABS = '2',
  ENTRY_GLOBAL_CODE = '3',
  ENTRY_GLOBAL_DATA = '4',
  ENTRY_RESERVED = '5',
  ENTRY_LOCAL_ABS = '6',
  ENTRY_LOCAL_CODE = '7',
  ENTRY_LOCAL_DATA = '8',
};

// The value of each character in a record's checksum.
constexpr std::array<unsigned char, 256> make_sum_block() {
  std::array<unsigned char, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<unsigned char>(c - '0');
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(c - 'A' + 10);
  t['$'] = 36;
  t['%'] = 37;
  t['.'] = 38;
  t['_'] = 39;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 'a' + 40);
  return t;
}
constexpr std::array<unsigned char, 256> sum_block = make_sum_block();

void tekhex_init() { hex_init(); }

tekhex_data_struct *tekhex_tdata(zel *azel) { return azel->tdata.tekhex_data; }

bool tekhex_mkobject(zel *azel) {
  tekhex_data_struct *const tdata =
      static_cast<tekhex_data_struct *>(zel_zalloc(azel, sizeof(tekhex_data_struct)));
  if (tdata == nullptr) return false;
  azel->tdata.tekhex_data = tdata;
  return true;
}

zel_size_type slot_of(zel_vma vma, zel_size_type mask) {
  // Fibonacci hashing of the chunk number spreads neighbouring chunks.
  constexpr zel_uint64_t MULTIPLIER = 0x9e3779b97f4a7c15ull;
  return ((vma / CHUNK_SIZE) * MULTIPLIER >> 32) & mask;
}

bool index_insert(zel *azel, tekhex_chunk_index *index, data_struct *d) {
  if (index->slots == nullptr || 2 * (index->count + 1) > index->mask + 1) {
    const zel_size_type size = index->slots == nullptr ? INITIAL_SLOTS : 2 * (index->mask + 1);
    data_struct **const slots =
        static_cast<data_struct **>(zel_zalloc2(azel, size, sizeof(data_struct *)));
    if (slots == nullptr) return false;
    // The old array stays on the arena; the sizes double, so what is left
    // behind never exceeds what is in use.
    for (zel_size_type i = 0; index->slots != nullptr && i <= index->mask; ++i) {
      data_struct *const old = index->slots[i];
      if (old == nullptr) continue;
      zel_size_type s = slot_of(old->vma, size - 1);
      while (slots[s] != nullptr) s = (s + 1) & (size - 1);
      slots[s] = old;
    }
    index->slots = slots;
    index->mask = size - 1;
  }
  zel_size_type s = slot_of(d->vma, index->mask);
  while (index->slots[s] != nullptr) s = (s + 1) & index->mask;
  index->slots[s] = d;
  ++index->count;
  return true;
}

data_struct *index_find(const tekhex_chunk_index *index, zel_vma vma) {
  if (index->slots == nullptr) return nullptr;
  for (zel_size_type s = slot_of(vma, index->mask); index->slots[s] != nullptr;
       s = (s + 1) & index->mask)
    if (index->slots[s]->vma == vma) return index->slots[s];
  return nullptr;
}

// The chunk that holds `vma`; with `create`, a new zeroed one is put at the
// front of the list when there is none (null when the arena is exhausted).
data_struct *find_chunk(zel *azel, zel_vma vma, bool create) {
  tekhex_data_struct *const tdata = tekhex_tdata(azel);
  vma &= ~(CHUNK_SIZE - 1);
  data_struct *d = index_find(&tdata->index, vma);
  if (d != nullptr || !create) return d;
  d = static_cast<data_struct *>(zel_zalloc(azel, sizeof(data_struct)));
  if (d == nullptr) return nullptr;
  d->vma = vma;
  if (!index_insert(azel, &tdata->index, d)) return nullptr;
  d->next = tdata->data;
  tdata->data = d;
  return d;
}

// Stores one byte; zero bytes are left to the zero-filled chunks.
bool insert_byte(zel *azel, zel_byte value, zel_vma addr, data_struct **cached) {
  if (value == 0) return true;
  data_struct *d = *cached;
  if (d == nullptr || d->vma != (addr & ~(CHUNK_SIZE - 1))) {
    d = find_chunk(azel, addr, true);
    if (d == nullptr) return false;
    *cached = d;
  }
  const zel_vma low = addr & (CHUNK_SIZE - 1);
  d->chunk_data[low] = value;
  d->chunk_init[low / GROUP_SIZE] = 1;
  return true;
}

unsigned int count_of(char digit) {
  const unsigned int len = hexfmt::nibble(static_cast<unsigned char>(digit));
  return len == 0 ? MAX_COUNT_DIGIT : len;
}

// Reads a number: a count digit, then that many hex digits.
bool getvalue(char **srcp, zel_vma *valuep, char *endp) {
  char *src = *srcp;
  if (src >= endp || !hexfmt::is_hex(static_cast<unsigned char>(*src))) return false;
  unsigned int len = count_of(*src++);
  if (src >= endp) return false;
  zel_vma value = 0;
  for (; len > 0 && src < endp; --len) {
    if (!hexfmt::is_hex(static_cast<unsigned char>(*src))) return false;
    value = value << 4 | hexfmt::nibble(static_cast<unsigned char>(*src++));
  }
  *srcp = src;
  *valuep = value;
  return len == 0;
}

// Reads a name: a count digit, then that many characters, into `dstp`
// (room for MAX_NAME characters and a NUL).
bool getsym(char *dstp, char **srcp, unsigned int *lenp, char *endp) {
  char *src = *srcp;
  if (src >= endp || !hexfmt::is_hex(static_cast<unsigned char>(*src))) return false;
  const unsigned int len = count_of(*src++);
  unsigned int i = 0;
  for (; i < len && src < endp; ++i) dstp[i] = *src++;
  dstp[i] = '\0';
  *srcp = src;
  *lenp = len;
  return i == len;
}

char *arena_string(zel *azel, const char *text, unsigned int len) {
  return reinterpret_cast<char *>(hexfmt::copy_to_arena(azel, text, len + 1));
}

// The section that a code or data symbol goes to when the record's section
// already holds the other kind.
asection *alternate_section(zel *azel, asection *section, asection **alt, flagword kind) {
  if (*alt == nullptr) *alt = zel_get_next_section_by_name(nullptr, section);
  if (*alt == nullptr)
    *alt = zel_make_section_anyway_with_flags(azel, section->name,
                                              (section->flags & ~(CODE | DATA)) | kind);
  return *alt;
}

bool read_symbol_entries(zel *azel, asection *section, char *src, char *endp) {
  const bool absolute = zel_is_abs_section(section);
  asection *alt_section = nullptr;
  while (src < endp && *src != '\0') {
    const char digit = *src++;
    if (digit < ENTRY_GLOBAL || digit > ENTRY_LOCAL_DATA || digit == ENTRY_RESERVED) return false;

    if (digit == ENTRY_SECTION) {
      // The shared absolute section takes no range.
      if (absolute) return false;
      zel_vma start, end;
      if (!getvalue(&src, &start, endp) || !getvalue(&src, &end, endp)) return false;
      const zel_size_type size = end < start ? 0 : end - start;
      if (size > MAX_SECTION_SIZE) return false;
      section->vma = section->lma = start;
      section->size = size;
      section->flags = ALLOC | LOAD | CONTENTS;
      continue;
    }

    tekhex_symbol_struct *const sym =
        static_cast<tekhex_symbol_struct *>(zel_zalloc(azel, sizeof(tekhex_symbol_struct)));
    if (sym == nullptr) return false;
    sym->symbol.the_zel = azel;
    sym->prev = tekhex_tdata(azel)->symbols;
    tekhex_tdata(azel)->symbols = sym;
    ++azel->symcount;
    azel->flags |= HAS_SYMS;

    char name[MAX_NAME + 1];
    unsigned int len;
    zel_vma val;
    if (!getsym(name, &src, &len, endp)) return false;
    sym->symbol.name = arena_string(azel, name, len);
    if (sym->symbol.name == nullptr || !getvalue(&src, &val, endp)) return false;
    sym->symbol.flags = digit < ENTRY_RESERVED ? SYM_GLOBAL : SYM_LOCAL;
    sym->symbol.section = section;

    switch (digit) {
      case ENTRY_GLOBAL_ABS:
      case ENTRY_LOCAL_ABS:
        sym->symbol.section = zel_abs_section_ptr;
        break;
      case ENTRY_GLOBAL_CODE:
      case ENTRY_LOCAL_CODE:
        if (absolute) return false;
        if ((section->flags & DATA) == 0) {
          section->flags |= CODE;
        } else {
          sym->symbol.section = alternate_section(azel, section, &alt_section, CODE);
          if (sym->symbol.section == nullptr) return false;
        }
        break;
      case ENTRY_GLOBAL_DATA:
      case ENTRY_LOCAL_DATA:
        if (absolute) return false;
        if ((section->flags & CODE) == 0) {
          section->flags |= DATA;
        } else {
          sym->symbol.section = alternate_section(azel, section, &alt_section, DATA);
          if (sym->symbol.section == nullptr) return false;
        }
        break;
      default:
        break;
    }
    sym->symbol.value = val - section->vma;
  }
  return true;
}

// Interprets one record's body [src, endp).
bool first_phase(zel *azel, int type, char *src, char *endp) {
  switch (type) {
    case TEKHEX_DATA: {
      zel_vma addr;
      if (!getvalue(&src, &addr, endp)) return false;
      data_struct *cached = nullptr;
      while (*src != '\0' && src < endp - 1) {
        int bad;
        if (!hexfmt::all_hex(src, 2, &bad)) return false;
        if (!insert_byte(azel, static_cast<zel_byte>(hexfmt::hex_byte(src)), addr, &cached))
          return false;
        src += 2;
        ++addr;
      }
      return true;
    }
    case TEKHEX_SYMBOL: {
      char sym[MAX_NAME + 1];
      unsigned int len;
      if (!getsym(sym, &src, &len, endp)) return false;
      asection *section;
      if (std::strcmp(sym, ABS_SECTION_NAME) == 0) {
        // Absolute symbols are written in a record of the absolute section.
        section = zel_abs_section_ptr;
      } else {
        section = zel_get_section_by_name(azel, sym);
        if (section == nullptr) {
          char *const name = arena_string(azel, sym, len);
          if (name == nullptr) return false;
          section = zel_make_section(azel, name);
          if (section == nullptr) return false;
        }
      }
      return read_symbol_entries(azel, section, src, endp);
    }
    default:
      return true;
  }
}

// Reads every record from the start of the file and hands its body to
// `func`.
bool pass_over(zel *azel, bool (*func)(zel *, int, char *, char *)) {
  hexfmt::reader in;
  if (!in.start(azel, 0)) return false;
  char src[HEADER_LENGTH];
  char body[MAX_BODY + 1];
  for (;;) {
    int c;
    while ((c = in.get()) != '%')
      if (c == hexfmt::END_OF_FILE) return !in.read_error();
    if (!in.read(src, sizeof src)) return false;
    if (!hexfmt::is_hex(static_cast<unsigned char>(src[0])) ||
        !hexfmt::is_hex(static_cast<unsigned char>(src[1])))
      return true;
    const unsigned int length = hexfmt::hex_byte(src);
    if (length < HEADER_LENGTH || length - HEADER_LENGTH > MAX_BODY) {
      zel_set_error(zel_error_wrong_format);
      return false;
    }
    const std::size_t chars = length - HEADER_LENGTH;
    if (!in.read(body, chars)) return false;
    body[chars] = '\0';
    // A record that does not parse is no match; the reason of a failed
    // allocation stays.
    zel_set_error(zel_error_wrong_format);
    if (!func(azel, src[2], body, body + chars)) return false;
  }
}

const zel_target *tekhex_object_p(zel *azel) {
  tekhex_init();
  char b[4];
  if (zel_seek(azel, 0, SEEK_SET) != 0) return nullptr;
  if (zel_bread(b, sizeof b, azel) != sizeof b || b[0] != '%' ||
      !hexfmt::is_hex(static_cast<unsigned char>(b[1])) ||
      !hexfmt::is_hex(static_cast<unsigned char>(b[2])) ||
      !hexfmt::is_hex(static_cast<unsigned char>(b[3]))) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }

  void *const tdata_save = azel->tdata.any;
  const unsigned int sections_before = azel->section_count;
  const unsigned int symcount_before = azel->symcount;
  if (!tekhex_mkobject(azel) || !pass_over(azel, first_phase)) {
    if (azel->tdata.any != tdata_save && azel->tdata.any != nullptr)
      zel_release(azel, azel->tdata.any);
    azel->tdata.any = tdata_save;
    azel->symcount = symcount_before;
    hexfmt::forget_new_sections(azel, sections_before);
    return nullptr;
  }
  return azel->xvec;
}

// Moves `count` bytes between `locationp` and the store at the section's
// address plus `offset`, in the direction `get` says.
bool move_section_contents(zel *azel, asection *section, const void *locationp, file_ptr offset,
                           zel_size_type count, bool get) {
  zel_byte *const location = static_cast<zel_byte *>(const_cast<void *>(locationp));
  zel_vma addr = section->vma + static_cast<zel_vma>(offset);
  data_struct *d = nullptr;
  zel_vma chunk_vma = 0;
  bool looked_up = false;
  for (zel_size_type i = 0; i < count; ++i, ++addr) {
    const zel_vma base = addr & ~(CHUNK_SIZE - 1);
    const zel_vma low = addr & (CHUNK_SIZE - 1);
    if (get) {
      if (!looked_up || base != chunk_vma) {
        d = find_chunk(azel, addr, false);
        chunk_vma = base;
        looked_up = true;
      }
      location[i] = d != nullptr ? d->chunk_data[low] : 0;
    } else if (location[i] != 0) {
      if (d == nullptr || base != chunk_vma) {
        d = find_chunk(azel, addr, true);
        if (d == nullptr) return false;
        chunk_vma = base;
      }
      d->chunk_data[low] = location[i];
      d->chunk_init[low / GROUP_SIZE] = 1;
    }
  }
  return true;
}

bool loadable(const asection *section) { return (section->flags & (ALLOC | LOAD)) != 0; }

bool tekhex_get_section_contents(zel *azel, asection *section, void *location, file_ptr offset,
                                 zel_size_type count) {
  if (!loadable(section) || offset < 0) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  return move_section_contents(azel, section, location, offset, count, true);
}

bool tekhex_set_section_contents(zel *azel, asection *section, const void *location,
                                 file_ptr offset, zel_size_type count) {
  if (!loadable(section) || offset < 0) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (count == 0) return true;
  const zel_vma first = section->vma + static_cast<zel_vma>(offset);
  zel_vma last = first;
  // Addresses are 32 bits wide in this format; a wider one is never cut.
  if (first < section->vma || !hexfmt::last_address(first, count, &last) || last > ADDRESS_LIMIT) {
    hexfmt::address_out_of_range(azel, first < section->vma || first > ADDRESS_LIMIT ? first : last,
                                 TEKHEX_KIND);
    return false;
  }
  return move_section_contents(azel, section, location, offset, count, false);
}

// Writes the low 32 bits of `value` as a number; false when it does not
// fit them.
bool writevalue(char **dst, zel_vma value) {
  if (value > ADDRESS_LIMIT) return false;
  unsigned int len = 1;
  while (len < 8 && (value >> (4 * len)) != 0) ++len;
  char *p = *dst;
  *p++ = hexfmt::UPPER_DIGITS[len];
  p = hexfmt::put_hex(p, value, len);
  *dst = p;
  return true;
}

// Writes a name: a count digit and at most 16 characters.
void writesym(char **dst, const char *sym) {
  char *p = *dst;
  const std::size_t len = sym != nullptr ? std::strlen(sym) : 0;
  if (len == 0) {
    *p++ = '1';
    *p++ = '$';
  } else if (len >= MAX_NAME) {
    *p++ = '0';
    std::memcpy(p, sym, MAX_NAME);
    p += MAX_NAME;
  } else {
    *p++ = hexfmt::UPPER_DIGITS[len];
    std::memcpy(p, sym, len);
    p += len;
  }
  *dst = p;
}

// Emits one record of `type` with the body [start, end).
bool out(zel *azel, int type, const char *start, const char *end) {
  char front[6];
  const std::size_t body = static_cast<std::size_t>(end - start);
  unsigned int sum = 0;
  for (const char *s = start; s < end; ++s) sum += sum_block[static_cast<unsigned char>(*s)];
  front[0] = '%';
  hexfmt::put_hex(front + 1, body + HEADER_LENGTH, 2);
  front[3] = static_cast<char>(type);
  sum += sum_block[static_cast<unsigned char>(front[1])];
  sum += sum_block[static_cast<unsigned char>(front[2])];
  sum += sum_block[static_cast<unsigned char>(front[3])];
  hexfmt::put_hex(front + 4, sum & 0xff, 2);
  const char newline = '\n';
  return zel_bwrite(front, sizeof front, azel) == sizeof front &&
         zel_bwrite(start, body, azel) == body && zel_bwrite(&newline, 1, azel) == 1;
}

// The entry digit of a symbol, '\0' for one that is not written, or -1 for
// one that this format cannot hold.
int entry_digit(const asymbol *sym) {
  const int symclass = zel_decode_symclass(sym);
  switch (symclass) {
    case '?':
      return '\0';
    case 'A':
      return ENTRY_GLOBAL_ABS;
    case 'T':
      return ENTRY_GLOBAL_CODE;
    case 'D':
    case 'B':
    case 'O':
      return ENTRY_GLOBAL_DATA;
    case 'a':
      return ENTRY_LOCAL_ABS;
    case 't':
      return ENTRY_LOCAL_CODE;
    case 'd':
    case 'b':
    case 'o':
      return ENTRY_LOCAL_DATA;
    case 'C':
    case 'I':
      return -1;
    default:
      break;
  }
  if (zel_is_undefined_symclass(symclass)) return -1;
  // Any other class (read-only, weak, small data, indirect function ...)
  // is written as what its section holds, so that the reader takes it back.
  const bool global = (sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) != 0;
  if (sym->section == nullptr || zel_is_abs_section(sym->section))
    return global ? ENTRY_GLOBAL_ABS : ENTRY_LOCAL_ABS;
  if ((sym->section->flags & CODE) != 0) return global ? ENTRY_GLOBAL_CODE : ENTRY_LOCAL_CODE;
  return global ? ENTRY_GLOBAL_DATA : ENTRY_LOCAL_DATA;
}

bool out_of_range(zel *azel, zel_vma value) {
  hexfmt::address_out_of_range(azel, value, TEKHEX_KIND);
  return false;
}

bool tekhex_write_object_contents(zel *azel) {
  tekhex_init();
  char buffer[MAX_BODY + 1];

  for (const data_struct *d = tekhex_tdata(azel)->data; d != nullptr; d = d->next)
    for (unsigned int group = 0; group < GROUPS; ++group) {
      if (d->chunk_init[group] == 0) continue;
      char *dst = buffer;
      const zel_vma addr = d->vma + group * GROUP_SIZE;
      if (!writevalue(&dst, addr)) return out_of_range(azel, addr);
      for (unsigned int i = 0; i < GROUP_SIZE; ++i)
        dst = hexfmt::put_hex(dst, d->chunk_data[group * GROUP_SIZE + i], 2);
      if (!out(azel, TEKHEX_DATA, buffer, dst)) return false;
    }

  for (const asection *s = azel->sections; s != nullptr; s = s->next) {
    char *dst = buffer;
    writesym(&dst, s->name);
    *dst++ = ENTRY_SECTION;
    // The reader takes back no range that wraps or is this large.
    if (s->size > MAX_SECTION_SIZE) return out_of_range(azel, s->vma + s->size);
    if (!writevalue(&dst, s->vma)) return out_of_range(azel, s->vma);
    if (!writevalue(&dst, s->vma + s->size)) return out_of_range(azel, s->vma + s->size);
    if (!out(azel, TEKHEX_SYMBOL, buffer, dst)) return false;
  }

  for (unsigned int i = 0; azel->outsymbols != nullptr && i < azel->symcount; ++i) {
    const asymbol *const sym = azel->outsymbols[i];
    if (sym == nullptr) break;
    const int digit = entry_digit(sym);
    if (digit == '\0') continue;
    if (digit < 0) {
      zel_set_error(zel_error_wrong_format);
      return false;
    }
    const asection *const section = sym->section != nullptr ? sym->section : zel_abs_section_ptr;
    char *dst = buffer;
    writesym(&dst, section->name);
    *dst++ = static_cast<char>(digit);
    writesym(&dst, sym->name);
    const zel_vma value = sym->value + section->vma;
    if (!writevalue(&dst, value)) return out_of_range(azel, value);
    if (!out(azel, TEKHEX_SYMBOL, buffer, dst)) return false;
  }

  const zel_size_type length = sizeof TERMINATION - 1;
  return zel_bwrite(TERMINATION, length, azel) == length;
}

int tekhex_sizeof_headers(zel *, zel_link_info *) { return 0; }

long tekhex_get_symtab_upper_bound(zel *azel) {
  return static_cast<long>((zel_get_symcount(azel) + 1) * sizeof(asymbol *));
}

long tekhex_canonicalize_symtab(zel *azel, asymbol **table) {
  // Only the symbols read from the file, oldest first.
  long count = 0;
  const tekhex_data_struct *const tdata = tekhex_tdata(azel);
  const tekhex_symbol_struct *const newest = tdata != nullptr ? tdata->symbols : nullptr;
  for (const tekhex_symbol_struct *p = newest; p != nullptr; p = p->prev) ++count;
  long i = count;
  for (tekhex_symbol_struct *p = tdata != nullptr ? tdata->symbols : nullptr; p != nullptr;
       p = p->prev)
    table[--i] = &p->symbol;
  table[count] = nullptr;
  return count;
}

asymbol *tekhex_make_empty_symbol(zel *azel) {
  tekhex_symbol_struct *const sym =
      static_cast<tekhex_symbol_struct *>(zel_zalloc(azel, sizeof(tekhex_symbol_struct)));
  if (sym == nullptr) return nullptr;
  sym->symbol.the_zel = azel;
  return &sym->symbol;
}

void tekhex_get_symbol_info(zel *, asymbol *symbol, symbol_info *ret) {
  zel_symbol_info(symbol, ret);
}

void tekhex_print_symbol(zel *azel, void *afile, asymbol *symbol, zel_print_symbol_type how) {
  FILE *const file = static_cast<FILE *>(afile);
  switch (how) {
    case zel_print_symbol_name:
      std::fprintf(file, "%s", symbol->name);
      break;
    case zel_print_symbol_all:
      zel_print_symbol_vandf(azel, file, symbol);
      std::fprintf(file, " %-5s %s", symbol->section->name, symbol->name);
      break;
    default:
      break;
  }
}

bool tekhex_set_arch_mach(zel *azel, zel_architecture arch, unsigned long mach) {
  return zel_default_set_arch_mach(azel, arch, mach) || arch == zel_arch_unknown;
}

}  // namespace

constinit const zel_target tekhex_vec = zel_simple_make_target({
    .name = "tekhex",
    .flavour = zel_target_tekhex_flavour,
    .object_flags =
        HAS_RELOC | EXEC_P | HAS_LINENO | HAS_DEBUG | HAS_SYMS | HAS_LOCALS | WP_TEXT | D_PAGED,
    .section_flags = ALLOC | LOAD | RELOC | CODE | DATA | ROM | CONTENTS,
    .archives = true,
    .object_p = tekhex_object_p,
    .mkobject = tekhex_mkobject,
    .write_object_contents = tekhex_write_object_contents,
    .get_section_contents = tekhex_get_section_contents,
    .get_symtab_upper_bound = tekhex_get_symtab_upper_bound,
    .canonicalize_symtab = tekhex_canonicalize_symtab,
    .make_empty_symbol = tekhex_make_empty_symbol,
    .print_symbol = tekhex_print_symbol,
    .get_symbol_info = tekhex_get_symbol_info,
    .set_arch_mach = tekhex_set_arch_mach,
    .set_section_contents = tekhex_set_section_contents,
    .sizeof_headers = tekhex_sizeof_headers,
});
