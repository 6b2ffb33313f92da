// The MIPS back end: o32 and n32 (size 32) and n64 (size 64) in both byte
// orders, with a NaCl form.  The target owns the GOT, whose shape (two
// reserved words, a local area the loader moves by the load displacement,
// then the global and TLS words) the scan records need by need; the input
// objects keep their header flags, gp value, register masks and ABI flags.
#ifndef MANDREL_MIPS_H
#define MANDREL_MIPS_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mandrel/attributes.h"
#include "mandrel/copy-relocs.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target.h"
#include "vadeda/mips.h"

namespace mandrel {

// Whether a symbol is an executable's linker definition placed in one of
// its sections or segments (__executable_start, _end): it moves with the
// program and nothing else defines it, so it stays local, out of the
// global GOT and .dynsym, where the loader would look it up by name.
inline bool linker_definition_stays_local(const Symbol *sym) {
  const General_options &options = parameters->options();
  return (sym->source() == Symbol::IN_OUTPUT_DATA ||
          sym->source() == Symbol::IN_OUTPUT_SEGMENT) &&
         !options.shared() && !options.relocatable();
}

// Whether a symbol resolves inside the module being linked.
template <int size>
inline bool symbol_refs_local(const Sized_symbol<size> *sym, bool has_dynsym_entry,
                       bool local_protected) {
  if (sym == nullptr) return true;
  if (sym->visibility() == vadeda::STV_HIDDEN || sym->visibility() == vadeda::STV_INTERNAL) return true;
  if (linker_definition_stays_local(sym)) return true;
  if (sym->source() != Symbol::FROM_OBJECT || sym->is_from_dynobj() || sym->is_undefined())
    return false;
  if (sym->is_forced_local() || !has_dynsym_entry) return true;
  const General_options &options = parameters->options();
  if ((!options.shared() && !options.relocatable()) || options.Bsymbolic()) return true;
  if (sym->visibility() == vadeda::STV_DEFAULT) return false;
  return sym->type() != vadeda::STT_FUNC || local_protected;
}
template <int size>
inline bool symbol_references_local(const Sized_symbol<size> *sym, bool has_dynsym_entry) {
  return symbol_refs_local(sym, has_dynsym_entry, false);
}
template <int size>
inline bool symbol_calls_local(const Sized_symbol<size> *sym, bool has_dynsym_entry) {
  return symbol_refs_local(sym, has_dynsym_entry, true);
}

// Whether a symbol will have a .dynsym entry, before the entries are
// chosen.  A definition made local never has one, whatever asked for it.
template <int size>
inline bool will_have_dynsym_entry(const Sized_symbol<size> *sym) {
  if (sym->is_forced_local_definition()) return false;
  if (sym->needs_dynsym_entry()) return true;
  const General_options &options = parameters->options();
  return (options.shared() || options.export_dynamic()) && sym->is_defined() &&
         !sym->is_from_dynobj() && sym->is_externally_visible();
}

// What a GOT word holds for thread-local storage.
enum Got_tls_type : unsigned char {
  GOT_TLS_NONE = 0, GOT_TLS_GD = 1, GOT_TLS_LDM = 2, GOT_TLS_IE = 4
};

// The keys under which GOT offsets are kept on symbols and objects.
enum Got_type : unsigned int {
  GOT_TYPE_STANDARD = 0, GOT_TYPE_TLS_OFFSET = 1, GOT_TYPE_TLS_PAIR = 2,
  GOT_TYPE_STANDARD_MULTIGOT = 3, GOT_TYPE_TLS_OFFSET_MULTIGOT = GOT_TYPE_STANDARD_MULTIGOT + 1024,
  GOT_TYPE_TLS_PAIR_MULTIGOT = GOT_TYPE_TLS_OFFSET_MULTIGOT + 1024
};

// Where a global symbol's GOT word lies.
enum Global_got_area { GGA_NORMAL = 0, GGA_RELOC_ONLY = 1, GGA_NONE = 2 };

Got_tls_type mips_elf_reloc_tls_type(unsigned int r_type);
unsigned int mips_tls_got_entries(unsigned int tls_type);

// A MIPS16 stub section of an input object and the function it serves:
// the symbol of its first R_MIPS_NONE relocation, else of its first one.
struct Mips16_stub_section {
  Relobj *object = nullptr;
  unsigned int shndx = 0;
  unsigned int r_sym = 0;
  Symbol *gsym = nullptr;
  bool found_r_mips_none = false;

  bool is_target_found() const { return r_sym != 0 || gsym != nullptr; }
  bool is_for_local_function() const { return gsym == nullptr; }
  void new_local_reloc_found(unsigned int r_type, unsigned int sym) {
    if (found_r_mips_none) return;
    if (r_type == vadeda::R_MIPS_NONE) {
      r_sym = sym;
      gsym = nullptr;
      found_r_mips_none = true;
    } else if (!is_target_found()) {
      r_sym = sym;
    }
  }
  void new_global_reloc_found(unsigned int r_type, Symbol *sym) {
    if (found_r_mips_none) return;
    if (r_type == vadeda::R_MIPS_NONE) {
      gsym = sym;
      r_sym = 0;
      found_r_mips_none = true;
    } else if (!is_target_found()) {
      gsym = sym;
    }
  }
  uint64_t output_address() const {
    const Output_section *os = object->output_section(shndx);
    mandrel_assert(os != nullptr);
    return os->address() + object->output_section_offset(shndx);
  }
  uint64_t section_size() const { return object->section_size(shndx); }
  // Tied stubs may still have been left out of the output.
  bool is_kept() const { return object->output_section(shndx) != nullptr; }
};

// The MIPS record of a global symbol.
template <int size>
class Mips_symbol : public Sized_symbol<size> {
 public:
  Mips_symbol() = default;

  bool is_mips16() const { return (this->nonvis() << 2 & 0xf0) == vadeda::STO_MIPS16; }
  bool is_micromips() const {
    return ((this->nonvis() << 2) & vadeda::STO_MIPS_ISA) == vadeda::STO_MICROMIPS;
  }
  bool is_pic() const { return ((this->nonvis() << 2) & 0x3c) == vadeda::STO_MIPS_PIC; }

