// The pieces the output file is made of: output data with its address, file
// offset and size, the simple data kinds, output sections and segments and
// the ELF headers.
#ifndef MANDREL_OUTPUT_H
#define MANDREL_OUTPUT_H

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/free-list.h"
#include "mandrel/mapfile.h"
#include "mandrel/output-file.h"
#include "mandrel/stringpool.h"
#include "vadeda/vadeda.h"

namespace mandrel {

class Input_objects;
class Layout;
class Mapfile;
class Object;
class Output_file;
class Output_section;
class Output_segment;
class Relobj;
class Symbol_table;
class Target;

// The order class of an output section inside its segment.
enum Output_section_order {
  ORDER_INVALID = 0, ORDER_INTERP, ORDER_RO_NOTE, ORDER_DYNAMIC_LINKER, ORDER_DYNAMIC_RELOCS,
  ORDER_DYNAMIC_PLT_RELOCS, ORDER_INIT, ORDER_PLT, ORDER_TEXT, ORDER_FINI, ORDER_READONLY,
  ORDER_EHFRAME, ORDER_TLS_DATA, ORDER_TLS_BSS, ORDER_RELRO_LOCAL, ORDER_RELRO, ORDER_RELRO_LAST,
  ORDER_NON_RELRO_FIRST, ORDER_DATA, ORDER_LARGE_DATA, ORDER_RW_NOTE, ORDER_SMALL_DATA,
  ORDER_SMALL_BSS, ORDER_BSS, ORDER_LARGE_BSS, ORDER_MAX
};

// Offsets inside an input section that the output does not keep, and input
// sections whose place in their output section is not fixed.
const uint64_t invalid_address = static_cast<uint64_t>(-1);

// Aligns x up to a; an alignment of 0 leaves x unchanged.
inline uint64_t align_address(uint64_t x, uint64_t a) {
  return a == 0 ? x : (x + a - 1) & ~(a - 1);
}

// Anything that has an address, a file offset and a size in the output.
class Output_data {
 public:
  Output_data()
      : is_address_valid_(false), is_data_size_valid_(false), is_offset_valid_(false),
        is_data_size_fixed_(false), has_dynamic_reloc_(false) {}
  virtual ~Output_data();
  Output_data(const Output_data &) = delete;
  Output_data &operator=(const Output_data &) = delete;

  uint64_t address() const {
    mandrel_assert(is_address_valid_);
    return address_;
  }
  off_t data_size() const {
    mandrel_assert(is_data_size_valid_);
    return data_size_;
  }
  off_t offset() const {
    mandrel_assert(is_offset_valid_);
    return offset_;
  }
  off_t current_data_size() {
    if (!is_data_size_valid_) update_data_size();
    return data_size_;
  }
  off_t current_data_size_for_child() const { return data_size_; }
  void set_current_data_size_for_child(off_t size) {
    mandrel_assert(!is_data_size_valid_);
    data_size_ = size;
  }
  bool is_address_valid() const { return is_address_valid_; }
  bool is_offset_valid() const { return is_offset_valid_; }
  bool is_data_size_valid() const { return is_data_size_valid_; }
  bool is_data_size_fixed() const { return is_data_size_fixed_; }
  void fix_data_size() { is_data_size_fixed_ = true; }
  void add_dynamic_reloc() { has_dynamic_reloc_ = true; }
  bool has_dynamic_reloc() const { return has_dynamic_reloc_; }

  void set_address(uint64_t addr) {
    mandrel_assert(!is_address_valid_);
    address_ = addr;
    is_address_valid_ = true;
  }
  void set_file_offset(off_t off) {
    mandrel_assert(!is_offset_valid_);
    offset_ = off;
    is_offset_valid_ = true;
  }
  void mark_address_invalid() { is_address_valid_ = false; }
  void set_address_and_file_offset(uint64_t addr, off_t off) {
    set_address(addr);
    set_file_offset(off);
    finalize_data_size();
  }
  void pre_finalize_data_size() {
    if (!is_data_size_valid_) update_data_size();
  }
  void finalize_data_size() {
    if (!is_data_size_valid_) {
      set_final_data_size();
      mandrel_assert(is_data_size_valid_);
    }
  }
  void reset_address_and_file_offset() {
    is_address_valid_ = false;
    is_offset_valid_ = false;
    if (!is_data_size_fixed_) is_data_size_valid_ = false;
    do_reset_address_and_file_offset();
  }
  bool address_and_file_offset_have_reset_values() const {
    return do_address_and_file_offset_have_reset_values();
  }

  void write(Output_file *of) { do_write(of); }
  uint64_t addralign() const { return do_addralign(); }
  bool has_load_address() const { return do_has_load_address(); }
  uint64_t load_address() const { return do_load_address(); }
  bool is_section() const { return do_is_section(); }
  bool is_section_type(vadeda::Elf_Word type) const { return do_is_section_type(type); }
  bool is_section_flag_set(vadeda::Elf_Xword flag) const { return do_is_section_flag_set(flag); }
  Output_section *output_section() { return do_output_section(); }
  const Output_section *output_section() const { return do_output_section(); }
  unsigned int out_shndx() const { return do_out_shndx(); }
  void set_out_shndx(unsigned int shndx) { do_set_out_shndx(shndx); }
  void set_tls_offset(uint64_t tls_base) { do_set_tls_offset(tls_base); }
  uint64_t tls_offset() const { return do_tls_offset(); }
  void print_to_mapfile(Mapfile *mapfile) const { do_print_to_mapfile(mapfile); }

  // Recomputes the current size (not final).
  virtual void update_data_size() {}
  // Makes the size final; kinds that can be sized override it.
  virtual void set_final_data_size();

  // Set once the layout is final: no allocated data may change size then.
  static void layout_complete() { allocated_sizes_are_fixed_ = true; }
  static bool allocated_sizes_are_fixed() { return allocated_sizes_are_fixed_; }

  static int default_alignment();
  static int default_alignment_for_size(int size);

 protected:
  virtual void do_write(Output_file *) = 0;
  virtual uint64_t do_addralign() const = 0;
  virtual bool do_has_load_address() const { return false; }
  virtual uint64_t do_load_address() const;
  virtual bool do_is_section() const { return false; }
  virtual bool do_is_section_type(vadeda::Elf_Word) const { return false; }
  virtual bool do_is_section_flag_set(vadeda::Elf_Xword) const { return false; }
  virtual Output_section *do_output_section() { return nullptr; }
  virtual const Output_section *do_output_section() const { return nullptr; }
  virtual unsigned int do_out_shndx() const;
  virtual void do_set_out_shndx(unsigned int);
  virtual void do_reset_address_and_file_offset() {}
  virtual bool do_address_and_file_offset_have_reset_values() const {
    return !is_address_valid_ && !is_offset_valid_;
  }
  virtual void do_set_tls_offset(uint64_t);
  virtual uint64_t do_tls_offset() const;
  virtual void do_print_to_mapfile(Mapfile *) const;

  void set_data_size(off_t size) {
    mandrel_assert(!is_data_size_valid_ && !is_data_size_fixed_);
    data_size_ = size;
    is_data_size_valid_ = true;
  }
  // A size given at creation: valid, and kept over a reset when fixed.
  void set_initial_data_size(off_t size, bool fixed) {
    data_size_ = size;
    is_data_size_valid_ = true;
    is_data_size_fixed_ = fixed;
  }
  uint64_t raw_address() const { return address_; }
  off_t raw_offset() const { return offset_; }

 private:
  static bool allocated_sizes_are_fixed_;

