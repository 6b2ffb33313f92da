// The AArch64 back end, LP64 and ILP32 in either byte order: the target
// and its selectors, the GOT and PLT, the relocation scan that decides what
// each relocation needs, and the application of every relocation type with
// the TLS relaxations; the relaxation passes that put stub tables behind
// groups of code sections for far branches and for the Cortex-A53 erratum
// fixes.  Only the LP64 variants relocate code: no code of the relocation
// table fits the 8-bit type field of an ELF32 relocation.
#include "mandrel/aarch64.h"

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "elf/aarch64-relocs.h"
#include "mandrel/aarch64-stubs.h"
#include "mandrel/defstd.h"
#include "mandrel/dynobj.h"
#include "mandrel/dynsections.h"
#include "mandrel/gc.h"
#include "mandrel/got-plt-target.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/rela-target.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace mandrel {

const AArch64_howto aarch64_howto[AArch64_reloc_property::INST_NUM] = {
    {0, -1, -1},                  // INST_DATA
    {0x1fffe0, 5, -1},            // INST_MOVW: imm16
    {0xffffe0, 5, -1},            // INST_LD: imm19
    {0x60ffffe0, 29, 5},          // INST_ADR: immlo and immhi
    {0x60ffffe0, 29, 5},          // INST_ADRP
    {0x3ffc00, 10, -1},           // INST_ADD: imm12
    {0x3ffc00, 10, -1},           // INST_LDST: imm12
    {0x7ffe0, 5, -1},             // INST_TBZNZ: imm14
    {0xffffe0, 5, -1},            // INST_CONDB: imm19
    {0x3ffffff, 0, -1},           // INST_B: imm26
    {0x3ffffff, 0, -1},           // INST_CALL: imm26
};

}  // namespace mandrel

namespace {

using namespace mandrel;

typedef AArch64_reloc_property Property;

// The dynamic tags of the TLS descriptor trampoline and its GOT word.
const int64_t DT_TLSDESC_PLT = 0x6ffffef6;
const int64_t DT_TLSDESC_GOT = 0x6ffffef7;

const Property *reloc_property(unsigned int r_type) {
  return aarch64_reloc_property_table->get_reloc_property(r_type);
}

// The data word a relocation writes, or 4 for an instruction.
section_size_type reloc_field_size(unsigned int r_type) {
  switch (r_type) {
    case R_AARCH64_NONE:
      return 0;
    case R_AARCH64_ABS64:
    case R_AARCH64_PREL64:
      return 8;
    case R_AARCH64_ABS16:
    case R_AARCH64_PREL16:
      return 2;
    default:
      return 4;
  }
}

// The .got: entry 0 holds the address of .dynamic.
template <int size, bool big_endian>
class Output_data_got_aarch64 : public Output_data_got<size, big_endian> {
 public:
  Output_data_got_aarch64(Symbol_table *symtab, Layout *layout)
      : symbol_table_(symtab), layout_(layout) {}

 protected:
  void do_write(Output_file *of) override {
    mandrel_assert(this->data_size() >= size / 8);
    const Output_section *dynamic = layout_->find_output_section(".dynamic");
    this->replace_constant(0, dynamic != nullptr ? dynamic->address() : 0);
    Output_data_got<size, big_endian>::do_write(of);
  }

 private:
  Symbol_table *symbol_table_;
  Layout *layout_;
};

// The PLT: PLT0, the ordinary entries, the IFUNC entries after them and
// the TLS descriptor trampoline, with their .rela.plt pieces; the entries
// jump through the .got.plt words that follow the three reserved ones.
template <int size, bool big_endian>
class Output_data_plt_aarch64 : public Output_section_data {
 public:
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size, big_endian> Reloc_section;
  typedef AArch64_relocate_functions<size, big_endian> Insn;
  static const unsigned int word = size / 8;
  static const unsigned int first_plt_entry_size = 32;
  static const unsigned int plt_entry_size = 16;
  static const unsigned int plt_tlsdesc_entry_size = 32;

  Output_data_plt_aarch64(Layout *layout, Output_data_got<size, big_endian> *got,
                          Output_data_space *got_plt, Output_data_space *got_irelative)
      : Output_section_data(size == 64 ? 8 : 4), got_(got), got_plt_(got_plt),
        got_irelative_(got_irelative) {
    rel_ = new Reloc_section(false);
    layout->add_output_section_data(".rela.plt", vadeda::SHT_RELA, vadeda::SHF_ALLOC, rel_,
                                    ORDER_DYNAMIC_PLT_RELOCS, false);
  }

  void add_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
    mandrel_assert(!gsym->has_plt_offset());
    if (is_irelative_entry(gsym)) {
      gsym->set_plt_offset(irelative_count_ * plt_entry_size);
      ++irelative_count_;
      const unsigned int got_offset = reserve_word(got_irelative_);
      rela_irelative(symtab, layout)
          ->add_symbolless_global_addend(gsym, R_AARCH64_IRELATIVE, got_irelative_, got_offset,
                                         0);
    } else {
      gsym->set_plt_offset(first_plt_entry_size + count_ * plt_entry_size);
      ++count_;
      const unsigned int got_offset = reserve_word(got_plt_);
      gsym->set_needs_dynsym_entry();
      rel_->add_global(gsym, R_AARCH64_JUMP_SLOT, got_plt_, got_offset, 0);
    }
  }

  unsigned int add_local_ifunc_entry(Symbol_table *symtab, Layout *layout,
                                     Sized_relobj_file<size, big_endian> *relobj,
                                     unsigned int local_sym_index) {
    const unsigned int plt_offset = irelative_count_ * plt_entry_size;
    ++irelative_count_;
    const unsigned int got_offset = reserve_word(got_irelative_);
    rela_irelative(symtab, layout)
        ->add_symbolless_local_addend(relobj, local_sym_index, R_AARCH64_IRELATIVE,
                                      got_irelative_, got_offset, 0);
    return plt_offset;
  }

  Reloc_section *rela_plt() { return rel_; }
  Reloc_section *rela_tlsdesc(Layout *layout) {
    if (tlsdesc_rel_ == nullptr) {
      tlsdesc_rel_ = new Reloc_section(false);
      layout->add_output_section_data(".rela.plt", vadeda::SHT_RELA, vadeda::SHF_ALLOC,
                                      tlsdesc_rel_, ORDER_DYNAMIC_PLT_RELOCS, false);
      mandrel_assert(tlsdesc_rel_->output_section() == rel_->output_section());
    }
    return tlsdesc_rel_;
  }
  Reloc_section *rela_irelative(Symbol_table *symtab, Layout *layout) {
    if (irelative_rel_ == nullptr) {
      // IRELATIVE relocations stay last even when TLS descriptors come
      // later.
      rela_tlsdesc(layout);
      irelative_rel_ = new Reloc_section(false);
      layout->add_output_section_data(".rela.plt", vadeda::SHT_RELA, vadeda::SHF_ALLOC,
                                      irelative_rel_, ORDER_DYNAMIC_PLT_RELOCS, false);
      mandrel_assert(irelative_rel_->output_section() == rel_->output_section());
      if (parameters->doing_static_link()) {
        // The start-up code of a static program walks these.
        symtab->define_in_output_data("__rela_iplt_start", nullptr, Symbol_table::PREDEFINED,
                                      irelative_rel_, 0, 0, vadeda::STT_NOTYPE,
                                      vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, false, true);
        symtab->define_in_output_data("__rela_iplt_end", nullptr, Symbol_table::PREDEFINED,
                                      irelative_rel_, 0, 0, vadeda::STT_NOTYPE,
                                      vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, true, true);
      }
    }
    return irelative_rel_;
  }
  bool has_irelative_section() const { return irelative_rel_ != nullptr; }

  void reserve_tlsdesc_entry(unsigned int got_offset) { tlsdesc_got_offset_ = got_offset; }
  bool has_tlsdesc_entry() const { return tlsdesc_got_offset_ != -1U; }
  unsigned int get_tlsdesc_got_offset() const { return tlsdesc_got_offset_; }
  unsigned int get_tlsdesc_plt_offset() const {
    return first_plt_entry_size + (count_ + irelative_count_) * plt_entry_size;
  }
  unsigned int entry_count() const { return count_ + irelative_count_; }

  uint64_t address_for_global(const Symbol *gsym) const {
    mandrel_assert(gsym->has_plt_offset());
    const uint64_t base =
        is_irelative_entry(gsym) ? first_plt_entry_size + count_ * plt_entry_size : 0;
    return address() + base + gsym->plt_offset();
  }
  uint64_t address_for_local(const Relobj *relobj, unsigned int symndx) const {
    return address() + first_plt_entry_size + count_ * plt_entry_size +
           relobj->local_plt_offset(symndx);
  }

  void set_final_data_size() override {
    set_data_size(get_tlsdesc_plt_offset() + (has_tlsdesc_entry() ? plt_tlsdesc_entry_size : 0));
  }

  // The words of PLT0, of an entry and of the trampoline with their
  // fields patched; out holds 8, 4 and 8 words.
  static void fill_first_plt_entry(uint32_t *out, uint64_t got_address, uint64_t plt_address) {
    static const uint32_t first_entry[8] = {0xa9bf7bf0, 0x90000010, 0xf9400a11, 0x91004210,
                                            0xd61f0220, 0xd503201f, 0xd503201f, 0xd503201f};
    static const uint32_t first_entry_32[8] = {0xa9bf7bf0, 0x90000010, 0xb9400a11, 0x11002210,
                                               0xd61f0220, 0xd503201f, 0xd503201f, 0xd503201f};
    std::memcpy(out, size == 64 ? first_entry : first_entry_32, 32);
    const uint64_t slot2 = got_address + 2 * word;
    out[1] = adrp_word(out[1], slot2, plt_address + 4);
    out[2] = ldr_word(out[2], slot2);
    out[3] = add_word(out[3], slot2);
  }
  static void fill_plt_entry(uint32_t *out, uint64_t got_address, uint64_t plt_address,
                             unsigned int got_offset, unsigned int plt_offset) {
    static const uint32_t entry[4] = {0x90000010, 0xf9400211, 0x91000210, 0xd61f0220};
    static const uint32_t entry_32[4] = {0x90000010, 0xb9400211, 0x11000210, 0xd61f0220};
    std::memcpy(out, size == 64 ? entry : entry_32, 16);
    const uint64_t slot = got_address + got_offset;
    out[0] = adrp_word(out[0], slot, plt_address + plt_offset);
    out[1] = ldr_word(out[1], slot);
    out[2] = add_word(out[2], slot);
  }
  static void fill_tlsdesc_entry(uint32_t *out, uint64_t got_address, uint64_t plt_address,
                                 uint64_t got_base, unsigned int tlsdesc_got_offset,
                                 unsigned int plt_offset) {
    static const uint32_t entry[8] = {0xa9bf0fe2, 0x90000002, 0x90000003, 0xf9400042,
                                      0x91000063, 0xd61f0040, 0xd503201f, 0xd503201f};
    static const uint32_t entry_32[8] = {0xa9bf0fe2, 0x90000002, 0x90000003, 0xb9400042,
                                         0x11000063, 0xd61f0040, 0xd503201f, 0xd503201f};
    std::memcpy(out, size == 64 ? entry : entry_32, 32);
    const uint64_t d = got_base + tlsdesc_got_offset;
    out[1] = adrp_word(out[1], d, plt_address + plt_offset + 4);
    out[2] = adrp_word(out[2], got_address, plt_address + plt_offset + 8);
    out[3] = ldr_word(out[3], d);
    out[4] = add_word(out[4], got_address);
  }
  // Whether an ADRP at p reaches the page of t.
  static bool adrp_reaches(uint64_t t, uint64_t p) {
    const int64_t x = static_cast<int64_t>(Insn::Page(t) - Insn::Page(p));
    return x >= -(int64_t{1} << 32) && x < (int64_t{1} << 32);
  }

