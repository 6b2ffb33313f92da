// Section garbage collection of an ELF link: sections reachable from the
// roots through relocations, groups, frame entries and start/stop symbols
// stay; the rest are excluded and the symbols only they defined are hidden.
// Marking walks a work list, so a long chain of references costs no stack.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf-gc-mark.h"
#include "elf-zel-sections.h"
#include "hash-walk.h"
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

// What the marking reads of a file for each relocation, copied out of the
// file's cookie into locals that no store through an entry may change.
struct file_view {
  const Elf_Internal_Sym *locsyms;
  std::size_t locsymcount;
  elf_link_hash_entry *const *sym_hashes;  // from index `extsymoff`
  std::size_t extsymoff;
  std::size_t nglobals;  // 0 without entries
  int r_sym_shift;
  Elf_Internal_Shdr *const *shdrs;  // the file's section headers
  unsigned int nshdrs;
  // The virtual-table types against a global, which keep nothing: from
  // `vt_first`, `vt_count` of them (none for the generic hook).
  unsigned int vt_first, vt_count;
};

file_view view_of(const elf_reloc_cookie &c, unsigned int vt_first, unsigned int vt_count) {
  return {c.locsyms,
          c.locsymcount,
          c.sym_hashes,
          c.extsymoff,
          c.sym_hashes != nullptr ? c.symcount - c.extsymoff : 0,
          c.r_sym_shift,
          elf_elfsections(c.azel),
          elf_numsections(c.azel),
          vt_first,
          vt_count};
}

// A marking under way: the sections marked but not yet walked, and the
// symbols of the file whose sections were walked last, which a run of
// sections of one file shares.
struct marking {
  zel_link_info *info;
  elf_gc_mark_hook_fn hook;
  // The hook is the generic one but for the back end's virtual-table
  // types, `vt_count` from `vt_first`: asked inline.
  bool plain_hook;
  unsigned int vt_first, vt_count;
  std::vector<asection *> work;
  elf_reloc_cookie file{};  // its `azel` null until a file's symbols are read
  file_view view{};         // of `file`
  std::size_t rels_per_ext = 1;  // internal records of one of `file`'s relocations
};

// Non-null while a collection marks.
marking *pending = nullptr;

marking make_marking(zel_link_info *info, elf_gc_mark_hook_fn hook, const elf_backend_data *bed) {
  marking m{info, hook, false, 0, 0, {}, {}, {}, 1};
  if (hook == _zel_elf_gc_mark_hook) {
    m.plain_hook = true;
  } else if (bed != nullptr && bed->gc_mark_hook == hook && bed->gc_hook_vtable_types_only) {
    // Two neighbouring types are tested as one range; others through the hook.
    const unsigned int a = bed->gc_vtinherit_type, b = bed->gc_vtentry_type;
    if (a == b || a + 1 == b || b + 1 == a) {
      m.plain_hook = true;
      m.vt_first = std::min(a, b);
      m.vt_count = a == b ? 1 : 2;
    }
  }
  return m;
}

// A section marked, to be walked in its turn if it is an ELF file's.
inline void enqueue(marking &m, asection *sec) {
  sec->gc_mark = 1;
  if (elf_owner(sec)) m.work.push_back(sec);
}

// A section a relocation keeps: one of a shared object or of another
// flavour is only marked.
inline void keep(marking &m, asection *rsec) {
  if (rsec->owner == nullptr || zel_get_flavour(rsec->owner) != zel_target_elf_flavour ||
      (rsec->owner->flags & DYNAMIC) != 0)
    rsec->gc_mark = 1;
  else
    enqueue(m, rsec);
}

