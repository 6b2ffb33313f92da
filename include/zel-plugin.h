// The "plugin" target: files that only a linker plug-in understands, listed
// and indexed through the symbols that the plug-in reports for them.
#ifndef ZEL_PLUGIN_H
#define ZEL_PLUGIN_H

#include "plugin-api.h"
#include "zel-base.h"

// The format data of a claimed file; the symbols stay the plug-in's.
struct plugin_data_struct {
  int nsyms;
  const ld_plugin_symbol *syms;
};

// The running program's name, from which the plug-in directory is found.
void zel_plugin_set_program_name(const char *program_name);
// The plug-in named with "--plugin"; null means that none may be loaded.
void zel_plugin_set_plugin(const char *p);
bool zel_plugin_specified_p();
bool zel_plugin_target_p(const zel_target *target);

// Inside the linker, its own plug-in machinery recognises the files.
void register_vyn_plugin_object_p(const zel_target *(*object_p)(zel *));
bool zel_link_plugin_object_p(zel *azel);

const zel_target *zel_plugin_object_p(zel *azel);
// Loads `pname` and offers it `azel`; `*has_plugin_p` tells whether the
// plug-in loaded.  True when it claimed the file.
bool try_load_plugin(const char *pname, zel *azel, int *has_plugin_p);

long zel_plugin_get_symtab_upper_bound(zel *azel);
long zel_plugin_canonicalize_symtab(zel *azel, asymbol **alocation);
asymbol *zel_plugin_make_empty_symbol(zel *azel);

extern const zel_target plugin_vec;

#endif
