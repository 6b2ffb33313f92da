// The DWARF 2 to 4 reader's state: finding and loading the debugging
// sections (also from a separate debug file), distinct addresses for the
// sections of a relocatable file during a lookup, and the entry points that
// map an address or a symbol to a source file, function and line.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dwarf2-internal.h"
#include "elf-zel.h"
#include "libzel-internal.h"
#include "zel-compress.h"
#include "zel-debuglink.h"
#include "zel-link.h"

const dwarf_debug_section dwarf_debug_sections[debug_max + 1] = {
    {".debug_abbrev", ".zdebug_abbrev"},
    {".debug_aranges", ".zdebug_aranges"},
    {".debug_frame", ".zdebug_frame"},
    {".debug_info", ".zdebug_info"},
    {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},
    {".debug_loc", ".zdebug_loc"},
    {".debug_macinfo", ".zdebug_macinfo"},
    {".debug_macro", ".zdebug_macro"},
    {".debug_pubnames", ".zdebug_pubnames"},
    {".debug_pubtypes", ".zdebug_pubtypes"},
    {".debug_ranges", ".zdebug_ranges"},
    {".debug_static_func", ".zdebug_static_func"},
    {".debug_static_vars", ".zdebug_static_vars"},
    {".debug_str", ".zdebug_str"},
    {".debug_str", ".zdebug_str"},
    {".debug_types", ".zdebug_types"},
    {".debug_sfnames", ".zdebug_sfnames"},
    {".debug_srcinfo", ".zdebug_srcinfo"},
    {".debug_funcnames", ".zdebug_funcnames"},
    {".debug_typenames", ".zdebug_typenames"},
    {".debug_varnames", ".zdebug_varnames"},
    {".debug_weaknames", ".zdebug_weaknames"},
    {nullptr, nullptr},
};

const char *const zel_separate_debug_file_directory = "/usr/lib/debug";

