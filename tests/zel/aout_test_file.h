// The tests' own view of i386 Linux a.out files: a generator of files of
// each magic number (text, data, bss, symbols with their string table,
// standard relocation records) and a small independent reader of the
// same layout, written from the format's rules and nothing of the library.
#ifndef TESTS_ZEL_AOUT_TEST_FILE_H
#define TESTS_ZEL_AOUT_TEST_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace aout_test {

constexpr unsigned OMAGIC = 0407;
constexpr unsigned NMAGIC = 0410;
constexpr unsigned ZMAGIC = 0413;
constexpr unsigned QMAGIC = 0314;
constexpr unsigned M_386 = 100;
constexpr uint32_t HEADER_SIZE = 32;
constexpr uint32_t PAGE = 4096;

inline void put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put16(std::string &s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
inline uint32_t get32(const std::string &s, uint64_t off) {
  if (off + 4 > s.size()) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[off + i]);
  return v;
}
inline uint16_t get16(const std::string &s, uint64_t off) {
  if (off + 2 > s.size()) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(s[off]) |
                               (static_cast<unsigned char>(s[off + 1]) << 8));
}

struct symbol {
  std::string name;
  uint8_t type = 0;
  uint8_t other = 0;
  uint16_t desc = 0;
  uint32_t value = 0;
  int64_t strx = -1;  // generator: -1 places the name in the table
};

struct reloc {
  uint32_t address = 0;
  uint32_t index = 0;
  bool pcrel = false;
  unsigned length = 2;  // 0, 1, 2, 3: 1, 2, 4, 8 bytes
  bool external = false;
  bool baserel = false;
  bool jmptable = false;
  bool relative = false;
  bool operator==(const reloc &) const = default;
};

inline uint8_t reloc_flags(const reloc &r) {
  return static_cast<uint8_t>((r.pcrel ? 1 : 0) | (r.length << 1) | (r.external ? 8 : 0) |
                              (r.baserel ? 16 : 0) | (r.jmptable ? 32 : 0) |
                              (r.relative ? 64 : 0));
}

// What a file holds.
struct spec {
  unsigned magic = OMAGIC;
  unsigned machine = M_386;
  unsigned flags = 0;  // the info word's top byte
  uint32_t entry = 0;
  std::string text;
  std::string data;
  uint32_t bss = 0;
  std::vector<symbol> syms;
  std::vector<reloc> trel;
  std::vector<reloc> drel;
  // Overrides of header fields, for broken files.
  int64_t a_text = -1;
  int64_t a_syms = -1;
  int64_t a_trsize = -1;
  int64_t strsize = -1;
};

// Whether the header counts as part of the text.
inline bool header_in_text(unsigned magic, uint32_t entry) {
  return magic == QMAGIC || (magic == ZMAGIC && entry % PAGE >= HEADER_SIZE);
}
inline uint32_t text_offset(unsigned magic, uint32_t entry) {
  return magic == ZMAGIC && !header_in_text(magic, entry) ? 1024 : HEADER_SIZE;
}

inline std::string build(const spec &s) {
  const bool hit = header_in_text(s.magic, s.entry);
  std::string strings;
  std::string symtab;
  for (const symbol &sym : s.syms) {
    uint32_t strx = 0;
    if (sym.strx >= 0) {
      strx = static_cast<uint32_t>(sym.strx);
    } else if (!sym.name.empty()) {
      strx = static_cast<uint32_t>(4 + strings.size());
      strings += sym.name;
      strings.push_back('\0');
    }
    put32(symtab, strx);
    symtab.push_back(static_cast<char>(sym.type));
    symtab.push_back(static_cast<char>(sym.other));
    put16(symtab, sym.desc);
    put32(symtab, sym.value);
  }
  const auto relocs = [](const std::vector<reloc> &rs) {
    std::string out;
    for (const reloc &r : rs) {
      put32(out, r.address);
      out.push_back(static_cast<char>(r.index & 0xff));
      out.push_back(static_cast<char>((r.index >> 8) & 0xff));
      out.push_back(static_cast<char>((r.index >> 16) & 0xff));
      out.push_back(static_cast<char>(reloc_flags(r)));
    }
    return out;
  };
  const std::string trel = relocs(s.trel);
  const std::string drel = relocs(s.drel);

  std::string out;
  put32(out, (s.flags << 24) | (s.machine << 16) | s.magic);
  put32(out, s.a_text >= 0 ? static_cast<uint32_t>(s.a_text)
                           : static_cast<uint32_t>(s.text.size() + (hit ? HEADER_SIZE : 0)));
  put32(out, static_cast<uint32_t>(s.data.size()));
  put32(out, s.bss);
  put32(out, s.a_syms >= 0 ? static_cast<uint32_t>(s.a_syms) : static_cast<uint32_t>(symtab.size()));
  put32(out, s.entry);
  put32(out, s.a_trsize >= 0 ? static_cast<uint32_t>(s.a_trsize) : static_cast<uint32_t>(trel.size()));
  put32(out, static_cast<uint32_t>(drel.size()));
  out.resize(text_offset(s.magic, s.entry), '\0');
  out += s.text + s.data + trel + drel + symtab;
  put32(out, s.strsize >= 0 ? static_cast<uint32_t>(s.strsize)
                            : static_cast<uint32_t>(strings.size() + 4));
  out += strings;
  return out;
}

