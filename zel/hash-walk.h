// The forms of the hash table's walks in order of insertion, over any
// callables: the table's own walks give them its callbacks, and a walk
// whose work for most entries is a few instructions gives them its own,
// inlined, instead of a chain of calls through pointers for each entry.
#ifndef ZEL_HASH_WALK_H
#define ZEL_HASH_WALK_H

#include <cstdint>
#include <type_traits>
#include <vector>

#include "zel-hash.h"

namespace zel_hash_walk {

// How many entries (or buckets) ahead a walk asks for an entry.
inline constexpr unsigned int ahead = 16;

// The cache lines an entry of `size` bytes spans from its start, worked
// out once for a walk, whose entries are all of the table's size.
inline unsigned int entry_lines(unsigned int size) { return (size + 63) / 64; }

// Asks for every cache line of an entry of `lines` lines: a walk's
// callbacks read fields well past the first line (a link entry's flags,
// its GOT and PLT records).  The usual counts go straight to their asks.
inline void prefetch_entry(const zel_hash_entry *entry, unsigned int lines) {
  const char *const p = reinterpret_cast<const char *>(entry);
  switch (lines) {
    default:
      for (unsigned int line = 4; line < lines; ++line) __builtin_prefetch(p + line * 64);
      [[fallthrough]];
    case 4:
      __builtin_prefetch(p + 3 * 64);
      [[fallthrough]];
    case 3:
      __builtin_prefetch(p + 2 * 64);
      [[fallthrough]];
    case 2:
      __builtin_prefetch(p + 64);
      [[fallthrough]];
    case 1:
      __builtin_prefetch(p);
      [[fallthrough]];
    case 0:
      break;
  }
}

// The order of insertion, where it describes the table; none for a table
// that logs what it hands out, which is walked as it always was.
inline const std::vector<zel_hash_entry *> *usable_order(const zel_hash_table *table) {
  const std::vector<zel_hash_entry *> *const order = table->in_order;
  if (order == nullptr || order->size() != table->count || table->before_change != nullptr)
    return nullptr;
  return order;
}

// Calls `f` with the count of cache lines of an entry of `entsize` bytes
// as a constant of its type, where it is one of the usual counts, so that
// a walk's asks for each entry are straight-line; else with 0, for the
// count worked out at run time.
template <typename F>
void with_lines(unsigned int entsize, F f) {
  switch (entry_lines(entsize)) {
    case 1:
      return f(std::integral_constant<unsigned int, 1>{});
    case 2:
      return f(std::integral_constant<unsigned int, 2>{});
    case 3:
      return f(std::integral_constant<unsigned int, 3>{});
    case 4:
      return f(std::integral_constant<unsigned int, 4>{});
    default:
      return f(std::integral_constant<unsigned int, 0>{});
  }
}

// `in_order` for entries of `fixed` cache lines (0: worked out from
// `entsize`); only the part of the walk near its end tests for the end of
// the asks.
template <unsigned int fixed, typename Visit>
void in_order_of(const std::vector<zel_hash_entry *> &order, unsigned int entsize, Visit &visit) {
  const unsigned int lines = fixed != 0 ? fixed : entry_lines(entsize);
  const std::size_t n = order.size();
  zel_hash_entry *const *const entries = order.data();
  std::size_t i = 0;
  for (; i + ahead < n; ++i) {
    prefetch_entry(entries[i + ahead], lines);
    if (!visit(entries[i])) return;
  }
  for (; i < n; ++i)
    if (!visit(entries[i])) return;
}

// Each entry of `order` in turn, each asked for whole well before its turn,
// until `visit` returns false.
template <typename Visit>
void in_order(const std::vector<zel_hash_entry *> &order, unsigned int entsize, Visit visit) {
  with_lines(entsize,
             [&](auto fixed) { in_order_of<decltype(fixed)::value>(order, entsize, visit); });
}

// The chains of the `picked` buckets, as the whole walk would meet them;
// the other buckets hold nothing the callback would act on there.  With
// `others`, only the entries `select` picks are given to `func`.
template <bool others, typename Select, typename Func>
void picked_buckets(zel_hash_table *table, const std::vector<std::uint64_t> &picked,
                    Select select, Func func) {
  bool go_on = true;
  zel_hash_entry **const buckets = table->table;
  for (std::size_t w = 0; go_on && w < picked.size(); ++w)
    for (std::uint64_t bits = picked[w]; go_on && bits != 0; bits &= bits - 1) {
      const std::size_t bucket = w * 64 + static_cast<unsigned>(__builtin_ctzll(bits));
      for (zel_hash_entry *p = buckets[bucket]; go_on && p != nullptr; p = p->next)
        if (!others || select(p)) go_on = func(p);
    }
}

// Notes the bucket of `entry` in `picked`.
inline void pick(std::vector<std::uint64_t> &picked, const zel_hash_entry *entry,
                 unsigned int size) {
  const unsigned long bucket = entry->hash % size;
  picked[bucket / 64] |= std::uint64_t{1} << (bucket % 64);
}

// The entries `select` picks, given to `func` in bucket order: the table is
// read in order of insertion, noting the buckets of the picked entries,
// and only those buckets' chains are walked.  With `others`, every entry
// that `select` refuses is given to `func` as it is met in that read, and
// the chains give `func` only the picked ones; without, the chains give it
// every entry they hold.  False, having walked nothing, where the table
// keeps no usable order.
template <bool others, typename Select, typename Func>
bool picked(zel_hash_table *table, Select select, Func func) {
  const std::vector<zel_hash_entry *> *const order = usable_order(table);
  if (order == nullptr) return false;
  table->frozen = 1;
  const unsigned int size = table->size;
  std::vector<std::uint64_t> buckets((size + 63) / 64);
  bool go_on = true;
  in_order(*order, table->entsize, [&](zel_hash_entry *e) {
    if (select(e))
      pick(buckets, e, size);
    else if constexpr (others)
      go_on = func(e);
    return go_on;
  });
  if (go_on) picked_buckets<others>(table, buckets, select, func);
  table->frozen = 0;
  return true;
}

}  // namespace zel_hash_walk

#endif
