// --gdb-index on compiled C and C++ programs: the test's own reader of the
// index checks its header, its unit lists against the output's DWARF units,
// its address ranges against the functions, and finds every expected name
// by the index's own probing, in a unit of the index.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

using test_elf::Elf;
using test_elf::le;

uint32_t word(const std::string &s, uint64_t off) {
  return static_cast<uint32_t>(le(reinterpret_cast<const unsigned char *>(s.data()) + off, 4));
}
uint64_t dword(const std::string &s, uint64_t off) {
  return le(reinterpret_cast<const unsigned char *>(s.data()) + off, 8);
}

// A field of the given width in either byte order.
uint64_t field(const std::string &s, uint64_t off, int width, bool big_endian) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[off + (big_endian ? i : width - 1 - i)]);
    v = (v << 8) | c;
  }
  return v;
}

struct Unit {
  uint64_t offset, length, signature, type_offset;
};

// The units of a .debug_info or .debug_types section (32-bit DWARF).
std::vector<Unit> units(const std::string &data, bool types, bool big_endian = false) {
  std::vector<Unit> out;
  for (uint64_t off = 0; off + 4 <= data.size();) {
    const uint64_t length = field(data, off, 4, big_endian) + 4;
    Unit u{off, length, 0, 0};
    if (types) {
      u.signature = field(data, off + 4 + 2 + 4 + 1, 8, big_endian);
      u.type_offset = field(data, off + 4 + 2 + 4 + 1 + 8, 4, big_endian);
    }
    out.push_back(u);
    off += length;
  }
  return out;
}

// A reader of executables of either class and byte order: sections by
// name and the symbols of .symtab.
class Any_elf {
 public:
  explicit Any_elf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.size() < 52 || bytes_.compare(0, 4, "\x7f" "ELF") != 0) return;
    elf64_ = bytes_[4] == 2;
    big_endian_ = bytes_[5] == 2;
    const uint64_t shoff = get(elf64_ ? 40 : 32, elf64_ ? 8 : 4);
    const uint64_t shentsize = get(elf64_ ? 58 : 46, 2);
    const uint64_t shnum = get(elf64_ ? 60 : 48, 2);
    const uint64_t shstrndx = get(elf64_ ? 62 : 50, 2);
    if (shoff + shnum * shentsize > bytes_.size() || shstrndx >= shnum) return;
    const int w = elf64_ ? 8 : 4;
    std::vector<uint32_t> names;
    for (uint64_t i = 0; i < shnum; ++i) {
      const uint64_t h = shoff + i * shentsize;
      test_elf::Section sec;
      names.push_back(static_cast<uint32_t>(get(h, 4)));
      sec.type = static_cast<uint32_t>(get(h + 4, 4));
      sec.addr = get(h + 8 + w, w);
      sec.offset = get(h + 8 + 2 * w, w);
      sec.size = get(h + 8 + 3 * w, w);
      sec.link = static_cast<uint32_t>(get(h + 8 + 4 * w, 4));
      if (sec.offset + sec.size > bytes_.size() && sec.type != 8) return;
      sections_.push_back(sec);
    }
    for (size_t i = 0; i < sections_.size(); ++i)
      sections_[i].name = string_at(sections_[shstrndx], names[i]);
  }
  bool ok() const { return !sections_.empty(); }
  bool big_endian() const { return big_endian_; }
  const std::string &data() const { return bytes_; }
  const test_elf::Section *section(const std::string &name) const {
    for (const test_elf::Section &s : sections_)
      if (s.name == name) return &s;
    return nullptr;
  }
  // A function symbol of the 64-bit PowerPC first ABI names its descriptor
  // in .opd, whose first word is the address of the code: that is given.
  std::optional<test_elf::Sym> symbol(const std::string &name) const {
    const test_elf::Section *symtab = section(".symtab");
    if (symtab == nullptr || symtab->link >= sections_.size()) return std::nullopt;
    const uint64_t size = elf64_ ? 24 : 16;
    for (uint64_t off = symtab->offset; off + size <= symtab->offset + symtab->size; off += size) {
      if (string_at(sections_[symtab->link], static_cast<uint32_t>(get(off, 4))) != name)
        continue;
      test_elf::Sym sym;
      sym.name = name;
      sym.value = elf64_ ? get(off + 8, 8) : get(off + 4, 4);
      const test_elf::Section *opd = section(".opd");
      if (opd != nullptr && sym.value >= opd->addr && sym.value + 8 <= opd->addr + opd->size)
        sym.value = get(opd->offset + (sym.value - opd->addr), 8);
      return sym;
    }
    return std::nullopt;
  }

 private:
  uint64_t get(uint64_t off, int width) const {
    return off + width <= bytes_.size() ? field(bytes_, off, width, big_endian_) : 0;
  }
  std::string string_at(const test_elf::Section &table, uint32_t off) const {
    if (off >= table.size) return std::string();
    return std::string(bytes_.c_str() + table.offset + off);
  }

  std::string bytes_;
  bool elf64_ = false, big_endian_ = false;
  std::vector<test_elf::Section> sections_;
};

