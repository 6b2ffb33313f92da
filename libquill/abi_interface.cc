// Public interface on the current-ABI parse tree: checked node
// constructors, the tree of a name, callback and string entry points, and
// the constructor and destructor tests.
#include <cstdlib>
#include <cstring>

#include "abi_demangle.h"

namespace {

// The option word of the Java entry points.
constexpr int java_options = DEMANGLE_PARAMS | DEMANGLE_JAVA | DEMANGLE_RET_POSTFIX;

bool is_two_child_kind(demangle_component_type type) {
  switch (type) {
    case DEMANGLE_COMPONENT_QUAL_NAME:
    case DEMANGLE_COMPONENT_LOCAL_NAME:
    case DEMANGLE_COMPONENT_TYPED_NAME:
    case DEMANGLE_COMPONENT_TEMPLATE:
    case DEMANGLE_COMPONENT_CONSTRUCTION_VTABLE:
    case DEMANGLE_COMPONENT_VENDOR_TYPE_QUAL:
    case DEMANGLE_COMPONENT_FUNCTION_TYPE:
    case DEMANGLE_COMPONENT_ARRAY_TYPE:
    case DEMANGLE_COMPONENT_PTRMEM_TYPE:
    case DEMANGLE_COMPONENT_ARGLIST:
    case DEMANGLE_COMPONENT_TEMPLATE_ARGLIST:
    case DEMANGLE_COMPONENT_UNARY:
    case DEMANGLE_COMPONENT_BINARY:
    case DEMANGLE_COMPONENT_BINARY_ARGS:
    case DEMANGLE_COMPONENT_TRINARY:
    case DEMANGLE_COMPONENT_TRINARY_ARG1:
    case DEMANGLE_COMPONENT_TRINARY_ARG2:
    case DEMANGLE_COMPONENT_LITERAL:
    case DEMANGLE_COMPONENT_LITERAL_NEG: return true;
    default: return false;
  }
}

bool is_one_child_kind(demangle_component_type type) {
  switch (type) {
    case DEMANGLE_COMPONENT_VTABLE:
    case DEMANGLE_COMPONENT_VTT:
    case DEMANGLE_COMPONENT_TYPEINFO:
    case DEMANGLE_COMPONENT_TYPEINFO_NAME:
    case DEMANGLE_COMPONENT_TYPEINFO_FN:
    case DEMANGLE_COMPONENT_THUNK:
    case DEMANGLE_COMPONENT_VIRTUAL_THUNK:
    case DEMANGLE_COMPONENT_COVARIANT_THUNK:
    case DEMANGLE_COMPONENT_JAVA_CLASS:
    case DEMANGLE_COMPONENT_GUARD:
    case DEMANGLE_COMPONENT_REFTEMP:
    case DEMANGLE_COMPONENT_RESTRICT:
    case DEMANGLE_COMPONENT_VOLATILE:
    case DEMANGLE_COMPONENT_CONST:
    case DEMANGLE_COMPONENT_RESTRICT_THIS:
    case DEMANGLE_COMPONENT_VOLATILE_THIS:
    case DEMANGLE_COMPONENT_CONST_THIS:
    case DEMANGLE_COMPONENT_POINTER:
    case DEMANGLE_COMPONENT_REFERENCE:
    case DEMANGLE_COMPONENT_COMPLEX:
    case DEMANGLE_COMPONENT_IMAGINARY:
    case DEMANGLE_COMPONENT_VENDOR_TYPE:
    case DEMANGLE_COMPONENT_CAST:
    case DEMANGLE_COMPONENT_CONVERSION: return true;
    default: return false;
  }
}

// Parses a name that starts with "_Z" at top level, or a bare type; the
// pool comes back through *comps for the caller to free.
demangle_component *parse_tree(const char *mangled, int options, bool as_type,
                               demangle_component **comps) {
  *comps = nullptr;
  const size_t len = std::strlen(mangled);
  demangle_component **subs;
  if (!d_allocate_parse_storage(len, comps, &subs)) return nullptr;
  d_info di;
  cplus_demangle_init_info(mangled, options, len, &di);
  di.comps = *comps;
  di.subs = subs;
  demangle_component *dc = as_type ? cplus_demangle_type(&di) : cplus_demangle_mangled_name(&di, 1);
  if ((options & DEMANGLE_PARAMS) != 0 && di.n != di.send) dc = nullptr;
  if (di.bad_number != 0) dc = nullptr;
  std::free(subs);
  if (dc == nullptr) {
    std::free(*comps);
    *comps = nullptr;
  }
  return dc;
}

}  // namespace

