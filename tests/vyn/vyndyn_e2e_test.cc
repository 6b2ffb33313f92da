// Dynamic links end to end on x86-64: programs and libraries linked by vyn
// on the exact line that the compiler driver gives its linker, run under the
// host's loader; what the loader cannot show (PLT bytes, jump-slot indexes,
// initial .got.plt values, .dynamic contents) read back from the files; the
// messages about relocations in read-only sections.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "dyn_reader.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

void write_file(const ScratchDir &dir, const std::string &name, const std::string &text) {
  std::ofstream out(dir.file(name));
  out << text;
}

// The words of the linker line that the compiler driver prints for `args`,
// with vyn in the linker's place, quoted for the shell.
std::string driver_link_line(const ScratchDir &dir, const std::string &driver,
                             const std::string &args) {
  const run_result r = run_shell(dir, driver + " -fuse-ld=lld -### " + args);
  std::string line;
  for (const std::string &l : lines_of(r.err))
    if (contains(l, "ld.lld\"")) line = l;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    std::string word;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      word += line[i];
    }
    words.push_back(word);
  }
  if (words.empty()) return std::string();
  words[0] = vyn_program;
  std::string out;
  for (const std::string &w : words) out += (out.empty() ? "'" : " '") + w + "'";
  return out;
}

// Compiles `source` (C, or C++ for a name ending in .cc) to `object`.
run_result compile(const ScratchDir &dir, const std::string &source, const std::string &flags,
                   const std::string &object) {
  const bool cplus = source.size() > 3 && source.substr(source.size() - 3) == ".cc";
  return run_shell(dir, std::string(cplus ? "clang++" : "clang") + " -c " + flags + " -o " +
                            object + " " + source);
}

// Links with vyn on the driver's line; the status is 1000 + vyn's on failure.
run_result link_with_vyn(const ScratchDir &dir, const std::string &driver,
                         const std::string &args) {
  const std::string line = driver_link_line(dir, driver, args);
  if (line.empty()) return run_result{1999, "", "no linker line from the driver"};
  run_result r = run_shell(dir, "timeout 120 " + line);
  if (r.status != 0) r.status += 1000;
  return r;
}

elf_image read_image(const ScratchDir &dir, const std::string &name) {
  return read_elf(read_file(dir.file(name)));
}

// ---------------------------------------------------------------------------
// A static program with indirect functions of its own and of the C library:
// the PLT entries live in .iplt (within .plt), without a PLT0, each slot of
// .igot.plt (within .got.plt) starting at its entry's push, and one
// R_X86_64_IRELATIVE per entry carrying the resolver's address.

constexpr char static_ifunc_source[] = R"(#include <stdio.h>
#include <string.h>
static int impl_one(void) { return 1; }
static int impl_two(void) { return 2; }
int (*resolve_chosen(void))(void) { return strlen("xy") == 2 ? impl_two : impl_one; }
int chosen(void) __attribute__((ifunc("resolve_chosen")));
int main(void) {
  char buf[32];
  memset(buf, 'a', sizeof buf);
  buf[31] = 0;
  printf("%d %zu\n", chosen(), strlen(buf));
  return 0;
}
)";

