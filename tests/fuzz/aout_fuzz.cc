// Arbitrary bytes read as an i386 Linux a.out file: recognition, the
// symbol table with symbol information and minisymbols, both sections'
// relocations, and the nearest line of a few text offsets.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zel.h"
#include "zel-section.h"

namespace {

const std::string &scratch_path() {
  static const std::string path = "/tmp/zel-aout-fuzz-" + std::to_string(getpid());
  return path;
}

void read_relocs(zel *azel, const char *name, asymbol **syms) {
  asection *const sec = zel_get_section_by_name(azel, name);
  if (sec == nullptr) return;
  const long bound = zel_get_reloc_upper_bound(azel, sec);
  if (bound <= 0) return;
  std::vector<arelent *> rels(static_cast<std::size_t>(bound) / sizeof(arelent *) + 1);
  const long count = zel_canonicalize_reloc(azel, sec, rels.data(), syms);
  for (long i = 0; i < count; ++i)
    if (rels[i]->sym_ptr_ptr != nullptr && *rels[i]->sym_ptr_ptr != nullptr)
      (void)(*rels[i]->sym_ptr_ptr)->name[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static bool initialised = (zel_init(), true);
  (void)initialised;
  const std::string &path = scratch_path();
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  zel *const azel = zel_openr(path.c_str(), "a.out-i386-linux");
  if (azel == nullptr) return 0;
  if (zel_check_format(azel, zel_object)) {
    std::vector<asymbol *> syms;
    const long bound = zel_get_symtab_upper_bound(azel);
    long count = 0;
    if (bound > 0) {
      syms.resize(static_cast<std::size_t>(bound) / sizeof(asymbol *) + 1);
      count = zel_canonicalize_symtab(azel, syms.data());
      if (count < 0) count = 0;
      syms.resize(static_cast<std::size_t>(count) + 1);
      syms[static_cast<std::size_t>(count)] = nullptr;
      for (long i = 0; i < count; ++i) {
        symbol_info info{};
        zel_get_symbol_info(azel, syms[static_cast<std::size_t>(i)], &info);
      }
    } else {
      syms.assign(1, nullptr);
    }
    read_relocs(azel, ".text", syms.data());
    read_relocs(azel, ".data", syms.data());
    if (asection *const text = zel_get_section_by_name(azel, ".text")) {
      for (zel_vma offset : {zel_vma{0}, zel_vma{0x10}, text->size}) {
        const char *file = nullptr;
        const char *func = nullptr;
        unsigned int line = 0;
        azel->xvec->_zel_find_nearest_line(azel, syms.data(), text, offset, &file, &func, &line,
                                           nullptr);
      }
    }
    void *minisyms = nullptr;
    unsigned int entry = 0;
    const long mini = azel->xvec->_read_minisymbols(azel, false, &minisyms, &entry);
    if (mini > 0) {
      asymbol *const store = zel_make_empty_symbol(azel);
      if (store != nullptr)
        azel->xvec->_minisymbol_to_symbol(azel, false, minisyms, store);
    }
    std::free(minisyms);
  }
  zel_close(azel);
  return 0;
}
