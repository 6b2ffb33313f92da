// The generic debugging model: compilation units, files, names, functions,
// blocks, line numbers and a graph of types, built by the stabs, COFF and
// IEEE-695 readers and walked by the printers and writers through the
// callback table debug_write_fns.
#pragma once

#include <cstddef>

#include "zel.h"

enum debug_type_kind {
  DEBUG_KIND_ILLEGAL,
  DEBUG_KIND_INDIRECT,
  DEBUG_KIND_VOID,
  DEBUG_KIND_INT,
  DEBUG_KIND_FLOAT,
  DEBUG_KIND_COMPLEX,
  DEBUG_KIND_BOOL,
  DEBUG_KIND_STRUCT,
  DEBUG_KIND_UNION,
  DEBUG_KIND_CLASS,
  DEBUG_KIND_UNION_CLASS,
  DEBUG_KIND_ENUM,
  DEBUG_KIND_POINTER,
  DEBUG_KIND_FUNCTION,
  DEBUG_KIND_REFERENCE,
  DEBUG_KIND_RANGE,
  DEBUG_KIND_ARRAY,
  DEBUG_KIND_SET,
  DEBUG_KIND_OFFSET,
  DEBUG_KIND_METHOD,
  DEBUG_KIND_CONST,
  DEBUG_KIND_VOLATILE,
  DEBUG_KIND_NAMED,
  DEBUG_KIND_TAGGED
};

enum debug_var_kind {
  DEBUG_VAR_ILLEGAL,
  DEBUG_GLOBAL,
  DEBUG_STATIC,
  DEBUG_LOCAL_STATIC,
  DEBUG_LOCAL,
  DEBUG_REGISTER
};

enum debug_parm_kind {
  DEBUG_PARM_ILLEGAL,
  DEBUG_PARM_STACK,
  DEBUG_PARM_REG,
  DEBUG_PARM_REFERENCE,
  DEBUG_PARM_REF_REG
};

enum debug_visibility {
  DEBUG_VISIBILITY_PUBLIC,
  DEBUG_VISIBILITY_PROTECTED,
  DEBUG_VISIBILITY_PRIVATE,
  DEBUG_VISIBILITY_IGNORE
};

enum debug_object_kind {
  DEBUG_OBJECT_TYPE,
  DEBUG_OBJECT_TAG,
  DEBUG_OBJECT_VARIABLE,
  DEBUG_OBJECT_FUNCTION,
  DEBUG_OBJECT_INT_CONSTANT,
  DEBUG_OBJECT_FLOAT_CONSTANT,
  DEBUG_OBJECT_TYPED_CONSTANT
};

enum debug_object_linkage {
  DEBUG_LINKAGE_AUTOMATIC,
  DEBUG_LINKAGE_STATIC,
  DEBUG_LINKAGE_GLOBAL,
  DEBUG_LINKAGE_NONE
};

struct debug_type_s;
struct debug_field_s;
struct debug_baseclass_s;
struct debug_method_s;
struct debug_method_variant_s;
typedef debug_type_s *debug_type;
typedef debug_field_s *debug_field;
typedef debug_baseclass_s *debug_baseclass;
typedef debug_method_s *debug_method;
typedef debug_method_variant_s *debug_method_variant;

#define DEBUG_TYPE_NULL ((debug_type) nullptr)
#define DEBUG_FIELD_NULL ((debug_field) nullptr)
#define DEBUG_BASECLASS_NULL ((debug_baseclass) nullptr)
#define DEBUG_METHOD_NULL ((debug_method) nullptr)
#define DEBUG_METHOD_VARIANT_NULL ((debug_method_variant) nullptr)

struct debug_name;

struct debug_indirect_type {
  debug_type *slot;
  const char *tag;
};

struct debug_class_type {
  debug_field *fields;
  unsigned int mark;
  unsigned int id;
  debug_baseclass *baseclasses;
  debug_method *methods;
  debug_type vptrbase;
};

struct debug_enum_type {
  const char **names;
  zel_signed_vma *values;
};

struct debug_function_type {
  debug_type return_type;
  debug_type *arg_types;
  zel_boolean varargs;
};

struct debug_range_type {
  debug_type type;
  zel_signed_vma lower;
  zel_signed_vma upper;
};

struct debug_array_type {
  debug_type element_type;
  debug_type range_type;
  zel_signed_vma lower;
  zel_signed_vma upper;
  zel_boolean stringp;
};

struct debug_set_type {
  debug_type type;
  zel_boolean bitstringp;
};

struct debug_offset_type {
  debug_type base_type;
  debug_type target_type;
};

