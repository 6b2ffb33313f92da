// Throughput of the digests and the checksum over buffers of a few sizes,
// from a word-aligned buffer and, for the digests, from one that is not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "quill/crc32.h"
#include "quill/md5.h"
#include "quill/sha1.h"

namespace {

std::vector<unsigned char> &input() {
  static std::vector<unsigned char> data = [] {
    std::vector<unsigned char> v((1 << 20) + 1);
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    return v;
  }();
  return data;
}

// Argument 0: bytes; argument 1: offset from the aligned start.
void BM_md5(benchmark::State &state) {
  const auto len = static_cast<std::size_t>(state.range(0));
  const unsigned char *data = input().data() + state.range(1);
  unsigned char digest[md5_digest_size];
  for (auto _ : state) {
    md5_buffer(data, len, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(len));
}

// Sixteen buffers of argument 0 bytes each, digested side by side (the
// chunks of a tree build ID); the bytes are those of all sixteen.
void BM_md5_buffers(benchmark::State &state) {
  const auto len = static_cast<std::size_t>(state.range(0));
  const void *buffers[16];
  for (std::size_t i = 0; i < 16; ++i)
    buffers[i] = input().data() + (i * 4096) % (input().size() - len);
  unsigned char digests[16 * md5_digest_size];
  for (auto _ : state) {
    md5_buffers(buffers, 16, len, digests);
    benchmark::DoNotOptimize(digests);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16 *
                          static_cast<std::int64_t>(len));
}

void BM_sha1(benchmark::State &state) {
  const auto len = static_cast<std::size_t>(state.range(0));
  const unsigned char *data = input().data() + state.range(1);
  unsigned char digest[sha1_digest_size];
  for (auto _ : state) {
    sha1_buffer(data, len, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(len));
}

void BM_xcrc32(benchmark::State &state) {
  const auto len = static_cast<std::int32_t>(state.range(0));
  const unsigned char *data = input().data();
  for (auto _ : state) {
    std::uint32_t crc = xcrc32(data, len, 0xffffffff);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          len);
}

void digest_sizes(benchmark::internal::Benchmark *b) {
  for (std::int64_t len : {64, 4096, 1 << 20})
    for (std::int64_t offset : {0, 1}) b->Args({len, offset});
}

}  // namespace

BENCHMARK(BM_md5)->Apply(digest_sizes);
BENCHMARK(BM_md5_buffers)->Arg(4096)->Arg(1 << 16);
BENCHMARK(BM_sha1)->Apply(digest_sizes);
BENCHMARK(BM_xcrc32)->Arg(64)->Arg(4096)->Arg(1 << 20);
