// The line-number program display: raw and decoded forms of hand-made
// programs and of the line tables that the compiler writes.
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "dwarf_test_support.h"

using namespace dwarf_test;

namespace {

struct file_spec {
  const char *name;
  unsigned int dir;
};

struct line_header {
  int version = 4;
  uint8_t min_insn = 1;
  uint8_t max_ops = 1;
  uint8_t default_is_stmt = 1;
  int8_t line_base = -5;
  uint8_t line_range = 14;
  uint8_t opcode_base = 13;
  std::vector<const char *> dirs = {"/src"};
  std::vector<file_spec> files = {{"a.c", 1}};
};

// A 32-bit line program with the header above and `program` as statements.
bytes line_program(const line_header &h, const bytes &program) {
  static const unsigned char standard_lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  bytes after;
  after.u8(h.min_insn);
  if (h.version >= 4) after.u8(h.max_ops);
  after.u8(h.default_is_stmt).u8(static_cast<uint8_t>(h.line_base)).u8(h.line_range).u8(h.opcode_base);
  for (int op = 1; op < h.opcode_base; op++) after.u8(op <= 12 ? standard_lengths[op - 1] : 0);
  for (const char *d : h.dirs) after.str(d);
  after.u8(0);
  for (const file_spec &f : h.files) after.str(f.name).uleb(f.dir).uleb(0).uleb(0);
  after.u8(0);
  bytes b;
  b.u32(0).u16(h.version).u32(static_cast<uint32_t>(after.size())).append(after).append(program);
  b.set_u32(0, static_cast<uint32_t>(b.size() - 4));
  return b;
}

bytes set_address(uint64_t address) {
  bytes b;
  b.u8(0).uleb(9).u8(DW_LNE_set_address).u64(address);
  return b;
}

bytes end_sequence() {
  bytes b;
  b.u8(0).uleb(1).u8(DW_LNE_end_sequence);
  return b;
}

std::string row(const char *name, int line, uint64_t address) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-35s  %11d  %#18lx\n", name, line, static_cast<unsigned long>(address));
  return buf;
}

output display(const bytes &section, int forms, const char *name = ".debug_line",
               zel *file = nullptr) {
  do_debug_lines = forms;
  load(line, section);
  dwarf_section *const sec = &debug_displays[line].section;
  sec->name = name;
  int result = -1;
  output o = capture([&] { result = display_debug_lines(sec, file); });
  o.out += "result=" + std::to_string(result) + "\n";
  free_debug_section(line);
  sec->name = sec->uncompressed_name;
  return o;
}

// set address 0x1000, line 2, copy, special (+4, +1), advance 2, end.
bytes canonical_statements() {
  bytes p = set_address(0x1000);
  p.u8(DW_LNS_advance_line).sleb(1).u8(DW_LNS_copy).u8(13 + 4 * 14 + 6);
  p.u8(DW_LNS_advance_pc).uleb(2).append(end_sequence());
  return p;
}

TEST(LineDisplay, RawFormOfACanonicalProgram) {
  reset_displays();
  const output o = display(line_program(line_header{}, canonical_statements()), FLAG_DEBUG_LINES_RAW);
  const std::string expected =
      "Raw dump of debug contents of section .debug_line:\n\n"
      "  Offset:                      0x0\n"
      "  Length:                      58\n"
      "  DWARF Version:               4\n"
      "  Prologue Length:             32\n"
      "  Minimum Instruction Length:  1\n"
      "  Maximum Ops per Instruction: 1\n"
      "  Initial value of 'is_stmt':  1\n"
      "  Line Base:                   -5\n"
      "  Line Range:                  14\n"
      "  Opcode Base:                 13\n"
      "\n Opcodes:\n"
      "  Opcode 1 has 0 args\n  Opcode 2 has 1 args\n  Opcode 3 has 1 args\n"
      "  Opcode 4 has 1 args\n  Opcode 5 has 1 args\n  Opcode 6 has 0 args\n"
      "  Opcode 7 has 0 args\n  Opcode 8 has 0 args\n  Opcode 9 has 1 args\n"
      "  Opcode 10 has 0 args\n  Opcode 11 has 0 args\n  Opcode 12 has 1 args\n"
      "\n The Directory Table (offset 0x1c):\n"
      "  1\t/src\n"
      "\n The File Name Table (offset 0x22):\n"
      "  Entry\tDir\tTime\tSize\tName\n"
      "  1\t1\t0\t0\ta.c\n"
      "\n Line Number Statements:\n"
      "  [0x0000002a]  Extended opcode 2: set Address to 0x1000\n"
      "  [0x00000035]  Advance Line by 1 to 2\n"
      "  [0x00000037]  Copy\n"
      "  [0x00000038]  Special opcode 62: advance Address by 4 to 0x1004 and Line by 1 to 3\n"
      "  [0x00000039]  Advance PC by 2 to 0x1006\n"
      "  [0x0000003b]  Extended opcode 1: End of Sequence\n\n\n"
      "result=1\n";
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, "");
}

