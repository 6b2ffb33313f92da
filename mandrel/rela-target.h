// What the RELA-only back ends with one GOT and a GOT-PLT share (S/390,
// SPARC, TILE-Gx; AArch64 the dynamic relocation sections alone): the
// dynamic relocation sections made on first need, the IRELATIVE
// relocations after them, copy relocations, the module-index pair of
// local-dynamic TLS, the empty IRELATIVE range of a static link,
// and the relocation passes over RELA sections with a REL section refused.
// The pieces that do not depend on RELA (the PLT and GOT-PLT writing, a
// further relocation piece, the IRELATIVE range symbols, the module-index
// pair, a held copy relocation) are free functions that x86 uses too.
// The back end is the Derived type: it gives got_section, make_plt_section
// (which sets plt_; an updatable back end's base gives it), its Scan and
// its Relocate; Plt_type is its PLT, which takes ordinary and local IFUNC
// entries and knows their addresses.
#ifndef MANDREL_RELA_TARGET_H
#define MANDREL_RELA_TARGET_H

#include <cstdint>
#include <cstring>
#include <string>

#include "mandrel/copy-relocs.h"
#include "mandrel/defstd.h"
#include "mandrel/gc.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target.h"
#include "mandrel/update-got-plt.h"

namespace mandrel {

// Whether value fits bits bits, read as signed or as unsigned as asked.
inline bool rela_fits_signed(int64_t value, int bits) {
  return value >= -(int64_t{1} << (bits - 1)) && value < (int64_t{1} << (bits - 1));
}
inline bool rela_fits_unsigned(uint64_t value, int bits) {
  return bits >= 64 || value < (uint64_t{1} << bits);
}
// A field that takes either reading: fits when one of them does.
inline bool rela_fits_either(int64_t value, int bits) {
  return rela_fits_signed(value, bits) || rela_fits_unsigned(static_cast<uint64_t>(value), bits);
}

// A symbol resolved inside the module being linked.
inline bool rela_resolves_locally(const Symbol *gsym) {
  return !gsym->is_from_dynobj() && !gsym->is_undefined() && !gsym->is_preemptible();
}
// An IFUNC symbol whose PLT entry is an IRELATIVE one.
inline bool rela_is_irelative_symbol(const Symbol *gsym) {
  return gsym->type() == vadeda::STT_GNU_IFUNC && rela_resolves_locally(gsym);
}

// The scan's reports of a relocation type the back end does not take.
inline void rela_unsupported_reloc_local(const Object *object, unsigned int r_type) {
  mandrel_error("%s: unsupported reloc %u against local symbol", object->name().c_str(), r_type);
}
inline void rela_unsupported_reloc_global(const Object *object, unsigned int r_type,
                                          const Symbol *gsym) {
  mandrel_error("%s: unsupported reloc %u against global symbol %s", object->name().c_str(),
                r_type, gsym->demangled_name().c_str());
}
// The scan's report of a type that only a dynamic relocation has.
inline void rela_unexpected_reloc(const Object *object, unsigned int r_type) {
  mandrel_error("%s: unexpected reloc %u in object file", object->name().c_str(), r_type);
}
// Whether a relocation of an IFUNC symbol, with the type's reference
// flags, needs the symbol's PLT entry; a TLS one is reported.
inline bool rela_reloc_needs_plt_for_ifunc(const Object *object, unsigned int r_type, int flags) {
  if (flags & Symbol::TLS_REF)
    mandrel_error("%s: unsupported TLS reloc %u for IFUNC symbol", object->name().c_str(), r_type);
  return flags != 0;
}

// A TLS block's offset from a thread pointer at the block's end, where the
// thread pointer of S/390 and SPARC points.
inline int64_t tls_offset_from_block_end(const Layout *layout) {
  mandrel_assert(layout != nullptr && layout->tls_segment() != nullptr);
  return -static_cast<int64_t>(layout->tls_segment()->memsz());
}

// A thread-pointer relocation of an output without a TLS segment: silent
// when an earlier error explains it or the symbol is undefined (reported
// by the relocation loop); otherwise the object's error at the place.
template <int size, bool big_endian>
void rela_tls_segment_missing(const Symbol *gsym, const Relocate_info<size, big_endian> *relinfo,
                              size_t relnum, off_t r_offset) {
  if (parameters->errors()->error_count() == 0 && (gsym == nullptr || !gsym->is_undefined()))
    mandrel_error_at_location(relinfo, relnum, r_offset, "TLS relocation without a TLS segment");
}

// The symbol value a relocation sees: a global symbol that uses its PLT
// entry for references of the type's flags, and a local IFUNC symbol with
// a PLT entry, are their entries' addresses (written to *scratch).
template <int size, bool big_endian>
const Symbol_value<size> *rela_plt_symbol_value(
    const Target *target, const Sized_symbol<size> *gsym, const Symbol_value<size> *psymval,
    const Sized_relobj_file<size, big_endian> *object, unsigned int r_sym, int reference_flags,
    Symbol_value<size> *scratch) {
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  if (gsym != nullptr && gsym->use_plt_offset(reference_flags)) {
    scratch->set_output_value(static_cast<Address>(target->plt_address_for_global(gsym)));
    return scratch;
  }
  if (gsym == nullptr && psymval->is_ifunc_symbol() && object->local_has_plt_offset(r_sym)) {
    scratch->set_output_value(static_cast<Address>(target->plt_address_for_local(object, r_sym)));
    return scratch;
  }
  return psymval;
}

// The GOT entry the scan reserved for a relocation's symbol, through
// *offset; false when there is none.  A symbol of a discarded section
// reserved none (its relocations were not scanned), and an undefined one
// is reported as undefined by the relocation loop; any other missing
// entry is reported at the relocation.
template <int size, bool big_endian, typename Classify_reloc>
bool rela_find_got_offset(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                          const unsigned char *preloc, const Symbol *gsym, unsigned int got_type,
                          uint64_t *offset) {
  Sized_relobj_file<size, big_endian> *object = relinfo->object;
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  if (gsym != nullptr && gsym->has_got_offset(got_type)) {
    *offset = gsym->got_offset(got_type);
    return true;
  }
  if (gsym == nullptr && object->local_has_got_offset(r_sym, got_type)) {
    *offset = object->local_got_offset(r_sym, got_type);
    return true;
  }
  bool explained;
  if (gsym != nullptr) {
    explained = gsym->is_defined_in_discarded_section() || gsym->is_undefined();
  } else {
    bool is_ordinary;
    const unsigned int shndx = object->local_symbol(r_sym)->input_shndx(&is_ordinary);
    explained = is_ordinary && shndx != vadeda::SHN_UNDEF && shndx < object->shnum() &&
                !object->is_section_included(shndx);
  }
  if (!explained)
    mandrel_error_at_location(relinfo, relnum,
                              static_cast<off_t>(Classify_reloc::get_r_offset(preloc)),
                              "relocation refers to a GOT entry that was not made");
  return false;
}

// The same, reading offset 0 for a missing entry, as a discarded symbol's
// value reads 0.
template <int size, bool big_endian, typename Classify_reloc>
uint64_t rela_reserved_got_offset(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                                  const unsigned char *preloc, const Symbol *gsym,
                                  unsigned int got_type) {
  uint64_t offset = 0;
  rela_find_got_offset<size, big_endian, Classify_reloc>(relinfo, relnum, preloc, gsym, got_type,
                                                         &offset);
  return offset;
}

// A further piece of the output relocation section that earlier went
// to, placed after its pieces so far: the loader reads them as one table.
template <typename Reloc_section>
Reloc_section *add_reloc_piece_after(Layout *layout, const char *name, unsigned int sh_type,
                                     Output_section_order order, const Reloc_section *earlier) {
  Reloc_section *piece = new Reloc_section(false);
  layout->add_output_section_data(name, sh_type, vadeda::SHF_ALLOC, piece, order, false);
  mandrel_assert(piece->output_section() == earlier->output_section());
  return piece;
}

// A static program's start-up code walks the IRELATIVE relocations of
// irelative_rel, from the symbol start at its first to end after its last.
inline void define_irelative_range(Symbol_table *symtab, Output_data *irelative_rel,
                                   const char *start, const char *end) {
  symtab->define_in_output_data(start, nullptr, Symbol_table::PREDEFINED, irelative_rel, 0, 0,
                                vadeda::STT_NOTYPE, vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0,
                                false, true);
  symtab->define_in_output_data(end, nullptr, Symbol_table::PREDEFINED, irelative_rel, 0, 0,
                                vadeda::STT_NOTYPE, vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0,
                                true, true);
}

// Where the writing of a PLT's entries and their GOT-PLT words ended.
struct Plt_written {
  unsigned char *plt_end;
  unsigned char *got_end;
};

// A PLT's contents and its words in the GOT-PLT, got_plt and the
// IRELATIVE part got_irelative after it, each written wholly by
// write_entries(plt view, GOT-PLT view), which says where it ended.
template <typename Write_entries>
void write_plt_and_got_plt(Output_file *of, const Output_data *plt, const Output_data *got_plt,
                           const Output_data *got_irelative, Write_entries write_entries) {
  const off_t off = plt->offset();
  const off_t oview_size = plt->data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  const off_t got_file_offset = got_plt->offset();
  const off_t got_size = got_plt->data_size() + got_irelative->data_size();
  // The IRELATIVE words follow the ordinary ones, so one view holds both.
  mandrel_assert(parameters->incremental_update() ||
                 got_file_offset + got_plt->data_size() == got_irelative->offset());
  unsigned char *const got_view = of->get_output_view(got_file_offset, got_size);
  const Plt_written written = write_entries(oview, got_view);
  mandrel_assert(written.plt_end - oview == oview_size);
  mandrel_assert(written.got_end - got_view == got_size);
  of->write_output_view(off, oview_size, oview);
  of->write_output_view(got_file_offset, got_size, got_view);
}

// The GOT-PLT header at offset: the address of .dynamic, then two zero
// words for the dynamic linker, each of word_bits bits.
template <int word_bits, bool big_endian>
void write_got_plt_header(Output_file *of, off_t offset, const Layout *layout) {
  const unsigned int word = word_bits / 8;
  unsigned char *const view = of->get_output_view(offset, 3 * word);
  const Output_section *dynamic = layout->find_output_section(".dynamic");
  std::memset(view, 0, 3 * word);
  vadeda::Swap_unaligned<word_bits, big_endian>::writeval(
      view, dynamic != nullptr ? dynamic->address() : 0);
  of->write_output_view(offset, 3 * word, view);
}

// The GOT pair of the module index that local-dynamic accesses share: a
// word the loader fills (an r_dtpmod relocation against no symbol) and
// a zero offset; the pair's offset in got.
template <typename Got_type, typename Reloc_section, typename Relobj_type>
unsigned int add_got_mod_index_pair(Got_type *got, Reloc_section *rel_dyn, Relobj_type *object,
                                    unsigned int r_dtpmod) {
  const unsigned int got_offset = got->add_constant(0);
  rel_dyn->add_local(object, 0, r_dtpmod, got, got_offset, 0);
  got->add_constant(0);
  return got_offset;
}

// A copy relocation held for sym until the end of the scan, for the
// relocation at reloc, read as Classify_reloc reads it.
template <typename Classify_reloc, int sh_type, int size, bool big_endian>
void hold_copy_reloc(Copy_relocs<sh_type, size, big_endian> *copy_relocs, Symbol_table *symtab,
                     Layout *layout, Sized_relobj_file<size, big_endian> *object,
                     unsigned int shndx, Output_section *output_section, Symbol *sym,
                     const unsigned char *reloc,
                     Output_data_reloc<sh_type, true, size, big_endian> *rel_dyn) {
  copy_relocs->copy_reloc(symtab, layout, static_cast<Sized_symbol<size> *>(sym), object, shndx,
                          output_section, Classify_reloc::get_r_type(reloc),
                          Classify_reloc::get_r_offset(reloc), Classify_reloc::get_r_addend(reloc),
                          rel_dyn);
}

// The PLT bookkeeping of the back ends whose PLT is a first entry, then
// the ordinary entries, then the IRELATIVE ones, all of one size: each
// entry's word in the GOT-PLT (after its header words) or in the
// IRELATIVE part after it, and the entries' relocations in .rela.plt.
// The back end writes the entries and their words.
template <int size, bool big_endian>
class Rela_plt : public Output_section_data {
 public:
  static const unsigned int word = size / 8;
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size, big_endian> Reloc_section;
  struct Shape {
    unsigned int entry_size;
    unsigned int got_plt_header_words;
    unsigned int jmp_slot, irelative;  // the relocation types
  };

