// A small reader of 64-bit little-endian ELF files for the tests: the file
// header, the program and section headers with their names, the symbol
// table and notes.  It is written for the tests alone and shares nothing
// with the linker.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_elf {

inline uint64_t get(const std::string &d, size_t off, int n) {
  uint64_t v = 0;
  if (off + static_cast<size_t>(n) > d.size()) return 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[off + i]);
  return v;
}

struct Segment {
  uint32_t type, flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

struct Section {
  std::string name;
  uint32_t type;
  uint64_t flags, addr, offset, size;
  uint32_t link, info;
  uint64_t addralign, entsize;
};

struct Symbol {
  std::string name;
  uint64_t value, size;
  unsigned char info, other;
  uint16_t shndx;
  int bind() const { return info >> 4; }
  int type() const { return info & 0xf; }
};

struct Note {
  std::string owner;
  uint32_t type;
  std::string desc;
  uint64_t desc_offset;  // file offset of the descriptor
};

struct Rela {
  uint64_t offset;
  uint32_t sym, type;
  int64_t addend;
};

struct File {
  std::string data;
  bool ok = false;
  uint16_t type = 0, machine = 0, shstrndx = 0;
  uint64_t entry = 0, phoff = 0, shoff = 0;
  std::vector<Segment> segments;
  std::vector<Section> sections;

  explicit File(const std::string &bytes) : data(bytes) {
    if (data.size() < 64 || data.compare(0, 4, "\x7f" "ELF") != 0 || data[4] != 2 || data[5] != 1)
      return;
    type = static_cast<uint16_t>(get(data, 16, 2));
    machine = static_cast<uint16_t>(get(data, 18, 2));
    entry = get(data, 24, 8);
    phoff = get(data, 32, 8);
    shoff = get(data, 40, 8);
    const unsigned phnum = static_cast<unsigned>(get(data, 56, 2));
    const unsigned shnum = static_cast<unsigned>(get(data, 60, 2));
    shstrndx = static_cast<uint16_t>(get(data, 62, 2));
    for (unsigned i = 0; i < phnum; ++i) {
      const size_t p = phoff + 56 * i;
      segments.push_back({static_cast<uint32_t>(get(data, p, 4)),
                          static_cast<uint32_t>(get(data, p + 4, 4)), get(data, p + 8, 8),
                          get(data, p + 16, 8), get(data, p + 24, 8), get(data, p + 32, 8),
                          get(data, p + 40, 8), get(data, p + 48, 8)});
    }
    for (unsigned i = 0; i < shnum; ++i) {
      const size_t p = shoff + 64 * i;
      Section s;
      s.name = std::to_string(get(data, p, 4));
      s.type = static_cast<uint32_t>(get(data, p + 4, 4));
      s.flags = get(data, p + 8, 8);
      s.addr = get(data, p + 16, 8);
      s.offset = get(data, p + 24, 8);
      s.size = get(data, p + 32, 8);
      s.link = static_cast<uint32_t>(get(data, p + 40, 4));
      s.info = static_cast<uint32_t>(get(data, p + 44, 4));
      s.addralign = get(data, p + 48, 8);
      s.entsize = get(data, p + 56, 8);
      sections.push_back(s);
    }
    if (shstrndx < sections.size()) {
      const Section &names = sections[shstrndx];
      for (Section &s : sections) s.name = cstr(names.offset + std::stoul(s.name));
    }
    ok = true;
  }

  std::string cstr(uint64_t off) const {
    if (off >= data.size()) return "";
    return std::string(data.c_str() + off);
  }
  const Section *section(const std::string &name) const {
    for (const Section &s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  int section_index(const std::string &name) const {
    for (size_t i = 0; i < sections.size(); ++i)
      if (sections[i].name == name) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::string> section_names() const {
    std::vector<std::string> out;
    for (const Section &s : sections) out.push_back(s.name);
    return out;
  }
  std::vector<Symbol> symbols() const {
    std::vector<Symbol> out;
    const Section *symtab = section(".symtab");
    if (symtab == nullptr || symtab->link >= sections.size()) return out;
    const Section &strtab = sections[symtab->link];
    for (uint64_t off = symtab->offset; off + 24 <= symtab->offset + symtab->size; off += 24) {
      Symbol s;
      s.name = cstr(strtab.offset + get(data, off, 4));
      s.info = static_cast<unsigned char>(data[off + 4]);
      s.other = static_cast<unsigned char>(data[off + 5]);
      s.shndx = static_cast<uint16_t>(get(data, off + 6, 2));
      s.value = get(data, off + 8, 8);
      s.size = get(data, off + 16, 8);
      out.push_back(s);
    }
    return out;
  }
  const Symbol *find_symbol(const std::vector<Symbol> &syms, const std::string &name) const {
    for (const Symbol &s : syms)
      if (s.name == name) return &s;
    return nullptr;
  }
  std::vector<Rela> relas(const std::string &name) const {
    std::vector<Rela> out;
    const Section *s = section(name);
    if (s == nullptr) return out;
    for (uint64_t off = s->offset; off + 24 <= s->offset + s->size; off += 24) {
      const uint64_t info = get(data, off + 8, 8);
      out.push_back(Rela{get(data, off, 8), static_cast<uint32_t>(info >> 32),
                         static_cast<uint32_t>(info), static_cast<int64_t>(get(data, off + 16, 8))});
    }
    return out;
  }
  // The file bytes behind an address, from the allocated section holding it.
  std::string at(uint64_t addr, size_t n) const {
    for (const Section &s : sections) {
      if (s.type == 8 /* SHT_NOBITS */ || (s.flags & 2) == 0) continue;
      if (addr >= s.addr && addr + n <= s.addr + s.size && s.offset + (addr - s.addr) + n <= data.size())
        return data.substr(s.offset + (addr - s.addr), n);
    }
    return "";
  }
  uint64_t word_at(uint64_t addr, int n) const {
    const std::string b = at(addr, static_cast<size_t>(n));
    return b.size() == static_cast<size_t>(n) ? get(b, 0, n) : ~0ULL;
  }
  std::vector<Note> notes(const std::string &section_name) const {
    std::vector<Note> out;
    const Section *s = section(section_name);
    if (s == nullptr) return out;
    uint64_t p = s->offset;
    const uint64_t end = s->offset + s->size;
    while (p + 12 <= end) {
      const uint64_t namesz = get(data, p, 4), descsz = get(data, p + 4, 4);
      Note n;
      n.type = static_cast<uint32_t>(get(data, p + 8, 4));
      n.owner = cstr(p + 12);
      const uint64_t desc = p + 12 + ((namesz + 3) & ~3ULL);
      n.desc_offset = desc;
      n.desc = data.substr(desc, descsz);
      out.push_back(n);
      p = desc + ((descsz + 3) & ~3ULL);
    }
    return out;
  }
};

}  // namespace test_elf
