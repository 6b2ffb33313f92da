// The stabs line lookup on `.stab` and `.stabstr` bytes that the tests
// write, fed through a stand-in ELF-flavoured file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dwarf_test_util.h"
#include "zel-dwarf.h"

namespace {

using dwarf_test::Bytes;
using dwarf_test::CaptureMessages;
using dwarf_test::StandInFile;

constexpr unsigned N_FUN = 36, N_SLINE = 68, N_SO = 100, N_SOL = 132;

struct Stab {
  const char *name;  // null for no name (offset 0, the empty string)
  unsigned type;
  unsigned desc;
  uint32_t value;
};

struct StabSections {
  Bytes stab, str;
};

StabSections make_stabs(const std::vector<Stab> &stabs) {
  StabSections out;
  out.str.u8(0);
  std::vector<uint32_t> offsets;
  for (const Stab &s : stabs) {
    offsets.push_back(s.name != nullptr ? static_cast<uint32_t>(out.str.size()) : 0);
    if (s.name != nullptr) out.str.str(s.name);
  }
  // The header stab gives the size of the unit's strings.
  out.stab.u32(0)
      .u8(0)
      .u8(0)
      .u16(static_cast<unsigned>(stabs.size()))
      .u32(static_cast<uint32_t>(out.str.size()));
  for (std::size_t i = 0; i < stabs.size(); ++i)
    out.stab.u32(offsets[i]).u8(stabs[i].type).u8(0).u16(stabs[i].desc).u32(stabs[i].value);
  return out;
}

// main (lines 5 and 6 in /src/a.c, then line 2 of an included file), then
// the file /abs/b.c without functions (lines 9 and 10, at absolute
// addresses).
const std::vector<Stab> &sample() {
  static const std::vector<Stab> stabs = {
      {"/src/", N_SO, 0, 0x100},    {"a.c", N_SO, 0, 0x100},       {"main:F1", N_FUN, 0, 0x100},
      {nullptr, N_SLINE, 5, 0},     {nullptr, N_SLINE, 6, 8},      {"inc.h", N_SOL, 0, 0x10c},
      {nullptr, N_SLINE, 2, 0xc},   {"", N_FUN, 0, 0x20},          {"/abs/b.c", N_SO, 0, 0x200},
      {nullptr, N_SLINE, 9, 0x200}, {nullptr, N_SLINE, 10, 0x210}, {"", N_SO, 0, 0x300},
  };
  return stabs;
}

struct Answer {
  bool ok, found;
  std::string file, function;
  unsigned line;
};

Answer lookup(StandInFile &f, asection *text, zel_vma offset) {
  bool found = false;
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  const bool ok = _zel_stab_section_find_nearest_line(f.get(), nullptr, text, offset, &found, &file,
                                                      &function, &line, f.stabs());
  return {ok, found, file != nullptr ? file : "", function != nullptr ? function : "", line};
}

TEST(StabsLineTest, FilesFunctionsAndLines) {
  const StabSections s = make_stabs(sample());
  StandInFile f;
  asection *const text = f.add(".text", std::vector<unsigned char>(0x400, 0), ALLOC | CODE);
  f.add(".stab", s.stab);
  f.add(".stabstr", s.str);
  struct Case {
    const char *name;
    zel_vma offset;
    Answer want;
  };
  const Case cases[] = {
      {"first line of main", 0x104, {true, true, "/src/a.c", "main", 5}},
      {"second line, from the cache", 0x10a, {true, true, "/src/a.c", "main", 6}},
      {"file without functions", 0x205, {true, true, "/abs/b.c", "", 9}},
      {"next absolute line", 0x212, {true, true, "/abs/b.c", "", 10}},
      {"included file", 0x10e, {true, true, "/src/inc.h", "main", 2}},
      {"before everything", 0x50, {true, false, "standin.o", "", 0}},
      {"main again", 0x100, {true, true, "/src/a.c", "main", 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = lookup(f, text, c.offset);
    EXPECT_EQ(a.ok, c.want.ok);
    EXPECT_EQ(a.found, c.want.found);
    EXPECT_EQ(a.file, c.want.file);
    EXPECT_EQ(a.function, c.want.function);
    EXPECT_EQ(a.line, c.want.line);
  }
}

TEST(StabsLineTest, Relocations) {
  const reloc_howto_type plain = {.type = 1,
                                  .rightshift = 0,
                                  .size = 2,
                                  .bitsize = 32,
                                  .pc_relative = false,
                                  .bitpos = 0,
                                  .complain_on_overflow = complain_overflow_dont,
                                  .special_function = nullptr,
                                  .name = "plain32",
                                  .partial_inplace = false,
                                  .src_mask = 0xffffffff,
                                  .dst_mask = 0xffffffff,
                                  .pcrel_offset = false};
  reloc_howto_type pcrel = plain;
  pcrel.pc_relative = true;
  // The value field of the function stab (the third after the header).
  const zel_size_type fun_value = 3 * 12 + 8;
  struct Case {
    const char *name;
    const reloc_howto_type *howto;
    bool ok;
    unsigned line;
  };
  const Case cases[] = {
      {"plain 32-bit relocation", &plain, true, 5},
      {"pc-relative relocation", &pcrel, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CaptureMessages capture;
    StandInFile g;
    asection *const gtext = g.add(".text", std::vector<unsigned char>(0x400, 0), ALLOC | CODE);
    const StabSections s = make_stabs(sample());
    g.add(".stab", s.stab);
    g.add(".stabstr", s.str);
    asymbol base{g.get(), "base", 0x1000, SYM_GLOBAL, gtext, {}};
    asymbol *base_ptr = &base;
    dwarf_test::standin_relocs() = {arelent{&base_ptr, fun_value, 0, c.howto}};
    const Answer a = lookup(g, gtext, 0x1104);
    dwarf_test::standin_relocs().clear();
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.line, c.line);
    if (!c.ok) {
      EXPECT_TRUE(capture.saw("Unsupported .stab relocation"));
      EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
    }
  }
}

TEST(StabsLineTest, NoStabsAndDamagedStabs) {
  StandInFile none;
  asection *const text = none.add(".text", std::vector<unsigned char>(0x10, 0), ALLOC | CODE);
  for (int i = 0; i < 2; ++i) {
    const Answer a = lookup(none, text, 0);
    EXPECT_TRUE(a.ok);
    EXPECT_FALSE(a.found);
  }
  // String offsets past the strings and cut sections give no bad reads.
  const StabSections s = make_stabs(sample());
  for (std::size_t cut = 0; cut <= s.str.size(); ++cut) {
    StandInFile f;
    asection *const t = f.add(".text", std::vector<unsigned char>(0x400, 0), ALLOC | CODE);
    Bytes str = s.str;
    str.b.resize(cut);
    Bytes stab = s.stab;
    stab.b.resize(stab.size() - cut % 12);
    f.add(".stab", stab);
    f.add(".stabstr", str);
    for (zel_vma off : {0x104, 0x205, 0x21a}) EXPECT_TRUE(lookup(f, t, off).ok);
  }
}

}  // namespace
