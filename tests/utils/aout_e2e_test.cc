// i386 Linux a.out files through the programs: the copier converting clang's
// i386 objects and a static executable and copying generated files of each
// magic number, the symbol lister in its layouts, the archiver's BSD map and
// the dumper's displays; every file checked with the tests' own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"
#include "zel/aout_test_file.h"
#include "zel/elf_test_reader.h"

namespace {

using aout_test::reloc;
using aout_test::spec;
using aout_test::symbol;

const std::string bin = MORVANE_BINARY_DIR "/bin/";

class AoutPrograms : public testing::Test {
 protected:
  run_result run(const std::string &command) {
    return run_shell(dir_, "LC_ALL=C " + command);
  }
  void write(const std::string &name, const std::string &bytes) {
    std::ofstream out(dir_.file(name), std::ios::binary);
    out << bytes;
  }
  std::string read(const std::string &name) { return read_file(dir_.file(name)); }
  // A C file compiled for i386 to text, data and bss only.
  void compile32(const std::string &name, const std::string &source) {
    write(name + ".c", source);
    const run_result r = run(
        "clang -m32 -O1 -fno-pic -fcommon -fno-asynchronous-unwind-tables -fno-ident "
        "-fno-addrsig -c -o " + name + ".o " + name + ".c");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ScratchDir dir_;
};

// The ELF view of one section: its bytes, and its relocation offsets.
struct elf_section {
  std::string bytes;
  std::vector<uint32_t> reloc_offsets;
};

elf_section elf_section_of(const std::string &file, const std::string &name) {
  elf_section out;
  const auto v = elf_test::read_file_view(file);
  if (!v) return out;
  const elf_test::reader r(file, false);
  for (std::size_t i = 0; i < v->sections.size(); ++i) {
    const elf_test::section_header &h = v->sections[i];
    if (h.name == name && h.type != 8) out.bytes = file.substr(h.offset, h.size);
    if (h.name == ".rel" + name)
      for (uint64_t p = h.offset; p + 8 <= h.offset + h.size; p += 8)
        out.reloc_offsets.push_back(static_cast<uint32_t>(r.get(p, 4)));
  }
  return out;
}

std::set<std::string> names_of(const aout_test::file &f) {
  std::set<std::string> names;
  for (const symbol &s : f.syms) names.insert(s.name);
  return names;
}

constexpr char object_source[] =
    "int counter = 5;\n"
    "int shared_buf[4];\n"
    "extern int other(int);\n"
    "static int helper(int x) { return x + counter; }\n"
    "int compute(int y) { return other(helper(y)) + shared_buf[1]; }\n";

TEST_F(AoutPrograms, CopierConvertsAnI386Object) {
  compile32("obj", object_source);
  const run_result r = run(bin + "morx -O a.out-i386-linux -R .note.GNU-stack obj.o obj.aout");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string elf = read("obj.o");
  const aout_test::file f = aout_test::read(read("obj.aout"));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.magic, aout_test::OMAGIC);
  const elf_section text = elf_section_of(elf, ".text");
  const elf_section data = elf_section_of(elf, ".data");
  EXPECT_EQ(f.data.substr(0, data.bytes.size()), data.bytes);
  std::vector<uint32_t> offsets;
  for (const reloc &rel : f.trel) offsets.push_back(rel.address);
  EXPECT_EQ(offsets, text.reloc_offsets);
  // The code is the same but for the relocated fields, whose in-place
  // values follow a.out's conventions: a pc-relative one counts from the
  // start of the section, a defined symbol is named by its section.
  ASSERT_GE(f.text.size(), text.bytes.size());
  std::string masked_elf = text.bytes;
  std::string masked_aout = f.text.substr(0, text.bytes.size());
  for (const reloc &rel : f.trel) {
    SCOPED_TRACE(rel.address);
    ASSERT_LE(rel.address + 4, text.bytes.size());
    const int32_t elf_value = static_cast<int32_t>(aout_test::get32(text.bytes, rel.address));
    const int32_t aout_value = static_cast<int32_t>(aout_test::get32(f.text, rel.address));
    if (rel.external && rel.pcrel)
      EXPECT_EQ(aout_value, elf_value - static_cast<int32_t>(rel.address));
    else if (rel.external)
      EXPECT_EQ(aout_value, elf_value);
    masked_elf.replace(rel.address, 4, 4, '\0');
    masked_aout.replace(rel.address, 4, 4, '\0');
  }
  EXPECT_EQ(masked_aout, masked_elf);
  const std::set<std::string> names = names_of(f);
  for (const char *n : {"compute", "counter", "shared_buf", "other"}) EXPECT_TRUE(names.count(n)) << n;
  for (const symbol &s : f.syms) {
    if (s.name == "shared_buf") {
      EXPECT_EQ(s.type, 0x01);
      EXPECT_EQ(s.value, 16u);
    }
    if (s.name == "compute") EXPECT_EQ(s.type, 0x05);
    if (s.name == "counter") EXPECT_EQ(s.type, 0x07);
  }
}

TEST_F(AoutPrograms, CopierRefusesSectionsAoutCannotHold) {
  compile32("ro", "const char *text(void) { return \"a string\"; }\n");
  const run_result r = run(bin + "morx -O a.out-i386-linux -R .note.GNU-stack ro.o ro.aout");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("can not represent section `.rodata.str1.1' in a.out object file format"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir_.file("ro.aout")));
}

