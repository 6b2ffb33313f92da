// The MIPS GOT: the needs recorded while relocations are scanned, the
// layout of the words once they are known, and the words computed when
// the section is written or relocation asks for a page.
#include <algorithm>

#include "mandrel/errors.h"
#include "mandrel/mips.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace mandrel {

template <int size, bool big_endian>
Mips_got_info<size, big_endian> *Mips_relobj<size, big_endian>::get_or_create_got_info() {
  if (got_info_ == nullptr) {
    own_got_info_.reset(new Mips_got_info<size, big_endian>());
    got_info_ = own_got_info_.get();
  }
  return got_info_;
}

Got_tls_type mips_elf_reloc_tls_type(unsigned int r_type) {
  switch (r_type) {
    case vadeda::R_MIPS_TLS_GD:
    case vadeda::R_MIPS16_TLS_GD:
    case vadeda::R_MICROMIPS_TLS_GD:
      return GOT_TLS_GD;
    case vadeda::R_MIPS_TLS_LDM:
    case vadeda::R_MIPS16_TLS_LDM:
    case vadeda::R_MICROMIPS_TLS_LDM:
      return GOT_TLS_LDM;
    case vadeda::R_MIPS_TLS_GOTTPREL:
    case vadeda::R_MIPS16_TLS_GOTTPREL:
    case vadeda::R_MICROMIPS_TLS_GOTTPREL:
      return GOT_TLS_IE;
    default:
      return GOT_TLS_NONE;
  }
}

unsigned int mips_tls_got_entries(unsigned int tls_type) {
  switch (tls_type) {
    case GOT_TLS_GD:
    case GOT_TLS_LDM:
      return 2;
    case GOT_TLS_IE:
      return 1;
    default:
      mandrel_unreachable();
  }
}

// Entries are keyed by what names them: all local-dynamic entries of a
// GOT are one, whatever the symbol.
template <int size, bool big_endian>
uint64_t Mips_got_info<size, big_endian>::entry_key_hash(const Entry &e) {
  uint64_t h;
  if (e.tls_type_ == GOT_TLS_LDM) {
    h = reinterpret_cast<uintptr_t>(e.object) * 31 + GOT_TLS_LDM;
  } else {
    const uint64_t who = e.is_for_global_symbol() ? reinterpret_cast<uintptr_t>(e.sym)
                                                  : reinterpret_cast<uintptr_t>(e.object) ^
                                                        (static_cast<uint64_t>(e.symndx_) << 3);
    h = (who * 0x9e3779b97f4a7c15ULL) ^ (static_cast<uint64_t>(e.addend_) * 31) ^ e.tls_type_;
  }
  // The table takes the low bits, which aligned pointers leave alike.
  h = (h ^ (h >> 31)) * 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 29);
}

template <int size, bool big_endian>
bool Mips_got_info<size, big_endian>::insert_entry(const Entry &e) {
  if ((got_entries_.size() + 1) * 2 > got_entry_slots_.size()) {
    // Doubling moves every slot once per growth; the kept hash places it.
    std::vector<Entry_slot> slots(std::max<size_t>(64, got_entry_slots_.size() * 2));
    const size_t mask = slots.size() - 1;
    for (const Entry_slot &old : got_entry_slots_) {
      if (old.index == 0) continue;
      size_t at = old.hash & mask;
      while (slots[at].index != 0) at = (at + 1) & mask;
      slots[at] = old;
    }
    got_entry_slots_.swap(slots);
  }
  const uint32_t hash = static_cast<uint32_t>(entry_key_hash(e));
  const size_t mask = got_entry_slots_.size() - 1;
  size_t at = hash & mask;
  for (; got_entry_slots_[at].index != 0; at = (at + 1) & mask) {
    if (got_entry_slots_[at].hash != hash) continue;
    const Entry &o = got_entries_[got_entry_slots_[at].index - 1];
    if (o.tls_type_ != e.tls_type_) continue;
    if (e.tls_type_ == GOT_TLS_LDM) {
      if (o.object == e.object) return false;
      continue;
    }
    if (o.symndx_ == e.symndx_ && o.object == e.object && o.sym == e.sym &&
        o.addend_ == e.addend_)
      return false;
  }
  got_entry_slots_[at] = {hash, static_cast<uint32_t>(got_entries_.size() + 1)};
  got_entries_.push_back(e);
  return true;
}

