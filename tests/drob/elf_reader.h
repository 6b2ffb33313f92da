// A small ELF reader of the tests' own, independent of the object-file
// library: sections by name with their bytes, the symbol table, and the
// relocations of each section (offset, type, symbol name, addend).  Enough
// to check what the assembler wrote, for 32- and 64-bit little-endian files.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace test_elf {

struct Symbol {
  std::string name;
  uint64_t value = 0;
  uint64_t size = 0;
  unsigned type = 0;     // STT_*
  unsigned binding = 0;  // STB_*
  unsigned shndx = 0;
  std::string section;   // name of the defining section, "" if none
};

struct Reloc {
  uint64_t offset = 0;
  unsigned type = 0;
  std::string symbol;  // the symbol's name, or its section's name for a section symbol
  int64_t addend = 0;
};

struct Section {
  std::string name;
  unsigned type = 0;
  uint64_t flags = 0;
  uint64_t size = 0;
  uint64_t align = 0;
  uint64_t entsize = 0;
  std::string bytes;  // empty for SHT_NOBITS
  std::vector<Reloc> relocs;
};

class File {
 public:
  bool ok = false;
  bool is64 = false;
  unsigned machine = 0;
  std::vector<Section> sections;
  std::vector<Symbol> symbols;

  explicit File(const std::string &data) : data_(data) { parse(); }

  const Section *section(const std::string &name) const {
    for (const auto &s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  const Symbol *symbol(const std::string &name) const {
    for (const auto &s : symbols)
      if (s.name == name) return &s;
    return nullptr;
  }

 private:
  std::string data_;

  bool fits(uint64_t off, uint64_t len) const {
    return off <= data_.size() && len <= data_.size() - off;
  }
  uint64_t get(uint64_t off, unsigned n) const {
    if (!fits(off, n)) return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < n; i++)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(data_[off + i])) << (8 * i);
    return v;
  }
  std::string str(uint64_t table_off, uint64_t table_size, uint64_t idx) const {
    if (idx >= table_size || !fits(table_off, table_size)) return "";
    const char *p = data_.data() + table_off + idx;
    return std::string(p, strnlen(p, table_size - idx));
  }

  void parse() {
    if (data_.size() < 52 || data_.compare(0, 4, "\177ELF") != 0) return;
    is64 = data_[4] == 2;
    machine = static_cast<unsigned>(get(18, 2));
    uint64_t shoff = is64 ? get(0x28, 8) : get(0x20, 4);
    unsigned shentsize = static_cast<unsigned>(get(is64 ? 0x3a : 0x2e, 2));
    unsigned shnum = static_cast<unsigned>(get(is64 ? 0x3c : 0x30, 2));
    unsigned shstrndx = static_cast<unsigned>(get(is64 ? 0x3e : 0x32, 2));
    if (!fits(shoff, uint64_t{shentsize} * shnum)) return;
    struct Raw {
      uint64_t name, type, flags, offset, size, link, info, align, entsize;
    };
    std::vector<Raw> raw(shnum);
    for (unsigned i = 0; i < shnum; i++) {
      uint64_t h = shoff + uint64_t{i} * shentsize;
      Raw &r = raw[i];
      if (is64) {
        r = {get(h, 4), get(h + 4, 4), get(h + 8, 8), get(h + 24, 8), get(h + 32, 8),
             get(h + 40, 4), get(h + 44, 4), get(h + 48, 8), get(h + 56, 8)};
      } else {
        r = {get(h, 4), get(h + 4, 4), get(h + 8, 4), get(h + 16, 4), get(h + 20, 4),
             get(h + 24, 4), get(h + 28, 4), get(h + 32, 4), get(h + 36, 4)};
      }
    }
    if (shstrndx >= shnum) return;
    const Raw &strs = raw[shstrndx];
    sections.resize(shnum);
    for (unsigned i = 0; i < shnum; i++) {
      Section &s = sections[i];
      s.name = str(strs.offset, strs.size, raw[i].name);
      s.type = static_cast<unsigned>(raw[i].type);
      s.flags = raw[i].flags;
      s.size = raw[i].size;
      s.align = raw[i].align;
      s.entsize = raw[i].entsize;
      if (s.type != 8 /* SHT_NOBITS */ && fits(raw[i].offset, raw[i].size))
        s.bytes = data_.substr(raw[i].offset, raw[i].size);
    }
    // The symbol table.
    std::vector<Symbol> all;
    for (unsigned i = 0; i < shnum; i++) {
      if (raw[i].type != 2 /* SHT_SYMTAB */) continue;
      const Raw &st = raw[i];
      if (st.link >= shnum) return;
      const Raw &names = raw[st.link];
      unsigned entsize = is64 ? 24 : 16;
      for (uint64_t off = st.offset; off + entsize <= st.offset + st.size; off += entsize) {
        Symbol sym;
        unsigned info;
        if (is64) {
          sym.name = str(names.offset, names.size, get(off, 4));
          info = static_cast<unsigned>(get(off + 4, 1));
          sym.shndx = static_cast<unsigned>(get(off + 6, 2));
          sym.value = get(off + 8, 8);
          sym.size = get(off + 16, 8);
        } else {
          sym.name = str(names.offset, names.size, get(off, 4));
          sym.value = get(off + 4, 4);
          sym.size = get(off + 8, 4);
          info = static_cast<unsigned>(get(off + 12, 1));
          sym.shndx = static_cast<unsigned>(get(off + 14, 2));
        }
        sym.type = info & 0xf;
        sym.binding = info >> 4;
        if (sym.shndx > 0 && sym.shndx < shnum) sym.section = sections[sym.shndx].name;
        if (sym.type == 3 /* STT_SECTION */) sym.name = sym.section;
        all.push_back(sym);
      }
    }
    symbols = all;
    // Relocations.
    for (unsigned i = 0; i < shnum; i++) {
      bool rela = raw[i].type == 4;
      if (!rela && raw[i].type != 9) continue;
      if (raw[i].info >= shnum) return;
      Section &target = sections[raw[i].info];
      unsigned entsize = is64 ? (rela ? 24 : 16) : (rela ? 12 : 8);
      for (uint64_t off = raw[i].offset; off + entsize <= raw[i].offset + raw[i].size;
           off += entsize) {
        Reloc r;
        uint64_t info;
        if (is64) {
          r.offset = get(off, 8);
          info = get(off + 8, 8);
          r.type = static_cast<unsigned>(info & 0xffffffff);
          info >>= 32;
          if (rela) r.addend = static_cast<int64_t>(get(off + 16, 8));
        } else {
          r.offset = get(off, 4);
          info = get(off + 4, 4);
          r.type = static_cast<unsigned>(info & 0xff);
          info >>= 8;
          if (rela) r.addend = static_cast<int32_t>(get(off + 8, 4));
        }
        if (info < all.size()) r.symbol = all[info].name;
        target.relocs.push_back(r);
      }
    }
    ok = true;
  }
};

inline std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i++) {
    if (i) out += ' ';
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace test_elf
