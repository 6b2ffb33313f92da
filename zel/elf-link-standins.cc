// STAND-INS for the stabs-merging services until their real code is merged:
// a `.stab` section is written as it is and no merged string table is kept.
// Delete this file when the real routines land.
#include "elf-zel-link.h"
#include "elf-zel-more.h"

bool _zel_write_section_stabs(zel *output, stab_info *, asection *stabsec, void **,
                              zel_byte *contents) {
  return zel_set_section_contents(output, stabsec->output_section, contents,
                                  static_cast<file_ptr>(stabsec->output_offset), stabsec->size);
}
bool _zel_write_stab_strings(zel *, stab_info *) { return true; }

// STAND-INS for section garbage collection until it is merged: nothing is
// marked and nothing recorded.
#include "elf-zel-sections.h"

asection *_zel_elf_gc_mark_hook(asection *, zel_link_info *, Elf_Internal_Rela *,
                                elf_link_hash_entry *, Elf_Internal_Sym *) {
  return nullptr;
}
bool _zel_elf_gc_mark_reloc(zel_link_info *, asection *, elf_gc_mark_hook_fn, elf_reloc_cookie *) {
  return true;
}
asection *_zel_elf_gc_mark_rsec(zel_link_info *, asection *, elf_gc_mark_hook_fn,
                                elf_reloc_cookie *, bool *) {
  return nullptr;
}
bool zel_elf_gc_record_vtinherit(zel *, asection *, elf_link_hash_entry *, zel_vma) { return true; }
bool zel_elf_gc_record_vtentry(zel *, asection *, elf_link_hash_entry *, zel_vma) { return true; }
