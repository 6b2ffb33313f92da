// Old-style C++ demangling, type level: qualified class names, types and
// their declarators, argument lists with repeats and back references,
// templates with their type, template and value arguments, and expressions.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demangle.h"
#include "old_demangle.h"
#include "quill/alloc.h"

namespace {

// Work charged for each argument decoded, on top of the text it produces:
// repeat counts can ask for very many arguments of an empty type.
constexpr std::size_t argument_cost = 16;
// A Java array is the template JArray of one type argument.
constexpr char java_array_prefix[] = "JArray1Z";
// Longest width of an "I_..._" integer type.
constexpr int max_width_digits = 36;
// Argument counts of 10 or more are followed by '_'.
constexpr int single_digit_limit = 9;
// From this many remembered types on, the cfront schemes write type indices
// as full decimal counts.
constexpr int multi_digit_type_index = 10;

// Hexadecimal digits at the start of TEXT; anything else ends the number.
unsigned parse_hex(const char *text) {
  unsigned value = 0;
  for (; isxdigit(static_cast<unsigned char>(*text)); text++) {
    const unsigned char c = static_cast<unsigned char>(*text);
    const unsigned digit = isdigit(c) ? c - '0' : tolower(c) - 'a' + 10;
    value = value * 16 + digit;
  }
  return value;
}

void prefix_qualifier(demangle_string *s, char code) {
  if (!string_empty(s))
    string_prepend(s, " ");
  string_prepend(s, demangle_qualifier(code));
}

// Qualifiers, sign words and one fundamental type: its kind, or 0.
int demangle_fund_type(work_stuff *work, const char **mangled, demangle_string *result) {
  type_kind_t tk = tk_integral;
  for (bool done = false; !done;) {
    switch (**mangled) {
      case 'C':
      case 'V':
      case 'u':
        if (print_qualifiers(work))
          prefix_qualifier(result, **mangled);
        ++*mangled;
        break;
      case 'U':
        ++*mangled;
        append_blank(result);
        string_append(result, "unsigned");
        break;
      case 'S':
        ++*mangled;
        append_blank(result);
        string_append(result, "signed");
        break;
      case 'J':
        ++*mangled;
        append_blank(result);
        string_append(result, "__complex");
        break;
      default:
        done = true;
        break;
    }
  }

  struct word {
    char code;
    const char *text;
    type_kind_t kind;
  };
  static const word words[] = {
      {'v', "void", tk_integral},   {'x', "long long", tk_integral},
      {'l', "long", tk_integral},   {'i', "int", tk_integral},
      {'s', "short", tk_integral},  {'b', "bool", tk_bool},
      {'c', "char", tk_char},       {'w', "wchar_t", tk_char},
      {'r', "long double", tk_real}, {'d', "double", tk_real},
      {'f', "float", tk_real},
  };
  for (const word &w : words) {
    if (**mangled == w.code) {
      ++*mangled;
      append_blank(result);
      string_append(result, w.text);
      return w.kind;
    }
  }

  switch (**mangled) {
    case '\0':
    case '_':
      return tk;
    case 'G':
      ++*mangled;
      if (!isdigit(static_cast<unsigned char>(**mangled)))
        return 0;
      [[fallthrough]];
    case 'I': {
      // An integer of a given width in bits, in hexadecimal.
      ++*mangled;
      char digits[max_width_digits + 1];
      if (**mangled == '_') {
        ++*mangled;
        int i = 0;
        for (; i < max_width_digits && **mangled != '\0' && **mangled != '_'; ++*mangled, i++)
          digits[i] = **mangled;
        if (**mangled != '_')
          return 0;
        digits[i] = '\0';
        ++*mangled;
      } else {
        int i = 0;
        for (; i < 2 && **mangled != '\0'; ++*mangled, i++)
          digits[i] = **mangled;
        digits[i] = '\0';
      }
      char text[32];
      snprintf(text, sizeof text, "int%u_t", parse_hex(digits));
      append_blank(result);
      string_append(result, text);
      return tk;
    }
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
      const int bindex = register_Btype(work);
      demangle_string btype;
      string_init(&btype);
      const bool success = demangle_class_name(work, mangled, &btype);
      if (success) {
        remember_Btype(work, btype.b, string_length(&btype), bindex);
        append_blank(result);
        string_appends(result, &btype);
      }
      string_delete(&btype);
      return success ? tk : 0;
    }
    case 't': {
      demangle_string btype;
      string_init(&btype);
      const bool success = demangle_template(work, mangled, &btype, nullptr, true, true);
      if (success) {
        append_blank(result);
        string_appends(result, &btype);
      }
      string_delete(&btype);
      return success ? tk : 0;
    }
    default:
      return 0;
  }
}

