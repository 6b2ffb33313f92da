// The DWARF 2 to 4 line lookup on units, abbreviations and line programs
// that the tests write byte by byte, fed through a stand-in file.
#include "dwarf2.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dwarf_test_util.h"
#include "zel-dwarf.h"

namespace {

using dwarf_test::Bytes;
using dwarf_test::CaptureMessages;
using dwarf_test::StandInFile;

struct Abbrev {
  unsigned code;
  unsigned tag;
  bool children;
  std::vector<std::pair<unsigned, unsigned>> attrs;
};

Bytes abbrev_table(const std::vector<Abbrev> &abbrevs) {
  Bytes out;
  for (const Abbrev &a : abbrevs) {
    out.uleb(a.code).uleb(a.tag).u8(a.children ? 1 : 0);
    for (const auto &[name, form] : a.attrs) out.uleb(name).uleb(form);
    out.uleb(0).uleb(0);
  }
  out.uleb(0);
  return out;
}

// A 32-bit unit header around `dies`.
Bytes info_unit(const Bytes &dies, unsigned version = 4, unsigned addr_size = 8) {
  Bytes out;
  out.u32(0).u16(version).u32(0).u8(addr_size).raw(dies);
  out.patch32(0, static_cast<uint32_t>(out.size() - 4));
  return out;
}

struct LineFile {
  std::string name;
  unsigned dir;
};

Bytes line_program(const std::vector<std::string> &dirs, const std::vector<LineFile> &files,
                   const Bytes &program, unsigned version = 4) {
  static const unsigned char std_lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  constexpr unsigned opcode_base = 13;
  Bytes out;
  out.u32(0).u16(version).u32(0);
  const std::size_t header_start = out.size();
  out.u8(1);                    // minimum instruction length
  if (version >= 4) out.u8(1);  // operations per instruction
  out.u8(1).u8(static_cast<unsigned char>(-5)).u8(14).u8(opcode_base);
  for (unsigned i = 0; i + 1 < opcode_base; ++i) out.u8(std_lengths[i]);
  for (const std::string &d : dirs) out.str(d);
  out.u8(0);
  for (const LineFile &f : files) out.str(f.name).uleb(f.dir).uleb(0).uleb(0);
  out.u8(0);
  out.patch32(6, static_cast<uint32_t>(out.size() - header_start));
  out.raw(program);
  out.patch32(0, static_cast<uint32_t>(out.size() - 4));
  return out;
}

// Line-program operations.
struct Ops : Bytes {
  Ops &set_address(uint64_t a) {
    u8(0).uleb(9).u8(DW_LNE_set_address).u64(a);
    return *this;
  }
  Ops &advance_pc(uint64_t n) {
    u8(DW_LNS_advance_pc).uleb(n);
    return *this;
  }
  Ops &advance_line(int64_t n) {
    u8(DW_LNS_advance_line).sleb(n);
    return *this;
  }
  Ops &set_file(unsigned n) {
    u8(DW_LNS_set_file).uleb(n);
    return *this;
  }
  Ops &copy() {
    u8(DW_LNS_copy);
    return *this;
  }
  Ops &end_sequence() {
    u8(0).uleb(1).u8(DW_LNE_end_sequence);
    return *this;
  }
  // A row at `addr` with line `line`, from a fresh sequence state.
  Ops &row(uint64_t addr, unsigned line) {
    set_address(addr).advance_line(static_cast<int64_t>(line) - 1).copy();
    return advance_line(1 - static_cast<int64_t>(line));
  }
};

enum : unsigned { CU = 1, SUB = 2, INL = 3, ABSTRACT = 4, VAR = 5, BLOCK = 6 };

const std::vector<Abbrev> &scenario_abbrevs() {
  static const std::vector<Abbrev> abbrevs = {
      {CU,
       DW_TAG_compile_unit,
       true,
       {{DW_AT_name, DW_FORM_string},
        {DW_AT_comp_dir, DW_FORM_string},
        {DW_AT_language, DW_FORM_data1},
        {DW_AT_stmt_list, DW_FORM_sec_offset},
        {DW_AT_low_pc, DW_FORM_addr},
        {DW_AT_high_pc, DW_FORM_data4}}},
      {SUB,
       DW_TAG_subprogram,
       true,
       {{DW_AT_name, DW_FORM_string},
        {DW_AT_decl_file, DW_FORM_data1},
        {DW_AT_decl_line, DW_FORM_data1},
        {DW_AT_low_pc, DW_FORM_addr},
        {DW_AT_high_pc, DW_FORM_data4},
        {DW_AT_external, DW_FORM_flag_present}}},
      {INL,
       DW_TAG_inlined_subroutine,
       false,
       {{DW_AT_abstract_origin, DW_FORM_ref4},
        {DW_AT_low_pc, DW_FORM_addr},
        {DW_AT_high_pc, DW_FORM_addr},
        {DW_AT_call_file, DW_FORM_data1},
        {DW_AT_call_line, DW_FORM_data1}}},
      {ABSTRACT,
       DW_TAG_subprogram,
       false,
       {{DW_AT_name, DW_FORM_strp},
        {DW_AT_decl_file, DW_FORM_data1},
        {DW_AT_decl_line, DW_FORM_data1}}},
      {VAR,
       DW_TAG_variable,
       false,
       {{DW_AT_name, DW_FORM_string},
        {DW_AT_decl_file, DW_FORM_data1},
        {DW_AT_decl_line, DW_FORM_data1},
        {DW_AT_external, DW_FORM_flag_present},
        {DW_AT_location, DW_FORM_exprloc}}},
      {BLOCK,
       DW_TAG_lexical_block,
       true,
       {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}}},
  };
  return abbrevs;
}

