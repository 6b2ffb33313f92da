// Relocation cookies (a cursor over one input section's relocations with
// its file's local symbols), the tests of what was discarded, the
// virtual-table callbacks of section collection, and the ELF pass that
// hands mergeable sections to the merger.
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "elf-zel-more.h"
#include "elf-zel-sections.h"
#include "libzel-internal.h"
#include "zel-error.h"
#include "zel-reloc-engine.h"

namespace {

const elf_backend_data *backend_of(const zel *azel) { return get_elf_backend_data(azel); }

std::size_t symbol_count(const zel *azel) {
  const Elf_Internal_Shdr &hdr = elf_tdata(azel)->symtab_hdr;
  const unsigned int sizeof_sym = backend_of(azel)->s->sizeof_sym;
  return sizeof_sym == 0 ? 0 : hdr.sh_size / sizeof_sym;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cookies.

bool init_reloc_cookie(elf_reloc_cookie *cookie, zel_link_info *info, zel *azel) {
  elf_obj_tdata *const t = elf_tdata(azel);
  Elf_Internal_Shdr *const symtab_hdr = &t->symtab_hdr;
  const elf_backend_data *const bed = backend_of(azel);
  const std::size_t nsyms = symbol_count(azel);

  cookie->azel = azel;
  cookie->sym_hashes = t->sym_hashes;
  cookie->symcount = nsyms;
  cookie->bad_symtab = t->bad_symtab;
  if (cookie->bad_symtab) {
    cookie->locsymcount = nsyms;
    cookie->extsymoff = 0;
  } else {
    // A local count beyond the table is the table's size: nothing below it
    // may be read as a symbol, and the global index never underflows.
    cookie->locsymcount = std::min<std::size_t>(symtab_hdr->sh_info, nsyms);
    cookie->extsymoff = cookie->locsymcount;
  }
  cookie->r_sym_shift = bed->s->arch_size == 32 ? 8 : 32;
  cookie->rels = cookie->rel = cookie->relend = nullptr;

  cookie->locsyms = reinterpret_cast<Elf_Internal_Sym *>(symtab_hdr->contents);
  if (cookie->locsyms == nullptr && cookie->locsymcount != 0) {
    cookie->locsyms =
        zel_elf_get_elf_syms(azel, symtab_hdr, cookie->locsymcount, 0, nullptr, nullptr, nullptr);
    if (cookie->locsyms == nullptr) {
      info->callbacks->einfo("%P%X: can not read symbols: %E\n");
      return false;
    }
    if (info->keep_memory) symtab_hdr->contents = reinterpret_cast<unsigned char *>(cookie->locsyms);
  }
  return true;
}

void fini_reloc_cookie(elf_reloc_cookie *cookie, zel *azel) {
  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(azel)->symtab_hdr;
  if (cookie->locsyms != nullptr &&
      symtab_hdr->contents != reinterpret_cast<unsigned char *>(cookie->locsyms))
    std::free(cookie->locsyms);
  cookie->locsyms = nullptr;
}

void release_reloc_cookie_symbols(zel_link_info *info) {
  for (zel *izel = info->input_zels; izel != nullptr; izel = izel->link.next) {
    if (zel_get_flavour(izel) != zel_target_elf_flavour || elf_tdata(izel) == nullptr) continue;
    Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(izel)->symtab_hdr;
    std::free(symtab_hdr->contents);
    symtab_hdr->contents = nullptr;
  }
}

bool init_reloc_cookie_rels(elf_reloc_cookie *cookie, zel_link_info *info, zel *azel,
                            asection *sec) {
  if (sec->reloc_count == 0) {
    cookie->rels = cookie->rel = cookie->relend = nullptr;
    return true;
  }
  cookie->rels = _zel_elf_link_read_relocs(azel, sec, nullptr, nullptr, info->keep_memory);
  if (cookie->rels == nullptr) return false;
  cookie->rel = cookie->rels;
  cookie->relend =
      cookie->rels + std::size_t{sec->reloc_count} * backend_of(azel)->s->int_rels_per_ext_rel;
  return true;
}

void fini_reloc_cookie_rels(elf_reloc_cookie *cookie, asection *sec) {
  if (cookie->rels != nullptr && elf_section_data(sec)->relocs != cookie->rels)
    std::free(cookie->rels);
  cookie->rels = cookie->rel = cookie->relend = nullptr;
}

bool init_reloc_cookie_for_section(elf_reloc_cookie *cookie, zel_link_info *info,
                                   asection *sec) {
  if (!init_reloc_cookie(cookie, info, sec->owner)) return false;
  if (!init_reloc_cookie_rels(cookie, info, sec->owner, sec)) {
    fini_reloc_cookie(cookie, sec->owner);
    return false;
  }
  return true;
}

void fini_reloc_cookie_for_section(elf_reloc_cookie *cookie, asection *sec) {
  fini_reloc_cookie_rels(cookie, sec);
  fini_reloc_cookie(cookie, sec->owner);
}

namespace {

// The global entry of a relocation's symbol, or null when the index is past
// the file's table.
elf_link_hash_entry *global_of(const elf_reloc_cookie *cookie, std::size_t r_symndx) {
  if (cookie->sym_hashes == nullptr || r_symndx < cookie->extsymoff) return nullptr;
  const std::size_t idx = r_symndx - cookie->extsymoff;
  if (idx >= cookie->symcount - cookie->extsymoff) return nullptr;
  elf_link_hash_entry *h = cookie->sym_hashes[idx];
  while (h != nullptr && (h->root.type == zel_link_hash_indirect ||
                          h->root.type == zel_link_hash_warning))
    h = elf_link_entry(h->root.u.i.link);
  return h;
}

}  // namespace

bool zel_elf_reloc_symbol_deleted_p(zel_vma offset, void *cookie_arg) {
  auto *const rcookie = static_cast<elf_reloc_cookie *>(cookie_arg);
  if (rcookie->bad_symtab) rcookie->rel = rcookie->rels;
  for (; rcookie->rel < rcookie->relend; ++rcookie->rel) {
    if (rcookie->rel->r_offset != offset) {
      if (rcookie->rel->r_offset > offset) return false;
      continue;
    }
    const std::size_t r_symndx = rcookie->rel->r_info >> rcookie->r_sym_shift;
    if (r_symndx == 0) return true;
    if (r_symndx >= rcookie->locsymcount ||
        ELF_ST_BIND(rcookie->locsyms[r_symndx].st_info) != STB_LOCAL) {
      elf_link_hash_entry *const h = global_of(rcookie, r_symndx);
      if (h != nullptr && (h->root.type == zel_link_hash_defined ||
                           h->root.type == zel_link_hash_defweak)) {
        asection *const s = h->root.u.def.section;
        if (s->owner != rcookie->azel || _zel_elf_section_gone_p(s)) return true;
      }
      return false;
    }
    return _zel_elf_local_section_deleted_p(rcookie->azel, rcookie->locsyms[r_symndx].st_shndx);
  }
  return false;
}

unsigned int _zel_elf_default_action_discarded(asection *sec) {
  if ((sec->flags & DEBUGGING) != 0) return PRETEND;
  // Asked for every input section with relocations: the first letters
  // rule out nearly all without a call.
  if (sec->name[0] == '.' && (sec->name[1] == 'e' || sec->name[1] == 'g') &&
      (std::strcmp(sec->name, ".eh_frame") == 0 || std::strcmp(sec->name, ".gcc_except_table") == 0))
    return 0;
  return COMPLAIN | PRETEND;
}

asection *_zel_elf_check_kept_section(asection *sec, zel_link_info *info) {
  asection *kept = sec->kept_section;
  if (kept == nullptr) return nullptr;
  if ((kept->flags & GROUP) != 0) {
    asection *const first = elf_next_in_group(kept);
    asection *member = first;
    kept = nullptr;
    // The members form a ring; one pass over it at most.
    while (member != nullptr) {
      if (zel_elf_match_symbols_in_sections(member, sec, info)) {
        kept = member;
        break;
      }
      member = elf_next_in_group(member);
      if (member == first) break;
    }
  }
  if (kept != nullptr) {
    const zel_size_type kept_size = kept->rawsize != 0 ? kept->rawsize : kept->size;
    const zel_size_type size = sec->rawsize != 0 ? sec->rawsize : sec->size;
    if (kept_size != size) kept = nullptr;
  }
  sec->kept_section = kept;
  return kept;
}

// ---------------------------------------------------------------------------
// Virtual tables.

namespace {

elf_link_hash_entry *const NO_PARENT = reinterpret_cast<elf_link_hash_entry *>(~std::uintptr_t{0});

unsigned int log_file_align_of(const elf_link_hash_entry *h) {
  const zel *owner = nullptr;
  if (h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak)
    owner = h->root.u.def.section != nullptr ? h->root.u.def.section->owner : nullptr;
  else if (h->root.type == zel_link_hash_undefined || h->root.type == zel_link_hash_undefweak)
    owner = h->root.u.undef.azel;
  if (owner != nullptr && zel_get_flavour(owner) == zel_target_elf_flavour)
    return backend_of(owner)->s->log_file_align;
  return 3;
}

// Propagates one table's marks from its ancestors, oldest first, without
// recursion: the chain of parents is walked up to the first done table and
// then handled downwards.  A cycle of parents stops at the first repeat.
void propagate_one(elf_link_hash_entry *h) {
  std::vector<elf_link_hash_entry *> chain;
  std::unordered_set<const elf_link_hash_entry *> seen;
  for (elf_link_hash_entry *e = h;;) {
    elf_link_virtual_table_entry *const vt = e->vtable;
    if (vt == nullptr || vt->parent == nullptr || vt->parent == NO_PARENT) break;
    if (vt->used != nullptr && vt->used[-1]) break;
    if (!seen.insert(e).second) break;
    chain.push_back(e);
    e = vt->parent;
  }
  for (std::size_t i = chain.size(); i-- > 0;) {
    elf_link_hash_entry *const e = chain[i];
    elf_link_virtual_table_entry *const vt = e->vtable;
    elf_link_virtual_table_entry *const pvt = vt->parent->vtable;
    if (vt->used != nullptr && vt->used[-1]) continue;
    if (vt->used == nullptr) {
      // Nothing recorded of its own: it shares the parent's marks.
      if (pvt != nullptr) {
        vt->used = pvt->used;
        vt->size = pvt->size;
      }
      continue;
    }
    vt->used[-1] = true;
    if (pvt == nullptr || pvt->used == nullptr) continue;
    const unsigned int log = log_file_align_of(e);
    std::size_t n = pvt->size >> log;
    const std::size_t mine = vt->size >> log;
    if (n > mine) n = mine;  // never past the child's own array
    for (std::size_t k = 0; k < n; ++k)
      if (pvt->used[k]) vt->used[k] = true;
  }
}

}  // namespace

bool elf_gc_propagate_vtable_entries_used(elf_link_hash_entry *h, void *okp) {
  (void)okp;
  propagate_one(h);
  return true;
}

bool elf_gc_smash_unused_vtentry_relocs(elf_link_hash_entry *h, void *okp) {
  elf_link_virtual_table_entry *const vt = h->vtable;
  if (vt == nullptr || vt->parent == nullptr) return true;
  if (h->root.type != zel_link_hash_defined && h->root.type != zel_link_hash_defweak) {
    zel_assert(__FILE__, __LINE__);
    return true;
  }
  asection *const sec = h->root.u.def.section;
  if (sec == nullptr || sec->owner == nullptr || zel_get_flavour(sec->owner) != zel_target_elf_flavour)
    return true;
  const zel_vma hstart = h->root.u.def.value;
  const zel_vma hend = hstart + h->size;
  Elf_Internal_Rela *const relstart = _zel_elf_link_read_relocs(sec->owner, sec, nullptr, nullptr, true);
  if (relstart == nullptr) {
    *static_cast<bool *>(okp) = false;
    return false;
  }
  const elf_backend_data *const bed = backend_of(sec->owner);
  const unsigned int log = bed->s->log_file_align;
  Elf_Internal_Rela *const relend = relstart + std::size_t{sec->reloc_count} * bed->s->int_rels_per_ext_rel;
  for (Elf_Internal_Rela *rel = relstart; rel < relend; ++rel) {
    if (rel->r_offset < hstart || rel->r_offset >= hend) continue;
    const zel_vma entry = (rel->r_offset - hstart) >> log;
    if (vt->used != nullptr && rel->r_offset - hstart < vt->size && vt->used[entry]) continue;
    rel->r_offset = rel->r_info = rel->r_addend = 0;
  }
  return true;
}

bool elf_gc_allocate_got_offsets(elf_link_hash_entry *h, void *arg) {
  auto *const gofarg = static_cast<alloc_got_off_arg *>(arg);
  if (h->got.refcount > 0) {
    h->got.offset = gofarg->gotoff;
    zel *const out = gofarg->info->output_zel;
    gofarg->gotoff += backend_of(out)->got_elt_size(out, gofarg->info, h, nullptr, 0);
  } else {
    h->got.offset = static_cast<zel_vma>(-1);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Merged sections of an ELF link.

void merge_sections_remove_hook(zel *azel, asection *sec) {
  (void)azel;
  if (sec->sec_info_type != SEC_INFO_TYPE_MERGE) zel_assert(__FILE__, __LINE__);
  sec->sec_info_type = SEC_INFO_TYPE_NONE;
}

namespace {

void free_merge_info(elf_link_hash_table *table) {
  _zel_merge_sections_free(table->merge_info);
  table->merge_info = nullptr;
}

}  // namespace

bool _zel_elf_merge_sections(zel *output_zel, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  htab->merge_info_free = free_merge_info;
  bool any = false;
  const unsigned char out_class = backend_of(output_zel)->s->elfclass;
  for (zel *izel = info->input_zels; izel != nullptr; izel = izel->link.next) {
    if ((izel->flags & DYNAMIC) != 0 || zel_get_flavour(izel) != zel_target_elf_flavour ||
        backend_of(izel)->s->elfclass != out_class)
      continue;
    for (asection *sec = izel->sections; sec != nullptr; sec = sec->next) {
      if ((sec->flags & MERGE) == 0 || sec->output_section == nullptr ||
          zel_is_abs_section(sec->output_section))
        continue;
      zel_elf_section_data *const esd = elf_section_data(sec);
      if (!_zel_add_merge_section(output_zel, reinterpret_cast<void **>(&htab->merge_info), sec,
                                  &esd->sec_info)) {
        // Named here: the caller sees only that merging stopped, and the
        // sections registered before this one have no merged offsets.
        _zel_error_handler("%B: could not read contents of section `%A'", sec->owner, sec);
        return false;
      }
      if (esd->sec_info != nullptr) {
        sec->sec_info_type = SEC_INFO_TYPE_MERGE;
        any = true;
      }
    }
  }
  if (any && !_zel_merge_sections(output_zel, info, htab->merge_info, merge_sections_remove_hook))
    return false;
  return true;
}

// Installed with the merging code: relocations and symbols in merged
// sections are translated through it.
namespace {
const bool merge_services_installed = [] {
  _zel_elf_reloc_services.merged_section_offset = _zel_merged_section_offset;
  return true;
}();
}  // namespace

void _zel_elf_init_1_index_section(zel *output_zel, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return;
  const elf_backend_data *const bed = backend_of(output_zel);
  for (asection *s = output_zel->sections; s != nullptr; s = s->next) {
    if ((s->flags & (EXCLUDE | ALLOC)) != ALLOC) continue;
    if (bed->elf_backend_omit_section_dynsym != nullptr &&
        bed->elf_backend_omit_section_dynsym(output_zel, info, s))
      continue;
    htab->text_index_section = s;
    return;
  }
}