template <int size, bool big_endian>
void Mips_got_info<size, big_endian>::record_got_entry(const Entry &entry,
                                                       Mips_relobj<size, big_endian> *object) {
  // Every object's entries are the master's too: one the object has
  // already is not looked up again here.
  if (object != nullptr && !object->get_or_create_got_info()->insert_entry(entry)) return;
  insert_entry(entry);
}

template <int size, bool big_endian>
void Mips_got_info<size, big_endian>::record_local_got_symbol(
    Mips_relobj<size, big_endian> *object, unsigned int symndx, Mips_address addend,
    unsigned int r_type, unsigned int shndx, bool is_section_symbol) {
  Entry e;
  e.object = object;
  e.symndx_ = symndx;
  e.addend_ = addend;
  e.tls_type_ = mips_elf_reloc_tls_type(r_type);
  e.shndx_ = shndx;
  e.is_section_symbol_ = is_section_symbol;
  // One module pair serves every local-dynamic reference.
  if (e.tls_type_ == GOT_TLS_LDM) {
    e.symndx_ = 0;
    e.addend_ = 0;
  }
  record_got_entry(e, object);
}

template <int size, bool big_endian>
void Mips_got_info<size, big_endian>::record_global_got_symbol(
    Mips_symbol<size> *mips_sym, Mips_relobj<size, big_endian> *object, unsigned int r_type,
    bool dyn_reloc, bool for_call) {
  if (!for_call) mips_sym->set_got_not_only_for_calls();
  if (!mips_sym->needs_dynsym_entry() && !linker_definition_stays_local(mips_sym) &&
      !(mips_sym->in_reg() && mips_sym->in_dyn() && mips_sym->is_externally_visible())) {
    if (mips_sym->visibility() == vadeda::STV_INTERNAL ||
        mips_sym->visibility() == vadeda::STV_HIDDEN) {
      if (!mips_sym->is_forced_local()) {
        mips_sym->set_is_forced_local();
        forced_local_symbols_.push_back(mips_sym);
      }
    } else if (!parameters->doing_static_link())
      mips_sym->set_needs_dynsym_entry();
  }
  const Got_tls_type tls = mips_elf_reloc_tls_type(r_type);
  if (tls == GOT_TLS_NONE && !mips_sym->in_global_got_list()) {
    mips_sym->set_in_global_got_list();
    global_got_symbols_.push_back(mips_sym);
  }
  if (dyn_reloc) {
    if (mips_sym->global_got_area() == GGA_NONE) mips_sym->set_global_got_area(GGA_RELOC_ONLY);
    return;
  }
  Entry e;
  e.sym = mips_sym;
  e.tls_type_ = tls;
  record_got_entry(e, object);
}

// A symbol's page addends group into runs within 64 KiB of one another;
// each run reserves as many page words as its width may straddle.  The
// arithmetic is 64-bit so that n64 addends and wide sums keep their size.
template <int size, bool big_endian>
void Mips_got_info<size, big_endian>::record_got_page_entry(Mips_relobj<size, big_endian> *object,
                                                            unsigned int symndx, int64_t addend,
                                                            bool each_addend) {
  Got_page_entry &entry = got_page_entries_[object][symndx];
  Mips_got_info *object_info = object->get_or_create_got_info();
  auto add_pages = [&](int64_t delta) {
    entry.num_pages += delta;
    page_gotno_ += delta;
    object_info->page_gotno_ += delta;
  };
  std::vector<Got_page_range> &ranges = entry.ranges;
  if (each_addend) {
    // Single-addend ranges, sorted, one page each.
    auto at = std::lower_bound(ranges.begin(), ranges.end(), addend,
                               [](const Got_page_range &r, int64_t a) { return r.max_addend < a; });
    if (at != ranges.end() && at->min_addend == addend) return;
    ranges.insert(at, Got_page_range{addend, addend});
    add_pages(1);
    return;
  }
  size_t i = 0;
  while (i < ranges.size() && addend > ranges[i].max_addend + 0xffff) ++i;
  if (i == ranges.size() || addend < ranges[i].min_addend - 0xffff) {
    ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i), Got_page_range{addend, addend});
    add_pages(1);
    return;
  }
  Got_page_range &r = ranges[i];
  int64_t old_pages = static_cast<int64_t>(r.get_max_pages());
  if (addend < r.min_addend) {
    r.min_addend = addend;
  } else if (addend <= r.max_addend) {
    return;
  } else if (i + 1 < ranges.size() && addend >= ranges[i + 1].min_addend - 0xffff) {
    old_pages += static_cast<int64_t>(ranges[i + 1].get_max_pages());
    r.max_addend = ranges[i + 1].max_addend;
    ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i + 1));
  } else {
    r.max_addend = addend;
  }
  const int64_t new_pages = static_cast<int64_t>(ranges[i].get_max_pages());
  if (new_pages != old_pages) add_pages(new_pages - old_pages);
}

