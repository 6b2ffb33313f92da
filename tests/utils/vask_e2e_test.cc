// The dumper end to end: the built program run on objects that clang
// compiles in a scratch directory, on a program linked from them and on the
// host's own files, its output checked against the displays' layouts and
// against what a small ELF reader of our own finds in the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"

namespace {

const std::string vask_program = MORVANE_BINARY_DIR "/bin/vask";

run_result run_in(const ScratchDir &dir, const std::string &command) {
  return run_shell(dir, "LC_ALL=C timeout 60 " + command);
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The line that follows the first line equal to `line`, or "".
std::string line_after(const std::string &text, const std::string &line) {
  const std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] == line) return lines[i + 1];
  return "";
}

std::string hex(uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(value));
  return buf;
}

// ---------------------------------------------------------------------------
// A small reader of little-endian ELF files of either class: section
// headers and the static symbol table.

struct elf_section {
  std::string name;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint64_t entsize = 0;
};

struct elf_symbol {
  std::string name;
  uint64_t value = 0;
  uint8_t info = 0;
  uint16_t shndx = 0;
};

struct elf_file {
  bool is64 = false;
  std::vector<elf_section> sections;
  std::vector<elf_symbol> symbols;
};

uint64_t get(const std::string &bytes, uint64_t at, int width) {
  uint64_t value = 0;
  if (at + width > bytes.size()) return 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string cstring_at(const std::string &bytes, uint64_t at) {
  if (at >= bytes.size()) return "";
  return std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, bytes.size() - at));
}

elf_file read_elf(const std::string &path) {
  constexpr uint32_t sht_symtab = 2;
  const std::string b = read_file(path);
  elf_file f;
  if (b.size() < 64 || b.compare(0, 4,
                                 "\x7f"
                                 "ELF") != 0)
    return f;
  f.is64 = b[4] == 2;
  const uint64_t shoff = f.is64 ? get(b, 0x28, 8) : get(b, 0x20, 4);
  const uint64_t shentsize = get(b, f.is64 ? 0x3a : 0x2e, 2);
  const uint64_t shnum = get(b, f.is64 ? 0x3c : 0x30, 2);
  const uint64_t shstrndx = get(b, f.is64 ? 0x3e : 0x32, 2);
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t h = shoff + i * shentsize;
    elf_section s;
    s.name = std::to_string(get(b, h, 4));  // resolved below
    s.type = static_cast<uint32_t>(get(b, h + 4, 4));
    if (f.is64) {
      s.flags = get(b, h + 8, 8);
      s.addr = get(b, h + 16, 8);
      s.offset = get(b, h + 24, 8);
      s.size = get(b, h + 32, 8);
      s.link = static_cast<uint32_t>(get(b, h + 40, 4));
      s.entsize = get(b, h + 56, 8);
    } else {
      s.flags = get(b, h + 8, 4);
      s.addr = get(b, h + 12, 4);
      s.offset = get(b, h + 16, 4);
      s.size = get(b, h + 20, 4);
      s.link = static_cast<uint32_t>(get(b, h + 24, 4));
      s.entsize = get(b, h + 36, 4);
    }
    f.sections.push_back(s);
  }
  if (shstrndx < f.sections.size())
    for (elf_section &s : f.sections)
      s.name = cstring_at(b, f.sections[shstrndx].offset + std::stoull(s.name));
  for (const elf_section &s : f.sections) {
    if (s.type != sht_symtab || s.entsize == 0 || s.link >= f.sections.size()) continue;
    const uint64_t strtab = f.sections[s.link].offset;
    for (uint64_t at = s.offset; at + s.entsize <= s.offset + s.size; at += s.entsize) {
      elf_symbol sym;
      sym.name = cstring_at(b, strtab + get(b, at, 4));
      if (f.is64) {
        sym.info = static_cast<uint8_t>(get(b, at + 4, 1));
        sym.shndx = static_cast<uint16_t>(get(b, at + 6, 2));
        sym.value = get(b, at + 8, 8);
      } else {
        sym.value = get(b, at + 4, 4);
        sym.info = static_cast<uint8_t>(get(b, at + 12, 1));
        sym.shndx = static_cast<uint16_t>(get(b, at + 14, 2));
      }
      f.symbols.push_back(sym);
    }
  }
  return f;
}

const elf_symbol *find_symbol(const elf_file &f, const std::string &name) {
  for (const elf_symbol &s : f.symbols)
    if (s.name == name) return &s;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The fixtures, compiled once for the whole suite.

constexpr char program_source[] = R"(int counter = 5;
static int helper(int x) { return x * 3 + counter; }
int add(int a, int b) {
  return helper(a) + b;
}
extern int ext(int);
int call_ext(void) { return add(1, 2) + ext(4); }
)";

