// The ARM relocation scan and the application of every ARM and Thumb
// relocation, in a link and in -r output.
#include "mandrel/arm-target.h"
#include "mandrel/got-plt-target.h"

namespace mandrel {

// The relocation scan.

template <bool big_endian>
void Target_arm<big_endian>::scan_relocs(Symbol_table *symtab, Layout *layout,
                                         Sized_relobj_file<32, big_endian> *object,
                                         unsigned int data_shndx, unsigned int sh_type,
                                         const unsigned char *prelocs, size_t reloc_count,
                                         Output_section *output_section,
                                         bool needs_special_offset_handling,
                                         size_t local_symbol_count,
                                         const unsigned char *plocal_symbols) {
  if (!rel_section_ok(object, sh_type)) return;
  mandrel::scan_relocs<32, big_endian, Target_arm, Scan, Rel>(
      symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
      needs_special_offset_handling, local_symbol_count, plocal_symbols);
}

template <bool big_endian>
void Target_arm<big_endian>::Scan::check_non_pic(Relobj *object, unsigned int r_type,
                                                 const Symbol *gsym) {
  switch (r_type) {
    case R_ARM_PC24: case R_ARM_ABS32: case R_ARM_TLS_DTPMOD32: case R_ARM_TLS_DTPOFF32:
    case R_ARM_TLS_TPOFF32: case R_ARM_COPY: case R_ARM_GLOB_DAT: case R_ARM_JUMP_SLOT:
    case R_ARM_RELATIVE: case R_ARM_ABS32_NOI: case R_ARM_IRELATIVE:
      return;
    default:
      non_pic_.report(object, arm_reloc_properties()->reloc_name(r_type), gsym);
  }
}

// Whether a relocation of an exception-index table is one that
// position-independent output cannot hold, reported: the table's entries
// are merged and moved, which only their PC-relative words follow.
template <bool big_endian>
bool Target_arm<big_endian>::Scan::exidx_reloc_refused(Relobj *object,
                                                       Output_section *output_section,
                                                       unsigned int r_type) {
  const unsigned int real_type = arm_real_reloc_type(r_type);
  if (!parameters->options().output_is_position_independent() || output_section == nullptr ||
      output_section->type() != vadeda::SHT_ARM_EXIDX || real_type == R_ARM_NONE ||
      real_type == R_ARM_PREL31 || real_type == R_ARM_V4BX)
    return false;
  object->error("relocation %s in exception-index section %s cannot be used in "
                "position-independent output; its words must be R_ARM_PREL31",
                arm_reloc_properties()->reloc_name(r_type).c_str(),
                output_section->name());
  return true;
}

template <bool big_endian>
bool Target_arm<big_endian>::Scan::reloc_needs_plt_for_ifunc(
    Sized_relobj_file<32, big_endian> *object, unsigned int r_type) {
  const int flags = arm_reference_flags(r_type);
  if ((flags & Symbol::TLS_REF) != 0) {
    object->error("unsupported TLS reloc %u for IFUNC symbol", r_type);
    return false;
  }
  return flags != 0;
}

template <bool big_endian>
bool Target_arm<big_endian>::Scan::symbol_needs_plt_entry(const Symbol *sym) {
  if (sym->is_undefined() && !parameters->options().shared()) return false;
  if (sym->type() == vadeda::STT_GNU_IFUNC) return true;
  // A PIE holds each absolute reference in a dynamic relocation against
  // the symbol, which leaves a library's function its own address.
  if (parameters->doing_static_link() || parameters->options().pie()) return false;
  return (sym->type() == vadeda::STT_FUNC || sym->type() == STT_ARM_TFUNC) &&
         (sym->is_from_dynobj() || sym->is_undefined() || sym->is_preemptible());
}

template <bool big_endian>
void Target_arm<big_endian>::Scan::local(Symbol_table *symtab, Layout *layout, Target_arm *target,
                                         Sized_relobj_file<32, big_endian> *object,
                                         unsigned int data_shndx, Output_section *output_section,
                                         const unsigned char *reloc, unsigned int r_type,
                                         const vadeda::Sym<32, big_endian> &lsym,
                                         bool is_discarded) {
  if (is_discarded) return;
  const unsigned int r_sym = Rel::get_r_sym(reloc);
  const uint32_t r_offset = Rel::get_r_offset(reloc);
  if (exidx_reloc_refused(object, output_section, r_type)) return;
  r_type = arm_real_reloc_type(r_type);
  const bool is_ifunc = lsym.get_st_type() == vadeda::STT_GNU_IFUNC;
  if (is_ifunc && reloc_needs_plt_for_ifunc(object, r_type) &&
      !object->local_has_plt_offset(r_sym))
    target->make_local_ifunc_plt_entry(symtab, layout, object, r_sym);
  const bool pic = parameters->options().output_is_position_independent();
  // A local symbol's base is the GOT's origin, so the GOT must exist.
  if (r_type == R_ARM_BASE_ABS) target->got_section(symtab, layout);

  switch (r_type) {
    case R_ARM_NONE: case R_ARM_REL32: case R_ARM_LDR_PC_G0: case R_ARM_SBREL32:
    case R_ARM_THM_CALL: case R_ARM_THM_PC8: case R_ARM_BASE_PREL: case R_ARM_PLT32:
    case R_ARM_CALL: case R_ARM_JUMP24: case R_ARM_THM_JUMP24: case R_ARM_SBREL31:
    case R_ARM_V4BX: case R_ARM_PREL31: case R_ARM_MOVW_PREL_NC: case R_ARM_MOVT_PREL:
    case R_ARM_THM_MOVW_PREL_NC: case R_ARM_THM_MOVT_PREL: case R_ARM_THM_JUMP19:
    case R_ARM_THM_JUMP6: case R_ARM_THM_ALU_PREL_11_0: case R_ARM_THM_PC12:
    case R_ARM_REL32_NOI: case R_ARM_GNU_VTENTRY: case R_ARM_GNU_VTINHERIT:
    case R_ARM_THM_JUMP11: case R_ARM_THM_JUMP8: case R_ARM_TLS_LDO32:
      return;
    case R_ARM_GOTOFF32: case R_ARM_GOTOFF12:
      target->got_section(symtab, layout);
      return;
    case R_ARM_ABS32: case R_ARM_ABS32_NOI:
      if (pic && !local_is_absolute(object, r_sym))
        target->rel_dyn_section(layout)->add_local_relative(object, r_sym, R_ARM_RELATIVE,
                                                            output_section, data_shndx, r_offset,
                                                            0, is_ifunc);
      return;
    case R_ARM_ABS16: case R_ARM_ABS12: case R_ARM_THM_ABS5: case R_ARM_ABS8:
    case R_ARM_BASE_ABS: case R_ARM_MOVW_ABS_NC: case R_ARM_MOVT_ABS:
    case R_ARM_THM_MOVW_ABS_NC: case R_ARM_THM_MOVT_ABS:
      if (pic) {
        check_non_pic(object, r_type);
        Reloc_section *rel_dyn = target->rel_dyn_section(layout);
        if (lsym.get_st_type() != vadeda::STT_SECTION) {
          rel_dyn->add_local(object, r_sym, r_type, output_section, data_shndx, r_offset, 0);
        } else {
          const unsigned int shndx =
              local_symbol_shndx(object, r_sym, lsym, "section symbol %u has bad shndx %u");
          if (shndx == -1U) return;
          rel_dyn->add_local_section(object, shndx, r_type, output_section, data_shndx, r_offset,
                                     0);
        }
      }
      return;
    case R_ARM_GOT_BREL: case R_ARM_GOT_PREL: {
      Arm_output_data_got<big_endian> *got = target->got_section(symtab, layout);
      if (got->add_local(object, r_sym, GOT_TYPE_STANDARD) && pic &&
          !local_is_absolute(object, r_sym))
        target->rel_dyn_section(layout)->add_local_relative(
            object, r_sym, R_ARM_RELATIVE, got, object->local_got_offset(r_sym, GOT_TYPE_STANDARD),
            0, is_ifunc);
      return;
    }
    case R_ARM_TLS_GD32: {
      Arm_output_data_got<big_endian> *got = target->got_section(symtab, layout);
      const unsigned int shndx =
          local_symbol_shndx(object, r_sym, lsym, "local symbol %u has bad shndx %u");
      if (shndx == -1U) return;
      if (!parameters->doing_static_link())
        got->add_local_pair_with_rel(object, r_sym, shndx, GOT_TYPE_TLS_PAIR,
                                     target->rel_dyn_section(layout), R_ARM_TLS_DTPMOD32);
      else
        got->add_tls_gd32_with_static_reloc(GOT_TYPE_TLS_PAIR, object, r_sym);
      return;
    }
    case R_ARM_TLS_LDM32:
      target->got_mod_index_entry(symtab, layout, object);
      return;
    case R_ARM_TLS_IE32: {
      layout->set_has_static_tls();
      Arm_output_data_got<big_endian> *got = target->got_section(symtab, layout);
      if (!parameters->doing_static_link()) {
        got->add_local_with_rel(object, r_sym, GOT_TYPE_TLS_OFFSET,
                                target->rel_dyn_section(layout), R_ARM_TLS_TPOFF32);
      } else if (!object->local_has_got_offset(r_sym, GOT_TYPE_TLS_OFFSET)) {
        got->add_local(object, r_sym, GOT_TYPE_TLS_OFFSET);
        got->add_static_reloc(object->local_got_offset(r_sym, GOT_TYPE_TLS_OFFSET),
                              R_ARM_TLS_TPOFF32, object, r_sym);
      }
      return;
    }
    case R_ARM_TLS_LE32:
      layout->set_has_static_tls();
      if (parameters->options().shared()) {
        if (lsym.get_st_type() == vadeda::STT_SECTION) {
          object->error("TLS relocation %u against a section symbol", r_type);
          return;
        }
        target->rel_dyn_section(layout)->add_local(object, r_sym, R_ARM_TLS_TPOFF32,
                                                   output_section, data_shndx, r_offset, 0);
      }
      return;
    case R_ARM_COPY: case R_ARM_GLOB_DAT: case R_ARM_JUMP_SLOT: case R_ARM_RELATIVE:
      object->error("unexpected reloc %u in object file", r_type);
      return;
    default:
      object->error("unsupported reloc %u against local symbol", r_type);
      return;
  }
}

template <bool big_endian>
void Target_arm<big_endian>::Scan::global(Symbol_table *symtab, Layout *layout,
                                          Target_arm *target,
                                          Sized_relobj_file<32, big_endian> *object,
                                          unsigned int data_shndx, Output_section *output_section,
                                          const unsigned char *reloc, unsigned int r_type,
                                          Symbol *gsym) {
  const uint32_t r_offset = Rel::get_r_offset(reloc);
  if (exidx_reloc_refused(object, output_section, r_type)) return;
  if (target->got_ == nullptr && std::strcmp(gsym->name(), "_GLOBAL_OFFSET_TABLE_") == 0)
    target->got_section(symtab, layout);
  if (gsym->type() == vadeda::STT_GNU_IFUNC && reloc_needs_plt_for_ifunc(object, r_type) &&
      !gsym->has_plt_offset())
    target->make_plt_entry(symtab, layout, gsym);
  // Held-back relocations keep the type a loader knows.
  const unsigned int written_type = r_type;
  r_type = arm_real_reloc_type(r_type);
  const General_options &options = parameters->options();

  switch (r_type) {
    case R_ARM_NONE: case R_ARM_V4BX: case R_ARM_GNU_VTENTRY: case R_ARM_GNU_VTINHERIT:
    case R_ARM_TLS_LDO32:
      return;
    case R_ARM_GOTOFF32: case R_ARM_GOTOFF12:
      target->got_section(symtab, layout);
      return;
    case R_ARM_ABS32: case R_ARM_ABS16: case R_ARM_ABS12: case R_ARM_THM_ABS5: case R_ARM_ABS8:
    case R_ARM_BASE_ABS: case R_ARM_MOVW_ABS_NC: case R_ARM_MOVT_ABS:
    case R_ARM_THM_MOVW_ABS_NC: case R_ARM_THM_MOVT_ABS: case R_ARM_ABS32_NOI: {
      if (scan_global_function_word(
              gsym, r_type == R_ARM_ABS32 || r_type == R_ARM_ABS32_NOI,
              [&] { return target->rel_dyn_section(layout); },
              r_type, output_section, object, data_shndx, r_offset, 0u))
        return;
      if (symbol_needs_plt_entry(gsym)) {
        if (!gsym->has_plt_offset()) target->make_plt_entry(symtab, layout, gsym);
        if (gsym->is_from_dynobj() && !options.shared()) gsym->set_needs_dynsym_value();
      }
      if (!gsym->needs_dynamic_reloc(arm_reference_flags(r_type))) return;
      const bool is_abs32 = r_type == R_ARM_ABS32 || r_type == R_ARM_ABS32_NOI;
      if (!options.shared() && !options.pie() && gsym->may_need_copy_reloc()) {
        target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym,
                           written_type == R_ARM_TARGET1 ? R_ARM_ABS32 : written_type, reloc);
      } else if (is_abs32 && gsym->can_use_relative_reloc(false)) {
        // An indirect function the output defines is known by its PLT
        // entry, which the place holds: a relative relocation keeps a
        // pointer in data equal to the one code makes.
        const bool to_plt = gsym->type() == vadeda::STT_GNU_IFUNC && !gsym->is_from_dynobj() &&
                            !gsym->is_undefined() && !gsym->is_preemptible();
        target->rel_dyn_section(layout)->add_global_relative(
            gsym, R_ARM_RELATIVE, output_section, object, data_shndx, r_offset, 0, to_plt);
      } else {
        check_non_pic(object, r_type, gsym);
        target->rel_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                    data_shndx, r_offset, 0);
      }
      return;
    }
    case R_ARM_THM_CALL: case R_ARM_PLT32: case R_ARM_CALL: case R_ARM_JUMP24:
    case R_ARM_THM_JUMP24: case R_ARM_SBREL31: case R_ARM_PREL31: case R_ARM_THM_JUMP19:
    case R_ARM_THM_JUMP6: case R_ARM_THM_JUMP11: case R_ARM_THM_JUMP8:
      if (gsym->final_value_is_known()) return;
      if (gsym->is_defined() && !gsym->is_from_dynobj() && !gsym->is_preemptible()) return;
      if (!gsym->has_plt_offset()) target->make_plt_entry(symtab, layout, gsym);
      return;
    case R_ARM_GOT_BREL: case R_ARM_GOT_ABS: case R_ARM_GOT_PREL: {
      Arm_output_data_got<big_endian> *got = target->got_section(symtab, layout);
      const bool ifunc = gsym->type() == vadeda::STT_GNU_IFUNC;
      if (global_value_is_link_constant(gsym)) {
        if (ifunc)
          got->add_global_plt(gsym, GOT_TYPE_STANDARD);
        else
          got->add_global(gsym, GOT_TYPE_STANDARD);
      } else if (gsym->is_from_dynobj() || gsym->is_undefined() || gsym->is_preemptible() ||
                 (gsym->visibility() == vadeda::STV_PROTECTED && options.shared()) ||
                 global_is_unplaced_linker_constant(gsym)) {
        got->add_global_with_rel(gsym, GOT_TYPE_STANDARD, target->rel_dyn_section(layout),
                                 R_ARM_GLOB_DAT);
      } else {
        bool is_new;
        // An indirect function's word holds its PLT entry, as data does,
        // not what the loader would pick for it.
        if (ifunc) {
          is_new = got->add_global_plt(gsym, GOT_TYPE_STANDARD);
          if (gsym->is_from_dynobj() && !options.shared()) gsym->set_needs_dynsym_value();
        } else {
          is_new = got->add_global(gsym, GOT_TYPE_STANDARD);
        }
        if (is_new)
          target->rel_dyn_section(layout)->add_global_relative(
              gsym, R_ARM_RELATIVE, got, gsym->got_offset(GOT_TYPE_STANDARD), 0, false);
      }
      return;
    }
    case R_ARM_TLS_GD32: {
      Arm_output_data_got<big_endian> *got = target->got_section(symtab, layout);
      if (!parameters->doing_static_link())
        got->add_global_pair_with_rel(gsym, GOT_TYPE_TLS_PAIR, target->rel_dyn_section(layout),
                                      R_ARM_TLS_DTPMOD32, R_ARM_TLS_DTPOFF32);
      else
        got->add_tls_gd32_with_static_reloc(GOT_TYPE_TLS_PAIR, gsym);
      return;
    }
    case R_ARM_TLS_LDM32:
      target->got_mod_index_entry(symtab, layout, object);
      return;
    case R_ARM_TLS_IE32: {
      layout->set_has_static_tls();
      Arm_output_data_got<big_endian> *got = target->got_section(symtab, layout);
      if (!parameters->doing_static_link()) {
        got->add_global_with_rel(gsym, GOT_TYPE_TLS_OFFSET, target->rel_dyn_section(layout),
                                 R_ARM_TLS_TPOFF32);
      } else if (!gsym->has_got_offset(GOT_TYPE_TLS_OFFSET)) {
        got->add_global(gsym, GOT_TYPE_TLS_OFFSET);
        got->add_static_reloc(gsym->got_offset(GOT_TYPE_TLS_OFFSET), R_ARM_TLS_TPOFF32, gsym);
      }
      return;
    }
    case R_ARM_TLS_LE32:
      layout->set_has_static_tls();
      if (options.shared())
        target->rel_dyn_section(layout)->add_global(gsym, R_ARM_TLS_TPOFF32, output_section,
                                                    object, data_shndx, r_offset, 0);
      return;
    case R_ARM_COPY: case R_ARM_GLOB_DAT: case R_ARM_JUMP_SLOT: case R_ARM_RELATIVE:
      object->error("unexpected reloc %u in object file", r_type);
      return;
    case R_ARM_REL32: case R_ARM_LDR_PC_G0: case R_ARM_THM_PC8: case R_ARM_MOVW_PREL_NC:
    case R_ARM_MOVT_PREL: case R_ARM_THM_MOVW_PREL_NC: case R_ARM_THM_MOVT_PREL:
    case R_ARM_THM_ALU_PREL_11_0: case R_ARM_THM_PC12:
      // The loader applies none of these.
      if (refuse_weak_undefined_distance<Target_arm<big_endian>>(object, r_type, gsym, false))
        return;
      break;
    case R_ARM_SBREL32: case R_ARM_BASE_PREL:
      break;
    default:
      if (r_type >= R_ARM_REL32_NOI && r_type <= R_ARM_THM_MOVW_BREL) break;
      object->error("unsupported reloc %u against global symbol %s", r_type,
                    gsym->demangled_name().c_str());
      return;
  }
  // The other references.
  if (!gsym->needs_dynamic_reloc(arm_reference_flags(r_type))) return;
  if (!options.shared() && !options.relocatable() && target->may_need_copy_reloc(gsym)) {
    target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, r_type, reloc);
  } else {
    check_non_pic(object, r_type, gsym);
    target->rel_dyn_section(layout)->add_global(gsym, r_type, output_section, object, data_shndx,
                                                r_offset, 0);
  }
}

