// The library's string hash table: names to entries that callers extend by
// putting `zel_hash_entry` first in a larger record.  Each table owns an arena
// holding its buckets, entries and copied keys.  On top of it, the builder of
// symbol string tables that shares equal strings.
#ifndef ZEL_HASH_H
#define ZEL_HASH_H

#include <vector>

#include "zel-base.h"

struct zel_hash_entry {
  zel_hash_entry *next;  // next entry in the bucket's chain
  const char *string;    // the key, not copied unless asked
  unsigned long hash;    // 64 bits on every supported host
};

typedef zel_hash_entry *(*zel_hash_newfunc_type)(zel_hash_entry *entry, zel_hash_table *table,
                                                 const char *string);

// The bucket index that stands for all of them (`before_bucket_change`).
inline constexpr unsigned long zel_hash_all_buckets = ~0UL;

struct zel_hash_table {
  zel_hash_entry **table;  // the bucket array
  zel_hash_newfunc_type newfunc;
  objalloc *memory;  // the table's arena
  unsigned int size;
  unsigned int count;
  unsigned int entsize;
  unsigned int frozen : 1;  // the table no longer grows
  unsigned int entry_room_left;  // entries `entry_room` still holds room for
  // While set, given each entry before the table hands it out through a
  // lookup or a walk, or rewrites its link: whoever must be able to put
  // the entries back as they were keeps a copy.
  void (*before_change)(zel_hash_entry *entry, void *data);
  void *before_change_data;
  // While set (with `before_change`, given the same data), given each
  // bucket index before that bucket is rewritten, or `zel_hash_all_buckets`
  // before the table grows and every bucket is.
  void (*before_bucket_change)(unsigned long index, void *data);
  // When set (a table opts in after its initialisation), every entry
  // inserted, in order of insertion: the order they lie in the arena.  It
  // holds `count` entries while it describes the table; a table that drops
  // entries (a roll-back) cuts it back to its count.
  std::vector<zel_hash_entry *> *in_order;
  // Room for entries taken ahead in one piece (`zel_hash_reserve`): each
  // allocation of an entry's size takes the next while it lasts.
  char *entry_room;
  // When set, the file whose record pool gives the room for entries, many
  // at a time, once the reserved room is used up (a link's table of
  // symbols, of the output's lifetime).
  zel *room_owner;
};

bool zel_hash_table_init_n(zel_hash_table *table, zel_hash_newfunc_type newfunc,
                           unsigned int entsize, unsigned int size);
bool zel_hash_table_init(zel_hash_table *table, zel_hash_newfunc_type newfunc,
                         unsigned int entsize);
void zel_hash_table_free(zel_hash_table *table);
// The hash of a key; stores the key's length in `*length` when given.
unsigned long zel_hash_string(const char *string, std::size_t *length);
zel_hash_entry *zel_hash_lookup(zel_hash_table *table, const char *string, bool create, bool copy);
// The same with the string's `zel_hash_string` hash already known.
zel_hash_entry *zel_hash_lookup_hashed(zel_hash_table *table, const char *string,
                                       unsigned long hash, bool create, bool copy);
zel_hash_entry *zel_hash_insert(zel_hash_table *table, const char *string, unsigned long hash);
void zel_hash_rename(zel_hash_table *table, const char *string, zel_hash_entry *ent);
// The same for a table whose keys are hashed otherwise: `hash` is the new key's.
void zel_hash_rename_hashed(zel_hash_table *table, const char *string, unsigned long hash,
                            zel_hash_entry *ent);
void zel_hash_replace(zel_hash_table *table, zel_hash_entry *old, zel_hash_entry *nw);
void *zel_hash_allocate(zel_hash_table *table, unsigned int size);
// Takes room for `count` more entries in one piece, for a caller that
// knows how many it is about to make (from the record pool of the table's
// `room_owner` where it has room); false on exhaustion.
bool zel_hash_reserve(zel_hash_table *table, unsigned int count);
// The bytes of room for `count` entries, 0 when they cannot be counted; and
// room of that size, which the caller owns, handed to the table instead.
std::size_t zel_hash_room_size(const zel_hash_table *table, unsigned int count);
void zel_hash_use_room(zel_hash_table *table, void *room, unsigned int count);
zel_hash_entry *zel_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table, const char *string);
void zel_hash_traverse(zel_hash_table *table, bool (*func)(zel_hash_entry *entry, void *info),
                       void *info);