// An a.out header is the only record of its sections' addresses: a static
// executable whose layout is the one its header will give (text behind the
// header in the first page, data in the next) is converted; one laid out
// for ELF is refused, naming the section, where the copy was read back
// with its code at other addresses.
TEST_F(AoutPrograms, CopierConvertsAStaticExecutable) {
  write("s.c",
        "int value = 42;\nint bssv;\nvoid _start(void) { bssv = value; for (;;) {} }\n");
  struct Case {
    const char *name;
    const char *layout;
    const char *refusal;  // null: converted
  };
  const Case cases[] = {
      {"a.out layout", "-Wl,-Ttext=0x20 -Wl,-Tdata=0x1000 -Wl,-Tbss=0x1004", nullptr},
      {"ELF layout", "", "s.aout: section .text at 0x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(std::string("clang -m32 -O1 -fno-pic -static -nostdlib -fuse-ld=lld "
                              "-fno-asynchronous-unwind-tables -Wl,--build-id=none ") +
                  c.layout + " -o s.elf s.c && rm -f s.aout")
                  .status,
              0);
    const run_result r = run(bin + "morx -O a.out-i386-linux -R .comment s.elf s.aout");
    if (c.refusal != nullptr) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("cannot be represented in a.out format: its header places it at 0x"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(exists(dir_.file("s.aout")));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string elf = read("s.elf");
    const auto v = elf_test::read_file_view(elf);
    ASSERT_TRUE(v);
    const aout_test::file f = aout_test::read(read("s.aout"));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.magic, aout_test::ZMAGIC);
    EXPECT_EQ(f.a_entry, v->entry);
    const elf_section text = elf_section_of(elf, ".text");
    const elf_section data = elf_section_of(elf, ".data");
    EXPECT_EQ(f.text.substr(0, text.bytes.size()), text.bytes);
    EXPECT_EQ(f.data.substr(0, data.bytes.size()), data.bytes);
    const std::set<std::string> names = names_of(f);
    for (const char *n : {"_start", "value", "bssv"}) EXPECT_TRUE(names.count(n)) << n;
    // The header puts the text behind itself at 0x20, the data a page on.
    for (const symbol &s : f.syms) {
      if (s.name == "_start") EXPECT_EQ(s.value, v->entry);
      if (s.name == "value") EXPECT_EQ(s.value, 0x1000u);
    }
  }
}

