// The GOT and PLT plumbing of the relocation scan's common cases, for the
// back ends whose dynamic relocations are RELA and whose target class
// gives got_section, rela_dyn_section, rela_irelative_section and
// make_plt_entry: the GOT entries of local and global symbols with their
// dynamic relocations (thread-local ones too), a local symbol's own
// dynamic relocation, a call's PLT entry, and the steps of an absolute
// reference to a global.  What the back end passes is its own: the
// relocation types and the choices where the back ends differ.
#ifndef MANDREL_GOT_PLT_TARGET_H
#define MANDREL_GOT_PLT_TARGET_H

#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/rela-target.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/update-got-plt.h"

namespace mandrel {

// A local IFUNC's PLT entry, made for the references of a type with the
// reference flags flags that reach the function through it.  Whether the
// symbol is an IFUNC.
template <typename Target_type, typename Relobj_type, typename Sym_type>
bool scan_local_ifunc_plt(Target_type *target, Symbol_table *symtab, Layout *layout,
                          Relobj_type *object, unsigned int r_sym, const Sym_type &lsym,
                          unsigned int r_type, int flags) {
  const bool is_ifunc = lsym.get_st_type() == vadeda::STT_GNU_IFUNC;
  if (is_ifunc && rela_reloc_needs_plt_for_ifunc(object, r_type, flags))
    target->make_local_ifunc_plt_entry(symtab, layout, object, r_sym);
  return is_ifunc;
}

// The same for a global IFUNC.
template <typename Target_type>
void scan_global_ifunc_plt(Target_type *target, Symbol_table *symtab, Layout *layout,
                           const Object *object, Symbol *gsym, unsigned int r_type, int flags) {
  if (gsym->type() == vadeda::STT_GNU_IFUNC &&
      rela_reloc_needs_plt_for_ifunc(object, r_type, flags) && !gsym->has_plt_offset())
    target->make_plt_entry(symtab, layout, gsym);
}

// A reference to _GLOBAL_OFFSET_TABLE_, which points into the GOT, makes
// the GOT.
template <typename Target_type>
void scan_global_offset_table_reference(Target_type *target, Symbol_table *symtab,
                                        Layout *layout, const Symbol *gsym) {
  if (!target->has_got_section() && std::strcmp(gsym->name(), "_GLOBAL_OFFSET_TABLE_") == 0)
    target->got_section(symtab, layout);
}

// Whether a local symbol is absolute: its value does not move with the
// module, so a word or GOT entry holding it takes no dynamic relocation.
template <typename Relobj_type>
bool local_is_absolute(const Relobj_type *object, unsigned int r_sym) {
  bool is_ordinary;
  const unsigned int shndx = object->local_symbol(r_sym)->input_shndx(&is_ordinary);
  return !is_ordinary && shndx == vadeda::SHN_ABS;
}

// A local symbol's GOT entry of got_type, made once; in
// position-independent output it is relocated by the module's base (an
// IFUNC's entry through its PLT entry) unless the symbol is absolute.
template <typename Target_type, typename Relobj_type>
void scan_local_got_entry(Target_type *target, Symbol_table *symtab, Layout *layout,
                          Relobj_type *object, unsigned int r_sym, unsigned int got_type,
                          bool is_ifunc, bool pic, unsigned int r_relative) {
  auto *got = target->got_section(symtab, layout);
  const bool is_new = is_ifunc ? got->add_local_plt(object, r_sym, got_type)
                               : got->add_local(object, r_sym, got_type);
  if (is_new && pic && !local_is_absolute(object, r_sym))
    target->rela_dyn_section(layout)->add_local_relative(
        object, r_sym, r_relative, got, object->local_got_offset(r_sym, got_type), 0, is_ifunc);
}

// The GOT pair of a local general-dynamic access: the module index that
// the loader fills and the offset in the module's block, which is known.
template <typename Target_type, typename Relobj_type, typename Sym_type>
void scan_local_tls_pair(Target_type *target, Symbol_table *symtab, Layout *layout,
                         Relobj_type *object, unsigned int r_sym, const Sym_type &lsym,
                         unsigned int got_type, unsigned int r_dtpmod) {
  const unsigned int shndx =
      local_symbol_shndx(object, r_sym, lsym, "local symbol %u has bad shndx %u");
  if (shndx == -1U) return;
  target->got_section(symtab, layout)
      ->add_local_pair_with_rel(object, r_sym, shndx, got_type,
                                target->rela_dyn_section(layout), r_dtpmod);
}

// Whether a global symbol's value is fixed when the module is linked,
// wherever the module is loaded: a final value, an object's absolute
// symbol, and a weak undefined symbol that binds in this module (hidden
// or protected, or any in an executable), which is 0 and names nothing
// another module could give.  An incremental link keeps the entry of an
// undefined one for an update that may define it.
inline bool global_value_is_link_constant(const Symbol *gsym) {
  if (gsym->final_value_is_known()) return true;
  if (gsym->is_from_dynobj()) return false;
  if (gsym->is_undefined())
    return gsym->is_weak_undefined() && !parameters->options().relocatable() &&
           !parameters->incremental() &&
           (gsym->visibility() != vadeda::STV_DEFAULT || !parameters->options().shared());
  return gsym->source() == Symbol::FROM_OBJECT && gsym->is_absolute();
}

// Whether a global symbol is a linker definition whose value the scan
// cannot yet tell absolute or placed in a section: a GOT entry of it is
// left to the loader through its dynamic symbol (a symbol made local has
// none), which takes an absolute value as it is and moves one in a section.
inline bool global_is_unplaced_linker_constant(const Symbol *gsym) {
  return gsym->source() == Symbol::IS_CONSTANT && !gsym->is_forced_local();
}

// A global symbol's GOT entry of got_type when its value is a link-time
// constant as above (an IFUNC's is its PLT entry's address): no dynamic
// relocation.  False, and no entry, otherwise.
template <typename Got_type>
bool scan_global_got_constant(Got_type *got, Symbol *gsym, unsigned int got_type) {
  if (!global_value_is_link_constant(gsym)) return false;
  if (gsym->type() == vadeda::STT_GNU_IFUNC)
    got->add_global_plt(gsym, got_type);
  else
    got->add_global(gsym, got_type);
  return true;
}

// A local symbol's GOT entry of got_type for its thread-pointer offset,
// made once: a word the loader fills from the module's TLS block, named
// by no symbol.
template <typename Target_type, typename Relobj_type>
void scan_local_tls_offset(Target_type *target, Symbol_table *symtab, Layout *layout,
                           Relobj_type *object, unsigned int r_sym, unsigned int got_type,
                           unsigned int r_tpoff) {
  if (object->local_has_got_offset(r_sym, got_type)) return;
  auto *got = target->got_section(symtab, layout);
  const unsigned int off = got->add_constant(0);
  object->set_local_got_offset(r_sym, got_type, off);
  target->rela_dyn_section(layout)->add_symbolless_local_addend(object, r_sym, r_tpoff, got, off,
                                                                0);
}

// A local symbol's own dynamic relocation of r_type at the place: against
// the symbol, or against its section for a section symbol, whose value
// the relocation could not carry.
template <typename Target_type, typename Relobj_type, typename Sym_type, typename Address>
void scan_local_dynamic_reloc(Target_type *target, Layout *layout, Relobj_type *object,
                              unsigned int r_sym, const Sym_type &lsym, unsigned int r_type,
                              Output_section *output_section, unsigned int data_shndx,
                              Address r_offset, Address r_addend) {
  if (lsym.get_st_type() != vadeda::STT_SECTION) {
    target->rela_dyn_section(layout)->add_local(object, r_sym, r_type, output_section,
                                                data_shndx, r_offset, r_addend);
    return;
  }
  bool is_ordinary;
  const unsigned int shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(), &is_ordinary);
  if (!is_ordinary || shndx >= object->shnum()) {
    object->error("section symbol %u has bad shndx %u", r_sym, shndx);
    return;
  }
  if (lsym.get_st_value() != 0) {
    object->error("section symbol %u has non-zero value in a dynamic relocation", r_sym);
    return;
  }
  target->rela_dyn_section(layout)->add_local_section(object, shndx, r_type, output_section,
                                                      data_shndx, r_offset, r_addend);
}

