// An object's relocation sections from reading to scanning, the context of
// one relocation section given to the target, and the symbol that covers
// a place, for messages.
#ifndef MANDREL_OBJECT_RELOCS_H
#define MANDREL_OBJECT_RELOCS_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "vadeda/vadeda.h"

namespace mandrel {

class File_view;
class Layout;
class Output_section;
class Relocatable_relocs;
class Symbol_table;
template <int size, bool big_endian>
class Sized_relobj_file;

// One relocation section of an object, from reading to scanning.
struct Section_relocs {
  Section_relocs() = default;
  ~Section_relocs();
  Section_relocs(Section_relocs &&other) noexcept;
  Section_relocs(const Section_relocs &) = delete;
  Section_relocs &operator=(const Section_relocs &) = delete;

  unsigned int reloc_shndx = 0;
  unsigned int data_shndx = 0;
  File_view *contents = nullptr;
  unsigned int sh_type = 0;
  size_t reloc_count = 0;
  Output_section *output_section = nullptr;
  bool needs_special_offset_handling = false;
  bool is_data_section_allocated = false;
};

// An object's relocation sections between reading and scanning.
struct Read_relocs_data {
  Read_relocs_data() = default;
  ~Read_relocs_data();
  Read_relocs_data(const Read_relocs_data &) = delete;
  Read_relocs_data &operator=(const Read_relocs_data &) = delete;

  std::vector<Section_relocs> relocs;
  File_view *local_symbols = nullptr;
};

// The context of one relocation section given to the target.
template <int size, bool big_endian>
struct Relocate_info {
  const Symbol_table *symtab = nullptr;
  const Layout *layout = nullptr;
  Sized_relobj_file<size, big_endian> *object = nullptr;
  unsigned int reloc_shndx = 0;
  const unsigned char *reloc_shdr = nullptr;
  Relocatable_relocs *rr = nullptr;
  unsigned int data_shndx = 0;
  const unsigned char *data_shdr = nullptr;

  // Where relocation relnum at offset applies, for messages: the source
  // line when the object's line table has one, else the object and the
  // function, or the section and offset.
  std::string location(size_t relnum, off_t reloffset) const;
};

// The symbol that covers a place in an input section, for messages.
struct Symbol_location_info {
  // The file symbol last seen before it; empty when there is none.
  std::string source_file;
  std::string enclosing_symbol_name;
  vadeda::STT enclosing_symbol_type;
};

}  // namespace mandrel

#endif
