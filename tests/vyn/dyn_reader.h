// What the dynamic-link tests read from a linked file beyond the section
// headers: the .dynamic entries in order, the dynamic symbols and the
// relocations of the dynamic relocation sections, straight from the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf_reader.h"

struct dyn_entry {
  int64_t tag = 0;
  uint64_t value = 0;
};

struct dyn_rela {
  uint64_t offset = 0;
  uint32_t type = 0;
  uint32_t sym = 0;
  int64_t addend = 0;
};

inline std::vector<dyn_entry> dynamic_entries(const elf_image &img) {
  std::vector<dyn_entry> out;
  const elf_section *const s = img.section(".dynamic");
  if (s == nullptr) return out;
  for (uint64_t off = s->offset; off + 16 <= s->offset + s->size; off += 16) {
    dyn_entry e{elf_get<int64_t>(img.bytes, off), elf_get<uint64_t>(img.bytes, off + 8)};
    out.push_back(e);
    if (e.tag == 0) break;  // DT_NULL
  }
  return out;
}

inline const dyn_entry *find_dynamic(const std::vector<dyn_entry> &entries, int64_t tag) {
  for (const dyn_entry &e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

inline std::vector<dyn_rela> relocations(const elf_image &img, const std::string &section) {
  std::vector<dyn_rela> out;
  const elf_section *const s = img.section(section);
  if (s == nullptr) return out;
  for (uint64_t off = s->offset; off + 24 <= s->offset + s->size; off += 24) {
    const uint64_t info = elf_get<uint64_t>(img.bytes, off + 8);
    out.push_back({elf_get<uint64_t>(img.bytes, off), static_cast<uint32_t>(info),
                   static_cast<uint32_t>(info >> 32), elf_get<int64_t>(img.bytes, off + 16)});
  }
  return out;
}

// The names of .dynsym's symbols by index.
inline std::vector<std::string> dynamic_symbol_names(const elf_image &img) {
  std::vector<std::string> out;
  const elf_section *const s = img.section(".dynsym");
  if (s == nullptr || s->link >= img.sections.size()) return out;
  const uint64_t strtab = img.sections[s->link].offset;
  for (uint64_t off = s->offset; off + 24 <= s->offset + s->size; off += 24) {
    const uint64_t at = strtab + elf_get<uint32_t>(img.bytes, off);
    out.push_back(at < img.bytes.size() ? std::string(img.bytes.c_str() + at) : std::string());
  }
  return out;
}

// The file offset of a loaded address, through the sections.
inline uint64_t offset_of_address(const elf_image &img, uint64_t addr) {
  for (const elf_section &s : img.sections)
    if (s.type != 8 && (s.flags & 2) != 0 && addr >= s.addr && addr < s.addr + s.size)
      return s.offset + (addr - s.addr);
  return ~uint64_t{0};
}
