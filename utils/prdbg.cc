// Printing a debugging model as C-like declarations (the dumper's -g): the
// walk's callbacks build each type's text on a stack, with '|' marking
// where a declarator name goes, and print declarations as names arrive.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug.h"

namespace {

struct pr_stack {
  pr_stack *next;
  std::string type;
  debug_visibility visibility;
  const char *method;
  // Tags mode: the struct or class flavor and its base-class list; on a
  // function's entry, "static" or null, and its short name.
  const char *flavor = nullptr;
  std::string parents;
  int num_parents = 0;
  std::string method_text;  // the class part of a demangled function name
  bool has_method = false;
};

struct pr_handle {
  FILE *f;
  unsigned int indent;
  pr_stack *stack;
  int parameter;
  zel *azel;
  asymbol **syms;
  char *(*demangler)(zel *, const char *, int);
  std::string filename;  // tags mode: the current source file
};

[[noreturn]] void internal_error(const char *what) {
  std::fprintf(stderr, "internal error in the debugging printer: %s\n", what);
  std::exit(1);
}

pr_handle *P(void *p) { return static_cast<pr_handle *>(p); }

pr_stack *top(pr_handle *info) {
  if (info->stack == nullptr) internal_error("empty type stack");
  return info->stack;
}

bool push_type(pr_handle *info, const std::string &type) {
  pr_stack *n = new pr_stack();
  n->next = info->stack;
  n->type = type;
  n->visibility = DEBUG_VISIBILITY_IGNORE;
  n->method = nullptr;
  info->stack = n;
  return true;
}

std::string pop_type(pr_handle *info) {
  pr_stack *o = top(info);
  info->stack = o->next;
  std::string s = std::move(o->type);
  delete o;
  return s;
}

void prepend_type(pr_handle *info, const std::string &s) { top(info)->type.insert(0, s); }

void append_type(pr_handle *info, const std::string &s) { top(info)->type += s; }

void indent_type(pr_handle *info) { top(info)->type.append(info->indent, ' '); }

void substitute_type(pr_handle *info, const std::string &s) {
  std::string &t = top(info)->type;
  const std::size_t bar = t.find('|');
  if (bar != std::string::npos) {
    t.replace(bar, 1, s);
    return;
  }
  if (s.find('|') != std::string::npos &&
      (t.find('{') != std::string::npos || t.find('(') != std::string::npos)) {
    t.insert(0, "(");
    t += ")";
  }
  if (!s.empty()) {
    t += " ";
    t += s;
  }
}

std::string signed_text(zel_signed_vma v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(v));
  return buf;
}

std::string unsigned_text(zel_vma v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<uint64_t>(v));
  return buf;
}

std::string address_text(zel_vma v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, static_cast<uint64_t>(v));
  return buf;
}

std::string u32_text(unsigned int v) { return std::to_string(v); }

const char *visibility_name(debug_visibility v) {
  switch (v) {
    case DEBUG_VISIBILITY_PUBLIC:
      return "public";
    case DEBUG_VISIBILITY_PROTECTED:
      return "protected";
    case DEBUG_VISIBILITY_PRIVATE:
      return "private";
    case DEBUG_VISIBILITY_IGNORE:
      return "/* ignore */";
  }
  internal_error("unknown visibility");
}

void pr_fix_visibility(pr_handle *info, debug_visibility visibility) {
  pr_stack *s = top(info);
  if (s->visibility == visibility) return;
  if (!s->type.empty()) s->type.pop_back();
  s->type += visibility_name(visibility);
  s->type += ":\n";
  indent_type(info);
  s->visibility = visibility;
}

void print_indent(pr_handle *info) {
  for (unsigned int i = 0; i < info->indent; ++i) std::fputc(' ', info->f);
}

zel_boolean pr_start_compilation_unit(void *p, const char *filename) {
  pr_handle *info = P(p);
  if (info->indent != 0) internal_error("indentation at a unit start");
  std::fprintf(info->f, "%s:\n", filename);
  return true;
}

zel_boolean pr_start_source(void *p, const char *filename) {
  pr_handle *info = P(p);
  if (info->indent != 0) internal_error("indentation at a source start");
  std::fprintf(info->f, " %s:\n", filename);
  return true;
}

zel_boolean pr_empty_type(void *p) { return push_type(P(p), "<undefined>"); }
zel_boolean pr_void_type(void *p) { return push_type(P(p), "void"); }

zel_boolean pr_int_type(void *p, unsigned int size, zel_boolean unsignedp) {
  return push_type(P(p), std::string(unsignedp ? "u" : "") + "int" + std::to_string(size * 8));
}

