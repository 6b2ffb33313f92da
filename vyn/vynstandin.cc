// Stand-ins for ELF linker services of the library (see the header).
#include "vynstandin.h"

#include "elf-zel-link.h"
#include "elf-zel.h"

unsigned int standin_zel_elf_get_dyn_lib_class(zel *) { return 0; }

asection *standin_zel_elf_tls_setup(zel *output, zel_link_info *info) {
  return _zel_elf_tls_setup(output, info);
}

bool standin_zel_elf_match_sections_by_type(zel *a, const asection *asec, zel *b,
                                            const asection *bsec) {
  if (asec == nullptr || bsec == nullptr || zel_get_flavour(a) != zel_target_elf_flavour ||
      zel_get_flavour(b) != zel_target_elf_flavour)
    return true;
  if (elf_section_data(asec) == nullptr || elf_section_data(bsec) == nullptr) return true;
  return elf_section_type(asec) == elf_section_type(bsec);
}

bool standin_zel_elf_record_link_assignment(zel *output, zel_link_info *info, const char *name,
                                            bool provide, bool hidden) {
  return zel_elf_record_link_assignment(output, info, name, provide, hidden);
}

bool standin_zel_elf_size_dynamic_sections(zel *output, zel_link_info *info, asection **sinterp) {
  return zel_elf_size_dynamic_sections(output, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, info, sinterp);
}

bool standin_zel_elf_size_dynsym_hash_dynstr(zel *output, zel_link_info *info) {
  return zel_elf_size_dynsym_hash_dynstr(output, info);
}

int standin_zel_elf_discard_info(zel *, zel_link_info *) { return 0; }

namespace {

bool removed_from_list(const zel *azel, const asection *s) {
  return s->next != nullptr ? s->next->prev != s : s != azel->section_last;
}

bool fix_syms(zel_link_hash_entry *h, void *data) {
  zel *obfd = static_cast<zel *>(data);
  if (h->type != zel_link_hash_defined && h->type != zel_link_hash_defweak) return true;
  asection *s = h->u.def.section;
  if (s == nullptr || s->output_section == nullptr ||
      (s->output_section->flags & EXCLUDE) == 0 || !removed_from_list(obfd, s->output_section))
    return true;
  h->u.def.value += s->output_offset + s->output_section->vma;
  asection *op1 = s->output_section->prev;
  for (; op1 != nullptr; op1 = op1->prev)
    if ((op1->flags & EXCLUDE) == 0 && !removed_from_list(obfd, op1)) break;
  asection *op = s->output_section->prev != nullptr ? s->output_section->prev->next
                                                     : s->output_section->owner->sections;
  for (; op != nullptr; op = op->next)
    if ((op->flags & EXCLUDE) == 0 && !removed_from_list(obfd, op)) break;
  // The better neighbour is the one in the segment that the removed
  // section would have been in.
  if (op1 == nullptr) {
    if (op == nullptr) op = zel_abs_section_ptr;
  } else if (op == nullptr) {
    op = op1;
  } else if (((op1->flags ^ op->flags) & (ALLOC | THREAD_LOCAL)) != 0) {
    if (((op1->flags ^ s->flags) & (ALLOC | THREAD_LOCAL)) == 0) op = op1;
  } else if (((op1->flags ^ op->flags) & READONLY) != 0) {
    if (((op1->flags ^ s->flags) & READONLY) == 0) op = op1;
  } else if (((op1->flags ^ op->flags) & CODE) != 0) {
    if (((op1->flags ^ s->flags) & CODE) == 0) op = op1;
  } else if (h->u.def.value < op->vma) {
    op = op1;
  }
  h->u.def.value -= op->vma;
  h->u.def.section = op;
  return true;
}

}  // namespace

void standin_zel_fix_excluded_sec_syms(zel *output, zel_link_info *info) {
  zel_link_hash_traverse(info->hash, fix_syms, output);
}

bool standin_zel_section_already_linked_table_init() { return true; }
void standin_zel_section_already_linked_table_free() {}
