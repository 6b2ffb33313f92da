// The DWARF display framework: selection of displays, the bounded readers,
// the printers and the indirect-string lookup.
#include "dwarf_test_support.h"

using namespace dwarf_test;

namespace {

struct flag_state {
  int info, abbrevs, lines, aranges, ranges, frames, frames_interp, loc;
};

flag_state current_flags() {
  return {do_debug_info,   do_debug_abbrevs, do_debug_lines, do_debug_aranges,
          do_debug_ranges, do_debug_frames,  do_debug_frames_interp, do_debug_loc};
}

bool operator==(const flag_state &a, const flag_state &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(DwarfSelection, ByNamesAndLetters) {
  struct Case {
    const char *name;
    bool letters;
    const char *argument;
    flag_state expected;
    const char *warning;  // "" for none
  };
  const Case cases[] = {
      {"frames-interp enables both frame displays", false, "frames-interp",
       {0, 0, 0, 0, 0, 1, 1, 0}, ""},
      {"ranges is the address ranges", false, "ranges", {0, 0, 0, 1, 0, 0, 0, 0}, ""},
      {"Ranges is the range lists", false, "Ranges", {0, 0, 0, 0, 1, 0, 0, 0}, ""},
      {"decoded and raw lines combine", false, "decodedline,rawline", {0, 0, 3, 0, 0, 0, 0, 0},
       ""},
      {"empty word warns once", false, "info,,abbrev", {1, 1, 0, 0, 0, 0, 0, 0},
       "vask: Warning: Unrecognized debug option ',abbrev'\n"},
      {"unknown word skipped to the next comma", false, "bogus,loc", {0, 0, 0, 0, 0, 0, 0, 1},
       "vask: Warning: Unrecognized debug option 'bogus,loc'\n"},
      {"a prefix of a word is no match", false, "inf", {0, 0, 0, 0, 0, 0, 0, 0},
       "vask: Warning: Unrecognized debug option 'inf'\n"},
      {"final comma ends the list", false, "info,", {1, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"letter x enables nothing", true, "x", {0, 0, 0, 0, 0, 0, 0, 0},
       "vask: Warning: Unrecognized debug option 'x'\n"},
      {"letters ix warn with the whole argument", true, "ix", {1, 0, 0, 0, 0, 0, 0, 0},
       "vask: Warning: Unrecognized debug option 'ix'\n"},
      {"letters lL and F", true, "lLF", {0, 0, 3, 0, 0, 1, 1, 0}, ""},
      {"letters aRro", true, "aRro", {0, 1, 0, 1, 1, 0, 0, 1}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    const output o = capture([&] {
      if (c.letters)
        dwarf_select_sections_by_letters(c.argument);
      else
        dwarf_select_sections_by_names(c.argument);
    });
    EXPECT_TRUE(current_flags() == c.expected);
    EXPECT_EQ(o.err, c.warning);
  }
}

TEST(DwarfSelection, AllLeavesInterpretedFramesOff) {
  reset_displays();
  dwarf_select_sections_all();
  EXPECT_EQ(do_debug_info, 1);
  EXPECT_EQ(do_debug_lines, FLAG_DEBUG_LINES_RAW);
  EXPECT_EQ(do_debug_frames, 1);
  EXPECT_EQ(do_debug_frames_interp, 0);
  EXPECT_EQ(do_debug_cu_index, 1);
  EXPECT_EQ(do_debug_addr, 1);
  reset_displays();
}

TEST(DwarfReaders, ClampedReadsAdvanceByTheDeclaredWidth) {
  reset_displays();
  // Six bytes of data in a larger buffer, so that positions past the end
  // stay inside the array.
  const unsigned char data[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  const unsigned char *const end = data + 6;

  // Two bytes before the end: those two bytes, and the position moves by 4.
  const unsigned char *p = data + 4;
  EXPECT_EQ(safe_byte_get_and_inc(&p, 4, end), 0x6655u);
  EXPECT_EQ(p, data + 8);
  // At or past the end there is nothing to read.
  EXPECT_EQ(safe_byte_get(end, 4, end), 0u);
  EXPECT_EQ(safe_byte_get(end + 2, 2, end), 0u);
  // The signed form extends from the bytes actually read.
  const unsigned char neg[] = {0xfe, 0xff};
  EXPECT_EQ(safe_signed_byte_get(neg, 4, neg + 2), -2);
  EXPECT_EQ(safe_signed_byte_get(neg, 1, neg + 2), -2);
  // A width above 8 is an internal error and reads 8 bytes.
  const unsigned char wide[16] = {1};
  const output o = capture([&] { EXPECT_EQ(safe_byte_get(wide, 12, wide + 16), 1u); });
  EXPECT_EQ(o.err,
            "vask: Error: internal error: attempt to read 12 bytes of data in to 8 sized variable");
  // The 64-bit pair needs all 8 bytes.
  dwarf_vma high = 9, low = 9;
  safe_byte_get_64(data, &high, &low, end);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 0u);
}

TEST(DwarfReaders, ByteOrders) {
  reset_displays();
  const unsigned char data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(byte_get_little_endian(data, 3), 0x030201u);
  EXPECT_EQ(byte_get_big_endian(data, 3), 0x010203u);
  EXPECT_EQ(byte_get_little_endian(data, 8), 0x0807060504030201u);
  dwarf_vma high, low;
  byte_get_64(data, &high, &low);
  EXPECT_EQ(high, 0x08070605u);
  EXPECT_EQ(low, 0x04030201u);
  byte_get = byte_get_big_endian;
  byte_get_64(data, &high, &low);
  EXPECT_EQ(high, 0x01020304u);
  EXPECT_EQ(low, 0x05060708u);
  byte_get = byte_get_little_endian;
  const unsigned char ff[] = {0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(byte_get_signed(ff, 4), -1);
  EXPECT_EQ(byte_get_signed(ff, 5), 0xffffffffff);
}

TEST(DwarfReaders, Leb128) {
  struct Case {
    const char *name;
    std::vector<unsigned char> data;
    bool sign;
    dwarf_vma value;
    unsigned int length;
  };
  const Case cases[] = {
      {"signed 0x7f is -1", {0x7f}, true, static_cast<dwarf_vma>(-1), 1},
      {"unsigned e5 8e 26", {0xe5, 0x8e, 0x26}, false, 624485, 3},
      {"signed -128", {0x80, 0x7f}, true, static_cast<dwarf_vma>(-128), 2},
      {"unterminated stops at the end", {0x80, 0x80}, false, 0, 2},
      {"at most ten bytes", std::vector<unsigned char>(12, 0xff), false, ~dwarf_vma{0}, 10},
      {"nothing to read", {}, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned int length = 99;
    EXPECT_EQ(read_leb128(c.data.data(), &length, c.sign, c.data.data() + c.data.size()), c.value);
    EXPECT_EQ(length, c.length);
  }
}

TEST(DwarfPrinters, NumbersAndBlocks) {
  reset_displays();
  EXPECT_STREQ(dwarf_vmatoa("x", 0x1234), "1234");
  EXPECT_STREQ(dwarf_vmatoa("u", ~dwarf_vma{0}), "18446744073709551615");
  EXPECT_STREQ(dwarf_vmatoa("d", ~dwarf_vma{0}), "-1");
  EXPECT_STREQ(dwarf_vmatoa_1(nullptr, 0x1234, 4), "00001234");
  EXPECT_STREQ(dwarf_vmatoa_1(nullptr, 0x1234, 12), "0000000000001234");
  // Sixteen results stay valid within one call.
  const char *texts[16];
  for (int i = 0; i < 16; i++) texts[i] = dwarf_vmatoa("u", static_cast<dwarf_vma>(i));
  for (int i = 0; i < 16; i++) EXPECT_EQ(std::string(texts[i]), std::to_string(i));
  char buf[64];
  EXPECT_STREQ(dwarf_vmatoa64(0, 0x10, buf, sizeof buf), "10");
  EXPECT_STREQ(dwarf_vmatoa64(1, 2, buf, sizeof buf), "100000002");

  const unsigned char block[] = {0x01, 0xab, 0x3c};
  const output o = capture([&] {
    EXPECT_EQ(display_block(block, 5, block + 3), block + 3);
    print_dwarf_vma(0xbeef, 2);
  });
  EXPECT_EQ(o.out, " 5 byte block: 1 ab 3c beef ");
}

TEST(DwarfPrinters, Names) {
  EXPECT_STREQ(get_TAG_name(DW_TAG_compile_unit), "DW_TAG_compile_unit");
  EXPECT_STREQ(get_TAG_name(0x7777), "Unknown TAG value: 7777");
  EXPECT_STREQ(get_TAG_name(0x100000011), "Unknown TAG value: 100000011");
  EXPECT_STREQ(get_AT_name(0), "DW_AT value: 0");
  EXPECT_STREQ(get_AT_name(0x2001), "DW_AT_MIPS_fde or DW_AT_HP_unmodifiable");
  EXPECT_STREQ(get_AT_name(DW_AT_name), "DW_AT_name");
  EXPECT_STREQ(get_AT_name(0x3fff), "Unknown AT value: 3fff");
  EXPECT_STREQ(get_FORM_name(0), "DW_FORM value: 0");
  EXPECT_STREQ(get_FORM_name(DW_FORM_strp), "DW_FORM_strp");
  EXPECT_STREQ(get_FORM_name(0x99), "Unknown FORM value: 99");
}

TEST(DwarfPrinters, IndirectStrings) {
  reset_displays();
  EXPECT_STREQ(fetch_indirect_string(0), "<no .debug_str section>");
  // The last string has no terminator inside the section.
  load(str, bytes().str("main").raw({'a', 'b'}));
  EXPECT_STREQ(fetch_indirect_string(0), "main");
  EXPECT_STREQ(fetch_indirect_string(5), "ab");
  output o = capture([] { EXPECT_STREQ(fetch_indirect_string(7), "<offset is too big>"); });
  EXPECT_EQ(o.err, "vask: Warning: DW_FORM_strp offset too big: 7\n");
  o = capture([] { EXPECT_STREQ(fetch_indirect_string(100), "<offset is too big>"); });
  EXPECT_EQ(o.err, "vask: Warning: DW_FORM_strp offset too big: 64\n");
  reset_displays();
}

TEST(DwarfSections, LoadedBytesAndFreeing) {
  reset_displays();
  const dwarf_section &s = debug_displays[info].section;
  EXPECT_STREQ(s.uncompressed_name, ".debug_info");
  EXPECT_STREQ(debug_displays[info_dwo].section.compressed_name, ".zdebug_info.dwo");
  EXPECT_EQ(debug_displays[info_dwo].section.abbrev_sec, abbrev_dwo);
  EXPECT_EQ(debug_displays[trace_info].section.abbrev_sec, trace_abbrev);
  EXPECT_EQ(debug_displays[str_index].enabled, nullptr);
  load(info, bytes().u32(7), 0x1000);
  EXPECT_EQ(s.size, 4u);
  EXPECT_EQ(s.address, 0x1000u);
  EXPECT_EQ(s.start[4], 0);  // the guard byte
  EXPECT_TRUE(load_debug_section(info, nullptr));
  EXPECT_FALSE(load_debug_section(abbrev, nullptr));
  EXPECT_FALSE(reloc_at(&s, 0));
  free_debug_memory();
  EXPECT_EQ(s.start, nullptr);
  EXPECT_EQ(s.size, 0u);
}

}  // namespace
