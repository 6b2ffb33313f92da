// Helpers of the DWARF display tests: a byte builder for hand-made
// sections, the capture of both output streams, a reset of the displays'
// process-wide state, and an independent reader of ELF64 section contents
// for objects that the compiler makes.
#ifndef TESTS_VASK_DWARF_TEST_SUPPORT_H
#define TESTS_VASK_DWARF_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dwarf-display.h"
#include "smallprog.h"

namespace dwarf_test {

// Little-endian bytes, built field by field.
struct bytes {
  std::vector<unsigned char> v;
  bytes &u8(uint64_t x) { return put(x, 1); }
  bytes &u16(uint64_t x) { return put(x, 2); }
  bytes &u32(uint64_t x) { return put(x, 4); }
  bytes &u64(uint64_t x) { return put(x, 8); }
  bytes &put(uint64_t x, int n) {
    for (int i = 0; i < n; i++) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
    return *this;
  }
  bytes &uleb(uint64_t x) {
    do {
      unsigned char b = x & 0x7f;
      x >>= 7;
      if (x != 0) b |= 0x80;
      v.push_back(b);
    } while (x != 0);
    return *this;
  }
  bytes &sleb(int64_t x) {
    bool more = true;
    while (more) {
      unsigned char b = x & 0x7f;
      x >>= 7;
      more = !((x == 0 && (b & 0x40) == 0) || (x == -1 && (b & 0x40) != 0));
      if (more) b |= 0x80;
      v.push_back(b);
    }
    return *this;
  }
  bytes &str(const char *s) {
    v.insert(v.end(), s, s + std::strlen(s) + 1);
    return *this;
  }
  bytes &raw(std::initializer_list<unsigned char> b) {
    v.insert(v.end(), b);
    return *this;
  }
  bytes &append(const bytes &o) {
    v.insert(v.end(), o.v.begin(), o.v.end());
    return *this;
  }
  size_t size() const { return v.size(); }
  // Patches a 4-byte little-endian field.
  void set_u32(size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + i] = static_cast<unsigned char>(x >> (8 * i));
  }
};

// A 32-bit unit: its length field is filled in from the body.
inline bytes unit32(int version, uint32_t abbrev_offset, int pointer_size, const bytes &dies) {
  bytes b;
  b.u32(0).u16(version).u32(abbrev_offset).u8(pointer_size).append(dies);
  b.set_u32(0, static_cast<uint32_t>(b.size() - 4));
  return b;
}

// Every flag, option and loaded section back to the start of a run.
inline void reset_displays() {
  free_debug_memory();
  int *const flags[] = {&do_debug_info, &do_debug_abbrevs, &do_debug_lines, &do_debug_pubnames,
                        &do_debug_pubtypes, &do_debug_aranges, &do_debug_ranges, &do_debug_frames,
                        &do_debug_frames_interp, &do_debug_macinfo, &do_debug_str, &do_debug_loc,
                        &do_gdb_index, &do_trace_info, &do_trace_abbrevs, &do_trace_aranges,
                        &do_debug_addr, &do_debug_cu_index};
  for (int *flag : flags) *flag = 0;
  dwarf_cutoff_level = -1;
  dwarf_start_die = 0;
  byte_get = byte_get_little_endian;
  eh_addr_size = 8;
  init_dwarf_regnames_x86_64();
  program_name = "vask";
}

inline void load(dwarf_section_display_enum row, const bytes &b, dwarf_vma address = 0) {
  ASSERT_TRUE(load_debug_section_from_bytes(row, b.v.data(), b.size(), address));
}

// Standard output and standard error of one call.
struct output {
  std::string out;
  std::string err;
};

template <typename F>
output capture(F &&f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  std::fflush(stdout);
  output o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// ---------------------------------------------------------------------------
// Objects from the compiler.

// A scratch directory removed at the end of the test.
struct scratch_dir {
  std::string path;
  scratch_dir() {
    char templ[] = "/tmp/vask-dwarf-XXXXXX";
    const char *const made = mkdtemp(templ);
    if (made != nullptr) path = made;
  }
  ~scratch_dir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

inline bool write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
  return static_cast<bool>(f);
}

// Runs the compiler with `args` in `dir`; true when it succeeded.
// Links with lld, the build's own linker, never the host's default one.
inline bool run_compiler(const scratch_dir &dir, const std::string &compiler,
                         const std::string &args) {
  const std::string command =
      "cd '" + dir.path + "' && " + compiler + " -fuse-ld=lld " + args + " > compile.log 2>&1";
  return std::system(command.c_str()) == 0;
}

inline std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// The sections of a little-endian ELF64 file by name, as stored.
struct elf64_sections {
  std::map<std::string, std::vector<unsigned char>> contents;
  std::map<std::string, uint64_t> address;

  static uint64_t get(const std::vector<unsigned char> &f, size_t at, int n) {
    uint64_t x = 0;
    for (int i = n; i-- > 0;) x = (x << 8) | f.at(at + i);
    return x;
  }

  bool read(const std::string &path) {
    const std::vector<unsigned char> f = read_file(path);
    if (f.size() < 64 || std::memcmp(f.data(), "\177ELF", 4) != 0 || f[4] != 2 || f[5] != 1)
      return false;
    const uint64_t shoff = get(f, 0x28, 8);
    const uint64_t shentsize = get(f, 0x3a, 2);
    const uint64_t shnum = get(f, 0x3c, 2);
    const uint64_t shstrndx = get(f, 0x3e, 2);
    if (shentsize != 64 || shoff + shnum * shentsize > f.size() || shstrndx >= shnum) return false;
    const size_t strtab = static_cast<size_t>(get(f, shoff + shstrndx * 64 + 0x18, 8));
    for (uint64_t i = 0; i < shnum; i++) {
      const size_t h = static_cast<size_t>(shoff + i * 64);
      const uint64_t name = get(f, h, 4);
      const uint64_t type = get(f, h + 4, 4);
      const uint64_t addr = get(f, h + 0x10, 8);
      const uint64_t offset = get(f, h + 0x18, 8);
      const uint64_t size = get(f, h + 0x20, 8);
      const std::string section_name(reinterpret_cast<const char *>(f.data() + strtab + name));
      constexpr uint64_t sht_nobits = 8;
      if (type == sht_nobits || offset + size > f.size()) continue;
      contents[section_name].assign(f.begin() + static_cast<long>(offset),
                                    f.begin() + static_cast<long>(offset + size));
      address[section_name] = addr;
    }
    return true;
  }

  bool has(const std::string &name) const { return contents.count(name) != 0; }

  // Loads the named section into the row, as the dumper would.
  bool load_into(dwarf_section_display_enum row, const std::string &name) const {
    const auto it = contents.find(name);
    if (it == contents.end()) return false;
    return load_debug_section_from_bytes(row, it->second.data(), it->second.size(),
                                         address.at(name));
  }
};

}  // namespace dwarf_test

#endif
