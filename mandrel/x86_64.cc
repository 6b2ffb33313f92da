// The x86-64 back end (with the x32 ABI): its parameters and selectors, the
// GOT, PLT and dynamic relocation sections it makes, the relocation scan
// that decides what each relocation needs, and the application of every
// relocation type with the GOT-load and TLS rewrites.
#include <cstring>
#include <string>
#include <vector>

#include "elf/x86-64-relocs.h"
#include "mandrel/copy-relocs.h"
#include "mandrel/defstd.h"
#include "mandrel/gc.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"
#include "mandrel/x86-split-stack.h"

namespace {

using namespace mandrel;

// What every relocation type is to the scan and to the applier: its
// reference kind and the number of bytes it writes at the place.
struct Reloc_property {
  unsigned char flags;
  unsigned char field_size;
};

constexpr int A = Symbol::ABSOLUTE_REF, R = Symbol::RELATIVE_REF, T = Symbol::TLS_REF,
              C = Symbol::RELATIVE_REF | Symbol::FUNCTION_CALL;

// Indexed by type, 0 to 42.  The types that only a linker writes, and the
// unsupported ones, write nothing.
const Reloc_property reloc_properties[43] = {
    {0, 0},  // NONE
    {A, 8},  // 64
    {R, 4},  // PC32
    {A, 4},  // GOT32
    {C, 4},  // PLT32
    {0, 0},  // COPY
    {0, 0},  // GLOB_DAT
    {0, 0},  // JUMP_SLOT
    {0, 0},  // RELATIVE
    {A, 4},  // GOTPCREL
    {A, 4},  // 32
    {A, 4},  // 32S
    {A, 2},  // 16
    {R, 2},  // PC16
    {A, 1},  // 8
    {R, 1},  // PC8
    {0, 0},  // DTPMOD64
    {T, 8},  // DTPOFF64
    {0, 0},  // TPOFF64
    {T, 4},  // TLSGD
    {T, 4},  // TLSLD
    {T, 4},  // DTPOFF32
    {T, 4},  // GOTTPOFF
    {T, 4},  // TPOFF32
    {R, 8},  // PC64
    {R, 8},  // GOTOFF64
    {0, 4},  // GOTPC32
    {A, 8},  // GOT64
    {A, 8},  // GOTPCREL64
    {0, 8},  // GOTPC64
    {A, 8},  // GOTPLT64
    {C, 8},  // PLTOFF64
    {0, 0},  // SIZE32
    {0, 0},  // SIZE64
    {T, 4},  // GOTPC32_TLSDESC
    {T, 0},  // TLSDESC_CALL: the rewrite checks its own two bytes
    {0, 0},  // TLSDESC
    {0, 0},  // IRELATIVE
    {0, 0},  // RELATIVE64
    {R, 4},  // PC32_BND
    {C, 4},  // PLT32_BND
    {A, 4},  // GOTPCRELX
    {A, 4},  // REX_GOTPCRELX
};

int get_reference_flags(unsigned int r_type) {
  return r_type < 43 ? reloc_properties[r_type].flags : 0;
}

unsigned int reloc_field_size(unsigned int r_type) {
  return r_type < 43 ? reloc_properties[r_type].field_size : 0;
}

template <int size>
class Target_x86_64;

typedef Output_data_got<64, false> Got_x86_64;

// The .got.plt header and the jump slots of ordinary PLT entries.
class Output_data_got_plt_x86_64 : public Output_section_data_build {
 public:
  explicit Output_data_got_plt_x86_64(Layout *layout)
      : Output_section_data_build(8), layout_(layout) {}

 protected:
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *) const override {}

 private:
  Layout *layout_;
};

void Output_data_got_plt_x86_64::do_write(Output_file *of) {
  const off_t got_size = data_size();
  mandrel_assert(got_size >= 24);
  unsigned char *const got_view = of->get_output_view(offset(), 24);
  // Word 0 is the address of .dynamic; the loader fills the other two.
  const Output_section *dynamic = layout_->find_output_section(".dynamic");
  const uint64_t dynamic_address = dynamic != nullptr ? dynamic->address() : 0;
  vadeda::Swap_unaligned<64, false>::writeval(got_view, dynamic_address);
  vadeda::Swap_unaligned<64, false>::writeval(got_view + 8, 0);
  vadeda::Swap_unaligned<64, false>::writeval(got_view + 16, 0);
  of->write_output_view(offset(), 24, got_view);
}

// The PLT: the lazy-binding entry, the ordinary entries, the IRELATIVE
// entries and the TLS descriptor entry, with their relocation sections.
template <int size>
class Output_data_plt_x86_64 : public Output_section_data {
 public:
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size, false> Reloc_section;

  Output_data_plt_x86_64(Layout *layout, uint64_t addralign, Got_x86_64 *got,
                         Output_data_got_plt_x86_64 *got_plt, Output_data_space *got_irelative)
      : Output_section_data(addralign), got_(got), got_plt_(got_plt),
        got_irelative_(got_irelative) {
    init(layout);
  }

  void add_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym);
  unsigned int add_local_ifunc_entry(Symbol_table *symtab, Layout *layout,
                                     Sized_relobj_file<size, false> *relobj,
                                     unsigned int local_sym_index);
  void add_relocation(Symbol_table *symtab, Layout *layout, Symbol *gsym,
                      unsigned int got_offset);
  Reloc_section *rela_plt() { return rel_; }
  Reloc_section *rela_tlsdesc(Layout *layout);
  Reloc_section *rela_irelative(Symbol_table *symtab, Layout *layout);
  void reserve_tlsdesc_entry(unsigned int got_offset) { tlsdesc_got_offset_ = got_offset; }
  bool has_tlsdesc_entry() const { return tlsdesc_got_offset_ != -1U; }
  unsigned int get_tlsdesc_got_offset() const { return tlsdesc_got_offset_; }
  unsigned int get_tlsdesc_plt_offset() const {
    return (count_ + irelative_count_ + 1) * get_plt_entry_size();
  }
  bool has_irelative_section() const { return irelative_rel_ != nullptr; }
  unsigned int entry_count() const { return count_ + irelative_count_; }
  unsigned int first_plt_entry_offset() const { return get_plt_entry_size(); }
  unsigned int get_plt_entry_size() const { return do_get_plt_entry_size(); }
  uint64_t address_for_global(const Symbol *gsym) const;
  uint64_t address_for_local(const Relobj *relobj, unsigned int symndx) const;

  void set_final_data_size() override {
    unsigned int count = count_ + irelative_count_;
    if (has_tlsdesc_entry()) ++count;
    set_data_size(static_cast<off_t>(count + 1) * get_plt_entry_size());
  }

 protected:
  virtual unsigned int do_get_plt_entry_size() const = 0;
  virtual void do_fill_first_plt_entry(unsigned char *pov, uint64_t got_address,
                                       uint64_t plt_address) = 0;
  // Returns the offset of the entry's push instruction.
  virtual unsigned int do_fill_plt_entry(unsigned char *pov, uint64_t got_address,
                                         uint64_t plt_address, unsigned int got_offset,
                                         unsigned int plt_offset, unsigned int plt_index) = 0;
  virtual void do_fill_tlsdesc_entry(unsigned char *pov, uint64_t got_address,
                                     uint64_t plt_address, uint64_t got_base,
                                     unsigned int tlsdesc_got_offset,
                                     unsigned int plt_offset) = 0;

  void do_write(Output_file *of) override;
  void do_adjust_output_section(Output_section *os) override {
    os->set_entsize(get_plt_entry_size());
  }
  void do_print_to_mapfile(Mapfile *) const override {}

 private:
  void init(Layout *layout);
  static bool is_irelative_entry(const Symbol *gsym) {
    return gsym->type() == vadeda::STT_GNU_IFUNC && !gsym->is_from_dynobj() &&
           !gsym->is_undefined() && !gsym->is_preemptible();
  }

  Reloc_section *rel_ = nullptr;
  Reloc_section *tlsdesc_rel_ = nullptr;
  Reloc_section *irelative_rel_ = nullptr;
  Got_x86_64 *got_;
  Output_data_got_plt_x86_64 *got_plt_;
  Output_data_space *got_irelative_;
  unsigned int count_ = 0;
  unsigned int irelative_count_ = 0;
  unsigned int tlsdesc_got_offset_ = -1U;
};

// The 16-byte entries.
template <int size>
class Output_data_plt_x86_64_standard : public Output_data_plt_x86_64<size> {
 public:
  using Output_data_plt_x86_64<size>::Output_data_plt_x86_64;

  static const unsigned int plt_entry_size = 16;
  static const unsigned char first_plt_entry[16];
  static const unsigned char plt_entry[16];
  static const unsigned char tlsdesc_plt_entry[16];

  // Fills one PLT entry; the place of the field and its target, for the
  // overflow check of the jump slot.
  static unsigned int fill_plt_entry(unsigned char *pov, uint64_t got_address,
                                     uint64_t plt_address, unsigned int got_offset,
                                     unsigned int plt_offset, unsigned int plt_index);

 protected:
  unsigned int do_get_plt_entry_size() const override { return plt_entry_size; }
  void do_fill_first_plt_entry(unsigned char *pov, uint64_t got_address,
                               uint64_t plt_address) override;
  unsigned int do_fill_plt_entry(unsigned char *pov, uint64_t got_address, uint64_t plt_address,
                                 unsigned int got_offset, unsigned int plt_offset,
                                 unsigned int plt_index) override {
    return fill_plt_entry(pov, got_address, plt_address, got_offset, plt_offset, plt_index);
  }
  void do_fill_tlsdesc_entry(unsigned char *pov, uint64_t got_address, uint64_t plt_address,
                             uint64_t got_base, unsigned int tlsdesc_got_offset,
                             unsigned int plt_offset) override;
};

template <int size>
const unsigned char Output_data_plt_x86_64_standard<size>::first_plt_entry[16] = {
    0xff, 0x35, 0, 0, 0, 0,  // pushq GOT+8(%rip)
    0xff, 0x25, 0, 0, 0, 0,  // jmp *GOT+16(%rip)
    0x90, 0x90, 0x90, 0x90};
template <int size>
const unsigned char Output_data_plt_x86_64_standard<size>::plt_entry[16] = {
    0xff, 0x25, 0, 0, 0, 0,  // jmp *slot(%rip)
    0x68, 0, 0, 0, 0,        // pushq index
    0xe9, 0, 0, 0, 0};       // jmp first entry
template <int size>
const unsigned char Output_data_plt_x86_64_standard<size>::tlsdesc_plt_entry[16] = {
    0xff, 0x35, 0, 0, 0, 0,  // pushq GOT+8(%rip)
    0xff, 0x25, 0, 0, 0, 0,  // jmp *tlsdesc_got(%rip)
    0x0f, 0x1f, 0x40, 0x00};

inline void put32(unsigned char *p, uint64_t v) {
  vadeda::Swap_unaligned<32, false>::writeval(p, static_cast<uint32_t>(v));
}

template <int size>
void Output_data_plt_x86_64_standard<size>::do_fill_first_plt_entry(unsigned char *pov,
                                                                    uint64_t got_address,
                                                                    uint64_t plt_address) {
  std::memcpy(pov, first_plt_entry, plt_entry_size);
  put32(pov + 2, got_address + 8 - (plt_address + 6));
  put32(pov + 8, got_address + 16 - (plt_address + 12));
}