// A template parameter reference: an index and a level; the saved argument,
// or "T" and the index while no arguments are saved.
bool template_parameter_reference(work_stuff *work, const char **mangled, demangle_string *s) {
  const int idx = consume_count_with_underscores(mangled);
  if (idx == -1 || (work->tmpl_argvec != nullptr && idx >= work->ntmpl_args) ||
      consume_count_with_underscores(mangled) == -1)
    return false;
  if (work->tmpl_argvec != nullptr)
    string_append(s, work->tmpl_argvec[idx]);
  else
    string_append_template_idx(s, idx);
  return true;
}

bool demangle_integral_value(work_stuff *work, const char **mangled, demangle_string *s) {
  if (**mangled == 'E')
    return demangle_expression(work, mangled, s, tk_integral);
  if (**mangled == 'Q' || **mangled == 'K')
    return demangle_qualified(work, mangled, s, false, true);

  // "_m" and digits end on a '_' of their own; "_" digits "_" is consumed by
  // the count; plain digits never end on one.
  bool multidigit_without_leading_underscore = false;
  bool leave_following_underscore = false;
  if (**mangled == '_') {
    if ((*mangled)[1] == 'm') {
      multidigit_without_leading_underscore = true;
      string_append(s, "-");
      *mangled += 2;
    } else {
      leave_following_underscore = true;
    }
  } else {
    if (**mangled == 'm') {
      string_append(s, "-");
      ++*mangled;
    }
    multidigit_without_leading_underscore = true;
    leave_following_underscore = true;
  }
  const int value = multidigit_without_leading_underscore
                        ? consume_count(mangled)
                        : consume_count_with_underscores(mangled);
  if (value == -1)
    return false;
  char text[24];
  snprintf(text, sizeof text, "%d", value);
  string_append(s, text);
  if ((value > single_digit_limit || multidigit_without_leading_underscore) &&
      !leave_following_underscore && **mangled == '_')
    ++*mangled;
  return true;
}

void save_template_argument(work_stuff *work, int i, const char *text, int len) {
  free(work->tmpl_argvec[i]);
  work->tmpl_argvec[i] = xstrndup(text != nullptr ? text : "", len);
}

}  // namespace

bool remaining_at_least(const char *text, int n) {
  return n >= 0 && strlen(text) >= static_cast<std::size_t>(n);
}

bool recursively_demangle(const work_stuff *work, const char **mangled, demangle_string *result,
                          int namelength) {
  if (!remaining_at_least(*mangled, namelength))
    return false;
  char *recurse = xstrndup(*mangled, namelength);
  char *recurse_dem = cplus_demangle(recurse, work->options);
  if (recurse_dem != nullptr) {
    string_append(result, recurse_dem);
    free(recurse_dem);
  } else {
    string_appendn(result, *mangled, namelength);
  }
  free(recurse);
  *mangled += namelength;
  return true;
}

