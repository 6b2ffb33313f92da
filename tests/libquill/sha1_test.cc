#include "quill/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

namespace {

std::string hex(const unsigned char *digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < sha1_digest_size; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xf];
  }
  return out;
}

std::string digest_of(const void *data, std::size_t len) {
  unsigned char out[sha1_digest_size];
  EXPECT_EQ(sha1_buffer(data, len, out), out);
  return hex(out);
}

std::string digest_in_pieces(const unsigned char *data, std::size_t len,
                             std::size_t piece) {
  sha1_ctx ctx;
  sha1_init_ctx(&ctx);
  for (std::size_t at = 0; at < len; at += piece)
    sha1_process_bytes(data + at, std::min(piece, len - at), &ctx);
  unsigned char out[sha1_digest_size];
  EXPECT_EQ(sha1_finish_ctx(&ctx, out), out);
  return hex(out);
}

std::vector<unsigned char> pattern(std::size_t len) {
  std::vector<unsigned char> v(len);
  for (std::size_t i = 0; i < len; ++i)
    v[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
  return v;
}

TEST(Sha1, PublishedVectors) {
  struct Case {
    const char *input, *want;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567",
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
      {"The quick brown fox jumps over the lazy dog",
       "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    const std::size_t len = std::strlen(c.input);
    EXPECT_EQ(digest_of(c.input, len), c.want);
    const auto *bytes = reinterpret_cast<const unsigned char *>(c.input);
    EXPECT_EQ(digest_in_pieces(bytes, len, 1), c.want);
    // The same bytes from every misalignment.
    for (std::size_t shift = 1; shift < 4; ++shift) {
      std::vector<unsigned char> moved(len + shift);
      std::memcpy(moved.data() + shift, c.input, len);
      EXPECT_EQ(digest_of(moved.data() + shift, len), c.want);
    }
  }
}

TEST(Sha1, MillionAs) {
  const std::string as(1000000, 'a');
  const char *want = "34aa973cd4c4daa4f61eeb2bdbad27316534016f";
  EXPECT_EQ(digest_of(as.data(), as.size()), want);
  std::vector<unsigned char> moved(as.size() + 1);
  std::memcpy(moved.data() + 1, as.data(), as.size());
  for (std::size_t piece : {997, 4096, 65536}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(digest_in_pieces(moved.data() + 1, as.size(), piece), want);
  }
}

// The padding is checked against a message padded by hand and run through
// the block interface alone.
TEST(Sha1, PaddingIntoOneOrTwoFinalBlocks) {
  for (std::size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128}) {
    SCOPED_TRACE(len);
    const std::vector<unsigned char> data = pattern(len);
    std::vector<unsigned char> padded(data);
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    const std::uint64_t bits = std::uint64_t{len} * 8;
    for (int i = 0; i < 8; ++i)
      padded.push_back(static_cast<unsigned char>(bits >> (56 - 8 * i)));

    sha1_ctx ctx;
    sha1_init_ctx(&ctx);
    sha1_process_block(padded.data(), padded.size(), &ctx);
    unsigned char by_hand[sha1_digest_size];
    sha1_read_ctx(&ctx, by_hand);
    EXPECT_EQ(digest_of(data.data(), len), hex(by_hand));
  }
}

TEST(Sha1, PiecesOfEverySizeAgree) {
  const std::vector<unsigned char> data = pattern(700);
  const std::string whole = digest_of(data.data(), data.size());
  for (std::size_t shift = 0; shift < 4; ++shift) {
    std::vector<unsigned char> moved(data.size() + shift);
    std::memcpy(moved.data() + shift, data.data(), data.size());
    for (std::size_t piece = 1; piece <= 200; ++piece) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << " piece "
                                      << piece);
      ASSERT_EQ(digest_in_pieces(moved.data() + shift, data.size(), piece),
                whole);
    }
  }
  // Irregular pieces: the waiting bytes change on every call.
  sha1_ctx ctx;
  sha1_init_ctx(&ctx);
  std::size_t at = 0;
  for (std::size_t piece = 1; at < data.size(); piece = piece * 7 % 150 + 1) {
    const std::size_t n = std::min(piece, data.size() - at);
    sha1_process_bytes(data.data() + at, n, &ctx);
    at += n;
  }
  unsigned char out[sha1_digest_size];
  sha1_finish_ctx(&ctx, out);
  EXPECT_EQ(hex(out), whole);
}

