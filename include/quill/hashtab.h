// General hash table: one array of element pointers, open addressing with
// double hashing over prime sizes.  Elements are opaque to the table; the
// caller supplies hashing, equality, deletion and, if it wishes, memory.
// Also the string and byte-block hash functions that many tables share.
#ifndef QUILL_HASHTAB_H
#define QUILL_HASHTAB_H

#include <cstddef>

typedef unsigned int hashval_t;

typedef hashval_t (*htab_hash)(const void *element);
// (stored element, lookup key) -> nonzero when they match.
typedef int (*htab_eq)(const void *element, const void *key);
typedef void (*htab_del)(void *element);
// Returns zeroed memory or null.
typedef void *(*htab_alloc)(std::size_t count, std::size_t size);
typedef void (*htab_free)(void *memory);
typedef void *(*htab_alloc_with_arg)(void *arg, std::size_t count, std::size_t size);
typedef void (*htab_free_with_arg)(void *arg, void *memory);
// Nonzero continues a traversal, zero stops it.
typedef int (*htab_trav)(void **slot, void *info);

// The contents of a slot that is not an element.
inline void *const HTAB_EMPTY_ENTRY = nullptr;
inline void *const HTAB_DELETED_ENTRY = reinterpret_cast<void *>(1);

enum insert_option { NO_INSERT = 0, INSERT = 1 };

struct htab {
  htab_hash hash_f;
  htab_eq eq_f;
  htab_del del_f;  // may be null
  void **entries;
  std::size_t size;        // always a prime of the prime table
  std::size_t n_elements;  // live elements plus deleted markers
  std::size_t n_deleted;
  unsigned int searches;
  unsigned int collisions;
  htab_alloc alloc_f;
  htab_free free_f;
  void *alloc_arg;
  htab_alloc_with_arg alloc_with_arg_f;
  htab_free_with_arg free_with_arg_f;
  unsigned int size_prime_index;
};
typedef htab *htab_t;

// One row of the prime table: the prime, and the reciprocals that turn
// "x mod prime" and "x mod (prime - 2)" into a multiplication each.
struct prime_ent {
  hashval_t prime;
  hashval_t inv;
  hashval_t inv_m2;
  hashval_t shift;
};

inline constexpr unsigned int HTAB_PRIME_COUNT = 30;
extern const prime_ent prime_tab[HTAB_PRIME_COUNT];

// The row of the first prime not below n; aborts when n is above the last.
unsigned int higher_prime_index(unsigned long n);

htab_t htab_create_typed_alloc(std::size_t size, htab_hash hash_f, htab_eq eq_f,
                               htab_del del_f, htab_alloc alloc_tab_f, htab_alloc alloc_f,
                               htab_free free_f);
htab_t htab_create_alloc(std::size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f,
                         htab_alloc alloc_f, htab_free free_f);
htab_t htab_create_alloc_ex(std::size_t size, htab_hash hash_f, htab_eq eq_f,
                            htab_del del_f, void *alloc_arg,
                            htab_alloc_with_arg alloc_f, htab_free_with_arg free_f);
// With the checked allocator: never null.
htab_t htab_create(std::size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f);
// With the system's calloc: null when memory is short.
htab_t htab_try_create(std::size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f);

void htab_set_functions_ex(htab_t table, htab_hash hash_f, htab_eq eq_f, htab_del del_f,
                           void *alloc_arg, htab_alloc_with_arg alloc_f,
                           htab_free_with_arg free_f);

void htab_delete(htab_t table);
void htab_empty(htab_t table);

void *htab_find(htab_t table, const void *key);
void *htab_find_with_hash(htab_t table, const void *key, hashval_t hash);
// The slot of the matching element; with INSERT and no match, the empty slot
// the caller fills (already counted).  Valid until the next insertion,
// traversal or emptying.
void **htab_find_slot(htab_t table, const void *key, insert_option option);
void **htab_find_slot_with_hash(htab_t table, const void *key, hashval_t hash,
                                insert_option option);
void htab_clear_slot(htab_t table, void **slot);
void htab_remove_elt(htab_t table, const void *key);
void htab_remove_elt_with_hash(htab_t table, const void *key, hashval_t hash);

// The callback may clear the current slot with htab_clear_slot, and must not
// insert.
void htab_traverse(htab_t table, htab_trav callback, void *info);
void htab_traverse_noresize(htab_t table, htab_trav callback, void *info);

std::size_t htab_size(htab_t table);
std::size_t htab_elements(htab_t table);
double htab_collisions(htab_t table);

// For tables keyed by pointer identity.
extern htab_hash htab_hash_pointer;
extern htab_eq htab_eq_pointer;

hashval_t htab_hash_string(const void *string);
hashval_t iterative_hash(const void *bytes, std::size_t length, hashval_t initval);

#endif