std::string float_text(unsigned int size) {
  if (size == 4) return "float";
  if (size == 8) return "double";
  return "float" + std::to_string(size * 8);
}

zel_boolean pr_float_type(void *p, unsigned int size) { return push_type(P(p), float_text(size)); }

zel_boolean pr_complex_type(void *p, unsigned int size) {
  return push_type(P(p), "complex " + float_text(size));
}

zel_boolean pr_bool_type(void *p, unsigned int size) {
  return push_type(P(p), "bool" + std::to_string(size * 8));
}

zel_boolean pr_enum_type(void *p, const char *tag, const char **names, zel_signed_vma *values) {
  std::string s = "enum ";
  if (tag != nullptr) {
    s += tag;
    s += " ";
  }
  s += "{ ";
  if (names == nullptr) {
    s += "/* undefined */";
  } else {
    zel_signed_vma val = 0;
    for (int i = 0; names[i] != nullptr; ++i) {
      if (i > 0) s += ", ";
      s += names[i];
      if (values[i] != val) {
        s += " = ";
        s += signed_text(values[i]);
        val = values[i];
      }
      ++val;
    }
  }
  s += " }";
  return push_type(P(p), s);
}

zel_boolean pr_pointer_type(void *p) {
  pr_handle *info = P(p);
  const std::string &t = top(info)->type;
  const std::size_t bar = t.find('|');
  if (bar != std::string::npos && bar + 1 < t.size() && t[bar + 1] == '[')
    substitute_type(info, "(*|)");
  else
    substitute_type(info, "*|");
  return true;
}

// Pops `count` argument types (the last on top) and gives them in order,
// each completed.
std::string pop_arguments(pr_handle *info, int count) {
  std::string *args = new std::string[count > 0 ? count : 1];
  for (int i = count - 1; i >= 0; --i) {
    substitute_type(info, "");
    args[i] = pop_type(info);
  }
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i > 0) s += ", ";
    s += args[i];
  }
  delete[] args;
  return s;
}

// The argument part of a function or method declarator, closing ')' included.
std::string argument_list(pr_handle *info, int argcount, bool varargs) {
  if (argcount < 0) return "/* unknown */)";
  std::string s = pop_arguments(info, argcount);
  if (varargs) s += argcount == 0 ? "..." : ", ...";
  return s + ")";
}

zel_boolean pr_function_type(void *p, int argcount, zel_boolean varargs) {
  pr_handle *info = P(p);
  substitute_type(info, "(|) (" + argument_list(info, argcount, varargs));
  return true;
}

zel_boolean pr_reference_type(void *p) {
  substitute_type(P(p), "&|");
  return true;
}

zel_boolean pr_range_type(void *p, zel_signed_vma lower, zel_signed_vma upper) {
  pr_handle *info = P(p);
  substitute_type(info, "");
  prepend_type(info, "range (");
  append_type(info, "):" + signed_text(lower) + ":" + signed_text(upper));
  return true;
}

zel_boolean pr_array_type(void *p, zel_signed_vma lower, zel_signed_vma upper,
                          zel_boolean stringp) {
  pr_handle *info = P(p);
  const std::string range = pop_type(info);
  std::string ab;
  if (lower != 0)
    ab = "|[" + signed_text(lower) + ":" + signed_text(upper) + "]";
  else if (upper == -1)
    ab = "|[]";
  else
    ab = "|[" + signed_text(static_cast<zel_signed_vma>(static_cast<zel_vma>(upper) + 1)) + "]";
  substitute_type(info, ab);
  if (range != "int") append_type(info, ":" + range);
  if (stringp) append_type(info, " /* string */");
  return true;
}

zel_boolean pr_set_type(void *p, zel_boolean bitstringp) {
  pr_handle *info = P(p);
  substitute_type(info, "");
  prepend_type(info, "set { ");
  append_type(info, " }");
  if (bitstringp) append_type(info, "/* bitstring */");
  return true;
}

zel_boolean pr_offset_type(void *p) {
  pr_handle *info = P(p);
  substitute_type(info, "");
  const std::string t = pop_type(info);
  substitute_type(info, "");
  prepend_type(info, t + " ");
  append_type(info, "::|");
  return true;
}

zel_boolean pr_method_type(void *p, zel_boolean domainp, int argcount, zel_boolean varargs) {
  pr_handle *info = P(p);
  std::string domain;
  if (domainp) {
    substitute_type(info, "");
    domain = pop_type(info);
    for (const char *prefix : {"class ", "union class "}) {
      const std::size_t n = std::strlen(prefix);
      if (domain.compare(0, n, prefix) == 0 && domain.find(' ', n) == std::string::npos) {
        domain.erase(0, n);
        break;
      }
    }
  }
  substitute_type(info, domain + "::| (" + argument_list(info, argcount, varargs));
  return true;
}

