// ELF records in both directions, the size records, the hash functions, the
// back-end record's defaults and vector composition, and the special
// sections by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "elf-zel.h"
#include "zel_test_util.h"

namespace {

// A file of the given vector without contents, for the conversions.
struct scratch_file {
  zel *azel;
  explicit scratch_file(const zel_target *vec) {
    azel = _zel_new_zel();
    azel->xvec = vec;
    azel->direction = read_direction;
    zel_elf_make_object(azel);
  }
  ~scratch_file() { _zel_delete_zel(azel); }
};

TEST(ElfRecords, SizeRecords) {
  struct Case {
    const char *name;
    const elf_size_info *s;
    unsigned ehdr, phdr, shdr, rel, rela, sym, dyn, arch, align, elfclass;
  };
  const Case cases[] = {
      {"ELF32", &_zel_elf32_size_info, 52, 32, 40, 8, 12, 16, 8, 32, 2, 1},
      {"ELF64", &_zel_elf64_size_info, 64, 56, 64, 16, 24, 24, 16, 64, 3, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s->sizeof_ehdr, c.ehdr);
    EXPECT_EQ(c.s->sizeof_phdr, c.phdr);
    EXPECT_EQ(c.s->sizeof_shdr, c.shdr);
    EXPECT_EQ(c.s->sizeof_rel, c.rel);
    EXPECT_EQ(c.s->sizeof_rela, c.rela);
    EXPECT_EQ(c.s->sizeof_sym, c.sym);
    EXPECT_EQ(c.s->sizeof_dyn, c.dyn);
    EXPECT_EQ(c.s->sizeof_note, 13);
    EXPECT_EQ(c.s->arch_size, c.arch);
    EXPECT_EQ(c.s->log_file_align, c.align);
    EXPECT_EQ(c.s->elfclass, c.elfclass);
  }
}

TEST(ElfRecords, SymbolIndicesRoundTrip) {
  struct Case {
    const char *name;
    const zel_target *vec;
    unsigned file_index;      // the 16-bit field
    unsigned extended;        // the extended table entry, when used
    unsigned internal_index;  // what the library holds
  };
  const Case cases[] = {
      {"ELF32 absolute", &elf32_le_vec, 0xfff1, 0, SHN_ABS},
      {"ELF64 common, big-endian", &elf64_be_vec, 0xfff2, 0, SHN_COMMON},
      {"ELF64 ordinary", &elf64_le_vec, 7, 0, 7},
      {"ELF32 extended", &elf32_le_vec, 0xffff, 70000, 70000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_file f(c.vec);
    const elf_size_info *const s = get_elf_backend_data(f.azel)->s;
    Elf_Internal_Sym sym{};
    sym.st_name = 5;
    sym.st_value = 0x1234;
    sym.st_size = 8;
    sym.st_info = ELF_ST_INFO(STB_GLOBAL, STT_FUNC);
    sym.st_shndx = c.internal_index;
    unsigned char bytes[sizeof(Elf64_External_Sym)] = {};
    Elf_External_Sym_Shndx shndx{};
    s->swap_symbol_out(f.azel, &sym, bytes, &shndx);
    // The 16-bit field sits at 14 (ELF32) or 6 (ELF64).
    const unsigned char *const field = bytes + (s->elfclass == ELFCLASS32 ? 14 : 6);
    EXPECT_EQ(c.vec->zel_h_getx16(field), c.file_index);
    if (c.file_index == SHN_XINDEX_EXTERNAL) EXPECT_EQ(c.vec->zel_h_getx32(shndx.est_shndx), c.extended);

    Elf_Internal_Sym back{};
    ASSERT_TRUE(s->swap_symbol_in(f.azel, bytes, &shndx, &back));
    EXPECT_EQ(back.st_shndx, c.internal_index);
    EXPECT_EQ(back.st_value, 0x1234u);
    EXPECT_EQ(back.st_info, sym.st_info);
    if (c.file_index == SHN_XINDEX_EXTERNAL)
      EXPECT_FALSE(s->swap_symbol_in(f.azel, bytes, nullptr, &back));
  }
}

TEST(ElfRecords, RelocationInfoWords) {
  scratch_file f(&elf64_le_vec);
  const elf_size_info *const s = &_zel_elf64_size_info;
  Elf_Internal_Rela rela{0x10, ELF64_R_INFO(3, 0x1ff), static_cast<zel_vma>(-4)};
  zel_byte bytes[sizeof(Elf64_External_Rela)];
  s->swap_reloca_out(f.azel, &rela, bytes);
  Elf_Internal_Rela back{};
  s->swap_reloca_in(f.azel, bytes, &back);
  // A type above 255 is kept whole in ELF64.
  EXPECT_EQ(ELF64_R_TYPE(back.r_info), 0x1ffu);
  EXPECT_EQ(ELF64_R_SYM(back.r_info), 3u);
  EXPECT_EQ(back.r_addend, static_cast<zel_vma>(-4));
  s->swap_reloc_in(f.azel, bytes, &back);
  EXPECT_EQ(back.r_addend, 0u);
  EXPECT_EQ(ELF32_R_INFO(5, 0x1ff), (5u << 8) | 0xffu);
}

TEST(ElfRecords, HeaderCountsAboveSixteenBits) {
  scratch_file f(&elf32_le_vec);
  Elf_Internal_Ehdr hdr{};
  hdr.e_phnum = 70000;
  hdr.e_shnum = 65280;
  hdr.e_shstrndx = 65280;
  Elf32_External_Ehdr out{};
  elf_swap_ehdr_out(f.azel, &hdr, &out);
  EXPECT_EQ(zel_getl16(out.e_phnum), 0xffffu);
  EXPECT_EQ(zel_getl16(out.e_shnum), 0u);
  EXPECT_EQ(zel_getl16(out.e_shstrndx), 0xffffu);
  hdr.e_shnum = 12;
  hdr.e_shstrndx = 11;
  elf_swap_ehdr_out(f.azel, &hdr, &out);
  EXPECT_EQ(zel_getl16(out.e_shnum), 12u);
  EXPECT_EQ(zel_getl16(out.e_shstrndx), 11u);
}

TEST(ElfRecords, HashFunctions) {
  EXPECT_EQ(zel_elf_hash(""), 0u);
  EXPECT_EQ(zel_elf_hash("a"), 0x61u);
  EXPECT_EQ(zel_elf_hash("ab"), 0x672u);
  EXPECT_EQ(zel_elf_gnu_hash(""), 5381u);
  EXPECT_EQ(zel_elf_gnu_hash("a"), 5381u * 33 + 'a');
  // Long names fold the high nibble back in and stay within 32 bits.
  EXPECT_LE(zel_elf_hash("a_rather_long_symbol_name_for_the_hash"), 0xffffffffu);
  EXPECT_EQ(zel_elf_hash("abcdefgh"), 0x89abaa8u);
  // A versioned name hashes as its part before the first `@`.
  for (const char *name : {"", "a", "abcdefgh", "a_rather_long_symbol_name_for_the_hash"}) {
    for (const char *version : {"", "@V1", "@@GLIBC_2.2.5", "@@X@Y"}) {
      const std::string versioned = std::string(name) + version;
      EXPECT_EQ(zel_elf_hash_until(versioned.c_str(), '@'), zel_elf_hash(name)) << versioned;
      EXPECT_EQ(zel_elf_gnu_hash_until(versioned.c_str(), '@'), zel_elf_gnu_hash(name))
          << versioned;
      EXPECT_EQ(zel_elf_hash_until(versioned.c_str(), '\0'), zel_elf_hash(versioned.c_str()));
    }
  }
}

// Both hashes of one pass agree with the hashes computed here the plain
// way, byte by byte, on names whose System V hash folds its high nibble
// many times, with bytes past 0x7f, and with versions cut off or not.
TEST(ElfRecords, BothHashesInOnePass) {
  const auto sysv_reference = [](const std::string &name) {
    uint32_t h = 0;
    for (const unsigned char c : name) {
      h = (h << 4) + c;
      const uint32_t g = h & 0xf0000000u;
      if (g != 0) h ^= g >> 24;
      h &= ~g;
    }
    return h;
  };
  const auto gnu_reference = [](const std::string &name) {
    uint32_t h = 5381;
    for (const unsigned char c : name) h = h * 33 + c;
    return h;
  };
  struct Case {
    const char *name;
    std::string text;
    char stop;
    std::string hashed;  // the part the hashes cover
  };
  const std::string long_name(300, '\xff');
  const Case cases[] = {
      {"empty", "", '\0', ""},
      {"one byte", "a", '\0', "a"},
      {"eight bytes, one fold", "abcdefgh", '\0', "abcdefgh"},
      {"a long name", "a_rather_long_symbol_name_for_the_hash_and_more_of_it", '\0',
       "a_rather_long_symbol_name_for_the_hash_and_more_of_it"},
      {"bytes past 0x7f", "\x80\xfe\xff\xf0\x8f_x", '\0', "\x80\xfe\xff\xf0\x8f_x"},
      {"300 bytes of 0xff", long_name, '\0', long_name},
      {"a default version cut off", "memcpy@@GLIBC_2.14", '@', "memcpy"},
      {"a version kept", "memcpy@@GLIBC_2.14", '\0', "memcpy@@GLIBC_2.14"},
      {"a hidden version cut off", "old_one@V1", '@', "old_one"},
      {"a stop that never comes", "plain", '@', "plain"},
      {"five bytes of 0xff, no fold yet", std::string(5, '\xff'), '\0', std::string(5, '\xff')},
      {"six bytes of 0xff, the first fold", std::string(6, '\xff'), '\0',
       std::string(6, '\xff')},
      {"a stop within the first five bytes", "ab@cdefgh", '@', "ab"},
      {"a stop as the sixth byte", "\xf1\xf2\xf3\xf4\xf5@gh", '@', "\xf1\xf2\xf3\xf4\xf5"},
      {"a stop after the first fold", "\xf1\xf2\xf3\xf4\xf5\xf6@h", '@',
       "\xf1\xf2\xf3\xf4\xf5\xf6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned long sysv = 1, gnu = 1;
    zel_elf_hashes_until(c.text.c_str(), c.stop, &sysv, &gnu);
    EXPECT_EQ(sysv, sysv_reference(c.hashed));
    EXPECT_EQ(gnu, gnu_reference(c.hashed));
    EXPECT_EQ(zel_elf_hash_until(c.text.c_str(), c.stop), sysv_reference(c.hashed));
    EXPECT_EQ(zel_elf_gnu_hash_until(c.text.c_str(), c.stop), gnu_reference(c.hashed));
  }
}

TEST(ElfRecords, GenericVectors) {
  struct Case {
    const zel_target *vec;
    const char *name;
    zel_endian order;
    const zel_target *other;
    unsigned arch_size;
  };
  const Case cases[] = {
      {&elf64_le_vec, "elf64-little", ZEL_ENDIAN_LITTLE, &elf64_be_vec, 64},
      {&elf64_be_vec, "elf64-big", ZEL_ENDIAN_BIG, &elf64_le_vec, 64},
      {&elf32_le_vec, "elf32-little", ZEL_ENDIAN_LITTLE, &elf32_be_vec, 32},
      {&elf32_be_vec, "elf32-big", ZEL_ENDIAN_BIG, &elf32_le_vec, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.vec->name, c.name);
    EXPECT_EQ(c.vec->flavour, zel_target_elf_flavour);
    EXPECT_EQ(c.vec->byteorder, c.order);
    EXPECT_EQ(c.vec->header_byteorder, c.order);
    EXPECT_EQ(c.vec->alternative_target, c.other);
    EXPECT_EQ(c.vec->match_priority, 2);
    EXPECT_EQ(c.vec->ar_pad_char, '/');
    EXPECT_EQ(c.vec->ar_max_namelen, 15);
    const elf_backend_data *const bed = xvec_get_elf_backend_data(c.vec);
    EXPECT_EQ(bed->s->arch_size, c.arch_size);
    EXPECT_EQ(bed->elf_machine_code, EM_NONE);
    EXPECT_EQ(bed->target_id, GENERIC_ELF_DATA);
    EXPECT_EQ(bed->maxpagesize, 1u);
    EXPECT_TRUE(bed->may_use_rela_p && bed->default_use_rela_p && !bed->may_use_rel_p);
    EXPECT_EQ(bed->plt_alignment, 2u);
    EXPECT_EQ(bed->stack_align, 16u);
    EXPECT_EQ(bed->obj_attrs_section_type, SHT_GNU_ATTRIBUTES);
  }
  // Match priorities of machine back ends.
  constexpr elf_backend_data machine = {.elf_machine_code = EM_386, .s = &_zel_elf32_size_info};
  constexpr elf_backend_data with_osabi = {
      .elf_machine_code = EM_386, .elf_osabi = ELFOSABI_FREEBSD, .s = &_zel_elf32_size_info};
  EXPECT_EQ(zel_elf_match_priority(machine), 1);
  EXPECT_EQ(zel_elf_match_priority(with_osabi), 0);
}

TEST(ElfRecords, GenericOperations) {
  scratch_file f(&elf64_le_vec);
  arelent reloc{};
  Elf_Internal_Rela rela{};
  elf_generic_info_to_howto(f.azel, &reloc, &rela);
  ASSERT_NE(reloc.howto, nullptr);
  EXPECT_STREQ(reloc.howto->name, "UNKNOWN");

  // A generic vector takes any architecture.
  EXPECT_TRUE(_zel_elf_set_arch_mach(f.azel, zel_arch_i386, zel_mach_x86_64));

  // The OS ABI byte on output.
  elf_tdata(f.azel)->has_gnu_symbols = elf_gnu_symbol_ifunc;
  _zel_elf_post_process_headers(f.azel, nullptr);
  EXPECT_EQ(elf_elfheader(f.azel)->e_ident[EI_OSABI], ELFOSABI_GNU);
  elf_tdata(f.azel)->has_gnu_symbols = elf_gnu_symbol_none;
  _zel_elf_post_process_headers(f.azel, nullptr);
  EXPECT_EQ(elf_elfheader(f.azel)->e_ident[EI_OSABI], ELFOSABI_NONE);

  EXPECT_TRUE(_zel_elf_is_function_type(STT_FUNC));
  EXPECT_TRUE(_zel_elf_is_function_type(STT_GNU_IFUNC));
  EXPECT_FALSE(_zel_elf_is_function_type(STT_OBJECT));
  EXPECT_EQ(zel_elf_get_default_section_type(ALLOC), static_cast<int>(SHT_NOBITS));
  EXPECT_EQ(zel_elf_get_default_section_type(ALLOC | LOAD), static_cast<int>(SHT_PROGBITS));
  EXPECT_STREQ(convert_zdebug_to_debug(f.azel, ".zdebug_info"), ".debug_info");
  EXPECT_STREQ(convert_debug_to_zdebug(f.azel, ".debug_line"), ".zdebug_line");
  EXPECT_EQ(elf_tdata(f.azel)->object_id, GENERIC_ELF_DATA);
  EXPECT_EQ(elf_tdata(f.azel)->o, nullptr);
}

TEST(ElfSpecialSections, ByName) {
  struct Case {
    const char *name;
    bool rela;
    bool found;
    unsigned type;
    zel_vma attr;
  };
  const Case cases[] = {
      {".text", false, true, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".text.foo", false, true, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".textfoo", false, false, 0, 0},
      {".bss.local", false, true, SHT_NOBITS, SHF_ALLOC | SHF_WRITE},
      {".gnu.lto_main", false, true, SHT_PROGBITS, SHF_EXCLUDE},
      {".rela.text", true, true, SHT_RELA, 0},
      {".rel.text", false, true, SHT_REL, 0},
      {".relfoo", true, false, 0, 0},
      {".relfoo", false, true, SHT_REL, 0},
      {".stab.foostr", false, true, SHT_STRTAB, 0},
      {".stabstr", false, true, SHT_STRTAB, 0},
      {".stab", false, false, 0, 0},
      {".note.GNU-stack", false, true, SHT_PROGBITS, 0},
      {".note.ABI-tag", false, true, SHT_NOTE, 0},
      {".init_array", false, true, SHT_INIT_ARRAY, SHF_ALLOC | SHF_WRITE},
      {".tbss", false, true, SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS},
      {".data1", false, true, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
      {".datafoo", false, false, 0, 0},
      {".mine", false, false, 0, 0},
      {"text", false, false, 0, 0},
  };
  scratch_file f(&elf64_le_vec);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.rela ? " (RELA)" : ""));
    asection sec{};
    sec.name = c.name;
    sec.use_rela_p = c.rela;
    const zel_elf_special_section *const ssect = _zel_elf_get_sec_type_attr(f.azel, &sec);
    ASSERT_EQ(ssect != nullptr, c.found);
    if (ssect == nullptr) continue;
    EXPECT_EQ(ssect->type, c.type);
    EXPECT_EQ(ssect->attr, c.attr);
  }
}

TEST(ElfSpecialSections, NewSectionsTakeTheirTypeByName) {
  zel_test::ScratchDir scratch;
  zel_test::VectorList vectors({&elf64_le_vec, &elf32_le_vec});
  zel *const out = zel_openw(scratch.file("out.o").c_str(), "elf64-little");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zel_set_format(out, zel_object));
  asection *const bss = zel_make_section(out, ".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(elf_section_type(bss), SHT_NOBITS);
  EXPECT_EQ(elf_section_flags(bss), SHF_ALLOC | SHF_WRITE);
  EXPECT_TRUE(bss->use_rela_p);
  // A section that already has flags keeps its own header.
  asection *const text = zel_make_section_with_flags(out, ".text", ALLOC | CODE);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(elf_section_type(text), SHT_NULL);
  _zel_delete_zel(out);
}

}  // namespace
