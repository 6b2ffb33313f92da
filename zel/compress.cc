// Compressed debugging sections: recognising the two header forms,
// decompressing on read, compressing on write, and converting the ELF
// header between classes when a compressed section is copied.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "libzel-internal.h"
#include "quill/chartab.h"
#include "zel-compress.h"

const zel_elf_compress_info *_zel_elf_compress_info = nullptr;

namespace {

// The "ZLIB" form: four letters, then the uncompressed size as 64-bit
// big-endian whatever the file's byte order.
constexpr char ZLIB_MAGIC[] = "ZLIB";
constexpr unsigned int ZLIB_MAGIC_SIZE = 4;
constexpr unsigned int ZLIB_HEADER_SIZE = 12;

// ELF compression headers.
constexpr zel_uint64_t SHF_COMPRESSED = 0x800;
constexpr unsigned int ELFCLASS32 = 1;
constexpr unsigned int ELFCOMPRESS_ZLIB = 1;
constexpr unsigned int ELF32_CHDR_SIZE = 12;
constexpr unsigned int ELF64_CHDR_SIZE = 24;
constexpr unsigned int MAX_CHDR_SIZE = ELF64_CHDR_SIZE;
// Field offsets: type, then size and alignment (class 64: after a reserved
// word).
constexpr unsigned int CHDR_TYPE = 0;
constexpr unsigned int CHDR32_SIZE = 4;
constexpr unsigned int CHDR32_ALIGN = 8;
constexpr unsigned int CHDR64_RESERVED = 4;
constexpr unsigned int CHDR64_SIZE = 8;
constexpr unsigned int CHDR64_ALIGN = 16;
constexpr unsigned int CHDR_CLASS_DIFFERENCE = ELF64_CHDR_SIZE - ELF32_CHDR_SIZE;

// Deflate never expands more than this: two one-bit codes stand for at most
// 258 bytes.  A header that claims more than its data could hold is lying.
constexpr zel_size_type ZLIB_MAX_EXPANSION = 1032;

constexpr unsigned int ALIGNMENT_POWER_LIMIT = 64;

bool is_elf(const zel *azel) {
  return _zel_elf_compress_info != nullptr && azel->xvec->flavour == zel_target_elf_flavour;
}

bool has_shf_compressed(const asection *sec) {
  return (_zel_elf_compress_info->section_flags(sec) & SHF_COMPRESSED) != 0;
}

bool is_class32(const zel *azel) { return _zel_elf_compress_info->elf_class(azel) == ELFCLASS32; }

zel_uint64_t section_alignment(const asection *sec) {
  return sec->alignment_power < ALIGNMENT_POWER_LIMIT ? zel_uint64_t{1} << sec->alignment_power : 0;
}

// Whether `uncompressed` bytes can come out of `compressed` bytes of zlib
// data.
bool plausible_expansion(zel_size_type compressed, zel_size_type uncompressed) {
  return compressed <= std::numeric_limits<zel_size_type>::max() / ZLIB_MAX_EXPANSION
             ? uncompressed <= compressed * ZLIB_MAX_EXPANSION
             : true;
}

// A section read from a file cannot hold more bytes than the file: check
// before allocating a buffer of a size that the file states.
bool fits_in_file(zel *azel, const asection *sec, zel_size_type size) {
  if (azel->direction != read_direction) return true;
  zel_size_type file_size;
  if ((azel->flags & ZEL_IN_MEMORY) != 0) {
    // The buffer is all there is.
    const auto *const memory = static_cast<const zel_in_memory *>(azel->iostream);
    if (memory == nullptr) return true;
    file_size = memory->size;
  } else {
    struct stat statbuf;
    if (azel->iovec == nullptr || azel->iovec->bstat(azel, &statbuf) != 0 ||
        statbuf.st_size <= 0 || !S_ISREG(statbuf.st_mode))
      return true;
    file_size = static_cast<zel_size_type>(statbuf.st_size);
  }
  if (sec->filepos < 0 ||
      !zel_range_fits(static_cast<zel_size_type>(sec->filepos), size, file_size)) {
    zel_set_error(zel_error_file_truncated);
    return false;
  }
  return true;
}

// A section without contents reads as zeros, so the file does not bound its
// size; a size beyond any real image's is refused rather than allocated.
constexpr zel_size_type MAX_ZERO_FILLED_SIZE = zel_size_type{1} << 30;

bool reads_as_zeros(const asection *sec) {
  return (sec->flags & CONSTRUCTOR) != 0 || (sec->flags & CONTENTS) == 0;
}

// Checks the size of a buffer for a section read from its file: the stored
// bytes must be in the file, zeros within reason.
bool plausible_section_size(zel *azel, const asection *sec, zel_size_type size) {
  if (!reads_as_zeros(sec)) return fits_in_file(azel, sec, size);
  if (size > MAX_ZERO_FILLED_SIZE) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  return true;
}

// Hands zlib the next piece of a 64-bit length through its 32-bit counter.
void feed(uInt &avail, zel_size_type &left) {
  if (avail != 0) return;
  avail = static_cast<uInt>(std::min<zel_size_type>(left, UINT_MAX));
  left -= avail;
}

// Inflates one or more concatenated zlib streams; the output must be filled
// exactly, by a stream that ends there.
bool decompress_contents(const zel_byte *compressed, zel_size_type compressed_size,
                         zel_byte *uncompressed, zel_size_type uncompressed_size) {
  z_stream strm{};
  strm.next_in = const_cast<Bytef *>(compressed);
  strm.next_out = uncompressed;
  if (inflateInit(&strm) != Z_OK) return false;

  zel_size_type in_left = compressed_size;
  zel_size_type out_left = uncompressed_size;
  int rc = Z_OK;
  bool stream_ended = false;
  while (true) {
    feed(strm.avail_in, in_left);
    feed(strm.avail_out, out_left);
    if (strm.avail_in == 0 || strm.avail_out == 0) break;
    rc = inflate(&strm, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      stream_ended = true;
      rc = inflateReset(&strm);
      if (rc != Z_OK) break;
    } else if (rc == Z_OK) {
      stream_ended = false;
    } else {
      break;
    }
  }
  const int end_rc = inflateEnd(&strm);
  return rc == Z_OK && end_rc == Z_OK && stream_ended && strm.avail_out == 0 && out_left == 0;
}

// The compression facts of `bytes`, the first bytes of a section's stored
// contents (at least the header size H, or 12 when H is 0).
struct header_facts {
  bool compressed;
  int header_size;  // -1 for an ELF header that is not valid
  zel_size_type uncompressed_size;
};

header_facts examine_header(zel *azel, asection *sec, const zel_byte *bytes) {
  const unsigned int h = zel_get_compression_header_size(azel, sec);
  header_facts facts{true, static_cast<int>(h), sec->size};
  if (h != 0) {
    if (!zel_check_compression_header(azel, bytes, sec, &facts.uncompressed_size))
      facts.header_size = -1;
    return facts;
  }
  // An uncompressed string table may happen to start with "ZLIB".
  facts.compressed =
      std::memcmp(bytes, ZLIB_MAGIC, ZLIB_MAGIC_SIZE) == 0 &&
      !(std::strcmp(sec->name, ".debug_str") == 0 && ISPRINT(bytes[ZLIB_MAGIC_SIZE]));
  if (facts.compressed) facts.uncompressed_size = zel_getb64(bytes + ZLIB_MAGIC_SIZE);
  return facts;
}

unsigned int output_header_size(zel *azel) {
  const unsigned int n = zel_get_compression_header_size(azel, nullptr);
  return n != 0 ? n : ZLIB_HEADER_SIZE;
}

// Compresses (or, where that does not pay, keeps or decompresses) the
// section's contents, given in `input_buffer` from the host allocator,
// which this takes over.  Answers the uncompressed size, 0 on failure.
zel_size_type zel_compress_section_contents(zel *azel, asection *sec, zel_byte *input_buffer) {
  const zel_size_type input_size = sec->size;
  const zel_size_type new_header_size = output_header_size(azel);

  header_facts facts{false, 0, input_size};
  const unsigned int probe = std::max(zel_get_compression_header_size(azel, sec), ZLIB_HEADER_SIZE);
  if (input_size >= probe) facts = examine_header(azel, sec, input_buffer);

  zel_byte *buffer;
  zel_size_type compressed_size;
  zel_size_type uncompressed_size = input_size;
  if (facts.compressed) {
    // A copy of a section that is compressed already: its header must be
    // sound, and the data is kept or inflated, never compressed twice.
    if (facts.header_size < 0) {
      std::free(input_buffer);
      zel_set_error(zel_error_wrong_format);
      return 0;
    }
    const zel_size_type old_header_size =
        facts.header_size != 0 ? static_cast<zel_size_type>(facts.header_size) : ZLIB_HEADER_SIZE;
    const zel_byte *const data = input_buffer + old_header_size;
    const zel_size_type data_size = input_size - old_header_size;
    uncompressed_size = facts.uncompressed_size;
    if (!plausible_expansion(data_size, uncompressed_size)) {
      std::free(input_buffer);
      zel_set_error(zel_error_wrong_format);
      return 0;
    }
    if (uncompressed_size < new_header_size + data_size) {
      buffer = static_cast<zel_byte *>(zel_alloc(azel, uncompressed_size));
      if (buffer == nullptr) {
        std::free(input_buffer);
        return 0;
      }
      if (!decompress_contents(data, data_size, buffer, uncompressed_size)) {
        zel_set_error(zel_error_bad_value);
        zel_release(azel, buffer);
        std::free(input_buffer);
        return 0;
      }
      std::free(input_buffer);
      sec->size = uncompressed_size;
      sec->contents = buffer;
      sec->compress_status = COMPRESS_SECTION_DONE;
      return uncompressed_size;
    }
    buffer = static_cast<zel_byte *>(zel_zalloc(azel, new_header_size + data_size));
    if (buffer == nullptr) {
      std::free(input_buffer);
      return 0;
    }
    sec->size = uncompressed_size;
    zel_update_compression_header(azel, buffer, sec);
    std::memmove(buffer + new_header_size, data, data_size);
    compressed_size = data_size;
  } else {
    uLongf bound = compressBound(input_size);
    buffer = static_cast<zel_byte *>(zel_zalloc(azel, new_header_size + bound));
    if (buffer == nullptr) {
      std::free(input_buffer);
      return 0;
    }
    if (compress(buffer + new_header_size, &bound, input_buffer, input_size) != Z_OK) {
      zel_set_error(zel_error_bad_value);
      zel_release(azel, buffer);
      std::free(input_buffer);
      return 0;
    }
    compressed_size = bound;
    if (new_header_size + compressed_size >= input_size) {
      // Not worth it: the contents stay as they were, in the file's arena
      // (the compression buffer is at least that large).
      std::memcpy(buffer, input_buffer, input_size);
      std::free(input_buffer);
      sec->contents = buffer;
      sec->compress_status = COMPRESS_SECTION_NONE;
      return input_size;
    }
    zel_update_compression_header(azel, buffer, sec);
  }

  std::free(input_buffer);
  sec->contents = buffer;
  sec->size = new_header_size + compressed_size;
  sec->compress_status = COMPRESS_SECTION_DONE;
  return uncompressed_size;
}

// The size that bounds reads of the section.
zel_size_type full_size(const zel *azel, const asection *sec) {
  if (azel->direction == write_direction) return sec->size;
  return sec->rawsize != 0 ? sec->rawsize : sec->size;
}

// Reads `size` stored bytes of a compressed section as they are on file.
bool read_compressed(zel *azel, asection *sec, zel_byte *buffer, zel_size_type size) {
  const zel_size_type saved_rawsize = sec->rawsize;
  const zel_size_type saved_size = sec->size;
  const unsigned int saved_status = sec->compress_status;
  sec->rawsize = 0;
  sec->size = size;
  sec->compress_status = COMPRESS_SECTION_NONE;
  const bool ok = zel_get_section_contents(azel, sec, buffer, 0, size);
  sec->rawsize = saved_rawsize;
  sec->size = saved_size;
  sec->compress_status = saved_status;
  return ok;
}

}  // namespace