template <int size>
unsigned int Output_data_plt_x86_64_standard<size>::fill_plt_entry(
    unsigned char *pov, uint64_t got_address, uint64_t plt_address, unsigned int got_offset,
    unsigned int plt_offset, unsigned int plt_index) {
  std::memcpy(pov, plt_entry, plt_entry_size);
  put32(pov + 2, got_address + got_offset - (plt_address + plt_offset + 6));
  put32(pov + 7, plt_index);
  put32(pov + 12, -static_cast<uint64_t>(plt_offset + 16));
  return 6;
}

template <int size>
void Output_data_plt_x86_64_standard<size>::do_fill_tlsdesc_entry(
    unsigned char *pov, uint64_t got_address, uint64_t plt_address, uint64_t got_base,
    unsigned int tlsdesc_got_offset, unsigned int plt_offset) {
  std::memcpy(pov, tlsdesc_plt_entry, plt_entry_size);
  put32(pov + 2, got_address + 8 - (plt_address + plt_offset + 6));
  put32(pov + 8, got_base + tlsdesc_got_offset - (plt_address + plt_offset + 12));
}

template <int size>
void Output_data_plt_x86_64<size>::init(Layout *layout) {
  rel_ = new Reloc_section(false);
  layout->add_output_section_data(".rela.plt", vadeda::SHT_RELA, vadeda::SHF_ALLOC, rel_,
                                  ORDER_DYNAMIC_PLT_RELOCS, false);
}

template <int size>
typename Output_data_plt_x86_64<size>::Reloc_section *Output_data_plt_x86_64<size>::rela_tlsdesc(
    Layout *layout) {
  if (tlsdesc_rel_ == nullptr) {
    tlsdesc_rel_ = new Reloc_section(false);
    layout->add_output_section_data(".rela.plt", vadeda::SHT_RELA, vadeda::SHF_ALLOC,
                                    tlsdesc_rel_, ORDER_DYNAMIC_PLT_RELOCS, false);
    mandrel_assert(tlsdesc_rel_->output_section() == rel_->output_section());
  }
  return tlsdesc_rel_;
}

template <int size>
typename Output_data_plt_x86_64<size>::Reloc_section *
Output_data_plt_x86_64<size>::rela_irelative(Symbol_table *symtab, Layout *layout) {
  if (irelative_rel_ == nullptr) {
    // The IRELATIVE relocations come after the TLS descriptor ones.
    rela_tlsdesc(layout);
    irelative_rel_ = new Reloc_section(false);
    layout->add_output_section_data(".rela.plt", vadeda::SHT_RELA, vadeda::SHF_ALLOC,
                                    irelative_rel_, ORDER_DYNAMIC_PLT_RELOCS, false);
    mandrel_assert(irelative_rel_->output_section() == rel_->output_section());
    if (parameters->doing_static_link()) {
      // A static program's start-up code walks the IRELATIVE relocations
      // between these two symbols.
      symtab->define_in_output_data("__rela_iplt_start", nullptr, Symbol_table::PREDEFINED,
                                    irelative_rel_, 0, 0, vadeda::STT_NOTYPE, vadeda::STB_GLOBAL,
                                    vadeda::STV_HIDDEN, 0, false, true);
      symtab->define_in_output_data("__rela_iplt_end", nullptr, Symbol_table::PREDEFINED,
                                    irelative_rel_, 0, 0, vadeda::STT_NOTYPE, vadeda::STB_GLOBAL,
                                    vadeda::STV_HIDDEN, 0, true, true);
    }
  }
  return irelative_rel_;
}

template <int size>
void Output_data_plt_x86_64<size>::add_entry(Symbol_table *symtab, Layout *layout,
                                             Symbol *gsym) {
  mandrel_assert(!gsym->has_plt_offset());
  const unsigned int e = get_plt_entry_size();
  unsigned int plt_offset;
  unsigned int got_offset;
  if (is_irelative_entry(gsym)) {
    plt_offset = irelative_count_ * e;
    got_offset = irelative_count_ * 8;
    ++irelative_count_;
    mandrel_assert(got_offset == got_irelative_->current_data_size());
    got_irelative_->set_current_data_size(got_offset + 8);
  } else {
    plt_offset = (count_ + 1) * e;
    got_offset = (count_ + 3) * 8;
    ++count_;
    mandrel_assert(got_offset == got_plt_->current_data_size());
    got_plt_->set_current_data_size(got_offset + 8);
  }
  gsym->set_plt_offset(plt_offset);
  add_relocation(symtab, layout, gsym, got_offset);
}

template <int size>
void Output_data_plt_x86_64<size>::add_relocation(Symbol_table *symtab, Layout *layout,
                                                  Symbol *gsym, unsigned int got_offset) {
  if (is_irelative_entry(gsym)) {
    rela_irelative(symtab, layout)
        ->add_symbolless_global_addend(gsym, R_X86_64_IRELATIVE, got_irelative_, got_offset, 0);
  } else {
    gsym->set_needs_dynsym_entry();
    rel_->add_global(gsym, R_X86_64_JUMP_SLOT, got_plt_, got_offset, 0);
  }
}

template <int size>
unsigned int Output_data_plt_x86_64<size>::add_local_ifunc_entry(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, false> *relobj,
    unsigned int local_sym_index) {
  const unsigned int plt_offset = irelative_count_ * get_plt_entry_size();
  ++irelative_count_;
  const unsigned int got_offset = static_cast<unsigned int>(got_irelative_->current_data_size());
  got_irelative_->set_current_data_size(got_offset + 8);
  rela_irelative(symtab, layout)
      ->add_symbolless_local_addend(relobj, local_sym_index, R_X86_64_IRELATIVE, got_irelative_,
                                    got_offset, 0);
  return plt_offset;
}

template <int size>
uint64_t Output_data_plt_x86_64<size>::address_for_global(const Symbol *gsym) const {
  uint64_t offset = 0;
  if (is_irelative_entry(gsym)) offset = (count_ + 1) * get_plt_entry_size();
  return address() + offset + gsym->plt_offset();
}

template <int size>
uint64_t Output_data_plt_x86_64<size>::address_for_local(const Relobj *relobj,
                                                         unsigned int symndx) const {
  return address() + (count_ + 1) * get_plt_entry_size() + relobj->local_plt_offset(symndx);
}

template <int size>
void Output_data_plt_x86_64<size>::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  const off_t got_file_offset = got_plt_->offset();
  const off_t got_size = got_plt_->data_size() + got_irelative_->data_size();
  // The IRELATIVE slots follow the jump slots directly, so one view holds
  // both.
  mandrel_assert(parameters->incremental_update() ||
                 got_file_offset + got_plt_->data_size() == got_irelative_->offset());
  unsigned char *const got_view = of->get_output_view(got_file_offset, got_size);
  const unsigned int e = get_plt_entry_size();
  const uint64_t plt_address = address();
  const uint64_t got_address = got_plt_->address();

  unsigned char *pov = oview;
  do_fill_first_plt_entry(pov, got_address, plt_address);
  pov += e;
  unsigned char *got_pov = got_view + 24;
  unsigned int plt_offset = e;
  unsigned int got_offset = 24;
  const unsigned int count = count_ + irelative_count_;
  for (unsigned int plt_index = 0; plt_index < count;
       ++plt_index, pov += e, got_pov += 8, plt_offset += e, got_offset += 8) {
    // The jump slot must be within reach of the entry's 32-bit field.
    const int64_t disp = static_cast<int64_t>(got_address + got_offset) -
                         static_cast<int64_t>(plt_address + plt_offset + 6);
    if (disp < INT32_MIN || disp > INT32_MAX)
      mandrel_error("PC-relative offset overflow in PLT entry %d", plt_index + 1);
    const unsigned int lazy_offset =
        do_fill_plt_entry(pov, got_address, plt_address, got_offset, plt_offset, plt_index);
    uint64_t slot = plt_address + plt_offset + lazy_offset;
    if (size == 32) slot &= 0xffffffff;
    vadeda::Swap_unaligned<64, false>::writeval(got_pov, slot);
  }
  if (has_tlsdesc_entry()) {
    do_fill_tlsdesc_entry(pov, got_address, plt_address, got_->address(), tlsdesc_got_offset_,
                          plt_offset);
    pov += e;
  }
  mandrel_assert(pov - oview == oview_size);
  mandrel_assert(got_pov - got_view == got_size);
  of->write_output_view(off, oview_size, oview);
  of->write_output_view(got_file_offset, got_size, got_view);
}

// The view of a section's input bytes that the scan reads only when a GOT
// load may be rewritten.
template <int size>
class Lazy_view {
 public:
  Lazy_view(Sized_relobj_file<size, false> *object, unsigned int data_shndx)
      : object_(object), data_shndx_(data_shndx) {}
  unsigned char operator[](size_t offset) {
    if (view_ == nullptr) view_ = object_->section_contents(data_shndx_, &view_size_, true);
    return offset < view_size_ ? view_[offset] : 0;
  }

 private:
  Sized_relobj_file<size, false> *object_;
  unsigned int data_shndx_;
  const unsigned char *view_ = nullptr;
  section_size_type view_size_ = 0;
};

template <int size>
class Target_x86_64 : public Sized_target<size, false> {
 public:
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size, false> Reloc_section;
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename Sized_target<size, false>::Offset Offset;
  typedef typename Sized_target<size, false>::Addend Addend;
  typedef Default_classify_reloc<vadeda::SHT_RELA, size, false> Classify_reloc;

  enum Got_type {
    GOT_TYPE_STANDARD = 0, GOT_TYPE_TLS_OFFSET = 1, GOT_TYPE_TLS_PAIR = 2, GOT_TYPE_TLS_DESC = 3
  };

  explicit Target_x86_64(const Target::Target_info *info = &x86_64_info)
      : Sized_target<size, false>(info) {}

  unsigned int got_entry_size() const override { return 8; }

