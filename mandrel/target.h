// The interface through which the linker asks CPU-specific questions: one
// target object per link, made by its selector.
#ifndef MANDREL_TARGET_H
#define MANDREL_TARGET_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/fileread.h"
#include "mandrel/output-data.h"
#include "vadeda/vadeda.h"

namespace mandrel {

class Input_file;
class Layout;
class Object;
class Output_data;
class Output_data_dynamic;
class Output_data_got_base;
class Output_section;
class Relobj;
class Symbol;
class Symbol_table;
class Task;
class Input_objects;
template <int size>
class Sized_symbol;
template <int size, bool big_endian>
class Sized_relobj;

// Where a function's code lies, as a function symbol gives it.
struct Symbol_location {
  Object *object;
  unsigned int shndx;
  off_t offset;
};

class Target {
 public:
  struct Target_info {
    int size;
    bool is_big_endian;
    vadeda::EM machine_code;
    bool has_make_symbol;
    bool has_resolve;
    bool has_code_fill;
    bool is_default_stack_executable;
    bool can_icf_inline_merge_sections;
    char wrap_char;
    const char *dynamic_linker;
    uint64_t default_text_segment_address;
    uint64_t abi_pagesize;
    uint64_t common_pagesize;
    bool isolate_execinstr;
    uint64_t rosegment_gap;
    vadeda::Elf_Half small_common_shndx;
    vadeda::Elf_Half large_common_shndx;
    vadeda::Elf_Xword small_common_section_flags;
    vadeda::Elf_Xword large_common_section_flags;
    const char *attributes_section;
    const char *attributes_vendor;
    const char *entry_symbol_name;
    const int hash_entry_size;
  };

  virtual ~Target() = default;
  Target(const Target &) = delete;
  Target &operator=(const Target &) = delete;

  int get_size() const { return pti_->size; }
  // The GOT and PLT as an incremental-mode link records them; a target
  // without them records none.
  virtual unsigned int got_entry_count() const { return 0; }
  virtual unsigned int plt_entry_count() const { return 0; }
  virtual unsigned int first_plt_entry_offset() const { return 0; }
  virtual unsigned int plt_entry_size() const { return 0; }
  // Whether the target provides the operations that update a previous
  // output in place.
  virtual bool supports_incremental_update() const { return false; }
  // The type of the symbol's GOT entry that an update reads when it
  // applies a recorded relocation of type r_type again, or -1U when that
  // relocation reads none; so the check of a base knows which recorded
  // relocations need their symbol's recorded GOT entry.
  unsigned int update_reloc_got_type(unsigned int r_type) const {
    return do_update_reloc_got_type(r_type);
  }
  bool is_big_endian() const { return pti_->is_big_endian; }
  vadeda::EM machine_code() const { return pti_->machine_code; }
  bool has_make_symbol() const { return pti_->has_make_symbol; }
  bool has_resolve() const { return pti_->has_resolve; }
  bool has_code_fill() const { return pti_->has_code_fill; }
  bool is_default_stack_executable() const { return pti_->is_default_stack_executable; }
  bool can_icf_inline_merge_sections() const { return pti_->can_icf_inline_merge_sections; }
  char wrap_char() const { return pti_->wrap_char; }
  const char *dynamic_linker() const { return pti_->dynamic_linker; }
  uint64_t default_text_segment_address() const { return pti_->default_text_segment_address; }
  uint64_t abi_pagesize() const;
  uint64_t common_pagesize() const;
  bool isolate_execinstr() const { return pti_->isolate_execinstr; }
  uint64_t rosegment_gap() const { return pti_->rosegment_gap; }
  const char *attributes_section() const { return pti_->attributes_section; }
  const char *attributes_vendor() const { return pti_->attributes_vendor; }
  const char *entry_symbol_name() const { return pti_->entry_symbol_name; }
  int hash_entry_size() const { return pti_->hash_entry_size; }
  unsigned int small_common_shndx() const { return pti_->small_common_shndx; }
  unsigned int large_common_shndx() const { return pti_->large_common_shndx; }
  vadeda::Elf_Xword small_common_section_flags() const { return pti_->small_common_section_flags; }
  vadeda::Elf_Xword large_common_section_flags() const { return pti_->large_common_section_flags; }
  bool is_attributes_section(const char *name) const;
  uint32_t processor_specific_flags() const { return processor_specific_flags_; }
  bool are_processor_specific_flags_set() const { return are_processor_specific_flags_set_; }
  vadeda::ELFOSABI osabi() const { return osabi_; }
  void set_osabi(vadeda::ELFOSABI osabi) { osabi_ = osabi; }

