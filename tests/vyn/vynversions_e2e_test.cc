// Symbol versions in links made by vyn: shared libraries with version
// scripts (two nodes, a dependency, local: *), .symver names with @ and @@
// and --default-symver, used by programs that vyn and lld link and that
// bind the right versions at run time (dlvsym too); --dynamic-list and
// --exclude-libs; and the messages of bad versions.  The version records
// are read by the small reader below, straight from the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "vyndyn_util.h"

namespace {

using vyndyn::contains;
using vyndyn::pie_line;
using vyndyn::read_image;
using vyndyn::write_file;

const std::string vyn = "timeout 120 " + vyndyn::vyn_program + " -m elf_x86_64";

// One version definition: index, flags and its names (its own first, then
// the versions it depends on).
struct verdef {
  uint16_t flags = 0, ndx = 0;
  std::vector<std::string> names;
};

// One needed version of one library.
struct vernaux {
  std::string file, name;
  uint16_t other = 0;
};

std::string dynstr_at(const elf_image &img, uint64_t offset) {
  const elf_section *const s = img.section(".dynstr");
  if (s == nullptr || offset >= s->size) return "<bad>";
  return std::string(img.bytes.c_str() + s->offset + offset);
}

std::vector<verdef> version_definitions(const elf_image &img) {
  std::vector<verdef> out;
  const elf_section *const s = img.section(".gnu.version_d");
  if (s == nullptr) return out;
  uint64_t at = s->offset;
  for (int guard = 0; guard < 100; ++guard) {
    verdef d;
    d.flags = elf_get<uint16_t>(img.bytes, at + 2);
    d.ndx = elf_get<uint16_t>(img.bytes, at + 4);
    const uint16_t cnt = elf_get<uint16_t>(img.bytes, at + 6);
    uint64_t aux = at + elf_get<uint32_t>(img.bytes, at + 12);
    for (uint16_t i = 0; i < cnt; ++i) {
      d.names.push_back(dynstr_at(img, elf_get<uint32_t>(img.bytes, aux)));
      const uint32_t next = elf_get<uint32_t>(img.bytes, aux + 4);
      if (next == 0) break;
      aux += next;
    }
    out.push_back(d);
    const uint32_t next = elf_get<uint32_t>(img.bytes, at + 16);
    if (next == 0) break;
    at += next;
  }
  return out;
}

std::vector<vernaux> version_requirements(const elf_image &img) {
  std::vector<vernaux> out;
  const elf_section *const s = img.section(".gnu.version_r");
  if (s == nullptr) return out;
  uint64_t at = s->offset;
  for (int guard = 0; guard < 100; ++guard) {
    const uint16_t cnt = elf_get<uint16_t>(img.bytes, at + 2);
    const std::string file = dynstr_at(img, elf_get<uint32_t>(img.bytes, at + 4));
    uint64_t aux = at + elf_get<uint32_t>(img.bytes, at + 8);
    for (uint16_t i = 0; i < cnt; ++i) {
      out.push_back({file, dynstr_at(img, elf_get<uint32_t>(img.bytes, aux + 8)),
                     elf_get<uint16_t>(img.bytes, aux + 6)});
      const uint32_t next = elf_get<uint32_t>(img.bytes, aux + 12);
      if (next == 0) break;
      aux += next;
    }
    const uint32_t next = elf_get<uint32_t>(img.bytes, at + 12);
    if (next == 0) break;
    at += next;
  }
  return out;
}

// The .gnu.version entries of every dynamic symbol of a name.
std::vector<uint16_t> versions_of(const elf_image &img, const std::string &name) {
  std::vector<uint16_t> out;
  const elf_section *const s = img.section(".gnu.version");
  if (s == nullptr) return out;
  const std::vector<std::string> names = dynamic_symbol_names(img);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) out.push_back(elf_get<uint16_t>(img.bytes, s->offset + 2 * i));
  return out;
}

bool has_dynamic_symbol(const elf_image &img, const std::string &name) {
  for (const std::string &n : dynamic_symbol_names(img))
    if (n == name) return true;
  return false;
}

constexpr char old_lib_source[] = R"(int foo(void) { return 1; }
int bar(void) { return 10; }
)";
constexpr char old_map[] = "V1 { global: foo; bar; local: *; };\n";

