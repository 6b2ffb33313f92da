// The 32-bit ARM back end, both byte orders and the NaCl variant: the
// target and its selectors, ARM input objects with their flags, attributes,
// mapping symbols and Thumb functions, the GOT with its static TLS words,
// the PLT, stubs and the Cortex-A8 workaround, and the attribute merge.
// The relocation scan and application are in arm-reloc.cc.
#include "mandrel/arm-target.h"

namespace mandrel {

Arm_reloc_property_table *arm_reloc_property_table = nullptr;

// Reference kinds of the relocation types, for the dynamic-relocation and
// PLT decisions.
int arm_reference_flags(unsigned int r_type) {
  const int A = Symbol::ABSOLUTE_REF, R = Symbol::RELATIVE_REF, T = Symbol::TLS_REF,
            C = Symbol::FUNCTION_CALL | Symbol::RELATIVE_REF;
  switch (r_type) {
    case R_ARM_ABS32: case R_ARM_ABS16: case R_ARM_ABS12: case R_ARM_THM_ABS5: case R_ARM_ABS8:
    case R_ARM_GOT_BREL: case R_ARM_BASE_ABS: case R_ARM_MOVW_ABS_NC: case R_ARM_MOVT_ABS:
    case R_ARM_THM_MOVW_ABS_NC: case R_ARM_THM_MOVT_ABS: case R_ARM_ABS32_NOI:
    case R_ARM_GOT_ABS: case R_ARM_GOT_PREL:
      return A;
    case R_ARM_REL32: case R_ARM_LDR_PC_G0: case R_ARM_SBREL32: case R_ARM_THM_PC8:
    case R_ARM_GOTOFF32: case R_ARM_BASE_PREL: case R_ARM_SBREL31: case R_ARM_MOVW_PREL_NC:
    case R_ARM_MOVT_PREL: case R_ARM_THM_MOVW_PREL_NC: case R_ARM_THM_MOVT_PREL:
    case R_ARM_THM_ALU_PREL_11_0: case R_ARM_THM_PC12: case R_ARM_REL32_NOI:
    case R_ARM_GOTOFF12:
      return R;
    case R_ARM_TLS_GD32: case R_ARM_TLS_LDM32: case R_ARM_TLS_LDO32: case R_ARM_TLS_IE32:
    case R_ARM_TLS_LE32:
      return T;
    case R_ARM_THM_CALL: case R_ARM_PLT32: case R_ARM_CALL: case R_ARM_JUMP24:
    case R_ARM_THM_JUMP24: case R_ARM_PREL31: case R_ARM_THM_JUMP19: case R_ARM_THM_JUMP6:
    case R_ARM_THM_JUMP11: case R_ARM_THM_JUMP8:
      return C;
    default:
      return r_type >= R_ARM_ALU_PC_G0_NC && r_type <= R_ARM_THM_MOVW_BREL ? R : 0;
  }
}

unsigned int arm_real_reloc_type(unsigned int r_type) {
  if (r_type == R_ARM_TARGET1) return R_ARM_ABS32;
  if (r_type == R_ARM_TARGET2) return R_ARM_GOT_PREL;
  return r_type;
}

const Arm_reloc_property_table *arm_reloc_properties() {
  mandrel_assert(arm_reloc_property_table != nullptr);
  return arm_reloc_property_table;
}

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
      if (reloc_section_of_[info] != 0) {
        this->error("section %u has multiple relocation sections %u and %u", info, i,
                    reloc_section_of_[info]);
        continue;
      }
      reloc_section_of_[info] = i;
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
  const char *names = reinterpret_cast<const char *>(
      this->get_view(strtabshdr.get_sh_offset(), strtab_size, false, true));
  const int sym_size = vadeda::Elf_sizes<32>::sym_size;
  for (unsigned int i = 1; i < loccount; ++i) {
    vadeda::Sym<32, big_endian> sym(psyms + static_cast<size_t>(i) * sym_size);
    const unsigned int st_name = sym.get_st_name();
    if (st_name + 3 > strtab_size || names[st_name] != '$') continue;
    const char kind = names[st_name + 1];
    const char after = names[st_name + 2];
    if ((kind != 'a' && kind != 't' && kind != 'd') || (after != '\0' && after != '.')) continue;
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

template <bool big_endian>
const Target::Target_info Target_arm<big_endian>::arm_info = {
    32, big_endian, vadeda::EM_ARM, false, false, false, true, false, '\0',
    "/usr/lib/libc.so.1", 0x8000, 0x1000, 0x1000, false, 0, 0, 0, 0, 0, ".ARM.attributes",
    "aeabi", "_start", 32,
};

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

// Stubs: the groups and tables made in the first relaxation pass, the
// scan that fills them in every pass, and the branches sent to them.

namespace {

// A global symbol's address in the layout just made; false when the
// layout gives it none (a symbol the link places later, or one outside
// the output).
bool symbol_address_in_layout(const Symbol *gsym, Arm_address *value) {
  const uint32_t v = static_cast<uint32_t>(static_cast<const Sized_symbol<32> *>(gsym)->value());
  switch (gsym->source()) {
    case Symbol::FROM_OBJECT: {
      bool is_ordinary;
      const unsigned int shndx = gsym->shndx(&is_ordinary);
      if (!is_ordinary) {
        if (shndx != vadeda::SHN_ABS) return false;
        *value = v;
        return true;
      }
      if (gsym->object()->is_dynamic()) return false;
      Relobj *relobj = static_cast<Relobj *>(gsym->object());
      if (shndx >= relobj->shnum()) return false;
      Output_section *os = relobj->output_section(shndx);
      if (os == nullptr || !os->is_address_valid()) return false;
      const uint64_t off = relobj->output_section_offset(shndx);
      if (off != -1ULL) {
        *value = static_cast<Arm_address>(os->address() + off) + v;
        return true;
      }
      const uint64_t addr = os->output_address(relobj, shndx, v);
      if (addr == static_cast<uint64_t>(-1)) return false;
      *value = static_cast<Arm_address>(addr);
      return true;
    }
    case Symbol::IN_OUTPUT_DATA: {
      const Output_data *od = gsym->output_data();
      if (!od->is_address_valid()) return false;
      Arm_address base = static_cast<Arm_address>(od->address());
      if (gsym->offset_is_from_end()) {
        if (!od->is_data_size_valid()) return false;
        base += static_cast<Arm_address>(od->data_size());
      }
      *value = base + v;
      return true;
    }
    case Symbol::IS_CONSTANT:
      *value = v;
      return true;
    default:
      return false;
  }
}

bool is_arm_branch(unsigned int r_type) {
  return r_type == R_ARM_CALL || r_type == R_ARM_JUMP24 || r_type == R_ARM_PLT32;
}

bool is_thumb_branch(unsigned int r_type) {
  return r_type == R_ARM_THM_CALL || r_type == R_ARM_THM_XPC22 || r_type == R_ARM_THM_JUMP24 ||
         r_type == R_ARM_THM_JUMP19;
}

Arm_stub_key stub_key(Stub_type type, const Symbol *gsym, const Relobj *object,
                      unsigned int r_sym, int32_t addend) {
  if (gsym != nullptr) return {type, -1U, gsym, addend, gsym->name()};
  return {type, r_sym, object, addend, object->name().c_str()};
}

}  // namespace

template <bool big_endian>
int Target_arm<big_endian>::find_branch_stub(const void *arg, unsigned int r_type,
                                             Arm_address location, Arm_address symbol_value,
                                             int32_t addend, bool target_is_thumb,
                                             Arm_branch_stub *stub) {
  const Branch_site *site = static_cast<const Branch_site *>(arg);
  // The same destination the scan chose the stub from.
  const Arm_address destination =
      symbol_value + static_cast<Arm_address>(addend) + (is_arm_branch(r_type) ? 8 : 4);
  const Stub_type type = site->target->stub_type_for(r_type, location, destination,
                                                     target_is_thumb);
  if (type == arm_stub_none) return Arm_branch_context::STUB_DIRECT;
  Arm_relobj<big_endian> *object = Arm_relobj<big_endian>::as_arm_relobj(site->object);
  Stub_table *table = object->stub_table(site->relinfo->data_shndx);
  Arm_reloc_stub *found =
      table != nullptr
          ? table->find_reloc_stub(stub_key(type, site->gsym, object, site->r_sym, addend))
          : nullptr;
  if (found == nullptr) {
    mandrel_error_at_location(site->relinfo, site->relnum, site->r_offset,
                              "no stub for the branch of relocation %s",
                              arm_reloc_properties()->get_reloc_property(r_type)->name().c_str());
    return Arm_branch_context::STUB_MISSING;
  }
  stub->address = static_cast<Arm_address>(table->address()) + found->offset;
  stub->entry_in_thumb_mode =
      Stub_factory::get_instance().stub_template(found->type)->entry_in_thumb_mode();
  return Arm_branch_context::STUB_FOUND;
}

// Runs of consecutive input sections whose extent stays below the group
// size share one table, after the last section that keeps every branch of
// the run within reach (or after the run's last section when stubs must
// follow the branches).
template <bool big_endian>
void Target_arm<big_endian>::group_sections(Output_section *os, uint64_t group_size,
                                            bool stubs_always_after_branch) {
  mandrel_assert(os->type() != SHT_ARM_EXIDX);
  const Output_section::Input_section_list &list = os->input_sections();
  std::vector<std::pair<size_t, Output_section_data *>> inserts;
  enum { NO_GROUP, FINDING_STUB_SECTION, HAS_STUB_SECTION } state = NO_GROUP;
  uint64_t off = 0, group_start = 0, last_end = 0, owner_end = 0;
  size_t first = 0, last = 0, owner = 0;
  auto make_group = [&](size_t first_entry, size_t last_entry, size_t owner_entry) {
    const Output_section::Input_section &o = list[owner_entry];
    Stub_table *table = new Stub_table(o.relobj(), o.shndx(), big_endian);
    // Empty until the next pass lays it out.
    table->finalize_data_size();
    stub_tables_.push_back(table);
    inserts.emplace_back(owner_entry, table);
    for (size_t j = first_entry; j <= last_entry; ++j)
      if (list[j].is_input_section())
        Arm_relobj<big_endian>::as_arm_relobj(list[j].relobj())
            ->set_stub_table(list[j].shndx(), table);
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const Output_section::Input_section &p = list[i];
    const uint64_t start = align_address(off, p.addralign());
    const uint64_t end = start + static_cast<uint64_t>(p.data_size());
    if (state == FINDING_STUB_SECTION) {
      if (end - group_start >= group_size) {
        if (stubs_always_after_branch) {
          make_group(first, last, last);
          state = NO_GROUP;
        } else {
          owner = last;
          owner_end = last_end;
          state = HAS_STUB_SECTION;
        }
      }
    } else if (state == HAS_STUB_SECTION) {
      if (end - owner_end >= group_size) {
        make_group(first, last, owner);
        state = NO_GROUP;
      }
    }
    if (p.is_input_section() && p.data_size() != 0) {
      if (state == NO_GROUP) {
        state = FINDING_STUB_SECTION;
        first = i;
        group_start = start;
      }
      last = i;
      last_end = end;
    }
    off = end;
  }
  if (state == FINDING_STUB_SECTION)
    make_group(first, last, last);
  else if (state == HAS_STUB_SECTION)
    make_group(first, last, owner);
  if (!inserts.empty()) os->insert_output_section_data_after(inserts, 4);
}

template <bool big_endian>
bool Target_arm<big_endian>::do_relax(int pass, const Input_objects *input_objects,
                                      Symbol_table *symtab, Layout *layout, const Task *task) {
  mandrel_assert(!parameters->options().relocatable());
  bool made_tables = false;
  relax_pass_ = pass;
  if (pass == 1) {
    const int param = parameters->options().stub_group_size();
    bool stubs_always_after_branch = param < 0;
    uint64_t group_size = static_cast<uint64_t>(param < 0 ? -static_cast<int64_t>(param) : param);
    if (group_size == 1) group_size = 4145152;  // 4 MB less 48 KB
    if (fix_cortex_a8_) {
      // The erratum veneers must follow their branches and stay in reach.
      stubs_always_after_branch = true;
      group_size = std::max<uint64_t>(group_size, 1036288);
    }
    Layout::Section_list sections;
    layout->get_executable_sections(&sections);
    // A damaged object can mark its exception index as code; it holds
    // no branches.
    for (Output_section *os : sections)
      if (os->type() != SHT_ARM_EXIDX) group_sections(os, group_size, stubs_always_after_branch);
    made_tables = !stub_tables_.empty();

    Output_section *exidx = nullptr;
    for (Output_section *os : layout->section_list()) {
      if (os->type() != SHT_ARM_EXIDX) continue;
      if (exidx == nullptr)
        exidx = os;
      else
        mandrel_error("multiple SHT_ARM_EXIDX sections %s and %s in a non-relocatable link",
                      exidx->name(), os->name());
    }
    if (exidx != nullptr) {
      // Every output section is made by the target, so is one of ours.
      fix_exidx_coverage(layout, input_objects, static_cast<Arm_output_section *>(exidx), task);
      made_tables = true;
    }
  }

  if (fix_cortex_a8_) {
    cortex_a8_relocs_info_.clear();
    for (Stub_table *table : stub_tables_) table->remove_all_cortex_a8_stubs();
  }
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p)
    scan_for_stubs(Arm_relobj<big_endian>::as_arm_relobj(*p), symtab);

  // Every table that grew is resized in this pass; the passes then end
  // when one leaves all of them as they were.
  bool any_stub_table_changed = false;
  for (Stub_table *table : stub_tables_) {
    if (!table->update_data_size_and_addralign()) continue;
    table->output_section()->set_section_offsets_need_adjustment();
    any_stub_table_changed = true;
  }
  bool again = made_tables || any_stub_table_changed;
  // Tables never shrink, so they settle; the cap guards against a branch
  // that keeps changing its kind of stub.
  const int max_passes = 64;
  if (again && pass >= max_passes) {
    mandrel_error("stub tables still change after %d relaxation passes", pass);
    again = false;
  }
  if (!again) {
    for (Stub_table *table : stub_tables_) {
      table->finalize_stubs();
      for (const auto &p : table->cortex_a8_stubs())
        Arm_relobj<big_endian>::as_arm_relobj(const_cast<Relobj *>(p.second.relobj))
            ->mark_section_for_cortex_a8_workaround(p.second.shndx);
    }
  }
  return again;
}

// The exception index rebuilt in the address order of its text: runs of
// equal entries merged, an EXIDX_CANTUNWIND entry wherever text without
// unwind information follows covered text, and the sections whose text
// left the link dropped.  Runs once, in the first relaxation pass.
template <bool big_endian>
void Target_arm<big_endian>::fix_exidx_coverage(Layout *layout,
                                                const Input_objects *input_objects,
                                                Arm_output_section *exidx, const Task *task) {
  typedef Output_section::Input_section Input_section;
  const General_options &options = parameters->options();

  // Every code output section that holds covered text, in address order
  // and, at one address, in layout order.
  std::set<const Output_section *> covered;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    Arm_relobj<big_endian> *object = Arm_relobj<big_endian>::as_arm_relobj(*p);
    const std::vector<unsigned int> &exidx_texts = object->exidx_texts();
    for (unsigned int text = 0; text < exidx_texts.size(); ++text) {
      if (exidx_texts[text] == 0) continue;
      const Output_section *os = object->output_section(text);
      if (os != nullptr && (os->flags() & vadeda::SHF_ALLOC) != 0) covered.insert(os);
    }
  }
  std::vector<Output_section *> texts;
  for (Output_section *os : layout->section_list())
    if (covered.count(os) != 0 && os != exidx) texts.push_back(os);
  std::stable_sort(texts.begin(), texts.end(), [](const Output_section *a, const Output_section *b) {
    return a->address() < b->address();
  });

