// The symbol demanglers: one entry point over the current C++ ABI, Java, Ada,
// D and the old C++ schemes, chosen by a process-wide style and option bits.
#ifndef DEMANGLE_H
#define DEMANGLE_H

// Option word bits shared by every demangler.
#define DEMANGLE_NO_OPTS 0
#define DEMANGLE_PARAMS (1 << 0)
#define DEMANGLE_ANSI (1 << 1)
#define DEMANGLE_JAVA (1 << 2)
#define DEMANGLE_VERBOSE (1 << 3)
#define DEMANGLE_TYPES (1 << 4)
#define DEMANGLE_RET_POSTFIX (1 << 5)
#define DEMANGLE_RET_DROP (1 << 6)

#define DEMANGLE_AUTO (1 << 8)
#define DEMANGLE_KELM (1 << 9)
#define DEMANGLE_LUCID (1 << 10)
#define DEMANGLE_ARM (1 << 11)
#define DEMANGLE_HP (1 << 12)
#define DEMANGLE_EDG (1 << 13)
#define DEMANGLE_KELM_V3 (1 << 14)
#define DEMANGLE_VESP (1 << 15)
#define DEMANGLE_DLANG (1 << 16)

#define DEMANGLE_STYLE_MASK                                                                       \
  (DEMANGLE_AUTO | DEMANGLE_KELM | DEMANGLE_JAVA | DEMANGLE_LUCID | DEMANGLE_ARM | DEMANGLE_HP | \
   DEMANGLE_EDG | DEMANGLE_KELM_V3 | DEMANGLE_VESP | DEMANGLE_DLANG)

enum demangling_styles {
  no_demangling = -1,
  unknown_demangling = 0,
  auto_demangling = DEMANGLE_AUTO,
  kelm_demangling = DEMANGLE_KELM,
  lucid_demangling = DEMANGLE_LUCID,
  arm_demangling = DEMANGLE_ARM,
  hp_demangling = DEMANGLE_HP,
  edg_demangling = DEMANGLE_EDG,
  kelm_v3_demangling = DEMANGLE_KELM_V3,
  java_demangling = DEMANGLE_JAVA,
  vesp_demangling = DEMANGLE_VESP,
  dlang_demangling = DEMANGLE_DLANG,
};

struct demangler_engine {
  const char *demangling_style_name;
  enum demangling_styles demangling_style;
  const char *demangling_style_doc;
};

extern enum demangling_styles current_demangling_style;
extern const struct demangler_engine libquill_demanglers[];

// Entry point: a fresh text for the caller to free, or null.
char *cplus_demangle(const char *mangled, int options);
enum demangling_styles cplus_demangle_set_style(enum demangling_styles style);
enum demangling_styles cplus_demangle_name_to_style(const char *name);
void set_cplus_marker_for_demangling(int ch);

// The individual demanglers behind the entry point.
char *cplus_demangle_v3(const char *mangled, int options);
char *java_demangle_v3(const char *mangled);
char *ada_demangle(const char *mangled, int options);
char *dlang_demangle(const char *mangled, int options);

// Old-style C++ operator-name helpers, used by the debugging readers.
const char *cplus_mangle_opname(const char *opname, int options);
int cplus_demangle_opname(const char *opname, char *result, int options);

// ---------------------------------------------------------------------------
// Current-ABI parse tree: the nodes, the constant tables they point into,
// checked node constructors, printing any subtree, and demangling through a
// callback instead of into an allocated string.

#include <cstddef>

enum kelm_v3_ctor_kinds {
  kelm_v3_complete_object_ctor = 1,
  kelm_v3_base_object_ctor,
  kelm_v3_complete_object_allocating_ctor,
  kelm_v3_unified_ctor,
  kelm_v3_object_ctor_group,
};

enum kelm_v3_dtor_kinds {
  kelm_v3_deleting_dtor = 1,
  kelm_v3_complete_object_dtor,
  kelm_v3_base_object_dtor,
  kelm_v3_unified_dtor,
  kelm_v3_object_dtor_group,
};

