#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "demangle.h"
#include "elf-zel-write.h"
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
    const char *vector;
    const zel_arch_info_type *arch;
    zel_vma value;
    const char *text;
    int arch_size;
  };
  // ELF files follow their class, whatever the architecture says.
  const Case cases[] = {
      {"32-bit", "binary", &zel_default_arch_struct, 0x1234, "00001234", 32},
      {"32-bit keeps the low half", "binary", &zel_default_arch_struct, 0x100001234, "00001234",
       32},
      {"64-bit", "binary", &wide, 0x1234, "0000000000001234", 64},
      {"ELF class 32", "elf32-i386", &wide, 0x1234, "00001234", 32},
      {"ELF class 32 of x86-64", "elf32-x86-64", &wide, 0x1234, "00001234", 32},
      {"ELF class 64", "elf64-x86-64", &zel_default_arch_struct, 0x1234, "0000000000001234", 64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel z{};
    z.xvec = zel_find_target(c.vector, nullptr);
    ASSERT_NE(z.xvec, nullptr);
    z.arch_info = c.arch;
    EXPECT_EQ(zel_get_arch_size(&z), c.arch_size);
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

// The small-data size, the machine code and user-requested program
// headers of an ELF output; other formats have none of them.
TEST(AccessorsTest, ElfFileData) {
  char path[] = "/tmp/zel-accessors-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  zel *const z = zel_openw(path, "elf64-x86-64");
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(zel_set_format(z, zel_object));

  EXPECT_EQ(zel_get_gp_size(z), 0u);
  zel_set_gp_size(z, 8);
  EXPECT_EQ(zel_get_gp_size(z), 8u);
  zel *const other = object_output(&binary_vec);
  zel_set_gp_size(other, 8);
  EXPECT_EQ(zel_get_gp_size(other), 0u);

  // The x86-64 back end has no alternative machine codes.
  struct Case {
    int alternative;
    bool ok;
  } const cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {-1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.alternative);
    elf_elfheader(z)->e_machine = EM_NONE;
    EXPECT_EQ(zel_alt_mach_code(z, c.alternative), c.ok);
    EXPECT_EQ(elf_elfheader(z)->e_machine, c.ok ? EM_X86_64 : EM_NONE);
  }
  EXPECT_FALSE(zel_alt_mach_code(other, 0));

  asection *const text = zel_make_section(z, ".text");
  ASSERT_NE(text, nullptr);
  asection *secs[] = {text};
  EXPECT_TRUE(zel_record_phdr(z, 1, true, 5, true, 0x400000, false, false, 1, secs));
  EXPECT_TRUE(zel_record_phdr(z, 4, false, 0, false, 0, false, false, 0, nullptr));
  const elf_segment_map *const first = elf_seg_map(z);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->p_type, 1u);
  EXPECT_EQ(first->p_flags, 5u);
  EXPECT_EQ(first->p_paddr, 0x400000u);
  EXPECT_TRUE(first->p_flags_valid && first->p_paddr_valid);
  ASSERT_EQ(first->count, 1u);
  EXPECT_EQ(first->sections[0], text);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->p_type, 4u);
  EXPECT_EQ(first->next->count, 0u);
  EXPECT_EQ(first->next->next, nullptr);
  EXPECT_TRUE(zel_record_phdr(other, 1, false, 0, false, 0, false, false, 1, secs));

  _zel_delete_zel(other);
  EXPECT_TRUE(zel_close(z)) << zel_errmsg(zel_get_error());
  std::remove(path);
}

TEST(AccessorsTest, ElfPageSizes) {
  const zel_vma max = zel_emul_get_maxpagesize("elf64-little");
  const zel_vma common = zel_emul_get_commonpagesize("elf64-little");
  EXPECT_EQ(zel_emul_get_maxpagesize("binary"), 0u);
  EXPECT_EQ(zel_emul_get_maxpagesize("no-such-target"), 0u);
  EXPECT_GT(zel_emul_get_maxpagesize("elf64-x86-64"), 1u);

  // The other byte order follows.
  zel_emul_set_maxpagesize("elf64-little", 0x4000);
  zel_emul_set_commonpagesize("elf64-little", 0x2000);
  EXPECT_EQ(zel_emul_get_maxpagesize("elf64-big"), 0x4000u);
  EXPECT_EQ(zel_emul_get_commonpagesize("elf64-big"), 0x2000u);
  EXPECT_EQ(zel_emul_get_maxpagesize("elf32-little"), 1u);
  zel_emul_set_maxpagesize("elf64-little", max);
  zel_emul_set_commonpagesize("elf64-little", common);
  EXPECT_EQ(zel_emul_get_maxpagesize("elf64-big"), max);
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
