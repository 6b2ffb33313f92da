// The IEEE-695 writer's type records: the callbacks that turn the model's
// types into TY records on the writer's type stack, C++ class records
// included.  Derived types of global types are written once and reused.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug.h"
#include "ieee-write.h"
#include "zel.h"

namespace {

ieee_handle *H(void *p) { return static_cast<ieee_handle *>(p); }

constexpr int nn_record = 0xf0;

// The description on top, or null after marking the failure.
ieee_write_type *top(ieee_handle *info) {
  if (info->type_stack == nullptr) {
    info->error = true;
    return nullptr;
  }
  return &info->type_stack->type;
}

bool same_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

ieee_name_type_hash_entry *lookup(zel_hash_table *table, const char *name) {
  return reinterpret_cast<ieee_name_type_hash_entry *>(zel_hash_lookup(table, name, true, true));
}

const char *anon_name(ieee_handle *info, const char *tag, unsigned id) {
  if (tag != nullptr) return tag;
  char text[32];
  std::snprintf(text, sizeof text, "__anon%u", id);
  return ieee_strdup(info, text);
}

// A copy of a description to keep in a name table: no chains of its own.
ieee_write_type stored(const ieee_write_type &t) {
  ieee_write_type s = t;
  s.fndef = s.strdef = ieee_buflist{nullptr, nullptr};
  s.classdef = nullptr;
  return s;
}

bool push_stored(ieee_handle *info, const ieee_write_type &t) {
  if (!ieee_push_type(info, t.indx, t.size, t.unsignedp, t.localp)) return false;
  ieee_write_type &n = info->type_stack->type;
  n.name = t.name;
  n.referencep = t.referencep;
  return true;
}

bool write_numbers(ieee_handle *info, std::initializer_list<zel_vma> values) {
  for (zel_vma v : values)
    if (!ieee_write_number(info, v)) return false;
  return true;
}

}  // namespace

zel_boolean ieee_empty_type(void *p) { return ieee_push_type(H(p), 0, 0, false, false); }

zel_boolean ieee_void_type(void *p) { return ieee_push_type(H(p), 1, 0, false, false); }

zel_boolean ieee_int_type(void *p, unsigned int size, zel_boolean unsignedp) {
  unsigned indx;
  switch (size) {
    case 1: indx = 2; break;
    case 2: indx = 4; break;
    case 4: indx = 6; break;
    case 8: indx = 8; break;
    default: std::fprintf(stderr, "IEEE unsupported integer type size %u\n", size); return false;
  }
  if (unsignedp) ++indx;
  return ieee_push_type(H(p), indx, size, unsignedp, false);
}

zel_boolean ieee_float_type(void *p, unsigned int size) {
  unsigned indx;
  switch (size) {
    case 4: indx = 10; break;
    case 8: indx = 11; break;
    case 12: indx = 12; break;
    case 16: indx = 13; break;
    default: std::fprintf(stderr, "IEEE unsupported float type size %u\n", size); return false;
  }
  return ieee_push_type(H(p), indx, size, false, false);
}

zel_boolean ieee_complex_type(void *p, unsigned int size) {
  ieee_handle *info = H(p);
  unsigned *pindx;
  int code;
  switch (size) {
    case 4:
      pindx = &info->complex_float_index;
      code = 'c';
      break;
    case 8:
    case 12:
    case 16:
      pindx = &info->complex_double_index;
      code = 'd';
      break;
    default: std::fprintf(stderr, "IEEE unsupported complex type size %u\n", size); return false;
  }
  if (*pindx != 0) return ieee_push_type(info, *pindx, code == 'c' ? 8 : size * 2, false, false);
  if (!ieee_define_named_type(info, nullptr, ~0u, size * 2, false, false, nullptr) ||
      !ieee_write_number(info, code) || !ieee_write_id(info, ""))
    return false;
  *pindx = info->type_stack->type.indx;
  return true;
}

zel_boolean ieee_bool_type(void *p, unsigned int size) { return ieee_int_type(p, size, true); }

