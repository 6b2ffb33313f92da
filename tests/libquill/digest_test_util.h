// The checks that the message digests share: published vectors, padding,
// piecewise input from every alignment, the bytes left waiting, the block
// interface and the stream forms.  A digest is described by a traits record
// (`Ctx`, `digest_size`, its routines and the byte order of the length).
#ifndef TESTS_LIBQUILL_DIGEST_TEST_UTIL_H
#define TESTS_LIBQUILL_DIGEST_TEST_UTIL_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace digest_test {

// The traits record of a digest from its context type, digest size, the byte
// order of its length field and its routines.
template <class C, std::size_t size, bool big_endian, auto init_routine, auto process_bytes_routine,
          auto process_block_routine, auto finish_routine, auto read_routine, auto buffer_routine,
          auto stream_routine>
struct Traits {
  using Ctx = C;
  static constexpr std::size_t digest_size = size;
  static constexpr bool length_big_endian = big_endian;
  static constexpr auto init = init_routine;
  static constexpr auto process_bytes = process_bytes_routine;
  static constexpr auto process_block = process_block_routine;
  static constexpr auto finish = finish_routine;
  static constexpr auto read = read_routine;
  static constexpr auto buffer = buffer_routine;
  static constexpr auto stream = stream_routine;
};

constexpr std::size_t block_size = 64;
constexpr std::size_t length_at = 56;  // where the bit count starts in the last block

template <class D>
std::string hex(const unsigned char *digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < D::digest_size; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xf];
  }
  return out;
}

template <class D>
std::string digest_of(const void *data, std::size_t len) {
  unsigned char out[D::digest_size];
  EXPECT_EQ(D::buffer(data, len, out), out);
  return hex<D>(out);
}

template <class D>
std::string digest_in_pieces(const unsigned char *data, std::size_t len, std::size_t piece) {
  typename D::Ctx ctx;
  D::init(&ctx);
  for (std::size_t at = 0; at < len; at += piece)
    D::process_bytes(data + at, std::min(piece, len - at), &ctx);
  unsigned char out[D::digest_size];
  EXPECT_EQ(D::finish(&ctx, out), out);
  return hex<D>(out);
}

inline std::vector<unsigned char> pattern(std::size_t len) {
  std::vector<unsigned char> v(len);
  for (std::size_t i = 0; i < len; ++i)
    v[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
  return v;
}

struct Vector {
  const char *input, *want;
};

template <class D>
void check_published_vectors(const std::vector<Vector> &cases) {
  for (const Vector &c : cases) {
    SCOPED_TRACE(c.input);
    const std::size_t len = std::strlen(c.input);
    EXPECT_EQ(digest_of<D>(c.input, len), c.want);
    const auto *bytes = reinterpret_cast<const unsigned char *>(c.input);
    EXPECT_EQ(digest_in_pieces<D>(bytes, len, 1), c.want);
    // The same bytes from every misalignment.
    for (std::size_t shift = 1; shift < 4; ++shift) {
      std::vector<unsigned char> moved(len + shift);
      std::memcpy(moved.data() + shift, c.input, len);
      EXPECT_EQ(digest_of<D>(moved.data() + shift, len), c.want);
    }
  }
}

template <class D>
void check_million_as(const char *want) {
  const std::string as(1000000, 'a');
  EXPECT_EQ(digest_of<D>(as.data(), as.size()), want);
  std::vector<unsigned char> moved(as.size() + 1);
  std::memcpy(moved.data() + 1, as.data(), as.size());
  for (std::size_t piece : {997, 4096, 65536}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(digest_in_pieces<D>(moved.data() + 1, as.size(), piece), want);
  }
}

// The padding is checked against a message padded by hand and run through
// the block interface alone.
template <class D>
void check_padding() {
  for (std::size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128}) {
    SCOPED_TRACE(len);
    const std::vector<unsigned char> data = pattern(len);
    std::vector<unsigned char> padded(data);
    padded.push_back(0x80);
    while (padded.size() % block_size != length_at) padded.push_back(0);
    const std::uint64_t bits = std::uint64_t{len} * 8;
    for (int i = 0; i < 8; ++i)
      padded.push_back(
          static_cast<unsigned char>(bits >> (D::length_big_endian ? 56 - 8 * i : 8 * i)));

    typename D::Ctx ctx;
    D::init(&ctx);
    D::process_block(padded.data(), padded.size(), &ctx);
    unsigned char by_hand[D::digest_size];
    D::read(&ctx, by_hand);
    EXPECT_EQ(digest_of<D>(data.data(), len), hex<D>(by_hand));
  }
}

template <class D>
void check_pieces_agree() {
  const std::vector<unsigned char> data = pattern(700);
  const std::string whole = digest_of<D>(data.data(), data.size());
  for (std::size_t shift = 0; shift < 4; ++shift) {
    std::vector<unsigned char> moved(data.size() + shift);
    std::memcpy(moved.data() + shift, data.data(), data.size());
    for (std::size_t piece = 1; piece <= 200; ++piece) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << " piece " << piece);
      ASSERT_EQ(digest_in_pieces<D>(moved.data() + shift, data.size(), piece), whole);
    }
  }
  // Irregular pieces: the waiting bytes change on every call.
  typename D::Ctx ctx;
  D::init(&ctx);
  std::size_t at = 0;
  for (std::size_t piece = 1; at < data.size(); piece = piece * 7 % 150 + 1) {
    const std::size_t n = std::min(piece, data.size() - at);
    D::process_bytes(data.data() + at, n, &ctx);
    at += n;
  }
  unsigned char out[D::digest_size];
  D::finish(&ctx, out);
  EXPECT_EQ(hex<D>(out), whole);
}

