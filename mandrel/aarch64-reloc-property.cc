// The AArch64 relocation property table.
#include "mandrel/aarch64-reloc-property.h"

#include <cstdio>

#include "elf/aarch64-relocs.h"
#include "mandrel/errors.h"
#include "mandrel/symtab.h"

namespace mandrel {

AArch64_reloc_property_table *aarch64_reloc_property_table = nullptr;

namespace {

typedef AArch64_reloc_property P;

struct Row {
  unsigned int code;
  const char *name;
  P::Reloc_class rclass;
  bool is_implemented;
  int group_index;
  int reference_flags;
  P::Reloc_inst inst;
  P::Checkup_func check;
  P::Bit_select_func select;
};

constexpr int A = Symbol::ABSOLUTE_REF, R = Symbol::RELATIVE_REF, T = Symbol::TLS_REF,
              F = Symbol::FUNCTION_CALL;

// The checks by meaning: ranges [low, high) and alignments.
constexpr P::Checkup_func any = rvalue_checkup<0, 0>;
constexpr P::Checkup_func s31_u32 = rvalue_checkup<31, 32>;
constexpr P::Checkup_func s15_u16 = rvalue_checkup<15, 16>;
constexpr P::Checkup_func s20 = rvalue_checkup<20, 20>;
constexpr P::Checkup_func s32 = rvalue_checkup<32, 32>;
constexpr P::Checkup_func align2 = rvalue_checkup<0, 0x10000>;
constexpr P::Checkup_func align4 = rvalue_checkup<0, 0x30000>;
constexpr P::Checkup_func align8 = rvalue_checkup<0, 0x70000>;
constexpr P::Checkup_func align16 = rvalue_checkup<0, 0xf0000>;
constexpr P::Checkup_func u15 = rvalue_checkup<0, 15>;
constexpr P::Checkup_func s15 = rvalue_checkup<15, 15>;
constexpr P::Checkup_func s27 = rvalue_checkup<27, 27>;
constexpr P::Checkup_func u24 = rvalue_checkup<0, 24>;
constexpr P::Checkup_func s48 = rvalue_checkup<48, 48>;
constexpr P::Checkup_func s16 = rvalue_checkup<16, 16>;
constexpr P::Checkup_func u12 = rvalue_checkup<0, 12>;

constexpr P::Bit_select_func all = rvalue_bit_select<0, 0>;

const Row rows[] = {
    {R_AARCH64_NONE, "R_AARCH64_NONE", P::RC_NONE, true, -1, 0, P::INST_DATA, any, all},
    {R_AARCH64_ABS64, "R_AARCH64_ABS64", P::RC_DATA, true, -1, A, P::INST_DATA, any, all},
    {R_AARCH64_ABS32, "R_AARCH64_ABS32", P::RC_DATA, true, -1, A, P::INST_DATA, s31_u32, all},
    {R_AARCH64_ABS16, "R_AARCH64_ABS16", P::RC_DATA, true, -1, A, P::INST_DATA, s15_u16, all},
    {R_AARCH64_PREL64, "R_AARCH64_PREL64", P::RC_DATA, true, -1, R, P::INST_DATA, any, all},
    {R_AARCH64_PREL32, "R_AARCH64_PREL32", P::RC_DATA, true, -1, R, P::INST_DATA, s31_u32, all},
    {R_AARCH64_PREL16, "R_AARCH64_PREL16", P::RC_DATA, true, -1, R, P::INST_DATA, s15_u16, all},
    {R_AARCH64_LD_PREL_LO19, "R_AARCH64_LD_PREL_LO19", P::RC_AARCH64, true, -1, R, P::INST_LD,
     s20, rvalue_bit_select<2, 20>},
    {R_AARCH64_ADR_PREL_LO21, "R_AARCH64_ADR_PREL_LO21", P::RC_AARCH64, true, -1, R,
     P::INST_ADR, s20, rvalue_bit_select<0, 20>},
    {R_AARCH64_ADR_PREL_PG_HI21, "R_AARCH64_ADR_PREL_PG_HI21", P::RC_AARCH64, true, -1, R,
     P::INST_ADRP, s32, rvalue_bit_select<12, 32>},
    {R_AARCH64_ADR_PREL_PG_HI21_NC, "R_AARCH64_ADR_PREL_PG_HI21_NC", P::RC_AARCH64, true, -1, R,
     P::INST_ADRP, any, rvalue_bit_select<12, 32>},
    {R_AARCH64_ADD_ABS_LO12_NC, "R_AARCH64_ADD_ABS_LO12_NC", P::RC_AARCH64, true, -1, A,
     P::INST_ADD, any, rvalue_bit_select<0, 11>},
    {R_AARCH64_LDST8_ABS_LO12_NC, "R_AARCH64_LDST8_ABS_LO12_NC", P::RC_AARCH64, true, -1, A,
     P::INST_LDST, any, rvalue_bit_select<0, 11>},
    {R_AARCH64_TSTBR14, "R_AARCH64_TSTBR14", P::RC_CFLOW, false, -1, F | A, P::INST_TBZNZ, s15,
     rvalue_bit_select<2, 15>},
    {R_AARCH64_CONDBR19, "R_AARCH64_CONDBR19", P::RC_CFLOW, false, -1, F | A, P::INST_CONDB, s20,
     rvalue_bit_select<2, 20>},
    {R_AARCH64_JUMP26, "R_AARCH64_JUMP26", P::RC_CFLOW, true, -1, F | R, P::INST_B, s27,
     rvalue_bit_select<2, 27>},
    {R_AARCH64_CALL26, "R_AARCH64_CALL26", P::RC_CFLOW, true, -1, F | R, P::INST_CALL, s27,
     rvalue_bit_select<2, 27>},
    {R_AARCH64_LDST16_ABS_LO12_NC, "R_AARCH64_LDST16_ABS_LO12_NC", P::RC_AARCH64, true, -1, A,
     P::INST_LDST, align2, rvalue_bit_select<1, 11>},
    {R_AARCH64_LDST32_ABS_LO12_NC, "R_AARCH64_LDST32_ABS_LO12_NC", P::RC_AARCH64, true, -1, A,
     P::INST_LDST, align4, rvalue_bit_select<2, 11>},
    {R_AARCH64_LDST64_ABS_LO12_NC, "R_AARCH64_LDST64_ABS_LO12_NC", P::RC_AARCH64, true, -1, A,
     P::INST_LDST, align8, rvalue_bit_select<3, 11>},
    {R_AARCH64_LDST128_ABS_LO12_NC, "R_AARCH64_LDST128_ABS_LO12_NC", P::RC_AARCH64, true, -1, A,
     P::INST_LDST, align16, rvalue_bit_select<4, 11>},
    {R_AARCH64_ADR_GOT_PAGE, "R_AARCH64_ADR_GOT_PAGE", P::RC_AARCH64, true, -1, R, P::INST_ADRP,
     s32, rvalue_bit_select<12, 32>},
    {R_AARCH64_LD64_GOT_LO12_NC, "R_AARCH64_LD64_GOT_LO12_NC", P::RC_AARCH64, true, -1, A,
     P::INST_LDST, align8, rvalue_bit_select<3, 11>},
    {R_AARCH64_LD64_GOTPAGE_LO15, "R_AARCH64_LD64_GOTPAGE_LO15", P::RC_AARCH64, true, -1, R,
     P::INST_LDST, u15, rvalue_bit_select<3, 14>},
    {R_AARCH64_TLSGD_ADR_PAGE21, "R_AARCH64_TLSGD_ADR_PAGE21", P::RC_AARCH64, true, -1, T,
     P::INST_ADRP, s32, rvalue_bit_select<12, 32>},
    {R_AARCH64_TLSGD_ADD_LO12_NC, "R_AARCH64_TLSGD_ADD_LO12_NC", P::RC_AARCH64, true, -1, T,
     P::INST_ADD, any, rvalue_bit_select<0, 11>},
    {R_AARCH64_TLSLD_ADR_PAGE21, "R_AARCH64_TLSLD_ADR_PAGE21", P::RC_AARCH64, true, -1, T,
     P::INST_ADRP, s32, rvalue_bit_select<12, 32>},
    {R_AARCH64_TLSLD_ADD_LO12_NC, "R_AARCH64_TLSLD_ADD_LO12_NC", P::RC_AARCH64, true, -1, T,
     P::INST_ADD, any, rvalue_bit_select<0, 11>},
    {R_AARCH64_TLSLD_MOVW_DTPREL_G1, "R_AARCH64_TLSLD_MOVW_DTPREL_G1", P::RC_AARCH64, true, 1, T,
     P::INST_MOVW, s32, rvalue_bit_select<16, 31>},
    {R_AARCH64_TLSLD_MOVW_DTPREL_G0_NC, "R_AARCH64_TLSLD_MOVW_DTPREL_G0_NC", P::RC_AARCH64, true,
     0, T, P::INST_MOVW, any, rvalue_bit_select<0, 15>},
    {R_AARCH64_TLSLD_ADD_DTPREL_HI12, "R_AARCH64_TLSLD_ADD_DTPREL_HI12", P::RC_AARCH64, true, -1,
     T, P::INST_ADD, u24, rvalue_bit_select<12, 23>},
    {R_AARCH64_TLSLD_ADD_DTPREL_LO12_NC, "R_AARCH64_TLSLD_ADD_DTPREL_LO12_NC", P::RC_AARCH64,
     true, -1, T, P::INST_ADD, any, rvalue_bit_select<0, 11>},
    {R_AARCH64_TLSIE_MOVW_GOTTPREL_G1, "R_AARCH64_TLSIE_MOVW_GOTTPREL_G1", P::RC_AARCH64, false,
     -1, T, P::INST_MOVW, s32, rvalue_bit_select<16, 31>},
    {R_AARCH64_TLSIE_MOVW_GOTTPREL_G0_NC, "R_AARCH64_TLSIE_MOVW_GOTTPREL_G0_NC", P::RC_AARCH64,
     false, -1, T, P::INST_MOVW, any, rvalue_bit_select<0, 15>},
    {R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21, "R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21", P::RC_AARCH64,
     true, -1, T, P::INST_ADRP, s32, rvalue_bit_select<12, 32>},
    {R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC, "R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC",
     P::RC_AARCH64, true, -1, T, P::INST_LDST, align8, rvalue_bit_select<3, 11>},
    {R_AARCH64_TLSIE_LD_GOTTPREL_PREL19, "R_AARCH64_TLSIE_LD_GOTTPREL_PREL19", P::RC_AARCH64,
     false, -1, T, P::INST_LD, s20, rvalue_bit_select<2, 20>},
    {R_AARCH64_TLSLE_MOVW_TPREL_G2, "R_AARCH64_TLSLE_MOVW_TPREL_G2", P::RC_AARCH64, true, 2, T,
     P::INST_MOVW, s48, rvalue_bit_select<32, 47>},
    {R_AARCH64_TLSLE_MOVW_TPREL_G1, "R_AARCH64_TLSLE_MOVW_TPREL_G1", P::RC_AARCH64, true, 1, T,
     P::INST_MOVW, s32, rvalue_bit_select<16, 31>},
    {R_AARCH64_TLSLE_MOVW_TPREL_G1_NC, "R_AARCH64_TLSLE_MOVW_TPREL_G1_NC", P::RC_AARCH64, true, 1,
     T, P::INST_MOVW, any, rvalue_bit_select<16, 31>},
    {R_AARCH64_TLSLE_MOVW_TPREL_G0, "R_AARCH64_TLSLE_MOVW_TPREL_G0", P::RC_AARCH64, true, 0, T,
     P::INST_MOVW, s16, rvalue_bit_select<0, 15>},
    {R_AARCH64_TLSLE_MOVW_TPREL_G0_NC, "R_AARCH64_TLSLE_MOVW_TPREL_G0_NC", P::RC_AARCH64, true, 0,
     T, P::INST_MOVW, any, rvalue_bit_select<0, 15>},
    {R_AARCH64_TLSLE_ADD_TPREL_HI12, "R_AARCH64_TLSLE_ADD_TPREL_HI12", P::RC_AARCH64, true, -1, T,
     P::INST_ADD, u24, rvalue_bit_select<12, 23>},
    {R_AARCH64_TLSLE_ADD_TPREL_LO12, "R_AARCH64_TLSLE_ADD_TPREL_LO12", P::RC_AARCH64, true, -1, T,
     P::INST_ADD, u12, rvalue_bit_select<0, 11>},
    {R_AARCH64_TLSLE_ADD_TPREL_LO12_NC, "R_AARCH64_TLSLE_ADD_TPREL_LO12_NC", P::RC_AARCH64, true,
     -1, T, P::INST_ADD, any, rvalue_bit_select<0, 11>},
    {R_AARCH64_TLSDESC_ADR_PAGE21, "R_AARCH64_TLSDESC_ADR_PAGE21", P::RC_AARCH64, true, -1, T,
     P::INST_ADRP, s32, rvalue_bit_select<12, 32>},
    {R_AARCH64_TLSDESC_LD64_LO12, "R_AARCH64_TLSDESC_LD64_LO12", P::RC_AARCH64, true, -1, T,
     P::INST_LDST, align8, rvalue_bit_select<3, 11>},
    {R_AARCH64_TLSDESC_ADD_LO12, "R_AARCH64_TLSDESC_ADD_LO12", P::RC_AARCH64, true, -1, T,
     P::INST_ADD, any, rvalue_bit_select<0, 11>},
    {R_AARCH64_TLSDESC_CALL, "R_AARCH64_TLSDESC_CALL", P::RC_CFLOW, true, -1, T, P::INST_CALL,
     any, all},
};

// The slot of a code without any report: code 0, the static codes by
// bit 8 and the TLS codes by bit 9.
int slot_of(unsigned int code) {
  if (code == 0) return 0;
  unsigned int slot;
  if (code & (1u << 9))
    slot = code - 384;
  else if (code & (1u << 8))
    slot = code - 256;
  else
    return -1;
  return slot < AArch64_reloc_property_table::Property_table_size ? static_cast<int>(slot) : -1;
}

}  // namespace

AArch64_reloc_property_table::AArch64_reloc_property_table() {
  for (const AArch64_reloc_property *&p : table_) p = nullptr;
  for (const Row &r : rows) {
    const int slot = slot_of(r.code);
    mandrel_assert(slot >= 0 && table_[slot] == nullptr);
    table_[slot] = new AArch64_reloc_property(r.code, r.name, P::RT_STATIC, r.rclass,
                                              r.is_implemented, r.group_index, r.reference_flags,
                                              r.inst, r.check, r.select);
  }
}

AArch64_reloc_property_table::~AArch64_reloc_property_table() {
  for (const AArch64_reloc_property *p : table_) delete p;
}

int AArch64_reloc_property_table::code_to_array_index(unsigned int code) {
  if (code != 0 && !(code >= 257 && code <= 313) && !(code >= 512 && code <= 573))
    mandrel_error("Invalid/unrecognized reloc reloc %d.", static_cast<int>(code));
  return slot_of(code);
}

std::string AArch64_reloc_property_table::reloc_name_in_error_message(unsigned int code) const {
  const int slot = slot_of(code);
  const AArch64_reloc_property *p = slot < 0 ? nullptr : table_[slot];
  if (p == nullptr) {
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, "invalid reloc %u", code);
    return buffer;
  }
  switch (p->reloc_type()) {
    case AArch64_reloc_property::RT_STATIC:
      return (p->is_implemented() ? "reloc " : "unimplemented reloc ") + p->name();
    case AArch64_reloc_property::RT_DYNAMIC:
      mandrel_assert(!p->is_implemented());
      return "dynamic reloc " + p->name();
    default:
      mandrel_unreachable();
  }
}

}  // namespace mandrel
