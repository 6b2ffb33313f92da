// A small reader of 64-bit little-endian ELF executables for the tests of
// mandrel: the cross-target reader's sections, symbols, program headers
// and bytes at an address, for files of that one class and byte order,
// with the notes and the dynamic side (.dynamic, the needed libraries and
// the version sections) on top.  It shares no code with the linker, so
// that what it reports is an independent account of the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"

namespace test_elf {

inline uint64_t le(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

using cross_elf::Rela;
using cross_elf::Section;
using cross_elf::Segment;
using cross_elf::Sym;

struct Note {
  std::string owner;
  uint32_t type = 0;
  std::string desc;
  uint64_t desc_offset = 0;  // file offset of the descriptor
};

class Elf : public cross_elf::Elf {
 public:
  explicit Elf(const std::string &path) : cross_elf::Elf(path) {}
  // A reader of bytes already in memory.
  static Elf from_bytes(const std::string &bytes) { return Elf(bytes.begin(), bytes.end()); }

  // Only a 64-bit little-endian file reads as one.
  bool ok() const { return cross_elf::Elf::ok() && is64() && !big_endian(); }
  uint64_t shoff() const { return bytes().size() >= 64 ? read(40, 8) : 0; }
  std::string data() const { return std::string(bytes().begin(), bytes().end()); }

  std::vector<std::string> section_names() const {
    std::vector<std::string> out;
    for (const Section &s : sections()) out.push_back(s.name);
    return out;
  }

  // The notes of a note section.
  std::vector<Note> notes(const std::string &section_name) const {
    std::vector<Note> out;
    const Section *s = section(section_name);
    const unsigned char *b = bytes().data();
    if (s == nullptr || s->offset + s->size > bytes().size()) return out;
    uint64_t p = s->offset;
    const uint64_t end = s->offset + s->size;
    while (p + 12 <= end) {
      const uint64_t namesz = le(b + p, 4), descsz = le(b + p + 4, 4);
      Note n;
      n.type = static_cast<uint32_t>(le(b + p + 8, 4));
      const uint64_t desc = p + 12 + ((namesz + 3) & ~3ULL);
      if (desc + descsz > end) break;
      n.owner = std::string(reinterpret_cast<const char *>(b + p + 12),
                            strnlen(reinterpret_cast<const char *>(b + p + 12), namesz));
      n.desc_offset = desc;
      n.desc.assign(reinterpret_cast<const char *>(b + desc), descsz);
      out.push_back(n);
      p = desc + ((descsz + 3) & ~3ULL);
    }
    return out;
  }

  // The dynamic side: .dynsym, the .dynamic entries (up to DT_NULL), the
  // strings they name, and the version sections.
  std::vector<Sym> dynamic_symbols() const { return symbols(".dynsym"); }
  struct Dyn {
    int64_t tag = 0;
    uint64_t val = 0;
  };
  std::vector<Dyn> dynamic() const {
    std::vector<Dyn> out;
    const Section *s = section(".dynamic");
    if (s == nullptr || s->offset + s->size > bytes().size()) return out;
    for (const auto &[tag, val] : cross_elf::Elf::dynamic()) out.push_back({tag, val});
    return out;
  }
  std::vector<uint64_t> dynamic_values(int64_t tag) const {
    std::vector<uint64_t> out;
    for (const Dyn &d : dynamic())
      if (d.tag == tag) out.push_back(d.val);
    return out;
  }
  std::vector<uint16_t> versym() const {
    std::vector<uint16_t> out;
    const Section *s = section(".gnu.version");
    if (s == nullptr) return out;
    for (uint64_t off = 0; off + 2 <= s->size; off += 2)
      out.push_back(static_cast<uint16_t>(le(bytes().data() + s->offset + off, 2)));
    return out;
  }
  // Version names by index, from the definitions and the needs.
  struct Version {
    std::string file;  // the needed library, or empty for a definition
    std::string name;
    uint16_t index = 0;
    uint16_t flags = 0;
    std::vector<std::string> parents;  // definitions only
  };
  std::vector<Version> versions() const {
    std::vector<Version> out;
    const Section *dynstr = section(".dynstr");
    if (dynstr == nullptr) return out;
    const unsigned char *b = bytes().data();
    if (const Section *s = section(".gnu.version_d")) {
      uint64_t off = 0;
      for (uint32_t i = 0; i < s->info && off + 20 <= s->size; ++i) {
        const unsigned char *p = b + s->offset + off;
        Version v;
        v.flags = static_cast<uint16_t>(le(p + 2, 2));
        v.index = static_cast<uint16_t>(le(p + 4, 2));
        const uint16_t cnt = static_cast<uint16_t>(le(p + 6, 2));
        uint64_t aux = off + le(p + 12, 4);
        for (uint16_t j = 0; j < cnt && aux + 8 <= s->size; ++j) {
          const unsigned char *a = b + s->offset + aux;
          const std::string name = str(*dynstr, static_cast<uint32_t>(le(a, 4)));
          if (j == 0) v.name = name; else v.parents.push_back(name);
          if (le(a + 4, 4) == 0) break;
          aux += le(a + 4, 4);
        }
        out.push_back(v);
        if (le(p + 16, 4) == 0) break;
        off += le(p + 16, 4);
      }
    }
    if (const Section *s = section(".gnu.version_r")) {
      uint64_t off = 0;
      for (uint32_t i = 0; i < s->info && off + 16 <= s->size; ++i) {
        const unsigned char *p = b + s->offset + off;
        const uint16_t cnt = static_cast<uint16_t>(le(p + 2, 2));
        const std::string file = str(*dynstr, static_cast<uint32_t>(le(p + 4, 4)));
        uint64_t aux = off + le(p + 8, 4);
        for (uint16_t j = 0; j < cnt && aux + 16 <= s->size; ++j) {
          const unsigned char *a = b + s->offset + aux;
          Version v;
          v.file = file;
          v.flags = static_cast<uint16_t>(le(a + 4, 2));
          v.index = static_cast<uint16_t>(le(a + 6, 2));
          v.name = str(*dynstr, static_cast<uint32_t>(le(a + 8, 4)));
          out.push_back(v);
          if (le(a + 12, 4) == 0) break;
          aux += le(a + 12, 4);
        }
        if (le(p + 12, 4) == 0) break;
        off += le(p + 12, 4);
      }
    }
    return out;
  }

  // A section's bytes in the file.
  std::string contents(const Section &s) const {
    if (s.type == 8 /* SHT_NOBITS */ || s.offset + s.size > bytes().size()) return "";
    return std::string(bytes().begin() + s.offset, bytes().begin() + s.offset + s.size);
  }

 private:
  Elf(std::string::const_iterator begin, std::string::const_iterator end)
      : cross_elf::Elf(std::vector<unsigned char>(begin, end)) {}
};

}  // namespace test_elf
