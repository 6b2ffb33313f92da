// The dynamic parts of the MIPS back end: .rel.dyn and .rel.plt, the PLT
// for non-PIC callers, the lazy-binding stubs of .MIPS.stubs, the order of
// .dynsym that the loader's GOT walk relies on, the dynamic symbol values
// and the MIPS entries of .dynamic.
#include <algorithm>
#include <cstring>

#include "mandrel/dynsections.h"
#include "mandrel/errors.h"
#include "mandrel/mapfile.h"
#include "mandrel/mips.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace mandrel {

namespace {

uint32_t hi16(uint64_t x) { return static_cast<uint32_t>(((x + 0x8000) >> 16) & 0xffff); }
uint32_t lo16(uint64_t x) { return static_cast<uint32_t>(x & 0xffff); }

}  // namespace

// The generic writer gives n64 records the plain 64-bit info word; the
// loader reads the symbol and then four type bytes instead.
template <int size, bool big_endian>
void Mips_output_data_reloc<size, big_endian>::do_write(Output_file *of) {
  Output_data_reloc<vadeda::SHT_REL, true, size, big_endian>::do_write(of);
  if constexpr (size == 64) {
    const off_t len = this->data_size();
    unsigned char *view = of->get_output_view(this->offset(), len);
    for (off_t off = 0; off + 16 <= len; off += 16) {
      unsigned char *p = view + off + 8;
      const uint64_t info = vadeda::Swap_unaligned<64, big_endian>::readval(p);
      const unsigned int type = static_cast<unsigned int>(info & 0xffffffff);
      vadeda::Swap_unaligned<32, big_endian>::writeval(p, static_cast<uint32_t>(info >> 32));
      p[4] = 0;
      p[5] = vadeda::R_MIPS_NONE;
      p[6] = type == vadeda::R_MIPS_REL32 ? static_cast<unsigned char>(vadeda::R_MIPS_64) : 0;
      p[7] = static_cast<unsigned char>(type);
    }
    of->write_output_view(this->offset(), len, view);
  }
}

// The PLT.

namespace {

// The entry a jump asks for: a standard one for standard code, a
// compressed one for MIPS16 and microMIPS code.
template <int size>
void mark_plt_kind(Mips_symbol<size> *sym, unsigned int r_type) {
  if (r_type == vadeda::R_MIPS_26)
    sym->set_needs_mips_plt(true);
  else if (r_type == vadeda::R_MIPS16_26 || r_type == vadeda::R_MICROMIPS_26_S1)
    sym->set_needs_comp_plt(true);
}

}  // namespace

template <int size, bool big_endian>
void Mips_output_data_plt<size, big_endian>::add_entry(Mips_symbol<size> *sym,
                                                       unsigned int r_type) {
  mandrel_assert(!sym->has_plt_offset());
  sym->set_plt_offset(16 * entry_count() + 32);
  symbols_.push_back(sym);
  mark_plt_kind(sym, r_type);
  const off_t slot = got_plt_->current_data_size();
  got_plt_->set_current_data_size(slot + size / 8);
  sym->set_needs_dynsym_entry();
  rel_->add_global(sym, vadeda::R_MIPS_JUMP_SLOT, got_plt_, static_cast<Mips_address>(slot), 0);
}

template <int size, bool big_endian>
void Mips_output_data_plt<size, big_endian>::set_plt_offsets() {
  const bool micromips = target_->is_output_micromips();
  const unsigned int comp_size = micromips ? 12 : 16;
  unsigned int mips_off = 0, comp_off = 0;
  for (Mips_symbol<size> *sym : symbols_) {
    if (size == 64 || target_->is_output_n32()) {
      sym->set_needs_mips_plt(true);
      sym->set_needs_comp_plt(false);
    } else if (!sym->needs_mips_plt() && !sym->needs_comp_plt()) {
      if (micromips)
        sym->set_needs_comp_plt(true);
      else
        sym->set_needs_mips_plt(true);
    }
    if (sym->needs_mips_plt()) {
      sym->set_mips_plt_offset(mips_off);
      mips_off += 16;
    }
    if (sym->needs_comp_plt()) {
      sym->set_comp_plt_offset(comp_off);
      comp_off += comp_size;
    }
  }
  plt_mips_offset_ = mips_off;
  plt_comp_offset_ = comp_off;
  if (!symbols_.empty())
    plt_header_size_ = is_plt_header_compressed() ? 24 : 32;
}

