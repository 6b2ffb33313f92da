// The PowerPC back end's classes, shared by its units: the target of the
// four variants (32 or 64 bits, either byte order), its objects with their
// function descriptors, the GOT that is also the TOC, the IFUNC table and
// the stub table of calls that go through it.
#ifndef MANDREL_POWERPC_H
#define MANDREL_POWERPC_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "mandrel/copy-relocs.h"
#include "mandrel/dynobj.h"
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
template <int size, bool big_endian>
class Stub_table;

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
  // Descriptors of code that is not linked; offsets outside the table
  // name none.
  void set_opd_discard(Address off) {
    if (off / 8 < opd_ent_.size()) opd_ent_[off / 8].discard = true;
  }
  bool get_opd_discard(Address off) const {
    return off / 8 < opd_ent_.size() && opd_ent_[off / 8].discard;
  }

  unsigned int ppc64_local_entry_offset(unsigned int symndx) const {
    return symndx < st_other_.size() ? mandrel::ppc64_local_entry_offset(st_other_[symndx]) : 0;
  }
  Address toc_base_offset() const { return 0x8000; }
  unsigned int got2_shndx() const { return got2_shndx_; }

  bool has_small_toc_reloc() const { return has_small_toc_reloc_; }
  void set_has_small_toc_reloc() { has_small_toc_reloc_ = true; }

  // Sections holding 14-bit branches form smaller stub groups.
  bool has_14bit_branch(unsigned int shndx) const {
    return shndx < has14_.size() && has14_[shndx];
  }
  void set_has_14bit_branch(unsigned int shndx) {
    if (shndx >= has14_.size()) has14_.resize(shndx + 1, false);
    has14_[shndx] = true;
  }
  // The stub table of the group a section belongs to, or null.
  void set_stub_table(unsigned int shndx, unsigned int index) {
    if (shndx >= stub_table_index_.size()) stub_table_index_.resize(shndx + 1, -1U);
    stub_table_index_[shndx] = index;
  }
  Stub_table<size, big_endian> *stub_table(unsigned int shndx) const;

  // Garbage collection through descriptors: references to .opd entries
  // that wait for this object's .opd relocations, and marked entries.
  bool opd_valid() const { return opd_valid_; }
  void set_opd_valid() { opd_valid_ = true; }
  void add_reference_from(Address opd_off, Relobj *src, unsigned int src_shndx) {
    access_from_map_[opd_off].emplace_back(src, src_shndx);
  }
  void add_gc_mark(Address opd_off) {
    const Address i = opd_off / 8;
    if (i >= gc_mark_.size()) gc_mark_.resize(i + 1, false);
    gc_mark_[i] = true;
  }
  // Resolves what waited for the descriptors: references and marks.
  void process_gc_opd(Symbol_table *symtab);

 protected:
  bool do_find_special_sections(Read_symbols_data *sd) override;
  void do_read_symbols(Read_symbols_data *sd) override;
  void do_read_relocs(Read_relocs_data *rd) override;

 private:
  struct Opd_ent {
    unsigned int shndx = 0;
    bool discard = false;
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
  std::vector<bool> has14_;
  std::vector<unsigned int> stub_table_index_;
  bool opd_valid_ = false;
  std::unordered_map<Address, std::vector<std::pair<Relobj *, unsigned int>>> access_from_map_;
  std::vector<bool> gc_mark_;
};

// A PowerPC shared object; for the 64-bit descriptor ABI it also keeps where
// the code of each of its .opd descriptors lies, by address, so that a
// descriptor symbol of the library can be located in its code.
template <int size, bool big_endian>
class Powerpc_dynobj : public Sized_dynobj<size, big_endian> {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;

  Powerpc_dynobj(const std::string &name, Input_file *input_file, off_t offset,
                 const vadeda::Ehdr<size, big_endian> &ehdr)
      : Sized_dynobj<size, big_endian>(name, input_file, offset, ehdr),
        e_flags_(ehdr.get_e_flags()) {}

