// Shared libraries made and used by vyn: the hash tables of each
// --hash-style walked by a lookup written here and by the host's loader
// through dlopen/dlsym, DT_NEEDED with sonames and --as-needed, the search
// for the libraries that shared libraries need (-rpath-link, a sysroot's
// loader configuration with includes) and its warnings, and damaged
// shared libraries that get one message and no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "dyn_reader.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";
const std::string vyn = "timeout 120 " + vyn_program + " -m elf_x86_64";

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

void write_file(const ScratchDir &dir, const std::string &name, const std::string &text) {
  std::ofstream out(dir.file(name));
  out << text;
}

elf_image read_image(const ScratchDir &dir, const std::string &name) {
  return read_elf(read_file(dir.file(name)));
}

// The compiler's own line for a PIE with vyn as its linker.
std::string pie_line(const std::string &args) {
  return "clang -fuse-ld=lld --ld-path=" + vyn_program + " " + args;
}

// The format's two hash functions, written from the format.
uint32_t sysv_hash(const std::string &name) {
  uint32_t h = 0;
  for (unsigned char c : name) {
    h = (h << 4) + c;
    const uint32_t g = h & 0xf0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

uint32_t gnu_hash(const std::string &name) {
  uint32_t h = 5381;
  for (unsigned char c : name) h = h * 33 + c;
  return h;
}

// The dynamic index that `.hash` finds for `name`, or -1.
long sysv_lookup(const elf_image &img, const std::vector<std::string> &names,
                 const std::string &name) {
  const elf_section *const s = img.section(".hash");
  if (s == nullptr) return -2;
  const uint32_t nbucket = elf_get<uint32_t>(img.bytes, s->offset);
  const uint32_t nchain = elf_get<uint32_t>(img.bytes, s->offset + 4);
  if (nbucket == 0 || nchain != names.size()) return -3;
  uint32_t i = elf_get<uint32_t>(img.bytes, s->offset + 8 + (sysv_hash(name) % nbucket) * 4);
  for (std::size_t steps = 0; i != 0 && steps <= nchain; ++steps) {
    if (i >= nchain) return -4;
    if (names[i] == name) return i;
    i = elf_get<uint32_t>(img.bytes, s->offset + 8 + (nbucket + i) * 4);
  }
  return -1;
}

// The dynamic index that `.gnu.hash` finds for `name` (Bloom filter
// first), or -1.
long gnu_lookup(const elf_image &img, const std::vector<std::string> &names,
                const std::string &name) {
  const elf_section *const s = img.section(".gnu.hash");
  if (s == nullptr) return -2;
  const uint64_t o = s->offset;
  const uint32_t nbucket = elf_get<uint32_t>(img.bytes, o), symoffset = elf_get<uint32_t>(img.bytes, o + 4),
                 bloom_size = elf_get<uint32_t>(img.bytes, o + 8),
                 shift2 = elf_get<uint32_t>(img.bytes, o + 12);
  if (nbucket == 0 || bloom_size == 0) return -3;
  const uint32_t h = gnu_hash(name);
  const uint64_t word = elf_get<uint64_t>(img.bytes, o + 16 + ((h / 64) % bloom_size) * 8);
  if (((word >> (h % 64)) & (word >> ((h >> shift2) % 64)) & 1) == 0) return -1;
  const uint64_t buckets = o + 16 + uint64_t{bloom_size} * 8;
  const uint64_t chains = buckets + uint64_t{nbucket} * 4;
  uint32_t i = elf_get<uint32_t>(img.bytes, buckets + (h % nbucket) * 4);
  if (i == 0) return -1;
  for (; i < names.size(); ++i) {
    const uint32_t c = elf_get<uint32_t>(img.bytes, chains + (i - symoffset) * 4);
    if ((c | 1) == (h | 1) && names[i] == name) return i;
    if ((c & 1) != 0) break;
  }
  return -1;
}

constexpr char lib_source[] = R"(int counter = 3;
int table[4] = {1, 2, 3, 4};
int add(int a, int b) { return a + b + counter; }
int sum(void) { int s = 0; for (int i = 0; i < 4; ++i) s += table[i]; return s; }
const char *name(void) { return "vyn"; }
)";

constexpr char dlopen_source[] = R"(#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char **argv) {
  void *h = dlopen(argv[1], RTLD_NOW);
  if (!h) { printf("dlopen: %s\n", dlerror()); return 1; }
  int (*add)(int, int) = (int (*)(int, int))dlsym(h, "add");
  int (*sum)(void) = (int (*)(void))dlsym(h, "sum");
  const char *(*name)(void) = (const char *(*)(void))dlsym(h, "name");
  int *counter = (int *)dlsym(h, "counter");
  if (!add || !sum || !name || !counter) { printf("dlsym: %s\n", dlerror()); return 1; }
  *counter = 10;
  printf("%d %d %s\n", add(1, 2), sum(), name());
  return dlclose(h);
}
)";

TEST(VynShared, EachHashStyleFindsEverySymbol) {
  ScratchDir dir;
  write_file(dir, "lib.c", lib_source);
  write_file(dir, "dl.c", dlopen_source);
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o lib.o lib.c").status, 0);
  ASSERT_EQ(run_shell(dir, "clang -fuse-ld=lld -o dl dl.c").status, 0);
  struct Case {
    const char *style;
    bool sysv, gnu;
  } const cases[] = {{"sysv", true, false}, {"gnu", false, true}, {"both", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style);
    const std::string out = std::string("lib-") + c.style + ".so";
    const run_result linked =
        run_shell(dir, vyn + " -shared --hash-style=" + c.style + " -o " + out + " lib.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const elf_image img = read_image(dir, out);
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.section(".hash") != nullptr, c.sysv);
    EXPECT_EQ(img.section(".gnu.hash") != nullptr, c.gnu);
    EXPECT_EQ(find_dynamic(dynamic_entries(img), 4) != nullptr, c.sysv);            // DT_HASH
    EXPECT_EQ(find_dynamic(dynamic_entries(img), 0x6ffffef5) != nullptr, c.gnu);   // DT_GNU_HASH
    const std::vector<std::string> names = dynamic_symbol_names(img);
    for (const char *sym : {"counter", "table", "add", "sum", "name"}) {
      SCOPED_TRACE(sym);
      long at = -1;
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == sym) at = static_cast<long>(i);
      ASSERT_GT(at, 0);
      if (c.sysv) EXPECT_EQ(sysv_lookup(img, names, sym), at);
      if (c.gnu) EXPECT_EQ(gnu_lookup(img, names, sym), at);
    }
    if (c.gnu) EXPECT_EQ(gnu_lookup(img, names, "absent_symbol"), -1);
    if (c.sysv) EXPECT_EQ(sysv_lookup(img, names, "absent_symbol"), -1);
    const run_result ran = run_shell(dir, "timeout 20 ./dl ./" + out);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "13 10 vyn\n");
  }
}