zel_boolean pr_const_type(void *p) {
  substitute_type(P(p), "const |");
  return true;
}

zel_boolean pr_volatile_type(void *p) {
  substitute_type(P(p), "volatile |");
  return true;
}

std::string anon_name(unsigned int id) { return "%anon" + std::to_string(id); }

zel_boolean pr_start_struct_type(void *p, const char *tag, unsigned int id, zel_boolean structp,
                                 unsigned int size) {
  pr_handle *info = P(p);
  info->indent += 2;
  std::string s = structp ? "struct " : "union ";
  if (tag != nullptr) {
    s += tag;
    s += " { /*";
    if (size != 0) s += " size " + u32_text(size);
    s += " id " + u32_text(id) + " */";
  } else {
    s += anon_name(id) + " {";
    if (size != 0) s += " /* size " + u32_text(size) + " */";
  }
  s += "\n";
  push_type(info, s);
  indent_type(info);
  top(info)->visibility = DEBUG_VISIBILITY_PUBLIC;
  return true;
}

zel_boolean pr_struct_field(void *p, const char *name, zel_vma bitpos, zel_vma bitsize,
                            debug_visibility visibility) {
  pr_handle *info = P(p);
  substitute_type(info, name);
  std::string tail = "; /* ";
  if (bitsize != 0) tail += "bitsize " + unsigned_text(bitsize) + ", ";
  tail += "bitpos " + unsigned_text(bitpos) + " */\n";
  append_type(info, tail);
  indent_type(info);
  const std::string t = pop_type(info);
  pr_fix_visibility(info, visibility);
  append_type(info, t);
  return true;
}

zel_boolean pr_end_struct_type(void *p) {
  pr_handle *info = P(p);
  info->indent -= 2;
  std::string &s = top(info)->type;
  if (s.size() < 2 || s.compare(s.size() - 2, 2, "  ") != 0)
    internal_error("a struct text without its indentation");
  s.resize(s.size() - 2);
  s += "}";
  return true;
}

zel_boolean pr_start_class_type(void *p, const char *tag, unsigned int id, zel_boolean structp,
                                unsigned int size, zel_boolean vptr, zel_boolean ownvptr) {
  pr_handle *info = P(p);
  info->indent += 2;
  std::string tv;
  if (vptr && !ownvptr) tv = pop_type(info);
  std::string s = structp ? "class " : "union class ";
  s += tag != nullptr ? std::string(tag) : anon_name(id);
  s += " {";
  if (size != 0 || vptr || ownvptr || tag != nullptr) {
    s += " /*";
    if (size != 0) s += " size " + u32_text(size);
    if (vptr) {
      s += " vtable ";
      s += ownvptr ? std::string("self ") : tv + " ";
    }
    if (tag != nullptr) s += " id " + u32_text(id);
    s += " */";
  }
  s += "\n";
  push_type(info, s);
  indent_type(info);
  top(info)->visibility = DEBUG_VISIBILITY_PRIVATE;
  return true;
}

zel_boolean pr_class_static_member(void *p, const char *name, const char *physname,
                                   debug_visibility visibility) {
  pr_handle *info = P(p);
  substitute_type(info, name);
  prepend_type(info, "static ");
  append_type(info, std::string("; /* ") + physname + " */\n");
  indent_type(info);
  const std::string t = pop_type(info);
  pr_fix_visibility(info, visibility);
  append_type(info, t);
  return true;
}

std::string base_text(pr_handle *info, zel_boolean is_virtual, debug_visibility visibility) {
  substitute_type(info, "");
  std::string t = pop_type(info);
  if (t.compare(0, 6, "class ") == 0) t.erase(0, 6);
  if (is_virtual) t = "virtual " + t;
  switch (visibility) {
    case DEBUG_VISIBILITY_PUBLIC:
      return "public " + t;
    case DEBUG_VISIBILITY_PROTECTED:
      return "protected " + t;
    case DEBUG_VISIBILITY_PRIVATE:
      return "private " + t;
    default:
      return "/* unknown visibility */ " + t;
  }
}

zel_boolean pr_class_baseclass(void *p, zel_vma bitpos, zel_boolean is_virtual,
                               debug_visibility visibility) {
  pr_handle *info = P(p);
  std::string t = base_text(info, is_virtual, visibility);
  if (bitpos != 0) t += " /* bitpos " + unsigned_text(bitpos) + " */";
  std::string &c = top(info)->type;
  const std::size_t brace = c.find('{');
  if (brace == std::string::npos || brace == 0) internal_error("a class text without '{'");
  const std::size_t blank = brace - 1;
  const bool has_colon = c.substr(0, blank).find(':') != std::string::npos;
  c.insert(blank, (has_colon ? ", " : " : ") + t);
  return true;
}

