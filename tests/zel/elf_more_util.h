// Shared helpers of the tests of the ELF symbol, relocation, version,
// program-header, note, core and private-data readers: an independent
// little-endian ELF reader that gives the truth about a file, a test vector
// whose slots are the readers under test, and small file helpers.
#ifndef TESTS_ZEL_ELF_MORE_UTIL_H
#define TESTS_ZEL_ELF_MORE_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "elf-zel-more.h"
#include "elf/i386.h"
#include "elf/x86-64.h"
#include "host_files.h"
#include "zel_test_util.h"

namespace elf_more {

// ---------------------------------------------------------------------------
// The independent reader (little-endian files of either class).

struct t_section {
  uint32_t name, type;
  uint64_t flags, addr, offset, size;
  uint32_t link, info;
  uint64_t addralign, entsize;
  std::string sname;
};

struct t_symbol {
  std::string name;
  uint64_t value, size;
  unsigned char info, other;
  uint32_t shndx;  // as in the file (16 bits)
};

struct t_reloc {
  uint64_t offset, sym, type;
  int64_t addend;
};

struct t_phdr {
  uint32_t type, flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

struct t_note {
  std::string owner;
  uint32_t type;
  std::string desc;
};

class truth {
 public:
  explicit truth(std::string bytes) : b_(std::move(bytes)) {
    if (b_.size() < 52 || b_.compare(0, 4, "\x7f" "ELF") != 0) return;
    is64_ = b_[4] == 2;
    if (b_.size() < (is64_ ? 64u : 52u)) return;
    type = u16(16);
    machine = u16(18);
    phoff = is64_ ? u64(32) : u32(28);
    shoff = is64_ ? u64(40) : u32(32);
    const unsigned phnum = u16(is64_ ? 56 : 44), shnum = u16(is64_ ? 60 : 48);
    shstrndx = u16(is64_ ? 62 : 50);
    for (unsigned i = 0; i < phnum; ++i) {
      const uint64_t p = phoff + i * (is64_ ? 56 : 32);
      if (p + (is64_ ? 56 : 32) > b_.size()) break;
      t_phdr h;
      h.type = u32(p);
      if (is64_) {
        h.flags = u32(p + 4), h.offset = u64(p + 8), h.vaddr = u64(p + 16), h.paddr = u64(p + 24);
        h.filesz = u64(p + 32), h.memsz = u64(p + 40), h.align = u64(p + 48);
      } else {
        h.offset = u32(p + 4), h.vaddr = u32(p + 8), h.paddr = u32(p + 12);
        h.filesz = u32(p + 16), h.memsz = u32(p + 20), h.flags = u32(p + 24), h.align = u32(p + 28);
      }
      phdrs.push_back(h);
    }
    for (unsigned i = 0; i < shnum && shoff != 0; ++i) {
      const uint64_t p = shoff + i * (is64_ ? 64 : 40);
      if (p + (is64_ ? 64 : 40) > b_.size()) break;
      t_section s;
      s.name = u32(p), s.type = u32(p + 4);
      if (is64_) {
        s.flags = u64(p + 8), s.addr = u64(p + 16), s.offset = u64(p + 24), s.size = u64(p + 32);
        s.link = u32(p + 40), s.info = u32(p + 44), s.addralign = u64(p + 48);
        s.entsize = u64(p + 56);
      } else {
        s.flags = u32(p + 8), s.addr = u32(p + 12), s.offset = u32(p + 16), s.size = u32(p + 20);
        s.link = u32(p + 24), s.info = u32(p + 28), s.addralign = u32(p + 32);
        s.entsize = u32(p + 36);
      }
      sections.push_back(s);
    }
    for (t_section &s : sections) s.sname = str(shstrndx, s.name);
    ok_ = true;
  }

  bool ok() const { return ok_; }
  bool is64() const { return is64_; }
  const std::string &bytes() const { return b_; }

  uint64_t u16(uint64_t at) const { return get(at, 2); }
  uint64_t u32(uint64_t at) const { return get(at, 4); }
  uint64_t u64(uint64_t at) const { return get(at, 8); }

  std::string str(unsigned sec, uint64_t off) const {
    if (sec >= sections.size() || off >= sections[sec].size) return {};
    const uint64_t at = sections[sec].offset + off;
    if (at >= b_.size()) return {};
    return std::string(b_.c_str() + at, strnlen(b_.c_str() + at, b_.size() - at));
  }

