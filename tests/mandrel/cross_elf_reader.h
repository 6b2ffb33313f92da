// A small reader of ELF files of either class and byte order, for the tests
// of mandrel's cross back ends: the header, section headers by name,
// symbols, RELA records, .dynamic and the bytes at an address.  It shares
// no code with the linker, so that what it reports is an independent
// account of the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cross_elf {

struct Section {
  std::string name;
  uint32_t type = 0, link = 0, info = 0;
  uint64_t flags = 0, addr = 0, offset = 0, size = 0, entsize = 0, addralign = 0;
  uint64_t header_offset = 0;  // where the section header lies in the file
};

struct Segment {
  uint32_t type = 0, flags = 0;
  uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, align = 0;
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
  uint64_t record_offset = 0;  // where the record lies in the file
};

class Elf {
 public:
  explicit Elf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    parse();
  }
  // A reader of bytes already in memory.
  static Elf from_bytes(const std::string &bytes) {
    return Elf(std::vector<unsigned char>(bytes.begin(), bytes.end()));
  }

  bool ok() const { return ok_; }
  bool is64() const { return is64_; }
  bool big_endian() const { return big_; }
  uint16_t type() const { return type_; }
  uint16_t machine() const { return machine_; }
  uint32_t flags() const { return flags_; }
  uint64_t entry() const { return entry_; }
  unsigned shstrndx() const { return shstrndx_; }
  const std::vector<Section> &sections() const { return sections_; }
  const std::vector<Segment> &segments() const { return segments_; }
  // Two loaded segments of different permissions with a page in common,
  // by their addresses, or "": the loader would map that page for both.
  std::string loads_sharing_a_page(uint64_t page) const {
    for (size_t i = 0; i < segments_.size(); ++i)
      for (size_t j = i + 1; j < segments_.size(); ++j) {
        const Segment &a = segments_[i], &b = segments_[j];
        if (a.type != 1 || b.type != 1 || a.memsz == 0 || b.memsz == 0 || a.flags == b.flags)
          continue;
        if (a.vaddr / page <= (b.vaddr + b.memsz - 1) / page &&
            b.vaddr / page <= (a.vaddr + a.memsz - 1) / page)
          return std::to_string(a.vaddr) + " and " + std::to_string(b.vaddr);
      }
    return "";
  }
  const std::vector<unsigned char> &bytes() const { return bytes_; }

  uint64_t read(uint64_t off, int n) const {
    if (off + n > bytes_.size()) return ~0ULL;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      const unsigned char b = bytes_[off + (big_ ? i : n - 1 - i)];
      v = (v << 8) | b;
    }
    return v;
  }

  const Section *section(const std::string &name) const {
    for (const Section &s : sections_)
      if (s.name == name) return &s;
    return nullptr;
  }
  // The section that holds an address (of those that have one).
  const Section *section_at(uint64_t addr) const {
    for (const Section &s : sections_)
      if (s.addr != 0 && addr >= s.addr && addr < s.addr + s.size) return &s;
    return nullptr;
  }
  int section_index(const std::string &name) const {
    for (size_t i = 0; i < sections_.size(); ++i)
      if (sections_[i].name == name) return static_cast<int>(i);
    return -1;
  }

  std::vector<Sym> symbols(const std::string &table = ".symtab") const {
    std::vector<Sym> out;
    const Section *s = section(table);
    if (s == nullptr || s->link >= sections_.size()) return out;
    const Section &strtab = sections_[s->link];
    const uint64_t esize = is64_ ? 24 : 16;
    for (uint64_t off = s->offset; off + esize <= s->offset + s->size; off += esize) {
      Sym y;
      y.name = str(strtab, static_cast<uint32_t>(read(off, 4)));
      if (is64_) {
        y.info = bytes_[off + 4];
        y.other = bytes_[off + 5];
        y.shndx = static_cast<uint16_t>(read(off + 6, 2));
        y.value = read(off + 8, 8);
        y.size = read(off + 16, 8);
      } else {
        y.value = read(off + 4, 4);
        y.size = read(off + 8, 4);
        y.info = bytes_[off + 12];
        y.other = bytes_[off + 13];
        y.shndx = static_cast<uint16_t>(read(off + 14, 2));
      }
      out.push_back(y);
    }
    return out;
  }
  std::optional<Sym> symbol(const std::string &name,
                            const std::string &table = ".symtab") const {
    for (const Sym &s : symbols(table))
      if (s.name == name) return s;
    return std::nullopt;
  }
  std::optional<Sym> dynamic_symbol(const std::string &name) const {
    return symbol(name, ".dynsym");
  }
  // The .dynsym entry that a dynamic relocation's symbol index names.
  std::optional<Sym> dynamic_symbol_at(uint32_t index) const {
    const std::vector<Sym> dynsym = symbols(".dynsym");
    if (index >= dynsym.size()) return std::nullopt;
    return dynsym[index];
  }

  std::vector<Rela> relas(const std::string &name) const {
    std::vector<Rela> out;
    const Section *s = section(name);
    if (s == nullptr) return out;
    const uint64_t esize = is64_ ? 24 : 12;
    for (uint64_t off = s->offset; off + esize <= s->offset + s->size; off += esize) {
      Rela r;
      r.record_offset = off;
      if (is64_) {
        r.offset = read(off, 8);
        const uint64_t info = read(off + 8, 8);
        r.sym = static_cast<uint32_t>(info >> 32);
        r.type = static_cast<uint32_t>(info);
        r.addend = static_cast<int64_t>(read(off + 16, 8));
      } else {
        r.offset = read(off, 4);
        const uint64_t info = read(off + 4, 4);
        r.sym = static_cast<uint32_t>(info >> 8);
        r.type = static_cast<uint32_t>(info & 0xff);
        r.addend = static_cast<int32_t>(read(off + 8, 4));
      }
      out.push_back(r);
    }
    return out;
  }

  // The .dynamic entries up to DT_NULL, as (tag, value).
  std::vector<std::pair<int64_t, uint64_t>> dynamic() const {
    std::vector<std::pair<int64_t, uint64_t>> out;
    const Section *s = section(".dynamic");
    if (s == nullptr) return out;
    const int w = is64_ ? 8 : 4;
    for (uint64_t off = s->offset; off + 2 * w <= s->offset + s->size; off += 2 * w) {
      const int64_t tag = static_cast<int64_t>(read(off, w));
      if (tag == 0) break;
      out.push_back({tag, read(off + w, w)});
    }
    return out;
  }
  std::optional<uint64_t> dynamic_value(int64_t tag) const {
    for (const auto &d : dynamic())
      if (d.first == tag) return d.second;
    return std::nullopt;
  }
  std::string dynamic_string(uint64_t off) const {
    const Section *s = section(".dynstr");
    return s == nullptr ? "" : str(*s, static_cast<uint32_t>(off));
  }
  // The libraries the .dynamic entries name as needed, in order.
  std::vector<std::string> needed() const {
    std::vector<std::string> out;
    for (const auto &d : dynamic())
      if (d.first == 1 /* DT_NEEDED */) out.push_back(dynamic_string(d.second));
    return out;
  }

  // The file bytes behind an address, from the allocated section that
  // holds them; empty when none does.
  std::vector<unsigned char> at(uint64_t addr, size_t n) const {
    const unsigned char *b = bytes_at(addr, n);
    if (b == nullptr) return {};
    return std::vector<unsigned char>(b, b + n);
  }
  // The file's bytes at a loaded address, or null where no allocated
  // section with contents holds all n of them.
  const unsigned char *bytes_at(uint64_t addr, size_t n) const {
    for (const Section &s : sections_) {
      if (s.type == 8 /* SHT_NOBITS */ || (s.flags & 2) == 0) continue;
      if (addr >= s.addr && addr + n <= s.addr + s.size) {
        const uint64_t off = s.offset + (addr - s.addr);
        if (off + n > bytes_.size()) return nullptr;
        return bytes_.data() + off;
      }
    }
    return nullptr;
  }
  // Read in place: the tests scan whole sections word by word.
  uint64_t word_at(uint64_t addr, int n = 4) const {
    const unsigned char *b = bytes_at(addr, static_cast<size_t>(n));
    if (b == nullptr) return ~0ULL;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[big_ ? i : n - 1 - i];
    return v;
  }

 protected:
  explicit Elf(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) { parse(); }

  std::string str(const Section &strtab, uint32_t off) const {
    if (off >= strtab.size || strtab.offset + off >= bytes_.size()) return "";
    const char *p = reinterpret_cast<const char *>(bytes_.data() + strtab.offset + off);
    return std::string(p, strnlen(p, static_cast<size_t>(strtab.size - off)));
  }

 private:
  void parse() {
    if (bytes_.size() < 52 || std::memcmp(bytes_.data(), "\x7f" "ELF", 4) != 0) return;
    is64_ = bytes_[4] == 2;
    big_ = bytes_[5] == 2;
    if (is64_ && bytes_.size() < 64) return;
    type_ = static_cast<uint16_t>(read(16, 2));
    machine_ = static_cast<uint16_t>(read(18, 2));
    const int w = is64_ ? 8 : 4;
    entry_ = read(24, w);
    const uint64_t phoff = read(24 + w, w), shoff = read(24 + 2 * w, w);
    const uint64_t base = 24 + 3 * w;
    flags_ = static_cast<uint32_t>(read(base, 4));
    const unsigned phentsize = static_cast<unsigned>(read(base + 6, 2));
    const unsigned phnum = static_cast<unsigned>(read(base + 8, 2));
    const unsigned shentsize = static_cast<unsigned>(read(base + 10, 2));
    unsigned shnum = static_cast<unsigned>(read(base + 12, 2));
    unsigned shstrndx = static_cast<unsigned>(read(base + 14, 2));
    // Counts past the header fields live in section header 0.
    if (shoff != 0 && shoff + shentsize <= bytes_.size()) {
      if (shnum == 0) shnum = static_cast<unsigned>(read(shoff + 8 + 3 * w, w));
      if (shstrndx == 0xffff) shstrndx = static_cast<unsigned>(read(shoff + 8 + 4 * w, 4));
    }
    shstrndx_ = shstrndx;
    if (phoff + static_cast<uint64_t>(phnum) * phentsize > bytes_.size() ||
        shoff + static_cast<uint64_t>(shnum) * shentsize > bytes_.size())
      return;
    for (unsigned i = 0; i < phnum; ++i) {
      const uint64_t p = phoff + static_cast<uint64_t>(i) * phentsize;
      Segment s;
      s.type = static_cast<uint32_t>(read(p, 4));
      if (is64_) {
        s.flags = static_cast<uint32_t>(read(p + 4, 4));
        s.offset = read(p + 8, 8);
        s.vaddr = read(p + 16, 8);
        s.paddr = read(p + 24, 8);
        s.filesz = read(p + 32, 8);
        s.memsz = read(p + 40, 8);
        s.align = read(p + 48, 8);
      } else {
        s.offset = read(p + 4, 4);
        s.vaddr = read(p + 8, 4);
        s.paddr = read(p + 12, 4);
        s.filesz = read(p + 16, 4);
        s.memsz = read(p + 20, 4);
        s.flags = static_cast<uint32_t>(read(p + 24, 4));
        s.align = read(p + 28, 4);
      }
      segments_.push_back(s);
    }
    std::vector<uint32_t> names;
    for (unsigned i = 0; i < shnum; ++i) {
      const uint64_t p = shoff + static_cast<uint64_t>(i) * shentsize;
      Section s;
      s.header_offset = p;
      names.push_back(static_cast<uint32_t>(read(p, 4)));
      s.type = static_cast<uint32_t>(read(p + 4, 4));
      s.flags = read(p + 8, w);
      s.addr = read(p + 8 + w, w);
      s.offset = read(p + 8 + 2 * w, w);
      s.size = read(p + 8 + 3 * w, w);
      s.link = static_cast<uint32_t>(read(p + 8 + 4 * w, 4));
      s.info = static_cast<uint32_t>(read(p + 12 + 4 * w, 4));
      s.addralign = read(p + 16 + 4 * w, w);
      s.entsize = read(p + 16 + 5 * w, w);
      sections_.push_back(s);
    }
    if (shstrndx < sections_.size())
      for (unsigned i = 0; i < shnum; ++i) sections_[i].name = str(sections_[shstrndx], names[i]);
    ok_ = true;
  }

  std::vector<unsigned char> bytes_;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
  bool ok_ = false, is64_ = false, big_ = false;
  uint16_t type_ = 0, machine_ = 0;
  uint32_t flags_ = 0;
  uint64_t entry_ = 0;
  unsigned shstrndx_ = 0;
};

// Bytes as "aa bb cc", for messages and comparisons.
inline std::string hex(const std::vector<unsigned char> &b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace cross_elf