template <int size, bool big_endian>
void Mips_got_info<size, big_endian>::count_got_entries() {
  for (const Entry &e : got_entries_) count_got_entry(e);
}

template <int size, bool big_endian>
unsigned int Mips_got_info<size, big_endian>::get_got_page_offset(Mips_address value,
                                                                  bool *is_new) {
  *is_new = false;
  auto it = got_page_offsets_.find(value);
  if (it != got_page_offsets_.end()) return it->second;
  if (got_page_offset_next_ >= got_page_offset_start_ + page_gotno_ * entry_size) return -1U;
  const unsigned int offset = static_cast<unsigned int>(got_page_offset_next_);
  got_page_offsets_.emplace(value, offset);
  got_page_offset_next_ += entry_size;
  *is_new = true;
  return offset;
}

template <int size, bool big_endian>
void Mips_got_info<size, big_endian>::count_got_entry(const Entry &e) {
  if (e.is_tls_entry())
    tls_gotno_ += mips_tls_got_entries(e.tls_type_);
  else if (e.is_for_global_symbol() && e.sym->global_got_area() != GGA_NONE)
    ++global_gotno_;
  else
    ++local_gotno_;
}

template <int size, bool big_endian>
void Mips_got_info<size, big_endian>::add_got_entries(const Mips_got_info &from) {
  for (const Entry &e : from.got_entries_)
    if (insert_entry(e)) count_got_entry(e);
}

// The GOT's shape: the master's counts decide whether one GOT serves;
// otherwise the objects' records are merged into GOTs that each fit the
// reach of one global pointer, the primary first.
template <int size, bool big_endian>
void Mips_output_data_got<size, big_endian>::lay_out_got(Layout *, Symbol_table *,
                                                         const Input_objects *input_objects) {
  Mips_got_info<size, big_endian> &info = master_got_info_;
  // Symbols that resolve inside the module need no slot the loader fills.
  for (Mips_symbol<size> *sym : info.global_got_symbols()) {
    if (parameters->doing_static_link() || !will_have_dynsym_entry<size>(sym) ||
        (sym->got_only_for_calls() ? symbol_calls_local<size>(sym, true)
                                   : symbol_references_local<size>(sym, true)))
      sym->set_global_got_area(GGA_NONE);
    else if (sym->global_got_area() == GGA_RELOC_ONLY)
      info.add_reloc_only_gotno();
  }
  info.count_got_entries();
  if (info.got_size() <= 0x7ff0 + 0x7fff) {
    for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
      auto *object = static_cast<Mips_relobj<size, big_endian> *>(*p);
      if (object->get_got_info() != nullptr) object->set_got_info(&info);
    }
    add_got_words(&info, true, -1U);
    add_tls_words(&info);
  } else {
    merge_gots(input_objects);
    unsigned int offset = 0, index = 0;
    for (Mips_got_info<size, big_endian> *g = primary_got_; g != nullptr; g = g->next()) {
      // The GOT index is part of each entry's key; a further GOT's keys
      // would meet another kind's, so nothing after this can be laid out.
      if (index == 1024) mandrel_fatal("the link needs more than 1024 GOTs");
      g->set_index(index);
      g->set_offset(offset);
      add_got_words(g, index == 0, info.global_gotno() - info.reloc_only_gotno());
      add_tls_words(g);
      if (index > 0 && target_->mips_stubs_section() != nullptr)
        for (const auto &e : g->got_entries())
          if (e.is_for_global_symbol()) target_->remove_lazy_stub_entry(e.sym);
      offset = this->num_entries() * (size / 8);
      ++index;
    }
  }
  this->set_got_size();
}

