// Old-style C++ demangling, name level: the special forms of the kelm family,
// the prefix before the "__" separator, function and operator names, the
// type part after the separator, class names, and the operator-name helpers.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demangle.h"
#include "old_demangle.h"
#include "quill/alloc.h"

// Searched in this order: where two codes share a text, the first row wins.
const optable_entry optable[] = {
    {"nw", " new", DEMANGLE_ANSI},
    {"dl", " delete", DEMANGLE_ANSI},
    {"new", " new", 0},
    {"delete", " delete", 0},
    {"vn", " new []", DEMANGLE_ANSI},
    {"vd", " delete []", DEMANGLE_ANSI},
    {"as", "=", DEMANGLE_ANSI},
    {"ne", "!=", DEMANGLE_ANSI},
    {"eq", "==", DEMANGLE_ANSI},
    {"ge", ">=", DEMANGLE_ANSI},
    {"gt", ">", DEMANGLE_ANSI},
    {"le", "<=", DEMANGLE_ANSI},
    {"lt", "<", DEMANGLE_ANSI},
    {"plus", "+", 0},
    {"pl", "+", DEMANGLE_ANSI},
    {"apl", "+=", DEMANGLE_ANSI},
    {"minus", "-", 0},
    {"mi", "-", DEMANGLE_ANSI},
    {"ami", "-=", DEMANGLE_ANSI},
    {"mult", "*", 0},
    {"ml", "*", DEMANGLE_ANSI},
    {"amu", "*=", DEMANGLE_ANSI},
    {"aml", "*=", DEMANGLE_ANSI},
    {"convert", "+", 0},
    {"negate", "-", 0},
    {"trunc_mod", "%", 0},
    {"md", "%", DEMANGLE_ANSI},
    {"amd", "%=", DEMANGLE_ANSI},
    {"trunc_div", "/", 0},
    {"dv", "/", DEMANGLE_ANSI},
    {"adv", "/=", DEMANGLE_ANSI},
    {"truth_andif", "&&", 0},
    {"aa", "&&", DEMANGLE_ANSI},
    {"truth_orif", "||", 0},
    {"oo", "||", DEMANGLE_ANSI},
    {"truth_not", "!", 0},
    {"nt", "!", DEMANGLE_ANSI},
    {"postincrement", "++", 0},
    {"pp", "++", DEMANGLE_ANSI},
    {"postdecrement", "--", 0},
    {"mm", "--", DEMANGLE_ANSI},
    {"bit_ior", "|", 0},
    {"or", "|", DEMANGLE_ANSI},
    {"aor", "|=", DEMANGLE_ANSI},
    {"bit_xor", "^", 0},
    {"er", "^", DEMANGLE_ANSI},
    {"aer", "^=", DEMANGLE_ANSI},
    {"bit_and", "&", 0},
    {"ad", "&", DEMANGLE_ANSI},
    {"aad", "&=", DEMANGLE_ANSI},
    {"bit_not", "~", 0},
    {"co", "~", DEMANGLE_ANSI},
    {"call", "()", 0},
    {"cl", "()", DEMANGLE_ANSI},
    {"alshift", "<<", 0},
    {"ls", "<<", DEMANGLE_ANSI},
    {"als", "<<=", DEMANGLE_ANSI},
    {"arshift", ">>", 0},
    {"rs", ">>", DEMANGLE_ANSI},
    {"ars", ">>=", DEMANGLE_ANSI},
    {"component", "->", 0},
    {"pt", "->", DEMANGLE_ANSI},
    {"rf", "->", DEMANGLE_ANSI},
    {"indirect", "*", 0},
    {"method_call", "->()", 0},
    {"addr", "&", 0},
    {"array", "[]", 0},
    {"vc", "[]", DEMANGLE_ANSI},
    {"compound", ", ", 0},
    {"cm", ", ", DEMANGLE_ANSI},
    {"cond", "?:", 0},
    {"cn", "?:", DEMANGLE_ANSI},
    {"max", ">?", 0},
    {"mx", ">?", DEMANGLE_ANSI},
    {"min", "<?", 0},
    {"mn", "<?", DEMANGLE_ANSI},
    {"nop", "", 0},
    {"rm", "->*", DEMANGLE_ANSI},
    {"sz", "sizeof ", DEMANGLE_ANSI},
};
const std::size_t optable_size = sizeof optable / sizeof optable[0];

