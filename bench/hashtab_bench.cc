// The hash table on string keys, side by side with std::unordered_map.
#include "quill/hashtab.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Names shaped like the symbols of a large object file.
std::vector<std::string> make_keys(long count) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i)
    keys.push_back("_ZN6module" + std::to_string(i * 7919 % 1000003) + "function_name_Ev");
  return keys;
}

hashval_t key_hash(const void *p) { return htab_hash_string(p); }
// A hash that mixes every byte well, to show the table's own cost.
hashval_t key_hash_iterative(const void *p) {
  return iterative_hash(p, std::strlen(static_cast<const char *>(p)), 0);
}
int key_eq(const void *a, const void *b) {
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

struct string_hash {
  std::size_t operator()(std::string_view s) const {
    return std::hash<std::string_view>{}(s);
  }
};

// std::unordered_map with this table's hash function, to separate the cost
// of the hash from the cost of the table.
struct quill_string_hash {
  std::size_t operator()(std::string_view s) const { return htab_hash_string(s.data()); }
};

void fill(htab *t, const std::vector<std::string> &keys) {
  for (const std::string &k : keys) {
    void **const slot = htab_find_slot(t, k.c_str(), INSERT);
    if (*slot == nullptr)
      *slot = const_cast<char *>(k.c_str());
  }
}

void BM_htab_insert(benchmark::State &state) {
  const std::vector<std::string> keys = make_keys(state.range(0));
  for (auto _ : state) {
    htab *const t = htab_create(0, key_hash, key_eq, nullptr);
    fill(t, keys);
    benchmark::DoNotOptimize(htab_elements(t));
    htab_delete(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_htab_insert)->Arg(1000)->Arg(65536);

template <class Hash>
void BM_unordered_map_insert(benchmark::State &state) {
  const std::vector<std::string> keys = make_keys(state.range(0));
  for (auto _ : state) {
    std::unordered_map<std::string_view, const char *, Hash> m;
    for (const std::string &k : keys)
      m.try_emplace(k, k.c_str());
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_unordered_map_insert, string_hash)->Arg(1000)->Arg(65536);
BENCHMARK_TEMPLATE(BM_unordered_map_insert, quill_string_hash)->Arg(1000)->Arg(65536);

template <htab_hash Hash>
void BM_htab_find(benchmark::State &state) {
  const std::vector<std::string> keys = make_keys(state.range(0));
  htab *const t = htab_create(0, Hash, key_eq, nullptr);
  fill(t, keys);
  // Lookups with separate copies of the keys, as a caller looks names up.
  const std::vector<std::string> probes = make_keys(state.range(0));
  for (auto _ : state)
    for (const std::string &k : probes)
      benchmark::DoNotOptimize(htab_find(t, k.c_str()));
  state.counters["collisions"] = htab_collisions(t);
  htab_delete(t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_htab_find, key_hash)->Arg(1000)->Arg(65536);
BENCHMARK_TEMPLATE(BM_htab_find, key_hash_iterative)->Arg(1000)->Arg(65536);

template <class Hash>
void BM_unordered_map_find(benchmark::State &state) {
  const std::vector<std::string> keys = make_keys(state.range(0));
  std::unordered_map<std::string_view, const char *, Hash> m;
  for (const std::string &k : keys)
    m.try_emplace(k, k.c_str());
  const std::vector<std::string> probes = make_keys(state.range(0));
  for (auto _ : state)
    for (const std::string &k : probes)
      benchmark::DoNotOptimize(m.find(k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_unordered_map_find, string_hash)->Arg(1000)->Arg(65536);
BENCHMARK_TEMPLATE(BM_unordered_map_find, quill_string_hash)->Arg(1000)->Arg(65536);

void BM_iterative_hash(benchmark::State &state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'q');
  for (auto _ : state)
    benchmark::DoNotOptimize(iterative_hash(bytes.data(), bytes.size(), 0));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_iterative_hash)->Arg(16)->Arg(4096);

}  // namespace
