// The i386 Linux a.out emulation: its scripts are files of the script
// directory, chosen by the kind of output; ".sa" libraries come before
// ".a" archives; the text start moves past the a.out header.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynemul.h"
#include "vynexp.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynmisc.h"
#include "zel-aout.h"

namespace {

void kvyni386linux_before_parse() {
  vynfile_set_output_arch("i386", zel_arch_i386);
  input_flags.dynamic = true;
  config.has_shared = true;
}

char *kvyni386linux_get_script(int *isfile) {
  *isfile = 1;
  if (zel_link_relocatable(&link_info))
    return const_cast<char *>(config.build_constructors ? "vynscripts/i386linux.xu"
                                                        : "vynscripts/i386linux.xr");
  if (config.text_read_only)
    return const_cast<char *>(config.magic_demand_paged ? "vynscripts/i386linux.x"
                                                        : "vynscripts/i386linux.xn");
  return const_cast<char *>("vynscripts/i386linux.xbn");
}

bool kvyni386linux_open_dynamic_archive(const char *arch, search_dirs *search,
                                        lang_input_statement_type *entry) {
  if (!entry->flags.maybe_archive || entry->flags.full_name_provided) return false;
  const std::string candidate =
      std::string(search->name) + "/lib" + entry->filename + arch + ".sa";
  char *const name = xstrdup(candidate.c_str());
  if (!vynfile_try_open_zel(name, entry)) {
    std::free(name);
    return false;
  }
  entry->filename = name;
  return true;
}

// The a.out header takes the first 32 bytes of the text: a text start
// given as a number moves past it.
void kvyni386linux_find_address_statement(lang_statement_union_type *s) {
  if (s->header.type != lang_address_statement_enum ||
      std::strcmp(s->address_statement.section_name, ".text") != 0)
    return;
  etree_type *const address = s->address_statement.address;
  if (address->type.node_class != etree_value) VYN_FAIL();
  address->value.value += 0x20;
}

void kvyni386linux_create_output_section_statements() {
  lang_for_each_statement(kvyni386linux_find_address_statement);
}

void kvyni386linux_before_allocation() {
  if (zel_link_relocatable(&link_info)) return;
  if (!zel_i386linux_size_dynamic_sections(link_info.output_zel, &link_info))
    einfo("%P%F: failed to set dynamic section sizes: %E\n");
  // An a.out header always has its three sections: an empty one stays, so
  // that what the script assigns in it (`_end` in an empty bss) keeps its
  // kind rather than becoming text.
  if (zel_get_flavour(link_info.output_zel) == zel_target_aout_flavour)
    for (const char *name : {".text", ".data", ".bss"})
      if (asection *const s = zel_get_section_by_name(link_info.output_zel, name)) s->flags |= KEEP;
  before_allocation_default();
}

}  // namespace

vyn_emulation_xfer_type vyn_i386linux_emulation = {
    .before_parse = kvyni386linux_before_parse,
    .syslib = syslib_default,
    .hll = hll_default,
    .after_parse = after_parse_default,
    .after_open = after_open_default,
    .after_allocation = after_allocation_default,
    .set_output_arch = set_output_arch_default,
    .choose_target = vynemul_default_target,
    .before_allocation = kvyni386linux_before_allocation,
    .get_script = kvyni386linux_get_script,
    .emulation_name = "i386linux",
    .target_name = "a.out-i386-linux",
    .finish = finish_default,
    .create_output_section_statements = kvyni386linux_create_output_section_statements,
    .open_dynamic_archive = kvyni386linux_open_dynamic_archive,
    .place_orphan = nullptr,
    .set_symbols = nullptr,
    .parse_args = nullptr,
    .add_options = nullptr,
    .handle_option = nullptr,
    .unrecognized_file = nullptr,
    .list_options = nullptr,
    .recognized_file = nullptr,
    .find_potential_libraries = nullptr,
    .new_vers_pattern = nullptr,
    .extra_map_file_text = nullptr,
};
