// Open-addressing hash table with double hashing over prime sizes.
#include "quill/hashtab.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quill/alloc.h"

namespace {

// The primes are the largest below each power of two from 2^3 to 2^32.
constexpr hashval_t table_primes[HTAB_PRIME_COUNT] = {
    7,         13,        31,        61,         127,        251,
    509,       1021,      2039,      4093,       8191,       16381,
    32749,     65521,     131071,    262139,     524287,     1048573,
    2097143,   4194301,   8388593,   16777213,   33554393,   67108859,
    134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291,
};

// Division by an invariant d with 2^(bits-1) < d < 2^bits: with the
// reciprocal m = floor(2^32 (2^bits - d) / d) + 1 and t = (x m) >> 32, the
// quotient is (t + ((x - t) >> 1)) >> (bits - 1), exact for every 32-bit x.
constexpr hashval_t reciprocal(hashval_t d, unsigned bits) {
  const std::uint64_t above = (std::uint64_t{1} << bits) - d;
  return static_cast<hashval_t>((above << 32) / d + 1);
}

constexpr bool fits_bits(hashval_t d, unsigned bits) {
  return (std::uint64_t{1} << (bits - 1)) < d && d < (std::uint64_t{1} << bits);
}

constexpr unsigned first_prime_bits = 3;

struct prime_table {
  prime_ent rows[HTAB_PRIME_COUNT];
};

// Both the prime and the prime less two must share the row's shift.
constexpr bool rows_fit_their_shifts() {
  for (unsigned i = 0; i < HTAB_PRIME_COUNT; ++i)
    if (!fits_bits(table_primes[i], first_prime_bits + i) ||
        !fits_bits(table_primes[i] - 2, first_prime_bits + i))
      return false;
  return true;
}
static_assert(rows_fit_their_shifts());

constexpr prime_table make_prime_table() {
  prime_table t{};
  for (unsigned i = 0; i < HTAB_PRIME_COUNT; ++i) {
    const hashval_t p = table_primes[i];
    const unsigned bits = first_prime_bits + i;
    t.rows[i] = {p, reciprocal(p, bits), reciprocal(p - 2, bits), bits - 1};
  }
  return t;
}

constexpr prime_table computed_primes = make_prime_table();

hashval_t mod_by_reciprocal(hashval_t x, hashval_t divisor, hashval_t inv, hashval_t shift) {
  const hashval_t t = static_cast<hashval_t>((std::uint64_t{x} * inv) >> 32);
  const hashval_t quotient = (t + ((x - t) >> 1)) >> shift;
  return x - quotient * divisor;
}

hashval_t htab_mod(hashval_t hash, const htab *table) {
  const prime_ent &p = prime_tab[table->size_prime_index];
  return mod_by_reciprocal(hash, p.prime, p.inv, p.shift);
}

hashval_t htab_mod_m2(hashval_t hash, const htab *table) {
  const prime_ent &p = prime_tab[table->size_prime_index];
  return 1 + mod_by_reciprocal(hash, p.prime - 2, p.inv_m2, p.shift);
}

// Tables at most this large are not shrunk, however sparse.
constexpr std::size_t min_shrink_size = 32;

bool is_live(const void *entry) {
  return entry != HTAB_EMPTY_ENTRY && entry != HTAB_DELETED_ENTRY;
}

void **allocate_slots(htab *table, std::size_t count) {
  void *const memory = table->alloc_with_arg_f != nullptr
                           ? table->alloc_with_arg_f(table->alloc_arg, count, sizeof(void *))
                           : table->alloc_f(count, sizeof(void *));
  return static_cast<void **>(memory);
}

void free_memory(htab *table, void *memory) {
  if (table->free_f != nullptr)
    table->free_f(memory);
  else if (table->free_with_arg_f != nullptr)
    table->free_with_arg_f(table->alloc_arg, memory);
}

void delete_live_elements(htab *table) {
  if (table->del_f == nullptr)
    return;
  for (std::size_t i = table->size; i-- > 0;)
    if (is_live(table->entries[i]))
      table->del_f(table->entries[i]);
}

// The first empty slot of the probe sequence; used while rehashing, when no
// element can match and there are no deleted markers.
void **find_empty_slot_for_expand(htab *table, hashval_t hash) {
  hashval_t index = htab_mod(hash, table);
  const std::size_t size = table->size;
  void **slot = table->entries + index;
  if (*slot == HTAB_EMPTY_ENTRY)
    return slot;
  const hashval_t step = htab_mod_m2(hash, table);
  for (;;) {
    index += step;
    if (index >= size)
      index -= size;
    slot = table->entries + index;
    if (*slot == HTAB_EMPTY_ENTRY)
      return slot;
  }
}

// Grows, shrinks or only rehashes (dropping deleted markers).  Returns 0 and
// leaves the table as it was when the new array cannot be allocated.
int htab_expand(htab *table) {
  void **const old_entries = table->entries;
  const std::size_t old_size = table->size;
  const std::size_t live = table->n_elements - table->n_deleted;

  unsigned int new_index = table->size_prime_index;
  std::size_t new_size = old_size;
  if (old_size < live * 2 || (live * 8 < old_size && old_size > min_shrink_size)) {
    new_index = higher_prime_index(live * 2);
    new_size = prime_tab[new_index].prime;
  }

  void **const new_entries = allocate_slots(table, new_size);
  if (new_entries == nullptr)
    return 0;
  table->entries = new_entries;
  table->size = new_size;
  table->size_prime_index = new_index;
  table->n_elements = live;
  table->n_deleted = 0;

  for (std::size_t i = 0; i < old_size; ++i) {
    void *const element = old_entries[i];
    if (is_live(element))
      *find_empty_slot_for_expand(table, table->hash_f(element)) = element;
  }
  free_memory(table, old_entries);
  return 1;
}

// lookup2's mixing step.
void mix(hashval_t &a, hashval_t &b, hashval_t &c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

constexpr hashval_t golden_ratio = 0x9e3779b9;
constexpr hashval_t pointer_hash_seed = 0x42135234;

hashval_t hash_pointer(const void *p) {
  const auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  hashval_t a = golden_ratio + static_cast<hashval_t>(v >> 32);
  hashval_t b = golden_ratio + static_cast<hashval_t>(v);
  hashval_t c = pointer_hash_seed;
  mix(a, b, c);
  return c;
}

int eq_pointer(const void *a, const void *b) { return a == b; }

hashval_t word_at(const unsigned char *k) {
  return hashval_t{k[0]} | hashval_t{k[1]} << 8 | hashval_t{k[2]} << 16 |
         hashval_t{k[3]} << 24;
}

}  // namespace

const prime_ent prime_tab[HTAB_PRIME_COUNT] = {
#define ROW(i) computed_primes.rows[i]
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),
    ROW(8),  ROW(9),  ROW(10), ROW(11), ROW(12), ROW(13), ROW(14), ROW(15),
    ROW(16), ROW(17), ROW(18), ROW(19), ROW(20), ROW(21), ROW(22), ROW(23),
    ROW(24), ROW(25), ROW(26), ROW(27), ROW(28), ROW(29),
#undef ROW
};