zel_boolean pr_class_start_method(void *p, const char *name) {
  top(P(p))->method = name;
  return true;
}

zel_boolean pr_class_method_variant(void *p, const char *physname, debug_visibility visibility,
                                    zel_boolean constp, zel_boolean volatilep, zel_vma voffset,
                                    zel_boolean context) {
  pr_handle *info = P(p);
  if (volatilep) append_type(info, " volatile");
  if (constp) append_type(info, " const");
  pr_stack *cls = context ? top(info)->next : top(info);
  if (cls == nullptr || cls->next == nullptr) internal_error("a method outside a class");
  cls = cls->next;
  substitute_type(info, cls->method != nullptr ? cls->method : "");
  const std::string method_type = pop_type(info);
  std::string context_type;
  if (context) context_type = pop_type(info);
  pr_fix_visibility(info, visibility);
  std::string s = method_type + " /* " + physname + " ";
  if (context || voffset != 0) {
    if (context) s += "context " + context_type + " ";
    s += "voffset " + unsigned_text(voffset);
  }
  s += " */;\n";
  append_type(info, s);
  indent_type(info);
  return true;
}

zel_boolean pr_class_static_method_variant(void *p, const char *physname,
                                           debug_visibility visibility, zel_boolean constp,
                                           zel_boolean volatilep) {
  pr_handle *info = P(p);
  if (volatilep) append_type(info, " volatile");
  if (constp) append_type(info, " const");
  prepend_type(info, "static ");
  pr_stack *cls = top(info)->next;
  if (cls == nullptr) internal_error("a method outside a class");
  substitute_type(info, cls->method != nullptr ? cls->method : "");
  const std::string method_type = pop_type(info);
  pr_fix_visibility(info, visibility);
  append_type(info, method_type + " /* " + physname + " */;\n");
  indent_type(info);
  return true;
}

zel_boolean pr_class_end_method(void *p) {
  top(P(p))->method = nullptr;
  return true;
}

// The keyword that a tag reference of this kind begins with.
std::string tag_kind_prefix(debug_type_kind kind) {
  switch (kind) {
    case DEBUG_KIND_STRUCT:
      return "struct ";
    case DEBUG_KIND_UNION:
      return "union ";
    case DEBUG_KIND_CLASS:
      return "class ";
    case DEBUG_KIND_UNION_CLASS:
      return "union class ";
    case DEBUG_KIND_ENUM:
      return "enum ";
    default:
      internal_error("a tag of unknown kind");
  }
}

zel_boolean pr_typedef_type(void *p, const char *name) { return push_type(P(p), name); }

zel_boolean pr_tag_type(void *p, const char *name, unsigned int id, debug_type_kind kind) {
  std::string s = tag_kind_prefix(kind);
  if (name != nullptr) {
    s += name;
    if (kind != DEBUG_KIND_ENUM) s += " /* id " + u32_text(id) + " */";
  } else {
    s += anon_name(id);
  }
  return push_type(P(p), s);
}

zel_boolean pr_typdef(void *p, const char *name) {
  pr_handle *info = P(p);
  substitute_type(info, name);
  const std::string s = pop_type(info);
  print_indent(info);
  std::fprintf(info->f, "typedef %s;\n", s.c_str());
  return true;
}

zel_boolean pr_tag(void *p, const char *) {
  pr_handle *info = P(p);
  const std::string s = pop_type(info);
  print_indent(info);
  std::fprintf(info->f, "%s;\n", s.c_str());
  return true;
}

zel_boolean pr_int_constant(void *p, const char *name, zel_vma val) {
  pr_handle *info = P(p);
  print_indent(info);
  std::fprintf(info->f, "const int %s = %s;\n", name,
               signed_text(static_cast<zel_signed_vma>(val)).c_str());
  return true;
}

zel_boolean pr_float_constant(void *p, const char *name, double val) {
  pr_handle *info = P(p);
  print_indent(info);
  std::fprintf(info->f, "const double %s = %g;\n", name, val);
  return true;
}

zel_boolean pr_typed_constant(void *p, const char *name, zel_vma val) {
  pr_handle *info = P(p);
  const std::string t = pop_type(info);
  print_indent(info);
  std::fprintf(info->f, "const %s %s = %s;\n", t.c_str(), name,
               signed_text(static_cast<zel_signed_vma>(val)).c_str());
  return true;
}

