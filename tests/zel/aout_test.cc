// The i386 Linux a.out vector read and written through the library: files
// of each magic number that the tests generate, checked against the tests'
// own reader of the format.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../zel/aout32.h"
#include "aout_test_file.h"
#include "zel-aout.h"
#include "zel.h"
#include "zel_test_util.h"

namespace {

using aout_test::reloc;
using aout_test::spec;
using aout_test::symbol;

std::vector<std::string> messages;

void record_handler(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  messages.push_back(buf);
}

class AoutTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { zel_init(); }
  void SetUp() override {
    messages.clear();
    old_handler_ = zel_set_error_handler(record_handler);
  }
  void TearDown() override {
    for (zel *z : opened_) zel_close(z);
    zel_set_error_handler(old_handler_);
  }

  // Writes the file and opens it with format recognition over every
  // configured vector.
  zel *open(const std::string &name, const std::string &bytes, bool expect = true) {
    const std::string path = dir_.file(name);
    zel_test::write_file(path, bytes);
    zel *const z = zel_openr(path.c_str(), nullptr);
    if (z == nullptr) return nullptr;
    if (!zel_check_format(z, zel_object)) {
      EXPECT_FALSE(expect) << name << ": " << zel_errmsg(zel_get_error());
      zel_close(z);
      return nullptr;
    }
    opened_.push_back(z);
    return z;
  }
  std::vector<asymbol *> symbols(zel *z) {
    const long bound = zel_get_symtab_upper_bound(z);
    if (bound < 0) return {};
    std::vector<asymbol *> syms(static_cast<std::size_t>(bound) / sizeof(asymbol *) + 1);
    const long count = zel_canonicalize_symtab(z, syms.data());
    if (count < 0) return {};
    syms.resize(static_cast<std::size_t>(count));
    return syms;
  }

  zel_test::ScratchDir dir_;
  std::vector<zel *> opened_;
  zel_error_handler_type old_handler_ = nullptr;
};

std::string bytes(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

TEST_F(AoutTest, ConfiguredThirdAndSelectable) {
  std::vector<std::string> names;
  for (const zel_target *const *t = _zel_target_vector; *t != nullptr; ++t)
    names.push_back((*t)->name);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[2], "a.out-i386-linux");
  EXPECT_EQ(find_target("a.out-i386-linux"), &i386_aout_linux_vec);
  EXPECT_EQ(find_target("i586-pc-linux-gnuaout"), &i386_aout_linux_vec);
  EXPECT_EQ(i386_aout_linux_vec.symbol_leading_char, '_');
  EXPECT_EQ(i386_aout_linux_vec.ar_pad_char, ' ');
  EXPECT_EQ(i386_aout_linux_vec.ar_max_namelen, 15);
}

// Section addresses, sizes and file positions by magic number.
TEST_F(AoutTest, SectionsOfEachMagic) {
  struct Case {
    const char *name;
    unsigned magic;
    uint32_t entry;
    std::size_t text_size;
    zel_vma text_vma, data_vma;
    file_ptr text_pos, data_pos;
    flagword flags;
  };
  const Case cases[] = {
      {"impure", aout_test::OMAGIC, 0, 16, 0, 16, 32, 48, 0},
      {"pure", aout_test::NMAGIC, 0, 16, 0, 0x1000, 32, 48, WP_TEXT},
      {"paged, header in text", aout_test::ZMAGIC, 0x1020, 0x1fe0, 32, 0x2000, 32, 0x2000,
       WP_TEXT | D_PAGED},
      {"paged, header apart", aout_test::ZMAGIC, 0x1000, 0x1000, 0, 0x1000, 1024, 1024 + 0x1000,
       WP_TEXT | D_PAGED},
      {"header in first page", aout_test::QMAGIC, 0x1020, 0x2fe0, 0x1020, 0x4000, 32, 0x3000,
       WP_TEXT | D_PAGED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spec s;
    s.magic = c.magic;
    s.entry = c.entry;
    s.text = bytes(c.text_size, 1);
    s.data = bytes(8, 3);
    s.bss = 24;
    zel *const z = open(std::string(c.name) + ".out", aout_test::build(s));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->xvec, &i386_aout_linux_vec);
    asection *const text = zel_get_section_by_name(z, ".text");
    asection *const data = zel_get_section_by_name(z, ".data");
    asection *const bss = zel_get_section_by_name(z, ".bss");
    ASSERT_TRUE(text != nullptr && data != nullptr && bss != nullptr);
    EXPECT_EQ(text->vma, c.text_vma);
    EXPECT_EQ(text->size, c.text_size);
    EXPECT_EQ(text->filepos, c.text_pos);
    EXPECT_EQ(data->vma, c.data_vma);
    EXPECT_EQ(data->filepos, c.data_pos);
    EXPECT_EQ(bss->vma, c.data_vma + 8);
    EXPECT_EQ(bss->size, 24u);
    EXPECT_EQ(z->flags & (WP_TEXT | D_PAGED), c.flags);
    EXPECT_EQ(z->start_address, c.entry);
    std::string got(text->size, '\0');
    ASSERT_TRUE(zel_get_section_contents(z, text, got.data(), 0, got.size()));
    EXPECT_EQ(got, s.text);
    std::string got_data(8, '\0');
    ASSERT_TRUE(zel_get_section_contents(z, data, got_data.data(), 0, 8));
    EXPECT_EQ(got_data, s.data);
  }
}

