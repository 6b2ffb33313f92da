// Recognising an ELF header, reading string tables, and the section-header
// reader of one ELF file over a file accessor.
#ifndef VADEDA_FILE_H
#define VADEDA_FILE_H

#include <cstdio>
#include <cstring>
#include <string>

#include "vadeda/vadeda.h"
#include "vadeda/vadeda_swap.h"

namespace vadeda {

class Elf_recognizer {
 public:
  static const int max_header_size = 64;

  static bool is_elf_file(const unsigned char *buf, int size) {
    return size >= 4 && buf[EI_MAG0] == ELFMAG0 && buf[EI_MAG1] == ELFMAG1 &&
           buf[EI_MAG2] == ELFMAG2 && buf[EI_MAG3] == ELFMAG3;
  }

  // Whether the header is usable; the class and byte order, or the reason.
  static bool is_valid_header(const unsigned char *buf, int size, int *psize, bool *pbig_endian,
                              std::string *error) {
    char msg[256];
    if (size < EI_NIDENT) {
      *error = "ELF file too short";
      return false;
    }
    const int v = buf[EI_VERSION];
    if (v != EV_CURRENT) {
      if (v == EV_NONE)
        *error = "invalid ELF version 0";
      else {
        std::snprintf(msg, sizeof msg, "unsupported ELF version %d", v);
        *error = msg;
      }
      return false;
    }
    const int c = buf[EI_CLASS];
    if (c == ELFCLASSNONE) {
      *error = "invalid ELF class 0";
      return false;
    }
    if (c != ELFCLASS32 && c != ELFCLASS64) {
      std::snprintf(msg, sizeof msg, "unsupported ELF class %d", c);
      *error = msg;
      return false;
    }
    const int d = buf[EI_DATA];
    if (d == ELFDATANONE) {
      *error = "invalid ELF data encoding";
      return false;
    }
    if (d != ELFDATA2LSB && d != ELFDATA2MSB) {
      std::snprintf(msg, sizeof msg, "unsupported ELF data encoding %d", d);
      *error = msg;
      return false;
    }
    *pbig_endian = d == ELFDATA2MSB;
    if (c == ELFCLASS32) {
      if (size < Elf_sizes<32>::ehdr_size) {
        *error = "ELF file too short";
        return false;
      }
      *psize = 32;
    } else {
      if (size < Elf_sizes<64>::ehdr_size) {
        *error = "ELF file too short";
        return false;
      }
      *psize = 64;
    }
    return true;
  }
};

// A string table over a buffer it does not own; an unterminated tail is
// never handed out.
class Elf_strtab {
 public:
  Elf_strtab(const unsigned char *p, size_t size) : base_(p), usable_size_(size) {
    while (usable_size_ > 0 && base_[usable_size_ - 1] != '\0') --usable_size_;
  }
  bool get_c_string(size_t offset, const char **cstring) const {
    if (offset >= usable_size_) return false;
    *cstring = reinterpret_cast<const char *>(base_) + offset;
    return true;
  }

 private:
  const unsigned char *base_;
  size_t usable_size_;
};

// The section headers of one ELF file, read through the accessor File.
template <int size, bool big_endian, typename File>
class Elf_file {
  typedef Elf_sizes<size> Sizes;
  typedef Shdr<size, big_endian> Shdr_view;

 public:
  typedef typename File::Location Location;
  typedef typename File::View View;

  explicit Elf_file(File *file) : file_(file) {
    View v(file->view(file_header_offset, Sizes::ehdr_size));
    construct(file, Ehdr<size, big_endian>(v.data()));
  }
  Elf_file(File *file, const Ehdr<size, big_endian> &ehdr) : file_(file) { construct(file, ehdr); }

  unsigned int shnum() {
    initialize_shnum();
    return shnum_;
  }
  unsigned int shnum() const {
    if (shnum_ == 0 && shoff_ != 0)
      file_->error("ELF file has not been initialized yet (internal error)");
    return shnum_;
  }
  unsigned int shstrndx() {
    initialize_shnum();
    return shstrndx_;
  }
  int large_shndx_offset() {
    initialize_shnum();
    return large_shndx_offset_;
  }
  off_t shoff() const { return shoff_; }

