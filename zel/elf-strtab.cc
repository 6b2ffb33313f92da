// The ELF string-table builder: strings get small indices while they are
// added, unreferenced strings are dropped at finalisation, a string that is
// the tail of a longer one shares its bytes, and each index then maps to a
// byte offset.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "elf-zel-write.h"

namespace {

constexpr std::size_t INITIAL_ALLOCED = 64;

zel_hash_entry *elf_strtab_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                        const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(elf_strtab_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zel_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *const ret = reinterpret_cast<elf_strtab_hash_entry *>(entry);
    ret->u.index = ~zel_size_type{0};
    ret->refcount = 0;
    ret->len = 0;
  }
  return entry;
}

// Orders strings by their last characters: strings ending alike stand
// together, a tail before the longer strings that end in it.  Lengths
// include the terminator.
int strrevcmp(const elf_strtab_hash_entry *A, const elf_strtab_hash_entry *B) {
  const unsigned int lenA = static_cast<unsigned int>(A->len) - 1;
  const unsigned int lenB = static_cast<unsigned int>(B->len) - 1;
  const auto *s = reinterpret_cast<const unsigned char *>(A->root.string) + lenA - 1;
  const auto *t = reinterpret_cast<const unsigned char *>(B->root.string) + lenB - 1;
  int l = static_cast<int>(lenA < lenB ? lenA : lenB);
  while (l) {
    if (*s != *t) return static_cast<int>(*s) - static_cast<int>(*t);
    --s;
    --t;
    --l;
  }
  return static_cast<int>(lenA) - static_cast<int>(lenB);
}

// A string to sort with the key of its last eight bytes, last first: the
// key orders as strrevcmp orders the strings (strings hold no zero byte, so
// a shorter tail pads below any byte of a longer string), and the strings
// are only read again when those bytes are all equal.
struct keyed {
  std::uint64_t tail;
  elf_strtab_hash_entry *entry;
};

// Bytes read as a little-endian word, so that a later byte ranks higher.
template <typename T>
std::uint64_t load_le(const unsigned char *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big)
    return __builtin_bswap64(v) >> (64 - 8 * sizeof v);
  return v;
}

// The last eight bytes read as one little-endian word put the last byte on
// top; a shorter string lies in the top of a zeroed word.  A short string
// is read as two words that overlap, not copied byte by byte: most names
// are shorter than the key.
keyed tail_key(elf_strtab_hash_entry *e) {
  const auto *const s = reinterpret_cast<const unsigned char *>(e->root.string);
  const std::size_t len = static_cast<std::size_t>(e->len) - 1;
  std::uint64_t tail;
  if (len >= 8)
    tail = load_le<std::uint64_t>(s + len - 8);
  else if (len >= 4)
    tail = load_le<std::uint32_t>(s + len - 4) << 32 | load_le<std::uint32_t>(s) << (64 - 8 * len);
  else if (len >= 2)
    tail = load_le<std::uint16_t>(s + len - 2) << 48 | load_le<std::uint16_t>(s) << (64 - 8 * len);
  else
    tail = std::uint64_t{s[0]} << 56;
  return {tail, e};
}

// Whether A (lengths with terminators) is a tail of the longer B.
bool is_suffix(const elf_strtab_hash_entry *A, const elf_strtab_hash_entry *B) {
  if (A->len >= B->len) return false;
  return std::memcmp(A->root.string + A->len - 1, B->root.string + B->len - 1, 1) == 0 &&
         std::memcmp(A->root.string, B->root.string + B->len - A->len, A->len - 1) == 0;
}

// is_suffix from the keys where they hold the answer: a string of fewer
// than eight bytes lies whole in its key (its last key byte is zero), so
// only longer strings with equal keys are read.
bool is_suffix_key(const keyed &a, const keyed &b) {
  if ((a.tail & 0xff) == 0) {
    const unsigned int n = a.tail == 0 ? 0 : 8 - static_cast<unsigned int>(__builtin_ctzll(a.tail)) / 8;
    // B ends in A's bytes and has a byte before them.
    return (n == 0 || ((a.tail ^ b.tail) >> (64 - 8 * n)) == 0) &&
           ((b.tail >> (8 * (7 - n))) & 0xff) != 0;
  }
  return a.tail == b.tail && is_suffix(a.entry, b.entry);
}

// Whether the two strings are equal (keys equal and lengths equal, then
// the bytes before the key).
bool is_same_key(const keyed &a, const keyed &b) {
  return a.tail == b.tail && a.entry->len == b.entry->len &&
         std::memcmp(a.entry->root.string, b.entry->root.string,
                     static_cast<std::size_t>(a.entry->len) - 1) == 0;
}

