// Shared helpers of the ELF writing tests: a small ELF reader that knows
// nothing of the library, and the clean-up of an output whose close failed.
#ifndef TESTS_ZEL_ELF_TEST_UTIL_H
#define TESTS_ZEL_ELF_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "zel_test_util.h"

namespace elf_test {

// ---------------------------------------------------------------------------
// The independent reader (little-endian files).

struct Section {
  std::string name;
  uint32_t name_offset = 0, type = 0, link = 0, info = 0;
  uint64_t flags = 0, addr = 0, offset = 0, size = 0, align = 0, entsize = 0;
};

struct Segment {
  uint32_t type = 0, flags = 0;
  uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, align = 0;
};

struct Symbol {
  std::string name;
  uint64_t value = 0, size = 0;
  unsigned char info = 0, other = 0;
  uint16_t shndx = 0;
  unsigned bind() const { return info >> 4; }
  unsigned type() const { return info & 0xf; }
};

struct Reloc {
  uint64_t offset = 0, sym = 0, type = 0;
  int64_t addend = 0;
};

class Reader {
 public:
  bool parse(const std::string &bytes) {
    data_ = bytes;
    if (data_.size() < 16 || data_.compare(0, 4,
                                           "\x7f"
                                           "ELF") != 0)
      return false;
    is64_ = data_[4] == 2;
    const std::size_t ehsize = is64_ ? 64 : 52;
    if (data_.size() < ehsize || data_[5] != 1) return false;
    type = u16(16);
    machine = u16(18);
    if (is64_) {
      entry = u64(24);
      phoff = u64(32);
      shoff = u64(40);
      flags = u32(48);
      ehsize_field = u16(52);
      phentsize = u16(54);
      phnum = u16(56);
      shentsize = u16(58);
      shnum = u16(60);
      shstrndx = u16(62);
    } else {
      entry = u32(24);
      phoff = u32(28);
      shoff = u32(32);
      flags = u32(36);
      ehsize_field = u16(40);
      phentsize = u16(42);
      phnum = u16(44);
      shentsize = u16(46);
      shnum = u16(48);
      shstrndx = u16(50);
    }
    // Counts too large for the file header live in section header 0.
    uint64_t count = shnum;
    if (shoff != 0 && fits(shoff, shentsize)) {
      if (count == 0) count = is64_ ? u64(shoff + 32) : u32(shoff + 20);
      if (shstrndx == 0xffff) shstrndx = u32(shoff + (is64_ ? 40 : 24));
    }
    if (count > data_.size() / (shentsize != 0 ? shentsize : 1)) return false;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t o = shoff + i * shentsize;
      if (!fits(o, shentsize)) return false;
      Section s;
      s.name_offset = u32(o);
      s.type = u32(o + 4);
      if (is64_) {
        s.flags = u64(o + 8);
        s.addr = u64(o + 16);
        s.offset = u64(o + 24);
        s.size = u64(o + 32);
        s.link = u32(o + 40);
        s.info = u32(o + 44);
        s.align = u64(o + 48);
        s.entsize = u64(o + 56);
      } else {
        s.flags = u32(o + 8);
        s.addr = u32(o + 12);
        s.offset = u32(o + 16);
        s.size = u32(o + 20);
        s.link = u32(o + 24);
        s.info = u32(o + 28);
        s.align = u32(o + 32);
        s.entsize = u32(o + 36);
      }
      sections.push_back(s);
    }
    if (shstrndx < sections.size())
      for (Section &s : sections) s.name = str(sections[shstrndx], s.name_offset);
    for (unsigned i = 0; i < phnum; ++i) {
      const uint64_t o = phoff + uint64_t{i} * phentsize;
      if (!fits(o, phentsize)) return false;
      Segment p;
      p.type = u32(o);
      if (is64_) {
        p.flags = u32(o + 4);
        p.offset = u64(o + 8);
        p.vaddr = u64(o + 16);
        p.paddr = u64(o + 24);
        p.filesz = u64(o + 32);
        p.memsz = u64(o + 40);
        p.align = u64(o + 48);
      } else {
        p.offset = u32(o + 4);
        p.vaddr = u32(o + 8);
        p.paddr = u32(o + 12);
        p.filesz = u32(o + 16);
        p.memsz = u32(o + 20);
        p.flags = u32(o + 24);
        p.align = u32(o + 28);
      }
      segments.push_back(p);
    }
    for (const Section &s : sections)
      if (s.type == SHT_SYMTAB && !read_symbols(s)) return false;
    return true;
  }