// Files of each magic number come back with the same header, contents,
// symbols and relocations.
TEST_F(AoutPrograms, CopierKeepsAoutFiles) {
  struct Case {
    const char *name;
    unsigned magic;
    uint32_t entry;
  };
  const Case cases[] = {{"impure", aout_test::OMAGIC, 0},
                        {"pure", aout_test::NMAGIC, 0},
                        {"paged", aout_test::ZMAGIC, 0x1000},
                        {"paged with header", aout_test::ZMAGIC, 0x1020},
                        {"first page", aout_test::QMAGIC, 0x1020}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spec s;
    s.magic = c.magic;
    s.entry = c.entry;
    const bool paged = c.magic == aout_test::ZMAGIC || c.magic == aout_test::QMAGIC;
    s.text = std::string(paged ? 0x1000 - (aout_test::header_in_text(c.magic, c.entry) ? 32 : 0)
                               : 16,
                         '\x90');
    s.data = paged ? std::string(0x1000, 'd') : std::string("data");
    s.bss = 32;
    const uint32_t text_vma = c.magic == aout_test::QMAGIC ? 0x1020
                              : aout_test::header_in_text(c.magic, c.entry) ? 32
                                                                             : 0;
    s.syms = {{"_main", 0x05, 0, 0, text_vma + 4},
              {"_ext", 0x01, 0, 0, 0},
              {"_big", 0x01, 0, 0, 64},
              {"a.c", 0x64, 0, 0, text_vma},
              {"", 0x44, 0, 3, text_vma + 2}};
    s.trel = {{4, 1, true, 2, true}, {8, 4, false, 2, false}};
    write("in.out", aout_test::build(s));
    const run_result r = run(bin + "morx in.out copy.out");
    ASSERT_EQ(r.status, 0) << r.err;
    const aout_test::file in = aout_test::read(read("in.out"));
    const aout_test::file out = aout_test::read(read("copy.out"));
    ASSERT_TRUE(in.ok && out.ok);
    EXPECT_EQ(out.info, in.info);
    EXPECT_EQ(out.a_text, in.a_text);
    EXPECT_EQ(out.a_data, in.a_data);
    EXPECT_EQ(out.a_bss, in.a_bss);
    EXPECT_EQ(out.a_entry, in.a_entry);
    EXPECT_EQ(out.text, in.text);
    EXPECT_EQ(out.data, in.data);
    ASSERT_EQ(out.syms.size(), in.syms.size());
    for (std::size_t i = 0; i < in.syms.size(); ++i) {
      SCOPED_TRACE(in.syms[i].name);
      EXPECT_EQ(out.syms[i].name, in.syms[i].name);
      EXPECT_EQ(out.syms[i].type, in.syms[i].type);
      EXPECT_EQ(out.syms[i].desc, in.syms[i].desc);
      EXPECT_EQ(out.syms[i].value, in.syms[i].value);
    }
    EXPECT_EQ(out.trel, in.trel);
  }
}

spec listing_file() {
  spec s;
  s.text = std::string(16, '\x90');
  s.data = "dddd";
  s.bss = 8;
  s.syms = {{"_main", 0x05, 0, 0, 4},     {"_common", 0x01, 0, 0, 8},
            {"_weak", 0x0f, 0, 0, 8},     {"_wundef", 0x0d, 0, 0, 0},
            {"_alias", 0x0b, 0, 0, 0},    {"_main", 0x01, 0, 0, 0},
            {"_ctors", 0x16, 0, 0, 12},   {"a.c", 0x64, 0, 0, 0},
            {"", 0x44, 0, 7, 2},          {"_local", 0x04, 0, 0, 6}};
  return s;
}