htab_hash htab_hash_pointer = hash_pointer;
htab_eq htab_eq_pointer = eq_pointer;

unsigned int higher_prime_index(unsigned long n) {
  unsigned int low = 0;
  unsigned int high = HTAB_PRIME_COUNT;
  while (low != high) {
    const unsigned int mid = low + (high - low) / 2;
    if (n > prime_tab[mid].prime)
      low = mid + 1;
    else
      high = mid;
  }
  if (low == HTAB_PRIME_COUNT) {
    std::fprintf(stderr, "Cannot find prime bigger than %lu\n", n);
    std::abort();
  }
  return low;
}

htab_t htab_create_typed_alloc(std::size_t size, htab_hash hash_f, htab_eq eq_f,
                               htab_del del_f, htab_alloc alloc_tab_f, htab_alloc alloc_f,
                               htab_free free_f) {
  const unsigned int index = higher_prime_index(size);
  size = prime_tab[index].prime;
  auto *const table = static_cast<htab *>(alloc_tab_f(1, sizeof(htab)));
  if (table == nullptr)
    return nullptr;
  auto **const entries = static_cast<void **>(alloc_f(size, sizeof(void *)));
  if (entries == nullptr) {
    if (free_f != nullptr)
      free_f(table);
    return nullptr;
  }
  *table = htab{};
  table->hash_f = hash_f;
  table->eq_f = eq_f;
  table->del_f = del_f;
  table->entries = entries;
  table->size = size;
  table->size_prime_index = index;
  table->alloc_f = alloc_f;
  table->free_f = free_f;
  return table;
}

htab_t htab_create_alloc(std::size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f,
                         htab_alloc alloc_f, htab_free free_f) {
  return htab_create_typed_alloc(size, hash_f, eq_f, del_f, alloc_f, alloc_f, free_f);
}

