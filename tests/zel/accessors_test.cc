#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle.h"
#include "zel.h"

namespace {

zel *object_output(const zel_target *vec) {
  zel *const z = _zel_new_zel();
  z->xvec = vec;
  z->direction = write_direction;
  zel_set_format(z, zel_object);
  return z;
}

TEST(AccessorsTest, FileFlags) {
  zel *const z = object_output(&binary_vec);
  EXPECT_TRUE(zel_set_file_flags(z, EXEC_P));
  EXPECT_EQ(z->flags, EXEC_P);
  // A flag the vector cannot carry is stored, and refused.
  EXPECT_FALSE(zel_set_file_flags(z, EXEC_P | ZEL_IN_MEMORY));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  EXPECT_EQ(z->flags, EXEC_P | ZEL_IN_MEMORY);

  z->direction = read_direction;
  EXPECT_FALSE(zel_set_file_flags(z, EXEC_P));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  z->format = zel_archive;
  EXPECT_FALSE(zel_set_file_flags(z, EXEC_P));
  EXPECT_EQ(zel_get_error(), zel_error_wrong_format);
  _zel_delete_zel(z);
}

TEST(AccessorsTest, StartAddressAndRelocations) {
  zel *const z = object_output(&binary_vec);
  EXPECT_TRUE(zel_set_start_address(z, 0x401000));
  EXPECT_EQ(z->start_address, 0x401000u);
  asection sec{};
  arelent *relocs[1] = {};
  EXPECT_EQ(zel_get_reloc_upper_bound(z, &sec), static_cast<long>(sizeof(arelent *)));
  EXPECT_EQ(zel_canonicalize_reloc(z, &sec, relocs, nullptr), 0);
  zel_set_reloc(z, &sec, relocs, 1);
  EXPECT_EQ(sec.orelocation, relocs);
  EXPECT_EQ(sec.reloc_count, 1u);
  z->format = zel_archive;
  EXPECT_EQ(zel_get_reloc_upper_bound(z, &sec), -1);
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  _zel_delete_zel(z);
}

TEST(AccessorsTest, AddressWidth) {
  zel_arch_info_type wide = zel_default_arch_struct;
  wide.bits_per_address = 64;
  struct Case {
    const char *name;
    const zel_arch_info_type *arch;
    zel_vma value;
    const char *text;
  };
  const Case cases[] = {
      {"32-bit", &zel_default_arch_struct, 0x1234, "00001234"},
      {"32-bit keeps the low half", &zel_default_arch_struct, 0x100001234, "00001234"},
      {"64-bit", &wide, 0x1234, "0000000000001234"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel z{};
    z.xvec = &binary_vec;
    z.arch_info = c.arch;
    char buf[32];
    zel_sprintf_vma(&z, buf, c.value);
    EXPECT_STREQ(buf, c.text);
    char *out = nullptr;
    std::size_t size = 0;
    FILE *const f = open_memstream(&out, &size);
    zel_fprintf_vma(&z, f, c.value);
    std::fclose(f);
    EXPECT_STREQ(out, c.text);
    std::free(out);
  }
  const char *end = nullptr;
  EXPECT_EQ(zel_scan_vma("0x1f rest", &end, 16), 0x1fu);
  EXPECT_STREQ(end, " rest");
}

TEST(AccessorsTest, Demangle) {
  zel_target underscore = binary_vec;
  underscore.symbol_leading_char = '_';
  zel plain{};
  plain.xvec = &binary_vec;
  zel lead{};
  lead.xvec = &underscore;
  struct Case {
    const char *name;
    zel *file;
    const char *mangled;
    const char *text;
  };
  const Case cases[] = {
      {"with a suffix", &plain, "_Z1fv@plt", "f()@plt"},
      {"with a prefix", &plain, ".._Z1fv", "..f()"},
      {"not mangled", &plain, "main", nullptr},
      {"leading character dropped", &lead, "_main", "main"},
      {"leading character and mangling", &lead, "__Z1fv", "f()"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char *const got = zel_demangle(c.file, c.mangled, DEMANGLE_PARAMS | DEMANGLE_ANSI);
    if (c.text == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.text);
    }
    std::free(got);
  }
}

TEST(AccessorsTest, CoreFileMatchesExecutable) {
  zel *const exec = _zel_new_zel();
  exec->filename = strdup("/bin/prog");
  zel *const obj = _zel_new_zel();
  obj->xvec = &binary_vec;
  obj->format = zel_object;
  // Without a core file, or when it names no command, any executable fits.
  EXPECT_TRUE(generic_core_file_matches_executable_p(nullptr, exec));
  EXPECT_TRUE(generic_core_file_matches_executable_p(obj, exec));
  EXPECT_EQ(zel_core_file_failing_command(obj), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  _zel_delete_zel(obj);
  _zel_delete_zel(exec);
}

}  // namespace
