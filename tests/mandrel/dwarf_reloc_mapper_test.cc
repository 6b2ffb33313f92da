// The DWARF relocation mapper over hand-made relocatable objects: RELA and
// REL sections, symbols in a section, absolute and outside the symbol
// table, and lookups in offset order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/mandrel_fuzz_util.h"
#include "mandrel/dwarf_reader.h"
#include "vadeda/vadeda.h"

namespace {

using namespace mandrel;

// Little-endian ELF64 x86-64 relocatable object writer.
struct Test_object {
  struct Section {
    std::string name;
    uint32_t type;
    std::string data;
    uint32_t link = 0, info = 0;
    uint64_t entsize = 0;
  };
  std::vector<Section> sections;

  static void put(std::string *s, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
  }
  static std::string sym(uint32_t name, unsigned char info, uint16_t shndx, uint64_t value,
                         uint64_t size = 0) {
    std::string s;
    put(&s, name, 4);
    s.push_back(static_cast<char>(info));
    s.push_back(0);
    put(&s, shndx, 2);
    put(&s, value, 8);
    put(&s, size, 8);
    return s;
  }
  static std::string rel(uint64_t offset, uint32_t symndx, uint32_t type, bool rela,
                         int64_t addend) {
    std::string s;
    put(&s, offset, 8);
    put(&s, (uint64_t{symndx} << 32) | type, 8);
    if (rela) put(&s, static_cast<uint64_t>(addend), 8);
    return s;
  }