// The sections of one unit "a.c" in /home/b, code 0x10 to 0x40:
//   outer (line 3) at 0x10-0x30, holding a lexical block 0x14-0x2c that
//   holds an inlined instance of inl (line 20) at 0x18-0x20, called from
//   line 7; a global variable gv (line 2) at 0x1000.
// Rows: 0x10 line 3, 0x14 line 4, 0x18 line 20, 0x20 line 8, end 0x40.
struct Scenario {
  Bytes abbrev = abbrev_table(scenario_abbrevs());
  Bytes str;
  Bytes info;
  Bytes line;

  Scenario() {
    str.str("").str("inl");
    Bytes dies;
    dies.uleb(CU).str("a.c").str("/home/b").u8(DW_LANG_C99).u32(0).u64(0x10).u32(0x30);
    dies.uleb(SUB).str("outer").u8(1).u8(3).u64(0x10).u32(0x20);
    dies.uleb(BLOCK).u64(0x14).u32(0x18);
    const std::size_t inl_ref_at = dies.size() + 1;
    dies.uleb(INL).u32(0).u64(0x18).u64(0x20).u8(1).u8(7);
    dies.uleb(0);  // end of block
    dies.uleb(0);  // end of outer
    // Unit-relative offset of the abstract entry: 11 header bytes first.
    const uint32_t abstract_off = static_cast<uint32_t>(dies.size() + 11);
    dies.uleb(ABSTRACT).u32(1).u8(1).u8(20);
    dies.uleb(VAR).str("gv").u8(1).u8(2).uleb(9).u8(DW_OP_addr).u64(0x1000);
    dies.uleb(0);
    dies.patch32(inl_ref_at, abstract_off);
    info = info_unit(dies);

    Ops ops;
    ops.set_address(0x10).advance_line(2).copy();
    ops.advance_pc(4).advance_line(1).copy();
    ops.advance_pc(4).advance_line(16).copy();
    ops.advance_pc(8).advance_line(-12).copy();
    ops.advance_pc(0x20).end_sequence();
    line = line_program({"src"}, {{"a.c", 1}}, ops);
  }

  void install(StandInFile &f) const {
    f.add(".text", std::vector<unsigned char>(0x40, 0x90), ALLOC | CODE);
    f.add(".data", std::vector<unsigned char>(0x10, 0), ALLOC | DATA);
    f.add(".debug_abbrev", abbrev);
    f.add(".debug_info", info);
    f.add(".debug_line", line);
    f.add(".debug_str", str);
  }
};

struct Answer {
  bool found = false;
  std::string file;
  std::string function;
  unsigned line = 0;
};

