// The macro processor: collecting `.macro`, `.rept`, `.irp` and `.irpc`
// bodies up to their end directive, the table of defined macros, binding an
// invocation's arguments to the parameters and expanding the body text.
// Three syntax modes change the rules: standard, alternate and MRI.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "as.h"
#include "quill/alloc.h"

enum formal_type { FORMAL_OPTIONAL = 0, FORMAL_REQUIRED = 1, FORMAL_VARARG = 2 };

// One parameter of a macro, a local of its body, or the model parameter of
// `.irp`/`.irpc`.
struct formal_struct {
  formal_struct *next;
  sb name;
  sb def;     // the default value
  sb actual;  // the value bound at invocation
  int index;  // position among the parameters; negative for the kinds below
  formal_type type;
};
typedef formal_struct formal_entry;

// Indexes of parameters that are not positional.
constexpr int QUAL_INDEX = -1;   // the MRI qualifier
constexpr int NARG_INDEX = -2;   // the MRI argument count
constexpr int LOCAL_INDEX = -3;  // a LOCAL of the body

struct macro_entry {
  sb sub;  // the body, each line with its terminator
  int formal_count;
  formal_entry *formals;
  hash_control *formal_hash;
  char *name;  // lower case
  const char *file;
  unsigned int line;
};

hash_control *macro_hash;
int macro_defined;

static int macro_alternate;
static int macro_mri;
static int macro_strip_at;
static int (*macro_expr_callback)(const char *, size_t, sb *, offsetT *);
static int macro_number;  // completed expansions: the value of \@
static int local_count;   // the run-wide counter of generated local names

static const char narg_name[] = "$NARG";

static bool is_white(char c) { return c == ' ' || c == '\t'; }

// The characters that end an argument of the "base letter" form.
static bool is_separator(char c) {
  switch (c) {
    case ' ': case '\t': case ',': case '"': case ';': case '(': case ')':
      return true;
    case '<': case '>':
      return macro_alternate || macro_mri;
    default:
      return false;
  }
}

hash_control *macro_init(int alternate, int mri, int strip_at,
                         int (*exp)(const char *, size_t, sb *, offsetT *)) {
  macro_hash = hash_new();
  macro_defined = 0;
  macro_alternate = alternate;
  macro_mri = mri;
  macro_strip_at = strip_at;
  macro_expr_callback = exp;
  return macro_hash;
}

void macro_set_alternate(int alternate) { macro_alternate = alternate; }

void macro_mri_mode(int mri) { macro_mri = mri; }

static bool word_at(const sb *buf, size_t i, const char *word, size_t len) {
  if (i + len > buf->len || strncasecmp(buf->ptr + i, word, len) != 0) return false;
  // The word must end there.
  return i + len >= buf->len || !(is_part_of_name(buf->ptr[i + len]) || is_name_ender(buf->ptr[i + len]));
}

// After a name at I (a name beginner, name characters, an optional ender).
static size_t skip_name(const sb *buf, size_t i) {
  if (i < buf->len && is_name_beginner(buf->ptr[i])) {
    ++i;
    while (i < buf->len && is_part_of_name(buf->ptr[i])) ++i;
    if (i < buf->len && is_name_ender(buf->ptr[i])) ++i;
  }
  return i;
}

