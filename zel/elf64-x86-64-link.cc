// The x86-64 back end's link hash table: creation for either ABI, the
// symbol entries, the local IFUNC entries and the entry hooks.
#include <cstdlib>
#include <cstring>

#include "elf-zel-write.h"
#include "elf/x86-64.h"
#include "elf64-x86-64.h"

namespace {

zel_vma elf64_r_info(zel_vma sym, zel_vma type) { return (sym << 32) + (type & 0xffffffff); }
zel_vma elf64_r_sym(zel_vma info) { return info >> 32; }
zel_vma elf32_r_info(zel_vma sym, zel_vma type) { return (sym << 8) + (type & 0xff); }
zel_vma elf32_r_sym(zel_vma info) { return info >> 8; }

// Local IFUNC entries are keyed by the file's first section id and the
// symbol index, kept in `indx` and `dynstr_index`.
hashval_t local_key_hash(unsigned int id, unsigned long indx) {
  return static_cast<hashval_t>(((id & 0xff) << 24 | (id & 0xff00) << 8) ^ indx ^ (id >> 16));
}

hashval_t local_htab_hash(const void *p) {
  const auto *const h = static_cast<const elf_link_hash_entry *>(p);
  return local_key_hash(static_cast<unsigned int>(h->indx), h->dynstr_index);
}

int local_htab_eq(const void *a, const void *b) {
  const auto *const x = static_cast<const elf_link_hash_entry *>(a);
  const auto *const y = static_cast<const elf_link_hash_entry *>(b);
  return x->indx == y->indx && x->dynstr_index == y->dynstr_index;
}

constexpr zel_vma ALL_ONES = ~zel_vma{0};

}  // namespace

