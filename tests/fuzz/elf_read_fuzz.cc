// Arbitrary bytes opened in memory and recognised with the generic ELF
// vectors, then every section read whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "elf-zel.h"
#include "zel-compress.h"

namespace {

const zel_target *const elf_vectors[] = {&elf64_le_vec, &elf64_be_vec, &elf32_le_vec,
                                         &elf32_be_vec, nullptr};

void quiet_handler(const char *, ...) {}

// An open file reading from a copy of the bytes.
zel *open_in_memory(const uint8_t *data, std::size_t size) {
  zel *const azel = _zel_new_zel();
  if (azel == nullptr) return nullptr;
  auto *const bim = static_cast<zel_in_memory *>(std::calloc(1, sizeof(zel_in_memory)));
  azel->filename = strdup("fuzz-input");
  if (bim == nullptr || azel->filename == nullptr) {
    std::free(bim);
    _zel_delete_zel(azel);
    return nullptr;
  }
  bim->buffer = static_cast<zel_byte *>(std::malloc(size == 0 ? 1 : size));
  if (bim->buffer == nullptr) {
    std::free(bim);
    _zel_delete_zel(azel);
    return nullptr;
  }
  if (size != 0) std::memcpy(bim->buffer, data, size);
  bim->size = size;
  azel->iostream = bim;
  azel->iovec = &_zel_memory_iovec;
  azel->flags = ZEL_IN_MEMORY;
  azel->direction = read_direction;
  azel->xvec = elf_vectors[0];
  azel->target_defaulted = 1;
  return azel;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  static const bool initialised = [] {
    zel_init();
    zel_set_error_handler(quiet_handler);
    zel_target_vector = elf_vectors;
    return true;
  }();
  (void)initialised;

  // Once as stored, once with compressed sections prepared for reading.
  for (const flagword flags : {flagword{0}, ZEL_DECOMPRESS}) {
    zel *const azel = open_in_memory(data, size);
    if (azel == nullptr) return 0;
    azel->flags |= flags;
    if (zel_check_format(azel, zel_object)) {
      for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
        // Sections without contents read as zeros of any size; the bytes
        // of the others must be in the input, which the contents layer
        // checks for files on disk only.
        const zel_size_type stored =
            sec->compress_status == DECOMPRESS_SECTION_SIZED ? sec->compressed_size : sec->size;
        if ((sec->flags & CONTENTS) == 0 || sec->filepos < 0 ||
            static_cast<zel_size_type>(sec->filepos) > size ||
            stored > size - static_cast<zel_size_type>(sec->filepos))
          continue;
        zel_byte *contents = nullptr;
        if (zel_malloc_and_get_section(azel, sec, &contents)) std::free(contents);
      }
    }
    zel_close(azel);
  }
  return 0;
}