  virtual bool section_may_have_icf_unsafe_pointers(const char *section_name) const {
    return do_section_may_have_icf_unsafe_pointers(section_name);
  }
  void new_output_section(Output_section *os) const { do_new_output_section(os); }
  // The order that the target's links give an output section it makes
  // itself (its GOT, its PLT), for an update that makes the section again
  // from the previous output before the target adds to it; ORDER_INVALID
  // for a name whose order the layout knows.
  Output_section_order own_section_order(const char *name) const {
    return do_own_section_order(name);
  }
  std::string code_fill(size_t length) const { return do_code_fill(length); }
  bool is_defined_by_abi(const Symbol *sym) const { return do_is_defined_by_abi(sym); }
  bool is_local_label_name(const char *name) const { return do_is_local_label_name(name); }
  bool can_check_for_function_pointers() const { return do_can_check_for_function_pointers(); }
  // Under --debug=relaxation every target counts as relaxing.
  bool may_relax() const;
  // Asked after each address pass; true asks for another pass (from 1).
  bool relax(int pass, const Input_objects *input_objects, Symbol_table *symtab, Layout *layout,
             const Task *task) {
    return do_relax(pass, input_objects, symtab, layout, task);
  }

  // What output relocations and GOT entries ask of the back end when they
  // are written.
  unsigned int reloc_symbol_index(void *arg, unsigned int type) const {
    return do_reloc_symbol_index(arg, type);
  }
  uint64_t reloc_addend(void *arg, unsigned int type, uint64_t addend) const {
    return do_reloc_addend(arg, type, addend);
  }
  uint64_t plt_address_for_global(const Symbol *sym) const {
    return do_plt_address_for_global(sym);
  }
  uint64_t plt_address_for_local(const Relobj *relobj, unsigned int symndx) const {
    return do_plt_address_for_local(relobj, symndx);
  }
  int64_t tls_offset_for_local(const Relobj *object, unsigned int symndx,
                               unsigned int got_indx) const {
    return do_tls_offset_for_local(object, symndx, got_indx);
  }
  int64_t tls_offset_for_global(Symbol *gsym, unsigned int got_indx) const {
    return do_tls_offset_for_global(gsym, got_indx);
  }
  void select_as_default_target() { do_select_as_default_target(); }
  void define_standard_symbols(Symbol_table *symtab, Layout *layout) {
    do_define_standard_symbols(symtab, layout);
  }
  bool should_include_section(vadeda::Elf_Word sh_type) const {
    return do_should_include_section(sh_type);
  }
  // Split stacks: whether a relocation calls code built without them, and
  // the rewrite of a split-stack function that makes such calls.
  void function_location(Symbol_location *loc) const { do_function_location(loc); }
  // Garbage collection: a symbol made a root may keep more than its own
  // section alive (a function descriptor keeps its code).
  void gc_mark_symbol(Symbol_table *symtab, Symbol *sym) const { do_gc_mark_symbol(symtab, sym); }
  // The code range an unwind entry of linker-made code covers; by default
  // the whole of that data.
  void plt_fde_location(const Output_data *plt, const unsigned char *fde, uint64_t *address,
                        off_t *len) const {
    do_plt_fde_location(plt, fde, address, len);
  }
  bool is_call_to_non_split(const Symbol *sym, const unsigned char *preloc,
                            const unsigned char *view, section_size_type view_size) const {
    return do_is_call_to_non_split(sym, preloc, view, view_size);
  }
  void calls_non_split(Relobj *object, unsigned int shndx, section_offset_type fnoffset,
                       section_size_type fnsize, const unsigned char *prelocs, size_t reloc_count,
                       unsigned char *view, section_size_type view_size, std::string *from,
                       std::string *to) const {
    do_calls_non_split(object, shndx, fnoffset, fnsize, prelocs, reloc_count, view, view_size,
                       from, to);
  }
  // Build attributes: the value kinds of a processor-vendor tag, and the tag
  // written at each position 4 to 70.
  int attribute_arg_type(int tag) const { return do_attribute_arg_type(tag); }
  int attributes_order(int num) const { return do_attributes_order(num); }
  // The back end's last word on its sections before addresses are fixed.
  void finalize_sections(Layout *layout, const Input_objects *input_objects,
                         Symbol_table *symtab) {
    do_finalize_sections(layout, input_objects, symtab);
  }
  // The back end's last word on the finished file header of `len` bytes.
  void adjust_elf_header(unsigned char *view, int len) const { do_adjust_elf_header(view, len); }
  // The data DT_PLTGOT points at when it is not the ".got.plt" section.
  const Output_data *dynamic_pltgot() const { return do_dynamic_pltgot(); }
  // A new output section; back ends may make their own kind.
  Output_section *make_output_section(const char *name, vadeda::Elf_Word type,
                                      vadeda::Elf_Xword flags) const {
    return do_make_output_section(name, type, flags);
  }
  // The back end's own entries of .dynamic.
  void dynamic_tags(Output_data_dynamic *odyn) const { do_dynamic_tags(odyn); }
  // The value of a .dynamic entry the back end added as its own, asked
  // when .dynamic is written.
  uint64_t dynamic_tag_custom_value(int64_t tag) const { return do_dynamic_tag_custom_value(tag); }
  // The global dynamic symbols, which the back end may reorder before they
  // are numbered from first_index.
  void order_dynamic_symbols(std::vector<Symbol *> *globals, unsigned int first_index) {
    do_order_dynamic_symbols(globals, first_index);
  }
  // A dynamic symbol's value when the back end gives it one (true).
  bool dynsym_value(const Symbol *sym, uint64_t *value) const {
    return do_dynsym_value(sym, value);
  }
  // The back end's last word on a written dynamic symbol record.
  void adjust_dyn_symbol(const Symbol *sym, unsigned char *view) const {
    do_adjust_dyn_symbol(sym, view);
  }
  // Whether the target's loader resolves indirect functions; elsewhere a
  // definition of one is refused.
  bool supports_ifunc() const { return do_supports_ifunc(); }
  // Whether an IFUNC of the output that nothing preempts is, to other
  // modules, a plain function at its PLT entry (the address the output
  // takes for it), rather than an IFUNC the loader resolves for them.
  bool ifunc_exported_at_plt_entry() const { return do_ifunc_exported_at_plt_entry(); }
  // The PLT entry of an indirect function of this output that other
  // modules refer to when its own output made none: other modules take
  // that entry as its address.
  void make_ifunc_plt_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
    do_make_ifunc_plt_entry(symtab, layout, gsym);
  }
  // The back end's own output name for an input section, or null.
  const char *output_section_name(const Relobj *relobj, const char *name, size_t *plen) const {
    return do_output_section_name(relobj, name, plen);
  }