// The DT_NEEDED strings of an output, in order.
std::vector<std::string> needed_of(const elf_image &img) {
  std::vector<std::string> out;
  const elf_section *const dynstr = img.section(".dynstr");
  if (dynstr == nullptr) return out;
  for (const dyn_entry &e : dynamic_entries(img))
    if (e.tag == 1) out.push_back(std::string(img.bytes.c_str() + dynstr->offset + e.value));
  return out;
}

TEST(VynShared, NeededNamesAndAsNeeded) {
  ScratchDir dir;
  write_file(dir, "a.c", "int a_value(void) { return 40; }\n");
  write_file(dir, "b.c", "int b_value(void) { return 2; }\n");
  write_file(dir, "uses_a.c",
             "#include <stdio.h>\nint a_value(void);\n"
             "int main(void) { printf(\"%d\\n\", a_value() + 2); return 0; }\n");
  write_file(dir, "uses_ab.c",
             "#include <stdio.h>\nint a_value(void); int b_value(void);\n"
             "int main(void) { printf(\"%d\\n\", a_value() + b_value()); return 0; }\n");
  for (const char *n : {"a", "b"})
    ASSERT_EQ(run_shell(dir, std::string("clang -c -fPIC -O1 -o ") + n + ".o " + n + ".c").status,
              0);
  for (const char *n : {"uses_a", "uses_ab"})
    ASSERT_EQ(run_shell(dir, std::string("clang -c -fPIE -O1 -o ") + n + ".o " + n + ".c").status,
              0);
  // liba without a soname: recorded by its base name; libb by its soname.
  ASSERT_EQ(run_shell(dir, vyn + " -shared -o liba.so a.o").status, 0);
  ASSERT_EQ(run_shell(dir, vyn + " -shared -soname libb.so.1 -o libb.so b.o").status, 0);
  ASSERT_EQ(run_shell(dir, "ln -s libb.so libb.so.1").status, 0);

  struct Case {
    const char *object;
    const char *libs;
    std::vector<std::string> needed;  // the test's own libraries among DT_NEEDED
    const char *output;
  } const cases[] = {
      {"uses_a.o", "-L. -la -lb", {"liba.so", "libb.so.1"}, "42\n"},
      {"uses_a.o", "-L. -Wl,--as-needed -la -lb -Wl,--no-as-needed", {"liba.so"}, "42\n"},
      {"uses_ab.o", "-L. -Wl,--as-needed -la -lb -Wl,--no-as-needed", {"liba.so", "libb.so.1"},
       "42\n"},
      {"uses_a.o", "-L. -l:liba.so", {"liba.so"}, "42\n"},
      // The sweep walks the table in memory order after libb's roll-back.
      {"uses_a.o", "-Wl,--gc-sections -L. -Wl,--as-needed -la -lb -Wl,--no-as-needed",
       {"liba.so"}, "42\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.object) + " " + c.libs);
    const run_result linked =
        run_shell(dir, pie_line(std::string("-o prog ") + c.object + " " + c.libs));
    ASSERT_EQ(linked.status, 0) << linked.err;
    std::vector<std::string> ours;
    for (const std::string &n : needed_of(read_image(dir, "prog")))
      if (n.rfind("lib", 0) == 0 && (n.rfind("liba", 0) == 0 || n.rfind("libb", 0) == 0))
        ours.push_back(n);
    EXPECT_EQ(ours, c.needed);
    const run_result ran = run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./prog");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, c.output);
  }
}

// An as-needed library with few symbols against a program with many: what
// its symbols changed in the program's entries (a reference to a program
// function, a definition of a weakly referenced variable) is undone when
// it is not needed, so the output is the one linked without it; when it is
// needed it stays.
TEST(VynShared, AsNeededLibraryOfFewSymbolsRollsBackOrStays) {
  ScratchDir dir;
  std::string program = "#include <stdio.h>\n";
  for (int i = 0; i < 400; ++i)
    program += "int f" + std::to_string(i) + "(int x) { return x + " + std::to_string(i) + "; }\n";
  program +=
      "extern int lib_data __attribute__((weak));\nint x_uses(int);\n"
      "int prog_fn(int x) { return x * 3; }\n"
      "int main(void) {\n#ifdef CALL_LIB\n  printf(\"%d\\n\", x_uses(f7(1)));\n#else\n"
      "  printf(\"%d %d\\n\", &lib_data != 0, prog_fn(f7(1)));\n#endif\n  return 0;\n}\n";
  write_file(dir, "prog.c", program);
  write_file(dir, "x.c",
             "int prog_fn(int);\nint lib_data = 5;\n"
             "int x_uses(int v) { return prog_fn(v) + lib_data; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o x.o x.c && "
                           "clang -c -fPIE -O1 -o alone.o prog.c && "
                           "clang -c -fPIE -O1 -DCALL_LIB -o calls.o prog.c")
                .status,
            0);
  ASSERT_EQ(run_shell(dir, vyn + " -shared -o libx.so x.o").status, 0);
  const std::string as_needed = " -L. -Wl,--as-needed -lx -Wl,--no-as-needed";
  ASSERT_EQ(run_shell(dir, pie_line("-o without alone.o")).status, 0);
  const run_result unneeded = run_shell(dir, pie_line("-o unneeded alone.o" + as_needed));
  ASSERT_EQ(unneeded.status, 0) << unneeded.err;
  EXPECT_EQ(read_file(dir.file("unneeded")), read_file(dir.file("without")));
  EXPECT_EQ(run_shell(dir, "timeout 20 ./unneeded").out, "0 24\n");
  // Garbage collection walks the table in memory order after the roll-back.
  ASSERT_EQ(run_shell(dir, pie_line("-Wl,--gc-sections -o without-gc alone.o")).status, 0);
  const run_result swept =
      run_shell(dir, pie_line("-Wl,--gc-sections -o unneeded-gc alone.o" + as_needed));
  ASSERT_EQ(swept.status, 0) << swept.err;
  EXPECT_EQ(read_file(dir.file("unneeded-gc")), read_file(dir.file("without-gc")));
  EXPECT_EQ(run_shell(dir, "timeout 20 ./unneeded-gc").out, "0 24\n");

  const run_result needed = run_shell(dir, pie_line("-o needed calls.o" + as_needed));
  ASSERT_EQ(needed.status, 0) << needed.err;
  const std::vector<std::string> libs = needed_of(read_image(dir, "needed"));
  EXPECT_NE(std::find(libs.begin(), libs.end(), "libx.so"), libs.end());
  EXPECT_EQ(run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./needed").out, "29\n");
}

TEST(VynShared, NeededLibrariesAreSearchedFor) {
  ScratchDir dir;
  write_file(dir, "inner.c", "int inner_value = 7;\nint inner(void) { return inner_value; }\n");
  write_file(dir, "outer.c", "int inner(void);\nint outer(void) { return inner() * 6; }\n");
  write_file(dir, "main.c",
             "#include <stdio.h>\nint outer(void);\n"
             "int main(void) { printf(\"%d\\n\", outer()); return 0; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o inner.o inner.c && "
                           "clang -c -fPIC -O1 -o outer.o outer.c && "
                           "clang -c -fPIE -O1 -o main.o main.c")
                .status,
            0);
  ASSERT_EQ(run_shell(dir, "mkdir -p hidden root/etc/ld.so.conf.d root/libs && " + vyn +
                               " -shared -o hidden/libinner.so inner.o && cp hidden/libinner.so "
                               "root/libs/ && " +
                               vyn + " -shared -o libouter.so outer.o -Lhidden -linner")
                .status,
            0);
  // The loader configuration of the sysroot: comments, blank and all-slash
  // lines, an include that includes itself, and the directory inside.
  write_file(dir, "root/etc/ld.so.conf", "# test\n\n   \n///\ninclude ld.so.conf.d/*.conf\n");
  write_file(dir, "root/etc/ld.so.conf.d/a.conf",
             "include /etc/ld.so.conf.d/*.conf\n/libs/  # inside the sysroot\n");

  const std::string not_found =
      "libinner.so, needed by ./libouter.so, not found (try using -rpath or -rpath-link)";
  // Not found: the warning, then the library's reference is undefined.
  const run_result missing = run_shell(dir, pie_line("-o prog main.o ./libouter.so"));
  EXPECT_NE(missing.status, 0);
  EXPECT_TRUE(contains(missing.err, not_found)) << missing.err;
  EXPECT_TRUE(contains(missing.err, "./libouter.so: undefined reference to `inner'"))
      << missing.err;

  for (const char *flags :
       {"-Wl,-rpath-link,hidden", "-Wl,-rpath-link,nowhere:hidden", "-Wl,--sysroot=root"}) {
    SCOPED_TRACE(flags);
    const run_result linked =
        run_shell(dir, pie_line(std::string("-o prog main.o ./libouter.so ") + flags));
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_FALSE(contains(linked.err, "not found")) << linked.err;
    const run_result ran = run_shell(dir, "LD_LIBRARY_PATH=.:hidden timeout 20 ./prog");
    EXPECT_EQ(ran.out, "42\n") << ran.err;
  }
}