  uint64_t address_ = 0;
  off_t data_size_ = 0;
  off_t offset_ = -1;
  bool is_address_valid_ : 1;
  bool is_data_size_valid_ : 1;
  bool is_offset_valid_ : 1;
  bool is_data_size_fixed_ : 1;
  bool has_dynamic_reloc_ : 1;
};

// Output data that lives inside an output section.
class Output_section_data : public Output_data {
 public:
  explicit Output_section_data(uint64_t addralign) : addralign_(addralign) {}
  Output_section_data(off_t size, uint64_t addralign, bool is_data_size_fixed)
      : addralign_(addralign) {
    set_initial_data_size(size, is_data_size_fixed);
  }

  void set_output_section(Output_section *os);
  void set_addralign(uint64_t addralign);

  bool add_input_section(Relobj *object, unsigned int shndx) {
    return do_add_input_section(object, shndx);
  }
  bool output_offset(const Relobj *object, unsigned int shndx, off_t offset,
                     off_t *poutput) const {
    return do_output_offset(object, shndx, offset, poutput);
  }
  void write_to_buffer(unsigned char *buffer) { do_write_to_buffer(buffer); }
  void print_merge_stats(const char *section_name) { do_print_merge_stats(section_name); }

 protected:
  uint64_t do_addralign() const override { return addralign_; }
  Output_section *do_output_section() override { return output_section_; }
  const Output_section *do_output_section() const override { return output_section_; }
  unsigned int do_out_shndx() const override;

  virtual void do_adjust_output_section(Output_section *) {}
  virtual bool do_add_input_section(Relobj *, unsigned int);
  virtual bool do_output_offset(const Relobj *, unsigned int, off_t, off_t *) const {
    return false;
  }
  virtual void do_write_to_buffer(unsigned char *);
  virtual void do_print_merge_stats(const char *);

 private:
  Output_section *output_section_ = nullptr;
  uint64_t addralign_;
};

// Output section data whose size is set piecemeal while the link runs.
class Output_section_data_build : public Output_section_data {
 public:
  explicit Output_section_data_build(uint64_t addralign) : Output_section_data(addralign) {}
  Output_section_data_build(off_t size, uint64_t addralign, bool is_data_size_fixed)
      : Output_section_data(size, addralign, is_data_size_fixed) {}
  void set_current_data_size(off_t size) { set_current_data_size_for_child(size); }
  void set_final_data_size() override;
};

// Space whose bytes something else writes (or that stays zero).
class Output_data_space : public Output_section_data_build {
 public:
  Output_data_space(uint64_t addralign, const char *map_name)
      : Output_section_data_build(addralign), map_name_(map_name) {}
  Output_data_space(off_t size, uint64_t addralign, const char *map_name)
      : Output_section_data_build(size, addralign, false), map_name_(map_name) {}
  const char *map_name() const { return map_name_; }

 protected:
  void do_write(Output_file *) override {}
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, map_name_);
  }

 private:
  const char *map_name_;
};

// The filler of the unused ranges an incremental link leaves in an output
// section: readers of the section see each range as one well-formed dummy
// record.
class Output_fill {
 public:
  Output_fill();
  virtual ~Output_fill() = default;
  Output_fill(const Output_fill &) = delete;
  Output_fill &operator=(const Output_fill &) = delete;
  // The smallest range the filler can fill.
  off_t minimum_hole_size() const { return do_minimum_hole_size(); }
  void write(Output_file *of, off_t offset, off_t len) const { do_write(of, offset, len); }

 protected:
  virtual off_t do_minimum_hole_size() const = 0;
  virtual void do_write(Output_file *of, off_t offset, off_t len) const = 0;
  // A 16- or 32-bit field in the target's byte order.
  void put(unsigned char *p, uint32_t value, int bytes) const;
  bool is_big_endian_;
};

// A dummy compilation (or type) unit: a DWARF 4 header over the range.
class Output_fill_debug_info : public Output_fill {
 public:
  explicit Output_fill_debug_info(bool is_debug_types) : is_debug_types_(is_debug_types) {}

 protected:
  off_t do_minimum_hole_size() const override { return is_debug_types_ ? 23 : 11; }
  void do_write(Output_file *of, off_t offset, off_t len) const override;

 private:
  bool is_debug_types_;
};

// A dummy line program: a DWARF 3 header with no directories and no
// files, then no-op opcodes to the range's end.
class Output_fill_debug_line : public Output_fill {
 protected:
  off_t do_minimum_hole_size() const override { return 29; }
  void do_write(Output_file *of, off_t offset, off_t len) const override;
};

class Output_data_fixed_space : public Output_section_data {
 public:
  Output_data_fixed_space(off_t size, uint64_t addralign, const char *map_name)
      : Output_section_data(size, addralign, true), map_name_(map_name) {}
  const char *map_name() const { return map_name_; }

 protected:
  void do_write(Output_file *) override {}
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, map_name_);
  }

 private:
  const char *map_name_;
};

class Output_data_zero_fill : public Output_section_data {
 public:
  Output_data_zero_fill(off_t size, uint64_t addralign)
      : Output_section_data(size, addralign, true) {}

 protected:
  void do_write(Output_file *) override {}
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** zero fill");
  }
};

// Constant bytes, owned.
class Output_data_const : public Output_section_data {
 public:
  Output_data_const(const std::string &data, uint64_t addralign, const char *map_name = "** fill")
      : Output_section_data(static_cast<off_t>(data.size()), addralign, true), data_(data),
        map_name_(map_name) {}
  Output_data_const(const unsigned char *p, off_t len, uint64_t addralign,
                    const char *map_name = "** fill")
      : Output_section_data(len, addralign, true),
        data_(reinterpret_cast<const char *>(p), static_cast<size_t>(len)), map_name_(map_name) {}

 protected:
  void do_write(Output_file *of) override;
  void do_write_to_buffer(unsigned char *buffer) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, map_name_);
  }

 private:
  std::string data_;
  const char *map_name_ = "** fill";
};

// Code padding between input sections, made only when written: a large
// alignment must not hold its fill in memory from layout on.
class Output_data_code_fill : public Output_section_data {
 public:
  explicit Output_data_code_fill(off_t length) : Output_section_data(length, 1, true) {}

 protected:
  void do_write(Output_file *of) override;
  void do_write_to_buffer(unsigned char *buffer) override;
  void do_print_to_mapfile(Mapfile *) const override {}
};

// Constant bytes that someone else owns.
class Output_data_const_buffer : public Output_section_data {
 public:
  Output_data_const_buffer(const unsigned char *p, off_t len, uint64_t addralign,
                           const char *map_name)
      : Output_section_data(len, addralign, true), p_(p), map_name_(map_name) {}
  const char *map_name() const { return map_name_; }

 protected:
  void do_write(Output_file *of) override;
  void do_write_to_buffer(unsigned char *buffer) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, map_name_);
  }

 private:
  const unsigned char *p_;
  const char *map_name_;
};

// A string table: the pool's image.
class Output_data_strtab : public Output_section_data {
 public:
  explicit Output_data_strtab(Stringpool *strtab) : Output_section_data(1), strtab_(strtab) {}
  void update_data_size() override { set_final_data_size(); }
  void set_final_data_size() override;

 protected:
  void do_write(Output_file *of) override;
  void do_write_to_buffer(unsigned char *buffer) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** string table");
  }

 private:
  Stringpool *strtab_;
};

// One section of the output file.
class Output_section : public Output_data {
 public:
  // One element of the section's contents.
  class Input_section {
   public:
    static const unsigned int OUTPUT_SECTION_CODE = -1U;
    static const unsigned int MERGE_DATA_SECTION_CODE = -2U;
    static const unsigned int MERGE_STRING_SECTION_CODE = -3U;
    static const unsigned int RELAXED_INPUT_SECTION_CODE = -4U;