// The section that relocation `rel` of `sec` keeps, as the generic hook
// (with the back end's virtual-table types) finds it; `*start_stop` when it
// names the start or stop of the sections of a name not yet marked.
[[gnu::always_inline]] inline asection *plain_target(const marking &m, const file_view &f,
                                                    asection *sec, const Elf_Internal_Rela *rel,
                                                    bool *start_stop) {
  const std::size_t r_symndx = rel->r_info >> f.r_sym_shift;
  if (r_symndx == 0) return nullptr;
  if (r_symndx < f.locsymcount && ELF_ST_BIND(f.locsyms[r_symndx].st_info) == STB_LOCAL) {
    const unsigned int shndx = f.locsyms[r_symndx].st_shndx;
    return shndx < f.nshdrs ? f.shdrs[shndx]->zel_section : nullptr;
  }
  elf_link_hash_entry *h = _zel_elf_gc_entry_at(f.sym_hashes, r_symndx - f.extsymoff, f.nglobals);
  if (h == nullptr) {
    _zel_elf_gc_corrupt_input_cold(m.info, sec);
    return nullptr;
  }
  h = _zel_elf_gc_referred(h);
  const zel_link_hash_type type = h->root.type;
  const unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
  const bool vtable = r_type - f.vt_first < f.vt_count;
  // Most relocations name a definition: tested first.
  if (type == zel_link_hash_defined || type == zel_link_hash_defweak)
    return vtable ? nullptr : h->root.u.def.section;
  if (type == zel_link_hash_undefined || type == zel_link_hash_undefweak) {
    asection *const s = _zel_elf_is_start_stop(m.info, h);
    if (s != nullptr) *start_stop = !s->gc_mark;
    return s;
  }
  return vtable ? nullptr : _zel_elf_gc_section_of(h);
}

// Marks what relocation `rel` of `sec` keeps; `cookie` is the file's, for
// a hook of the back end's own.
template <bool plain>
[[gnu::always_inline]] inline void mark_through(marking &m, const file_view &f, asection *sec,
                                                Elf_Internal_Rela *rel, elf_reloc_cookie *cookie) {
  bool start_stop = false;
  asection *rsec;
  if constexpr (plain) {
    rsec = plain_target(m, f, sec, rel, &start_stop);
  } else {
    cookie->rel = rel;
    rsec = _zel_elf_gc_rsec_of(m.info, sec, m.hook, cookie, &start_stop);
  }
  while (rsec != nullptr) {
    if (!rsec->gc_mark) keep(m, rsec);
    if (!start_stop) break;
    rsec = zel_get_next_section_by_name(rsec->owner, rsec);
  }
}

// The relocations of an entry of the frames: those from its start to its
// end, among the frames' `rels` up to `relend`.
template <bool plain>
[[gnu::always_inline]] inline void mark_frame_entry(marking &m, const file_view &f, asection *eh,
                                                    const eh_cie_fde *ent, Elf_Internal_Rela *rels,
                                                    Elf_Internal_Rela *relend,
                                                    elf_reloc_cookie *cookie) {
  const zel_vma end = static_cast<zel_vma>(ent->offset) + ent->size;
  for (Elf_Internal_Rela *rel = rels + ent->reloc_index; rel < relend && rel->r_offset < end;
       ++rel)
    mark_through<plain>(m, f, eh, rel, cookie);
}

// The file's symbols in `m.file`, read unless its last file was this one.
bool file_symbols(marking &m, zel *owner) {
  if (m.file.azel == owner) return true;
  if (m.file.azel != nullptr) fini_reloc_cookie(&m.file, m.file.azel);
  m.file.azel = nullptr;
  if (!init_reloc_cookie(&m.file, m.info, owner)) return false;
  m.view = view_of(m.file, m.vt_first, m.vt_count);
  m.rels_per_ext = get_elf_backend_data(owner)->s->int_rels_per_ext_rel;
  return true;
}

// The relocations of a section of `m.file` (which has some), up to
// `*relend`; null when they cannot be read.  Given back with `drop_relocs`.
Elf_Internal_Rela *relocs_of(const marking &m, asection *sec, Elf_Internal_Rela **relend) {
  Elf_Internal_Rela *const rels =
      _zel_elf_link_read_relocs(sec->owner, sec, nullptr, nullptr, m.info->keep_memory);
  if (rels != nullptr) *relend = rels + std::size_t{sec->reloc_count} * m.rels_per_ext;
  return rels;
}