TEST(VynShared, AnotherVersionOfALibraryMayConflict) {
  ScratchDir dir;
  write_file(dir, "foo.c", "int foo(void) { return 1; }\n");
  write_file(dir, "user.c", "int foo(void);\nint user(void) { return foo(); }\n");
  write_file(dir, "main.c", "int user(void);\nint main(void) { return user() - 1; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o foo.o foo.c && clang -c -fPIC -O1 -o user.o "
                           "user.c && clang -c -fPIE -O1 -o main.o main.c && mkdir v2 && " +
                           vyn + " -shared -soname libfoo.so.1 -o libfoo.so.1 foo.o && " + vyn +
                           " -shared -soname libfoo.so.2 -o v2/libfoo.so.2 foo.o && " + vyn +
                           " -shared -o libuser.so user.o v2/libfoo.so.2")
                .status,
            0);
  const run_result linked = run_shell(
      dir, pie_line("-o prog main.o ./libuser.so ./libfoo.so.1 -Wl,-rpath-link,v2"));
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(contains(linked.err, "libfoo.so.2, needed by ./libuser.so, may conflict with "
                                   "libfoo.so.1"))
      << linked.err;
}

// The string of a `.dynamic` entry, or "(none)".
std::string dynamic_string(const elf_image &img, int64_t tag) {
  const std::vector<dyn_entry> entries = dynamic_entries(img);
  const dyn_entry *const e = find_dynamic(entries, tag);
  const elf_section *const dynstr = img.section(".dynstr");
  if (e == nullptr || dynstr == nullptr) return "(none)";
  return std::string(img.bytes.c_str() + dynstr->offset + e->value);
}

