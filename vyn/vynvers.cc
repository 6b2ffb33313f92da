// Version nodes, their patterns and the dynamic list.  Nodes and patterns
// live on the statement obstack, as long as the link.
#include "vynvers.h"

#include "quill/glob.h"
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "demangle.h"
#include "quill/alloc.h"
#include "vyn.h"
#include "vynemul.h"
#include "vynlang.h"
#include "vynmisc.h"

const char *vyngram_vers_current_lang = nullptr;
unsigned int version_index = 0;

namespace {

// The registered versions by name (the first of a name) and the link to
// fill after the last, so that a long chain of versions is registered and
// resolved in time linear in its length.
std::unordered_map<std::string_view, zel_elf_version_tree *> versions_by_name;
zel_elf_version_tree **versions_end = nullptr;

// The literal patterns of a head by text, open addressing over twice as
// many slots as there are literals.  A slot holds the first pattern of a
// text; the others of that text follow it in the head's list.
struct literal_table {
  std::size_t size;
  zel_elf_version_expr **slots;
};

std::size_t text_hash(const char *text) { return std::hash<std::string_view>{}(text); }

zel_elf_version_expr **table_slot(literal_table *table, const char *text) {
  std::size_t i = text_hash(text) % table->size;
  while (table->slots[i] != nullptr && std::strcmp(table->slots[i]->pattern, text) != 0)
    i = (i + 1) % table->size;
  return &table->slots[i];
}

// The pattern of the given text and language among a head's literals.
zel_elf_version_expr *find_literal(const zel_elf_version_expr_head *head, const char *text,
                                   unsigned int mask) {
  if (head->htab == nullptr) return nullptr;
  zel_elf_version_expr *e = *table_slot(static_cast<literal_table *>(head->htab), text);
  for (; e != nullptr && e->literal && std::strcmp(e->pattern, text) == 0; e = e->next)
    if (e->mask == mask) return e;
  return nullptr;
}

template <class T>
T *obstack_zeroed() {
  void *p = stat_alloc(sizeof(T));
  std::memset(p, 0, sizeof(T));
  return static_cast<T *>(p);
}

// A demangled form of `sym` for the caller to free, or null.
char *demangled(const char *sym, int options) {
  return zel_demangle(link_info.output_zel, sym, options);
}

// The name without what the target adds to it, demangling off.
char *c_form(const char *sym) {
  const demangling_styles saved = current_demangling_style;
  cplus_demangle_set_style(no_demangling);
  char *const form = demangled(sym, DEMANGLE_NO_OPTS);
  cplus_demangle_set_style(saved);
  return form;
}

unsigned int language_mask(const char *lang) {
  if (lang == nullptr || strcasecmp(lang, "C") == 0) return VERS_LANG_C;
  if (strcasecmp(lang, "C++") == 0) return VERS_LANG_CPLUS;
  if (strcasecmp(lang, "Java") == 0) return VERS_LANG_JAVA;
  einfo("%X%P: unknown language `%s' in version information\n", lang);
  return VERS_LANG_C;
}

// The text of a pattern written without the literal flag: wildcards keep
// it as written; a literal has its escapes removed.
const char *examine_pattern(const char *text, bool *literal) {
  bool escaped = false;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\\' && p[1] != '\0') {
      escaped = true;
      ++p;
    } else if (*p == '*' || *p == '?' || *p == '[') {
      *literal = false;
      return text;
    }
  }
  *literal = true;
  if (!escaped) return text;
  char *const out = static_cast<char *>(stat_alloc(std::strlen(text) + 1));
  char *q = out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\\' && p[1] != '\0') ++p;
    *q++ = *p;
  }
  *q = '\0';
  return out;
}

// How many registered nodes hold each pattern (its text and language)
// among their globals [0] or locals [1], literals [0] and wildcards [1]
// apart, so that a new node's patterns are checked against all of them at
// once.
std::unordered_map<std::string, unsigned int> registered_patterns[2][2];

