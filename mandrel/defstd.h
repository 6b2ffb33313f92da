// Rows of linker-defined symbols, and the standard boundary symbols.
#ifndef MANDREL_DEFSTD_H
#define MANDREL_DEFSTD_H

#include <cstdint>
#include <vector>

#include "mandrel/symtab.h"
#include "vadeda/vadeda.h"

namespace mandrel {

class Layout;

// A symbol at the start or end of the output section of this name.
struct Define_symbol_in_section {
  const char *name;
  const char *output_section;
  uint64_t value;
  uint64_t size;
  vadeda::STT type;
  vadeda::STB binding;
  vadeda::STV visibility;
  unsigned char nonvis;
  bool offset_is_from_end;
  bool only_if_ref;
};

// A symbol at the start, end or zero-fill start of the first segment of
// this type whose flags have every bit of segment_flags_set and none of
// segment_flags_clear.
struct Define_symbol_in_segment {
  const char *name;
  vadeda::Elf_Word segment_type;
  vadeda::Elf_Word segment_flags_set;
  vadeda::Elf_Word segment_flags_clear;
  uint64_t value;
  uint64_t size;
  vadeda::STT type;
  vadeda::STB binding;
  vadeda::STV visibility;
  unsigned char nonvis;
  Symbol::Segment_offset_base offset_base;
  bool only_if_ref;
};

void define_symbols(Symbol_table *symtab, const Layout *layout, int count,
                    const Define_symbol_in_section *rows, bool only_if_ref);
void define_symbols(Symbol_table *symtab, const Layout *layout, int count,
                    const Define_symbol_in_segment *rows, bool only_if_ref);
// Under SECTIONS the script makes its segments only when it assigns the
// addresses: a standard segment symbol that found no segment when it was
// defined takes the one that now matches it.
void place_standard_segment_symbols(Symbol_table *symtab, const Layout *layout);

// Address options or a script's PHDRS can split the writable data over
// load segments: the data's bounds then follow the last of them, and a
// bss placed in front of data starts the bss.
void bound_split_writable_data(Symbol_table *symtab, const Layout *layout);

void define_standard_symbols(Symbol_table *symtab, const Layout *layout);
// The standard symbols the link defines whether or not an input refers to
// them.
std::vector<const char *> unconditional_standard_symbols(bool saw_sections_clause);

}  // namespace mandrel

#endif
