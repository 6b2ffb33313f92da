// What the x86 back ends (x86-64, x32, i386 and IAMCU, with their NaCl
// forms) share: the .got.plt header, the PLT with its ordinary and IRELATIVE
// entries and their relocation sections, the GOT family made on first need,
// the dynamic relocation sections, the shared TLS module-index pair and the
// bounded views that the scans and the TLS rewrites read through.  A traits
// type gives each ABI's word size, relocation format, section names and
// relocation numbers.
#ifndef MANDREL_X86_H
#define MANDREL_X86_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mandrel/copy-relocs.h"
#include "mandrel/defstd.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/rela-target.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target.h"
#include "mandrel/update-got-plt.h"

namespace mandrel {

// The bytes of a section's input contents that a scan looks at before a GOT
// load may be rewritten, read only when asked; 0 beyond the end.
template <int size>
class X86_input_view {
 public:
  X86_input_view(Sized_relobj_file<size, false> *object, unsigned int data_shndx)
      : object_(object), data_shndx_(data_shndx) {}
  unsigned char operator[](uint64_t offset) {
    if (view_ == nullptr) view_ = object_->section_contents(data_shndx_, &view_size_, true);
    return offset < view_size_ ? view_[offset] : 0;
  }

 private:
  Sized_relobj_file<size, false> *object_;
  unsigned int data_shndx_;
  const unsigned char *view_ = nullptr;
  section_size_type view_size_ = 0;
};

// Whether the bytes [r_offset + first, r_offset + last] of a rewrite lie in
// the section; reported at the relocation when they do not, and then
// nothing of the rewrite is read or written.
template <int size>
bool x86_tls_span_ok(const Relocate_info<size, false> *relinfo, size_t relnum, off_t r_offset,
                     int64_t first, int64_t last, section_size_type view_size) {
  const int64_t start = static_cast<int64_t>(r_offset) + first;
  const int64_t end = static_cast<int64_t>(r_offset) + last + 1;
  if (start < 0 || end > static_cast<int64_t>(view_size)) {
    mandrel_error_at_location(relinfo, relnum, r_offset, "TLS relocation out of range");
    return false;
  }
  return true;
}

template <int size>
void x86_tls_check_instruction(bool ok, const Relocate_info<size, false> *relinfo, size_t relnum,
                               off_t r_offset) {
  if (!ok)
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "TLS relocation against invalid instruction");
}

// A missing TLS segment is silent when its cause is already reported, or
// is an undefined symbol (reported by the relocation loop, or ignored on
// request); anything else is the object's error at the relocation.
template <int size>
bool x86_tls_segment_missing(const Symbol *gsym, const Relocate_info<size, false> *relinfo,
                             size_t relnum, off_t r_offset) {
  if (parameters->errors()->error_count() == 0 && (gsym == nullptr || !gsym->is_undefined()))
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "TLS relocation without a TLS segment");
  return true;
}

// A PC-relative field in code is an instruction's displacement, whose
// addend is the offset of the datum it refers to less the distance from the
// field to the end of the instruction: the field's size, `bias`, when
// nothing follows it.  Against the section symbol of a merged section, that
// datum's offset is what goes through the merge map, or a reference to the
// second string of the section would find the first one's place; `scratch`
// then stands for the symbol.  A field in data (`.long str - .`) refers to
// its addend itself, and an offset outside the section keeps the plain
// addend.
template <int size>
const Symbol_value<size> *x86_pc_relative_symval(const Relocate_info<size, false> *relinfo,
                                                 const Symbol_value<size> *psymval,
                                                 typename Symbol_value<size>::Value addend,
                                                 unsigned int bias, Symbol_value<size> *scratch) {
  typedef typename Symbol_value<size>::Value Value;
  Sized_relobj_file<size, false> *object = relinfo->object;
  if ((vadeda::Shdr<size, false>(relinfo->data_shdr).get_sh_flags() & vadeda::SHF_EXECINSTR) == 0)
    return psymval;
  if (psymval->has_output_value()) return psymval;
  bool is_ordinary;
  const unsigned int shndx = psymval->input_shndx(&is_ordinary);
  const Value offset = addend + bias;
  if (!is_ordinary || offset >= object->section_size(shndx)) return psymval;
  scratch->set_output_value(psymval->value(object, offset) - bias - addend);
  return scratch;
}