TEST(Sha1, BytesLeftWaiting) {
  struct Case {
    const char *name;
    std::size_t shift, first, second, want_buflen;
  } cases[] = {
      {"a full block is processed at once", 0, 64, 0, 0},
      {"aligned input gives up all whole blocks", 0, 200, 0, 8},
      {"aligned, one byte over", 0, 65, 0, 1},
      {"unaligned input, whole blocks", 1, 128, 0, 0},
      {"unaligned, one byte over", 1, 129, 0, 1},
      {"waiting bytes topped up past a block", 0, 10, 60, 6},
      {"waiting bytes topped up to a block", 0, 10, 54, 64},
      {"a byte after a waiting block", 0, 10, 55, 1},
  };
  const std::vector<unsigned char> data = pattern(300);
  std::vector<unsigned char> moved(data.size() + 4);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(moved.data() + c.shift, data.data(), data.size());
    const unsigned char *in = moved.data() + c.shift;
    sha1_ctx ctx;
    sha1_init_ctx(&ctx);
    sha1_process_bytes(in, c.first, &ctx);
    sha1_process_bytes(in + c.first, c.second, &ctx);
    EXPECT_EQ(ctx.buflen, c.want_buflen);
    const std::size_t len = c.first + c.second;
    EXPECT_EQ(std::uint64_t{ctx.total[0]} + ctx.buflen, len);
    unsigned char out[sha1_digest_size];
    sha1_finish_ctx(&ctx, out);
    EXPECT_EQ(hex(out), digest_of(data.data(), len));
  }
}

TEST(Sha1, InitialStateAndReadAfterFinish) {
  sha1_ctx ctx;
  sha1_init_ctx(&ctx);
  EXPECT_EQ(ctx.total[0], 0u);
  EXPECT_EQ(ctx.total[1], 0u);
  EXPECT_EQ(ctx.buflen, 0u);
  unsigned char out[sha1_digest_size];
  EXPECT_EQ(sha1_read_ctx(&ctx, out), out);
  EXPECT_EQ(hex(out), "67452301efcdab8998badcfe10325476c3d2e1f0");

  sha1_process_bytes("abc", 3, &ctx);
  sha1_finish_ctx(&ctx, out);
  unsigned char again[sha1_digest_size];
  sha1_read_ctx(&ctx, again);
  EXPECT_EQ(hex(again), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, BlockInterfaceTakesWholeBlocksOnly) {
  const std::vector<unsigned char> data = pattern(128);
  sha1_ctx whole, ragged;
  sha1_init_ctx(&whole);
  sha1_init_ctx(&ragged);
  sha1_process_block(data.data(), 64, &whole);
  sha1_process_block(data.data(), 100, &ragged);
  EXPECT_EQ(ragged.total[0], 64u);
  unsigned char a[sha1_digest_size], b[sha1_digest_size];
  sha1_finish_ctx(&whole, a);
  sha1_finish_ctx(&ragged, b);
  EXPECT_EQ(hex(a), hex(b));
}

TEST(Sha1, Streams) {
  for (std::size_t len : {0, 3, 4095, 4096, 4097, 8192, 10000}) {
    SCOPED_TRACE(len);
    const std::vector<unsigned char> data = pattern(len);
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, len, f), len);
    std::rewind(f);
    unsigned char out[sha1_digest_size];
    EXPECT_EQ(sha1_stream(f, out), 0);
    EXPECT_EQ(hex(out), digest_of(data.data(), len));
    std::fclose(f);
  }
}

// A stream that yields some bytes and then fails.
ssize_t failing_read(void *cookie, char *buf, std::size_t size) {
  auto *left = static_cast<std::size_t *>(cookie);
  if (*left == 0) return -1;
  const std::size_t n = std::min(size, *left);
  std::memset(buf, 'x', n);
  *left -= n;
  return static_cast<ssize_t>(n);
}

TEST(Sha1, StreamReadErrorWritesNoDigest) {
  for (std::size_t before_failure : {0, 100, 5000}) {
    SCOPED_TRACE(before_failure);
    std::size_t left = before_failure;
    cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
    std::FILE *f = fopencookie(&left, "r", io);
    ASSERT_NE(f, nullptr);
    unsigned char out[sha1_digest_size];
    std::memset(out, 0x5a, sizeof out);
    EXPECT_EQ(sha1_stream(f, out), 1);
    for (unsigned char byte : out) EXPECT_EQ(byte, 0x5a);
    std::fclose(f);
  }
}

}  // namespace
