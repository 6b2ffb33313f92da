// The emulation interface: the transfer record that adapts the generic
// linker to one target's conventions, the table of emulations and the
// dispatchers through which the rest of the linker reaches the active one.
#ifndef VYN_VYNEMUL_H
#define VYN_VYNEMUL_H

#include <cstdio>
#include <getopt.h>

#include "vynlang.h"
#include "zel.h"

struct search_dirs;
struct zel_elf_version_expr;

struct vyn_emulation_xfer_struct {
  void (*before_parse)();
  void (*syslib)(char *name);
  void (*hll)(char *name);
  void (*after_parse)();
  void (*after_open)();
  void (*after_allocation)();
  void (*set_output_arch)();
  char *(*choose_target)(int argc, char **argv);
  void (*before_allocation)();
  char *(*get_script)(int *isfile);
  const char *emulation_name;
  const char *target_name;
  void (*finish)();
  void (*create_output_section_statements)();
  bool (*open_dynamic_archive)(const char *arch, search_dirs *search,
                               lang_input_statement_type *entry);
  lang_output_section_statement_type *(*place_orphan)(asection *s, const char *name,
                                                      int constraint);
  void (*set_symbols)();
  bool (*parse_args)(int argc, char **argv);
  void (*add_options)(int ns, char **shortopts, int nl, struct option **longopts, int nrl,
                      struct option **really_longopts);
  bool (*handle_option)(int optc);
  bool (*unrecognized_file)(lang_input_statement_type *entry);
  void (*list_options)(std::FILE *file);
  bool (*recognized_file)(lang_input_statement_type *entry);
  int (*find_potential_libraries)(char *name, lang_input_statement_type *entry);
  zel_elf_version_expr *(*new_vers_pattern)(zel_elf_version_expr *entry);
  void (*extra_map_file_text)(zel *azel, zel_link_info *info, std::FILE *mapf);
};
typedef vyn_emulation_xfer_struct vyn_emulation_xfer_type;

extern vyn_emulation_xfer_type *vyn_emulations[];

void vynemul_before_parse();
void vynemul_syslib(char *name);
void vynemul_hll(char *name);
void vynemul_after_parse();
void vynemul_after_open();
void vynemul_after_allocation();
void vynemul_set_output_arch();
char *vynemul_choose_target(int argc, char **argv);
void vynemul_before_allocation();
char *vynemul_get_script(int *isfile);
void vynemul_finish();
void vynemul_create_output_section_statements();
bool vynemul_open_dynamic_archive(const char *arch, search_dirs *search,
                                  lang_input_statement_type *entry);
lang_output_section_statement_type *vynemul_place_orphan(asection *s, const char *name,
                                                         int constraint);
void vynemul_set_symbols();
bool vynemul_parse_args(int argc, char **argv);
void vynemul_add_options(int ns, char **shortopts, int nl, struct option **longopts, int nrl,
                         struct option **really_longopts);
bool vynemul_handle_option(int optc);
bool vynemul_unrecognized_file(lang_input_statement_type *entry);
bool vynemul_recognized_file(lang_input_statement_type *entry);
int vynemul_find_potential_libraries(char *name, lang_input_statement_type *entry);
zel_elf_version_expr *vynemul_new_vers_pattern(zel_elf_version_expr *entry);
void vynemul_extra_map_file_text(zel *azel, zel_link_info *info, std::FILE *mapf);

void vynemul_choose_mode(const char *target);
char *vynemul_default_target(int argc, char **argv);
const char *vynemul_emulation_name();
void vynemul_list_emulations(std::FILE *f);
void vynemul_list_emulation_options(std::FILE *f);

void after_parse_default();
void after_open_default();
void after_allocation_default();
void before_allocation_default();
void finish_default();
void set_output_arch_default();
void syslib_default(char *name);
void hll_default(char *name);

// The emulation records, defined beside their hooks.
extern vyn_emulation_xfer_type vyn_elf_i386_emulation;
extern vyn_emulation_xfer_type vyn_i386linux_emulation;
extern vyn_emulation_xfer_type vyn_elf_iamcu_emulation;
extern vyn_emulation_xfer_type vyn_elf_x86_64_emulation;
extern vyn_emulation_xfer_type vyn_elf32_x86_64_emulation;
extern vyn_emulation_xfer_type vyn_elf_l1om_emulation;
extern vyn_emulation_xfer_type vyn_elf_k1om_emulation;

#endif