// The GOT pair of the module index that a local-dynamic access reads, as
// the rewrite o leaves it: none once the access is made local exec.
// False, and no entry, for any other rewrite.
template <typename Target_type, typename Relobj_type>
bool scan_tls_module_index(Target_type *target, Symbol_table *symtab, Layout *layout,
                           Relobj_type *object, tls::Tls_optimization o) {
  if (o == tls::TLSOPT_NONE) target->got_mod_index_entry(symtab, layout, object);
  return o == tls::TLSOPT_NONE || o == tls::TLSOPT_TO_LE;
}

// The __tls_get_addr that a general- or local-dynamic call goes to, whose
// PLT entry the call needs.  A link that has no such symbol yet enters it
// undefined, as -u does, for the loader that defines it; with
// entered_when_missing false, an input that calls it without the link
// having it is the object's error, and null.
template <typename Target_type, typename Relobj_type>
Symbol *scan_tls_get_addr_call(Target_type *target, Symbol_table *symtab, Relobj_type *object,
                               bool entered_when_missing = false) {
  Symbol *sym = target->tls_get_addr_sym(symtab);
  if (sym == nullptr && entered_when_missing) {
    symtab->add_undefined_symbol("__tls_get_addr");
    sym = target->tls_get_addr_sym(symtab);
  }
  if (sym == nullptr) {
    object->error("TLS call without a definition of __tls_get_addr");
    return nullptr;
  }
  // The call refers to it as an object's relocation would, though the
  // object's symbols need not name it: a library's definition is then
  // named in the output's dynamic symbols and keeps its library needed.
  sym->set_in_reg();
  return sym;
}

