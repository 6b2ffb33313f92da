// What the assembler's end-to-end tests share: running the built drob on a
// source written into a scratch directory, reading the object back with the
// tests' own ELF reader, and showing bytes in hexadecimal.
#pragma once

#include <optional>
#include <string>

#include "drob/elf_test_reader.h"
#include "utils/program_test_util.h"

namespace drob_test {

inline const std::string drob = std::string(MORVANE_BINARY_DIR) + "/bin/drob";

struct Assembled {
  run_result run;
  std::optional<elf_test::File> obj;
};

// Assembles SOURCE as in.s into out.o with OPTIONS; the object is read when
// the run succeeded.
inline Assembled assemble(const ScratchDir &dir, const std::string &options,
                          const std::string &source) {
  dir.write("in.s", source);
  Assembled a;
  a.run = run_shell(dir, "timeout 60 '" + drob + "' " + options + " -o out.o in.s");
  if (a.run.status == 0) a.obj = elf_test::read(read_file(dir.file("out.o")));
  return a;
}

inline std::string hex(const std::string &s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace drob_test
