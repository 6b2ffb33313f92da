// Sections: the shared pseudo-sections, creation, lookup by name, renaming,
// iteration, sizes and contents, and the generic contents slots.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "libzel-internal.h"

extern asymbol _zel_std_section_symbol[ZEL_STD_SECTION_COUNT];

// The section symbols of the pseudo-sections belong to no file.
asymbol _zel_std_section_symbol[ZEL_STD_SECTION_COUNT] = {
    {.the_zel = nullptr, .name = "*COM*", .value = 0, .flags = SYM_SECTION_SYM,
     .section = &_zel_std_section[ZEL_COM_SECTION], .udata = {}},
    {.the_zel = nullptr, .name = "*UND*", .value = 0, .flags = SYM_SECTION_SYM,
     .section = &_zel_std_section[ZEL_UND_SECTION], .udata = {}},
    {.the_zel = nullptr, .name = "*ABS*", .value = 0, .flags = SYM_SECTION_SYM,
     .section = &_zel_std_section[ZEL_ABS_SECTION], .udata = {}},
    {.the_zel = nullptr, .name = "*IND*", .value = 0, .flags = SYM_SECTION_SYM,
     .section = &_zel_std_section[ZEL_IND_SECTION], .udata = {}},
};

namespace {

constexpr asection std_section(const char *name, unsigned int index, flagword flags) {
  asection sec{};
  sec.name = name;
  sec.id = index;
  sec.flags = flags;
  sec.gc_mark = 1;
  sec.output_section = &_zel_std_section[index];
  sec.symbol = &_zel_std_section_symbol[index];
  sec.symbol_ptr_ptr = &_zel_std_section[index].symbol;
  return sec;
}

}  // namespace

asection _zel_std_section[ZEL_STD_SECTION_COUNT] = {
    std_section("*COM*", ZEL_COM_SECTION, IS_COMMON),
    std_section("*UND*", ZEL_UND_SECTION, SEC_NO_FLAGS),
    std_section("*ABS*", ZEL_ABS_SECTION, SEC_NO_FLAGS),
    std_section("*IND*", ZEL_IND_SECTION, SEC_NO_FLAGS),
};

namespace {

// Ids 0 to 3 are the pseudo-sections; ordinary sections start here.
constexpr unsigned int FIRST_SECTION_ID = 16;
unsigned int section_id = FIRST_SECTION_ID;

// Suffix numbers of unique names stay below this.
constexpr int UNIQUE_NAME_LIMIT = 999999;
// Room for ".N" with N up to UNIQUE_NAME_LIMIT and the terminating zero.
constexpr std::size_t UNIQUE_NAME_EXTRA = 8;

section_hash_entry *entry_of(asection *sec) {
  return reinterpret_cast<section_hash_entry *>(reinterpret_cast<char *>(sec) -
                                                offsetof(section_hash_entry, section));
}

std::uint64_t load_word(const char *p, std::size_t n) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

// The section-name table's own hash, taken a word of the name at a time
// rather than a byte: a file's every section name is entered once, and the
// table is never walked, so only its lookups (all of them here) see the
// values.
unsigned long section_name_hash(const char *name) {
  constexpr std::uint64_t mul = 0x9e3779b97f4a7c15;
  const std::size_t len = std::strlen(name);
  std::uint64_t h = len * mul;
  const auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * mul;
    h ^= h >> 32;
  };
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) mix(load_word(name + i, 8));
  if (len >= 8) {
    // The last bytes as the word that ends the name.
    if (i < len) mix(load_word(name + len - 8, 8));
  } else if (len >= 4) {
    mix(load_word(name, 4) | load_word(name + len - 4, 4) << 32);
  } else if (len != 0) {
    const auto byte = [name](std::size_t k) {
      return std::uint64_t{static_cast<unsigned char>(name[k])};
    };
    mix(byte(0) | byte(len / 2) << 8 | byte(len - 1) << 16);
  }
  return static_cast<unsigned long>(h);
}