namespace {

// Texts of the qualifier bit sets, indexed by the bits.
const char *const qualifier_texts[] = {
    "",
    "const",
    "volatile",
    "const volatile",
    "__restrict",
    "const __restrict",
    "volatile __restrict",
    "const volatile __restrict",
};

constexpr int first_string_allocation = 32;
constexpr int first_typevec_size = 3;
constexpr int first_ktype_size = 5;
constexpr int first_btype_size = 5;

// Deepest nesting of the recursive decoders that a name may reach, and the
// work (characters produced plus back-reference texts decoded again) that one
// top-level demangling may spend; real names stay far below both.
constexpr int max_nesting = 512;
constexpr std::size_t work_budget = std::size_t{1} << 20;

// "_GLOBAL_", a marker, 'N', the same marker: the anonymous namespace.
constexpr char global_prefix[] = "_GLOBAL_";
constexpr int global_prefix_length = sizeof global_prefix - 1;
constexpr int anonymous_marker_at = global_prefix_length;
constexpr int anonymous_letter_at = global_prefix_length + 1;
constexpr int anonymous_marker_again_at = global_prefix_length + 2;

// "_GLOBAL_", a marker, 'I' or 'D', the same marker.
constexpr int global_ctor_dtor_prefix_length = global_prefix_length + 3;
constexpr int import_prefix_length = 6;
constexpr int arm_global_prefix_length = 7;
constexpr char arm_vtable_string[] = "__vtbl__";
constexpr int arm_vtable_length = sizeof arm_vtable_string - 1;
// "op", a marker, "assign_".
constexpr int op_assign_length = 10;
constexpr int op_prefix_length = 3;
// "type" and a marker.
constexpr char type_word[] = "type";
constexpr int type_word_length = sizeof type_word - 1;
constexpr int type_prefix_length = type_word_length + 1;
constexpr char assign_word[] = "assign_";
constexpr int assign_word_length = sizeof assign_word - 1;
constexpr char conversion_prefix[] = "__op";
constexpr int conversion_prefix_length = sizeof conversion_prefix - 1;
// "__" and a two-letter code, or "__a" and a three-letter one.
constexpr int short_operator_length = 4;
constexpr int short_assignment_length = 5;
constexpr char thunk_prefix[] = "__thunk_";
constexpr int thunk_prefix_length = sizeof thunk_prefix - 1;
// "_" marker "_" of a destructor; "_vt" and a marker, or "__vt_", of a
// virtual table; "__ti" or "__tf" of type_info.
constexpr int destructor_prefix_length = 3;
constexpr int old_vtable_prefix_length = 4;
constexpr int new_vtable_prefix_length = 5;
constexpr int type_info_prefix_length = 4;
constexpr char pt_marker[] = "__pt__";
constexpr char tm_marker[] = "__tm__";
constexpr char ps_marker[] = "__ps__";
constexpr char s_marker[] = "__S";

struct decode_limits {
  int depth;
  std::size_t spent;
};
thread_local decode_limits limits;

int grow_table(char ***table, int *size, int first_size) {
  if (*table == nullptr) {
    *size = first_size;
    *table = static_cast<char **>(xmalloc(sizeof(char *) * *size));
  } else {
    if (*size > INT_MAX / 2)
      xmalloc_failed(INT_MAX);
    *size *= 2;
    *table = static_cast<char **>(xrealloc(*table, sizeof(char *) * *size));
  }
  return *size;
}

// Frees the first *COUNT entries of TABLE, last first, and leaves *COUNT 0.
void forget_entries(char **table, int *count) {
  while (*count > 0) {
    --*count;
    free(table[*count]);
    table[*count] = nullptr;
  }
}

// Frees the array of a table whose entries are gone, and leaves it empty.
void release_table(char ***table, int *size) {
  free(*table);
  *table = nullptr;
  *size = 0;
}

char *copy_text(const char *start, int len) {
  char *text = static_cast<char *>(xmalloc(len + 1));
  if (len > 0)
    memcpy(text, start, len);
  text[len] = '\0';
  return text;
}

bool is_anonymous_namespace(const char *name, int n) {
  return n > anonymous_marker_again_at &&
         strncmp(name, global_prefix, global_prefix_length) == 0 &&
         name[anonymous_letter_at] == 'N' &&
         name[anonymous_marker_at] == name[anonymous_marker_again_at] &&
         is_cplus_marker(name[anonymous_marker_at]);
}

// The first marker character of S, or its terminating NUL.
const char *find_marker(const char *s) {
  while (*s != '\0' && !is_cplus_marker(*s))
    s++;
  return s;
}

void forget_B_and_K_types(work_stuff *work) {
  forget_entries(work->ktypevec, &work->numk);
  forget_entries(work->btypevec, &work->numb);
}

// Frees the type, template-argument and previous-argument tables.
void delete_non_B_K_work_stuff(work_stuff *work) {
  forget_types(work);
  release_table(&work->typevec, &work->typevec_size);
  if (work->tmpl_argvec != nullptr) {
    forget_entries(work->tmpl_argvec, &work->ntmpl_args);
    release_table(&work->tmpl_argvec, &work->ntmpl_args);
  }
  if (work->previous_argument != nullptr) {
    string_delete(work->previous_argument);
    free(work->previous_argument);
    work->previous_argument = nullptr;
  }
  work->nrepeats = 0;
}

void delete_work_stuff(work_stuff *work) {
  delete_non_B_K_work_stuff(work);
  squangle_mop_up(work);
}

char **copy_table(char *const *from, int count, int size) {
  if (from == nullptr)
    return nullptr;
  char **to = static_cast<char **>(xmalloc(sizeof(char *) * size));
  for (int i = 0; i < count; i++)
    to[i] = from[i] != nullptr ? xstrdup(from[i]) : nullptr;
  return to;
}

// A deep copy of FROM into TO, whose own tables are freed first; the
// separator search restarts from such a copy after a wrong guess.
void work_stuff_copy_to_from(work_stuff *to, const work_stuff *from) {
  delete_work_stuff(to);
  *to = *from;
  to->typevec = copy_table(from->typevec, from->ntypes, from->typevec_size);
  to->ktypevec = copy_table(from->ktypevec, from->numk, from->ksize);
  to->btypevec = copy_table(from->btypevec, from->numb, from->bsize);
  to->tmpl_argvec = copy_table(from->tmpl_argvec, from->ntmpl_args, from->ntmpl_args);
  if (from->previous_argument != nullptr) {
    to->previous_argument = static_cast<demangle_string *>(xmalloc(sizeof(demangle_string)));
    string_init(to->previous_argument);
    string_appends(to->previous_argument, from->previous_argument);
  }
}

// Ends a demangling: frees the per-name tables and hands back the text. An
// empty text is no demangling: the caller would print nothing for the name.
char *mop_up(work_stuff *work, demangle_string *declp, bool success) {
  delete_non_B_K_work_stuff(work);
  if (!success || string_empty(declp) || demangle_budget_spent()) {
    string_delete(declp);
    return nullptr;
  }
  string_appendn(declp, "", 1);
  return declp->b;
}

bool demangle_signature(work_stuff *work, const char **mangled, demangle_string *declp);

// A qualified name ('Q', or 'K' for a remembered one) or a class template
// ('t') starts a class in the special forms.
bool starts_qualified_or_template(char c) { return c == 'Q' || c == 'K' || c == 't'; }

bool demangle_qualified_or_template(work_stuff *work, const char **mangled,
                                    demangle_string *declp) {
  if (**mangled == 't')
    return demangle_template(work, mangled, declp, nullptr, true, true);
  return demangle_qualified(work, mangled, declp, false, true);
}

// The kelm family's forms that have no "__" separator of their own.
bool kelm_special(work_stuff *work, const char **mangled, demangle_string *declp) {
  const char *m = *mangled;
  if (m[0] == '_' && is_cplus_marker(m[1]) && m[2] == '_') {
    // A destructor; the class comes as the type part.
    *mangled += destructor_prefix_length;
    work->destructor += 1;
    return true;
  }
  if (m[0] == '_' && ((m[1] == 'v' && m[2] == 't' && is_cplus_marker(m[3])) ||
                      (m[1] == '_' && m[2] == 'v' && m[3] == 't' && m[4] == '_'))) {
    // A virtual table: parts separated by markers.
    *mangled += m[1] == 'v' ? old_vtable_prefix_length : new_vtable_prefix_length;
    bool success = true;
    while (success && **mangled != '\0') {
      if (starts_qualified_or_template(**mangled)) {
        success = demangle_qualified_or_template(work, mangled, declp);
      } else if (isdigit(static_cast<unsigned char>(**mangled))) {
        const int n = consume_count(mangled);
        // A length beyond the text (a static local's ".<digits>") is
        // skipped rather than trusted.
        if (n < 0) {
          success = false;
        } else if (remaining_at_least(*mangled, n)) {
          string_appendn(declp, *mangled, n);
          *mangled += n;
        }
      } else {
        const int n = static_cast<int>(find_marker(*mangled) - *mangled);
        string_appendn(declp, *mangled, n);
        *mangled += n;
      }
      if (!success)
        break;
      if (is_cplus_marker(**mangled)) {
        string_append(declp, scope_string(work));
        ++*mangled;
      } else if (**mangled != '\0') {
        success = false;
      }
    }
    if (success)
      string_append(declp, " virtual table");
    return success;
  }
  if (m[0] == '_' && (isdigit(static_cast<unsigned char>(m[1])) || m[1] == 'Q' || m[1] == 't') &&
      *find_marker(m) != '\0') {
    // A static data member: class, a marker, member name.
    ++*mangled;
    bool success = true;
    if (starts_qualified_or_template(**mangled)) {
      success = demangle_qualified_or_template(work, mangled, declp);
    } else {
      const int n = consume_count(mangled);
      success = n >= 0 && remaining_at_least(*mangled, n);
      if (success) {
        if (is_anonymous_namespace(*mangled, n))
          string_append(declp, "{anonymous}");
        else
          string_appendn(declp, *mangled, n);
        *mangled += n;
      }
    }
    if (!success || !is_cplus_marker(**mangled))
      return false;
    ++*mangled;
    string_append(declp, scope_string(work));
    const int n = static_cast<int>(strlen(*mangled));
    string_appendn(declp, *mangled, n);
    *mangled += n;
    return true;
  }
  if (strncmp(m, thunk_prefix, thunk_prefix_length) == 0) {
    *mangled += thunk_prefix_length;
    const int delta = consume_count(mangled);
    // One character separates the count from the mangled method name.
    if (delta < 0 || **mangled == '\0')
      return false;
    ++*mangled;
    char *method = internal_cplus_demangle(work, *mangled);
    if (method == nullptr)
      return false;
    char buffer[64];
    snprintf(buffer, sizeof buffer, "virtual function thunk (delta:%d) for ", -delta);
    string_append(declp, buffer);
    string_append(declp, method);
    free(method);
    *mangled += strlen(*mangled);
    return true;
  }
  const bool type_info_node = strncmp(m, "__ti", type_info_prefix_length) == 0;
  if (type_info_node || strncmp(m, "__tf", type_info_prefix_length) == 0) {
    const char *const suffix = type_info_node ? " type_info node" : " type_info function";
    *mangled += type_info_prefix_length;
    bool success;
    if (starts_qualified_or_template(**mangled)) {
      success = demangle_qualified_or_template(work, mangled, declp);
    } else {
      demangle_string type;
      string_init(&type);
      success = do_type(work, mangled, &type) != 0;
      string_appends(declp, &type);
      string_delete(&type);
    }
    if (!success || **mangled != '\0')
      return false;
    string_append(declp, suffix);
    return true;
  }
  return false;
}

// "__vtbl__" and length-prefixed names separated by "__": a cfront virtual
// table, innermost name last.
bool arm_special(const char **mangled, demangle_string *declp) {
  if (strncmp(*mangled, arm_vtable_string, arm_vtable_length) != 0)
    return false;
  const char *scan = *mangled + arm_vtable_length;
  demangle_string name;
  string_init(&name);
  while (*scan != '\0') {
    const int n = consume_count(&scan);
    if (n < 0 || static_cast<std::size_t>(n) > strlen(scan)) {
      string_delete(&name);
      return false;
    }
    string_prependn(&name, scan, n);
    scan += n;
    if (scan[0] == '_' && scan[1] == '_') {
      string_prepend(&name, "::");
      scan += 2;
    }
  }
  string_appends(declp, &name);
  string_delete(&name);
  string_append(declp, " virtual table");
  *mangled = scan;
  return true;
}

// The text before SCAN is the function name; an operator name becomes
// readable.
bool demangle_function_name(work_stuff *work, const char **mangled, demangle_string *declp,
                            const char *scan) {
  string_appendn(declp, *mangled, static_cast<int>(scan - *mangled));
  string_need(declp, 1);
  *declp->p = '\0';
  *mangled = scan + 2;

  if (style_set(work, DEMANGLE_HP) && **mangled == 'X')
    demangle_arm_hp_template(work, mangled, 0, declp);

  if (cfront_family(work)) {
    // The cfront schemes spell constructors and destructors as names; the
    // class name that follows supplies the text.
    if (strcmp(declp->b, "__ct") == 0) {
      work->constructor += 1;
      string_clear(declp);
      return true;
    }
    if (strcmp(declp->b, "__dt") == 0) {
      work->destructor += 1;
      string_clear(declp);
      return true;
    }
  }

  string_need(declp, 1);
  *declp->p = '\0';
  const char *const b = declp->b;
  const int len = string_length(declp);
  auto replace_with_operator = [&](const char *code, int code_len, const char *suffix) {
    for (std::size_t i = 0; i < optable_size; i++) {
      if (static_cast<int>(strlen(optable[i].in)) == code_len &&
          memcmp(optable[i].in, code, code_len) == 0) {
        const char *const out = optable[i].out;
        string_clear(declp);
        string_append(declp, "operator");
        string_append(declp, out);
        string_append(declp, suffix);
        return;
      }
    }
  };
  auto replace_with_conversion = [&](const char *type_text) {
    const char *tem = type_text;
    demangle_string type;
    string_init(&type);
    if (do_type(work, &tem, &type) != 0) {
      string_clear(declp);
      string_append(declp, "operator ");
      string_appends(declp, &type);
    }
    string_delete(&type);
  };

  if (len >= op_prefix_length && b[0] == 'o' && b[1] == 'p' && is_cplus_marker(b[2])) {
    if (len >= op_assign_length &&
        memcmp(b + op_prefix_length, assign_word, assign_word_length) == 0) {
      char *code = copy_text(b + op_assign_length, len - op_assign_length);
      replace_with_operator(code, len - op_assign_length, "=");
      free(code);
    } else {
      char *code = copy_text(b + op_prefix_length, len - op_prefix_length);
      replace_with_operator(code, len - op_prefix_length, "");
      free(code);
    }
  } else if (len >= type_prefix_length && memcmp(b, type_word, type_word_length) == 0 &&
             is_cplus_marker(b[type_word_length])) {
    char *type_text = copy_text(b + type_prefix_length, len - type_prefix_length);
    replace_with_conversion(type_text);
    free(type_text);
  } else if (len >= conversion_prefix_length &&
             memcmp(b, conversion_prefix, conversion_prefix_length) == 0) {
    char *type_text = copy_text(b + conversion_prefix_length, len - conversion_prefix_length);
    replace_with_conversion(type_text);
    free(type_text);
  } else if (len >= short_operator_length && b[0] == '_' && b[1] == '_' &&
             islower(static_cast<unsigned char>(b[2])) &&
             islower(static_cast<unsigned char>(b[3]))) {
    if (len == short_operator_length)
      replace_with_operator(b + 2, short_operator_length - 2, "");
    else if (len == short_assignment_length && b[2] == 'a')
      replace_with_operator(b + 2, short_assignment_length - 2, "");
  }

  return !(string_length(declp) == 1 && declp->b[0] == '.');
}

// Tries each "__" from SCAN onwards as the end of the function name until the
// rest decodes as a type part.
bool iterate_demangle_function(work_stuff *work, const char **mangled, demangle_string *declp,
                               const char *scan) {
  if (scan[2] == '\0')
    return false;
  if (cfront_family(work) || strstr(scan + 2, "__") == nullptr)
    return demangle_function_name(work, mangled, declp, scan);

  const char *const mangle_init = *mangled;
  demangle_string decl_init;
  string_init(&decl_init);
  string_appends(&decl_init, declp);
  work_stuff work_init{};
  work_stuff_copy_to_from(&work_init, work);

  bool success = false;
  while (scan[2] != '\0' && !demangle_budget_spent()) {
    if (demangle_function_name(work, mangled, declp, scan)) {
      success = demangle_signature(work, mangled, declp);
      if (success)
        break;
    }
    *mangled = mangle_init;
    string_clear(declp);
    string_appends(declp, &decl_init);
    work_stuff_copy_to_from(work, &work_init);

    // On to the last pair of the next run of '_'.
    scan += 2;
    while (*scan != '\0' && (scan[0] != '_' || scan[1] != '_'))
      scan++;
    while (*scan == '_')
      scan++;
    scan -= 2;
  }
  delete_work_stuff(&work_init);
  string_delete(&decl_init);
  return success;
}

bool demangle_prefix(work_stuff *work, const char **mangled, demangle_string *declp) {
  const char *m = *mangled;
  const std::size_t length = strlen(m);
  if (length > static_cast<std::size_t>(import_prefix_length) &&
      (strncmp(m, "_imp__", import_prefix_length) == 0 ||
       strncmp(m, "__imp_", import_prefix_length) == 0)) {
    *mangled += import_prefix_length;
    work->dllimported = 1;
  } else if (length >= static_cast<std::size_t>(global_ctor_dtor_prefix_length) &&
             strncmp(m, global_prefix, global_prefix_length) == 0 &&
             is_cplus_marker(m[global_prefix_length]) &&
             m[global_prefix_length + 2] == m[global_prefix_length] &&
             (m[global_prefix_length + 1] == 'D' || m[global_prefix_length + 1] == 'I')) {
    if (m[global_prefix_length + 1] == 'D')
      work->destructor = GLOBAL_CTOR_DTOR;
    else
      work->constructor = GLOBAL_CTOR_DTOR;
    *mangled += global_ctor_dtor_prefix_length;
    const char *const rest = *mangled;
    if (kelm_special(work, mangled, declp))
      return true;
    *mangled = rest;
    string_clear(declp);
    delete_work_stuff(work);
  } else if (style_set(work, DEMANGLE_ARM | DEMANGLE_HP | DEMANGLE_EDG) &&
             strncmp(m, "__std__", arm_global_prefix_length) == 0) {
    *mangled += arm_global_prefix_length;
    work->destructor = GLOBAL_CTOR_DTOR;
  } else if (style_set(work, DEMANGLE_ARM | DEMANGLE_HP | DEMANGLE_EDG) &&
             strncmp(m, "__sti__", arm_global_prefix_length) == 0) {
    *mangled += arm_global_prefix_length;
    work->constructor = GLOBAL_CTOR_DTOR;
  }

  const char *const rest = *mangled;
  const char *scan = strstr(rest, "__");
  if (scan != nullptr) {
    // Within a longer run of '_' the separator is the last pair.
    const std::size_t run = strspn(scan, "_");
    scan += run - 2;
  }

  bool success = true;
  if (scan == nullptr) {
    success = false;
  } else if (scan == rest && (isdigit(static_cast<unsigned char>(scan[2])) || scan[2] == 'Q' ||
                              scan[2] == 't' || scan[2] == 'K' || scan[2] == 'H')) {
    if (style_set(work, DEMANGLE_LUCID | DEMANGLE_ARM | DEMANGLE_HP) &&
        isdigit(static_cast<unsigned char>(scan[2]))) {
      // A cfront local variable: "__", its nesting level, the name.
      *mangled = scan + 2;
      consume_count(mangled);
      string_append(declp, *mangled);
      *mangled += strlen(*mangled);
    } else {
      // The cfront schemes write nested type names this way, so only the
      // kelm family reads a constructor here.
      if (!cfront_family(work))
        work->constructor += 1;
      *mangled = scan + 2;
    }
  } else if (style_set(work, DEMANGLE_ARM) && scan[2] == 'p' && scan[3] == 't') {
    demangle_arm_hp_template(work, mangled, static_cast<int>(strlen(*mangled)), declp);
  } else if (style_set(work, DEMANGLE_EDG) &&
             ((scan[2] == 't' && scan[3] == 'm') || (scan[2] == 'p' && scan[3] == 's') ||
              (scan[2] == 'p' && scan[3] == 't'))) {
    demangle_arm_hp_template(work, mangled, static_cast<int>(strlen(*mangled)), declp);
  } else if (scan == rest) {
    if (!cfront_family(work) || !arm_special(mangled, declp)) {
      while (*scan == '_')
        scan++;
      scan = strstr(scan, "__");
      if (scan == nullptr || scan[2] == '\0')
        success = false;
      else
        success = iterate_demangle_function(work, mangled, declp, scan);
    }
  } else if (scan[2] != '\0') {
    success = iterate_demangle_function(work, mangled, declp, scan);
  } else {
    success = false;
  }

  if (!success &&
      (work->constructor == GLOBAL_CTOR_DTOR || work->destructor == GLOBAL_CTOR_DTOR)) {
    string_clear(declp);
    string_append(declp, rest);
    *mangled = rest + strlen(rest);
    success = true;
  }
  return success;
}

// A class name in the type part: prefixes the function name with the class
// and names a pending constructor or destructor after it.
bool demangle_class(work_stuff *work, const char **mangled, demangle_string *declp) {
  demangle_string class_name;
  string_init(&class_name);
  const int btype = register_Btype(work);
  if (!demangle_class_name(work, mangled, &class_name)) {
    string_delete(&class_name);
    return false;
  }
  if ((work->constructor & 1) || (work->destructor & 1)) {
    // Without the template arguments.
    int name_length = string_length(&class_name);
    if (work->temp_start > 0 && work->temp_start < name_length)
      name_length = work->temp_start;
    string_prependn(declp, class_name.b, name_length);
    if (work->destructor & 1) {
      string_prepend(declp, "~");
      work->destructor -= 1;
    } else {
      work->constructor -= 1;
    }
  }
  remember_Ktype(work, class_name.b, string_length(&class_name));
  remember_Btype(work, class_name.b, string_length(&class_name), btype);
  string_prepend(declp, scope_string(work));
  string_prepends(declp, &class_name);
  string_delete(&class_name);
  return true;
}

bool demangle_signature(work_stuff *work, const char **mangled, demangle_string *declp) {
  bool success = true;
  bool func_done = false;
  bool expect_func = false;
  bool expect_return_type = false;
  const bool kelm = kelm_family(work);

  while (success && **mangled != '\0') {
    if (demangle_budget_spent())
      return false;
    switch (**mangled) {
      case 'Q': {
        const char *const start = *mangled;
        success = demangle_qualified(work, mangled, declp, true, false);
        if (success)
          remember_type(work, start, static_cast<int>(*mangled - start));
        if (kelm)
          expect_func = true;
        break;
      }
      case 'K':
        success = demangle_qualified(work, mangled, declp, true, false);
        if (kelm)
          expect_func = true;
        break;
      case 'S':
        ++*mangled;
        work->static_type = 1;
        break;
      case 'C':
      case 'V':
      case 'u':
        work->type_quals |= code_for_qualifier(**mangled);
        ++*mangled;
        break;
      case 'L':
        // A local class: "L", its number, '_'.
        if (style_set(work, DEMANGLE_HP)) {
          while (**mangled != '\0' && **mangled != '_')
            ++*mangled;
          if (**mangled == '\0')
            success = false;
          else
            ++*mangled;
        } else {
          success = false;
        }
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        const char *const start = *mangled;
        work->temp_start = -1;
        success = demangle_class(work, mangled, declp);
        if (success)
          remember_type(work, start, static_cast<int>(*mangled - start));
        // The cfront schemes mark the arguments with 'F'.
        if ((kelm || style_set(work, DEMANGLE_EDG)) && **mangled != 'F')
          expect_func = true;
        break;
      }
      case 'B': {
        demangle_string s;
        string_init(&s);
        success = do_type(work, mangled, &s) != 0;
        if (success) {
          string_append(&s, scope_string(work));
          string_prepends(declp, &s);
        }
        string_delete(&s);
        expect_func = true;
        break;
      }
      case 'F':
        ++*mangled;
        func_done = true;
        // Types seen before the 'F' are no arguments in the cfront schemes,
        // so back references do not count them.
        if (cfront_family(work))
          forget_types(work);
        success = demangle_args(work, mangled, declp);
        if (success && style_set(work, DEMANGLE_AUTO | DEMANGLE_EDG) && **mangled == '_') {
          ++*mangled;
          demangle_string return_type;
          string_init(&return_type);
          success = do_type(work, mangled, &return_type) != 0;
          string_delete(&return_type);
        }
        break;
      case 't': {
        const char *const start = *mangled;
        demangle_string tname;
        demangle_string trawname;
        string_init(&tname);
        string_init(&trawname);
        success = demangle_template(work, mangled, &tname, &trawname, true, true);
        if (success) {
          remember_type(work, start, static_cast<int>(*mangled - start));
          string_append(&tname, scope_string(work));
          string_prepends(declp, &tname);
          if (work->destructor & 1) {
            string_prepend(&trawname, "~");
            string_appends(declp, &trawname);
            work->destructor -= 1;
          } else if (work->constructor & 1) {
            string_appends(declp, &trawname);
            work->constructor -= 1;
          }
        }
        string_delete(&trawname);
        string_delete(&tname);
        expect_func = true;
        break;
      }
      case '_':
        if (kelm && expect_return_type) {
          ++*mangled;
          demangle_string return_type;
          string_init(&return_type);
          success = do_type(work, mangled, &return_type) != 0;
          append_blank(&return_type);
          string_prepends(declp, &return_type);
          string_delete(&return_type);
        } else if (style_set(work, DEMANGLE_HP)) {
          // An alternate entry point: '_' and its number.
          ++*mangled;
          while (isdigit(static_cast<unsigned char>(**mangled)))
            ++*mangled;
        } else {
          success = false;
        }
        break;
      case 'H':
        if (kelm) {
          // A template function: its arguments, then '_'.
          success = demangle_template(work, mangled, declp, nullptr, false, false);
          if (!(work->constructor & 1))
            expect_return_type = true;
          if (**mangled != '\0')
            ++*mangled;
          break;
        }
        [[fallthrough]];
      default:
        if (kelm) {
          // The kelm family writes no mark before the first argument.
          func_done = true;
          success = demangle_args(work, mangled, declp);
        } else {
          success = false;
        }
        break;
    }
    if (success && expect_func) {
      func_done = true;
      if (style_set(work, DEMANGLE_LUCID | DEMANGLE_ARM | DEMANGLE_EDG))
        forget_types(work);
      success = demangle_args(work, mangled, declp);
      // A template's mangling includes its return type: one list only.
      expect_func = false;
    }
  }

