// What every CPU back end shares for relocations: how one entry is read,
// the field writers with their overflow checks, the scan loop that hands
// each relocation to the back end's scanner, and the relocation loop that
// finds each symbol's value, redirects references into discarded copies and
// reports undefined symbols after the back end's applier has written.
#ifndef MANDREL_TARGET_RELOC_H
#define MANDREL_TARGET_RELOC_H

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "vadeda/vadeda.h"

namespace mandrel {

namespace tls {
// The TLS access rewrite chosen for one relocation.
enum Tls_optimization { TLSOPT_NONE = 0, TLSOPT_TO_LD = 1, TLSOPT_TO_LE = 2, TLSOPT_TO_IE = 3 };
}  // namespace tls

// What a reference into a discarded COMDAT or linkonce copy resolves to.
enum Comdat_behavior { CB_UNDETERMINED = 0, CB_PRETEND = 1, CB_IGNORE = 2, CB_WARNING = 3 };

struct Default_comdat_behavior {
  static Comdat_behavior get(const char *name);
};

// One relocation entry of a REL or RELA section, read in the object's byte
// order.
template <int sh_type, int size, bool big_endian>
struct Default_classify_reloc {
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename vadeda::Elf_types<size>::Elf_WXword Info;
  typedef typename vadeda::Elf_types<size>::Elf_Swxword Addend;
  static const int reloc_size = sh_type == vadeda::SHT_RELA ? vadeda::Elf_sizes<size>::rela_size
                                                            : vadeda::Elf_sizes<size>::rel_size;
  static const unsigned int section_type = sh_type;

  static Address get_r_offset(const unsigned char *p) {
    return vadeda::Swap_unaligned<size, big_endian>::readval(p);
  }
  static Info get_r_info(const unsigned char *p) {
    return vadeda::Swap_unaligned<size, big_endian>::readval(p + size / 8);
  }
  static unsigned int get_r_sym(const unsigned char *p) {
    return static_cast<unsigned int>(vadeda::elf_r_sym<size>(get_r_info(p)));
  }
  static unsigned int get_r_type(const unsigned char *p) {
    return vadeda::elf_r_type<size>(get_r_info(p));
  }
  static Addend get_r_addend(const unsigned char *p) {
    if (sh_type != vadeda::SHT_RELA) return 0;
    return static_cast<Addend>(vadeda::Swap_unaligned<size, big_endian>::readval(p + 2 * (size / 8)));
  }
};

// Replacement symbols for some relocations of one section.
class Reloc_symbol_changes {
 public:
  explicit Reloc_symbol_changes(size_t count) : vec_(count, nullptr) {}
  void set(size_t i, Symbol *sym) { vec_[i] = sym; }
  Symbol *operator[](size_t i) const { return vec_[i]; }

 private:
  std::vector<Symbol *> vec_;
};

// The field writers: a value stored in 8, 16, 32 or 64 bits of the view in
// the target's byte order, the checked forms reporting whether it fitted.
// The value is stored, truncated, in either case.
template <int size, bool big_endian>
class Relocate_functions {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename vadeda::Elf_types<size>::Elf_Swxword Addendtype;
  enum Overflow_check { CHECK_NONE = 0, CHECK_SIGNED = 1, CHECK_UNSIGNED = 2,
                        CHECK_SIGNED_OR_UNSIGNED = 3 };
  enum Reloc_status { RELOC_OK = 0, RELOC_OVERFLOW = 1 };

  // Whether value, of the address width, fits valsize bits.
  template <int valsize>
  static bool has_overflow(Address value, Overflow_check check) {
    if constexpr (valsize >= size) {
      return false;
    } else {
    if (check == CHECK_NONE) return false;
    const int64_t sv = static_cast<int64_t>(static_cast<Addendtype>(value));
    const int64_t smax = static_cast<int64_t>((1ULL << (valsize - 1)) - 1);
    const int64_t smin = -smax - 1;
    const uint64_t umax = (1ULL << valsize) - 1;
    switch (check) {
      case CHECK_SIGNED:
        return sv < smin || sv > smax;
      case CHECK_UNSIGNED:
        return static_cast<uint64_t>(value) > umax;
      case CHECK_SIGNED_OR_UNSIGNED:
        return sv < smin || (sv > smax && static_cast<uint64_t>(value) > umax);
      default:
        return false;
    }
    }
  }

  template <int valsize>
  static Reloc_status store(unsigned char *view, Address value, Overflow_check check) {
    typedef typename vadeda::Valtype_base<valsize>::Valtype Valtype;
    vadeda::Swap_unaligned<valsize, big_endian>::writeval(view, static_cast<Valtype>(value));
    return has_overflow<valsize>(value, check) ? RELOC_OVERFLOW : RELOC_OK;
  }