 protected:
  void do_write(Output_file *of) override {
    const off_t off = offset();
    const off_t oview_size = data_size();
    unsigned char *const oview = of->get_output_view(off, oview_size);
    const off_t got_file_offset = got_plt_->offset();
    mandrel_assert(got_file_offset + got_plt_->data_size() == got_irelative_->offset());
    const off_t got_size = got_plt_->data_size() + got_irelative_->data_size();
    unsigned char *const got_view = of->get_output_view(got_file_offset, got_size);
    const uint64_t plt_address = address();
    const uint64_t got_address = got_plt_->address();

    uint32_t words[8];
    fill_first_plt_entry(words, got_address, plt_address);
    check_reach(got_address + 2 * word, plt_address + 4);
    put_words(oview, words, 8);
    std::memset(got_view, 0, 3 * word);
    unsigned char *pov = oview + first_plt_entry_size;
    unsigned char *got_pov = got_view + 3 * word;
    unsigned int plt_offset = first_plt_entry_size;
    unsigned int got_offset = 3 * word;
    for (unsigned int i = 0; i < count_ + irelative_count_;
         ++i, pov += plt_entry_size, got_pov += word, plt_offset += plt_entry_size,
                      got_offset += word) {
      fill_plt_entry(words, got_address, plt_address, got_offset, plt_offset);
      check_reach(got_address + got_offset, plt_address + plt_offset);
      put_words(pov, words, 4);
      vadeda::Swap_unaligned<size, big_endian>::writeval(got_pov, plt_address);
    }
    if (has_tlsdesc_entry()) {
      fill_tlsdesc_entry(words, got_address, plt_address, got_->address(), tlsdesc_got_offset_,
                         plt_offset);
      check_reach(got_->address() + tlsdesc_got_offset_, plt_address + plt_offset + 4);
      check_reach(got_address, plt_address + plt_offset + 8);
      put_words(pov, words, 8);
      pov += plt_tlsdesc_entry_size;
    }
    mandrel_assert(pov - oview == oview_size);
    mandrel_assert(got_pov - got_view == got_size);
    of->write_output_view(off, oview_size, oview);
    of->write_output_view(got_file_offset, got_size, got_view);
  }
  void do_adjust_output_section(Output_section *os) override { os->set_entsize(plt_entry_size); }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** PLT");
  }

 private:
  static uint32_t adrp_word(uint32_t insn, uint64_t target, uint64_t place) {
    const uint64_t imm =
        static_cast<uint64_t>(static_cast<int64_t>(Insn::Page(target) - Insn::Page(place)) >> 12);
    return static_cast<uint32_t>((insn & 0x9f00001f) | ((imm & 3) << 29) |
                                 ((imm & 0x1ffffc) << 3));
  }
  static uint32_t ldr_word(uint32_t insn, uint64_t target) {
    const uint64_t imm = size == 64 ? (target & 0xff8) >> 3 : (target & 0xffc) >> 2;
    return static_cast<uint32_t>((insn & ~0x3ffc00u) | (imm << 10));
  }
  static uint32_t add_word(uint32_t insn, uint64_t target) {
    return static_cast<uint32_t>((insn & ~0x3ffc00u) | ((target & 0xfff) << 10));
  }
  static void put_words(unsigned char *p, const uint32_t *words, int n) {
    for (int i = 0; i < n; ++i) Insn::write_insn(p + 4 * i, words[i]);
  }
  // An ADRP cannot reach past 4 GiB: an error rather than a wrong jump.
  static void check_reach(uint64_t target, uint64_t place) {
    if (!adrp_reaches(target, place))
      mandrel_error("PLT entry at 0x%llx cannot reach its GOT word at 0x%llx",
                    static_cast<unsigned long long>(place),
                    static_cast<unsigned long long>(target));
  }
  static bool is_irelative_entry(const Symbol *gsym) {
    return gsym->type() == vadeda::STT_GNU_IFUNC && gsym->can_use_relative_reloc(false);
  }
  static unsigned int reserve_word(Output_section_data_build *piece) {
    const unsigned int got_offset = static_cast<unsigned int>(piece->current_data_size());
    piece->set_current_data_size(got_offset + word);
    return got_offset;
  }

  Reloc_section *rel_ = nullptr;
  Reloc_section *tlsdesc_rel_ = nullptr;
  Reloc_section *irelative_rel_ = nullptr;
  Output_data_got<size, big_endian> *got_;
  Output_data_space *got_plt_;
  Output_data_space *got_irelative_;
  unsigned int count_ = 0;
  unsigned int irelative_count_ = 0;
  unsigned int tlsdesc_got_offset_ = -1U;
};

// Stubs.  A stub table follows the last input section of a group of code
// sections as an element of its own in the output section; it holds the
// long-branch stubs of the group's far branches, then the erratum stubs
// that re-execute one instruction of the group and branch back.

// A long-branch stub is found by what its branch goes to.
struct Reloc_stub_key {
  int type;
  const Symbol *gsym;
  const Relobj *relobj;
  unsigned int r_sym;
  // The whole addend: two addends that differ above bit 31 are two places.
  int64_t addend;

  bool operator==(const Reloc_stub_key &k) const {
    return type == k.type && r_sym == k.r_sym && addend == k.addend &&
           (gsym != nullptr ? gsym == k.gsym : relobj == k.relobj);
  }
};

struct Reloc_stub_key_hash {
  size_t operator()(const Reloc_stub_key &k) const {
    const char *name = k.gsym != nullptr ? k.gsym->name() : k.relobj->name().c_str();
    size_t h = 5381;
    for (const char *p = name; *p != '\0'; ++p) h = h * 33 + static_cast<unsigned char>(*p);
    return h ^ static_cast<size_t>(k.type & 3) ^ (static_cast<size_t>(k.r_sym & 0x3fff) << 2) ^
           (static_cast<size_t>(static_cast<uint64_t>(k.addend) & 0xffff) << 16);
  }
};

template <int size, bool big_endian>
class AArch64_relobj;

template <int size, bool big_endian>
class Stub_table : public Output_section_data_build {
 public:
  typedef AArch64_relocate_functions<size, big_endian> Insn;
  struct Reloc_stub {
    int type;
    off_t offset;
    uint64_t destination;
    // Whether the last scan found a branch that uses it: a stub that a
    // moved branch no longer needs keeps its place but is not aimed.
    bool used;
  };
  struct Erratum_stub {
    int type;
    AArch64_relobj<size, big_endian> *relobj;
    unsigned int shndx;
    uint32_t sh_offset;
    uint32_t adrp_sh_offset;
    uint32_t insn;
    off_t offset;
  };
  // Erratum stubs by (object, section, offset): one section's together, in
  // offset order.
  typedef std::tuple<uintptr_t, unsigned int, uint32_t> Erratum_key;
  typedef std::map<Erratum_key, Erratum_stub> Erratum_stubs;

  Stub_table(Relobj *owner, unsigned int owner_shndx)
      : Output_section_data_build(4), owner_(owner), owner_shndx_(owner_shndx) {}

  Relobj *owner() const { return owner_; }
  unsigned int owner_shndx() const { return owner_shndx_; }
  bool empty() const { return reloc_stubs_.empty() && erratum_stubs_.empty(); }

  Reloc_stub *find_reloc_stub(const Reloc_stub_key &key) {
    auto it = reloc_stubs_.find(key);
    return it == reloc_stubs_.end() ? nullptr : &it->second;
  }
  Reloc_stub *add_reloc_stub(const Reloc_stub_key &key) {
    const off_t offset = align4(reloc_stubs_size_);
    reloc_stubs_size_ = offset + aarch64_stub_size(key.type);
    return &reloc_stubs_.emplace(key, Reloc_stub{key.type, offset, ~uint64_t{0}, false})
                .first->second;
  }
  void begin_scan() {
    for (auto &entry : reloc_stubs_) entry.second.used = false;
  }
  uint64_t reloc_stub_address(const Reloc_stub &stub) const {
    return address() + static_cast<uint64_t>(stub.offset);
  }

  Erratum_stub *find_erratum_stub(const Relobj *relobj, unsigned int shndx, uint32_t sh_offset) {
    auto it = erratum_stubs_.find(Erratum_key(reinterpret_cast<uintptr_t>(relobj), shndx, sh_offset));
    return it == erratum_stubs_.end() ? nullptr : &it->second;
  }
  void add_erratum_stub(const Erratum_stub &stub) {
    Erratum_stub s = stub;
    s.offset = align4(erratum_stubs_size_);
    erratum_stubs_size_ = s.offset + aarch64_stub_size(s.type);
    const bool inserted =
        erratum_stubs_
            .emplace(Erratum_key(reinterpret_cast<uintptr_t>(s.relobj), s.shndx, s.sh_offset), s)
            .second;
    mandrel_assert(inserted);
  }
  // The erratum stubs of one input section, in offset order.
  typename Erratum_stubs::iterator erratum_stubs_begin(const Relobj *relobj, unsigned int shndx) {
    return erratum_stubs_.lower_bound(Erratum_key(reinterpret_cast<uintptr_t>(relobj), shndx, 0));
  }
  typename Erratum_stubs::iterator erratum_stubs_end() { return erratum_stubs_.end(); }
  off_t erratum_stub_table_offset(const Erratum_stub &stub) const {
    return align4(reloc_stubs_size_) + stub.offset;
  }
  uint64_t erratum_stub_address(const Erratum_stub &stub) const {
    return address() + static_cast<uint64_t>(erratum_stub_table_offset(stub));
  }

  // Measures the table; whether it grew since the last pass.
  bool update_data_size_changed_p() {
    const off_t s = align4(reloc_stubs_size_) + erratum_stubs_size_;
    const bool changed = s != prev_data_size_;
    prev_data_size_ = s;
    return changed;
  }

  // The place of an erratum stub's instruction in the final layout.
  static uint64_t site_address(const Erratum_stub &stub) {
    const Output_section *os = stub.relobj->output_section(stub.shndx);
    mandrel_assert(os != nullptr);
    return os->address() + stub.relobj->output_section_offset(stub.shndx) + stub.sh_offset;
  }

 protected:
  // The next pass lays the table out with the size the last one measured.
  void do_reset_address_and_file_offset() override { set_current_data_size(prev_data_size_); }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** stubs");
  }
  void do_write(Output_file *of) override;

 private:
  static off_t align4(off_t v) { return (v + 3) & ~off_t{3}; }
  void write_reloc_stub(unsigned char *view, const Reloc_stub &stub) const;

  Relobj *owner_;
  unsigned int owner_shndx_;
  std::unordered_map<Reloc_stub_key, Reloc_stub, Reloc_stub_key_hash> reloc_stubs_;
  Erratum_stubs erratum_stubs_;
  off_t reloc_stubs_size_ = 0;
  off_t erratum_stubs_size_ = 0;
  off_t prev_data_size_ = 0;
};

// Every stub is written whole here: the destinations are those of the last
// relaxation pass, which is the final layout.  An erratum stub's first word
// is the instruction as read; the object that holds the instruction writes
// it again once relocated.
template <int size, bool big_endian>
void Stub_table<size, big_endian>::do_write(Output_file *of) {
  const off_t len = data_size();
  if (len == 0) return;
  unsigned char *const view = of->get_output_view(offset(), len);
  std::memset(view, 0, static_cast<size_t>(len));
  for (const auto &entry : reloc_stubs_)
    if (entry.second.used) write_reloc_stub(view + entry.second.offset, entry.second);
  for (const auto &entry : erratum_stubs_) {
    const Erratum_stub &stub = entry.second;
    unsigned char *p = view + erratum_stub_table_offset(stub);
    const uint64_t s = erratum_stub_address(stub);
    const uint64_t back = site_address(stub) + 4;
    if (!aarch64_valid_branch_offset(static_cast<int64_t>(back - (s + 4))))
      mandrel_error("%s: erratum stub at 0x%llx cannot branch back to 0x%llx",
                    stub.relobj->name().c_str(), static_cast<unsigned long long>(s),
                    static_cast<unsigned long long>(back));
    Insn::write_insn(p, stub.insn);
    Insn::write_insn(p + 4, AArch64_insn::b_to(s + 4, back));
  }
  of->write_output_view(offset(), len, view);
}

template <int size, bool big_endian>
void Stub_table<size, big_endian>::write_reloc_stub(unsigned char *p,
                                                    const Reloc_stub &stub) const {
  const AArch64_stub_template &t = aarch64_stub_template(stub.type);
  for (int i = 0; i < t.insn_num; ++i) Insn::write_insn(p + 4 * i, t.insns[i]);
  const uint64_t a = reloc_stub_address(stub);
  const uint64_t d = stub.destination;
  switch (stub.type) {
    case ST_ADRP_BRANCH:
      if (Insn::adrp(p, d, a) != Insn::STATUS_OKAY)
        mandrel_error("long-branch stub at 0x%llx cannot reach 0x%llx",
                      static_cast<unsigned long long>(a), static_cast<unsigned long long>(d));
      Insn::update_view(p + 4, d & 0xfff, 10, 0x3ffc00);
      break;
    case ST_LONG_BRANCH_ABS:
      vadeda::Swap_unaligned<64, big_endian>::writeval(p + 8, d);
      break;
    case ST_LONG_BRANCH_PCREL:
      vadeda::Swap_unaligned<64, big_endian>::writeval(p + 16, d - (a + 4));
      break;
    default:
      mandrel_unreachable();
  }
}

// The AArch64 relocatable object: the stub table of each section's group,
// and the mapping symbols that tell code from data for the erratum scans.
template <int size, bool big_endian>
class AArch64_relobj : public Sized_relobj_file<size, big_endian> {
 public:
  typedef Stub_table<size, big_endian> Table;
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef std::map<std::pair<unsigned int, Address>, char> Mapping_symbols;

  AArch64_relobj(const std::string &name, Input_file *input_file, off_t offset,
                 const vadeda::Ehdr<size, big_endian> &ehdr)
      : Sized_relobj_file<size, big_endian>(name, input_file, offset, ehdr) {}

  Table *stub_table(unsigned int shndx) const {
    return shndx < stub_tables_.size() ? stub_tables_[shndx] : nullptr;
  }
  // The list grows with the sections that are grouped: a damaged header
  // can claim any section count.
  void set_stub_table(unsigned int shndx, Table *table) {
    mandrel_assert(shndx < this->shnum());
    if (shndx >= stub_tables_.size()) stub_tables_.resize(shndx + 1, nullptr);
    stub_tables_[shndx] = table;
  }
  const Mapping_symbols &mapping_symbols() const { return mapping_symbols_; }

  // One relaxation pass over the object's code: erratum sequences and
  // branches that need stubs.
  void scan_sections_for_stubs(Symbol_table *symtab);

 protected:
  void do_count_local_symbols(Stringpool *pool, Stringpool *dynpool) override;
  void do_relocate_sections(const Symbol_table *symtab, const Layout *layout,
                            const unsigned char *pshdrs, Output_file *of,
                            typename Sized_relobj_file<size, big_endian>::Views *pviews) override;

 private:
  typedef AArch64_relocate_functions<size, big_endian> Insn;
  static const int shdr_size = vadeda::Elf_sizes<size>::shdr_size;

  bool section_is_scannable(const vadeda::Shdr<size, big_endian> &shdr, unsigned int shndx,
                            const Symbol_table *symtab, uint64_t *address);
  bool section_needs_reloc_stub_scanning(const vadeda::Shdr<size, big_endian> &shdr,
                                         const unsigned char *pshdrs, const Symbol_table *symtab,
                                         unsigned int *data_shndx, uint64_t *address);
  void scan_errata(unsigned int shndx, const unsigned char *contents, section_size_type len,
                   uint64_t address);
  void scan_843419_span(unsigned int shndx, section_size_type s, section_size_type e,
                        const unsigned char *contents, uint64_t address);
  void scan_835769_span(unsigned int shndx, section_size_type s, section_size_type e,
                        const unsigned char *contents);
  void create_erratum_stub(unsigned int shndx, uint32_t sh_offset, uint32_t insn, int type,
                           uint32_t adrp_sh_offset);
  void fix_errata(Output_file *of, typename Sized_relobj_file<size, big_endian>::Views *pviews);

  std::vector<Table *> stub_tables_;
  Mapping_symbols mapping_symbols_;
};

