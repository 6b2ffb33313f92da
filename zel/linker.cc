// The link hash table (a link's global symbol table) with lookup, --wrap,
// the list of undefined symbols and traversal; and the generic symbol
// addition that every format's linker ends in, with the archive search
// through symbol maps.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hash-walk.h"
#include "libzel-internal.h"
#include "zel-link.h"
#include "zel-reloc-codes.h"
#include "zel-sections.h"
#include "zel-arch.h"
#include "zel-error.h"

namespace {

constexpr const char WRAP_PREFIX[] = "__wrap_";
constexpr std::size_t WRAP_PREFIX_LENGTH = sizeof WRAP_PREFIX - 1;
constexpr const char REAL_PREFIX[] = "__real_";
constexpr std::size_t REAL_PREFIX_LENGTH = sizeof REAL_PREFIX - 1;
constexpr const char IMPORT_PREFIX[] = "__imp_";
constexpr std::size_t IMPORT_PREFIX_LENGTH = sizeof IMPORT_PREFIX - 1;
constexpr const char GLOBAL_MARKER[] = "GLOBAL_";
constexpr std::size_t GLOBAL_MARKER_LENGTH = sizeof GLOBAL_MARKER - 1;
constexpr const char LTO_SLIM_SYMBOL[] = "__gnu_lto_slim";
constexpr const char COMMON_SECTION_NAME[] = "COMMON";
// Common symbols are never aligned beyond 16 bytes.
constexpr unsigned int COMMON_ALIGNMENT_POWER_LIMIT = 4;

// Flags that make a symbol interesting to the global symbol table.
constexpr flagword GLOBAL_SYMBOL_FLAGS =
    SYM_GLOBAL | SYM_WEAK | SYM_CONSTRUCTOR | SYM_WARNING | SYM_INDIRECT;

zel_link_hash_entry *link_entry(zel_hash_entry *entry) {
  return reinterpret_cast<zel_link_hash_entry *>(entry);
}

bool starts_with(const char *s, const char *prefix, std::size_t length) {
  return std::strncmp(s, prefix, length) == 0;
}

// `first` (when not NUL), `middle` and `last` joined in a host buffer that
// the caller frees; null without memory.
char *joined_name(char first, const char *middle, const char *last) {
  const std::size_t middle_length = std::strlen(middle);
  const std::size_t last_length = std::strlen(last);
  char *const name = static_cast<char *>(zel_malloc(1 + middle_length + last_length + 1));
  if (name == nullptr) return nullptr;
  char *p = name;
  if (first != '\0') *p++ = first;
  std::memcpy(p, middle, middle_length);
  std::memcpy(p + middle_length, last, last_length + 1);
  return name;
}

bool in_string_set(zel_hash_table *set, const char *name) {
  return set != nullptr && zel_hash_lookup(set, name, false, false) != nullptr;
}

// The leading character that --wrap looks past: the file's symbol leading
// character or the link's wrap character.
bool wrap_leading_char(const zel *azel, const zel_link_info *info, char c) {
  if (c == '\0') return false;
  return (azel != nullptr && c == azel->xvec->symbol_leading_char) || c == info->wrap_char;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table.

bool _zel_link_hash_table_init(zel_link_hash_table *table, zel *azel,
                               zel_hash_newfunc_type newfunc, unsigned int entsize) {
  ZEL_ASSERT(!azel->is_linker_output || azel->link.hash == nullptr);
  table->undefs = nullptr;
  table->undefs_tail = nullptr;
  table->made_common = false;
  table->undef_repairs_held = 0;
  table->undef_repair_waiting = false;
  table->non_elf_owner = false;
  table->type = zel_link_generic_hash_table;
  if (!zel_hash_table_init(&table->table, newfunc, entsize)) return false;
  if (!zel_hash_keep_order(&table->table)) {
    zel_hash_table_free(&table->table);
    return false;
  }
  table->hash_table_free = _zel_generic_link_hash_table_free;
  azel->link.hash = table;
  azel->is_linker_output = 1;
  // The entries of a link written out, first written as the inputs'
  // symbols are added, come from the record pool while the output lasts.
  // A passing link over a file being read (to relocate its debugging
  // sections) keeps its arena, which goes with the table.
  if (azel->direction == write_direction || azel->direction == both_direction)
    table->table.room_owner = azel;
  return true;
}

zel_link_hash_table *_zel_generic_link_hash_table_create(zel *azel) {
  generic_link_hash_table *const ret =
      static_cast<generic_link_hash_table *>(zel_malloc(sizeof(generic_link_hash_table)));
  if (ret == nullptr) return nullptr;
  if (!_zel_link_hash_table_init(&ret->root, azel, _zel_generic_link_hash_newfunc,
                                 sizeof(generic_link_hash_entry))) {
    std::free(ret);
    return nullptr;
  }
  return &ret->root;
}

void _zel_generic_link_hash_table_free(zel *output) {
  ZEL_ASSERT(output->is_linker_output && output->link.hash != nullptr);
  if (!output->is_linker_output || output->link.hash == nullptr) return;
  zel_link_hash_table *const table = output->link.hash;
  zel_hash_table_free(&table->table);
  std::free(table);
  output->link.hash = nullptr;
  output->is_linker_output = 0;
}

zel_hash_entry *_zel_generic_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                               const char *string) {
  if (entry == nullptr) {
    entry =
        static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(generic_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _zel_link_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    generic_link_hash_entry *const ret = reinterpret_cast<generic_link_hash_entry *>(entry);
    ret->written = false;
    ret->sym = nullptr;
  }
  return entry;
}

zel_link_hash_entry *zel_link_hash_lookup(zel_link_hash_table *table, const char *string,
                                          bool create, bool copy, bool follow) {
  return zel_link_hash_lookup_hashed(table, string, zel_hash_string(string, nullptr), create,
                                     copy, follow);
}

zel_link_hash_entry *zel_link_hash_lookup_hashed(zel_link_hash_table *table, const char *string,
                                                 unsigned long hash, bool create, bool copy,
                                                 bool follow) {
  zel_link_hash_entry *ret =
      link_entry(zel_hash_lookup_hashed(&table->table, string, hash, create, copy));
  if (follow && ret != nullptr)
    while (ret->type == zel_link_hash_indirect || ret->type == zel_link_hash_warning)
      ret = ret->u.i.link;
  return ret;
}

zel_link_hash_entry *zel_wrapped_link_hash_lookup(zel *azel, zel_link_info *info,
                                                  const char *string, bool create, bool copy,
                                                  bool follow) {
  if (info->wrap_hash == nullptr)
    return zel_link_hash_lookup(info->hash, string, create, copy, follow);

  char prefix = '\0';
  const char *rest = string;
  if (wrap_leading_char(azel, info, *rest)) {
    prefix = *rest;
    ++rest;
  }

  const char *target = nullptr;  // the name after the prefix to look up
  const char *middle = "";
  if (in_string_set(info->wrap_hash, rest)) {
    // A reference to a wrapped symbol goes to its wrapper.
    middle = WRAP_PREFIX;
    target = rest;
  } else if (starts_with(rest, REAL_PREFIX, REAL_PREFIX_LENGTH) &&
             in_string_set(info->wrap_hash, rest + REAL_PREFIX_LENGTH)) {
    // "__real_" of a wrapped symbol is the symbol itself.
    target = rest + REAL_PREFIX_LENGTH;
  }
  if (target == nullptr) return zel_link_hash_lookup(info->hash, string, create, copy, follow);

  char *const name = joined_name(prefix, middle, target);
  if (name == nullptr) return nullptr;
  zel_link_hash_entry *const h = zel_link_hash_lookup(info->hash, name, create, true, follow);
  std::free(name);
  return h;
}

zel_link_hash_entry *unwrap_hash_lookup(zel_link_info *info, zel *input, zel_link_hash_entry *h) {
  const char *l = h->root.string;
  char prefix = '\0';
  if (wrap_leading_char(input, info, *l)) {
    prefix = *l;
    ++l;
  }
  if (!starts_with(l, WRAP_PREFIX, WRAP_PREFIX_LENGTH)) return h;
  l += WRAP_PREFIX_LENGTH;
  if (!in_string_set(info->wrap_hash, l)) return h;
  char *const name = joined_name(prefix, "", l);
  if (name == nullptr) return nullptr;
  zel_link_hash_entry *const wrapped = zel_link_hash_lookup(info->hash, name, false, false, false);
  std::free(name);
  return wrapped;
}

namespace {

struct traverse_closure {
  bool (*func)(zel_link_hash_entry *, void *);
  void *data;
  bool (*select)(zel_link_hash_entry *, void *);
};

// A warning entry stands in the table for the entry it wraps.
zel_link_hash_entry *unwarned(zel_hash_entry *entry) { return zel_link_walk_entry(entry); }

bool traverse_one(zel_hash_entry *entry, void *data) {
  const traverse_closure *const closure = static_cast<const traverse_closure *>(data);
  return closure->func(unwarned(entry), closure->data);
}

bool select_one(zel_hash_entry *entry, void *data) {
  const traverse_closure *const closure = static_cast<const traverse_closure *>(data);
  return closure->select(unwarned(entry), closure->data);
}

}  // namespace

// The walks give the callbacks each entry straight from the table's read,
// not through a further call through a pointer an entry.
void zel_link_hash_traverse(zel_link_hash_table *table,
                            bool (*func)(zel_link_hash_entry *entry, void *data), void *data) {
  zel_hash_walk::in_buckets(&table->table,
                            [&](zel_hash_entry *e) { return func(unwarned(e), data); });
}

void zel_link_hash_traverse_unordered(zel_link_hash_table *table,
                                      bool (*func)(zel_link_hash_entry *entry, void *data),
                                      void *data) {
  // A warning entry takes the place of its link in the buckets, not in the
  // order of insertion: both walks meet the link once.
  if (!zel_hash_walk::unordered(&table->table,
                                [&](zel_hash_entry *e) { return func(unwarned(e), data); }))
    zel_link_hash_traverse(table, func, data);
}

void zel_link_hash_traverse_selected(zel_link_hash_table *table,
                                     bool (*select)(zel_link_hash_entry *entry, void *data),
                                     bool (*func)(zel_link_hash_entry *entry, void *data),
                                     void *data) {
  if (!zel_hash_walk::picked<false>(
          &table->table, [&](zel_hash_entry *e) { return select(unwarned(e), data); },
          [&](zel_hash_entry *e) { return func(unwarned(e), data); }))
    zel_link_hash_traverse(table, func, data);
}

void zel_link_hash_traverse_selected_among(zel_link_hash_table *table,
                                           const std::vector<zel_link_hash_entry *> &candidates,
                                           bool (*select)(zel_link_hash_entry *entry, void *data),
                                           bool (*func)(zel_link_hash_entry *entry, void *data),
                                           void *data) {
  traverse_closure closure{func, data, select};
  std::vector<zel_hash_entry *> entries;
  entries.reserve(candidates.size());
  for (zel_link_hash_entry *const h : candidates) entries.push_back(&h->root);
  zel_hash_traverse_selected_among(&table->table, entries, select_one, traverse_one, &closure);
}

void zel_link_hash_traverse_partly_ordered(zel_link_hash_table *table,
                                           bool (*in_order)(zel_link_hash_entry *entry,
                                                            void *data),
                                           bool (*func)(zel_link_hash_entry *entry, void *data),
                                           void *data) {
  traverse_closure closure{func, data, in_order};
  zel_hash_traverse_partly_ordered(&table->table, select_one, traverse_one, &closure);
}

void zel_link_add_undef(zel_link_hash_table *table, zel_link_hash_entry *h) {
  ZEL_ASSERT(h->u.undef.next == nullptr);
  if (table->undefs_tail != nullptr)
    table->undefs_tail->u.undef.next = h;
  else
    table->undefs = h;
  table->undefs_tail = h;
}

void zel_link_repair_undef_list(zel_link_hash_table *table) {
  if (table->undef_repairs_held > 0) {
    table->undef_repair_waiting = true;
    return;
  }
  zel_link_hash_entry *previous = nullptr;
  zel_link_hash_entry *h = table->undefs;
  while (h != nullptr) {
    zel_link_hash_entry *const next = h->u.undef.next;
    const bool at_tail = h == table->undefs_tail;
    if (h->type == zel_link_hash_new || h->type == zel_link_hash_undefweak) {
      if (previous != nullptr)
        previous->u.undef.next = next;
      else
        table->undefs = next;
      h->u.undef.next = nullptr;
      if (at_tail) table->undefs_tail = previous;
    } else {
      previous = h;
    }
    if (at_tail) break;
    h = next;
  }
}

void zel_link_hold_undef_repairs(zel_link_hash_table *table) { ++table->undef_repairs_held; }

void zel_link_end_undef_repairs(zel_link_hash_table *table) {
  ZEL_ASSERT(table->undef_repairs_held > 0);
  if (--table->undef_repairs_held > 0 || !table->undef_repair_waiting) return;
  table->undef_repair_waiting = false;
  zel_link_repair_undef_list(table);
}

// ---------------------------------------------------------------------------
// Adding one symbol.

namespace {

enum link_row {
  UNDEF_ROW = 0,
  UNDEFW_ROW,
  DEF_ROW,
  DEFW_ROW,
  COMMON_ROW,
  INDR_ROW,
  WARN_ROW,
  SET_ROW,
  LINK_ROW_COUNT
};

enum link_action {
  FAIL,
  UND,
  WEAK,
  DEF,
  DEFW,
  COM,
  REF,
  CREF,
  CDEF,
  NOACT,
  BIG,
  MDEF,
  MIND,
  CIND,
  IND,
  SET,
  MWARN,
  WARN,
  CYCLE,
  REFC,
  WARNC
};

constexpr unsigned int LINK_HASH_TYPE_COUNT = zel_link_hash_warning + 1;

// What a new symbol (row) does to the entry there (column: its type).
constexpr link_action link_action_table[LINK_ROW_COUNT][LINK_HASH_TYPE_COUNT] = {
    //  new    undef  undefw def    defw   common indir  warn
    {UND, NOACT, UND, REF, REF, NOACT, REFC, WARNC},        // UNDEF_ROW
    {WEAK, NOACT, NOACT, REF, REF, NOACT, REFC, WARNC},     // UNDEFW_ROW
    {DEF, DEF, DEF, MDEF, DEF, CDEF, MDEF, CYCLE},          // DEF_ROW
    {DEFW, DEFW, DEFW, NOACT, NOACT, NOACT, NOACT, CYCLE},  // DEFW_ROW
    {COM, COM, COM, CREF, COM, BIG, REFC, WARNC},           // COMMON_ROW
    {IND, IND, IND, MDEF, IND, CIND, MIND, CYCLE},          // INDR_ROW
    {MWARN, WARN, WARN, WARN, WARN, WARN, WARN, NOACT},     // WARN_ROW
    {SET, SET, SET, SET, SET, SET, CYCLE, CYCLE},           // SET_ROW
};

link_row row_of(flagword flags, const asection *section) {
  if (zel_is_ind_section(section) || (flags & SYM_INDIRECT) != 0) return INDR_ROW;
  if ((flags & SYM_WARNING) != 0) return WARN_ROW;
  if ((flags & SYM_CONSTRUCTOR) != 0) return SET_ROW;
  if (zel_is_und_section(section)) return (flags & SYM_WEAK) != 0 ? UNDEFW_ROW : UNDEF_ROW;
  if ((flags & SYM_WEAK) != 0) return DEFW_ROW;
  if (zel_is_com_section(section)) return COMMON_ROW;
  return DEF_ROW;
}

unsigned int common_alignment_power(zel_vma size) {
  return std::min(zel_log2(size), COMMON_ALIGNMENT_POWER_LIMIT);
}

// The section of `owner` in which a common symbol met in `section` is
// allocated: "COMMON" for the shared common section, else the section of
// the same name, created when absent and marked ALLOC.
asection *named_common_section(zel *owner, const asection *section) {
  const char *name = COMMON_SECTION_NAME;
  if (section != zel_com_section_ptr) {
    // The name must outlive the file that it came from.
    const std::size_t length = std::strlen(section->name);
    char *const copy = static_cast<char *>(zel_alloc(owner, length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, section->name, length + 1);
    name = copy;
  }
  asection *const s = zel_make_section_old_way(owner, name);
  if (s != nullptr) s->flags |= ALLOC;
  return s;
}

asection *common_section_for(zel *azel, asection *section) {
  if (section != zel_com_section_ptr && section->owner == azel) return section;
  return named_common_section(azel, section);
}

// The file that a message about the entry names.
zel *hash_entry_zel(zel_link_hash_entry *h) {
  while (h->type == zel_link_hash_warning) h = h->u.i.link;
  switch (h->type) {
    case zel_link_hash_undefined:
    case zel_link_hash_undefweak:
      return h->u.undef.azel;
    case zel_link_hash_defined:
    case zel_link_hash_defweak:
      return h->u.def.section->owner;
    case zel_link_hash_common:
      return h->u.c.p->section->owner;
    default:
      return nullptr;
  }
}

void mark_referenced(const zel_link_hash_table *table, zel_link_hash_entry *h) {
  if (h->u.undef.next == nullptr && table->undefs_tail != h) h->u.undef.next = h;
}

// Whether making `h` an alias of `inh` closes a chain of aliases back to
// `h`.  The walk is bounded by the table size, so a damaged table cannot
// keep it going.
bool alias_loops(const zel_link_hash_table *table, const zel_link_hash_entry *h,
                 const zel_link_hash_entry *inh) {
  std::size_t steps = table->table.count + 1;
  for (const zel_link_hash_entry *p = inh;
       steps-- > 0 && (p->type == zel_link_hash_indirect || p->type == zel_link_hash_warning);
       p = p->u.i.link)
    if (p->u.i.link == h) return true;
  return false;
}

// The "GLOBAL_" constructor and destructor names: "_", any further "_",
// "GLOBAL_", a marker character, "I" or "D", the marker again.
void check_constructor(zel_link_info *info, zel *azel, zel_link_hash_entry *h, const char *name,
                       asection *section, zel_vma value) {
  if (name[0] != '_') return;
  const char *s = name + 1;
  while (*s == '_') ++s;
  if (!starts_with(s, GLOBAL_MARKER, GLOBAL_MARKER_LENGTH)) return;
  s += GLOBAL_MARKER_LENGTH;
  const char marker = s[0];
  if (marker == '\0' || (s[1] != 'I' && s[1] != 'D') || s[2] != marker) return;
  info->callbacks->constructor(info, s[1] == 'I', h->root.string, azel, section, value);
}

// `target`, when not null, is the entry an indirect symbol's `string`
// names, which the caller holds.  Inline in both callers: the plain one
// adds nearly every symbol of the objects.
[[gnu::always_inline]] inline bool add_symbol(zel_link_info *info, zel *azel, const char *name,
                                              flagword flags, asection *section, zel_vma value,
                                              const char *string, bool copy, bool collect,
                                              zel_link_hash_entry **hashp,
                                              zel_link_hash_entry *target) {
  ZEL_ASSERT(section != nullptr);
  if (section == nullptr) {
    // A symbol without a section cannot be classified.
    if (hashp != nullptr) *hashp = nullptr;
    zel_set_error(zel_error_bad_value);
    return false;
  }
  zel_link_hash_table *const table = info->hash;
  if (azel == nullptr || zel_get_flavour(azel) != zel_target_elf_flavour)
    table->non_elf_owner = true;
  link_row row = row_of(flags, section);

  zel_link_hash_entry *inh = nullptr;
  if (row == INDR_ROW) {
    if (string == nullptr) {
      if (hashp != nullptr) *hashp = nullptr;
      zel_set_error(zel_error_bad_value);
      return false;
    }
    inh = target != nullptr ? target
                            : zel_wrapped_link_hash_lookup(azel, info, string, true, copy, false);
    if (inh == nullptr) {
      if (hashp != nullptr) *hashp = nullptr;
      return false;
    }
  } else if (row == COMMON_ROW && !zel_link_relocatable(info) &&
             std::strcmp(name, LTO_SLIM_SYMBOL) == 0) {
    _zel_error_handler("%s: plugin needed to handle lto object", azel->filename);
  }

  zel_link_hash_entry *h = nullptr;
  if (hashp != nullptr && *hashp != nullptr)
    h = *hashp;
  else if (row == UNDEF_ROW || row == UNDEFW_ROW)
    h = zel_wrapped_link_hash_lookup(azel, info, name, true, copy, false);
  else
    h = zel_link_hash_lookup(table, name, true, copy, false);
  if (h == nullptr) {
    if (hashp != nullptr) *hashp = nullptr;
    return false;
  }

  if (info->notice_all || in_string_set(info->notice_hash, name)) {
    if (!info->callbacks->notice(info, h, inh, azel, section, value, flags)) return false;
  }

  if (hashp != nullptr) *hashp = h;

  const zel_link_callbacks *const callbacks = info->callbacks;
  bool again = true;
  while (again) {
    again = false;
    const zel_link_hash_type old_type = h->type;
    link_action action = link_action_table[row][h->type];
    switch (action) {
      case FAIL:
        zel_abort();

      case NOACT:
        break;

      case UND:
        h->type = zel_link_hash_undefined;
        h->u.undef.azel = azel;
        zel_link_add_undef(table, h);
        break;

      case WEAK:
        h->type = zel_link_hash_undefweak;
        h->u.undef.azel = azel;
        break;

      case CDEF:
        ZEL_ASSERT(h->type == zel_link_hash_common);
        callbacks->multiple_common(info, h, azel, zel_link_hash_defined, 0);
        action = DEF;
        [[fallthrough]];
      case DEF:
      case DEFW:
        h->type = action == DEFW ? zel_link_hash_defweak : zel_link_hash_defined;
        h->linker_def = 0;
        h->u.def.section = section;
        h->u.def.value = value;
        // A weak "GLOBAL_" definition already announced the constructor; a
        // strong one that replaces it does not announce it again.
        if (collect && old_type != zel_link_hash_defweak)
          check_constructor(info, azel, h, name, section, value);
        break;

      case COM: {
        if (h->type == zel_link_hash_new) zel_link_add_undef(table, h);
        zel_link_hash_common_entry *const p = static_cast<zel_link_hash_common_entry *>(
            zel_hash_allocate(&table->table, sizeof(zel_link_hash_common_entry)));
        if (p == nullptr) return false;
        asection *const s = common_section_for(azel, section);
        if (s == nullptr) return false;
        h->type = zel_link_hash_common;
        table->made_common = true;
        h->u.c.p = p;
        h->u.c.size = value;
        p->alignment_power = common_alignment_power(value);
        p->section = s;
        h->linker_def = 0;
        break;
      }

      case REF:
        mark_referenced(table, h);
        break;

      case CREF:
        callbacks->multiple_common(info, h, azel, zel_link_hash_common, value);
        break;

      case BIG:
        ZEL_ASSERT(h->type == zel_link_hash_common);
        callbacks->multiple_common(info, h, azel, zel_link_hash_common, value);
        if (h->type == zel_link_hash_common && value > h->u.c.size) {
          asection *const s = common_section_for(azel, section);
          if (s == nullptr) return false;
          h->u.c.size = value;
          h->u.c.p->alignment_power = common_alignment_power(value);
          h->u.c.p->section = s;
        }
        break;

      case MDEF:
        callbacks->multiple_definition(info, h, azel, section, value);
        // An alias that is also a definition still names its target, whose
        // record the file's symbols hold: it is a reference.
        if (inh != nullptr && inh->type == zel_link_hash_new) {
          inh->type = zel_link_hash_undefined;
          inh->u.undef.azel = azel;
          zel_link_add_undef(table, inh);
        }
        break;

      case MIND:
        if (std::strcmp(h->u.i.link->root.string, string) != 0)
          callbacks->multiple_definition(info, h, azel, section, value);
        break;

      case CIND:
        ZEL_ASSERT(h->type == zel_link_hash_common);
        callbacks->multiple_common(info, h, azel, zel_link_hash_indirect, 0);
        [[fallthrough]];
      case IND:
        if (inh == h || alias_loops(table, h, inh)) {
          _zel_error_handler("%B: indirect symbol `%s' to `%s' is a loop", azel, name, string);
          zel_set_error(zel_error_invalid_operation);
          return false;
        }
        if (inh->type == zel_link_hash_new) {
          inh->type = zel_link_hash_undefined;
          inh->u.undef.azel = azel;
          zel_link_add_undef(table, inh);
        }
        if (h->type == zel_link_hash_new) {
          h->type = zel_link_hash_indirect;
          h->u.i.link = inh;
          h->u.i.warning = nullptr;
          break;
        }
        h->type = zel_link_hash_indirect;
        h->u.i.link = inh;
        // The arm that held a section or value carries no warning text.
        h->u.i.warning = nullptr;
        mark_referenced(table, h);
        h = inh;
        row = UNDEF_ROW;
        again = true;
        break;

      case SET:
        callbacks->add_to_set(info, h, ZEL_RELOC_CTOR, azel, section, value);
        break;

      case WARN:
        if ((zel_link_hash_referenced(table, h) && !info->lto_plugin_active) || h->non_ir_ref) {
          callbacks->warning(info, string, h->root.string, hash_entry_zel(h), nullptr, 0);
          break;
        }
        [[fallthrough]];
      case MWARN: {
        zel_link_hash_entry *const sub =
            link_entry(table->table.newfunc(nullptr, &table->table, h->root.string));
        if (sub == nullptr) return false;
        // The base part only: a derived entry keeps its own fresh fields.
        std::memcpy(static_cast<void *>(sub), h, sizeof(zel_link_hash_entry));
        const char *text = string;
        if (copy && string != nullptr) {
          const std::size_t length = std::strlen(string);
          char *const w = static_cast<char *>(zel_hash_allocate(&table->table, length + 1));
          if (w == nullptr) return false;
          std::memcpy(w, string, length + 1);
          text = w;
        }
        zel_hash_replace(&table->table, &h->root, &sub->root);
        sub->type = zel_link_hash_warning;
        sub->u.i.link = h;
        sub->u.i.warning = text;
        if (hashp != nullptr) *hashp = sub;
        break;
      }

      case REFC:
        mark_referenced(table, h);
        h = h->u.i.link;
        again = true;
        break;

      case WARNC:
        if (h->u.i.warning != nullptr && (azel->flags & ZEL_PLUGIN) == 0) {
          callbacks->warning(info, h->u.i.warning, h->root.string, azel, nullptr, 0);
          // Issued once.
          h->u.i.warning = nullptr;
        }
        [[fallthrough]];
      case CYCLE:
        h = h->u.i.link;
        again = true;
        break;
    }
  }
  return true;
}

}  // namespace

bool _zel_generic_link_add_one_symbol(zel_link_info *info, zel *azel, const char *name,
                                      flagword flags, asection *section, zel_vma value,
                                      const char *string, bool copy, bool collect,
                                      zel_link_hash_entry **hashp) {
  return add_symbol(info, azel, name, flags, section, value, string, copy, collect, hashp,
                    nullptr);
}

bool _zel_generic_link_add_indirect(zel_link_info *info, zel *azel, const char *name,
                                    const char *string, zel_link_hash_entry *target, bool collect,
                                    zel_link_hash_entry **hashp) {
  return add_symbol(info, azel, name, SYM_INDIRECT, zel_ind_section_ptr, 0, string, false,
                    collect, hashp, target);
}

// ---------------------------------------------------------------------------
// Adding a file's symbols.

bool zel_generic_link_read_symbols(zel *azel) {
  if (azel->outsymbols != nullptr) return true;
  const long symsize = zel_get_symtab_upper_bound(azel);
  if (symsize < 0) return false;
  // Room for the terminating null whatever the vector answered.
  const zel_size_type bytes =
      std::max<zel_size_type>(static_cast<zel_size_type>(symsize), sizeof(asymbol *));
  asymbol **const symbols = static_cast<asymbol **>(zel_alloc(azel, bytes));
  if (symbols == nullptr) return false;
  const long count = zel_canonicalize_symtab(azel, symbols);
  if (count < 0) return false;
  azel->outsymbols = symbols;
  azel->symcount = static_cast<unsigned int>(count);
  return true;
}

namespace {

bool generic_link_add_symbol_list(zel *azel, zel_link_info *info, std::size_t symbol_count,
                                  asymbol **symbols, bool collect) {
  const bool same_vector = info->output_zel != nullptr && info->output_zel->xvec == azel->xvec;
  for (std::size_t i = 0; i < symbol_count; ++i) {
    asymbol *const p = symbols[i];
    if ((p->flags & GLOBAL_SYMBOL_FLAGS) == 0 && !zel_is_und_section(p->section) &&
        !zel_is_com_section(p->section) && !zel_is_ind_section(p->section))
      continue;

    const char *name = p->name;
    const char *string = nullptr;
    if ((p->flags & SYM_INDIRECT) != 0 || zel_is_ind_section(p->section)) {
      // The next symbol names the target.
      if (i + 1 < symbol_count)
        string = symbols[++i]->name;
      else
        string = name;
    } else if ((p->flags & SYM_WARNING) != 0) {
      // The warning's own name is its text; the next symbol is the one
      // warned about.
      string = name;
      if (i + 1 < symbol_count) name = symbols[++i]->name;
    }

    zel_link_hash_entry *h = nullptr;
    if (!_zel_generic_link_add_one_symbol(info, azel, name, p->flags, p->section, p->value,
                                          string, false, collect, &h))
      return false;

    if ((p->flags & SYM_CONSTRUCTOR) != 0 && (h == nullptr || h->type == zel_link_hash_new)) {
      p->udata.p = nullptr;
      continue;
    }
    p->udata.p = h;

    if (same_vector && h != nullptr) {
      generic_link_hash_entry *const g = reinterpret_cast<generic_link_hash_entry *>(h);
      if (g->sym == nullptr ||
          (!zel_is_und_section(p->section) &&
           (!zel_is_com_section(p->section) || zel_is_und_section(g->sym->section)))) {
        g->sym = p;
        if (zel_is_com_section(p->section)) p->flags |= SYM_OLD_COMMON;
      }
    }
  }
  return true;
}

bool generic_link_add_object_symbols(zel *azel, zel_link_info *info, bool collect) {
  if (!zel_generic_link_read_symbols(azel)) return false;
  return generic_link_add_symbol_list(azel, info, azel->symcount, azel->outsymbols, collect);
}

bool generic_link_check_archive_element(zel *member, zel_link_info *info, bool *needed,
                                        bool collect) {
  *needed = false;
  if (!zel_generic_link_read_symbols(member)) return false;

  zel_link_hash_table *const table = info->hash;
  for (unsigned int i = 0; i < member->symcount; ++i) {
    asymbol *const p = member->outsymbols[i];
    if ((p->flags & (SYM_GLOBAL | SYM_INDIRECT | SYM_WEAK)) == 0 &&
        !zel_is_com_section(p->section))
      continue;
    zel_link_hash_entry *const h = zel_link_hash_lookup(table, p->name, false, false, true);
    if (h == nullptr ||
        (h->type != zel_link_hash_undefined && h->type != zel_link_hash_common))
      continue;

    if (zel_is_com_section(p->section)) {
      if (h->type == zel_link_hash_undefined && h->u.undef.azel != nullptr) {
        // A common symbol answers a reference without loading the member:
        // the referencing file allocates it.
        zel *const referencing = h->u.undef.azel;
        const zel_size_type size = p->value + p->section->vma;
        zel_link_hash_common_entry *const c = static_cast<zel_link_hash_common_entry *>(
            zel_hash_allocate(&table->table, sizeof(zel_link_hash_common_entry)));
        if (c == nullptr) return false;
        asection *const s = named_common_section(referencing, p->section);
        if (s == nullptr) return false;
        h->type = zel_link_hash_common;
        table->made_common = true;
        h->u.c.p = c;
        h->u.c.size = size;
        c->alignment_power = common_alignment_power(size);
        c->section = s;
        continue;
      }
      if (h->type == zel_link_hash_common) {
        if (p->value > h->u.c.size) h->u.c.size = p->value;
        continue;
      }
      // An entry made from outside (a symbol the linker asked for) wants the
      // member.
    }

    *needed = true;
    zel *substitute = member;
    if (!info->callbacks->add_archive_element(info, member, p->name, &substitute)) return false;
    if (substitute == nullptr) substitute = member;
    if (!zel_generic_link_read_symbols(substitute)) return false;
    return generic_link_add_symbol_list(substitute, info, substitute->symcount,
                                        substitute->outsymbols, collect);
  }
  return true;
}

bool generic_link_add_symbols(zel *azel, zel_link_info *info, bool collect) {
  switch (azel->format) {
    case zel_object:
      return generic_link_add_object_symbols(azel, info, collect);
    case zel_archive:
      return _zel_generic_link_add_archive_symbols(
          azel, info,
          collect ? generic_link_check_archive_element_collect
                  : generic_link_check_archive_element_no_collect);
    default:
      zel_set_error(zel_error_wrong_format);
      return false;
  }
}

}  // namespace

bool _zel_generic_link_add_symbols(zel *azel, zel_link_info *info) {
  return generic_link_add_symbols(azel, info, false);
}

bool _zel_generic_link_add_symbols_collect(zel *azel, zel_link_info *info) {
  return generic_link_add_symbols(azel, info, true);
}

bool generic_link_check_archive_element_no_collect(zel *member, zel_link_info *info,
                                                   zel_link_hash_entry *, const char *,
                                                   bool *needed) {
  return generic_link_check_archive_element(member, info, needed, false);
}

bool generic_link_check_archive_element_collect(zel *member, zel_link_info *info,
                                                zel_link_hash_entry *, const char *,
                                                bool *needed) {
  return generic_link_check_archive_element(member, info, needed, true);
}

// ---------------------------------------------------------------------------
// Archive search.

bool _zel_generic_link_add_archive_symbols(zel *azel, zel_link_info *info,
                                           zel_archive_check_fn checkfn) {
  if (!azel->has_armap) {
    if (zel_openr_next_archived_file(azel, nullptr) == nullptr) return true;
    zel_set_error(zel_error_no_armap);
    return false;
  }
  const artdata *const ardata = zel_ardata(azel);
  const symindex count = ardata->symdef_count;
  if (count == 0) return true;
  const carsym *const symdefs = ardata->symdefs;

  unsigned char *const included = static_cast<unsigned char *>(zel_zmalloc(count));
  if (included == nullptr) return false;

  zel_link_hash_table *const table = info->hash;
  bool another_pass = true;
  while (another_pass) {
    another_pass = false;
    zel *element = nullptr;
    file_ptr last = -1;
    bool needed = false;
    for (symindex i = 0; i < count; ++i) {
      const carsym *const arsym = &symdefs[i];
      if (included[i]) continue;
      if (needed && arsym->file_offset == last) {
        included[i] = 1;
        continue;
      }
      // A map whose string area ran out names nothing more.
      if (arsym->name == nullptr) continue;

      zel_link_hash_entry *h = zel_link_hash_lookup(table, arsym->name, false, false, true);
      if (h == nullptr && info->pei386_auto_import &&
          starts_with(arsym->name, IMPORT_PREFIX, IMPORT_PREFIX_LENGTH))
        h = zel_link_hash_lookup(table, arsym->name + IMPORT_PREFIX_LENGTH, false, false, true);
      if (h == nullptr) continue;
      if (h->type != zel_link_hash_undefined && h->type != zel_link_hash_common) {
        // A weak reference may turn into a strong one later.
        if (h->type != zel_link_hash_undefweak) included[i] = 1;
        continue;
      }

      if (element == nullptr || last != arsym->file_offset) {
        element = _zel_get_elt_at_filepos(azel, arsym->file_offset);
        if (element == nullptr || !zel_check_format(element, zel_object)) {
          std::free(included);
          return false;
        }
        last = arsym->file_offset;
      }

      zel_link_hash_entry *const undefs_tail = table->undefs_tail;
      if (!checkfn(element, info, h, arsym->name, &needed)) {
        std::free(included);
        return false;
      }
      if (needed) {
        for (symindex mark = i + 1; mark-- > 0 && symdefs[mark].file_offset == last;)
          included[mark] = 1;
        if (undefs_tail != table->undefs_tail) another_pass = true;
      }
    }
  }
  std::free(included);
  return true;
}

// ---------------------------------------------------------------------------
// Small slots.

void _zel_generic_link_just_syms(asection *sec, zel_link_info *) {
  sec->sec_info_type = SEC_INFO_TYPE_JUST_SYMS;
  sec->output_section = zel_abs_section_ptr;
  sec->output_offset = sec->vma;
}

void _zel_generic_copy_link_hash_symbol_type(zel *, zel_link_hash_entry *,
                                             zel_link_hash_entry *) {}

bool zel_link_check_relocs(zel *azel, zel_link_info *info) {
  return azel->xvec->_zel_link_check_relocs(azel, info);
}

bool _zel_link_each_foreign_reloc(zel *azel, zel_link_info *info,
                                  bool (*fn)(void *data, asection *sec, const arelent *rel,
                                             zel_link_hash_entry *h),
                                  void *data) {
  if (!zel_generic_link_read_symbols(azel)) return false;
  std::vector<arelent *> rels;
  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    if ((o->flags & RELOC) == 0 || (o->flags & EXCLUDE) != 0 || o->reloc_count == 0 ||
        (o->output_section != nullptr && zel_is_abs_section(o->output_section)))
      continue;
    const long bound = zel_get_reloc_upper_bound(azel, o);
    if (bound < 0) return false;
    rels.resize(static_cast<std::size_t>(bound) / sizeof(arelent *) + 1);
    const long count = zel_canonicalize_reloc(azel, o, rels.data(), azel->outsymbols);
    if (count < 0) return false;
    for (long i = 0; i < count; ++i) {
      const arelent *const rel = rels[static_cast<std::size_t>(i)];
      if (rel->howto == nullptr || rel->sym_ptr_ptr == nullptr || *rel->sym_ptr_ptr == nullptr)
        continue;
      const asymbol *const sym = *rel->sym_ptr_ptr;
      const bool global = (sym->flags & (SYM_GLOBAL | SYM_WEAK)) != 0 ||
                          zel_is_und_section(sym->section) || zel_is_com_section(sym->section);
      zel_link_hash_entry *h =
          global ? zel_link_hash_lookup(info->hash, sym->name, false, false, true) : nullptr;
      while (h != nullptr &&
             (h->type == zel_link_hash_indirect || h->type == zel_link_hash_warning))
        h = h->u.i.link;
      if (!fn(data, o, rel, h)) return false;
    }
  }
  return true;
}

bool _zel_generic_link_check_relocs(zel *azel, zel_link_info *info) {
  return _zel_elf_link_check_foreign_relocs(azel, info);
}

// ---------------------------------------------------------------------------
// Already-linked sections: the first copy of each link-once section is
// kept, later ones are discarded in its favour.

namespace {

zel_hash_table already_linked_table;
bool already_linked_table_ready = false;
constexpr unsigned int ALREADY_LINKED_BUCKETS = 42;

}  // namespace

zel_hash_entry *already_linked_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                       const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(
        zel_hash_allocate(table, sizeof(zel_section_already_linked_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zel_hash_newfunc(entry, table, string);
  if (entry != nullptr)
    reinterpret_cast<zel_section_already_linked_hash_entry *>(entry)->entry = nullptr;
  return entry;
}

bool zel_section_already_linked_table_init() {
  if (already_linked_table_ready) return true;
  already_linked_table_ready =
      zel_hash_table_init_n(&already_linked_table, already_linked_newfunc,
                            sizeof(zel_section_already_linked_hash_entry), ALREADY_LINKED_BUCKETS);
  return already_linked_table_ready;
}

void zel_section_already_linked_table_free() {
  if (!already_linked_table_ready) return;
  zel_hash_table_free(&already_linked_table);
  already_linked_table_ready = false;
}

zel_section_already_linked_hash_entry *zel_section_already_linked_table_lookup(const char *name) {
  if (!zel_section_already_linked_table_init()) return nullptr;
  return reinterpret_cast<zel_section_already_linked_hash_entry *>(
      zel_hash_lookup(&already_linked_table, name, true, false));
}

bool zel_section_already_linked_table_insert(zel_section_already_linked_hash_entry *entry,
                                             asection *sec) {
  auto *const l = static_cast<zel_section_already_linked *>(
      zel_hash_allocate(&already_linked_table, sizeof(zel_section_already_linked)));
  if (l == nullptr) return false;
  l->sec = sec;
  l->next = entry->entry;
  entry->entry = l;
  return true;
}

namespace {

struct already_linked_traverse_data {
  bool (*func)(zel_section_already_linked_hash_entry *, void *);
  void *data;
};

bool already_linked_traverse_one(zel_hash_entry *entry, void *data) {
  auto *const d = static_cast<already_linked_traverse_data *>(data);
  return d->func(reinterpret_cast<zel_section_already_linked_hash_entry *>(entry), d->data);
}

// The whole contents of a section in a fresh buffer, or null.
zel_byte *read_whole_section(asection *sec) {
  zel_byte *buf = nullptr;
  if (!zel_malloc_and_get_section(sec->owner, sec, &buf)) return nullptr;
  return buf;
}

}  // namespace

void zel_section_already_linked_table_traverse(
    bool (*func)(zel_section_already_linked_hash_entry *entry, void *data), void *data) {
  if (!already_linked_table_ready) return;
  already_linked_traverse_data d{func, data};
  zel_hash_traverse(&already_linked_table, already_linked_traverse_one, &d);
}

bool _zel_handle_already_linked(asection *sec, zel_section_already_linked *l,
                                zel_link_info *info) {
  const bool recorded_is_plugin = (l->sec->owner->flags & ZEL_PLUGIN) != 0;
  switch (sec->flags & LINK_DUPLICATES) {
    case LINK_ONCE_DISCARD:
      // The real object of a link-time optimisation replaces its
      // intermediate copy.
      if (sec->owner->lto_output && recorded_is_plugin) {
        l->sec = sec;
        return false;
      }
      break;
    case LINK_ONCE_ONE_ONLY:
      info->callbacks->einfo("%B: ignoring duplicate section `%A'\n", sec->owner, sec);
      break;
    case LINK_ONCE_SAME_SIZE:
      if (!recorded_is_plugin && sec->size != l->sec->size)
        info->callbacks->einfo("%B: duplicate section `%A' has different size\n", sec->owner,
                               sec);
      break;
    case LINK_ONCE_SAME_CONTENTS:
      if (recorded_is_plugin) break;
      if (sec->size != l->sec->size) {
        info->callbacks->einfo("%B: duplicate section `%A' has different size\n", sec->owner,
                               sec);
      } else if (sec->size != 0) {
        zel_byte *const mine = read_whole_section(sec);
        zel_byte *const theirs = mine != nullptr ? read_whole_section(l->sec) : nullptr;
        if (mine == nullptr)
          info->callbacks->einfo("%B: could not read contents of section `%A'\n", sec->owner,
                                 sec);
        else if (theirs == nullptr)
          info->callbacks->einfo("%B: could not read contents of section `%A'\n",
                                 l->sec->owner, l->sec);
        else if (std::memcmp(mine, theirs, sec->size) != 0)
          info->callbacks->einfo("%B: duplicate section `%A' has different contents\n",
                                 sec->owner, sec);
        std::free(mine);
        std::free(theirs);
      }
      break;
  }
  sec->kept_section = l->sec;
  sec->output_section = zel_abs_section_ptr;
  return true;
}

bool _zel_generic_section_already_linked(zel *azel, asection *sec, zel_link_info *info) {
  (void)azel;
  if ((sec->flags & LINK_ONCE) == 0 || (sec->flags & GROUP) != 0) return false;
  zel_section_already_linked_hash_entry *const already_linked_list =
      zel_section_already_linked_table_lookup(sec->name);
  if (already_linked_list == nullptr) {
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
    return false;
  }
  if (already_linked_list->entry != nullptr)
    return _zel_handle_already_linked(sec, already_linked_list->entry, info);
  if (!zel_section_already_linked_table_insert(already_linked_list, sec))
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
  return false;
}

// ---------------------------------------------------------------------------
// Common symbols.

bool zel_generic_define_common_symbol(zel *output_zel, zel_link_info *info,
                                      zel_link_hash_entry *h) {
  (void)info;
  if (h->type != zel_link_hash_common) {
    zel_assert(__FILE__, __LINE__);
    return true;
  }
  const unsigned int power = h->u.c.p->alignment_power;
  const unsigned int octets = zel_octets_per_byte(output_zel);
  // A power that leaves no bit (or a non-power octet count) cannot place
  // the symbol: the link fails instead of going on with a wrong address.
  if (power >= 8 * sizeof(zel_vma) - 1 || octets == 0 || (octets & (octets - 1)) != 0 ||
      (zel_vma{octets} << power) == 0) {
    zel_assert(__FILE__, __LINE__);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  const zel_vma alignment = zel_vma{octets} << power;
  asection *const section = h->u.c.p->section;
  const zel_size_type size = h->u.c.size;
  section->size = (section->size + alignment - 1) & ~(alignment - 1);
  if (power > section->alignment_power) section->alignment_power = power;
  h->type = zel_link_hash_defined;
  h->u.def.section = section;
  h->u.def.value = section->size;
  section->size += size;
  section->flags |= ALLOC;
  section->flags &= ~IS_COMMON;
  return true;
}

// ---------------------------------------------------------------------------
// Version-script lookup.

zel_elf_version_tree *zel_find_version_for_sym(zel_elf_version_tree *verdefs,
                                               const char *sym_name, bool *hide) {
  if (verdefs == nullptr) return nullptr;
  zel_elf_version_tree *local_ver = nullptr, *global_ver = nullptr, *star_local_ver = nullptr,
                       *star_global_ver = nullptr, *exist_ver = nullptr;
  for (zel_elf_version_tree *t = verdefs; t != nullptr; t = t->next) {
    if (t->globals.list != nullptr) {
      for (zel_elf_version_expr *d = t->match(&t->globals, nullptr, sym_name); d != nullptr;
           d = t->match(&t->globals, d, sym_name)) {
        const bool star = d->pattern != nullptr && std::strcmp(d->pattern, "*") == 0;
        if (d->literal || !star)
          global_ver = t;
        else
          star_global_ver = t;
        if (d->symver) exist_ver = t;
        d->script = 1;
        // An exact name settles it.
        if (d->literal) goto found;
      }
    }
    if (t->locals.list != nullptr) {
      for (zel_elf_version_expr *d = t->match(&t->locals, nullptr, sym_name); d != nullptr;
           d = t->match(&t->locals, d, sym_name)) {
        if (d->literal) {
          *hide = true;
          return t;
        }
        const bool star = d->pattern != nullptr && std::strcmp(d->pattern, "*") == 0;
        if (!star)
          local_ver = t;
        else
          star_local_ver = t;
      }
    }
  }
found:
  if (global_ver == nullptr && local_ver == nullptr) global_ver = star_global_ver;
  if (global_ver != nullptr) {
    // An input that defines the symbol under this version hides the
    // unversioned copy.
    *hide = exist_ver == global_ver;
    return global_ver;
  }
  if (local_ver == nullptr) local_ver = star_local_ver;
  if (local_ver != nullptr) {
    *hide = true;
    return local_ver;
  }
  return nullptr;
}

bool zel_hide_sym_by_version(zel_elf_version_tree *verdefs, const char *sym_name) {
  bool hide = false;
  zel_find_version_for_sym(verdefs, sym_name, &hide);
  return hide;
}

// ---------------------------------------------------------------------------
// Symbols of removed output sections.

namespace {

// A section taken out of the file's list no longer links back from its
// old neighbour (constant time, whatever the number of sections).
bool still_listed(const zel *output_zel, const asection *s) {
  return s->next != nullptr ? s->next->prev == s : s == output_zel->section_last;
}

bool usable(const zel *output_zel, const asection *s) {
  return (s->flags & EXCLUDE) == 0 && still_listed(output_zel, s);
}

}  // namespace

asection *_zel_nearby_section(zel *output_zel, asection *s, zel_vma addr) {
  asection *prev = s->prev;
  while (prev != nullptr && !usable(output_zel, prev)) prev = prev->prev;
  asection *next = s->prev != nullptr ? s->prev->next : output_zel->sections;
  while (next != nullptr && !usable(output_zel, next)) next = next->next;
  if (prev == nullptr && next == nullptr) return zel_abs_section_ptr;
  if (prev == nullptr) return next;
  if (next == nullptr) return prev;

  const flagword kind = ALLOC | THREAD_LOCAL | LOAD;
  if (((prev->flags ^ next->flags) & kind) != 0) {
    if (((next->flags ^ s->flags) & (ALLOC | THREAD_LOCAL)) != 0 ||
        ((prev->flags & LOAD) != 0 && (next->flags & LOAD) == 0))
      return prev;
    return next;
  }
  if (((prev->flags ^ next->flags) & READONLY) != 0)
    return ((next->flags ^ s->flags) & READONLY) != 0 ? prev : next;
  if (((prev->flags ^ next->flags) & CODE) != 0)
    return ((next->flags ^ s->flags) & CODE) != 0 ? prev : next;
  return addr < next->vma ? prev : next;
}

namespace {

bool fix_syms(zel_link_hash_entry *h, void *data) {
  zel *const ozel = static_cast<zel *>(data);
  if (h->type != zel_link_hash_defined && h->type != zel_link_hash_defweak) return true;
  asection *const s = h->u.def.section;
  if (s == nullptr || s->output_section == nullptr) return true;
  asection *const os = s->output_section;
  if ((os->flags & EXCLUDE) == 0 || still_listed(ozel, os)) return true;
  const zel_vma addr = h->u.def.value + s->output_offset + os->vma;
  asection *const op = _zel_nearby_section(ozel, os, addr);
  h->u.def.value = addr - op->vma;
  h->u.def.section = op;
  return true;
}

}  // namespace

void _zel_fix_excluded_sec_syms(zel *output_zel, zel_link_info *info) {
  zel_link_hash_traverse_unordered(info->hash, fix_syms, output_zel);
}
