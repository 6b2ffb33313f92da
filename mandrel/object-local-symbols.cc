// The local symbols of a relocatable object in the output: counting them,
// numbering those of the dynamic symbol table, their final values and
// writing them.
#include "mandrel/icf.h"
#include "mandrel/merge.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/stringpool.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

// Counting, numbering and finalising local symbols.

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_count_local_symbols(Stringpool *pool,
                                                                 Stringpool *dynpool) {
  mandrel_assert(symtab_shndx_ != -1U);
  if (symtab_shndx_ == 0) return;
  const unsigned int shnum = this->shnum();
  const unsigned char *pshdrs = this->get_view(
      elf_file_.shoff(), static_cast<section_size_type>(shnum) * shdr_size, true, true);
  vadeda::Shdr<size, big_endian> symtabshdr(pshdrs +
                                            static_cast<size_t>(symtab_shndx_) * shdr_size);
  mandrel_assert(symtabshdr.get_sh_type() == vadeda::SHT_SYMTAB);
  const unsigned int loccount = local_symbol_count_;
  output_local_symbol_count_ = 0;
  output_local_dynsym_count_ = 0;
  // A table whose local count was refused when it was read has no local
  // symbols; the object has been reported.
  if (symtabshdr.get_sh_info() != loccount) return;
  if (loccount < 2) return;
  const unsigned char *psyms = this->get_view(
      symtabshdr.get_sh_offset(), static_cast<section_size_type>(loccount) * sym_size, true, true);
  const unsigned int strtab_shndx = adjust_shndx(symtabshdr.get_sh_link());
  section_size_type strtab_size = 0;
  const unsigned char *strtab =
      strtab_shndx < shnum ? this->section_contents(strtab_shndx, &strtab_size, true) : nullptr;
  const vadeda::Elf_strtab names(strtab, strtab_size);

  const General_options &options = parameters->options();
  const bool strip_all = options.rovaz_all();
  const bool discard_all = options.discard_all();
  const bool discard_locals = options.discard_locals();
  const bool discard_sec_merge = options.discard_sec_merge();
  const Target &target = parameters->target();
  unsigned int count = 0;
  unsigned int dyncount = 0;
  psyms += sym_size;
  for (unsigned int i = 1; i < loccount; ++i, psyms += sym_size) {
    vadeda::Sym<size, big_endian> sym(psyms);
    Symbol_value<size> &lv = local_values_[i];
    bool is_ordinary;
    const unsigned int shndx = this->adjust_sym_shndx(i, sym.get_st_shndx(), &is_ordinary);
    lv.set_input_shndx(shndx, is_ordinary);
    if (sym.get_st_type() == vadeda::STT_SECTION)
      lv.set_is_section_symbol();
    else if (sym.get_st_type() == vadeda::STT_TLS)
      lv.set_is_tls_symbol();
    else if (sym.get_st_type() == vadeda::STT_GNU_IFUNC &&
             (target.supports_ifunc() || options.relocatable()))
      lv.set_is_ifunc_symbol();
    else if (sym.get_st_type() == vadeda::STT_GNU_IFUNC && shndx != vadeda::SHN_UNDEF) {
      const char *name = "";
      names.get_c_string(sym.get_st_name(), &name);
      this->error("indirect function '%s' is not supported on this target", name);
    }
    lv.set_input_value(sym.get_st_value());
    const bool must_have = !lv.may_be_discarded_from_output_symtab();

    // A section index beyond the object's sections can never get a value:
    // it is reported here, so that the count and the entries agree.
    if (is_ordinary && shndx >= shnum) {
      this->error("local symbol %u section index %u out of range", i, shndx);
      if (!must_have) lv.set_no_output_symtab_entry();
      continue;
    }
    if (is_ordinary && !lv.is_section_symbol() && this->is_relocation_section(shndx)) {
      this->error("local symbol %u is defined in relocation section %u", i, shndx);
      if (!must_have) lv.set_no_output_symtab_entry();
      continue;
    }
    // Symbols of sections that are not in the output.  One that relocatable
    // output refers to stays, with no section.
    if ((is_ordinary && shndx < shnum && this->output_section(shndx) == nullptr &&
         !this->output_sections_.empty()) ||
        shndx == discarded_eh_frame_shndx_) {
      if (!must_have) {
        lv.set_no_output_symtab_entry();
        mandrel_assert(!lv.needs_output_dynsym_entry());
        continue;
      }
    }
    if (!must_have && (sym.get_st_type() == vadeda::STT_SECTION || !do_adjust_local_symbol(&lv))) {
      lv.set_no_output_symtab_entry();
      mandrel_assert(!lv.needs_output_dynsym_entry());
      continue;
    }
    const char *name;
    if (!names.get_c_string(sym.get_st_name(), &name)) {
      this->error("local symbol %u section name out of range: %u >= %u", i, sym.get_st_name(),
                  static_cast<unsigned int>(strtab_size));
      // A dynamic entry that was asked for is still written, without a
      // name, so that the numbering stays whole.
      if (lv.needs_output_dynsym_entry()) {
        dynpool->add("", true, nullptr);
        ++dyncount;
      }
      if (!must_have) {
        lv.set_no_output_symtab_entry();
        continue;
      }
      name = "";
    }
    if (lv.needs_output_dynsym_entry()) {
      dynpool->add(name, true, nullptr);
      ++dyncount;
    }
    // Symbols that relocatable output refers to survive every discard
    // option: dropping them would leave relocations without a symbol.
    if (!must_have) {
      if (strip_all) {
        lv.set_no_output_symtab_entry();
        continue;
      }
      if (discard_all) {
        lv.set_no_output_symtab_entry();
        continue;
      }
      if ((discard_locals ||
           (discard_sec_merge && is_ordinary && shndx < shnum &&
            this->get_output_section_offset(shndx) ==
                Sized_relobj<size, big_endian>::invalid_address)) &&
          sym.get_st_type() != vadeda::STT_FILE && !lv.needs_output_dynsym_entry() &&
          target.is_local_label_name(name)) {
        lv.set_no_output_symtab_entry();
        continue;
      }
      if (!options.should_retain_symbol(name)) {
        lv.set_no_output_symtab_entry();
        continue;
      }
    }
    pool->add(name, true, nullptr);
    ++count;
  }
  output_local_symbol_count_ = count;
  output_local_dynsym_count_ = dyncount;
}

