// The classes of the ARM back end that its sources share: its output
// section, target, GOT and PLT; the input objects are in arm-object.h.  The
// target's members are defined in the source of what they do: arm.cc the
// set-up and the end of layout, arm-plt-got.cc the GOT and PLT, arm-relax.cc
// the stubs, arm-exidx.cc the exception-index rebuild, arm-attributes.cc the
// attribute merge and arm-reloc.cc the relocations.
#ifndef MANDREL_ARM_TARGET_H
#define MANDREL_ARM_TARGET_H

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "mandrel/arm-exidx.h"
#include "mandrel/arm-object.h"
#include "mandrel/arm-reloc-property.h"
#include "mandrel/arm-stub-table.h"
#include "mandrel/arm-relocate-functions.h"
#include "mandrel/arm-stubs.h"
#include "mandrel/arm.h"
#include "mandrel/attributes.h"
#include "mandrel/copy-relocs.h"
#include "mandrel/defstd.h"
#include "mandrel/dynobj.h"
#include "mandrel/fileread.h"
#include "mandrel/gc.h"
#include "mandrel/layout.h"
#include "mandrel/nacl.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace mandrel {

// The one property table of the process, made when an ARM target becomes
// the link's target.
extern Arm_reloc_property_table *arm_reloc_property_table;

const unsigned int SHT_ARM_EXIDX = 0x70000001;
const unsigned int SHT_ARM_ATTRIBUTES = 0x70000003;
const unsigned int PT_ARM_EXIDX = 0x70000001;
const unsigned int STT_ARM_TFUNC = 13;
const uint32_t EF_ARM_EABIMASK = 0xff000000;
const uint32_t EF_ARM_EABI_UNKNOWN = 0;
const uint32_t EF_ARM_EABI_VER4 = 0x04000000;
const uint32_t EF_ARM_EABI_VER5 = 0x05000000;
const uint32_t EF_ARM_ABI_FLOAT_SOFT = 0x200;
const uint32_t EF_ARM_ABI_FLOAT_HARD = 0x400;
const unsigned char ELFOSABI_ARM = 97;
// The size of the thread control block before the static TLS block.
const uint32_t ARM_TCB_SIZE = 8;

// Output sections.  The exception-index table is kept in the address order
// of the text it describes, which the unwinder's binary search needs.
class Arm_output_section : public Output_section {
 public:
  Arm_output_section(const char *name, vadeda::Elf_Word type, vadeda::Elf_Xword flags)
      : Output_section(name, type, flags) {}

  void set_final_data_size() override {
    if (type() == SHT_ARM_EXIDX && !rebuilt_in_text_order_) order_by_text();
    Output_section::set_final_data_size();
  }
  // The relaxation rebuilt the table in text order, with what it merged
  // and added in place; nothing may sort it again.
  void set_rebuilt_in_text_order() { rebuilt_in_text_order_ = true; }

 private:
  bool rebuilt_in_text_order_ = false;

  void order_by_text() {
    struct Entry {
      uint64_t text_address;
      size_t index;
    };
    std::vector<Entry> entries;
    const Input_section_list &list = input_sections();
    entries.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const Input_section &p = list[i];
      if (!p.is_input_section()) continue;
      Relobj *object = p.relobj();
      const unsigned int shndx = p.shndx();
      uint64_t text_address = -1ULL;
      unsigned int link = object->section_link(shndx);
      if (link != 0 && link < object->shnum()) {
        Output_section *text = object->output_section(link);
        const uint64_t off = object->output_section_offset(link);
        // Text laid out after the table (a corrupt link) has no address yet.
        if (text != nullptr && off != -1ULL && text->is_address_valid())
          text_address = text->address() + off;
      }
      entries.push_back({text_address, i});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
      return a.text_address < b.text_address;
    });
    // An input section is in the list once, so its place in the sorted
    // entries is its position.
    for (size_t i = 0; i < entries.size(); ++i)
      const_cast<Input_section &>(list[entries[i].index])
          .set_section_order_index(static_cast<unsigned int>(i + 1));
    if (!entries.empty()) set_input_section_order_specified();
  }
};

// The target.

template <bool big_endian>
class Arm_output_data_got;
template <bool big_endian>
class Output_data_plt_arm;
template <bool big_endian>
class Target_arm : public Sized_target<32, big_endian> {
 public:
  typedef Output_data_reloc<vadeda::SHT_REL, true, 32, big_endian> Reloc_section;
  typedef Default_classify_reloc<vadeda::SHT_REL, 32, big_endian> Rel;
  typedef vadeda::Elf_types<32>::Elf_Addr Address;
  typedef typename Sized_target<32, big_endian>::Offset Offset;
  typedef Arm_relocate_functions<big_endian> Funcs;

  enum Got_type {
    GOT_TYPE_STANDARD = 0, GOT_TYPE_TLS_NOFFSET = 1, GOT_TYPE_TLS_OFFSET = 2,
    GOT_TYPE_TLS_PAIR = 3, GOT_TYPE_TLS_DESC = 4
  };

  explicit Target_arm(const Target::Target_info *info = &arm_info)
      : Sized_target<32, big_endian>(info) {}

