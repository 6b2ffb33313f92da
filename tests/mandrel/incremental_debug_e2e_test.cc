// Debugging data and unwind tables of incremental links: the room a full
// incremental link leaves in .debug_info and .debug_line, and the ranges an
// update frees there, read as dummy units; an update writes the changed
// object's frames and units into free room, never over an unchanged
// input's (frames that grow stop the update for a full link).  The tests' own reader walks the units and the frames after the
// full link and after each of several updates; vask's displays must read
// them without complaint, and the program runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

using test_elf::Elf;
using test_elf::le;

// The units of a .debug_info or .debug_line section, each "offset:version",
// or a text saying where the walk broke.
std::vector<std::string> walk_units(const Elf &elf, const std::string &name, bool line) {
  std::vector<std::string> out;
  const test_elf::Section *s = elf.section(name);
  if (s == nullptr) return {"no " + name};
  const std::string bytes = elf.data();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + s->offset;
  uint64_t off = 0;
  while (off < s->size) {
    if (s->size - off < 11) return {name + ": a tail of " + std::to_string(s->size - off)};
    const uint64_t length = le(p + off, 4);
    if (length >= 0xfffffff0u || length > s->size - off - 4)
      return {name + ": unit at " + std::to_string(off) + " runs past the section"};
    const unsigned version = static_cast<unsigned>(le(p + off + 4, 2));
    if (version < 2 || version > 5)
      return {name + ": unit at " + std::to_string(off) + " has version " +
              std::to_string(version)};
    if (line && version < 5) {
      const uint64_t header_length = le(p + off + 6, 4);
      if (header_length > length - 6)
        return {name + ": line header at " + std::to_string(off) + " runs past its unit"};
    }
    out.push_back(std::to_string(off) + ":" + std::to_string(version));
    off += 4 + length;
  }
  return out;
}

// Walks .eh_frame: every record inside the section, every FDE's CIE a CIE
// start, and the start of every FDE's range (pc-relative 4-byte, as these
// compilers write it) inside .text.  The FDE starts are returned; a broken
// walk adds a text saying where.
std::vector<uint64_t> walk_frames(const Elf &elf, std::string *broken) {
  std::vector<uint64_t> starts;
  const test_elf::Section *s = elf.section(".eh_frame");
  const test_elf::Section *text = elf.section(".text");
  if (s == nullptr || text == nullptr) {
    *broken = "no .eh_frame or .text";
    return starts;
  }
  const std::string bytes = elf.data();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + s->offset;
  std::vector<uint64_t> cies;
  for (uint64_t off = 0; off + 4 <= s->size;) {
    const uint64_t length = le(p + off, 4);
    if (length == 0) {
      off += 4;
      continue;
    }
    if (length > s->size - off - 4) {
      *broken = "record at " + std::to_string(off) + " runs past the section";
      return starts;
    }
    const uint64_t id = le(p + off + 4, 4);
    if (id == 0) {
      cies.push_back(off);
    } else {
      const uint64_t cie = off + 4 - id;
      bool known = false;
      for (uint64_t c : cies) known = known || c == cie;
      if (!known) {
        *broken = "FDE at " + std::to_string(off) + " names no CIE";
        return starts;
      }
      const int32_t rel = static_cast<int32_t>(le(p + off + 8, 4));
      const uint64_t pc = s->addr + off + 8 + static_cast<int64_t>(rel);
      if (pc < text->addr || pc >= text->addr + text->size) {
        *broken = "FDE at " + std::to_string(off) + " starts outside .text";
        return starts;
      }
      starts.push_back(pc);
    }
    off += 4 + length;
  }
  return starts;
}