  Global_got_area global_got_area() const { return global_got_area_; }
  void set_global_got_area(Global_got_area area) { global_got_area_ = area; }
  unsigned int global_gotoffset() const { return global_gotoffset_; }
  void set_global_gotoffset(unsigned int offset) {
    if (global_gotoffset_ == -1U || offset < global_gotoffset_) global_gotoffset_ = offset;
  }
  // A GOT word of its own: in a multi-GOT link any slot sets the lowest
  // offset.
  bool has_standard_got_entry() const {
    return global_gotoffset_ != -1U || this->has_got_offset(GOT_TYPE_STANDARD);
  }
  bool got_only_for_calls() const { return got_only_for_calls_; }
  // A secondary GOT word whose link-time value moved to the primary slot;
  // later updates of the word go there too.
  bool applied_secondary_got_fixup() const { return applied_secondary_got_fixup_; }
  void set_applied_secondary_got_fixup() { applied_secondary_got_fixup_ = true; }
  // Listed among the link's global GOT symbols.
  bool in_global_got_list() const { return in_global_got_list_; }
  void set_in_global_got_list() { in_global_got_list_ = true; }
  void set_got_not_only_for_calls() { got_only_for_calls_ = false; }
  bool has_static_relocs() const { return has_static_relocs_; }
  void set_has_static_relocs() { has_static_relocs_ = true; }
  bool has_nonpic_branches() const { return has_nonpic_branches_; }
  void set_has_nonpic_branches() { has_nonpic_branches_ = true; }
  bool pointer_equality_needed() const { return pointer_equality_needed_; }
  bool has_la25_stub() const { return la25_stub_offset_ != -1U; }
  unsigned int la25_stub_offset() const { return la25_stub_offset_; }
  void set_la25_stub_offset(unsigned int offset) { la25_stub_offset_ = offset; }
  void set_pointer_equality_needed() { pointer_equality_needed_ = true; }
  // Lazy binding: the stub in .MIPS.stubs, and the mark of a symbol that
  // must never have one.
  bool has_lazy_stub() const { return has_lazy_stub_; }
  void set_has_lazy_stub(bool value) { has_lazy_stub_ = value; }
  unsigned int lazy_stub_offset() const { return lazy_stub_offset_; }
  void set_lazy_stub_offset(unsigned int offset) { lazy_stub_offset_ = offset; }
  bool no_lazy_stub() const { return no_lazy_stub_; }
  void set_no_lazy_stub() { no_lazy_stub_ = true; }
  // The PLT: which entries the symbol has and where they lie.
  bool needs_mips_plt() const { return needs_mips_plt_; }
  void set_needs_mips_plt(bool value) { needs_mips_plt_ = value; }
  bool needs_comp_plt() const { return needs_comp_plt_; }
  void set_needs_comp_plt(bool value) { needs_comp_plt_ = value; }
  bool has_mips_plt_offset() const { return mips_plt_offset_ != -1U; }
  unsigned int mips_plt_offset() const { return mips_plt_offset_; }
  void set_mips_plt_offset(unsigned int offset) { mips_plt_offset_ = offset; }
  bool has_comp_plt_offset() const { return comp_plt_offset_ != -1U; }
  unsigned int comp_plt_offset() const { return comp_plt_offset_; }
  void set_comp_plt_offset(unsigned int offset) { comp_plt_offset_ = offset; }
  // The PLT mark of st_other that tells the loader the symbol's address is
  // its PLT entry.
  // MIPS16 stubs tied to the symbol, and whether standard code needs its
  // function stub.
  bool need_fn_stub() const { return need_fn_stub_; }
  void set_need_fn_stub() { need_fn_stub_ = true; }
  Mips16_stub_section *mips16_fn_stub() const { return mips16_fn_stub_; }
  // The function stub that reaches the output, if any.
  const Mips16_stub_section *kept_mips16_fn_stub() const {
    return mips16_fn_stub_ != nullptr && mips16_fn_stub_->is_kept() ? mips16_fn_stub_ : nullptr;
  }
  Mips16_stub_section *mips16_call_stub() const { return mips16_call_stub_; }
  Mips16_stub_section *mips16_call_fp_stub() const { return mips16_call_fp_stub_; }
  void set_mips16_fn_stub(Mips16_stub_section *stub) { mips16_fn_stub_ = stub; }
  void set_mips16_call_stub(Mips16_stub_section *stub) { mips16_call_stub_ = stub; }
  void set_mips16_call_fp_stub(Mips16_stub_section *stub) { mips16_call_fp_stub_ = stub; }
  void set_mips_plt() {
    const unsigned int other = this->nonvis() << 2;
    const unsigned int marked = is_mips16() ? 0xf8 : ((other & ~0x3cu) | vadeda::STO_MIPS_PLT);
    this->set_nonvis((marked & 0xfc) >> 2);
  }

 private:
  bool need_fn_stub_ = false;
  Mips16_stub_section *mips16_fn_stub_ = nullptr;
  Mips16_stub_section *mips16_call_stub_ = nullptr;
  Mips16_stub_section *mips16_call_fp_stub_ = nullptr;
  bool has_nonpic_branches_ = false;
  unsigned int la25_stub_offset_ = -1U;
  bool has_static_relocs_ = false;
  bool no_lazy_stub_ = false;
  bool has_lazy_stub_ = false;
  unsigned int lazy_stub_offset_ = 0;
  bool needs_mips_plt_ = false;
  bool needs_comp_plt_ = false;
  unsigned int mips_plt_offset_ = -1U;
  unsigned int comp_plt_offset_ = -1U;
  bool pointer_equality_needed_ = false;
  Global_got_area global_got_area_ = GGA_NONE;
  unsigned int global_gotoffset_ = -1U;
  bool got_only_for_calls_ = true;
  bool in_global_got_list_ = false;
  bool applied_secondary_got_fixup_ = false;
};

// One .MIPS.abiflags record in host form.
struct Mips_abiflags {
  uint16_t version = 0;
  uint8_t isa_level = 0;
  uint8_t isa_rev = 0;
  uint8_t gpr_size = 0;
  uint8_t cpr1_size = 0;
  uint8_t cpr2_size = 0;
  uint8_t fp_abi = 0;
  uint32_t isa_ext = 0;
  uint32_t ases = 0;
  uint32_t flags1 = 0;
  uint32_t flags2 = 0;
};

template <int size, bool big_endian>
class Mips_got_info;

// A MIPS relocatable input.
template <int size, bool big_endian>
class Mips_relobj : public Sized_relobj_file<size, big_endian> {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Mips_address;

  Mips_relobj(const std::string &name, Input_file *input_file, off_t offset,
              const vadeda::Ehdr<size, big_endian> &ehdr)
      : Sized_relobj_file<size, big_endian>(name, input_file, offset, ehdr),
        is_pic_((ehdr.get_e_flags() & vadeda::EF_MIPS_PIC) != 0),
        is_n32_((ehdr.get_e_flags() & vadeda::EF_MIPS_ABI2) != 0) {}