bool big_endian_file(const Elf &) { return false; }
bool big_endian_file(const Any_elf &elf) { return elf.big_endian(); }

template <typename File>
std::string contents(const File &elf, const std::string &name) {
  const test_elf::Section *s = elf.section(name);
  if (s == nullptr) return std::string();
  return elf.data().substr(s->offset, s->size);
}

// A reader of the index, independent of the writer.
struct Index {
  std::string data;
  uint32_t cu_list = 0, tu_list = 0, addr = 0, symtab = 0, pool = 0;

  uint32_t slots() const { return (pool - symtab) / 8; }
  static uint32_t hash(const std::string &name) {
    uint32_t h = 0;
    for (unsigned char c : name) h = h * 67 + static_cast<uint32_t>(std::tolower(c)) - 113;
    return h;
  }
  // The unit vector of a name, or empty when the probing does not find it.
  std::vector<uint32_t> lookup(const std::string &name) const {
    const uint32_t n = slots();
    if (n == 0) return {};
    const uint32_t h = hash(name);
    uint32_t slot = h & (n - 1);
    const uint32_t step = ((h * 17) & (n - 1)) | 1;
    for (uint32_t tries = 0; tries < n; ++tries) {
      const uint32_t name_off = word(data, symtab + 8 * slot);
      const uint32_t vec_off = word(data, symtab + 8 * slot + 4);
      if (name_off == 0 && vec_off == 0) return {};
      const std::string found(data.c_str() + pool + name_off);
      if (found == name) {
        std::vector<uint32_t> out;
        const uint32_t count = word(data, pool + vec_off);
        for (uint32_t i = 0; i < count; ++i) out.push_back(word(data, pool + vec_off + 4 + 4 * i));
        return out;
      }
      slot = (slot + step) & (n - 1);
    }
    return {};
  }
  // The number of slots that hold a symbol.
  uint32_t symbols() const {
    uint32_t n = 0;
    for (uint32_t slot = 0; slot < slots(); ++slot)
      n += word(data, symtab + 8 * slot) != 0 || word(data, symtab + 8 * slot + 4) != 0;
    return n;
  }
};

// Reads the header of the output's index.
template <typename File>
void read_index(const File &elf, Index *index) {
  index->data = contents(elf, ".gdb_index");
  ASSERT_GE(index->data.size(), 24u);
  const std::string &d = index->data;
  EXPECT_EQ(word(d, 0), 7u);
  EXPECT_EQ(word(d, 4), 24u);
  index->cu_list = 24;
  index->tu_list = word(d, 8);
  index->addr = word(d, 12);
  index->symtab = word(d, 16);
  index->pool = word(d, 20);
  ASSERT_LE(index->tu_list, index->addr);
  ASSERT_LE(index->addr, index->symtab);
  ASSERT_LE(index->symtab, index->pool);
  ASSERT_LE(index->pool, d.size());
  const uint32_t slots = index->slots();
  EXPECT_EQ(slots & (slots - 1), 0u) << "slot count is a power of two";
}