// The table is made with the first section a file gets.
section_hash_entry *section_hash_lookup(zel *azel, const char *name, bool create) {
  zel_hash_table *const table = &azel->section_htab;
  if (table->table == nullptr && (!create || !zel_section_table_init(azel, ZEL_SECTION_HTAB_SIZE)))
    return nullptr;
  return reinterpret_cast<section_hash_entry *>(
      zel_hash_lookup_hashed(table, name, section_name_hash(name), create, false));
}

// --- Sections not yet entered in the name table ---------------------------
//
// While a file has room for them (`zel_section_names_wait`), the sections
// it makes wait in a list instead of entering the table, and a lookup by
// name walks the list: the table would find the first section made of
// that name, and so does the walk.  Whatever the list cannot answer as
// the table would (the next section of a name that two sections have, a
// rename, a lookup with a test) enters them all first, in the order they
// were made, which leaves the table as it would have been.

// The first four bytes of a name, or all of a shorter one's.
unsigned int name_key(const char *name) {
  const auto byte = [name](int k) {
    return static_cast<unsigned int>(static_cast<unsigned char>(name[k]));
  };
  unsigned int key = byte(0);
  if (key == 0) return key;
  key |= byte(1) << 8;
  if (name[1] == '\0') return key;
  key |= byte(2) << 16;
  if (name[2] == '\0') return key;
  return key | byte(3) << 24;
}

// The position in the list of the first section named `name` at `from` or
// after, or the list's count.
unsigned int find_unentered(const zel_unentered_sections &list, const char *name,
                            unsigned int from) {
  const unsigned int key = name_key(name);
  unsigned int i = from;
#if defined(__SSE2__)
  // The names asked for are mostly missing or late in an object's couple of
  // hundred sections: the keys are compared eight at a time.
  const __m128i want = _mm_set1_epi32(static_cast<int>(key));
  for (; i + 8 <= list.count; i += 8) {
    const auto *const at = reinterpret_cast<const __m128i *>(list.keys + i);
    const int low = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(at), want)));
    const int high =
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(at + 1), want)));
    for (unsigned int same = static_cast<unsigned int>(low | high << 4); same != 0;
         same &= same - 1) {
      const unsigned int j = i + static_cast<unsigned int>(__builtin_ctz(same));
      if (std::strcmp(list.entries[j]->root.string, name) == 0) return j;
    }
  }
#endif
  for (; i < list.count; ++i)
    if (list.keys[i] == key && std::strcmp(list.entries[i]->root.string, name) == 0) break;
  return i;
}

// The entry being entered: the table takes it instead of making one.
thread_local section_hash_entry *entry_to_enter = nullptr;

zel_hash_entry *entered_entry(zel_hash_entry *, zel_hash_table *, const char *) {
  return &entry_to_enter->root;
}

// Enters one waiting section as its making would have: after the first
// section of its name, or as a new key.
void enter_section(zel_hash_table *table, section_hash_entry *sh) {
  const char *const name = sh->root.string;
  const unsigned long hash = section_name_hash(name);
  if (zel_hash_entry *const first = zel_hash_lookup_hashed(table, name, hash, false, false)) {
    sh->root = *first;
    first->next = &sh->root;
    return;
  }
  const zel_hash_newfunc_type newfunc = table->newfunc;
  table->newfunc = entered_entry;
  entry_to_enter = sh;
  zel_hash_insert(table, name, hash);
  table->newfunc = newfunc;
  entry_to_enter = nullptr;
}

// Enters every waiting section; sections made from now on enter the table
// at once.
void enter_waiting_sections(zel *azel) {
  const zel_unentered_sections list = azel->unentered_sections;
  azel->unentered_sections = zel_unentered_sections{};
  for (unsigned int i = 0; i < list.count; ++i) enter_section(&azel->section_htab, list.entries[i]);
}

