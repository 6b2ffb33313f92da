// The x86-64 back end's link records: the link hash table with its
// sections, counters and per-ABI functions, the symbol entries with their
// GOT kinds, and the records of relocations that may become dynamic.
#ifndef ZEL_ELF64_X86_64_H
#define ZEL_ELF64_X86_64_H

#include <vector>

#include "elf-x86.h"
#include "elf-zel-link.h"
#include "elf/x86-64.h"
#include "quill/hashtab.h"
#include "quill/objalloc.h"
#include "zel-reloc-engine.h"

// GOT kinds; a symbol used both by general-dynamic and descriptor
// relocations has the two ORed.
enum : unsigned char {
  GOT_KIND_NONE = 0,
  GOT_KIND_NORMAL = 1,
  GOT_KIND_TLS_GD = 2,
  GOT_KIND_TLS_IE = 3,
  GOT_KIND_TLS_GDESC = 4,
};
inline bool got_kind_gd(unsigned kind) { return kind == 2 || kind == 6; }
inline bool got_kind_gdesc(unsigned kind) { return kind == 4 || kind == 6; }
inline bool got_kind_dynamic_tls(unsigned kind) { return kind == 2 || kind == 4 || kind == 6; }

// The dynamic relocation types: the same table as elf32-i386.h's, with
// this back end's numbers.
inline constexpr elf_x86_dynamic_reloc_types elf_x86_64_dynamic_reloc_types = {
    .irelative = R_X86_64_IRELATIVE,
    .relative = R_X86_64_RELATIVE,
    .relative64 = R_X86_64_RELATIVE64,
    .jump_slot = R_X86_64_JUMP_SLOT,
    .copy = R_X86_64_COPY,
    .glob_dat = R_X86_64_GLOB_DAT,
};


struct elf_x86_64_link_hash_entry {
  elf_link_hash_entry elf;
  elf_dyn_relocs *dyn_relocs;
  unsigned char tls_type;
  unsigned int needs_copy : 1;
  unsigned int has_bnd_reloc : 1;
  unsigned int has_got_reloc : 1;
  unsigned int has_non_got_reloc : 1;
  unsigned int tls_get_addr : 2;  // 0 no, 1 yes, 2 not yet known
  zel_signed_vma func_pointer_refcount;
  gotplt_union plt_got;
  gotplt_union plt_bnd;
  zel_vma tlsdesc_got;
};

inline elf_x86_64_link_hash_entry *elf_x86_64_hash_entry(elf_link_hash_entry *h) {
  return reinterpret_cast<elf_x86_64_link_hash_entry *>(h);
}

struct elf_x86_64_link_hash_table {
  elf_link_hash_table elf;
  asection *interp;
  asection *sdynbss;
  asection *srelbss;
  asection *plt_eh_frame;
  asection *plt_bnd;
  asection *plt_got;
  gotplt_union tls_ld_got;
  zel_size_type sgotplt_jump_table_size;
  // The local ELF symbols last read by index.
  ::sym_cache sym_cache;
  zel_vma (*r_info)(zel_vma sym, zel_vma type);
  zel_vma (*r_sym)(zel_vma info);
  unsigned int pointer_r_type;
  const char *dynamic_interpreter;
  int dynamic_interpreter_size;
  zel_link_hash_entry *tls_module_base;
  htab_t loc_hash_table;
  objalloc *loc_hash_memory;
  zel_vma tlsdesc_plt;
  zel_vma tlsdesc_got;
  zel_vma next_jump_slot_index;
  zel_vma next_irelative_index;
  bool readonly_dynrelocs_against_ifunc;
  // Set by the relocation scan once it gives a global a dynamic relocation
  // record: without one, no global's records need a look for read-only
  // sections (none on a library of position-independent objects).
  bool globals_have_dyn_relocs;
  // The sections whose GOT loads are all of one global, as the scan met
  // them (each file's in a run of its own), for the relaxation; null once
  // it ran or while none is listed.
  std::vector<elf_x86_load_target> *load_targets;
  // Each relocation type's howto and plain field, for the relocation of
  // the input sections: they depend only on the input's class and on the
  // facts of `plain` and `address_bits`, so they are kept while those stay.
  struct {
    const elf_backend_data *bed;
    unsigned int address_bits;
    bool plain;
    // The target vector and architecture of the input whose section facts
    // were found last: the file's facts (`address_bits`, `plain`) follow
    // from them.
    const zel_target *facts_xvec;
    const zel_arch_info_type *facts_arch;
    const reloc_howto_type *howto[R_X86_64_REX_GOTPCRELX + 1];
    zel_plain_field field[R_X86_64_REX_GOTPCRELX + 1];
    // The types an executable's relocations against regular definitions
    // take straight into their fields, a bit each: in a loaded section of
    // a position-independent output, and in any other section; and those a
    // shared object's take (pc-relative fields and calls, GOT loads).
    std::uint64_t quick_loaded_pic, quick_other, quick_shared;
  } reloc_types;
};