// A local-exec access to a local symbol: in a shared library, a dynamic
// relocation of r_type at the place against no symbol, for the loader to
// add the thread-pointer offset of the module's block.  A section symbol
// names nothing the loader could place.
template <typename Target_type, typename Relobj_type, typename Sym_type, typename Address>
void scan_local_tls_local_exec(Target_type *target, Layout *layout, Relobj_type *object,
                               unsigned int r_sym, const Sym_type &lsym, unsigned int r_type,
                               unsigned int report_type, Output_section *output_section,
                               unsigned int data_shndx, Address r_offset) {
  layout->set_has_static_tls();
  if (!parameters->options().shared()) return;
  if (lsym.get_st_type() == vadeda::STT_SECTION) {
    rela_unsupported_reloc_local(object, report_type);
    return;
  }
  target->rela_dyn_section(layout)->add_symbolless_local_addend(object, r_sym, r_type,
                                                                output_section, data_shndx,
                                                                r_offset, 0);
}

// A global symbol's GOT entry of got_type for its thread-pointer offset,
// which the loader fills, or the link where no loader runs.
template <typename Target_type>
void scan_global_tls_offset(Target_type *target, Symbol_table *symtab, Layout *layout,
                            Symbol *gsym, unsigned int got_type, unsigned int r_tpoff) {
  auto *got = target->got_section(symtab, layout);
  if (tls_offset_entries_are_static())
    got->add_global_tls(gsym, got_type);
  else
    got->add_global_with_rel(gsym, got_type, target->rela_dyn_section(layout), r_tpoff);
}

// A module and offset pair (or descriptor) that only a loader fills, in a
// static link: only an incremental-mode link, which keeps the access as
// compiled, asks for one.  The link stops there, as its relocations would
// then find no entry.
inline void refuse_static_tls_pair(Object *object, const Symbol *gsym) {
  if (tls_offset_entries_are_static())
    mandrel_fatal("%s: the dynamic thread-local access to '%s', which an incremental link keeps "
                  "as compiled, needs a loader that a static program has not; link it without "
                  "--incremental",
                  object->name().c_str(), gsym->demangled_name().c_str());
}