template <int size, bool big_endian>
bool Mips_output_data_plt<size, big_endian>::is_plt_header_compressed() const {
  return size == 32 && !target_->is_output_n32() && target_->is_output_micromips() &&
         plt_mips_offset_ == 0 && !symbols_.empty();
}

template <int size, bool big_endian>
void Mips_output_data_plt<size, big_endian>::do_print_to_mapfile(Mapfile *mapfile) const {
  mapfile->print_output_data(this, ".plt");
}

template <int size, bool big_endian>
void Mips_output_data_plt<size, big_endian>::do_adjust_output_section(Output_section *os) {
  os->set_entsize(0);
}

template <int size, bool big_endian>
void Mips_output_data_plt<size, big_endian>::do_write(Output_file *of) {
  typedef vadeda::Swap_unaligned<32, big_endian> Swap32;
  typedef vadeda::Swap_unaligned<16, big_endian> Swap16;
  const off_t plt_size = this->data_size();
  const off_t got_plt_size = got_plt_->data_size();
  unsigned char *const view = of->get_output_view(this->offset(), plt_size);
  unsigned char *const got_view = of->get_output_view(got_plt_->offset(), got_plt_size);
  const Mips_address plt = static_cast<Mips_address>(this->address());
  const Mips_address gp = static_cast<Mips_address>(got_plt_->address());
  const int64_t reach_lo = -0x1000000, reach_hi = 0xffffff;
  auto addiupc_distance = [](Mips_address to, Mips_address at) {
    return static_cast<int64_t>(to) - static_cast<int64_t>(at & ~Mips_address(3));
  };

  // The 64-bit templates form .got.plt's address from two 16-bit halves.
  if (size == 64 && static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(gp))) !=
                        static_cast<uint64_t>(gp)) {
    mandrel_error(".got.plt at 0x%llx lies outside the 32-bit range the PLT reaches",
                  static_cast<unsigned long long>(gp));
    return;
  }
  unsigned char *p = view;
  if (is_plt_header_compressed()) {
    const int64_t d = addiupc_distance(gp, plt);
    if (d < reach_lo || d > reach_hi) {
      mandrel_error(".got.plt offset of %ld from .plt beyond the range of ADDIUPC",
                    static_cast<long>(d));
      return;
    }
    const uint16_t words[12] = {static_cast<uint16_t>(0x7980 | ((d >> 18) & 0x7f)),
                                static_cast<uint16_t>((d >> 2) & 0xffff),
                                0xff23, 0x0000, 0x0535, 0x2525, 0x3302, 0xfffe,
                                0x0dff, 0x45f9, 0x0f83, 0x0c00};
    for (uint16_t w : words) {
      Swap16::writeval(p, w);
      p += 2;
    }
  } else {
    uint32_t words[8];
    if (size == 64 || target_->is_output_n32()) {
      const uint32_t load = size == 64 ? 0xddd90000 : 0x8dd90000;
      const uint32_t shift = size == 64 ? 0x0018c0c2 : 0x0018c082;
      const uint32_t w[8] = {0x3c0e0000 | hi16(gp), load | lo16(gp), 0x25ce0000 | lo16(gp),
                             0x030ec023, 0x03e07825, shift, 0x0320f809, 0x2718fffe};
      std::memcpy(words, w, sizeof words);
    } else {
      const uint32_t w[8] = {0x3c1c0000 | hi16(gp), 0x8f990000 | lo16(gp),
                             0x279c0000 | lo16(gp), 0x031cc023, 0x03e07825, 0x0018c082,
                             0x0320f809, 0x2718fffe};
      std::memcpy(words, w, sizeof words);
    }
    for (uint32_t w : words) {
      Swap32::writeval(p, w);
      p += 4;
    }
  }

  const unsigned int slot_size = size / 8;
  std::memset(got_view, 0, 2 * slot_size);
  const Mips_address slot_value = plt + (is_plt_header_compressed() ? 1 : 0);
  unsigned char *mips_p = view + plt_header_size_;
  unsigned char *comp_p = view + plt_header_size_ + plt_mips_offset_;
  Mips_address e = gp + 2 * slot_size;
  unsigned char *got_p = got_view + 2 * slot_size;
  const bool micromips = target_->is_output_micromips();
  for (const Mips_symbol<size> *sym : symbols_) {
    vadeda::Swap_unaligned<size, big_endian>::writeval(got_p, slot_value);
    got_p += slot_size;
    if (sym->has_mips_plt_offset()) {
      const uint32_t load = size == 32 ? 0x8c000000 : 0xdc000000;
      const uint32_t w[4] = {0x3c0f0000 | hi16(e), load | 0x01f90000 | lo16(e),
                             target_->is_output_r6() ? 0x03200009u : 0x03200008u,
                             0x25f80000 | lo16(e)};
      for (uint32_t x : w) {
        Swap32::writeval(mips_p, x);
        mips_p += 4;
      }
    }
    if (sym->has_comp_plt_offset()) {
      if (micromips) {
        const Mips_address at = static_cast<Mips_address>(plt + (comp_p - view));
        const int64_t d = addiupc_distance(e, at);
        if (d < reach_lo || d > reach_hi) {
          mandrel_error(".got.plt offset of %ld from .plt beyond the range of ADDIUPC",
                        static_cast<long>(d));
          return;
        }
        const uint16_t w[6] = {static_cast<uint16_t>(0x7900 | ((d >> 18) & 0x7f)),
                               static_cast<uint16_t>((d >> 2) & 0xffff), 0xff22, 0x0000,
                               0x4599, 0x0f02};
        for (uint16_t x : w) {
          Swap16::writeval(comp_p, x);
          comp_p += 2;
        }
      } else {
        const uint16_t w[6] = {0xb303, 0x651b, 0x9b60, 0xeb00, 0x653b, 0x6500};
        for (uint16_t x : w) {
          Swap16::writeval(comp_p, x);
          comp_p += 2;
        }
        Swap32::writeval(comp_p, static_cast<uint32_t>(e));
        comp_p += 4;
      }
    }
    e += slot_size;
  }
  mandrel_assert(mips_p == view + plt_header_size_ + plt_mips_offset_);
  mandrel_assert(comp_p == view + plt_size);
  mandrel_assert(got_p == got_view + got_plt_size);
  of->write_output_view(this->offset(), plt_size, view);
  of->write_output_view(got_plt_->offset(), got_plt_size, got_view);
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::make_plt_entry(Symbol_table *symtab, Layout *layout,
                                                   Mips_symbol<size> *sym,
                                                   unsigned int r_type) {
  if (sym->has_lazy_stub()) return;
  // A symbol asked for again by a jump of the other ISA gets that ISA's
  // entry too, in the same slot.
  if (sym->has_plt_offset()) {
    mark_plt_kind(sym, r_type);
    return;
  }
  if (plt_ == nullptr) {
    got_section(symtab, layout);
    got_plt_ = new Output_data_space(4, "** GOT PLT");
    layout->add_output_section_data(".got.plt", vadeda::SHT_PROGBITS,
                                    vadeda::SHF_ALLOC | vadeda::SHF_WRITE, got_plt_, ORDER_DATA,
                                    false);
    got_plt_->set_current_data_size(2 * (size / 8));
    Reloc_section *rel = new Reloc_section(false);
    plt_ = new Mips_output_data_plt<size, big_endian>(this, got_plt_, rel);
    layout->add_output_section_data(".rel.plt", vadeda::SHT_REL, vadeda::SHF_ALLOC, rel,
                                    ORDER_DYNAMIC_PLT_RELOCS, false);
    layout->add_output_section_data(".plt", vadeda::SHT_PROGBITS,
                                    vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR, plt_, ORDER_PLT,
                                    false);
  }
  plt_->add_entry(sym, r_type);
}

