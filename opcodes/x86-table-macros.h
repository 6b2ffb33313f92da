// Shorthand for writing the x86 opcode tables: entries, indirections and the
// operand descriptors in the notation of the processor makers' opcode maps
// (E/G/I/J/M... operand kinds followed by a size letter).
#ifndef OPCODES_X86_TABLE_MACROS_H
#define OPCODES_X86_TABLE_MACROS_H

#include "x86-dis-internal.h"
#include "x86-dis-rows.h"

namespace x86dis {

// One cell of a sparse 256-entry opcode map.
struct opcode_cell {
  int opcode;
  struct dis386 entry;
};

// Cells must be given in ascending opcode order; that catches a row typed
// twice or out of place.
template <size_t N>
constexpr bool cells_ascending(const opcode_cell (&cells)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (cells[i].opcode < 0 || cells[i].opcode >= OPCODE_COUNT)
      return false;
    if (i > 0 && cells[i].opcode <= cells[i - 1].opcode)
      return false;
  }
  return true;
}

template <size_t N>
constexpr opcode_map build_map(const opcode_cell (&cells)[N]) {
  opcode_map map{};
  for (const opcode_cell &c : cells)
    map[static_cast<size_t>(c.opcode)] = c.entry;
  return map;
}

}  // namespace x86dis

#define E(name, ...) { name, { __VA_ARGS__ }, 0 }
#define EP(name, ...) { name, { __VA_ARGS__ }, PREFIX_OPCODE }
#define BAD { nullptr, {}, 0 }
// A prefix-row column that sends its prefix back to the no-prefix column.
#define IGNORED_PREFIX { nullptr, {}, PREFIX_IGNORED }
#define INDIRECT(kind, row) { nullptr, { { nullptr, kind }, { nullptr, row } }, 0 }
#define REG_T(row) INDIRECT(use_reg_table, row)
#define MOD_T(row) INDIRECT(use_mod_table, row)
#define RM_T(row) INDIRECT(use_rm_table, row)
#define PREFIX_T(row) INDIRECT(use_prefix_table, row)
#define X86_64_T(row) INDIRECT(use_x86_64_table, row)
#define THREE_BYTE_T(row) INDIRECT(use_3byte_table, row)
#define XOP_8F_T(row) INDIRECT(use_xop_8f_table, row)
#define VEX_C4_T(row) INDIRECT(use_vex_c4_table, row)
#define VEX_C5_T(row) INDIRECT(use_vex_c5_table, row)
#define VEX_LEN_T(row) INDIRECT(use_vex_len_table, row)
#define VEX_W_T(row) INDIRECT(use_vex_w_table, row)
#define EVEX_T(row) INDIRECT(use_evex_table, row)
#define FLOAT_T INDIRECT(use_x87_table, 0)
#define FGRP_T(n) { nullptr, { { nullptr, n } }, 0 }

#define XX { nullptr, 0 }
#define Bad_Opcode_Operand { nullptr, 0 }