int buffer_and_nest(const char *from, const char *to, sb *ptr, size_t (*get_line)(sb *)) {
  static const char *const repeat_words[] = {"IRPC", "IRP", "IREPC", "IREP", "REPT", "REP"};
  const size_t to_len = std::strlen(to);
  int depth = 1;
  size_t line_start = ptr->len;
  size_t more = get_line(ptr);

  while (more != 0) {
    // Skip leading blanks and any labels, to the first directive.
    size_t i = sb_skip_white(line_start, ptr);
    for (;;) {
      size_t end = skip_name(ptr, i);
      if (end == i) break;
      size_t after = sb_skip_white(end, ptr);
      if (after >= ptr->len || ptr->ptr[after] != ':') break;  // not a label
      i = sb_skip_white(after + 1, ptr);
    }

    if (i < ptr->len && (ptr->ptr[i] == '.' || macro_mri)) {
      if (ptr->ptr[i] == '.') ++i;
      size_t from_len = 0;
      bool starts = false;
      if (from != nullptr) {
        from_len = std::strlen(from);
        starts = word_at(ptr, i, from, from_len);
      } else {
        for (const char *word : repeat_words) {
          from_len = std::strlen(word);
          if (i + from_len <= ptr->len && strncasecmp(ptr->ptr + i, word, from_len) == 0) {
            starts = word_at(ptr, i, word, from_len);
            break;
          }
        }
      }
      if (starts) ++depth;
      if (word_at(ptr, i, to, to_len)) {
        if (--depth == 0) {
          ptr->len = line_start;
          break;
        }
      }
      if (word_at(ptr, i, "linefile", 8)) {
        // Carry out the line marker now, and keep it out of the body.
        char *saved_pointer = input_line_pointer;
        sb_add_char(ptr, '\n');
        sb_terminate(ptr);
        input_line_pointer = ptr->ptr + i + 8;
        s_app_line(0);
        input_line_pointer = saved_pointer;
        ptr->len = line_start;
        more = get_line(ptr);
        continue;
      }
    }

    sb_add_char(ptr, more);
    line_start = ptr->len;
    more = get_line(ptr);
  }
  return depth == 0;
}

// Appends the name at IDX to NAME; the position after it.
static size_t get_token(size_t idx, sb *in, sb *name) {
  size_t end = skip_name(in, idx);
  sb_add_buffer(name, in->ptr + idx, end - idx);
  return end;
}

