// ARM input objects: their processor flags and attributes sections, the
// exception-index sections and the text they describe, Thumb functions
// among the local symbols, and the mapping symbols that the Cortex-A8 scan
// reads.
#include "mandrel/arm-target.h"

namespace mandrel {

template <bool big_endian>
void Arm_relobj<big_endian>::do_read_symbols(Read_symbols_data *sd) {
  this->base_read_symbols(sd);
  const unsigned int shnum = this->shnum();
  if (shnum <= 1 || sd->section_headers == nullptr) {
    merge_flags_and_attributes_ = false;
    return;
  }
  const unsigned char *pshdrs = sd->section_headers->data();
  const int shdr_size = vadeda::Elf_sizes<32>::shdr_size;
  bool must_merge = false;
  // By text section: the exception-index section linked to it, 0 for none.
  std::vector<unsigned int> exidx_texts;
  for (unsigned int i = 1; i < shnum; ++i) {
    vadeda::Shdr<32, big_endian> shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    const unsigned int type = shdr.get_sh_type();
    if (type == vadeda::SHT_SYMTAB) {
      if (shdr.get_sh_size() > 16) must_merge = true;
      continue;
    }
    if (type == vadeda::SHT_STRTAB) continue;
    must_merge = true;
    if (type == SHT_ARM_EXIDX) check_exidx_link(pshdrs, i, shdr, &exidx_texts);
    if (type == SHT_ARM_ATTRIBUTES) {
      // One attributes section describes an object; a second one is the
      // object's fault, not ours.
      if (attributes_section_data_ != nullptr) {
        this->error("more than one attributes section");
        continue;
      }
      section_size_type size = 0;
      const unsigned char *view = this->section_contents(i, &size, false);
      attributes_section_data_.reset(
          new Attributes_section_data(view, size, this->name().c_str()));
    }
  }
  if (!must_merge) merge_flags_and_attributes_ = false;
}

// Without a link, the section of the function that an exception-index
// section's first entry names through its relocation; 0 when none does.
template <bool big_endian>
unsigned int Arm_relobj<big_endian>::text_of_first_reloc(const unsigned char *pshdrs,
                                                        unsigned int shndx) {
  const unsigned int shnum = this->shnum();
  const int shdr_size = vadeda::Elf_sizes<32>::shdr_size;
  if (reloc_section_of_.empty()) {
    reloc_section_of_.assign(shnum, 0);
    for (unsigned int i = 1; i < shnum; ++i) {
      vadeda::Shdr<32, big_endian> rel(pshdrs + static_cast<size_t>(i) * shdr_size);
      if (rel.get_sh_type() != vadeda::SHT_REL && rel.get_sh_type() != vadeda::SHT_RELA) continue;
      const unsigned int info = this->adjust_shndx(rel.get_sh_info());
      if (info >= shnum) {
        this->error("relocation section %u has invalid info %u", i, info);
        continue;
      }
      // Laying out the sections reports a second relocation section of one
      // section; the first is the one kept.
      if (reloc_section_of_[info] == 0) reloc_section_of_[info] = i;
    }
  }
  if (const unsigned int i = reloc_section_of_[shndx]; i != 0) {
    vadeda::Shdr<32, big_endian> rel(pshdrs + static_cast<size_t>(i) * shdr_size);
    if (rel.get_sh_type() != vadeda::SHT_REL) return 0;
    const unsigned int symtab = rel.get_sh_link();
    if (symtab == 0 || symtab >= shnum) return 0;
    section_size_type rel_size = 0, sym_size = 0;
    const unsigned char *prel = this->section_contents(i, &rel_size, false);
    const unsigned char *psym = this->section_contents(symtab, &sym_size, false);
    // The relocation of an entry's first word names its function; the
    // others name personality routines and unwind tables.
    for (section_size_type off = 0; off + 8 <= rel_size; off += 8) {
      const uint32_t r_offset = vadeda::Swap_unaligned<32, big_endian>::readval(prel + off);
      const uint32_t r_info = vadeda::Swap_unaligned<32, big_endian>::readval(prel + off + 4);
      if ((r_info & 0xff) != R_ARM_PREL31 || r_offset % 8 != 0) continue;
      const uint64_t at = static_cast<uint64_t>(r_info >> 8) * vadeda::Elf_sizes<32>::sym_size;
      if (at + vadeda::Elf_sizes<32>::sym_size > sym_size) return 0;
      vadeda::Sym<32, big_endian> sym(psym + at);
      const unsigned int sym_shndx = sym.get_st_shndx();
      return sym_shndx < vadeda::SHN_LORESERVE ? sym_shndx : 0;
    }
    return 0;
  }
  return 0;
}

// An exception-index section names the text it describes by its link, or
// failing that by the symbol of its first relocation.
template <bool big_endian>
void Arm_relobj<big_endian>::check_exidx_link(const unsigned char *pshdrs, unsigned int shndx,
                                              const vadeda::Shdr<32, big_endian> &shdr,
                                              std::vector<unsigned int> *texts) {
  const unsigned int shnum = this->shnum();
  // Names are looked up only for a message: most objects have an index
  // section per function.
  auto name = [this](unsigned int i) { return this->section_name(i); };
  if ((shdr.get_sh_flags() & vadeda::SHF_LINK_ORDER) == 0)
    mandrel_warning("SHF_LINK_ORDER not set in EXIDX section %s of %s", name(shndx).c_str(),
                    this->name().c_str());
  // The index is loaded data that the unwinder finds through its segment.
  if ((shdr.get_sh_flags() & vadeda::SHF_ALLOC) == 0 && !parameters->options().relocatable()) {
    mandrel_error("EXIDX section %s(%u) of %s is not loaded (it lacks SHF_ALLOC)",
                  name(shndx).c_str(), shndx, this->name().c_str());
    return;
  }
  unsigned int link = this->adjust_shndx(shdr.get_sh_link());
  if (link == 0) link = text_of_first_reloc(pshdrs, shndx);
  if (link == 0 || link >= shnum) {
    mandrel_error("EXIDX section %s(%u) links to invalid section %u in %s", name(shndx).c_str(),
                  shndx, link, this->name().c_str());
    return;
  }
  if (texts->empty()) texts->assign(shnum, 0);
  const unsigned int earlier = (*texts)[link];
  if (earlier != 0) {
    mandrel_error("EXIDX sections %s(%u) and %s(%u) both link to text section%s(%u) in %s",
                  name(shndx).c_str(), shndx, name(earlier).c_str(), earlier,
                  name(link).c_str(), link, this->name().c_str());
    return;
  }
  (*texts)[link] = shndx;
  vadeda::Shdr<32, big_endian> text(pshdrs + static_cast<size_t>(link) *
                                                 vadeda::Elf_sizes<32>::shdr_size);
  if ((text.get_sh_flags() & vadeda::SHF_ALLOC) == 0) {
    mandrel_error("EXIDX section %s(%u) links to non-allocated section %s(%u)  in %s",
                  name(shndx).c_str(), shndx, name(link).c_str(), link, this->name().c_str());
    return;
  }
  if ((text.get_sh_flags() & vadeda::SHF_EXECINSTR) == 0)
    mandrel_warning("EXIDX section %s(%u) links to non-executable section %s(%u) in %s",
                    name(shndx).c_str(), shndx, name(link).c_str(), link, this->name().c_str());
  if (exidx_by_text_.empty()) exidx_by_text_.assign(shnum, 0);
  exidx_by_text_[link] = shndx;
}

template <bool big_endian>
void Arm_relobj<big_endian>::do_count_local_symbols(Stringpool *pool, Stringpool *dynpool) {
  Sized_relobj_file<32, big_endian>::do_count_local_symbols(pool, dynpool);
  const unsigned int loccount = this->local_symbol_count();
  if (loccount == 0 || this->symtab_shndx() == 0 || this->symtab_shndx() == -1U) return;
  local_symbol_is_thumb_function_.assign(loccount, false);
  const unsigned int shnum = this->shnum();
  const int shdr_size = vadeda::Elf_sizes<32>::shdr_size;
  const int sym_size = vadeda::Elf_sizes<32>::sym_size;
  if (this->symtab_shndx() >= shnum) return;
  const unsigned char *pshdrs = this->get_view(
      this->elf_file()->shoff(), static_cast<section_size_type>(shnum) * shdr_size, true, true);
  vadeda::Shdr<32, big_endian> symtabshdr(pshdrs +
                                          static_cast<size_t>(this->symtab_shndx()) * shdr_size);
  // A table whose header disagrees with the count was reported when read.
  if (symtabshdr.get_sh_type() != vadeda::SHT_SYMTAB || symtabshdr.get_sh_info() != loccount)
    return;
  const unsigned char *psyms = this->get_view(
      symtabshdr.get_sh_offset(), static_cast<section_size_type>(loccount) * sym_size, true, true);
  typename Sized_relobj_file<32, big_endian>::Local_values *values = this->local_values();
  for (unsigned int i = 1; i < loccount; ++i) {
    vadeda::Sym<32, big_endian> sym(psyms + static_cast<size_t>(i) * sym_size);
    const unsigned int type = sym.get_st_type();
    const uint32_t value = sym.get_st_value();
    if (type == STT_ARM_TFUNC) {
      local_symbol_is_thumb_function_[i] = true;
      if ((value & 1) == 0 && i < values->size() && !(*values)[i].is_section_symbol())
        (*values)[i].set_input_value(value | 1);
    } else if (type == vadeda::STT_FUNC && (value & 1) != 0) {
      local_symbol_is_thumb_function_[i] = true;
    }
  }
  if (Target_arm<big_endian>::default_target()->fix_cortex_a8())
    read_mapping_symbols(psyms, loccount, symtabshdr, pshdrs);
}

// Mapping symbols ($a, $t, $d, optionally followed by a dot and more)
// tell ARM code, Thumb code and data apart inside a section.
template <bool big_endian>
void Arm_relobj<big_endian>::read_mapping_symbols(const unsigned char *psyms,
                                                  unsigned int loccount,
                                                  const vadeda::Shdr<32, big_endian> &symtabshdr,
                                                  const unsigned char *pshdrs) {
  const unsigned int shnum = this->shnum();
  const unsigned int strtab_shndx = this->adjust_shndx(symtabshdr.get_sh_link());
  if (strtab_shndx == 0 || strtab_shndx >= shnum) return;
  vadeda::Shdr<32, big_endian> strtabshdr(
      pshdrs + static_cast<size_t>(strtab_shndx) * vadeda::Elf_sizes<32>::shdr_size);
  const section_size_type strtab_size = strtabshdr.get_sh_size();
  if (strtabshdr.get_sh_type() != vadeda::SHT_STRTAB || strtab_size == 0) return;
  const vadeda::Elf_strtab names(
      this->get_view(strtabshdr.get_sh_offset(), strtab_size, false, true), strtab_size);
  const int sym_size = vadeda::Elf_sizes<32>::sym_size;
  for (unsigned int i = 1; i < loccount; ++i) {
    vadeda::Sym<32, big_endian> sym(psyms + static_cast<size_t>(i) * sym_size);
    const char kind = mapping_symbol_kind(names, sym.get_st_name(), "atd");
    if (kind == 0) continue;
    const unsigned int shndx = sym.get_st_shndx();
    // Reserved indexes name no section of the object.
    if (shndx == 0 || shndx >= vadeda::SHN_LORESERVE || shndx >= shnum) continue;
    mapping_symbols_.push_back({shndx, static_cast<uint32_t>(sym.get_st_value()), kind});
  }
  // The symbol table lists them mostly in order; of two at one place the
  // later one counts.
  auto before = [](const Mapping_symbol &a, const Mapping_symbol &b) {
    return a.shndx != b.shndx ? a.shndx < b.shndx : a.offset < b.offset;
  };
  std::stable_sort(mapping_symbols_.begin(), mapping_symbols_.end(), before);
  size_t kept = 0;
  for (size_t i = 0; i < mapping_symbols_.size(); ++i) {
    if (kept != 0 && !before(mapping_symbols_[kept - 1], mapping_symbols_[i]))
      mapping_symbols_[kept - 1] = mapping_symbols_[i];
    else
      mapping_symbols_[kept++] = mapping_symbols_[i];
  }
  mapping_symbols_.resize(kept);
}

// Sections with erratum branches have them rewritten once relocated.
template <bool big_endian>
void Arm_relobj<big_endian>::do_relocate_sections(
    const Symbol_table *symtab, const Layout *layout, const unsigned char *pshdrs,
    Output_file *of, typename Sized_relobj_file<32, big_endian>::Views *pviews) {
  Sized_relobj_file<32, big_endian>::do_relocate_sections(symtab, layout, pshdrs, of, pviews);
  for (unsigned int shndx : cortex_a8_sections_) {
    if (shndx >= pviews->size()) continue;
    const typename Sized_relobj_file<32, big_endian>::View_size &v = (*pviews)[shndx];
    if (v.view == nullptr) continue;
    Target_arm<big_endian>::default_target()->apply_cortex_a8_workaround(
        this, shndx, v.view, static_cast<Arm_address>(v.address), v.view_size);
  }
}

template <bool big_endian>
void Arm_dynobj<big_endian>::do_read_symbols(Read_symbols_data *sd) {
  this->base_read_symbols(sd);
  const unsigned int shnum = this->shnum();
  if (shnum == 0 || sd->section_headers == nullptr) return;
  const unsigned char *pshdrs = sd->section_headers->data();
  // The last attributes section describes the object.
  for (unsigned int i = shnum - 1; i > 0; --i) {
    vadeda::Shdr<32, big_endian> shdr(pshdrs + static_cast<size_t>(i) *
                                                   vadeda::Elf_sizes<32>::shdr_size);
    if (shdr.get_sh_type() != SHT_ARM_ATTRIBUTES) continue;
    section_size_type size = 0;
    const unsigned char *view = this->section_contents(i, &size, false);
    attributes_section_data_.reset(new Attributes_section_data(view, size, this->name().c_str()));
    break;
  }
}

// A kept text section keeps the exception-index section that describes
// it, which nothing else refers to.
template <bool big_endian>
void Arm_relobj<big_endian>::do_gc_process_relocs(Symbol_table *symtab, Layout *layout,
                                                  Read_relocs_data *rd) {
  Sized_relobj_file<32, big_endian>::do_gc_process_relocs(symtab, layout, rd);
  if (!parameters->options().gc_sections() || symtab->gc() == nullptr) return;
  for (unsigned int text = 0; text < exidx_by_text_.size(); ++text)
    if (exidx_by_text_[text] != 0)
      symtab->gc()->add_reference(this, text, this, exidx_by_text_[text]);
}

template class Arm_relobj<false>;
template class Arm_relobj<true>;
template class Arm_dynobj<false>;
template class Arm_dynobj<true>;

}  // namespace mandrel
