// Output data: anything with an address, a file offset and a size in the
// output, the data that lives inside an output section, and the simple
// data kinds.
#ifndef MANDREL_OUTPUT_DATA_H
#define MANDREL_OUTPUT_DATA_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/mapfile.h"
#include "mandrel/stringpool.h"
#include "vadeda/vadeda.h"

namespace mandrel {

// The largest page a loader maps a program's file with: what is aligned
// beyond it aligns by its address, since its file offset need not follow.
inline constexpr uint64_t largest_loader_page = 2 * 1024 * 1024;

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

// The bound of the file offsets laid out from the inputs: the sections'
// sizes and alignments together stay below it, so that every offset and
// every sum of an offset and a size below it still fits in an off_t.
constexpr uint64_t max_file_offset = static_cast<uint64_t>(INT64_MAX) / 4;

// Aligns x up to a; an alignment of 0 leaves x unchanged.
inline uint64_t align_address(uint64_t x, uint64_t a) {
  return a == 0 ? x : (x + a - 1) & ~(a - 1);
}

// The first offset from `off` on whose address, `start` being at offset
// `startoff`, is a multiple of `align`.
inline off_t align_offset_by_address(off_t off, uint64_t start, off_t startoff, uint64_t align) {
  const uint64_t here = start + static_cast<uint64_t>(off - startoff);
  return off + static_cast<off_t>(align_address(here, align) - here);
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

// A dummy compilation (or type) unit: a DWARF 4 header over the range,
// and a root DIE whose producer string fills the rest.  Its abbreviations
// are the linker's table at the start of .debug_abbrev, which an
// incremental link puts there; without it (*has_table false) the unit has
// only the header.
class Output_fill_debug_info : public Output_fill {
 public:
  // Code 1 a compilation unit, code 2 a type unit, each with no children
  // and a DW_AT_producer string.
  static constexpr unsigned char abbrev_table[] = {1, 0x11, 0, 0x25, 0x08, 0, 0, 2, 0x41,
                                                   0, 0x25, 0x08, 0, 0, 0};
  Output_fill_debug_info(bool is_debug_types, const bool *has_table)
      : is_debug_types_(is_debug_types), has_table_(has_table) {}

 protected:
  off_t do_minimum_hole_size() const override { return is_debug_types_ ? 25 : 13; }
  void do_write(Output_file *of, off_t offset, off_t len) const override;

 private:
  bool is_debug_types_;
  const bool *has_table_;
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

template <int size, bool big_endian>
class Sized_relobj_file;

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