// The distance from a 32-bit displacement at `field` to the end of its
// instruction in 64-bit code: the field's 4 bytes, and an immediate's when
// one follows a RIP-relative memory operand (cmpb $1, x(%rip)).  The
// instruction is read back from its ModR/M byte just before the field,
// within the `before` bytes that the section has there: its opcode in the
// one-byte map, the 0F maps or a VEX or EVEX map, and an operand-size
// prefix for the immediates of 16 or 32 bits.
inline unsigned int x86_64_displacement_to_end(const unsigned char *field, uint64_t before) {
  auto at = [&](uint64_t back) -> int { return back <= before ? field[-static_cast<int64_t>(back)] : -1; };
  const int modrm = at(1);
  if (modrm < 0 || (modrm & 0xc7) != 0x05) return 4;
  const unsigned int reg = (static_cast<unsigned int>(modrm) >> 3) & 7;
  // The immediates of the 0F map's opcodes with a memory operand: shifts by
  // an immediate, shuffles, compares, inserts and bit tests take a byte.
  auto map0f = [](int op) -> unsigned int {
    switch (op) {
      case 0x70: case 0x71: case 0x72: case 0x73: case 0xa4: case 0xac: case 0xba: case 0xc2:
      case 0xc4: case 0xc5: case 0xc6:
        return 1;
      default:
        return 0;
    }
  };
  auto map_of = [&](unsigned int map, int op) -> unsigned int {
    return map == 1 ? map0f(op) : map == 3 ? 1 : 0;
  };
  const int op = at(2);
  if (at(6) == 0x62 && (at(5) & 0x0c) == 0) return 4 + map_of(static_cast<unsigned int>(at(5)) & 3, op);
  if (at(5) == 0xc4) return 4 + map_of(static_cast<unsigned int>(at(4)) & 0x1f, op);
  if (at(4) == 0xc5) return 4 + map0f(op);
  if (at(4) == 0x0f && (at(3) == 0x38 || at(3) == 0x3a)) return 4 + (at(3) == 0x3a ? 1 : 0);
  if (at(3) == 0x0f) return 4 + map0f(op);
  // The one-byte map; a REX prefix may stand between the operand-size
  // prefix and the opcode.
  int prefix = at(3);
  if (prefix >= 0x40 && prefix <= 0x4f) prefix = (prefix & 0x08) != 0 ? -1 : at(4);
  const unsigned int word = prefix == 0x66 ? 2 : 4;
  switch (op) {
    case 0x80: case 0x82: case 0x83: case 0xc0: case 0xc1: case 0xc6: case 0x6b:
      return 5;
    case 0x81: case 0xc7: case 0x69:
      return 4 + word;
    case 0xf6:
      return reg < 2 ? 5 : 4;
    case 0xf7:
      return reg < 2 ? 4 + word : 4;
    default:
      return 4;
  }
}

// A linker definition (--defsym, a script) that the scan sees before
// layout tells whether its value is absolute or follows a section: its GOT
// entry is left to the loader (an absolute value stays as it is, one in a
// section moves), which a symbol made local cannot have.
inline bool x86_is_linker_constant(const Symbol *gsym) {
  return gsym->source() == Symbol::IS_CONSTANT && !gsym->is_forced_local();
}

// Whether gsym's address in position-independent output may be no fixed
// distance from the code, so that a GOT reference to it stays one: an
// object's absolute symbol, or a linker definition as above.
inline bool x86_may_be_absolute(const Symbol *gsym) {
  return parameters->options().output_is_position_independent() &&
         ((gsym->source() == Symbol::FROM_OBJECT && gsym->is_absolute()) ||
          x86_is_linker_constant(gsym));
}

// Whether an address-sized datum against gsym in position-independent
// output is a dynamic relocation against the symbol, for the loader to
// take an absolute value as it is and move one in a section: a linker
// definition the scan cannot yet place (a symbol made local has no .dynsym
// entry for it).  The scan and the applier ask the same question.
inline bool x86_datum_left_to_loader(const Symbol *gsym) {
  return parameters->options().output_is_position_independent() &&
         gsym->is_linker_definition() && !gsym->is_forced_local();
}

// Code of position-independent output moves with the load address, so a
// PC-relative or GOT-relative field cannot reach a fixed address: nothing
// the loader does sets such a field in read-only code.  Such a reference
// to an absolute symbol (known only once linker definitions are final) is
// refused, naming the relocation; so is one against the null symbol, which
// an assembler writes for a symbol it found absolute.  `reloc_name` is null
// for the types that are not such fields; `Target_type` names the back
// end whose relocation names the message takes.
template <typename Target_type, int size>
void x86_check_relative_to_absolute(const Relocate_info<size, false> *relinfo, size_t relnum,
                                    off_t r_offset, unsigned int r_type, unsigned int r_sym,
                                    const Sized_symbol<size> *gsym, const char *reloc_name) {
  // Only loaded contents move.
  if (reloc_name == nullptr || !parameters->options().output_is_position_independent() ||
      (vadeda::Shdr<size, false>(relinfo->data_shdr).get_sh_flags() & vadeda::SHF_ALLOC) == 0)
    return;
  if (gsym == nullptr && r_sym == 0) {
    report_reloc_symbol_fault<Target_type>(relinfo->object, Reloc_symbol_fault::NULL_SYMBOL,
                                           r_type, 0, nullptr);
    return;
  }
  if (gsym == nullptr || !gsym->is_absolute()) return;
  mandrel_error_at_location(relinfo, relnum, r_offset,
                            "relocation %s against absolute symbol '%s' cannot be used in "
                            "position-independent output",
                            reloc_name, gsym->demangled_name().c_str());
}

// The GOT places a relocation names, for the relocation step: an entry of
// a GOT type, .got.plt (the GOT-relative base) and the module's pair of
// local dynamic.  A relocation the scan passed over (one in a section that
// is not loaded, or a rewrite that is not made outside code) finds none
// made: an error at the relocation, given once, and 0 for the value.
template <typename Target_type, int size>
class X86_got_places {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;

