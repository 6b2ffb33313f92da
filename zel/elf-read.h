// Bounded reading of ELF file pieces: every offset and size that a header
// gives is checked against the size of the file (or archive member) before
// anything is allocated or read.
#ifndef ZEL_ELF_READ_H
#define ZEL_ELF_READ_H

#include <cstdlib>

#include "elf-zel-more.h"
#include "elf-internal.h"

// True when [offset, offset + size) lies inside the file; otherwise the
// error code becomes `zel_error_file_truncated`.
inline bool elf_range_in_file(zel *azel, zel_size_type offset, zel_size_type size) {
  if (zel_range_fits(offset, size, _zel_elf_file_size(azel))) return true;
  zel_set_error(zel_error_file_truncated);
  return false;
}

// count * size without wrapping; false (with `zel_error_file_too_big`) when
// it would.
inline bool elf_mul_size(zel_size_type count, zel_size_type size, zel_size_type *result) {
  if (__builtin_mul_overflow(count, size, result)) {
    zel_set_error(zel_error_file_too_big);
    return false;
  }
  return true;
}

// Reads `size` bytes at `offset` into `buf`.
inline bool elf_read_at(zel *azel, zel_size_type offset, zel_size_type size, void *buf) {
  if (!elf_range_in_file(azel, offset, size)) return false;
  if (zel_seek(azel, static_cast<file_ptr>(offset), SEEK_SET) != 0) return false;
  if (zel_bread(buf, size, azel) != size) {
    if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_file_truncated);
    return false;
  }
  return true;
}

// Reads `size` bytes at `offset` into a new buffer of `size` + `extra`
// bytes (the extra bytes zeroed) that the caller frees; null on failure.
inline zel_byte *elf_read_block(zel *azel, zel_size_type offset, zel_size_type size,
                                zel_size_type extra = 0) {
  if (!elf_range_in_file(azel, offset, size)) return nullptr;
  auto *const buf = static_cast<zel_byte *>(zel_malloc(size + extra == 0 ? 1 : size + extra));
  if (buf == nullptr) return nullptr;
  if (!elf_read_at(azel, offset, size, buf)) {
    std::free(buf);
    return nullptr;
  }
  for (zel_size_type i = 0; i < extra; ++i) buf[size + i] = 0;
  return buf;
}

// The `size` bytes at `offset`: where they lie when the file is mapped,
// else read into a new buffer left in `*allocated` for the caller to free
// (null there otherwise); null on failure.
inline const zel_byte *elf_mapped_or_read(zel *azel, zel_size_type offset, zel_size_type size,
                                          zel_byte **allocated) {
  *allocated = nullptr;
  if (!elf_range_in_file(azel, offset, size)) return nullptr;
  if (const zel_byte *const lying = _zel_mapped_bytes(azel, offset, size)) return lying;
  *allocated = elf_read_block(azel, offset, size);
  return *allocated;
}

// Frees a buffer of `elf_read_block` (or the host's allocator) on scope exit.
struct elf_free_on_exit {
  void *p;
  ~elf_free_on_exit() { std::free(p); }
};

// Hands one note of a core file to the handler of its owner.
bool _zel_elfcore_grok_note_by_owner(zel *azel, Elf_Internal_Note *note);

#endif
