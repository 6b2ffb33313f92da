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

#endif
