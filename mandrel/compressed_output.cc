// The section's input is gathered into its post-processing buffer and
// deflated behind the header once all of it is in; the size and, for the
// renaming encoding, the name are known only then.
#include "mandrel/compressed_output.h"

#include <zlib.h>

#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/layout.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/reduced_debug_output.h"
#include "mandrel/target.h"

namespace mandrel {

namespace {

void put_word(unsigned char *p, int bytes, uint64_t v, bool big_endian) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (big_endian ? bytes - 1 - i : i);
    p[i] = static_cast<unsigned char>(v >> shift);
  }
}

}  // namespace

void Output_compressed_section::set_final_data_size() {
  const off_t uncompressed_size = current_data_size_for_child();
  write_to_postprocessing_buffer();
  const unsigned char *buffer = postprocessing_buffer();

  const char *encoding = options_->compress_debug_sections();
  const bool gnu = std::strcmp(encoding, "zlib-gnu") == 0;
  const bool gabi = std::strcmp(encoding, "zlib") == 0 || std::strcmp(encoding, "zlib-gabi") == 0;
  const int elfsize = parameters->target().get_size();
  size_t header_size = 0;
  if (gnu)
    header_size = 12;
  else if (gabi && elfsize == 32)
    header_size = 12;
  else if (gabi && elfsize == 64)
    header_size = 24;
  else if (gabi)
    mandrel_unreachable();

  bool ok = header_size != 0;
  uLongf compressed_size = 0;
  if (ok) {
    const uint64_t size = static_cast<uint64_t>(uncompressed_size);
    const uint64_t bound = size + size / 1000 + 128;
    // Not cleared: deflate writes the bytes that are kept, so the pages
    // of the rest of the bound are never touched.
    data_.reset(new unsigned char[header_size + bound]);
    compressed_size = static_cast<uLongf>(bound);
    const int level = options_->optimize() > 0 ? 9 : 1;
    ok = compress2(data_.get() + header_size, &compressed_size, buffer,
                   static_cast<uLong>(size), level) == Z_OK;
  }
  if (!ok) {
    data_.reset();
    mandrel_warning("not compressing section data: zlib error");
    set_data_size(uncompressed_size);
    return;
  }
  data_size_ = header_size + compressed_size;
  compressed_ = true;
  const bool big_endian = parameters->target().is_big_endian();
  unsigned char *h = data_.get();
  if (gnu) {
    std::memcpy(h, "ZLIB", 4);
    put_word(h + 4, 8, static_cast<uint64_t>(uncompressed_size), true);
    mandrel_assert((flags() & vadeda::SHF_ALLOC) == 0 && !is_data_size_valid());
    new_section_name_ = std::string(".z") + (name() + 1);
    set_name(new_section_name_.c_str());
  } else {
    const int word = elfsize / 8;
    put_word(h, 4, vadeda::ELFCOMPRESS_ZLIB, big_endian);
    if (elfsize == 64) put_word(h + 4, 4, 0, big_endian);
    const int at = elfsize == 64 ? 8 : 4;
    put_word(h + at, word, static_cast<uint64_t>(uncompressed_size), big_endian);
    put_word(h + at + word, word, addralign(), big_endian);
    set_flags(flags() | vadeda::SHF_COMPRESSED);
  }
  set_data_size(static_cast<off_t>(data_size_));
}

void Output_compressed_section::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t size = data_size();
  if (size == 0) return;
  of->write(off, compressed_ ? data_.get() : postprocessing_buffer(), static_cast<size_t>(size));
}

bool zlib_decompress(const unsigned char *in, uint64_t in_size, unsigned char *out,
                     uint64_t out_size) {
  // zlib counts in 32-bit units; larger sections are beyond what it takes
  // in one call, and no section of ours comes near.
  if (in_size > UINT32_MAX || out_size > UINT32_MAX) return false;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  z.next_in = const_cast<Bytef *>(in);
  z.avail_in = static_cast<uInt>(in_size);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(out_size);
  if (inflateInit(&z) != Z_OK) return false;
  bool ok = true;
  while (z.avail_in > 0) {
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || inflateReset(&z) != Z_OK) {
      ok = false;
      break;
    }
  }
  if (inflateEnd(&z) != Z_OK) ok = false;
  return ok && z.avail_out == 0;
}

uint64_t get_uncompressed_size(const unsigned char *p, uint64_t size) {
  if (size < 12 || std::memcmp(p, "ZLIB", 4) != 0) return -1ULL;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[4 + i];
  return v;
}

Output_section *Layout::make_debug_output_section(const char *name, vadeda::Elf_Word type,
                                                  vadeda::Elf_Xword flags) {
  const General_options &options = parameters->options();
  // Compression takes precedence over the reduction.
  if (std::strcmp(options.compress_debug_sections(), "none") != 0) {
    if (std::strncmp(name, ".debug", 6) == 0)
      return new Output_compressed_section(&options, name, type, flags);
    return nullptr;
  }
  // The relocations kept in a relocatable output name offsets of the
  // whole units; such an output keeps them whole.
  if (!options.rovaz_debug_non_line() || options.relocatable()) return nullptr;
  if (std::strcmp(name, ".debug_abbrev") == 0) {
    debug_abbrev_ = new Output_reduced_debug_abbrev_section(name, type, flags);
    if (debug_info_ != nullptr) {
      debug_info_->set_abbrev_section(debug_abbrev_);
      debug_abbrev_->set_info_section(debug_info_);
    }
    return debug_abbrev_;
  }
  if (std::strcmp(name, ".debug_info") == 0) {
    debug_info_ = new Output_reduced_debug_info_section(name, type, flags);
    if (debug_abbrev_ != nullptr) {
      debug_info_->set_abbrev_section(debug_abbrev_);
      debug_abbrev_->set_info_section(debug_info_);
    }
    return debug_info_;
  }
  return nullptr;
}

}  // namespace mandrel