std::string pattern_key(const zel_elf_version_expr *e) {
  std::string key = e->pattern;
  key += '\0';
  key += std::to_string(e->mask);
  return key;
}

// A literal pattern is compared with the other heads' literals, a wildcard
// with their wildcards.
void check_duplicates(const zel_elf_version_expr_head *mine, bool mine_global) {
  const auto &other = registered_patterns[mine_global ? 1 : 0];
  for (const zel_elf_version_expr *e = mine->list; e != nullptr; e = e->next) {
    if (e->pattern == nullptr) continue;
    const auto &table = other[e->literal ? 0 : 1];
    const auto it = table.find(pattern_key(e));
    for (unsigned int n = it == table.end() ? 0 : it->second; n > 0; --n)
      einfo("%X%P: duplicate expression `%s' in version information\n", e->pattern);
  }
}

// Counts the node's patterns of one head, each text and language once.
void register_patterns(const zel_elf_version_expr_head *head, bool global) {
  auto &tables = registered_patterns[global ? 0 : 1];
  std::unordered_set<std::string> seen;
  for (const zel_elf_version_expr *e = head->list; e != nullptr; e = e->next) {
    if (e->pattern == nullptr || (e->literal && head->htab == nullptr)) continue;
    std::string key = pattern_key(e);
    const int kind = e->literal ? 0 : 1;
    if (seen.insert(std::to_string(kind) + key).second) ++tables[kind][key];
  }
}

zel_elf_version_expr *last_of(zel_elf_version_expr *list) {
  while (list->next != nullptr) list = list->next;
  return list;
}

}  // namespace

zel_elf_version_expr *lang_new_vers_pattern(zel_elf_version_expr *orig, const char *text,
                                            const char *lang, bool literal_p) {
  auto *const ret = obstack_zeroed<zel_elf_version_expr>();
  ret->next = orig;
  bool literal = literal_p && text != nullptr;
  ret->pattern = text != nullptr && !literal_p ? examine_pattern(text, &literal) : text;
  ret->literal = literal;
  ret->symver = 0;
  ret->script = 0;
  ret->mask = language_mask(lang);
  return vynemul_new_vers_pattern(ret);
}

zel_elf_version_tree *lang_new_vers_node(zel_elf_version_expr *globals,
                                         zel_elf_version_expr *locals) {
  auto *const ret = obstack_zeroed<zel_elf_version_tree>();
  ret->globals.list = globals;
  ret->locals.list = locals;
  ret->match = lang_vers_match;
  ret->name_indx = ~0u;
  return ret;
}

void lang_finalize_version_expr_head(zel_elf_version_expr_head *head) {
  unsigned int mask = 0;
  std::size_t literals = 0;
  for (const zel_elf_version_expr *e = head->list; e != nullptr; e = e->next) {
    mask |= e->mask;
    if (e->literal) ++literals;
  }
  head->mask = mask;
  if (literals == 0) {
    head->htab = nullptr;
    head->remaining = head->list;
    return;
  }

  auto *const table = obstack_zeroed<literal_table>();
  table->size = 2 * literals;
  table->slots = static_cast<zel_elf_version_expr **>(
      stat_alloc(table->size * sizeof(zel_elf_version_expr *)));
  std::memset(table->slots, 0, table->size * sizeof(zel_elf_version_expr *));
  head->htab = table;

  // Literals in list order, each text's patterns together, then the
  // wildcards in their order.
  zel_elf_version_expr *literal_list = nullptr, **literal_tail = &literal_list;
  zel_elf_version_expr *wild_list = nullptr, **wild_tail = &wild_list;
  for (zel_elf_version_expr *e = head->list, *next; e != nullptr; e = next) {
    next = e->next;
    e->next = nullptr;
    if (!e->literal) {
      *wild_tail = e;
      wild_tail = &e->next;
      continue;
    }
    zel_elf_version_expr **const slot = table_slot(table, e->pattern);
    if (*slot == nullptr) {
      *slot = e;
      *literal_tail = e;
      literal_tail = &e->next;
      continue;
    }
    zel_elf_version_expr *last = nullptr;
    bool duplicate = false;
    for (zel_elf_version_expr *o = *slot;
         o != nullptr && o->literal && std::strcmp(o->pattern, e->pattern) == 0; o = o->next) {
      if (o->mask == e->mask) {
        duplicate = true;
        break;
      }
      last = o;
    }
    if (duplicate) continue;
    e->next = last->next;
    last->next = e;
    if (literal_tail == &last->next) literal_tail = &e->next;
  }
  *literal_tail = wild_list;
  head->list = literal_list;
  head->remaining = wild_list;
}

