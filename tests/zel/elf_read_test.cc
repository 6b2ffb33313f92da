// Recognising ELF files and reading their section headers into sections:
// hand-made files for the header checks and the faults of bad input, and
// real files (objects that clang makes, the host's programs, shared
// libraries and static C library) checked against an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "../../zel/elf-internal.h"
#include "elf-zel.h"
#include "elf_test_reader.h"
#include "host_files.h"
#include "zel_test_util.h"

namespace {

using elf_test::image_builder;
using section = image_builder::section;

const std::vector<const zel_target *> generic_vectors = {&elf64_le_vec, &elf64_be_vec,
                                                         &elf32_le_vec, &elf32_be_vec};

// Opens a file and recognises it among the generic ELF vectors.
struct opened {
  zel *azel = nullptr;
  bool ok = false;
  zel_error_type error = zel_error_no_error;
  std::string messages;
  ~opened() {
    if (azel != nullptr) zel_close(azel);
  }
};

void open_elf(opened &o, const std::string &path, flagword extra_flags = 0,
              bool linker_input = false) {
  o.azel = zel_openr(path.c_str(), nullptr);
  ASSERT_NE(o.azel, nullptr);
  o.azel->flags |= extra_flags;
  o.azel->is_linker_input = linker_input;
  testing::internal::CaptureStderr();
  o.ok = zel_check_format(o.azel, zel_object);
  o.error = zel_get_error();
  o.messages = testing::internal::GetCapturedStderr();
}

class ElfRead : public testing::Test {
 protected:
  zel_test::VectorList vectors{generic_vectors};
  zel_test::ScratchDir scratch;

  std::string write(const std::string &name, const std::string &bytes) {
    const std::string path = scratch.file(name);
    zel_test::write_file(path, bytes);
    return path;
  }
};

section progbits(const std::string &name, uint64_t flags, const std::string &contents) {
  section s;
  s.name = name;
  s.type = SHT_PROGBITS;
  s.flags = flags;
  s.contents = contents;
  return s;
}

struct symbol_tables {
  unsigned strtab, symtab;
};

// A string table and a symbol table of two null symbols, the first local,
// linked to it (symbols of `sym_size` bytes: 24 for the 64-bit class, 16
// for the 32-bit one).
symbol_tables add_symbol_tables(image_builder &b, unsigned sym_size = 24) {
  section strtab;
  strtab.name = ".strtab";
  strtab.type = SHT_STRTAB;
  strtab.contents = std::string("\0sym\0", 5);
  const unsigned strtab_index = b.add(strtab);
  section symtab;
  symtab.name = ".symtab";
  symtab.type = SHT_SYMTAB;
  symtab.entsize = sym_size;
  symtab.link = strtab_index;
  symtab.info = 1;
  symtab.contents = std::string(2 * sym_size, '\0');
  return {strtab_index, b.add(symtab)};
}

// --- The header checks -----------------------------------------------------------

TEST_F(ElfRead, HeaderChecks) {
  struct Case {
    const char *name;
    std::string bytes;
    bool accepted;
    zel_error_type error;  // when refused
  };
  image_builder b64(true, false);
  b64.add(progbits(".text", SHF_ALLOC | SHF_EXECINSTR, "abcd"));
  const std::string good64 = b64.build();

  std::string bad_magic = good64;
  bad_magic[1] = 'X';
  std::string bad_version = good64;
  bad_version[EI_VERSION] = 2;
  std::string bad_data = good64;
  bad_data[EI_DATA] = 3;

  // A bare 52-byte executable header.
  image_builder exec32(false, false);
  exec32.hdr.type = ET_EXEC;
  std::string bare_exec = exec32.build().substr(0, 52);
  for (int field : {32, 48, 50}) {  // e_shoff, e_shnum, e_shstrndx
    const int width = field == 32 ? 4 : 2;
    std::fill_n(bare_exec.begin() + field, width, '\0');
  }

  image_builder rel(true, false);
  std::string rel_no_shoff = rel.build().substr(0, 64);
  std::fill_n(rel_no_shoff.begin() + 40, 8, '\0');   // e_shoff
  std::fill_n(rel_no_shoff.begin() + 60, 4, '\0');   // e_shnum, e_shstrndx

  std::string bad_shentsize = good64;
  bad_shentsize[58] = 40;

  image_builder core(true, false);
  core.hdr.type = ET_CORE;

  // The table claims more headers than the file holds.
  const std::string truncated_table = good64.substr(0, good64.size() - 64);

  const Case cases[] = {
      {"valid ELF64", good64, true, zel_error_no_error},
      {"bad magic", bad_magic, false, zel_error_file_not_recognized},
      {"bad version", bad_version, false, zel_error_file_not_recognized},
      {"bad byte order", bad_data, false, zel_error_file_not_recognized},
      {"bare executable header", bare_exec, true, zel_error_no_error},
      {"relocatable without section headers", rel_no_shoff, false,
       zel_error_file_not_recognized},
      {"wrong section header size", bad_shentsize, false, zel_error_file_not_recognized},
      {"core file", core.build(), false, zel_error_file_not_recognized},
      {"last section header past the end", truncated_table, false, zel_error_file_truncated},
      {"short file", good64.substr(0, 30), false, zel_error_file_not_recognized},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    opened o;
    open_elf(o, write("case", c.bytes));
    EXPECT_EQ(o.ok, c.accepted);
    if (!c.accepted) EXPECT_EQ(o.error, c.error);
  }
}

TEST_F(ElfRead, BareExecutableHasNoSections) {
  image_builder exec32(false, false);
  exec32.hdr.type = ET_EXEC;
  std::string bytes = exec32.build().substr(0, 52);
  std::fill_n(bytes.begin() + 32, 4, '\0');
  std::fill_n(bytes.begin() + 48, 4, '\0');
  opened o;
  open_elf(o, write("exec", bytes));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.azel->xvec, &elf32_le_vec);
  EXPECT_EQ(o.azel->section_count, 0u);
  EXPECT_NE(o.azel->flags & EXEC_P, 0u);
}