  // The offset of the header of section shndx; the product is taken in 64
  // bits so that a large index cannot wrap it.
  off_t section_header_offset(unsigned int shndx) const {
    if (shndx >= shnum())
      file_->error("section_header_offset: bad shndx %u >= %u", shndx, shnum());
    return shoff_ + static_cast<off_t>(shndx) * Sizes::shdr_size;
  }

  std::string section_name(unsigned int shndx) const {
    if (shndx >= shnum()) {
      file_->error("section_name: bad shndx %u >= %u", shndx, shnum());
      return "";
    }
    unsigned int sh_name;
    {
      View v(file_->view(section_header_offset(shndx), Sizes::shdr_size));
      sh_name = Shdr_view(v.data()).get_sh_name();
    }
    if (shstrndx_ >= shnum_) return "";
    if (!names_known_) {
      View v(file_->view(section_header_offset(shstrndx_), Sizes::shdr_size));
      Shdr_view names(v.data());
      names_offset_ = names.get_sh_offset();
      names_size_ = names.get_sh_size();
      names_known_ = true;
    }
    const off_t names_offset = names_offset_;
    const uint64_t names_size = names_size_;
    if (sh_name >= names_size) {
      file_->error("bad section name offset for section %u: %u", shndx, sh_name);
      return "";
    }
    View v(file_->view(names_offset, names_size));
    const char *p = reinterpret_cast<const char *>(v.data());
    const void *nul = std::memchr(p + sh_name, '\0', names_size - sh_name);
    if (nul == nullptr) {
      file_->error("missing null terminator for name of section %u", shndx);
      return "";
    }
    return std::string(p + sh_name, static_cast<const char *>(nul) - (p + sh_name));
  }

