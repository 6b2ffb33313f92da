// The x86 targets as the selectors make them: i386, IAMCU and the NaCl
// variants, their parameters and code fill, and that a selector makes its
// target only once whatever name it is asked by.
#include <gtest/gtest.h>

#include <string>

#include "mandrel/target-select.h"
#include "mandrel/target.h"
#include "mandrel/x86_test_util.h"

namespace {

// One process sees each selector's first request only: the NaCl i386 and
// x86-64 targets are asked for first, and the plain i386 code fill is seen
// through IAMCU, which shares it.
TEST(X86Targets, VariantsCodeFillAndOneTargetPerSelector) {
  mandrel::Target *iamcu = mandrel::select_target_by_zel_name("elf32-iamcu");
  mandrel::Target *nacl32 = mandrel::select_target_by_zel_name("elf32-i386-nacl");
  mandrel::Target *nacl64 = mandrel::select_target_by_zel_name("elf64-x86-64-nacl");
  ASSERT_NE(iamcu, nullptr);
  ASSERT_NE(nacl32, nullptr);
  ASSERT_NE(nacl64, nullptr);

  struct Case {
    const char *name;
    mandrel::Target *target;
    int machine;
    uint64_t text_address;
    bool isolated;
    const char *dynamic_linker;
  };
  const Case cases[] = {
      {"iamcu", iamcu, 6, 0x08048000, false, "/usr/lib/libc.so.1"},
      {"i386 nacl", nacl32, 3, 0x20000, true, "/lib/ld-nacl-x86-32.so.1"},
      {"x86-64 nacl", nacl64, 62, 0x20000, true, "/lib64/ld-nacl-x86-64.so.1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.target->machine_code(), c.machine);
    EXPECT_EQ(c.target->default_text_segment_address(), c.text_address);
    EXPECT_EQ(c.target->isolate_execinstr(), c.isolated);
    EXPECT_EQ(c.target->rosegment_gap(), c.isolated ? 0x10000000u : 0u);
    EXPECT_STREQ(c.target->dynamic_linker(), c.dynamic_linker);
  }

  struct Fill {
    size_t length;
    const char *bytes;
  };
  const Fill fills[] = {
      {0, ""},
      {1, "90"},
      {2, "66 90"},
      {3, "8d 76 00"},
      {4, "8d 74 26 00"},
      {5, "90 8d 74 26 00"},
      {6, "8d b6 00 00 00 00"},
      {7, "8d b4 26 00 00 00 00"},
      {8, "90 8d b4 26 00 00 00 00"},
      {9, "89 f6 8d bc 27 00 00 00 00"},
      {10, "8d 76 00 8d bc 27 00 00 00 00"},
      {11, "8d 74 26 00 8d bc 27 00 00 00 00"},
      {12, "8d b6 00 00 00 00 8d bf 00 00 00 00"},
      {13, "8d b6 00 00 00 00 8d bc 27 00 00 00 00"},
      {14, "8d b4 26 00 00 00 00 8d bc 27 00 00 00 00"},
      {15, "eb 0d 90 90 90 90 90 90 90 90 90 90 90 90 90"},
      {16, "e9 0b 00 00 00 90 90 90 90 90 90 90 90 90 90 90"},
  };
  for (const Fill &f : fills) {
    SCOPED_TRACE(f.length);
    EXPECT_EQ(hex(iamcu->code_fill(f.length)), f.bytes);
    EXPECT_EQ(nacl32->code_fill(f.length), std::string(f.length, '\x90'));
    EXPECT_EQ(nacl64->code_fill(f.length), std::string(f.length, '\x90'));
  }
  EXPECT_TRUE(iamcu->is_local_label_name(".X1"));
  EXPECT_TRUE(iamcu->is_local_label_name(".Xfoo"));
  EXPECT_FALSE(iamcu->is_local_label_name("X1"));

  // Every later request to a selector, by any of its names or by an input's
  // machine, gets the target it made first; the FreeBSD name marks it.
  EXPECT_EQ(mandrel::select_target_by_zel_name("elf32-i386"), nacl32);
  EXPECT_EQ(mandrel::select_target_by_emulation("elf_i386"), nacl32);
  EXPECT_EQ(mandrel::select_target(nullptr, 0, 3, 32, false, 0, 0), nacl32);
  EXPECT_EQ(mandrel::select_target(nullptr, 0, 6, 32, false, 0, 0), iamcu);
  EXPECT_EQ(mandrel::select_target_by_zel_name("elf32-iamcu-freebsd"), nullptr);
  EXPECT_EQ(mandrel::select_target_by_zel_name("elf64-x86-64"), nacl64);
  EXPECT_EQ(mandrel::select_target_by_zel_name("elf64-x86-64-freebsd"), nacl64);
  EXPECT_EQ(nacl64->osabi(), 9);
  EXPECT_EQ(iamcu->osabi(), 0);

  // Every name of the x86 rows, in list order.
  std::vector<const char *> names;
  mandrel::supported_target_names(&names);
  std::string listed;
  for (const char *n : names) listed += std::string(n) + " ";
  EXPECT_NE(listed.find("elf32-x86-64 elf32-x86-64-freebsd elf32-x86-64-nacl elf64-x86-64 "
                        "elf64-x86-64-freebsd elf64-x86-64-nacl elf32-iamcu elf32-i386 "
                        "elf32-i386-freebsd elf32-i386-nacl"),
            std::string::npos)
      << listed;
}

}  // namespace
