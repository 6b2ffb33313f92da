// The ARM relaxation passes: stub groups and their tables, made in the
// first pass; the scan of every branch for the stub it needs, in every
// pass; the Cortex-A8 erratum scan and its veneers; and the lookup of a
// branch's stub when it is relocated.
#include "mandrel/arm-target.h"

namespace mandrel {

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
    // The relaxation pass said why the branch has none.
    if (object->first_report(branch_refusal_cause(site->gsym, site->r_sym)))
      mandrel_error_at_location(site->relinfo, site->relnum, site->r_offset,
                                "no stub for the branch of relocation %s",
                                arm_reloc_properties()->reloc_name(r_type).c_str());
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
      if (!discarded && is_unloaded_section(object, shndx, is_ordinary)) {
        if (relax_pass_ == 1) refuse_branch_to_unloaded_local(object, r_sym, shndx);
        continue;
      }
      if (!discarded && lv->is_section_symbol() && is_ordinary && shndx < shnum &&
          object->output_section_offset(shndx) == -1ULL) {
        // Merged data is reached through the addend, which a branch's
        // destination cannot follow.
        if (relax_pass_ == 1 && object->first_report(branch_refusal_cause(nullptr, r_sym)))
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

#define MANDREL_INSTANTIATE_ARM_RELAX(big_endian)                                              \
  template int Target_arm<big_endian>::find_branch_stub(const void *, unsigned int,           \
                                                        Arm_address, Arm_address, int32_t,    \
                                                        bool, Arm_branch_stub *);             \
  template void Target_arm<big_endian>::group_sections(Output_section *, uint64_t, bool);     \
  template bool Target_arm<big_endian>::do_relax(int, const Input_objects *, Symbol_table *,  \
                                                 Layout *, const Task *);                     \
  template const Stub_table *Target_arm<big_endian>::stub_table_owned_by(const Relobj *,      \
                                                                         unsigned int) const; \
  template void Target_arm<big_endian>::scan_for_stubs(Arm_relobj<big_endian> *,              \
                                                       const Symbol_table *);                 \
  template void Target_arm<big_endian>::scan_reloc_section_for_stubs(                         \
      Arm_relobj<big_endian> *, const Symbol_table *, unsigned int, Arm_address,               \
      const unsigned char *, size_t, const unsigned char *, section_size_type);                \
  template void Target_arm<big_endian>::scan_reloc_for_stub(                                  \
      Arm_relobj<big_endian> *, unsigned int, unsigned int, const Symbol *, unsigned int,      \
      Arm_address, bool, int32_t, Arm_address);                                               \
  template void Target_arm<big_endian>::scan_span_for_cortex_a8_erratum(                      \
      Arm_relobj<big_endian> *, unsigned int, uint32_t, uint32_t, const unsigned char *,       \
      Arm_address);                                                                           \
  template void Target_arm<big_endian>::apply_cortex_a8_workaround(                           \
      Arm_relobj<big_endian> *, unsigned int, unsigned char *, Arm_address, section_size_type);
MANDREL_INSTANTIATE_ARM_RELAX(false)
MANDREL_INSTANTIATE_ARM_RELAX(true)
#undef MANDREL_INSTANTIATE_ARM_RELAX

}  // namespace mandrel
