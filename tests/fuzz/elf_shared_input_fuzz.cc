// Arbitrary bytes as a shared library of an x86-64 link: its .dynamic
// entries and strings, its dynamic symbols with their versions, once as an
// --as-needed library that nothing uses (the symbol table is rolled back)
// and once as a needed one; then the dynamic symbol table is sized.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "elf-zel-link.h"
#include "quill/tempfile.h"
#include "zel-error.h"
#include "zel.h"

namespace {

void quiet(const char *, ...) {}

zel_link_callbacks make_callbacks() {
  zel_link_callbacks cb{};
  cb.add_archive_element = [](zel_link_info *, zel *, const char *, zel **) { return false; };
  cb.multiple_definition = [](zel_link_info *, zel_link_hash_entry *, zel *, asection *, zel_vma) {};
  cb.multiple_common = [](zel_link_info *, zel_link_hash_entry *, zel *, zel_link_hash_type,
                          zel_vma) {};
  cb.warning = [](zel_link_info *, const char *, const char *, zel *, asection *, zel_vma) {};
  cb.undefined_symbol = [](zel_link_info *, const char *, zel *, asection *, zel_vma, bool) {};
  cb.notice = [](zel_link_info *, zel_link_hash_entry *, zel_link_hash_entry *, zel *, asection *,
                 zel_vma, flagword) { return true; };
  cb.einfo = quiet;
  cb.info = quiet;
  cb.minfo = quiet;
  return cb;
}

void exercise(const char *input, const char *output) {
  static const zel_link_callbacks cb = make_callbacks();
  zel *const out = zel_openw(output, "elf64-x86-64");
  if (out == nullptr) return;
  if (zel_set_format(out, zel_object)) {
    zel_link_info info{};
    info.output_zel = out;
    info.type = type_pie;
    info.callbacks = &cb;
    info.emit_hash = true;
    info.emit_gnu_hash = true;
    info.hash = out->xvec->_zel_link_hash_table_create(out);
    zel *opened[2] = {nullptr, nullptr};
    for (int pass = 0; pass < 2 && info.hash != nullptr; ++pass) {
      zel *const lib = zel_openr(input, "elf64-x86-64");
      if (lib == nullptr) break;
      opened[pass] = lib;
      if (!zel_check_format(lib, zel_object) || (lib->flags & DYNAMIC) == 0) break;
      zel_elf_set_dyn_lib_class(lib, pass == 0 ? DYN_AS_NEEDED : DYN_NORMAL);
      if (!zel_elf_link_add_symbols(lib, &info)) break;
      zel_link_needed_list *needed = nullptr;
      zel_elf_get_zel_needed_list(lib, &needed);
    }
    if (info.hash != nullptr) {
      if (elf_hash_table(&info) != nullptr && elf_hash_table(&info)->dynamic_sections_created)
        zel_elf_size_dynsym_hash_dynstr(out, &info);
      if (elf_link_hash_table *const htab = elf_hash_table(&info); htab != nullptr && htab->dynobj)
        if (asection *const s = zel_get_linker_section(htab->dynobj, ".dynamic"))
          std::free(s->contents);
      info.hash->hash_table_free(out);
    }
    for (zel *z : opened)
      if (z != nullptr) zel_close(z);
  }
  zel_close(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool quieted = (zel_set_error_handler(quiet), true);
  (void)quieted;
  char *const name = make_temp_file(".so");
  char *const outname = make_temp_file(".out");
  std::FILE *const f = std::fopen(name, "wb");
  if (f != nullptr) {
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) == 0 && written) exercise(name, outname);
  }
  unlink(name);
  unlink(outname);
  std::free(name);
  std::free(outname);
  return 0;
}
