// SHA-1 digest. Input is buffered so that the compression runs on whole
// 64-byte blocks, straight from the caller's memory when it is word aligned.
#include "quill/sha1.h"

#include "digest_stream.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUILL_SHA1_X86 1
#endif

namespace {

using quill_digest::block_size;

constexpr std::size_t block_words = block_size / sizeof(std::uint32_t);

constexpr std::uint32_t initial_a = 0x67452301;
constexpr std::uint32_t initial_b = 0xefcdab89;
constexpr std::uint32_t initial_c = 0x98badcfe;
constexpr std::uint32_t initial_d = 0x10325476;
constexpr std::uint32_t initial_e = 0xc3d2e1f0;

constexpr std::uint32_t k_round1 = 0x5a827999;
constexpr std::uint32_t k_round2 = 0x6ed9eba1;
constexpr std::uint32_t k_round3 = 0x8f1bbcdc;
constexpr std::uint32_t k_round4 = 0xca62c1d6;

std::uint32_t load_be32(const unsigned char *p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

void store_be32(unsigned char *p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

void store_length_be(unsigned char *p, std::uint64_t bits) {
  store_be32(p, static_cast<std::uint32_t>(bits >> 32));
  store_be32(p + 4, static_cast<std::uint32_t>(bits));
}

unsigned char *buffer_bytes(sha1_ctx *ctx) {
  return reinterpret_cast<unsigned char *>(ctx->buffer);
}

std::uint32_t choose(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return d ^ (b & (c ^ d));
}
std::uint32_t parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return b ^ c ^ d;
}
std::uint32_t majority(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (b & c) | (d & (b | c));
}

// The message schedule lives in a ring of the last 16 words, each later
// word computed just before the step that uses it.
std::uint32_t schedule(std::uint32_t *w, int i) {
  if (i < 16) return w[i];
  const std::uint32_t mixed =
      w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15];
  const std::uint32_t word = std::rotl(mixed, 1);
  w[i & 15] = word;
  return word;
}

template <std::uint32_t (*F)(std::uint32_t, std::uint32_t, std::uint32_t),
          std::uint32_t K>
void step(std::uint32_t a, std::uint32_t &b, std::uint32_t c, std::uint32_t d,
          std::uint32_t &e, std::uint32_t *w, int i) {
  e += std::rotl(a, 5) + F(b, c, d) + K + schedule(w, i);
  b = std::rotl(b, 30);
}

// Twenty steps with one function and constant; the five chaining words
// rotate through the argument positions instead of being moved.
template <std::uint32_t (*F)(std::uint32_t, std::uint32_t, std::uint32_t),
          std::uint32_t K>
void round_of_20(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c,
                 std::uint32_t &d, std::uint32_t &e, std::uint32_t *w,
                 int first) {
  for (int i = first; i < first + 20; i += 5) {
    step<F, K>(a, b, c, d, e, w, i);
    step<F, K>(e, a, b, c, d, w, i + 1);
    step<F, K>(d, e, a, b, c, w, i + 2);
    step<F, K>(c, d, e, a, b, w, i + 3);
    step<F, K>(b, c, d, e, a, w, i + 4);
  }
}

void compress(sha1_ctx *ctx, const unsigned char *block) {
  std::uint32_t w[block_words];
  for (std::size_t i = 0; i < block_words; ++i)
    w[i] = load_be32(block + 4 * i);

  std::uint32_t a = ctx->A, b = ctx->B, c = ctx->C, d = ctx->D, e = ctx->E;
  round_of_20<choose, k_round1>(a, b, c, d, e, w, 0);
  round_of_20<parity, k_round2>(a, b, c, d, e, w, 20);
  round_of_20<majority, k_round3>(a, b, c, d, e, w, 40);
  round_of_20<parity, k_round4>(a, b, c, d, e, w, 60);

  ctx->A += a;
  ctx->B += b;
  ctx->C += c;
  ctx->D += d;
  ctx->E += e;
}

#ifdef QUILL_SHA1_X86
// Four rounds with the function and constant of one fifth of the steps; the
// instruction takes them as an immediate.
__attribute__((target("sha,sse4.1"))) inline __m128i four_rounds(__m128i abcd, __m128i e,
                                                                   int fifth) {
  switch (fifth) {
    case 0: return _mm_sha1rnds4_epu32(abcd, e, 0);
    case 1: return _mm_sha1rnds4_epu32(abcd, e, 1);
    case 2: return _mm_sha1rnds4_epu32(abcd, e, 2);
    default: return _mm_sha1rnds4_epu32(abcd, e, 3);
  }
}

// The same compression with the CPU's SHA instructions, over `count`
// consecutive blocks with the state kept in registers between them: the
// whole message schedule first, then the eighty steps four at a time.
__attribute__((target("sha,sse4.1"))) void compress_blocks_with_cpu(sha1_ctx *ctx,
                                                                     const unsigned char *block,
                                                                     std::size_t count) {
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_set_epi32(static_cast<int>(ctx->A), static_cast<int>(ctx->B),
                               static_cast<int>(ctx->C), static_cast<int>(ctx->D));
  __m128i e_in = _mm_set_epi32(static_cast<int>(ctx->E), 0, 0, 0);
  for (; count != 0; --count, block += 64) {
    const __m128i e_save = e_in;
    const __m128i abcd_save = abcd;

    __m128i w[20];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i)),
                              byte_swap);
    for (int i = 4; i < 20; ++i)
      w[i] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[i - 4], w[i - 3]), w[i - 2]),
                                w[i - 1]);

    __m128i previous = abcd;
    abcd = four_rounds(abcd, _mm_add_epi32(e_save, w[0]), 0);
    for (int i = 1; i < 20; ++i) {
      const __m128i e = _mm_sha1nexte_epu32(previous, w[i]);
      previous = abcd;
      abcd = four_rounds(abcd, e, i / 5);
    }
    e_in = _mm_sha1nexte_epu32(previous, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }

  ctx->A = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 3));
  ctx->B = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 2));
  ctx->C = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 1));
  ctx->D = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 0));
  ctx->E = static_cast<std::uint32_t>(_mm_extract_epi32(e_in, 3));
}


