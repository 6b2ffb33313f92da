// Raw binary inputs as ELF relocatable objects.
#include "mandrel/binary.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/stringpool.h"
#include "mandrel/workqueue.h"
#include "quill/chartab.h"
#include "vadeda/vadeda_swap.h"

namespace mandrel {

Binary_to_elf::Binary_to_elf(vadeda::EM machine, int size, bool big_endian,
                             const std::string &filename)
    : elf_machine_(machine), size_(size), big_endian_(big_endian), filename_(filename) {}

Binary_to_elf::~Binary_to_elf() { delete[] data_; }

std::string Binary_to_elf::symbol_prefix(const std::string &path) {
  std::string prefix = "_binary_";
  prefix.reserve(prefix.size() + path.size());
  for (char c : path) prefix += ISALNUM(c) ? c : '_';
  return prefix;
}

bool Binary_to_elf::convert(const Task *task) {
  if (size_ == 32) return big_endian_ ? sized_convert<32, true>(task) : sized_convert<32, false>(task);
  if (size_ == 64) return big_endian_ ? sized_convert<64, true>(task) : sized_convert<64, false>(task);
  mandrel_unreachable();
}

template <int size, bool big_endian>
bool Binary_to_elf::sized_convert(const Task *task) {
  typedef vadeda::Elf_sizes<size> Sizes;
  const uint64_t ehdr_size = Sizes::ehdr_size;
  const uint64_t shdr_size = Sizes::shdr_size;
  const uint64_t sym_size = Sizes::sym_size;
  const uint64_t align = size / 8;

  File_read f;
  if (!f.open(task, filename_)) {
    mandrel_error("cannot open %s: %s:", filename_.c_str(), std::strerror(errno));
    return false;
  }
  const uint64_t filesize = static_cast<uint64_t>(f.filesize());
  const uint64_t aligned_filesize = (filesize + align - 1) & ~(align - 1);

  std::string start_name = symbol_prefix(filename_);
  std::string end_name = start_name + "_end";
  std::string size_name = start_name + "_size";
  start_name += "_start";

  Stringpool strtab;
  strtab.add(start_name, false, nullptr);
  strtab.add(end_name, false, nullptr);
  strtab.add(size_name, false, nullptr);
  strtab.set_string_offsets();
  Stringpool shstrtab;
  static const char *const section_names[] = {".data", ".symtab", ".strtab", ".shstrtab"};
  for (const char *name : section_names) shstrtab.add(name, false, nullptr);
  shstrtab.set_string_offsets();

  const uint64_t data_offset = ehdr_size + 5 * shdr_size;
  const uint64_t symtab_offset = data_offset + aligned_filesize;
  const uint64_t strtab_offset = symtab_offset + 4 * sym_size;
  const uint64_t strtab_size = strtab.get_strtab_size();
  const uint64_t shstrtab_offset = strtab_offset + strtab_size;
  const uint64_t shstrtab_size = shstrtab.get_strtab_size();
  const uint64_t total = shstrtab_offset + shstrtab_size;
  // A 32-bit object cannot describe a file of 4 GiB or more: its sizes,
  // offsets and symbol values would silently wrap.
  if (size == 32 && total > UINT32_MAX) {
    mandrel_error("%s: raw binary input of %llu bytes is too large for a 32-bit object",
                  filename_.c_str(), static_cast<unsigned long long>(filesize));
    f.unlock(task);
    errno = EFBIG;
    return false;
  }

  unsigned char *const buffer = new unsigned char[total];
  unsigned char *p = buffer;

  std::memset(p, 0, ehdr_size);
  p[vadeda::EI_MAG0] = 0x7f;
  p[vadeda::EI_MAG1] = 'E';
  p[vadeda::EI_MAG2] = 'L';
  p[vadeda::EI_MAG3] = 'F';
  p[vadeda::EI_CLASS] = size == 32 ? vadeda::ELFCLASS32 : vadeda::ELFCLASS64;
  p[vadeda::EI_DATA] = big_endian ? vadeda::ELFDATA2MSB : vadeda::ELFDATA2LSB;
  p[vadeda::EI_VERSION] = vadeda::EV_CURRENT;
  vadeda::Ehdr_write<size, big_endian> ehdr(p);
  ehdr.put_e_type(vadeda::ET_REL);
  ehdr.put_e_machine(elf_machine_);
  ehdr.put_e_version(vadeda::EV_CURRENT);
  ehdr.put_e_entry(0);
  ehdr.put_e_phoff(0);
  ehdr.put_e_shoff(ehdr_size);
  ehdr.put_e_flags(0);
  ehdr.put_e_ehsize(ehdr_size);
  ehdr.put_e_phentsize(0);
  ehdr.put_e_phnum(0);
  ehdr.put_e_shentsize(shdr_size);
  ehdr.put_e_shnum(5);
  ehdr.put_e_shstrndx(4);
  p += ehdr_size;

  struct Section {
    const char *name;
    vadeda::Elf_Word type;
    uint64_t flags, offset, bytes;
    vadeda::Elf_Word link, info;
    uint64_t addralign, entsize;
  };
  const Section sections[5] = {
      {nullptr, vadeda::SHT_NULL, 0, 0, 0, 0, 0, 0, 0},
      {".data", vadeda::SHT_PROGBITS, vadeda::SHF_ALLOC | vadeda::SHF_WRITE, data_offset,
       filesize, 0, 0, 1, 0},
      {".symtab", vadeda::SHT_SYMTAB, 0, symtab_offset, 4 * sym_size, 3, 1, align, sym_size},
      {".strtab", vadeda::SHT_STRTAB, 0, strtab_offset, strtab_size, 0, 0, 1, 0},
      {".shstrtab", vadeda::SHT_STRTAB, 0, shstrtab_offset, shstrtab_size, 0, 0, 1, 0},
  };
  for (const Section &s : sections) {
    vadeda::Shdr_write<size, big_endian> shdr(p);
    shdr.put_sh_name(s.name == nullptr ? 0 : shstrtab.get_offset(s.name));
    shdr.put_sh_type(s.type);
    shdr.put_sh_flags(s.flags);
    shdr.put_sh_addr(0);
    shdr.put_sh_offset(s.offset);
    shdr.put_sh_size(s.bytes);
    shdr.put_sh_link(s.link);
    shdr.put_sh_info(s.info);
    shdr.put_sh_addralign(s.addralign);
    shdr.put_sh_entsize(s.entsize);
    p += shdr_size;
  }

  if (filesize > 0) {
    std::memcpy(p, f.get_view(0, 0, filesize, false, false), filesize);
    p += filesize;
  }
  std::memset(p, 0, aligned_filesize - filesize);
  p += aligned_filesize - filesize;

  struct Symbol_entry {
    const std::string *name;
    uint64_t value, bytes;
    vadeda::Elf_Half shndx;
  };
  const Symbol_entry symbols[4] = {
      {nullptr, 0, 0, vadeda::SHN_UNDEF},
      {&start_name, 0, filesize, 1},
      {&end_name, filesize, 0, 1},
      {&size_name, filesize, 0, vadeda::SHN_ABS},
  };
  for (const Symbol_entry &s : symbols) {
    vadeda::Sym_write<size, big_endian> sym(p);
    sym.put_st_name(s.name == nullptr ? 0 : strtab.get_offset(s.name->c_str()));
    sym.put_st_value(s.value);
    sym.put_st_size(s.bytes);
    sym.put_st_info(s.name == nullptr ? 0 : vadeda::elf_st_info(vadeda::STB_GLOBAL, vadeda::STT_NOTYPE));
    sym.put_st_other(0);
    sym.put_st_shndx(s.shndx);
    p += sym_size;
  }

  strtab.write_to_buffer(p, strtab_size);
  p += strtab_size;
  shstrtab.write_to_buffer(p, shstrtab_size);
  p += shstrtab_size;
  mandrel_assert(static_cast<uint64_t>(p - buffer) == total);

  data_ = buffer;
  filesize_ = total;
  f.unlock(task);
  return true;
}

}  // namespace mandrel