TEST_F(AoutTest, HeadersThatAreNotAout) {
  struct Case {
    const char *name;
    spec s;
    std::size_t cut;  // keep only this many bytes when not 0
  };
  spec machine_134;
  machine_134.machine = 134;
  machine_134.text = "abcd";
  spec readonly_impure;
  readonly_impure.magic = 0415;
  readonly_impure.text = "abcd";
  spec q_short;
  q_short.magic = aout_test::QMAGIC;
  q_short.a_text = 16;
  spec z_short;
  z_short.magic = aout_test::ZMAGIC;
  z_short.entry = 0x1020;
  z_short.a_text = 8;
  spec truncated;
  truncated.text = "abcd";
  const Case cases[] = {
      {"machine 134", machine_134, 0},
      {"magic 0415", readonly_impure, 0},
      {"0314 text shorter than its header", q_short, 0},
      {"0413 text shorter than its header", z_short, 0},
      {"a header cut short", truncated, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = aout_test::build(c.s);
    if (c.cut != 0) b.resize(c.cut);
    EXPECT_EQ(open("bad.out", b, false), nullptr);
    EXPECT_EQ(zel_get_error(), zel_error_file_not_recognized);
    // The first bytes alone already tell.
    EXPECT_TRUE(i386_aout_linux_vec._zel_refuses_start(
        &i386_aout_linux_vec, zel_object, reinterpret_cast<const zel_byte *>(b.data()),
        b.size() < ZEL_START_BYTES ? b.size() : ZEL_START_BYTES));
  }
  spec unknown_machine;
  unknown_machine.machine = 0;
  unknown_machine.text = "abcd";
  zel *const z = open("m0.out", aout_test::build(unknown_machine));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zel_get_arch(z), zel_arch_i386);
}