  // The thread-local types, the local-exec and module-offset ones apart,
  // and the addresses that position-independent output leaves to a
  // dynamic relocation; the scan loop refuses them against anything else.
  static Reloc_symbol_need reloc_symbol_need(unsigned int r_type) {
    switch (r_type) {
      case R_ARM_ABS32:
      case R_ARM_ABS32_NOI:
      case R_ARM_GOT_BREL:
      case R_ARM_GOT_PREL:
        return Reloc_symbol_need::SYMBOL_IN_PIC;
      case R_ARM_TLS_GD32:
      case R_ARM_TLS_LDM32:
      case R_ARM_TLS_IE32:
      case R_ARM_TLS_IE12GP:
      case R_ARM_TLS_GOTDESC:
      case R_ARM_TLS_CALL:
      case R_ARM_TLS_DESCSEQ:
      case R_ARM_THM_TLS_CALL:
      case R_ARM_THM_TLS_DESCSEQ16:
      case R_ARM_THM_TLS_DESCSEQ32:
        return Reloc_symbol_need::TLS_SYMBOL;
      case R_ARM_TLS_LE32:
      case R_ARM_TLS_LE12:
        return Reloc_symbol_need::TLS_LOCAL_EXEC;
      case R_ARM_TLS_LDO32:
      case R_ARM_TLS_LDO12:
        return Reloc_symbol_need::TLS_MODULE_OFFSET;
      default:
        return Reloc_symbol_need::NONE;
    }
  }

  // The types that read the GOT's place or an entry the scan makes, which
  // a section that is not loaded never gets.
  static bool reloc_uses_got(unsigned int r_type) {
    switch (r_type) {
      case R_ARM_GOTOFF32:
      case R_ARM_GOTOFF12:
      case R_ARM_BASE_PREL:
      case R_ARM_BASE_ABS:
      case R_ARM_GOT_BREL:
      case R_ARM_GOT_ABS:
      case R_ARM_GOT_PREL:
      case R_ARM_GOT_BREL12:
      case R_ARM_TLS_GD32:
      case R_ARM_TLS_LDM32:
      case R_ARM_TLS_IE32:
      case R_ARM_TLS_IE12GP:
      case R_ARM_TLS_GOTDESC:
        return true;
      default:
        return false;
    }
  }

  // The relocation's name in the scan loop's messages, as the back end's
  // other messages name it.
  static std::string reloc_name(unsigned int r_type) {
    const Arm_reloc_property *property =
        r_type < 256 ? arm_reloc_properties()->get_reloc_property(r_type) : nullptr;
    return property != nullptr ? property->name() : std::string();
  }

  static Target_arm *default_target() {
    const Target &t = parameters->target();
    mandrel_assert(t.machine_code() == vadeda::EM_ARM && t.is_big_endian() == big_endian);
    return static_cast<Target_arm *>(const_cast<Target *>(&t));
  }

  // Relocation passes, over REL sections as i386's are; the relocatable ones with ARM's own
  // strategies below, where i386 takes the defaults.
  void gc_process_relocs(Symbol_table *symtab, Layout *layout,
                         Sized_relobj_file<32, big_endian> *object, unsigned int data_shndx,
                         unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                         Output_section *output_section, bool needs_special_offset_handling,
                         size_t local_symbol_count, const unsigned char *plocal_symbols) override {
    // The scan reports RELA sections.
    if (sh_type != vadeda::SHT_REL) return;
    mandrel::gc_process_relocs<32, big_endian, Target_arm, Scan, Rel>(
        symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols);
  }
  void scan_relocs(Symbol_table *symtab, Layout *layout, Sized_relobj_file<32, big_endian> *object,
                   unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
                   size_t reloc_count, Output_section *output_section,
                   bool needs_special_offset_handling, size_t local_symbol_count,
                   const unsigned char *plocal_symbols) override;
  void relocate_section(const Relocate_info<32, big_endian> *relinfo, unsigned int sh_type,
                        const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        unsigned char *view, Address view_address, section_size_type view_size,
                        const Reloc_symbol_changes *reloc_symbol_changes) override;