constexpr char main_source[] = R"(#include <stdio.h>
int add(int a, int b);
int ext(int x) { return x + 1; }
int main(void) {
  printf("%d\n", add(2, 3));
  return 0;
}
)";

// Byte patterns in sections of their own, for the contents and zero-run
// layouts.
constexpr char data_source[] = R"(
__attribute__((section(".five"))) const unsigned char five[5] = {1, 2, 3, 4, 5};
__attribute__((section(".zmid"))) const unsigned char zmid[10] = {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0x90};
__attribute__((section(".zfew"))) const unsigned char zfew[6] = {0x90, 0, 0, 0, 0, 0x90};
__attribute__((section(".zend2"))) const unsigned char zend2[3] = {0x90, 0, 0};
__attribute__((section(".zend8"))) const unsigned char zend8[9] = {0x90, 0, 0, 0, 0, 0, 0, 0, 0};
__attribute__((section(".movl"))) const unsigned char movl[5] = {0xb8, 1, 2, 3, 4};
)";

// Raw stab entries: the header entry, a source-file entry and one whose
// string lies outside the string section.
constexpr char stab_source[] = R"(
struct stab { unsigned int strx; unsigned char type, other; unsigned short desc; unsigned int value; };
__attribute__((section(".stab"), used)) const struct stab stabs[3] = {
  {1, 0, 0, 2, 12}, {1, 0x64, 0, 0, 0x10}, {99, 0x24, 0, 7, 0x20}};
__attribute__((section(".stabstr"), used)) const char stabstr[12] = "\0file.c\0main";
)";

constexpr char lonely_stab_source[] = R"(
__attribute__((section(".stab"), used)) const unsigned char stabs[12] = {0};
)";

constexpr char cplus_source[] = R"(namespace ns { int twice(int x) { return 2 * x; } }
)";

// Two names for one function: the global one names the address although
// the local one sorts first by name.
constexpr char alias_source[] = R"(int zfunc(void) { return 1; }
static int alocal(void) __attribute__((alias("zfunc"), used));
)";

// Linked stripped, so that only dynamic symbols are left.
constexpr char shared_source[] = R"(int exported_one(int x) { return x + 1; }
int exported_two(int x) { return exported_one(x) * 2; }
)";

// Ten lines, so that a position on line 10 shows five lines before it.
constexpr char lines_source[] = R"(int g;
// two
// three
// four
// five
// six
// seven
// eight
// nine
int line_ten(void) { return g; }
)";

class VaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    ASSERT_TRUE(dir_->ok());
    struct unit {
      const char *source_name;
      const char *source;
      const char *command;
    };
    const unit units[] = {
        {"t.c", program_source, "clang -c -O1 -gdwarf-4 -o t.o t.c"},
        {"t.c", program_source, "clang -m32 -c -O1 -o t32.o t.c"},
        {"main.c", main_source, "clang -fuse-ld=lld -O1 -o prog main.c t.o"},
        {"d.c", data_source, "clang -c -o d.o d.c"},
        {"s.c", stab_source, "clang -c -o s.o s.c"},
        {"s1.c", lonely_stab_source, "clang -c -o s1.o s1.c"},
        {"cp.cc", cplus_source, "clang++ -c -O1 -o cp.o cp.cc"},
        {"alias.c", alias_source, "clang -c -O1 -o alias.o alias.c"},
        {"shared.c", shared_source, "clang -fuse-ld=lld -shared -fPIC -O1 -Wl,-s -o libshared.so shared.c"},
        {"src/lines.c", lines_source, "clang -c -O1 -gdwarf-4 -o lines.o src/lines.c"},
    };
    mkdir(dir_->file("src").c_str(), 0755);
    for (const unit &u : units) {
      dir_->write(u.source_name, u.source);
      const run_result r = run_in(*dir_, u.command);
      ASSERT_EQ(r.status, 0) << u.command << "\n" << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static run_result vask(const std::string &arguments) {
    return run_in(*dir_, "'" + vask_program + "' " + arguments);
  }
  static std::string path(const std::string &name) { return dir_->file(name); }

  static ScratchDir *dir_;
};

ScratchDir *VaskTest::dir_ = nullptr;

// ---------------------------------------------------------------------------
// The command line.

