// The assembler's string hash table.  Tables never grow: the bucket count
// is fixed at creation (the driver's --hash-size chooses it), and a hit
// moves its entry to the front of the chain.
#include "as.h"

#include "quill/alloc.h"
#include "zel-hash.h"

unsigned long yelm_hash_table_size = 65537;

void set_yelm_hash_table_size(unsigned long size) {
  unsigned int wanted = size > 0xffffffffUL ? 0xffffffffU : static_cast<unsigned int>(size);
  yelm_hash_table_size = zel_hash_set_default_size(wanted);
}

hash_control *hash_new_sized(unsigned long size) {
  hash_control *ret = static_cast<hash_control *>(xmalloc(sizeof(hash_control)));
  yelm_obstack_begin(&ret->memory, 0, 0);
  size_t alloc = size * sizeof(hash_entry *);
  ret->table = static_cast<hash_entry **>(obstack_alloc(&ret->memory, alloc));
  memset(ret->table, 0, alloc);
  ret->size = static_cast<uint32_t>(size);
  return ret;
}

hash_control *hash_new(void) { return hash_new_sized(yelm_hash_table_size); }

void hash_die(hash_control *table) {
  obstack_free(&table->memory, nullptr);
  free(table);
}

// The hash of the key's bytes taken as signed characters.
static uint64_t hash_string(const char *key, size_t len) {
  uint64_t hash = 0;
  for (size_t i = 0; i < len; i++) {
    int c = static_cast<signed char>(key[i]);
    hash += static_cast<uint32_t>(c * 0x20001u);
    hash ^= hash >> 2;
  }
  hash += static_cast<uint32_t>(len * 0x20001u);
  hash ^= hash >> 2;
  return hash;
}

// The entry of the key, moved to the head of its chain; `plist` receives the
// chain's head slot and `phash` the full hash.
static hash_entry *hash_lookup(hash_control *table, const char *key, size_t len,
                               hash_entry ***plist, uint64_t *phash) {
  uint64_t hash = hash_string(key, len);
  if (phash) *phash = hash;
  hash_entry **list = table->table + hash % table->size;
  if (plist) *plist = list;
  hash_entry *prev = nullptr;
  for (hash_entry *p = *list; p != nullptr; p = p->next) {
    if (p->hash == hash && strncmp(p->string, key, len) == 0 && p->string[len] == '\0') {
      if (prev != nullptr) {
        prev->next = p->next;
        p->next = *list;
        *list = p;
      }
      return p;
    }
    prev = p;
  }
  return nullptr;
}

static void hash_add(hash_control *table, hash_entry **list, uint64_t hash, const char *key,
                     void *value) {
  hash_entry *p = static_cast<hash_entry *>(obstack_alloc(&table->memory, sizeof(*p)));
  p->string = key;
  p->hash = hash;
  p->data = value;
  p->next = *list;
  *list = p;
}

const char *hash_insert(hash_control *table, const char *key, void *value) {
  hash_entry **list;
  uint64_t hash;
  if (hash_lookup(table, key, strlen(key), &list, &hash) != nullptr) return "exists";
  hash_add(table, list, hash, key, value);
  return nullptr;
}

const char *hash_jam(hash_control *table, const char *key, void *value) {
  hash_entry **list;
  uint64_t hash;
  hash_entry *p = hash_lookup(table, key, strlen(key), &list, &hash);
  if (p != nullptr)
    p->data = value;
  else
    hash_add(table, list, hash, key, value);
  return nullptr;
}

void *hash_find(hash_control *table, const char *key) {
  hash_entry *p = hash_lookup(table, key, strlen(key), nullptr, nullptr);
  return p ? p->data : nullptr;
}

void *hash_find_n(hash_control *table, const char *key, size_t len) {
  hash_entry *p = hash_lookup(table, key, len, nullptr, nullptr);
  return p ? p->data : nullptr;
}

void *hash_delete(hash_control *table, const char *key, int freeme) {
  hash_entry **list;
  hash_entry *p = hash_lookup(table, key, strlen(key), &list, nullptr);
  if (p == nullptr) return nullptr;
  // The lookup moved the entry to the head of its chain.
  if (p != *list) yelm_abort();
  *list = p->next;
  void *data = p->data;
  if (freeme) obstack_free(&table->memory, p);
  return data;
}

void hash_traverse(hash_control *table, void (*pfn)(const char *key, void *value)) {
  for (uint32_t i = 0; i < table->size; ++i)
    for (hash_entry *p = table->table[i]; p != nullptr; p = p->next) pfn(p->string, p->data);
}

void hash_print_statistics(FILE *stream, const char *name, hash_control *table) {}
