// STAND-INS for the section-editing services (merged sections, stabs,
// exception frames, kept sections) until their real code is merged; each
// behaves as for a link that has none of those sections edited.  Delete this
// file when the real routines land.
#include "elf-zel-link.h"
#include "elf-zel-more.h"

#include <cstring>

bool _zel_elf_maybe_rovaz_eh_frame_hdr(zel_link_info *) { return true; }
bool _zel_elf_fixup_eh_frame_hdr(zel_link_info *) { return true; }
bool _zel_elf_write_section_eh_frame_hdr(zel *, zel_link_info *) { return true; }
bool _zel_elf_eh_frame_present(zel_link_info *) { return false; }

namespace {
bool write_plain(zel *output, asection *sec, zel_byte *contents) {
  return zel_set_section_contents(output, sec->output_section, contents,
                                  static_cast<file_ptr>(sec->output_offset), sec->size);
}
}  // namespace

bool _zel_elf_write_section_eh_frame(zel *output, zel_link_info *, asection *sec,
                                     zel_byte *contents) {
  return write_plain(output, sec, contents);
}
bool _zel_elf_write_section_eh_frame_entry(zel *output, zel_link_info *, asection *sec,
                                           zel_byte *contents) {
  return write_plain(output, sec, contents);
}
zel_vma _zel_merged_section_offset(zel *, asection **, void *, zel_vma offset) { return offset; }
bool _zel_write_merged_section(zel *, asection *, void *) { return false; }
bool _zel_write_section_stabs(zel *output, stab_info *, asection *stabsec, void **,
                              zel_byte *contents) {
  return write_plain(output, stabsec, contents);
}
bool _zel_write_stab_strings(zel *, stab_info *) { return true; }
asection *_zel_elf_check_kept_section(asection *sec, zel_link_info *) { return sec->kept_section; }

unsigned int _zel_elf_default_action_discarded(asection *sec) {
  if ((sec->flags & DEBUGGING) != 0) return PRETEND;
  if (std::strcmp(sec->name, ".eh_frame") == 0 || std::strcmp(sec->name, ".gcc_except_table") == 0)
    return 0;
  return COMPLAIN | PRETEND;
}
bool zel_elf_gc_record_vtinherit(zel *, asection *, elf_link_hash_entry *, zel_vma) { return true; }
bool zel_elf_gc_record_vtentry(zel *, asection *, elf_link_hash_entry *, zel_vma) { return true; }