template <int size, bool big_endian>
class Target_aarch64
    : public Rela_only_relocatable_passes<size, big_endian, Sized_target<size, big_endian>>,
      public Rela_dynamic_relocs<size, big_endian> {
 public:
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size, big_endian> Reloc_section;
  typedef Output_data_got_aarch64<size, big_endian> Got;
  typedef Output_data_plt_aarch64<size, big_endian> Plt;
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename Sized_target<size, big_endian>::Offset Offset;
  typedef Default_classify_reloc<vadeda::SHT_RELA, size, big_endian> Classify_reloc;
  typedef AArch64_relocate_functions<size, big_endian> Reloc_funcs;
  typedef typename Reloc_funcs::Status Status;

  enum Got_type {
    GOT_TYPE_STANDARD = 0, GOT_TYPE_TLS_OFFSET = 1, GOT_TYPE_TLS_PAIR = 2, GOT_TYPE_TLS_DESC = 3
  };
  static const unsigned int TCB_SIZE = 2 * (size / 8);

  struct Tlsdesc_info {
    Sized_relobj_file<size, big_endian> *object;
    unsigned int r_sym;
  };

  explicit Target_aarch64(const Target::Target_info *info = &aarch64_info)
      : Rela_only_relocatable_passes<size, big_endian, Sized_target<size, big_endian>>(info),
        Rela_dynamic_relocs<size, big_endian>(R_AARCH64_COPY, R_AARCH64_ABS64,
                                              R_AARCH64_TLS_DTPMOD64, &reloc_name) {}

  // What each type asks of its symbol; the scan loop refuses the rest.
  static Reloc_symbol_need reloc_symbol_need(unsigned int r_type) {
    switch (r_type) {
      case R_AARCH64_ABS64:
      case R_AARCH64_ADR_GOT_PAGE:
      case R_AARCH64_LD64_GOT_LO12_NC:
      case R_AARCH64_LD64_GOTPAGE_LO15:
        return Reloc_symbol_need::SYMBOL_IN_PIC;
      default: {
        if (r_type >= R_AARCH64_TLSLE_MOVW_TPREL_G2 && r_type <= R_AARCH64_TLSLE_ADD_TPREL_LO12_NC)
          return Reloc_symbol_need::TLS_LOCAL_EXEC;
        if (r_type >= R_AARCH64_TLSLD_MOVW_DTPREL_G1 &&
            r_type <= R_AARCH64_TLSLD_ADD_DTPREL_LO12_NC)
          return Reloc_symbol_need::TLS_MODULE_OFFSET;
        const AArch64_reloc_property *property =
            aarch64_reloc_property_table->get_reloc_property(r_type);
        return property != nullptr && (property->reference_flags() & Symbol::TLS_REF) != 0
                   ? Reloc_symbol_need::TLS_SYMBOL
                   : Reloc_symbol_need::NONE;
      }
    }
  }

  // The types that read a GOT entry the scan makes, which a section that
  // is not loaded never gets.
  static bool reloc_uses_got(unsigned int r_type) {
    switch (r_type) {
      case R_AARCH64_ADR_GOT_PAGE:
      case R_AARCH64_LD64_GOT_LO12_NC:
      case R_AARCH64_LD64_GOTPAGE_LO15:
      case R_AARCH64_TLSGD_ADR_PAGE21:
      case R_AARCH64_TLSGD_ADD_LO12_NC:
      case R_AARCH64_TLSLD_ADR_PAGE21:
      case R_AARCH64_TLSLD_ADD_LO12_NC:
      case R_AARCH64_TLSIE_MOVW_GOTTPREL_G1:
      case R_AARCH64_TLSIE_MOVW_GOTTPREL_G0_NC:
      case R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21:
      case R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC:
      case R_AARCH64_TLSIE_LD_GOTTPREL_PREL19:
      case R_AARCH64_TLSDESC_LD_PREL19:
      case R_AARCH64_TLSDESC_ADR_PAGE21:
      case R_AARCH64_TLSDESC_LD64_LO12:
      case R_AARCH64_TLSDESC_ADD_LO12:
      case R_AARCH64_TLSDESC_CALL:
        return true;
      default:
        return false;
    }
  }

  // The relocation's name in the scan loop's messages, as the back end's
  // other messages name it.
  static std::string reloc_name(unsigned int r_type) {
    const AArch64_reloc_property *property =
        aarch64_reloc_property_table->get_reloc_property(r_type);
    return property != nullptr ? property->name() : std::string();
  }

  static Target_aarch64 *current_target() {
    const Target &target = parameters->target();
    mandrel_assert(target.machine_code() == vadeda::EM_AARCH64 && target.get_size() == size &&
                   target.is_big_endian() == big_endian);
    return static_cast<Target_aarch64 *>(const_cast<Target *>(&target));
  }

  void gc_process_relocs(Symbol_table *symtab, Layout *layout,
                         Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                         unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                         Output_section *output_section, bool needs_special_offset_handling,
                         size_t local_symbol_count, const unsigned char *plocal_symbols) override {
    if (sh_type == vadeda::SHT_REL) return;
    mandrel::gc_process_relocs<size, big_endian, Target_aarch64, Scan, Classify_reloc>(
        symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols);
  }
  void scan_relocs(Symbol_table *symtab, Layout *layout,
                   Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                   unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                   Output_section *output_section, bool needs_special_offset_handling,
                   size_t local_symbol_count, const unsigned char *plocal_symbols) override {
    if (sh_type == vadeda::SHT_REL) {
      mandrel_error("%s: unsupported REL reloc section", object->name().c_str());
      return;
    }
    mandrel::scan_relocs<size, big_endian, Target_aarch64, Scan, Classify_reloc>(
        symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols);
  }
  void relocate_section(const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
                        const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        unsigned char *view, Address view_address, section_size_type view_size,
                        const Reloc_symbol_changes *reloc_symbol_changes) override {
    mandrel_assert(sh_type == vadeda::SHT_RELA);
    mandrel::relocate_section<size, big_endian, Target_aarch64, Relocate,
                              Default_comdat_behavior, Classify_reloc>(
        relinfo, this, prelocs, reloc_count, output_section, needs_special_offset_handling, view,
        view_address, view_size, reloc_symbol_changes);
  }

  static tls::Tls_optimization optimize_tls_reloc(bool is_final, int r_type);

  // The GOT pieces, made on first need.
  Got *got_section(Symbol_table *symtab, Layout *layout);
  Output_data_space *got_plt_section() const {
    mandrel_assert(got_plt_ != nullptr);
    return got_plt_;
  }
  Output_data_got<size, big_endian> *got_tlsdesc_section() const {
    mandrel_assert(got_tlsdesc_ != nullptr);
    return got_tlsdesc_;
  }
  Got *got() const {
    mandrel_assert(got_ != nullptr);
    return got_;
  }
  unsigned int got_mod_index_entry(Symbol_table *symtab, Layout *layout,
                                   Sized_relobj_file<size, big_endian> *object) {
    return this->make_got_mod_index_entry(this, symtab, layout, object);
  }
  Plt *plt_section() const {
    mandrel_assert(plt_ != nullptr);
    return plt_;
  }
  void make_plt_section(Symbol_table *symtab, Layout *layout);
  void make_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
    if (gsym->has_plt_offset()) return;
    make_plt_section(symtab, layout);
    plt_->add_entry(symtab, layout, gsym);
  }
  void do_make_ifunc_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) override {
    make_plt_entry(symtab, layout, gsym);
  }
  void make_local_ifunc_plt_entry(Symbol_table *symtab, Layout *layout,
                                  Sized_relobj_file<size, big_endian> *relobj,
                                  unsigned int local_sym_index) {
    if (relobj->local_has_plt_offset(local_sym_index)) return;
    make_plt_section(symtab, layout);
    relobj->set_local_plt_offset(
        local_sym_index, plt_->add_local_ifunc_entry(symtab, layout, relobj, local_sym_index));
  }
  void reserve_tlsdesc_entries(Symbol_table *symtab, Layout *layout) {
    make_plt_section(symtab, layout);
    if (!plt_->has_tlsdesc_entry())
      plt_->reserve_tlsdesc_entry(got_section(symtab, layout)->add_constant(0));
  }
  void define_tls_base_symbol(Symbol_table *symtab, Layout *layout);
  // The GOT and PLT as the record of an incremental-mode link describes
  // them.
  unsigned int got_entry_count() const override {
    return got_ != nullptr ? static_cast<unsigned int>(got_->data_size() / (size / 8)) : 0;
  }
  unsigned int plt_entry_count() const override {
    return plt_ != nullptr ? plt_->entry_count() : 0;
  }
  unsigned int first_plt_entry_offset() const override { return Plt::first_plt_entry_size; }
  unsigned int plt_entry_size() const override { return Plt::plt_entry_size; }

  // Relaxation: the branches of one relocation section that need stubs.
  void scan_reloc_section_for_stubs(AArch64_relobj<size, big_endian> *relobj,
                                    unsigned int data_shndx, const unsigned char *prelocs,
                                    size_t reloc_count, uint64_t address, Symbol_table *symtab);

  // The applier of one relocation section.
  class Relocate {
   public:
    static section_size_type field_size(unsigned int r_type) { return reloc_field_size(r_type); }
    bool relocate(const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
                  Target_aarch64 *target, Output_section *output_section, size_t relnum,
                  const unsigned char *preloc, const Sized_symbol<size> *gsym,
                  const Symbol_value<size> *psymval, unsigned char *view, Address address,
                  section_size_type view_size);

   private:
    Status relocate_tls(const Relocate_info<size, big_endian> *relinfo, Target_aarch64 *target,
                        size_t relnum, const unsigned char *preloc, unsigned int r_type,
                        const Sized_symbol<size> *gsym, const Symbol_value<size> *psymval,
                        unsigned char *view, Address address, section_size_type rest);
    Status tls_gd_to_le(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                        off_t r_offset, unsigned int r_type, uint64_t x, unsigned char *view,
                        section_size_type rest);
    Status tls_missing_segment(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                               off_t r_offset, const Sized_symbol<size> *gsym);

    bool skip_call_tls_get_addr_ = false;
  };

  // The scanner of one relocation section.
  class Scan {
   public:
    void local(Symbol_table *symtab, Layout *layout, Target_aarch64 *target,
               Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
               Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
               const vadeda::Sym<size, big_endian> &lsym, bool is_discarded);
    void global(Symbol_table *symtab, Layout *layout, Target_aarch64 *target,
                Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
                Symbol *gsym);
    static bool local_reloc_may_be_function_pointer(unsigned int r_type) {
      return local_reloc_may_take_address(possible_function_pointer_reloc(r_type));
    }
    static bool global_reloc_may_be_function_pointer(unsigned int r_type, const Symbol *gsym) {
      return global_reloc_may_take_address(gsym, possible_function_pointer_reloc(r_type));
    }

   private:
    // The words in data that hold an address, and the code that forms one.
    static bool possible_function_pointer_reloc(unsigned int r_type) {
      switch (r_type) {
        case R_AARCH64_ABS64:
        case R_AARCH64_ABS32:
        case R_AARCH64_PREL64:
        case R_AARCH64_PREL32:
        case R_AARCH64_ADR_PREL_LO21:
        case R_AARCH64_ADR_PREL_PG_HI21:
        case R_AARCH64_ADR_PREL_PG_HI21_NC:
        case R_AARCH64_ADD_ABS_LO12_NC:
        case R_AARCH64_ADR_GOT_PAGE:
        case R_AARCH64_LD64_GOT_LO12_NC:
          return true;
        default:
          return false;
      }
    }
    static void unsupported_reloc_local(Sized_relobj_file<size, big_endian> *object,
                                        unsigned int r_type) {
      mandrel_error("%s: unsupported reloc %u against local symbol", object->name().c_str(),
                    r_type);
    }
    void check_non_pic(Relobj *object, unsigned int r_type, const Symbol *gsym = nullptr);
    bool reloc_needs_plt_for_ifunc(Sized_relobj_file<size, big_endian> *object,
                                   unsigned int r_type);

    Non_pic_report non_pic_;
  };

 protected:
  void do_select_as_default_target() override {
    mandrel_assert(aarch64_reloc_property_table == nullptr);
    aarch64_reloc_property_table = new AArch64_reloc_property_table();
  }
  void do_finalize_sections(Layout *layout, const Input_objects *input_objects,
                            Symbol_table *symtab) override;
  bool do_may_relax() const override { return !parameters->options().relocatable(); }
  bool do_relax(int pass, const Input_objects *input_objects, Symbol_table *symtab,
                Layout *layout, const Task *task) override;
  Object *do_make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                             const vadeda::Ehdr<size, big_endian> &ehdr) override;
  bool do_can_check_for_function_pointers() const override { return true; }
  unsigned int do_reloc_symbol_index(void *, unsigned int r_type) const override {
    mandrel_assert(r_type == R_AARCH64_TLSDESC);
    return 0;
  }
  uint64_t do_reloc_addend(void *arg, unsigned int r_type, uint64_t) const override {
    mandrel_assert(r_type == R_AARCH64_TLSDESC);
    const uintptr_t intarg = reinterpret_cast<uintptr_t>(arg);
    mandrel_assert(intarg < tlsdesc_reloc_info_.size());
    const Tlsdesc_info &ti = tlsdesc_reloc_info_[intarg];
    const Symbol_value<size> *psymval = ti.object->local_symbol(ti.r_sym);
    mandrel_assert(psymval->is_tls_symbol());
    return psymval->value(ti.object, 0);
  }
  uint64_t do_plt_address_for_global(const Symbol *gsym) const override {
    return plt_section()->address_for_global(gsym);
  }
  uint64_t do_plt_address_for_local(const Relobj *relobj, unsigned int symndx) const override {
    return plt_section()->address_for_local(relobj, symndx);
  }

 private:
  static const Target::Target_info aarch64_info;

  Got *got_ = nullptr;
  Plt *plt_ = nullptr;
  Output_data_space *got_plt_ = nullptr;
  Output_data_space *got_irelative_ = nullptr;
  Output_data_got<size, big_endian> *got_tlsdesc_ = nullptr;
  Symbol *global_offset_table_ = nullptr;
  std::vector<Tlsdesc_info> tlsdesc_reloc_info_;
  bool tls_base_symbol_defined_ = false;

  // Stub groups.
  void group_sections(Output_section *os);
  void make_stub_group(Output_section *os, size_t first, size_t last,
                       std::vector<std::pair<size_t, Output_section_data *>> *tables);
  uint64_t stub_group_size_ = AARCH64_DEFAULT_STUB_GROUP_SIZE;
  std::vector<Stub_table<size, big_endian> *> stub_tables_;
  // A table put behind a section whose end is not 4-aligned moves what
  // follows: the first pass is then not final.
  bool grouping_moved_sections_ = false;
};

