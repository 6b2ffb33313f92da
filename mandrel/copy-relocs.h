// Copy relocations: a data object of a shared object that an executable
// refers to from read-only code is copied into the executable's .bss.
#ifndef MANDREL_COPY_RELOCS_H
#define MANDREL_COPY_RELOCS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/output.h"
#include "vadeda/vadeda.h"

namespace mandrel {

class Layout;
class Symbol;
class Symbol_table;
template <int size>
class Sized_symbol;
template <int size, bool big_endian>
class Sized_relobj_file;

template <int sh_type, int size, bool big_endian>
class Copy_relocs {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename vadeda::Elf_types<size>::Elf_Swxword Addend;
  typedef Output_data_reloc<sh_type, true, size, big_endian> Reloc_section;

  // address_reloc_type is the one word type the loader stores a symbol's
  // full address with at any place; reloc_name, where given, names a type
  // in a refusal.
  Copy_relocs(unsigned int copy_reloc_type, unsigned int address_reloc_type,
              std::string (*reloc_name)(unsigned int) = nullptr)
      : copy_reloc_type_(copy_reloc_type),
        address_reloc_type_(address_reloc_type),
        reloc_name_(reloc_name) {}

  // Makes a copy for a reference from a read-only section, or of any
  // relocation but a full address word; holds an address word in a
  // writable one until the scan ends.  A word that needs a copy and cannot
  // have one is refused.
  void copy_reloc(Symbol_table *symtab, Layout *layout, Sized_symbol<size> *sym,
                  Sized_relobj_file<size, big_endian> *object, unsigned int shndx,
                  Output_section *output_section, unsigned int r_type, Address r_offset,
                  Addend r_addend, Reloc_section *reloc_section);
  bool any_saved_relocs() const { return !entries_.empty(); }
  // The held references whose symbols were not copied become dynamic
  // relocations.
  void emit(Reloc_section *reloc_section);
  void emit_copy_reloc(Symbol_table *symtab, Sized_symbol<size> *sym, Output_data *posd,
                       off_t offset, Reloc_section *reloc_section);
  bool need_copy_reloc(Sized_symbol<size> *sym, Sized_relobj_file<size, big_endian> *object,
                       unsigned int shndx, unsigned int r_type) const;
  // The alignment of a copy: the section's, halved until it divides the
  // value; a section alignment of 0 counts as 1.
  static uint64_t copy_alignment(uint64_t section_align, uint64_t value);
  // The offset of the next copy in space of current_size bytes; false when
  // the sum does not fit.
  static bool place_copy(uint64_t current_size, uint64_t align, uint64_t symsize,
                         uint64_t *offset, uint64_t *new_size);

 private:
  struct Copy_reloc_entry {
    Symbol *sym;
    unsigned int reloc_type;
    Sized_relobj_file<size, big_endian> *relobj;
    unsigned int shndx;
    Output_section *output_section;
    Address address;
    Addend addend;
  };
  void make_copy_reloc(Symbol_table *symtab, Layout *layout, Sized_symbol<size> *sym,
                       Sized_relobj_file<size, big_endian> *object, Reloc_section *reloc_section);

  std::vector<Copy_reloc_entry> entries_;
  const unsigned int copy_reloc_type_;
  const unsigned int address_reloc_type_;
  std::string (*const reloc_name_)(unsigned int);
  Output_data_space *dynbss_ = nullptr;
};

}  // namespace mandrel

#endif
