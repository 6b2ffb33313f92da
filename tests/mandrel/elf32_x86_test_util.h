// What the x86 tests of mandrel with 32-bit files (i386 and x32) share: a
// link's output read back with the bytes at its labels, and damaged copies
// of an object, one relocation record moved, whose static link is refused
// (one message naming the file and the problem, status 1, no output).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mandrel/mandrel_test_util.h"
#include "mandrel/x86_test_util.h"
#include "vyn/elf32_reader.h"

// A link's result and its output read back.
struct Linked_elf32 {
  run_result link;
  elf32_image img;
  uint32_t sym(const char *name) const {
    const elf32_sym *s = img.symbol(name);
    EXPECT_NE(s, nullptr) << name;
    return s != nullptr ? s->value : 0;
  }
};

// The bytes expected at a label of the output.
struct Expect {
  const char *label;
  std::string bytes;
};

inline void expect_bytes(const Linked_elf32 &l, const std::vector<Expect> &expects) {
  for (const Expect &e : expects) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(hex(l.img.at(l.sym(e.label), static_cast<uint32_t>(e.bytes.size()))),
              hex(e.bytes));
  }
}

struct Moved_reloc_case {
  const char *name;
  const char *label;  // the first relocation inside this instruction
  int64_t offset;     // its new offset: negative from the end, above 8 past the end
  const char *message;
};

// `object` is the file's bytes, its relocations of .text in `reloc_section`
// of `record_size`-byte records; `emulation` is mandrel's -m.
inline void expect_moved_relocs_refused(const ScratchDir &dir, const std::string &object,
                                        const char *reloc_section, uint32_t record_size,
                                        const char *emulation,
                                        const std::vector<Moved_reloc_case> &cases) {
  const elf32_image img = read_elf32(object);
  const elf32_section *rel = img.section(reloc_section);
  const elf32_section *text = img.section(".text");
  ASSERT_NE(rel, nullptr);
  ASSERT_NE(text, nullptr);
  for (const Moved_reloc_case &c : cases) {
    SCOPED_TRACE(c.name);
    const elf32_sym *label = img.symbol(c.label);
    ASSERT_NE(label, nullptr);
    std::string damaged = object;
    bool edited = false;
    for (uint32_t i = 0; i + record_size <= rel->size && !edited; i += record_size) {
      const uint32_t at = rel->offset + i;
      const uint32_t r_offset = img.get<uint32_t>(at);
      if (r_offset < label->value || r_offset > label->value + 3) continue;
      uint32_t moved = static_cast<uint32_t>(c.offset);
      if (c.offset < 0) moved = static_cast<uint32_t>(text->size + c.offset);
      else if (c.offset > 8) moved = text->size + static_cast<uint32_t>(c.offset);
      for (int b = 0; b < 4; ++b) damaged[at + b] = static_cast<char>(moved >> (8 * b));
      edited = true;
    }
    ASSERT_TRUE(edited);
    std::remove(dir.file("out").c_str());
    dir.write("bad.o", damaged);
    const run_result r = run_shell(dir, quote(mandrel_path()) + " -m " + emulation +
                                            " -static -e _start bad.o -o out");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("bad.o"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("out")));
  }
}