TEST(VynShared, RunPathsFromTheEnvironmentLoseEmptyElements) {
  ScratchDir dir;
  write_file(dir, "lib.c", lib_source);
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o lib.o lib.c").status, 0);
  struct Case {
    const char *env, *flags;
    int64_t tag;
    const char *expected;
  } const cases[] = {
      {"/x::/y:", "", 15, "/x:/y"},                         // DT_RPATH
      {":/only", "--enable-new-dtags", 29, "/only"},        // DT_RUNPATH
      {"::", "", 15, "(none)"},
      {"/env", "-rpath /given::", 15, "/given::"},          // the option as written
      {"/env", "-rpath /a -R /b -rpath /a", 15, "/a:/b"},   // each element once
      {"/env", "-rpath-link /l1 -rpath-link /l2", 15, "/env"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.env);
    const run_result linked = run_shell(dir, std::string("LD_RUN_PATH='") + c.env + "' " + vyn +
                                                 " -shared " + c.flags + " -o out.so lib.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(dynamic_string(read_image(dir, "out.so"), c.tag), c.expected);
  }
}

// A library linked with --audit carries DT_AUDIT; a link that uses it gets
// each of those names once in its DT_DEPAUDIT, after its own -P names.
TEST(VynShared, AuditLibrariesOfLinkedLibrariesAuditTheDependencies) {
  ScratchDir dir;
  write_file(dir, "lib.c", lib_source);
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o lib.o lib.c").status, 0);
  constexpr int64_t DT_AUDIT = 0x6ffffefc, DT_DEPAUDIT = 0x6ffffefb;
  const run_result audited = run_shell(
      dir, vyn + " -shared --audit a1.so --audit a2.so -soname libaud.so -o libaud.so lib.o");
  ASSERT_EQ(audited.status, 0) << audited.err;
  EXPECT_EQ(dynamic_string(read_image(dir, "libaud.so"), DT_AUDIT), "a1.so:a2.so");
  struct Case {
    const char *flags, *expected;
  } const cases[] = {
      {"", "a1.so:a2.so"},
      {"-P own.so", "own.so:a1.so:a2.so"},
      {"--depaudit a2.so", "a2.so:a1.so"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    const run_result linked =
        run_shell(dir, vyn + " -shared " + c.flags + " -o out.so lib.o ./libaud.so");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(dynamic_string(read_image(dir, "out.so"), DT_DEPAUDIT), c.expected);
  }
}

// The version requirements of an output, read from `.gnu.version_r`.
struct verneed {
  std::string file;
  std::vector<std::pair<std::string, uint16_t>> versions;  // name, index
};

std::vector<verneed> version_requirements(const elf_image &img) {
  std::vector<verneed> out;
  const elf_section *const s = img.section(".gnu.version_r");
  const elf_section *const dynstr = img.section(".dynstr");
  if (s == nullptr || dynstr == nullptr) return out;
  auto str = [&](uint32_t off) { return std::string(img.bytes.c_str() + dynstr->offset + off); };
  for (uint64_t at = s->offset; at + 16 <= s->offset + s->size;) {
    verneed v;
    const uint16_t cnt = elf_get<uint16_t>(img.bytes, at + 2);
    v.file = str(elf_get<uint32_t>(img.bytes, at + 4));
    uint64_t aux = at + elf_get<uint32_t>(img.bytes, at + 8);
    for (uint16_t i = 0; i < cnt && aux + 16 <= s->offset + s->size; ++i) {
      v.versions.emplace_back(str(elf_get<uint32_t>(img.bytes, aux + 8)),
                              elf_get<uint16_t>(img.bytes, aux + 6));
      const uint32_t next = elf_get<uint32_t>(img.bytes, aux + 12);
      if (next == 0) break;
      aux += next;
    }
    out.push_back(v);
    const uint32_t next = elf_get<uint32_t>(img.bytes, at + 12);
    if (next == 0) break;
    at += next;
  }
  return out;
}

TEST(VynShared, VersionRequirementsOfAProgram) {
  ScratchDir dir;
  write_file(dir, "main.c",
             "#include <stdio.h>\n#include <string.h>\n"
             "int main(int argc, char **argv) { char b[16]; memcpy(b, \"ok\", 3);\n"
             "  printf(\"%s %zu\\n\", b, strlen(argv[0]) > 0 ? (size_t)argc : 0); return 0; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIE -O1 -fno-builtin -o main.o main.c").status, 0);
  const run_result linked = run_shell(dir, pie_line("-o prog main.o"));
  ASSERT_EQ(linked.status, 0) << linked.err;
  const run_result ran = run_shell(dir, "timeout 20 ./prog");
  EXPECT_EQ(ran.out, "ok 1\n") << ran.err;

  const elf_image img = read_image(dir, "prog");
  const std::vector<verneed> needs = version_requirements(img);
  const verneed *libc = nullptr;
  for (const verneed &v : needs)
    if (v.file == "libc.so.6") libc = &v;
  ASSERT_NE(libc, nullptr);
  // One record per version, indexes distinct and from 2 on.
  std::vector<uint16_t> seen;
  for (const auto &[name, index] : libc->versions) {
    EXPECT_EQ(name.rfind("GLIBC_", 0), 0u) << name;
    EXPECT_GE(index, 2u);
    for (uint16_t other : seen) EXPECT_NE(other, index);
    seen.push_back(index);
  }
  const std::vector<dyn_entry> dyn = dynamic_entries(img);
  ASSERT_NE(find_dynamic(dyn, 0x6fffffff), nullptr);  // DT_VERNEEDNUM
  EXPECT_EQ(find_dynamic(dyn, 0x6fffffff)->value, needs.size());
  EXPECT_NE(find_dynamic(dyn, 0x6ffffffe), nullptr);  // DT_VERNEED
  EXPECT_NE(find_dynamic(dyn, 0x6ffffff0), nullptr);  // DT_VERSYM

  // Every versioned reference names one of the required versions.
  const elf_section *const versym = img.section(".gnu.version");
  ASSERT_NE(versym, nullptr);
  const std::vector<std::string> names = dynamic_symbol_names(img);
  ASSERT_EQ(versym->size, names.size() * 2);
  bool printf_versioned = false;
  for (std::size_t i = 1; i < names.size(); ++i) {
    const uint16_t v = elf_get<uint16_t>(img.bytes, versym->offset + i * 2) & 0x7fff;
    if (v < 2) continue;
    bool known = false;
    for (const verneed &n : needs)
      for (const auto &ver : n.versions) known |= ver.second == v;
    EXPECT_TRUE(known) << names[i] << " " << v;
    printf_versioned |= names[i] == "printf";
  }
  EXPECT_TRUE(printf_versioned);

  // One record per version however many symbols use it, numbered on from
  // the versions the program defines (none): 2, 3, ... without a gap.
  std::vector<uint16_t> all;
  for (const verneed &n : needs)
    for (const auto &ver : n.versions) {
      for (const auto &other : n.versions)
        if (&other != &ver) EXPECT_NE(other.first, ver.first) << n.file;
      all.push_back(ver.second);
    }
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 2);
}