  // "f__3foo" is foo::f(void) in the kelm family, a static data member in
  // the cfront schemes.
  if (success && !func_done && kelm)
    success = demangle_args(work, mangled, declp);
  if (success && print_params(work)) {
    if (work->static_type)
      string_append(declp, " static");
    if (work->type_quals != TYPE_UNQUALIFIED) {
      append_blank(declp);
      string_append(declp, qualifier_string(work->type_quals));
    }
  }
  return success;
}

// The arguments of an ARM or EDG template name: where the marker starts and
// where the arguments start, when a count after the marker is followed by
// '_' and ends exactly at the end of the N characters.
bool arm_pt(const work_stuff *work, const char *mangled, int n, const char **anchor,
            const char **args) {
  const char *const end = mangled + n;
  auto find = [&](const char *marker) -> const char * {
    const std::size_t marker_length = strlen(marker);
    for (const char *p = mangled; p + marker_length <= end; p++)
      if (memcmp(p, marker, marker_length) == 0)
        return p;
    return nullptr;
  };
  auto counted_to_end = [&](const char *found, std::size_t marker_length) {
    *anchor = found;
    *args = found + marker_length;
    const int len = consume_count(args);
    if (len < 0 || *args >= end || **args != '_' || *args + len != end)
      return false;
    ++*args;
    return true;
  };

  if (style_set(work, DEMANGLE_ARM | DEMANGLE_HP)) {
    if (const char *found = find(pt_marker))
      if (counted_to_end(found, strlen(pt_marker)))
        return true;
  }
  if (style_set(work, DEMANGLE_AUTO | DEMANGLE_EDG)) {
    const char *found = find(tm_marker);
    if (found == nullptr)
      found = find(ps_marker);
    if (found == nullptr)
      found = find(pt_marker);
    if (found != nullptr)
      return counted_to_end(found, strlen(pt_marker));
    if ((found = find(s_marker)) != nullptr)
      return counted_to_end(found, strlen(s_marker));
  }
  return false;
}