  Rela_plt(uint64_t addralign, const Shape &shape, Output_section_data_build *got_plt,
           Output_data_space *got_irelative)
      : Output_section_data(addralign), shape_(shape), got_plt_(got_plt),
        got_irelative_(got_irelative) {}

  void init(Layout *layout) {
    rel_ = new Reloc_section(false);
    layout->add_output_section_data(".rela.plt", vadeda::SHT_RELA, vadeda::SHF_ALLOC, rel_,
                                    ORDER_DYNAMIC_PLT_RELOCS, false);
  }

  // An update's PLT: the previous entry count, every entry free but the
  // first until something keeps or takes it.
  void init_for_update(unsigned int plt_count) {
    count_ = plt_count;
    this->set_initial_data_size(static_cast<off_t>(plt_count + 1) * shape_.entry_size, true);
    update_slots_.init(plt_count, shape_.entry_size);
  }
  // Keeps entry i (from 0) of the previous PLT for gsym, with its jump slot.
  void register_entry(unsigned int i, Symbol *gsym) {
    mandrel_assert(this->is_data_size_fixed() && !gsym->has_plt_offset());
    if (is_irelative(gsym)) plt_update_irelative(gsym->demangled_name().c_str());
    update_slots_.keep(i);
    add_jump_slot(gsym, i);
  }