enum demangle_component_type {
  DEMANGLE_COMPONENT_NAME,
  DEMANGLE_COMPONENT_QUAL_NAME,
  DEMANGLE_COMPONENT_LOCAL_NAME,
  DEMANGLE_COMPONENT_TYPED_NAME,
  DEMANGLE_COMPONENT_TEMPLATE,
  DEMANGLE_COMPONENT_TEMPLATE_PARAM,
  DEMANGLE_COMPONENT_FUNCTION_PARAM,
  DEMANGLE_COMPONENT_CTOR,
  DEMANGLE_COMPONENT_DTOR,
  DEMANGLE_COMPONENT_VTABLE,
  DEMANGLE_COMPONENT_VTT,
  DEMANGLE_COMPONENT_CONSTRUCTION_VTABLE,
  DEMANGLE_COMPONENT_TYPEINFO,
  DEMANGLE_COMPONENT_TYPEINFO_NAME,
  DEMANGLE_COMPONENT_TYPEINFO_FN,
  DEMANGLE_COMPONENT_THUNK,
  DEMANGLE_COMPONENT_VIRTUAL_THUNK,
  DEMANGLE_COMPONENT_COVARIANT_THUNK,
  DEMANGLE_COMPONENT_JAVA_CLASS,
  DEMANGLE_COMPONENT_GUARD,
  DEMANGLE_COMPONENT_TLS_INIT,
  DEMANGLE_COMPONENT_TLS_WRAPPER,
  DEMANGLE_COMPONENT_REFTEMP,
  DEMANGLE_COMPONENT_HIDDEN_ALIAS,
  DEMANGLE_COMPONENT_SUB_STD,
  DEMANGLE_COMPONENT_RESTRICT,
  DEMANGLE_COMPONENT_VOLATILE,
  DEMANGLE_COMPONENT_CONST,
  DEMANGLE_COMPONENT_RESTRICT_THIS,
  DEMANGLE_COMPONENT_VOLATILE_THIS,
  DEMANGLE_COMPONENT_CONST_THIS,
  DEMANGLE_COMPONENT_REFERENCE_THIS,
  DEMANGLE_COMPONENT_RVALUE_REFERENCE_THIS,
  DEMANGLE_COMPONENT_VENDOR_TYPE_QUAL,
  DEMANGLE_COMPONENT_POINTER,
  DEMANGLE_COMPONENT_REFERENCE,
  DEMANGLE_COMPONENT_RVALUE_REFERENCE,
  DEMANGLE_COMPONENT_COMPLEX,
  DEMANGLE_COMPONENT_IMAGINARY,
  DEMANGLE_COMPONENT_BUILTIN_TYPE,
  DEMANGLE_COMPONENT_VENDOR_TYPE,
  DEMANGLE_COMPONENT_FUNCTION_TYPE,
  DEMANGLE_COMPONENT_ARRAY_TYPE,
  DEMANGLE_COMPONENT_PTRMEM_TYPE,
  DEMANGLE_COMPONENT_FIXED_TYPE,
  DEMANGLE_COMPONENT_VECTOR_TYPE,
  DEMANGLE_COMPONENT_ARGLIST,
  DEMANGLE_COMPONENT_TEMPLATE_ARGLIST,
  DEMANGLE_COMPONENT_INITIALIZER_LIST,
  DEMANGLE_COMPONENT_OPERATOR,
  DEMANGLE_COMPONENT_EXTENDED_OPERATOR,
  DEMANGLE_COMPONENT_CAST,
  DEMANGLE_COMPONENT_CONVERSION,
  DEMANGLE_COMPONENT_NULLARY,
  DEMANGLE_COMPONENT_UNARY,
  DEMANGLE_COMPONENT_BINARY,
  DEMANGLE_COMPONENT_BINARY_ARGS,
  DEMANGLE_COMPONENT_TRINARY,
  DEMANGLE_COMPONENT_TRINARY_ARG1,
  DEMANGLE_COMPONENT_TRINARY_ARG2,
  DEMANGLE_COMPONENT_LITERAL,
  DEMANGLE_COMPONENT_LITERAL_NEG,
  DEMANGLE_COMPONENT_JAVA_RESOURCE,
  DEMANGLE_COMPONENT_COMPOUND_NAME,
  DEMANGLE_COMPONENT_CHARACTER,
  DEMANGLE_COMPONENT_NUMBER,
  DEMANGLE_COMPONENT_DECLTYPE,
  DEMANGLE_COMPONENT_GLOBAL_CONSTRUCTORS,
  DEMANGLE_COMPONENT_GLOBAL_DESTRUCTORS,
  DEMANGLE_COMPONENT_LAMBDA,
  DEMANGLE_COMPONENT_DEFAULT_ARG,
  DEMANGLE_COMPONENT_UNNAMED_TYPE,
  DEMANGLE_COMPONENT_TRANSACTION_CLONE,
  DEMANGLE_COMPONENT_NONTRANSACTION_CLONE,
  DEMANGLE_COMPONENT_PACK_EXPANSION,
  DEMANGLE_COMPONENT_TAGGED_NAME,
  DEMANGLE_COMPONENT_TRANSACTION_SAFE,
  DEMANGLE_COMPONENT_CLONE,
};

