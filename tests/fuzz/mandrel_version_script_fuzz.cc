// One text through the parser as a version script and as a dynamic list,
// then its lookup tables built and a few symbol names (plain and mangled)
// looked up: messages only, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mandrel/script.h"
#include "mandrel_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace mandrel;
  mandrel_fuzz::publish_parameters();
  static FILE *sink = std::fopen("/dev/null", "w");
  static const char *const symbols[] = {"foo", "bar", "_ZN2ns1fEi", "_Z1gv", "ab*c", ""};
  const std::string text(reinterpret_cast<const char *>(data), size);
  for (Lex::Mode mode : {Lex::VERSION_SCRIPT, Lex::DYNAMIC_LIST}) {
    try {
      Script_options options;
      parse_script_text("fuzz.map", text.data(), text.size(), mode, &options);
      Version_script_info *info = options.version_script_info();
      info->finalize();
      for (const char *name : symbols) {
        std::string version;
        bool is_global = false;
        info->get_symbol_version(name, &version, &is_global);
        info->symbol_is_local(name);
      }
      for (const std::string &v : info->get_versions()) info->get_dependencies(v.c_str());
      info->print(sink);
    } catch (const mandrel_fuzz::Exit_unwind &) {
    }
  }
  return 0;
}
