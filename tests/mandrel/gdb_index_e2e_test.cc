// --gdb-index on compiled C and C++ programs: the test's own reader of the
// index checks its header, its unit lists against the output's DWARF units,
// its address ranges against the functions, and finds every expected name
// by the index's own probing, in a unit of the index.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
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

struct Unit {
  uint64_t offset, length, signature, type_offset;
};

// The units of a .debug_info or .debug_types section (32-bit DWARF).
std::vector<Unit> units(const std::string &data, bool types) {
  std::vector<Unit> out;
  for (uint64_t off = 0; off + 4 <= data.size();) {
    const uint64_t length = word(data, off) + 4;
    Unit u{off, length, 0, 0};
    if (types) {
      u.signature = dword(data, off + 4 + 2 + 4 + 1);
      u.type_offset = word(data, off + 4 + 2 + 4 + 1 + 8);
    }
    out.push_back(u);
    off += length;
  }
  return out;
}

std::string contents(const Elf &elf, const std::string &name) {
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
};

// Checks the index of the program at path; every name must be found, and
// main's entry carries kind bits exactly when they come from public names.
void check_index(const std::string &path, const std::vector<std::string> &names,
                 const std::vector<std::string> &functions, bool public_names) {
  const Elf elf(path);
  ASSERT_TRUE(elf.ok());
  Index index;
  index.data = contents(elf, ".gdb_index");
  ASSERT_GE(index.data.size(), 24u);
  const std::string &d = index.data;
  EXPECT_EQ(word(d, 0), 7u);
  EXPECT_EQ(word(d, 4), 24u);
  index.cu_list = 24;
  index.tu_list = word(d, 8);
  index.addr = word(d, 12);
  index.symtab = word(d, 16);
  index.pool = word(d, 20);
  ASSERT_LE(index.tu_list, index.addr);
  ASSERT_LE(index.addr, index.symtab);
  ASSERT_LE(index.symtab, index.pool);
  ASSERT_LE(index.pool, d.size());
  const uint32_t slots = index.slots();
  EXPECT_EQ(slots & (slots - 1), 0u) << "slot count is a power of two";

  // The unit lists are the output's units, in order.
  const std::vector<Unit> cus = units(contents(elf, ".debug_info"), false);
  ASSERT_EQ((index.tu_list - 24) / 16, cus.size());
  for (size_t i = 0; i < cus.size(); ++i) {
    EXPECT_EQ(dword(d, 24 + 16 * i), cus[i].offset);
    EXPECT_EQ(dword(d, 24 + 16 * i + 8), cus[i].length);
  }
  const std::vector<Unit> tus = units(contents(elf, ".debug_types"), true);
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
  };
  const Case cases[] = {
      {"C", false, "-g -gdwarf-4"},
      {"C, public names", false, "-g -gdwarf-4 -ggnu-pubnames"},
      {"C, function sections", false, "-g -gdwarf-4 -ffunction-sections"},
      {"C++", true, "-g -gdwarf-4"},
      {"C++, public names", true, "-g -gdwarf-4 -ggnu-pubnames"},
      {"C++, type units", true, "-g -gdwarf-4 -fdebug-types-section"},
      {"C++, function sections", true, "-g -gdwarf-4 -ffunction-sections"},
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
        d.mandrel("--gdb-index --stats -nostdlib -e main -o out one.o two.o");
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
  const test_elf::Section *s = out.section(".gdb_index");
  EXPECT_TRUE(s == nullptr || s->size == 0);
}

}  // namespace