// CPUID leaf 1 ECX bit 19 is SSE4.1, leaf 7 EBX bit 29 the SHA extensions.
bool cpu_has_sha() {
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & (1u << 19)) == 0) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 29)) != 0;
}
#else
void compress_blocks_with_cpu(sha1_ctx *ctx, const unsigned char *block, std::size_t count) {
  for (; count != 0; --count, block += 64) compress(ctx, block);
}
bool cpu_has_sha() { return false; }
#endif

bool use_cpu = cpu_has_sha();

}  // namespace

bool sha1_use_cpu_instructions(bool enable) {
  use_cpu = enable && cpu_has_sha();
  return use_cpu;
}

void sha1_init_ctx(sha1_ctx *ctx) {
  ctx->A = initial_a;
  ctx->B = initial_b;
  ctx->C = initial_c;
  ctx->D = initial_d;
  ctx->E = initial_e;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->buflen = 0;
}

void sha1_process_block(const void *buffer, std::size_t len, sha1_ctx *ctx) {
  if (!use_cpu) {
    quill_digest::process_block<sha1_ctx, compress>(buffer, len, ctx);
    return;
  }
  // The CPU's instructions run over all the blocks at once.
  const std::size_t whole = len & ~quill_digest::block_mask;
  quill_digest::add_to_total(ctx, whole);
  compress_blocks_with_cpu(ctx, static_cast<const unsigned char *>(buffer),
                           whole / quill_digest::block_size);
}

void sha1_process_bytes(const void *buffer, std::size_t len, sha1_ctx *ctx) {
  const auto *in = static_cast<const unsigned char *>(buffer);
  unsigned char *const held = buffer_bytes(ctx);

  quill_digest::top_up_held<sha1_ctx, sha1_process_block>(held, sizeof ctx->buffer, in, len, ctx);

  quill_digest::process_whole_blocks<sha1_ctx, sha1_process_block>(held, in, len, block_size, ctx);

  if (len > 0) {
    std::size_t left_over = ctx->buflen;
    std::memcpy(&held[left_over], in, len);
    left_over += len;
    // Unlike MD5, a full block is processed at once.
    if (left_over >= block_size) {
      sha1_process_block(held, block_size, ctx);
      left_over -= block_size;
      std::memmove(held, &held[block_size], left_over);
    }
    ctx->buflen = static_cast<std::uint32_t>(left_over);
  }
}

void *sha1_read_ctx(const sha1_ctx *ctx, void *resbuf) {
  auto *out = static_cast<unsigned char *>(resbuf);
  store_be32(out, ctx->A);
  store_be32(out + 4, ctx->B);
  store_be32(out + 8, ctx->C);
  store_be32(out + 12, ctx->D);
  store_be32(out + 16, ctx->E);
  return resbuf;
}

void *sha1_finish_ctx(sha1_ctx *ctx, void *resbuf) {
  quill_digest::pad_and_process<sha1_ctx, sha1_process_block, store_length_be>(buffer_bytes(ctx),
                                                                              ctx);
  return sha1_read_ctx(ctx, resbuf);
}

void *sha1_buffer(const void *buffer, std::size_t len, void *resblock) {
  return quill_digest::buffer<sha1_ctx, sha1_init_ctx, sha1_process_bytes, sha1_finish_ctx>(
      buffer, len, resblock);
}

int sha1_stream(std::FILE *stream, void *resblock) {
  return quill_digest::stream<sha1_ctx, sha1_init_ctx, sha1_process_bytes, sha1_process_block,
                              sha1_finish_ctx>(stream, resblock);
}