unsigned int zel_get_compression_header_size(zel *azel, asection *sec) {
  if (!is_elf(azel)) return 0;
  const bool compressed =
      sec != nullptr ? has_shf_compressed(sec) : (azel->flags & ZEL_COMPRESS_GABI) != 0;
  if (!compressed) return 0;
  return is_class32(azel) ? ELF32_CHDR_SIZE : ELF64_CHDR_SIZE;
}

bool zel_is_section_compressed_with_header(zel *azel, asection *sec, int *compression_header_size_p,
                                           zel_size_type *uncompressed_size_p) {
  const unsigned int h = zel_get_compression_header_size(azel, sec);
  if (h > MAX_CHDR_SIZE) zel_abort();
  zel_byte header[MAX_CHDR_SIZE];

  const unsigned int saved_status = sec->compress_status;
  sec->compress_status = COMPRESS_SECTION_NONE;
  const bool read = zel_get_section_contents(azel, sec, header, 0, h != 0 ? h : ZLIB_HEADER_SIZE);
  sec->compress_status = saved_status;

  *uncompressed_size_p = sec->size;
  *compression_header_size_p = static_cast<int>(h);
  if (!read) return false;
  const header_facts facts = examine_header(azel, sec, header);
  *uncompressed_size_p = facts.uncompressed_size;
  *compression_header_size_p = facts.header_size;
  return facts.compressed;
}

