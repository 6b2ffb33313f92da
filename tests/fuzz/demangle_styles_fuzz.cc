// Arbitrary bytes through the demangler entry point under every style, so the
// Ada, D and old-style demanglers see them as well as the current ABI.
#include "demangle.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  // The first byte picks the flag bits, the rest is the name.
  const int flags = data[0] & (DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_VERBOSE | DEMANGLE_TYPES |
                               DEMANGLE_RET_POSTFIX | DEMANGLE_RET_DROP);
  const std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  static const int styles[] = {DEMANGLE_AUTO, DEMANGLE_KELM, DEMANGLE_LUCID, DEMANGLE_ARM, DEMANGLE_HP,
                               DEMANGLE_EDG, DEMANGLE_KELM_V3, DEMANGLE_JAVA, DEMANGLE_VESP, DEMANGLE_DLANG};
  for (int style : styles)
    std::free(cplus_demangle(name.c_str(), flags | style));
  return 0;
}