// Checks the index of the program at path; every name must be found, and
// main's entry carries kind bits exactly when they come from public names.
template <typename File = Elf>
void check_index(const std::string &path, const std::vector<std::string> &names,
                 const std::vector<std::string> &functions, bool public_names) {
  const File elf(path);
  ASSERT_TRUE(elf.ok());
  Index index;
  ASSERT_NO_FATAL_FAILURE(read_index(elf, &index));
  const std::string &d = index.data;

  // The unit lists are the output's units, in order.
  const bool big_endian = big_endian_file(elf);
  const std::vector<Unit> cus = units(contents(elf, ".debug_info"), false, big_endian);
  ASSERT_EQ((index.tu_list - 24) / 16, cus.size());
  for (size_t i = 0; i < cus.size(); ++i) {
    EXPECT_EQ(dword(d, 24 + 16 * i), cus[i].offset);
    EXPECT_EQ(dword(d, 24 + 16 * i + 8), cus[i].length);
  }
  const std::vector<Unit> tus = units(contents(elf, ".debug_types"), true, big_endian);
  ASSERT_EQ((index.addr - index.tu_list) / 24, tus.size());
  for (size_t i = 0; i < tus.size(); ++i) {
    EXPECT_EQ(dword(d, index.tu_list + 24 * i), tus[i].offset);
    EXPECT_EQ(dword(d, index.tu_list + 24 * i + 8), tus[i].type_offset);
    EXPECT_EQ(dword(d, index.tu_list + 24 * i + 16), tus[i].signature);
  }
  const uint32_t unit_count = static_cast<uint32_t>(cus.size() + tus.size());

  // Every function lies in a range of a compilation unit.
  struct Range {
    uint64_t low, high;
    uint32_t cu;
  };
  std::vector<Range> ranges;
  for (uint32_t off = index.addr; off + 20 <= index.symtab; off += 20) {
    ranges.push_back({dword(d, off), dword(d, off + 8), word(d, off + 16)});
    EXPECT_LE(ranges.back().low, ranges.back().high);
    EXPECT_LT(ranges.back().cu, cus.size());
  }
  for (const std::string &f : functions) {
    SCOPED_TRACE(f);
    const auto sym = elf.symbol(f);
    ASSERT_TRUE(sym.has_value());
    bool covered = false;
    for (const Range &r : ranges) covered |= r.low <= sym->value && sym->value < r.high;
    EXPECT_TRUE(covered);
  }

  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const std::vector<uint32_t> vec = index.lookup(name);
    ASSERT_FALSE(vec.empty());
    for (uint32_t e : vec) EXPECT_LT(e & 0xffffff, unit_count);
  }
  const std::vector<uint32_t> main_units = index.lookup("main");
  ASSERT_EQ(main_units.size(), 1u);
  EXPECT_EQ(main_units[0] & 0xffffff, 1u);  // the second unit
  EXPECT_EQ((main_units[0] >> 24) != 0, public_names);
}

const char c_one[] =
    "struct point { int x, y; };\n"
    "int counter;\n"
    "int helper(struct point *p) { return p->x + counter; }\n";
const char c_two[] =
    "struct point { int x, y; };\n"
    "int helper(struct point *p);\n"
    "int main(void) { struct point p = {1, 2}; return helper(&p); }\n";
const char cc_one[] =
    "namespace ns {\n"
    "struct A { int get(); int v; };\n"
    "int A::get() { return v; }\n"
    "enum Color { Red, Blue };\n"
    "Color paint = Blue;\n"
    "}\n"
    "int counter;\n"
    "int helper(ns::A *a) { return a->get() + counter + ns::paint; }\n";
const char cc_two[] =
    "namespace ns { struct A { int get(); int v; }; }\n"
    "int helper(ns::A *);\n"
    "int main() { ns::A a{1}; return helper(&a); }\n";

TEST(GdbIndex, CAndCxxProgramsInEveryDebugLayout) {
  struct Case {
    const char *name;
    bool cxx;
    const char *flags;
    // Collection and folding lay the sections out in a second pass, which
    // must feed the index too.
    const char *link = "";
  };
  const Case cases[] = {
      {"C", false, "-g -gdwarf-4"},
      {"C, public names", false, "-g -gdwarf-4 -ggnu-pubnames"},
      {"C, function sections", false, "-g -gdwarf-4 -ffunction-sections"},
      {"C++", true, "-g -gdwarf-4"},
      {"C++, public names", true, "-g -gdwarf-4 -ggnu-pubnames"},
      {"C++, type units", true, "-g -gdwarf-4 -fdebug-types-section"},
      {"C++, function sections", true, "-g -gdwarf-4 -ffunction-sections"},
      {"C, collected", false, "-g -gdwarf-4 -ffunction-sections", "--gc-sections"},
      {"C++, type units, collected", true, "-g -gdwarf-4 -fdebug-types-section -ffunction-sections",
       "--gc-sections"},
      {"C++, folded", true, "-g -gdwarf-4 -ffunction-sections", "--icf=all"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    const char *ext = c.cxx ? ".cc" : ".c";
    d.dir().write(std::string("one") + ext, c.cxx ? cc_one : c_one);
    d.dir().write(std::string("two") + ext, c.cxx ? cc_two : c_two);
    const std::string compiler = c.cxx ? "clang++" : "clang";
    for (const char *o : {"one", "two"})
      ASSERT_EQ(run_shell(d.dir(), compiler + " -c " + c.flags + " " + o + ext + " -o " + o + ".o")
                    .status,
                0);
    const run_result r =
        d.mandrel(std::string("--gdb-index --stats -nostdlib -e main ") + c.link +
                  " -o out one.o two.o");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.err, "DWARF CUs: 2").size(), 1u) << r.err;
    EXPECT_EQ(lines_with(r.err, "DWARF TUs").size(), 2u) << r.err;
    EXPECT_TRUE(lines_with(r.err, "warning").empty()) << r.err;
    const bool public_names = std::string(c.flags).find("pubnames") != std::string::npos;
    if (c.cxx) {
      std::vector<std::string> names = {"ns",      "ns::A",   "helper",   "main",
                                        "counter", "ns::Red", "ns::paint"};
      // With type units the unit's own copy of the class is an unnamed
      // declaration, so the member is not named through it.
      if (std::string(c.flags).find("types") == std::string::npos) names.push_back("ns::A::get");
      check_index(d.file("out"), names, {"_Z6helperPN2ns1AE", "main", "_ZN2ns1A3getEv"},
                  public_names);
    } else {
      check_index(d.file("out"), {"helper", "main", "counter", "point", "int"},
                  {"helper", "main"}, public_names);
    }
  }
}