  void add_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
    mandrel_assert(!gsym->has_plt_offset());
    const bool irelative = is_irelative(gsym);
    if (this->is_data_size_fixed()) {
      // An update's GOT-PLT has a word for each free entry, and none for
      // IRELATIVE ones.
      if (irelative) plt_update_irelative(gsym->demangled_name().c_str());
      add_jump_slot(gsym, update_slots_.take());
      return;
    }
    unsigned int &count = irelative ? irelative_count_ : count_;
    Output_section_data_build *got = got_plt_;
    if (irelative) got = got_irelative_;
    const unsigned int c = count++;
    const unsigned int got_offset = (c + (irelative ? 0 : shape_.got_plt_header_words)) * word;
    mandrel_assert(got_offset == static_cast<unsigned int>(got->current_data_size()));
    got->set_current_data_size(got_offset + word);
    if (!irelative) {
      add_jump_slot(gsym, c);
      return;
    }
    gsym->set_plt_offset(shape_.entry_size * c);
    rela_irelative(symtab, layout)
        ->add_symbolless_global_addend(gsym, shape_.irelative, got_irelative_, got_offset, 0);
  }

  unsigned int add_local_ifunc_entry(Symbol_table *symtab, Layout *layout,
                                     Sized_relobj_file<size, big_endian> *relobj,
                                     unsigned int local_sym_index) {
    if (this->is_data_size_fixed()) {
      const std::string name =
          "local symbol " + std::to_string(local_sym_index) + " of " + relobj->name();
      plt_update_irelative(name.c_str());
    }
    const unsigned int plt_offset = shape_.entry_size * irelative_count_;
    ++irelative_count_;
    const unsigned int got_offset = static_cast<unsigned int>(got_irelative_->current_data_size());
    got_irelative_->set_current_data_size(got_offset + word);
    rela_irelative(symtab, layout)
        ->add_symbolless_local_addend(relobj, local_sym_index, shape_.irelative, got_irelative_,
                                      got_offset, 0);
    return plt_offset;
  }

