// What the message digests share: the byte count, the run over whole
// blocks, the topping up of the bytes held back, the padding, and the
// one-call and stream forms, which feed whole blocks straight to the block routine and the tail
// to the byte routine.  How each digest holds back its tail differs on
// purpose and stays with the digest.
#ifndef QUILL_DIGEST_STREAM_H
#define QUILL_DIGEST_STREAM_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace quill_digest {

constexpr std::size_t stream_buffer_size = 4096;
constexpr std::size_t block_size = 64;
constexpr std::size_t block_mask = block_size - 1;

// The 64-bit byte count, kept as two words, low word first.
template <class Ctx>
std::uint64_t total_bytes(const Ctx *ctx) {
  return std::uint64_t{ctx->total[1]} << 32 | ctx->total[0];
}

template <class Ctx>
void add_to_total(Ctx *ctx, std::uint64_t bytes) {
  const std::uint64_t total = total_bytes(ctx) + bytes;
  ctx->total[0] = static_cast<std::uint32_t>(total);
  ctx->total[1] = static_cast<std::uint32_t>(total >> 32);
}

inline bool word_aligned(const void *p) {
  return reinterpret_cast<std::uintptr_t>(p) % alignof(std::uint32_t) == 0;
}

// Compresses the whole blocks of LEN bytes; a partial block at the end is
// ignored.
template <class Ctx, void (*compress)(Ctx *, const unsigned char *)>
void process_block(const void *buffer, std::size_t len, Ctx *ctx) {
  const std::size_t whole = len & ~block_mask;
  add_to_total(ctx, whole);
  const auto *block = static_cast<const unsigned char *>(buffer);
  for (const unsigned char *end = block + whole; block < end; block += block_size)
    compress(ctx, block);
}

// Adds input to the bytes held back in HELD (CAPACITY bytes, room for two
// blocks) until it is full or the input ends; when more than a block is then
// held, the whole blocks are processed and the rest moved to the front.
// Advances IN and LEN past what was taken.
template <class Ctx, void (*block_routine)(const void *, std::size_t, Ctx *)>
void top_up_held(unsigned char *held, std::size_t capacity, const unsigned char *&in,
                 std::size_t &len, Ctx *ctx) {
  if (ctx->buflen == 0)
    return;
  const std::size_t left_over = ctx->buflen;
  const std::size_t add = std::min(capacity - left_over, len);
  std::memcpy(&held[left_over], in, add);
  ctx->buflen += static_cast<std::uint32_t>(add);
  // A lone full block stays held: finishing may still need the room.
  if (ctx->buflen > block_size) {
    block_routine(held, ctx->buflen & ~block_mask, ctx);
    ctx->buflen &= block_mask;
    std::memcpy(held, &held[(left_over + add) & ~block_mask], ctx->buflen);
  }
  in += add;
  len -= add;
}

// Whole blocks of input from IN: straight from the caller's memory when it is
// word aligned, else copied one at a time through HELD. Runs only when at
// least MIN_LEN bytes remain, and an unaligned run keeps its last whole block
// back; the digest holds back the rest itself. Advances IN and LEN past what
// was processed.
template <class Ctx, void (*block_routine)(const void *, std::size_t, Ctx *)>
void process_whole_blocks(unsigned char *held, const unsigned char *&in, std::size_t &len,
                          std::size_t min_len, Ctx *ctx) {
  if (len < min_len)
    return;
  if (word_aligned(in)) {
    block_routine(in, len & ~block_mask, ctx);
    in += len & ~block_mask;
    len &= block_mask;
    return;
  }
  while (len > block_size) {
    std::memcpy(held, in, block_size);
    block_routine(held, block_size, ctx);
    in += block_size;
    len -= block_size;
  }
}

// Pads the bytes held in HELD with 0x80, zeros and the 64-bit bit count that
// STORE_LENGTH writes in the digest's byte order, and processes the last
// block or two.
template <class Ctx, void (*block_routine)(const void *, std::size_t, Ctx *),
          void (*store_length)(unsigned char *, std::uint64_t)>
void pad_and_process(unsigned char *held, Ctx *ctx) {
  constexpr std::size_t length_field_size = 8;
  constexpr std::size_t length_offset = block_size - length_field_size;
  constexpr unsigned char padding_start = 0x80;
  constexpr unsigned bits_per_byte = 8;
  const std::size_t bytes = ctx->buflen;
  add_to_total(ctx, bytes);
  // The padding and the length need a second block when 56 or more bytes
  // are waiting.
  const std::size_t size = bytes < length_offset ? block_size : 2 * block_size;
  held[bytes] = padding_start;
  const std::size_t length_at = size - length_field_size;
  std::memset(&held[bytes + 1], 0, length_at - (bytes + 1));
  store_length(&held[length_at], total_bytes(ctx) * bits_per_byte);
  block_routine(held, size, ctx);
}

template <class Ctx, void (*init)(Ctx *), void (*process_bytes)(const void *, std::size_t, Ctx *),
          void *(*finish)(Ctx *, void *)>
void *buffer(const void *data, std::size_t len, void *resblock) {
  Ctx ctx;
  init(&ctx);
  process_bytes(data, len, &ctx);
  return finish(&ctx, resblock);
}

// 0 on success, 1 on a read error (the result is then left untouched).
template <class Ctx, void (*init)(Ctx *), void (*process_bytes)(const void *, std::size_t, Ctx *),
          void (*process_block)(const void *, std::size_t, Ctx *), void *(*finish)(Ctx *, void *)>
int stream(std::FILE *file, void *resblock) {
  Ctx ctx;
  init(&ctx);
  unsigned char chunk[stream_buffer_size];
  for (;;) {
    std::size_t sum = 0;
    while (sum < sizeof chunk) {
      const std::size_t n = std::fread(chunk + sum, 1, sizeof chunk - sum, file);
      if (n == 0)
        break;
      sum += n;
    }
    if (std::ferror(file))
      return 1;
    if (sum < sizeof chunk) {
      process_bytes(chunk, sum, &ctx);
      break;
    }
    process_block(chunk, sizeof chunk, &ctx);
  }
  finish(&ctx, resblock);
  return 0;
}

}  // namespace quill_digest

#endif