zel_boolean ieee_enum_type(void *p, const char *tag, const char **names, zel_signed_vma *vals) {
  ieee_handle *info = H(p);
  ieee_defined_enum *e;
  bool localp = false;
  unsigned indx = ~0u;
  for (e = info->enums; e != nullptr; e = e->next) {
    if (!same_text(tag, e->tag)) continue;
    if (!e->defined) {
      indx = e->indx;
      break;
    }
    bool same = (names == nullptr) == (e->names == nullptr);
    if (same && names != nullptr) {
      std::size_t i = 0;
      for (; names[i] != nullptr && e->names[i] != nullptr; ++i)
        if (std::strcmp(names[i], e->names[i]) != 0 || vals[i] != e->vals[i]) break;
      same = names[i] == nullptr && e->names[i] == nullptr;
    }
    if (same) return ieee_push_type(info, e->indx, 0, true, false);
    if (tag != nullptr) {
      localp = true;
      break;
    }
  }
  if (localp) e = nullptr;
  bool simple = true;
  if (names != nullptr)
    for (std::size_t i = 0; names[i] != nullptr; ++i)
      if (vals[i] != static_cast<zel_signed_vma>(i)) simple = false;
  if (!ieee_define_named_type(info, tag, indx, 0, true, localp, nullptr) ||
      !ieee_write_number(info, simple ? 'E' : 'N'))
    return false;
  if (simple && !ieee_write_number(info, 4)) return false;
  if (names != nullptr)
    for (std::size_t i = 0; names[i] != nullptr; ++i)
      if (!ieee_write_id(info, names[i]) ||
          (!simple && !ieee_write_number(info, static_cast<zel_vma>(vals[i]))))
        return false;
  if (!localp) {
    if (e == nullptr) {
      e = static_cast<ieee_defined_enum *>(ieee_alloc(info, sizeof *e));
      e->indx = info->type_stack->type.indx;
      e->tag = tag;
      e->next = info->enums;
      info->enums = e;
    }
    e->names = names;
    e->vals = vals;
    e->defined = true;
  }
  return true;
}

namespace {

// A pointer or reference to the type on top.
bool pointer_to(ieee_handle *info, bool referencep) {
  ieee_write_type *t = top(info);
  if (t == nullptr) return false;
  const bool localp = t->localp;
  const unsigned target = ieee_pop_type(info);
  if (info->error) return false;
  if (target < 32) {
    if (!ieee_push_type(info, target + 32, 0, true, false)) return false;
  } else {
    ieee_modified_type *m = localp ? nullptr : ieee_get_modified_info(info, target);
    if (m != nullptr && m->pointer != 0) {
      if (!ieee_push_type(info, m->pointer, 4, true, false)) return false;
    } else {
      if (!ieee_define_type(info, 4, true, localp) || !ieee_write_number(info, 'P') ||
          !ieee_write_number(info, target))
        return false;
      if (m != nullptr) m->pointer = info->type_stack->type.indx;
    }
  }
  info->type_stack->type.referencep = referencep;
  return true;
}

// A const or volatile version of the type on top.
bool qualified(ieee_handle *info, unsigned code) {
  ieee_write_type *t = top(info);
  if (t == nullptr) return false;
  const unsigned size = t->size;
  const bool unsignedp = t->unsignedp, localp = t->localp;
  const unsigned target = ieee_pop_type(info);
  if (info->error) return false;
  ieee_modified_type *m = localp ? nullptr : ieee_get_modified_info(info, target);
  unsigned *cached = m == nullptr ? nullptr
                     : code == 1  ? &m->const_qualified
                                  : &m->volatile_qualified;
  if (cached != nullptr && *cached != 0)
    return ieee_push_type(info, *cached, size, unsignedp, false);
  if (!ieee_define_type(info, size, unsignedp, localp) || !ieee_write_number(info, 'n') ||
      !ieee_write_number(info, code) || !ieee_write_number(info, target))
    return false;
  if (cached != nullptr) *cached = info->type_stack->type.indx;
  return true;
}

}  // namespace

zel_boolean ieee_pointer_type(void *p) { return pointer_to(H(p), false); }

zel_boolean ieee_reference_type(void *p) { return pointer_to(H(p), true); }

zel_boolean ieee_const_type(void *p) { return qualified(H(p), 1); }

zel_boolean ieee_volatile_type(void *p) { return qualified(H(p), 2); }

