// The PowerPC back end: the four variants and their selectors, the
// objects with their ABI versions and function descriptors, the standard
// symbols, the GOT that is also the TOC, the IFUNC table and the stubs that
// call through it.  The relocation scan and application are in
// powerpc-reloc.cc.
#include "mandrel/powerpc.h"

#include <cstring>
#include <memory>

#include "mandrel/dynobj.h"
#include "mandrel/dynsections.h"
#include "mandrel/target-select.h"

namespace mandrel {

namespace {

template <int size, bool big_endian>
struct Powerpc_info {
  static const Target::Target_info info;
};

template <int size, bool big_endian>
const Target::Target_info Powerpc_info<size, big_endian>::info = {
    size, big_endian, size == 64 ? vadeda::EM_PPC64 : vadeda::EM_PPC, false, false, false, true,
    false, '\0', "/usr/lib/ld.so.1", 0x10000000, 0x10000, 0x1000, false, 0, vadeda::SHN_UNDEF,
    vadeda::SHN_UNDEF, 0, 0, nullptr, nullptr, "_start", 32,
};

template <int size, bool big_endian>
inline uint32_t read_insn(const unsigned char *p) {
  return vadeda::Swap_unaligned<32, big_endian>::readval(p);
}
template <int size, bool big_endian>
inline void write_insn(unsigned char *p, uint32_t insn) {
  vadeda::Swap_unaligned<32, big_endian>::writeval(p, insn);
}


// The unwind data of linker-made code: the CIE of glink and the stub
// tables, and the FDE bodies.
const unsigned char eh_frame_cie_64[] = {1, 'z', 'R', 0, 4, 0x78, 65, 1, 0x1b, 12, 1, 0};
const unsigned char eh_frame_cie_32[] = {1, 'z', 'R', 0, 4, 0x7c, 65, 1, 0x1b, 12, 1, 0};
const unsigned char default_fde[12] = {};
// The link register moves to r12 (ELFv1) or r0 (ELFv2, 32-bit) while
// glink finds its own address.
const unsigned char glink_eh_frame_fde_64v1[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 65, 9, 65, 12, 68, 6, 65};
const unsigned char glink_eh_frame_fde_64v2[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 65, 9, 65, 0, 68, 6, 65};
const unsigned char glink_eh_frame_fde_32[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 66, 9, 65, 0, 68, 6, 65};

template <int size>
const unsigned char *eh_frame_cie() {
  return size == 64 ? eh_frame_cie_64 : eh_frame_cie_32;
}
}  // namespace

// Objects.

template <int size, bool big_endian>
void Powerpc_relobj<size, big_endian>::set_abiversion(unsigned int ver) {
  if (ver == 0) {
    ver = abiversion();
  } else if (abiversion() == 0) {
    e_flags_ = (e_flags_ & ~EF_PPC64_ABI) | ver;
  }
  if (ver != 0) target_->set_abiversion(this, ver);
}

template <int size, bool big_endian>
bool Powerpc_relobj<size, big_endian>::do_find_special_sections(Read_symbols_data *sd) {
  const bool base = Sized_relobj_file<size, big_endian>::do_find_special_sections(sd);
  const unsigned char *pshdrs = sd->section_headers->data();
  const char *names =
      sd->section_names ? reinterpret_cast<const char *>(sd->section_names->data()) : "";
  const section_size_type names_size = sd->section_names ? sd->section_names_size : 0;
  const int shdr_size = vadeda::Elf_sizes<size>::shdr_size;
  for (unsigned int i = 1; i < this->shnum(); ++i) {
    vadeda::Shdr<size, big_endian> shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    const unsigned int name = shdr.get_sh_name();
    if (name >= names_size) continue;
    const char *n = names + name;
    const size_t room = names_size - name;
    if (size == 64 && strncmp(n, ".opd", room) == 0 && strnlen(n, room) == 4 &&
        shdr.get_sh_type() == vadeda::SHT_PROGBITS && opd_shndx_ == 0) {
      opd_shndx_ = i;
      // The table is sized from the header only when the file backs it.
      const off_t whole = this->input_file()->file().filesize();
      const uint64_t file_size =
          whole > this->offset() ? static_cast<uint64_t>(whole - this->offset()) : 0;
      if (abiversion() >= 2) {
        this->error(".opd invalid in abiv%d", abiversion());
      } else if (shdr.get_sh_offset() > file_size ||
                 shdr.get_sh_size() > file_size - shdr.get_sh_offset()) {
        this->error(".opd runs past the end of the file");
        opd_read_ = true;
      } else {
        set_abiversion(1);
        opd_ent_.resize(shdr.get_sh_size() / 8);
      }
    } else if (size == 32 && strncmp(n, ".got2", room) == 0 && strnlen(n, room) == 5) {
      got2_shndx_ = i;
    }
  }
  // 64-bit objects keep their local symbols' st_other.
  return base || size == 64;
}

template <int size, bool big_endian>
void Powerpc_relobj<size, big_endian>::do_read_symbols(Read_symbols_data *sd) {
  Sized_relobj_file<size, big_endian>::do_read_symbols(sd);
  if (size != 64 || sd->symbols == nullptr) return;
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  // The locals are the first external_symbols_offset bytes of the view,
  // which lie inside it by construction.
  const size_t locals = std::min<size_t>(sd->external_symbols_offset, sd->symbols_size) / sym_size;
  const unsigned char *p = sd->symbols->data();
  st_other_.assign(locals, 0);
  bool any_local_entry = false;
  for (size_t i = 1; i < locals; ++i) {
    vadeda::Sym<size, big_endian> sym(p + i * sym_size);
    const unsigned char other = sym.get_st_other();
    st_other_[i] = other;
    if ((other & 0xe0) == 0) continue;
    if (abiversion() == 1) {
      this->error("local symbol %d has invalid st_other for ABI version 1", static_cast<int>(i));
      st_other_[i] &= 0x1f;
    } else {
      any_local_entry = true;
    }
  }
  if (any_local_entry && abiversion() == 0) set_abiversion(2);
}

// A library's descriptors are found by their words: a doubleword pointing
// into one of its code sections starts a descriptor (the TOC word after it
// is skipped); other words, such as environment pointers, are passed over.
template <int size, bool big_endian>
void Powerpc_dynobj<size, big_endian>::do_read_symbols(Read_symbols_data *sd) {
  this->base_read_symbols(sd);
  if (size != 64) return;
  const unsigned int shnum = this->shnum();
  unsigned int opd = 0;
  for (unsigned int i = 1; i < shnum && opd == 0; ++i)
    if (this->section_type(i) == vadeda::SHT_PROGBITS &&
        (this->section_flags(i) & vadeda::SHF_ALLOC) != 0 && this->section_name(i) == ".opd")
      opd = i;
  if (opd == 0) return;
  opd_shndx_ = opd;
  opd_address_ = static_cast<Address>(this->section_address(opd));
  // Code sections by start address; the first of a start address counts.
  std::map<Address, std::pair<Address, unsigned int>> code;
  for (unsigned int i = 1; i < shnum; ++i) {
    const uint64_t flags = this->section_flags(i);
    if (this->section_type(i) != vadeda::SHT_PROGBITS || (flags & vadeda::SHF_ALLOC) == 0 ||
        (flags & vadeda::SHF_EXECINSTR) == 0 || this->section_size(i) == 0)
      continue;
    code.emplace(static_cast<Address>(this->section_address(i)),
                 std::make_pair(static_cast<Address>(this->section_size(i)), i));
  }
  if (code.empty()) return;
  section_size_type len = 0;
  const unsigned char *view = this->section_contents(opd, &len, false);
  if (view == nullptr) return;
  init_opd(len);
  typedef vadeda::Swap_unaligned<64, big_endian> Word;
  for (section_size_type off = 0; off + 8 <= len; off += 8) {
    const Address value = static_cast<Address>(Word::readval(view + off));
    if (value == 0) continue;
    auto it = code.upper_bound(value);
    if (it == code.begin()) continue;
    --it;
    if (value - it->first >= it->second.first) continue;
    set_opd_ent(static_cast<Address>(off), it->second.second, value);
    off += 8;
  }
}

template <int size, bool big_endian>
void Powerpc_relobj<size, big_endian>::do_read_relocs(Read_relocs_data *rd) {
  Sized_relobj_file<size, big_endian>::do_read_relocs(rd);
  if (size == 64 && opd_shndx_ != 0 && !opd_read_) read_opd_relocs();
}

template <int size, bool big_endian>
void Powerpc_relobj<size, big_endian>::read_opd_relocs() {
  opd_read_ = true;
  typedef Default_classify_reloc<vadeda::SHT_RELA, size, big_endian> Classify;
  vadeda::Elf_file<size, big_endian, Object> *ef = this->elf_file();
  unsigned int reloc_shndx = 0;
  for (unsigned int i = 1; i < this->shnum(); ++i) {
    const unsigned int type = ef->section_type(i);
    if (type == vadeda::SHT_REL && this->adjust_shndx(ef->section_info(i)) == opd_shndx_) {
      this->error("unsupported REL reloc section");
      return;
    }
    if (type == vadeda::SHT_RELA && this->adjust_shndx(ef->section_info(i)) == opd_shndx_) {
      reloc_shndx = i;
      break;
    }
  }
  if (reloc_shndx == 0) return;
  section_size_type rlen = 0;
  const unsigned char *prelocs = this->section_contents(reloc_shndx, &rlen, false);
  const size_t count = rlen / Classify::reloc_size;
  section_size_type symlen = 0;
  const unsigned char *psyms = this->symtab_shndx() != -1U && this->symtab_shndx() != 0
                                   ? this->section_contents(this->symtab_shndx(), &symlen, false)
                                   : nullptr;
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  const Address opd_size = static_cast<Address>(opd_ent_.size()) * 8;
  // Entries are 16 or 24 bytes apart, as the second code word shows: each
  // code word must lie where the spacing puts it and each TOC word 8
  // bytes after it.  Other forms only warn; their descriptors are used.
  Address expected_off = 0, ent_size = 0;
  bool regular = true;
  for (size_t i = 0; i < count; ++i, prelocs += Classify::reloc_size) {
    const unsigned int r_type = Classify::get_r_type(prelocs);
    const Address r_offset = Classify::get_r_offset(prelocs);
    if (r_type == R_PPC64_TOC) {
      if (r_offset != expected_off - ent_size + 8) regular = false;
      continue;
    }
    if (r_type != R_PPC64_ADDR64) {
      mandrel_warning("%s: unexpected reloc type %u in .opd section", this->name().c_str(),
                      r_type);
      regular = false;
      continue;
    }
    if (i == 2)
      expected_off = ent_size = r_offset;
    else if (r_offset != expected_off)
      regular = false;
    expected_off += ent_size;
    if (r_offset >= opd_size || (r_offset & 7) != 0) {
      this->error("reloc has bad offset %zu", static_cast<size_t>(r_offset));
      continue;
    }
    const unsigned int r_sym = Classify::get_r_sym(prelocs);
    const Address addend = static_cast<Address>(Classify::get_r_addend(prelocs));
    unsigned int shndx = 0;
    Address value = 0;
    if (r_sym < this->local_symbol_count()) {
      if (psyms == nullptr || (static_cast<size_t>(r_sym) + 1) * sym_size > symlen) continue;
      vadeda::Sym<size, big_endian> sym(psyms + static_cast<size_t>(r_sym) * sym_size);
      bool is_ordinary;
      shndx = this->adjust_sym_shndx(r_sym, sym.get_st_shndx(), &is_ordinary);
      if (!is_ordinary) continue;
      value = sym.get_st_value() + addend;
    } else {
      const Symbol *gsym = r_sym < this->symbol_count() ? this->global_symbol(r_sym) : nullptr;
      if (gsym == nullptr || gsym->source() != Symbol::FROM_OBJECT || gsym->object() != this)
        continue;
      bool is_ordinary;
      shndx = gsym->shndx(&is_ordinary);
      if (!is_ordinary) continue;
      value = static_cast<const Sized_symbol<size> *>(gsym)->value() + addend;
    }
    if (shndx != 0 && shndx < this->shnum()) set_opd_ent(r_offset, shndx, value);
  }
  if (count <= 2) ent_size = static_cast<Address>(this->section_size(opd_shndx_));
  if (!regular || (ent_size != 16 && ent_size != 24))
    mandrel_warning("%s: .opd is not a regular array of opd entries", this->name().c_str());
}

template <int size, bool big_endian>
void Powerpc_relobj<size, big_endian>::set_opd_ent(Address off, unsigned int shndx,
                                                   Address value) {
  const Address i = off / 8;
  if (i >= opd_ent_.size()) return;
  opd_ent_[i].shndx = shndx;
  opd_ent_[i].off = value;
}

template <int size, bool big_endian>
bool Powerpc_relobj<size, big_endian>::get_opd_ent(Address off, unsigned int *shndx,
                                                   Address *value) const {
  const Address i = off / 8;
  if (i >= opd_ent_.size() || opd_ent_[i].shndx == 0) return false;
  *shndx = opd_ent_[i].shndx;
  *value = opd_ent_[i].off;
  return true;
}

// The GOT.

template <int size, bool big_endian>
void Output_data_got_powerpc<size, big_endian>::make_header() {
  header_ent_cnt_ = 0;
  header_index_ = this->num_entries();
  if (size == 64) {
    Base::add_constant(0);
    return;
  }
  Base::add_constant(0);
  Base::add_constant(0);
  Base::add_constant(0);
  Symbol *gotsym = symtab_->lookup("_GLOBAL_OFFSET_TABLE_", nullptr);
  if (gotsym != nullptr && gotsym->source() == Symbol::IN_OUTPUT_DATA) {
    static_cast<Sized_symbol<size> *>(gotsym)->set_value(g_o_t());
  } else if (gotsym == nullptr) {
    symtab_->define_in_output_data("_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED,
                                   this, g_o_t(), 0, vadeda::STT_OBJECT, vadeda::STB_LOCAL,
                                   vadeda::STV_HIDDEN, 0, false, false);
  }
}

template <int size, bool big_endian>
typename Output_data_got_powerpc<size, big_endian>::Valtype
Output_data_got_powerpc<size, big_endian>::got_base_offset() const {
  if (size == 32) return g_o_t();
  return static_cast<Valtype>(this->output_section()->address() + 0x8000 - this->address());
}

template <int size, bool big_endian>
void Output_data_got_powerpc<size, big_endian>::do_write(Output_file *of) {
  Valtype val = 0;
  if (size == 64) {
    val = static_cast<Valtype>(this->output_section()->address() + 0x8000);
  } else if (const Output_section *dynamic = layout_->find_output_section(".dynamic")) {
    val = static_cast<Valtype>(dynamic->address());
  }
  this->replace_constant(header_index_, val);
  Base::do_write(of);
}

// The PLT and the IFUNC table.

template <int size, bool big_endian>
unsigned int Output_data_plt_powerpc<size, big_endian>::first_plt_entry_offset() const {
  return is_iplt() ? 0 : targ_->first_plt_entry_offset();
}

template <int size, bool big_endian>
unsigned int Output_data_plt_powerpc<size, big_endian>::plt_entry_size() const {
  return targ_->plt_entry_size();
}

// The 32-bit PLT starts out pointing each entry at its glink slot; the
// 64-bit tables and every IFUNC table are filled at run time.
template <int size, bool big_endian>
void Output_data_plt_powerpc<size, big_endian>::do_write(Output_file *of) {
  if (size != 32 || is_iplt()) return;
  const off_t off = offset();
  const off_t len = data_size();
  if (len == 0) return;
  const Output_data_glink<size, big_endian> *glink = targ_->glink_section();
  mandrel_assert(glink != nullptr);
  unsigned char *const view = of->get_output_view(off, len);
  for (off_t i = 0; i + 4 <= len; i += 4)
    vadeda::Swap_unaligned<32, big_endian>::writeval(view + i,
                                                     static_cast<uint32_t>(glink->address() + i));
  of->write_output_view(off, len, view);
}

template <int size, bool big_endian>
void Output_data_plt_powerpc<size, big_endian>::add_entry(Symbol *gsym) {
  if (gsym->has_plt_offset()) return;
  off_t off = current_data_size();
  if (off == 0) off = first_plt_entry_offset();
  gsym->set_plt_offset(static_cast<unsigned int>(off));
  gsym->set_needs_dynsym_entry();
  rel_->add_global(gsym, R_POWERPC_JMP_SLOT, this, static_cast<uint64_t>(off), 0);
  set_current_data_size(off + plt_entry_size());
}

template <int size, bool big_endian>
void Output_data_plt_powerpc<size, big_endian>::add_ifunc_entry(Symbol *gsym) {
  if (gsym->has_plt_offset()) return;
  const off_t off = current_data_size();
  gsym->set_plt_offset(static_cast<unsigned int>(off));
  const unsigned int type =
      size == 64 && !targ_->is_elfv2() ? R_PPC64_JMP_IREL : R_POWERPC_IRELATIVE;
  rel_->add_symbolless_global_addend(gsym, type, this, static_cast<uint64_t>(off), 0);
  set_current_data_size(off + plt_entry_size());
}

template <int size, bool big_endian>
unsigned int Output_data_plt_powerpc<size, big_endian>::add_local_ifunc_entry(
    Sized_relobj_file<size, big_endian> *relobj, unsigned int local_sym_index) {
  const off_t off = current_data_size();
  const unsigned int type =
      size == 64 && !targ_->is_elfv2() ? R_PPC64_JMP_IREL : R_POWERPC_IRELATIVE;
  rel_->add_symbolless_local_addend(relobj, local_sym_index, type, this,
                                    static_cast<uint64_t>(off), 0);
  set_current_data_size(off + plt_entry_size());
  return static_cast<unsigned int>(off);
}

// Glink.

template <int size, bool big_endian>
void Output_data_glink<size, big_endian>::set_final_data_size() {
  const unsigned int count = targ_->plt_entry_count();
  end_branch_table_ = 0;
  if (count != 0) {
    if (size == 32)
      end_branch_table_ = static_cast<unsigned int>(align_address(4 * (count - 1), 16)) + 64;
    else if (targ_->is_elfv2())
      end_branch_table_ = pltresolve_size + 4 * count;
    else
      end_branch_table_ =
          pltresolve_size + 8 * count + (count > 0x8000 ? 4 * (count - 0x8000) : 0);
  }
  set_data_size(static_cast<off_t>(align_address(end_branch_table_, 16) + ge_size_));
}

template <int size, bool big_endian>
void Output_data_glink<size, big_endian>::add_eh_frame(Layout *layout) {
  if (!parameters->options().vyn_generated_unwind_info()) return;
  if (size == 64) {
    if (targ_->is_elfv2())
      layout->add_eh_frame_for_plt(this, eh_frame_cie<size>(), 12, glink_eh_frame_fde_64v2,
                                   sizeof glink_eh_frame_fde_64v2);
    else
      layout->add_eh_frame_for_plt(this, eh_frame_cie<size>(), 12, glink_eh_frame_fde_64v1,
                                   sizeof glink_eh_frame_fde_64v1);
    return;
  }
  layout->add_eh_frame_for_plt(this, eh_frame_cie<size>(), 12, default_fde, sizeof default_fde);
  if (parameters->options().output_is_position_independent())
    layout->add_eh_frame_for_plt(this, eh_frame_cie<size>(), 12, glink_eh_frame_fde_32,
                                 sizeof glink_eh_frame_fde_32);
}

template <int size, bool big_endian>
void Output_data_glink<size, big_endian>::do_write(Output_file *of) {
  using namespace ppc_insn;
  const off_t off = offset();
  const off_t len = data_size();
  if (len == 0) return;
  unsigned char *const view = of->get_output_view(off, len);
  std::memset(view, 0, len);
  unsigned char *p = view;
  auto put = [&p](uint32_t insn) {
    write_insn<size, big_endian>(p, insn);
    p += 4;
  };
  const uint64_t glink = address();
  const unsigned int count = targ_->plt_entry_count();
  if (size == 32) {
    // Branch slots into the resolver, the last ones falling through.
    const uint32_t r = static_cast<uint32_t>(align_address(4 * (count - 1), 16));
    for (uint32_t o = 0; o < r; o += 4) put(r >= 32 && o < r - 32 ? b + (r - o) : nop);
    const uint32_t g = static_cast<uint32_t>(targ_->got_section()->address() +
                                             targ_->got_section()->g_o_t());
    const bool split = ha(g + 4) != ha(g + 8);
    if (!parameters->options().output_is_position_independent()) {
      const uint32_t res0 = static_cast<uint32_t>(glink);
      put(lis_12 + ha(g + 4));
      put(addis_11_11 + ha(-res0));
      put((split ? 0x840c0000u : 0x800c0000u) + l(g + 4));
      put(addi_11_11 + l(-res0));
      put(0x7c0903a6);  // mtctr r0
      put(0x7c0b5a14);  // add r0,r11,r11
      put(split ? 0x818c0004u : 0x818c0000u + l(g + 8));
      put(0x7d605a14);  // add r11,r0,r11
      put(bctr);
      for (int i = 0; i < 7; ++i) put(nop);
    } else {
      const uint32_t bofs = r + 12;
      const uint32_t x = g + 4 - static_cast<uint32_t>(glink + bofs);
      const bool xsplit = ha(x) != ha(x + 4);
      put(addis_11_11 + ha(bofs));
      put(mflr_0);
      put(bcl_20_31);
      put(addi_11_11 + l(bofs));
      put(mflr_12);
      put(mtlr_0);
      put(0x7d6c5850);  // sub r11,r11,r12
      put(addis_12_12 + ha(x));
      put((xsplit ? 0x840c0000u : 0x800c0000u) + l(x));
      put(xsplit ? 0x818c0004u : 0x818c0000u + l(x + 4));
      put(0x7c0903a6);
      put(0x7c0b5a14);
      put(0x7d605a14);
      put(bctr);
      put(nop);
      put(nop);
    }
    of->write_output_view(off, len, view);
    return;
  }
  if (end_branch_table_ != 0) write_resolver(view);
  // The global entry stubs: r12 holds the stub's own address.
  const Address ge = static_cast<Address>(glink + align_address(end_branch_table_, 16));
  for (const auto &[gsym, ge_off] : global_entry_stubs_) {
    p = view + (ge - glink) + ge_off;
    const bool in_iplt =
        gsym->type() == vadeda::STT_GNU_IFUNC && gsym->can_use_relative_reloc(false);
    const Output_data_plt_powerpc<size, big_endian> *plt =
        in_iplt ? targ_->iplt_section() : targ_->plt_section();
    const Address a = ge + ge_off;
    const Address d = static_cast<Address>(plt->address() + gsym->plt_offset()) - a;
    if (static_cast<uint64_t>(d + 0x80008000) > 0xffffffff || (d & 3) != 0)
      mandrel_error("%s: linkage table error against `%s'", gsym->object()->name().c_str(),
                    gsym->demangled_name().c_str());
    const uint32_t dd = static_cast<uint32_t>(d);
    put(addis_12_12 + ha(dd));
    put(ld_12_12 + l(dd));
    put(mtctr_12);
    put(bctr);
  }
  of->write_output_view(off, len, view);
}

template <int size, bool big_endian>
void Output_data_glink<size, big_endian>::write_resolver(unsigned char *view) {
  using namespace ppc_insn;
  unsigned char *p = view;
  auto put = [&p](uint32_t insn) {
    write_insn<size, big_endian>(p, insn);
    p += 4;
  };
  const uint64_t glink = address();
  const unsigned int count = targ_->plt_entry_count();
  // The PLT's distance from the bcl's return address.
  vadeda::Swap_unaligned<64, big_endian>::writeval(p, targ_->plt_section()->address() - (glink + 16));
  p += 8;
  if (targ_->is_elfv2()) {
    for (uint32_t w : {mflr_0, bcl_20_31, 0x7d6802a6u, 0xe84bfff0u, mtlr_0, 0x7d8b6050u,
                       0x7d625a14u, 0x380cffd0u, ld_12_11, 0x7800f082u, mtctr_12, ld_11_11 + 8,
                       bctr, nop})
      put(w);
  } else {
    for (uint32_t w : {mflr_12, bcl_20_31, 0x7d6802a6u, 0xe84bfff0u, 0x7d8803a6u, 0x7d625a14u,
                       ld_12_11, ld_2_11 + 8, mtctr_12, ld_11_11 + 16, bctr, nop, nop, nop})
      put(w);
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (!targ_->is_elfv2()) {
      if (i < 0x8000) {
        put(0x38000000 + i);
      } else {
        put(0x3c000000 + (i >> 16));
        put(0x60000000 + (i & 0xffff));
      }
    }
    put(b | (static_cast<uint32_t>(8 - (p - view)) & 0x3fffffc));
  }
}

// The stub table.

template <int size, bool big_endian>
typename Stub_table<size, big_endian>::Plt_stub_ent Stub_table<size, big_endian>::key(
    const Sized_relobj_file<size, big_endian> *object, const Symbol *gsym, unsigned int locsym,
    unsigned int r_type, Address addend) {
  Plt_stub_ent e{gsym, nullptr, 0, 0};
  const bool pic = parameters->options().output_is_position_independent();
  if (gsym == nullptr) {
    e.object_ = object;
    e.locsym_ = locsym;
    e.addend_ = size == 64 ? addend : (pic && r_type == R_PPC_PLTREL24 ? addend : 0);
    return e;
  }
  if (size == 64) {
    e.addend_ = addend;
  } else if (pic && r_type == R_PPC_PLTREL24) {
    e.addend_ = addend;
    if (addend >= 32768) e.object_ = object;
  }
  return e;
}

template <int size, bool big_endian>
unsigned int Stub_table<size, big_endian>::stub_align() const {
  if (size == 32) return 16;
  return std::max(32u, 1u << parameters->options().plt_align());
}

template <int size, bool big_endian>
typename Stub_table<size, big_endian>::Address Stub_table<size, big_endian>::total_size() const {
  Address n = plt_size_ + branch_size_;
  if (need_save_res_) n += static_cast<Address>(targ_->savres_section()->current_data_size());
  return n;
}

template <int size, bool big_endian>
typename Stub_table<size, big_endian>::Address Stub_table<size, big_endian>::plt_entry_address(
    const Plt_stub_ent &ent, Address *plt_offset) const {
  if (ent.sym_ == nullptr) {
    *plt_offset = ent.object_->local_plt_offset(ent.locsym_);
    return static_cast<Address>(targ_->iplt_section()->address() + *plt_offset);
  }
  const Symbol *gsym = ent.sym_;
  mandrel_assert(gsym->has_plt_offset());
  const bool in_iplt =
      gsym->type() == vadeda::STT_GNU_IFUNC && gsym->can_use_relative_reloc(false);
  const Output_data_plt_powerpc<size, big_endian> *plt =
      in_iplt ? targ_->iplt_section() : targ_->plt_section();
  mandrel_assert(plt != nullptr);
  *plt_offset = gsym->plt_offset();
  return static_cast<Address>(plt->address() + gsym->plt_offset());
}

template <int size, bool big_endian>
unsigned int Stub_table<size, big_endian>::plt_call_size(const Plt_stub_ent &ent) const {
  if (size == 32) return 16;
  Address plt_off;
  const uint32_t off =
      static_cast<uint32_t>(plt_entry_address(ent, &plt_off) - targ_->toc_pointer());
  unsigned int bytes = ha(off) == 0 ? 16 : 20;
  if (!targ_->is_elfv2()) {
    const unsigned int sc = parameters->options().plt_static_chain() ? 1 : 0;
    const unsigned int ts = targ_->plt_thread_safe() ? 1 : 0;
    bytes += 4 + 4 * sc + 8 * ts + (ha(off + 8 + 8 * sc) != ha(off) ? 4 : 0);
  }
  const unsigned int align = 1u << parameters->options().plt_align();
  return (bytes + align - 1) & ~(align - 1);
}

template <int size, bool big_endian>
unsigned int Stub_table<size, big_endian>::branch_stub_size(Address to) const {
  const Address loc = stub_address() + last_plt_size_ + branch_size_;
  if (static_cast<Address>(to - loc + (1 << 25)) < static_cast<Address>(1) << 26) return 4;
  if (size == 64 || !parameters->options().output_is_position_independent()) return 16;
  return 32;
}

template <int size, bool big_endian>
bool Stub_table<size, big_endian>::can_reach_stub(Address from, Address off,
                                                  unsigned int r_type) const {
  const Address max = static_cast<Address>(max_branch_delta(r_type));
  // A branch whose section has no fixed place is measured nowhere; its
  // relocation reports what does not fit.
  if (max == 0 || from == invalid_address) return true;
  return static_cast<Address>(off + stub_address() - from + max) < 2 * max;
}

template <int size, bool big_endian>
bool Stub_table<size, big_endian>::add_plt_call_entry(
    Address from, const Sized_relobj_file<size, big_endian> *object, const Symbol *gsym,
    unsigned int locsym, unsigned int r_type, Address addend) {
  const Plt_stub_ent ent = key(object, gsym, locsym, r_type, addend);
  const Address off = plt_size_;
  if (plt_call_stubs_.emplace(ent, static_cast<unsigned int>(off)).second)
    plt_size_ = off + plt_call_size(ent);
  return can_reach_stub(from, off, r_type);
}

template <int size, bool big_endian>
bool Stub_table<size, big_endian>::add_long_branch_entry(
    const Sized_relobj_file<size, big_endian> *object, unsigned int r_type, Address from,
    Address to, bool save_res) {
  const unsigned int toc_off =
      size == 64 ? static_cast<unsigned int>(
                       static_cast<const Powerpc_relobj<size, big_endian> *>(object)
                           ->toc_base_offset())
                 : 0;
  const Branch_stub_ent ent{to, toc_off, save_res};
  const Address off = branch_size_;
  if (long_branch_stubs_.emplace(ent, static_cast<unsigned int>(off)).second) {
    if (save_res) {
      need_save_res_ = true;
    } else {
      const unsigned int stub_size = branch_stub_size(to);
      branch_size_ = off + stub_size;
      if (size == 64 && stub_size != 4) targ_->add_branch_lookup_table(to);
    }
  }
  return can_reach_stub(from, off, r_type);
}

template <int size, bool big_endian>
typename Stub_table<size, big_endian>::Address Stub_table<size, big_endian>::find_plt_call_entry(
    const Sized_relobj_file<size, big_endian> *object, const Symbol *gsym, unsigned int locsym,
    unsigned int r_type, Address addend) const {
  auto p = plt_call_stubs_.find(key(object, gsym, locsym, r_type, addend));
  return p == plt_call_stubs_.end() ? invalid_address : p->second;
}

template <int size, bool big_endian>
typename Stub_table<size, big_endian>::Address Stub_table<size, big_endian>::find_plt_call_entry(
    const Symbol *gsym) const {
  auto p = plt_call_stubs_.find(Plt_stub_ent{gsym, nullptr, 0, 0});
  return p == plt_call_stubs_.end() ? invalid_address : p->second;
}

template <int size, bool big_endian>
typename Stub_table<size, big_endian>::Address Stub_table<size, big_endian>::find_plt_call_entry(
    const Sized_relobj_file<size, big_endian> *object, unsigned int locsym) const {
  auto p = plt_call_stubs_.find(Plt_stub_ent{nullptr, object, 0, locsym});
  return p == plt_call_stubs_.end() ? invalid_address : p->second;
}

template <int size, bool big_endian>
typename Stub_table<size, big_endian>::Address
Stub_table<size, big_endian>::find_long_branch_entry(
    const Sized_relobj_file<size, big_endian> *object, Address to) const {
  const unsigned int toc_off =
      size == 64 ? static_cast<unsigned int>(
                       static_cast<const Powerpc_relobj<size, big_endian> *>(object)
                           ->toc_base_offset())
                 : 0;
  auto p = long_branch_stubs_.find(Branch_stub_ent{to, toc_off, false});
  if (p == long_branch_stubs_.end()) return invalid_address;
  // A save or restore function is reached in this table's own copy.
  if (p->first.save_res_)
    return static_cast<Address>(to - targ_->savres_section()->address() + branch_size_);
  return p->second;
}

template <int size, bool big_endian>
void Stub_table<size, big_endian>::clear_stubs(bool all) {
  plt_call_stubs_.clear();
  long_branch_stubs_.clear();
  plt_size_ = branch_size_ = 0;
  need_save_res_ = false;
  if (all) last_plt_size_ = last_branch_size_ = 0;
}

template <int size, bool big_endian>
bool Stub_table<size, big_endian>::size_update() {
  if (last_plt_size_ == plt_size_ && last_branch_size_ == branch_size_) return false;
  last_plt_size_ = plt_size_;
  last_branch_size_ = branch_size_;
  return true;
}


template <int size, bool big_endian>
void Stub_table<size, big_endian>::add_eh_frame(Layout *layout) {
  if (eh_frame_added_ || !parameters->options().vyn_generated_unwind_info() ||
      targ_->glink_section() == nullptr)
    return;
  layout->add_eh_frame_for_plt(this, eh_frame_cie<size>(), 12, default_fde, sizeof default_fde);
  eh_frame_added_ = true;
}

template <int size, bool big_endian>
void Stub_table<size, big_endian>::write_plt_call_stub(unsigned char *p, const Plt_stub_ent &ent,
                                                       Address stub_off) const {
  using namespace ppc_insn;
  auto put = [&p](uint32_t insn) {
    write_insn<size, big_endian>(p, insn);
    p += 4;
  };
  Address plt_off;
  const Address plt_addr = plt_entry_address(ent, &plt_off);
  if (size == 32) {
    if (!parameters->options().output_is_position_independent()) {
      put(lis_11 + ha(plt_addr));
      put(lwz_11_11 + l(plt_addr));
    } else {
      // r30 points 32 KiB into the caller's own .got2 for these calls.
      Address got = static_cast<Address>(targ_->got_section()->address() +
                                         targ_->got_section()->g_o_t());
      if (ent.object_ != nullptr && ent.addend_ >= 32768) {
        const auto *ppc = static_cast<const Powerpc_relobj<size, big_endian> *>(ent.object_);
        const unsigned int got2 = ppc->got2_shndx();
        const Output_section *os = got2 != 0 ? ppc->output_section(got2) : nullptr;
        const Address got2_off = got2 != 0 ? ppc->get_output_section_offset(got2) : 0;
        mandrel_assert(os != nullptr && got2_off != static_cast<Address>(-1));
        got = static_cast<Address>(os->address()) + got2_off + ent.addend_;
      }
      const Address d = plt_addr - got;
      if (ha(d) != 0) {
        put(addis_11_30 + ha(d));
        put(lwz_11_11 + l(d));
      } else {
        put(lwz_11_30 + l(d));
      }
    }
    put(mtctr_11);
    put(bctr);
    return;
  }
  const Address d = plt_addr - targ_->toc_pointer();
  if (static_cast<uint64_t>(d + 0x80008000) > 0xffffffff || (d & 7) != 0) {
    const Object *owner = ent.object_ != nullptr ? ent.object_
                          : ent.sym_ != nullptr  ? ent.sym_->object()
                                                 : nullptr;
    mandrel_error("%s: linkage table error against `%s'",
                  owner != nullptr ? owner->name().c_str() : "",
                  ent.sym_ != nullptr ? ent.sym_->demangled_name().c_str() : "local symbol");
  }
  const uint32_t dd = static_cast<uint32_t>(d);
  if (targ_->is_elfv2()) {
    put(std_2_1 + 24);
    if (ha(dd) != 0) {
      put(addis_12_2 + ha(dd));
      put(ld_12_12 + l(dd));
    } else {
      put(ld_12_2 + l(dd));
    }
    put(mtctr_12);
    put(bctr);
    return;
  }
  // The descriptor: entry point, TOC pointer, environment.
  const bool sc = parameters->options().plt_static_chain();
  const bool ts = targ_->plt_thread_safe();
  const bool split = ha(dd + 8 + (sc ? 8 : 0)) != ha(dd);
  // A thread-safe stub goes to the entry's lazy-binding slot while the
  // loader has not filled the entry; out of reach, the TOC load depends
  // on the entry point instead.
  bool fake_dep = false;
  uint32_t glink_branch = 0;
  if (ts) {
    const Output_data_glink<size, big_endian> *glink = targ_->glink_section();
    const Address i = (plt_off - 24) / 24;
    const Address last = stub_address() + stub_off + 24 + (ha(dd) != 0 ? 4 : 0) +
                         (split ? 4 : 0) + (sc ? 4 : 0);
    if (glink == nullptr || plt_off < 24) {
      fake_dep = true;
    } else {
      const Address entry =
          static_cast<Address>(glink->address()) + 64 + 8 * i + (i > 32768 ? 4 * (i - 32768) : 0);
      const Address delta = entry - last;
      fake_dep = static_cast<Address>(delta + (1 << 25)) >= static_cast<Address>(1) << 26;
      glink_branch = b + (static_cast<uint32_t>(delta) & 0x3fffffc);
    }
  }
  uint32_t lo = dd;
  put(std_2_1 + 40);
  if (ha(dd) != 0) {
    put(addis_11_2 + ha(dd));
    put(ld_12_11 + l(lo));
    if (split) {
      put(addi_11_11 + l(lo));
      lo = 0;
    }
    put(mtctr_12);
    if (fake_dep) {
      put(xor_2_12_12);
      put(add_11_11_2);
    }
    put(ld_2_11 + l(lo + 8));
    if (sc) put(ld_11_11 + l(lo + 16));
  } else {
    put(ld_12_2 + l(lo));
    if (split) {
      put(addi_2_2 + l(lo));
      lo = 0;
    }
    put(mtctr_12);
    if (fake_dep) {
      put(xor_11_12_12);
      put(add_2_2_11);
    }
    if (sc) put(ld_11_2 + l(lo + 16));
    put(ld_2_2 + l(lo + 8));
  }
  if (ts && !fake_dep) {
    put(cmpldi_2_0);
    put(bnectr_p4);
    put(glink_branch);
  } else {
    put(bctr);
  }
}

template <int size, bool big_endian>
void Stub_table<size, big_endian>::do_write(Output_file *of) {
  using namespace ppc_insn;
  if (empty()) return;
  const off_t off = offset();
  const off_t len = data_size();
  unsigned char *const view = of->get_output_view(off, len);
  std::memset(view, 0, len);
  for (const auto &[ent, stub_off] : plt_call_stubs_)
    write_plt_call_stub(view + stub_off, ent, stub_off);
  const bool pic = parameters->options().output_is_position_independent();
  for (const auto &[ent, stub_off] : long_branch_stubs_) {
    if (ent.save_res_) continue;
    unsigned char *p = view + plt_size_ + stub_off;
    auto put = [&p](uint32_t insn) {
      write_insn<size, big_endian>(p, insn);
      p += 4;
    };
    const Address loc = stub_address() + plt_size_ + stub_off;
    const Address delta = ent.dest_ - loc;
    if (static_cast<Address>(delta + (1 << 25)) < static_cast<Address>(1) << 26) {
      put(b + (static_cast<uint32_t>(delta) & 0x3fffffc));
      continue;
    }
    if (size == 64) {
      const Address slot = targ_->find_branch_lookup_table(ent.dest_);
      mandrel_assert(slot != invalid_address && targ_->brlt_section() != nullptr);
      const uint32_t brltoff =
          static_cast<uint32_t>(targ_->brlt_section()->address() + slot -
                                (targ_->got_section()->output_section()->address() +
                                 ent.toc_base_off_));
      if (ha(brltoff) != 0) {
        put(addis_12_2 + ha(brltoff));
        put(ld_12_12 + l(brltoff));
      } else {
        put(ld_12_2 + l(brltoff));
      }
      put(mtctr_12);
      put(bctr);
    } else if (!pic) {
      put(lis_12 + ha(ent.dest_));
      put(addi_12_12 + l(ent.dest_));
      put(mtctr_12);
      put(bctr);
    } else {
      // The stub finds its own address with a bcl to the next word.
      const uint32_t d = static_cast<uint32_t>(delta - 8);
      for (uint32_t w : {mflr_0, bcl_20_31, mflr_12, addis_12_12 + ha(d), addi_12_12 + l(d),
                         mtlr_0, mtctr_12, bctr})
        put(w);
    }
  }
  if (need_save_res_) {
    const Output_data_save_res<size, big_endian> *savres = targ_->savres_section();
    if (savres->contents() != nullptr)
      std::memcpy(view + plt_size_ + branch_size_, savres->contents(),
                  static_cast<size_t>(savres->data_size()));
  }
  of->write_output_view(off, len, view);
}

// The branch lookup table.

template <int size, bool big_endian>
void Output_data_brlt_powerpc<size, big_endian>::do_write(Output_file *of) {
  if (parameters->options().output_is_position_independent() || data_size() == 0) return;
  const off_t off = offset();
  const off_t len = data_size();
  unsigned char *const view = of->get_output_view(off, len);
  std::memset(view, 0, len);
  targ_->write_branch_lookup_table(view);
  of->write_output_view(off, len, view);
}

// One relative relocation per slot, in slot order.
template <int size, bool big_endian>
void Output_data_brlt_powerpc<size, big_endian>::Relocs::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t len = data_size();
  if (len == 0) return;
  unsigned char *const view = of->get_output_view(off, len);
  std::memset(view, 0, len);
  typedef vadeda::Swap_unaligned<size, big_endian> Word;
  const int w = size / 8;
  for (const auto &[to, slot] : brlt_->targ_->branch_lookup_table()) {
    unsigned char *p = view + static_cast<size_t>(slot / w) * 3 * w;
    if (p + 3 * w > view + len) continue;
    Word::writeval(p, static_cast<typename Word::Valtype>(brlt_->address() + slot));
    Word::writeval(p + w, R_POWERPC_RELATIVE);
    Word::writeval(p + 2 * w, static_cast<typename Word::Valtype>(to));
  }
  of->write_output_view(off, len, view);
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::write_branch_lookup_table(unsigned char *view) const {
  for (const auto &[to, slot] : branch_lookup_table_)
    vadeda::Swap_unaligned<size, big_endian>::writeval(view + slot, to);
}

// The target.

template <int size, bool big_endian>
Target_powerpc<size, big_endian>::Target_powerpc()
    : Sized_target<size, big_endian>(&Powerpc_info<size, big_endian>::info) {}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::set_abiversion(const Relobj *object, unsigned int ver) {
  const unsigned int have = abiversion();
  if (have == 0) {
    this->set_processor_specific_flags((this->processor_specific_flags() & ~EF_PPC64_ABI) | ver);
  } else if (have != ver) {
    mandrel_error("%s: ABI version %d is not compatible with ABI version %d output",
                  object->name().c_str(), static_cast<int>(ver), static_cast<int>(have));
  }
}

template <int size, bool big_endian>
Object *Target_powerpc<size, big_endian>::do_make_elf_object(
    const std::string &name, Input_file *input_file, off_t offset,
    const vadeda::Ehdr<size, big_endian> &ehdr) {
  const int et = ehdr.get_e_type();
  if (et == vadeda::ET_REL || (et == vadeda::ET_EXEC && input_file->just_symbols())) {
    std::unique_ptr<Powerpc_relobj<size, big_endian>> obj(
        new Powerpc_relobj<size, big_endian>(this, name, input_file, offset, ehdr));
    obj->set_abiversion(0);
    obj->setup();
    return obj.release();
  }
  if (et == vadeda::ET_DYN) {
    // The header's version applies to the output as an object's does.
    if (const unsigned int ver = ehdr.get_e_flags() & EF_PPC64_ABI; ver != 0 && size == 64) {
      const unsigned int have = abiversion();
      if (have == 0)
        this->set_processor_specific_flags((this->processor_specific_flags() & ~EF_PPC64_ABI) |
                                           ver);
      else if (have != ver)
        mandrel_error("%s: ABI version %d is not compatible with ABI version %d output",
                      name.c_str(), static_cast<int>(ver), static_cast<int>(have));
    }
    std::unique_ptr<Powerpc_dynobj<size, big_endian>> obj(
        new Powerpc_dynobj<size, big_endian>(name, input_file, offset, ehdr));
    obj->setup();
    return obj.release();
  }
  mandrel_error("%s: unsupported ELF file type %d", name.c_str(), et);
  return nullptr;
}

template <int size, bool big_endian>
Output_data_got_powerpc<size, big_endian> *Target_powerpc<size, big_endian>::make_got_section(
    Symbol_table *symtab, Layout *layout) {
  mandrel_assert(symtab != nullptr && layout != nullptr);
  got_ = new Output_data_got_powerpc<size, big_endian>(symtab, layout);
  layout->add_output_section_data(".got", vadeda::SHT_PROGBITS,
                                  vadeda::SHF_ALLOC | vadeda::SHF_WRITE, got_, ORDER_DATA, false);
  return got_;
}

template <int size, bool big_endian>
typename Target_powerpc<size, big_endian>::Reloc_section *
Target_powerpc<size, big_endian>::rela_dyn_section(Layout *layout) {
  if (rela_dyn_ == nullptr) {
    mandrel_assert(layout != nullptr);
    rela_dyn_ = new Reloc_section(parameters->options().combreloc());
    layout->add_output_section_data(".rela.dyn", vadeda::SHT_RELA, vadeda::SHF_ALLOC, rela_dyn_,
                                    ORDER_DYNAMIC_RELOCS, false);
  }
  return rela_dyn_;
}

template <int size, bool big_endian>
typename Target_powerpc<size, big_endian>::Reloc_section *
Target_powerpc<size, big_endian>::rela_dyn_section(Symbol_table *symtab, Layout *layout,
                                                   bool for_ifunc) {
  if (!for_ifunc) return rela_dyn_section(layout);
  if (iplt_ == nullptr) make_iplt_section(symtab, layout);
  return iplt_->rel_plt();
}

template <int size, bool big_endian>
unsigned int Target_powerpc<size, big_endian>::tlsld_got_offset(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *object) {
  if (tlsld_got_offset_ == -1U) {
    mandrel_assert(symtab != nullptr && layout != nullptr && object != nullptr);
    Reloc_section *rela_dyn = rela_dyn_section(layout);
    Output_data_got_powerpc<size, big_endian> *got = got_section(symtab, layout);
    const unsigned int off = got->add_constant_pair(0, 0);
    rela_dyn->add_local(object, 0, R_POWERPC_DTPMOD, got, off, 0);
    tlsld_got_offset_ = off;
  }
  return tlsld_got_offset_;
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::make_plt_section(Symbol_table *symtab, Layout *layout) {
  if (plt_ != nullptr) return;
  got_section(symtab, layout);
  make_glink_section(layout);
  rela_dyn_section(layout);
  Reloc_section *rel = new Reloc_section(false);
  layout->add_output_section_data(".rela.plt", vadeda::SHT_RELA, vadeda::SHF_ALLOC, rel,
                                  ORDER_DYNAMIC_PLT_RELOCS, false);
  plt_ = new Output_data_plt_powerpc<size, big_endian>(this, rel, "** PLT");
  Output_section *os = layout->add_output_section_data(
      ".plt", size == 32 ? vadeda::SHT_PROGBITS : vadeda::SHT_NOBITS,
      vadeda::SHF_ALLOC | vadeda::SHF_WRITE, plt_, size == 32 ? ORDER_SMALL_DATA : ORDER_SMALL_BSS,
      false);
  rel->output_section()->set_info_section(os);
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::make_glink_section(Layout *layout) {
  if (glink_ != nullptr) return;
  glink_ = new Output_data_glink<size, big_endian>(this);
  glink_->add_eh_frame(layout);
  layout->add_output_section_data(".text", vadeda::SHT_PROGBITS,
                                  vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR, glink_, ORDER_TEXT,
                                  false);
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::do_dynamic_tags(Output_data_dynamic *odyn) const {
  if (plt_ != nullptr) odyn->add_section_address(DT_PLTGOT, plt_->output_section());
  if (size == 64 && glink_ != nullptr && plt_ != nullptr)
    odyn->add_section_plus_offset(DT_PPC64_GLINK, glink_, 32);
  if (size == 32 && got_ != nullptr)
    odyn->add_section_plus_offset(DT_PPC_GOT, got_, got_->final_g_o_t());
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::make_iplt_section(Symbol_table *symtab, Layout *layout) {
  if (iplt_ != nullptr) return;
  got_section(symtab, layout);
  rela_dyn_section(layout);
  Reloc_section *rel = new Reloc_section(false);
  rela_dyn_->output_section()->add_output_section_data(rel);
  iplt_ = new Output_data_plt_powerpc<size, big_endian>(this, rel, "** IPLT");
  // ELFv2 function addresses of IFUNCs are global entry stubs in glink.
  if (size == 64) make_glink_section(layout);
  if (plt_ != nullptr)
    plt_->output_section()->add_output_section_data(iplt_);
  else
    layout->add_output_section_data(".plt", size == 32 ? vadeda::SHT_PROGBITS : vadeda::SHT_NOBITS,
                                    vadeda::SHF_ALLOC | vadeda::SHF_WRITE, iplt_,
                                    size == 32 ? ORDER_SMALL_DATA : ORDER_SMALL_BSS, false);
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::make_plt_entry(Symbol_table *symtab, Layout *layout,
                                                      Symbol *gsym) {
  if (gsym->type() == vadeda::STT_GNU_IFUNC && gsym->can_use_relative_reloc(false)) {
    make_iplt_section(symtab, layout);
    iplt_->add_ifunc_entry(gsym);
    return;
  }
  make_plt_section(symtab, layout);
  plt_->add_entry(gsym);
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::make_local_ifunc_plt_entry(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *relobj,
    unsigned int r_sym) {
  if (relobj->local_has_plt_offset(r_sym)) return;
  make_iplt_section(symtab, layout);
  relobj->set_local_plt_offset(r_sym, iplt_->add_local_ifunc_entry(relobj, r_sym));
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::do_define_standard_symbols(Symbol_table *symtab,
                                                                  Layout *layout) {
  auto undefined = [](const Symbol *sym) {
    if (sym == nullptr) return false;
    bool is_ordinary;
    return (sym->source() == Symbol::FROM_OBJECT && sym->shndx(&is_ordinary) == vadeda::SHN_UNDEF &&
            is_ordinary) ||
           sym->source() == Symbol::IS_UNDEFINED;
  };
  if (size == 64) {
    if (undefined(symtab->lookup(".TOC.", nullptr))) {
      // The TOC base is the start of the GOT's output section plus 0x8000,
      // whatever input .toc sections come before the GOT's own entries.
      got_section(symtab, layout);
      symtab->define_in_output_data(".TOC.", nullptr, Symbol_table::PREDEFINED,
                                    got_->output_section(), 0x8000, 0, vadeda::STT_OBJECT,
                                    vadeda::STB_LOCAL, vadeda::STV_HIDDEN, 0, false, false);
    }
    return;
  }
  if (undefined(symtab->lookup("_GLOBAL_OFFSET_TABLE_", nullptr))) {
    got_section(symtab, layout);
    symtab->define_in_output_data("_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED,
                                  got_, 0, 0, vadeda::STT_OBJECT, vadeda::STB_LOCAL,
                                  vadeda::STV_HIDDEN, 0, false, false);
  }
  if (undefined(symtab->lookup("_SDA_BASE_", nullptr))) {
    Output_data_space *sdata = new Output_data_space(4, "** sdata");
    Output_section *os = layout->add_output_section_data(
        ".sdata", 0, vadeda::SHF_ALLOC | vadeda::SHF_WRITE, sdata, ORDER_SMALL_DATA, false);
    symtab->define_in_output_data("_SDA_BASE_", nullptr, Symbol_table::PREDEFINED, os, 0x8000, 0,
                                  vadeda::STT_OBJECT, vadeda::STB_LOCAL, vadeda::STV_HIDDEN, 0,
                                  false, false);
  }
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::do_finalize_sections(Layout *layout, const Input_objects *,
                                                            Symbol_table *symtab) {
  if (parameters->doing_static_link()) {
    if (iplt_ != nullptr) {
      symtab->define_in_output_data("__rela_iplt_start", nullptr, Symbol_table::PREDEFINED,
                                    iplt_->rel_plt(), 0, 0, vadeda::STT_NOTYPE,
                                    vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, false, true);
      symtab->define_in_output_data("__rela_iplt_end", nullptr, Symbol_table::PREDEFINED,
                                    iplt_->rel_plt(), 0, 0, vadeda::STT_NOTYPE,
                                    vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, true, true);
    } else {
      for (const char *name : {"__rela_iplt_start", "__rela_iplt_end"})
        symtab->define_as_constant(name, nullptr, Symbol_table::PREDEFINED, 0, 0,
                                   vadeda::STT_NOTYPE, vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0,
                                   true, false);
    }
  }
  if constexpr (size == 64) {
    if (!parameters->options().relocatable()) {
      savres_section_ = new Output_data_save_res<size, big_endian>(symtab);
      layout->add_output_section_data(".text", vadeda::SHT_PROGBITS,
                                      vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR, savres_section_,
                                      ORDER_TEXT, false);
      got_section(symtab, layout);
      make_brlt_section(layout);
      // The linker's own entries first, then the TOC sections of objects
      // with 16-bit offsets that are not split into halves, which must
      // lie within reach of the TOC pointer, then the others.
      Output_section *toc = got_->output_section();
      if (parameters->options().toc_sort() && toc != nullptr && toc->input_sections().size() > 1)
        toc->stable_sort_input_sections(
            [](const Output_section::Input_section &a, const Output_section::Input_section &b) {
              auto rank = [](const Output_section::Input_section &p) {
                if (!p.is_input_section()) return 0;
                return static_cast<Powerpc_relobj<size, big_endian> *>(p.relobj())
                               ->has_small_toc_reloc()
                           ? 1
                           : 2;
              };
              return rank(a) < rank(b);
            });
    }
  }
  if (copy_relocs_.any_saved_relocs()) copy_relocs_.emit(rela_dyn_section(layout));
}

template <int size, bool big_endian>
bool Target_powerpc<size, big_endian>::do_is_defined_by_abi(const Symbol *sym) const {
  return std::strcmp(sym->name(), "__tls_get_addr") == 0;
}

template <int size, bool big_endian>
const char *Target_powerpc<size, big_endian>::do_output_section_name(const Relobj *,
                                                                     const char *name,
                                                                     size_t *plen) const {
  if (size == 64 && std::strcmp(name, ".toc") == 0) {
    *plen = 4;
    return ".got";
  }
  return nullptr;
}

template <int size, bool big_endian>
uint64_t Target_powerpc<size, big_endian>::do_plt_address_for_global(const Symbol *gsym) const {
  // On ELFv2 position-dependent output a function's address is its
  // global entry stub in glink; otherwise its first call stub, which loads
  // the resolved address.
  if (size == 64 && is_elfv2() && glink_ != nullptr) {
    const Address off = glink_->find_global_entry(gsym);
    if (off != invalid_address) return glink_->global_entry_address() + off;
  }
  for (const Stub_table<size, big_endian> *table : stub_tables_) {
    const Address off = table->find_plt_call_entry(gsym);
    if (off != invalid_address) return table->stub_address() + off;
  }
  mandrel_unreachable();
}

template <int size, bool big_endian>
uint64_t Target_powerpc<size, big_endian>::do_plt_address_for_local(const Relobj *relobj,
                                                                    unsigned int symndx) const {
  // A local IFUNC's address is its call stub's, on both sizes.
  for (const Stub_table<size, big_endian> *table : stub_tables_) {
    const Address off = table->find_plt_call_entry(
        static_cast<const Sized_relobj_file<size, big_endian> *>(relobj), symndx);
    if (off != invalid_address) return table->stub_address() + off;
  }
  // Only an entry that a reported error left without its stub asks.
  if (parameters->errors()->error_count() > 0) return 0;
  mandrel_unreachable();
}

// The bias the GOT writer adds to a TLS symbol's value in entry got_indx:
// the thread-pointer one for a TPREL entry, the DTP one for the others.
template <int size, bool big_endian>
template <typename Has, typename Offset_of>
int64_t Target_powerpc<size, big_endian>::tls_offset(unsigned int got_indx, Has has,
                                                     Offset_of offset_of) const {
  const unsigned int off = got_indx * (size / 8);
  for (unsigned int t = GOT_TYPE_TLSGD; t <= GOT_TYPE_TPREL; ++t) {
    if (!has(t)) continue;
    if (offset_of(t) + (t == GOT_TYPE_TLSGD ? size / 8 : 0) == off)
      return t == GOT_TYPE_TPREL ? -static_cast<int64_t>(tp_offset)
                                 : -static_cast<int64_t>(dtp_offset);
  }
  mandrel_unreachable();
}

template <int size, bool big_endian>
int64_t Target_powerpc<size, big_endian>::do_tls_offset_for_global(Symbol *gsym,
                                                                   unsigned int got_indx) const {
  mandrel_assert(gsym->type() == vadeda::STT_TLS);
  return tls_offset(
      got_indx, [gsym](unsigned int t) { return gsym->has_got_offset(t); },
      [gsym](unsigned int t) { return gsym->got_offset(t); });
}

template <int size, bool big_endian>
int64_t Target_powerpc<size, big_endian>::do_tls_offset_for_local(const Relobj *object,
                                                                  unsigned int symndx,
                                                                  unsigned int got_indx) const {
  mandrel_assert(object->local_is_tls(symndx));
  return tls_offset(
      got_indx, [=](unsigned int t) { return object->local_has_got_offset(symndx, t); },
      [=](unsigned int t) { return object->local_got_offset(symndx, t); });
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::do_function_location(Symbol_location *loc) const {
  if (size != 64 || is_elfv2() || loc->object == nullptr) return;
  if (loc->object->is_dynamic()) {
    // A library's location is an address: its descriptor's code address.
    const Powerpc_dynobj<size, big_endian> *dyn =
        static_cast<const Powerpc_dynobj<size, big_endian> *>(loc->object);
    if (dyn->opd_shndx() == 0 || loc->shndx != dyn->opd_shndx()) return;
    unsigned int shndx;
    Address addr;
    if (dyn->get_opd_ent(static_cast<Address>(loc->offset) - dyn->opd_address(), &shndx, &addr)) {
      loc->shndx = shndx;
      loc->offset = static_cast<off_t>(addr);
    }
    return;
  }
  const Powerpc_relobj<size, big_endian> *ppc =
      static_cast<const Powerpc_relobj<size, big_endian> *>(loc->object);
  if (ppc->opd_shndx() == 0 || loc->shndx != ppc->opd_shndx()) return;
  unsigned int shndx;
  Address off;
  if (ppc->get_opd_ent(static_cast<Address>(loc->offset), &shndx, &off)) {
    loc->shndx = shndx;
    loc->offset = static_cast<off_t>(off);
  }
}

// A split-stack function that calls code without split stacks asks its
// stack check for --split-stack-adjust-size more bytes: the two words
// between the limit's load and the compare are rewritten.  Every word read
// lies inside the function and the section.
template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::do_calls_non_split(
    Relobj *object, unsigned int shndx, section_offset_type fnoffset, section_size_type fnsize,
    const unsigned char *prelocs, size_t reloc_count, unsigned char *view,
    section_size_type view_size, std::string *from, std::string *to) const {
  if constexpr (size == 32) {
    Sized_target<size, big_endian>::do_calls_non_split(object, shndx, fnoffset, fnsize, prelocs,
                                                       reloc_count, view, view_size, from, to);
  } else {
    typedef vadeda::Swap_unaligned<32, big_endian> Insn;
    const uint64_t start = static_cast<uint64_t>(fnoffset);
    const uint64_t end = std::min<uint64_t>(start + fnsize, view_size);
    auto word = [&](uint64_t at, uint32_t *w) {
      if (at + 4 > end) return false;
      *w = Insn::readval(view + at);
      return true;
    };
    uint64_t entry = start;
    uint32_t w = 0;
    if (word(entry, &w) && (w >> 16) == 0x3c4c) entry += 8;
    bool ok = word(entry, &w) && w == 0xe80d8fc0;
    uint32_t allocate = 0;
    uint64_t at = entry + 4;
    while (ok && word(at, &w)) {
      const uint32_t hi16 = w >> 16;
      if (hi16 == 0x3d81)
        allocate += (w & 0xffff) << 16;
      else if (hi16 == 0x3981 || hi16 == 0x398c)
        allocate += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xffff)));
      else if (w != ppc_insn::nop)
        break;
      at += 4;
    }
    ok = ok && at == entry + 12 && word(at, &w) && w == 0x7fac0040;
    if (!ok) {
      if (!object->has_no_split_stack())
        object->error("failed to match split-stack sequence at section %u offset %0zx", shndx,
                      static_cast<size_t>(fnoffset));
      return;
    }
    const int64_t extra = parameters->options().split_stack_adjust_size();
    allocate -= static_cast<uint32_t>(extra);
    if (static_cast<int32_t>(allocate) >= 0 || extra < 0) {
      object->error("split-stack stack size overflow at section %u offset %0zx", shndx,
                    static_cast<size_t>(fnoffset));
      return;
    }
    const uint32_t hi = (allocate + 0x8000) >> 16;
    const uint32_t lo = allocate & 0xffff;
    if (hi != 0) {
      Insn::writeval(view + entry + 4, 0x3d810000 | hi);
      Insn::writeval(view + entry + 8, lo != 0 ? 0x398c0000 | lo : ppc_insn::nop);
    } else {
      Insn::writeval(view + entry + 4, 0x39810000 | lo);
      Insn::writeval(view + entry + 8, ppc_insn::nop);
    }
  }
}

// The selectors, registered in this order so that each goes to the head
// of the list.
template <int size, bool big_endian>
class Target_selector_powerpc : public Target_selector {
 public:
  Target_selector_powerpc()
      : Target_selector(size == 64 ? vadeda::EM_PPC64 : vadeda::EM_PPC, size, big_endian,
                        size == 64 ? (big_endian ? "elf64-powerpc" : "elf64-powerpcle")
                                   : (big_endian ? "elf32-powerpc" : "elf32-powerpcle"),
                        size == 64 ? (big_endian ? "elf64ppc" : "elf64lppc")
                                   : (big_endian ? "elf32ppc" : "elf32lppc")) {}

 protected:
  Target *do_instantiate_target() override { return new Target_powerpc<size, big_endian>(); }
};

void register_powerpc_target_selectors() {
  static Target_selector_powerpc<32, true> ppc32be;
  static Target_selector_powerpc<32, false> ppc32le;
  static Target_selector_powerpc<64, true> ppc64be;
  static Target_selector_powerpc<64, false> ppc64le;
}

template class Powerpc_relobj<32, false>;
template class Powerpc_relobj<32, true>;
template class Powerpc_relobj<64, false>;
template class Powerpc_relobj<64, true>;
template class Powerpc_dynobj<32, false>;
template class Powerpc_dynobj<32, true>;
template class Powerpc_dynobj<64, false>;
template class Powerpc_dynobj<64, true>;
template class Output_data_got_powerpc<32, false>;
template class Output_data_got_powerpc<32, true>;
template class Output_data_got_powerpc<64, false>;
template class Output_data_got_powerpc<64, true>;
template class Output_data_plt_powerpc<32, false>;
template class Output_data_plt_powerpc<32, true>;
template class Output_data_plt_powerpc<64, false>;
template class Output_data_plt_powerpc<64, true>;
template class Output_data_glink<32, false>;
template class Output_data_glink<32, true>;
template class Output_data_glink<64, false>;
template class Output_data_glink<64, true>;
template class Output_data_brlt_powerpc<32, false>;
template class Output_data_brlt_powerpc<32, true>;
template class Output_data_brlt_powerpc<64, false>;
template class Output_data_brlt_powerpc<64, true>;
template class Stub_table<32, false>;
template class Stub_table<32, true>;
template class Stub_table<64, false>;
template class Stub_table<64, true>;
template class Target_powerpc<32, false>;
template class Target_powerpc<32, true>;
template class Target_powerpc<64, false>;
template class Target_powerpc<64, true>;

}  // namespace mandrel