// How a literal of a builtin type prints.
enum d_builtin_type_print {
  D_PRINT_DEFAULT,
  D_PRINT_INT,
  D_PRINT_UNSIGNED,
  D_PRINT_LONG,
  D_PRINT_UNSIGNED_LONG,
  D_PRINT_LONG_LONG,
  D_PRINT_UNSIGNED_LONG_LONG,
  D_PRINT_BOOL,
  D_PRINT_FLOAT,
  D_PRINT_VOID,
};

struct demangle_operator_info {
  const char *code;
  const char *name;
  int len;
  int args;
};

struct demangle_builtin_type_info {
  const char *name;
  int len;
  const char *java_name;
  int java_len;
  enum d_builtin_type_print print;
};

// Rows 0-25 are indexed by the code letter, 26 onwards are the "D" codes.
extern const struct demangle_builtin_type_info cplus_demangle_builtin_types[];
// Sorted by code; ended by a row of nulls.
extern const struct demangle_operator_info cplus_demangle_operators[];

struct demangle_component {
  enum demangle_component_type type;
  union {
    struct {
      const char *s;
      int len;
    } s_name;
    struct {
      const struct demangle_operator_info *op;
    } s_operator;
    struct {
      int args;
      struct demangle_component *name;
    } s_extended_operator;
    struct {
      struct demangle_component *length;
      short accum;
      short sat;
    } s_fixed;
    struct {
      enum kelm_v3_ctor_kinds kind;
      struct demangle_component *name;
    } s_ctor;
    struct {
      enum kelm_v3_dtor_kinds kind;
      struct demangle_component *name;
    } s_dtor;
    struct {
      const struct demangle_builtin_type_info *type;
    } s_builtin;
    struct {
      const char *string;
      int len;
    } s_string;
    struct {
      long long number;
    } s_number;
    struct {
      int character;
    } s_character;
    struct {
      struct demangle_component *left;
      struct demangle_component *right;
    } s_binary;
    struct {
      struct demangle_component *sub;
      int num;
    } s_unary_num;
  } u;
};

// Receives the printed text in NUL-terminated chunks.
typedef void (*demangle_callbackref)(const char *text, size_t len, void *opaque);

// Node constructors for callers that build trees: 1 when the node was
// filled, 0 (node unchanged) when the arguments do not make a valid node.
int cplus_demangle_fill_name(struct demangle_component *p, const char *s, int len);
int cplus_demangle_fill_extended_operator(struct demangle_component *p, int args,
                                          struct demangle_component *name);
int cplus_demangle_fill_ctor(struct demangle_component *p, enum kelm_v3_ctor_kinds kind,
                             struct demangle_component *name);
int cplus_demangle_fill_dtor(struct demangle_component *p, enum kelm_v3_dtor_kinds kind,
                             struct demangle_component *name);
int cplus_demangle_fill_component(struct demangle_component *p, enum demangle_component_type type,
                                  struct demangle_component *left,
                                  struct demangle_component *right);
int cplus_demangle_fill_builtin_type(struct demangle_component *p, const char *type_name);
int cplus_demangle_fill_operator(struct demangle_component *p, const char *opname, int args);

// The tree of a mangled name; *mem receives the node storage, which the
// caller frees with free() once done with the tree. Null on failure.
struct demangle_component *cplus_demangle_v3_components(const char *mangled, int options,
                                                         void **mem);
// Prints a tree into a fresh string (free() it); null on failure.
char *cplus_demangle_print(int options, struct demangle_component *tree, int estimated_length,
                           size_t *p_allocated_size);
int cplus_demangle_print_callback(int options, struct demangle_component *tree,
                                  demangle_callbackref callback, void *opaque);

int cplus_demangle_v3_callback(const char *mangled, int options, demangle_callbackref callback,
                               void *opaque);
int java_demangle_v3_callback(const char *mangled, demangle_callbackref callback, void *opaque);

// Constructor and destructor tests.
int is_ctor_or_dtor(const char *mangled, enum kelm_v3_ctor_kinds *ctor_kind,
                    enum kelm_v3_dtor_kinds *dtor_kind);
enum kelm_v3_ctor_kinds is_kelm_v3_mangled_ctor(const char *name);
enum kelm_v3_dtor_kinds is_kelm_v3_mangled_dtor(const char *name);

#endif