  void gc_process_relocs(Symbol_table *symtab, Layout *layout,
                         Sized_relobj_file<size, false> *object, unsigned int data_shndx,
                         unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                         Output_section *output_section, bool needs_special_offset_handling,
                         size_t local_symbol_count, const unsigned char *plocal_symbols) override {
    // The scan reports REL sections.
    if (sh_type == vadeda::SHT_REL) return;
    mandrel::gc_process_relocs<size, false, Target_x86_64<size>, Scan, Classify_reloc>(
        symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols);
  }
  void scan_relocs(Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, false> *object,
                   unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
                   size_t reloc_count, Output_section *output_section,
                   bool needs_special_offset_handling, size_t local_symbol_count,
                   const unsigned char *plocal_symbols) override;
  void relocate_section(const Relocate_info<size, false> *relinfo, unsigned int sh_type,
                        const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        unsigned char *view, Address view_address, section_size_type view_size,
                        const Reloc_symbol_changes *reloc_symbol_changes) override;
  // Relocatable and emitted relocations: RELA records of the output class,
  // with the generic strategies.  A REL section is refused as the ordinary
  // scan refuses it, and none of its relocations is kept.
  template <typename Strategy>
  static void scan_kept_relocs(Symbol_table *symtab, Layout *layout,
                               Sized_relobj_file<size, false> *object, unsigned int data_shndx,
                               unsigned int sh_type, const unsigned char *prelocs,
                               size_t reloc_count, Output_section *output_section,
                               bool needs_special_offset_handling, size_t local_symbol_count,
                               const unsigned char *plocal_symbols, Relocatable_relocs *rr) {
    if (sh_type == vadeda::SHT_REL) {
      // The ordinary scan has reported it already under --emit-relocs.
      if (parameters->options().relocatable())
        mandrel_error("%s: unsupported REL reloc section", object->name().c_str());
      rr->set_reloc_count(rr->reloc_count() + reloc_count);
      for (size_t i = 0; i < reloc_count; ++i)
        rr->set_next_reloc_strategy(Relocatable_relocs::RELOC_DISCARD);
      return;
    }
    mandrel::scan_relocatable_relocs<size, false, Strategy, Classify_reloc>(
        symtab, layout, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  }
  void scan_relocatable_relocs(Symbol_table *symtab, Layout *layout,
                               Sized_relobj_file<size, false> *object, unsigned int data_shndx,
                               unsigned int sh_type, const unsigned char *prelocs,
                               size_t reloc_count, Output_section *output_section,
                               bool needs_special_offset_handling, size_t local_symbol_count,
                               const unsigned char *plocal_symbols,
                               Relocatable_relocs *rr) override {
    scan_kept_relocs<Default_scan_relocatable_relocs<Classify_reloc>>(
        symtab, layout, object, data_shndx, sh_type, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  }
  void emit_relocs_scan(Symbol_table *symtab, Layout *layout,
                        Sized_relobj_file<size, false> *object, unsigned int data_shndx,
                        unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        size_t local_symbol_count, const unsigned char *plocal_symbols,
                        Relocatable_relocs *rr) override {
    scan_kept_relocs<Default_emit_relocs_strategy<Classify_reloc>>(
        symtab, layout, object, data_shndx, sh_type, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  }
  void relocate_relocs(const Relocate_info<size, false> *relinfo, unsigned int sh_type,
                       const unsigned char *prelocs, size_t reloc_count,
                       Output_section *output_section, Offset offset_in_output_section,
                       unsigned char *view, Address view_address, section_size_type view_size,
                       unsigned char *reloc_view, section_size_type reloc_view_size) override {
    // REL sections were refused by the scan and keep nothing.
    if (sh_type == vadeda::SHT_REL) return;
    mandrel::relocate_relocs<size, false, Classify_reloc>(
        relinfo, prelocs, reloc_count, output_section, offset_in_output_section, view,
        view_address, view_size, reloc_view, reloc_view_size);
  }
  void apply_relocation(const Relocate_info<size, false> *relinfo, Address r_offset,
                        unsigned int r_type, Addend r_addend, const Symbol *gsym,
                        unsigned char *view, Address address,
                        section_size_type view_size) override;

  // The sections made on first need.
  Got_x86_64 *got_section(Symbol_table *symtab, Layout *layout);
  Reloc_section *rela_dyn_section(Layout *layout);
  Reloc_section *rela_irelative_section(Layout *layout);
  void make_plt_section(Symbol_table *symtab, Layout *layout);
  void make_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym);
  void make_local_ifunc_plt_entry(Symbol_table *symtab, Layout *layout,
                                  Sized_relobj_file<size, false> *relobj,
                                  unsigned int local_sym_index);
  void reserve_tlsdesc_entries(Symbol_table *symtab, Layout *layout);
  unsigned int got_mod_index_entry(Symbol_table *symtab, Layout *layout,
                                   Sized_relobj_file<size, false> *object);
  void define_tls_base_symbol(Symbol_table *symtab, Layout *layout);
  void copy_reloc(Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, false> *object,
                  unsigned int shndx, Output_section *output_section, Symbol *sym,
                  const unsigned char *reloc);

  Output_data_plt_x86_64<size> *plt_section() const {
    mandrel_assert(plt_ != nullptr);
    return plt_;
  }
  Output_data_got_plt_x86_64 *got_plt_section() const {
    mandrel_assert(got_plt_ != nullptr);
    return got_plt_;
  }
  Got_x86_64 *got() const {
    mandrel_assert(got_ != nullptr);
    return got_;
  }
  // The data size of .got, once final.
  uint64_t got_size() const {
    mandrel_assert(got_ != nullptr);
    return got_->data_size();
  }
  unsigned int got_mod_index_offset() const { return got_mod_index_offset_; }
  Output_data_got<64, false> *got_tlsdesc_section() const {
    mandrel_assert(got_tlsdesc_ != nullptr);
    return got_tlsdesc_;
  }

  static tls::Tls_optimization optimize_tls_reloc(bool is_final, int r_type);

  struct Tlsdesc_info {
    Sized_relobj_file<size, false> *object;
    unsigned int r_sym;
  };

  // The applier of one relocation section.
  class Relocate {
   public:
    ~Relocate();
    static section_size_type field_size(unsigned int r_type) { return reloc_field_size(r_type); }
    bool relocate(const Relocate_info<size, false> *relinfo, unsigned int sh_type,
                  Target_x86_64 *target, Output_section *output_section, size_t relnum,
                  const unsigned char *preloc, const Sized_symbol<size> *gsym,
                  const Symbol_value<size> *psymval, unsigned char *view, Address address,
                  section_size_type view_size);

   private:
    void relocate_tls(const Relocate_info<size, false> *relinfo, Target_x86_64 *target,
                      size_t relnum, const unsigned char *preloc, unsigned int r_type,
                      const Sized_symbol<size> *gsym, const Symbol_value<size> *psymval,
                      unsigned char *view, Address address, section_size_type view_size);
    bool tls_range_ok(const Relocate_info<size, false> *relinfo, size_t relnum, off_t r_offset,
                      int64_t before, int64_t after, section_size_type view_size);
    bool tls_segment_missing(const Symbol *gsym) const;
    void tls_gd_to_le(unsigned char *view, Address value);
    void tls_gd_to_ie(unsigned char *view, Address value);
    void tls_ld_to_le(unsigned char *view, bool direct);
    void tls_ie_to_le(unsigned char *view, Address value);
    bool check_gd_sequence(const Relocate_info<size, false> *relinfo, size_t relnum,
                           off_t r_offset, unsigned char *view, section_size_type view_size);
    void report_overflow(const Relocate_info<size, false> *relinfo, size_t relnum, off_t offset,
                         const Sized_symbol<size> *gsym, unsigned int r_sym);

    bool skip_call_tls_get_addr_ = false;
  };

  // The scanner of one relocation section.
  class Scan {
   public:
    void local(Symbol_table *symtab, Layout *layout, Target_x86_64 *target,
               Sized_relobj_file<size, false> *object, unsigned int data_shndx,
               Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
               const vadeda::Sym<size, false> &lsym, bool is_discarded);
    void global(Symbol_table *symtab, Layout *layout, Target_x86_64 *target,
                Sized_relobj_file<size, false> *object, unsigned int data_shndx,
                Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
                Symbol *gsym);
    // Whether a relocation may take a function's address rather than call
    // it, for safe folding.
    static bool local_reloc_may_be_function_pointer(unsigned int r_type) {
      return parameters->options().shared() || possible_function_pointer_reloc(r_type);
    }
    static bool global_reloc_may_be_function_pointer(unsigned int r_type, const Symbol *gsym) {
      if (parameters->options().shared() && gsym->visibility() != vadeda::STV_DEFAULT)
        return true;
      return possible_function_pointer_reloc(r_type);
    }

   private:
    // Position-independent code takes an address with a PC-relative load
    // and calls through PLT32, so PC32 and PC64 count as taking one.
    static bool possible_function_pointer_reloc(unsigned int r_type) {
      switch (r_type) {
        case R_X86_64_PC32:
        case R_X86_64_PC64:
        case R_X86_64_64:
        case R_X86_64_GOT32:
        case R_X86_64_GOTPCREL:
        case R_X86_64_32:
        case R_X86_64_32S:
        case R_X86_64_16:
        case R_X86_64_8:
        case R_X86_64_GOT64:
        case R_X86_64_GOTPCREL64:
        case R_X86_64_GOTPLT64:
        case R_X86_64_GOTPCRELX:
        case R_X86_64_REX_GOTPCRELX:
          return true;
        default:
          return false;
      }
    }
    static void unsupported_reloc_local(Sized_relobj_file<size, false> *object,
                                        unsigned int r_type) {
      object->error("unsupported reloc %u against local symbol", r_type);
    }
    static void unsupported_reloc_global(Sized_relobj_file<size, false> *object,
                                         unsigned int r_type, Symbol *gsym) {
      object->error("unsupported reloc %u against global symbol %s", r_type,
                    gsym->demangled_name().c_str());
    }
    void check_non_pic(Relobj *object, unsigned int r_type, Symbol *gsym);
    bool reloc_needs_plt_for_ifunc(Sized_relobj_file<size, false> *object, unsigned int r_type);

    bool issued_non_pic_error_ = false;
  };

 protected:
  void do_finalize_sections(Layout *layout, const Input_objects *input_objects,
                            Symbol_table *symtab) override;
  std::string do_code_fill(size_t length) const override;
  bool do_is_defined_by_abi(const Symbol *sym) const override {
    return std::strcmp(sym->name(), "__tls_get_addr") == 0;
  }
  bool do_can_check_for_function_pointers() const override {
    return !parameters->options().pie();
  }
  unsigned int do_reloc_symbol_index(void *, unsigned int r_type) const override {
    mandrel_assert(r_type == R_X86_64_TLSDESC);
    return 0;
  }
  uint64_t do_reloc_addend(void *arg, unsigned int r_type, uint64_t) const override;
  void do_calls_non_split(Relobj *object, unsigned int shndx, section_offset_type fnoffset,
                          section_size_type fnsize, const unsigned char *, size_t,
                          unsigned char *view, section_size_type view_size, std::string *from,
                          std::string *to) const override;
  uint64_t do_plt_address_for_global(const Symbol *gsym) const override {
    return plt_section()->address_for_global(gsym);
  }
  uint64_t do_plt_address_for_local(const Relobj *relobj, unsigned int symndx) const override {
    return plt_section()->address_for_local(relobj, symndx);
  }

  virtual Output_data_plt_x86_64<size> *do_make_data_plt(Layout *layout, Got_x86_64 *got,
                                                         Output_data_got_plt_x86_64 *got_plt,
                                                         Output_data_space *got_irelative) {
    return new Output_data_plt_x86_64_standard<size>(layout, 16, got, got_plt, got_irelative);
  }

 private:

  static const Target::Target_info x86_64_info;

  Got_x86_64 *got_ = nullptr;
  Output_data_plt_x86_64<size> *plt_ = nullptr;
  Output_data_got_plt_x86_64 *got_plt_ = nullptr;
  Output_data_space *got_irelative_ = nullptr;
  Got_x86_64 *got_tlsdesc_ = nullptr;
  Symbol *global_offset_table_ = nullptr;
  Reloc_section *rela_dyn_ = nullptr;
  Reloc_section *rela_irelative_ = nullptr;
  unsigned int got_mod_index_offset_ = -1U;
  std::vector<Tlsdesc_info> tlsdesc_reloc_info_;
  bool tls_base_symbol_defined_ = false;
  // Dynamic links: copies of shared objects' data in the executable.
  Copy_relocs<vadeda::SHT_RELA, size, false> copy_relocs_{R_X86_64_COPY};
};

template <>
const Target::Target_info Target_x86_64<64>::x86_64_info = {
    64, false, vadeda::EM_X86_64, false, false, true, true, true, '\0', "/lib/ld64.so.1",
    0x400000, 0x1000, 0x1000, false, 0, 0, vadeda::SHN_X86_64_LCOMMON, 0,
    vadeda::SHF_X86_64_LARGE, nullptr, nullptr, "_start", 32,
};

template <>
const Target::Target_info Target_x86_64<32>::x86_64_info = {
    32, false, vadeda::EM_X86_64, false, false, true, true, true, '\0', "/libx32/ldx32.so.1",
    0x400000, 0x1000, 0x1000, false, 0, 0, vadeda::SHN_X86_64_LCOMMON, 0,
    vadeda::SHF_X86_64_LARGE, nullptr, nullptr, "_start", 32,
};

// The split-stack prologues: the compare of %rsp with the %fs-relative
// stack limit, and the loads of an address below %rsp into %r10 or %r11;
// x32 uses the 32-bit registers.
const char cmp_insn_64[] = "\x64\x48\x3b\x24\x25";
const char lea_r10_insn_64[] = "\x4c\x8d\x94\x24";
const char lea_r11_insn_64[] = "\x4c\x8d\x9c\x24";
const char cmp_insn_32[] = "\x64\x3b\x24\x25";
const char lea_r10_insn_32[] = "\x44\x8d\x94\x24";
const char lea_r11_insn_32[] = "\x44\x8d\x9c\x24";

template <int size>
void Target_x86_64<size>::do_calls_non_split(Relobj *object, unsigned int shndx,
                                             section_offset_type fnoffset,
                                             section_size_type fnsize, const unsigned char *,
                                             size_t, unsigned char *view,
                                             section_size_type view_size, std::string *from,
                                             std::string *to) const {
  static const X86_split_stack_prologue prologue_64 = {
      cmp_insn_64, 5, 9, {lea_r10_insn_64, lea_r11_insn_64}, 4};
  static const X86_split_stack_prologue prologue_32 = {
      cmp_insn_32, 4, 8, {lea_r10_insn_32, lea_r11_insn_32}, 4};
  x86_calls_non_split(size == 64 ? prologue_64 : prologue_32, *this, object, shndx, fnoffset,
                      fnsize, view, view_size, from, to);
}

template <int size>
std::string Target_x86_64<size>::do_code_fill(size_t length) const {
  if (length >= 16) {
    // A jump over the gap, then no-ops.
    std::string jmp(5, '\0');
    jmp[0] = static_cast<char>(0xe9);
    const uint32_t disp = static_cast<uint32_t>(length - 5);
    for (int i = 0; i < 4; ++i) jmp[1 + i] = static_cast<char>(disp >> (8 * i));
    return jmp + std::string(length - 5, static_cast<char>(0x90));
  }
  static const char nops[16][16] = {
      {},
      {'\x90'},
      {'\x66', '\x90'},
      {'\x0f', '\x1f', '\x00'},
      {'\x0f', '\x1f', '\x40', '\x00'},
      {'\x0f', '\x1f', '\x44', '\x00', '\x00'},
      {'\x66', '\x0f', '\x1f', '\x44', '\x00', '\x00'},
      {'\x0f', '\x1f', '\x80', '\x00', '\x00', '\x00', '\x00'},
      {'\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00',
       '\x00'},
      {'\x66', '\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00',
       '\x00', '\x00'},
      {'\x66', '\x66', '\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00',
       '\x00', '\x00', '\x00'},
      {'\x66', '\x66', '\x66', '\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00',
       '\x00', '\x00', '\x00', '\x00'},
  };
  return std::string(nops[length], length);
}

// The sections made on first need.

template <int size>
Got_x86_64 *Target_x86_64<size>::got_section(Symbol_table *symtab, Layout *layout) {
  if (got_ != nullptr) return got_;
  mandrel_assert(symtab != nullptr && layout != nullptr);
  const bool now = parameters->options().now();
  got_ = new Got_x86_64();
  layout->add_output_section_data(".got", vadeda::SHT_PROGBITS,
                                  vadeda::SHF_ALLOC | vadeda::SHF_WRITE, got_,
                                  now ? ORDER_RELRO : ORDER_RELRO_LAST, true);
  got_plt_ = new Output_data_got_plt_x86_64(layout);
  layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS,
                                  vadeda::SHF_ALLOC | vadeda::SHF_WRITE, got_plt_,
                                  now ? ORDER_RELRO : ORDER_NON_RELRO_FIRST, now);
  // The three reserved words; without -z now the RELRO region still
  // covers them although .got.plt itself is not RELRO.
  got_plt_->set_current_data_size(24);
  if (!now) *layout->increase_relro() += 24;
  global_offset_table_ = symtab->define_in_output_data(
      "_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED, got_plt_, 0, 0,
      vadeda::STT_OBJECT, vadeda::STB_LOCAL, vadeda::STV_HIDDEN, 0, false, false);
  got_irelative_ = new Output_data_space(8, "** GOT IRELATIVE PLT");
  layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS,
                                  vadeda::SHF_ALLOC | vadeda::SHF_WRITE, got_irelative_,
                                  now ? ORDER_RELRO : ORDER_NON_RELRO_FIRST, now);
  got_tlsdesc_ = new Got_x86_64();
  layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS,
                                  vadeda::SHF_ALLOC | vadeda::SHF_WRITE, got_tlsdesc_,
                                  now ? ORDER_RELRO : ORDER_NON_RELRO_FIRST, now);
  return got_;
}