namespace {

// Debugging entries of link-once sections.
constexpr char GNU_LINKONCE_INFO[] = ".gnu.linkonce.wi.";
constexpr std::size_t GNU_LINKONCE_INFO_LEN = sizeof(GNU_LINKONCE_INFO) - 1;
constexpr unsigned int DWARF64_ESCAPE = 0xffffffff;
constexpr unsigned int SIZE_4 = 4;
constexpr unsigned int SIZE_8 = 8;
// Symbol-mode lookups before the name hash tables are built.
constexpr unsigned int INFO_HASH_THRESHOLD = 100;
constexpr int INFO_HASH_OFF = 0;
constexpr int INFO_HASH_ON = 1;
constexpr int INFO_HASH_DISABLED = 2;
constexpr int ADJUSTED_NOTHING = -1;
constexpr unsigned int VMA_BITS = 64;

bool is_linkonce_info(const char *name) {
  return std::strncmp(name, GNU_LINKONCE_INFO, GNU_LINKONCE_INFO_LEN) == 0;
}

bool is_debug_info_name(const dwarf_debug_section *debug_sections, const char *name) {
  const dwarf_debug_section &row = debug_sections[debug_info];
  return std::strcmp(name, row.uncompressed_name) == 0 ||
         (row.compressed_name != nullptr && std::strcmp(name, row.compressed_name) == 0) ||
         is_linkonce_info(name);
}

// The address of a section as a lookup sees it.
zel_vma section_address(const asection *sec) {
  if (sec->output_section != nullptr) return sec->output_section->vma + sec->output_offset;
  return sec->vma;
}

// The whole contents of a debugging section in a new host allocation, with
// relocations applied when symbols are given.
zel_byte *load_section_contents(zel *azel, asection *sec, asymbol **syms) {
  const zel_size_type alloc = std::max(sec->rawsize, sec->size);
  if (alloc == 0) return static_cast<zel_byte *>(zel_malloc(1));
  if (syms != nullptr) return zel_simple_get_relocated_section_contents(azel, sec, nullptr, syms);
  auto *buffer = static_cast<zel_byte *>(zel_malloc(alloc));
  if (buffer == nullptr) return nullptr;
  zel_byte *into = buffer;
  if (!zel_get_full_section_contents(azel, sec, &into) || into != buffer) {
    if (into != buffer) std::free(into);
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

// The bytes a section occupies in its file: a bound for what its contents
// may claim.
zel_size_type stored_size(const asection *sec) {
  return sec->compress_status != 0 ? sec->compressed_size : debug_section_size(sec);
}

// The size of the file (or archive member), 0 when it is not known.
zel_size_type file_size_limit(zel *azel) {
  if ((azel->flags & ZEL_IN_MEMORY) != 0) return 0;
  if (azel->arelt_data != nullptr) return arelt_size(azel);
  struct stat statbuf;
  if (azel->iovec == nullptr || zel_stat(azel, &statbuf) != 0 || !S_ISREG(statbuf.st_mode) ||
      statbuf.st_size <= 0)
    return 0;
  return static_cast<zel_size_type>(statbuf.st_size);
}

bool save_section_vma(zel *azel, dwarf2_debug *stash) {
  const unsigned int count = azel->section_count;
  stash->sec_vma = static_cast<zel_vma *>(zel_malloc2(std::max(count, 1u), sizeof(zel_vma)));
  if (stash->sec_vma == nullptr) return false;
  unsigned int i = 0;
  for (const asection *s = azel->sections; s != nullptr && i < count; s = s->next)
    stash->sec_vma[i++] = section_address(s);
  stash->sec_vma_count = i;
  return true;
}

bool section_vma_same(const zel *azel, const dwarf2_debug *stash) {
  unsigned int i = 0;
  for (const asection *s = azel->sections; s != nullptr; s = s->next, ++i)
    if (i >= stash->sec_vma_count || stash->sec_vma[i] != section_address(s)) return false;
  return i == stash->sec_vma_count;
}

// Whether `place_sections` gives the section an address.
bool section_to_place(const dwarf2_debug *stash, const zel *azel, const zel *owner,
                      const asection *sect, bool *is_debug_info) {
  if (sect->output_section != nullptr && sect->output_section != sect &&
      (sect->flags & DEBUGGING) == 0)
    return false;
  if (sect->vma != 0) return false;
  const char *const name = sect->name;
  *is_debug_info = std::strcmp(name, stash->debug_sections[debug_info].uncompressed_name) == 0 ||
                   is_linkonce_info(name);
  return *is_debug_info || (owner == azel && (sect->flags & ALLOC) != 0);
}

bool place_sections(zel *azel, dwarf2_debug *stash) {
  if (stash->adjusted_section_count > 0) {
    for (int i = 0; i < stash->adjusted_section_count; ++i)
      stash->adjusted_sections[i].section->vma = stash->adjusted_sections[i].adj_vma;
    return true;
  }
  if (stash->adjusted_section_count == ADJUSTED_NOTHING) return true;

  zel *const files[2] = {azel, stash->zel_ptr != azel ? stash->zel_ptr : nullptr};
  unsigned int count = 0;
  for (zel *f : files) {
    if (f == nullptr) continue;
    for (asection *s = f->sections; s != nullptr; s = s->next) {
      bool is_debug_info = false;
      if (section_to_place(stash, azel, f, s, &is_debug_info)) ++count;
    }
  }
  if (count < 2) {
    stash->adjusted_section_count = ADJUSTED_NOTHING;
  } else {
    stash->adjusted_sections =
        static_cast<adjusted_section *>(zel_malloc2(count, sizeof(adjusted_section)));
    if (stash->adjusted_sections == nullptr) return false;
    zel_vma last_vma = 0;
    zel_vma last_dwarf = 0;
    unsigned int n = 0;
    for (zel *f : files) {
      if (f == nullptr) continue;
      for (asection *s = f->sections; s != nullptr && n < count; s = s->next) {
        bool is_debug_info = false;
        if (!section_to_place(stash, azel, f, s, &is_debug_info)) continue;
        const zel_size_type size = debug_section_size(s);
        if (is_debug_info) {
          ZEL_ASSERT(s->alignment_power == 0);
          s->vma = last_dwarf;
          last_dwarf += size;
        } else {
          if (s->alignment_power < VMA_BITS) {
            const zel_vma align = zel_vma{1} << s->alignment_power;
            last_vma = (last_vma + align - 1) & ~(align - 1);
          }
          s->vma = last_vma;
          last_vma += size;
        }
        stash->adjusted_sections[n++] = {s, s->vma};
      }
    }
    stash->adjusted_section_count = static_cast<int>(n);
  }

  // The separate debug file describes the sections of the file itself.
  if (stash->zel_ptr != nullptr && stash->zel_ptr != azel) {
    asection *s = azel->sections;
    asection *d = stash->zel_ptr->sections;
    for (; s != nullptr && d != nullptr; s = s->next, d = d->next) {
      if ((d->flags & DEBUGGING) != 0) break;
      if (std::strcmp(s->name, d->name) == 0) {
        d->output_section = s->output_section;
        d->output_offset = s->output_offset;
        d->vma = s->vma;
      }
    }
  }
  return true;
}

void unset_sections(dwarf2_debug *stash) {
  for (int i = 0; i < stash->adjusted_section_count; ++i)
    stash->adjusted_sections[i].section->vma = 0;
}

// Loads `.debug_info`, concatenating several debug-info sections.
bool load_debug_info(dwarf2_debug *stash, asection *first, asymbol **symbols) {
  zel *const debug_zel = stash->zel_ptr;
  const dwarf_debug_section *const debug_sections = stash->debug_sections;
  zel_size_type total_size = 0;
  zel_size_type total_stored = 0;
  unsigned int count = 0;
  for (asection *s = first; s != nullptr; s = find_debug_info(debug_zel, debug_sections, s)) {
    const zel_size_type size = debug_section_size(s);
    if (size > ~zel_size_type{0} - total_size ||
        stored_size(s) > ~zel_size_type{0} - total_stored) {
      zel_set_error(zel_error_bad_value);
      return false;
    }
    total_size += size;
    total_stored += stored_size(s);
    ++count;
  }

  const dwarf_debug_section &row = debug_sections[debug_info];
  if (count == 1 &&
      (std::strcmp(first->name, row.uncompressed_name) == 0 ||
       (row.compressed_name != nullptr && std::strcmp(first->name, row.compressed_name) == 0))) {
    if (!read_section(debug_zel, &row, symbols, 0, &stash->info_ptr_memory, &total_size))
      return false;
  } else {
    const zel_size_type limit = file_size_limit(debug_zel);
    if (limit != 0 && total_stored > limit) {
      zel_set_error(zel_error_file_truncated);
      return false;
    }
    stash->info_ptr_memory =
        static_cast<zel_byte *>(zel_malloc(std::max<zel_size_type>(total_size, 1)));
    if (stash->info_ptr_memory == nullptr) return false;
    zel_size_type pos = 0;
    for (asection *s = first; s != nullptr; s = find_debug_info(debug_zel, debug_sections, s)) {
      const zel_size_type size = debug_section_size(s);
      if (size == 0) continue;
      zel_byte *const contents = symbols != nullptr ? zel_simple_get_relocated_section_contents(
                                                          debug_zel, s, nullptr, symbols)
                                                    : load_section_contents(debug_zel, s, nullptr);
      if (contents == nullptr) return false;
      std::memcpy(stash->info_ptr_memory + pos, contents, size);
      std::free(contents);
      pos += size;
    }
  }
  stash->info_ptr = stash->info_ptr_memory;
  stash->info_ptr_end = stash->info_ptr_memory + total_size;
  stash->sec = first;
  stash->sec_info_ptr = stash->info_ptr;
  return true;
}

// ---------------------------------------------------------------------------
// Lookups in one unit.

bool lookup_address_in_function_table(comp_unit *unit, zel_vma addr, funcinfo **function_ptr) {
  funcinfo *best_fit = nullptr;
  zel_vma best_fit_len = 0;
  for (funcinfo *each = unit->function_table; each != nullptr; each = each->prev_func)
    for (const arange *r = &each->arange; r != nullptr; r = r->next)
      if (addr >= r->low && addr < r->high &&
          (best_fit == nullptr || r->high - r->low < best_fit_len)) {
        best_fit = each;
        best_fit_len = r->high - r->low;
      }
  *function_ptr = best_fit;
  return best_fit != nullptr;
}

zel_vma comp_unit_find_nearest_line(comp_unit *unit, zel_vma addr, const char **filename_ptr,
                                    funcinfo **function_ptr, unsigned int *linenumber_ptr,
                                    unsigned int *discriminator_ptr, dwarf2_debug *stash) {
  if (!comp_unit_maybe_decode_line_info(unit, stash)) return 0;
  *function_ptr = nullptr;
  if (lookup_address_in_function_table(unit, addr, function_ptr) &&
      (*function_ptr)->tag == DW_TAG_inlined_subroutine)
    stash->inliner_chain = *function_ptr;
  return lookup_address_in_line_info_table(unit->line_table, addr, filename_ptr, linenumber_ptr,
                                           discriminator_ptr);
}

bool lookup_symbol_in_function_table(comp_unit *unit, asymbol *sym, zel_vma addr,
                                     const char **filename_ptr, unsigned int *linenumber_ptr) {
  funcinfo *best_fit = nullptr;
  zel_vma best_fit_len = 0;
  for (funcinfo *each = unit->function_table; each != nullptr; each = each->prev_func) {
    if ((each->sec != nullptr && each->sec != sym->section) || each->name == nullptr ||
        std::strcmp(sym->name, each->name) != 0)
      continue;
    for (const arange *r = &each->arange; r != nullptr; r = r->next)
      if (addr >= r->low && addr < r->high &&
          (best_fit == nullptr || r->high - r->low < best_fit_len)) {
        best_fit = each;
        best_fit_len = r->high - r->low;
      }
  }
  if (best_fit == nullptr) return false;
  best_fit->sec = sym->section;
  *filename_ptr = best_fit->file;
  *linenumber_ptr = static_cast<unsigned int>(best_fit->line);
  return true;
}

bool variable_matches(const varinfo *each, const asymbol *sym, zel_vma addr) {
  return each->name != nullptr && each->file != nullptr && !each->stack && each->addr == addr &&
         (each->sec == nullptr || each->sec == sym->section) &&
         std::strcmp(sym->name, each->name) == 0;
}

bool lookup_symbol_in_variable_table(comp_unit *unit, asymbol *sym, zel_vma addr,
                                     const char **filename_ptr, unsigned int *linenumber_ptr) {
  for (varinfo *each = unit->variable_table; each != nullptr; each = each->prev_var)
    if (variable_matches(each, sym, addr)) {
      each->sec = sym->section;
      *filename_ptr = each->file;
      *linenumber_ptr = static_cast<unsigned int>(each->line);
      return true;
    }
  return false;
}

bool comp_unit_find_line(comp_unit *unit, asymbol *sym, zel_vma addr, const char **filename_ptr,
                         unsigned int *linenumber_ptr, dwarf2_debug *stash) {
  if (!comp_unit_maybe_decode_line_info(unit, stash)) return false;
  if ((sym->flags & SYM_FUNCTION) != 0)
    return lookup_symbol_in_function_table(unit, sym, addr, filename_ptr, linenumber_ptr);
  return lookup_symbol_in_variable_table(unit, sym, addr, filename_ptr, linenumber_ptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Symbol-lookup hash tables.

struct info_list_node {
  info_list_node *next;
  void *info;
};

struct info_hash_entry {
  zel_hash_entry root;
  info_list_node *head;
};

struct info_hash_table {
  zel_hash_table base;
};

namespace {

zel_hash_entry *info_hash_table_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                        const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(info_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  zel_hash_entry *const ret = zel_hash_newfunc(entry, table, string);
  if (ret != nullptr) reinterpret_cast<info_hash_entry *>(ret)->head = nullptr;
  return ret;
}

info_hash_table *create_info_hash_table(zel *azel) {
  auto *const table = static_cast<info_hash_table *>(zel_alloc(azel, sizeof(info_hash_table)));
  if (table == nullptr) return nullptr;
  if (!zel_hash_table_init(&table->base, info_hash_table_newfunc, sizeof(info_hash_entry))) {
    zel_release(azel, table);
    return nullptr;
  }
  return table;
}

bool insert_info_hash_table(info_hash_table *table, const char *key, void *info) {
  auto *const entry =
      reinterpret_cast<info_hash_entry *>(zel_hash_lookup(&table->base, key, true, false));
  if (entry == nullptr) return false;
  auto *const node =
      static_cast<info_list_node *>(zel_hash_allocate(&table->base, sizeof(info_list_node)));
  if (node == nullptr) return false;
  node->info = info;
  node->next = entry->head;
  entry->head = node;
  return true;
}

info_list_node *lookup_info_hash_table(info_hash_table *table, const char *key) {
  auto *const entry =
      reinterpret_cast<info_hash_entry *>(zel_hash_lookup(&table->base, key, false, false));
  return entry != nullptr ? entry->head : nullptr;
}

template <typename T, typename Link>
T *reverse_list(T *head, Link link) {
  T *prev = nullptr;
  while (head != nullptr) {
    T *const next = link(head);
    link(head) = prev;
    prev = head;
    head = next;
  }
  return prev;
}

bool comp_unit_hash_info(dwarf2_debug *stash, comp_unit *unit, info_hash_table *funcinfo_table,
                         info_hash_table *varinfo_table) {
  ZEL_ASSERT(!unit->cached);
  if (!comp_unit_maybe_decode_line_info(unit, stash)) return false;

  // Entered in the order of the entries, so that lists under one name keep
  // the unit's own order.
  bool okay = true;
  auto func_link = [](funcinfo *f) -> funcinfo *& { return f->prev_func; };
  unit->function_table = reverse_list(unit->function_table, func_link);
  for (funcinfo *each = unit->function_table; each != nullptr && okay; each = each->prev_func)
    if (each->name != nullptr) okay = insert_info_hash_table(funcinfo_table, each->name, each);
  unit->function_table = reverse_list(unit->function_table, func_link);
  if (!okay) return false;

  auto var_link = [](varinfo *v) -> varinfo *& { return v->prev_var; };
  unit->variable_table = reverse_list(unit->variable_table, var_link);
  for (varinfo *each = unit->variable_table; each != nullptr && okay; each = each->prev_var)
    if (!each->stack && each->file != nullptr && each->name != nullptr)
      okay = insert_info_hash_table(varinfo_table, each->name, each);
  unit->variable_table = reverse_list(unit->variable_table, var_link);
  if (!okay) return false;

  unit->cached = true;
  return true;
}

bool stash_maybe_update_info_hash_tables(dwarf2_debug *stash) {
  if (stash->hash_units_head == stash->all_comp_units) return true;
  comp_unit *each =
      stash->hash_units_head != nullptr ? stash->hash_units_head->prev_unit : stash->last_comp_unit;
  for (; each != nullptr; each = each->prev_unit)
    if (!comp_unit_hash_info(stash, each, stash->funcinfo_hash_table, stash->varinfo_hash_table)) {
      stash->info_hash_status = INFO_HASH_DISABLED;
      return false;
    }
  stash->hash_units_head = stash->all_comp_units;
  return true;
}

void stash_maybe_enable_info_hash_tables(zel *azel, dwarf2_debug *stash) {
  if (stash->info_hash_count < INFO_HASH_THRESHOLD) {
    ++stash->info_hash_count;
    return;
  }
  stash->funcinfo_hash_table = create_info_hash_table(azel);
  stash->varinfo_hash_table = create_info_hash_table(azel);
  if (stash->funcinfo_hash_table == nullptr || stash->varinfo_hash_table == nullptr) {
    stash->info_hash_status = INFO_HASH_DISABLED;
    return;
  }
  if (stash_maybe_update_info_hash_tables(stash)) stash->info_hash_status = INFO_HASH_ON;
}

bool stash_find_line_fast(dwarf2_debug *stash, asymbol *sym, zel_vma addr,
                          const char **filename_ptr, unsigned int *linenumber_ptr) {
  if ((sym->flags & SYM_FUNCTION) != 0) {
    funcinfo *best_fit = nullptr;
    zel_vma best_fit_len = 0;
    for (info_list_node *node = lookup_info_hash_table(stash->funcinfo_hash_table, sym->name);
         node != nullptr; node = node->next) {
      funcinfo *const each = static_cast<funcinfo *>(node->info);
      if (each->sec != nullptr && each->sec != sym->section) continue;
      for (const arange *r = &each->arange; r != nullptr; r = r->next)
        if (addr >= r->low && addr < r->high &&
            (best_fit == nullptr || r->high - r->low < best_fit_len)) {
          best_fit = each;
          best_fit_len = r->high - r->low;
        }
    }
    if (best_fit == nullptr) return false;
    best_fit->sec = sym->section;
    *filename_ptr = best_fit->file;
    *linenumber_ptr = static_cast<unsigned int>(best_fit->line);
    return true;
  }
  for (info_list_node *node = lookup_info_hash_table(stash->varinfo_hash_table, sym->name);
       node != nullptr; node = node->next) {
    varinfo *const each = static_cast<varinfo *>(node->info);
    if (each->addr == addr && (each->sec == nullptr || each->sec == sym->section)) {
      each->sec = sym->section;
      *filename_ptr = each->file;
      *linenumber_ptr = static_cast<unsigned int>(each->line);
      return true;
    }
  }
  return false;
}

void free_info_hash_table(info_hash_table *table) {
  if (table != nullptr) zel_hash_table_free(&table->base);
}

// Reads the next unit header from the state's position; null at the end
// of the data or for a damaged unit, which stops further reading.
comp_unit *read_next_unit(dwarf2_debug *stash, bool *at_end) {
  zel *const azel = stash->zel_ptr;
  *at_end = false;
  while (stash->info_ptr < stash->info_ptr_end) {
    zel_byte *const unit_start = stash->info_ptr;
    const zel_byte *const end = stash->info_ptr_end;
    zel_uint64_t length = read_4_bytes(azel, unit_start, end);
    unsigned int offset_size = SIZE_4;
    zel_size_type header = SIZE_4;
    if (length == DWARF64_ESCAPE) {
      length = read_8_bytes(azel, unit_start + SIZE_4, end);
      offset_size = SIZE_8;
      header = SIZE_4 + SIZE_8;
    } else if (length == 0) {
      // 64-bit offsets of an older convention.
      length = read_4_bytes(azel, unit_start + SIZE_4, end);
      offset_size = SIZE_8;
      header = SIZE_8;
    }
    zel_byte *const info_ptr_unit = skip_bytes(unit_start, header, end);
    if (length == 0) {
      stash->info_ptr = info_ptr_unit;
      continue;
    }
    // Units are read only when they lie wholly inside the data.
    if (!fits_before(info_ptr_unit, length, end)) {
      zel_set_error(zel_error_bad_value);
      stash->info_damaged = 1;
      return nullptr;
    }
    comp_unit *const each = parse_comp_unit(stash, length, info_ptr_unit, offset_size);
    if (each == nullptr) {
      stash->info_damaged = 1;
      return nullptr;
    }
    each->unit_start = unit_start;
    stash->info_ptr = each->end_ptr;
    each->next_unit = stash->all_comp_units;
    if (stash->all_comp_units != nullptr)
      stash->all_comp_units->prev_unit = each;
    else
      stash->last_comp_unit = each;
    stash->all_comp_units = each;
    return each;
  }
  *at_end = true;
  return nullptr;
}

// Moves the state to the next debug-info section when the last unit read
// ended the current one.
void maybe_next_debug_info_section(dwarf2_debug *stash) {
  if (stash->sec == nullptr) return;
  const zel_size_type size = debug_section_size(stash->sec);
  if (stash->sec_info_ptr != nullptr && fits_before(stash->sec_info_ptr, size, stash->info_ptr) &&
      stash->sec_info_ptr + size == stash->info_ptr) {
    stash->sec = find_debug_info(stash->zel_ptr, stash->debug_sections, stash->sec);
    stash->sec_info_ptr = stash->info_ptr;
  }
}

bool unit_may_hold_symbol(const comp_unit *unit, const asymbol *symbol, zel_vma addr) {
  return (symbol->flags & SYM_FUNCTION) == 0 || unit->arange.high == 0 ||
         comp_unit_contains_address(unit, addr);
}

bool unit_may_hold_address(const comp_unit *unit, zel_vma addr) {
  return unit->arange.high == 0 || comp_unit_contains_address(unit, addr);
}

// Steps 3 to 8 of a lookup, with the state loaded and the sections placed.
bool find_line_in_state(zel *azel, dwarf2_debug *stash, asymbol **symbols, asymbol *symbol,
                        asection *section, zel_vma offset, const char **filename_ptr,
                        const char **functionname_ptr, unsigned int *linenumber_ptr,
                        unsigned int *discriminator_ptr) {
  const bool do_line = symbol != nullptr;
  zel_vma addr = do_line ? symbol->value : offset;
  if (do_line) section = symbol->section;
  addr += section_address(section);

  if (stash->info_ptr == nullptr) return false;
  stash->inliner_chain = nullptr;

  funcinfo *function = nullptr;
  bool found = false;
  bool scan_read_units = true;
  if (do_line) {
    if (stash->info_hash_status == INFO_HASH_OFF) stash_maybe_enable_info_hash_tables(azel, stash);
    if (stash->info_hash_status == INFO_HASH_ON) stash_maybe_update_info_hash_tables(stash);
    if (stash->info_hash_status == INFO_HASH_ON) {
      found = stash_find_line_fast(stash, symbol, addr, filename_ptr, linenumber_ptr);
      scan_read_units = false;
    }
    for (comp_unit *each = stash->all_comp_units; scan_read_units && !found && each != nullptr;
         each = each->next_unit)
      if (unit_may_hold_symbol(each, symbol, addr))
        found = comp_unit_find_line(each, symbol, addr, filename_ptr, linenumber_ptr, stash);
  } else {
    zel_vma min_range = ~zel_vma{0};
    for (comp_unit *each = stash->all_comp_units; each != nullptr; each = each->next_unit) {
      if (!unit_may_hold_address(each, addr)) continue;
      const char *local_filename = nullptr;
      funcinfo *local_function = nullptr;
      unsigned int local_linenumber = 0;
      unsigned int local_discriminator = 0;
      const zel_vma range =
          comp_unit_find_nearest_line(each, addr, &local_filename, &local_function,
                                      &local_linenumber, &local_discriminator, stash);
      // Among units that answer, the tightest sequence wins; on a tie the
      // unit read earlier, examined later here.
      if (range != 0 && range <= min_range) {
        if (local_filename != nullptr) *filename_ptr = local_filename;
        if (local_function != nullptr) function = local_function;
        if (discriminator_ptr != nullptr && local_discriminator != 0)
          *discriminator_ptr = local_discriminator;
        if (local_linenumber != 0) *linenumber_ptr = local_linenumber;
        min_range = range;
      }
    }
    found = *linenumber_ptr != 0;
  }

  while (!found && !stash->info_damaged) {
    bool at_end = false;
    comp_unit *const each = read_next_unit(stash, &at_end);
    if (each == nullptr) break;
    if (do_line) {
      found = unit_may_hold_symbol(each, symbol, addr) &&
              comp_unit_find_line(each, symbol, addr, filename_ptr, linenumber_ptr, stash);
    } else {
      found = unit_may_hold_address(each, addr) &&
              comp_unit_find_nearest_line(each, addr, filename_ptr, &function, linenumber_ptr,
                                          discriminator_ptr, stash) != 0;
    }
    maybe_next_debug_info_section(stash);
  }

  if (functionname_ptr != nullptr && function != nullptr) {
    if (!function->is_linkage) {
      const char *symbol_file = nullptr;
      const char *symbol_name = nullptr;
      asymbol *const fun =
          _zel_elf_find_function(azel, symbols, section, offset,
                                 *filename_ptr == nullptr ? &symbol_file : nullptr, &symbol_name);
      if (fun != nullptr) {
        if (*filename_ptr == nullptr) *filename_ptr = symbol_file;
        if (fun->value + section_address(section) == function->arange.low)
          function->name = symbol_name;
      }
      // The symbol table is searched once per function.
      function->is_linkage = true;
    }
    *functionname_ptr = function->name;
  }
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// Section loading.

zel_size_type debug_section_size(const asection *sec) {
  return sec->rawsize != 0 ? sec->rawsize : sec->size;
}

bool read_section(zel *azel, const dwarf_debug_section *sec, asymbol **syms, zel_uint64_t offset,
                  zel_byte **section_buffer, zel_size_type *section_size) {
  const char *section_name = sec->uncompressed_name;
  if (*section_buffer == nullptr) {
    asection *msec = zel_get_section_by_name(azel, section_name);
    if (msec == nullptr && sec->compressed_name != nullptr) {
      section_name = sec->compressed_name;
      msec = zel_get_section_by_name(azel, section_name);
    }
    if (msec == nullptr) {
      _zel_error_handler("Dwarf Error: Can't find %s section.", sec->uncompressed_name);
      zel_set_error(zel_error_bad_value);
      return false;
    }
    zel_byte *const contents = load_section_contents(azel, msec, syms);
    if (contents == nullptr) return false;
    *section_buffer = contents;
    *section_size = debug_section_size(msec);
  }
  if (offset != 0 && offset >= *section_size) {
    _zel_error_handler("Dwarf Error: Offset (%lu) greater than or equal to %s size (%lu).",
                       static_cast<unsigned long>(offset), section_name,
                       static_cast<unsigned long>(*section_size));
    zel_set_error(zel_error_bad_value);
    return false;
  }
  return true;
}

asection *find_debug_info(zel *azel, const dwarf_debug_section *debug_sections,
                          asection *after_sec) {
  if (after_sec == nullptr) {
    const dwarf_debug_section &row = debug_sections[debug_info];
    asection *msec = zel_get_section_by_name(azel, row.uncompressed_name);
    if (msec != nullptr) return msec;
    if (row.compressed_name != nullptr) {
      msec = zel_get_section_by_name(azel, row.compressed_name);
      if (msec != nullptr) return msec;
    }
    for (msec = azel->sections; msec != nullptr; msec = msec->next)
      if (is_linkonce_info(msec->name)) return msec;
    return nullptr;
  }
  for (asection *msec = after_sec->next; msec != nullptr; msec = msec->next)
    if (is_debug_info_name(debug_sections, msec->name)) return msec;
  return nullptr;
}

zel *stash_alt_zel(dwarf2_debug *stash) {
  if (stash->alt_zel_ptr != nullptr) return stash->alt_zel_ptr;
  if (stash->alt_open_failed || stash->zel_ptr == nullptr) return nullptr;
  stash->alt_open_failed = 1;
  char *const name = zel_follow_gnu_debugaltlink(stash->zel_ptr, zel_separate_debug_file_directory);
  if (name == nullptr) return nullptr;
  zel *const alt = zel_openr(name, nullptr);
  std::free(name);
  if (alt == nullptr) return nullptr;
  if (!zel_check_format(alt, zel_object)) {
    zel_close(alt);
    return nullptr;
  }
  stash->alt_open_failed = 0;
  stash->alt_zel_ptr = alt;
  return alt;
}

bool _zel_dwarf2_slurp_debug_info(zel *azel, zel *debug_zel,
                                  const dwarf_debug_section *debug_sections, asymbol **symbols,
                                  dwarf2_debug **pinfo, bool do_place) {
  dwarf2_debug *stash = *pinfo;
  if (stash != nullptr) {
    if (section_vma_same(azel, stash)) {
      if (stash->zel_ptr != nullptr && do_place && !place_sections(azel, stash)) return false;
      return true;
    }
    // A section moved: everything read so far may be wrong.
    _zel_dwarf2_cleanup_debug_info(azel, pinfo);
  } else {
    stash = static_cast<dwarf2_debug *>(zel_zalloc(azel, sizeof(dwarf2_debug)));
    if (stash == nullptr) return false;
  }
  stash->debug_sections = debug_sections;
  stash->syms = symbols;
  if (!save_section_vma(azel, stash)) return false;
  *pinfo = stash;

  if (debug_zel == nullptr) debug_zel = azel;
  asection *msec = find_debug_info(debug_zel, debug_sections, nullptr);
  if (msec == nullptr && debug_zel == azel) {
    char *const debug_filename = zel_follow_gnu_debuglink(azel, zel_separate_debug_file_directory);
    if (debug_filename == nullptr) return false;
    debug_zel = zel_openr(debug_filename, nullptr);
    std::free(debug_filename);
    if (debug_zel == nullptr) return false;
    debug_zel->flags |= ZEL_DECOMPRESS;
    if (!zel_check_format(debug_zel, zel_object) ||
        (msec = find_debug_info(debug_zel, debug_sections, nullptr)) == nullptr ||
        !zel_generic_link_read_symbols(debug_zel)) {
      zel_close(debug_zel);
      return false;
    }
    symbols = debug_zel->outsymbols;
    stash->syms = symbols;
    stash->close_on_cleanup = 1;
  }
  if (msec == nullptr) return false;
  stash->zel_ptr = debug_zel;

  if (do_place && !place_sections(azel, stash)) return false;
  return load_debug_info(stash, msec, symbols);
}

void _zel_dwarf2_cleanup_debug_info(zel *azel, dwarf2_debug **pinfo) {
  if (azel == nullptr || pinfo == nullptr || *pinfo == nullptr) return;
  dwarf2_debug *const stash = *pinfo;
  for (comp_unit *each = stash->all_comp_units; each != nullptr; each = each->next_unit) {
    free_abbrevs(each->abbrevs);
    free_line_table_arrays(each->line_table);
    free_unit_names(each);
  }
  free_info_hash_table(stash->funcinfo_hash_table);
  free_info_hash_table(stash->varinfo_hash_table);
  std::free(stash->dwarf_abbrev_buffer);
  std::free(stash->dwarf_line_buffer);
  std::free(stash->dwarf_str_buffer);
  std::free(stash->dwarf_ranges_buffer);
  std::free(stash->info_ptr_memory);
  if (stash->close_on_cleanup && stash->zel_ptr != nullptr) zel_close(stash->zel_ptr);
  std::free(stash->alt_dwarf_str_buffer);
  std::free(stash->alt_dwarf_info_buffer);
  std::free(stash->sec_vma);
  std::free(stash->adjusted_sections);
  if (stash->alt_zel_ptr != nullptr) zel_close(stash->alt_zel_ptr);
  std::memset(static_cast<void *>(stash), 0, sizeof(dwarf2_debug));
}

// ---------------------------------------------------------------------------
// Lookups.

bool _zel_dwarf2_find_nearest_line(zel *azel, asymbol **symbols, asymbol *symbol, asection *section,
                                   zel_vma offset, const char **filename_ptr,
                                   const char **functionname_ptr, unsigned int *linenumber_ptr,
                                   unsigned int *discriminator_ptr,
                                   const dwarf_debug_section *debug_sections,
                                   unsigned int addr_size, dwarf2_debug **pinfo) {
  const bool do_line = symbol != nullptr;
  ZEL_ASSERT(addr_size == 0 || addr_size == SIZE_4 || addr_size == SIZE_8);
  ZEL_ASSERT(do_line == (section == nullptr));
  ZEL_ASSERT(!do_line || (offset == 0 && functionname_ptr == nullptr));
  ZEL_ASSERT(do_line || functionname_ptr != nullptr);

  *filename_ptr = nullptr;
  if (functionname_ptr != nullptr) *functionname_ptr = nullptr;
  *linenumber_ptr = 0;
  if (discriminator_ptr != nullptr) *discriminator_ptr = 0;
  if (section == nullptr && symbol == nullptr) return false;

  const bool do_place = (azel->flags & (EXEC_P | DYNAMIC)) == 0;
  if (!_zel_dwarf2_slurp_debug_info(azel, nullptr, debug_sections, symbols, pinfo, do_place)) {
    // The sections may have been placed before the loading failed.
    if (do_place && *pinfo != nullptr) unset_sections(*pinfo);
    return false;
  }
  dwarf2_debug *const stash = *pinfo;
  const bool found = find_line_in_state(azel, stash, symbols, symbol, section, offset, filename_ptr,
                                        functionname_ptr, linenumber_ptr, discriminator_ptr);
  if (do_place) unset_sections(stash);
  return found;
}

bool _zel_dwarf2_find_inliner_info(zel *, const char **filename_ptr, const char **functionname_ptr,
                                   unsigned int *linenumber_ptr, dwarf2_debug **pinfo) {
  dwarf2_debug *const stash = pinfo != nullptr ? *pinfo : nullptr;
  if (stash == nullptr) return false;
  funcinfo *const func = stash->inliner_chain;
  if (func == nullptr || func->caller_func == nullptr) return false;
  *filename_ptr = func->caller_file;
  *functionname_ptr = func->caller_func->name;
  *linenumber_ptr = static_cast<unsigned int>(func->caller_line);
  stash->inliner_chain = func->caller_func;
  return true;
}

zel_signed_vma _zel_dwarf2_find_symbol_bias(asymbol **symbols, dwarf2_debug **pinfo) {
  dwarf2_debug *const stash = pinfo != nullptr ? *pinfo : nullptr;
  if (stash == nullptr || symbols == nullptr) return 0;
  for (comp_unit *unit = stash->all_comp_units; unit != nullptr; unit = unit->next_unit) {
    if (unit->function_table == nullptr && unit->line_table == nullptr && !unit->error &&
        unit->stmtlist) {
      // A unit whose table exists was scanned when the table was made.
      unit->line_table = decode_line_info(unit, stash);
      if (unit->line_table == nullptr || !scan_unit_for_symbols(unit)) unit->error = 1;
    }
    for (const funcinfo *func = unit->function_table; func != nullptr; func = func->prev_func) {
      if (func->name == nullptr || func->arange.low == 0) continue;
      for (asymbol **psym = symbols; *psym != nullptr; ++psym) {
        const asymbol *const sym = *psym;
        if ((sym->flags & SYM_FUNCTION) != 0 && sym->section != nullptr &&
            std::strcmp(func->name, sym->name) == 0)
          return static_cast<zel_signed_vma>(func->arange.low - (sym->value + sym->section->vma));
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The function symbol covering an address.

struct elf_find_function_cache {
  asection *last_section;
  asymbol *func;
  const char *filename;
  zel_size_type func_size;
};

namespace {

// What a back end without a hook of its own takes as a function extent.
zel_size_type default_maybe_function_sym(const asymbol *sym, asection *sec, zel_vma *code_off) {
  constexpr flagword not_functions =
      SYM_SECTION_SYM | SYM_FILE | SYM_OBJECT | SYM_THREAD_LOCAL | SYM_RELC | SYM_SRELC;
  if ((sym->flags & not_functions) != 0 || sym->section != sec) return 0;
  *code_off = sym->value;
  if ((sym->flags & SYM_SYNTHETIC) != 0) return 1;
  const zel_size_type size =
      reinterpret_cast<const elf_symbol_type *>(sym)->internal_elf_sym.st_size;
  return size != 0 ? size : 1;
}

enum class file_symbol_state { nothing_seen, symbol_seen, file_after_symbol_seen };

}  // namespace

asymbol *_zel_elf_find_function(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                                const char **filename_ptr, const char **functionname_ptr) {
  if (symbols == nullptr || azel->xvec->flavour != zel_target_elf_flavour ||
      elf_tdata(azel) == nullptr)
    return nullptr;
  elf_obj_tdata *const tdata = elf_tdata(azel);
  elf_find_function_cache *cache = tdata->elf_find_function_cache;
  if (cache == nullptr) {
    cache =
        static_cast<elf_find_function_cache *>(zel_zalloc(azel, sizeof(elf_find_function_cache)));
    if (cache == nullptr) return nullptr;
    tdata->elf_find_function_cache = cache;
  }

  if (cache->last_section != section || cache->func == nullptr || offset < cache->func->value ||
      offset >= cache->func->value + cache->func_size) {
    const elf_backend_data *const bed =
        azel->xvec->backend_data != nullptr ? get_elf_backend_data(azel) : nullptr;
    const auto maybe_function_sym = bed != nullptr && bed->maybe_function_sym != nullptr
                                        ? bed->maybe_function_sym
                                        : default_maybe_function_sym;
    file_symbol_state state = file_symbol_state::nothing_seen;
    const asymbol *file = nullptr;
    zel_vma low_func = 0;
    cache->filename = nullptr;
    cache->func = nullptr;
    cache->func_size = 0;
    cache->last_section = section;
    for (asymbol **p = symbols; *p != nullptr; ++p) {
      asymbol *const sym = *p;
      if ((sym->flags & SYM_FILE) != 0) {
        file = sym;
        if (state == file_symbol_state::symbol_seen)
          state = file_symbol_state::file_after_symbol_seen;
        continue;
      }
      zel_vma code_off = 0;
      const zel_size_type size = maybe_function_sym(sym, section, &code_off);
      if (size != 0 && code_off <= offset &&
          (code_off > low_func || (code_off == low_func && size > cache->func_size))) {
        cache->func = sym;
        cache->func_size = size;
        cache->filename = nullptr;
        low_func = code_off;
        // A global function after a second file symbol may come from any file.
        if (file != nullptr &&
            ((sym->flags & SYM_LOCAL) != 0 || state != file_symbol_state::file_after_symbol_seen))
          cache->filename = file->name;
      }
      if (state == file_symbol_state::nothing_seen) state = file_symbol_state::symbol_seen;
    }
  }

  if (cache->func == nullptr) return nullptr;
  if (filename_ptr != nullptr) *filename_ptr = cache->filename;
  if (functionname_ptr != nullptr) *functionname_ptr = cache->func->name;
  return cache->func;
}