// A copy of a library with one field of one section header replaced.
void patch_section(const ScratchDir &dir, const elf_image &img, const std::string &from,
                   const std::string &to, const std::string &section, int field_offset,
                   uint64_t value, int width) {
  std::string bytes = read_file(dir.file(from));
  const uint64_t shoff = elf_get<uint64_t>(bytes, 40);
  for (std::size_t i = 0; i < img.sections.size(); ++i)
    if (img.sections[i].name == section)
      std::memcpy(&bytes[shoff + i * 64 + field_offset], &value, width);
  std::ofstream(dir.file(to), std::ios::binary) << bytes;
}

TEST(VynShared, DamagedLibrariesGetOneMessageAndNoOutput) {
  ScratchDir dir;
  write_file(dir, "lib.c", lib_source);
  write_file(dir, "main.c", "int add(int, int);\nint main(void) { return add(1, 2) - 6; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o lib.o lib.c && clang -c -fPIE -O1 -o main.o "
                           "main.c && " + vyn + " -shared -o good.so lib.o")
                .status,
            0);
  const elf_image img = read_image(dir, "good.so");
  ASSERT_TRUE(img.ok);
  // `.dynamic`'s sh_link pointing past the section table.
  patch_section(dir, img, "good.so", "badlink.so", ".dynamic", 40, 999, 4);
  const run_result bad_link = run_shell(dir, pie_line("-o prog main.o ./badlink.so"));
  EXPECT_NE(bad_link.status, 0);
  EXPECT_TRUE(contains(bad_link.err, "badlink.so")) << bad_link.err;
  EXPECT_FALSE(contains(bad_link.err, "Sanitizer")) << bad_link.err;
  EXPECT_FALSE(std::ifstream(dir.file("prog")).good());

  // A `.dynamic` entry whose string offset is past `.dynstr`.
  std::string bytes = read_file(dir.file("good.so"));
  const elf_section *const dyn = img.section(".dynamic");
  ASSERT_NE(dyn, nullptr);
  const int64_t soname_tag = 14;
  std::memcpy(&bytes[dyn->offset], &soname_tag, 8);
  const uint64_t far = 0x7fff0000;
  std::memcpy(&bytes[dyn->offset + 8], &far, 8);
  std::ofstream(dir.file("badstr.so"), std::ios::binary) << bytes;
  const run_result bad_str = run_shell(dir, pie_line("-o prog main.o ./badstr.so"));
  EXPECT_NE(bad_str.status, 0);
  EXPECT_TRUE(contains(bad_str.err, "badstr.so: invalid string offset")) << bad_str.err;
  EXPECT_FALSE(std::ifstream(dir.file("prog")).good());

  // A host library whose `.gnu.version` is cut to one entry: the version
  // of every later symbol would be read past it.
  const std::string host = "/lib/x86_64-linux-gnu/libm.so.6";
  ASSERT_EQ(run_shell(dir, "cp " + host + " libm-copy.so").status, 0);
  const elf_image libm = read_image(dir, "libm-copy.so");
  ASSERT_NE(libm.section(".gnu.version"), nullptr);
  patch_section(dir, libm, "libm-copy.so", "libm-short.so", ".gnu.version", 32, 2, 8);
  const run_result short_versions = run_shell(dir, pie_line("-o prog main.o ./libm-short.so ./good.so"));
  EXPECT_NE(short_versions.status, 0);
  EXPECT_TRUE(contains(short_versions.err, "libm-short.so: .gnu.version has 1 entries for"))
      << short_versions.err;
  EXPECT_FALSE(contains(short_versions.err, "Sanitizer")) << short_versions.err;
  EXPECT_FALSE(std::ifstream(dir.file("prog")).good());
}

// Each -L directory in turn: the shared library before the archive in the
// same directory, an archive in an earlier directory before both, the
// archive alone under -Bstatic, an exact file with -l:. The run path is
// DT_RPATH, or DT_RUNPATH with --enable-new-dtags; the loader finds the
// library through either.
TEST(VynShared, LibrariesChosenByNameAndFoundThroughRunPaths) {
  ScratchDir dir;
  write_file(dir, "q1.c", "int q(void) { return 1; }\n");
  write_file(dir, "q2.c", "int q(void) { return 2; }\n");
  write_file(dir, "q3.c", "int q(void) { return 3; }\n");
  write_file(dir, "main.c",
             "#include <stdio.h>\nint q(void);\nint main(void) { printf(\"%d\\n\", q()); return 0; }\n");
  ASSERT_EQ(run_shell(dir, "mkdir d1 d2 && for n in 1 2 3; do clang -c -fPIC -O1 -o q$n.o q$n.c "
                           "|| exit 1; done && clang -c -fPIE -O1 -o main.o main.c && "
                           "llvm-ar rc d1/libq.a q1.o && llvm-ar rc d2/libq.a q3.o && " +
                           vyn + " -shared -o d2/libq.so q2.o")
                .status,
            0);
  const std::string d2 = dir.file("d2");
  struct Case {
    const char *flags;
    const char *output;
    bool needs_libq;
    int64_t run_path_tag;  // 0: none
  } const cases[] = {
      {"-Ld2 -lq", "2\n", true, 15},
      {"-Ld1 -Ld2 -lq", "1\n", false, 0},
      {"-Ld2 -Wl,-Bstatic -lq -Wl,-Bdynamic", "3\n", false, 0},
      {"-Ld1 -Ld2 -l:libq.so", "2\n", true, 15},
      {"-Ld2 -lq -Wl,--enable-new-dtags", "2\n", true, 29},
      {"-Ld2 -lq -Wl,--enable-new-dtags -Wl,--disable-new-dtags", "2\n", true, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    const std::string rpath = c.run_path_tag != 0 ? " -Wl,-rpath," + d2 : "";
    const run_result linked =
        run_shell(dir, pie_line(std::string("-o prog main.o ") + c.flags + rpath));
    ASSERT_EQ(linked.status, 0) << linked.err;
    const elf_image img = read_image(dir, "prog");
    const std::vector<std::string> needed = needed_of(img);
    EXPECT_EQ(std::find(needed.begin(), needed.end(), "libq.so") != needed.end(), c.needs_libq);
    const int64_t other_tag = c.run_path_tag == 15 ? 29 : 15;
    if (c.run_path_tag != 0) {
      EXPECT_EQ(dynamic_string(img, c.run_path_tag), d2);
      EXPECT_EQ(dynamic_string(img, other_tag), "(none)");
    }
    // No LD_LIBRARY_PATH: the run path is the only way to the library.
    const run_result ran = run_shell(dir, "env -u LD_LIBRARY_PATH timeout 20 ./prog");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, c.output);
  }
}