  vadeda::Elf_Word processor_specific_flags() const { return processor_specific_flags_; }
  Mips_address gp_value() const { return gp_; }
  bool is_pic() const { return is_pic_; }
  bool is_n32() const { return is_n32_; }
  bool is_n64() const { return size == 64; }
  bool is_newabi() const { return is_n32() || is_n64(); }
  const char *mips_elf_options_section_name() const {
    return is_newabi() ? ".MIPS.options" : ".options";
  }
  bool has_reginfo_section() const { return has_reginfo_section_; }
  Mips_address gprmask() const { return gprmask_; }
  Mips_address cprmask(int i) const { return cprmask_[i]; }
  const Mips_abiflags *abiflags() const { return abiflags_.get(); }
  const Attributes_section_data *attributes_section_data() const {
    return attributes_section_data_.get();
  }
  Mips_got_info<size, big_endian> *get_got_info() const { return got_info_; }
  void set_got_info(Mips_got_info<size, big_endian> *info) { got_info_ = info; }
  // The object's own record, made on its first GOT need.
  Mips_got_info<size, big_endian> *get_or_create_got_info();
  bool local_symbol_is_mips16(unsigned int i) const {
    return i < local_symbol_is_mips16_.size() && local_symbol_is_mips16_[i];
  }
  bool local_symbol_is_micromips(unsigned int i) const {
    return i < local_symbol_is_micromips_.size() && local_symbol_is_micromips_[i];
  }
  bool is_mips16_stub_section(unsigned int shndx) const {
    return shndx < section_is_mips16_stub_.size() && section_is_mips16_stub_[shndx] != 0;
  }
  bool is_mips16_fn_stub_section(unsigned int shndx) const { return stub_kind(shndx) == 1; }
  bool is_mips16_call_stub_section(unsigned int shndx) const { return stub_kind(shndx) == 2; }
  bool is_mips16_call_fp_stub_section(unsigned int shndx) const { return stub_kind(shndx) == 3; }
  bool has_mips16_call_fp_stub_section() const { return has_call_fp_stub_section_; }
  unsigned int pdr_shndx() const { return pdr_shndx_; }
  // Whether references from the section count as calls and uses of
  // MIPS16 functions: stub sections and .pdr do not.
  bool section_allows_mips16_refs(unsigned int shndx) const {
    return !is_mips16_stub_section(shndx) && shndx != pdr_shndx_;
  }
  // The record of a stub section, made on the first request.
  Mips16_stub_section *get_mips16_stub_section(unsigned int shndx) {
    Mips16_stub_section &stub = mips16_stub_sections_[shndx];
    stub.object = this;
    stub.shndx = shndx;
    return &stub;
  }
  // How local symbols are referred to, kept only by objects with stubs
  // (the only ones whose local stubs the marks decide).
  void add_local_16bit_call(unsigned int r_sym) { mark_local_call(r_sym, 1); }
  void add_local_non_16bit_call(unsigned int r_sym) { mark_local_call(r_sym, 2); }
  const Mips16_stub_section *get_local_mips16_fn_stub(unsigned int r_sym) const {
    auto it = local_mips16_fn_stubs_.find(r_sym);
    return it == local_mips16_fn_stubs_.end() ? nullptr : it->second;
  }
  const Mips16_stub_section *get_local_mips16_call_stub(unsigned int r_sym) const {
    auto it = local_mips16_call_stubs_.find(r_sym);
    return it == local_mips16_call_stubs_.end() ? nullptr : it->second;
  }
  // Ties each stub to its function or leaves it out of the output.
  void discard_mips16_stub_sections(Symbol_table *symtab);

 protected:
  void do_read_symbols(Read_symbols_data *sd) override;
  void do_count_local_symbols(Stringpool *pool, Stringpool *dynpool) override;

 private:
  bool read_mips_section(unsigned int shndx, const vadeda::Shdr<size, big_endian> &shdr,
                         const char *name, bool *seen_attributes);

  vadeda::Elf_Word processor_specific_flags_ = 0;
  std::vector<bool> local_symbol_is_mips16_;
  std::vector<bool> local_symbol_is_micromips_;
  Mips_address gp_ = 0;
  bool is_pic_;
  bool is_n32_;
  bool has_reginfo_section_ = false;
  Mips_got_info<size, big_endian> *got_info_ = nullptr;
  std::unique_ptr<Mips_got_info<size, big_endian>> own_got_info_;
  // 1 function stub, 2 call stub, 3 call stub for floating-point returns.
  std::vector<unsigned char> section_is_mips16_stub_;
  bool has_call_fp_stub_section_ = false;
  std::map<unsigned int, Mips16_stub_section> mips16_stub_sections_;
  // Per local symbol: 1 called by a MIPS16 jump, 2 referred to otherwise.
  std::vector<unsigned char> local_calls_;
  std::map<unsigned int, const Mips16_stub_section *> local_mips16_fn_stubs_;
  std::map<unsigned int, const Mips16_stub_section *> local_mips16_call_stubs_;
  unsigned int pdr_shndx_ = -1U;

  unsigned char stub_kind(unsigned int shndx) const {
    return shndx < section_is_mips16_stub_.size() ? section_is_mips16_stub_[shndx] : 0;
  }
  void mark_local_call(unsigned int r_sym, unsigned char how) {
    if (!has_mips16_stub_sections_) return;
    if (local_calls_.size() <= r_sym) local_calls_.resize(this->local_symbol_count() + 1, 0);
    if (r_sym < local_calls_.size()) local_calls_[r_sym] |= how;
  }
  bool has_mips16_stub_sections_ = false;
  std::unique_ptr<Attributes_section_data> attributes_section_data_;
  std::unique_ptr<Mips_abiflags> abiflags_;
  Mips_address gprmask_ = 0;
  Mips_address cprmask_[4] = {0, 0, 0, 0};
};

// One GOT need: a local (object, symbol, addend) or a global symbol, with
// its TLS kind.
template <int size, bool big_endian>
struct Mips_got_entry {
  typedef typename vadeda::Elf_types<size>::Elf_Addr Mips_address;
  Mips_address addend_ = 0;
  unsigned int symndx_ = -1U;
  Mips_relobj<size, big_endian> *object = nullptr;
  Mips_symbol<size> *sym = nullptr;
  unsigned char tls_type_ = GOT_TLS_NONE;
  bool is_section_symbol_ = false;
  unsigned int shndx_ = -1U;