// The GOT entries of a global general-dynamic access as the rewrite o
// leaves it: the pair of module index and offset that the loader fills,
// or, made initial exec, the thread-pointer offset; none once made local
// exec.  False, and no entry, for any other rewrite.
template <typename Target_type>
bool scan_global_tls_gd(Target_type *target, Symbol_table *symtab, Layout *layout,
                        Object *object, Symbol *gsym, tls::Tls_optimization o,
                        unsigned int pair_type, unsigned int offset_type, unsigned int r_dtpmod,
                        unsigned int r_dtpoff, unsigned int r_tpoff) {
  if (o == tls::TLSOPT_NONE) {
    refuse_static_tls_pair(object, gsym);
    target->got_section(symtab, layout)
        ->add_global_pair_with_rel(gsym, pair_type, target->rela_dyn_section(layout), r_dtpmod,
                                   r_dtpoff);
  } else if (o == tls::TLSOPT_TO_IE)
    scan_global_tls_offset(target, symtab, layout, gsym, offset_type, r_tpoff);
  else
    return o == tls::TLSOPT_TO_LE;
  return true;
}

// Where the back ends part in a global symbol's GOT entry.
struct Global_got_choice {
  unsigned int r_glob_dat, r_relative;
  // A symbol made local has no dynamic symbol to name: its entry is
  // relocated by the module's base even where another would name it.
  bool forced_local_relative;
  // An IFUNC's relative entry holds its PLT entry's address.
  bool ifunc_relative_uses_plt;
};

// A global symbol's GOT entry of got_type: a constant when the symbol's
// value is final, named by a GLOB_DAT relocation when the loader
// finds the symbol, otherwise relocated by the module's base.
template <typename Target_type>
void scan_global_got_entry(Target_type *target, Symbol_table *symtab, Layout *layout,
                           Symbol *gsym, unsigned int got_type, const Global_got_choice &choice) {
  auto *got = target->got_section(symtab, layout);
  if (scan_global_got_constant(got, gsym, got_type)) return;
  const bool is_ifunc = gsym->type() == vadeda::STT_GNU_IFUNC;
  const bool shared = parameters->options().shared();
  const bool pic = shared || parameters->options().pie();
  auto *rela_dyn = target->rela_dyn_section(layout);
  const bool named = gsym->is_from_dynobj() || gsym->is_undefined() || gsym->is_preemptible() ||
                     (gsym->visibility() == vadeda::STV_PROTECTED && shared) ||
                     (is_ifunc && pic) || global_is_unplaced_linker_constant(gsym);
  if (named && !(choice.forced_local_relative && gsym->is_forced_local())) {
    got->add_global_with_rel(gsym, got_type, rela_dyn, choice.r_glob_dat);
  } else if (is_ifunc ? got->add_global_plt(gsym, got_type) : got->add_global(gsym, got_type)) {
    rela_dyn->add_global_relative(gsym, choice.r_relative, got, gsym->got_offset(got_type), 0,
                                  choice.ifunc_relative_uses_plt && is_ifunc);
  }
}

// A call or jump to a global symbol: through its PLT entry unless its
// value is final or it is defined here where nothing can preempt it.
template <typename Target_type>
void scan_global_call(Target_type *target, Symbol_table *symtab, Layout *layout, Symbol *gsym) {
  if (gsym->final_value_is_known()) return;
  if (gsym->is_defined() && !gsym->is_from_dynobj() && !gsym->is_preemptible()) return;
  target->make_plt_entry(symtab, layout, gsym);
}

// The PLT entry of a function whose address is taken: an executable's
// reference to a library's function takes the entry's address as the
// function's, and its dynamic symbol gives that address to the others.
template <typename Target_type>
void scan_global_address_plt(Target_type *target, Symbol_table *symtab, Layout *layout,
                             Symbol *gsym) {
  if (!gsym->needs_plt_entry()) return;
  target->make_plt_entry(symtab, layout, gsym);
  if (gsym->is_from_dynobj() && !parameters->options().shared()) gsym->set_needs_dynsym_value();
}

