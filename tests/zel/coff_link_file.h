// The tests' own view of PE/COFF files: a builder of small objects (behind
// a DOS header and "PE\0\0", as the PE vectors read objects) and a reader
// of objects and images written from the record layouts, independent of
// the library.
#ifndef TESTS_ZEL_COFF_LINK_FILE_H
#define TESTS_ZEL_COFF_LINK_FILE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace coff_file {

inline void put16(std::string &s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string &s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
inline void add16(std::string &s, unsigned v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
inline void add32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
inline uint32_t get16(const std::string &s, std::size_t at) {
  if (at + 2 > s.size()) return 0;
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
inline uint32_t get32(const std::string &s, std::size_t at) {
  if (at + 4 > s.size()) return 0;
  return get16(s, at) | get16(s, at + 2) << 16;
}
inline uint64_t get64(const std::string &s, std::size_t at) {
  return get32(s, at) | static_cast<uint64_t>(get32(s, at + 4)) << 32;
}

// ---------------------------------------------------------------------------
// Building objects.

struct reloc {
  uint32_t vaddr;
  uint32_t symndx;
  unsigned type;
};

struct lineno {
  uint32_t addr_or_symndx;
  unsigned line;
};

struct section {
  std::string name;
  uint32_t characteristics;
  std::string data;
  std::vector<reloc> relocs;
  std::vector<lineno> lines;
  uint32_t size = 0;  // raw size when there is no data (uninitialized)
  // Overrides for crafted inputs.
  int64_t nreloc_override = -1;
  int64_t nlines_override = -1;
  int64_t data_ptr_override = -1;  // the file offset, before the DOS header's shift
};

struct symbol {
  std::string name;
  uint32_t value;
  int scnum;
  unsigned type;
  unsigned sclass;
  std::vector<std::string> aux;  // raw 18-byte records
};

// An auxiliary record from its fields: tag index, size or line, end index.
inline std::string aux_fcn(uint32_t tagndx, uint32_t size, uint32_t lnnoptr, uint32_t endndx) {
  std::string a(18, '\0');
  put32(a, 0, tagndx);
  put32(a, 4, size);
  put32(a, 8, lnnoptr);
  put32(a, 12, endndx);
  return a;
}
inline std::string aux_section(uint32_t length, unsigned nreloc, unsigned nlinno, unsigned number,
                               unsigned selection) {
  std::string a(18, '\0');
  put32(a, 0, length);
  put16(a, 4, nreloc);
  put16(a, 6, nlinno);
  put16(a, 12, number);
  a[14] = static_cast<char>(selection);
  return a;
}
inline std::string aux_file(const std::string &name) {
  std::string a(18, '\0');
  std::memcpy(&a[0], name.data(), std::min<std::size_t>(18, name.size()));
  return a;
}

struct object {
  unsigned machine = 0x8664;
  std::vector<section> sections;
  std::vector<symbol> symbols;
  int64_t nsyms_override = -1;

  int add_section(section s) {
    sections.push_back(std::move(s));
    return static_cast<int>(sections.size());
  }
  uint32_t add_symbol(symbol s) {
    uint32_t index = 0;
    for (const symbol &p : symbols) index += 1 + static_cast<uint32_t>(p.aux.size());
    symbols.push_back(std::move(s));
    return index;
  }

  // The object behind a DOS header with "PE\0\0" at 0x80.
  std::string bytes() const {
    std::string strings(4, '\0');
    auto name_field = [&](const std::string &name, std::string &out, bool section_name) {
      std::string field(8, '\0');
      if (name.size() <= 8) {
        std::memcpy(&field[0], name.data(), name.size());
      } else if (section_name) {
        const std::string digits = "/" + std::to_string(strings.size());
        std::memcpy(&field[0], digits.data(), digits.size());
        strings += name + '\0';
      } else {
        put32(field, 4, static_cast<uint32_t>(strings.size()));
        strings += name + '\0';
      }
      out += field;
    };
    const std::size_t shift = 0x84;
    std::size_t at = 20 + 40 * sections.size();
    std::vector<std::size_t> data_at, rel_at, line_at;
    for (const section &s : sections) {
      data_at.push_back(s.data.empty() ? 0 : at);
      at += s.data.size();
      rel_at.push_back(s.relocs.empty() ? 0 : at);
      at += 10 * s.relocs.size();
      line_at.push_back(s.lines.empty() ? 0 : at);
      at += 6 * s.lines.size();
    }
    const std::size_t symptr = at;
    uint32_t nsyms = 0;
    for (const symbol &p : symbols) nsyms += 1 + static_cast<uint32_t>(p.aux.size());

    std::string f;
    add16(f, machine);
    add16(f, static_cast<unsigned>(sections.size()));
    add32(f, 0);
    add32(f, static_cast<uint32_t>(symptr + shift));
    add32(f, nsyms_override >= 0 ? static_cast<uint32_t>(nsyms_override) : nsyms);
    add16(f, 0);
    add16(f, 0);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const section &s = sections[i];
      name_field(s.name, f, true);
      add32(f, 0);
      add32(f, 0);
      add32(f, s.data.empty() ? s.size : static_cast<uint32_t>(s.data.size()));
      const int64_t data_ptr = s.data_ptr_override >= 0 ? s.data_ptr_override
                                                        : static_cast<int64_t>(data_at[i]);
      add32(f, data_ptr != 0 ? static_cast<uint32_t>(data_ptr + shift) : 0);
      add32(f, rel_at[i] != 0 ? static_cast<uint32_t>(rel_at[i] + shift) : 0);
      add32(f, line_at[i] != 0 ? static_cast<uint32_t>(line_at[i] + shift) : 0);
      add16(f, s.nreloc_override >= 0 ? static_cast<unsigned>(s.nreloc_override)
                                      : static_cast<unsigned>(s.relocs.size()));
      add16(f, s.nlines_override >= 0 ? static_cast<unsigned>(s.nlines_override)
                                      : static_cast<unsigned>(s.lines.size()));
      add32(f, s.characteristics);
    }
    for (const section &s : sections) {
      f += s.data;
      for (const reloc &r : s.relocs) {
        add32(f, r.vaddr);
        add32(f, r.symndx);
        add16(f, r.type);
      }
      for (const lineno &l : s.lines) {
        add32(f, l.addr_or_symndx);
        add16(f, l.line);
      }
    }
    for (const symbol &p : symbols) {
      name_field(p.name, f, false);
      add32(f, p.value);
      add16(f, static_cast<unsigned>(p.scnum) & 0xffff);
      add16(f, p.type);
      f.push_back(static_cast<char>(p.sclass));
      f.push_back(static_cast<char>(p.aux.size()));
      for (const std::string &a : p.aux) f += a;
    }
    put32(strings, 0, static_cast<uint32_t>(strings.size()));
    f += strings;
    std::string dos(0x80, '\0');
    dos[0] = 'M';
    dos[1] = 'Z';
    put32(dos, 0x3c, 0x80);
    return dos + std::string("PE\0\0", 4) + f;
  }
};

// ---------------------------------------------------------------------------
// Resource trees.

// One resource: type, name (an id, or a name when `name_text` is set),
// language and bytes.
struct resource {
  unsigned type;
  unsigned name;
  unsigned lang;
  std::string data;
  std::string name_text;
};

// A resource section of three levels and the places of its leaves' data
// addresses, which the link relocates (image-relative, against the
// section's own symbol).
std::string build_rsrc(std::vector<resource> rs, std::vector<uint32_t> *reloc_at) {
  struct level_entry {
    std::string name_text;
    unsigned id;
    std::vector<std::size_t> members;  // indexes into rs
  };
  auto key = [](const resource &r, int level) {
    if (level == 0) return std::string(1, '\1') + std::to_string(r.type);
    if (level == 1) return r.name_text.empty() ? std::string(1, '\1') + std::to_string(r.name) : std::string(1, '\0') + r.name_text;
    return std::string(1, '\1') + std::to_string(r.lang);
  };
  std::string tables, leaves, strings, data;
  struct patch {
    std::size_t at;
    std::size_t leaf_or_string;
    bool leaf;
  };
  std::vector<patch> patches;
  std::vector<std::pair<std::size_t, std::size_t>> data_patches;  // leaf, data offset
  std::function<void(const std::vector<std::size_t> &, int)> dir = [&](const std::vector<std::size_t> &members,
                                                                     int level) {
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t m : members) groups[key(rs[m], level)].push_back(m);
    // Names first, then ids in ascending order.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> named, ids;
    for (auto &g : groups) (g.first[0] == '\0' ? named : ids).push_back(g);
    std::sort(ids.begin(), ids.end(), [](const auto &a, const auto &b) {
      return std::stoul(a.first.substr(1)) < std::stoul(b.first.substr(1));
    });
    const std::size_t at = tables.size();
    tables.append(16 + 8 * (named.size() + ids.size()), '\0');
    put16(tables, at + 12, static_cast<unsigned>(named.size()));
    put16(tables, at + 14, static_cast<unsigned>(ids.size()));
    std::size_t e = at + 16;
    for (const auto *list : {&named, &ids})
      for (const auto &g : *list) {
        if (g.first[0] == '\0') {
          const std::string text = g.first.substr(1);
          patches.push_back({e, strings.size(), false});
          add16(strings, static_cast<unsigned>(text.size()));
          for (char c : text) add16(strings, static_cast<unsigned char>(c));
        } else {
          put32(tables, e, static_cast<uint32_t>(std::stoul(g.first.substr(1))));
        }
        if (level < 2) {
          put32(tables, e + 4, 0x80000000u | static_cast<uint32_t>(tables.size()));
          dir(g.second, level + 1);
        } else {
          patches.push_back({e + 4, leaves.size(), true});
          const resource &r = rs[g.second[0]];
          data_patches.emplace_back(leaves.size(), data.size());
          std::string leaf(16, '\0');
          put32(leaf, 4, static_cast<uint32_t>(r.data.size()));
          leaves += leaf;
          data += r.data;
          while (data.size() % 8 != 0) data.push_back('\0');
        }
        e += 8;
      }
  };
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < rs.size(); ++i) all.push_back(i);
  dir(all, 0);
  while (strings.size() % 8 != 0) strings.push_back('\0');
  const std::size_t leaves_at = tables.size(), strings_at = leaves_at + leaves.size(),
                    data_at = strings_at + strings.size();
  for (const patch &p : patches)
    put32(tables, p.at,
                     p.leaf ? static_cast<uint32_t>(leaves_at + p.leaf_or_string)
                            : 0x80000000u | static_cast<uint32_t>(strings_at + p.leaf_or_string));
  for (const auto &[leaf, off] : data_patches) {
    put32(leaves, leaf, static_cast<uint32_t>(data_at + off));
    reloc_at->push_back(static_cast<uint32_t>(leaves_at + leaf));
  }
  return tables + leaves + strings + data;
}