  unsigned int opd_shndx() const { return opd_shndx_; }
  Address opd_address() const { return opd_address_; }
  // One slot per 16 bytes of .opd (descriptors are 16 or 24 bytes apart).
  void init_opd(size_t opd_size) { opd_ent_.assign(opd_size / 16, Opd_ent()); }
  // The code section and address of the descriptor at `off` in .opd; false
  // for an offset outside the table or a slot not filled.
  bool get_opd_ent(Address off, unsigned int *shndx, Address *value) const {
    const Address i = off / 16;
    if (i >= opd_ent_.size() || opd_ent_[i].shndx == 0) return false;
    *shndx = opd_ent_[i].shndx;
    *value = opd_ent_[i].off;
    return true;
  }
  void set_opd_ent(Address off, unsigned int shndx, Address value) {
    const Address i = off / 16;
    if (i >= opd_ent_.size()) return;
    opd_ent_[i].shndx = shndx;
    opd_ent_[i].off = value;
  }
  unsigned int abiversion() const { return e_flags_ & EF_PPC64_ABI; }

 protected:
  void do_read_symbols(Read_symbols_data *sd) override;

 private:
  struct Opd_ent {
    unsigned int shndx = 0;
    Address off = 0;
  };

  uint32_t e_flags_;
  unsigned int opd_shndx_ = 0;
  Address opd_address_ = 0;
  std::vector<Opd_ent> opd_ent_;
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
    // A known offset word carries the ABI's bias from the block's start.
    Base::add_global_pair_with_rel(gsym, got_type, rel, r_type_1, r_type_2, true);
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
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, name_);
  }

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
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** save/restore");
  }

 private:
  typedef unsigned char *(*Writer)(unsigned char *, int);
  void savres_define(Symbol_table *symtab, const char *prefix, int lo, int hi, Writer entry,
                     Writer tail);

  std::vector<unsigned char> contents_;
};

// The lazy-binding code: the resolver that enters the dynamic loader, one
// branch back to it per PLT entry, where the loader first points each
// entry, and on 64-bit ELFv2 the global entry stubs that stand for
// functions whose address position-dependent code takes.
template <int size, bool big_endian>
class Output_data_glink : public Output_section_data {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  static const Address invalid_address = static_cast<Address>(-1);
  static const int pltresolve_size = 64;
  explicit Output_data_glink(Target_powerpc<size, big_endian> *targ)
      : Output_section_data(16), targ_(targ) {}

  void add_eh_frame(Layout *layout);
  void add_global_entry(const Symbol *gsym) {
    if (global_entry_stubs_.emplace(gsym, ge_size_).second) ge_size_ += 16;
  }
  uint32_t global_entry_size() const { return ge_size_; }
  Address find_global_entry(const Symbol *gsym) const {
    auto p = global_entry_stubs_.find(gsym);
    return p == global_entry_stubs_.end() ? invalid_address : p->second;
  }
  Address global_entry_address() const {
    mandrel_assert(is_data_size_valid());
    return static_cast<Address>(address() + align_address(end_branch_table_, 16));
  }

 protected:
  void set_final_data_size() override;
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** glink");
  }

 private:
  void write_resolver(unsigned char *view);

  Target_powerpc<size, big_endian> *targ_;
  std::unordered_map<const Symbol *, uint32_t> global_entry_stubs_;
  unsigned int end_branch_table_ = 0;
  uint32_t ge_size_ = 0;
};

// The stubs of one stub group, placed right after the input section that
// owns the group: calls through the PLT or the IFUNC table, and branches
// to destinations that a branch instruction cannot reach.  Every
// relaxation pass rebuilds the entries from the recorded branches.
template <int size, bool big_endian>
class Stub_table : public Output_section_data {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  static const Address invalid_address = static_cast<Address>(-1);

  Stub_table(Target_powerpc<size, big_endian> *targ, Relobj *owner, unsigned int owner_shndx)
      : Output_section_data(1), targ_(targ), owner_(owner), owner_shndx_(owner_shndx) {}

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
  struct Branch_stub_ent {
    Address dest_;
    unsigned int toc_base_off_;
    bool save_res_;
    bool operator==(const Branch_stub_ent &o) const {
      return dest_ == o.dest_ && (size == 32 || toc_base_off_ == o.toc_base_off_);
    }
  };
  struct Branch_stub_ent_hash {
    size_t operator()(const Branch_stub_ent &e) const {
      return static_cast<size_t>(e.dest_ ^ e.toc_base_off_);
    }
  };

