// The copier's --debugging on objects whose code refers to symbols the
// stabs do not describe (a called function, a common variable, the global
// offset table): the converted object keeps every symbol a relocation
// names, and its stab sections are the ELF ones (a string table, the
// entries linked to it with their entry size).  Checked with the tests' own ELF reader.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"
#include "zel/elf_test_reader.h"

namespace {

const std::string bin = MORVANE_BINARY_DIR "/bin/";

// A function described by stabs that calls an undefined function and reads
// a common variable; %s is the instruction that reads it.
const char *const source = R"S(
	.stabs	"t.c",100,0,0,.Ltext0
	.text
.Ltext0:
	.stabs	"int:t1=r1;-2147483648;2147483647;",128,0,0,0
	.stabs	"main:F1",36,0,0,main
main:
	.stabn	68,0,3,.LM1-main
.LM1:
	call	helper
	%s
	ret
	.stabs	"",36,0,0,.Lend-main
.Lend:
	.stabs	"",100,0,0,.Letext
.Letext:
	.comm	counter,4,4
)S";

// The names of the symbols the relocations of `target` name.
std::vector<std::string> relocated_names(const std::string &file, const std::string &target) {
  std::vector<std::string> names;
  const auto v = elf_test::read_file_view(file);
  if (!v) return names;
  const elf_test::reader r(file, v->big);
  const elf_test::section_header *symtab = nullptr;
  for (const elf_test::section_header &h : v->sections)
    if (h.type == 2) symtab = &h;
  if (symtab == nullptr || symtab->link >= v->sections.size()) return names;
  const elf_test::section_header &strtab = v->sections[symtab->link];
  const unsigned symsize = v->is64 ? 24 : 16;
  for (const elf_test::section_header &h : v->sections) {
    if ((h.type != 4 && h.type != 9) || h.info >= v->sections.size() ||
        v->sections[h.info].name != target || h.entsize == 0)
      continue;
    for (uint64_t at = h.offset; at + h.entsize <= h.offset + h.size; at += h.entsize) {
      const uint64_t info = v->is64 ? r.get(at + 8, 8) : r.get(at + 4, 4);
      const uint64_t index = v->is64 ? info >> 32 : info >> 8;
      const uint64_t name = r.get(symtab->offset + index * symsize, 4);
      names.push_back(std::string(file.c_str() + strtab.offset + name));
    }
  }
  return names;
}

const elf_test::section_header *section_named(const elf_test::file_view &v, const std::string &name) {
  for (const elf_test::section_header &h : v.sections)
    if (h.name == name) return &h;
  return nullptr;
}

