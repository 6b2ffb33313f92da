// A small reader of 32-bit little-endian ELF files for the linker's tests:
// the header, sections, program headers, symbols and the bytes at an
// address, read straight from the file so that the tests do not trust the
// code they test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct elf32_section {
  std::string name;
  uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, entsize = 0;
};

struct elf32_segment {
  uint32_t type = 0, offset = 0, vaddr = 0, filesz = 0, memsz = 0, flags = 0, align = 0;
};

struct elf32_sym {
  std::string name;
  uint32_t value = 0, size = 0;
  unsigned char info = 0;
  uint16_t shndx = 0;
};

struct elf32_rel {
  uint32_t offset = 0, info = 0;
  unsigned type() const { return info & 0xff; }
  uint32_t sym() const { return info >> 8; }
};

// A 32-bit relocation with an explicit addend (x32 uses these).
struct elf32_rela {
  uint32_t offset = 0, info = 0;
  int32_t addend = 0;
  unsigned type() const { return info & 0xff; }
};

struct elf32_image {
  bool ok = false;
  std::string bytes;
  uint16_t type = 0, machine = 0;
  unsigned char elf_class = 0;
  std::vector<elf32_section> sections;
  std::vector<elf32_segment> segments;
  std::vector<elf32_sym> symbols;

  template <typename T>
  T get(uint64_t off) const {
    T v{};
    if (off + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + off, sizeof(T));
    return v;
  }
  const elf32_section *section(const std::string &name) const {
    for (const elf32_section &s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  const elf32_sym *symbol(const std::string &name) const {
    for (const elf32_sym &s : symbols)
      if (s.name == name) return &s;
    return nullptr;
  }
  // `n` bytes at virtual address `addr`, from the section holding them.
  std::string at(uint32_t addr, uint32_t n) const {
    for (const elf32_section &s : sections)
      if (s.type != 8 && (s.flags & 2) != 0 && addr >= s.addr && addr + n <= s.addr + s.size &&
          s.offset + (addr - s.addr) + n <= bytes.size())
        return bytes.substr(s.offset + (addr - s.addr), n);
    return std::string();
  }
  std::vector<elf32_rela> relas(const elf32_section &s) const {
    std::vector<elf32_rela> out;
    for (uint32_t i = 0; i + 12 <= s.size; i += 12)
      out.push_back({get<uint32_t>(s.offset + i), get<uint32_t>(s.offset + i + 4),
                     get<int32_t>(s.offset + i + 8)});
    return out;
  }
  std::vector<elf32_rel> rels(const elf32_section &s) const {
    std::vector<elf32_rel> out;
    for (uint32_t i = 0; i + 8 <= s.size; i += 8)
      out.push_back({get<uint32_t>(s.offset + i), get<uint32_t>(s.offset + i + 4)});
    return out;
  }
};

inline elf32_image read_elf32(const std::string &bytes) {
  elf32_image img;
  img.bytes = bytes;
  if (bytes.size() < 52 || bytes.compare(0, 4, "\x7f" "ELF") != 0 || bytes[4] != 1) return img;
  img.elf_class = static_cast<unsigned char>(bytes[4]);
  img.type = img.get<uint16_t>(16);
  img.machine = img.get<uint16_t>(18);
  const uint32_t phoff = img.get<uint32_t>(28), shoff = img.get<uint32_t>(32);
  const uint16_t phnum = img.get<uint16_t>(44), shnum = img.get<uint16_t>(48);
  const uint16_t shstrndx = img.get<uint16_t>(50);
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t p = phoff + 32ull * i;
    img.segments.push_back({img.get<uint32_t>(p), img.get<uint32_t>(p + 4),
                            img.get<uint32_t>(p + 8), img.get<uint32_t>(p + 16),
                            img.get<uint32_t>(p + 20), img.get<uint32_t>(p + 24),
                            img.get<uint32_t>(p + 28)});
  }
  std::vector<uint32_t> names;
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t p = shoff + 40ull * i;
    elf32_section s;
    names.push_back(img.get<uint32_t>(p));
    s.type = img.get<uint32_t>(p + 4);
    s.flags = img.get<uint32_t>(p + 8);
    s.addr = img.get<uint32_t>(p + 12);
    s.offset = img.get<uint32_t>(p + 16);
    s.size = img.get<uint32_t>(p + 20);
    s.link = img.get<uint32_t>(p + 24);
    s.entsize = img.get<uint32_t>(p + 36);
    img.sections.push_back(s);
  }
  auto str = [&](uint32_t table, uint32_t off) {
    if (table >= img.sections.size()) return std::string();
    const uint64_t at = uint64_t{img.sections[table].offset} + off;
    if (at >= bytes.size()) return std::string();
    return std::string(bytes.c_str() + at);
  };
  for (uint16_t i = 0; i < shnum; ++i) img.sections[i].name = str(shstrndx, names[i]);
  for (const elf32_section &s : img.sections) {
    if (s.type != 2) continue;  // SHT_SYMTAB
    for (uint32_t off = 16; off + 16 <= s.size; off += 16) {
      const uint64_t p = uint64_t{s.offset} + off;
      elf32_sym sym;
      sym.name = str(s.link, img.get<uint32_t>(p));
      sym.value = img.get<uint32_t>(p + 4);
      sym.size = img.get<uint32_t>(p + 8);
      sym.info = img.get<unsigned char>(p + 12);
      sym.shndx = img.get<uint16_t>(p + 14);
      img.symbols.push_back(sym);
    }
  }
  img.ok = true;
  return img;
}
