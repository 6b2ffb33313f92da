// ARM stub tables: the stubs that the branches of one stub group need,
// laid out right after one input section of the group, its owner.
// Relocation stubs keep the offset they got when added; Cortex-A8 veneers
// (made afresh in every relaxation pass) and ARMv4 BX veneers follow them
// once relaxation has settled.
#ifndef MANDREL_ARM_STUB_TABLE_H
#define MANDREL_ARM_STUB_TABLE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "mandrel/arm-stubs.h"
#include "mandrel/output.h"

namespace mandrel {

class Relobj;

// What a branch's relocation stub is found by in its table: the kind,
// the destination symbol (a global one, or a local one of an object) and
// the branch's addend.
struct Arm_stub_key {
  Stub_type type;
  unsigned int r_sym;  // all ones for a global symbol
  const void *owner;   // the global symbol, or the object of a local one
  int32_t addend;
  const char *name;    // the symbol's or the object's name; hashed only
  bool operator==(const Arm_stub_key &k) const {
    return type == k.type && r_sym == k.r_sym && owner == k.owner && addend == k.addend;
  }
};

struct Arm_stub_key_hash {
  size_t operator()(const Arm_stub_key &k) const;
};

struct Arm_reloc_stub {
  Stub_type type;
  uint32_t offset;
  uint32_t destination;  // with bit 0 set for Thumb code
};

// A veneer for a Thumb-2 branch that straddles two 4 KB pages.
struct Arm_cortex_a8_stub {
  Stub_type type;
  const Relobj *relobj;
  unsigned int shndx;
  uint32_t source;        // the branch's address, with bit 0 set
  uint32_t destination;   // with bit 0 set unless entered by BLX
  uint32_t original_insn; // first halfword in the upper bits
  uint32_t offset;
};

class Stub_table : public Output_section_data {
 public:
  static const uint32_t invalid_offset = static_cast<uint32_t>(-1);

  Stub_table(Relobj *owner, unsigned int owner_shndx, bool big_endian)
      : Output_section_data(1), owner_(owner), owner_shndx_(owner_shndx),
        big_endian_(big_endian) {}

  Relobj *owner() const { return owner_; }
  unsigned int owner_shndx() const { return owner_shndx_; }

  Arm_reloc_stub *find_reloc_stub(const Arm_stub_key &key);
  // Adds a stub for a key not yet in the table, at the next offset its
  // template's alignment allows.
  Arm_reloc_stub *add_reloc_stub(const Arm_stub_key &key);
  // The first stub for one branch address is kept.
  void add_cortex_a8_stub(const Arm_cortex_a8_stub &stub);
  void remove_all_cortex_a8_stubs() { cortex_a8_stubs_.clear(); }
  const std::map<uint32_t, Arm_cortex_a8_stub> &cortex_a8_stubs() const {
    return cortex_a8_stubs_;
  }
  bool has_arm_v4bx_stub(unsigned int reg) const;
  void add_arm_v4bx_stub(unsigned int reg);
  uint32_t arm_v4bx_stub_offset(unsigned int reg) const;

  // Recomputes the size and alignment the next layout pass gives the
  // table; true when they changed.  A table never shrinks, so that
  // veneers that come and go as code moves cannot keep the passes going.
  bool update_data_size_and_addralign();
  // Gives the Cortex-A8 and BX veneers their offsets after the last pass.
  void finalize_stubs();
  uint32_t prev_data_size() const { return prev_data_size_; }

  void update_data_size() override { set_current_data_size_for_child(prev_data_size_); }
  void set_final_data_size() override { set_data_size(prev_data_size_); }

 protected:
  uint64_t do_addralign() const override { return prev_addralign_; }
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** ARM stubs");
  }

 private:
  // Fills the relocated fields of a stub written at view, whose address
  // is address.
  void relocate_stub(const Stub_template *t, unsigned char *view, uint32_t address,
                     uint32_t target0, uint32_t target1) const;

  Relobj *owner_;
  unsigned int owner_shndx_;
  bool big_endian_;
  std::unordered_map<Arm_stub_key, Arm_reloc_stub, Arm_stub_key_hash> reloc_stubs_;
  uint32_t reloc_stubs_size_ = 0;
  uint32_t reloc_stubs_addralign_ = 1;
  std::map<uint32_t, Arm_cortex_a8_stub> cortex_a8_stubs_;
  uint32_t arm_v4bx_stubs_[15] = {invalid_offset, invalid_offset, invalid_offset, invalid_offset,
                                  invalid_offset, invalid_offset, invalid_offset, invalid_offset,
                                  invalid_offset, invalid_offset, invalid_offset, invalid_offset,
                                  invalid_offset, invalid_offset, invalid_offset};
  bool arm_v4bx_present_[15] = {};
  uint32_t prev_data_size_ = 0;
  uint32_t prev_addralign_ = 1;
};

}  // namespace mandrel

#endif