  // The object factory for a file of the given class and byte order.
  template <int size, bool big_endian>
  Object *make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                          const vadeda::Ehdr<size, big_endian> &ehdr);

 protected:
  explicit Target(const Target_info *pti) : pti_(pti) {}

  virtual void do_new_output_section(Output_section *) const {}
  virtual Output_section_order do_own_section_order(const char *) const { return ORDER_INVALID; }
  virtual unsigned int do_update_reloc_got_type(unsigned int) const { return -1U; }
  virtual std::string do_code_fill(size_t) const;
  virtual bool do_is_defined_by_abi(const Symbol *) const { return false; }
  virtual bool do_is_local_label_name(const char *name) const;
  virtual bool do_can_check_for_function_pointers() const { return false; }
  virtual bool do_section_may_have_icf_unsafe_pointers(const char *section_name) const;
  virtual Object *do_make_elf_object(const std::string &, Input_file *, off_t,
                                     const vadeda::Ehdr<32, false> &);
  virtual Object *do_make_elf_object(const std::string &, Input_file *, off_t,
                                     const vadeda::Ehdr<32, true> &);
  virtual Object *do_make_elf_object(const std::string &, Input_file *, off_t,
                                     const vadeda::Ehdr<64, false> &);
  virtual Object *do_make_elf_object(const std::string &, Input_file *, off_t,
                                     const vadeda::Ehdr<64, true> &);
  virtual bool do_may_relax() const;
  virtual bool do_relax(int, const Input_objects *, Symbol_table *, Layout *, const Task *) {
    return false;
  }
  virtual unsigned int do_reloc_symbol_index(void *, unsigned int) const;
  virtual uint64_t do_reloc_addend(void *, unsigned int, uint64_t) const;
  virtual uint64_t do_plt_address_for_global(const Symbol *) const;
  virtual uint64_t do_plt_address_for_local(const Relobj *, unsigned int) const;
  virtual int64_t do_tls_offset_for_local(const Relobj *, unsigned int, unsigned int) const;
  virtual int64_t do_tls_offset_for_global(Symbol *, unsigned int) const;
  virtual void do_select_as_default_target() {}
  virtual void do_define_standard_symbols(Symbol_table *, Layout *) {}
  virtual bool do_should_include_section(vadeda::Elf_Word) const { return true; }
  virtual void do_function_location(Symbol_location *) const {}
  virtual void do_gc_mark_symbol(Symbol_table *, Symbol *) const {}
  virtual void do_plt_fde_location(const Output_data *plt, const unsigned char *fde,
                                   uint64_t *address, off_t *len) const;
  virtual bool do_is_call_to_non_split(const Symbol *sym, const unsigned char *,
                                       const unsigned char *, section_size_type) const;
  virtual void do_calls_non_split(Relobj *object, unsigned int, section_offset_type,
                                  section_size_type, const unsigned char *, size_t,
                                  unsigned char *, section_size_type, std::string *,
                                  std::string *) const;
  virtual int do_attribute_arg_type(int) const;
  virtual int do_attributes_order(int num) const { return num; }
  virtual void do_finalize_sections(Layout *, const Input_objects *, Symbol_table *) {}
  virtual void do_adjust_elf_header(unsigned char *, int) const {}
  virtual const Output_data *do_dynamic_pltgot() const { return nullptr; }
  virtual Output_section *do_make_output_section(const char *name, vadeda::Elf_Word type,
                                                 vadeda::Elf_Xword flags) const;
  virtual const char *do_output_section_name(const Relobj *, const char *, size_t *) const {
    return nullptr;
  }
  virtual void do_dynamic_tags(Output_data_dynamic *) const {}
  virtual uint64_t do_dynamic_tag_custom_value(int64_t) const { return 0; }
  virtual void do_order_dynamic_symbols(std::vector<Symbol *> *, unsigned int) {}
  virtual bool do_dynsym_value(const Symbol *, uint64_t *) const { return false; }
  virtual void do_adjust_dyn_symbol(const Symbol *, unsigned char *) const {}
  virtual bool do_supports_ifunc() const { return true; }
  virtual bool do_ifunc_exported_at_plt_entry() const { return true; }
  // A target without indirect functions (MIPS refuses them) makes none.
  virtual void do_make_ifunc_plt_entry(Symbol_table *, Layout *, Symbol *) {}

  void set_processor_specific_flags(uint32_t flags) {
    processor_specific_flags_ = flags;
    are_processor_specific_flags_set_ = true;
  }
  static bool match_view(const unsigned char *view, size_t view_size, size_t offset,
                         const char *bytes, size_t len);
  void set_view_to_nop(unsigned char *view, size_t view_size, off_t offset, size_t len) const;

 private:
  template <int size, bool big_endian>
  Object *do_make_elf_object_implementation(const std::string &, Input_file *, off_t,
                                            const vadeda::Ehdr<size, big_endian> &);

  const Target_info *pti_;
  uint32_t processor_specific_flags_ = 0;
  bool are_processor_specific_flags_set_ = false;
  vadeda::ELFOSABI osabi_ = vadeda::ELFOSABI_NONE;
};

