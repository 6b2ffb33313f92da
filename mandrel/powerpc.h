// The PowerPC back end's classes, shared by its units: the target of the
// four variants (32 or 64 bits, either byte order), its objects with their
// function descriptors, the GOT that is also the TOC, the IFUNC table and
// the stub table of calls that go through it.
#ifndef MANDREL_POWERPC_H
#define MANDREL_POWERPC_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mandrel/copy-relocs.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/powerpc-insn.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target.h"

namespace mandrel {

template <int size, bool big_endian>
class Target_powerpc;

// A relocatable PowerPC object: its ABI version, the local entry offsets
// of its local symbols (64-bit) and, for the descriptor ABI, where each
// .opd entry's code lies.
template <int size, bool big_endian>
class Powerpc_relobj : public Sized_relobj_file<size, big_endian> {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;

  Powerpc_relobj(Target_powerpc<size, big_endian> *target, const std::string &name,
                 Input_file *input_file, off_t offset, const vadeda::Ehdr<size, big_endian> &ehdr)
      : Sized_relobj_file<size, big_endian>(name, input_file, offset, ehdr), target_(target),
        e_flags_(ehdr.get_e_flags()) {}

  unsigned int abiversion() const { return e_flags_ & EF_PPC64_ABI; }
  // Sets the object's version when it has none (0 applies the header's
  // own) and passes it on to the target.
  void set_abiversion(unsigned int ver);

  unsigned int opd_shndx() const { return opd_shndx_; }
  // The code section and offset of the descriptor at `off` in .opd; false
  // for an offset outside the table or a slot that no relocation filled.
  bool get_opd_ent(Address off, unsigned int *shndx, Address *value) const;
  void set_opd_ent(Address off, unsigned int shndx, Address value);

  unsigned int ppc64_local_entry_offset(unsigned int symndx) const {
    return symndx < st_other_.size() ? mandrel::ppc64_local_entry_offset(st_other_[symndx]) : 0;
  }
  Address toc_base_offset() const { return 0x8000; }
  unsigned int got2_shndx() const { return got2_shndx_; }

  bool has_small_toc_reloc() const { return has_small_toc_reloc_; }
  void set_has_small_toc_reloc() { has_small_toc_reloc_ = true; }

 protected:
  bool do_find_special_sections(Read_symbols_data *sd) override;
  void do_read_symbols(Read_symbols_data *sd) override;
  void do_read_relocs(Read_relocs_data *rd) override;

 private:
  struct Opd_ent {
    unsigned int shndx = 0;
    Address off = 0;
  };
  void read_opd_relocs();

  Target_powerpc<size, big_endian> *target_;
  uint32_t e_flags_;
  unsigned int opd_shndx_ = 0;
  unsigned int got2_shndx_ = 0;
  bool has_small_toc_reloc_ = false;
  bool opd_read_ = false;
  std::vector<Opd_ent> opd_ent_;
  std::vector<unsigned char> st_other_;
};

// The GOT with its header: one word holding the TOC base on 64-bit, three
// words that _GLOBAL_OFFSET_TABLE_ marks on 32-bit, placed so that up to
// 8192 entries lie below it.
template <int size, bool big_endian>
class Output_data_got_powerpc : public Output_data_got<size, big_endian> {
 public:
  typedef Output_data_got<size, big_endian> Base;
  typedef typename Base::Valtype Valtype;

  Output_data_got_powerpc(Symbol_table *symtab, Layout *layout)
      : symtab_(symtab), layout_(layout), header_ent_cnt_(size == 32 ? 3 : 1),
        header_index_(size == 32 ? 0x2000 : 0) {
    if (size == 64) this->set_addralign(256);
  }

