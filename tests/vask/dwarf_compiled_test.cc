// The displays over the debugging sections of programs that the compiler
// builds, read with the test's own ELF reader, and the whole DWARF dump of
// such a program through the object-file library.
#include "dwarf_test_support.h"

using namespace dwarf_test;

namespace {

const char *const c_source =
    "struct point { int x; int y; };\n"
    "static int scale(struct point *p, int k) { return p->x * k + p->y; }\n"
    "int main(int argc, char **argv) {\n"
    "  struct point p = {argc, 2};\n"
    "  return scale(&p, 3) + (argv != 0);\n"
    "}\n";

const char *const cxx_source =
    "struct shape { int sides; virtual ~shape() {} };\n"
    "int count(shape *s) { return s->sides; }\n"
    "int main() { shape s; s.sides = 3; return count(&s) - 3; }\n";

std::string u32_hex(const std::vector<unsigned char> &v, size_t at) {
  uint64_t x = 0;
  for (int i = 4; i-- > 0;) x = (x << 8) | v.at(at + i);
  return dwarf_vmatoa("x", x);
}

TEST(DwarfCompiled, InfoOfEachDwarfForm) {
  struct Case {
    const char *name;
    const char *compiler;
    const char *source;
    const char *flags;
    const char *info_section;   // section of the object that is shown
    const char *read_from;      // "prog" or the split file
    std::vector<std::string> expected;  // in this order
  };
  const Case cases[] = {
      {"DWARF 2", "clang", c_source, "-gdwarf-2 -O0", ".debug_info", "prog",
       {"   Version:       2\n", "(DW_TAG_compile_unit)", "(DW_TAG_subprogram)",
        "DW_AT_frame_base  : 1 byte block: 56 \t(DW_OP_reg6 (rbp))", "): main\n",
        "(DW_TAG_structure_type)", "): point\n"}},
      {"DWARF 3", "clang", c_source, "-gdwarf-3 -O0", ".debug_info", "prog",
       {"   Version:       3\n", "): scale\n", "DW_OP_fbreg: "}},
      {"DWARF 4", "clang", c_source, "-gdwarf-4 -O0", ".debug_info", "prog",
       {"   Version:       4\n", "   Pointer Size:  8\n", "(DW_TAG_formal_parameter)",
        "): argc\n", "DW_AT_location    : 2 byte block: 91 "}},
      {"64-bit DWARF", "clang", c_source, "-gdwarf-4 -gdwarf64 -O0", ".debug_info", "prog",
       {"(64-bit)\n", "   Version:       4\n", "): main\n"}},
      {"split DWARF", "clang", c_source, "-gdwarf-4 -gsplit-dwarf -O0", ".debug_info.dwo",
       "a.dwo", {"   Version:       4\n", "(DW_TAG_compile_unit)", "(indexed string: 0x",
                      "): main\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_TRUE(write_file(dir.file("a.c"), c.source));
    if (!run_compiler(dir, c.compiler, std::string(c.flags) + " -o prog a.c"))
      GTEST_SKIP() << "the compiler cannot build the program";
    elf64_sections sections;
    ASSERT_TRUE(sections.read(dir.file(c.read_from)));
    const bool dwo = std::string(c.info_section).find(".dwo") != std::string::npos;
    const dwarf_section_display_enum info_row = dwo ? info_dwo : info;
    ASSERT_TRUE(sections.load_into(info_row, c.info_section));
    ASSERT_TRUE(sections.load_into(dwo ? abbrev_dwo : abbrev,
                                   dwo ? ".debug_abbrev.dwo" : ".debug_abbrev"));
    sections.load_into(dwo ? str_dwo : str, dwo ? ".debug_str.dwo" : ".debug_str");
    sections.load_into(dwo ? str_index_dwo : str_index,
                       dwo ? ".debug_str_offsets.dwo" : ".debug_str_offsets");
    dwarf_section *const section = &debug_displays[info_row].section;
    const output o = capture([&] { EXPECT_EQ(display_debug_info(section, nullptr), 1); });

    // The first unit's length, as the reader sees it in the raw bytes.
    const std::vector<unsigned char> &raw = sections.contents.at(c.info_section);
    const bool is64 = raw.size() >= 4 && u32_hex(raw, 0) == "ffffffff";
    if (!is64)
      EXPECT_NE(o.out.find("   Length:        0x" + u32_hex(raw, 0) + " (32-bit)\n"),
                std::string::npos);
    size_t at = 0;
    for (const std::string &part : c.expected) {
      const size_t found = o.out.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\nin:\n" << o.out;
      if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(o.err, "");
  }
  reset_displays();
}

TEST(DwarfCompiled, TypeUnits) {
  reset_displays();
  scratch_dir dir;
  ASSERT_TRUE(write_file(dir.file("a.cc"), cxx_source));
  if (!run_compiler(dir, "clang++", "-gdwarf-4 -fdebug-types-section -O0 -o prog a.cc"))
    GTEST_SKIP() << "the compiler cannot build the program";
  elf64_sections sections;
  ASSERT_TRUE(sections.read(dir.file("prog")));
  if (!sections.has(".debug_types")) GTEST_SKIP() << "no type units were made";
  ASSERT_TRUE(sections.load_into(types, ".debug_types"));
  ASSERT_TRUE(sections.load_into(abbrev, ".debug_abbrev"));
  sections.load_into(str, ".debug_str");
  const output o =
      capture([] { EXPECT_EQ(display_debug_types(&debug_displays[types].section, nullptr), 1); });
  EXPECT_NE(o.out.find("Contents of the .debug_types section:\n\n"), std::string::npos);
  EXPECT_NE(o.out.find("   Signature:     0x"), std::string::npos);
  EXPECT_NE(o.out.find("   Type Offset:   0x"), std::string::npos);
  EXPECT_NE(o.out.find("(DW_TAG_type_unit)"), std::string::npos);
  EXPECT_NE(o.out.find("): shape\n"), std::string::npos);
  EXPECT_EQ(o.err, "");
  reset_displays();
}

TEST(DwarfCompiled, WholeDumpThroughTheLibrary) {
  zel_init();
  ASSERT_NE(zel_find_target("elf64-x86-64", nullptr), nullptr)
      << "no x86-64 ELF vector in the library";
  reset_displays();
  scratch_dir dir;
  ASSERT_TRUE(write_file(dir.file("a.c"), c_source));
  if (!run_compiler(dir, "clang", "-gdwarf-4 -O0 -c -o a.o a.c"))
    GTEST_SKIP() << "the compiler cannot build the object";
  zel *const file = zel_openr(dir.file("a.o").c_str(), "elf64-x86-64");
  ASSERT_NE(file, nullptr);
  file->flags |= ZEL_DECOMPRESS;
  ASSERT_TRUE(zel_check_format(file, zel_object));
  dwarf_select_sections_by_names("info,abbrev,str");
  const output o = capture([&] { dump_dwarf(file); });
  zel_close(file);
  EXPECT_NE(o.out.find("Contents of the .debug_abbrev section:"), std::string::npos);
  EXPECT_NE(o.out.find("Contents of the .debug_str section:"), std::string::npos);
  EXPECT_EQ(debug_displays[info].section.start, nullptr);
  reset_displays();
  // The relocatable object's string offsets are applied at load time.
  EXPECT_EQ(o.out.find("\nCan't get contents for section '.debug_info'.\n"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("Contents of the .debug_info section:"), std::string::npos);
  EXPECT_NE(o.out.find("): main\n"), std::string::npos) << o.out;
}

}  // namespace