// ---------------------------------------------------------------------------
// Reading objects and images.

struct read_section {
  std::string name;
  uint32_t vsize, vaddr, raw_size, raw_ptr, rel_ptr, line_ptr;
  unsigned nreloc, nline;
  uint32_t characteristics;
  std::string data;
  std::vector<reloc> relocs;
  std::vector<lineno> lines;
};

struct read_symbol {
  uint32_t index;
  std::string name;
  uint32_t value;
  int scnum;
  unsigned type, sclass;
  std::vector<std::string> aux;
};

struct file {
  bool ok = false;
  std::string bytes;
  unsigned machine = 0, nscns = 0, opthdr_size = 0, flags = 0;
  uint32_t symptr = 0, nsyms = 0;
  // Optional header.
  bool plus = false;
  uint64_t image_base = 0, stack_reserve = 0, stack_commit = 0, heap_reserve = 0,
           heap_commit = 0;
  uint32_t entry = 0, section_alignment = 0, file_alignment = 0;
  std::vector<std::pair<uint32_t, uint32_t>> dirs;  // RVA, size
  std::vector<read_section> sections;
  std::vector<read_symbol> symbols;  // symbols only, auxiliary records attached
  std::string strings;

  const read_symbol *find(const std::string &n) const {
    for (const read_symbol &s : symbols)
      if (s.name == n) return &s;
    return nullptr;
  }
  int count(const std::string &n) const {
    int c = 0;
    for (const read_symbol &s : symbols) c += s.name == n;
    return c;
  }
  const read_section *section_named(const std::string &n) const {
    for (const read_section &s : sections)
      if (s.name == n) return &s;
    return nullptr;
  }
  const read_symbol *by_index(uint32_t index) const {
    for (const read_symbol &s : symbols)
      if (s.index == index) return &s;
    return nullptr;
  }
  // The bytes at an image-relative address.
  std::string at_rva(uint32_t rva, std::size_t n) const {
    for (const read_section &s : sections)
      if (rva >= s.vaddr && rva + n <= s.vaddr + s.data.size()) return s.data.substr(rva - s.vaddr, n);
    return std::string();
  }
};