// The readers take relocations in place (REL) and beside the data (RELA),
// in 32-bit and big-endian objects; the index is little-endian throughout.
TEST(GdbIndex, ObjectsOfOtherClassesAndByteOrders) {
  struct Case {
    const char *name;
    const char *flags;
    const char *emulation;
  };
  const Case cases[] = {
      {"i386 (REL)", "-m32", "elf_i386"},
      {"ppc64 big-endian (RELA)", "--target=powerpc64-linux-gnu", "elf64ppc"},
      {"ppc32 big-endian (RELA)", "--target=powerpc-linux-gnu", "elf32ppc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    // Code ahead of the unit's, so that its address fields are relocated
    // from a non-zero place in .text.
    ASSERT_TRUE(d.compile("one", std::string("__asm__(\".text\\n.skip 64\\n\");\n") + c_one,
                          std::string(c.flags) + " -g -gdwarf-4"));
    ASSERT_TRUE(d.compile("two", c_two, std::string(c.flags) + " -g -gdwarf-4"));
    const run_result r = d.mandrel(std::string("-m ") + c.emulation +
                                   " --gdb-index -nostdlib -e main -o out one.o two.o");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(lines_with(r.err, "warning").empty()) << r.err;
    check_index<Any_elf>(d.file("out"), {"helper", "main", "counter", "point", "int"},
                         {"helper", "main"}, false);
  }
}

TEST(GdbIndex, WithoutTheOptionOrWithAVersionFiveUnitThereIsNoIndex) {
  Mandrel_dir d;
  d.dir().write("one.c", c_one);
  d.dir().write("two.c", c_two);
  ASSERT_EQ(run_shell(d.dir(), "clang -c -g -gdwarf-4 one.c -o one.o").status, 0);
  ASSERT_EQ(run_shell(d.dir(), "clang -c -g -gdwarf-5 two.c -o two.o").status, 0);
  run_result r = d.mandrel("--no-gdb-index -nostdlib -e main -o out one.o two.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Elf(d.file("out")).section(".gdb_index"), nullptr);
  r = d.mandrel("--gdb-index -nostdlib -e main -o out one.o two.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_with(r.err, "two.o: DWARF version 5 is not indexed").size(), 1u) << r.err;
  const Elf out(d.file("out"));
  EXPECT_EQ(out.section(".gdb_index"), nullptr);
  // The output is whole without it: every section header names a section.
  for (const test_elf::Section &s : out.sections()) EXPECT_NE(s.name.empty(), s.type != 0);
  EXPECT_NE(out.section(".debug_info"), nullptr);
}

// Links the objects with --gdb-index and reads the index back.
void link_and_read(const Mandrel_dir &d, const std::string &objects, Index *index,
                   std::string *err = nullptr) {
  const run_result r = d.mandrel("--gdb-index -nostdlib -e main -o out " + objects);
  ASSERT_EQ(r.status, 0) << r.err;
  if (err != nullptr) *err = r.err;
  const Elf elf(d.file("out"));
  ASSERT_TRUE(elf.ok());
  ASSERT_NO_FATAL_FAILURE(read_index(elf, index));
}

std::vector<uint32_t> unit_numbers(const std::vector<uint32_t> &vec) {
  std::vector<uint32_t> out;
  for (uint32_t e : vec) out.push_back(e & 0xffffff);
  return out;
}

// An update indexes the units of the objects it leaves unchanged, read
// from the output where the base put them, with those of the changed one,
// as the full link did: "counter" is one.o's alone and "main" two.o's,
// each named in a unit of its own.  Either object changes, from a full
// link and then from the update (the unchanged one's parts of the debug
// sections start past the other's then, whichever it is).
TEST(GdbIndex, AnUpdateIndexesItsUnchangedObjects) {
  Mandrel_dir d;
  d.dir().write("one.c", c_one);
  d.dir().write("two.c", c_two);
  for (const char *o : {"one", "two"})
    ASSERT_EQ(
        run_shell(d.dir(), std::string("clang -c -g -gdwarf-4 ") + o + ".c -o " + o + ".o").status,
        0);
  const std::string line = "--gdb-index --stats -z norelro -nostdlib -e main -o out one.o two.o";
  for (const char *first : {"two.o", "one.o"}) {
    ASSERT_EQ(run_shell(d.dir(), "touch -d '2020-01-01' one.o two.o").status, 0);
    run_result r = d.mandrel("--incremental-full " + line);
    ASSERT_EQ(r.status, 0) << r.err;
    const char *second = std::strcmp(first, "one.o") == 0 ? "two.o" : "one.o";
    int year = 2021;
    for (const char *changed : {first, second}) {
      SCOPED_TRACE(std::string(first) + " then " + changed);
      ASSERT_EQ(run_shell(d.dir(), "touch -d '" + std::to_string(year++) + "-01-01' " + changed)
                    .status,
                0);
      r = d.mandrel("--incremental-update " + line);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines_with(r.err, "DWARF CUs: 2").size(), 1u) << r.err;
      EXPECT_TRUE(lines_with(r.err, "warning").empty()) << r.err;
      const Elf out(d.file("out"));
      ASSERT_TRUE(out.ok());
      Index index;
      ASSERT_NO_FATAL_FAILURE(read_index(out, &index));
      ASSERT_EQ((index.tu_list - index.cu_list) / 16, 2u);
      // Each listed unit is a version 4 unit inside the output's .debug_info.
      const std::string info = contents(out, ".debug_info");
      for (uint32_t cu = 0; cu < 2; ++cu) {
        const uint64_t at = dword(index.data, index.cu_list + 16 * cu);
        ASSERT_LE(at + 6, info.size());
        EXPECT_LE(at + 4 + word(info, at), info.size());
        EXPECT_EQ(info[at + 4], 4);
      }
      const std::vector<uint32_t> counter = unit_numbers(index.lookup("counter"));
      const std::vector<uint32_t> main = unit_numbers(index.lookup("main"));
      ASSERT_EQ(counter.size(), 1u);
      ASSERT_EQ(main.size(), 1u);
      EXPECT_NE(counter[0], main[0]);
      EXPECT_LT(counter[0], 2u);
      EXPECT_LT(main[0], 2u);
    }
  }
}

TEST(GdbIndex, NamesDifferingOnlyInCaseAreTwoSymbols) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("one", "int Value;\nint main(void) { return Value; }\n", "-g -gdwarf-4"));
  ASSERT_TRUE(d.compile("two", "int value;\nint VALUE;\n", "-g -gdwarf-4"));
  Index index;
  ASSERT_NO_FATAL_FAILURE(link_and_read(d, "one.o two.o", &index));
  ASSERT_EQ(Index::hash("Value"), Index::hash("value"));
  ASSERT_EQ(Index::hash("Value"), Index::hash("VALUE"));
  EXPECT_EQ(unit_numbers(index.lookup("Value")), std::vector<uint32_t>{0});
  EXPECT_EQ(unit_numbers(index.lookup("value")), std::vector<uint32_t>{1});
  EXPECT_EQ(unit_numbers(index.lookup("VALUE")), std::vector<uint32_t>{1});
  EXPECT_TRUE(index.lookup("vALUE").empty());
  // "int" is named by both units, once each.
  EXPECT_EQ(unit_numbers(index.lookup("int")), (std::vector<uint32_t>{0, 1}));
}