bool demangle_qualified(work_stuff *work, const char **mangled, demangle_string *result,
                        bool isfuncname, bool append) {
  const int bindex = register_Btype(work);
  // The function-name flag matters only for a pending constructor or
  // destructor, whose name is the last part's.
  isfuncname = isfuncname && ((work->constructor & 1) || (work->destructor & 1));

  int qualifiers = 0;
  demangle_string temp;
  demangle_string last_name;
  string_init(&temp);
  string_init(&last_name);

  if (**mangled == 'K') {
    ++*mangled;
    const int idx = consume_count_with_underscores(mangled);
    if (idx == -1 || idx >= work->numk)
      return false;
    string_append(&temp, work->ktypevec[idx]);
  } else {
    const char count = (*mangled)[1];
    if (count == '_') {
      ++*mangled;
      qualifiers = consume_count_with_underscores(mangled);
      if (qualifiers == -1)
        return false;
    } else if (count >= '1' && count <= '9') {
      qualifiers = count - '0';
      // cfront writes a '_' after the single digit.
      if ((*mangled)[2] == '_')
        ++*mangled;
      *mangled += 2;
    } else {
      return false;
    }
  }

  bool success = true;
  while (qualifiers-- > 0) {
    bool remember_K = true;
    string_clear(&last_name);
    if (**mangled == '_')
      ++*mangled;
    if (**mangled == 't') {
      // Always into TEMP: the bare template name comes back in LAST_NAME for
      // a constructor or destructor.
      success = demangle_template(work, mangled, &temp, &last_name, true, false);
    } else if (**mangled == 'K') {
      ++*mangled;
      const int idx = consume_count_with_underscores(mangled);
      if (idx == -1 || idx >= work->numk)
        success = false;
      else
        string_append(&temp, work->ktypevec[idx]);
      remember_K = false;
    } else if (style_set(work, DEMANGLE_EDG)) {
      // EDG parts are names of their own, templates included.
      const int namelength = consume_count(mangled);
      success = namelength != -1 && recursively_demangle(work, mangled, &temp, namelength);
    } else {
      string_delete(&last_name);
      success = do_type(work, mangled, &last_name) != 0;
      if (success)
        string_appends(&temp, &last_name);
    }
    if (!success)
      break;
    if (remember_K)
      remember_Ktype(work, temp.b, string_length(&temp));
    if (qualifiers > 0)
      string_append(&temp, scope_string(work));
  }

  if (success) {
    remember_Btype(work, temp.b, string_length(&temp), bindex);
    if (isfuncname) {
      string_append(&temp, scope_string(work));
      if (work->destructor & 1)
        string_append(&temp, "~");
      string_appends(&temp, &last_name);
    }
    if (append) {
      string_appends(result, &temp);
    } else {
      if (!string_empty(result))
        string_append(&temp, scope_string(work));
      string_prepends(result, &temp);
    }
  }
  string_delete(&last_name);
  string_delete(&temp);
  return success;
}