TEST_F(ElfRead, VectorByClassAndByteOrder) {
  struct Case {
    const char *name;
    bool is64, big;
    uint16_t machine;
    const zel_target *expected;
  };
  const Case cases[] = {
      {"ELF64 little x86-64", true, false, EM_X86_64, &elf64_le_vec},
      {"ELF64 big", true, true, EM_PPC64, &elf64_be_vec},
      {"ELF32 little i386", false, false, EM_386, &elf32_le_vec},
      {"ELF32 big", false, true, EM_PPC, &elf32_be_vec},
      {"unknown machine", false, false, 0x1234, &elf32_le_vec},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image_builder b(c.is64, c.big);
    b.hdr.machine = c.machine;
    b.add(progbits(".data", SHF_ALLOC | SHF_WRITE, "12345678"));
    opened o;
    open_elf(o, write("file", b.build()));
    ASSERT_TRUE(o.ok) << o.messages;
    EXPECT_EQ(o.azel->xvec, c.expected);
    EXPECT_EQ(elf_elfheader(o.azel)->e_machine, c.machine);
    const asection *const data = zel_get_section_by_name(o.azel, ".data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->size, 8u);
    EXPECT_EQ(data->flags & (ALLOC | LOAD | DATA | CONTENTS | READONLY),
              ALLOC | LOAD | DATA | CONTENTS);
  }
}

TEST_F(ElfRead, ExtendedSectionCount) {
  struct Case {
    const char *name;
    uint64_t count_in_header0;
    bool accepted;
  };
  const Case cases[] = {{"count 0 in header 0", 0, false}, {"70000 sections", 70000, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image_builder b(true, false);
    // 70000 headers: the builder's null header, 69998 null ones, the name table.
    for (uint64_t i = 0; i + 2 < std::max<uint64_t>(c.count_in_header0, 2); ++i) b.add(section{});
    std::string bytes = b.build(0, 0xffff);
    // Header 0: sh_size = count, sh_link = the name table.
    const uint64_t shoff = elf_test::reader(bytes, false).get(40, 8);
    const std::string count = b.word(c.count_in_header0, 8);
    bytes.replace(shoff + 32, 8, count);
    bytes.replace(shoff + 40, 4, b.word(b.shstrndx(), 4));
    opened o;
    open_elf(o, write("many", bytes));
    EXPECT_EQ(o.ok, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(elf_numsections(o.azel), c.count_in_header0);
      EXPECT_EQ(elf_elfheader(o.azel)->e_shstrndx, b.shstrndx());
    } else {
      EXPECT_EQ(o.error, zel_error_file_not_recognized);
    }
  }
}

TEST_F(ElfRead, CorruptNameTableIndexGivesNamelessSections) {
  image_builder b(true, false);
  b.add(progbits(".text", SHF_ALLOC | SHF_EXECINSTR, "abcd"));
  b.add(progbits(".data", SHF_ALLOC | SHF_WRITE, "efgh"));
  const std::string path = write("bad-shstrndx", b.build(std::nullopt, 4));
  opened o;
  open_elf(o, path);
  ASSERT_TRUE(o.ok) << o.messages;
  EXPECT_NE(o.messages.find("warning: " + path +
                            " has a corrupt string table index - ignoring"),
            std::string::npos)
      << o.messages;
  // Every header but the null one is still a section, with no name.
  unsigned int count = 0;
  for (asection *s = o.azel->sections; s != nullptr; s = s->next) {
    EXPECT_STREQ(s->name, "");
    ++count;
  }
  EXPECT_EQ(count, 3u);
}

TEST_F(ElfRead, UnknownSectionTypesAreOrdinarySections) {
  struct Case {
    const char *name;
    uint32_t type;
    uint64_t flags;
    bool accepted;
  };
  const Case cases[] = {
      {"packed relative relocations (19)", SHT_RELR, SHF_ALLOC, true},
      {"OS range", 0x6fff4700, SHF_ALLOC, true},
      {"user range, not allocated", 0x80000001, 0, true},
      {"processor range", 0x70000001, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image_builder b(true, false);
    b.hdr.type = ET_DYN;
    section s = progbits(".unknown", c.flags, std::string(16, 'x'));
    s.type = c.type;
    b.add(s);
    opened o;
    open_elf(o, write("unknown", b.build()));
    ASSERT_EQ(o.ok, c.accepted) << o.messages;
    const asection *const sec = zel_get_section_by_name(o.azel, ".unknown");
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(elf_section_type(sec), c.type);
    EXPECT_EQ(sec->size, 16u);
  }
}

TEST_F(ElfRead, SectionHeaderChecks) {
  struct Case {
    const char *name;
    uint32_t link, info;
    uint64_t flags;
    bool accepted;
    int good_before = 0;  // sections with good links ahead of the one checked
  };
  const Case cases[] = {
      {"ordering link is foreign to the generic vector", SHN_BEFORE, 0, 0, false},
      {"link past the end", 17, 0, 0, false},
      {"link past the end, after good headers", 17, 0, 0, false, 3},
      {"info link past the end", 0, 17, SHF_INFO_LINK, false},
      {"info link past the end, after good headers", 0, 17, SHF_INFO_LINK, false, 3},
      {"good links", 1, 1, SHF_INFO_LINK, true},
      {"good links, after good headers", 1, 1, SHF_INFO_LINK, true, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image_builder b(true, false);
    for (int i = 0; i < c.good_before; ++i)
      b.add(progbits(".good" + std::to_string(i), SHF_ALLOC, "cd"));
    section s = progbits(".x", c.flags, "ab");
    s.link = c.link;
    s.info = c.info;
    b.add(s);
    opened o;
    open_elf(o, write("links", b.build()));
    EXPECT_EQ(o.ok, c.accepted);
    if (!c.accepted) EXPECT_EQ(o.error, zel_error_file_not_recognized);
  }
}

TEST_F(ElfRead, DemandPagingNeedsPageAlignedSections) {
  // The generic vectors' page size is 1: every section keeps D_PAGED.
  image_builder b(true, false);
  b.hdr.type = ET_EXEC;
  b.phdrs.push_back(b.word(PT_LOAD, 4) + b.word(PF_R, 4) + b.word(0, 8) + b.word(0x400000, 8) +
                    b.word(0x400000, 8) + b.word(0x1000, 8) + b.word(0x1000, 8) + b.word(1, 8));
  section text = progbits(".text", SHF_ALLOC | SHF_EXECINSTR, "abcd");
  text.addr = 0x400123;
  b.add(text);
  opened o;
  open_elf(o, write("paged", b.build()));
  ASSERT_TRUE(o.ok) << o.messages;
  EXPECT_NE(o.azel->flags & D_PAGED, 0u);
  ASSERT_NE(elf_phdrs(o.azel), nullptr);
  EXPECT_EQ(elf_phdrs(o.azel)[0].p_vaddr, 0x400000u);
  const asection *const sec = zel_get_section_by_name(o.azel, ".text");
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(sec->vma, 0x400123u);
  // p_paddr = p_vaddr and the section lies at file offset 0x78 of the segment.
  EXPECT_EQ(sec->lma, 0x400000u + static_cast<uint64_t>(sec->filepos));
}

TEST_F(ElfRead, ProgramHeaderCountBeyondTheFileFails) {
  image_builder b(true, false);
  b.add(progbits(".text", SHF_ALLOC, "abcd"));
  std::string bytes = b.build();
  bytes.replace(32, 8, b.word(64, 8));      // e_phoff
  bytes.replace(56, 2, b.word(0xffff, 2));  // e_phnum: the count is in header 0
  const uint64_t shoff = elf_test::reader(bytes, false).get(40, 8);
  bytes.replace(shoff + 44, 4, b.word(0xfffffff0, 4));
  opened o;
  open_elf(o, write("phnum", bytes));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, zel_error_file_truncated);
}

TEST_F(ElfRead, RelocationSections) {
  image_builder b(true, false);
  const unsigned text = b.add(progbits(".text", SHF_ALLOC | SHF_EXECINSTR, std::string(8, 'x')));
  b.add(progbits(".debug_info", 0, std::string(8, 'd')));
  const auto [strtab_index, symtab_index] = add_symbol_tables(b);
  section rela;
  rela.name = ".rela.text";
  rela.type = SHT_RELA;
  rela.entsize = 24;
  rela.flags = SHF_INFO_LINK;
  // Linked to the string table by mistake: corrected to the one symbol table.
  rela.link = strtab_index;
  rela.info = text;
  rela.contents = std::string(48, '\0');
  b.add(rela);
  opened o;
  open_elf(o, write("relocs", b.build()));
  ASSERT_TRUE(o.ok) << o.messages;
  EXPECT_EQ(elf_onesymtab(o.azel), symtab_index);
  EXPECT_NE(o.azel->flags & (HAS_RELOC | HAS_SYMS), 0u);
  const asection *const text_sec = zel_get_section_by_name(o.azel, ".text");
  ASSERT_NE(text_sec, nullptr);
  EXPECT_EQ(text_sec->reloc_count, 2u);
  EXPECT_NE(text_sec->flags & RELOC, 0u);
  EXPECT_TRUE(text_sec->use_rela_p);
  ASSERT_NE(elf_section_data(text_sec)->rela.hdr, nullptr);
  EXPECT_EQ(_zel_elf_single_rel_hdr(const_cast<asection *>(text_sec)),
            elf_section_data(text_sec)->rela.hdr);
  EXPECT_EQ(zel_get_section_by_name(o.azel, ".rela.text"), nullptr);
  EXPECT_EQ(zel_get_section_by_name(o.azel, ".symtab"), nullptr);
  EXPECT_EQ(zel_get_section_by_name(o.azel, ".debug_info")->reloc_count, 0u);
}

// A section's relocation count is its relocation sections' sizes over the
// entry size, for both kinds of entry of both classes and byte orders; a
// section with relocations of both kinds counts them all, and an empty
// relocation section counts none and leaves the kind the back end's.
TEST_F(ElfRead, RelocationCountsOfEachKind) {
  struct Case {
    const char *name;
    bool is64, big;
    uint32_t type;
    uint64_t entsize;
    uint64_t other_entsize;  // of the other kind, 0 for none
  } const cases[] = {
      {"64-bit with addends", true, false, SHT_RELA, 24, 0},
      {"64-bit without addends", true, false, SHT_REL, 16, 0},
      {"64-bit, both kinds", true, false, SHT_RELA, 24, 16},
      {"64-bit big-endian with addends", true, true, SHT_RELA, 24, 0},
      {"32-bit with addends", false, false, SHT_RELA, 12, 0},
      {"32-bit without addends", false, false, SHT_REL, 8, 0},
      {"32-bit, both kinds", false, false, SHT_REL, 8, 12},
      {"32-bit big-endian without addends", false, true, SHT_REL, 8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image_builder b(c.is64, c.big);
    const unsigned symtab_index = add_symbol_tables(b, c.is64 ? 24 : 16).symtab;
    const auto relocs = [&](const char *name, uint32_t type, uint64_t entsize, unsigned target,
                            unsigned entries) {
      section r;
      r.name = name;
      r.type = type;
      r.entsize = entsize;
      r.flags = SHF_INFO_LINK;
      r.link = symtab_index;
      r.info = target;
      r.contents = std::string(entsize * entries, '\0');
      b.add(r);
    };
    const unsigned text = b.add(progbits(".text", SHF_ALLOC | SHF_EXECINSTR, std::string(8, 'x')));
    const bool rela = c.type == SHT_RELA;
    relocs(rela ? ".rela.text" : ".rel.text", c.type, c.entsize, text, 7);
    if (c.other_entsize != 0)
      relocs(rela ? ".rel.text" : ".rela.text", rela ? SHT_REL : SHT_RELA, c.other_entsize, text,
             3);
    const unsigned data = b.add(progbits(".data", SHF_ALLOC | SHF_WRITE, std::string(8, 'd')));
    relocs(rela ? ".rela.data" : ".rel.data", c.type, c.entsize, data, 0);
    opened o;
    open_elf(o, write("kinds", b.build()), 0, true);
    ASSERT_TRUE(o.ok) << o.messages;
    const asection *const text_sec = zel_get_section_by_name(o.azel, ".text");
    const asection *const data_sec = zel_get_section_by_name(o.azel, ".data");
    ASSERT_NE(text_sec, nullptr);
    ASSERT_NE(data_sec, nullptr);
    EXPECT_EQ(text_sec->reloc_count, c.other_entsize != 0 ? 10u : 7u);
    if (rela || c.other_entsize != 0) EXPECT_TRUE(text_sec->use_rela_p);
    EXPECT_NE(text_sec->flags & RELOC, 0u);
    EXPECT_EQ(data_sec->reloc_count, 0u);
    EXPECT_EQ(data_sec->use_rela_p, get_elf_backend_data(o.azel)->default_use_rela_p);
  }
}

// Many sections, each with its relocations, read the same whether the
// relocations come before or after what they apply to, and whatever number
// of sections or relocation headers the file's counts foresaw: relocation
// sections that apply to nothing and a further string table are sections
// of their own.
TEST_F(ElfRead, ManySectionsWithRelocationsEitherSide) {
  struct Case {
    const char *name;
    bool relocs_first;
    unsigned stray_relocs;  // relocation sections that apply to no section
  } const cases[] = {
      {"relocations after their sections", false, 0},
      {"relocations before their sections", true, 0},
      {"with stray relocation sections and a second string table", false, 3},
  };
  constexpr unsigned count = 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image_builder b(true, false);
    const unsigned symtab_index = add_symbol_tables(b).symtab;
    std::vector<unsigned> text_index(count);
    for (unsigned i = 0; i < count; ++i) {
      section rela;
      rela.name = ".rela.text." + std::to_string(i);
      rela.type = SHT_RELA;
      rela.entsize = 24;
      rela.flags = SHF_INFO_LINK;
      rela.link = symtab_index;
      rela.contents = std::string(24 * (i % 3 + 1), '\0');
      const section text =
          progbits(".text." + std::to_string(i), SHF_ALLOC | SHF_EXECINSTR, std::string(4, 'x'));
      if (c.relocs_first) {
        rela.info = static_cast<unsigned>(b.sections.size()) + 2;
        b.add(rela);
        text_index[i] = b.add(text);
      } else {
        text_index[i] = b.add(text);
        rela.info = text_index[i];
        b.add(rela);
      }
    }
    for (unsigned i = 0; i < c.stray_relocs; ++i) {
      section stray;
      stray.name = ".rela.stray." + std::to_string(i);
      stray.type = SHT_RELA;
      stray.entsize = 24;
      stray.link = symtab_index;
      stray.contents = std::string(24, '\0');
      b.add(stray);
    }
    if (c.stray_relocs != 0) {
      section extra;
      extra.name = ".extra_strings";
      extra.type = SHT_STRTAB;
      extra.contents = std::string("\0a\0", 3);
      b.add(extra);
    }
    opened o;
    open_elf(o, write("many", b.build()));
    ASSERT_TRUE(o.ok) << o.messages;
    EXPECT_EQ(elf_onesymtab(o.azel), symtab_index);
    std::set<const void *> records;
    for (unsigned i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const asection *const text =
          zel_get_section_by_name(o.azel, (".text." + std::to_string(i)).c_str());
      ASSERT_NE(text, nullptr);
      const zel_elf_section_data *const data = elf_section_data(text);
      EXPECT_TRUE(records.insert(data).second);
      EXPECT_EQ(data->this_idx, static_cast<int>(text_index[i]));
      EXPECT_EQ(data->this_hdr.sh_type, SHT_PROGBITS);
      EXPECT_EQ(text->reloc_count, i % 3 + 1);
      ASSERT_NE(data->rela.hdr, nullptr);
      EXPECT_EQ(data->rela.hdr->sh_size, 24 * (i % 3 + 1));
      EXPECT_EQ(data->rela.hdr->sh_info, text_index[i]);
      EXPECT_EQ(data->rel.hdr, nullptr);
      EXPECT_EQ(elf_elfsections(o.azel)[text_index[i]]->zel_section, text);
    }
    for (unsigned i = 0; i < c.stray_relocs; ++i) {
      SCOPED_TRACE(i);
      const asection *const stray =
          zel_get_section_by_name(o.azel, (".rela.stray." + std::to_string(i)).c_str());
      ASSERT_NE(stray, nullptr);
      EXPECT_EQ(elf_section_type(stray), SHT_RELA);
      EXPECT_TRUE(records.insert(elf_section_data(stray)).second);
    }
    if (c.stray_relocs != 0) {
      const asection *const extra = zel_get_section_by_name(o.azel, ".extra_strings");
      ASSERT_NE(extra, nullptr);
      EXPECT_EQ(elf_section_type(extra), SHT_STRTAB);
      EXPECT_TRUE(records.insert(elf_section_data(extra)).second);
    }
    EXPECT_EQ(zel_get_section_by_name(o.azel, ".rela.text.0"), nullptr);
  }
}

// Sections of one name are found by name in the same order whether the
// file has few sections or enough that its section table is made large at
// once: the first, then the others from the last one made back.
TEST_F(ElfRead, SectionsOfOneNameKeepTheirOrder) {
  for (const unsigned fillers : {3u, 60u}) {
    SCOPED_TRACE(fillers);
    image_builder b(true, false);
    std::vector<unsigned> dups;
    for (unsigned i = 0; i < fillers; ++i) {
      b.add(progbits(".fill." + std::to_string(i), SHF_ALLOC, std::string(4, 'f')));
      if (i * 3 % fillers == 0)
        dups.push_back(b.add(progbits(".dup", SHF_ALLOC, std::string(1, static_cast<char>(i)))));
    }
    ASSERT_EQ(dups.size(), 3u);
    opened o;
    open_elf(o, write("dups", b.build()));
    ASSERT_TRUE(o.ok) << o.messages;
    std::vector<unsigned> found;
    for (asection *sec = zel_get_section_by_name(o.azel, ".dup"); sec != nullptr;
         sec = zel_get_next_section_by_name(nullptr, sec))
      found.push_back(elf_section_data(sec)->this_idx);
    EXPECT_EQ(found, (std::vector<unsigned>{dups[0], dups[2], dups[1]}));
  }
}

// What a file read gives for a name, whatever is asked of its sections
// after the reading: the first section made of the name, then the others,
// the last made first.
TEST_F(ElfRead, LookupsByNameAfterOtherUses) {
  // Made sections, in the order made, by name: index into `made`.
  using made_list = std::vector<std::pair<std::string, asection *>>;
  const auto expected_order = [](const made_list &made, const std::string &name) {
    std::vector<asection *> of_name;
    for (const auto &[n, sec] : made)
      if (n == name) of_name.push_back(sec);
    if (of_name.size() > 1) std::reverse(of_name.begin() + 1, of_name.end());
    return of_name;
  };
  const auto found_order = [](zel *z, const std::string &name) {
    std::vector<asection *> found;
    for (asection *sec = zel_get_section_by_name(z, name.c_str()); sec != nullptr;
         sec = zel_get_next_section_by_name(nullptr, sec))
      found.push_back(sec);
    return found;
  };
  struct Case {
    const char *name;
    // Done on the file after it is read; adds what it makes to the list.
    void (*use)(zel *z, made_list &made);
  };
  const Case cases[] = {
      {"lookups only", [](zel *, made_list &) {}},
      {"a lookup of a name not there",
       [](zel *z, made_list &) { EXPECT_EQ(zel_get_section_by_name(z, ".none"), nullptr); }},
      {"a section of a name already there",
       [](zel *z, made_list &made) {
         made.emplace_back(".dup", zel_make_section_anyway(z, ".dup"));
       }},
      {"more sections than the file was read with",
       [](zel *z, made_list &made) {
         for (int i = 0; i < 12; ++i) {
           made.emplace_back(".dup", zel_make_section_anyway(z, ".dup"));
           made.emplace_back(".more", zel_make_section_anyway(z, ".more"));
         }
       }},
      {"the old way, of a name there and a new one",
       [](zel *z, made_list &made) {
         EXPECT_EQ(zel_make_section_old_way(z, ".one"), made[0].second);
         asection *const fresh = zel_make_section_old_way(z, "COMMON");
         ASSERT_NE(fresh, nullptr);
         EXPECT_EQ(zel_make_section_old_way(z, "COMMON"), fresh);
         made.emplace_back("COMMON", fresh);
       }},
      {"only a new name",
       [](zel *z, made_list &made) {
         EXPECT_EQ(zel_make_section(z, ".dup"), nullptr);
         made.emplace_back(".new", zel_make_section(z, ".new"));
       }},
      {"a lookup with a test",
       [](zel *z, made_list &) {
         EXPECT_EQ(zel_get_linker_section(z, ".dup"), nullptr);
       }},
      {"a rename",
       [](zel *z, made_list &made) {
         zel_rename_section(z, made[0].second, ".renamed");
         made[0].first = ".renamed";
         EXPECT_EQ(zel_get_section_by_name(z, ".one"), nullptr);
       }},
      {"a unique name",
       [](zel *z, made_list &) {
         char *const name = zel_get_unique_section_name(z, ".dup", nullptr);
         EXPECT_STREQ(name, ".dup.1");
         std::free(name);
       }},
  };
  for (const Case &c : cases) {
    for (const bool linker_input : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (linker_input ? ", linker input" : ""));
      image_builder b(true, false);
      const std::vector<std::string> names = {".one", ".dup", ".t", "", ".dup", ".dup", ".two"};
      for (const std::string &n : names) b.add(progbits(n, SHF_ALLOC, "x"));
      opened o;
      // A linker input's sections wait out of the name table: both ways.
      open_elf(o, write("names", b.build()), 0, linker_input);
      ASSERT_TRUE(o.ok) << o.messages;
      EXPECT_EQ(o.azel->unentered_sections.room != 0, linker_input);
      made_list made;
      for (asection *sec = o.azel->sections; sec != nullptr; sec = sec->next)
        made.emplace_back(sec->name, sec);
      ASSERT_EQ(made.size(), names.size());
      c.use(o.azel, made);
      for (const std::string &n :
           {".one", ".dup", ".t", "", ".two", ".more", "COMMON", ".new", ".renamed"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(found_order(o.azel, n), expected_order(made, n));
      }
      // A name is matched whole, not by its first bytes.
      EXPECT_EQ(zel_get_section_by_name(o.azel, ".t.longer"), nullptr);
      EXPECT_EQ(zel_get_section_by_name(o.azel, ".tw"), nullptr);
    }
  }
}

// A file of many sections whose names mostly share their first bytes:
// each lookup gives the first section made of the name, at every place in
// the list (the first, either side of every eighth, the last), and none for
// a name absent whose first bytes are those of others; the sections of a
// name then follow as the name table gives them.
TEST_F(ElfRead, LookupsByNameAmongManySections) {
  for (const unsigned count : {7u, 8u, 9u, 16u, 37u, 64u}) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < count; ++i)
      names.push_back(i % 10 == 9 ? ".data" : ".text." + std::to_string(i % 13));
    image_builder b(true, false);
    for (const std::string &n : names) b.add(progbits(n, SHF_ALLOC, "x"));
    const std::string path = write("many" + std::to_string(count), b.build());
    std::vector<std::string> asked(names);
    for (const char *absent : {".tex", ".text", ".text.99", ".dat", ".data.1", ""})
      asked.emplace_back(absent);
    // The sections found for each name: by index, first lookup then the rest.
    std::map<bool, std::map<std::string, std::vector<unsigned>>> found;
    for (const bool linker_input : {true, false}) {
      SCOPED_TRACE(std::to_string(count) + (linker_input ? ", linker input" : ""));
      opened o;
      open_elf(o, path, 0, linker_input);
      ASSERT_TRUE(o.ok) << o.messages;
      for (const std::string &n : asked) {
        SCOPED_TRACE(n);
        asection *const first = zel_get_section_by_name(o.azel, n.c_str());
        const auto made = std::find(names.begin(), names.end(), n);
        if (made == names.end()) {
          EXPECT_EQ(first, nullptr);
          continue;
        }
        ASSERT_NE(first, nullptr);
        // Section indices start at 1, after the null header.
        EXPECT_EQ(elf_section_data(first)->this_idx, made - names.begin() + 1);
      }
      for (const std::string &n : asked)
        for (asection *sec = zel_get_section_by_name(o.azel, n.c_str()); sec != nullptr;
             sec = zel_get_next_section_by_name(nullptr, sec))
          found[linker_input][n].push_back(elf_section_data(sec)->this_idx);
    }
    EXPECT_EQ(found[true], found[false]) << count;
  }
}

// A string table is served whole whether or not its last string ends in
// a terminator inside the table: every string reads up to its end.
TEST_F(ElfRead, StringTablesEndTheirLastString) {
  struct Case {
    const char *name;
    std::string contents;
    unsigned index;
    const char *expected;
  };
  const Case cases[] = {
      {"terminated", std::string("\0sym\0last\0", 11), 5, "last"},
      {"last string unterminated", std::string("\0sym\0last", 10), 5, "last"},
      {"first string", std::string("\0sym\0last", 10), 1, "sym"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image_builder b(true, false);
    section strtab;
    strtab.name = ".strtab";
    strtab.type = SHT_STRTAB;
    strtab.contents = c.contents;
    const unsigned strtab_index = b.add(strtab);
    opened o;
    open_elf(o, write("strings", b.build()));
    ASSERT_TRUE(o.ok) << o.messages;
    const char *const got = zel_elf_string_from_elf_section(o.azel, strtab_index, c.index);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.expected);
  }
}

TEST_F(ElfRead, OrdinaryRelocationSectionOfDebuggingSection) {
  // In an executable a relocation section without a symbol table stays a
  // section of its own, and debugging when what it names is.
  image_builder b(true, false);
  b.hdr.type = ET_EXEC;
  const unsigned debug_info = b.add(progbits(".debug_info", 0, std::string(8, 'd')));
  section rel_debug;
  rel_debug.name = ".rela.debug_info";
  rel_debug.type = SHT_RELA;
  rel_debug.entsize = 24;
  rel_debug.info = debug_info;
  rel_debug.contents = std::string(24, '\0');
  b.add(rel_debug);
  opened o;
  open_elf(o, write("rel-debug", b.build()));
  ASSERT_TRUE(o.ok) << o.messages;
  const asection *const rel_debug_sec = zel_get_section_by_name(o.azel, ".rela.debug_info");
  ASSERT_NE(rel_debug_sec, nullptr);
  EXPECT_EQ(rel_debug_sec->flags & (CONTENTS | ALLOC | DEBUGGING), CONTENTS | DEBUGGING);
}

TEST_F(ElfRead, TwoSymbolTables) {
  image_builder b(true, false);
  for (int i = 0; i < 2; ++i) {
    section symtab;
    symtab.name = ".symtab";
    symtab.type = SHT_SYMTAB;
    symtab.entsize = 24;
    symtab.contents = std::string(24, '\0');
    b.add(symtab);
  }
  opened o;
  open_elf(o, write("two-symtabs", b.build()));
  ASSERT_TRUE(o.ok) << o.messages;
  EXPECT_EQ(elf_onesymtab(o.azel), 1u);
  EXPECT_NE(o.messages.find("multiple symbol tables detected - ignoring the table in section 2"),
            std::string::npos)
      << o.messages;
}

// A relocatable object with a COMDAT group of `members`; the signature is
// symbol 1 of the symbol table.
image_builder group_object(const std::vector<uint32_t> &members, bool group_flag_on_members) {
  image_builder b(true, false);
  const uint64_t member_flags = group_flag_on_members ? SHF_GROUP : 0;
  b.add(progbits(".text.f", SHF_ALLOC | SHF_EXECINSTR | member_flags, "abcd"));  // 1
  b.add(progbits(".data.f", SHF_ALLOC | SHF_WRITE | member_flags, "efgh"));      // 2
  section strtab;
  strtab.name = ".strtab";
  strtab.type = SHT_STRTAB;
  strtab.contents = std::string("\0f\0", 3);
  b.add(strtab);  // 3
  section symtab;
  symtab.name = ".symtab";
  symtab.type = SHT_SYMTAB;
  symtab.entsize = 24;
  symtab.link = 3;
  symtab.info = 1;
  symtab.contents = std::string(24, '\0') + b.word(1, 4) + std::string(20, '\0');
  b.add(symtab);  // 4
  section group;
  group.name = ".group";
  group.type = SHT_GROUP;
  group.entsize = 4;
  group.link = 4;
  group.info = 1;
  group.contents = b.word(GRP_COMDAT, 4);
  for (uint32_t m : members) group.contents += b.word(m, 4);
  b.add(group);  // 5
  return b;
}

TEST_F(ElfRead, GroupsFormRings) {
  opened o;
  open_elf(o, write("group", group_object({1, 2}, true).build()));
  ASSERT_TRUE(o.ok) << o.messages;
  asection *const text = zel_get_section_by_name(o.azel, ".text.f");
  asection *const data = zel_get_section_by_name(o.azel, ".data.f");
  asection *const group = zel_get_section_by_name(o.azel, ".group");
  ASSERT_TRUE(text != nullptr && data != nullptr && group != nullptr);
  EXPECT_STREQ(elf_group_name(text), "f");
  EXPECT_STREQ(elf_group_name(data), "f");
  EXPECT_EQ(elf_next_in_group(text), data);
  EXPECT_EQ(elf_next_in_group(data), text);
  EXPECT_EQ(elf_sec_group(text), group);
  EXPECT_TRUE(zel_elf_is_group_section(o.azel, data));
  EXPECT_FALSE(zel_elf_is_group_section(o.azel, group));
  EXPECT_NE(group->flags & LINK_ONCE, 0u);
  EXPECT_EQ(group->flags & (EXCLUDE | GROUP), EXCLUDE | GROUP);
  EXPECT_EQ(elf_num_group(o.azel), 1);
}

// %A shows a member's group; a group section shows its name only, also
// once the copier has put the signature symbol in its group record.
TEST_F(ElfRead, MessagesNameTheGroupOfAMember) {
  opened o;
  open_elf(o, write("group", group_object({1, 2}, true).build()));
  ASSERT_TRUE(o.ok) << o.messages;
  asection *const group = zel_get_section_by_name(o.azel, ".group");
  ASSERT_NE(group, nullptr);
  asymbol signature{};
  signature.name = "f";
  elf_section_data(group)->group.id = &signature;
  struct Case {
    const char *section;
    const char *shown;
  };
  const Case cases[] = {
      {".text.f", ".text.f[f]"},
      {".data.f", ".data.f[f]"},
      {".group", ".group"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    asection *const sec = zel_get_section_by_name(o.azel, c.section);
    ASSERT_NE(sec, nullptr);
    testing::internal::CaptureStderr();
    _zel_error_handler("section <%A>", sec);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(std::string("section <") + c.shown + ">"), std::string::npos)
        << printed;
  }
}

TEST_F(ElfRead, BadGroups) {
  struct Case {
    const char *name;
    std::vector<uint32_t> members;
    bool group_flag;
    const char *message;
  };
  const Case cases[] = {
      {"member index past the end", {1, 2, 9999}, true, "invalid SHT_GROUP entry"},
      {"member that is not a section", {1, 2, 3}, true, "unknown [3] section `.strtab'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    opened o;
    open_elf(o, write("bad-group", group_object(c.members, c.group_flag).build()));
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.messages.find(c.message), std::string::npos) << o.messages;
  }

  // A member flagged SHF_GROUP but no valid group at all.
  image_builder b(true, false);
  b.add(progbits(".text.g", SHF_ALLOC | SHF_GROUP, "abcd"));
  opened o;
  open_elf(o, write("no-group", b.build()));
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.messages.find("no group info for section"), std::string::npos) << o.messages;
}

