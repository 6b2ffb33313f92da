// Interfaces that the library's components share among themselves.
#ifndef ZEL_LIBZEL_INTERNAL_H
#define ZEL_LIBZEL_INTERNAL_H

#include <cstring>

#include "zel.h"

// The version text of assertion and internal-error messages.
inline constexpr const char ZEL_VERSION_STRING[] = "(Kelm Ostrel) 2.27";

// The group (or COMDAT) name of a section for %A in messages, null when it
// has none; set by the format readers that know section groups.
extern const char *(*_zel_section_group_name)(const asection *sec);

// Frees what a format keeps outside the file's arena (an output's string
// table builder, say); run by every deletion of a record, since a file
// closed without writing skips the format's own clean-up.  Set by the
// formats that keep such data.
extern void (*_zel_free_format_data)(zel *azel);

// The generic relocation of an input of a format without its own check,
// linked into an ELF output, makes no PLT, GOT or dynamic relocation: the
// ELF link refuses what would need one, naming each such relocation.
bool _zel_elf_link_check_foreign_relocs(zel *azel, zel_link_info *info);

// The relocations of the linked sections of `azel`, an input of another
// format than the output's (which the output's collection does not read),
// through the generic interface: `fn` gets each one with the global entry
// its symbol names (followed through indirect and warning entries; null for
// a local symbol) and says whether to go on.  False when they cannot be
// read, or `fn` stopped.
bool _zel_link_each_foreign_reloc(zel *azel, zel_link_info *info,
                                  bool (*fn)(void *data, asection *sec, const arelent *rel,
                                             zel_link_hash_entry *h),
                                  void *data);

// Archive-member data: enough of it for the I/O layer to bound reads.
struct areltdata {
  char *arch_header;          // copy of the 60-byte member header
  zel_size_type parsed_size;  // data size without a BSD 4.4 name
  zel_size_type extra_size;   // BSD 4.4 name length, 0 otherwise
  char *filename;
  file_ptr origin;  // header position inside a nested archive, 0 otherwise
  void *parent_cache;
  file_ptr key;
};

inline zel_size_type arelt_size(const zel *azel) {
  return static_cast<const areltdata *>(azel->arelt_data)->parsed_size;
}

// True when [offset, offset + length) lies inside [0, limit).
inline bool zel_range_fits(zel_size_type offset, zel_size_type length, zel_size_type limit) {
  return offset <= limit && length <= limit - offset;
}

// Whether `name` begins with the literal `prefix`.  Asked of every section
// of every input: the first two bytes, where nearly all names differ from
// such a prefix, are compared before the call.
template <std::size_t N>
inline bool zel_name_starts_with(const char *name, const char (&prefix)[N]) {
  static_assert(N > 2, "a prefix of two bytes at least");
  return name[0] == prefix[0] && name[1] == prefix[1] &&
         std::strncmp(name + 2, prefix + 2, N - 3) == 0;
}

// Looking a name up in a large hash table misses in the cache twice: on
// its bucket and on the bucket's first entry.  A loop that knows the names
// it will look up some steps ahead hands each to `zel_hash_ahead_step`
// that many steps early: the name is hashed and its bucket asked for then,
// and half as far ahead the entry that bucket holds.  Only hints: a name
// looked up otherwise in the end merely fetched what was not needed.
struct zel_hash_ahead {
  static constexpr std::size_t distance = 8;
  zel_hash_table *table;
  zel_hash_entry **buckets[distance];
};
// A null table takes no hints.
void zel_hash_ahead_init(zel_hash_ahead *ahead, zel_hash_table *table);
// Called before the lookup of step `i`; `far_name` is the name that step
// `i + distance` will look up, or null when there is none to tell.
void zel_hash_ahead_step(zel_hash_ahead *ahead, std::size_t i, const char *far_name);
// The same for a caller that knows the far name's hash: `has_far` false
// when there is none to tell.  Inline, since symbol adding takes a step
// for every symbol.
inline void zel_hash_ahead_step_hashed(zel_hash_ahead *ahead, std::size_t i, bool has_far,
                                       unsigned long far_hash) {
  constexpr std::size_t distance = zel_hash_ahead::distance;
  zel_hash_table *const table = ahead->table;
  if (table == nullptr || table->size == 0) return;
  // A bucket noted before the table grew lies in the old array, which the
  // table's arena keeps: a wasted hint.
  zel_hash_entry **&far = ahead->buckets[(i + distance) % distance];
  far = has_far ? &table->table[far_hash % table->size] : nullptr;
  if (far != nullptr) __builtin_prefetch(far);
  zel_hash_entry **const near = ahead->buckets[(i + distance / 2) % distance];
  if (near != nullptr) __builtin_prefetch(*near);
}
// For each of the first `distance` steps, which no earlier step told, before
// the loop: step `i`'s own name's hash, its bucket asked for at once.
void zel_hash_ahead_first(zel_hash_ahead *ahead, std::size_t i, bool has_name,
                          unsigned long hash);

