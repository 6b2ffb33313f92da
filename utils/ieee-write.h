// The state of the IEEE-695 debugging writer, shared by its two sources: the
// units, functions and line numbers (ieee.cc) and the type records
// (ieee-types.cc).
#pragma once

#include <vector>

#include "debug.h"
#include "zel.h"

// Output is built in chunks of this many bytes, linked rather than copied.
constexpr unsigned IEEE_BUFSIZE = 490;

struct ieee_buf {
  ieee_buf *next;
  unsigned c;
  zel_byte buf[IEEE_BUFSIZE];
};

struct ieee_buflist {
  ieee_buf *head;
  ieee_buf *tail;
};

struct ieee_range {
  ieee_range *next;
  zel_vma low;
  zel_vma high;
};

struct ieee_type_class {
  unsigned indx;
  ieee_buflist pmiscbuf;
  unsigned pmisccount;
  const char *vclass;
  bool ownvptr;
  zel_vma voffset;
  const char *method;
  ieee_buflist refs;
};

struct ieee_write_type {
  unsigned indx;
  unsigned size;
  const char *name;
  ieee_buflist fndef;
  ieee_buflist strdef;
  ieee_type_class *classdef;
  // For a function type cached as its return type's one of unknown
  // arguments: that return type's index + 1, so that the cache forgets it
  // when its records are dropped; else 0.
  unsigned cached_for;
  unsigned unsignedp : 1;
  unsigned referencep : 1;
  unsigned localp : 1;
  unsigned ignorep : 1;
};

struct ieee_type_stack {
  ieee_type_stack *next;
  ieee_write_type type;
};

struct ieee_name_type {
  ieee_name_type *next;
  unsigned id;
  ieee_write_type type;
  debug_type_kind kind;
};

struct ieee_name_type_hash_entry {
  zel_hash_entry root;
  ieee_name_type *types;
};

struct ieee_defined_enum {
  ieee_defined_enum *next;
  unsigned indx;
  bool defined;
  const char *tag;
  const char **names;
  zel_signed_vma *vals;
};

struct ieee_modified_array_type {
  ieee_modified_array_type *next;
  unsigned indx;
  zel_signed_vma low;
  zel_signed_vma high;
};

struct ieee_modified_type {
  unsigned pointer;
  unsigned function;
  unsigned const_qualified;
  unsigned volatile_qualified;
  ieee_modified_array_type *arrays;
};

struct ieee_pending_parm {
  ieee_pending_parm *next;
  const char *name;
  unsigned type;
  bool referencep;
  debug_parm_kind kind;
  zel_vma val;
};

struct ieee_handle {
  zel *azel;
  bool error;
  ieee_buflist *current;
  ieee_buf *curbuf;
  const char *filename;
  const char *modname;
  ieee_buflist global_types;
  ieee_buflist data;
  ieee_buflist types;
  ieee_buflist vars;
  ieee_buflist cxx;
  ieee_buflist linenos;
  ieee_range *ranges;
  ieee_range *global_ranges;
  ieee_range *pending_ranges;
  ieee_type_stack *type_stack;
  unsigned type_indx;
  unsigned name_indx;
  zel_hash_table typedefs;
  zel_hash_table tags;
  ieee_defined_enum *enums;
  ieee_modified_type *modified;
  unsigned modified_alloc;
  unsigned complex_float_index;
  unsigned complex_double_index;
  unsigned block_depth;
  const char *fnname;
  ieee_buflist fntype;
  ieee_buflist fnargs;
  unsigned fnargcount;
  ieee_pending_parm *pending_parms;
  const char *lineno_filename;
  unsigned lineno_name_indx;
  const char *pending_lineno_filename;
  unsigned long pending_lineno;
  zel_vma pending_lineno_addr;
  zel_vma highaddr;
  // Everything the call allocates, released when it returns.
  std::vector<void *> *owned;
};

// Zeroed memory released at the end of the call.
void *ieee_alloc(ieee_handle *info, std::size_t size);
char *ieee_strdup(ieee_handle *info, const char *s);