// Whether a place of an executable holds a library function's address as
// a whole word in a writable section, of the type the loader stores a
// symbol's address with: the loader sets it from the function's symbol as
// it sets a GOT entry, so the place takes no PLT entry as the function's
// address.  Only a field that no dynamic relocation can set (code,
// read-only data, a narrower field) makes the PLT entry stand for the
// function in every module; a library whose own references bind to
// itself (-Bsymbolic, a protected function) would see another address.
inline bool function_word_left_to_loader(const Symbol *gsym, const Output_section *os,
                                         bool is_address_word) {
  const General_options &options = parameters->options();
  // An incremental link keeps the PLT address: an update cannot keep an
  // unchanged object's dynamic relocations, and would link every such
  // program in full.
  return is_address_word && !options.shared() && !options.relocatable() &&
         !parameters->doing_static_link() && !parameters->incremental() &&
         gsym->is_from_dynobj() &&
         gsym->type() == vadeda::STT_FUNC && os != nullptr &&
         (os->flags() & (vadeda::SHF_ALLOC | vadeda::SHF_WRITE)) ==
             (vadeda::SHF_ALLOC | vadeda::SHF_WRITE);
}

// Such a word: a dynamic relocation of r_type against the function, in the
// section dyn_section() gives.  False, and nothing added, for any other.
template <typename Dyn_section, typename Relobj_type, typename Address>
bool scan_global_function_word(Symbol *gsym, bool is_address_word, Dyn_section dyn_section,
                               unsigned int r_type, Output_section *output_section,
                               Relobj_type *object, unsigned int data_shndx, Address r_offset,
                               Address r_addend) {
  if (!function_word_left_to_loader(gsym, output_section, is_address_word)) return false;
  dyn_section()->add_global(gsym, r_type, output_section, object, data_shndx, r_offset, r_addend);
  return true;
}

// The first step of an absolute reference to a global symbol: that PLT
// entry; whether the reference needs a copy or a dynamic relocation at all.
template <typename Target_type>
bool scan_global_address_needs_dynamic(Target_type *target, Symbol_table *symtab,
                                       Layout *layout, Symbol *gsym, int reference_flags) {
  scan_global_address_plt(target, symtab, layout, gsym);
  return gsym->needs_dynamic_reloc(reference_flags);
}

// A PC-relative reference of the reference flags flags to a global symbol:
// its PLT entry when it needs one, which stands for a library's function
// in every module when the place takes the address rather than branches;
// then, where the symbol is needed at run time, a copy of a library's
// variable in an executable, or a dynamic relocation of r_type at the
// place once check_non_pic() has seen it.  holds_address says whether the
// field is a whole address-wide word.
template <typename Target_type, typename Relobj_type, typename Address, typename Check>
void scan_global_pc_relative(Target_type *target, Symbol_table *symtab, Layout *layout,
                             Relobj_type *object, unsigned int data_shndx,
                             Output_section *output_section, Symbol *gsym,
                             const unsigned char *reloc, int flags, bool is_branch,
                             bool holds_address, unsigned int r_type, Address r_offset,
                             Address r_addend, Check check_non_pic) {
  if (is_branch) {
    if (gsym->needs_plt_entry()) target->make_plt_entry(symtab, layout, gsym);
  } else {
    if (refuse_weak_undefined_distance<Target_type>(object, r_type, gsym, holds_address)) return;
    scan_global_address_plt(target, symtab, layout, gsym);
  }
  if (!gsym->needs_dynamic_reloc(flags)) return;
  if (!parameters->options().shared() && !parameters->options().relocatable() &&
      gsym->may_need_copy_reloc()) {
    target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
    return;
  }
  check_non_pic();
  target->rela_dyn_section(layout)->add_global(gsym, r_type, output_section, object, data_shndx,
                                               r_offset, r_addend);
}

// Whether an executable's PLT entry stands for a library's function: the
// address that every module takes for it, which its dynamic symbol names.
inline bool plt_entry_is_address(const Symbol *gsym) {
  return gsym->is_from_dynobj() && gsym->has_plt_offset() && gsym->needs_dynsym_value() &&
         !parameters->options().shared();
}