// Orders keys as strrevcmp orders their strings.  Equal strings (an
// appended string and another addition of it) order by index, the first
// added last, so that the finishing walk meets it first.
bool key_before(const keyed &a, const keyed &b) {
  if (a.tail != b.tail) return a.tail < b.tail;
  const int order = strrevcmp(a.entry, b.entry);
  if (order != 0) return order < 0;
  return a.entry->u.index > b.entry->u.index;
}

// Sorts by key_before.  A large table is sorted on its tail keys by their
// digits from the lowest, each pass stable (a comparison sort of random
// keys spends its time in mispredicted branches), then each run of equal
// tail keys by the whole comparison; a small one, or one whose second
// buffer cannot be had, by comparisons alone.
void sort_keys(keyed *keys, std::size_t n) {
  constexpr unsigned int digit_bits = 11, digits = (64 + digit_bits - 1) / digit_bits;
  constexpr std::size_t buckets = std::size_t{1} << digit_bits, radix_from = 1024;
  auto *const other =
      n >= radix_from ? static_cast<keyed *>(std::malloc(n * sizeof(keyed))) : nullptr;
  auto *const counts = other != nullptr ? static_cast<std::size_t *>(
                                              std::calloc(digits * buckets, sizeof(std::size_t)))
                                        : nullptr;
  if (counts == nullptr) {
    std::free(other);
    std::sort(keys, keys + n, key_before);
    return;
  }
  // Every digit's counts in one pass; a digit that all keys share moves
  // nothing and is skipped.
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned int d = 0; d < digits; ++d)
      ++counts[d * buckets + ((keys[i].tail >> (d * digit_bits)) & (buckets - 1))];
  keyed *from = keys, *to = other;
  for (unsigned int d = 0; d < digits; ++d) {
    std::size_t *const count = &counts[d * buckets];
    const unsigned int shift = d * digit_bits;
    if (count[(from[0].tail >> shift) & (buckets - 1)] == n) continue;
    std::size_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      const std::size_t c = count[b];
      count[b] = at;
      at += c;
    }
    for (std::size_t i = 0; i < n; ++i)
      to[count[(from[i].tail >> shift) & (buckets - 1)]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys) std::memcpy(keys, from, n * sizeof(keyed));
  std::free(counts);
  std::free(other);
  // Runs of equal tail keys, rare, found by comparing neighbours.
  for (std::size_t i = 1; i < n; ++i) {
    if (keys[i].tail != keys[i - 1].tail) continue;
    const std::size_t first = i - 1;
    while (i + 1 < n && keys[i + 1].tail == keys[first].tail) ++i;
    std::sort(keys + first, keys + i + 1, key_before);
  }
}

// The passes over the strings in index order read each string, and the
// strings lie scattered over memory: each asks for the string some
// indices ahead, its last bytes (the sort key) or its first.
constexpr std::size_t STRING_AHEAD = 8;

void ask_for_string(const elf_strtab_hash *tab, std::size_t i, bool tail) {
  if (i >= tab->size) return;
  const elf_strtab_hash_entry *const e = tab->array[i];
  if (e->len <= 0) return;
  __builtin_prefetch(e->root.string + (tail ? e->len - 1 : 0));
}

}  // namespace

elf_strtab_hash *_zel_elf_strtab_init(std::size_t expected, std::size_t appended,
                                      zel *room_owner) {
  auto *const table = static_cast<elf_strtab_hash *>(zel_malloc(sizeof(elf_strtab_hash)));
  if (table == nullptr) return nullptr;
  if (!zel_hash_table_init_n(&table->table, elf_strtab_hash_newfunc, sizeof(elf_strtab_hash_entry),
                             zel_hash_size_for(expected))) {
    std::free(table);
    return nullptr;
  }
  table->table.room_owner = room_owner;
  // The appended strings' entries are taken in one piece; a failure here
  // only leaves them to be allocated one by one.
  if (appended != 0 && appended <= UINT_MAX)
    (void)zel_hash_reserve(&table->table, static_cast<unsigned int>(appended));
  table->sec_size = 0;
  table->size = 1;
  table->alloced = std::max<std::size_t>(INITIAL_ALLOCED, expected + appended + 1);
  table->array = static_cast<elf_strtab_hash_entry **>(
      zel_malloc(table->alloced * sizeof(elf_strtab_hash_entry *)));
  if (table->array == nullptr) {
    zel_hash_table_free(&table->table);
    std::free(table);
    return nullptr;
  }
  table->array[0] = nullptr;
  return table;
}

void _zel_elf_strtab_free(elf_strtab_hash *tab) {
  if (tab == nullptr) return;
  zel_hash_table_free(&tab->table);
  std::free(tab->array);
  std::free(tab);
}