Answer nearest(StandInFile &f, asection *sec, zel_vma offset) {
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  unsigned discriminator = 0;
  Answer a;
  a.found =
      _zel_dwarf2_find_nearest_line(f.get(), nullptr, nullptr, sec, offset, &file, &function, &line,
                                    &discriminator, dwarf_debug_sections, 0, f.dwarf2());
  a.file = file != nullptr ? file : "";
  a.function = function != nullptr ? function : "";
  a.line = line;
  return a;
}

TEST(Dwarf2Test, NearestLineFunctionsAndInliners) {
  StandInFile f;
  Scenario().install(f);
  asection *const text = zel_get_section_by_name(f.get(), ".text");
  struct Case {
    const char *name;
    zel_vma offset;
    bool found;
    const char *file;
    const char *function;
    unsigned line;
  };
  const Case cases[] = {
      {"function start", 0x10, true, "/home/b/src/a.c", "outer", 3},
      {"inside first row", 0x13, true, "/home/b/src/a.c", "outer", 3},
      {"second row", 0x14, true, "/home/b/src/a.c", "outer", 4},
      {"inlined instance", 0x1a, true, "/home/b/src/a.c", "inl", 20},
      {"outside any function", 0x3f, true, "/home/b/src/a.c", "", 8},
      {"end of sequence", 0x40, false, "", "", 0},
      {"before the code", 0x0f, false, "", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = nearest(f, text, c.offset);
    EXPECT_EQ(a.found, c.found);
    EXPECT_EQ(a.file, c.file);
    EXPECT_EQ(a.function, c.function);
    EXPECT_EQ(a.line, c.line);
  }
  // Every lookup on a relocatable file puts the section addresses back.
  for (asection *s = f.get()->sections; s != nullptr; s = s->next) EXPECT_EQ(s->vma, 0u);

  // The call sites of the last lookup, from the innermost outward.
  nearest(f, text, 0x1a);
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  ASSERT_TRUE(_zel_dwarf2_find_inliner_info(f.get(), &file, &function, &line, f.dwarf2()));
  EXPECT_STREQ(file, "/home/b/src/a.c");
  EXPECT_STREQ(function, "outer");
  EXPECT_EQ(line, 7u);
  EXPECT_FALSE(_zel_dwarf2_find_inliner_info(f.get(), &file, &function, &line, f.dwarf2()));
  nearest(f, text, 0x12);
  EXPECT_FALSE(_zel_dwarf2_find_inliner_info(f.get(), &file, &function, &line, f.dwarf2()));
}

TEST(Dwarf2Test, SymbolModeWithAndWithoutHashTables) {
  // An executable, whose sections keep the addresses the variable's
  // location was written for.
  StandInFile f(EXEC_P);
  Scenario().install(f);
  asection *const text = zel_get_section_by_name(f.get(), ".text");
  asection *const data = zel_get_section_by_name(f.get(), ".data");
  asymbol outer{f.get(), "outer", 0x10, SYM_GLOBAL | SYM_FUNCTION, text, {}};
  asymbol inner{f.get(), "outer", 0x12, SYM_GLOBAL | SYM_FUNCTION, text, {}};
  asymbol gv{f.get(), "gv", 0x1000, SYM_GLOBAL | SYM_OBJECT, data, {}};
  asymbol gv_off{f.get(), "gv", 0x1004, SYM_GLOBAL | SYM_OBJECT, data, {}};
  asymbol nobody{f.get(), "nobody", 0x10, SYM_GLOBAL | SYM_FUNCTION, text, {}};
  struct Case {
    const char *name;
    asymbol *sym;
    bool found;
    unsigned line;
  };
  const Case cases[] = {
      {"function", &outer, true, 3},
      {"inside the function", &inner, true, 3},
      {"variable at its address", &gv, true, 2},
      {"variable elsewhere", &gv_off, false, 0},
      {"unknown name", &nobody, false, 0},
  };
  // Past the 100th lookup the name tables answer; the answers stay.
  for (int round = 0; round < 25; ++round)
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      const char *file = nullptr;
      unsigned line = 0;
      const bool found =
          _zel_dwarf2_find_nearest_line(f.get(), nullptr, c.sym, nullptr, 0, &file, nullptr, &line,
                                        nullptr, dwarf_debug_sections, 0, f.dwarf2());
      EXPECT_EQ(found, c.found);
      EXPECT_EQ(line, c.line);
      if (c.found) EXPECT_STREQ(file, "/home/b/src/a.c");
    }
}