  // S + A.
  template <int valsize>
  static Reloc_status rel(unsigned char *view, const Sized_relobj_file<size, big_endian> *object,
                          const Symbol_value<size> *psymval, Addendtype addend,
                          Overflow_check check) {
    return store<valsize>(view, psymval->value(object, static_cast<Address>(addend)), check);
  }
  // S + A - P.
  template <int valsize>
  static Reloc_status pcrel(unsigned char *view, const Sized_relobj_file<size, big_endian> *object,
                            const Symbol_value<size> *psymval, Addendtype addend, Address address,
                            Overflow_check check) {
    return store<valsize>(view, psymval->value(object, static_cast<Address>(addend)) - address,
                          check);
  }
  // A - P for a value already known.
  template <int valsize>
  static Reloc_status pcrel_value(unsigned char *view, Address value, Address address,
                                  Overflow_check check) {
    return store<valsize>(view, value - address, check);
  }
};

// Whether a relocation's global symbol is reported as undefined.
bool issue_undefined_symbol_error(const Symbol *sym);
// A symbol of non-default visibility that is not defined in the output.
void visibility_error(const Symbol *sym);

// The scan loop: every relocation of one section to the back end's
// scanner, local or global.
template <int size, bool big_endian, typename Target_type, typename Scan, typename Classify_reloc>
inline void scan_relocs(Symbol_table *symtab, Layout *layout, Target_type *target,
                        Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                        const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        size_t local_count, const unsigned char *plocal_syms) {
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  const unsigned int symbol_count = object->symbol_count();
  Scan scan;
  for (size_t i = 0; i < reloc_count; ++i, prelocs += Classify_reloc::reloc_size) {
    const uint64_t r_offset = Classify_reloc::get_r_offset(prelocs);
    if (needs_special_offset_handling &&
        !output_section->is_input_address_mapped(object, data_shndx,
                                                 static_cast<off_t>(r_offset)))
      continue;
    const unsigned int r_sym = Classify_reloc::get_r_sym(prelocs);
    const unsigned int r_type = Classify_reloc::get_r_type(prelocs);
    if (r_sym < local_count) {
      mandrel_assert(plocal_syms != nullptr);
      vadeda::Sym<size, big_endian> lsym(plocal_syms + static_cast<size_t>(r_sym) * sym_size);
      bool is_ordinary;
      const unsigned int shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(), &is_ordinary);
      // A reference into a section that is not in the output reserves
      // nothing; a section folded into another still counts.
      const bool is_discarded = is_ordinary && shndx != vadeda::SHN_UNDEF &&
                                shndx < object->shnum() && !object->is_section_included(shndx) &&
                                !symtab->is_section_folded(object, shndx);
      scan.local(symtab, layout, target, object, data_shndx, output_section, prelocs, r_type, lsym,
                 is_discarded);
    } else {
      // A symbol index beyond the object's symbols names nothing: the
      // relocation is reported and reserves nothing.
      Symbol *gsym = r_sym < symbol_count ? object->global_symbol(r_sym) : nullptr;
      if (gsym == nullptr) {
        object->error("relocation %zu in section %u refers to symbol %u outside the symbol "
                      "table",
                      i, data_shndx, r_sym);
        continue;
      }
      if (gsym->is_forwarder()) gsym = symtab->resolve_forwards(gsym);
      scan.global(symtab, layout, target, object, data_shndx, output_section, prelocs, r_type,
                  gsym);
    }
  }
}

// The relocation loop of a final link, for one relocation section.
template <int size, bool big_endian, typename Target_type, typename Relocate,
          typename Relocate_comdat_behavior, typename Classify_reloc>
