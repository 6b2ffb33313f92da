// The library's string hash table.  Entries, keys and bucket arrays live in
// the table's arena and are freed together with it; no entry is freed singly.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include "libzel-internal.h"
#include "quill/objalloc.h"
#include "hash-walk.h"
#include "record-pool.h"

namespace {

const unsigned long growth_primes[] = {
    31,       61,        127,       251,       509,        1021,       2039,
    4093,     8191,      16381,     32749,     65521,      131071,     262139,
    524287,   1048573,   2097143,   4194301,   8388593,    16777213,   33554393,
    67108859, 134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291UL,
};

const unsigned int default_size_primes[] = {
    31, 61, 127, 251, 509, 1021, 2039, 4091, 8191, 16381, 32749, 65537,
};

unsigned int zel_default_hash_table_size = 4051;

constexpr unsigned int traverse_ahead = zel_hash_walk::ahead;

// The entries of a table with a record pool's room are taken this many at
// a time at least, and at most.
constexpr unsigned int POOLED_ENTRIES_MIN = 256;
constexpr unsigned int POOLED_ENTRIES_MAX = 8192;

unsigned long hash_mix(unsigned long hash, unsigned long c) {
  hash += c + (c << 17);
  hash ^= hash >> 2;
  return hash;
}

// What `hash_mix` adds for each byte, looked up rather than shifted.
constexpr auto byte_terms = [] {
  std::array<unsigned long, 256> terms{};
  for (unsigned long c = 0; c < terms.size(); ++c) terms[c] = c + (c << 17);
  return terms;
}();

unsigned long hash_mix_byte(unsigned long hash, unsigned char c) {
  hash += byte_terms[c];
  hash ^= hash >> 2;
  return hash;
}

}  // namespace

unsigned long zel_hash_string(const char *string, std::size_t *length) {
  // Bytes mixed four to a turn of the loop, each through the table: the
  // same value as the plain byte loop in about half the instructions
  // (symbol names are short, so no separate scan for the length first).
  const unsigned char *s = reinterpret_cast<const unsigned char *>(string);
  unsigned long hash = 0;
  for (;; s += 4) {
    if (s[0] == '\0') break;
    hash = hash_mix_byte(hash, s[0]);
    if (s[1] == '\0') {
      s += 1;
      break;
    }
    hash = hash_mix_byte(hash, s[1]);
    if (s[2] == '\0') {
      s += 2;
      break;
    }
    hash = hash_mix_byte(hash, s[2]);
    if (s[3] == '\0') {
      s += 3;
      break;
    }
    hash = hash_mix_byte(hash, s[3]);
  }
  const std::size_t len = reinterpret_cast<const char *>(s) - string;
  hash = hash_mix(hash, len);
  if (length != nullptr) *length = len;
  return hash;
}

bool zel_hash_table_init_n(zel_hash_table *table, zel_hash_newfunc_type newfunc,
                           unsigned int entsize, unsigned int size) {
  table->memory = objalloc_create();
  if (table->memory == nullptr) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  const std::size_t alloc = std::size_t{size} * sizeof(zel_hash_entry *);
  table->table = static_cast<zel_hash_entry **>(objalloc_alloc(table->memory, alloc));
  if (table->table == nullptr) {
    objalloc_free(table->memory);
    table->memory = nullptr;
    zel_set_error(zel_error_no_memory);
    return false;
  }
  std::memset(table->table, 0, alloc);
  table->size = size;
  table->entsize = entsize;
  table->count = 0;
  table->frozen = 0;
  table->newfunc = newfunc;
  table->before_change = nullptr;
  table->before_change_data = nullptr;
  table->before_bucket_change = nullptr;
  table->in_order = nullptr;
  table->entry_room = nullptr;
  table->entry_room_left = 0;
  table->room_owner = nullptr;
  return true;
}

bool zel_hash_table_init(zel_hash_table *table, zel_hash_newfunc_type newfunc,
                         unsigned int entsize) {
  return zel_hash_table_init_n(table, newfunc, entsize, zel_default_hash_table_size);
}

void zel_hash_table_free(zel_hash_table *table) {
  delete table->in_order;
  table->in_order = nullptr;
  if (table->memory != nullptr) objalloc_free(table->memory);
  table->memory = nullptr;
  table->table = nullptr;
  table->entry_room = nullptr;
  table->entry_room_left = 0;
}

zel_hash_entry *zel_hash_lookup(zel_hash_table *table, const char *string, bool create, bool copy) {
  return zel_hash_lookup_hashed(table, string, zel_hash_string(string, nullptr), create, copy);
}