template <int size, bool big_endian>
void Mips_output_data_got<size, big_endian>::merge_gots(const Input_objects *input_objects) {
  mandrel_assert(primary_got_ == nullptr);
  const unsigned int limit = (0x7ff0 + 0x7fff) / (size / 8) - 2;
  const Mips_got_info<size, big_endian> &master = master_got_info_;
  Mips_got_info<size, big_endian> *current = nullptr;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    auto *object = static_cast<Mips_relobj<size, big_endian> *>(*p);
    Mips_got_info<size, big_endian> *from = object->get_got_info();
    if (from == nullptr) continue;
    from->count_got_entries();
    const uint64_t estimate = std::min(from->page_gotno(), master.page_gotno()) +
                              from->local_gotno() + from->tls_gotno() +
                              (from->tls_gotno() != 0 ? master.global_gotno()
                                                      : from->global_gotno());
    if (estimate <= limit) {
      if (primary_got_ == nullptr) {
        primary_got_ = from;
        continue;
      }
      if (merge_got_with(from, object, primary_got_)) continue;
    }
    if (current != nullptr && merge_got_with(from, object, current)) continue;
    from->set_next(current);
    current = from;
  }
  if (primary_got_ == nullptr) {
    made_got_infos_.emplace_back(new Mips_got_info<size, big_endian>());
    primary_got_ = made_got_infos_.back().get();
  }
  primary_got_->set_next(current);
  primary_got_->set_global_gotno(master.global_gotno());
}

template <int size, bool big_endian>
bool Mips_output_data_got<size, big_endian>::merge_got_with(
    Mips_got_info<size, big_endian> *from, Mips_relobj<size, big_endian> *object,
    Mips_got_info<size, big_endian> *to) {
  const unsigned int limit = (0x7ff0 + 0x7fff) / (size / 8) - 2;
  const Mips_got_info<size, big_endian> &master = master_got_info_;
  const uint64_t tls = from->tls_gotno() + to->tls_gotno();
  uint64_t estimate = std::min(master.page_gotno(), from->page_gotno() + to->page_gotno()) +
                      from->local_gotno() + to->local_gotno() + tls;
  if (tls != 0 && to == primary_got_)
    estimate += master.global_gotno();
  else
    estimate += from->global_gotno() + to->global_gotno();
  if (estimate > limit) return false;
  to->add_got_entries(*from);
  to->add_got_page_entries(*from);
  object->set_got_info(to);
  return true;
}

// One GOT's words before its TLS words: reserved words, local entries,
// page words, the global entries of the local area, then the global area.
// Words of a secondary GOT that the load moves get dynamic relocations.
template <int size, bool big_endian>
void Mips_output_data_got<size, big_endian>::add_got_words(Mips_got_info<size, big_endian> *info,
                                                           bool primary,
                                                           unsigned int non_reloc_only_global_gotno) {
  const bool multi = multi_got();
  const bool pic = parameters->options().output_is_position_independent();
  const bool secondary_pic = multi && !primary && pic;
  const unsigned int type =
      multi ? GOT_TYPE_STANDARD_MULTIGOT + info->index() : GOT_TYPE_STANDARD;
  typename Target_mips<size, big_endian>::Reloc_section *rel_dyn =
      multi && !primary && !parameters->doing_static_link() ? target_->rel_dyn_section(layout_)
                                                            : nullptr;
  auto word_offset = [&] { return this->last_got_offset(); };
  this->add_constant(0);
  this->add_constant(static_cast<Mips_address>(Mips_address(1) << (size - 1)));
  for (const auto &e : info->got_entries())
    if (!e.is_tls_entry() && e.is_for_local_symbol() &&
        this->add_local(e.object, e.symndx_, GOT_TYPE_STANDARD, e.addend_) && secondary_pic)
      rel_dyn->add_absolute(vadeda::R_MIPS_REL32, this, word_offset(), 0);
  if (info->page_gotno() > 0) {
    info->set_page_offsets(this->num_entries() * (size / 8));
    for (uint64_t i = 0; i < info->page_gotno(); ++i) {
      this->add_constant(0);
      if (secondary_pic) rel_dyn->add_absolute(vadeda::R_MIPS_REL32, this, word_offset(), 0);
    }
  }
  for (const auto &e : info->got_entries())
    if (!e.is_tls_entry() && e.is_for_global_symbol() && e.sym->global_got_area() == GGA_NONE &&
        this->add_global(e.sym, type)) {
      e.sym->set_global_gotoffset(word_offset());
      if (secondary_pic) rel_dyn->add_absolute(vadeda::R_MIPS_REL32, this, word_offset(), 0);
    }
  if (primary) local_gotno_ = this->num_entries();
  unsigned int own = 0;
  for (const auto &e : info->got_entries()) {
    if (e.is_tls_entry() || !e.is_for_global_symbol() || e.sym->global_got_area() != GGA_NORMAL ||
        !this->add_global(e.sym, type))
      continue;
    e.sym->set_global_gotoffset(word_offset());
    ++own;
    if (rel_dyn != nullptr &&
        (pic || (e.sym->is_from_dynobj() && !e.sym->is_undefined()))) {
      rel_dyn->add_global(e.sym, vadeda::R_MIPS_REL32, this, word_offset(), 0);
      secondary_got_relocs_.emplace_back(word_offset(), e.sym);
    }
  }
  if (!primary) return;
  // The primary's slots of the symbols only secondary GOTs use.
  if (multi)
    for (unsigned int i = own; i < non_reloc_only_global_gotno; ++i) this->add_constant(0);
  for (Mips_symbol<size> *sym : master_got_info_.global_got_symbols())
    if (sym->global_got_area() == GGA_RELOC_ONLY && this->add_global(sym, type))
      sym->set_global_gotoffset(word_offset());
}

