// Output relocation sections: dynamic (and emitted) relocations kept
// symbolically until writing, and the share of a kept input relocation
// section in -r or --emit-relocs output.
#ifndef MANDREL_OUTPUT_RELOC_H
#define MANDREL_OUTPUT_RELOC_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/output-data.h"
#include "vadeda/vadeda.h"

namespace mandrel {

class Relocatable_relocs;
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
  // A relocation that names no symbol: the loader's own module for a
  // module index, or (RELA) the symbol's value in the addend.
  virtual void add_absolute_generic(unsigned int type, Output_data *od, uint64_t address) = 0;
  virtual void add_symbolless_global_generic(Symbol *gsym, unsigned int type, Output_data *od,
                                             uint64_t address) = 0;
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
    // A merged section is placed piece by piece: an offset at or past its
    // end names no piece the loader's address could be taken from.
    if ((relobj->section_flags(input_shndx) & vadeda::SHF_MERGE) != 0 &&
        static_cast<int64_t>(addend) >= static_cast<int64_t>(relobj->section_size(input_shndx))) {
      if (relobj->first_report(Relobj_type::merged_offset_cause(input_shndx, addend)))
        relobj->error("reference to offset %llu of merged section %u is outside it",
                      static_cast<unsigned long long>(addend), input_shndx);
      return;
    }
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
  void add_absolute_generic(unsigned int type, Output_data *od, uint64_t address) override {
    check_generic(address, 0);
    add_absolute(type, od, static_cast<Address>(address), 0);
  }
  void add_symbolless_global_generic(Symbol *gsym, unsigned int type, Output_data *od,
                                     uint64_t address) override {
    check_generic(address, 0);
    add_symbolless_global_addend(gsym, type, od, static_cast<Address>(address), 0);
  }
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

}  // namespace mandrel

#endif
