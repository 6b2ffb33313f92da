// Section garbage collection of an ELF link: sections reachable from the
// roots through relocations, groups, frame entries and start/stop symbols
// stay; the rest are excluded and the symbols only they defined are hidden.
// Marking walks a work list, so a long chain of references costs no stack.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf-gc-mark.h"
#include "elf-zel-sections.h"
#include "libzel-internal.h"
#include "zel-error.h"

namespace {

constexpr char START_PREFIX[] = "__start_";
constexpr char STOP_PREFIX[] = "__stop_";
constexpr zel_vma MAX_VTABLE_SIZE = zel_vma{1} << 31;

// The cached answer of a symbol that names no section.
asection start_stop_none_marker{};
asection *const NOT_START_STOP = &start_stop_none_marker;

elf_link_hash_entry *const NO_PARENT = reinterpret_cast<elf_link_hash_entry *>(~std::uintptr_t{0});

// Sections marked but not yet walked; non-null while a collection marks.
std::vector<asection *> *pending = nullptr;

elf_gc_mark_hook_fn hook_of(const elf_backend_data *bed) {
  return bed->gc_mark_hook != nullptr ? bed->gc_mark_hook : _zel_elf_gc_mark_hook;
}

bool elf_owner(const asection *sec) {
  return sec->owner != nullptr && zel_get_flavour(sec->owner) == zel_target_elf_flavour &&
         sec->used_by_zel != nullptr;
}

bool defined(const elf_link_hash_entry *h) {
  return h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak;
}

// Marks what one relocation keeps; inline in the loop over a kept
// section's relocations.
[[gnu::always_inline]] inline bool mark_reloc(zel_link_info *info, asection *sec,
                                              elf_gc_mark_hook_fn gc_mark_hook,
                                              elf_reloc_cookie *cookie) {
  bool start_stop = false;
  asection *rsec = _zel_elf_gc_rsec_of(info, sec, gc_mark_hook, cookie, &start_stop);
  while (rsec != nullptr) {
    if (!rsec->gc_mark) {
      if (rsec->owner == nullptr || zel_get_flavour(rsec->owner) != zel_target_elf_flavour ||
          (rsec->owner->flags & DYNAMIC) != 0)
        rsec->gc_mark = 1;
      else if (!_zel_elf_gc_mark(info, rsec, gc_mark_hook))
        return false;
    }
    if (!start_stop) break;
    rsec = zel_get_next_section_by_name(rsec->owner, rsec);
  }
  return true;
}

// Walks one marked section: its group, its relocations, its frame entries.
bool walk_section(zel_link_info *info, asection *sec, elf_gc_mark_hook_fn gc_mark_hook) {
  asection *const group_next = elf_next_in_group(sec);
  if (group_next != nullptr && !group_next->gc_mark &&
      !_zel_elf_gc_mark(info, group_next, gc_mark_hook))
    return false;

  asection *const eh = elf_tdata(sec->owner)->eh_frame_section;
  if ((sec->flags & RELOC) != 0 && sec->reloc_count != 0 && sec != eh) {
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie_for_section(&cookie, info, sec)) return false;
    bool ok = true;
    for (; ok && cookie.rel < cookie.relend; ++cookie.rel)
      ok = mark_reloc(info, sec, gc_mark_hook, &cookie);
    fini_reloc_cookie_for_section(&cookie, sec);
    if (!ok) return false;
  }

  if (eh != nullptr && elf_section_data(sec)->fde_list != nullptr) {
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie_for_section(&cookie, info, eh)) return false;
    const bool ok = _zel_elf_gc_mark_fdes(info, sec, eh, gc_mark_hook, &cookie);
    fini_reloc_cookie_for_section(&cookie, eh);
    if (!ok) return false;
  }

  asection *const entry = elf_section_data(sec)->eh_frame_entry;
  if (entry != nullptr && !entry->gc_mark && !_zel_elf_gc_mark(info, entry, gc_mark_hook))
    return false;
  return true;
}

}  // namespace