TEST(VynDynamicTables, StaticIndirectFunctionEntries) {
  ScratchDir dir;
  write_file(dir, "ifunc.c", static_ifunc_source);
  ASSERT_EQ(compile(dir, "ifunc.c", "-O1", "ifunc.o").status, 0);
  const run_result linked = link_with_vyn(dir, "clang", "-static ifunc.o -o prog");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const run_result ran = run_shell(dir, "timeout 20 ./prog");
  EXPECT_EQ(ran.out, "2 31\n");

  const elf_image img = read_image(dir, "prog");
  ASSERT_TRUE(img.ok);
  const elf_section *const plt = img.section(".plt");
  const elf_section *const gotplt = img.section(".got.plt");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(gotplt, nullptr);
  ASSERT_EQ(plt->size % 16, 0u);
  std::vector<dyn_rela> irel;
  for (const char *name : {".rela.plt", ".rela.iplt", ".rela.dyn"})
    for (const dyn_rela &r : relocations(img, name)) irel.push_back(r);
  ASSERT_EQ(irel.size(), plt->size / 16) << "one relocation per entry, no PLT0";
  const elf_sym *const resolver = img.symbol("resolve_chosen");
  ASSERT_NE(resolver, nullptr);
  bool resolver_seen = false;
  for (const dyn_rela &r : irel) {
    EXPECT_EQ(r.type, 37u) << "R_X86_64_IRELATIVE";
    EXPECT_EQ(r.sym, 0u);
    ASSERT_GE(r.offset, gotplt->addr);
    ASSERT_LT(r.offset, gotplt->addr + gotplt->size);
    if (static_cast<uint64_t>(r.addend) == resolver->value) resolver_seen = true;
    // The slot's initial value is the push of the entry that jumps through it.
    const uint64_t initial = elf_get<uint64_t>(img.bytes, gotplt->offset + r.offset - gotplt->addr);
    ASSERT_GE(initial, plt->addr + 6);
    const uint64_t entry = initial - 6;
    ASSERT_EQ((entry - plt->addr) % 16, 0u);
    ASSERT_LT(entry, plt->addr + plt->size);
    const std::string bytes = img.bytes.substr(plt->offset + (entry - plt->addr), 16);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xff\x25", 2));
    const int32_t disp = elf_get<int32_t>(bytes, 2);
    EXPECT_EQ(entry + 6 + static_cast<int64_t>(disp), r.offset) << "jmp *slot(%rip)";
    EXPECT_EQ(bytes.substr(6), std::string("\x68\0\0\0\0\xe9\0\0\0\0", 10))
        << "no index and no branch to a PLT0";
  }
  EXPECT_TRUE(resolver_seen) << "the program's own resolver is among the addends";
}

// ---------------------------------------------------------------------------
// Relocations that a shared library would have to apply to read-only
// memory: position-dependent objects compiled with absolute addresses.

struct textrel_case {
  const char *name;
  const char *source;
  const char *link_flags;
  const char *expected;    // in the diagnostics; empty: nothing of the kind
  bool fails;
};

constexpr char symbol_table_source[] = R"(extern int shared_data;
int *const data_table[] = {&shared_data};
)";

constexpr char local_table_source[] = R"(static int local_data = 3;
int *const local_table[] = {&local_data};
)";

constexpr char ifunc_table_source[] = R"(static int impl(void) { return 1; }
static int (*resolve(void))(void) { return impl; }
int chosen(void) __attribute__((ifunc("resolve")));
int (*const fn_table[])(void) = {chosen};
)";

const textrel_case textrel_cases[] = {
    {"a symbol's address in read-only data, warned", symbol_table_source,
     "--warn-shared-textrel",
     "tbl.o: warning: relocation against `shared_data' in readonly section `.rodata'\n", false},
    {"the same under -z text", symbol_table_source, "-z text",
     "tbl.o: warning: relocation against `shared_data' in readonly section `.rodata'\n", false},
    {"a local address in read-only data, warned", local_table_source, "--warn-shared-textrel",
     "tbl.o: warning: relocation in readonly section `.rodata'\n", false},
    {"no warning unless asked", symbol_table_source, "", "", false},
    {"an indirect function's address in read-only data", ifunc_table_source, "",
     "read-only segment has dynamic IFUNC relocations; recompile with -fPIC\n", true},
};

void PrintTo(const textrel_case &c, std::ostream *os) { *os << c.name; }

class VynTextRelocation : public ::testing::TestWithParam<textrel_case> {};

TEST_P(VynTextRelocation, Reported) {
  const textrel_case &c = GetParam();
  ScratchDir dir;
  write_file(dir, "tbl.c", c.source);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -fno-pic -mcmodel=large -o tbl.o tbl.c").status, 0);
  const run_result r = run_shell(dir, "timeout 60 " + vyn_program + " -m elf_x86_64 -shared " +
                                          c.link_flags + " -o lib.so tbl.o");
  EXPECT_FALSE(contains(r.err, "runtime error")) << r.err;
  EXPECT_FALSE(contains(r.err, "Sanitizer")) << r.err;
  if (*c.expected != '\0') {
    EXPECT_TRUE(contains(r.err, vyn_program + ": " + c.expected)) << r.err;
  } else {
    EXPECT_FALSE(contains(r.err, "readonly section")) << r.err;
  }
  if (c.fails) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(exists(dir.file("lib.so"))) << "a failed link leaves no output";
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, VynTextRelocation, ::testing::ValuesIn(textrel_cases),
                         [](const ::testing::TestParamInfo<textrel_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