  int find(uint32_t type) const {
    for (std::size_t i = 0; i < sections.size(); ++i)
      if (sections[i].type == type) return static_cast<int>(i);
    return -1;
  }
  int find(const std::string &name) const {
    for (std::size_t i = 0; i < sections.size(); ++i)
      if (sections[i].sname == name) return static_cast<int>(i);
    return -1;
  }

  std::vector<t_symbol> symbols(int sec) const {
    std::vector<t_symbol> out;
    if (sec < 0) return out;
    const t_section &s = sections[sec];
    const unsigned size = is64_ ? 24 : 16;
    for (uint64_t i = 0; i < s.size / size; ++i) {
      const uint64_t p = s.offset + i * size;
      t_symbol y;
      const uint32_t name = u32(p);
      if (is64_) {
        y.info = byte(p + 4), y.other = byte(p + 5), y.shndx = u16(p + 6);
        y.value = u64(p + 8), y.size = u64(p + 16);
      } else {
        y.value = u32(p + 4), y.size = u32(p + 8), y.info = byte(p + 12);
        y.other = byte(p + 13), y.shndx = u16(p + 14);
      }
      y.name = str(s.link, name);
      if (name == 0 && (y.info & 0xf) == 3 && y.shndx < sections.size())
        y.name = sections[y.shndx].sname;
      out.push_back(y);
    }
    return out;
  }

  std::vector<t_reloc> relocs(int sec) const {
    std::vector<t_reloc> out;
    const t_section &s = sections[sec];
    const bool rela = s.type == 4;
    const unsigned w = is64_ ? 8 : 4;
    const unsigned size = w * (rela ? 3 : 2);
    for (uint64_t i = 0; i < s.size / size; ++i) {
      const uint64_t p = s.offset + i * size;
      const uint64_t info = get(p + w, w);
      t_reloc r;
      r.offset = get(p, w);
      r.sym = is64_ ? info >> 32 : info >> 8;
      r.type = is64_ ? info & 0xffffffff : info & 0xff;
      r.addend = rela ? (is64_ ? static_cast<int64_t>(get(p + 16, 8))
                               : static_cast<int32_t>(get(p + 8, 4)))
                      : 0;
      out.push_back(r);
    }
    return out;
  }

  std::vector<t_note> notes(uint64_t offset, uint64_t size) const {
    std::vector<t_note> out;
    uint64_t p = offset;
    while (p + 12 <= offset + size) {
      const uint32_t namesz = u32(p), descsz = u32(p + 4), type = u32(p + 8);
      const uint64_t name = p + 12, desc = name + ((namesz + 3) & ~3u);
      if (desc + descsz > offset + size) break;
      out.push_back({std::string(b_.c_str() + name, namesz ? namesz - 1 : 0), type,
                     b_.substr(desc, descsz)});
      p = desc + ((descsz + 3) & ~3u);
    }
    return out;
  }

  // Version name of each dynamic symbol ("" without one), and whether hidden.
  std::vector<std::pair<std::string, bool>> symbol_versions() const {
    std::vector<std::pair<std::string, bool>> out;
    const int versym = find(0x6fffffff), verdef = find(0x6ffffffd), verneed = find(0x6ffffffe);
    if (versym < 0) return out;
    std::map<unsigned, std::string> names;
    if (verdef >= 0) {
      uint64_t p = sections[verdef].offset;
      for (uint32_t i = 0; i < sections[verdef].info; ++i) {
        const unsigned ndx = u16(p + 4) & 0x7fff;
        names[ndx] = str(sections[verdef].link, u32(p + u32(p + 12)));
        if (u32(p + 16) == 0) break;
        p += u32(p + 16);
      }
    }
    if (verneed >= 0) {
      uint64_t p = sections[verneed].offset;
      for (uint32_t i = 0; i < sections[verneed].info; ++i) {
        uint64_t a = p + u32(p + 8);
        for (unsigned j = 0; j < u16(p + 2); ++j) {
          names[u16(a + 6)] = str(sections[verneed].link, u32(a + 8));
          if (u32(a + 12) == 0) break;
          a += u32(a + 12);
        }
        if (u32(p + 12) == 0) break;
        p += u32(p + 12);
      }
    }
    const t_section &vs = sections[versym];
    for (uint64_t i = 0; i < vs.size / 2; ++i) {
      const unsigned v = u16(vs.offset + 2 * i);
      const unsigned idx = v & 0x7fff;
      std::string name = idx == 0 ? "" : idx == 1 ? "Base" : names[idx];
      out.emplace_back(name, (v & 0x8000) != 0);
    }
    return out;
  }