bool _zel_elf_gc_mark(zel_link_info *info, asection *sec, elf_gc_mark_hook_fn gc_mark_hook) {
  sec->gc_mark = 1;
  if (!elf_owner(sec)) return true;
  if (pending != nullptr) {
    // A walk is under way: the section waits its turn.
    pending->push_back(sec);
    return true;
  }
  std::vector<asection *> work;
  pending = &work;
  work.push_back(sec);
  bool ok = true;
  while (ok && !work.empty()) {
    asection *const s = work.back();
    work.pop_back();
    ok = walk_section(info, s, gc_mark_hook);
  }
  pending = nullptr;
  return ok;
}

bool _zel_elf_gc_mark_reloc(zel_link_info *info, asection *sec, elf_gc_mark_hook_fn gc_mark_hook,
                            elf_reloc_cookie *cookie) {
  return mark_reloc(info, sec, gc_mark_hook, cookie);
}

asection *_zel_elf_gc_mark_rsec(zel_link_info *info, asection *sec,
                                elf_gc_mark_hook_fn gc_mark_hook, elf_reloc_cookie *cookie,
                                bool *start_stop) {
  return _zel_elf_gc_rsec_of(info, sec, gc_mark_hook, cookie, start_stop);
}

asection *_zel_elf_is_start_stop(const zel_link_info *info, elf_link_hash_entry *h) {
  if (h->root.type != zel_link_hash_undefined && h->root.type != zel_link_hash_undefweak)
    return nullptr;
  asection *const cached = h->root.u.undef.section;
  if (cached == NOT_START_STOP) return nullptr;
  if (cached != nullptr) return cached;
  const char *const name = h->root.root.string;
  const char *sec_name = nullptr;
  if (std::strncmp(name, START_PREFIX, sizeof START_PREFIX - 1) == 0)
    sec_name = name + sizeof START_PREFIX - 1;
  else if (std::strncmp(name, STOP_PREFIX, sizeof STOP_PREFIX - 1) == 0)
    sec_name = name + sizeof STOP_PREFIX - 1;
  if (sec_name != nullptr && *sec_name != 0)
    for (zel *i = info->input_zels; i != nullptr; i = i->link.next)
      if (asection *const s = zel_get_section_by_name(i, sec_name)) {
        h->root.u.undef.section = s;
        return s;
      }
  h->root.u.undef.section = NOT_START_STOP;
  return nullptr;
}

asection *_zel_elf_gc_mark_hook(asection *sec, zel_link_info *info, Elf_Internal_Rela *rel,
                                elf_link_hash_entry *h, Elf_Internal_Sym *sym) {
  (void)info;
  (void)rel;
  if (h != nullptr) {
    switch (h->root.type) {
      case zel_link_hash_defined:
      case zel_link_hash_defweak:
        return h->root.u.def.section;
      case zel_link_hash_common:
        return h->root.u.c.p != nullptr ? h->root.u.c.p->section : nullptr;
      default:
        return nullptr;
    }
  }
  return zel_section_from_elf_index(sec->owner, sym->st_shndx);
}

