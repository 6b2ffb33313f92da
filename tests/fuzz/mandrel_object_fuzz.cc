// One input object through the fast linker's reading: the header check and
// target choice, the section headers, the symbol table and the adding of
// its global symbols to a symbol table; then through a whole link by the
// built linker, to a scratch output: layout, relocation scan and relocation
// must end in messages, never in a crash or an internal error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mandrel/dirsearch.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel_fuzz_util.h"

// Links the file by itself with the built linker; a signal, a sanitizer
// report or an internal error is a finding.
static void link_whole(const std::string &path) {
  const std::string out = path + ".out";
  mandrel_fuzz::run_linker({"-static", "-e", "0", "--unresolved-symbols=ignore-all",
                            "--gc-sections", "--icf=all", "--eh-frame-hdr",
                            "--strip-debug-non-line", "-o", out.c_str(), path.c_str()},
                           path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  using namespace mandrel;
  mandrel_fuzz::publish_parameters();
  mandrel_fuzz::Scratch_file scratch(data, size);
  mandrel_fuzz::Fuzz_task task;
  static Dirsearch dirsearch;
  static Version_script_info version_script;
  Input_file_argument arg(scratch.path().c_str(), Input_file_argument::INPUT_FILE_TYPE_FILE, "",
                          false, Position_dependent_options());
  std::unique_ptr<Input_file> input_file(new Input_file(&arg));
  int dirindex = 0;
  try {
    if (!input_file->open(dirsearch, &task, &dirindex)) return 0;
    mandrel_fuzz::Unlock_guard guard(input_file->file(), &task);
    const unsigned char *ehdr;
    int read_size;
    if (!is_elf_object(input_file.get(), 0, &ehdr, &read_size)) return 0;
    std::unique_ptr<Object> object(
        make_elf_object(input_file->filename(), input_file.get(), 0, ehdr, read_size));
    if (object == nullptr) return 0;
    Symbol_table symtab(16, version_script);
    Layout layout(1, nullptr);
    {
      Read_symbols_data sd;
      object->read_symbols(&sd);
      object->layout(&symtab, &layout, &sd);
      object->add_symbols(&symtab, &sd, &layout);
    }
    object->discard_decompressed_sections();
    // Every section's contents, decompressed where the object says so.
    for (unsigned int i = 0; i < object->shnum() && i < 4096; ++i) {
      section_size_type len;
      bool is_new = false;
      const unsigned char *p = object->decompressed_section_contents(i, &len, &is_new);
      if (is_new) delete[] p;
    }
  } catch (const mandrel_fuzz::Exit_unwind &) {
  }
  link_whole(scratch.path());
  return 0;
}