namespace {

// Grows the table once its count passes three quarters of its size; `e`,
// just inserted, is not given to `before_change`.
[[gnu::noinline]] void grow(zel_hash_table *table, const zel_hash_entry *e) {
  unsigned long newsize = 0;
  for (const unsigned long prime : growth_primes)
    if (prime > table->size) {
      newsize = prime;
      break;
    }
  const std::size_t alloc = newsize * sizeof(zel_hash_entry *);
  zel_hash_entry **newtable = nullptr;
  if (newsize != 0 && alloc / sizeof(zel_hash_entry *) == newsize) {
    // A table whose entries the record pool holds takes its grown bucket
    // arrays there too.
    if (table->room_owner != nullptr)
      newtable = static_cast<zel_hash_entry **>(_zel_record_room(table->room_owner, alloc));
    if (newtable == nullptr)
      newtable = static_cast<zel_hash_entry **>(objalloc_alloc(table->memory, alloc));
  }
  if (newtable == nullptr) {
    // The table keeps working, only with longer chains.
    table->frozen = 1;
    return;
  }
  std::memset(newtable, 0, alloc);
  // Every chain is relinked.
  if (table->before_bucket_change != nullptr)
    table->before_bucket_change(zel_hash_all_buckets, table->before_change_data);
  if (table->before_change != nullptr)
    for (unsigned int hi = 0; hi < table->size; ++hi)
      for (zel_hash_entry *p = table->table[hi]; p != nullptr; p = p->next)
        if (p != e) table->before_change(p, table->before_change_data);
  const unsigned int oldsize = table->size;
  zel_hash_entry **const old = table->table;
  // Relinks the chain of old bucket `hi`, moving each run of equal hashes
  // as a whole, so equal keys keep their order.
  const auto relink = [old, newtable, newsize](unsigned int hi) {
    zel_hash_entry *p = old[hi];
    while (p != nullptr) {
      zel_hash_entry *const chain = p;
      zel_hash_entry *chain_end = chain;
      while (chain_end->next != nullptr && chain_end->next->hash == chain->hash)
        chain_end = chain_end->next;
      p = chain_end->next;
      zel_hash_entry **const head = &newtable[chain->hash % newsize];
      chain_end->next = *head;
      *head = chain;
    }
    old[hi] = nullptr;
  };
  // Half way to the head asked for (below), that head has come: asks for
  // the slot it moves to and for the entry after it.
  const auto ask_near = [newtable, newsize](const zel_hash_entry *near) {
    if (near == nullptr) return;
    __builtin_prefetch(&newtable[near->hash % newsize], 1);
    if (near->next != nullptr) __builtin_prefetch(near->next, 1);
  };
  unsigned int hi = 0;
  // The entries lie scattered over memory: the head of a chain a few
  // buckets ahead is asked for while this one is relinked.  The buckets
  // that far from the end, then the rest.
  for (; hi + traverse_ahead < oldsize; ++hi) {
    __builtin_prefetch(old[hi + traverse_ahead], 1);
    ask_near(old[hi + traverse_ahead / 2]);
    relink(hi);
  }
  for (; hi < oldsize; ++hi) {
    if (hi + traverse_ahead / 2 < oldsize) ask_near(old[hi + traverse_ahead / 2]);
    relink(hi);
  }
  table->table = newtable;
  table->size = static_cast<unsigned int>(newsize);
}

// An entry made for `string` and put at the head of its bucket; the
// growth, rare, stays out of line so that a lookup takes the rest inline.
[[gnu::always_inline]] inline zel_hash_entry *insert(zel_hash_table *table, const char *string,
                                                     unsigned long hash) {
  zel_hash_entry *const e = table->newfunc(nullptr, table, string);
  if (e == nullptr) return nullptr;
  e->string = string;
  e->hash = hash;
  const unsigned long index = hash % table->size;
  if (table->before_bucket_change != nullptr)
    table->before_bucket_change(index, table->before_change_data);
  e->next = table->table[index];
  table->table[index] = e;
  ++table->count;
  if (table->in_order != nullptr) {
    try {
      table->in_order->push_back(e);
    } catch (const std::bad_alloc &) {
      // Walks go back to bucket order.
      delete table->in_order;
      table->in_order = nullptr;
    }
  }
  if (!table->frozen && table->count > std::uint64_t{table->size} * 3 / 4) grow(table, e);
  return e;
}

}  // namespace

zel_hash_entry *zel_hash_insert(zel_hash_table *table, const char *string, unsigned long hash) {
  return insert(table, string, hash);
}