zel_elf_version_expr *lang_vers_match(zel_elf_version_expr_head *head,
                                      zel_elf_version_expr *prev, const char *sym) {
  char *const c_alloc = c_form(sym);
  char *const cxx_alloc =
      (head->mask & VERS_LANG_CPLUS) != 0 ? demangled(sym, DEMANGLE_PARAMS | DEMANGLE_ANSI) : nullptr;
  char *const java_alloc =
      (head->mask & VERS_LANG_JAVA) != 0 ? demangled(sym, DEMANGLE_JAVA) : nullptr;
  const char *const c_sym = c_alloc != nullptr ? c_alloc : sym;
  const char *const cxx_sym = cxx_alloc != nullptr ? cxx_alloc : sym;
  const char *const java_sym = java_alloc != nullptr ? java_alloc : sym;

  zel_elf_version_expr *expr = nullptr;
  if (head->htab != nullptr && (prev == nullptr || prev->literal)) {
    // Each language's literals once, in the order C, C++, Java, resuming
    // after the language of the previous match.
    const unsigned int after = prev != nullptr ? prev->mask : 0;
    const struct {
      unsigned int mask;
      const char *form;
    } langs[] = {{VERS_LANG_C, c_sym}, {VERS_LANG_CPLUS, cxx_sym}, {VERS_LANG_JAVA, java_sym}};
    for (const auto &l : langs) {
      if (l.mask <= after || (head->mask & l.mask) == 0) continue;
      expr = find_literal(head, l.form, l.mask);
      if (expr != nullptr) break;
    }
  }
  if (expr == nullptr) {
    zel_elf_version_expr *e =
        prev == nullptr || prev->literal ? head->remaining : prev->next;
    for (; e != nullptr; e = e->next) {
      if (e->pattern == nullptr) continue;
      if (e->pattern[0] == '*' && e->pattern[1] == '\0') break;
      const char *const form = e->mask == VERS_LANG_CPLUS  ? cxx_sym
                               : e->mask == VERS_LANG_JAVA ? java_sym
                                                           : c_sym;
      if (glob_match(e->pattern, form)) break;
    }
    expr = e;
  }
  std::free(c_alloc);
  std::free(cxx_alloc);
  std::free(java_alloc);
  return expr;
}

void lang_register_vers_node(const char *name, zel_elf_version_tree *version,
                             zel_elf_version_deps *deps) {
  if (name == nullptr) name = "";
  if (link_info.version_info != nullptr &&
      (name[0] == '\0' || link_info.version_info->name[0] == '\0')) {
    einfo("%X%P: anonymous version tag cannot be combined with other version tags\n");
    return;
  }
  if (versions_by_name.count(name) != 0) einfo("%X%P: duplicate version tag `%s'\n", name);

  lang_finalize_version_expr_head(&version->globals);
  lang_finalize_version_expr_head(&version->locals);
  check_duplicates(&version->globals, true);
  check_duplicates(&version->locals, false);

  version->deps = deps;
  version->name = name;
  version->vernum = name[0] != '\0' ? ++version_index : 0;
  versions_by_name.emplace(name, version);
  register_patterns(&version->globals, true);
  register_patterns(&version->locals, false);
  zel_elf_version_tree **pp = versions_end != nullptr ? versions_end : &link_info.version_info;
  while (*pp != nullptr) pp = &(*pp)->next;
  *pp = version;
  versions_end = &version->next;
}