// Where the libraries that a library needs are looked for, in order: the
// -rpath-link directories, the -rpath ones, the library's own run path,
// the loader configuration, the default directories. Under a sysroot the
// -rpath entries, run paths, absolute needed names and the configuration's
// directories all lie inside it; nothing outside it is found.
TEST(VynShared, NeededLibrariesSearchOrder) {
  ScratchDir dir;
  write_file(dir, "inner.c", "int inner(void) { return 7; }\n");
  write_file(dir, "outer.c", "int inner(void);\nint outer(void) { return inner() * 6; }\n");
  write_file(dir, "main.c", "int outer(void);\nint main(void) { return outer() - 42; }\n");
  const std::string outside = dir.file("outside");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o inner.o inner.c && clang -c -fPIC -O1 -o "
                           "outer.o outer.c && clang -c -fPIE -O1 -o main.o main.c && "
                           "mkdir -p outside rl root/rp root/run root/conf root/usr/lib root/abs "
                           "root/etc && " +
                           vyn + " -shared -o outside/libinner.so inner.o && for d in rl root/rp "
                           "root/run root/conf root/usr/lib; do cp outside/libinner.so $d/ || "
                           "exit 1; done && " +
                           vyn + " -shared -o libouter_run.so outer.o -Loutside -linner -rpath /run && " +
                           vyn + " -shared -o libouter.so outer.o -Loutside -linner && " +
                           vyn + " -shared -soname /abs/libinner.so -o root/abs/libinner.so inner.o && " +
                           vyn + " -shared -o libouter_abs.so outer.o root/abs/libinner.so")
                .status,
            0);
  const std::string root = dir.file("root");
  struct Case {
    const char *name;
    const char *conf;  // the sysroot's etc/ld.so.conf
    std::string flags;
    const char *found;  // where vyn reports it, "" when not found
  } const cases[] = {
      {"-rpath-link first", "/conf\n", "./libouter_run.so -Wl,-rpath-link,rl -Wl,-rpath,/rp",
       "rl/libinner.so"},
      {"then -rpath", "/conf\n", "./libouter_run.so -Wl,-rpath,/rp", "/root/rp/libinner.so"},
      {"a relative -rpath stays relative", "", "./libouter.so -Wl,-rpath,nowhere:rl",
       "rl/libinner.so"},
      {"then the library's run path", "/conf\n", "./libouter_run.so", "/root/run/libinner.so"},
      {"then the configuration", "/conf\n", "./libouter.so", "/root/conf/libinner.so"},
      {"then the default directories", "", "./libouter.so", "/root/usr/lib/libinner.so"},
      {"an absolute needed name", "", "./libouter_abs.so", "/root/abs/libinner.so"},
      {"a configured directory outside", "", "./libouter.so", ""},
      {"an -rpath outside", "", "./libouter.so -Wl,-rpath," + outside, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir, "root/etc/ld.so.conf",
               std::string(c.conf) + (*c.found == '\0' ? outside + "\n" : std::string()));
    run_shell(dir, std::string("rm -f root/usr/lib/libinner.so && ") +
                       (std::string(c.name).find("default") != std::string::npos
                            ? "cp outside/libinner.so root/usr/lib/"
                            : "true"));
    const run_result linked = run_shell(
        dir, pie_line("-Wl,--verbose -Wl,--sysroot=" + root + " -o prog main.o " + c.flags));
    if (*c.found == '\0') {
      EXPECT_NE(linked.status, 0);
      EXPECT_TRUE(contains(linked.err, "libinner.so, needed by ./libouter.so, not found"))
          << linked.err;
      continue;
    }
    EXPECT_EQ(linked.status, 0) << linked.err;
    std::string at;
    for (const std::string &l : lines_of(linked.out + linked.err))
      if (l.rfind("found libinner.so at ", 0) == 0) at = l.substr(21);
    const std::string expected = c.found[0] == '/' ? dir.path() + c.found : c.found;
    EXPECT_EQ(at, expected);
  }
  // Without a sysroot the absolute name is taken as it is: not there.
  const run_result native = run_shell(dir, pie_line("-o prog main.o ./libouter_abs.so"));
  EXPECT_NE(native.status, 0);
  EXPECT_TRUE(contains(native.err, "/abs/libinner.so, needed by ./libouter_abs.so, not found"))
      << native.err;
}

