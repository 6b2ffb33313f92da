// The link phases.
#include <cstring>

#include "vyn.h"
#include "vynemul.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynmain.h"
#include "vynmisc.h"

const zel_link_callbacks link_callbacks = {
    .add_archive_element = nullptr,
    .multiple_definition = nullptr,
    .multiple_common = nullptr,
    .add_to_set = nullptr,
    .constructor = nullptr,
    .warning = nullptr,
    .undefined_symbol = nullptr,
    .reloc_overflow = nullptr,
    .reloc_dangerous = nullptr,
    .unattached_reloc = nullptr,
    .notice = nullptr,
    .einfo = einfo,
    .info = info_msg,
    .minfo = minfo,
    .override_segment_assignment = nullptr,
};

const char *lang_get_output_target() {
  if (output_target != nullptr) return output_target;
  if (current_target != nullptr && default_target != nullptr &&
      std::strcmp(current_target, default_target) != 0)
    return current_target;
  return default_target;
}

void lang_process() {
  current_target = default_target;
  lang_for_each_input_file([](lang_input_statement_type *entry) {
    if (entry->flags.real && entry->filename != nullptr) vynfile_open_file(entry);
  });
  // Loading symbols, mapping, sizing and the final link are not in this
  // linker yet: say so rather than write an output that is not linked.
  einfo("%P%F: linking is not available in this build\n");
}