inline void relocate_section(const Relocate_info<size, big_endian> *relinfo, Target_type *target,
                             const unsigned char *prelocs, size_t reloc_count,
                             Output_section *output_section, bool needs_special_offset_handling,
                             unsigned char *view,
                             typename vadeda::Elf_types<size>::Elf_Addr view_address,
                             section_size_type view_size,
                             const Reloc_symbol_changes *reloc_symbol_changes) {
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  Sized_relobj_file<size, big_endian> *object = relinfo->object;
  const unsigned int local_count = object->local_symbol_count();
  const unsigned int symbol_count = object->symbol_count();
  Comdat_behavior comdat_behavior = CB_UNDETERMINED;
  Relocate relocate;
  for (size_t i = 0; i < reloc_count; ++i, prelocs += Classify_reloc::reloc_size) {
    section_offset_type offset =
        static_cast<section_offset_type>(Classify_reloc::get_r_offset(prelocs));
    if (needs_special_offset_handling) {
      offset = output_section->output_offset(object, relinfo->data_shndx, offset);
      if (offset == -1) continue;
    }
    const unsigned int r_sym = Classify_reloc::get_r_sym(prelocs);
    const Sized_symbol<size> *sym = nullptr;
    const Symbol_value<size> *psymval;
    Symbol_value<size> symval;
    Symbol_value<size> symval2;
    bool is_defined_in_discarded_section = false;
    unsigned int shndx = 0;
    if (reloc_symbol_changes != nullptr && (*reloc_symbol_changes)[i] != nullptr) {
      const Symbol *gsym = (*reloc_symbol_changes)[i];
      sym = static_cast<const Sized_symbol<size> *>(gsym);
    } else if (r_sym < local_count) {
      psymval = object->local_symbol(r_sym);
      bool is_ordinary;
      shndx = psymval->input_shndx(&is_ordinary);
      is_defined_in_discarded_section = is_ordinary && shndx != vadeda::SHN_UNDEF &&
                                        shndx < object->shnum() &&
                                        !object->is_section_included(shndx) &&
                                        !relinfo->symtab->is_section_folded(object, shndx);
    } else {
      const Symbol *gsym = r_sym < symbol_count ? object->global_symbol(r_sym) : nullptr;
      // An index outside the symbol table, or a slot left empty by a bad
      // name, names nothing: reported at the relocation and skipped.
      if (gsym == nullptr) {
        mandrel_error_at_location(relinfo, i, offset, "relocation refers to symbol %u, which "
                                  "is not in the symbol table", r_sym);
        continue;
      }
      if (gsym->is_forwarder()) gsym = relinfo->symtab->resolve_forwards(gsym);
      sym = static_cast<const Sized_symbol<size> *>(gsym);
    }
    if (sym != nullptr) {
      if (sym->has_symtab_index() && sym->symtab_index() != -1U)
        symval.set_output_symtab_index(sym->symtab_index());
      else
        symval.set_no_output_symtab_entry();
      symval.set_output_value(sym->value());
      if (sym->type() == vadeda::STT_TLS) symval.set_is_tls_symbol();
      if (sym->type() == vadeda::STT_GNU_IFUNC) symval.set_is_ifunc_symbol();
      psymval = &symval;
      is_defined_in_discarded_section =
          sym->is_defined_in_discarded_section() && sym->is_undefined();
      shndx = 0;
    }

    if (is_defined_in_discarded_section) {
      if (comdat_behavior == CB_UNDETERMINED)
        comdat_behavior =
            Relocate_comdat_behavior::get(object->section_name(relinfo->data_shndx).c_str());
      Address value = 0;
      if (comdat_behavior == CB_PRETEND) {
        bool found;
        const uint64_t kept = object->map_to_kept_section(shndx, &found);
        if (found) value = static_cast<Address>(kept) + psymval->input_value();
      } else if (comdat_behavior == CB_WARNING) {
        mandrel_warning_at_location(relinfo, i, offset, "relocation refers to discarded section");
      }
      symval2.set_no_output_symtab_entry();
      symval2.set_output_value(value);
      psymval = &symval2;
    }

    // The whole field must lie in the section, not only its first byte;
    // rewrites check the bytes before the field themselves.
    const section_size_type field = Relocate::field_size(Classify_reloc::get_r_type(prelocs));
    unsigned char *v = nullptr;
    if (offset >= 0 && static_cast<section_size_type>(offset) < view_size &&
        field <= view_size - static_cast<section_size_type>(offset))
      v = view + offset;
    if (!relocate.relocate(relinfo, Classify_reloc::section_type, target, output_section, i,
                           prelocs, sym, psymval, v, view_address + offset, view_size))
      continue;
    if (v == nullptr) {
      mandrel_error_at_location(relinfo, i, offset, "reloc has bad offset %zu",
                                static_cast<size_t>(offset));
      continue;
    }
    if (sym != nullptr) {
      if (issue_undefined_symbol_error(sym)) {
        mandrel_undefined_symbol_at_location(sym, relinfo, i, offset);
      } else if (sym->visibility() != vadeda::STV_DEFAULT &&
                 ((sym->is_undefined() && sym->binding() != vadeda::STB_WEAK &&
                   !sym->is_undef_binding_weak() &&
                   !parameters->options().weak_unresolved_symbols()) ||
                  sym->is_from_dynobj())) {
        visibility_error(sym);
      }
      if (sym->has_warning())
        relinfo->symtab->issue_warning(sym, relinfo, i, offset);
    }
  }
}

}  // namespace mandrel

#endif