std::size_t _zel_elf_strtab_add(elf_strtab_hash *tab, const char *str, bool copy) {
  if (*str == '\0') return 0;
  return _zel_elf_strtab_add_hashed(tab, str, zel_hash_string(str, nullptr), copy);
}

namespace {

// Gives an entry without an index its length and the next index.
std::size_t give_index(elf_strtab_hash *tab, elf_strtab_hash_entry *entry) {
  const std::size_t length = std::strlen(entry->root.string) + 1;
  // Strings of 2 GiB and more are not supported.
  ZEL_ASSERT(length <= static_cast<std::size_t>(INT_MAX));
  entry->len = static_cast<int>(length);
  if (tab->size == tab->alloced) {
    const std::size_t amt = sizeof(elf_strtab_hash_entry *);
    tab->alloced *= 2;
    tab->array = static_cast<elf_strtab_hash_entry **>(
        zel_realloc_or_free(tab->array, tab->alloced * amt));
    if (tab->array == nullptr) return ELF_STRTAB_NO_INDEX;
  }
  entry->u.index = tab->size++;
  tab->array[entry->u.index] = entry;
  return entry->u.index;
}

}  // namespace

std::size_t _zel_elf_strtab_add_hashed(elf_strtab_hash *tab, const char *str, unsigned long hash,
                                       bool copy) {
  if (*str == '\0') return 0;
  ZEL_ASSERT(tab->sec_size == 0);
  auto *const entry = reinterpret_cast<elf_strtab_hash_entry *>(
      zel_hash_lookup_hashed(&tab->table, str, hash, true, copy));
  if (entry == nullptr) return ELF_STRTAB_NO_INDEX;

  entry->refcount++;
  if (entry->len == 0) return give_index(tab, entry);
  return entry->u.index;
}

std::size_t _zel_elf_strtab_append(elf_strtab_hash *tab, const char *str) {
  if (*str == '\0') return 0;
  ZEL_ASSERT(tab->sec_size == 0);
  auto *const entry = static_cast<elf_strtab_hash_entry *>(
      zel_hash_allocate(&tab->table, sizeof(elf_strtab_hash_entry)));
  if (entry == nullptr) return ELF_STRTAB_NO_INDEX;
  // Outside the hash table: no lookup ever meets it.
  entry->root.next = nullptr;
  entry->root.string = str;
  entry->root.hash = 0;
  entry->refcount = 1;
  return give_index(tab, entry);
}

std::size_t _zel_elf_strtab_append_again(elf_strtab_hash *tab, const char *str, std::size_t idx) {
  if (idx != 0 && idx < tab->size && tab->array[idx]->root.string == str &&
      tab->array[idx]->len > 0) {
    ZEL_ASSERT(tab->sec_size == 0);
    ++tab->array[idx]->refcount;
    return idx;
  }
  return _zel_elf_strtab_append(tab, str);
}

void _zel_elf_strtab_addref(elf_strtab_hash *tab, std::size_t idx) {
  if (idx == 0 || idx == ELF_STRTAB_NO_INDEX) return;
  ZEL_ASSERT(tab->sec_size == 0);
  ZEL_ASSERT(idx < tab->size);
  if (idx >= tab->size) return;
  ++tab->array[idx]->refcount;
}

void _zel_elf_strtab_delref(elf_strtab_hash *tab, std::size_t idx) {
  if (idx == 0 || idx == ELF_STRTAB_NO_INDEX) return;
  ZEL_ASSERT(tab->sec_size == 0);
  ZEL_ASSERT(idx < tab->size);
  if (idx >= tab->size) return;
  ZEL_ASSERT(tab->array[idx]->refcount > 0);
  if (tab->array[idx]->refcount > 0) --tab->array[idx]->refcount;
}

unsigned int _zel_elf_strtab_refcount(elf_strtab_hash *tab, std::size_t idx) {
  if (idx == 0 || idx >= tab->size) return 0;
  return tab->array[idx]->refcount;
}

void _zel_elf_strtab_clear_all_refs(elf_strtab_hash *tab) {
  for (std::size_t idx = 1; idx < tab->size; ++idx) tab->array[idx]->refcount = 0;
}

strtab_save *_zel_elf_strtab_save(elf_strtab_hash *tab) {
  const std::size_t amt = sizeof(strtab_save) + tab->size * sizeof(unsigned int);
  auto *const save = static_cast<strtab_save *>(zel_malloc(amt));
  if (save == nullptr) return nullptr;
  save->size = tab->size;
  for (std::size_t idx = 1; idx < tab->size; ++idx) save->refcount[idx] = tab->array[idx]->refcount;
  return save;
}