TEST_F(ElfRead, DependencyChainsAreBounded) {
  // String tables that each link to the one before: every one is built
  // only after the headers that link to it.
  struct Case {
    const char *name;
    unsigned count;
    bool accepted;
  };
  const Case cases[] = {{"short chain", 8, true}, {"chain of 200", 200, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image_builder b(true, false);
    for (unsigned i = 1; i <= c.count; ++i) {
      section strtab;
      strtab.name = ".str";
      strtab.type = SHT_STRTAB;
      strtab.link = i - 1;
      strtab.contents = std::string("\0x\0", 3);
      b.add(strtab);
    }
    opened o;
    open_elf(o, write("chain", b.build()));
    EXPECT_EQ(o.ok, c.accepted);
    if (!c.accepted)
      EXPECT_NE(o.messages.find("loop in section dependencies detected"), std::string::npos);
  }
}

TEST_F(ElfRead, LinkOrderSections) {
  image_builder b(true, false);
  b.add(progbits(".text", SHF_ALLOC | SHF_EXECINSTR, "abcd"));
  section ordered = progbits(".ordered", SHF_ALLOC | SHF_LINK_ORDER, "ef");
  ordered.link = 1;
  b.add(ordered);
  opened o;
  open_elf(o, write("link-order", b.build()));
  ASSERT_TRUE(o.ok) << o.messages;
  EXPECT_EQ(elf_linked_to_section(zel_get_section_by_name(o.azel, ".ordered")),
            zel_get_section_by_name(o.azel, ".text"));

  // Linked to a header without a section: refused.
  image_builder bad(true, false);
  section lost = progbits(".ordered", SHF_ALLOC | SHF_LINK_ORDER, "ef");
  lost.link = 2;  // the name table
  bad.add(lost);
  opened o2;
  open_elf(o2, write("bad-link-order", bad.build()));
  EXPECT_FALSE(o2.ok);
  EXPECT_NE(o2.messages.find("sh_link [2] in section `.ordered' is incorrect"), std::string::npos)
      << o2.messages;
}

// A file of one text section, for the string lookups: its name table's
// index and size.
class ElfStrings : public ElfRead {
 protected:
  opened o;
  unsigned int shstrndx = 0;
  unsigned int size = 0;
  void SetUp() override {
    image_builder b(true, false);
    b.add(progbits(".text", SHF_ALLOC, "abcd"));
    open_elf(o, write("strings", b.build()));
    ASSERT_TRUE(o.ok);
    shstrndx = elf_elfheader(o.azel)->e_shstrndx;
    size = static_cast<unsigned>(elf_elfsections(o.azel)[shstrndx]->sh_size);
  }
};

TEST_F(ElfStrings, StringLookup) {
  EXPECT_STREQ(zel_elf_string_from_elf_section(o.azel, shstrndx, 0), "");
  EXPECT_STREQ(zel_elf_string_from_elf_section(o.azel, shstrndx, 1), ".text");
  testing::internal::CaptureStderr();
  EXPECT_EQ(zel_elf_string_from_elf_section(o.azel, shstrndx, size), nullptr);
  EXPECT_EQ(zel_elf_string_from_elf_section(o.azel, 1, 1), nullptr);
  EXPECT_EQ(zel_elf_string_from_elf_section(o.azel, 99, 1), nullptr);
  // Nor once the section's contents are held, as a relocation scan keeps
  // them: they end in no terminator.
  zel_byte held[] = {'a', 'b', 'c', 'd'};
  elf_section_data(zel_get_section_by_name(o.azel, ".text"))->this_hdr.contents = held;
  EXPECT_EQ(zel_elf_string_from_elf_section(o.azel, 1, 1), nullptr);
  elf_section_data(zel_get_section_by_name(o.azel, ".text"))->this_hdr.contents = nullptr;
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("invalid string offset " + std::to_string(size) + " >= " +
                          std::to_string(size) + " for section `.shstrtab'"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("attempt to load strings from a non-string section (number 1)"),
            std::string::npos)
      << messages;
  EXPECT_EQ(zel_section_from_elf_index(o.azel, 1), zel_get_section_by_name(o.azel, ".text"));
  EXPECT_EQ(zel_section_from_elf_index(o.azel, 99), nullptr);
}

// The inline lookup of a string gives what the full one gives, for every
// kind of index: the empty string, a name, the last byte, past the end, a
// section that is no string table (also once its contents are held), a
// section index past the table.
TEST_F(ElfStrings, InlineStringLookupAgreesWithTheFullOne) {
  struct Case {
    const char *name;
    unsigned int shindex, strindex;
    bool held;  // the .text section's contents held in its header
  };
  const Case cases[] = {
      {"index 0", shstrndx, 0, false},
      {"a name", shstrndx, 1, false},
      {"the last byte", shstrndx, size - 1, false},
      {"past the end", shstrndx, size, false},
      {"no string table", 1, 1, false},
      {"no string table, held", 1, 1, true},
      {"no such section", 99, 1, false},
  };
  zel_byte held[] = {'a', 'b', 'c', 'd'};
  Elf_Internal_Shdr &text = elf_section_data(zel_get_section_by_name(o.azel, ".text"))->this_hdr;
  testing::internal::CaptureStderr();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    text.contents = c.held ? held : nullptr;
    const char *const full = zel_elf_string_from_elf_section(o.azel, c.shindex, c.strindex);
    EXPECT_EQ(elf_string_at(o.azel, c.shindex, c.strindex), full);
  }
  text.contents = nullptr;
  testing::internal::GetCapturedStderr();
}

