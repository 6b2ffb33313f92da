// Debugging output end to end: line programs, call frames, compressed
// sections, stabs and the dependency file, each read back by a small
// decoder written here, never by the code that wrote it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "drob_test_util.h"

namespace {

using elf_test::File;
using elf_test::Section;

uint64_t uleb(const std::string &b, size_t &p) {
  uint64_t v = 0;
  for (int shift = 0; p < b.size(); shift += 7) {
    unsigned char c = b[p++];
    v |= uint64_t(c & 0x7f) << shift;
    if (!(c & 0x80)) break;
  }
  return v;
}

int64_t sleb(const std::string &b, size_t &p) {
  int64_t v = 0;
  int shift = 0;
  unsigned char c = 0;
  while (p < b.size()) {
    c = b[p++];
    v |= int64_t(c & 0x7f) << shift;
    shift += 7;
    if (!(c & 0x80)) break;
  }
  if (shift < 64 && (c & 0x40)) v |= -(int64_t(1) << shift);
  return v;
}

uint64_t le(const std::string &b, size_t p, int n) {
  uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | (unsigned char)b[p + k];
  return v;
}

// The value a relocated field holds: the addend of its relocation, or the
// bytes themselves without one.
uint64_t field_value(const File &f, const std::string &sec, size_t off, int n) {
  for (const elf_test::Reloc &r : f.relocs_of(".rela" + sec))
    if (r.offset == off) return (uint64_t)r.addend;
  return le(f.section(sec)->contents, off, n);
}

struct Row {
  uint64_t address;
  uint64_t file, line, column;
  bool end_sequence;
  bool operator==(const Row &o) const {
    return address == o.address && file == o.file && line == o.line && column == o.column &&
           end_sequence == o.end_sequence;
  }
};

std::ostream &operator<<(std::ostream &os, const Row &r) {
  return os << "{" << r.address << " f" << r.file << " l" << r.line << " c" << r.column
            << (r.end_sequence ? " end" : "") << "}";
}

struct LineTable {
  std::vector<std::string> dirs;
  std::vector<std::string> files;
  std::vector<Row> rows;
};

// Decodes a version 2 line table: the directory and file tables and the
// rows of every sequence.
LineTable decode_lines(const File &f) {
  LineTable t;
  const std::string &b = f.section(".debug_line")->contents;
  size_t p = 0;
  const uint64_t unit_end = 4 + le(b, 0, 4);
  EXPECT_EQ(le(b, 4, 2), 2u);
  const uint64_t header_end = 10 + le(b, 6, 4);
  p = 10;
  const int line_base = (signed char)b[p + 2];
  const int line_range = (unsigned char)b[p + 3];
  const int opcode_base = (unsigned char)b[p + 4];
  p += 5 + (opcode_base - 1);
  while (b[p] != 0) {
    t.dirs.push_back(b.c_str() + p);
    p += t.dirs.back().size() + 1;
  }
  ++p;
  while (b[p] != 0) {
    std::string name = b.c_str() + p;
    p += name.size() + 1;
    uint64_t dir = uleb(b, p);
    uleb(b, p);
    uleb(b, p);
    t.files.push_back(dir != 0 ? t.dirs[dir - 1] + "/" + name : name);
  }
  ++p;
  EXPECT_EQ(p, header_end);
  Row r = {0, 1, 1, 0, false};
  while (p < unit_end) {
    const unsigned char op = b[p++];
    if (op >= opcode_base) {
      const int adj = op - opcode_base;
      r.address += adj / line_range;
      r.line += line_base + adj % line_range;
      t.rows.push_back(r);
      continue;
    }
    switch (op) {
      case 0: {
        const uint64_t len = uleb(b, p);
        const size_t next = p + len;
        const unsigned char sub = b[p++];
        if (sub == 1) {
          r.end_sequence = true;
          t.rows.push_back(r);
          r = {0, 1, 1, 0, false};
        } else if (sub == 2) {
          r.address = field_value(f, ".debug_line", p, (int)len - 1);
        }
        p = next;
        break;
      }
      case 1: t.rows.push_back(r); break;
      case 2: r.address += uleb(b, p); break;
      case 3: r.line += sleb(b, p); break;
      case 4: r.file = uleb(b, p); break;
      case 5: r.column = uleb(b, p); break;
      case 6: case 7: case 10: case 11: break;
      case 8: r.address += (255 - opcode_base) / line_range; break;
      case 12: uleb(b, p); break;
      default: ADD_FAILURE() << "opcode " << int(op); return t;
    }
  }
  return t;
}

TEST(LineTable, RowsFollowTheLocDirectives) {
  ScratchDir dir;
  auto a = drob_test::assemble(dir, "--64 --nocompress-debug-sections",
                               ".file \"a.s\"\n.text\n.file 1 \"src/a.c\"\n.file 2 \"/b.h\"\n"
                               // A row is made at the instruction after each .loc.
                               ".loc 1 3 1\nnop\n"
                               ".loc 1 4 0\nnop\n.skip 39, 0x90\n"  // past one special opcode
                               ".loc 2 200 7\nnop\n"  // a large line step, another file
                               ".loc 1 5\nnop\n.p2align 6\n"  // the next row in another fragment
                               ".loc 1 2\nnop\nnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  LineTable t = decode_lines(*a.obj);
  EXPECT_EQ(t.files, (std::vector<std::string>{"src/a.c", "/b.h"}));
  const std::vector<Row> expected = {
      {0, 1, 3, 1, false},  {1, 1, 4, 0, false},   {41, 2, 200, 7, false},
      {42, 1, 5, 7, false}, {64, 1, 2, 7, false},  {66, 1, 2, 7, true},
  };
  EXPECT_EQ(t.rows, expected);
}

// Lines at and past 2^31: each step is encoded in the line table's
// unsigned arithmetic, up and back down.
TEST(LineTable, LinesPastTheLargestSignedStep) {
  ScratchDir dir;
  auto a = drob_test::assemble(dir, "--64 --nocompress-debug-sections",
                               ".file 1 \"a.c\"\n.text\n.loc 1 0x7fffffff\nnop\n"
                               ".loc 1 0x80000000\nnop\n.loc 1 2\nnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  LineTable t = decode_lines(*a.obj);
  const std::vector<Row> expected = {
      {0, 1, 0x7fffffff, 0, false}, {1, 1, 0x80000000, 0, false}, {2, 1, 2, 0, false},
      {3, 1, 2, 0, true},
  };
  EXPECT_EQ(t.rows, expected);
}

TEST(LineTable, GeneratedForAssemblySource) {
  ScratchDir dir;
  auto a = drob_test::assemble(dir, "--64 -g --nocompress-debug-sections",
                               ".text\nnop; nop\n\nnop\n.section .text.b,\"ax\"\nnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  LineTable t = decode_lines(*a.obj);
  EXPECT_EQ(t.files, (std::vector<std::string>{"in.s"}));
  // One row per source line, one sequence per section.
  const std::vector<Row> expected = {
      {0, 1, 2, 0, false}, {2, 1, 4, 0, false}, {3, 1, 4, 0, true},
      {0, 1, 6, 0, false}, {1, 1, 6, 0, true},
  };
  EXPECT_EQ(t.rows, expected);

  // The unit of version 2, with a range list for the two sections.
  const Section *info = a.obj->section(".debug_info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(le(info->contents, 4, 2), 2u);
  EXPECT_NE(info->contents.find("in.s"), std::string::npos);
  EXPECT_NE(info->contents.find("KELM DROB 2.27"), std::string::npos);
  EXPECT_NE(a.obj->section(".debug_ranges"), nullptr);
  EXPECT_NE(a.obj->section(".debug_aranges"), nullptr);
  EXPECT_NE(a.obj->section(".debug_abbrev"), nullptr);
}

TEST(LineTable, PrefixMapAndTheInputsOwnUnit) {
  ScratchDir dir;
  auto a = drob_test::assemble(
      dir, "--64 -g --nocompress-debug-sections --debug-prefix-map '" + dir.path() + "=/build'",
      ".text\nnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string &info = a.obj->section(".debug_info")->contents;
  EXPECT_NE(info.find(std::string("/build") + '\0'), std::string::npos);
  EXPECT_EQ(info.find(dir.path()), std::string::npos);

  // A unit of the input's own and no rows: a line table of the header
  // alone, and no unit of the assembler's.
  a = drob_test::assemble(dir, "--64 --nocompress-debug-sections",
                          ".section .debug_info,\"\",@progbits\n.long 0\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  ASSERT_NE(a.obj->section(".debug_line"), nullptr);
  LineTable t = decode_lines(*a.obj);
  EXPECT_TRUE(t.rows.empty());
  EXPECT_EQ(a.obj->section(".debug_abbrev"), nullptr);
  EXPECT_EQ(a.obj->section(".debug_info")->contents, std::string(4, '\0'));
}

TEST(LineTable, DirectiveErrors) {
  struct Case {
    const char *source, *message;
  } cases[] = {
      {".file -1 \"a\"\n", "file number less than one"},
      {".file 1 \"a\"\n.file 1 \"b\"\n", "file number 1 already allocated"},
      {".file 2000000 \"a\"\n", "file number 2000000 too large"},
      {".loc 3 1\n", "unassigned file number 3"},
      {".file 1 \"a\"\n.loc 1 1 is_stmt 2\n", "is_stmt value not 0 or 1"},
      {".file 1 \"a\"\n.loc 1 1 frob\n", "unknown .loc sub-directive `frob'"},
      {".file 1 \"a\"\n.loc 1 0x100000000\n", "line number 4294967296 out of range"},
      {".loc_mark_labels 2\n", "expected 0 or 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ScratchDir dir;
    auto a = drob_test::assemble(dir, "--64", c.source);
    EXPECT_EQ(a.run.status, 1);
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
  }
}

// The compiler's default debugging output (DWARF 5) begins its file table
// with `.file 0`: one message says so and what to compile with, and the
// directives that follow it are passed over without one each.
TEST(LineTable, Dwarf5FileTableIsRefusedOnce) {
  ScratchDir dir;
  dir.write("d5.c", "int f(int x) { return x + 1; }\nint g(int x) { return x * 2; }\n");
  ASSERT_EQ(run_shell(dir, "clang -g -O1 -fno-addrsig -S -o d5.s d5.c").status, 0);
  const run_result r = run_shell(dir, "'" + drob_test::drob + "' --64 -o d5.o d5.s");
  EXPECT_EQ(r.status, 1);
  int errors = 0;
  for (std::size_t at = r.err.find("Error: "); at != std::string::npos;
       at = r.err.find("Error: ", at + 1))
    ++errors;
  EXPECT_EQ(errors, 1) << r.err;
  EXPECT_NE(r.err.find("`.file 0' starts a DWARF 5 file table"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-gdwarf-4"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-fdebug-default-version=4"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.file("d5.o")));
}

// Inflates a compressed debugging section of either form.
std::string inflate_section(const Section &s, bool gabi) {
  const size_t header = gabi ? 24 : 12;
  const uint64_t size = gabi ? le(s.contents, 8, 8) : [&] {
    uint64_t v = 0;
    for (int k = 4; k < 12; ++k) v = v << 8 | (unsigned char)s.contents[k];
    return v;
  }();
  std::string out(size, '\0');
  uLongf out_len = size;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.data()), &out_len,
                       reinterpret_cast<const Bytef *>(s.contents.data() + header),
                       s.contents.size() - header),
            Z_OK);
  EXPECT_EQ(out_len, size);
  return out;
}

TEST(CompressedSections, InflateToTheUncompressedBytes) {
  std::string source = ".text\n";
  for (int k = 0; k < 300; ++k) source += "nop\n";
  source += ".section .debug_str,\"\",@progbits\n.fill 5000, 1, 0x41\n"
            ".section .debug_tiny,\"\",@progbits\n.byte 1,2,3\n";
  ScratchDir dir;
  auto plain = drob_test::assemble(dir, "--64 -g --nocompress-debug-sections", source);
  ASSERT_EQ(plain.run.status, 0) << plain.run.err;
  const std::string line = plain.obj->section(".debug_line")->contents;
  const std::string str = plain.obj->section(".debug_str")->contents;

  auto gnu = drob_test::assemble(dir, "--64 -g --compress-debug-sections=zlib-gnu", source);
  ASSERT_EQ(gnu.run.status, 0) << gnu.run.err;
  ASSERT_NE(gnu.obj->section(".zdebug_line"), nullptr);
  EXPECT_EQ(gnu.obj->section(".zdebug_line")->contents.substr(0, 4), "ZLIB");
  EXPECT_EQ(inflate_section(*gnu.obj->section(".zdebug_line"), false), line);
  EXPECT_EQ(inflate_section(*gnu.obj->section(".zdebug_str"), false), str);
  // Too small to be worth it: left alone under its own name.
  EXPECT_NE(gnu.obj->section(".debug_tiny"), nullptr);

  auto gabi = drob_test::assemble(dir, "--64 -g", source);
  ASSERT_EQ(gabi.run.status, 0) << gabi.run.err;
  const Section *cline = gabi.obj->section(".debug_line");
  ASSERT_NE(cline, nullptr);
  EXPECT_TRUE(cline->flags & 0x800);  // SHF_COMPRESSED
  EXPECT_EQ(le(cline->contents, 0, 4), 1u);  // ELFCOMPRESS_ZLIB
  EXPECT_EQ(inflate_section(*cline, true), line);
}

// Fills of megabytes in a debugging section (the padding of a large
// alignment, patterns of several bytes, a remainder after whole stretches)
// inflate to the same bytes as the uncompressed section.
TEST(CompressedSections, LongFillsInflateToTheirBytes) {
  const std::string source =
      ".section .debug_info,\"\",@progbits\n.byte 1\n.p2align 24\n.byte 2\n"
      ".fill 1500001, 3, 0x434241\n.byte 3\n.skip 2200000, 0x55\n"
      ".fill 300000, 8, 0x11223344\n.p2align 12\n.byte 4\n";
  ScratchDir dir;
  auto plain = drob_test::assemble(dir, "--64 --nocompress-debug-sections", source);
  ASSERT_EQ(plain.run.status, 0) << plain.run.err;
  const std::string info = plain.obj->section(".debug_info")->contents;
  const size_t fills_end = (size_t{1} << 24) + 1 + 4500003 + 1 + 2200000 + 2400000;
  ASSERT_EQ(info.size(), (fills_end + 4095) / 4096 * 4096 + 1);
  EXPECT_EQ(info.substr((size_t{1} << 24) - 1, 5), std::string("\0\x02" "ABC", 5));

  auto gnu = drob_test::assemble(dir, "--64 --compress-debug-sections=zlib-gnu", source);
  ASSERT_EQ(gnu.run.status, 0) << gnu.run.err;
  ASSERT_NE(gnu.obj->section(".zdebug_info"), nullptr);
  EXPECT_EQ(inflate_section(*gnu.obj->section(".zdebug_info"), false) == info, true);

  auto gabi = drob_test::assemble(dir, "--64", source);
  ASSERT_EQ(gabi.run.status, 0) << gabi.run.err;
  const Section *cinfo = gabi.obj->section(".debug_info");
  ASSERT_NE(cinfo, nullptr);
  EXPECT_TRUE(cinfo->flags & 0x800);  // SHF_COMPRESSED
  EXPECT_LT(cinfo->contents.size(), info.size() / 100);
  EXPECT_EQ(inflate_section(*cinfo, true) == info, true);
}

// Padding that carries a debugging section past what its compressed bytes
// could be held in memory for is written as it is: the object then asks
// for more than a file holds (as the same padding in .text does), which is
// the error, at once, with no object left.
TEST(CompressedSections, PaddingPastWhatCompressionHoldsIsWrittenAsItIs) {
  ScratchDir dir;
  dir.write("in.s", ".section .debug_info,\"\",@progbits\n.byte 1\n.p2align 62\n.uleb128 5\n");
  const run_result r = run_shell(dir, "ulimit -f 65536; trap '' XFSZ; timeout 60 '" +
                                          drob_test::drob + "' --64 -o out.o in.s");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("can't close out.o: File too large"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.file("out.o")));
}

// One CIE or FDE of .eh_frame.
struct Entry {
  bool cie;
  size_t offset;
  uint64_t cie_pointer;  // FDEs: the offset of their CIE
  std::string instructions;
};

std::vector<Entry> decode_eh_frame(const File &f) {
  std::vector<Entry> out;
  const std::string &b = f.section(".eh_frame")->contents;
  size_t p = 0;
  while (p + 4 <= b.size()) {
    const uint64_t len = le(b, p, 4);
    if (len == 0) break;
    const size_t start = p + 4, end = start + len;
    Entry e;
    e.offset = p;
    const uint64_t id = le(b, start, 4);
    e.cie = id == 0;
    size_t q = start + 4;
    if (e.cie) {
      ++q;  // version
      std::string aug = b.c_str() + q;
      q += aug.size() + 1;
      uleb(b, q);
      sleb(b, q);
      ++q;
      if (aug[0] == 'z') {
        const uint64_t aug_len = uleb(b, q);
        q += aug_len;
      }
    } else {
      e.cie_pointer = start - id;
      q += 8;  // initial location, range
      q += uleb(b, q);
    }
    // Without the DW_CFA_nop padding; every test's last instruction is
    // nonzero.
    size_t last = end;
    while (last > q && b[last - 1] == 0) --last;
    e.instructions = drob_test::hex(b.substr(q, last - q));
    out.push_back(e);
    p = end;
  }
  return out;
}

TEST(CallFrames, SharedCieAndInstructions) {
  ScratchDir dir;
  std::string source = ".text\n";
  for (int k = 0; k < 3; ++k)
    source += "f" + std::to_string(k) +
              ":\n.cfi_startproc\n.cfi_def_cfa_offset 16\npushq %rbp\n.cfi_rel_offset %rbp, 0\n"
              "ret\n.cfi_endproc\n";
  source += "g:\n.cfi_startproc\n.cfi_adjust_cfa_offset 8\n.cfi_adjust_cfa_offset 8\n"
            ".skip 64, 0x90\n.cfi_remember_state\n.cfi_restore_state\n.cfi_endproc\n"
            "h:\n.cfi_startproc simple\n.cfi_adjust_cfa_offset 8\nret\n.cfi_endproc\n";
  auto a = drob_test::assemble(dir, "--64", source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  std::vector<Entry> e = decode_eh_frame(*a.obj);
  ASSERT_EQ(e.size(), 8u);
  // The three functions share the first CIE, whose instructions include
  // their def_cfa_offset; DW_CFA_offset of rbx at -16 is 86 02 for rbp.
  EXPECT_TRUE(e[0].cie);
  EXPECT_EQ(e[0].instructions, "0c 07 08 90 01 0e 10");
  for (int k = 1; k <= 3; ++k) {
    EXPECT_FALSE(e[k].cie);
    EXPECT_EQ(e[k].cie_pointer, e[0].offset);
    EXPECT_EQ(e[k].instructions, "41 86 02");
  }
  // g: a CIE of its own (its first instruction differs), offsets 16 and 24
  // from the initial 8, an advance of 64 in one byte.
  EXPECT_TRUE(e[4].cie);
  EXPECT_EQ(e[4].instructions, "0c 07 08 90 01 0e 10 0e 18");
  EXPECT_EQ(e[5].instructions, "02 40 0a 0b");
  // h: simple, so no initial instructions and the offset starts at 0; its
  // CIE holds just the def_cfa_offset 8.
  EXPECT_TRUE(e[6].cie);
  EXPECT_EQ(e[6].instructions, "0e 08");
  EXPECT_EQ(e[7].cie_pointer, e[6].offset);
  EXPECT_EQ(e[7].instructions, "");
}

// States remembered and never restored end with their procedure: the
// instructions are written, and nothing of them is left behind (under the
// leak checker of the sanitized build a leak fails the run).
TEST(CallFrames, RememberedStateNeverRestored) {
  ScratchDir dir;
  auto a = drob_test::assemble(dir, "--64",
                               ".text\nf:\n.cfi_startproc\n.cfi_remember_state\nret\n.cfi_endproc\n"
                               "g:\n.cfi_startproc\n.cfi_remember_state\n.cfi_remember_state\n"
                               ".cfi_restore_state\nret\n.cfi_endproc\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  std::vector<Entry> e = decode_eh_frame(*a.obj);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1].instructions, "0a");
  EXPECT_EQ(e[2].instructions, "0a 0a 0b");
}

TEST(CallFrames, DirectiveErrors) {
  struct Case {
    const char *source, *message;
  } cases[] = {
      {".cfi_def_cfa_offset 8\n", "CFI instruction used without previous .cfi_startproc"},
      {".cfi_startproc\n.cfi_startproc\n.cfi_endproc\n",
       "previous CFI entry not closed (missing .cfi_endproc)"},
      {".cfi_endproc\n", ".cfi_endproc without corresponding .cfi_startproc"},
      {".cfi_startproc\n.cfi_sections .debug_frame\n.cfi_endproc\n",
       "inconsistent uses of .cfi_sections"},
      {".cfi_startproc\n.cfi_restore_state\n.cfi_endproc\n",
       "CFI state restore without previous remember"},
      {".cfi_startproc\n.cfi_personality 0x55, p\n.cfi_endproc\n",
       "invalid or unsupported encoding in .cfi_personality"},
      {".cfi_startproc\n.cfi_offset %rbp, 3\n.cfi_endproc\n",
       "register save offset not a multiple of 8"},
      {".cfi_startproc\n", "open CFI at the end of file; missing .cfi_endproc directive"},
      {".cfi_fde_data 1\n", ".cfi_fde_data is not supported for this target"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ScratchDir dir;
    auto a = drob_test::assemble(dir, "--64", std::string(".text\n") + c.source);
    EXPECT_EQ(a.run.status, 1);
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
  }
}

// Hand-written frame data: a five-byte advance shrinks to its shortest
// form, unless the traditional format is asked for.
TEST(CallFrames, HandWrittenAdvancesShrink) {
  const std::string source =
      ".text\n.L1: nop\nnop\nnop\n.L2: nop\n.p2align 8\n.L3: nop\n"
      ".section .eh_frame,\"a\",@progbits\n"
      ".long .Lc_end - .Lc_start\n.Lc_start: .long 0\n.byte 1\n.string \"zR\"\n"
      ".uleb128 1\n.sleb128 -8\n.byte 16\n.uleb128 1\n.byte 0x1b\n.p2align 2\n.Lc_end:\n"
      ".long .Lf_end - .Lf_start\n.Lf_start: .long .Lf_start - .Lc_start + 4\n"
      ".long .L1 - .\n.long .L3 - .L1\n.uleb128 0\n"
      ".byte 4\n.long .L2 - .L1\n"
      ".byte 4\n.long .L3 - .L2\n"
      ".p2align 2\n.Lf_end:\n";
  ScratchDir dir;
  auto a = drob_test::assemble(dir, "--64", source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  std::vector<Entry> e = decode_eh_frame(*a.obj);
  ASSERT_EQ(e.size(), 2u);
  // 3 bytes in one opcode; 253 across the alignment in advance_loc1.
  EXPECT_EQ(e[1].instructions, "43 02 fd");

  auto t = drob_test::assemble(dir, "--64 --traditional-format", source);
  ASSERT_EQ(t.run.status, 0) << t.run.err;
  e = decode_eh_frame(*t.obj);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].instructions, "04 03 00 00 00 04 fd");  // the padding zeros trimmed
}

TEST(Stabs, RecordsAndHeader) {
  ScratchDir dir;
  auto a = drob_test::assemble(dir, "--64",
                               ".data\nv: .long 0\n.stabs \"x:G1\",32,0,0,0\n"
                               ".stabn 68,0,70000,v\n.stabd 68,0,9\n"
                               ".xstabs \".stab.foo\",\"a\",100,0,0,0\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_NE(a.run.err.find(".stabn: description field '11170' too big"), std::string::npos)
      << a.run.err;
  const Section *stab = a.obj->section(".stab");
  const Section *str = a.obj->section(".stabstr");
  ASSERT_NE(stab, nullptr);
  ASSERT_NE(str, nullptr);
  ASSERT_EQ(stab->contents.size(), 4u * 12);
  // The header: the source name, the number of records and the strings' size.
  EXPECT_EQ(std::string(str->contents.c_str() + le(stab->contents, 0, 4)), "in.s");
  EXPECT_EQ(le(stab->contents, 6, 2), 3u);
  EXPECT_EQ(le(stab->contents, 8, 4), str->contents.size());
  EXPECT_EQ(std::string(str->contents.c_str() + le(stab->contents, 12, 4)), "x:G1");
  EXPECT_EQ(drob_test::hex(stab->contents.substr(16, 4)), "20 00 00 00");
  // 70000 keeps its low 16 bits.
  EXPECT_EQ(le(stab->contents, 24 + 6, 2), 70000u % 65536);
  EXPECT_EQ(le(stab->contents, 36 + 6, 2), 9u);
  ASSERT_NE(a.obj->section(".stab.foo"), nullptr);
  ASSERT_NE(a.obj->section(".stab.foostr"), nullptr);
}

TEST(Stabs, GeneratedLineRecords) {
  ScratchDir dir;
  auto a = drob_test::assemble(dir, "--64 --gstabs", ".text\nnop; nop; nop\nnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const Section *stab = a.obj->section(".stab");
  ASSERT_NE(stab, nullptr);
  int slines = 0;
  for (size_t off = 12; off + 12 <= stab->contents.size(); off += 12)
    if ((unsigned char)stab->contents[off + 4] == 0x44) ++slines;
  EXPECT_EQ(slines, 2);  // one per source line, not per instruction

  // A file name with a double quote and a backslash is stored as it is.
  a = drob_test::assemble(dir, "--64 --gstabs", "# 1 \"q\\\"x\\\\y.s\"\n.text\nnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const Section *str = a.obj->section(".stabstr");
  ASSERT_NE(str, nullptr);
  EXPECT_NE(str->contents.find(std::string("q\"x\\y.s") + '\0'), std::string::npos)
      << drob_test::hex(str->contents);
}

TEST(Dependencies, MakeRule) {
  ScratchDir dir;
  dir.write("a b.inc", ".byte 1\n");
  dir.write("c$#.inc", ".byte 2\n");
  auto a = drob_test::assemble(dir, "--64 --MD deps.d",
                               ".data\n.include \"a b.inc\"\n.include \"c$#.inc\"\n"
                               ".include \"a b.inc\"\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(read_file(dir.file("deps.d")), "out.o: c$$\\#.inc a\\ b.inc in.s\n");

  // With errors there is no dependency file.
  std::remove(dir.file("deps.d").c_str());
  a = drob_test::assemble(dir, "--64 --MD deps.d", ".data\n.byte x y\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_FALSE(exists(dir.file("deps.d")));
}

}  // namespace
