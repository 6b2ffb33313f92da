// ELF i386 (and IAMCU) relocation numbers, and the i386 back end's entry
// points and target vectors.
#ifndef ELF_I386_H
#define ELF_I386_H

#include "elf/internal.h"
#include "zel-base.h"

// Relocation types of the i386 processor supplement and its later
// extensions.  Gaps have no howto.
enum elf_i386_reloc_type : unsigned int {
  R_386_NONE = 0,
  R_386_32 = 1,
  R_386_PC32 = 2,
  R_386_GOT32 = 3,
  R_386_PLT32 = 4,
  R_386_COPY = 5,
  R_386_GLOB_DAT = 6,
  R_386_JUMP_SLOT = 7,
  R_386_RELATIVE = 8,
  R_386_GOTOFF = 9,
  R_386_GOTPC = 10,
  R_386_32PLT = 11,
  R_386_TLS_TPOFF = 14,
  R_386_TLS_IE = 15,
  R_386_TLS_GOTIE = 16,
  R_386_TLS_LE = 17,
  R_386_TLS_GD = 18,
  R_386_TLS_LDM = 19,
  R_386_16 = 20,
  R_386_PC16 = 21,
  R_386_8 = 22,
  R_386_PC8 = 23,
  R_386_TLS_GD_32 = 24,
  R_386_TLS_GD_PUSH = 25,
  R_386_TLS_GD_CALL = 26,
  R_386_TLS_GD_POP = 27,
  R_386_TLS_LDM_32 = 28,
  R_386_TLS_LDM_PUSH = 29,
  R_386_TLS_LDM_CALL = 30,
  R_386_TLS_LDM_POP = 31,
  R_386_TLS_LDO_32 = 32,
  R_386_TLS_IE_32 = 33,
  R_386_TLS_LE_32 = 34,
  R_386_TLS_DTPMOD32 = 35,
  R_386_TLS_DTPOFF32 = 36,
  R_386_TLS_TPOFF32 = 37,
  R_386_SIZE32 = 38,
  R_386_TLS_GOTDESC = 39,
  R_386_TLS_DESC_CALL = 40,
  R_386_TLS_DESC = 41,
  R_386_IRELATIVE = 42,
  R_386_GOT32X = 43,
  R_386_USED_BY_INTEL_200 = 200,
  R_386_GNU_VTINHERIT = 250,
  R_386_GNU_VTENTRY = 251,
  R_386_max = 252
};

// Relocation lookups (also used by the IAMCU vector).
const reloc_howto_type *elf_i386_rtype_to_howto(zel *azel, unsigned int r_type);
void elf_i386_info_to_howto_rel(zel *azel, arelent *cache_ptr, Elf_Internal_Rela *dst);
const reloc_howto_type *elf_i386_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code);
const reloc_howto_type *elf_i386_reloc_name_lookup(zel *azel, const char *r_name);
bool elf_i386_is_local_label_name(zel *azel, const char *name);

// Per-file data, recognition and section-header hooks.
bool elf_i386_mkobject(zel *azel);
bool elf32_iamcu_elf_object_p(zel *azel);
bool elf_i386_fake_sections(zel *azel, Elf_Internal_Shdr *hdr, asection *sec);

// Core notes of i386 Linux and FreeBSD core files.
bool elf_i386_grok_prstatus(zel *azel, Elf_Internal_Note *note);
bool elf_i386_grok_psinfo(zel *azel, Elf_Internal_Note *note);

// Synthetic "@plt" symbols of a linked file.
long elf_i386_get_synthetic_symtab(zel *azel, long symcount, asymbol **syms, long dynsymcount,
                                   asymbol **dynsyms, asymbol **ret);
// The address of each ".rel.plt" entry's PLT slot, all ones for none; the
// caller frees the array.
zel_vma *elf_i386_get_plt_sym_val(zel *azel, asymbol **dynsyms, asection *plt, asection *relplt);

// The target vectors.
extern const zel_target i386_elf32_vec;
extern const zel_target iamcu_elf32_vec;

#endif