int do_type(work_stuff *work, const char **mangled, demangle_string *result) {
  string_init(result);
  const demangle_nesting nesting;
  if (!nesting.ok())
    return 0;

  demangle_string decl;
  string_init(&decl);
  const char *remembered_type = nullptr;
  type_kind_t tk = tk_none;
  bool success = true;
  auto parenthesise_declarator = [&decl]() {
    if (!string_empty(&decl) && (decl.b[0] == '*' || decl.b[0] == '&')) {
      string_prepend(&decl, "(");
      string_append(&decl, ")");
    }
  };

  for (bool done = false; success && !done;) {
    if (demangle_budget_spent()) {
      success = false;
      break;
    }
    switch (**mangled) {
      case 'P':
      case 'p':
        ++*mangled;
        if (!(work->options & DEMANGLE_JAVA))
          string_prepend(&decl, "*");
        if (tk == tk_none)
          tk = tk_pointer;
        break;
      case 'R':
        ++*mangled;
        string_prepend(&decl, "&");
        if (tk == tk_none)
          tk = tk_reference;
        break;
      case 'A':
        ++*mangled;
        parenthesise_declarator();
        string_append(&decl, "[");
        if (**mangled != '_')
          success = demangle_template_value_parm(work, mangled, &decl, tk_integral);
        if (**mangled == '_')
          ++*mangled;
        string_append(&decl, "]");
        break;
      case 'T': {
        // The rest of the type is read from the remembered text; the
        // caller's cursor stays after the index.
        ++*mangled;
        int n;
        if (!get_count(mangled, &n) || n < 0 || n >= work->ntypes) {
          success = false;
          break;
        }
        remembered_type = work->typevec[n];
        demangle_charge(strlen(remembered_type) + 1);
        mangled = &remembered_type;
        break;
      }
      case 'F':
        ++*mangled;
        parenthesise_declarator();
        // The return type follows a '_', or the text ends.
        if (!demangle_nested_args(work, mangled, &decl) ||
            (**mangled != '_' && **mangled != '\0')) {
          success = false;
          break;
        }
        if (**mangled == '_')
          ++*mangled;
        break;
      case 'M':
      case 'O': {
        int type_quals = TYPE_UNQUALIFIED;
        const bool member = **mangled == 'M';
        ++*mangled;
        string_append(&decl, ")");
        // A qualified name brings its own separator.
        if (**mangled != 'Q')
          string_prepend(&decl, scope_string(work));
        if (isdigit(static_cast<unsigned char>(**mangled))) {
          const int n = consume_count(mangled);
          if (n == -1 || !remaining_at_least(*mangled, n)) {
            success = false;
            break;
          }
          string_prependn(&decl, *mangled, n);
          *mangled += n;
        } else if (**mangled == 'X' || **mangled == 'Y') {
          demangle_string temp;
          success = do_type(work, mangled, &temp) != 0;
          string_prepends(&decl, &temp);
          string_delete(&temp);
        } else if (**mangled == 't') {
          demangle_string temp;
          string_init(&temp);
          success = demangle_template(work, mangled, &temp, nullptr, true, true);
          string_prepends(&decl, &temp);
          string_delete(&temp);
        } else if (**mangled == 'Q') {
          success = demangle_qualified(work, mangled, &decl, false, false);
        } else {
          success = false;
        }
        if (!success)
          break;
        string_prepend(&decl, "(");
        if (member) {
          if (**mangled == 'C' || **mangled == 'V' || **mangled == 'u') {
            type_quals |= code_for_qualifier(**mangled);
            ++*mangled;
          }
          if (**mangled != 'F') {
            success = false;
            break;
          }
          ++*mangled;
        }
        if ((member && !demangle_nested_args(work, mangled, &decl)) || **mangled != '_') {
          success = false;
          break;
        }
        ++*mangled;
        if (print_qualifiers(work) && type_quals != TYPE_UNQUALIFIED) {
          append_blank(&decl);
          string_append(&decl, qualifier_string(type_quals));
        }
        break;
      }
      case 'G':
        ++*mangled;
        break;
      case 'C':
      case 'V':
      case 'u':
        if (print_qualifiers(work))
          prefix_qualifier(&decl, **mangled);
        ++*mangled;
        break;
      default:
        done = true;
        break;
    }
  }

  if (success) {
    switch (**mangled) {
      case 'Q':
      case 'K':
        success = demangle_qualified(work, mangled, result, false, true);
        break;
      case 'B': {
        ++*mangled;
        int n;
        if (!get_count(mangled, &n) || n < 0 || n >= work->numb)
          success = false;
        else
          string_append(result, work->btypevec[n]);
        break;
      }
      case 'X':
      case 'Y':
        ++*mangled;
        success = template_parameter_reference(work, mangled, result);
        break;
      default: {
        const int kind = demangle_fund_type(work, mangled, result);
        success = kind != 0;
        if (tk == tk_none)
          tk = static_cast<type_kind_t>(kind);
        break;
      }
    }
  }

  if (success && !string_empty(&decl)) {
    string_append(result, " ");
    string_appends(result, &decl);
  }
  string_delete(&decl);
  if (!success) {
    string_delete(result);
    return 0;
  }
  return tk == tk_none ? tk_integral : tk;
}

