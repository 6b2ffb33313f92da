// The one entry point over every demangler: a process-wide style, possibly
// overridden by the style bits of the caller's option word, decides which
// demanglers are tried and in which order.
#include "demangle.h"

#include <cstring>

#include "old_demangle.h"
#include "quill/alloc.h"

enum demangling_styles current_demangling_style = auto_demangling;

char cplus_markers[CPLUS_MARKER_COUNT] = {'$', '.', '$'};

const struct demangler_engine libquill_demanglers[] = {
    {"none", no_demangling, "Demangling disabled"},
    {"auto", auto_demangling, "Automatic selection based on executable"},
    {"kelm", kelm_demangling, "Kelm C++ compiler style demangling"},
    {"lucid", lucid_demangling, "Lucid (lcc) style demangling"},
    {"arm", arm_demangling, "ARM style demangling"},
    {"hp", hp_demangling, "HP (aCC) style demangling"},
    {"edg", edg_demangling, "EDG style demangling"},
    {"kelm-v3", kelm_v3_demangling, "Kelm C++ compiler current-ABI style demangling"},
    {"java", java_demangling, "Java style demangling"},
    {"vesp", vesp_demangling, "VESP style demangling"},
    {"dlang", dlang_demangling, "DLANG style demangling"},
    {nullptr, unknown_demangling, nullptr},
};

enum demangling_styles cplus_demangle_set_style(enum demangling_styles style) {
  // Every row after "none" is a selectable style; "none" itself is accepted
  // by its value.
  if (style == no_demangling) {
    current_demangling_style = style;
    return style;
  }
  for (const demangler_engine *row = libquill_demanglers + 1; row->demangling_style_name; ++row) {
    if (row->demangling_style == style) {
      current_demangling_style = style;
      return style;
    }
  }
  return unknown_demangling;
}

enum demangling_styles cplus_demangle_name_to_style(const char *name) {
  for (const demangler_engine *row = libquill_demanglers; row->demangling_style_name; ++row)
    if (std::strcmp(row->demangling_style_name, name) == 0)
      return row->demangling_style;
  return unknown_demangling;
}

void set_cplus_marker_for_demangling(int ch) { cplus_markers[0] = static_cast<char>(ch); }

char *cplus_demangle(const char *mangled, int options) {
  if (mangled == nullptr)
    return nullptr;
  if (current_demangling_style == no_demangling)
    return xstrdup(mangled);

  // The caller's style bits, when it gives any, replace the current style.
  int working = options;
  if ((working & DEMANGLE_STYLE_MASK) == 0)
    working |= current_demangling_style & DEMANGLE_STYLE_MASK;

  if (working & (DEMANGLE_KELM_V3 | DEMANGLE_AUTO)) {
    char *text = cplus_demangle_v3(mangled, working);
    if (text || (working & DEMANGLE_KELM_V3))
      return text;
  }

  if (working & DEMANGLE_JAVA) {
    char *text = java_demangle_v3(mangled);
    if (text)
      return text;
  }

  // The Ada demangler always answers, so nothing after it is tried.
  if (working & DEMANGLE_VESP)
    return ada_demangle(mangled, options);

  if (working & DEMANGLE_DLANG) {
    char *text = dlang_demangle(mangled, options);
    if (text)
      return text;
  }

  work_stuff work = {};
  work.options = working;
  char *text = internal_cplus_demangle(&work, mangled);
  squangle_mop_up(&work);
  return text;
}