  Reloc_section *rela_plt() { return rel_; }
  Reloc_section *rela_irelative(Symbol_table *symtab, Layout *layout) {
    if (irelative_rel_ != nullptr) return irelative_rel_;
    irelative_rel_ = add_reloc_piece_after(layout, ".rela.plt", vadeda::SHT_RELA,
                                           ORDER_DYNAMIC_PLT_RELOCS, rel_);
    if (parameters->doing_static_link())
      define_irelative_range(symtab, irelative_rel_, "__rela_iplt_start", "__rela_iplt_end");
    return irelative_rel_;
  }
  bool has_irelative_section() const { return irelative_rel_ != nullptr; }
  unsigned int entry_count() const { return count_ + irelative_count_; }

  uint64_t address_for_global(const Symbol *gsym) const {
    mandrel_assert(gsym->has_plt_offset());
    const uint64_t base = is_irelative(gsym) ? shape_.entry_size * (count_ + 1) : 0;
    return address() + base + gsym->plt_offset();
  }
  uint64_t address_for_local(const Relobj *relobj, unsigned int symndx) const {
    return address() + shape_.entry_size * (count_ + 1) + relobj->local_plt_offset(symndx);
  }

  void set_final_data_size() override {
    set_data_size(static_cast<off_t>(shape_.entry_size) * (count_ + irelative_count_ + 1));
  }

