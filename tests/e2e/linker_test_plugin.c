/* A linker plug-in for the linkers' end-to-end tests.  It claims files that
 * begin with the line "MORVANE-IR" and describes one symbol for each later
 * line "<kind> <name>" (kind: def, weakdef, undef, weakundef, common).  Once
 * all symbols are read it reports their resolutions, reads each claimed file
 * again, and adds the object and library its options name.  With "order=P"
 * it collects the sections whose names start with P from the ELF objects it
 * is offered and asks for them in the reverse order.  With "misuse" it also
 * breaks the interface's rules once all symbols are read, and logs what each
 * broken call answered.  Everything it sees goes to the file named by "log=". */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "plugin-api.h"

#define MAGIC "MORVANE-IR\n"
#define MAX_FILES 8
#define MAX_SYMS 16
#define MAX_ORDER 16

static ld_plugin_message message;
static ld_plugin_register_claim_file register_claim_file;
static ld_plugin_register_all_symbols_read register_all_symbols_read;
static ld_plugin_register_cleanup register_cleanup;
static ld_plugin_add_symbols add_symbols;
static ld_plugin_get_symbols get_symbols_v2;
static ld_plugin_get_symbols get_symbols_v1;
static ld_plugin_get_input_file get_input_file;
static ld_plugin_release_input_file release_input_file;
static ld_plugin_get_view get_view;
static ld_plugin_add_input_file add_input_file;
static ld_plugin_add_input_library add_input_library;
static ld_plugin_set_extra_library_path set_extra_library_path;
static ld_plugin_get_input_section_count get_input_section_count;
static ld_plugin_get_input_section_type get_input_section_type;
static ld_plugin_get_input_section_name get_input_section_name;
static ld_plugin_get_input_section_contents get_input_section_contents;
static ld_plugin_get_input_section_size get_input_section_size;
static ld_plugin_get_input_section_alignment get_input_section_alignment;
static ld_plugin_update_section_order update_section_order;
static ld_plugin_allow_section_ordering allow_section_ordering;
static ld_plugin_unique_segment_for_sections unique_segment_for_sections;

static const char *log_name;
static const char *add_file;
static const char *add_lib;
static const char *lib_dir;
static const char *order_prefix;
static const char *message_text;
static int message_level = -1;
static int misuse;

struct claimed {
  const void *handle;
  int nsyms;
  struct ld_plugin_symbol syms[MAX_SYMS];
};
static struct claimed files[MAX_FILES];
static int nfiles;
static struct ld_plugin_section order[MAX_ORDER];
static int norder;

static void logf_(const char *format, ...) {
  if (log_name == NULL) return;
  FILE *f = fopen(log_name, "a");
  if (f == NULL) return;
  va_list args;
  va_start(args, format);
  vfprintf(f, format, args);
  va_end(args);
  fputc('\n', f);
  fclose(f);
}

