// A small writer of relocatable objects of either class and byte order,
// for back ends that no compiler here makes objects for: sections with
// their bytes, symbols (locals first) and RELA or REL records (a REL
// addend lies in the section's bytes), laid out by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace elf_writer {

struct Rela {
  uint64_t offset;
  uint32_t sym;  // index in the symbol list, from 1
  uint32_t type;
  int64_t addend;
};

struct Section {
  std::string name;
  uint32_t type = 1;  // SHT_PROGBITS
  uint64_t flags = 0;
  std::string data;
  uint32_t align = 4;
  std::vector<Rela> relas;
  bool rel = false;  // REL records: the addends are left out
  uint64_t entsize = 0;
};

struct Symbol {
  std::string name;
  uint64_t value = 0, size = 0;
  unsigned char info = 0;  // binding << 4 | type
  uint16_t shndx = 0;      // a section's place in the list, from 1
  unsigned char other = 0;
};

struct Object {
  uint16_t machine = 0;
  uint32_t flags = 0;  // e_flags
  std::vector<Section> sections;
  std::vector<Symbol> symbols;  // locals first
  bool is64 = false;
  bool big_endian = true;
  // Second relocation sections, written after every section's first: the
  // place in the section list (from 0) of the section they apply to, and
  // the records.
  std::vector<std::pair<size_t, std::vector<Rela>>> more_relas;

  // `v` as n bytes at `at` in the object's byte order.
  void put(std::string *s, size_t at, uint64_t v, int n) const {
    for (int i = 0; i < n; ++i)
      (*s)[at + i] = static_cast<char>(v >> (8 * (big_endian ? n - 1 - i : i)));
  }

  std::string write() const {
    const int w = is64 ? 8 : 4;
    const size_t ehsize = is64 ? 64 : 52, shentsize = is64 ? 64 : 40;
    const size_t symsize = is64 ? 24 : 16, relasize = is64 ? 24 : 12;
    std::string out(ehsize, '\0');
    auto append = [&](const std::string &bytes, uint32_t align) {
      while (out.size() % align != 0) out += '\0';
      const uint64_t at = out.size();
      out += bytes;
      return at;
    };
    struct Header {
      uint64_t name, type, flags, offset, size, link, info, align, entsize;
    };
    std::string shstrtab(1, '\0'), strtab(1, '\0');
    auto name_in = [](std::string *table, const std::string &name) {
      const uint64_t at = table->size();
      *table += name + '\0';
      return at;
    };
    std::vector<Header> headers(1, Header{});
    for (const Section &s : sections)
      headers.push_back({name_in(&shstrtab, s.name), s.type, s.flags, append(s.data, s.align),
                         s.data.size(), 0, 0, s.align, s.entsize});
    // The symbol table: the null symbol, then the list.
    std::string symtab(symsize, '\0');
    uint64_t locals = 1;
    for (const Symbol &y : symbols) {
      std::string e(symsize, '\0');
      put(&e, 0, name_in(&strtab, y.name), 4);
      if (is64) {
        e[4] = static_cast<char>(y.info);
        e[5] = static_cast<char>(y.other);
        put(&e, 6, y.shndx, 2);
        put(&e, 8, y.value, 8);
        put(&e, 16, y.size, 8);
      } else {
        put(&e, 4, y.value, 4);
        put(&e, 8, y.size, 4);
        e[12] = static_cast<char>(y.info);
        e[13] = static_cast<char>(y.other);
        put(&e, 14, y.shndx, 2);
      }
      symtab += e;
      if ((y.info >> 4) == 0) ++locals;
    }
    const uint64_t symtab_index = headers.size();
    headers.push_back({name_in(&shstrtab, ".symtab"), 2, 0, append(symtab, w), symtab.size(),
                       symtab_index + 1, locals, static_cast<uint64_t>(w), symsize});
    headers.push_back({name_in(&shstrtab, ".strtab"), 3, 0, append(strtab, 1), strtab.size(), 0,
                       0, 1, 0});
    std::vector<std::pair<size_t, std::vector<Rela>>> lists;
    for (size_t i = 0; i < sections.size(); ++i) lists.emplace_back(i, sections[i].relas);
    lists.insert(lists.end(), more_relas.begin(), more_relas.end());
    for (const auto &[i, list] : lists) {
      if (list.empty()) continue;
      std::string records;
      const bool rel = sections[i].rel;
      const size_t entsize = rel ? relasize - w : relasize;
      for (const Rela &r : list) {
        std::string e(entsize, '\0');
        put(&e, 0, r.offset, w);
        if (is64)
          put(&e, 8, uint64_t{r.sym} << 32 | r.type, 8);
        else
          put(&e, 4, uint64_t{r.sym} << 8 | (r.type & 0xff), 4);
        if (!rel) put(&e, 2 * w, static_cast<uint64_t>(r.addend), w);
        records += e;
      }
      headers.push_back({name_in(&shstrtab, (rel ? ".rel" : ".rela") + sections[i].name),
                         rel ? 9u : 4u, 0x40, append(records, w), records.size(), symtab_index,
                         i + 1, static_cast<uint64_t>(w), entsize});
    }
    const uint64_t shstrndx = headers.size();
    headers.push_back({name_in(&shstrtab, ".shstrtab"), 3, 0, 0, 0, 0, 0, 1, 0});
    headers.back().offset = append(shstrtab, 1);
    headers.back().size = shstrtab.size();
    const uint64_t shoff = append("", w);
    for (const Header &h : headers) {
      std::string e(shentsize, '\0');
      put(&e, 0, h.name, 4);
      put(&e, 4, h.type, 4);
      if (is64) {
        put(&e, 8, h.flags, 8);
        put(&e, 24, h.offset, 8);
        put(&e, 32, h.size, 8);
        put(&e, 40, h.link, 4);
        put(&e, 44, h.info, 4);
        put(&e, 48, h.align, 8);
        put(&e, 56, h.entsize, 8);
      } else {
        const uint64_t fields[] = {h.flags, 0, h.offset, h.size, h.link, h.info, h.align,
                                   h.entsize};
        for (int f = 0; f < 8; ++f) put(&e, 8 + 4 * f, fields[f], 4);
      }
      out += e;
    }
    out[0] = 0x7f;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    out[4] = is64 ? 2 : 1;
    out[5] = big_endian ? 2 : 1;
    out[6] = 1;
    put(&out, 16, 1, 2);  // ET_REL
    put(&out, 18, machine, 2);
    put(&out, 20, 1, 4);
    put(&out, is64 ? 48 : 36, flags, 4);
    put(&out, is64 ? 40 : 32, shoff, w);
    put(&out, is64 ? 52 : 40, ehsize, 2);
    put(&out, is64 ? 58 : 46, shentsize, 2);
    put(&out, is64 ? 60 : 48, headers.size(), 2);
    put(&out, is64 ? 62 : 50, shstrndx, 2);
    return out;
  }
};

}  // namespace elf_writer