template <int size>
typename Target_x86_64<size>::Reloc_section *Target_x86_64<size>::rela_dyn_section(
    Layout *layout) {
  if (rela_dyn_ == nullptr) {
    mandrel_assert(layout != nullptr);
    rela_dyn_ = new Reloc_section(parameters->options().combreloc());
    layout->add_output_section_data(".rela.dyn", vadeda::SHT_RELA, vadeda::SHF_ALLOC, rela_dyn_,
                                    ORDER_DYNAMIC_RELOCS, false);
  }
  return rela_dyn_;
}

template <int size>
typename Target_x86_64<size>::Reloc_section *Target_x86_64<size>::rela_irelative_section(
    Layout *layout) {
  if (rela_irelative_ == nullptr) {
    // After the other dynamic relocations, in the same output section.
    rela_dyn_section(layout);
    rela_irelative_ = new Reloc_section(false);
    layout->add_output_section_data(".rela.dyn", vadeda::SHT_RELA, vadeda::SHF_ALLOC,
                                    rela_irelative_, ORDER_DYNAMIC_RELOCS, false);
    mandrel_assert(rela_dyn_->output_section() == rela_irelative_->output_section());
  }
  return rela_irelative_;
}

template <int size>
void Target_x86_64<size>::make_plt_section(Symbol_table *symtab, Layout *layout) {
  if (plt_ != nullptr) return;
  got_section(symtab, layout);
  plt_ = do_make_data_plt(layout, got_, got_plt_, got_irelative_);
  Output_section *os = layout->add_output_section_data(
      ".plt", vadeda::SHT_PROGBITS, vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR, plt_, ORDER_PLT,
      false);
  plt_->rela_plt()->output_section()->set_info_section(os);
}

template <int size>
void Target_x86_64<size>::make_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
  if (gsym->has_plt_offset()) return;
  if (plt_ == nullptr) make_plt_section(symtab, layout);
  plt_->add_entry(symtab, layout, gsym);
}

template <int size>
void Target_x86_64<size>::make_local_ifunc_plt_entry(Symbol_table *symtab, Layout *layout,
                                                     Sized_relobj_file<size, false> *relobj,
                                                     unsigned int local_sym_index) {
  if (relobj->local_has_plt_offset(local_sym_index)) return;
  if (plt_ == nullptr) make_plt_section(symtab, layout);
  const unsigned int plt_offset =
      plt_->add_local_ifunc_entry(symtab, layout, relobj, local_sym_index);
  relobj->set_local_plt_offset(local_sym_index, plt_offset);
}

template <int size>
void Target_x86_64<size>::reserve_tlsdesc_entries(Symbol_table *symtab, Layout *layout) {
  if (plt_ == nullptr) make_plt_section(symtab, layout);
  if (!plt_->has_tlsdesc_entry()) {
    // The one GOT word that the PLT's TLS descriptor entry jumps through.
    got_section(symtab, layout);
    plt_->reserve_tlsdesc_entry(got_->add_constant(0));
  }
}

template <int size>
unsigned int Target_x86_64<size>::got_mod_index_entry(Symbol_table *symtab, Layout *layout,
                                                      Sized_relobj_file<size, false> *object) {
  if (got_mod_index_offset_ != -1U) return got_mod_index_offset_;
  mandrel_assert(symtab != nullptr && layout != nullptr && object != nullptr);
  Reloc_section *rela_dyn = rela_dyn_section(layout);
  Got_x86_64 *got = got_section(symtab, layout);
  const unsigned int got_offset = got->add_constant(0);
  rela_dyn->add_local(object, 0, R_X86_64_DTPMOD64, got, got_offset, 0);
  got->add_constant(0);
  got_mod_index_offset_ = got_offset;
  return got_offset;
}

template <int size>
void Target_x86_64<size>::define_tls_base_symbol(Symbol_table *symtab, Layout *layout) {
  if (tls_base_symbol_defined_) return;
  Output_segment *tls_segment = layout->tls_segment();
  if (tls_segment != nullptr) {
    const bool is_exec = !parameters->options().shared() && !parameters->options().relocatable();
    symtab->define_in_output_segment("_TLS_MODULE_BASE_", nullptr, Symbol_table::PREDEFINED,
                                     tls_segment, 0, 0, vadeda::STT_TLS, vadeda::STB_LOCAL,
                                     vadeda::STV_HIDDEN, 0,
                                     is_exec ? Symbol::SEGMENT_END : Symbol::SEGMENT_START, true);
  }
  tls_base_symbol_defined_ = true;
}

template <int size>
void Target_x86_64<size>::copy_reloc(Symbol_table *symtab, Layout *layout,
                                     Sized_relobj_file<size, false> *object, unsigned int shndx,
                                     Output_section *output_section, Symbol *sym,
                                     const unsigned char *reloc) {
  copy_relocs_.copy_reloc(symtab, layout, static_cast<Sized_symbol<size> *>(sym), object, shndx,
                          output_section, Classify_reloc::get_r_type(reloc),
                          Classify_reloc::get_r_offset(reloc),
                          Classify_reloc::get_r_addend(reloc), rela_dyn_section(layout));
}

template <int size>
uint64_t Target_x86_64<size>::do_reloc_addend(void *arg, unsigned int r_type, uint64_t) const {
  mandrel_assert(r_type == R_X86_64_TLSDESC);
  const uintptr_t intarg = reinterpret_cast<uintptr_t>(arg);
  mandrel_assert(intarg < tlsdesc_reloc_info_.size());
  const Tlsdesc_info &ti = tlsdesc_reloc_info_[intarg];
  const Symbol_value<size> *psymval = ti.object->local_symbol(ti.r_sym);
  mandrel_assert(psymval->is_tls_symbol());
  return psymval->value(ti.object, 0);
}