  bool is_for_local_symbol() const { return symndx_ != -1U; }
  bool is_for_global_symbol() const { return symndx_ == -1U; }
  bool is_tls_entry() const { return tls_type_ != GOT_TLS_NONE; }
};

// A run of page addends of one symbol that may share page words.
struct Got_page_range {
  int64_t min_addend;
  int64_t max_addend;
  uint64_t get_max_pages() const {
    return static_cast<uint64_t>((max_addend - min_addend + 0x1ffff) >> 16);
  }
};

// The page needs of one symbol of one object.
struct Got_page_entry {
  std::vector<Got_page_range> ranges;
  uint64_t num_pages = 0;
};

// The GOT bookkeeping of the link, or of one object before merging.  Sets
// keep their insertion order, so the GOT's words follow the scan.
template <int size, bool big_endian>
class Mips_got_info {
 public:
  typedef Mips_got_entry<size, big_endian> Entry;
  typedef typename vadeda::Elf_types<size>::Elf_Addr Mips_address;
  static const unsigned int entry_size = size / 8;

  void record_local_got_symbol(Mips_relobj<size, big_endian> *object, unsigned int symndx,
                               Mips_address addend, unsigned int r_type, unsigned int shndx,
                               bool is_section_symbol);
  void record_global_got_symbol(Mips_symbol<size> *mips_sym,
                                Mips_relobj<size, big_endian> *object, unsigned int r_type,
                                bool dyn_reloc, bool for_call);
  // `each_addend`: the symbol's section is merged, so addends say nothing
  // of how far apart their places end up.
  void record_got_page_entry(Mips_relobj<size, big_endian> *object, unsigned int symndx,
                             int64_t addend, bool each_addend = false);
  void count_got_entries();

  const std::vector<Entry> &got_entries() const { return got_entries_; }
  const std::vector<Mips_symbol<size> *> &global_got_symbols() const {
    return global_got_symbols_;
  }
  // The globals this GOT made local (hidden ones that need no dynamic
  // symbol), which the output's symbol table lists among its locals.
  const std::vector<Mips_symbol<size> *> &forced_local_symbols() const {
    return forced_local_symbols_;
  }
  unsigned int local_gotno() const { return local_gotno_; }
  uint64_t page_gotno() const { return page_gotno_; }
  unsigned int global_gotno() const { return global_gotno_; }
  unsigned int tls_gotno() const { return tls_gotno_; }
  uint64_t got_size() const {
    return (local_gotno_ + page_gotno_ + global_gotno_ + tls_gotno_ + 2) * entry_size;
  }
  void set_global_gotno(unsigned int n) { global_gotno_ = n; }
  unsigned int reloc_only_gotno() const { return reloc_only_gotno_; }
  void add_reloc_only_gotno() {
    ++reloc_only_gotno_;
    ++global_gotno_;
  }
  // Merging: another record's entries and page needs join this one.
  void add_got_entries(const Mips_got_info &from);
  void add_got_page_entries(const Mips_got_info &from) { page_gotno_ += from.page_gotno_; }
  Mips_got_info *next() const { return next_; }
  void set_next(Mips_got_info *next) { next_ = next; }
  unsigned int index() const { return index_; }
  void set_index(unsigned int index) { index_ = index; }
  unsigned int offset() const { return offset_; }
  void set_offset(unsigned int offset) { offset_ = offset; }
  unsigned int tls_ldm_offset() const { return tls_ldm_offset_; }
  void set_tls_ldm_offset(unsigned int offset) { tls_ldm_offset_ = offset; }
  void set_page_offsets(unsigned int start) {
    got_page_offset_start_ = start;
    got_page_offset_next_ = start;
  }
  // The slot of a page value, handed out on first request; -1U when the
  // reservation is used up.
  unsigned int get_got_page_offset(Mips_address value, bool *is_new);

 private:
  void record_got_entry(const Entry &entry, Mips_relobj<size, big_endian> *object);
  static uint64_t entry_key_hash(const Entry &e);
  bool insert_entry(const Entry &e);
  void count_got_entry(const Entry &e);

  unsigned int local_gotno_ = 0;
  uint64_t page_gotno_ = 0;
  unsigned int global_gotno_ = 0;
  unsigned int reloc_only_gotno_ = 0;
  unsigned int tls_gotno_ = 0;
  unsigned int tls_ldm_offset_ = -1U;
  std::vector<Mips_symbol<size> *> global_got_symbols_;
  std::vector<Mips_symbol<size> *> forced_local_symbols_;
  std::vector<Entry> got_entries_;
  // Open addressing over got_entries_: a slot holds an entry's hash and
  // its index + 1 (0 is empty); the table is kept at most half full.
  struct Entry_slot {
    uint32_t hash = 0;
    uint32_t index = 0;
  };
  std::vector<Entry_slot> got_entry_slots_;
  std::unordered_map<const void *, std::unordered_map<unsigned int, Got_page_entry>>
      got_page_entries_;
  uint64_t got_page_offset_start_ = 0;
  uint64_t got_page_offset_next_ = 0;
  std::unordered_map<Mips_address, unsigned int> got_page_offsets_;
  Mips_got_info *next_ = nullptr;
  unsigned int index_ = -1U;
  unsigned int offset_ = 0;
};

template <int size, bool big_endian>
class Target_mips;

// The .got section: the generic GOT words plus TLS words whose values are
// known only once the TLS segment is placed, and page words handed out
// while sections are relocated.
template <int size, bool big_endian>
class Mips_output_data_got : public Output_data_got<size, big_endian> {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Mips_address;

  Mips_output_data_got(Target_mips<size, big_endian> *target, Symbol_table *symtab,
                       Layout *layout)
      : target_(target), symbol_table_(symtab), layout_(layout) {}