// An optional sign and digits, copied; a '+' is dropped.
bool snarf_numeric_literal(const char **args, demangle_string *arg) {
  if (**args == '-') {
    string_append(arg, "-");
    ++*args;
  } else if (**args == '+') {
    ++*args;
  }
  if (!isdigit(static_cast<unsigned char>(**args)))
    return false;
  while (isdigit(static_cast<unsigned char>(**args))) {
    string_appendn(arg, *args, 1);
    ++*args;
  }
  return true;
}

// An HP integral template argument: 'U' (unsigned) or 'S', then 'N'
// (negative) or 'P' and digits, or 'M' for the most negative 32-bit value.
bool do_hpacc_template_const_value(const char **mangled, demangle_string *result) {
  if (**mangled != 'U' && **mangled != 'S')
    return false;
  const bool unsigned_const = **mangled == 'U';
  ++*mangled;
  switch (**mangled) {
    case 'N':
      string_append(result, "-");
      ++*mangled;
      break;
    case 'P':
      ++*mangled;
      break;
    case 'M':
      string_append(result, "-2147483648");
      ++*mangled;
      return true;
    default:
      return false;
  }
  if (!isdigit(static_cast<unsigned char>(**mangled)))
    return false;
  while (isdigit(static_cast<unsigned char>(**mangled))) {
    string_appendn(result, *mangled, 1);
    ++*mangled;
  }
  if (unsigned_const)
    string_append(result, "U");
  return true;
}