  Relobj *owner() const { return owner_; }
  unsigned int owner_shndx() const { return owner_shndx_; }

  static Plt_stub_ent key(const Sized_relobj_file<size, big_endian> *object, const Symbol *gsym,
                          unsigned int locsym, unsigned int r_type, Address addend);
  // Both adders answer whether a branch at `from` reaches the entry.
  bool add_plt_call_entry(Address from, const Sized_relobj_file<size, big_endian> *object,
                          const Symbol *gsym, unsigned int locsym, unsigned int r_type,
                          Address addend);
  bool add_long_branch_entry(const Sized_relobj_file<size, big_endian> *object,
                             unsigned int r_type, Address from, Address to, bool save_res);
  Address find_plt_call_entry(const Sized_relobj_file<size, big_endian> *object,
                              const Symbol *gsym, unsigned int locsym, unsigned int r_type,
                              Address addend) const;
  Address find_plt_call_entry(const Symbol *gsym) const;
  Address find_plt_call_entry(const Sized_relobj_file<size, big_endian> *object,
                              unsigned int locsym) const;
  Address find_long_branch_entry(const Sized_relobj_file<size, big_endian> *object,
                                 Address to) const;
  bool can_reach_stub(Address from, Address off, unsigned int r_type) const;
  void clear_stubs(bool all);
  unsigned int stub_align() const;
  Address stub_address() const { return static_cast<Address>(address()); }
  Address plt_size() const { return plt_size_; }
  // Whether the stubs' size changed since the last call.
  bool size_update();
  void add_eh_frame(Layout *layout);
  bool empty() const { return plt_call_stubs_.empty() && long_branch_stubs_.empty(); }

 protected:
  uint64_t do_addralign() const override {
    return total_size() == 0 ? 1 : stub_align();
  }
  void set_final_data_size() override { set_data_size(static_cast<off_t>(total_size())); }
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** stubs");
  }

 private:
  Address total_size() const;
  Address plt_entry_address(const Plt_stub_ent &ent, Address *plt_offset) const;
  unsigned int plt_call_size(const Plt_stub_ent &ent) const;
  unsigned int branch_stub_size(Address to) const;
  void write_plt_call_stub(unsigned char *p, const Plt_stub_ent &ent, Address stub_off) const;

  Target_powerpc<size, big_endian> *targ_;
  Relobj *owner_;
  unsigned int owner_shndx_;
  std::unordered_map<Plt_stub_ent, unsigned int, Plt_stub_ent_hash> plt_call_stubs_;
  std::unordered_map<Branch_stub_ent, unsigned int, Branch_stub_ent_hash> long_branch_stubs_;
  Address plt_size_ = 0;
  Address last_plt_size_ = 0;
  Address branch_size_ = 0;
  Address last_branch_size_ = 0;
  bool eh_frame_added_ = false;
  bool need_save_res_ = false;
};

// The branch lookup table of 64-bit output: one address per destination
// that a long-branch stub loads; position-independent output fills it by
// relative relocations, which the table writes itself.
template <int size, bool big_endian>
class Output_data_brlt_powerpc : public Output_section_data {
 public:
  class Relocs : public Output_section_data {
   public:
    explicit Relocs(Output_data_brlt_powerpc *brlt) : Output_section_data(size / 8), brlt_(brlt) {}

   protected:
    void set_final_data_size() override {
      set_data_size(static_cast<off_t>(brlt_->count_ * 3 * (size / 8)));
    }
    void do_write(Output_file *of) override;
    void do_print_to_mapfile(Mapfile *) const override {}

   private:
    Output_data_brlt_powerpc *brlt_;
  };

  Output_data_brlt_powerpc(Target_powerpc<size, big_endian> *targ, bool pic)
      : Output_section_data(size / 8), targ_(targ), rel_(pic ? new Relocs(this) : nullptr) {}