// Version 2 of the library keeps foo@V1 for old programs and makes
// foo@@V2 the default.
constexpr char lib_source[] = R"(int old_foo(void) { return 1; }
int new_foo(void) { return 2; }
__asm__(".symver old_foo,foo@V1");
__asm__(".symver new_foo,foo@@V2");
int bar(void) { return 10; }
int baz(void) { return 20; }
int hidden_helper(void) { return 5; }
int use_helper(void) { return hidden_helper(); }
)";
constexpr char lib_map[] = R"(# version 2 of libv
V1 {
  global: bar; foo;
  local: *;
};
V2 {
  global: baz; use_helper; foo;
} V1;
)";

constexpr char old_program[] = R"(#include <stdio.h>
int foo(void);
int bar(void);
int main(void) { printf("%d %d\n", foo(), bar()); return 0; }
)";

constexpr char program[] = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
int foo(void);
int bar(void);
int baz(void);
int use_helper(void);
int main(int argc, char **argv) {
  void *h = dlopen(argv[1], RTLD_NOW);
  if (!h) { printf("dlopen: %s\n", dlerror()); return 1; }
  int (*v1)(void) = (int (*)(void))dlvsym(h, "foo", "V1");
  int (*v2)(void) = (int (*)(void))dlvsym(h, "foo", "V2");
  if (!v1 || !v2) { printf("dlvsym: %s\n", dlerror()); return 1; }
  printf("%d %d %d %d %d %d %d\n", foo(), bar(), baz(), use_helper(), v1(), v2(),
         dlsym(h, "hidden_helper") != 0);
  return dlclose(h);
}
)";

TEST(VynVersionsE2E, VersionScriptLibraryBindsTheRightVersions) {
  ScratchDir dir;
  write_file(dir, "libv_old.c", old_lib_source);
  write_file(dir, "old.map", old_map);
  write_file(dir, "libv.c", lib_source);
  write_file(dir, "v.map", lib_map);
  write_file(dir, "old.c", old_program);
  write_file(dir, "prog.c", program);
  // The library's .symver directives go through the project's assembler.
  ASSERT_EQ(run_shell(dir, "mkdir old && clang -c -fPIC -O1 -o libv_old.o libv_old.c && "
                           "clang -S -fPIC -O1 -fno-addrsig -o libv.s libv.c && " MORVANE_BINARY_DIR
                           "/bin/drob --64 -o libv.o libv.s")
                .status,
            0);
  run_result r = run_shell(dir, vyn + " -shared -soname libv.so --version-script old.map "
                                      "-o old/libv.so libv_old.o");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, vyn + " -shared -soname libv.so --version-script v.map "
                           "--no-undefined-version -o libv.so libv.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The library's own records.
  const elf_image lib = read_image(dir, "libv.so");
  const std::vector<verdef> defs = version_definitions(lib);
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0].flags, 1);  // the base version
  EXPECT_EQ(defs[0].ndx, 1);
  EXPECT_EQ(defs[0].names, std::vector<std::string>{"libv.so"});
  EXPECT_EQ(defs[1].ndx, 2);
  EXPECT_EQ(defs[1].flags, 0);
  EXPECT_EQ(defs[1].names, std::vector<std::string>{"V1"});
  EXPECT_EQ(defs[2].ndx, 3);
  EXPECT_EQ(defs[2].names, (std::vector<std::string>{"V2", "V1"}));
  const std::vector<dyn_entry> dyn = dynamic_entries(lib);
  ASSERT_NE(find_dynamic(dyn, 0x6ffffffd), nullptr);  // DT_VERDEFNUM
  EXPECT_EQ(find_dynamic(dyn, 0x6ffffffd)->value, 3u);
  ASSERT_NE(find_dynamic(dyn, 0x6ffffffc), nullptr);  // DT_VERDEF
  EXPECT_EQ(find_dynamic(dyn, 0x6ffffffc)->value, lib.section(".gnu.version_d")->addr);
  for (const char *local : {"hidden_helper", "old_foo", "new_foo"}) {
    SCOPED_TRACE(local);
    EXPECT_FALSE(has_dynamic_symbol(lib, local));
  }
  EXPECT_EQ(versions_of(lib, "bar"), std::vector<uint16_t>{2});
  EXPECT_EQ(versions_of(lib, "baz"), std::vector<uint16_t>{3});
  EXPECT_EQ(versions_of(lib, "V2"), std::vector<uint16_t>{3});
  std::vector<uint16_t> foo = versions_of(lib, "foo");
  std::sort(foo.begin(), foo.end());
  EXPECT_EQ(foo, (std::vector<uint16_t>{3, 0x8002}));  // foo@@V2, hidden foo@V1

  struct Link {
    const char *name;
    std::string line;
  } const links[] = {
      {"vyn", pie_line("-o prog_vyn prog.c -L. -lv -ldl")},
      {"lld", "clang -fuse-ld=lld -o prog_lld prog.c -L. -lv -ldl"},
      {"vyn old", pie_line("-o old_vyn old.c -Lold -lv")},
      {"lld old", "clang -fuse-ld=lld -o old_lld old.c -Lold -lv"},
  };
  for (const Link &l : links) {
    SCOPED_TRACE(l.name);
    r = run_shell(dir, l.line);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Old programs keep foo@V1 against the new library; new ones get V2.
  struct Run {
    const char *program;
    const char *expected;
  } const runs[] = {{"prog_vyn ./libv.so", "2 10 20 5 1 2 0\n"},
                    {"prog_lld ./libv.so", "2 10 20 5 1 2 0\n"},
                    {"old_vyn", "1 10\n"},
                    {"old_lld", "1 10\n"}};
  for (const Run &run : runs) {
    SCOPED_TRACE(run.program);
    r = run_shell(dir, std::string("LD_LIBRARY_PATH=. ./") + run.program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, run.expected);
  }

  // The program's requirements name the library's versions it uses.
  const elf_image prog = read_image(dir, "prog_vyn");
  uint16_t v1 = 0, v2 = 0;
  for (const vernaux &a : version_requirements(prog)) {
    if (a.file != "libv.so") continue;
    if (a.name == "V1") v1 = a.other;
    if (a.name == "V2") v2 = a.other;
  }
  EXPECT_NE(v1, 0);
  EXPECT_NE(v2, 0);
  EXPECT_EQ(versions_of(prog, "foo"), std::vector<uint16_t>{v2});
  EXPECT_EQ(versions_of(prog, "bar"), std::vector<uint16_t>{v1});
  const elf_image old = read_image(dir, "old_vyn");
  ASSERT_EQ(version_definitions(old).size(), 0u);
  bool old_needs_v1 = false;
  for (const vernaux &a : version_requirements(old))
    old_needs_v1 |= a.file == "libv.so" && a.name == "V1" && versions_of(old, "foo") ==
                                                                   std::vector<uint16_t>{a.other};
  EXPECT_TRUE(old_needs_v1);
}