  bool add_global(Symbol *gsym, unsigned int got_type) {
    reserve_ent();
    return Base::add_global(gsym, got_type);
  }
  bool add_global_plt(Symbol *gsym, unsigned int got_type) {
    reserve_ent();
    return Base::add_global_plt(gsym, got_type);
  }
  bool add_global_tls(Symbol *gsym, unsigned int got_type) {
    reserve_ent();
    return Base::add_global_tls(gsym, got_type);
  }
  void add_global_with_rel(Symbol *gsym, unsigned int got_type, Output_data_reloc_generic *rel,
                           unsigned int r_type) {
    reserve_ent();
    Base::add_global_with_rel(gsym, got_type, rel, r_type);
  }
  void add_global_pair_with_rel(Symbol *gsym, unsigned int got_type,
                                Output_data_reloc_generic *rel, unsigned int r_type_1,
                                unsigned int r_type_2) {
    reserve_ent(2);
    Base::add_global_pair_with_rel(gsym, got_type, rel, r_type_1, r_type_2);
  }
  bool add_local(Relobj *object, unsigned int sym_index, unsigned int got_type) {
    reserve_ent();
    return Base::add_local(object, sym_index, got_type);
  }
  bool add_local_plt(Relobj *object, unsigned int sym_index, unsigned int got_type) {
    reserve_ent();
    return Base::add_local_plt(object, sym_index, got_type);
  }
  bool add_local_tls(Relobj *object, unsigned int sym_index, unsigned int got_type) {
    reserve_ent();
    return Base::add_local_tls(object, sym_index, got_type);
  }
  void add_local_tls_pair(Relobj *object, unsigned int sym_index, unsigned int got_type,
                          Output_data_reloc_generic *rel, unsigned int r_type) {
    reserve_ent(2);
    Base::add_local_tls_pair(object, sym_index, got_type, rel, r_type);
  }
  unsigned int add_constant(Valtype constant) {
    reserve_ent();
    return Base::add_constant(constant);
  }
  unsigned int add_constant_pair(Valtype c1, Valtype c2) {
    reserve_ent(2);
    return Base::add_constant_pair(c1, c2);
  }

  // Where _GLOBAL_OFFSET_TABLE_ stands.
  unsigned int g_o_t() const { return header_index_ * (size / 8); }
  // Where it will stand once no entry is added any more.
  unsigned int final_g_o_t() const {
    return header_ent_cnt_ == 0 ? g_o_t() : this->num_entries() * (size / 8);
  }
  // The offset from this table's start of the base that r2 (64-bit) or the
  // GOT pointer (32-bit) holds.
  Valtype got_base_offset() const;

  void set_final_data_size() override {
    if (header_ent_cnt_ != 0) make_header();
    Base::set_final_data_size();
  }

 protected:
  void do_write(Output_file *of) override;

 private:
  void reserve_ent(unsigned int cnt = 1) {
    if (header_ent_cnt_ == 0) return;
    if (this->num_entries() + cnt > header_index_) make_header();
  }
  void make_header();

  Symbol_table *symtab_;
  Layout *layout_;
  unsigned int header_ent_cnt_;
  unsigned int header_index_;
};

// The PLT or the IFUNC table: data words only, filled by the loader or by
// the IRELATIVE relocations of static programs' start-up code.
template <int size, bool big_endian>
class Output_data_plt_powerpc : public Output_section_data_build {
 public:
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size, big_endian> Reloc_section;

  Output_data_plt_powerpc(Target_powerpc<size, big_endian> *targ, Reloc_section *rel,
                          const char *name)
      : Output_section_data_build(size == 32 ? 4 : 8), rel_(rel), targ_(targ), name_(name) {}

  bool is_iplt() const { return name_[3] == 'I'; }
  Reloc_section *rel_plt() const { return rel_; }
  void add_entry(Symbol *gsym);
  void add_ifunc_entry(Symbol *gsym);
  unsigned int add_local_ifunc_entry(Sized_relobj_file<size, big_endian> *relobj,
                                     unsigned int local_sym_index);
  unsigned int first_plt_entry_offset() const;
  unsigned int plt_entry_size() const;
  unsigned int entry_count() {
    const off_t s = current_data_size();
    return s == 0 ? 0 : static_cast<unsigned int>((s - first_plt_entry_offset()) / plt_entry_size());
  }