bool zel_is_section_compressed(zel *azel, asection *sec) {
  int header_size;
  zel_size_type uncompressed_size;
  return zel_is_section_compressed_with_header(azel, sec, &header_size, &uncompressed_size) &&
         header_size >= 0 && uncompressed_size != 0;
}

namespace {

// A valid ELF compression header's uncompressed size and alignment.  The
// header's alignment is that of the uncompressed data; producers may align
// the compressed section differently (for the header itself), so it need
// not match the section's.
bool read_compression_header(zel *azel, const zel_byte *contents, asection *sec,
                             zel_size_type *uncompressed_size, zel_uint64_t *alignment) {
  if (!is_elf(azel) || !has_shf_compressed(sec)) return false;
  const zel_target *const t = azel->xvec;
  const zel_uint64_t type = t->zel_h_getx32(contents + CHDR_TYPE);
  zel_uint64_t size;
  zel_uint64_t align;
  if (is_class32(azel)) {
    size = t->zel_h_getx32(contents + CHDR32_SIZE);
    align = t->zel_h_getx32(contents + CHDR32_ALIGN);
  } else {
    size = t->zel_h_getx64(contents + CHDR64_SIZE);
    align = t->zel_h_getx64(contents + CHDR64_ALIGN);
  }
  const bool power_of_two = align != 0 && (align & (align - 1)) == 0;
  if (type != ELFCOMPRESS_ZLIB || !power_of_two) return false;
  *uncompressed_size = size;
  *alignment = align;
  return true;
}

}  // namespace