template <int size>
void Target_x86_64<size>::do_finalize_sections(Layout *layout, const Input_objects *,
                                               Symbol_table *symtab) {
  if (copy_relocs_.any_saved_relocs()) copy_relocs_.emit(rela_dyn_section(layout));
  if (global_offset_table_ != nullptr)
    static_cast<Sized_symbol<size> *>(global_offset_table_)
        ->set_symsize(got_plt_->current_data_size());
  if (parameters->doing_static_link() && (plt_ == nullptr || !plt_->has_irelative_section())) {
    // A start-up routine that walks the IRELATIVE relocations between these
    // finds none.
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

template <int size>
tls::Tls_optimization Target_x86_64<size>::optimize_tls_reloc(bool is_final, int r_type) {
  if (parameters->options().shared()) return tls::TLSOPT_NONE;
  switch (r_type) {
    case R_X86_64_DTPOFF64:
    case R_X86_64_TLSLD:
    case R_X86_64_DTPOFF32:
      return tls::TLSOPT_TO_LE;
    case R_X86_64_TLSGD:
    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_TO_IE;
    case R_X86_64_GOTTPOFF:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_NONE;
    case R_X86_64_TPOFF32:
      return tls::TLSOPT_NONE;
    default:
      mandrel_unreachable();
  }
}

template <int size>
void Target_x86_64<size>::Scan::check_non_pic(Relobj *object, unsigned int r_type,
                                              Symbol *gsym) {
  if (issued_non_pic_error_) return;
  switch (r_type) {
    case R_X86_64_64:
    case R_X86_64_COPY:
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
    case R_X86_64_RELATIVE:
    case R_X86_64_DTPMOD64:
    case R_X86_64_DTPOFF64:
    case R_X86_64_TPOFF64:
    case R_X86_64_IRELATIVE:
      return;
    case R_X86_64_32:
      if (size == 32) return;
      if (gsym == nullptr)
        object->error("requires dynamic R_X86_64_32 reloc which may overflow at runtime; "
                      "recompile with -fPIC");
      else
        object->error("requires dynamic %s reloc against '%s' which may overflow at runtime; "
                      "recompile with -fPIC",
                      "R_X86_64_32", gsym->name());
      break;
    case R_X86_64_PC32:
    case R_X86_64_PC32_BND:
      if (gsym == nullptr ||
          (!gsym->is_from_dynobj() && !gsym->is_undefined() && !gsym->is_preemptible()))
        return;
      object->error("requires dynamic %s reloc against '%s' which may overflow at runtime; "
                    "recompile with -fPIC",
                    r_type == R_X86_64_PC32 ? "R_X86_64_PC32" : "R_X86_64_PC32_BND",
                    gsym->name());
      break;
    default:
      object->error("requires unsupported dynamic reloc %u; recompile with -fPIC", r_type);
      break;
  }
  issued_non_pic_error_ = true;
}

template <int size>
bool Target_x86_64<size>::Scan::reloc_needs_plt_for_ifunc(Sized_relobj_file<size, false> *object,
                                                          unsigned int r_type) {
  const int flags = get_reference_flags(r_type);
  if (flags & Symbol::TLS_REF)
    object->error("unsupported TLS reloc %u for IFUNC symbol", r_type);
  return flags != 0;
}

template <int size>
void Target_x86_64<size>::Scan::local(Symbol_table *symtab, Layout *layout,
                                      Target_x86_64 *target,
                                      Sized_relobj_file<size, false> *object,
                                      unsigned int data_shndx, Output_section *output_section,
                                      const unsigned char *reloc, unsigned int r_type,
                                      const vadeda::Sym<size, false> &lsym, bool is_discarded) {
  if (is_discarded) return;
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool is_ifunc = lsym.get_st_type() == vadeda::STT_GNU_IFUNC;
  if (is_ifunc && reloc_needs_plt_for_ifunc(object, r_type))
    target->make_local_ifunc_plt_entry(symtab, layout, object, r_sym);
  const bool pic = parameters->options().shared() || parameters->options().pie();

  switch (r_type) {
    case R_X86_64_NONE:
    case R_X86_64_PC32:
    case R_X86_64_PLT32:
    case R_X86_64_PC16:
    case R_X86_64_PC8:
    case R_X86_64_PC64:
    case R_X86_64_PC32_BND:
    case R_X86_64_PLT32_BND:
    case R_X86_64_GNU_VTINHERIT:
    case R_X86_64_GNU_VTENTRY:
      break;

    case R_X86_64_64:
      if (pic)
        target->rela_dyn_section(layout)->add_local_relative(
            object, r_sym, size == 32 ? R_X86_64_RELATIVE64 : R_X86_64_RELATIVE, output_section,
            data_shndx, r_offset, r_addend, is_ifunc);
      break;

    case R_X86_64_32:
    case R_X86_64_32S:
    case R_X86_64_16:
    case R_X86_64_8:
      if (!pic) break;
      if (size == 32 && r_type == R_X86_64_32) {
        target->rela_dyn_section(layout)->add_local_relative(
            object, r_sym, R_X86_64_RELATIVE, output_section, data_shndx, r_offset, r_addend,
            is_ifunc);
        break;
      }
      check_non_pic(object, r_type, nullptr);
      if (lsym.get_st_type() != vadeda::STT_SECTION) {
        target->rela_dyn_section(layout)->add_local(object, r_sym, r_type, output_section,
                                                    data_shndx, r_offset, r_addend);
      } else {
        bool is_ordinary;
        const unsigned int shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(),
                                                            &is_ordinary);
        if (!is_ordinary || shndx >= object->shnum()) {
          object->error("section symbol %u has bad shndx %u", r_sym, shndx);
          break;
        }
        target->rela_dyn_section(layout)->add_local_section(object, shndx, r_type,
                                                            output_section, data_shndx,
                                                            r_offset, r_addend);
      }
      break;

    case R_X86_64_GOT32:
    case R_X86_64_GOTPCREL:
    case R_X86_64_GOT64:
    case R_X86_64_GOTPCREL64:
    case R_X86_64_GOTPLT64:
    case R_X86_64_GOTPCRELX:
    case R_X86_64_REX_GOTPCRELX: {
      Got_x86_64 *got = target->got_section(symtab, layout);
      if ((r_type == R_X86_64_GOTPCREL || r_type == R_X86_64_GOTPCRELX ||
           r_type == R_X86_64_REX_GOTPCRELX) &&
          r_offset >= 2 && !is_ifunc) {
        // A load from the GOT becomes an address computation: no entry.
        Lazy_view<size> view(object, data_shndx);
        if (view[r_offset - 2] == 0x8b) break;
      }
      const bool is_new = is_ifunc ? got->add_local_plt(object, r_sym, GOT_TYPE_STANDARD)
                                   : got->add_local(object, r_sym, GOT_TYPE_STANDARD);
      if (is_new && pic) {
        Reloc_section *rela_dyn = target->rela_dyn_section(layout);
        const unsigned int got_offset = object->local_got_offset(r_sym, GOT_TYPE_STANDARD);
        if (r_type == R_X86_64_GOT32) {
          check_non_pic(object, R_X86_64_GOT32, nullptr);
          rela_dyn->add_local(object, r_sym, R_X86_64_GOT32, got, got_offset, 0);
        } else {
          rela_dyn->add_local_relative(object, r_sym, R_X86_64_RELATIVE, got, got_offset, 0,
                                       is_ifunc);
        }
      }
      break;
    }

    case R_X86_64_GOTOFF64:
    case R_X86_64_GOTPC32:
    case R_X86_64_GOTPC64:
    case R_X86_64_PLTOFF64:
      target->got_section(symtab, layout);
      break;

    case R_X86_64_COPY:
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
    case R_X86_64_RELATIVE:
    case R_X86_64_DTPMOD64:
    case R_X86_64_TPOFF64:
    case R_X86_64_TLSDESC:
    case R_X86_64_IRELATIVE:
      object->error("unexpected reloc %u in object file", r_type);
      break;

    case R_X86_64_TLSGD:
    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
    case R_X86_64_TLSLD:
    case R_X86_64_GOTTPOFF:
    case R_X86_64_TPOFF32:
    case R_X86_64_DTPOFF32:
    case R_X86_64_DTPOFF64: {
      const bool shared = parameters->options().shared();
      const tls::Tls_optimization optimized_type = optimize_tls_reloc(!shared, r_type);
      switch (r_type) {
        case R_X86_64_TLSGD:
          if (optimized_type == tls::TLSOPT_NONE) {
            bool is_ordinary;
            const unsigned int shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(),
                                                                &is_ordinary);
            if (!is_ordinary || shndx >= object->shnum()) {
              object->error("local symbol %u has bad shndx %u", r_sym, shndx);
              break;
            }
            target->got_section(symtab, layout)
                ->add_local_pair_with_rel(object, r_sym, shndx, GOT_TYPE_TLS_PAIR,
                                          target->rela_dyn_section(layout), R_X86_64_DTPMOD64);
          }
          break;
        case R_X86_64_GOTPC32_TLSDESC:
          target->define_tls_base_symbol(symtab, layout);
          if (optimized_type == tls::TLSOPT_NONE) {
            target->reserve_tlsdesc_entries(symtab, layout);
            target->got_section(symtab, layout);
            Got_x86_64 *got_tlsdesc = target->got_tlsdesc_section();
            if (!object->local_has_got_offset(r_sym, GOT_TYPE_TLS_DESC)) {
              const unsigned int got_offset = got_tlsdesc->add_constant_pair(0, 0);
              object->set_local_got_offset(r_sym, GOT_TYPE_TLS_DESC, got_offset);
              target->tlsdesc_reloc_info_.push_back(Tlsdesc_info{object, r_sym});
              const uintptr_t index = target->tlsdesc_reloc_info_.size() - 1;
              target->plt_section()->rela_tlsdesc(layout)->add_target_specific(
                  R_X86_64_TLSDESC, reinterpret_cast<void *>(index), got_tlsdesc, got_offset,
                  0);
            }
          }
          break;
        case R_X86_64_TLSDESC_CALL:
          break;
        case R_X86_64_TLSLD:
          if (optimized_type == tls::TLSOPT_NONE)
            target->got_mod_index_entry(symtab, layout, object);
          break;
        case R_X86_64_DTPOFF32:
        case R_X86_64_DTPOFF64:
          break;
        case R_X86_64_GOTTPOFF:
          layout->set_has_static_tls();
          if (optimized_type == tls::TLSOPT_NONE)
            target->got_section(symtab, layout)
                ->add_local_with_rel(object, r_sym, GOT_TYPE_TLS_OFFSET,
                                     target->rela_dyn_section(layout), R_X86_64_TPOFF64);
          break;
        case R_X86_64_TPOFF32:
          layout->set_has_static_tls();
          if (shared) unsupported_reloc_local(object, r_type);
          break;
      }
      break;
    }

    default:
      unsupported_reloc_local(object, r_type);
      break;
  }
}