 protected:
  void do_write(Output_file *of) override;
  void do_adjust_output_section(Output_section *os) override { os->set_entsize(0); }
  void do_print_to_mapfile(Mapfile *) const override {}

 private:
  Reloc_section *rel_;
  Target_powerpc<size, big_endian> *targ_;
  const char *name_;
};

// The out-of-line register save and restore routines of 64-bit code: each
// family is written from its first referenced entry point on, so that every
// entry falls through into the family's tail.
template <int size, bool big_endian>
class Output_data_save_res : public Output_section_data_build {
 public:
  static const unsigned int savres_max = 872;
  explicit Output_data_save_res(Symbol_table *symtab);
  const unsigned char *contents() const { return contents_.empty() ? nullptr : contents_.data(); }

 protected:
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *) const override {}

 private:
  typedef unsigned char *(*Writer)(unsigned char *, int);
  void savres_define(Symbol_table *symtab, const char *prefix, int lo, int hi, Writer entry,
                     Writer tail);

  std::vector<unsigned char> contents_;
};

// The lazy-binding code of 64-bit output: the resolver that enters the
// dynamic loader with the PLT header's words, and one branch back to it per
// PLT entry, where the loader first points each entry.
template <int size, bool big_endian>
class Output_data_glink : public Output_section_data {
 public:
  static const int pltresolve_size = 64;
  explicit Output_data_glink(Target_powerpc<size, big_endian> *targ)
      : Output_section_data(16), targ_(targ) {}

 protected:
  void set_final_data_size() override;
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *) const override {}

 private:
  Target_powerpc<size, big_endian> *targ_;
  unsigned int end_branch_table_ = 0;
};

// The calls that go through the PLT or the IFUNC table: one stub per
// symbol and addend (per calling object where the 32-bit GOT pointer is its
// own .got2), laid out after the code.  Entries are made by the scan and
// keep the largest size of their form, so no pass moves them.
template <int size, bool big_endian>
class Stub_table : public Output_section_data {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  static const Address invalid_address = static_cast<Address>(-1);

  explicit Stub_table(Target_powerpc<size, big_endian> *targ)
      : Output_section_data(32), targ_(targ) {}

  struct Plt_stub_ent {
    const Symbol *sym_;
    const Sized_relobj_file<size, big_endian> *object_;
    Address addend_;
    unsigned int locsym_;
    bool operator==(const Plt_stub_ent &o) const {
      return sym_ == o.sym_ && object_ == o.object_ && addend_ == o.addend_ &&
             locsym_ == o.locsym_;
    }
  };
  struct Plt_stub_ent_hash {
    size_t operator()(const Plt_stub_ent &e) const {
      return reinterpret_cast<uintptr_t>(e.sym_) ^ reinterpret_cast<uintptr_t>(e.object_) ^
             static_cast<size_t>(e.addend_) ^ e.locsym_;
    }
  };

  static Plt_stub_ent key(const Sized_relobj_file<size, big_endian> *object, const Symbol *gsym,
                          unsigned int locsym, unsigned int r_type, Address addend);
  void add_plt_call_entry(const Sized_relobj_file<size, big_endian> *object, const Symbol *gsym,
                          unsigned int locsym, unsigned int r_type, Address addend);
  Address find_plt_call_entry(const Sized_relobj_file<size, big_endian> *object,
                              const Symbol *gsym, unsigned int locsym, unsigned int r_type,
                              Address addend) const;
  Address find_plt_call_entry(const Symbol *gsym) const;
  Address find_plt_call_entry(const Sized_relobj_file<size, big_endian> *object,
                              unsigned int locsym) const;
  Address stub_address() const { return address(); }
  // The bytes of the longest form of one PLT-call stub.
  unsigned int plt_call_slot_size() const;
  bool empty() const { return plt_call_stubs_.empty(); }