  uint16_t type = 0, machine = 0;
  uint64_t phoff = 0, shoff = 0;
  unsigned shstrndx = 0;
  std::vector<t_section> sections;
  std::vector<t_phdr> phdrs;

 private:
  uint64_t get(uint64_t at, unsigned n) const {
    uint64_t v = 0;
    if (at + n > b_.size()) return 0;
    for (unsigned i = 0; i < n; ++i) v |= uint64_t{static_cast<unsigned char>(b_[at + i])} << (8 * i);
    return v;
  }
  unsigned char byte(uint64_t at) const {
    return at < b_.size() ? static_cast<unsigned char>(b_[at]) : 0;
  }
  std::string b_;
  bool is64_ = false, ok_ = false;
};

// ---------------------------------------------------------------------------
// A vector whose slots are the readers under test, made from a generic ELF
// vector; relocations get numbered howtos whose `type` is the ELF type.

inline constexpr unsigned NUMBERED_HOWTOS = 256;

inline const reloc_howto_type *numbered_howtos() {
  static const auto *const table = [] {
    static reloc_howto_type t[NUMBERED_HOWTOS];
    for (unsigned i = 0; i < NUMBERED_HOWTOS; ++i) {
      t[i] = reloc_howto_type{};
      t[i].type = i;
      t[i].name = "NUMBERED";
    }
    return t;
  }();
  return table;
}

inline void numbered_info_to_howto(zel *azel, arelent *cache, Elf_Internal_Rela *dst) {
  const uint64_t type = get_elf_backend_data(azel)->s->arch_size == 32 ? ELF32_R_TYPE(dst->r_info)
                                                                        : ELF64_R_TYPE(dst->r_info);
  cache->howto = type < NUMBERED_HOWTOS ? &numbered_howtos()[type] : nullptr;
}

struct test_vector {
  elf_size_info size;
  elf_backend_data backend;
  zel_target target;
};

inline std::unique_ptr<test_vector> make_test_vector(const zel_target &base) {
  auto v = std::make_unique<test_vector>();
  const elf_backend_data *const bed = xvec_get_elf_backend_data(&base);
  v->size = *bed->s;
  const bool is64 = bed->s->arch_size == 64;
  v->size.slurp_symbol_table = is64 ? zel_elf64_slurp_symbol_table : zel_elf32_slurp_symbol_table;
  v->size.slurp_reloc_table = is64 ? zel_elf64_slurp_reloc_table : zel_elf32_slurp_reloc_table;
  v->size.write_relocs = is64 ? zel_elf64_write_relocs : zel_elf32_write_relocs;
  v->backend = *bed;
  v->backend.s = &v->size;
  v->backend.elf_info_to_howto = numbered_info_to_howto;
  v->backend.elf_info_to_howto_rel = numbered_info_to_howto;
  v->target = base;
  v->target.backend_data = &v->backend;
  v->target._zel_check_format[zel_core] = is64 ? zel_elf64_core_file_p : zel_elf32_core_file_p;
  v->target._core_file_failing_command =
      is64 ? zel_elf64_core_file_failing_command : zel_elf32_core_file_failing_command;
  v->target._core_file_failing_signal =
      is64 ? zel_elf64_core_file_failing_signal : zel_elf32_core_file_failing_signal;
  v->target._core_file_pid = is64 ? zel_elf64_core_file_pid : zel_elf32_core_file_pid;
  v->target._core_file_matches_executable_p =
      is64 ? zel_elf64_core_file_matches_executable_p : zel_elf32_core_file_matches_executable_p;
  v->target._zel_get_symtab_upper_bound = _zel_elf_get_symtab_upper_bound;
  v->target._zel_canonicalize_symtab = _zel_elf_canonicalize_symtab;
  v->target._zel_print_symbol = zel_elf_print_symbol;
  v->target._zel_get_symbol_info = _zel_elf_get_symbol_info;
  v->target._zel_get_symbol_version_string = _zel_elf_get_symbol_version_string;
  v->target._zel_is_local_label_name = _zel_elf_is_local_label_name;
  v->target._get_reloc_upper_bound = _zel_elf_get_reloc_upper_bound;
  v->target._zel_canonicalize_reloc = _zel_elf_canonicalize_reloc;
  v->target._zel_get_dynamic_symtab_upper_bound = _zel_elf_get_dynamic_symtab_upper_bound;
  v->target._zel_canonicalize_dynamic_symtab = _zel_elf_canonicalize_dynamic_symtab;
  v->target._zel_get_dynamic_reloc_upper_bound = _zel_elf_get_dynamic_reloc_upper_bound;
  v->target._zel_canonicalize_dynamic_reloc = _zel_elf_canonicalize_dynamic_reloc;
  v->target._zel_get_synthetic_symtab = _zel_elf_get_synthetic_symtab;
  v->target._zel_print_private_zel_data = _zel_elf_print_private_zel_data;
  v->target._zel_copy_private_zel_data = _zel_elf_copy_private_zel_data;
  return v;
}

// The x86 vectors and the four generic ones made test vectors, configured
// as the only ones.
class test_vectors {
 public:
  test_vectors()
      : x86_64_(make_test_vector(x86_64_elf64_vec)),
        x32_(make_test_vector(x86_64_elf32_vec)),
        i386_(make_test_vector(i386_elf32_vec)),
        v64le_(make_test_vector(elf64_le_vec)),
        v64be_(make_test_vector(elf64_be_vec)),
        v32le_(make_test_vector(elf32_le_vec)),
        v32be_(make_test_vector(elf32_be_vec)),
        list_({&x86_64_->target, &x32_->target, &i386_->target, &v64le_->target,
               &v64be_->target, &v32le_->target, &v32be_->target}) {}
  test_vector &v64() { return *x86_64_; }
  test_vector &v32() { return *i386_; }
  test_vector &generic64() { return *v64le_; }

