// The shared-object steps of adding an input's symbols to an ELF link:
// its `.dynamic` facts and `DT_NEEDED` entry, its version arrays, the
// versioned names of its symbols, the snapshot that an unneeded
// as-needed library is rolled back to, the `DT_NEEDED` added on demand
// and the weak aliases of its data symbols.
#ifndef ZEL_ELF_LINK_SHARED_H
#define ZEL_ELF_LINK_SHARED_H

#include <vector>

#include "elf-zel-link.h"

struct elf_link_hash_snapshot;

struct elf_shared_input {
  zel *azel = nullptr;
  zel_link_info *info = nullptr;
  bool add_needed = true;
  // The raw `.gnu.version` array, read once, and its length in entries.
  zel_byte *extversym = nullptr;
  std::size_t nversym = 0;
  elf_link_hash_snapshot *snapshot = nullptr;
  // Weak data definitions that may have a strong alias in the library.
  std::vector<elf_link_hash_entry *> weaks;
  ~elf_shared_input();
};

// Steps before the symbols: refusals, `.dynamic`, the `DT_NEEDED` name.
// -1 failure, 1 the library is already part of the link, 0 go on.
int _zel_elf_shared_begin(elf_shared_input *si, zel *azel, zel_link_info *info);
// The version tables and the `.gnu.version` array, for `symcount`
// dynamic symbols of which the external ones start at `extsymoff`.
bool _zel_elf_shared_read_versions(elf_shared_input *si, std::size_t symcount);
// The table's state before an as-needed library's symbols go in.
bool _zel_elf_shared_snapshot(elf_shared_input *si);
// `*name` decorated with the symbol's version; false on a bad index.
bool _zel_elf_shared_version_name(elf_shared_input *si, std::size_t symindex,
                                  const Elf_Internal_Sym *isym, const asection *sec,
                                  bool definition, const char **name, unsigned int *iver);
// `DT_NEEDED` on demand for an as-needed library that a definition
// satisfies.
bool _zel_elf_shared_needed_on_demand(elf_shared_input *si, elf_link_hash_entry *h,
                                      zel *old_zel, bool dynsym);
// Rolls an unneeded as-needed library back, or drops the snapshot of a
// needed one; `*rolled_back` tells which.
bool _zel_elf_shared_finish(elf_shared_input *si, std::size_t extsymcount, bool *rolled_back);
// The strong alias of each queued weak data definition.
bool _zel_elf_shared_weak_aliases(elf_shared_input *si, std::size_t extsymcount);

#endif