// Quoted strings, one after the other: <...> (alternate or MRI mode), "..."
// and (alternate mode) '...'; the quotes are dropped.
static size_t getstring(size_t idx, sb *in, sb *acc) {
  while (idx < in->len &&
         (in->ptr[idx] == '"' || (in->ptr[idx] == '<' && (macro_alternate || macro_mri)) ||
          (in->ptr[idx] == '\'' && macro_alternate))) {
    if (in->ptr[idx] == '<') {
      int nest = 0;
      ++idx;
      while (idx < in->len && (in->ptr[idx] != '>' || nest != 0)) {
        if (in->ptr[idx] == '!') {
          ++idx;
          if (idx < in->len) sb_add_char(acc, in->ptr[idx++]);
          continue;
        }
        if (in->ptr[idx] == '>') --nest;
        if (in->ptr[idx] == '<') ++nest;
        sb_add_char(acc, in->ptr[idx++]);
      }
      if (idx < in->len) ++idx;  // the closing '>'
    } else {
      const char quote = in->ptr[idx++];
      int backslashes = 0;
      while (idx < in->len) {
        const char c = in->ptr[idx];
        if (macro_alternate && c == '!') {
          ++idx;
          if (idx < in->len) sb_add_char(acc, in->ptr[idx++]);
          backslashes = 0;
          continue;
        }
        if (c == quote && backslashes % 2 == 0) {
          ++idx;
          if (idx < in->len && in->ptr[idx] == quote) {
            // A doubled quote stands for one.
            sb_add_char(acc, quote);
            ++idx;
            backslashes = 0;
            continue;
          }
          break;
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
        sb_add_char(acc, c);
        ++idx;
      }
    }
  }
  return idx;
}

// One argument at IDX into OUT (reset first); the position after it.
static size_t get_any_string(size_t idx, sb *in, sb *out) {
  sb_reset(out);
  idx = sb_skip_white(idx, in);
  if (idx >= in->len) return idx;

  const char c = in->ptr[idx];
  if (in->len > idx + 2 && in->ptr[idx + 1] == '\'' && std::strchr("bBqQhHdD", c) != nullptr) {
    while (idx < in->len && !is_separator(in->ptr[idx])) sb_add_char(out, in->ptr[idx++]);
  } else if (c == '%' && macro_alternate) {
    offsetT value = 0;
    idx = macro_expr_callback("% operator needs absolute expression", idx + 1, in, &value);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", (long long)value);
    sb_add_string(out, buf);
  } else if (c == '"' || ((macro_alternate || macro_mri) && c == '<') ||
             (macro_alternate && c == '\'')) {
    if (macro_alternate && c != '<') {
      sb_add_char(out, '"');
      idx = getstring(idx, in, out);
      sb_add_char(out, '"');
    } else {
      idx = getstring(idx, in, out);
    }
  } else {
    int depth = 0;
    while (idx < in->len) {
      const char ch = in->ptr[idx];
      if ((is_white(ch) && depth == 0) || ch == ',' ||
          (ch == '<' && (macro_alternate || macro_mri)))
        break;
      if (ch == '"' || ch == '\'') {
        sb_add_char(out, in->ptr[idx++]);
        while (idx < in->len && in->ptr[idx] != ch) sb_add_char(out, in->ptr[idx++]);
        if (idx >= in->len) return idx;
      } else if (ch == '(' || ch == '[') {
        ++depth;
      } else if ((ch == ')' || ch == ']') && depth > 0) {
        --depth;
      }
      sb_add_char(out, in->ptr[idx++]);
    }
  }
  return idx;
}

static formal_entry *new_formal(void) {
  formal_entry *formal = static_cast<formal_entry *>(xmalloc(sizeof *formal));
  sb_new(&formal->name);
  sb_new(&formal->def);
  sb_new(&formal->actual);
  formal->next = nullptr;
  formal->index = 0;
  formal->type = FORMAL_OPTIONAL;
  return formal;
}

static void del_formal(formal_entry *formal) {
  sb_kill(&formal->actual);
  sb_kill(&formal->def);
  sb_kill(&formal->name);
  std::free(formal);
}

static void free_macro(macro_entry *macro) {
  for (formal_entry *formal = macro->formals; formal != nullptr;) {
    formal_entry *next = formal->next;
    del_formal(formal);
    formal = next;
  }
  hash_die(macro->formal_hash);
  sb_kill(&macro->sub);
  std::free(macro->name);
  std::free(macro);
}

// The parameter list of a definition.
static size_t do_formals(macro_entry *macro, size_t idx, sb *in) {
  formal_entry **tail = &macro->formals;
  while (*tail != nullptr) tail = &(*tail)->next;

  idx = sb_skip_white(idx, in);
  while (idx < in->len) {
    formal_entry *formal = new_formal();
    idx = get_token(idx, in, &formal->name);
    if (formal->name.len == 0) {
      if (macro->formal_count != 0) --idx;
      del_formal(formal);
      break;
    }
    idx = sb_skip_white(idx, in);
    const char *name = sb_terminate(&formal->name);

    if (!macro_mri && idx < in->len && in->ptr[idx] == ':' &&
        (!is_name_beginner(':') || idx + 1 >= in->len || !is_part_of_name(in->ptr[idx + 1]))) {
      sb qualifier;
      sb_new(&qualifier);
      idx = get_token(sb_skip_white(idx + 1, in), in, &qualifier);
      sb_terminate(&qualifier);
      if (qualifier.len == 0)
        drob_bad_where(macro->file, macro->line,
                       "Missing parameter qualifier for `%s' in macro `%s'", name, macro->name);
      else if (std::strcmp(qualifier.ptr, "req") == 0)
        formal->type = FORMAL_REQUIRED;
      else if (std::strcmp(qualifier.ptr, "vararg") == 0)
        formal->type = FORMAL_VARARG;
      else
        drob_bad_where(macro->file, macro->line,
                       "`%s' is not a valid parameter qualifier for `%s' in macro `%s'",
                       qualifier.ptr, name, macro->name);
      sb_kill(&qualifier);
      idx = sb_skip_white(idx, in);
    }
    if (idx < in->len && in->ptr[idx] == '=') {
      idx = get_any_string(idx + 1, in, &formal->def);
      idx = sb_skip_white(idx, in);
      if (formal->type == FORMAL_REQUIRED) {
        sb_reset(&formal->def);
        drob_warn_where(macro->file, macro->line,
                        "Pointless default value for required parameter `%s' in macro `%s'",
                        name, macro->name);
      }
    }

    if (hash_insert(macro->formal_hash, name, formal) != nullptr)
      drob_bad_where(macro->file, macro->line,
                     "A parameter named `%s' already exists for macro `%s'", name, macro->name);
    formal->index = macro->formal_count++;
    *tail = formal;
    tail = &formal->next;
    if (formal->type == FORMAL_VARARG) break;

    const size_t before_comma = idx;
    idx = sb_skip_comma(idx, in);
    if (idx != before_comma && idx >= in->len) {
      // A comma at the very end ends the list before it.
      idx = before_comma;
      break;
    }
    if (idx == before_comma) break;  // nothing separates another parameter
  }

  if (macro_mri) {
    formal_entry *formal = new_formal();
    sb_add_string(&formal->name, narg_name);
    const char *name = sb_terminate(&formal->name);
    if (hash_insert(macro->formal_hash, name, formal) != nullptr)
      drob_bad_where(macro->file, macro->line,
                     "Reserved word `%s' used as parameter in macro `%s'", name, macro->name);
    formal->index = NARG_INDEX;
    *tail = formal;
  }
  return idx;
}

const char *define_macro(size_t idx, sb *in, sb *label, size_t (*get_line)(sb *),
                         const char *file, unsigned int line, const char **namep) {
  macro_entry *macro = static_cast<macro_entry *>(xmalloc(sizeof *macro));
  sb_new(&macro->sub);
  macro->formal_count = 0;
  macro->formals = nullptr;
  macro->formal_hash = hash_new_sized(7);
  macro->file = file;
  macro->line = line;
  macro->name = nullptr;
  const char *error = nullptr;

  idx = sb_skip_white(idx, in);
  if (!buffer_and_nest("MACRO", "ENDM", &macro->sub, get_line))
    error = "unexpected end of file in macro `%s' definition";

  if (label != nullptr && label->len != 0) {
    macro->name = xstrndup(label->ptr, label->len);
    if (idx < in->len && in->ptr[idx] == '(') {
      idx = do_formals(macro, idx + 1, in);
      if (idx < in->len && in->ptr[idx] == ')')
        idx = sb_skip_white(idx + 1, in);
      else if (error == nullptr)
        error = "missing `)' after formals in macro definition `%s'";
    } else {
      idx = do_formals(macro, idx, in);
    }
  } else {
    sb name;
    sb_new(&name);
    idx = get_token(idx, in, &name);
    macro->name = xstrndup(name.ptr, name.len);
    sb_kill(&name);
    if (macro->name[0] == '\0' && error == nullptr) error = "Missing macro name";
    const size_t before_comma = sb_skip_white(idx, in);
    idx = sb_skip_comma(before_comma, in);
    if (idx == before_comma || idx < in->len)
      idx = do_formals(macro, idx, in);
    else
      idx = before_comma;
  }
  if (error == nullptr && idx < in->len) error = "Bad parameter list for macro `%s'";

  for (char *p = macro->name; *p; ++p) *p = (char)std::tolower((unsigned char)*p);
  if (error == nullptr && hash_find(macro_hash, macro->name) != nullptr)
    error = "Macro `%s' was already defined";

  if (namep != nullptr) *namep = macro->name;
  if (error == nullptr) {
    hash_insert(macro_hash, macro->name, macro);
    macro_defined = 1;
  } else {
    // The name outlives a failed definition, until the next one fails: the
    // caller's message uses it.
    static char *failed_name;
    std::free(failed_name);
    failed_name = macro->name;
    macro->name = nullptr;
    free_macro(macro);
  }
  return error;
}

static const sb *formal_value(formal_entry *formal) {
  return formal->actual.len != 0 ? &formal->actual : &formal->def;
}

// A parameter reference at START: NAME is read there and, when it is a
// parameter, replaced by its value. ACCEPT (when not 0) is a character
// consumed right after the name; a name that is no parameter is copied
// after PREFIX (0 for none), with the accepted character only when
// COPY_ACCEPTED says so.
static size_t sub_actual(size_t start, sb *in, sb *t, hash_control *formal_hash, char accept,
                         sb *out, char prefix, bool copy_accepted) {
  size_t src = get_token(start, in, t);
  bool accepted = false;
  if (accept != 0 && src < in->len && in->ptr[src] == accept) {
    accepted = true;
    ++src;
  }
  formal_entry *formal =
      t->len != 0 ? static_cast<formal_entry *>(hash_find(formal_hash, sb_terminate(t))) : nullptr;
  if (formal != nullptr) {
    sb_add_sb(out, const_cast<sb *>(formal_value(formal)));
  } else {
    if (prefix != 0) sb_add_char(out, prefix);
    sb_add_sb(out, t);
    if (accepted && copy_accepted) sb_add_char(out, accept);
  }
  return src;
}

// The body IN with parameters replaced, appended to OUT.
static const char *macro_expand_body(sb *in, sb *out, formal_entry *formals,
                                     hash_control *formal_hash, const macro_entry *macro) {
  sb t;
  sb_new(&t);
  size_t src = 0;
  bool inquote = false;
  unsigned int macro_line = 0;
  formal_entry *loclist = nullptr;
  const char *err = nullptr;

  while (src < in->len && err == nullptr) {
    const char c = in->ptr[src];
    if (c == '&') {
      sb_reset(&t);
      if (macro_mri) {
        if (src + 1 < in->len && in->ptr[src + 1] == '&')
          src = sub_actual(src + 2, in, &t, formal_hash, 0, out, 0, false);
        else
          sb_add_char(out, in->ptr[src++]);
      } else {
        src = sub_actual(src + 1, in, &t, formal_hash, '&', out, '&', true);
      }
    } else if (c == '\\') {
      ++src;
      if (src < in->len && in->ptr[src] == '(') {
        ++src;
        while (src < in->len && in->ptr[src] != ')') sb_add_char(out, in->ptr[src++]);
        if (src < in->len)
          ++src;
        else if (macro == nullptr)
          err = "missing `)'";
        else
          drob_bad_where(macro->file, macro->line + macro_line, "missing `)'");
      } else if (src < in->len && in->ptr[src] == '@') {
        char buf[16];
        ++src;
        std::snprintf(buf, sizeof buf, "%d", macro_number);
        sb_add_string(out, buf);
      } else if (src < in->len && in->ptr[src] == '&') {
        sb_add_string(out, "\\&");
        ++src;
      } else if (macro_mri && src < in->len && std::isalnum((unsigned char)in->ptr[src])) {
        const char d = in->ptr[src++];
        int value;
        if (std::isdigit((unsigned char)d))
          value = d - '0';
        else if (std::isupper((unsigned char)d))
          value = d - 'A' + 10;
        else
          value = d - 'a' + 10;
        for (formal_entry *f = formals; f != nullptr; f = f->next) {
          if (f->index == value - 1) {
            sb_add_sb(out, const_cast<sb *>(formal_value(f)));
            break;
          }
        }
      } else if (src < in->len && is_name_beginner(in->ptr[src])) {
        sb_reset(&t);
        src = sub_actual(src, in, &t, formal_hash, macro_mri ? 0 : '\'', out, '\\', false);
      } else {
        sb_add_char(out, '\\');
      }
    } else if ((macro_alternate || macro_mri) && is_name_beginner(c)) {
      if (macro == nullptr || inquote || src + 5 >= in->len ||
          strncasecmp(in->ptr + src, "LOCAL", 5) != 0 || !is_white(in->ptr[src + 5])) {
        sb_reset(&t);
        src = sub_actual(src, in, &t, formal_hash, macro_alternate ? '\'' : 0, out, 0, false);
      } else {
        src = sb_skip_white(src + 5, in);
        while (src < in->len && in->ptr[src] != '\n') {
          formal_entry *f = new_formal();
          const size_t before = src;
          src = get_token(src, in, &f->name);
          if (src == before) {
            // Not a name: the rest of the line is dropped.
            del_formal(f);
            while (src < in->len && in->ptr[src] != '\n') ++src;
            break;
          }
          const char *name = sb_terminate(&f->name);
          if (hash_find(formal_hash, name) != nullptr) {
            drob_bad_where(macro->file, macro->line + macro_line,
                           "`%s' was already used as parameter (or another local) name", name);
            del_formal(f);
          } else {
            hash_insert(formal_hash, name, f);
            char buf[24];
            f->index = LOCAL_INDEX;
            f->next = loclist;
            loclist = f;
            std::snprintf(buf, sizeof buf, ".LL%04x", ++local_count);
            sb_add_string(&f->actual, buf);
          }
          src = sb_skip_comma(src, in);
        }
      }
    } else if (c == '"' || (macro_mri && c == '\'')) {
      inquote = !inquote;
      sb_add_char(out, in->ptr[src++]);
    } else if (c == '=' && macro_mri && src + 1 < in->len && in->ptr[src + 1] == '=') {
      sb_reset(&t);
      const size_t name_start = src + 2;
      src = get_token(name_start, in, &t);
      formal_entry *f =
          t.len != 0 ? static_cast<formal_entry *>(hash_find(formal_hash, sb_terminate(&t)))
                     : nullptr;
      if (f == nullptr) {
        sb_add_string(out, "==");
        sb_add_sb(out, &t);
      } else {
        sb_add_string(out, f->actual.len != 0 ? "-1" : "0");
      }
    } else {
      if (c == '\n') ++macro_line;
      sb_add_char(out, in->ptr[src++]);
    }
  }
  sb_kill(&t);

  while (loclist != nullptr) {
    formal_entry *next = loclist->next;
    hash_delete(formal_hash, loclist->name.ptr, 0);
    del_formal(loclist);
    loclist = next;
  }
  return err;
}

// Binds the arguments at IDX of IN to the parameters of M and expands it.
static const char *macro_expand(size_t idx, sb *in, macro_entry *m, sb *out) {
  const char *err = nullptr;
  int narg = 0;
  bool is_keyword = false;
  sb t;
  sb_new(&t);

  for (formal_entry *f = m->formals; f != nullptr; f = f->next) sb_reset(&f->actual);
  formal_entry *f = m->formals;
  while (f != nullptr && f->index < 0) f = f->next;

  if (macro_mri && idx < in->len && in->ptr[idx] == '.' && idx + 1 < in->len &&
      !is_white(in->ptr[idx + 1])) {
    // The qualifier, \0 in the body.
    formal_entry *n = new_formal();
    n->index = QUAL_INDEX;
    n->next = m->formals;
    m->formals = n;
    idx = get_any_string(idx + 1, in, &n->actual);
  }

  idx = sb_skip_white(idx, in);
  while (idx < in->len) {
    const size_t start = idx;
    size_t scan = idx;
    while (scan < in->len && !is_separator(in->ptr[scan]) &&
           !(macro_mri && in->ptr[scan] == '\'') && in->ptr[scan] != '=')
      ++scan;
    if (!macro_alternate && scan < in->len && in->ptr[scan] == '=') {
      is_keyword = true;
      sb_reset(&t);
      idx = get_token(idx, in, &t);
      if (idx >= in->len || in->ptr[idx] != '=') {
        err = "confusion in formal parameters";
        break;
      }
      formal_entry *ptr = t.len != 0
                              ? static_cast<formal_entry *>(hash_find(m->formal_hash, sb_terminate(&t)))
                              : nullptr;
      if (ptr == nullptr) {
        drob_bad("Parameter named `%s' does not exist for macro `%s'", sb_terminate(&t), m->name);
        idx = get_any_string(idx + 1, in, &t);
      } else {
        if (ptr->actual.len != 0) {
          drob_warn("Value for parameter `%s' of macro `%s' was already specified",
                    ptr->name.ptr, m->name);
          sb_reset(&ptr->actual);
        }
        idx = get_any_string(idx + 1, in, &ptr->actual);
        if (ptr->actual.len != 0) ++narg;
      }
    } else {
      if (is_keyword) {
        err = "can't mix positional and keyword arguments";
        break;
      }
      if (f == nullptr) {
        if (!macro_mri) {
          err = "too many positional arguments";
          break;
        }
        // MRI mode: an unnamed parameter with the next index.
        formal_entry **pf = &m->formals;
        int next_index = 0;
        for (; *pf != nullptr; pf = &(*pf)->next)
          if ((*pf)->index >= next_index) next_index = (*pf)->index + 1;
        *pf = new_formal();
        (*pf)->index = next_index;
        f = *pf;
      }
      if (f->type != FORMAL_VARARG) {
        idx = get_any_string(idx, in, &f->actual);
      } else {
        sb_add_buffer(&f->actual, in->ptr + idx, in->len - idx);
        idx = in->len;
      }
      if (f->actual.len != 0) ++narg;
      do f = f->next;
      while (f != nullptr && f->index < 0);
    }

    if (!macro_mri) {
      idx = sb_skip_comma(idx, in);
    } else {
      if (idx < in->len && in->ptr[idx] == ',') ++idx;
      if (idx < in->len && is_white(in->ptr[idx])) break;
    }
    if (idx == start) break;  // nothing was read: the rest is no argument
  }

  if (err == nullptr) {
    for (formal_entry *p = m->formals; p != nullptr; p = p->next)
      if (p->type == FORMAL_REQUIRED && p->actual.len == 0)
        drob_bad("Missing value for required parameter `%s' of macro `%s'", p->name.ptr, m->name);
    if (macro_mri) {
      formal_entry *n = static_cast<formal_entry *>(hash_find(m->formal_hash, narg_name));
      if (n != nullptr) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d", narg);
        sb_reset(&n->actual);
        sb_add_string(&n->actual, buf);
      }
    }
    err = macro_expand_body(&m->sub, out, m->formals, m->formal_hash, m);
  }

  if (macro_mri) {
    // The unnamed parameters go again.
    for (formal_entry **pf = &m->formals; *pf != nullptr;) {
      if ((*pf)->name.len == 0) {
        formal_entry *dead = *pf;
        *pf = dead->next;
        del_formal(dead);
      } else {
        pf = &(*pf)->next;
      }
    }
  }
  sb_kill(&t);
  if (err == nullptr) ++macro_number;
  return err;
}

