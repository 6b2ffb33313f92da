// Stand-ins for definitions that neighbouring components bring, so that the
// units here link and run on their own until those land.  Every one is weak:
// the real definition wins as soon as it exists, and each is deleted then.

#include <cstdlib>
#include <cstring>

#include "as.h"

#define STAND_IN __attribute__((weak))

STAND_IN extern const char i386_comment_chars[] = "#";
STAND_IN extern const char line_comment_chars[] = "#/";
STAND_IN extern const char line_separator_chars[] = ";";
STAND_IN extern const char extra_symbol_chars[] = "*%-([{";
STAND_IN char *input_line_pointer;
STAND_IN int flag_no_warnings;
STAND_IN const char *drob_where(unsigned int *linep) {
  if (linep != nullptr) *linep = 0;
  return nullptr;
}
STAND_IN char lex_type[256];
STAND_IN void s_app_line(int) { ignore_rest_of_line(); }
STAND_IN void ignore_rest_of_line(void) {
  while (*input_line_pointer != '\0' && *input_line_pointer != '\n') ++input_line_pointer;
  if (*input_line_pointer == '\n') ++input_line_pointer;
}

STAND_IN void sb_new(sb *buf) { sb_build(buf, 32); }
STAND_IN void sb_build(sb *buf, size_t size) {
  buf->ptr = static_cast<char *>(std::malloc(size + 1));
  buf->len = 0;
  buf->max = size;
}
STAND_IN void sb_kill(sb *buf) { std::free(buf->ptr); }
STAND_IN void sb_reset(sb *buf) { buf->len = 0; }
STAND_IN void sb_add_buffer(sb *buf, const char *s, size_t len) {
  if (buf->len + len > buf->max) {
    while (buf->len + len > buf->max) buf->max = buf->max * 2 + 1;
    buf->ptr = static_cast<char *>(std::realloc(buf->ptr, buf->max + 1));
  }
  if (len != 0) std::memcpy(buf->ptr + buf->len, s, len);
  buf->len += len;
}
STAND_IN void sb_add_char(sb *buf, size_t c) {
  char ch = (char)c;
  sb_add_buffer(buf, &ch, 1);
}
STAND_IN void sb_add_string(sb *buf, const char *s) { sb_add_buffer(buf, s, std::strlen(s)); }
STAND_IN void sb_add_sb(sb *buf, sb *other) { sb_add_buffer(buf, other->ptr, other->len); }
STAND_IN char *sb_terminate(sb *buf) {
  buf->ptr[buf->len] = '\0';
  return buf->ptr;
}
STAND_IN size_t sb_skip_white(size_t idx, sb *buf) {
  while (idx < buf->len && (buf->ptr[idx] == ' ' || buf->ptr[idx] == '\t')) ++idx;
  return idx;
}
STAND_IN size_t sb_skip_comma(size_t idx, sb *buf) {
  idx = sb_skip_white(idx, buf);
  if (idx < buf->len && buf->ptr[idx] == ',') ++idx;
  return sb_skip_white(idx, buf);
}

STAND_IN hash_control *hash_new_sized(unsigned long size) {
  hash_control *table = static_cast<hash_control *>(std::calloc(1, sizeof *table));
  table->size = 1;
  table->table = static_cast<hash_entry **>(std::calloc(1, sizeof *table->table));
  (void)size;
  return table;
}
STAND_IN hash_control *hash_new(void) { return hash_new_sized(1); }
STAND_IN void hash_die(hash_control *table) {
  for (hash_entry *e = table->table[0]; e != nullptr;) {
    hash_entry *next = e->next;
    std::free(e);
    e = next;
  }
  std::free(table->table);
  std::free(table);
}
static hash_entry **stand_in_lookup(hash_control *table, const char *key, size_t len) {
  hash_entry **p = &table->table[0];
  for (; *p != nullptr; p = &(*p)->next)
    if (std::strlen((*p)->string) == len && std::memcmp((*p)->string, key, len) == 0) break;
  return p;
}
STAND_IN const char *hash_insert(hash_control *table, const char *key, void *value) {
  hash_entry **p = stand_in_lookup(table, key, std::strlen(key));
  if (*p != nullptr) return "exists";
  hash_entry *e = static_cast<hash_entry *>(std::calloc(1, sizeof *e));
  e->string = key;
  e->data = value;
  *p = e;
  return nullptr;
}
STAND_IN const char *hash_jam(hash_control *table, const char *key, void *value) {
  hash_entry **p = stand_in_lookup(table, key, std::strlen(key));
  if (*p != nullptr) {
    (*p)->data = value;
    return nullptr;
  }
  return hash_insert(table, key, value);
}
STAND_IN void *hash_find_n(hash_control *table, const char *key, size_t len) {
  hash_entry **p = stand_in_lookup(table, key, len);
  return *p != nullptr ? (*p)->data : nullptr;
}
STAND_IN void *hash_find(hash_control *table, const char *key) {
  return hash_find_n(table, key, std::strlen(key));
}
STAND_IN void *hash_delete(hash_control *table, const char *key, int) {
  hash_entry **p = stand_in_lookup(table, key, std::strlen(key));
  if (*p == nullptr) return nullptr;
  hash_entry *e = *p;
  void *data = e->data;
  *p = e->next;
  std::free(e);
  return data;
}

// The driver's settings.
STAND_IN int listing;
STAND_IN int listing_lhs_width = 1;
STAND_IN int listing_lhs_width_second = 1;
STAND_IN int listing_lhs_cont_lines = 4;
STAND_IN int listing_rhs_width = 100;
STAND_IN const char *out_file_name = "a.out";
STAND_IN int flag_mri;

// Sections, fragments and symbols.
STAND_IN segT now_seg;
STAND_IN segT absolute_section, undefined_section, reg_section, expr_section;
STAND_IN fragS *frag_now;
STAND_IN void frag_wane(fragS *) {}
STAND_IN void frag_new(size_t) {}
STAND_IN symbolS *symbol_rootP;
STAND_IN symbolS *symbol_next(symbolS *) { return nullptr; }
STAND_IN segT S_GET_SEGMENT(symbolS *) { return nullptr; }
STAND_IN const char *S_GET_NAME(symbolS *) { return nullptr; }
STAND_IN valueT S_GET_VALUE(symbolS *) { return 0; }
STAND_IN fragS *symbol_get_frag(symbolS *) { return nullptr; }
STAND_IN int symbol_section_p(symbolS *) { return 0; }

// The statement reader.
STAND_IN char is_end_of_line[256];
STAND_IN void demand_empty_rest_of_line(void) { ignore_rest_of_line(); }
STAND_IN offsetT get_absolute_expression(void) { return 0; }