  // The rebuild keeps only exception-index sections: anything else that a
  // script put into the table would be lost or land between its entries.
  // The sections come by object: each object's headers are looked up once.
  const Relobj *headers_of = nullptr;
  const unsigned char *pshdrs = nullptr;
  for (const Input_section &p : exidx->input_sections()) {
    bool is_exidx = p.is_input_section();
    if (is_exidx) {
      Arm_relobj<big_endian> *object = Arm_relobj<big_endian>::as_arm_relobj(p.relobj());
      if (object != headers_of) {
        object->lock(task);
        pshdrs = object->get_view(object->elf_file()->shoff(),
                                  static_cast<section_size_type>(object->shnum()) *
                                      vadeda::Elf_sizes<32>::shdr_size,
                                  true, true);
        object->unlock(task);
        headers_of = object;
      }
      is_exidx = p.shndx() < object->shnum() &&
                 vadeda::Shdr<32, big_endian>(pshdrs + static_cast<size_t>(p.shndx()) *
                                                           vadeda::Elf_sizes<32>::shdr_size)
                         .get_sh_type() == SHT_ARM_EXIDX;
    }
    if (!is_exidx) {
      mandrel_error("Found non-EXIDX input sections in EXIDX output section");
      return;
    }
  }

  exidx->discard_states();
  const uint64_t address = exidx->address();
  exidx->reset_address_and_file_offset();
  std::vector<Input_section> removed;
  exidx->get_input_sections(address, std::string(), &removed);
  // The index sections by object and section number: one slot for every
  // section of every object, found through the object's first slot.
  std::vector<size_t> first_slot;
  first_slot.reserve(input_objects->number_of_relobjs());
  size_t slots = 0;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    mandrel_assert((*p)->relobj_index() == first_slot.size());
    first_slot.push_back(slots);
    slots += (*p)->shnum();
  }
  auto slot = [&first_slot](const Relobj *object, unsigned int shndx) {
    return first_slot[object->relobj_index()] + shndx;
  };
  std::vector<const Input_section *> by_section(slots, nullptr);
  for (const Input_section &p : removed) by_section[slot(p.relobj(), p.shndx())] = &p;
  std::vector<bool> processed(slots, false);

  // Merging would move relocations that --emit-relocs has already counted
  // and placed.
  const bool script_places =
      layout->script_options() != nullptr && layout->script_options()->saw_sections_clause();
  const bool keep_entries = options.emit_relocs();
  Arm_exidx_fixup fixup(options.merge_exidx_entries());
  Relobj *last_object = nullptr;
  unsigned int last_text = 0;
  Output_section *first_text_os = nullptr;
  auto close_coverage = [&]() {
    if (!fixup.needs_cantunwind()) return;
    exidx->add_output_section_data(new Arm_exidx_cantunwind<big_endian>(
        last_object, last_text, stub_table_owned_by(last_object, last_text)));
  };
  for (Output_section *text_os : texts) {
    for (const Input_section &t : text_os->input_sections()) {
      if (!t.is_input_section()) continue;
      Arm_relobj<big_endian> *object = Arm_relobj<big_endian>::as_arm_relobj(t.relobj());
      const unsigned int shndx = object->exidx_for_text(t.shndx());
      if (shndx == 0) {
        close_coverage();
        continue;
      }
      const Input_section *found = shndx < object->shnum() ? by_section[slot(object, shndx)]
                                                           : nullptr;
      if (found == nullptr) {
        if (script_places)
          mandrel_warning("unwinding may not work because EXIDX input section %u of %s is not "
                          "in EXIDX output section",
                          shndx, object->name().c_str());
        else
          mandrel_error("unwinding may not work because EXIDX input section %u of %s is not in "
                        "EXIDX output section",
                        shndx, object->name().c_str());
        close_coverage();
        continue;
      }
      processed[slot(object, shndx)] = true;
      object->lock(task);
      section_size_type size = 0;
      const unsigned char *contents = object->section_contents(shndx, &size, false);
      last_object = object;
      last_text = t.shndx();
      if (size % 8 != 0) {
        mandrel_error("uneven .ARM.exidx section size in %s section %u", object->name().c_str(),
                      shndx);
        fixup.forget();
        exidx->add_script_input_section(*found);
        object->unlock(task);
        continue;
      }
      std::unique_ptr<Arm_exidx_section_offset_map> map;
      uint64_t deleted = fixup.process_section(contents, size, big_endian, &map);
      if (keep_entries) deleted = 0;
      if (deleted == size) {
        // All of it said what the table already says.
        object->set_output_section(shndx, nullptr);
      } else if (deleted != 0) {
        auto *merged = new Arm_exidx_merged_section<big_endian>(
            object, shndx, size, found->addralign(), std::move(map), deleted);
        if (!merged->build_contents(contents, size)) mandrel_unreachable();
        exidx->add_output_section_data(merged);
        // The merged copy is written first; the section's relocations then
        // land on it through its map.
        object->set_section_offset(shndx, -1ULL);
        object->set_relocs_must_follow_section_writes();
      } else {
        exidx->add_script_input_section(*found);
      }
      if (deleted != size && first_text_os == nullptr) first_text_os = text_os;
      object->unlock(task);
    }
  }
  close_coverage();

  // What was not walked describes text that left the link (folded, or
  // its output section has no address of its own): it goes too.
  for (const Input_section &p : removed)
    if (!processed[slot(p.relobj(), p.shndx())])
      p.relobj()->set_output_section(p.shndx(), nullptr);

  if (first_text_os != nullptr) exidx->set_link_section(first_text_os);
  exidx->set_entsize(8);
  // Any later sort keeps the order made here, and so does a script that
  // places the table's input sections again in every pass.
  unsigned int order = 0;
  for (const Input_section &p : exidx->input_sections())
    const_cast<Input_section &>(p).set_section_order_index(++order);
  exidx->set_rebuilt_in_text_order();
  if (script_places && !exidx->input_sections().empty())
    exidx->keep_together(0, exidx->input_sections().size() - 1);
  exidx->save_states();
  exidx->set_section_offsets_need_adjustment();
}