  // Relocatable output: REL records; a relocation against a section
  // symbol has its addend moved in the field itself.
  struct Classify_reloc : public Rel {
    static unsigned int get_size_for_reloc(unsigned int r_type, Relobj *object) {
      const Arm_reloc_property *p =
          arm_reloc_properties()->get_implemented_static_reloc_property(
              arm_real_reloc_type(r_type));
      if (p != nullptr) return static_cast<unsigned int>(p->size());
      object->error("unexpected %s in object file",
                    arm_reloc_properties()->reloc_name_in_error_message(r_type).c_str());
      return 0;
    }
  };
  // -r: a relocation against a section symbol whose addend is a plain
  // 32-bit word has it moved in place; the instruction fields are moved by
  // relocating them against the section's place (relocate_special).
  struct Scan_relocatable_relocs : public Default_scan_relocatable_relocs<Classify_reloc> {
    static Relocatable_relocs::Reloc_strategy local_section_strategy(unsigned int r_type,
                                                                     Relobj *object) {
      switch (arm_real_reloc_type(r_type)) {
        case R_ARM_NONE: case R_ARM_V4BX: case R_ARM_TLS_GOTDESC: case R_ARM_TLS_CALL:
        case R_ARM_TLS_DESCSEQ: case R_ARM_THM_TLS_CALL: case R_ARM_GOTRELAX:
        case R_ARM_GNU_VTENTRY: case R_ARM_GNU_VTINHERIT: case R_ARM_THM_TLS_DESCSEQ16:
        case R_ARM_THM_TLS_DESCSEQ32:
          return Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_0;
        case R_ARM_ABS32: case R_ARM_REL32: case R_ARM_SBREL32: case R_ARM_GOTOFF32:
        case R_ARM_BASE_PREL: case R_ARM_GOT_BREL: case R_ARM_BASE_ABS: case R_ARM_ABS32_NOI:
        case R_ARM_REL32_NOI: case R_ARM_PLT32_ABS: case R_ARM_GOT_ABS: case R_ARM_GOT_PREL:
        case R_ARM_TLS_GD32: case R_ARM_TLS_LDM32: case R_ARM_TLS_LDO32: case R_ARM_TLS_IE32:
        case R_ARM_TLS_LE32:
          return Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_4_UNALIGNED;
        default:
          // A type without a field of its own to adjust is reported here
          // and left out.
          if (Classify_reloc::get_size_for_reloc(r_type, object) == 0 &&
              arm_reloc_properties()->get_implemented_static_reloc_property(
                  arm_real_reloc_type(r_type)) == nullptr)
            return Relocatable_relocs::RELOC_DISCARD;
          return Relocatable_relocs::RELOC_SPECIAL;
      }
    }
  };
  static void relocate_special_relocatable(const Relocate_info<32, big_endian> *relinfo,
                                           const unsigned char *preloc, size_t relnum,
                                           Output_section *output_section,
                                           Offset offset_in_output_section, unsigned char *view,
                                           section_size_type view_size, unsigned char *pwrite);
  void scan_relocatable_relocs(Symbol_table *symtab, Layout *layout,
                               Sized_relobj_file<32, big_endian> *object, unsigned int data_shndx,
                               unsigned int sh_type, const unsigned char *prelocs,
                               size_t reloc_count, Output_section *output_section,
                               bool needs_special_offset_handling, size_t local_symbol_count,
                               const unsigned char *plocal_symbols,
                               Relocatable_relocs *rr) override {
    if (!rel_section_ok(object, sh_type)) return;
    mandrel::scan_relocatable_relocs<32, big_endian, Scan_relocatable_relocs, Classify_reloc>(
        symtab, layout, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  }
  void emit_relocs_scan(Symbol_table *symtab, Layout *layout,
                        Sized_relobj_file<32, big_endian> *object, unsigned int data_shndx,
                        unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        size_t local_symbol_count, const unsigned char *plocal_symbols,
                        Relocatable_relocs *rr) override {
    if (!rel_section_ok(object, sh_type)) return;
    mandrel::scan_relocatable_relocs<32, big_endian, Default_emit_relocs_strategy<Classify_reloc>,
                                     Classify_reloc>(
        symtab, layout, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  }
  void relocate_relocs(const Relocate_info<32, big_endian> *relinfo, unsigned int sh_type,
                       const unsigned char *prelocs, size_t reloc_count,
                       Output_section *output_section, Offset offset_in_output_section,
                       unsigned char *view, Address view_address, section_size_type view_size,
                       unsigned char *reloc_view, section_size_type reloc_view_size) override {
    if (sh_type != vadeda::SHT_REL) return;
    mandrel::relocate_relocs<32, big_endian, Classify_reloc>(
        relinfo, prelocs, reloc_count, output_section, offset_in_output_section, view,
        view_address, view_size, reloc_view, reloc_view_size, &relocate_special_relocatable);
  }

  // The architecture of the output, from its merged attributes.
  int cpu_arch() const {
    if (attributes_section_data_ == nullptr) return 0;
    const Object_attribute *a =
        attributes_section_data_->get_attribute(Object_attribute::OBJ_ATTR_PROC, 6);
    return a != nullptr ? a->int_value() : 0;
  }
  int cpu_arch_profile() const {
    if (attributes_section_data_ == nullptr) return 0;
    const Object_attribute *a =
        attributes_section_data_->get_attribute(Object_attribute::OBJ_ATTR_PROC, 7);
    return a != nullptr ? a->int_value() : 0;
  }
  bool may_use_v4t_interworking() const {
    const int arch = cpu_arch();
    return arch != 0 && arch != 1;
  }
  bool may_use_v5t_interworking() const {
    const int arch = cpu_arch();
    if (parameters->options().fix_arm1176())
      return arch == 8 || arch == 10 || arch == 11 || arch == 12 || arch == 13;
    return static_cast<unsigned int>(arch) > 2;
  }
  bool using_thumb2() const {
    const int arch = cpu_arch();
    return arch == 8 || arch >= 10;
  }
  bool using_thumb_only() const {
    const int arch = cpu_arch();
    if (arch == 11 || arch == 12) return true;
    return (arch == 10 || arch == 13) && cpu_arch_profile() == 'M';
  }
  bool may_use_arm_nop() const {
    const int arch = cpu_arch();
    return arch == 8 || arch == 9 || arch == 10 || arch == 13;
  }
  bool may_use_thumb2_nop() const {
    const int arch = cpu_arch();
    return arch == 8 || arch == 10 || arch == 13;
  }

  // The GOT, PLT and dynamic relocation sections, made on first need.
  Arm_output_data_got<big_endian> *got_section(Symbol_table *symtab, Layout *layout);
  Output_data_space *got_plt_section() const {
    mandrel_assert(got_plt_ != nullptr);
    return got_plt_;
  }
  Reloc_section *rel_dyn_section(Layout *layout);
  Reloc_section *rel_irelative_section(Layout *layout);
  void make_plt_section(Symbol_table *symtab, Layout *layout);
  void make_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym);
  void do_make_ifunc_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) override {
    make_plt_entry(symtab, layout, gsym);
  }
  void make_local_ifunc_plt_entry(Symbol_table *symtab, Layout *layout,
                                  Sized_relobj_file<32, big_endian> *relobj,
                                  unsigned int local_sym_index);
  unsigned int got_mod_index_entry(Symbol_table *symtab, Layout *layout,
                                   Sized_relobj_file<32, big_endian> *object);
  bool may_need_copy_reloc(Symbol *gsym) const {
    return gsym->type() != STT_ARM_TFUNC && gsym->may_need_copy_reloc();
  }
  void copy_reloc(Symbol_table *symtab, Layout *layout, Sized_relobj_file<32, big_endian> *object,
                  unsigned int shndx, Output_section *output_section, Symbol *sym,
                  unsigned int r_type, const unsigned char *reloc) {
    copy_relocs_.copy_reloc(symtab, layout, static_cast<Sized_symbol<32> *>(sym), object, shndx,
                            output_section, r_type, Rel::get_r_offset(reloc), 0,
                            rel_dyn_section(layout));
  }
  uint32_t got_size() const;
  Output_data_plt_arm<big_endian> *plt_section() const {
    mandrel_assert(plt_ != nullptr);
    return plt_;
  }
  unsigned int got_entry_count() const override;
  unsigned int plt_entry_count() const override;
  Arm_address got_origin() const { return static_cast<Arm_address>(got_plt_section()->address()); }
  // The address of the GOT word at OFFSET in the GOT proper.
  Arm_address got_entry_address(uint32_t offset) const {
    mandrel_assert(got_ != nullptr);
    return static_cast<Arm_address>(got_->address()) + offset;
  }