// Where the linker patches the PLT templates, and the unwind template that
// describes ".plt".
struct elf_x86_64_backend_data {
  const zel_byte *plt0_entry;
  const zel_byte *plt_entry;
  unsigned int plt_entry_size;      // of every entry and of PLT0
  unsigned int plt0_got1_offset;    // displacement to GOT+8 in PLT0
  unsigned int plt0_got2_offset;    // displacement to GOT+16 in PLT0
  unsigned int plt0_got2_insn_end;  // end of the instruction holding it
  unsigned int plt_got_offset;      // displacement to the entry's GOT slot
  unsigned int plt_reloc_offset;    // the relocation index
  unsigned int plt_plt_offset;      // displacement back to PLT0
  unsigned int plt_got_insn_size;   // end of the GOT-slot load
  unsigned int plt_plt_insn_end;    // end of the branch back to PLT0
  unsigned int plt_lazy_offset;     // where the GOT slot first points
  const zel_byte *eh_frame_plt;
  unsigned int eh_frame_plt_size;
};

extern const elf_x86_64_backend_data elf_x86_64_arch_bed;
// The 16-byte legacy entry of a `.plt` paired with `.plt.bnd`, and the two
// 8-byte second-PLT entries.
const zel_byte *elf_x86_64_legacy_plt_entry_bytes();
const zel_byte *elf_x86_64_bnd_plt2_bytes();
const zel_byte *elf_x86_64_legacy_plt2_bytes();
extern const elf_x86_64_backend_data elf_x86_64_bnd_arch_bed;

// The per-file data of x86-64 inputs: beyond the generic local GOT counts
// (`local_got`), the GOT kind and descriptor slot of each local symbol.
struct elf_x86_64_obj_tdata {
  elf_obj_tdata root;
  char *local_got_tls_type;
  zel_vma *local_tlsdesc_gotent;
  // Set by the relocation scan once a section of the file has GOT loads
  // that may be converted or dynamic relocations against local symbols:
  // the sizing of the dynamic sections visits only such files' sections.
  bool sections_to_size;
  // The file's run in the link's `load_targets`.
  std::size_t load_targets_begin, load_targets_end;
};
inline elf_x86_64_obj_tdata *elf_x86_64_tdata(const zel *azel) {
  return reinterpret_cast<elf_x86_64_obj_tdata *>(elf_tdata(azel));
}

// The link's x86-64 table, or null for a table of another back end.
inline elf_x86_64_link_hash_table *elf_x86_64_hash_table(const zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr || elf_hash_table_id(htab) != X86_64_ELF_DATA) return nullptr;
  return reinterpret_cast<elf_x86_64_link_hash_table *>(htab);
}

zel_link_hash_table *elf_x86_64_link_hash_table_create(zel *azel);
void elf_x86_64_link_hash_table_free(zel *output);
zel_hash_entry *elf_x86_64_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                             const char *string);
elf_link_hash_entry *elf_x86_64_get_local_sym_hash(elf_x86_64_link_hash_table *htab, zel *input,
                                                   const Elf_Internal_Rela *rel, bool create);
void elf_x86_64_copy_indirect_symbol(zel_link_info *info, elf_link_hash_entry *dir,
                                     elf_link_hash_entry *ind);
bool elf_x86_64_hash_symbol(elf_link_hash_entry *h);
bool elf_x86_64_fixup_symbol(zel_link_info *info, elf_link_hash_entry *h);
bool undefined_weak_resolved_to_zero(const zel_link_info *info, bool got_reloc,
                                     const elf_x86_64_link_hash_entry *eh);

// Whether the code at a TLS relocation is a sequence that the rewrites
// handle; the symbol of a following call is settled as the TLS address
// function or not.
bool elf_x86_64_check_tls_transition(zel *azel, zel_link_info *info, asection *sec,
                                     const zel_byte *contents, Elf_Internal_Shdr *symtab_hdr,
                                     elf_link_hash_entry **sym_hashes, unsigned int r_type,
                                     const Elf_Internal_Rela *rel,
                                     const Elf_Internal_Rela *relend);
