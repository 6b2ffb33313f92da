// Architecture records: name scanning, lookups by number, compatibility,
// the list of names and the padding patterns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel.h"

namespace {

using Bytes = std::vector<unsigned char>;

const zel_target elf_like_vec = {.name = "elf64-x86-64"};

// A file record with just what the architecture code reads.
struct FakeFile {
  zel file{};
  FakeFile(const zel_target *vec, const zel_arch_info_type *arch) {
    file.xvec = vec;
    file.arch_info = arch;
  }
};

const zel_arch_info_type *record(const char *printable) {
  for (const zel_arch_info_type *const *family = zel_archures_list; *family != nullptr; ++family)
    for (const zel_arch_info_type *ap = *family; ap != nullptr; ap = ap->next)
      if (std::strcmp(ap->printable_name, printable) == 0) return ap;
  ADD_FAILURE() << "no record " << printable;
  return nullptr;
}

TEST(ZelArch, ConfiguredRecordsInSearchOrder) {
  struct Case {
    const char *printable;
    const char *arch_name;
    zel_architecture arch;
    unsigned long mach;
    int bits;
    bool the_default;
  };
  const Case cases[] = {
      {"i386", "i386", zel_arch_i386, 0x4, 32, true},
      {"i386:x86-64", "i386", zel_arch_i386, 0x8, 64, false},
      {"i386:x64-32", "i386", zel_arch_i386, 0x10, 64, false},
      {"i8086", "i8086", zel_arch_i386, 0x2, 32, false},
      {"i386:intel", "i386:intel", zel_arch_i386, 0x5, 32, true},
      {"i386:x86-64:intel", "i386:intel", zel_arch_i386, 0x9, 64, false},
      {"i386:x64-32:intel", "i386:intel", zel_arch_i386, 0x11, 64, false},
      {"i386:nacl", "i386", zel_arch_i386, 0x84, 32, true},
      {"i386:x86-64:nacl", "i386", zel_arch_i386, 0x88, 64, false},
      {"i386:x64-32:nacl", "i386", zel_arch_i386, 0x90, 64, false},
      {"iamcu", "iamcu", zel_arch_iamcu, 0x104, 32, true},
      {"iamcu:intel", "iamcu:intel", zel_arch_iamcu, 0x105, 32, true},
      {"l1om", "l1om", zel_arch_l1om, 0x20, 64, true},
      {"l1om:intel", "l1om:intel", zel_arch_l1om, 0x21, 64, true},
      {"k1om", "k1om", zel_arch_k1om, 0x40, 64, true},
      {"k1om:intel", "k1om:intel", zel_arch_k1om, 0x41, 64, true},
      {"plugin", "plugin", zel_arch_plugin, 0, 32, true},
  };
  const char **const names = zel_arch_list();
  ASSERT_NE(names, nullptr);
  std::size_t i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.printable);
    ASSERT_NE(names[i], nullptr);
    EXPECT_STREQ(names[i], c.printable);
    ++i;
    const zel_arch_info_type *const ap = zel_lookup_arch(c.arch, c.mach);
    ASSERT_NE(ap, nullptr);
    EXPECT_STREQ(ap->printable_name, c.printable);
    EXPECT_STREQ(ap->arch_name, c.arch_name);
    EXPECT_EQ(ap->bits_per_word, c.bits);
    EXPECT_EQ(ap->bits_per_address, c.bits);
    EXPECT_EQ(ap->bits_per_byte, 8);
    EXPECT_EQ(ap->section_align_power, 3u);
    EXPECT_EQ(ap->the_default, c.the_default);
    EXPECT_EQ(zel_arch_mach_octets_per_byte(c.arch, c.mach), 1u);
  }
  EXPECT_EQ(names[i], nullptr);
  std::free(names);
}

TEST(ZelArch, ScanNames) {
  struct Case {
    const char *string;
    const char *expected;  // printable name, null for no record
  };
  const Case cases[] = {
      {"i386:x86-64", "i386:x86-64"},
      {"i386x86-64", "i386:x86-64"},
      {"I386:X86-64", "i386:x86-64"},
      {"i386", "i386"},
      {"i", "i386"},
      {"i386:", "i386"},
      {"68020", nullptr},
      {"i386:68020", nullptr},
      {"i386:intel", "i386:intel"},
      {"i386:x64-32:intel", "i386:x64-32:intel"},
      {"i8086", "i8086"},
      {"iamcu", "iamcu"},
      {"iamcu:iamcu", "iamcu"},
      {"l1om", "l1om"},
      {"k1om:intel", "k1om:intel"},
      {"plugin", "plugin"},
      {"sparc", nullptr},
      {"", "i386"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.string);
    const zel_arch_info_type *const ap = zel_scan_arch(c.string);
    if (c.expected == nullptr) {
      EXPECT_EQ(ap, nullptr);
    } else {
      ASSERT_NE(ap, nullptr);
      EXPECT_STREQ(ap->printable_name, c.expected);
    }
  }
}

