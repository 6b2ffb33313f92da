// ARM exception-index tables: the walk that merges runs of equal entries
// while the table is rebuilt in text order, the merged copy of a partly
// merged input section, and the entry that marks code after covered text
// as not unwindable.
#ifndef MANDREL_ARM_EXIDX_H
#define MANDREL_ARM_EXIDX_H

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "mandrel/arm-stub-table.h"
#include "mandrel/errors.h"
#include "mandrel/mapfile.h"
#include "mandrel/object.h"
#include "mandrel/output.h"
#include "vadeda/vadeda.h"

namespace mandrel {

const uint32_t EXIDX_CANTUNWIND = 1;

// Input offset of the last byte of a span -> output offset of that byte,
// or -1 when the span is dropped.
typedef std::map<int64_t, int64_t> Arm_exidx_section_offset_map;

// Where an input offset of a section of `size` bytes lands, -1 when its
// entry was dropped (or the offset is outside the section).
int64_t arm_exidx_output_offset(const Arm_exidx_section_offset_map &map, uint64_t size,
                                int64_t offset);

// Copies the kept spans of `in` (n bytes) to `out` (out_size bytes).
// False when the map does not describe a section of that size.
bool arm_exidx_build_contents(const Arm_exidx_section_offset_map &map, const unsigned char *in,
                              uint64_t n, unsigned char *out, uint64_t out_size);

// The walk over the EXIDX sections in the address order of their text.
// The state carries from one section to the next, so a section that starts
// with what the previous one (or an added entry) ended with loses it.
class Arm_exidx_fixup {
 public:
  enum Unwind_type { UT_NONE, UT_EXIDX_CANTUNWIND, UT_INLINED_ENTRY, UT_NORMAL_ENTRY };

  explicit Arm_exidx_fixup(bool merge_exidx_entries) : merge_exidx_entries_(merge_exidx_entries) {}

  // Walks one section of `size` bytes (a multiple of 8; the caller reports
  // others and calls `forget` instead) and returns the bytes deleted; the
  // map is made when any are.
  uint64_t process_section(const unsigned char *contents, uint64_t size, bool big_endian,
                           std::unique_ptr<Arm_exidx_section_offset_map> *pmap);
  // An uneven section is kept as it is and tells nothing about what follows.
  void forget() {
    last_unwind_type_ = UT_NONE;
    placed_any_ = true;
  }
  // True when an EXIDX_CANTUNWIND entry must follow the sections walked so
  // far: there was one and the table does not already end that way.  The
  // caller places the entry; the state then says so.
  bool needs_cantunwind() {
    if (last_unwind_type_ == UT_EXIDX_CANTUNWIND || !placed_any_) return false;
    last_unwind_type_ = UT_EXIDX_CANTUNWIND;
    return true;
  }

 private:
  bool process_entry(uint32_t second_word);

  Unwind_type last_unwind_type_ = UT_NONE;
  uint32_t last_inlined_entry_ = 0;
  bool placed_any_ = false;
  bool merge_exidx_entries_;
};

// A partly merged EXIDX input section: its kept entries, and the map that
// sends its relocations to them (those of dropped entries to nowhere).
template <bool big_endian>
class Arm_exidx_merged_section : public Output_section_data {
 public:
  Arm_exidx_merged_section(Relobj *relobj, unsigned int shndx, uint64_t input_size,
                           uint64_t addralign,
                           std::unique_ptr<Arm_exidx_section_offset_map> map, uint64_t deleted)
      : Output_section_data(static_cast<off_t>(input_size - deleted), addralign, true),
        relobj_(relobj), shndx_(shndx), input_size_(input_size), map_(std::move(map)),
        contents_(input_size - deleted) {
    mandrel_assert(deleted != 0 && deleted < input_size);
  }

  bool build_contents(const unsigned char *in, uint64_t n) {
    return arm_exidx_build_contents(*map_, in, n, contents_.data(), contents_.size());
  }

 protected:
  bool do_output_offset(const Relobj *object, unsigned int shndx, off_t offset,
                        off_t *poutput) const override {
    if (object != relobj_ || shndx != shndx_) return false;
    *poutput = static_cast<off_t>(arm_exidx_output_offset(*map_, input_size_, offset));
    return true;
  }
  void do_write(Output_file *of) override {
    mandrel_assert(relobj_->output_section(shndx_) != nullptr);
    of->write(offset(), contents_.data(), contents_.size());
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** ARM merged exidx");
  }

 private:
  Relobj *relobj_;
  unsigned int shndx_;
  uint64_t input_size_;
  std::unique_ptr<Arm_exidx_section_offset_map> map_;
  std::vector<unsigned char> contents_;
};

// An exception-index entry that marks the code from the end of a text
// section (and of the stubs behind it) on as not unwindable, so that the
// unwinder's search does not take the unwind data of the last covered
// function for code after it.
template <bool big_endian>
class Arm_exidx_cantunwind : public Output_section_data {
 public:
  Arm_exidx_cantunwind(Relobj *relobj, unsigned int shndx, const Stub_table *stubs)
      : Output_section_data(8, 4, true), relobj_(relobj), shndx_(shndx), stubs_(stubs) {}

 protected:
  void do_write(Output_file *of) override {
    const Output_section *os = relobj_->output_section(shndx_);
    const uint64_t off = relobj_->output_section_offset(shndx_);
    mandrel_assert(os != nullptr && off != -1ULL);
    uint32_t end = static_cast<uint32_t>(os->address() + off + relobj_->section_size(shndx_));
    if (stubs_ != nullptr && stubs_->data_size() != 0)
      end = static_cast<uint32_t>(stubs_->address() + stubs_->data_size());
    const uint32_t place = static_cast<uint32_t>(address());
    const int32_t distance = static_cast<int32_t>(end - place);
    if (distance < -(1 << 30) || distance >= (1 << 30))
      mandrel_error("PREL31 overflow in EXIDX_CANTUNWIND entry");
    unsigned char *view = of->get_output_view(offset(), 8);
    vadeda::Swap_unaligned<32, big_endian>::writeval(view, (end - place) & 0x7fffffffU);
    vadeda::Swap_unaligned<32, big_endian>::writeval(view + 4, EXIDX_CANTUNWIND);
    of->write_output_view(offset(), 8, view);
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** ARM cantunwind");
  }

 private:
  Relobj *relobj_;
  unsigned int shndx_;
  const Stub_table *stubs_;
};

}  // namespace mandrel

#endif  // MANDREL_ARM_EXIDX_H
