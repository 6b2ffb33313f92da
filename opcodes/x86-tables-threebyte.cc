// The three-byte maps 0x0f 0x38 and 0x0f 0x3a (and AMD's 0x0f 0x7a, which
// holds no instruction this design knows), the x87 escape tables and the
// side tables of the operand routines.
#include "x86-table-macros.h"

namespace x86dis {

namespace {

constexpr opcode_cell map_0f38_cells[] = {
  { 0x00, EP("pshufb", MX, EM) },
  { 0x01, EP("phaddw", MX, EM) },
  { 0x02, EP("phaddd", MX, EM) },
  { 0x03, EP("phaddsw", MX, EM) },
  { 0x04, EP("pmaddubsw", MX, EM) },
  { 0x05, EP("phsubw", MX, EM) },
  { 0x06, EP("phsubd", MX, EM) },
  { 0x07, EP("phsubsw", MX, EM) },
  { 0x08, EP("psignb", MX, EM) },
  { 0x09, EP("psignw", MX, EM) },
  { 0x0a, EP("psignd", MX, EM) },
  { 0x0b, EP("pmulhrsw", MX, EM) },
  { 0x10, PREFIX_T(PREFIX_0F3810) },
  { 0x14, PREFIX_T(PREFIX_0F3814) },
  { 0x15, PREFIX_T(PREFIX_0F3815) },
  { 0x17, PREFIX_T(PREFIX_0F3817) },
  { 0x1c, EP("pabsb", MX, EM) },
  { 0x1d, EP("pabsw", MX, EM) },
  { 0x1e, EP("pabsd", MX, EM) },
  { 0x20, PREFIX_T(PREFIX_0F3820) },
  { 0x21, PREFIX_T(PREFIX_0F3821) },
  { 0x22, PREFIX_T(PREFIX_0F3822) },
  { 0x23, PREFIX_T(PREFIX_0F3823) },
  { 0x24, PREFIX_T(PREFIX_0F3824) },
  { 0x25, PREFIX_T(PREFIX_0F3825) },
  { 0x28, PREFIX_T(PREFIX_0F3828) },
  { 0x29, PREFIX_T(PREFIX_0F3829) },
  { 0x2a, PREFIX_T(PREFIX_0F382A) },
  { 0x2b, PREFIX_T(PREFIX_0F382B) },
  { 0x30, PREFIX_T(PREFIX_0F3830) },
  { 0x31, PREFIX_T(PREFIX_0F3831) },
  { 0x32, PREFIX_T(PREFIX_0F3832) },
  { 0x33, PREFIX_T(PREFIX_0F3833) },
  { 0x34, PREFIX_T(PREFIX_0F3834) },
  { 0x35, PREFIX_T(PREFIX_0F3835) },
  { 0x37, PREFIX_T(PREFIX_0F3837) },
  { 0x38, PREFIX_T(PREFIX_0F3838) },
  { 0x39, PREFIX_T(PREFIX_0F3839) },
  { 0x3a, PREFIX_T(PREFIX_0F383A) },
  { 0x3b, PREFIX_T(PREFIX_0F383B) },
  { 0x3c, PREFIX_T(PREFIX_0F383C) },
  { 0x3d, PREFIX_T(PREFIX_0F383D) },
  { 0x3e, PREFIX_T(PREFIX_0F383E) },
  { 0x3f, PREFIX_T(PREFIX_0F383F) },
  { 0x40, PREFIX_T(PREFIX_0F3840) },
  { 0x41, PREFIX_T(PREFIX_0F3841) },
  { 0x80, PREFIX_T(PREFIX_0F3880) },
  { 0x81, PREFIX_T(PREFIX_0F3881) },
  { 0x82, PREFIX_T(PREFIX_0F3882) },
  { 0xc8, PREFIX_T(PREFIX_0F38C8) },
  { 0xc9, PREFIX_T(PREFIX_0F38C9) },
  { 0xca, PREFIX_T(PREFIX_0F38CA) },
  { 0xcb, PREFIX_T(PREFIX_0F38CB) },
  { 0xcc, PREFIX_T(PREFIX_0F38CC) },
  { 0xcd, PREFIX_T(PREFIX_0F38CD) },
  { 0xcf, PREFIX_T(PREFIX_0F38CF) },
  { 0xdb, PREFIX_T(PREFIX_0F38DB) },
  { 0xdc, PREFIX_T(PREFIX_0F38DC) },
  { 0xdd, PREFIX_T(PREFIX_0F38DD) },
  { 0xde, PREFIX_T(PREFIX_0F38DE) },
  { 0xdf, PREFIX_T(PREFIX_0F38DF) },
  { 0xf0, PREFIX_T(PREFIX_0F38F0) },
  { 0xf1, PREFIX_T(PREFIX_0F38F1) },
  { 0xf5, PREFIX_T(PREFIX_0F38F5) },
  { 0xf6, PREFIX_T(PREFIX_0F38F6) },
  { 0xf8, PREFIX_T(PREFIX_0F38F8) },
  { 0xf9, PREFIX_T(PREFIX_0F38F9) },
};
static_assert(cells_ascending(map_0f38_cells));

constexpr opcode_cell map_0f3a_cells[] = {
  { 0x08, PREFIX_T(PREFIX_0F3A08) },
  { 0x09, PREFIX_T(PREFIX_0F3A09) },
  { 0x0a, PREFIX_T(PREFIX_0F3A0A) },
  { 0x0b, PREFIX_T(PREFIX_0F3A0B) },
  { 0x0c, PREFIX_T(PREFIX_0F3A0C) },
  { 0x0d, PREFIX_T(PREFIX_0F3A0D) },
  { 0x0e, PREFIX_T(PREFIX_0F3A0E) },
  { 0x0f, EP("palignr", MX, EM, Ib) },
  { 0x14, PREFIX_T(PREFIX_0F3A14) },
  { 0x15, PREFIX_T(PREFIX_0F3A15) },
  { 0x16, PREFIX_T(PREFIX_0F3A16) },
  { 0x17, PREFIX_T(PREFIX_0F3A17) },
  { 0x20, PREFIX_T(PREFIX_0F3A20) },
  { 0x21, PREFIX_T(PREFIX_0F3A21) },
  { 0x22, PREFIX_T(PREFIX_0F3A22) },
  { 0x40, PREFIX_T(PREFIX_0F3A40) },
  { 0x41, PREFIX_T(PREFIX_0F3A41) },
  { 0x42, PREFIX_T(PREFIX_0F3A42) },
  { 0x44, PREFIX_T(PREFIX_0F3A44) },
  { 0x60, PREFIX_T(PREFIX_0F3A60) },
  { 0x61, PREFIX_T(PREFIX_0F3A61) },
  { 0x62, PREFIX_T(PREFIX_0F3A62) },
  { 0x63, PREFIX_T(PREFIX_0F3A63) },
  { 0xcc, PREFIX_T(PREFIX_0F3ACC) },
  { 0xce, PREFIX_T(PREFIX_0F3ACE) },
  { 0xcf, PREFIX_T(PREFIX_0F3ACF) },
  { 0xdf, PREFIX_T(PREFIX_0F3ADF) },
};
static_assert(cells_ascending(map_0f3a_cells));

}  // namespace

const opcode_map three_byte_table[THREE_BYTE_COUNT] = {
  build_map(map_0f38_cells),
  build_map(map_0f3a_cells),
  opcode_map{},
};

// x87 memory forms, by (escape - 0xd8) * 8 + reg.
const char *const float_mem[X87_ESCAPES * 8] = {
  // d8
  "fadd{s|}", "fmul{s|}", "fcom{s|}", "fcomp{s|}", "fsub{s|}", "fsubr{s|}", "fdiv{s|}",
  "fdivr{s|}",
  // d9
  "fld{s|}", "(bad)", "fst{s|}", "fstp{s|}", "fldenvIC", "fldcw", "fNstenvIC", "fNstcw",
  // da
  "fiadd{l|}", "fimul{l|}", "ficom{l|}", "ficomp{l|}", "fisub{l|}", "fisubr{l|}", "fidiv{l|}",
  "fidivr{l|}",
  // db
  "fild{l|}", "fisttp{l|}", "fist{l|}", "fistp{l|}", "(bad)", "fld{t||t|}", "(bad)",
  "fstp{t||t|}",
  // dc
  "fadd{l|}", "fmul{l|}", "fcom{l|}", "fcomp{l|}", "fsub{l|}", "fsubr{l|}", "fdiv{l|}",
  "fdivr{l|}",
  // dd
  "fld{l|}", "fisttp{ll|}", "fst{l||}", "fstp{l|}", "frstorIC", "(bad)", "fNsaveIC", "fNstsw",
  // de
  "fiadd", "fimul", "ficom", "ficomp", "fisub", "fisubr", "fidiv", "fidivr",
  // df
  "fild", "fisttp", "fist", "fistp", "fbld", "fild{ll|}", "fbstp", "fistp{ll|}",
};

const unsigned char float_mem_mode[X87_ESCAPES * 8] = {
  // d8
  d_mode, d_mode, d_mode, d_mode, d_mode, d_mode, d_mode, d_mode,
  // d9
  d_mode, 0, d_mode, d_mode, 0, w_mode, 0, w_mode,
  // da
  d_mode, d_mode, d_mode, d_mode, d_mode, d_mode, d_mode, d_mode,
  // db
  d_mode, d_mode, d_mode, d_mode, 0, t_mode, 0, t_mode,
  // dc
  q_mode, q_mode, q_mode, q_mode, q_mode, q_mode, q_mode, q_mode,
  // dd
  q_mode, q_mode, q_mode, q_mode, 0, 0, 0, w_mode,
  // de
  w_mode, w_mode, w_mode, w_mode, w_mode, w_mode, w_mode, w_mode,
  // df
  w_mode, w_mode, w_mode, w_mode, t_mode, q_mode, t_mode, q_mode,
};

// x87 register forms, by escape and reg; entries without a name name a row
// of fgrps, so an invalid cell must carry the name "(bad)".
const struct dis386 float_reg[X87_ESCAPES][8] = {
  // d8
  {
    E("fadd", ST, STi), E("fmul", ST, STi), E("fcom", STi), E("fcomp", STi),
    E("fsub", ST, STi), E("fsubr", ST, STi), E("fdiv", ST, STi), E("fdivr", ST, STi),
  },
  // d9
  {
    E("fld", STi), E("fxch", STi), FGRP_T(0), E("(bad)"), FGRP_T(1), FGRP_T(2), FGRP_T(3), FGRP_T(4),
  },
  // da
  {
    E("fcmovb", ST, STi), E("fcmove", ST, STi), E("fcmovbe", ST, STi), E("fcmovu", ST, STi),
    E("(bad)"), FGRP_T(5), E("(bad)"), E("(bad)"),
  },
  // db
  {
    E("fcmovnb", ST, STi), E("fcmovne", ST, STi), E("fcmovnbe", ST, STi),
    E("fcmovnu", ST, STi), FGRP_T(6), E("fucomi", ST, STi), E("fcomi", ST, STi), E("(bad)"),
  },
  // dc
  {
    E("fadd", STi, ST), E("fmul", STi, ST), E("(bad)"), E("(bad)"), E("fsub!M", STi, ST), E("fsubM", STi, ST),
    E("fdiv!M", STi, ST), E("fdivM", STi, ST),
  },
  // dd
  {
    E("ffree", STi), E("(bad)"), E("fst", STi), E("fstp", STi), E("fucom", STi), E("fucomp", STi), E("(bad)"),
    E("(bad)"),
  },
  // de
  {
    E("faddp", STi, ST), E("fmulp", STi, ST), E("(bad)"), FGRP_T(7), E("fsub!Mp", STi, ST),
    E("fsubMp", STi, ST), E("fdiv!Mp", STi, ST), E("fdivMp", STi, ST),
  },
  // df
  {
    E("ffreep", STi), E("(bad)"), E("(bad)"), E("(bad)"), FGRP_T(8), E("fucomip", ST, STi), E("fcomip", ST, STi), E("(bad)"),
  },
};

const char *const fgrps[FGRPS_COUNT][8] = {
  // d9 d0
  { "fnop", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)" },
  // d9 e0
  { "fchs", "fabs", "(bad)", "(bad)", "ftst", "fxam", "(bad)", "(bad)" },
  // d9 e8
  { "fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2", "fldln2", "fldz", "(bad)" },
  // d9 f0
  { "f2xm1", "fyl2x", "fptan", "fpatan", "fxtract", "fprem1", "fdecstp", "fincstp" },
  // d9 f8
  { "fprem", "fyl2xp1", "fsqrt", "fsincos", "frndint", "fscale", "fsin", "fcos" },
  // da e8
  { "(bad)", "fucompp", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)" },
  // db e0
  { "fNeni(8087 only)", "fNdisi(8087 only)", "fNclex", "fNinit", "fNsetpm(287 only)",
    "frstpm(287 only)", "(bad)", "(bad)" },
  // de d8
  { "(bad)", "fcompp", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)" },
  // df e0
  { "fNstsw", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)" },
};

const char *const Suffix3DNow[OPCODE_COUNT] = {
  /* 00 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 08 */ nullptr, nullptr, nullptr, nullptr, "pi2fw", "pi2fd", nullptr, nullptr,
  /* 10 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 18 */ nullptr, nullptr, nullptr, nullptr, "pf2iw", "pf2id", nullptr, nullptr,
  /* 20 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 28 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 30 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 38 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 40 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 48 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 50 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 58 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 60 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 68 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 70 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 78 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 80 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* 88 */ nullptr, nullptr, "pfnacc", nullptr, nullptr, nullptr, "pfpnacc", nullptr,
  /* 90 */ "pfcmpge", nullptr, nullptr, nullptr, "pfmin", nullptr, "pfrcp", "pfrsqrt",
  /* 98 */ nullptr, nullptr, "pfsub", nullptr, nullptr, nullptr, "pfadd", nullptr,
  /* a0 */ "pfcmpgt", nullptr, nullptr, nullptr, "pfmax", nullptr, "pfrcpit1", "pfrsqit1",
  /* a8 */ nullptr, nullptr, "pfsubr", nullptr, nullptr, nullptr, "pfacc", nullptr,
  /* b0 */ "pfcmpeq", nullptr, nullptr, nullptr, "pfmul", nullptr, "pfrcpit2", "pmulhrw",
  /* b8 */ nullptr, nullptr, nullptr, "pswapd", nullptr, nullptr, nullptr, "pavgusb",
  /* c0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* c8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* d0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* d8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* e0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* e8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* f0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  /* f8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

#define OP_NAME(s) { s, sizeof(s) - 1 }

const op simd_cmp_op[8] = {
  OP_NAME("eq"), OP_NAME("lt"), OP_NAME("le"), OP_NAME("unord"),
  OP_NAME("neq"), OP_NAME("nlt"), OP_NAME("nle"), OP_NAME("ord"),
};

const op vex_cmp_op[32] = {
  OP_NAME("eq"), OP_NAME("lt"), OP_NAME("le"), OP_NAME("unord"),
  OP_NAME("neq"), OP_NAME("nlt"), OP_NAME("nle"), OP_NAME("ord"),
  OP_NAME("eq_uq"), OP_NAME("nge"), OP_NAME("ngt"), OP_NAME("false"),
  OP_NAME("neq_oq"), OP_NAME("ge"), OP_NAME("gt"), OP_NAME("true"),
  OP_NAME("eq_os"), OP_NAME("lt_oq"), OP_NAME("le_oq"), OP_NAME("unord_s"),
  OP_NAME("neq_us"), OP_NAME("nlt_uq"), OP_NAME("nle_uq"), OP_NAME("ord_s"),
  OP_NAME("eq_us"), OP_NAME("nge_uq"), OP_NAME("ngt_uq"), OP_NAME("false_os"),
  OP_NAME("neq_os"), OP_NAME("ge_oq"), OP_NAME("gt_oq"), OP_NAME("true_us"),
};

// The XOP integer compares, by the low three bits of their immediate.
const op xop_cmp_op[8] = {
  OP_NAME("lt"), OP_NAME("le"), OP_NAME("gt"), OP_NAME("ge"),
  OP_NAME("eq"), OP_NAME("neq"), OP_NAME("false"), OP_NAME("true"),
};

const op pclmul_op[4] = {
  OP_NAME("lql"), OP_NAME("hql"), OP_NAME("lqh"), OP_NAME("hqh"),
};

#undef OP_NAME

const char *const names_rounding[4] = { "{rn-sae}", "{rd-sae}", "{ru-sae}", "{rz-sae}" };

}  // namespace x86dis