// The table has 1024 slots until a call of add_symbol finds it holding 768
// symbols; then it doubles, even when that call repeats a name.
TEST(GdbIndex, TheSymbolTableGrowsWhenItHolds768Symbols) {
  struct Case {
    int variables;
    uint32_t symbols, slots;
  };
  // Names: the variables, "main" and "int"; the second unit only repeats
  // names, so its calls come after the last new one.
  const Case cases[] = {{765, 767, 1024}, {766, 768, 2048}, {767, 769, 2048}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variables);
    Mandrel_dir d;
    std::string one = "int main(void) { return 0; }\n";
    for (int i = 0; i < c.variables; ++i) one += "int v" + std::to_string(i) + ";\n";
    ASSERT_TRUE(d.compile("one", one, "-g -gdwarf-4"));
    ASSERT_TRUE(d.compile("two", "__attribute__((used)) static int v0;\n", "-g -gdwarf-4"));
    Index index;
    ASSERT_NO_FATAL_FAILURE(link_and_read(d, "one.o two.o", &index));
    EXPECT_EQ(index.symbols(), c.symbols);
    EXPECT_EQ(index.slots(), c.slots);
    EXPECT_EQ(unit_numbers(index.lookup("v0")), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(unit_numbers(index.lookup("v" + std::to_string(c.variables - 1))),
              std::vector<uint32_t>{0});
  }
}