  // Where a branch is, for the lookup of its stub.
  struct Branch_site {
    const Target_arm *target;
    Output_section *output_section;
    const Symbol *gsym;
    Sized_relobj_file<32, big_endian> *object;
    unsigned int r_sym;
    const Relocate_info<32, big_endian> *relinfo;
    size_t relnum;
    off_t r_offset;
  };
  Stub_choice_context stub_choice_context() const {
    const General_options &options = parameters->options();
    return {options.output_is_position_independent() || options.pic_veneer(),
            may_use_v5t_interworking(), using_thumb2(), using_thumb_only()};
  }
  bool fix_cortex_a8() const { return fix_cortex_a8_; }
  // Rewrites the erratum branches of a section to go through their
  // veneers, after its relocations (view holds the section's bytes).
  void apply_cortex_a8_workaround(Arm_relobj<big_endian> *object, unsigned int shndx,
                                  unsigned char *view, Arm_address address,
                                  section_size_type view_size);

  // The field context of the branch operations.
  Arm_branch_context branch_context() const {
    Arm_branch_context ctx;
    ctx.relocatable = parameters->options().relocatable();
    ctx.may_use_blx = may_use_v5t_interworking();
    ctx.thumb2 = using_thumb2();
    ctx.arm_nop = may_use_arm_nop();
    ctx.thumb2_nop = may_use_thumb2_nop();
    ctx.find_stub = &Target_arm::find_branch_stub;
    ctx.arg = this;
    return ctx;
  }

  // The scanner of one relocation section.
  class Scan {
   public:
    void local(Symbol_table *symtab, Layout *layout, Target_arm *target,
               Sized_relobj_file<32, big_endian> *object, unsigned int data_shndx,
               Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
               const vadeda::Sym<32, big_endian> &lsym, bool is_discarded);
    void global(Symbol_table *symtab, Layout *layout, Target_arm *target,
                Sized_relobj_file<32, big_endian> *object, unsigned int data_shndx,
                Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
                Symbol *gsym);

    // What identical-code folding must treat as a function's address.
    // Everything but a branch may take an address.
    static bool possible_function_pointer_reloc(unsigned int r_type) {
      switch (arm_real_reloc_type(r_type)) {
        case R_ARM_PC24: case R_ARM_THM_CALL: case R_ARM_PLT32: case R_ARM_CALL:
        case R_ARM_JUMP24: case R_ARM_THM_JUMP24: case R_ARM_SBREL31: case R_ARM_PREL31:
        case R_ARM_THM_JUMP19: case R_ARM_THM_JUMP6: case R_ARM_THM_JUMP11: case R_ARM_THM_JUMP8:
          return false;
        default:
          return true;
      }
    }
    static bool local_reloc_may_be_function_pointer(unsigned int r_type) {
      return possible_function_pointer_reloc(r_type);
    }
    static bool global_reloc_may_be_function_pointer(unsigned int r_type, const Symbol *) {
      return possible_function_pointer_reloc(r_type);
    }

   private:
    void check_non_pic(Relobj *object, unsigned int r_type, const Symbol *gsym = nullptr);
    static bool exidx_reloc_refused(Relobj *object, Output_section *output_section,
                                    unsigned int r_type);
    static bool reloc_needs_plt_for_ifunc(Sized_relobj_file<32, big_endian> *object,
                                          unsigned int r_type);
    static bool symbol_needs_plt_entry(const Symbol *sym);
    Non_pic_report non_pic_;
  };

