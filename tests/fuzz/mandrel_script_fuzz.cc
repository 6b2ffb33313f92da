// One text through the script parser as a linker script, then every
// assignment it recorded folded to a value and printed: messages only,
// never a crash, a hang or a stack exhausted by deep nesting.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace mandrel;
  mandrel_fuzz::publish_parameters();
  static Version_script_info no_versions;
  static FILE *sink = std::fopen("/dev/null", "w");
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    Script_options options;
    parse_script_text("fuzz.ld", text.data(), text.size(), Lex::LINKER_SCRIPT, &options);
    Symbol_table symtab(16, no_versions);
    for (const auto &a : options.symbol_assignments()) {
      a->value()->eval(&symtab, nullptr, true);
      a->print(sink);
    }
    options.print(sink);
  } catch (const mandrel_fuzz::Exit_unwind &) {
  }
  return 0;
}
