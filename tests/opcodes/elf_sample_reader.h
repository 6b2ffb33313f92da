// A small ELF reader for the disassembler's real-code tests: sections,
// symbols, relocations and the function ranges of .eh_frame, read
// independently of the object-file library.
#ifndef TESTS_OPCODES_ELF_SAMPLE_READER_H
#define TESTS_OPCODES_ELF_SAMPLE_READER_H

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace elf_sample {

inline constexpr unsigned char elf_magic[4] = {0x7f, 'E', 'L', 'F'};
inline constexpr int class_64 = 2;
inline constexpr int data_little = 1;
inline constexpr uint16_t machine_x86_64 = 62;
inline constexpr uint32_t sht_rela = 4;
inline constexpr uint32_t sht_symtab = 2;
inline constexpr uint64_t shf_execinstr = 4;
inline constexpr size_t ehdr_size = 64;
inline constexpr size_t shdr_size = 64;
inline constexpr size_t rela_size = 24;

struct section {
  std::string name;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
};

struct relocation {
  uint64_t offset;
  uint32_t type;
};

struct range {
  uint64_t begin;
  uint64_t end;
};

class file {
 public:
  // Reads a little-endian ELF64 x86-64 file; false for anything else.
  bool load(const std::string &path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
      return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
      return false;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
      return false;
    bytes_.resize(size);
    in.read(reinterpret_cast<char *>(bytes_.data()), static_cast<std::streamsize>(size));
    if (!in)
      return false;
    if (!fits(0, ehdr_size) || std::memcmp(bytes_.data(), elf_magic, 4) != 0 ||
        bytes_[4] != class_64 || bytes_[5] != data_little || u16(18) != machine_x86_64)
      return false;
    const uint64_t shoff = u64(40);
    const unsigned shnum = u16(60);
    const unsigned shstrndx = u16(62);
    if (!fits(shoff, static_cast<uint64_t>(shnum) * shdr_size))
      return false;
    for (unsigned i = 0; i < shnum; ++i) {
      const uint64_t h = shoff + static_cast<uint64_t>(i) * shdr_size;
      section s;
      s.type = u32(h + 4);
      s.flags = u64(h + 8);
      s.addr = u64(h + 16);
      s.offset = u64(h + 24);
      s.size = u64(h + 32);
      s.link = u32(h + 40);
      s.info = u32(h + 44);
      name_offsets_.push_back(u32(h));
      sections_.push_back(s);
    }
    if (shstrndx < sections_.size()) {
      const section &names = sections_[shstrndx];
      for (size_t i = 0; i < sections_.size(); ++i)
        sections_[i].name = string_at(names, name_offsets_[i]);
    }
    return true;
  }

  const std::vector<section> &sections() const { return sections_; }

  // The bytes of a section, or empty when they lie outside the file.
  std::vector<unsigned char> contents(const section &s) const {
    if (s.type == 8 /* no bits */ || !fits(s.offset, s.size))
      return {};
    return std::vector<unsigned char>(bytes_.begin() + static_cast<long>(s.offset),
                                      bytes_.begin() + static_cast<long>(s.offset + s.size));
  }

  const section *find(const std::string &name) const {
    for (const section &s : sections_)
      if (s.name == name)
        return &s;
    return nullptr;
  }

  // The executable section that holds an address.
  const section *code_at(uint64_t addr) const {
    for (const section &s : sections_)
      if ((s.flags & shf_execinstr) && addr >= s.addr && addr - s.addr < s.size)
        return &s;
    return nullptr;
  }

  // Relocations that apply to section `target`.
  std::vector<relocation> relocations_for(size_t target) const {
    std::vector<relocation> out;
    for (const section &s : sections_) {
      if (s.type != sht_rela || s.info != target || !fits(s.offset, s.size))
        continue;
      for (uint64_t off = 0; off + rela_size <= s.size; off += rela_size) {
        const uint64_t r = s.offset + off;
        out.push_back({u64(r), static_cast<uint32_t>(u64(r + 8) & 0xffffffff)});
      }
    }
    return out;
  }

  // The function ranges of the .eh_frame section's FDEs.
  std::vector<range> fde_ranges() const {
    std::vector<range> out;
    const section *eh = find(".eh_frame");
    if (eh == nullptr || !fits(eh->offset, eh->size))
      return out;
    const uint64_t base = eh->offset;
    const uint64_t end = eh->offset + eh->size;
    uint64_t p = base;
    std::vector<std::pair<uint64_t, int>> cie_encodings;
    while (p + 4 <= end) {
      const uint64_t length = u32(p);
      if (length == 0 || length == 0xffffffff || p + 4 + length > end)
        break;
      const uint64_t entry = p + 4;
      const uint32_t id = u32(entry);
      if (id == 0) {
        cie_encodings.push_back({p, cie_pointer_encoding(entry + 4, entry + length)});
      } else {
        const uint64_t cie = entry - id;
        int encoding = -1;
        for (const auto &c : cie_encodings)
          if (c.first == cie)
            encoding = c.second;
        uint64_t q = entry + 4;
        const std::optional<uint64_t> begin = read_pointer(encoding, q, eh->addr + (q - base));
        const std::optional<uint64_t> size = read_pointer(encoding & 0x0f, q, 0);
        if (begin && size && *size != 0)
          out.push_back({*begin, *begin + *size});
      }
      p = entry + length;
    }
    return out;
  }

 private:
  bool fits(uint64_t off, uint64_t len) const {
    return off <= bytes_.size() && len <= bytes_.size() - off;
  }
  uint16_t u16(uint64_t o) const { return static_cast<uint16_t>(bytes_[o] | (bytes_[o + 1] << 8)); }
  uint32_t u32(uint64_t o) const {
    return static_cast<uint32_t>(u16(o)) | (static_cast<uint32_t>(u16(o + 2)) << 16);
  }
  uint64_t u64(uint64_t o) const {
    return static_cast<uint64_t>(u32(o)) | (static_cast<uint64_t>(u32(o + 4)) << 32);
  }
  std::string string_at(const section &strtab, uint32_t index) const {
    std::string s;
    for (uint64_t o = strtab.offset + index; o < strtab.offset + strtab.size && o < bytes_.size() &&
                                             bytes_[o] != 0;
         ++o)
      s.push_back(static_cast<char>(bytes_[o]));
    return s;
  }
  uint64_t uleb(uint64_t &p, uint64_t end) const {
    uint64_t v = 0;
    int shift = 0;
    while (p < end && shift < 64) {
      const unsigned char b = bytes_[p++];
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80))
        break;
    }
    return v;
  }
  // The FDE pointer encoding of a CIE (augmentation "zR"), -1 if unknown.
  int cie_pointer_encoding(uint64_t p, uint64_t end) const {
    if (p >= end)
      return -1;
    p++;  // version
    std::string aug;
    while (p < end && bytes_[p] != 0)
      aug.push_back(static_cast<char>(bytes_[p++]));
    p++;
    uleb(p, end);  // code alignment
    uleb(p, end);  // data alignment (sleb, same length)
    p++;           // return address register
    if (aug.empty() || aug[0] != 'z')
      return 0;
    uleb(p, end);  // augmentation length
    for (size_t i = 1; i < aug.size() && p < end; ++i) {
      switch (aug[i]) {
        case 'R':
          return bytes_[p];
        case 'P': {
          const int enc = bytes_[p++];
          uint64_t q = p;
          read_pointer(enc & 0x7f, q, 0);
          p = q;
          break;
        }
        case 'L':
          p++;
          break;
        default:
          return -1;
      }
    }
    return 0;
  }
  std::optional<uint64_t> read_pointer(int encoding, uint64_t &p, uint64_t pc) const {
    if (encoding < 0)
      return std::nullopt;
    uint64_t v;
    switch (encoding & 0x0f) {
      case 0x00:
        if (!fits(p, 8))
          return std::nullopt;
        v = u64(p);
        p += 8;
        break;
      case 0x03:
        if (!fits(p, 4))
          return std::nullopt;
        v = u32(p);
        p += 4;
        break;
      case 0x0b:
        if (!fits(p, 4))
          return std::nullopt;
        v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(u32(p))));
        p += 4;
        break;
      case 0x04:
      case 0x0c:
        if (!fits(p, 8))
          return std::nullopt;
        v = u64(p);
        p += 8;
        break;
      default:
        return std::nullopt;
    }
    switch (encoding & 0x70) {
      case 0x00:
        return v;
      case 0x10:
        return v + pc;
      default:
        return std::nullopt;
    }
  }

  std::vector<unsigned char> bytes_;
  std::vector<section> sections_;
  std::vector<uint32_t> name_offsets_;
};

}  // namespace elf_sample

#endif