    Input_section(Relobj *object, unsigned int shndx, off_t size, uint64_t addralign)
        : shndx_(shndx), p2align_(ffsll(static_cast<long long>(addralign))), size_(size),
          object_(object) {}
    explicit Input_section(Output_section_data *posd)
        : shndx_(OUTPUT_SECTION_CODE), p2align_(0), size_(0), posd_(posd) {}

    bool is_input_section() const { return shndx_ < RELAXED_INPUT_SECTION_CODE; }
    uint64_t addralign() const;
    off_t data_size() const;
    off_t current_data_size() const;
    Relobj *relobj() const;
    unsigned int shndx() const;
    Output_section_data *output_section_data() const {
      mandrel_assert(!is_input_section());
      return posd_;
    }
    void set_address_and_file_offset(uint64_t address, off_t file_offset,
                                     off_t section_file_offset);
    void reset_address_and_file_offset();
    void finalize_data_size();
    bool output_offset(const Relobj *object, unsigned int shndx, off_t offset,
                       off_t *poutput) const;
    void write(Output_file *of);
    void write_to_buffer(unsigned char *buffer);
    void print_to_mapfile(Mapfile *mapfile) const;
    // A script's SUBALIGN raises the alignment of the section it places.
    void set_addralign(uint64_t addralign) { p2align_ = ffsll(static_cast<long long>(addralign)); }
    unsigned int section_order_index() const { return section_order_index_; }
    void set_section_order_index(unsigned int i) { section_order_index_ = i; }
    // The hot and cold rank of a .text input section (see
    // Layout::special_ordering_of_input_section), noted when it is added so
    // that sorting needs no name; unknown_rank when not noted.
    static const int unknown_rank = -2;
    int text_rank() const { return text_rank_ - 2; }
    void set_text_rank(int rank) { text_rank_ = static_cast<signed char>(rank + 2); }

   private:
    static int ffsll(long long v) { return v == 0 ? 0 : __builtin_ffsll(v); }
    unsigned int shndx_;
    unsigned int p2align_;
    off_t size_;
    union {
      Relobj *object_;
      Output_section_data *posd_;
    };
    unsigned int section_order_index_ = 0;
    signed char text_rank_ = 0;
  };
  typedef std::vector<Input_section> Input_section_list;

  Output_section(const char *name, vadeda::Elf_Word type, vadeda::Elf_Xword flags);
  ~Output_section() override;

  const char *name() const { return name_; }
  void set_name(const char *name) {
    mandrel_assert((flags_ & vadeda::SHF_ALLOC) == 0 && !is_data_size_valid());
    name_ = name;
    name_key_ = 0;
  }
  // The key of the name in the section-name pool, 0 when not known: the
  // header then finds the name's offset without hashing it again.
  void set_name_key(uint64_t key) { name_key_ = key; }
  vadeda::Elf_Word type() const { return type_; }
  vadeda::Elf_Xword flags() const { return flags_; }
  void set_flags(vadeda::Elf_Xword flags) { flags_ = flags; }
  uint64_t entsize() const { return entsize_; }
  void set_entsize(uint64_t v);
  void set_load_address(uint64_t load_address) {
    load_address_ = load_address;
    has_load_address_ = true;
  }
  void set_addralign(uint64_t v) { addralign_ = v; }
  Output_section_order order() const { return order_; }
  void set_order(Output_section_order order) { order_ = order; }
  bool is_relro() const { return is_relro_; }
  void set_is_relro() { is_relro_ = true; }
  void clear_is_relro() { is_relro_ = false; }
  bool is_small_section() const { return is_small_section_; }
  void set_is_small_section() { is_small_section_ = true; }
  bool is_large_section() const { return is_large_section_; }
  void set_is_large_section() { is_large_section_ = true; }
  bool is_large_data_section() const { return is_large_section_ && type_ != vadeda::SHT_NOBITS; }
  bool after_input_sections() const { return after_input_sections_; }
  void set_after_input_sections() { after_input_sections_ = true; }
  bool requires_postprocessing() const { return requires_postprocessing_; }
  void set_requires_postprocessing() { requires_postprocessing_ = true; }
  bool is_noload() const { return is_noload_; }
  void set_is_noload() { is_noload_ = true; }
  bool found_in_sections_clause() const { return found_in_sections_clause_; }
  void set_found_in_sections_clause() { found_in_sections_clause_ = true; }
  bool is_unique_segment() const { return is_unique_segment_; }
  void set_is_unique_segment() { is_unique_segment_ = true; }
  uint64_t extra_segment_flags() const { return extra_segment_flags_; }
  void set_extra_segment_flags(uint64_t flags) { extra_segment_flags_ = flags; }
  uint64_t segment_alignment() const { return segment_alignment_; }
  void set_segment_alignment(uint64_t align) { segment_alignment_ = align; }
  bool may_sort_attached_input_sections() const { return may_sort_attached_input_sections_; }
  void set_may_sort_attached_input_sections() { may_sort_attached_input_sections_ = true; }
  bool must_sort_attached_input_sections() const { return must_sort_attached_input_sections_; }
  void set_must_sort_attached_input_sections() { must_sort_attached_input_sections_ = true; }
  void set_input_section_order_specified() { input_section_order_specified_ = true; }
  // Puts the kept elements in the order the section asks for, once
  // (sort-sections.cc).
  void sort_attached_input_sections();
  // A relaxation pass starts again from the state saved here: alignment,
  // flags, the element list and whether it is sorted (sort-sections.cc).
  void save_states();
  void restore_states();
  void discard_states();
  // A relaxing target puts data of its own right after some elements
  // (positions in input_sections(), ascending); later passes and the
  // checkpoint's restores start from the new list, and the section is at
  // least addralign and each data's alignment aligned.
  // The data also stays behind its element when a script places the
  // section's input sections again (see keep_together).
  void insert_output_section_data_after(
      const std::vector<std::pair<size_t, Output_section_data *>> &inserts, uint64_t addralign);
  // Elements first..last of input_sections() stay together and in this
  // order in every later pass: a script that places the section's input
  // sections again puts the whole run where it puts the first of the run's
  // input sections, and the run's linker-made data does not go to the
  // section's start.  None of them may be in a run yet.
  void keep_together(size_t first, size_t last);
  // A target that changed input sections asks for their offsets again.
  void set_section_offsets_need_adjustment() { section_offsets_need_adjustment_ = true; }
  bool section_offsets_need_adjustment() const { return section_offsets_need_adjustment_; }
  void adjust_section_offsets();
  // Puts linker-made data right after one input section (stubs that a
  // relaxing target makes between passes); the data and an alignment it
  // may come to need stay over the relaxation checkpoint's restores.
  // False when that input section is not in this section.
  bool add_output_section_data_after(const Relobj *object, unsigned int shndx,
                                     Output_section_data *posd, uint64_t addralign);
  // Takes the positions that a plug-in gave this section's input sections.
  void update_section_layout(
      const std::map<std::pair<const Relobj *, unsigned int>, unsigned int> &order_map);
  void set_always_keeps_input_sections() {
    mandrel_assert(current_data_size_for_child() == 0);
    always_keeps_input_sections_ = true;
  }
  void set_is_patch_space_allowed() { is_patch_space_allowed_ = true; }
  // The filler of the section's free ranges and patch space (the section
  // owns it); no hole smaller than it can fill is left.
  void set_free_space_fill(Output_fill *fill) {
    free_space_fill_.reset(fill);
    free_list_.set_min_hole_size(fill->minimum_hole_size());
  }
  // An incremental update keeps the section at the previous output's place
  // and size; new contents go into its free ranges, first fit.
  void set_fixed_layout(uint64_t sh_addr, off_t sh_offset, off_t sh_size, uint64_t sh_addralign);
  bool has_fixed_layout() const { return has_fixed_layout_; }
  // Marks [offset, offset + size) as kept.
  [[gnu::always_inline]] void reserve(uint64_t sh_offset, uint64_t sh_size) {
    free_list_.remove(static_cast<off_t>(sh_offset), static_cast<off_t>(sh_offset + sh_size));
  }
  // Marks each [start, end) that next(&start, &end) gives as kept, in turn,
  // until it returns false.
  template <typename Next>
  void reserve_each(Next next) {
    free_list_.remove_each(next);
  }
  // Places the linker-made data of a kept section whose size was not known
  // when it came (merged strings) into a free range, once all inputs are in.
  void place_deferred_data();
  // Room for len bytes at that alignment; -1 when none is free.
  off_t allocate(off_t len, uint64_t addralign);
  const Free_list &free_list() const { return free_list_; }
  bool needs_symtab_index() const { return needs_symtab_index_; }
  void set_needs_symtab_index() { needs_symtab_index_ = true; }
  unsigned int symtab_index() const {
    mandrel_assert(symtab_index_ != 0);
    return symtab_index_;
  }
  void set_symtab_index(unsigned int index) { symtab_index_ = index; }
  bool needs_dynsym_index() const { return needs_dynsym_index_; }
  void set_needs_dynsym_index() { needs_dynsym_index_ = true; }
  unsigned int dynsym_index() const {
    mandrel_assert(dynsym_index_ != 0);
    return dynsym_index_;
  }
  void set_dynsym_index(unsigned int index) { dynsym_index_ = index; }
  bool has_out_shndx() const { return out_shndx_ != -1U; }
  const Input_section_list &input_sections() const { return input_sections_; }
  // A target's own order of the elements, keeping the link order among
  // equals; only before any address is set.
  template <typename Less>
  void stable_sort_input_sections(Less less) {
    std::stable_sort(input_sections_.begin(), input_sections_.end(), less);
  }
  uint64_t tls_offset_value() const { return tls_offset_; }