  Relocs *rel() const { return rel_; }
  void set_current_size(size_t n) { count_ = n; }

 protected:
  void set_final_data_size() override {
    set_data_size(static_cast<off_t>(count_ * (size / 8)));
  }
  void do_write(Output_file *of) override;
  void do_adjust_output_section(Output_section *os) override { os->set_entsize(0); }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** BRLT");
  }

 private:
  Target_powerpc<size, big_endian> *targ_;
  Relocs *rel_;
  size_t count_ = 0;
};

// A relocation type's name in the ABI of `size` bits, empty for a type the
// tables do not know.
std::string powerpc_reloc_name(int size, unsigned int r_type);

template <int size, bool big_endian>
class Target_powerpc : public Sized_target<size, big_endian> {
 public:
  // The name the shared scan's messages give a type.
  static std::string reloc_name(unsigned int r_type) { return powerpc_reloc_name(size, r_type); }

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

  // The thread-local types, the local-exec and module-offset ones apart;
  // the scan loop refuses them against anything else.
  static Reloc_symbol_need reloc_symbol_need(unsigned int r_type) {
    if (is_tprel16_reloc<size>(r_type)) return Reloc_symbol_need::TLS_LOCAL_EXEC;
    if (is_dtprel16_reloc<size>(r_type)) return Reloc_symbol_need::TLS_MODULE_OFFSET;
    if (!is_tls_reloc_rule<size>(r_type)) return Reloc_symbol_need::NONE;
    return Reloc_symbol_need::TLS_SYMBOL;
  }

  // The types that read the TOC base or a GOT entry the scan makes, which
  // a section that is not loaded never gets.
  static bool reloc_uses_got(unsigned int r_type) {
    return is_got_reloc_rule<size>(r_type) || is_toc16_reloc_rule<size>(r_type) ||
           (size == 64 && r_type == R_PPC64_TOC) ||
           (r_type >= R_POWERPC_GOT_TLSGD16 && r_type <= R_POWERPC_GOT_DTPREL16_HA);
  }

  unsigned int abiversion() const { return this->processor_specific_flags() & EF_PPC64_ABI; }
  void set_abiversion(const Relobj *object, unsigned int ver);
  bool is_elfv2() const { return size == 64 && (abiversion() & 2) != 0; }
  unsigned int stk_toc() const { return is_elfv2() ? 24 : 40; }

  // Made on first use; the scan asks for every TOC-relative relocation.
  Output_data_got_powerpc<size, big_endian> *got_section(Symbol_table *symtab, Layout *layout) {
    return got_ != nullptr ? got_ : make_got_section(symtab, layout);
  }
  Output_data_got_powerpc<size, big_endian> *make_got_section(Symbol_table *symtab,
                                                              Layout *layout);
  Output_data_got_powerpc<size, big_endian> *got_section() const {
    mandrel_assert(got_ != nullptr);
    return got_;
  }
  // The GOT, or null when nothing made it.
  Output_data_got_powerpc<size, big_endian> *got_section_if_made() const { return got_; }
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
  void make_glink_section(Layout *layout);
  const std::vector<Stub_table<size, big_endian> *> &stub_tables() const { return stub_tables_; }
  bool plt_thread_safe() const { return plt_thread_safe_; }
  Output_data_save_res<size, big_endian> *savres_section() const { return savres_section_; }
  const Output_data_brlt_powerpc<size, big_endian> *brlt_section() const { return brlt_section_; }

  // A relocation that may need a PLT-call or long-branch stub, recorded by
  // the scan for the relaxation passes.
  void push_branch(Powerpc_relobj<size, big_endian> *object, unsigned int data_shndx,
                   Address r_offset, unsigned int r_type, unsigned int r_sym, Address addend);

  // Whether a relocation goes through a PLT-call stub (or, for an ELFv2
  // function address, a global entry stub).
  bool plt_stub_needed(const Symbol *gsym, const Sized_relobj_file<size, big_endian> *object,
                       unsigned int r_sym, unsigned int r_type) const;

