// Arena allocation against the host's malloc and free for the same pieces.
#include "quill/objalloc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int batch = 1000;

// Pieces per batch: at most 64 KiB in all, so that the host allocator does
// not give the memory back to the system after every batch, which would
// measure its page faults rather than the allocation.
long batch_for(std::size_t size) {
  constexpr std::size_t batch_bytes = 64 * 1024;
  return static_cast<long>(std::min<std::size_t>(batch, batch_bytes / size));
}

// A batch of pieces, then a rollback to the first one, as a per-file arena
// is used and released.
void BM_objalloc_alloc(benchmark::State &state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const long count = batch_for(size);
  objalloc *const o = objalloc_create();
  for (auto _ : state) {
    void *const first = objalloc_alloc(o, size);
    benchmark::DoNotOptimize(first);
    for (long i = 1; i < count; ++i)
      benchmark::DoNotOptimize(objalloc_alloc(o, size));
    objalloc_free_block(o, first);
  }
  objalloc_free(o);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_objalloc_alloc)->Arg(8)->Arg(24)->Arg(100)->Arg(600);

void BM_malloc_free(benchmark::State &state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const long count = batch_for(size);
  std::vector<void *> pieces(static_cast<std::size_t>(count));
  for (auto _ : state) {
    for (void *&p : pieces) {
      p = std::malloc(size);
      benchmark::DoNotOptimize(p);
    }
    for (void *p : pieces)
      std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_malloc_free)->Arg(8)->Arg(24)->Arg(100)->Arg(600);

// The whole life of an arena: create, fill, free.
void BM_objalloc_lifetime(benchmark::State &state) {
  const auto count = state.range(0);
  for (auto _ : state) {
    objalloc *const o = objalloc_create();
    for (long i = 0; i < count; ++i)
      benchmark::DoNotOptimize(objalloc_alloc(o, 32));
    objalloc_free(o);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_objalloc_lifetime)->Arg(100)->Arg(100000);

}  // namespace