TEST(Dwarf2Test, HeaderErrors) {
  Scenario s;
  struct Case {
    const char *name;
    Bytes info;
    const char *message;
  };
  Bytes unknown_abbrev;
  unknown_abbrev.uleb(9);
  Bytes padding;
  const Case cases[] = {
      {"version 5", info_unit(Bytes().uleb(CU), 5),
       "Dwarf Error: found dwarf version '5', this reader only handles version 2, 3 and 4 "
       "information."},
      {"address size 16", info_unit(Bytes().uleb(CU), 4, 16),
       "Dwarf Error: found address size '16', this reader can not handle sizes greater than "
       "'8'."},
      {"address size 1", info_unit(Bytes().uleb(CU), 4, 1),
       "Dwarf Error: found address size '1', this reader can only handle address sizes '2', '4' "
       "and '8'."},
      {"unknown abbreviation", info_unit(unknown_abbrev),
       "Dwarf Error: Could not find abbrev number 9."},
      {"version 0 is silent", info_unit(Bytes().uleb(CU), 0), nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CaptureMessages capture;
    StandInFile f;
    asection *const text = f.add(".text", std::vector<unsigned char>(0x40, 0), ALLOC | CODE);
    f.add(".debug_abbrev", s.abbrev);
    f.add(".debug_info", c.info);
    f.add(".debug_line", s.line);
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(nearest(f, text, 0x10).found);
    if (c.message != nullptr) {
      EXPECT_TRUE(capture.saw(c.message))
          << (dwarf_test::messages().empty() ? std::string("no message")
                                             : dwarf_test::messages().front());
      EXPECT_EQ(zel_get_error(), zel_error_bad_value);
    } else {
      EXPECT_TRUE(dwarf_test::messages().empty());
    }
  }
}

// A unit without functions whose line program is `line`.
void install_line_only(StandInFile &f, const Bytes &line, zel_vma low = 0, zel_vma high = 0) {
  static const std::vector<Abbrev> abbrevs = {
      {CU,
       DW_TAG_compile_unit,
       false,
       {{DW_AT_name, DW_FORM_string},
        {DW_AT_comp_dir, DW_FORM_string},
        {DW_AT_stmt_list, DW_FORM_sec_offset},
        {DW_AT_low_pc, DW_FORM_addr},
        {DW_AT_high_pc, DW_FORM_addr}}},
  };
  Bytes dies;
  dies.uleb(CU).str("a.c").str("/home/b").u32(0).u64(low).u64(high);
  f.add(".debug_abbrev", abbrev_table(abbrevs));
  f.add(".debug_info", info_unit(dies));
  f.add(".debug_line", line);
}

TEST(Dwarf2Test, LineTables) {
  struct Probe {
    zel_vma addr;
    unsigned line;
    const char *file;
  };
  struct Case {
    const char *name;
    Bytes line;
    std::vector<Probe> probes;
    const char *message;
  };
  Ops basic;
  basic.row(0x10, 1).row(0x14, 2).set_address(0x20).end_sequence();
  Ops replaced;
  replaced.row(0x10, 1).row(0x10, 5).set_address(0x20).end_sequence();
  Ops descending;
  descending.row(0x30, 3).row(0x10, 1).row(0x20, 2).set_address(0x40).end_sequence();
  Ops contained;
  contained.row(0x100, 1).set_address(0x200).end_sequence();
  contained.row(0x150, 50).set_address(0x180).end_sequence();
  Ops overlapping;
  overlapping.row(0x100, 1).set_address(0x200).end_sequence();
  overlapping.row(0x180, 60).set_address(0x300).end_sequence();
  Ops paths;
  paths.row(0x10, 1).set_file(2).row(0x14, 2).set_file(3).row(0x18, 3).set_file(0).row(0x1c, 4);
  paths.set_file(5).row(0x20, 5).set_address(0x30).end_sequence();
  const std::vector<LineFile> path_files = {{"a.c", 1}, {"a.c", 2}, {"a.c", 0}};

  const Case cases[] = {
      {"rows and the end of a sequence",
       line_program({}, {{"a.c", 0}}, basic),
       {{0x13, 1, "/home/b/a.c"},
        {0x14, 2, "/home/b/a.c"},
        {0x1f, 2, "/home/b/a.c"},
        {0x20, 0, ""},
        {0x0f, 0, ""}},
       nullptr},
      {"a second row at one address replaces the first",
       line_program({}, {{"a.c", 0}}, replaced),
       {{0x10, 5, "/home/b/a.c"}},
       nullptr},
      {"rows out of order are sorted",
       line_program({}, {{"a.c", 0}}, descending),
       {{0x10, 1, "/home/b/a.c"},
        {0x25, 2, "/home/b/a.c"},
        {0x35, 3, "/home/b/a.c"},
        {0x0f, 0, ""}},
       nullptr},
      {"a contained sequence is dropped",
       line_program({}, {{"a.c", 0}}, contained),
       {{0x160, 1, "/home/b/a.c"}},
       nullptr},
      {"an overlapping sequence starts later",
       line_program({}, {{"a.c", 0}}, overlapping),
       {{0x190, 1, "/home/b/a.c"}, {0x200, 60, "/home/b/a.c"}, {0x250, 60, "/home/b/a.c"}},
       nullptr},
      {"directories and file numbers",
       line_program({"src", "/usr/include"}, path_files, paths),
       {{0x10, 1, "/home/b/src/a.c"},
        {0x14, 2, "/usr/include/a.c"},
        {0x18, 3, "/home/b/a.c"},
        {0x1c, 4, "<unknown>"},
        {0x20, 5, "<unknown>"}},
       "Dwarf Error: mangled line number section (bad file number)."},
      {"version 5 program",
       line_program({}, {{"a.c", 0}}, basic, 5),
       {{0x10, 0, ""}},
       "Dwarf Error: Unhandled .debug_line version 5."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CaptureMessages capture;
    StandInFile f;
    asection *const text = f.add(".text", std::vector<unsigned char>(0x400, 0), ALLOC | CODE);
    install_line_only(f, c.line);
    for (const Probe &p : c.probes) {
      SCOPED_TRACE(p.addr);
      const Answer a = nearest(f, text, p.addr);
      EXPECT_EQ(a.found, p.line != 0);
      EXPECT_EQ(a.line, p.line);
      EXPECT_EQ(a.file, p.file);
    }
    if (c.message != nullptr) EXPECT_TRUE(capture.saw(c.message));
  }
}

TEST(Dwarf2Test, RelocatableSectionsArePlacedDuringALookup) {
  // .text holds 10 bytes; .data (alignment 4) then starts at 12 while a
  // lookup runs, where the line program describes it.
  StandInFile f;
  Ops ops;
  ops.row(12, 5).set_address(16).end_sequence();
  f.add(".text", std::vector<unsigned char>(10, 0), ALLOC | CODE);
  asection *const data = f.add(".data", std::vector<unsigned char>(4, 0), ALLOC | DATA, 0, 2);
  install_line_only(f, line_program({}, {{"a.c", 0}}, ops));
  const Answer a = nearest(f, data, 0);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, 5u);
  for (asection *s = f.get()->sections; s != nullptr; s = s->next) EXPECT_EQ(s->vma, 0u);

  // An executable keeps its addresses; moving a section rebuilds the state.
  StandInFile exec(EXEC_P);
  Ops exec_ops;
  exec_ops.row(0x1000, 7).row(0x2000, 9).set_address(0x2010).end_sequence();
  asection *const text =
      exec.add(".text", std::vector<unsigned char>(0x10, 0), ALLOC | CODE, 0x1000);
  install_line_only(exec, line_program({}, {{"a.c", 0}}, exec_ops));
  EXPECT_EQ(nearest(exec, text, 4).line, 7u);
  text->vma = 0x2000;
  EXPECT_EQ(nearest(exec, text, 4).line, 9u);
  EXPECT_EQ(text->vma, 0x2000u);
}

TEST(Dwarf2Test, RangesAndTwoUnits) {
  // Unit 1 covers 0x4010-0x4020 and 0x4030-0x4040 through a range list
  // with a base address selection; unit 2 covers 0x4000-0x5000.  An address
  // both hold is answered by the tighter line sequence.
  static const std::vector<Abbrev> abbrevs = {
      {CU,
       DW_TAG_compile_unit,
       false,
       {{DW_AT_name, DW_FORM_string},
        {DW_AT_stmt_list, DW_FORM_sec_offset},
        {DW_AT_ranges, DW_FORM_sec_offset}}},
      {SUB,
       DW_TAG_compile_unit,
       false,
       {{DW_AT_name, DW_FORM_string},
        {DW_AT_stmt_list, DW_FORM_sec_offset},
        {DW_AT_low_pc, DW_FORM_addr},
        {DW_AT_high_pc, DW_FORM_data4}}},
  };
  Ops first;
  first.row(0x4010, 11).set_address(0x4020).end_sequence();
  first.row(0x4030, 12).set_address(0x4040).end_sequence();
  Ops second;
  second.row(0x4000, 21).set_address(0x5000).end_sequence();
  Bytes line = line_program({}, {{"one.c", 0}}, first);
  const uint32_t second_line = static_cast<uint32_t>(line.size());
  line.raw(line_program({}, {{"two.c", 0}}, second));
  Bytes ranges;
  ranges.u64(~0ull).u64(0x4000).u64(0x10).u64(0x20).u64(0x30).u64(0x40).u64(0).u64(0);
  Bytes info = info_unit(Bytes().uleb(CU).str("one.c").u32(0).u32(0));
  info.raw(info_unit(Bytes().uleb(SUB).str("two.c").u32(second_line).u64(0x4000).u32(0x1000)));

  StandInFile f(EXEC_P);
  asection *const text = f.add(".text", std::vector<unsigned char>(0x2000, 0), ALLOC | CODE);
  f.add(".debug_abbrev", abbrev_table(abbrevs));
  f.add(".debug_info", info);
  f.add(".debug_line", line);
  f.add(".debug_ranges", ranges);
  struct Case {
    zel_vma addr;
    const char *file;
    unsigned line;
  };
  const Case cases[] = {
      {0x4800, "two.c", 21}, {0x4015, "one.c", 11}, {0x4035, "one.c", 12},
      {0x4025, "two.c", 21}, {0x4015, "one.c", 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.addr);
    const Answer a = nearest(f, text, c.addr);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.file, c.file);
    EXPECT_EQ(a.line, c.line);
  }
}

