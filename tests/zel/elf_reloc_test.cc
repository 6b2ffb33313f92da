// ELF relocations: REL (i386) and RELA (x86-64, x32) sections of objects
// that clang makes, the dynamic relocations of host libraries, hand-made
// sections with bad symbol indices and sizes, writing an output section's
// relocations, and the small helpers of a link.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "elf_more_util.h"
#include "elf_test_reader.h"

namespace {

using elf_more::opened;
using elf_more::truth;

class ElfReloc : public testing::Test {
 protected:
  elf_more::test_vectors vectors;
  zel_test::ScratchDir scratch;

  std::string write(const std::string &name, const std::string &bytes) {
    const std::string path = scratch.file(name);
    zel_test::write_file(path, bytes);
    return path;
  }
};

const char SOURCE[] = R"(
extern int ext_var;
extern int ext_array[];
extern void ext_fn(void);
extern __thread int ext_tls;
static int local_array[8];
int *pointers[] = { &ext_var, &ext_array[3], &local_array[5] };
void (*fnptr)(void) = ext_fn;
int reader(void) { ext_fn(); return ext_var + ext_array[2] + local_array[1] + ext_tls; }
)";

// The symbol name that a relocation names, as the independent reader sees it.
std::string truth_symbol_name(const truth &t, uint32_t symtab, uint64_t index) {
  if (index == 0) return "*ABS*";
  const std::vector<elf_more::t_symbol> syms = t.symbols(static_cast<int>(symtab));
  return index < syms.size() ? syms[index].name : "?";
}