template <int size, bool big_endian>
uint64_t Target_mips<size, big_endian>::do_plt_address_for_global(const Symbol *gsym) const {
  const auto *sym = static_cast<const Mips_symbol<size> *>(gsym);
  if (sym->has_mips_plt_offset()) return plt_->mips_entry_address(sym);
  return plt_->comp_entry_address(sym) + 1;
}

// The lazy-binding stubs.

template <int size, bool big_endian>
bool Mips_output_data_mips_stubs<size, big_endian>::is_micromips() const {
  return target_->is_output_micromips();
}

template <int size, bool big_endian>
void Mips_output_data_mips_stubs<size, big_endian>::make_entry(Mips_symbol<size> *sym) {
  if (sym->has_lazy_stub() || sym->has_plt_offset()) return;
  mandrel_assert(!stub_offsets_are_set_);
  positions_[sym] = symbols_.size();
  symbols_.push_back(sym);
  ++live_count_;
  sym->set_has_lazy_stub(true);
  // The stub hands the loader the symbol's dynamic index: a call reached
  // only by its jump hint (its GOT load damaged away) still needs one.
  sym->set_needs_dynsym_entry();
}

template <int size, bool big_endian>
void Mips_output_data_mips_stubs<size, big_endian>::remove_entry(Mips_symbol<size> *sym) {
  if (!sym->has_lazy_stub()) return;
  mandrel_assert(!stub_offsets_are_set_);
  auto it = positions_.find(sym);
  mandrel_assert(it != positions_.end());
  symbols_[it->second] = nullptr;
  positions_.erase(it);
  --live_count_;
  sym->set_has_lazy_stub(false);
}