zel_hash_entry *zel_hash_lookup_hashed(zel_hash_table *table, const char *string,
                                       unsigned long hash, bool create, bool copy) {
  for (zel_hash_entry *e = table->table[hash % table->size]; e != nullptr; e = e->next)
    if (e->hash == hash && std::strcmp(e->string, string) == 0) {
      if (table->before_change != nullptr) table->before_change(e, table->before_change_data);
      return e;
    }
  if (!create) return nullptr;
  if (copy) {
    const std::size_t len = std::strlen(string);
    char *const key = static_cast<char *>(objalloc_alloc(table->memory, len + 1));
    if (key == nullptr) {
      zel_set_error(zel_error_no_memory);
      return nullptr;
    }
    std::memcpy(key, string, len + 1);
    string = key;
  }
  return insert(table, string, hash);
}

void zel_hash_rename(zel_hash_table *table, const char *string, zel_hash_entry *ent) {
  zel_hash_rename_hashed(table, string, zel_hash_string(string, nullptr), ent);
}

void zel_hash_rename_hashed(zel_hash_table *table, const char *string, unsigned long hash,
                            zel_hash_entry *ent) {
  if (table->before_bucket_change != nullptr)
    table->before_bucket_change(ent->hash % table->size, table->before_change_data);
  zel_hash_entry **pph = &table->table[ent->hash % table->size];
  while (*pph != nullptr && *pph != ent) {
    if (table->before_change != nullptr) table->before_change(*pph, table->before_change_data);
    pph = &(*pph)->next;
  }
  if (table->before_change != nullptr && ent != nullptr)
    table->before_change(ent, table->before_change_data);
  if (*pph == nullptr) zel_abort();
  *pph = ent->next;
  ent->string = string;
  ent->hash = hash;
  if (table->before_bucket_change != nullptr)
    table->before_bucket_change(ent->hash % table->size, table->before_change_data);
  zel_hash_entry **const head = &table->table[ent->hash % table->size];
  ent->next = *head;
  *head = ent;
}

void zel_hash_replace(zel_hash_table *table, zel_hash_entry *old, zel_hash_entry *nw) {
  if (table->before_bucket_change != nullptr)
    table->before_bucket_change(old->hash % table->size, table->before_change_data);
  for (zel_hash_entry **pph = &table->table[old->hash % table->size]; *pph != nullptr;
       pph = &(*pph)->next) {
    if (*pph == old) {
      *pph = nw;
      return;
    }
    if (table->before_change != nullptr) table->before_change(*pph, table->before_change_data);
  }
  zel_abort();
}

std::size_t zel_hash_room_size(const zel_hash_table *table, unsigned int count) {
  if (table->entsize == 0) return 0;
  const std::size_t step = zel_hash_entry_step(table);
  if (count > std::numeric_limits<std::size_t>::max() / step) return 0;
  return step * count;
}

void zel_hash_use_room(zel_hash_table *table, void *room, unsigned int count) {
  // Room left from before is given up: the new piece is used from its start.
  table->entry_room = static_cast<char *>(room);
  table->entry_room_left = count;
}

bool zel_hash_reserve(zel_hash_table *table, unsigned int count) {
  if (count == 0 || table->entsize == 0) return true;
  const std::size_t size = zel_hash_room_size(table, count);
  void *room = nullptr;
  if (size != 0 && table->room_owner != nullptr) room = _zel_record_room(table->room_owner, size);
  if (room == nullptr && size != 0) room = objalloc_alloc(table->memory, size);
  if (room == nullptr) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  zel_hash_use_room(table, room, count);
  return true;
}

void *_zel_hash_allocate_more(zel_hash_table *table, unsigned int size) {
  if (size == table->entsize && table->room_owner != nullptr) {
    // As many entries again as the table holds, within bounds: a small
    // link takes little, a large one few pieces.
    const unsigned int count = std::clamp(table->count, POOLED_ENTRIES_MIN, POOLED_ENTRIES_MAX);
    if (void *const room = _zel_record_room(table->room_owner, zel_hash_room_size(table, count)))
      zel_hash_use_room(table, room, count);
    if (void *const entry = zel_hash_take_room(table)) return entry;
  }
  void *const ret = objalloc_alloc(table->memory, size);
  if (ret == nullptr && size != 0) zel_set_error(zel_error_no_memory);
  return ret;
}

zel_hash_entry *zel_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table, const char *) {
  if (entry == nullptr)
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(zel_hash_entry)));
  return entry;
}