zel_boolean ieee_function_type(void *p, int argcount, zel_boolean varargs) {
  ieee_handle *info = H(p);
  bool localp = false;
  std::vector<unsigned> args;
  if (argcount > 0) {
    args.resize(static_cast<std::size_t>(argcount));
    for (int i = argcount - 1; i >= 0; --i) {
      ieee_write_type *t = top(info);
      if (t == nullptr) return false;
      if (t->localp) localp = true;
      args[static_cast<std::size_t>(i)] = ieee_pop_type(info);
    }
  } else if (argcount < 0) {
    varargs = false;
  }
  ieee_write_type *t = top(info);
  if (t == nullptr) return false;
  if (t->localp) localp = true;
  const unsigned retindx = ieee_pop_type(info);
  if (info->error) return false;
  ieee_modified_type *m = nullptr;
  if (argcount < 0 && !localp) {
    m = ieee_get_modified_info(info, retindx);
    if (m->function != 0) return ieee_push_type(info, m->function, 0, true, false);
  }
  ieee_buflist fndef{nullptr, nullptr};
  if (!ieee_define_named_type(info, nullptr, ~0u, 0, true, localp, &fndef)) return false;
  info->type_stack->type.fndef = fndef;
  ieee_change_buffer(info, &info->type_stack->type.fndef);
  const zel_vma count =
      argcount < 0 ? ~zel_vma{0} : static_cast<zel_vma>(argcount) + (varargs ? 1 : 0);
  if (!write_numbers(info, {'x', 65, 0, 0, retindx, count})) return false;
  for (unsigned a : args)
    if (!ieee_write_number(info, a)) return false;
  if ((varargs && !ieee_write_number(info, 33)) || !ieee_write_number(info, 0)) return false;
  if (m != nullptr) {
    m->function = info->type_stack->type.indx;
    info->type_stack->type.cached_for = retindx + 1;
  }
  return true;
}

zel_boolean ieee_method_type(void *p, zel_boolean domain, int argcount, zel_boolean varargs) {
  ieee_handle *info = H(p);
  // The domain comes last; the record has no place for it.
  if (domain) ieee_pop_unused_type(info);
  if (info->error) return false;
  return ieee_function_type(p, argcount, varargs);
}

zel_boolean ieee_range_type(void *p, zel_signed_vma low, zel_signed_vma high) {
  ieee_handle *info = H(p);
  ieee_write_type *t = top(info);
  if (t == nullptr) return false;
  const unsigned size = t->size;
  const bool unsignedp = t->unsignedp, localp = t->localp;
  ieee_pop_unused_type(info);
  return ieee_define_type(info, size, unsignedp, localp) &&
         write_numbers(info, {'R', static_cast<zel_vma>(low), static_cast<zel_vma>(high),
                              unsignedp ? 0u : 1u, size});
}

zel_boolean ieee_array_type(void *p, zel_signed_vma low, zel_signed_vma high, zel_boolean) {
  ieee_handle *info = H(p);
  ieee_pop_unused_type(info);
  ieee_write_type *t = top(info);
  if (t == nullptr) return false;
  const unsigned elsize = t->size;
  const bool localp = t->localp;
  const unsigned eleindx = ieee_pop_type(info);
  if (info->error) return false;
  unsigned size = elsize;
  if (low < high) {
    // The count in unsigned arithmetic: bounds far apart must not overflow.
    const zel_vma count = static_cast<zel_vma>(high) - static_cast<zel_vma>(low) + 1;
    size = static_cast<unsigned>(count * elsize);
  }
  ieee_modified_array_type *a = nullptr;
  ieee_modified_type *m = nullptr;
  if (!localp) {
    m = ieee_get_modified_info(info, eleindx);
    for (a = m->arrays; a != nullptr; a = a->next)
      if (a->low == low && a->high == high)
        return ieee_push_type(info, a->indx, size, false, false);
  }
  if (!ieee_define_type(info, size, false, localp)) return false;
  bool ok;
  if (low == 0)
    ok = write_numbers(info, {'Z', eleindx, static_cast<zel_vma>(high) + 1});
  else
    ok = write_numbers(info,
                       {'C', eleindx, static_cast<zel_vma>(low), static_cast<zel_vma>(high) + 1});
  if (!ok) return false;
  if (m != nullptr) {
    a = static_cast<ieee_modified_array_type *>(ieee_alloc(info, sizeof *a));
    a->indx = info->type_stack->type.indx;
    a->low = low;
    a->high = high;
    a->next = m->arrays;
    m->arrays = a;
  }
  return true;
}

zel_boolean ieee_set_type(void *p, zel_boolean) {
  ieee_handle *info = H(p);
  ieee_write_type *t = top(info);
  if (t == nullptr) return false;
  const bool localp = t->localp;
  const unsigned eleindx = ieee_pop_type(info);
  return !info->error && ieee_define_type(info, 0, true, localp) &&
         write_numbers(info, {'s', 4, eleindx});
}

