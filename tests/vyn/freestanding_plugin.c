/* A linker plug-in that uses no C library: the tests build it with
 * `clang -c -fPIC -ffreestanding` and link it with the linker under test
 * (`-shared -nostdlib`).  It claims files that begin with the line "VYN-IR"
 * and describes one symbol for each later line "<kind> <name> [<key>]"
 * (kind: def, weakdef, undef, weakundef, common, hidden; a key makes the
 * definition part of that COMDAT group).  Everything it learns it prints
 * through the linker's message callback, at the information level.
 *
 * Options: "add=PATH" adds an object once all symbols are read; "v1" asks
 * for resolutions with the first query; "say=L:TEXT" prints TEXT at level L
 * once all symbols are read; "fail=WHERE" returns an error from the entry
 * point ("load"), the claim handler ("claim"), the all-symbols-read handler
 * ("read") or the cleanup handler ("cleanup"). */
#include "plugin-api.h"

#define MAGIC "VYN-IR\n"
#define MAGIC_LEN 7
#define MAX_FILES 8
#define MAX_SYMS 16
#define NAME_POOL 4096

static ld_plugin_message message;
static ld_plugin_register_claim_file register_claim_file;
static ld_plugin_register_all_symbols_read register_all_symbols_read;
static ld_plugin_register_cleanup register_cleanup;
static ld_plugin_add_symbols add_symbols;
static ld_plugin_get_symbols get_symbols_v1;
static ld_plugin_get_symbols get_symbols_v2;
static ld_plugin_get_input_file get_input_file;
static ld_plugin_release_input_file release_input_file;
static ld_plugin_get_view get_view;
static ld_plugin_add_input_file add_input_file;

static const char *add_path;
static const char *say_text;
static int say_level = -1;
static const char *fail_at = "";
static int use_v1;

struct claimed {
  const void *handle;
  const char *name;
  const void *view;
  int nsyms;
  struct ld_plugin_symbol syms[MAX_SYMS];
};
static struct claimed files[MAX_FILES];
static int nfiles;
static char pool[NAME_POOL];
static unsigned pool_used;

/* The compiler may call these for structure copies even when freestanding. */
__attribute__((visibility("hidden"))) void *memset(void *d, int c, unsigned long n) {
  unsigned char *p = d;
  while (n-- > 0) *p++ = (unsigned char)c;
  return d;
}
__attribute__((visibility("hidden"))) void *memcpy(void *d, const void *s, unsigned long n) {
  unsigned char *p = d;
  const unsigned char *q = s;
  while (n-- > 0) *p++ = *q++;
  return d;
}