zel_hash_entry *elf_x86_64_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                             const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(
        zel_hash_allocate(table, sizeof(elf_x86_64_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _zel_elf_link_hash_newfunc(entry, table, string);
  if (entry == nullptr) return nullptr;
  auto *const eh = reinterpret_cast<elf_x86_64_link_hash_entry *>(entry);
  eh->dyn_relocs = nullptr;
  eh->tls_type = GOT_KIND_NONE;
  eh->needs_copy = 0;
  eh->has_bnd_reloc = 0;
  eh->has_got_reloc = 0;
  eh->has_non_got_reloc = 0;
  eh->tls_get_addr = 2;
  eh->func_pointer_refcount = 0;
  eh->plt_got.offset = ALL_ONES;
  eh->plt_bnd.offset = ALL_ONES;
  eh->tlsdesc_got = ALL_ONES;
  return entry;
}

zel_link_hash_table *elf_x86_64_link_hash_table_create(zel *azel) {
  auto *const ret =
      static_cast<elf_x86_64_link_hash_table *>(zel_zmalloc(sizeof(elf_x86_64_link_hash_table)));
  if (ret == nullptr) return nullptr;
  if (!_zel_elf_link_hash_table_init(&ret->elf, azel, elf_x86_64_link_hash_newfunc,
                                     sizeof(elf_x86_64_link_hash_entry), X86_64_ELF_DATA)) {
    std::free(ret);
    return nullptr;
  }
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
  ret->elf.root.hash_table_free = elf_x86_64_link_hash_table_free;
  ret->loc_hash_table = htab_try_create(1024, local_htab_hash, local_htab_eq, nullptr);
  ret->loc_hash_memory = objalloc_create();
  if (ret->loc_hash_table == nullptr || ret->loc_hash_memory == nullptr) {
    elf_x86_64_link_hash_table_free(azel);
    return nullptr;
  }
  return &ret->elf.root;
}

void elf_x86_64_link_hash_table_free(zel *output) {
  auto *const htab = reinterpret_cast<elf_x86_64_link_hash_table *>(output->link.hash);
  if (htab == nullptr) return;
  if (htab->loc_hash_table != nullptr) htab_delete(htab->loc_hash_table);
  if (htab->loc_hash_memory != nullptr) objalloc_free(htab->loc_hash_memory);
  htab->loc_hash_table = nullptr;
  htab->loc_hash_memory = nullptr;
  _zel_elf_link_hash_table_free(output);
}

elf_link_hash_entry *elf_x86_64_get_local_sym_hash(elf_x86_64_link_hash_table *htab, zel *input,
                                                   const Elf_Internal_Rela *rel, bool create) {
  if (input->sections == nullptr) return nullptr;
  elf_x86_64_link_hash_entry key{};
  key.elf.indx = input->sections->id;
  key.elf.dynstr_index = htab->r_sym(rel->r_info);
  void **const slot = htab_find_slot_with_hash(
      htab->loc_hash_table, &key,
      local_key_hash(static_cast<unsigned int>(key.elf.indx), key.elf.dynstr_index),
      create ? INSERT : NO_INSERT);
  if (slot == nullptr) return nullptr;
  if (*slot != nullptr) return static_cast<elf_link_hash_entry *>(*slot);

  auto *const ret = static_cast<elf_x86_64_link_hash_entry *>(
      objalloc_alloc(htab->loc_hash_memory, sizeof(elf_x86_64_link_hash_entry)));
  if (ret == nullptr) return nullptr;
  std::memset(ret, 0, sizeof *ret);
  ret->elf.indx = key.elf.indx;
  ret->elf.dynstr_index = key.elf.dynstr_index;
  ret->elf.dynindx = -1;
  ret->func_pointer_refcount = 0;
  ret->plt_got.offset = ALL_ONES;
  *slot = ret;
  return &ret->elf;
}

void elf_x86_64_copy_indirect_symbol(zel_link_info *info, elf_link_hash_entry *dir,
                                     elf_link_hash_entry *ind) {
  // Entries of another back end's table have none of this back end's data.
  if (elf_x86_64_hash_table(info) == nullptr) {
    _zel_elf_link_hash_copy_indirect(info, dir, ind);
    return;
  }
  elf_x86_64_link_hash_entry *const edir = elf_x86_64_hash_entry(dir);
  elf_x86_64_link_hash_entry *const eind = elf_x86_64_hash_entry(ind);
  if (!edir->has_bnd_reloc) edir->has_bnd_reloc = eind->has_bnd_reloc;
  if (!edir->has_got_reloc) edir->has_got_reloc = eind->has_got_reloc;
  if (!edir->has_non_got_reloc) edir->has_non_got_reloc = eind->has_non_got_reloc;

  if (eind->dyn_relocs != nullptr) {
    if (edir->dyn_relocs != nullptr) {
      // Fold records of the same section; the rest go first.
      elf_dyn_relocs **pp = &eind->dyn_relocs;
      while (elf_dyn_relocs *p = *pp) {
        elf_dyn_relocs *q = edir->dyn_relocs;
        while (q != nullptr && q->sec != p->sec) q = q->next;
        if (q != nullptr) {
          q->pc_count += p->pc_count;
          q->count += p->count;
          *pp = p->next;
        } else {
          pp = &p->next;
        }
      }
      *pp = edir->dyn_relocs;
    }
    edir->dyn_relocs = eind->dyn_relocs;
    eind->dyn_relocs = nullptr;
  }

  if (ind->root.type == zel_link_hash_indirect && dir->got.refcount <= 0) {
    edir->tls_type = eind->tls_type;
    eind->tls_type = GOT_KIND_NONE;
  }

  if (ind->root.type != zel_link_hash_indirect && dir->dynamic_adjusted) {
    // A weak alias met while adjusting dynamic symbols: the reference
    // flags only.
    dir->ref_dynamic |= ind->ref_dynamic;
    dir->ref_regular |= ind->ref_regular;
    dir->ref_regular_nonweak |= ind->ref_regular_nonweak;
    dir->needs_plt |= ind->needs_plt;
    dir->pointer_equality_needed |= ind->pointer_equality_needed;
    return;
  }
  if (eind->func_pointer_refcount > 0) {
    edir->func_pointer_refcount += eind->func_pointer_refcount;
    eind->func_pointer_refcount = 0;
  }
  _zel_elf_link_hash_copy_indirect(info, dir, ind);
}

bool elf_x86_64_hash_symbol(elf_link_hash_entry *h) {
  if (h->plt.offset != ALL_ONES && !h->def_regular && !h->pointer_equality_needed) return false;
  return _zel_elf_hash_symbol(h);
}

bool undefined_weak_resolved_to_zero(const zel_link_info *info, bool got_reloc,
                                     const elf_x86_64_link_hash_entry *eh) {
  const elf_x86_64_link_hash_table *const htab = elf_x86_64_hash_table(info);
  return eh->elf.root.type == zel_link_hash_undefweak && zel_link_executable(info) &&
         (htab == nullptr || htab->interp == nullptr || !got_reloc || eh->has_non_got_reloc ||
          info->dynamic_undefined_weak == 0);
}

bool elf_x86_64_fixup_symbol(zel_link_info *info, elf_link_hash_entry *h) {
  if (elf_x86_64_hash_table(info) == nullptr) return false;
  if (h->dynindx == -1) return true;
  elf_x86_64_link_hash_entry *const eh = elf_x86_64_hash_entry(h);
  if (undefined_weak_resolved_to_zero(info, eh->has_got_reloc, eh)) {
    h->dynindx = -1;
    elf_link_hash_table *const htab = elf_hash_table(info);
    if (htab != nullptr && htab->dynstr != nullptr)
      _zel_elf_strtab_delref(htab->dynstr, h->dynstr_index);
  }
  return true;
}

// Stand-in for the generic add-symbols step that attaches the dynamic
// sections to the first regular input of a position-independent or
// dynamic-list link; it does nothing once those sections exist, so the
// generic step, when present, takes precedence.
bool standin_elf_x86_64_create_dynamic_sections_for_input(zel *input, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr || htab->dynamic_sections_created || zel_link_relocatable(info)) return true;
  if ((input->flags & DYNAMIC) != 0 || info->output_zel == nullptr ||
      input->xvec != info->output_zel->xvec)
    return true;
  if (!zel_link_pic(info) && !info->export_dynamic && !info->dynamic) return true;
  return _zel_elf_link_create_dynamic_sections(input, info);
}