TEST_F(VaskTest, ExitStatusAndUsage) {
  struct Case {
    const char *name;
    const char *arguments;
    int status;
    const char *in_out;  // "" for nothing to look for
    const char *in_err;
  };
  const Case cases[] = {
      {"no display option", "-l t.o", 2, "",
       " At least one of the following switches must be given:"},
      {"demangle alone is no display", "-C t.o", 2, "", "Usage: "},
      {"demangle with disassembly", "-C -d t.o", 0, "Disassembly of section .text:", ""},
      {"help", "-H", 0, "Report bugs to ", ""},
      {"long help", "--help", 0, " The following switches are optional:", ""},
      {"unknown option", "--no-such-option t.o", 1, "", " The following switches are optional:"},
      {"bad endian", "--endian=bigger -d t.o", 1, "", "unrecognized --endian type `bigger'"},
      {"bad -E", "-EX -d t.o", 1, "", "unrecognized -E option"},
      {"start after stop", "--stop-address=0x10 --start-address=0x20 -d t.o", 1, "",
       "error: the start address should be before the end address"},
      {"stop before start", "--start-address=0x20 --stop-address=0x10 -d t.o", 1, "",
       "error: the stop address should be after the start address"},
      {"bad number", "--start-address=12zz -d t.o", 1, "", "--start-address: bad number: 12zz"},
      {"zero insn width", "--insn-width=0 -d t.o", 1, "",
       "error: instruction width must be positive"},
      {"negative prefix strip", "--prefix-strip=-1 -d t.o", 1, "",
       "error: prefix strip must be non-negative"},
      {"unknown demangling style", "--demangle=nosuch -d t.o", 1, "",
       "unknown demangling style `nosuch'"},
      {"missing file", "-d no-such.o", 1, "", "'no-such.o': No such file"},
      {"unrecognised file", "-d t.c", 1, "", "t.c: File format not recognized"},
      {"empty endian is big", "--endian= -f t.o", 0, "architecture: ", ""},
      {"private", "-P x t.o", 0, "", "option -P/--private not supported by this file"},
      {"info", "-i", 0, "elf64-x86-64", ""},
      // The expanded words are the program's to free (the test build
      // reports a leak by its status).
      {"options from a response file", "@opts", 0, "architecture: ", ""},
      {"response file naming another", "@opts2 -h", 0, "Sections:", ""},
  };
  dir_->write("opts", "-f t.o\n");
  dir_->write("opts2", "@opts\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = vask(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.in_out[0] != '\0') EXPECT_TRUE(contains(r.out, c.in_out)) << r.out;
    if (c.in_err[0] != '\0') EXPECT_TRUE(contains(r.err, c.in_err)) << r.err;
  }
}

TEST_F(VaskTest, ShortUsageStopsAfterTheDisplayOptions) {
  const run_result r = vask("t.o");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(contains(r.err, "optional")) << r.err;
  EXPECT_TRUE(
      contains(r.err, "  -t, --syms               Display the contents of the symbol table(s)\n"));
  EXPECT_TRUE(contains(r.err, "                           Display DWARF info in the file\n"));
}

TEST_F(VaskTest, HelpColumns) {
  const std::string out = vask("--help").out;
  const char *const expected[] = {
      "  -P, --private=OPT,OPT... Display object format specific contents\n",
      "  -M, --disassembler-options=OPT Pass text OPT on to the disassembler\n",
      "      --start-address=ADDR       Only process data whose address is >= ADDR\n",
      "  -EB --endian=big               Assume big endian format when disassembling\n",
      ("      --dwarf-start=N        Display DIEs starting with N, at the same depth\n"
       "                             or deeper\n"),
      "Make additional dwarf internal consistency checks.      \n\n",
  };
  for (const char *text : expected) EXPECT_TRUE(contains(out, text)) << text;
}

