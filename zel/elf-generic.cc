// The four generic ELF vectors: any machine, either class and byte order,
// recognised with the lowest ELF priority so that a machine's own vector
// wins where there is one.
#include "elf-internal.h"
#include "zel-reloc-engine.h"

namespace {

constexpr elf_backend_data elf32_generic_backend = {.s = &_zel_elf32_size_info};
constexpr elf_backend_data elf64_generic_backend = {.s = &_zel_elf64_size_info};

constexpr zel_target make_generic(const char *name, zel_endian byteorder,
                                  const elf_backend_data *backend,
                                  const zel_target *alternative) {
  // No howtos to look up; the placeholder of the back-end record stands in.
  return zel_elf_make_target({.name = name,
                              .byteorder = byteorder,
                              .backend = backend,
                              .alternative_target = alternative,
                              .reloc_type_lookup = zel_default_reloc_type_lookup});
}

}  // namespace

const zel_target elf64_le_vec =
    make_generic("elf64-little", ZEL_ENDIAN_LITTLE, &elf64_generic_backend, &elf64_be_vec);
const zel_target elf64_be_vec =
    make_generic("elf64-big", ZEL_ENDIAN_BIG, &elf64_generic_backend, &elf64_le_vec);
const zel_target elf32_le_vec =
    make_generic("elf32-little", ZEL_ENDIAN_LITTLE, &elf32_generic_backend, &elf32_be_vec);
const zel_target elf32_be_vec =
    make_generic("elf32-big", ZEL_ENDIAN_BIG, &elf32_generic_backend, &elf32_le_vec);