template <int size>
void Target_x86_64<size>::Scan::global(Symbol_table *symtab, Layout *layout,
                                       Target_x86_64 *target,
                                       Sized_relobj_file<size, false> *object,
                                       unsigned int data_shndx, Output_section *output_section,
                                       const unsigned char *reloc, unsigned int r_type,
                                       Symbol *gsym) {
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool shared = parameters->options().shared();
  const bool pic = shared || parameters->options().pie();
  if (gsym->type() == vadeda::STT_GNU_IFUNC && reloc_needs_plt_for_ifunc(object, r_type) &&
      !gsym->has_plt_offset())
    target->make_plt_entry(symtab, layout, gsym);

  switch (r_type) {
    case R_X86_64_NONE:
    case R_X86_64_GNU_VTINHERIT:
    case R_X86_64_GNU_VTENTRY:
      break;

    case R_X86_64_64:
    case R_X86_64_32:
    case R_X86_64_32S:
    case R_X86_64_16:
    case R_X86_64_8: {
      if (gsym->needs_plt_entry()) {
        target->make_plt_entry(symtab, layout, gsym);
        if (gsym->is_from_dynobj() && !shared) gsym->set_needs_dynsym_value();
      }
      if (!gsym->needs_dynamic_reloc(get_reference_flags(r_type))) break;
      if (!pic && gsym->may_need_copy_reloc()) {
        target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
        break;
      }
      // The type that may become relative: the address-sized one.
      const unsigned int relative_type = size == 32 ? R_X86_64_32 : R_X86_64_64;
      if (r_type == relative_type) {
        if (gsym->type() == vadeda::STT_GNU_IFUNC && gsym->can_use_relative_reloc(false) &&
            !gsym->is_from_dynobj() && !gsym->is_undefined() && !gsym->is_preemptible()) {
          target->rela_irelative_section(layout)->add_symbolless_global_addend(
              gsym, R_X86_64_IRELATIVE, output_section, object, data_shndx, r_offset, r_addend);
          break;
        }
        if (gsym->can_use_relative_reloc(false)) {
          target->rela_dyn_section(layout)->add_global_relative(
              gsym, R_X86_64_RELATIVE, output_section, object, data_shndx, r_offset, r_addend,
              false);
          break;
        }
      }
      check_non_pic(object, r_type, gsym);
      target->rela_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                   data_shndx, r_offset, r_addend);
      break;
    }

    case R_X86_64_PC32:
    case R_X86_64_PC16:
    case R_X86_64_PC8:
    case R_X86_64_PC64:
    case R_X86_64_PC32_BND:
      if (gsym->needs_plt_entry()) target->make_plt_entry(symtab, layout, gsym);
      if (gsym->needs_dynamic_reloc(Symbol::RELATIVE_REF)) {
        if (!shared && !parameters->options().relocatable() && gsym->may_need_copy_reloc()) {
          target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
        } else {
          check_non_pic(object, r_type, gsym);
          target->rela_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                       data_shndx, r_offset, r_addend);
        }
      }
      break;

    case R_X86_64_PLT32:
    case R_X86_64_PLT32_BND:
      if (gsym->final_value_is_known()) break;
      if (gsym->is_defined() && !gsym->is_from_dynobj() && !gsym->is_preemptible()) break;
      target->make_plt_entry(symtab, layout, gsym);
      break;

    case R_X86_64_GOT32:
    case R_X86_64_GOTPCREL:
    case R_X86_64_GOT64:
    case R_X86_64_GOTPCREL64:
    case R_X86_64_GOTPLT64:
    case R_X86_64_GOTPCRELX:
    case R_X86_64_REX_GOTPCRELX: {
      Got_x86_64 *got = target->got_section(symtab, layout);
      const bool is_ifunc = gsym->type() == vadeda::STT_GNU_IFUNC;
      const bool resolved_locally = !is_ifunc && !gsym->is_undefined() &&
                                    !gsym->is_from_dynobj() && !gsym->is_preemptible();
      if (r_offset >= 2) {
        Lazy_view<size> view(object, data_shndx);
        if ((r_type == R_X86_64_GOTPCREL || r_type == R_X86_64_GOTPCRELX ||
             r_type == R_X86_64_REX_GOTPCRELX) &&
            resolved_locally &&
            !(gsym->visibility() == vadeda::STV_PROTECTED && shared) &&
            std::strcmp(gsym->name(), "_DYNAMIC") != 0 && view[r_offset - 2] == 0x8b)
          break;
        if (r_type == R_X86_64_GOTPCRELX && resolved_locally && view[r_offset - 2] == 0xff &&
            (view[r_offset - 1] == 0x15 || view[r_offset - 1] == 0x25))
          break;
      }
      if (gsym->final_value_is_known()) {
        if (is_ifunc)
          got->add_global_plt(gsym, GOT_TYPE_STANDARD);
        else
          got->add_global(gsym, GOT_TYPE_STANDARD);
        break;
      }
      Reloc_section *rela_dyn = target->rela_dyn_section(layout);
      if (gsym->is_from_dynobj() || gsym->is_undefined() || gsym->is_preemptible() || is_ifunc ||
          (gsym->visibility() == vadeda::STV_PROTECTED && shared)) {
        got->add_global_with_rel(gsym, GOT_TYPE_STANDARD, rela_dyn, R_X86_64_GLOB_DAT);
      } else if (got->add_global(gsym, GOT_TYPE_STANDARD)) {
        rela_dyn->add_global_relative(gsym, R_X86_64_RELATIVE, got,
                                      gsym->got_offset(GOT_TYPE_STANDARD), 0, false);
      }
      break;
    }

    case R_X86_64_GOTOFF64:
    case R_X86_64_GOTPC32:
    case R_X86_64_GOTPC64:
      target->got_section(symtab, layout);
      break;
    case R_X86_64_PLTOFF64:
      target->got_section(symtab, layout);
      if (!gsym->final_value_is_known()) target->make_plt_entry(symtab, layout, gsym);
      break;

    case R_X86_64_COPY:
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
    case R_X86_64_RELATIVE:
    case R_X86_64_DTPMOD64:
    case R_X86_64_TPOFF64:
    case R_X86_64_TLSDESC:
    case R_X86_64_IRELATIVE:
      object->error("unexpected reloc %u in object file", r_type);
      break;

    case R_X86_64_TLSGD:
    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
    case R_X86_64_TLSLD:
    case R_X86_64_GOTTPOFF:
    case R_X86_64_TPOFF32:
    case R_X86_64_DTPOFF32:
    case R_X86_64_DTPOFF64: {
      // An undefined weak TLS symbol in an executable resolves to local
      // exec.
      bool is_final = gsym->final_value_is_known();
      if (r_type == R_X86_64_GOTTPOFF && gsym->is_undefined() && !shared &&
          !parameters->options().relocatable())
        is_final = true;
      const tls::Tls_optimization optimized_type = optimize_tls_reloc(is_final, r_type);
      switch (r_type) {
        case R_X86_64_TLSGD:
          if (optimized_type == tls::TLSOPT_NONE)
            target->got_section(symtab, layout)
                ->add_global_pair_with_rel(gsym, GOT_TYPE_TLS_PAIR,
                                           target->rela_dyn_section(layout), R_X86_64_DTPMOD64,
                                           R_X86_64_DTPOFF64);
          else if (optimized_type == tls::TLSOPT_TO_IE)
            target->got_section(symtab, layout)
                ->add_global_with_rel(gsym, GOT_TYPE_TLS_OFFSET,
                                      target->rela_dyn_section(layout), R_X86_64_TPOFF64);
          break;
        case R_X86_64_GOTPC32_TLSDESC:
          target->define_tls_base_symbol(symtab, layout);
          if (optimized_type == tls::TLSOPT_NONE) {
            target->reserve_tlsdesc_entries(symtab, layout);
            target->got_section(symtab, layout);
            target->got_tlsdesc_section()->add_global_pair_with_rel(
                gsym, GOT_TYPE_TLS_DESC, target->plt_section()->rela_tlsdesc(layout),
                R_X86_64_TLSDESC, 0);
          } else if (optimized_type == tls::TLSOPT_TO_IE) {
            target->got_section(symtab, layout)
                ->add_global_with_rel(gsym, GOT_TYPE_TLS_OFFSET,
                                      target->rela_dyn_section(layout), R_X86_64_TPOFF64);
          }
          break;
        case R_X86_64_TLSDESC_CALL:
          break;
        case R_X86_64_TLSLD:
          if (optimized_type == tls::TLSOPT_NONE)
            target->got_mod_index_entry(symtab, layout, object);
          break;
        case R_X86_64_DTPOFF32:
        case R_X86_64_DTPOFF64:
          break;
        case R_X86_64_GOTTPOFF:
          layout->set_has_static_tls();
          if (optimized_type == tls::TLSOPT_NONE)
            target->got_section(symtab, layout)
                ->add_global_with_rel(gsym, GOT_TYPE_TLS_OFFSET,
                                      target->rela_dyn_section(layout), R_X86_64_TPOFF64);
          break;
        case R_X86_64_TPOFF32:
          layout->set_has_static_tls();
          if (shared) unsupported_reloc_global(object, r_type, gsym);
          break;
      }
      break;
    }

    default:
      unsupported_reloc_global(object, r_type, gsym);
      break;
  }
}

template <int size>
void Target_x86_64<size>::scan_relocs(Symbol_table *symtab, Layout *layout,
                                      Sized_relobj_file<size, false> *object,
                                      unsigned int data_shndx, unsigned int sh_type,
                                      const unsigned char *prelocs, size_t reloc_count,
                                      Output_section *output_section,
                                      bool needs_special_offset_handling,
                                      size_t local_symbol_count,
                                      const unsigned char *plocal_symbols) {
  if (sh_type == vadeda::SHT_REL) {
    mandrel_error("%s: unsupported REL reloc section", object->name().c_str());
    return;
  }
  mandrel::scan_relocs<size, false, Target_x86_64<size>, Scan, Classify_reloc>(
      symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
      needs_special_offset_handling, local_symbol_count, plocal_symbols);
}

// Relocation application.

template <int size>
void Target_x86_64<size>::relocate_section(const Relocate_info<size, false> *relinfo,
                                           unsigned int sh_type, const unsigned char *prelocs,
                                           size_t reloc_count, Output_section *output_section,
                                           bool needs_special_offset_handling,
                                           unsigned char *view, Address address,
                                           section_size_type view_size,
                                           const Reloc_symbol_changes *reloc_symbol_changes) {
  mandrel_assert(sh_type == vadeda::SHT_RELA);
  mandrel::relocate_section<size, false, Target_x86_64<size>, Relocate, Default_comdat_behavior,
                            Classify_reloc>(relinfo, this, prelocs, reloc_count, output_section,
                                            needs_special_offset_handling, view, address,
                                            view_size, reloc_symbol_changes);
}

template <int size>
void Target_x86_64<size>::apply_relocation(const Relocate_info<size, false> *relinfo,
                                           Address r_offset, unsigned int r_type,
                                           Addend r_addend, const Symbol *gsym,
                                           unsigned char *view, Address address,
                                           section_size_type view_size) {
  unsigned char reloc_buffer[vadeda::Elf_sizes<size>::rela_size];
  vadeda::Rela_write<size, false> reloc_write(reloc_buffer);
  reloc_write.put_r_offset(r_offset);
  reloc_write.put_r_info(vadeda::elf_r_info<size>(0, r_type));
  reloc_write.put_r_addend(r_addend);
  const Sized_symbol<size> *sym = static_cast<const Sized_symbol<size> *>(gsym);
  Symbol_value<size> symval;
  mandrel_assert(sym->has_symtab_index() && sym->symtab_index() != -1U);
  symval.set_output_symtab_index(sym->symtab_index());
  symval.set_output_value(sym->value());
  if (sym->type() == vadeda::STT_TLS) symval.set_is_tls_symbol();
  if (sym->type() == vadeda::STT_GNU_IFUNC) symval.set_is_ifunc_symbol();
  Relocate relocate;
  section_size_type rest = r_offset < view_size ? view_size - r_offset : 0;
  relocate.relocate(relinfo, vadeda::SHT_RELA, this, nullptr, -1U, reloc_buffer, sym, &symval,
                    r_offset < view_size && reloc_field_size(r_type) <= rest ? view + r_offset
                                                                              : nullptr,
                    address + r_offset, view_size);
}

template <int size>
Target_x86_64<size>::Relocate::~Relocate() {
  if (skip_call_tls_get_addr_) mandrel_error("missing expected TLS relocation");
}

template <int size>
void Target_x86_64<size>::Relocate::report_overflow(const Relocate_info<size, false> *relinfo,
                                                    size_t relnum, off_t offset,
                                                    const Sized_symbol<size> *gsym,
                                                    unsigned int r_sym) {
  if (gsym == nullptr)
    mandrel_error_at_location(relinfo, relnum, offset,
                              "relocation overflow: reference to local symbol %u in %s", r_sym,
                              relinfo->object->name().c_str());
  else if (gsym->is_defined() && gsym->source() == Symbol::FROM_OBJECT)
    mandrel_error_at_location(relinfo, relnum, offset,
                              "relocation overflow: reference to '%s' defined in %s",
                              gsym->name(), gsym->object()->name().c_str());
  else
    mandrel_error_at_location(relinfo, relnum, offset, "relocation overflow: reference to '%s'",
                              gsym->name());
}