template <int size, bool big_endian>
const Target::Target_info Target_aarch64<size, big_endian>::aarch64_info = {
    size, big_endian, vadeda::EM_AARCH64, false, false, false, true, size == 64, '\0',
    "/lib/ld.so.1", 0x400000, 0x10000, 0x1000, false, 0, 0, 0, 0, 0, nullptr, nullptr,
    "_start", 32,
};

// The GOT.

template <int size, bool big_endian>
typename Target_aarch64<size, big_endian>::Got *Target_aarch64<size, big_endian>::got_section(
    Symbol_table *symtab, Layout *layout) {
  if (got_ != nullptr) return got_;
  mandrel_assert(symtab != nullptr && layout != nullptr);
  const bool now = parameters->options().now();
  const vadeda::Elf_Xword flags = vadeda::SHF_ALLOC | vadeda::SHF_WRITE;
  const Output_section_order got_plt_order = now ? ORDER_RELRO : ORDER_NON_RELRO_FIRST;
  got_ = new Got(symtab, layout);
  layout->add_output_section_data(".got", vadeda::SHT_PROGBITS, flags, got_,
                                  now ? ORDER_RELRO : ORDER_RELRO_LAST, true);
  // Entry 0 becomes the address of .dynamic.
  got_->add_constant(0);
  global_offset_table_ = symtab->define_in_output_data(
      "_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED, got_, 0, 0, vadeda::STT_OBJECT,
      vadeda::STB_LOCAL, vadeda::STV_HIDDEN, 0, false, false);
  got_plt_ = new Output_data_space(size / 8, "** GOT PLT");
  layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS, flags, got_plt_,
                                  got_plt_order, now);
  got_plt_->set_current_data_size(3 * (size / 8));
  got_irelative_ = new Output_data_space(size / 8, "** GOT IRELATIVE PLT");
  layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS, flags, got_irelative_,
                                  got_plt_order, now);
  got_tlsdesc_ = new Output_data_got<size, big_endian>();
  layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS, flags, got_tlsdesc_,
                                  got_plt_order, now);
  // The reserved header of .got.plt stays inside the RELRO region.
  if (!now) *layout->increase_relro() += 3 * (size / 8);
  return got_;
}

template <int size, bool big_endian>
void Target_aarch64<size, big_endian>::make_plt_section(Symbol_table *symtab, Layout *layout) {
  if (plt_ != nullptr) return;
  got_section(symtab, layout);
  plt_ = new Plt(layout, got_, got_plt_, got_irelative_);
  Output_section *os = layout->add_output_section_data(
      ".plt", vadeda::SHT_PROGBITS, vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR, plt_, ORDER_PLT,
      false);
  plt_->rela_plt()->output_section()->set_info_section(os);
}

template <int size, bool big_endian>
void Target_aarch64<size, big_endian>::define_tls_base_symbol(Symbol_table *symtab,
                                                              Layout *layout) {
  if (tls_base_symbol_defined_) return;
  if (Output_segment *tls_segment = layout->tls_segment())
    symtab->define_in_output_segment("_TLS_MODULE_BASE_", nullptr, Symbol_table::PREDEFINED,
                                     tls_segment, 0, 0, vadeda::STT_TLS, vadeda::STB_LOCAL,
                                     vadeda::STV_HIDDEN, 0, Symbol::SEGMENT_START, true);
  tls_base_symbol_defined_ = true;
}

template <int size, bool big_endian>
void Target_aarch64<size, big_endian>::do_finalize_sections(Layout *layout, const Input_objects *,
                                                            Symbol_table *symtab) {
  this->emit_copy_relocs(layout);
  // The lazy TLS descriptor trampoline and the GOT word it jumps through.
  if (layout->dynamic_sections() != nullptr && plt_ != nullptr &&
      plt_->output_section() != nullptr && plt_->has_tlsdesc_entry()) {
    Output_data_dynamic *odyn = layout->dynamic_sections()->dynamic_data();
    odyn->add_section_plus_offset(DT_TLSDESC_PLT, plt_, plt_->get_tlsdesc_plt_offset());
    odyn->add_section_plus_offset(DT_TLSDESC_GOT, got_, plt_->get_tlsdesc_got_offset());
  }
  if (global_offset_table_ != nullptr) {
    Sized_symbol<size> *sym = static_cast<Sized_symbol<size> *>(global_offset_table_);
    const uint64_t got_plt_size = got_plt_->current_data_size();
    sym->set_symsize(got_plt_size);
    if (got_plt_size >= 0x8000) sym->set_value(static_cast<Address>(sym->value() + 0x8000));
  }
  if (parameters->doing_static_link() && (plt_ == nullptr || !plt_->has_irelative_section())) {
    // An empty range for the start-up code that walks IRELATIVE
    // relocations.
    static const Define_symbol_in_segment rows[] = {
        {"__rela_iplt_start", vadeda::PT_LOAD, vadeda::PF_W, 0, 0, 0, vadeda::STT_NOTYPE,
         vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, Symbol::SEGMENT_START, true},
        {"__rela_iplt_end", vadeda::PT_LOAD, vadeda::PF_W, 0, 0, 0, vadeda::STT_NOTYPE,
         vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, Symbol::SEGMENT_START, true},
    };
    define_symbols(symtab, layout, 2, rows, false);
  }
}

// The relocation scan.

template <int size, bool big_endian>
tls::Tls_optimization Target_aarch64<size, big_endian>::optimize_tls_reloc(bool is_final,
                                                                           int r_type) {
  if (parameters->options().shared()) return tls::TLSOPT_NONE;
  switch (r_type) {
    case R_AARCH64_TLSGD_ADR_PAGE21:
    case R_AARCH64_TLSGD_ADD_LO12_NC:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_TO_IE;
    case R_AARCH64_TLSLD_ADR_PAGE21:
    case R_AARCH64_TLSLD_ADD_LO12_NC:
    case R_AARCH64_TLSLD_MOVW_DTPREL_G1:
    case R_AARCH64_TLSLD_MOVW_DTPREL_G0_NC:
    case R_AARCH64_TLSLD_ADD_DTPREL_HI12:
    case R_AARCH64_TLSLD_ADD_DTPREL_LO12_NC:
      return tls::TLSOPT_TO_LE;
    default: {
      const unsigned int type = static_cast<unsigned int>(r_type);
      if (type >= R_AARCH64_TLSDESC_LD_PREL19 && type <= R_AARCH64_TLSDESC_CALL)
        return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_TO_IE;
      if (type >= R_AARCH64_TLSIE_MOVW_GOTTPREL_G1 && type <= R_AARCH64_TLSIE_LD_GOTTPREL_PREL19)
        return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_NONE;
      return tls::TLSOPT_NONE;
    }
  }
}

// The PC-relative fields of an address that the loader applies none of:
// a symbol it places is reached through the PLT entry or a copy, or not
// at all.
bool is_distance_without_loader(unsigned int r_type) {
  switch (r_type) {
    case R_AARCH64_PREL64:
    case R_AARCH64_PREL32:
    case R_AARCH64_PREL16:
    case R_AARCH64_LD_PREL_LO19:
    case R_AARCH64_ADR_PREL_LO21:
    case R_AARCH64_ADR_PREL_PG_HI21:
    case R_AARCH64_ADR_PREL_PG_HI21_NC:
      return true;
    default:
      return false;
  }
}

template <int size, bool big_endian>
void Target_aarch64<size, big_endian>::Scan::check_non_pic(Relobj *object, unsigned int r_type,
                                                           const Symbol *gsym) {
  if (r_type == R_AARCH64_ABS64 || r_type == R_AARCH64_ABS32) return;
  non_pic_.report(object, reloc_type_in_message<Target_aarch64>(r_type), gsym);
}

template <int size, bool big_endian>
bool Target_aarch64<size, big_endian>::Scan::reloc_needs_plt_for_ifunc(
    Sized_relobj_file<size, big_endian> *object, unsigned int r_type) {
  const Property *p = reloc_property(r_type);
  if (p == nullptr) return false;
  if (p->reference_flags() & Symbol::TLS_REF) {
    mandrel_error("%s: unsupported TLS reloc %s for IFUNC symbol", object->name().c_str(),
                  aarch64_reloc_property_table->reloc_name_in_error_message(r_type).c_str());
    return false;
  }
  return p->reference_flags() != 0;
}

template <int size, bool big_endian>
void Target_aarch64<size, big_endian>::Scan::local(
    Symbol_table *symtab, Layout *layout, Target_aarch64 *target,
    Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
    Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
    const vadeda::Sym<size, big_endian> &lsym, bool is_discarded) {
  if (is_discarded) return;
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool is_ifunc = lsym.get_st_type() == vadeda::STT_GNU_IFUNC;
  if (is_ifunc && reloc_needs_plt_for_ifunc(object, r_type))
    target->make_local_ifunc_plt_entry(symtab, layout, object, r_sym);
  // A local symbol's distance is fixed at link time.
  if (is_distance_without_loader(r_type)) return;
  const bool shared = parameters->options().shared();
  const bool pic = shared || parameters->options().pie();

  switch (r_type) {
    case R_AARCH64_NONE:
    case R_AARCH64_ADD_ABS_LO12_NC:
    case R_AARCH64_LDST8_ABS_LO12_NC:
    case R_AARCH64_LDST16_ABS_LO12_NC:
    case R_AARCH64_LDST32_ABS_LO12_NC:
    case R_AARCH64_LDST64_ABS_LO12_NC:
    case R_AARCH64_LDST128_ABS_LO12_NC:
    case R_AARCH64_TSTBR14:
    case R_AARCH64_CONDBR19:
    case R_AARCH64_JUMP26:
    case R_AARCH64_CALL26:
    case R_AARCH64_TLSLD_MOVW_DTPREL_G1:
    case R_AARCH64_TLSLD_MOVW_DTPREL_G0_NC:
    case R_AARCH64_TLSLD_ADD_DTPREL_HI12:
    case R_AARCH64_TLSLD_ADD_DTPREL_LO12_NC:
    case R_AARCH64_TLSDESC_CALL:
      break;

    case R_AARCH64_ABS64:
      if (pic && !local_is_absolute(object, r_sym))
        target->rela_dyn_section(layout)->add_local_relative(
            object, r_sym, R_AARCH64_RELATIVE, output_section, data_shndx, r_offset, r_addend,
            is_ifunc);
      break;

    case R_AARCH64_ABS32:
    case R_AARCH64_ABS16:
      if (pic && !local_is_absolute(object, r_sym))
        refuse_narrow_word_in_pic<Target_aarch64>(object, r_type, nullptr);
      break;

    case R_AARCH64_ADR_GOT_PAGE:
    case R_AARCH64_LD64_GOT_LO12_NC:
    case R_AARCH64_LD64_GOTPAGE_LO15:
      scan_local_got_entry(target, symtab, layout, object, r_sym, GOT_TYPE_STANDARD, is_ifunc,
                           pic, R_AARCH64_RELATIVE);
      break;

    case R_AARCH64_TLSGD_ADR_PAGE21:
    case R_AARCH64_TLSGD_ADD_LO12_NC: {
      const tls::Tls_optimization tlsopt = optimize_tls_reloc(!shared, r_type);
      if (tlsopt == tls::TLSOPT_TO_LE) {
        layout->set_has_static_tls();
      } else if (tlsopt == tls::TLSOPT_NONE) {
        scan_local_tls_pair(target, symtab, layout, object, r_sym, lsym, GOT_TYPE_TLS_PAIR,
                            R_AARCH64_TLS_DTPMOD64);
      }
      break;
    }

    case R_AARCH64_TLSLD_ADR_PAGE21:
    case R_AARCH64_TLSLD_ADD_LO12_NC:
      if (optimize_tls_reloc(!shared, r_type) == tls::TLSOPT_NONE)
        target->got_mod_index_entry(symtab, layout, object);
      break;

    case R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21:
    case R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC:
      if (optimize_tls_reloc(!shared, r_type) == tls::TLSOPT_NONE) {
        layout->set_has_static_tls();
        target->got_section(symtab, layout)
            ->add_local_with_rel(object, r_sym, GOT_TYPE_TLS_OFFSET,
                                 target->rela_dyn_section(layout), R_AARCH64_TLS_TPREL64);
      }
      break;

    case R_AARCH64_TLSLE_MOVW_TPREL_G2:
    case R_AARCH64_TLSLE_MOVW_TPREL_G1:
    case R_AARCH64_TLSLE_MOVW_TPREL_G1_NC:
    case R_AARCH64_TLSLE_MOVW_TPREL_G0:
    case R_AARCH64_TLSLE_MOVW_TPREL_G0_NC:
    case R_AARCH64_TLSLE_ADD_TPREL_HI12:
    case R_AARCH64_TLSLE_ADD_TPREL_LO12:
    case R_AARCH64_TLSLE_ADD_TPREL_LO12_NC:
      layout->set_has_static_tls();
      if (shared)
        mandrel_error("%s: unsupported TLSLE reloc %u in shared code.", object->name().c_str(),
                      r_type);
      break;

    case R_AARCH64_TLSDESC_ADR_PAGE21:
    case R_AARCH64_TLSDESC_LD64_LO12:
    case R_AARCH64_TLSDESC_ADD_LO12: {
      const tls::Tls_optimization tlsopt = optimize_tls_reloc(!shared, r_type);
      target->define_tls_base_symbol(symtab, layout);
      if (tlsopt != tls::TLSOPT_NONE) break;
      target->reserve_tlsdesc_entries(symtab, layout);
      target->got_section(symtab, layout);
      if (!object->local_has_got_offset(r_sym, GOT_TYPE_TLS_DESC)) {
        Output_data_got<size, big_endian> *got_tlsdesc = target->got_tlsdesc_section();
        const unsigned int got_offset = got_tlsdesc->add_constant_pair(0, 0);
        object->set_local_got_offset(r_sym, GOT_TYPE_TLS_DESC, got_offset);
        target->tlsdesc_reloc_info_.push_back(Tlsdesc_info{object, r_sym});
        const uintptr_t index = target->tlsdesc_reloc_info_.size() - 1;
        target->plt_section()->rela_tlsdesc(layout)->add_target_specific(
            R_AARCH64_TLSDESC, reinterpret_cast<void *>(index), got_tlsdesc, got_offset, 0);
      }
      break;
    }

    default:
      unsupported_reloc_local(object, r_type);
      break;
  }
}