// A VERSION command in a script given as an input does what the same nodes
// do in a version script.
TEST(VynVersionsE2E, VersionCommandInAScript) {
  ScratchDir dir;
  write_file(dir, "libv_old.c", old_lib_source);
  write_file(dir, "nodes.ld",
             "/* the library's versions */\nVERSION {\n  V1 { global: foo; local: *; };\n}\n");
  write_file(dir, "prog.c", "#include <stdio.h>\nint foo(void);\n"
                            "int main(void) { printf(\"%d\\n\", foo()); return 0; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o libv.o libv_old.c").status, 0);
  run_result r = run_shell(dir, vyn + " -shared -soname libv.so -o libv.so libv.o nodes.ld");
  ASSERT_EQ(r.status, 0) << r.err;
  const elf_image lib = read_image(dir, "libv.so");
  const std::vector<verdef> defs = version_definitions(lib);
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[1].names, std::vector<std::string>{"V1"});
  EXPECT_EQ(versions_of(lib, "foo"), std::vector<uint16_t>{2});
  EXPECT_FALSE(has_dynamic_symbol(lib, "bar"));
  r = run_shell(dir, pie_line("-o prog prog.c -L. -lv"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, "LD_LIBRARY_PATH=. ./prog");
  EXPECT_EQ(r.out, "1\n") << r.err;
}