namespace {

// The default extra marks of one file: its linker-created sections, the
// groups and sections that are all debugging or not loaded, and the line
// tables of its kept code.  Only the file's own sections change.
void mark_extra_sections_of(zel *ibfd) {
  constexpr flagword LOADED = ALLOC | LOAD | RELOC;
  bool some_kept = false, debug_frag_seen = false;
  for (asection *isec = ibfd->sections; isec != nullptr; isec = isec->next) {
    if ((isec->flags & LINKER_CREATED) != 0)
      isec->gc_mark = 1;
    else if (isec->gc_mark)
      some_kept = true;
    if (!debug_frag_seen && (isec->flags & DEBUGGING) != 0 &&
        std::strncmp(isec->name, ".debug_line.", 12) == 0)
      debug_frag_seen = true;
  }
  if (!some_kept) return;

  for (asection *isec = ibfd->sections; isec != nullptr; isec = isec->next) {
    if (isec->used_by_zel == nullptr) continue;
    if ((isec->flags & GROUP) != 0) {
      asection *const first = elf_next_in_group(isec);
      if (first == nullptr) continue;
      bool all_debug = true, none_loaded = true;
      asection *m = first;
      do {
        if ((m->flags & DEBUGGING) == 0) all_debug = false;
        if ((m->flags & LOADED) != 0) none_loaded = false;
        m = elf_next_in_group(m);
      } while (m != nullptr && m != first);
      if (all_debug || none_loaded) {
        m = first;
        do {
          m->gc_mark = 1;
          m = elf_next_in_group(m);
        } while (m != nullptr && m != first);
      }
    } else if (((isec->flags & DEBUGGING) != 0 || (isec->flags & LOADED) == 0) &&
               elf_next_in_group(isec) == nullptr) {
      // The flags first: most sections are loaded code or data, whose
      // section data need not be read.
      isec->gc_mark = 1;
    }
  }

  if (!debug_frag_seen) return;
  // A line-table fragment of a code section goes with that section.
  for (asection *code = ibfd->sections; code != nullptr; code = code->next) {
    if ((code->flags & CODE) == 0 || code->gc_mark) continue;
    const std::size_t ilen = std::strlen(code->name);
    for (asection *dsec = ibfd->sections; dsec != nullptr; dsec = dsec->next) {
      if (!dsec->gc_mark || (dsec->flags & DEBUGGING) == 0) continue;
      const std::size_t dlen = std::strlen(dsec->name);
      if (dlen > ilen && std::strcmp(dsec->name + dlen - ilen, code->name) == 0)
        dsec->gc_mark = 0;
    }
  }
}

bool has_elf_sections(const zel *ibfd) {
  return zel_get_flavour(ibfd) == zel_target_elf_flavour && ibfd->sections != nullptr;
}

// Excludes the file's sections left unmarked.
bool sweep_sections_of(zel *sub, zel_link_info *info, const elf_backend_data *bed) {
  for (asection *o = sub->sections; o != nullptr; o = o->next) {
    if ((o->flags & GROUP) != 0 && o->used_by_zel != nullptr) {
      asection *const first = elf_next_in_group(o);
      if (first != nullptr) o->gc_mark = first->gc_mark;
    }
    if (o->gc_mark || (o->flags & EXCLUDE) != 0) continue;
    o->flags |= EXCLUDE;
    if (info->print_gc_sections && o->size != 0)
      // The handler takes the %B argument before the others.
      _zel_error_handler("Removing unused section '%s' in file '%B'", sub, o->name);
    if (bed->gc_sweep_hook != nullptr && (o->flags & RELOC) != 0 && o->reloc_count != 0 &&
        !((info->rovaz == rovaz_all || info->rovaz == rovaz_debugger) &&
          (o->flags & DEBUGGING) != 0) &&
        o->output_section != nullptr && !zel_is_abs_section(o->output_section)) {
      Elf_Internal_Rela *const rels =
          _zel_elf_link_read_relocs(sub, o, nullptr, nullptr, info->keep_memory);
      if (rels == nullptr) return false;
      const bool r = bed->gc_sweep_hook(sub, info, o, rels);
      if (elf_section_data(o)->relocs != rels) std::free(rels);
      if (!r) return false;
    }
  }
  return true;
}

}  // namespace

bool _zel_elf_gc_mark_extra_sections(zel_link_info *info, elf_gc_mark_hook_fn mark_hook) {
  (void)mark_hook;
  for (zel *ibfd = info->input_zels; ibfd != nullptr; ibfd = ibfd->link.next)
    if (has_elf_sections(ibfd)) mark_extra_sections_of(ibfd);
  return true;
}

