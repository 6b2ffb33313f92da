// Dynamic links end to end on x86-64: the messages about relocations in
// read-only sections, and the refusal of a copy that does not fit.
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