TEST(Dwarf2Test, DamagedSectionsNeverCrash) {
  // Every truncation and a few byte values at every position of the unit
  // and the line program: answers or failures, never a bad read.
  const Scenario s;
  const std::vector<unsigned char> values = {0x00, 0x7f, 0x80, 0xff};
  struct Target {
    const char *name;
    Bytes Scenario::*bytes;
  };
  const Target targets[] = {{"info", &Scenario::info},
                            {"line", &Scenario::line},
                            {"abbrev", &Scenario::abbrev},
                            {"str", &Scenario::str}};
  CaptureMessages capture;
  for (const Target &t : targets) {
    const std::size_t size = (s.*t.bytes).size();
    for (std::size_t pos = 0; pos <= size; ++pos)
      for (std::size_t v = 0; v <= values.size(); ++v) {
        Scenario damaged = s;
        Bytes &bytes = damaged.*t.bytes;
        if (v == values.size()) {
          bytes.b.resize(pos);
        } else if (pos < size) {
          bytes.b[pos] = values[v];
        } else {
          continue;
        }
        StandInFile f;
        damaged.install(f);
        asection *const text = zel_get_section_by_name(f.get(), ".text");
        asection *const data = zel_get_section_by_name(f.get(), ".data");
        for (zel_vma off : {0x10, 0x1a, 0x3f}) nearest(f, text, off);
        const char *file = nullptr;
        const char *function = nullptr;
        unsigned line = 0;
        while (_zel_dwarf2_find_inliner_info(f.get(), &file, &function, &line, f.dwarf2())) {
        }
        asymbol outer{f.get(), "outer", 0x10, SYM_GLOBAL | SYM_FUNCTION, text, {}};
        asymbol gv{f.get(), "gv", 0x1000, SYM_GLOBAL | SYM_OBJECT, data, {}};
        _zel_dwarf2_find_nearest_line(f.get(), nullptr, &outer, nullptr, 0, &file, nullptr, &line,
                                      nullptr, dwarf_debug_sections, 0, f.dwarf2());
        _zel_dwarf2_find_nearest_line(f.get(), nullptr, &gv, nullptr, 0, &file, nullptr, &line,
                                      nullptr, dwarf_debug_sections, 0, f.dwarf2());
      }
  }
}