TEST(ZelArch, LookupByNumber) {
  struct Case {
    const char *name;
    zel_architecture arch;
    unsigned long mach;
    const char *printable;
  };
  const Case cases[] = {
      {"machine 0 takes the default", zel_arch_i386, 0, "i386"},
      {"exact machine", zel_arch_i386, 0x88, "i386:x86-64:nacl"},
      {"no such machine", zel_arch_i386, 0x3, "UNKNOWN!"},
      {"default of another family", zel_arch_k1om, 0, "k1om"},
      {"unknown architecture has no record", zel_arch_unknown, 0, "UNKNOWN!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(zel_printable_arch_mach(c.arch, c.mach), c.printable);
  }
  EXPECT_EQ(zel_lookup_arch(zel_arch_i386, 0x3), nullptr);
  EXPECT_EQ(zel_arch_mach_octets_per_byte(zel_arch_i386, 0x3), 1u);
}

TEST(ZelArch, SetArchMach) {
  FakeFile f(&elf_like_vec, &zel_default_arch_struct);
  EXPECT_TRUE(zel_default_set_arch_mach(&f.file, zel_arch_i386, zel_mach_x86_64));
  EXPECT_EQ(zel_get_arch(&f.file), zel_arch_i386);
  EXPECT_EQ(zel_get_mach(&f.file), zel_mach_x86_64);
  EXPECT_EQ(zel_arch_bits_per_address(&f.file), 64u);
  EXPECT_STREQ(zel_printable_name(&f.file), "i386:x86-64");
  EXPECT_EQ(zel_octets_per_byte(&f.file), 1u);

  zel_set_error(zel_error_no_error);
  EXPECT_FALSE(zel_default_set_arch_mach(&f.file, zel_arch_i386, 0x3));
  EXPECT_EQ(zel_get_error(), zel_error_bad_value);
  EXPECT_EQ(zel_get_arch_info(&f.file), &zel_default_arch_struct);
  EXPECT_STREQ(zel_printable_name(&f.file), "unknown");

  zel_set_arch_info(&f.file, record("iamcu"));
  EXPECT_EQ(zel_get_arch(&f.file), zel_arch_iamcu);
}

TEST(ZelArch, UnknownRecord) {
  const zel_arch_info_type &u = zel_default_arch_struct;
  EXPECT_STREQ(u.arch_name, "unknown");
  EXPECT_STREQ(u.printable_name, "unknown");
  EXPECT_EQ(u.arch, zel_arch_unknown);
  EXPECT_EQ(u.mach, 0u);
  EXPECT_EQ(u.bits_per_address, 32);
  EXPECT_EQ(u.section_align_power, 2u);
  EXPECT_TRUE(u.the_default);
  EXPECT_EQ(u.next, nullptr);
}

TEST(ZelArch, CompatibleRecords) {
  struct Case {
    const char *a;
    const char *b;
    const char *expected;  // null for incompatible
  };
  const Case cases[] = {
      {"i386:x86-64", "i386:x64-32", nullptr},
      {"i386:x64-32", "i386:x86-64", nullptr},
      {"i386", "i386:x86-64", nullptr},
      {"i386", "i386:intel", "i386:intel"},
      {"i386:intel", "i386", "i386:intel"},
      {"i386:x64-32", "i386:x64-32:intel", "i386:x64-32:intel"},
      {"i386:x86-64", "i386:x86-64:nacl", "i386:x86-64:nacl"},
      {"i386", "i386", "i386"},
      {"iamcu", "iamcu:intel", "iamcu:intel"},
      {"l1om", "k1om", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " with " + c.b);
    const zel_arch_info_type *const a = record(c.a);
    const zel_arch_info_type *const b = record(c.b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const zel_arch_info_type *const got = a->compatible(a, b);
    if (c.expected == nullptr)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_EQ(got, record(c.expected));
  }
}

TEST(ZelArch, CompatibleFiles) {
  const zel_arch_info_type *const x86_64 = record("i386:x86-64");
  const zel_arch_info_type *const i386 = record("i386");
  FakeFile known(&elf_like_vec, x86_64);
  FakeFile other(&elf_like_vec, i386);
  FakeFile unknown_elf(&elf_like_vec, &zel_default_arch_struct);
  FakeFile unknown_raw(&binary_vec, &zel_default_arch_struct);

  struct Case {
    const char *name;
    const zel *a;
    const zel *b;
    bool accept_unknowns;
    const zel_arch_info_type *expected;
  };
  const Case cases[] = {
      {"both known decide by the first's test", &known.file, &other.file, false, nullptr},
      {"both known and equal", &known.file, &known.file, false, x86_64},
      {"raw binary input is accepted", &unknown_raw.file, &known.file, false, x86_64},
      {"raw binary second", &known.file, &unknown_raw.file, false, x86_64},
      {"other unknown is refused", &unknown_elf.file, &known.file, false, nullptr},
      {"other unknown accepted on request", &known.file, &unknown_elf.file, true, x86_64},
      {"both unknown: the second counts as known", &unknown_raw.file, &unknown_elf.file, false,
       &zel_default_arch_struct},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zel_arch_get_compatible(c.a, c.b, c.accept_unknowns), c.expected);
  }
}

Bytes fill(void *(*fn)(zel_size_type, bool, bool), zel_size_type count, bool code) {
  unsigned char *const p = static_cast<unsigned char *>(fn(count, false, code));
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return {};
  Bytes out(p, p + count);
  std::free(p);
  return out;
}

TEST(ZelArch, FillPatterns) {
  const Bytes nop10 = {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes long23 = nop10;
  long23.insert(long23.end(), nop10.begin(), nop10.end());
  long23.insert(long23.end(), {0x0f, 0x1f, 0x00});

  struct Case {
    const char *name;
    void *(*fn)(zel_size_type, bool, bool);
    zel_size_type count;
    bool code;
    Bytes expected;
  };
  const Case cases[] = {
      {"long nops", zel_arch_i386_long_nop_fill, 23, true, long23},
      {"long nop of seven",
       zel_arch_i386_long_nop_fill,
       7,
       true,
       {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00}},
      {"exact ten", zel_arch_i386_long_nop_fill, 10, true, nop10},
      {"short nops, odd", zel_arch_i386_short_nop_fill, 5, true, {0x66, 0x90, 0x66, 0x90, 0x90}},
      {"short nops, even", zel_arch_i386_short_nop_fill, 4, true, {0x66, 0x90, 0x66, 0x90}},
      {"one-byte nops", zel_arch_i386_onebyte_nop_fill, 3, true, {0x90, 0x90, 0x90}},
      {"long fill of data", zel_arch_i386_long_nop_fill, 3, false, {0, 0, 0}},
      {"short fill of data", zel_arch_i386_short_nop_fill, 2, false, {0, 0}},
      {"one-byte fill of data", zel_arch_i386_onebyte_nop_fill, 2, false, {0, 0}},
      {"default fill of code", zel_arch_default_fill, 4, true, {0, 0, 0, 0}},
      {"nothing", zel_arch_i386_long_nop_fill, 0, true, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fill(c.fn, c.count, c.code), c.expected);
  }
  // The shared routine takes the pattern choice in place of the byte order.
  for (const bool long_nop : {false, true}) {
    SCOPED_TRACE(long_nop ? "long" : "short");
    unsigned char *const p = static_cast<unsigned char *>(zel_arch_i386_fill(3, true, long_nop));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 3), long_nop ? (Bytes{0x0f, 0x1f, 0x00}) : (Bytes{0x66, 0x90, 0x90}));
    std::free(p);
  }
}

TEST(ZelArch, EveryRecordFillsAsItsFamily) {
  // Code padding of 2 bytes tells the three x86 patterns apart.
  struct Case {
    const char *printable;
    Bytes two;
  };
  const Case cases[] = {
      {"i386", {0x66, 0x90}},  {"i386:x86-64", {0x66, 0x90}}, {"i386:nacl", {0x90, 0x90}},
      {"iamcu", {0x66, 0x90}}, {"k1om:intel", {0x66, 0x90}},  {"plugin", {0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.printable);
    const zel_arch_info_type *const ap = record(c.printable);
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(fill(ap->fill, 2, true), c.two);
  }
  // Long patterns start to differ at three bytes.
  EXPECT_EQ(fill(record("i386:x86-64")->fill, 3, true), (Bytes{0x0f, 0x1f, 0x00}));
  EXPECT_EQ(fill(record("i386")->fill, 3, true), (Bytes{0x66, 0x90, 0x90}));
}

}  // namespace