  void set_link_section(Output_data *od);
  void set_should_link_to_symtab();
  void set_should_link_to_dynsym();
  void set_link(unsigned int v);
  void set_info_section(Output_section *os);
  const Output_section *info_section() const { return info_section_; }
  void set_info_section_symndx(Output_section *os);
  void set_info_symndx(class Symbol *sym);
  void set_info(unsigned int v);
  unsigned int info() const { return info_; }

  // Adds an input section; returns its offset in this section, or -1 when
  // its place is not fixed.
  template <int size, bool big_endian>
  off_t add_input_section(Layout *layout, Relobj *object, unsigned int shndx,
                          const char *secname, const vadeda::Shdr<size, big_endian> &shdr,
                          unsigned int reloc_shndx, bool have_sections_script);
  void add_output_section_data(Output_section_data *posd);
  // Under SECTIONS: the input sections leave the section in their order,
  // linker-made data stays at its start (the gaps filled with the pattern
  // when it is not empty), and the script puts them back one by one.  The
  // size of what stayed is returned.
  uint64_t get_input_sections(uint64_t address, const std::string &fill,
                              std::vector<Input_section> *input_sections);
  // Puts an input section back; one of a run (keep_together) brings the
  // whole run the first time and nothing after.  Returns the bytes placed
  // from sis's aligned offset on.
  uint64_t add_script_input_section(const Input_section &sis);
  // Hands a mergeable input section to the merged data of its kind, size
  // and alignment; false when it must be placed as ordinary data (merge.cc).
  bool add_merge_input_section(Relobj *object, unsigned int shndx, vadeda::Elf_Xword flags,
                               uint64_t entsize, uint64_t addralign, off_t sh_offset,
                               size_t length);
  void update_flags_for_input_section(vadeda::Elf_Xword flags);

  // Input offsets to output offsets and addresses.
  bool is_input_address_mapped(const Relobj *object, unsigned int shndx, off_t offset) const;
  off_t output_offset(const Relobj *object, unsigned int shndx, off_t offset) const;
  uint64_t output_address(const Relobj *object, unsigned int shndx, off_t offset) const;

  void update_data_size() override;
  void set_final_data_size() override;
  void create_postprocessing_buffer();
  unsigned char *postprocessing_buffer() const {
    mandrel_assert(postprocessing_buffer_ != nullptr);
    return postprocessing_buffer_;
  }
  void write_to_postprocessing_buffer();

  template <int size, bool big_endian>
  void write_header(const Layout *layout, const Stringpool *secnamepool,
                    unsigned char *pshdr) const;

  void finalize_name(Layout *layout) { do_finalize_name(layout); }

 protected:
  void do_write(Output_file *of) override;
  uint64_t do_addralign() const override { return addralign_; }
  bool do_has_load_address() const override { return has_load_address_; }
  uint64_t do_load_address() const override {
    mandrel_assert(has_load_address_);
    return load_address_;
  }
  bool do_is_section() const override { return true; }
  bool do_is_section_type(vadeda::Elf_Word type) const override { return type_ == type; }
  bool do_is_section_flag_set(vadeda::Elf_Xword flag) const override {
    return (flags_ & flag) != 0;
  }
  Output_section *do_output_section() override { return this; }
  const Output_section *do_output_section() const override { return this; }
  unsigned int do_out_shndx() const override {
    mandrel_assert(out_shndx_ != -1U);
    return out_shndx_;
  }
  void do_set_out_shndx(unsigned int shndx) override {
    mandrel_assert(out_shndx_ == -1U || out_shndx_ == shndx);
    out_shndx_ = shndx;
  }
  void do_reset_address_and_file_offset() override;
  bool do_address_and_file_offset_have_reset_values() const override;
  void do_set_tls_offset(uint64_t tls_base) override { tls_offset_ = address() - tls_base; }
  uint64_t do_tls_offset() const override { return tls_offset_; }
  void do_print_to_mapfile(Mapfile *mapfile) const override;
  virtual void do_finalize_name(Layout *) {}

 private:
  struct Fill {
    off_t section_offset;
    size_t length;
  };
  void add_output_section_data(Input_section *inp);
  bool keeps_input_sections() const;
  struct Merge_section {
    bool is_string;
    uint64_t entsize;
    uint64_t addralign;
    class Output_merge_base *data;  // owned as an element of the section
  };
  std::vector<Merge_section> merge_sections_;
  // Runs of elements that keep_together ties; placed marks the runs that
  // a script has put back since the section last gave up its elements.
  struct Kept_run {
    Input_section_list elements;
    bool has_input_section = false;
    bool placed = false;
  };
  // Made by the first run: most sections have none, and a relocatable
  // link makes one section for each input section.
  struct Kept_runs {
    std::vector<Kept_run> runs;
    std::map<std::pair<const Relobj *, unsigned int>, size_t> run_of_input_section;
    std::map<const Output_section_data *, size_t> run_of_data;
  };
  std::unique_ptr<Kept_runs> kept_runs_;
  void append_to_run(size_t run, const Input_section &p);
  static bool same_element(const Input_section &a, const Input_section &b);
  // The run p is in, or -1U.
  size_t run_of(const Input_section &p) const;
  void place_element(const Input_section &p);
  class Checkpoint_output_section;
  // Saves the element list into the checkpoint before it is replaced.
  void save_input_sections_for_checkpoint();
  void free_checkpoint();
  Checkpoint_output_section *checkpoint_ = nullptr;