 protected:
  void set_final_data_size() override { set_data_size(plt_size_); }
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *) const override {}

 private:
  Address plt_entry_address(const Plt_stub_ent &ent) const;

  Target_powerpc<size, big_endian> *targ_;
  std::unordered_map<Plt_stub_ent, unsigned int, Plt_stub_ent_hash> plt_call_stubs_;
  unsigned int plt_size_ = 0;
};

template <int size, bool big_endian>
class Target_powerpc : public Sized_target<size, big_endian> {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename vadeda::Elf_types<size>::Elf_Swxword Addend;
  typedef typename Sized_target<size, big_endian>::Offset Offset;
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size, big_endian> Reloc_section;
  typedef Default_classify_reloc<vadeda::SHT_RELA, size, big_endian> Classify_reloc;
  typedef Powerpc_relocate_functions<size, big_endian> Reloc;
  static const Address invalid_address = static_cast<Address>(-1);
  static const Address tp_offset = 0x7000;
  static const Address dtp_offset = 0x8000;
  static const int d_offset = big_endian ? 2 : 0;

  enum Got_type {
    GOT_TYPE_STANDARD = 0, GOT_TYPE_TLSGD = 1, GOT_TYPE_DTPREL = 2, GOT_TYPE_TPREL = 3
  };

  Target_powerpc();

  unsigned int abiversion() const { return this->processor_specific_flags() & EF_PPC64_ABI; }
  void set_abiversion(const Relobj *object, unsigned int ver);
  bool is_elfv2() const { return size == 64 && (abiversion() & 2) != 0; }
  unsigned int stk_toc() const { return is_elfv2() ? 24 : 40; }

  Output_data_got_powerpc<size, big_endian> *got_section(Symbol_table *symtab, Layout *layout);
  Output_data_got_powerpc<size, big_endian> *got_section() const {
    mandrel_assert(got_ != nullptr);
    return got_;
  }
  // The TOC base: the start of the GOT's output section plus 0x8000.
  Address toc_pointer() const {
    return static_cast<Address>(got_section()->output_section()->address() + 0x8000);
  }
  Reloc_section *rela_dyn_section(Layout *layout);
  Reloc_section *rela_dyn_section(Symbol_table *symtab, Layout *layout, bool for_ifunc);
  unsigned int tlsld_got_offset(Symbol_table *symtab, Layout *layout,
                                Sized_relobj_file<size, big_endian> *object);
  unsigned int tlsld_got_offset() const { return tlsld_got_offset_; }