template <int size, bool big_endian>
void Target_aarch64<size, big_endian>::Scan::global(
    Symbol_table *symtab, Layout *layout, Target_aarch64 *target,
    Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
    Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
    Symbol *gsym) {
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool shared = parameters->options().shared();
  const bool pic = shared || parameters->options().pie();
  if (gsym->type() == vadeda::STT_GNU_IFUNC && reloc_needs_plt_for_ifunc(object, r_type))
    target->make_plt_entry(symtab, layout, gsym);
  const Property *property = reloc_property(r_type);
  if (property == nullptr) {
    // Named by the object too: the relocation's name alone does not say
    // where it is.
    object->error("%s: unsupported reloc type in global scan",
                  aarch64_reloc_property_table->reloc_name_in_error_message(r_type).c_str());
    return;
  }
  const int flags = property->reference_flags();
  if (is_distance_without_loader(r_type)) {
    scan_global_pc_relative_field(target, symtab, layout, object, data_shndx, output_section,
                                  gsym, reloc, flags, r_type);
    return;
  }

  switch (r_type) {
    case R_AARCH64_NONE:
    case R_AARCH64_TLSLD_MOVW_DTPREL_G1:
    case R_AARCH64_TLSLD_MOVW_DTPREL_G0_NC:
    case R_AARCH64_TLSLD_ADD_DTPREL_HI12:
    case R_AARCH64_TLSLD_ADD_DTPREL_LO12_NC:
    case R_AARCH64_TLSDESC_CALL:
      break;

    case R_AARCH64_ABS64:
    case R_AARCH64_ABS32:
    case R_AARCH64_ABS16: {
      if (scan_global_function_word(
              gsym, r_type == R_AARCH64_ABS64, [&] { return target->rela_dyn_section(layout); },
              r_type, output_section, object, data_shndx, r_offset, r_addend))
        break;
      if (!scan_global_address_needs_dynamic(target, symtab, layout, gsym, flags)) break;
      if (!pic && gsym->may_need_copy_reloc()) {
        target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
        break;
      }
      if (r_type == R_AARCH64_ABS64 &&
          scan_global_ifunc_word(target, layout, gsym, R_AARCH64_RELATIVE, output_section,
                                 object, data_shndx, r_offset, r_addend))
        break;
      if (scan_global_word_relative(target, layout, gsym, r_type == R_AARCH64_ABS64,
                                    r_type == R_AARCH64_ABS64, R_AARCH64_IRELATIVE,
                                    R_AARCH64_RELATIVE, output_section, object, data_shndx,
                                    r_offset, r_addend))
        break;
      if (size == 64 && pic && r_type != R_AARCH64_ABS64) {
        refuse_narrow_word_in_pic<Target_aarch64>(object, r_type, gsym);
        break;
      }
      check_non_pic(object, r_type, gsym);
      target->rela_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                   data_shndx, r_offset, r_addend);
      break;
    }

    // The low half of an address that the page's relocation above has
    // placed.
    case R_AARCH64_ADD_ABS_LO12_NC:
    case R_AARCH64_LDST8_ABS_LO12_NC:
    case R_AARCH64_LDST16_ABS_LO12_NC:
    case R_AARCH64_LDST32_ABS_LO12_NC:
    case R_AARCH64_LDST64_ABS_LO12_NC:
    case R_AARCH64_LDST128_ABS_LO12_NC:
      // A shared object's function whose address the program computes is
      // the PLT entry's, which its dynamic symbol then names for every
      // module.
      if (scan_global_address_needs_dynamic(target, symtab, layout, gsym, flags) && !shared &&
          !parameters->options().relocatable() && gsym->may_need_copy_reloc())
        target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
      break;

    case R_AARCH64_TSTBR14:
    case R_AARCH64_CONDBR19:
    case R_AARCH64_JUMP26:
    case R_AARCH64_CALL26:
      scan_global_call(target, symtab, layout, gsym);
      break;

    case R_AARCH64_ADR_GOT_PAGE:
    case R_AARCH64_LD64_GOT_LO12_NC:
    case R_AARCH64_LD64_GOTPAGE_LO15:
      if (!scan_global_ifunc_got_entry(target, symtab, layout, gsym, GOT_TYPE_STANDARD,
                                       R_AARCH64_RELATIVE))
        scan_global_got_entry(target, symtab, layout, gsym, GOT_TYPE_STANDARD,
                              {R_AARCH64_GLOB_DAT, R_AARCH64_RELATIVE, false, false});
      break;

    case R_AARCH64_TLSGD_ADR_PAGE21:
    case R_AARCH64_TLSGD_ADD_LO12_NC: {
      const tls::Tls_optimization tlsopt = optimize_tls_reloc(gsym->final_value_is_known(),
                                                              r_type);
      if (tlsopt == tls::TLSOPT_TO_LE)
        layout->set_has_static_tls();
      else if (tlsopt == tls::TLSOPT_NONE)
        target->got_section(symtab, layout)
            ->add_global_pair_with_rel(gsym, GOT_TYPE_TLS_PAIR,
                                       target->rela_dyn_section(layout), R_AARCH64_TLS_DTPMOD64,
                                       R_AARCH64_TLS_DTPREL64);
      break;
    }

    case R_AARCH64_TLSLD_ADR_PAGE21:
    case R_AARCH64_TLSLD_ADD_LO12_NC:
      if (optimize_tls_reloc(!shared, r_type) == tls::TLSOPT_NONE)
        target->got_mod_index_entry(symtab, layout, object);
      break;

    case R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21:
    case R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC:
      if (optimize_tls_reloc(gsym->final_value_is_known(), r_type) == tls::TLSOPT_NONE) {
        layout->set_has_static_tls();
        scan_global_tls_offset(target, symtab, layout, gsym, GOT_TYPE_TLS_OFFSET,
                               R_AARCH64_TLS_TPREL64);
      }
      break;

    case R_AARCH64_TLSLE_MOVW_TPREL_G2:
    case R_AARCH64_TLSLE_MOVW_TPREL_G1:
    case R_AARCH64_TLSLE_MOVW_TPREL_G1_NC:
    case R_AARCH64_TLSLE_MOVW_TPREL_G0:
    case R_AARCH64_TLSLE_MOVW_TPREL_G0_NC:
    case R_AARCH64_TLSLE_ADD_TPREL_HI12:
    case R_AARCH64_TLSLE_ADD_TPREL_LO12:
    case R_AARCH64_TLSLE_ADD_TPREL_LO12_NC:
      layout->set_has_static_tls();
      if (shared)
        mandrel_error("%s: unsupported TLSLE reloc type %u in shared objects.",
                      object->name().c_str(), r_type);
      break;

    case R_AARCH64_TLSDESC_ADR_PAGE21:
    case R_AARCH64_TLSDESC_LD64_LO12:
    case R_AARCH64_TLSDESC_ADD_LO12: {
      target->define_tls_base_symbol(symtab, layout);
      const tls::Tls_optimization tlsopt = optimize_tls_reloc(gsym->final_value_is_known(),
                                                              r_type);
      if (tlsopt == tls::TLSOPT_NONE) {
        target->reserve_tlsdesc_entries(symtab, layout);
        target->got_section(symtab, layout);
        target->got_tlsdesc_section()->add_global_pair_with_rel(
            gsym, GOT_TYPE_TLS_DESC, target->plt_section()->rela_tlsdesc(layout),
            R_AARCH64_TLSDESC, 0);
      } else if (tlsopt == tls::TLSOPT_TO_IE) {
        scan_global_tls_offset(target, symtab, layout, gsym, GOT_TYPE_TLS_OFFSET,
                               R_AARCH64_TLS_TPREL64);
      }
      break;
    }

    default:
      object->error("%s: unsupported reloc type in global scan",
                    aarch64_reloc_property_table->reloc_name_in_error_message(r_type).c_str());
      break;
  }
}

// Relocation application.

template <int size, bool big_endian>
bool Target_aarch64<size, big_endian>::Relocate::relocate(
    const Relocate_info<size, big_endian> *relinfo, unsigned int, Target_aarch64 *target,
    Output_section *, size_t relnum, const unsigned char *preloc, const Sized_symbol<size> *gsym,
    const Symbol_value<size> *psymval, unsigned char *view, Address address,
    section_size_type view_size) {
  const unsigned int r_type = Classify_reloc::get_r_type(preloc);
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const int64_t addend = static_cast<int64_t>(Classify_reloc::get_r_addend(preloc));
  Sized_relobj_file<size, big_endian> *object = relinfo->object;

  const Property *property = reloc_property(r_type);
  if (property == nullptr) {
    mandrel_error_at_location(
        relinfo, relnum, r_offset, "cannot relocate %s in object file",
        aarch64_reloc_property_table->reloc_name_in_error_message(r_type).c_str());
    return true;
  }
  if (view == nullptr) return true;
  // A distance the scan refused: its message said all there is.
  if (is_distance_without_loader(r_type) &&
      weak_undefined_distance_was_refused(relinfo, gsym, false))
    return true;

  Symbol_value<size> symval;
  if (gsym != nullptr &&
      (gsym->use_plt_offset(property->reference_flags()) || plt_entry_is_address(gsym))) {
    symval.set_output_value(static_cast<Address>(target->plt_address_for_global(gsym)));
    psymval = &symval;
  } else if (gsym == nullptr && psymval->is_ifunc_symbol() &&
             object->local_has_plt_offset(r_sym)) {
    symval.set_output_value(static_cast<Address>(target->plt_address_for_local(object, r_sym)));
    psymval = &symval;
  }

  // The GOT is addressed from a base raised by 0x8000 once it is that big.
  int64_t got_bias = 0;
  if (target->got_ != nullptr && target->got_->data_size() >= 0x8000) got_bias = 0x8000;
  auto got_entry_offset = [&](uint64_t off) -> int64_t {
    return static_cast<int32_t>(static_cast<unsigned int>(off) - got_bias);
  };
  const uint64_t P = address;
  auto sa = [&]() -> uint64_t { return psymval->value(object, static_cast<Address>(addend)); };

  Status status = Reloc_funcs::STATUS_OKAY;
  const bool pic = parameters->options().shared() || parameters->options().pie();
  // The dynamic relocation carries the value: nothing is written when
  // asked to leave such places alone.
  auto leave_to_dynamic = [&](bool relative_test) {
    return pic && !parameters->options().apply_dynamic_relocs() && gsym != nullptr &&
           gsym->needs_dynamic_reloc(property->reference_flags()) &&
           (!relative_test || !gsym->can_use_relative_reloc(false));
  };

  switch (r_type) {
    case R_AARCH64_NONE:
      break;
    case R_AARCH64_ABS64:
      if (!leave_to_dynamic(true)) status = Reloc_funcs::template rela_ua<64>(view, sa(), property);
      break;
    case R_AARCH64_ABS32:
      if (!leave_to_dynamic(false))
        status = Reloc_funcs::template rela_ua<32>(view, sa(), property);
      break;
    case R_AARCH64_ABS16:
      if (!leave_to_dynamic(false))
        status = Reloc_funcs::template rela_ua<16>(view, sa(), property);
      break;
    case R_AARCH64_PREL64:
      status = Reloc_funcs::template pcrela_ua<64>(view, sa(), P, property);
      break;
    case R_AARCH64_PREL32:
      status = Reloc_funcs::template pcrela_ua<32>(view, sa(), P, property);
      break;
    case R_AARCH64_PREL16:
      status = Reloc_funcs::template pcrela_ua<16>(view, sa(), P, property);
      break;
    case R_AARCH64_LD_PREL_LO19:
    case R_AARCH64_TSTBR14:
    case R_AARCH64_CONDBR19:
      status = Reloc_funcs::pcrela_general(view, sa(), P, property);
      break;
    case R_AARCH64_ADR_PREL_LO21:
      status = Reloc_funcs::adr(view, sa(), P);
      break;
    case R_AARCH64_ADR_PREL_PG_HI21:
    case R_AARCH64_ADR_PREL_PG_HI21_NC:
      status = Reloc_funcs::adrp(view, sa(), P, property);
      break;
    case R_AARCH64_ADD_ABS_LO12_NC:
    case R_AARCH64_LDST8_ABS_LO12_NC:
    case R_AARCH64_LDST16_ABS_LO12_NC:
    case R_AARCH64_LDST32_ABS_LO12_NC:
    case R_AARCH64_LDST64_ABS_LO12_NC:
    case R_AARCH64_LDST128_ABS_LO12_NC:
      status = Reloc_funcs::reloc_common(view, sa(), property);
      break;

    case R_AARCH64_CALL26:
      if (skip_call_tls_get_addr_) {
        // The relaxed sequence's call is an ADD now; anything else means
        // the sequence was not the one rewritten.
        skip_call_tls_get_addr_ = false;
        if ((Reloc_funcs::read_insn(view) >> 24) == 0x91) return false;
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "missing the ADD of a relaxed TLS sequence");
        return false;
      }
      [[fallthrough]];
    case R_AARCH64_JUMP26: {
      const uint64_t destination = sa();
      const int stub_type = aarch64_stub_type_for_branch(P, destination, pic);
      if (stub_type == ST_NONE) {
        status = Reloc_funcs::pcrela_general(view, destination, P, property);
        break;
      }
      // The stub the relaxation scan made for this same destination.
      Stub_table<size, big_endian> *table =
          static_cast<AArch64_relobj<size, big_endian> *>(object)->stub_table(relinfo->data_shndx);
      const Reloc_stub_key key{stub_type, gsym, object, gsym != nullptr ? -1U : r_sym, addend};
      const typename Stub_table<size, big_endian>::Reloc_stub *stub =
          table != nullptr ? table->find_reloc_stub(key) : nullptr;
      if (stub == nullptr) {
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "branch to 0x%llx is out of range and has no stub",
                                  static_cast<unsigned long long>(destination));
        return true;
      }
      const uint64_t stub_address = table->reloc_stub_address(*stub);
      if (!aarch64_valid_branch_offset(static_cast<int64_t>(stub_address - P))) {
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "Stub is too far away, try a smaller value for "
                                  "'--stub-group-size'. The current value is 0x%lx.",
                                  static_cast<unsigned long>(target->stub_group_size_));
        return true;
      }
      status = Reloc_funcs::pcrela_general(view, stub_address, P, property);
      break;
    }

    case R_AARCH64_ADR_GOT_PAGE:
    case R_AARCH64_LD64_GOT_LO12_NC:
    case R_AARCH64_LD64_GOTPAGE_LO15: {
      uint64_t entry;
      if (!rela_find_got_offset<size, big_endian, Classify_reloc>(relinfo, relnum, preloc, gsym,
                                                                  GOT_TYPE_STANDARD, &entry))
        return true;
      const int64_t got_offset = got_entry_offset(entry);
      const uint64_t got_address = target->got_->address();
      const uint64_t G = got_address + static_cast<uint64_t>(got_offset + got_bias);
      if (r_type == R_AARCH64_ADR_GOT_PAGE) {
        status = Reloc_funcs::adrp(view, G + static_cast<uint64_t>(addend), P);
      } else if (r_type == R_AARCH64_LD64_GOT_LO12_NC) {
        status = Reloc_funcs::rela_general(view, G, addend, property);
      } else {
        const uint64_t x =
            static_cast<uint64_t>(got_offset + addend) + (got_address & 0xfff);
        if (!fits_or_note((x & 7) == 0, Reloc_overflow_value::of_value(x)))
          status = Reloc_funcs::STATUS_OVERFLOW;
        else
          status = Reloc_funcs::reloc_common(view, x, property);
      }
      break;
    }

    case R_AARCH64_TLSGD_ADR_PAGE21:
    case R_AARCH64_TLSGD_ADD_LO12_NC:
    case R_AARCH64_TLSLD_ADR_PAGE21:
    case R_AARCH64_TLSLD_ADD_LO12_NC:
    case R_AARCH64_TLSLD_MOVW_DTPREL_G1:
    case R_AARCH64_TLSLD_MOVW_DTPREL_G0_NC:
    case R_AARCH64_TLSLD_ADD_DTPREL_HI12:
    case R_AARCH64_TLSLD_ADD_DTPREL_LO12_NC:
    case R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21:
    case R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC:
    case R_AARCH64_TLSLE_MOVW_TPREL_G2:
    case R_AARCH64_TLSLE_MOVW_TPREL_G1:
    case R_AARCH64_TLSLE_MOVW_TPREL_G1_NC:
    case R_AARCH64_TLSLE_MOVW_TPREL_G0:
    case R_AARCH64_TLSLE_MOVW_TPREL_G0_NC:
    case R_AARCH64_TLSLE_ADD_TPREL_HI12:
    case R_AARCH64_TLSLE_ADD_TPREL_LO12:
    case R_AARCH64_TLSLE_ADD_TPREL_LO12_NC:
    case R_AARCH64_TLSDESC_ADR_PAGE21:
    case R_AARCH64_TLSDESC_LD64_LO12:
    case R_AARCH64_TLSDESC_ADD_LO12:
    case R_AARCH64_TLSDESC_CALL: {
      const section_size_type rest =
          r_offset >= 0 && static_cast<section_size_type>(r_offset) < view_size
              ? view_size - static_cast<section_size_type>(r_offset)
              : 4;
      status = relocate_tls(relinfo, target, relnum, preloc, r_type, gsym, psymval, view, P,
                            rest);
      break;
    }

    default:
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %s",
                                property->name().c_str());
      break;
  }

  if (status == Reloc_funcs::STATUS_OVERFLOW)
    report_reloc_overflow<Target_aarch64>(relinfo, relnum, r_offset, r_type, gsym, r_sym,
                                          take_noted_reloc_overflow());
  else if (status == Reloc_funcs::STATUS_BAD_RELOC)
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "unexpected opcode while processing relocation %s",
                              property->name().c_str());
  return true;
}

