// The i386 back end's link records: the PLT layout, the per-file data, the
// link hash table and its entries with their GOT kinds, and the operations
// that the back-end record names.
#ifndef ZEL_ELF32_I386_H
#define ZEL_ELF32_I386_H

#include "elf-x86.h"
#include "elf-zel-link.h"
#include "elf/i386.h"
#include "quill/hashtab.h"
#include "quill/objalloc.h"

// Where the linker patches the PLT templates.
struct elf_i386_plt_layout {
  const zel_byte *plt0_entry;  // the non-PIC first entry
  unsigned int plt0_entry_size;
  unsigned int plt0_got1_offset;  // address of GOT[1] in PLT0
  unsigned int plt0_got2_offset;  // address of GOT[2] in PLT0
  const zel_byte *plt_entry;      // the non-PIC entry
  unsigned int plt_entry_size;    // of every entry, PLT0 included
  unsigned int plt_got_offset;    // the entry's GOT slot
  unsigned int plt_reloc_offset;  // its relocation's offset in ".rel.plt"
  unsigned int plt_plt_offset;    // the displacement back to PLT0
  unsigned int plt_lazy_offset;   // the push, where the GOT slot first points
  const zel_byte *pic_plt0_entry;
  const zel_byte *pic_plt_entry;
  const zel_byte *eh_frame_plt;
  unsigned int eh_frame_plt_size;
};

// The i386 architecture data of the back-end record.
struct elf_i386_backend_data {
  const elf_i386_plt_layout *plt;
  zel_byte plt0_pad_byte;  // fills PLT0 after its template
  int is_vxworks;
};

extern const elf_i386_plt_layout elf_i386_plt;
extern const elf_i386_backend_data elf_i386_arch_bed;

// ".plt.got" entries: a jump through the symbol's GOT entry and a no-op.
constexpr unsigned int I386_GOT_PLT_ENTRY_SIZE = 8;
extern const zel_byte elf_i386_got_plt_entry[I386_GOT_PLT_ENTRY_SIZE];
extern const zel_byte elf_i386_pic_got_plt_entry[I386_GOT_PLT_ENTRY_SIZE];

// The dynamic relocation types.
inline constexpr elf_x86_dynamic_reloc_types elf_i386_dynamic_reloc_types = {
    .irelative = R_386_IRELATIVE,
    .relative = R_386_RELATIVE,
    .relative64 = R_386_RELATIVE,
    .jump_slot = R_386_JUMP_SLOT,
    .copy = R_386_COPY,
    .glob_dat = R_386_GLOB_DAT,
};

// The per-file data of i386 objects.
struct elf_i386_obj_tdata {
  elf_obj_tdata root;
  char *local_got_tls_type;       // GOT kind per local symbol
  zel_vma *local_tlsdesc_gotent;  // TLS descriptor offset per local symbol
  // Set by the relocation scan once a section of the file has GOT loads
  // that may be converted or dynamic relocations against local symbols:
  // the sizing of the dynamic sections visits only such files' sections.
  bool sections_to_size;
};
inline elf_i386_obj_tdata *elf_i386_tdata(const zel *azel) {
  return reinterpret_cast<elf_i386_obj_tdata *>(elf_tdata(azel));
}

// What a symbol's GOT entry holds. The IE kinds have bit 4 set; the
// descriptor kinds bit 8.
enum : unsigned char {
  I386_GOT_UNKNOWN = 0,
  I386_GOT_NORMAL = 1,
  I386_GOT_TLS_GD = 2,
  I386_GOT_TLS_IE = 4,
  I386_GOT_TLS_IE_POS = 5,
  I386_GOT_TLS_IE_NEG = 6,
  I386_GOT_TLS_IE_BOTH = 7,
  I386_GOT_TLS_GDESC = 8,
  I386_GOT_TLS_GD_BOTH = 10,
};
inline bool i386_got_gd(unsigned kind) { return kind == I386_GOT_TLS_GD || kind == I386_GOT_TLS_GD_BOTH; }
inline bool i386_got_gdesc(unsigned kind) { return (kind & I386_GOT_TLS_GDESC) != 0; }
inline bool i386_got_any_gd(unsigned kind) { return i386_got_gd(kind) || kind == I386_GOT_TLS_GDESC; }
inline bool i386_got_ie(unsigned kind) { return (kind & I386_GOT_TLS_IE) != 0; }

// Each back end's records are its own, as x86-64's are (the code over both
// in elf-x86.h names their common fields alike).
struct elf_i386_link_hash_entry {
  elf_link_hash_entry elf;
  elf_dyn_relocs *dyn_relocs;
  unsigned char tls_type;
  unsigned int gotoff_ref : 1;
  unsigned int has_got_reloc : 1;
  unsigned int has_non_got_reloc : 1;
  unsigned int tls_get_addr : 2;  // 0 no, 1 yes, 2 not yet known
  zel_signed_vma func_pointer_refcount;
  gotplt_union plt_got;
  zel_vma tlsdesc_got;
};
inline elf_i386_link_hash_entry *elf_i386_hash_entry(elf_link_hash_entry *h) {
  return reinterpret_cast<elf_i386_link_hash_entry *>(h);
}

