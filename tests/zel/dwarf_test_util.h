// Shared helpers of the line-lookup tests and their fuzz target: a byte
// writer, captured messages, and a stand-in little-endian ELF-flavoured
// file whose sections the tests fill with their own bytes.
#ifndef TESTS_ZEL_DWARF_TEST_UTIL_H
#define TESTS_ZEL_DWARF_TEST_UTIL_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "elf-zel.h"
#include "zel-dwarf.h"
#include "zel.h"

namespace dwarf_test {

// Little-endian bytes.
struct Bytes {
  std::vector<unsigned char> b;
  Bytes &u8(unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  Bytes &u16(unsigned v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
  Bytes &u32(uint64_t v) { return u16(v & 0xffff).u16((v >> 16) & 0xffff); }
  Bytes &u64(uint64_t v) { return u32(v & 0xffffffff).u32(v >> 32); }
  Bytes &uleb(uint64_t v) {
    do {
      unsigned char byte = v & 0x7f;
      v >>= 7;
      if (v != 0) byte |= 0x80;
      b.push_back(byte);
    } while (v != 0);
    return *this;
  }
  Bytes &sleb(int64_t v) {
    for (;;) {
      const unsigned char byte = v & 0x7f;
      v >>= 7;
      const bool done = (v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0);
      b.push_back(done ? byte : byte | 0x80);
      if (done) return *this;
    }
  }
  Bytes &str(const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
  Bytes &raw(const Bytes &o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  void patch32(std::size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<unsigned char>(v >> (8 * i));
  }
  std::size_t size() const { return b.size(); }
};

// Messages of the library's error handler, captured for a test's scope.
inline std::vector<std::string> &messages() {
  static std::vector<std::string> all;
  return all;
}
inline void capture_handler(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  messages().push_back(buf);
}
inline void ignore_assert(const char *, const char *, const char *, int) {}

class CaptureMessages {
 public:
  CaptureMessages()
      : old_(zel_set_error_handler(capture_handler)),
        old_assert_(zel_set_assert_handler(ignore_assert)) {
    messages().clear();
  }
  ~CaptureMessages() {
    zel_set_error_handler(old_);
    zel_set_assert_handler(old_assert_);
  }
  bool saw(const std::string &text) const {
    for (const std::string &m : messages())
      if (m == text) return true;
    return false;
  }

 private:
  zel_error_handler_type old_;
  zel_assert_handler_type old_assert_;
};

// Relocations that the stand-in vector hands out for every section.
inline std::vector<arelent> &standin_relocs() {
  static std::vector<arelent> relocs;
  return relocs;
}
inline long standin_reloc_upper_bound(zel *, asection *) {
  return static_cast<long>((standin_relocs().size() + 1) * sizeof(arelent *));
}
inline long standin_canonicalize_reloc(zel *, asection *, arelent **out, asymbol **) {
  std::size_t n = 0;
  for (arelent &r : standin_relocs()) out[n++] = &r;
  out[n] = nullptr;
  return static_cast<long>(n);
}

inline const elf_backend_data &standin_backend() {
  static const elf_backend_data backend{};
  return backend;
}

inline const zel_target *standin_vector() {
  static const zel_target vec = [] {
    zel_target v = binary_vec;
    v.name = "standin-elf";
    v.flavour = zel_target_elf_flavour;
    v.byteorder = ZEL_ENDIAN_LITTLE;
    v.header_byteorder = ZEL_ENDIAN_LITTLE;
    v.zel_getx64 = zel_getl64;
    v.zel_getx_signed_64 = zel_getl_signed_64;
    v.zel_putx64 = zel_putl64;
    v.zel_getx32 = zel_getl32;
    v.zel_getx_signed_32 = zel_getl_signed_32;
    v.zel_putx32 = zel_putl32;
    v.zel_getx16 = zel_getl16;
    v.zel_getx_signed_16 = zel_getl_signed_16;
    v.zel_putx16 = zel_putl16;
    v._get_reloc_upper_bound = standin_reloc_upper_bound;
    v._zel_canonicalize_reloc = standin_canonicalize_reloc;
    v.backend_data = &standin_backend();
    return v;
  }();
  return &vec;
}

// A file of the stand-in vector with sections held in memory.
class StandInFile {
 public:
  explicit StandInFile(flagword flags = HAS_RELOC) : azel_(_zel_new_zel()) {
    azel_->xvec = standin_vector();
    azel_->direction = read_direction;
    azel_->format = zel_object;
    azel_->flags = flags;
    azel_->filename = strdup("standin.o");
    azel_->tdata.elf_obj_data =
        static_cast<elf_obj_tdata *>(zel_zalloc(azel_, sizeof(elf_obj_tdata)));
  }
  ~StandInFile() {
    _zel_dwarf2_cleanup_debug_info(azel_, &dwarf2_);
    _zel_delete_zel(azel_);
  }
  StandInFile(const StandInFile &) = delete;
  StandInFile &operator=(const StandInFile &) = delete;

  asection *add(const char *name, const std::vector<unsigned char> &bytes,
                flagword flags = DEBUGGING, zel_vma vma = 0, unsigned int align = 0) {
    contents_.push_back(bytes);
    if (contents_.back().empty()) contents_.back().push_back(0);
    asection *const sec =
        zel_make_section_anyway_with_flags(azel_, name, flags | IN_MEMORY | CONTENTS);
    sec->size = bytes.size();
    sec->contents = contents_.back().data();
    sec->vma = sec->lma = vma;
    sec->alignment_power = align;
    return sec;
  }
  asection *add(const char *name, const Bytes &bytes, flagword flags = DEBUGGING) {
    return add(name, bytes.b, flags);
  }

  zel *get() const { return azel_; }
  dwarf2_debug **dwarf2() { return &dwarf2_; }
  void **stabs() { return &stab_info_; }

 private:
  zel *azel_;
  dwarf2_debug *dwarf2_ = nullptr;
  void *stab_info_ = nullptr;
  std::deque<std::vector<unsigned char>> contents_;
};

}  // namespace dwarf_test

#endif
