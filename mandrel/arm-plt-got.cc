// The ARM GOT with its static TLS words, the PLT, and the dynamic
// relocation sections: made on first need and written at the end.
#include "mandrel/arm-target.h"

namespace mandrel {

template <bool big_endian>
void Arm_output_data_got<big_endian>::do_write(Output_file *of) {
  Output_data_got<32, big_endian>::do_write(of);
  if (static_relocs_.empty()) return;
  mandrel_assert(parameters->doing_static_link());
  Output_segment *tls_segment = layout_->tls_segment();
  // A TLS entry without a TLS segment was reported at its relocation.
  if (tls_segment == nullptr) return;
  const off_t off = this->offset();
  const section_size_type oview_size = static_cast<section_size_type>(this->data_size());
  unsigned char *const oview = of->get_output_view(off, oview_size);
  const uint32_t align = static_cast<uint32_t>(tls_segment->maximum_alignment());
  const uint32_t aligned_tcb_size = align == 0 ? ARM_TCB_SIZE : (ARM_TCB_SIZE + align - 1) & ~(align - 1);
  for (const Static_reloc &r : static_relocs_) {
    uint32_t value;
    if (r.symbol == nullptr) {
      bool is_ordinary;
      const unsigned int shndx = r.relobj->local_symbol_input_shndx(r.index, &is_ordinary);
      if (shndx == 0 || (is_ordinary && shndx < r.relobj->shnum() &&
                         !r.relobj->is_section_included(shndx) &&
                         !symbol_table_->is_section_folded(r.relobj, shndx))) {
        mandrel_error("undefined or discarded local symbol %u from  object %s in GOT", r.index,
                      r.relobj->name().c_str());
        continue;
      }
      value = r.relobj->local_symbol(r.index)->value(r.relobj, 0);
    } else {
      Symbol *gsym = r.symbol;
      if (gsym->is_forwarder()) gsym = symbol_table_->resolve_forwards(gsym);
      if ((gsym->is_defined_in_discarded_section() || gsym->is_undefined()) &&
          !gsym->is_weak_undefined()) {
        mandrel_error("undefined or discarded symbol %s in GOT", gsym->name());
        continue;
      }
      value = gsym->is_weak_undefined()
                  ? 0
                  : static_cast<uint32_t>(static_cast<Sized_symbol<32> *>(gsym)->value());
    }
    mandrel_assert(r.got_offset + 4 <= oview_size);
    if (r.r_type == R_ARM_TLS_DTPOFF32) {
      Arm_relocate_functions<big_endian>::write32(oview + r.got_offset, value);
    } else {
      mandrel_assert(r.r_type == R_ARM_TLS_TPOFF32);
      Arm_relocate_functions<big_endian>::write32(oview + r.got_offset, value + aligned_tcb_size);
    }
  }
  of->write_output_view(off, oview_size, oview);
}

template <bool big_endian>
void Output_data_plt_arm<big_endian>::do_write(Output_file *of) {
  typedef Arm_relocate_functions<big_endian> F;
  const off_t off = offset();
  const section_size_type oview_size = static_cast<section_size_type>(data_size());
  unsigned char *const oview = of->get_output_view(off, oview_size);
  const off_t got_file_offset = got_plt_->offset();
  mandrel_assert(got_file_offset + got_plt_->data_size() == got_irelative_->offset());
  const section_size_type got_size =
      static_cast<section_size_type>(got_plt_->data_size() + got_irelative_->data_size());
  unsigned char *const got_view = of->get_output_view(got_file_offset, got_size);
  std::memset(got_view, 0, got_size);

  const Arm_address plt_address = static_cast<Arm_address>(address());
  const Arm_address got_address = static_cast<Arm_address>(got_plt_->address());
  do_fill_first_plt_entry(oview, got_address, plt_address);
  unsigned char *pov = oview + first_plt_entry_offset();
  unsigned char *got_pov = got_view + 12;
  unsigned int plt_offset = first_plt_entry_offset();
  unsigned int got_offset = 12;
  const unsigned int count = count_ + irelative_count_;
  for (unsigned int i = 0; i < count; ++i) {
    do_fill_plt_entry(pov, got_address, plt_address, got_offset, plt_offset);
    if (i < count_) {
      // The lazy slot starts at the first entry, which calls the resolver.
      F::write32(got_pov, plt_address);
    } else {
      // An IRELATIVE word holds the resolver, which REL relocations find
      // in the place.
      const IRelative_data &d = irelative_data_vec_[i - count_];
      const uint32_t value =
          d.global != nullptr ? static_cast<uint32_t>(d.global->value())
                              : static_cast<uint32_t>(d.relobj->local_symbol_value(d.index, 0));
      F::write32(got_pov, value);
    }
    pov += get_plt_entry_size();
    got_pov += 4;
    plt_offset += get_plt_entry_size();
    got_offset += 4;
  }
  mandrel_assert(static_cast<section_size_type>(pov - oview) == oview_size);
  of->write_output_view(off, oview_size, oview);
  of->write_output_view(got_file_offset, got_size, got_view);
}

// The target's GOT, PLT and dynamic relocation sections, made on first need.

template <bool big_endian>
Arm_output_data_got<big_endian> *Target_arm<big_endian>::got_section(Symbol_table *symtab,
                                                                     Layout *layout) {
  if (got_ != nullptr) return got_;
  mandrel_assert(symtab != nullptr && layout != nullptr);
  const bool now = parameters->options().now();
  const Output_section_order order = now ? ORDER_RELRO_LAST : ORDER_DATA;
  const vadeda::Elf_Xword flags = vadeda::SHF_ALLOC | vadeda::SHF_WRITE;
  got_ = new Arm_output_data_got<big_endian>(symtab, layout);
  layout->add_output_section_data(".got", vadeda::SHT_PROGBITS, flags, got_, order, now);
  got_plt_ = new Output_data_space(4, "** GOT PLT");
  layout->add_output_section_data(".got", vadeda::SHT_PROGBITS, flags, got_plt_, order, now);
  got_plt_->set_current_data_size(12);
  symtab->define_in_output_data("_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED,
                                got_plt_, 0, 0, vadeda::STT_OBJECT, vadeda::STB_LOCAL,
                                vadeda::STV_HIDDEN, 0, false, false);
  got_irelative_ = new Output_data_space(4, "** GOT IRELATIVE PLT");
  layout->add_output_section_data(".got", vadeda::SHT_PROGBITS, flags, got_irelative_, order,
                                  now);
  return got_;
}

template <bool big_endian>
typename Target_arm<big_endian>::Reloc_section *Target_arm<big_endian>::rel_dyn_section(
    Layout *layout) {
  if (rel_dyn_ == nullptr) {
    mandrel_assert(layout != nullptr);
    rel_dyn_ = new Reloc_section(parameters->options().combreloc());
    layout->add_output_section_data(".rel.dyn", vadeda::SHT_REL, vadeda::SHF_ALLOC, rel_dyn_,
                                    ORDER_DYNAMIC_RELOCS, false);
    rel_irelative_ = new Reloc_section(false);
    layout->add_output_section_data(".rel.dyn", vadeda::SHT_REL, vadeda::SHF_ALLOC,
                                    rel_irelative_, ORDER_DYNAMIC_RELOCS, false);
  }
  return rel_dyn_;
}

template <bool big_endian>
typename Target_arm<big_endian>::Reloc_section *Target_arm<big_endian>::rel_irelative_section(
    Layout *layout) {
  if (rel_irelative_ == nullptr) rel_dyn_section(layout);
  mandrel_assert(rel_dyn_->output_section() == rel_irelative_->output_section());
  return rel_irelative_;
}

template <bool big_endian>
Output_data_plt_arm<big_endian> *Target_arm<big_endian>::do_make_data_plt(
    Layout *layout, Arm_output_data_got<big_endian> *got, Output_data_space *got_plt,
    Output_data_space *got_irelative) {
  mandrel_assert(got_plt != nullptr && got_irelative != nullptr);
  if (parameters->options().long_plt())
    return new Output_data_plt_arm_long<big_endian>(layout, 4, got, got_plt, got_irelative);
  return new Output_data_plt_arm_short<big_endian>(layout, 4, got, got_plt, got_irelative);
}

template <bool big_endian>
void Target_arm<big_endian>::make_plt_section(Symbol_table *symtab, Layout *layout) {
  got_section(symtab, layout);
  mandrel_assert(got_ != nullptr && got_plt_ != nullptr && got_irelative_ != nullptr);
  plt_ = do_make_data_plt(layout, got_, got_plt_, got_irelative_);
  layout->add_output_section_data(".plt", vadeda::SHT_PROGBITS,
                                  vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR, plt_, ORDER_PLT,
                                  false);
  // The PLT is ARM code.
  symtab->define_in_output_data("$a", nullptr, Symbol_table::PREDEFINED, plt_, 0, 0,
                                vadeda::STT_NOTYPE, vadeda::STB_LOCAL, vadeda::STV_DEFAULT, 0,
                                false, false);
}

template <bool big_endian>
void Target_arm<big_endian>::make_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
  if (plt_ == nullptr) make_plt_section(symtab, layout);
  plt_->add_entry(symtab, layout, gsym);
}

