#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zel.h"

namespace {

asection make_section(const char *name, flagword flags) {
  asection s{};
  s.name = name;
  s.flags = flags;
  s.vma = 0x1000;
  return s;
}

TEST(SymbolTest, ClassLetters) {
  asection text = make_section(".text", CODE | CONTENTS);
  asection rodata = make_section(".rodata.str1.1", DATA | READONLY | CONTENTS);
  asection mydata = make_section(".mydata", DATA | SMALL_DATA | CONTENTS);
  asection mybss = make_section(".mybss", ALLOC);
  asection mysbss = make_section(".mysbss", ALLOC | SMALL_DATA);
  asection note = make_section(".note.x", CONTENTS | READONLY);
  asection dbg = make_section(".stab", CONTENTS | DEBUGGING);
  struct Case {
    const char *name;
    asection *sec;
    flagword flags;
    char letter;
  };
  const Case cases[] = {
      {"global function", &text, SYM_GLOBAL | SYM_FUNCTION, 'T'},
      {"local function", &text, SYM_LOCAL | SYM_FUNCTION, 't'},
      {"section-name prefix", &rodata, SYM_GLOBAL, 'R'},
      {"small data by flags", &mydata, SYM_GLOBAL, 'G'},
      {"bss by flags", &mybss, SYM_LOCAL, 'b'},
      {"small bss by flags", &mysbss, SYM_GLOBAL, 'S'},
      {"read-only without data", &note, SYM_LOCAL, 'n'},
      {"debugging by flags", &dbg, SYM_LOCAL, 'N'},
      {"undefined", zel_und_section_ptr, SYM_NO_FLAGS, 'U'},
      {"undefined weak object", zel_und_section_ptr, SYM_WEAK | SYM_OBJECT, 'v'},
      {"undefined weak function", zel_und_section_ptr, SYM_WEAK | SYM_FUNCTION, 'w'},
      {"defined weak object", &text, SYM_WEAK | SYM_OBJECT, 'V'},
      {"defined weak", &text, SYM_WEAK, 'W'},
      {"common whatever its flags", zel_com_section_ptr, SYM_WEAK, 'C'},
      {"indirect", zel_ind_section_ptr, SYM_GLOBAL, 'I'},
      {"indirect function", &text, SYM_GLOBAL | SYM_INDIRECT_FUNCTION, 'i'},
      {"unique", &text, SYM_UNIQUE, 'u'},
      {"global absolute", zel_abs_section_ptr, SYM_GLOBAL, 'A'},
      {"neither local nor global", &text, SYM_DEBUGGING, '?'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asymbol sym{};
    sym.name = "s";
    sym.value = 0x10;
    sym.flags = c.flags;
    sym.section = c.sec;
    EXPECT_EQ(zel_decode_symclass(&sym), c.letter);
    symbol_info info{};
    zel_symbol_info(&sym, &info);
    EXPECT_EQ(info.type, c.letter);
    EXPECT_EQ(info.value, zel_is_undefined_symclass(c.letter) ? 0 : 0x10 + c.sec->vma);
    EXPECT_STREQ(info.name, "s");
  }
}

TEST(SymbolTest, ValueAndFlagsPrintForm) {
  zel *const z = _zel_new_zel();
  asection text = make_section(".text", CODE);
  struct Case {
    const char *name;
    flagword flags;
    const char *text;
  };
  const Case cases[] = {
      {"global function", SYM_GLOBAL | SYM_FUNCTION, "00001010 g     F"},
      {"local and global", SYM_LOCAL | SYM_GLOBAL, "00001010 !      "},
      {"weak constructor warning", SYM_WEAK | SYM_CONSTRUCTOR | SYM_WARNING, "00001010  wCW   "},
      {"dynamic indirect object", SYM_LOCAL | SYM_INDIRECT | SYM_DYNAMIC | SYM_OBJECT,
       "00001010 l   IDO"},
      {"debugging file", SYM_DEBUGGING | SYM_FILE, "00001010      df"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asymbol sym{};
    sym.value = 0x10;
    sym.flags = c.flags;
    sym.section = &text;
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *const out = open_memstream(&buf, &size);
    zel_print_symbol_vandf(z, out, &sym);
    std::fclose(out);
    EXPECT_EQ(std::string(buf), c.text);
    std::free(buf);
  }
  _zel_delete_zel(z);
}

TEST(SymbolTest, LocalLabels) {
  zel_target underscore = binary_vec;
  underscore.symbol_leading_char = '_';
  struct Case {
    const zel_target *vec;
    const char *name;
    flagword flags;
    bool local;
  };
  const Case cases[] = {
      {&underscore, "L1", SYM_LOCAL, true},   {&underscore, ".L1", SYM_LOCAL, false},
      {&binary_vec, ".L1", SYM_LOCAL, true},  {&binary_vec, "L1", SYM_LOCAL, false},
      {&binary_vec, ".L1", SYM_GLOBAL, false}, {&binary_vec, ".L1", SYM_SECTION_SYM, false},
  };
  zel z{};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    z.xvec = c.vec;
    asymbol sym{};
    sym.name = c.name;
    sym.flags = c.flags;
    EXPECT_EQ(zel_is_local_label(&z, &sym), c.local);
  }
}

TEST(SymbolTest, SymtabOnlyForObjectOutputs) {
  zel *const z = _zel_new_zel();
  z->xvec = &binary_vec;
  asymbol *syms[1] = {nullptr};
  EXPECT_FALSE(zel_set_symtab(z, syms, 0));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  ASSERT_TRUE(zel_set_format(z, zel_object));
  z->direction = write_direction;
  EXPECT_TRUE(zel_set_symtab(z, syms, 0));
  EXPECT_EQ(z->outsymbols, syms);
  z->direction = both_direction;
  EXPECT_FALSE(zel_set_symtab(z, syms, 0));
  _zel_delete_zel(z);
}

TEST(SymbolTest, StabNamesAndIndexOrder) {
  EXPECT_STREQ(zel_get_stab_name(0x24), "FUN");
  EXPECT_STREQ(zel_get_stab_name(0x48), "BSLINE");
  EXPECT_STREQ(zel_get_stab_name(0xfe), "LENG");
  EXPECT_EQ(zel_get_stab_name(0x01), nullptr);
  const zel_vma a = 1, b = ~zel_vma{0};
  EXPECT_EQ(cmpindexentry(&a, &b), -1);
  EXPECT_EQ(cmpindexentry(&b, &a), 1);
  EXPECT_EQ(cmpindexentry(&a, &a), 0);
}

}  // namespace
