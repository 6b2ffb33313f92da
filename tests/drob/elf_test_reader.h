// A small ELF reader of the assembler's tests: little-endian relocatable
// objects of either class, read straight from the bytes, so that what the
// assembler wrote is checked without the object-file library.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace elf_test {

struct Section {
  std::string name;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t size = 0;
  uint64_t entsize = 0;
  uint64_t addralign = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  std::string contents;  // empty for SHT_NOBITS
};

struct Symbol {
  std::string name;
  uint64_t value = 0;
  uint64_t size = 0;
  unsigned char info = 0;
  unsigned char other = 0;
  uint16_t shndx = 0;
  unsigned bind() const { return info >> 4; }
  unsigned type() const { return info & 0xf; }
};

struct Reloc {
  uint64_t offset = 0;
  uint32_t type = 0;
  std::string symbol;  // the symbol's name, or the section's for a section symbol
  int64_t addend = 0;  // RELA only
  bool rela = false;
};

struct File {
  bool is64 = false;
  unsigned char osabi = 0;
  uint16_t machine = 0;
  uint32_t eflags = 0;
  std::vector<Section> sections;
  std::vector<Symbol> symbols;
  // Relocations by the index of the section they apply to.
  std::vector<std::vector<Reloc>> relocs;

  const Section *section(const std::string &name) const {
    for (const Section &s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  int section_index(const std::string &name) const {
    for (size_t k = 0; k < sections.size(); ++k)
      if (sections[k].name == name) return static_cast<int>(k);
    return -1;
  }
  const Symbol *symbol(const std::string &name) const {
    for (const Symbol &s : symbols)
      if (s.name == name) return &s;
    return nullptr;
  }
  const std::vector<Reloc> &relocs_of(const std::string &name) const {
    static const std::vector<Reloc> none;
    int k = section_index(name);
    return k < 0 ? none : relocs[k];
  }
};

namespace detail {
inline bool fits(const std::string &b, uint64_t off, uint64_t len) {
  return off <= b.size() && len <= b.size() - off;
}
inline uint64_t get(const std::string &b, uint64_t off, int n) {
  uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[off + k]);
  return v;
}
inline std::string cstr(const std::string &b, uint64_t off) {
  if (off >= b.size()) return {};
  return std::string(b.c_str() + off, strnlen(b.c_str() + off, b.size() - off));
}
}  // namespace detail

// Reads an object; empty when the bytes are not a well-formed
// little-endian ELF file.
inline std::optional<File> read(const std::string &b) {
  using detail::cstr;
  using detail::fits;
  using detail::get;
  if (!fits(b, 0, 52) || b.compare(0, 4, "\x7f" "ELF") != 0 || b[5] != 1) return std::nullopt;
  File f;
  f.is64 = b[4] == 2;
  f.osabi = static_cast<unsigned char>(b[7]);
  f.machine = static_cast<uint16_t>(get(b, 18, 2));
  uint64_t shoff = f.is64 ? get(b, 40, 8) : get(b, 32, 4);
  f.eflags = static_cast<uint32_t>(get(b, f.is64 ? 48 : 36, 4));
  unsigned shentsize = static_cast<unsigned>(get(b, f.is64 ? 58 : 46, 2));
  unsigned shnum = static_cast<unsigned>(get(b, f.is64 ? 60 : 48, 2));
  unsigned shstrndx = static_cast<unsigned>(get(b, f.is64 ? 62 : 50, 2));
  if (!fits(b, shoff, uint64_t{shentsize} * shnum) || shstrndx >= shnum) return std::nullopt;

  struct Raw {
    uint32_t name;
    uint64_t offset;
  };
  std::vector<Raw> raw(shnum);
  for (unsigned k = 0; k < shnum; ++k) {
    uint64_t h = shoff + uint64_t{k} * shentsize;
    Section s;
    raw[k].name = static_cast<uint32_t>(get(b, h, 4));
    s.type = static_cast<uint32_t>(get(b, h + 4, 4));
    if (f.is64) {
      s.flags = get(b, h + 8, 8);
      raw[k].offset = get(b, h + 24, 8);
      s.size = get(b, h + 32, 8);
      s.link = static_cast<uint32_t>(get(b, h + 40, 4));
      s.info = static_cast<uint32_t>(get(b, h + 44, 4));
      s.addralign = get(b, h + 48, 8);
      s.entsize = get(b, h + 56, 8);
    } else {
      s.flags = get(b, h + 8, 4);
      raw[k].offset = get(b, h + 16, 4);
      s.size = get(b, h + 20, 4);
      s.link = static_cast<uint32_t>(get(b, h + 24, 4));
      s.info = static_cast<uint32_t>(get(b, h + 28, 4));
      s.addralign = get(b, h + 32, 4);
      s.entsize = get(b, h + 36, 4);
    }
    if (s.type != 8 /* SHT_NOBITS */) {
      if (!fits(b, raw[k].offset, s.size)) return std::nullopt;
      s.contents = b.substr(raw[k].offset, s.size);
    }
    f.sections.push_back(s);
  }
  const std::string &shstr = f.sections[shstrndx].contents;
  for (unsigned k = 0; k < shnum; ++k) f.sections[k].name = cstr(shstr, raw[k].name);

  for (const Section &s : f.sections) {
    if (s.type != 2 /* SHT_SYMTAB */) continue;
    if (s.link >= shnum) return std::nullopt;
    const std::string &strtab = f.sections[s.link].contents;
    unsigned esz = f.is64 ? 24 : 16;
    for (uint64_t off = 0; off + esz <= s.contents.size(); off += esz) {
      Symbol sym;
      const std::string &c = s.contents;
      sym.name = cstr(strtab, get(c, off, 4));
      if (f.is64) {
        sym.info = static_cast<unsigned char>(c[off + 4]);
        sym.other = static_cast<unsigned char>(c[off + 5]);
        sym.shndx = static_cast<uint16_t>(get(c, off + 6, 2));
        sym.value = get(c, off + 8, 8);
        sym.size = get(c, off + 16, 8);
      } else {
        sym.value = get(c, off + 4, 4);
        sym.size = get(c, off + 8, 4);
        sym.info = static_cast<unsigned char>(c[off + 12]);
        sym.other = static_cast<unsigned char>(c[off + 13]);
        sym.shndx = static_cast<uint16_t>(get(c, off + 14, 2));
      }
      // A section symbol goes by its section's name.
      if (sym.type() == 3 && sym.shndx < shnum) sym.name = f.sections[sym.shndx].name;
      f.symbols.push_back(sym);
    }
  }

  f.relocs.resize(shnum);
  for (const Section &s : f.sections) {
    bool rela = s.type == 4;
    if (!rela && s.type != 9) continue;
    if (s.info >= shnum) return std::nullopt;
    unsigned esz = f.is64 ? (rela ? 24 : 16) : (rela ? 12 : 8);
    for (uint64_t off = 0; off + esz <= s.contents.size(); off += esz) {
      const std::string &c = s.contents;
      Reloc r;
      r.rela = rela;
      uint64_t symindex;
      if (f.is64) {
        r.offset = get(c, off, 8);
        uint64_t info = get(c, off + 8, 8);
        r.type = static_cast<uint32_t>(info & 0xffffffff);
        symindex = info >> 32;
        if (rela) r.addend = static_cast<int64_t>(get(c, off + 16, 8));
      } else {
        r.offset = get(c, off, 4);
        uint64_t info = get(c, off + 4, 4);
        r.type = static_cast<uint32_t>(info & 0xff);
        symindex = info >> 8;
        if (rela) r.addend = static_cast<int32_t>(get(c, off + 8, 4));
      }
      if (symindex < f.symbols.size()) r.symbol = f.symbols[symindex].name;
      f.relocs[s.info].push_back(r);
    }
  }
  return f;
}

// The little-endian value of N bytes at OFF of a section's contents.
inline uint64_t field(const Section &s, uint64_t off, int n) {
  return detail::fits(s.contents, off, n) ? detail::get(s.contents, off, n) : ~uint64_t{0};
}

}  // namespace elf_test