zel_boolean ieee_offset_type(void *p) {
  ieee_handle *info = H(p);
  ieee_pop_unused_type(info);
  ieee_pop_unused_type(info);
  return !info->error && ieee_int_type(p, 4, true);
}

// ---------------------------------------------------------------------------
// Structs and classes.

zel_boolean ieee_start_struct_type(void *p, const char *tag, unsigned int id, zel_boolean structp,
                                   unsigned int size) {
  ieee_handle *info = H(p);
  const char *name = anon_name(info, tag, id);
  ieee_name_type_hash_entry *h = lookup(&info->tags, name);
  if (h == nullptr) return false;
  bool localp = false, ignorep = false;
  ieee_name_type *nt;
  for (nt = h->types; nt != nullptr; nt = nt->next) {
    if (nt->id == id) break;
    if (!nt->type.localp) localp = true;
  }
  if (nt != nullptr) {
    // Another global definition of the name after this one makes it local.
    for (ieee_name_type *o = nt->next; o != nullptr; o = o->next)
      if (!o->type.localp) localp = true;
    if (nt->kind == DEBUG_KIND_ILLEGAL && !nt->type.localp) ignorep = true;
  } else {
    nt = static_cast<ieee_name_type *>(ieee_alloc(info, sizeof *nt));
    nt->id = id;
    nt->type.indx = info->type_indx++;
    nt->type.name = h->root.string;
    nt->type.localp = localp;
    nt->next = h->types;
    h->types = nt;
  }
  if (ignorep) localp = false;
  nt->kind = DEBUG_KIND_ILLEGAL;
  ieee_buflist strdef{nullptr, nullptr};
  if (!ieee_define_named_type(info, tag, nt->type.indx, size, false, localp, &strdef) ||
      !ieee_write_number(info, structp ? 'S' : 'U') || !ieee_write_number(info, size))
    return false;
  ieee_write_type &t = info->type_stack->type;
  t.name = h->root.string;
  t.strdef = strdef;
  t.ignorep = ignorep;
  if (!ignorep) nt->type = stored(t);
  return true;
}

zel_boolean ieee_struct_field(void *p, const char *name, zel_vma bitpos, zel_vma bitsize,
                              debug_visibility visibility) {
  ieee_handle *info = H(p);
  if (info->type_stack == nullptr || info->type_stack->next == nullptr) return false;
  ieee_write_type *s = &info->type_stack->next->type;
  if (s->ignorep) {
    ieee_pop_unused_type(info);
    return true;
  }
  const ieee_write_type ft = info->type_stack->type;
  unsigned indx = ieee_pop_type(info);
  if (info->error) return false;
  if (ft.localp) s->localp = true;
  if (ieee_type_class *c = s->classdef; c != nullptr) {
    ieee_change_buffer(info, &c->pmiscbuf);
    if (!ieee_write_asn(info, c->indx, 'd') ||
        !ieee_write_asn(info, c->indx, ieee_vis_to_flags(visibility)) ||
        !ieee_write_atn65(info, c->indx, name) || !ieee_write_atn65(info, c->indx, name))
      return false;
    c->pmisccount += 4;
    if (ft.referencep) {
      if (!ieee_write_misc_header(info, &c->refs, 4, nullptr) || !ieee_write_asn(info, 0, 'R') ||
          !ieee_write_asn(info, 0, 3) || !ieee_write_atn65(info, 0, s->name) ||
          !ieee_write_atn65(info, 0, name))
        return false;
    }
  }
  zel_vma position;
  if (ft.size == 0 || bitsize == 0 || bitsize == ft.size * 8) {
    position = bitpos / 8;
  } else {
    if (!ieee_define_type(info, 0, ft.unsignedp, s->localp) ||
        !write_numbers(info, {'g', ft.unsignedp ? 0u : 1u, bitsize, indx}))
      return false;
    indx = ieee_pop_type(info);
    position = bitpos;
  }
  ieee_change_buffer(info, &s->strdef);
  return ieee_write_id(info, name) && ieee_write_number(info, indx) &&
         ieee_write_number(info, position);
}