bool zel_elf_gc_mark_dynamic_ref_symbol(elf_link_hash_entry *h, void *inf) {
  auto *const info = static_cast<zel_link_info *>(inf);
  if (!defined(h)) return true;
  const unsigned int vis = h->other & 3;
  const bool regular_or_common = h->def_regular || !h->def_dynamic;
  bool keep = h->ref_dynamic;
  if (!keep && regular_or_common && vis != STV_INTERNAL && vis != STV_HIDDEN) {
    const bool exported =
        !zel_link_executable(info) || info->export_dynamic ||
        (h->dynamic && info->dynamic_list != nullptr);
    const bool versioned = h->versioned == elf_symbol_version::versioned ||
                           h->versioned == elf_symbol_version::versioned_hidden;
    keep = exported &&
           (versioned || !zel_hide_sym_by_version(info->version_info, h->root.root.string));
  }
  if (keep && h->root.u.def.section != nullptr) h->root.u.def.section->flags |= KEEP;
  return true;
}

namespace {

// The marking of dynamically referenced symbols for an executable that
// exports nothing of its own accord (no -E, no dynamic list): only what a
// shared object refers to is kept, the rest of the general test being
// false for every entry.
bool mark_dynamically_referenced(elf_link_hash_entry *h, void *) {
  if (defined(h) && h->ref_dynamic && h->root.u.def.section != nullptr)
    h->root.u.def.section->flags |= KEEP;
  return true;
}

}  // namespace

void _zel_elf_gc_keep(zel_link_info *info) {
  for (const zel_sym_chain *sym = info->gc_sym_list; sym != nullptr; sym = sym->next) {
    if (sym->name == nullptr) continue;
    zel_link_hash_entry *const h = zel_link_hash_lookup(info->hash, sym->name, false, false, false);
    if (h != nullptr && (h->type == zel_link_hash_defined || h->type == zel_link_hash_defweak) &&
        !zel_is_abs_section(h->u.def.section))
      h->u.def.section->flags |= KEEP;
  }
}

bool zel_elf_parse_eh_frame_entries(zel *azel, zel_link_info *info) {
  (void)azel;
  for (zel *ibfd = info->input_zels; ibfd != nullptr; ibfd = ibfd->link.next) {
    if (zel_get_flavour(ibfd) != zel_target_elf_flavour || elf_tdata(ibfd) == nullptr) continue;
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie(&cookie, info, ibfd)) return false;
    for (asection *sec = ibfd->sections; sec != nullptr; sec = sec->next) {
      if (std::strcmp(sec->name, ".eh_frame_entry") != 0) continue;
      if (!init_reloc_cookie_rels(&cookie, info, ibfd, sec)) continue;
      _zel_elf_parse_eh_frame_entry(info, sec, &cookie);
      fini_reloc_cookie_rels(&cookie, sec);
    }
    fini_reloc_cookie(&cookie, ibfd);
  }
  return true;
}

