// The DWARF relocation mapper over hand-made relocatable objects: RELA and
// REL sections, symbols in a section, absolute and outside the symbol
// table, and lookups in offset order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/mandrel_fuzz_util.h"
#include "mandrel/dwarf_reader.h"
#include "include/dwarf2.h"
#include "vadeda/vadeda.h"

namespace {

using namespace mandrel;

// A relocatable object writer of either class and byte order (x86-64 by
// default).
struct Test_object {
  struct Section {
    std::string name;
    uint32_t type;
    std::string data;
    uint32_t link = 0, info = 0;
    uint64_t entsize = 0;
  };
  std::vector<Section> sections;
  bool elf64 = true;
  bool big_endian = false;
  uint16_t machine = 62;
  // Empty sections after the listed ones, so that indexes reach the
  // reserved range.
  uint32_t fillers = 0;

  static void put(std::string *s, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
  }
  void field(std::string *s, uint64_t v, int width) const {
    for (int i = 0; i < width; ++i) {
      const int shift = big_endian ? 8 * (width - 1 - i) : 8 * i;
      s->push_back(static_cast<char>(v >> shift));
    }
  }
  // A word of the class's width.
  void addr(std::string *s, uint64_t v) const { field(s, v, elf64 ? 8 : 4); }
  int sym_size() const { return elf64 ? 24 : 16; }
  int rel_size(bool rela) const { return (elf64 ? 16 : 8) + (rela ? (elf64 ? 8 : 4) : 0); }

  std::string sym(uint32_t name, unsigned char info, uint16_t shndx, uint64_t value,
                  uint64_t size = 0) const {
    std::string s;
    field(&s, name, 4);
    if (elf64) {
      s.push_back(static_cast<char>(info));
      s.push_back(0);
      field(&s, shndx, 2);
      field(&s, value, 8);
      field(&s, size, 8);
    } else {
      field(&s, value, 4);
      field(&s, size, 4);
      s.push_back(static_cast<char>(info));
      s.push_back(0);
      field(&s, shndx, 2);
    }
    return s;
  }
  std::string rel(uint64_t offset, uint32_t symndx, uint32_t type, bool rela,
                  int64_t addend) const {
    std::string s;
    addr(&s, offset);
    addr(&s, elf64 ? (uint64_t{symndx} << 32) | type : (uint64_t{symndx} << 8) | (type & 0xff));
    if (rela) addr(&s, static_cast<uint64_t>(addend));
    return s;
  }