bool demangle_args(work_stuff *work, const char **mangled, demangle_string *declp) {
  const bool params = print_params(work);
  if (params) {
    string_append(declp, "(");
    if (**mangled == '\0')
      string_append(declp, "void");
  }

  bool need_comma = false;
  auto add_argument = [&](const char **cursor) {
    if (need_comma && params)
      string_append(declp, ", ");
    demangle_string arg;
    if (!do_arg(work, cursor, &arg))
      return false;
    if (params)
      string_appends(declp, &arg);
    string_delete(&arg);
    need_comma = true;
    return true;
  };

  while ((**mangled != '_' && **mangled != '\0' && **mangled != 'e') || work->nrepeats > 0) {
    if (demangle_budget_spent())
      return false;
    if (work->nrepeats == 0 && (**mangled == 'N' || **mangled == 'T')) {
      // 'N', a count and a type index, or 'T' and a type index: the
      // remembered type again.
      const char code = **mangled;
      ++*mangled;
      int r = 1;
      if (code == 'N' && !get_count(mangled, &r))
        return false;
      int t;
      if (style_set(work, DEMANGLE_HP | DEMANGLE_ARM | DEMANGLE_EDG) &&
          work->ntypes >= multi_digit_type_index) {
        t = consume_count(mangled);
        if (t <= 0)
          return false;
      } else if (!get_count(mangled, &t)) {
        return false;
      }
      // The cfront schemes count types from 1.
      if (cfront_family(work))
        t--;
      if (t < 0 || t >= work->ntypes)
        return false;
      while (--r >= 0) {
        if (demangle_budget_spent())
          return false;
        const char *tem = work->typevec[t];
        demangle_charge(strlen(tem) + 1);
        if (!add_argument(&tem))
          return false;
      }
    } else if (!add_argument(mangled)) {
      return false;
    }
  }

  if (**mangled == 'e') {
    ++*mangled;
    if (params) {
      if (need_comma)
        string_append(declp, ",");
      string_append(declp, "...");
    }
  }
  if (params)
    string_append(declp, ")");
  return true;
}

bool demangle_nested_args(work_stuff *work, const char **mangled, demangle_string *declp) {
  // The parameters of a function type are not remembered and leave the
  // outer list's repeat state alone.
  ++work->forgetting_types;
  demangle_string *const saved_previous_argument = work->previous_argument;
  const int saved_nrepeats = work->nrepeats;
  work->previous_argument = nullptr;
  work->nrepeats = 0;

  const bool result = demangle_args(work, mangled, declp);

  if (work->previous_argument != nullptr) {
    string_delete(work->previous_argument);
    free(work->previous_argument);
  }
  work->previous_argument = saved_previous_argument;
  work->nrepeats = saved_nrepeats;
  --work->forgetting_types;
  return result;
}

bool do_arg(work_stuff *work, const char **mangled, demangle_string *result) {
  const char *const start = *mangled;
  string_init(result);
  demangle_charge(argument_cost);

  if (work->nrepeats > 0) {
    --work->nrepeats;
    if (work->previous_argument == nullptr)
      return false;
    string_appends(result, work->previous_argument);
    return true;
  }

  if (**mangled == 'n') {
    // 'n' and a count: the previous argument that many times more.
    ++*mangled;
    work->nrepeats = consume_count(mangled);
    if (work->nrepeats <= 0) {
      work->nrepeats = 0;
      return false;
    }
    if (work->nrepeats > single_digit_limit) {
      if (**mangled != '_')
        return false;
      ++*mangled;
    }
    return do_arg(work, mangled, result);
  }

  // The previous argument keeps the demangled text, so that a repeat adds
  // nothing to the remembered types.
  if (work->previous_argument != nullptr) {
    string_delete(work->previous_argument);
  } else {
    work->previous_argument = static_cast<demangle_string *>(xmalloc(sizeof(demangle_string)));
    string_init(work->previous_argument);
  }
  if (do_type(work, mangled, work->previous_argument) == 0)
    return false;
  string_appends(result, work->previous_argument);
  remember_type(work, start, static_cast<int>(*mangled - start));
  return true;
}