  const char *name_;
  uint64_t name_key_ = 0;
  uint64_t addralign_ = 0;
  uint64_t entsize_ = 0;
  uint64_t load_address_ = 0;
  const Output_data *link_section_ = nullptr;
  unsigned int link_ = 0;
  const Output_section *info_section_ = nullptr;
  const class Symbol *info_symndx_ = nullptr;
  unsigned int info_ = 0;
  const vadeda::Elf_Word type_;
  vadeda::Elf_Xword flags_;
  Output_section_order order_ = ORDER_INVALID;
  unsigned int out_shndx_ = -1U;
  unsigned int symtab_index_ = 0;
  unsigned int dynsym_index_ = 0;
  Input_section_list input_sections_;
  off_t first_input_offset_ = 0;
  std::vector<Fill> fills_;
  unsigned char *postprocessing_buffer_ = nullptr;
  bool needs_symtab_index_ = false;
  bool needs_dynsym_index_ = false;
  bool should_link_to_symtab_ = false;
  bool should_link_to_dynsym_ = false;
  bool after_input_sections_ = false;
  bool requires_postprocessing_ = false;
  bool found_in_sections_clause_ = false;
  bool has_load_address_ = false;
  bool info_uses_section_index_ = false;
  bool input_section_order_specified_ = false;
  bool attached_input_sections_are_sorted_ = false;
  bool may_sort_attached_input_sections_ = false;
  bool must_sort_attached_input_sections_ = false;
  bool is_relro_ = false;
  bool is_small_section_ = false;
  bool is_large_section_ = false;
  bool generate_code_fills_at_write_ = false;
  bool is_entsize_zero_ = false;
  bool section_offsets_need_adjustment_ = false;
  bool is_noload_ = false;
  bool always_keeps_input_sections_ = false;
  bool is_patch_space_allowed_ = false;
  bool is_unique_segment_ = false;
  // Room left at the end by a full incremental link for later updates.
  off_t patch_space_ = 0;
  bool has_fixed_layout_ = false;
  std::vector<Output_section_data *> deferred_data_;
  Free_list free_list_;
  std::unique_ptr<Output_fill> free_space_fill_;
  uint64_t tls_offset_ = 0;
  uint64_t extra_segment_flags_ = 0;
  uint64_t segment_alignment_ = 0;
};

// One program-header entry.
class Output_segment {
 public:
  typedef std::list<Output_data *> Output_data_list;

  Output_segment(vadeda::Elf_Word type, vadeda::Elf_Word flags);

  vadeda::Elf_Word type() const { return type_; }
  vadeda::Elf_Word flags() const { return flags_; }
  void set_flags(vadeda::Elf_Word flags) { flags_ = flags; }
  void update_flags_for_output_section(vadeda::Elf_Word flags) { flags_ |= flags; }
  uint64_t vaddr() const { return vaddr_; }
  uint64_t paddr() const { return paddr_; }
  uint64_t memsz() const { return memsz_; }
  off_t filesz() const { return filesz_; }
  off_t offset() const { return offset_; }
  bool are_addresses_set() const { return are_addresses_set_; }
  void set_addresses(uint64_t vaddr, uint64_t paddr) {
    vaddr_ = vaddr;
    paddr_ = paddr;
    are_addresses_set_ = true;
  }
  bool is_large_data_segment() const { return is_large_data_segment_; }
  void set_is_large_data_segment() { is_large_data_segment_ = true; }
  bool is_unique_segment() const { return is_unique_segment_; }
  void set_is_unique_segment() { is_unique_segment_ = true; }
  void set_minimum_p_align(uint64_t align) {
    if (align > min_p_align_) min_p_align_ = align;
  }
  uint64_t minimum_p_align() const { return min_p_align_; }

  void add_output_section_to_load(Layout *layout, Output_section *os,
                                  vadeda::Elf_Word seg_flags);
  void add_output_section_to_nonload(Output_section *os, vadeda::Elf_Word seg_flags);
  void add_initial_output_data(Output_data *od);
  // Under SECTIONS every section has its address: file offsets follow from
  // the addresses, equal to them modulo page (when not 0).
  void set_offsets_from_addresses(off_t *poff, unsigned int *pshndx, uint64_t page);
  void remove_output_section(Output_section *os);
  uint64_t maximum_alignment();

  uint64_t set_section_addresses(const Target *target, Layout *layout, bool reset,
                                 uint64_t addr, unsigned int *increase_relro, bool *has_relro,
                                 off_t *poff, unsigned int *pshndx);
  void set_offset(unsigned int increase);
  void set_tls_offsets();

  Output_section *first_section() const;
  uint64_t first_section_load_address() const;
  Output_section *section_with_lowest_load_address() const;
  unsigned int output_section_count() const;
  bool has_any_data_sections() const;
  // Under an update: the address minus the file offset of the first kept
  // section in this segment, which the whole segment shares; false when it
  // holds none.
  bool fixed_address_delta(uint64_t *delta) const;
  bool has_dynamic_reloc() const;
  bool is_first_section_relro() const;
  void print_sections_to_mapfile(Mapfile *mapfile) const;

  // The sections of a load segment in output order (for the section headers).
  template <typename Fn>
  void for_each_section(Fn fn) const {
    for (const Output_data_list &l : output_lists_)
      for (Output_data *od : l)
        if (od->is_section()) fn(od->output_section());
  }

  template <int size, bool big_endian>
  void write_header(unsigned char *p);

 private:
  uint64_t set_section_list_addresses(Layout *layout, bool reset, Output_data_list *pdl,
                                      uint64_t addr, off_t *poff, unsigned int *pshndx,
                                      bool *in_tls);
  Output_data_list output_lists_[ORDER_MAX];
  uint64_t vaddr_ = 0;
  uint64_t paddr_ = 0;
  uint64_t memsz_ = 0;
  uint64_t max_align_ = 0;
  uint64_t min_p_align_ = 0;
  off_t offset_ = 0;
  off_t filesz_ = 0;
  vadeda::Elf_Word type_;
  vadeda::Elf_Word flags_;
  bool is_max_align_known_ = false;
  bool are_addresses_set_ = false;
  bool is_large_data_segment_ = false;
  bool is_unique_segment_ = false;
};

// The ELF file header.
class Output_file_header : public Output_data {
 public:
  Output_file_header(const Target *target, const Symbol_table *symtab,
                     const Output_data *segment_header);
  void set_section_info(const Output_data *shdrs, const Output_section *shstrtab) {
    section_header_ = shdrs;
    shstrtab_ = shstrtab;
  }
  void set_final_data_size() override;
  template <int size>
  uint64_t entry();

 protected:
  void do_write(Output_file *of) override;
  uint64_t do_addralign() const override { return default_alignment(); }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** file header");
  }

 private:
  template <int size, bool big_endian>
  void do_sized_write(Output_file *of);

  const Target *target_;
  const Symbol_table *symtab_;
  const Output_data *segment_header_;
  const Output_data *section_header_ = nullptr;
  const Output_section *shstrtab_ = nullptr;
};

// The program header table.
class Output_segment_headers : public Output_data {
 public:
  typedef std::vector<Output_segment *> Segment_list;
  explicit Output_segment_headers(const Segment_list &segment_list);
  void set_final_data_size() override { set_data_size(do_size()); }

 protected:
  void do_write(Output_file *of) override;
  uint64_t do_addralign() const override { return default_alignment(); }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** segment headers");
  }

 private:
  off_t do_size() const;
  template <int size, bool big_endian>
  void do_sized_write(Output_file *of);
  const Segment_list &segment_list_;
};