// Applying relocations.

template <bool big_endian>
void Target_arm<big_endian>::relocate_section(const Relocate_info<32, big_endian> *relinfo,
                                              unsigned int sh_type, const unsigned char *prelocs,
                                              size_t reloc_count, Output_section *output_section,
                                              bool needs_special_offset_handling,
                                              unsigned char *view, Address address,
                                              section_size_type view_size,
                                              const Reloc_symbol_changes *reloc_symbol_changes) {
  // A RELA section was reported by the scan.
  if (sh_type != vadeda::SHT_REL) return;
  mandrel::relocate_section<32, big_endian, Target_arm, Relocate, Default_comdat_behavior, Rel>(
      relinfo, this, prelocs, reloc_count, output_section, needs_special_offset_handling, view,
      address, view_size, reloc_symbol_changes);
}

template <bool big_endian>
bool Target_arm<big_endian>::Relocate::should_apply_static_reloc(const Sized_symbol<32> *gsym,
                                                                 unsigned int r_type,
                                                                 bool is_32bit,
                                                                 Output_section *output_section) {
  if ((output_section->flags() & vadeda::SHF_ALLOC) == 0) return true;
  // The loader adds the function's address to the addend in place.
  if (gsym != nullptr && is_32bit && function_word_left_to_loader(gsym, output_section, true))
    return false;
  const int flags = arm_reference_flags(r_type);
  if (gsym == nullptr)
    return !(parameters->options().output_is_position_independent() &&
             (flags & Symbol::ABSOLUTE_REF) != 0 && !is_32bit);
  const bool has_dyn = gsym->needs_dynamic_reloc(flags);
  if ((flags & Symbol::ABSOLUTE_REF) == 0) return !has_dyn;
  if ((flags & Symbol::FUNCTION_CALL) != 0 && gsym->has_plt_offset()) return true;
  return !has_dyn || gsym->can_use_relative_reloc(false);
}