  std::string build() const {
    const int ehsize = elf64 ? 64 : 52;
    const int shentsize = elf64 ? 64 : 40;
    std::string names(1, '\0');
    std::vector<uint32_t> name_offsets;
    for (const Section &s : sections) {
      name_offsets.push_back(static_cast<uint32_t>(names.size()));
      names += s.name + '\0';
    }
    const uint32_t filler_name = static_cast<uint32_t>(names.size());
    names += std::string(".filler") + '\0';
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names += std::string(".shstrtab") + '\0';
    std::string out(ehsize, '\0');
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
    const uint32_t shnum = static_cast<uint32_t>(sections.size()) + fillers + 2;
    const uint32_t shstrndx = shnum - 1;
    const bool extended = shnum >= vadeda::SHN_LORESERVE;
    // Counts past the reserved range live in the first section header.
    std::string first;
    field(&first, 0, 4);
    field(&first, 0, 4);
    addr(&first, 0);
    addr(&first, 0);
    addr(&first, 0);
    addr(&first, extended ? shnum : 0);
    field(&first, extended ? shstrndx : 0, 4);
    first.resize(shentsize, '\0');
    out += first;
    std::string filler;
    field(&filler, filler_name, 4);
    field(&filler, vadeda::SHT_PROGBITS, 4);
    addr(&filler, 0);
    addr(&filler, 0);
    addr(&filler, offsets.back());
    filler.resize(shentsize, '\0');
    for (size_t i = 0; i <= sections.size(); ++i) {
      const bool strtab = i == sections.size();
      if (strtab)
        for (uint32_t f = 0; f < fillers; ++f) out += filler;
      std::string h;
      field(&h, name_offsets[i], 4);
      field(&h, strtab ? 3 : sections[i].type, 4);
      addr(&h, 0);  // flags
      addr(&h, 0);  // address
      addr(&h, offsets[i]);
      addr(&h, strtab ? names.size() : sections[i].data.size());
      field(&h, strtab ? 0 : sections[i].link, 4);
      field(&h, strtab ? 0 : sections[i].info, 4);
      addr(&h, 1);
      addr(&h, strtab ? 0 : sections[i].entsize);
      out += h;
    }
    std::string e = "\x7f" "ELF";
    e += elf64 ? '\2' : '\1';
    e += big_endian ? '\2' : '\1';
    e += '\1';
    e += std::string(9, '\0');
    field(&e, vadeda::ET_REL, 2);
    field(&e, machine, 2);
    field(&e, 1, 4);
    addr(&e, 0);  // entry
    addr(&e, 0);  // program headers
    addr(&e, shoff);
    field(&e, 0, 4);
    field(&e, ehsize, 2);
    field(&e, 0, 2);
    field(&e, 0, 2);
    field(&e, shentsize, 2);
    field(&e, extended ? 0 : shnum, 2);
    field(&e, extended ? vadeda::SHN_XINDEX : shstrndx, 2);
    out.replace(0, ehsize, e);
    return out;
  }
};

class Published : public ::testing::Environment {
 public:
  void SetUp() override { mandrel_fuzz::publish_parameters(); }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published);

// Sections 1 .text, 2 .debug_info, 3 its relocations, 4 .symtab, 5 .strtab,
// 6 the symbols' extended section indexes, then empty ones up to
// xindex_section. Symbols: 1 .text's section symbol at 0x10, 2 absolute,
// 3 in .text at 0x20, 4 in xindex_section at 0x4 through the extended
// index, 5 in .text at -16 in the class's width.
constexpr uint32_t xindex_section = vadeda::SHN_LORESERVE + 0x10;
std::string object_bytes(Test_object o, bool rela) {
  o.fillers = xindex_section - 6;
  o.sections.push_back({".text", vadeda::SHT_PROGBITS, std::string(0x40, '\x90')});
  o.sections.push_back({".debug_info", vadeda::SHT_PROGBITS, std::string(0x48, '\0')});
  std::string relocs;
  relocs += o.rel(0x08, 1, 1, rela, 8);
  relocs += o.rel(0x10, 2, 1, rela, 0);
  relocs += o.rel(0x18, 3, 1, rela, 4);
  relocs += o.rel(0x20, 99, 1, rela, 0);  // outside the symbol table
  relocs += o.rel(0x28, 1, 1, rela, -0x10);
  relocs += o.rel(0x30, 4, 1, rela, 2);
  relocs += o.rel(0x38, 5, 1, rela, 32);
  o.sections.push_back({rela ? ".rela.debug_info" : ".rel.debug_info",
                        rela ? uint32_t(vadeda::SHT_RELA) : uint32_t(vadeda::SHT_REL), relocs, 4,
                        2, static_cast<uint64_t>(o.rel_size(rela))});
  std::string syms = o.sym(0, 0, 0, 0);
  syms += o.sym(0, vadeda::STT_SECTION, 1, 0x10);
  syms += o.sym(1, vadeda::STT_OBJECT, vadeda::SHN_ABS, 0x30);
  syms += o.sym(3, vadeda::STT_OBJECT, 1, 0x20);
  syms += o.sym(3, vadeda::STT_OBJECT, vadeda::SHN_XINDEX, 0x4);
  syms += o.sym(3, vadeda::STT_OBJECT, 1, o.elf64 ? ~uint64_t{15} : 0xfffffff0);
  o.sections.push_back({".symtab", vadeda::SHT_SYMTAB, syms, 5, 6,
                        static_cast<uint64_t>(o.sym_size())});
  o.sections.push_back({".strtab", vadeda::SHT_STRTAB, std::string("\0a\0x\0", 5)});
  std::string xindex;
  for (uint32_t index : {0u, 0u, 0u, 0u, xindex_section, 0u}) o.field(&xindex, index, 4);
  o.sections.push_back({".symtab_shndx", vadeda::SHT_SYMTAB_SHNDX, xindex, 4, 0, 4});
  return o.build();
}

// Runs the check over the mapper of the object's class and byte order.
template <int size, bool big_endian>
void with_mapper(const std::string &bytes, bool rela,
                 const std::function<void(Object *, Elf_reloc_mapper *, const unsigned char *,
                                          off_t)> &check) {
  mandrel_fuzz::Scratch_file scratch(reinterpret_cast<const uint8_t *>(bytes.data()),
                                     bytes.size());
  mandrel_fuzz::Fuzz_task task;
  bool read = false;
  mandrel_fuzz::read_object(scratch, task, [&](Object *object) {
    read = true;
    EXPECT_EQ(object->elfsize(), size);
    EXPECT_EQ(object->is_big_endian(), big_endian);
    section_size_type symtab_size;
    const unsigned char *symtab = object->section_contents(4, &symtab_size, false);
    Sized_elf_reloc_mapper<size, big_endian> mapper(object, symtab,
                                                    static_cast<off_t>(symtab_size));
    ASSERT_TRUE(mapper.initialize(3, rela ? vadeda::SHT_RELA : vadeda::SHT_REL));
    check(object, &mapper, symtab, static_cast<off_t>(symtab_size));
  });
  EXPECT_TRUE(read);
}

TEST(RelocMapper, TargetsOfRelaAndRelSectionsInEveryClassAndByteOrder) {
  struct Lookup {
    off_t offset;
    unsigned int shndx;
    off_t rela_target;
    off_t rel_target;
    off_t rel_target_32;  // where ELF32 differs
  };
  const Lookup lookups[] = {
      {0x00, 0, -1, -1, -1},        // no relocation here
      {0x08, 1, 0x18, 0x10, 0x10},  // section symbol plus the addend
      {0x10, 0, -1, -1, -1},        // absolute symbol: no section
      {0x14, 0, -1, -1, -1},        // between relocations
      {0x18, 1, 0x24, 0x20, 0x20},  // an ordinary symbol
      {0x20, 0, -1, -1, -1},        // symbol index outside the table
      {0x28, 1, 0, 0x10, 0x10},
      {0x30, xindex_section, 0x6, 0x4, 0x4},  // section from the extended index table
      {0x38, 1, 16, -16, 0xfffffff0},  // the sum wraps in the class's width
      {0x40, 0, -1, -1, -1},        // past the last relocation
  };
  struct Layout {
    const char *name;
    bool elf64, big_endian;
    uint16_t machine;
  };
  const Layout layouts[] = {{"ELF64 little-endian", true, false, 62},
                            {"ELF64 big-endian", true, true, 21},
                            {"ELF32 little-endian", false, false, 3},
                            {"ELF32 big-endian", false, true, 20}};
  // An object fixes the process's target, so each layout is read in a
  // child of its own.
  const auto run = [&](const Layout &layout) {
    for (const bool rela : {true, false}) {
      SCOPED_TRACE(std::string(layout.name) + (rela ? " RELA" : " REL"));
      Test_object o;
      o.elf64 = layout.elf64;
      o.big_endian = layout.big_endian;
      o.machine = layout.machine;
      const std::string bytes = object_bytes(o, rela);
      const auto check = [&](Object *object, Elf_reloc_mapper *mapper,
                             const unsigned char *symtab, off_t symtab_size) {
        EXPECT_EQ(mapper->next_offset(), 0x08);
        for (const Lookup &l : lookups) {
          SCOPED_TRACE(l.offset);
          off_t target = -1;
          EXPECT_EQ(mapper->get_reloc_target(l.offset, &target), l.shndx);
          EXPECT_EQ(target, rela ? l.rela_target
                                 : layout.elf64 ? l.rel_target : l.rel_target_32);
        }
        EXPECT_EQ(mapper->next_offset(), -1);

        // The mapper made for the object is of its class and byte order.
        std::unique_ptr<Elf_reloc_mapper> made(
            make_elf_reloc_mapper(static_cast<Relobj *>(object), symtab, symtab_size));
        ASSERT_TRUE(made->initialize(3, rela ? vadeda::SHT_RELA : vadeda::SHT_REL));
        const uint64_t start = made->checkpoint();
        off_t target = 0;
        EXPECT_EQ(made->get_reloc_target(0x30, &target), xindex_section);
        EXPECT_EQ(target, rela ? 6 : 4);

        // A checkpoint goes back to an earlier place.
        made->reset(start);
        made->advance(0x10);
        const uint64_t mark = made->checkpoint();
        EXPECT_EQ(made->get_reloc_target(0x28, &target), 1u);
        EXPECT_EQ(made->get_reloc_target(0x18, &target), 0u);
        made->reset(mark);
        EXPECT_EQ(made->get_reloc_target(0x18, &target), 1u);
      };
      if (layout.elf64 && layout.big_endian)
        with_mapper<64, true>(bytes, rela, check);
      else if (layout.elf64)
        with_mapper<64, false>(bytes, rela, check);
      else if (layout.big_endian)
        with_mapper<32, true>(bytes, rela, check);
      else
        with_mapper<32, false>(bytes, rela, check);
    }
  };
  for (const Layout &layout : layouts) {
    SCOPED_TRACE(layout.name);
    EXPECT_EXIT(
        {
          run(layout);
          std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(RelocMapper, WithoutARelocationSectionNothingIsFound) {
  with_mapper<64, false>(object_bytes(Test_object(), true), true,
                         [](Object *object, Elf_reloc_mapper *, const unsigned char *symtab,
                            off_t symtab_size) {
                           Sized_elf_reloc_mapper<64, false> none(object, symtab, symtab_size);
                           ASSERT_TRUE(none.initialize(0, vadeda::SHT_RELA));
                           off_t target = -1;
                           EXPECT_EQ(none.get_reloc_target(0x08, &target), 0u);
                           EXPECT_EQ(target, -1);
                           EXPECT_EQ(none.next_offset(), -1);
                         });
}

}  // namespace

// The information-entry reader over hand-made units.
namespace {

void uleb(std::string *s, uint64_t v) {
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    if (v != 0) b |= 0x80;
    s->push_back(static_cast<char>(b));
  } while (v != 0);
}

// A reader that hands each root entry to a check.
class Recording_reader : public Dwarf_info_reader {
 public:
  Recording_reader(Relobj *object, unsigned int shndx,
                   std::function<void(Dwarf_info_reader *, Dwarf_die *)> check)
      : Dwarf_info_reader(false, object, nullptr, 0, shndx, 0, 0), check_(std::move(check)) {}
  int visits = 0;
  std::vector<unsigned int> skipped_versions;

 protected:
  void visit_compilation_unit(off_t, off_t, Dwarf_die *root) override {
    ++visits;
    check_(this, root);
  }
  void visit_unsupported_unit(off_t, unsigned int version) override {
    skipped_versions.push_back(version);
  }

 private:
  std::function<void(Dwarf_info_reader *, Dwarf_die *)> check_;
};

// Attribute numbers of the vendor range, one per form.
constexpr unsigned int first_attr = 0x2100;

std::string le_bytes(uint64_t v, int width) {
  std::string s;
  Test_object::put(&s, v, width);
  return s;
}

struct Form_case {
  unsigned int form;
  std::string bytes;  // the value as stored
  uint64_t value;     // what the accessor for its class gives
};

std::string unit_bytes(int version, const std::vector<Form_case> &forms, std::string *abbrev,
                       bool dwarf64 = false) {
  // Abbreviations: 1 the unit, 2 an entry with every form, 3 a subprogram
  // with a sibling reference and children, 4 a base type.
  abbrev->clear();
  uleb(abbrev, 1), uleb(abbrev, 0x11), abbrev->push_back(1);
  uleb(abbrev, 3), uleb(abbrev, 8), uleb(abbrev, 0x13), uleb(abbrev, 5);
  abbrev->append(2, '\0');
  uleb(abbrev, 2), uleb(abbrev, 0x34), abbrev->push_back(0);
  for (size_t i = 0; i < forms.size(); ++i)
    uleb(abbrev, first_attr + i), uleb(abbrev, forms[i].form);
  abbrev->append(2, '\0');
  uleb(abbrev, 3), uleb(abbrev, 0x2e), abbrev->push_back(1);
  uleb(abbrev, 1), uleb(abbrev, 0x13);  // DW_AT_sibling, ref4
  abbrev->append(2, '\0');
  uleb(abbrev, 4), uleb(abbrev, 0x24), abbrev->push_back(0);
  uleb(abbrev, 3), uleb(abbrev, 8);
  abbrev->append(2, '\0');
  abbrev->push_back(0);

  const int offset_size = dwarf64 ? 8 : 4;
  std::string body;
  Test_object::put(&body, version, 2);
  Test_object::put(&body, 0, offset_size);  // abbreviation offset
  body.push_back(8);                        // address size
  // Offsets in the unit count from its length field.
  const size_t length_size = dwarf64 ? 12 : 4;
  body += std::string("\x01" "cu\0", 4);
  Test_object::put(&body, 4, 2);  // C89
  body.push_back(2);
  for (const Form_case &f : forms) body += f.bytes;
  // The subprogram: its sibling is the base type after its children.
  body.push_back(3);
  const size_t sibling_field = body.size();
  Test_object::put(&body, 0, 4);
  body += std::string("\x04" "in\0", 4);
  body.push_back(0);
  body.replace(sibling_field, 4, le_bytes(length_size + body.size(), 4));
  body += std::string("\x04" "out\0", 5);
  body.push_back(0);
  std::string unit;
  if (dwarf64) {
    Test_object::put(&unit, 0xffffffff, 4);
    Test_object::put(&unit, body.size(), 8);
  } else {
    Test_object::put(&unit, body.size(), 4);
  }
  return unit + body;
}

std::vector<Form_case> every_form(int offset_size, int ref_addr_size) {
  std::string block = "\x03" "abc";
  std::string uleb300;
  uleb(&uleb300, 300);
  return {
      {DW_FORM_addr, le_bytes(0x401000, 8), 0x401000},
      {DW_FORM_block2, le_bytes(3, 2) + "abc", 3},
      {DW_FORM_block4, le_bytes(3, 4) + "abc", 3},
      {DW_FORM_data2, le_bytes(0x1234, 2), 0x1234},
      {DW_FORM_data4, le_bytes(0x12345678, 4), 0x12345678},
      {DW_FORM_data8, le_bytes(0x123456789a, 8), 0x123456789a},
      {DW_FORM_string, std::string("str\0", 4), 0},
      {DW_FORM_block, block, 3},
      {DW_FORM_block1, block, 3},
      {DW_FORM_data1, "\x7f", 0x7f},
      {DW_FORM_flag, "\x01", 1},
      {DW_FORM_sdata, "\x7f", static_cast<uint64_t>(-1)},
      {DW_FORM_strp, le_bytes(1, offset_size), 1},
      {DW_FORM_udata, uleb300, 300},
      {DW_FORM_ref_addr, le_bytes(0x20, ref_addr_size), 0x20},
      {DW_FORM_ref1, "\x10", 0x10},
      {DW_FORM_ref2, le_bytes(0x11, 2), 0x11},
      {DW_FORM_ref4, le_bytes(0x12, 4), 0x12},
      {DW_FORM_ref8, le_bytes(0x13, 8), 0x13},
      {DW_FORM_ref_udata, "\x14", 0x14},
      {DW_FORM_indirect, std::string("\x0e") + le_bytes(5, offset_size), 5},  // then strp
      {DW_FORM_sec_offset, le_bytes(0x30, offset_size), 0x30},
      {DW_FORM_exprloc, block, 3},
      {DW_FORM_flag_present, "", 1},
      {DW_FORM_ref_sig8, le_bytes(0xfeedface, 8), 0xfeedface},
  };
}

// Reads the info bytes with the abbreviations and strings; returns the
// reader's visits and warnings.
struct Read_result {
  int visits = 0;
  int warnings = 0;
  std::vector<unsigned int> skipped;
};

Read_result read_info(const std::string &info, const std::string &abbrev,
                      std::function<void(Dwarf_info_reader *, Dwarf_die *)> check) {
  Test_object o;
  o.sections.push_back({".debug_info", vadeda::SHT_PROGBITS, info});
  o.sections.push_back({".debug_abbrev", vadeda::SHT_PROGBITS, abbrev});
  o.sections.push_back({".debug_str", vadeda::SHT_PROGBITS, std::string("\0one\0two\0", 9)});
  const std::string bytes = o.build();
  mandrel_fuzz::Scratch_file scratch(reinterpret_cast<const uint8_t *>(bytes.data()),
                                     bytes.size());
  mandrel_fuzz::Fuzz_task task;
  Read_result result;
  mandrel_fuzz::read_object(scratch, task, [&](Object *object) {
    const int before = parameters->errors()->warning_count();
    Recording_reader reader(static_cast<Relobj *>(object), 1, check);
    reader.parse();
    result.visits = reader.visits;
    result.skipped = reader.skipped_versions;
    result.warnings = parameters->errors()->warning_count() - before;
  });
  return result;
}

TEST(InfoReader, EveryFormAndTheEntryWalk) {
  struct Case {
    const char *name;
    int version;
    bool dwarf64;
  };
  // DW_FORM_ref_addr is address-sized in version 2, offset-sized later.
  const Case cases[] = {{"version 2", 2, false}, {"version 4", 4, false}, {"64-bit", 4, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int offset_size = c.dwarf64 ? 8 : 4;
    const std::vector<Form_case> forms = every_form(offset_size, c.version == 2 ? 8 : offset_size);
    std::string abbrev;
    const std::string info = unit_bytes(c.version, forms, &abbrev, c.dwarf64);
    const Read_result r = read_info(info, abbrev, [&](Dwarf_info_reader *reader, Dwarf_die *root) {
      EXPECT_EQ(root->tag(), 0x11u);
      EXPECT_STREQ(root->name(), "cu");
      EXPECT_EQ(root->int_attribute(0x13), 4);
      Dwarf_die entry(reader, root->child_offset(), root);
      ASSERT_TRUE(entry.has_abbrev());
      EXPECT_EQ(entry.tag(), 0x34u);
      for (size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i].form);
        const unsigned int attr = first_attr + static_cast<unsigned int>(i);
        const Dwarf_die::Attribute_value *v = entry.attribute(attr);
        ASSERT_NE(v, nullptr);
        switch (forms[i].form) {
          case DW_FORM_string:
            EXPECT_STREQ(entry.string_attribute(attr), "str");
            break;
          case DW_FORM_strp:
            EXPECT_STREQ(entry.string_attribute(attr), "one");
            break;
          case DW_FORM_indirect:
            EXPECT_EQ(v->form, unsigned(DW_FORM_strp));
            EXPECT_STREQ(entry.string_attribute(attr), "two");
            break;
          case DW_FORM_block2:
          case DW_FORM_block4:
          case DW_FORM_block:
          case DW_FORM_block1:
          case DW_FORM_exprloc:
            EXPECT_EQ(v->aux.blocklen, 3u);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(v->val.blockval), 3), "abc");
            break;
          case DW_FORM_sdata:
            EXPECT_EQ(entry.int_attribute(attr), -1);
            EXPECT_EQ(entry.uint_attribute(attr), 0u);
            break;
          case DW_FORM_udata:
            EXPECT_EQ(entry.uint_attribute(attr), 300u);
            EXPECT_EQ(entry.int_attribute(attr), 0);
            break;
          default:
            EXPECT_EQ(v->val.uintval, forms[i].value);
        }
      }
      // The subprogram's sibling comes from its attribute, the root's from
      // walking its children to their null entry.
      Dwarf_die sub(reader, entry.sibling_offset(), root);
      ASSERT_TRUE(sub.has_abbrev());
      EXPECT_EQ(sub.tag(), 0x2eu);
      Dwarf_die in(reader, sub.child_offset(), &sub);
      EXPECT_STREQ(in.name(), "in");
      Dwarf_die out(reader, sub.sibling_offset(), root);
      EXPECT_STREQ(out.name(), "out");
      EXPECT_EQ(static_cast<size_t>(root->sibling_offset()), info.size());
    });
    EXPECT_EQ(r.visits, 1);
    EXPECT_EQ(r.warnings, 0);
  }
}

}  // namespace

