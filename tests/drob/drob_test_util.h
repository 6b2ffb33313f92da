// What the assembler's end-to-end tests share: running the built drob on a
// source written into a scratch directory, reading the object back with the
// tests' own ELF reader, and showing bytes in hexadecimal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// One statement and the bytes it must give in .text.
struct EncodingCase {
  const char *options;
  const char *source;
  const char *bytes;
};

template <size_t N>
void expect_encodings(const EncodingCase (&cases)[N]) {
  for (const EncodingCase &c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.source);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options, std::string(".text\n") + c.source + "\n");
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.run.err, "");
    ASSERT_TRUE(a.obj && a.obj->section(".text"));
    EXPECT_EQ(hex(a.obj->section(".text")->contents), c.bytes);
  }
}

// The mnemonics of a compiler's instruction lines, in order.
inline std::vector<std::string> source_mnemonics(const std::string &text) {
  std::vector<std::string> out;
  for (const std::string &line : lines_of(text))
    if (line.size() > 1 && line[0] == '\t' && line[1] != '.')
      out.push_back(line.substr(1, line.find_first_of(" \t", 1) - 1));
  return out;
}

// The mnemonics of a disassembly listing, in order.
inline std::vector<std::string> listed_mnemonics(const std::string &text) {
  std::vector<std::string> out;
  for (const std::string &line : lines_of(text)) {
    size_t tab = line.find(":\t");
    if (tab == std::string::npos || line[0] != ' ')
      continue;
    std::string rest = line.substr(tab + 2);
    std::string m = rest.substr(0, rest.find_first_of(" \t"));
    if (!m.empty())
      out.push_back(m);
  }
  return out;
}

// Every source mnemonic is listed, in order (the listing may leave out or
// add a size suffix); between them only the no-ops of code alignment.
inline void expect_listed_in_order(const std::vector<std::string> &want,
                                   const std::vector<std::string> &got) {
  size_t k = 0;
  for (const std::string &w : want) {
    while (k < got.size() && got[k] != w && got[k].rfind(w, 0) != 0 && w.rfind(got[k], 0) != 0) {
      const std::string &pad = got[k];
      EXPECT_TRUE(pad.rfind("nop", 0) == 0 || pad == "xchg" || pad == "data16" || pad == "cs")
          << pad << " where the source has " << w;
      k++;
    }
    ASSERT_LT(k, got.size()) << "no " << w << " in the disassembly";
    k++;
  }
}

}  // namespace drob_test
