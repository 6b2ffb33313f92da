// ELF x86-64 (and x32, L1OM, K1OM) relocation numbers, the psABI's
// processor-specific section, flag and index values, and the x86-64 back
// end's entry points and target vectors.
#ifndef ELF_X86_64_H
#define ELF_X86_64_H

#include "elf/internal.h"
#include "zel-base.h"

#include "elf/x86-64-relocs.h"

// Processor-specific values of the psABI.
inline constexpr unsigned int SHT_X86_64_UNWIND = 0x70000001;  // unwind tables
inline constexpr zel_uint64_t SHF_X86_64_LARGE = 0x10000000;   // medium/large model data
// Large common symbols (the file's 0xff02, widened as every reserved index).
inline constexpr unsigned int SHN_X86_64_LCOMMON = 0xffffff02;

// Relocation lookups.
const reloc_howto_type *elf_x86_64_rtype_to_howto(zel *azel, unsigned int r_type);
const reloc_howto_type *elf_x86_64_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code);
const reloc_howto_type *elf_x86_64_reloc_name_lookup(zel *azel, const char *r_name);
void elf_x86_64_info_to_howto(zel *azel, arelent *cache_ptr, Elf_Internal_Rela *dst);

// Per-file data, recognition and link compatibility.
bool elf_x86_64_mkobject(zel *azel);
bool elf64_x86_64_elf_object_p(zel *azel);
bool elf32_x86_64_elf_object_p(zel *azel);
bool elf64_l1om_elf_object_p(zel *azel);
bool elf64_k1om_elf_object_p(zel *azel);
bool elf_x86_64_relocs_compatible(const zel_target *input, const zel_target *output);

// Core notes of x86-64 and x32 Linux core files.
bool elf_x86_64_grok_prstatus(zel *azel, Elf_Internal_Note *note);
bool elf_x86_64_grok_psinfo(zel *azel, Elf_Internal_Note *note);

// Synthetic "@plt" symbols of a linked file, at the ".plt.bnd" entries when
// the file has them.
long elf_x86_64_get_synthetic_symtab(zel *azel, long symcount, asymbol **syms,
                                     long dynsymcount, asymbol **dynsyms, asymbol **ret);
zel_vma *elf_x86_64_get_plt_sym_val(zel *azel, asymbol **dynsyms, asection *plt,
                                    asection *relplt);

// Unwind sections and the large code model.
bool elf_x86_64_section_from_shdr(zel *azel, Elf_Internal_Shdr *hdr, const char *name,
                                  int shindex);
bool elf_x86_64_elf_section_from_zel_section(zel *azel, asection *sec, int *index_return);
void elf_x86_64_symbol_processing(zel *azel, asymbol *asym);
int elf_x86_64_additional_program_headers(zel *azel, zel_link_info *info);

// The section of large common symbols, shared by every file.
extern asection _zel_elf_large_com_section;

// The target vectors.
extern const zel_target x86_64_elf64_vec;
extern const zel_target x86_64_elf32_vec;
extern const zel_target l1om_elf64_vec;
extern const zel_target k1om_elf64_vec;

#endif