namespace {

TEST(InfoReader, DamagedAndDeclinedUnits) {
  std::string abbrev;
  const std::string good = unit_bytes(4, {}, &abbrev);
  std::string v5 = good;
  v5[4] = 5;  // the version field
  struct Case {
    const char *name;
    std::string info;
    int visits;
    int warnings;
    std::vector<unsigned int> skipped;
  };
  const Case cases[] = {
      {"three bytes", std::string("\x01\x02\x03", 3), 0, 1, {}},
      {"length past the section", good.substr(0, good.size() - 1), 0, 1, {}},
      {"version 5 unit, then a good one", v5 + good, 1, 0, {5}},
      {"good unit, then a cut one", good + good.substr(0, 6), 1, 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Read_result r = read_info(c.info, abbrev, [](Dwarf_info_reader *, Dwarf_die *) {});
    EXPECT_EQ(r.visits, c.visits);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.skipped, c.skipped);
  }
}

TEST(InfoReader, AnIndirectFormNamingItselfIsUnreadable) {
  std::string abbrev;
  const std::vector<Form_case> forms = {
      {DW_FORM_indirect, std::string("\x16\x16\x16\x0b\x01", 5), 0}};
  const std::string info = unit_bytes(4, forms, &abbrev);
  const Read_result r = read_info(info, abbrev, [](Dwarf_info_reader *reader, Dwarf_die *root) {
    Dwarf_die entry(reader, root->child_offset(), root);
    ASSERT_TRUE(entry.has_abbrev());
    EXPECT_EQ(entry.attribute(first_attr), nullptr);
    EXPECT_EQ(entry.sibling_offset(), 0);
  });
  EXPECT_EQ(r.visits, 1);
}

}  // namespace