TEST(GdbIndex, TypeUnitsAreNumberedAfterCompilationUnits) {
  Mandrel_dir d;
  const char shape[] = "namespace geo { struct Shape { int sides; }; }\n";
  d.dir().write("one.cc", std::string(shape) + "geo::Shape square{4};\nint main() { return 0; }\n");
  d.dir().write("two.cc", std::string(shape) + "geo::Shape triangle{3};\n");
  d.dir().write("three.cc", "int counter;\n");
  for (const char *o : {"one", "two", "three"})
    ASSERT_EQ(run_shell(d.dir(), std::string("clang++ -c -g -gdwarf-4 -fdebug-types-section ") +
                                     o + ".cc -o " + o + ".o")
                  .status,
              0);
  Index index;
  ASSERT_NO_FATAL_FAILURE(link_and_read(d, "one.o two.o three.o", &index));
  // Three compilation units; the two copies of the type unit are one group.
  ASSERT_EQ((index.tu_list - 24) / 16, 3u);
  ASSERT_EQ((index.addr - index.tu_list) / 24, 1u);
  const std::vector<uint32_t> shape_units = unit_numbers(index.lookup("geo::Shape"));
  EXPECT_EQ(shape_units, std::vector<uint32_t>{3});
  EXPECT_EQ(unit_numbers(index.lookup("square")), std::vector<uint32_t>{0});
  EXPECT_EQ(unit_numbers(index.lookup("triangle")), std::vector<uint32_t>{1});
  EXPECT_EQ(unit_numbers(index.lookup("counter")), std::vector<uint32_t>{2});
  // The address area names compilation units only.
  for (uint32_t off = index.addr; off + 20 <= index.symtab; off += 20)
    EXPECT_LT(word(index.data, off + 16), 3u);
}

