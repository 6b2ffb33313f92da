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

// `in_order` for entries of `lines` cache lines, or of `any_lines` where
// `lines` is 0: the asks of a walk whose count is fixed are made with no
// test of the count, and the last entries, with none to ask for, after the
// loop that asks.
template <unsigned int lines, typename Visit>
void in_order_of(const std::vector<zel_hash_entry *> &order, unsigned int any_lines,
                 Visit &visit) {
  const std::size_t n = order.size();
  zel_hash_entry *const *const at = order.data();
  std::size_t i = 0;
  for (; i + ahead < n; ++i) {
    prefetch_entry(at[i + ahead], lines != 0 ? lines : any_lines);
    if (!visit(at[i])) return;
  }
  for (; i < n; ++i)
    if (!visit(at[i])) return;
}

// Each entry of `order` in turn, each asked for whole well before its turn,
// until `visit` returns false.
template <typename Visit>
void in_order(const std::vector<zel_hash_entry *> &order, unsigned int entsize, Visit visit) {
  const unsigned int lines = entry_lines(entsize);
  switch (lines) {
    case 2:
      return in_order_of<2>(order, lines, visit);
    case 3:
      return in_order_of<3>(order, lines, visit);
    case 4:
      return in_order_of<4>(order, lines, visit);
    default:
      return in_order_of<0>(order, lines, visit);
  }
}

// Every entry in order of insertion, for callbacks that change only the
// entry they are given and insert none; false, having walked nothing,
// where the table keeps no usable order.
template <typename Visit>
bool unordered(zel_hash_table *table, Visit visit) {
  const std::vector<zel_hash_entry *> *const order = usable_order(table);
  if (order == nullptr) return false;
  table->frozen = 1;
  in_order(*order, table->entsize, visit);
  table->frozen = 0;
  return true;
}

// `in_buckets` for entries of `lines` cache lines, or of the table's count
// where it is 0: a fixed count is asked for with no test of it.
template <unsigned int lines, typename Func>
void in_buckets_of(zel_hash_table *table, Func &func) {
  // Frozen, so that a callback may insert without the buckets moving.
  table->frozen = 1;
  bool go_on = true;
  const unsigned int size = table->size;
  const unsigned int count = lines != 0 ? lines : entry_lines(table->entsize);
  zel_hash_entry **const buckets = table->table;
  // Large tables' entries lie scattered over memory: ask for the whole of
  // the entry heading a chain well ahead, and, once that has come, for the
  // one after it in its chain.
  const auto ask_far = [&](unsigned int b) {
    if (buckets[b] != nullptr) prefetch_entry(buckets[b], count);
  };
  const auto ask_near = [&](unsigned int b) {
    if (buckets[b] != nullptr && buckets[b]->next != nullptr)
      prefetch_entry(buckets[b]->next, count);
  };
  const auto visit = [&](unsigned int b) {
    for (zel_hash_entry *p = buckets[b]; go_on && p != nullptr; p = p->next) {
      if (table->before_change != nullptr) table->before_change(p, table->before_change_data);
      go_on = func(p);
    }
  };
  // The buckets far enough from the end to ask ahead without a bounds
  // test, then the rest.
  unsigned int i = 0;
  for (; go_on && i + 2 * ahead < size; ++i) {
    ask_far(i + 2 * ahead);
    ask_near(i + ahead);
    visit(i);
  }
  for (; go_on && i < size; ++i) {
    if (i + ahead < size) ask_near(i + ahead);
    visit(i);
  }
  table->frozen = 0;
}

// Every entry of the table in bucket order, the order of its own walk,
// until `func` returns false; each is first shown to the table's
// `before_change`, where it logs what it hands out.
template <typename Func>
void in_buckets(zel_hash_table *table, Func func) {
  switch (entry_lines(table->entsize)) {
    case 2:
      return in_buckets_of<2>(table, func);
    case 3:
      return in_buckets_of<3>(table, func);
    case 4:
      return in_buckets_of<4>(table, func);
    default:
      return in_buckets_of<0>(table, func);
  }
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