template <bool big_endian>
const Stub_table *Target_arm<big_endian>::stub_table_owned_by(const Relobj *object,
                                                             unsigned int shndx) const {
  for (const Stub_table *table : stub_tables_)
    if (table->owner() == object && table->owner_shndx() == shndx) return table;
  return nullptr;
}

template <bool big_endian>
void Target_arm<big_endian>::scan_for_stubs(Arm_relobj<big_endian> *object,
                                            const Symbol_table *symtab) {
  const unsigned int shnum = object->shnum();
  if (shnum <= 1 || object->symtab_shndx() == 0 || object->symtab_shndx() == -1U) return;
  const int shdr_size = vadeda::Elf_sizes<32>::shdr_size;
  const unsigned char *pshdrs = object->get_view(
      object->elf_file()->shoff(), static_cast<section_size_type>(shnum) * shdr_size, true, true);
  auto scannable = [&](unsigned int shndx, const vadeda::Shdr<32, big_endian> &shdr,
                       Arm_address *address) {
    if (shdr.get_sh_size() == 0 || shdr.get_sh_type() != vadeda::SHT_PROGBITS ||
        (shdr.get_sh_flags() & vadeda::SHF_ALLOC) == 0)
      return false;
    Output_section *os = object->output_section(shndx);
    if (os == nullptr || !os->is_address_valid() || symtab->is_section_folded(object, shndx))
      return false;
    const uint64_t off = object->output_section_offset(shndx);
    if (off == -1ULL) return false;
    *address = static_cast<Arm_address>(os->address() + off);
    return true;
  };
  for (unsigned int i = 1; i < shnum; ++i) {
    vadeda::Shdr<32, big_endian> shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    // RELA sections are refused by the relocation scan.
    if (shdr.get_sh_type() != vadeda::SHT_REL) continue;
    const uint32_t size = shdr.get_sh_size();
    if (size == 0 || shdr.get_sh_entsize() != 8 || size % 8 != 0) continue;
    if (object->adjust_shndx(shdr.get_sh_link()) != object->symtab_shndx()) continue;
    const unsigned int data_shndx = object->adjust_shndx(shdr.get_sh_info());
    if (data_shndx == 0 || data_shndx >= shnum) continue;
    vadeda::Shdr<32, big_endian> data_shdr(pshdrs + static_cast<size_t>(data_shndx) * shdr_size);
    Arm_address address;
    if (!scannable(data_shndx, data_shdr, &address)) continue;
    section_size_type reloc_size = 0, contents_size = 0;
    const unsigned char *prelocs = object->section_contents(i, &reloc_size, false);
    const unsigned char *contents = object->section_contents(data_shndx, &contents_size, false);
    if (prelocs == nullptr || contents == nullptr) continue;
    scan_reloc_section_for_stubs(object, symtab, data_shndx, address, prelocs, reloc_size / 8,
                                 contents, contents_size);
  }
  if (!fix_cortex_a8_) return;
  const typename Arm_relobj<big_endian>::Mapping_symbols &mapping = object->mapping_symbols();
  // The sections are visited in order, so one cursor walks the symbols.
  auto cursor = mapping.begin();
  for (unsigned int i = 1; i < shnum; ++i) {
    vadeda::Shdr<32, big_endian> shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    Arm_address address;
    if ((shdr.get_sh_flags() & vadeda::SHF_EXECINSTR) == 0 || !scannable(i, shdr, &address))
      continue;
    const uint32_t size = shdr.get_sh_size();
    if ((address & ~0xfffU) == ((address + size - 1) & ~0xfffU)) continue;
    while (cursor != mapping.end() && cursor->shndx < i) ++cursor;
    auto p = cursor;
    // Code before a section's first mapping symbol, and sections without
    // any, count as data.
    if (p == mapping.end() || p->shndx != i) continue;
    section_size_type contents_size = 0;
    const unsigned char *contents = object->section_contents(i, &contents_size, false);
    if (contents == nullptr) continue;
    const uint32_t limit = std::min<uint32_t>(size, static_cast<uint32_t>(contents_size));
    for (; p != mapping.end() && p->shndx == i; ++p) {
      if (p->kind != 't') continue;
      auto next = std::next(p);
      const uint32_t start = p->offset;
      uint32_t end = next != mapping.end() && next->shndx == i ? next->offset : size;
      end = std::min(end, limit);
      if (start >= end) continue;
      if (((address + start) & ~0xfffU) == ((address + end - 1) & ~0xfffU)) continue;
      scan_span_for_cortex_a8_erratum(object, i, start, end, contents, address);
    }
  }
}