// The section header table.
class Output_section_headers : public Output_data {
 public:
  typedef std::vector<Output_segment *> Segment_list;
  typedef std::vector<Output_section *> Section_list;
  Output_section_headers(const Layout *layout, const Segment_list *segment_list,
                         const Section_list *section_list,
                         const Section_list *unattached_section_list,
                         const Stringpool *secnamepool, const Output_section *shstrtab_section);
  void update_data_size() override { set_current_data_size_for_child(do_size()); }
  void set_final_data_size() override { set_data_size(do_size()); }

 protected:
  void do_write(Output_file *of) override;
  uint64_t do_addralign() const override { return default_alignment(); }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** section headers");
  }

 private:
  off_t do_size() const;
  template <int size, bool big_endian>
  void do_sized_write(Output_file *of);

  const Layout *layout_;
  const Segment_list *segment_list_;
  const Section_list *section_list_;
  const Section_list *unattached_section_list_;
  const Stringpool *secnamepool_;
  const Output_section *shstrtab_section_;
};

// Dynamic relocations and the global offset table.

template <int size, bool big_endian>
class Sized_relobj;
class Symbol;

// One relocation to be written into an output relocation section: what it
// refers to and where it applies are kept symbolically until writing.
template <int sh_type, bool dynamic, int size, bool big_endian>
class Output_reloc {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename vadeda::Elf_types<size>::Elf_Addr Addend;
  typedef Sized_relobj<size, big_endian> Relobj_type;
  static const Address invalid_address = static_cast<Address>(0) - 1;
  enum : unsigned int { GSYM_CODE = -1U, SECTION_CODE = -2U, TARGET_CODE = -3U,
                        INVALID_CODE = -4U };
  static const int reloc_size =
      sh_type == vadeda::SHT_RELA ? vadeda::Elf_sizes<size>::rela_size
                                  : vadeda::Elf_sizes<size>::rel_size;

  Output_reloc()
      : address_(0), local_sym_index_(INVALID_CODE), type_(0), is_relative_(false),
        is_symbolless_(false), is_section_symbol_(false), use_plt_offset_(false),
        shndx_(INVALID_CODE) {
    u1_.gsym = nullptr;
    u2_.od = nullptr;
  }
  // A global symbol, at a place in output data or in an input section.
  Output_reloc(Symbol *gsym, unsigned int type, Output_data *od, Address address, Addend addend,
               bool is_relative, bool is_symbolless, bool use_plt_offset);
  Output_reloc(Symbol *gsym, unsigned int type, Relobj_type *relobj, unsigned int shndx,
               Address address, Addend addend, bool is_relative, bool is_symbolless,
               bool use_plt_offset);
  // A local symbol, or with is_section_symbol the output section of an
  // input section.
  Output_reloc(Relobj_type *relobj, unsigned int local_sym_index, unsigned int type,
               Output_data *od, Address address, Addend addend, bool is_relative,
               bool is_symbolless, bool is_section_symbol, bool use_plt_offset);
  Output_reloc(Relobj_type *relobj, unsigned int local_sym_index, unsigned int type,
               unsigned int shndx, Address address, Addend addend, bool is_relative,
               bool is_symbolless, bool is_section_symbol, bool use_plt_offset);
  // An output section's symbol.
  Output_reloc(Output_section *os, unsigned int type, Output_data *od, Address address,
               Addend addend, bool is_relative);
  Output_reloc(Output_section *os, unsigned int type, Relobj_type *relobj, unsigned int shndx,
               Address address, Addend addend, bool is_relative);
  // No symbol.
  Output_reloc(unsigned int type, Output_data *od, Address address, Addend addend,
               bool is_relative);
  Output_reloc(unsigned int type, Relobj_type *relobj, unsigned int shndx, Address address,
               Addend addend, bool is_relative);
  // Symbol and addend supplied by the target when written.
  Output_reloc(unsigned int type, void *arg, Output_data *od, Address address, Addend addend);
  Output_reloc(unsigned int type, void *arg, Relobj_type *relobj, unsigned int shndx,
               Address address, Addend addend);

  unsigned int type() const { return type_; }
  bool is_relative() const { return is_relative_; }
  bool is_symbolless() const { return is_symbolless_; }
  Addend addend() const { return addend_; }
  bool is_local_section_symbol() const {
    return local_sym_index_ != GSYM_CODE && local_sym_index_ != SECTION_CODE &&
           local_sym_index_ != TARGET_CODE && local_sym_index_ != INVALID_CODE &&
           local_sym_index_ != 0 && is_section_symbol_;
  }
  bool is_target_specific() const { return local_sym_index_ == TARGET_CODE; }
  void *target_arg() const {
    mandrel_assert(is_target_specific());
    return u1_.arg;
  }
  Relobj_type *get_relobj() const { return shndx_ == INVALID_CODE ? nullptr : u2_.relobj; }

  unsigned int get_symbol_index() const;
  Address get_address() const;
  Address symbol_value(Addend addend) const;
  Address local_section_offset(Addend addend) const;
  void write(unsigned char *pov) const;
  int compare(const Output_reloc &r2) const;
  bool sort_before(const Output_reloc &r2) const {
    const int c = compare(r2);
    if (c != 0) return c < 0;
    return sh_type == vadeda::SHT_RELA && addend_ < r2.addend_;
  }

 private:
  void set_needs_dynsym_index();

  union {
    Relobj_type *relobj;
    Symbol *gsym;
    Output_section *os;
    void *arg;
  } u1_;
  union {
    Relobj_type *relobj;
    Output_data *od;
  } u2_;
  Address address_;
  unsigned int local_sym_index_;
  unsigned int type_ : 28;
  bool is_relative_ : 1;
  bool is_symbolless_ : 1;
  bool is_section_symbol_ : 1;
  bool use_plt_offset_ : 1;
  unsigned int shndx_;
  Addend addend_ = 0;
};

// The part of a relocation section that does not depend on its format:
// what the GOT and other generic code add through.
class Output_data_reloc_generic : public Output_section_data_build {
 public:
  Output_data_reloc_generic(int size, bool sort_relocs)
      : Output_section_data_build(Output_data::default_alignment_for_size(size)),
        sort_relocs_(sort_relocs) {}
  size_t relative_reloc_count() const { return relative_reloc_count_; }
  bool sort_relocs() const { return sort_relocs_; }
  void bump_relative_reloc_count() { ++relative_reloc_count_; }

  virtual void add_global_generic(Symbol *gsym, unsigned int type, Output_data *od,
                                  uint64_t address, uint64_t addend) = 0;
  virtual void add_global_generic(Symbol *gsym, unsigned int type, Output_data *od,
                                  Relobj *relobj, unsigned int shndx, uint64_t address,
                                  uint64_t addend) = 0;
  virtual void add_local_generic(Relobj *relobj, unsigned int local_sym_index, unsigned int type,
                                 Output_data *od, uint64_t address, uint64_t addend) = 0;
  virtual void add_local_generic(Relobj *relobj, unsigned int local_sym_index, unsigned int type,
                                 Output_data *od, unsigned int shndx, uint64_t address,
                                 uint64_t addend) = 0;
  virtual void add_output_section_generic(Output_section *os, unsigned int type,
                                          Output_data *od, uint64_t address, uint64_t addend) = 0;
  virtual void add_output_section_generic(Output_section *os, unsigned int type,
                                          Output_data *od, Relobj *relobj, unsigned int shndx,
                                          uint64_t address, uint64_t addend) = 0;

 private:
  size_t relative_reloc_count_ = 0;
  bool sort_relocs_;
};