  // The branch lookup table: one slot per far destination.
  void add_branch_lookup_table(Address to) {
    const unsigned int off = static_cast<unsigned int>(branch_lookup_table_.size() * (size / 8));
    branch_lookup_table_.emplace(to, off);
  }
  Address find_branch_lookup_table(Address to) const {
    auto p = branch_lookup_table_.find(to);
    return p == branch_lookup_table_.end() ? invalid_address : p->second;
  }
  void write_branch_lookup_table(unsigned char *view) const;
  const std::unordered_map<Address, unsigned int> &branch_lookup_table() const {
    return branch_lookup_table_;
  }

  // The code address a branch to a function descriptor reaches.  `value`
  // is the symbol's final value; false when the descriptor's code is not
  // in the output.  Only for 64-bit ELFv1.
  bool symval_for_branch(const Symbol_table *symtab, const Sized_symbol<size> *gsym,
                         const Sized_relobj_file<size, big_endian> *object, Address *value,
                         unsigned int *dest_shndx) const;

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

  // The relocation passes, in powerpc-reloc.cc: PowerPC's own, as some add its steps to the rest.
  void gc_process_relocs(Symbol_table *symtab, Layout *layout,
                         Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                         unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                         Output_section *output_section, bool needs_special_offset_handling,
                         size_t local_symbol_count, const unsigned char *plocal_symbols) override;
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
  // An IFUNC's address is its stub's only in ELFv2 and position-dependent
  // 32-bit output; elsewhere (descriptors, the resolved address in each
  // word) other modules have the loader resolve it too.
  bool do_ifunc_exported_at_plt_entry() const override {
    return size == 64 ? is_elfv2() : !parameters->options().output_is_position_independent();
  }
  int64_t do_tls_offset_for_local(const Relobj *object, unsigned int symndx,
                                  unsigned int got_indx) const override;
  void do_function_location(Symbol_location *loc) const override;
  void do_dynamic_tags(Output_data_dynamic *odyn) const override;
  bool do_may_relax() const override { return !parameters->options().relocatable(); }
  bool do_relax(int pass, const Input_objects *input_objects, Symbol_table *symtab,
                Layout *layout, const Task *task) override;
  void do_gc_mark_symbol(Symbol_table *symtab, Symbol *sym) const override;
  void do_plt_fde_location(const Output_data *plt, const unsigned char *fde, uint64_t *address,
                           off_t *len) const override;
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
  Copy_relocs<vadeda::SHT_RELA, size, big_endian> copy_relocs_{R_POWERPC_COPY,
                                                            size == 64 ? R_PPC64_ADDR64 : R_POWERPC_ADDR32};
  unsigned int tlsld_got_offset_ = -1U;
  Output_data_save_res<size, big_endian> *savres_section_ = nullptr;
  Output_data_brlt_powerpc<size, big_endian> *brlt_section_ = nullptr;

  struct Branch_info {
    Powerpc_relobj<size, big_endian> *object_;
    unsigned int shndx_;
    Address offset_;
    unsigned int r_type_;
    unsigned int r_sym_;
    Address addend_;
    bool make_stub(Target_powerpc *target, Stub_table<size, big_endian> *one_stub_table,
                   Stub_table<size, big_endian> *ifunc_stub_table,
                   const Symbol_table *symtab) const;
  };
  void group_sections(Layout *layout, bool no_size_errors);
  // The span of the allocated output sections in this pass: branches
  // between sections all lie within it.
  uint64_t image_span_ = -1ULL;
  void make_brlt_section(Layout *layout);

  std::vector<Stub_table<size, big_endian> *> stub_tables_;
  // Every table ever made, by owner section: a regrouping reuses them.
  std::map<std::pair<const Relobj *, unsigned int>, Stub_table<size, big_endian> *> all_tables_;
  std::unordered_map<Address, unsigned int> branch_lookup_table_;
  std::vector<Branch_info> branch_info_;
  bool plt_thread_safe_ = false;
  bool relax_failed_ = false;
  int relax_fail_count_ = 0;
  int32_t stub_group_size_ = 0;
};

}  // namespace mandrel

#endif
