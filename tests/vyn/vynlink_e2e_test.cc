// Static links end to end: C and C++ programs compiled by clang, linked by
// vyn on the line that the compiler driver gives its linker, then run.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "c_programs.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

struct source_file {
  const char *name;
  const char *text;
};

struct program_case {
  const char *name;
  std::vector<source_file> sources;
  const char *compile_flags;  // for every source
  const char *link_flags;     // to the driver, before the objects
  const char *expected_output;
  int expected_status;
};

// Compiles every source to an object and links them with vyn in the place
// of the driver's linker.
run_result build_and_run(const ScratchDir &dir, const program_case &c) {
  std::string objects;
  for (const source_file &s : c.sources) {
    {
      std::ofstream out(dir.file(s.name));
      out << s.text;
    }
    const std::string name = s.name;
    const bool cplus = name.size() > 3 && name.substr(name.size() - 3) == ".cc";
    const std::string object = name.substr(0, name.rfind('.')) + ".o";
    const run_result compiled =
        run_shell(dir, std::string(cplus ? "clang++" : "clang") + " -c " + c.compile_flags +
                           " -o " + object + " " + name);
    if (compiled.status != 0) return compiled;
    objects += " " + object;
  }
  const bool cplus = contains(objects, ".o") && [&c]() {
    for (const source_file &s : c.sources)
      if (contains(s.name, ".cc")) return true;
    return false;
  }();
  const run_result linked =
      run_shell(dir, std::string(cplus ? "clang++" : "clang") + " -static --ld-path=" +
                         vyn_program + " " + c.link_flags + " -o prog" + objects);
  if (linked.status != 0) {
    run_result r = linked;
    r.status = 1000 + linked.status;  // marks a failed link
    return r;
  }
  return run_shell(dir, "timeout 20 ./prog");
}

constexpr char ctor_source[] = R"(#include <stdio.h>
#include <stdlib.h>
static void late(void) __attribute__((constructor(300)));
static void early(void) __attribute__((constructor(101)));
static void plain(void) __attribute__((constructor));
static void late(void) { printf("late\n"); }
static void early(void) { printf("early\n"); }
static void plain(void) { printf("plain\n"); }
static void bye(void) { printf("bye\n"); }
static void fini(void) __attribute__((destructor));
static void fini(void) { printf("fini\n"); }
int main(void) { atexit(bye); printf("main\n"); return 3; }
)";

constexpr char start_stop_source[] = R"(#include <stdio.h>
struct item { const char *name; int value; };
#define ITEM(n, v) static const struct item item_##n \
  __attribute__((used, section("my_items"))) = {#n, v};
ITEM(a, 1)
ITEM(b, 2)
ITEM(c, 3)
extern const struct item __start_my_items[], __stop_my_items[];
int main(void) {
  int sum = 0;
  for (const struct item *i = __start_my_items; i < __stop_my_items; ++i) sum += i->value;
  printf("%d %d\n", (int)(__stop_my_items - __start_my_items), sum);
  return 0;
}
)";

// More items of start_stop_source's table, from another object: the
// table's bounds take them in too.
constexpr char start_stop_more_source[] = R"(struct item { const char *name; int value; };
__attribute__((used, section("my_items"))) static const struct item item_d = {"d", 4};
__attribute__((used, section("my_items"))) static const struct item item_e = {"e", 5};
)";

// The compiler's table of patchable function entries, one entry for each
// function of both objects.
constexpr char patchable_main_source[] = R"(#include <stdio.h>
extern void *__start___patchable_function_entries[], *__stop___patchable_function_entries[];
int other(int);
int main(void) {
  printf("%d %d\n",
         (int)(__stop___patchable_function_entries - __start___patchable_function_entries),
         other(1));
  return 0;
}
)";

constexpr char patchable_more_source[] = R"(int other(int x) { return x + 1; }
int third(int x) { return x * 3; }
)";

constexpr char ifunc_source[] = R"(#include <stdio.h>
#include <string.h>
static int impl_one(void) { return 1; }
static int impl_two(void) { return 2; }
static int (*resolve(void))(void) { return strlen("xy") == 2 ? impl_two : impl_one; }
int chosen(void) __attribute__((ifunc("resolve")));
int main(void) {
  char buf[32];
  memset(buf, 'a', sizeof buf);
  buf[31] = 0;
  printf("%d %zu\n", chosen(), strlen(buf));
  return 0;
}
)";

// An indirect function local to its object, called and taken as an
// address: the scan reads the whole record of such a local symbol.
constexpr char local_ifunc_source[] = R"(#include <stdio.h>
#include <string.h>
static int impl_one(void) { return 1; }
static int impl_three(void) { return 3; }
static int (*resolve(void))(void) { return strlen("xyz") == 3 ? impl_three : impl_one; }
static int local_choice(void) __attribute__((ifunc("resolve")));
int (*const pick)(void) = local_choice;
int main(void) {
  printf("%d %d\n", local_choice(), pick());
  return 0;
}
)";