zel_boolean ieee_end_struct_type(void *p) {
  ieee_handle *info = H(p);
  ieee_write_type *s = top(info);
  if (s == nullptr) return false;
  if (s->ignorep) return true;
  if (!ieee_start_type_block(info, s->localp)) return false;
  ieee_buflist *block = info->current;
  ieee_append_buffer(info, block, &s->strdef);
  ieee_change_buffer(info, block);
  return true;
}

zel_boolean ieee_start_class_type(void *p, const char *tag, unsigned int id, zel_boolean structp,
                                  unsigned int size, zel_boolean vptr, zel_boolean ownvptr) {
  ieee_handle *info = H(p);
  tag = anon_name(info, tag, id);
  const char *vclass = nullptr;
  if (vptr && !ownvptr) {
    ieee_write_type *b = top(info);
    if (b == nullptr) return false;
    vclass = b->name;
    ieee_pop_type(info);
    if (info->error) return false;
  }
  if (!ieee_start_struct_type(p, tag, id, structp, size)) return false;
  ieee_type_class *c = static_cast<ieee_type_class *>(ieee_alloc(info, sizeof *c));
  c->indx = info->name_indx++;
  c->vclass = vclass;
  c->ownvptr = ownvptr;
  info->type_stack->type.classdef = c;
  ieee_change_buffer(info, &c->pmiscbuf);
  if (!ieee_write_asn(info, c->indx, 'T') || !ieee_write_asn(info, c->indx, structp ? 'o' : 'u') ||
      !ieee_write_atn65(info, c->indx, tag))
    return false;
  c->pmisccount = 3;
  return true;
}

namespace {

ieee_type_class *current_class(ieee_handle *info, ieee_type_stack *ts) {
  if (ts == nullptr || ts->type.classdef == nullptr) {
    info->error = true;
    return nullptr;
  }
  return ts->type.classdef;
}

}  // namespace

zel_boolean ieee_class_static_member(void *p, const char *name, const char *physname,
                                     debug_visibility visibility) {
  ieee_handle *info = H(p);
  ieee_pop_unused_type(info);
  ieee_type_class *c = current_class(info, info->type_stack);
  if (c == nullptr) return false;
  if (info->type_stack->type.ignorep) return true;
  ieee_change_buffer(info, &c->pmiscbuf);
  if (!ieee_write_asn(info, c->indx, 'd') ||
      !ieee_write_asn(info, c->indx, ieee_vis_to_flags(visibility) | 4) ||
      !ieee_write_atn65(info, c->indx, name) || !ieee_write_atn65(info, c->indx, physname))
    return false;
  c->pmisccount += 4;
  return true;
}

zel_boolean ieee_class_baseclass(void *p, zel_vma bitpos, zel_boolean is_virtual,
                                 debug_visibility visibility) {
  ieee_handle *info = H(p);
  if (info->type_stack == nullptr) return false;
  ieee_type_class *c = current_class(info, info->type_stack->next);
  if (c == nullptr) return false;
  const ieee_write_type base = info->type_stack->type;
  if (base.name == nullptr) return false;
  const unsigned bindx = ieee_pop_type(info);
  if (info->error) return false;
  ieee_write_type *s = &info->type_stack->type;
  if (s->ignorep) return true;
  std::string fname;
  unsigned flags;
  if (is_virtual) {
    fname = std::string("_vb$") + base.name;
    flags = 2;
  } else {
    if (base.localp) s->localp = true;
    fname = std::string("_b$") + base.name;
    ieee_change_buffer(info, &s->strdef);
    if (!ieee_write_id(info, fname.c_str()) || !ieee_write_number(info, bindx) ||
        !ieee_write_number(info, bitpos / 8))
      return false;
    flags = 0;
  }
  if (visibility == DEBUG_VISIBILITY_PRIVATE) flags |= 1;
  ieee_change_buffer(info, &c->pmiscbuf);
  if (!ieee_write_asn(info, c->indx, 'b') || !ieee_write_asn(info, c->indx, flags) ||
      !ieee_write_atn65(info, c->indx, base.name) || !ieee_write_asn(info, c->indx, 0) ||
      !ieee_write_atn65(info, c->indx, fname.c_str()))
    return false;
  c->pmisccount += 5;
  return true;
}

zel_boolean ieee_class_start_method(void *p, const char *name) {
  ieee_handle *info = H(p);
  ieee_type_class *c = current_class(info, info->type_stack);
  if (c == nullptr) return false;
  c->method = name;
  return true;
}

