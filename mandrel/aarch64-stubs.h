// What the AArch64 back end's long-branch and erratum stubs are made of:
// the stub kinds with their instruction templates, the choice of a stub for
// a branch, and the instruction classes and sequences of the two Cortex-A53
// errata that the linker repairs.  All of it works on plain numbers, so it
// is shared by the stub tables, the relocation of branches and the tests.
#ifndef MANDREL_AARCH64_STUBS_H
#define MANDREL_AARCH64_STUBS_H

#include <cstdint>

#include "mandrel/object.h"

namespace mandrel {

enum AArch64_stub_type {
  ST_NONE = 0,
  ST_ADRP_BRANCH = 1,
  ST_LONG_BRANCH_ABS = 2,
  ST_LONG_BRANCH_PCREL = 3,
  ST_E_843419 = 4,
  ST_E_835769 = 5,
  ST_NUMBER = 6
};

struct AArch64_stub_template {
  const uint32_t *insns;
  int insn_num;
};

// The words of each kind, placeholders included; a stub is insn_num words.
inline const AArch64_stub_template &aarch64_stub_template(int type) {
  static const uint32_t adrp_branch[] = {0x90000010, 0x91000210, 0xd61f0200, 0x00000000};
  static const uint32_t long_branch_abs[] = {0x58000050, 0xd61f0200, 0x00000000, 0x00000000};
  static const uint32_t long_branch_pcrel[] = {0x58000090, 0x10000011, 0x8b110210, 0xd61f0200,
                                               0x00000000, 0x00000000, 0x00000000, 0x00000000};
  static const uint32_t erratum[] = {0x00000000, 0x14000000};
  static const AArch64_stub_template templates[ST_NUMBER] = {
      {nullptr, 0}, {adrp_branch, 4}, {long_branch_abs, 4}, {long_branch_pcrel, 8},
      {erratum, 2}, {erratum, 2},
  };
  return templates[type];
}

inline unsigned int aarch64_stub_size(int type) {
  return 4 * static_cast<unsigned int>(aarch64_stub_template(type).insn_num);
}

const int64_t AARCH64_MAX_BRANCH_OFFSET = 0x7fffffc;
const int64_t AARCH64_MIN_BRANCH_OFFSET = -0x8000000;
const int64_t AARCH64_MAX_ADRP_IMM = 0xfffff;
const int64_t AARCH64_MIN_ADRP_IMM = -0x100000;
// The default group size: the branch range less room for 4096 stub words.
const uint64_t AARCH64_DEFAULT_STUB_GROUP_SIZE = 0x7ffbffc;

inline bool aarch64_valid_branch_offset(int64_t offset) {
  return offset >= AARCH64_MIN_BRANCH_OFFSET && offset <= AARCH64_MAX_BRANCH_OFFSET;
}

inline bool aarch64_valid_for_adrp(uint64_t location, uint64_t destination) {
  const int64_t pages =
      static_cast<int64_t>((destination & ~uint64_t{0xfff}) - (location & ~uint64_t{0xfff})) >> 12;
  return pages >= AARCH64_MIN_ADRP_IMM && pages <= AARCH64_MAX_ADRP_IMM;
}

// The stub a B or BL at location needs to reach destination; pic for a
// position-independent output.
inline int aarch64_stub_type_for_branch(uint64_t location, uint64_t destination, bool pic) {
  if (aarch64_valid_branch_offset(static_cast<int64_t>(destination - location))) return ST_NONE;
  if (aarch64_valid_for_adrp(location, destination)) return ST_ADRP_BRANCH;
  return pic ? ST_LONG_BRANCH_PCREL : ST_LONG_BRANCH_ABS;
}

// The group size in force for a --stub-group-size value.
inline uint64_t aarch64_stub_group_size(int64_t option) {
  const uint64_t v = option < 0 ? 0 - static_cast<uint64_t>(option) : static_cast<uint64_t>(option);
  return v == 1 ? AARCH64_DEFAULT_STUB_GROUP_SIZE : v;
}

// The kind a mapping symbol's name gives ('x' code, 'd' data), or 0 for
// another name: $x, $d, and either followed by a dot and anything.
inline char aarch64_mapping_symbol_kind(const char *name) {
  return mapping_symbol_kind(name, "xd");
}

// Instruction classes, on one instruction word.
struct AArch64_insn {
  static const unsigned int ZR = 31;

  static uint32_t bits(uint32_t insn, int from, int count) {
    return (insn >> from) & ((1u << count) - 1);
  }
  static bool bit(uint32_t insn, int n) { return ((insn >> n) & 1) != 0; }
  static unsigned int rd(uint32_t insn) { return bits(insn, 0, 5); }
  static unsigned int rt(uint32_t insn) { return bits(insn, 0, 5); }
  static unsigned int rn(uint32_t insn) { return bits(insn, 5, 5); }
  static unsigned int rt2(uint32_t insn) { return bits(insn, 10, 5); }
  static unsigned int ra(uint32_t insn) { return bits(insn, 10, 5); }
  static unsigned int rm(uint32_t insn) { return bits(insn, 16, 5); }
  static unsigned int op31(uint32_t insn) { return bits(insn, 21, 3); }