bool zel_elf_gc_sections(zel *output_zel, zel_link_info *info) {
  const elf_backend_data *const bed = get_elf_backend_data(output_zel);
  if (!bed->can_gc_sections || elf_hash_table(info) == nullptr) {
    _zel_error_handler("Warning: gc-sections option ignored");
    return true;
  }
  elf_gc_mark_hook_fn gc_mark_hook = hook_of(bed);
  (bed->gc_keep != nullptr ? bed->gc_keep : _zel_elf_gc_keep)(info);

  const auto compatible = [&](zel *sub) {
    if (zel_get_flavour(sub) != zel_target_elf_flavour || elf_tdata(sub) == nullptr) return false;
    return bed->relocs_compatible != nullptr
               ? bed->relocs_compatible(sub->xvec, output_zel->xvec)
               : _zel_elf_default_relocs_compatible(sub->xvec, output_zel->xvec);
  };
  // The roots: kept sections and notes outside groups.  Neither the frame
  // parse nor the virtual-table walks read or change the flags and types
  // this tests, and marking changes only the marks, so a file's roots are
  // taken just after its frames are parsed, while the parse has left its
  // sections in the cache; each is marked later unless marked by then.
  std::vector<asection *> roots;
  const auto take_roots = [&](zel *sub) {
    if (!compatible(sub)) return;
    for (asection *o = sub->sections; o != nullptr; o = o->next) {
      if ((o->flags & EXCLUDE) != 0 || o->gc_mark || o->used_by_zel == nullptr) continue;
      if ((o->flags & KEEP) != 0 ||
          (elf_section_type(o) == SHT_NOTE && elf_next_in_group(o) == nullptr))
        roots.push_back(o);
    }
  };

  // The generic marking of dynamically referenced symbols only sets a flag
  // of the entry's own section: the order of the walk cannot show, and it
  // may come before the parse.  A back end's own marking keeps its place.
  const bool dynamic_refs = elf_hash_table(info)->dynamic_sections_created;
  const bool early_roots = bed->gc_mark_dynamic_ref == nullptr;
  if (dynamic_refs && early_roots) {
    const bool exports_none = zel_link_executable(info) && !info->export_dynamic &&
                              info->dynamic_list == nullptr;
    elf_link_hash_traverse_unordered(
        elf_hash_table(info),
        exports_none ? mark_dynamically_referenced : zel_elf_gc_mark_dynamic_ref_symbol, info);
  }

  const bool parse = info->eh_frame_hdr_type != 2;
  if (parse) {
    for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
      if (zel_get_flavour(sub) != zel_target_elf_flavour || elf_tdata(sub) == nullptr) continue;
      for (asection *sec = zel_get_section_by_name(sub, ".eh_frame"); sec != nullptr;
           sec = zel_get_next_section_by_name(nullptr, sec)) {
        elf_reloc_cookie cookie;
        if (!init_reloc_cookie_for_section(&cookie, info, sec)) break;
        _zel_elf_parse_eh_frame(sub, info, sec, &cookie);
        if (elf_section_data(sec)->sec_info != nullptr && (sec->flags & LINKER_CREATED) == 0)
          elf_tdata(sub)->eh_frame_section = sec;
        fini_reloc_cookie_for_section(&cookie, sec);
      }
      if (early_roots) take_roots(sub);
    }
  }

  // The walks over the table for virtual tables find nothing to do unless
  // some input recorded one.
  bool vtables = false;
  for (zel *sub = info->input_zels; sub != nullptr && !vtables; sub = sub->link.next)
    vtables = zel_get_flavour(sub) == zel_target_elf_flavour && elf_tdata(sub) != nullptr &&
              elf_tdata(sub)->vtable_records;
  bool ok = true;
  if (vtables) {
    elf_link_hash_traverse(elf_hash_table(info), elf_gc_propagate_vtable_entries_used, &ok);
    if (!ok) return false;
    elf_link_hash_traverse(elf_hash_table(info), elf_gc_smash_unused_vtentry_relocs, &ok);
    if (!ok) return false;
  }

  if (dynamic_refs && !early_roots)
    elf_link_hash_traverse(elf_hash_table(info), bed->gc_mark_dynamic_ref, info);
  if (!parse || !early_roots)
    for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) take_roots(sub);
  for (asection *o : roots)
    if (!o->gc_mark && !_zel_elf_gc_mark(info, o, gc_mark_hook)) return false;

  // The default extra marks change only each file's own sections, and the
  // sweep of a file reads only its own marks: each file is marked and swept
  // in one visit, while its sections are still in the cache.
  const bool default_extra = bed->gc_mark_extra_sections == nullptr;
  if (!default_extra) bed->gc_mark_extra_sections(info, gc_mark_hook);
  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
    if (default_extra && has_elf_sections(sub)) mark_extra_sections_of(sub);
    if (compatible(sub) && !sweep_sections_of(sub, info, bed)) return false;
  }

  elf_gc_sweep_symbol_info sweep_info{info, bed->elf_backend_hide_symbol != nullptr
                                                ? bed->elf_backend_hide_symbol
                                                : _zel_elf_link_hash_hide_symbol};
  elf_link_hash_traverse_unordered(elf_hash_table(info), elf_gc_sweep_symbol, &sweep_info);
  // The swept symbols' dynamic indices are gone, leaving gaps in the
  // numbering; nothing before the sizing of the dynamic symbol table,
  // which numbers them afresh, reads more of an index than whether it is
  // set, so they are not renumbered here (a walk over every entry).
  return true;
}