bool zel_check_compression_header(zel *azel, const zel_byte *contents, asection *sec,
                                  zel_size_type *uncompressed_size) {
  zel_uint64_t alignment;
  return read_compression_header(azel, contents, sec, uncompressed_size, &alignment);
}

void zel_update_compression_header(zel *azel, zel_byte *contents, asection *sec) {
  if ((azel->flags & ZEL_COMPRESS) == 0) zel_abort();
  if (!is_elf(azel)) return;
  const zel_elf_compress_info *const elf = _zel_elf_compress_info;
  const zel_uint64_t flags = elf->section_flags(sec);
  if ((azel->flags & ZEL_COMPRESS_GABI) == 0) {
    elf->set_section_flags(sec, flags & ~SHF_COMPRESSED);
    std::memcpy(contents, ZLIB_MAGIC, ZLIB_MAGIC_SIZE);
    zel_putb64(sec->size, contents + ZLIB_MAGIC_SIZE);
    return;
  }
  elf->set_section_flags(sec, flags | SHF_COMPRESSED);
  const zel_target *const t = azel->xvec;
  t->zel_h_putx32(ELFCOMPRESS_ZLIB, contents + CHDR_TYPE);
  if (is_class32(azel)) {
    t->zel_h_putx32(sec->size, contents + CHDR32_SIZE);
    t->zel_h_putx32(section_alignment(sec), contents + CHDR32_ALIGN);
  } else {
    t->zel_h_putx32(0, contents + CHDR64_RESERVED);
    t->zel_h_putx64(sec->size, contents + CHDR64_SIZE);
    t->zel_h_putx64(section_alignment(sec), contents + CHDR64_ALIGN);
  }
}

void zel_report_decompress_damage(zel *azel, const char *name) {
  if (azel->compress_damage_said) return;
  azel->compress_damage_said = 1;
  _zel_error_handler("%B: unable to initialize decompress status for section %s", azel, name);
}