 protected:
  // Where the back end's writing of the entries and their words ended.
  typedef Plt_written Written;
  // The entries into the PLT's view and their words into the view of the
  // GOT-PLT with its IRELATIVE part, each wholly.
  virtual Written write_entries(unsigned char *oview, unsigned char *got_view) = 0;

  void do_write(Output_file *of) override {
    write_plt_and_got_plt(of, this, got_plt_, got_irelative_,
                          [this](unsigned char *oview, unsigned char *got_view) {
                            return write_entries(oview, got_view);
                          });
  }
  void do_adjust_output_section(Output_section *os) override {
    os->set_entsize(shape_.entry_size);
  }
  // Whether a symbol's entry is an IRELATIVE one.
  virtual bool is_irelative(const Symbol *gsym) const { return rela_is_irelative_symbol(gsym); }
  // Ordinary entry i (from 0) of an update's PLT and its word after the
  // GOT-PLT header.
  void add_jump_slot(Symbol *gsym, unsigned int i) {
    gsym->set_plt_offset(shape_.entry_size * (i + 1));
    gsym->set_needs_dynsym_entry();
    rel_->add_global(gsym, shape_.jmp_slot, got_plt_, (i + shape_.got_plt_header_words) * word, 0);
  }

  const Shape shape_;
  Reloc_section *rel_ = nullptr;
  Reloc_section *irelative_rel_ = nullptr;
  Output_section_data_build *got_plt_;
  Output_data_space *got_irelative_;
  unsigned int count_ = 0;
  unsigned int irelative_count_ = 0;
  Plt_update_slots update_slots_;
};

// The dynamic relocation sections of a RELA back end, made on first need:
// .rela.dyn, the IRELATIVE relocations after all its others, the copy
// relocations held until the end of the scan, and the GOT pair of the
// module index that every local-dynamic access of the output shares.
template <int size, bool big_endian>
class Rela_dynamic_relocs {
 public:
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size, big_endian> Reloc_section;
  typedef Default_classify_reloc<vadeda::SHT_RELA, size, big_endian> Classify_reloc;
  typedef Sized_relobj_file<size, big_endian> Relobj_type;

  Rela_dynamic_relocs(unsigned int r_copy, unsigned int r_address, unsigned int r_dtpmod,
                      std::string (*reloc_name)(unsigned int) = nullptr)
      : copy_relocs_(r_copy, r_address, reloc_name), r_dtpmod_(r_dtpmod) {}

  Reloc_section *rela_dyn_section(Layout *layout) {
    if (rela_dyn_ == nullptr) {
      mandrel_assert(layout != nullptr);
      rela_dyn_ = new Reloc_section(parameters->options().combreloc());
      layout->add_output_section_data(".rela.dyn", vadeda::SHT_RELA, vadeda::SHF_ALLOC, rela_dyn_,
                                      ORDER_DYNAMIC_RELOCS, false);
    }
    return rela_dyn_;
  }
  Reloc_section *rela_irelative_section(Layout *layout) {
    if (rela_irelative_ == nullptr) {
      rela_dyn_section(layout);
      rela_irelative_ = add_reloc_piece_after(layout, ".rela.dyn", vadeda::SHT_RELA,
                                              ORDER_DYNAMIC_RELOCS, rela_dyn_);
    }
    return rela_irelative_;
  }
  Reloc_section *rela_dyn() const { return rela_dyn_; }

  void copy_reloc(Symbol_table *symtab, Layout *layout, Relobj_type *object, unsigned int shndx,
                  Output_section *output_section, Symbol *sym, const unsigned char *reloc) {
    hold_copy_reloc<Classify_reloc>(&copy_relocs_, symtab, layout, object, shndx, output_section,
                                    sym, reloc, rela_dyn_section(layout));
  }
  // An unchanged library's copy relocation, made again at its old place.
  void emit_copy_reloc_rela(Symbol_table *symtab, Layout *layout, Symbol *sym, Output_section *os,
                            off_t offset) {
    copy_relocs_.emit_copy_reloc(symtab, static_cast<Sized_symbol<size> *>(sym), os, offset,
                                 rela_dyn_section(layout));
  }