// One GOT's TLS words, local entries first.  A dynamic output leaves the
// module and offsets the loader knows to dynamic relocations; an offset
// within the module stays a link-time word.
template <int size, bool big_endian>
void Mips_output_data_got<size, big_endian>::add_tls_words(Mips_got_info<size, big_endian> *info) {
  const bool is_static = parameters->doing_static_link();
  const bool multi = multi_got();
  const unsigned int pair_type =
      multi ? GOT_TYPE_TLS_PAIR_MULTIGOT + info->index() : GOT_TYPE_TLS_PAIR;
  const unsigned int offset_type =
      multi ? GOT_TYPE_TLS_OFFSET_MULTIGOT + info->index() : GOT_TYPE_TLS_OFFSET;
  const unsigned int dtpmod = size == 32 ? vadeda::R_MIPS_TLS_DTPMOD32 : vadeda::R_MIPS_TLS_DTPMOD64;
  const unsigned int dtprel = size == 32 ? vadeda::R_MIPS_TLS_DTPREL32 : vadeda::R_MIPS_TLS_DTPREL64;
  const unsigned int tprel = size == 32 ? vadeda::R_MIPS_TLS_TPREL32 : vadeda::R_MIPS_TLS_TPREL64;
  typename Target_mips<size, big_endian>::Reloc_section *rel_dyn =
      is_static ? nullptr : target_->rel_dyn_section(layout_);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto &e : info->got_entries()) {
      if (!e.is_tls_entry() || e.is_for_local_symbol() != (pass == 0)) continue;
      const unsigned int first = this->num_entries() * (size / 8);
      switch (e.tls_type_) {
        case GOT_TLS_GD:
          if (e.is_for_local_symbol()) {
            if (e.object->local_has_got_offset(e.symndx_, GOT_TYPE_TLS_PAIR, e.addend_)) break;
            if (is_static) {
              this->add_constant(1);
              this->add_constant(0);
              e.object->set_local_got_offset(e.symndx_, GOT_TYPE_TLS_PAIR, first, e.addend_);
            } else {
              this->add_local_pair_with_rel(e.object, e.symndx_, e.shndx_, GOT_TYPE_TLS_PAIR,
                                            rel_dyn, dtpmod, e.addend_);
            }
            static_relocs_.push_back({first + size / 8, dtprel, nullptr, e.object, e.symndx_});
          } else if (is_static) {
            if (e.sym->has_got_offset(pair_type)) break;
            this->add_constant(1);
            this->add_constant(0);
            e.sym->set_got_offset(pair_type, first);
            static_relocs_.push_back({first + size / 8, dtprel, e.sym, nullptr, 0});
          } else if (!will_have_dynsym_entry<size>(e.sym)) {
            // A symbol the module keeps to itself: the loader supplies
            // only the module, the offset is known now.
            if (e.sym->has_got_offset(pair_type)) break;
            this->add_constant(0);
            this->add_constant(0);
            e.sym->set_got_offset(pair_type, first);
            rel_dyn->add_absolute(dtpmod, this, first, 0);
            static_relocs_.push_back({first + size / 8, dtprel, e.sym, nullptr, 0});
          } else {
            this->add_global_pair_with_rel(e.sym, pair_type, rel_dyn, dtpmod, dtprel);
          }
          break;
        case GOT_TLS_LDM:
          this->add_constant(is_static ? 1 : 0);
          this->add_constant(0);
          if (!is_static) rel_dyn->add_absolute(dtpmod, this, first, 0);
          info->set_tls_ldm_offset(first);
          break;
        case GOT_TLS_IE:
          if (e.is_for_local_symbol()) {
            if (is_static) {
              if (!this->add_local(e.object, e.symndx_, GOT_TYPE_TLS_OFFSET, e.addend_)) break;
              static_relocs_.push_back({first, tprel, nullptr, e.object, e.symndx_});
            } else {
              this->add_local_with_rel(e.object, e.symndx_, GOT_TYPE_TLS_OFFSET, rel_dyn, tprel,
                                       e.addend_);
            }
          } else if (is_static) {
            if (!this->add_global(e.sym, offset_type)) break;
            static_relocs_.push_back({first, tprel, e.sym, nullptr, 0});
          } else if (!will_have_dynsym_entry<size>(e.sym)) {
            // The word holds the offset within the module's block; the
            // loader adds where the block lies.
            if (!this->add_global(e.sym, offset_type)) break;
            rel_dyn->add_absolute(tprel, this, first, 0);
          } else {
            this->add_global_with_rel(e.sym, offset_type, rel_dyn, tprel);
          }
          break;
        default:
          mandrel_unreachable();
      }
    }
  }
}