template <bool big_endian>
bool Target_arm<big_endian>::Relocate::relocate(const Relocate_info<32, big_endian> *relinfo,
                                                unsigned int, Target_arm *target,
                                                Output_section *output_section, size_t relnum,
                                                const unsigned char *preloc,
                                                const Sized_symbol<32> *gsym,
                                                const Symbol_value<32> *psymval,
                                                unsigned char *view, Address address,
                                                section_size_type) {
  if (view == nullptr) return true;
  typedef Arm_relocate_functions<big_endian> F;
  const unsigned int r_type = arm_real_reloc_type(Rel::get_r_type(preloc));
  const unsigned int r_sym = Rel::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Rel::get_r_offset(preloc));
  const Arm_reloc_property *reloc_property =
      arm_reloc_properties()->get_implemented_static_reloc_property(r_type);
  if (reloc_property == nullptr) {
    mandrel_error_at_location(relinfo, relnum, r_offset, "cannot relocate %s in object file",
                              arm_reloc_properties()->reloc_name_in_error_message(r_type).c_str());
    return true;
  }
  Arm_relobj<big_endian> *object = Arm_relobj<big_endian>::as_arm_relobj(relinfo->object);
  Symbol_value<32> symval;
  Arm_address thumb_bit = 0;
  bool is_weakly_undefined_without_plt = false;
  bool have_got_offset = false;
  uint32_t got_offset = 0;

  if (reloc_property->uses_got_entry()) {
    if (r_type == R_ARM_GOT_BREL || r_type == R_ARM_GOT_PREL) {
      const bool has = gsym != nullptr ? gsym->has_got_offset(GOT_TYPE_STANDARD)
                                       : object->local_has_got_offset(r_sym, GOT_TYPE_STANDARD);
      // The scan reported what kept the entry from being made.
      if (!has) return true;
      const uint32_t entry = gsym != nullptr ? gsym->got_offset(GOT_TYPE_STANDARD)
                                             : object->local_got_offset(r_sym, GOT_TYPE_STANDARD);
      got_offset = target->got_entry_address(entry) - target->got_origin();
      have_got_offset = true;
    }
  } else if (gsym != nullptr) {
    if (gsym->use_plt_offset(arm_reference_flags(r_type))) {
      symval.set_output_value(static_cast<Arm_address>(target->plt_address_for_global(gsym)));
      psymval = &symval;
    } else if (gsym->is_weak_undefined()) {
      is_weakly_undefined_without_plt = true;
    } else if (gsym->is_undefined() && reloc_property->uses_symbol()) {
      return true;
    } else {
      thumb_bit = (gsym->type() == STT_ARM_TFUNC ||
                   (gsym->type() == vadeda::STT_FUNC && !gsym->is_undefined() &&
                    (gsym->value() & 1) != 0))
                      ? 1
                      : 0;
    }
  } else {
    thumb_bit = object->local_symbol_is_thumb_function(r_sym) ? 1 : 0;
    if (psymval->is_ifunc_symbol() && object->local_has_plt_offset(r_sym)) {
      symval.set_output_value(
          static_cast<Arm_address>(target->plt_address_for_local(object, r_sym)));
      psymval = &symval;
    }
  }
  if (thumb_bit != 0 && reloc_property->uses_thumb_bit()) {
    const Arm_address v = psymval->value(object, 0);
    if ((v & 1) != 0) {
      symval.set_output_value(v & ~1U);
      psymval = &symval;
    }
  }

  Arm_address sym_origin = 0;
  if (reloc_property->uses_symbol_base()) {
    if (gsym == nullptr) {
      sym_origin = r_type == R_ARM_BASE_ABS ? target->got_origin() : 0;
    } else if (gsym->source() == Symbol::IN_OUTPUT_SEGMENT) {
      sym_origin = static_cast<Arm_address>(gsym->output_segment()->vaddr());
    } else if (gsym->source() == Symbol::IN_OUTPUT_DATA) {
      sym_origin = static_cast<Arm_address>(gsym->output_data()->address());
    }
  }
  Arm_address relative_address_base = 0;
  switch (reloc_property->relative_address_base()) {
    case Arm_reloc_property::RAB_NONE: case Arm_reloc_property::RAB_TLS:
    case Arm_reloc_property::RAB_tp:
      break;
    case Arm_reloc_property::RAB_B_S:
      relative_address_base = sym_origin;
      break;
    case Arm_reloc_property::RAB_GOT_ORG:
      relative_address_base = target->got_origin();
      break;
    case Arm_reloc_property::RAB_P:
      relative_address_base = address;
      break;
    case Arm_reloc_property::RAB_Pa:
      relative_address_base = address & ~3U;
      break;
    case Arm_reloc_property::RAB_DELTA_B_S:
      mandrel_unreachable();
  }
  const bool check_overflow = reloc_property->checks_overflow();
  const int group = reloc_property->group_index();
  Arm_branch_context ctx = target->branch_context();
  const Branch_site site = {target, output_section, gsym, object, r_sym, relinfo, relnum, r_offset};
  ctx.arg = &site;

  typename F::Status status = F::STATUS_OKAY;
  switch (r_type) {
    case R_ARM_NONE: case R_ARM_PC24: case R_ARM_TLS_GOTDESC: case R_ARM_GNU_VTENTRY:
    case R_ARM_GNU_VTINHERIT:
      break;
    case R_ARM_ABS8:
      if (should_apply_static_reloc(gsym, r_type, false, output_section))
        status = F::abs8(view, object, psymval);
      break;
    case R_ARM_ABS12:
      if (should_apply_static_reloc(gsym, r_type, false, output_section))
        status = F::abs12(view, object, psymval);
      break;
    case R_ARM_ABS16:
      if (should_apply_static_reloc(gsym, r_type, false, output_section))
        status = F::abs16(view, object, psymval);
      break;
    case R_ARM_ABS32:
      if (should_apply_static_reloc(gsym, r_type, true, output_section))
        status = F::abs32(view, object, psymval, thumb_bit);
      break;
    case R_ARM_ABS32_NOI:
      if (should_apply_static_reloc(gsym, r_type, true, output_section))
        status = F::abs32(view, object, psymval, 0);
      break;
    case R_ARM_THM_ABS5:
      if (should_apply_static_reloc(gsym, r_type, false, output_section))
        status = F::thm_abs5(view, object, psymval);
      break;
    case R_ARM_MOVW_ABS_NC:
      if (should_apply_static_reloc(gsym, r_type, false, output_section))
        status = F::movw(view, object, psymval, 0, thumb_bit, check_overflow);
      break;
    case R_ARM_MOVT_ABS:
      if (should_apply_static_reloc(gsym, r_type, false, output_section))
        status = F::movt(view, object, psymval, 0);
      break;
    case R_ARM_THM_MOVW_ABS_NC:
      if (should_apply_static_reloc(gsym, r_type, false, output_section))
        status = F::thm_movw(view, object, psymval, 0, thumb_bit, false);
      break;
    case R_ARM_THM_MOVT_ABS:
      if (should_apply_static_reloc(gsym, r_type, false, output_section))
        status = F::thm_movt(view, object, psymval, 0);
      break;
    case R_ARM_BASE_ABS:
      if (should_apply_static_reloc(gsym, r_type, false, output_section))
        status = F::base_abs(view, sym_origin);
      break;
    case R_ARM_MOVW_PREL_NC: case R_ARM_MOVW_BREL_NC: case R_ARM_MOVW_BREL:
      status = F::movw(view, object, psymval, relative_address_base, thumb_bit, check_overflow);
      break;
    case R_ARM_MOVT_PREL: case R_ARM_MOVT_BREL:
      status = F::movt(view, object, psymval, relative_address_base);
      break;
    case R_ARM_THM_MOVW_PREL_NC: case R_ARM_THM_MOVW_BREL_NC: case R_ARM_THM_MOVW_BREL:
      status =
          F::thm_movw(view, object, psymval, relative_address_base, thumb_bit, check_overflow);
      break;
    case R_ARM_THM_MOVT_PREL: case R_ARM_THM_MOVT_BREL:
      status = F::thm_movt(view, object, psymval, relative_address_base);
      break;
    case R_ARM_REL32:
      status = F::rel32(view, object, psymval, address, thumb_bit);
      break;
    case R_ARM_GOTOFF32:
      status = F::rel32(view, object, psymval, target->got_origin(), thumb_bit);
      break;
    case R_ARM_PREL31:
      status = F::prel31(view, object, psymval, address, thumb_bit);
      break;
    case R_ARM_BASE_PREL:
      // The symbol's segment base is only known for a global symbol.
      if (gsym == nullptr) {
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "R_ARM_BASE_PREL against a local symbol is not supported");
        return true;
      }
      status = F::base_prel(view, sym_origin, address);
      break;
    case R_ARM_GOT_BREL:
      if (have_got_offset) status = F::got_brel(view, got_offset);
      break;
    case R_ARM_GOT_PREL:
      if (have_got_offset) status = F::got_prel(view, target->got_origin() + got_offset, address);
      break;
    case R_ARM_THM_JUMP19:
      status = F::thm_jump19(view, object, psymval, address, thumb_bit);
      break;
    case R_ARM_THM_JUMP6:
      status = F::thm_jump6(view, object, psymval, address);
      break;
    case R_ARM_THM_JUMP8:
      status = F::thm_jump8(view, object, psymval, address);
      break;
    case R_ARM_THM_JUMP11:
      status = F::thm_jump11(view, object, psymval, address);
      break;
    case R_ARM_THM_ALU_PREL_11_0:
      status = F::thm_alu11(view, object, psymval, address, thumb_bit);
      break;
    case R_ARM_THM_PC8:
      status = F::thm_pc8(view, object, psymval, address);
      break;
    case R_ARM_THM_PC12:
      status = F::thm_pc12(view, object, psymval, address);
      break;
    case R_ARM_V4BX:
      if (parameters->options().fix_v4bx() != General_options::FIX_V4BX_NONE) {
        const uint32_t w = F::read32(view);
        if ((w & 0x0ffffff0U) != 0x012fff10U) {
          status = F::STATUS_BAD_RELOC;
          break;
        }
        const unsigned int reg = w & 0xf;
        const Stub_table *table = object->stub_table(relinfo->data_shndx);
        if (parameters->options().fix_v4bx() == General_options::FIX_V4BX_INTERWORKING &&
            reg != 15 && table != nullptr && table->has_arm_v4bx_stub(reg)) {
          // BX Rm becomes a branch, on the same condition, to the veneer
          // that tests Rm's state bit.
          const Arm_address veneer =
              static_cast<Arm_address>(table->address()) + table->arm_v4bx_stub_offset(reg);
          const int32_t offset = static_cast<int32_t>(veneer - address - 8);
          F::write32(view, (w & 0xf0000000U) | 0x0a000000U |
                               ((static_cast<uint32_t>(offset) >> 2) & 0x00ffffffU));
          status = F::overflow_unless(F::fits_signed(offset, 26), F::distance_of(offset));
          break;
        }
        F::write32(view, (w & 0xf000000fU) | 0x01a0f000U);
      }
      break;
    case R_ARM_CALL: case R_ARM_JUMP24: case R_ARM_PLT32:
      status = F::arm_branch_common(r_type, view, object, psymval, address, thumb_bit,
                                    is_weakly_undefined_without_plt, ctx);
      break;
    case R_ARM_THM_CALL: case R_ARM_THM_JUMP24:
      status = F::thumb_branch_common(r_type, view, object, psymval, address, thumb_bit,
                                      is_weakly_undefined_without_plt, ctx);
      break;
    case R_ARM_ALU_PC_G0_NC: case R_ARM_ALU_PC_G0: case R_ARM_ALU_PC_G1_NC: case R_ARM_ALU_PC_G1:
    case R_ARM_ALU_PC_G2: case R_ARM_ALU_SB_G0_NC: case R_ARM_ALU_SB_G0: case R_ARM_ALU_SB_G1_NC:
    case R_ARM_ALU_SB_G1: case R_ARM_ALU_SB_G2:
      status = F::arm_grp_alu(view, object, psymval, group, relative_address_base, thumb_bit,
                              check_overflow);
      break;
    case R_ARM_LDR_PC_G0: case R_ARM_LDR_PC_G1: case R_ARM_LDR_PC_G2: case R_ARM_LDR_SB_G0:
    case R_ARM_LDR_SB_G1: case R_ARM_LDR_SB_G2:
      status = F::arm_grp_load(F::GRP_LDR, view, object, psymval, group, relative_address_base);
      break;
    case R_ARM_LDRS_PC_G0: case R_ARM_LDRS_PC_G1: case R_ARM_LDRS_PC_G2: case R_ARM_LDRS_SB_G0:
    case R_ARM_LDRS_SB_G1: case R_ARM_LDRS_SB_G2:
      status = F::arm_grp_load(F::GRP_LDRS, view, object, psymval, group, relative_address_base);
      break;
    case R_ARM_LDC_PC_G0: case R_ARM_LDC_PC_G1: case R_ARM_LDC_PC_G2: case R_ARM_LDC_SB_G0:
    case R_ARM_LDC_SB_G1: case R_ARM_LDC_SB_G2:
      status = F::arm_grp_load(F::GRP_LDC, view, object, psymval, group, relative_address_base);
      break;
    case R_ARM_TLS_GD32: case R_ARM_TLS_LDM32: case R_ARM_TLS_LDO32: case R_ARM_TLS_IE32:
    case R_ARM_TLS_LE32:
      status = relocate_tls(relinfo, target, relnum, preloc, r_type, gsym, psymval, view, address);
      break;
    default:
      mandrel_unreachable();
  }
  if (status == F::STATUS_OVERFLOW)
    report_reloc_overflow<Target_arm<big_endian>>(relinfo, relnum, r_offset, r_type, gsym, r_sym,
                                                  take_noted_reloc_overflow());
  else if (status == F::STATUS_BAD_RELOC)
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "unexpected opcode while processing relocation %s",
                              reloc_property->name().c_str());
  return true;
}