htab_t htab_create_alloc_ex(std::size_t size, htab_hash hash_f, htab_eq eq_f,
                            htab_del del_f, void *alloc_arg,
                            htab_alloc_with_arg alloc_f, htab_free_with_arg free_f) {
  const unsigned int index = higher_prime_index(size);
  size = prime_tab[index].prime;
  auto *const table = static_cast<htab *>(alloc_f(alloc_arg, 1, sizeof(htab)));
  if (table == nullptr)
    return nullptr;
  auto **const entries = static_cast<void **>(alloc_f(alloc_arg, size, sizeof(void *)));
  if (entries == nullptr) {
    if (free_f != nullptr)
      free_f(alloc_arg, table);
    return nullptr;
  }
  *table = htab{};
  table->hash_f = hash_f;
  table->eq_f = eq_f;
  table->del_f = del_f;
  table->entries = entries;
  table->size = size;
  table->size_prime_index = index;
  table->alloc_arg = alloc_arg;
  table->alloc_with_arg_f = alloc_f;
  table->free_with_arg_f = free_f;
  return table;
}

htab_t htab_create(std::size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f) {
  return htab_create_alloc(size, hash_f, eq_f, del_f, xcalloc, std::free);
}

htab_t htab_try_create(std::size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f) {
  return htab_create_alloc(size, hash_f, eq_f, del_f, std::calloc, std::free);
}

void htab_set_functions_ex(htab_t table, htab_hash hash_f, htab_eq eq_f, htab_del del_f,
                           void *alloc_arg, htab_alloc_with_arg alloc_f,
                           htab_free_with_arg free_f) {
  table->hash_f = hash_f;
  table->eq_f = eq_f;
  table->del_f = del_f;
  table->alloc_arg = alloc_arg;
  table->alloc_with_arg_f = alloc_f;
  table->free_with_arg_f = free_f;
}

void htab_delete(htab_t table) {
  delete_live_elements(table);
  free_memory(table, table->entries);
  free_memory(table, table);
}

void htab_empty(htab_t table) {
  delete_live_elements(table);
  // A very large array is given back, so that a table that was once big does
  // not keep its memory (and its clearing cost) for ever.
  constexpr std::size_t kept_array_bytes = 1024 * 1024;
  constexpr std::size_t fresh_array_bytes = 1024;
  bool cleared = false;
  if (table->size > kept_array_bytes / sizeof(void *)) {
    const unsigned int index = higher_prime_index(fresh_array_bytes / sizeof(void *));
    const std::size_t size = prime_tab[index].prime;
    void **const entries = allocate_slots(table, size);
    // Without a fresh array the old one is kept and cleared: the table must
    // stay usable.
    if (entries != nullptr) {
      free_memory(table, table->entries);
      table->entries = entries;
      table->size = size;
      table->size_prime_index = index;
      cleared = true;
    }
  }
  if (!cleared)
    std::memset(static_cast<void *>(table->entries), 0, table->size * sizeof(void *));
  table->n_elements = 0;
  table->n_deleted = 0;
}

void *htab_find_with_hash(htab_t table, const void *key, hashval_t hash) {
  table->searches++;
  hashval_t index = htab_mod(hash, table);
  void *entry = table->entries[index];
  if (entry == HTAB_EMPTY_ENTRY ||
      (entry != HTAB_DELETED_ENTRY && table->eq_f(entry, key)))
    return entry;
  const hashval_t step = htab_mod_m2(hash, table);
  const std::size_t size = table->size;
  for (;;) {
    table->collisions++;
    index += step;
    if (index >= size)
      index -= size;
    entry = table->entries[index];
    if (entry == HTAB_EMPTY_ENTRY ||
        (entry != HTAB_DELETED_ENTRY && table->eq_f(entry, key)))
      return entry;
  }
}

void *htab_find(htab_t table, const void *key) {
  return htab_find_with_hash(table, key, table->hash_f(key));
}

void **htab_find_slot_with_hash(htab_t table, const void *key, hashval_t hash,
                                insert_option option) {
  if (option == INSERT && table->n_elements * 4 >= table->size * 3 &&
      htab_expand(table) == 0)
    return nullptr;

  table->searches++;
  const std::size_t size = table->size;
  hashval_t index = htab_mod(hash, table);
  void **first_deleted = nullptr;
  void **slot = table->entries + index;
  hashval_t step = 0;
  for (;;) {
    void *const entry = *slot;
    if (entry == HTAB_EMPTY_ENTRY)
      break;
    if (entry == HTAB_DELETED_ENTRY) {
      if (first_deleted == nullptr)
        first_deleted = slot;
    } else if (table->eq_f(entry, key)) {
      return slot;
    }
    if (step == 0)
      step = htab_mod_m2(hash, table);
    table->collisions++;
    index += step;
    if (index >= size)
      index -= size;
    slot = table->entries + index;
  }

  if (option == NO_INSERT)
    return nullptr;
  if (first_deleted != nullptr) {
    // The marker was already counted in n_elements.
    table->n_deleted--;
    *first_deleted = HTAB_EMPTY_ENTRY;
    return first_deleted;
  }
  table->n_elements++;
  return slot;
}

