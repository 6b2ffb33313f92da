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

// The digit passes over the keys' bits from `low`: digits of `Bits`,
// `Digits` of them, counted in one pass; answers where the keys ended.
// `n` keys' bytes fit in 32 bits.
template <unsigned int Bits, unsigned int Digits>
keyed *radix_passes(keyed *keys, keyed *other, std::size_t n, unsigned int low) {
  constexpr std::size_t buckets = std::size_t{1} << Bits;
  auto *const counts =
      static_cast<std::uint32_t *>(std::calloc(Digits * buckets, sizeof(std::uint32_t)));
  if (counts == nullptr) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t bits = keys[i].tail >> low;
    for (unsigned int d = 0; d < Digits; ++d)
      ++counts[d * buckets + ((bits >> (d * Bits)) & (buckets - 1))];
  }
  keyed *from = keys, *to = other;
  for (unsigned int d = 0; d < Digits; ++d) {
    // Each bucket's next place, as a byte offset.
    std::uint32_t *const place = &counts[d * buckets];
    const unsigned int shift = low + d * Bits;
    std::uint32_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      const std::uint32_t c = place[b];
      place[b] = at;
      at += c * static_cast<std::uint32_t>(sizeof(keyed));
    }
    char *const base = reinterpret_cast<char *>(to);
    const auto move = [&](const keyed &k) {
      std::uint32_t &at_b = place[(k.tail >> shift) & (buckets - 1)];
      std::memcpy(base + at_b, &k, sizeof k);
      at_b += sizeof k;
    };
    // Four at a time: the loop's own steps cost a third of a key's move.
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      move(from[i]);
      move(from[i + 1]);
      move(from[i + 2]);
      move(from[i + 3]);
    }
    for (; i < n; ++i) move(from[i]);
    std::swap(from, to);
  }
  std::free(counts);
  return from;
}