// An HP literal template argument: 'A', a length and a mangled name, which
// prints as its address.
bool do_hpacc_template_literal(const work_stuff *work, const char **mangled,
                               demangle_string *result) {
  if (**mangled != 'A')
    return false;
  ++*mangled;
  const int literal_len = consume_count(mangled);
  if (literal_len <= 0 || !remaining_at_least(*mangled, literal_len))
    return false;
  string_append(result, "&");
  return recursively_demangle(work, mangled, result, literal_len);
}

}  // namespace

bool is_cplus_marker(char c) {
  return c != '\0' && memchr(cplus_markers, c, CPLUS_MARKER_COUNT) != nullptr;
}

demangle_nesting::demangle_nesting() {
  if (limits.depth == 0)
    limits.spent = 0;
  ++limits.depth;
  ok_ = limits.depth <= max_nesting && limits.spent <= work_budget;
}

demangle_nesting::~demangle_nesting() { --limits.depth; }

void demangle_charge(std::size_t units) {
  limits.spent = units > work_budget ? work_budget + 1 : limits.spent + units;
}

bool demangle_budget_spent() { return limits.spent > work_budget; }

void string_need(demangle_string *s, int n) {
  if (n <= 0)
    return;
  demangle_charge(static_cast<std::size_t>(n));
  if (s->b == nullptr) {
    if (n < first_string_allocation)
      n = first_string_allocation;
    s->p = s->b = static_cast<char *>(xmalloc(n));
    s->e = s->b + n;
  } else if (s->e - s->p < n) {
    const long used = s->p - s->b;
    const long size = 2 * (used + n);
    if (size > INT_MAX)
      xmalloc_failed(static_cast<std::size_t>(size));
    s->b = static_cast<char *>(xrealloc(s->b, size));
    s->p = s->b + used;
    s->e = s->b + size;
  }
}