TEST_F(VaskTest, DefaultFileIsAOut) {
  ASSERT_EQ(std::system(("cp '" + path("t.o") + "' '" + path("a.out") + "'").c_str()), 0);
  const run_result r = vask("-f");
  std::remove(path("a.out").c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\na.out:     file format elf64-x86-64\n")) << r.out;
}

TEST_F(VaskTest, SectionSelectionReportsUnseenNames) {
  struct Case {
    const char *name;
    const char *arguments;
    int status;
    const char *err;
  };
  const Case cases[] = {
      {"one of two seen", "-h -j .text -j .nothere t.o", 0, ""},
      {"none seen", "-h -j .foo -j .bar t.o", 1,
       "section '.bar' mentioned in a -j option, but not found in any input file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = vask(c.arguments);
    EXPECT_EQ(r.status, c.status);
    if (c.err[0] == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      // The most recently given name comes first.
      const std::vector<std::string> lines = lines_of(r.err);
      ASSERT_EQ(lines.size(), 2u) << r.err;
      EXPECT_TRUE(contains(lines[0], "'.bar'"));
      EXPECT_TRUE(contains(lines[1], "'.foo'"));
    }
  }
}

// ---------------------------------------------------------------------------
// Headers.

TEST_F(VaskTest, FileHeader) {
  const run_result r = vask("-f t.o t32.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "\nt.o:     file format elf64-x86-64\n"
                       "architecture: i386:x86-64, flags 0x00000011:\n"
                       "HAS_RELOC, HAS_SYMS\n"
                       "start address 0x0000000000000000\n\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out,
                       "\nt32.o:     file format elf32-i386\n"
                       "architecture: i386, flags 0x00000011:\n"
                       "HAS_RELOC, HAS_SYMS\n"
                       "start address 0x00000000\n"))
      << r.out;
}

TEST_F(VaskTest, SectionHeadersMatchTheFile) {
  const elf_file elf = read_elf(path("t.o"));
  ASSERT_FALSE(elf.sections.empty());
  const run_result narrow = vask("-h t.o");
  const run_result wide = vask("-h -w t.o");
  ASSERT_EQ(narrow.status, 0) << narrow.err;
  EXPECT_TRUE(
      contains(narrow.out,
               "Idx Name          Size      VMA               LMA               File off  Algn\n"));
  EXPECT_TRUE(contains(wide.out, "File off  Algn  Flags\n"));
  for (const char *name : {".text", ".data"}) {
    SCOPED_TRACE(name);
    const elf_section *sec = nullptr;
    for (const elf_section &s : elf.sections)
      if (s.name == name) sec = &s;
    ASSERT_NE(sec, nullptr);
    const std::string numbers = std::string(" ") + name + std::string(14 - std::strlen(name), ' ') +
                                hex(sec->size, 8) + "  " + hex(sec->addr, 16) + "  " +
                                hex(sec->addr, 16) + "  " + hex(sec->offset, 8) + "  2**";
    EXPECT_TRUE(contains(narrow.out, numbers)) << numbers << "\n" << narrow.out;
  }
  // Flags under the numbers after 18 blanks, or on the same line with -w.
  EXPECT_TRUE(
      contains(narrow.out, "\n                  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE\n"));
  EXPECT_TRUE(contains(wide.out, "  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE\n"));
  const run_result r32 = vask("-h t32.o");
  EXPECT_TRUE(
      contains(r32.out, "Idx Name          Size      VMA       LMA       File off  Algn\n"));
}

// ---------------------------------------------------------------------------
// Symbols.

TEST_F(VaskTest, SymbolTable) {
  const elf_file elf = read_elf(path("t.o"));
  const run_result r = vask("-t t.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\nSYMBOL TABLE:\n"));
  for (const char *name : {"add", "call_ext", "counter"}) {
    SCOPED_TRACE(name);
    const elf_symbol *const sym = find_symbol(elf, name);
    ASSERT_NE(sym, nullptr);
    EXPECT_TRUE(contains(r.out, "\n" + hex(sym->value, 16) + " g ")) << r.out;
    EXPECT_TRUE(contains(r.out, std::string(" ") + name + "\n"));
  }
  EXPECT_TRUE(contains(r.out, "*UND*\t0000000000000000 ext\n")) << r.out;

  const run_result text_only = vask("-t -j .text t.o");
  EXPECT_TRUE(contains(text_only.out, " add\n"));
  EXPECT_FALSE(contains(text_only.out, " counter\n")) << text_only.out;

  const run_result dynamic = vask("-T t.o");
  EXPECT_EQ(dynamic.status, 1);
  EXPECT_TRUE(contains(dynamic.err, "t.o: not a dynamic object")) << dynamic.err;
}

TEST_F(VaskTest, Demangling) {
  const run_result plain = vask("-t cp.o");
  const run_result demangled = vask("-t -C cp.o");
  EXPECT_TRUE(contains(plain.out, " _ZN2ns5twiceEi\n")) << plain.out;
  EXPECT_TRUE(contains(demangled.out, " ns::twice(int)\n")) << demangled.out;
  EXPECT_TRUE(contains(vask("-d -C cp.o").out, " <ns::twice(int)>:\n"));
}

// ---------------------------------------------------------------------------
// Relocations.

TEST_F(VaskTest, RelocationColumnsFollowTheFirstFile) {
  const run_result first64 = vask("-r -j .text t.o");
  ASSERT_EQ(first64.status, 0) << first64.err;
  EXPECT_TRUE(contains(first64.out,
                       "RELOCATION RECORDS FOR [.text]:\n"
                       "OFFSET           TYPE              VALUE \n"));
  // A negative addend is its magnitude in full width.
  EXPECT_TRUE(contains(first64.out, " R_X86_64_PLT32    ext-0x0000000000000004\n")) << first64.out;

  const run_result first32 = vask("-r -j .text t32.o t.o");
  const std::vector<std::string> lines = lines_of(first32.out);
  int headers = 0;
  for (const std::string &line : lines)
    if (line.rfind("OFFSET", 0) == 0) {
      EXPECT_EQ(line, "OFFSET   TYPE              VALUE ");
      ++headers;
    }
  EXPECT_EQ(headers, 2);
  EXPECT_TRUE(contains(first32.out, " R_386_PLT32       ext\n")) << first32.out;
}

