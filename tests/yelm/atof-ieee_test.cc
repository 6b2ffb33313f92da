// Decimal text to IEEE words, checked against values the test computes from
// the host's own binary floating point.
#include "as.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

// The result code of atof_generic for an exponent beyond its tables.
constexpr int exponent_overflow = 2;

// The little-endian byte image that ieee_md_atof gives for TEXT.
std::string md_atof_bytes(char type, const std::string &text, std::string *rest = nullptr) {
  std::string buf = text;
  input_line_pointer = buf.data();
  char out[16];
  int size = -1;
  const char *message = ieee_md_atof(type, out, &size, false);
  EXPECT_EQ(message, nullptr);
  if (rest != nullptr) *rest = input_line_pointer;
  return std::string(out, size);
}

std::string hex(const std::string &bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

struct Case {
  char type;
  const char *text;
  const char *bytes;
  bool error;
};

const Case cases[] = {
    {'f', "1.5", "00 00 c0 3f", false},
    {'d', "-2", "00 00 00 00 00 00 00 c0", false},
    {'x', "1", "00 00 00 00 00 00 00 80 ff 3f", false},
    {'f', "1e39", "ff ff ff 7f", true},
    {'f', "nan", "ff ff ff 7f", false},
    {'f', "-nan", "ff ff ff 7f", false},
    {'d', "NaN", "ff ff ff ff ff ff ff 7f", false},
    {'x', "nan", "00 00 00 00 00 00 00 c0 ff ff", false},
    {'d', "-inf", "00 00 00 00 00 00 f0 ff", false},
    {'f', "+Inf", "00 00 80 7f", false},
    {'x', "infinity", "00 00 00 00 00 00 00 80 ff 7f", false},
    {'x', "-inf", "00 00 00 00 00 00 00 80 ff ff", false},
    {'f', "0.0", "00 00 00 00", false},
    {'f', "-0", "00 00 00 80", false},
    {'d', "0e5", "00 00 00 00 00 00 00 00", false},
    {'f', "1.4e-45", "01 00 00 00", false},
    {'f', "1e-50", "ff ff ff 7f", true},
    {'d', "4.9406564584124654e-324", "01 00 00 00 00 00 00 00", false},
    {'d', "1.7976931348623157e308", "ff ff ff ff ff ff ef 7f", false},
    {'d', "1e309", "ff ff ff ff ff ff ff 7f", true},
    {'x', "3.6451995318824746025e-4951", "01 00 00 00 00 00 00 00 00 00", false},
    // The exact tie 2^24 + 1 rounds away from zero (to 2^24 + 2).
    {'f', "16777217", "01 00 80 4b", false},
    // Leading zeros after the point do not use up the digits kept.
    {'f', "0.000000000000000000000000000001", "60 42 a2 0d", false},
    {'d', "123456789012345678901234567890", "3e 37 6c ff 90 ee f8 45", false},
    {'f', "1e9999", "ff ff ff 7f", true},
};

TEST(AtofIeee, Cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " " + c.text);
    testing::internal::CaptureStderr();
    std::string bytes = md_atof_bytes(c.type, c.text);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hex(bytes), c.bytes);
    EXPECT_EQ(err.find("cannot create floating-point number") != std::string::npos, c.error)
        << err;
  }
}

TEST(AtofIeee, PointerAndErrors) {
  std::string rest;
  md_atof_bytes('d', "2.5e+3,next", &rest);
  EXPECT_EQ(rest, ",next");
  md_atof_bytes('f', "7e", &rest);  // a mark without digits is no exponent
  EXPECT_EQ(rest, "e");
  md_atof_bytes('f', "infinityx", &rest);
  EXPECT_EQ(rest, "x");

  char out[16];
  int size = -1;
  char text[] = "1";
  input_line_pointer = text;
  EXPECT_STREQ(ieee_md_atof('q', out, &size, false),
               "Unrecognized or unsupported floating point constant");
  EXPECT_EQ(size, 0);

  // Word order: the first word first when asked.
  input_line_pointer = text;
  ieee_md_atof('f', out, &size, true);
  EXPECT_EQ(hex(std::string(out, size)), "80 3f 00 00");
}

TEST(AtofIeee, ExponentOverflowInGeneric) {
  LITTLENUM_TYPE storage[8];
  FLONUM_TYPE number = {storage, storage + 7, nullptr, 0, '+'};
  char text[] = "1e9999";
  char *p = text;
  EXPECT_EQ(atof_generic(&p, ".", "eE", &number), exponent_overflow);
  EXPECT_EQ(*p, '\0');
  char huge[] = "1e99999999999999999999999999";
  p = huge;
  EXPECT_EQ(atof_generic(&p, ".", "eE", &number), exponent_overflow);
  char tiny[] = "1e-99999999999999999999999999";
  p = tiny;
  EXPECT_EQ(atof_generic(&p, ".", "eE", &number), exponent_overflow);
}

template <typename T>
std::string image(T value, size_t size) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  return std::string(reinterpret_cast<char *>(bytes), size);
}

// Shortest-exact decimal texts of random finite values, normal and
// denormal, read back to the very same bits.
TEST(AtofIeee, RoundTripsHostValues) {
  std::mt19937_64 random(12345);
  char text[64];
  for (int i = 0; i < 3000; ++i) {
    const uint64_t r = random();
    double d;
    uint64_t bits = r & ~(uint64_t(0x7ff) << 52);
    bits |= (uint64_t)(random() % 0x7ff) << 52;  // any finite exponent
    std::memcpy(&d, &bits, sizeof d);
    std::snprintf(text, sizeof text, "%.17g", d);
    SCOPED_TRACE(text);
    ASSERT_EQ(hex(md_atof_bytes('d', text)), hex(image(d, 8)));

    float f;
    uint32_t fbits = (uint32_t)r & ~(uint32_t(0xff) << 23);
    fbits |= (uint32_t)(random() % 0xff) << 23;
    std::memcpy(&f, &fbits, sizeof f);
    std::snprintf(text, sizeof text, "%.9g", f);
    SCOPED_TRACE(text);
    ASSERT_EQ(hex(md_atof_bytes('f', text)), hex(image(f, 4)));

    long double x = std::ldexp((long double)(r | (uint64_t(1) << 63)),
                               (int)(random() % 30000) - 15000 - 63);
    std::snprintf(text, sizeof text, "%.21Lg", x);
    SCOPED_TRACE(text);
    ASSERT_EQ(hex(md_atof_bytes('x', text)), hex(image(x, 10)));
  }
}

}  // namespace