// Thread-local storage.

template <int size, bool big_endian>
typename Target_aarch64<size, big_endian>::Status
Target_aarch64<size, big_endian>::Relocate::tls_missing_segment(
    const Relocate_info<size, big_endian> *relinfo, size_t relnum, off_t r_offset,
    const Sized_symbol<size> *gsym) {
  // An undefined symbol is reported by the relocation loop; anything else
  // is the object's error here.
  if (parameters->errors()->error_count() == 0 &&
      (gsym == nullptr || !issue_undefined_symbol_error(gsym)))
    mandrel_error_at_location(relinfo, relnum, r_offset, "TLS relocation without a TLS segment");
  return Reloc_funcs::STATUS_OKAY;
}

template <int size, bool big_endian>
typename Target_aarch64<size, big_endian>::Status
Target_aarch64<size, big_endian>::Relocate::tls_gd_to_le(
    const Relocate_info<size, big_endian> *relinfo, size_t relnum, off_t r_offset,
    unsigned int r_type, uint64_t x, unsigned char *view, section_size_type rest) {
  using namespace aarch64_insn;
  if (r_type == R_AARCH64_TLSGD_ADD_LO12_NC || r_type == R_AARCH64_TLSLD_ADD_LO12_NC) {
    // The page relocation rewrote the sequence already.
    if ((Reloc_funcs::read_insn(view) >> 20) == 0x914) return Reloc_funcs::STATUS_OKAY;
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "TLS relocation %u before the page relocation of its sequence",
                              r_type);
    return Reloc_funcs::STATUS_BAD_RELOC;
  }
  if (rest < 12 || Reloc_funcs::read_insn(view) != adrp_x0 ||
      Reloc_funcs::read_insn(view + 4) != add_x0_x0 || Reloc_funcs::read_insn(view + 8) != bl) {
    mandrel_error("unexpected reloc insn sequence while relaxing tls gd to le for reloc %u.",
                  r_type);
    return Reloc_funcs::STATUS_BAD_RELOC;
  }
  Reloc_funcs::write_insn(view, mrs_x0_tpidr_el0);
  Reloc_funcs::write_insn(view + 4, add_x0_x0_lsl12);
  Reloc_funcs::write_insn(view + 8, add_x0_x0);
  const Status status =
      Reloc_funcs::reloc_common(view + 4, x, reloc_property(R_AARCH64_TLSLE_ADD_TPREL_HI12));
  if (status != Reloc_funcs::STATUS_OKAY) return status;
  skip_call_tls_get_addr_ = true;
  return Reloc_funcs::reloc_common(view + 8, x, reloc_property(R_AARCH64_TLSLE_ADD_TPREL_LO12));
}

template <int size, bool big_endian>
typename Target_aarch64<size, big_endian>::Status
Target_aarch64<size, big_endian>::Relocate::relocate_tls(
    const Relocate_info<size, big_endian> *relinfo, Target_aarch64 *target, size_t relnum,
    const unsigned char *preloc, unsigned int r_type, const Sized_symbol<size> *gsym,
    const Symbol_value<size> *psymval, unsigned char *view, Address address,
    section_size_type rest) {
  using namespace aarch64_insn;
  Sized_relobj_file<size, big_endian> *object = relinfo->object;
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const int64_t addend = static_cast<int64_t>(Classify_reloc::get_r_addend(preloc));
  const uint64_t A = static_cast<uint64_t>(addend);
  const uint64_t P = address;
  const bool shared = parameters->options().shared();
  const bool is_final = gsym != nullptr ? gsym->final_value_is_known() : !shared;
  const tls::Tls_optimization tlsopt = optimize_tls_reloc(is_final, r_type);
  const Property *property = reloc_property(r_type);
  Output_segment *tls_segment = relinfo->layout->tls_segment();
  // The thread pointer points at the TCB, which the TLS block follows at
  // the segment's alignment.
  uint64_t bias = TCB_SIZE;
  if (tls_segment != nullptr) {
    const uint64_t align = tls_segment->maximum_alignment();
    if (align != 0) bias = (TCB_SIZE + align - 1) & -align;
  }
  const uint64_t S = psymval->value(object, 0);
  // The address of the GOT entry the scan made; false, after its message
  // (or the undefined symbol's), where it made none.
  auto got_entry_address = [&](unsigned int got_type, uint64_t *address) {
    uint64_t off;
    if (!rela_find_got_offset<size, big_endian, Classify_reloc>(relinfo, relnum, preloc, gsym,
                                                                got_type, &off))
      return false;
    *address = (got_type == GOT_TYPE_TLS_DESC ? target->got_tlsdesc_section()->address()
                                              : target->got()->address()) +
               off;
    return true;
  };

  switch (r_type) {
    case R_AARCH64_TLSGD_ADR_PAGE21:
    case R_AARCH64_TLSGD_ADD_LO12_NC:
    case R_AARCH64_TLSLD_ADR_PAGE21:
    case R_AARCH64_TLSLD_ADD_LO12_NC: {
      const bool is_gd =
          r_type == R_AARCH64_TLSGD_ADR_PAGE21 || r_type == R_AARCH64_TLSGD_ADD_LO12_NC;
      const bool is_page =
          r_type == R_AARCH64_TLSGD_ADR_PAGE21 || r_type == R_AARCH64_TLSLD_ADR_PAGE21;
      if (tlsopt == tls::TLSOPT_TO_LE) {
        if (tls_segment == nullptr) return tls_missing_segment(relinfo, relnum, r_offset, gsym);
        // A local-dynamic sequence yields the start of the module's TLS
        // block; the variable's offset comes from its DTPREL relocations.
        const uint64_t x = is_gd ? S + A + bias : bias;
        return tls_gd_to_le(relinfo, relnum, r_offset, r_type, x, view, rest);
      }
      if (tlsopt != tls::TLSOPT_NONE) {
        mandrel_assert(is_gd);
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "unsupported gd_to_ie relaxation on %u", r_type);
        return Reloc_funcs::STATUS_BAD_RELOC;
      }
      uint64_t G;
      if (is_gd) {
        if (!got_entry_address(GOT_TYPE_TLS_PAIR, &G)) return Reloc_funcs::STATUS_OKAY;
      } else if (target->got_mod_index_offset() == -1U) {
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "relocation refers to a GOT entry that was not made");
        return Reloc_funcs::STATUS_OKAY;
      } else {
        G = target->got()->address() + target->got_mod_index_offset();
      }
      if (is_page) return Reloc_funcs::adrp(view, G + A, P);
      return Reloc_funcs::reloc_common(view, G + A, property);
    }

    case R_AARCH64_TLSLD_MOVW_DTPREL_G1:
    case R_AARCH64_TLSLD_MOVW_DTPREL_G0_NC:
    case R_AARCH64_TLSLD_ADD_DTPREL_HI12:
    case R_AARCH64_TLSLD_ADD_DTPREL_LO12_NC:
      if (tlsopt == tls::TLSOPT_TO_LE && tls_segment == nullptr)
        return tls_missing_segment(relinfo, relnum, r_offset, gsym);
      if (r_type == R_AARCH64_TLSLD_MOVW_DTPREL_G1)
        return Reloc_funcs::movnz(view, S + A, property);
      return Reloc_funcs::reloc_common(view, S + A, property);

    case R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21:
    case R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC: {
      if (tlsopt != tls::TLSOPT_TO_LE) {
        uint64_t G;
        if (!got_entry_address(GOT_TYPE_TLS_OFFSET, &G)) return Reloc_funcs::STATUS_OKAY;
        if (r_type == R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21) return Reloc_funcs::adrp(view, G + A, P);
        return Reloc_funcs::reloc_common(view, G + A, property);
      }
      if (tls_segment == nullptr) return tls_missing_segment(relinfo, relnum, r_offset, gsym);
      const uint64_t x = S + A + bias;
      if (x >= (uint64_t{1} << 32)) {
        mandrel_error("TLS variable referred by reloc %u is too far from TP.", r_type);
        return Reloc_funcs::STATUS_BAD_RELOC;
      }
      const uint32_t insn = Reloc_funcs::read_insn(view);
      if (r_type == R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21) {
        Reloc_funcs::write_insn(view, movz_lsl16 | static_cast<uint32_t>((x >> 16) << 5) |
                                          (insn & 0x1f));
      } else {
        const uint32_t rt = insn & 0x1f;
        if (((insn >> 5) & 0x1f) != rt) {
          mandrel_error_at_location(relinfo, relnum, r_offset,
                                    "TLS relocation %u on a load whose base is not its "
                                    "destination",
                                    r_type);
          return Reloc_funcs::STATUS_BAD_RELOC;
        }
        Reloc_funcs::write_insn(view, movk | static_cast<uint32_t>((x & 0xffff) << 5) | rt);
      }
      return Reloc_funcs::STATUS_OKAY;
    }

    case R_AARCH64_TLSLE_MOVW_TPREL_G2:
    case R_AARCH64_TLSLE_MOVW_TPREL_G1:
    case R_AARCH64_TLSLE_MOVW_TPREL_G1_NC:
    case R_AARCH64_TLSLE_MOVW_TPREL_G0:
    case R_AARCH64_TLSLE_MOVW_TPREL_G0_NC:
    case R_AARCH64_TLSLE_ADD_TPREL_HI12:
    case R_AARCH64_TLSLE_ADD_TPREL_LO12:
    case R_AARCH64_TLSLE_ADD_TPREL_LO12_NC: {
      if (shared) {
        mandrel_error("%s: unsupported reloc %u in non-static TLSLE mode.",
                      object->name().c_str(), r_type);
        return Reloc_funcs::STATUS_BAD_RELOC;
      }
      if (tls_segment == nullptr) return tls_missing_segment(relinfo, relnum, r_offset, gsym);
      const uint64_t x = S + bias + A;
      if (r_type == R_AARCH64_TLSLE_MOVW_TPREL_G2 || r_type == R_AARCH64_TLSLE_MOVW_TPREL_G1 ||
          r_type == R_AARCH64_TLSLE_MOVW_TPREL_G0)
        return Reloc_funcs::movnz(view, x, property);
      return Reloc_funcs::reloc_common(view, x, property);
    }

    case R_AARCH64_TLSDESC_ADR_PAGE21:
    case R_AARCH64_TLSDESC_LD64_LO12:
    case R_AARCH64_TLSDESC_ADD_LO12:
    case R_AARCH64_TLSDESC_CALL: {
      if (tlsopt == tls::TLSOPT_TO_LE) {
        if (tls_segment == nullptr) return tls_missing_segment(relinfo, relnum, r_offset, gsym);
        const uint64_t x = psymval->value(object, static_cast<Address>(addend)) + bias;
        if (x >= (uint64_t{1} << 32)) {
          mandrel_error("TLS variable referred by reloc %u is too far from TP. We Can't do "
                        "gd_to_le relaxation.\n",
                        r_type);
          return Reloc_funcs::STATUS_BAD_RELOC;
        }
        switch (r_type) {
          case R_AARCH64_TLSDESC_ADR_PAGE21:
            Reloc_funcs::write_insn(view, movz_lsl16 | static_cast<uint32_t>((x >> 16) << 5));
            break;
          case R_AARCH64_TLSDESC_LD64_LO12:
            Reloc_funcs::write_insn(view, movk | static_cast<uint32_t>((x & 0xffff) << 5));
            break;
          case R_AARCH64_TLSDESC_ADD_LO12:
          case R_AARCH64_TLSDESC_CALL:
            Reloc_funcs::write_insn(view, nop);
            break;
          default:
            mandrel_error("unsupported tlsdesc gd_to_le optimization on reloc %u", r_type);
            mandrel_unreachable();
        }
        return Reloc_funcs::STATUS_OKAY;
      }
      if (tlsopt == tls::TLSOPT_TO_IE) {
        uint64_t G;
        if (!got_entry_address(GOT_TYPE_TLS_OFFSET, &G)) return Reloc_funcs::STATUS_OKAY;
        switch (r_type) {
          case R_AARCH64_TLSDESC_ADR_PAGE21:
            return Reloc_funcs::adrp(view, G + A, P);
          case R_AARCH64_TLSDESC_LD64_LO12:
            // The load now goes to x0, as the descriptor call's result did.
            Reloc_funcs::write_insn(view, Reloc_funcs::read_insn(view) & ~0x1fu);
            return Reloc_funcs::reloc_common(
                view, G + A, reloc_property(R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC));
          case R_AARCH64_TLSDESC_ADD_LO12:
          case R_AARCH64_TLSDESC_CALL:
            Reloc_funcs::write_insn(view, nop);
            return Reloc_funcs::STATUS_OKAY;
          default:
            mandrel_error("Don't support tlsdesc gd_to_ie optimization on reloc %u", r_type);
            mandrel_unreachable();
        }
      }
      if (r_type == R_AARCH64_TLSDESC_CALL) return Reloc_funcs::STATUS_OKAY;
      uint64_t G;
      if (!got_entry_address(GOT_TYPE_TLS_DESC, &G)) return Reloc_funcs::STATUS_OKAY;
      if (r_type == R_AARCH64_TLSDESC_ADR_PAGE21) return Reloc_funcs::adrp(view, G + A, P);
      return Reloc_funcs::reloc_common(view, G + A, property);
    }

    default:
      mandrel_unreachable();
  }
}