zel_boolean pr_variable(void *p, const char *name, debug_var_kind kind, zel_vma val) {
  pr_handle *info = P(p);
  substitute_type(info, name);
  const std::string t = pop_type(info);
  print_indent(info);
  if (kind == DEBUG_STATIC || kind == DEBUG_LOCAL_STATIC)
    std::fputs("static ", info->f);
  else if (kind == DEBUG_REGISTER)
    std::fputs("register ", info->f);
  std::fprintf(info->f, "%s /* %s */;\n", t.c_str(), address_text(val).c_str());
  return true;
}

zel_boolean pr_start_function(void *p, const char *name, zel_boolean global) {
  pr_handle *info = P(p);
  substitute_type(info, name);
  const std::string t = pop_type(info);
  print_indent(info);
  if (!global) std::fputs("static ", info->f);
  std::fprintf(info->f, "%s (", t.c_str());
  info->parameter = 1;
  return true;
}

zel_boolean pr_function_parameter(void *p, const char *name, debug_parm_kind kind, zel_vma val) {
  pr_handle *info = P(p);
  if (kind == DEBUG_PARM_REFERENCE || kind == DEBUG_PARM_REF_REG) substitute_type(info, "&|");
  substitute_type(info, name);
  const std::string t = pop_type(info);
  if (info->parameter != 1) std::fputs(", ", info->f);
  if (kind == DEBUG_PARM_REG || kind == DEBUG_PARM_REF_REG) std::fputs("register ", info->f);
  std::fprintf(info->f, "%s /* %s */", t.c_str(), address_text(val).c_str());
  ++info->parameter;
  return true;
}

zel_boolean pr_start_block(void *p, zel_vma addr) {
  pr_handle *info = P(p);
  if (info->parameter > 0) {
    std::fputs(")\n", info->f);
    info->parameter = 0;
  }
  print_indent(info);
  std::fprintf(info->f, "{ /* %s */\n", address_text(addr).c_str());
  info->indent += 2;
  return true;
}

zel_boolean pr_end_block(void *p, zel_vma addr) {
  pr_handle *info = P(p);
  info->indent -= 2;
  print_indent(info);
  std::fprintf(info->f, "} /* %s */\n", address_text(addr).c_str());
  return true;
}

zel_boolean pr_end_function(void *) { return true; }

zel_boolean pr_lineno(void *p, const char *filename, unsigned long lineno, zel_vma addr) {
  pr_handle *info = P(p);
  print_indent(info);
  std::fprintf(info->f, "/* file %s line %lu addr %s */\n", filename, lineno,
               address_text(addr).c_str());
  return true;
}

const debug_write_fns pr_fns = {
    pr_start_compilation_unit,
    pr_start_source,
    pr_empty_type,
    pr_void_type,
    pr_int_type,
    pr_float_type,
    pr_complex_type,
    pr_bool_type,
    pr_enum_type,
    pr_pointer_type,
    pr_function_type,
    pr_reference_type,
    pr_range_type,
    pr_array_type,
    pr_set_type,
    pr_offset_type,
    pr_method_type,
    pr_const_type,
    pr_volatile_type,
    pr_start_struct_type,
    pr_struct_field,
    pr_end_struct_type,
    pr_start_class_type,
    pr_class_static_member,
    pr_class_baseclass,
    pr_class_start_method,
    pr_class_method_variant,
    pr_class_static_method_variant,
    pr_class_end_method,
    pr_end_struct_type,
    pr_typedef_type,
    pr_tag_type,
    pr_typdef,
    pr_tag,
    pr_int_constant,
    pr_float_constant,
    pr_typed_constant,
    pr_variable,
    pr_start_function,
    pr_function_parameter,
    pr_start_block,
    pr_end_block,
    pr_end_function,
    pr_lineno,
};


// ---------------------------------------------------------------------------
// Tags: one line per declared thing, in the extended tags format.

void tg_line_start(pr_handle *info, const std::string &name) {
  std::fprintf(info->f, "%s\t%s\t0;\"", name.c_str(), info->filename.c_str());
}

zel_boolean tg_start_compilation_unit(void *p, const char *filename) {
  P(p)->filename = filename;
  return true;
}

zel_boolean tg_start_struct_type(void *p, const char *tag, unsigned int id, zel_boolean structp,
                                 unsigned int) {
  pr_handle *info = P(p);
  const std::string name = tag != nullptr ? std::string(tag) : anon_name(id);
  push_type(info, name);
  pr_stack *s = top(info);
  s->flavor = structp ? "struct" : "union";
  tg_line_start(info, name);
  std::fprintf(info->f, "\tkind:%c\n", s->flavor[0]);
  s->visibility = DEBUG_VISIBILITY_PUBLIC;
  indent_type(info);
  return true;
}