// The reader's view.
struct file {
  bool ok = false;
  uint32_t info = 0, a_text = 0, a_data = 0, a_bss = 0, a_syms = 0, a_entry = 0, a_trsize = 0,
           a_drsize = 0;
  unsigned magic = 0;
  uint32_t text_offset = 0, text_size = 0, data_offset = 0;
  std::string text, data;
  std::vector<symbol> syms;
  std::vector<reloc> trel, drel;
};

inline std::vector<reloc> read_relocs(const std::string &b, uint64_t off, uint32_t size) {
  std::vector<reloc> out;
  for (uint64_t p = off; p + 8 <= off + size && p + 8 <= b.size(); p += 8) {
    reloc r;
    r.address = get32(b, p);
    r.index = static_cast<unsigned char>(b[p + 4]) | (static_cast<unsigned char>(b[p + 5]) << 8) |
              (static_cast<unsigned char>(b[p + 6]) << 16);
    const unsigned f = static_cast<unsigned char>(b[p + 7]);
    r.pcrel = (f & 1) != 0;
    r.length = (f >> 1) & 3;
    r.external = (f & 8) != 0;
    r.baserel = (f & 16) != 0;
    r.jmptable = (f & 32) != 0;
    r.relative = (f & 64) != 0;
    out.push_back(r);
  }
  return out;
}

inline file read(const std::string &b) {
  file f;
  if (b.size() < HEADER_SIZE) return f;
  f.info = get32(b, 0);
  f.a_text = get32(b, 4);
  f.a_data = get32(b, 8);
  f.a_bss = get32(b, 12);
  f.a_syms = get32(b, 16);
  f.a_entry = get32(b, 20);
  f.a_trsize = get32(b, 24);
  f.a_drsize = get32(b, 28);
  f.magic = f.info & 0xffff;
  const bool hit = header_in_text(f.magic, f.a_entry);
  f.text_offset = text_offset(f.magic, f.a_entry);
  f.text_size = hit ? f.a_text - HEADER_SIZE : f.a_text;
  f.data_offset = f.text_offset + f.text_size;
  const uint64_t treloff = uint64_t{f.data_offset} + f.a_data;
  const uint64_t dreloff = treloff + f.a_trsize;
  const uint64_t symoff = dreloff + f.a_drsize;
  const uint64_t stroff = symoff + f.a_syms;
  if (stroff + 4 > b.size()) return f;
  f.text = b.substr(f.text_offset, f.text_size);
  f.data = b.substr(f.data_offset, f.a_data);
  f.trel = read_relocs(b, treloff, f.a_trsize);
  f.drel = read_relocs(b, dreloff, f.a_drsize);
  const uint32_t strsize = get32(b, stroff);
  for (uint64_t p = symoff; p + 12 <= stroff; p += 12) {
    symbol s;
    s.strx = get32(b, p);
    s.type = static_cast<uint8_t>(b[p + 4]);
    s.other = static_cast<uint8_t>(b[p + 5]);
    s.desc = get16(b, p + 6);
    s.value = get32(b, p + 8);
    if (s.strx != 0 && s.strx < strsize && stroff + s.strx < b.size())
      s.name = std::string(b.c_str() + stroff + s.strx);
    f.syms.push_back(s);
  }
  f.ok = true;
  return f;
}

}  // namespace aout_test

#endif
