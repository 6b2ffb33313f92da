// The i386 TLS rewrites on the exact instruction bytes that compilers emit:
// each result byte by byte, and each refused when any byte it would read or
// write lies past the section's end.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "../../zel/elf32-i386.h"

namespace {

using bytes = std::vector<zel_byte>;

std::string hex(const bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (zel_byte c : b) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

enum class rewrite { gd_le, ldm_le, gd_ie_neg, gd_ie_pos, ie_le, ie32_le, gotie_le };

struct rewrite_case {
  const char *name;
  rewrite kind;
  bytes input;
  zel_vma r_offset;
  const char *expected;  // hex bytes; null when the rewrite must be refused
};

constexpr zel_vma VALUE = 0x11223344;

bool apply(const rewrite_case &c, bytes &b) {
  switch (c.kind) {
    case rewrite::gd_le: return elf_i386_rewrite_gd_le(b.data(), b.size(), c.r_offset, VALUE);
    case rewrite::ldm_le: return elf_i386_rewrite_ldm_le(b.data(), b.size(), c.r_offset);
    case rewrite::gd_ie_neg:
      return elf_i386_rewrite_gd_ie(b.data(), b.size(), c.r_offset, false, VALUE);
    case rewrite::gd_ie_pos:
      return elf_i386_rewrite_gd_ie(b.data(), b.size(), c.r_offset, true, VALUE);
    case rewrite::ie_le:
      return elf_i386_rewrite_ie_le(b.data(), b.size(), c.r_offset, R_386_TLS_IE, VALUE);
    case rewrite::ie32_le:
      return elf_i386_rewrite_ie_le(b.data(), b.size(), c.r_offset, R_386_TLS_IE_32, VALUE);
    case rewrite::gotie_le:
      return elf_i386_rewrite_ie_le(b.data(), b.size(), c.r_offset, R_386_TLS_GOTIE, VALUE);
  }
  return false;
}

// leal x@tlsgd(,%ebx,1), %eax; call ___tls_get_addr@PLT
const bytes gd_sib = {0x8d, 0x04, 0x1d, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0};
// leal x@tlsgd(%ebx), %eax; call ___tls_get_addr@PLT; nop
const bytes gd_base = {0x8d, 0x83, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0, 0x90};
// leal x@tlsgd(%ecx), %eax; call *___tls_get_addr@GOT(%ecx)
const bytes gd_indirect = {0x8d, 0x81, 0, 0, 0, 0, 0xff, 0x91, 0, 0, 0, 0};
// leal x@tlsldm(%ebx), %eax; call ___tls_get_addr@PLT
const bytes ldm_direct = {0x8d, 0x83, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0};
// leal x@tlsldm(%ebx), %eax; call *___tls_get_addr@GOT(%ebx)
const bytes ldm_indirect = {0x8d, 0x83, 0, 0, 0, 0, 0xff, 0x93, 0, 0, 0, 0};

bytes cut(const bytes &b, std::size_t n) { return bytes(b.begin(), b.begin() + n); }

const rewrite_case rewrite_cases[] = {
    {"gd sib form to le", rewrite::gd_le, gd_sib, 3, "65 a1 00 00 00 00 81 e8 44 33 22 11"},
    {"gd base form to le", rewrite::gd_le, gd_base, 2, "65 a1 00 00 00 00 81 e8 44 33 22 11"},
    {"gd to le one byte short", rewrite::gd_le, cut(gd_sib, 11), 3, nullptr},
    {"gd to le at offset 1", rewrite::gd_le, cut(gd_base, 11), 1, nullptr},
    {"ldm direct call to le", rewrite::ldm_le, ldm_direct, 2,
     "65 a1 00 00 00 00 90 8d 74 26 00"},
    {"ldm indirect call to le", rewrite::ldm_le, ldm_indirect, 2,
     "65 a1 00 00 00 00 8d b6 00 00 00 00"},
    // The 12-byte form ends at r_offset + 9: a section one byte shorter
    // must refuse it.
    {"ldm indirect call one byte short", rewrite::ldm_le, cut(ldm_indirect, 11), 2, nullptr},
    {"ldm direct call one byte short", rewrite::ldm_le, cut(ldm_direct, 10), 2, nullptr},
    {"ldm at offset 1", rewrite::ldm_le, cut(ldm_direct, 10), 1, nullptr},
    {"gd sib form to ie", rewrite::gd_ie_neg, gd_sib, 3, "65 a1 00 00 00 00 2b 83 44 33 22 11"},
    {"gd base form to positive ie", rewrite::gd_ie_pos, gd_indirect, 2,
     "65 a1 00 00 00 00 03 81 44 33 22 11"},
    {"gd to ie one byte short", rewrite::gd_ie_neg, cut(gd_base, 11), 2, nullptr},
    {"ie load of %eax to le", rewrite::ie_le, {0xa1, 0, 0, 0, 0}, 1, "b8 44 33 22 11"},
    {"ie mov to le", rewrite::ie_le, {0x8b, 0x0d, 0, 0, 0, 0}, 2, "c7 c1 44 33 22 11"},
    {"ie add to le", rewrite::ie_le, {0x03, 0x15, 0, 0, 0, 0}, 2, "81 c2 44 33 22 11"},
    {"ie field past the end", rewrite::ie_le, {0x8b, 0x0d, 0, 0, 0}, 2, nullptr},
    {"ie unknown opcode", rewrite::ie_le, {0x8d, 0x0d, 0, 0, 0, 0}, 2, nullptr},
    {"gotie mov to le", rewrite::gotie_le, {0x8b, 0x83, 0, 0, 0, 0}, 2, "c7 c0 44 33 22 11"},
    {"ie_32 sub to le", rewrite::ie32_le, {0x2b, 0x8b, 0, 0, 0, 0}, 2, "81 e9 44 33 22 11"},
    {"ie_32 add to le", rewrite::ie32_le, {0x03, 0x93, 0, 0, 0, 0}, 2, "81 c2 44 33 22 11"},
    {"gotie at offset 1", rewrite::gotie_le, {0x83, 0, 0, 0, 0}, 1, nullptr},
};

class I386Rewrite : public ::testing::TestWithParam<rewrite_case> {};

TEST_P(I386Rewrite, Bytes) {
  const rewrite_case &c = GetParam();
  bytes b = c.input;
  const bool ok = apply(c, b);
  if (c.expected == nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(hex(b), hex(c.input)) << "a refused rewrite must leave the bytes alone";
  } else {
    ASSERT_TRUE(ok);
    EXPECT_EQ(hex(b), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, I386Rewrite, ::testing::ValuesIn(rewrite_cases),
                         [](const ::testing::TestParamInfo<rewrite_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