// Tables of a library that run past its end or past their sections: one
// message that names the library, status 1, no output.
TEST(VynShared, TruncatedTablesStopTheLink) {
  ScratchDir dir;
  // A call into the C library gives the library version requirements.
  write_file(dir, "lib.c", std::string(lib_source) + "int puts(const char *);\n"
                                                     "int shout(void) { return puts(\"x\"); }\n");
  write_file(dir, "main.c", "int add(int, int);\nint use(void) { return add(1, 2); }\n");
  write_file(dir, "lib.map", "V1 { global: add; sum; };\nV2 { global: name; shout; } V1;\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o lib.o lib.c && clang -c -fPIC -O1 -o main.o "
                           "main.c && " + vyn + " -shared --version-script lib.map -o good.so "
                           "lib.o /lib/x86_64-linux-gnu/libc.so.6")
                .status,
            0);
  const elf_image img = read_image(dir, "good.so");
  ASSERT_TRUE(img.ok);
  for (const char *s : {".dynamic", ".dynsym", ".dynstr", ".gnu.version", ".gnu.version_d",
                        ".gnu.version_r"})
    ASSERT_NE(img.section(s), nullptr) << s;
  struct Case {
    const char *section;
    int field;       // of the section header: 24 sh_offset, 32 sh_size
    uint64_t value;
    const char *message;
  } const cases[] = {
      {".dynamic", 32, 0x100000, "bad.so: error adding symbols: File truncated"},
      {".dynsym", 32, 0x100000, "bad.so: error adding symbols: File truncated"},
      {".dynsym", 24, 0x7fffff00, "bad.so: error adding symbols: File truncated"},
      {".dynstr", 32, 2, "bad.so: invalid string offset"},
      {".gnu.version", 24, 0x7ffff000, "bad.so: error adding symbols: File truncated"},
      {".gnu.version_d", 32, 4, "bad.so: .gnu.version_d invalid entry"},
      {".gnu.version_d", 24, 0x7ffff000, "bad.so: error adding symbols: File truncated"},
      {".gnu.version_r", 32, 4, "bad.so: .gnu.version_r invalid entry"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + std::to_string(c.field));
    patch_section(dir, img, "good.so", "bad.so", c.section, c.field, c.value, 8);
    const run_result r = run_shell(dir, vyn + " -shared -o out.so main.o ./bad.so");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(contains(r.err, "Sanitizer")) << r.err;
    EXPECT_FALSE(contains(r.err, "internal error")) << r.err;
    EXPECT_FALSE(std::ifstream(dir.file("out.so")).good());
  }
}

// Enough symbols for `.gnu.hash` to need several Bloom words: the lookup
// written here and the host's loader (the library has no `.hash` to fall
// back on) find every one of them, and a name that is not there is not.
// Linked with `.hash` alone, whose buckets then hold chains of several
// names, its lookup finds every one through the chain its bucket heads.
TEST(VynShared, ManySymbolsSpreadOverBloomWords) {
  ScratchDir dir;
  std::string source;
  constexpr int count = 700;
  for (int i = 0; i < count; ++i)
    source += "int f" + std::to_string(i) + "(void) { return " + std::to_string(i) + "; }\n";
  write_file(dir, "many.c", source);
  write_file(dir, "dl.c", R"(#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char **argv) {
  void *h = dlopen(argv[1], RTLD_NOW);
  if (!h) { printf("dlopen: %s\n", dlerror()); return 1; }
  int bad = 0;
  for (int i = 0; i < 700; ++i) {
    char name[16];
    snprintf(name, sizeof name, "f%d", i);
    int (*f)(void) = (int (*)(void))dlsym(h, name);
    if (!f || f() != i) ++bad;
  }
  printf("%d %d\n", bad, dlsym(h, "f700") == NULL);
  return dlclose(h);
}
)");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o many.o many.c && clang -fuse-ld=lld -o dl dl.c && " +
                           vyn + " -shared --hash-style=gnu -o libmany.so many.o")
                .status,
            0);
  const elf_image img = read_image(dir, "libmany.so");
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.section(".hash"), nullptr);
  const elf_section *const gh = img.section(".gnu.hash");
  ASSERT_NE(gh, nullptr);
  const uint32_t nbucket = elf_get<uint32_t>(img.bytes, gh->offset);
  const uint32_t bloom_size = elf_get<uint32_t>(img.bytes, gh->offset + 8);
  EXPECT_GT(bloom_size, 1u);
  EXPECT_EQ(bloom_size & (bloom_size - 1), 0u) << "a power of two";
  const std::vector<std::string> names = dynamic_symbol_names(img);
  // One end bit per non-empty bucket.
  const uint32_t symoffset = elf_get<uint32_t>(img.bytes, gh->offset + 4);
  const uint64_t buckets = gh->offset + 16 + uint64_t{bloom_size} * 8;
  uint32_t nonempty = 0, ends = 0;
  for (uint32_t b = 0; b < nbucket; ++b) nonempty += elf_get<uint32_t>(img.bytes, buckets + 4 * b) != 0;
  for (std::size_t i = symoffset; i < names.size(); ++i)
    ends += elf_get<uint32_t>(img.bytes, buckets + 4 * nbucket + 4 * (i - symoffset)) & 1;
  EXPECT_EQ(ends, nonempty);
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i);
    long at = -1;
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) at = static_cast<long>(k);
    ASSERT_GT(at, 0) << name;
    EXPECT_EQ(gnu_lookup(img, names, name), at) << name;
  }
  EXPECT_EQ(gnu_lookup(img, names, "f700"), -1);
  const run_result ran = run_shell(dir, "timeout 20 ./dl ./libmany.so");
  EXPECT_EQ(ran.out, "0 1\n") << ran.err;

  const run_result sysv =
      run_shell(dir, vyn + " -shared --hash-style=sysv -o libsysv.so many.o");
  ASSERT_EQ(sysv.status, 0) << sysv.err;
  const elf_image chained = read_image(dir, "libsysv.so");
  ASSERT_TRUE(chained.ok);
  const elf_section *const hash = chained.section(".hash");
  ASSERT_NE(hash, nullptr);
  EXPECT_LT(elf_get<uint32_t>(chained.bytes, hash->offset), uint32_t{count}) << "chains of several";
  const std::vector<std::string> chained_names = dynamic_symbol_names(chained);
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i);
    const auto at = std::find(chained_names.begin(), chained_names.end(), name);
    ASSERT_NE(at, chained_names.end()) << name;
    EXPECT_EQ(sysv_lookup(chained, chained_names, name), at - chained_names.begin()) << name;
  }
  EXPECT_EQ(sysv_lookup(chained, chained_names, "f700"), -1);
  EXPECT_EQ(run_shell(dir, "timeout 20 ./dl ./libsysv.so").out, "0 1\n");
}