  // The applier of one relocation.
  class Relocate {
   public:
    static section_size_type field_size(unsigned int r_type) {
      const Arm_reloc_property *p =
          arm_reloc_properties()->get_reloc_property(arm_real_reloc_type(r_type));
      return p != nullptr ? p->size() : 0;
    }
    bool relocate(const Relocate_info<32, big_endian> *relinfo, unsigned int sh_type,
                  Target_arm *target, Output_section *output_section, size_t relnum,
                  const unsigned char *preloc, const Sized_symbol<32> *gsym,
                  const Symbol_value<32> *psymval, unsigned char *view, Address address,
                  section_size_type view_size);

   private:
    static bool should_apply_static_reloc(const Sized_symbol<32> *gsym, unsigned int r_type,
                                          bool is_32bit, Output_section *output_section);
    typename Funcs::Status relocate_tls(const Relocate_info<32, big_endian> *relinfo,
                                        Target_arm *target, size_t relnum,
                                        const unsigned char *preloc, unsigned int r_type,
                                        const Sized_symbol<32> *gsym,
                                        const Symbol_value<32> *psymval, unsigned char *view,
                                        Address address);
  };

 protected:
  void do_select_as_default_target() override {
    mandrel_assert(arm_reloc_property_table == nullptr);
    arm_reloc_property_table = new Arm_reloc_property_table();
  }
  bool do_is_defined_by_abi(const Symbol *sym) const override {
    return std::strcmp(sym->name(), "__tls_get_addr") == 0;
  }
  bool do_can_check_for_function_pointers() const override { return true; }
  // The value kinds of the processor vendor's tags: the names are strings,
  // Tag_compatibility is both, Tag_nodefaults has no default, and the
  // undefined tags from 33 on are strings when odd.
  int do_attribute_arg_type(int tag) const override {
    if (tag == Object_attribute::Tag_compatibility) return 3;
    if (tag == 64) return 5;
    if (tag == 4 || tag == 5) return 2;
    if (tag < 32) return 1;
    return (tag & 1) != 0 ? 2 : 1;
  }
  // Tag_conformance first and Tag_nodefaults next, then the others.
  int do_attributes_order(int num) const override {
    if (num == 4) return 67;
    if (num == 5) return 64;
    if (num >= 6 && num <= 65) return num - 2;
    if (num == 66 || num == 67) return num - 1;
    return num;
  }
  bool do_section_may_have_icf_unsafe_pointers(const char *name) const override {
    static const char *const prefixes[] = {".ARM.exidx",       ".ARM.extab",   ".rodata._ZTV",
                                           ".data.rel.ro._ZTV", ".rodata._ZTC", ".data.rel.ro._ZTC",
                                           ".eh_frame"};
    for (const char *p : prefixes)
      if (std::strncmp(name, p, std::strlen(p)) == 0) return false;
    return true;
  }
  Object *do_make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                             const vadeda::Ehdr<32, big_endian> &ehdr) override;
  uint64_t do_plt_address_for_global(const Symbol *gsym) const override;
  uint64_t do_plt_address_for_local(const Relobj *relobj, unsigned int symndx) const override;
  void do_finalize_sections(Layout *layout, const Input_objects *input_objects,
                            Symbol_table *symtab) override;
  void do_adjust_elf_header(unsigned char *view, int len) const override;
  const Output_data *do_dynamic_pltgot() const override { return got_plt_; }
  void do_define_standard_symbols(Symbol_table *symtab, Layout *layout) override;
  Output_section *do_make_output_section(const char *name, vadeda::Elf_Word type,
                                         vadeda::Elf_Xword flags) const override;
  virtual Output_data_plt_arm<big_endian> *do_make_data_plt(
      Layout *layout, Arm_output_data_got<big_endian> *got, Output_data_space *got_plt,
      Output_data_space *got_irelative);

 private:
  static bool rel_section_ok(Sized_relobj_file<32, big_endian> *object, unsigned int sh_type) {
    if (sh_type == vadeda::SHT_RELA) {
      mandrel_error("%s: unsupported RELA reloc section", object->name().c_str());
      return false;
    }
    return true;
  }
  static int find_branch_stub(const void *arg, unsigned int r_type, Arm_address location,
                              Arm_address symbol_value, int32_t addend, bool target_is_thumb,
                              Arm_branch_stub *stub);
  bool do_may_relax() const override { return !parameters->options().relocatable(); }
  bool do_relax(int pass, const Input_objects *input_objects, Symbol_table *symtab,
                Layout *layout, const Task *task) override;
  // Cuts one code section into stub groups, each with its table.
  void group_sections(Output_section *os, uint64_t group_size, bool stubs_always_after_branch);
  void scan_for_stubs(Arm_relobj<big_endian> *object, const Symbol_table *symtab);
  void fix_exidx_coverage(Layout *layout, const Input_objects *input_objects,
                          Arm_output_section *exidx, const Task *task);
  const Stub_table *stub_table_owned_by(const Relobj *object, unsigned int shndx) const;
  void scan_reloc_section_for_stubs(Arm_relobj<big_endian> *object, const Symbol_table *symtab,
                                    unsigned int data_shndx, Arm_address section_address,
                                    const unsigned char *prelocs, size_t reloc_count,
                                    const unsigned char *contents,
                                    section_size_type contents_size);
  void scan_reloc_for_stub(Arm_relobj<big_endian> *object, unsigned int data_shndx,
                           unsigned int r_type, const Symbol *gsym, unsigned int r_sym,
                           Arm_address value, bool value_is_thumb, int32_t addend,
                           Arm_address address);
  void scan_span_for_cortex_a8_erratum(Arm_relobj<big_endian> *object, unsigned int shndx,
                                       uint32_t span_start, uint32_t span_end,
                                       const unsigned char *contents, Arm_address address);
  // The stub kind a branch to destination needs, from the branch's
  // place and whether the destination is Thumb code.
  Stub_type stub_type_for(unsigned int r_type, Arm_address location, Arm_address destination,
                          bool target_is_thumb) const {
    return stub_type_for_reloc(stub_choice_context(), r_type, location, destination,
                               target_is_thumb);
  }
  void merge_processor_specific_flags(const std::string &name, uint32_t flags);
  void merge_object_attributes(const char *name, const Attributes_section_data *pasd);
  static void merge_unknown_attribute(const char *name, int tag, const Object_attribute &in,
                                      Object_attribute *out);

  static const Target::Target_info arm_info;

  Arm_output_data_got<big_endian> *got_ = nullptr;
  Output_data_plt_arm<big_endian> *plt_ = nullptr;
  Output_data_space *got_plt_ = nullptr;
  Output_data_space *got_irelative_ = nullptr;
  Reloc_section *rel_dyn_ = nullptr;
  Reloc_section *rel_irelative_ = nullptr;
  Copy_relocs<vadeda::SHT_REL, 32, big_endian> copy_relocs_{R_ARM_COPY, R_ARM_ABS32, &reloc_name};
  unsigned int got_mod_index_offset_ = -1U;
  std::unique_ptr<Attributes_section_data> attributes_section_data_;
  bool fix_cortex_a8_ = false;
  // Every stub table, in the order made (owned by its output section).
  std::vector<Stub_table *> stub_tables_;
  // The Thumb branches of the last scan whose first halfword ends a 4 KB
  // page, by address.
  struct Cortex_a8_reloc {
    const Arm_reloc_stub *reloc_stub;
    unsigned int r_type;
    Arm_address destination;
  };
  std::unordered_map<Arm_address, Cortex_a8_reloc> cortex_a8_relocs_info_;
  int relax_pass_ = 0;
};