// A PC-relative reference of the reference flags flags to a global symbol
// that no dynamic relocation can carry: the PLT entry that stands for a
// library's function (in a PIE as well, as code cannot reach the function
// otherwise), or a copy of a library's variable in an executable; anything
// else that the loader places is refused.
template <typename Target_type, typename Relobj_type>
void scan_global_pc_relative_field(Target_type *target, Symbol_table *symtab, Layout *layout,
                                   Relobj_type *object, unsigned int data_shndx,
                                   Output_section *output_section, Symbol *gsym,
                                   const unsigned char *reloc, int flags, unsigned int r_type) {
  scan_global_address_plt(target, symtab, layout, gsym);
  if (parameters->options().relocatable()) return;
  if (parameters->options().pie() && gsym->is_from_dynobj() && gsym->is_func()) {
    if (!gsym->has_plt_offset()) target->make_plt_entry(symtab, layout, gsym);
    gsym->set_needs_dynsym_value();
    return;
  }
  if (refuse_weak_undefined_distance<Target_type>(object, r_type, gsym, false)) return;
  if (!gsym->needs_dynamic_reloc(flags)) return;
  if (!parameters->options().shared() && gsym->may_need_copy_reloc()) {
    target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
    return;
  }
  refuse_unloadable_reference<Target_type>(object, r_type, gsym);
}

// Whether a global symbol is an IFUNC whose address in position-independent
// output is its PLT entry: one this module defines and nothing preempts.
// Code reaches that entry PC-relatively, so a word in data and a GOT entry
// are made to it as well, and every reference compares equal.
inline bool ifunc_address_is_plt_entry(const Symbol *gsym) {
  return parameters->options().output_is_position_independent() &&
         gsym->type() == vadeda::STT_GNU_IFUNC && !gsym->is_from_dynobj() &&
         !gsym->is_undefined() && !gsym->is_preemptible();
}

// The GOT entry of got_type of such an IFUNC: its PLT entry's address,
// relocated by the module's base.  False, and no entry, for any other
// symbol.
template <typename Target_type>
bool scan_global_ifunc_got_entry(Target_type *target, Symbol_table *symtab, Layout *layout,
                                 Symbol *gsym, unsigned int got_type, unsigned int r_relative) {
  if (!ifunc_address_is_plt_entry(gsym)) return false;
  auto *got = target->got_section(symtab, layout);
  if (got->add_global_plt(gsym, got_type))
    target->rela_dyn_section(layout)->add_global_relative(gsym, r_relative, got,
                                                          gsym->got_offset(got_type), 0, true);
  return true;
}

// A word in data that holds such an IFUNC's address: its PLT entry's,
// relocated by the module's base.  False, and nothing added, for any
// other symbol.
template <typename Target_type, typename Relobj_type, typename Address>
bool scan_global_ifunc_word(Target_type *target, Layout *layout, Symbol *gsym,
                            unsigned int r_relative, Output_section *output_section,
                            Relobj_type *object, unsigned int data_shndx, Address r_offset,
                            Address r_addend) {
  if (!ifunc_address_is_plt_entry(gsym)) return false;
  target->rela_dyn_section(layout)->add_global_relative(
      gsym, r_relative, output_section, object, data_shndx, r_offset, r_addend, true);
  return true;
}

// A word of position-independent output that holds a global symbol's
// address without naming it: IRELATIVE for an IFUNC of this module,
// RELATIVE for a symbol that cannot move.  False when neither applies
// and the reference needs the symbol's own relocation.
template <typename Target_type, typename Relobj_type, typename Address>
bool scan_global_word_relative(Target_type *target, Layout *layout, Symbol *gsym,
                               bool may_be_irelative, bool may_be_relative,
                               unsigned int r_irelative, unsigned int r_relative,
                               Output_section *output_section, Relobj_type *object,
                               unsigned int data_shndx, Address r_offset, Address r_addend) {
  if (may_be_irelative && gsym->type() == vadeda::STT_GNU_IFUNC &&
      gsym->can_use_relative_reloc(false) && !gsym->is_from_dynobj() && !gsym->is_undefined() &&
      !gsym->is_preemptible()) {
    target->rela_irelative_section(layout)->add_symbolless_global_addend(
        gsym, r_irelative, output_section, object, data_shndx, r_offset, r_addend);
    return true;
  }
  if (may_be_relative && gsym->can_use_relative_reloc(false)) {
    target->rela_dyn_section(layout)->add_global_relative(
        gsym, r_relative, output_section, object, data_shndx, r_offset, r_addend, false);
    return true;
  }
  return false;
}

}  // namespace mandrel

#endif