template <int size, bool big_endian>
void Mips_output_data_mips_stubs<size, big_endian>::set_needs_dynsym_value() {
  for (Mips_symbol<size> *sym : symbols_)
    if (sym != nullptr && sym->source() == Symbol::FROM_OBJECT && sym->object()->is_dynamic())
      sym->set_needs_dynsym_value();
}

template <int size, bool big_endian>
void Mips_output_data_mips_stubs<size, big_endian>::set_lazy_stub_offsets() {
  mandrel_assert(dynsym_count_ != -1U);
  if (stub_offsets_are_set_) return;
  unsigned int offset = 0;
  for (Mips_symbol<size> *sym : symbols_) {
    if (sym == nullptr) continue;
    sym->set_lazy_stub_offset(offset);
    offset += stub_size();
  }
  stub_offsets_are_set_ = true;
}

template <int size, bool big_endian>
void Mips_output_data_mips_stubs<size, big_endian>::do_print_to_mapfile(Mapfile *mapfile) const {
  mapfile->print_output_data(this, ".MIPS.stubs");
}

template <int size, bool big_endian>
void Mips_output_data_mips_stubs<size, big_endian>::do_adjust_output_section(Output_section *os) {
  os->set_entsize(0);
}

template <int size, bool big_endian>
void Mips_output_data_mips_stubs<size, big_endian>::do_write(Output_file *of) {
  typedef vadeda::Swap_unaligned<32, big_endian> Swap32;
  typedef vadeda::Swap_unaligned<16, big_endian> Swap16;
  set_lazy_stub_offsets();
  const off_t len = this->data_size();
  unsigned char *const view = of->get_output_view(this->offset(), len);
  unsigned char *p = view;
  const bool big = dynsym_count_ > 0x10000;
  for (const Mips_symbol<size> *sym : symbols_) {
    if (sym == nullptr) continue;
    // After an error in an input the link may stop short of numbering
    // every dynamic symbol, and a hidden reference to a shared object's
    // function has no number; the output is not kept then.
    mandrel_assert(sym->has_dynsym_index() || parameters->errors()->error_count() > 0 ||
                   sym->is_hidden_reference_to_dynobj());
    const uint32_t index = sym->has_dynsym_index() ? sym->dynsym_index() : 0;
    if (is_micromips()) {
      std::vector<uint16_t> w = {static_cast<uint16_t>(size == 32 ? 0xff3c : 0xdf3c), 0x8010,
                                 0x0dff};
      if (big) {
        w.insert(w.end(), {0x41b8, static_cast<uint16_t>((index >> 16) & 0x7fff), 0x45d9,
                           0x5318, static_cast<uint16_t>(index & 0xffff)});
      } else {
        const uint16_t b = index < 0x8000 ? (size == 32 ? 0x3300 : 0x5f00) : 0x5300;
        w.insert(w.end(), {0x45d9, b, static_cast<uint16_t>(index & 0xffff)});
      }
      for (uint16_t x : w) {
        Swap16::writeval(p, x);
        p += 2;
      }
    } else {
      const uint32_t load = size == 32 ? 0x8f998010 : 0xdf998010;
      std::vector<uint32_t> w = {load, 0x03e07825};
      if (big) {
        w.insert(w.end(), {0x3c180000 | ((index >> 16) & 0x7fff), 0x0320f809,
                           0x37180000 | (index & 0xffff)});
      } else {
        const uint32_t a = index < 0x8000 ? (size == 32 ? 0x24180000 : 0x64180000) : 0x34180000;
        w.insert(w.end(), {0x0320f809, a | (index & 0xffff)});
      }
      for (uint32_t x : w) {
        Swap32::writeval(p, x);
        p += 4;
      }
    }
  }
  // Normal stubs leave the room of the big form unused at the end.
  const off_t used = p - view;
  mandrel_assert(used <= len);
  std::memset(p, 0, static_cast<size_t>(len - used));
  mandrel_assert(big || len - used == static_cast<off_t>(4 * live_count_));
  of->write_output_view(this->offset(), len, view);
}