// Every entry once, for walks whose order cannot show: in order of insertion
// where the table keeps it (entries that follow each other in memory),
// otherwise in bucket order as `zel_hash_traverse`.
void zel_hash_traverse_unordered(zel_hash_table *table,
                                 bool (*func)(zel_hash_entry *entry, void *info), void *info);
// The order `zel_hash_traverse_unordered` walks the table in, where it is
// the order of insertion, else null: for a walk of the caller's own whose
// step is inline (which freezes the table while it runs).
const std::vector<zel_hash_entry *> *zel_hash_usable_order(const zel_hash_table *table);
// The entries `select` picks, in bucket order as `zel_hash_traverse` meets
// them, for a callback that does nothing to the entries `select` refuses
// and changes no other entry's selection: the table is read in order of
// insertion and only the chains of buckets that hold a picked entry are
// walked.  Without a kept order, or while the table logs changes, a whole
// `zel_hash_traverse`.
void zel_hash_traverse_selected(zel_hash_table *table,
                                bool (*select)(zel_hash_entry *entry, void *info),
                                bool (*func)(zel_hash_entry *entry, void *info), void *info);
// As `zel_hash_traverse_selected`, with `select` asked only of the
// `candidates`, which hold every entry it would pick: the rest of the table
// is not read.
void zel_hash_traverse_selected_among(zel_hash_table *table,
                                      const std::vector<zel_hash_entry *> &candidates,
                                      bool (*select)(zel_hash_entry *entry, void *info),
                                      bool (*func)(zel_hash_entry *entry, void *info), void *info);
// Every entry once, for a callback that changes only the entry it is given
// where `in_order` refuses that entry, leaves it refused, and changes no
// other entry's choice: the entries `in_order` picks in bucket order as
// `zel_hash_traverse` meets them, each of the others as the table is read
// in order of insertion, before them.  Without a kept order, or while the
// table logs changes, a whole `zel_hash_traverse`.
void zel_hash_traverse_partly_ordered(zel_hash_table *table,
                                      bool (*in_order)(zel_hash_entry *entry, void *info),
                                      bool (*func)(zel_hash_entry *entry, void *info), void *info);
// Starts keeping the entries' order of insertion (`in_order`); an empty
// table only.
bool zel_hash_keep_order(zel_hash_table *table);
unsigned int zel_hash_set_default_size(unsigned int hash_size);
// The size a table that grows to hold `count` entries would reach, for
// making it that large at once (never below the default).
unsigned int zel_hash_size_for(unsigned long count);

// ---------------------------------------------------------------------------
// String-table builder.

// The offset of a string that has none yet, and the failure result of
// `_zel_stringtab_add`.
inline constexpr zel_size_type ZEL_STRTAB_NO_INDEX = ~static_cast<zel_size_type>(0);

struct strtab_hash_entry {
  zel_hash_entry root;
  zel_size_type index;      // offset of the string, ZEL_STRTAB_NO_INDEX while unassigned
  strtab_hash_entry *next;  // next entry in order of addition
};

struct zel_strtab_hash {
  zel_hash_table table;  // entries are `strtab_hash_entry`
  zel_size_type size;    // total bytes so far
  strtab_hash_entry *first;
  strtab_hash_entry *last;
};

zel_strtab_hash *_zel_stringtab_init();
void _zel_stringtab_free(zel_strtab_hash *tab);
zel_size_type _zel_stringtab_add(zel_strtab_hash *tab, const char *str, bool hash, bool copy);
zel_size_type _zel_stringtab_size(const zel_strtab_hash *tab);
bool _zel_stringtab_emit(zel *azel, const zel_strtab_hash *tab);

#endif
