// The x86 ELF vectors and back-end records: their constants, recognition of
// objects that clang makes, the per-file data, and the small hooks of
// reading (section types, large common symbols, program headers, core
// notes, synthetic PLT symbols) and the PLT unwind tables.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../zel/elf-x86.h"
#include "../../zel/libzel-internal.h"
#include "elf-zel.h"
#include "elf/i386.h"
#include "elf/x86-64.h"
#include "zel.h"
#include "zel_test_util.h"

namespace {

const elf_backend_data *bed_of(const zel_target &vec) {
  return static_cast<const elf_backend_data *>(vec.backend_data);
}

struct VectorCase {
  const char *name;
  const zel_target *vec;
  zel_architecture arch;
  unsigned int machine_code;
  unsigned int elfclass;
  elf_target_id target_id;
  zel_vma maxpagesize;
  zel_vma got_header_size;
  bool rela;
};

const VectorCase vector_cases[] = {
    {"elf32-i386", &i386_elf32_vec, zel_arch_i386, EM_386, ELFCLASS32, I386_ELF_DATA, 0x1000, 12,
     false},
    {"elf32-iamcu", &iamcu_elf32_vec, zel_arch_iamcu, EM_IAMCU, ELFCLASS32, I386_ELF_DATA, 0x1000,
     12, false},
    {"elf64-x86-64", &x86_64_elf64_vec, zel_arch_i386, EM_X86_64, ELFCLASS64, X86_64_ELF_DATA,
     0x200000, 24, true},
    {"elf32-x86-64", &x86_64_elf32_vec, zel_arch_i386, EM_X86_64, ELFCLASS32, X86_64_ELF_DATA,
     0x200000, 24, true},
    {"elf64-l1om", &l1om_elf64_vec, zel_arch_l1om, EM_L1OM, ELFCLASS64, X86_64_ELF_DATA, 0x200000,
     24, true},
    {"elf64-k1om", &k1om_elf64_vec, zel_arch_k1om, EM_K1OM, ELFCLASS64, X86_64_ELF_DATA, 0x200000,
     24, true},
};

TEST(ElfX86Vectors, Constants) {
  for (const VectorCase &c : vector_cases) {
    SCOPED_TRACE(c.name);
    const zel_target &vec = *c.vec;
    EXPECT_STREQ(vec.name, c.name);
    EXPECT_EQ(vec.flavour, zel_target_elf_flavour);
    EXPECT_EQ(vec.byteorder, ZEL_ENDIAN_LITTLE);
    EXPECT_EQ(vec.header_byteorder, ZEL_ENDIAN_LITTLE);
    EXPECT_EQ(vec.match_priority, 1);
    EXPECT_EQ(vec.ar_pad_char, '/');
    EXPECT_EQ(vec.ar_max_namelen, 15);
    EXPECT_EQ(vec.symbol_leading_char, 0);
    EXPECT_EQ(vec.alternative_target, nullptr);

    const elf_backend_data &bed = *bed_of(vec);
    EXPECT_EQ(bed.arch, c.arch);
    EXPECT_EQ(bed.elf_machine_code, c.machine_code);
    EXPECT_EQ(bed.s->elfclass, c.elfclass);
    EXPECT_EQ(bed.target_id, c.target_id);
    EXPECT_EQ(bed.elf_osabi, 0u);
    EXPECT_EQ(bed.maxpagesize, c.maxpagesize);
    EXPECT_EQ(bed.minpagesize, 0x1000u);
    EXPECT_EQ(bed.commonpagesize, 0x1000u);
    EXPECT_EQ(bed.got_header_size, c.got_header_size);
    EXPECT_EQ(bed.dynamic_sec_flags, ALLOC | LOAD | CONTENTS | IN_MEMORY | LINKER_CREATED);
    EXPECT_EQ(bed.static_tls_alignment, 1u);
    EXPECT_EQ(bed.stack_align, 16u);
    EXPECT_EQ(bed.obj_attrs_section_type, SHT_GNU_ATTRIBUTES);
    EXPECT_EQ(bed.plt_alignment, 4u);
    EXPECT_EQ(bed.may_use_rel_p, c.rela ? 0u : 1u);
    EXPECT_EQ(bed.may_use_rela_p, c.rela ? 1u : 0u);
    EXPECT_EQ(bed.default_use_rela_p, c.rela ? 1u : 0u);
    EXPECT_EQ(bed.rela_plts_and_copies_p, c.rela ? 1u : 0u);
    EXPECT_EQ(bed.rela_normal, c.rela ? 1u : 0u);
    for (const unsigned set : {bed.want_got_plt, bed.plt_readonly, bed.can_gc_sections,
                               bed.can_refcount, bed.want_got_sym, bed.want_dynbss,
                               bed.default_execstack, bed.caches_rawsize,
                               bed.extern_protected_data})
      EXPECT_EQ(set, 1u);
    for (const unsigned clear : {bed.collect, bed.type_change_ok, bed.sign_extend_vma,
                                 bed.want_plt_sym, bed.plt_not_loaded,
                                 bed.want_p_paddr_set_to_zero})
      EXPECT_EQ(clear, 0u);
    EXPECT_NE(bed.elf_backend_grok_prstatus, nullptr);
    EXPECT_NE(bed.elf_backend_grok_psinfo, nullptr);
    EXPECT_TRUE(bed.elf_backend_omit_section_dynsym(nullptr, nullptr, nullptr));
    EXPECT_NE(vec._zel_get_synthetic_symtab, nullptr);
  }
  EXPECT_EQ(bed_of(i386_elf32_vec)->elf_info_to_howto, elf_i386_info_to_howto_rel);
  EXPECT_EQ(bed_of(i386_elf32_vec)->elf_info_to_howto_rel, elf_i386_info_to_howto_rel);
  EXPECT_EQ(bed_of(i386_elf32_vec)->elf_backend_object_p, nullptr);
  EXPECT_EQ(bed_of(iamcu_elf32_vec)->elf_backend_object_p, elf32_iamcu_elf_object_p);
  EXPECT_EQ(i386_elf32_vec._zel_is_local_label_name, elf_i386_is_local_label_name);
  EXPECT_EQ(bed_of(x86_64_elf64_vec)->elf_info_to_howto, elf_x86_64_info_to_howto);
}

TEST(ElfX86Vectors, RelocsCompatible) {
  struct Case {
    const char *name;
    const zel_target *input;
    const zel_target *output;
    bool compatible;
  };
  const Case cases[] = {
      {"x86-64 into x86-64", &x86_64_elf64_vec, &x86_64_elf64_vec, true},
      {"x32 into x32", &x86_64_elf32_vec, &x86_64_elf32_vec, true},
      {"x86-64 into x32", &x86_64_elf64_vec, &x86_64_elf32_vec, false},
      {"x32 into x86-64", &x86_64_elf32_vec, &x86_64_elf64_vec, false},
      {"L1OM into x86-64", &l1om_elf64_vec, &x86_64_elf64_vec, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(elf_x86_64_relocs_compatible(c.input, c.output), c.compatible);
  }
}

// Compiles a small C source with clang into `object`; false when the host
// cannot.
bool compile(const std::string &source, const std::string &object, const char *flags) {
  const std::string command = "clang -c -O1 " + std::string(flags) + " " + source + " -o " +
                              object + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST(ElfX86Vectors, RecognisesClangObjects) {
  zel_test::ScratchDir dir;
  const std::string source = dir.file("t.c");
  zel_test::write_file(source, "int counter; int next(void) { return ++counter; }\n");
  zel_test::VectorList list({&i386_elf32_vec, &iamcu_elf32_vec, &x86_64_elf64_vec,
                             &x86_64_elf32_vec, &l1om_elf64_vec, &k1om_elf64_vec});
  struct Case {
    const char *flags;
    const zel_target *vec;
    zel_architecture arch;
    unsigned long mach;
    elf_target_id id;
  };
  const Case cases[] = {
      {"-m32", &i386_elf32_vec, zel_arch_i386, zel_mach_i386, I386_ELF_DATA},
      {"-m64", &x86_64_elf64_vec, zel_arch_i386, zel_mach_x86_64, X86_64_ELF_DATA},
      {"-mx32", &x86_64_elf32_vec, zel_arch_i386, zel_mach_x64_32, X86_64_ELF_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    const std::string object = dir.file(std::string("t") + c.flags + ".o");
    if (!compile(source, object, c.flags)) GTEST_SKIP() << "clang cannot compile " << c.flags;
    zel *const azel = zel_openr(object.c_str(), nullptr);
    ASSERT_NE(azel, nullptr);
    ASSERT_TRUE(zel_check_format(azel, zel_object)) << zel_errmsg(zel_get_error());
    EXPECT_EQ(azel->xvec, c.vec);
    EXPECT_EQ(zel_get_arch(azel), c.arch);
    EXPECT_EQ(zel_get_mach(azel), c.mach);
    EXPECT_EQ(elf_object_id(azel), c.id);
    zel_close(azel);
  }
}

// Recognition lets each vector refuse a file on its first bytes before its
// full check runs.  Over clang's objects of each class and their headers
// changed in class, byte order, version, machine and length: a vector that
// refuses a file never accepts it when named, and on the objects as they are
// the vectors that do not refuse are exactly those that accept.
TEST(ElfX86Vectors, QuickRefusalAgreesWithTheCheck) {
  zel_test::ScratchDir dir;
  const std::string source = dir.file("t.c");
  zel_test::write_file(source, "int counter; int next(void) { return ++counter; }\n");
  const zel_target *const vectors[] = {&i386_elf32_vec,   &iamcu_elf32_vec, &x86_64_elf64_vec,
                                       &x86_64_elf32_vec, &l1om_elf64_vec,  &k1om_elf64_vec,
                                       &elf64_le_vec,     &elf64_be_vec,    &elf32_le_vec,
                                       &elf32_be_vec};
  struct Mutant {
    std::string name;
    std::string bytes;
    bool original;
  };
  std::vector<Mutant> mutants;
  for (const char *flags : {"-m32", "-m64", "-mx32"}) {
    const std::string object = dir.file(std::string("t") + flags + ".o");
    if (!compile(source, object, flags)) GTEST_SKIP() << "clang cannot compile " << flags;
    const std::string bytes = zel_test::read_file(object);
    ASSERT_GT(bytes.size(), 64u);
    mutants.push_back({flags, bytes, true});
    auto changed = [&](const char *what, std::size_t at, std::string value) {
      std::string b = bytes;
      b.replace(at, value.size(), value);
      mutants.push_back({std::string(flags) + " " + what, b, false});
    };
    changed("other class", EI_CLASS, std::string(1, bytes[EI_CLASS] == ELFCLASS64 ? 1 : 2));
    changed("big-endian", EI_DATA, std::string(1, ELFDATA2MSB));
    changed("no byte order", EI_DATA, std::string(1, 0));
    changed("version 0", EI_VERSION, std::string(1, 0));
    changed("no magic", 1, "ELG");
    for (const unsigned machine : {EM_386, EM_IAMCU, EM_X86_64, EM_L1OM, EM_K1OM, 0u})
      changed(("machine " + std::to_string(machine)).c_str(), EI_NIDENT + 2,
              std::string{static_cast<char>(machine & 0xff), static_cast<char>(machine >> 8)});
    for (const std::size_t length : {0u, 16u, 51u, 52u, 63u})
      mutants.push_back({std::string(flags) + " cut to " + std::to_string(length),
                         bytes.substr(0, length), false});
  }
  for (const Mutant &m : mutants) {
    SCOPED_TRACE(m.name);
    const std::string path = dir.file("mutant.o");
    zel_test::write_file(path, m.bytes);
    for (const zel_target *vec : vectors) {
      SCOPED_TRACE(vec->name);
      ASSERT_NE(vec->_zel_refuses_start, nullptr);
      const zel_size_type length = m.bytes.size() < ZEL_START_BYTES ? m.bytes.size() : ZEL_START_BYTES;
      const bool refused = vec->_zel_refuses_start(
          vec, zel_object, reinterpret_cast<const zel_byte *>(m.bytes.data()), length);
      EXPECT_FALSE(vec->_zel_refuses_start(
          vec, zel_archive, reinterpret_cast<const zel_byte *>(m.bytes.data()), length));
      // The vector's own check, as recognition runs it.
      zel *const azel = zel_openr(path.c_str(), vec->name);
      ASSERT_NE(azel, nullptr);
      azel->format = zel_object;
      ASSERT_EQ(zel_seek(azel, 0, SEEK_SET), 0);
      const bool accepted = vec->_zel_check_format[zel_object](azel) != nullptr;
      if (!accepted) {
        azel->format = zel_unknown;
        zel_reinit(azel);
      }
      zel_close(azel);
      EXPECT_FALSE(refused && accepted);
      if (m.original) EXPECT_EQ(!refused, accepted);
    }
  }
}

// An ELF file of a vector with its per-file data, built in memory.
class ElfFile {
 public:
  explicit ElfFile(const zel_target *vec) : azel_(_zel_new_zel()) {
    azel_->xvec = vec;
    azel_->filename = strdup("test.o");
    azel_->format = zel_object;
    EXPECT_TRUE(vec->_zel_set_format[zel_object](azel_));
  }
  ~ElfFile() { _zel_delete_zel(azel_); }
  zel *get() const { return azel_; }
  // Makes the file a core file whose notes the back end reads.
  core_elf_obj_tdata *make_core() {
    core_elf_obj_tdata *const core =
        static_cast<core_elf_obj_tdata *>(zel_zalloc(azel_, sizeof(core_elf_obj_tdata)));
    elf_tdata(azel_)->core = core;
    return core;
  }

 private:
  zel *azel_;
};

TEST(ElfX86Vectors, PerFileData) {
  for (const VectorCase &c : vector_cases) {
    SCOPED_TRACE(c.name);
    ElfFile file(c.vec);
    ASSERT_NE(elf_tdata(file.get()), nullptr);
    EXPECT_EQ(elf_object_id(file.get()), c.target_id);
  }
}

TEST(ElfX86Vectors, ObjectHooksSetTheMachine) {
  struct Case {
    const char *name;
    bool (*object_p)(zel *);
    zel_architecture arch;
    unsigned long mach;
  };
  const Case cases[] = {
      {"iamcu", elf32_iamcu_elf_object_p, zel_arch_iamcu, zel_mach_iamcu | zel_mach_i386},
      {"x86-64", elf64_x86_64_elf_object_p, zel_arch_i386, zel_mach_x86_64},
      {"x32", elf32_x86_64_elf_object_p, zel_arch_i386, zel_mach_x64_32},
      {"l1om", elf64_l1om_elf_object_p, zel_arch_l1om, zel_mach_l1om},
      {"k1om", elf64_k1om_elf_object_p, zel_arch_k1om, zel_mach_k1om},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ElfFile file(&x86_64_elf64_vec);
    EXPECT_TRUE(c.object_p(file.get()));
    EXPECT_EQ(zel_get_arch(file.get()), c.arch);
    EXPECT_EQ(zel_get_mach(file.get()), c.mach);
  }
}

TEST(ElfX86Vectors, SectionHooks) {
  asection reloc{};
  reloc.name = ".reloc";
  asection text{};
  text.name = ".text";
  Elf_Internal_Shdr hdr{};
  hdr.sh_type = SHT_NOBITS;
  EXPECT_TRUE(elf_i386_fake_sections(nullptr, &hdr, &text));
  EXPECT_EQ(hdr.sh_type, SHT_NOBITS);
  EXPECT_TRUE(elf_i386_fake_sections(nullptr, &hdr, &reloc));
  EXPECT_EQ(hdr.sh_type, SHT_PROGBITS);

  int index = 0;
  EXPECT_FALSE(elf_x86_64_elf_section_from_zel_section(nullptr, &text, &index));
  EXPECT_TRUE(
      elf_x86_64_elf_section_from_zel_section(nullptr, &_zel_elf_large_com_section, &index));
  EXPECT_EQ(static_cast<unsigned int>(index), SHN_X86_64_LCOMMON);
  EXPECT_TRUE(zel_is_com_section(&_zel_elf_large_com_section));
}

TEST(ElfX86Vectors, LargeCommonSymbols) {
  elf_symbol_type large{};
  large.symbol.flags = SYM_GLOBAL;
  large.symbol.section = zel_com_section_ptr;
  large.internal_elf_sym.st_shndx = SHN_X86_64_LCOMMON;
  large.internal_elf_sym.st_size = 48;
  elf_x86_64_symbol_processing(nullptr, &large.symbol);
  EXPECT_EQ(large.symbol.section, &_zel_elf_large_com_section);
  EXPECT_EQ(large.symbol.value, 48u);
  EXPECT_EQ(large.symbol.flags & SYM_GLOBAL, 0u);

  elf_symbol_type normal{};
  normal.symbol.flags = SYM_GLOBAL;
  normal.symbol.section = zel_com_section_ptr;
  normal.symbol.value = 8;
  normal.internal_elf_sym.st_shndx = SHN_COMMON;
  normal.internal_elf_sym.st_size = 48;
  elf_x86_64_symbol_processing(nullptr, &normal.symbol);
  EXPECT_EQ(normal.symbol.section, zel_com_section_ptr);
  EXPECT_EQ(normal.symbol.value, 8u);
  EXPECT_EQ(normal.symbol.flags, SYM_GLOBAL);
}

TEST(ElfX86Vectors, AdditionalProgramHeaders) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, flagword>> sections;
    int count;
  };
  const Case cases[] = {
      {"none", {{".text", ALLOC | LOAD | CODE}}, 0},
      {"both loaded", {{".lrodata", ALLOC | LOAD}, {".ldata", ALLOC | LOAD}}, 2},
      {"one loaded", {{".lrodata", ALLOC | LOAD}, {".ldata", ALLOC}}, 1},
      {"prefix only", {{".ldata.x", ALLOC | LOAD}, {".lrodata1", ALLOC | LOAD}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ElfFile file(&x86_64_elf64_vec);
    for (const auto &[name, flags] : c.sections)
      ASSERT_NE(zel_make_section_anyway_with_flags(file.get(), name, flags), nullptr);
    EXPECT_EQ(elf_x86_64_additional_program_headers(file.get(), nullptr), c.count);
  }
}

uint64_t get_le(const std::string &bytes, std::size_t offset, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// Gives the ELF64 section named `name` the type `type`; false when the file
// has no such section.
bool retype_elf64_section(std::string &bytes, const char *name, uint32_t type) {
  constexpr std::size_t SHDR_SIZE = 64;
  const uint64_t shoff = get_le(bytes, 0x28, 8);
  const uint64_t shnum = get_le(bytes, 0x3c, 2);
  const uint64_t shstrndx = get_le(bytes, 0x3e, 2);
  if (shoff + shnum * SHDR_SIZE > bytes.size() || shstrndx >= shnum) return false;
  const uint64_t strtab = get_le(bytes, shoff + shstrndx * SHDR_SIZE + 0x18, 8);
  for (uint64_t i = 0; i < shnum; ++i) {
    const std::size_t hdr = shoff + i * SHDR_SIZE;
    const uint64_t name_offset = strtab + get_le(bytes, hdr, 4);
    if (name_offset >= bytes.size() || bytes.compare(name_offset, std::strlen(name) + 1,
                                                     std::string(name) + '\0') != 0)
      continue;
    for (int b = 0; b < 4; ++b) bytes[hdr + 4 + b] = static_cast<char>(type >> (8 * b));
    return true;
  }
  return false;
}

TEST(ElfX86Vectors, UnknownGenericSectionTypeReads) {
  // Type 19 (packed relative relocations in the host's C library) is known
  // to no reader here; the file must still open, with an ordinary section.
  zel_test::ScratchDir dir;
  const std::string source = dir.file("t.c");
  const std::string object = dir.file("t.o");
  zel_test::write_file(source, "const char text[] = \"payload\";\n");
  if (!compile(source, object, "-m64")) GTEST_SKIP() << "clang cannot compile -m64";
  std::string bytes = zel_test::read_file(object);
  ASSERT_TRUE(retype_elf64_section(bytes, ".comment", 19));
  zel_test::write_file(object, bytes);
  zel_test::VectorList list({&x86_64_elf64_vec});
  zel *const azel = zel_openr(object.c_str(), nullptr);
  ASSERT_NE(azel, nullptr);
  EXPECT_TRUE(zel_check_format(azel, zel_object)) << zel_errmsg(zel_get_error());
  const asection *const comment = zel_get_section_by_name(azel, ".comment");
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(elf_section_type(comment), 19u);
  zel_close(azel);
}

TEST(ElfX86Vectors, PltUnwindTables) {
  // The loader's unwinder reads these bytes as they are: each machine's
  // table, made from its word size and registers, is pinned whole.
  struct Case {
    const char *name;
    std::array<zel_byte, 64> made;
    std::array<zel_byte, 64> expected;
  };
  const Case cases[] = {
      {"i386 (%esp 4, %eip 8)",
       _zel_elf_x86_eh_frame_plt(4, 8, 4),
       {0x14, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x7c, 8, 1, 0x1b, 0x0c, 4, 4, 0x88, 1,
        0, 0, 0x24, 0, 0, 0, 0x1c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0e, 8, 0x46, 0x0e, 12,
        0x4a, 0x0f, 11, 0x74, 4, 0x78, 0, 0x3f, 0x1a, 0x3b, 0x2a, 0x32, 0x24, 0x22, 0, 0, 0, 0}},
      {"x86-64 (%rsp 7, %rip 16)",
       _zel_elf_x86_eh_frame_plt(7, 16, 8),
       {0x14, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x78, 16, 1, 0x1b, 0x0c, 7, 8, 0x90, 1,
        0, 0, 0x24, 0, 0, 0, 0x1c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0e, 16, 0x46, 0x0e, 24,
        0x4a, 0x0f, 11, 0x77, 8, 0x80, 0, 0x3f, 0x1a, 0x3b, 0x2a, 0x33, 0x24, 0x22, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.made, c.expected);
    // The CIE's and the FDE's lengths cover the table exactly.
    const unsigned cie = c.made[0] + 4u, fde = c.made[cie] + 4u;
    EXPECT_EQ(cie + fde, c.made.size());
  }
}

TEST(ElfX86Vectors, UnknownSectionTypesAreOrdinary) {
  // The generic hook builds the section; the x86-64 hook only chooses.
  Elf_Internal_Shdr hdr{};
  hdr.sh_type = 0x60000001;  // an OS-specific type goes to the generic rules
  EXPECT_FALSE(elf_x86_64_section_from_shdr(nullptr, &hdr, ".os", 1));
  hdr.sh_type = 0x7fff0000;  // a processor-specific type it does not know
  EXPECT_FALSE(elf_x86_64_section_from_shdr(nullptr, &hdr, ".proc", 1));
}

// A note whose description lives in `desc`.
Elf_Internal_Note make_note(std::vector<char> &name, std::vector<char> &desc, uint64_t type,
                            zel_vma descpos) {
  Elf_Internal_Note note{};
  note.namesz = name.size();
  note.namedata = name.data();
  note.descsz = desc.size();
  note.descdata = desc.data();
  note.type = type;
  note.descpos = descpos;
  return note;
}

void put32(std::vector<char> &buf, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) buf[offset + i] = static_cast<char>(value >> (8 * i));
}
void put16(std::vector<char> &buf, std::size_t offset, uint16_t value) {
  buf[offset] = static_cast<char>(value);
  buf[offset + 1] = static_cast<char>(value >> 8);
}

struct PrstatusCase {
  const char *name;
  const zel_target *vec;
  bool freebsd;
  std::size_t size;
  std::size_t signal_offset;
  std::size_t lwpid_offset;
  std::size_t reg_offset;
  std::size_t reg_size;  // 0: refused
};

TEST(ElfX86CoreNotes, Prstatus) {
  const PrstatusCase cases[] = {
      {"linux i386", &i386_elf32_vec, false, 144, 12, 24, 72, 68},
      {"linux i386 of 140 bytes", &i386_elf32_vec, false, 140, 12, 24, 72, 0},
      {"freebsd i386", &i386_elf32_vec, true, 28 + 40, 20, 24, 28, 40},
      {"freebsd i386 registers past the note", &i386_elf32_vec, true, 28 + 16, 20, 24, 28, 0},
      {"freebsd i386 too short for its header", &i386_elf32_vec, true, 16, 0, 0, 0, 0},
      {"linux x32", &x86_64_elf32_vec, false, 296, 12, 24, 72, 216},
      {"linux x86-64", &x86_64_elf64_vec, false, 336, 12, 32, 112, 216},
      {"x86-64 of 200 bytes", &x86_64_elf64_vec, false, 200, 12, 32, 112, 0},
  };
  constexpr zel_vma DESCPOS = 0x400;
  for (const PrstatusCase &c : cases) {
    SCOPED_TRACE(c.name);
    ElfFile file(c.vec);
    core_elf_obj_tdata *const core = file.make_core();
    std::vector<char> name = c.freebsd ? std::vector<char>{'F', 'r', 'e', 'e', 'B', 'S', 'D', 0}
                                       : std::vector<char>{'C', 'O', 'R', 'E', 0};
    std::vector<char> desc(c.size, 0);
    if (c.freebsd && c.size >= 28) {
      put32(desc, 0, 1);
      put32(desc, 8, c.reg_size != 0 ? c.reg_size : 64);
    }
    if (c.reg_size != 0) {
      put16(desc, c.signal_offset, 11);
      put32(desc, c.lwpid_offset, 4321);
    }
    Elf_Internal_Note note = make_note(name, desc, NT_PRSTATUS, DESCPOS);
    bool (*const grok)(zel *, Elf_Internal_Note *) = bed_of(*c.vec)->elf_backend_grok_prstatus;
    const bool handled = grok(file.get(), &note);
    EXPECT_EQ(handled, c.reg_size != 0);
    if (c.reg_size == 0) {
      EXPECT_EQ(zel_get_section_by_name(file.get(), ".reg"), nullptr);
      continue;
    }
    EXPECT_EQ(core->signal, 11);
    EXPECT_EQ(core->lwpid, 4321);
    for (const char *reg : {".reg", ".reg/4321"}) {
      SCOPED_TRACE(reg);
      const asection *const sec = zel_get_section_by_name(file.get(), reg);
      ASSERT_NE(sec, nullptr);
      EXPECT_EQ(sec->size, c.reg_size);
      EXPECT_EQ(static_cast<zel_vma>(sec->filepos), DESCPOS + c.reg_offset);
    }
  }
}

struct PsinfoCase {
  const char *name;
  const zel_target *vec;
  std::size_t size;
  std::size_t pid_offset;
  std::size_t program_offset;
  std::size_t command_offset;
  const char *command;
  const char *stored;  // null: refused
};

TEST(ElfX86CoreNotes, Psinfo) {
  const PsinfoCase cases[] = {
      {"i386", &i386_elf32_vec, 124, 12, 28, 44, "prog -v ", "prog -v"},
      {"i386 without trailing space", &i386_elf32_vec, 124, 12, 28, 44, "prog -v", "prog -v"},
      {"i386 of 120 bytes", &i386_elf32_vec, 120, 12, 28, 44, "prog", nullptr},
      {"x32", &x86_64_elf32_vec, 124, 12, 28, 44, "prog a ", "prog a"},
      {"x86-64 two spaces", &x86_64_elf64_vec, 136, 24, 40, 56, "prog a  ", "prog a "},
      {"x86-64 of 130 bytes", &x86_64_elf64_vec, 130, 24, 40, 56, "prog", nullptr},
  };
  for (const PsinfoCase &c : cases) {
    SCOPED_TRACE(c.name);
    ElfFile file(c.vec);
    core_elf_obj_tdata *const core = file.make_core();
    std::vector<char> name = {'C', 'O', 'R', 'E', 0};
    std::vector<char> desc(c.size, 0);
    if (c.stored != nullptr) {
      put32(desc, c.pid_offset, 777);
      // A program name filling its 16 bytes has no NUL.
      std::memcpy(&desc[c.program_offset], "a-program-name-x", 16);
      std::memcpy(&desc[c.command_offset], c.command, std::strlen(c.command));
    }
    Elf_Internal_Note note = make_note(name, desc, 3, 0);
    const bool handled = bed_of(*c.vec)->elf_backend_grok_psinfo(file.get(), &note);
    EXPECT_EQ(handled, c.stored != nullptr);
    if (c.stored == nullptr) continue;
    EXPECT_EQ(core->pid, 777);
    EXPECT_STREQ(core->program, "a-program-name-x");
    EXPECT_STREQ(core->command, c.stored);
  }
}

TEST(ElfX86CoreNotes, FreebsdPsinfo) {
  // The i386 FreeBSD layout: a version word, a 17-byte program name at 8
  // and an 81-byte command line at 25; no process id.
  struct Case {
    const char *name;
    std::size_t size;
    uint32_t version;
    const char *command;
    const char *stored;  // null: refused
  };
  const Case cases[] = {
      {"trailing space", 106, 1, "prog -v ", "prog -v"},
      {"longer note", 120, 1, "prog", "prog"},
      {"another version", 106, 2, "prog", nullptr},
      {"too short for the command", 105, 1, "prog", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ElfFile file(&i386_elf32_vec);
    core_elf_obj_tdata *const core = file.make_core();
    std::vector<char> name = {'F', 'r', 'e', 'e', 'B', 'S', 'D', 0};
    std::vector<char> desc(c.size, 0);
    put32(desc, 0, c.version);
    std::memcpy(&desc[8], "a-program-name-xy", 17);
    std::memcpy(&desc[25], c.command, std::strlen(c.command));
    Elf_Internal_Note note = make_note(name, desc, 3, 0);
    const bool handled = bed_of(i386_elf32_vec)->elf_backend_grok_psinfo(file.get(), &note);
    EXPECT_EQ(handled, c.stored != nullptr);
    if (c.stored == nullptr) continue;
    EXPECT_EQ(core->pid, 0);
    EXPECT_STREQ(core->program, "a-program-name-xy");
    EXPECT_STREQ(core->command, c.stored);
  }
}

TEST(ElfX86Synthetic, FilesWithoutPltSymbols) {
  struct Case {
    const char *name;
    const zel_target *vec;
    flagword file_flags;
    std::vector<const char *> sections;
  };
  const Case cases[] = {
      {"relocatable object", &x86_64_elf64_vec, HAS_RELOC, {".plt", ".rela.plt"}},
      {"no .plt", &x86_64_elf64_vec, EXEC_P, {".text"}},
      {".plt.bnd without .plt", &x86_64_elf64_vec, EXEC_P, {".plt.bnd", ".rela.plt"}},
      {"i386 no .rel.plt", &i386_elf32_vec, EXEC_P, {".plt"}},
  };
  asymbol dynsym{};
  asymbol *dynsyms[] = {&dynsym, nullptr};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ElfFile file(c.vec);
    file.get()->flags = c.file_flags;
    for (const char *name : c.sections)
      ASSERT_NE(zel_make_section_anyway_with_flags(file.get(), name, ALLOC | LOAD | CONTENTS),
                nullptr);
    asymbol *result = &dynsym;
    EXPECT_EQ(c.vec->_zel_get_synthetic_symtab(file.get(), 0, nullptr, 1, dynsyms, &result), 0);
    EXPECT_EQ(result, nullptr);
  }
}

TEST(ElfX86Synthetic, PltOfBrokenShapeIsRefused) {
  struct Case {
    const char *name;
    const zel_target *vec;
    zel_size_type plt_size;
    zel_size_type entsize;
  };
  const Case cases[] = {
      {"i386 part of an entry", &i386_elf32_vec, 40, 8},
      {"i386 relocation entry size 0", &i386_elf32_vec, 48, 0},
      {"x86-64 part of an entry", &x86_64_elf64_vec, 40, 24},
      {"x86-64 relocation entry size 0", &x86_64_elf64_vec, 48, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ElfFile file(c.vec);
    asection *const plt =
        zel_make_section_anyway_with_flags(file.get(), ".plt", ALLOC | LOAD | CONTENTS);
    asection *const relplt =
        zel_make_section_anyway_with_flags(file.get(), ".rel.plt", ALLOC | LOAD | CONTENTS);
    ASSERT_NE(plt, nullptr);
    ASSERT_NE(relplt, nullptr);
    plt->size = c.plt_size;
    relplt->size = 48;
    elf_section_data(relplt)->this_hdr.sh_entsize = c.entsize;
    zel_vma *const addresses = c.vec == &i386_elf32_vec
                                   ? elf_i386_get_plt_sym_val(file.get(), nullptr, plt, relplt)
                                   : elf_x86_64_get_plt_sym_val(file.get(), nullptr, plt, relplt);
    EXPECT_EQ(addresses, nullptr);
    EXPECT_EQ(zel_get_error(), zel_error_bad_value);
    std::free(addresses);
  }
}

}  // namespace

namespace {

// A PLT relocation section whose entries the test supplies in place of the
// file reader.
std::vector<arelent> fake_relocs;
bool fake_slurp_reloc_table(zel *, asection *sec, asymbol **, bool) {
  sec->relocation = fake_relocs.data();
  return true;
}
const elf_size_info fake_size_info = [] {
  elf_size_info info = _zel_elf64_size_info;
  info.slurp_reloc_table = fake_slurp_reloc_table;
  return info;
}();
const elf_backend_data fake_bed = [] {
  elf_backend_data bed = *bed_of(x86_64_elf64_vec);
  bed.s = &fake_size_info;
  return bed;
}();
const zel_target fake_vec = [] {
  zel_target vec = x86_64_elf64_vec;
  vec.backend_data = &fake_bed;
  return vec;
}();

struct SyntheticCase {
  const char *name;
  bool bnd;
  std::vector<std::string> expected;  // "name value", in relocation order
};

TEST(ElfX86Synthetic, PltSymbolsOfAnExecutable) {
  constexpr zel_vma PLT_VMA = 0x1000;
  constexpr zel_vma PLT_BND_VMA = 0x2000;
  constexpr unsigned int DYNSYM_INDEX = 5;
  const SyntheticCase cases[] = {
      // The entries push the relocation indices 1 and 0, so the second entry
      // belongs to the first relocation; the third relocation has no entry.
      {"lazy", false, {"puts@plt 32", "memcpy+0x10@plt 16"}},
      {"bnd", true, {"puts@plt 8", "memcpy+0x10@plt 0"}},
  };
  for (const SyntheticCase &c : cases) {
    SCOPED_TRACE(c.name);
    ElfFile file(&fake_vec);
    zel *const azel = file.get();
    azel->flags = EXEC_P | DYNAMIC;
    elf_tdata(azel)->dynsymtab_section = DYNSYM_INDEX;
    const unsigned int reloc_offset = c.bnd ? 1 : 7;
    std::vector<zel_byte> plt_bytes(48, 0);
    plt_bytes[16 + reloc_offset] = 1;
    plt_bytes[32 + reloc_offset] = 0;
    asection *const plt =
        zel_make_section_anyway_with_flags(azel, ".plt", ALLOC | LOAD | CONTENTS | IN_MEMORY);
    ASSERT_NE(plt, nullptr);
    plt->vma = PLT_VMA;
    plt->size = plt_bytes.size();
    plt->contents = plt_bytes.data();
    if (c.bnd) {
      asection *const bnd = zel_make_section_anyway_with_flags(azel, ".plt.bnd", ALLOC | CONTENTS);
      ASSERT_NE(bnd, nullptr);
      bnd->vma = PLT_BND_VMA;
      bnd->size = 16;
    }
    asection *const relplt =
        zel_make_section_anyway_with_flags(azel, ".rela.plt", ALLOC | CONTENTS);
    ASSERT_NE(relplt, nullptr);
    Elf_Internal_Shdr &hdr = elf_section_data(relplt)->this_hdr;
    hdr.sh_type = SHT_RELA;
    hdr.sh_link = DYNSYM_INDEX;
    hdr.sh_entsize = 24;
    relplt->size = 3 * 24;

    asymbol puts{}, memcpy_sym{}, extra{};
    puts.name = "puts";
    memcpy_sym.name = "memcpy";
    extra.name = "extra";
    for (asymbol *s : {&puts, &memcpy_sym, &extra}) s->section = zel_und_section_ptr;
    asymbol *puts_ptr = &puts, *memcpy_ptr = &memcpy_sym, *extra_ptr = &extra;
    const reloc_howto_type *const jump_slot = elf_x86_64_rtype_to_howto(azel, R_X86_64_JUMP_SLOT);
    fake_relocs = {{&puts_ptr, 0, 0, jump_slot},
                   {&memcpy_ptr, 8, 0x10, jump_slot},
                   {&extra_ptr, 16, 0, jump_slot}};
    asymbol *dynsyms[] = {&puts, &memcpy_sym, &extra, nullptr};

    asymbol *result = nullptr;
    const long count = fake_vec._zel_get_synthetic_symtab(azel, 0, nullptr, 3, dynsyms, &result);
    ASSERT_EQ(count, static_cast<long>(c.expected.size()));
    const asection *const section = zel_get_section_by_name(azel, c.bnd ? ".plt.bnd" : ".plt");
    for (long i = 0; i < count; ++i) {
      EXPECT_EQ(std::string(result[i].name) + " " + std::to_string(result[i].value),
                c.expected[i]);
      EXPECT_EQ(result[i].section, section);
      EXPECT_EQ(result[i].flags, SYM_GLOBAL | SYM_SYNTHETIC);
    }
    std::free(result);
    plt->contents = nullptr;
  }
}

// The same through the i386 vector: ".rel.plt" entries of 8 bytes, which
// the PLT entries name by their offset in the section.
const elf_size_info fake_size_info_32 = [] {
  elf_size_info info = _zel_elf32_size_info;
  info.slurp_reloc_table = fake_slurp_reloc_table;
  return info;
}();
const elf_backend_data fake_bed_i386 = [] {
  elf_backend_data bed = *bed_of(i386_elf32_vec);
  bed.s = &fake_size_info_32;
  return bed;
}();
const zel_target fake_vec_i386 = [] {
  zel_target vec = i386_elf32_vec;
  vec.backend_data = &fake_bed_i386;
  return vec;
}();

struct I386SyntheticCase {
  const char *name;
  std::vector<uint32_t> pushed;  // the relocation offset of each entry after PLT0
  std::vector<std::string> expected;  // "name value", in relocation order
};

TEST(ElfX86Synthetic, PltSymbolsOfAnI386Executable) {
  constexpr zel_vma PLT_VMA = 0x8048000;
  constexpr unsigned int DYNSYM_INDEX = 4;
  constexpr std::size_t PUSH_FIELD = 7;
  // Relocations: puts (jump slot), memcpy (an indirect function), a data
  // word (no entry of its own) and extra (jump slot).
  const I386SyntheticCase cases[] = {
      {"three entries", {8, 0, 24}, {"puts@plt 32", "memcpy@plt 16", "extra@plt 48"}},
      {"the PLT ends first", {8, 0}, {"puts@plt 32", "memcpy@plt 16"}},
      {"an offset past the relocations", {8, 80, 24}, {"memcpy@plt 16", "extra@plt 48"}},
  };
  for (const I386SyntheticCase &c : cases) {
    SCOPED_TRACE(c.name);
    ElfFile file(&fake_vec_i386);
    zel *const azel = file.get();
    azel->flags = EXEC_P | DYNAMIC;
    elf_tdata(azel)->dynsymtab_section = DYNSYM_INDEX;
    std::vector<zel_byte> plt_bytes(16 * (c.pushed.size() + 1), 0);
    for (std::size_t i = 0; i < c.pushed.size(); ++i)
      for (int b = 0; b < 4; ++b)
        plt_bytes[16 * (i + 1) + PUSH_FIELD + b] = static_cast<zel_byte>(c.pushed[i] >> (8 * b));
    asection *const plt =
        zel_make_section_anyway_with_flags(azel, ".plt", ALLOC | LOAD | CONTENTS | IN_MEMORY);
    ASSERT_NE(plt, nullptr);
    plt->vma = PLT_VMA;
    plt->size = plt_bytes.size();
    plt->contents = plt_bytes.data();
    asection *const relplt = zel_make_section_anyway_with_flags(azel, ".rel.plt", ALLOC | CONTENTS);
    ASSERT_NE(relplt, nullptr);
    Elf_Internal_Shdr &hdr = elf_section_data(relplt)->this_hdr;
    hdr.sh_type = SHT_REL;
    hdr.sh_link = DYNSYM_INDEX;
    hdr.sh_entsize = 8;
    relplt->size = 4 * 8;

    asymbol puts{}, memcpy_sym{}, data{}, extra{};
    puts.name = "puts";
    memcpy_sym.name = "memcpy";
    data.name = "data";
    extra.name = "extra";
    for (asymbol *s : {&puts, &memcpy_sym, &data, &extra}) s->section = zel_und_section_ptr;
    asymbol *puts_ptr = &puts, *memcpy_ptr = &memcpy_sym, *data_ptr = &data, *extra_ptr = &extra;
    fake_relocs = {{&puts_ptr, 0, 0, elf_i386_rtype_to_howto(azel, R_386_JUMP_SLOT)},
                   {&memcpy_ptr, 4, 0, elf_i386_rtype_to_howto(azel, R_386_IRELATIVE)},
                   {&data_ptr, 8, 0, elf_i386_rtype_to_howto(azel, R_386_GLOB_DAT)},
                   {&extra_ptr, 12, 0, elf_i386_rtype_to_howto(azel, R_386_JUMP_SLOT)}};
    asymbol *dynsyms[] = {&puts, &memcpy_sym, &data, &extra, nullptr};

    asymbol *result = nullptr;
    const long count =
        fake_vec_i386._zel_get_synthetic_symtab(azel, 0, nullptr, 4, dynsyms, &result);
    ASSERT_EQ(count, static_cast<long>(c.expected.size()));
    for (long i = 0; i < count; ++i) {
      EXPECT_EQ(std::string(result[i].name) + " " + std::to_string(result[i].value),
                c.expected[i]);
      EXPECT_EQ(result[i].section, plt);
      EXPECT_EQ(result[i].flags, SYM_GLOBAL | SYM_SYNTHETIC);
    }
    std::free(result);
    plt->contents = nullptr;
  }
}

}  // namespace
