// The DWARF 1 line lookup on `.debug` and `.line` bytes that the tests
// write, fed through a stand-in ELF-flavoured file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dwarf_test_util.h"
#include "zel-dwarf.h"

namespace {

using dwarf_test::Bytes;
using dwarf_test::StandInFile;

constexpr unsigned TAG_compile_unit = 0x11;
constexpr unsigned TAG_global_subroutine = 0x06;
constexpr unsigned TAG_subroutine = 0x14;
constexpr unsigned AT_sibling = 0x0012;
constexpr unsigned AT_name = 0x0038;
constexpr unsigned AT_stmt_list = 0x0106;
constexpr unsigned AT_low_pc = 0x0111;
constexpr unsigned AT_high_pc = 0x0121;
constexpr unsigned AT_block2_unused = 0x0203;

// One entry: its length, its tag and its attributes.
struct Entry {
  unsigned tag;
  std::string name;
  uint32_t low, high;
  bool stmt_list;
  std::size_t sibling_index;  // entry index of the sibling, 0 for none
};

Bytes debug_section(const std::vector<Entry> &entries, std::size_t trailing_padding) {
  std::vector<Bytes> bodies;
  for (const Entry &e : entries) {
    Bytes b;
    b.u32(0).u16(e.tag);
    b.u16(AT_name).str(e.name);
    b.u16(AT_low_pc).u32(e.low).u16(AT_high_pc).u32(e.high);
    b.u16(AT_block2_unused).u16(2).u16(0xbeef);
    if (e.stmt_list) b.u16(AT_stmt_list).u32(0);
    b.u16(AT_sibling).u32(0);
    b.patch32(0, static_cast<uint32_t>(b.size()));
    bodies.push_back(b);
  }
  std::vector<std::size_t> offsets;
  std::size_t at = 0;
  for (const Bytes &b : bodies) {
    offsets.push_back(at);
    at += b.size();
  }
  offsets.push_back(at);
  Bytes out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Bytes b = bodies[i];
    if (entries[i].sibling_index != 0)
      b.patch32(b.size() - 4, static_cast<uint32_t>(offsets[entries[i].sibling_index]));
    out.raw(b);
  }
  if (trailing_padding != 0) {
    // The padding entry itself ends before a last, short one.
    out.u32(static_cast<uint32_t>(trailing_padding));
    for (std::size_t i = 4; i < trailing_padding; ++i) out.u8(0);
    out.u32(4);
  }
  return out;
}

// Rows at 0x100 (line 3) and 0x108 (line 4).
Bytes line_section() {
  Bytes out;
  out.u32(8 + 2 * 10).u32(0x100);
  out.u32(3).u16(0).u32(0);
  out.u32(4).u16(0).u32(8);
  return out;
}

struct Answer {
  bool found;
  std::string file, function;
  unsigned line;
};

Answer lookup(StandInFile &f, asection *text, zel_vma offset) {
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  const bool found =
      _zel_dwarf1_find_nearest_line(f.get(), nullptr, text, offset, &file, &function, &line);
  return {found, file != nullptr ? file : "", function != nullptr ? function : "", line};
}

TEST(Dwarf1Test, UnitsFunctionsAndLines) {
  // The unit (0) holds f (1) and g (2); a padding entry follows.
  const std::vector<Entry> entries = {
      {TAG_compile_unit, "one.c", 0x100, 0x200, true, 3},
      {TAG_global_subroutine, "f", 0x100, 0x10c, false, 2},
      {TAG_subroutine, "g", 0x10c, 0x120, false, 3},
  };
  StandInFile f;
  asection *const text = f.add(".text", std::vector<unsigned char>(0x400, 0), ALLOC | CODE);
  f.add(".debug", debug_section(entries, 8));
  f.add(".line", line_section());
  struct Case {
    const char *name;
    zel_vma offset;
    Answer want;
  };
  const Case cases[] = {
      {"first row", 0x104, {true, "one.c", "f", 3}},
      {"the last row only ends a range", 0x108, {true, "", "f", 0}},
      {"function without a line", 0x110, {true, "", "g", 0}},
      {"inside the unit, outside functions and rows", 0x150, {false, "", "", 0}},
      {"outside every unit", 0x300, {false, "", "", 0}},
      {"again the first row", 0x100, {true, "one.c", "f", 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = lookup(f, text, c.offset);
    EXPECT_EQ(a.found, c.want.found);
    EXPECT_EQ(a.file, c.want.file);
    EXPECT_EQ(a.function, c.want.function);
    EXPECT_EQ(a.line, c.want.line);
  }
}

TEST(Dwarf1Test, DamagedOrMissingSections) {
  const std::vector<Entry> unit_only = {{TAG_compile_unit, "one.c", 0x100, 0x200, true, 0}};
  // A unit whose sibling points back at itself.
  const std::vector<Entry> looping = {{TAG_compile_unit, "one.c", 0x400, 0x500, true, 0},
                                      {TAG_compile_unit, "two.c", 0x600, 0x700, true, 1}};
  struct Case {
    const char *name;
    Bytes debug;
    bool with_line;
  };
  const Case cases[] = {
      {"an entry ending at the end of the section is not read", debug_section(unit_only, 0), true},
      {"no .line section", debug_section(unit_only, 8), false},
      {"a sibling that does not lead forward", debug_section(looping, 8), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StandInFile f;
    asection *const text = f.add(".text", std::vector<unsigned char>(0x400, 0), ALLOC | CODE);
    f.add(".debug", c.debug);
    if (c.with_line) f.add(".line", line_section());
    EXPECT_FALSE(lookup(f, text, 0x104).found);
    EXPECT_FALSE(lookup(f, text, 0x104).found);
  }
  StandInFile none;
  asection *const text = none.add(".text", std::vector<unsigned char>(0x10, 0), ALLOC | CODE);
  EXPECT_FALSE(lookup(none, text, 0).found);
}

TEST(Dwarf1Test, TruncatedSectionsNeverCrash) {
  const std::vector<Entry> entries = {
      {TAG_compile_unit, "one.c", 0x100, 0x200, true, 3},
      {TAG_global_subroutine, "f", 0x100, 0x10c, false, 2},
      {TAG_subroutine, "g", 0x10c, 0x120, false, 3},
  };
  const Bytes debug = debug_section(entries, 8);
  const Bytes line = line_section();
  for (std::size_t cut = 0; cut < debug.size() + line.size(); ++cut) {
    Bytes d = debug;
    Bytes l = line;
    if (cut < d.size())
      d.b.resize(cut);
    else
      l.b.resize(cut - d.size());
    StandInFile f;
    asection *const text = f.add(".text", std::vector<unsigned char>(0x400, 0), ALLOC | CODE);
    f.add(".debug", d);
    f.add(".line", l);
    for (zel_vma off : {0x100, 0x104, 0x110}) lookup(f, text, off);
  }
}

}  // namespace