// Frees relocations read for this walk alone (the link does not keep them).
void drop_relocs(asection *sec, Elf_Internal_Rela *rels) {
  if (elf_section_data(sec)->relocs != rels) std::free(rels);
}

// Walks one marked section: its group, its relocations, its frame entries.
template <bool plain>
bool walk_section(marking &m, asection *sec) {
  asection *const group_next = elf_next_in_group(sec);
  if (group_next != nullptr && !group_next->gc_mark) enqueue(m, group_next);

  asection *const eh = elf_tdata(sec->owner)->eh_frame_section;
  const bool own_relocs = (sec->flags & RELOC) != 0 && sec->reloc_count != 0 && sec != eh;
  const bool frames = eh != nullptr && elf_section_data(sec)->fde_list != nullptr;
  if (own_relocs || frames) {
    if (!file_symbols(m, sec->owner)) return false;
    const file_view f = m.view;
    // A hook of the back end's own is asked through the file's cookie.
    elf_reloc_cookie cookie;
    if constexpr (!plain) cookie = m.file;
    if (own_relocs) {
      Elf_Internal_Rela *end;
      Elf_Internal_Rela *const rels = relocs_of(m, sec, &end);
      if (rels == nullptr) return false;
      for (Elf_Internal_Rela *rel = rels; rel < end; ++rel)
        mark_through<plain>(m, f, sec, rel, &cookie);
      drop_relocs(sec, rels);
    }
    if (frames) {
      // Frames without relocations still have their CIEs marked.
      Elf_Internal_Rela *rels = nullptr, *relend = nullptr;
      if (eh->reloc_count != 0 && (rels = relocs_of(m, eh, &relend)) == nullptr) return false;
      for (const eh_cie_fde *fde = elf_section_data(sec)->fde_list; fde != nullptr;
           fde = fde->u.fde.next_for_section) {
        if (rels != nullptr) mark_frame_entry<plain>(m, f, eh, fde, rels, relend, &cookie);
        eh_cie_fde *const c = fde->u.fde.cie_inf;
        if (c != nullptr && !c->u.cie.gc_mark) {
          c->u.cie.gc_mark = 1;
          if (rels != nullptr) mark_frame_entry<plain>(m, f, eh, c, rels, relend, &cookie);
        }
      }
      if (rels != nullptr) drop_relocs(eh, rels);
    }
  }

  asection *const entry = elf_section_data(sec)->eh_frame_entry;
  if (entry != nullptr && !entry->gc_mark) enqueue(m, entry);
  return true;
}

template <bool plain>
bool walk_all(marking &m) {
  while (!m.work.empty()) {
    asection *const s = m.work.back();
    m.work.pop_back();
    if (!walk_section<plain>(m, s)) return false;
  }
  return true;
}

// Marks each of `roots` and what it keeps, in turn, in `m` (whose work list
// is empty); with `unmarked`, only those not marked by then.
template <bool plain>
bool mark_each(marking &m, asection *const *roots, std::size_t n, bool unmarked) {
  for (std::size_t i = 0; i < n; ++i) {
    asection *const sec = roots[i];
    if (unmarked && sec->gc_mark) continue;
    enqueue(m, sec);
    if (!walk_all<plain>(m)) return false;
  }
  return true;
}

bool mark_from(marking &m, asection *const *roots, std::size_t n, bool unmarked) {
  marking *const outer = pending;
  pending = &m;
  const bool ok = m.plain_hook ? mark_each<true>(m, roots, n, unmarked)
                               : mark_each<false>(m, roots, n, unmarked);
  pending = outer;
  m.work.clear();
  return ok;
}

void finish_marking(marking &m) {
  if (m.file.azel != nullptr) fini_reloc_cookie(&m.file, m.file.azel);
  m.file.azel = nullptr;
}

}  // namespace