template <int size, bool big_endian>
unsigned int Sized_relobj_file<size, big_endian>::do_set_local_dynsym_indexes(unsigned int index) {
  const unsigned int loccount = local_symbol_count_;
  for (unsigned int i = 1; i < loccount; ++i) {
    Symbol_value<size> &lv = local_values_[i];
    if (lv.needs_output_dynsym_entry()) {
      lv.set_output_dynsym_index(index);
      ++index;
    }
  }
  return index;
}

template <int size, bool big_endian>
unsigned int Sized_relobj_file<size, big_endian>::do_set_local_dynsym_offset(off_t off) {
  mandrel_assert(off == static_cast<off_t>(align_address(off, size >> 3)));
  local_dynsym_offset_ = off;
  return output_local_dynsym_count_;
}

template <int size, bool big_endian>
typename Sized_relobj_file<size, big_endian>::Compute_final_local_value_status
Sized_relobj_file<size, big_endian>::compute_final_local_value(unsigned int r_sym,
                                                               const Symbol_value<size> *lv_in,
                                                               Symbol_value<size> *lv_out,
                                                               const Symbol_table *symtab) {
  mandrel_assert(lv_out->has_output_value());
  const bool relocatable = parameters->options().relocatable();
  bool is_ordinary;
  const unsigned int shndx = lv_in->input_shndx(&is_ordinary);
  const Address input_value = lv_in->input_value();
  // The null symbol, which an assembler writes for an absolute address,
  // stands for 0.
  if (r_sym == 0) {
    lv_out->set_output_value(0);
    return CFLV_OK;
  }
  if (!is_ordinary) {
    if (shndx == vadeda::SHN_ABS || Symbol::is_common_shndx(shndx)) {
      lv_out->set_output_value(input_value);
      return CFLV_OK;
    }
    this->error("unknown section index %u for local symbol %u", shndx, r_sym);
    lv_out->set_output_value(0);
    return CFLV_ERROR;
  }
  // Counting the local symbols reported this one; the stub scans and the
  // final values that ask again add nothing.
  if (shndx >= this->shnum()) {
    lv_out->set_output_value(0);
    return CFLV_ERROR;
  }
  Output_section *os = this->output_section(shndx);
  if (os == nullptr && symtab != nullptr && symtab->is_section_folded(this, shndx)) {
    // A folded section's symbols lie at the same offsets in the section
    // it was folded into.
    const Icf::Section_id kept = symtab->icf()->get_folded_section(this, shndx);
    Output_section *kept_os = kept.first->output_section(kept.second);
    const uint64_t kept_offset = kept.first->output_section_offset(kept.second);
    if (kept_os != nullptr && kept_offset != -1ULL) {
      lv_out->set_output_value((relocatable ? 0 : kept_os->address()) + kept_offset +
                               input_value);
      return CFLV_OK;
    }
  }
  if (os == nullptr) return CFLV_DISCARDED;
  const Address secoffset = this->get_output_section_offset(shndx);
  if (secoffset != Sized_relobj<size, big_endian>::invalid_address) {
    if (lv_in->is_tls_symbol() || (lv_in->is_section_symbol() && (os->flags() & vadeda::SHF_TLS)))
      lv_out->set_output_value(os->tls_offset() + secoffset + input_value);
    else
      lv_out->set_output_value((relocatable ? 0 : os->address()) + secoffset + input_value);
    return CFLV_OK;
  }
  if (shndx == discarded_eh_frame_shndx_) {
    mandrel_assert(has_eh_frame_);
    return CFLV_DISCARDED;
  }
  if (!lv_in->is_section_symbol()) {
    // A damaged value past its merged section maps to no datum.
    if (input_value > this->section_size(shndx)) {
      this->error("local symbol %u value 0x%llx is past the end of section %u", r_sym,
                  static_cast<unsigned long long>(input_value), shndx);
      lv_out->set_output_value(0);
      return CFLV_ERROR;
    }
    lv_out->set_output_value(os->output_address(this, shndx, input_value));
    return CFLV_OK;
  }
  // A section symbol of merged data names each datum through its addend.
  const Object_merge_map *merge_map = this->object_merge_map();
  const Output_merge_base *merged =
      merge_map != nullptr && !relocatable
          ? dynamic_cast<const Output_merge_base *>(merge_map->find_merge_section(shndx))
          : nullptr;
  if (merged != nullptr) {
    // A value asked for outside the object's table (a stub scan's) takes
    // the section symbol's kind and section with it.
    if (lv_out != lv_in) {
      lv_out->set_input_shndx(shndx, is_ordinary);
      if (!lv_out->is_section_symbol()) lv_out->set_is_section_symbol();
    }
    lv_out->set_merged_symbol_value(
        new Merged_symbol_value<size>(input_value, merged->address()));
    return CFLV_OK;
  }
  // A section symbol of a section that its output section places piece by
  // piece stands for the output section's start.
  lv_out->set_output_value(relocatable ? 0 : os->address());
  return CFLV_OK;
}