template <bool big_endian>
void Target_arm<big_endian>::scan_reloc_section_for_stubs(
    Arm_relobj<big_endian> *object, const Symbol_table *symtab, unsigned int data_shndx,
    Arm_address section_address, const unsigned char *prelocs, size_t reloc_count,
    const unsigned char *contents, section_size_type contents_size) {
  typedef Arm_relocate_functions<big_endian> F;
  const unsigned int local_count = object->local_symbol_count();
  const unsigned int shnum = object->shnum();
  for (size_t j = 0; j < reloc_count; ++j) {
    const vadeda::Rel<32, big_endian> reloc(prelocs + j * 8);
    const uint32_t r_info = reloc.get_r_info();
    const unsigned int r_sym = r_info >> 8;
    const unsigned int r_type = arm_real_reloc_type(r_info & 0xff);
    if (!is_arm_branch(r_type) && !is_thumb_branch(r_type) && r_type != R_ARM_V4BX) continue;
    const uint32_t r_offset = reloc.get_r_offset();
    // The relocation reports a place outside its section.
    if (r_offset > contents_size || contents_size - r_offset < 4) continue;
    const unsigned char *place = contents + r_offset;
    if (r_type == R_ARM_V4BX) {
      if (parameters->options().fix_v4bx() != General_options::FIX_V4BX_INTERWORKING) continue;
      const uint32_t insn = F::read32(place);
      const unsigned int reg = insn & 0xf;
      if ((insn & 0x0ffffff0U) != 0x012fff10U || reg == 15) continue;
      Stub_table *table = object->stub_table(data_shndx);
      if (table != nullptr && !table->has_arm_v4bx_stub(reg)) table->add_arm_v4bx_stub(reg);
      continue;
    }
    int32_t addend;
    if (is_arm_branch(r_type))
      addend = static_cast<int32_t>(F::sext((F::read32(place) & 0x00ffffff) << 2, 26));
    else if (r_type == R_ARM_THM_JUMP19)
      addend = F::thumb32_cond_branch_offset(F::read16(place), F::read16(place + 2));
    else
      addend = F::thumb32_branch_offset(F::read16(place), F::read16(place + 2));

    const Symbol *gsym = nullptr;
    Arm_address value = 0;
    bool is_thumb = false;
    if (r_sym < local_count) {
      const Symbol_value<32> *lv = object->local_symbol(r_sym);
      bool is_ordinary;
      const unsigned int shndx = lv->input_shndx(&is_ordinary);
      const bool discarded = is_ordinary && shndx != 0 && shndx < shnum &&
                             object->output_section(shndx) == nullptr &&
                             !symtab->is_section_folded(object, shndx);
      if (!discarded && lv->is_section_symbol() && is_ordinary && shndx < shnum &&
          object->output_section_offset(shndx) == -1ULL) {
        // Merged data is reached through the addend, which a branch's
        // destination cannot follow.
        if (relax_pass_ == 1)
          object->error("cannot handle branch to local %u in a merged section %s", r_sym,
                        object->section_name(shndx).c_str());
        continue;
      }
      if (!discarded) {
        Symbol_value<32> out;
        if (object->compute_final_local_value(r_sym, lv, &out, symtab) !=
            Sized_relobj_file<32, big_endian>::CFLV_OK)
          continue;
        value = out.value(object, 0);
      }
      if (lv->is_ifunc_symbol() && object->local_has_plt_offset(r_sym)) {
        value = static_cast<Arm_address>(this->plt_address_for_local(object, r_sym));
      } else {
        is_thumb = object->local_symbol_is_thumb_function(r_sym);
      }
    } else {
      // The relocation reports a symbol index without a symbol.
      if (r_sym >= object->symbol_count()) continue;
      const Symbol *sym = object->global_symbol(r_sym);
      if (sym == nullptr) continue;
      if (sym->is_forwarder()) sym = symtab->resolve_forwards(sym);
      gsym = sym;
      if (gsym->use_plt_offset(arm_reference_flags(r_type))) {
        value = static_cast<Arm_address>(this->plt_address_for_global(gsym));
      } else if (gsym->is_undefined()) {
        continue;
      } else {
        if (!symbol_address_in_layout(gsym, &value)) continue;
        is_thumb = gsym->type() == STT_ARM_TFUNC ||
                   (gsym->type() == vadeda::STT_FUNC && (value & 1) != 0);
      }
    }
    scan_reloc_for_stub(object, data_shndx, r_type, gsym, r_sym, value, is_thumb, addend,
                        section_address + r_offset);
  }
}

template <bool big_endian>
void Target_arm<big_endian>::scan_reloc_for_stub(Arm_relobj<big_endian> *object,
                                                 unsigned int data_shndx, unsigned int r_type,
                                                 const Symbol *gsym, unsigned int r_sym,
                                                 Arm_address value, bool value_is_thumb,
                                                 int32_t addend, Arm_address address) {
  const Arm_reloc_property *property =
      arm_reloc_properties()->get_implemented_static_reloc_property(r_type);
  if (property == nullptr) return;
  if (value_is_thumb && property->uses_thumb_bit()) value &= ~1U;
  const Arm_address destination =
      value + static_cast<Arm_address>(addend) + (is_arm_branch(r_type) ? 8 : 4);
  const Arm_address thumb = value_is_thumb ? 1 : 0;
  const Stub_type type = stub_type_for(r_type, address, destination, value_is_thumb);
  Arm_reloc_stub *stub = nullptr;
  if (type != arm_stub_none) {
    // A branch outside every stub group is reported when relocated.
    Stub_table *table = object->stub_table(data_shndx);
    if (table == nullptr) return;
    const Arm_stub_key key = stub_key(type, gsym, object, r_sym, addend);
    stub = table->find_reloc_stub(key);
    if (stub == nullptr) stub = table->add_reloc_stub(key);
    stub->destination = destination | thumb;
  }
  if (fix_cortex_a8_ && is_thumb_branch(r_type) && (address & 0xfff) == 0xffe)
    cortex_a8_relocs_info_[address] = {stub, r_type, destination | thumb};
}

// A 32-bit Thumb-2 branch whose first halfword ends a 4 KB page, after a
// 32-bit instruction that is no branch, to a destination in that page,
// may go astray on a Cortex-A8: it is sent through a veneer instead.
template <bool big_endian>
void Target_arm<big_endian>::scan_span_for_cortex_a8_erratum(
    Arm_relobj<big_endian> *object, unsigned int shndx, uint32_t span_start, uint32_t span_end,
    const unsigned char *contents, Arm_address address) {
  typedef Arm_relocate_functions<big_endian> F;
  bool last_was_32bit = false, last_was_branch = false;
  for (uint32_t i = span_start; i + 2 <= span_end;) {
    uint32_t insn = F::read16(contents + i);
    const bool is_32bit = (insn & 0xe000) == 0xe000 && (insn & 0x1800) != 0;
    bool is_b = false, is_bl = false, is_blx = false, is_bcc = false;
    if (is_32bit) {
      // A 32-bit encoding cut by the end of the span ends it.
      if (i + 4 > span_end) break;
      insn = (insn << 16) | F::read16(contents + i + 2);
      const uint32_t m = insn & 0xf800d000U;
      is_b = m == 0xf0009000U;
      is_bl = m == 0xf000d000U;
      is_blx = m == 0xf000c000U;
      is_bcc = m == 0xf0008000U && (insn & 0x07f00000U) != 0x03800000U;
    }
    const bool is_branch = is_b || is_bl || is_blx || is_bcc;
    const Arm_address b = address + i;
    if (is_branch && (b & 0xfff) == 0xffe && last_was_32bit && !last_was_branch) {
      auto rec = cortex_a8_relocs_info_.find(b);
      bool force_arm = false, force_thumb = false;
      if (rec != cortex_a8_relocs_info_.end() && rec->second.r_type == R_ARM_THM_CALL) {
        if ((rec->second.destination & 1) != 0)
          force_thumb = true;
        else
          force_arm = true;
      }
      if (rec == cortex_a8_relocs_info_.end() || rec->second.reloc_stub == nullptr) {
        const uint16_t upper = static_cast<uint16_t>(insn >> 16);
        const uint16_t lower = static_cast<uint16_t>(insn);
        Stub_type type;
        int32_t offset;
        if (is_bcc) {
          type = arm_stub_a8_veneer_b_cond;
          offset = F::thumb32_cond_branch_offset(upper, lower);
        } else {
          offset = F::thumb32_branch_offset(upper, lower);
          type = is_b ? arm_stub_a8_veneer_b : is_bl ? arm_stub_a8_veneer_bl
                                                     : arm_stub_a8_veneer_blx;
          if (is_blx) offset &= ~3;
        }
        Arm_address pc = b + 4;
        bool treat_as_blx = is_blx;
        if (may_use_v5t_interworking() && force_arm && type == arm_stub_a8_veneer_bl) {
          type = arm_stub_a8_veneer_blx;
          treat_as_blx = true;
        } else if (force_thumb && type == arm_stub_a8_veneer_blx) {
          type = arm_stub_a8_veneer_bl;
          treat_as_blx = false;
        }
        if (treat_as_blx) pc &= ~3U;
        if (rec != cortex_a8_relocs_info_.end())
          offset = static_cast<int32_t>(rec->second.destination - pc);
        Arm_address target = pc + static_cast<Arm_address>(offset);
        if (!treat_as_blx) target |= 1;
        Stub_table *table = object->stub_table(shndx);
        if ((target & ~0xfffU) == (b & ~0xfffU) && table != nullptr)
          table->add_cortex_a8_stub({type, object, shndx, b | 1, target, insn,
                                     Stub_table::invalid_offset});
      }
    }
    i += is_32bit ? 4 : 2;
    last_was_32bit = is_32bit;
    last_was_branch = is_branch;
  }
}