bool demangle_template_template_parm(work_stuff *work, const char **mangled,
                                     demangle_string *tname) {
  const demangle_nesting nesting;
  if (!nesting.ok())
    return false;
  string_append(tname, "template <");
  bool success = true;
  int r;
  if (get_count(mangled, &r)) {
    for (int i = 0; i < r && success; i++) {
      if (i > 0)
        string_append(tname, ", ");
      if (**mangled == 'Z') {
        ++*mangled;
        string_append(tname, "class");
      } else if (**mangled == 'z') {
        ++*mangled;
        success = demangle_template_template_parm(work, mangled, tname);
      } else {
        demangle_string temp;
        success = do_type(work, mangled, &temp) != 0;
        string_appends(tname, &temp);
        string_delete(&temp);
      }
    }
  }
  if (string_last(tname) == '>')
    string_append(tname, " ");
  string_append(tname, "> class");
  return success;
}

bool demangle_template(work_stuff *work, const char **mangled, demangle_string *tname,
                       demangle_string *trawname, bool is_type, bool remember) {
  // Past the 't' of a class template or the 'H' of a template function.
  ++*mangled;
  // The slot is taken before the arguments, so templates nested in them
  // take later ones.
  const int bindex = is_type && remember ? register_Btype(work) : -1;
  bool is_java_array = false;
  if (is_type) {
    if (**mangled == 'z') {
      // A template template parameter as the template.
      ++*mangled;
      const int idx = consume_count_with_underscores(mangled);
      if (idx == -1 || (work->tmpl_argvec != nullptr && idx >= work->ntmpl_args) ||
          consume_count_with_underscores(mangled) == -1)
        return false;
      if (work->tmpl_argvec != nullptr) {
        string_append(tname, work->tmpl_argvec[idx]);
        if (trawname != nullptr)
          string_append(trawname, work->tmpl_argvec[idx]);
      } else {
        string_append_template_idx(tname, idx);
        if (trawname != nullptr)
          string_append_template_idx(trawname, idx);
      }
    } else {
      const int r = consume_count(mangled);
      if (r <= 0 || !remaining_at_least(*mangled, r))
        return false;
      is_java_array = (work->options & DEMANGLE_JAVA) &&
                      strncmp(*mangled, java_array_prefix, strlen(java_array_prefix)) == 0;
      if (!is_java_array)
        string_appendn(tname, *mangled, r);
      if (trawname != nullptr)
        string_appendn(trawname, *mangled, r);
      *mangled += r;
    }
  }
  if (!is_java_array)
    string_append(tname, "<");

  int r;
  // Every argument takes at least one character, which bounds the count.
  if (!get_count(mangled, &r) || !remaining_at_least(*mangled, r))
    return false;
  if (!is_type) {
    // A template function: its arguments are saved for 'X' and 'Y'.
    if (work->tmpl_argvec != nullptr) {
      for (int i = 0; i < work->ntmpl_args; i++)
        free(work->tmpl_argvec[i]);
      free(work->tmpl_argvec);
    }
    work->tmpl_argvec = static_cast<char **>(xcalloc(r > 0 ? r : 1, sizeof(char *)));
    work->ntmpl_args = r;
  }

  bool success = false;
  for (int i = 0; i < r; i++) {
    if (i > 0)
      string_append(tname, ", ");
    if (**mangled == 'Z') {
      // A type argument.
      ++*mangled;
      demangle_string temp;
      success = do_type(work, mangled, &temp) != 0;
      if (success) {
        string_appends(tname, &temp);
        if (!is_type)
          save_template_argument(work, i, temp.b, string_length(&temp));
      }
      string_delete(&temp);
    } else if (**mangled == 'z') {
      // A template template argument: its parameters, then its name.
      ++*mangled;
      success = demangle_template_template_parm(work, mangled, tname);
      if (success) {
        const int r2 = consume_count(mangled);
        success = r2 > 0 && remaining_at_least(*mangled, r2);
        if (success) {
          string_append(tname, " ");
          string_appendn(tname, *mangled, r2);
          if (!is_type)
            save_template_argument(work, i, *mangled, r2);
          *mangled += r2;
        }
      }
    } else {
      // A value argument: its type decides how the value prints.
      demangle_string temp;
      const int kind = do_type(work, mangled, &temp);
      string_delete(&temp);
      success = kind != 0;
      if (success) {
        demangle_string param;
        string_init(&param);
        success =
            demangle_template_value_parm(work, mangled, &param, static_cast<type_kind_t>(kind));
        if (success) {
          if (!is_type)
            save_template_argument(work, i, param.b, string_length(&param));
          string_appends(tname, &param);
        }
        string_delete(&param);
      }
    }
    if (!success)
      break;
  }

  if (is_java_array) {
    string_append(tname, "[]");
  } else {
    if (string_last(tname) == '>')
      string_append(tname, " ");
    string_append(tname, ">");
  }
  if (success && bindex >= 0)
    remember_Btype(work, tname->b, string_length(tname), bindex);
  return success;
}