template <int size, bool big_endian>
unsigned int Sized_relobj_file<size, big_endian>::do_finalize_local_symbols(unsigned int index,
                                                                           off_t off,
                                                                           Symbol_table *symtab) {
  mandrel_assert(off == static_cast<off_t>(align_address(off, size >> 3)));
  local_symbol_offset_ = off;
  const unsigned int first = index;
  const unsigned int loccount = local_symbol_count_;
  for (unsigned int i = 1; i < loccount; ++i) {
    Symbol_value<size> &lv = local_values_[i];
    const bool wanted = !lv.is_output_symtab_index_set();
    const bool must_have = wanted && !lv.may_be_discarded_from_output_symtab();
    const Compute_final_local_value_status status =
        compute_final_local_value(i, &lv, &lv, symtab);
    if (status == CFLV_OK || (must_have && lv.has_output_value())) {
      // A symbol that relocatable output refers to keeps its entry even
      // when its value could not be computed.
      if (status != CFLV_OK) lv.set_output_value(0);
      if (wanted) {
        lv.set_output_symtab_index(index);
        ++index;
      }
    } else if (wanted) {
      // Counted but without a value: no entry, and the count follows.
      lv.set_no_output_symtab_entry();
    }
  }
  output_local_symbol_count_ = index - first;
  return index;
}