TEST_F(VaskTest, RelocationsWithLineNumbers) {
  const run_result r = vask("-r -l -j .text t.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "call_ext():\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "t.c:7\n")) << r.out;
}

TEST_F(VaskTest, DynamicRelocationsAndVersions) {
  const run_result r = vask("-R prog");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      contains(r.out, "DYNAMIC RELOCATION RECORDS\nOFFSET           TYPE              VALUE \n"));
  // An undefined versioned symbol takes one at-sign.
  EXPECT_TRUE(contains(r.out, "printf@GLIBC_")) << r.out;
  EXPECT_FALSE(contains(r.out, "printf@@")) << r.out;
}

// ---------------------------------------------------------------------------
// Contents.

TEST_F(VaskTest, SectionContents) {
  struct Case {
    const char *name;
    const char *arguments;
    const char *line;
  };
  const Case cases[] = {
      {"whole section", "-s -j .five d.o",
       " 0000 01020304 05                          .....           "},
      {"from a start address", "-s -j .five --start-address=2 d.o",
       " 0002 0304 05                              ...             "},
      {"up to a stop address", "-s -j .five --stop-address=1 d.o",
       " 0000 01                                   .               "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = vask(c.arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(line_after(r.out, "Contents of section .five:"), c.line) << r.out;
  }
  const run_result offsets = vask("-s -F -j .five d.o");
  const elf_file elf = read_elf(path("d.o"));
  for (const elf_section &s : elf.sections)
    if (s.name == ".five") {
      char expected[80];
      std::snprintf(expected, sizeof expected,
                    "Contents of section .five:  (Starting at file offset: 0x%lx)\n",
                    static_cast<unsigned long>(s.offset));
      EXPECT_TRUE(contains(offsets.out, expected)) << offsets.out;
    }
}

TEST_F(VaskTest, Stabs) {
  const run_result r = vask("-G s.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "Contents of .stab section:\n\n"
                       "Symnum n_type n_othr n_desc n_value  n_strx String\n"
                       "\n-1     HdrSym 0      2      000000000000000c 1     "
                       "\n0      SO     0      0      0000000000000010 1      file.c"
                       "\n1      FUN    0      7      0000000000000020 99     *\n\n"))
      << r.out;
  EXPECT_TRUE(contains(vask("-G s1.o").out, "No .stabstr section present\n\n"));
  EXPECT_FALSE(contains(vask("-G t.o").out, "No ")) << "no .stab, no message";
}

// ---------------------------------------------------------------------------
// Disassembly.

TEST_F(VaskTest, DisassemblyNamesBlocksAndRelocations) {
  const run_result r = vask("-d -r t.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      contains(r.out, "\nDisassembly of section .text:\n\n0000000000000000 <add>:\n   0:\t"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\t\t\t1d: R_X86_64_PLT32\text-0x4\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "RELOCATION RECORDS")) << "relocations appear inline";

  const run_result wide = vask("-d -r -w t.o");
  EXPECT_TRUE(contains(wide.out, "\t1d: R_X86_64_PLT32\text-0x4\n")) << wide.out;
  EXPECT_FALSE(contains(wide.out, "\t\t\t1d:"));

  const elf_file elf = read_elf(path("t.o"));
  const elf_symbol *const call_ext = find_symbol(elf, "call_ext");
  ASSERT_NE(call_ext, nullptr);
  EXPECT_TRUE(contains(r.out, "\n" + hex(call_ext->value, 16) + " <call_ext>:\n")) << r.out;
}

TEST_F(VaskTest, DisassemblySymbolChoice) {
  const run_result alias = vask("-d alias.o");
  ASSERT_EQ(alias.status, 0) << alias.err;
  EXPECT_TRUE(contains(alias.out, "0000000000000000 <zfunc>:\n")) << alias.out;
  EXPECT_FALSE(contains(alias.out, "<alocal>:")) << alias.out;

  const run_result stripped = vask("-d libshared.so");
  ASSERT_EQ(stripped.status, 0) << stripped.err;
  // The block header names the dynamic symbol (with whatever version the
  // library gives it).
  bool block_header = false;
  for (const std::string &line : lines_of(stripped.out))
    if (line.size() > 18 && line.compare(16, 14, " <exported_two") == 0 &&
        line.compare(line.size() - 2, 2, ">:") == 0)
      block_header = true;
  EXPECT_TRUE(block_header) << stripped.out;
  EXPECT_TRUE(contains(vask("-t libshared.so").out, "SYMBOL TABLE:\nno symbols\n"));
}

TEST_F(VaskTest, DisassemblyLineLayouts) {
  struct Case {
    const char *name;
    const char *arguments;
    const char *text;
  };
  const Case cases[] = {
      {"raw bytes", "-D -j .movl d.o", "   0:\tb8 01 02 03 04       \tmov    $0x4030201,%eax\n"},
      {"no raw bytes", "-D -j .movl --no-show-raw-insn d.o", "   0:\tmov    $0x4030201,%eax\n"},
      {"prefix addresses", "-D -j .movl --prefix-addresses d.o",
       "0000000000000000 <movl> mov    $0x4030201,%eax\n"},
      {"prefix addresses with raw bytes", "-D -j .movl --prefix-addresses --show-raw-insn d.o",
       "0000000000000000 <movl> b8 01 02 03 04 "},
      {"narrow lines", "-D -j .movl --insn-width=2 d.o",
       "   0:\tb8 01 \tmov    $0x4030201,%eax\n   2:\t02 03 \n   4:\t04 \n"},
      {"zeros inside", "-D -j .zmid d.o",
       "   0:\t90                   \tnop    \n\t...\n   9:\t90"},
      {"few zeros are decoded", "-D -j .zfew d.o",
       "   1:\t00 00                \tadd    %al,(%rax)\n"},
      {"zeros at the end", "-D -j .zend2 d.o", "\tnop    \n\t...\n"},
      {"eight zeros at the end", "-D -j .zend8 d.o", "\tnop    \n\t...\n"},
      {"zeros decoded with -z", "-D -z -j .zmid d.o", "   1:\t00 00"},
      {"intel syntax", "-D -j .movl -M intel d.o", "\tmov    eax,0x4030201\n"},
      {"32-bit block header", "-d t32.o", "\n00000000 <add>:\n   0:\te8 00 00 00 00"},
      {"file offsets", "-D -F -j .zmid d.o",
       "\t... (skipping 8 zeroes, resuming at file offset: 0x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = vask(c.arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, c.text)) << r.out;
  }
}

TEST_F(VaskTest, DisassemblyOfAProgram) {
  const elf_file elf = read_elf(path("prog"));
  const elf_symbol *const add = find_symbol(elf, "add");
  const elf_symbol *const main_sym = find_symbol(elf, "main");
  ASSERT_NE(add, nullptr);
  ASSERT_NE(main_sym, nullptr);
  const run_result r = vask("-d prog");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\n" + hex(main_sym->value, 16) + " <main>:\n")) << r.out;
  // Calls name their targets by the symbols at them, and PLT entries have
  // synthetic symbols.
  EXPECT_TRUE(contains(r.out, " <add>\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "@plt>")) << r.out;
  // Addresses lose the zeros that no address of the section needs.
  const std::string line_start = std::string("\n") + hex(main_sym->value, 0) + ":\t";
  EXPECT_TRUE(contains(r.out, line_start) || contains(r.out, " " + hex(main_sym->value, 0) + ":\t"))
      << r.out;

  // The range options cut the disassembly to one function.
  const std::string range = "--start-address=0x" + hex(add->value, 0) + " --stop-address=0x" +
                            hex(add->value + 1, 0) + " -d prog";
  const run_result one = vask(range);
  EXPECT_TRUE(contains(one.out, " <add>:\n")) << one.out;
  EXPECT_FALSE(contains(one.out, " <main>:\n")) << one.out;
}

TEST_F(VaskTest, RawFilesWithTargetAndMachine) {
  dir_->write("raw.bin", std::string("\x55\x48\x89\xe5\xc3", 5));
  struct Case {
    const char *name;
    const char *arguments;
    int status;
    const char *in_out;
    const char *in_err;
  };
  const Case cases[] = {
      {"machine given", "-b binary -m i386:x86-64 -D raw.bin", 0,
       "\nraw.bin:     file format binary\n\n\nDisassembly of section .data:\n\n"
       "0000000000000000 <.data>:\n   0:\t55                   \tpush   %rbp\n"
       "   1:\t48 89 e5             \tmov    %rsp,%rbp\n",
       ""},
      {"trimmed addresses", "-b binary -m i386:x86-64 --adjust-vma=0x1000 -D raw.bin", 0,
       "0000000000001000 <.data>:\n    1000:\t55 ", ""},
      {"no machine", "-b binary -D raw.bin", 1, "", "can't disassemble for architecture UNKNOWN!"},
      {"unknown machine", "-b binary -m nosuch -D raw.bin", 1, "",
       "can't use supplied machine nosuch"},
      {"headers of a raw file", "-b binary -h raw.bin", 0,
       "  0 .data         00000005  00000000  00000000  00000000  2**0\n", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = vask(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.in_out[0] != '\0') EXPECT_TRUE(contains(r.out, c.in_out)) << r.out;
    if (c.in_err[0] != '\0') EXPECT_TRUE(contains(r.err, c.in_err)) << r.err;
  }
}

TEST_F(VaskTest, SourceLines) {
  const run_result lines = vask("-d -l lines.o");
  ASSERT_EQ(lines.status, 0) << lines.err;
  EXPECT_TRUE(contains(lines.out, "line_ten():\n" + path("src/lines.c") + ":10\n")) << lines.out;

  const run_result source = vask("-S lines.o");
  ASSERT_EQ(source.status, 0) << source.err;
  EXPECT_TRUE(contains(source.out,
                       "// five\n// six\n// seven\n// eight\n// nine\n"
                       "int line_ten(void) { return g; }\n"))
      << source.out;
  EXPECT_FALSE(contains(source.out, "// four\n"));

  const run_result context = vask("-S --file-start-context lines.o");
  EXPECT_TRUE(contains(context.out, "int g;\n// two\n")) << context.out;
}

TEST_F(VaskTest, SourceSearchAndSpecialFiles) {
  // The line table names src/lines.c; moved away, it is found through -I.
  ASSERT_EQ(std::rename(path("src/lines.c").c_str(), path("lines-moved.c").c_str()), 0);
  mkdir(path("inc").c_str(), 0755);
  ASSERT_EQ(std::rename(path("lines-moved.c").c_str(), path("inc/lines.c").c_str()), 0);
  const run_result missing = vask("-S lines.o");
  const run_result found = vask("-S -I inc lines.o");

  // A FIFO where the source was must not block the dump.
  ASSERT_EQ(mkfifo(path("src/lines.c").c_str(), 0644), 0);
  const run_result fifo = vask("-S lines.o");
  std::remove(path("src/lines.c").c_str());
  ASSERT_EQ(std::rename(path("inc/lines.c").c_str(), path("src/lines.c").c_str()), 0);

  EXPECT_EQ(missing.status, 0);
  EXPECT_FALSE(contains(missing.out, "// nine\n"));
  EXPECT_TRUE(contains(found.out, "// nine\nint line_ten(void) { return g; }\n")) << found.out;
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  EXPECT_TRUE(contains(fifo.out, "<line_ten>:\n")) << fifo.out;
}

TEST_F(VaskTest, SourcePrefix) {
  // An absolute name gets the prefix; --prefix-strip drops leading
  // directories first.  Only -l shows the rewritten name.
  const run_result compiled =
      run_in(*dir_, "clang -c -O1 -gdwarf-4 -o abs.o '" + path("src/lines.c") + "'");
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  const run_result r = vask("-d -l -S --prefix=/nowhere/// --prefix-strip=100 abs.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "/nowhere/lines.c:10\n")) << r.out;
}

// ---------------------------------------------------------------------------
// DWARF and archives.

TEST_F(VaskTest, DwarfDisplays) {
  const run_result info = vask("-Wi t.o");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(contains(info.out, ".debug_info")) << info.out;
  EXPECT_TRUE(contains(info.out, "DW_TAG_compile_unit")) << info.out;

  const run_result named = vask("--dwarf=info t.o");
  EXPECT_EQ(named.out, info.out);

  // Without stabs or other generic debugging information, -g shows DWARF.
  const run_result debugging = vask("-g t.o");
  EXPECT_TRUE(contains(debugging.out, "DW_TAG_compile_unit")) << debugging.out;

  // -e and --dwarf-start suppress the file-format line.
  EXPECT_FALSE(contains(vask("-e t.o").out, "file format"));
  const run_result start = vask("--dwarf=info --dwarf-start=0 t.o");
  EXPECT_FALSE(contains(start.out, "file format")) << start.out;
}

TEST_F(VaskTest, ArchivesAndNestedArchives) {
  const std::string pak = MORVANE_BINARY_DIR "/bin/pak";
  struct stat st;
  if (stat(pak.c_str(), &st) != 0) GTEST_SKIP() << "the archiver is not built";
  ASSERT_EQ(run_in(*dir_, "'" + pak + "' rc inner.a d.o s.o").status, 0);
  ASSERT_EQ(run_in(*dir_, "'" + pak + "' rc outer.a t.o inner.a").status, 0);
  const run_result r = vask("-f outer.a");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "In archive outer.a:\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "In nested archive inner.a:\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nt.o:     file format elf64-x86-64\n"));
  EXPECT_TRUE(contains(r.out, "\ns.o:     file format elf64-x86-64\n"));
  const run_result headers = vask("-a outer.a");
  EXPECT_TRUE(contains(headers.out, " t.o\n")) << headers.out;
}

TEST_F(VaskTest, BadInputIsReportedNotCrashed) {
  const std::string good = read_file(path("t.o"));
  struct Case {
    const char *name;
    std::string bytes;
  };
  std::string bad_shoff = good;
  for (int i = 0; i < 8; ++i) bad_shoff[0x28 + i] = '\x7f';
  std::string bad_sizes = good;
  const elf_file elf = read_elf(path("t.o"));
  // Every section header claims a size far past the end of the file.
  const uint64_t shoff = get(good, 0x28, 8);
  for (std::size_t i = 1; i < elf.sections.size(); ++i)
    for (int k = 0; k < 8; ++k) bad_sizes[shoff + i * 64 + 32 + k] = k == 3 ? '\x10' : '\0';
  const Case cases[] = {
      {"garbage", std::string(100, 'x')},
      {"truncated header", good.substr(0, 40)},
      {"truncated body", good.substr(0, good.size() / 2)},
      {"section headers beyond the end", bad_shoff},
      {"section sizes beyond the end", bad_sizes},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir_->write("bad.o", c.bytes);
    for (const char *options : {"-x -s", "-d -r", "-W", "-G"}) {
      const run_result r = vask(std::string(options) + " bad.o");
      // Either a clean dump or a reported failure: never a crash or a hang.
      EXPECT_TRUE(r.status == 0 || r.status == 1) << options << " status " << r.status << "\n"
                                                  << r.err;
      if (r.status == 1) EXPECT_FALSE(r.err.empty()) << options;
    }
  }
}

// Debugging sections of objects of machines that the library reads only
// through its generic vectors: their plain absolute words (the offsets of
// names, the addresses of code) are relocated, so names read right; a
// relocation of another kind (here the offset of a thread-local variable,
// where the machine's compiler writes one) cannot be applied, and both
// readers of DWARF say so rather than show the stored bytes as relocated.
TEST_F(VaskTest, DebugRelocationsOfOtherMachines) {
  struct Case {
    const char *name;
    const char *target;
    bool warned;
  };
  static const Case cases[] = {
      {"x86-64", "--target=x86_64-linux-gnu", false},
      {"PowerPC 64", "--target=powerpc64-linux-gnu", true},
      {"PowerPC 32", "--target=powerpc-linux-gnu", false},
      {"AArch64", "--target=aarch64-linux-gnu", false},
      {"S/390", "--target=s390x-linux-gnu", false},
      {"MIPS", "--target=mips-linux-gnu", true},
      {"MIPS 64 little", "--target=mips64el-linux-gnuabi64", true},
      {"ARM", "--target=arm-linux-gnueabihf", true},
      {"SPARC 64", "--target=sparc64-linux-gnu", false},
      {"SPARC 32", "--target=sparc-linux-gnu", false},
      // The differences of two addresses, written as a pair of relocations
      // (so that code can be relaxed), stay unapplied.
      {"RISC-V 64", "--target=riscv64-linux-gnu", true},
  };
  dir_->write("dw.c",
              "__thread int per_thread;\nint counter;\n"
              "int bump(int by) { return counter += by + per_thread; }\n");
  const std::string warning = "(.debug_info): warning: relocations not applied: ";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result built = run_in(
        *dir_, std::string("clang ") + c.target + " -fintegrated-as -g -gdwarf-4 -c dw.c -o dw.o");
    if (built.status != 0) continue;  // no back end for the machine in this compiler
    const run_result r = vask("-Wi dw.o");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contains(r.err, "dw.o" + warning), c.warned) << r.err;
    for (const char *name : {"): counter\n", "): bump\n", "): dw.c\n", "): per_thread\n"})
      EXPECT_TRUE(contains(r.out, name)) << name << "\n" << r.out;
    const run_result lines = run_in(*dir_, "'" MORVANE_BINARY_DIR "/bin/zarn' -l dw.o");
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(contains(lines.err, "dw.o" + warning), c.warned) << lines.err;
    EXPECT_TRUE(contains(lines.out, "/dw.c:2\n")) << lines.out;  // counter
  }
}

TEST_F(VaskTest, HostLibraryMembers) {
  const std::string libc = "/usr/lib/x86_64-linux-gnu/libc.a";
  struct stat st;
  if (stat(libc.c_str(), &st) != 0) GTEST_SKIP() << "no static C library";
  const run_result r = vask("-h -j .text " + libc);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_TRUE(contains(r.out, "In archive " + libc + ":\n"));
  EXPECT_TRUE(contains(r.out, "Idx Name          Size      VMA               LMA"));
}

}  // namespace