TEST(DebuggingConversion, KeepsTheSymbolsRelocationsNameAndTheStabSectionKinds) {
  struct Case {
    const char *name;
    const char *as_flags;
    const char *read;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"x86-64", "--64", "movl counter(%rip), %eax", {"helper", "counter"}},
      {"i386", "--32", "movl counter, %eax", {"helper", "counter"}},
      {"i386 PIC", "--32", "addl $_GLOBAL_OFFSET_TABLE_, %ebx",
       {"helper", "_GLOBAL_OFFSET_TABLE_"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    char text[2048];
    std::snprintf(text, sizeof text, source, c.read);
    std::ofstream(dir.file("c4.s")) << text;
    const run_result a = run_shell(dir, bin + "drob " + c.as_flags + " -o c4.o c4.s");
    ASSERT_EQ(a.status, 0) << a.err;
    const std::string input = read_file(dir.file("c4.o"));
    ASSERT_EQ(relocated_names(input, ".text"), c.names);

    const run_result m = run_shell(dir, bin + "morx --debugging c4.o out.o");
    ASSERT_EQ(m.status, 0) << m.err;
    const std::string output = read_file(dir.file("out.o"));
    EXPECT_EQ(relocated_names(output, ".text"), c.names);

    const auto in = elf_test::read_file_view(input);
    const auto out = elf_test::read_file_view(output);
    ASSERT_TRUE(in && out);
    std::vector<uint64_t> entsizes;
    for (const auto *v : {&*in, &*out}) {
      const elf_test::section_header *const stab = section_named(*v, ".stab");
      const elf_test::section_header *const stabstr = section_named(*v, ".stabstr");
      ASSERT_NE(stab, nullptr);
      ASSERT_NE(stabstr, nullptr);
      EXPECT_EQ(stabstr->type, 3u);
      EXPECT_NE(stab->entsize, 0u);
      entsizes.push_back(stab->entsize);
      ASSERT_LT(stab->link, v->sections.size());
      EXPECT_EQ(v->sections[stab->link].name, ".stabstr");
    }
    EXPECT_EQ(entsizes[0], entsizes[1]);
    // The converted stabs still describe the function.
    const run_result g = run_shell(dir, bin + "vask -g out.o");
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_NE(g.out.find("int main ()"), std::string::npos) << g.out;
  }
}

// The DWARF displays read versions 2 to 4: a DWARF 5 unit is named as not
// read, with no misreading of its header, and a DWARF 4 one reads cleanly.
TEST(DwarfVersions, OnlyTheVersionsReadAreShown) {
  ScratchDir dir;
  std::ofstream(dir.file("v.c")) << "int counter = 5;\nint bump(int x) { return counter += x; }\n";
  const run_result c =
      run_shell(dir, "clang -O1 -g -gdwarf-5 -c v.c -o v5.o && clang -O1 -g -gdwarf-4 -c v.c -o v4.o");
  ASSERT_EQ(c.status, 0) << c.err;
  for (const char *option : {"-g", "-e"}) {
    SCOPED_TRACE(option);
    const run_result five = run_shell(dir, bin + "vask " + option + " v5.o");
    EXPECT_EQ(five.status, 0) << five.err;
    EXPECT_EQ(five.err, bin + "vask: Warning: CU at offset 0 contains corrupt or unsupported version number: 5.\n" +
                            bin + "vask: Warning: Only DWARF version 2, 3 and 4 line info is currently supported.\n");
    EXPECT_EQ(five.out.find("Unknown FORM value"), std::string::npos) << five.out;
    EXPECT_EQ(five.out.find("Number TAG"), std::string::npos) << five.out;
    const run_result four = run_shell(dir, bin + "vask " + option + " v4.o");
    EXPECT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(four.err, "");
    EXPECT_NE(four.out.find("DW_AT_name"), std::string::npos);
  }
  // The abbreviation display shows the tables of the units that are read,
  // alone or beside a unit that is not, and names the unit that is not once.
  std::ofstream(dir.file("w.c")) << "int other(int y) { return y * 3; }\n";
  const run_result m = run_shell(dir, "clang -O1 -g -gdwarf-5 -c w.c -o w5.o && " + bin +
                                          "vyn -m elf_x86_64 -r v4.o w5.o -o mixed.o");
  ASSERT_EQ(m.status, 0) << m.err;
  struct Case {
    const char *file;
    const char *err;  // after the program's name
    bool table;       // the DWARF 4 unit's table at offset 0 is shown
  };
  const Case cases[] = {
      {"v5.o", "vask: Warning: CU at offset 0 contains corrupt or unsupported version number: 5.\n", false},
      {"v4.o", "", true},
      {"mixed.o", "vask: Warning: CU at offset 6e contains corrupt or unsupported version number: 5.\n", true},
  };
  // The DWARF 5 unit's header shows what is read of it, its version.
  const run_result i = run_shell(dir, bin + "vask --dwarf=info mixed.o");
  EXPECT_NE(i.out.find("   Version:       4\n   Abbrev Offset: 0x0\n   Pointer Size:  8\n"),
            std::string::npos) << i.out;
  EXPECT_NE(i.out.find(" (32-bit)\n   Version:       5\n\n"), std::string::npos) << i.out;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const run_result a = run_shell(dir, bin + "vask --dwarf=abbrev " + c.file);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.err, c.err[0] != 0 ? bin + c.err : std::string()) << a.err;
    EXPECT_EQ(a.out.find("Unknown FORM value"), std::string::npos) << a.out;
    EXPECT_EQ(a.out.find("Unknown AT value"), std::string::npos) << a.out;
    EXPECT_EQ(a.out.find("  Number TAG (0x0)\n") != std::string::npos, c.table) << a.out;
    EXPECT_EQ(a.out.find("Number TAG (0x") == a.out.rfind("Number TAG (0x"), true) << a.out;
  }
}

}  // namespace
