// The global offset table and its slot reservation in incremental updates.
#ifndef MANDREL_OUTPUT_GOT_H
#define MANDREL_OUTPUT_GOT_H

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/free-list.h"
#include "mandrel/output-data.h"
#include "vadeda/vadeda.h"

namespace mandrel {

class Output_data_reloc_generic;
class Symbol;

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
  // The same for a slot that holds a thread-local variable's offset from
  // the thread pointer, which the link writes.
  void refill_global_tls(unsigned int i, Symbol *gsym) {
    replace_got_entry(i, Got_entry(gsym, true));
  }

  bool add_global(Symbol *gsym, unsigned int got_type);
  bool add_global_plt(Symbol *gsym, unsigned int got_type);
  bool add_global_tls(Symbol *gsym, unsigned int got_type) { return add_global_plt(gsym, got_type); }
  void add_global_with_rel(Symbol *gsym, unsigned int got_type, Output_data_reloc_generic *rel_dyn,
                           unsigned int r_type);
  // A pair for a thread-local variable: the module and the offset words
  // (r_type_2 not 0), or a descriptor (r_type_2 0).  `offset_from_target`:
  // the target adds its own bias to a known offset word.
  void add_global_pair_with_rel(Symbol *gsym, unsigned int got_type,
                                Output_data_reloc_generic *rel_dyn, unsigned int r_type_1,
                                unsigned int r_type_2, bool offset_from_target = false);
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

}  // namespace mandrel

#endif
