// The builder of symbol string tables: equal strings share one copy, each
// string gets its offset when first added, and the table is written in order
// of addition.
#include <cstdlib>
#include <cstring>

#include "libzel-internal.h"

namespace {

zel_hash_entry *strtab_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                    const char *string) {
  if (entry == nullptr)
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(strtab_hash_entry)));
  if (entry == nullptr) return nullptr;
  entry = zel_hash_newfunc(entry, table, string);
  strtab_hash_entry *const ret = reinterpret_cast<strtab_hash_entry *>(entry);
  ret->index = ZEL_STRTAB_NO_INDEX;
  ret->next = nullptr;
  return entry;
}

// A copy of `str` in the table's arena, or null.
const char *copy_into_table(zel_hash_table *table, const char *str) {
  const std::size_t len = std::strlen(str);
  // The length must fit the allocator's argument.
  if (len >= 0xffffffffu) {
    zel_set_error(zel_error_no_memory);
    return nullptr;
  }
  char *const n = static_cast<char *>(zel_hash_allocate(table, static_cast<unsigned int>(len + 1)));
  if (n == nullptr) return nullptr;
  std::memcpy(n, str, len + 1);
  return n;
}

}  // namespace

zel_strtab_hash *_zel_stringtab_init() {
  zel_strtab_hash *const table = static_cast<zel_strtab_hash *>(zel_malloc(sizeof *table));
  if (table == nullptr) return nullptr;
  if (!zel_hash_table_init(&table->table, strtab_hash_newfunc, sizeof(strtab_hash_entry))) {
    std::free(table);
    return nullptr;
  }
  table->size = 0;
  table->first = nullptr;
  table->last = nullptr;
  return table;
}

void _zel_stringtab_free(zel_strtab_hash *tab) {
  if (tab == nullptr) return;
  zel_hash_table_free(&tab->table);
  std::free(tab);
}

zel_size_type _zel_stringtab_add(zel_strtab_hash *tab, const char *str, bool hash, bool copy) {
  strtab_hash_entry *entry;
  if (hash) {
    entry = reinterpret_cast<strtab_hash_entry *>(zel_hash_lookup(&tab->table, str, true, copy));
    if (entry == nullptr) return ZEL_STRTAB_NO_INDEX;
    if (entry->index != ZEL_STRTAB_NO_INDEX) return entry->index;
  } else {
    // A free-standing entry: it takes its place in the output but is never
    // shared.
    entry =
        static_cast<strtab_hash_entry *>(zel_hash_allocate(&tab->table, sizeof(strtab_hash_entry)));
    if (entry == nullptr) return ZEL_STRTAB_NO_INDEX;
    if (copy) {
      str = copy_into_table(&tab->table, str);
      if (str == nullptr) return ZEL_STRTAB_NO_INDEX;
    }
    entry->root.next = nullptr;
    entry->root.string = str;
    entry->root.hash = 0;
  }

  entry->index = tab->size;
  tab->size += std::strlen(str) + 1;
  entry->next = nullptr;
  if (tab->first == nullptr)
    tab->first = entry;
  else
    tab->last->next = entry;
  tab->last = entry;
  return entry->index;
}

zel_size_type _zel_stringtab_size(const zel_strtab_hash *tab) { return tab->size; }

bool _zel_stringtab_emit(zel *azel, const zel_strtab_hash *tab) {
  for (const strtab_hash_entry *entry = tab->first; entry != nullptr; entry = entry->next) {
    const char *const str = entry->root.string;
    const zel_size_type len = std::strlen(str) + 1;
    if (zel_bwrite(str, len, azel) != len) return false;
  }
  return true;
}