  X86_got_places(const Target_type *target, const Relocate_info<size, false> *relinfo,
                 size_t relnum, off_t r_offset, unsigned int r_type, unsigned int r_sym,
                 const Sized_symbol<size> *gsym)
      : target_(target), relinfo_(relinfo), relnum_(relnum), r_offset_(r_offset),
        r_type_(r_type), r_sym_(r_sym), gsym_(gsym) {}

  // The entry's address; from .got's own address, whatever lies between
  // it and .got.plt.
  Address entry(unsigned int got_type) {
    const Sized_relobj_file<size, false> *object = relinfo_->object;
    const bool has = gsym_ != nullptr ? gsym_->has_got_offset(got_type)
                                      : object->local_has_got_offset(r_sym_, got_type);
    if (!has || !target_->has_got_section()) return missing();
    const unsigned int off = gsym_ != nullptr ? gsym_->got_offset(got_type)
                                              : object->local_got_offset(r_sym_, got_type);
    return static_cast<Address>(target_->got()->address() + off);
  }
  Address got_plt() {
    if (!target_->has_got_plt_section()) return missing();
    return static_cast<Address>(target_->got_plt_section()->address());
  }
  Address module_index() {
    const unsigned int off = target_->got_mod_index_offset();
    if (off == -1U || !target_->has_got_section()) return missing();
    return static_cast<Address>(target_->got()->address() + off);
  }
  bool any_missing() const { return reported_; }

 private:
  Address missing() {
    if (!reported_)
      mandrel_error_at_location(relinfo_, relnum_, r_offset_, "unsupported reloc %u", r_type_);
    reported_ = true;
    return 0;
  }

  const Target_type *target_;
  const Relocate_info<size, false> *relinfo_;
  size_t relnum_;
  off_t r_offset_;
  unsigned int r_type_, r_sym_;
  const Sized_symbol<size> *gsym_;
  bool reported_ = false;
};

// The initial-exec GOT entry of a thread-local variable: the dynamic
// relocation names the symbol, or, for a variable of the output made
// local (a hidden one), which has no .dynsym entry, none: the variable's
// offset in the output's TLS block is then its addend (the entry's
// contents for REL), as for a static variable.  An entry of the positive
// form (R_386_TLS_TPOFF32, which the loader subtracts from the block's
// offset) holds the target's adjusted offset instead.
template <typename Got, typename Reloc_section>
void x86_tls_offset_entry(Got *got, Symbol *gsym, unsigned int got_type, Reloc_section *rel_dyn,
                          unsigned int r_type, bool positive_form = false) {
  if (tls_offset_entries_are_static()) {
    got->add_global_tls(gsym, got_type);
    return;
  }
  if (gsym->is_forced_local_definition()) {
    if (positive_form ? got->add_global_tls(gsym, got_type) : got->add_global(gsym, got_type))
      rel_dyn->add_symbolless_global_addend(gsym, r_type, got, gsym->got_offset(got_type), 0);
    return;
  }
  got->add_global_with_rel(gsym, got_type, rel_dyn, r_type);
}

// A local-exec access in an executable reaches the variable at a fixed
// offset from the thread pointer, which only the executable's own
// variables have: one of a shared library is refused, as the scan loop
// refuses it for the back ends that mark their local-exec types.
template <int size>
void local_exec_against_dynobj(Sized_relobj_file<size, false> *object, const char *reloc_name,
                               const Symbol *gsym) {
  report_library_tls_local_exec(object, reloc_name, gsym);
}

// Code fill for an x86 gap: a jump over a gap of 16 bytes or more (then
// no-ops), else the ABI's multi-byte no-op of that length.
inline std::string x86_code_fill(size_t length, const char (*nops)[16]) {
  if (length < 16) return std::string(nops[length], length);
  std::string jmp(5, '\0');
  jmp[0] = static_cast<char>(0xe9);
  const uint32_t disp = static_cast<uint32_t>(length - 5);
  for (int i = 0; i < 4; ++i) jmp[1 + i] = static_cast<char>(disp >> (8 * i));
  return jmp + std::string(length - 5, static_cast<char>(0x90));
}

// The .got.plt header (the address of .dynamic and two words for the
// dynamic linker) and the jump slots of ordinary PLT entries.
template <typename Traits>
class Output_data_got_plt_x86 : public Output_section_data_build {
 public:
  static const unsigned int word = Traits::got_word_size;

  explicit Output_data_got_plt_x86(Layout *layout)
      : Output_section_data_build(word), layout_(layout) {}
  // An update's: the header and one word for each of the previous PLT's
  // entries.
  Output_data_got_plt_x86(Layout *layout, unsigned int plt_count)
      : Output_section_data_build((3 + plt_count) * word, word, true), layout_(layout) {}

 protected:
  void do_write(Output_file *of) override {
    mandrel_assert(data_size() >= 3 * word);
    write_got_plt_header<word * 8, false>(of, offset(), layout_);
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** GOT PLT");
  }

 private:
  Layout *layout_;
};

// The PLT: the reserved first entry, the ordinary entries, the IRELATIVE
// entries after them and, where the ABI has one, the TLS descriptor entry,
// with their .rel(a).plt pieces.  The entry bytes come from the layout
// classes derived from it.
template <typename Traits>
class Output_data_plt_x86 : public Output_section_data {
 public:
  static const int size = Traits::size;
  static const unsigned int word = Traits::got_word_size;
  typedef typename Traits::Reloc_section Reloc_section;
  typedef typename Traits::Got Got;
  typedef Output_data_got_plt_x86<Traits> Got_plt;