// The GOT: the generic entries, and in a static link the TLS words that no
// dynamic loader fills.
template <bool big_endian>
class Arm_output_data_got : public Output_data_got<32, big_endian> {
 public:
  Arm_output_data_got(Symbol_table *symtab, Layout *layout)
      : symbol_table_(symtab), layout_(layout) {}

  void add_static_reloc(unsigned int got_offset, unsigned int r_type, Symbol *gsym) {
    static_relocs_.push_back({got_offset, r_type, gsym, nullptr, 0});
  }
  void add_static_reloc(unsigned int got_offset, unsigned int r_type,
                        Sized_relobj_file<32, big_endian> *relobj, unsigned int index) {
    static_relocs_.push_back({got_offset, r_type, nullptr, relobj, index});
  }
  void add_tls_gd32_with_static_reloc(unsigned int got_type, Symbol *gsym) {
    if (gsym->has_got_offset(got_type)) return;
    const unsigned int first = this->add_constant(1);
    gsym->set_got_offset(got_type, first);
    const unsigned int second = this->add_constant(0);
    add_static_reloc(second, R_ARM_TLS_DTPOFF32, gsym);
  }
  void add_tls_gd32_with_static_reloc(unsigned int got_type,
                                      Sized_relobj_file<32, big_endian> *relobj,
                                      unsigned int index) {
    if (relobj->local_has_got_offset(index, got_type)) return;
    const unsigned int first = this->add_constant(1);
    relobj->set_local_got_offset(index, got_type, first);
    const unsigned int second = this->add_constant(0);
    add_static_reloc(second, R_ARM_TLS_DTPOFF32, relobj, index);
  }

 protected:
  void do_write(Output_file *of) override;

 private:
  struct Static_reloc {
    unsigned int got_offset;
    unsigned int r_type;
    Symbol *symbol;
    Sized_relobj_file<32, big_endian> *relobj;
    unsigned int index;
  };
  Symbol_table *symbol_table_;
  Layout *layout_;
  std::vector<Static_reloc> static_relocs_;
};

// The PLT: the first entry, the ordinary entries, then the IRELATIVE ones.
template <bool big_endian>
class Output_data_plt_arm : public Output_section_data {
 public:
  typedef typename Target_arm<big_endian>::Reloc_section Reloc_section;

  Output_data_plt_arm(Layout *layout, uint64_t addralign, Arm_output_data_got<big_endian> *got,
                      Output_data_space *got_plt, Output_data_space *got_irelative)
      : Output_section_data(addralign), got_(got), got_plt_(got_plt),
        got_irelative_(got_irelative) {
    rel_ = new Reloc_section(false);
    layout->add_output_section_data(".rel.plt", vadeda::SHT_REL, vadeda::SHF_ALLOC, rel_,
                                    ORDER_DYNAMIC_PLT_RELOCS, false);
  }