zel_boolean tg_struct_field(void *p, const char *name, zel_vma, zel_vma,
                            debug_visibility visibility) {
  pr_handle *info = P(p);
  const std::string t = pop_type(info);
  pr_stack *s = top(info);
  s->visibility = visibility;
  if (name[0] != '\0') {
    tg_line_start(info, name);
    std::fprintf(info->f, "\tkind:m\ttype:%s\t%s:%s\taccess:%s\n", t.c_str(),
                 s->flavor != nullptr ? s->flavor : "", s->type.c_str(),
                 visibility_name(visibility));
  }
  return true;
}

zel_boolean tg_end_struct_type(void *) { return true; }

zel_boolean tg_start_class_type(void *p, const char *tag, unsigned int id, zel_boolean structp,
                                unsigned int, zel_boolean vptr, zel_boolean ownvptr) {
  pr_handle *info = P(p);
  info->indent += 2;
  std::string tv;
  if (vptr && !ownvptr) tv = pop_type(info);
  push_type(info, tag != nullptr ? std::string(tag) : anon_name(id));
  pr_stack *s = top(info);
  s->flavor = structp ? "class" : "union class";
  if (vptr) s->type += " vtable " + (ownvptr ? std::string("self ") : tv + " ");
  s->visibility = DEBUG_VISIBILITY_PRIVATE;
  return true;
}

zel_boolean tg_class_static_member(void *p, const char *name, const char *,
                                   debug_visibility visibility) {
  pr_handle *info = P(p);
  pr_stack *cls = top(info)->next;
  if (cls == nullptr) internal_error("a member outside a class");
  substitute_type(info, cls->type + "::" + name);
  prepend_type(info, "static ");
  const std::string t = pop_type(info);
  cls->visibility = visibility;
  tg_line_start(info, name);
  std::fprintf(info->f, "\tkind:x\ttype:%s\tclass:%s\taccess:%s\n", t.c_str(), cls->type.c_str(),
               visibility_name(visibility));
  return true;
}

zel_boolean tg_class_baseclass(void *p, zel_vma, zel_boolean is_virtual,
                               debug_visibility visibility) {
  pr_handle *info = P(p);
  const std::string t = base_text(info, is_virtual, visibility);
  pr_stack *cls = top(info);
  if (cls->num_parents > 0) cls->parents += ", ";
  cls->parents += t;
  ++cls->num_parents;
  return true;
}

zel_boolean tg_class_method_variant(void *p, const char *, debug_visibility visibility,
                                    zel_boolean constp, zel_boolean volatilep, zel_vma,
                                    zel_boolean context) {
  pr_handle *info = P(p);
  if (volatilep) append_type(info, " volatile");
  if (constp) append_type(info, " const");
  pr_stack *cls = context ? top(info)->next : top(info);
  if (cls == nullptr || cls->next == nullptr) internal_error("a method outside a class");
  cls = cls->next;
  const char *method = cls->method != nullptr ? cls->method : "";
  substitute_type(info, method);
  const std::string t = pop_type(info);
  if (context) pop_type(info);
  cls->visibility = visibility;
  tg_line_start(info, method);
  std::fprintf(info->f, "\tkind:p\ttype:%s\tclass:%s\n", t.c_str(), cls->type.c_str());
  return true;
}

zel_boolean tg_class_static_method_variant(void *p, const char *, debug_visibility visibility,
                                           zel_boolean constp, zel_boolean volatilep) {
  pr_handle *info = P(p);
  if (volatilep) append_type(info, " volatile");
  if (constp) append_type(info, " const");
  prepend_type(info, "static ");
  pr_stack *cls = top(info)->next;
  if (cls == nullptr) internal_error("a method outside a class");
  const char *method = cls->method != nullptr ? cls->method : "";
  substitute_type(info, method);
  const std::string t = pop_type(info);
  cls->visibility = visibility;
  tg_line_start(info, method);
  std::fprintf(info->f, "\tkind:p\ttype:%s\tclass:%s\taccess:%s\n", t.c_str(), cls->type.c_str(),
               visibility_name(visibility));
  return true;
}

zel_boolean tg_end_class_type(void *p) {
  pr_handle *info = P(p);
  pr_stack *cls = top(info);
  tg_line_start(info, cls->type);
  std::fprintf(info->f, "\tkind:c\ttype:%s", cls->flavor != nullptr ? cls->flavor : "");
  if (cls->num_parents > 0) std::fprintf(info->f, "\tinherits:%s", cls->parents.c_str());
  std::fputc('\n', info->f);
  cls->parents.clear();
  cls->num_parents = 0;
  info->indent -= 2;
  return true;
}