  Output_data_plt_x86(Layout *layout, uint64_t addralign, Got *got, Got_plt *got_plt,
                      Output_data_space *got_irelative)
      : Output_section_data(addralign), got_(got), got_plt_(got_plt),
        got_irelative_(got_irelative) {
    rel_ = new Reloc_section(false);
    layout->add_output_section_data(Traits::plt_rel_name, Traits::reloc_sh_type,
                                    vadeda::SHF_ALLOC, rel_, ORDER_DYNAMIC_PLT_RELOCS, false);
  }

  // An update's PLT: the previous entry count, every entry free but the
  // first until something keeps or takes it.
  void init_for_update(unsigned int plt_count) {
    const unsigned int e = get_plt_entry_size();
    count_ = plt_count;
    set_initial_data_size(static_cast<off_t>(plt_count + 1) * e, true);
    update_slots_.init(plt_count, e);
    reloc_of_entry_.assign(plt_count, -1U);
  }
  // Keeps entry i (from 0) of the previous PLT for gsym, with its jump slot.
  void register_entry(unsigned int i, Symbol *gsym) {
    mandrel_assert(is_data_size_fixed() && !gsym->has_plt_offset());
    const unsigned int e = get_plt_entry_size();
    update_slots_.keep(i);
    if (!is_irelative_entry(gsym)) {
      add_jump_slot(gsym, i);
      return;
    }
    // A local resolver's entry: its word is set from the resolver at start.
    gsym->set_plt_offset((i + 1) * e);
    rel_->add_symbolless_global_addend(gsym, Traits::r_irelative, got_plt_, (3 + i) * word, 0);
  }