  Mips_got_info<size, big_endian> *master_got_info() { return &master_got_info_; }
  void lay_out_got(Layout *layout, Symbol_table *symtab, const Input_objects *input_objects);
  // The GOT offset of a page word holding `value`, in the GOT of `object`.
  unsigned int get_got_page_offset(Mips_address value,
                                   const Mips_relobj<size, big_endian> *object);
  // Rewrites one word with a value relocation decided; before the
  // section is written it waits for the write.
  void update_got_entry(unsigned int offset, Mips_address value);
  unsigned int local_gotno() const { return local_gotno_; }
  bool multi_got() const { return primary_got_ != nullptr; }
  // The GOT record code of `object` reaches: its own GOT's in a multi-GOT
  // link, else the link's.
  Mips_got_info<size, big_endian> *got_info_of(const Mips_relobj<size, big_endian> *object) {
    if (primary_got_ == nullptr || object == nullptr || object->get_got_info() == nullptr)
      return &master_got_info_;
    return object->get_got_info();
  }
  // The key of a global symbol's offset in the GOT of `object`.
  unsigned int global_got_type(unsigned int got_type,
                               const Mips_relobj<size, big_endian> *object) {
    if (primary_got_ == nullptr) return got_type;
    return multigot_got_type(got_type) + got_info_of(object)->index();
  }
  static unsigned int multigot_got_type(unsigned int got_type) {
    switch (got_type) {
      case GOT_TYPE_STANDARD: return GOT_TYPE_STANDARD_MULTIGOT;
      case GOT_TYPE_TLS_OFFSET: return GOT_TYPE_TLS_OFFSET_MULTIGOT;
      case GOT_TYPE_TLS_PAIR: return GOT_TYPE_TLS_PAIR_MULTIGOT;
      default: mandrel_unreachable();
    }
  }
  // How far `object`'s global pointer lies past the link's.
  unsigned int gp_adjustment(const Mips_relobj<size, big_endian> *object) {
    return primary_got_ == nullptr ? 0 : got_info_of(object)->offset();
  }
  // The words of the primary GOT's local area, which the loader moves by
  // the load displacement.
  unsigned int get_local_gotno() const { return local_gotno_; }
  unsigned int first_global_got_dynsym_index() const { return first_global_got_dynsym_index_; }
  void set_first_global_got_dynsym_index(unsigned int index) {
    first_global_got_dynsym_index_ = index;
  }
  unsigned int get_primary_got_offset(const Mips_symbol<size> *sym) const {
    mandrel_assert(sym->global_got_area() != GGA_NONE && sym->has_dynsym_index());
    return (get_local_gotno() + sym->dynsym_index() - first_global_got_dynsym_index_) *
           (size / 8);
  }

  struct Static_reloc {
    unsigned int got_offset_;
    unsigned int r_type_;
    Symbol *global;
    Sized_relobj_file<size, big_endian> *relobj;
    unsigned int index;
  };

 protected:
  void do_write(Output_file *of) override;

 private:
  void write_word(unsigned int offset, Mips_address value);
  Mips_address static_reloc_value(const Static_reloc &r) const;

  Target_mips<size, big_endian> *target_;
  Symbol_table *symbol_table_;
  Layout *layout_;
  std::vector<Static_reloc> static_relocs_;
  Output_file *got_file_ = nullptr;
  Mips_got_info<size, big_endian> master_got_info_;
  std::vector<std::pair<unsigned int, Mips_address>> early_words_;
  unsigned int local_gotno_ = 0;
  // Multi-GOT: the primary's record, the records made for it, and the
  // global words of secondary GOTs that dynamic relocations fill.
  Mips_got_info<size, big_endian> *primary_got_ = nullptr;
  std::vector<std::unique_ptr<Mips_got_info<size, big_endian>>> made_got_infos_;
  std::vector<std::pair<unsigned int, Mips_symbol<size> *>> secondary_got_relocs_;

  void merge_gots(const Input_objects *input_objects);
  bool merge_got_with(Mips_got_info<size, big_endian> *from,
                      Mips_relobj<size, big_endian> *object, Mips_got_info<size, big_endian> *to);
  void add_got_words(Mips_got_info<size, big_endian> *info, bool primary,
                     unsigned int non_reloc_only_global_gotno);
  void add_tls_words(Mips_got_info<size, big_endian> *info);
  unsigned int first_global_got_dynsym_index_ = -1U;
};

// A high-part relocation against a local symbol still waiting for its
// LO16 partner while a section is scanned.
template <int size, bool big_endian>
struct got16_addend {
  Mips_relobj<size, big_endian> *object;
  unsigned int shndx;
  unsigned int r_type;
  unsigned int r_sym;
  int64_t addend;
};

// The LA25 stubs in .text: each loads register 25 with a PIC function's
// address and jumps to it, for callers from non-PIC code.
template <int size, bool big_endian>
class Mips_output_data_la25_stub : public Output_section_data {
 public:
  Mips_output_data_la25_stub() : Output_section_data(size == 32 ? 4 : 8) {}
  void create_la25_stub(Symbol_table *symtab, Mips_symbol<size> *gsym);
  bool empty() const { return symbols_.empty(); }

 protected:
  void set_final_data_size() override { this->set_data_size(16 * symbols_.size()); }
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, ".LA25.stubs");
  }
  void do_adjust_output_section(Output_section *os) override;

 private:
  std::vector<Mips_symbol<size> *> symbols_;
};

// .rel.dyn and .rel.plt: REL records; an n64 record carries the symbol,
// a special symbol and three type bytes, so REL32 reads as REL32/64/NONE.
template <int size, bool big_endian>
class Mips_output_data_reloc : public Output_data_reloc<vadeda::SHT_REL, true, size, big_endian> {
 public:
  explicit Mips_output_data_reloc(bool sort_relocs)
      : Output_data_reloc<vadeda::SHT_REL, true, size, big_endian>(sort_relocs) {}

 protected:
  void do_write(Output_file *of) override;
};

// The PLT for non-PIC callers of a shared library's functions: a header,
// standard entries, then compressed ones, each jumping through its
// .got.plt slot.
template <int size, bool big_endian>
class Mips_output_data_plt : public Output_section_data {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Mips_address;
  typedef Mips_output_data_reloc<size, big_endian> Reloc_section;

  Mips_output_data_plt(Target_mips<size, big_endian> *target, Output_data_space *got_plt,
                       Reloc_section *rel)
      : Output_section_data(size == 32 ? 4 : 8), rel_(rel), got_plt_(got_plt), target_(target) {}

  void add_entry(Mips_symbol<size> *sym, unsigned int r_type);
  void set_plt_offsets();
  Mips_address mips_entry_address(const Mips_symbol<size> *sym) const {
    return static_cast<Mips_address>(this->address() + plt_header_size_ + sym->mips_plt_offset());
  }
  Mips_address comp_entry_address(const Mips_symbol<size> *sym) const {
    mandrel_assert(sym->has_comp_plt_offset());
    return static_cast<Mips_address>(this->address() + plt_header_size_ + plt_mips_offset_ +
                                     sym->comp_plt_offset());
  }
  unsigned int entry_count() const { return static_cast<unsigned int>(symbols_.size()); }
  Reloc_section *rel_plt() const { return rel_; }
  bool is_plt_header_compressed() const;

 protected:
  void set_final_data_size() override {
    this->set_data_size(plt_header_size_ + plt_mips_offset_ + plt_comp_offset_);
  }
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override;
  void do_adjust_output_section(Output_section *os) override;

