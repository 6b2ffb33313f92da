// Stand-ins for ELF linker services of the library (see the header).
#include "vynstandin.h"

#include "elf-zel-link.h"
#include "elf-zel.h"

unsigned int standin_zel_elf_get_dyn_lib_class(zel *) { return 0; }

asection *standin_zel_elf_tls_setup(zel *output, zel_link_info *info) {
  elf_link_hash_table *htab = elf_hash_table(info);
  asection *sec = output->sections;
  while (sec != nullptr && (sec->flags & THREAD_LOCAL) == 0) sec = sec->next;
  asection *tls = sec;
  unsigned int align = 0;
  for (; sec != nullptr && (sec->flags & THREAD_LOCAL) != 0; sec = sec->next)
    if (sec->alignment_power > align) align = sec->alignment_power;
  if (htab != nullptr) htab->tls_sec = tls;
  // The first section carries the largest alignment, so that the TLS
  // segment starts aligned.
  if (tls != nullptr) tls->alignment_power = align;
  return tls;
}

bool standin_zel_elf_match_sections_by_type(zel *a, const asection *asec, zel *b,
                                            const asection *bsec) {
  if (asec == nullptr || bsec == nullptr || zel_get_flavour(a) != zel_target_elf_flavour ||
      zel_get_flavour(b) != zel_target_elf_flavour)
    return true;
  if (elf_section_data(asec) == nullptr || elf_section_data(bsec) == nullptr) return true;
  return elf_section_type(asec) == elf_section_type(bsec);
}

bool standin_zel_elf_record_link_assignment(zel *, zel_link_info *, const char *, bool, bool) {
  return true;
}

bool standin_zel_elf_size_dynamic_sections(zel *, zel_link_info *, asection **sinterp) {
  *sinterp = nullptr;
  return true;
}

bool standin_zel_elf_size_dynsym_hash_dynstr(zel *, zel_link_info *) { return true; }