TEST_F(AoutTest, ExecutableFlag) {
  struct Case {
    const char *name;
    uint32_t entry;
    std::string text;
    bool with_reloc;
    bool exec;
  };
  const Case cases[] = {
      {"entry given", 0x10, "abcd", true, true},
      {"text at 0 without relocations", 0, "abcd", false, true},
      {"relocations", 0, "abcd", true, false},
      {"no text", 0, "", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spec s;
    s.entry = c.entry;
    s.text = c.text;
    s.data = "dd";
    if (c.with_reloc) s.drel.push_back(reloc{});
    zel *const z = open("e.out", aout_test::build(s));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ((z->flags & EXEC_P) != 0, c.exec);
    EXPECT_EQ((z->flags & HAS_RELOC) != 0, c.with_reloc);
  }
}

// One file with a symbol of each kind.
spec symbol_file() {
  spec s;
  s.text = bytes(16, 1);
  s.data = bytes(16, 2);
  s.bss = 16;
  s.syms = {
      {"_t", 0x05, 0, 0, 4},        {"_d", 0x07, 0, 0, 20},    {"_b", 0x09, 0, 0, 36},
      {"_lt", 0x04, 0, 0, 2},       {"_com", 0x01, 0, 0, 16},  {"_und", 0x01, 0, 0, 0},
      {"_abs0", 0x00, 0, 0, 7},     {"_wd", 0x10, 0, 0, 24},   {"_wu", 0x0d, 0, 0, 0},
      {"_ind", 0x0b, 0, 0, 0},      {"_target", 0x01, 0, 0, 0}, {"_sett", 0x16, 0, 0, 8},
      {"_setx", 0x17, 0, 0, 8},     {"warned", 0x1e, 0, 0, 0}, {"main:F1", 0x24, 3, 9, 0x10},
      {"odd", 0x36, 1, 2, 5},       {"", 0x04, 0, 0, 1},
  };
  return s;
}

TEST_F(AoutTest, SymbolsOfEachKind) {
  zel *const z = open("syms.out", aout_test::build(symbol_file()));
  ASSERT_NE(z, nullptr);
  const std::vector<asymbol *> syms = symbols(z);
  ASSERT_EQ(syms.size(), 17u);
  struct Case {
    const char *name;
    const char *section;
    zel_vma value;
    char letter;
    flagword flags;
    const char *stab;
  };
  const Case cases[] = {
      {"_t", ".text", 4, 'T', SYM_GLOBAL, nullptr},
      {"_d", ".data", 4, 'D', SYM_GLOBAL, nullptr},
      {"_b", ".bss", 4, 'B', SYM_GLOBAL, nullptr},
      {"_lt", ".text", 2, 't', SYM_LOCAL, nullptr},
      {"_com", "*COM*", 16, 'C', SYM_GLOBAL, nullptr},
      {"_und", "*UND*", 0, 'U', 0, nullptr},
      {"_abs0", "*ABS*", 7, 'a', SYM_LOCAL, nullptr},
      {"_wd", ".data", 8, 'W', SYM_WEAK, nullptr},
      {"_wu", "*UND*", 0, 'w', SYM_WEAK, nullptr},
      {"_ind", "*IND*", 0, 'I', SYM_INDIRECT | SYM_DEBUGGING | SYM_GLOBAL, nullptr},
      {"_target", "*UND*", 0, 'U', 0, nullptr},
      {"_sett", ".text", 8, '-', SYM_CONSTRUCTOR, "SETT"},
      {"_setx", ".text", 8, '-', SYM_CONSTRUCTOR, "(23)"},
      {"warned", "*ABS*", 0, '-', SYM_DEBUGGING | SYM_WARNING, "WARNING"},
      {"main:F1", ".text", 0x10, '-', SYM_DEBUGGING, "FUN"},
      {"odd", "*ABS*", 5, '-', SYM_DEBUGGING, "(54)"},
      {"", ".text", 1, 't', SYM_LOCAL, nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    asymbol *const sym = syms[i];
    EXPECT_STREQ(sym->name, c.name);
    EXPECT_STREQ(sym->section->name, c.section);
    EXPECT_EQ(sym->value, c.value);
    EXPECT_EQ(sym->flags, c.flags);
    symbol_info info{};
    zel_get_symbol_info(z, sym, &info);
    EXPECT_EQ(info.type, c.letter);
    if (c.stab != nullptr) EXPECT_STREQ(info.stab_name, c.stab);
  }
  symbol_info info{};
  zel_get_symbol_info(z, syms[14], &info);
  EXPECT_EQ(info.stab_type, 0x24);
  EXPECT_EQ(info.stab_other, 3);
  EXPECT_EQ(info.stab_desc, 9);
}

TEST_F(AoutTest, BrokenSymbolTablesAreRefused) {
  struct Case {
    const char *name;
    int64_t strx;
    int64_t strsize;
    int64_t a_syms;
  };
  const Case cases[] = {
      {"name offset at the table's end", 12, -1, -1},
      {"string table size below its word", -1, 3, -1},
      {"string table past the file", -1, 0x7fffff00, -1},
      {"symbol table past the file", -1, -1, 0x7ffffff8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spec s;
    s.text = "abcd";
    s.syms = {{"_x", 0x05, 0, 0, 0}, {"_y", 0x05, 0, 0, 1, c.strx}};
    s.strsize = c.strsize;
    s.a_syms = c.a_syms;
    if (c.strx >= 0) s.strsize = c.strx;
    zel *const z = open("broken.out", aout_test::build(s));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(zel_get_symtab_upper_bound(z), -1);
  }
}

TEST_F(AoutTest, LargeTablesHandOutRawMinisymbols) {
  for (const std::size_t count : {std::size_t{20832}, std::size_t{20833}}) {
    SCOPED_TRACE(count);
    spec s;
    s.text = "abcd";
    s.syms.assign(count, symbol{"_s", 0x05, 0, 0, 1});
    zel *const z = open("many.out", aout_test::build(s));
    ASSERT_NE(z, nullptr);
    void *minisyms = nullptr;
    unsigned int size = 0;
    const long got = z->xvec->_read_minisymbols(z, false, &minisyms, &size);
    ASSERT_EQ(got, static_cast<long>(count));
    EXPECT_EQ(size, count >= 20833 ? 12u : sizeof(asymbol *));
    asymbol *const store = zel_make_empty_symbol(z);
    const char *at = static_cast<const char *>(minisyms) + (count - 1) * size;
    asymbol *const sym = z->xvec->_minisymbol_to_symbol(z, false, at, store);
    ASSERT_NE(sym, nullptr);
    EXPECT_STREQ(sym->name, "_s");
    EXPECT_STREQ(sym->section->name, ".text");
    EXPECT_EQ(sym->value, 1u);
    std::free(minisyms);
  }
}

TEST_F(AoutTest, NearestLineFromStabs) {
  spec s;
  s.text = bytes(0x20, 1);
  s.syms = {{"/src/", 0x64, 0, 0, 0},
            {"a.c", 0x64, 0, 0, 0},
            {"main:F1", 0x24, 0, 0, 0x10},
            {"", 0x44, 0, 7, 0x14},
            {"", 0x44, 0, 9, 0x1c}};
  zel *const z = open("lines.out", aout_test::build(s));
  ASSERT_NE(z, nullptr);
  std::vector<asymbol *> syms = symbols(z);
  syms.push_back(nullptr);
  const char *file = nullptr;
  const char *func = nullptr;
  unsigned int line = 0;
  unsigned int disc = 1;
  ASSERT_TRUE(z->xvec->_zel_find_nearest_line(z, syms.data(), zel_get_section_by_name(z, ".text"),
                                              0x18, &file, &func, &line, &disc));
  EXPECT_STREQ(file, "/src/a.c");
  EXPECT_STREQ(func, "_main");
  EXPECT_EQ(line, 7u);
  EXPECT_EQ(disc, 0u);
  ASSERT_TRUE(z->xvec->_zel_find_nearest_line(z, syms.data(), zel_get_section_by_name(z, ".text"),
                                              0x1c, &file, &func, &line, nullptr));
  EXPECT_EQ(line, 9u);
}

TEST_F(AoutTest, NearestLineOfAnUnnamedFunction) {
  spec s;
  s.text = bytes(0x20, 1);
  s.syms = {{"", 0x24, 0, 0, 0x4}, {"", 0x44, 0, 3, 0x8}};
  zel *const z = open("unnamed.out", aout_test::build(s));
  ASSERT_NE(z, nullptr);
  std::vector<asymbol *> syms = symbols(z);
  syms.push_back(nullptr);
  const char *file = nullptr;
  const char *func = nullptr;
  unsigned int line = 0;
  ASSERT_TRUE(z->xvec->_zel_find_nearest_line(z, syms.data(), zel_get_section_by_name(z, ".text"),
                                              0x10, &file, &func, &line, nullptr));
  EXPECT_STREQ(func, "_");
  EXPECT_EQ(line, 3u);
}

// Without a readable symbol table, external records are bound to the
// absolute symbol rather than to entries of the caller's array.
TEST_F(AoutTest, RelocationsOfAnUnreadableSymbolTable) {
  spec s;
  s.text = bytes(8, 1);
  s.syms = {{"_x", 0x01, 0, 0, 0, 999}, {"_y", 0x01, 0, 0, 0}};
  s.trel = {{0, 1, false, 2, true}};
  zel *const z = open("nosyms.out", aout_test::build(s));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zel_get_symtab_upper_bound(z), -1);
  asymbol *none[] = {nullptr};
  asection *const text = zel_get_section_by_name(z, ".text");
  std::vector<arelent *> rels(2);
  ASSERT_EQ(zel_canonicalize_reloc(z, text, rels.data(), none), 1);
  EXPECT_EQ(rels[0]->sym_ptr_ptr, zel_abs_section_ptr->symbol_ptr_ptr);
}

TEST_F(AoutTest, RelocationRecords) {
  spec s;
  s.text = bytes(32, 1);
  s.data = bytes(16, 2);
  s.syms = {{"_x", 0x01, 0, 0, 0}, {"_y", 0x05, 0, 0, 0}};
  s.trel = {
      {0, 1, false, 2, true},                 // the second symbol
      {4, 6, false, 2, false},                // the data section
      {8, 2, false, 2, true},                 // an index past the symbols: absolute
      {12, 0, true, 2, true},                 // pc-relative, 4 bytes
      {16, 4, false, 1, false},               // 2 bytes against the text
      {20, 0, false, 2, false, false, false, true},  // relative, 4 bytes: empty row
      {24, 0, false, 0, false, false, false, true},  // relative, 1 byte
  };
  zel *const z = open("relocs.out", aout_test::build(s));
  ASSERT_NE(z, nullptr);
  std::vector<asymbol *> syms = symbols(z);
  syms.push_back(nullptr);
  asection *const text = zel_get_section_by_name(z, ".text");
  const long bound = zel_get_reloc_upper_bound(z, text);
  ASSERT_EQ(bound, static_cast<long>(8 * sizeof(arelent *)));
  std::vector<arelent *> rels(8);
  ASSERT_EQ(zel_canonicalize_reloc(z, text, rels.data(), syms.data()), 7);
  struct Case {
    zel_size_type address;
    const char *symbol;
    zel_vma addend;
    const char *howto;
  };
  const Case cases[] = {
      {0, "_y", 0, "32"},      {4, ".data", static_cast<zel_vma>(-32), "32"},
      {8, "*ABS*", 0, "32"},   {12, "_x", 0, "DISP32"},
      {16, ".text", 0, "16"},  {20, "*ABS*", 0, nullptr},
      {24, "*ABS*", 0, "RELATIVE"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rels[i]->address, cases[i].address);
    EXPECT_STREQ((*rels[i]->sym_ptr_ptr)->name, cases[i].symbol);
    EXPECT_EQ(rels[i]->addend, cases[i].addend);
    if (cases[i].howto == nullptr) {
      EXPECT_EQ(rels[i]->howto, nullptr);
    } else {
      ASSERT_NE(rels[i]->howto, nullptr);
      EXPECT_STREQ(rels[i]->howto->name, cases[i].howto);
    }
  }
  EXPECT_EQ(rels[7], nullptr);

  asection *const bss = zel_get_section_by_name(z, ".bss");
  EXPECT_EQ(zel_get_reloc_upper_bound(z, bss), static_cast<long>(sizeof(arelent *)));
  EXPECT_EQ(zel_canonicalize_reloc(z, bss, rels.data(), syms.data()), 0);
  EXPECT_EQ(rels[0], nullptr);
}

// Every row of the standard table, written back, gives the record it was
// read from, also the special kinds whose 4-byte fields have length code 0.
TEST_F(AoutTest, StandardRecordsWriteBackUnchanged) {
  spec s;
  s.text = bytes(32, 1);
  const reloc records[] = {
      {0, 2, false, 0},                               // 8
      {4, 2, true, 2},                                // DISP32
      {8, 2, false, 0, false, true},                  // GOT_REL
      {12, 2, false, 2, false, true},                 // BASE32
      {16, 2, false, 0, false, false, true},          // JMP_TABLE
      {20, 2, false, 0, false, false, false, true},   // RELATIVE
      {24, 2, false, 0, false, true, false, true},    // BASEREL
  };
  s.trel.assign(std::begin(records), std::end(records));
  const std::string file = aout_test::build(s);
  zel *const z = open("rows.out", file);
  ASSERT_NE(z, nullptr);
  asymbol *none[] = {nullptr};
  std::vector<arelent *> rels(std::size(records) + 1);
  ASSERT_EQ(zel_canonicalize_reloc(z, zel_get_section_by_name(z, ".text"), rels.data(), none),
            static_cast<long>(std::size(records)));
  const aout_test::file f = aout_test::read(file);
  for (std::size_t i = 0; i < std::size(records); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(rels[i]->howto, nullptr);
    reloc_std_external raw{};
    aout_32_swap_std_reloc_out(z, rels[i], &raw);
    const std::string got(reinterpret_cast<const char *>(&raw), sizeof raw);
    EXPECT_EQ(aout_test::read_relocs(got, 0, 8).at(0), f.trel[i]);
  }
}

TEST_F(AoutTest, RelocationTablePastTheFileIsRefused) {
  spec s;
  s.text = "abcd";
  s.trel = {{0, 0, false, 2, false}};
  s.a_trsize = 0x7ffffff8;
  zel *const z = open("wild.out", aout_test::build(s));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zel_get_reloc_upper_bound(z, zel_get_section_by_name(z, ".text")), -1);
  EXPECT_EQ(zel_get_error(), zel_error_file_truncated);
}

TEST_F(AoutTest, LookupsByCodeAndName) {
  spec s;
  s.text = "abcd";
  zel *const z = open("l.out", aout_test::build(s));
  ASSERT_NE(z, nullptr);
  struct Case {
    zel_reloc_code_real_type code;
    const char *name;
  };
  const Case cases[] = {{ZEL_RELOC_8, "8"},          {ZEL_RELOC_16, "16"},
                        {ZEL_RELOC_32, "32"},        {ZEL_RELOC_8_PCREL, "DISP8"},
                        {ZEL_RELOC_32_PCREL, "DISP32"}, {ZEL_RELOC_32_BASEREL, "BASE32"},
                        {ZEL_RELOC_CTOR, "32"},      {ZEL_RELOC_64, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(zel_get_reloc_code_name(c.code));
    const reloc_howto_type *const h = zel_reloc_type_lookup(z, c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->name, c.name);
  }
  const reloc_howto_type *const h = zel_reloc_name_lookup(z, "disp16");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, 5u);
  EXPECT_EQ(zel_reloc_name_lookup(z, "R_386_32"), nullptr);
}

TEST_F(AoutTest, ExtendedRecordsReadBackWhatIsWritten) {
  spec s;
  s.text = bytes(16, 1);
  s.data = bytes(8, 2);
  s.syms = {{"_ext", 0x01, 0, 0, 0}, {"_loc", 0x04, 0, 0, 4}};
  zel *const z = open("ext.out", aout_test::build(s));
  ASSERT_NE(z, nullptr);
  std::vector<asymbol *> syms = symbols(z);
  ASSERT_EQ(syms.size(), 2u);
  syms[0]->udata.i = 0;
  syms[1]->udata.i = 1;
  asection *const text = zel_get_section_by_name(z, ".text");
  struct Case {
    const char *name;
    asymbol **sym;
    zel_vma addend;
    const char *back;
    zel_vma back_addend;
  };
  const Case cases[] = {
      {"external", &syms[0], 3, "_ext", 3},
      {"section", text->symbol_ptr_ptr, 5, ".text", 5},
      {"local symbol", &syms[1], 2, ".text", 6},
      {"absolute", zel_abs_section_ptr->symbol_ptr_ptr, 9, "*ABS*", 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    arelent out{};
    out.sym_ptr_ptr = c.sym;
    out.address = 8;
    out.addend = c.addend;
    out.howto = &aout_32_ext_howto_table[2];
    reloc_ext_external raw{};
    aout_32_swap_ext_reloc_out(z, &out, &raw);
    arelent in{};
    aout_32_swap_ext_reloc_in(z, &raw, &in, syms.data(), syms.size());
    EXPECT_EQ(in.address, 8u);
    EXPECT_STREQ((*in.sym_ptr_ptr)->name, c.back);
    EXPECT_EQ(in.addend, c.back_addend);
    EXPECT_EQ(in.howto, &aout_32_ext_howto_table[2]);
  }
}

// An output made through the library reads back with the tests' reader.
TEST_F(AoutTest, WrittenFileReadsBack) {
  const std::string path = dir_.file("made.out");
  zel *const out = zel_openw(path.c_str(), "a.out-i386-linux");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zel_set_format(out, zel_object));
  ASSERT_TRUE(zel_set_arch_mach(out, zel_arch_i386, 0));
  EXPECT_EQ(zel_sizeof_headers(out, nullptr), 32);
  asection *const text = zel_make_section_with_flags(out, ".text", ALLOC | LOAD | CODE | CONTENTS);
  asection *const data = zel_make_section_with_flags(out, ".data", ALLOC | LOAD | DATA | CONTENTS);
  asection *const bss = zel_make_section_with_flags(out, ".bss", ALLOC);
  asection *const comment = zel_make_section_with_flags(out, ".comment", CONTENTS);
  ASSERT_TRUE(text != nullptr && data != nullptr && bss != nullptr && comment != nullptr);
  const std::string text_bytes = bytes(16, 5);
  const std::string data_bytes = bytes(8, 6);
  ASSERT_TRUE(zel_set_section_size(out, text, text_bytes.size()));
  ASSERT_TRUE(zel_set_section_size(out, data, data_bytes.size()));
  ASSERT_TRUE(zel_set_section_size(out, bss, 8));
  ASSERT_TRUE(zel_set_section_size(out, comment, 4));

  struct Sym {
    const char *name;
    asection *section;
    zel_vma value;
    flagword flags;
  };
  const Sym wanted[] = {
      {"_main", text, 4, SYM_GLOBAL},     {"_local", data, 2, SYM_LOCAL},
      {"_weakd", data, 4, SYM_WEAK},      {"_weaka", zel_abs_section_ptr, 7, SYM_WEAK},
      {"_undef", zel_und_section_ptr, 0, 0}, {"_comm", zel_com_section_ptr, 12, SYM_GLOBAL},
  };
  std::vector<asymbol *> syms;
  for (const Sym &w : wanted) {
    asymbol *const sym = zel_make_empty_symbol(out);
    sym->name = w.name;
    sym->section = w.section;
    sym->value = w.value;
    sym->flags = w.flags;
    syms.push_back(sym);
  }
  syms.push_back(nullptr);
  ASSERT_TRUE(zel_set_symtab(out, syms.data(), static_cast<unsigned int>(syms.size() - 1)));
  arelent r0{syms[4] != nullptr ? &syms[4] : nullptr, 0, 0, &aout_32_std_howto_table[6]};
  arelent r1{text->symbol_ptr_ptr, 8, 0, &aout_32_std_howto_table[2]};
  arelent *rels[] = {&r0, &r1};
  zel_set_reloc(out, text, rels, 2);
  ASSERT_TRUE(zel_set_start_address(out, 4));

  EXPECT_FALSE(zel_set_section_contents(out, comment, "abcd", 0, 4));
  EXPECT_EQ(zel_get_error(), zel_error_nonrepresentable_section);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], path + ": can not represent section `.comment' in a.out object file format");
  ASSERT_TRUE(zel_set_section_contents(out, text, text_bytes.data(), 0, text_bytes.size()));
  ASSERT_TRUE(zel_set_section_contents(out, data, data_bytes.data(), 0, data_bytes.size()));
  ASSERT_TRUE(zel_close(out));

  const aout_test::file f = aout_test::read(zel_test::read_file(path));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.magic, aout_test::OMAGIC);
  EXPECT_EQ((f.info >> 16) & 0xff, aout_test::M_386);
  EXPECT_EQ(f.a_entry, 4u);
  EXPECT_EQ(f.text, text_bytes);
  EXPECT_EQ(f.data, data_bytes);
  EXPECT_EQ(f.a_bss, 8u);
  struct Expect {
    const char *name;
    uint8_t type;
    uint32_t value;
  };
  const Expect expect[] = {{"_main", 0x05, 4},  {"_local", 0x06, 18}, {"_weakd", 0x10, 20},
                           {"_weaka", 0x0e, 7}, {"_undef", 0x01, 0},  {"_comm", 0x01, 12}};
  ASSERT_EQ(f.syms.size(), std::size(expect));
  for (std::size_t i = 0; i < std::size(expect); ++i) {
    SCOPED_TRACE(expect[i].name);
    EXPECT_EQ(f.syms[i].name, expect[i].name);
    EXPECT_EQ(f.syms[i].type, expect[i].type);
    EXPECT_EQ(f.syms[i].value, expect[i].value);
  }
  ASSERT_EQ(f.trel.size(), 2u);
  EXPECT_EQ(f.trel[0], (reloc{0, 4, true, 2, true}));
  EXPECT_EQ(f.trel[1], (reloc{8, 4, false, 2, false}));
}