class Relocatable_relocs;
class Reloc_symbol_changes;
template <int size, bool big_endian>
class Sized_relobj_file;
template <int size, bool big_endian>
struct Relocate_info;

template <int size, bool big_endian>
class Sized_target : public Target {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename vadeda::Elf_types<size>::Elf_Off Offset;
  typedef typename vadeda::Elf_types<size>::Elf_Swxword Addend;

  // The relocation passes over one relocation section of an object.
  virtual void gc_process_relocs(Symbol_table *symtab, Layout *layout,
                                 Sized_relobj_file<size, big_endian> *object,
                                 unsigned int data_shndx, unsigned int sh_type,
                                 const unsigned char *prelocs, size_t reloc_count,
                                 Output_section *output_section,
                                 bool needs_special_offset_handling, size_t local_symbol_count,
                                 const unsigned char *plocal_symbols) = 0;
  virtual void scan_relocs(Symbol_table *symtab, Layout *layout,
                           Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                           unsigned int sh_type, const unsigned char *prelocs,
                           size_t reloc_count, Output_section *output_section,
                           bool needs_special_offset_handling, size_t local_symbol_count,
                           const unsigned char *plocal_symbols) = 0;
  virtual void relocate_section(const Relocate_info<size, big_endian> *relinfo,
                                unsigned int sh_type, const unsigned char *prelocs,
                                size_t reloc_count, Output_section *output_section,
                                bool needs_special_offset_handling, unsigned char *view,
                                Address view_address, section_size_type view_size,
                                const Reloc_symbol_changes *reloc_symbol_changes) = 0;
  virtual void scan_relocatable_relocs(Symbol_table *symtab, Layout *layout,
                                       Sized_relobj_file<size, big_endian> *object,
                                       unsigned int data_shndx, unsigned int sh_type,
                                       const unsigned char *prelocs, size_t reloc_count,
                                       Output_section *output_section,
                                       bool needs_special_offset_handling,
                                       size_t local_symbol_count,
                                       const unsigned char *plocal_symbols,
                                       Relocatable_relocs *rr) = 0;
  virtual void emit_relocs_scan(Symbol_table *symtab, Layout *layout,
                                Sized_relobj_file<size, big_endian> *object,
                                unsigned int data_shndx, unsigned int sh_type,
                                const unsigned char *prelocs, size_t reloc_count,
                                Output_section *output_section,
                                bool needs_special_offset_handling, size_t local_symbol_count,
                                const unsigned char *plocal_symbols, Relocatable_relocs *rr) = 0;
  virtual void relocate_relocs(const Relocate_info<size, big_endian> *relinfo,
                               unsigned int sh_type, const unsigned char *prelocs,
                               size_t reloc_count, Output_section *output_section,
                               Offset offset_in_output_section, unsigned char *view,
                               Address view_address, section_size_type view_size,
                               unsigned char *reloc_view, section_size_type reloc_view_size) = 0;
  // One relocation outside a relocation section.
  virtual void apply_relocation(const Relocate_info<size, big_endian> *relinfo, Address r_offset,
                                unsigned int r_type, Addend r_addend, const Symbol *gsym,
                                unsigned char *view, Address address,
                                section_size_type view_size);