TEST_F(ElfReloc, ClangObjectsRelAndRela) {
  const std::string source = write("r.c", SOURCE);
  struct Case {
    const char *name;
    const char *flags;
    uint32_t reloc_type;  // SHT_REL or SHT_RELA
  };
  const Case cases[] = {
      {"x86-64", "-m64", SHT_RELA},
      {"x86-64 position-independent with debugging information", "-m64 -fPIC -g", SHT_RELA},
      {"i386", "-m32", SHT_REL},
      {"i386 position-independent", "-m32 -fPIC -g", SHT_REL},
      {"x32", "-mx32 -fPIC", SHT_RELA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string object = scratch.file("r.o");
    ASSERT_TRUE(elf_more::compile(source, object, c.flags));
    const truth t(zel_test::read_file(object));
    opened o;
    elf_more::open_as(o, object);
    ASSERT_TRUE(o.ok) << o.messages;
    elf_more::symbol_table symbols = elf_more::read_symbols(o.azel, false);
    ASSERT_GE(symbols.count, 0);

    std::size_t sections_checked = 0;
    for (const elf_more::t_section &rs : t.sections) {
      if (rs.type != SHT_REL && rs.type != SHT_RELA) continue;
      EXPECT_EQ(rs.type, c.reloc_type);
      SCOPED_TRACE(rs.sname);
      const std::vector<elf_more::t_reloc> want =
          t.relocs(static_cast<int>(&rs - t.sections.data()));
      asection *const target = zel_get_section_by_name(o.azel, t.sections[rs.info].sname.c_str());
      ASSERT_NE(target, nullptr);
      ASSERT_EQ(target->reloc_count, want.size());
      const long bound = o.azel->xvec->_get_reloc_upper_bound(o.azel, target);
      ASSERT_EQ(bound, static_cast<long>((want.size() + 1) * sizeof(arelent *)));
      std::vector<arelent *> relocs(want.size() + 1);
      ASSERT_EQ(o.azel->xvec->_zel_canonicalize_reloc(o.azel, target, relocs.data(),
                                                      symbols.storage.data()),
                static_cast<long>(want.size()));
      EXPECT_EQ(relocs[want.size()], nullptr);
      for (std::size_t i = 0; i < want.size(); ++i) {
        const arelent *const r = relocs[i];
        EXPECT_EQ(r->address, want[i].offset);
        EXPECT_EQ(static_cast<int64_t>(r->addend), want[i].addend);
        ASSERT_NE(r->howto, nullptr);
        EXPECT_EQ(r->howto->type, want[i].type);
        EXPECT_EQ(std::string((*r->sym_ptr_ptr)->name), truth_symbol_name(t, rs.link, want[i].sym));
      }
      ++sections_checked;
    }
    EXPECT_GT(sections_checked, 0u);
  }
}

// Dynamic relocations keep absolute addresses and name dynamic symbols.
TEST_F(ElfReloc, DynamicRelocationsOfHostLibraries) {
  std::size_t checked = 0;
  for (const std::string &path : elf_more::host_elf_files("/usr/lib/x86_64-linux-gnu", 10)) {
    const truth t(zel_test::read_file(path));
    const int dynsym = t.find(SHT_DYNSYM);
    if (!t.ok() || !t.is64() || t.machine != EM_X86_64 || dynsym < 0) continue;
    SCOPED_TRACE(path);
    std::vector<elf_more::t_reloc> want;
    for (std::size_t i = 0; i < t.sections.size(); ++i)
      if ((t.sections[i].type == SHT_RELA || t.sections[i].type == SHT_REL) &&
          t.sections[i].link == static_cast<unsigned>(dynsym))
        for (const elf_more::t_reloc &r : t.relocs(static_cast<int>(i))) want.push_back(r);

    opened o;
    elf_more::open_as(o, path);
    ASSERT_TRUE(o.ok);
    elf_more::symbol_table dyn = elf_more::read_symbols(o.azel, true);
    ASSERT_GE(dyn.count, 0);
    const long bound = o.azel->xvec->_zel_get_dynamic_reloc_upper_bound(o.azel);
    ASSERT_EQ(bound, static_cast<long>((want.size() + 1) * sizeof(arelent *)));
    std::vector<arelent *> relocs(want.size() + 1);
    ASSERT_EQ(o.azel->xvec->_zel_canonicalize_dynamic_reloc(o.azel, relocs.data(),
                                                            dyn.storage.data()),
              static_cast<long>(want.size()));
    const std::vector<elf_more::t_symbol> dynsyms = t.symbols(dynsym);
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(relocs[i]->address, want[i].offset);
      EXPECT_EQ(relocs[i]->howto->type, want[i].type);
      EXPECT_EQ(std::string((*relocs[i]->sym_ptr_ptr)->name),
                want[i].sym == 0 ? "*ABS*" : dynsyms[want[i].sym].name);
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

TEST_F(ElfReloc, NoDynamicSymbolTable) {
  const std::string source = write("r.c", SOURCE);
  const std::string object = scratch.file("r.o");
  ASSERT_TRUE(elf_more::compile(source, object, "-m64"));
  opened o;
  elf_more::open_as(o, object);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.azel->xvec->_zel_get_dynamic_reloc_upper_bound(o.azel), -1);
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  arelent *none[1];
  EXPECT_EQ(o.azel->xvec->_zel_canonicalize_dynamic_reloc(o.azel, none, nullptr), -1);
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
}

// A hand-made ELF32 object whose .text has both a REL and a RELA section.
std::string rel_and_rela_object(uint32_t bad_symbol, std::optional<uint64_t> rela_size) {
  using elf_test::image_builder;
  image_builder b(false, false);
  b.hdr.machine = EM_386;
  image_builder::section text;
  text.name = ".text";
  text.type = SHT_PROGBITS;
  text.flags = SHF_ALLOC | SHF_EXECINSTR;
  text.contents = std::string(16, '\x90');
  const unsigned text_index = b.add(text);
  image_builder::section strtab;
  strtab.name = ".strtab";
  strtab.type = SHT_STRTAB;
  strtab.contents = std::string("\0f\0", 3);
  const unsigned strtab_index = b.add(strtab);
  image_builder::section symtab;
  symtab.name = ".symtab";
  symtab.type = SHT_SYMTAB;
  symtab.link = strtab_index;
  symtab.info = 1;
  symtab.entsize = 16;
  symtab.contents = std::string(16, '\0') + b.word(1, 4) + b.word(0, 4) + b.word(0, 4) +
                    std::string("\x12\0", 2) + b.word(text_index, 2);
  const unsigned symtab_index = b.add(symtab);
  image_builder::section rel;
  rel.name = ".rel.text";
  rel.type = SHT_REL;
  rel.link = symtab_index;
  rel.info = text_index;
  rel.entsize = 8;
  rel.contents = b.word(4, 4) + b.word((1 << 8) | 2, 4) + b.word(8, 4) + b.word((bad_symbol << 8) | 1, 4);
  b.add(rel);
  image_builder::section rela;
  rela.name = ".rela.text";
  rela.type = SHT_RELA;
  rela.link = symtab_index;
  rela.info = text_index;
  rela.entsize = 12;
  rela.contents = b.word(12, 4) + b.word((1 << 8) | 1, 4) + b.word(0x10, 4);
  rela.size = rela_size;
  b.add(rela);
  return b.build();
}

TEST_F(ElfReloc, HandMadeSections) {
  struct Case {
    const char *name;
    uint32_t second_symbol;
    std::optional<uint64_t> rela_size;
    long count;  // -1: the read fails
    const char *message;
  };
  const Case cases[] = {
      {"REL before RELA", 0, std::nullopt, 3, ""},
      {"symbol index beyond the table", 7, std::nullopt, 3,
       "(.text): relocation 1 has invalid symbol index 7"},
      {"RELA size beyond the file", 1, uint64_t{12} * 100000, -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    opened o;
    elf_more::open_as(o, write("rr.o", rel_and_rela_object(c.second_symbol, c.rela_size)));
    ASSERT_TRUE(o.ok) << o.messages;
    elf_more::symbol_table symbols = elf_more::read_symbols(o.azel, false);
    ASSERT_EQ(symbols.count, 1);
    asection *const text = zel_get_section_by_name(o.azel, ".text");
    ASSERT_NE(text, nullptr);
    // A count that the file cannot hold is no allocation size.
    const long bound = o.azel->xvec->_get_reloc_upper_bound(o.azel, text);
    EXPECT_EQ(bound < 0, c.count < 0);
    std::vector<arelent *> relocs(text->reloc_count + 1);
    testing::internal::CaptureStderr();
    const long count = o.azel->xvec->_zel_canonicalize_reloc(o.azel, text, relocs.data(),
                                                             symbols.storage.data());
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, c.count);
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    if (count != 3) continue;
    EXPECT_EQ(relocs[0]->address, 4u);
    EXPECT_EQ(relocs[0]->howto->type, 2u);
    EXPECT_EQ(relocs[0]->addend, 0u);
    EXPECT_EQ(relocs[0]->sym_ptr_ptr, &symbols.storage[0]);
    EXPECT_EQ(relocs[1]->address, 8u);
    // Index 0 and an index beyond the table both name the absolute symbol.
    EXPECT_EQ(relocs[1]->sym_ptr_ptr, zel_abs_section_ptr->symbol_ptr_ptr);
    EXPECT_EQ(relocs[2]->address, 12u);
    EXPECT_EQ(relocs[2]->addend, 0x10u);
  }
}

// Output indices handed out by the test's symbol table; each lookup counted.
int lookups = 0;
int test_symbol_index(zel *, asymbol **sym) {
  ++lookups;
  return static_cast<int>((*sym)->udata.i);
}

TEST_F(ElfReloc, WritingAnOutputSection) {
  const std::string path = scratch.file("out.o");
  zel *const ozel = zel_openw(path.c_str(), "elf64-little");
  ASSERT_NE(ozel, nullptr);
  ASSERT_TRUE(zel_set_format(ozel, zel_object));
  asection *const sec = zel_make_section(ozel, ".text");
  ASSERT_NE(sec, nullptr);
  ASSERT_NE(elf_section_data(sec), nullptr);

  Elf_Internal_Shdr rela_hdr{};
  rela_hdr.sh_type = SHT_RELA;
  rela_hdr.sh_entsize = 24;
  elf_section_data(sec)->rela.hdr = &rela_hdr;

  asymbol sym_a{}, abs_zero{}, sym_bad{};
  sym_a.name = "a";
  sym_a.section = sec;
  sym_a.udata.i = 5;
  abs_zero.name = "zero";
  abs_zero.section = zel_abs_section_ptr;
  sym_bad.name = "bad";
  sym_bad.section = sec;
  sym_bad.udata.i = static_cast<zel_vma>(-1);
  asymbol *slots[] = {&sym_a, &abs_zero, &sym_bad};
  const reloc_howto_type *const howtos = elf_more::numbered_howtos();
  arelent r[] = {{&slots[0], 0x10, 4, &howtos[2]},
                 {&slots[0], 0x18, 0, &howtos[4]},
                 {&slots[1], 0x20, 8, &howtos[1]},
                 {&slots[2], 0x28, 0, &howtos[1]}};
  arelent *ptrs[] = {&r[0], &r[1], &r[2], &r[3]};
  sec->flags |= RELOC;
  sec->orelocation = ptrs;

  _zel_elf_reloc_services.symbol_from_zel_symbol = test_symbol_index;
  struct Case {
    const char *name;
    unsigned int count;
    bool failed;
  };
  const Case cases[] = {{"same symbol twice and an absolute zero", 3, false},
                        {"a symbol without an output index", 4, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    lookups = 0;
    sec->reloc_count = c.count;
    bool failed = false;
    zel_elf64_write_relocs(ozel, sec, &failed);
    EXPECT_EQ(failed, c.failed);
    if (c.failed) continue;
    EXPECT_EQ(lookups, 1);
    ASSERT_EQ(rela_hdr.sh_size, 3u * 24);
    const std::string bytes(reinterpret_cast<const char *>(rela_hdr.contents), rela_hdr.sh_size);
    struct entry {
      uint64_t offset, info, addend;
    };
    auto get = [&](std::size_t at) {
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
      return v;
    };
    const entry want[] = {{0x10, (5ull << 32) | 2, 4}, {0x18, (5ull << 32) | 4, 0}, {0x20, 1, 8}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(get(24 * i), want[i].offset);
      EXPECT_EQ(get(24 * i + 8), want[i].info);
      EXPECT_EQ(get(24 * i + 16), want[i].addend);
    }
  }
  _zel_elf_reloc_services.symbol_from_zel_symbol = nullptr;
  elf_section_data(sec)->rela.hdr = nullptr;
  sec->orelocation = nullptr;
  sec->reloc_count = 0;
  zel_close(ozel);
}

TEST_F(ElfReloc, GenericHowtoFunctionAndSectionOffsets) {
  asection input{};
  input.output_offset = 0x100;
  asymbol plain{}, section_sym{};
  section_sym.flags = SYM_SECTION_SYM;
  reloc_howto_type inplace{}, not_inplace{};
  inplace.partial_inplace = true;
  zel out_marker{};
  struct Case {
    const char *name;
    zel *output;
    asymbol *symbol;
    const reloc_howto_type *howto;
    zel_vma addend;
    zel_reloc_status_type status;
    zel_size_type address;
  };
  const Case cases[] = {
      {"relocatable link", &out_marker, &plain, &not_inplace, 5, zel_reloc_ok, 0x110},
      {"in-place howto without addend", &out_marker, &plain, &inplace, 0, zel_reloc_ok, 0x110},
      {"in-place howto with addend", &out_marker, &plain, &inplace, 5, zel_reloc_continue, 0x10},
      {"section symbol", &out_marker, &section_sym, &not_inplace, 0, zel_reloc_continue, 0x10},
      {"final link", nullptr, &plain, &not_inplace, 0, zel_reloc_continue, 0x10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    arelent r{nullptr, 0x10, c.addend, c.howto};
    EXPECT_EQ(zel_elf_generic_reloc(nullptr, &r, c.symbol, nullptr, &input, c.output, nullptr),
              c.status);
    EXPECT_EQ(r.address, c.address);
  }

  const std::string source = write("r.c", SOURCE);
  const std::string object = scratch.file("r.o");
  ASSERT_TRUE(elf_more::compile(source, object, "-m64"));
  opened o;
  elf_more::open_as(o, object);
  ASSERT_TRUE(o.ok);
  asection reversed{};
  reversed.flags = ELF_REVERSE_COPY;
  reversed.size = 16;
  EXPECT_EQ(_zel_elf_section_offset(o.azel, nullptr, &reversed, 0), 8u);
  asection plain_sec{};
  EXPECT_EQ(_zel_elf_section_offset(o.azel, nullptr, &plain_sec, 6), 6u);
}

}  // namespace