void **htab_find_slot(htab_t table, const void *key, insert_option option) {
  return htab_find_slot_with_hash(table, key, table->hash_f(key), option);
}

void htab_clear_slot(htab_t table, void **slot) {
  if (slot < table->entries || slot >= table->entries + table->size || !is_live(*slot))
    std::abort();
  if (table->del_f != nullptr)
    table->del_f(*slot);
  *slot = HTAB_DELETED_ENTRY;
  table->n_deleted++;
}

void htab_remove_elt_with_hash(htab_t table, const void *key, hashval_t hash) {
  void **const slot = htab_find_slot_with_hash(table, key, hash, NO_INSERT);
  if (slot == nullptr)
    return;
  if (table->del_f != nullptr)
    table->del_f(*slot);
  *slot = HTAB_DELETED_ENTRY;
  table->n_deleted++;
}

void htab_remove_elt(htab_t table, const void *key) {
  htab_remove_elt_with_hash(table, key, table->hash_f(key));
}

void htab_traverse_noresize(htab_t table, htab_trav callback, void *info) {
  for (std::size_t i = 0; i < table->size; ++i) {
    void **const slot = table->entries + i;
    if (is_live(*slot) && !callback(slot, info))
      break;
  }
}

void htab_traverse(htab_t table, htab_trav callback, void *info) {
  // A failed shrink leaves the table as it was, which traverses just as well.
  if (htab_elements(table) * 8 < table->size && table->size > min_shrink_size)
    htab_expand(table);
  htab_traverse_noresize(table, callback, info);
}

std::size_t htab_size(htab_t table) { return table->size; }

std::size_t htab_elements(htab_t table) { return table->n_elements - table->n_deleted; }

double htab_collisions(htab_t table) {
  if (table->searches == 0)
    return 0.0;
  return static_cast<double>(table->collisions) / table->searches;
}

hashval_t htab_hash_string(const void *string) {
  // r = r * 67 + c - 113 per byte.  Four bytes are folded in at once with
  // the powers of 67, which gives the same value with a quarter of the
  // multiplications on the dependency chain; each byte is still tested for
  // the terminator before the next one is read.
  constexpr hashval_t k1 = 67, k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;
  constexpr hashval_t bias = 113;
  const auto *s = static_cast<const unsigned char *>(string);
  hashval_t r = 0;
  for (;; s += 4) {
    if (s[0] == 0)
      return r;
    const hashval_t c0 = s[0] - bias;
    if (s[1] == 0)
      return r * k1 + c0;
    const hashval_t c1 = s[1] - bias;
    if (s[2] == 0)
      return r * k2 + c0 * k1 + c1;
    const hashval_t c2 = s[2] - bias;
    if (s[3] == 0)
      return r * k3 + c0 * k2 + c1 * k1 + c2;
    const hashval_t c3 = s[3] - bias;
    r = r * k4 + c0 * k3 + c1 * k2 + c2 * k1 + c3;
  }
}

hashval_t iterative_hash(const void *bytes, std::size_t length, hashval_t initval) {
  const auto *k = static_cast<const unsigned char *>(bytes);
  hashval_t a = golden_ratio;
  hashval_t b = golden_ratio;
  hashval_t c = initval;
  constexpr std::size_t block = 12;
  std::size_t left = length;
  for (; left >= block; left -= block, k += block) {
    a += word_at(k);
    b += word_at(k + 4);
    c += word_at(k + 8);
    mix(a, b, c);
  }
  c += static_cast<hashval_t>(length);
  // The lowest byte of c holds the length, so the tail starts one byte up.
  switch (left) {
  case 11: c += hashval_t{k[10]} << 24; [[fallthrough]];
  case 10: c += hashval_t{k[9]} << 16; [[fallthrough]];
  case 9: c += hashval_t{k[8]} << 8; [[fallthrough]];
  case 8: b += hashval_t{k[7]} << 24; [[fallthrough]];
  case 7: b += hashval_t{k[6]} << 16; [[fallthrough]];
  case 6: b += hashval_t{k[5]} << 8; [[fallthrough]];
  case 5: b += k[4]; [[fallthrough]];
  case 4: a += hashval_t{k[3]} << 24; [[fallthrough]];
  case 3: a += hashval_t{k[2]} << 16; [[fallthrough]];
  case 2: a += hashval_t{k[1]} << 8; [[fallthrough]];
  case 1: a += k[0]; break;
  default: break;
  }
  mix(a, b, c);
  return c;
}
