// SHA-1 message digest with an incremental interface: initialise a context,
// feed it bytes in pieces of any size, finish it to get the 20-byte digest.
#ifndef QUILL_SHA1_H
#define QUILL_SHA1_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t sha1_digest_size = 20;

struct sha1_ctx {
  std::uint32_t A;
  std::uint32_t B;
  std::uint32_t C;
  std::uint32_t D;
  std::uint32_t E;
  // Bytes processed so far as a 64-bit count, low word first.
  std::uint32_t total[2];
  // Bytes waiting in `buffer` for a whole block.
  std::uint32_t buflen;
  std::uint32_t buffer[32];
};

// Whether blocks are compressed with the CPU's SHA instructions (the
// default where the CPU has them) or by the portable code; both give the
// same digests.  Returns whether the instructions are now in use.
bool sha1_use_cpu_instructions(bool enable);

void sha1_init_ctx(sha1_ctx *ctx);
// `len` is a multiple of 64; a trailing partial block is ignored.
void sha1_process_block(const void *buffer, std::size_t len, sha1_ctx *ctx);
void sha1_process_bytes(const void *buffer, std::size_t len, sha1_ctx *ctx);
// Pads, processes the last block(s) and writes sha1_digest_size bytes.
void *sha1_finish_ctx(sha1_ctx *ctx, void *resbuf);
// Writes the digest form of the current chaining words.
void *sha1_read_ctx(const sha1_ctx *ctx, void *resbuf);
void *sha1_buffer(const void *buffer, std::size_t len, void *resblock);
// 0 on success; 1 on a read error, with nothing written to `resblock`.
int sha1_stream(std::FILE *stream, void *resblock);

#endif
