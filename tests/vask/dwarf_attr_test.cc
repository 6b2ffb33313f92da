// Attribute values read and shown by their forms, the meaning of enumerated
// values, and the recording of list offsets and bases.
#include "dwarf_test_support.h"

using namespace dwarf_test;

namespace {

struct Case {
  const char *name;
  dwarf_vma attribute;
  dwarf_vma form;
  std::vector<unsigned char> value;
  const char *text;
  const char *warning = "";
  int version = 4;
  size_t consumed = SIZE_MAX;  // SIZE_MAX: the whole value
};

TEST(DwarfAttributeValue, FormsAndMeanings) {
  reset_displays();
  load(str, bytes().str("hello"));
  const Case cases[] = {
      {"flag_present at the very end", DW_AT_external, DW_FORM_flag_present, {}, " 1"},
      {"udata all ones is -1", DW_AT_byte_size, DW_FORM_udata,
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, " -1"},
      {"data4 in hexadecimal", DW_AT_byte_size, DW_FORM_data4, {0xff, 0xff, 0xff, 0xff},
       " 0xffffffff"},
      {"data1 is not sign-extended", DW_AT_byte_size, DW_FORM_data1, {0xfe}, " 254"},
      {"data2 signed", DW_AT_decl_line, DW_FORM_data2, {0x10, 0x00}, " 16"},
      {"sdata", DW_AT_const_value, DW_FORM_sdata, {0x7f}, " -1"},
      {"data8 high half 0", DW_AT_const_value, DW_FORM_data8, {16, 0, 0, 0, 0, 0, 0, 0}, " 0x10"},
      {"data8 both halves", DW_AT_const_value, DW_FORM_data8, {2, 0, 0, 0, 1, 0, 0, 0},
       " 0x100000002"},
      {"ref8 adds the unit offset with carry", DW_AT_type, DW_FORM_ref8,
       {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}, " 0x1000000ff"},
      {"ref4 adds the unit offset", DW_AT_type, DW_FORM_ref4, {0x2d, 0, 0, 0}, " <0x12d>"},
      {"ref_udata", DW_AT_type, DW_FORM_ref_udata, {0x05}, " <0x105>"},
      {"ref_addr by offset size", DW_AT_type, DW_FORM_ref_addr, {0x44, 0, 0, 0}, " <0x44>"},
      {"ref_addr by address size in version 2", DW_AT_type, DW_FORM_ref_addr,
       {0x44, 0, 0, 0, 0, 0, 0, 0}, " <0x44>", "", 2},
      {"ref_addr in an unknown version", DW_AT_type, DW_FORM_ref_addr, {0x44}, " <0x0>",
       "vask: Error: Internal error: DWARF version is not 2, 3 or 4.\n", 5, 0},
      {"address", DW_AT_low_pc, DW_FORM_addr, {0x30, 0x11, 0, 0, 0, 0, 0, 0}, " 0x1130"},
      {"string", DW_AT_name, DW_FORM_string, {'m', 'a', 'i', 'n', 0}, " main"},
      {"unterminated string stops at the end", DW_AT_name, DW_FORM_string, {'a', 'b'}, " ab"},
      {"indirect string", DW_AT_name, DW_FORM_strp, {0, 0, 0, 0},
       " (indirect string, offset: 0x0): hello"},
      {"indirect string at the size", DW_AT_name, DW_FORM_strp, {6, 0, 0, 0},
       " (indirect string, offset: 0x6): <offset is too big>",
       "vask: Warning: DW_FORM_strp offset too big: 6\n"},
      {"alternate string and reference", DW_AT_name, DW_FORM_GNU_strp_alt, {8, 0, 0, 0},
       " (alt indirect string, offset: 0x8)"},
      {"alternate reference", DW_AT_type, DW_FORM_GNU_ref_alt, {9, 0, 0, 0}, " <alt 0x9>"},
      {"signature", DW_AT_signature, DW_FORM_ref_sig8, {8, 7, 6, 5, 4, 3, 2, 1},
       " signature: 0x102030405060708"},
      {"sec_offset", DW_AT_stmt_list, DW_FORM_sec_offset, {0x20, 0, 0, 0}, " 0x20"},
      {"string index without the offsets section", DW_AT_name, DW_FORM_GNU_str_index, {0x01},
       " (indexed string: 0x1): <no .debug_str_offsets section>"},
      {"address index without .debug_addr", DW_AT_low_pc, DW_FORM_GNU_addr_index, {0x02},
       " (addr_index: 0x2): <no .debug_addr section>"},
      {"indirect form", DW_AT_byte_size, DW_FORM_indirect, {DW_FORM_data1, 0x04},
       " DW_FORM_data1 4"},
      {"unknown form", DW_AT_byte_size, 0x55, {0x01}, "",
       "vask: Warning: Unrecognized form: 85\n", 4, 0},
      {"block1 cut to the data", DW_AT_const_value, DW_FORM_block1, {10, 1, 2, 3, 4},
       " 4 byte block: 1 2 3 4 ", "vask: Warning: Corrupt attribute block length: a\n"},
      {"block with nothing after its length", DW_AT_const_value, DW_FORM_block1, {3},
       " 0 byte block: ", "vask: Warning: Block ends prematurely\n"},
      {"location expression", DW_AT_location, DW_FORM_exprloc, {2, 0x91, 0x7c},
       " 2 byte block: 91 7c \t(DW_OP_fbreg: -4) [without DW_AT_frame_base]"},
      {"location list", DW_AT_location, DW_FORM_sec_offset, {0x40, 0, 0, 0},
       " 0x40 (location list)"},
      {"data4 is no location list in version 4", DW_AT_location, DW_FORM_data4,
       {0x40, 0, 0, 0}, " 0x40"},
      {"data4 is a location list in version 3", DW_AT_location, DW_FORM_data4, {0x40, 0, 0, 0},
       " 0x40 (location list)", "", 3},
      {"frame base sets the frame base", DW_AT_frame_base, DW_FORM_exprloc, {1, 0x56},
       " 1 byte block: 56 \t(DW_OP_reg6 (rbp))"},
      {"upper bound expression", DW_AT_upper_bound, DW_FORM_block1, {1, 0x31},
       " 1 byte block: 31 \t(DW_OP_lit1)"},
      {"language C99", DW_AT_language, DW_FORM_data2, {0x0c, 0}, " 12\t(ANSI C99)"},
      {"unknown language", DW_AT_language, DW_FORM_data1, {0x1c}, " 28\t(Unknown: 1c)"},
      {"vendor language", DW_AT_language, DW_FORM_data2, {0x02, 0x80},
       " 32770\t(implementation defined: 8002)"},
      {"inline", DW_AT_inline, DW_FORM_data1, {3}, " 3\t(declared as inline and inlined)"},
      {"unknown inline", DW_AT_inline, DW_FORM_data1, {7},
       " 7\t  (Unknown inline attribute value: 7)"},
      {"encoding", DW_AT_encoding, DW_FORM_data1, {5}, " 5\t(signed)"},
      {"user encoding", DW_AT_encoding, DW_FORM_data1, {0x90}, " 144\t(user defined type)"},
      {"accessibility", DW_AT_accessibility, DW_FORM_data1, {3}, " 3\t(private)"},
      {"visibility", DW_AT_visibility, DW_FORM_data1, {9}, " 9\t(unknown visibility)"},
      {"virtuality", DW_AT_virtuality, DW_FORM_data1, {2}, " 2\t(pure_virtual)"},
      {"identifier case", DW_AT_identifier_case, DW_FORM_data1, {1}, " 1\t(up_case)"},
      {"calling convention", DW_AT_calling_convention, DW_FORM_data1, {0x41},
       " 65\t(user defined)"},
      {"ordering", DW_AT_ordering, DW_FORM_data1, {1}, " 1\t(column major)"},
      {"ordering unknown", DW_AT_ordering, DW_FORM_data1, {7}, " 7\t"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    have_frame_base = 0;
    // The value ends its unit; the buffer goes on so that reads past the
    // end would be caught by the sanitizers' view of the data only.
    std::vector<unsigned char> buffer(c.value);
    buffer.resize(c.value.size() + 16, 0xcc);
    dwarf_section section = {".debug_info", "", ".debug_info", buffer.data(), 0, buffer.size(),
                             abbrev, nullptr, 0, nullptr};
    const unsigned char *after = nullptr;
    const output o = capture([&] {
      after = read_and_display_attr_value(c.attribute, c.form, buffer.data(),
                                          buffer.data() + c.value.size(), 0x100, 8, 4, c.version,
                                          nullptr, 0, &section, nullptr);
    });
    EXPECT_EQ(o.out, c.text);
    EXPECT_EQ(o.err, c.warning);
    const size_t consumed = c.consumed == SIZE_MAX ? c.value.size() : c.consumed;
    EXPECT_EQ(static_cast<size_t>(after - buffer.data()), consumed);
  }
  reset_displays();
}

TEST(DwarfAttributeValue, CorruptPositions) {
  reset_displays();
  const unsigned char data[4] = {1, 2, 3, 4};
  dwarf_section section = {".debug_info", "", ".debug_info", const_cast<unsigned char *>(data),
                           0, 4, abbrev, nullptr, 0, nullptr};
  const output o = capture([&] {
    EXPECT_EQ(read_and_display_attr_value(DW_AT_name, DW_FORM_data1, data + 4, data + 4, 0, 8, 4,
                                          4, nullptr, 0, &section, nullptr),
              data + 4);
  });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "vask: Warning: Corrupt attribute\n");
}

TEST(DwarfAttributeValue, IndexedValuesAndStrings) {
  reset_displays();
  load(debug_addr, bytes().u64(0x1000).u64(0x2000));
  load(str_index_dwo, bytes().u32(0).u32(4).u32(40));
  load(str_dwo, bytes().str("one").str("two"));
  struct Index {
    const char *name;
    dwarf_vma form;
    unsigned char index;
    const char *section_name;
    const char *text;
    const char *warning;
  };
  const Index cases[] = {
      {"second address", DW_FORM_GNU_addr_index, 1, ".debug_info",
       " (addr_index: 0x1): 2000", ""},
      {"address beyond the table", DW_FORM_GNU_addr_index, 2, ".debug_info",
       " (addr_index: 0x2): <offset too big>",
       "vask: Warning: Offset into section .debug_addr too big: 10\n"},
      {"split string", DW_FORM_GNU_str_index, 1, ".debug_info.dwo",
       " (indexed string: 0x1): two", ""},
      {"split string beyond the strings", DW_FORM_GNU_str_index, 2, ".debug_info.dwo",
       " (indexed string: 0x2): <indirect index offset is too big>",
       "vask: Warning: DW_FORM_GNU_str_index indirect offset too big: 28\n"},
      {"index beyond the offsets", DW_FORM_GNU_str_index, 3, ".debug_info.dwo",
       " (indexed string: 0x3): <index offset is too big>",
       "vask: Warning: DW_FORM_GNU_str_index offset too big: c\n"},
      {"plain unit without the plain offsets", DW_FORM_GNU_str_index, 0, ".debug_info",
       " (indexed string: 0x0): <no .debug_str_offsets section>", ""},
  };
  for (const Index &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char value[1] = {c.index};
    dwarf_section section = {c.section_name, "", c.section_name, value, 0, 1, abbrev, nullptr, 0,
                             nullptr};
    const output o = capture([&] {
      read_and_display_attr_value(DW_AT_name, c.form, value, value + 1, 0, 8, 4, 4, nullptr, 0,
                                  &section, nullptr);
    });
    EXPECT_EQ(o.out, c.text);
    EXPECT_EQ(o.err, c.warning);
  }
  reset_displays();
}

TEST(DwarfAttributeValue, RecordsListsAndBases) {
  reset_displays();
  do_debug_loc = 1;
  debug_info record{};
  dwarf_section section = {".debug_info", "", ".debug_info", nullptr, 0, 0, abbrev, nullptr, 0,
                           nullptr};
  auto read = [&](dwarf_vma attribute, dwarf_vma form, std::vector<unsigned char> value,
                  int version = 4) {
    read_and_display_attr_value(attribute, form, value.data(), value.data() + value.size(), 0, 8,
                                4, version, &record, 1, &section, nullptr);
  };
  need_base_address = 1;
  read(DW_AT_low_pc, DW_FORM_addr, {0x00, 0x10, 0, 0, 0, 0, 0, 0});
  read(DW_AT_GNU_addr_base, DW_FORM_sec_offset, {0x08, 0, 0, 0});
  read(DW_AT_GNU_ranges_base, DW_FORM_sec_offset, {0x0c, 0, 0, 0});
  read(DW_AT_location, DW_FORM_sec_offset, {0x20, 0, 0, 0});
  read(DW_AT_frame_base, DW_FORM_data4, {0x30, 0, 0, 0}, 3);
  read(DW_AT_location, DW_FORM_data4, {0x40, 0, 0, 0});  // not a list in version 4
  read(DW_AT_location, DW_FORM_data8, {0x50, 0, 0, 0, 1, 0, 0, 0}, 2);
  read(DW_AT_ranges, DW_FORM_sec_offset, {0x60, 0, 0, 0});
  EXPECT_EQ(record.base_address, 0x1000u);
  EXPECT_EQ(record.addr_base, 8u);
  EXPECT_EQ(record.ranges_base, 12u);
  ASSERT_EQ(record.num_loc_offsets, 3u);
  EXPECT_EQ(record.loc_offsets[0], 0x20u);
  EXPECT_EQ(record.have_frame_base[0], 0);
  EXPECT_EQ(record.loc_offsets[1], 0x30u);
  EXPECT_EQ(record.have_frame_base[1], 1);
  EXPECT_EQ(record.loc_offsets[2], 0x100000050u);
  ASSERT_EQ(record.num_range_lists, 1u);
  EXPECT_EQ(record.range_lists[0], 0x60u);
  std::free(record.loc_offsets);
  std::free(record.have_frame_base);
  std::free(record.range_lists);
  reset_displays();
}

TEST(DwarfAttributeValue, IndirectChainsAreBounded) {
  reset_displays();
  std::vector<unsigned char> value(100, DW_FORM_indirect);
  value.push_back(0x01);
  dwarf_section section = {".debug_info", "", ".debug_info", value.data(), 0, value.size(),
                           abbrev, nullptr, 0, nullptr};
  const output o = capture([&] {
    read_and_display_attr_value(DW_AT_name, DW_FORM_indirect, value.data(),
                                value.data() + value.size(), 0, 8, 4, 4, nullptr, 1, &section,
                                nullptr);
  });
  EXPECT_EQ(o.err, "vask: Warning: Unrecognized form: 22\n");
}

}  // namespace