  unsigned int got_mod_index_offset() const { return got_mod_index_offset_; }

 protected:
  // The held copy relocations, as ordinary dynamic ones where no copy was
  // made.
  void emit_copy_relocs(Layout *layout) {
    if (copy_relocs_.any_saved_relocs()) copy_relocs_.emit(rela_dyn_section(layout));
  }
  // The module index pair in the GOT of target, which gives got_section.
  template <typename Target_type>
  unsigned int make_got_mod_index_entry(Target_type *target, Symbol_table *symtab,
                                        Layout *layout, Relobj_type *object) {
    if (got_mod_index_offset_ != -1U) return got_mod_index_offset_;
    mandrel_assert(symtab != nullptr && layout != nullptr && object != nullptr);
    Reloc_section *rela_dyn = rela_dyn_section(layout);
    got_mod_index_offset_ =
        add_got_mod_index_pair(target->got_section(symtab, layout), rela_dyn, object, r_dtpmod_);
    return got_mod_index_offset_;
  }

 private:
  Reloc_section *rela_dyn_ = nullptr;
  Reloc_section *rela_irelative_ = nullptr;
  Copy_relocs<vadeda::SHT_RELA, size, big_endian> copy_relocs_;
  unsigned int r_dtpmod_;
  unsigned int got_mod_index_offset_ = -1U;
};