template <bool big_endian>
void Target_arm<big_endian>::make_local_ifunc_plt_entry(Symbol_table *symtab, Layout *layout,
                                                        Sized_relobj_file<32, big_endian> *relobj,
                                                        unsigned int local_sym_index) {
  if (relobj->local_has_plt_offset(local_sym_index)) return;
  if (plt_ == nullptr) make_plt_section(symtab, layout);
  relobj->set_local_plt_offset(
      local_sym_index, plt_->add_local_ifunc_entry(symtab, layout, relobj, local_sym_index));
}

template <bool big_endian>
unsigned int Target_arm<big_endian>::got_mod_index_entry(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<32, big_endian> *object) {
  if (got_mod_index_offset_ != -1U) return got_mod_index_offset_;
  mandrel_assert(symtab != nullptr && layout != nullptr && object != nullptr);
  Arm_output_data_got<big_endian> *got = got_section(symtab, layout);
  unsigned int index;
  if (parameters->doing_static_link()) {
    index = got->add_constant(1);
  } else {
    index = got->add_constant(0);
    rel_dyn_section(layout)->add_local(object, 0, R_ARM_TLS_DTPMOD32, got, index,
                                       0);
  }
  got->add_constant(0);
  got_mod_index_offset_ = index;
  return got_mod_index_offset_;
}