// Writing local symbols.

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::write_local_symbols(
    Output_file *of, const Stringpool *sympool, const Stringpool *dynpool,
    Output_symtab_xindex *symtab_xindex, Output_symtab_xindex *dynsym_xindex, off_t symtab_off) {
  const bool strip_all = parameters->options().rovaz_all();
  if (strip_all) {
    if (output_local_dynsym_count_ == 0) return;
    output_local_symbol_count_ = 0;
  }
  mandrel_assert(symtab_shndx_ != -1U);
  if (symtab_shndx_ == 0) return;
  const unsigned int loccount = local_symbol_count_;
  if (output_local_symbol_count_ == 0 && output_local_dynsym_count_ == 0) return;
  const unsigned int shnum = this->shnum();
  const unsigned char *pshdrs = this->get_view(
      elf_file_.shoff(), static_cast<section_size_type>(shnum) * shdr_size, true, false);
  vadeda::Shdr<size, big_endian> symtabshdr(pshdrs +
                                            static_cast<size_t>(symtab_shndx_) * shdr_size);
  mandrel_assert(symtabshdr.get_sh_type() == vadeda::SHT_SYMTAB);
  mandrel_assert(symtabshdr.get_sh_info() == loccount);
  const unsigned char *psyms = this->get_view(
      symtabshdr.get_sh_offset(), static_cast<section_size_type>(loccount) * sym_size, true, false);
  const unsigned int strtab_shndx = adjust_shndx(symtabshdr.get_sh_link());
  section_size_type strtab_size = 0;
  const unsigned char *strtab =
      strtab_shndx < shnum ? this->section_contents(strtab_shndx, &strtab_size, false) : nullptr;
  const vadeda::Elf_strtab names(strtab, strtab_size);

  unsigned char *oview = nullptr;
  const off_t output_size = static_cast<off_t>(output_local_symbol_count_) * sym_size;
  if (output_local_symbol_count_ != 0)
    oview = of->get_output_view(symtab_off + local_symbol_offset_, output_size);
  unsigned char *dyn_oview = nullptr;
  const off_t dyn_output_size = static_cast<off_t>(output_local_dynsym_count_) * sym_size;
  if (output_local_dynsym_count_ != 0)
    dyn_oview = of->get_output_view(local_dynsym_offset_, dyn_output_size);
  mandrel_assert(local_values_.size() == loccount);

  const bool relocatable = parameters->options().relocatable();
  unsigned char *ov = oview;
  unsigned char *dyn_ov = dyn_oview;
  psyms += sym_size;
  for (unsigned int i = 1; i < loccount; ++i, psyms += sym_size) {
    vadeda::Sym<size, big_endian> isym(psyms);
    Symbol_value<size> &lv = local_values_[i];
    Address value = lv.value(this, 0);
    bool is_ordinary;
    unsigned int st_shndx = this->adjust_sym_shndx(i, isym.get_st_shndx(), &is_ordinary);
    const bool has_symtab = !strip_all && lv.has_output_symtab_entry();
    const bool has_dynsym = lv.needs_output_dynsym_entry() && lv.has_output_dynsym_entry();
    if (!has_symtab && !has_dynsym) continue;
    if (is_ordinary) {
      Output_section *os = st_shndx < shnum ? this->output_section(st_shndx) : nullptr;
      if (os == nullptr) {
        // Only a symbol that relocatable output must keep gets here.
        st_shndx = vadeda::SHN_UNDEF;
        value = 0;
      } else {
        if (relocatable) value -= os->address();
        st_shndx = os->out_shndx();
      }
    }
    // An output index past the reserved range goes to the extended tables.
    const bool is_xindex = is_ordinary && st_shndx >= vadeda::SHN_LORESERVE;
    const char *name;
    if (!names.get_c_string(isym.get_st_name(), &name)) name = "";
    if (has_symtab) {
      mandrel_assert(ov < oview + output_size);
      vadeda::Sym_write<size, big_endian> osym(ov);
      osym.put_st_name(static_cast<vadeda::Elf_Word>(sympool->get_offset(name)));
      osym.put_st_value(value);
      osym.put_st_size(isym.get_st_size());
      osym.put_st_info(isym.get_st_info());
      osym.put_st_other(isym.get_st_other());
      if (is_xindex) {
        mandrel_assert(symtab_xindex != nullptr);
        symtab_xindex->add(lv.output_symtab_index(), st_shndx);
      }
      osym.put_st_shndx(static_cast<vadeda::Elf_Half>(is_xindex ? vadeda::SHN_XINDEX : st_shndx));
      ov += sym_size;
    }
    if (has_dynsym) {
      mandrel_assert(dyn_ov < dyn_oview + dyn_output_size);
      vadeda::Sym_write<size, big_endian> osym(dyn_ov);
      osym.put_st_name(static_cast<vadeda::Elf_Word>(dynpool->get_offset(name)));
      osym.put_st_value(value);
      osym.put_st_size(isym.get_st_size());
      osym.put_st_info(isym.get_st_info());
      osym.put_st_other(isym.get_st_other());
      if (is_xindex) {
        mandrel_assert(dynsym_xindex != nullptr);
        dynsym_xindex->add(lv.output_dynsym_index(), st_shndx);
      }
      osym.put_st_shndx(static_cast<vadeda::Elf_Half>(is_xindex ? vadeda::SHN_XINDEX : st_shndx));
      dyn_ov += sym_size;
    }
  }
  if (output_local_symbol_count_ != 0) {
    mandrel_assert(ov - oview == output_size);
    of->write_output_view(symtab_off + local_symbol_offset_, output_size, oview);
  }
  if (output_local_dynsym_count_ != 0) {
    mandrel_assert(dyn_ov - dyn_oview == dyn_output_size);
    of->write_output_view(local_dynsym_offset_, dyn_output_size, dyn_oview);
  }
}