TEST(VynVersionsE2E, DefaultSymverAndExecutableVersions) {
  ScratchDir dir;
  write_file(dir, "d.c", "int dval(void) { return 7; }\n");
  write_file(dir, "use.c",
             "#include <stdio.h>\nint dval(void);\n"
             "int exe_fn(void);\n"
             "int exe_impl(void) { return 3; }\n"
             "__asm__(\".symver exe_impl,exe_fn@@VEXE\");\n"
             "int main(void) { printf(\"%d %d\\n\", dval(), exe_fn()); return 0; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o d.o d.c").status, 0);
  run_result r =
      run_shell(dir, vyn + " -shared -soname libd.so --default-symver -o libd.so d.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const elf_image lib = read_image(dir, "libd.so");
  const std::vector<verdef> defs = version_definitions(lib);
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].flags, 1);
  EXPECT_EQ(defs[0].names, std::vector<std::string>{"libd.so"});
  EXPECT_EQ(defs[1].ndx, 2);
  EXPECT_EQ(defs[1].names, std::vector<std::string>{"libd.so"});
  EXPECT_EQ(versions_of(lib, "dval"), std::vector<uint16_t>{2});
  EXPECT_EQ(versions_of(lib, "libd.so"), std::vector<uint16_t>{2});

  // An executable that exports a name with a version no script names
  // defines that version itself.
  r = run_shell(dir, pie_line("-rdynamic -o use use.c -L. -ld"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, "LD_LIBRARY_PATH=. ./use");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "7 3\n");
  const elf_image exe = read_image(dir, "use");
  const std::vector<verdef> exe_defs = version_definitions(exe);
  ASSERT_EQ(exe_defs.size(), 2u);
  EXPECT_EQ(exe_defs[1].names, std::vector<std::string>{"VEXE"});
  EXPECT_EQ(versions_of(exe, "exe_fn"), std::vector<uint16_t>{exe_defs[1].ndx});
  bool needs_libd = false;
  for (const vernaux &a : version_requirements(exe))
    needs_libd |= a.file == "libd.so" && a.name == "libd.so" &&
                  versions_of(exe, "dval") == std::vector<uint16_t>{a.other};
  EXPECT_TRUE(needs_libd);
  // Needed versions are numbered after the program's own definitions.
  for (const vernaux &a : version_requirements(exe)) EXPECT_GT(a.other, exe_defs.size()) << a.name;
}