struct debug_method_type {
  debug_type return_type;
  debug_type domain_type;
  debug_type *arg_types;
  zel_boolean varargs;
};

struct debug_named_type {
  debug_name *name;
  debug_type type;
};

struct debug_type_s {
  debug_type_kind kind;
  unsigned int size;
  debug_type pointer;
  union {
    debug_indirect_type *kindirect;
    bool kint;  // unsigned
    debug_class_type *kclass;
    debug_enum_type *kenum;
    debug_type kpointer;
    debug_function_type *kfunction;
    debug_type kreference;
    debug_range_type *krange;
    debug_array_type *karray;
    debug_set_type *kset;
    debug_offset_type *koffset;
    debug_method_type *kmethod;
    debug_type kconst;
    debug_type kvolatile;
    debug_named_type *knamed;
  } u;
};

struct debug_field_s {
  const char *name;
  debug_type type;
  debug_visibility visibility;
  zel_boolean static_member;
  union {
    struct {
      unsigned int bitpos;
      unsigned int bitsize;
    } f;
    struct {
      const char *physname;
    } s;
  } u;
};

struct debug_baseclass_s {
  debug_type type;
  unsigned int bitpos;
  zel_boolean is_virtual;
  debug_visibility visibility;
};

struct debug_method_s {
  const char *name;
  debug_method_variant *variants;
};

struct debug_method_variant_s {
  const char *physname;
  debug_type type;
  debug_visibility visibility;
  zel_boolean constp;
  zel_boolean volatilep;
  zel_vma voffset;
  debug_type context;
};

// A virtual-table index of all ones marks a static member function.
constexpr zel_vma VOFFSET_STATIC_METHOD = static_cast<zel_vma>(-1);

struct debug_variable {
  debug_var_kind kind;
  debug_type type;
  zel_vma val;
};

struct debug_typed_constant {
  debug_type type;
  zel_vma val;
};

struct debug_parameter {
  debug_parameter *next;
  const char *name;
  debug_type type;
  debug_parm_kind kind;
  zel_vma val;
};

struct debug_namespace;

struct debug_block {
  debug_block *next;
  debug_block *parent;
  debug_block *children;
  zel_vma start;
  zel_vma end;
  debug_namespace *locals;
};

struct debug_function {
  debug_type return_type;
  debug_parameter *parameters;
  debug_block *blocks;
};

struct debug_name {
  debug_name *next;
  const char *name;
  unsigned int mark;
  debug_object_kind kind;
  debug_object_linkage linkage;
  union {
    debug_type type;
    debug_type tag;
    debug_variable *variable;
    debug_function *function;
    zel_vma int_constant;
    double float_constant;
    debug_typed_constant *typed_constant;
  } u;
};

struct debug_namespace {
  debug_name *list;
  debug_name **tail;
};

struct debug_file {
  debug_file *next;
  const char *filename;
  debug_namespace *globals;
};

// Line numbers, ten to a record; a line of all ones is a free slot.
constexpr int DEBUG_LINENO_COUNT = 10;

struct debug_lineno {
  debug_lineno *next;
  debug_file *file;
  unsigned long linenos[DEBUG_LINENO_COUNT];
  zel_vma addrs[DEBUG_LINENO_COUNT];
};

struct debug_unit {
  debug_unit *next;
  debug_file *files;
  debug_lineno *linenos;
};

struct debug_class_id;
struct debug_type_compare_list;

struct debug_handle {
  debug_unit *units;
  debug_unit *current_unit;
  debug_file *current_file;
  debug_function *current_function;
  debug_block *current_block;
  debug_lineno *current_lineno;
  unsigned int mark;
  unsigned int class_id;
  unsigned int base_id;
  debug_lineno *current_write_lineno;
  unsigned int current_write_lineno_index;
  debug_class_id *id_list;
  // id_list by kind and tag, so that giving a class its id compares it only
  // with classes of the same kind and tag.
  struct debug_class_index *id_index;
  debug_type_compare_list *compare_list;
  // How deep the walk and the comparison have gone: a type graph nested far
  // enough would otherwise exhaust the stack.
  unsigned int depth;
};