bool can_wait(const zel *azel) {
  const zel_unentered_sections &list = azel->unentered_sections;
  return list.count < list.room && azel->section_htab.table != nullptr;
}

// Room for a section's entry, its section cleared; null on exhaustion.
[[gnu::always_inline]] inline section_hash_entry *new_section_entry(zel_hash_table *table) {
  auto *const sh =
      static_cast<section_hash_entry *>(zel_hash_allocate(table, sizeof(section_hash_entry)));
  if (sh != nullptr) std::memset(&sh->section, 0, sizeof(asection));
  return sh;
}

// A new section whose entry waits.  Taken inline by the making of a
// section: nearly every section an input makes while it is read waits.
[[gnu::always_inline]] inline asection *waiting_section(zel *azel, const char *name,
                                                        flagword flags) {
  zel_unentered_sections &list = azel->unentered_sections;
  section_hash_entry *const sh = new_section_entry(&azel->section_htab);
  if (sh == nullptr) return nullptr;
  sh->root.next = nullptr;
  sh->root.string = name;
  sh->root.hash = 0;
  list.entries[list.count] = sh;
  list.keys[list.count] = name_key(name);
  ++list.count;
  sh->section.flags = flags;
  sh->section.name = name;
  return zel_section_init(azel, &sh->section);
}

// The entry a lookup by name finds, from the list while sections wait.
section_hash_entry *named_entry(zel *azel, const char *name) {
  const zel_unentered_sections &list = azel->unentered_sections;
  if (list.count == 0) return section_hash_lookup(azel, name, false);
  const unsigned int i = find_unentered(list, name, 0);
  return i < list.count ? list.entries[i] : nullptr;
}

// Sections made from now on enter the table at once, and those waiting
// enter it now.
void stop_waiting(zel *azel) {
  if (azel->unentered_sections.count != 0)
    enter_waiting_sections(azel);
  else
    azel->unentered_sections = zel_unentered_sections{};
}

section_hash_entry *next_entry(section_hash_entry *sh) {
  return reinterpret_cast<section_hash_entry *>(sh->root.next);
}

int pseudo_section_index(const char *name) {
  for (int i = 0; i < ZEL_STD_SECTION_COUNT; ++i)
    if (std::strcmp(name, _zel_std_section[i].name) == 0) return i;
  return -1;
}

// Size that bounds a read of the section.
zel_size_type readable_size(const zel *azel, const asection *section) {
  if (azel->direction == write_direction) return section->size;
  return section->rawsize != 0 ? section->rawsize : section->size;
}

}  // namespace

bool zel_section_table_init(zel *azel, unsigned int size) {
  return zel_hash_table_init_n(&azel->section_htab, zel_section_hash_newfunc,
                               sizeof(section_hash_entry), size);
}

std::size_t zel_section_names_wait_size(unsigned int count) {
  return std::size_t{count} * (sizeof(section_hash_entry *) + sizeof(unsigned int));
}

void zel_section_names_wait(zel *azel, void *room, unsigned int count) {
  stop_waiting(azel);
  // Only a table without entries can leave its lookups to the list.
  if (azel->section_htab.table == nullptr || azel->section_htab.count != 0) return;
  zel_unentered_sections &list = azel->unentered_sections;
  list.entries = static_cast<section_hash_entry **>(room);
  list.keys = reinterpret_cast<unsigned int *>(list.entries + count);
  list.count = 0;
  list.room = count;
}

zel_hash_entry *zel_section_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                         const char *string) {
  // The base entry needs nothing more of `zel_hash_newfunc`, which only
  // allocates.
  if (entry == nullptr) {
    section_hash_entry *const sh = new_section_entry(table);
    return sh != nullptr ? &sh->root : nullptr;
  }
  std::memset(&reinterpret_cast<section_hash_entry *>(entry)->section, 0, sizeof(asection));
  return entry;
}