  const Section *section(const std::string &name) const {
    for (const Section &s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  int section_index(const std::string &name) const {
    for (std::size_t i = 0; i < sections.size(); ++i)
      if (sections[i].name == name) return static_cast<int>(i);
    return -1;
  }
  const Symbol *symbol(const std::string &name) const {
    for (const Symbol &s : symbols)
      if (s.name == name) return &s;
    return nullptr;
  }
  std::string contents(const Section &s) const {
    if (s.type == SHT_NOBITS || !fits(s.offset, s.size)) return {};
    return data_.substr(s.offset, s.size);
  }
  std::vector<Reloc> relocs(const Section &s) const {
    std::vector<Reloc> out;
    const bool rela = s.type == SHT_RELA;
    const uint64_t ent = s.entsize != 0 ? s.entsize : 1;
    for (uint64_t o = s.offset; o + ent <= s.offset + s.size && fits(o, ent); o += ent) {
      Reloc r;
      if (is64_) {
        r.offset = u64(o);
        const uint64_t info = u64(o + 8);
        r.sym = info >> 32;
        r.type = info & 0xffffffff;
        if (rela) r.addend = static_cast<int64_t>(u64(o + 16));
      } else {
        r.offset = u32(o);
        const uint64_t info = u32(o + 4);
        r.sym = info >> 8;
        r.type = info & 0xff;
        if (rela) r.addend = static_cast<int32_t>(u32(o + 8));
      }
      out.push_back(r);
    }
    return out;
  }
  uint32_t word32(uint64_t off) const { return fits(off, 4) ? u32(off) : 0; }
  // The section index of symbol `i`, through the extended index table when
  // the symbol's own field says so.
  uint32_t symbol_section(std::size_t i) const {
    if (symbols.at(i).shndx != 0xffff) return symbols[i].shndx;
    for (const Section &s : sections)
      if (s.type == SHT_SYMTAB_SHNDX) return word32(s.offset + 4 * i);
    return 0;
  }
  std::size_t file_size() const { return data_.size(); }

  uint16_t type = 0, machine = 0;
  uint64_t entry = 0, phoff = 0, shoff = 0;
  uint32_t flags = 0;
  unsigned ehsize_field = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0, shstrndx = 0;
  std::vector<Section> sections;
  std::vector<Segment> segments;
  std::vector<Symbol> symbols;

 private:
  bool fits(uint64_t off, uint64_t len) const {
    return off <= data_.size() && len <= data_.size() - off;
  }
  uint64_t get(uint64_t off, unsigned n) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
      v |= uint64_t{static_cast<unsigned char>(data_[off + i])} << (8 * i);
    return v;
  }
  uint16_t u16(uint64_t off) const { return static_cast<uint16_t>(get(off, 2)); }
  uint32_t u32(uint64_t off) const { return static_cast<uint32_t>(get(off, 4)); }
  uint64_t u64(uint64_t off) const { return get(off, 8); }
  std::string str(const Section &strtab, uint64_t off) const {
    if (off >= strtab.size || !fits(strtab.offset, strtab.size)) return {};
    const char *const start = data_.data() + strtab.offset + off;
    return std::string(start, strnlen(start, strtab.size - off));
  }
  bool read_symbols(const Section &s) {
    const uint64_t ent = is64_ ? 24 : 16;
    if (s.entsize != ent || s.link >= sections.size()) return false;
    for (uint64_t o = s.offset; o + ent <= s.offset + s.size; o += ent) {
      if (!fits(o, ent)) return false;
      Symbol sym;
      const uint32_t name = u32(o);
      if (is64_) {
        sym.info = static_cast<unsigned char>(data_[o + 4]);
        sym.other = static_cast<unsigned char>(data_[o + 5]);
        sym.shndx = u16(o + 6);
        sym.value = u64(o + 8);
        sym.size = u64(o + 16);
      } else {
        sym.value = u32(o + 4);
        sym.size = u32(o + 8);
        sym.info = static_cast<unsigned char>(data_[o + 12]);
        sym.other = static_cast<unsigned char>(data_[o + 13]);
        sym.shndx = u16(o + 14);
      }
      sym.name = str(sections[s.link], name);
      symbols.push_back(sym);
    }
    return true;
  }

  std::string data_;
  bool is64_ = false;
};

// Releases an output whose close failed: the close leaves the file open
// and its section-name builder allocated.
inline void discard_failed_output(zel *azel) {
  if (is_elf(azel) && elf_tdata(azel)->o != nullptr) {
    _zel_elf_strtab_free(elf_tdata(azel)->o->strtab_ptr);
    elf_tdata(azel)->o->strtab_ptr = nullptr;
  }
  zel_close_all_done(azel);
}

// Reads a file's symbols through the library; the caller frees the array.
inline std::vector<asymbol *> library_symbols(zel *azel, asymbol ***storage) {
  std::vector<asymbol *> out;
  const long bound = zel_get_symtab_upper_bound(azel);
  if (bound <= 0) return out;
  *storage = static_cast<asymbol **>(std::malloc(static_cast<std::size_t>(bound)));
  const long count = zel_canonicalize_symtab(azel, *storage);
  for (long i = 0; i < count; ++i) out.push_back((*storage)[i]);
  return out;
}

}  // namespace elf_test

#endif