TEST(LineDisplay, DecodedFormOfACanonicalProgram) {
  reset_displays();
  const output o =
      display(line_program(line_header{}, canonical_statements()), FLAG_DEBUG_LINES_DECODED);
  const std::string expected = "Decoded dump of debug contents of section .debug_line:\n\n"
                               "CU: /src/a.c:\n"
                               "File name                            Line number    Starting address\n" +
                               row("a.c", 2, 0x1000) + "\n" + row("a.c", 3, 0x1004) + "\n" +
                               "result=1\n";
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, "");
}

TEST(LineDisplay, HeaderAndOpcodeEdgeCases) {
  struct Case {
    const char *name;
    line_header header;
    bytes statements;
    int forms;
    std::vector<std::string> out;  // each must appear, in order
    std::string err;
    int result;
  };
  line_header range0;
  range0.line_range = 0;
  line_header vliw;
  vliw.max_ops = 4;
  line_header long_name;
  long_name.files = {{"abcdefghijklmnopqrstuvwxyz0123456789.c", 1}};  // 38 characters
  line_header long_dir;
  const std::string dir76(76, 'd');
  long_dir.dirs = {dir76.c_str()};
  line_header base1;
  base1.opcode_base = 1;
  line_header v5;
  v5.version = 5;
  line_header v3;
  v3.version = 3;
  line_header no_dirs;
  no_dirs.dirs = {};
  no_dirs.files = {{"x.c", 0}};

  bytes copy_only;
  copy_only.u8(DW_LNS_copy);
  bytes vliw_ops = set_address(0x10);
  vliw_ops.u8(DW_LNS_advance_pc).uleb(6).u8(DW_LNS_const_add_pc).u8(13 + 14 * 5 + 6).u8(DW_LNS_copy);
  bytes zero_len_ext;
  zero_len_ext.u8(0).u8(0).u8(DW_LNS_copy);
  bytes ext_past_end;
  ext_past_end.u8(DW_LNS_copy).u8(0).uleb(100).u8(DW_LNE_set_address);
  bytes special_base1;
  special_base1.u8(1).u8(14 + 6);
  bytes unknown_ext;
  unknown_ext.u8(0).uleb(3).u8(0x90).u8(0xab).u8(0xcd);
  bytes define_file;
  // One byte more than the entry takes.
  define_file.u8(0).uleb(9).u8(DW_LNE_define_file).str("b.c").uleb(0).uleb(0).uleb(0).u8(
      DW_LNS_set_prologue_end);
  define_file.u8(DW_LNS_set_file).uleb(2).u8(DW_LNS_copy);

  const Case cases[] = {
      {"line range 0 is reported once per form and taken as 1", range0, copy_only,
       FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED,
       {"  Line Range:                  0\n", "  [0x0000002a]  Copy\n", row("a.c", 1, 0)},
       "vask: Warning: Line range of 0 is invalid, using 1 instead\n"
       "vask: Warning: Line range of 0 is invalid, using 1 instead\n",
       1},
      {"VLIW programs show the op_index", vliw, vliw_ops,
       FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED,
       {"  Maximum Ops per Instruction: 4\n", "Advance PC by 6 to 0x11[2]\n",
        "Advance PC by constant 17 to 0x15[3]\n",
        "Special opcode 76: advance Address by 5 to 0x17[0] and Line by 1 to 2\n",
        "            2                0x17[0]\n"},
       "", 1},
      {"a long file name keeps its last 35 characters", long_name, copy_only,
       FLAG_DEBUG_LINES_DECODED,
       {"CU: /src/abcdefghijklmnopqrstuvwxyz0123456789.c:\n",
        row("defghijklmnopqrstuvwxyz0123456789.c", 1, 0)},
       "", 1},
      {"a directory of 76 characters drops out of the heading", long_dir, copy_only,
       FLAG_DEBUG_LINES_DECODED, {"\na.c:\nFile name"}, "", 1},
      {"no directory table: the heading has the name alone", no_dirs, copy_only,
       FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED,
       {"\n The Directory Table is empty.\n", "CU: x.c:\n"}, "", 1},
      // The raw form steps over the length field, the decoded form over the
      // opcode byte only, and then meets a length that runs past the end.
      {"an extended opcode of length 0 is stepped over", line_header{}, zero_len_ext,
       FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED,
       {"  [0x0000002a]  [0x0000002c]  Copy\n", "Starting address\n\nresult=1\n"},
       "vask: Warning: Badly formed extended line op encountered!\n"
       "vask: Warning: Badly formed extended line op encountered!\n"
       "vask: Warning: Badly formed extended line op encountered!\n",
       1},
      {"an extended opcode running past the section ends the decoded program", line_header{},
       ext_past_end, FLAG_DEBUG_LINES_DECODED, {row("a.c", 1, 0) + "\n\nresult=1\n"},
       "vask: Warning: Badly formed extended line op encountered!\n", 1},
      {"opcode base 1: every opcode is special", base1, special_base1,
       FLAG_DEBUG_LINES_RAW,
       {"  Opcode Base:                 1\n\n Opcodes:\n\n The Directory Table",
        "  Special opcode 0: advance Address by 0 to 0x0 and Line by -5 to -4\n",
        "  Special opcode 19: advance Address by 1 to 0x1 and Line by 0 to -4\n"},
       "", 1},
      {"unknown and user extended opcodes print their bytes", line_header{}, unknown_ext,
       FLAG_DEBUG_LINES_RAW, {"Extended opcode 144: user defined: length 2 [ ab cd]\n"}, "", 1},
      {"a define-file entry with a wrong length is reported", line_header{}, define_file,
       FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED,
       {"define new File Table entry\n  Entry\tDir\tTime\tSize\tName\n   2\t0\t0\t0\tb.c\n\n",
        "\n./b.c:[++]\n", row("b.c", 1, 0)},
       "vask: Warning: DW_LNE_define_file: Bad opcode length\n", 1},
      {"version 3 has no maximum operations field", v3, copy_only, FLAG_DEBUG_LINES_RAW,
       {"  DWARF Version:               3\n  Prologue Length:             31\n"
        "  Minimum Instruction Length:  1\n  Initial value"},
       "", 1},
      {"version 5 is refused by both forms", v5, copy_only,
       FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED,
       {"Raw dump of debug contents of section .debug_line:\n\n"
        "Decoded dump of debug contents of section .debug_line:\n\nresult=0\n"},
       "vask: Warning: Only DWARF version 2, 3 and 4 line info is currently supported.\n"
       "vask: Warning: Only DWARF version 2, 3 and 4 line info is currently supported.\n",
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    const output o = display(line_program(c.header, c.statements), c.forms);
    size_t at = 0;
    for (const std::string &piece : c.out) {
      const size_t found = o.out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing: " << piece << "\nin:\n" << o.out;
      if (found != std::string::npos) at = found + piece.size();
    }
    EXPECT_EQ(o.err, c.err);
    EXPECT_NE(o.out.find("result=" + std::to_string(c.result) + "\n"), std::string::npos);
  }
}

TEST(LineDisplay, DamagedHeadersAreRefused) {
  struct Case {
    const char *name;
    std::function<void(bytes &)> damage;
    std::string err;
  };
  const Case cases[] = {
      {"length beyond the section", [](bytes &b) { b.set_u32(0, 0x1000); },
       "vask: Warning: The length field (0x1000) in the debug_line header is wrong - the section "
       "is too small\n"},
      {"zero maximum operations", [](bytes &b) { b.v[11] = 0; },
       "vask: Warning: Invalid maximum operations per insn.\n"},
      {"opcode lengths beyond the section", [](bytes &b) {
         b.v[15] = 200;
       },
       "vask: Warning: Line Base extends beyond end of section\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    bytes b = line_program(line_header{}, canonical_statements());
    c.damage(b);
    const output o = display(b, FLAG_DEBUG_LINES_RAW);
    EXPECT_EQ(o.err, c.err);
    EXPECT_NE(o.out.find("result=0\n"), std::string::npos);
  }
}

TEST(LineDisplay, FragmentsUseTheSavedHeaderOfTheSameFile) {
  reset_displays();
  bytes fragment;
  fragment.u8(DW_LNS_advance_line).sleb(9).u8(DW_LNS_copy);

  // No complete program yet: both forms refuse the fragment.
  zel first_file{};
  first_file.id = 101;
  output o = display(fragment, FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED, ".debug_line.text.f",
                     &first_file);
  EXPECT_EQ(o.err,
            "vask: Warning: Partial .debug_line. section encountered without a prior full "
            ".debug_line section\n"
            "vask: Warning: Partial .debug_line. section encountered without a prior full "
            ".debug_line section\n");

  // After a full program of the same file, the fragment is read with its
  // header and without tables.
  display(line_program(line_header{}, canonical_statements()),
          FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED, ".debug_line", &first_file);
  o = display(fragment, FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED, ".debug_line.text.f",
              &first_file);
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find(" Line Number Statements:\n  [0x00000000]  Advance Line by 9 to 10\n"
                       "  [0x00000002]  Copy\n"),
            std::string::npos);
  EXPECT_NE(o.out.find(row("<unknown>", 10, 0)), std::string::npos);

  // The split section has headers of its own.
  o = display(line_program(line_header{}, canonical_statements()), FLAG_DEBUG_LINES_RAW,
              ".debug_line.dwo", &first_file);
  EXPECT_NE(o.out.find("  DWARF Version:               4\n"), std::string::npos);

  // Another file does not inherit the first one's header.
  zel second_file{};
  second_file.id = 102;
  o = display(fragment, FLAG_DEBUG_LINES_RAW, ".debug_line.text.f", &second_file);
  EXPECT_NE(o.err.find("Partial .debug_line. section"), std::string::npos);
}

TEST(LineDisplay, NoFormSelectedMeansRaw) {
  reset_displays();
  const output o = display(line_program(line_header{}, canonical_statements()), 0);
  EXPECT_EQ(do_debug_lines, FLAG_DEBUG_LINES_RAW);
  EXPECT_EQ(o.out.rfind("Raw dump of debug contents of section .debug_line:", 0), 0u);
  EXPECT_EQ(o.out.find("Decoded dump"), std::string::npos);
}

// The line numbers of the decoded rows.
std::set<int> decoded_lines(const std::string &out, const std::string &file) {
  std::set<int> lines;
  std::istringstream in(out);
  std::string text;
  const std::regex row_re("^(\\S+) +([0-9]+) +0x[0-9a-f]+$|^(\\S+) +([0-9]+) +0$");
  while (std::getline(in, text)) {
    std::smatch m;
    if (std::regex_match(text, m, row_re)) {
      const std::string name = m[1].matched ? m[1].str() : m[3].str();
      if (name == file) lines.insert(std::stoi(m[2].matched ? m[2].str() : m[4].str()));
    }
  }
  return lines;
}

TEST(LineDisplay, CompilerLineTables) {
  scratch_dir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_TRUE(write_file(dir.file("lines.c"),
                         "int add(int a, int b) {\n"   // 1
                         "  return a + b;\n"           // 2
                         "}\n"                         // 3
                         "int main(void) {\n"          // 4
                         "  return add(1, 2);\n"       // 5
                         "}\n"));                      // 6
  struct Case {
    const char *name;
    const char *flags;
    const char *version_line;
  };
  const Case cases[] = {
      {"DWARF 2", "-gdwarf-2", "  DWARF Version:               2\n"},
      {"DWARF 3", "-gdwarf-3", "  DWARF Version:               3\n"},
      {"DWARF 4", "-gdwarf-4", "  DWARF Version:               4\n"},
      {"64-bit DWARF 4", "-gdwarf-4 -gdwarf64", "  DWARF Version:               4\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    ASSERT_TRUE(run_compiler(dir, "clang", std::string("-c -O0 ") + c.flags + " lines.c -o lines.o"));
    elf64_sections elf;
    ASSERT_TRUE(elf.read(dir.file("lines.o")));
    ASSERT_TRUE(elf.has(".debug_line"));
    ASSERT_TRUE(elf.load_into(line, ".debug_line"));
    do_debug_lines = FLAG_DEBUG_LINES_RAW | FLAG_DEBUG_LINES_DECODED;
    dwarf_section *const sec = &debug_displays[line].section;
    int result = 0;
    const output o = capture([&] { result = display_debug_lines(sec, nullptr); });
    free_debug_section(line);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find(c.version_line), std::string::npos);
    EXPECT_NE(o.out.find("lines.c\n"), std::string::npos);
    const std::set<int> lines = decoded_lines(o.out, "lines.c");
    for (int expected : {1, 2, 4, 5}) EXPECT_EQ(lines.count(expected), 1u) << expected;
    EXPECT_EQ(lines.count(7), 0u);
  }
}

}  // namespace