// A link whose first input is a shared library: the dynamic sections go
// with the first object instead, and the output works.
TEST(VynShared, ASharedLibraryFirstOnTheLine) {
  ScratchDir dir;
  write_file(dir, "cl.c", "int called(void) { return 21; }\n");
  write_file(dir, "tw.c", "int called(void);\nint twice(void) { return 2 * called(); }\n");
  write_file(dir, "main.c", "#include <stdio.h>\nint twice(void);\n"
                            "int main(void) { printf(\"%d\\n\", twice()); return 0; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o cl.o cl.c && clang -c -fPIC -O1 -o tw.o tw.c && " +
                           vyn + " -shared -soname libcl.so -o libcl.so cl.o && " + vyn +
                           " -shared -o libtw.so ./libcl.so tw.o")
                .status,
            0);
  const elf_image img = read_image(dir, "libtw.so");
  ASSERT_TRUE(img.ok);
  for (const char *s : {".dynamic", ".dynsym", ".dynstr", ".hash", ".plt", ".got.plt"})
    EXPECT_NE(img.section(s), nullptr) << s;
  EXPECT_EQ(needed_of(img), std::vector<std::string>{"libcl.so"});
  const run_result linked =
      run_shell(dir, pie_line("-o prog main.c -L. -ltw -Wl,-rpath," + dir.path()));
  ASSERT_EQ(linked.status, 0) << linked.err;
  const run_result ran = run_shell(dir, "timeout 20 ./prog");
  EXPECT_EQ(ran.out, "42\n") << ran.err;
}

// A candidate that needs libraries but no C library is passed over while
// another candidate that does is left, and taken when it is the only one;
// a library dropped by --as-needed brings in none of its own.
TEST(VynShared, NeededCandidatesWithoutTheCLibraryAndUnneededLibraries) {
  ScratchDir dir;
  write_file(dir, "inner.c", "int inner(void) { return 7; }\n");
  write_file(dir, "outer.c", "int inner(void);\nint outer(void) { return inner() * 6; }\n");
  write_file(dir, "main.c", "int outer(void);\nint main(void) { return outer() - 42; }\n");
  write_file(dir, "alone.c", "int main(void) { return 0; }\n");
  const std::string host = "/lib/x86_64-linux-gnu/";
  ASSERT_EQ(run_shell(dir, "clang -c -fPIC -O1 -o inner.o inner.c && clang -c -fPIC -O1 -o "
                           "outer.o outer.c && clang -c -fPIE -O1 -o main.o main.c && "
                           "clang -c -fPIE -O1 -o alone.o alone.c && mkdir mathonly withc && " +
                           vyn + " -shared -soname libinner.so -o mathonly/libinner.so inner.o " + host + "libm.so.6 && " +
                           vyn + " -shared -soname libinner.so -o withc/libinner.so inner.o " + host + "libc.so.6 && " +
                           vyn + " -shared -o libouter.so outer.o withc/libinner.so")
                .status,
            0);
  const auto found_at = [](const run_result &r) {
    for (const std::string &l : lines_of(r.out + r.err))
      if (l.rfind("found libinner.so at ", 0) == 0) return l.substr(21);
    return std::string("(none)");
  };
  run_result r = run_shell(
      dir, pie_line("-Wl,--verbose -o prog main.o ./libouter.so -Wl,-rpath-link,mathonly:withc"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(found_at(r), "withc/libinner.so");
  r = run_shell(dir, pie_line("-Wl,--verbose -o prog main.o ./libouter.so -Wl,-rpath-link,mathonly"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(found_at(r), "mathonly/libinner.so");

  // Nothing of libouter's is used: its libinner is not looked for.
  r = run_shell(dir, pie_line("-Wl,--verbose -o prog alone.o -Wl,--as-needed ./libouter.so "
                              "-Wl,--no-as-needed"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(found_at(r), "(none)");
  EXPECT_FALSE(contains(r.err, "not found")) << r.err;
  for (const std::string &n : needed_of(read_image(dir, "prog")))
    EXPECT_EQ(n.find("libouter"), std::string::npos) << n;
}

// The host's own libraries: libstdc++.so.6 needs libm.so.6, which is
// neither on the line nor in a default directory; the host's loader
// configuration names its directory in a file it includes.
TEST(VynShared, TheHostLoaderConfigurationFindsNeededLibraries) {
  const std::string conf = "/etc/ld.so.conf.d/x86_64-linux-gnu.conf";
  if (!std::ifstream(conf).good()) GTEST_SKIP() << "no " << conf;
  ScratchDir dir;
  write_file(dir, "s.cc",
             "#include <cstdio>\n#include <string>\n"
             "int main() { std::string s(40, 'a'); s += \"b\"; std::printf(\"%zu\\n\", s.size()); }\n");
  ASSERT_EQ(run_shell(dir, "clang++ -c -O1 -o s.o s.cc").status, 0);
  // The C driver: no -lm of its own.
  const run_result linked = run_shell(
      dir, pie_line("-Wl,--verbose -o prog s.o /usr/lib/x86_64-linux-gnu/libstdc++.so.6"));
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_FALSE(contains(linked.err, "not found")) << linked.err;
  std::string at;
  for (const std::string &l : lines_of(linked.out))
    if (l.rfind("found libm.so.6 at ", 0) == 0) at = l.substr(19);
  // In one of the directories of that included file.
  bool listed = false;
  for (const std::string &l : lines_of(read_file(conf)))
    listed |= !l.empty() && l[0] == '/' && at == l + "/libm.so.6";
  EXPECT_TRUE(listed) << at;
  const run_result ran = run_shell(dir, "timeout 20 ./prog");
  EXPECT_EQ(ran.out, "41\n") << ran.err;
}

}  // namespace