TEST_F(AoutPrograms, SymbolListerLayouts) {
  write("l.out", aout_test::build(listing_file()));
  struct Case {
    const char *options;
    std::vector<std::string> lines;
  };
  // Set elements are listed as stabs; indirect symbols and the other
  // stabs only with -a.
  const Case cases[] = {
      {"",
       {"00000008 C _common", "0000000c - 00 0000  SETT _ctors", "00000006 t _local",
        "00000004 T _main", "         U _main", "00000008 W _weak", "         w _wundef"}},
      {"-a",
       {"00000000 - 00 0000    SO a.c", "00000002 - 00 0007 SLINE ", "00000000 I _alias",
        "00000008 C _common", "0000000c - 00 0000  SETT _ctors", "00000006 t _local",
        "00000004 T _main", "         U _main", "00000008 W _weak", "         w _wundef"}},
      {"-P",
       {"_common C 00000008 ", "_ctors - 0000000c ", "_local t 00000006 ", "_main T 00000004 ",
        "_main U         ", "_weak W 00000008 ", "_wundef w         "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    const run_result r = run(bin + "zarn " + c.options + " l.out");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines_of(r.out);
    std::vector<std::string> want = c.lines;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << r.out;
  }
  const run_result sysv = run(bin + "zarn -f sysv l.out");
  ASSERT_EQ(sysv.status, 0);
  EXPECT_NE(sysv.out.find("_common             |00000008|   C  |"), std::string::npos) << sysv.out;
  EXPECT_NE(sysv.out.find("_wundef             |        |   w  |"), std::string::npos) << sysv.out;
}

// An archive of a.out members made for the a.out vector gets a BSD map.
TEST_F(AoutPrograms, ArchiveOfAoutMembers) {
  spec one;
  one.text = "abcd";
  one.syms = {{"_one", 0x05, 0, 0, 0}, {"_two", 0x01, 0, 0, 0}};
  spec two;
  two.text = "efgh";
  two.data = "ijkl";
  two.syms = {{"_two", 0x05, 0, 0, 0}, {"_three", 0x07, 0, 0, 4}};
  write("one.o", aout_test::build(one));
  write("two.o", aout_test::build(two));
  ASSERT_EQ(run(bin + "pak rcs --target=a.out-i386-linux lib.a one.o two.o").status, 0);
  const std::string archive = read("lib.a");
  ASSERT_GE(archive.size(), 8u + 60u);
  EXPECT_EQ(archive.substr(8, 9), "__.SYMDEF");
  const run_result r = run(bin + "zarn -s lib.a");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  for (const char *want : {"_one in one.o", "_two in two.o", "_three in two.o"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << r.out;
}

TEST_F(AoutPrograms, DumperDisplays) {
  spec s;
  s.magic = aout_test::QMAGIC;
  s.entry = 0x1020;
  s.text = std::string("\x55\x89\xe5\x5d\xc3", 5) + std::string(0xfdb, '\0');
  s.data = std::string(0x1000, '\0');
  s.bss = 16;
  s.syms = {{"/src/", 0x64, 0, 0, 0x1020},   {"a.c", 0x64, 0, 0, 0x1020},
            {"main:F1", 0x24, 0, 0, 0x1020}, {"", 0x44, 0, 7, 0x1021},
            {"_main", 0x05, 0, 0, 0x1020},   {"_puts", 0x01, 0, 0, 0},
            {"_inner", 0x05, 0, 0, 0x1023}};
  s.trel = {{1, 5, true, 2, true}};
  write("q.out", aout_test::build(s));
  const run_result r = run(bin + "vask -f -h -t -r -s q.out");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *want :
       {"file format a.out-i386-linux", "start address 0x00001020", "WP_TEXT, D_PAGED",
        "  0 .text         00000fe0  00001020  00001020  00000020  2**3",
        "  1 .data         00001000  00002000  00002000  00001000  2**3",
        "00001020 g       .text 0000 00 05 _main", "00000000         *UND* 0000 00 01 _puts",
        "00001021      d  .text 0007 00 44 ", "RELOCATION RECORDS FOR [.text]:",
        "00000001 DISP32            _puts", "Contents of section .text:",
        " 1020 5589e55d c3000000 00000000 00000000  U..]............"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;

  const run_result d = run(bin + "vask -d -l q.out");
  ASSERT_EQ(d.status, 0) << d.err;
  for (const char *want : {"00001020 <_main>:", "_main():", "/src/a.c:7", "push   %ebp"})
    EXPECT_NE(d.out.find(want), std::string::npos) << want << "\n" << d.out;

  // No stab section pair: the stabs display has nothing to show.
  const run_result g = run(bin + "vask -G q.out");
  EXPECT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.out.find("Contents of"), std::string::npos) << g.out;

  const run_result lines = run(bin + "zarn -l q.out");
  ASSERT_EQ(lines.status, 0) << lines.err;
  // A defined symbol by its address, an undefined one by the relocation
  // that uses it.
  for (const char *want : {"00001023 T _inner\t/src/a.c:7", "         U _puts\t/src/a.c:7"})
    EXPECT_NE(lines.out.find(want), std::string::npos) << want << "\n" << lines.out;
}

}  // namespace
