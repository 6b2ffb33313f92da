// The x86-64 back end's link hash table: creation for either ABI, the
// symbol entries, the local IFUNC entries and the entry hooks.
#include <cstdlib>
#include <cstring>

#include "elf-x86.h"
#include "elf-zel-write.h"
#include "elf/x86-64.h"
#include "elf64-x86-64.h"

namespace {

zel_vma elf64_r_info(zel_vma sym, zel_vma type) { return (sym << 32) + (type & 0xffffffff); }
zel_vma elf64_r_sym(zel_vma info) { return info >> 32; }
zel_vma elf32_r_info(zel_vma sym, zel_vma type) { return (sym << 8) + (type & 0xff); }
zel_vma elf32_r_sym(zel_vma info) { return info >> 8; }

constexpr zel_vma ALL_ONES = ~zel_vma{0};

}  // namespace

zel_hash_entry *elf_x86_64_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                             const char *string) {
  return _zel_elf_x86_link_hash_newfunc<elf_x86_64_link_hash_entry>(entry, table, string,
                                                                    GOT_KIND_NONE);
}

zel_link_hash_table *elf_x86_64_link_hash_table_create(zel *azel) {
  elf_x86_64_link_hash_table *const ret =
      _zel_elf_x86_link_hash_table_create<elf_x86_64_link_hash_table, elf_x86_64_link_hash_entry>(
          azel, elf_x86_64_link_hash_newfunc, X86_64_ELF_DATA, elf_x86_64_link_hash_table_free);
  if (ret == nullptr) return nullptr;
  if (get_elf_backend_data(azel)->s->elfclass == ELFCLASS64) {
    ret->r_info = elf64_r_info;
    ret->r_sym = elf64_r_sym;
    ret->pointer_r_type = R_X86_64_64;
    ret->dynamic_interpreter = "/lib/ld64.so.1";
    ret->dynamic_interpreter_size = sizeof "/lib/ld64.so.1";
  } else {
    ret->r_info = elf32_r_info;
    ret->r_sym = elf32_r_sym;
    ret->pointer_r_type = R_X86_64_32;
    ret->dynamic_interpreter = "/lib/ldx32.so.1";
    ret->dynamic_interpreter_size = sizeof "/lib/ldx32.so.1";
  }
  return &ret->elf.root;
}

void elf_x86_64_link_hash_table_free(zel *output) {
  auto *const htab = reinterpret_cast<elf_x86_64_link_hash_table *>(output->link.hash);
  if (htab != nullptr) {
    delete htab->load_targets;
    htab->load_targets = nullptr;
  }
  _zel_elf_x86_link_hash_table_free<elf_x86_64_link_hash_table>(output);
}

elf_link_hash_entry *elf_x86_64_get_local_sym_hash(elf_x86_64_link_hash_table *htab, zel *input,
                                                   const Elf_Internal_Rela *rel, bool create) {
  return _zel_elf_x86_get_local_sym_hash<elf_x86_64_link_hash_entry>(
      htab->loc_hash_table, htab->loc_hash_memory, input, htab->r_sym(rel->r_info), create);
}

void elf_x86_64_copy_indirect_symbol(zel_link_info *info, elf_link_hash_entry *dir,
                                     elf_link_hash_entry *ind) {
  _zel_elf_x86_copy_indirect_symbol<elf_x86_64_link_hash_entry>(info, dir, ind, X86_64_ELF_DATA,
                                                                GOT_KIND_NONE);
}

bool elf_x86_64_hash_symbol(elf_link_hash_entry *h) {
  if (h->plt.offset != ALL_ONES && !h->def_regular && !h->pointer_equality_needed) return false;
  return _zel_elf_hash_symbol(h);
}

bool undefined_weak_resolved_to_zero(const zel_link_info *info, bool got_reloc,
                                     const elf_x86_64_link_hash_entry *eh) {
  const elf_x86_64_link_hash_table *const htab = elf_x86_64_hash_table(info);
  return _zel_elf_x86_resolved_to_zero(info, htab != nullptr ? htab->interp : nullptr, got_reloc,
                                       eh);
}

// Apart from the i386 hook, which has no refusal of another back end's table.
bool elf_x86_64_fixup_symbol(zel_link_info *info, elf_link_hash_entry *h) {
  if (elf_x86_64_hash_table(info) == nullptr) return false;
  if (h->dynindx == -1) return true;
  elf_x86_64_link_hash_entry *const eh = elf_x86_64_hash_entry(h);
  if (undefined_weak_resolved_to_zero(info, eh->has_got_reloc, eh))
    _zel_elf_x86_drop_dynamic_symbol(info, h);
  return true;
}