void string_delete(demangle_string *s) {
  free(s->b);
  s->b = s->e = s->p = nullptr;
}

void string_init(demangle_string *s) { s->b = s->p = s->e = nullptr; }

void string_clear(demangle_string *s) { s->p = s->b; }

namespace {

enum class string_end { front, back };

// N characters of TEXT added at one end of S; nothing for N <= 0.
template <string_end end>
void string_addn(demangle_string *s, const char *text, int n) {
  if (n <= 0)
    return;
  string_need(s, n);
  if constexpr (end == string_end::front) {
    memmove(s->b + n, s->b, s->p - s->b);
    memcpy(s->b, text, n);
  } else {
    memcpy(s->p, text, n);
  }
  s->p += n;
}

// A null or empty TEXT adds nothing.
template <string_end end>
void string_add(demangle_string *s, const char *text) {
  if (text != nullptr && *text != '\0')
    string_addn<end>(s, text, static_cast<int>(strlen(text)));
}

template <string_end end>
void string_adds(demangle_string *s, const demangle_string *text) {
  if (!string_empty(text))
    string_addn<end>(s, text->b, string_length(text));
}

}  // namespace

void string_append(demangle_string *s, const char *text) { string_add<string_end::back>(s, text); }

void string_appends(demangle_string *s, const demangle_string *text) {
  string_adds<string_end::back>(s, text);
}

void string_appendn(demangle_string *s, const char *text, int n) {
  string_addn<string_end::back>(s, text, n);
}

void string_prepend(demangle_string *s, const char *text) {
  string_add<string_end::front>(s, text);
}