template <int size, bool big_endian>
typename Mips_output_data_got<size, big_endian>::Mips_address
Mips_output_data_got<size, big_endian>::static_reloc_value(const Static_reloc &r) const {
  // Thread-local symbols are valued from the start of the TLS segment.
  Mips_address value;
  if (r.global != nullptr)
    value = r.global->is_undefined() ? 0 : static_cast<Sized_symbol<size> *>(r.global)->value();
  else
    value = static_cast<Mips_address>(r.relobj->local_symbol(r.index)->value(r.relobj, 0));
  const bool is_dtprel = r.r_type_ == vadeda::R_MIPS_TLS_DTPREL32 ||
                         r.r_type_ == vadeda::R_MIPS_TLS_DTPREL64;
  return value - (is_dtprel ? 0x8000 : 0x7000);
}

template <int size, bool big_endian>
void Mips_output_data_got<size, big_endian>::write_word(unsigned int offset, Mips_address value) {
  unsigned char *view = got_file_->get_output_view(this->offset(), this->data_size());
  vadeda::Swap_unaligned<size, big_endian>::writeval(view + offset, value);
}

template <int size, bool big_endian>
void Mips_output_data_got<size, big_endian>::do_write(Output_file *of) {
  Output_data_got<size, big_endian>::do_write(of);
  got_file_ = of;
  // Lazily bound functions start out at their stubs.
  if (target_->mips_stubs_section() != nullptr) target_->mips_stubs_section()->set_lazy_stub_offsets();
  for (Mips_symbol<size> *sym : master_got_info_.global_got_symbols())
    if (sym->has_lazy_stub() && sym->global_got_area() != GGA_NONE && sym->has_dynsym_index())
      write_word(get_primary_got_offset(sym), target_->mips_stubs_section()->stub_address(sym));
  // In a single GOT, a compressed function's own word holds its odd
  // address whatever relocation reaches it, so that a jump through it
  // switches the ISA.
  unsigned char *view = of->get_output_view(this->offset(), this->data_size());
  if (!multi_got()) {
    for (Mips_symbol<size> *sym : master_got_info_.global_got_symbols()) {
      if (!(sym->is_mips16() || sym->is_micromips()) || sym->global_got_area() != GGA_NONE ||
          !sym->has_got_offset(GOT_TYPE_STANDARD))
        continue;
      const unsigned int offset = sym->got_offset(GOT_TYPE_STANDARD);
      const Mips_address value = vadeda::Swap_unaligned<size, big_endian>::readval(view + offset);
      if (value != 0) write_word(offset, value | 1);
    }
  }
  // Words relocation decided before the section was written stand for
  // those above, and a secondary word's move below carries them along.
  for (const auto &w : early_words_) write_word(w.first, w.second);
  early_words_.clear();
  // A secondary word that a dynamic relocation fills holds the addend; the
  // link-time value moves to the symbol's primary slot.
  for (const auto &r : secondary_got_relocs_) {
    mandrel_assert(r.first + size / 8 <= this->data_size());
    const Mips_address value = vadeda::Swap_unaligned<size, big_endian>::readval(view + r.first);
    if (value == 0 || !r.second->has_dynsym_index()) continue;
    write_word(get_primary_got_offset(r.second), value);
    write_word(r.first, 0);
    r.second->set_applied_secondary_got_fixup();
  }
  // Thread-local words written now need a symbol that lies in the
  // output; one that does not keeps its word as written and fails the
  // link.
  for (const Static_reloc &r : static_relocs_) {
    if (r.global != nullptr) {
      if ((r.global->is_undefined() || r.global->is_defined_in_discarded_section()) &&
          !r.global->is_weak_undefined()) {
        mandrel_error("undefined or discarded symbol %s in GOT", r.global->name());
        continue;
      }
    } else {
      bool is_ordinary;
      const unsigned int shndx = r.relobj->local_symbol_input_shndx(r.index, &is_ordinary);
      if ((is_ordinary && shndx == vadeda::SHN_UNDEF) ||
          (is_ordinary && shndx < r.relobj->shnum() && r.relobj->output_section(shndx) == nullptr &&
           !symbol_table_->is_section_folded(r.relobj, shndx))) {
        mandrel_error("undefined or discarded local symbol %u from  object %s in GOT", r.index,
                      r.relobj->name().c_str());
        continue;
      }
    }
    write_word(r.got_offset_, static_reloc_value(r));
  }
}