  static bool is_adrp(uint32_t insn) { return (insn & 0x9f000000) == 0x90000000; }
  static bool is_adr(uint32_t insn) { return (insn & 0x9f000000) == 0x10000000; }
  static bool is_b_or_bl(uint32_t insn) { return bits(insn, 26, 5) == 5; }
  static bool is_br_or_blr(uint32_t insn) { return (insn & 0xffdffc1f) == 0xd61f0000; }
  static bool is_ldst(uint32_t insn) { return (insn & 0x0a000000) == 0x08000000; }
  static bool is_ldst_ex(uint32_t insn) { return (insn & 0x3f000000) == 0x08000000; }
  static bool is_ldst_pcrel(uint32_t insn) { return (insn & 0x3b000000) == 0x18000000; }
  static bool is_ldst_uimm(uint32_t insn) { return (insn & 0x3b000000) == 0x39000000; }
  static bool is_ldst_ro(uint32_t insn) { return (insn & 0x3b200c00) == 0x38200800; }
  static bool is_ldst_pair(uint32_t insn) { return (insn & 0x3a000000) == 0x28000000; }
  static bool is_ldst_imm(uint32_t insn) { return (insn & 0x3b200000) == 0x38000000; }
  static bool is_ldst_simd_m(uint32_t insn) {
    return (insn & 0xbfbf0000) == 0x0c000000 || (insn & 0xbfa00000) == 0x0c800000;
  }
  static bool is_ldst_simd_s(uint32_t insn) {
    return (insn & 0xbf9f0000) == 0x0d000000 || (insn & 0xbf800000) == 0x0d800000;
  }
  static bool is_mac(uint32_t insn) { return (insn & 0xff000000) == 0x9b000000; }
  // A 64-bit multiply-accumulate with a real accumulator.
  static bool is_mlxl(uint32_t insn) {
    const unsigned int op = op31(insn);
    return is_mac(insn) && (op == 0 || op == 1 || op == 5) && ra(insn) != ZR;
  }

  struct Mem_op {
    unsigned int rt;
    unsigned int rt2;
    bool pair;
    bool load;
  };
  // Whether insn reads or writes memory, and with which registers.
  static bool mem_op(uint32_t insn, Mem_op *op) {
    if (!is_ldst(insn)) return false;
    op->rt = rt(insn);
    op->pair = false;
    op->load = bit(insn, 22);
    if (is_ldst_ex(insn)) {
      op->pair = bit(insn, 21);
      op->rt2 = op->pair ? rt2(insn) : op->rt;
      return true;
    }
    if (is_ldst_pair(insn)) {
      op->pair = true;
      op->rt2 = rt2(insn);
      return true;
    }
    if (is_ldst_pcrel(insn) || is_ldst_imm(insn) || is_ldst_ro(insn) || is_ldst_uimm(insn)) {
      op->rt2 = op->rt;
      const unsigned int opc = bits(insn, 22, 2) + 4 * bits(insn, 26, 1);
      op->load = opc == 1 || opc == 2 || opc == 3 || opc == 5 || opc == 7;
      return true;
    }
    if (is_ldst_simd_m(insn)) {
      switch (bits(insn, 12, 4)) {
        case 0: case 2: op->rt2 = op->rt + 3; return true;
        case 4: case 6: op->rt2 = op->rt + 2; return true;
        case 7: op->rt2 = op->rt; return true;
        case 8: case 10: op->rt2 = op->rt + 1; return true;
        default: return false;
      }
    }
    if (is_ldst_simd_s(insn)) {
      const unsigned int r = bits(insn, 21, 1);
      op->rt2 = (bits(insn, 13, 3) & 1) == 0 ? op->rt + r : op->rt + (r == 0 ? 2 : 3);
      return true;
    }
    return false;
  }

  // ADRP, a load or store (not a pair load), then a load or store with an
  // unsigned offset from the ADRP's register.
  static bool is_erratum_843419_sequence(uint32_t insn1, uint32_t insn2, uint32_t insn3) {
    Mem_op op;
    if (!mem_op(insn2, &op) || (op.pair && op.load)) return false;
    return is_ldst_uimm(insn3) && rn(insn3) == rd(insn1);
  }
  // A load or store, then a 64-bit multiply-accumulate that does not use
  // what a load brought.
  static bool is_erratum_835769_sequence(uint32_t insn1, uint32_t insn2) {
    Mem_op op;
    if (!is_mlxl(insn2) || !mem_op(insn1, &op)) return false;
    if (bit(insn1, 26) || !op.load) return true;
    const unsigned int regs[3] = {rn(insn2), rm(insn2), ra(insn2)};
    for (unsigned int r : regs)
      if (op.rt == r || (op.pair && op.rt2 == r)) return false;
    return true;
  }

  // The ADR that computes what the ADRP at place computes, when the page
  // lies within 1 MiB of place.
  static bool adrp_as_adr(uint32_t adrp, uint64_t place, uint32_t *adr) {
    const uint32_t immlo = bits(adrp, 29, 2);
    const uint32_t immhi = bits(adrp, 5, 19);
    int64_t imm = static_cast<int64_t>((immhi << 2) | immlo);
    if ((imm & 0x100000) != 0) imm -= 0x200000;
    const int64_t t = static_cast<int64_t>(place & ~uint64_t{0xfff}) + imm * 4096 -
                      static_cast<int64_t>(place);
    if (t < -0x100000 || t >= 0x100000) return false;
    const uint64_t u = static_cast<uint64_t>(t);
    *adr = (adrp & 0x1f00001f) | static_cast<uint32_t>((u & 3) << 29) |
           static_cast<uint32_t>(((u >> 2) & 0x7ffff) << 5);
    return true;
  }
  // A B from place to destination (the offset taken modulo 2^28).
  static uint32_t b_to(uint64_t place, uint64_t destination) {
    return 0x14000000u | static_cast<uint32_t>(((destination - place) & 0x0fffffff) >> 2);
  }
};

}  // namespace mandrel

#endif