asection *zel_section_init(zel *azel, asection *newsect) {
  newsect->id = section_id;
  newsect->index = azel->section_count;
  newsect->owner = azel;
  if (!azel->xvec->_new_section_hook(azel, newsect)) return nullptr;
  ++section_id;
  ++azel->section_count;
  newsect->next = nullptr;
  newsect->prev = azel->section_last;
  if (azel->section_last != nullptr)
    azel->section_last->next = newsect;
  else
    azel->sections = newsect;
  azel->section_last = newsect;
  return newsect;
}

bool _zel_generic_new_section_hook(zel *azel, asection *newsect) {
  asymbol *const sym = azel->xvec->_zel_make_empty_symbol(azel);
  if (sym == nullptr) return false;
  sym->name = newsect->name;
  sym->value = 0;
  sym->flags = SYM_SECTION_SYM;
  sym->section = newsect;
  newsect->symbol = sym;
  newsect->symbol_ptr_ptr = &newsect->symbol;
  return true;
}

void zel_section_list_clear(zel *azel) {
  azel->sections = nullptr;
  azel->section_last = nullptr;
  azel->section_count = 0;
  // Recognition clears the table for every vector it tries: only a table
  // that holds entries has buckets to clear.
  if (azel->section_htab.table != nullptr && azel->section_htab.count != 0)
    std::memset(azel->section_htab.table, 0,
                azel->section_htab.size * sizeof(zel_hash_entry *));
  azel->section_htab.count = 0;
  azel->unentered_sections = zel_unentered_sections{};
}

asection *zel_get_section_by_name(zel *azel, const char *name) {
  section_hash_entry *const sh = named_entry(azel, name);
  return sh != nullptr ? &sh->section : nullptr;
}

asection *zel_get_next_section_by_name(zel *izel, asection *sec) {
  // A waiting section's entry leads nowhere: one alone of its name has no
  // next in its file, and a file with two enters its sections first.
  if (zel *const owner = sec->owner; owner != nullptr && owner->unentered_sections.count != 0) {
    const zel_unentered_sections &list = owner->unentered_sections;
    const char *const name = entry_of(sec)->root.string;
    const unsigned int first = find_unentered(list, name, 0);
    if (first < list.count && find_unentered(list, name, first + 1) < list.count)
      enter_waiting_sections(owner);
  }
  section_hash_entry *sh = entry_of(sec);
  const unsigned long hash = sh->root.hash;
  const char *const name = sec->name;
  for (sh = next_entry(sh); sh != nullptr; sh = next_entry(sh))
    if (sh->root.hash == hash && std::strcmp(sh->root.string, name) == 0) return &sh->section;
  if (izel != nullptr)
    for (zel *azel = izel->link.next; azel != nullptr; azel = azel->link.next)
      if (asection *const s = zel_get_section_by_name(azel, name)) return s;
  return nullptr;
}

asection *zel_get_section_by_name_if(zel *azel, const char *name,
                                     bool (*operation)(zel *, asection *, void *),
                                     void *user_storage) {
  stop_waiting(azel);
  section_hash_entry *sh = section_hash_lookup(azel, name, false);
  if (sh == nullptr) return nullptr;
  const unsigned long hash = sh->root.hash;
  for (; sh != nullptr; sh = next_entry(sh))
    if (sh->root.hash == hash && std::strcmp(sh->root.string, name) == 0 &&
        operation(azel, &sh->section, user_storage))
      return &sh->section;
  return nullptr;
}

asection *zel_get_linker_section(zel *azel, const char *name) {
  return zel_get_section_by_name_if(
      azel, name,
      [](zel *, asection *sec, void *) { return (sec->flags & LINKER_CREATED) != 0; }, nullptr);
}