// Page words are written as relocation first asks for them.
template <int size, bool big_endian>
unsigned int Mips_output_data_got<size, big_endian>::get_got_page_offset(
    Mips_address value, const Mips_relobj<size, big_endian> *object) {
  bool is_new;
  const unsigned int offset = got_info_of(object)->get_got_page_offset(value, &is_new);
  if (offset == -1U || !is_new) return offset;
  update_got_entry(offset, value);
  return offset;
}

template <int size, bool big_endian>
void Mips_output_data_got<size, big_endian>::update_got_entry(unsigned int offset,
                                                              Mips_address value) {
  if (got_file_ != nullptr)
    write_word(offset, value);
  else
    early_words_.emplace_back(offset, value);
}

template <int size, bool big_endian>
typename Target_mips<size, big_endian>::Got *Target_mips<size, big_endian>::got_section(
    Symbol_table *symtab, Layout *layout) {
  if (got_ != nullptr) return got_;
  mandrel_assert(symtab != nullptr && layout != nullptr);
  got_ = new Got(this, symtab, layout);
  got_->set_addralign(16);
  layout->add_output_section_data(
      ".got", vadeda::SHT_PROGBITS,
      vadeda::SHF_ALLOC | vadeda::SHF_WRITE | vadeda::SHF_MIPS_GPREL, got_, ORDER_DATA, false);
  symtab->define_in_output_data("_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED, got_,
                                0, 0, vadeda::STT_OBJECT, vadeda::STB_GLOBAL, vadeda::STV_DEFAULT,
                                0, false, false);
  return got_;
}

template class Mips_got_info<32, false>;
template class Mips_got_info<32, true>;
template class Mips_got_info<64, false>;
template class Mips_got_info<64, true>;
template Mips_got_info<32, false> *Mips_relobj<32, false>::get_or_create_got_info();
template Mips_got_info<32, true> *Mips_relobj<32, true>::get_or_create_got_info();
template Mips_got_info<64, false> *Mips_relobj<64, false>::get_or_create_got_info();
template Mips_got_info<64, true> *Mips_relobj<64, true>::get_or_create_got_info();
template class Mips_output_data_got<32, false>;
template class Mips_output_data_got<32, true>;
template class Mips_output_data_got<64, false>;
template class Mips_output_data_got<64, true>;
template Target_mips<32, false>::Got *Target_mips<32, false>::got_section(Symbol_table *, Layout *);
template Target_mips<32, true>::Got *Target_mips<32, true>::got_section(Symbol_table *, Layout *);
template Target_mips<64, false>::Got *Target_mips<64, false>::got_section(Symbol_table *, Layout *);
template Target_mips<64, true>::Got *Target_mips<64, true>::got_section(Symbol_table *, Layout *);

}  // namespace mandrel
