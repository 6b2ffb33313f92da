// Copy relocations.
#include "mandrel/copy-relocs.h"

#include "mandrel/errors.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"

namespace mandrel {

template <int sh_type, int size, bool big_endian>
bool Copy_relocs<sh_type, size, big_endian>::need_copy_reloc(
    Sized_symbol<size> *sym, Sized_relobj_file<size, big_endian> *object,
    unsigned int shndx, unsigned int r_type) const {
  if (!parameters->options().copyreloc()) return false;
  if (sym->symsize() == 0) return false;
  // The loader stores a symbol's address only as a full word: a distance
  // or a narrower word holds the variable's address only when the
  // variable lives in the executable.
  if (r_type != address_reloc_type_) return true;
  return (object->section_flags(shndx) & vadeda::SHF_WRITE) == 0;
}

template <int sh_type, int size, bool big_endian>
void Copy_relocs<sh_type, size, big_endian>::copy_reloc(
    Symbol_table *symtab, Layout *layout, Sized_symbol<size> *sym,
    Sized_relobj_file<size, big_endian> *object, unsigned int shndx,
    Output_section *output_section, unsigned int r_type, Address r_offset, Addend r_addend,
    Reloc_section *reloc_section) {
  // A hidden reference takes no copy of a shared object's variable: the
  // symbol stays the shared object's, which the relocation pass reports
  // as not defined locally.
  if (!sym->is_forced_local() && need_copy_reloc(sym, object, shndx, r_type)) {
    make_copy_reloc(symtab, layout, sym, object, reloc_section);
    return;
  }
  if (r_type != address_reloc_type_ && !sym->is_forced_local()) {
    refuse_unloadable_reference_named(
        object, reloc_name_ != nullptr ? reloc_name_(r_type) : std::to_string(r_type), sym);
    return;
  }
  entries_.push_back(Copy_reloc_entry{sym, r_type, object, shndx, output_section, r_offset,
                                      sh_type == vadeda::SHT_REL ? 0 : r_addend});
}

template <int sh_type, int size, bool big_endian>
uint64_t Copy_relocs<sh_type, size, big_endian>::copy_alignment(uint64_t section_align,
                                                                uint64_t value) {
  uint64_t align = section_align == 0 ? 1 : section_align;
  while ((value & (align - 1)) != 0) align >>= 1;
  return align;
}

template <int sh_type, int size, bool big_endian>
bool Copy_relocs<sh_type, size, big_endian>::place_copy(uint64_t current_size, uint64_t align,
                                                        uint64_t symsize, uint64_t *offset,
                                                        uint64_t *new_size) {
  if (current_size > UINT64_MAX - (align - 1)) return false;
  const uint64_t off = (current_size + align - 1) & ~(align - 1);
  if (symsize > UINT64_MAX - off) return false;
  *offset = off;
  *new_size = off + symsize;
  return true;
}

template <int sh_type, int size, bool big_endian>
void Copy_relocs<sh_type, size, big_endian>::make_copy_reloc(
    Symbol_table *symtab, Layout *layout, Sized_symbol<size> *sym,
    Sized_relobj_file<size, big_endian> *object, Reloc_section *reloc_section) {
  mandrel_assert(parameters->options().copyreloc());
  mandrel_assert(sym->is_from_dynobj());
  Object *dynobj = sym->object();
  if (sym->is_protected())
    mandrel_error("%s: cannot make copy relocation for protected symbol '%s', defined in %s",
                  object->name().c_str(), sym->name(), dynobj->name().c_str());
  const uint64_t symsize = sym->symsize();
  bool is_ordinary;
  const unsigned int shndx = sym->shndx(&is_ordinary);
  mandrel_assert(is_ordinary);
  const uint64_t section_align = dynobj->section_addralign(shndx);
  const uint64_t align = copy_alignment(section_align, sym->value());
  dynobj->set_is_needed();
  if (dynbss_ == nullptr) {
    dynbss_ = new Output_data_space(align, "** dynbss");
    layout->add_output_section_data(".bss", vadeda::SHT_NOBITS,
                                    vadeda::SHF_WRITE | vadeda::SHF_ALLOC, dynbss_, ORDER_BSS,
                                    false);
  }
  if (dynbss_->addralign() < align) dynbss_->set_addralign(align);
  uint64_t offset, new_size;
  if (!place_copy(static_cast<uint64_t>(dynbss_->current_data_size()), align, symsize, &offset,
                  &new_size) ||
      new_size > static_cast<uint64_t>(INT64_MAX)) {
    mandrel_error("%s: copy of '%s' does not fit in the output", object->name().c_str(),
                  sym->name());
    return;
  }
  dynbss_->set_current_data_size(static_cast<off_t>(new_size));
  emit_copy_reloc(symtab, sym, dynbss_, static_cast<off_t>(offset), reloc_section);
}

template <int sh_type, int size, bool big_endian>
void Copy_relocs<sh_type, size, big_endian>::emit_copy_reloc(Symbol_table *symtab,
                                                             Sized_symbol<size> *sym,
                                                             Output_data *posd, off_t offset,
                                                             Reloc_section *reloc_section) {
  symtab->define_with_copy_reloc(sym, posd, static_cast<uint64_t>(offset));
  reloc_section->add_global(sym, copy_reloc_type_, posd, static_cast<Address>(offset), 0);
}

template <int sh_type, int size, bool big_endian>
void Copy_relocs<sh_type, size, big_endian>::emit(Reloc_section *reloc_section) {
  for (const Copy_reloc_entry &e : entries_) {
    // A symbol copied after the reference was held now lives in the output.
    if (!e.sym->is_from_dynobj()) continue;
    reloc_section->add_global(e.sym, e.reloc_type, e.output_section, e.relobj, e.shndx,
                              e.address, e.addend);
  }
  entries_.clear();
}

template class Copy_relocs<vadeda::SHT_REL, 32, false>;
template class Copy_relocs<vadeda::SHT_REL, 32, true>;
template class Copy_relocs<vadeda::SHT_REL, 64, false>;
template class Copy_relocs<vadeda::SHT_REL, 64, true>;
template class Copy_relocs<vadeda::SHT_RELA, 32, false>;
template class Copy_relocs<vadeda::SHT_RELA, 32, true>;
template class Copy_relocs<vadeda::SHT_RELA, 64, false>;
template class Copy_relocs<vadeda::SHT_RELA, 64, true>;

}  // namespace mandrel