bool _zel_elf_gc_mark(zel_link_info *info, asection *sec, elf_gc_mark_hook_fn gc_mark_hook) {
  if (pending != nullptr) {
    // A walk is under way: the section waits its turn.
    enqueue(*pending, sec);
    return true;
  }
  marking m = make_marking(info, gc_mark_hook, nullptr);
  const bool ok = mark_from(m, &sec, 1, false);
  finish_marking(m);
  return ok;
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
  if (h != nullptr) return _zel_elf_gc_section_of(h);
  return zel_section_from_elf_index(sec->owner, sym->st_shndx);
}

namespace {

// The default extra marks of one file: its linker-created sections, the
// groups and sections that are all debugging or not loaded, and the line
// tables of its kept code.  Only the file's own sections change.
void mark_extra_sections_of(zel *izel) {
  constexpr flagword LOADED = ALLOC | LOAD | RELOC;
  bool some_kept = false, debug_frag_seen = false;
  for (asection *isec = izel->sections; isec != nullptr; isec = isec->next) {
    const flagword flags = isec->flags;
    // Most sections are neither linker-created nor debugging.
    if ((flags & (LINKER_CREATED | DEBUGGING)) == 0) {
      some_kept |= isec->gc_mark != 0;
      continue;
    }
    if ((flags & LINKER_CREATED) != 0)
      isec->gc_mark = 1;
    else if (isec->gc_mark)
      some_kept = true;
    if (!debug_frag_seen && (flags & DEBUGGING) != 0 &&
        std::strncmp(isec->name, ".debug_line.", 12) == 0)
      debug_frag_seen = true;
  }
  if (!some_kept) return;

  for (asection *isec = izel->sections; isec != nullptr; isec = isec->next) {
    // A loaded section outside the debugging ones and no group section has
    // no extra mark.
    if ((isec->flags & (GROUP | DEBUGGING)) == 0 && (isec->flags & LOADED) != 0) continue;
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
  for (asection *code = izel->sections; code != nullptr; code = code->next) {
    if ((code->flags & CODE) == 0 || code->gc_mark) continue;
    const std::size_t ilen = std::strlen(code->name);
    for (asection *dsec = izel->sections; dsec != nullptr; dsec = dsec->next) {
      if (!dsec->gc_mark || (dsec->flags & DEBUGGING) == 0) continue;
      const std::size_t dlen = std::strlen(dsec->name);
      if (dlen > ilen && std::strcmp(dsec->name + dlen - ilen, code->name) == 0)
        dsec->gc_mark = 0;
    }
  }
}

bool has_elf_sections(const zel *izel) {
  return zel_get_flavour(izel) == zel_target_elf_flavour && izel->sections != nullptr;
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
  for (zel *izel = info->input_zels; izel != nullptr; izel = izel->link.next)
    if (has_elf_sections(izel)) mark_extra_sections_of(izel);
  return true;
}

namespace {

// The general test of a dynamically referenced symbol: its section is kept.
[[gnu::always_inline]] inline void mark_dynamic_ref(zel_link_info *info, elf_link_hash_entry *h) {
  if (!defined(h)) return;
  const unsigned int vis = h->other & 3;
  const bool regular_or_common = h->def_regular || !h->def_dynamic;
  bool keep = h->ref_dynamic;
  if (!keep && regular_or_common && vis != STV_INTERNAL && vis != STV_HIDDEN) {
    const bool exported =
        !zel_link_executable(info) || info->export_dynamic ||
        (h->dynamic && info->dynamic_list != nullptr);
    const bool versioned = h->versioned == elf_symbol_version::versioned ||
                           h->versioned == elf_symbol_version::versioned_hidden;
    // Without a version script no name is hidden by one.
    keep = exported && (versioned || info->version_info == nullptr ||
                        !zel_hide_sym_by_version(info->version_info, h->root.root.string));
  }
  if (keep && h->root.u.def.section != nullptr) h->root.u.def.section->flags |= KEEP;
}

// The same for an executable that exports nothing of its own accord (no
// -E, no dynamic list): only what a shared object refers to is kept, the
// rest of the general test being false for every entry.
[[gnu::always_inline]] inline void mark_dynamically_referenced(elf_link_hash_entry *h) {
  if (defined(h) && h->ref_dynamic && h->root.u.def.section != nullptr)
    h->root.u.def.section->flags |= KEEP;
}

// What the sweep of symbols reads for every entry, read once.
struct symbol_sweep {
  elf_gc_sweep_symbol_info inf;
  bool non_elf_owner;  // some entry's section may be of another flavour
  // The generic hiding, and the PLT record it gives a hidden entry.
  bool generic_hide;
  gotplt_union init_plt;
};

symbol_sweep symbol_sweep_of(const elf_gc_sweep_symbol_info &inf) {
  const elf_link_hash_table *const htab = elf_hash_table(inf.info);
  symbol_sweep w{inf, inf.info->hash->non_elf_owner, false, {}};
  if (inf.hide_symbol == _zel_elf_link_hash_hide_symbol && htab != nullptr) {
    w.generic_hide = true;
    w.init_plt = htab->init_plt_offset;
  }
  return w;
}

// Hides a symbol that only swept sections defined or referred to.
[[gnu::always_inline]] inline void sweep_symbol(const symbol_sweep &w, elf_link_hash_entry *h) {
  if (h->mark) return;
  bool hide = false;
  switch (h->root.type) {
    case zel_link_hash_undefined:
    case zel_link_hash_undefweak:
      hide = true;
      break;
    case zel_link_hash_defined:
    case zel_link_hash_defweak: {
      const bool regular_or_common = h->def_regular || (!h->def_regular && !h->def_dynamic);
      const asection *const sec = h->root.u.def.section;
      // The collector removes sections of ELF files only: a section of
      // another file stays, marked or not, and so do its symbols.
      const bool kept = sec->gc_mark != 0 ||
                        (w.non_elf_owner && sec->owner != nullptr &&
                         zel_get_flavour(sec->owner) != zel_target_elf_flavour);
      hide = !(regular_or_common && kept);
      break;
    }
    default:
      break;
  }
  if (hide) {
    if (w.generic_hide && h->type != STT_GNU_IFUNC && h->dynindx == -1) {
      // What the generic hiding does to most swept symbols: none of them
      // has a dynamic index to give back.
      h->needs_plt = 0;
      h->plt = w.init_plt;
      h->forced_local = 1;
    } else if (w.inf.hide_symbol != nullptr) {
      w.inf.hide_symbol(w.inf.info, h, true);
    }
    h->def_regular = 0;
    h->ref_regular = 0;
    h->ref_regular_nonweak = 0;
  }
}

// Every entry of the link's table once, as `elf_link_hash_traverse_unordered`
// gives them, to a step inline in the walk where the table keeps its order
// of insertion (the steps change only the entry they are given and insert
// none).
template <typename Step>
void each_entry(elf_link_hash_table *htab, Step step) {
  if (zel_hash_walk::unordered(&htab->root.table, [&](zel_hash_entry *e) {
        step(elf_link_walk_entry(e));
        return true;
      }))
    return;
  elf_link_hash_traverse_unordered(
      htab,
      [](elf_link_hash_entry *h, void *p) {
        (*static_cast<Step *>(p))(h);
        return true;
      },
      &step);
}

}  // namespace

bool zel_elf_gc_mark_dynamic_ref_symbol(elf_link_hash_entry *h, void *inf) {
  mark_dynamic_ref(static_cast<zel_link_info *>(inf), h);
  return true;
}

bool elf_gc_sweep_symbol(elf_link_hash_entry *h, void *data) {
  sweep_symbol(symbol_sweep_of(*static_cast<const elf_gc_sweep_symbol_info *>(data)), h);
  return true;
}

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
  for (zel *izel = info->input_zels; izel != nullptr; izel = izel->link.next) {
    if (zel_get_flavour(izel) != zel_target_elf_flavour || elf_tdata(izel) == nullptr) continue;
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie(&cookie, info, izel)) return false;
    for (asection *sec = izel->sections; sec != nullptr; sec = sec->next) {
      if (std::strcmp(sec->name, ".eh_frame_entry") != 0) continue;
      if (!init_reloc_cookie_rels(&cookie, info, izel, sec)) continue;
      _zel_elf_parse_eh_frame_entry(info, sec, &cookie);
      fini_reloc_cookie_rels(&cookie, sec);
    }
    fini_reloc_cookie(&cookie, izel);
  }
  return true;
}