// A relocation section of one format: its records, by value, written (and
// sorted when asked) once every address is final.
template <int sh_type, bool dynamic, int size, bool big_endian>
class Output_data_reloc : public Output_data_reloc_generic {
 public:
  typedef Output_reloc<sh_type, dynamic, size, big_endian> Output_reloc_type;
  typedef typename Output_reloc_type::Address Address;
  typedef typename Output_reloc_type::Addend Addend;
  typedef Sized_relobj<size, big_endian> Relobj_type;
  static const int reloc_size = Output_reloc_type::reloc_size;

  explicit Output_data_reloc(bool sort_relocs) : Output_data_reloc_generic(size, sort_relocs) {}

  void add(Output_data *od, const Output_reloc_type &reloc);

  // The typed operations of the back ends.  The place is output data and
  // an offset in it, or an input section of output data and an offset.
  void add_global(Symbol *gsym, unsigned int type, Output_data *od, Address address,
                  Addend addend) {
    add(od, Output_reloc_type(gsym, type, od, address, addend, false, false, false));
  }
  void add_global(Symbol *gsym, unsigned int type, Output_data *od, Relobj_type *relobj,
                  unsigned int shndx, Address address, Addend addend) {
    add(od, Output_reloc_type(gsym, type, relobj, shndx, address, addend, false, false, false));
  }
  void add_global_relative(Symbol *gsym, unsigned int type, Output_data *od, Address address,
                           Addend addend, bool use_plt_offset) {
    add(od, Output_reloc_type(gsym, type, od, address, addend, true, true, use_plt_offset));
  }
  void add_global_relative(Symbol *gsym, unsigned int type, Output_data *od, Relobj_type *relobj,
                           unsigned int shndx, Address address, Addend addend,
                           bool use_plt_offset) {
    add(od, Output_reloc_type(gsym, type, relobj, shndx, address, addend, true, true,
                              use_plt_offset));
  }
  void add_symbolless_global_addend(Symbol *gsym, unsigned int type, Output_data *od,
                                    Address address, Addend addend) {
    add(od, Output_reloc_type(gsym, type, od, address, addend, false, true, false));
  }
  void add_symbolless_global_addend(Symbol *gsym, unsigned int type, Output_data *od,
                                    Relobj_type *relobj, unsigned int shndx, Address address,
                                    Addend addend) {
    add(od, Output_reloc_type(gsym, type, relobj, shndx, address, addend, false, true, false));
  }
  void add_local(Relobj_type *relobj, unsigned int local_sym_index, unsigned int type,
                 Output_data *od, Address address, Addend addend) {
    add(od, Output_reloc_type(relobj, local_sym_index, type, od, address, addend, false, false,
                              false, false));
  }
  void add_local(Relobj_type *relobj, unsigned int local_sym_index, unsigned int type,
                 Output_data *od, unsigned int shndx, Address address, Addend addend) {
    add(od, Output_reloc_type(relobj, local_sym_index, type, shndx, address, addend, false,
                              false, false, false));
  }
  void add_local_relative(Relobj_type *relobj, unsigned int local_sym_index, unsigned int type,
                          Output_data *od, Address address, Addend addend,
                          bool use_plt_offset) {
    add(od, Output_reloc_type(relobj, local_sym_index, type, od, address, addend, true, true,
                              false, use_plt_offset));
  }
  void add_local_relative(Relobj_type *relobj, unsigned int local_sym_index, unsigned int type,
                          Output_data *od, unsigned int shndx, Address address, Addend addend,
                          bool use_plt_offset) {
    add(od, Output_reloc_type(relobj, local_sym_index, type, shndx, address, addend, true, true,
                              false, use_plt_offset));
  }
  void add_symbolless_local_addend(Relobj_type *relobj, unsigned int local_sym_index,
                                   unsigned int type, Output_data *od, Address address,
                                   Addend addend) {
    add(od, Output_reloc_type(relobj, local_sym_index, type, od, address, addend, false, true,
                              false, false));
  }
  void add_symbolless_local_addend(Relobj_type *relobj, unsigned int local_sym_index,
                                   unsigned int type, Output_data *od, unsigned int shndx,
                                   Address address, Addend addend) {
    add(od, Output_reloc_type(relobj, local_sym_index, type, shndx, address, addend, false, true,
                              false, false));
  }
  void add_local_section(Relobj_type *relobj, unsigned int input_shndx, unsigned int type,
                         Output_data *od, unsigned int shndx, Address address,
                         Addend addend) {
    add(od, Output_reloc_type(relobj, input_shndx, type, shndx, address, addend, false, false,
                              true, false));
  }
  void add_output_section(Output_section *os, unsigned int type, Output_data *od,
                          Address address, Addend addend) {
    add(od, Output_reloc_type(os, type, od, address, addend, false));
  }
  void add_output_section_relative(Output_section *os, unsigned int type, Output_data *od,
                                   Address address, Addend addend) {
    add(od, Output_reloc_type(os, type, od, address, addend, true));
  }
  void add_output_section_relative(Output_section *os, unsigned int type, Output_data *od,
                                   Relobj_type *relobj, unsigned int shndx, Address address,
                                   Addend addend) {
    add(od, Output_reloc_type(os, type, relobj, shndx, address, addend, true));
  }
  void add_absolute(unsigned int type, Output_data *od, Address address, Addend addend) {
    add(od, Output_reloc_type(type, od, address, addend, false));
  }
  void add_relative(unsigned int type, Output_data *od, Address address, Addend addend) {
    add(od, Output_reloc_type(type, od, address, addend, true));
  }
  void add_target_specific(unsigned int type, void *arg, Output_data *od, Address address,
                           Addend addend) {
    add(od, Output_reloc_type(type, arg, od, address, addend));
  }

  void add_global_generic(Symbol *gsym, unsigned int type, Output_data *od, uint64_t address,
                          uint64_t addend) override;
  void add_global_generic(Symbol *gsym, unsigned int type, Output_data *od, Relobj *relobj,
                          unsigned int shndx, uint64_t address, uint64_t addend) override;
  void add_local_generic(Relobj *relobj, unsigned int local_sym_index, unsigned int type,
                         Output_data *od, uint64_t address, uint64_t addend) override;
  void add_local_generic(Relobj *relobj, unsigned int local_sym_index, unsigned int type,
                         Output_data *od, unsigned int shndx, uint64_t address,
                         uint64_t addend) override;
  void add_output_section_generic(Output_section *os, unsigned int type, Output_data *od,
                                  uint64_t address, uint64_t addend) override;
  void add_output_section_generic(Output_section *os, unsigned int type, Output_data *od,
                                  Relobj *relobj, unsigned int shndx, uint64_t address,
                                  uint64_t addend) override;

  size_t reloc_count() const { return relocs_.size(); }

 protected:
  void do_write(Output_file *of) override;
  void do_adjust_output_section(Output_section *os) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, dynamic ? "** dynamic relocs" : "** relocs");
  }

 private:
  void check_generic(uint64_t address, uint64_t addend) const;
  std::vector<Output_reloc_type> relocs_;
};

// The GOT's slot reservation in incremental updates.
class Output_data_got_base : public Output_section_data_build {
 public:
  explicit Output_data_got_base(uint64_t align) : Output_section_data_build(align) {}
  Output_data_got_base(off_t data_size, uint64_t align)
      : Output_section_data_build(data_size, align, true) {}
  void reserve_slot(unsigned int i) { do_reserve_slot(i); }

 protected:
  virtual void do_reserve_slot(unsigned int i) = 0;
};