  std::string build() const {
    std::string names(1, '\0');
    std::vector<uint32_t> name_offsets;
    for (const Section &s : sections) {
      name_offsets.push_back(static_cast<uint32_t>(names.size()));
      names += s.name + '\0';
    }
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names += std::string(".shstrtab") + '\0';
    std::string out(64, '\0');
    std::vector<uint64_t> offsets;
    for (const Section &s : sections) {
      while (out.size() % 8) out.push_back(0);
      offsets.push_back(out.size());
      out += s.data;
    }
    offsets.push_back(out.size());
    out += names;
    while (out.size() % 8) out.push_back(0);
    const uint64_t shoff = out.size();
    const uint16_t shnum = static_cast<uint16_t>(sections.size() + 2);
    out += std::string(64, '\0');
    for (size_t i = 0; i <= sections.size(); ++i) {
      const bool strtab = i == sections.size();
      std::string h;
      put(&h, name_offsets[i], 4);
      put(&h, strtab ? 3 : sections[i].type, 4);
      put(&h, 0, 8);  // flags
      put(&h, 0, 8);  // addr
      put(&h, offsets[i], 8);
      put(&h, strtab ? names.size() : sections[i].data.size(), 8);
      put(&h, strtab ? 0 : sections[i].link, 4);
      put(&h, strtab ? 0 : sections[i].info, 4);
      put(&h, 1, 8);
      put(&h, strtab ? 0 : sections[i].entsize, 8);
      out += h;
    }
    std::string e = "\x7f" "ELF";
    e += '\2';  // 64-bit
    e += '\1';  // little-endian
    e += '\1';
    e += std::string(9, '\0');
    put(&e, vadeda::ET_REL, 2);
    put(&e, 62, 2);  // x86-64
    put(&e, 1, 4);
    put(&e, 0, 8);
    put(&e, 0, 8);
    put(&e, shoff, 8);
    put(&e, 0, 4);
    put(&e, 64, 2);
    put(&e, 0, 2);
    put(&e, 0, 2);
    put(&e, 64, 2);
    put(&e, shnum, 2);
    put(&e, shnum - 1, 2);
    out.replace(0, 64, e);
    return out;
  }
};

class Published : public ::testing::Environment {
 public:
  void SetUp() override { mandrel_fuzz::publish_parameters(); }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published);

// Sections 1 .text, 2 .debug_info, 3 its relocations, 4 .symtab, 5 .strtab.
// Symbols: 1 .text's section symbol at 0x10, 2 absolute, 3 in .text at
// 0x20.
std::string object_bytes(bool rela) {
  Test_object o;
  o.sections.push_back({".text", vadeda::SHT_PROGBITS, std::string(0x40, '\x90')});
  o.sections.push_back({".debug_info", vadeda::SHT_PROGBITS, std::string(0x40, '\0')});
  std::string relocs;
  relocs += Test_object::rel(0x08, 1, 1, rela, 8);
  relocs += Test_object::rel(0x10, 2, 1, rela, 0);
  relocs += Test_object::rel(0x18, 3, 1, rela, 4);
  relocs += Test_object::rel(0x20, 99, 1, rela, 0);  // outside the symbol table
  relocs += Test_object::rel(0x28, 1, 1, rela, -0x10);
  o.sections.push_back({rela ? ".rela.debug_info" : ".rel.debug_info",
                        rela ? uint32_t(vadeda::SHT_RELA) : uint32_t(vadeda::SHT_REL), relocs, 4,
                        2, static_cast<uint64_t>(rela ? 24 : 16)});
  std::string syms = Test_object::sym(0, 0, 0, 0);
  syms += Test_object::sym(0, vadeda::STT_SECTION, 1, 0x10);
  syms += Test_object::sym(1, vadeda::STT_OBJECT, vadeda::SHN_ABS, 0x30);
  syms += Test_object::sym(3, vadeda::STT_OBJECT, 1, 0x20);
  o.sections.push_back({".symtab", vadeda::SHT_SYMTAB, syms, 5, 4, 24});
  o.sections.push_back({".strtab", vadeda::SHT_STRTAB, std::string("\0a\0x\0", 5)});
  return o.build();
}

TEST(RelocMapper, TargetsOfRelaAndRelSections) {
  struct Lookup {
    off_t offset;
    unsigned int shndx;
    off_t rela_target;
    off_t rel_target;
  };
  const Lookup lookups[] = {
      {0x00, 0, -1, -1},       // no relocation here
      {0x08, 1, 0x18, 0x10},   // section symbol plus the addend
      {0x10, 0, -1, -1},       // absolute symbol: no section
      {0x14, 0, -1, -1},       // between relocations
      {0x18, 1, 0x24, 0x20},   // an ordinary symbol
      {0x20, 0, -1, -1},       // symbol index outside the table
      {0x28, 1, 0, 0x10},
      {0x30, 0, -1, -1},       // past the last relocation
  };
  for (const bool rela : {true, false}) {
    SCOPED_TRACE(rela ? "RELA" : "REL");
    const std::string bytes = object_bytes(rela);
    mandrel_fuzz::Scratch_file scratch(reinterpret_cast<const uint8_t *>(bytes.data()),
                                       bytes.size());
    mandrel_fuzz::Fuzz_task task;
    bool read = false;
    mandrel_fuzz::read_object(scratch, task, [&](Object *object) {
      read = true;
      section_size_type symtab_size;
      const unsigned char *symtab = object->section_contents(4, &symtab_size, false);
      Sized_elf_reloc_mapper<64, false> mapper(object, symtab, static_cast<off_t>(symtab_size));
      ASSERT_TRUE(mapper.initialize(3, rela ? vadeda::SHT_RELA : vadeda::SHT_REL));
      EXPECT_EQ(mapper.next_offset(), 0x08);
      for (const Lookup &l : lookups) {
        SCOPED_TRACE(l.offset);
        off_t target = -1;
        EXPECT_EQ(mapper.get_reloc_target(l.offset, &target), l.shndx);
        EXPECT_EQ(target, rela ? l.rela_target : l.rel_target);
      }
      EXPECT_EQ(mapper.next_offset(), -1);

      // A checkpoint goes back to an earlier place.
      Sized_elf_reloc_mapper<64, false> again(object, symtab, static_cast<off_t>(symtab_size));
      ASSERT_TRUE(again.initialize(3, rela ? vadeda::SHT_RELA : vadeda::SHT_REL));
      again.advance(0x10);
      const uint64_t mark = again.checkpoint();
      off_t target = 0;
      EXPECT_EQ(again.get_reloc_target(0x28, &target), 1u);
      EXPECT_EQ(again.get_reloc_target(0x18, &target), 0u);
      again.reset(mark);
      EXPECT_EQ(again.get_reloc_target(0x18, &target), 1u);

      // No relocation section: nothing is found.
      Sized_elf_reloc_mapper<64, false> none(object, symtab, static_cast<off_t>(symtab_size));
      ASSERT_TRUE(none.initialize(0, vadeda::SHT_RELA));
      EXPECT_EQ(none.get_reloc_target(0x08, &target), 0u);

      std::unique_ptr<Elf_reloc_mapper> made(
          make_elf_reloc_mapper(static_cast<Relobj *>(object), symtab,
                                static_cast<off_t>(symtab_size)));
      ASSERT_TRUE(made->initialize(3, rela ? vadeda::SHT_RELA : vadeda::SHT_REL));
      EXPECT_EQ(made->get_reloc_target(0x08, &target), 1u);
    });
    EXPECT_TRUE(read);
  }
}

}  // namespace