static int starts_with(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

static int kind_of(const char *word) {
  static const char *const kinds[] = {"def", "weakdef", "undef", "weakundef", "common"};
  for (int i = 0; i < 5; ++i)
    if (strcmp(word, kinds[i]) == 0) return i;
  return -1;
}

/* The symbols of one claimed file, from its text. */
static int parse_symbols(const char *text, size_t size, struct claimed *c) {
  const char *p = text + strlen(MAGIC);
  const char *end = text + size;
  while (p < end && c->nsyms < MAX_SYMS) {
    const char *nl = memchr(p, '\n', (size_t)(end - p));
    if (nl == NULL) nl = end;
    char line[128];
    size_t len = (size_t)(nl - p);
    if (len >= sizeof line) len = sizeof line - 1;
    memcpy(line, p, len);
    line[len] = '\0';
    p = nl + 1;
    char word[32], name[96];
    if (sscanf(line, "%31s %95s", word, name) != 2) continue;
    const int kind = kind_of(word);
    if (kind < 0) return 0;
    struct ld_plugin_symbol *s = &c->syms[c->nsyms++];
    memset(s, 0, sizeof *s);
    s->name = strdup(name);
    s->def = kind;
    s->visibility = LDPV_DEFAULT;
    s->size = kind == LDPK_COMMON ? 8 : 0;
  }
  return 1;
}

/* The sections of an offered ELF object, queried one by one. */
static void look_at_sections(const struct ld_plugin_input_file *file) {
  unsigned int count = 0;
  if (get_input_section_count(file->handle, &count) != LDPS_OK) {
    logf_("count failed %s", file->name);
    return;
  }
  for (unsigned int i = 1; i < count; ++i) {
    struct ld_plugin_section s = {file->handle, i};
    unsigned int type = 0, align = 0;
    uint64_t size = 0;
    char *name = NULL;
    const unsigned char *contents = NULL;
    size_t len = 0;
    if (get_input_section_type(s, &type) != LDPS_OK || get_input_section_name(s, &name) != LDPS_OK ||
        get_input_section_size(s, &size) != LDPS_OK ||
        get_input_section_alignment(s, &align) != LDPS_OK ||
        get_input_section_contents(s, &contents, &len) != LDPS_OK) {
      logf_("query failed %s %u", file->name, i);
      free(name);
      return;
    }
    if (type != 8 /* no bits */ && len != size) logf_("size mismatch %s", name);
    if (order_prefix != NULL && starts_with(name, order_prefix) && norder < MAX_ORDER) {
      order[norder++] = s;
      /* The first byte of a function body is an instruction, never 0 here. */
      logf_("section %s type %u align %u size %llu first %s", name, type, align,
            (unsigned long long)size, len > 0 && contents[0] != 0 ? "set" : "zero");
    }
    free(name);
  }
}

static enum ld_plugin_status claim_file(const struct ld_plugin_input_file *file, int *claimed) {
  const void *view = NULL;
  if (get_view(file->handle, &view) != LDPS_OK) return LDPS_ERR;
  const size_t magic_len = strlen(MAGIC);
  if ((size_t)file->filesize < magic_len || memcmp(view, MAGIC, magic_len) != 0) {
    if (get_input_section_count != NULL && file->filesize > 4 && memcmp(view, "\177ELF", 4) == 0)
      look_at_sections(file);
    return LDPS_OK;
  }
  if (nfiles == MAX_FILES) return LDPS_ERR;
  /* The descriptor shows the same bytes as the view. */
  char head[sizeof MAGIC];
  const ssize_t got = pread(file->fd, head, magic_len, file->offset);
  logf_("claim %s at %lld size %lld fd-agrees %d", strrchr(file->name, '/') ? strrchr(file->name, '/') + 1 : file->name,
        (long long)file->offset, (long long)file->filesize,
        got == (ssize_t)magic_len && memcmp(head, MAGIC, magic_len) == 0);
  struct claimed *c = &files[nfiles];
  memset(c, 0, sizeof *c);
  c->handle = file->handle;
  if (!parse_symbols(view, (size_t)file->filesize, c)) return LDPS_ERR;
  /* Misuse first: each of these must be refused and change nothing. */
  struct ld_plugin_symbol one = c->syms[0];
  const int other = add_symbols((char *)file->handle + 1, 1, &one);
  const int negative = add_symbols(file->handle, -1, c->syms);
  if (add_symbols(file->handle, c->nsyms, c->syms) != LDPS_OK) return LDPS_ERR;
  const int twice = add_symbols(file->handle, c->nsyms, c->syms);
  unsigned int count;
  const int claimed_count =
      get_input_section_count != NULL ? get_input_section_count(file->handle, &count) : -1;
  logf_("refused other %d negative %d twice %d count %d", other, negative, twice, claimed_count);
  ++nfiles;
  *claimed = 1;
  return LDPS_OK;
}

static const char *resolution_name(int r) {
  static const char *const names[] = {"UNKNOWN", "UNDEF", "PREVAILING_DEF", "PREVAILING_DEF_IRONLY",
                                      "PREEMPTED_REG", "PREEMPTED_IR", "RESOLVED_IR",
                                      "RESOLVED_EXEC", "RESOLVED_DYN",
                                      "PREVAILING_DEF_IRONLY_EXP"};
  return r >= 0 && r <= 9 ? names[r] : "?";
}

static enum ld_plugin_status all_symbols_read(void) {
  for (int i = 0; i < nfiles; ++i) {
    struct claimed *c = &files[i];
    if (get_symbols_v2(c->handle, c->nsyms, c->syms) != LDPS_OK) logf_("get_symbols failed");
    for (int j = 0; j < c->nsyms; ++j)
      logf_("resolution %s %s", c->syms[j].name, resolution_name(c->syms[j].resolution));
    if (get_symbols_v1(c->handle, c->nsyms + 1, c->syms) != LDPS_NO_SYMS)
      logf_("too many symbols answered");
    struct ld_plugin_input_file f;
    if (get_input_file(c->handle, &f) != LDPS_OK) {
      logf_("get_input_file failed");
      continue;
    }
    if (misuse) {
      /* A unique segment nobody allowed and a file asked for while it is
       * still held. */
      struct ld_plugin_section any = {c->handle, 1};
      struct ld_plugin_input_file again;
      logf_("misuse unique %d held %d",
            unique_segment_for_sections != NULL
                ? unique_segment_for_sections(".unique", 0, 1, &any, 1) : -1,
            get_input_file(c->handle, &again));
    }
    const void *view = NULL;
    const int vs = get_view(c->handle, &view);
    logf_("reread %d %d", vs, vs == LDPS_OK && memcmp(view, MAGIC, strlen(MAGIC)) == 0);
    release_input_file(c->handle);
  }
  unsigned int count;
  if (nfiles > 0)
    logf_("late count %d bad handle %d",
          get_input_section_count != NULL ? get_input_section_count(files[0].handle, &count) : -1,
          get_symbols_v2((const void *)(uintptr_t)4096, 0, NULL));
  if (message_text != NULL) message(message_level, "%s %d %x %zu", message_text, 42, 255, (size_t)7);
  if (lib_dir != NULL) set_extra_library_path(lib_dir);
  if (add_file != NULL) add_input_file(add_file);
  if (add_lib != NULL) add_input_library(add_lib);
  if (norder > 0) {
    struct ld_plugin_section reversed[MAX_ORDER];
    for (int i = 0; i < norder; ++i) reversed[i] = order[norder - 1 - i];
    logf_("order %d", update_section_order(reversed, (unsigned int)norder));
  }
  return LDPS_OK;
}

static enum ld_plugin_status cleanup(void) {
  logf_("cleanup");
  for (int i = 0; i < nfiles; ++i)
    for (int j = 0; j < files[i].nsyms; ++j) free(files[i].syms[j].name);
  nfiles = 0;
  return LDPS_OK;
}

enum ld_plugin_status onload(struct ld_plugin_tv *tv) {
  char tags[512] = "tags";
  for (struct ld_plugin_tv *p = tv; p->tv_tag != LDPT_NULL; ++p) {
    const size_t used = strlen(tags);
    snprintf(tags + used, sizeof tags - used, " %d", (int)p->tv_tag);
    switch (p->tv_tag) {
      case LDPT_OPTION: {
        const char *o = p->tv_u.tv_string;
        if (starts_with(o, "log=")) log_name = o + 4;
        else if (starts_with(o, "add=")) add_file = o + 4;
        else if (starts_with(o, "lib=")) add_lib = o + 4;
        else if (starts_with(o, "libdir=")) lib_dir = o + 7;
        else if (starts_with(o, "order=")) order_prefix = o + 6;
        else if (strcmp(o, "misuse") == 0) misuse = 1;
        else if (starts_with(o, "message=") && o[8] != '\0' && o[9] == ':') {
          message_level = o[8] - '0';
          message_text = o + 10;
        }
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
      case LDPT_ADD_INPUT_LIBRARY: add_input_library = p->tv_u.tv_add_input_library; break;
      case LDPT_SET_EXTRA_LIBRARY_PATH:
        set_extra_library_path = p->tv_u.tv_set_extra_library_path;
        break;
      case LDPT_GET_INPUT_SECTION_COUNT:
        get_input_section_count = p->tv_u.tv_get_input_section_count;
        break;
      case LDPT_GET_INPUT_SECTION_TYPE: get_input_section_type = p->tv_u.tv_get_input_section_type; break;
      case LDPT_GET_INPUT_SECTION_NAME: get_input_section_name = p->tv_u.tv_get_input_section_name; break;
      case LDPT_GET_INPUT_SECTION_CONTENTS:
        get_input_section_contents = p->tv_u.tv_get_input_section_contents;
        break;
      case LDPT_GET_INPUT_SECTION_SIZE: get_input_section_size = p->tv_u.tv_get_input_section_size; break;
      case LDPT_GET_INPUT_SECTION_ALIGNMENT:
        get_input_section_alignment = p->tv_u.tv_get_input_section_alignment;
        break;
      case LDPT_UPDATE_SECTION_ORDER: update_section_order = p->tv_u.tv_update_section_order; break;
      case LDPT_ALLOW_SECTION_ORDERING: allow_section_ordering = p->tv_u.tv_allow_section_ordering; break;
      case LDPT_UNIQUE_SEGMENT_FOR_SECTIONS:
        unique_segment_for_sections = p->tv_u.tv_unique_segment_for_sections;
        break;
      default: break;
    }
  }
  /* Options may come after the callbacks: the log starts once all are read. */
  for (struct ld_plugin_tv *p = tv; p->tv_tag != LDPT_NULL; ++p) {
    if (p->tv_tag == LDPT_OUTPUT_NAME) logf_("output %s", p->tv_u.tv_string);
    if (p->tv_tag == LDPT_LINKER_OUTPUT) logf_("kind %d", p->tv_u.tv_val);
  }
  logf_("%s", tags);
  register_claim_file(claim_file);
  register_all_symbols_read(all_symbols_read);
  register_cleanup(cleanup);
  /* Section queries are the fast linker's alone. */
  if (order_prefix != NULL && allow_section_ordering != NULL) allow_section_ordering();
  return LDPS_OK;
}