TEST_F(AoutTest, BssTakesNoContents) {
  const std::string path = dir_.file("bss.out");
  zel *const out = zel_openw(path.c_str(), "a.out-i386-linux");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zel_set_format(out, zel_object));
  asection *const bss = zel_make_section_with_flags(out, ".bss", ALLOC | CONTENTS);
  ASSERT_NE(bss, nullptr);
  ASSERT_TRUE(zel_set_section_size(out, bss, 4));
  EXPECT_FALSE(zel_set_section_contents(out, bss, "abcd", 0, 4));
  EXPECT_EQ(zel_get_error(), zel_error_no_contents);
  zel_close(out);
}

TEST_F(AoutTest, MachineTypes) {
  struct Case {
    unsigned long mach;
    bool ok;
  };
  const Case cases[] = {{0, true}, {zel_mach_i386, true}, {zel_mach_i386 | zel_mach_intel_syntax, true},
                        {zel_mach_x86_64, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mach);
    zel *const out = zel_openw(dir_.file("m.out").c_str(), "a.out-i386-linux");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(zel_set_format(out, zel_object));
    EXPECT_EQ(zel_set_arch_mach(out, zel_arch_i386, c.mach), c.ok);
    EXPECT_EQ(zel_sizeof_headers(out, nullptr), c.ok ? 32 : 0);
    zel_close(out);
  }
}

