// The format-independent relocation engine: applying one relocation described
// by a howto record to section contents, the overflow rules, the generic
// relocation lookups and the generic link operations of formats without
// their own.
#ifndef ZEL_RELOC_ENGINE_H
#define ZEL_RELOC_ENGINE_H

#include "zel-base.h"
#include "zel-reloc-codes.h"
#include "zel-reloc.h"
#include "zel-section.h"

// The 32-bit absolute howto of vectors without a table of their own.
extern const reloc_howto_type zel_howto_32;
// Replaces the howto of a relocation against a discarded section.
extern const reloc_howto_type none_howto;

// A section dropped from the link: its output section is the absolute
// section, and it is neither merged nor kept only for its symbols.
inline bool zel_discarded_section(const asection *sec) {
  return !zel_is_abs_section(sec) && sec->output_section != nullptr &&
         zel_is_abs_section(sec->output_section) && sec->sec_info_type != SEC_INFO_TYPE_MERGE &&
         sec->sec_info_type != SEC_INFO_TYPE_JUST_SYMS;
}

unsigned int zel_get_reloc_size(const reloc_howto_type *howto);
zel_reloc_status_type zel_check_overflow(complain_overflow how, unsigned int bitsize,
                                         unsigned int rightshift, unsigned int addrsize,
                                         zel_vma relocation);
zel_reloc_status_type zel_perform_relocation(zel *azel, arelent *reloc_entry, void *data,
                                             asection *input_section, zel *output_zel,
                                             char **error_message);
zel_reloc_status_type zel_install_relocation(zel *azel, arelent *reloc_entry, void *data_start,
                                             zel_vma data_start_offset, asection *input_section,
                                             char **error_message);
zel_reloc_status_type _zel_final_link_relocate(const reloc_howto_type *howto, zel *input_zel,
                                               asection *input_section, zel_byte *contents,
                                               zel_vma address, zel_vma value, zel_vma addend);
zel_reloc_status_type _zel_relocate_contents(const reloc_howto_type *howto, zel *input_zel,
                                             zel_vma relocation, zel_byte *location);
// Clears the field at byte offset `offset` of `contents`; a field past the
// section's end gives `zel_reloc_outofrange` and nothing is written.
zel_reloc_status_type _zel_clear_contents(const reloc_howto_type *howto, zel *input_zel,
                                          asection *input_section, zel_byte *contents,
                                          zel_vma offset);

const reloc_howto_type *zel_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code);
const reloc_howto_type *zel_reloc_name_lookup(zel *azel, const char *reloc_name);
const reloc_howto_type *zel_default_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code);
const char *zel_get_reloc_code_name(zel_reloc_code_real_type code);

bool zel_generic_relax_section(zel *azel, asection *section, zel_link_info *link_info, bool *again);
bool zel_generic_gc_sections(zel *azel, zel_link_info *link_info);
bool zel_generic_merge_sections(zel *azel, zel_link_info *link_info);
bool zel_generic_lookup_section_flags(zel_link_info *link_info, flag_info *flaginfo,
                                      asection *section);
zel_byte *zel_generic_get_relocated_section_contents(zel *azel, zel_link_info *link_info,
                                                     zel_link_order *link_order, zel_byte *data,
                                                     bool relocatable, asymbol **symbols);

#endif