int cplus_demangle_fill_name(demangle_component *p, const char *s, int len) {
  // A negative length would make the printer read outside the text.
  if (p == nullptr || s == nullptr || len <= 0) return 0;
  p->type = DEMANGLE_COMPONENT_NAME;
  p->u.s_name.s = s;
  p->u.s_name.len = len;
  return 1;
}

int cplus_demangle_fill_extended_operator(demangle_component *p, int args,
                                          demangle_component *name) {
  if (p == nullptr || args < 0 || name == nullptr) return 0;
  p->type = DEMANGLE_COMPONENT_EXTENDED_OPERATOR;
  p->u.s_extended_operator.args = args;
  p->u.s_extended_operator.name = name;
  return 1;
}

int cplus_demangle_fill_ctor(demangle_component *p, kelm_v3_ctor_kinds kind,
                             demangle_component *name) {
  if (p == nullptr || name == nullptr || kind < kelm_v3_complete_object_ctor ||
      kind > kelm_v3_object_ctor_group)
    return 0;
  p->type = DEMANGLE_COMPONENT_CTOR;
  p->u.s_ctor.kind = kind;
  p->u.s_ctor.name = name;
  return 1;
}

int cplus_demangle_fill_dtor(demangle_component *p, kelm_v3_dtor_kinds kind,
                             demangle_component *name) {
  if (p == nullptr || name == nullptr || kind < kelm_v3_deleting_dtor ||
      kind > kelm_v3_object_dtor_group)
    return 0;
  p->type = DEMANGLE_COMPONENT_DTOR;
  p->u.s_dtor.kind = kind;
  p->u.s_dtor.name = name;
  return 1;
}

int cplus_demangle_fill_component(demangle_component *p, demangle_component_type type,
                                  demangle_component *left, demangle_component *right) {
  if (p == nullptr) return 0;
  if (!is_two_child_kind(type) && !(is_one_child_kind(type) && right == nullptr)) return 0;
  p->type = type;
  p->u.s_binary.left = left;
  p->u.s_binary.right = right;
  return 1;
}

int cplus_demangle_fill_builtin_type(demangle_component *p, const char *type_name) {
  if (p == nullptr || type_name == nullptr) return 0;
  const size_t len = std::strlen(type_name);
  if (len == 0) return 0;
  for (int i = 0; i < D_BUILTIN_TYPE_COUNT; ++i) {
    const demangle_builtin_type_info *row = &cplus_demangle_builtin_types[i];
    if (row->name != nullptr && static_cast<size_t>(row->len) == len &&
        std::memcmp(row->name, type_name, len) == 0) {
      p->type = DEMANGLE_COMPONENT_BUILTIN_TYPE;
      p->u.s_builtin.type = row;
      return 1;
    }
  }
  return 0;
}

int cplus_demangle_fill_operator(demangle_component *p, const char *opname, int args) {
  if (p == nullptr || opname == nullptr) return 0;
  const size_t len = std::strlen(opname);
  for (int i = 0; cplus_demangle_operators[i].name != nullptr; ++i) {
    const demangle_operator_info *row = &cplus_demangle_operators[i];
    if (static_cast<size_t>(row->len) == len && row->args == args &&
        std::memcmp(row->name, opname, len) == 0) {
      p->type = DEMANGLE_COMPONENT_OPERATOR;
      p->u.s_operator.op = row;
      return 1;
    }
  }
  return 0;
}