char *zel_get_unique_section_name(zel *azel, const char *templat, int *count) {
  const std::size_t len = std::strlen(templat);
  char *const sname = static_cast<char *>(zel_malloc(len + UNIQUE_NAME_EXTRA));
  if (sname == nullptr) return nullptr;
  std::memcpy(sname, templat, len);
  int num = count != nullptr ? *count : 1;
  do {
    if (num > UNIQUE_NAME_LIMIT) zel_abort();
    std::snprintf(sname + len, UNIQUE_NAME_EXTRA, ".%d", num++);
  } while (named_entry(azel, sname) != nullptr);
  if (count != nullptr) *count = num;
  return sname;
}

asection *zel_make_section_old_way(zel *azel, const char *name) {
  if (azel->output_has_begun) {
    zel_set_error(zel_error_invalid_operation);
    return nullptr;
  }
  const int pseudo = pseudo_section_index(name);
  if (pseudo >= 0) {
    asection *const newsect = &_zel_std_section[pseudo];
    // The format attaches its data, but the shared section keeps its shared
    // symbol: one living in this file's arena would dangle after the close.
    asymbol *const symbol = newsect->symbol;
    asymbol **const symbol_ptr_ptr = newsect->symbol_ptr_ptr;
    const bool ok = azel->xvec->_new_section_hook(azel, newsect);
    newsect->symbol = symbol;
    newsect->symbol_ptr_ptr = symbol_ptr_ptr;
    return ok ? newsect : nullptr;
  }
  if (can_wait(azel)) {
    if (section_hash_entry *const sh = named_entry(azel, name)) return &sh->section;
    return waiting_section(azel, name, SEC_NO_FLAGS);
  }
  stop_waiting(azel);
  section_hash_entry *const sh = section_hash_lookup(azel, name, true);
  if (sh == nullptr) return nullptr;
  asection *const newsect = &sh->section;
  if (newsect->name != nullptr) return newsect;
  newsect->name = name;
  return zel_section_init(azel, newsect);
}

asection *zel_make_section_anyway_with_flags(zel *azel, const char *name, flagword flags) {
  if (azel->output_has_begun) {
    zel_set_error(zel_error_invalid_operation);
    return nullptr;
  }
  if (can_wait(azel)) return waiting_section(azel, name, flags);
  stop_waiting(azel);
  section_hash_entry *sh = section_hash_lookup(azel, name, true);
  if (sh == nullptr) return nullptr;
  asection *newsect = &sh->section;
  if (newsect->name != nullptr) {
    // Chained right after the existing entry, so name lookups still find
    // the first section and the next-by-name walk finds this one.
    section_hash_entry *const new_sh = reinterpret_cast<section_hash_entry *>(
        zel_section_hash_newfunc(nullptr, &azel->section_htab, name));
    if (new_sh == nullptr) return nullptr;
    new_sh->root = sh->root;
    sh->root.next = &new_sh->root;
    newsect = &new_sh->section;
  }
  newsect->flags = flags;
  newsect->name = name;
  return zel_section_init(azel, newsect);
}

asection *zel_make_section_anyway(zel *azel, const char *name) {
  return zel_make_section_anyway_with_flags(azel, name, SEC_NO_FLAGS);
}

asection *zel_make_section_with_flags(zel *azel, const char *name, flagword flags) {
  if (azel->output_has_begun) {
    zel_set_error(zel_error_invalid_operation);
    return nullptr;
  }
  if (pseudo_section_index(name) >= 0) return nullptr;
  if (can_wait(azel))
    return named_entry(azel, name) != nullptr ? nullptr : waiting_section(azel, name, flags);
  stop_waiting(azel);
  section_hash_entry *const sh = section_hash_lookup(azel, name, true);
  if (sh == nullptr) return nullptr;
  asection *const newsect = &sh->section;
  if (newsect->name != nullptr) return nullptr;
  newsect->name = name;
  newsect->flags = flags;
  return zel_section_init(azel, newsect);
}

asection *zel_make_section(zel *azel, const char *name) {
  return zel_make_section_with_flags(azel, name, SEC_NO_FLAGS);
}

bool zel_set_section_flags(zel *, asection *section, flagword flags) {
  section->flags = flags;
  return true;
}

