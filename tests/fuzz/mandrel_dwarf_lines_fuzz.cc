// One input object's DWARF through the fast linker's readers: the line table
// of every section and of each section alone, lookups through the table
// cache, and the debugger index's scan of its .debug_info and .debug_types;
// and the bytes themselves as a line section of each class and byte order.
// Damaged units must be warned about, add nothing or stop at their end,
// never read past their section.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mandrel/dwarf_reader.h"
#include "mandrel/gdb-index.h"
#include "vadeda/vadeda.h"
#include "mandrel_fuzz_util.h"

namespace {

// A few offsets around the start of a section, and far ones.
const off_t probe_offsets[] = {0, 1, 4, 0x10, 0x40, 0x1000, -1};

template <int size, bool big_endian>
void read_raw(const uint8_t *data, size_t size_bytes) {
  // The bytes in a buffer of their own size, so that a read past them is
  // a sanitizer report.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size_bytes ? size_bytes : 1]);
  std::memcpy(copy.get(), data, size_bytes);
  mandrel::Sized_dwarf_line_info<size, big_endian> table(copy.get(), size_bytes, nullptr, 0, -1U);
  std::vector<std::string> other;
  for (off_t offset : probe_offsets) table.addr_to_line(-1U, offset, &other);
}

template <int size, bool big_endian>
void read_object_lines(mandrel::Object *object) {
  std::vector<std::string> other;
  {
    mandrel::Sized_dwarf_line_info<size, big_endian> all(object, -1U);
    for (unsigned int shndx = 0; shndx < object->shnum() && shndx < 64; ++shndx)
      for (off_t offset : probe_offsets) all.addr_to_line(shndx, offset, &other);
  }
  for (unsigned int shndx = 1; shndx < object->shnum() && shndx < 16; ++shndx) {
    mandrel::Sized_dwarf_line_info<size, big_endian> one(object, shndx);
    one.addr_to_line(shndx, 0, nullptr);
  }
}

// The index's scan of every debugging-information section of the object.
void scan_for_index(mandrel::Object *object) {
  mandrel::Relobj *relobj = static_cast<mandrel::Relobj *>(object);
  const unsigned char *symbols = nullptr;
  mandrel::section_size_type symbols_size = 0;
  for (unsigned int i = 1; i < object->shnum() && symbols == nullptr; ++i)
    if (object->section_type(i) == vadeda::SHT_SYMTAB)
      symbols = object->section_contents(i, &symbols_size, true);
  mandrel::Gdb_index index(nullptr);
  for (unsigned int i = 1; i < object->shnum() && i < 64; ++i) {
    const std::string name = object->section_name(i);
    const bool types = name == ".debug_types" || name == ".zdebug_types";
    if (!types && name != ".debug_info" && name != ".zdebug_info") continue;
    unsigned int reloc_shndx = 0, reloc_type = 0;
    for (unsigned int r = 1; r < object->shnum() && reloc_shndx == 0; ++r) {
      const unsigned int type = object->section_type(r);
      if ((type == vadeda::SHT_REL || type == vadeda::SHT_RELA) && object->section_info(r) == i) {
        reloc_shndx = r;
        reloc_type = type;
      }
    }
    index.scan_debug_info(types, relobj, symbols, static_cast<off_t>(symbols_size), i,
                          reloc_shndx, reloc_type);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  mandrel_fuzz::publish_parameters();
  read_raw<32, false>(data, size);
  read_raw<32, true>(data, size);
  read_raw<64, false>(data, size);
  read_raw<64, true>(data, size);
  mandrel_fuzz::Scratch_file scratch(data, size);
  mandrel_fuzz::Fuzz_task task;
  mandrel_fuzz::read_object(scratch, task, [](mandrel::Object *object) {
    if (object->elfsize() == 32) {
      if (object->is_big_endian())
        read_object_lines<32, true>(object);
      else
        read_object_lines<32, false>(object);
    } else {
      if (object->is_big_endian())
        read_object_lines<64, true>(object);
      else
        read_object_lines<64, false>(object);
    }
    // The cache, with room for one table: every call builds and evicts.
    std::vector<std::string> other;
    for (unsigned int shndx = 1; shndx < object->shnum() && shndx < 8; ++shndx)
      mandrel::Dwarf_line_info::one_addr_to_line(object, shndx, 0, 1, &other);
    mandrel::Dwarf_line_info::clear_addr_to_line_cache();
    if (object->dynobj() == nullptr) scan_for_index(object);
  });
  return 0;
}
