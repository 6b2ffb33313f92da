// A small reader of 64-bit little-endian ELF files for the linker's tests:
// the header, the section and program headers and the symbol table, read
// straight from the bytes so that the tests do not trust the code they test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct elf_section {
  std::string name;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint64_t align = 0;
};

struct elf_segment {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t vaddr = 0;
  uint64_t paddr = 0;
  uint64_t filesz = 0;
  uint64_t memsz = 0;
  uint64_t align = 0;
};

struct elf_sym {
  std::string name;
  uint64_t value = 0;
  uint64_t size = 0;
  unsigned char info = 0;
  uint16_t shndx = 0;
};

struct elf_image {
  bool ok = false;
  std::string bytes;
  uint16_t type = 0;
  uint64_t entry = 0;
  std::vector<elf_section> sections;
  std::vector<elf_segment> segments;
  std::vector<elf_sym> symbols;

  const elf_section *section(const std::string &name) const {
    for (const elf_section &s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  const elf_sym *symbol(const std::string &name) const {
    for (const elf_sym &s : symbols)
      if (s.name == name) return &s;
    return nullptr;
  }
  std::string contents(const elf_section &s) const {
    if (s.type == 8 || s.offset + s.size > bytes.size()) return std::string();  // SHT_NOBITS
    return bytes.substr(s.offset, s.size);
  }
};

template <typename T>
T elf_get(const std::string &b, uint64_t off) {
  T v{};
  if (off + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

inline elf_image read_elf(const std::string &bytes) {
  elf_image img;
  img.bytes = bytes;
  if (bytes.size() < 64 || bytes.compare(0, 4, "\x7f" "ELF") != 0 || bytes[4] != 2) return img;
  img.type = elf_get<uint16_t>(bytes, 16);
  img.entry = elf_get<uint64_t>(bytes, 24);
  const uint64_t phoff = elf_get<uint64_t>(bytes, 32);
  const uint64_t shoff = elf_get<uint64_t>(bytes, 40);
  const uint16_t phentsize = elf_get<uint16_t>(bytes, 54), phnum = elf_get<uint16_t>(bytes, 56);
  const uint16_t shentsize = elf_get<uint16_t>(bytes, 58), shnum = elf_get<uint16_t>(bytes, 60);
  const uint16_t shstrndx = elf_get<uint16_t>(bytes, 62);
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t p = phoff + uint64_t{i} * phentsize;
    elf_segment seg;
    seg.type = elf_get<uint32_t>(bytes, p);
    seg.flags = elf_get<uint32_t>(bytes, p + 4);
    seg.offset = elf_get<uint64_t>(bytes, p + 8);
    seg.vaddr = elf_get<uint64_t>(bytes, p + 16);
    seg.paddr = elf_get<uint64_t>(bytes, p + 24);
    seg.filesz = elf_get<uint64_t>(bytes, p + 32);
    seg.memsz = elf_get<uint64_t>(bytes, p + 40);
    seg.align = elf_get<uint64_t>(bytes, p + 48);
    img.segments.push_back(seg);
  }
  std::vector<uint32_t> name_offsets;
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t s = shoff + uint64_t{i} * shentsize;
    elf_section sec;
    name_offsets.push_back(elf_get<uint32_t>(bytes, s));
    sec.type = elf_get<uint32_t>(bytes, s + 4);
    sec.flags = elf_get<uint64_t>(bytes, s + 8);
    sec.addr = elf_get<uint64_t>(bytes, s + 16);
    sec.offset = elf_get<uint64_t>(bytes, s + 24);
    sec.size = elf_get<uint64_t>(bytes, s + 32);
    sec.link = elf_get<uint32_t>(bytes, s + 40);
    sec.align = elf_get<uint64_t>(bytes, s + 48);
    img.sections.push_back(sec);
  }
  auto string_at = [&bytes](uint64_t table, uint64_t off) {
    const uint64_t at = table + off;
    if (at >= bytes.size()) return std::string();
    return std::string(bytes.c_str() + at);
  };
  if (shstrndx < img.sections.size())
    for (std::size_t i = 0; i < img.sections.size(); ++i)
      img.sections[i].name = string_at(img.sections[shstrndx].offset, name_offsets[i]);
  for (const elf_section &sec : img.sections) {
    if (sec.type != 2 || sec.link >= img.sections.size()) continue;  // SHT_SYMTAB
    const uint64_t strtab = img.sections[sec.link].offset;
    for (uint64_t off = sec.offset; off + 24 <= sec.offset + sec.size; off += 24) {
      elf_sym sym;
      sym.name = string_at(strtab, elf_get<uint32_t>(bytes, off));
      sym.info = static_cast<unsigned char>(bytes[off + 4]);
      sym.shndx = elf_get<uint16_t>(bytes, off + 6);
      sym.value = elf_get<uint64_t>(bytes, off + 8);
      sym.size = elf_get<uint64_t>(bytes, off + 16);
      img.symbols.push_back(sym);
    }
  }
  img.ok = true;
  return img;
}
