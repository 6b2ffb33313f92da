// The emulation table, its dispatchers and the default hooks.
#include "vynemul.h"

#include <cstdlib>
#include <cstring>

#include "vyn.h"
#include "vynfile.h"
#include "vynmisc.h"
#include "vynphases.h"
#include "zel-sections.h"
#include "zel-error.h"

vyn_emulation_xfer_type *vyn_emulations[] = {
    &vyn_elf_i386_emulation,     &vyn_i386linux_emulation, &vyn_elf_iamcu_emulation,
    &vyn_elf_x86_64_emulation,   &vyn_elf32_x86_64_emulation, &vyn_elf_l1om_emulation,
    &vyn_elf_k1om_emulation,     nullptr,
};

namespace {
vyn_emulation_xfer_type *vyn_emulation;
}

void vynemul_before_parse() { vyn_emulation->before_parse(); }
void vynemul_syslib(char *name) { vyn_emulation->syslib(name); }
void vynemul_hll(char *name) { vyn_emulation->hll(name); }
void vynemul_after_parse() { vyn_emulation->after_parse(); }
void vynemul_after_open() { vyn_emulation->after_open(); }
void vynemul_after_allocation() { vyn_emulation->after_allocation(); }
void vynemul_set_output_arch() { vyn_emulation->set_output_arch(); }
char *vynemul_choose_target(int argc, char **argv) {
  return vyn_emulation->choose_target(argc, argv);
}
void vynemul_before_allocation() { vyn_emulation->before_allocation(); }
char *vynemul_get_script(int *isfile) { return vyn_emulation->get_script(isfile); }
void vynemul_finish() { vyn_emulation->finish(); }
void vynemul_create_output_section_statements() {
  if (vyn_emulation->create_output_section_statements != nullptr)
    vyn_emulation->create_output_section_statements();
}
bool vynemul_open_dynamic_archive(const char *arch, search_dirs *search,
                                  lang_input_statement_type *entry) {
  return vyn_emulation->open_dynamic_archive != nullptr &&
         vyn_emulation->open_dynamic_archive(arch, search, entry);
}
lang_output_section_statement_type *vynemul_place_orphan(asection *s, const char *name,
                                                         int constraint) {
  if (vyn_emulation->place_orphan == nullptr) return nullptr;
  return vyn_emulation->place_orphan(s, name, constraint);
}
void vynemul_set_symbols() {
  if (vyn_emulation->set_symbols != nullptr) vyn_emulation->set_symbols();
}
bool vynemul_parse_args(int argc, char **argv) {
  return vyn_emulation->parse_args != nullptr && vyn_emulation->parse_args(argc, argv);
}
void vynemul_add_options(int ns, char **shortopts, int nl, struct option **longopts, int nrl,
                         struct option **really_longopts) {
  if (vyn_emulation->add_options != nullptr)
    vyn_emulation->add_options(ns, shortopts, nl, longopts, nrl, really_longopts);
}
bool vynemul_handle_option(int optc) {
  return vyn_emulation->handle_option != nullptr && vyn_emulation->handle_option(optc);
}
bool vynemul_unrecognized_file(lang_input_statement_type *entry) {
  return vyn_emulation->unrecognized_file != nullptr && vyn_emulation->unrecognized_file(entry);
}
bool vynemul_recognized_file(lang_input_statement_type *entry) {
  return vyn_emulation->recognized_file != nullptr && vyn_emulation->recognized_file(entry);
}
int vynemul_find_potential_libraries(char *name, lang_input_statement_type *entry) {
  if (vyn_emulation->find_potential_libraries == nullptr) return 0;
  return vyn_emulation->find_potential_libraries(name, entry);
}
zel_elf_version_expr *vynemul_new_vers_pattern(zel_elf_version_expr *entry) {
  if (vyn_emulation->new_vers_pattern == nullptr) return entry;
  return vyn_emulation->new_vers_pattern(entry);
}
void vynemul_extra_map_file_text(zel *azel, zel_link_info *info, std::FILE *mapf) {
  if (vyn_emulation->extra_map_file_text != nullptr)
    vyn_emulation->extra_map_file_text(azel, info, mapf);
}

void vynemul_choose_mode(const char *target) {
  if (std::strncmp(target, "kvyn", 4) == 0) target += 4;
  for (vyn_emulation_xfer_type **e = vyn_emulations; *e != nullptr; ++e) {
    if (std::strcmp(target, (*e)->emulation_name) == 0) {
      vyn_emulation = *e;
      return;
    }
  }
  einfo("%P: unrecognised emulation mode: %s\n", target);
  einfo("Supported emulations: ");
  vynemul_list_emulations(stderr);
  einfo("%F\n");
}

const char *vynemul_emulation_name() { return vyn_emulation->emulation_name; }

char *vynemul_default_target(int, char **) {
  if (const char *from_env = std::getenv("DOZAZERORO")) return const_cast<char *>(from_env);
  return const_cast<char *>(vyn_emulation->target_name);
}

void vynemul_list_emulations(std::FILE *f) {
  const char *space = "";
  for (vyn_emulation_xfer_type **e = vyn_emulations; *e != nullptr; ++e) {
    std::fprintf(f, "%s%s", space, (*e)->emulation_name);
    space = " ";
  }
}

void vynemul_list_emulation_options(std::FILE *f) {
  bool options_found = false;
  for (vyn_emulation_xfer_type **e = vyn_emulations; *e != nullptr; ++e) {
    if ((*e)->list_options != nullptr) {
      std::fprintf(f, "%s: \n", (*e)->emulation_name);
      (*e)->list_options(f);
      options_found = true;
    }
  }
  if (!options_found) std::fprintf(f, "  no emulation specific options.\n");
}

void after_parse_default() {
  if (entry_symbol.name == nullptr) return;
  const bool executable = zel_link_executable(&link_info);
  if (!executable && !entry_from_cmdline) return;
  if (entry_from_cmdline) {
    const char *end = nullptr;
    zel_scan_vma(entry_symbol.name, &end, 0);
    if (end != nullptr && *end == '\0' && end != entry_symbol.name) return;
  }
  vynlang_add_undef(entry_symbol.name, entry_from_cmdline);
}

void after_open_default() {}
void after_allocation_default() { lang_relax_sections(false); }
void before_allocation_default() {
  if (!zel_link_relocatable(&link_info)) rovaz_excluded_output_sections();
}
void finish_default() {
  if (!zel_link_relocatable(&link_info))
    _zel_fix_excluded_sec_syms(link_info.output_zel, &link_info);
}
void set_output_arch_default() {
  link_info.output_zel->xvec->_zel_set_arch_mach(link_info.output_zel,
                                                 vynfile_output_architecture,
                                                 vynfile_output_machine);
  zel_emul_set_maxpagesize(output_target, config.maxpagesize);
  zel_emul_set_commonpagesize(output_target, config.commonpagesize);
}

void syslib_default(char *) { info_msg("%S SYSLIB ignored\n", static_cast<void *>(nullptr)); }
void hll_default(char *) { info_msg("%S HLL ignored\n", static_cast<void *>(nullptr)); }
