// What the AArch64 back end knows of each relocation code: its name and
// class, the instruction field it patches, the range and alignment test of
// the value and the bits of the value that form the field.  One table, built
// when an AArch64 variant becomes the link's target, serves the scan, the
// applier and the stubs.
#ifndef MANDREL_AARCH64_RELOC_PROPERTY_H
#define MANDREL_AARCH64_RELOC_PROPERTY_H

#include <cstdint>
#include <string>

namespace mandrel {

// The range and alignment test: U's low 16 bits are the upper-bound
// exponent, its bits 16 to 31 an alignment mask; L is the lower-bound
// exponent (0 for a lower bound of 0).  <0, 0> accepts everything.
template <int L, int U>
bool rvalue_checkup(int64_t x) {
  constexpr int u = U & 0xffff;
  constexpr int64_t mask = (U >> 16) & 0xffff;
  if constexpr (L == 0 && U == 0) {
    return true;
  } else if constexpr (u == 0) {
    return (x & mask) == 0;
  } else {
    constexpr int64_t low = L == 0 ? 0 : -(int64_t{1} << L);
    constexpr int64_t high = int64_t{1} << u;
    return low <= x && x < high && (x & mask) == 0;
  }
}

// Bits [U:L] of x, shifted down; <0, 0> is x itself.
template <int L, int U>
uint64_t rvalue_bit_select(uint64_t x) {
  if constexpr (L == 0 && U == 0) {
    return x;
  } else {
    constexpr uint64_t mask = U >= 63 ? ~uint64_t{0} : (uint64_t{1} << (U + 1)) - 1;
    return (x & mask) >> L;
  }
}

class AArch64_reloc_property {
 public:
  enum Reloc_type { RT_NONE = 0, RT_STATIC = 1, RT_DYNAMIC = 2 };
  enum Reloc_class { RC_NONE = 0, RC_DATA = 1, RC_AARCH64 = 2, RC_CFLOW = 3, RC_TLS = 4,
                     RC_DYNAMIC = 5 };
  enum Reloc_inst { INST_DATA = 0, INST_MOVW = 1, INST_LD = 2, INST_ADR = 3, INST_ADRP = 4,
                    INST_ADD = 5, INST_LDST = 6, INST_TBZNZ = 7, INST_CONDB = 8, INST_B = 9,
                    INST_CALL = 10, INST_NUM = 11 };
  typedef bool (*Checkup_func)(int64_t);
  typedef uint64_t (*Bit_select_func)(uint64_t);

  AArch64_reloc_property(unsigned int code, const char *name, Reloc_type rtype,
                         Reloc_class rclass, bool is_implemented, int group_index,
                         int reference_flags, Reloc_inst reloc_inst,
                         Checkup_func rvalue_checkup_func,
                         Bit_select_func rvalue_bit_select_func)
      : code_(code), name_(name), reloc_type_(rtype), reloc_class_(rclass),
        group_index_(group_index), is_implemented_(is_implemented),
        reference_flags_(reference_flags), reloc_inst_(reloc_inst),
        rvalue_checkup_func_(rvalue_checkup_func),
        rvalue_bit_select_func_(rvalue_bit_select_func) {}

  unsigned int code() const { return code_; }
  const std::string &name() const { return name_; }
  Reloc_type reloc_type() const { return reloc_type_; }
  Reloc_class reloc_class() const { return reloc_class_; }
  bool is_implemented() const { return is_implemented_; }
  int group_index() const { return group_index_; }
  int reference_flags() const { return reference_flags_; }
  Reloc_inst reloc_inst() const { return reloc_inst_; }
  bool checkup_x_value(int64_t x) const { return rvalue_checkup_func_(x); }
  uint64_t select_x_value(uint64_t x) const { return rvalue_bit_select_func_(x); }

 private:
  const unsigned int code_;
  const std::string name_;
  Reloc_type reloc_type_;
  Reloc_class reloc_class_;
  int group_index_;
  bool is_implemented_ : 1;
  const int reference_flags_;
  Reloc_inst reloc_inst_;
  Checkup_func rvalue_checkup_func_;
  Bit_select_func rvalue_bit_select_func_;
};

class AArch64_reloc_property_table {
 public:
  static const unsigned int Property_table_size = 300;

  AArch64_reloc_property_table();
  ~AArch64_reloc_property_table();
  AArch64_reloc_property_table(const AArch64_reloc_property_table &) = delete;
  AArch64_reloc_property_table &operator=(const AArch64_reloc_property_table &) = delete;

  // The record of a code, or null; an unrecognised code is reported.
  const AArch64_reloc_property *get_reloc_property(unsigned int code) const {
    const int slot = code_to_array_index(code);
    return slot < 0 ? nullptr : table_[slot];
  }
  // The slot of a code, or -1 when it has none.
  static int code_to_array_index(unsigned int code);
  // How messages name a relocation code.
  std::string reloc_name_in_error_message(unsigned int code) const;

 private:
  const AArch64_reloc_property *table_[Property_table_size];
};

// The table of the link, made when an AArch64 variant becomes its target.
extern AArch64_reloc_property_table *aarch64_reloc_property_table;

}  // namespace mandrel

#endif
