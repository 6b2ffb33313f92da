// MD5 message digest with an incremental interface: initialise a context,
// feed it bytes in pieces of any size, finish it to get the 16-byte digest.
#ifndef QUILL_MD5_H
#define QUILL_MD5_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t md5_digest_size = 16;

struct md5_ctx {
  std::uint32_t A;
  std::uint32_t B;
  std::uint32_t C;
  std::uint32_t D;
  // Bytes processed so far as a 64-bit count, low word first.
  std::uint32_t total[2];
  // Bytes waiting in `buffer` for a whole block.
  std::uint32_t buflen;
  alignas(std::uint32_t) unsigned char buffer[128];
};

void md5_init_ctx(md5_ctx *ctx);
// `len` is a multiple of 64; a trailing partial block is ignored.
void md5_process_block(const void *buffer, std::size_t len, md5_ctx *ctx);
void md5_process_bytes(const void *buffer, std::size_t len, md5_ctx *ctx);
// Pads, processes the last block(s) and writes md5_digest_size bytes.
void *md5_finish_ctx(md5_ctx *ctx, void *resbuf);
// Writes the digest form of the current chaining words.
void *md5_read_ctx(const md5_ctx *ctx, void *resbuf);
void *md5_buffer(const void *buffer, std::size_t len, void *resblock);
// The digests of `count` buffers of `len` bytes each, the same as
// md5_buffer of each, written md5_digest_size bytes apart from `resblocks`
// in the buffers' order.  The buffers are digested side by side, in the
// lanes of the CPU's vector unit.
void md5_buffers(const void *const *buffers, std::size_t count, std::size_t len,
                 void *resblocks);
// The same for buffers of lengths of their own, lens[i] bytes from
// buffers[i]: a short buffer shares the lanes with longer ones while it
// lasts.
void md5_buffers_of_lengths(const void *const *buffers, const std::size_t *lens,
                            std::size_t count, void *resblocks);
// 0 on success; 1 on a read error, with nothing written to `resblock`.
int md5_stream(std::FILE *stream, void *resblock);

#endif
