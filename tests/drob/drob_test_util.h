// What the assembler's end-to-end tests share: running the built drob on a
// source written into a scratch directory, and reading the object back
// with the tests' own ELF reader.
#pragma once

#include <string>

#include "elf_reader.h"
#include "libquill/scratch_dir.h"
#include "utils/program_test_util.h"

namespace drob_test {

inline const std::string drob_program = MORVANE_BINARY_DIR "/bin/drob";

struct Assembly {
  run_result run;
  std::string object;  // the object's bytes, empty when none was left
  bool object_exists = false;
};

// Assembles `source` (as in.s) with `options`; the object is out.o.
inline Assembly assemble(const ScratchDir &dir, const std::string &source,
                         const std::string &options = "--64") {
  dir.write("in.s", source);
  std::remove(dir.file("out.o").c_str());
  Assembly a;
  a.run = run_shell(dir, "timeout 60 " + drob_program + " " + options + " -o out.o in.s");
  a.object_exists = exists(dir.file("out.o"));
  if (a.object_exists) a.object = read_file(dir.file("out.o"));
  return a;
}

// The section's bytes in hexadecimal, or "<none>".
inline std::string section_hex(const std::string &object, const std::string &name) {
  test_elf::File f(object);
  const test_elf::Section *s = f.section(name);
  return s ? test_elf::hex(s->bytes) : "<none>";
}

// The messages without the once-per-run heading line.
inline std::string messages(const std::string &err) {
  std::string out;
  for (const std::string &line : lines_of(err))
    if (line.find("Assembler messages:") == std::string::npos) out += line + "\n";
  return out;
}

}  // namespace drob_test