// A global offset table: address-sized words filled at write time with
// symbol values, local values or constants, or left to dynamic relocations.
template <int got_size, bool big_endian>
class Output_data_got : public Output_data_got_base {
 public:
  typedef typename vadeda::Elf_types<got_size>::Elf_Addr Valtype;
  static const unsigned int entry_size = got_size / 8;

  Output_data_got() : Output_data_got_base(got_size / 8) {}
  // The table of an incremental update: the previous size, every slot
  // reserved and free until something keeps it or takes it.
  explicit Output_data_got(off_t data_size)
      : Output_data_got_base(data_size, got_size / 8),
        entries_(static_cast<size_t>(data_size / entry_size)) {
    free_list_.init(data_size, false);
  }
  // An update keeps slot i for a local or a global symbol; its old word
  // stays unless the slot is written anew.
  void reserve_local(unsigned int i, Relobj *object, unsigned int sym_index,
                     unsigned int got_type);
  void reserve_global(unsigned int i, Symbol *gsym, unsigned int got_type);
  // A kept slot that holds a symbol's address gets the symbol's value in
  // this link, which may have moved it.
  void refill_global(unsigned int i, Symbol *gsym) { replace_got_entry(i, Got_entry(gsym, false)); }

  bool add_global(Symbol *gsym, unsigned int got_type);
  bool add_global_plt(Symbol *gsym, unsigned int got_type);
  bool add_global_tls(Symbol *gsym, unsigned int got_type) { return add_global_plt(gsym, got_type); }
  void add_global_with_rel(Symbol *gsym, unsigned int got_type, Output_data_reloc_generic *rel_dyn,
                           unsigned int r_type);
  void add_global_pair_with_rel(Symbol *gsym, unsigned int got_type,
                                Output_data_reloc_generic *rel_dyn, unsigned int r_type_1,
                                unsigned int r_type_2);
  bool add_local(Relobj *object, unsigned int sym_index, unsigned int got_type,
                 uint64_t addend = 0);
  bool add_local_plt(Relobj *object, unsigned int sym_index, unsigned int got_type);
  bool add_local_tls(Relobj *object, unsigned int sym_index, unsigned int got_type) {
    return add_local_plt(object, sym_index, got_type);
  }
  void add_local_with_rel(Relobj *object, unsigned int sym_index, unsigned int got_type,
                          Output_data_reloc_generic *rel_dyn, unsigned int r_type,
                          uint64_t addend = 0);
  void add_local_pair_with_rel(Relobj *object, unsigned int sym_index, unsigned int shndx,
                               unsigned int got_type, Output_data_reloc_generic *rel_dyn,
                               unsigned int r_type, uint64_t addend = 0);
  void add_local_tls_pair(Relobj *object, unsigned int sym_index, unsigned int got_type,
                          Output_data_reloc_generic *rel_dyn, unsigned int r_type);
  unsigned int add_constant(Valtype constant) { return add_got_entry(Got_entry(constant)); }
  unsigned int add_constant_pair(Valtype c1, Valtype c2) {
    return add_got_entry_pair(Got_entry(c1), Got_entry(c2));
  }

  void replace_constant(unsigned int i, Valtype constant) {
    replace_got_entry(i, Got_entry(constant));
  }
  unsigned int num_entries() const { return static_cast<unsigned int>(entries_.size()); }
  unsigned int got_offset(unsigned int i) const { return i * entry_size; }
  unsigned int last_got_offset() const { return (num_entries() - 1) * entry_size; }
  void set_got_size() { set_current_data_size(static_cast<off_t>(entries_.size()) * entry_size); }

 protected:
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** GOT");
  }
  void do_reserve_slot(unsigned int) override;

 private:
  // One word of the table.
  class Got_entry {
   public:
    static const unsigned int GSYM_CODE = 0x7fffffff;
    static const unsigned int CONSTANT_CODE = 0x7ffffffe;
    static const unsigned int RESERVED_CODE = 0x7ffffffd;

    Got_entry() : local_sym_index_(RESERVED_CODE), use_plt_or_tls_offset_(false) {
      u_.constant = 0;
    }
    Got_entry(Symbol *gsym, bool use_plt_or_tls_offset)
        : local_sym_index_(GSYM_CODE), use_plt_or_tls_offset_(use_plt_or_tls_offset) {
      u_.gsym = gsym;
    }
    Got_entry(Relobj *object, unsigned int local_sym_index, bool use_plt_or_tls_offset,
              uint64_t addend = 0)
        : local_sym_index_(local_sym_index), use_plt_or_tls_offset_(use_plt_or_tls_offset),
          addend_(addend) {
      mandrel_assert(local_sym_index < RESERVED_CODE);
      u_.object = object;
    }
    explicit Got_entry(Valtype value) : local_sym_index_(CONSTANT_CODE),
                                        use_plt_or_tls_offset_(false) {
      u_.constant = value;
    }
    void write(unsigned int got_indx, unsigned char *pov) const;
    bool is_reserved() const { return local_sym_index_ == RESERVED_CODE; }

   private:
    union {
      Relobj *object;
      Symbol *gsym;
      Valtype constant;
    } u_;
    unsigned int local_sym_index_ : 31;
    bool use_plt_or_tls_offset_ : 1;
    uint64_t addend_ = 0;
  };

  unsigned int add_got_entry(Got_entry got_entry);
  unsigned int add_got_entry_pair(Got_entry e1, Got_entry e2);
  // A free slot (count 1 or 2) of an update's table; its index.
  unsigned int allocate_slots(unsigned int count);
  void replace_got_entry(unsigned int i, Got_entry got_entry);

  std::vector<Got_entry> entries_;
  Free_list free_list_;
};

class Relocatable_relocs;
template <int size, bool big_endian>
class Sized_relobj_file;

// One input relocation section's share of an output relocation section in
// -r or --emit-relocs output.  The relocation pass writes the kept
// relocations into this space itself, so writing adds nothing.
template <int sh_type, int size, bool big_endian>
class Output_relocatable_relocs : public Output_section_data {
 public:
  explicit Output_relocatable_relocs(Relocatable_relocs *rr)
      : Output_section_data(Output_data::default_alignment_for_size(size)), rr_(rr) {}
  void set_final_data_size() override;

 protected:
  void do_write(Output_file *) override {}
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** relocs");
  }

 private:
  Relocatable_relocs *rr_;
};

// The body of a section group kept in relocatable output: the flag word and
// the output indexes of the members.
template <int size, bool big_endian>
class Output_data_group : public Output_section_data {
 public:
  // Takes the member list over, leaving the caller's empty.
  Output_data_group(Sized_relobj_file<size, big_endian> *relobj, size_t entry_count,
                    vadeda::Elf_Word flags, std::vector<unsigned int> *input_shndxes);
  void set_final_data_size() override;

 protected:
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** group");
  }

 private:
  Sized_relobj_file<size, big_endian> *relobj_;
  vadeda::Elf_Word flags_;
  std::vector<unsigned int> input_shndxes_;
};

// The extended section indexes of a symbol table: one word per symbol, the
// real index of each symbol whose index does not fit st_shndx, 0 for the
// rest.
class Output_symtab_xindex : public Output_section_data {
 public:
  explicit Output_symtab_xindex(size_t symcount)
      : Output_section_data(static_cast<off_t>(symcount) * 4, 4, true) {}
  void add(unsigned int symndx, unsigned int shndx) { entries_.emplace_back(symndx, shndx); }

 protected:
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** symtab xindex");
  }

 private:
  typedef std::vector<std::pair<unsigned int, unsigned int>> Xindex_entries;
  Xindex_entries entries_;
};

}  // namespace mandrel

#endif
