// ELF records in host form: one width-independent layout for both classes,
// made from and written back to the file forms of external.h.
#ifndef ELF_INTERNAL_H
#define ELF_INTERNAL_H

#include "elf/common.h"
#include "zel-base.h"

struct Elf_Internal_Ehdr {
  unsigned char e_ident[EI_NIDENT];
  zel_vma e_entry;
  zel_size_type e_phoff;
  zel_size_type e_shoff;
  uint64_t e_version;
  uint64_t e_flags;
  unsigned short e_type;
  unsigned short e_machine;
  // Counts and the string-table index may exceed 16 bits through the
  // extended numbers of section header 0.
  unsigned int e_ehsize;
  unsigned int e_phentsize;
  unsigned int e_phnum;
  unsigned int e_shentsize;
  unsigned int e_shnum;
  unsigned int e_shstrndx;
};

struct Elf_Internal_Shdr {
  unsigned int sh_name;
  unsigned int sh_type;
  zel_vma sh_flags;
  zel_vma sh_addr;
  file_ptr sh_offset;
  zel_size_type sh_size;
  unsigned int sh_link;
  unsigned int sh_info;
  zel_vma sh_addralign;
  zel_size_type sh_entsize;
  // In memory only: the section made from this header, and the header's
  // bytes when they were read whole.
  asection *zel_section;
  unsigned char *contents;
};

struct Elf_Internal_Phdr {
  uint64_t p_type;
  uint64_t p_flags;
  zel_vma p_offset;
  zel_vma p_vaddr;
  zel_vma p_paddr;
  zel_vma p_filesz;
  zel_vma p_memsz;
  zel_vma p_align;
};

struct Elf_Internal_Sym {
  zel_vma st_value;
  zel_vma st_size;
  uint64_t st_name;
  unsigned char st_info;
  unsigned char st_other;
  unsigned char st_target_internal;  // a back end's own byte; 0 when read
  unsigned int st_shndx;
};

struct Elf_Internal_Rela {
  zel_vma r_offset;
  zel_vma r_info;
  zel_vma r_addend;
};

struct Elf_Internal_Dyn {
  zel_vma d_tag;
  union {
    zel_vma d_val;
    zel_vma d_ptr;
  } d_un;
};

struct Elf_Internal_Note {
  uint64_t namesz;
  uint64_t descsz;
  uint64_t type;
  char *namedata;  // into a buffer holding the whole note area
  char *descdata;
  zel_vma descpos;  // file position of the description
};

struct Elf_Internal_Chdr {
  unsigned int ch_type;
  zel_size_type ch_size;
  zel_vma ch_addralign;
};

// Version records, linked as read.
struct Elf_Internal_Verdef;
struct Elf_Internal_Verdaux {
  uint64_t vda_name;
  uint64_t vda_next;
  const char *vda_nodename;
  Elf_Internal_Verdaux *vda_nextptr;
};

struct Elf_Internal_Verdef {
  unsigned short vd_version;
  unsigned short vd_flags;
  unsigned short vd_ndx;
  unsigned short vd_cnt;
  uint64_t vd_hash;
  uint64_t vd_aux;
  uint64_t vd_next;
  zel *vd_zel;
  const char *vd_nodename;
  Elf_Internal_Verdef *vd_nextdef;
  Elf_Internal_Verdaux *vd_auxptr;
  unsigned int vd_exp_refno;
};

struct Elf_Internal_Verneed;
struct Elf_Internal_Vernaux {
  uint64_t vna_hash;
  unsigned short vna_flags;
  unsigned short vna_other;
  uint64_t vna_name;
  uint64_t vna_next;
  const char *vna_nodename;
  Elf_Internal_Vernaux *vna_nextptr;
};

struct Elf_Internal_Verneed {
  unsigned short vn_version;
  unsigned short vn_cnt;
  uint64_t vn_file;
  uint64_t vn_aux;
  uint64_t vn_next;
  zel *vn_zel;
  const char *vn_filename;
  Elf_Internal_Vernaux *vn_auxptr;
  Elf_Internal_Verneed *vn_nextref;
};

struct Elf_Internal_Versym {
  unsigned short vs_vers;
};

#endif
