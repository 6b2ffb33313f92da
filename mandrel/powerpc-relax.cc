// The PowerPC stub groups and the relaxation passes: the code sections
// are cut into groups that each carry one stub table after one of their
// input sections, and every pass rebuilds the PLT-call and long-branch
// stubs from the branches the scan recorded, until no table changes size.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mandrel/icf.h"
#include "mandrel/powerpc.h"

namespace mandrel {

namespace {

// The grouping walk's state, from high addresses to low: a group is open
// while its sections lie within the group size of its end, and its stub
// table goes after the lowest section still within that size of the end;
// unless stubs must precede the branches, sections up to the group size
// below the table may join too.
class Stub_control {
 public:
  enum State { NO_GROUP, FINDING_STUB_SECTION, HAS_STUB_SECTION };

  Stub_control(int32_t size, bool no_size_errors)
      : stub_group_size_(static_cast<uint32_t>(std::abs(size))),
        stub14_group_size_(static_cast<uint32_t>(std::abs(size)) >> 10),
        stubs_always_before_branch_(size < 0), suppress_size_errors_(no_size_errors) {}

  bool can_add_to_stub_group(Output_section *o, const Output_section::Input_section *i,
                             bool has14);
  const Output_section::Input_section *owner() const { return owner_; }
  Output_section *output_section() const { return output_section_; }
  void set_output_and_owner(Output_section *o, const Output_section::Input_section *i) {
    output_section_ = o;
    owner_ = i;
  }