template <int size>
bool Target_x86_64<size>::Relocate::relocate(const Relocate_info<size, false> *relinfo,
                                             unsigned int, Target_x86_64 *target,
                                             Output_section *, size_t relnum,
                                             const unsigned char *preloc,
                                             const Sized_symbol<size> *gsym,
                                             const Symbol_value<size> *psymval,
                                             unsigned char *view, Address address,
                                             section_size_type view_size) {
  typedef Relocate_functions<size, false> Reloc_funcs;
  const unsigned int r_type = Classify_reloc::get_r_type(preloc);
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const Addend addend = Classify_reloc::get_r_addend(preloc);

  if (skip_call_tls_get_addr_) {
    if ((r_type == R_X86_64_PC32 || r_type == R_X86_64_PLT32 || r_type == R_X86_64_PC32_BND ||
         r_type == R_X86_64_PLT32_BND || r_type == R_X86_64_GOTPCRELX) &&
        gsym != nullptr && std::strcmp(gsym->name(), "__tls_get_addr") == 0) {
      skip_call_tls_get_addr_ = false;
      return false;
    }
    mandrel_error_at_location(relinfo, relnum, r_offset, "missing expected TLS relocation");
  }
  if (view == nullptr) return true;

  Sized_relobj_file<size, false> *object = relinfo->object;
  Symbol_value<size> symval;
  if (gsym != nullptr && gsym->use_plt_offset(get_reference_flags(r_type))) {
    symval.set_output_value(static_cast<Address>(target->plt_address_for_global(gsym)));
    psymval = &symval;
  } else if (gsym == nullptr && psymval->is_ifunc_symbol() && object->local_has_plt_offset(r_sym)) {
    symval.set_output_value(static_cast<Address>(target->plt_address_for_local(object, r_sym)));
    psymval = &symval;
  }

  // The address of a GOT entry comes from .got's own address, whatever
  // lies between it and .got.plt.
  auto got_entry_address = [&](unsigned int got_type) -> Address {
    const unsigned int off = gsym != nullptr ? gsym->got_offset(got_type)
                                             : object->local_got_offset(r_sym, got_type);
    return static_cast<Address>(target->got()->address() + off);
  };
  auto gotplt_address = [&]() -> Address {
    return static_cast<Address>(target->got_plt_section()->address());
  };
  const Address A = static_cast<Address>(addend);
  const Address P = address;

  typename Reloc_funcs::Reloc_status status = Reloc_funcs::RELOC_OK;
  switch (r_type) {
    case R_X86_64_NONE:
    case R_X86_64_GNU_VTINHERIT:
    case R_X86_64_GNU_VTENTRY:
      break;

    case R_X86_64_64:
      Reloc_funcs::template rel<64>(view, object, psymval, addend, Reloc_funcs::CHECK_NONE);
      break;

    case R_X86_64_PC32:
    case R_X86_64_PC32_BND:
    case R_X86_64_PLT32:
    case R_X86_64_PLT32_BND: {
      // A negative addend reaches outside the datum, not into another
      // merged piece.
      const Address v = addend < 0 ? psymval->value(object, 0) + A : psymval->value(object, A);
      Reloc_funcs::template store<32>(view, v - P, Reloc_funcs::CHECK_NONE);
      const int64_t d = size == 64 ? static_cast<int64_t>(static_cast<uint64_t>(v - P))
                                   : static_cast<int64_t>(static_cast<uint64_t>(v)) -
                                         static_cast<int64_t>(static_cast<uint64_t>(P));
      if (d < INT32_MIN || d > INT32_MAX) status = Reloc_funcs::RELOC_OVERFLOW;
      break;
    }

    case R_X86_64_GOT32:
      Reloc_funcs::template store<32>(view, got_entry_address(GOT_TYPE_STANDARD) -
                                                gotplt_address() + A,
                                      Reloc_funcs::CHECK_NONE);
      break;

    case R_X86_64_GOTPCREL:
    case R_X86_64_GOTPCRELX:
    case R_X86_64_REX_GOTPCRELX: {
      if (r_offset >= 2) {
        const bool resolved_locally =
            gsym != nullptr && gsym->type() != vadeda::STT_GNU_IFUNC && !gsym->is_undefined() &&
            !gsym->is_from_dynobj() && !gsym->is_preemptible();
        if (gsym != nullptr) {
          if (resolved_locally &&
              !(gsym->visibility() == vadeda::STV_PROTECTED && parameters->options().shared()) &&
              std::strcmp(gsym->name(), "_DYNAMIC") != 0 && view[-2] == 0x8b) {
            view[-2] = 0x8d;
            Reloc_funcs::template pcrel<32>(view, object, psymval, addend, P,
                                            Reloc_funcs::CHECK_NONE);
            break;
          }
          if (r_type == R_X86_64_GOTPCRELX && resolved_locally && view[-2] == 0xff) {
            if (view[-1] == 0x15) {
              view[-2] = 0x67;
              view[-1] = 0xe8;
              Reloc_funcs::template pcrel<32>(view, object, psymval, addend, P,
                                              Reloc_funcs::CHECK_NONE);
              break;
            }
            if (view[-1] == 0x25) {
              view[-2] = 0xe9;
              view[3] = 0x90;
              Reloc_funcs::template pcrel<32>(view - 1, object, psymval, addend, P - 1,
                                              Reloc_funcs::CHECK_NONE);
              break;
            }
          }
        } else if (view[-2] == 0x8b && !psymval->is_ifunc_symbol()) {
          view[-2] = 0x8d;
          Reloc_funcs::template pcrel<32>(view, object, psymval, addend, P,
                                          Reloc_funcs::CHECK_NONE);
          break;
        }
      }
      Reloc_funcs::template store<32>(view, got_entry_address(GOT_TYPE_STANDARD) + A - P,
                                      Reloc_funcs::CHECK_NONE);
      break;
    }

    case R_X86_64_32:
      status = Reloc_funcs::template rel<32>(view, object, psymval, addend,
                                             Reloc_funcs::CHECK_UNSIGNED);
      break;
    case R_X86_64_32S:
      status = Reloc_funcs::template rel<32>(view, object, psymval, addend,
                                             Reloc_funcs::CHECK_SIGNED);
      break;
    case R_X86_64_16:
      Reloc_funcs::template rel<16>(view, object, psymval, addend, Reloc_funcs::CHECK_NONE);
      break;
    case R_X86_64_PC16:
      Reloc_funcs::template pcrel<16>(view, object, psymval, addend, P, Reloc_funcs::CHECK_NONE);
      break;
    case R_X86_64_8:
      Reloc_funcs::template rel<8>(view, object, psymval, addend, Reloc_funcs::CHECK_NONE);
      break;
    case R_X86_64_PC8:
      Reloc_funcs::template pcrel<8>(view, object, psymval, addend, P, Reloc_funcs::CHECK_NONE);
      break;
    case R_X86_64_PC64:
      Reloc_funcs::template pcrel<64>(view, object, psymval, addend, P, Reloc_funcs::CHECK_NONE);
      break;
    case R_X86_64_GOTOFF64:
      Reloc_funcs::template store<64>(view, psymval->value(object, 0) + A - gotplt_address(),
                                      Reloc_funcs::CHECK_NONE);
      break;

    case R_X86_64_GOTPC32:
    case R_X86_64_GOTPC64:
    case R_X86_64_PLTOFF64:
      // The scan accepts these against a local symbol; they are reported
      // here instead of being taken as an inconsistency.
      if (gsym == nullptr) {
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "unsupported reloc %u against local symbol", r_type);
        break;
      }
      if (r_type == R_X86_64_GOTPC32)
        Reloc_funcs::template store<32>(view, gotplt_address() + A - P, Reloc_funcs::CHECK_NONE);
      else if (r_type == R_X86_64_GOTPC64)
        Reloc_funcs::template store<64>(view, gotplt_address() + A - P, Reloc_funcs::CHECK_NONE);
      else
        Reloc_funcs::template store<64>(view, psymval->value(object, A - gotplt_address()),
                                        Reloc_funcs::CHECK_NONE);
      break;

    case R_X86_64_GOT64:
    case R_X86_64_GOTPLT64:
      Reloc_funcs::template store<64>(view, got_entry_address(GOT_TYPE_STANDARD) -
                                                gotplt_address() + A,
                                      Reloc_funcs::CHECK_NONE);
      break;
    case R_X86_64_GOTPCREL64:
      Reloc_funcs::template store<64>(view, got_entry_address(GOT_TYPE_STANDARD) + A - P,
                                      Reloc_funcs::CHECK_NONE);
      break;

    case R_X86_64_DTPOFF64:
    case R_X86_64_TLSGD:
    case R_X86_64_TLSLD:
    case R_X86_64_DTPOFF32:
    case R_X86_64_GOTTPOFF:
    case R_X86_64_TPOFF32:
    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
      relocate_tls(relinfo, target, relnum, preloc, r_type, gsym, psymval, view, address,
                   view_size);
      break;

    case R_X86_64_COPY:
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
    case R_X86_64_RELATIVE:
    case R_X86_64_DTPMOD64:
    case R_X86_64_TPOFF64:
    case R_X86_64_TLSDESC:
    case R_X86_64_IRELATIVE:
      mandrel_error_at_location(relinfo, relnum, r_offset, "unexpected reloc %u in object file",
                                r_type);
      break;

    default:
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      break;
  }
  if (status == Reloc_funcs::RELOC_OVERFLOW)
    report_overflow(relinfo, relnum, r_offset, gsym, r_sym);
  return true;
}

// Thread-local storage.

// Whether [P + before, P + after) lies inside the section; every rewrite
// asks before it reads or writes a byte.
template <int size>
bool Target_x86_64<size>::Relocate::tls_range_ok(const Relocate_info<size, false> *relinfo,
                                                 size_t relnum, off_t r_offset, int64_t before,
                                                 int64_t after, section_size_type view_size) {
  const int64_t start = static_cast<int64_t>(r_offset) + before;
  const int64_t end = static_cast<int64_t>(r_offset) + after;
  if (start < 0 || end > static_cast<int64_t>(view_size)) {
    mandrel_error_at_location(relinfo, relnum, r_offset, "TLS relocation out of range");
    return false;
  }
  return true;
}

// A missing TLS segment is silent when its cause is already reported, or
// is an undefined symbol that the loop reports.
template <int size>
bool Target_x86_64<size>::Relocate::tls_segment_missing(const Symbol *gsym) const {
  mandrel_assert(parameters->errors()->error_count() > 0 || issue_undefined_symbol_error(gsym));
  return true;
}

static void tls_invalid_instruction(bool ok, const Relocate_info<64, false> *relinfo,
                                    size_t relnum, off_t r_offset) {
  if (!ok)
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "TLS relocation against invalid instruction");
}
static void tls_invalid_instruction(bool ok, const Relocate_info<32, false> *relinfo,
                                    size_t relnum, off_t r_offset) {
  if (!ok)
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "TLS relocation against invalid instruction");
}