// A demand-paged output of the default kind whose entry lies past the
// header in its page is laid out as the reader takes it; the header is the
// only record of the addresses, so sections placed elsewhere are refused.
TEST_F(AoutTest, PagedOutputReadsBackWhereWritten) {
  struct Case {
    zel_vma entry, text_vma, data_vma;
    bool representable;
  };
  // The text behind the header from 32, or at 0 with the header on a block
  // of its own; the data on the next page.
  const Case cases[] = {{0x1000, 0, 0x1000, true},
                        {0x1024, 0x20, 0x1000, true},
                        {0x1024, 0x1000, 0x2000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text_vma);
    const std::string path = dir_.file("paged.out");
    zel *const out = zel_openw(path.c_str(), "a.out-i386-linux");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(zel_set_format(out, zel_object));
    ASSERT_TRUE(zel_set_arch_mach(out, zel_arch_i386, 0));
    ASSERT_TRUE(zel_set_file_flags(out, EXEC_P | D_PAGED | WP_TEXT));
    asection *const text = zel_make_section_with_flags(out, ".text", ALLOC | LOAD | CODE | CONTENTS);
    asection *const data = zel_make_section_with_flags(out, ".data", ALLOC | LOAD | DATA | CONTENTS);
    ASSERT_TRUE(zel_make_section_with_flags(out, ".bss", ALLOC) != nullptr);
    const std::string text_bytes = bytes(0x40, 9);
    ASSERT_TRUE(zel_set_section_size(out, text, text_bytes.size()));
    ASSERT_TRUE(zel_set_section_size(out, data, 4));
    text->vma = c.text_vma;
    text->user_set_vma = 1;
    data->vma = c.data_vma;
    data->user_set_vma = 1;
    asymbol *const sym = zel_make_empty_symbol(out);
    sym->name = "_start";
    sym->section = text;
    sym->value = 0x24;
    sym->flags = SYM_GLOBAL;
    asymbol *syms[] = {sym, nullptr};
    ASSERT_TRUE(zel_set_symtab(out, syms, 1));
    arelent r{&syms[0], 0x10, 0, &aout_32_std_howto_table[2]};
    arelent *rels[] = {&r};
    zel_set_reloc(out, text, rels, 1);
    ASSERT_TRUE(zel_set_start_address(out, c.entry));
    ASSERT_TRUE(zel_set_section_contents(out, text, text_bytes.data(), 0, text_bytes.size()));
    ASSERT_TRUE(zel_set_section_contents(out, data, "wxyz", 0, 4));
    if (!c.representable) {
      EXPECT_FALSE(zel_close(out));
      EXPECT_EQ(zel_get_error(), zel_error_nonrepresentable_section);
      continue;
    }
    ASSERT_TRUE(zel_close(out));

    const aout_test::file f = aout_test::read(zel_test::read_file(path));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.magic, aout_test::ZMAGIC);
    EXPECT_EQ(f.text.substr(0, text_bytes.size()), text_bytes);
    EXPECT_EQ(f.data.substr(0, 4), "wxyz");
    ASSERT_EQ(f.syms.size(), 1u);
    EXPECT_EQ(f.syms[0].name, "_start");
    EXPECT_EQ(f.syms[0].value, c.text_vma + 0x24);
    ASSERT_EQ(f.trel.size(), 1u);
    EXPECT_EQ(f.trel[0].address, 0x10u);
  }
}

}  // namespace