namespace {

bool ieee_class_method_var(ieee_handle *info, const char *physname, debug_visibility visibility,
                           bool staticp, bool constp, bool volatilep, zel_vma voffset,
                           bool context) {
  ieee_pop_unused_type(info);
  if (context) ieee_pop_unused_type(info);
  ieee_type_class *c = current_class(info, info->type_stack);
  if (c == nullptr || c->method == nullptr) return false;
  if (info->type_stack->type.ignorep) return true;
  unsigned flags = ieee_vis_to_flags(visibility);
  if (staticp) flags |= 4;
  if (constp) flags |= 0x20;
  if (volatilep) flags |= 0x40;
  const bool virtualp = context || voffset != 0;
  ieee_change_buffer(info, &c->pmiscbuf);
  if (!ieee_write_asn(info, c->indx, virtualp ? 'v' : 'm') ||
      !ieee_write_asn(info, c->indx, flags) || !ieee_write_atn65(info, c->indx, c->method) ||
      !ieee_write_atn65(info, c->indx, physname))
    return false;
  if (virtualp) {
    if (voffset > c->voffset) c->voffset = voffset;
    if (!ieee_write_asn(info, c->indx, voffset)) return false;
    ++c->pmisccount;
  }
  if (!ieee_write_asn(info, c->indx, 0)) return false;
  c->pmisccount += 5;
  return true;
}

}  // namespace

zel_boolean ieee_class_method_variant(void *p, const char *physname, debug_visibility visibility,
                                      zel_boolean constp, zel_boolean volatilep, zel_vma voffset,
                                      zel_boolean context) {
  return ieee_class_method_var(H(p), physname, visibility, false, constp, volatilep, voffset,
                               context);
}

zel_boolean ieee_class_static_method_variant(void *p, const char *physname,
                                             debug_visibility visibility, zel_boolean constp,
                                             zel_boolean volatilep) {
  return ieee_class_method_var(H(p), physname, visibility, true, constp, volatilep, 0, false);
}

zel_boolean ieee_class_end_method(void *p) {
  ieee_handle *info = H(p);
  ieee_type_class *c = current_class(info, info->type_stack);
  if (c == nullptr) return false;
  c->method = nullptr;
  return true;
}

zel_boolean ieee_end_class_type(void *p) {
  ieee_handle *info = H(p);
  ieee_type_class *c = current_class(info, info->type_stack);
  if (c == nullptr) return false;
  if (info->type_stack->type.ignorep) return true;
  if (c->vclass != nullptr || c->ownvptr) {
    ieee_change_buffer(info, &c->pmiscbuf);
    if (!ieee_write_asn(info, c->indx, 'z') || !ieee_write_atn65(info, c->indx, "") ||
        !ieee_write_asn(info, c->indx, c->voffset) ||
        !ieee_write_atn65(info, c->indx, c->ownvptr ? "" : c->vclass) ||
        !ieee_write_asn(info, c->indx, 0))
      return false;
    c->pmisccount += 5;
  }
  ieee_change_buffer(info, &info->cxx);
  if (!ieee_write_byte(info, nn_record) || !ieee_write_number(info, c->indx) ||
      !ieee_write_id(info, "") || !ieee_write_2bytes(info, 0xf1ce) ||
      !ieee_write_number(info, c->indx) || !write_numbers(info, {0, 62, 80, c->pmisccount}))
    return false;
  ieee_append_buffer(info, &info->cxx, &c->pmiscbuf);
  ieee_append_buffer(info, &info->cxx, &c->refs);
  return ieee_end_struct_type(p);
}

// ---------------------------------------------------------------------------
// Names of types.

zel_boolean ieee_typedef_type(void *p, const char *name) {
  ieee_handle *info = H(p);
  ieee_name_type_hash_entry *h = lookup(&info->typedefs, name);
  if (h == nullptr || h->types == nullptr) return false;
  return push_stored(info, h->types->type);
}

