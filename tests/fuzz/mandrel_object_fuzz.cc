// One input object through the fast linker's reading: the header check and
// target choice, the section headers, the symbol table and the adding of
// its global symbols to a symbol table; then through whole links by the
// built linker, to a scratch output (final, -r and --emit-relocs): layout,
// relocation scan, relaxation (with the AArch64 and ARM erratum fixes and
// small ARM stub groups asked for)
// and relocation must end in messages, never in a crash or an internal
// error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mandrel_fuzz_util.h"

// Links the file by itself with the built linker; a signal, a sanitizer
// report or an internal error is a finding.
static void link_whole(const std::string &path) {
  const std::string out = path + ".out";
  mandrel_fuzz::run_linker({"-static", "-e", "0", "--unresolved-symbols=ignore-all",
                            "--eh-frame-hdr", "--strip-debug-non-line", "--gc-sections",
                            "--icf=all", "--fix-cortex-a53-843419", "--fix-cortex-a53-835769",
                            "--fix-cortex-a8", "--stub-group-size=-4096", "-o", out.c_str(),
                            path.c_str()},
                           path);
  // The same object kept relocatable, and linked keeping its relocations:
  // the paths that copy relocations instead of applying them.
  mandrel_fuzz::run_linker({"-r", "-o", out.c_str(), path.c_str()}, path);
  mandrel_fuzz::run_linker({"-static", "-e", "0", "--unresolved-symbols=ignore-all",
                            "--emit-relocs", "--fix-v4bx-interworking", "-o", out.c_str(),
                            path.c_str()},
                           path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  mandrel_fuzz::publish_parameters();
  mandrel_fuzz::Scratch_file scratch(data, size);
  mandrel_fuzz::Fuzz_task task;
  mandrel_fuzz::read_object(scratch, task, [](mandrel::Object *object) {
    object->discard_decompressed_sections();
    // Every section's contents, decompressed where the object says so.
    for (unsigned int i = 0; i < object->shnum() && i < 4096; ++i) {
      mandrel::section_size_type len;
      bool is_new = false;
      const unsigned char *p = object->decompressed_section_contents(i, &len, &is_new);
      if (is_new) delete[] p;
    }
  });
  link_whole(scratch.path());
  return 0;
}
