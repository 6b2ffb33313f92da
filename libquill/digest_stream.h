// The one-call and stream forms shared by the message digests: both feed
// whole blocks straight to the block routine and the tail to the byte routine.
#ifndef QUILL_DIGEST_STREAM_H
#define QUILL_DIGEST_STREAM_H

#include <cstddef>
#include <cstdio>

namespace quill_digest {

constexpr std::size_t stream_buffer_size = 4096;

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