void string_prepends(demangle_string *s, const demangle_string *text) {
  string_adds<string_end::front>(s, text);
}

void string_prependn(demangle_string *s, const char *text, int n) {
  string_addn<string_end::front>(s, text, n);
}

void string_append_template_idx(demangle_string *s, int index) {
  char buffer[24];
  snprintf(buffer, sizeof buffer, "T%d", index);
  string_append(s, buffer);
}

void append_blank(demangle_string *s) {
  if (!string_empty(s))
    string_append(s, " ");
}

char string_last(const demangle_string *s) { return string_empty(s) ? '\0' : s->p[-1]; }

int consume_count(const char **type) {
  if (!isdigit(static_cast<unsigned char>(**type)))
    return -1;
  int count = 0;
  bool overflow = false;
  while (isdigit(static_cast<unsigned char>(**type))) {
    const int digit = **type - '0';
    if (count > (INT_MAX - digit) / 10)
      overflow = true;
    else
      count = count * 10 + digit;
    ++*type;
  }
  return overflow ? -1 : count;
}

int consume_count_with_underscores(const char **mangled) {
  if (**mangled == '_') {
    ++*mangled;
    if (!isdigit(static_cast<unsigned char>(**mangled)))
      return -1;
    const int idx = consume_count(mangled);
    if (**mangled != '_')
      return -1;
    ++*mangled;
    return idx;
  }
  if (!isdigit(static_cast<unsigned char>(**mangled)))
    return -1;
  const int idx = **mangled - '0';
  ++*mangled;
  return idx;
}

bool get_count(const char **type, int *count) {
  if (!isdigit(static_cast<unsigned char>(**type)))
    return false;
  *count = **type - '0';
  ++*type;
  if (isdigit(static_cast<unsigned char>(**type))) {
    // More digits count only when a '_' ends them.
    const char *p = *type;
    int n = *count;
    bool overflow = false;
    while (isdigit(static_cast<unsigned char>(*p))) {
      const int digit = *p - '0';
      if (n > (INT_MAX - digit) / 10)
        overflow = true;
      else
        n = n * 10 + digit;
      p++;
    }
    if (*p == '_') {
      if (overflow)
        return false;
      *type = p + 1;
      *count = n;
    }
  }
  return true;
}

const char *qualifier_string(int type_quals) {
  return qualifier_texts[type_quals & (TYPE_QUAL_CONST | TYPE_QUAL_VOLATILE | TYPE_QUAL_RESTRICT)];
}

int code_for_qualifier(char c) {
  switch (c) {
    case 'C':
      return TYPE_QUAL_CONST;
    case 'V':
      return TYPE_QUAL_VOLATILE;
    case 'u':
      return TYPE_QUAL_RESTRICT;
    default:
      return TYPE_UNQUALIFIED;
  }
}

const char *demangle_qualifier(char c) { return qualifier_string(code_for_qualifier(c)); }

void remember_type(work_stuff *work, const char *start, int len) {
  if (work->forgetting_types)
    return;
  if (work->ntypes >= work->typevec_size)
    grow_table(&work->typevec, &work->typevec_size, first_typevec_size);
  work->typevec[work->ntypes++] = copy_text(start, len);
}

void remember_Ktype(work_stuff *work, const char *start, int len) {
  if (work->numk >= work->ksize)
    grow_table(&work->ktypevec, &work->ksize, first_ktype_size);
  work->ktypevec[work->numk++] = copy_text(start, len);
}

int register_Btype(work_stuff *work) {
  if (work->numb >= work->bsize)
    grow_table(&work->btypevec, &work->bsize, first_btype_size);
  const int index = work->numb++;
  work->btypevec[index] = nullptr;
  return index;
}

void remember_Btype(work_stuff *work, const char *start, int len, int index) {
  if (index < 0 || index >= work->numb)
    return;
  free(work->btypevec[index]);
  work->btypevec[index] = copy_text(start, len);
}

void forget_types(work_stuff *work) {
  forget_entries(work->typevec, &work->ntypes);
}

void squangle_mop_up(work_stuff *work) {
  forget_B_and_K_types(work);
  release_table(&work->btypevec, &work->bsize);
  release_table(&work->ktypevec, &work->ksize);
}

namespace {

// The arguments of a class template name, '<' to '>' and separated by ",",
// printed with parameters on. MORE says whether another argument follows;
// ARGUMENT decodes one into its text, and a failure ends the list there.
template <class More, class Argument>
void append_template_arguments(work_stuff *work, demangle_string *declp, More more,
                               Argument argument) {
  if (work->temp_start == -1)
    work->temp_start = string_length(declp);
  const int hold_options = work->options;
  work->options |= DEMANGLE_PARAMS;
  string_append(declp, "<");
  bool need_comma = false;
  while (more()) {
    demangle_string arg;
    string_init(&arg);
    const bool ok = argument(&arg);
    if (ok) {
      if (need_comma)
        string_append(declp, ",");
      string_appends(declp, &arg);
      need_comma = true;
    }
    string_delete(&arg);
    if (!ok)
      break;
  }
  string_append(declp, ">");
  work->options = hold_options;
}

}  // namespace

bool demangle_class_name(work_stuff *work, const char **mangled, demangle_string *declp) {
  const int n = consume_count(mangled);
  if (n < 0 || strlen(*mangled) < static_cast<std::size_t>(n))
    return false;
  demangle_arm_hp_template(work, mangled, n, declp);
  return true;
}

