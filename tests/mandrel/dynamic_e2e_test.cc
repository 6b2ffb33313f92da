// Dynamic links by mandrel: programs against the host's shared C library
// (position-independent and not, with copy relocations), shared libraries
// that the host loader opens by DT_NEEDED and by dlopen, the dynamic tags
// each option asks for, and damaged shared objects as inputs.  What the
// programs print is the proof; the tests' ELF reader tells the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

// The compiler driver's own line, with mandrel in the linker's place: the
// start-up files, the C library through its link script, --eh-frame-hdr,
// --build-id and -pie unless asked otherwise.
std::string driver_link(const std::string &args, const char *driver = "clang") {
  return std::string("timeout 120 ") + driver + " --ld-path=" + quote(mandrel_path()) + " " +
         args;
}

enum { DT_NEEDED = 1, DT_HASH = 4, DT_SONAME = 14, DT_RPATH = 15, DT_TEXTREL = 22,
       DT_RUNPATH = 29, DT_FLAGS = 30, DT_GNU_HASH = 0x6ffffef5, DT_FLAGS_1 = 0x6ffffffb };
const uint32_t R_X86_64_COPY = 5;

const char *const program_source = R"(
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
extern char **environ;
static int counter;
__attribute__((constructor)) static void init(void) { counter = 41; }
__attribute__((destructor)) static void fini(void) { puts("dtor"); }
int main(void) {
  char *p = malloc(16);
  strcpy(p, "hello");
  counter++;
  int found = 0;
  for (char **e = environ; *e != NULL; ++e)
    if (strcmp(*e, "MANDREL_TEST=yes") == 0) found = 1;
  fprintf(stdout, "%s %d %d\n", p, counter, found);
  free(p);
  return 0;
}
)";
const char *const program_output = "hello 42 1\ndtor\n";

std::vector<std::string> copied_symbols(const test_elf::Elf &elf) {
  std::vector<std::string> out;
  const std::vector<test_elf::Sym> dynsym = elf.dynamic_symbols();
  for (const test_elf::Rela &r : elf.relas(".rela.dyn"))
    if (r.type == R_X86_64_COPY && r.sym < dynsym.size()) out.push_back(dynsym[r.sym].name);
  return out;
}

TEST(Dynamic, ProgramsRunAgainstTheSharedCLibrary) {
  struct Case {
    const char *name;
    const char *compile_flags;
    const char *link_flags;
    std::vector<std::string> copies;  // symbols copied into the program
  };
  const Case cases[] = {
      {"position-independent executable", "-O1", "", {}},
      {"position-dependent executable", "-O1 -fno-pic", "-no-pie", {"environ", "stdout"}},
      {"position-independent code, dependent executable", "-fPIE", "-no-pie", {}},
      {"without copy relocations", "-fPIE", "-no-pie -Wl,-z,nocopyreloc", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    ASSERT_TRUE(d.compile("prog", program_source, c.compile_flags));
    const run_result link =
        run_shell(d.dir(), driver_link(std::string(c.link_flags) + " prog.o -o prog"));
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err, "");
    const run_result run = run_shell(d.dir(), "MANDREL_TEST=yes timeout 20 ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, program_output);
    const test_elf::Elf elf(d.file("prog"));
    std::vector<std::string> copies = copied_symbols(elf);
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, c.copies);
    EXPECT_EQ(elf.needed(), std::vector<std::string>{"libc.so.6"});
  }
}

TEST(Dynamic, VersionsOfTheCLibraryAreNeededAndNamed) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("prog", program_source, "-O1"));
  const run_result link = run_shell(d.dir(), driver_link("prog.o -o prog"));
  ASSERT_EQ(link.status, 0) << link.err;
  const test_elf::Elf elf(d.file("prog"));
  const std::vector<test_elf::Sym> dynsym = elf.dynamic_symbols();
  const std::vector<uint16_t> versym = elf.versym();
  ASSERT_EQ(versym.size(), dynsym.size());
  const std::vector<test_elf::Elf::Version> versions = elf.versions();
  // Every versioned reference names a need of libc.so.6 by its index.
  int checked = 0;
  for (size_t i = 0; i < dynsym.size(); ++i) {
    if (dynsym[i].name != "malloc" && dynsym[i].name != "__libc_start_main") continue;
    const test_elf::Elf::Version *v = nullptr;
    for (const auto &ver : versions)
      if (ver.index == versym[i]) v = &ver;
    ASSERT_NE(v, nullptr) << dynsym[i].name;
    EXPECT_EQ(v->file, "libc.so.6");
    EXPECT_EQ(v->name, dynsym[i].name == "malloc" ? "GLIBC_2.2.5" : "GLIBC_2.34");
    ++checked;
  }
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(versym[0], 0);
}

const char *const library_source = R"(
#include <stdio.h>
int demo_counter = 5;
static int seen;
__attribute__((constructor)) static void demo_init(void) { seen = 1; }
int demo_add(int x) { return x + demo_counter + seen; }
void *demo_address(void) { return (void *)demo_add; }
void *demo_puts(void) { return (void *)puts; }
)";
const char *const unused_library_source = "int unused_function(void) { return 1; }\n";
const char *const user_source = R"(
#include <dlfcn.h>
#include <stdio.h>
extern int demo_counter;
int demo_add(int);
void *demo_address(void);
void *demo_puts(void);
int main(void) {
  demo_counter += 1;
  printf("%d\n", demo_add(10));
  // A function's address is the same wherever it is taken; without PIC
  // the program's PLT entry is that address.
  printf("%d %d\n", (void *)demo_add == demo_address(), (void *)puts == demo_puts());
  void *h = dlopen("libdemo.so", RTLD_NOW);
  if (h == NULL) { printf("%s\n", dlerror()); return 1; }
  int (*f)(int) = (int (*)(int))dlsym(h, "demo_add");
  printf("%d\n", f(1));
  return 0;
}
)";

