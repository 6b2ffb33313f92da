// MD5 digest. Input is buffered so that the compression runs on whole
// 64-byte blocks, straight from the caller's memory when it is word aligned.
#include "quill/md5.h"

#include "digest_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

using quill_digest::block_size;

constexpr std::uint32_t initial_a = 0x67452301;
constexpr std::uint32_t initial_b = 0xefcdab89;
constexpr std::uint32_t initial_c = 0x98badcfe;
constexpr std::uint32_t initial_d = 0x10325476;

// The integer parts of 2^32 * |sin(i + 1)|, one per step.
constexpr std::uint32_t step_constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

std::uint32_t load_le32(const unsigned char *p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void store_le32(unsigned char *p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

void store_length_le(unsigned char *p, std::uint64_t bits) {
  store_le32(p, static_cast<std::uint32_t>(bits));
  store_le32(p + 4, static_cast<std::uint32_t>(bits >> 32));
}

std::uint32_t round_f(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return d ^ (b & (c ^ d));
}
std::uint32_t round_g(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return c ^ (d & (b ^ c));
}
std::uint32_t round_h(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return b ^ c ^ d;
}
std::uint32_t round_i(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return c ^ (b | ~d);
}

template <std::uint32_t (*F)(std::uint32_t, std::uint32_t, std::uint32_t)>
void step(std::uint32_t &a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
          std::uint32_t word, std::uint32_t constant, int shift) {
  a = b + std::rotl(a + F(b, c, d) + word + constant, shift);
}

void compress(md5_ctx *ctx, const unsigned char *block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
  std::uint32_t a = ctx->A, b = ctx->B, c = ctx->C, d = ctx->D;
  const std::uint32_t *t = step_constants;

  // Each round takes the message words in its own order.
  for (int i = 0; i < 16; i += 4, t += 4) {
    step<round_f>(a, b, c, d, x[i], t[0], 7);
    step<round_f>(d, a, b, c, x[i + 1], t[1], 12);
    step<round_f>(c, d, a, b, x[i + 2], t[2], 17);
    step<round_f>(b, c, d, a, x[i + 3], t[3], 22);
  }
  for (int i = 0; i < 16; i += 4, t += 4) {
    step<round_g>(a, b, c, d, x[(5 * i + 1) & 15], t[0], 5);
    step<round_g>(d, a, b, c, x[(5 * i + 6) & 15], t[1], 9);
    step<round_g>(c, d, a, b, x[(5 * i + 11) & 15], t[2], 14);
    step<round_g>(b, c, d, a, x[(5 * i + 16) & 15], t[3], 20);
  }
  for (int i = 0; i < 16; i += 4, t += 4) {
    step<round_h>(a, b, c, d, x[(3 * i + 5) & 15], t[0], 4);
    step<round_h>(d, a, b, c, x[(3 * i + 8) & 15], t[1], 11);
    step<round_h>(c, d, a, b, x[(3 * i + 11) & 15], t[2], 16);
    step<round_h>(b, c, d, a, x[(3 * i + 14) & 15], t[3], 23);
  }
  for (int i = 0; i < 16; i += 4, t += 4) {
    step<round_i>(a, b, c, d, x[(7 * i) & 15], t[0], 6);
    step<round_i>(d, a, b, c, x[(7 * i + 7) & 15], t[1], 10);
    step<round_i>(c, d, a, b, x[(7 * i + 14) & 15], t[2], 15);
    step<round_i>(b, c, d, a, x[(7 * i + 21) & 15], t[3], 21);
  }

  ctx->A += a;
  ctx->B += b;
  ctx->C += c;
  ctx->D += d;
}

// One step of the transposition of N rows of N words (row l: words of
// lane l) into N vectors of one word of every lane: rows l and l + B, for l
// without bit B, swap the halves of their 2B-word groups that lie off the
// diagonal.  After the steps for B = N / 2 down to 1 row i holds word i of
// every lane.
template <typename V, int N, int B, std::size_t... I>
__attribute__((always_inline)) inline void swap_off_diagonal(V &a, V &c,
                                                             std::index_sequence<I...>) {
  const V low = __builtin_shufflevector(a, c, ((I & B) != 0 ? N + I - B : I)...);
  const V high = __builtin_shufflevector(a, c, ((I & B) != 0 ? N + I : I + B)...);
  a = low;
  c = high;
}
template <typename V, int N, int B>
__attribute__((always_inline)) inline void transpose(V *rows) {
  if constexpr (B > 0) {
    // Unrolled, the rows stay in registers; as a loop they went through
    // memory at every step.
#pragma clang loop unroll(full)
    for (int l = 0; l < N; ++l)
      if ((l & B) == 0)
        swap_off_diagonal<V, N, B>(rows[l], rows[l + B], std::make_index_sequence<N>());
    transpose<V, N, B / 2>(rows);
  }
}

// The compression of `blocks` consecutive blocks from each of G * N
// buffers at once, one buffer to a lane, G vectors of N lanes; state holds
// the four chaining words of all lanes, A of every lane first.  Each step is
// the scalar step's, on N words, for each of the G groups in turn: the
// groups' chains do not depend on each other, so one group's step runs
// while another's waits for its result.
template <int N, int G>
__attribute__((always_inline)) inline void compress_lanes(const unsigned char *const *p,
                                                          std::size_t blocks,
                                                          std::uint32_t *state) {
  typedef std::uint32_t Lanes __attribute__((vector_size(4 * N)));
  constexpr int shifts[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22,
                              5,  9,  14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 5,  9,  14, 20,
                              4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                              6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
  constexpr int lanes = G * N;
  Lanes a[G], b[G], c[G], d[G];
  for (int g = 0; g < G; ++g) {
    std::memcpy(&a[g], state + N * g, sizeof(Lanes));
    std::memcpy(&b[g], state + lanes + N * g, sizeof(Lanes));
    std::memcpy(&c[g], state + 2 * lanes + N * g, sizeof(Lanes));
    std::memcpy(&d[g], state + 3 * lanes + N * g, sizeof(Lanes));
  }
  for (std::size_t k = 0; k < blocks; ++k) {
    Lanes x[G][16];
#pragma clang loop unroll(full)
    for (int g = 0; g < G; ++g) {
      const unsigned char *const *q = p + N * g;
      if constexpr (std::endian::native == std::endian::little) {
        // N words of each lane at a time, turned into N words of all lanes.
#pragma clang loop unroll(full)
        for (int first = 0; first < 16; first += N) {
#pragma clang loop unroll(full)
          for (int l = 0; l < N; ++l)
            std::memcpy(&x[g][first + l], q[l] + 64 * k + 4 * first, 4 * N);
          transpose<Lanes, N, N / 2>(x[g] + first);
        }
      } else {
        for (int i = 0; i < 16; ++i)
          for (int l = 0; l < N; ++l) x[g][i][l] = load_le32(q[l] + 64 * k + 4 * i);
      }
    }
    Lanes a0[G], b0[G], c0[G], d0[G];
    for (int g = 0; g < G; ++g) {
      a0[g] = a[g];
      b0[g] = b[g];
      c0[g] = c[g];
      d0[g] = d[g];
    }
#pragma clang loop unroll(full)
    for (int s = 0; s < 64; ++s) {
#pragma clang loop unroll(full)
      for (int g = 0; g < G; ++g) {
        Lanes f;
        int w;
        if (s < 16) {
          f = d[g] ^ (b[g] & (c[g] ^ d[g]));
          w = s;
        } else if (s < 32) {
          f = c[g] ^ (d[g] & (b[g] ^ c[g]));
          w = (5 * s + 1) & 15;
        } else if (s < 48) {
          f = b[g] ^ c[g] ^ d[g];
          w = (3 * s + 5) & 15;
        } else {
          f = c[g] ^ (b[g] | ~d[g]);
          w = (7 * s) & 15;
        }
        const Lanes t = a[g] + f + x[g][w] + step_constants[s];
        a[g] = d[g];
        d[g] = c[g];
        c[g] = b[g];
        b[g] = b[g] + ((t << shifts[s]) | (t >> (32 - shifts[s])));
      }
    }
    for (int g = 0; g < G; ++g) {
      a[g] += a0[g];
      b[g] += b0[g];
      c[g] += c0[g];
      d[g] += d0[g];
    }
  }
  for (int g = 0; g < G; ++g) {
    std::memcpy(state + N * g, &a[g], sizeof(Lanes));
    std::memcpy(state + lanes + N * g, &b[g], sizeof(Lanes));
    std::memcpy(state + 2 * lanes + N * g, &c[g], sizeof(Lanes));
    std::memcpy(state + 3 * lanes + N * g, &d[g], sizeof(Lanes));
  }
}

constexpr int max_lanes = 32;

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) void compress_32_lanes(const unsigned char *const *p,
                                                          std::size_t blocks,
                                                          std::uint32_t *state) {
  compress_lanes<16, 2>(p, blocks, state);
}
__attribute__((target("avx512f"))) void compress_16_lanes(const unsigned char *const *p,
                                                          std::size_t blocks,
                                                          std::uint32_t *state) {
  compress_lanes<16, 1>(p, blocks, state);
}
__attribute__((target("avx2"))) void compress_8_lanes(const unsigned char *const *p,
                                                      std::size_t blocks, std::uint32_t *state) {
  compress_lanes<8, 1>(p, blocks, state);
}
__attribute__((target("avx2"))) void compress_2x8_lanes(const unsigned char *const *p,
                                                        std::size_t blocks,
                                                        std::uint32_t *state) {
  compress_lanes<8, 2>(p, blocks, state);
}
// A unit takes two vectors at once, of 16 lanes or of 8: one alone waits
// on its own steps' results.
int lanes_of_cpu() {
  if (__builtin_cpu_supports("avx512f")) return 32;
  if (__builtin_cpu_supports("avx2")) return 16;
  return 4;
}
#else
int lanes_of_cpu() { return 4; }
#endif
void compress_4_lanes(const unsigned char *const *p, std::size_t blocks, std::uint32_t *state) {
  compress_lanes<4, 1>(p, blocks, state);
}

const int cpu_lanes = lanes_of_cpu();

void compress_with_lanes(int lanes, const unsigned char *const *p, std::size_t blocks,
                         std::uint32_t *state) {
#if defined(__x86_64__) || defined(__i386__)
  if (lanes == 32) return compress_32_lanes(p, blocks, state);
  // Sixteen lanes are one vector of the widest unit, two of the next.
  if (lanes == 16)
    return cpu_lanes == 32 ? compress_16_lanes(p, blocks, state)
                           : compress_2x8_lanes(p, blocks, state);
  if (lanes == 8) return compress_8_lanes(p, blocks, state);
#endif
  compress_4_lanes(p, blocks, state);
}

}  // namespace

void md5_init_ctx(md5_ctx *ctx) {
  ctx->A = initial_a;
  ctx->B = initial_b;
  ctx->C = initial_c;
  ctx->D = initial_d;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->buflen = 0;
}

void md5_process_block(const void *buffer, std::size_t len, md5_ctx *ctx) {
  quill_digest::process_block<md5_ctx, compress>(buffer, len, ctx);
}

void md5_process_bytes(const void *buffer, std::size_t len, md5_ctx *ctx) {
  const auto *in = static_cast<const unsigned char *>(buffer);

  quill_digest::top_up_held<md5_ctx, md5_process_block>(ctx->buffer, sizeof ctx->buffer, in, len,
                                                        ctx);

  // A lone full block stays held: finishing may still need the room.
  quill_digest::process_whole_blocks<md5_ctx, md5_process_block>(ctx->buffer, in, len,
                                                                 block_size + 1, ctx);

  if (len > 0) {
    std::memcpy(&ctx->buffer[ctx->buflen], in, len);
    ctx->buflen += static_cast<std::uint32_t>(len);
  }
}

void *md5_read_ctx(const md5_ctx *ctx, void *resbuf) {
  auto *out = static_cast<unsigned char *>(resbuf);
  store_le32(out, ctx->A);
  store_le32(out + 4, ctx->B);
  store_le32(out + 8, ctx->C);
  store_le32(out + 12, ctx->D);
  return resbuf;
}

void *md5_finish_ctx(md5_ctx *ctx, void *resbuf) {
  quill_digest::pad_and_process<md5_ctx, md5_process_block, store_length_le>(ctx->buffer, ctx);
  return md5_read_ctx(ctx, resbuf);
}

void *md5_buffer(const void *buffer, std::size_t len, void *resblock) {
  return quill_digest::buffer<md5_ctx, md5_init_ctx, md5_process_bytes, md5_finish_ctx>(
      buffer, len, resblock);
}

int md5_stream(std::FILE *stream, void *resblock) {
  return quill_digest::stream<md5_ctx, md5_init_ctx, md5_process_bytes, md5_process_block,
                              md5_finish_ctx>(stream, resblock);
}

namespace {

// The digests of `count` buffers, lens(i) bytes from buffers[i], in groups
// as wide as the vector unit.  The lanes of a group run together for as
// many blocks as the shortest one still going has left; a lane that is done
// (or has no buffer) repeats a going one's bytes and keeps its own state.
template <typename Lengths>
void digest_side_by_side(const void *const *buffers, std::size_t count, const Lengths &lens,
                         unsigned char *out) {
  for (std::size_t first = 0; first < count; first += static_cast<std::size_t>(cpu_lanes)) {
    const int n = static_cast<int>(std::min(count - first, static_cast<std::size_t>(cpu_lanes)));
    // A group that the second of two vectors would only repeat takes one.
    const int lanes = cpu_lanes > 8 && n <= cpu_lanes / 2 ? cpu_lanes / 2 : cpu_lanes;
    const unsigned char *p[max_lanes];
    std::size_t left[max_lanes];
    std::uint32_t state[4 * max_lanes];
    for (int l = 0; l < lanes; ++l) {
      p[l] = static_cast<const unsigned char *>(buffers[first + static_cast<std::size_t>(std::min(l, n - 1))]);
      left[l] = l < n ? lens(first + static_cast<std::size_t>(l)) / block_size : 0;
      state[l] = initial_a;
      state[lanes + l] = initial_b;
      state[2 * lanes + l] = initial_c;
      state[3 * lanes + l] = initial_d;
    }
    for (;;) {
      std::size_t step = 0;
      int going = -1;
      for (int l = 0; l < n; ++l)
        if (left[l] != 0 && (going < 0 || left[l] < step)) {
          step = left[l];
          going = l;
        }
      if (going < 0) break;
      const unsigned char *q[max_lanes];
      std::uint32_t kept[4 * max_lanes];
      std::memcpy(kept, state, sizeof kept);
      for (int l = 0; l < lanes; ++l) q[l] = left[l] != 0 ? p[l] : p[going];
      compress_with_lanes(lanes, q, step, state);
      for (int l = 0; l < lanes; ++l) {
        if (left[l] != 0) {
          p[l] += step * block_size;
          left[l] -= step;
        } else {
          for (int w = 0; w < 4; ++w) state[w * lanes + l] = kept[w * lanes + l];
        }
      }
    }
    // The partial block and the padding, lane by lane.
    for (int l = 0; l < n; ++l) {
      const std::size_t i = first + static_cast<std::size_t>(l), len = lens(i);
      const std::size_t whole = len & ~quill_digest::block_mask;
      md5_ctx ctx;
      md5_init_ctx(&ctx);
      ctx.A = state[l];
      ctx.B = state[lanes + l];
      ctx.C = state[2 * lanes + l];
      ctx.D = state[3 * lanes + l];
      quill_digest::add_to_total(&ctx, whole);
      md5_process_bytes(static_cast<const unsigned char *>(buffers[i]) + whole, len - whole, &ctx);
      md5_finish_ctx(&ctx, out + i * md5_digest_size);
    }
  }
}

}  // namespace

void md5_buffers(const void *const *buffers, std::size_t count, std::size_t len,
                 void *resblocks) {
  digest_side_by_side(buffers, count, [len](std::size_t) { return len; },
                      static_cast<unsigned char *>(resblocks));
}

void md5_buffers_of_lengths(const void *const *buffers, const std::size_t *lens,
                            std::size_t count, void *resblocks) {
  digest_side_by_side(buffers, count, [lens](std::size_t i) { return lens[i]; },
                      static_cast<unsigned char *>(resblocks));
}
