// The .debug_info walk and the abbreviation, string and address-table
// displays over hand-made sections.
#include "dwarf_test_support.h"

using namespace dwarf_test;

namespace {

// Abbreviation 1: a compile unit with children (name, language, low_pc);
// abbreviation 2: a subprogram (strp name, frame base expression).
bytes abbrev_table() {
  bytes b;
  b.uleb(1).uleb(DW_TAG_compile_unit).u8(1);
  b.uleb(DW_AT_name).uleb(DW_FORM_string).uleb(DW_AT_language).uleb(DW_FORM_data1);
  b.uleb(DW_AT_low_pc).uleb(DW_FORM_addr).uleb(0).uleb(0);
  b.uleb(2).uleb(DW_TAG_subprogram).u8(0);
  b.uleb(DW_AT_name).uleb(DW_FORM_strp).uleb(DW_AT_frame_base).uleb(DW_FORM_exprloc);
  b.uleb(0).uleb(0);
  b.u8(0);
  return b;
}

bytes dies() {
  bytes b;
  b.uleb(1).str("a.c").u8(DW_LANG_C99).u64(0x1000);
  b.uleb(2).u32(0).raw({1, 0x56});
  b.u8(0);
  return b;
}

const char *const unit_text =
    "  Compilation Unit @ offset 0x0:\n"
    "   Length:        0x1d (32-bit)\n"
    "   Version:       4\n"
    "   Abbrev Offset: 0x0\n"
    "   Pointer Size:  8\n";

const char *const die_text =
    " <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"
    "    <c>   DW_AT_name        : a.c\n"
    "    <10>   DW_AT_language    : 12\t(ANSI C99)\n"
    "    <11>   DW_AT_low_pc      : 0x1000\n"
    " <1><19>: Abbrev Number: 2 (DW_TAG_subprogram)\n"
    "    <1a>   DW_AT_name        : (indirect string, offset: 0x0): main\n"
    "    <1e>   DW_AT_frame_base  : 1 byte block: 56 \t(DW_OP_reg6 (rbp))\n"
    " <1><20>: Abbrev Number: 0\n";

output show_info(const bytes &info_bytes, const bytes &abbrev_bytes) {
  load(info, info_bytes);
  load(abbrev, abbrev_bytes);
  load(str, bytes().str("main"));
  debug_displays[info].section.name = ".debug_info";
  return capture([] { display_debug_info(&debug_displays[info].section, nullptr); });
}

TEST(DwarfInfo, UnitHeaderAndEntries) {
  reset_displays();
  const output o = show_info(unit32(4, 0, 8, dies()), abbrev_table());
  EXPECT_EQ(o.out, std::string("Contents of the .debug_info section:\n\n") + unit_text + die_text +
                       "\n");
  EXPECT_EQ(o.err, "");
  reset_displays();
}

TEST(DwarfInfo, DepthAndStartLimits) {
  reset_displays();
  dwarf_cutoff_level = 1;
  output o = show_info(unit32(4, 0, 8, dies()), abbrev_table());
  EXPECT_EQ(o.out, std::string("Contents of the .debug_info section:\n\n") + unit_text +
                       " <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"
                       "    <c>   DW_AT_name        : a.c\n"
                       "    <10>   DW_AT_language    : 12\t(ANSI C99)\n"
                       "    <11>   DW_AT_low_pc      : 0x1000\n"
                       " <1><19>: ...\n"
                       "\n");
  reset_displays();

  dwarf_start_die = 0x19;
  o = show_info(unit32(4, 0, 8, dies()), abbrev_table());
  EXPECT_EQ(o.out,
            " <1><19>: Abbrev Number: 2 (DW_TAG_subprogram)\n"
            "    <1a>   DW_AT_name        : (indirect string, offset: 0x0): main\n"
            "    <1e>   DW_AT_frame_base  : 1 byte block: 56 \t(DW_OP_reg6 (rbp))\n"
            " <1><20>: Abbrev Number: 0\n");
  reset_displays();
}

TEST(DwarfInfo, CorruptAndUnsupportedUnits) {
  struct Case {
    const char *name;
    bytes info_bytes;
    std::vector<const char *> out_parts;  // in this order
    const char *warning;
  };
  bytes unit64;
  {
    bytes body;
    // Offsets, strp included, are 8 bytes wide.
    body.u16(4).u64(0).u8(8);
    body.uleb(1).str("a.c").u8(DW_LANG_C99).u64(0x1000).uleb(2).u64(0).raw({1, 0x56}).u8(0);
    unit64.u32(0xffffffff).u64(body.size()).append(body);
  }
  bytes unknown_abbrev;
  unknown_abbrev.uleb(7);
  bytes bogus;
  bogus.uleb(1).str("a.c").u8(DW_LANG_C99).u64(0x1000).u8(0).u8(0);
  bytes padded = unit32(4, 0, 8, dies());
  padded.raw({0, 0, 0});
  padded.set_u32(0, static_cast<uint32_t>(padded.size() - 4));

  const Case cases[] = {
      {"64-bit unit", unit64, {"   Length:        0x25 (64-bit)\n", " <0><17>: Abbrev Number: 1",
        "(indirect string, offset: 0x0): main"},
       ""},
      {"version 5 is skipped, the next unit shown",
       bytes().append(unit32(5, 0, 8, dies())).append(unit32(4, 0, 8, dies())),
       {"   Version:       5\n", "  Compilation Unit @ offset 0x21:\n",
        " <0><2c>: Abbrev Number: 1"},
       "vask: Warning: CU at offset 0 contains corrupt or unsupported version number: 5.\n"},
      {"address size 1 becomes 4", unit32(4, 0, 1, bytes().uleb(1).str("a.c").u8(1).u32(0x20).u8(0)),
       {"   Pointer Size:  4\n", "DW_AT_low_pc      : 0x20\n"},
       "vask: Warning: Invalid pointer size (1) in compunit header, using 4 instead\n"},
      {"unit longer than the section", bytes().u32(0x100).u16(4),
       {"  Compilation Unit @ offset 0x0:\n"},
       "vask: Warning: Invalid pointer size (0) in compunit header, using 4 instead\n"
       "vask: Warning: Debug info is corrupted, length of CU at 0 extends beyond end of section "
       "(length = 100)\n"},
      {"abbreviation offset beyond the table", unit32(4, 0x500, 8, bytes().u8(0)),
       {"   Abbrev Offset: 0x500\n"},
       "vask: Warning: Debug info is corrupted, abbrev offset (500) is larger than abbrev section "
       "size (15)\n"},
      {"unknown abbreviation number", unit32(4, 0, 8, unknown_abbrev),
       {" <0><b>: Abbrev Number: 7\n"},
       "vask: Warning: DIE at offset 0xb refers to abbreviation number 7 which does not exist\n"},
      {"zero padding after the last unit is silent", padded, {" <1><20>: Abbrev Number: 0\n"},
       ""},
      {"end of siblings below level 0 in an earlier unit",
       bytes().append(unit32(4, 0, 8, bogus)).append(unit32(4, 0, 8, dies())),
       {" <1><19>: Abbrev Number: 0\n", " <0><1a>: Abbrev Number: 0\n"},
       "vask: Warning: Bogus end-of-siblings marker detected at offset 1a in .debug_info "
       "section\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    const output o = show_info(c.info_bytes, abbrev_table());
    size_t at = 0;
    for (const char *part : c.out_parts) {
      const size_t found = o.out.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\nin:\n" << o.out;
      if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(o.err, c.warning);
  }
  // The padding is not shown as entries.
  reset_displays();
  bytes padded_copy = padded;
  EXPECT_EQ(show_info(padded_copy, abbrev_table()).out.find(" <0><21>"), std::string::npos);
  reset_displays();
}

TEST(DwarfInfo, RecordsForOtherDisplays) {
  reset_displays();
  bytes cu;
  cu.uleb(1).str("a.c").u8(DW_LANG_C99).u64(0x1000).u8(0);
  load(info, bytes().append(unit32(4, 0, 8, cu)).append(unit32(3, 0, 4, cu)));
  load(abbrev, abbrev_table());
  ASSERT_EQ(load_debug_info(nullptr), 2u);
  EXPECT_EQ(debug_information[0].cu_offset, 0u);
  EXPECT_EQ(debug_information[0].pointer_size, 8u);
  EXPECT_EQ(debug_information[0].base_address, 0x1000u);
  EXPECT_EQ(debug_information[0].addr_base, DEBUG_INFO_UNAVAILABLE_BASE);
  EXPECT_EQ(debug_information[1].dwarf_version, 3);
  EXPECT_EQ(debug_information[1].cu_offset, cu.size() + 11);
  // Built once per file.
  EXPECT_EQ(load_debug_info(nullptr), 2u);
  reset_displays();

  // Without any unit the records stay unavailable for the file.
  const output o = capture([] { EXPECT_EQ(load_debug_info(nullptr), 0u); });
  EXPECT_EQ(num_debug_info_entries, DEBUG_INFO_UNAVAILABLE);
  EXPECT_EQ(o.err, "");
  reset_displays();
}

TEST(DwarfAbbrev, Tables) {
  reset_displays();
  bytes two = abbrev_table();
  const size_t second = two.size();
  two.uleb(1).uleb(DW_TAG_base_type).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string).uleb(0).uleb(0);
  two.u8(0);
  load(abbrev, two);
  debug_displays[abbrev].section.name = ".debug_abbrev";
  const output o =
      capture([] { EXPECT_EQ(display_debug_abbrev(&debug_displays[abbrev].section, nullptr), 1); });
  EXPECT_EQ(o.out, "Contents of the .debug_abbrev section:\n\n"
                   "  Number TAG (0x0)\n"
                   "   1      DW_TAG_compile_unit    [has children]\n"
                   "    DW_AT_name         DW_FORM_string\n"
                   "    DW_AT_language     DW_FORM_data1\n"
                   "    DW_AT_low_pc       DW_FORM_addr\n"
                   "    DW_AT value: 0     DW_FORM value: 0\n"
                   "   2      DW_TAG_subprogram    [no children]\n"
                   "    DW_AT_name         DW_FORM_strp\n"
                   "    DW_AT_frame_base   DW_FORM_exprloc\n"
                   "    DW_AT value: 0     DW_FORM value: 0\n"
                   "  Number TAG (0x" +
                       std::string(dwarf_vmatoa("x", second)) +
                       ")\n"
                       "   1      DW_TAG_base_type    [no children]\n"
                       "    DW_AT_name         DW_FORM_string\n"
                       "    DW_AT value: 0     DW_FORM value: 0\n"
                       "\n");
  EXPECT_EQ(o.err, "");

  // A table cut inside its attributes is not terminated; one that stops
  // right after an abbreviation number simply ends.
  free_abbrevs();
  const bytes cut = bytes().uleb(1).uleb(DW_TAG_base_type).u8(0).uleb(DW_AT_name);
  const output e = capture([&] {
    EXPECT_EQ(process_abbrev_section(cut.v.data(), cut.v.data() + cut.size()), nullptr);
  });
  EXPECT_EQ(e.err, "vask: Error: .debug_abbrev section not zero terminated\n");
  free_abbrevs();
  const bytes open = bytes().uleb(1).uleb(DW_TAG_base_type).u8(0).uleb(0).uleb(0).u8(1);
  const output f = capture([&] {
    EXPECT_EQ(process_abbrev_section(open.v.data(), open.v.data() + open.size()), nullptr);
  });
  EXPECT_EQ(f.err, "");
  ASSERT_NE(first_abbrev, nullptr);
  EXPECT_EQ(first_abbrev->tag, DW_TAG_base_type);
  reset_displays();
}

TEST(DwarfStr, HexAndCharacters) {
  reset_displays();
  bytes b;
  b.raw({'a', 'b', 'c', 0, 'd', 'e', 'f', 0, 'g', 'h', 0x80, 0x1f, 'i', 'j', 'k', 'l'});
  b.raw({'m', 'n', 'o', 0});
  load(str, b, 0x200);
  debug_displays[str].section.name = ".debug_str";
  const output o =
      capture([] { EXPECT_EQ(display_debug_str(&debug_displays[str].section, nullptr), 1); });
  EXPECT_EQ(o.out, "Contents of the .debug_str section:\n\n"
                   "  0x00000200 61626300 64656600 6768801f 696a6b6c abc.def.gh..ijkl\n"
                   "  0x00000210 6d6e6f00 " +
                       std::string(27, ' ') + "mno.\n\n");
  load(str, bytes());
  const output e =
      capture([] { EXPECT_EQ(display_debug_str(&debug_displays[str].section, nullptr), 0); });
  EXPECT_EQ(e.out, "\nThe .debug_str section is empty.\n");
  reset_displays();
}

TEST(DwarfAddr, TablesInAddressOrder) {
  reset_displays();
  // Abbreviation 1: a compile unit with its address base.
  bytes abbrevs;
  abbrevs.uleb(1).uleb(DW_TAG_compile_unit).u8(0);
  abbrevs.uleb(DW_AT_GNU_addr_base).uleb(DW_FORM_sec_offset).uleb(0).uleb(0).u8(0);
  const bytes first = unit32(4, 0, 8, bytes().uleb(1).u32(0x10));
  const bytes second = unit32(4, 0, 4, bytes().uleb(1).u32(0x0));
  load(info, bytes().append(first).append(second));
  load(abbrev, abbrevs);
  // The second unit's table comes first in the section; the last entry of
  // the section is cut short.
  load(debug_addr, bytes().u32(0xa0).u32(0xb0).u32(0xc0).u32(0xd0).u64(0x1122).u16(0x33));
  debug_displays[debug_addr].section.name = ".debug_addr";
  const output o = capture(
      [] { EXPECT_EQ(display_debug_addr(&debug_displays[debug_addr].section, nullptr), 1); });
  EXPECT_EQ(o.out,
            "Contents of the .debug_addr section:\n\n"
            "  For compilation unit at offset 0x10:\n"
            "\tIndex\tAddress\n"
            "\t0:\t000000a0 \n"
            "\t1:\t000000b0 \n"
            "\t2:\t000000c0 \n"
            "\t3:\t000000d0 \n"
            "  For compilation unit at offset 0x0:\n"
            "\tIndex\tAddress\n"
            "\t0:\t0000000000001122 \n"
            "\t1:\t0000000000000033 \n"
            "\n");
  EXPECT_EQ(o.err, "");
  reset_displays();

  // Without unit records the table cannot be read.
  load(debug_addr, bytes().u64(1));
  debug_displays[debug_addr].section.name = ".debug_addr";
  const output e = capture(
      [] { EXPECT_EQ(display_debug_addr(&debug_displays[debug_addr].section, nullptr), 0); });
  EXPECT_EQ(e.err, "vask: Warning: Unable to load/parse the .debug_info section, so cannot "
                   "interpret the .debug_addr section.\n");
  reset_displays();
}

}  // namespace
