// Location expressions decoded to their one-line text.
#include "dwarf_test_support.h"

using namespace dwarf_test;

namespace {

struct Case {
  const char *name;
  std::vector<unsigned char> expr;
  int version;
  const char *text;
  int uses_frame_base;
  const char *warning = "";
};

void run(const Case &c, dwarf_vma cu_offset = 0x100) {
  SCOPED_TRACE(c.name);
  // The expression lies at the end of a larger buffer, as inside a section.
  std::vector<unsigned char> buffer(c.expr);
  buffer.resize(c.expr.size() + 16, 0xcc);
  dwarf_section section = {".debug_info", "", ".debug_info", buffer.data(), 0x4000,
                           buffer.size(), abbrev, nullptr, 0, nullptr};
  int result = -1;
  const output o = capture([&] {
    result = decode_location_expression(buffer.data(), 8, 4, c.version, c.expr.size(), cu_offset,
                                        &section);
  });
  EXPECT_EQ(o.out, c.text);
  EXPECT_EQ(result, c.uses_frame_base);
  EXPECT_EQ(o.err, c.warning);
}

TEST(DwarfLocationExpression, Operators) {
  reset_displays();
  const Case cases[] = {
      {"frame base offset", {0x91, 0x7c}, 4, "DW_OP_fbreg: -4", 1},
      {"register and piece", {0x50, 0x93, 0x08}, 4, "DW_OP_reg0 (rax); DW_OP_piece: 8", 0},
      {"address", {0x03, 0x10, 0x20, 0, 0, 0, 0, 0, 0}, 4, "DW_OP_addr: 2010", 0},
      {"const8u as two halves", {0x0e, 1, 0, 0, 0, 2, 0, 0, 0}, 4, "DW_OP_const8u: 1 2", 0},
      {"const8s as two signed halves", {0x0f, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0}, 4,
       "DW_OP_const8s: -1 2", 0},
      {"small constants",
       {0x08, 0xff, 0x09, 0xff, 0x0a, 0x34, 0x12, 0x0b, 0xfe, 0xff},
       4,
       "DW_OP_const1u: 255; DW_OP_const1s: -1; DW_OP_const2u: 4660; DW_OP_const2s: -2",
       0},
      {"four-byte operand cut by the end", {0x0c, 0x01, 0x02}, 4, "DW_OP_const4u: 513", 0},
      {"LEB128 operands", {0x10, 0xe5, 0x8e, 0x26, 0x11, 0x7f, 0x23, 0x10}, 4,
       "DW_OP_constu: 624485; DW_OP_consts: -1; DW_OP_plus_uconst: 16", 0},
      {"base registers", {0x76, 0x10, 0x92, 0x11, 0x78}, 4,
       "DW_OP_breg6 (rbp): 16; DW_OP_bregx: 17 (xmm0) -8", 0},
      {"register beyond the table", {0x90, 0xc8, 0x01}, 4, "DW_OP_regx: 200 (r200)", 0},
      {"operators without operands", {0x06, 0x12, 0x22, 0x9f, 0x31, 0x96}, 4,
       "DW_OP_deref; DW_OP_dup; DW_OP_plus; DW_OP_stack_value; DW_OP_lit1; DW_OP_nop", 0},
      {"branches", {0x28, 0xfe, 0xff, 0x2f, 0x02, 0x00}, 4, "DW_OP_bra: -2; DW_OP_skip: 2", 0},
      {"calls add the unit offset", {0x98, 0x10, 0x00, 0x99, 0x20, 0, 0, 0}, 4,
       "DW_OP_call2: <0x110>; DW_OP_call4: <0x120>", 0},
      {"call_ref by offset size", {0x9a, 0x44, 0x33, 0x22, 0x11}, 4,
       "DW_OP_call_ref: <0x11223344>", 0},
      {"call_ref in frame info stops", {0x9a, 0x44, 0x33, 0x22, 0x11, 0x06}, -1,
       "(DW_OP_call_ref in frame info)", 0},
      {"implicit pointer in frame info stops", {0xf2, 0, 0, 0, 0, 0x00}, -1,
       "(DW_OP_GNU_implicit_pointer in frame info)", 0},
      {"implicit pointer", {0xf2, 0x30, 0, 0, 0, 0x7e}, 4,
       "DW_OP_GNU_implicit_pointer: <0x30> -2", 0},
      {"bit piece", {0x9d, 0x03, 0x05}, 4, "DW_OP_bit_piece: size: 3 offset: 5 ", 0},
      {"implicit value", {0x9e, 0x02, 0xaa, 0xbb}, 4,
       "DW_OP_implicit_value 2 byte block: aa bb ", 0},
      {"implicit value cut at the end", {0x9e, 0x05, 0xaa}, 4,
       "DW_OP_implicit_value 5 byte block: aa ", 0},
      {"entry value uses the frame base", {0xf3, 0x02, 0x91, 0x08, 0x9f}, 4,
       "DW_OP_GNU_entry_value: (DW_OP_fbreg: 8); DW_OP_stack_value", 1},
      {"entry value longer than the rest", {0xf3, 0x09, 0x50}, 4,
       "DW_OP_GNU_entry_value: (DW_OP_reg0 (rax))", 0},
      {"typed operators",
       {0xf4, 0x10, 0x02, 0x01, 0x02, 0xf5, 0x03, 0x20, 0xf6, 0x08, 0x30, 0xf7, 0x00, 0xf9, 0x04},
       4,
       "DW_OP_GNU_const_type: <0x110>  2 byte block: 1 2 ; DW_OP_GNU_regval_type: 3 (rbx) "
       "<0x120>; DW_OP_GNU_deref_type: 8 <0x130>; DW_OP_GNU_convert <0x0>; "
       "DW_OP_GNU_reinterpret <0x104>",
       0},
      {"parameter ref and indexes", {0xfa, 0x05, 0, 0, 0, 0xfb, 0x02, 0xfc, 0x03}, 4,
       "DW_OP_GNU_parameter_ref: <0x105>; DW_OP_GNU_addr_index <0x2>; "
       "DW_OP_GNU_const_index <0x3>",
       0},
      {"encoded address, pc-relative 4 bytes", {0xf1, 0x1b, 0x10, 0, 0, 0, 0x96}, 4,
       "DW_OP_GNU_encoded_addr: fmt:1b addr:0000000000004012 ; DW_OP_nop", 0},
      {"encoded address reaching the end", {0xf1, 0x03, 0x10, 0, 0, 0}, 4,
       "DW_OP_GNU_encoded_addr: fmt:03 addr:0000000000000000 ", 0,
       "vask: Warning: Encoded value extends past end of section\n"},
      {"vendor names", {0xe0, 0xf0, 0xf8}, 4,
       "DW_OP_GNU_push_tls_address or DW_OP_HP_unknown; DW_OP_GNU_uninit; "
       "DW_OP_PGI_omp_thread_num",
       0},
      {"unknown operator stops", {0x02, 0x06}, 4, "(Unknown location op)", 0},
      {"a later standard operator is unknown here", {0xa3, 0x06}, 4, "(Unknown location op)", 0},
      {"user operator stops", {0xff, 0x06}, 4, "(User defined location op)", 0},
  };
  for (const Case &c : cases) run(c);
}

TEST(DwarfLocationExpression, NestedEntryValuesAreBounded) {
  reset_displays();
  // Entry values nested deeper than any compiler writes, each one claiming
  // the rest of the expression.
  std::vector<unsigned char> expr;
  constexpr int depth = 200;
  for (int i = 0; i < depth; i++) expr.insert(expr.end(), {0xf3, 0xff, 0x7f});
  expr.push_back(0x91);
  expr.push_back(0x01);
  std::vector<unsigned char> buffer(expr);
  int result = -1;
  const output o = capture([&] {
    result = decode_location_expression(buffer.data(), 8, 4, 4, buffer.size(), 0, nullptr);
  });
  EXPECT_EQ(result, 0);
  EXPECT_NE(o.err.find("DW_OP_GNU_entry_value nested too deeply"), std::string::npos);
  EXPECT_EQ(o.out.rfind("DW_OP_GNU_entry_value: (", 0), 0u);
}

}  // namespace