  void add_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
    mandrel_assert(!gsym->has_plt_offset());
    const unsigned int e = get_plt_entry_size();
    if (gsym->type() == vadeda::STT_GNU_IFUNC && gsym->can_use_relative_reloc(false)) {
      irelative_data_vec_.push_back({static_cast<Sized_symbol<32> *>(gsym), nullptr, 0});
      gsym->set_plt_offset(irelative_count_ * e);
      ++irelative_count_;
      const unsigned int got_offset = reserve_word(got_irelative_);
      rel_irelative(symtab, layout)
          ->add_symbolless_global_addend(gsym, R_ARM_IRELATIVE, got_irelative_, got_offset, 0);
    } else {
      gsym->set_plt_offset(first_plt_entry_offset() + count_ * e);
      ++count_;
      const unsigned int got_offset = reserve_word(got_plt_);
      gsym->set_needs_dynsym_entry();
      rel_->add_global(gsym, R_ARM_JUMP_SLOT, got_plt_, got_offset, 0);
    }
  }
  unsigned int add_local_ifunc_entry(Symbol_table *symtab, Layout *layout,
                                     Sized_relobj_file<32, big_endian> *relobj,
                                     unsigned int local_sym_index) {
    irelative_data_vec_.push_back({nullptr, relobj, local_sym_index});
    const unsigned int plt_offset = irelative_count_ * get_plt_entry_size();
    ++irelative_count_;
    const unsigned int got_offset = reserve_word(got_irelative_);
    rel_irelative(symtab, layout)
        ->add_symbolless_local_addend(relobj, local_sym_index, R_ARM_IRELATIVE, got_irelative_,
                                      got_offset, 0);
    return plt_offset;
  }
  Reloc_section *rel_plt() const { return rel_; }
  Reloc_section *rel_irelative(Symbol_table *symtab, Layout *layout) {
    if (irelative_rel_ == nullptr) {
      irelative_rel_ = Target_arm<big_endian>::default_target()->rel_irelative_section(layout);
      if (parameters->doing_static_link()) {
        // The start-up code of a static program walks these relocations.
        symtab->define_in_output_data("__rel_iplt_start", nullptr, Symbol_table::PREDEFINED,
                                      irelative_rel_, 0, 0, vadeda::STT_NOTYPE,
                                      vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, false, true);
        symtab->define_in_output_data("__rel_iplt_end", nullptr, Symbol_table::PREDEFINED,
                                      irelative_rel_, 0, 0, vadeda::STT_NOTYPE,
                                      vadeda::STB_GLOBAL, vadeda::STV_HIDDEN, 0, true, true);
      }
    }
    return irelative_rel_;
  }
  bool has_irelative_section() const { return irelative_rel_ != nullptr; }
  unsigned int entry_count() const { return count_ + irelative_count_; }
  unsigned int first_plt_entry_offset() const { return do_first_plt_entry_offset(); }
  unsigned int get_plt_entry_size() const { return do_get_plt_entry_size(); }

  Arm_address address_for_global(const Symbol *gsym) const {
    uint64_t offset = 0;
    if (gsym->type() == vadeda::STT_GNU_IFUNC && gsym->can_use_relative_reloc(false))
      offset = first_plt_entry_offset() + count_ * get_plt_entry_size();
    return static_cast<Arm_address>(address() + offset + gsym->plt_offset());
  }
  Arm_address address_for_local(const Relobj *relobj, unsigned int r_sym) const {
    return static_cast<Arm_address>(address() + first_plt_entry_offset() +
                                    count_ * get_plt_entry_size() +
                                    relobj->local_plt_offset(r_sym));
  }

  void set_final_data_size() override {
    set_data_size(first_plt_entry_offset() +
                  static_cast<off_t>(count_ + irelative_count_) * get_plt_entry_size());
  }

 protected:
  virtual unsigned int do_first_plt_entry_offset() const = 0;
  virtual unsigned int do_get_plt_entry_size() const = 0;
  virtual void do_fill_first_plt_entry(unsigned char *pov, Arm_address got_address,
                                       Arm_address plt_address) = 0;
  virtual void do_fill_plt_entry(unsigned char *pov, Arm_address got_address,
                                 Arm_address plt_address, unsigned int got_offset,
                                 unsigned int plt_offset) = 0;

  void do_write(Output_file *of) override;
  void do_adjust_output_section(Output_section *os) override { os->set_entsize(0); }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** PLT");
  }

 private:
  static unsigned int reserve_word(Output_data_space *piece) {
    const unsigned int got_offset = static_cast<unsigned int>(piece->current_data_size());
    piece->set_current_data_size(got_offset + 4);
    return got_offset;
  }
  struct IRelative_data {
    Sized_symbol<32> *global;
    Sized_relobj_file<32, big_endian> *relobj;
    unsigned int index;
  };

  Reloc_section *rel_;
  Reloc_section *irelative_rel_ = nullptr;
  Arm_output_data_got<big_endian> *got_;
  Output_data_space *got_plt_;
  Output_data_space *got_irelative_;
  unsigned int count_ = 0;
  unsigned int irelative_count_ = 0;
  std::vector<IRelative_data> irelative_data_vec_;
};

// The standard first entry, and the short and long entries.
template <bool big_endian>
class Output_data_plt_arm_standard : public Output_data_plt_arm<big_endian> {
 public:
  using Output_data_plt_arm<big_endian>::Output_data_plt_arm;

 protected:
  unsigned int do_first_plt_entry_offset() const override { return 20; }
  void do_fill_first_plt_entry(unsigned char *pov, Arm_address got_address,
                               Arm_address plt_address) override {
    static const uint32_t first_plt_entry[4] = {0xe52de004, 0xe59fe004, 0xe08fe00e, 0xe5bef008};
    for (int i = 0; i < 4; ++i)
      Arm_relocate_functions<big_endian>::write32(pov + 4 * i, first_plt_entry[i]);
    Arm_relocate_functions<big_endian>::write32(pov + 16, got_address - plt_address - 16);
  }
};