void zel_hash_traverse(zel_hash_table *table, bool (*func)(zel_hash_entry *, void *), void *info) {
  zel_hash_walk::in_buckets(table, [&](zel_hash_entry *e) { return func(e, info); });
}

void zel_hash_traverse_unordered(zel_hash_table *table,
                                 bool (*func)(zel_hash_entry *, void *), void *info) {
  if (!zel_hash_walk::unordered(table, [&](zel_hash_entry *e) { return func(e, info); }))
    zel_hash_traverse(table, func, info);
}

namespace {

// The table's walk of the picked entries (`zel_hash_walk::picked`), or
// without a usable order the whole walk.
template <bool others>
void traverse_picked(zel_hash_table *table, bool (*select)(zel_hash_entry *, void *),
                     bool (*func)(zel_hash_entry *, void *), void *info) {
  if (!zel_hash_walk::picked<others>(
          table, [&](zel_hash_entry *e) { return select(e, info); },
          [&](zel_hash_entry *e) { return func(e, info); }))
    zel_hash_traverse(table, func, info);
}

}  // namespace

void zel_hash_traverse_selected(zel_hash_table *table, bool (*select)(zel_hash_entry *, void *),
                                bool (*func)(zel_hash_entry *, void *), void *info) {
  traverse_picked<false>(table, select, func, info);
}

void zel_hash_traverse_selected_among(zel_hash_table *table,
                                      const std::vector<zel_hash_entry *> &candidates,
                                      bool (*select)(zel_hash_entry *, void *),
                                      bool (*func)(zel_hash_entry *, void *), void *info) {
  if (table->before_change != nullptr) {
    zel_hash_traverse(table, func, info);
    return;
  }
  table->frozen = 1;
  const unsigned int size = table->size;
  std::vector<std::uint64_t> picked((size + 63) / 64);
  for (zel_hash_entry *const e : candidates)
    if (select(e, info)) zel_hash_walk::pick(picked, e, size);
  zel_hash_walk::picked_buckets<false>(
      table, picked, [](zel_hash_entry *) { return true; },
      [&](zel_hash_entry *e) { return func(e, info); });
  table->frozen = 0;
}

void zel_hash_traverse_partly_ordered(zel_hash_table *table,
                                      bool (*in_order)(zel_hash_entry *, void *),
                                      bool (*func)(zel_hash_entry *, void *), void *info) {
  traverse_picked<true>(table, in_order, func, info);
}

bool zel_hash_keep_order(zel_hash_table *table) {
  ZEL_ASSERT(table->count == 0);
  if (table->in_order != nullptr) return true;
  table->in_order = new (std::nothrow) std::vector<zel_hash_entry *>;
  if (table->in_order != nullptr) return true;
  zel_set_error(zel_error_no_memory);
  return false;
}

void zel_hash_ahead_init(zel_hash_ahead *ahead, zel_hash_table *table) {
  ahead->table = table;
  for (zel_hash_entry **&bucket : ahead->buckets) bucket = nullptr;
}

void zel_hash_ahead_step(zel_hash_ahead *ahead, std::size_t i, const char *far_name) {
  if (ahead->table == nullptr || ahead->table->size == 0) return;
  zel_hash_ahead_step_hashed(ahead, i, far_name != nullptr,
                             far_name != nullptr ? zel_hash_string(far_name, nullptr) : 0);
}

void zel_hash_ahead_first(zel_hash_ahead *ahead, std::size_t i, bool has_name,
                          unsigned long hash) {
  zel_hash_table *const table = ahead->table;
  if (table == nullptr || table->size == 0 || i >= zel_hash_ahead::distance) return;
  zel_hash_entry **&bucket = ahead->buckets[i];
  bucket = has_name ? &table->table[hash % table->size] : nullptr;
  if (bucket != nullptr) __builtin_prefetch(bucket);
}

unsigned int zel_hash_size_for(unsigned long count) {
  if (count <= std::uint64_t{zel_default_hash_table_size} * 3 / 4) return zel_default_hash_table_size;
  for (const unsigned long prime : growth_primes)
    if (prime > zel_default_hash_table_size && count <= std::uint64_t{prime} * 3 / 4 &&
        prime <= ~0u)
      return static_cast<unsigned int>(prime);
  return zel_default_hash_table_size;
}

unsigned int zel_hash_set_default_size(unsigned int hash_size) {
  unsigned int chosen = default_size_primes[std::size(default_size_primes) - 1];
  for (const unsigned int prime : default_size_primes)
    if (prime >= hash_size) {
      chosen = prime;
      break;
    }
  zel_default_hash_table_size = chosen;
  return chosen;
}