template <int size, bool big_endian>
Mips_output_data_mips_stubs<size, big_endian> *Target_mips<size, big_endian>::mips_stubs_section(
    Layout *layout) {
  if (mips_stubs_ == nullptr) {
    mips_stubs_ = new Mips_output_data_mips_stubs<size, big_endian>(this);
    layout->add_output_section_data(".MIPS.stubs", vadeda::SHT_PROGBITS,
                                    vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR, mips_stubs_,
                                    ORDER_PLT, false);
  }
  return mips_stubs_;
}

// Dynamic relocations.

template <int size, bool big_endian>
typename Target_mips<size, big_endian>::Reloc_section *
Target_mips<size, big_endian>::rel_dyn_section(Layout *layout) {
  if (rel_dyn_ == nullptr) {
    mandrel_assert(layout != nullptr);
    rel_dyn_ = new Reloc_section(parameters->options().combreloc());
    layout->add_output_section_data(".rel.dyn", vadeda::SHT_REL, vadeda::SHF_ALLOC, rel_dyn_,
                                    ORDER_DYNAMIC_RELOCS, false);
    // The loader expects a null record first.
    Output_data_zero_fill *anchor = new Output_data_zero_fill(0, 0);
    anchor->set_address(0);
    rel_dyn_->add_absolute(vadeda::R_MIPS_NONE, anchor, 0, 0);
  }
  return rel_dyn_;
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::copy_reloc(Symbol_table *symtab, Layout *layout,
                                               Sized_relobj_file<size, big_endian> *object,
                                               unsigned int shndx,
                                               Output_section *output_section, Symbol *sym,
                                               unsigned int r_type, Mips_address r_offset) {
  copy_relocs_.copy_reloc(symtab, layout, static_cast<Sized_symbol<size> *>(sym), object, shndx,
                          output_section, r_type, r_offset, 0, rel_dyn_section(layout));
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::emit_dyn_reloc(const Dyn_reloc &r) {
  Mips_symbol<size> *sym = r.sym;
  if (sym->has_static_relocs()) return;
  got_section()->master_got_info()->record_global_got_symbol(sym, r.relobj, r.r_type, true,
                                                             false);
  Reloc_section *rel = rel_dyn_section(layout_);
  if (symbol_references_local<size>(sym, will_have_dynsym_entry<size>(sym)))
    rel->add_symbolless_global_addend(sym, r.r_type, r.output_section, r.relobj, r.shndx,
                                      r.r_offset, 0);
  else
    rel->add_global(sym, r.r_type, r.output_section, r.relobj, r.shndx, r.r_offset, 0);
}

// The dynamic symbols: those without a slot in the global area of the GOT
// first, then the global area's in slot order, which is how the loader
// pairs .dynsym entries with GOT words.
template <int size, bool big_endian>
void Target_mips<size, big_endian>::do_order_dynamic_symbols(std::vector<Symbol *> *globals,
                                                             unsigned int first_index) {
  auto in_got = [](const Symbol *s) {
    return static_cast<const Mips_symbol<size> *>(s)->global_got_area() != GGA_NONE;
  };
  auto mid = std::stable_partition(globals->begin(), globals->end(),
                                   [&](const Symbol *s) { return !in_got(s); });
  std::sort(mid, globals->end(), [](const Symbol *a, const Symbol *b) {
    const auto *ma = static_cast<const Mips_symbol<size> *>(a);
    const auto *mb = static_cast<const Mips_symbol<size> *>(b);
    if (ma->global_got_area() != mb->global_got_area())
      return ma->global_got_area() < mb->global_got_area();
    return ma->global_gotoffset() < mb->global_gotoffset();
  });
  const unsigned int count = first_index + static_cast<unsigned int>(globals->size());
  const unsigned int got_count = static_cast<unsigned int>(globals->end() - mid);
  if (got_ != nullptr)
    got_->set_first_global_got_dynsym_index(got_count == 0 ? -1U : count - got_count);
  if (mips_stubs_ != nullptr) mips_stubs_->set_dynsym_count(count);
  dynsym_count_ = count;
}

template <int size, bool big_endian>
bool Target_mips<size, big_endian>::do_dynsym_value(const Symbol *gsym, uint64_t *value) const {
  const auto *sym = static_cast<const Mips_symbol<size> *>(gsym);
  // Other modules enter a MIPS16 function through its function stub.
  if (sym->kept_mips16_fn_stub() != nullptr) {
    *value = sym->kept_mips16_fn_stub()->output_address();
    return true;
  }
  if (sym->has_lazy_stub()) {
    mips_stubs_->set_lazy_stub_offsets();
    *value = mips_stubs_->stub_address(sym);
    return true;
  }
  if (sym->has_plt_offset() && sym->pointer_equality_needed()) {
    *value = do_plt_address_for_global(sym);
    return true;
  }
  // A shared library's symbol reached only through the GOT or stubs has
  // no address of its own here.
  if (sym->source() == Symbol::FROM_OBJECT && sym->object()->is_dynamic()) {
    *value = 0;
    return true;
  }
  return false;
}

// Compressed code is published with its ISA bit in the value, not in the
// other byte.
template <int size, bool big_endian>
void Target_mips<size, big_endian>::do_adjust_dyn_symbol(const Symbol *gsym,
                                                         unsigned char *view) const {
  const auto *sym = static_cast<const Mips_symbol<size> *>(gsym);
  vadeda::Sym<size, big_endian> isym(view);
  vadeda::Sym_write<size, big_endian> osym(view);
  const Mips_address v = isym.get_st_value();
  const unsigned char other = isym.get_st_other();
  if (v == 0) return;
  if ((other & 0xf0) == vadeda::STO_MIPS16) {
    if (const Mips16_stub_section *stub = sym->kept_mips16_fn_stub()) {
      osym.put_st_value(static_cast<Mips_address>(stub->output_address()));
      osym.put_st_size(static_cast<Mips_address>(stub->section_size()));
    } else {
      osym.put_st_value(v | 1);
    }
    osym.put_st_other(static_cast<unsigned char>(other + 0x10));
  } else if ((other & vadeda::STO_MIPS_ISA) == vadeda::STO_MICROMIPS) {
    osym.put_st_value(v | 1);
    osym.put_st_other(static_cast<unsigned char>(other & ~vadeda::STO_MICROMIPS));
  } else if (is_output_micromips() && sym->has_lazy_stub()) {
    osym.put_st_value(v | 1);
  }
}

// .dynamic.

template <int size, bool big_endian>
void Target_mips<size, big_endian>::do_dynamic_tags(Output_data_dynamic *odyn) const {
  const General_options &options = parameters->options();
  if (options.relocatable() || parameters->doing_static_link()) return;
  const_cast<Target_mips *>(this)->dynamic_ = odyn;
  odyn->add_constant(vadeda::DT_MIPS_RLD_VERSION, 1);
  odyn->add_constant(vadeda::DT_MIPS_FLAGS, vadeda::RHF_NOTPOT);
  odyn->add_custom(vadeda::DT_MIPS_BASE_ADDRESS);
  odyn->add_constant(vadeda::DT_MIPS_SYMTABNO, dynsym_count_);
  const unsigned int gotsym = got_->first_global_got_dynsym_index();
  odyn->add_constant(vadeda::DT_MIPS_GOTSYM, gotsym == -1U ? dynsym_count_ : gotsym);
  odyn->add_constant(vadeda::DT_MIPS_LOCAL_GOTNO, got_->get_local_gotno());
  if (plt_ != nullptr) odyn->add_section_address(vadeda::DT_MIPS_PLTGOT, got_plt_);
  if (rld_map_ != nullptr) {
    if (options.pie())
      odyn->add_custom(vadeda::DT_MIPS_RLD_MAP_REL);
    else
      odyn->add_section_address(vadeda::DT_MIPS_RLD_MAP, rld_map_);
  }
}

template <int size, bool big_endian>
uint64_t Target_mips<size, big_endian>::do_dynamic_tag_custom_value(int64_t tag) const {
  switch (tag) {
    case vadeda::DT_MIPS_BASE_ADDRESS: {
      const Output_segment *seg =
          layout_->find_output_segment(vadeda::PT_LOAD, vadeda::PF_R, 0);
      mandrel_assert(seg != nullptr);
      // An n64 base above 4 GiB keeps its width.
      return seg->vaddr();
    }
    case vadeda::DT_MIPS_RLD_MAP_REL: {
      const int64_t at = dynamic_->entry_offset(tag);
      mandrel_assert(at >= 0);
      return static_cast<uint32_t>(rld_map_->address() -
                                   (dynamic_->address() + static_cast<uint64_t>(at)));
    }
    default:
      mandrel_error("Unknown dynamic tag 0x%x", static_cast<unsigned int>(tag));
      return 0xffffffff;
  }
}

// What finalisation adds for a dynamic output: the deferred relocations,
// the PLT's and the stubs' symbols, the loader's debugging word.
template <int size, bool big_endian>
void Target_mips<size, big_endian>::finalize_dynamic(Layout *layout, Symbol_table *symtab) {
  const General_options &options = parameters->options();
  if (plt_ != nullptr) {
    plt_->set_plt_offsets();
    symtab->define_in_output_data("_PROCEDURE_LINKAGE_TABLE_", nullptr, Symbol_table::PREDEFINED,
                                  plt_, 0, 0, vadeda::STT_FUNC, vadeda::STB_LOCAL,
                                  vadeda::STV_DEFAULT,
                                  plt_->is_plt_header_compressed() ? vadeda::STO_MICROMIPS >> 2 : 0,
                                  false, false);
  }
  if (mips_stubs_ != nullptr)
    symtab->define_in_output_data("_MIPS_STUBS_", nullptr, Symbol_table::PREDEFINED, mips_stubs_,
                                  0, 0, vadeda::STT_FUNC, vadeda::STB_LOCAL, vadeda::STV_DEFAULT,
                                  is_output_micromips() ? vadeda::STO_MICROMIPS >> 2 : 0, false,
                                  false);
  got_section(symtab, layout);
  for (const Dyn_reloc &r : dyn_relocs_) emit_dyn_reloc(r);
  dyn_relocs_.clear();
  if (copy_relocs_.any_saved_relocs()) copy_relocs_.emit(rel_dyn_section(layout));
  if (!options.shared()) {
    rld_map_ = new Output_data_zero_fill(size / 8, size / 8);
    layout->add_output_section_data(".rld_map", vadeda::SHT_PROGBITS,
                                    vadeda::SHF_ALLOC | vadeda::SHF_WRITE, rld_map_,
                                    ORDER_INVALID, false);
    Symbol *map = symtab->define_in_output_data("__RLD_MAP", nullptr, Symbol_table::PREDEFINED,
                                                rld_map_, 0, 0, vadeda::STT_OBJECT,
                                                vadeda::STB_GLOBAL, vadeda::STV_DEFAULT, 0, false,
                                                false);
    if (map != nullptr) map->set_needs_dynsym_entry();
  }
}

#define MIPS_DYN_INSTANTIATE(size, big_endian)                                                 \
  template class Mips_output_data_reloc<size, big_endian>;                                    \
  template class Mips_output_data_plt<size, big_endian>;                                      \
  template class Mips_output_data_mips_stubs<size, big_endian>;                               \
  template void Target_mips<size, big_endian>::make_plt_entry(Symbol_table *, Layout *,       \
                                                              Mips_symbol<size> *,            \
                                                              unsigned int);                  \
  template uint64_t Target_mips<size, big_endian>::do_plt_address_for_global(const Symbol *)  \
      const;                                                                                  \
  template Mips_output_data_mips_stubs<size, big_endian>                                      \
      *Target_mips<size, big_endian>::mips_stubs_section(Layout *);                           \
  template Target_mips<size, big_endian>::Reloc_section                                       \
      *Target_mips<size, big_endian>::rel_dyn_section(Layout *);                              \
  template void Target_mips<size, big_endian>::copy_reloc(                                    \
      Symbol_table *, Layout *, Sized_relobj_file<size, big_endian> *, unsigned int,          \
      Output_section *, Symbol *, unsigned int, Mips_address);                                \
  template void Target_mips<size, big_endian>::emit_dyn_reloc(const Dyn_reloc &);             \
  template void Target_mips<size, big_endian>::do_order_dynamic_symbols(                      \
      std::vector<Symbol *> *, unsigned int);                                                 \
  template bool Target_mips<size, big_endian>::do_dynsym_value(const Symbol *, uint64_t *)    \
      const;                                                                                  \
  template void Target_mips<size, big_endian>::do_adjust_dyn_symbol(const Symbol *,           \
                                                                    unsigned char *) const;   \
  template void Target_mips<size, big_endian>::do_dynamic_tags(Output_data_dynamic *) const;  \
  template uint64_t Target_mips<size, big_endian>::do_dynamic_tag_custom_value(int64_t)       \
      const;                                                                                  \
  template void Target_mips<size, big_endian>::finalize_dynamic(Layout *, Symbol_table *);

MIPS_DYN_INSTANTIATE(32, false)
MIPS_DYN_INSTANTIATE(32, true)
MIPS_DYN_INSTANTIATE(64, false)
MIPS_DYN_INSTANTIATE(64, true)

}  // namespace mandrel