zel_elf_version_deps *lang_add_vers_depend(zel_elf_version_deps *list, const char *name) {
  auto *const ret = obstack_zeroed<zel_elf_version_deps>();
  ret->next = list;
  if (const auto it = versions_by_name.find(name); it != versions_by_name.end()) {
    ret->version_needed = it->second;
    return ret;
  }
  einfo("%X%P: unable to find version dependency `%s'\n", name);
  ret->version_needed = nullptr;
  return ret;
}

void lang_append_dynamic_list(zel_elf_version_expr *dynamic) {
  if (dynamic == nullptr) return;
  if (link_info.dynamic_list != nullptr) {
    last_of(dynamic)->next = link_info.dynamic_list->head.list;
    link_info.dynamic_list->head.list = dynamic;
    return;
  }
  auto *const d = obstack_zeroed<zel_elf_dynamic_list>();
  d->head.list = dynamic;
  d->match = lang_vers_match;
  link_info.dynamic_list = d;
}

namespace {
void append_cplus_wildcards(const char *const (&texts)[2]) {
  zel_elf_version_expr *dynamic = nullptr;
  for (const char *text : texts) dynamic = lang_new_vers_pattern(dynamic, text, "C++", false);
  lang_append_dynamic_list(dynamic);
}
}  // namespace

void lang_append_dynamic_list_cpp_typeinfo() {
  static const char *const texts[2] = {"typeinfo name for*", "typeinfo for*"};
  append_cplus_wildcards(texts);
}

void lang_append_dynamic_list_cpp_new() {
  static const char *const texts[2] = {"operator new*", "operator delete*"};
  append_cplus_wildcards(texts);
}

void lang_do_version_exports_section() {
  zel_elf_version_expr *greg = nullptr;
  for (lang_statement_union_type *f = file_chain.head; f != nullptr; f = f->input_statement.next) {
    zel *const input = f->input_statement.the_zel;
    if (input == nullptr) continue;
    asection *const sec = zel_get_section_by_name(input, ".exports");
    if (sec == nullptr) continue;
    const std::size_t len = sec->size;
    // One byte more than the section, always NUL: the last string need
    // not be terminated in the file.  The patterns point into it.
    char *const contents = static_cast<char *>(xmalloc(len + 1));
    if (!zel_get_section_contents(input, sec, contents, 0, len)) {
      einfo("%X%P: unable to read .exports section contents\n", sec);
      std::free(contents);
    } else {
      contents[len] = '\0';
      for (const char *p = contents; p < contents + len; p += std::strlen(p) + 1)
        greg = lang_new_vers_pattern(greg, p, nullptr, false);
    }
    sec->flags |= EXCLUDE | KEEP;
  }
  zel_elf_version_expr *const lreg = lang_new_vers_pattern(nullptr, "*", nullptr, false);
  lang_register_vers_node(command_line.version_exports_section, lang_new_vers_node(greg, lreg),
                          nullptr);
}

void lang_forget_versions() {
  link_info.version_info = nullptr;
  versions_by_name.clear();
  for (auto &by_head : registered_patterns)
    for (auto &table : by_head) table.clear();
  versions_end = nullptr;
  link_info.dynamic_list = nullptr;
  version_index = 0;
  vyngram_vers_current_lang = nullptr;
}

void lang_vyn_feature(char *text) {
  // Words separated by commas and blanks.
  for (char *p = text; *p != '\0';) {
    while (*p != '\0' && (std::strchr(", \t\n\r\f\v", *p) != nullptr)) ++p;
    if (*p == '\0') break;
    char *q = p;
    while (*q != '\0' && std::strchr(", \t\n\r\f\v", *q) == nullptr) ++q;
    const char saved = *q;
    *q = '\0';
    if (strcasecmp(p, "SANE_EXPR") == 0)
      config.sane_expr = true;
    else
      einfo("%X%P: unknown feature `%s'\n", p);
    *q = saved;
    p = q;
  }
}
