// Build-ID styles: which are known, their sizes and the bytes of the
// hexadecimal and random styles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vynbuildid.h"

namespace {

TEST(VynBuildId, StylesAndSizes) {
  struct Case {
    const char *style;
    bool valid;
    zel_size_type size;
  };
  const Case cases[] = {
      {"md5", true, 16},       {"sha1", true, 20},    {"uuid", true, 16},
      {"0x12-34:56", true, 3}, {"0xABcd", true, 2},   {"0x123", true, 0},
      {"0x", true, 0},         {"0x12zz", true, 0},   {"MD5", false, 0},
      {"sha256", false, 0},    {"", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(validate_build_id_style(c.style), c.valid);
    EXPECT_EQ(compute_build_id_size(c.style), c.size);
  }
}

TEST(VynBuildId, HexadecimalBytesInOrder) {
  unsigned char bytes[3] = {0, 0, 0};
  ASSERT_TRUE(generate_build_id(nullptr, "0x12-34:56", nullptr, bytes, 3));
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
  EXPECT_EQ(bytes[2], 0x56);
  unsigned char mixed[2] = {0, 0};
  ASSERT_TRUE(generate_build_id(nullptr, "0xaBCd", nullptr, mixed, 2));
  EXPECT_EQ(mixed[0], 0xab);
  EXPECT_EQ(mixed[1], 0xcd);
}

TEST(VynBuildId, RandomBytesDifferEachTime) {
  std::vector<unsigned char> a(16), b(16);
  ASSERT_TRUE(generate_build_id(nullptr, "uuid", nullptr, a.data(), 16));
  ASSERT_TRUE(generate_build_id(nullptr, "uuid", nullptr, b.data(), 16));
  EXPECT_NE(a, b);
}

// The digest styles read the output through the checksum operation.
bool feed_abc(zel *, build_id_update_fn process, void *arg) {
  process("abc", 3, arg);
  return true;
}
bool fail_checksum(zel *, build_id_update_fn, void *) { return false; }

TEST(VynBuildId, DigestsOfTheContents) {
  unsigned char md5[16];
  ASSERT_TRUE(generate_build_id(nullptr, "md5", feed_abc, md5, 16));
  EXPECT_EQ(md5[0], 0x90);  // MD5("abc") = 900150983cd24fb0...
  EXPECT_EQ(md5[15], 0x72);
  unsigned char sha1[20];
  ASSERT_TRUE(generate_build_id(nullptr, "sha1", feed_abc, sha1, 20));
  EXPECT_EQ(sha1[0], 0xa9);  // SHA-1("abc") = a9993e36...9cd0d89d
  EXPECT_EQ(sha1[19], 0x9d);
  EXPECT_FALSE(generate_build_id(nullptr, "sha1", fail_checksum, sha1, 20));
}

}  // namespace