  void add_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
    mandrel_assert(!gsym->has_plt_offset());
    const unsigned int e = get_plt_entry_size();
    if (is_data_size_fixed()) {
      // An update has no room for IRELATIVE entries, only free entries.
      if (is_irelative_entry(gsym))
        mandrel_fallback("out of patch space (PLT); relink with --incremental-full");
      add_jump_slot(gsym, update_slots_.take());
      return;
    }
    if (is_irelative_entry(gsym)) {
      // IRELATIVE entries are counted from the first of them: they go after
      // all ordinary ones once the sizes are final.
      gsym->set_plt_offset(irelative_count_ * e);
      ++irelative_count_;
      const unsigned int got_offset = reserve_word(got_irelative_);
      rel_irelative(symtab, layout)
          ->add_symbolless_global_addend(gsym, Traits::r_irelative, got_irelative_, got_offset,
                                         0);
      global_ifuncs_.push_back({gsym, got_offset});
    } else {
      gsym->set_plt_offset((count_ + 1) * e);
      ++count_;
      const unsigned int got_offset = reserve_word(got_plt_);
      gsym->set_needs_dynsym_entry();
      rel_->add_global(gsym, Traits::r_jump_slot, got_plt_, got_offset, 0);
    }
  }

  unsigned int add_local_ifunc_entry(Symbol_table *symtab, Layout *layout,
                                     Sized_relobj_file<size, false> *relobj,
                                     unsigned int local_sym_index) {
    const unsigned int plt_offset = irelative_count_ * get_plt_entry_size();
    ++irelative_count_;
    const unsigned int got_offset = reserve_word(got_irelative_);
    rel_irelative(symtab, layout)
        ->add_symbolless_local_addend(relobj, local_sym_index, Traits::r_irelative,
                                      got_irelative_, got_offset, 0);
    local_ifuncs_.push_back({relobj, local_sym_index, got_offset});
    return plt_offset;
  }

  Reloc_section *rel_plt() { return rel_; }
  Reloc_section *rel_tls_desc(Layout *layout) {
    if (tls_desc_rel_ == nullptr) {
      tls_desc_rel_ = add_reloc_piece_after(layout, Traits::plt_rel_name, Traits::reloc_sh_type,
                                            ORDER_DYNAMIC_PLT_RELOCS, rel_);
    }
    return tls_desc_rel_;
  }
  Reloc_section *rel_irelative(Symbol_table *symtab, Layout *layout) {
    if (irelative_rel_ == nullptr) {
      // The IRELATIVE relocations come after the TLS descriptor ones.
      rel_tls_desc(layout);
      irelative_rel_ = add_reloc_piece_after(layout, Traits::plt_rel_name, Traits::reloc_sh_type,
                                             ORDER_DYNAMIC_PLT_RELOCS, rel_);
      if (parameters->doing_static_link())
        define_irelative_range(symtab, irelative_rel_, Traits::iplt_start, Traits::iplt_end);
    }
    return irelative_rel_;
  }
  bool has_irelative_section() const { return irelative_rel_ != nullptr; }

  void reserve_tlsdesc_entry(unsigned int got_offset) { tlsdesc_got_offset_ = got_offset; }
  bool has_tlsdesc_entry() const { return tlsdesc_got_offset_ != -1U; }
  unsigned int get_tlsdesc_got_offset() const { return tlsdesc_got_offset_; }
  unsigned int get_tlsdesc_plt_offset() const {
    return (count_ + irelative_count_ + 1) * get_plt_entry_size();
  }

  unsigned int entry_count() const { return count_ + irelative_count_; }
  unsigned int first_plt_entry_offset() const { return get_plt_entry_size(); }
  unsigned int get_plt_entry_size() const { return do_get_plt_entry_size(); }

  uint64_t address_for_global(const Symbol *gsym) const {
    mandrel_assert(gsym->has_plt_offset());
    const uint64_t base = is_irelative_entry(gsym) ? (count_ + 1) * get_plt_entry_size() : 0;
    return address() + base + gsym->plt_offset();
  }
  uint64_t address_for_local(const Relobj *relobj, unsigned int symndx) const {
    return address() + (count_ + 1) * get_plt_entry_size() + relobj->local_plt_offset(symndx);
  }

  void set_final_data_size() override {
    unsigned int count = count_ + irelative_count_;
    if (has_tlsdesc_entry()) ++count;
    set_data_size(static_cast<off_t>(count + 1) * get_plt_entry_size());
  }

 protected:
  virtual unsigned int do_get_plt_entry_size() const = 0;
  virtual void do_fill_first_plt_entry(unsigned char *pov, uint64_t got_address,
                                       uint64_t plt_address) = 0;
  // Fills an entry whose jump slot is relocation reloc_index of the PLT's
  // (the entry's number from 0, but in an update) and returns the offset
  // of its push, where the entry's unresolved GOT word points.
  virtual unsigned int do_fill_plt_entry(unsigned char *pov, uint64_t got_address,
                                         uint64_t plt_address, unsigned int got_offset,
                                         unsigned int plt_offset, unsigned int reloc_index) = 0;
  virtual void do_fill_tlsdesc_entry(unsigned char *, uint64_t, uint64_t, uint64_t, unsigned int,
                                     unsigned int) {
    mandrel_unreachable();
  }
  // Hands the layout the PLT's call-frame entries, so that unwinders can
  // step through a call that is still in the PLT.
  virtual void do_add_eh_frame(Layout *layout) = 0;

 public:
  void add_eh_frame(Layout *layout) { do_add_eh_frame(layout); }

 protected:
  // Whether the entry at plt_offset is an IRELATIVE one: they follow the
  // ordinary entries.
  bool is_irelative_entry_offset(unsigned int plt_offset) const {
    return plt_offset >= (count_ + 1) * get_plt_entry_size();
  }

  void do_write(Output_file *of) override {
    write_plt_and_got_plt(of, this, got_plt_, got_irelative_,
                          [this](unsigned char *oview, unsigned char *got_view) {
                            return write_entries(oview, got_view);
                          });
  }
  // The entries into the PLT's view, their words into the view of the
  // .got.plt with its IRELATIVE part, each wholly.
  Plt_written write_entries(unsigned char *oview, unsigned char *got_view) {
    const unsigned int e = get_plt_entry_size();
    const uint64_t plt_address = address();
    const uint64_t got_address = got_plt_->address();

    unsigned char *pov = oview;
    do_fill_first_plt_entry(pov, got_address, plt_address);
    pov += e;
    unsigned char *got_pov = got_view + 3 * word;
    unsigned int plt_offset = e;
    unsigned int got_offset = 3 * word;
    const unsigned int count = count_ + irelative_count_;
    for (unsigned int plt_index = 0; plt_index < count;
         ++plt_index, pov += e, got_pov += word, plt_offset += e, got_offset += word) {
      if (Traits::plt_reach_checked) {
        // The slot must be within reach of the entry's 32-bit field.  The
        // difference is taken modulo 2^64, as the processor adds it.
        const int64_t disp =
            static_cast<int64_t>((got_address + got_offset) - (plt_address + plt_offset + 6));
        if (disp < INT32_MIN || disp > INT32_MAX)
          mandrel_error("PC-relative offset overflow in PLT entry %d", plt_index + 1);
      }
      const unsigned int reloc_index =
          plt_index < reloc_of_entry_.size() && reloc_of_entry_[plt_index] != -1U
              ? reloc_of_entry_[plt_index]
              : plt_index;
      const unsigned int lazy_offset =
          do_fill_plt_entry(pov, got_address, plt_address, got_offset, plt_offset, reloc_index);
      uint64_t slot = plt_address + plt_offset + lazy_offset;
      if (size == 32) slot &= 0xffffffff;
      vadeda::Swap_unaligned<word * 8, false>::writeval(got_pov, slot);
    }
    if (Traits::reloc_sh_type == vadeda::SHT_REL) {
      // A REL IRELATIVE relocation finds the resolver in the word itself.
      unsigned char *const irelative_view = got_view + got_plt_->data_size();
      for (const Global_ifunc &f : global_ifuncs_)
        vadeda::Swap_unaligned<word * 8, false>::writeval(
            irelative_view + f.got_offset, static_cast<Sized_symbol<size> *>(f.sym)->value());
      for (const Local_ifunc &f : local_ifuncs_)
        vadeda::Swap_unaligned<word * 8, false>::writeval(
            irelative_view + f.got_offset, f.object->local_symbol_value(f.local_sym_index, 0));
    }
    if (has_tlsdesc_entry()) {
      do_fill_tlsdesc_entry(pov, got_address, plt_address, got_->address(), tlsdesc_got_offset_,
                            plt_offset);
      pov += e;
    }
    return {pov, got_pov};
  }
  void do_adjust_output_section(Output_section *os) override {
    os->set_entsize(get_plt_entry_size());
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** PLT");
  }

 private:
  static bool is_irelative_entry(const Symbol *gsym) {
    return gsym->type() == vadeda::STT_GNU_IFUNC && !gsym->is_from_dynobj() &&
           !gsym->is_undefined() && !gsym->is_preemptible();
  }
  // Ordinary entry i (from 0) of an update's PLT and its word after the
  // .got.plt header.
  void add_jump_slot(Symbol *gsym, unsigned int i) {
    // An update's entries keep their places but not their relocations'
    // order (one freed, one taken at the end): each pushes its own.
    if (i < reloc_of_entry_.size())
      reloc_of_entry_[i] = static_cast<unsigned int>(
          rel_->current_data_size() / (Traits::reloc_sh_type == vadeda::SHT_RELA
                                           ? vadeda::Elf_sizes<size>::rela_size
                                           : vadeda::Elf_sizes<size>::rel_size));
    gsym->set_plt_offset((i + 1) * get_plt_entry_size());
    gsym->set_needs_dynsym_entry();
    rel_->add_global(gsym, Traits::r_jump_slot, got_plt_, (3 + i) * word, 0);
  }
  // One more word at the end of a .got.plt piece; its offset there.
  static unsigned int reserve_word(Output_section_data_build *piece) {
    const unsigned int got_offset = static_cast<unsigned int>(piece->current_data_size());
    piece->set_current_data_size(got_offset + word);
    return got_offset;
  }

  struct Global_ifunc {
    Symbol *sym;
    unsigned int got_offset;  // in the IRELATIVE words
  };
  struct Local_ifunc {
    Sized_relobj_file<size, false> *object;
    unsigned int local_sym_index;
    unsigned int got_offset;
  };

  Reloc_section *rel_ = nullptr;
  Reloc_section *tls_desc_rel_ = nullptr;
  Reloc_section *irelative_rel_ = nullptr;
  Got *got_;
  Got_plt *got_plt_;
  Output_data_space *got_irelative_;
  unsigned int count_ = 0;
  unsigned int irelative_count_ = 0;
  unsigned int tlsdesc_got_offset_ = -1U;
  Plt_update_slots update_slots_;
  // In an update, the index in the PLT's relocations of each entry's jump
  // slot; -1U for a free entry.
  std::vector<unsigned int> reloc_of_entry_;
  std::vector<Global_ifunc> global_ifuncs_;
  std::vector<Local_ifunc> local_ifuncs_;
};