// Sorts by key_before; the keys end in `keys` or in `other` (room for as
// many), as the answer says.  A large table is sorted on its tail keys by
// their digits from the lowest, each pass stable (a comparison sort of
// random keys spends its time in mispredicted branches), then each run of
// equal tail keys by the whole comparison; a small one, or one whose
// buffers cannot be had, by comparisons alone.  The digits cover only the
// bits in which the keys differ (names' bytes share their top bits, and
// often their last byte's kind), in passes of 12 bits, or of 13 where that
// spares one: each pass reads every key and writes it to a scattered place.
keyed *sort_keys(keyed *keys, keyed *other, std::size_t n) {
  constexpr std::size_t radix_from = 1024;
  std::uint64_t ones = 0, zeros = ~std::uint64_t{0};
  for (std::size_t i = 0; i < n; ++i) {
    ones |= keys[i].tail;
    zeros &= keys[i].tail;
  }
  const std::uint64_t varying = ones & ~zeros;
  const unsigned int low = varying == 0 ? 0 : static_cast<unsigned int>(__builtin_ctzll(varying));
  const unsigned int span =
      varying == 0 ? 0 : 64 - static_cast<unsigned int>(__builtin_clzll(varying)) - low;
  keyed *sorted = nullptr;
  if (n >= radix_from && n <= UINT32_MAX / sizeof(keyed)) {
    switch ((span + 11) / 12) {
      case 0: sorted = keys; break;
      case 1: sorted = radix_passes<12, 1>(keys, other, n, low); break;
      case 2: sorted = radix_passes<12, 2>(keys, other, n, low); break;
      case 3: sorted = radix_passes<12, 3>(keys, other, n, low); break;
      case 4: sorted = radix_passes<12, 4>(keys, other, n, low); break;
      case 5: sorted = radix_passes<12, 5>(keys, other, n, low); break;
      default: sorted = radix_passes<13, 5>(keys, other, n, low); break;
    }
  }
  if (sorted == nullptr) {
    std::sort(keys, keys + n, key_before);
    return keys;
  }
  // Runs of equal tail keys, rare, found by comparing neighbours.
  for (std::size_t i = 1; i < n; ++i) {
    if (sorted[i].tail != sorted[i - 1].tail) continue;
    const std::size_t first = i - 1;
    while (i + 1 < n && sorted[i + 1].tail == sorted[first].tail) ++i;
    std::sort(sorted + first, sorted + i + 1, key_before);
  }
  return sorted;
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

// Copies `len` bytes: the short strings nearly all names are go as two
// words that overlap (or single bytes), without a call.
void copy_string(char *to, const char *from, std::size_t len) {
  if (len >= 8 && len <= 16) {
    std::uint64_t first, last;
    std::memcpy(&first, from, 8);
    std::memcpy(&last, from + len - 8, 8);
    std::memcpy(to, &first, 8);
    std::memcpy(to + len - 8, &last, 8);
  } else if (len >= 4 && len < 8) {
    std::uint32_t first, last;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + len - 4, 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + len - 4, &last, 4);
  } else if (len != 0 && len < 4) {
    to[0] = from[0];
    to[len / 2] = from[len / 2];
    to[len - 1] = from[len - 1];
  } else {
    std::memcpy(to, from, len);
  }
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

namespace {

// An entry outside the hash table for `str`, which no lookup ever meets;
// from the room taken ahead, and once that is used up from room for as
// many again as the table holds (within bounds) taken in one piece: a
// table with no room taken at its start (`.dynstr`) is appended to for
// every global of a library.
std::size_t append_entry(elf_strtab_hash *tab, const char *str) {
  constexpr std::size_t room_min = 256, room_max = 8192;
  if (*str == '\0') return 0;
  ZEL_ASSERT(tab->sec_size == 0);
  void *room = zel_hash_take_room(&tab->table);
  if (room == nullptr) {
    const auto more = static_cast<unsigned int>(std::clamp(tab->size, room_min, room_max));
    if (zel_hash_reserve(&tab->table, more)) room = zel_hash_take_room(&tab->table);
  }
  if (room == nullptr) room = zel_hash_allocate(&tab->table, sizeof(elf_strtab_hash_entry));
  auto *const entry = static_cast<elf_strtab_hash_entry *>(room);
  if (entry == nullptr) return ELF_STRTAB_NO_INDEX;
  entry->root.next = nullptr;
  entry->root.string = str;
  entry->root.hash = 0;
  entry->refcount = 1;
  return give_index(tab, entry);
}

}  // namespace

std::size_t _zel_elf_strtab_append(elf_strtab_hash *tab, const char *str) {
  return append_entry(tab, str);
}

std::size_t _zel_elf_strtab_append_again(elf_strtab_hash *tab, const char *str, std::size_t idx) {
  if (idx != 0 && idx < tab->size && tab->array[idx]->root.string == str &&
      tab->array[idx]->len > 0) {
    ZEL_ASSERT(tab->sec_size == 0);
    ++tab->array[idx]->refcount;
    return idx;
  }
  return append_entry(tab, str);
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
  // Room for the keys and for the sort's second copy of them.
  const auto key_room = std::make_unique_for_overwrite<keyed[]>(2 * tab->size);
  keyed *keys = key_room.get();
  std::size_t n = 0;
  for (std::size_t i = 1; i < tab->size; ++i) {
    ask_for_string(tab, i + STRING_AHEAD, true);
    elf_strtab_hash_entry *const e = tab->array[i];
    if (e->refcount != 0)
      keys[n++] = tail_key(e);
    else
      e->len = 0;
  }
  keys = sort_keys(keys, keys + tab->size, n);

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

  // Offset 0 holds the leading zero byte; an unreferenced string's length
  // is 0 by now.
  zel_size_type size = 1;
  for (std::size_t i = 1; i < tab->size; ++i) {
    elf_strtab_hash_entry *const e = tab->array[i];
    if (e->len > 0) {
      e->u.index = size;
      size += static_cast<zel_size_type>(e->len);
    }
  }
  tab->sec_size = size;

  for (elf_strtab_hash_entry *const e : tails)
    e->u.index = e->u.suffix->u.index + static_cast<zel_size_type>(e->u.suffix->len + e->len);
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
      copy_string(buffer.data() + used, e->root.string, len);
      used += len;
    }
    off += len;
  }
  if (!flush()) return false;
  ZEL_ASSERT(off == tab->sec_size);
  return true;
}