bool demangle_template_value_parm(work_stuff *work, const char **mangled, demangle_string *s,
                                  type_kind_t tk) {
  const demangle_nesting nesting;
  if (!nesting.ok())
    return false;

  if (**mangled == 'Y') {
    ++*mangled;
    return template_parameter_reference(work, mangled, s);
  }
  switch (tk) {
    case tk_integral:
      return demangle_integral_value(work, mangled, s);
    case tk_char: {
      if (**mangled == 'm') {
        string_append(s, "-");
        ++*mangled;
      }
      string_append(s, "'");
      const int val = consume_count(mangled);
      if (val <= 0)
        return false;
      const char character = static_cast<char>(val);
      string_appendn(s, &character, 1);
      string_append(s, "'");
      return true;
    }
    case tk_bool: {
      const int val = consume_count(mangled);
      if (val == 0)
        string_append(s, "false");
      else if (val == 1)
        string_append(s, "true");
      else
        return false;
      return true;
    }
    case tk_real: {
      if (**mangled == 'E')
        return demangle_expression(work, mangled, s, tk);
      if (**mangled == 'm') {
        string_append(s, "-");
        ++*mangled;
      }
      auto copy_digits = [&]() {
        while (isdigit(static_cast<unsigned char>(**mangled))) {
          string_appendn(s, *mangled, 1);
          ++*mangled;
        }
      };
      copy_digits();
      if (**mangled == '.') {
        string_append(s, ".");
        ++*mangled;
        copy_digits();
      }
      if (**mangled == 'e') {
        string_append(s, "e");
        ++*mangled;
        copy_digits();
      }
      return true;
    }
    case tk_pointer:
    case tk_reference: {
      if (**mangled == 'Q')
        return demangle_qualified(work, mangled, s, false, true);
      const int symbol_len = consume_count(mangled);
      if (symbol_len == -1 || !remaining_at_least(*mangled, symbol_len))
        return false;
      if (symbol_len == 0) {
        string_append(s, "0");
        return true;
      }
      // The entity's name is mangled on its own, without this name's
      // back references.
      char *p = xstrndup(*mangled, symbol_len);
      char *q = cplus_demangle(p, work->options);
      if (tk == tk_pointer)
        string_append(s, "&");
      string_append(s, q != nullptr ? q : p);
      free(q);
      free(p);
      *mangled += symbol_len;
      return true;
    }
    case tk_none:
      break;
  }
  return false;
}

bool demangle_expression(work_stuff *work, const char **mangled, demangle_string *s,
                         type_kind_t tk) {
  // 'E', operands joined by operators, 'W'.
  string_append(s, "(");
  ++*mangled;
  bool success = true;
  bool need_operator = false;
  while (success && **mangled != 'W' && **mangled != '\0') {
    if (need_operator) {
      success = false;
      const std::size_t len = strlen(*mangled);
      for (std::size_t i = 0; i < optable_size; i++) {
        const std::size_t l = strlen(optable[i].in);
        if (l <= len && memcmp(optable[i].in, *mangled, l) == 0) {
          string_append(s, " ");
          string_append(s, optable[i].out);
          string_append(s, " ");
          *mangled += l;
          success = true;
          break;
        }
      }
      if (!success)
        break;
    } else {
      need_operator = true;
    }
    success = demangle_template_value_parm(work, mangled, s, tk);
  }
  if (!success || **mangled != 'W')
    return false;
  string_append(s, ")");
  ++*mangled;
  return true;
}