zel_boolean tg_tag_type(void *p, const char *name, unsigned int id, debug_type_kind kind) {
  std::string s = tag_kind_prefix(kind);
  s += name != nullptr ? std::string(name) : anon_name(id);
  return push_type(P(p), s);
}

zel_boolean tg_enum_type(void *p, const char *tag, const char **names, zel_signed_vma *values) {
  pr_handle *info = P(p);
  pr_enum_type(p, tag, names, values);
  if (tag != nullptr) {
    tg_line_start(info, tag);
    std::fprintf(info->f, "\tkind:e\ttype:%s\n", top(info)->type.c_str());
  }
  if (names != nullptr)
    for (int i = 0; names[i] != nullptr; ++i) {
      tg_line_start(info, names[i]);
      std::fprintf(info->f, "\tkind:g\tenum:%s\tvalue:%s\n", tag != nullptr ? tag : "unknown",
                   signed_text(values[i]).c_str());
    }
  return true;
}

zel_boolean tg_typdef(void *p, const char *name) {
  pr_handle *info = P(p);
  const std::string t = pop_type(info);
  tg_line_start(info, name);
  std::fprintf(info->f, "\tkind:t\ttype:%s\n", t.c_str());
  return true;
}

zel_boolean tg_tag(void *p, const char *) {
  pop_type(P(p));
  return true;
}

zel_boolean tg_int_constant(void *p, const char *name, zel_vma val) {
  pr_handle *info = P(p);
  print_indent(info);
  tg_line_start(info, name);
  std::fprintf(info->f, "\tkind:v\ttype:const int\tvalue:%s\n",
               signed_text(static_cast<zel_signed_vma>(val)).c_str());
  return true;
}

zel_boolean tg_float_constant(void *p, const char *name, double val) {
  pr_handle *info = P(p);
  print_indent(info);
  tg_line_start(info, name);
  std::fprintf(info->f, "\tkind:v\ttype:const double\tvalue:%g\n", val);
  return true;
}

zel_boolean tg_typed_constant(void *p, const char *name, zel_vma val) {
  pr_handle *info = P(p);
  const std::string t = pop_type(info);
  print_indent(info);
  tg_line_start(info, name);
  std::fprintf(info->f, "\tkind:v\ttype:const %s\tvalue:%s\n", t.c_str(),
               signed_text(static_cast<zel_signed_vma>(val)).c_str());
  return true;
}

// The demangled text of a name, or "" when there is none.
std::string demangled(pr_handle *info, const char *name) {
  if (info->demangler == nullptr) return "";
  char *dm = info->demangler(info->azel, name, 3);
  if (dm == nullptr) return "";
  std::string s = dm;
  std::free(dm);
  return s;
}

zel_boolean tg_variable(void *p, const char *name, debug_var_kind kind, zel_vma) {
  pr_handle *info = P(p);
  const std::string t = pop_type(info);
  std::string printed = name, cls;
  const std::string dm = demangled(info, name);
  if (!dm.empty()) {
    const std::size_t sep = dm.find("::");
    if (sep != std::string::npos) {
      cls = dm.substr(0, sep);
      printed = dm.substr(sep + 2);
    } else {
      printed = dm;
    }
  }
  tg_line_start(info, printed);
  std::fprintf(info->f, "\tkind:v\ttype:%s", t.c_str());
  if (kind == DEBUG_STATIC || kind == DEBUG_LOCAL_STATIC)
    std::fputs("\tfile:", info->f);
  else if (kind == DEBUG_REGISTER)
    std::fputs("\tregister:", info->f);
  if (!cls.empty()) std::fprintf(info->f, "\tclass:%s", cls.c_str());
  std::fputc('\n', info->f);
  return true;
}

zel_boolean tg_start_function(void *p, const char *name, zel_boolean global) {
  pr_handle *info = P(p);
  pr_stack *f = top(info);
  f->flavor = global ? nullptr : "static";
  const std::string dm = demangled(info, name);
  std::string short_name;
  if (!dm.empty()) {
    substitute_type(info, dm);
    const std::size_t sep = dm.find("::");
    f->has_method = true;
    if (sep != std::string::npos) {
      f->method_text = dm.substr(0, sep);
      short_name = dm.substr(sep + 2);
    } else {
      f->method_text.clear();
      short_name = dm;
    }
    const std::size_t paren = short_name.find('(');
    if (paren != std::string::npos) short_name.resize(paren);
  } else {
    substitute_type(info, name);
    f->has_method = false;
    append_type(info, "(");
    short_name = name;
  }
  f->parents = short_name;
  info->parameter = 1;
  return true;
}

