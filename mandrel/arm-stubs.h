// ARM stubs: the instruction templates of every stub kind, the one factory
// that holds them, and the choice of the stub that a branch relocation
// needs to reach its destination or to change instruction set.
#ifndef MANDREL_ARM_STUBS_H
#define MANDREL_ARM_STUBS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace mandrel {

enum Stub_type {
  arm_stub_none = 0,
  arm_stub_long_branch_any_any = 1,
  arm_stub_long_branch_v4t_arm_thumb = 2,
  arm_stub_long_branch_thumb_only = 3,
  arm_stub_long_branch_v4t_thumb_thumb = 4,
  arm_stub_long_branch_v4t_thumb_arm = 5,
  arm_stub_short_branch_v4t_thumb_arm = 6,
  arm_stub_long_branch_any_arm_pic = 7,
  arm_stub_long_branch_any_thumb_pic = 8,
  arm_stub_long_branch_v4t_thumb_thumb_pic = 9,
  arm_stub_long_branch_v4t_arm_thumb_pic = 10,
  arm_stub_long_branch_v4t_thumb_arm_pic = 11,
  arm_stub_long_branch_thumb_only_pic = 12,
  arm_stub_a8_veneer_b_cond = 13,
  arm_stub_a8_veneer_b = 14,
  arm_stub_a8_veneer_bl = 15,
  arm_stub_a8_veneer_blx = 16,
  arm_stub_v4_veneer_bx = 17,
  arm_stub_reloc_first = arm_stub_long_branch_any_any,
  arm_stub_reloc_last = arm_stub_long_branch_thumb_only_pic,
  arm_stub_cortex_a8_first = arm_stub_a8_veneer_b_cond,
  arm_stub_cortex_a8_last = arm_stub_a8_veneer_blx,
  arm_stub_type_last = arm_stub_v4_veneer_bx,
};

// One instruction or data word of a stub.
class Insn_template {
 public:
  enum Type {
    THUMB16_TYPE = 1,
    THUMB16_SPECIAL_TYPE = 2,
    THUMB32_TYPE = 3,
    ARM_TYPE = 4,
    DATA_TYPE = 5,
  };

  static constexpr Insn_template thumb16_insn(uint32_t data) {
    return Insn_template(data, THUMB16_TYPE, 0, 0);
  }
  static constexpr Insn_template thumb16_bcond_insn(uint32_t data) {
    return Insn_template(data, THUMB16_SPECIAL_TYPE, 0, 1);
  }
  static constexpr Insn_template thumb32_insn(uint32_t data) {
    return Insn_template(data, THUMB32_TYPE, 0, 0);
  }
  static constexpr Insn_template thumb32_b_insn(uint32_t data, int32_t addend) {
    return Insn_template(data, THUMB32_TYPE, 30, addend);
  }
  static constexpr Insn_template arm_insn(uint32_t data) {
    return Insn_template(data, ARM_TYPE, 0, 0);
  }
  static constexpr Insn_template arm_rel_insn(uint32_t data, int32_t addend) {
    return Insn_template(data, ARM_TYPE, 29, addend);
  }
  static constexpr Insn_template data_word(uint32_t data, unsigned int r_type, int32_t addend) {
    return Insn_template(data, DATA_TYPE, r_type, addend);
  }

  uint32_t data() const { return data_; }
  Type type() const { return type_; }
  unsigned int r_type() const { return r_type_; }
  int32_t reloc_addend() const { return reloc_addend_; }
  size_t size() const { return type_ == THUMB16_TYPE || type_ == THUMB16_SPECIAL_TYPE ? 2 : 4; }
  unsigned int alignment() const;

 private:
  constexpr Insn_template(uint32_t data, Type type, unsigned int r_type, int32_t addend)
      : data_(data), type_(type), r_type_(r_type), reloc_addend_(addend) {}
  uint32_t data_;
  Type type_;
  unsigned int r_type_;
  int32_t reloc_addend_;
};

// The fixed layout of one stub kind.
class Stub_template {
 public:
  Stub_template(Stub_type type, const Insn_template *insns, size_t insn_count);
  Stub_template(const Stub_template &) = delete;
  Stub_template &operator=(const Stub_template &) = delete;

  Stub_type type() const { return type_; }
  const Insn_template *insns() const { return insns_; }
  size_t insn_count() const { return insn_count_; }
  size_t size() const { return size_; }
  unsigned int alignment() const { return alignment_; }
  bool entry_in_thumb_mode() const { return entry_in_thumb_mode_; }
  size_t reloc_count() const { return relocs_.size(); }
  size_t reloc_insn_index(size_t i) const { return relocs_[i].first; }
  size_t reloc_offset(size_t i) const { return relocs_[i].second; }

 private:
  Stub_type type_;
  const Insn_template *insns_;
  size_t insn_count_;
  size_t size_ = 0;
  unsigned int alignment_ = 1;
  bool entry_in_thumb_mode_ = false;
  std::vector<std::pair<size_t, size_t>> relocs_;
};

// The templates of every kind, built once per process.
class Stub_factory {
 public:
  static const Stub_factory &get_instance();
  const Stub_template *stub_template(Stub_type type) const { return stub_templates_[type]; }

 private:
  Stub_factory();
  const Stub_template *stub_templates_[arm_stub_type_last + 1];
};

// What the stub choice reads of the link: position-independent stubs,
// and the interworking the output's architecture allows.
struct Stub_choice_context {
  bool pic;
  bool may_use_blx;
  bool thumb2;
  bool thumb_only;
};

// The stub that a branch relocation at location to destination needs;
// arm_stub_none when it reaches directly.
Stub_type stub_type_for_reloc(const Stub_choice_context &ctx, unsigned int r_type,
                              uint32_t location, uint32_t destination, bool target_is_thumb);

// Writes a stub's template into view in the given byte order; the
// relocated fields stay as the template has them.  special is the
// halfword written for the one instruction that the stub itself makes
// (the Cortex-A8 conditional veneer's branch).
void write_stub_template(const Stub_template *stub_template, unsigned char *view,
                         bool big_endian, uint16_t special = 0);

}  // namespace mandrel

#endif