bool zel_init_section_decompress_status(zel *azel, asection *sec) {
  const unsigned int h = zel_get_compression_header_size(azel, sec);
  const unsigned int header_size = h != 0 ? h : ZLIB_HEADER_SIZE;
  zel_byte header[MAX_CHDR_SIZE];
  if (sec->rawsize != 0 || sec->contents != nullptr ||
      sec->compress_status != COMPRESS_SECTION_NONE ||
      !zel_get_section_contents(azel, sec, header, 0, header_size)) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  zel_size_type uncompressed_size;
  unsigned int data_alignment_power;
  if (h == 0) {
    if (std::memcmp(header, ZLIB_MAGIC, ZLIB_MAGIC_SIZE) != 0) {
      zel_set_error(zel_error_wrong_format);
      return false;
    }
    uncompressed_size = zel_getb64(header + ZLIB_MAGIC_SIZE);
    data_alignment_power = sec->alignment_power;
  } else {
    zel_uint64_t alignment;
    if (!read_compression_header(azel, header, sec, &uncompressed_size, &alignment)) {
      zel_set_error(zel_error_wrong_format);
      return false;
    }
    data_alignment_power = zel_log2(alignment);
  }
  // Later reads allocate the uncompressed size: refuse a size that the
  // compressed bytes could never expand to.
  if (!plausible_expansion(sec->size - header_size, uncompressed_size)) {
    zel_set_error(zel_error_wrong_format);
    return false;
  }
  sec->compressed_size = sec->size;
  sec->size = uncompressed_size;
  // Decompressed, the section has its data's alignment.
  sec->alignment_power = data_alignment_power;
  sec->compress_status = DECOMPRESS_SECTION_SIZED;
  return true;
}

bool zel_init_section_compress_status(zel *azel, asection *sec) {
  if (azel->direction != read_direction || sec->size == 0 || sec->rawsize != 0 ||
      sec->contents != nullptr || sec->compress_status != COMPRESS_SECTION_NONE) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (!fits_in_file(azel, sec, sec->size)) return false;
  zel_byte *const buffer = static_cast<zel_byte *>(zel_malloc(sec->size));
  if (buffer == nullptr) return false;
  if (!zel_get_section_contents(azel, sec, buffer, 0, sec->size)) {
    std::free(buffer);
    return false;
  }
  return zel_compress_section_contents(azel, sec, buffer) != 0;
}

bool zel_compress_section(zel *azel, asection *sec, zel_byte *uncompressed_buffer) {
  if (azel->direction != write_direction || sec->size == 0 || uncompressed_buffer == nullptr ||
      sec->contents != nullptr || sec->compressed_size != 0 ||
      sec->compress_status != COMPRESS_SECTION_NONE) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  return zel_compress_section_contents(azel, sec, uncompressed_buffer) != 0;
}

bool zel_get_full_section_contents(zel *azel, asection *sec, zel_byte **ptr) {
  const zel_size_type size = full_size(azel, sec);
  if (size == 0) {
    *ptr = nullptr;
    return true;
  }
  zel_byte *p = *ptr;
  switch (sec->compress_status) {
    case COMPRESS_SECTION_NONE:
      if (p == nullptr) {
        if (!plausible_section_size(azel, sec, size)) return false;
        p = static_cast<zel_byte *>(zel_malloc(size));
        if (p == nullptr) return false;
      }
      if (!zel_get_section_contents(azel, sec, p, 0, size)) {
        if (*ptr != p) std::free(p);
        return false;
      }
      *ptr = p;
      return true;

    case DECOMPRESS_SECTION_SIZED: {
      const unsigned int h = zel_get_compression_header_size(azel, sec);
      const zel_size_type header_size = h != 0 ? h : ZLIB_HEADER_SIZE;
      // Check the sizes before allocating anything by them.
      if (sec->compressed_size < header_size ||
          !plausible_expansion(sec->compressed_size - header_size, size)) {
        zel_set_error(zel_error_bad_value);
        return false;
      }
      if (!fits_in_file(azel, sec, sec->compressed_size)) return false;
      zel_byte *const compressed = static_cast<zel_byte *>(zel_malloc(sec->compressed_size));
      if (compressed == nullptr) return false;
      if (!read_compressed(azel, sec, compressed, sec->compressed_size)) {
        std::free(compressed);
        return false;
      }
      if (p == nullptr) {
        p = static_cast<zel_byte *>(zel_malloc(size));
        if (p == nullptr) {
          std::free(compressed);
          return false;
        }
      }
      if (!decompress_contents(compressed + header_size, sec->compressed_size - header_size, p,
                               size)) {
        zel_set_error(zel_error_bad_value);
        if (*ptr != p) std::free(p);
        std::free(compressed);
        return false;
      }
      std::free(compressed);
      *ptr = p;
      return true;
    }

    case COMPRESS_SECTION_DONE:
      if (sec->contents == nullptr) {
        zel_set_error(zel_error_invalid_operation);
        return false;
      }
      if (p == nullptr) {
        p = static_cast<zel_byte *>(zel_malloc(size));
        if (p == nullptr) return false;
      }
      if (p != sec->contents) std::memcpy(p, sec->contents, size);
      *ptr = p;
      return true;

    default:
      zel_abort();
  }
}

