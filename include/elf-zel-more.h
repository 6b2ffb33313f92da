// The ELF readers of symbols, relocations, symbol versions, program headers,
// notes and core files, and the file-level private-data copy and print.
//
// The routines that the vectors' slots take are declared with the vector
// builder in elf-zel.h; the records they work on are those of elf-zel.h.
#ifndef ELF_ZEL_MORE_H
#define ELF_ZEL_MORE_H

#include "elf-zel.h"
#include "zel-dwarf.h"

// ---------------------------------------------------------------------------
// Symbols.

// Reads `symcount` raw symbols starting at `symoffset`.  Returns
// `intsym_buf` when given, else a buffer that the caller frees; null on
// failure.  The two other buffers, when given, must hold `symcount` file
// records and extended-index entries.
Elf_Internal_Sym *zel_elf_get_elf_syms(zel *azel, Elf_Internal_Shdr *symtab_hdr,
                                       std::size_t symcount, std::size_t symoffset,
                                       Elf_Internal_Sym *intsym_buf, void *extsym_buf,
                                       Elf_External_Sym_Shndx *extshndx_buf);
const char *zel_elf_sym_name(zel *azel, Elf_Internal_Shdr *symtab_hdr, Elf_Internal_Sym *isym,
                             asection *sym_sec);
long zel_elf32_slurp_symbol_table(zel *azel, asymbol **symptrs, bool dynamic);
long zel_elf64_slurp_symbol_table(zel *azel, asymbol **symptrs, bool dynamic);

// Source-position readers of the DWARF and stabs code, tried in this order; a
// null reader is skipped and the lookup falls through to the next one.
struct elf_line_lookup {
  bool (*dwarf2_find_nearest_line)(zel *azel, asymbol **symbols, asymbol *symbol,
                                   asection *section, zel_vma offset, const char **filename_ptr,
                                   const char **functionname_ptr, unsigned int *line_ptr,
                                   unsigned int *discriminator_ptr,
                                   const dwarf_debug_section *debug_sections,
                                   unsigned int addr_size, dwarf2_debug **pinfo);
  bool (*dwarf1_find_nearest_line)(zel *azel, asymbol **symbols, asection *section,
                                   zel_vma offset, const char **filename_ptr,
                                   const char **functionname_ptr, unsigned int *line_ptr);
  bool (*stab_section_find_nearest_line)(zel *azel, asymbol **symbols, asection *section,
                                         zel_vma offset, bool *found, const char **filename_ptr,
                                         const char **functionname_ptr, unsigned int *line_ptr,
                                         void **pinfo);
  bool (*dwarf2_find_inliner_info)(zel *azel, const char **filename_ptr,
                                   const char **functionname_ptr, unsigned int *line_ptr,
                                   dwarf2_debug **pinfo);
  asymbol *(*find_function)(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                            const char **filename_ptr, const char **functionname_ptr);
};
extern elf_line_lookup _zel_elf_line_lookup;

// ---------------------------------------------------------------------------
// Relocations.

bool zel_elf32_slurp_reloc_table(zel *azel, asection *asect, asymbol **symbols, bool dynamic);
bool zel_elf64_slurp_reloc_table(zel *azel, asection *asect, asymbol **symbols, bool dynamic);
// `data` points at the caller's failure flag (a bool).
void zel_elf32_write_relocs(zel *azel, asection *sec, void *data);
void zel_elf64_write_relocs(zel *azel, asection *sec, void *data);
zel_reloc_status_type zel_elf_generic_reloc(zel *azel, arelent *reloc_entry, asymbol *symbol,
                                            void *data, asection *input_section,
                                            zel *output_zel, char **error_message);
zel_vma _zel_elf_rela_local_sym(zel *azel, Elf_Internal_Sym *sym, asection **psec,
                                Elf_Internal_Rela *rel);
zel_vma _zel_elf_rel_local_sym(zel *azel, Elf_Internal_Sym *sym, asection **psec,
                               zel_vma addend);