template <bool big_endian>
void Target_arm<big_endian>::apply_cortex_a8_workaround(Arm_relobj<big_endian> *object,
                                                        unsigned int shndx, unsigned char *view,
                                                        Arm_address address,
                                                        section_size_type view_size) {
  typedef Arm_relocate_functions<big_endian> F;
  const Stub_table *table = object->stub_table(shndx);
  if (table == nullptr) return;
  const std::map<uint32_t, Arm_cortex_a8_stub> &stubs = table->cortex_a8_stubs();
  for (auto p = stubs.lower_bound(address);
       p != stubs.end() && p->first - address < static_cast<uint64_t>(view_size); ++p) {
    const Arm_cortex_a8_stub &stub = p->second;
    if (stub.relobj != object || stub.shndx != shndx) continue;
    const uint32_t at = p->first - address;
    mandrel_assert(at + 4 <= view_size && stub.offset != Stub_table::invalid_offset);
    const Arm_address stub_address = static_cast<Arm_address>(table->address()) + stub.offset;
    uint16_t upper = F::read16(view + at), lower = F::read16(view + at + 2);
    int32_t offset = static_cast<int32_t>(stub_address - (p->first + 4));
    if (stub.type == arm_stub_a8_veneer_b_cond) {
      // The veneer tests the condition; the site branches always.
      upper = 0xf000;
      lower = 0xb800;
    }
    if ((lower & 0x5000) == 0x4000) offset = (offset + 2) & ~3;
    mandrel_assert(offset >= -0x1000000 && offset <= 0xffffff);
    F::write16(view + at, F::thumb32_branch_upper(upper, offset));
    F::write16(view + at + 2, F::thumb32_branch_lower(lower, offset));
  }
}

// A relocation against a local section symbol in -r output names the
// output section's symbol; the instruction's field, which holds the
// addend, is moved by the input section's place in it.
template <bool big_endian>
void Target_arm<big_endian>::relocate_special_relocatable(
    const Relocate_info<32, big_endian> *relinfo, const unsigned char *preloc, size_t relnum,
    Output_section *output_section, Offset offset_in_output_section, unsigned char *view,
    section_size_type view_size, unsigned char *pwrite) {
  typedef Arm_relocate_functions<big_endian> F;
  Arm_relobj<big_endian> *object = Arm_relobj<big_endian>::as_arm_relobj(relinfo->object);
  const unsigned int r_type = arm_real_reloc_type(Rel::get_r_type(preloc));
  const unsigned int r_sym = Rel::get_r_sym(preloc);
  const uint32_t r_offset = Rel::get_r_offset(preloc);
  const Arm_reloc_property *property =
      arm_reloc_properties()->get_implemented_static_reloc_property(r_type);
  mandrel_assert(property != nullptr && r_sym < object->local_symbol_count());
  const Symbol_value<32> *psymval = object->local_symbol(r_sym);
  bool is_ordinary;
  const unsigned int shndx = psymval->input_shndx(&is_ordinary);
  mandrel_assert(is_ordinary);
  Output_section *sym_os = object->output_section(shndx);
  mandrel_assert(sym_os != nullptr && sym_os->needs_symtab_index());

  uint32_t new_offset;
  if (offset_in_output_section != static_cast<Offset>(invalid_address)) {
    new_offset = r_offset + static_cast<uint32_t>(offset_in_output_section);
  } else {
    const off_t off = output_section->output_offset(object, relinfo->data_shndx, r_offset);
    mandrel_assert(off != -1);
    new_offset = static_cast<uint32_t>(off);
  }
  Classify_reloc::put_r_offset(pwrite, new_offset);
  Classify_reloc::put_r_info(pwrite, preloc, sym_os->symtab_index());

  const std::string name = arm_reloc_properties()->get_reloc_property(r_type)->name();
  if (r_offset > view_size || view_size - r_offset < property->size()) {
    mandrel_error_at_location(relinfo, relnum, r_offset, "reloc has bad offset %zu",
                              static_cast<size_t>(r_offset));
    return;
  }
  Symbol_value<32> symval;
  const Arm_address thumb_bit = object->local_symbol_is_thumb_function(r_sym) ? 1 : 0;
  if (thumb_bit != 0 && property->uses_thumb_bit() && (psymval->value(object, 0) & 1) != 0) {
    symval.set_output_value(psymval->value(object, 0) & ~1U);
    psymval = &symval;
  }
  unsigned char *p = view + r_offset;
  const bool check_overflow = property->checks_overflow();
  const Arm_branch_context ctx = default_target()->branch_context();
  typename F::Status status = F::STATUS_OKAY;
  switch (r_type) {
    case R_ARM_ABS8: status = F::abs8(p, object, psymval); break;
    case R_ARM_ABS12: status = F::abs12(p, object, psymval); break;
    case R_ARM_ABS16: status = F::abs16(p, object, psymval); break;
    case R_ARM_THM_ABS5: status = F::thm_abs5(p, object, psymval); break;
    case R_ARM_MOVW_ABS_NC: case R_ARM_MOVW_PREL_NC: case R_ARM_MOVW_BREL_NC:
    case R_ARM_MOVW_BREL:
      status = F::movw(p, object, psymval, 0, thumb_bit, check_overflow);
      break;
    case R_ARM_THM_MOVW_ABS_NC: case R_ARM_THM_MOVW_PREL_NC: case R_ARM_THM_MOVW_BREL_NC:
    case R_ARM_THM_MOVW_BREL:
      status = F::thm_movw(p, object, psymval, 0, thumb_bit, check_overflow);
      break;
    case R_ARM_THM_CALL: case R_ARM_THM_JUMP24:
      status = F::thumb_branch_common(r_type, p, object, psymval, 0, thumb_bit, false, ctx);
      break;
    case R_ARM_PLT32: case R_ARM_CALL: case R_ARM_JUMP24:
      status = F::arm_branch_common(r_type, p, object, psymval, 0, thumb_bit, false, ctx);
      break;
    case R_ARM_THM_JUMP19: status = F::thm_jump19(p, object, psymval, 0, thumb_bit); break;
    case R_ARM_THM_JUMP6: status = F::thm_jump6(p, object, psymval, 0); break;
    case R_ARM_THM_JUMP8: status = F::thm_jump8(p, object, psymval, 0); break;
    case R_ARM_THM_JUMP11: status = F::thm_jump11(p, object, psymval, 0); break;
    case R_ARM_PREL31: status = F::prel31(p, object, psymval, 0, thumb_bit); break;
    case R_ARM_THM_PC8: status = F::thm_pc8(p, object, psymval, 0); break;
    case R_ARM_THM_PC12: status = F::thm_pc12(p, object, psymval, 0); break;
    case R_ARM_THM_ALU_PREL_11_0: status = F::thm_alu11(p, object, psymval, 0, thumb_bit); break;
    default:
      mandrel_error_at_location(relinfo, relnum, r_offset, "cannot handle %s in a relocatable link",
                                name.c_str());
      return;
  }
  if (status == F::STATUS_OVERFLOW)
    mandrel_error_at_location(relinfo, relnum, r_offset, "relocation overflow in %s",
                              name.c_str());
  else if (status == F::STATUS_BAD_RELOC)
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "unexpected opcode while processing relocation %s", name.c_str());
}

// Sections of the target.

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

// Objects and output sections.