void zel_cache_section_contents(asection *sec, void *contents) {
  if (sec->compress_status == DECOMPRESS_SECTION_SIZED)
    sec->compress_status = COMPRESS_SECTION_DONE;
  sec->contents = static_cast<zel_byte *>(contents);
  sec->flags |= IN_MEMORY;
}

namespace {

// Whether a compressed section's ELF header changes size on its way from
// `izel` to `ozel`.
bool header_converts(zel *izel, asection *isec, zel *ozel) {
  if ((izel->flags & ZEL_DECOMPRESS) != 0 || !is_elf(izel) || !is_elf(ozel)) return false;
  if (_zel_elf_compress_info->elf_class(izel) == _zel_elf_compress_info->elf_class(ozel))
    return false;
  return zel_get_compression_header_size(izel, isec) != 0;
}

}  // namespace

zel_size_type zel_convert_section_size(zel *izel, asection *isec, zel *ozel, zel_size_type size) {
  if (!header_converts(izel, isec, ozel)) return size;
  if (is_class32(izel)) return size + CHDR_CLASS_DIFFERENCE;
  return size >= ELF64_CHDR_SIZE ? size - CHDR_CLASS_DIFFERENCE : size;
}

bool zel_convert_section_contents(zel *izel, asection *isec, zel *ozel, zel_byte **ptr,
                                  zel_size_type *ptr_size) {
  if (!header_converts(izel, isec, ozel)) return true;
  const zel_target *const in = izel->xvec;
  const zel_target *const out = ozel->xvec;
  const zel_size_type old_size = *ptr_size;
  zel_byte *contents = *ptr;

  if (is_class32(izel)) {
    if (old_size < ELF32_CHDR_SIZE) {
      zel_set_error(zel_error_bad_value);
      return false;
    }
    const zel_vma size = in->zel_h_getx32(contents + CHDR32_SIZE);
    const zel_vma alignment = in->zel_h_getx32(contents + CHDR32_ALIGN);
    const zel_size_type new_size = old_size + CHDR_CLASS_DIFFERENCE;
    zel_byte *const grown = static_cast<zel_byte *>(zel_malloc(new_size));
    if (grown == nullptr) return false;
    std::memcpy(grown + ELF64_CHDR_SIZE, contents + ELF32_CHDR_SIZE, old_size - ELF32_CHDR_SIZE);
    out->zel_h_putx32(ELFCOMPRESS_ZLIB, grown + CHDR_TYPE);
    out->zel_h_putx32(0, grown + CHDR64_RESERVED);
    out->zel_h_putx64(size, grown + CHDR64_SIZE);
    out->zel_h_putx64(alignment, grown + CHDR64_ALIGN);
    std::free(contents);
    *ptr = grown;
    *ptr_size = new_size;
    return true;
  }

  if (old_size < ELF64_CHDR_SIZE) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  const zel_uint64_t size = in->zel_h_getx64(contents + CHDR64_SIZE);
  const zel_uint64_t alignment = in->zel_h_getx64(contents + CHDR64_ALIGN);
  out->zel_h_putx32(ELFCOMPRESS_ZLIB, contents + CHDR_TYPE);
  out->zel_h_putx32(size, contents + CHDR32_SIZE);
  out->zel_h_putx32(alignment, contents + CHDR32_ALIGN);
  std::memmove(contents + ELF32_CHDR_SIZE, contents + ELF64_CHDR_SIZE, old_size - ELF64_CHDR_SIZE);
  *ptr_size = old_size - CHDR_CLASS_DIFFERENCE;
  return true;
}

bool zel_malloc_and_get_section(zel *azel, asection *sec, zel_byte **buf) {
  *buf = nullptr;
  return zel_get_full_section_contents(azel, sec, buf);
}