// The part of an x86 target that makes and finds the GOT, PLT and dynamic
// relocation sections; the back ends add their scans and appliers.
template <typename Traits>
class Target_x86 : public Sized_target<Traits::size, false> {
 public:
  static const int size = Traits::size;
  static const unsigned int word = Traits::got_word_size;
  typedef typename Traits::Reloc_section Reloc_section;
  typedef typename Traits::Got Got;
  typedef Output_data_got_plt_x86<Traits> Got_plt;
  typedef Output_data_plt_x86<Traits> Plt;
  typedef Default_classify_reloc<Traits::reloc_sh_type, size, false> Classify_reloc;

  explicit Target_x86(const Target::Target_info *info) : Sized_target<size, false>(info) {}

  unsigned int got_entry_size() const override { return word; }

  // The scan asks at every GOT-relative relocation; only the first call
  // makes the sections.
  Got *got_section(Symbol_table *symtab, Layout *layout) {
    return got_ != nullptr ? got_ : make_got_section(symtab, layout);
  }

  Reloc_section *rel_dyn_section(Layout *layout) {
    if (rel_dyn_ == nullptr) {
      mandrel_assert(layout != nullptr);
      rel_dyn_ = new Reloc_section(parameters->options().combreloc());
      layout->add_output_section_data(Traits::dyn_rel_name, Traits::reloc_sh_type,
                                      vadeda::SHF_ALLOC, rel_dyn_, ORDER_DYNAMIC_RELOCS, false);
    }
    return rel_dyn_;
  }

  Reloc_section *rel_irelative_section(Layout *layout) {
    if (rel_irelative_ == nullptr) {
      // After the other dynamic relocations, in the same output section.
      rel_dyn_section(layout);
      rel_irelative_ = add_reloc_piece_after(layout, Traits::dyn_rel_name, Traits::reloc_sh_type,
                                             ORDER_DYNAMIC_RELOCS, rel_dyn_);
    }
    return rel_irelative_;
  }

