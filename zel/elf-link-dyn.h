// The dynamic-symbol numbering of `elf-link-dyn.cc` as the sizing of the
// dynamic tables uses it: with the dynamic symbols listed in the order a
// walk over the link's table meets them, so that the walks of the same
// step that look only at dynamic symbols go over the list instead.
#ifndef ZEL_ELF_LINK_DYN_H
#define ZEL_ELF_LINK_DYN_H

#include <vector>

#include "elf-zel-link.h"

// `_zel_elf_link_renumber_dynsyms`, which also fills `dynamic` with every
// entry the walk passes that has a dynamic index, in the walk's order (an
// entry that a warning entry stands for is met, and listed, twice).  The
// list holds while no entry gains or loses its dynamic index and nothing
// is added to the table.
zel_size_type _zel_elf_link_renumber_dynsyms_listed(zel *output, zel_link_info *info,
                                                    std::size_t *section_sym_count,
                                                    std::vector<elf_link_hash_entry *> *dynamic);

// Calls `func` on each listed entry in turn, as a walk over the table
// would on those entries, until it returns false.
inline void elf_link_walk_listed(const std::vector<elf_link_hash_entry *> &dynamic,
                                 bool (*func)(elf_link_hash_entry *h, void *data), void *data) {
  // The list is in the table's bucket order, unrelated to where the
  // entries lie: each is asked for well before its turn, with the line of
  // its dynamic index, which every walk over the list reads.
  constexpr std::size_t ahead = 16;
  const std::size_t n = dynamic.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + ahead < n) {
      const elf_link_hash_entry *const e = dynamic[i + ahead];
      __builtin_prefetch(e);
      __builtin_prefetch(&e->dynindx);
    }
    if (!func(dynamic[i], data)) return;
  }
}

#endif