struct elf_i386_link_hash_table {
  elf_link_hash_table elf;
  asection *interp;
  asection *sdynbss;
  asection *srelbss;
  asection *plt_eh_frame;
  asection *plt_got;
  gotplt_union tls_ldm_got;
  zel_size_type sgotplt_jump_table_size;
  ::sym_cache sym_cache;
  zel_link_hash_entry *tls_module_base;
  htab_t loc_hash_table;
  objalloc *loc_hash_memory;
  asection *srelplt2;
  zel_vma next_tls_desc_index;
  zel_vma next_jump_slot_index;
  zel_vma next_irelative_index;
  bool readonly_dynrelocs_against_ifunc;
  // Set by the relocation scan once it gives a global a dynamic relocation
  // record: without one, no global's records need a look for read-only
  // sections (none on a library of position-independent objects).
  bool globals_have_dyn_relocs;
};

// The link's i386 table, or null for a table of another back end.
inline elf_i386_link_hash_table *elf_i386_hash_table(const zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr || elf_hash_table_id(htab) != I386_ELF_DATA) return nullptr;
  return reinterpret_cast<elf_i386_link_hash_table *>(htab);
}

const reloc_howto_type *elf_i386_rtype_to_howto(zel *azel, unsigned int r_type);

// The table and its entries.
zel_link_hash_table *elf_i386_link_hash_table_create(zel *azel);
void elf_i386_link_hash_table_free(zel *output);
zel_hash_entry *elf_i386_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                           const char *string);
elf_link_hash_entry *elf_i386_get_local_sym_hash(elf_i386_link_hash_table *htab, zel *input,
                                                 const Elf_Internal_Rela *rel, bool create);
void elf_i386_copy_indirect_symbol(zel_link_info *info, elf_link_hash_entry *dir,
                                   elf_link_hash_entry *ind);
asection *elf_i386_gc_mark_hook(asection *sec, zel_link_info *info, Elf_Internal_Rela *rel,
                                elf_link_hash_entry *h, Elf_Internal_Sym *sym);
bool elf_i386_fixup_symbol(zel_link_info *info, elf_link_hash_entry *h);
// Undefined weak symbols that the linker binds to zero itself.
bool elf_i386_resolved_to_zero(const zel_link_info *info, bool got_reloc,
                               const elf_i386_link_hash_entry *eh);

// The access model of a TLS relocation: `*r_type` becomes the type to
// apply; false, after the message, when the code cannot be rewritten.
bool elf_i386_tls_transition(zel_link_info *info, zel *azel, asection *sec,
                             const zel_byte *contents, Elf_Internal_Shdr *symtab_hdr,
                             elf_link_hash_entry **sym_hashes, unsigned int *r_type,
                             unsigned int tls_type, const Elf_Internal_Rela *rel,
                             const Elf_Internal_Rela *relend, elf_link_hash_entry *h,
                             unsigned long r_symndx, bool from_relocate_section);

// The instruction rewrites of the TLS transitions and of GOT loads. Each
// checks that every byte it reads or writes lies in the section's `size`
// bytes and returns false, touching nothing, when one does not.
bool elf_i386_rewrite_gd_le(zel_byte *contents, zel_vma size, zel_vma r_offset, zel_vma tpoff);
bool elf_i386_rewrite_ldm_le(zel_byte *contents, zel_vma size, zel_vma r_offset);
bool elf_i386_rewrite_gd_ie(zel_byte *contents, zel_vma size, zel_vma r_offset, bool pos,
                            zel_vma got_offset);
bool elf_i386_rewrite_ie_le(zel_byte *contents, zel_vma size, zel_vma r_offset,
                            unsigned int r_type, zel_vma tpoff);

// The hooks of the back-end record, as x86-64 has its own; where the logic
// is one, they forward to elf-x86.h.
// Before the final link.
bool elf_i386_check_relocs(zel *azel, zel_link_info *info, asection *sec,
                           const Elf_Internal_Rela *relocs);
bool elf_i386_convert_load(zel *azel, asection *sec, zel_link_info *link_info);
bool elf_i386_create_dynamic_sections(zel *dynobj, zel_link_info *info);
bool elf_i386_always_size_sections(zel *output, zel_link_info *info);
bool elf_i386_adjust_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h);
bool elf_i386_size_dynamic_sections(zel *output, zel_link_info *info);

// The final link.
int elf_i386_relocate_section(zel *output, zel_link_info *info, zel *input, asection *sec,
                              zel_byte *contents, Elf_Internal_Rela *relocs,
                              Elf_Internal_Sym *local_syms, asection **local_sections);
bool elf_i386_finish_dynamic_symbol(zel *output, zel_link_info *info, elf_link_hash_entry *h,
                                    Elf_Internal_Sym *sym);
bool elf_i386_output_arch_local_syms(
    zel *output, zel_link_info *info, void *flinfo,
    int (*func)(void *, const char *, Elf_Internal_Sym *, asection *, elf_link_hash_entry *));
bool elf_i386_finish_dynamic_sections(zel *output, zel_link_info *info);

#endif