 private:
  Reloc_section *rel_;
  Output_data_space *got_plt_;
  std::vector<Mips_symbol<size> *> symbols_;
  unsigned int plt_mips_offset_ = 0;
  unsigned int plt_comp_offset_ = 0;
  unsigned int plt_header_size_ = 0;
  Target_mips<size, big_endian> *target_;
};

// .MIPS.stubs: one lazy-binding stub per function that PIC code calls
// through the GOT and a shared library defines; it calls the resolver
// with the function's dynamic symbol index.
template <int size, bool big_endian>
class Mips_output_data_mips_stubs : public Output_section_data {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Mips_address;

  explicit Mips_output_data_mips_stubs(Target_mips<size, big_endian> *target)
      : Output_section_data(size == 32 ? 4 : 8), target_(target) {}

  void make_entry(Mips_symbol<size> *sym);
  void remove_entry(Mips_symbol<size> *sym);
  void set_needs_dynsym_value();
  void set_dynsym_count(unsigned int count) { dynsym_count_ = count; }
  void set_lazy_stub_offsets();
  Mips_address stub_address(const Mips_symbol<size> *sym) const {
    mandrel_assert(sym->has_lazy_stub());
    return static_cast<Mips_address>(this->address() + sym->lazy_stub_offset());
  }

 protected:
  void set_final_data_size() override {
    this->set_data_size(static_cast<off_t>(live_count_) * stub_max_size());
  }
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override;
  void do_adjust_output_section(Output_section *os) override;

 private:
  bool is_micromips() const;
  unsigned int stub_max_size() const { return is_micromips() ? 16 : 20; }
  unsigned int stub_size() const {
    const bool big = dynsym_count_ > 0x10000;
    return is_micromips() ? (big ? 16 : 12) : (big ? 20 : 16);
  }

  // In insertion order; a removed symbol leaves a null behind.
  std::vector<Mips_symbol<size> *> symbols_;
  std::unordered_map<const Mips_symbol<size> *, size_t> positions_;
  size_t live_count_ = 0;
  unsigned int dynsym_count_ = -1U;
  bool stub_offsets_are_set_ = false;
  Target_mips<size, big_endian> *target_;
};

// Whether a relocation from a non-PIC object reaches its target by a
// branch or jump that needs the target's address in register 25.
bool relocation_needs_la25_stub(bool object_is_pic, unsigned int r_type,
                                bool target_is_16_bit_code);

// A relocation type's name, empty for a type the table does not know.
std::string mips_reloc_name(unsigned int r_type);

template <int size, bool big_endian>
class Target_mips : public Sized_target<size, big_endian> {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Mips_address;
  typedef Mips_output_data_got<size, big_endian> Got;

  // The name the shared scan's messages give a type.
  static std::string reloc_name(unsigned int r_type) { return mips_reloc_name(r_type); }

  // The thread-local types, the local-exec and module-offset ones apart;
  // the scan loop refuses them against anything else.  A whole word becomes a relocation of its
  // symbol in position-independent output, which the loader would move by
  // the load address were it against no symbol.
  static Reloc_symbol_need reloc_symbol_need(unsigned int r_type) {
    switch (r_type) {
      case vadeda::R_MIPS_32:
      case vadeda::R_MIPS_64:
        return Reloc_symbol_need::SYMBOL_IN_PIC;
      case vadeda::R_MIPS_TLS_GD:
      case vadeda::R_MIPS_TLS_LDM:
      case vadeda::R_MIPS_TLS_GOTTPREL:
      case vadeda::R_MIPS16_TLS_GD:
      case vadeda::R_MIPS16_TLS_LDM:
      case vadeda::R_MIPS16_TLS_GOTTPREL:
      case vadeda::R_MICROMIPS_TLS_GD:
      case vadeda::R_MICROMIPS_TLS_LDM:
      case vadeda::R_MICROMIPS_TLS_GOTTPREL:
        return Reloc_symbol_need::TLS_SYMBOL;
      case vadeda::R_MIPS_TLS_DTPREL_HI16:
      case vadeda::R_MIPS_TLS_DTPREL_LO16:
      case vadeda::R_MIPS16_TLS_DTPREL_HI16:
      case vadeda::R_MIPS16_TLS_DTPREL_LO16:
      case vadeda::R_MICROMIPS_TLS_DTPREL_HI16:
      case vadeda::R_MICROMIPS_TLS_DTPREL_LO16:
        return Reloc_symbol_need::TLS_MODULE_OFFSET;
      case vadeda::R_MIPS_TLS_TPREL_HI16:
      case vadeda::R_MIPS_TLS_TPREL_LO16:
      case vadeda::R_MIPS16_TLS_TPREL_HI16:
      case vadeda::R_MIPS16_TLS_TPREL_LO16:
      case vadeda::R_MICROMIPS_TLS_TPREL_HI16:
      case vadeda::R_MICROMIPS_TLS_TPREL_LO16:
        return Reloc_symbol_need::TLS_LOCAL_EXEC;
      default:
        return Reloc_symbol_need::NONE;
    }
  }

  // The types that read a GOT entry the scan makes, which a section that
  // is not loaded never gets.
  static bool reloc_uses_got(unsigned int r_type);

  enum Mips_mach : unsigned int {
    mach_mips3000 = 3000, mach_mips3900 = 3900, mach_mips4000 = 4000, mach_mips4010 = 4010,
    mach_mips4100 = 4100, mach_mips4111 = 4111, mach_mips4120 = 4120, mach_mips4300 = 4300,
    mach_mips4400 = 4400, mach_mips4600 = 4600, mach_mips4650 = 4650, mach_mips5000 = 5000,
    mach_mips5400 = 5400, mach_mips5500 = 5500, mach_mips5900 = 5900, mach_mips6000 = 6000,
    mach_mips7000 = 7000, mach_mips8000 = 8000, mach_mips9000 = 9000, mach_mips10000 = 10000,
    mach_mips12000 = 12000, mach_mips14000 = 14000, mach_mips16000 = 16000, mach_mips16 = 16,
    mach_mips5 = 5, mach_mips_loongson_2e = 3001, mach_mips_loongson_2f = 3002,
    mach_mips_loongson_3a = 3003, mach_mips_sb1 = 12310201, mach_mips_octeon = 6501,
    mach_mips_octeonp = 6601, mach_mips_octeon2 = 6502, mach_mips_octeon3 = 6503,
    mach_mips_xlr = 887682, mach_mipsisa32 = 32, mach_mipsisa32r2 = 33, mach_mipsisa32r3 = 34,
    mach_mipsisa32r5 = 36, mach_mipsisa32r6 = 37, mach_mipsisa64 = 64, mach_mipsisa64r2 = 65,
    mach_mipsisa64r3 = 66, mach_mipsisa64r5 = 68, mach_mipsisa64r6 = 69,
    mach_mips_micromips = 96
  };