void _zel_elf_strtab_restore(elf_strtab_hash *tab, const strtab_save *save) {
  ZEL_ASSERT(tab->sec_size == 0);
  ZEL_ASSERT(save->size <= tab->size);
  if (save->size > tab->size) return;
  const std::size_t curr_size = tab->size;
  for (std::size_t idx = 1; idx < save->size; ++idx)
    tab->array[idx]->refcount = save->refcount[idx];
  for (std::size_t idx = save->size; idx < curr_size; ++idx) {
    // Left in the hash table; a new addition gives them a fresh index.
    tab->array[idx]->refcount = 0;
    tab->array[idx]->len = 0;
  }
  tab->size = save->size;
}

zel_size_type _zel_elf_strtab_size(const elf_strtab_hash *tab) {
  return tab->sec_size != 0 ? tab->sec_size : tab->size;
}

void _zel_elf_strtab_finalize(elf_strtab_hash *tab) {
  // The referenced strings, sorted as strrevcmp sorts them.
  const auto key_room = std::make_unique_for_overwrite<keyed[]>(tab->size);
  keyed *const keys = key_room.get();
  std::size_t n = 0;
  for (std::size_t i = 1; i < tab->size; ++i) {
    ask_for_string(tab, i + STRING_AHEAD, true);
    elf_strtab_hash_entry *const e = tab->array[i];
    if (e->refcount != 0)
      keys[n++] = tail_key(e);
    else
      e->len = 0;
  }
  sort_keys(keys, n);

  // Walking backwards, every tail of the current keeper merges into it, and
  // so does an equal string: the first added keeps the place a single entry
  // of it would have had.  The keys decide most cases, so only the tails'
  // entries are written, and listed for their offsets.
  std::vector<elf_strtab_hash_entry *> tails;
  if (n != 0) {
    const keyed *last = &keys[n - 1];
    for (std::size_t i = n - 1; i-- > 0;) {
      if (is_suffix_key(keys[i], *last) || is_same_key(keys[i], *last)) {
        elf_strtab_hash_entry *const e = keys[i].entry;
        e->u.suffix = last->entry;
        e->len = -e->len;
        tails.push_back(e);
      } else {
        last = &keys[i];
      }
    }
  }

  // Offset 0 holds the leading zero byte.
  zel_size_type size = 1;
  for (std::size_t i = 1; i < tab->size; ++i) {
    elf_strtab_hash_entry *const e = tab->array[i];
    if (e->refcount != 0 && e->len > 0) {
      e->u.index = size;
      size += static_cast<zel_size_type>(e->len);
    }
  }
  tab->sec_size = size;

  for (elf_strtab_hash_entry *const e : tails)
    e->u.index = e->u.suffix->u.index + static_cast<zel_size_type>(e->u.suffix->len + e->len);
}

zel_size_type _zel_elf_strtab_offset(elf_strtab_hash *tab, std::size_t idx) {
  if (idx == 0) return 0;
  ZEL_ASSERT(idx < tab->size);
  ZEL_ASSERT(tab->sec_size != 0);
  if (idx >= tab->size) return 0;
  elf_strtab_hash_entry *const entry = tab->array[idx];
  ZEL_ASSERT(entry->refcount > 0);
  if (entry->refcount > 0) entry->refcount--;
  return entry->u.index;
}

bool _zel_elf_strtab_emit(zel *azel, elf_strtab_hash *tab) {
  // The strings go out gathered in pieces of this size rather than one
  // write each (a link's symbol names are over a hundred thousand); each is
  // copied in plainly, the piece's room being known.
  constexpr std::size_t piece = 64 * 1024;
  std::vector<char> buffer(piece);
  std::size_t used = 0;
  const auto flush = [&] {
    const zel_size_type n = used;
    used = 0;
    return n == 0 || zel_bwrite(buffer.data(), n, azel) == n;
  };
  buffer[used++] = '\0';
  zel_size_type off = 1;
  for (std::size_t i = 1; i < tab->size; ++i) {
    ask_for_string(tab, i + STRING_AHEAD, false);
    const elf_strtab_hash_entry *const e = tab->array[i];
    ZEL_ASSERT(e->refcount == 0);
    if (e->len <= 0) continue;
    const auto len = static_cast<zel_size_type>(e->len);
    if (used + len > piece && !flush()) return false;
    if (len >= piece) {
      if (zel_bwrite(e->root.string, len, azel) != len) return false;
    } else {
      std::memcpy(buffer.data() + used, e->root.string, len);
      used += len;
    }
    off += len;
  }
  if (!flush()) return false;
  ZEL_ASSERT(off == tab->sec_size);
  return true;
}
