// The COFF form of symbols and sections for code outside the library.
#include <cstring>

#include "coff-internal.h"
#include "cofflink.h"

bool zel_coff_get_syment(zel *azel, asymbol *symbol, internal_syment *psyment) {
  coff_symbol_type *const csym = coff_symbol_from(symbol);
  if (!zel_family_coff(symbol->the_zel) || csym->native == nullptr || !csym->native->is_sym) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  *psyment = csym->native->u.syment;
  if (csym->native->fix_value)
    psyment->n_value = static_cast<zel_vma>(
        reinterpret_cast<combined_entry_type *>(psyment->n_value) - coff_data(azel)->raw_syments);
  return true;
}

bool zel_coff_get_auxent(zel *azel, asymbol *symbol, int indx, internal_auxent *pauxent) {
  coff_symbol_type *const csym = coff_symbol_from(symbol);
  if (!zel_family_coff(symbol->the_zel) || csym->native == nullptr || !csym->native->is_sym ||
      indx < 0 || indx >= csym->native->u.syment.n_numaux) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  combined_entry_type *const ent = csym->native + indx + 1;
  ZEL_ASSERT(!ent->is_sym);
  *pauxent = ent->u.auxent;
  combined_entry_type *const base = coff_data(azel)->raw_syments;
  if (ent->fix_tag)
    pauxent->x_sym.x_tagndx.l = static_cast<long>(ent->u.auxent.x_sym.x_tagndx.p - base);
  if (ent->fix_end)
    pauxent->x_sym.x_fcnary.x_fcn.x_endndx.l =
        static_cast<long>(ent->u.auxent.x_sym.x_fcnary.x_fcn.x_endndx.p - base);
  if (ent->fix_scnlen)
    pauxent->x_scn.x_scnlen = static_cast<long>(
        reinterpret_cast<combined_entry_type *>(ent->u.auxent.x_scn.x_scnlen) - base);
  return true;
}

const coff_comdat_info *zel_coff_get_comdat_section(zel *azel, asection *sec) {
  if (azel->xvec->flavour != zel_target_coff_flavour || azel->tdata.any == nullptr ||
      (sec->flags & LINK_ONCE) == 0 || coff_section_data(sec) == nullptr)
    return nullptr;
  return coff_section_data(sec)->comdat;
}

bool zel_coff_is_comdat_section(zel *azel, const asection *sec) {
  return azel->xvec->flavour == zel_target_coff_flavour && azel->tdata.any != nullptr &&
         sec != nullptr && _zel_coff_is_group_section(azel, sec);
}

asection *zel_coff_get_associated_section(zel *azel, const asection *sec) {
  if (azel->xvec->flavour != zel_target_coff_flavour || azel->tdata.any == nullptr || sec == nullptr)
    return nullptr;
  return _zel_coff_associated_section(sec);
}

bool zel_coff_long_section_names(const zel *azel) {
  return azel->xvec->flavour == zel_target_coff_flavour &&
         *coff_backend_info(azel)->_zel_coff_long_section_names;
}

bool zel_coff_set_long_section_names(zel *azel, bool enable) {
  if (azel->xvec->flavour != zel_target_coff_flavour) return false;
  return coff_backend_info(azel)->_zel_coff_set_long_section_names(azel, enable ? 1 : 0);
}

internal_extra_pe_aouthdr *zel_pe_opthdr(zel *azel) {
  if (azel->xvec->flavour != zel_target_coff_flavour ||
      std::strncmp(azel->xvec->name, "pei-", 4) != 0 || pe_data(azel) == nullptr)
    return nullptr;
  return &pe_data(azel)->pe_opthdr;
}
