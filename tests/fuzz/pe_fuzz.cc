// Arbitrary bytes offered to the two PE vectors by name: recognition of
// images and short import members, the symbols (with the COFF listing of
// each), every section's relocations and contents, the nearest line of a
// few offsets, and the dumper's private-data printer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "coff-zel.h"
#include "zel.h"

namespace {

constexpr zel_size_type max_section_read = 1 << 20;

void quiet_handler(const char *, ...) {}

void exercise(const char *path, const char *target, std::FILE *sink) {
  zel *const azel = zel_openr(path, target);
  if (azel == nullptr) return;
  if (!zel_check_format(azel, zel_object)) {
    zel_close(azel);
    return;
  }
  azel->xvec->_zel_print_private_zel_data(azel, sink);
  asymbol **symbols = nullptr;
  const long bound = zel_get_symtab_upper_bound(azel);
  if (bound > 0) {
    symbols = static_cast<asymbol **>(std::malloc(static_cast<std::size_t>(bound)));
    const long count = zel_canonicalize_symtab(azel, symbols);
    for (long i = 0; i < count; ++i)
      azel->xvec->_zel_print_symbol(azel, sink, symbols[i], zel_print_symbol_all);
  }
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
    const long rbound = zel_get_reloc_upper_bound(azel, sec);
    if (rbound > 0 && symbols != nullptr) {
      auto **const relocs = static_cast<arelent **>(std::malloc(static_cast<std::size_t>(rbound)));
      zel_canonicalize_reloc(azel, sec, relocs, symbols);
      std::free(relocs);
    }
    const zel_size_type size = sec->size < max_section_read ? sec->size : max_section_read;
    if (size != 0) {
      void *const buffer = std::malloc(size);
      zel_get_section_contents(azel, sec, buffer, 0, size);
      std::free(buffer);
    }
    if (symbols != nullptr)
      for (zel_vma offset : {zel_vma{0}, zel_vma{8}, sec->size / 2}) {
        const char *file = nullptr;
        const char *function = nullptr;
        unsigned line = 0;
        azel->xvec->_zel_find_nearest_line(azel, symbols, sec, offset, &file, &function, &line,
                                           nullptr);
      }
  }
  std::free(symbols);
  zel_close(azel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static std::FILE *const sink = [] {
    zel_init();
    zel_set_error_handler(quiet_handler);
    return std::fopen("/dev/null", "w");
  }();
  const std::string path = "/tmp/pe-fuzz-" + std::to_string(getpid());
  std::FILE *const f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  exercise(path.c_str(), "pei-x86-64", sink);
  exercise(path.c_str(), "pei-i386", sink);
  unlink(path.c_str());
  return 0;
}
