// The ELF link hash table: construction, the entry constructor, the entry
// operations behind the back ends' hooks and the records of symbols that the
// link exports dynamically.
#include <cstdlib>
#include <cstring>

#include "elf-zel-link.h"
#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "hash-walk.h"
#include "zel-sections.h"

namespace {

// The ".dynstr" builder of the table, made on first use.
elf_strtab_hash *dynstr_of(elf_link_hash_table *htab) {
  if (htab->dynstr == nullptr) htab->dynstr = _zel_elf_strtab_init();
  return htab->dynstr;
}

// Drops the entry's dynamic index and its string reference.
void drop_dynindx(elf_link_hash_table *htab, elf_link_hash_entry *h) {
  if (h->dynindx == -1) return;
  h->dynindx = -1;
  if (htab->dynstr != nullptr) _zel_elf_strtab_delref(htab->dynstr, h->dynstr_index);
}

}  // namespace

bool _zel_elf_link_hash_table_init(elf_link_hash_table *table, zel *azel,
                                   zel_hash_newfunc_type newfunc, unsigned int entsize,
                                   elf_target_id target_id) {
  const zel_signed_vma can_refcount = get_elf_backend_data(azel)->can_refcount;
  table->init_got_refcount.refcount = can_refcount - 1;
  table->init_plt_refcount.refcount = can_refcount - 1;
  table->init_got_offset.offset = static_cast<zel_vma>(-1);
  table->init_plt_offset.offset = static_cast<zel_vma>(-1);
  // The null symbol.
  table->dynsymcount = 1;
  const bool ret = _zel_link_hash_table_init(&table->root, azel, newfunc, entsize);
  table->root.type = zel_link_elf_hash_table;
  table->hash_table_id = target_id;
  return ret;
}

zel_link_hash_table *_zel_elf_link_hash_table_create(zel *azel) {
  auto *const ret = static_cast<elf_link_hash_table *>(zel_zmalloc(sizeof(elf_link_hash_table)));
  if (ret == nullptr) return nullptr;
  if (!_zel_elf_link_hash_table_init(ret, azel, _zel_elf_link_hash_newfunc,
                                     sizeof(elf_link_hash_entry), GENERIC_ELF_DATA)) {
    std::free(ret);
    return nullptr;
  }
  ret->root.hash_table_free = _zel_elf_link_hash_table_free;
  return &ret->root;
}

void _zel_elf_link_hash_table_free(zel *output) {
  auto *const htab = reinterpret_cast<elf_link_hash_table *>(output->link.hash);
  if (htab == nullptr) return;
  if (htab->dynstr != nullptr) _zel_elf_strtab_free(htab->dynstr);
  htab->dynstr = nullptr;
  if (htab->merge_info_free != nullptr) htab->merge_info_free(htab);
  delete htab->dynamic_candidates;
  htab->dynamic_candidates = nullptr;
  delete htab->undefweak_candidates;
  htab->undefweak_candidates = nullptr;
  // A link that ends before its stabs strings were written still owns them.
  if (stab_info *const stabs = htab->stab_info; stabs != nullptr && stabs->strings != nullptr) {
    _zel_stringtab_free(stabs->strings);
    stabs->strings = nullptr;
    zel_hash_table_free(&stabs->includes);
  }
  _zel_generic_link_hash_table_free(output);
}

namespace {

struct elf_traverse_closure {
  bool (*func)(elf_link_hash_entry *, void *);
  void *data;
  bool (*select)(elf_link_hash_entry *, void *);
};

bool elf_traverse_one(zel_link_hash_entry *h, void *p) {
  auto *const cl = static_cast<elf_traverse_closure *>(p);
  return cl->func(elf_link_entry(h), cl->data);
}

bool elf_select_one(zel_link_hash_entry *h, void *p) {
  auto *const cl = static_cast<elf_traverse_closure *>(p);
  return cl->select(elf_link_entry(h), cl->data);
}

}  // namespace

// The walks give the callbacks each entry straight from the table's read,
// not through the link table's and this table's layers of calls (two calls
// through pointers an entry); a warning entry stands for the entry it
// wraps, as in those layers.
void elf_link_hash_traverse(elf_link_hash_table *table,
                            bool (*func)(elf_link_hash_entry *h, void *data), void *data) {
  zel_hash_walk::in_buckets(&table->root.table,
                            [&](zel_hash_entry *e) { return func(elf_link_walk_entry(e), data); });
}