 private:
  std::unique_ptr<test_vector> x86_64_, x32_, i386_, v64le_, v64be_, v32le_, v32be_;
  zel_test::VectorList list_;
};

// ---------------------------------------------------------------------------
// Opening files.

struct opened {
  zel *azel = nullptr;
  bool ok = false;
  std::string messages;
  opened() = default;
  opened(const opened &) = delete;
  ~opened() {
    if (azel != nullptr) zel_close(azel);
  }
};

inline void open_as(opened &o, const std::string &path, zel_format format = zel_object) {
  o.azel = zel_openr(path.c_str(), nullptr);
  ASSERT_NE(o.azel, nullptr) << path;
  testing::internal::CaptureStderr();
  o.ok = zel_check_format(o.azel, format);
  o.messages = testing::internal::GetCapturedStderr();
}

// The library symbols of a file's static or dynamic table.
struct symbol_table {
  std::vector<asymbol *> storage;
  long count = -1;
};

inline symbol_table read_symbols(zel *azel, bool dynamic) {
  symbol_table t;
  const long bound = dynamic ? azel->xvec->_zel_get_dynamic_symtab_upper_bound(azel)
                             : azel->xvec->_zel_get_symtab_upper_bound(azel);
  if (bound < 0) return t;
  t.storage.resize(static_cast<std::size_t>(bound) / sizeof(asymbol *) + 1);
  t.count = dynamic ? azel->xvec->_zel_canonicalize_dynamic_symtab(azel, t.storage.data())
                    : azel->xvec->_zel_canonicalize_symtab(azel, t.storage.data());
  return t;
}

// Compiles `source` (C) with clang and the given flags into `object`.
inline bool compile(const std::string &source_path, const std::string &object,
                    const std::string &flags) {
  const std::string cmd =
      "clang -c -O1 " + flags + " -o '" + object + "' '" + source_path + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The platform's ELF files of a directory (regular files starting with the
// magic), at most `limit` of them unless MORVANE_FULL is set, in name order.
inline std::vector<std::string> host_elf_files(const std::string &dir, std::size_t limit) {
  std::vector<std::string> out = host_platform::platform_elf_files_in(dir);
  const char *const full = std::getenv("MORVANE_FULL");
  const bool everything = full != nullptr && std::string(full) == "1";
  if (!everything && out.size() > limit) {
    // An even spread over the directory rather than the first few names.
    std::vector<std::string> sample;
    for (std::size_t i = 0; i < limit; ++i) sample.push_back(out[i * out.size() / limit]);
    out = sample;
  } else if (!everything) {
    host_platform::note_shortfall(out.size(), limit, dir);
  }
  return out;
}

}  // namespace elf_more

#endif