template <bool big_endian>
typename Arm_relocate_functions<big_endian>::Status Target_arm<big_endian>::Relocate::relocate_tls(
    const Relocate_info<32, big_endian> *relinfo, Target_arm *target, size_t relnum,
    const unsigned char *preloc, unsigned int r_type, const Sized_symbol<32> *gsym,
    const Symbol_value<32> *psymval, unsigned char *view, Address address) {
  typedef Arm_relocate_functions<big_endian> F;
  Sized_relobj_file<32, big_endian> *object = relinfo->object;
  const unsigned int r_sym = Rel::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Rel::get_r_offset(preloc));
  const uint32_t addend = F::read32(view);
  const uint32_t value = psymval->value(object, 0);
  auto entry = [&](unsigned int got_type, uint32_t *out) {
    const bool has = gsym != nullptr ? gsym->has_got_offset(got_type)
                                     : object->local_has_got_offset(r_sym, got_type);
    if (!has) return false;
    *out = gsym != nullptr ? gsym->got_offset(got_type) : object->local_got_offset(r_sym, got_type);
    return true;
  };
  // The words of a static link's TLS entries are offsets in the TLS
  // segment, which must exist.
  if ((r_type == R_ARM_TLS_GD32 || r_type == R_ARM_TLS_IE32) && parameters->doing_static_link() &&
      relinfo->layout->tls_segment() == nullptr) {
    mandrel_error_at_location(relinfo, relnum, r_offset, "TLS relocation without a TLS segment");
    return F::STATUS_OKAY;
  }
  uint32_t got_entry;
  switch (r_type) {
    case R_ARM_TLS_GD32:
      if (entry(GOT_TYPE_TLS_PAIR, &got_entry))
        F::write32(view, addend + target->got_entry_address(got_entry) - address);
      break;
    case R_ARM_TLS_LDM32:
      got_entry = target->got_mod_index_entry(nullptr, nullptr, nullptr);
      F::write32(view, addend + target->got_entry_address(got_entry) - address);
      break;
    case R_ARM_TLS_LDO32:
      F::write32(view, addend + value);
      break;
    case R_ARM_TLS_IE32:
      if (entry(GOT_TYPE_TLS_OFFSET, &got_entry))
        F::write32(view, addend + target->got_entry_address(got_entry) - address);
      break;
    case R_ARM_TLS_LE32: {
      if (parameters->options().shared()) break;
      Output_segment *tls_segment = relinfo->layout->tls_segment();
      if (tls_segment == nullptr) {
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "TLS relocation without a TLS segment");
        break;
      }
      const uint32_t align = static_cast<uint32_t>(tls_segment->maximum_alignment());
      const uint32_t tcb = align == 0 ? ARM_TCB_SIZE : (ARM_TCB_SIZE + align - 1) & ~(align - 1);
      F::write32(view, addend + value + tcb);
      break;
    }
    default:
      mandrel_unreachable();
  }
  return F::STATUS_OKAY;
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

  const std::string name = arm_reloc_properties()->reloc_name(r_type);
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
    report_reloc_overflow<Target_arm<big_endian>>(relinfo, relnum, r_offset, r_type, nullptr,
                                                  r_sym, take_noted_reloc_overflow());
  else if (status == F::STATUS_BAD_RELOC)
    mandrel_error_at_location(relinfo, relnum, r_offset,
                              "unexpected opcode while processing relocation %s", name.c_str());
}