void elf_link_hash_traverse_unordered(elf_link_hash_table *table,
                                      bool (*func)(elf_link_hash_entry *h, void *data),
                                      void *data) {
  if (!zel_hash_walk::unordered(&table->root.table, [&](zel_hash_entry *e) {
        return func(elf_link_walk_entry(e), data);
      }))
    elf_link_hash_traverse(table, func, data);
}

void elf_link_hash_traverse_selected(elf_link_hash_table *table,
                                     bool (*select)(elf_link_hash_entry *h, void *data),
                                     bool (*func)(elf_link_hash_entry *h, void *data),
                                     void *data) {
  if (!zel_hash_walk::picked<false>(
          &table->root.table,
          [&](zel_hash_entry *e) { return select(elf_link_walk_entry(e), data); },
          [&](zel_hash_entry *e) { return func(elf_link_walk_entry(e), data); }))
    elf_link_hash_traverse(table, func, data);
}

void elf_link_hash_traverse_selected_among(elf_link_hash_table *table,
                                          const std::vector<elf_link_hash_entry *> &candidates,
                                          bool (*select)(elf_link_hash_entry *h, void *data),
                                          bool (*func)(elf_link_hash_entry *h, void *data),
                                          void *data) {
  elf_traverse_closure c{func, data, select};
  std::vector<zel_link_hash_entry *> entries;
  entries.reserve(candidates.size());
  for (elf_link_hash_entry *const h : candidates) entries.push_back(&h->root);
  zel_link_hash_traverse_selected_among(&table->root, entries, elf_select_one, elf_traverse_one,
                                        &c);
}

void elf_link_hash_traverse_partly_ordered(elf_link_hash_table *table,
                                           bool (*in_order)(elf_link_hash_entry *h, void *data),
                                           bool (*func)(elf_link_hash_entry *h, void *data),
                                           void *data) {
  elf_traverse_closure c{func, data, in_order};
  zel_link_hash_traverse_partly_ordered(&table->root, elf_select_one, elf_traverse_one, &c);
}

void _zel_elf_link_hash_copy_indirect(zel_link_info *info, elf_link_hash_entry *dir,
                                      elf_link_hash_entry *ind) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (dir->versioned != versioned_hidden) {
    dir->ref_dynamic |= ind->ref_dynamic;
    dir->ref_regular |= ind->ref_regular;
    dir->ref_regular_nonweak |= ind->ref_regular_nonweak;
    dir->non_got_ref |= ind->non_got_ref;
    dir->needs_plt |= ind->needs_plt;
    dir->pointer_equality_needed |= ind->pointer_equality_needed;
  }
  if (ind->root.type != zel_link_hash_indirect || htab == nullptr) return;

  auto move_count = [](gotplt_union &to, gotplt_union &from, gotplt_union init) {
    if (from.refcount <= init.refcount) return;
    if (to.refcount < 0) to.refcount = 0;
    to.refcount += from.refcount;
    from.refcount = init.refcount;
  };
  move_count(dir->got, ind->got, htab->init_got_refcount);
  move_count(dir->plt, ind->plt, htab->init_plt_refcount);

  if (ind->dynindx != -1) {
    if (dir->dynindx != -1 && htab->dynstr != nullptr)
      _zel_elf_strtab_delref(htab->dynstr, dir->dynstr_index);
    dir->dynindx = ind->dynindx;
    dir->dynstr_index = ind->dynstr_index;
    ind->dynindx = -1;
    ind->dynstr_index = 0;
  }
}

void _zel_elf_link_hash_hide_symbol(zel_link_info *info, elf_link_hash_entry *h,
                                    bool force_local) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (h->type != STT_GNU_IFUNC) {
    h->needs_plt = 0;
    if (htab != nullptr) h->plt = htab->init_plt_offset;
  }
  if (force_local) {
    h->forced_local = 1;
    if (htab != nullptr)
      drop_dynindx(htab, h);
    else
      h->dynindx = -1;
  }
}

bool _zel_elf_hash_symbol(elf_link_hash_entry *h) {
  if (h->forced_local) return false;
  switch (h->root.type) {
    case zel_link_hash_undefined:
    case zel_link_hash_undefweak:
      return false;
    case zel_link_hash_defined:
    case zel_link_hash_defweak:
      return h->root.u.def.section->output_section != nullptr;
    default:
      return true;
  }
}

bool _zel_elf_link_hash_fixup_symbol(zel_link_info *info, elf_link_hash_entry *h) {
  if (info->type == type_pie && h->root.type == zel_link_hash_undefweak && h->dynindx == -1)
    return zel_elf_link_record_dynamic_symbol(info, h);
  return true;
}