template <bool big_endian>
Object *Target_arm<big_endian>::do_make_elf_object(const std::string &name, Input_file *input_file,
                                                   off_t offset,
                                                   const vadeda::Ehdr<32, big_endian> &ehdr) {
  const int et = ehdr.get_e_type();
  if (et == vadeda::ET_REL || (et == vadeda::ET_EXEC && input_file->just_symbols())) {
    std::unique_ptr<Arm_relobj<big_endian>> obj(
        new Arm_relobj<big_endian>(name, input_file, offset, ehdr));
    obj->setup();
    return obj.release();
  }
  if (et == vadeda::ET_DYN) {
    std::unique_ptr<Arm_dynobj<big_endian>> obj(
        new Arm_dynobj<big_endian>(name, input_file, offset, ehdr));
    obj->setup();
    return obj.release();
  }
  mandrel_error("%s: unsupported ELF file type %d", name.c_str(), et);
  return nullptr;
}

template <bool big_endian>
Output_section *Target_arm<big_endian>::do_make_output_section(const char *name,
                                                               vadeda::Elf_Word type,
                                                               vadeda::Elf_Xword flags) const {
  if (type == SHT_ARM_EXIDX) {
    Output_section *os = new Arm_output_section(name, type, flags | vadeda::SHF_LINK_ORDER);
    os->set_always_keeps_input_sections();
    return os;
  }
  return new Arm_output_section(name, type, flags);
}

// The end of layout: flags and attributes, the EXIDX segment and links,
// copy relocations.

template <bool big_endian>
void Target_arm<big_endian>::merge_processor_specific_flags(const std::string &name,
                                                            uint32_t flags) {
  const uint32_t out = this->processor_specific_flags();
  if (flags == out) return;
  // Version 0 says nothing, and version 5 only adds to version 4.
  const uint32_t in_version = flags & EF_ARM_EABIMASK, out_version = out & EF_ARM_EABIMASK;
  const bool compatible =
      in_version == EF_ARM_EABI_UNKNOWN || out_version == EF_ARM_EABI_UNKNOWN ||
      in_version == out_version ||
      (in_version == EF_ARM_EABI_VER4 && out_version == EF_ARM_EABI_VER5) ||
      (in_version == EF_ARM_EABI_VER5 && out_version == EF_ARM_EABI_VER4);
  if (!compatible && parameters->options().warn_mismatch())
    mandrel_error("Source object %s has EABI version %d but output has EABI version %d.",
                  name.c_str(), static_cast<int>(flags >> 24), static_cast<int>(out >> 24));
}

