#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../zel/libzel-internal.h"
#include "zel.h"

namespace {

constexpr zel_size_type TWO_32 = zel_size_type{1} << 32;

TEST(LibzelTest, AllocatorsRefuseImpossibleSizes) {
  struct Case {
    const char *name;
    void *(*call)();
  };
  const Case cases[] = {
      {"malloc 2^63", [] { return zel_malloc(zel_size_type{1} << 63); }},
      {"malloc2 2^32 x 2^32", [] { return zel_malloc2(TWO_32, TWO_32); }},
      {"zmalloc 2^63", [] { return zel_zmalloc(zel_size_type{1} << 63); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel_set_error(zel_error_no_error);
    EXPECT_EQ(c.call(), nullptr);
    EXPECT_EQ(zel_get_error(), zel_error_no_memory);
    EXPECT_STREQ(zel_errmsg(zel_get_error()), "Memory exhausted");
  }
}

TEST(LibzelTest, ReallocKeepsOrFreesTheOldBlock) {
  void *const block = zel_malloc(16);
  ASSERT_NE(block, nullptr);
  // The old block stays valid after a refused size...
  EXPECT_EQ(zel_realloc(block, zel_size_type{1} << 63), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_no_memory);
  std::memset(block, 1, 16);
  // ...and is freed by the or-free form (the sanitizer checks the leak).
  EXPECT_EQ(zel_realloc_or_free(block, zel_size_type{1} << 63), nullptr);
  void *const grown = zel_realloc(nullptr, 8);
  EXPECT_NE(grown, nullptr);
  std::free(grown);
}

TEST(LibzelTest, ByteOrder) {
  const zel_byte b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  const zel_byte neg[2] = {0xff, 0xfe};
  EXPECT_EQ(zel_getl32(b), 0x04030201u);
  EXPECT_EQ(zel_getb32(b), 0x01020304u);
  EXPECT_EQ(zel_getb16(b), 0x0102u);
  EXPECT_EQ(zel_getl16(b), 0x0201u);
  EXPECT_EQ(zel_getb_signed_16(neg), -2);
  EXPECT_EQ(zel_getl_signed_16(neg), -257);
  EXPECT_EQ(zel_getl64(b), 0x8807060504030201u);
  EXPECT_EQ(zel_getb64(b), 0x0102030405060788u);
  EXPECT_LT(zel_getl_signed_64(b), 0);
  EXPECT_EQ(zel_getb_signed_32(b + 4), 0x05060788);
  EXPECT_EQ(zel_getl_signed_32(b + 4), static_cast<int32_t>(0x88070605));

  zel_byte out[8] = {};
  zel_putb32(0x11223344, out);
  EXPECT_EQ(std::memcmp(out, "\x11\x22\x33\x44", 4), 0);
  zel_putl16(0xabcd1234, out);
  EXPECT_EQ(std::memcmp(out, "\x34\x12", 2), 0);
  zel_putl64(0x0102030405060708, out);
  EXPECT_EQ(zel_getl64(out), 0x0102030405060708u);
  zel_putb64(0x0102030405060708, out);
  EXPECT_EQ(out[0], 0x01);
}

TEST(LibzelTest, Log2) {
  const struct {
    zel_vma x;
    unsigned int n;
  } cases[] = {{0, 0},
               {1, 0},
               {2, 1},
               {3, 2},
               {4, 2},
               {5, 3},
               {7, 3},
               {8, 3},
               {9, 4},
               {zel_vma{1} << 40, 40},
               {(zel_vma{1} << 40) + 1, 41},
               {zel_vma{1} << 63, 63},
               {(zel_vma{1} << 63) + 1, 64},
               {~zel_vma{0}, 64}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(zel_log2(c.x), c.n);
  }
}

// Names shorter than the prefix, names that differ in the first two bytes
// or only later, and the prefix itself.
TEST(LibzelTest, NameStartsWith) {
  struct Case {
    const char *name;
    bool linkonce;  // starts with ".gnu.linkonce"
    bool debug;     // starts with ".debug"
  } const cases[] = {
      {"", false, false},
      {".", false, false},
      {".g", false, false},
      {".gnu.linkonc", false, false},
      {".gnu.linkonce", true, false},
      {".gnu.linkonce.t.f", true, false},
      {".gnu.warning.f", false, false},
      {"xgnu.linkonce", false, false},
      {".text.f", false, false},
      {".debug", false, true},
      {".debug_info", false, true},
      {".debu", false, false},
      {".dEbug", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zel_name_starts_with(c.name, ".gnu.linkonce"), c.linkonce);
    EXPECT_EQ(zel_name_starts_with(c.name, ".debug"), c.debug);
  }
}

TEST(LibzelTest, Leb128) {
  struct Case {
    const char *name;
    std::vector<zel_byte> bytes;
    bool sign;
    zel_vma value;
    unsigned int length;
  };
  const Case cases[] = {
      {"unsigned", {0xe5, 0x8e, 0x26}, false, 624485, 3},
      {"signed -1", {0x7f}, true, static_cast<zel_vma>(-1), 1},
      {"signed -128", {0x80, 0x7f}, true, static_cast<zel_vma>(-128), 2},
      {"stops at the end", {0x80, 0x80}, false, 0, 2},
      {"empty", {}, false, 0, 0},
      {"groups past 64 bits are dropped",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
       false,
       ~zel_vma{0},
       11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned int length = 99;
    const zel_byte *const data = c.bytes.data();
    EXPECT_EQ(safe_read_leb128(nullptr, data, &length, c.sign, data + c.bytes.size()), c.value);
    EXPECT_EQ(length, c.length);
  }
}

TEST(LibzelTest, GenericStubs) {
  // One name fills slots of any signature.
  bool (*const f)(zel *, asection *) = zel_false;
  long (*const n1)(zel *) = _zel_n1;
  asymbol *(*const null)(zel *) = zel_nullvoidptr;
  bool (*const t)(zel *, int) = zel_true;

  zel_set_error(zel_error_no_error);
  EXPECT_TRUE(t(nullptr, 0));
  EXPECT_EQ(zel_get_error(), zel_error_no_error);
  EXPECT_FALSE(f(nullptr, nullptr));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  zel_set_error(zel_error_no_error);
  EXPECT_EQ(n1(nullptr), -1);
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  EXPECT_EQ(null(nullptr), nullptr);

  EXPECT_EQ(_zel_dummy_target(nullptr), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_wrong_format);

  arelent *relocs[1] = {reinterpret_cast<arelent *>(1)};
  EXPECT_EQ(_zel_norelocs_get_reloc_upper_bound(nullptr, nullptr),
            static_cast<long>(sizeof(arelent *)));
  EXPECT_EQ(_zel_norelocs_canonicalize_reloc(nullptr, nullptr, relocs, nullptr), 0);
  EXPECT_EQ(relocs[0], nullptr);
}

}  // namespace