template <int size, bool big_endian, typename Derived, typename Plt_type>
class Target_rela
    : public Rela_only_relocatable_passes<size, big_endian, Sized_target<size, big_endian>>,
      public Rela_dynamic_relocs<size, big_endian> {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename Sized_target<size, big_endian>::Offset Offset;
  typedef typename Sized_target<size, big_endian>::Addend Addend;
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size, big_endian> Reloc_section;
  typedef Output_data_got<size, big_endian> Got;
  typedef Default_classify_reloc<vadeda::SHT_RELA, size, big_endian> Classify_reloc;
  typedef Sized_relobj_file<size, big_endian> Relobj_type;

  Target_rela(const Target::Target_info *info, unsigned int r_copy, unsigned int r_address,
              unsigned int r_dtpmod)
      : Rela_only_relocatable_passes<size, big_endian, Sized_target<size, big_endian>>(info),
        Rela_dynamic_relocs<size, big_endian>(r_copy, r_address, r_dtpmod) {}

  Plt_type *plt_section() const {
    mandrel_assert(plt_ != nullptr);
    return plt_;
  }
  // A global symbol's PLT entry, made once, with the PLT on first need.
  void make_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
    if (gsym->has_plt_offset()) return;
    if (plt_ == nullptr) derived()->make_plt_section(symtab, layout);
    plt_->add_entry(symtab, layout, gsym);
  }
  void do_make_ifunc_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) override {
    derived()->make_plt_entry(symtab, layout, gsym);
  }
  void make_local_ifunc_plt_entry(Symbol_table *symtab, Layout *layout, Relobj_type *relobj,
                                  unsigned int local_sym_index) {
    if (relobj->local_has_plt_offset(local_sym_index)) return;
    if (plt_ == nullptr) derived()->make_plt_section(symtab, layout);
    relobj->set_local_plt_offset(
        local_sym_index, plt_->add_local_ifunc_entry(symtab, layout, relobj, local_sym_index));
  }

  // The incremental update's questions about the GOT and PLT.
  unsigned int got_entry_count() const override {
    return got_ != nullptr ? static_cast<unsigned int>(got_->data_size() / (size / 8)) : 0;
  }
  unsigned int plt_entry_count() const override {
    return plt_ != nullptr ? plt_->entry_count() : 0;
  }

  unsigned int got_mod_index_entry(Symbol_table *symtab, Layout *layout, Relobj_type *object) {
    return this->make_got_mod_index_entry(derived(), symtab, layout, object);
  }

  // __tls_get_addr, which general- and local-dynamic calls go to: looked
  // up when the scan first asks (the applier passes no table).
  Symbol *tls_get_addr_sym(Symbol_table *symtab) {
    if (tls_get_addr_sym_ == nullptr && symtab != nullptr)
      tls_get_addr_sym_ = symtab->lookup("__tls_get_addr", nullptr);
    return tls_get_addr_sym_;
  }

  // The relocation passes, over RELA sections only.
  void gc_process_relocs(Symbol_table *symtab, Layout *layout, Relobj_type *object,
                         unsigned int data_shndx, unsigned int sh_type,
                         const unsigned char *prelocs, size_t reloc_count,
                         Output_section *output_section, bool needs_special_offset_handling,
                         size_t local_symbol_count, const unsigned char *plocal_symbols) override {
    // The scan reports REL sections.
    if (sh_type == vadeda::SHT_REL) return;
    mandrel::gc_process_relocs<size, big_endian, Derived, typename Derived::Scan, Classify_reloc>(
        symtab, layout, derived(), object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols);
  }
  void scan_relocs(Symbol_table *symtab, Layout *layout, Relobj_type *object,
                   unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
                   size_t reloc_count, Output_section *output_section,
                   bool needs_special_offset_handling, size_t local_symbol_count,
                   const unsigned char *plocal_symbols) override {
    if (sh_type == vadeda::SHT_REL) {
      mandrel_error("%s: unsupported REL reloc section", object->name().c_str());
      return;
    }
    mandrel::scan_relocs<size, big_endian, Derived, typename Derived::Scan, Classify_reloc>(
        symtab, layout, derived(), object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols);
  }
  void relocate_section(const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
                        const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        unsigned char *view, Address address, section_size_type view_size,
                        const Reloc_symbol_changes *reloc_symbol_changes) override {
    // REL sections were refused by the scan.
    if (sh_type != vadeda::SHT_RELA) return;
    mandrel::relocate_section<size, big_endian, Derived, typename Derived::Relocate,
                              Default_comdat_behavior, Classify_reloc>(
        relinfo, derived(), prelocs, reloc_count, output_section, needs_special_offset_handling,
        view, address, view_size, reloc_symbol_changes);
  }
  // One relocation against a global symbol outside a relocation section.
  void apply_relocation(const Relocate_info<size, big_endian> *relinfo, Address r_offset,
                        unsigned int r_type, Addend r_addend, const Symbol *gsym,
                        unsigned char *view, Address address,
                        section_size_type view_size) override {
    apply_rela_relocation<size, big_endian, Derived, typename Derived::Relocate>(
        relinfo, derived(), r_offset, r_type, r_addend, gsym, view, address, view_size);
  }

 protected:
  uint64_t do_plt_address_for_global(const Symbol *gsym) const override {
    return plt_section()->address_for_global(gsym);
  }
  uint64_t do_plt_address_for_local(const Relobj *relobj, unsigned int symndx) const override {
    return plt_section()->address_for_local(relobj, symndx);
  }

  // A static link without IRELATIVE relocations: the start-up code still
  // walks a range, an empty one at the first writable segment.
  void define_iplt_range_if_none(Symbol_table *symtab, Layout *layout) const {
    if (!parameters->doing_static_link() || (plt_ != nullptr && plt_->has_irelative_section()))
      return;
    static const Define_symbol_in_segment rows[] = {
        {"__rela_iplt_start", vadeda::PT_LOAD, vadeda::PF_W, 0, 0, 0, vadeda::STT_NOTYPE,
         vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, Symbol::SEGMENT_START, true},
        {"__rela_iplt_end", vadeda::PT_LOAD, vadeda::PF_W, 0, 0, 0, vadeda::STT_NOTYPE,
         vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, Symbol::SEGMENT_START, true},
    };
    define_symbols(symtab, layout, 2, rows,
                   layout->script_options() != nullptr &&
                       layout->script_options()->saw_sections_clause());
  }

  Derived *derived() { return static_cast<Derived *>(this); }

  // The back end's GOT and PLT, made on first need.
  Got *got_ = nullptr;
  Plt_type *plt_ = nullptr;

 private:
  Symbol *tls_get_addr_sym_ = nullptr;
};

// A Target_rela back end that updates a previous output in place (S/390,
// TILE-Gx): the previous GOT's entries of the types of
// Derived::update_got_types and the previous PLT's entries kept where they
// were, and the unchanged libraries' copy relocations made again.  A GOT
// type the table does not name goes to Derived::update_got_other_type.
// Its PLT is made over the back end's got_plt_ and got_irelative_ words
// and placed by its add_plt_to_layout.
template <int size, bool big_endian, typename Derived, typename Plt_type>
class Target_rela_updatable : public Target_rela<size, big_endian, Derived, Plt_type> {
 public:
  using Target_rela<size, big_endian, Derived, Plt_type>::Target_rela;

