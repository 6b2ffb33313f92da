// Recognising Native Client objects by the note that names their ABI.
#include "mandrel/nacl.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "vadeda/vadeda.h"

namespace mandrel {

Sniff_file::View Sniff_file::view(off_t start, section_size_type size) {
  const off_t file_size = file_.filesize();
  const off_t at = offset_ + start;
  if (start < 0 || at < 0 || at > file_size ||
      size > static_cast<section_size_type>(file_size - at))
    return View(nullptr);
  return View(file_.get_view(offset_, start, size, true, false));
}

void Sniff_file::error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *message = nullptr;
  const int n = vasprintf(&message, format, args);
  va_end(args);
  if (n < 0) mandrel_nomem();
  mandrel_error("%s: %s", file_.filename().c_str(), message);
  std::free(message);
}

namespace {

// Reads the section headers in one view and looks at the first note of
// each note section.  A damaged header is left to the object reader, which
// reports it once.
template <int size, bool big_endian>
bool do_recognize_nacl_file(Input_file *input_file, off_t offset, const std::string &abi) {
  typedef vadeda::Elf_sizes<size> Sizes;
  Sniff_file file(input_file, offset);
  const unsigned char *header = file.view(0, Sizes::ehdr_size).data();
  if (header == nullptr) return false;
  const vadeda::Ehdr<size, big_endian> ehdr(header);
  if (ehdr.get_e_ehsize() != Sizes::ehdr_size || ehdr.get_e_shentsize() != Sizes::shdr_size)
    return false;
  const off_t shoff = static_cast<off_t>(ehdr.get_e_shoff());
  if (shoff <= 0) return false;
  uint64_t shnum = ehdr.get_e_shnum();
  if (shnum == 0) {
    // Extended numbering: the count is the first header's size.
    const unsigned char *first = file.view(shoff, Sizes::shdr_size).data();
    if (first == nullptr) return false;
    shnum = vadeda::Shdr<size, big_endian>(first).get_sh_size();
  }
  if (shnum < 2 || shnum > static_cast<uint64_t>(input_file->file().filesize()) / Sizes::shdr_size)
    return false;
  const unsigned char *headers =
      file.view(shoff, static_cast<section_size_type>(shnum * Sizes::shdr_size)).data();
  if (headers == nullptr) return false;
  const size_t note_size = (abi.size() & ~static_cast<size_t>(3)) + 24;
  for (uint64_t i = 1; i < shnum; ++i) {
    const vadeda::Shdr<size, big_endian> shdr(headers + i * Sizes::shdr_size);
    if (shdr.get_sh_type() != vadeda::SHT_NOTE) continue;
    const uint64_t sh_size = shdr.get_sh_size();
    if (sh_size < note_size) continue;
    const unsigned char *note = file.view(static_cast<off_t>(shdr.get_sh_offset()),
                                          static_cast<section_size_type>(sh_size))
                                    .data();
    if (note == nullptr) continue;
    typedef vadeda::Swap_unaligned<32, big_endian> Word;
    if (Word::readval(note) == 5 && Word::readval(note + 4) == abi.size() + 1 &&
        Word::readval(note + 8) == 1 && std::memcmp(note + 12, "NaCl", 5) == 0 &&
        std::memcmp(note + 20, abi.c_str(), abi.size() + 1) == 0)
      return true;
  }
  return false;
}

}  // namespace

bool recognize_nacl_file(Input_file *input_file, off_t offset, int size, bool big_endian,
                         const std::string &nacl_abi_name) {
  if (size == 32)
    return big_endian ? do_recognize_nacl_file<32, true>(input_file, offset, nacl_abi_name)
                      : do_recognize_nacl_file<32, false>(input_file, offset, nacl_abi_name);
  if (size == 64)
    return big_endian ? do_recognize_nacl_file<64, true>(input_file, offset, nacl_abi_name)
                      : do_recognize_nacl_file<64, false>(input_file, offset, nacl_abi_name);
  mandrel_unreachable();
}

}  // namespace mandrel