template <bool big_endian>
class Output_data_plt_arm_short : public Output_data_plt_arm_standard<big_endian> {
 public:
  using Output_data_plt_arm_standard<big_endian>::Output_data_plt_arm_standard;

 protected:
  unsigned int do_get_plt_entry_size() const override { return 12; }
  void do_fill_plt_entry(unsigned char *pov, Arm_address got_address, Arm_address plt_address,
                         unsigned int got_offset, unsigned int plt_offset) override {
    const uint32_t offset = (got_address + got_offset) - (plt_address + plt_offset + 8);
    // The short entry adds at most 28 bits, forward only: a GOT behind the
    // PLT, or too far ahead, is said once, with its distance.
    if (offset > 0x0fffffff) {
      if (!reported_reach_) {
        const int32_t distance = static_cast<int32_t>(offset);
        mandrel_error("PLT entry at 0x%x is %s0x%x bytes from its GOT entry at 0x%x, beyond the "
                      "0 to 0x0fffffff that short PLT entries reach; try linking with --long-plt",
                      static_cast<unsigned int>(plt_address + plt_offset), distance < 0 ? "-" : "",
                      distance < 0 ? 0u - offset : offset,
                      static_cast<unsigned int>(got_address + got_offset));
        reported_reach_ = true;
      }
      return;
    }
    typedef Arm_relocate_functions<big_endian> F;
    F::write32(pov, 0xe28fc600 | ((offset >> 20) & 0xff));
    F::write32(pov + 4, 0xe28cca00 | ((offset >> 12) & 0xff));
    F::write32(pov + 8, 0xe5bcf000 | (offset & 0xfff));
  }

 private:
  bool reported_reach_ = false;
};

template <bool big_endian>
class Output_data_plt_arm_long : public Output_data_plt_arm_standard<big_endian> {
 public:
  using Output_data_plt_arm_standard<big_endian>::Output_data_plt_arm_standard;

 protected:
  unsigned int do_get_plt_entry_size() const override { return 16; }
  void do_fill_plt_entry(unsigned char *pov, Arm_address got_address, Arm_address plt_address,
                         unsigned int got_offset, unsigned int plt_offset) override {
    const uint32_t offset = (got_address + got_offset) - (plt_address + plt_offset + 8);
    typedef Arm_relocate_functions<big_endian> F;
    F::write32(pov, 0xe28fc200 | ((offset >> 28) & 0xf));
    F::write32(pov + 4, 0xe28cc600 | ((offset >> 20) & 0xff));
    F::write32(pov + 8, 0xe28cca00 | ((offset >> 12) & 0xff));
    F::write32(pov + 12, 0xe5bcf000 | (offset & 0xfff));
  }
};

// The NaCl PLT: bundles of 16 bytes, and every jump through a register
// masked to the sandbox first (in the common tail of the first entry).
template <bool big_endian>
class Output_data_plt_arm_nacl : public Output_data_plt_arm<big_endian> {
 public:
  using Output_data_plt_arm<big_endian>::Output_data_plt_arm;

  static uint32_t arm_movw_immediate(uint32_t value) {
    return 0xe300c000U | (value & 0xfff) | ((value & 0xf000) << 4);
  }
  static uint32_t arm_movt_immediate(uint32_t value) {
    return 0xe340c000U | ((value >> 16) & 0xfff) | ((value >> 28) << 16);
  }

 protected:
  unsigned int do_first_plt_entry_offset() const override { return 64; }
  unsigned int do_get_plt_entry_size() const override { return 16; }
  void do_fill_first_plt_entry(unsigned char *pov, Arm_address got_address,
                               Arm_address plt_address) override {
    typedef Arm_relocate_functions<big_endian> F;
    const uint32_t got_displacement = got_address - plt_address - 8;
    const uint32_t words[16] = {
        arm_movw_immediate(got_displacement), arm_movt_immediate(got_displacement),
        0xe08cc00f, 0xe52dc008, 0xe3ccc103, 0xe59cc000, 0xe3ccc13f, 0xe12fff1c,
        0xe320f000, 0xe320f000, 0xe320f000,
        0xe50dc004, 0xe3ccc103, 0xe59cc000, 0xe3ccc13f, 0xe12fff1c};
    for (int i = 0; i < 16; ++i) F::write32(pov + 4 * i, words[i]);
  }
  void do_fill_plt_entry(unsigned char *pov, Arm_address got_address, Arm_address plt_address,
                         unsigned int got_offset, unsigned int plt_offset) override {
    typedef Arm_relocate_functions<big_endian> F;
    const uint32_t got_displacement =
        (got_address + got_offset) - (plt_address + plt_offset + 16);
    // The branch back to the common tail at offset 44.
    const int64_t tail_displacement = 24 - static_cast<int64_t>(plt_offset);
    if (tail_displacement / 4 < -0xffffff || tail_displacement / 4 > 0xffffff)
      mandrel_error("PLT offset too large for the branch to its common tail");
    F::write32(pov, arm_movw_immediate(got_displacement));
    F::write32(pov + 4, arm_movt_immediate(got_displacement));
    F::write32(pov + 8, 0xe08cc00f);
    F::write32(pov + 12, 0xea000000U | ((static_cast<uint32_t>(tail_displacement) >> 2) &
                                        0x00ffffffU));
  }
};

}  // namespace mandrel

#endif