  bool supports_incremental_update() const override { return true; }

  // An update applies a global symbol's recorded relocations again to the
  // bytes as the previous link left them, and the symbol may then be
  // defined elsewhere: incremental-mode links keep as compiled every
  // access whose rewrite rests on where the symbol is defined.
  static tls::Tls_optimization optimize_global_tls_reloc(bool is_final, unsigned int r_type) {
    if (parameters->incremental() &&
        Derived::optimize_tls_reloc(true, r_type) != Derived::optimize_tls_reloc(false, r_type))
      return tls::TLSOPT_NONE;
    return Derived::optimize_tls_reloc(is_final, r_type);
  }

  void reserve_local_got_entry(unsigned int got_index, Sized_relobj<size, big_endian> *object,
                               unsigned int r_sym, unsigned int got_type) override {
    mandrel_assert(this->got_ != nullptr);
    if (!reserve_update_local_got(this->got_, update_rela_dyn(), Derived::update_got_types,
                                  got_index, object, r_sym, got_type))
      Derived::update_got_other_type(got_index, got_type, true);
  }
  void reserve_global_got_entry(unsigned int got_index, Symbol *gsym,
                                unsigned int got_type) override {
    mandrel_assert(this->got_ != nullptr);
    if (!reserve_update_global_got(this->got_, update_rela_dyn(), Derived::update_got_types,
                                   got_index, gsym, got_type))
      Derived::update_got_other_type(got_index, got_type, false);
  }
  void register_global_plt_entry(Symbol_table *, Layout *, unsigned int plt_index,
                                 Symbol *gsym) override {
    this->plt_section()->register_entry(plt_index, gsym);
  }
  void emit_copy_reloc(Symbol_table *symtab, Layout *layout, Symbol *sym, Output_section *os,
                       off_t offset) override {
    this->emit_copy_reloc_rela(symtab, layout, sym, os, offset);
  }

  // A GOT type of the previous output that the update cannot keep, of a
  // local symbol's entry or a global's: the update gives up.
  [[noreturn]] static void update_got_other_type(unsigned int got_index, unsigned int got_type,
                                                 bool) {
    update_got_unknown_type(got_index, got_type);
  }

  // The PLT on first need, after the GOT and .rela.dyn, which comes before
  // .rela.plt.
  void make_plt_section(Symbol_table *symtab, Layout *layout) {
    if (this->plt_ != nullptr) return;
    this->derived()->got_section(symtab, layout);
    this->rela_dyn_section(layout);
    add_plt(layout, 0);
  }

 protected:
  // An update's PLT at the previous output's plt_count entries: a previous
  // output without PLT entries had no PLT, and none is made unless this
  // link asks for one.  Then .rela.dyn, as a first link makes it; a static
  // program's only when an entry needs it.
  void init_plt_for_update(Layout *layout, unsigned int plt_count) {
    update_layout_ = layout;
    if (plt_count != 0) add_plt(layout, plt_count);
    if (plt_count != 0 || !parameters->doing_static_link()) this->rela_dyn_section(layout);
  }

  // The check of a base asks which recorded relocations read their
  // symbol's GOT entry when applied again.
  unsigned int do_update_reloc_got_type(unsigned int r_type) const override {
    return Derived::update_reloc_got_type_of(r_type);
  }

 private:
  // The PLT, at update_count entries of the previous output's unless 0.
  void add_plt(Layout *layout, unsigned int update_count) {
    Derived *derived = this->derived();
    this->plt_ = new Plt_type(derived->got_plt_, derived->got_irelative_);
    this->plt_->init(layout);
    if (update_count != 0) this->plt_->init_for_update(update_count);
    derived->add_plt_to_layout(layout);
  }

  // .rela.dyn on first need, for the dynamic relocations of kept GOT
  // entries, in the update's layout.
  auto update_rela_dyn() {
    return [this] { return this->rela_dyn_section(update_layout_); };
  }
  Layout *update_layout_ = nullptr;
};

}  // namespace mandrel

#endif