  Location section_contents(unsigned int shndx) {
    if (!check_shndx("section_contents: bad shndx %u >= %u", shndx)) return Location(0, 0);
    View v(file_->view(section_header_offset(shndx), Sizes::shdr_size));
    Shdr_view s(v.data());
    return Location(s.get_sh_offset(), s.get_sh_size());
  }

#define VADEDA_SECTION_FIELD(accessor, field)                                      \
  auto accessor(unsigned int shndx) -> decltype(Shdr_view(nullptr).field()) {      \
    if (!check_shndx(#accessor ": bad shndx %u >= %u", shndx)) return 0;           \
    View v(file_->view(section_header_offset(shndx), Sizes::shdr_size));           \
    return Shdr_view(v.data()).field();                                            \
  }
  VADEDA_SECTION_FIELD(section_size, get_sh_size)
  VADEDA_SECTION_FIELD(section_flags, get_sh_flags)
  VADEDA_SECTION_FIELD(section_addr, get_sh_addr)
  VADEDA_SECTION_FIELD(section_type, get_sh_type)
  VADEDA_SECTION_FIELD(section_link, get_sh_link)
  VADEDA_SECTION_FIELD(section_info, get_sh_info)
  VADEDA_SECTION_FIELD(section_addralign, get_sh_addralign)
  VADEDA_SECTION_FIELD(section_entsize, get_sh_entsize)
#undef VADEDA_SECTION_FIELD

  unsigned int find_section_by_type(unsigned int type) {
    const unsigned int count = shnum();
    if (count == 0) return SHN_UNDEF;
    View v(file_->view(shoff_, static_cast<off_t>(count) * Sizes::shdr_size));
    for (unsigned int i = 0; i < count; ++i)
      if (Shdr_view(v.data() + static_cast<size_t>(i) * Sizes::shdr_size).get_sh_type() == type)
        return i;
    return SHN_UNDEF;
  }

 private:
  void construct(File *file, const Ehdr<size, big_endian> &ehdr) {
    file_ = file;
    shoff_ = ehdr.get_e_shoff();
    shnum_ = ehdr.get_e_shnum();
    shstrndx_ = ehdr.get_e_shstrndx();
    large_shndx_offset_ = 0;
    if (ehdr.get_e_ehsize() != Sizes::ehdr_size)
      file->error("bad e_ehsize (%d != %d)", ehdr.get_e_ehsize(), Sizes::ehdr_size);
    if (ehdr.get_e_shentsize() != Sizes::shdr_size)
      file->error("bad e_shentsize (%d != %d)", ehdr.get_e_shentsize(), Sizes::shdr_size);
  }

  void initialize_shnum() {
    if ((shnum_ != 0 && shstrndx_ != SHN_XINDEX) || shoff_ == 0) return;
    View v(file_->view(shoff_, Sizes::shdr_size));
    Shdr_view s0(v.data());
    if (shnum_ == 0) shnum_ = static_cast<unsigned int>(s0.get_sh_size());
    if (shstrndx_ == SHN_XINDEX) {
      shstrndx_ = s0.get_sh_link();
      if (shstrndx_ >= shnum_) {
        if (shstrndx_ >= SHN_LORESERVE + 0x100) {
          large_shndx_offset_ = -0x100;
          shstrndx_ -= 0x100;
        }
        if (shstrndx_ >= shnum_) file_->error("bad shstrndx: %u >= %u", shstrndx_, shnum_);
      }
    }
  }

  // After a bad index nothing more is read for it; the message is the
  // accessor's own, with the index and the count.
  bool check_shndx(const char *message, unsigned int shndx) {
    if (shndx < shnum()) return true;
    file_->error(message, shndx, shnum());
    return false;
  }

  File *file_;
  off_t shoff_ = 0;
  unsigned int shnum_ = 0;
  unsigned int shstrndx_ = 0;
  int large_shndx_offset_ = 0;
  // Where the section names are, read once: a script's rules ask for the
  // name of every input section.
  mutable off_t names_offset_ = 0;
  mutable uint64_t names_size_ = 0;
  mutable bool names_known_ = false;
};

// Walks a SHT_GNU_verneed section of size bytes that names count files
// (its sh_info): need(vn_file, vna_other, vna_name) for each version each
// file needs, in order, returning an error text or "" to go on.  The
// result is the first error (a record that does not fit, or need's), or ""
// when every record was read.
template <bool big_endian, typename Need>
std::string walk_verneed(const unsigned char *p, uint64_t size, unsigned int count, Need need) {
  typedef Swap_unaligned<16, big_endian> S16;
  typedef Swap_unaligned<32, big_endian> S32;
  // Verneed: vn_version, vn_cnt (16 bits), vn_file, vn_aux, vn_next;
  // Vernaux: vna_hash, vna_flags, vna_other (16 bits), vna_name, vna_next.
  const uint64_t verneed_size = 16, vernaux_size = 16;
  char msg[96];
  auto fail = [&msg](const char *format, unsigned int value) {
    std::snprintf(msg, sizeof msg, format, value);
    return std::string(msg);
  };
  uint64_t base = 0;
  for (unsigned int i = 0; i < count; ++i) {
    if (base + verneed_size > size)
      return fail("verneed record %u runs past the end of the section", i);
    const unsigned char *pn = p + base;
    const unsigned int vn_version = S16::readval(pn);
    if (vn_version != VER_NEED_CURRENT) return fail("unexpected verneed version %u", vn_version);
    const unsigned int vn_cnt = S16::readval(pn + 2);
    const uint32_t vn_file = S32::readval(pn + 4);
    const uint32_t vn_aux = S32::readval(pn + 8);
    if (base + vn_aux >= size) return fail("verneed vn_aux field out of range: %u", vn_aux);
    uint64_t aux = base + vn_aux;
    for (unsigned int j = 0; j < vn_cnt; ++j) {
      if (aux + vernaux_size > size)
        return fail("vernaux record %u runs past the end of the section", j);
      const unsigned char *pa = p + aux;
      const std::string why = need(vn_file, S16::readval(pa + 6), S32::readval(pa + 8));
      if (!why.empty()) return why;
      const uint32_t vna_next = S32::readval(pa + 12);
      if (j + 1 == vn_cnt) break;
      if (vna_next == 0 || aux + vna_next >= size)
        return fail("verneed vna_next field out of range: %u", vna_next);
      aux += vna_next;
    }
    const uint32_t vn_next = S32::readval(pn + 12);
    if (i + 1 == count) break;
    if (vn_next == 0 || base + vn_next >= size)
      return fail("verneed vn_next field out of range: %u", vn_next);
    base += vn_next;
  }
  return "";
}

}  // namespace vadeda

#endif
