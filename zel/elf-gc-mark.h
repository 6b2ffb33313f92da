// The step of section collection asked for every relocation it follows,
// inline where it is asked: the collector's marking and the frame parse
// that gives the marking each code section's FDEs.
#ifndef ZEL_ELF_GC_MARK_H
#define ZEL_ELF_GC_MARK_H

#include <cstddef>

#include "elf-zel-sections.h"
#include "libzel-internal.h"

// The symbol an indirect or warning entry stands for.
inline elf_link_hash_entry *_zel_elf_gc_real_symbol(elf_link_hash_entry *h) {
  // The two kinds that stand for another come last.
  static_assert(zel_link_hash_indirect + 1 == zel_link_hash_warning &&
                zel_link_hash_warning == 7);
  while (h != nullptr && h->root.type >= zel_link_hash_indirect)
    h = elf_link_entry(h->root.u.i.link);
  return h;
}

// Reports a relocation whose global symbol the file has no entry for, which
// ends the link.
inline void _zel_elf_gc_corrupt_input(zel_link_info *info, const asection *sec) {
  info->callbacks->einfo("%F%P: corrupt input: %B\n", sec->owner);
}

// The same out of a loop, which then keeps nothing of it in registers.
[[gnu::cold, gnu::noinline]] inline void _zel_elf_gc_corrupt_input_cold(zel_link_info *info,
                                                                      const asection *sec) {
  _zel_elf_gc_corrupt_input(info, sec);
}

// The entry of a relocation's global symbol, `g` places past the file's
// first global (wrapped for a local's index), or null when the file has
// none there.
[[gnu::always_inline]] inline elf_link_hash_entry *_zel_elf_gc_entry_at(
    elf_link_hash_entry *const *sym_hashes, std::size_t g, std::size_t nglobals) {
  return g < nglobals ? sym_hashes[g] : nullptr;
}

// The symbol entry `h` stands for, marked as referred to with the weak
// definition it stands for.
[[gnu::always_inline]] inline elf_link_hash_entry *_zel_elf_gc_referred(elf_link_hash_entry *h) {
  h = _zel_elf_gc_real_symbol(h);
  h->mark = 1;
  if (h->u.weakdef != nullptr) h->u.weakdef->mark = 1;
  return h;
}

// The section the generic hook keeps for a global symbol.
[[gnu::always_inline]] inline asection *_zel_elf_gc_section_of(const elf_link_hash_entry *h) {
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

// The section a relocation keeps, and whether it names a section's start
// or stop.  Inline in the marking's loop, which asks it for every
// relocation of every kept section and for every FDE.
[[gnu::always_inline]] inline asection *_zel_elf_gc_rsec_of(zel_link_info *info, asection *sec,
                                                           elf_gc_mark_hook_fn gc_mark_hook,
                                                           elf_reloc_cookie *cookie,
                                                           bool *start_stop) {
  const std::size_t r_symndx = cookie->rel->r_info >> cookie->r_sym_shift;
  if (r_symndx == 0) return nullptr;
  if (r_symndx < cookie->locsymcount &&
      ELF_ST_BIND(cookie->locsyms[r_symndx].st_info) == STB_LOCAL)
    return gc_mark_hook(sec, info, cookie->rel, nullptr, &cookie->locsyms[r_symndx]);

  elf_link_hash_entry *h = _zel_elf_gc_entry_at(
      cookie->sym_hashes, r_symndx - cookie->extsymoff,
      cookie->sym_hashes != nullptr ? cookie->symcount - cookie->extsymoff : 0);
  if (h == nullptr) {
    _zel_elf_gc_corrupt_input(info, sec);
    return nullptr;
  }
  h = _zel_elf_gc_referred(h);
  if (start_stop != nullptr) {
    asection *const s = _zel_elf_is_start_stop(info, h);
    if (s != nullptr) {
      *start_stop = !s->gc_mark;
      return s;
    }
  }
  return gc_mark_hook(sec, info, cookie->rel, h, nullptr);
}

#endif  // ZEL_ELF_GC_MARK_H