int check_macro(const char *line, sb *expand, const char **error, macro_entry **info) {
  const char *s = line;
  if (!is_name_beginner(*s) && (!macro_mri || *s != '.')) return 0;
  ++s;
  while (is_part_of_name(*s)) ++s;
  if (is_name_ender(*s)) ++s;

  char *copy = xstrndup(line, s - line);
  for (char *p = copy; *p; ++p) *p = (char)std::tolower((unsigned char)*p);
  macro_entry *macro = static_cast<macro_entry *>(hash_find(macro_hash, copy));
  std::free(copy);
  if (macro == nullptr) return 0;

  sb line_sb;
  sb_new(&line_sb);
  while (*s != '\0' && *s != '\n' && *s != '\r') sb_add_char(&line_sb, *s++);
  sb_new(expand);
  *error = macro_expand(0, &line_sb, macro, expand);
  sb_kill(&line_sb);
  if (info != nullptr) *info = macro;
  return 1;
}

void delete_macro(const char *name) {
  char *copy = xstrdup(name);
  for (char *p = copy; *p; ++p) *p = (char)std::tolower((unsigned char)*p);
  macro_entry *macro = static_cast<macro_entry *>(hash_find(macro_hash, copy));
  if (macro != nullptr) {
    // The entry goes with the macro: its key is the macro's own name.
    hash_delete(macro_hash, copy, 0);
    free_macro(macro);
  } else {
    drob_warn("Attempt to purge non-existant macro `%s'", copy);
  }
  std::free(copy);
}

