// STAND-INS for the section-editing services (merged sections, stabs,
// exception frames, kept sections) until their real code is merged; each
// behaves as for a link that has none of those sections edited.  Delete this
// file when the real routines land.
#include "elf-zel-link.h"
#include "elf-zel-more.h"
#include "elf-zel-sections.h"


namespace {
bool write_plain(zel *output, asection *sec, zel_byte *contents) {
  return zel_set_section_contents(output, sec->output_section, contents,
                                  static_cast<file_ptr>(sec->output_offset), sec->size);
}
}  // namespace

bool _zel_write_section_stabs(zel *output, stab_info *, asection *stabsec, void **,
                              zel_byte *contents) {
  return write_plain(output, stabsec, contents);
}
bool _zel_write_stab_strings(zel *, stab_info *) { return true; }
bool zel_elf_gc_record_vtinherit(zel *, asection *, elf_link_hash_entry *, zel_vma) { return true; }
bool zel_elf_gc_record_vtentry(zel *, asection *, elf_link_hash_entry *, zel_vma) { return true; }
// Until section garbage collection lands: nothing is marked through
// relocations.
asection *_zel_elf_gc_mark_hook(asection *, zel_link_info *, Elf_Internal_Rela *,
                                elf_link_hash_entry *, Elf_Internal_Sym *) {
  return nullptr;
}
asection *_zel_elf_gc_mark_rsec(zel_link_info *, asection *, elf_gc_mark_hook_fn,
                                elf_reloc_cookie *, bool *) {
  return nullptr;
}
bool _zel_elf_gc_mark_reloc(zel_link_info *, asection *, elf_gc_mark_hook_fn, elf_reloc_cookie *) {
  return true;
}
// Until stabs merging lands: no stab entry is removed.
bool _zel_discard_section_stabs(zel *, asection *, void *, bool (*)(zel_vma, void *), void *) {
  return false;
}
