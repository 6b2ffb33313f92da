// The generic debugging model: recorders and builders that the readers
// call, queries they use while they build, the structural comparison of
// types, class ids, and debug_write, which walks a model through a writer's
// callbacks.
#include "debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "quill/alloc.h"
#include "quill/paths.h"

struct debug_class_id {
  debug_class_id *next;
  debug_type type;
  const char *tag;
  debug_class_id *next_same;  // the previous entry of the same kind and tag
};

struct debug_class_index {
  std::unordered_map<std::string, debug_class_id *> newest;
};

struct debug_type_compare_list {
  debug_type_compare_list *next;
  debug_type t1;
  debug_type t2;
};

namespace {

// Beyond this nesting the walk fails and the comparison answers "different":
// real programs nest types a few dozen deep, crafted input millions.
constexpr unsigned int max_type_depth = 2000;

constexpr zel_vma all_ones = static_cast<zel_vma>(-1);
constexpr unsigned long free_line = static_cast<unsigned long>(-1);

template <typename T>
T *alloc_zeroed() {
  return static_cast<T *>(debug_alloc(sizeof(T)));
}

debug_handle *H(void *handle) { return static_cast<debug_handle *>(handle); }

[[noreturn]] void internal_error(const char *what) {
  std::fprintf(stderr, "internal error in the debugging model: %s\n", what);
  std::exit(1);
}

void message(const char *text) { std::fprintf(stderr, "%s\n", text); }

debug_name *add_to_namespace(debug_namespace **nsp, const char *name, debug_object_kind kind,
                             debug_object_linkage linkage) {
  debug_name *const n = alloc_zeroed<debug_name>();
  n->name = name;
  n->kind = kind;
  n->linkage = linkage;
  if (*nsp == nullptr) {
    *nsp = alloc_zeroed<debug_namespace>();
    (*nsp)->tail = &(*nsp)->list;
  }
  *(*nsp)->tail = n;
  (*nsp)->tail = &n->next;
  return n;
}

debug_name *add_to_current_namespace(debug_handle *info, const char *name, debug_object_kind kind,
                                     debug_object_linkage linkage) {
  if (info->current_unit == nullptr || info->current_file == nullptr) {
    message("debug_add_to_current_namespace: no current file");
    return nullptr;
  }
  debug_namespace **nsp = info->current_block != nullptr ? &info->current_block->locals
                                                         : &info->current_file->globals;
  return add_to_namespace(nsp, name, kind, linkage);
}

debug_type make_type(debug_type_kind kind, unsigned int size) {
  debug_type t = alloc_zeroed<debug_type_s>();
  t->kind = kind;
  t->size = size;
  return t;
}

// One step through an indirect, named or tagged type: the next type, or
// null where the chain ends (a type of another kind or an empty slot).
debug_type look_through_step(debug_type t) {
  switch (t->kind) {
    case DEBUG_KIND_INDIRECT:
      return t->u.kindirect->slot != nullptr ? *t->u.kindirect->slot : nullptr;
    case DEBUG_KIND_NAMED:
    case DEBUG_KIND_TAGGED:
      return t->u.knamed->type;
    default:
      return nullptr;
  }
}

bool looks_through(debug_type t) {
  return t->kind == DEBUG_KIND_INDIRECT || t->kind == DEBUG_KIND_NAMED ||
         t->kind == DEBUG_KIND_TAGGED;
}

// A name for the circular-type message; a type's own name where it has one.
const char *circular_name(debug_type t) {
  switch (t->kind) {
    case DEBUG_KIND_INDIRECT:
      return t->u.kindirect->tag != nullptr ? t->u.kindirect->tag : "(anonymous)";
    case DEBUG_KIND_NAMED:
    case DEBUG_KIND_TAGGED:
      return t->u.knamed->name != nullptr ? t->u.knamed->name->name : "(anonymous)";
    default:
      return "(anonymous)";
  }
}

void report_circular(debug_type t) {
  std::fprintf(stderr, "debug_get_real_type: circular debug information for %s\n",
               circular_name(t));
}

// Follows `step` from `t` while `go_on` holds, with Brent's cycle detection
// so that a circle of slots ends the walk without any allocation.  Gives the
// last type reached, or null (and sets *circular) on a circle.
template <typename Go>
debug_type follow_chain(debug_type t, Go go_on, bool *circular) {
  *circular = false;
  debug_type saved = t;
  unsigned long power = 1, length = 0;
  while (t != nullptr && go_on(t)) {
    debug_type next = look_through_step(t);
    if (next == nullptr) return t;
    t = next;
    if (t == saved) {
      *circular = true;
      return nullptr;
    }
    if (++length == power) {
      saved = t;
      power *= 2;
      length = 0;
    }
  }
  return t;
}

debug_type real_type(debug_type t) {
  if (t == nullptr) return nullptr;
  bool circular = false;
  debug_type r = follow_chain(t, looks_through, &circular);
  if (circular) {
    report_circular(t);
    return nullptr;
  }
  return r;
}

bool class_kind(debug_type_kind k) {
  return k == DEBUG_KIND_STRUCT || k == DEBUG_KIND_UNION || k == DEBUG_KIND_CLASS ||
         k == DEBUG_KIND_UNION_CLASS;
}

// Keeps the walk's and the comparison's nesting within max_type_depth.
struct depth_guard {
  debug_handle *info;
  bool ok;
  explicit depth_guard(debug_handle *h) : info(h), ok(++h->depth <= max_type_depth) {}
  ~depth_guard() { --info->depth; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Scopes and positions.

void debug_keep(const void *p) {
  // Never destroyed, so that what it holds stays reachable at exit.
  static std::vector<const void *> *const kept = new std::vector<const void *>();
  kept->push_back(p);
}

void *debug_alloc(std::size_t size) {
  void *p = xcalloc(1, size == 0 ? 1 : size);
  debug_keep(p);
  return p;
}

void *debug_init() {
  debug_handle *h = alloc_zeroed<debug_handle>();
  debug_keep(h);
  return h;
}

zel_boolean debug_set_filename(void *handle, const char *name) {
  debug_handle *info = H(handle);
  if (name == nullptr) name = "";
  debug_file *const f = alloc_zeroed<debug_file>();
  f->filename = name;
  debug_unit *const u = alloc_zeroed<debug_unit>();
  u->files = f;
  if (info->current_unit == nullptr) {
    if (info->units != nullptr) internal_error("units without a current unit");
    info->units = u;
  } else {
    while (info->current_unit->next != nullptr) info->current_unit = info->current_unit->next;
    info->current_unit->next = u;
  }
  info->current_unit = u;
  info->current_file = f;
  info->current_function = nullptr;
  info->current_block = nullptr;
  info->current_lineno = nullptr;
  return true;
}

zel_boolean debug_start_source(void *handle, const char *name) {
  debug_handle *info = H(handle);
  if (info->current_unit == nullptr) {
    message("debug_start_source: no debug_set_filename call");
    return false;
  }
  if (name == nullptr) name = "";
  for (debug_file *f = info->current_unit->files; f != nullptr; f = f->next)
    if (filename_cmp(f->filename, name) == 0) {
      info->current_file = f;
      return true;
    }
  debug_file *const f = alloc_zeroed<debug_file>();
  f->filename = name;
  debug_file **pf = &info->current_file->next;
  while (*pf != nullptr) pf = &(*pf)->next;
  *pf = f;
  info->current_file = f;
  return true;
}

zel_boolean debug_record_function(void *handle, const char *name, debug_type return_type,
                                  zel_boolean global, zel_vma addr) {
  debug_handle *info = H(handle);
  if (return_type == nullptr) return false;
  if (name == nullptr) name = "";
  if (info->current_unit == nullptr) {
    message("debug_record_function: no debug_set_filename call");
    return false;
  }
  debug_function *const f = alloc_zeroed<debug_function>();
  f->return_type = return_type;
  debug_block *const b = alloc_zeroed<debug_block>();
  b->start = addr;
  b->end = all_ones;
  f->blocks = b;
  info->current_function = f;
  info->current_block = b;
  debug_name *const n = add_to_namespace(&info->current_file->globals, name,
                                         DEBUG_OBJECT_FUNCTION,
                                         global ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC);
  n->u.function = f;
  return true;
}

zel_boolean debug_record_parameter(void *handle, const char *name, debug_type type,
                                   debug_parm_kind kind, zel_vma val) {
  debug_handle *info = H(handle);
  if (name == nullptr || type == nullptr) return false;
  if (info->current_unit == nullptr || info->current_function == nullptr) {
    message("debug_record_parameter: no current function");
    return false;
  }
  debug_parameter *const p = alloc_zeroed<debug_parameter>();
  p->name = name;
  p->type = type;
  p->kind = kind;
  p->val = val;
  debug_parameter **pp = &info->current_function->parameters;
  while (*pp != nullptr) pp = &(*pp)->next;
  *pp = p;
  return true;
}

zel_boolean debug_end_function(void *handle, zel_vma addr) {
  debug_handle *info = H(handle);
  if (info->current_unit == nullptr || info->current_block == nullptr ||
      info->current_function == nullptr) {
    message("debug_end_function: no current function");
    return false;
  }
  if (info->current_block->parent != nullptr) {
    message("debug_end_function: some blocks were not closed");
    return false;
  }
  info->current_block->end = addr;
  info->current_function = nullptr;
  info->current_block = nullptr;
  return true;
}

zel_boolean debug_start_block(void *handle, zel_vma addr) {
  debug_handle *info = H(handle);
  if (info->current_unit == nullptr || info->current_block == nullptr) {
    message("debug_start_block: no current block");
    return false;
  }
  debug_block *const b = alloc_zeroed<debug_block>();
  b->parent = info->current_block;
  b->start = addr;
  b->end = all_ones;
  debug_block **pb = &info->current_block->children;
  while (*pb != nullptr) pb = &(*pb)->next;
  *pb = b;
  info->current_block = b;
  return true;
}

zel_boolean debug_end_block(void *handle, zel_vma addr) {
  debug_handle *info = H(handle);
  if (info->current_unit == nullptr || info->current_block == nullptr) {
    message("debug_end_block: no current block");
    return false;
  }
  debug_block *const parent = info->current_block->parent;
  if (parent == nullptr) {
    message("debug_end_block: attempt to close top level block");
    return false;
  }
  info->current_block->end = addr;
  info->current_block = parent;
  return true;
}

zel_boolean debug_record_line(void *handle, unsigned long lineno, zel_vma addr) {
  debug_handle *info = H(handle);
  if (info->current_unit == nullptr) {
    message("debug_record_line: no current unit");
    return false;
  }
  debug_lineno *l = info->current_lineno;
  if (l != nullptr && l->file == info->current_file) {
    for (int i = 0; i < DEBUG_LINENO_COUNT; ++i)
      if (l->linenos[i] == free_line) {
        l->linenos[i] = lineno;
        l->addrs[i] = addr;
        return true;
      }
  }
  debug_lineno *const n = alloc_zeroed<debug_lineno>();
  n->file = info->current_file;
  n->linenos[0] = lineno;
  n->addrs[0] = addr;
  for (int i = 1; i < DEBUG_LINENO_COUNT; ++i) n->linenos[i] = free_line;
  if (l == nullptr)
    info->current_unit->linenos = n;
  else {
    n->next = l->next;
    l->next = n;
  }
  info->current_lineno = n;
  return true;
}

zel_boolean debug_start_common_block(void *, const char *) {
  message("debug_start_common_block: not implemented");
  return false;
}

zel_boolean debug_end_common_block(void *, const char *) {
  message("debug_end_common_block: not implemented");
  return false;
}

zel_boolean debug_record_label(void *, const char *, debug_type, zel_vma) {
  message("debug_record_label: not implemented");
  return false;
}

zel_boolean debug_record_int_const(void *handle, const char *name, zel_vma val) {
  if (name == nullptr) return false;
  debug_name *n = add_to_current_namespace(H(handle), name, DEBUG_OBJECT_INT_CONSTANT,
                                           DEBUG_LINKAGE_NONE);
  if (n == nullptr) return false;
  n->u.int_constant = val;
  return true;
}

zel_boolean debug_record_float_const(void *handle, const char *name, double val) {
  if (name == nullptr) return false;
  debug_name *n = add_to_current_namespace(H(handle), name, DEBUG_OBJECT_FLOAT_CONSTANT,
                                           DEBUG_LINKAGE_NONE);
  if (n == nullptr) return false;
  n->u.float_constant = val;
  return true;
}

zel_boolean debug_record_typed_const(void *handle, const char *name, debug_type type,
                                     zel_vma val) {
  if (name == nullptr || type == nullptr) return false;
  debug_name *n = add_to_current_namespace(H(handle), name, DEBUG_OBJECT_TYPED_CONSTANT,
                                           DEBUG_LINKAGE_NONE);
  if (n == nullptr) return false;
  debug_typed_constant *const tc = alloc_zeroed<debug_typed_constant>();
  tc->type = type;
  tc->val = val;
  n->u.typed_constant = tc;
  return true;
}

zel_boolean debug_record_variable(void *handle, const char *name, debug_type type,
                                  debug_var_kind kind, zel_vma val) {
  debug_handle *info = H(handle);
  if (name == nullptr || type == nullptr) return false;
  if (info->current_unit == nullptr || info->current_file == nullptr) {
    message("debug_record_variable: no current file");
    return false;
  }
  debug_namespace **nsp;
  debug_object_linkage linkage;
  if (kind == DEBUG_GLOBAL || kind == DEBUG_STATIC) {
    nsp = &info->current_file->globals;
    linkage = kind == DEBUG_GLOBAL ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC;
  } else {
    nsp = info->current_block != nullptr ? &info->current_block->locals
                                         : &info->current_file->globals;
    linkage = DEBUG_LINKAGE_AUTOMATIC;
  }
  debug_name *const n = add_to_namespace(nsp, name, DEBUG_OBJECT_VARIABLE, linkage);
  debug_variable *const v = alloc_zeroed<debug_variable>();
  v->kind = kind;
  v->type = type;
  v->val = val;
  n->u.variable = v;
  return true;
}

// ---------------------------------------------------------------------------
// Type builders.

debug_type debug_make_indirect_type(void *, debug_type *slot, const char *tag) {
  debug_type t = make_type(DEBUG_KIND_INDIRECT, 0);
  debug_indirect_type *const i = alloc_zeroed<debug_indirect_type>();
  i->slot = slot;
  i->tag = tag;
  t->u.kindirect = i;
  return t;
}

debug_type debug_make_void_type(void *) { return make_type(DEBUG_KIND_VOID, 0); }

debug_type debug_make_int_type(void *, unsigned int size, zel_boolean unsignedp) {
  debug_type t = make_type(DEBUG_KIND_INT, size);
  t->u.kint = unsignedp;
  return t;
}

debug_type debug_make_float_type(void *, unsigned int size) {
  return make_type(DEBUG_KIND_FLOAT, size);
}

debug_type debug_make_bool_type(void *, unsigned int size) {
  return make_type(DEBUG_KIND_BOOL, size);
}

debug_type debug_make_complex_type(void *, unsigned int size) {
  return make_type(DEBUG_KIND_COMPLEX, size);
}

debug_type debug_make_struct_type(void *, zel_boolean structp, zel_vma size, debug_field *fields) {
  debug_type t = make_type(structp ? DEBUG_KIND_STRUCT : DEBUG_KIND_UNION,
                           static_cast<unsigned int>(size));
  debug_class_type *const c = alloc_zeroed<debug_class_type>();
  c->fields = fields;
  t->u.kclass = c;
  return t;
}

debug_type debug_make_object_type(void *, zel_boolean structp, zel_vma size, debug_field *fields,
                                  debug_baseclass *baseclasses, debug_method *methods,
                                  debug_type vptrbase, zel_boolean ownvptr) {
  debug_type t = make_type(structp ? DEBUG_KIND_CLASS : DEBUG_KIND_UNION_CLASS,
                           static_cast<unsigned int>(size));
  debug_class_type *const c = alloc_zeroed<debug_class_type>();
  c->fields = fields;
  c->baseclasses = baseclasses;
  c->methods = methods;
  c->vptrbase = ownvptr ? t : vptrbase;
  t->u.kclass = c;
  return t;
}

debug_type debug_make_enum_type(void *, const char **names, zel_signed_vma *values) {
  debug_type t = make_type(DEBUG_KIND_ENUM, 0);
  debug_enum_type *const e = alloc_zeroed<debug_enum_type>();
  e->names = names;
  e->values = values;
  t->u.kenum = e;
  return t;
}

debug_type debug_make_pointer_type(void *, debug_type type) {
  if (type == nullptr) return nullptr;
  if (type->pointer != nullptr) return type->pointer;
  debug_type t = make_type(DEBUG_KIND_POINTER, 0);
  t->u.kpointer = type;
  type->pointer = t;
  return t;
}

debug_type debug_make_function_type(void *, debug_type type, debug_type *arg_types,
                                    zel_boolean varargs) {
  if (type == nullptr) return nullptr;
  debug_type t = make_type(DEBUG_KIND_FUNCTION, 0);
  debug_function_type *const f = alloc_zeroed<debug_function_type>();
  f->return_type = type;
  f->arg_types = arg_types;
  f->varargs = varargs;
  t->u.kfunction = f;
  return t;
}

debug_type debug_make_reference_type(void *, debug_type type) {
  if (type == nullptr) return nullptr;
  debug_type t = make_type(DEBUG_KIND_REFERENCE, 0);
  t->u.kreference = type;
  return t;
}

debug_type debug_make_range_type(void *, debug_type type, zel_signed_vma lower,
                                 zel_signed_vma upper) {
  if (type == nullptr) return nullptr;
  debug_type t = make_type(DEBUG_KIND_RANGE, 0);
  debug_range_type *const r = alloc_zeroed<debug_range_type>();
  r->type = type;
  r->lower = lower;
  r->upper = upper;
  t->u.krange = r;
  return t;
}

debug_type debug_make_array_type(void *, debug_type element_type, debug_type range_type,
                                 zel_signed_vma lower, zel_signed_vma upper, zel_boolean stringp) {
  if (element_type == nullptr || range_type == nullptr) return nullptr;
  debug_type t = make_type(DEBUG_KIND_ARRAY, 0);
  debug_array_type *const a = alloc_zeroed<debug_array_type>();
  a->element_type = element_type;
  a->range_type = range_type;
  a->lower = lower;
  a->upper = upper;
  a->stringp = stringp;
  t->u.karray = a;
  return t;
}

debug_type debug_make_set_type(void *, debug_type type, zel_boolean bitstringp) {
  if (type == nullptr) return nullptr;
  debug_type t = make_type(DEBUG_KIND_SET, 0);
  debug_set_type *const s = alloc_zeroed<debug_set_type>();
  s->type = type;
  s->bitstringp = bitstringp;
  t->u.kset = s;
  return t;
}

debug_type debug_make_offset_type(void *, debug_type base_type, debug_type target_type) {
  if (base_type == nullptr || target_type == nullptr) return nullptr;
  debug_type t = make_type(DEBUG_KIND_OFFSET, 0);
  debug_offset_type *const o = alloc_zeroed<debug_offset_type>();
  o->base_type = base_type;
  o->target_type = target_type;
  t->u.koffset = o;
  return t;
}

debug_type debug_make_method_type(void *, debug_type return_type, debug_type domain_type,
                                  debug_type *arg_types, zel_boolean varargs) {
  if (return_type == nullptr) return nullptr;
  debug_type t = make_type(DEBUG_KIND_METHOD, 0);
  debug_method_type *const m = alloc_zeroed<debug_method_type>();
  m->return_type = return_type;
  m->domain_type = domain_type;
  m->arg_types = arg_types;
  m->varargs = varargs;
  t->u.kmethod = m;
  return t;
}

debug_type debug_make_const_type(void *, debug_type type) {
  if (type == nullptr) return nullptr;
  debug_type t = make_type(DEBUG_KIND_CONST, 0);
  t->u.kconst = type;
  return t;
}

debug_type debug_make_volatile_type(void *, debug_type type) {
  if (type == nullptr) return nullptr;
  debug_type t = make_type(DEBUG_KIND_VOLATILE, 0);
  t->u.kvolatile = type;
  return t;
}

debug_type debug_make_undefined_tagged_type(void *handle, const char *name,
                                            debug_type_kind kind) {
  if (name == nullptr) return nullptr;
  switch (kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
    case DEBUG_KIND_ENUM:
      break;
    default:
      message("debug_make_undefined_type: unsupported kind");
      return nullptr;
  }
  return debug_tag_type(handle, name, make_type(kind, 0));
}

debug_baseclass debug_make_baseclass(void *, debug_type type, zel_vma bitpos,
                                     zel_boolean is_virtual, debug_visibility visibility) {
  debug_baseclass b = alloc_zeroed<debug_baseclass_s>();
  b->type = type;
  b->bitpos = static_cast<unsigned int>(bitpos);
  b->is_virtual = is_virtual;
  b->visibility = visibility;
  return b;
}

debug_field debug_make_field(void *, const char *name, debug_type type, zel_vma bitpos,
                             zel_vma bitsize, debug_visibility visibility) {
  debug_field f = alloc_zeroed<debug_field_s>();
  f->name = name;
  f->type = type;
  f->visibility = visibility;
  f->static_member = false;
  f->u.f.bitpos = static_cast<unsigned int>(bitpos);
  f->u.f.bitsize = static_cast<unsigned int>(bitsize);
  return f;
}

debug_field debug_make_static_member(void *, const char *name, debug_type type,
                                     const char *physname, debug_visibility visibility) {
  debug_field f = alloc_zeroed<debug_field_s>();
  f->name = name;
  f->type = type;
  f->visibility = visibility;
  f->static_member = true;
  f->u.s.physname = physname;
  return f;
}

debug_method debug_make_method(void *, const char *name, debug_method_variant *variants) {
  debug_method m = alloc_zeroed<debug_method_s>();
  m->name = name;
  m->variants = variants;
  return m;
}

debug_method_variant debug_make_method_variant(void *, const char *physname, debug_type type,
                                               debug_visibility visibility, zel_boolean constp,
                                               zel_boolean volatilep, zel_vma voffset,
                                               debug_type context) {
  debug_method_variant m = alloc_zeroed<debug_method_variant_s>();
  m->physname = physname;
  m->type = type;
  m->visibility = visibility;
  m->constp = constp;
  m->volatilep = volatilep;
  m->voffset = voffset;
  m->context = context;
  return m;
}

debug_method_variant debug_make_static_method_variant(void *handle, const char *physname,
                                                      debug_type type, debug_visibility visibility,
                                                      zel_boolean constp, zel_boolean volatilep) {
  return debug_make_method_variant(handle, physname, type, visibility, constp, volatilep,
                                   VOFFSET_STATIC_METHOD, nullptr);
}

debug_type debug_name_type(void *handle, const char *name, debug_type type) {
  debug_handle *info = H(handle);
  if (name == nullptr || type == nullptr) return nullptr;
  if (info->current_unit == nullptr || info->current_file == nullptr) {
    message("debug_name_type: no current file");
    return nullptr;
  }
  debug_type t = make_type(DEBUG_KIND_NAMED, 0);
  debug_named_type *const n = alloc_zeroed<debug_named_type>();
  n->type = type;
  t->u.knamed = n;
  debug_name *const nm =
      add_to_namespace(&info->current_file->globals, name, DEBUG_OBJECT_TYPE, DEBUG_LINKAGE_NONE);
  nm->u.type = t;
  n->name = nm;
  return t;
}

debug_type debug_tag_type(void *handle, const char *name, debug_type type) {
  debug_handle *info = H(handle);
  if (name == nullptr || type == nullptr) return nullptr;
  if (info->current_file == nullptr) {
    message("debug_tag_type: no current file");
    return nullptr;
  }
  if (type->kind == DEBUG_KIND_TAGGED) {
    if (std::strcmp(type->u.knamed->name->name, name) == 0) return type;
    message("debug_tag_type: extra tag attempted");
    return nullptr;
  }
  debug_type t = make_type(DEBUG_KIND_TAGGED, 0);
  debug_named_type *const n = alloc_zeroed<debug_named_type>();
  n->type = type;
  t->u.knamed = n;
  debug_name *const nm =
      add_to_namespace(&info->current_file->globals, name, DEBUG_OBJECT_TAG, DEBUG_LINKAGE_NONE);
  nm->u.tag = t;
  n->name = nm;
  return t;
}

zel_boolean debug_record_type_size(void *, debug_type type, unsigned int size) {
  if (type->size != 0 && type->size != size)
    std::fprintf(stderr, "Warning: changing type size from %d to %d\n", type->size, size);
  type->size = size;
  return true;
}

// ---------------------------------------------------------------------------
// Queries.

debug_type debug_find_named_type(void *handle, const char *name) {
  debug_handle *info = H(handle);
  if (info->current_unit == nullptr) {
    message("debug_find_named_type: no current compilation unit");
    return nullptr;
  }
  for (debug_block *b = info->current_block; b != nullptr; b = b->parent)
    if (b->locals != nullptr)
      for (debug_name *n = b->locals->list; n != nullptr; n = n->next)
        if (n->kind == DEBUG_OBJECT_TYPE && n->name[0] == name[0] &&
            std::strcmp(n->name, name) == 0)
          return n->u.type;
  for (debug_file *f = info->current_unit->files; f != nullptr; f = f->next)
    if (f->globals != nullptr)
      for (debug_name *n = f->globals->list; n != nullptr; n = n->next)
        if (n->kind == DEBUG_OBJECT_TYPE && n->name[0] == name[0] &&
            std::strcmp(n->name, name) == 0)
          return n->u.type;
  return nullptr;
}

debug_type debug_find_tagged_type(void *handle, const char *name, debug_type_kind kind) {
  debug_handle *info = H(handle);
  for (debug_unit *u = info->units; u != nullptr; u = u->next)
    for (debug_file *f = u->files; f != nullptr; f = f->next)
      if (f->globals != nullptr)
        for (debug_name *n = f->globals->list; n != nullptr; n = n->next)
          if (n->kind == DEBUG_OBJECT_TAG &&
              (kind == DEBUG_KIND_ILLEGAL || n->u.tag->kind == kind) && n->name[0] == name[0] &&
              std::strcmp(n->name, name) == 0)
            return n->u.tag;
  return nullptr;
}

debug_type debug_chain_end(void *, debug_type type) {
  if (type == nullptr) return nullptr;
  bool circular = false;
  debug_type end = follow_chain(type, looks_through, &circular);
  return circular ? nullptr : end;
}

debug_type_kind debug_get_type_kind(void *, debug_type type) {
  debug_type r = real_type(type);
  return r == nullptr ? DEBUG_KIND_ILLEGAL : r->kind;
}

const char *debug_get_type_name(void *, debug_type type) {
  if (type == nullptr) return nullptr;
  // Filled indirect slots are followed to the type they hold.
  bool circular = false;
  debug_type t = follow_chain(
      type, [](debug_type x) { return x->kind == DEBUG_KIND_INDIRECT; }, &circular);
  if (circular) {
    report_circular(type);
    return nullptr;
  }
  if (t->kind == DEBUG_KIND_INDIRECT) return t->u.kindirect->tag;
  if (t->kind == DEBUG_KIND_NAMED || t->kind == DEBUG_KIND_TAGGED) return t->u.knamed->name->name;
  return nullptr;
}

zel_vma debug_get_type_size(void *, debug_type type) {
  if (type == nullptr) return 0;
  bool circular = false;
  debug_type t = follow_chain(
      type, [](debug_type x) { return x->size == 0 && looks_through(x); }, &circular);
  if (circular) {
    report_circular(type);
    return 0;
  }
  return t->size;
}

debug_type debug_get_return_type(void *, debug_type type) {
  debug_type r = real_type(type);
  if (r == nullptr) return nullptr;
  if (r->kind == DEBUG_KIND_FUNCTION) return r->u.kfunction->return_type;
  if (r->kind == DEBUG_KIND_METHOD) return r->u.kmethod->return_type;
  return nullptr;
}

const debug_type *debug_get_parameter_types(void *, debug_type type, zel_boolean *pvarargs) {
  debug_type r = real_type(type);
  if (r == nullptr) return nullptr;
  if (r->kind == DEBUG_KIND_FUNCTION) {
    *pvarargs = r->u.kfunction->varargs;
    return r->u.kfunction->arg_types;
  }
  if (r->kind == DEBUG_KIND_METHOD) {
    *pvarargs = r->u.kmethod->varargs;
    return r->u.kmethod->arg_types;
  }
  return nullptr;
}

debug_type debug_get_target_type(void *, debug_type type) {
  debug_type r = real_type(type);
  if (r == nullptr) return nullptr;
  switch (r->kind) {
    case DEBUG_KIND_POINTER:
      return r->u.kpointer;
    case DEBUG_KIND_REFERENCE:
      return r->u.kreference;
    case DEBUG_KIND_CONST:
      return r->u.kconst;
    case DEBUG_KIND_VOLATILE:
      return r->u.kvolatile;
    default:
      return nullptr;
  }
}

const debug_field *debug_get_fields(void *, debug_type type) {
  debug_type r = real_type(type);
  if (r == nullptr || !class_kind(r->kind) || r->u.kclass == nullptr) return nullptr;
  return r->u.kclass->fields;
}

debug_type debug_get_field_type(void *, debug_field f) { return f == nullptr ? nullptr : f->type; }

const char *debug_get_field_name(void *, debug_field f) {
  return f == nullptr ? nullptr : f->name;
}

zel_vma debug_get_field_bitpos(void *, debug_field f) {
  return f == nullptr || f->static_member ? all_ones : f->u.f.bitpos;
}

zel_vma debug_get_field_bitsize(void *, debug_field f) {
  return f == nullptr || f->static_member ? all_ones : f->u.f.bitsize;
}

debug_visibility debug_get_field_visibility(void *, debug_field f) {
  return f == nullptr ? DEBUG_VISIBILITY_IGNORE : f->visibility;
}

const char *debug_get_field_physname(void *, debug_field f) {
  return f == nullptr || !f->static_member ? nullptr : f->u.s.physname;
}

// ---------------------------------------------------------------------------
// Comparison and class ids.

namespace {

bool same_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a[0] == b[0] && std::strcmp(a, b) == 0;
}

bool type_samep(debug_handle *info, debug_type t1, debug_type t2);

bool class_type_samep(debug_handle *info, debug_type t1, debug_type t2) {
  const debug_class_type *c1 = t1->u.kclass;
  const debug_class_type *c2 = t2->u.kclass;
  if (c1 == nullptr && c2 == nullptr) return true;
  if (c1 == nullptr || c2 == nullptr) return false;
  if (c1->id > info->base_id && c1->id == c2->id) return true;
  if ((c1->fields == nullptr) != (c2->fields == nullptr) ||
      (c1->baseclasses == nullptr) != (c2->baseclasses == nullptr) ||
      (c1->methods == nullptr) != (c2->methods == nullptr) ||
      (c1->vptrbase == nullptr) != (c2->vptrbase == nullptr))
    return false;
  if (c1->fields != nullptr) {
    debug_field *f1 = c1->fields, *f2 = c2->fields;
    for (; *f1 != nullptr && *f2 != nullptr; ++f1, ++f2) {
      const debug_field_s *a = *f1, *b = *f2;
      if (!same_text(a->name, b->name) || a->visibility != b->visibility ||
          a->static_member != b->static_member)
        return false;
      if (a->static_member) {
        if (!same_text(a->u.s.physname, b->u.s.physname)) return false;
      } else if (a->u.f.bitpos != b->u.f.bitpos || a->u.f.bitsize != b->u.f.bitsize) {
        return false;
      }
      debug_type r1 = real_type(a->type), r2 = real_type(b->type);
      if (!type_samep(info, r1, r2)) return false;
    }
    if (*f1 != nullptr || *f2 != nullptr) return false;
  }
  if (c1->vptrbase != nullptr && !type_samep(info, c1->vptrbase, c2->vptrbase)) return false;
  if (c1->baseclasses != nullptr) {
    debug_baseclass *b1 = c1->baseclasses, *b2 = c2->baseclasses;
    for (; *b1 != nullptr && *b2 != nullptr; ++b1, ++b2) {
      if ((*b1)->bitpos != (*b2)->bitpos || (*b1)->is_virtual != (*b2)->is_virtual ||
          (*b1)->visibility != (*b2)->visibility || !type_samep(info, (*b1)->type, (*b2)->type))
        return false;
    }
    if (*b1 != nullptr || *b2 != nullptr) return false;
  }
  if (c1->methods != nullptr) {
    debug_method *m1 = c1->methods, *m2 = c2->methods;
    for (; *m1 != nullptr && *m2 != nullptr; ++m1, ++m2) {
      if (!same_text((*m1)->name, (*m2)->name) ||
          ((*m1)->variants == nullptr) != ((*m2)->variants == nullptr))
        return false;
      // Variants match on physical name, type and qualifiers, one by one.
      if ((*m1)->variants != nullptr) {
        debug_method_variant *v1 = (*m1)->variants, *v2 = (*m2)->variants;
        for (; *v1 != nullptr && *v2 != nullptr; ++v1, ++v2)
          if (!same_text((*v1)->physname, (*v2)->physname) ||
              (*v1)->visibility != (*v2)->visibility || (*v1)->constp != (*v2)->constp ||
              (*v1)->volatilep != (*v2)->volatilep || (*v1)->voffset != (*v2)->voffset ||
              !type_samep(info, (*v1)->type, (*v2)->type))
            return false;
        if (*v1 != nullptr || *v2 != nullptr) return false;
      }
    }
    if (*m1 != nullptr || *m2 != nullptr) return false;
  }
  return true;
}

bool arg_lists_samep(debug_handle *info, debug_type *a1, debug_type *a2) {
  if (a1 == nullptr || a2 == nullptr) return a1 == a2;
  for (; *a1 != nullptr && *a2 != nullptr; ++a1, ++a2)
    if (!type_samep(info, *a1, *a2)) return false;
  return *a1 == nullptr && *a2 == nullptr;
}

// Looks through indirect types only; an empty slot or a circle gives null.
debug_type through_indirect(debug_type t) {
  bool circular = false;
  debug_type r = follow_chain(
      t, [](debug_type x) { return x->kind == DEBUG_KIND_INDIRECT; }, &circular);
  if (circular) {
    report_circular(t);
    return nullptr;
  }
  if (r->kind == DEBUG_KIND_INDIRECT) return nullptr;
  return r;
}

bool type_samep(debug_handle *info, debug_type t1, debug_type t2) {
  if (t1 == nullptr) return t2 == nullptr;
  if (t2 == nullptr) return false;
  t1 = through_indirect(t1);
  t2 = through_indirect(t2);
  if (t1 == nullptr || t2 == nullptr) return false;
  if (t1 == t2) return true;
  depth_guard guard(info);
  if (!guard.ok) return false;
  if (t1->kind == DEBUG_KIND_NAMED && t2->kind == DEBUG_KIND_TAGGED)
    return type_samep(info, t1->u.knamed->type, t2);
  if (t1->kind == DEBUG_KIND_TAGGED && t2->kind == DEBUG_KIND_NAMED)
    return type_samep(info, t1, t2->u.knamed->type);
  if (t1->kind != t2->kind || t1->size != t2->size) return false;
  switch (t1->kind) {
    case DEBUG_KIND_INT:
      return t1->u.kint == t2->u.kint;
    case DEBUG_KIND_VOID:
    case DEBUG_KIND_FLOAT:
    case DEBUG_KIND_COMPLEX:
    case DEBUG_KIND_BOOL:
      return true;
    default:
      break;
  }
  for (debug_type_compare_list *l = info->compare_list; l != nullptr; l = l->next)
    if (l->t1 == t1 && l->t2 == t2) return true;
  debug_type_compare_list top = {info->compare_list, t1, t2};
  info->compare_list = &top;
  bool ret = false;
  switch (t1->kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      ret = class_type_samep(info, t1, t2);
      break;
    case DEBUG_KIND_ENUM: {
      const debug_enum_type *e1 = t1->u.kenum, *e2 = t2->u.kenum;
      if (e1 == nullptr || e2 == nullptr) {
        ret = e1 == e2;
        break;
      }
      if (e1->names == nullptr || e2->names == nullptr) {
        ret = e1->names == e2->names;
        break;
      }
      ret = true;
      std::size_t i = 0;
      for (; e1->names[i] != nullptr; ++i)
        if (e2->names[i] == nullptr || !same_text(e1->names[i], e2->names[i]) ||
            e1->values[i] != e2->values[i]) {
          ret = false;
          break;
        }
      if (ret && e2->names[i] != nullptr) ret = false;
      break;
    }
    case DEBUG_KIND_POINTER:
      ret = type_samep(info, t1->u.kpointer, t2->u.kpointer);
      break;
    case DEBUG_KIND_REFERENCE:
      ret = type_samep(info, t1->u.kreference, t2->u.kreference);
      break;
    case DEBUG_KIND_CONST:
      ret = type_samep(info, t1->u.kconst, t2->u.kconst);
      break;
    case DEBUG_KIND_VOLATILE:
      ret = type_samep(info, t1->u.kvolatile, t2->u.kvolatile);
      break;
    case DEBUG_KIND_FUNCTION:
      ret = t1->u.kfunction->varargs == t2->u.kfunction->varargs &&
            type_samep(info, t1->u.kfunction->return_type, t2->u.kfunction->return_type) &&
            arg_lists_samep(info, t1->u.kfunction->arg_types, t2->u.kfunction->arg_types);
      break;
    case DEBUG_KIND_RANGE:
      ret = t1->u.krange->lower == t2->u.krange->lower &&
            t1->u.krange->upper == t2->u.krange->upper &&
            type_samep(info, t1->u.krange->type, t2->u.krange->type);
      break;
    case DEBUG_KIND_ARRAY:
      ret = t1->u.karray->lower == t2->u.karray->lower &&
            t1->u.karray->upper == t2->u.karray->upper &&
            t1->u.karray->stringp == t2->u.karray->stringp &&
            type_samep(info, t1->u.karray->element_type, t2->u.karray->element_type);
      break;
    case DEBUG_KIND_SET:
      ret = t1->u.kset->bitstringp == t2->u.kset->bitstringp &&
            type_samep(info, t1->u.kset->type, t2->u.kset->type);
      break;
    case DEBUG_KIND_OFFSET:
      ret = type_samep(info, t1->u.koffset->base_type, t2->u.koffset->base_type) &&
            type_samep(info, t1->u.koffset->target_type, t2->u.koffset->target_type);
      break;
    case DEBUG_KIND_METHOD:
      ret = t1->u.kmethod->varargs == t2->u.kmethod->varargs &&
            type_samep(info, t1->u.kmethod->return_type, t2->u.kmethod->return_type) &&
            type_samep(info, t1->u.kmethod->domain_type, t2->u.kmethod->domain_type) &&
            arg_lists_samep(info, t1->u.kmethod->arg_types, t2->u.kmethod->arg_types);
      break;
    case DEBUG_KIND_NAMED:
    case DEBUG_KIND_TAGGED:
      ret = same_text(t1->u.knamed->name->name, t2->u.knamed->name->name) &&
            type_samep(info, t1->u.knamed->type, t2->u.knamed->type);
      break;
    default:
      ret = false;
      break;
  }
  info->compare_list = top.next;
  return ret;
}

std::string class_key(debug_type_kind kind, const char *tag) {
  std::string key(1, static_cast<char>(kind));
  if (tag != nullptr) {
    key += ':';
    key += tag;
  }
  return key;
}

void set_class_id(debug_handle *info, const char *tag, debug_type type) {
  debug_class_type *c = type->u.kclass;
  if (c->id > info->base_id) return;
  debug_class_id *&newest = info->id_index->newest[class_key(type->kind, tag)];
  for (debug_class_id *l = newest; l != nullptr; l = l->next_same) {
    if (type_samep(info, l->type, type)) {
      c->id = l->type->u.kclass->id;
      return;
    }
  }
  c->id = ++info->class_id;
  debug_class_id *const n = alloc_zeroed<debug_class_id>();
  n->type = type;
  n->tag = tag;
  n->next = info->id_list;
  n->next_same = newest;
  newest = n;
  info->id_list = n;
}

// ---------------------------------------------------------------------------
// The walk.

bool write_type(debug_handle *info, const debug_write_fns *fns, void *fhandle, debug_type type,
                debug_name *name);

bool write_linenos(debug_handle *info, const debug_write_fns *fns, void *fhandle,
                   zel_vma address) {
  while (info->current_write_lineno != nullptr) {
    debug_lineno *l = info->current_write_lineno;
    while (info->current_write_lineno_index < DEBUG_LINENO_COUNT) {
      const unsigned int i = info->current_write_lineno_index;
      if (l->linenos[i] == free_line) break;
      if (l->addrs[i] >= address) return true;
      if (!fns->lineno(fhandle, l->file->filename, l->linenos[i], l->addrs[i])) return false;
      ++info->current_write_lineno_index;
    }
    info->current_write_lineno = l->next;
    info->current_write_lineno_index = 0;
  }
  return true;
}

bool write_class_type(debug_handle *info, const debug_write_fns *fns, void *fhandle,
                      debug_type type, const char *tag) {
  debug_class_type *c = type->u.kclass;
  unsigned int id = 0;
  if (c != nullptr) {
    set_class_id(info, tag, type);
    id = c->id;
    if (c->mark == info->mark) return fns->tag_type(fhandle, tag, id, type->kind);
    c->mark = info->mark;
  }
  const bool structish = type->kind == DEBUG_KIND_STRUCT || type->kind == DEBUG_KIND_UNION;
  if (structish) {
    if (!fns->start_struct_type(fhandle, tag, id, type->kind == DEBUG_KIND_STRUCT, type->size))
      return false;
    if (c != nullptr && c->fields != nullptr)
      for (debug_field *f = c->fields; *f != nullptr; ++f) {
        if (!write_type(info, fns, fhandle, (*f)->type, nullptr)) return false;
        if (!fns->struct_field(fhandle, (*f)->name, (*f)->u.f.bitpos, (*f)->u.f.bitsize,
                               (*f)->visibility))
          return false;
      }
    return fns->end_struct_type(fhandle);
  }
  const bool is_class = type->kind == DEBUG_KIND_CLASS;
  if (c == nullptr)
    return fns->start_class_type(fhandle, tag, 0, is_class, type->size, false, false) &&
           fns->end_class_type(fhandle);
  if (c->vptrbase != nullptr && c->vptrbase != type &&
      !write_type(info, fns, fhandle, c->vptrbase, nullptr))
    return false;
  if (!fns->start_class_type(fhandle, tag, id, is_class, type->size, c->vptrbase != nullptr,
                             c->vptrbase == type))
    return false;
  if (c->fields != nullptr)
    for (debug_field *f = c->fields; *f != nullptr; ++f) {
      if (!write_type(info, fns, fhandle, (*f)->type, nullptr)) return false;
      const bool ok =
          (*f)->static_member
              ? fns->class_static_member(fhandle, (*f)->name, (*f)->u.s.physname,
                                         (*f)->visibility)
              : fns->struct_field(fhandle, (*f)->name, (*f)->u.f.bitpos, (*f)->u.f.bitsize,
                                  (*f)->visibility);
      if (!ok) return false;
    }
  if (c->baseclasses != nullptr)
    for (debug_baseclass *b = c->baseclasses; *b != nullptr; ++b) {
      if (!write_type(info, fns, fhandle, (*b)->type, nullptr)) return false;
      if (!fns->class_baseclass(fhandle, (*b)->bitpos, (*b)->is_virtual, (*b)->visibility))
        return false;
    }
  if (c->methods != nullptr)
    for (debug_method *m = c->methods; *m != nullptr; ++m) {
      if (!fns->class_start_method(fhandle, (*m)->name)) return false;
      if ((*m)->variants != nullptr)
        for (debug_method_variant *v = (*m)->variants; *v != nullptr; ++v) {
          if ((*v)->context != nullptr &&
              !write_type(info, fns, fhandle, (*v)->context, nullptr))
            return false;
          if (!write_type(info, fns, fhandle, (*v)->type, nullptr)) return false;
          const bool ok =
              (*v)->voffset == VOFFSET_STATIC_METHOD
                  ? fns->class_static_method_variant(fhandle, (*v)->physname, (*v)->visibility,
                                                     (*v)->constp, (*v)->volatilep)
                  : fns->class_method_variant(fhandle, (*v)->physname, (*v)->visibility,
                                              (*v)->constp, (*v)->volatilep, (*v)->voffset,
                                              (*v)->context != nullptr);
          if (!ok) return false;
        }
      if (!fns->class_end_method(fhandle)) return false;
    }
  return fns->end_class_type(fhandle);
}

bool write_arg_types(debug_handle *info, const debug_write_fns *fns, void *fhandle,
                     debug_type *args, int *count) {
  *count = -1;
  if (args == nullptr) return true;
  *count = 0;
  for (; *args != nullptr; ++args, ++*count)
    if (!write_type(info, fns, fhandle, *args, nullptr)) return false;
  return true;
}

bool write_type(debug_handle *info, const debug_write_fns *fns, void *fhandle, debug_type type,
                debug_name *name) {
  depth_guard guard(info);
  if (!guard.ok) {
    message("debug_write_type: type nesting too deep");
    return false;
  }
  if ((type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED) &&
      (type->u.knamed->name->mark == info->mark ||
       (type->kind == DEBUG_KIND_TAGGED && type->u.knamed->name != name))) {
    if (type->kind == DEBUG_KIND_NAMED)
      return fns->typedef_type(fhandle, type->u.knamed->name->name);
    debug_type real = real_type(type);
    if (real == nullptr) return fns->empty_type(fhandle);
    // Damaged stabs can tag a type that is no struct, union, class or
    // enum: then the type itself stands where its tag would.
    if (!class_kind(real->kind) && real->kind != DEBUG_KIND_ENUM)
      return write_type(info, fns, fhandle, real, nullptr);
    unsigned int id = 0;
    if (class_kind(real->kind) && real->u.kclass != nullptr) {
      set_class_id(info, type->u.knamed->name->name, real);
      id = real->u.kclass->id;
    }
    return fns->tag_type(fhandle, type->u.knamed->name->name, id, real->kind);
  }
  const char *tag = nullptr;
  if (name != nullptr) {
    name->mark = info->mark;
    if (type->kind != DEBUG_KIND_NAMED && type->kind != DEBUG_KIND_TAGGED) {
      if (name->kind != DEBUG_OBJECT_TAG) internal_error("a type defined by a name that is no tag");
      tag = name->name;
    }
  }
  switch (type->kind) {
    case DEBUG_KIND_ILLEGAL:
      message("debug_write_type: illegal type encountered");
      return false;
    case DEBUG_KIND_INDIRECT: {
      // A circle of slots (a stabs type defined as itself through another
      // number) is written as a type that is not known.
      bool circular = false;
      debug_type t = follow_chain(
          type, [](debug_type x) { return x->kind == DEBUG_KIND_INDIRECT; }, &circular);
      if (circular) {
        report_circular(type);
        return fns->empty_type(fhandle);
      }
      if (t->kind == DEBUG_KIND_INDIRECT) return fns->empty_type(fhandle);
      return write_type(info, fns, fhandle, t, name);
    }
    case DEBUG_KIND_VOID:
      return fns->void_type(fhandle);
    case DEBUG_KIND_INT:
      return fns->int_type(fhandle, type->size, type->u.kint);
    case DEBUG_KIND_FLOAT:
      return fns->float_type(fhandle, type->size);
    case DEBUG_KIND_COMPLEX:
      return fns->complex_type(fhandle, type->size);
    case DEBUG_KIND_BOOL:
      return fns->bool_type(fhandle, type->size);
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      return write_class_type(info, fns, fhandle, type, tag);
    case DEBUG_KIND_ENUM:
      if (type->u.kenum == nullptr) return fns->enum_type(fhandle, tag, nullptr, nullptr);
      return fns->enum_type(fhandle, tag, type->u.kenum->names, type->u.kenum->values);
    case DEBUG_KIND_POINTER:
      return write_type(info, fns, fhandle, type->u.kpointer, nullptr) &&
             fns->pointer_type(fhandle);
    case DEBUG_KIND_REFERENCE:
      return write_type(info, fns, fhandle, type->u.kreference, nullptr) &&
             fns->reference_type(fhandle);
    case DEBUG_KIND_CONST:
      return write_type(info, fns, fhandle, type->u.kconst, nullptr) && fns->const_type(fhandle);
    case DEBUG_KIND_VOLATILE:
      return write_type(info, fns, fhandle, type->u.kvolatile, nullptr) &&
             fns->volatile_type(fhandle);
    case DEBUG_KIND_FUNCTION: {
      int count = 0;
      return write_type(info, fns, fhandle, type->u.kfunction->return_type, nullptr) &&
             write_arg_types(info, fns, fhandle, type->u.kfunction->arg_types, &count) &&
             fns->function_type(fhandle, count, type->u.kfunction->varargs);
    }
    case DEBUG_KIND_RANGE:
      return write_type(info, fns, fhandle, type->u.krange->type, nullptr) &&
             fns->range_type(fhandle, type->u.krange->lower, type->u.krange->upper);
    case DEBUG_KIND_ARRAY:
      return write_type(info, fns, fhandle, type->u.karray->element_type, nullptr) &&
             write_type(info, fns, fhandle, type->u.karray->range_type, nullptr) &&
             fns->array_type(fhandle, type->u.karray->lower, type->u.karray->upper,
                             type->u.karray->stringp);
    case DEBUG_KIND_SET:
      return write_type(info, fns, fhandle, type->u.kset->type, nullptr) &&
             fns->set_type(fhandle, type->u.kset->bitstringp);
    case DEBUG_KIND_OFFSET:
      return write_type(info, fns, fhandle, type->u.koffset->base_type, nullptr) &&
             write_type(info, fns, fhandle, type->u.koffset->target_type, nullptr) &&
             fns->offset_type(fhandle);
    case DEBUG_KIND_METHOD: {
      int count = 0;
      const debug_method_type *m = type->u.kmethod;
      if (!write_type(info, fns, fhandle, m->return_type, nullptr) ||
          !write_arg_types(info, fns, fhandle, m->arg_types, &count))
        return false;
      if (m->domain_type != nullptr && !write_type(info, fns, fhandle, m->domain_type, nullptr))
        return false;
      return fns->method_type(fhandle, m->domain_type != nullptr, count, m->varargs);
    }
    case DEBUG_KIND_NAMED:
      return write_type(info, fns, fhandle, type->u.knamed->type, nullptr);
    case DEBUG_KIND_TAGGED:
      return write_type(info, fns, fhandle, type->u.knamed->type, type->u.knamed->name);
  }
  internal_error("a type of unknown kind");
}

bool write_block(debug_handle *info, const debug_write_fns *fns, void *fhandle,
                 debug_block *block);

bool write_name(debug_handle *info, const debug_write_fns *fns, void *fhandle, debug_name *n) {
  switch (n->kind) {
    case DEBUG_OBJECT_TYPE:
      return write_type(info, fns, fhandle, n->u.type, n) && fns->typdef(fhandle, n->name);
    case DEBUG_OBJECT_TAG:
      return write_type(info, fns, fhandle, n->u.tag, n) && fns->tag(fhandle, n->name);
    case DEBUG_OBJECT_VARIABLE:
      return write_type(info, fns, fhandle, n->u.variable->type, nullptr) &&
             fns->variable(fhandle, n->name, n->u.variable->kind, n->u.variable->val);
    case DEBUG_OBJECT_FUNCTION: {
      debug_function *f = n->u.function;
      if (!write_linenos(info, fns, fhandle, f->blocks->start) ||
          !write_type(info, fns, fhandle, f->return_type, nullptr) ||
          !fns->start_function(fhandle, n->name, n->linkage == DEBUG_LINKAGE_GLOBAL))
        return false;
      for (debug_parameter *p = f->parameters; p != nullptr; p = p->next)
        if (!write_type(info, fns, fhandle, p->type, nullptr) ||
            !fns->function_parameter(fhandle, p->name, p->kind, p->val))
          return false;
      for (debug_block *b = f->blocks; b != nullptr; b = b->next)
        if (!write_block(info, fns, fhandle, b)) return false;
      return fns->end_function(fhandle);
    }
    case DEBUG_OBJECT_INT_CONSTANT:
      return fns->int_constant(fhandle, n->name, n->u.int_constant);
    case DEBUG_OBJECT_FLOAT_CONSTANT:
      return fns->float_constant(fhandle, n->name, n->u.float_constant);
    case DEBUG_OBJECT_TYPED_CONSTANT:
      return write_type(info, fns, fhandle, n->u.typed_constant->type, nullptr) &&
             fns->typed_constant(fhandle, n->name, n->u.typed_constant->val);
  }
  internal_error("a name of unknown kind");
}

bool write_block(debug_handle *info, const debug_write_fns *fns, void *fhandle,
                 debug_block *block) {
  // Nested blocks recurse once per level; the depth guard bounds them.
  depth_guard guard(info);
  if (!guard.ok) {
    message("debug_write_block: blocks nested too deep");
    return false;
  }
  if (!write_linenos(info, fns, fhandle, block->start)) return false;
  const bool opened = block->locals != nullptr || block->parent == nullptr;
  if (opened) {
    if (!fns->start_block(fhandle, block->start)) return false;
    if (block->locals != nullptr)
      for (debug_name *n = block->locals->list; n != nullptr; n = n->next)
        if (!write_name(info, fns, fhandle, n)) return false;
  }
  for (debug_block *c = block->children; c != nullptr; c = c->next)
    if (!write_block(info, fns, fhandle, c)) return false;
  if (!write_linenos(info, fns, fhandle, block->end)) return false;
  return !opened || fns->end_block(fhandle, block->end);
}

}  // namespace

zel_boolean debug_write(void *handle, const debug_write_fns *fns, void *fhandle) {
  debug_handle *info = H(handle);
  ++info->mark;
  info->base_id = info->class_id;
  info->id_list = nullptr;
  if (info->id_index == nullptr) {
    info->id_index = new debug_class_index();
    debug_keep(info->id_index);
  }
  info->id_index->newest.clear();
  info->depth = 0;
  for (debug_unit *u = info->units; u != nullptr; u = u->next) {
    info->current_write_lineno = u->linenos;
    info->current_write_lineno_index = 0;
    if (!fns->start_compilation_unit(fhandle, u->files->filename)) return false;
    for (debug_file *f = u->files; f != nullptr; f = f->next) {
      if (f != u->files && !fns->start_source(fhandle, f->filename)) return false;
      if (f->globals != nullptr)
        for (debug_name *n = f->globals->list; n != nullptr; n = n->next)
          if (!write_name(info, fns, fhandle, n)) return false;
    }
    if (!write_linenos(info, fns, fhandle, all_ones)) return false;
  }
  return true;
}