// Decides the access model of a TLS relocation: `*r_type` becomes the
// type to apply; false, after the message, when the code cannot be
// rewritten.
bool elf_x86_64_tls_transition(zel_link_info *info, zel *azel, asection *sec,
                               const zel_byte *contents, Elf_Internal_Shdr *symtab_hdr,
                               elf_link_hash_entry **sym_hashes, unsigned int *r_type,
                               int tls_type, const Elf_Internal_Rela *rel,
                               const Elf_Internal_Rela *relend, elf_link_hash_entry *h,
                               unsigned long r_symndx, bool from_relocate_section);
// The offset of a TLS address from the thread pointer, and the base of
// module-relative offsets.
zel_vma elf_x86_64_tpoff(zel_link_info *info, zel_vma address);
zel_vma elf_x86_64_dtpoff_base(zel_link_info *info);
const reloc_howto_type *elf_x86_64_rtype_to_howto(zel *azel, unsigned int r_type);

// Rewrites the access at `roff` of the section's `size` bytes to local
// exec with the thread-pointer offset `tpoff`, or to initial exec with the
// GOT slot at `got_from_place` from the relocated place; false when the
// form does not fit the section.  `skip_next` tells that the call's
// relocation is consumed too.
bool elf_x86_64_tls_to_le(zel_byte *contents, zel_vma size, zel_vma roff, unsigned int old_type,
                          bool abi64, zel_vma tpoff, bool *skip_next);
bool elf_x86_64_tls_to_ie(zel_byte *contents, zel_vma size, zel_vma roff, unsigned int old_type,
                          bool abi64, zel_vma got_from_place, bool *skip_next);

// The PC-relative data relocations.
inline bool elf_x86_64_pc_relative(unsigned int r_type) {
  return r_type == R_X86_64_PC8 || r_type == R_X86_64_PC16 || r_type == R_X86_64_PC32 ||
         r_type == R_X86_64_PC32_BND || r_type == R_X86_64_PC64;
}

// The scan and the sizing before the final link.
bool elf_x86_64_need_pic(zel *input, asection *sec, elf_link_hash_entry *h,
                         Elf_Internal_Shdr *symtab_hdr, Elf_Internal_Sym *isym,
                         const reloc_howto_type *howto);
elf_reloc_type_class elf_x86_64_reloc_type_class(const zel_link_info *info, const asection *rel_sec,
                                                 const Elf_Internal_Rela *rela);
bool elf_x86_64_check_relocs(zel *azel, zel_link_info *info, asection *sec,
                             const Elf_Internal_Rela *relocs);
asection *elf_x86_64_gc_mark_hook(asection *sec, zel_link_info *info, Elf_Internal_Rela *rel,
                                  elf_link_hash_entry *h, Elf_Internal_Sym *sym);
// Whether a global keeps its GOT slot whatever the instruction loading it:
// it is not resolved to zero and the output cannot bind it locally.
bool elf_x86_64_keeps_got_slot(elf_link_hash_entry *h, zel_link_info *link_info);
bool elf_x86_64_convert_load_reloc(zel *azel, asection *sec, elf_x86_section_bytes *bytes,
                                   Elf_Internal_Rela *irel, elf_link_hash_entry *h,
                                   bool *converted, zel_link_info *link_info);
bool elf_x86_64_convert_load(zel *azel, asection *sec, zel_link_info *link_info,
                             elf_x86_kept_slot *last = nullptr);
bool elf_x86_64_create_dynamic_sections(zel *dynobj, zel_link_info *info);
bool elf_x86_64_always_size_sections(zel *output, zel_link_info *info);
bool elf_x86_64_adjust_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h);
bool elf_x86_64_size_dynamic_sections(zel *output, zel_link_info *info);

// The final link: relocating a section, and filling PLT, GOT and dynamic
// entries.
int elf_x86_64_relocate_section(zel *output, zel_link_info *info, zel *input, asection *sec,
                                zel_byte *contents, Elf_Internal_Rela *relocs,
                                Elf_Internal_Sym *local_syms, asection **local_sections);
bool elf_x86_64_finish_dynamic_symbol(zel *output, zel_link_info *info, elf_link_hash_entry *h,
                                      Elf_Internal_Sym *sym);
bool elf_x86_64_output_arch_local_syms(
    zel *output, zel_link_info *info, void *flinfo,
    int (*func)(void *, const char *, Elf_Internal_Sym *, asection *, elf_link_hash_entry *));
bool elf_x86_64_finish_dynamic_sections(zel *output, zel_link_info *info);

#endif