namespace {

// The combination of two architectures of which the larger is above
// ARMv6KZ; -1 where they conflict.
int combine_cpu_arch(int tagh, int tagl) {
  static const int comb[8][16] = {
      {8, 8, 8, 8, 8, 8, 8, 10, 8},
      {9, 9, 9, 9, 9, 9, 9, 7, 10, 9},
      {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
      {-1, -1, 9, 9, 9, 9, 9, 7, 10, 9, 10, 11},
      {-1, -1, 9, 9, 9, 9, 9, 7, 10, 9, 10, 12, 12},
      {-1, -1, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
      {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14},
      {-1, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
  };
  return comb[tagh - 8][tagl];
}

std::string aeabi_enum_name(int value) {
  static const char *const names[] = {"", "variable-size", "32-bit", ""};
  if (value >= 0 && value < 4) return names[value];
  char buf[40];
  std::snprintf(buf, sizeof buf, "<unknown value %u>", static_cast<unsigned int>(value));
  return buf;
}

// The name that stands for an architecture when no input's CPU name does.
std::string tag_cpu_name_value(unsigned int value) {
  static const char *const name_table[] = {
      "Pre v4",  "ARM v4",  "ARM v4T",  "ARM v5T",   "ARM v5TE",  "ARM v5TEJ", "ARM v6", "ARM v6KZ",
      "ARM v6T2", "ARM v6K", "ARM v7",  "ARM v6-M",  "ARM v6S-M", "ARM v7E-M", "ARM v8"};
  if (value < sizeof name_table / sizeof name_table[0]) return name_table[value];
  char buf[40];
  std::snprintf(buf, sizeof buf, "<unknown CPU value %u>", value);
  return buf;
}

const int Tag_CPU_raw_name = 4, Tag_CPU_name = 5, Tag_CPU_arch = 6, Tag_CPU_arch_profile = 7,
          Tag_DIV_use = 44, Tag_also_compatible_with = 65;
const int TAG_CPU_ARCH_V4T = 2, TAG_CPU_ARCH_V6KZ = 7, TAG_CPU_ARCH_V7 = 10,
          TAG_CPU_ARCH_V6_M = 11, TAG_CPU_ARCH_V6S_M = 12, MAX_TAG_CPU_ARCH = 14,
          TAG_CPU_ARCH_V4T_PLUS_V6_M = 15;

// The second architecture an object is also compatible with, or -1.
int get_secondary_compatible_arch(const Object_attribute *attrs) {
  const std::string &s = attrs[Tag_also_compatible_with].string_value();
  if (s.size() == 2 && s[0] == Tag_CPU_arch && (s[1] & 0x80) == 0) return s[1];
  return -1;
}

void set_secondary_compatible_arch(Object_attribute *attrs, int arch) {
  Object_attribute &attr = attrs[Tag_also_compatible_with];
  if (arch == -1) {
    attr.set_string_value("");
    return;
  }
  mandrel_assert(arch != 0);
  if ((attr.type() & Object_attribute::ATTR_TYPE_FLAG_STR_VAL) == 0)
    attr.set_type(attr.type() | Object_attribute::ATTR_TYPE_FLAG_STR_VAL);
  attr.set_string_value(std::string{static_cast<char>(Tag_CPU_arch), static_cast<char>(arch)});
}

// The merged architecture; secondary_compat_out is the output's second
// architecture, updated where the combination decides it.
int tag_cpu_arch_combine(const char *name, int oldtag, int *secondary_compat_out, int newtag,
                         int secondary_compat) {
  if (oldtag > MAX_TAG_CPU_ARCH || newtag > MAX_TAG_CPU_ARCH) {
    mandrel_error("%s: unknown CPU architecture", name);
    return -1;
  }
  // v4T that is also v6-M compatible merges as one pseudo-architecture.
  auto plus_v6_m = [](int tag, int secondary) {
    if ((tag == TAG_CPU_ARCH_V6_M && secondary == TAG_CPU_ARCH_V4T) ||
        (tag == TAG_CPU_ARCH_V4T && secondary == TAG_CPU_ARCH_V6_M))
      return TAG_CPU_ARCH_V4T_PLUS_V6_M;
    return tag;
  };
  oldtag = plus_v6_m(oldtag, *secondary_compat_out);
  newtag = plus_v6_m(newtag, secondary_compat);
  const int tagh = std::max(oldtag, newtag), tagl = std::min(oldtag, newtag);
  // Up to v6KZ each architecture adds to the one before.
  if (tagh <= TAG_CPU_ARCH_V6KZ) return tagh;
  // A value below 0 (an earlier conflict) has no column.
  int result = tagl < 0 ? -1 : combine_cpu_arch(tagh, tagl);
  if (result == TAG_CPU_ARCH_V4T_PLUS_V6_M) {
    result = TAG_CPU_ARCH_V4T;
    *secondary_compat_out = TAG_CPU_ARCH_V6_M;
  } else {
    *secondary_compat_out = -1;
  }
  if (result == -1) mandrel_error("%s: conflicting CPU architectures %d/%d", name, oldtag, newtag);
  return result;
}

// Whether Tag_DIV_use's value lets the output's architecture divide.
bool attributes_accept_div(int arch, int profile, const Object_attribute &div) {
  switch (div.int_value()) {
    case 0:
      return (arch == TAG_CPU_ARCH_V7 && (profile == 'R' || profile == 'M')) ||
             arch > TAG_CPU_ARCH_V6S_M;
    case 1:
      return false;
    default:
      return true;
  }
}

bool attributes_forbid_div(const Object_attribute &div) { return div.int_value() == 1; }

}  // namespace

template <bool big_endian>
void Target_arm<big_endian>::merge_object_attributes(const char *name,
                                                     const Attributes_section_data *pasd) {
  if (pasd == nullptr) return;
  const int P = Object_attribute::OBJ_ATTR_PROC;
  if (attributes_section_data_ == nullptr) {
    attributes_section_data_.reset(new Attributes_section_data(*pasd));
    Object_attribute *out = attributes_section_data_->known_attributes(P);
    if (out[70].int_value() != 0) {
      if (out[42].int_value() != 0 && out[42].int_value() != out[70].int_value())
        mandrel_error("%s has both the current and legacy Tag_MPextension_use attributes", name);
      out[42] = out[70];
      out[70].set_type(0);
      out[70].set_int_value(0);
    }
    return;
  }
  const Object_attribute *in = pasd->known_attributes(P);
  Object_attribute *out = attributes_section_data_->known_attributes(P);
  const General_options &options = parameters->options();

  // The argument registers first: the number model below depends on them.
  if (in[28].int_value() != out[28].int_value()) {
    if (out[23].int_value() == 0 || (in[23].int_value() != 0 && out[28].int_value() == 3))
      out[28].set_int_value(in[28].int_value());
    else if (in[23].int_value() != 0 && in[28].int_value() != 3)
      mandrel_error("%s uses VFP register arguments, output does not", name);
  }
  auto largest = [&](int tag) {
    if (in[tag].int_value() > out[tag].int_value()) out[tag].set_int_value(in[tag].int_value());
  };
  auto smallest = [&](int tag) {
    if (in[tag].int_value() < out[tag].int_value()) out[tag].set_int_value(in[tag].int_value());
  };
  for (int tag = 4; tag <= 70; ++tag) {
    const int iv = in[tag].int_value(), ov = out[tag].int_value();
    switch (tag) {
      case Tag_CPU_arch: {
        int secondary_compat_out = get_secondary_compatible_arch(out);
        const int result = tag_cpu_arch_combine(name, ov, &secondary_compat_out, iv,
                                                get_secondary_compatible_arch(in));
        out[tag].set_int_value(result);
        set_secondary_compatible_arch(out, secondary_compat_out);
        // The names go with the architecture they describe.
        if (result != ov) {
          const bool from_input = result == iv;
          out[Tag_CPU_name].set_string_value(from_input ? in[Tag_CPU_name].string_value()
                                                        : std::string());
          out[Tag_CPU_raw_name].set_string_value(
              from_input ? in[Tag_CPU_raw_name].string_value() : std::string());
        }
        if (out[Tag_CPU_name].string_value().empty()) {
          out[Tag_CPU_name].set_type(out[Tag_CPU_name].type() |
                                     Object_attribute::ATTR_TYPE_FLAG_STR_VAL);
          out[Tag_CPU_name].set_string_value(tag_cpu_name_value(static_cast<unsigned int>(result)));
        }
        break;
      }
      case Tag_DIV_use: {
        const int arch = out[Tag_CPU_arch].int_value();
        const int profile = out[Tag_CPU_arch_profile].int_value();
        if (iv == ov) break;
        if (attributes_forbid_div(in[tag]) && !attributes_accept_div(arch, profile, out[tag]))
          out[tag].set_int_value(1);
        else if (attributes_forbid_div(out[tag]) && attributes_accept_div(arch, profile, in[tag]))
          out[tag].set_int_value(iv);
        else if (iv == 2)
          out[tag].set_int_value(2);
        break;
      }
      case 67:
        if (in[tag].string_value() != out[tag].string_value()) out[tag].set_string_value("");
        break;
      case 33: case 35: case 37: case 39: case 40: case 41: case 43:
      case 45: case 46: case 47: case 48: case 49: case 50: case 51: case 52: case 53: case 54:
      case 55: case 56: case 57: case 58: case 59: case 60: case 61: case 62: case 63: case 69:
        merge_unknown_attribute(name, tag, in[tag], &out[tag]);
        break;
      case 7:
        if (iv == ov) break;
        if (ov == 0 || (ov == 'S' && (iv == 'A' || iv == 'R')))
          out[tag].set_int_value(iv);
        else if (iv == 0 || (iv == 'S' && (ov == 'A' || ov == 'R')))
          ;
        else
          mandrel_error("conflicting architecture profiles %c/%c", iv, ov);
        break;
      case 10: {
        // Values past the known ones are kept as the larger, not looked up.
        static const int versions[7][2] = {{0, 0}, {1, 16}, {2, 16}, {3, 32},
                                           {3, 16}, {4, 32}, {4, 16}};
        if (iv > 6 || ov > 6) {
          if (iv > ov) out[tag] = in[tag];
          break;
        }
        const int version = std::max(versions[iv][0], versions[ov][0]);
        const int regs = std::max(versions[iv][1], versions[ov][1]);
        int result = 0;
        for (int v = 6; v >= 1; --v)
          if (versions[v][0] == version && versions[v][1] == regs) {
            result = v;
            break;
          }
        out[tag].set_int_value(result);
        break;
      }
      case 8: case 9: case 11: case 12: case 19: case 21: case 22: case 23: case 34: case 36:
      case 42: case 66: case 68:
        largest(tag);
        break;
      case 16: case 25:
        smallest(tag);
        break;
      case 15:
        if (iv == 2 && in[14].int_value() != 1 && out[14].int_value() != 3)
          mandrel_error("%s: SB relative addressing conflicts with use of R9", name);
        smallest(tag);
        break;
      case 13:
        if (ov == 0)
          out[tag].set_int_value(iv);
        else if (iv != 0 && iv != ov)
          mandrel_warning("%s: conflicting platform configuration", name);
        break;
      case 14:
        if (iv != ov && iv != 3 && ov != 3) mandrel_error("%s: conflicting use of R9", name);
        if (ov == 3) out[tag].set_int_value(iv);
        break;
      case 17: case 20: case 24: {
        static const int order_021[3] = {0, 2, 1};
        if (iv > 2) {
          if (iv > ov) out[tag].set_int_value(iv);
        } else if (ov <= 2 && order_021[iv] > order_021[ov]) {
          out[tag].set_int_value(iv);
        }
        break;
      }
      case 18:
        if (ov == 0)
          out[tag].set_int_value(iv);
        else if (iv != 0 && iv != ov && options.wchar_size_warning())
          mandrel_warning("%s uses %u-byte wchar_t yet the output is to use %u-byte wchar_t; "
                          "use of wchar_t values across objects may fail",
                          name, iv, ov);
        break;
      case 26:
        if (iv == 0) break;
        if (ov == 0 || ov == 3)
          out[tag].set_int_value(iv);
        else if (iv != 3 && iv != ov && options.enum_size_warning())
          mandrel_warning("%s uses %s enums yet the output is to use %s enums; use of enum values "
                          "across objects may fail",
                          name, aeabi_enum_name(iv).c_str(), aeabi_enum_name(ov).c_str());
        break;
      case 27:
        if ((iv == 1 && ov == 2) || (iv == 2 && ov == 1))
          out[tag].set_int_value(3);
        else
          largest(tag);
        break;
      case 29:
        if (iv != ov) mandrel_error("%s uses iWMMXt register arguments, output does not", name);
        break;
      case 38:
        if (iv != 0) {
          if (ov != 0 && ov != iv) mandrel_error("fp16 format mismatch between %s and output", name);
          out[tag].set_int_value(iv);
        }
        break;
      case 70:
        if (iv != 0) {
          if (in[42].int_value() != 0 && in[42].int_value() != iv)
            mandrel_error("%s has has both the current and legacy Tag_MPextension_use attributes",
                          name);
          if (iv > out[42].int_value()) out[42] = in[tag];
        }
        break;
      default:
        break;
    }
    if (in[tag].type() != 0 && out[tag].type() == 0) out[tag].set_type(in[tag].type());
  }
  attributes_section_data_->merge(name, pasd);

  // Attributes above the known tags: only those both sides have, alike,
  // are kept.
  const bool warn = options.warn_mismatch();
  auto report = [&](const char *offender, int tag) {
    if (!warn) return;
    if (tag % 128 < 64)
      mandrel_error("%s: unknown mandatory EABI object attribute %d", offender, tag);
    else
      mandrel_warning("%s: unknown EABI object attribute %d", offender, tag);
  };
  Vendor_object_attributes::Other_attributes *out_other = attributes_section_data_->other_attributes(P);
  const Vendor_object_attributes::Other_attributes *in_other = pasd->other_attributes(P);
  auto out_it = out_other->begin();
  auto in_it = in_other->begin();
  while (out_it != out_other->end() || in_it != in_other->end()) {
    if (out_it != out_other->end() && (in_it == in_other->end() || out_it->first < in_it->first)) {
      report("output", out_it->first);
      out_it = out_other->erase(out_it);
    } else if (in_it != in_other->end() &&
               (out_it == out_other->end() || in_it->first < out_it->first)) {
      report(name, in_it->first);
      ++in_it;
    } else {
      report("output", out_it->first);
      if (!out_it->second->matches(*in_it->second)) {
        out_it = out_other->erase(out_it);
      } else {
        ++out_it;
        ++in_it;
      }
    }
  }
}

template <bool big_endian>
void Target_arm<big_endian>::merge_unknown_attribute(const char *name, int tag,
                                                     const Object_attribute &in,
                                                     Object_attribute *out) {
  const char *offender = nullptr;
  if (out->int_value() != 0 || !out->string_value().empty())
    offender = "output";
  else if (in.int_value() != 0 || !in.string_value().empty())
    offender = name;
  if (offender != nullptr && parameters->options().warn_mismatch()) {
    if (tag <= 63)
      mandrel_error("%s: unknown mandatory EABI object attribute %d", offender, tag);
    else
      mandrel_warning("%s: unknown EABI object attribute %d", offender, tag);
  }
  if (!in.matches(*out)) {
    out->set_int_value(0);
    out->set_string_value("");
  }
}

template <bool big_endian>
void Target_arm<big_endian>::do_finalize_sections(Layout *layout,
                                                  const Input_objects *input_objects,
                                                  Symbol_table *symtab) {
  bool merged_any = false;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    Arm_relobj<big_endian> *arm_relobj = Arm_relobj<big_endian>::as_arm_relobj(*p);
    if (!arm_relobj->merge_flags_and_attributes()) continue;
    const uint32_t flags = arm_relobj->processor_specific_flags();
    if (this->are_processor_specific_flags_set())
      merge_processor_specific_flags(arm_relobj->name(), flags);
    else if (flags != 0)
      this->set_processor_specific_flags(flags & EF_ARM_EABIMASK);
    merge_object_attributes(arm_relobj->name().c_str(), arm_relobj->attributes_section_data());
    merged_any = true;
  }
  if (attributes_section_data_ == nullptr)
    attributes_section_data_.reset(new Attributes_section_data(nullptr, 0));

  const General_options &options = parameters->options();
  if (options.user_set_fix_cortex_a8())
    fix_cortex_a8_ = options.fix_cortex_a8();
  else
    fix_cortex_a8_ = cpu_arch() == 10 && (cpu_arch_profile() == 'A' || cpu_arch_profile() == 0);

  if (options.fix_v4bx() == General_options::FIX_V4BX_INTERWORKING && !may_use_v4t_interworking())
    mandrel_error("unable to provide V4BX reloc interworking fix up; the target profile does "
                  "not support BX instruction");

  if (copy_relocs_.any_saved_relocs()) copy_relocs_.emit(rel_dyn_section(layout));

  // A static program without IRELATIVE relocations still walks an empty
  // range.
  if (parameters->doing_static_link() && (plt_ == nullptr || !plt_->has_irelative_section())) {
    static const Define_symbol_in_segment rows[] = {
        {"__rel_iplt_start", vadeda::PT_LOAD, vadeda::PF_W, 0, 0, 0, vadeda::STT_NOTYPE,
         vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, Symbol::SEGMENT_START, true},
        {"__rel_iplt_end", vadeda::PT_LOAD, vadeda::PF_W, 0, 0, 0, vadeda::STT_NOTYPE,
         vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, Symbol::SEGMENT_START, true},
    };
    define_symbols(symtab, layout, 2, rows, false);
  }

  Output_section *exidx = layout->find_output_section(".ARM.exidx");
  if (!options.relocatable() && exidx != nullptr && exidx->type() == SHT_ARM_EXIDX &&
      (layout->script_options() == nullptr || !layout->script_options()->saw_phdrs_clause())) {
    Output_segment *seg = layout->make_output_segment(PT_ARM_EXIDX, vadeda::PF_R);
    seg->add_output_section_to_nonload(exidx, vadeda::PF_R);
  }

  // Each exception-index section names the text of its first input.
  for (Output_section *os : layout->section_list()) {
    if (os->type() != SHT_ARM_EXIDX) continue;
    for (const Output_section::Input_section &p : os->input_sections()) {
      if (!p.is_input_section()) continue;
      Relobj *object = p.relobj();
      const unsigned int link = object->section_link(p.shndx());
      if (link != 0 && link < object->shnum() && object->output_section(link) != nullptr)
        os->set_link_section(object->output_section(link));
      break;
    }
  }

  if (merged_any) {
    layout->add_output_section_data(
        ".ARM.attributes", SHT_ARM_ATTRIBUTES, 0,
        new Output_attributes_section_data(*attributes_section_data_), ORDER_INVALID, false);
  }
}

template <bool big_endian>
void Target_arm<big_endian>::do_adjust_elf_header(unsigned char *view, int len) const {
  mandrel_assert(len == vadeda::Elf_sizes<32>::ehdr_size);
  uint32_t flags = this->processor_specific_flags();
  view[vadeda::EI_OSABI] = (flags & EF_ARM_EABIMASK) == 0 ? ELFOSABI_ARM : 0;
  view[vadeda::EI_ABIVERSION] = 0;
  vadeda::Ehdr<32, big_endian> ehdr(view);
  const int e_type = ehdr.get_e_type();
  if ((flags & EF_ARM_EABIMASK) == EF_ARM_EABI_VER5 &&
      (e_type == vadeda::ET_EXEC || e_type == vadeda::ET_DYN)) {
    const Object_attribute *vfp_args =
        attributes_section_data_ != nullptr
            ? attributes_section_data_->get_attribute(Object_attribute::OBJ_ATTR_PROC, 28)
            : nullptr;
    flags |= vfp_args != nullptr && vfp_args->int_value() == 1 ? EF_ARM_ABI_FLOAT_HARD
                                                                : EF_ARM_ABI_FLOAT_SOFT;
  }
  vadeda::Ehdr_write<32, big_endian> oehdr(view);
  oehdr.put_e_flags(flags);
}

template <bool big_endian>
void Target_arm<big_endian>::do_define_standard_symbols(Symbol_table *symtab, Layout *layout) {
  Output_section *exidx = layout->find_output_section(".ARM.exidx");
  if (exidx != nullptr) {
    symtab->define_in_output_data("__exidx_start", nullptr, Symbol_table::PREDEFINED, exidx, 0, 0,
                                  vadeda::STT_NOTYPE, vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0,
                                  false, true);
    symtab->define_in_output_data("__exidx_end", nullptr, Symbol_table::PREDEFINED, exidx, 0, 0,
                                  vadeda::STT_NOTYPE, vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0,
                                  true, true);
  } else {
    symtab->define_as_constant("__exidx_start", nullptr, Symbol_table::PREDEFINED, 0, 0,
                               vadeda::STT_OBJECT, vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, true,
                               false);
    symtab->define_as_constant("__exidx_end", nullptr, Symbol_table::PREDEFINED, 0, 0,
                               vadeda::STT_OBJECT, vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, true,
                               false);
  }
}


template class Arm_relobj<false>;
template class Arm_relobj<true>;
template class Arm_dynobj<false>;
template class Arm_dynobj<true>;
template class Target_arm<false>;
template class Target_arm<true>;
template class Arm_output_data_got<false>;
template class Arm_output_data_got<true>;
template class Output_data_plt_arm<false>;
template class Output_data_plt_arm<true>;
template class Output_data_plt_arm_standard<false>;
template class Output_data_plt_arm_standard<true>;
template class Output_data_plt_arm_short<false>;
template class Output_data_plt_arm_short<true>;
template class Output_data_plt_arm_long<false>;
template class Output_data_plt_arm_long<true>;
template class Output_data_plt_arm_nacl<false>;
template class Output_data_plt_arm_nacl<true>;

namespace {

// The NaCl variant: its own parameters.
template <bool big_endian>
class Target_arm_nacl : public Target_arm<big_endian> {
 public:
  Target_arm_nacl() : Target_arm<big_endian>(&arm_nacl_info) {}

 protected:
  Output_data_plt_arm<big_endian> *do_make_data_plt(
      Layout *layout, Arm_output_data_got<big_endian> *got, Output_data_space *got_plt,
      Output_data_space *got_irelative) override {
    mandrel_assert(got_plt != nullptr && got_irelative != nullptr);
    return new Output_data_plt_arm_nacl<big_endian>(layout, 16, got, got_plt, got_irelative);
  }

 private:
  static const Target::Target_info arm_nacl_info;
};

template <bool big_endian>
const Target::Target_info Target_arm_nacl<big_endian>::arm_nacl_info = {
    32, big_endian, vadeda::EM_ARM, false, false, false, true, false, '\0',
    "/lib/ld-nacl-arm.so.1", 0x20000, 0x10000, 0x10000, true, 0x10000000, 0, 0, 0, 0,
    ".ARM.attributes", "aeabi", "_start", 32,
};

template <bool big_endian>
class Target_selector_arm : public Target_selector {
 public:
  Target_selector_arm()
      : Target_selector(vadeda::EM_ARM, 32, big_endian,
                        big_endian ? "elf32-bigarm" : "elf32-littlearm",
                        big_endian ? "armelfb" : "armelf") {}

 protected:
  Target *do_instantiate_target() override { return new Target_arm<big_endian>(); }
};

template <bool big_endian>
class Target_selector_arm_nacl
    : public Target_selector_nacl<Target_selector_arm<big_endian>, Target_arm_nacl<big_endian>> {
 public:
  Target_selector_arm_nacl()
      : Target_selector_nacl<Target_selector_arm<big_endian>, Target_arm_nacl<big_endian>>(
            "arm", big_endian ? "elf32-bigarm-nacl" : "elf32-littlearm-nacl",
            big_endian ? "armelfb_nacl" : "armelf_nacl") {}
};

}  // namespace

void register_arm_target_selectors() {
  static Target_selector_arm_nacl<false> target_selector_arm;
  static Target_selector_arm_nacl<true> target_selector_armbe;
}

}  // namespace mandrel
