#include "quill/md5.h"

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
  for (std::size_t i = 0; i < md5_digest_size; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xf];
  }
  return out;
}

std::string digest_of(const void *data, std::size_t len) {
  unsigned char out[md5_digest_size];
  EXPECT_EQ(md5_buffer(data, len, out), out);
  return hex(out);
}

std::string digest_in_pieces(const unsigned char *data, std::size_t len,
                             std::size_t piece) {
  md5_ctx ctx;
  md5_init_ctx(&ctx);
  for (std::size_t at = 0; at < len; at += piece)
    md5_process_bytes(data + at, std::min(piece, len - at), &ctx);
  unsigned char out[md5_digest_size];
  EXPECT_EQ(md5_finish_ctx(&ctx, out), out);
  return hex(out);
}

std::vector<unsigned char> pattern(std::size_t len) {
  std::vector<unsigned char> v(len);
  for (std::size_t i = 0; i < len; ++i)
    v[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
  return v;
}

TEST(Md5, PublishedVectors) {
  struct Case {
    const char *input, *want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"The quick brown fox jumps over the lazy dog",
       "9e107d9d372bb6826bd81d3542a419d6"},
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

TEST(Md5, MillionAs) {
  const std::string as(1000000, 'a');
  const char *want = "7707d6ae4e027c70eea2a935c2296f21";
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
TEST(Md5, PaddingIntoOneOrTwoFinalBlocks) {
  for (std::size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128}) {
    SCOPED_TRACE(len);
    const std::vector<unsigned char> data = pattern(len);
    std::vector<unsigned char> padded(data);
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    const std::uint64_t bits = std::uint64_t{len} * 8;
    for (int i = 0; i < 8; ++i)
      padded.push_back(static_cast<unsigned char>(bits >> (8 * i)));

    md5_ctx ctx;
    md5_init_ctx(&ctx);
    md5_process_block(padded.data(), padded.size(), &ctx);
    unsigned char by_hand[md5_digest_size];
    md5_read_ctx(&ctx, by_hand);
    EXPECT_EQ(digest_of(data.data(), len), hex(by_hand));
  }
}

TEST(Md5, PiecesOfEverySizeAgree) {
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
  md5_ctx ctx;
  md5_init_ctx(&ctx);
  std::size_t at = 0;
  for (std::size_t piece = 1; at < data.size(); piece = piece * 7 % 150 + 1) {
    const std::size_t n = std::min(piece, data.size() - at);
    md5_process_bytes(data.data() + at, n, &ctx);
    at += n;
  }
  unsigned char out[md5_digest_size];
  md5_finish_ctx(&ctx, out);
  EXPECT_EQ(hex(out), whole);
}

TEST(Md5, BytesLeftWaiting) {
  struct Case {
    const char *name;
    std::size_t shift, first, second, want_buflen;
  } cases[] = {
      {"one block stays waiting", 0, 64, 0, 64},
      {"aligned input gives up all whole blocks", 0, 200, 0, 8},
      {"aligned, one byte over", 0, 65, 0, 1},
      {"unaligned input keeps a whole block", 1, 128, 0, 64},
      {"unaligned, one byte over", 1, 129, 0, 1},
      {"waiting bytes topped up past a block", 0, 10, 60, 6},
      {"waiting bytes topped up to a block", 0, 10, 54, 64},
  };
  const std::vector<unsigned char> data = pattern(300);
  std::vector<unsigned char> moved(data.size() + 4);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(moved.data() + c.shift, data.data(), data.size());
    const unsigned char *in = moved.data() + c.shift;
    md5_ctx ctx;
    md5_init_ctx(&ctx);
    md5_process_bytes(in, c.first, &ctx);
    md5_process_bytes(in + c.first, c.second, &ctx);
    EXPECT_EQ(ctx.buflen, c.want_buflen);
    const std::size_t len = c.first + c.second;
    EXPECT_EQ(std::uint64_t{ctx.total[0]} + ctx.buflen, len);
    unsigned char out[md5_digest_size];
    md5_finish_ctx(&ctx, out);
    EXPECT_EQ(hex(out), digest_of(data.data(), len));
  }
}

TEST(Md5, InitialStateAndReadAfterFinish) {
  md5_ctx ctx;
  md5_init_ctx(&ctx);
  EXPECT_EQ(ctx.total[0], 0u);
  EXPECT_EQ(ctx.total[1], 0u);
  EXPECT_EQ(ctx.buflen, 0u);
  unsigned char out[md5_digest_size];
  EXPECT_EQ(md5_read_ctx(&ctx, out), out);
  EXPECT_EQ(hex(out), "0123456789abcdeffedcba9876543210");

  md5_process_bytes("abc", 3, &ctx);
  md5_finish_ctx(&ctx, out);
  unsigned char again[md5_digest_size];
  md5_read_ctx(&ctx, again);
  EXPECT_EQ(hex(again), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, BlockInterfaceTakesWholeBlocksOnly) {
  const std::vector<unsigned char> data = pattern(128);
  md5_ctx whole, ragged;
  md5_init_ctx(&whole);
  md5_init_ctx(&ragged);
  md5_process_block(data.data(), 64, &whole);
  md5_process_block(data.data(), 100, &ragged);
  EXPECT_EQ(ragged.total[0], 64u);
  unsigned char a[md5_digest_size], b[md5_digest_size];
  md5_finish_ctx(&whole, a);
  md5_finish_ctx(&ragged, b);
  EXPECT_EQ(hex(a), hex(b));
}

TEST(Md5, Streams) {
  for (std::size_t len : {0, 3, 4095, 4096, 4097, 8192, 10000}) {
    SCOPED_TRACE(len);
    const std::vector<unsigned char> data = pattern(len);
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, len, f), len);
    std::rewind(f);
    unsigned char out[md5_digest_size];
    EXPECT_EQ(md5_stream(f, out), 0);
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

TEST(Md5, StreamReadErrorWritesNoDigest) {
  for (std::size_t before_failure : {0, 100, 5000}) {
    SCOPED_TRACE(before_failure);
    std::size_t left = before_failure;
    cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
    std::FILE *f = fopencookie(&left, "r", io);
    ASSERT_NE(f, nullptr);
    unsigned char out[md5_digest_size];
    std::memset(out, 0x5a, sizeof out);
    EXPECT_EQ(md5_stream(f, out), 1);
    for (unsigned char byte : out) EXPECT_EQ(byte, 0x5a);
    std::fclose(f);
  }
}

}  // namespace