#define MANDREL_INSTANTIATE_LOCAL_SYMBOLS(size, big_endian)                                    \
  template void Sized_relobj_file<size, big_endian>::do_count_local_symbols(Stringpool *,      \
                                                                            Stringpool *);     \
  template unsigned int Sized_relobj_file<size, big_endian>::do_set_local_dynsym_indexes(      \
      unsigned int);                                                                          \
  template unsigned int Sized_relobj_file<size, big_endian>::do_set_local_dynsym_offset(off_t); \
  template Sized_relobj_file<size, big_endian>::Compute_final_local_value_status               \
  Sized_relobj_file<size, big_endian>::compute_final_local_value(                              \
      unsigned int, const Symbol_value<size> *, Symbol_value<size> *, const Symbol_table *);   \
  template unsigned int Sized_relobj_file<size, big_endian>::do_finalize_local_symbols(        \
      unsigned int, off_t, Symbol_table *);                                                   \
  template void Sized_relobj_file<size, big_endian>::write_local_symbols(                      \
      Output_file *, const Stringpool *, const Stringpool *, Output_symtab_xindex *,           \
      Output_symtab_xindex *, off_t);
MANDREL_INSTANTIATE_LOCAL_SYMBOLS(32, false)
MANDREL_INSTANTIATE_LOCAL_SYMBOLS(32, true)
MANDREL_INSTANTIATE_LOCAL_SYMBOLS(64, false)
MANDREL_INSTANTIATE_LOCAL_SYMBOLS(64, true)
#undef MANDREL_INSTANTIATE_LOCAL_SYMBOLS

}  // namespace mandrel
