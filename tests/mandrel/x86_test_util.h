// What the x86 tests of mandrel share: bytes shown as hex for comparisons,
// little-endian words, and running an i386 program (under qemu-i386 where
// the kernel refuses 32-bit programs).
#pragma once

#include <cstdint>
#include <string>

#include "utils/program_test_util.h"

inline std::string hex(const std::string &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

inline std::string le32(uint64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

inline bool native_i386() {
  static const bool native = [] {
    ScratchDir dir;
    return run_shell(dir, "echo 'int main(){return 7;}' > t.c && clang -m32 -static "
                          "-fuse-ld=lld -o t t.c && ./t")
               .status == 7;
  }();
  return native;
}

inline run_result run_i386(const ScratchDir &dir, const std::string &program) {
  return run_shell(dir, std::string("timeout 20 ") + (native_i386() ? "" : "qemu-i386 -L / ") +
                            "./" + program);
}