const char *expand_irp(int irpc, size_t idx, sb *in, sb *out, size_t (*get_line)(sb *)) {
  sb sub;
  sb_new(&sub);
  if (!buffer_and_nest(nullptr, "ENDR", &sub, get_line)) {
    sb_kill(&sub);
    return "unexpected end of file in irp or irpc";
  }

  formal_entry f;
  sb_new(&f.name);
  sb_new(&f.def);
  sb_new(&f.actual);
  f.next = nullptr;
  f.index = 1;
  f.type = FORMAL_OPTIONAL;
  const char *err = nullptr;

  idx = sb_skip_white(idx, in);
  idx = get_token(idx, in, &f.name);
  if (f.name.len == 0) {
    err = "missing model parameter";
  } else {
    hash_control *h = hash_new_sized(16);
    hash_insert(h, sb_terminate(&f.name), &f);
    sb_reset(out);
    idx = sb_skip_comma(idx, in);
    if (idx >= in->len) {
      err = macro_expand_body(&sub, out, &f, h, nullptr);
    } else {
      bool in_quotes = false;
      if (irpc && in->ptr[idx] == '"') {
        in_quotes = true;
        ++idx;
      }
      while (idx < in->len) {
        const size_t start = idx;
        if (!irpc) {
          idx = get_any_string(idx, in, &f.actual);
        } else {
          if (in->ptr[idx] == '"') {
            in_quotes = !in_quotes;
            const size_t next = sb_skip_white(idx + 1, in);
            if (next >= in->len) break;
          }
          sb_reset(&f.actual);
          sb_add_char(&f.actual, in->ptr[idx]);
          ++idx;
        }
        err = macro_expand_body(&sub, out, &f, h, nullptr);
        if (err != nullptr) break;
        if (!irpc)
          idx = sb_skip_comma(idx, in);
        else if (!in_quotes)
          idx = sb_skip_white(idx, in);
        if (idx == start) break;  // nothing was read
      }
    }
    hash_die(h);
  }
  sb_kill(&f.actual);
  sb_kill(&f.def);
  sb_kill(&f.name);
  sb_kill(&sub);
  return err;
}