// Two calls of the byte routine, the second continuing the first.
struct Waiting {
  const char *name;
  std::size_t shift, first, second, want_buflen;
};

template <class D>
void check_bytes_left_waiting(const std::vector<Waiting> &cases) {
  const std::vector<unsigned char> data = pattern(300);
  std::vector<unsigned char> moved(data.size() + 4);
  for (const Waiting &c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(moved.data() + c.shift, data.data(), data.size());
    const unsigned char *in = moved.data() + c.shift;
    typename D::Ctx ctx;
    D::init(&ctx);
    D::process_bytes(in, c.first, &ctx);
    D::process_bytes(in + c.first, c.second, &ctx);
    EXPECT_EQ(ctx.buflen, c.want_buflen);
    const std::size_t len = c.first + c.second;
    EXPECT_EQ(std::uint64_t{ctx.total[0]} + ctx.buflen, len);
    unsigned char out[D::digest_size];
    D::finish(&ctx, out);
    EXPECT_EQ(hex<D>(out), digest_of<D>(data.data(), len));
  }
}

template <class D>
void check_initial_state_and_read_after_finish(const char *initial, const char *abc) {
  typename D::Ctx ctx;
  D::init(&ctx);
  EXPECT_EQ(ctx.total[0], 0u);
  EXPECT_EQ(ctx.total[1], 0u);
  EXPECT_EQ(ctx.buflen, 0u);
  unsigned char out[D::digest_size];
  EXPECT_EQ(D::read(&ctx, out), out);
  EXPECT_EQ(hex<D>(out), initial);

  D::process_bytes("abc", 3, &ctx);
  D::finish(&ctx, out);
  unsigned char again[D::digest_size];
  D::read(&ctx, again);
  EXPECT_EQ(hex<D>(again), abc);
}

template <class D>
void check_block_interface_takes_whole_blocks_only() {
  const std::vector<unsigned char> data = pattern(128);
  typename D::Ctx whole, ragged;
  D::init(&whole);
  D::init(&ragged);
  D::process_block(data.data(), 64, &whole);
  D::process_block(data.data(), 100, &ragged);
  EXPECT_EQ(ragged.total[0], 64u);
  unsigned char a[D::digest_size], b[D::digest_size];
  D::finish(&whole, a);
  D::finish(&ragged, b);
  EXPECT_EQ(hex<D>(a), hex<D>(b));
}

template <class D>
void check_streams() {
  for (std::size_t len : {0, 3, 4095, 4096, 4097, 8192, 10000}) {
    SCOPED_TRACE(len);
    const std::vector<unsigned char> data = pattern(len);
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, len, f), len);
    std::rewind(f);
    unsigned char out[D::digest_size];
    EXPECT_EQ(D::stream(f, out), 0);
    EXPECT_EQ(hex<D>(out), digest_of<D>(data.data(), len));
    std::fclose(f);
  }
}

// A stream that yields some bytes and then fails.
inline ssize_t failing_read(void *cookie, char *buf, std::size_t size) {
  auto *left = static_cast<std::size_t *>(cookie);
  if (*left == 0) return -1;
  const std::size_t n = std::min(size, *left);
  std::memset(buf, 'x', n);
  *left -= n;
  return static_cast<ssize_t>(n);
}

template <class D>
void check_stream_read_error_writes_no_digest() {
  for (std::size_t before_failure : {0, 100, 5000}) {
    SCOPED_TRACE(before_failure);
    std::size_t left = before_failure;
    cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
    std::FILE *f = fopencookie(&left, "r", io);
    ASSERT_NE(f, nullptr);
    unsigned char out[D::digest_size];
    std::memset(out, 0x5a, sizeof out);
    EXPECT_EQ(D::stream(f, out), 1);
    for (unsigned char byte : out) EXPECT_EQ(byte, 0x5a);
    std::fclose(f);
  }
}

}  // namespace digest_test

// The checks that take no published values of the digest's own, as tests of
// the suite named after its traits record.
#define DIGEST_TEST_SHARED_CHECKS(Suite)                                                   \
  TEST(Suite, PaddingIntoOneOrTwoFinalBlocks) { digest_test::check_padding<Suite>(); }     \
  TEST(Suite, PiecesOfEverySizeAgree) { digest_test::check_pieces_agree<Suite>(); }        \
  TEST(Suite, BlockInterfaceTakesWholeBlocksOnly) {                                        \
    digest_test::check_block_interface_takes_whole_blocks_only<Suite>();                   \
  }                                                                                        \
  TEST(Suite, Streams) { digest_test::check_streams<Suite>(); }                            \
  TEST(Suite, StreamReadErrorWritesNoDigest) {                                             \
    digest_test::check_stream_read_error_writes_no_digest<Suite>();                        \
  }

#endif