static int same(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

/* The rest of `s` after `prefix`, or null. */
static const char *after(const char *s, const char *prefix) {
  while (*prefix != '\0')
    if (*s++ != *prefix++) return 0;
  return s;
}

static int has_magic(const char *view, long long size) {
  if (size < MAGIC_LEN) return 0;
  for (int i = 0; i < MAGIC_LEN; ++i)
    if (view[i] != MAGIC[i]) return 0;
  return 1;
}

/* Copies the word at *p (up to a blank or the end of the line) into the pool. */
static char *word(const char **p, const char *end) {
  while (*p < end && **p == ' ') ++*p;
  if (*p == end || **p == '\n') return 0;
  char *out = pool + pool_used;
  while (*p < end && **p != ' ' && **p != '\n' && pool_used + 1 < NAME_POOL)
    pool[pool_used++] = *(*p)++;
  pool[pool_used++] = '\0';
  return out;
}

static int parse(const char *text, long long size, struct claimed *c) {
  const char *p = text + MAGIC_LEN;
  const char *end = text + size;
  while (p < end && c->nsyms < MAX_SYMS) {
    const char *kind = word(&p, end);
    const char *name = kind != 0 ? word(&p, end) : 0;
    const char *key = name != 0 ? word(&p, end) : 0;
    while (p < end && *p++ != '\n') {
    }
    if (name == 0) continue;
    struct ld_plugin_symbol *s = &c->syms[c->nsyms++];
    s->name = (char *)name;
    s->version = 0;
    s->comdat_key = (char *)key;
    s->size = 0;
    s->visibility = LDPV_DEFAULT;
    s->resolution = LDPR_UNKNOWN;
    if (same(kind, "def")) s->def = LDPK_DEF;
    else if (same(kind, "hidden")) s->def = LDPK_DEF, s->visibility = LDPV_HIDDEN;
    else if (same(kind, "weakdef")) s->def = LDPK_WEAKDEF;
    else if (same(kind, "undef")) s->def = LDPK_UNDEF;
    else if (same(kind, "weakundef")) s->def = LDPK_WEAKUNDEF;
    else if (same(kind, "common")) s->def = LDPK_COMMON, s->size = 8;
    else return 0;
  }
  return 1;
}

static enum ld_plugin_status claim_file(const struct ld_plugin_input_file *file, int *claimed) {
  if (same(fail_at, "claim")) return LDPS_ERR;
  const void *view = 0;
  if (get_view(file->handle, &view) != LDPS_OK) {
    message(LDPL_INFO, "no view of %s", file->name);
    return LDPS_ERR;
  }
  if (!has_magic(view, file->filesize) || nfiles == MAX_FILES) return LDPS_OK;
  struct claimed *c = &files[nfiles];
  c->handle = file->handle;
  c->name = file->name;
  c->view = view;
  if (!parse(view, file->filesize, c)) return LDPS_ERR;
  if (add_symbols(file->handle, c->nsyms, c->syms) != LDPS_OK) return LDPS_ERR;
  message(LDPL_INFO, "claim %s at %lld size %lld", file->name, (long long)file->offset,
          (long long)file->filesize);
  ++nfiles;
  *claimed = 1;
  return LDPS_OK;
}

static enum ld_plugin_status all_symbols_read(void) {
  for (int i = 0; i < nfiles; ++i) {
    struct claimed *c = &files[i];
    const enum ld_plugin_status got =
        (use_v1 ? get_symbols_v1 : get_symbols_v2)(c->handle, c->nsyms, c->syms);
    if (got != LDPS_OK) message(LDPL_INFO, "get_symbols failed %d", got);
    for (int j = 0; j < c->nsyms; ++j)
      message(LDPL_INFO, "resolution %s %s %d", c->name, c->syms[j].name, c->syms[j].resolution);
    struct ld_plugin_input_file f;
    const void *view = 0;
    const int fs = get_input_file(c->handle, &f);
    const int vs = get_view(c->handle, &view);
    message(LDPL_INFO, "again %s %d %d same-view %d", f.name, fs, vs, view == c->view);
    release_input_file(c->handle);
  }
  if (say_text != 0) message(say_level, "%s %d %x %zu %lld", say_text, 42, 255, (unsigned long)7, -1LL);
  if (add_path != 0 && add_input_file(add_path) != LDPS_OK) return LDPS_ERR;
  return same(fail_at, "read") ? LDPS_ERR : LDPS_OK;
}

static enum ld_plugin_status cleanup(void) {
  message(LDPL_INFO, "cleanup %d", nfiles);
  nfiles = 0;
  return same(fail_at, "cleanup") ? LDPS_ERR : LDPS_OK;
}

enum ld_plugin_status onload(struct ld_plugin_tv *tv) {
  char tags[256];
  unsigned used = 0;
  for (const char *t = "tags"; *t != '\0'; ++t) tags[used++] = *t;
  for (struct ld_plugin_tv *p = tv; p->tv_tag != LDPT_NULL; ++p) {
    /* Tags are small numbers: two digits at most. */
    if (used + 4 < sizeof tags) {
      tags[used++] = ' ';
      if (p->tv_tag >= 10) tags[used++] = (char)('0' + p->tv_tag / 10);
      tags[used++] = (char)('0' + p->tv_tag % 10);
    }
    switch (p->tv_tag) {
      case LDPT_OPTION: {
        const char *o = p->tv_u.tv_string;
        const char *v;
        if ((v = after(o, "add=")) != 0) add_path = v;
        else if ((v = after(o, "fail=")) != 0) fail_at = v;
        else if (same(o, "v1")) use_v1 = 1;
        else if ((v = after(o, "say=")) != 0 && v[0] != '\0' && v[1] == ':')
          say_level = v[0] - '0', say_text = v + 2;
        break;
      }
      case LDPT_MESSAGE: message = p->tv_u.tv_message; break;
      case LDPT_REGISTER_CLAIM_FILE_HOOK: register_claim_file = p->tv_u.tv_register_claim_file; break;
      case LDPT_REGISTER_ALL_SYMBOLS_READ_HOOK:
        register_all_symbols_read = p->tv_u.tv_register_all_symbols_read;
        break;
      case LDPT_REGISTER_CLEANUP_HOOK: register_cleanup = p->tv_u.tv_register_cleanup; break;
      case LDPT_ADD_SYMBOLS: add_symbols = p->tv_u.tv_add_symbols; break;
      case LDPT_GET_SYMBOLS: get_symbols_v1 = p->tv_u.tv_get_symbols; break;
      case LDPT_GET_SYMBOLS_V2: get_symbols_v2 = p->tv_u.tv_get_symbols; break;
      case LDPT_GET_INPUT_FILE: get_input_file = p->tv_u.tv_get_input_file; break;
      case LDPT_RELEASE_INPUT_FILE: release_input_file = p->tv_u.tv_release_input_file; break;
      case LDPT_GET_VIEW: get_view = p->tv_u.tv_get_view; break;
      case LDPT_ADD_INPUT_FILE: add_input_file = p->tv_u.tv_add_input_file; break;
      default: break;
    }
  }
  tags[used] = '\0';
  message(LDPL_INFO, "%s", tags);
  register_claim_file(claim_file);
  register_all_symbols_read(all_symbols_read);
  register_cleanup(cleanup);
  return same(fail_at, "load") ? LDPS_ERR : LDPS_OK;
}