inline std::string string_at(const std::string &strings, uint32_t offset) {
  if (offset >= strings.size()) return "<bad>";
  return std::string(strings.c_str() + offset);
}

inline file read(const std::string &bytes) {
  file f;
  f.bytes = bytes;
  if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return f;
  const uint32_t pe = get32(bytes, 0x3c);
  if (get32(bytes, pe) != 0x4550) return f;
  const std::size_t h = pe + 4;
  f.machine = get16(bytes, h);
  f.nscns = get16(bytes, h + 2);
  f.symptr = get32(bytes, h + 8);
  f.nsyms = get32(bytes, h + 12);
  f.opthdr_size = get16(bytes, h + 16);
  f.flags = get16(bytes, h + 18);
  const std::size_t o = h + 20;
  if (f.opthdr_size != 0) {
    f.plus = get16(bytes, o) == 0x20b;
    f.entry = get32(bytes, o + 16);
    f.image_base = f.plus ? get64(bytes, o + 24) : get32(bytes, o + 28);
    f.section_alignment = get32(bytes, o + 32);
    f.file_alignment = get32(bytes, o + 36);
    const std::size_t st = f.plus ? o + 72 : o + 72;
    const unsigned w = f.plus ? 8 : 4;
    auto wide = [&](std::size_t at) { return f.plus ? get64(bytes, at) : get32(bytes, at); };
    f.stack_reserve = wide(st);
    f.stack_commit = wide(st + w);
    f.heap_reserve = wide(st + 2 * w);
    f.heap_commit = wide(st + 3 * w);
    const std::size_t dirs = st + 4 * w + 8;
    const uint32_t ndirs = get32(bytes, dirs - 4);
    for (uint32_t i = 0; i < ndirs && i < 16; ++i)
      f.dirs.emplace_back(get32(bytes, dirs + 8 * i), get32(bytes, dirs + 8 * i + 4));
  }
  if (f.symptr != 0) {
    const std::size_t str = f.symptr + 18ull * f.nsyms;
    const uint32_t size = get32(bytes, str);
    if (str + size <= bytes.size() && size >= 4) f.strings = bytes.substr(str, size);
  }
  const std::size_t sh = o + f.opthdr_size;
  for (unsigned i = 0; i < f.nscns; ++i) {
    const std::size_t at = sh + 40 * i;
    if (at + 40 > bytes.size()) return f;
    read_section s;
    std::string raw = bytes.substr(at, 8);
    s.name = std::string(raw.c_str());
    if (!s.name.empty() && s.name[0] == '/') s.name = string_at(f.strings, std::stoul(s.name.substr(1)));
    s.vsize = get32(bytes, at + 8);
    s.vaddr = get32(bytes, at + 12);
    s.raw_size = get32(bytes, at + 16);
    s.raw_ptr = get32(bytes, at + 20);
    s.rel_ptr = get32(bytes, at + 24);
    s.line_ptr = get32(bytes, at + 28);
    s.nreloc = get16(bytes, at + 32);
    s.nline = get16(bytes, at + 34);
    s.characteristics = get32(bytes, at + 36);
    if (s.raw_ptr != 0 && s.raw_ptr + s.raw_size <= bytes.size())
      s.data = bytes.substr(s.raw_ptr, s.raw_size);
    uint32_t nreloc = s.nreloc;
    std::size_t rp = s.rel_ptr;
    if ((s.characteristics & 0x1000000) != 0 && nreloc == 0xffff) {
      nreloc = get32(bytes, rp) - 1;
      rp += 10;
    }
    for (uint32_t r = 0; r < nreloc && rp + 10 * (r + 1) <= bytes.size(); ++r)
      s.relocs.push_back({get32(bytes, rp + 10 * r), get32(bytes, rp + 10 * r + 4),
                          get16(bytes, rp + 10 * r + 8)});
    for (unsigned l = 0; l < s.nline && s.line_ptr + 6 * (l + 1) <= bytes.size(); ++l)
      s.lines.push_back({get32(bytes, s.line_ptr + 6 * l), get16(bytes, s.line_ptr + 6 * l + 4)});
    f.sections.push_back(s);
  }
  for (uint32_t i = 0; i < f.nsyms;) {
    const std::size_t at = f.symptr + 18ull * i;
    if (at + 18 > bytes.size()) return f;
    read_symbol s;
    s.index = i;
    if (get32(bytes, at) == 0)
      s.name = string_at(f.strings, get32(bytes, at + 4));
    else
      s.name = std::string(bytes.substr(at, 8).c_str());
    s.value = get32(bytes, at + 8);
    s.scnum = static_cast<int16_t>(get16(bytes, at + 12));
    s.type = get16(bytes, at + 14);
    s.sclass = static_cast<unsigned char>(bytes[at + 16]);
    const unsigned naux = static_cast<unsigned char>(bytes[at + 17]);
    for (unsigned a = 0; a < naux && at + 18 * (a + 2) <= bytes.size(); ++a)
      s.aux.push_back(bytes.substr(at + 18 * (a + 1), 18));
    f.symbols.push_back(s);
    i += 1 + naux;
  }
  f.ok = true;
  return f;
}

}  // namespace coff_file

#endif
