// A small, independent ELF reader for the ELF tests: the file header and the
// section headers with their names, and a builder of hand-made ELF images.
#ifndef TESTS_ZEL_ELF_TEST_READER_H
#define TESTS_ZEL_ELF_TEST_READER_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace elf_test {

struct section_header {
  std::string name;
  uint32_t name_offset = 0, type = 0;
  uint64_t flags = 0, addr = 0, offset = 0, size = 0;
  uint32_t link = 0, info = 0;
  uint64_t addralign = 0, entsize = 0;
};

struct file_view {
  bool is64 = false, big = false;
  uint16_t type = 0, machine = 0;
  uint64_t entry = 0, phoff = 0, shoff = 0;
  uint32_t phnum = 0, shnum = 0, shstrndx = 0;
  std::vector<section_header> sections;
};

class reader {
 public:
  explicit reader(const std::string &bytes, bool big) : bytes_(bytes), big_(big) {}
  bool fits(uint64_t off, uint64_t len) const {
    return off <= bytes_.size() && len <= bytes_.size() - off;
  }
  uint64_t get(uint64_t off, unsigned size) const {
    if (!fits(off, size)) return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      const uint64_t byte = static_cast<unsigned char>(bytes_[off + i]);
      v |= byte << (8 * (big_ ? size - 1 - i : i));
    }
    return v;
  }

 private:
  const std::string &bytes_;
  bool big_;
};

// Reads the headers; nothing when the bytes are not a well-formed ELF file.
inline std::optional<file_view> read_file_view(const std::string &bytes) {
  if (bytes.size() < 52 || bytes.compare(0, 4, "\x7f" "ELF") != 0) return std::nullopt;
  file_view v;
  v.is64 = bytes[4] == 2;
  v.big = bytes[5] == 2;
  const reader r(bytes, v.big);
  const unsigned w = v.is64 ? 8 : 4;
  v.type = static_cast<uint16_t>(r.get(16, 2));
  v.machine = static_cast<uint16_t>(r.get(18, 2));
  v.entry = r.get(24, w);
  v.phoff = r.get(24 + w, w);
  v.shoff = r.get(24 + 2 * w, w);
  const uint64_t tail = 24 + 3 * w + 4;
  v.phnum = static_cast<uint32_t>(r.get(tail + 4, 2));
  v.shnum = static_cast<uint32_t>(r.get(tail + 8, 2));
  v.shstrndx = static_cast<uint32_t>(r.get(tail + 10, 2));
  const uint64_t shsize = v.is64 ? 64 : 40;
  if (v.shoff == 0) return v;
  if (v.shnum == 0) v.shnum = static_cast<uint32_t>(r.get(v.shoff + (v.is64 ? 32 : 20), w));
  if (v.shstrndx == 0xffff) v.shstrndx = static_cast<uint32_t>(r.get(v.shoff + (v.is64 ? 40 : 24), 4));
  if (!r.fits(v.shoff, v.shnum * shsize)) return std::nullopt;
  for (uint32_t i = 0; i < v.shnum; ++i) {
    const uint64_t p = v.shoff + i * shsize;
    section_header h;
    h.name_offset = static_cast<uint32_t>(r.get(p, 4));
    h.type = static_cast<uint32_t>(r.get(p + 4, 4));
    h.flags = r.get(p + 8, w);
    h.addr = r.get(p + 8 + w, w);
    h.offset = r.get(p + 8 + 2 * w, w);
    h.size = r.get(p + 8 + 3 * w, w);
    h.link = static_cast<uint32_t>(r.get(p + 8 + 4 * w, 4));
    h.info = static_cast<uint32_t>(r.get(p + 12 + 4 * w, 4));
    h.addralign = r.get(p + 16 + 4 * w, w);
    h.entsize = r.get(p + 16 + 5 * w, w);
    v.sections.push_back(h);
  }
  if (v.shstrndx < v.shnum) {
    const section_header &names = v.sections[v.shstrndx];
    for (section_header &h : v.sections)
      if (h.name_offset < names.size && r.fits(names.offset + h.name_offset, 1))
        h.name = std::string(bytes.c_str() + names.offset + h.name_offset);
  }
  return v;
}

// The uncompressed size in the compression header of a section.
inline uint64_t compressed_section_size(const std::string &bytes, const file_view &v,
                                        const section_header &h) {
  const reader r(bytes, v.big);
  return v.is64 ? r.get(h.offset + 8, 8) : r.get(h.offset + 4, 4);
}

// The number of relocation sections among a group's members.
inline uint64_t relocation_members(const std::string &bytes, const file_view &v,
                                   const section_header &group) {
  const reader r(bytes, v.big);
  uint64_t count = 0;
  for (uint64_t off = 4; off + 4 <= group.size; off += 4) {
    const uint64_t member = r.get(group.offset + off, 4);
    if (member < v.sections.size() && (v.sections[member].type == 4 || v.sections[member].type == 9))
      ++count;
  }
  return count;
}

