// Arbitrary bytes as a mangled name through the current-ABI demangler: the
// string and callback entry points under several option words, the Java
// entry point, and the tree interface with printing of the whole tree.
#include <demangle.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void discard(const char *, size_t, void *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string name(reinterpret_cast<const char *>(data), size);
  static const int option_words[] = {
      DEMANGLE_NO_OPTS,
      DEMANGLE_PARAMS,
      DEMANGLE_PARAMS | DEMANGLE_VERBOSE | DEMANGLE_TYPES,
      DEMANGLE_PARAMS | DEMANGLE_RET_POSTFIX,
      DEMANGLE_PARAMS | DEMANGLE_RET_DROP | DEMANGLE_TYPES,
  };
  for (int options : option_words) std::free(cplus_demangle_v3(name.c_str(), options));
  std::free(java_demangle_v3(name.c_str()));
  cplus_demangle_v3_callback(name.c_str(), DEMANGLE_PARAMS, discard, nullptr);

  void *mem = nullptr;
  demangle_component *tree =
      cplus_demangle_v3_components(name.c_str(), DEMANGLE_PARAMS | DEMANGLE_TYPES, &mem);
  if (tree != nullptr) {
    size_t allocated = 0;
    std::free(cplus_demangle_print(DEMANGLE_PARAMS, tree, 0, &allocated));
  }
  std::free(mem);

  kelm_v3_ctor_kinds ctor;
  kelm_v3_dtor_kinds dtor;
  is_ctor_or_dtor(name.c_str(), &ctor, &dtor);
  return 0;
}