// Objects.

template <int size, bool big_endian>
Object *Target_aarch64<size, big_endian>::do_make_elf_object(
    const std::string &name, Input_file *input_file, off_t offset,
    const vadeda::Ehdr<size, big_endian> &ehdr) {
  const int et = ehdr.get_e_type();
  if (et == vadeda::ET_REL || (et == vadeda::ET_EXEC && input_file->just_symbols())) {
    std::unique_ptr<AArch64_relobj<size, big_endian>> obj(
        new AArch64_relobj<size, big_endian>(name, input_file, offset, ehdr));
    obj->setup();
    return obj.release();
  }
  if (et == vadeda::ET_DYN) return make_sized_dynobj<size, big_endian>(name, input_file, offset, ehdr);
  mandrel_error("%s: unsupported ELF file type %d", name.c_str(), et);
  return nullptr;
}

// Mapping symbols ($x where code starts, $d where data does), read only
// when an erratum fix needs them.
template <int size, bool big_endian>
void AArch64_relobj<size, big_endian>::do_count_local_symbols(Stringpool *pool,
                                                               Stringpool *dynpool) {
  Sized_relobj_file<size, big_endian>::do_count_local_symbols(pool, dynpool);
  const General_options &options = parameters->options();
  if (!options.fix_cortex_a53_843419() && !options.fix_cortex_a53_835769()) return;
  const unsigned int loccount = this->local_symbol_count();
  const unsigned int shnum = this->shnum();
  const unsigned int symtab_shndx = this->symtab_shndx();
  if (loccount == 0 || symtab_shndx == 0 || symtab_shndx >= shnum) return;
  const unsigned char *pshdrs = this->get_view(
      this->elf_file()->shoff(), static_cast<section_size_type>(shnum) * shdr_size, true, true);
  vadeda::Shdr<size, big_endian> symtabshdr(pshdrs + static_cast<size_t>(symtab_shndx) * shdr_size);
  // A damaged table was reported when its symbols were read and counted:
  // it gives no mapping symbols.
  if (symtabshdr.get_sh_type() != vadeda::SHT_SYMTAB || symtabshdr.get_sh_info() != loccount)
    return;
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  const unsigned char *psyms = this->get_view(
      symtabshdr.get_sh_offset(), static_cast<section_size_type>(loccount) * sym_size, true, false);
  const unsigned int strtab_shndx = this->adjust_shndx(symtabshdr.get_sh_link());
  if (strtab_shndx >= shnum) return;
  vadeda::Shdr<size, big_endian> strtabshdr(pshdrs + static_cast<size_t>(strtab_shndx) * shdr_size);
  if (strtabshdr.get_sh_type() != vadeda::SHT_STRTAB) return;
  const section_size_type strtab_size = static_cast<section_size_type>(strtabshdr.get_sh_size());
  const vadeda::Elf_strtab names(
      this->get_view(strtabshdr.get_sh_offset(), strtab_size, false, false), strtab_size);
  for (unsigned int i = 1; i < loccount; ++i) {
    vadeda::Sym<size, big_endian> sym(psyms + static_cast<size_t>(i) * sym_size);
    const char kind = mapping_symbol_kind(names, sym.get_st_name(), "xd");
    if (kind == 0) continue;
    bool is_ordinary;
    const unsigned int shndx = this->adjust_sym_shndx(i, sym.get_st_shndx(), &is_ordinary);
    // A mapping symbol names a place in a section; one in no section of the
    // object marks nothing.
    if (!is_ordinary || shndx == 0 || shndx >= shnum) continue;
    mapping_symbols_[std::make_pair(shndx, static_cast<Address>(sym.get_st_value()))] = kind;
  }
}

// Whether a section's code is placed where the scans can find it; its
// output address when it is.
template <int size, bool big_endian>
bool AArch64_relobj<size, big_endian>::section_is_scannable(
    const vadeda::Shdr<size, big_endian> &shdr, unsigned int shndx, const Symbol_table *symtab,
    uint64_t *address) {
  if (shdr.get_sh_size() == 0 || shdr.get_sh_type() != vadeda::SHT_PROGBITS) return false;
  Output_section *os = this->output_section(shndx);
  if (os == nullptr || symtab->is_section_folded(this, shndx)) return false;
  const uint64_t off = this->output_section_offset(shndx);
  if (off == -1ULL) return false;
  *address = os->address() + off;
  return true;
}

template <int size, bool big_endian>
bool AArch64_relobj<size, big_endian>::section_needs_reloc_stub_scanning(
    const vadeda::Shdr<size, big_endian> &shdr, const unsigned char *pshdrs,
    const Symbol_table *symtab, unsigned int *data_shndx, uint64_t *address) {
  if (shdr.get_sh_type() != vadeda::SHT_RELA || shdr.get_sh_size() == 0) return false;
  if (this->adjust_shndx(shdr.get_sh_link()) != this->symtab_shndx()) return false;
  const uint64_t entsize = vadeda::Elf_sizes<size>::rela_size;
  if (shdr.get_sh_entsize() != entsize || shdr.get_sh_size() % entsize != 0) return false;
  const unsigned int t = this->adjust_shndx(shdr.get_sh_info());
  if (t >= this->shnum()) return false;
  vadeda::Shdr<size, big_endian> text(pshdrs + static_cast<size_t>(t) * shdr_size);
  if ((text.get_sh_flags() & vadeda::SHF_ALLOC) == 0) return false;
  if (!section_is_scannable(text, t, symtab, address)) return false;
  if (std::strcmp(this->output_section(t)->name(), ".eh_frame") == 0) return false;
  *data_shndx = t;
  return true;
}

template <int size, bool big_endian>
void AArch64_relobj<size, big_endian>::scan_sections_for_stubs(Symbol_table *symtab) {
  const General_options &options = parameters->options();
  const bool fix_errata = options.fix_cortex_a53_843419() || options.fix_cortex_a53_835769();
  const unsigned int shnum = this->shnum();
  if (shnum == 0) return;
  const unsigned char *pshdrs = this->get_view(
      this->elf_file()->shoff(), static_cast<section_size_type>(shnum) * shdr_size, true, true);
  Target_aarch64<size, big_endian> *target = Target_aarch64<size, big_endian>::current_target();
  for (unsigned int i = 1; i < shnum; ++i) {
    vadeda::Shdr<size, big_endian> shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    uint64_t address;
    if (fix_errata && (shdr.get_sh_flags() & (vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR)) != 0 &&
        section_is_scannable(shdr, i, symtab, &address)) {
      section_size_type len;
      const unsigned char *contents = this->section_contents(i, &len, false);
      scan_errata(i, contents, len, address);
    }
    unsigned int t;
    if (section_needs_reloc_stub_scanning(shdr, pshdrs, symtab, &t, &address)) {
      const unsigned char *prelocs =
          this->get_view(shdr.get_sh_offset(), shdr.get_sh_size(), true, false);
      target->scan_reloc_section_for_stubs(
          this, t, prelocs, shdr.get_sh_size() / vadeda::Elf_sizes<size>::rela_size, address,
          symtab);
    }
  }
}

// Erratum scans over the code spans of one section: each $x starts a span
// that ends at the next mapping symbol of the section, or at its end.
template <int size, bool big_endian>
void AArch64_relobj<size, big_endian>::scan_errata(unsigned int shndx,
                                                   const unsigned char *contents,
                                                   section_size_type len, uint64_t address) {
  const General_options &options = parameters->options();
  auto it = mapping_symbols_.lower_bound(std::make_pair(shndx, Address{0}));
  while (it != mapping_symbols_.end() && it->first.first == shndx) {
    auto next = std::next(it);
    if (it->second == 'x') {
      // Spans are clamped to the contents: a mapping symbol past the end
      // marks nothing that is there.
      const uint64_t s = std::min<uint64_t>(it->first.second, len);
      const uint64_t e = next != mapping_symbols_.end() && next->first.first == shndx
                             ? std::min<uint64_t>(next->first.second, len)
                             : len;
      if (s < e) {
        if (options.fix_cortex_a53_843419())
          scan_843419_span(shndx, static_cast<section_size_type>(s),
                           static_cast<section_size_type>(e), contents, address);
        if (options.fix_cortex_a53_835769())
          scan_835769_span(shndx, static_cast<section_size_type>(s),
                           static_cast<section_size_type>(e), contents);
      }
    }
    it = next;
  }
}

// An ADRP is at risk only in the last two slots of a page, so only those
// are looked at.
template <int size, bool big_endian>
void AArch64_relobj<size, big_endian>::scan_843419_span(unsigned int shndx, section_size_type s,
                                                        section_size_type e,
                                                        const unsigned char *contents,
                                                        uint64_t address) {
  const uint64_t a = address + s;
  const uint64_t len = e - s;
  if ((a & 3) != 0) return;
  uint64_t k = (a & 0xfff) >= 0xff8 ? 0 : 0xff8 - (a & 0xfff);
  auto word = [&](uint64_t off) { return Insn::read_insn(contents + s + off); };
  while (k + 12 <= len) {
    const uint32_t i1 = word(k);
    if (AArch64_insn::is_adrp(i1)) {
      const uint32_t i2 = word(k + 4);
      const uint32_t i3 = word(k + 8);
      int d = 0;
      uint32_t insn = 0;
      if (AArch64_insn::is_erratum_843419_sequence(i1, i2, i3)) {
        d = 8;
        insn = i3;
      } else if (k + 16 <= len && !AArch64_insn::is_b_or_bl(i3) &&
                 !AArch64_insn::is_br_or_blr(i3)) {
        const uint32_t i4 = word(k + 12);
        if (AArch64_insn::is_erratum_843419_sequence(i1, i2, i4)) {
          d = 12;
          insn = i4;
        }
      }
      if (d != 0)
        create_erratum_stub(shndx, static_cast<uint32_t>(s + k + d), insn, ST_E_843419,
                            static_cast<uint32_t>(s + k));
    }
    k += ((a + k) & 0xfff) == 0xff8 ? 4 : 0xffc;
  }
}

