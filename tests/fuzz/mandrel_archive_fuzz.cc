// One archive through the fast linker: its map and long-name table, member
// selection by the map (the entry symbol pulls members in), and the same
// archive read whole under --whole-archive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mandrel/archive.h"
#include "mandrel/dirsearch.h"
#include "mandrel/dynobj.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel_fuzz_util.h"

namespace {

// The objects that the archive added, deleted however the reading ends.
struct Owned_objects {
  mandrel::Input_objects list;
  ~Owned_objects() {
    for (auto p = list.relobj_begin(); p != list.relobj_end(); ++p) delete *p;
    for (auto p = list.dynobj_begin(); p != list.dynobj_end(); ++p) delete *p;
  }
};

void read_archive(const std::string &path, bool whole_archive) {
  using namespace mandrel;
  mandrel_fuzz::Fuzz_task task;
  static Dirsearch dirsearch;
  static Version_script_info version_script;
  Position_dependent_options options;
  options.set_whole_archive(whole_archive);
  Input_file_argument arg(path.c_str(), Input_file_argument::INPUT_FILE_TYPE_FILE, "", false,
                          options);
  std::unique_ptr<Input_file> input_file(new Input_file(&arg));
  int dirindex = 0;
  if (!input_file->open(dirsearch, &task, &dirindex)) return;
  mandrel_fuzz::Unlock_guard guard(input_file->file(), &task);
  if (input_file->file().filesize() < Archive::sarmag) return;
  const unsigned char *magic = input_file->file().get_view(0, 0, Archive::sarmag, false, false);
  const bool thin = std::memcmp(magic, Archive::armagt, Archive::sarmag) == 0;
  if (!thin && std::memcmp(magic, Archive::armag, Archive::sarmag) != 0) return;
  // Thin members name files of their own; the fuzzer's bytes stay inside
  // the one file.
  if (thin) return;
  Symbol_table symtab(16, version_script);
  Owned_objects objects;
  std::unique_ptr<Layout> layout(new Layout(1, nullptr));
  std::unique_ptr<Archive> archive(new Archive(path, input_file.get(), false, &dirsearch, &task));
  archive->setup();
  archive->add_symbols(&symtab, layout.get(), &objects.list, nullptr);
  archive->count_members();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  mandrel_fuzz::publish_parameters();
  mandrel_fuzz::Scratch_file scratch(data, size);
  for (bool whole : {false, true}) {
    try {
      read_archive(scratch.path(), whole);
    } catch (const mandrel_fuzz::Exit_unwind &) {
    }
  }
  return 0;
}