#define Eb { OP_E, b_mode }
#define EbS { OP_E, b_swap_mode }
#define Ebh1 { HLE_Fixup1, b_mode }
#define Ebh2 { HLE_Fixup2, b_mode }
#define Ebh3 { HLE_Fixup3, b_mode }
#define Ev { OP_E, v_mode }
#define EvS { OP_E, v_swap_mode }
#define Evh1 { HLE_Fixup1, v_mode }
#define Evh2 { HLE_Fixup2, v_mode }
#define Evh3 { HLE_Fixup3, v_mode }
#define Ev_bnd { OP_E, v_bnd_mode }
#define EvS_bnd { OP_E, v_bnd_mode }
#define Ew { OP_E, w_mode }
#define Ed { OP_E, d_mode }
#define Eq { OP_E, q_mode }
#define Edq { OP_E, dq_mode }
#define Edqw { OP_E, dqw_mode }
#define EdqwS { OP_E, dqw_swap_mode }
#define Edqb { OP_E, dqb_mode }
#define Edb { OP_E, db_mode }
#define Edw { OP_E, dw_mode }
#define Edqd { OP_E, dqd_mode }
#define Em { OP_E, m_mode }
#define Eaddr { OP_E_address, m_mode }
#define Ebnd { OP_E, bnd_mode }
#define EbndS { OP_E, bnd_mode }
#define stackEv { OP_E, stack_v_mode }
#define indirEv { OP_indirE, indir_v_mode }
#define indirEp { OP_indirE, f_mode }
#define M { OP_M, 0 }
#define Ma { OP_M, a_mode }
#define Mb { OP_M, b_mode }
#define Md { OP_M, d_mode }
#define Mo { OP_M, o_mode }
#define Mp { OP_M, f_mode }
#define Mq { OP_M, q_mode }
#define Mx { OP_M, x_mode }
#define Mxmm { OP_M, xmm_mode }
#define Mw { OP_M, w_mode }
#define Gb { OP_G, b_mode }
#define Gv { OP_G, v_mode }
#define Gw { OP_G, w_mode }
#define Gd { OP_G, d_mode }
#define Gdq { OP_G, dq_mode }
#define Gm { OP_G, m_mode }
#define Gaddr { OP_G_address, m_mode }
#define Gbnd { OP_G, bnd_mode }
#define Sw { OP_SEG, w_mode }
#define Sv { OP_SEG, v_mode }
#define Ib { OP_I, b_mode }
#define Iw { OP_I, w_mode }
#define Iv { OP_I, v_mode }
#define Iq { OP_I, q_mode }
#define Iv64 { OP_I64, v_mode }
#define I1 { OP_I, const_1_mode }
#define sIb { OP_sI, b_mode }
#define sIbT { OP_sI, b_T_mode }
#define sIv { OP_sI, v_mode }
#define Jb { OP_J, b_mode }
#define Jv { OP_J, v_mode }
#define Ap { OP_DIR, 0 }
#define Ob { OP_OFF64, b_mode }
#define Ov { OP_OFF64, v_mode }
#define Xb { OP_DSreg, eSI_reg }
#define Xv { OP_DSreg, eSI_reg }
#define Xz { OP_DSreg, eSI_reg }
#define Yb { OP_ESreg, eDI_reg }
#define Yv { OP_ESreg, eDI_reg }
#define Ybr { REP_Fixup, eDI_reg }
#define Yvr { REP_Fixup, eDI_reg }
#define Yzr { REP_Fixup, eDI_reg }
#define Xbr { REP_Fixup, eSI_reg }
#define Xvr { REP_Fixup, eSI_reg }
#define Xzr { REP_Fixup, eSI_reg }
#define DSBX { OP_DSreg, eBX_reg }
#define AL { OP_IMREG, al_reg }
#define CL { OP_IMREG, cl_reg }
#define eAX { OP_IMREG, eAX_reg }
#define zAX { OP_IMREG, z_mode_ax_reg }
#define indirDX { OP_IMREG, indir_dx_reg }
#define ALr { REP_Fixup, al_reg }
#define eAXr { REP_Fixup, eAX_reg }
#define indirDXr { REP_Fixup, indir_dx_reg }
#define RMeAX { OP_REG, eAX_reg }
#define RMeCX { OP_REG, eCX_reg }
#define RMeDX { OP_REG, eDX_reg }
#define RMeBX { OP_REG, eBX_reg }
#define RMeSP { OP_REG, eSP_reg }
#define RMeBP { OP_REG, eBP_reg }
#define RMeSI { OP_REG, eSI_reg }
#define RMeDI { OP_REG, eDI_reg }
#define RMrAX { OP_REG, rAX_reg }
#define RMrCX { OP_REG, rCX_reg }
#define RMrDX { OP_REG, rDX_reg }
#define RMrBX { OP_REG, rBX_reg }
#define RMrSP { OP_REG, rSP_reg }
#define RMrBP { OP_REG, rBP_reg }
#define RMrSI { OP_REG, rSI_reg }
#define RMrDI { OP_REG, rDI_reg }
#define RMAL { OP_REG, al_reg }
#define RMCL { OP_REG, cl_reg }
#define RMDL { OP_REG, dl_reg }
#define RMBL { OP_REG, bl_reg }
#define RMAH { OP_REG, ah_reg }
#define RMCH { OP_REG, ch_reg }
#define RMDH { OP_REG, dh_reg }
#define RMBH { OP_REG, bh_reg }
#define NOP1 { NOP_Fixup1, eAX_reg }
#define NOP2 { NOP_Fixup2, eAX_reg }
#define ES_R { OP_REG, es_reg }
#define CS_R { OP_REG, cs_reg }
#define SS_R { OP_REG, ss_reg }
#define DS_R { OP_REG, ds_reg }
#define FS_R { OP_REG, fs_reg }
#define GS_R { OP_REG, gs_reg }
#define BND { BND_Fixup, 0 }
#define cond_jump_flag { nullptr, cond_jump_mode }
#define loop_jcxz_flag { nullptr, loop_jcxz_mode }
#define Skip_MODRM { OP_Skip_MODRM, 0 }
#define Rm { OP_R, m_mode }
#define Rd { OP_R, d_mode }
#define Cm { OP_C, m_mode }
#define Dm { OP_D, m_mode }
#define Td { OP_T, d_mode }
#define ST { OP_ST, 0 }
#define STi { OP_STi, 0 }
#define MX { OP_MMX, 0 }
#define MXC { OP_MXC, 0 }
#define EM { OP_EM, v_mode }
#define EMS { OP_EM, v_swap_mode }
#define EMd { OP_EM, d_mode }
#define EMx { OP_EM, x_mode }
#define EMCq { OP_EMC, q_mode }
#define MS { OP_MS, v_mode }
#define XM { OP_XMM, 0 }
#define XMScalar { OP_XMM, scalar_mode }
#define XMM0 { XMM_Fixup, 0 }
#define EXx { OP_EX, x_mode }
#define EXxS { OP_EX, x_swap_mode }
#define EXd { OP_EX, d_mode }
#define EXdS { OP_EX, d_swap_mode }
#define EXq { OP_EX, q_mode }
#define EXqS { OP_EX, q_swap_mode }
#define EXw { OP_EX, w_mode }
#define EXxmm { OP_EX, xmm_mode }
#define XS { OP_XS, v_mode }
#define CMP { CMP_Fixup, 0 }
#define PCLMUL { PCLMUL_Fixup, 0 }
#define FXSAVE { FXSAVE_Fixup, 0 }
#define OPSUF { OP_3DNowSuffix, 0 }
#define Movbe { MOVBE_Fixup, v_mode }
#define OP0F07 { OP_0f07, 0 }

