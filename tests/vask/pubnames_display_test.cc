// The public-name and macro displays, over hand-made tables and the ones
// that the compiler writes.
#include "dwarf_test_support.h"

using namespace dwarf_test;

namespace {

template <typename F>
output run(dwarf_section_display_enum row, const bytes &section, F &&display) {
  load(row, section);
  int result = -1;
  output o = capture([&] { result = display(&debug_displays[row].section, nullptr); });
  o.out += "result=" + std::to_string(result) + "\n";
  free_debug_section(row);
  return o;
}

bytes name_table(int version, const std::vector<std::pair<uint32_t, bytes>> &entries) {
  bytes b;
  b.u32(0).u16(version).u32(0).u32(0x40);
  for (const auto &e : entries) b.u32(e.first).append(e.second);
  b.u32(0);
  b.set_u32(0, static_cast<uint32_t>(b.size() - 4));
  return b;
}

TEST(PubnamesDisplay, PlainAndExtendedTables) {
  reset_displays();
  bytes section = name_table(4, {{0x2a, bytes{}.str("skipped")}});
  section.append(name_table(2, {{0x2a, bytes{}.str("main")}, {0x31, bytes{}.str("counter")}}));
  output o = run(pubnames, section, display_debug_pubnames);
  const std::string header4 =
      "  Length:                              26\n  Version:                             4\n"
      "  Offset into .debug_info section:     0x0\n  Size of area in .debug_info section: 64\n";
  EXPECT_EQ(o.out, "Contents of the .debug_pubnames section:\n\n" + header4 +
                       "  Length:                              35\n"
                       "  Version:                             2\n"
                       "  Offset into .debug_info section:     0x0\n"
                       "  Size of area in .debug_info section: 64\n"
                       "\n    Offset\tName\n    2a    \tmain\n    31    \tcounter\n\nresult=1\n");
  EXPECT_EQ(o.err, "vask: Warning: Only DWARF 2 and 3 pubnames are currently supported\n");

  // The version warning is given once per run.
  o = run(pubnames, name_table(4, {}), display_debug_pubnames);
  EXPECT_EQ(o.err, "");

  bytes extended = name_table(2, {{0x2a, bytes{}.u8(0x30).str("main")},
                                  {0x40, bytes{}.u8(0xa0).str("counter")}});
  o = run(gnu_pubnames, extended, display_debug_gnu_pubnames);
  EXPECT_NE(o.out.find("\n    Offset  Kind          Name\n"
                       "    2a      g,function    main\n"
                       "    40      s,variable    counter\n\n"),
            std::string::npos)
      << o.out;
}

TEST(PubnamesDisplay, AnUnterminatedNameStopsAtTheSectionEnd) {
  reset_displays();
  bytes b;
  b.u32(30).u16(2).u32(0).u32(0).u32(0x10).raw({'a', 'b', 'c'});
  const output o = run(pubnames, b, display_debug_pubnames);
  EXPECT_NE(o.out.find("    10    \tab\n\nresult=1\n"), std::string::npos) << o.out;
}

TEST(MacroDisplay, Macinfo) {
  reset_displays();
  bytes b;
  b.u8(0).u8(DW_MACINFO_start_file).uleb(0).uleb(1).u8(DW_MACINFO_define).uleb(3).str("X 1");
  b.u8(DW_MACINFO_undef).uleb(4).str("X").u8(DW_MACINFO_vendor_ext).uleb(7).str("v");
  b.u8(DW_MACINFO_end_file).u8(DW_MACINFO_define).uleb(9).raw({'Y'});
  const output o = run(macinfo, b, display_debug_macinfo);
  EXPECT_EQ(o.out,
            "Contents of the .debug_macinfo section:\n\n"
            " DW_MACINFO_start_file - lineno: 0 filenum: 1\n"
            " DW_MACINFO_define - lineno : 3 macro : X 1\n"
            " DW_MACINFO_undef - lineno : 4 macro : X\n"
            " DW_MACINFO_vendor_ext - constant : 7 string : v\n"
            " DW_MACINFO_end_file\n"
            " DW_MACINFO_define - lineno : 9 macro : Y\n"
            "result=1\n");
}

// A line program header with directories {"/inc"} and files {"m.h" in 1,
// "n.h" in 0}, without statements.
bytes line_header_for_macros() {
  bytes after;
  after.u8(1).u8(1).u8(1).u8(0xfb).u8(14).u8(13);
  for (int i = 0; i < 12; i++) after.u8(0);
  after.str("/inc").u8(0).str("m.h").uleb(1).uleb(0).uleb(0).str("n.h").uleb(0).uleb(0).uleb(0).u8(0);
  bytes b;
  b.u32(0).u16(4).u32(static_cast<uint32_t>(after.size())).append(after);
  b.set_u32(0, static_cast<uint32_t>(b.size() - 4));
  return b;
}

TEST(MacroDisplay, ExtendedMacros) {
  struct Case {
    const char *name;
    bytes section;
    std::string out;  // after the title
    std::string err;
    int result;
  };
  bytes with_files;
  with_files.u16(4).u8(2).u32(0);
  with_files.u8(DW_MACRO_GNU_start_file).uleb(0).uleb(1).u8(DW_MACRO_GNU_start_file).uleb(2).uleb(2);
  with_files.u8(DW_MACRO_GNU_define_indirect).uleb(5).u32(0).u8(DW_MACRO_GNU_end_file);
  with_files.u8(DW_MACRO_GNU_transparent_include).u32(0x20).u8(0);
  bytes with_table;
  with_table.u16(4).u8(4).u8(1).u8(0xe0).uleb(2).u8(DW_FORM_udata).u8(DW_FORM_string);
  with_table.u8(0xe0).uleb(300).str("val").u8(DW_MACRO_GNU_define).uleb(1).str("A 2").u8(0);
  bytes unknown;
  unknown.u16(4).u8(0).u8(0xe1).u8(0);
  bytes unterminated;
  unterminated.u16(4).u8(0).u8(DW_MACRO_GNU_end_file);
  bytes v5;
  v5.u16(5).u8(0).u8(0);
  bytes bad_form;
  bad_form.u16(4).u8(4).u8(1).u8(0xe0).uleb(1).u8(DW_FORM_addr).u8(0);

  const Case cases[] = {
      {"start files named from the line table", with_files,
       "  Offset:                      0x0\n  Version:                     4\n"
       "  Offset size:                 4\n  Offset into .debug_line:     0x0\n\n"
       " DW_MACRO_GNU_start_file - lineno: 0 filenum: 1 filename: /inc/m.h\n"
       " DW_MACRO_GNU_start_file - lineno: 2 filenum: 2 filename: n.h\n"
       " DW_MACRO_GNU_define_indirect - lineno : 5 macro : ONE 1\n"
       " DW_MACRO_GNU_end_file\n"
       " DW_MACRO_GNU_transparent_include - offset : 0x20\n\n",
       "", 1},
      {"an opcode declared in the operand table", with_table,
       "  Offset:                      0x0\n  Version:                     4\n"
       "  Offset size:                 4\n"
       "  Extension opcode arguments:\n"
       "    DW_MACRO_GNU_e0 arguments: DW_FORM_udata, DW_FORM_string\n\n"
       " DW_MACRO_GNU_e0 - 300, val\n"
       " DW_MACRO_GNU_define - lineno : 1 macro : A 2\n\n",
       "", 1},
      {"an undeclared opcode stops the display", unknown,
       "  Offset:                      0x0\n  Version:                     4\n"
       "  Offset size:                 4\n\n",
       "vask: Error:  Unknown macro opcode e1 seen\n", 0},
      {"a unit without its final 0", unterminated,
       "  Offset:                      0x0\n  Version:                     4\n"
       "  Offset size:                 4\n\n DW_MACRO_GNU_end_file\n",
       "vask: Error: .debug_macro section not zero terminated\n", 0},
      {"version 5 is refused", v5, "",
       "vask: Error: Only Kelm extension to DWARF 4 of .debug_macro is currently supported.\n", 0},
      {"an operand form that is not accepted", bad_form,
       "  Offset:                      0x0\n  Version:                     4\n"
       "  Offset size:                 4\n  Extension opcode arguments:\n"
       "    DW_MACRO_GNU_e0 arguments: DW_FORM_addr\n",
       "vask: Error: Invalid extension opcode form DW_FORM_addr\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    load(str, bytes{}.str("ONE 1"));
    load(line, line_header_for_macros());
    const output o = run(macro, c.section, display_debug_macro);
    EXPECT_EQ(o.out, "Contents of the .debug_macro section:\n\n" + c.out + "result=" +
                         std::to_string(c.result) + "\n");
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(PubnamesDisplay, CompilerTables) {
  scratch_dir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_TRUE(write_file(dir.file("names.c"),
                         "#define ANSWER 42\n"
                         "#undef ANSWER\n"
                         "static int hidden;\n"
                         "int counter;\n"
                         "int bump(void) { return ++counter + hidden; }\n"));
  struct Case {
    const char *name;
    const char *flags;
    const char *section;
    dwarf_section_display_enum row;
    int (*display)(dwarf_section *, zel *);
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"public names", "-gdwarf-4 -gpubnames", ".debug_pubnames", pubnames, display_debug_pubnames,
       {"\tcounter\n", "\tbump\n"}},
      {"extended public names", "-gdwarf-4 -ggnu-pubnames", ".debug_gnu_pubnames", gnu_pubnames,
       display_debug_gnu_pubnames,
       {"  g,variable    counter\n", "  s,variable    hidden\n", "  g,function    bump\n"}},
      {"macros", "-gdwarf-4 -fdebug-macro -DFROM_COMMAND_LINE=1", ".debug_macinfo", macinfo,
       display_debug_macinfo,
       {" DW_MACINFO_define - lineno : 0 macro : FROM_COMMAND_LINE 1\n",
        " DW_MACINFO_start_file - lineno: 0 filenum: 1\n",
        " DW_MACINFO_define - lineno : 1 macro : ANSWER 42\n",
        " DW_MACINFO_undef - lineno : 2 macro : ANSWER\n", " DW_MACINFO_end_file\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    ASSERT_TRUE(run_compiler(dir, "clang", std::string("-c -O0 ") + c.flags + " names.c -o names.o"));
    elf64_sections elf;
    ASSERT_TRUE(elf.read(dir.file("names.o")));
    ASSERT_TRUE(elf.has(c.section));
    ASSERT_TRUE(elf.load_into(c.row, c.section));
    const output o = capture([&] { c.display(&debug_displays[c.row].section, nullptr); });
    // The compiler chooses the order of names and of command-line macros.
    for (const std::string &piece : c.lines)
      EXPECT_NE(o.out.find(piece), std::string::npos) << "missing: " << piece << "\nin:\n" << o.out;
  }
}

}  // namespace
