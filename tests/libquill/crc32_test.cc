#include "quill/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Bit-at-a-time reference: shift each message bit into the register, most
// significant first, and subtract the polynomial when a one falls out.
std::uint32_t crc_bit_by_bit(const unsigned char *data, std::size_t len,
                             std::uint32_t crc) {
  for (std::size_t i = 0; i < len; ++i) {
    crc ^= std::uint32_t{data[i]} << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

const unsigned char *bytes(const char *s) {
  return reinterpret_cast<const unsigned char *>(s);
}

TEST(Crc32, CheckValues) {
  struct Case {
    const char *name, *input;
    std::uint32_t init, want;
  } cases[] = {
      {"standard check", "123456789", 0xffffffff, 0x0376e6e7},
      {"abc", "abc", 0xffffffff, 0x9b73448c},
      {"abc from zero", "abc", 0, 0x2c17398c},
      {"empty keeps the initial value", "", 0x12345678, 0x12345678},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto len = static_cast<std::int32_t>(std::strlen(c.input));
    EXPECT_EQ(xcrc32(bytes(c.input), len, c.init), c.want);
  }
}

TEST(Crc32, TableEntries) {
  EXPECT_EQ(crc32_table[0], 0u);
  EXPECT_EQ(crc32_table[1], 0x04c11db7u);
  for (unsigned i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    const unsigned char byte = static_cast<unsigned char>(i);
    ASSERT_EQ(crc32_table[i], crc_bit_by_bit(&byte, 1, 0));
  }
}

TEST(Crc32, MatchesBitwiseReferenceAndChains) {
  std::vector<unsigned char> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i * 37 + 11);
  for (std::size_t len : {1, 2, 7, 64, 999, 1000}) {
    SCOPED_TRACE(len);
    const auto n = static_cast<std::int32_t>(len);
    const std::uint32_t whole = xcrc32(data.data(), n, 0xffffffff);
    EXPECT_EQ(whole, crc_bit_by_bit(data.data(), len, 0xffffffff));
    // Without a final inversion a running value simply carries on.
    const std::int32_t half = n / 2;
    EXPECT_EQ(xcrc32(data.data() + half, n - half,
                     xcrc32(data.data(), half, 0xffffffff)),
              whole);
  }
}

TEST(Crc32, NonPositiveLengthsReadNothing) {
  for (std::int32_t len : {0, -1, -1000, INT32_MIN}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(xcrc32(nullptr, len, 0xdeadbeef), 0xdeadbeefu);
  }
}

}  // namespace