// The callbacks of a writer; each takes the writer's handle first and
// returns false to stop the walk.
struct debug_write_fns {
  zel_boolean (*start_compilation_unit)(void *, const char *);
  zel_boolean (*start_source)(void *, const char *);
  zel_boolean (*empty_type)(void *);
  zel_boolean (*void_type)(void *);
  zel_boolean (*int_type)(void *, unsigned int, zel_boolean);
  zel_boolean (*float_type)(void *, unsigned int);
  zel_boolean (*complex_type)(void *, unsigned int);
  zel_boolean (*bool_type)(void *, unsigned int);
  zel_boolean (*enum_type)(void *, const char *, const char **, zel_signed_vma *);
  zel_boolean (*pointer_type)(void *);
  zel_boolean (*function_type)(void *, int, zel_boolean);
  zel_boolean (*reference_type)(void *);
  zel_boolean (*range_type)(void *, zel_signed_vma, zel_signed_vma);
  zel_boolean (*array_type)(void *, zel_signed_vma, zel_signed_vma, zel_boolean);
  zel_boolean (*set_type)(void *, zel_boolean);
  zel_boolean (*offset_type)(void *);
  zel_boolean (*method_type)(void *, zel_boolean, int, zel_boolean);
  zel_boolean (*const_type)(void *);
  zel_boolean (*volatile_type)(void *);
  zel_boolean (*start_struct_type)(void *, const char *, unsigned int, zel_boolean, unsigned int);
  zel_boolean (*struct_field)(void *, const char *, zel_vma, zel_vma, debug_visibility);
  zel_boolean (*end_struct_type)(void *);
  zel_boolean (*start_class_type)(void *, const char *, unsigned int, zel_boolean, unsigned int,
                                  zel_boolean, zel_boolean);
  zel_boolean (*class_static_member)(void *, const char *, const char *, debug_visibility);
  zel_boolean (*class_baseclass)(void *, zel_vma, zel_boolean, debug_visibility);
  zel_boolean (*class_start_method)(void *, const char *);
  zel_boolean (*class_method_variant)(void *, const char *, debug_visibility, zel_boolean,
                                      zel_boolean, zel_vma, zel_boolean);
  zel_boolean (*class_static_method_variant)(void *, const char *, debug_visibility, zel_boolean,
                                             zel_boolean);
  zel_boolean (*class_end_method)(void *);
  zel_boolean (*end_class_type)(void *);
  zel_boolean (*typedef_type)(void *, const char *);
  zel_boolean (*tag_type)(void *, const char *, unsigned int, debug_type_kind);
  zel_boolean (*typdef)(void *, const char *);
  zel_boolean (*tag)(void *, const char *);
  zel_boolean (*int_constant)(void *, const char *, zel_vma);
  zel_boolean (*float_constant)(void *, const char *, double);
  zel_boolean (*typed_constant)(void *, const char *, zel_vma);
  zel_boolean (*variable)(void *, const char *, debug_var_kind, zel_vma);
  zel_boolean (*start_function)(void *, const char *, zel_boolean);
  zel_boolean (*function_parameter)(void *, const char *, debug_parm_kind, zel_vma);
  zel_boolean (*start_block)(void *, zel_vma);
  zel_boolean (*end_block)(void *, zel_vma);
  zel_boolean (*end_function)(void *);
  zel_boolean (*lineno)(void *, const char *, unsigned long, zel_vma);
};

// A model lives until the process ends, and so does everything it points
// into (readers' tables and string buffers): they are kept reachable here.
void debug_keep(const void *);
// Zeroed memory that is kept so.
void *debug_alloc(std::size_t);

// Scopes and positions.
void *debug_init();
zel_boolean debug_set_filename(void *, const char *);
zel_boolean debug_start_source(void *, const char *);
zel_boolean debug_record_function(void *, const char *, debug_type, zel_boolean, zel_vma);
zel_boolean debug_record_parameter(void *, const char *, debug_type, debug_parm_kind, zel_vma);
zel_boolean debug_end_function(void *, zel_vma);
zel_boolean debug_start_block(void *, zel_vma);
zel_boolean debug_end_block(void *, zel_vma);
zel_boolean debug_record_line(void *, unsigned long, zel_vma);
zel_boolean debug_start_common_block(void *, const char *);
zel_boolean debug_end_common_block(void *, const char *);
zel_boolean debug_record_int_const(void *, const char *, zel_vma);
zel_boolean debug_record_float_const(void *, const char *, double);
zel_boolean debug_record_typed_const(void *, const char *, debug_type, zel_vma);
zel_boolean debug_record_label(void *, const char *, debug_type, zel_vma);
zel_boolean debug_record_variable(void *, const char *, debug_type, debug_var_kind, zel_vma);

// Type builders.
debug_type debug_make_indirect_type(void *, debug_type *, const char *);
debug_type debug_make_void_type(void *);
debug_type debug_make_int_type(void *, unsigned int, zel_boolean);
debug_type debug_make_float_type(void *, unsigned int);
debug_type debug_make_bool_type(void *, unsigned int);
debug_type debug_make_complex_type(void *, unsigned int);
debug_type debug_make_struct_type(void *, zel_boolean, zel_vma, debug_field *);
debug_type debug_make_object_type(void *, zel_boolean, zel_vma, debug_field *, debug_baseclass *,
                                  debug_method *, debug_type, zel_boolean);
