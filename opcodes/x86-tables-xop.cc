// The XOP maps 8 to 10: the AMD vector extensions with an encoded fourth
// register or a source order chosen by XOP.W, and the TBM and LWP groups.
#include "x86-table-macros.h"

namespace x86dis {

namespace {

// Multiply-accumulate: destination, two sources, accumulator in the
// immediate's high bits.
#define XOP_MAC(op, name) { op, E(name, XM, Vex, EXx, XMVexI4) }
// Integer compares with the predicate as an immediate.
#define XOP_COM(op, name) { op, E(name, XM, Vex, EXx, Ib) }

constexpr opcode_cell xop_08_cells[] = {
  XOP_MAC(0x85, "vpmacssww"),
  XOP_MAC(0x86, "vpmacsswd"),
  XOP_MAC(0x87, "vpmacssdql"),
  XOP_MAC(0x8e, "vpmacssdd"),
  XOP_MAC(0x8f, "vpmacssdqh"),
  XOP_MAC(0x95, "vpmacsww"),
  XOP_MAC(0x96, "vpmacswd"),
  XOP_MAC(0x97, "vpmacsdql"),
  XOP_MAC(0x9e, "vpmacsdd"),
  XOP_MAC(0x9f, "vpmacsdqh"),
  { 0xa2, E("vpcmov", XMVexW, Vex, EXVexW, EXVexW, VexI4) },
  { 0xa3, E("vpperm", XMVexW, Vex, EXVexW, EXVexW, VexI4) },
  XOP_MAC(0xa6, "vpmadcsswd"),
  XOP_MAC(0xb6, "vpmadcswd"),
  { 0xc0, E("vprotb", XM, EXx, Ib) },
  { 0xc1, E("vprotw", XM, EXx, Ib) },
  { 0xc2, E("vprotd", XM, EXx, Ib) },
  { 0xc3, E("vprotq", XM, EXx, Ib) },
  XOP_COM(0xcc, "vpcomb"),
  XOP_COM(0xcd, "vpcomw"),
  XOP_COM(0xce, "vpcomd"),
  XOP_COM(0xcf, "vpcomq"),
  XOP_COM(0xec, "vpcomub"),
  XOP_COM(0xed, "vpcomuw"),
  XOP_COM(0xee, "vpcomud"),
  XOP_COM(0xef, "vpcomuq"),
};
static_assert(cells_ascending(xop_08_cells));

// Shifts and rotates whose count source (register or ModRM) XOP.W selects.
#define XOP_SHIFT(op, name) { op, E(name, XM, Vex_2src_1, Vex_2src_2) }
#define XOP_HADD(op, name) { op, E(name, XM, EXxmm) }

constexpr opcode_cell xop_09_cells[] = {
  { 0x01, REG_T(REG_XOP_09_01) },
  { 0x02, REG_T(REG_XOP_09_02) },
  { 0x12, REG_T(REG_XOP_09_12) },
  { 0x80, E("vfrczps", XM, EXx) },
  { 0x81, E("vfrczpd", XM, EXx) },
  { 0x82, E("vfrczss", XM, EXd) },
  { 0x83, E("vfrczsd", XM, EXq) },
  XOP_SHIFT(0x90, "vprotb"),
  XOP_SHIFT(0x91, "vprotw"),
  XOP_SHIFT(0x92, "vprotd"),
  XOP_SHIFT(0x93, "vprotq"),
  XOP_SHIFT(0x94, "vpshlb"),
  XOP_SHIFT(0x95, "vpshlw"),
  XOP_SHIFT(0x96, "vpshld"),
  XOP_SHIFT(0x97, "vpshlq"),
  XOP_SHIFT(0x98, "vpshab"),
  XOP_SHIFT(0x99, "vpshaw"),
  XOP_SHIFT(0x9a, "vpshad"),
  XOP_SHIFT(0x9b, "vpshaq"),
  XOP_HADD(0xc1, "vphaddbw"),
  XOP_HADD(0xc2, "vphaddbd"),
  XOP_HADD(0xc3, "vphaddbq"),
  XOP_HADD(0xc6, "vphaddwd"),
  XOP_HADD(0xc7, "vphaddwq"),
  XOP_HADD(0xcb, "vphadddq"),
  XOP_HADD(0xd1, "vphaddubw"),
  XOP_HADD(0xd2, "vphaddubd"),
  XOP_HADD(0xd3, "vphaddubq"),
  XOP_HADD(0xd6, "vphadduwd"),
  XOP_HADD(0xd7, "vphadduwq"),
  XOP_HADD(0xdb, "vphaddudq"),
  XOP_HADD(0xe1, "vphsubbw"),
  XOP_HADD(0xe2, "vphsubwd"),
  XOP_HADD(0xe3, "vphsubdq"),
};
static_assert(cells_ascending(xop_09_cells));

constexpr opcode_cell xop_0a_cells[] = {
  { 0x10, E("bextrS", Gdq, Edq, Iq) },
  { 0x12, REG_T(REG_XOP_0A_12) },
};
static_assert(cells_ascending(xop_0a_cells));

}  // namespace

const opcode_map xop_table[XOP_COUNT] = {
  build_map(xop_08_cells),
  build_map(xop_09_cells),
  build_map(xop_0a_cells),
};

}  // namespace x86dis