class Incremental_debug : public ::testing::Test {
 protected:
  void compile_lib(int factor, const std::string &extra) {
    // One line only, so that every version's line program is as long;
    // DWARF 4, which vask reads.
    ASSERT_TRUE(d_.compile("lib", "int twice(int x) { return " + std::to_string(factor) + " * x; }" +
                                      extra + "\n",
                           "-gdwarf-4 -O0"));
  }
  run_result link(const std::string &extra = "") {
    return run_shell(d_.dir(), "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                                   " -Wl,-z,norelro -Wl,--incremental " + extra +
                                   " main.o lib.o -o prog");
  }
  // The output's units, frames and run after a link.
  void check(const std::string &expected_out) {
    const Elf elf(d_.file("prog"));
    ASSERT_TRUE(elf.ok());
    for (const char *name : {".debug_info", ".debug_line"}) {
      const std::vector<std::string> units = walk_units(elf, name, name[7] == 'l');
      ASSERT_FALSE(units.empty());
      EXPECT_NE(units.back().find(':'), std::string::npos) << units.back();
      EXPECT_GE(units.size(), 2u) << name;
    }
    std::string broken;
    const std::vector<uint64_t> starts = walk_frames(elf, &broken);
    EXPECT_EQ(broken, "");
    // Each of the program's own functions has its frame, once.
    for (const char *fn : {"_start", "main", "twice"}) {
      const auto sym = elf.symbol(fn);
      ASSERT_TRUE(sym.has_value()) << fn;
      int found = 0;
      for (uint64_t pc : starts) found += pc == sym->value;
      EXPECT_EQ(found, 1) << fn;
    }
    for (const char *display : {"--dwarf=info", "--dwarf=rawline", "--dwarf=frames"}) {
      const run_result r =
          run_shell(d_.dir(), quote(std::string(MORVANE_BINARY_DIR) + "/bin/vask") + " " +
                                  display + " prog");
      EXPECT_EQ(r.status, 0) << display << r.err;
      EXPECT_EQ(r.err, "") << display;
      EXPECT_EQ(r.out.find("nsupported version"), std::string::npos) << display;
    }
    EXPECT_EQ(run_shell(d_.dir(), "./prog").out, expected_out);
  }

  Mandrel_dir d_;
};

TEST_F(Incremental_debug, UnitsAndFramesStayWellFormedOverUpdates) {
  ASSERT_TRUE(d_.compile("main",
                         "#include <stdio.h>\nint twice(int);\n"
                         "int main(void) { printf(\"%d\\n\", twice(4)); return 0; }\n",
                         "-gdwarf-4 -O0"));
  compile_lib(2, "");
  const run_result full = link();
  ASSERT_EQ(full.status, 0) << full.err;
  {
    SCOPED_TRACE("full link");
    check("8\n");
  }
  // Each update changes lib.o's code, its sizes kept: its new unit, line
  // program and frames go into free room, and the old ones' is filled.
  struct Step {
    int factor;
    const char *extra;
    const char *out;
  };
  const Step steps[] = {{3, "", "12\n"}, {5, "", "20\n"}, {7, "", "28\n"}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.out);
    compile_lib(s.factor, s.extra);
    const run_result update = link("-Wl,--debug=incremental");
    ASSERT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.err.find("linking with --incremental-full"), std::string::npos) << update.err;
    // The old unit of the changed object is freed and filled.
    EXPECT_FALSE(lines_with(update.err, "fill_debug_info(").empty()) << update.err;
    EXPECT_FALSE(lines_with(update.err, "fill_debug_line(").empty()) << update.err;
    check(s.out);
  }
  // Frames that grow (a function more) find no room: .eh_frame keeps no
  // patch space, and the unchanged inputs' frames stay where they are, so
  // the link is a full one.  (Without debugging data, so that only the
  // frames grow.)
  ASSERT_TRUE(d_.compile("lib",
                         "int twice(int x) { return 9 * x; }\nint more(int x) { return x + 1; }\n",
                         "-O0"));
  const run_result grown = link();
  EXPECT_EQ(grown.status, 0) << grown.err;
  EXPECT_NE(grown.err.find("cannot perform incremental link: out of patch space in section "
                           ".eh_frame\nlinking with --incremental-full\n"),
            std::string::npos)
      << grown.err;
}

}  // namespace