  explicit Target_mips(const Target::Target_info *info = &mips_info);

  static const Target::Target_info mips_info;

  // Header flags and architectures.
  static unsigned int elf_mips_mach(vadeda::Elf_Word flags);
  static const char *elf_mips_mach_name(vadeda::Elf_Word e_flags);
  static bool mips_32bit_flags(vadeda::Elf_Word flags);
  static unsigned int mips_isa_ext(unsigned int mach);
  static unsigned int mips_isa_ext_mach(unsigned int isa_ext);
  static const char *elf_mips_abi_name(vadeda::Elf_Word e_flags);
  bool mips_mach_extends(unsigned int base, unsigned int extension) const;
  void merge_obj_e_flags(const std::string &name, vadeda::Elf_Word in_flags);
  unsigned int mach() const { return mach_; }

  // ABI flags and attributes.
  static int level_rev(unsigned int isa_level, unsigned int isa_rev) {
    return static_cast<int>(isa_level * 8 + isa_rev);
  }
  static const char *fp_abi_string(int fp);
  int select_fp_abi(const std::string &name, int in_fp, int out_fp);
  void update_abiflags_isa(const std::string &name, vadeda::Elf_Word e_flags,
                           Mips_abiflags *abiflags);
  void infer_abiflags(Mips_relobj<size, big_endian> *object, Mips_abiflags *abiflags);
  void create_abiflags(Mips_relobj<size, big_endian> *object, Mips_abiflags *abiflags);
  void merge_obj_abiflags(const std::string &name, const Mips_abiflags *in_abiflags);
  void merge_obj_attributes(const std::string &name, const Attributes_section_data *pasd);
  const Mips_abiflags *abiflags() const { return abiflags_.get(); }

  // The GOT and the global pointer.
  Got *got_section(Symbol_table *symtab, Layout *layout);
  Got *got_section() const {
    mandrel_assert(got_ != nullptr);
    return got_;
  }
  bool has_got_section() const { return got_ != nullptr; }
  Mips_address gp_address() const {
    return gp_ == nullptr ? 0 : static_cast<const Sized_symbol<size> *>(gp_)->value();
  }
  // The gp value that code of `object` sees: past the link's by the offset
  // of the object's own GOT in a multi-GOT link.
  Mips_address adjusted_gp_value(const Mips_relobj<size, big_endian> *object) const {
    if (got_ == nullptr) return gp_address();
    return static_cast<Mips_address>(gp_address() + got_->gp_adjustment(object));
  }
  // The GOT16 records of the section being scanned that wait for their
  // LO16; those of earlier sections only count, so that a stale one never
  // lengthens the walk of a later section.
  std::vector<got16_addend<size, big_endian>> &got16_addends(
      const Mips_relobj<size, big_endian> *object, unsigned int shndx) {
    if (!got16_addends_.empty() &&
        (got16_addends_.front().object != object || got16_addends_.front().shndx != shndx)) {
      unmatched_got16_count_ += got16_addends_.size();
      got16_addends_.clear();
    }
    return got16_addends_;
  }
  Mips_output_data_la25_stub<size, big_endian> *la25_stub_section(Layout *layout);
  // Whether `sym` is _gp_disp (1) or __gnu_local_gp (2), which stand for
  // the global pointer; both looked up once, not compared by name for
  // every relocation.
  int gp_symbol_kind(const Symbol_table *symtab, const Symbol *sym) {
    if (!gp_symbols_looked_up_) {
      gp_disp_symbol_ = symtab->lookup("_gp_disp");
      gnu_local_gp_symbol_ = symtab->lookup("__gnu_local_gp");
      gp_symbols_looked_up_ = true;
    }
    return sym == gp_disp_symbol_ ? 1 : sym == gnu_local_gp_symbol_ ? 2 : 0;
  }
  Mips_address la25_stub_address(const Mips_symbol<size> *sym) const {
    return static_cast<Mips_address>(la25_stub_->address() + sym->la25_stub_offset());
  }
  // A symbol reached by a branch from non-PIC code, in the order met.
  void add_nonpic_branch_target(Mips_symbol<size> *sym) {
    if (!sym->has_nonpic_branches()) nonpic_branch_targets_.push_back(sym);
    sym->set_has_nonpic_branches();
  }
  // The end of the relocation records of the section being relocated.
  const unsigned char *reloc_section_end() const { return reloc_section_end_; }

  // The dynamic link: its relocation sections, PLT, lazy-binding stubs
  // and copies.
  typedef Mips_output_data_reloc<size, big_endian> Reloc_section;
  Reloc_section *rel_dyn_section(Layout *layout);
  void make_plt_entry(Symbol_table *symtab, Layout *layout, Mips_symbol<size> *sym,
                      unsigned int r_type);
  Mips_output_data_plt<size, big_endian> *plt_section() const { return plt_; }
  Mips_output_data_mips_stubs<size, big_endian> *mips_stubs_section(Layout *layout);
  Mips_output_data_mips_stubs<size, big_endian> *mips_stubs_section() const {
    return mips_stubs_;
  }
  void remove_lazy_stub_entry(Mips_symbol<size> *sym) {
    if (mips_stubs_ != nullptr) mips_stubs_->remove_entry(sym);
  }
  void copy_reloc(Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *object,
                  unsigned int shndx, Output_section *output_section, Symbol *sym,
                  unsigned int r_type, Mips_address r_offset);
  void dynamic_reloc(Mips_symbol<size> *sym, unsigned int r_type,
                     Mips_relobj<size, big_endian> *relobj, unsigned int shndx,
                     Output_section *output_section, Mips_address r_offset) {
    dyn_relocs_.push_back({sym, r_type, relobj, shndx, output_section, r_offset});
  }
  bool is_output_micromips() const {
    return (this->processor_specific_flags() & vadeda::EF_MIPS_ARCH_ASE_MICROMIPS) != 0;
  }
  bool is_output_n32() const {
    return size == 32 && (this->processor_specific_flags() & vadeda::EF_MIPS_ABI2) != 0;
  }
  bool is_output_r6() const {
    const vadeda::Elf_Word arch = this->processor_specific_flags() & vadeda::EF_MIPS_ARCH;
    return arch == vadeda::E_MIPS_ARCH_32R6 || arch == vadeda::E_MIPS_ARCH_64R6;
  }
  unsigned int plt_entry_count() const override {
    return plt_ == nullptr ? 0 : plt_->entry_count();
  }
  unsigned int first_plt_entry_offset() const override { return 32; }
  unsigned int plt_entry_size() const override { return 16; }
  unsigned int got_entry_count() const override {
    return got_ == nullptr ? 0 : static_cast<unsigned int>(got_->data_size() / (size / 8));
  }

