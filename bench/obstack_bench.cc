// Obstack allocation and growth against malloc and std::string.
#include "quill/alloc.h"
#include "quill/obstack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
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

struct started_obstack {
  obstack h{};
  started_obstack() { _obstack_begin(&h, 0, 0, xmalloc, std::free); }
  ~started_obstack() { _obstack_free(&h, nullptr); }
};

// A batch of objects, then a free back to the first.
void BM_obstack_alloc(benchmark::State &state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const long count = batch_for(size);
  started_obstack o;
  for (auto _ : state) {
    void *const first = obstack_alloc(&o.h, size);
    benchmark::DoNotOptimize(first);
    for (long i = 1; i < count; ++i)
      benchmark::DoNotOptimize(obstack_alloc(&o.h, size));
    obstack_free(&o.h, first);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_obstack_alloc)->Arg(8)->Arg(24)->Arg(100)->Arg(600);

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

// Names built byte by byte and finished, as a scanner collects symbols.
void BM_obstack_1grow(benchmark::State &state) {
  const auto length = state.range(0);
  const long count = batch_for(static_cast<std::size_t>(length + 1));
  started_obstack o;
  for (auto _ : state) {
    void *const first = obstack_alloc(&o.h, 1);
    for (long n = 0; n < count; ++n) {
      for (long i = 0; i < length; ++i)
        obstack_1grow(&o.h, static_cast<char>('a' + i % 26));
      obstack_1grow(&o.h, '\0');
      benchmark::DoNotOptimize(obstack_finish(&o.h));
    }
    obstack_free(&o.h, first);
  }
  state.SetBytesProcessed(state.iterations() * count * (length + 1));
}
BENCHMARK(BM_obstack_1grow)->Arg(16)->Arg(200);

void BM_string_push_back(benchmark::State &state) {
  const auto length = state.range(0);
  const long count = batch_for(static_cast<std::size_t>(length + 1));
  std::vector<std::string> names(static_cast<std::size_t>(count));
  for (auto _ : state) {
    for (std::string &s : names) {
      s.clear();
      s.shrink_to_fit();
      for (long i = 0; i < length; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * count * (length + 1));
}
BENCHMARK(BM_string_push_back)->Arg(16)->Arg(200);

// One object grown to a large size: amortised linear copying.
void BM_obstack_grow_large(benchmark::State &state) {
  const auto total = static_cast<std::size_t>(state.range(0));
  const std::string block(64, 'x');
  for (auto _ : state) {
    started_obstack o;
    for (std::size_t done = 0; done < total; done += block.size())
      obstack_grow(&o.h, block.data(), block.size());
    benchmark::DoNotOptimize(obstack_finish(&o.h));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(total));
}
BENCHMARK(BM_obstack_grow_large)->Arg(1 << 16)->Arg(1 << 22);

}  // namespace
