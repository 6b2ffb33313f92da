// Stand-ins for ELF linker services of the library (see the header).
#include "vynstandin.h"

#include "elf-zel-link.h"
#include "elf-zel.h"
#include "elf-zel-sections.h"

bool standin_zel_elf_match_sections_by_type(zel *a, const asection *asec, zel *b,
                                            const asection *bsec) {
  if (asec == nullptr || bsec == nullptr || zel_get_flavour(a) != zel_target_elf_flavour ||
      zel_get_flavour(b) != zel_target_elf_flavour)
    return true;
  if (elf_section_data(asec) == nullptr || elf_section_data(bsec) == nullptr) return true;
  return elf_section_type(asec) == elf_section_type(bsec);
}