template <int size, bool big_endian>
void AArch64_relobj<size, big_endian>::scan_835769_span(unsigned int shndx, section_size_type s,
                                                        section_size_type e,
                                                        const unsigned char *contents) {
  const section_size_type len = e - s;
  section_size_type k = 0;
  while (k + 8 <= len) {
    const uint32_t i1 = Insn::read_insn(contents + s + k);
    const uint32_t i2 = Insn::read_insn(contents + s + k + 4);
    if (AArch64_insn::is_erratum_835769_sequence(i1, i2)) {
      mandrel_info("Erratum 835769 found and fixed at \"%s\", section %d, offset 0x%08x.",
                   this->name().c_str(), static_cast<int>(shndx), static_cast<uint32_t>(s + k));
      create_erratum_stub(shndx, static_cast<uint32_t>(s + k + 4), i2, ST_E_835769, 0);
      k += 8;
    } else {
      k += 4;
    }
  }
}

template <int size, bool big_endian>
void AArch64_relobj<size, big_endian>::create_erratum_stub(unsigned int shndx,
                                                           uint32_t sh_offset, uint32_t insn,
                                                           int type, uint32_t adrp_sh_offset) {
  Table *table = stub_table(shndx);
  if (table == nullptr) {
    // Code outside the executable output sections has no stub group.
    mandrel_warning("%s: erratum %s at offset 0x%x of section %u is not fixed: the section "
                    "is not in a code output section",
                    this->name().c_str(), type == ST_E_843419 ? "843419" : "835769", sh_offset,
                    shndx);
    return;
  }
  if (table->find_erratum_stub(this, shndx, sh_offset) != nullptr) return;
  table->add_erratum_stub(typename Table::Erratum_stub{type, this, shndx, sh_offset,
                                                       adrp_sh_offset, insn, 0});
  // The relocated instruction goes into the stub after the table is
  // written.
  this->set_relocs_must_follow_section_writes();
}

template <int size, bool big_endian>
void AArch64_relobj<size, big_endian>::do_relocate_sections(
    const Symbol_table *symtab, const Layout *layout, const unsigned char *pshdrs,
    Output_file *of, typename Sized_relobj_file<size, big_endian>::Views *pviews) {
  Sized_relobj_file<size, big_endian>::do_relocate_sections(symtab, layout, pshdrs, of, pviews);
  const General_options &options = parameters->options();
  if (options.relocatable()) return;
  if (options.fix_cortex_a53_843419() || options.fix_cortex_a53_835769()) fix_errata(of, pviews);
}

// Each erratum site of this object's sections, now relocated: the 843419
// ADRP becomes an ADR when it can, else the instruction becomes a branch to
// its stub, and the stub gets the relocated instruction.
template <int size, bool big_endian>
void AArch64_relobj<size, big_endian>::fix_errata(
    Output_file *of, typename Sized_relobj_file<size, big_endian>::Views *pviews) {
  const unsigned int shnum = this->shnum();
  for (unsigned int i = 1; i < shnum && i < pviews->size(); ++i) {
    Table *table = stub_table(i);
    if (table == nullptr) continue;
    const typename Sized_relobj_file<size, big_endian>::View_size &vs = (*pviews)[i];
    if (vs.view == nullptr) continue;
    for (auto it = table->erratum_stubs_begin(this, i);
         it != table->erratum_stubs_end() &&
         std::get<0>(it->first) == reinterpret_cast<uintptr_t>(this) &&
         std::get<1>(it->first) == i;
         ++it) {
      typename Table::Erratum_stub &stub = it->second;
      if (static_cast<uint64_t>(stub.sh_offset) + 4 > vs.view_size) continue;
      unsigned char *site = vs.view + stub.sh_offset;
      const uint32_t w = Insn::read_insn(site);
      if (stub.type == ST_E_843419) {
        if (!AArch64_insn::is_ldst_uimm(w) || AArch64_insn::rt(w) != AArch64_insn::rt(stub.insn) ||
            AArch64_insn::rn(w) != AArch64_insn::rn(stub.insn)) {
          this->error("erratum 843419 site at offset 0x%x of section %u changed by relocation",
                      stub.sh_offset, i);
          continue;
        }
      } else if (w != stub.insn) {
        this->error("erratum 835769 site at offset 0x%x of section %u changed by relocation",
                    stub.sh_offset, i);
        continue;
      }
      stub.insn = w;
      const off_t in_table = table->erratum_stub_table_offset(stub);
      unsigned char *p = of->get_output_view(table->offset() + in_table, 4);
      Insn::write_insn(p, w);
      of->write_output_view(table->offset() + in_table, 4, p);
      if (stub.type == ST_E_843419 && stub.adrp_sh_offset + 4 <= vs.view_size) {
        unsigned char *padrp = vs.view + stub.adrp_sh_offset;
        uint32_t adr;
        if (AArch64_insn::is_adrp(Insn::read_insn(padrp)) &&
            AArch64_insn::adrp_as_adr(Insn::read_insn(padrp), vs.address + stub.adrp_sh_offset,
                                      &adr)) {
          Insn::write_insn(padrp, adr);
          continue;
        }
      }
      const uint64_t place = vs.address + stub.sh_offset;
      const uint64_t s = table->erratum_stub_address(stub);
      if (!aarch64_valid_branch_offset(static_cast<int64_t>(s - place))) {
        this->error("erratum stub at 0x%llx is out of reach of offset 0x%x of section %u",
                    static_cast<unsigned long long>(s), stub.sh_offset, i);
        continue;
      }
      Insn::write_insn(site, AArch64_insn::b_to(place, s));
    }
  }
}

// Relaxation.

template <int size, bool big_endian>
bool Target_aarch64<size, big_endian>::do_relax(int pass, const Input_objects *input_objects,
                                                Symbol_table *symtab, Layout *layout,
                                                const Task *task) {
  mandrel_assert(!parameters->options().relocatable());
  if (pass == 1) {
    stub_group_size_ = aarch64_stub_group_size(parameters->options().stub_group_size());
    Layout::Section_list sections;
    layout->get_executable_sections(&sections);
    for (Output_section *os : sections) group_sections(os);
  }
  for (Stub_table<size, big_endian> *table : stub_tables_) table->begin_scan();
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    AArch64_relobj<size, big_endian> *relobj = static_cast<AArch64_relobj<size, big_endian> *>(*p);
    relobj->lock(task);
    relobj->scan_sections_for_stubs(symtab);
    relobj->unlock(task);
  }
  // Every table that grew is resized in this pass, not only the first: the
  // next pass is a fixed point as well, and the pass count stays small.
  bool changed = false;
  for (Stub_table<size, big_endian> *table : stub_tables_)
    if (table->update_data_size_changed_p()) changed = true;
  if (pass == 1 && grouping_moved_sections_) changed = true;
  return changed;
}

// Groups of consecutive input sections spanning less than the group size;
// each gets a stub table behind its last non-empty input section.
template <int size, bool big_endian>
void Target_aarch64<size, big_endian>::group_sections(Output_section *os) {
  const Output_section::Input_section_list &list = os->input_sections();
  std::vector<std::pair<size_t, Output_section_data *>> tables;
  uint64_t off = 0;
  bool open = false;
  size_t first = 0, last = 0;
  uint64_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const Output_section::Input_section &p = list[i];
    const uint64_t align = p.addralign();
    const uint64_t begin = align <= 1 ? off : (off + align - 1) & ~(align - 1);
    const uint64_t end = begin + static_cast<uint64_t>(p.data_size());
    if (open && end - start >= stub_group_size_) {
      make_stub_group(os, first, last, &tables);
      open = false;
    }
    if (p.is_input_section() && p.data_size() != 0) {
      if (!open) {
        open = true;
        first = i;
        start = begin;
      }
      last = i;
    }
    off = end;
  }
  if (open) make_stub_group(os, first, last, &tables);
  if (os->addralign() < 4 && !tables.empty()) grouping_moved_sections_ = true;
  os->insert_output_section_data_after(tables, 0);
}

template <int size, bool big_endian>
void Target_aarch64<size, big_endian>::make_stub_group(
    Output_section *os, size_t first, size_t last,
    std::vector<std::pair<size_t, Output_section_data *>> *tables) {
  const Output_section::Input_section_list &list = os->input_sections();
  const Output_section::Input_section &owner = list[last];
  Relobj *relobj = owner.relobj();
  const unsigned int shndx = owner.shndx();
  Stub_table<size, big_endian> *table = new Stub_table<size, big_endian>(relobj, shndx);
  // Placed at once behind its owner, empty, for a first pass that turns
  // out final.
  const uint64_t owner_off = relobj->output_section_offset(shndx);
  const uint64_t end_off = owner_off + static_cast<uint64_t>(owner.data_size());
  const uint64_t table_off = (end_off + 3) & ~uint64_t{3};
  if (table_off != end_off) grouping_moved_sections_ = true;
  table->set_address_and_file_offset(os->address() + table_off,
                                     os->offset() + static_cast<off_t>(table_off));
  stub_tables_.push_back(table);
  tables->emplace_back(last, table);
  for (size_t j = first; j <= last; ++j) {
    const Output_section::Input_section &p = list[j];
    if (!p.is_input_section()) continue;
    static_cast<AArch64_relobj<size, big_endian> *>(p.relobj())->set_stub_table(p.shndx(), table);
  }
}

template <int size, bool big_endian>
void Target_aarch64<size, big_endian>::scan_reloc_section_for_stubs(
    AArch64_relobj<size, big_endian> *relobj, unsigned int data_shndx,
    const unsigned char *prelocs, size_t reloc_count, uint64_t address, Symbol_table *symtab) {
  const bool pic = parameters->options().shared() || parameters->options().pie();
  const unsigned int local_count = relobj->local_symbol_count();
  const int reloc_size = vadeda::Elf_sizes<size>::rela_size;
  Stub_table<size, big_endian> *table = relobj->stub_table(data_shndx);
  if (table == nullptr) return;
  for (size_t i = 0; i < reloc_count; ++i, prelocs += reloc_size) {
    const unsigned int r_type = Classify_reloc::get_r_type(prelocs);
    if (r_type != R_AARCH64_CALL26 && r_type != R_AARCH64_JUMP26) continue;
    const unsigned int r_sym = Classify_reloc::get_r_sym(prelocs);
    const uint64_t r_offset = Classify_reloc::get_r_offset(prelocs);
    const int64_t addend = static_cast<int64_t>(Classify_reloc::get_r_addend(prelocs));
    const Property *property = reloc_property(r_type);
    uint64_t destination;
    const Symbol *gsym = nullptr;
    if (r_sym < local_count) {
      if (r_sym >= relobj->local_values()->size()) continue;
      const Symbol_value<size> *lv = relobj->local_symbol(r_sym);
      if (lv->is_ifunc_symbol() && relobj->local_has_plt_offset(r_sym)) {
        destination = this->plt_address_for_local(relobj, r_sym) + static_cast<uint64_t>(addend);
      } else {
        bool is_ordinary;
        const unsigned int shndx = lv->input_shndx(&is_ordinary);
        if (is_unloaded_section(relobj, shndx, is_ordinary)) {
          refuse_branch_to_unloaded_local(relobj, r_sym, shndx);
          continue;
        }
        Symbol_value<size> value;
        if (relobj->compute_final_local_value(r_sym, lv, &value, symtab) !=
            AArch64_relobj<size, big_endian>::CFLV_OK)
          continue;
        if (!value.has_output_value()) {
          bool is_ordinary;
          const unsigned int shndx = lv->input_shndx(&is_ordinary);
          if (relobj->first_report(branch_refusal_cause(nullptr, r_sym)))
            relobj->error("cannot handle branch to local %u in a merged section %s", r_sym,
                          relobj->section_name(shndx).c_str());
          continue;
        }
        destination = value.value(relobj, static_cast<Address>(addend));
      }
    } else {
      // A symbol index past the table is the relocation scan's error.
      if (r_sym >= relobj->symbol_count()) continue;
      const Symbol *sym = relobj->global_symbol(r_sym);
      if (sym == nullptr) continue;
      if (sym->is_forwarder()) sym = symtab->resolve_forwards(sym);
      gsym = sym;
      if (sym->use_plt_offset(property->reference_flags())) {
        destination = this->plt_address_for_global(sym) + static_cast<uint64_t>(addend);
      } else if (sym->is_undefined()) {
        // What the relocation gives an undefined weak call, 0 + A: the
        // branch is never taken, but must still be written in range.
        destination = static_cast<uint64_t>(addend);
      } else {
        Symbol_table::Compute_final_value_status status;
        const uint64_t value =
            symtab->compute_final_value<size>(static_cast<const Sized_symbol<size> *>(sym), &status);
        if (status == Symbol_table::CFVS_NO_OUTPUT_SECTION) continue;
        destination = value + static_cast<uint64_t>(addend);
      }
    }
    const uint64_t place = address + r_offset;
    const int type = aarch64_stub_type_for_branch(place, destination, pic);
    if (type == ST_NONE) continue;
    const Reloc_stub_key key{type, gsym, relobj, gsym != nullptr ? -1U : r_sym, addend};
    typename Stub_table<size, big_endian>::Reloc_stub *stub = table->find_reloc_stub(key);
    if (stub == nullptr) stub = table->add_reloc_stub(key);
    stub->destination = destination;
    stub->used = true;
  }
}

// The selectors, registered ILP32 big, ILP32 little, LP64 big, LP64 little.
template <int size, bool big_endian>
class Target_selector_aarch64 : public Target_selector {
 public:
  Target_selector_aarch64(const char *format, const char *emulation)
      : Target_selector(vadeda::EM_AARCH64, size, big_endian, format, emulation) {}

 protected:
  Target *do_instantiate_target() override { return new Target_aarch64<size, big_endian>(); }
};

}  // namespace

namespace mandrel {

void register_aarch64_target_selectors() {
  static Target_selector_aarch64<32, true> ilp32_big("elf32-bigaarch64", "aarch64_elf32_be_vec");
  static Target_selector_aarch64<32, false> ilp32_little("elf32-littleaarch64",
                                                         "aarch64_elf32_le_vec");
  static Target_selector_aarch64<64, true> lp64_big("elf64-bigaarch64", "aarch64_elf64_be_vec");
  static Target_selector_aarch64<64, false> lp64_little("elf64-littleaarch64",
                                                        "aarch64_elf64_le_vec");
}

}  // namespace mandrel
