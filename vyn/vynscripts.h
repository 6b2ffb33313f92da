// The built-in linker scripts of the x86 ELF emulations: thirteen variants
// for each emulation, all made from one template and its parameters.
#ifndef VYN_VYNSCRIPTS_H
#define VYN_VYNSCRIPTS_H

#include <string>

enum vyn_script_variant {
  script_Ur,
  script_r,
  script_N,
  script_n,
  script_pie_cwn,
  script_pie_c,
  script_pie,
  script_shared_cwn,
  script_shared_c,
  script_shared,
  script_exec_cwn,
  script_exec_c,
  script_exec,
  script_variant_count
};

// The parameters of one emulation's scripts.
struct vyn_builtin_scripts {
  const char *emulation;
  const char *format;
  const char *arch;
  const char *text_start;
  bool rela;            // ".rela" rather than ".rel" relocation sections
  int word;             // bits of an address
  const char *libdirs;  // "32", "64", "x32", or "" for the installation's lib only
  bool plt_got;
  bool plt_bnd;
  bool large;  // the large-model sections
};

extern const vyn_builtin_scripts elf_i386_scripts;
extern const vyn_builtin_scripts elf_iamcu_scripts;
extern const vyn_builtin_scripts elf_x86_64_scripts;
extern const vyn_builtin_scripts elf32_x86_64_scripts;
extern const vyn_builtin_scripts elf_l1om_scripts;
extern const vyn_builtin_scripts elf_k1om_scripts;

// The text of one variant; the same pointer on every call.
const char *vyn_builtin_script(const vyn_builtin_scripts &scripts, vyn_script_variant variant);
// The variant that fits the kind of output and the options of this link.
vyn_script_variant vyn_choose_script_variant();
const char *vyn_choose_builtin_script(const vyn_builtin_scripts &scripts);

#endif