TEST(Dwarf2Test, MissingSectionsAndLinkOncePieces) {
  const Scenario s;
  {
    // No debugging information at all: silently nothing.
    CaptureMessages capture;
    StandInFile f;
    asection *const text = f.add(".text", std::vector<unsigned char>(0x40, 0), ALLOC | CODE);
    EXPECT_FALSE(nearest(f, text, 0x10).found);
    EXPECT_TRUE(dwarf_test::messages().empty());
  }
  {
    CaptureMessages capture;
    StandInFile f;
    asection *const text = f.add(".text", std::vector<unsigned char>(0x40, 0), ALLOC | CODE);
    f.add(".debug_info", s.info);
    EXPECT_FALSE(nearest(f, text, 0x10).found);
    EXPECT_TRUE(capture.saw("Dwarf Error: Can't find .debug_abbrev section."));
  }
  {
    // Two link-once pieces are read as one, in section order.
    StandInFile f;
    asection *const text = f.add(".text", std::vector<unsigned char>(0x40, 0), ALLOC | CODE);
    Bytes padding;
    padding.u32(0).u32(0);
    f.add(".gnu.linkonce.wi.first", padding);
    f.add(".gnu.linkonce.wi.second", s.info);
    f.add(".debug_abbrev", s.abbrev);
    f.add(".debug_line", s.line);
    f.add(".debug_str", s.str);
    const Answer a = nearest(f, text, 0x14);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.line, 4u);
    EXPECT_EQ(a.function, "outer");
  }
}