template <bool big_endian>
uint32_t Target_arm<big_endian>::got_size() const {
  mandrel_assert(got_ != nullptr);
  return static_cast<uint32_t>(got_->data_size());
}

template <bool big_endian>
unsigned int Target_arm<big_endian>::got_entry_count() const {
  return got_ == nullptr ? 0 : static_cast<unsigned int>(got_->data_size() / 4);
}

template <bool big_endian>
unsigned int Target_arm<big_endian>::plt_entry_count() const {
  return plt_ == nullptr ? 0 : plt_->entry_count();
}

template <bool big_endian>
uint64_t Target_arm<big_endian>::do_plt_address_for_global(const Symbol *gsym) const {
  return plt_section()->address_for_global(gsym);
}

template <bool big_endian>
uint64_t Target_arm<big_endian>::do_plt_address_for_local(const Relobj *relobj,
                                                          unsigned int symndx) const {
  return plt_section()->address_for_local(relobj, symndx);
}

#define MANDREL_INSTANTIATE_ARM_PLT_GOT(big_endian)                                            \
  template Arm_output_data_got<big_endian> *Target_arm<big_endian>::got_section(Symbol_table *, \
                                                                              Layout *);       \
  template Target_arm<big_endian>::Reloc_section *Target_arm<big_endian>::rel_dyn_section(      \
      Layout *);                                                                              \
  template Target_arm<big_endian>::Reloc_section *Target_arm<big_endian>::rel_irelative_section( \
      Layout *);                                                                              \
  template Output_data_plt_arm<big_endian> *Target_arm<big_endian>::do_make_data_plt(          \
      Layout *, Arm_output_data_got<big_endian> *, Output_data_space *, Output_data_space *);  \
  template void Target_arm<big_endian>::make_plt_section(Symbol_table *, Layout *);            \
  template void Target_arm<big_endian>::make_plt_entry(Symbol_table *, Layout *, Symbol *);    \
  template void Target_arm<big_endian>::make_local_ifunc_plt_entry(                           \
      Symbol_table *, Layout *, Sized_relobj_file<32, big_endian> *, unsigned int);            \
  template unsigned int Target_arm<big_endian>::got_mod_index_entry(                          \
      Symbol_table *, Layout *, Sized_relobj_file<32, big_endian> *);                         \
  template uint32_t Target_arm<big_endian>::got_size() const;                                 \
  template unsigned int Target_arm<big_endian>::got_entry_count() const;                      \
  template unsigned int Target_arm<big_endian>::plt_entry_count() const;                      \
  template uint64_t Target_arm<big_endian>::do_plt_address_for_global(const Symbol *) const;   \
  template uint64_t Target_arm<big_endian>::do_plt_address_for_local(const Relobj *,           \
                                                                     unsigned int) const;     \
  template class Arm_output_data_got<big_endian>;                                             \
  template class Output_data_plt_arm<big_endian>;                                             \
  template class Output_data_plt_arm_standard<big_endian>;                                    \
  template class Output_data_plt_arm_short<big_endian>;                                       \
  template class Output_data_plt_arm_long<big_endian>;                                        \
  template class Output_data_plt_arm_nacl<big_endian>;
MANDREL_INSTANTIATE_ARM_PLT_GOT(false)
MANDREL_INSTANTIATE_ARM_PLT_GOT(true)
#undef MANDREL_INSTANTIATE_ARM_PLT_GOT

}  // namespace mandrel