demangle_component *cplus_demangle_v3_components(const char *mangled, int options, void **mem) {
  if (mem != nullptr) *mem = nullptr;
  if (mangled == nullptr || mem == nullptr) return nullptr;
  bool as_type;
  if (mangled[0] == '_' && mangled[1] == 'Z')
    as_type = false;
  else if ((options & DEMANGLE_TYPES) != 0)
    as_type = true;
  else
    return nullptr;
  demangle_component *comps;
  demangle_component *dc = parse_tree(mangled, options, as_type, &comps);
  if (dc == nullptr) return nullptr;
  *mem = comps;
  return dc;
}

int cplus_demangle_v3_callback(const char *mangled, int options, demangle_callbackref callback,
                               void *opaque) {
  return d_demangle_callback(mangled, options, callback, opaque);
}

int java_demangle_v3_callback(const char *mangled, demangle_callbackref callback, void *opaque) {
  return d_demangle_callback(mangled, java_options, callback, opaque);
}

char *cplus_demangle_v3(const char *mangled, int options) {
  size_t alc;
  return d_demangle(mangled, options, &alc);
}

char *java_demangle_v3(const char *mangled) {
  size_t alc;
  return d_demangle(mangled, java_options, &alc);
}

int is_ctor_or_dtor(const char *mangled, kelm_v3_ctor_kinds *ctor_kind,
                    kelm_v3_dtor_kinds *dtor_kind) {
  if (ctor_kind != nullptr) *ctor_kind = static_cast<kelm_v3_ctor_kinds>(0);
  if (dtor_kind != nullptr) *dtor_kind = static_cast<kelm_v3_dtor_kinds>(0);
  // Most symbols a linker asks about are no C++ names at all.
  if (mangled == nullptr || mangled[0] != '_' || mangled[1] != 'Z') return 0;
  demangle_component *comps;
  // Without parameters the parser stops after the name, which is all the
  // walk needs.
  const demangle_component *dc = parse_tree(mangled, DEMANGLE_KELM_V3, false, &comps);
  int ret = 0;
  while (dc != nullptr) {
    switch (dc->type) {
      case DEMANGLE_COMPONENT_TYPED_NAME:
      case DEMANGLE_COMPONENT_TEMPLATE: dc = dc->u.s_binary.left; break;
      case DEMANGLE_COMPONENT_QUAL_NAME:
      case DEMANGLE_COMPONENT_LOCAL_NAME: dc = dc->u.s_binary.right; break;
      case DEMANGLE_COMPONENT_CTOR:
        if (ctor_kind != nullptr) *ctor_kind = dc->u.s_ctor.kind;
        ret = 1;
        dc = nullptr;
        break;
      case DEMANGLE_COMPONENT_DTOR:
        if (dtor_kind != nullptr) *dtor_kind = dc->u.s_dtor.kind;
        ret = 1;
        dc = nullptr;
        break;
      default: dc = nullptr; break;
    }
  }
  std::free(comps);
  return ret;
}

kelm_v3_ctor_kinds is_kelm_v3_mangled_ctor(const char *name) {
  kelm_v3_ctor_kinds ctor_kind;
  kelm_v3_dtor_kinds dtor_kind;
  if (is_ctor_or_dtor(name, &ctor_kind, &dtor_kind) == 0) return static_cast<kelm_v3_ctor_kinds>(0);
  return ctor_kind;
}

kelm_v3_dtor_kinds is_kelm_v3_mangled_dtor(const char *name) {
  kelm_v3_ctor_kinds ctor_kind;
  kelm_v3_dtor_kinds dtor_kind;
  if (is_ctor_or_dtor(name, &ctor_kind, &dtor_kind) == 0) return static_cast<kelm_v3_dtor_kinds>(0);
  return dtor_kind;
}
