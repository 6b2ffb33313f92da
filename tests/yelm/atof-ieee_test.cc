// Decimal text to IEEE words, checked against values the test computes from
// the host's own binary floating point.
#include "as.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Values around the ends of the denormal range, each against the host's own
// conversion of the same text: below half the smallest denormal is 0, from
// half up the smallest denormal, and the largest denormal meets the
// smallest normal number.
TEST(AtofIeee, DenormalBoundariesAgreeWithTheHost) {
  const char *const floats[] = {
      "7.0e-46", "-7.0e-46", "7.006e-46", "7.01e-46", "7.1e-46", "1e-46", "6e-47", "1e-47",
      "1.0e-45", "1.4e-45", "2.1e-45", "2.2e-45", "2.8e-45", "3.5e-45", "4.2e-45",
      "5.877471754e-39", "1.1754942e-38", "1.17549421e-38", "1.17549428e-38",
      "1.17549432e-38", "1.1754944e-38", "-1.17549435e-38", "1e-40", "3.3e-42",
  };
  for (const char *text : floats) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hex(md_atof_bytes('f', text)), hex(image(std::strtof(text, nullptr), 4)));
  }
  const char *const doubles[] = {
      "2.47e-324", "-2.47e-324", "2.4703e-324", "2.471e-324", "2.5e-324", "1e-324", "3e-325",
      "4.9e-324", "5e-324", "7.4e-324", "7.5e-324", "9.9e-324", "1e-323",
      "1.1125369292536007e-308", "2.2250738585072009e-308", "2.225073858507201e-308",
      "2.2250738585072012e-308", "2.2250738585072014e-308", "-2.2250738585072011e-308",
      "1e-310", "3.3e-318",
  };
  for (const char *text : doubles) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hex(md_atof_bytes('d', text)), hex(image(std::strtod(text, nullptr), 8)));
  }
  const char *const extendeds[] = {
      "1.8225997659412373013e-4951", "1.9e-4951", "3.6451995318824746025e-4951",
      "5.4e-4951", "7.29e-4951", "3.3621031431120935062e-4932",
      "3.3621031431120935059e-4932", "3.3621031431120935063e-4932", "1e-4940", "-2.5e-4945",
      "1e-4935",
  };
  for (const char *text : extendeds) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hex(md_atof_bytes('x', text)), hex(image(std::strtold(text, nullptr), 10)));
  }
}

}  // namespace