namespace {

// Whether the collection reads and sweeps the sections of `sub`.
bool collected(const elf_backend_data *bed, const zel *output, zel *sub) {
  if (zel_get_flavour(sub) != zel_target_elf_flavour || elf_tdata(sub) == nullptr) return false;
  return bed->relocs_compatible != nullptr
             ? bed->relocs_compatible(sub->xvec, output->xvec)
             : _zel_elf_default_relocs_compatible(sub->xvec, output->xvec);
}

// The sections of collected files that an input of another format reaches:
// that input is not collected, and the marking cannot read its relocations.
struct foreign_roots {
  const elf_backend_data *bed;
  const zel *output;
  std::vector<asection *> *roots;
};

bool root_of_foreign_reloc(void *data, asection *, const arelent *, zel_link_hash_entry *root) {
  if (root == nullptr) return true;
  const auto *const f = static_cast<const foreign_roots *>(data);
  elf_link_hash_entry *const h = _zel_elf_gc_referred(reinterpret_cast<elf_link_hash_entry *>(root));
  asection *const sec = _zel_elf_gc_section_of(h);
  if (sec != nullptr && sec->owner != nullptr && !sec->gc_mark && collected(f->bed, f->output, sec->owner))
    f->roots->push_back(sec);
  return true;
}

}  // namespace