  // An update's GOT, .got.plt and PLT at the previous output's counts;
  // no room is left for new TLS descriptor or IRELATIVE words.
  Got *init_got_plt_for_update_x86(Symbol_table *symtab, Layout *layout, unsigned int got_count,
                                   unsigned int plt_count) {
    mandrel_assert(got_ == nullptr && plt_ == nullptr);
    const vadeda::Elf_Xword flags = vadeda::SHF_ALLOC | vadeda::SHF_WRITE;
    got_ = new Got(static_cast<off_t>(got_count) * word);
    layout->add_output_section_data(".got", vadeda::SHT_PROGBITS, flags, got_, ORDER_RELRO_LAST,
                                    true);
    got_plt_ = new Got_plt(layout, plt_count);
    layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS, flags, got_plt_,
                                    ORDER_NON_RELRO_FIRST, false);
    global_offset_table_ = symtab->define_in_output_data(
        "_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED, got_plt_, 0, 0,
        vadeda::STT_OBJECT, vadeda::STB_LOCAL, vadeda::STV_HIDDEN, 0, false, false);
    got_tlsdesc_ = new Got(0);
    layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS, flags, got_tlsdesc_,
                                    ORDER_NON_RELRO_FIRST, false);
    got_irelative_ = new Output_data_space(0, word, "** GOT IRELATIVE PLT");
    layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS, flags, got_irelative_,
                                    ORDER_NON_RELRO_FIRST, false);
    // A previous output without PLT entries had no PLT: none is made
    // unless this link asks for one.
    if (plt_count != 0) {
      plt_ = do_make_data_plt(layout, got_, got_plt_, got_irelative_);
      plt_->init_for_update(plt_count);
      Output_section *os = layout->add_output_section_data(
          ".plt", vadeda::SHT_PROGBITS, vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR, plt_,
          ORDER_PLT, false);
      plt_->rel_plt()->output_section()->set_info_section(os);
    }
    rel_dyn_section(layout);
    return got_;
  }

  void make_plt_section(Symbol_table *symtab, Layout *layout) {
    if (plt_ != nullptr) return;
    got_section(symtab, layout);
    plt_ = do_make_data_plt(layout, got_, got_plt_, got_irelative_);
    Output_section *os = layout->add_output_section_data(
        ".plt", vadeda::SHT_PROGBITS, vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR, plt_, ORDER_PLT,
        false);
    plt_->rel_plt()->output_section()->set_info_section(os);
    if (parameters->options().vyn_generated_unwind_info()) plt_->add_eh_frame(layout);
  }

  void make_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
    if (gsym->has_plt_offset()) return;
    if (plt_ == nullptr) make_plt_section(symtab, layout);
    plt_->add_entry(symtab, layout, gsym);
  }
  void do_make_ifunc_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) override {
    make_plt_entry(symtab, layout, gsym);
  }

  void make_local_ifunc_plt_entry(Symbol_table *symtab, Layout *layout,
                                  Sized_relobj_file<size, false> *relobj,
                                  unsigned int local_sym_index) {
    if (relobj->local_has_plt_offset(local_sym_index)) return;
    if (plt_ == nullptr) make_plt_section(symtab, layout);
    relobj->set_local_plt_offset(
        local_sym_index, plt_->add_local_ifunc_entry(symtab, layout, relobj, local_sym_index));
  }

  // The .got pair of the module index that every local-dynamic access of
  // the link shares.
  unsigned int got_mod_index_entry(Symbol_table *symtab, Layout *layout,
                                   Sized_relobj_file<size, false> *object) {
    if (got_mod_index_offset_ != -1U) return got_mod_index_offset_;
    mandrel_assert(symtab != nullptr && layout != nullptr && object != nullptr);
    Reloc_section *rel_dyn = rel_dyn_section(layout);
    got_mod_index_offset_ =
        add_got_mod_index_pair(got_section(symtab, layout), rel_dyn, object, Traits::r_dtpmod);
    return got_mod_index_offset_;
  }

  void define_tls_base_symbol(Symbol_table *symtab, Layout *layout) {
    if (tls_base_symbol_defined_) return;
    if (Output_segment *tls_segment = layout->tls_segment()) {
      const bool is_exec =
          !parameters->options().shared() && !parameters->options().relocatable();
      symtab->define_in_output_segment("_TLS_MODULE_BASE_", nullptr, Symbol_table::PREDEFINED,
                                       tls_segment, 0, 0, vadeda::STT_TLS, vadeda::STB_LOCAL,
                                       vadeda::STV_HIDDEN, 0,
                                       is_exec ? Symbol::SEGMENT_END : Symbol::SEGMENT_START,
                                       true);
    }
    tls_base_symbol_defined_ = true;
  }

  void copy_reloc(Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, false> *object,
                  unsigned int shndx, Output_section *output_section, Symbol *sym,
                  const unsigned char *reloc) {
    hold_copy_reloc<Classify_reloc>(&copy_relocs_, symtab, layout, object, shndx, output_section,
                                    sym, reloc, rel_dyn_section(layout));
  }

  // An unchanged library's copy relocation, made again at its old place.
  void emit_copy_reloc_x86(Symbol_table *symtab, Layout *layout, Symbol *sym, Output_section *os,
                           off_t offset) {
    copy_relocs_.emit_copy_reloc(symtab, static_cast<Sized_symbol<size> *>(sym), os, offset,
                                 rel_dyn_section(layout));
  }

  Plt *plt_section() const {
    mandrel_assert(plt_ != nullptr);
    return plt_;
  }
  Got_plt *got_plt_section() const {
    mandrel_assert(got_plt_ != nullptr);
    return got_plt_;
  }
  bool has_got_plt_section() const { return got_plt_ != nullptr; }
  Got *got() const {
    mandrel_assert(got_ != nullptr);
    return got_;
  }
  Got *got_tlsdesc_section() const {
    mandrel_assert(got_tlsdesc_ != nullptr);
    return got_tlsdesc_;
  }
  Output_data_space *got_irelative_section() const {
    mandrel_assert(got_irelative_ != nullptr);
    return got_irelative_;
  }
  uint64_t got_size() const { return got()->data_size(); }
  unsigned int got_entry_count() const override {
    return has_got_section() ? static_cast<unsigned int>(got_size() / word) : 0;
  }
  unsigned int plt_entry_count() const override {
    return has_plt_section() ? plt_section()->entry_count() : 0;
  }
  unsigned int plt_entry_size() const override {
    return has_plt_section() ? plt_section()->get_plt_entry_size() : 0;
  }
  unsigned int first_plt_entry_offset() const override { return plt_entry_size(); }
  unsigned int got_mod_index_offset() const { return got_mod_index_offset_; }
  bool has_got_section() const { return got_ != nullptr; }
  bool has_plt_section() const { return plt_ != nullptr; }

 protected:
  uint64_t do_plt_address_for_global(const Symbol *gsym) const override {
    return plt_section()->address_for_global(gsym);
  }
  uint64_t do_plt_address_for_local(const Relobj *relobj, unsigned int symndx) const override {
    return plt_section()->address_for_local(relobj, symndx);
  }

  virtual Plt *do_make_data_plt(Layout *layout, Got *got, Got_plt *got_plt,
                                Output_data_space *got_irelative) = 0;

  // What every x86 target does last before addresses are set: the held
  // copy relocations, the size of _GLOBAL_OFFSET_TABLE_ and, in a static
  // link without IRELATIVE relocations, an empty range for the start-up
  // code to walk.
  void finalize_x86_sections(Layout *layout, Symbol_table *symtab) {
    if (copy_relocs_.any_saved_relocs()) copy_relocs_.emit(rel_dyn_section(layout));
    if (global_offset_table_ != nullptr)
      static_cast<Sized_symbol<size> *>(global_offset_table_)
          ->set_symsize(got_plt_->current_data_size());
    if (parameters->doing_static_link() && (plt_ == nullptr || !plt_->has_irelative_section())) {
      static const Define_symbol_in_segment rows[] = {
          {Traits::iplt_start, vadeda::PT_LOAD, vadeda::PF_W, 0, 0, 0, vadeda::STT_NOTYPE,
           vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, Symbol::SEGMENT_START, true},
          {Traits::iplt_end, vadeda::PT_LOAD, vadeda::PF_W, 0, 0, 0, vadeda::STT_NOTYPE,
           vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, Symbol::SEGMENT_START, true},
      };
      define_symbols(symtab, layout, 2, rows, false);
    }
  }

  Symbol *global_offset_table() const { return global_offset_table_; }

 private:
  // Kept out of got_section, so that the check there is inlined.
  [[gnu::noinline]] Got *make_got_section(Symbol_table *symtab, Layout *layout) {
    mandrel_assert(symtab != nullptr && layout != nullptr);
    const bool now = parameters->options().now();
    const vadeda::Elf_Xword flags = vadeda::SHF_ALLOC | vadeda::SHF_WRITE;
    const Output_section_order got_plt_order = now ? ORDER_RELRO : ORDER_NON_RELRO_FIRST;
    got_ = new Got();
    layout->add_output_section_data(".got", vadeda::SHT_PROGBITS, flags, got_,
                                    now ? ORDER_RELRO : ORDER_RELRO_LAST, true);
    got_plt_ = new Got_plt(layout);
    layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS, flags, got_plt_,
                                    got_plt_order, now);
    // The three reserved words; without -z now the RELRO region still
    // covers them although .got.plt itself is not RELRO.
    got_plt_->set_current_data_size(3 * word);
    if (!now) *layout->increase_relro() += 3 * word;
    global_offset_table_ = symtab->define_in_output_data(
        "_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED, got_plt_, 0, 0,
        vadeda::STT_OBJECT, vadeda::STB_LOCAL, vadeda::STV_HIDDEN, 0, false, false);
    got_irelative_ = new Output_data_space(word, "** GOT IRELATIVE PLT");
    layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS, flags, got_irelative_,
                                    got_plt_order, now);
    got_tlsdesc_ = new Got();
    layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS, flags, got_tlsdesc_,
                                    got_plt_order, now);
    return got_;
  }

  Got *got_ = nullptr;
  Plt *plt_ = nullptr;
  Got_plt *got_plt_ = nullptr;
  Output_data_space *got_irelative_ = nullptr;
  Got *got_tlsdesc_ = nullptr;
  Symbol *global_offset_table_ = nullptr;
  Reloc_section *rel_dyn_ = nullptr;
  Reloc_section *rel_irelative_ = nullptr;
  unsigned int got_mod_index_offset_ = -1U;
  bool tls_base_symbol_defined_ = false;
  // Dynamic links: copies of shared objects' data in the executable.
  Copy_relocs<Traits::reloc_sh_type, size, false> copy_relocs_{Traits::r_copy, Traits::r_address};
};

}  // namespace mandrel

#endif