TEST(GdbIndex, EnumeratorsAreNamedInTheScopeAroundTheirEnumeration) {
  Mandrel_dir d;
  d.dir().write("one.cc",
                "namespace n {\n"
                "enum E { X };\n"
                "enum class S { Y };\n"
                "namespace inner { enum T { Z }; T t; }\n"
                "E e; S s;\n"
                "}\n"
                "enum F { W };\n"
                "F f;\n"
                "int main() { return 0; }\n");
  ASSERT_EQ(run_shell(d.dir(), "clang++ -c -g -gdwarf-4 one.cc -o one.o").status, 0);
  Index index;
  ASSERT_NO_FATAL_FAILURE(link_and_read(d, "one.o", &index));
  for (const char *name : {"n", "n::E", "n::X", "n::S", "n::Y", "n::inner", "n::inner::T",
                           "n::inner::Z", "F", "W", "n::e", "f"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(unit_numbers(index.lookup(name)), std::vector<uint32_t>{0});
  }
  for (const char *name : {"X", "n::E::X", "n::S::Y", "Z", "n::inner::T::Z", "F::W", "E"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(index.lookup(name).empty());
  }
}

// A C program whose unit is written by hand in top-level assembly: its
// language and the entries below the unit entry are the case's.
std::string hand_made_unit(unsigned int language, const std::string &entries,
                           const std::string &more_abbrevs = "") {
  std::string s =
      "__asm__(\n"
      "\".section .debug_abbrev,\\\"\\\",@progbits\\n\"\n"
      "\".Labbrev:\\n\"\n"
      // 1 unit: language, name; 2 structure: name; 3 member function:
      // name, linkage name, declaration; 4 enumeration: name;
      // 5 enumerator: name; 6 namespace: name; 7 variable: name.
      "\".byte 1, 0x11, 1, 0x13, 0x05, 0x03, 0x08, 0, 0\\n\"\n"
      "\".byte 2, 0x13, 1, 0x03, 0x08, 0, 0\\n\"\n"
      "\".byte 3, 0x2e, 0, 0x03, 0x08, 0x6e, 0x08, 0x3c, 0x19, 0, 0\\n\"\n"
      "\".byte 4, 0x04, 1, 0x03, 0x08, 0, 0\\n\"\n"
      "\".byte 5, 0x28, 0, 0x03, 0x08, 0, 0\\n\"\n"
      "\".byte 6, 0x39, 1, 0x03, 0x08, 0, 0\\n\"\n"
      "\".byte 7, 0x34, 0, 0x03, 0x08, 0, 0\\n\"\n";
  for (const std::string &line : lines_of(more_abbrevs)) s += "\"" + line + "\\n\"\n";
  s += "\".byte 0\\n\"\n"
       "\".section .debug_info,\\\"\\\",@progbits\\n\"\n"
       "\".long .Lend - .Lstart\\n\"\n"
       "\".Lstart:\\n\"\n"
       "\".short 4\\n\"\n"
       "\".long .Labbrev\\n\"\n"
       "\".byte 8\\n\"\n"
       "\".byte 1\\n\"\n"
       "\".short " + std::to_string(language) + "\\n\"\n"
       "\".asciz \\\"hand.c\\\"\\n\"\n";
  for (const std::string &line : lines_of(entries)) s += "\"" + line + "\\n\"\n";
  s += "\".byte 0\\n\"\n"
       "\".Lend:\\n\"\n"
       "\".text\\n\"\n"
       ");\n"
       "int main(void) { return 0; }\n";
  return s;
}

TEST(GdbIndex, ClassesAtTopLevelAreNamedByTheirMembers) {
  // Each structure at top level; the first member function whose linkage
  // name demangles with a scope names it.
  const std::string entries =
      ".byte 2\n.asciz \\\"A\\\"\n"
      ".byte 3\n.asciz \\\"f\\\"\n.asciz \\\"_ZN2ns1A1fEv\\\"\n.byte 0\n"
      ".byte 2\n.asciz \\\"B\\\"\n"
      ".byte 3\n.asciz \\\"g\\\"\n.asciz \\\"_Zbroken\\\"\n"
      ".byte 3\n.asciz \\\"h\\\"\n.asciz \\\"_ZN5outer1BC2Ev\\\"\n.byte 0\n"
      ".byte 2\n.asciz \\\"C\\\"\n"
      ".byte 3\n.asciz \\\"k\\\"\n.asciz \\\"_ZNK1C1kEv\\\"\n.byte 0\n"
      ".byte 2\n.asciz \\\"D\\\"\n"
      ".byte 3\n.asciz \\\"m\\\"\n.asciz \\\"free_function\\\"\n.byte 0\n"
      ".byte 6\n.asciz \\\"n\\\"\n"
      ".byte 2\n.asciz \\\"E\\\"\n"
      ".byte 3\n.asciz \\\"p\\\"\n.asciz \\\"_ZN5other1E1pEv\\\"\n.byte 0\n"
      ".byte 0\n";
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("hand", hand_made_unit(0x04, entries)));
  Index index;
  ASSERT_NO_FATAL_FAILURE(link_and_read(d, "hand.o", &index));
  // A structure inside a namespace is named by its scope, not its members.
  for (const char *name : {"ns::A", "outer::B", "C", "D", "n", "n::E"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(unit_numbers(index.lookup(name)), std::vector<uint32_t>{0});
  }
  for (const char *name : {"A", "B", "other::E", "E"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(index.lookup(name).empty());
  }
}

TEST(GdbIndex, UnitsOfOtherLanguagesAreListedButNotWalked) {
  struct Case {
    const char *name;
    unsigned int language;
    bool walked;
  };
  const Case cases[] = {
      {"C99", 0x0c, true},       {"C++14", 0x21, true},    {"Rust", 0x1c, true},
      {"Ada 83", 0x03, false},   {"Fortran 77", 0x07, false}, {"Fortran 90", 0x08, false},
      {"Java", 0x0b, false},     {"Ada 95", 0x0d, false},  {"Fortran 95", 0x0e, false},
      {"Fortran 2003", 0x22, false}, {"Fortran 2008", 0x23, false},
  };
  const std::string entries =
      ".byte 7\n.asciz \\\"global_var\\\"\n"
      ".byte 4\n.asciz \\\"Kind\\\"\n.byte 5\n.asciz \\\"First\\\"\n.byte 0\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    ASSERT_TRUE(d.compile("hand", hand_made_unit(c.language, entries)));
    Index index;
    std::string err;
    ASSERT_NO_FATAL_FAILURE(link_and_read(d, "hand.o", &index, &err));
    const std::vector<std::string> warned =
        lines_with(err, "hand.o: --gdb-index currently supports only C and C++ languages");
    EXPECT_EQ(warned.size(), c.walked ? 0u : 1u) << err;
    EXPECT_EQ((index.tu_list - 24) / 16, 1u) << "the unit is listed";
    for (const char *name : {"global_var", "Kind", "First"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(index.lookup(name).empty(), !c.walked);
    }
    if (!c.walked) EXPECT_EQ(index.slots(), 0u) << "no symbols, no slot bytes";
  }
}

// Entries below a function are stepped over to reach the next one at top
// level, whichever forms their values take; an entry whose values run past
// the unit's end stops the walk there, with the names before it indexed.
TEST(GdbIndex, EntriesOfEveryFormAreSteppedOver) {
  // 8 function: name, with children; 9 parameter of fixed-size values
  // (data1, data2, ref4, sec_offset, data8, flag_present); 10 variable of
  // variable-size ones (string, exprloc, sdata, udata, block1, block2,
  // block4, block); 11 block of an address and a data4, with children.
  const std::string abbrevs =
      ".byte 8, 0x2e, 1, 0x03, 0x08, 0, 0\n"
      ".byte 9, 0x05, 0, 0x3b, 0x0b, 0x3a, 0x05, 0x49, 0x13, 0x02, 0x17, 0x1c, 0x07, 0x34, "
      "0x19, 0, 0\n"
      ".byte 10, 0x34, 0, 0x03, 0x08, 0x02, 0x18, 0x1c, 0x0d, 0x3b, 0x0f, 0x5a, 0x0a, 0x6a, "
      "0x03, 0x6b, 0x04, 0x6c, 0x09, 0, 0\n"
      ".byte 11, 0x0b, 1, 0x11, 0x01, 0x12, 0x06, 0, 0\n";
  const std::string parameter = ".byte 9\n.byte 1\n.short 2\n.long 0\n.long 0\n.quad 5\n";
  const std::string variable =
      ".byte 10\n.asciz \\\"inner\\\"\n.uleb128 2\n.byte 0x30, 0x9f\n.sleb128 -300\n"
      ".uleb128 70000\n.byte 3, 1, 2, 3\n.short 2\n.byte 7, 7\n.long 1\n.byte 9\n"
      ".uleb128 130\n.fill 130, 1, 0\n";
  const std::string block = ".byte 11\n.quad 0\n.long 16\n";
  struct Case {
    const char *name;
    std::string entries;
    std::vector<const char *> found, missing;
  };
  const Case cases[] = {
      {"nested children of both kinds",
       ".byte 8\n.asciz \\\"fn\\\"\n" + parameter + variable + block + parameter + variable +
           ".byte 0\n" + parameter + ".byte 0\n.byte 7\n.asciz \\\"after\\\"\n",
       {"fn", "after"},
       {"inner"}},
      {"a fixed-size entry cut by the unit's end",
       ".byte 7\n.asciz \\\"before\\\"\n.byte 8\n.asciz \\\"fn\\\"\n.byte 9\n.byte 1\n",
       {"before", "fn"},
       {}},
      {"a block longer than the unit",
       ".byte 8\n.asciz \\\"fn\\\"\n.byte 10\n.asciz \\\"inner\\\"\n.uleb128 200\n.byte 1\n",
       {"fn"},
       {"inner"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    ASSERT_TRUE(d.compile("hand", hand_made_unit(0x0c, c.entries, abbrevs)));
    Index index;
    ASSERT_NO_FATAL_FAILURE(link_and_read(d, "hand.o", &index));
    for (const char *name : c.found) {
      SCOPED_TRACE(name);
      EXPECT_EQ(unit_numbers(index.lookup(name)), std::vector<uint32_t>{0});
    }
    for (const char *name : c.missing) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(index.lookup(name).empty());
    }
  }
}

}  // namespace
