// The XOP maps 8 to 10: the AMD vector extensions with an encoded fourth
// register or a source order chosen by XOP.W, and the TBM and LWP groups.
#include "x86-table-macros.h"

namespace x86dis {

namespace {

// The integer and scalar instructions exist only with XOP.L=0; their rows
// are in vex_len_table.
#define XOP_L0(map, op) { 0x##op, VEX_LEN_T(VEX_LEN_XOP_##map##_##op) }
// Instructions without a second operand order or size take only XOP.W=0;
// their rows are in vex_w_table.
#define XOP_W0(map, op) { 0x##op, VEX_W_T(VEX_W_XOP_##map##_##op) }

constexpr opcode_cell xop_08_cells[] = {
  XOP_W0(08, 85),
  XOP_W0(08, 86),
  XOP_W0(08, 87),
  XOP_W0(08, 8E),
  XOP_W0(08, 8F),
  XOP_W0(08, 95),
  XOP_W0(08, 96),
  XOP_W0(08, 97),
  XOP_W0(08, 9E),
  XOP_W0(08, 9F),
  { 0xa2, E("vpcmov", XMVexW, Vex, EXVexW, EXVexW, VexI4) },
  XOP_L0(08, A3),
  XOP_W0(08, A6),
  XOP_W0(08, B6),
  XOP_W0(08, C0),
  XOP_W0(08, C1),
  XOP_W0(08, C2),
  XOP_W0(08, C3),
  XOP_W0(08, CC),
  XOP_W0(08, CD),
  XOP_W0(08, CE),
  XOP_W0(08, CF),
  XOP_W0(08, EC),
  XOP_W0(08, ED),
  XOP_W0(08, EE),
  XOP_W0(08, EF),
};
static_assert(cells_ascending(xop_08_cells));

constexpr opcode_cell xop_09_cells[] = {
  { 0x01, REG_T(REG_XOP_09_01) },
  { 0x02, REG_T(REG_XOP_09_02) },
  { 0x12, REG_T(REG_XOP_09_12) },
  XOP_W0(09, 80),
  XOP_W0(09, 81),
  XOP_W0(09, 82),
  XOP_W0(09, 83),
  XOP_L0(09, 90),
  XOP_L0(09, 91),
  XOP_L0(09, 92),
  XOP_L0(09, 93),
  XOP_L0(09, 94),
  XOP_L0(09, 95),
  XOP_L0(09, 96),
  XOP_L0(09, 97),
  XOP_L0(09, 98),
  XOP_L0(09, 99),
  XOP_L0(09, 9A),
  XOP_L0(09, 9B),
  XOP_W0(09, C1),
  XOP_W0(09, C2),
  XOP_W0(09, C3),
  XOP_W0(09, C6),
  XOP_W0(09, C7),
  XOP_W0(09, CB),
  XOP_W0(09, D1),
  XOP_W0(09, D2),
  XOP_W0(09, D3),
  XOP_W0(09, D6),
  XOP_W0(09, D7),
  XOP_W0(09, DB),
  XOP_W0(09, E1),
  XOP_W0(09, E2),
  XOP_W0(09, E3),
};
static_assert(cells_ascending(xop_09_cells));

constexpr opcode_cell xop_0a_cells[] = {
  { 0x10, E("bextrS", Gdq, Edq, Iq) },
  { 0x12, REG_T(REG_XOP_0A_12) },
};
static_assert(cells_ascending(xop_0a_cells));

#undef XOP_L0
#undef XOP_W0

}  // namespace

const opcode_map xop_table[XOP_COUNT] = {
  build_map(xop_08_cells),
  build_map(xop_09_cells),
  build_map(xop_0a_cells),
};

}  // namespace x86dis