zel_boolean ieee_tag_type(void *p, const char *name, unsigned int id, debug_type_kind kind) {
  ieee_handle *info = H(p);
  if (kind == DEBUG_KIND_ENUM) {
    ieee_defined_enum *e;
    for (e = info->enums; e != nullptr; e = e->next)
      if (same_text(name, e->tag)) break;
    if (e == nullptr) {
      e = static_cast<ieee_defined_enum *>(ieee_alloc(info, sizeof *e));
      e->indx = info->type_indx++;
      e->tag = name;
      e->next = info->enums;
      info->enums = e;
    }
    return ieee_push_type(info, e->indx, 0, true, false);
  }
  const char *tag = anon_name(info, name, id);
  ieee_name_type_hash_entry *h = lookup(&info->tags, tag);
  if (h == nullptr) return false;
  bool localp = false;
  for (ieee_name_type *nt = h->types; nt != nullptr; nt = nt->next) {
    if (nt->id == id) return push_stored(info, nt->type);
    if (!nt->type.localp) localp = true;
  }
  ieee_name_type *nt = static_cast<ieee_name_type *>(ieee_alloc(info, sizeof *nt));
  nt->id = id;
  nt->type.indx = info->type_indx++;
  nt->type.name = h->root.string;
  nt->type.localp = localp;
  nt->kind = kind;
  nt->next = h->types;
  h->types = nt;
  return push_stored(info, nt->type);
}

namespace {

struct builtin_name {
  const char *name;
  unsigned indx;
};

// The built-in index a typedef name stands for, given the index on top.
unsigned builtin_typedef(unsigned top_indx, const char *name) {
  struct row {
    unsigned tops[4];
    builtin_name names[4];
  };
  static const row rows[] = {
      {{1}, {{"void", 1}}},
      {{2, 19}, {{"signed char", 2}, {"char", 19}}},
      {{3}, {{"unsigned char", 3}}},
      {{4, 21, 23, 24},
       {{"signed short int", 4}, {"short", 21}, {"short int", 23}, {"signed short", 24}}},
      {{5, 22}, {{"unsigned short int", 5}, {"short unsigned int", 5}, {"unsigned short", 22}}},
      {{6, 16, 20}, {{"signed long", 6}, {"int", 16}, {"long", 20}, {"long int", 20}}},
      {{7, 17, 18},
       {{"unsigned long", 7}, {"long unsigned int", 7}, {"unsigned", 17}, {"unsigned int", 18}}},
      {{8}, {{"signed long long", 8}, {"long long int", 8}}},
      {{9}, {{"unsigned long long", 9}, {"long long unsigned int", 9}}},
      {{10}, {{"float", 10}}},
      {{11}, {{"double", 11}}},
      {{12}, {{"long double", 12}}},
      {{13}, {{"long long double", 13}}},
  };
  for (const row &r : rows) {
    bool hit = false;
    for (unsigned t : r.tops) hit = hit || (t != 0 && t == top_indx);
    if (!hit) continue;
    for (const builtin_name &n : r.names)
      if (n.name != nullptr && std::strcmp(n.name, name) == 0) return n.indx;
  }
  return 0;
}

}  // namespace

zel_boolean ieee_typdef(void *p, const char *name) {
  ieee_handle *info = H(p);
  ieee_write_type *t = top(info);
  if (t == nullptr) return false;
  const unsigned builtin = builtin_typedef(t->indx, name);
  const unsigned id = builtin != 0 ? builtin : t->indx;
  ieee_name_type_hash_entry *h = lookup(&info->typedefs, name);
  if (h == nullptr) return false;
  bool localp = t->localp;
  for (ieee_name_type *nt = h->types; nt != nullptr; nt = nt->next) {
    if (nt->id == id) {
      if (!nt->type.localp) {
        ieee_pop_unused_type(info);
        return !info->error;
      }
    } else {
      localp = true;
    }
  }
  ieee_name_type *nt = static_cast<ieee_name_type *>(ieee_alloc(info, sizeof *nt));
  nt->id = id;
  nt->type = stored(*t);
  nt->type.name = h->root.string;
  nt->type.localp = localp;
  nt->kind = DEBUG_KIND_ILLEGAL;
  if (builtin != 0) nt->type.indx = builtin;
  nt->next = h->types;
  h->types = nt;
  if (builtin != 0) {
    ieee_pop_unused_type(info);
    return !info->error;
  }
  const unsigned size = t->size;
  const bool unsignedp = t->unsignedp;
  const unsigned indx = ieee_pop_type(info);
  if (info->error) return false;
  if (!ieee_define_named_type(info, name, ~0u, size, unsignedp, localp, nullptr) ||
      !ieee_write_number(info, 'T') || !ieee_write_number(info, indx))
    return false;
  nt->type.indx = info->type_stack->type.indx;
  ieee_pop_type(info);
  return !info->error;
}

zel_boolean ieee_tag(void *p, const char *) {
  ieee_handle *info = H(p);
  ieee_pop_type(info);
  return !info->error;
}
