// The ELF object-format layer of the assembler: section and symbol
// directives, section groups, stab section headers and the end-of-assembly
// symbol passes.
#ifndef YELM_CONFIG_OBJ_ELF_H
#define YELM_CONFIG_OBJ_ELF_H

#include "as.h"

// The common section of `.comm` (the large common section while
// `.largecomm` runs).
extern asection *elf_com_section_ptr;
// The x86-64 large common section of the object-file library.
extern asection _zel_elf_large_com_section;

extern const pseudo_typeS elf_pseudo_table[];

segT obj_elf_change_section(const char *name, unsigned int type, zel_vma attr, int entsize,
                            const char *group_name, int linkonce, int push);
char *obj_elf_section_name(void);
int obj_elf_section_type(char *str, size_t len, bool warn);
symbolS *elf_common_parse(int ignore, symbolS *symbolP, addressT size);
int obj_elf_vendor_attribute(int vendor);
bool obj_elf_seen_attribute(int vendor, unsigned int tag);

void obj_elf_section(int push);
void obj_elf_popsection(int ignore);
void obj_elf_previous(int ignore);
void obj_elf_subsection(int ignore);
void obj_elf_text(int ignore);
void obj_elf_data(int ignore);
void obj_elf_struct(int ignore);
void obj_elf_ident(int ignore);
void obj_elf_version(int ignore);
void obj_elf_common(int is_common);
void obj_elf_tls_common(int ignore);
void obj_elf_lcomm(int ignore);
void obj_elf_local(int ignore);
void obj_elf_weak(int ignore);
void obj_elf_visibility(int visibility);
void obj_elf_size(int ignore);
void obj_elf_type(int ignore);
void obj_elf_line(int ignore);
void obj_elf_symver(int ignore);
void obj_elf_vtable_inherit(int ignore);
void obj_elf_vtable_entry(int ignore);
void obj_elf_gnu_attribute(int ignore);

// The ELF hooks of `elf_format_ops`.
void elf_begin(void);
void elf_file_symbol(const char *s, int appfile);
void elf_frob_symbol(symbolS *symp, int *puntp);
void elf_frob_file(void);
void elf_frob_file_before_adjust(void);
void elf_frob_file_after_relocs(void);
void elf_copy_symbol_attributes(symbolS *dest, symbolS *src);
void elf_generate_asm_lineno(void);
void elf_process_stab(segT seg, int what, const char *string, int type, int other, int desc);
void elf_pop_insert(void);
void elf_obj_read_begin_hook(void);
void elf_obj_symbol_new_hook(symbolS *symbolP);
void elf_adjust_symtab(void);
void obj_elf_init_stab_section(segT seg);
int elf_separate_stab_sections(void);
void elf_init_stab_section(segT seg);
int elf_sec_sym_ok_for_reloc(asection *sec);
valueT elf_s_get_size(symbolS *sym);
void elf_s_set_size(symbolS *sym, valueT size);
valueT elf_s_get_align(symbolS *sym);
void elf_s_set_align(symbolS *sym, valueT align);
int elf_s_get_other(symbolS *sym);
void elf_s_set_other(symbolS *sym, int other);

#endif
