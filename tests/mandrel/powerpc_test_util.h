// A small reader of PowerPC executables for the tests of mandrel, of
// either ELF class and byte order: the header, sections by name, symbols of
// .symtab and the words at an address.  It shares no code with the linker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_ppc {

struct Section {
  std::string name;
  uint32_t type = 0;
  uint64_t flags = 0, addr = 0, offset = 0, size = 0;
};

struct Rela {
  uint64_t offset = 0;
  uint32_t type = 0, sym = 0;
  int64_t addend = 0;
};

struct Sym {
  std::string name;
  uint64_t value = 0;
  unsigned char info = 0;
  uint16_t shndx = 0;
};

class Elf {
 public:
  explicit Elf(std::string data) : d_(std::move(data)) { parse(); }

  bool ok() const { return ok_; }
  bool is64() const { return is64_; }
  bool big_endian() const { return be_; }
  unsigned type() const { return type_; }
  unsigned machine() const { return machine_; }
  uint32_t flags() const { return flags_; }
  uint64_t entry() const { return entry_; }

  const Section *section(const std::string &name) const {
    for (const Section &s : sections_)
      if (s.name == name) return &s;
    return nullptr;
  }
  const Section *section_at(uint64_t addr) const {
    for (const Section &s : sections_)
      if (s.addr != 0 && addr >= s.addr && addr < s.addr + s.size) return &s;
    return nullptr;
  }
  const Sym *symbol(const std::string &name) const {
    for (const Sym &s : syms_)
      if (s.name == name) return &s;
    return nullptr;
  }
  const Sym *dynamic_symbol_at(uint32_t index) const {
    return index < dynsyms_.size() ? &dynsyms_[index] : nullptr;
  }
  const Sym *dynamic_symbol(const std::string &name) const {
    for (const Sym &s : dynsyms_)
      if (s.name == name) return &s;
    return nullptr;
  }
  // The RELA records of a section.
  std::vector<Rela> relas(const std::string &name) const {
    std::vector<Rela> out;
    const Section *sec = section(name);
    if (sec == nullptr) return out;
    const int w = is64_ ? 8 : 4;
    for (uint64_t p = sec->offset; p + 3 * w <= sec->offset + sec->size; p += 3 * w) {
      Rela r;
      r.offset = get(p, w);
      const uint64_t info = get(p + w, w);
      r.type = static_cast<uint32_t>(is64_ ? info & 0xffffffff : info & 0xff);
      r.sym = static_cast<uint32_t>(is64_ ? info >> 32 : info >> 8);
      r.addend = static_cast<int64_t>(get(p + 2 * w, w));
      out.push_back(r);
    }
    return out;
  }
  // The value of the first .dynamic entry with the tag; false when none.
  bool dynamic(int64_t tag, uint64_t *value) const {
    const Section *dyn = section(".dynamic");
    if (dyn == nullptr) return false;
    const int w = is64_ ? 8 : 4;
    for (uint64_t p = dyn->offset; p + 2 * w <= dyn->offset + dyn->size; p += 2 * w) {
      const uint64_t t = get(p, w);
      if (t == 0) break;
      if (t == static_cast<uint64_t>(tag)) {
        *value = get(p + w, w);
        return true;
      }
    }
    return false;
  }
  // The 4- or 8-byte word at addr in the file's byte order; 0 outside.
  uint64_t word(uint64_t addr, int n = 4) const {
    const Section *s = section_at(addr);
    if (s == nullptr || s->type == 8 /* NOBITS */) return 0;
    const uint64_t off = s->offset + (addr - s->addr);
    if (off + n > d_.size()) return 0;
    return get(off, n);
  }

 private:
  uint64_t get(uint64_t off, int n) const {
    if (off + n > d_.size()) return 0;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(d_[off + (be_ ? i : n - 1 - i)]);
      v = (v << 8) | c;
    }
    return v;
  }
  void parse() {
    if (d_.size() < 52 || d_.compare(0, 4, "\x7f" "ELF") != 0) return;
    is64_ = d_[4] == 2;
    be_ = d_[5] == 2;
    type_ = static_cast<unsigned>(get(16, 2));
    machine_ = static_cast<unsigned>(get(18, 2));
    const int w = is64_ ? 8 : 4;
    entry_ = get(24, w);
    const uint64_t shoff = get(is64_ ? 40 : 32, w);
    flags_ = static_cast<uint32_t>(get(is64_ ? 48 : 36, 4));
    const uint64_t shentsize = get(is64_ ? 58 : 46, 2);
    const uint64_t shnum = get(is64_ ? 60 : 48, 2);
    const uint64_t shstrndx = get(is64_ ? 62 : 50, 2);
    if (shoff == 0 || shoff + shnum * shentsize > d_.size()) return;
    std::vector<uint32_t> names;
    std::vector<uint32_t> links;
    for (uint64_t i = 0; i < shnum; ++i) {
      const uint64_t p = shoff + i * shentsize;
      Section s;
      names.push_back(static_cast<uint32_t>(get(p, 4)));
      s.type = static_cast<uint32_t>(get(p + 4, 4));
      s.flags = get(p + 8, w);
      s.addr = get(p + 8 + w, w);
      s.offset = get(p + 8 + 2 * w, w);
      s.size = get(p + 8 + 3 * w, w);
      links.push_back(static_cast<uint32_t>(get(p + 8 + 4 * w, 4)));
      sections_.push_back(s);
    }
    if (shstrndx >= sections_.size()) return;
    auto str = [&](const Section &tab, uint64_t off) {
      std::string r;
      for (uint64_t p = tab.offset + off; p < d_.size() && p < tab.offset + tab.size && d_[p]; ++p)
        r += d_[p];
      return r;
    };
    for (size_t i = 0; i < sections_.size(); ++i)
      sections_[i].name = str(sections_[shstrndx], names[i]);
    for (size_t i = 0; i < sections_.size(); ++i) {
      if ((sections_[i].type != 2 /* SYMTAB */ && sections_[i].type != 11 /* DYNSYM */) ||
          links[i] >= sections_.size())
        continue;
      std::vector<Sym> &syms = sections_[i].type == 2 ? syms_ : dynsyms_;
      const Section &tab = sections_[i];
      const uint64_t entsize = is64_ ? 24 : 16;
      for (uint64_t p = tab.offset; p + entsize <= tab.offset + tab.size; p += entsize) {
        Sym s;
        s.name = str(sections_[links[i]], get(p, 4));
        if (is64_) {
          s.info = static_cast<unsigned char>(d_[p + 4]);
          s.shndx = static_cast<uint16_t>(get(p + 6, 2));
          s.value = get(p + 8, 8);
        } else {
          s.value = get(p + 4, 4);
          s.info = static_cast<unsigned char>(d_[p + 12]);
          s.shndx = static_cast<uint16_t>(get(p + 14, 2));
        }
        syms.push_back(s);
      }
    }
    ok_ = true;
  }

  std::string d_;
  bool ok_ = false, is64_ = false, be_ = false;
  unsigned type_ = 0, machine_ = 0;
  uint32_t flags_ = 0;
  uint64_t entry_ = 0;
  std::vector<Section> sections_;
  std::vector<Sym> syms_, dynsyms_;
};

}  // namespace test_ppc