// VEX operands.
#define Vex { OP_VEX, vex_mode }
#define Vex128 { OP_VEX, vex128_mode }
#define Vex256 { OP_VEX, vex256_mode }
#define VexScalar { OP_VEX, vex_scalar_mode }
#define VexGdq { OP_VEX, dq_mode }
#define VexGatherQ { OP_VEX, vex_vsib_q_w_dq_mode }
#define XMM { OP_XMM, xmm_mode }
#define XMGatherQ { OP_XMM, vex_vsib_q_w_dq_mode }
#define EXdScalar { OP_EX, d_scalar_mode }
#define EXqScalar { OP_EX, q_scalar_mode }
#define EXdScalarS { OP_EX, d_scalar_swap_mode }
#define EXqScalarS { OP_EX, q_scalar_swap_mode }
#define EXVexWdqScalar { OP_EX, vex_scalar_w_dq_mode }
#define EXxmmq { OP_EX, xmmq_mode }
#define EXxmmqd { OP_EX, xmmqd_mode }
#define EXxmmdw { OP_EX, xmmdw_mode }
#define EXymmq { OP_EX, ymmq_mode }
#define EXxmm_mb { OP_EX, xmm_mb_mode }
#define EXxmm_mw { OP_EX, xmm_mw_mode }
#define EXxmm_md { OP_EX, xmm_md_mode }
#define EXxmm_mq { OP_EX, xmm_mq_mode }
#define XMVexI4 { OP_REG_VexI4, x_mode }
#define MVexVSIBDWpX { OP_M, vex_vsib_d_w_dq_mode }
#define MVexVSIBQWpX { OP_M, vex_vsib_q_w_dq_mode }
#define VZERO { VZERO_Fixup, 0 }
#define VCMP { VCMP_Fixup, 0 }
#define VPCMP { VPCMP_Fixup, 0 }
#define VPCOM { VPCOM_Fixup, 0 }
// Encoding checks of EVEX forms: 512 bits only, and no mask register.
#define EVEX512 { EVEX512_Fixup, 0 }
#define NoMask { NOMASK_Fixup, 0 }

// EVEX operands: mask registers, rounding and exception control, and the
// element and half-vector memory forms.
#define XMask { OP_Mask, mask_mode }
#define MaskG { OP_G, mask_mode }
#define MaskE { OP_E, mask_mode }
#define MaskBDE { OP_E, mask_bd_mode }
#define MaskR { OP_R, mask_mode }
#define MaskVex { OP_VEX, mask_mode }
#define EXxEVexR { OP_Rounding, evex_rounding_mode }
#define EXxEVexS { OP_Rounding, evex_sae_mode }
#define EXEvexHalfBcstXmmq { OP_EX, evex_half_bcst_xmmq_mode }
#define EXEvexXGscat { OP_EX, evex_x_gscat_mode }
#define EXEvexXNoBcst { OP_EX, evex_x_nobcst_mode }
#define EXbScalar { OP_EX, dqb_mode }
#define EXwScalar { OP_EX, dqw_mode }
#define EXymm { OP_EX, ymm_mode }
#define XMxmmq { OP_XMM, xmmq_mode }
#define Rq { OP_R, q_mode }
#define Rdq { OP_R, dq_mode }
#define MVexVSIBQDWpX { OP_M, vex_vsib_q_w_d_mode }

// Four-operand VEX and XOP forms: the register in the immediate's high bits,
// with VEX.W choosing which source is the ModRM operand.
#define XMVexW { OP_XMM_VexW, 0 }
#define EXVexW { OP_EX_VexW, x_mode }
#define EXVexWdScalar { OP_EX_VexW, d_scalar_mode }
#define EXVexWqScalar { OP_EX_VexW, q_scalar_mode }
#define EXVexImmW { OP_EX_VexImmW, x_mode }
#define VexI4 { VEXI4_Fixup, 0 }
#define Vex_2src_1 { OP_Vex_2src_1, x_mode }
#define Vex_2src_2 { OP_Vex_2src_2, x_mode }
#define LWP_E { OP_LWP_E, 0 }
#define LWPCB_E { OP_LWPCB_E, 0 }

#endif
