// The old-style C++ demangler: the state of one demangling, the growable text
// buffer, and the decoders that the name level (old_names.cc) and the type
// level (old_types.cc) call in each other. Internal to the support library;
// the entry point cplus_demangle is the one public way in.
#ifndef QUILL_OLD_DEMANGLE_H
#define QUILL_OLD_DEMANGLE_H

#include <cstddef>

#include "demangle.h"

// Growable text: b is the start, p the end of the text, e the end of the
// storage. The text is not NUL-terminated while it is being built.
struct demangle_string {
  char *b;
  char *p;
  char *e;
};

// The kind of a decoded type, which decides how a non-type template argument
// of that type prints.
enum type_kind_t {
  tk_none = 0,
  tk_pointer = 1,
  tk_reference = 2,
  tk_integral = 3,
  tk_bool = 4,
  tk_char = 5,
  tk_real = 6,
};

// Qualifier bits of a member function or type.
constexpr int TYPE_UNQUALIFIED = 0;
constexpr int TYPE_QUAL_CONST = 1;
constexpr int TYPE_QUAL_VOLATILE = 2;
constexpr int TYPE_QUAL_RESTRICT = 4;

// A constructor or destructor counter at this value marks a global
// constructor (destructor) function; an odd value a pending class name.
constexpr int GLOBAL_CTOR_DTOR = 2;

// State of one demangling; a zeroed record is the starting state.
struct work_stuff {
  int options;
  char **typevec;  // mangled texts of argument types, for "T" and "N"
  char **ktypevec;  // qualified-name texts, for "K"
  char **btypevec;  // demangled type texts, for "B"; null slots are reserved
  int numk;
  int numb;
  int ksize;
  int bsize;
  int ntypes;
  int typevec_size;
  int constructor;
  int destructor;
  int static_type;
  int temp_start;
  int type_quals;
  int dllimported;
  char **tmpl_argvec;  // demangled arguments of the template function
  int ntmpl_args;
  int forgetting_types;
  demangle_string *previous_argument;
  int nrepeats;
};

// One row of the operator table: the mangled code, the operator text and
// DEMANGLE_ANSI for the codes of the newer scheme.
struct optable_entry {
  const char *in;
  const char *out;
  int flags;
};
extern const optable_entry optable[];
extern const std::size_t optable_size;

// The three marker characters; owned and initialised ('$', '.', '$') by the
// entry point's file, whose set_cplus_marker_for_demangling changes the first.
constexpr int CPLUS_MARKER_COUNT = 3;
extern char cplus_markers[];

// Entry of the old-style demangler: a fresh text for the caller to free, or
// null. The caller passes a zeroed state with its option word set and calls
// squangle_mop_up on it afterwards.
char *internal_cplus_demangle(work_stuff *work, const char *mangled);
// Frees the K and B tables of a state.
void squangle_mop_up(work_stuff *work);

// Style families and switches of the option word.
inline bool kelm_family(const work_stuff *work) {
  return (work->options & (DEMANGLE_AUTO | DEMANGLE_KELM)) != 0;
}
inline bool cfront_family(const work_stuff *work) {
  return (work->options & (DEMANGLE_LUCID | DEMANGLE_ARM | DEMANGLE_HP | DEMANGLE_EDG)) != 0;
}
inline bool style_set(const work_stuff *work, int style_bits) {
  return (work->options & style_bits) != 0;
}
inline bool print_params(const work_stuff *work) {
  return (work->options & DEMANGLE_PARAMS) != 0;
}
inline bool print_qualifiers(const work_stuff *work) {
  return (work->options & DEMANGLE_ANSI) != 0;
}
inline const char *scope_string(const work_stuff *work) {
  return (work->options & DEMANGLE_JAVA) ? "." : "::";
}
bool is_cplus_marker(char c);

// Text buffer operations; every allocation goes through the checked
// allocators, and a null text appends or prepends nothing.
void string_need(demangle_string *s, int n);
void string_delete(demangle_string *s);
void string_init(demangle_string *s);
void string_clear(demangle_string *s);
inline bool string_empty(const demangle_string *s) { return s->b == s->p; }
inline int string_length(const demangle_string *s) { return static_cast<int>(s->p - s->b); }
void string_append(demangle_string *s, const char *text);
void string_appends(demangle_string *s, const demangle_string *text);
void string_appendn(demangle_string *s, const char *text, int n);
void string_prepend(demangle_string *s, const char *text);
void string_prepends(demangle_string *s, const demangle_string *text);
void string_prependn(demangle_string *s, const char *text, int n);
void string_append_template_idx(demangle_string *s, int index);
// Appends a blank unless the text is empty.
void append_blank(demangle_string *s);
// The last character of the text, or NUL when it is empty.
char string_last(const demangle_string *s);

// Counts.
int consume_count(const char **type);
int consume_count_with_underscores(const char **mangled);
bool get_count(const char **type, int *count);
// At least N (not negative) characters remain in TEXT.
bool remaining_at_least(const char *text, int n);

// Qualifiers.
const char *qualifier_string(int type_quals);
int code_for_qualifier(char c);
const char *demangle_qualifier(char c);

// Back-reference tables.
void remember_type(work_stuff *work, const char *start, int len);
void remember_Ktype(work_stuff *work, const char *start, int len);
int register_Btype(work_stuff *work);
void remember_Btype(work_stuff *work, const char *start, int len, int index);
void forget_types(work_stuff *work);

// Guards against hostile names: nesting deep enough to exhaust the stack and
// back references that multiply the work. The outermost guarded entry starts
// a fresh budget; once the budget is spent every decoder fails.
class demangle_nesting {
 public:
  demangle_nesting();
  ~demangle_nesting();
  demangle_nesting(const demangle_nesting &) = delete;
  demangle_nesting &operator=(const demangle_nesting &) = delete;
  // False when the nesting is too deep or the budget is spent.
  bool ok() const { return ok_; }

 private:
  bool ok_;
};
void demangle_charge(std::size_t units);
bool demangle_budget_spent();

// Name level (old_names.cc).
bool demangle_class_name(work_stuff *work, const char **mangled, demangle_string *declp);
void demangle_arm_hp_template(work_stuff *work, const char **mangled, int n,
                              demangle_string *declp);

// Type level (old_types.cc). Each returns success; do_type returns the type
// kind, or 0 with an empty result on failure.
bool demangle_qualified(work_stuff *work, const char **mangled, demangle_string *result,
                        bool isfuncname, bool append);
int do_type(work_stuff *work, const char **mangled, demangle_string *result);
// A name of NAMELENGTH characters that is demangled on its own, or copied
// when it does not demangle.
bool recursively_demangle(const work_stuff *work, const char **mangled, demangle_string *result,
                          int namelength);
bool demangle_args(work_stuff *work, const char **mangled, demangle_string *declp);
bool demangle_nested_args(work_stuff *work, const char **mangled, demangle_string *declp);
bool do_arg(work_stuff *work, const char **mangled, demangle_string *result);
bool demangle_template(work_stuff *work, const char **mangled, demangle_string *tname,
                       demangle_string *trawname, bool is_type, bool remember);
bool demangle_template_template_parm(work_stuff *work, const char **mangled,
                                     demangle_string *tname);
bool demangle_template_value_parm(work_stuff *work, const char **mangled, demangle_string *s,
                                  type_kind_t tk);
bool demangle_expression(work_stuff *work, const char **mangled, demangle_string *s,
                         type_kind_t tk);

#endif