zel_boolean tg_function_parameter(void *p, const char *name, debug_parm_kind kind, zel_vma) {
  pr_handle *info = P(p);
  if (kind == DEBUG_PARM_REFERENCE || kind == DEBUG_PARM_REF_REG) substitute_type(info, "&|");
  substitute_type(info, name);
  const std::string t = pop_type(info);
  pr_stack *f = top(info);
  if (!f->has_method) {
    if (info->parameter != 1) f->type += ", ";
    if (kind == DEBUG_PARM_REG || kind == DEBUG_PARM_REF_REG) f->type += "register ";
    f->type += t;
  }
  ++info->parameter;
  return true;
}

// The source line of an address through the file's nearest-line lookup.
bool source_line(pr_handle *info, zel_vma addr, unsigned int *line) {
  if (info->azel == nullptr) return false;
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, static_cast<uint64_t>(addr));
  const zel_vma pc = zel_scan_vma(buf, nullptr, 16);
  for (asection *sec = info->azel->sections; sec != nullptr; sec = sec->next) {
    if ((sec->flags & ALLOC) == 0 || pc < sec->vma || pc >= sec->vma + sec->size) continue;
    const char *file = nullptr, *function = nullptr;
    unsigned int discriminator = 0;
    if (info->azel->xvec->_zel_find_nearest_line(info->azel, info->syms, sec, pc - sec->vma,
                                                 &file, &function, line, &discriminator))
      return true;
  }
  return false;
}

zel_boolean tg_start_block(void *p, zel_vma addr) {
  pr_handle *info = P(p);
  if (info->parameter <= 0) return true;
  info->parameter = 0;
  pr_stack *f = top(info);
  std::fprintf(info->f, "%s\t%s\t", f->parents.c_str(), info->filename.c_str());
  unsigned int line = 0;
  if (source_line(info, addr, &line))
    std::fprintf(info->f, "%u", line);
  else
    std::fputs("??", info->f);
  const bool member = f->has_method && !f->method_text.empty();
  if (!f->has_method) f->type += ")";
  const char *flavor = f->flavor;
  const std::string cls = f->method_text;
  const std::string t = pop_type(info);
  std::fprintf(info->f, ";\"\tkind:%c\ttype:%s", member ? 'm' : 'f', t.c_str());
  if (flavor != nullptr && std::strcmp(flavor, "static") == 0) std::fputs("\tfile:", info->f);
  if (member) std::fprintf(info->f, "\tclass:%s", cls.c_str());
  std::fputc('\n', info->f);
  return true;
}

zel_boolean tg_end_block(void *, zel_vma) { return true; }

zel_boolean tg_lineno(void *, const char *, unsigned long, zel_vma) { return true; }

const debug_write_fns tg_fns = {
    tg_start_compilation_unit,
    tg_start_compilation_unit,
    pr_empty_type,
    pr_void_type,
    pr_int_type,
    pr_float_type,
    pr_complex_type,
    pr_bool_type,
    tg_enum_type,
    pr_pointer_type,
    pr_function_type,
    pr_reference_type,
    pr_range_type,
    pr_array_type,
    pr_set_type,
    pr_offset_type,
    pr_method_type,
    pr_const_type,
    pr_volatile_type,
    tg_start_struct_type,
    tg_struct_field,
    tg_end_struct_type,
    tg_start_class_type,
    tg_class_static_member,
    tg_class_baseclass,
    pr_class_start_method,
    tg_class_method_variant,
    tg_class_static_method_variant,
    pr_class_end_method,
    tg_end_class_type,
    pr_typedef_type,
    tg_tag_type,
    tg_typdef,
    tg_tag,
    tg_int_constant,
    tg_float_constant,
    tg_typed_constant,
    tg_variable,
    tg_start_function,
    tg_function_parameter,
    tg_start_block,
    tg_end_block,
    pr_end_function,
    tg_lineno,
};

}  // namespace

zel_boolean print_debugging_info(FILE *f, void *dhandle, zel *azel, asymbol **syms,
                                 char *(*demangler)(zel *, const char *, int),
                                 zel_boolean as_tags) {
  pr_handle info = {};
  info.f = f;
  info.azel = azel;
  info.syms = syms;
  info.demangler = demangler;
  if (as_tags) {
    std::fputs("!_TAG_FILE_FORMAT\t2\t/extended format/\n", f);
    std::fputs("!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n", f);
    std::fputs("!_TAG_PROGRAM_AUTHOR\tThe Morvane developers\t//\n", f);
    std::fputs("!_TAG_PROGRAM_NAME\tvask\t/From Kelm Ostrel/\n", f);
  }
  const bool ok = debug_write(dhandle, as_tags ? &tg_fns : &pr_fns, &info);
  while (info.stack != nullptr) pop_type(&info);
  return ok;
}