// A machine back end as the x86 ones are built: its own machine code, page
// size and OS ABI.
constexpr elf_backend_data machine_backend = {
    .arch = zel_arch_i386, .elf_machine_code = EM_X86_64, .minpagesize = 0x1000,
    .s = &_zel_elf64_size_info};
constexpr elf_backend_data osabi_backend = {
    .arch = zel_arch_i386, .elf_machine_code = EM_X86_64, .elf_osabi = ELFOSABI_FREEBSD,
    .minpagesize = 0x1000, .s = &_zel_elf64_size_info};
constexpr zel_target machine_vec = zel_elf_make_target(
    {.name = "test-elf64-machine", .byteorder = ZEL_ENDIAN_LITTLE, .backend = &machine_backend});
constexpr zel_target osabi_vec = zel_elf_make_target(
    {.name = "test-elf64-osabi", .byteorder = ZEL_ENDIAN_LITTLE, .backend = &osabi_backend});

TEST_F(ElfRead, MachineBackEnds) {
  zel_test::VectorList with_machine{{&machine_vec, &osabi_vec, &elf64_le_vec, &elf32_le_vec}};
  struct Case {
    const char *name;
    uint16_t machine;
    uint8_t osabi;
    uint64_t addr;  // of a loaded section at file offset 0x78
    uint32_t link;
    const zel_target *expected;
    bool paged;
  };
  const Case cases[] = {
      {"own machine", EM_X86_64, 0, 0x400078, 0, &machine_vec, true},
      {"own machine and OS ABI", EM_X86_64, ELFOSABI_FREEBSD, 0x400078, 0, &osabi_vec, true},
      {"another machine goes to the generic vector", EM_386, 0, 0x400078, 0, &elf64_le_vec, true},
      {"misaligned section clears demand paging", EM_X86_64, 0, 0x400123, 0, &machine_vec,
       false},
      {"ordering link of another system", EM_X86_64, 0, 0x400078, SHN_BEFORE, &machine_vec,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image_builder b(true, false);
    b.hdr.type = ET_EXEC;
    b.hdr.machine = c.machine;
    b.hdr.osabi = c.osabi;
    b.phdrs.push_back(b.word(PT_LOAD, 4) + b.word(PF_R, 4) + b.word(0, 8) + b.word(0x400000, 8) +
                      b.word(0x400000, 8) + b.word(0x1000, 8) + b.word(0x1000, 8) +
                      b.word(0x1000, 8));
    section text = progbits(".text", SHF_ALLOC | SHF_EXECINSTR, "abcd");
    text.addr = c.addr;
    text.link = c.link;
    b.add(text);
    opened o;
    open_elf(o, write("machine", b.build()));
    ASSERT_TRUE(o.ok) << o.messages << zel_errmsg(o.error);
    EXPECT_EQ(o.azel->xvec, c.expected);
    EXPECT_EQ((o.azel->flags & D_PAGED) != 0, c.paged);
    if (c.expected != &elf64_le_vec) EXPECT_EQ(zel_get_arch(o.azel), zel_arch_i386);
  }
}

TEST_F(ElfRead, LocalSymbolCache) {
  image_builder b(true, false);
  section strtab;
  strtab.name = ".strtab";
  strtab.type = SHT_STRTAB;
  strtab.contents = std::string("\0s\0", 3);
  b.add(strtab);
  std::string symbols;
  for (uint64_t i = 0; i < 40; ++i)
    symbols += b.word(1, 4) + std::string(4, '\0') + b.word(0x1000 + i, 8) + b.word(0, 8);
  section symtab;
  symtab.name = ".symtab";
  symtab.type = SHT_SYMTAB;
  symtab.entsize = 24;
  symtab.link = 1;
  symtab.info = 40;
  symtab.contents = symbols;
  b.add(symtab);
  opened o;
  open_elf(o, write("symbols", b.build()));
  ASSERT_TRUE(o.ok) << o.messages;
  sym_cache cache{};
  const Elf_Internal_Sym *const five = zel_sym_from_r_symndx(&cache, o.azel, 5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->st_value, 0x1005u);
  // Index 37 takes the same slot.
  const Elf_Internal_Sym *const other = zel_sym_from_r_symndx(&cache, o.azel, 37);
  ASSERT_EQ(other, five);
  EXPECT_EQ(other->st_value, 0x1025u);
  EXPECT_EQ(cache.indx[5], 37u);
  EXPECT_EQ(zel_sym_from_r_symndx(&cache, o.azel, 40), nullptr);
}

// --- Real files ----------------------------------------------------------------------

// The flags that a header maps to, computed from the header alone.
flagword expected_flags(const elf_test::section_header &h) {
  flagword f = h.type == SHT_NOBITS ? 0 : CONTENTS;
  if (h.type == SHT_GROUP) f |= EXCLUDE | GROUP;
  if (h.flags & SHF_ALLOC) f |= ALLOC | (h.type != SHT_NOBITS ? LOAD : 0);
  if (!(h.flags & SHF_WRITE)) f |= READONLY;
  if (h.flags & SHF_EXECINSTR) f |= CODE;
  else if ((f & LOAD) != 0) f |= DATA;
  if (h.flags & SHF_MERGE) f |= MERGE;
  if (h.flags & SHF_STRINGS) f |= STRINGS;
  if (h.flags & SHF_TLS) f |= THREAD_LOCAL;
  if (h.flags & SHF_EXCLUDE) f |= EXCLUDE;
  return f;
}

constexpr flagword MAPPED_FLAGS = CONTENTS | ALLOC | LOAD | READONLY | CODE | DATA | MERGE |
                                  STRINGS | THREAD_LOCAL | EXCLUDE | GROUP;

// Checks every section of an opened file against the independent reader.
void check_against_reader(zel *azel, const std::string &bytes, bool decompressed) {
  const std::optional<elf_test::file_view> view = elf_test::read_file_view(bytes);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(elf_elfheader(azel)->e_machine, view->machine);
  EXPECT_EQ(elf_numsections(azel), view->shnum);
  EXPECT_EQ(azel->start_address, view->entry);
  std::map<unsigned, unsigned> relocs_for;  // target index -> relocation count
  unsigned symtab = 0;
  for (unsigned i = 0; i < view->sections.size(); ++i)
    if (view->sections[i].type == SHT_SYMTAB) symtab = i;
  for (unsigned i = 0; i < view->sections.size(); ++i) {
    const elf_test::section_header &h = view->sections[i];
    if ((h.type == SHT_REL || h.type == SHT_RELA) && h.link == symtab && symtab != 0 &&
        h.info != 0 && h.entsize != 0)
      relocs_for[h.info] += static_cast<unsigned>(h.size / h.entsize);
  }

  for (asection *s = azel->sections; s != nullptr; s = s->next) {
    const zel_elf_section_data *const esd = elf_section_data(s);
    ASSERT_LT(static_cast<unsigned>(esd->this_idx), view->sections.size());
    const elf_test::section_header &h = view->sections[esd->this_idx];
    SCOPED_TRACE(h.name);
    EXPECT_STREQ(s->name, h.name.c_str());
    EXPECT_EQ(s->vma, h.addr);
    EXPECT_EQ(static_cast<uint64_t>(s->filepos), h.offset);
    EXPECT_EQ(s->flags & MAPPED_FLAGS, expected_flags(h));
    if (decompressed && (h.flags & SHF_COMPRESSED) != 0)
      EXPECT_EQ(s->size, elf_test::compressed_section_size(bytes, *view, h));
    else if (h.type == SHT_GROUP)
      // Relocation members have no section of their own and leave the group.
      EXPECT_EQ(s->size, h.size - 4 * elf_test::relocation_members(bytes, *view, h));
    else
      EXPECT_EQ(s->size, h.size);
    if (h.name.rfind(".debug", 0) == 0) EXPECT_NE(s->flags & DEBUGGING, 0u);
    const auto relocs = relocs_for.find(esd->this_idx);
    EXPECT_EQ(s->reloc_count, relocs == relocs_for.end() ? 0 : relocs->second);
    if (h.flags & SHF_GROUP) {
      ASSERT_NE(elf_sec_group(s), nullptr);
      const elf_test::section_header &g =
          view->sections[elf_section_data(elf_sec_group(s))->this_idx];
      EXPECT_EQ(elf_group_name(s), elf_test::symbol_name(bytes, *view, g.link, g.info));
    }
    // Every library section can be read whole.
    zel_byte *contents = nullptr;
    if (s->size != 0 && (s->flags & CONTENTS) != 0) {
      EXPECT_TRUE(zel_malloc_and_get_section(azel, s, &contents)) << zel_errmsg(zel_get_error());
      std::free(contents);
    }
  }
  // The file's table of headers says what the file says, and a header
  // with a section names it.
  for (unsigned i = 0; i < view->sections.size(); ++i) {
    const elf_test::section_header &h = view->sections[i];
    const Elf_Internal_Shdr *const hdr = elf_elfsections(azel)[i];
    SCOPED_TRACE(h.name);
    ASSERT_NE(hdr, nullptr);
    EXPECT_EQ(hdr->sh_name, h.name_offset);
    EXPECT_EQ(hdr->sh_type, h.type);
    if (!decompressed) EXPECT_EQ(hdr->sh_flags, h.flags);
    EXPECT_EQ(hdr->sh_addr, h.addr);
    EXPECT_EQ(static_cast<uint64_t>(hdr->sh_offset), h.offset);
    EXPECT_EQ(hdr->sh_size, h.size);
    EXPECT_EQ(hdr->sh_link, h.link);
    EXPECT_EQ(hdr->sh_info, h.info);
    EXPECT_EQ(hdr->sh_addralign, h.addralign);
    EXPECT_EQ(hdr->sh_entsize, h.entsize);
    if (hdr->zel_section != nullptr)
      EXPECT_EQ(elf_section_data(hdr->zel_section)->this_idx, static_cast<int>(i));
  }
  // Every header that holds data is a section.
  for (unsigned i = 1; i < view->sections.size(); ++i) {
    const uint32_t type = view->sections[i].type;
    if (type == SHT_PROGBITS || type == SHT_NOBITS || type == SHT_NOTE ||
        type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY || type == SHT_GROUP) {
      SCOPED_TRACE(view->sections[i].name);
      EXPECT_NE(zel_section_from_elf_index(azel, i), nullptr);
    }
  }
}

// Once a file is read, the table's header of each section of a plain kind
// is the section's own header, holding what the file's header holds, for
// a linker input and for a file that is not one; a string table keeps a
// header of its own, and a second file read leaves the first's as they were.
TEST_F(ElfRead, PlainSectionsStandForTheirHeaders) {
  const auto image = [](const std::string &tag) {
    image_builder b(true, false);
    add_symbol_tables(b);
    b.add(progbits(".text." + tag, SHF_ALLOC | SHF_EXECINSTR, std::string(16, 'x')));
    section bss;
    bss.name = ".bss." + tag;
    bss.type = SHT_NOBITS;
    bss.flags = SHF_ALLOC | SHF_WRITE;
    bss.size = 64;
    bss.addralign = 32;
    b.add(bss);
    section init;
    init.name = ".init_array";
    init.type = SHT_INIT_ARRAY;
    init.flags = SHF_ALLOC | SHF_WRITE;
    init.addralign = 8;
    init.entsize = 8;
    init.contents = std::string(8, '\0');
    b.add(init);
    b.add(progbits(".comment", SHF_MERGE | SHF_STRINGS, std::string("ab\0", 3)));
    return b.build();
  };
  for (const bool linker_input : {false, true}) {
    SCOPED_TRACE(linker_input ? "linker input" : "not a linker input");
    const std::string first_bytes = image("first");
    opened first;
    open_elf(first, write("first", first_bytes), 0, linker_input);
    ASSERT_TRUE(first.ok) << first.messages;
    opened second;
    open_elf(second, write("second", image("second")), 0, linker_input);
    ASSERT_TRUE(second.ok) << second.messages;
    unsigned plain = 0;
    for (const asection *sec = first.azel->sections; sec != nullptr; sec = sec->next) {
      SCOPED_TRACE(sec->name);
      const zel_elf_section_data *const data = elf_section_data(sec);
      const Elf_Internal_Shdr *const table = elf_elfsections(first.azel)[data->this_idx];
      EXPECT_EQ(table->zel_section, sec);
      if (_zel_elf_lasting_header_type(data->this_hdr.sh_type)) {
        ++plain;
        EXPECT_EQ(table, &data->this_hdr);
      }
    }
    EXPECT_EQ(plain, 4u);
    const unsigned strtab = elf_elfsections(first.azel)[elf_onesymtab(first.azel)]->sh_link;
    EXPECT_EQ(elf_elfsections(first.azel)[strtab]->sh_type, SHT_STRTAB);
    EXPECT_EQ(elf_elfsections(first.azel)[strtab]->zel_section, nullptr);
    check_against_reader(first.azel, first_bytes, false);
  }
}

bool run(const std::string &command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

TEST_F(ElfRead, ObjectsThatClangMakes) {
  const std::string source = write("sample.cc",
                                   "template <typename T> T twice(T x) { return x + x; }\n"
                                   "int counter;\n"
                                   "thread_local int per_thread = 3;\n"
                                   "const char text[] = \"hello\";\n"
                                   "int use(int v) { return twice(v) + twice(1L) + counter; }\n");
  struct Case {
    const char *name;
    const char *options;
    flagword flags;
  };
  const Case cases[] = {
      {"-m64", "-m64", 0},
      {"-m64 -g", "-m64 -g -gdwarf-4", 0},
      {"-m64 -g -gz, decompressed", "-m64 -g -gdwarf-4 -gz", ZEL_DECOMPRESS},
      {"-m64 -g -gz, as stored", "-m64 -g -gdwarf-4 -gz", 0},
      {"-m32", "-m32", 0},
      {"-m32 -g -gz", "-m32 -g -gdwarf-4 -gz", ZEL_DECOMPRESS},
      {"-mx32", "-mx32", 0},
      {"-mx32 -g", "-mx32 -g -gdwarf-4", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string object = scratch.file("sample.o");
    if (!run(std::string("clang++ -c ") + c.options + " -o " + object + " " + source)) {
      ADD_FAILURE() << "clang++ could not make the object";
      continue;
    }
    opened o;
    open_elf(o, object, c.flags);
    ASSERT_TRUE(o.ok) << o.messages << zel_errmsg(o.error);
    EXPECT_EQ(o.messages, "");
    check_against_reader(o.azel, zel_test::read_file(object), (c.flags & ZEL_DECOMPRESS) != 0);
    EXPECT_GE(elf_num_group(o.azel), 1);
  }
}

// Files opened one after the other keep their own headers: each file's
// table still reads as its bytes say once the next ones are open, and a
// section's header stays what the table says after its contents are read.
TEST_F(ElfRead, HeadersOfFilesOpenTogether) {
  struct Case {
    const char *name;
    const char *source;
    const char *options;
  };
  const Case cases[] = {
      {"groups", "template <typename T> T twice(T x) { return x + x; }\n"
                 "inline int shared = 4;\n"
                 "int use(int v) { return twice(v) + twice(2L) + shared; }\n",
       "-m64 -ffunction-sections"},
      {"notes and arrays", "__attribute__((constructor)) static void start() {}\n"
                           "int table[64];\nint set(int i) { return table[i] = i; }\n",
       "-m64 -g -gdwarf-4"},
      {"i386", "static int n; int next() { return ++n; }\n", "-m32 -fdata-sections"},
  };
  std::vector<std::unique_ptr<opened>> files;
  std::vector<std::string> paths;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = write(std::to_string(paths.size()) + ".cc", c.source);
    const std::string object = scratch.file(std::to_string(paths.size()) + ".o");
    ASSERT_TRUE(run(std::string("clang++ -c ") + c.options + " -o " + object + " " + source));
    files.push_back(std::make_unique<opened>());
    open_elf(*files.back(), object);
    ASSERT_TRUE(files.back()->ok) << files.back()->messages;
    paths.push_back(object);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    check_against_reader(files[i]->azel, zel_test::read_file(paths[i]), false);
    // A second look, after every section was read whole by the first.
    check_against_reader(files[i]->azel, zel_test::read_file(paths[i]), false);
  }
}

bool full_run() {
  const char *const full = std::getenv("MORVANE_FULL");
  return full != nullptr && std::string(full) == "1";
}

// The platform's ELF files: a bounded sample, or all of them with
// MORVANE_FULL=1, and the C library's own files.
std::vector<std::string> host_files() {
  const bool full = full_run();
  const std::size_t limit = full ? SIZE_MAX : 12;
  std::vector<std::string> files;
  for (const char *dir : {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}) {
    const std::vector<std::string> found = host_platform::platform_elf_files_in(dir);
    if (!full) host_platform::note_shortfall(found.size(), limit, dir);
    // A spread over the directory rather than its first names.
    const std::size_t step = std::max<std::size_t>(1, found.size() / std::min(limit, found.size() + 1));
    for (std::size_t i = 0; i < found.size() && files.size() < 2 * limit; i += step)
      files.push_back(found[i]);
  }
  for (const std::string &fixed : host_platform::fixed_files())
    if (fixed.size() < 2 || fixed.compare(fixed.size() - 2, 2, ".a") != 0)
      if (std::filesystem::exists(fixed) && std::find(files.begin(), files.end(), fixed) == files.end())
        files.push_back(fixed);
  return files;
}

TEST_F(ElfRead, HostFiles) {
  for (const std::string &path : host_files()) {
    SCOPED_TRACE(path);
    opened o;
    open_elf(o, path);
    ASSERT_TRUE(o.ok) << o.messages << zel_errmsg(o.error);
    check_against_reader(o.azel, zel_test::read_file(path), false);
  }
}

TEST_F(ElfRead, StaticCLibraryMembers) {
  const char *const path = "/usr/lib/x86_64-linux-gnu/libc.a";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no static C library";
  zel *const archive = zel_openr(path, nullptr);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(zel_check_format(archive, zel_archive)) << zel_errmsg(zel_get_error());
  const bool full = full_run();
  const unsigned limit = full ? UINT32_MAX : 200;
  unsigned count = 0;
  std::vector<zel *> members;
  for (zel *m = zel_openr_next_archived_file(archive, nullptr); m != nullptr && count < limit;
       m = zel_openr_next_archived_file(archive, m), ++count) {
    SCOPED_TRACE(m->filename);
    testing::internal::CaptureStderr();
    const bool ok = zel_check_format(m, zel_object);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << messages << zel_errmsg(zel_get_error());
    EXPECT_EQ(messages, "");
  }
  EXPECT_GT(count, 0u);
  zel_close(archive);
}

}  // namespace
