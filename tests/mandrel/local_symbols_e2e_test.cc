// Local symbols of the inputs in the output's .symtab, under the strip and
// discard options, the order of its globals, and damaged symbol and
// relocation entries that must be reported at their place rather than reach
// the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::string &data) {
  std::ofstream(path, std::ios::binary) << data;
}

void put(std::string *d, size_t off, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) (*d)[off + i] = static_cast<char>(v >> (8 * i));
}

const char *const source = R"(
static int helper(int x) { return x + 1; }
int counter;
int main(void) { return helper(counter) - 1; }
)";

// The local names of .symtab, in their order, and whether every local
// comes before the first global.
std::vector<std::string> local_names(const test_elf::Elf &elf, bool *locals_first) {
  std::vector<std::string> out;
  bool seen_global = false;
  *locals_first = true;
  for (const test_elf::Sym &s : elf.symbols()) {
    if (s.bind() == 0) {
      if (seen_global) *locals_first = false;
      if (!s.name.empty()) out.push_back(s.name);
    } else {
      seen_global = true;
    }
  }
  return out;
}

bool has(const std::vector<std::string> &v, const std::string &s) {
  for (const std::string &x : v)
    if (x == s) return true;
  return false;
}

TEST(LocalSymbols, KeptDroppedAndPlacedByTheDiscardOptions) {
  struct Case {
    const char *name;
    const char *options;
    bool helper, file, symtab;
  };
  const Case cases[] = {
      {"by default", "", true, true, true},
      {"--discard-none", "--discard-none", true, true, true},
      {"--discard-locals keeps named locals", "--discard-locals", true, true, true},
      {"--discard-all", "--discard-all", false, false, true},
      {"--strip-all", "--strip-all", false, false, false},
  };
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("prog", source));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string options = c.options[0] ? std::string(" -Wl,") + c.options : "";
    const run_result link = run_shell(d.dir(), "timeout 120 clang -static --ld-path=" +
                                                   quote(mandrel_path()) + options +
                                                   " prog.o -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    const test_elf::Elf elf(d.file("prog"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.section(".symtab") != nullptr, c.symtab);
    if (!c.symtab) continue;
    bool locals_first;
    const std::vector<std::string> locals = local_names(elf, &locals_first);
    EXPECT_TRUE(locals_first);
    EXPECT_EQ(has(locals, "helper"), c.helper);
    EXPECT_EQ(has(locals, "prog.c"), c.file);
    if (c.helper) {
      // The written value is the function's output address: its bytes are
      // the start of the function's code in .text.
      const auto helper = elf.symbol("helper");
      ASSERT_TRUE(helper.has_value());
      const test_elf::Section *text = elf.section(".text");
      ASSERT_NE(text, nullptr);
      EXPECT_GE(helper->value, text->addr);
      EXPECT_LT(helper->value, text->addr + text->size);
      EXPECT_EQ(helper->shndx, elf.section_index(".text"));
    }
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0);
  }
}

// The globals of .symtab keep the order in which the link first met their
// names, reading the inputs in turn: the same whatever the number of input
// files (which sizes the symbol table's index).
TEST(LocalSymbols, GlobalsComeInTheOrderTheirNamesWereFirstMet) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("a", "extern int mid(void);\n"
                             "int zeta_count = 3;\n"
                             "int start(void) { return mid() + zeta_count; }\n"
                             "int alpha(void) { return 1; }\n"));
  ASSERT_TRUE(d.compile("b", "int beta_value;\n"
                             "int mid(void) { return beta_value; }\n"
                             "int omega(void) { return 2; }\n"));
  ASSERT_TRUE(d.compile("empty", "typedef int nothing;\n"));
  // The expected order, from the inputs' own symbol tables.
  std::vector<std::string> expected;
  for (const char *obj : {"a.o", "b.o"}) {
    const test_elf::Elf elf(d.file(obj));
    ASSERT_TRUE(elf.ok());
    for (const test_elf::Sym &s : elf.symbols())
      if (s.bind() != 0 && !has(expected, s.name)) expected.push_back(s.name);
  }
  ASSERT_EQ(expected.size(), 6u);
  std::string padding;
  for (int i = 0; i < 40; ++i) padding += " empty.o";
  for (const std::string &inputs : {std::string("a.o b.o"), "a.o b.o" + padding}) {
    SCOPED_TRACE(inputs);
    const run_result link = d.mandrel("-static -e start -o prog " + inputs);
    ASSERT_EQ(link.status, 0) << link.err;
    const test_elf::Elf elf(d.file("prog"));
    ASSERT_TRUE(elf.ok());
    std::vector<std::string> globals;
    for (const test_elf::Sym &s : elf.symbols())
      if (s.bind() != 0 && has(expected, s.name)) globals.push_back(s.name);
    EXPECT_EQ(globals, expected);
  }
}

// The file offset of the symbol entry of name in the object's .symtab, and
// of the first relocation of the named relocation section.
struct Object_places {
  size_t sym = 0, rela = 0;
};

Object_places find_places(const std::string &obj, const char *symbol, const char *rela) {
  const test_elf::Elf elf = test_elf::Elf::from_bytes(obj);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(obj.data());
  Object_places p;
  const test_elf::Section *symtab = elf.section(".symtab");
  if (symtab != nullptr && symtab->link < elf.sections().size()) {
    const test_elf::Section &strtab = elf.sections()[symtab->link];
    for (uint64_t off = symtab->offset; off + 24 <= symtab->offset + symtab->size; off += 24) {
      const uint64_t name = strtab.offset + test_elf::le(b + off, 4);
      if (name < obj.size() && std::strcmp(obj.c_str() + name, symbol) == 0) p.sym = off;
    }
  }
  if (const test_elf::Section *r = elf.section(rela)) p.rela = r->offset;
  return p;
}

TEST(LocalSymbols, DamagedIndexesAreReportedAtTheirPlace) {
  struct Case {
    const char *name;
    int what;  // 0: symbol section index, 1: relocation symbol index
    uint64_t value;
    const char *message;
  };
  const Case cases[] = {
      {"a local in a section beyond the object's", 0, 0x7000,
       "section index 28672 out of range"},
      {"a relocation naming a symbol beyond the table", 1, 0x7fffffff,
       "refers to symbol 2147483647 outside the symbol table"},
  };
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("prog", source, "-fno-asynchronous-unwind-tables"));
  const std::string obj = read_file(d.file("prog.o"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Object_places p = find_places(obj, "helper", ".rela.text");
    ASSERT_NE(p.sym, 0u);
    ASSERT_NE(p.rela, 0u);
    std::string damaged = obj;
    if (c.what == 0)
      put(&damaged, p.sym + 6, c.value, 2);
    else
      put(&damaged, p.rela + 12, c.value, 4);
    write_file(d.file("bad.o"), damaged);
    const run_result link = run_shell(
        d.dir(), "timeout 120 clang -static --ld-path=" + quote(mandrel_path()) + " bad.o -o bad");
    EXPECT_NE(link.status, 0);
    EXPECT_NE(link.err.find(c.message), std::string::npos) << link.err;
    EXPECT_EQ(link.err.find("internal error"), std::string::npos) << link.err;
    EXPECT_EQ(read_file(d.file("bad")), "");
  }
}

}  // namespace
