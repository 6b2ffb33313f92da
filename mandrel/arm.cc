// The 32-bit ARM back end, both byte orders and the NaCl variant: the
// target and its selectors, the objects and output sections it makes, and
// the end of layout.  Input objects are in arm-object.cc, the GOT and PLT
// in arm-plt-got.cc, the relaxation passes with their stubs in
// arm-relax.cc, the exception-index rebuild in arm-exidx.cc, the attribute
// merge in arm-attributes.cc, and the relocation scan and application in
// arm-reloc.cc.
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
const Target::Target_info Target_arm<big_endian>::arm_info = {
    32, big_endian, vadeda::EM_ARM, false, false, false, true, false, '\0',
    "/usr/lib/libc.so.1", 0x8000, 0x1000, 0x1000, false, 0, 0, 0, 0, 0, ".ARM.attributes",
    "aeabi", "_start", 32,
};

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
void Target_arm<big_endian>::do_finalize_sections(Layout *layout,
                                                  const Input_objects *input_objects,
                                                  Symbol_table *symtab) {
  bool merged_any = false;
  // One input's flags, then its attributes.
  auto merge = [&](const std::string &name, uint32_t flags,
                   const Attributes_section_data *attributes) {
    if (this->are_processor_specific_flags_set())
      merge_processor_specific_flags(name, flags);
    else if (flags != 0)
      this->set_processor_specific_flags(flags & EF_ARM_EABIMASK);
    merge_object_attributes(name.c_str(), attributes);
    merged_any = true;
  };
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    Arm_relobj<big_endian> *arm_relobj = Arm_relobj<big_endian>::as_arm_relobj(*p);
    if (!arm_relobj->merge_flags_and_attributes()) continue;
    merge(arm_relobj->name(), arm_relobj->processor_specific_flags(),
          arm_relobj->attributes_section_data());
  }
  // A shared library's code runs with the output's: its flags and
  // attributes are merged as an object's are.
  for (auto p = input_objects->dynobj_begin(); p != input_objects->dynobj_end(); ++p)
    if (const Arm_dynobj<big_endian> *dynobj = dynamic_cast<Arm_dynobj<big_endian> *>(*p))
      merge(dynobj->name(), dynobj->processor_specific_flags(),
            dynobj->attributes_section_data());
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
      (exidx->flags() & vadeda::SHF_ALLOC) != 0 &&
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

template class Target_arm<false>;
template class Target_arm<true>;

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
