// A small writer of 32-bit big-endian relocatable objects, for back ends
// whose 32-bit form no compiler here makes: sections with their bytes,
// symbols (locals first) and RELA records, laid out by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace elf32_be {

struct Rela {
  uint32_t offset;
  uint32_t sym;  // index in the symbol list, from 1
  uint32_t type;
  int32_t addend;
};

struct Section {
  std::string name;
  uint32_t type = 1;  // SHT_PROGBITS
  uint32_t flags = 0;
  std::string data;
  uint32_t align = 4;
  std::vector<Rela> relas;
};

struct Symbol {
  std::string name;
  uint32_t value = 0, size = 0;
  unsigned char info = 0;  // binding << 4 | type
  uint16_t shndx = 0;      // a section's place in the list, from 1
};

struct Object {
  uint16_t machine = 0;
  std::vector<Section> sections;
  std::vector<Symbol> symbols;  // locals first

  std::string write() const {
    std::string out(52, '\0');
    auto put = [](std::string *s, size_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * (n - 1 - i)));
    };
    auto append = [&](const std::string &bytes, uint32_t align) {
      while (out.size() % align != 0) out += '\0';
      const uint32_t at = static_cast<uint32_t>(out.size());
      out += bytes;
      return at;
    };
    struct Header {
      uint32_t name, type, flags, offset, size, link, info, align, entsize;
    };
    std::string shstrtab(1, '\0'), strtab(1, '\0');
    auto name_in = [](std::string *table, const std::string &name) {
      const uint32_t at = static_cast<uint32_t>(table->size());
      *table += name + '\0';
      return at;
    };
    std::vector<Header> headers(1, Header{});
    for (const Section &s : sections)
      headers.push_back({name_in(&shstrtab, s.name), s.type, s.flags, append(s.data, s.align),
                         static_cast<uint32_t>(s.data.size()), 0, 0, s.align, 0});
    // The symbol table: the null symbol, then the list.
    std::string symtab(16, '\0');
    uint32_t locals = 1;
    for (const Symbol &y : symbols) {
      std::string e(16, '\0');
      put(&e, 0, name_in(&strtab, y.name), 4);
      put(&e, 4, y.value, 4);
      put(&e, 8, y.size, 4);
      e[12] = static_cast<char>(y.info);
      put(&e, 14, y.shndx, 2);
      symtab += e;
      if ((y.info >> 4) == 0) ++locals;
    }
    const uint32_t symtab_index = static_cast<uint32_t>(headers.size());
    headers.push_back({name_in(&shstrtab, ".symtab"), 2, 0, append(symtab, 4),
                       static_cast<uint32_t>(symtab.size()), symtab_index + 1, locals, 4, 16});
    headers.push_back({name_in(&shstrtab, ".strtab"), 3, 0, append(strtab, 1),
                       static_cast<uint32_t>(strtab.size()), 0, 0, 1, 0});
    for (size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].relas.empty()) continue;
      std::string records;
      for (const Rela &r : sections[i].relas) {
        std::string e(12, '\0');
        put(&e, 0, r.offset, 4);
        put(&e, 4, r.sym << 8 | (r.type & 0xff), 4);
        put(&e, 8, static_cast<uint32_t>(r.addend), 4);
        records += e;
      }
      headers.push_back({name_in(&shstrtab, ".rela" + sections[i].name), 4, 0x40,
                         append(records, 4), static_cast<uint32_t>(records.size()), symtab_index,
                         static_cast<uint32_t>(i + 1), 4, 12});
    }
    const uint32_t shstrndx = static_cast<uint32_t>(headers.size());
    headers.push_back({name_in(&shstrtab, ".shstrtab"), 3, 0, 0, 0, 0, 0, 1, 0});
    headers.back().offset = append(shstrtab, 1);
    headers.back().size = static_cast<uint32_t>(shstrtab.size());
    const uint32_t shoff = append("", 4);
    for (const Header &h : headers) {
      std::string e(40, '\0');
      const uint32_t fields[] = {h.name, h.type,  h.flags, 0,         h.offset,
                                 h.size, h.link, h.info,  h.align, h.entsize};
      for (int f = 0; f < 10; ++f) put(&e, 4 * f, fields[f], 4);
      out += e;
    }
    out[0] = 0x7f;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    out[4] = 1;  // ELFCLASS32
    out[5] = 2;  // ELFDATA2MSB
    out[6] = 1;
    put(&out, 16, 1, 2);  // ET_REL
    put(&out, 18, machine, 2);
    put(&out, 20, 1, 4);
    put(&out, 32, shoff, 4);
    put(&out, 40, 52, 2);
    put(&out, 46, 40, 2);
    put(&out, 48, static_cast<uint32_t>(headers.size()), 2);
    put(&out, 50, shstrndx, 2);
    return out;
  }
};

}  // namespace elf32_be