// The name of symbol `index` of the symbol table in section `symtab`.
inline std::string symbol_name(const std::string &bytes, const file_view &v, uint32_t symtab,
                               uint32_t index) {
  const reader r(bytes, v.big);
  const section_header &s = v.sections.at(symtab);
  const uint64_t p = s.offset + index * (v.is64 ? 24 : 16);
  const uint32_t name = static_cast<uint32_t>(r.get(p, 4));
  const section_header &strtab = v.sections.at(s.link);
  if (name == 0) {
    // A section symbol is named by its section.
    const uint32_t shndx = static_cast<uint32_t>(r.get(p + (v.is64 ? 6 : 14), 2));
    return shndx < v.sections.size() ? v.sections[shndx].name : "";
  }
  return std::string(bytes.c_str() + strtab.offset + name);
}

// Builder of small hand-made ELF images, little- or big-endian.
class image_builder {
 public:
  image_builder(bool is64, bool big) : is64_(is64), big_(big) {}

  struct header {
    uint16_t type = 1;
    uint16_t machine = 62;
    uint64_t entry = 0;
    uint8_t osabi = 0;
  };
  struct section {
    std::string name;
    uint32_t type = 0;
    uint64_t flags = 0, addr = 0;
    uint32_t link = 0, info = 0;
    uint64_t addralign = 1, entsize = 0;
    std::string contents;
    std::optional<uint64_t> size;  // when it should not be the contents' size
  };

  // Section 0 (null) and the name table (last) are added by `build`.
  std::vector<section> sections;
  header hdr;
  std::vector<std::string> phdrs;  // raw program headers

  unsigned add(section s) {
    sections.push_back(std::move(s));
    return static_cast<unsigned>(sections.size());
  }
  unsigned shstrndx() const { return static_cast<unsigned>(sections.size()) + 1; }

  std::string word(uint64_t v, unsigned size) const {
    std::string out(size, '\0');
    for (unsigned i = 0; i < size; ++i)
      out[big_ ? size - 1 - i : i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  }
  std::string addr(uint64_t v) const { return word(v, is64_ ? 8 : 4); }

  // Layout: header, program headers, section contents, name table, headers.
  std::string build(std::optional<uint32_t> shnum_override = std::nullopt,
                    std::optional<uint32_t> shstrndx_override = std::nullopt) const {
    const unsigned ehsize = is64_ ? 64 : 52, shsize = is64_ ? 64 : 40;
    std::string names(1, '\0');
    std::vector<uint32_t> name_offsets;
    for (const section &s : sections) {
      name_offsets.push_back(static_cast<uint32_t>(names.size()));
      names += s.name + '\0';
    }
    const uint32_t shstrtab_name = static_cast<uint32_t>(names.size());
    names += std::string(".shstrtab") + '\0';

    std::string body;
    for (const std::string &p : phdrs) body += p;
    std::vector<uint64_t> offsets;
    for (const section &s : sections) {
      offsets.push_back(ehsize + body.size());
      body += s.contents;
    }
    const uint64_t names_offset = ehsize + body.size();
    body += names;
    while ((ehsize + body.size()) % 8 != 0) body += '\0';
    const uint64_t shoff = ehsize + body.size();
    const uint32_t count = static_cast<uint32_t>(sections.size()) + 2;

    std::string out;
    out += "\x7f" "ELF";
    out += static_cast<char>(is64_ ? 2 : 1);
    out += static_cast<char>(big_ ? 2 : 1);
    out += '\1';
    out += static_cast<char>(hdr.osabi);
    out += std::string(8, '\0');
    out += word(hdr.type, 2) + word(hdr.machine, 2) + word(1, 4);
    out += addr(hdr.entry) + addr(phdrs.empty() ? 0 : ehsize) + addr(shoff);
    out += word(0, 4) + word(ehsize, 2) + word(is64_ ? 56 : 32, 2) + word(phdrs.size(), 2);
    out += word(shsize, 2) + word(shnum_override.value_or(count), 2);
    out += word(shstrndx_override.value_or(count - 1), 2);
    out += body;

    out += std::string(shsize, '\0');
    for (std::size_t i = 0; i < sections.size(); ++i)
      out += shdr(name_offsets[i], sections[i], offsets[i]);
    section names_section;
    names_section.type = 3;
    names_section.contents = names;
    out += shdr(shstrtab_name, names_section, names_offset);
    return out;
  }

 private:
  std::string shdr(uint32_t name, const section &s, uint64_t offset) const {
    return word(name, 4) + word(s.type, 4) + addr(s.flags) + addr(s.addr) + addr(offset) +
           addr(s.size.value_or(s.contents.size())) + word(s.link, 4) + word(s.info, 4) +
           addr(s.addralign) + addr(s.entsize);
  }
  bool is64_, big_;
};

}  // namespace elf_test

#endif