 private:
  State state_ = NO_GROUP;
  uint32_t stub_group_size_;
  uint32_t stub14_group_size_;
  bool stubs_always_before_branch_;
  bool suppress_size_errors_;
  uint64_t group_end_addr_ = 0;
  const Output_section::Input_section *owner_ = nullptr;
  Output_section *output_section_ = nullptr;
};

bool Stub_control::can_add_to_stub_group(Output_section *o,
                                         const Output_section::Input_section *i, bool has14) {
  const uint64_t group_size = has14 ? stub14_group_size_ : stub_group_size_;
  // The input sections of .init and .fini make one function: no stub
  // between them.
  const bool whole = o->order() == ORDER_INIT || o->order() == ORDER_FINI;
  uint64_t start, this_size;
  if (whole) {
    start = o->address();
    this_size = static_cast<uint64_t>(o->data_size());
  } else {
    start = o->address() + i->relobj()->output_section_offset(i->shndx());
    this_size = static_cast<uint64_t>(i->data_size());
  }
  const uint64_t end = start + this_size;
  const bool toobig = this_size > group_size;
  if (toobig && !suppress_size_errors_)
    mandrel_warning("%s:%s exceeds group size", i->relobj()->name().c_str(),
                    i->relobj()->section_name(i->shndx()).c_str());
  if (state_ != HAS_STUB_SECTION && !(whole && output_section_ == o) &&
      (state_ == NO_GROUP || group_end_addr_ - end < group_size)) {
    owner_ = i;
    output_section_ = o;
  }
  if (state_ == NO_GROUP) {
    state_ = FINDING_STUB_SECTION;
    group_end_addr_ = end;
    return true;
  }
  if (group_end_addr_ - start < group_size) return true;
  if (state_ == FINDING_STUB_SECTION && !stubs_always_before_branch_ && !toobig) {
    state_ = HAS_STUB_SECTION;
    group_end_addr_ = end;
    return true;
  }
  state_ = NO_GROUP;
  return false;
}

// The names whose presence says the program may start threads.
const char *const thread_starter[] = {
    "pthread_create", "_ZNSt6thread15_M_start_threadESt10shared_ptrINS_10_Impl_baseEE",
    "aio_init", "aio_read", "aio_write", "aio_fsync", "lio_listio", "mq_notify", "create_timer",
    "getaddrinfo_a", "GOMP_parallel", "GOMP_parallel_start", "GOMP_parallel_loop_static",
    "GOMP_parallel_loop_static_start", "GOMP_parallel_loop_dynamic",
    "GOMP_parallel_loop_dynamic_start", "GOMP_parallel_loop_guided",
    "GOMP_parallel_loop_guided_start", "GOMP_parallel_loop_runtime",
    "GOMP_parallel_loop_runtime_start", "GOMP_parallel_sections",
    "GOMP_parallel_sections_start", "__go_go"};

}  // namespace

template <int size, bool big_endian>
Stub_table<size, big_endian> *Powerpc_relobj<size, big_endian>::stub_table(
    unsigned int shndx) const {
  if (shndx >= stub_table_index_.size() || stub_table_index_[shndx] == -1U) return nullptr;
  const std::vector<Stub_table<size, big_endian> *> &tables = target_->stub_tables();
  if (stub_table_index_[shndx] >= tables.size()) mandrel_unreachable();
  return tables[stub_table_index_[shndx]];
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::push_branch(Powerpc_relobj<size, big_endian> *object,
                                                   unsigned int data_shndx, Address r_offset,
                                                   unsigned int r_type, unsigned int r_sym,
                                                   Address addend) {
  branch_info_.push_back(Branch_info{object, data_shndx, r_offset, r_type, r_sym, addend});
  if (r_type == R_POWERPC_REL14 || r_type == R_POWERPC_REL14_BRTAKEN ||
      r_type == R_POWERPC_REL14_BRNTAKEN)
    object->set_has_14bit_branch(data_shndx);
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::make_brlt_section(Layout *layout) {
  if (size != 64 || brlt_section_ != nullptr) return;
  const bool pic = parameters->options().output_is_position_independent();
  brlt_section_ = new Output_data_brlt_powerpc<size, big_endian>(this, pic);
  if (pic) rela_dyn_section(layout)->output_section()->add_output_section_data(brlt_section_->rel());
  if (pic && plt_ != nullptr) {
    plt_->output_section()->add_output_section_data(brlt_section_);
  } else if (pic) {
    layout->add_output_section_data(".branch_lt", vadeda::SHT_NOBITS,
                                    vadeda::SHF_ALLOC | vadeda::SHF_WRITE, brlt_section_,
                                    ORDER_SMALL_BSS, false);
  } else {
    layout->add_output_section_data(".branch_lt", vadeda::SHT_PROGBITS,
                                    vadeda::SHF_ALLOC | vadeda::SHF_WRITE, brlt_section_,
                                    ORDER_SMALL_DATA, false);
  }
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::group_sections(Layout *layout, bool no_size_errors) {
  Stub_control control(stub_group_size_, no_size_errors);
  struct Owner {
    Output_section *os;
    Relobj *object;
    unsigned int shndx;
  };
  std::vector<Owner> owners;
  bool have_current = false;
  auto owner_of = [&control]() {
    const Output_section::Input_section *i = control.owner();
    return Owner{control.output_section(), i->relobj(), i->shndx()};
  };
  Layout::Section_list sections;
  layout->get_executable_sections(&sections);
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Output_section *a, const Output_section *b) {
                     const uint64_t aa = a->is_address_valid() ? a->address() : 0;
                     const uint64_t ba = b->is_address_valid() ? b->address() : 0;
                     return aa < ba;
                   });
  for (auto o = sections.rbegin(); o != sections.rend(); ++o) {
    if (!(*o)->is_address_valid() || !(*o)->is_offset_valid()) continue;
    const Output_section::Input_section_list &list = (*o)->input_sections();
    for (auto i = list.rbegin(); i != list.rend(); ++i) {
      // Sections without a fixed place (merged code) take no part.
      if (!i->is_input_section() ||
          i->relobj()->output_section_offset(i->shndx()) == invalid_address)
        continue;
      Powerpc_relobj<size, big_endian> *ppc =
          static_cast<Powerpc_relobj<size, big_endian> *>(i->relobj());
      if (!control.can_add_to_stub_group(*o, &*i, ppc->has_14bit_branch(i->shndx()))) {
        if (have_current) owners.back() = owner_of();
        control.set_output_and_owner(*o, &*i);
        have_current = false;
      }
      if (!have_current) {
        owners.push_back(Owner{nullptr, nullptr, 0});
        have_current = true;
      }
      ppc->set_stub_table(i->shndx(), static_cast<unsigned int>(owners.size() - 1));
    }
  }
  if (have_current) {
    const Owner last = owner_of();
    if (owners.size() >= 2 && owners[owners.size() - 2].object == last.object &&
        owners[owners.size() - 2].shndx == last.shndx) {
      // The lowest section opened a group of its own but already carries
      // the previous group's table: it joins that group.
      owners.pop_back();
      static_cast<Powerpc_relobj<size, big_endian> *>(last.object)
          ->set_stub_table(last.shndx, static_cast<unsigned int>(owners.size() - 1));
    } else {
      owners.back() = last;
    }
  }
  for (const Owner &o : owners) {
    Stub_table<size, big_endian> *&table = all_tables_[std::make_pair(o.object, o.shndx)];
    if (table == nullptr) {
      table = new Stub_table<size, big_endian>(this, o.object, o.shndx);
      if (!o.os->add_output_section_data_after(o.object, o.shndx, table, table->stub_align()))
        mandrel_unreachable();
      // Placed after this pass's layout: it takes its place by hand, empty.
      const uint64_t off = o.object->output_section_offset(o.shndx);
      if (off == invalid_address) mandrel_unreachable();
      const uint64_t at = off + o.object->section_size(o.shndx);
      table->set_address_and_file_offset(o.os->address() + at,
                                         o.os->offset() + static_cast<off_t>(at));
    }
    stub_tables_.push_back(table);
  }
}

template <int size, bool big_endian>
bool Target_powerpc<size, big_endian>::Branch_info::make_stub(
    Target_powerpc *target, Stub_table<size, big_endian> *one_stub_table,
    Stub_table<size, big_endian> *ifunc_stub_table, const Symbol_table *symtab) const {
  Symbol *sym = nullptr;
  if (r_sym_ >= object_->local_symbol_count()) {
    sym = object_->global_symbol(r_sym_);
    if (sym != nullptr && sym->is_forwarder()) sym = symtab->resolve_forwards(sym);
  }
  const Output_section *os = object_->output_section(shndx_);
  const uint64_t sec_off = object_->output_section_offset(shndx_);
  const Address from = os == nullptr || sec_off == invalid_address
                           ? invalid_address
                           : static_cast<Address>(os->address() + sec_off + offset_);
  if (target->plt_stub_needed(sym, object_, r_sym_, r_type_)) {
    if (size == 64 && sym != nullptr && target->is_elfv2() &&
        (!parameters->options().output_is_position_independent() ||
         (sym->type() == vadeda::STT_GNU_IFUNC && sym->can_use_relative_reloc(false))) &&
        !is_branch_reloc(r_type_)) {
      // Position-dependent code takes the function's address, and any code
      // an IFUNC's of this output: a global entry stub in glink stands for
      // it.
      if (target->glink_ != nullptr) target->glink_->add_global_entry(sym);
      return true;
    }
    Stub_table<size, big_endian> *table = one_stub_table;
    if (table == nullptr) table = object_->stub_table(shndx_);
    if (table == nullptr) table = ifunc_stub_table;
    if (table == nullptr) mandrel_unreachable();
    return table->add_plt_call_entry(from, object_, sym, sym != nullptr ? 0 : r_sym_, r_type_,
                                     addend_);
  }
  const Address max = static_cast<Address>(max_branch_delta(r_type_));
  if (max == 0) return true;
  // A branch in a section without a fixed place is relocated as it is.
  if (from == invalid_address) return true;
  bool in_section = false;
  if (sym != nullptr) {
    bool is_ordinary = false;
    in_section = sym->source() == Symbol::FROM_OBJECT && !sym->object()->is_dynamic() &&
                 sym->shndx(&is_ordinary) != vadeda::SHN_UNDEF && is_ordinary;
  } else {
    bool is_ordinary = false;
    in_section = object_->local_symbol_input_shndx(r_sym_, &is_ordinary) != vadeda::SHN_UNDEF &&
                 is_ordinary;
  }
  // Nothing in an image smaller than the branch's reach is out of it.
  if (in_section && target->image_span_ < max) return true;
  Address to;
  if (sym != nullptr) {
    if (sym->is_undefined()) return true;
    if (sym->source() == Symbol::FROM_OBJECT) {
      bool is_ordinary;
      if (sym->object()->is_dynamic() || sym->object()->pluginobj() != nullptr ||
          (sym->shndx(&is_ordinary) == vadeda::SHN_UNDEF && is_ordinary))
        return true;
    }
    Symbol_table::Compute_final_value_status status;
    to = static_cast<Address>(
        symtab->compute_final_value(static_cast<const Sized_symbol<size> *>(sym), &status));
    if (status != Symbol_table::CFVS_OK) return true;
    if (size == 64) to += ppc64_local_entry_offset(static_cast<unsigned char>(sym->nonvis() << 2));
  } else {
    Symbol_value<size> value;
    if (object_->compute_final_local_value(r_sym_, object_->local_symbol(r_sym_), &value,
                                           symtab) != Sized_relobj_file<size, big_endian>::CFLV_OK ||
        !value.has_output_value())
      return true;
    to = static_cast<Address>(value.value(object_, 0));
    if (size == 64) to += object_->ppc64_local_entry_offset(r_sym_);
  }
  if (!(size == 32 && r_type_ == R_PPC_PLTREL24)) to += addend_;
  Stub_table<size, big_endian> *table = one_stub_table;
  if (table == nullptr) table = object_->stub_table(shndx_);
  if (size == 64 && !target->is_elfv2()) {
    unsigned int dest_shndx;
    if (!target->symval_for_branch(symtab, static_cast<const Sized_symbol<size> *>(sym), object_,
                                   &to, &dest_shndx))
      return true;
  }
  if (static_cast<Address>(to - from + max) < 2 * max) return true;
  if (table == nullptr) {
    mandrel_warning("%s:%s: branch in non-executable section, no long branch stub for you",
                    object_->name().c_str(), object_->section_name(shndx_).c_str());
    return true;
  }
  bool save_res = false;
  if (size == 64 && sym != nullptr && sym->source() == Symbol::IN_OUTPUT_DATA &&
      sym->output_data() == target->savres_section_)
    save_res = true;
  return table->add_long_branch_entry(object_, r_type_, from, to, save_res);
}

template <int size, bool big_endian>
bool Target_powerpc<size, big_endian>::do_relax(int pass, const Input_objects *,
                                                Symbol_table *symtab, Layout *layout,
                                                const Task *) {
  const General_options &options = parameters->options();
  if (pass == 1) {
    if (size == 32 || is_elfv2()) {
      plt_thread_safe_ = false;
    } else if (options.plt_thread_safe()) {
      plt_thread_safe_ = true;
    } else if (options.user_set_plt_thread_safe()) {
      plt_thread_safe_ = false;
    } else if (options.shared()) {
      plt_thread_safe_ = true;
    } else {
      plt_thread_safe_ = false;
      for (const char *name : thread_starter) {
        const Symbol *sym = symtab->lookup(name, nullptr);
        if (sym != nullptr && sym->in_reg() && sym->in_real_elf()) {
          plt_thread_safe_ = true;
          break;
        }
      }
    }
    int32_t group_size = static_cast<int32_t>(options.stub_group_size());
    bool suppress = true;
    if (group_size == 1)
      group_size = 0x1c00000;
    else if (group_size == -1)
      group_size = -0x1e00000;
    else
      suppress = false;
    stub_group_size_ = group_size;
    group_sections(layout, suppress);
  } else if (relax_failed_ && relax_fail_count_ < 3) {
    branch_lookup_table_.clear();
    for (Stub_table<size, big_endian> *table : stub_tables_) table->clear_stubs(true);
    stub_tables_.clear();
    stub_group_size_ = stub_group_size_ / 4 * 3;
    mandrel_info("%s: stub group size is too large; retrying with %d", program_name,
                 static_cast<int>(stub_group_size_));
    group_sections(layout, true);
  }

  uint64_t low = -1ULL, high = 0;
  Layout::Section_list allocated;
  layout->get_allocated_sections(&allocated);
  for (const Output_section *os : allocated) {
    if (!os->is_address_valid() || !os->is_data_size_valid()) continue;
    low = std::min<uint64_t>(low, os->address());
    high = std::max<uint64_t>(high, os->address() + static_cast<uint64_t>(os->data_size()));
  }
  image_span_ = low <= high ? high - low : -1ULL;

  size_t prev = 0;
  if (pass > 1) {
    prev = branch_lookup_table_.size();
    branch_lookup_table_.clear();
    for (Stub_table<size, big_endian> *table : stub_tables_) table->clear_stubs(false);
  }
  relax_failed_ = false;
  // Global entry stubs only accumulate; glink grows when one is new.
  const uint32_t ge_size = glink_ != nullptr ? glink_->global_entry_size() : 0;
  Stub_table<size, big_endian> *ifunc_stub_table =
      stub_tables_.empty() ? nullptr : stub_tables_.front();
  Stub_table<size, big_endian> *one_stub_table =
      stub_tables_.size() == 1 ? stub_tables_.front() : nullptr;
  for (const Branch_info &branch : branch_info_) {
    if (!branch.make_stub(this, one_stub_table, ifunc_stub_table, symtab) && !relax_failed_) {
      relax_failed_ = true;
      ++relax_fail_count_;
      // The next pass regroups with a smaller size, at most twice.
      if (relax_fail_count_ < 3) return true;
    }
  }
  const size_t n = branch_lookup_table_.size();
  bool again = n != prev || (glink_ != nullptr && glink_->global_entry_size() != ge_size);
  if (size == 64 && again) brlt_section_->set_current_size(n);
  for (Stub_table<size, big_endian> *table : stub_tables_) {
    if (!table->size_update()) continue;
    again = true;
    table->add_eh_frame(layout);
  }
  return again;
}

template <int size, bool big_endian>
bool Target_powerpc<size, big_endian>::symval_for_branch(const Symbol_table *symtab,
                                                         const Sized_symbol<size> *gsym,
                                                         const Sized_relobj_file<size, big_endian> *object,
                                                         Address *value,
                                                         unsigned int *dest_shndx) const {
  if (size != 64 || is_elfv2()) mandrel_unreachable();
  *dest_shndx = 0;
  if (gsym != nullptr) {
    if (gsym->source() != Symbol::FROM_OBJECT || gsym->object()->is_dynamic()) return true;
    object = static_cast<const Sized_relobj_file<size, big_endian> *>(gsym->object());
  }
  const Powerpc_relobj<size, big_endian> *ppc =
      static_cast<const Powerpc_relobj<size, big_endian> *>(object);
  const unsigned int opd = ppc->opd_shndx();
  if (opd == 0) return true;
  const Output_section *os = object->output_section(opd);
  const Address opd_off = object->get_output_section_offset(opd);
  if (os == nullptr || opd_off == invalid_address) return true;
  const Address opd_addr = static_cast<Address>(os->address()) + opd_off;
  const Address opd_size =
      static_cast<Address>(const_cast<Sized_relobj_file<size, big_endian> *>(object)->section_size(opd));
  if (*value < opd_addr || *value - opd_addr >= opd_size) return true;
  unsigned int shndx;
  Address code_off;
  // A slot no relocation filled names no code: the value stands.
  if (!ppc->get_opd_ent(*value - opd_addr, &shndx, &code_off)) return true;
  const Relobj *dest = object;
  if (symtab->is_section_folded(object, shndx)) {
    const Icf::Section_id kept = symtab->icf()->get_folded_section(object, shndx);
    dest = kept.first;
    shndx = kept.second;
  }
  *dest_shndx = shndx;
  const Output_section *cos = const_cast<Relobj *>(dest)->output_section(shndx);
  const uint64_t coff = dest->output_section_offset(shndx);
  if (cos == nullptr || coff == invalid_address) return false;
  *value = static_cast<Address>(cos->address() + coff + code_off);
  return true;
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::do_plt_fde_location(const Output_data *plt,
                                                           const unsigned char *fde,
                                                           uint64_t *address, off_t *len) const {
  *address = plt->address();
  *len = plt->data_size();
  if (plt == glink_) {
    if (*len == 0) return;
    if (size == 64) {
      // The word in front of the resolver is data.
      *address += 8;
      *len -= 8;
    } else if (parameters->options().output_is_position_independent()) {
      // Two entries: the branch table, then the resolver.
      if (fde[9] == 0) {
        *len -= Output_data_glink<size, big_endian>::pltresolve_size;
      } else {
        *address += static_cast<uint64_t>(*len - Output_data_glink<size, big_endian>::pltresolve_size);
        *len = Output_data_glink<size, big_endian>::pltresolve_size;
      }
    }
  }
}

#define MANDREL_POWERPC_RELAX(size, big_endian)                                                \
  template Stub_table<size, big_endian> *Powerpc_relobj<size, big_endian>::stub_table(         \
      unsigned int) const;                                                                      \
  template void Target_powerpc<size, big_endian>::push_branch(                                  \
      Powerpc_relobj<size, big_endian> *, unsigned int, vadeda::Elf_types<size>::Elf_Addr, unsigned int, unsigned int,    \
      vadeda::Elf_types<size>::Elf_Addr);                                                                                 \
  template void Target_powerpc<size, big_endian>::make_brlt_section(Layout *);                  \
  template bool Target_powerpc<size, big_endian>::do_relax(int, const Input_objects *,          \
                                                           Symbol_table *, Layout *,            \
                                                           const Task *);                       \
  template bool Target_powerpc<size, big_endian>::symval_for_branch(                            \
      const Symbol_table *, const Sized_symbol<size> *,                                         \
      const Sized_relobj_file<size, big_endian> *, vadeda::Elf_types<size>::Elf_Addr *, unsigned int *) const;            \
  template void Target_powerpc<size, big_endian>::do_plt_fde_location(                          \
      const Output_data *, const unsigned char *, uint64_t *, off_t *) const;
MANDREL_POWERPC_RELAX(32, false)
MANDREL_POWERPC_RELAX(32, true)
MANDREL_POWERPC_RELAX(64, false)
MANDREL_POWERPC_RELAX(64, true)
#undef MANDREL_POWERPC_RELAX

}  // namespace mandrel