bool zel_elf_gc_sections(zel *output_zel, zel_link_info *info) {
  const elf_backend_data *const bed = get_elf_backend_data(output_zel);
  if (!bed->can_gc_sections || elf_hash_table(info) == nullptr) {
    _zel_error_handler("Warning: gc-sections option ignored");
    return true;
  }
  elf_gc_mark_hook_fn gc_mark_hook = hook_of(bed);
  (bed->gc_keep != nullptr ? bed->gc_keep : _zel_elf_gc_keep)(info);

  const auto compatible = [&](zel *sub) { return collected(bed, output_zel, sub); };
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
    if (exports_none)
      each_entry(elf_hash_table(info), [](elf_link_hash_entry *h) { mark_dynamically_referenced(h); });
    else
      each_entry(elf_hash_table(info), [info](elf_link_hash_entry *h) { mark_dynamic_ref(info, h); });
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

  foreign_roots foreign{bed, output_zel, &roots};
  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next)
    if (zel_get_flavour(sub) != zel_target_elf_flavour && (sub->flags & DYNAMIC) == 0 &&
        !_zel_link_each_foreign_reloc(sub, info, root_of_foreign_reloc, &foreign))
      return false;

  if (dynamic_refs && !early_roots)
    elf_link_hash_traverse(elf_hash_table(info), bed->gc_mark_dynamic_ref, info);
  if (!parse || !early_roots)
    for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) take_roots(sub);
  // One marking for all the roots: a file's symbols are read for a run of
  // its sections, whichever root reached them.
  marking m = make_marking(info, gc_mark_hook, bed);
  const bool marked = mark_from(m, roots.data(), roots.size(), true);
  finish_marking(m);
  if (!marked) return false;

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
  const symbol_sweep sweep = symbol_sweep_of(sweep_info);
  each_entry(elf_hash_table(info), [sweep](elf_link_hash_entry *h) { sweep_symbol(sweep, h); });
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
