// What the assembler's end-to-end tests share: running the built drob on a
// source written into a scratch directory, reading the object back with the
// tests' own ELF reader, and showing bytes in hexadecimal.
#pragma once

#include <algorithm>
#include <cstdio>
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

// What one source assembled to, as if it were alone in .text.
struct Piece {
  int status = 0;
  std::string err;
  std::string bytes;
};

// True when a statement of SOURCE is a directive, which could change what the
// statements after it see.
inline bool has_directive(const std::string &source) {
  size_t start = 0;
  while (start <= source.size()) {
    size_t end = source.find_first_of("\n;", start);
    if (end == std::string::npos) end = source.size();
    size_t first = source.find_first_not_of(" \t", start);
    if (first < end && source[first] == '.') return true;
    start = end + 1;
  }
  return false;
}

// Assembles each (options, source) as if alone in .text, after PROLOGUE. A run
// of the assembler costs far more than a statement, so sources that share
// options go through one run, each in a section of its own. A source with a
// directive runs alone, and so does every source of a batch that fails or
// says anything, so that each message belongs to its own source.
inline std::vector<Piece> assemble_each(
    const std::vector<std::pair<std::string, std::string>> &cases,
    const std::string &prologue = "") {
  std::vector<Piece> out(cases.size());
  std::vector<std::pair<std::string, std::vector<size_t>>> groups;
  std::vector<size_t> alone;
  for (size_t i = 0; i < cases.size(); i++) {
    if (has_directive(cases[i].second)) {
      alone.push_back(i);
      continue;
    }
    size_t g = 0;
    while (g < groups.size() && groups[g].first != cases[i].first) g++;
    if (g == groups.size()) groups.push_back({cases[i].first, {}});
    groups[g].second.push_back(i);
  }
  auto line_count = [](const std::string &t) {
    return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
  };
  const int alone_first = line_count(prologue) + 2;  // after ".text"
  for (const auto &[options, members] : groups) {
    std::string text = prologue;
    std::vector<int> first;  // the line each member starts on
    for (size_t k = 0; k < members.size(); k++) {
      text += ".section .t" + std::to_string(k) + ",\"ax\",@progbits\n";
      first.push_back(line_count(text) + 1);
      text += cases[members[k]].second + "\n";
    }
    first.push_back(line_count(text) + 1);
    ScratchDir dir;
    Assembled a = assemble(dir, options, text);
    bool ok = a.run.status == 0 && a.obj;
    for (size_t k = 0; ok && k < members.size(); k++) {
      const auto *sec = a.obj->section(".t" + std::to_string(k));
      if (!sec) ok = false;
      else out[members[k]].bytes = sec->contents;
    }
    // Warnings go to the member whose lines they name, numbered as if alone.
    const std::string head = "in.s: Assembler messages:\n";
    for (const std::string &line : lines_of(a.run.err)) {
      if (!ok || line + "\n" == head) continue;
      int n = 0;
      if (std::sscanf(line.c_str(), "in.s:%d:", &n) != 1 || n < first[0]) {
        ok = false;
        break;
      }
      size_t k = std::upper_bound(first.begin(), first.end(), n) - first.begin() - 1;
      if (k >= members.size()) {
        ok = false;
        break;
      }
      std::string &err = out[members[k]].err;
      if (err.empty()) err = head;
      err += "in.s:" + std::to_string(n - first[k] + alone_first) + line.substr(line.find(':', 5)) + "\n";
    }
    if (!ok) alone.insert(alone.end(), members.begin(), members.end());
  }
  for (size_t i : alone) {
    ScratchDir dir;
    Assembled a = assemble(dir, cases[i].first, prologue + ".text\n" + cases[i].second + "\n");
    out[i] = {a.run.status, a.run.err, ""};
    if (a.obj && a.obj->section(".text")) out[i].bytes = a.obj->section(".text")->contents;
  }
  return out;
}

// One statement and the bytes it must give in .text.
struct EncodingCase {
  const char *options;
  const char *source;
  const char *bytes;
};

// QUIET: the statements must also assemble without a message.
template <size_t N>
void expect_encodings(const EncodingCase (&cases)[N], bool quiet = true) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const EncodingCase &c : cases) sources.push_back({c.options, c.source});
  std::vector<Piece> got = assemble_each(sources);
  for (size_t i = 0; i < N; i++) {
    SCOPED_TRACE(std::string(cases[i].options) + " " + cases[i].source);
    EXPECT_EQ(got[i].status, 0) << got[i].err;
    if (quiet) EXPECT_EQ(got[i].err, "");
    EXPECT_EQ(hex(got[i].bytes), cases[i].bytes);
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