void elf_copy_indirect_symbol(zel *output, zel_link_info *info, elf_link_hash_entry *dir,
                              elf_link_hash_entry *ind) {
  const elf_backend_data *const bed = get_elf_backend_data(output);
  if (bed->elf_backend_copy_indirect_symbol != nullptr)
    bed->elf_backend_copy_indirect_symbol(info, dir, ind);
  else
    _zel_elf_link_hash_copy_indirect(info, dir, ind);
}

void elf_hide_symbol(zel *output, zel_link_info *info, elf_link_hash_entry *h, bool force_local) {
  const elf_backend_data *const bed = get_elf_backend_data(output);
  if (bed->elf_backend_hide_symbol != nullptr)
    bed->elf_backend_hide_symbol(info, h, force_local);
  else
    _zel_elf_link_hash_hide_symbol(info, h, force_local);
}

bool zel_elf_link_record_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h) {
  if (h->dynindx != -1) return true;
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  const unsigned vis = ELF_ST_VISIBILITY(h->other);
  if ((vis == STV_HIDDEN || vis == STV_INTERNAL) && h->root.type != zel_link_hash_undefined &&
      h->root.type != zel_link_hash_undefweak) {
    h->forced_local = 1;
    if (!htab->is_relocatable_executable) return true;
  }
  h->dynindx = static_cast<long>(htab->dynsymcount);
  ++htab->dynsymcount;
  if (htab->dynamic_candidates != nullptr) htab->dynamic_candidates->push_back(h);
  elf_strtab_hash *const dynstr = dynstr_of(htab);
  if (dynstr == nullptr) return false;
  // The dynamic name carries no version.  A name without one is the
  // entry's key, which the link's table holds once, so it is appended
  // without a lookup (the finishing gives equal strings one place).
  char *const name = const_cast<char *>(h->root.root.string);
  char *const at = h->versioned == unversioned ? nullptr : std::strchr(name, '@');
  if (at != nullptr) *at = '\0';
  const std::size_t indx = at != nullptr
                               ? _zel_elf_strtab_add(dynstr, name, true)
                               : _zel_elf_strtab_append_again(dynstr, name, h->dynstr_index);
  if (at != nullptr) *at = '@';
  if (indx == static_cast<std::size_t>(-1)) return false;
  h->dynstr_index = indx;
  return true;
}

int zel_elf_link_record_local_dynamic_symbol(zel_link_info *info, zel *input, long input_indx) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return 0;
  for (const elf_link_local_dynamic_entry *e = htab->dynlocal; e != nullptr; e = e->next)
    if (e->input_zel == input && e->input_indx == input_indx) return 1;

  auto *const entry = static_cast<elf_link_local_dynamic_entry *>(
      zel_zalloc(input, sizeof(elf_link_local_dynamic_entry)));
  if (entry == nullptr) return 0;
  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(input)->symtab_hdr;
  if (zel_elf_get_elf_syms(input, symtab_hdr, 1, static_cast<std::size_t>(input_indx),
                           &entry->isym, nullptr, nullptr) == nullptr) {
    zel_release(input, entry);
    return 0;
  }
  const unsigned int shndx = entry->isym.st_shndx;
  if (shndx != SHN_UNDEF && shndx < SHN_LORESERVE) {
    asection *const sec = zel_section_from_elf_index(input, shndx);
    if (sec == nullptr || (sec->output_section != nullptr && zel_is_abs_section(sec->output_section))) {
      zel_release(input, entry);
      return 2;
    }
  }
  const char *const name = zel_elf_string_from_elf_section(input, symtab_hdr->sh_link,
                                                          entry->isym.st_name);
  elf_strtab_hash *const dynstr = dynstr_of(htab);
  if (name == nullptr || dynstr == nullptr) return 0;
  const std::size_t dynstr_index = _zel_elf_strtab_add(dynstr, name, false);
  if (dynstr_index == static_cast<std::size_t>(-1)) return 0;
  entry->isym.st_name = static_cast<unsigned long>(dynstr_index);
  entry->next = htab->dynlocal;
  htab->dynlocal = entry;
  entry->input_zel = input;
  entry->input_indx = input_indx;
  ++htab->dynsymcount;
  // The symbol stays local.
  entry->isym.st_info = ELF_ST_INFO(STB_LOCAL, ELF_ST_TYPE(entry->isym.st_info));
  return 1;
}

long _zel_elf_link_lookup_local_dynindx(zel_link_info *info, zel *input, long input_indx) {
  const elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return -1;
  for (const elf_link_local_dynamic_entry *e = htab->dynlocal; e != nullptr; e = e->next)
    if (e->input_zel == input && e->input_indx == input_indx) return e->dynindx;
  return -1;
}