// The size of the file, or of the archive member, being read; all ones when
// it cannot be told (a pipe, say), so that nothing is refused for it.
zel_size_type _zel_file_size(zel *azel);

// The plug-in vector when it is configured, else null.
extern const zel_target *const _zel_plugin_target;

// Open-file cache.
bool zel_cache_delete(zel *azel);
// Drops the buffers the cache kept for a file (done when its stream closes).
void _zel_cache_free_stream_state(zel *azel);
// Gives the open stream of an output that nothing has been written to yet a
// large buffer, for writing much in small pieces; nothing changes when that
// cannot be done.
void _zel_cache_enlarge_write_buffer(zel *azel);
// The private mapping of the whole file whose stream serves `azel` (an
// ordinary archive's for its members) and its length; null when the file
// is not mapped (not a regular file read through the cache, or the mapping
// failed).  It lives as long as the file stays open.
const zel_byte *_zel_cache_mapping(zel *azel, zel_size_type *length);
// Writes `nbytes` at `position` of an output that is written with
// positioned writes and whose stream is open, as a seek and a write would:
// the count, or -1 with the error set; -2, with nothing done, for any other
// file, which the caller seeks and writes.
file_ptr _zel_cache_write_at(zel *azel, const void *buf, file_ptr nbytes, file_ptr position);
// Whether `azel`'s writes may take _zel_cache_put_in_last_run: a file of the
// cache's own, not an archive member.  Asked once for a run of writes.
bool _zel_cache_writes_runs(const zel *azel);
// The common write of a link, for a file that _zel_cache_writes_runs
// accepts: when `nbytes` at `position` land in the buffered run written
// last or right after it, they are put there (`nbytes` of `fill` when `buf`
// is null) as _zel_cache_write_at would, the file's position left after
// them; false, with nothing done, otherwise.
bool _zel_cache_put_in_last_run(zel *azel, const void *buf, int fill, file_ptr nbytes,
                                file_ptr position);
// Whether an output written with positioned writes holds nothing at the
// `nbytes` from `position` yet, neither in the file nor in a buffered run:
// they read as zeros once the file reaches past them.
bool _zel_cache_holds_nothing(zel *azel, file_ptr position, file_ptr nbytes);
// Reads `nbytes` at `position` of a mapped input whose stream is open, as
// a seek and a read would, when they all lie in the mapping: the count;
// -2, with nothing done, otherwise, and the caller seeks and reads.
file_ptr _zel_cache_read_at(zel *azel, void *buf, file_ptr nbytes, file_ptr position);
// The `size` bytes at `offset` of the file or archive member, where they lie
// in its mapping; null when the file is not mapped or the range does not lie
// inside the file or member.  The caller then reads them.  The bytes are
// the file's, except where a reader that took records there as its own
// (the relocations a link keeps) has edited them.
const zel_byte *_zel_mapped_bytes(zel *azel, zel_size_type offset, zel_size_type size);
// The whole of the file or archive member where it lies in its mapping,
// and its length, for a caller that takes many ranges of it: a range that
// fits in `length` bytes is where _zel_mapped_bytes would find it; null
// when the file is not mapped.
const zel_byte *_zel_mapped_file(zel *azel, zel_size_type *length);

// `zel_seek` to `position` and `zel_bwrite` of the `size` bytes in one
// step: true when all were written.  The many small writes of a link's
// output go to its buffered runs without a round through the method table.
bool _zel_write_at(zel *azel, const void *ptr, zel_size_type size, file_ptr position);
// `zel_seek` to `position` and `zel_bread` of `size` bytes in one step: true
// when all were read.  A section's contents are copied out of a mapped
// input without a round through the method table.
bool _zel_read_at(zel *azel, void *ptr, zel_size_type size, file_ptr position);

// Hands `process` the `size` bytes at `offset` of a file being written, as
// they lie in the file, through a read-only mapping of it; false, with
// nothing done, when they cannot be mapped (a file the cache does not serve,
// a range past the file's end), and the caller reads them.  Buffered writes
// reach the file first.
bool _zel_process_written_bytes(zel *azel, file_ptr offset, zel_size_type size,
                                void (*process)(const void *, std::size_t, void *), void *arg);

// Format recognition and the cached-information reset it shares with the
// life cycle.
void zel_reinit(zel *azel);

// Section table bucket count of a fresh file.
inline constexpr unsigned int ZEL_SECTION_HTAB_SIZE = 13;
bool zel_section_table_init(zel *azel, unsigned int size);
// The bytes of room for `count` sections to wait out of the name table,
// and the handing of that room to a file whose table has no entries yet.
std::size_t zel_section_names_wait_size(unsigned int count);
void zel_section_names_wait(zel *azel, void *room, unsigned int count);

// The close-and-cleanup slot of formats without format data of their own.
bool _zel_generic_close_and_cleanup(zel *azel);

#endif