constexpr char ehdr_source[] = R"(#include <elf.h>
#include <stdio.h>
extern const Elf64_Ehdr __ehdr_start;
int main(void) {
  printf("%c%c%c %d\n", __ehdr_start.e_ident[1], __ehdr_start.e_ident[2],
         __ehdr_start.e_ident[3], __ehdr_start.e_type);
  return 0;
}
)";

// Tentative definitions compiled as common symbols: the larger of two
// sizes is allocated, a real definition elsewhere takes the place of one.
constexpr char common_main_source[] = R"(#include <stdio.h>
#include <string.h>
int counter;
char buf[16];
int defined_elsewhere;
void fill(void);
int main(void) {
  fill();
  unsigned long b = (unsigned long)buf, c = (unsigned long)&counter;
  printf("%d %d %zu %d\n", counter, defined_elsewhere, strlen(buf), b + 64 <= c || c + 4 <= b);
  return 0;
}
)";

constexpr char common_fill_source[] = R"(#include <string.h>
int counter;
char buf[64];
int defined_elsewhere = 7;
void fill(void) { counter += 3; memset(buf, 'x', 63); buf[63] = 0; }
)";

const program_case program_cases[] = {
    {"stdio at -O0", {{"hello.c", hello_source}}, "-O0", "", "hello 42\n", 0},
    {"stdio at -O2 with debugging information",
     {{"hello.c", hello_source}}, "-O2 -g -gdwarf-4", "", "hello 42\n", 0},
    {"debugging information compressed in the objects",
     {{"hello.c", hello_source}}, "-O2 -g -gdwarf-4 -gz=zlib", "", "hello 42\n", 0},
    {"C++ exceptions across objects with compressed debugging information",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}},
     "-O1 -g -gdwarf-4 -gz=zlib", "", "caught n=5\ndone\n", 0},
    {"position-independent objects with a section per function",
     {{"hello.c", hello_source}}, "-O2 -fPIE -ffunction-sections -fdata-sections", "",
     "hello 42\n", 0},
    {"thread-local data from position-independent code",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O1 -fPIC", "",
     "7 5 6 101 101\n", 0},
    {"thread-local data from executable code",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O0", "", "7 5 6 101 101\n",
     0},
    {"constructor priorities, destructors and atexit",
     {{"ctor.c", ctor_source}}, "-O1", "", "early\nlate\nplain\nmain\nbye\nfini\n", 3},
    {"start and stop symbols of a named section",
     {{"ss.c", start_stop_source}}, "-O1", "", "3 6\n", 0},
    {"start and stop symbols of a section spread over two objects",
     {{"ss.c", start_stop_source}, {"more.c", start_stop_more_source}}, "-O1", "", "5 15\n", 0},
    {"patchable function entries of two objects",
     {{"pf.c", patchable_main_source}, {"pfmore.c", patchable_more_source}},
     "-O1 -ffunction-sections -fpatchable-function-entry=2", "", "3 2\n", 0},
    {"an indirect function of the program and the C library's own",
     {{"ifunc.c", ifunc_source}}, "-O1", "", "2 31\n", 0},
    {"an indirect function local to its object",
     {{"lifunc.c", local_ifunc_source}}, "-O1", "", "3 3\n", 0},
    {"an indirect function local to its object, linked statically",
     {{"lifunc.c", local_ifunc_source}}, "-O1", "-static", "3 3\n", 0},
    {"the ELF header through __ehdr_start", {{"ehdr.c", ehdr_source}}, "-O1", "", "ELF 2\n", 0},
    {"common symbols of two objects and a definition",
     {{"cmain.c", common_main_source}, {"cfill.c", common_fill_source}}, "-O1 -fcommon", "",
     "3 7 63 1\n", 0},
    {"common symbols sorted by alignment",
     {{"cmain.c", common_main_source}, {"cfill.c", common_fill_source}}, "-O1 -fcommon",
     "-Wl,--sort-common", "3 7 63 1\n", 0},
    {"garbage collection of unused sections",
     {{"hello.c", hello_source}}, "-O1 -ffunction-sections -fdata-sections", "-Wl,--gc-sections",
     "hello 42\n", 0},
    {"C++ exceptions across objects",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O1", "",
     "caught n=5\ndone\n", 0},
};

void PrintTo(const program_case &c, std::ostream *os) { *os << c.name; }

class VynProgram : public ::testing::TestWithParam<program_case> {};

TEST_P(VynProgram, LinksAndRuns) {
  const program_case &c = GetParam();
  ScratchDir dir;
  const run_result r = build_and_run(dir, c);
  ASSERT_LT(r.status, 1000) << "link failed:\n" << r.err;
  EXPECT_EQ(r.out, c.expected_output) << r.err;
  EXPECT_EQ(r.status, c.expected_status) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, VynProgram, ::testing::ValuesIn(program_cases),
                         [](const ::testing::TestParamInfo<program_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