bool ieee_buffer_emptyp(const ieee_buflist &l);
void ieee_change_buffer(ieee_handle *info, ieee_buflist *l);
void ieee_append_buffer(ieee_handle *info, ieee_buflist *mainbuf, ieee_buflist *newbuf);
bool ieee_write_byte(ieee_handle *info, int b);
bool ieee_write_2bytes(ieee_handle *info, int i);
bool ieee_write_number(ieee_handle *info, zel_vma v);
bool ieee_write_id(ieee_handle *info, const char *s);
bool ieee_write_asn(ieee_handle *info, unsigned indx, zel_vma val);
bool ieee_write_atn65(ieee_handle *info, unsigned indx, const char *s);

bool ieee_push_type(ieee_handle *info, unsigned indx, unsigned size, bool unsignedp, bool localp);
unsigned ieee_pop_type_used(ieee_handle *info, bool used);
inline unsigned ieee_pop_type(ieee_handle *info) { return ieee_pop_type_used(info, true); }
inline void ieee_pop_unused_type(ieee_handle *info) { ieee_pop_type_used(info, false); }
bool ieee_define_named_type(ieee_handle *info, const char *name, unsigned indx, unsigned size,
                            bool unsignedp, bool localp, ieee_buflist *chain);
inline bool ieee_define_type(ieee_handle *info, unsigned size, bool unsignedp, bool localp) {
  return ieee_define_named_type(info, nullptr, ~0u, size, unsignedp, localp, nullptr);
}
// Makes the unit's local block or the global block current, starting it
// with its header when empty.
bool ieee_start_type_block(ieee_handle *info, bool localp);
ieee_modified_type *ieee_get_modified_info(ieee_handle *info, unsigned indx);
unsigned ieee_vis_to_flags(debug_visibility visibility);
// The writer's records of one reference: NN and the misc ATN of `count` items.
bool ieee_write_misc_header(ieee_handle *info, ieee_buflist *chain, unsigned count,
                            unsigned *pindx);

zel_hash_entry *ieee_name_type_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                       const char *string);
bool ieee_write_undefined_tag(zel_hash_entry *h, void *p);

// The type callbacks (ieee-types.cc).
zel_boolean ieee_empty_type(void *);
zel_boolean ieee_void_type(void *);
zel_boolean ieee_int_type(void *, unsigned int, zel_boolean);
zel_boolean ieee_float_type(void *, unsigned int);
zel_boolean ieee_complex_type(void *, unsigned int);
zel_boolean ieee_bool_type(void *, unsigned int);
zel_boolean ieee_enum_type(void *, const char *, const char **, zel_signed_vma *);
zel_boolean ieee_pointer_type(void *);
zel_boolean ieee_function_type(void *, int, zel_boolean);
zel_boolean ieee_reference_type(void *);
zel_boolean ieee_range_type(void *, zel_signed_vma, zel_signed_vma);
zel_boolean ieee_array_type(void *, zel_signed_vma, zel_signed_vma, zel_boolean);
zel_boolean ieee_set_type(void *, zel_boolean);
zel_boolean ieee_offset_type(void *);
zel_boolean ieee_method_type(void *, zel_boolean, int, zel_boolean);
zel_boolean ieee_const_type(void *);
zel_boolean ieee_volatile_type(void *);
zel_boolean ieee_start_struct_type(void *, const char *, unsigned int, zel_boolean, unsigned int);
zel_boolean ieee_struct_field(void *, const char *, zel_vma, zel_vma, debug_visibility);
zel_boolean ieee_end_struct_type(void *);
zel_boolean ieee_start_class_type(void *, const char *, unsigned int, zel_boolean, unsigned int,
                                  zel_boolean, zel_boolean);
zel_boolean ieee_class_static_member(void *, const char *, const char *, debug_visibility);
zel_boolean ieee_class_baseclass(void *, zel_vma, zel_boolean, debug_visibility);
zel_boolean ieee_class_start_method(void *, const char *);
zel_boolean ieee_class_method_variant(void *, const char *, debug_visibility, zel_boolean,
                                      zel_boolean, zel_vma, zel_boolean);
zel_boolean ieee_class_static_method_variant(void *, const char *, debug_visibility, zel_boolean,
                                             zel_boolean);
zel_boolean ieee_class_end_method(void *);
zel_boolean ieee_end_class_type(void *);
zel_boolean ieee_typedef_type(void *, const char *);
zel_boolean ieee_tag_type(void *, const char *, unsigned int, debug_type_kind);
zel_boolean ieee_typdef(void *, const char *);
zel_boolean ieee_tag(void *, const char *);