void zel_rename_section(zel *azel, asection *sec, const char *newname) {
  stop_waiting(azel);
  sec->name = newname;
  zel_hash_rename_hashed(&azel->section_htab, newname, section_name_hash(newname),
                         &entry_of(sec)->root);
}

void zel_map_over_sections(zel *azel, void (*operation)(zel *, asection *, void *), void *obj) {
  unsigned int i = 0;
  for (asection *sect = azel->sections; sect != nullptr; sect = sect->next, ++i)
    operation(azel, sect, obj);
  if (i != azel->section_count) zel_abort();
}

asection *zel_sections_find_if(zel *azel, bool (*operation)(zel *, asection *, void *),
                               void *obj) {
  for (asection *sect = azel->sections; sect != nullptr; sect = sect->next)
    if (operation(azel, sect, obj)) return sect;
  return nullptr;
}

bool zel_set_section_size(zel *azel, asection *ptr, zel_size_type val) {
  if (azel->output_has_begun) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  ptr->size = val;
  return true;
}

bool zel_set_section_contents(zel *azel, asection *section, const void *location,
                              file_ptr offset, zel_size_type count) {
  if ((section->flags & CONTENTS) == 0) {
    zel_set_error(zel_error_no_contents);
    return false;
  }
  if (offset < 0 || !zel_range_fits(static_cast<zel_size_type>(offset), count, section->size)) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  if (azel->direction != write_direction && azel->direction != both_direction) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (section->contents != nullptr && location != section->contents + offset && count != 0)
    std::memcpy(section->contents + offset, location, count);
  if (!azel->xvec->_zel_set_section_contents(azel, section, location, offset, count))
    return false;
  azel->output_has_begun = 1;
  return true;
}

bool zel_get_section_contents(zel *azel, asection *section, void *location, file_ptr offset,
                              zel_size_type count) {
  if ((section->flags & CONSTRUCTOR) != 0) {
    std::memset(location, 0, count);
    return true;
  }
  if (offset < 0 ||
      !zel_range_fits(static_cast<zel_size_type>(offset), count, readable_size(azel, section))) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  if (count == 0) return true;
  if ((section->flags & CONTENTS) == 0) {
    std::memset(location, 0, count);
    return true;
  }
  if ((section->flags & IN_MEMORY) == 0)
    return azel->xvec->_zel_get_section_contents(azel, section, location, offset, count);
  if (section->contents == nullptr) {
    section->flags &= ~IN_MEMORY;
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  std::memcpy(location, section->contents + offset, count);
  return true;
}

bool _zel_generic_get_section_contents(zel *azel, asection *section, void *location,
                                       file_ptr offset, zel_size_type count) {
  if (count == 0) return true;
  if (section->compress_status != 0) {
    _zel_error_handler("%B: unable to get decompressed section %A", azel, section);
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (offset < 0 ||
      !zel_range_fits(static_cast<zel_size_type>(offset), count, readable_size(azel, section))) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  // A place past what a file offset holds lies past the end of any file.
  file_ptr position;
  if (section->filepos < 0 || __builtin_add_overflow(section->filepos, offset, &position)) {
    zel_set_error(zel_error_file_truncated);
    return false;
  }
  return _zel_read_at(azel, location, count, position);
}

bool _zel_generic_get_section_contents_in_window(zel *, asection *, zel_window *, file_ptr,
                                                 zel_size_type) {
  // Reading through windows is not supported.
  zel_abort();
}

bool _zel_generic_set_section_contents(zel *azel, asection *section, const void *location,
                                       file_ptr offset, zel_size_type count) {
  if (count == 0) return true;
  return _zel_write_at(azel, location, count, section->filepos + offset);
}

bool zel_generic_is_group_section(zel *, const asection *) { return false; }

bool zel_generic_discard_group(zel *, asection *) { return true; }

bool _zel_generic_init_private_section_data(zel *, asection *, zel *, asection *,
                                            zel_link_info *) {
  return true;
}