// The general-dynamic sequence: the padded lea of the argument before P and
// the call after it.
template <int size>
bool Target_x86_64<size>::Relocate::check_gd_sequence(const Relocate_info<size, false> *relinfo,
                                                      size_t relnum, off_t r_offset,
                                                      unsigned char *view,
                                                      section_size_type view_size) {
  const int lead = size == 64 ? 4 : 3;
  if (!tls_range_ok(relinfo, relnum, r_offset, -lead, 12, view_size)) return false;
  const bool call_ok = std::memcmp(view + 4, "\x66\x66\x48\xe8", 4) == 0 ||
                       std::memcmp(view + 4, "\x66\x48\xff", 3) == 0;
  const bool lea_ok = size == 64 ? std::memcmp(view - 4, "\x66\x48\x8d\x3d", 4) == 0
                                 : std::memcmp(view - 3, "\x48\x8d\x3d", 3) == 0;
  tls_invalid_instruction(call_ok && lea_ok, relinfo, relnum, r_offset);
  return true;
}

template <int size>
void Target_x86_64<size>::Relocate::tls_gd_to_le(unsigned char *view, Address value) {
  if (size == 64)
    std::memcpy(view - 4, "\x64\x48\x8b\x04\x25\0\0\0\0\x48\x8d\x80\0\0\0\0", 16);
  else
    std::memcpy(view - 3, "\x64\x8b\x04\x25\0\0\0\0\x48\x8d\x80\0\0\0\0", 15);
  put32(view + 8, value);
}

template <int size>
void Target_x86_64<size>::Relocate::tls_gd_to_ie(unsigned char *view, Address value) {
  if (size == 64)
    std::memcpy(view - 4, "\x64\x48\x8b\x04\x25\0\0\0\0\x48\x03\x05\0\0\0\0", 16);
  else
    std::memcpy(view - 3, "\x64\x8b\x04\x25\0\0\0\0\x48\x03\x05\0\0\0\0", 15);
  put32(view + 8, value);
}

template <int size>
void Target_x86_64<size>::Relocate::tls_ld_to_le(unsigned char *view, bool direct) {
  if (size == 64) {
    if (direct)
      std::memcpy(view - 3, "\x66\x66\x66\x64\x48\x8b\x04\x25\0\0\0\0", 12);
    else
      std::memcpy(view - 3, "\x66\x66\x66\x66\x64\x48\x8b\x04\x25\0\0\0\0", 13);
  } else {
    if (direct)
      std::memcpy(view - 3, "\x0f\x1f\x40\x00\x64\x8b\x04\x25\0\0\0\0", 12);
    else
      std::memcpy(view - 3, "\x66\x0f\x1f\x40\x00\x64\x8b\x04\x25\0\0\0\0", 13);
  }
}

template <int size>
void Target_x86_64<size>::Relocate::tls_ie_to_le(unsigned char *view, Address value) {
  unsigned char *const op = view - 2;
  unsigned char *const modrm = view - 1;
  unsigned char *const rex = view - 3;
  const unsigned char reg = static_cast<unsigned char>(*modrm >> 3);
  // Only the extended-register prefixes change; 0x48 stays.
  auto set_rex = [&](unsigned char from_4c, unsigned char from_44) {
    if (*rex == 0x4c)
      *rex = from_4c;
    else if (size == 32 && *rex == 0x44)
      *rex = from_44;
  };
  if (*op == 0x8b) {
    set_rex(0x49, 0x41);
    *op = 0xc7;
    *modrm = static_cast<unsigned char>(0xc0 | reg);
  } else if (reg == 4) {
    set_rex(0x49, 0x41);
    *op = 0x81;
    *modrm = static_cast<unsigned char>(0xc0 | reg);
  } else {
    set_rex(0x4d, 0x45);
    *op = 0x8d;
    *modrm = static_cast<unsigned char>(0x80 | reg | (reg << 3));
  }
  put32(view, value);
}

template <int size>
void Target_x86_64<size>::Relocate::relocate_tls(const Relocate_info<size, false> *relinfo,
                                                 Target_x86_64 *target, size_t relnum,
                                                 const unsigned char *preloc,
                                                 unsigned int r_type,
                                                 const Sized_symbol<size> *gsym,
                                                 const Symbol_value<size> *psymval,
                                                 unsigned char *view, Address address,
                                                 section_size_type view_size) {
  Sized_relobj_file<size, false> *object = relinfo->object;
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const Address A = static_cast<Address>(Classify_reloc::get_r_addend(preloc));
  const Address P = address;
  Output_segment *tls_segment = relinfo->layout->tls_segment();
  const Address v0 = psymval->value(object, 0);
  const vadeda::Shdr<size, false> data_shdr(relinfo->data_shdr);
  const bool is_executable = (data_shdr.get_sh_flags() & vadeda::SHF_EXECINSTR) != 0;
  const bool is_final =
      gsym != nullptr ? gsym->final_value_is_known() : !parameters->options().shared();
  tls::Tls_optimization optimized_type = Target_x86_64<size>::optimize_tls_reloc(is_final, r_type);
  const Address memsz = tls_segment != nullptr ? static_cast<Address>(tls_segment->memsz()) : 0;
  const Address tpoff = v0 - memsz;
  auto got_entry_address = [&](unsigned int got_type) -> Address {
    const unsigned int off = gsym != nullptr ? gsym->got_offset(got_type)
                                             : object->local_got_offset(r_sym, got_type);
    return static_cast<Address>(target->got()->address() + off);
  };

  switch (r_type) {
    case R_X86_64_DTPOFF64:
    case R_X86_64_DTPOFF32: {
      Address value = v0 + A;
      if (optimized_type == tls::TLSOPT_TO_LE && is_executable) {
        if (tls_segment == nullptr && tls_segment_missing(gsym)) return;
        value = tpoff + A;
      }
      if (r_type == R_X86_64_DTPOFF64)
        vadeda::Swap_unaligned<64, false>::writeval(view, value);
      else
        put32(view, value);
      return;
    }

    case R_X86_64_TPOFF32:
      if (tls_segment == nullptr && tls_segment_missing(gsym)) return;
      put32(view, tpoff + A);
      return;

    case R_X86_64_GOTTPOFF: {
      const bool is_exec = !parameters->options().shared() && !parameters->options().relocatable();
      if (gsym != nullptr && gsym->is_undefined() && is_exec) {
        if (tls_range_ok(relinfo, relnum, r_offset, -3, 4, view_size)) tls_ie_to_le(view, v0);
        return;
      }
      if (optimized_type == tls::TLSOPT_TO_LE) {
        if (tls_segment == nullptr && tls_segment_missing(gsym)) return;
        if (tls_range_ok(relinfo, relnum, r_offset, -3, 4, view_size)) tls_ie_to_le(view, tpoff);
        return;
      }
      if (optimized_type == tls::TLSOPT_NONE) {
        put32(view, got_entry_address(GOT_TYPE_TLS_OFFSET) + A - P);
        return;
      }
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc type %u", r_type);
      return;
    }

    case R_X86_64_TLSGD:
      if (!is_executable && optimized_type == tls::TLSOPT_TO_LE) optimized_type = tls::TLSOPT_NONE;
      if (optimized_type == tls::TLSOPT_TO_LE) {
        if (tls_segment == nullptr && tls_segment_missing(gsym)) return;
        if (!check_gd_sequence(relinfo, relnum, r_offset, view, view_size)) return;
        tls_gd_to_le(view, tpoff);
        skip_call_tls_get_addr_ = true;
        return;
      }
      if (optimized_type == tls::TLSOPT_TO_IE) {
        if (!check_gd_sequence(relinfo, relnum, r_offset, view, view_size)) return;
        tls_gd_to_ie(view, got_entry_address(GOT_TYPE_TLS_OFFSET) + A - P - 8);
        skip_call_tls_get_addr_ = true;
        return;
      }
      if (optimized_type == tls::TLSOPT_NONE) {
        put32(view, got_entry_address(GOT_TYPE_TLS_PAIR) + A - P);
        return;
      }
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      return;

    case R_X86_64_TLSLD:
      if (optimized_type == tls::TLSOPT_TO_LE && is_executable) {
        if (tls_segment == nullptr && tls_segment_missing(gsym)) return;
        if (!tls_range_ok(relinfo, relnum, r_offset, -3, 9, view_size)) return;
        const bool lea_ok = std::memcmp(view - 3, "\x48\x8d\x3d", 3) == 0;
        const bool direct = view[4] == 0xe8;
        tls_invalid_instruction(lea_ok && (direct || view[4] == 0xff), relinfo, relnum, r_offset);
        // The form through the GOT is one byte longer: all of it must fit.
        if (!direct && !tls_range_ok(relinfo, relnum, r_offset, -3, 10, view_size)) return;
        tls_ld_to_le(view, direct);
        skip_call_tls_get_addr_ = true;
        return;
      }
      if (optimized_type == tls::TLSOPT_NONE || optimized_type == tls::TLSOPT_TO_LE) {
        const unsigned int off = target->got_mod_index_offset();
        mandrel_assert(off != -1U);
        put32(view, static_cast<Address>(target->got()->address() + off) + A - P);
        return;
      }
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      return;

    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
      if (!is_executable && optimized_type == tls::TLSOPT_TO_LE) optimized_type = tls::TLSOPT_NONE;
      if (optimized_type == tls::TLSOPT_TO_LE || optimized_type == tls::TLSOPT_TO_IE) {
        if (optimized_type == tls::TLSOPT_TO_LE && tls_segment == nullptr &&
            tls_segment_missing(gsym))
          return;
        if (r_type == R_X86_64_GOTPC32_TLSDESC) {
          if (!tls_range_ok(relinfo, relnum, r_offset, -3, 4, view_size)) return;
          tls_invalid_instruction(std::memcmp(view - 3, "\x48\x8d\x05", 3) == 0, relinfo, relnum,
                                  r_offset);
          if (optimized_type == tls::TLSOPT_TO_LE) {
            view[-2] = 0xc7;
            view[-1] = 0xc0;
            put32(view, tpoff);
          } else {
            view[-2] = 0x8b;
            put32(view, got_entry_address(GOT_TYPE_TLS_OFFSET) + A - P);
          }
        } else {
          if (!tls_range_ok(relinfo, relnum, r_offset, 0, 2, view_size)) return;
          tls_invalid_instruction(view[0] == 0xff && view[1] == 0x10, relinfo, relnum, r_offset);
          view[0] = 0x66;
          view[1] = 0x90;
        }
        return;
      }
      if (optimized_type == tls::TLSOPT_NONE) {
        if (r_type == R_X86_64_GOTPC32_TLSDESC) {
          const unsigned int off = gsym != nullptr
                                       ? gsym->got_offset(GOT_TYPE_TLS_DESC)
                                       : object->local_got_offset(r_sym, GOT_TYPE_TLS_DESC);
          put32(view, static_cast<Address>(target->got_tlsdesc_section()->address() + off) + A -
                          P);
        }
        return;
      }
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      return;

    default:
      mandrel_unreachable();
  }
}

// The selectors, registered without the operating-system variants for now:
// each carries its own output-format name.
template <int size>
class Target_selector_x86_64 : public Target_selector {
 public:
  Target_selector_x86_64()
      : Target_selector(vadeda::EM_X86_64, size, false,
                        size == 64 ? "elf64-x86-64" : "elf32-x86-64",
                        size == 64 ? "elf_x86_64" : "elf32_x86_64") {}

 protected:
  Target *do_instantiate_target() override { return new Target_x86_64<size>(); }
};

}  // namespace

namespace mandrel {

// The 64-bit selector first, so that the x32 one comes before it in the list.
void register_x86_64_target_selectors() {
  static Target_selector_x86_64<64> target_selector_x86_64;
  static Target_selector_x86_64<32> target_selector_x32;
}

}  // namespace mandrel