  // The relocation passes.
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
                        unsigned char *view, Mips_address view_address,
                        section_size_type view_size,
                        const Reloc_symbol_changes *reloc_symbol_changes) override;
  void scan_relocatable_relocs(Symbol_table *symtab, Layout *layout,
                               Sized_relobj_file<size, big_endian> *object,
                               unsigned int data_shndx, unsigned int sh_type,
                               const unsigned char *prelocs, size_t reloc_count,
                               Output_section *output_section,
                               bool needs_special_offset_handling, size_t local_symbol_count,
                               const unsigned char *plocal_symbols,
                               Relocatable_relocs *rr) override;
  void emit_relocs_scan(Symbol_table *symtab, Layout *layout,
                        Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                        unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        size_t local_symbol_count, const unsigned char *plocal_symbols,
                        Relocatable_relocs *rr) override;
  void relocate_relocs(const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
                       const unsigned char *prelocs, size_t reloc_count,
                       Output_section *output_section,
                       typename vadeda::Elf_types<size>::Elf_Off offset_in_output_section,
                       unsigned char *view, Mips_address view_address,
                       section_size_type view_size, unsigned char *reloc_view,
                       section_size_type reloc_view_size) override;
  size_t symbol_record_size() const override { return sizeof(Mips_symbol<size>); }
  Sized_symbol<size> *make_symbol_at(void *place) override {
    return new (place) Mips_symbol<size>();
  }

 protected:
  void do_finalize_sections(Layout *layout, const Input_objects *input_objects,
                            Symbol_table *symtab) override;
  bool do_is_defined_by_abi(const Symbol *sym) const override;
  // The MIPS C library's loader knows no IRELATIVE relocation.
  bool do_supports_ifunc() const override { return false; }
  bool do_should_include_section(vadeda::Elf_Word sh_type) const override {
    return sh_type != vadeda::SHT_MIPS_REGINFO && sh_type != vadeda::SHT_MIPS_ABIFLAGS;
  }
  Object *do_make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                             const vadeda::Ehdr<size, big_endian> &ehdr) override;
  Object *do_make_elf_object(const std::string &, Input_file *, off_t,
                             const vadeda::Ehdr<size, !big_endian> &) override {
    mandrel_unreachable();
  }
  int64_t do_tls_offset_for_global(Symbol *, unsigned int) const override { return 0; }
  void do_adjust_elf_header(unsigned char *view, int len) const override;
  // The small-data sections go after the GOT, where _gp reaches them.
  void do_new_output_section(Output_section *os) const override;
  void do_dynamic_tags(Output_data_dynamic *odyn) const override;
  uint64_t do_dynamic_tag_custom_value(int64_t tag) const override;
  void do_order_dynamic_symbols(std::vector<Symbol *> *globals, unsigned int first_index) override;
  bool do_dynsym_value(const Symbol *sym, uint64_t *value) const override;
  void do_adjust_dyn_symbol(const Symbol *sym, unsigned char *view) const override;
  uint64_t do_plt_address_for_global(const Symbol *sym) const override;

 private:
  // A dynamic relocation against a global symbol that finalisation makes,
  // or drops when the symbol's value is fixed at link time after all.
  struct Dyn_reloc {
    Mips_symbol<size> *sym;
    unsigned int r_type;
    Mips_relobj<size, big_endian> *relobj;
    unsigned int shndx;
    Output_section *output_section;
    Mips_address r_offset;
  };
  void emit_dyn_reloc(const Dyn_reloc &r);
  void finalize_dynamic(Layout *layout, Symbol_table *symtab);

  void set_gp(Layout *layout, Symbol_table *symtab);
  void add_machine_extensions();
  void add_extension(unsigned int extension, unsigned int base) {
    mips_mach_extensions_.emplace_back(extension, base);
  }

  Got *got_ = nullptr;
  Symbol *gp_ = nullptr;
  std::vector<std::pair<unsigned int, unsigned int>> mips_mach_extensions_;
  std::unique_ptr<Attributes_section_data> attributes_section_data_;
  std::unique_ptr<Mips_abiflags> abiflags_;
  unsigned int mach_ = 0;
  Layout *layout_ = nullptr;
  std::vector<got16_addend<size, big_endian>> got16_addends_;
  size_t unmatched_got16_count_ = 0;
  bool has_abiflags_section_ = false;
  bool entry_symbol_is_compressed_ = false;
  const unsigned char *reloc_section_end_ = nullptr;
  Mips_output_data_la25_stub<size, big_endian> *la25_stub_ = nullptr;
  bool gp_symbols_looked_up_ = false;
  const Symbol *gp_disp_symbol_ = nullptr;
  const Symbol *gnu_local_gp_symbol_ = nullptr;
  std::vector<Mips_symbol<size> *> nonpic_branch_targets_;
  Mips_output_data_plt<size, big_endian> *plt_ = nullptr;
  Output_data_space *got_plt_ = nullptr;
  Reloc_section *rel_dyn_ = nullptr;
  Mips_output_data_mips_stubs<size, big_endian> *mips_stubs_ = nullptr;
  // A word of a library's variable reaches the copy here only where no
  // dynamic relocation carries it: every such word takes the copy.
  Copy_relocs<vadeda::SHT_REL, size, big_endian> copy_relocs_{vadeda::R_MIPS_COPY,
                                                              vadeda::R_MIPS_NONE};
  std::vector<Dyn_reloc> dyn_relocs_;
  Output_data_zero_fill *rld_map_ = nullptr;
  Output_data_dynamic *dynamic_ = nullptr;
  unsigned int dynsym_count_ = 0;

  void create_la25_stubs(Layout *layout, Symbol_table *symtab);
};

template <int size, bool big_endian>
class Target_mips_nacl : public Target_mips<size, big_endian> {
 public:
  Target_mips_nacl() : Target_mips<size, big_endian>(&mips_nacl_info) {}
  static const Target::Target_info mips_nacl_info;
};

// Made once, in the back end's sources.
extern template class Target_mips<32, false>;
extern template class Target_mips<32, true>;
extern template class Target_mips<64, false>;
extern template class Target_mips<64, true>;

}  // namespace mandrel

#endif
