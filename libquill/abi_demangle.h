// Internal interface of the current-ABI demangler: the parser state, the
// standard-abbreviation table, node making, and the limits that keep crafted
// names from exhausting the stack or memory.
#ifndef LIBQUILL_ABI_DEMANGLE_H
#define LIBQUILL_ABI_DEMANGLE_H

#include <demangle.h>

#include <cstddef>
#include <cstdint>

// Longest name we try to demangle; longer ones fail like malformed input.
// Keeps the node pool (two nodes per character) within a sane size.
constexpr size_t DEMANGLE_MAX_NAME_LENGTH = size_t{1} << 20;
// Deepest nesting of productions the parser follows, and of nodes the
// printer descends through, before giving up on the name.
constexpr int DEMANGLE_MAX_RECURSION = 1024;
// Node visits one print may make: substitutions turn the tree into a graph
// whose expansion can grow exponentially with the name's length.
constexpr size_t DEMANGLE_MAX_PRINT_WORK = size_t{1} << 22;
// Characters one print may produce, for the same reason.
constexpr size_t DEMANGLE_MAX_PRINT_OUTPUT = size_t{1} << 22;
// Template-stack copies kept for reference collapsing; beyond this the
// print fails instead of allocating (templates x references) entries.
constexpr size_t DEMANGLE_MAX_COPY_TEMPLATES = size_t{1} << 16;

constexpr int D_BUILTIN_TYPE_COUNT = 33;
constexpr int D_OPERATOR_COUNT = 61;

// Rows of the builtin table reached through a "D" code.
enum d_builtin_extension_row {
  D_BUILTIN_DECIMAL32 = 26,
  D_BUILTIN_DECIMAL64 = 27,
  D_BUILTIN_DECIMAL128 = 28,
  D_BUILTIN_HALF = 29,
  D_BUILTIN_CHAR16 = 30,
  D_BUILTIN_CHAR32 = 31,
  D_BUILTIN_NULLPTR = 32,
};

struct d_standard_sub_info {
  char code;
  const char *simple_expansion;
  int simple_len;
  const char *full_expansion;
  int full_len;
  const char *set_last_name;
  int set_last_name_len;
};

extern const d_standard_sub_info standard_subs[];
extern const int standard_subs_count;

// Parser state of one call.
struct d_info {
  const char *s;
  const char *send;
  int options;
  const char *n;
  demangle_component *comps;
  int next_comp;
  int num_comps;
  demangle_component **subs;
  int next_sub;
  int num_subs;
  int did_subs;
  demangle_component *last_name;
  int expansion;
  int is_expression;
  int is_conversion;
  // Current nesting of productions, bounded by DEMANGLE_MAX_RECURSION.
  int recursion_depth;
  // Set when a number does not fit its field; the parse then fails.
  int bad_number;
};

struct d_info_checkpoint {
  const char *n;
  int next_comp;
  int next_sub;
  int did_subs;
  int expansion;
};

// Output collected from the printer's chunks.
struct d_growable_string {
  char *buf;
  size_t len;
  size_t alc;
  int allocation_failure;
};

void cplus_demangle_init_info(const char *mangled, int options, size_t len, d_info *di);
demangle_component *cplus_demangle_mangled_name(d_info *di, int top_level);
demangle_component *cplus_demangle_type(d_info *di);
demangle_component *d_make_comp(d_info *di, demangle_component_type type, demangle_component *left,
                                demangle_component *right);

// Heap storage for one parse of a name of the given length: the node pool
// and the substitution table. False (nothing allocated) when the name is
// too long or memory is short.
bool d_allocate_parse_storage(size_t len, demangle_component **comps, demangle_component ***subs);

int d_demangle_callback(const char *mangled, int options, demangle_callbackref callback,
                        void *opaque);
char *d_demangle(const char *mangled, int options, size_t *palc);

void d_growable_string_init(d_growable_string *dgs, size_t estimate);
void d_growable_string_callback_adapter(const char *s, size_t l, void *opaque);

// Member-function qualifiers: they print after the parameter list.
inline bool d_is_fnqual_component_type(demangle_component_type type) {
  switch (type) {
    case DEMANGLE_COMPONENT_RESTRICT_THIS:
    case DEMANGLE_COMPONENT_VOLATILE_THIS:
    case DEMANGLE_COMPONENT_CONST_THIS:
    case DEMANGLE_COMPONENT_REFERENCE_THIS:
    case DEMANGLE_COMPONENT_RVALUE_REFERENCE_THIS:
    case DEMANGLE_COMPONENT_TRANSACTION_SAFE: return true;
    default: return false;
  }
}

#endif