zel_vma _zel_elf_section_offset(zel *azel, zel_link_info *info, asection *sec, zel_vma offset);

// Services of the output symbol table, writing, merged sections, stabs and
// exception frames that the relocation code calls; null until that code is
// configured (a null output-index service makes writing relocations fail,
// the offset services leave offsets unchanged).
struct elf_reloc_services {
  int (*symbol_from_zel_symbol)(zel *azel, asymbol **asym_ptr_ptr);
  bool (*validate_reloc)(zel *azel, arelent *areloc);
  zel_vma (*merged_section_offset)(zel *output_zel, asection **psec, void *psecinfo,
                                   zel_vma offset);
  zel_vma (*stab_section_offset)(asection *stabsec, void *psecinfo, zel_vma offset);
  zel_vma (*eh_frame_section_offset)(zel *output_zel, zel_link_info *info, asection *sec,
                                     zel_vma offset);
};
extern elf_reloc_services _zel_elf_reloc_services;

// ---------------------------------------------------------------------------
// Symbol versions.

void _zel_elf_swap_verdef_in(zel *azel, const Elf_External_Verdef *src, Elf_Internal_Verdef *dst);
void _zel_elf_swap_verdef_out(zel *azel, const Elf_Internal_Verdef *src,
                              Elf_External_Verdef *dst);
void _zel_elf_swap_verdaux_in(zel *azel, const Elf_External_Verdaux *src,
                              Elf_Internal_Verdaux *dst);
void _zel_elf_swap_verdaux_out(zel *azel, const Elf_Internal_Verdaux *src,
                               Elf_External_Verdaux *dst);
void _zel_elf_swap_verneed_in(zel *azel, const Elf_External_Verneed *src,
                              Elf_Internal_Verneed *dst);
void _zel_elf_swap_verneed_out(zel *azel, const Elf_Internal_Verneed *src,
                               Elf_External_Verneed *dst);
void _zel_elf_swap_vernaux_in(zel *azel, const Elf_External_Vernaux *src,
                              Elf_Internal_Vernaux *dst);
void _zel_elf_swap_vernaux_out(zel *azel, const Elf_Internal_Vernaux *src,
                               Elf_External_Vernaux *dst);
void _zel_elf_swap_versym_in(zel *azel, const Elf_External_Versym *src, Elf_Internal_Versym *dst);
void _zel_elf_swap_versym_out(zel *azel, const Elf_Internal_Versym *src,
                              Elf_External_Versym *dst);
bool _zel_elf_slurp_version_tables(zel *azel, bool default_imported_symver);

// ---------------------------------------------------------------------------
// Program headers, notes and core files.

bool zel_section_from_phdr(zel *azel, Elf_Internal_Phdr *hdr, int hdr_index);
// `buf` holds `size` bytes and one more that may be overwritten.
bool elf_parse_notes(zel *azel, char *buf, std::size_t size, file_ptr offset);
bool _zel_elfcore_make_pseudosection(zel *azel, const char *name, std::size_t size,
                                     zel_vma filepos);
bool elfcore_maybe_make_sect(zel *azel, const char *name, asection *sect);
char *_zel_elfcore_strndup(zel *azel, const char *start, std::size_t max);

// ---------------------------------------------------------------------------
// File-level private data.

unsigned int find_link(const zel *ozel, const Elf_Internal_Shdr *iheader, unsigned int hint);

// The per-section special-field copy and the object-attribute copy that the
// file-level copy calls; null until that code is configured (the step is then
// skipped).
struct elf_copy_services {
  bool (*copy_special_section_fields)(const zel *izel, zel *ozel, const Elf_Internal_Shdr *iheader,
                                      Elf_Internal_Shdr *oheader, unsigned int secnum);
  void (*copy_obj_attributes)(zel *izel, zel *ozel);
};
extern elf_copy_services _zel_elf_copy_services;

#endif