// Without a soname the base version (and --default-symver's version) is
// named after the output as it was given, not after the file the link
// writes until it is complete: the same in every link, and in every
// directory.
TEST(VynVersionsE2E, BaseVersionWithoutASonameNamedAfterTheOutput) {
  ScratchDir dir;
  write_file(dir, "libv_old.c", old_lib_source);
  write_file(dir, "v1.map", "V1 { global: foo; local: *; };\n");
  ASSERT_EQ(run_shell(dir, "mkdir out && clang -c -fPIC -O1 -o libv.o libv_old.c").status, 0);
  const struct {
    const char *name;
    const char *options;
    std::vector<std::vector<std::string>> names;  // of each definition
  } cases[] = {
      {"version script", "--version-script v1.map", {{"libnameless.so"}, {"V1"}}},
      {"default version", "--default-symver", {{"libnameless.so"}, {"libnameless.so"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string first;
    for (const char *output : {"libnameless.so", "out/libnameless.so", "libnameless.so"}) {
      SCOPED_TRACE(output);
      const run_result r = run_shell(
          dir, vyn + " -shared " + c.options + " -o " + output + " libv.o");
      ASSERT_EQ(r.status, 0) << r.err;
      const elf_image lib = read_image(dir, output);
      const std::vector<verdef> defs = version_definitions(lib);
      ASSERT_EQ(defs.size(), c.names.size());
      EXPECT_EQ(defs[0].flags, 1);
      for (std::size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(defs[i].names, c.names[i]) << i;
      // The whole library, its build of the same inputs to the same name.
      const std::string bytes = read_file(dir.file(output));
      if (first.empty())
        first = bytes;
      else if (std::string(output) == "libnameless.so")
        EXPECT_TRUE(bytes == first) << "two links of the same line differ";
    }
  }
}

TEST(VynVersionsE2E, VersionExportsSection) {
  ScratchDir dir;
  // The last name of .exports has no NUL of its own.
  write_file(dir, "e.c",
             "int exp_a(void) { return 1; }\n"
             "int exp_b(void) { return 2; }\n"
             "int not_listed(void) { return 3; }\n"
             "__asm__(\".section .exports,\\\"\\\",@progbits\\n.ascii \\\"exp_a\\\\0exp_b\\\"\\n"
             ".text\");\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o e.o e.c").status, 0);
  const run_result r =
      run_shell(dir, vyn + " -shared --version-exports-section VEXP -o libe.so e.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const elf_image lib = read_image(dir, "libe.so");
  const std::vector<verdef> defs = version_definitions(lib);
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[1].names, std::vector<std::string>{"VEXP"});
  EXPECT_EQ(versions_of(lib, "exp_a"), std::vector<uint16_t>{2});
  EXPECT_EQ(versions_of(lib, "exp_b"), std::vector<uint16_t>{2});
  EXPECT_FALSE(has_dynamic_symbol(lib, "not_listed"));
  EXPECT_EQ(lib.section(".exports"), nullptr);
}

TEST(VynVersionsE2E, DynamicListAndExcludeLibs) {
  ScratchDir dir;
  write_file(dir, "main.c",
             "#include <dlfcn.h>\n#include <stdio.h>\n"
             "int listed_fn(void) { return 1; }\n"
             "int unlisted_fn(void) { return 2; }\n"
             "int listed_data = 5;\n"
             "int main(void) {\n"
             "  void *self = dlopen(0, RTLD_NOW);\n"
             "  printf(\"%d %d %d\\n\", dlsym(self, \"listed_fn\") != 0,\n"
             "         dlsym(self, \"unlisted_fn\") != 0, dlsym(self, \"listed_data\") != 0);\n"
             "  return unlisted_fn() - 2;\n}\n");
  write_file(dir, "list", "{\n  listed_*;\n};\n");
  write_file(dir, "x.c", "int x_fn(void) { return 4; }\n");
  write_file(dir, "y.c", "int x_fn(void);\nint y_fn(void) { return x_fn(); }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o x.o x.c && clang -c -fPIC -O1 -o y.o y.c && "
                           "llvm-ar rc libx.a x.o")
                .status,
            0);
  run_result r = run_shell(dir, pie_line("-Wl,--dynamic-list=list -o main main.c -ldl"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, "./main");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 0 1\n");
  const elf_image exe = read_image(dir, "main");
  EXPECT_TRUE(has_dynamic_symbol(exe, "listed_fn"));
  EXPECT_FALSE(has_dynamic_symbol(exe, "unlisted_fn"));

  struct Case {
    const char *name;
    const char *option;
    bool exported;
  } const cases[] = {
      {"no exclusion", "", true},
      {"by name", "--exclude-libs=libx.a", false},
      {"without .a", "--exclude-libs=other,libx", false},
      {"ALL", "--exclude-libs ALL", false},
      {"another library", "--exclude-libs=liby.a", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    r = run_shell(dir, vyn + " -shared " + c.option + " -o liby.so y.o libx.a");
    ASSERT_EQ(r.status, 0) << r.err;
    const elf_image lib = read_image(dir, "liby.so");
    EXPECT_TRUE(has_dynamic_symbol(lib, "y_fn"));
    EXPECT_EQ(has_dynamic_symbol(lib, "x_fn"), c.exported);
  }
}

TEST(VynVersionsE2E, BadVersionsStopTheLink) {
  ScratchDir dir;
  write_file(dir, "a.c",
             "int bar(void) { return 1; }\n"
             "int foo_impl(void) { return 2; }\n"
             "__asm__(\".symver foo_impl,foo@@VX\");\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o a.o a.c").status, 0);
  struct Case {
    const char *name;
    const char *script;
    const char *option;
    const char *message;  // "" for a good link
  } const cases[] = {
      {"undefined version", "VX { foo; };\nV1 { bar; nothing_here; };\n",
       "--version-script=s.map --no-undefined-version", "nothing_here: undefined version: V1"},
      {"undefined versions allowed", "VX { foo; };\nV1 { bar; nothing_here; };\n",
       "--version-script=s.map", ""},
      {"version node not found", "V1 { bar; };\n", "--version-script=s.map",
       "vyn: out.so: version node not found for symbol foo@@VX\n"},
      {"version script syntax", "VX { foo; };\nV1 { bar }\n", "--version-script=s.map",
       "s.map:2: syntax error in VERSION script"},
      {"dynamic list syntax", "{ bar\n};\n", "--dynamic-list=s.map",
       "s.map:2: syntax error in dynamic list"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir, "s.map", c.script);
    run_shell(dir, "rm -f out.so");
    const run_result r = run_shell(dir, vyn + " -shared " + c.option + " -o out.so a.o");
    if (c.message[0] == '\0') {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(contains(r.err, "internal error")) << r.err;
    EXPECT_NE(run_shell(dir, "test -e out.so").status, 0);
  }
}

// What each export option puts into a program's dynamic table, seen by the
// loader through dlsym: everything, the data objects, the C++ allocation
// functions, the C++ type information, a list's names and their unions.
// The C++ names are given to C definitions so that no C++ library takes
// part.
TEST(VynVersionsE2E, ExportOptionsOfAProgram) {
  ScratchDir dir;
  write_file(dir, "ex.c", R"(#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
int plain_fn(void) { return 1; }
int plain_data = 2;
void *new_op(unsigned long n) __asm__("_Znwm");
void *new_op(unsigned long n) { return malloc(n); }
const char type_name[] __asm__("_ZTS3Foo") = "3Foo";
const void *const type_info[2] __asm__("_ZTI3Foo") = {0, type_name};
int main(void) {
  void *self = dlopen(0, RTLD_NOW);
  const char *const names[] = {"plain_fn", "plain_data", "_Znwm", "_ZTI3Foo", "_ZTS3Foo", "main"};
  for (int i = 0; i < 6; ++i) printf("%d", dlsym(self, names[i]) != 0);
  printf("\n");
  return plain_fn() + plain_data + (new_op(1) == 0) + (type_info[1] == 0) - 3;
}
)");
  write_file(dir, "list", "{ plain_fn; };\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIE -O1 -o ex.o ex.c").status, 0);
  struct Case {
    const char *options;
    const char *seen;  // plain_fn, plain_data, _Znwm, _ZTI3Foo, _ZTS3Foo, main
  } const cases[] = {
      {"", "000000"},
      {"-Wl,--export-dynamic", "111111"},
      {"-Wl,--dynamic-list-data", "010110"},
      {"-Wl,--dynamic-list-cpp-new", "001000"},
      {"-Wl,--dynamic-list-cpp-typeinfo", "000110"},
      {"-Wl,--dynamic-list=list", "100000"},
      {"-Wl,--dynamic-list=list,--dynamic-list-data", "110110"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    run_result r = run_shell(dir, pie_line(std::string(c.options) + " -o ex ex.o -ldl"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(dir, "timeout 20 ./ex");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.seen) + "\n");
    const elf_image exe = read_image(dir, "ex");
    EXPECT_EQ(has_dynamic_symbol(exe, "plain_fn"), c.seen[0] == '1');
    EXPECT_EQ(has_dynamic_symbol(exe, "_Znwm"), c.seen[2] == '1');
  }
}

// A definition named foo@@V1 whose plain name only a local pattern of V1
// matches is kept out of the dynamic table, unless every symbol is
// exported; names no pattern matches keep the base version.
TEST(VynVersionsE2E, VersionedNameInALocalPatternOfItsNode) {
  ScratchDir dir;
  write_file(dir, "hv.c", "int impl(void) { return 1; }\n__asm__(\".symver impl,foo@@V1\");\n"
                          "int bar(void) { return 2; }\n");
  write_file(dir, "hv.map", "V1 { global: bar; local: foo; };\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o hv.o hv.c").status, 0);
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "--export-dynamic" : "default");
    const run_result r = run_shell(dir, vyn + " -shared " + (all ? "--export-dynamic " : "") +
                                            "--version-script hv.map -o libhv.so hv.o");
    ASSERT_EQ(r.status, 0) << r.err;
    const elf_image lib = read_image(dir, "libhv.so");
    EXPECT_EQ(has_dynamic_symbol(lib, "foo"), all);
    if (all) EXPECT_EQ(versions_of(lib, "foo"), std::vector<uint16_t>{2});
    EXPECT_EQ(versions_of(lib, "bar"), std::vector<uint16_t>{2});
    EXPECT_EQ(versions_of(lib, "impl"), std::vector<uint16_t>{1});
  }
}

// A library that another library needs refers to foo without a version;
// a library of the link defines only a hidden foo@V1. The loader binds an
// unversioned reference to the base or the first version, so the link
// takes the reference as satisfied and the program runs; a hidden later
// version does not do, nor does no definition at all.
TEST(VynVersionsE2E, AnUnversionedReferenceOfANeededLibrary) {
  ScratchDir dir;
  write_file(dir, "b1.c", "int foo_v1(void) { return 5; }\n__asm__(\".symver foo_v1,foo@V1\");\n");
  write_file(dir, "b1.map", "V1 { global: foo; local: *; };\n");
  write_file(dir, "b2.c", "int foo_v2(void) { return 5; }\n__asm__(\".symver foo_v2,foo@V2\");\n"
                          "int other(void) { return 1; }\n");
  write_file(dir, "b2.map", "V1 { global: other; local: *; };\nV2 { global: foo; } V1;\n");
  write_file(dir, "x.c", "int foo(void);\nint x_fn(void) { return foo() + 1; }\n");
  write_file(dir, "a.c", "int x_fn(void);\nint a_fn(void) { return x_fn() + 1; }\n");
  write_file(dir, "m.c", "#include <stdio.h>\nint a_fn(void);\n"
                         "int main(void) { printf(\"%d\\n\", a_fn()); return 0; }\n");
  const std::string drob = MORVANE_BINARY_DIR "/bin/drob --64";
  ASSERT_EQ(run_shell(dir, "mkdir first later && for n in 1 2; do clang -S -fPIC -O1 -fno-addrsig "
                           "-o b$n.s b$n.c && " + drob + " -o b$n.o b$n.s || exit 1; done && "
                           "clang -c -fPIC -O1 -o x.o x.c && clang -c -fPIC -O1 -o a.o a.c && "
                           "clang -c -fPIE -O1 -o m.o m.c && " +
                           vyn + " -shared -soname libb.so --version-script b1.map -o first/libb.so b1.o && " +
                           vyn + " -shared -soname libb.so --version-script b2.map -o later/libb.so b2.o && " +
                           vyn + " -shared -soname libx.so -o libx.so x.o && " +
                           vyn + " -shared -soname liba.so -o liba.so a.o ./libx.so")
                .status,
            0);
  struct Case {
    const char *name;
    const char *libb;  // "" for none
    bool links;
  } const cases[] = {
      {"hidden first version", "first/libb.so", true},
      {"hidden later version", "later/libb.so", false},
      {"no definition", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    run_shell(dir, "rm -f prog");
    const run_result r =
        run_shell(dir, pie_line(std::string("-o prog m.o ./liba.so ") + c.libb + " -Wl,-rpath-link,."));
    if (!c.links) {
      EXPECT_NE(r.status, 0);
      EXPECT_TRUE(contains(r.err, "./libx.so: undefined reference to `foo'")) << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result ran = run_shell(dir, "LD_LIBRARY_PATH=.:first timeout 20 ./prog");
    EXPECT_EQ(ran.out, "7\n") << ran.err;
  }
}

// A library's default version stands for the plain name and for the name
// with a non-default version; a program reaches it by the plain name, by a
// name with another version, and through --wrap of the plain name.
TEST(VynVersionsE2E, DefaultVersionAliasesOfALibrary) {
  ScratchDir dir;
  write_file(dir, "w.c", "int old_foo(void) { return 1; }\nint new_foo(void) { return 2; }\n"
                         "__asm__(\".symver old_foo,foo@V1\");\n"
                         "__asm__(\".symver new_foo,foo@@V2\");\n"
                         "int bar(void) { return 10; }\n");
  write_file(dir, "w.map", "V1 { global: foo; local: *; };\nV2 { global: foo; bar; } V1;\n");
  write_file(dir, "m.c", "#include <stdio.h>\nint foo(void);\nint bar(void);\n"
                         "int foo_old(void);\n__asm__(\".symver foo_old,foo@V1\");\n"
                         "int main(void) { printf(\"%d %d %d\\n\", foo(), foo_old(), bar()); "
                         "return 0; }\n");
  write_file(dir, "wrap.c", "int __real_foo(void);\n"
                            "int __wrap_foo(void) { return 100 + __real_foo(); }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o w.o w.c && clang -c -fPIE -O1 -o m.o m.c && "
                           "clang -c -fPIE -O1 -o wrap.o wrap.c && " +
                               vyn + " -shared -soname libw.so --version-script w.map -o libw.so w.o")
                .status,
            0);
  struct Case {
    const char *name, *args, *out;
  } const cases[] = {
      {"plain", "", "2 1 10\n"},
      {"collected, bound now", "-Wl,--gc-sections -Wl,-z,now", "2 1 10\n"},
      {"wrapped", "wrap.o -Wl,--wrap=foo", "102 1 10\n"},
      {"wrapped, exported", "wrap.o -Wl,--wrap=foo -rdynamic", "102 1 10\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_shell(dir, pie_line(std::string("-o prog m.o ./libw.so ") + c.args));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./prog");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