  // An incremental update's GOT and PLT, re-created at the previous
  // output's entry counts, and the entries that stay where they were; only
  // targets that update a previous output provide them.
  virtual Output_data_got_base *init_got_plt_for_update(Symbol_table *symtab, Layout *layout,
                                                        unsigned int got_count,
                                                        unsigned int plt_count);
  virtual void reserve_local_got_entry(unsigned int got_index,
                                       Sized_relobj<size, big_endian> *object,
                                       unsigned int r_sym, unsigned int got_type);
  virtual void reserve_global_got_entry(unsigned int got_index, Symbol *gsym,
                                        unsigned int got_type);
  virtual void register_global_plt_entry(Symbol_table *symtab, Layout *layout,
                                         unsigned int plt_index, Symbol *gsym);
  // A copy relocation of an unchanged shared library, made again (with
  // the dynamic relocation section, when the previous output's GOT and PLT
  // did not make it).
  virtual void emit_copy_reloc(Symbol_table *symtab, Layout *layout, Symbol *sym,
                               Output_section *os, off_t offset);

  // A back end with its own symbol records: the record of a new global
  // symbol of an input, made at `place`, or none to keep no symbol for it;
  // their size, and one made in place in the symbol table's storage.
  virtual Sized_symbol<size> *make_symbol(const char *name, vadeda::STT type, Object *object,
                                          unsigned int shndx, uint64_t value, void *place);
  virtual size_t symbol_record_size() const;
  virtual Sized_symbol<size> *make_symbol_at(void *place);
  virtual unsigned int got_entry_size() const { return size / 8; }
  unsigned int get_r_sym(const unsigned char *preloc) const;

 protected:
  explicit Sized_target(const Target_info *pti);
};

template <int size, bool big_endian>
inline Object *Target::make_elf_object(const std::string &name, Input_file *input_file,
                                       off_t offset, const vadeda::Ehdr<size, big_endian> &ehdr) {
  return do_make_elf_object(name, input_file, offset, ehdr);
}

}  // namespace mandrel

#endif