#define MANDREL_INSTANTIATE_ARM_RELOC(big_endian)                                              \
  template void Target_arm<big_endian>::scan_relocs(                                          \
      Symbol_table *, Layout *, Sized_relobj_file<32, big_endian> *, unsigned int,             \
      unsigned int, const unsigned char *, size_t, Output_section *, bool, size_t,             \
      const unsigned char *);                                                                 \
  template void Target_arm<big_endian>::Scan::check_non_pic(Relobj *, unsigned int,           \
                                                                  const Symbol *);             \
  template bool Target_arm<big_endian>::Scan::exidx_reloc_refused(Relobj *, Output_section *,  \
                                                                  unsigned int);               \
  template bool Target_arm<big_endian>::Scan::reloc_needs_plt_for_ifunc(                      \
      Sized_relobj_file<32, big_endian> *, unsigned int);                                     \
  template bool Target_arm<big_endian>::Scan::symbol_needs_plt_entry(const Symbol *);         \
  template void Target_arm<big_endian>::Scan::local(                                          \
      Symbol_table *, Layout *, Target_arm *, Sized_relobj_file<32, big_endian> *,             \
      unsigned int, Output_section *, const unsigned char *, unsigned int,                     \
      const vadeda::Sym<32, big_endian> &, bool);                                             \
  template void Target_arm<big_endian>::Scan::global(                                         \
      Symbol_table *, Layout *, Target_arm *, Sized_relobj_file<32, big_endian> *,             \
      unsigned int, Output_section *, const unsigned char *, unsigned int, Symbol *);          \
  template void Target_arm<big_endian>::relocate_section(                                     \
      const Relocate_info<32, big_endian> *, unsigned int, const unsigned char *, size_t,      \
      Output_section *, bool, unsigned char *, Address, section_size_type,                     \
      const Reloc_symbol_changes *);                                                          \
  template bool Target_arm<big_endian>::Relocate::should_apply_static_reloc(                  \
      const Sized_symbol<32> *, unsigned int, bool, Output_section *);                        \
  template bool Target_arm<big_endian>::Relocate::relocate(                                   \
      const Relocate_info<32, big_endian> *, unsigned int, Target_arm *, Output_section *,     \
      size_t, const unsigned char *, const Sized_symbol<32> *, const Symbol_value<32> *,       \
      unsigned char *, Address, section_size_type);                                            \
  template void Target_arm<big_endian>::relocate_special_relocatable(                         \
      const Relocate_info<32, big_endian> *, const unsigned char *, size_t, Output_section *,   \
      Offset, unsigned char *, section_size_type, unsigned char *);
MANDREL_INSTANTIATE_ARM_RELOC(false)
MANDREL_INSTANTIATE_ARM_RELOC(true)
#undef MANDREL_INSTANTIATE_ARM_RELOC

}  // namespace mandrel
