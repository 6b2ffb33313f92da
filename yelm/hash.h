// The assembler's string-keyed hash table: a fixed number of buckets chosen
// at creation, move-to-front chains, entries carved from one obstack.
#ifndef YELM_HASH_H
#define YELM_HASH_H

#include <cstdint>
#include <cstdio>

#include "quill/obstack.h"

struct hash_entry {
  hash_entry *next;
  const char *string;  // not copied: the caller keeps the key alive
  uint64_t hash;
  void *data;
};

struct hash_control {
  hash_entry **table;
  uint32_t size;
  obstack memory;
};

// The bucket count of every table made from now on (and of the object-file
// library's own tables).
void set_yelm_hash_table_size(unsigned long size);
extern unsigned long yelm_hash_table_size;

hash_control *hash_new(void);
hash_control *hash_new_sized(unsigned long size);
void hash_die(hash_control *table);
// Null on success; "exists" (and no change) when the key is present.
const char *hash_insert(hash_control *table, const char *key, void *value);
const char *hash_jam(hash_control *table, const char *key, void *value);
void *hash_find(hash_control *table, const char *key);
void *hash_find_n(hash_control *table, const char *key, size_t len);
void *hash_delete(hash_control *table, const char *key, int freeme);
void hash_traverse(hash_control *table, void (*pfn)(const char *key, void *value));
void hash_print_statistics(FILE *stream, const char *name, hash_control *table);

#endif