TEST(Dwarf2Test, ReferencesAndSymbolNames) {
  // A C++ unit: f has no linkage name, so the ELF symbol at its start names
  // it; g's DW_AT_specification refers to itself, h's is a section offset of 0.
  enum : unsigned { SELF = 7, ZERO = 8 };
  const std::vector<Abbrev> abbrevs = {
      {CU,
       DW_TAG_compile_unit,
       true,
       {{DW_AT_name, DW_FORM_string},
        {DW_AT_language, DW_FORM_data1},
        {DW_AT_stmt_list, DW_FORM_sec_offset}}},
      {SUB,
       DW_TAG_subprogram,
       false,
       {{DW_AT_name, DW_FORM_string},
        {DW_AT_low_pc, DW_FORM_addr},
        {DW_AT_high_pc, DW_FORM_data4}}},
      {SELF,
       DW_TAG_subprogram,
       false,
       {{DW_AT_specification, DW_FORM_ref4},
        {DW_AT_low_pc, DW_FORM_addr},
        {DW_AT_high_pc, DW_FORM_data4}}},
      {ZERO,
       DW_TAG_subprogram,
       false,
       {{DW_AT_specification, DW_FORM_ref_addr},
        {DW_AT_low_pc, DW_FORM_addr},
        {DW_AT_high_pc, DW_FORM_data4}}},
  };
  Bytes dies;
  dies.uleb(CU).str("f.cc").u8(DW_LANG_C_plus_plus).u32(0);
  dies.uleb(SUB).str("f").u64(0x10).u32(0x10);
  const uint32_t self_off = static_cast<uint32_t>(dies.size() + 11);
  dies.uleb(SELF).u32(self_off).u64(0x20).u32(0x10);
  dies.uleb(ZERO).u32(0).u64(0x30).u32(0x10);
  dies.uleb(0);
  Ops ops;
  ops.row(0x10, 1).row(0x20, 2).row(0x30, 3).set_address(0x40).end_sequence();

  CaptureMessages capture;
  StandInFile f(EXEC_P);
  asection *const text = f.add(".text", std::vector<unsigned char>(0x40, 0), ALLOC | CODE);
  f.add(".debug_abbrev", abbrev_table(abbrevs));
  f.add(".debug_info", info_unit(dies));
  f.add(".debug_line", line_program({}, {{"f.cc", 0}}, ops));
  elf_symbol_type mangled{};
  mangled.symbol = {f.get(), "_Z1fv", 0x10, SYM_GLOBAL | SYM_FUNCTION, text, {}};
  mangled.internal_elf_sym.st_size = 0x10;
  asymbol *symbols[] = {&mangled.symbol, nullptr};
  struct Case {
    zel_vma offset;
    const char *function;
    unsigned line;
  };
  const Case cases[] = {{0x14, "_Z1fv", 1}, {0x18, "_Z1fv", 1}, {0x24, "", 2}, {0x34, "", 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    const char *file = nullptr;
    const char *function = nullptr;
    unsigned line = 0;
    EXPECT_TRUE(_zel_dwarf2_find_nearest_line(f.get(), symbols, nullptr, text, c.offset, &file,
                                              &function, &line, nullptr, dwarf_debug_sections, 0,
                                              f.dwarf2()));
    EXPECT_STREQ(function != nullptr ? function : "", c.function);
    EXPECT_EQ(line, c.line);
  }
  EXPECT_TRUE(capture.saw("Dwarf Error: Invalid abstract instance DIE ref."));
}

TEST(Dwarf2Test, SymbolBias) {
  StandInFile f(EXEC_P);
  Scenario().install(f);
  asection *const text = zel_get_section_by_name(f.get(), ".text");
  EXPECT_EQ(_zel_dwarf2_find_symbol_bias(nullptr, f.dwarf2()), 0);
  ASSERT_TRUE(nearest(f, text, 0x12).found);
  // The symbol table puts outer at 0x8; the debugging information at 0x10.
  asymbol outer{f.get(), "outer", 0x8, SYM_GLOBAL | SYM_FUNCTION, text, {}};
  asymbol *symbols[] = {&outer, nullptr};
  EXPECT_EQ(_zel_dwarf2_find_symbol_bias(symbols, f.dwarf2()), 8);
}

// An ELF symbol as the symbol reader makes it, with its size.
elf_symbol_type elf_symbol(zel *azel, const char *name, zel_vma value, zel_vma size, flagword flags,
                           asection *sec) {
  elf_symbol_type sym{};
  sym.symbol = {azel, name, value, flags, sec, {}};
  sym.internal_elf_sym.st_size = size;
  return sym;
}

TEST(Dwarf2Test, ElfFindFunction) {
  StandInFile f;
  asection *const text = f.add(".text", std::vector<unsigned char>(0x40, 0), ALLOC | CODE);
  zel *const z = f.get();
  elf_symbol_type syms[] = {
      elf_symbol(z, "a.c", 0, 0, SYM_LOCAL | SYM_FILE, zel_abs_section_ptr),
      elf_symbol(z, "la", 0x0, 0x10, SYM_LOCAL | SYM_FUNCTION, text),
      elf_symbol(z, "g1", 0x10, 0x4, SYM_GLOBAL | SYM_FUNCTION, text),
      elf_symbol(z, "g1big", 0x10, 0x8, SYM_GLOBAL | SYM_FUNCTION, text),
      elf_symbol(z, "b.c", 0, 0, SYM_LOCAL | SYM_FILE, zel_abs_section_ptr),
      elf_symbol(z, "g2", 0x20, 0x10, SYM_GLOBAL | SYM_FUNCTION, text),
      elf_symbol(z, "l2", 0x30, 0x10, SYM_LOCAL | SYM_FUNCTION, text),
      elf_symbol(z, "obj", 0x38, 0x8, SYM_GLOBAL | SYM_OBJECT, text),
  };
  std::vector<asymbol *> table;
  for (elf_symbol_type &s : syms) table.push_back(&s.symbol);
  table.push_back(nullptr);
  struct Case {
    const char *name;
    zel_vma offset;
    const char *function;
    const char *file;
  };
  const Case cases[] = {
      {"local function after the first file symbol", 0x4, "la", "a.c"},
      {"the larger function at one start", 0x12, "g1big", "a.c"},
      {"from the cache", 0x13, "g1big", "a.c"},
      {"global after a second file symbol", 0x24, "g2", nullptr},
      {"local after a second file symbol", 0x3c, "l2", "b.c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const char *file = "unset";
    const char *function = nullptr;
    asymbol *const sym = _zel_elf_find_function(z, table.data(), text, c.offset, &file, &function);
    ASSERT_NE(sym, nullptr);
    EXPECT_STREQ(function, c.function);
    EXPECT_STREQ(file, c.file);
  }
  EXPECT_EQ(_zel_elf_find_function(z, nullptr, text, 0, nullptr, nullptr), nullptr);
}

}  // namespace