TEST(Dynamic, SharedLibrariesAreOpenedByTheLoaderAndByDlopen) {
  struct Case {
    const char *name;
    const char *library_flags;
    const char *program_flags;
    int64_t path_tag;  // DT_RUNPATH or DT_RPATH
  };
  const Case cases[] = {
      {"both hash tables", "-Wl,--hash-style=both", "-Wl,--hash-style=both", DT_RUNPATH},
      {"sysv hash table only", "-Wl,--hash-style=sysv", "-Wl,--hash-style=sysv", DT_RUNPATH},
      {"gnu hash table only", "-Wl,--hash-style=gnu", "-Wl,--hash-style=gnu", DT_RUNPATH},
      {"old tags", "", "-Wl,--disable-new-dtags", DT_RPATH},
      {"bound at once", "-Wl,-z,now", "-Wl,-z,now", DT_RUNPATH},
      {"non-PIC program", "", "-no-pie", DT_RUNPATH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    ASSERT_TRUE(d.compile("demo", library_source, "-fPIC -O1"));
    ASSERT_TRUE(d.compile("unused", unused_library_source, "-fPIC"));
    ASSERT_TRUE(d.compile("user", user_source,
                          std::strstr(c.program_flags, "no-pie") ? "-fno-pic" : ""));
    run_result r = run_shell(d.dir(), driver_link(std::string("-shared ") + c.library_flags +
                                                  " -Wl,-soname,libdemo.so demo.o -o libdemo.so"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(d.dir(), driver_link("-shared unused.o -o libunused.so"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(d.dir(), driver_link(std::string(c.program_flags) +
                                       " user.o libdemo.so -Wl,--as-needed libunused.so"
                                       " -Wl,--no-as-needed -Wl,-rpath,'$ORIGIN' -o user"));
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result run = run_shell(d.dir(), "timeout 20 ./user");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "17\n1 1\n8\n");

    const test_elf::Elf lib(d.file("libdemo.so"));
    const std::vector<uint64_t> soname = lib.dynamic_values(DT_SONAME);
    ASSERT_EQ(soname.size(), 1u);
    EXPECT_EQ(lib.dynamic_string(soname[0]), "libdemo.so");
    const test_elf::Elf user(d.file("user"));
    // The unused library given --as-needed is left out.
    EXPECT_EQ(user.needed(), (std::vector<std::string>{"libdemo.so", "libc.so.6"}));
    const std::vector<uint64_t> path = user.dynamic_values(c.path_tag);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(user.dynamic_string(path[0]), "$ORIGIN");
    EXPECT_TRUE(user.dynamic_values(c.path_tag == DT_RPATH ? DT_RUNPATH : DT_RPATH).empty());
    const bool sysv = std::strstr(c.program_flags, "gnu") == nullptr;
    const bool gnu = std::strstr(c.program_flags, "sysv") == nullptr;
    EXPECT_EQ(!user.dynamic_values(DT_HASH).empty(), sysv);
    EXPECT_EQ(!user.dynamic_values(DT_GNU_HASH).empty(), gnu);
    if (std::strstr(c.program_flags, "now")) {
      EXPECT_EQ(user.dynamic_values(DT_FLAGS), std::vector<uint64_t>{8});
      EXPECT_EQ(user.dynamic_values(DT_FLAGS_1), std::vector<uint64_t>{1});
    } else {
      EXPECT_TRUE(user.dynamic_values(DT_FLAGS).empty());
    }
  }
}

TEST(Dynamic, ALibraryGivenWithoutAsNeededStaysNeeded) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("unused", unused_library_source, "-fPIC"));
  ASSERT_TRUE(d.compile("main", "int main(void) { return 0; }\n"));
  run_result r = run_shell(d.dir(), driver_link("-shared unused.o -o libunused.so"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(d.dir(), driver_link("main.o libunused.so -o prog"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test_elf::Elf(d.file("prog")).needed(),
            (std::vector<std::string>{"libunused.so", "libc.so.6"}));
}

// What a library brings besides functions and data: thread-local variables
// (general dynamic inside it, initial exec from the program), an indirect
// function, and names that a preloaded library takes over.
TEST(Dynamic, ThreadLocalsIndirectFunctionsAndInterposition) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("lib", R"(
__thread int tls_lib = 7;
static __thread int tls_local = 3;
int tls_get(void) { return tls_lib + tls_local; }
int *tls_addr(void) { return &tls_lib; }
static int impl(void) { return 42; }
static int (*resolve(void))(void) { return impl; }
int chosen(void) __attribute__((ifunc("resolve")));
int call_chosen(void) { return chosen(); }
int answer(void) { return 1; }
)", "-fPIC -O1"));
  ASSERT_TRUE(d.compile("preload", "int answer(void) { return 99; }\n", "-fPIC"));
  const char *const main_source = R"(
#include <stdio.h>
extern __thread int tls_lib;
int tls_get(void);
int *tls_addr(void);
int chosen(void);
int call_chosen(void);
int answer(void);
int main(void) {
  tls_lib += 1;
  printf("%d %d %d %d %d\n", tls_get(), tls_addr() == &tls_lib, chosen(), call_chosen(), answer());
  return 0;
}
)";
  ASSERT_EQ(run_shell(d.dir(), driver_link("-shared lib.o -Wl,-soname,libx.so -o libx.so")).status,
            0);
  ASSERT_EQ(run_shell(d.dir(), driver_link("-shared preload.o -o libpre.so")).status, 0);
  for (const char *flags : {"-O1", "-O1 -fPIC", "-O1 -fno-pic"}) {
    SCOPED_TRACE(flags);
    ASSERT_TRUE(d.compile("main", main_source, flags));
    const run_result link = run_shell(
        d.dir(), driver_link(std::string(std::strstr(flags, "no-pic") ? "-no-pie " : "") +
                             "main.o libx.so -Wl,-rpath,'$ORIGIN' -o prog"));
    ASSERT_EQ(link.status, 0) << link.err;
    run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "11 1 42 42 1\n");
    run = run_shell(d.dir(), "LD_PRELOAD=./libpre.so timeout 20 ./prog");
    EXPECT_EQ(run.out, "11 1 42 42 99\n");
  }
}

// A C++ program against the shared C++ library: static constructors,
// containers, streams, and exceptions thrown in a library and caught in
// the program.
TEST(Dynamic, CxxProgramsRunAgainstTheSharedCxxLibrary) {
  Mandrel_dir d;
  d.dir().write("prog.cc", R"(
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>
void thrower(int);
struct Init { Init() { std::cout << "static ctor\n"; } } init;
int main() {
  std::vector<int> v{3, 1, 2};
  std::map<int, std::string> m{{1, "one"}};
  std::cout << m[1] << " " << v.size() << std::endl;
  try { thrower(2); } catch (const std::exception &e) { std::cout << e.what() << std::endl; }
  return 0;
}
)");
  d.dir().write("thrower.cc", R"(
#include <stdexcept>
#include <string>
void thrower(int x) { if (x > 0) throw std::runtime_error("boom " + std::to_string(x)); }
)");
  ASSERT_EQ(run_shell(d.dir(), "clang++ -c -fPIC -O1 thrower.cc -o thrower.o").status, 0);
  const run_result lib =
      run_shell(d.dir(), driver_link("-shared thrower.o -o libthrower.so", "clang++"));
  ASSERT_EQ(lib.status, 0) << lib.err;
  ASSERT_EQ(run_shell(d.dir(), "clang++ -c -O1 prog.cc -o prog.o").status, 0);
  const run_result link = run_shell(d.dir(), driver_link("prog.o libthrower.so -Wl,-rpath,'$ORIGIN' -o prog", "clang++"));
  ASSERT_EQ(link.status, 0) << link.err;
  const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "static ctor\none 3\nboom 2\n");
}

// A library whose version script defines two nodes, the second inheriting
// from the first: the definitions and each symbol's version as the reader
// sees them, the program's needs, and the loader's lookups by version.
TEST(Dynamic, VersionScriptNodesAreDefinedAndFoundByTheLoader) {
  Mandrel_dir d;
  d.dir().write("lib.map", "V1 { global: f; local: *; };\nV2 { global: g; } V1;\n");
  ASSERT_TRUE(d.compile("lib",
                        "int kept_local(void) { return 3; }\n"
                        "int f(void) { return 7 + kept_local(); }\nint g(void) { return 20; }\n",
                        "-fPIC"));
  ASSERT_TRUE(d.compile("main", R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
int f(void);
int g(void);
int main(void) {
  void *h = dlopen("libver.so", RTLD_NOW);
  int (*g2)(void) = (int (*)(void))dlvsym(h, "g", "V2");
  printf("%d %d %d %d %d\n", f(), g(), g2 ? g2() : -1, dlvsym(h, "g", "V1") == NULL,
         dlsym(h, "kept_local") == NULL);
  return 0;
}
)"));
  run_result r = run_shell(d.dir(), driver_link("-shared -Wl,--version-script=lib.map "
                                                "-Wl,-soname,libver.so lib.o -o libver.so"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(d.dir(), driver_link("main.o libver.so -ldl -Wl,-rpath,'$ORIGIN' -o prog"));
  ASSERT_EQ(r.status, 0) << r.err;
  const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "10 20 20 1 1\n");

  const test_elf::Elf lib(d.file("libver.so"));
  std::vector<std::string> defs;
  for (const auto &v : lib.versions()) {
    if (!v.file.empty()) continue;
    std::string row = std::to_string(v.index) + " " + v.name + " " + std::to_string(v.flags);
    for (const std::string &p : v.parents) row += " <" + p;
    defs.push_back(row);
  }
  EXPECT_EQ(defs, (std::vector<std::string>{"1 libver.so 1", "2 V1 0", "3 V2 0 <V1"}));
  const std::vector<test_elf::Sym> dynsym = lib.dynamic_symbols();
  const std::vector<uint16_t> versym = lib.versym();
  ASSERT_EQ(versym.size(), dynsym.size());
  std::vector<std::string> versioned;
  for (size_t i = 0; i < dynsym.size(); ++i) {
    EXPECT_NE(dynsym[i].name, "kept_local");
    if (versym[i] > 1 && dynsym[i].shndx != 0)
      versioned.push_back(dynsym[i].name + "=" + std::to_string(versym[i]));
  }
  std::sort(versioned.begin(), versioned.end());
  EXPECT_EQ(versioned, (std::vector<std::string>{"V1=2", "V2=3", "f=2", "g=3"}));

  std::vector<std::string> needs;
  for (const auto &v : test_elf::Elf(d.file("prog")).versions())
    if (v.file == "libver.so") needs.push_back(v.name);
  std::sort(needs.begin(), needs.end());
  EXPECT_EQ(needs, (std::vector<std::string>{"V1", "V2"}));
}

// A chain of 40,000 versions, each inheriting the one before: linked in
// time linear in its length it takes about a second sanitized, in its
// square many minutes (the test's time limit).  The versions are defined
// in order, each with its parent; a tag given again is defined again, with
// its first node's parent.
TEST(Dynamic, LongVersionChainsAreDefinedInOrder) {
  Mandrel_dir d;
  const int count = 40000;
  std::string map = "V0 { global: f; local: *; };\n";
  for (int i = 1; i < count; ++i)
    map += "V" + std::to_string(i) + " { global: v" + std::to_string(i) + "; } V" +
           std::to_string(i - 1) + ";\n";
  // A tag given again takes the dependencies of its first node.
  map += "V1 { global: w; };\n";
  d.dir().write("lib.map", map);
  ASSERT_TRUE(d.compile("lib", "int f(void) { return 7; }\n", "-fPIC"));
  const run_result r = d.mandrel("-shared --version-script lib.map -o lib.so lib.o");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> defs;
  for (const auto &v : test_elf::Elf(d.file("lib.so")).versions())
    if (v.file.empty()) defs.push_back(v.name + (v.parents.empty() ? "" : " <" + v.parents[0]));
  ASSERT_EQ(defs.size(), static_cast<size_t>(count + 2));
  EXPECT_EQ(defs[1], "V0");
  EXPECT_EQ(defs[2], "V1 <V0");
  EXPECT_EQ(defs[count], "V39999 <V39998");
  EXPECT_EQ(defs.back(), "V1 <V0");
}

// The linker's own symbols (_edata, _end, __bss_start) take what the
// version script says, as the inputs' symbols do: local under "local: *",
// a version where a node names them.
TEST(Dynamic, StandardSymbolsFollowTheVersionScript) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("lib",
                        "extern char _end[];\n"
                        "int f(void) { return 7; }\nchar *g(void) { return _end; }\n",
                        "-fPIC"));
  struct Case {
    const char *name;
    const char *script;
    std::vector<std::string> globals;  // name=version index, sorted
  };
  const Case cases[] = {
      {"all local", "V1 { global: f; g; local: *; };\n", {"V1=2", "f=2", "g=2"}},
      {"named in nodes",
       "V1 { global: f; g; _edata; _end; local: *; };\nV2 { global: __bss_start; } V1;\n",
       {"V1=2", "V2=3", "__bss_start=3", "_edata=2", "_end=2", "f=2", "g=2"}},
      {"every name in one node", "V1 { global: *; };\n",
       {"V1=2", "__bss_start=2", "_edata=2", "_end=2", "f=2", "g=2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    d.dir().write("lib.map", c.script);
    const run_result r =
        d.mandrel("-shared --version-script=lib.map -soname libstd.so lib.o -o libstd.so");
    ASSERT_EQ(r.status, 0) << r.err;
    const test_elf::Elf lib(d.file("libstd.so"));
    const std::vector<test_elf::Sym> dynsym = lib.dynamic_symbols();
    const std::vector<uint16_t> versym = lib.versym();
    ASSERT_EQ(versym.size(), dynsym.size());
    std::vector<std::string> globals;
    for (size_t i = 1; i < dynsym.size(); ++i)
      globals.push_back(dynsym[i].name + "=" + std::to_string(versym[i]));
    std::sort(globals.begin(), globals.end());
    EXPECT_EQ(globals, c.globals);
  }

  // The loader finds them under their versions.
  ASSERT_TRUE(d.compile("main", R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
int main(void) {
  void *h = dlopen("libstd.so", RTLD_NOW);
  char *(*g)(void) = (char *(*)(void))dlsym(h, "g");
  printf("%d %d %d\n", g != NULL && g() == (char *)dlvsym(h, "_end", "V1"),
         dlvsym(h, "__bss_start", "V2") != NULL, dlvsym(h, "__bss_start", "V1") == NULL);
  /* They lie in the loaded library, past its code: the loader added its
     load address, as it does to every value that is not absolute. */
  uintptr_t code = (uintptr_t)g;
  printf("%d %d %d\n", (uintptr_t)dlvsym(h, "_end", "V1") > code,
         (uintptr_t)dlvsym(h, "_edata", "V1") > code,
         (uintptr_t)dlvsym(h, "__bss_start", "V2") > code);
  return 0;
}
)"));
  d.dir().write("lib.map", cases[1].script);
  run_result r = d.mandrel("-shared --version-script=lib.map -soname libstd.so lib.o -o libstd.so");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(d.dir(), driver_link("main.o -ldl -Wl,-rpath,'$ORIGIN' -o prog"));
  ASSERT_EQ(r.status, 0) << r.err;
  const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
  EXPECT_EQ(run.out, "1 1 1\n1 1 1\n") << run.err;
}

// .dynamic ends in --spare-dynamic-tags empty slots (five by default) and
// the terminating DT_NULL, in either word size; the library still loads.
TEST(Dynamic, SpareDynamicTagsEndTheDynamicSection) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("lib", "int f(void) { return 7; }\n", "-fPIC"));
  ASSERT_TRUE(d.compile("lib32", "int f(void) { return 7; }\n", "-fPIC -m32"));
  struct Case {
    const char *name;
    const char *args;
    size_t entry_size, nulls;
  };
  const Case cases[] = {
      {"default", "lib.o", 16, 6},
      {"none spare", "--spare-dynamic-tags=0 lib.o", 16, 1},
      {"two spare", "--spare-dynamic-tags 2 lib.o", 16, 3},
      {"32-bit default", "-m elf_i386 lib32.o", 8, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = d.mandrel(std::string("-shared -o libf.so ") + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const cross_elf::Elf lib(d.file("libf.so"));
    const cross_elf::Section *dynamic = lib.section(".dynamic");
    ASSERT_NE(dynamic, nullptr);
    ASSERT_LE(dynamic->offset + dynamic->size, lib.bytes().size());
    const std::string bytes(lib.bytes().begin() + dynamic->offset,
                            lib.bytes().begin() + dynamic->offset + dynamic->size);
    ASSERT_EQ(bytes.size() % c.entry_size, 0u);
    const size_t count = bytes.size() / c.entry_size;
    size_t first_null = count;
    for (size_t i = 0; i < count; ++i) {
      const bool is_null = bytes.substr(i * c.entry_size, c.entry_size) ==
                           std::string(c.entry_size, '\0');
      if (is_null && first_null == count) first_null = i;
      if (first_null != count) EXPECT_TRUE(is_null) << i;
    }
    EXPECT_EQ(count - first_null, c.nulls);
    EXPECT_GT(first_null, 3u);
  }
  ASSERT_TRUE(d.compile("main", "int f(void);\nint main(void) { return f(); }\n"));
  const run_result r = d.mandrel("-shared -o libf.so lib.o");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_shell(d.dir(), driver_link("main.o libf.so -Wl,-rpath,'$ORIGIN' -o prog")).status,
            0);
  EXPECT_EQ(run_shell(d.dir(), "timeout 20 ./prog").status, 7);
}

// A library that keeps the old foo as foo@V1 beside the new default foo@@V2,
// both bound by .symver: a program linked against the first build of the
// library keeps getting the old function, a program linked now gets the new
// one, and the reader sees each definition under its version (the old one
// hidden).  A version the script does not define is refused.
TEST(Dynamic, OldAndNewVersionsOfASymbolEachReachTheirPrograms) {
  const char *const versioned_source =
      "__asm__(\".symver foo_v1, foo@V1\");\n"
      "__asm__(\".symver foo_v2, foo@@V2\");\n"
      "int foo_v1(void) { return 1; }\nint foo_v2(void) { return 2; }\n";
  const char *const main_source = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
int foo(void);
int main(void) {
  void *h = dlopen("libv.so", RTLD_NOW);
  int (*f1)(void) = (int (*)(void))dlvsym(h, "foo", "V1");
  int (*f2)(void) = (int (*)(void))dlvsym(h, "foo", "V2");
  printf("%d %d %d\n", foo(), f1 ? f1() : -1, f2 ? f2() : -1);
  return 0;
}
)";
  const std::string drob = quote(std::string(MORVANE_BINARY_DIR) + "/bin/drob");
  struct Case {
    const char *name;
    std::string make_object;  // new.c into new.o
  };
  const Case cases[] = {
      {"compiled", "clang -c -fPIC new.c -o new.o"},
      {"assembled by drob",
       "clang -S -fPIC -fno-addrsig new.c -o new.s && " + drob + " --64 -o new.o new.s"},
  };
  const std::string link_main = driver_link("main.o libv.so -ldl -Wl,-rpath,'$ORIGIN' -o ");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    d.dir().write("old.map", "V1 { global: foo; local: *; };\n");
    d.dir().write("new.map", "V1 { local: *; };\nV2 { } V1;\n");
    d.dir().write("new.c", versioned_source);
    ASSERT_TRUE(d.compile("old", "int foo(void) { return 1; }\n", "-fPIC"));
    ASSERT_TRUE(d.compile("main", main_source));
    run_result r = run_shell(d.dir(), c.make_object);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(d.dir(), driver_link("-shared -Wl,--version-script=old.map -Wl,-soname,libv.so "
                                       "old.o -o libv.so"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(d.dir(), link_main + "prog_old");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(d.dir(), driver_link("-shared -Wl,--version-script=new.map -Wl,-soname,libv.so "
                                       "new.o -o libv.so"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run_shell(d.dir(), link_main + "prog_new");
    ASSERT_EQ(r.status, 0) << r.err;
    run_result run = run_shell(d.dir(), "timeout 20 ./prog_old");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1 1 2\n");
    run = run_shell(d.dir(), "timeout 20 ./prog_new");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2 1 2\n");

    const test_elf::Elf lib(d.file("libv.so"));
    std::vector<std::string> defs;
    for (const auto &v : lib.versions()) {
      if (!v.file.empty()) continue;
      std::string row = std::to_string(v.index) + " " + v.name;
      for (const std::string &p : v.parents) row += " <" + p;
      defs.push_back(row);
    }
    EXPECT_EQ(defs, (std::vector<std::string>{"1 libv.so", "2 V1", "3 V2 <V1"}));
    const std::vector<test_elf::Sym> dynsym = lib.dynamic_symbols();
    const std::vector<uint16_t> versym = lib.versym();
    ASSERT_EQ(versym.size(), dynsym.size());
    std::vector<std::string> foos;
    for (size_t i = 0; i < dynsym.size(); ++i) {
      EXPECT_EQ(dynsym[i].name.find("foo_"), std::string::npos) << dynsym[i].name;
      if (dynsym[i].name == "foo" && dynsym[i].shndx != 0)
        foos.push_back(std::to_string(versym[i]));
    }
    std::sort(foos.begin(), foos.end());
    EXPECT_EQ(foos, (std::vector<std::string>{"3", std::to_string(0x8000 | 2)}));
    // Each program needs the version it was linked against.
    for (const char *prog : {"prog_old", "prog_new"}) {
      std::vector<std::string> needs;
      for (const auto &v : test_elf::Elf(d.file(prog)).versions())
        if (v.file == "libv.so") needs.push_back(v.name);
      EXPECT_EQ(needs, std::vector<std::string>{prog == std::string("prog_old") ? "V1" : "V2"})
          << prog;
    }
  }

  Mandrel_dir d;
  d.dir().write("new.map", "V1 { local: *; };\n");
  ASSERT_TRUE(d.compile("new", versioned_source, "-fPIC"));
  const run_result r =
      run_shell(d.dir(), driver_link("-shared -Wl,--version-script=new.map new.o -o libv.so"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("error: symbol foo has undefined version V2"), std::string::npos) << r.err;
  EXPECT_FALSE(std::ifstream(d.file("libv.so")).good());
}

// A library's warning section for one of its symbols: a program that calls
// the symbol is warned at its reference, whichever linker made the library,
// and so is one linked with the library's object itself; a program that
// calls only the other function, or defines the symbol itself ahead of the
// library, is not.
TEST(Dynamic, WarningSectionsOfSharedObjectsWarnTheirUsers) {
  struct Case {
    const char *name;
    const char *library_link;  // empty: the object is linked in directly
    const char *program;
    bool warned;
  };
  const char *const calls_old = "int old_api(void);\nint main(void) { return old_api() - 4; }\n";
  const char *const calls_new = "int new_api(void);\nint main(void) { return new_api() - 5; }\n";
  const char *const defines_old =
      "int old_api(void) { return 4; }\nint main(void) { return old_api() - 4; }\n";
  const std::string by_mandrel = driver_link("-shared lib.o -o libw.so");
  const std::string by_clang = "clang -fuse-ld=lld -shared lib.o -o libw.so";
  const Case cases[] = {
      {"library by mandrel, old function called", by_mandrel.c_str(), calls_old, true},
      {"library by clang, old function called", by_clang.c_str(), calls_old, true},
      {"only the other function called", by_mandrel.c_str(), calls_new, false},
      {"the program defines the function", by_mandrel.c_str(), defines_old, false},
      {"the object linked in, old function called", "", calls_old, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    ASSERT_TRUE(d.compile("lib",
                          "__attribute__((section(\".gnu.warning.old_api\"), used))\n"
                          "static const char warn[] = \"old_api is going away; use new_api\";\n"
                          "int old_api(void) { return 4; }\nint new_api(void) { return 5; }\n",
                          "-fPIC"));
    ASSERT_TRUE(d.compile("main", c.program));
    const bool shared = *c.library_link != '\0';
    run_result r;
    if (shared) {
      r = run_shell(d.dir(), c.library_link);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(test_elf::Elf(d.file("libw.so")).section(".gnu.warning.old_api"));
    }
    r = run_shell(d.dir(), driver_link(shared ? "main.o libw.so -Wl,-rpath,'$ORIGIN' -o prog"
                                              : "main.o lib.o -o prog"));
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.warned) {
      EXPECT_NE(r.err.find("main.o"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("warning: old_api is going away; use new_api"), std::string::npos)
          << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

// Local entries of .dynsym: a section entry (for a local general-dynamic
// variable) and an object's local (for a local initial-exec one) each keep
// their own index.
TEST(Dynamic, LocalDynamicSymbolsFollowTheSectionEntries) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("lib", R"(
static __thread int gd_var __attribute__((tls_model("global-dynamic"))) = 4;
static __thread int ie_var __attribute__((tls_model("initial-exec"))) = 5;
int *gd_addr(void) { return &gd_var; }
int read_ie(void) { return ie_var; }
)", "-fPIC -O1"));
  ASSERT_TRUE(d.compile("main", R"(
#include <stdio.h>
int *gd_addr(void);
int read_ie(void);
int main(void) { printf("%d %d\n", *gd_addr(), read_ie()); return 0; }
)"));
  run_result r = run_shell(d.dir(), driver_link("-shared lib.o -o libtl.so"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(d.dir(), driver_link("main.o libtl.so -Wl,-rpath,'$ORIGIN' -o prog"));
  ASSERT_EQ(r.status, 0) << r.err;
  const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "4 5\n");
  const test_elf::Elf lib(d.file("libtl.so"));
  const test_elf::Section *dynsym = lib.section(".dynsym");
  ASSERT_NE(dynsym, nullptr);
  const std::vector<test_elf::Sym> syms = lib.dynamic_symbols();
  // Every local entry below sh_info is either a section or a named local,
  // and all of them are filled.
  for (uint32_t i = 1; i < dynsym->info && i < syms.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(syms[i].bind(), 0);
    EXPECT_TRUE((syms[i].info & 0xf) == 3 || !syms[i].name.empty());
  }
  for (const test_elf::Rela &rel : lib.relas(".rela.dyn"))
    EXPECT_LT(rel.sym, syms.size());
}

// Which of a program's own definitions its .dynsym exports, by option.
TEST(Dynamic, AProgramExportsWhatTheOptionsName) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("prog", "int one(void) { return 1; }\nint two(void) { return 2; }\n"
                                "__attribute__((visibility(\"hidden\"))) int hid(void) {\n"
                                "  return 3;\n}\n"
                                "int main(void) { return hid() - 3; }\n"));
  d.dir().write("list", "{ two; };\n");
  d.dir().write("hidden-list", "{ hid; two; };\n");
  const std::string warning = "warning: Cannot export local symbol 'hid'\n";
  struct Case {
    const char *flags;
    bool one, two;
    int warnings;  // that hid cannot be exported
  };
  const Case cases[] = {{"", false, false, 0},
                        {"-Wl,--export-dynamic", true, true, 0},
                        {"-Wl,--export-dynamic-symbol=one", true, false, 0},
                        {"-Wl,--dynamic-list=list", false, true, 0},
                        {"-Wl,--export-dynamic-symbol=hid -Wl,--export-dynamic-symbol=one", true,
                         false, 1},
                        {"-Wl,--dynamic-list=hidden-list", false, true, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    const run_result r = run_shell(d.dir(), driver_link(std::string(c.flags) + " prog.o -o prog"));
    ASSERT_EQ(r.status, 0) << r.err;
    size_t warnings = 0;
    for (size_t at = r.err.find(warning); at != std::string::npos;
         at = r.err.find(warning, at + 1))
      ++warnings;
    EXPECT_EQ(warnings, static_cast<size_t>(c.warnings)) << r.err;
    bool one = false, two = false;
    for (const test_elf::Sym &s : test_elf::Elf(d.file("prog")).dynamic_symbols()) {
      if (s.name == "one") one = s.shndx != 0;
      if (s.name == "two") two = s.shndx != 0;
      EXPECT_NE(s.name, "hid");
    }
    EXPECT_EQ(one, c.one);
    EXPECT_EQ(two, c.two);
    EXPECT_EQ(run_shell(d.dir(), "timeout 20 ./prog").status, 0);
  }
}

// The dynamic lists that options name: every data object, C++ operator new
// and delete, C++ type information and its names.  The program looks its
// own names up through the loader, which finds only what .dynsym exports.
TEST(Dynamic, TheNamedDynamicListsExportTheirKinds) {
  Mandrel_dir d;
  // C definitions under C++ names, which no C++ library also defines.
  ASSERT_TRUE(d.compile("prog", R"(
#include <dlfcn.h>
#include <stdio.h>
int _ZTI5Local = 1;                            /* typeinfo for Local */
const char _ZTS5Local[] = "5Local";            /* typeinfo name for Local */
int _Znam(unsigned long n) { return (int)n; }  /* operator new[](unsigned long) */
int _ZdaPv(void *p) { return p != 0; }         /* operator delete[](void*) */
int _Z5otherv(void) { return 2; }              /* other() */
int plain_data = 3;
int plain_function(void) { return 4; }
int main(void) {
  const char *names[] = {"plain_data", "plain_function", "_ZTI5Local", "_ZTS5Local", "_Znam",
                         "_ZdaPv", "_Z5otherv"};
  for (unsigned i = 0; i < sizeof names / sizeof *names; ++i)
    if (dlsym(RTLD_DEFAULT, names[i]) != NULL) printf("%s ", names[i]);
  printf("\n");
  return 0;
}
)", "-fPIE"));
  struct Case {
    const char *option, *found;
  } cases[] = {
      {"", ""},
      {"--dynamic-list-data", "plain_data _ZTI5Local _ZTS5Local "},
      {"--dynamic-list-cpp-new", "_Znam _ZdaPv "},
      {"--dynamic-list-cpp-typeinfo", "_ZTI5Local _ZTS5Local "},
      {"--dynamic-list-cpp-new --dynamic-list-cpp-typeinfo", "_ZTI5Local _ZTS5Local _Znam _ZdaPv "},
      {"--dynamic-list-cpp-typeinfo --no-demangle", "_ZTI5Local _ZTS5Local "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    std::string options;
    for (const char ch : std::string(c.option)) options += ch == ' ' ? ',' : ch;
    const std::string flags = options.empty() ? "" : "-Wl," + options + " ";
    const run_result r = run_shell(d.dir(), driver_link(flags + "prog.o -o prog -ldl"));
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.found) + "\n");
  }
}

// Messages of the dynamic link, each with status 1 and no output.
TEST(Dynamic, RefusedLinksSayWhy) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("demo", library_source, "-fPIC"));
  ASSERT_TRUE(d.compile("prot", "__attribute__((visibility(\"protected\"))) int prot = 3;\n",
                        "-fPIC"));
  ASSERT_TRUE(d.compile("useprot", "extern int prot; int main(void) { return prot; }\n",
                        "-fno-pic"));
  // Position-dependent data: the pointer stays in .rodata, which the loader
  // must then write into.
  ASSERT_TRUE(d.compile("textrel", "extern int demo_counter; int *const ptr = &demo_counter;\n",
                        "-fno-pic"));
  ASSERT_TRUE(d.compile("readptr", "extern int *const ptr; int main(void) { return *ptr; }\n",
                        "-fPIE"));
  ASSERT_EQ(run_shell(d.dir(), driver_link("-shared demo.o -o libdemo.so")).status, 0);
  ASSERT_EQ(run_shell(d.dir(), driver_link("-shared prot.o -o libprot.so")).status, 0);
  ASSERT_TRUE(d.compile("und", "int missing(void);\nint und(void) { return missing(); }\n",
                        "-fPIC"));
  ASSERT_TRUE(d.compile("useund", "int und(void);\nint main(void) { return und(); }\n"));
  ASSERT_EQ(run_shell(d.dir(), driver_link("-shared und.o -o libund.so")).status, 0);
  struct Case {
    const char *name;
    std::string command;
    std::string message;
  };
  const Case cases[] = {
      {"static with a shared object",
       quote(mandrel_path()) + " -static -e 0 demo.o libdemo.so -o out",
       "cannot mix -static with dynamic object libdemo.so"},
      {"copy of a protected symbol", driver_link("-no-pie useprot.o libprot.so -o out"),
       "useprot.o: cannot make copy relocation for protected symbol 'prot', defined in "
       "libprot.so"},
      {"a library's undefined reference",
       driver_link("useund.o libund.so -o out"), "libund.so: undefined reference to 'missing'"},
      {"text relocation under -z text", driver_link("-pie -Wl,-z,text readptr.o textrel.o libdemo.so -o out"),
       "read-only segment has dynamic relocations"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(d.file("out").c_str());
    const run_result r = run_shell(d.dir(), c.command);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(d.file("out")));
  }
  // Allowed, the library's reference is left to the loader.
  EXPECT_EQ(
      run_shell(d.dir(), driver_link("useund.o libund.so -Wl,--allow-shlib-undefined -o ok")).status,
      0);
  // Without -z text the same program links with DT_TEXTREL and runs.
  const run_result r = run_shell(d.dir(), driver_link("-pie readptr.o textrel.o libdemo.so -Wl,-rpath,. -o ok"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(test_elf::Elf(d.file("ok")).dynamic_values(DT_TEXTREL).empty());
  EXPECT_EQ(run_shell(d.dir(), "timeout 20 ./ok").status, 5);
}

// Damaged shared objects: one message that names the file, status 1, no
// output, and never an internal error.
struct Shdr_field {
  int offset, width;
};
const Shdr_field sh_type{4, 4}, sh_size{32, 8}, sh_info{44, 4};

void put(std::string *bytes, uint64_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(Dynamic, DamagedSharedObjectsAreReportedByName) {
  Mandrel_dir d;
  d.dir().write("lib.map", "V1 { global: f; local: *; };\nV2 { global: g; } V1;\n");
  ASSERT_TRUE(d.compile("lib", "int f(void) { return 1; }\nint g(void) { return 2; }\n", "-fPIC"));
  ASSERT_TRUE(d.compile("main", "int f(void);\nint g(void);\nint main(void) { return f() + g(); }\n"));
  // The fixture is made by the build's own linker, so that it carries
  // version definitions.
  ASSERT_EQ(run_shell(d.dir(), "clang -fuse-ld=lld -shared -nostdlib -Wl,--version-script=lib.map"
                               " -Wl,-soname,libgood.so lib.o -o libgood.so")
                .status,
            0);
  const std::string good = read_file(d.file("libgood.so"));
  const test_elf::Elf elf = test_elf::Elf::from_bytes(good);
  ASSERT_TRUE(elf.section(".dynamic") && elf.section(".gnu.version_d") && elf.section(".dynsym"));
  auto shdr = [&](const char *name, Shdr_field f) {
    return elf.shoff() + 64 * static_cast<uint64_t>(elf.section_index(name)) + f.offset;
  };
  const test_elf::Section &dynamic = *elf.section(".dynamic");
  const test_elf::Section &verdef = *elf.section(".gnu.version_d");
  const test_elf::Section &versym = *elf.section(".gnu.version");
  const test_elf::Section &dynsym = *elf.section(".dynsym");

  struct Case {
    const char *name;
    std::function<void(std::string *)> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no DT_NULL",
       [&](std::string *b) {
         for (uint64_t off = 0; off + 16 <= dynamic.size; off += 16)
           if (test_elf::le(reinterpret_cast<const unsigned char *>(b->data()) +
                                dynamic.offset + off, 8) == 0)
             put(b, dynamic.offset + off, 21, 8);
       },
       "missing DT_NULL in dynamic segment"},
      {"a partial last entry",
       [&](std::string *b) { put(b, shdr(".dynamic", sh_size), 8, 8); },
       "missing DT_NULL in dynamic segment"},
      {"a soname outside the strings",
       [&](std::string *b) {
         for (uint64_t off = 0; off + 16 <= dynamic.size; off += 16)
           if (test_elf::le(reinterpret_cast<const unsigned char *>(b->data()) +
                                dynamic.offset + off, 8) == DT_SONAME)
             put(b, dynamic.offset + off + 8, 0xfffffff, 8);
       },
       "DT_SONAME value out of range: 268435455 >= "},
      {"a zero link before the last definition",
       [&](std::string *b) { put(b, verdef.offset + 16, 0, 4); },
       "verdef vd_next field out of range: 0"},
      {"a definition count beyond the section",
       [&](std::string *b) { put(b, shdr(".gnu.version_d", sh_info), 0xffffffff, 4); },
       "verdef vd_next field out of range: 0"},
      {"too few version entries",
       [&](std::string *b) { put(b, shdr(".gnu.version", sh_size), 2, 8); },
       "too few symbol versions"},
      {"a version index without a name",
       [&](std::string *b) { put(b, versym.offset + 2 * (versym.size / 2 - 1), 0x7ff0, 2); },
       "out of range: 32752"},
      {"a name outside the strings",
       [&](std::string *b) { put(b, dynsym.offset + 24 * (dynsym.size / 24 - 1), 0xfffffff, 4); },
       "bad symbol name offset 268435455 at "},
      {"a second version section",
       [&](std::string *b) { put(b, shdr(".gnu.version_d", sh_type), 0x6fffffff, 4); },
       "unexpected duplicate type 1879048191 section: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(&bytes);
    d.dir().write("libbad.so", bytes);
    std::remove(d.file("out").c_str());
    const run_result r = run_shell(d.dir(), "timeout 60 " + quote(mandrel_path()) +
                                                " -pie -e main main.o libbad.so -o out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("libbad.so: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(d.file("out")));
  }
  // The undamaged library links.
  d.dir().write("libbad.so", good);
  const run_result r =
      run_shell(d.dir(), quote(mandrel_path()) + " -pie -e main main.o libbad.so -o out");
  EXPECT_EQ(r.status, 0) << r.err;
}

// The marks that the -z options and the filter options leave in .dynamic,
// and the count of relative relocations the loader applies first.
TEST(Dynamic, FlagsFiltersAndTheRelativeCountAreInTheDynamicSection) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("lib", "static int a, b;\nint *table[] = {&a, &b, &a};\n", "-fPIC"));
  ASSERT_TRUE(d.compile("main", "int main(void) { return 0; }\n"));
  struct Case {
    const char *name;
    const char *line;
    uint64_t flags_1;  // 0: no DT_FLAGS_1
  };
  const Case cases[] = {
      {"none", "-shared lib.o", 0},
      {"each -z mark", "-shared -Wl,-z,global,-z,initfirst,-z,interpose,-z,loadfltr,"
                       "-z,nodefaultlib,-z,nodelete,-z,nodlopen,-z,nodump lib.o",
       0x2 | 0x20 | 0x400 | 0x10 | 0x800 | 0x8 | 0x40 | 0x1000},
      {"with -z now and -Bgroup", "-shared -Wl,-z,nodelete,-z,now,-Bgroup lib.o", 0x8 | 0x1 | 0x4},
      // Only shared objects stay loaded, initialise first or refuse dlopen.
      {"a program", "-Wl,-z,nodelete,-z,initfirst,-z,nodlopen main.o", 0},
      {"a program, -z nodump", "-Wl,-z,nodelete,-z,nodump main.o", 0x1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_shell(d.dir(), driver_link(std::string(c.line) + " -o out"));
    ASSERT_EQ(r.status, 0) << r.err;
    const test_elf::Elf elf(d.file("out"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.dynamic_values(DT_FLAGS_1),
              c.flags_1 == 0 ? std::vector<uint64_t>{} : std::vector<uint64_t>{c.flags_1});
  }

  const run_result r = run_shell(
      d.dir(), driver_link("-shared -Wl,-F,libfilter.so -Wl,-f,libsecond.so -Wl,-f,libfirst.so "
                           "lib.o -o libf.so"));
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf lib(d.file("libf.so"));
  ASSERT_TRUE(lib.ok());
  const std::vector<uint64_t> filter = lib.dynamic_values(0x7fffffff /* DT_FILTER */);
  ASSERT_EQ(filter.size(), 1u);
  EXPECT_EQ(lib.dynamic_string(filter[0]), "libfilter.so");
  std::vector<std::string> auxiliaries;
  for (uint64_t v : lib.dynamic_values(0x7ffffffd /* DT_AUXILIARY */))
    auxiliaries.push_back(lib.dynamic_string(v));
  std::sort(auxiliaries.begin(), auxiliaries.end());
  EXPECT_EQ(auxiliaries, (std::vector<std::string>{"libfirst.so", "libsecond.so"}));
  // The table's three pointers and the start-up files' own are relative
  // relocations, all at the front; -z nocombreloc leaves the count out.
  const std::vector<uint64_t> count = lib.dynamic_values(0x6ffffff9 /* DT_RELACOUNT */);
  ASSERT_EQ(count.size(), 1u);
  const std::vector<test_elf::Rela> relas = lib.relas(".rela.dyn");
  ASSERT_GE(relas.size(), count[0]);
  EXPECT_GE(count[0], 3u);
  for (size_t i = 0; i < relas.size(); ++i)
    EXPECT_EQ(relas[i].type == 8 /* R_X86_64_RELATIVE */, i < count[0]) << i;
  ASSERT_EQ(run_shell(d.dir(), driver_link("-shared -Wl,-z,nocombreloc lib.o -o libn.so")).status, 0);
  EXPECT_TRUE(test_elf::Elf(d.file("libn.so")).dynamic_values(0x6ffffff9).empty());
}

}  // namespace
