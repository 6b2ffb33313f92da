// The location-list, range-list and address-range displays, over hand-made
// units and over what the compiler and linker write.
#include "dwarf_test_support.h"

using namespace dwarf_test;

namespace {

// Abbreviations: 1 a compile unit with low_pc and ranges, 2 a variable with
// a location list.
bytes list_abbrevs() {
  bytes b;
  b.uleb(1).uleb(DW_TAG_compile_unit).u8(1);
  b.uleb(DW_AT_low_pc).uleb(DW_FORM_addr).uleb(DW_AT_ranges).uleb(DW_FORM_sec_offset).uleb(0).uleb(0);
  b.uleb(2).uleb(DW_TAG_variable).u8(0);
  b.uleb(DW_AT_location).uleb(DW_FORM_sec_offset).uleb(0).uleb(0);
  b.u8(0);
  return b;
}

// One unit at base 0x1000 with a range list at `ranges` and variables whose
// location lists are at `locs`.
bytes list_unit(uint32_t ranges, std::vector<uint32_t> locs) {
  bytes dies;
  dies.uleb(1).u64(0x1000).u32(ranges);
  for (uint32_t l : locs) dies.uleb(2).u32(l);
  dies.u8(0);
  return unit32(4, 0, 8, dies);
}

void load_units(const bytes &info_bytes) {
  load(abbrev, list_abbrevs());
  load(info, info_bytes);
}

// A plain location list: one range with DW_OP_reg0, then the end.
bytes loc_list(uint64_t begin, uint64_t end) {
  bytes b;
  b.u64(begin).u64(end).u16(1).u8(0x50).u64(0).u64(0);
  return b;
}

template <typename F>
output run(dwarf_section_display_enum row, const bytes &section, F &&display) {
  load(row, section);
  int result = -1;
  output o = capture([&] { result = display(&debug_displays[row].section, nullptr); });
  o.out += "result=" + std::to_string(result) + "\n";
  return o;
}

TEST(ListsDisplay, LocationLists) {
  struct Case {
    const char *name;
    std::vector<uint32_t> locs;
    bytes section;
    std::string out;  // after the heading
    std::string err;
  };
  bytes two = loc_list(0x10, 0x20);
  two.append(loc_list(0x30, 0x30));
  bytes gap = loc_list(0x10, 0x20);
  gap.u32(0).append(loc_list(0x20, 0x10));
  bytes base;
  base.u64(~0ull).u64(0x5000).append(loc_list(1, 2));
  bytes unterminated;
  unterminated.u64(0x10).u64(0x20).u16(40).u8(0x50);

  const std::string list0 =
      "    00000000 0000000000001010 0000000000001020 (DW_OP_reg0 (rax))\n"
      "    00000013 <End of list>\n";
  const Case cases[] = {
      {"a list shared by two variables is printed once", {0, 0}, two,
       list0, "vask: Warning: There are 35 unused bytes at the end of section .debug_loc\n"},
      {"lists out of order are sorted; equal ends print start == end", {35, 0}, two,
       list0 +
           "    00000023 0000000000001030 0000000000001030 (DW_OP_reg0 (rax)) (start == end)\n"
           "    00000036 <End of list>\n",
       "vask: Warning: Location lists in .debug_loc section start at 0x23\n"},
      {"a hole between lists is reported", {0, 39}, gap,
       list0 +
           "    00000027 0000000000001020 0000000000001010 (DW_OP_reg0 (rax)) (start > end)\n"
           "    0000003a <End of list>\n",
       "vask: Warning: There is a hole [0x23 - 0x27] in .debug_loc section.\n"},
      {"a base address selection moves the base", {0}, base,
       "    00000000 ffffffffffffffff 0000000000005000 (base address)\n"
       "    00000010 0000000000005001 0000000000005002 (DW_OP_reg0 (rax))\n"
       "    00000023 <End of list>\n",
       ""},
      {"an offset beyond the section", {0, 400}, loc_list(0x10, 0x20), list0,
       "vask: Warning: There is a hole [0x23 - 0x190] in .debug_loc section.\n"
       "vask: Warning: Offset 0x190 is bigger than .debug_loc section size.\n"},
      {"an expression longer than the section", {0}, unterminated, "    00000000 ",
       "vask: Warning: Location list starting at offset 0x0 is not terminated.\n"
       "vask: Warning: There are 3 unused bytes at the end of section .debug_loc\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    load_units(list_unit(0, c.locs));
    const output o = run(loc, c.section, display_debug_loc);
    EXPECT_EQ(o.out, "Contents of the .debug_loc section:\n\n"
                     "    Offset   Begin            End              Expression\n" +
                         c.out + "\nresult=1\n");
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(ListsDisplay, ZeroPairsWithRelocationsAreRanges) {
  reset_displays();
  load_units(list_unit(0, {0}));
  bytes b;
  b.u64(0).u64(0).u16(1).u8(0x50).u64(0).u64(0);
  load(loc, b);
  dwarf_section *const sec = &debug_displays[loc].section;
  arelent begin{nullptr, 0, 0, nullptr};
  arelent end{nullptr, 8, 0, nullptr};
  auto **relocs = static_cast<arelent **>(std::malloc(3 * sizeof(arelent *)));
  relocs[0] = &begin;
  relocs[1] = &end;
  relocs[2] = nullptr;
  sec->reloc_info = relocs;
  sec->num_relocs = 2;
  const output o = capture([&] { display_debug_loc(sec, nullptr); });
  free_debug_section(loc);
  EXPECT_NE(o.out.find(" Warning: This section has relocations - addresses seen here may not be "
                       "accurate.\n\n"),
            std::string::npos);
  EXPECT_NE(o.out.find("    00000000 0000000000001000 0000000000001000 (DW_OP_reg0 (rax)) (start == end)\n"
                       "    00000013 <End of list>\n"),
            std::string::npos)
      << o.out;
}

TEST(ListsDisplay, SplitLocationLists) {
  reset_displays();
  load_units(list_unit(0, {0}));
  bytes b;
  b.u8(DW_LLE_GNU_base_address_selection_entry).uleb(3);
  b.u8(DW_LLE_GNU_start_length_entry).uleb(4).u32(0x10).u16(1).u8(0x51);
  b.u8(DW_LLE_GNU_start_end_entry).uleb(5).uleb(6).u16(1).u8(0x52);
  b.u8(DW_LLE_GNU_end_of_list_entry);
  load(loc_dwo, b);
  dwarf_section *const sec = &debug_displays[loc_dwo].section;
  const output o = capture([&] { display_debug_loc(sec, nullptr); });
  EXPECT_EQ(o.out,
            "Contents of the .debug_loc.dwo section:\n\n"
            "    Offset   Begin            End              Expression\n"
            "    00000000      [3]          (base address selection entry)\n"
            "    00000002      [4] 00000010 (DW_OP_reg1 (rdx))\n"
            "    0000000b      [5]      [6] (DW_OP_reg2 (rcx))\n"
            "    00000011 <End of list>\n\n");
  EXPECT_EQ(o.err, "");
}

TEST(ListsDisplay, EmptySectionsAndMissingUnits) {
  reset_displays();
  output o = run(loc, bytes{}, display_debug_loc);
  EXPECT_EQ(o.out, "\nThe .debug_loc section is empty.\nresult=0\n");
  o = run(ranges, bytes{}, display_debug_ranges);
  EXPECT_EQ(o.out, "\nThe .debug_ranges section is empty.\nresult=0\n");
  o = run(ranges, bytes{}.u64(0).u64(0), display_debug_ranges);
  EXPECT_EQ(o.out, "result=0\n");
  EXPECT_EQ(o.err, "vask: Warning: Unable to load/parse the .debug_info section, so cannot "
                   "interpret the .debug_ranges section.\n");
}

TEST(ListsDisplay, RangeLists) {
  bytes list;
  list.u64(0x10).u64(0x20).u64(~0ull).u64(0x5000).u64(1).u64(2).u64(0).u64(0);
  const std::string body =
      "    00000000 0000000000001010 0000000000001020 \n"
      "    00000000 ffffffffffffffff 0000000000005000 (base address)\n"
      "    00000000 0000000000005001 0000000000005002 \n"
      "    00000000 <End of list>\n";
  struct Case {
    const char *name;
    int check;
    std::string out;
  };
  const Case cases[] = {
      {"a list shared by two units prints twice without checks", 0, body + body},
      {"and once with them", 1, body},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    dwarf_check = c.check;
    bytes units = list_unit(0, {});
    units.append(list_unit(0, {}));
    load_units(units);
    const output o = run(ranges, list, display_debug_ranges);
    dwarf_check = 0;
    EXPECT_EQ(o.out, "Contents of the .debug_ranges section:\n\n    Offset   Begin    End\n" + c.out +
                         "\nresult=1\n");
    EXPECT_EQ(o.err, "");
  }
}

TEST(ListsDisplay, AddressRanges) {
  struct Case {
    const char *name;
    bytes section;
    std::string out;
    std::string err;
  };
  bytes table;
  table.u32(44).u16(2).u32(0).u8(8).u8(0).u32(0).u64(0x1000).u64(0x30).u64(0).u64(0);
  bytes padded = table;
  padded.u32(0).u32(0).u32(0);
  bytes v4;
  v4.u32(20).u16(4).u32(0).u8(8).u8(0);
  bytes odd;
  odd.u32(20).u16(2).u32(0).u8(2).u8(1);
  bytes wrong_offset;
  wrong_offset.u32(28).u16(2).u32(0x40).u8(4).u8(0).u32(0).u32(0x10).u32(0x4).u32(0).u32(0);
  const std::string header =
      "  Length:                   44\n  Version:                  2\n"
      "  Offset into .debug_info:  0x0\n  Pointer Size:             8\n"
      "  Segment Size:             0\n";
  const std::string tuples =
      "\n    Address            Length\n"
      "    0000000000001000 0000000000000030 \n"
      "    0000000000000000 0000000000000000 \n";
  const Case cases[] = {
      {"tuples start at twice their width from the table", table, header + tuples, ""},
      {"a version 0 table at the end is padding", padded, header + tuples, ""},
      {"version 4 is refused", v4, "", "vask: Warning: Only DWARF 2 and 3 aranges are currently supported.\n"},
      {"a tuple width that is no power of two", odd,
       "  Length:                   20\n  Version:                  2\n"
       "  Offset into .debug_info:  0x0\n  Pointer Size:             2\n"
       "  Segment Size:             1\n",
       "vask: Warning: Pointer size + Segment size is not a power of two.\n"},
      {"an offset that names no unit", wrong_offset,
       "  Length:                   28\n  Version:                  2\n"
       "  Offset into .debug_info:  0x40\n  Pointer Size:             4\n"
       "  Segment Size:             0\n"
       "\n    Address    Length\n    00000010 00000004 \n    00000000 00000000 \n",
       "vask: Warning: .debug_info offset of 0x40 in .debug_aranges section does not point to a CU "
       "header.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    load_units(list_unit(0, {}));
    const output o = run(aranges, c.section, display_debug_aranges);
    EXPECT_EQ(o.out, "Contents of the .debug_aranges section:\n\n" + c.out + "\nresult=1\n");
    EXPECT_EQ(o.err, c.err);
  }
}

// The number of plain location lists laid end to end from offset 0.
int count_location_lists(const std::vector<unsigned char> &s) {
  int lists = 0;
  size_t p = 0;
  while (p + 16 <= s.size()) {
    const uint64_t begin = elf64_sections::get(s, p, 8);
    const uint64_t end = elf64_sections::get(s, p + 8, 8);
    p += 16;
    if (begin == 0 && end == 0) {
      lists++;
      continue;
    }
    if (begin == ~0ull) continue;
    p += 2 + elf64_sections::get(s, p, 2);
  }
  return lists;
}

int count_lines(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

TEST(ListsDisplay, LinkedCompilerOutput) {
  scratch_dir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_TRUE(write_file(dir.file("lists.c"),
                         "int g(int);\n"
                         "int f(int a, int b) { int c = g(a); return g(c + b) * a; }\n"
                         "int h(int a) { return g(a) + g(a + 1); }\n"));
  ASSERT_TRUE(run_compiler(dir, "clang",
                           "-O2 -gdwarf-4 -ffunction-sections -fPIC -shared -nostdlib "
                           "-fuse-ld=lld lists.c -o lists.so"));
  elf64_sections elf;
  ASSERT_TRUE(elf.read(dir.file("lists.so")));
  ASSERT_TRUE(elf.has(".debug_loc"));
  ASSERT_TRUE(elf.has(".debug_ranges"));

  reset_displays();
  ASSERT_TRUE(elf.load_into(abbrev, ".debug_abbrev"));
  ASSERT_TRUE(elf.load_into(info, ".debug_info"));
  ASSERT_TRUE(elf.load_into(loc, ".debug_loc"));
  output o = capture([&] { display_debug_loc(&debug_displays[loc].section, nullptr); });
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(count_lines(o.out, "<End of list>\n"), count_location_lists(elf.contents[".debug_loc"]));
  EXPECT_NE(o.out.find("(DW_OP_reg5 (rdi))"), std::string::npos) << o.out;

  // Two functions in sections of their own: the unit's ranges name both.
  ASSERT_TRUE(elf.load_into(ranges, ".debug_ranges"));
  o = capture([&] { display_debug_ranges(&debug_displays[ranges].section, nullptr); });
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(count_lines(o.out, "    00000000 "), 3) << o.out;
  EXPECT_EQ(count_lines(o.out, "<End of list>\n"), 1);
}

}  // namespace