debug_type debug_make_enum_type(void *, const char **, zel_signed_vma *);
debug_type debug_make_pointer_type(void *, debug_type);
debug_type debug_make_function_type(void *, debug_type, debug_type *, zel_boolean);
debug_type debug_make_reference_type(void *, debug_type);
debug_type debug_make_range_type(void *, debug_type, zel_signed_vma, zel_signed_vma);
debug_type debug_make_array_type(void *, debug_type, debug_type, zel_signed_vma, zel_signed_vma,
                                 zel_boolean);
debug_type debug_make_set_type(void *, debug_type, zel_boolean);
debug_type debug_make_offset_type(void *, debug_type, debug_type);
debug_type debug_make_method_type(void *, debug_type, debug_type, debug_type *, zel_boolean);
debug_type debug_make_const_type(void *, debug_type);
debug_type debug_make_volatile_type(void *, debug_type);
debug_type debug_make_undefined_tagged_type(void *, const char *, debug_type_kind);
debug_baseclass debug_make_baseclass(void *, debug_type, zel_vma, zel_boolean, debug_visibility);
debug_field debug_make_field(void *, const char *, debug_type, zel_vma, zel_vma, debug_visibility);
debug_field debug_make_static_member(void *, const char *, debug_type, const char *,
                                     debug_visibility);
debug_method debug_make_method(void *, const char *, debug_method_variant *);
debug_method_variant debug_make_method_variant(void *, const char *, debug_type, debug_visibility,
                                               zel_boolean, zel_boolean, zel_vma, debug_type);
debug_method_variant debug_make_static_method_variant(void *, const char *, debug_type,
                                                      debug_visibility, zel_boolean, zel_boolean);
debug_type debug_name_type(void *, const char *, debug_type);
debug_type debug_tag_type(void *, const char *, debug_type);
zel_boolean debug_record_type_size(void *, debug_type, unsigned int);

// Queries.
debug_type debug_find_named_type(void *, const char *);
debug_type debug_find_tagged_type(void *, const char *, debug_type_kind);
debug_type_kind debug_get_type_kind(void *, debug_type);
// The type an indirect, named or tagged chain ends at (an empty slot ends
// it too), or null on a circle; no message.
debug_type debug_chain_end(void *, debug_type);
const char *debug_get_type_name(void *, debug_type);
zel_vma debug_get_type_size(void *, debug_type);
debug_type debug_get_return_type(void *, debug_type);
const debug_type *debug_get_parameter_types(void *, debug_type, zel_boolean *);
debug_type debug_get_target_type(void *, debug_type);
const debug_field *debug_get_fields(void *, debug_type);
debug_type debug_get_field_type(void *, debug_field);
const char *debug_get_field_name(void *, debug_field);
zel_vma debug_get_field_bitpos(void *, debug_field);
zel_vma debug_get_field_bitsize(void *, debug_field);
debug_visibility debug_get_field_visibility(void *, debug_field);
const char *debug_get_field_physname(void *, debug_field);

zel_boolean debug_write(void *, const debug_write_fns *, void *);

// The readers, printers and writers around the model.
// Null when the file has no debugging information the readers know, or
// when reading it failed; *failed (when given) tells the two apart.
void *read_debugging_info(zel *, asymbol **, long, zel_boolean, bool *failed = nullptr);
// When set, the stab sections of a relocatable file are read with their
// relocations applied: a conversion must know what each address is in,
// which the raw values (offsets, or nothing where the addend is apart) do
// not say.
extern bool read_relocated_stabs;
zel_boolean print_debugging_info(FILE *, void *, zel *, asymbol **,
                                 char *(*)(zel *, const char *, int), zel_boolean);
zel_boolean write_stabs_in_sections_debugging_info(zel *, void *, zel_byte **, zel_size_type *,
                                                   zel_byte **, zel_size_type *);

// Stabs reader (stabs.cc).
void *start_stab(void *, zel *, zel_boolean, asymbol **, long);
zel_boolean finish_stab(void *, void *);
zel_boolean parse_stab(void *, void *, int, int, zel_vma, const char *);

// COFF reader (rdcoff.cc).
zel_boolean parse_coff(zel *, asymbol **, long, void *);
// The debugging part of an IEEE-695 object module: its ".debug" section.
zel_boolean parse_ieee(void *, zel *, const zel_byte *, zel_size_type);
// The model as IEEE-695 debugging records in a new section ".debug" of the
// output file.
zel_boolean write_ieee_debugging_info(zel *, void *);