// ---------------------------------------------------------------------------
// Virtual-table records of the relocation scans.

bool zel_elf_gc_record_vtinherit(zel *azel, asection *sec, elf_link_hash_entry *h,
                                 zel_vma offset) {
  elf_obj_tdata *const t = elf_tdata(azel);
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  std::size_t extsymcount = t->symtab_hdr.sh_size / bed->s->sizeof_sym;
  if (!t->bad_symtab) extsymcount -= std::min<std::size_t>(extsymcount, t->symtab_hdr.sh_info);
  elf_link_hash_entry **const sym_hashes = t->sym_hashes;
  elf_link_hash_entry *child = nullptr;
  for (std::size_t i = 0; sym_hashes != nullptr && i < extsymcount; ++i) {
    elf_link_hash_entry *const e = sym_hashes[i];
    if (e != nullptr && defined(e) && e->root.u.def.section == sec &&
        e->root.u.def.value == offset) {
      child = e;
      break;
    }
  }
  if (child == nullptr) {
    _zel_error_handler("%B: %A+%lu: No symbol found for INHERIT", azel, sec,
                       static_cast<unsigned long>(offset));
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (child->vtable == nullptr) {
    child->vtable = static_cast<elf_link_virtual_table_entry *>(
        zel_zalloc(azel, sizeof(elf_link_virtual_table_entry)));
    if (child->vtable == nullptr) return false;
    elf_tdata(azel)->vtable_records = true;
  }
  child->vtable->parent = h != nullptr ? h : NO_PARENT;
  return true;
}

bool zel_elf_gc_record_vtentry(zel *azel, asection *sec, elf_link_hash_entry *h,
                               zel_vma addend) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const unsigned int log_file_align = bed->s->log_file_align;
  if (h->vtable == nullptr) {
    h->vtable = static_cast<elf_link_virtual_table_entry *>(
        zel_zalloc(azel, sizeof(elf_link_virtual_table_entry)));
    if (h->vtable == nullptr) return false;
    elf_tdata(azel)->vtable_records = true;
  }
  elf_link_virtual_table_entry *const vt = h->vtable;
  if (addend >= vt->size) {
    const zel_vma unit = zel_vma{1} << log_file_align;
    // No real table is gigabytes long: such an addend would only make the
    // flags array as large.
    if (addend >= MAX_VTABLE_SIZE) {
      _zel_error_handler("%B: %A+%lu: virtual table entry too far from its table", azel, sec,
                         static_cast<unsigned long>(addend));
      zel_set_error(zel_error_bad_value);
      return false;
    }
    const bool undefined = h->root.type == zel_link_hash_undefined ||
                           h->root.type == zel_link_hash_undefweak;
    zel_vma size = (!undefined && addend < h->size) ? h->size : addend + unit;
    size = (size + unit - 1) & ~(unit - 1);
    const std::size_t entries = (size >> log_file_align) + 1;
    bool *grown;
    if (vt->used != nullptr) {
      bool *const base = vt->used - 1;
      const std::size_t old_entries = (vt->size >> log_file_align) + 1;
      grown = static_cast<bool *>(zel_realloc(base, entries * sizeof(bool)));
      if (grown == nullptr) return false;
      std::memset(grown + old_entries, 0, (entries - old_entries) * sizeof(bool));
    } else {
      grown = static_cast<bool *>(zel_zmalloc(entries * sizeof(bool)));
      if (grown == nullptr) return false;
    }
    vt->used = grown + 1;
    vt->size = size;
  }
  vt->used[addend >> log_file_align] = true;
  return true;
}