void demangle_arm_hp_template(work_stuff *work, const char **mangled, int n,
                              demangle_string *declp) {
  const char *const e = *mangled + n;
  const char *anchor;
  const char *args;

  if (style_set(work, DEMANGLE_HP) && (*mangled)[n] == 'X') {
    // HP template arguments follow the name after an 'X'; a '<' inside the
    // name starts specialisation pseudo-arguments, which are dropped.
    const char *const spec = static_cast<const char *>(memchr(*mangled, '<', n));
    string_appendn(declp, *mangled, spec != nullptr ? static_cast<int>(spec - *mangled) : n);
    *mangled += n + 1;
    // The end of a static member's name, or '_' before a function's
    // arguments, ends the list.
    append_template_arguments(
        work, declp, [&] { return **mangled != '\0' && **mangled != '_'; },
        [&](demangle_string *arg) {
          switch (**mangled) {
            case 'T':
              ++*mangled;
              return do_type(work, mangled, arg) != 0;
            case 'U':
            case 'S':
              return do_hpacc_template_const_value(mangled, arg);
            case 'A':
              return do_hpacc_template_literal(work, mangled, arg);
            default:
              return false;
          }
        });
    if (**mangled == '_')
      ++*mangled;
    return;
  }

  if (arm_pt(work, *mangled, n, &anchor, &args)) {
    string_appendn(declp, *mangled, static_cast<int>(anchor - *mangled));
    append_template_arguments(
        work, declp, [&] { return args < e; },
        [&](demangle_string *arg) {
          switch (*args) {
            case 'X': {
              // A typed constant: "X", the type, "L", the value.
              ++args;
              demangle_string type_str;
              string_init(&type_str);
              bool ok = do_type(work, &args, &type_str) != 0;
              if (ok) {
                string_append(arg, "(");
                string_appends(arg, &type_str);
                string_append(arg, ")");
                ok = *args == 'L';
              }
              string_delete(&type_str);
              if (!ok)
                return false;
              ++args;
              return snarf_numeric_literal(&args, arg);
            }
            case 'L':
              ++args;
              return snarf_numeric_literal(&args, arg);
            default: {
              const char *const old_args = args;
              // No progress would loop for ever.
              return do_type(work, &args, arg) != 0 && args != old_args;
            }
          }
        });
  } else if (is_anonymous_namespace(*mangled, n)) {
    string_append(declp, "{anonymous}");
  } else {
    // Only the outermost class name sets where template arguments start.
    if (work->temp_start == -1)
      work->temp_start = 0;
    string_appendn(declp, *mangled, n);
  }
  *mangled += n;
}

char *internal_cplus_demangle(work_stuff *work, const char *mangled) {
  const demangle_nesting nesting;
  const int saved_constructor = work->constructor;
  const int saved_destructor = work->destructor;
  const int saved_static_type = work->static_type;
  const int saved_type_quals = work->type_quals;
  work->constructor = 0;
  work->destructor = 0;
  work->type_quals = TYPE_UNQUALIFIED;
  work->dllimported = 0;

  char *demangled = nullptr;
  if (nesting.ok() && mangled != nullptr && *mangled != '\0') {
    demangle_string decl;
    string_init(&decl);
    bool success = false;
    if (kelm_family(work)) {
      const char *const start = mangled;
      success = kelm_special(work, &mangled, &decl);
      if (!success) {
        delete_work_stuff(work);
        string_delete(&decl);
        mangled = start;
        work->constructor = 0;
        work->destructor = 0;
        work->type_quals = TYPE_UNQUALIFIED;
      }
    }
    if (!success)
      success = demangle_prefix(work, &mangled, &decl);
    if (success && *mangled != '\0')
      success = demangle_signature(work, &mangled, &decl);
    if (work->constructor == GLOBAL_CTOR_DTOR) {
      string_prepend(&decl, "global constructors keyed to ");
      work->constructor = 0;
    } else if (work->destructor == GLOBAL_CTOR_DTOR) {
      string_prepend(&decl, "global destructors keyed to ");
      work->destructor = 0;
    } else if (work->dllimported) {
      string_prepend(&decl, "import stub for ");
    }
    demangled = mop_up(work, &decl, success);
  }
  work->constructor = saved_constructor;
  work->destructor = saved_destructor;
  work->static_type = saved_static_type;
  work->type_quals = saved_type_quals;
  return demangled;
}

const char *cplus_mangle_opname(const char *opname, int options) {
  const std::size_t len = strlen(opname);
  for (std::size_t i = 0; i < optable_size; i++) {
    if (strlen(optable[i].out) == len &&
        (options & DEMANGLE_ANSI) == (optable[i].flags & DEMANGLE_ANSI) &&
        memcmp(optable[i].out, opname, len) == 0)
      return optable[i].in;
  }
  return nullptr;
}

int cplus_demangle_opname(const char *opname, char *result, int options) {
  const std::size_t len = strlen(opname);
  result[0] = '\0';
  work_stuff work{};
  work.options = options;
  int ret = 0;

  auto find_code = [](const char *code, std::size_t code_len) -> const optable_entry * {
    for (std::size_t i = 0; i < optable_size; i++)
      if (strlen(optable[i].in) == code_len && memcmp(optable[i].in, code, code_len) == 0)
        return &optable[i];
    return nullptr;
  };
  auto write_operator = [&](const optable_entry *entry, const char *suffix) {
    if (entry == nullptr)
      return;
    strcat(result, "operator");
    strcat(result, entry->out);
    strcat(result, suffix);
    ret = 1;
  };
  auto write_conversion = [&](const char *type_text) {
    const char *tem = type_text;
    demangle_string type;
    string_init(&type);
    if (do_type(&work, &tem, &type) != 0) {
      strcat(result, "operator ");
      if (!string_empty(&type))
        strncat(result, type.b, string_length(&type));
      ret = 1;
    }
    string_delete(&type);
  };

  if (len >= static_cast<std::size_t>(conversion_prefix_length) &&
      memcmp(opname, conversion_prefix, conversion_prefix_length) == 0) {
    write_conversion(opname + conversion_prefix_length);
  } else if (len >= static_cast<std::size_t>(short_operator_length) && opname[0] == '_' &&
             opname[1] == '_' &&
             islower(static_cast<unsigned char>(opname[2])) &&
             islower(static_cast<unsigned char>(opname[3]))) {
    if (len == static_cast<std::size_t>(short_operator_length))
      write_operator(find_code(opname + 2, short_operator_length - 2), "");
    else if (len == static_cast<std::size_t>(short_assignment_length) && opname[2] == 'a')
      write_operator(find_code(opname + 2, short_assignment_length - 2), "");
  } else if (len >= static_cast<std::size_t>(op_prefix_length) && opname[0] == 'o' &&
             opname[1] == 'p' && is_cplus_marker(opname[2])) {
    if (len >= static_cast<std::size_t>(op_assign_length) &&
        memcmp(opname + op_prefix_length, assign_word, assign_word_length) == 0)
      write_operator(find_code(opname + op_assign_length, len - op_assign_length), "=");
    else
      write_operator(find_code(opname + op_prefix_length, len - op_prefix_length), "");
  } else if (len >= static_cast<std::size_t>(type_prefix_length) &&
             memcmp(opname, type_word, type_word_length) == 0 &&
             is_cplus_marker(opname[type_word_length])) {
    write_conversion(opname + type_prefix_length);
  }
  delete_work_stuff(&work);
  return ret;
}