  void make_plt_section(Symbol_table *symtab, Layout *layout);
  void make_iplt_section(Symbol_table *symtab, Layout *layout);
  void make_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym);
  void make_local_ifunc_plt_entry(Symbol_table *symtab, Layout *layout,
                                  Sized_relobj_file<size, big_endian> *relobj,
                                  unsigned int r_sym);
  Output_data_plt_powerpc<size, big_endian> *plt_section() const { return plt_; }
  Output_data_plt_powerpc<size, big_endian> *iplt_section() const { return iplt_; }
  const Output_data_glink<size, big_endian> *glink_section() const { return glink_; }
  Stub_table<size, big_endian> *stub_table(Layout *layout);
  Stub_table<size, big_endian> *stub_table() const { return stub_table_; }

  // The code address a branch to `value` in object's section shndx
  // reaches: a descriptor in .opd gives its code.  False when the value is
  // not a descriptor.
  bool symval_for_branch(const Sized_relobj_file<size, big_endian> *object, unsigned int shndx,
                         Address value, Address *code) const;

  unsigned int got_entry_count() const override {
    return got_ == nullptr ? 0 : static_cast<unsigned int>(got_->data_size() / (size / 8));
  }
  unsigned int plt_entry_count() const override {
    return plt_ == nullptr ? 0 : plt_->entry_count();
  }
  unsigned int first_plt_entry_offset() const override {
    return size == 32 ? 0 : (is_elfv2() ? 16 : 24);
  }
  unsigned int plt_entry_size() const override { return size == 32 ? 4 : (is_elfv2() ? 8 : 24); }
  unsigned int got_entry_size() const override { return size / 8; }

  // The relocation passes, in powerpc-reloc.cc.
  void gc_process_relocs(Symbol_table *, Layout *, Sized_relobj_file<size, big_endian> *,
                         unsigned int, unsigned int, const unsigned char *, size_t,
                         Output_section *, bool, size_t, const unsigned char *) override {}
  void scan_relocs(Symbol_table *symtab, Layout *layout,
                   Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                   unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                   Output_section *output_section, bool needs_special_offset_handling,
                   size_t local_symbol_count, const unsigned char *plocal_symbols) override;
  void relocate_section(const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
                        const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        unsigned char *view, Address view_address, section_size_type view_size,
                        const Reloc_symbol_changes *reloc_symbol_changes) override;
  void scan_relocatable_relocs(Symbol_table *symtab, Layout *layout,
                               Sized_relobj_file<size, big_endian> *object,
                               unsigned int data_shndx, unsigned int sh_type,
                               const unsigned char *prelocs, size_t reloc_count,
                               Output_section *output_section, bool needs_special_offset_handling,
                               size_t local_symbol_count, const unsigned char *plocal_symbols,
                               Relocatable_relocs *rr) override;
  void emit_relocs_scan(Symbol_table *symtab, Layout *layout,
                        Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                        unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        size_t local_symbol_count, const unsigned char *plocal_symbols,
                        Relocatable_relocs *rr) override;
  void relocate_relocs(const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
                       const unsigned char *prelocs, size_t reloc_count,
                       Output_section *output_section, Offset offset_in_output_section,
                       unsigned char *view, Address view_address, section_size_type view_size,
                       unsigned char *reloc_view, section_size_type reloc_view_size) override;

  class Scan;
  class Relocate;

 protected:
  Object *do_make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                             const vadeda::Ehdr<size, big_endian> &ehdr) override;
  using Sized_target<size, big_endian>::do_make_elf_object;
  void do_define_standard_symbols(Symbol_table *symtab, Layout *layout) override;
  void do_finalize_sections(Layout *layout, const Input_objects *input_objects,
                            Symbol_table *symtab) override;
  bool do_is_defined_by_abi(const Symbol *sym) const override;
  bool do_can_check_for_function_pointers() const override { return true; }
  const char *do_output_section_name(const Relobj *, const char *name,
                                     size_t *plen) const override;
  uint64_t do_plt_address_for_global(const Symbol *gsym) const override;
  uint64_t do_plt_address_for_local(const Relobj *relobj, unsigned int symndx) const override;
  int64_t do_tls_offset_for_global(Symbol *gsym, unsigned int got_indx) const override;
  int64_t do_tls_offset_for_local(const Relobj *object, unsigned int symndx,
                                  unsigned int got_indx) const override;
  void do_function_location(Symbol_location *loc) const override;
  void do_dynamic_tags(Output_data_dynamic *odyn) const override;
  void do_calls_non_split(Relobj *object, unsigned int shndx, section_offset_type fnoffset,
                          section_size_type fnsize, const unsigned char *prelocs,
                          size_t reloc_count, unsigned char *view, section_size_type view_size,
                          std::string *from, std::string *to) const override;

 private:
  template <typename Has, typename Offset_of>
  int64_t tls_offset(unsigned int got_indx, Has has, Offset_of offset_of) const;

  Output_data_got_powerpc<size, big_endian> *got_ = nullptr;
  Output_data_plt_powerpc<size, big_endian> *plt_ = nullptr;
  Output_data_plt_powerpc<size, big_endian> *iplt_ = nullptr;
  Output_data_glink<size, big_endian> *glink_ = nullptr;
  Reloc_section *rela_dyn_ = nullptr;
  Copy_relocs<vadeda::SHT_RELA, size, big_endian> copy_relocs_{R_POWERPC_COPY};
  unsigned int tlsld_got_offset_ = -1U;
  Stub_table<size, big_endian> *stub_table_ = nullptr;
  Output_data_save_res<size, big_endian> *savres_section_ = nullptr;
};

}  // namespace mandrel

#endif
