// A small reader of 64-bit little-endian ELF executables for the tests of
// mandrel: section headers by name, symbols of .symtab, program headers and
// the bytes at an address.  It shares no code with the linker, so that what
// it reports is an independent account of the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace test_elf {

inline uint64_t le(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct Section {
  std::string name;
  uint32_t type = 0;
  uint64_t flags = 0, addr = 0, offset = 0, size = 0, entsize = 0, addralign = 0;
  uint32_t link = 0, info = 0;
};

struct Segment {
  uint32_t type = 0, flags = 0;
  uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, align = 0;
};

struct Note {
  std::string owner;
  uint32_t type = 0;
  std::string desc;
  uint64_t desc_offset = 0;  // file offset of the descriptor
};

struct Sym {
  std::string name;
  uint64_t value = 0, size = 0;
  unsigned char info = 0, other = 0;
  uint16_t shndx = 0;
  int bind() const { return info >> 4; }
};

struct Rela {
  uint64_t offset = 0;
  uint32_t sym = 0, type = 0;
  int64_t addend = 0;
};

class Elf {
 public:
  explicit Elf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    parse();
  }
  // A reader of bytes already in memory.
  static Elf from_bytes(const std::string &bytes) { return Elf(bytes.begin(), bytes.end()); }

 private:
  template <typename It>
  Elf(It begin, It end) : bytes_(begin, end) {
    parse();
  }
  void parse() {
    if (bytes_.size() < 64 || std::memcmp(bytes_.data(), "\x7f" "ELF", 4) != 0 ||
        bytes_[4] != 2 || bytes_[5] != 1)
      return;
    const unsigned char *h = bytes_.data();
    type_ = static_cast<uint16_t>(le(h + 16, 2));
    machine_ = static_cast<uint16_t>(le(h + 18, 2));
    shoff_ = le(h + 40, 8);
    entry_ = le(h + 24, 8);
    const uint64_t phoff = le(h + 32, 8), shoff = le(h + 40, 8);
    const unsigned phnum = static_cast<unsigned>(le(h + 56, 2));
    unsigned shnum = static_cast<unsigned>(le(h + 60, 2));
    unsigned shstrndx = static_cast<unsigned>(le(h + 62, 2));
    // Counts past the header fields live in section header 0.
    if (shoff != 0 && shoff + 64 <= bytes_.size()) {
      if (shnum == 0) shnum = static_cast<unsigned>(le(h + shoff + 32, 8));
      if (shstrndx == 0xffff) shstrndx = static_cast<unsigned>(le(h + shoff + 40, 4));
    }
    shstrndx_ = shstrndx;
    if (phoff + phnum * 56ull > bytes_.size() || shoff + shnum * 64ull > bytes_.size()) return;
    for (unsigned i = 0; i < phnum; ++i) {
      const unsigned char *p = h + phoff + i * 56;
      Segment s;
      s.type = static_cast<uint32_t>(le(p, 4));
      s.flags = static_cast<uint32_t>(le(p + 4, 4));
      s.offset = le(p + 8, 8);
      s.vaddr = le(p + 16, 8);
      s.paddr = le(p + 24, 8);
      s.filesz = le(p + 32, 8);
      s.memsz = le(p + 40, 8);
      s.align = le(p + 48, 8);
      segments_.push_back(s);
    }
    std::vector<uint32_t> names;
    for (unsigned i = 0; i < shnum; ++i) {
      const unsigned char *p = h + shoff + i * 64;
      Section s;
      names.push_back(static_cast<uint32_t>(le(p, 4)));
      s.type = static_cast<uint32_t>(le(p + 4, 4));
      s.flags = le(p + 8, 8);
      s.addr = le(p + 16, 8);
      s.offset = le(p + 24, 8);
      s.size = le(p + 32, 8);
      s.link = static_cast<uint32_t>(le(p + 40, 4));
      s.info = static_cast<uint32_t>(le(p + 44, 4));
      s.addralign = le(p + 48, 8);
      s.entsize = le(p + 56, 8);
      sections_.push_back(s);
    }
    if (shstrndx < sections_.size())
      for (unsigned i = 0; i < shnum; ++i) sections_[i].name = str(sections_[shstrndx], names[i]);
    ok_ = true;
  }

 public:
  bool ok() const { return ok_; }
  uint16_t type() const { return type_; }
  uint16_t machine() const { return machine_; }
  uint64_t shoff() const { return shoff_; }
  unsigned shstrndx() const { return shstrndx_; }
  std::string data() const { return std::string(bytes_.begin(), bytes_.end()); }
  uint64_t entry() const { return entry_; }
  const std::vector<Section> &sections() const { return sections_; }
  const std::vector<Segment> &segments() const { return segments_; }

  const Section *section(const std::string &name) const {
    for (const Section &s : sections_)
      if (s.name == name) return &s;
    return nullptr;
  }

  int section_index(const std::string &name) const {
    for (size_t i = 0; i < sections_.size(); ++i)
      if (sections_[i].name == name) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::string> section_names() const {
    std::vector<std::string> out;
    for (const Section &s : sections_) out.push_back(s.name);
    return out;
  }

  // The notes of a note section.
  std::vector<Note> notes(const std::string &section_name) const {
    std::vector<Note> out;
    const Section *s = section(section_name);
    if (s == nullptr || s->offset + s->size > bytes_.size()) return out;
    uint64_t p = s->offset;
    const uint64_t end = s->offset + s->size;
    while (p + 12 <= end) {
      const uint64_t namesz = le(bytes_.data() + p, 4), descsz = le(bytes_.data() + p + 4, 4);
      Note n;
      n.type = static_cast<uint32_t>(le(bytes_.data() + p + 8, 4));
      const uint64_t desc = p + 12 + ((namesz + 3) & ~3ULL);
      if (desc + descsz > end) break;
      n.owner = std::string(reinterpret_cast<const char *>(bytes_.data() + p + 12),
                            strnlen(reinterpret_cast<const char *>(bytes_.data() + p + 12), namesz));
      n.desc_offset = desc;
      n.desc.assign(reinterpret_cast<const char *>(bytes_.data() + desc), descsz);
      out.push_back(n);
      p = desc + ((descsz + 3) & ~3ULL);
    }
    return out;
  }

  std::vector<Sym> symbols(const std::string &table = ".symtab") const {
    std::vector<Sym> out;
    const Section *symtab = section(table);
    if (symtab == nullptr || symtab->link >= sections_.size()) return out;
    const Section &strtab = sections_[symtab->link];
    for (uint64_t off = 0; off + 24 <= symtab->size; off += 24) {
      const unsigned char *p = bytes_.data() + symtab->offset + off;
      Sym s;
      s.name = str(strtab, static_cast<uint32_t>(le(p, 4)));
      s.info = p[4];
      s.other = p[5];
      s.shndx = static_cast<uint16_t>(le(p + 6, 2));
      s.value = le(p + 8, 8);
      s.size = le(p + 16, 8);
      out.push_back(s);
    }
    return out;
  }

  std::optional<Sym> symbol(const std::string &name) const {
    for (const Sym &s : symbols())
      if (s.name == name) return s;
    return std::nullopt;
  }

  std::vector<Rela> relas(const std::string &name) const {
    std::vector<Rela> out;
    const Section *s = section(name);
    if (s == nullptr) return out;
    for (uint64_t off = 0; off + 24 <= s->size; off += 24) {
      const unsigned char *p = bytes_.data() + s->offset + off;
      Rela r;
      r.offset = le(p, 8);
      const uint64_t info = le(p + 8, 8);
      r.sym = static_cast<uint32_t>(info >> 32);
      r.type = static_cast<uint32_t>(info);
      r.addend = static_cast<int64_t>(le(p + 16, 8));
      out.push_back(r);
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
    if (s == nullptr || s->offset + s->size > bytes_.size()) return out;
    for (uint64_t off = 0; off + 16 <= s->size; off += 16) {
      const unsigned char *p = bytes_.data() + s->offset + off;
      Dyn d;
      d.tag = static_cast<int64_t>(le(p, 8));
      d.val = le(p + 8, 8);
      if (d.tag == 0) break;
      out.push_back(d);
    }
    return out;
  }
  std::vector<uint64_t> dynamic_values(int64_t tag) const {
    std::vector<uint64_t> out;
    for (const Dyn &d : dynamic())
      if (d.tag == tag) out.push_back(d.val);
    return out;
  }
  std::string dynamic_string(uint64_t off) const {
    const Section *s = section(".dynstr");
    return s == nullptr ? "" : str(*s, static_cast<uint32_t>(off));
  }
  std::vector<std::string> needed() const {
    std::vector<std::string> out;
    for (uint64_t v : dynamic_values(1 /* DT_NEEDED */)) out.push_back(dynamic_string(v));
    return out;
  }
  std::vector<uint16_t> versym() const {
    std::vector<uint16_t> out;
    const Section *s = section(".gnu.version");
    if (s == nullptr) return out;
    for (uint64_t off = 0; off + 2 <= s->size; off += 2)
      out.push_back(static_cast<uint16_t>(le(bytes_.data() + s->offset + off, 2)));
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
    if (const Section *s = section(".gnu.version_d")) {
      uint64_t off = 0;
      for (uint32_t i = 0; i < s->info && off + 20 <= s->size; ++i) {
        const unsigned char *p = bytes_.data() + s->offset + off;
        Version v;
        v.flags = static_cast<uint16_t>(le(p + 2, 2));
        v.index = static_cast<uint16_t>(le(p + 4, 2));
        const uint16_t cnt = static_cast<uint16_t>(le(p + 6, 2));
        uint64_t aux = off + le(p + 12, 4);
        for (uint16_t j = 0; j < cnt && aux + 8 <= s->size; ++j) {
          const unsigned char *a = bytes_.data() + s->offset + aux;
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
        const unsigned char *p = bytes_.data() + s->offset + off;
        const uint16_t cnt = static_cast<uint16_t>(le(p + 2, 2));
        const std::string file = str(*dynstr, static_cast<uint32_t>(le(p + 4, 4)));
        uint64_t aux = off + le(p + 8, 4);
        for (uint16_t j = 0; j < cnt && aux + 16 <= s->size; ++j) {
          const unsigned char *a = bytes_.data() + s->offset + aux;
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
    if (s.type == 8 /* SHT_NOBITS */ || s.offset + s.size > bytes_.size()) return "";
    return std::string(bytes_.begin() + s.offset, bytes_.begin() + s.offset + s.size);
  }

  // The file bytes behind an address, from the section that holds it.
  std::vector<unsigned char> at(uint64_t addr, size_t n) const {
    for (const Section &s : sections_) {
      if (s.type == 8 /* SHT_NOBITS */ || (s.flags & 2) == 0) continue;
      if (addr >= s.addr && addr + n <= s.addr + s.size) {
        const uint64_t off = s.offset + (addr - s.addr);
        if (off + n > bytes_.size()) return {};
        return std::vector<unsigned char>(bytes_.begin() + off, bytes_.begin() + off + n);
      }
    }
    return {};
  }
  uint64_t word_at(uint64_t addr, int n) const {
    const std::vector<unsigned char> b = at(addr, n);
    return b.size() == static_cast<size_t>(n) ? le(b.data(), n) : ~0ULL;
  }

 private:
  std::string str(const Section &strtab, uint32_t off) const {
    if (off >= strtab.size || strtab.offset + off >= bytes_.size()) return "";
    const char *p = reinterpret_cast<const char *>(bytes_.data() + strtab.offset + off);
    const size_t max = static_cast<size_t>(strtab.size - off);
    return std::string(p, strnlen(p, max));
  }

  std::vector<unsigned char> bytes_;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
  uint16_t type_ = 0;
  uint16_t machine_ = 0;
  uint64_t entry_ = 0;
  uint64_t shoff_ = 0;
  unsigned shstrndx_ = 0;
  bool ok_ = false;
};

}  // namespace test_elf
