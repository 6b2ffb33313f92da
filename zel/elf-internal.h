// What the ELF reader's sources share among themselves.
#ifndef ZEL_ELF_INTERNAL_H
#define ZEL_ELF_INTERNAL_H

#include "elf-zel.h"
#include "libzel-internal.h"

// The largest section count for which the host header array stays within
// 2^32 - 1 bytes.
inline constexpr unsigned int MAX_SECTION_HEADERS = 53687091;

// Bytes that the file (or archive member) holds; the largest size when that
// cannot be told, so that checks against it pass and the reads decide.
zel_size_type _zel_elf_file_size(zel *azel);

// Group lookup of a section being made from a header with SHF_GROUP.
bool _zel_elf_setup_group(zel *azel, Elf_Internal_Shdr *hdr, asection *newsect);

// A dynamic relocation section's entry count; an entry size of 0 is refused
// (with `zel_error_bad_value`).
bool _zel_elf_reloc_entry_count(const asection *relplt, std::size_t *count);
// Reads a dynamic relocation section's entries into its `relocation` array.
bool _zel_elf_read_dynamic_relocs(zel *azel, asection *relplt, asymbol **dynsyms);

// Kinds of header whose section's own header can stand for them in the
// file's table of headers once the section is made: no reader fills their
// contents through the table, as string tables and groups have theirs.
inline bool _zel_elf_lasting_header_type(unsigned int type) {
  switch (type) {
    case SHT_PROGBITS:
    case SHT_NOBITS:
    case SHT_NOTE:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
      return true;
    default:
      return false;
  }
}

// `zel_elf_string_from_elf_section` with its common case inline: a string
// table read already that holds the index.  Every other case (index 0, a
// table not yet read, a header of another type, an index past the end)
// takes the full lookup, which reads the table and reports what is wrong.
inline const char *elf_string_at(zel *azel, unsigned int shindex, unsigned int strindex) {
  Elf_Internal_Shdr *const *const headers = elf_elfsections(azel);
  if (strindex != 0 && headers != nullptr && shindex < elf_numsections(azel)) {
    const Elf_Internal_Shdr *const table = headers[shindex];
    if (table->contents != nullptr && table->sh_type == SHT_STRTAB && strindex < table->sh_size)
      return reinterpret_cast<const char *>(table->contents) + strindex;
  }
  return zel_elf_string_from_elf_section(azel, shindex, strindex);
}

// One entry of a group section's host array, which replaces its contents
// once read: entry 0 holds the flag word, every other entry the member's
// header (the null header for an index that is not valid).
union elf_group_entry {
  unsigned int flags;
  Elf_Internal_Shdr *shdr;
};

#endif
