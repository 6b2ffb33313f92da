// The x86-64 relocation path of static links, end to end: GOT loads that
// the link rewrites into direct address computations, TLS descriptor
// sequences rewritten to local exec, relocations kept with -q, relocatable
// links linked again, and the refusals of bad relocations.  Programs are
// compiled by clang, linked by vyn, run, and their bytes read back with a
// small reader of the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "../zel/elf_test_reader.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

void write_text(const ScratchDir &dir, const std::string &name, const std::string &text) {
  std::ofstream out(dir.file(name));
  out << text;
}

// The value of a named symbol of `.symtab`, or nothing.
std::optional<uint64_t> symbol_value(const std::string &bytes, const elf_test::file_view &v,
                                     const std::string &name) {
  for (uint32_t i = 0; i < v.sections.size(); ++i) {
    const elf_test::section_header &s = v.sections[i];
    if (s.type != 2) continue;  // SHT_SYMTAB
    const elf_test::reader r(bytes, v.big);
    for (uint64_t k = 1; k * 24 + 24 <= s.size; ++k) {
      if (elf_test::symbol_name(bytes, v, i, static_cast<uint32_t>(k)) == name)
        return r.get(s.offset + k * 24 + 8, 8);
    }
  }
  return std::nullopt;
}

// `count` bytes of the output at address `addr`, from the section holding it.
std::string bytes_at(const std::string &bytes, const elf_test::file_view &v, uint64_t addr,
                     std::size_t count) {
  for (const elf_test::section_header &s : v.sections) {
    if ((s.flags & 2) == 0 || s.type == 8) continue;  // allocated, with contents
    if (addr >= s.addr && addr + count <= s.addr + s.size)
      return bytes.substr(s.offset + (addr - s.addr), count);
  }
  return {};
}

std::string le32(uint64_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::string hex(const std::string &s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs the shell line `line`, each VYN in it naming vyn.
run_result run_with_vyn(const ScratchDir &dir, std::string line) {
  for (std::size_t at; (at = line.find("VYN")) != std::string::npos;)
    line.replace(at, 3, vyn_program);
  return run_shell(dir, line);
}

// Compiles C sources and links them statically with vyn; the link's result.
run_result compile_and_link(const ScratchDir &dir, const std::vector<std::string> &sources,
                            const std::string &cflags, const std::string &ldflags) {
  std::string objects;
  for (const std::string &s : sources) {
    const std::string object = s.substr(0, s.rfind('.')) + ".o";
    const run_result c = run_shell(dir, "clang -c " + cflags + " -o " + object + " " + s);
    if (c.status != 0) return c;
    objects += " " + object;
  }
  return run_shell(dir, "clang -static --ld-path=" + vyn_program + " " + ldflags + " -o prog" +
                            objects);
}

// ---------------------------------------------------------------------------
// GOT loads of symbols that bind locally become direct computations.

struct got_case {
  const char *name;
  const char *insn;  // the instruction, reading `target`'s GOT slot
  // The expected rewrite: 'A' marks the 4 bytes of the absolute address of
  // the target, 'R' those of its distance from the end of the instruction.
  std::vector<int> expected;
  unsigned length;  // of the instruction
  unsigned end;     // where the rewritten branch ends, for 'R'
};

constexpr int A = 0x100, R = 0x200;

const got_case got_cases[] = {
    {"mov to a 64-bit register", "movq target@GOTPCREL(%%rip), %%rax",
     {0x48, 0xc7, 0xc0, A}, 7, 0},
    {"mov to a 32-bit register", "movl target@GOTPCREL(%%rip), %%eax", {0xc7, 0xc0, A}, 6, 0},
    {"mov to a high register", "movq target@GOTPCREL(%%rip), %%r9", {0x49, 0xc7, 0xc1, A}, 7, 0},
    // The call keeps its length with a prefix byte; the jump moves its
    // displacement down and ends with a nop.
    {"call through the GOT", "call *target@GOTPCREL(%%rip)", {0x67, 0xe8, R}, 6, 6},
    {"jump through the GOT", "jmp *target@GOTPCREL(%%rip)", {0xe9, R, 0x90}, 6, 5},
    {"add of the slot", "addq target@GOTPCREL(%%rip), %%rcx", {0x48, 0x81, 0xc1, A}, 7, 0},
    {"test of the slot", "testq %%rdx, target@GOTPCREL(%%rip)", {0x48, 0xf7, 0xc2, A}, 7, 0},
};

class GotLoad : public ::testing::TestWithParam<got_case> {};

TEST_P(GotLoad, RewrittenAndRunning) {
  const got_case &c = GetParam();
  ScratchDir dir;
  // The probe is never run (the jump and call would leave it); main checks
  // a plain load of the same slot.
  const std::string source = std::string(R"(#include <stdio.h>
int target = 5;
__attribute__((noinline, used)) void probe(void) {
  __asm__ volatile("probe_insn: )") + c.insn + R"(\n\t" ::: "rax", "rcx", "r9", "memory");
}
int main(void) {
  int *p;
  __asm__("movq target@GOTPCREL(%%rip), %0" : "=r"(p));
  printf("%d %d\n", *p, p == &target);
  return 0;
}
)";
  write_text(dir, "got.c", source);
  const run_result linked = compile_and_link(dir, {"got.c"}, "-O1", "");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const run_result ran = run_shell(dir, "timeout 20 ./prog");
  EXPECT_EQ(ran.out, "5 1\n") << ran.err;

  const std::string bytes = read_file(dir.file("prog"));
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  ASSERT_TRUE(v.has_value());
  const std::optional<uint64_t> at = symbol_value(bytes, *v, "probe_insn");
  const std::optional<uint64_t> target = symbol_value(bytes, *v, "target");
  ASSERT_TRUE(at.has_value() && target.has_value());
  std::string expected;
  for (int b : c.expected) {
    if (b == A)
      expected += le32(*target);
    else if (b == R)
      expected += le32(*target - (*at + c.end));
    else
      expected += static_cast<char>(b);
  }
  EXPECT_EQ(hex(bytes_at(bytes, *v, *at, c.length)), hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Static, GotLoad, ::testing::ValuesIn(got_cases),
                         [](const ::testing::TestParamInfo<got_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// In a shared object a load of an exported symbol keeps its GOT slot and
// one of a hidden symbol becomes an address computation, also when the
// kept load comes first in the section (its bytes are read only for the
// rewrite), and each load of a run of the same symbol, kept or rewritten,
// as the first of the run.  A symbol that the library binds to itself
// (-Bsymbolic, a version script that makes it local) is rewritten like the
// hidden one.
TEST(VynRelocs, SharedObjectRewritesOnlyLoadsBoundLocally) {
  struct Case {
    const char *name;
    const char *link_flags;
    bool exported_rewritten;
  };
  const Case cases[] = {
      {"exported with default visibility", "", false},
      {"bound to itself by -Bsymbolic", "-Wl,-Bsymbolic", true},
      {"made local by a version script", "-Wl,--version-script=local.map", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_text(dir, "lib.c", R"(int exported = 7;
__attribute__((visibility("hidden"))) int hidden = 9;
int sum(void) {
  int *a, *b;
  __asm__("exported_load: movq exported@GOTPCREL(%%rip), %%rax\n\t"
          "exported_again: movq exported@GOTPCREL(%%rip), %%rax\n\t"
          "hidden_load: movq hidden@GOTPCREL(%%rip), %%rcx\n\t"
          "hidden_again: movq hidden@GOTPCREL(%%rip), %%rcx\n\t"
          "exported_last: movq exported@GOTPCREL(%%rip), %%rax\n\t"
          "movq %%rax, %0\n\tmovq %%rcx, %1" : "=r"(a), "=r"(b) :: "rax", "rcx");
  return *a + *b;
}
)");
    write_text(dir, "local.map", "{ global: sum; local: *; };\n");
    write_text(dir, "main.c", R"(#include <stdio.h>
int sum(void);
int main(void) { printf("%d\n", sum()); return 0; }
)");
    const run_result lib = run_shell(
        dir, "clang -c -O1 -fPIC lib.c && clang -shared --ld-path=" + vyn_program + " " +
                 c.link_flags + " -o libgot.so lib.o");
    ASSERT_EQ(lib.status, 0) << lib.err;
    const run_result prog = run_shell(
        dir, "clang -c main.c && clang --ld-path=" + vyn_program + " -o prog main.o -L. -lgot");
    ASSERT_EQ(prog.status, 0) << prog.err;
    const run_result ran = run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./prog");
    EXPECT_EQ(ran.out, "16\n") << ran.err;

    const std::string bytes = read_file(dir.file("libgot.so"));
    const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
    ASSERT_TRUE(v.has_value());
    const std::optional<uint64_t> exported = symbol_value(bytes, *v, "exported");
    const std::optional<uint64_t> hidden = symbol_value(bytes, *v, "hidden");
    ASSERT_TRUE(exported.has_value() && hidden.has_value());
    for (const char *label : {"exported_load", "exported_again", "exported_last"}) {
      SCOPED_TRACE(label);
      const std::optional<uint64_t> kept = symbol_value(bytes, *v, label);
      ASSERT_TRUE(kept.has_value());
      if (c.exported_rewritten)
        EXPECT_EQ(hex(bytes_at(bytes, *v, *kept, 7)),
                  hex(std::string("\x48\x8d\x05", 3) + le32(*exported - (*kept + 7))));
      else
        EXPECT_EQ(hex(bytes_at(bytes, *v, *kept, 3)), "48 8b 05");
    }
    for (const char *label : {"hidden_load", "hidden_again"}) {
      SCOPED_TRACE(label);
      const std::optional<uint64_t> rewritten = symbol_value(bytes, *v, label);
      ASSERT_TRUE(rewritten.has_value());
      EXPECT_EQ(hex(bytes_at(bytes, *v, *rewritten, 7)),
                hex(std::string("\x48\x8d\x0d", 3) + le32(*hidden - (*rewritten + 7))));
    }
  }
}

// Functions of their own sections that each load one symbol through the
// GOT, by turns an exported, a hidden, a static and an indirect function:
// each keeps its slot or is rewritten as the symbol binds, whichever
// function came before (an exported symbol in a library keeps it unless the
// library binds it to itself; an indirect function always keeps it).
TEST(VynRelocs, SectionsLoadingOneSymbolEach) {
  struct Case {
    const char *name;
    const char *link;  // links lib.o (and main.o) into prog, and libone.so for a library
    bool exported_rewritten;
    const char *run_prefix;
  };
  const Case cases[] = {
      {"shared library",
       "clang -shared --ld-path=VYN -o libone.so lib.o && "
       "clang --ld-path=VYN -o prog main.o -L. -lone",
       false, "LD_LIBRARY_PATH=. "},
      {"shared library bound to itself",
       "clang -shared -Wl,-Bsymbolic --ld-path=VYN -o libone.so lib.o && "
       "clang --ld-path=VYN -o prog main.o -L. -lone",
       true, "LD_LIBRARY_PATH=. "},
      {"default PIE", "clang -pie --ld-path=VYN -o prog lib.o main.o", true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_text(dir, "lib.c", R"(int exported = 7;
__attribute__((visibility("hidden"))) int hidden = 9;
__attribute__((used)) static int own = 11;
static int pick(void) { return 13; }
static int (*resolve(void))(void) { return pick; }
int chosen(void) __attribute__((ifunc("resolve")));
#define LOAD(name, label) \
  __attribute__((noinline)) void *load_##label(void) { \
    void *p; \
    __asm__(#label "_load: movq " #name "@GOTPCREL(%%rip), %%rax\n\t" \
            #label "_again: movq " #name "@GOTPCREL(%%rip), %%rax" : "=a"(p)); \
    return p; \
  }
LOAD(exported, exported)
LOAD(hidden, hidden)
LOAD(exported, exported2)
LOAD(own, own)
LOAD(chosen, chosen)
LOAD(hidden, hidden2)
int sum(void) {
  return *(int *)load_exported() + *(int *)load_hidden() + *(int *)load_exported2() +
         *(int *)load_own() + ((int (*)(void))load_chosen())() + *(int *)load_hidden2();
}
)");
    write_text(dir, "main.c", R"(#include <stdio.h>
int sum(void);
int main(void) { printf("%d\n", sum()); return 0; }
)");
    const run_result compiled = run_shell(
        dir, "clang -c -O1 -fPIC -ffunction-sections lib.c && clang -c -O1 main.c");
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    const run_result linked = run_with_vyn(dir, c.link);
    ASSERT_EQ(linked.status, 0) << linked.err;
    const run_result ran = run_shell(dir, std::string(c.run_prefix) + "timeout 20 ./prog");
    EXPECT_EQ(ran.out, "56\n") << ran.err;

    const std::string bytes =
        read_file(dir.file(c.run_prefix[0] != '\0' ? "libone.so" : "prog"));
    const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
    ASSERT_TRUE(v.has_value());
    struct Load {
      const char *label, *target;
      bool rewritten;
    };
    const Load loads[] = {
        {"exported", "exported", c.exported_rewritten},
        {"hidden", "hidden", true},
        {"exported2", "exported", c.exported_rewritten},
        {"own", "own", true},
        {"chosen", "chosen", false},
        {"hidden2", "hidden", true},
    };
    for (const Load &l : loads) {
      for (const char *which : {"_load", "_again"}) {
        const std::string label = std::string(l.label) + which;
        SCOPED_TRACE(label);
        const std::optional<uint64_t> at = symbol_value(bytes, *v, label);
        const std::optional<uint64_t> target = symbol_value(bytes, *v, l.target);
        ASSERT_TRUE(at.has_value() && target.has_value());
        if (l.rewritten)
          EXPECT_EQ(hex(bytes_at(bytes, *v, *at, 7)),
                    hex(std::string("\x48\x8d\x05", 3) + le32(*target - (*at + 7))));
        else
          EXPECT_EQ(hex(bytes_at(bytes, *v, *at, 3)), "48 8b 05");
      }
    }
  }
}

// Of several objects, only some load through the GOT or point at their
// own static data: the first has neither, so the loads of a later one are
// still rewritten (or kept, for an exported symbol of a library) and the
// pointer of another still gets its relative relocation where the output
// is position-independent.
TEST(VynRelocs, LoadsAndLocalPointersOfSomeObjectsOnly) {
  struct Case {
    const char *name;
    const char *link;       // links plain.o loads.o locals.o main.o into prog
    const char *load;       // the bytes expected at the load, before its field
    bool pc_relative;       // the field: the target's distance, else its address
    const char *run_prefix;
  };
  const Case cases[] = {
      {"static", "clang -static --ld-path=VYN -o prog plain.o loads.o locals.o main.o",
       "48 c7 c0", false, ""},
      {"default PIE", "clang -pie --ld-path=VYN -o prog plain.o loads.o locals.o main.o",
       "48 8d 05", true, ""},
      {"shared library",
       "clang -shared --ld-path=VYN -o libparts.so plain.o loads.o locals.o && "
       "clang --ld-path=VYN -o prog main.o -L. -lparts",
       "48 8b 05", false, "LD_LIBRARY_PATH=. "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_text(dir, "plain.c", "int first(void) { return 3; }\n");
    write_text(dir, "loads.c", R"(int load_target(void) {
  int *p;
  __asm__("target_load: movq target@GOTPCREL(%%rip), %%rax" : "=a"(p));
  return *p;
}
)");
    write_text(dir, "locals.c", R"(static int table[3] = {10, 20, 30};
int *middle = &table[1];
int target = 12;
)");
    write_text(dir, "main.c", R"(#include <stdio.h>
int first(void);
int load_target(void);
extern int *middle;
int main(void) { printf("%d %d %d\n", first(), load_target(), *middle); return 0; }
)");
    const run_result compiled = run_shell(
        dir, "for f in plain loads locals main; do clang -c -O1 -fPIC -o $f.o $f.c || exit 1; done");
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    const run_result linked = run_with_vyn(dir, c.link);
    ASSERT_EQ(linked.status, 0) << linked.err;
    const run_result ran = run_shell(dir, std::string(c.run_prefix) + "timeout 20 ./prog");
    EXPECT_EQ(ran.out, "3 12 20\n") << ran.err;

    const std::string bytes =
        read_file(dir.file(c.run_prefix[0] != '\0' ? "libparts.so" : "prog"));
    const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
    ASSERT_TRUE(v.has_value());
    const std::optional<uint64_t> at = symbol_value(bytes, *v, "target_load");
    const std::optional<uint64_t> target = symbol_value(bytes, *v, "target");
    ASSERT_TRUE(at.has_value() && target.has_value());
    if (std::string(c.load) == "48 8b 05") {
      EXPECT_EQ(hex(bytes_at(bytes, *v, *at, 3)), c.load);
    } else {
      const std::string field = c.pc_relative ? le32(*target - (*at + 7)) : le32(*target);
      EXPECT_EQ(hex(bytes_at(bytes, *v, *at, 7)), std::string(c.load) + " " + hex(field));
    }
  }
}

// A link makes GOT slots (and, in a PIE, PLT entries) only for the few
// symbols that need one (here through data that holds the distance to the
// slot, which no rewrite removes, and calls into the C library), among
// many globals that need none; each slot holds its symbol's address, a
// weak undefined one's nothing.
TEST(VynRelocs, GotSlotsAmongManyGlobals) {
  struct Case {
    const char *name;
    const char *ldflags;  // to the driver
  };
  const Case cases[] = {
      {"static", "-static"},
      {"static, collecting unused sections", "-static -Wl,--gc-sections"},
      {"default PIE", "-pie"},
      {"default PIE bound now", "-pie -Wl,-z,now"},
  };
  std::string many;
  for (int i = 0; i < 300; ++i)
    many += "int g" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_text(dir, "many.c", many + "int first = 7;\n");
    write_text(dir, "slots.c", R"(extern int first, g150;
int own = 9;
__asm__(".weak missing\n.section .data.slots,\"aw\",@progbits\n"
        ".globl slots\nslots:\n"
        ".long first@GOTPCREL\n.long own@GOTPCREL\n"
        ".long g150@GOTPCREL\n.long missing@GOTPCREL\n");
)");
    write_text(dir, "main.c", R"(#include <stdio.h>
#include <string.h>
extern int slots[4];
extern int first, own, g150;
static void *slot(int k) { return *(void **)((char *)&slots[k] + slots[k]); }
int main(void) {
  printf("%d %d %d %d\n", slot(0) == &first, slot(1) == &own, slot(2) == &g150,
         slot(3) == 0);
  printf("%d %d %d %zu\n", *(int *)slot(0), *(int *)slot(1), *(int *)slot(2), strlen("four"));
  return 0;
}
)");
    const run_result compiled = run_shell(
        dir, "for f in many slots main; do clang -c -O1 -fPIE -o $f.o $f.c || exit 1; done");
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    const run_result linked =
        run_shell(dir, std::string("clang ") + c.ldflags + " --ld-path=" + vyn_program +
                           " -o prog many.o slots.o main.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const run_result ran = run_shell(dir, "timeout 20 ./prog");
    EXPECT_EQ(ran.out, "1 1 1 1\n7 9 150 4\n") << ran.err;
  }
}

// ---------------------------------------------------------------------------
// TLS descriptor sequences become local exec.

TEST(VynTls, DescriptorSequenceBecomesLocalExec) {
  ScratchDir dir;
  write_text(dir, "desc.c", R"(#include <stdio.h>
__thread int first = 1;
__thread int tv = 42;
__attribute__((noinline)) int *address(void) {
  long off;
  __asm__ volatile("desc_lea: leaq tv@tlsdesc(%%rip), %%rax\n\t"
                   "desc_call: call *tv@tlscall(%%rax)\n\t"
                   : "=a"(off) :: "rdi", "memory");
  char *tp;
  __asm__("movq %%fs:0, %0" : "=r"(tp));
  return (int *)(tp + off);
}
int main(void) {
  int *p = address();
  printf("%d %d %d\n", *p, p == &tv, first);
  return 0;
}
)");
  const run_result linked = compile_and_link(dir, {"desc.c"}, "-O1", "");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const run_result ran = run_shell(dir, "timeout 20 ./prog");
  EXPECT_EQ(ran.out, "42 1 1\n") << ran.err;

  const std::string bytes = read_file(dir.file("prog"));
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  ASSERT_TRUE(v.has_value());
  const std::optional<uint64_t> lea = symbol_value(bytes, *v, "desc_lea");
  const std::optional<uint64_t> call = symbol_value(bytes, *v, "desc_call");
  ASSERT_TRUE(lea.has_value() && call.has_value());
  // A move of the thread-pointer offset, then a two-byte nop.
  const std::string moved = bytes_at(bytes, *v, *lea, 3);
  EXPECT_EQ(hex(moved), "48 c7 c0");
  EXPECT_EQ(hex(bytes_at(bytes, *v, *call, 2)), "66 90");
}

// Sets the type of the first relocation of section `name` of the
// little-endian relocatable `object` to `type`: the low byte of `r_info`.
bool set_first_relocation_type(const std::string &object, const std::string &name,
                               unsigned type) {
  std::string bytes = read_file(object);
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  if (!v.has_value()) return false;
  for (const elf_test::section_header &sh : v->sections) {
    if (sh.name != name || sh.size == 0) continue;
    bytes[sh.offset + (v->is64 ? 8 : 4)] = static_cast<char>(type);
    std::ofstream(object, std::ios::binary) << bytes;
    return true;
  }
  return false;
}

// TLS relocations that cannot stand end the link in the scan: any TLS
// access of a function, global or static (a data relocation's type changed
// to one), whatever the kind of link, and local exec in a shared object,
// x32 as x86-64.  The objects as compiled link.
TEST(VynTls, ImpossibleRelocationsAreRefused) {
  ScratchDir dir;
  write_text(dir, "p.c",
             "int f(void) { return 1; }\nint (*p)(void) = f;\n"
             "int main(void) { return p() - 1; }\n");
  write_text(dir, "le.c", "__thread int counter = 3;\nint bump(void) { return ++counter; }\n");
  ASSERT_EQ(run_shell(dir, "clang --target=i386-linux-gnu -O1 -fno-pic -c p.c -o p32.o").status,
            0);
  ASSERT_EQ(run_shell(dir, "clang --target=x86_64-linux-gnu -O1 -fno-pic -c p.c -o p64.o").status,
            0);
  // A static function's address is its section's symbol and an offset.
  write_text(dir, "l.c",
             "static int f(void) { return 1; }\nint (*p)(void) = f;\n"
             "int main(void) { return p() - 1; }\n");
  ASSERT_EQ(run_shell(dir, "clang --target=i386-linux-gnu -O1 -fno-pic -c l.c -o l32.o").status,
            0);
  ASSERT_EQ(run_shell(dir, "clang --target=x86_64-linux-gnu -O1 -fno-pic -c l.c -o l64.o").status,
            0);
  // Untyped labels of code, a local one loaded from the GOT and a global
  // one whose address is data (n*.s); a global label of code that the
  // compiler's assembler types thread-local for the access it is given
  // (t*.s).
  struct Label {
    const char *name, *target, *text;
  };
  for (const Label &l : std::initializer_list<Label>{
           {"n64", "x86_64", "movq lab@GOTPCREL(%rip), %rax\n\tret\nlab:\tret\n"
                             "\t.globl glab\nglab:\tret\n\t.data\n\t.quad glab\n"},
           {"n32", "i386", "movl lab@GOT(%ebx), %eax\n\tret\nlab:\tret\n"
                           "\t.globl glab\nglab:\tret\n\t.data\n\t.long glab\n"},
           {"t64", "x86_64", "movq glab@gottpoff(%rip), %rax\n\tret\n\t.globl glab\nglab:\tret\n"},
           {"t32", "i386", "movl glab@gotntpoff(%ebx), %eax\n\tret\n\t.globl glab\nglab:\tret\n"},
       }) {
    const std::string name = l.name;
    write_text(dir, name + ".s", std::string("\t.text\n\t.globl _start\n_start:\t") + l.text);
    ASSERT_EQ(run_shell(dir, std::string("clang --target=") + l.target + "-linux-gnu -c " + name +
                                 ".s -o " + name + ".o")
                  .status,
              0);
  }
  for (const char *t : {"x86_64-linux-gnux32 -o le32.o", "x86_64-linux-gnu -o le64.o"})
    ASSERT_EQ(run_shell(dir, std::string("clang -O1 -fPIC -ftls-model=local-exec -c le.c "
                                         "--target=") + t).status,
              0);

  struct Case {
    const char *name;
    const char *object;   // whose first relocation of `section` is given `type`, if any
    const char *section;
    unsigned type;
    const char *line;  // vyn's arguments, before "-o out"
    const char *message;
  };
  constexpr char accessed[] = "accessed both as normal and thread local symbol";
  const std::string i386 = std::string("p32.o: `f' ") + accessed;
  const std::string x86_64 = std::string("p64.o: 'f' ") + accessed;
  const std::string le = "relocation R_X86_64_TPOFF32 against symbol `counter' can not be used "
                         "when making a shared object; recompile with -fPIC";
  const std::string le32 = "le32.o: " + le, le64 = "le64.o: " + le;
  const std::string i386_local = std::string("l32.o: `.text' ") + accessed;
  const std::string x86_64_local = std::string("l64.o: '.text' ") + accessed;
  const std::string x86_64_label = std::string("n64.o: 'lab' ") + accessed;
  const std::string x86_64_global_label = std::string("n64.o: 'glab' ") + accessed;
  const std::string i386_label = std::string("n32.o: `lab' ") + accessed;
  const std::string i386_global_label = std::string("n32.o: `glab' ") + accessed;
  const std::string x86_64_tls_label = std::string("t64.o: 'glab' ") + accessed;
  const std::string i386_tls_label = std::string("t32.o: `glab' ") + accessed;
  const Case cases[] = {
      {"i386 R_386_TLS_GOTDESC", "p32.o", ".rel.data", 39, "-m elf_i386 -e main p32.o",
       i386.c_str()},
      {"i386 R_386_TLS_GD", "p32.o", ".rel.data", 18, "-m elf_i386 -e main p32.o", i386.c_str()},
      {"i386 R_386_TLS_GD, shared", "p32.o", ".rel.data", 18, "-m elf_i386 -shared p32.o",
       i386.c_str()},
      {"i386 R_386_TLS_LE", "p32.o", ".rel.data", 17, "-m elf_i386 -e main p32.o", i386.c_str()},
      {"i386 R_386_TLS_TPOFF32, PIE", "p32.o", ".rel.data", 37, "-m elf_i386 -pie -e main p32.o",
       i386.c_str()},
      {"i386 R_386_TLS_IE", "p32.o", ".rel.data", 15, "-m elf_i386 -e main p32.o", i386.c_str()},
      {"i386 R_386_TLS_IE_32, shared", "p32.o", ".rel.data", 33, "-m elf_i386 -shared p32.o",
       i386.c_str()},
      {"i386 R_386_TLS_LE of a static function", "l32.o", ".rel.data", 17,
       "-m elf_i386 -e main l32.o", i386_local.c_str()},
      {"i386 R_386_TLS_GD of a static function, shared", "l32.o", ".rel.data", 18,
       "-m elf_i386 -shared l32.o", i386_local.c_str()},
      {"x86-64 R_X86_64_GOTTPOFF", "p64.o", ".rela.data", 22, "-m elf_x86_64 -e main p64.o",
       x86_64.c_str()},
      {"x86-64 R_X86_64_GOTTPOFF, PIE", "p64.o", ".rela.data", 22,
       "-m elf_x86_64 -pie -e main p64.o", x86_64.c_str()},
      {"x86-64 R_X86_64_GOTTPOFF, shared", "p64.o", ".rela.data", 22,
       "-m elf_x86_64 -shared p64.o", x86_64.c_str()},
      {"x86-64 R_X86_64_TLSGD, PIE", "p64.o", ".rela.data", 19, "-m elf_x86_64 -pie -e main p64.o",
       x86_64.c_str()},
      {"x86-64 R_X86_64_TPOFF32", "p64.o", ".rela.data", 23, "-m elf_x86_64 -e main p64.o",
       x86_64.c_str()},
      {"x86-64 R_X86_64_GOTTPOFF of a static function", "l64.o", ".rela.data", 22,
       "-m elf_x86_64 -e main l64.o", x86_64_local.c_str()},
      {"x86-64 R_X86_64_TLSGD of a static function, shared", "l64.o", ".rela.data", 19,
       "-m elf_x86_64 -shared l64.o", x86_64_local.c_str()},
      {"i386 R_386_TLS_DESC_CALL", "p32.o", ".rel.data", 40, "-m elf_i386 -e main p32.o",
       i386.c_str()},
      {"i386 R_386_TLS_GOTDESC, shared", "p32.o", ".rel.data", 39, "-m elf_i386 -shared p32.o",
       i386.c_str()},
      {"x86-64 R_X86_64_GOTPC32_TLSDESC", "p64.o", ".rela.data", 34, "-m elf_x86_64 -e main p64.o",
       x86_64.c_str()},
      {"x86-64 R_X86_64_TLSDESC_CALL", "p64.o", ".rela.data", 35, "-m elf_x86_64 -e main p64.o",
       x86_64.c_str()},
      {"x86-64 R_X86_64_GOTTPOFF of a local untyped code label", "n64.o", ".rela.text", 22,
       "-m elf_x86_64 -static n64.o", x86_64_label.c_str()},
      {"x86-64 R_X86_64_GOTTPOFF of a local untyped code label, shared", "n64.o", ".rela.text",
       22, "-m elf_x86_64 -shared n64.o", x86_64_label.c_str()},
      {"x86-64 R_X86_64_TPOFF32 of a global untyped code label, PIE", "n64.o", ".rela.data", 23,
       "-m elf_x86_64 -pie n64.o", x86_64_global_label.c_str()},
      {"i386 R_386_TLS_IE of a local untyped code label", "n32.o", ".rel.text", 15,
       "-m elf_i386 n32.o", i386_label.c_str()},
      {"i386 R_386_TLS_LE of a global untyped code label", "n32.o", ".rel.data", 17,
       "-m elf_i386 n32.o", i386_global_label.c_str()},
      {"x86-64 R_X86_64_GOTTPOFF of a code label typed thread-local, PIE", nullptr, nullptr, 0,
       "-m elf_x86_64 -pie t64.o", x86_64_tls_label.c_str()},
      {"i386 R_386_TLS_GOTIE of a code label typed thread-local", nullptr, nullptr, 0,
       "-m elf_i386 t32.o", i386_tls_label.c_str()},
      {"x32 local exec, shared", nullptr, nullptr, 0, "-m elf32_x86_64 -shared le32.o",
       le32.c_str()},
      {"x86-64 local exec, shared", nullptr, nullptr, 0, "-m elf_x86_64 -shared le64.o",
       le64.c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir link;
    for (const char *f : {"p32.o", "p64.o", "l32.o", "l64.o", "le32.o", "le64.o", "n32.o", "n64.o",
                          "t32.o", "t64.o"})
      std::filesystem::copy_file(dir.file(f), link.file(f));
    if (c.object != nullptr)
      ASSERT_TRUE(set_first_relocation_type(link.file(c.object), c.section, c.type));
    const run_result r = run_with_vyn(link, std::string("VYN ") + c.line + " -o out");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.message), r.err.rfind(c.message)) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(link.file("out")));
  }

  for (const char *line : {"-m elf_i386 -e main p32.o", "-m elf_x86_64 -e main p64.o",
                           "-m elf_i386 -e main l32.o", "-m elf_x86_64 -e main l64.o",
                           "-m elf32_x86_64 -e bump le32.o", "-m elf_x86_64 -e bump le64.o",
                           "-m elf_i386 n32.o", "-m elf_x86_64 -static n64.o"}) {
    SCOPED_TRACE(line);
    std::filesystem::remove(dir.file("out"));
    const run_result r = run_with_vyn(dir, std::string("VYN ") + line + " -o out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists(dir.file("out")));
  }
}

// Each dynamic relocation of the linked file `bytes`, as its type and the
// name of its symbol, from every relocation section against ".dynsym".
std::vector<std::pair<unsigned, std::string>> dynamic_relocations(const std::string &bytes) {
  std::vector<std::pair<unsigned, std::string>> out;
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  if (!v) return out;
  const elf_test::reader r(bytes, v->big);
  for (const elf_test::section_header &s : v->sections) {
    if ((s.type != 4 && s.type != 9) || s.link >= v->sections.size() ||
        v->sections[s.link].name != ".dynsym")  // SHT_RELA, SHT_REL
      continue;
    const uint64_t size = v->is64 ? 24 : s.type == 4 ? 12 : 8;
    for (uint64_t at = 0; at + size <= s.size; at += size) {
      const uint64_t info = r.get(s.offset + at + (v->is64 ? 8 : 4), v->is64 ? 8 : 4);
      const auto type = static_cast<unsigned>(v->is64 ? info & 0xffffffff : info & 0xff);
      const auto sym = static_cast<uint32_t>(v->is64 ? info >> 32 : info >> 8);
      out.emplace_back(type, elf_test::symbol_name(bytes, *v, s.link, sym));
    }
  }
  return out;
}

constexpr char two_models_64[] = R"(__thread int a = 5, b = 7;
int a_gd(void) { return a; }
int a_desc(void) {
  int r;
  __asm__ volatile("leaq a@tlsdesc(%%rip), %%rax\n\tcall *a@tlscall(%%rax)\n\t"
                   "movl %%fs:(%%rax), %%eax" : "=a"(r) : : "memory");
  return r;
}
int b_gd(void) { return b; }
int b_ie(void) {
  int r;
  __asm__ volatile("movq b@gottpoff(%%rip), %%rax\n\tmovl %%fs:(%%rax), %%eax" : "=a"(r));
  return r;
}
)";
constexpr char two_models_user_64[] = R"(#include <stdio.h>
int a_gd(void), a_desc(void), b_gd(void), b_ie(void);
int main(void) { printf("%d %d %d %d\n", a_gd(), a_desc(), b_gd(), b_ie()); return 0; }
)";
constexpr char ordinary_and_tls_64[] = R"(__thread int c = 9;
int c_gd(void) { return c; }
int *c_plain(void) {
  int *r;
  __asm__ volatile("movq c@GOTPCREL(%%rip), %%rax" : "=a"(r));
  return r;
}
)";

// `d` is read both by an offset added to the thread pointer and by one
// subtracted from it.
constexpr char two_models_32[] = R"(#define GOT_EBX \
  "call 0f\n0:\tpopl %%ebx\n\taddl $_GLOBAL_OFFSET_TABLE_+(.-0b), %%ebx\n\t"
__thread int a = 5, b = 7, d = 11;
int a_gd(void) { return a; }
int a_desc(void) {
  int *r;
  __asm__ volatile(GOT_EBX "leal a@tlsdesc(%%ebx), %%eax\n\tcall *a@tlscall(%%eax)\n\t"
                   "addl %%gs:0, %%eax" : "=a"(r) : : "ebx", "memory");
  return *r;
}
int b_gd(void) { return b; }
int b_ie(void) {
  int r;
  __asm__ volatile(GOT_EBX "movl b@gotntpoff(%%ebx), %%ecx\n\tmovl %%gs:(%%ecx), %%eax"
                   : "=a"(r) : : "ebx", "ecx");
  return r;
}
int d_pos(void) {
  int r;
  __asm__ volatile(GOT_EBX "movl d@gotntpoff(%%ebx), %%ecx\n\tmovl %%gs:(%%ecx), %%eax"
                   : "=a"(r) : : "ebx", "ecx");
  return r;
}
int d_neg(void) {
  int r;
  __asm__ volatile(GOT_EBX "movl d@gottpoff(%%ebx), %%ecx\n\tmovl %%gs:0, %%eax\n\t"
                   "subl %%ecx, %%eax\n\tmovl (%%eax), %%eax" : "=a"(r) : : "ebx", "ecx");
  return r;
}
)";
constexpr char two_models_user_32[] = R"(#include <stdio.h>
int a_gd(void), a_desc(void), b_gd(void), b_ie(void), d_pos(void), d_neg(void);
int main(void) {
  printf("%d %d %d %d %d %d\n", a_gd(), a_desc(), b_gd(), b_ie(), d_pos(), d_neg());
  return 0;
}
)";
constexpr char ordinary_and_tls_32[] = R"(#define GOT_EBX \
  "call 0f\n0:\tpopl %%ebx\n\taddl $_GLOBAL_OFFSET_TABLE_+(.-0b), %%ebx\n\t"
__thread int c = 9;
int c_gd(void) { return c; }
int *c_plain(void) {
  int *r;
  __asm__ volatile(GOT_EBX "movl c@GOT(%%ebx), %%eax" : "=a"(r) : : "ebx");
  return r;
}
)";

// A variable reached in two TLS models in one output takes the GOT words
// that serve both.  In a shared object a general-dynamic access and a
// descriptor keep the module and offset pair and the descriptor; a
// general-dynamic access and an initial-exec load share the initial-exec
// word (the call becomes a load of it); i386's offsets added to and
// subtracted from the thread pointer take a word each.  Linked into the
// program, every access becomes local exec.  A variable that is also
// loaded from the GOT as an ordinary one is refused.
TEST(VynTls, VariableReachedInTwoModels) {
  struct Relocation {
    unsigned type;
    const char *symbol;
    bool present;
  };
  struct Case {
    const char *name;
    const char *target;  // the compiler's
    const char *emulation;
    const char *library, *user, *refused;
    const char *output;
    std::vector<Relocation> relocations;  // of the library
    const char *refusal;
  };
  const Case cases[] = {
      {"x86-64", "-m64", "elf_x86_64", two_models_64, two_models_user_64, ordinary_and_tls_64,
       "5 5 7 7\n",
       {{16, "a", true},    // R_X86_64_DTPMOD64
        {17, "a", true},    // R_X86_64_DTPOFF64
        {36, "a", true},    // R_X86_64_TLSDESC
        {18, "b", true},    // R_X86_64_TPOFF64
        {16, "b", false}},
       "mix.o: 'c' accessed both as normal and thread local symbol"},
      {"i386", "-m32", "elf_i386", two_models_32, two_models_user_32, ordinary_and_tls_32,
       "5 5 7 7 11 11\n",
       {{35, "a", true},    // R_386_TLS_DTPMOD32
        {36, "a", true},    // R_386_TLS_DTPOFF32
        {41, "a", true},    // R_386_TLS_DESC
        {14, "b", true},    // R_386_TLS_TPOFF
        {35, "b", false},
        {37, "d", true},    // R_386_TLS_TPOFF32
        {14, "d", true}},
       "mix.o: `c' accessed both as normal and thread local symbol"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir dir;
    write_text(dir, "two.c", c.library);
    write_text(dir, "user.c", c.user);
    write_text(dir, "mix.c", c.refused);
    const std::string cc = std::string("clang ") + c.target;
    const std::string link = cc + " -fuse-ld=lld --ld-path=VYN ";
    ASSERT_EQ(run_shell(dir, cc + " -O1 -fPIC -ftls-model=global-dynamic -c two.c mix.c && " +
                                 cc + " -O1 -fPIE -c user.c")
                  .status,
              0);

    const run_result lib = run_with_vyn(dir, link + "-shared -o libtwo.so two.o");
    ASSERT_EQ(lib.status, 0) << lib.err;
    const std::vector<std::pair<unsigned, std::string>> relocs =
        dynamic_relocations(read_file(dir.file("libtwo.so")));
    for (const Relocation &r : c.relocations) {
      const auto found = std::find(relocs.begin(), relocs.end(),
                                   std::make_pair(r.type, std::string(r.symbol)));
      EXPECT_EQ(found != relocs.end(), r.present) << r.type << " against " << r.symbol;
    }
    const run_result user = run_with_vyn(
        dir, link + "-o user user.o -L. -ltwo && LD_LIBRARY_PATH=. ./user");
    EXPECT_EQ(user.status, 0) << user.err;
    EXPECT_EQ(user.out, c.output);

    const run_result program =
        run_with_vyn(dir, link + "-o program user.o two.o && ./program");
    EXPECT_EQ(program.status, 0) << program.err;
    EXPECT_EQ(program.out, c.output);
    const std::vector<std::pair<unsigned, std::string>> program_relocs =
        dynamic_relocations(read_file(dir.file("program")));
    EXPECT_TRUE(std::none_of(program_relocs.begin(), program_relocs.end(), [](const auto &r) {
      return r.second == "a" || r.second == "b" || r.second == "d";
    }));

    const run_result refused =
        run_with_vyn(dir, std::string("VYN -m ") + c.emulation + " -shared -o mix.so mix.o");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("mix.so")));
  }
}

// ---------------------------------------------------------------------------
// Relocations kept in the output and relocatable links.

constexpr char part_a[] = R"(#include <stdio.h>
extern int value(void);
static const char *name = "parts";
int main(void) { printf("%s %d\n", name, value()); return 0; }
)";
constexpr char part_b[] = R"(static int base = 40;
int value(void) { return base + 2; }
)";

TEST(VynRelocs, EmitRelocsKeepsRelocationSections) {
  ScratchDir dir;
  write_text(dir, "a.c", part_a);
  write_text(dir, "b.c", part_b);
  const run_result linked = compile_and_link(dir, {"a.c", "b.c"}, "-O1", "-Wl,-q");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "parts 42\n");
  const std::string bytes = read_file(dir.file("prog"));
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  ASSERT_TRUE(v.has_value());
  bool text_relocs = false;
  for (const elf_test::section_header &s : v->sections) {
    if (s.name != ".rela.text") continue;
    text_relocs = true;
    EXPECT_EQ(s.type, 4u);  // SHT_RELA
    EXPECT_EQ(s.entsize, 24u);
    EXPECT_GT(s.size, 0u);
    // Kept relocations name the output's symbol table and the section
    // they apply to, and lie in offset order.
    EXPECT_EQ(v->sections.at(s.link).type, 2u);
    EXPECT_EQ(v->sections.at(s.info).name, ".text");
    const elf_test::reader r(bytes, false);
    uint64_t last = 0;
    for (uint64_t off = 0; off + 24 <= s.size; off += 24) {
      const uint64_t where = r.get(s.offset + off, 8);
      EXPECT_LE(last, where);
      last = where;
    }
  }
  EXPECT_TRUE(text_relocs);
}

TEST(VynRelocs, RelocatableLinkLinksAgain) {
  ScratchDir dir;
  write_text(dir, "a.c", part_a);
  write_text(dir, "b.c", part_b);
  for (const char *s : {"a", "b"}) {
    const run_result c = run_shell(
        dir, std::string("clang -c -O1 -fno-addrsig -o ") + s + ".o " + s + ".c");
    ASSERT_EQ(c.status, 0) << c.err;
  }
  const run_result r = run_shell(dir, vyn_program + " -m elf_x86_64 -r -o ab.o a.o b.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = read_file(dir.file("ab.o"));
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, 1u);  // ET_REL
  const run_result linked =
      run_shell(dir, "clang -static --ld-path=" + vyn_program + " -o prog ab.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "parts 42\n");
}

// The signature names of the groups of a relocatable output, sorted, after
// checking each group's table link, flag word and member indexes.
std::vector<std::string> group_signatures(const std::string &path) {
  const std::string bytes = read_file(path);
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  std::vector<std::string> signatures;
  if (!v.has_value()) {
    ADD_FAILURE() << path << " is not ELF";
    return signatures;
  }
  const elf_test::reader rd(bytes, v->big);
  for (const elf_test::section_header &s : v->sections) {
    if (s.type != 17) continue;  // SHT_GROUP
    if (s.link >= v->sections.size() || v->sections[s.link].type != 2 || s.size < 8) {
      ADD_FAILURE() << path << ": group without its symbol table or members";
      continue;
    }
    EXPECT_EQ(rd.get(s.offset, 4), 1u);  // GRP_COMDAT
    for (uint64_t k = 4; k < s.size; k += 4) {
      const uint64_t member = rd.get(s.offset + k, 4);
      EXPECT_TRUE(member != 0 && member < v->sections.size()) << member;
    }
    signatures.push_back(elf_test::symbol_name(bytes, *v, s.link, s.info));
  }
  std::sort(signatures.begin(), signatures.end());
  return signatures;
}

// C++ objects carry COMDAT groups whose signatures are global symbols (an
// inline function, a template instance): a relocatable link keeps one copy
// of each group, as its own section with its signature, so that linking the
// result beside another object holding the same groups keeps one copy. The
// same holds for 32-bit objects.
TEST(VynRelocs, RelocatableLinkKeepsGroupSignatures) {
  ScratchDir dir;
  write_text(dir, "shared.h",
             "inline int twice(int x) { return 2 * x; }\n"
             "template <typename T> T add(T a, T b) { return a + b; }\n");
  write_text(dir, "a.cc",
             "#include \"shared.h\"\nint from_a(int x) { return twice(x) + add(x, 1); }\n");
  write_text(dir, "b.cc",
             "#include \"shared.h\"\nint from_b(int x) { return twice(x) + add(x, 2); }\n");
  write_text(dir, "main.cc",
             "#include <cstdio>\n#include \"shared.h\"\nint from_a(int); int from_b(int);\n"
             "int main() { std::printf(\"%d\\n\", from_a(1) + from_b(2) + twice(3) + "
             "add(4, 5)); }\n");
  const struct {
    const char *flag, *emulation, *suffix;
  } classes[] = {{"", "elf_x86_64", ""}, {"-m32", "elf_i386", "32"}};
  for (const auto &c : classes) {
    SCOPED_TRACE(c.emulation);
    const std::string x = c.suffix;
    for (const char *s : {"a", "b", "main"}) {
      const run_result cc = run_shell(dir, std::string("clang++ -c -O0 -fno-addrsig ") + c.flag +
                                               " -o " + s + x + ".o " + s + ".cc");
      ASSERT_EQ(cc.status, 0) << cc.err;
    }
    const run_result r = run_shell(dir, vyn_program + " -m " + c.emulation + " -r -o ab" + x +
                                            ".o a" + x + ".o b" + x + ".o");
    ASSERT_EQ(r.status, 0) << r.err;
    // The second copy of each group is discarded already; one of each stays.
    EXPECT_EQ(group_signatures(dir.file("ab" + x + ".o")),
              (std::vector<std::string>{"_Z3addIiET_S0_S0_", "_Z5twicei"}));
  }
  // 32-bit programs would need an emulator; the 64-bit one runs here.
  const run_result linked =
      run_shell(dir, "clang++ --ld-path=" + vyn_program + " -o prog main.o ab.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "27\n");
}

// Sets the binding of symbol `name` of the little-endian relocatable
// `object` to local, where it stays among the global ones (damaged input).
bool make_symbol_local(const std::string &object, const std::string &name) {
  std::string bytes = read_file(object);
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  if (!v.has_value()) return false;
  for (uint32_t i = 0; i < v->sections.size(); ++i) {
    const elf_test::section_header &sh = v->sections[i];
    if (sh.type != 2) continue;  // SHT_SYMTAB
    const uint64_t size = v->is64 ? 24 : 16, info_at = v->is64 ? 4 : 12;
    for (uint64_t k = 1; (k + 1) * size <= sh.size; ++k) {
      if (elf_test::symbol_name(bytes, *v, i, static_cast<uint32_t>(k)) != name) continue;
      char &info = bytes[sh.offset + k * size + info_at];
      info = static_cast<char>(info & 0x0f);  // STB_LOCAL
      std::ofstream(object, std::ios::binary) << bytes;
      return true;
    }
  }
  return false;
}

// A group whose signature is a local symbol left among the global ones
// (which the link does not enter) is refused by a relocatable link,
// naming the file and the group, with no output.
TEST(VynRelocs, RelocatableGroupWithoutItsSignatureIsRefused) {
  ScratchDir dir;
  // An instance that no relocation names: only its group does.
  write_text(dir, "a.cc", "template <typename T> T add(T a, T b) { return a + b; }\n"
                          "template int add<int>(int, int);\n");
  for (const auto &[flag, emulation] : {std::pair{"-m64", "elf_x86_64"}, {"-m32", "elf_i386"}}) {
    SCOPED_TRACE(emulation);
    const run_result cc =
        run_shell(dir, std::string("clang++ -c -O0 -fno-addrsig ") + flag + " -o a.o a.cc");
    ASSERT_EQ(cc.status, 0) << cc.err;
    ASSERT_TRUE(make_symbol_local(dir.file("a.o"), "_Z3addIiET_S0_S0_"));
    const run_result r =
        run_shell(dir, vyn_program + " -m " + emulation + " -r -o out.o a.o");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("a.o: section group `.group' has no global signature symbol"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("out.o")));
  }
}

// Checks that every group of a relocatable output holds exactly its members
// and their relocation sections: each word names a section of the group
// (flagged SHF_GROUP, not itself a group, in no other group), and every
// relocation section whose target is a member is a word of the group too.
void expect_groups_hold_their_relocations(const std::string &path) {
  const std::string bytes = read_file(path);
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  ASSERT_TRUE(v.has_value()) << path;
  const elf_test::reader rd(bytes, v->big);
  std::vector<int> owner(v->sections.size(), -1);
  int groups = 0;
  for (uint32_t g = 0; g < v->sections.size(); ++g) {
    const elf_test::section_header &s = v->sections[g];
    if (s.type != 17) continue;  // SHT_GROUP
    ++groups;
    for (uint64_t k = 4; k + 4 <= s.size; k += 4) {
      const uint64_t member = rd.get(s.offset + k, 4);
      ASSERT_LT(member, v->sections.size()) << s.name;
      const elf_test::section_header &m = v->sections[member];
      EXPECT_NE(m.type, 17u) << "group " << g << " names group " << member;
      EXPECT_NE(m.flags & 0x200, 0u) << m.name << " lacks SHF_GROUP";
      EXPECT_EQ(owner[member], -1) << m.name << " is in two groups";
      owner[member] = static_cast<int>(g);
    }
  }
  EXPECT_GT(groups, 1);
  for (const elf_test::section_header &s : v->sections) {
    if ((s.type != 4 && s.type != 9) || s.info >= owner.size()) continue;  // SHT_RELA, SHT_REL
    if (owner[s.info] == -1) continue;
    const auto self = static_cast<std::size_t>(&s - v->sections.data());
    EXPECT_EQ(owner[self], owner[s.info]) << s.name << " is not in its member's group";
  }
}

// A real C++ object's groups carry relocations (an inline function's calls,
// its exception table, the personality pointer): the relocatable output
// keeps each relocation section in its member's group, and the result links
// again, with this linker and with the fast one, into a program that runs.
// Two objects share an inline function, so the relocatable link drops one
// copy of its group and the frame entries that describe it; at -O0 a 32-bit
// frame section's in-place addends are then moved within contents read
// before the entries were dropped.
TEST(VynRelocs, RelocatableGroupsKeepTheirRelocationSections) {
  ScratchDir dir;
  write_text(dir, "tag.h", R"(#include <string>
inline std::string tag(const std::string &s) { return "<" + s + ">"; }
)");
  write_text(dir, "p.cc", R"(#include <cstdio>
#include <stdexcept>
#include "tag.h"
std::string make(int n);
int main(int argc, char **) {
  try {
    std::printf("%s %s\n", make(3).c_str(), tag("p").c_str());
    make(-argc);
  } catch (const std::exception &e) {
    std::printf("caught %s\n", e.what());
  }
}
)");
  write_text(dir, "q.cc", R"(#include <stdexcept>
#include "tag.h"
std::string make(int n) {
  if (n < 0) throw std::runtime_error(tag("negative " + std::to_string(n)));
  return std::string(n, 'x') + "!";
}
)");
  const std::string mandrel_program = MORVANE_BINARY_DIR "/bin/mandrel";
  struct Case {
    const char *emulation, *flag, *suffix;
  };
  const Case cases[] = {{"elf_x86_64", "", ""}, {"elf_i386", "-m32", "32"}};
  for (const Case &c : cases) {
    for (const char *opt : {"-O2", "-O0"}) {
      SCOPED_TRACE(std::string(c.emulation) + " " + opt);
      const std::string x = c.suffix;
      for (const char *s : {"p", "q"}) {
        const run_result cc = run_shell(dir, std::string("clang++ -c ") + opt + " " + c.flag +
                                                 " -o " + s + x + ".o " + s + ".cc");
        ASSERT_EQ(cc.status, 0) << cc.err;
      }
      const run_result r = run_shell(dir, vyn_program + " -m " + c.emulation + " -r -o r" + x +
                                              ".o p" + x + ".o q" + x + ".o");
      ASSERT_EQ(r.status, 0) << r.err;
      expect_groups_hold_their_relocations(dir.file("r" + x + ".o"));
      for (const std::string &linker : {vyn_program, mandrel_program}) {
        SCOPED_TRACE(linker);
        const run_result linked = run_shell(dir, std::string("clang++ ") + c.flag +
                                                     " --ld-path=" + linker + " -o prog" + x +
                                                     " r" + x + ".o");
        ASSERT_EQ(linked.status, 0) << linked.err;
        EXPECT_EQ(run_shell(dir, "timeout 20 ./prog" + x).out,
                  "xxx! <p>\ncaught <negative -1>\n");
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The commonest fields of an executable: pc-relative references and calls,
// and absolute ones where the output's addresses are fixed or the section
// is not loaded, against local and global definitions, next to those that
// go through a PLT slot or take a dynamic relocation.

struct direct_case {
  const char *name;
  const char *cflags;
  const char *ldflags;  // after -static or -pie
};

TEST(VynRelocs, DirectFieldsRun) {
  const direct_case cases[] = {
      {"static, position-dependent code", "-O1 -fno-pic", "-static"},
      {"static, position-independent code", "-O1 -fPIE", "-static"},
      {"position-independent executable", "-O1 -fPIE", "-pie"},
  };
  for (const direct_case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_text(dir, "d.c", R"(#include <stdio.h>
static volatile int one = 1;
static int local_data[4] = {1, 2, 3, 4};
int global_data[4] = {10, 20, 30, 40};
__attribute__((noinline)) static int local_fn(int x) { return x + 1; }
__attribute__((noinline)) int global_fn(int x) { return x * 2; }
int *const global_ptr = &global_data[2];
static int *const local_ptr = &local_data[1];
int (*const fns[])(int) = {local_fn, global_fn};
__attribute__((weak)) extern int absent(int);
int main(void) {
  int v = local_fn(one) + global_fn(3 * one) + local_data[3 * one] + global_data[one] +
          *global_ptr + *local_ptr + fns[one](5 * one);
  printf("%d %d\n", v, absent ? absent(1) : -1);
  return 0;
}
)");
    const run_result compiled =
        run_shell(dir, std::string("clang -c ") + c.cflags + " -o d.o d.c");
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    const run_result linked = run_shell(
        dir, "clang " + std::string(c.ldflags) + " --ld-path=" + vyn_program + " -o prog d.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    // 2 + 6 + 4 + 20 + 30 + 2 + 10
    EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "74 -1\n");
  }
}

// Links `main_src` with `lib` as a static program, as a position-independent
// one and, `lib` made a shared library, against that library: each prints
// `expected`.
void expect_runs_linked_three_ways(const std::string &lib, const std::string &main_src,
                                   const std::string &expected) {
  struct Case {
    const char *name;
    const char *cflags;
    bool shared;  // lib's code in a shared library
    const char *ldflags;
  };
  const Case cases[] = {
      {"static, position-dependent code", "-O1 -fno-pic", false, "-static"},
      {"position-independent executable", "-O1 -fPIE", false, "-pie"},
      {"shared library", "-O1 -fPIC", true, "-pie"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_text(dir, "lib.c", lib);
    write_text(dir, "main.c", main_src);
    for (const char *name : {"lib", "main"}) {
      const run_result compiled = run_shell(dir, std::string("clang -c ") + c.cflags + " -o " +
                                                     name + ".o " + name + ".c");
      ASSERT_EQ(compiled.status, 0) << compiled.err;
    }
    std::string objects = " main.o lib.o";
    if (c.shared) {
      const run_result library =
          run_shell(dir, "clang -shared --ld-path=" + vyn_program + " -o liblib.so lib.o");
      ASSERT_EQ(library.status, 0) << library.err;
      objects = " main.o -L. -llib";
    }
    const run_result linked = run_shell(
        dir, "clang " + std::string(c.ldflags) + " --ld-path=" + vyn_program + " -o prog" + objects);
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./prog").out, expected);
  }
}

// One global named by many relocations of a section, at many offsets and
// by several kinds of field, between references to others and calls: in a
// static program, a position-independent one, and a shared library (its
// data loaded through the GOT) that a program calls.
TEST(VynRelocs, ManyReferencesToOneGlobalRun) {
  const std::string lib = R"(struct table { long a[8]; int b[8]; };
struct table tab = {{1, 2, 3, 4, 5, 6, 7, 8}, {10, 20, 30, 40, 50, 60, 70, 80}};
long other[4] = {100, 200, 300, 400};
long *const tab_refs[] = {&tab.a[1], &tab.a[7], &other[2]};
__attribute__((noinline)) long pick(long x) { return x + tab.b[1]; }
__attribute__((noinline)) long sum(int k) {
  long s = tab.a[0] + tab.a[3] + other[1] + tab.b[2] + pick(tab.a[5]) + tab.a[7];
  tab.b[k] += 1;
  s += other[0] + tab.b[k] + tab.a[1] + pick(other[3]) + tab.b[7] + *tab_refs[k % 3];
  return s;
}
)";
  const std::string main_src = R"(#include <stdio.h>
long sum(int);
int main(void) { printf("%ld %ld\n", sum(1), sum(2)); return 0; }
)";
  // sum(1): 1+4+200+30+(6+20)+8 = 269, b[1] = 21, 100+21+2+(400+21)+80+8 = 632: 901.
  // sum(2): 1+4+200+30+(6+21)+8 = 270, b[2] = 31, 100+31+2+(400+21)+80+300 = 934: 1204.
  const std::string expected = "901 1204\n";
  expect_runs_linked_three_ways(lib, main_src, expected);
}

// Relocations that take the general way (thread-local accesses, pointers
// in data, a static array's address) between runs of the quick ones in the
// same section, the runs naming the globals of the run before: in a static
// program, a position-independent one, and a shared library.
TEST(VynRelocs, QuickRunsAroundGeneralRelocations) {
  const std::string lib = R"(struct table { long a[8]; int b[8]; };
struct table tab = {{1, 2, 3, 4, 5, 6, 7, 8}, {10, 20, 30, 40, 50, 60, 70, 80}};
long other[4] = {100, 200, 300, 400};
__thread long counter = 5;
static long local_data[2] = {1000, 2000};
long *ptrs[] = {&tab.a[2], &other[3]};
__attribute__((noinline)) long pick(long x) { return x + tab.b[1]; }
__attribute__((noinline)) long mixed(int k) {
  long s = tab.a[0] + other[1];
  counter += k;
  s += tab.a[3] + pick(other[2]) + counter;
  s += *ptrs[k & 1] + local_data[k & 1] + tab.b[k] + other[1];
  return s;
}
)";
  const std::string main_src = R"(#include <stdio.h>
long mixed(int);
int main(void) {
  const long first = mixed(1);
  const long second = mixed(2);
  printf("%ld %ld\n", first, second);
  return 0;
}
)";
  // mixed(1): 1+200, counter 6, 4+(300+20)+6, 400+2000+20+200: 3151.
  // mixed(2): 1+200, counter 8, 4+(300+20)+8, 3+1000+30+200: 1766.
  const std::string expected = "3151 1766\n";
  expect_runs_linked_three_ways(lib, main_src, expected);
}

// A section that is not loaded takes absolute fields straight even in a
// position-independent output: they hold the symbols' link-time values.
TEST(VynRelocs, UnloadedSectionHoldsLinkTimeValues) {
  ScratchDir dir;
  write_text(dir, "n.c", R"(int counter = 3;
__attribute__((noinline)) static int bump(void) { return ++counter; }
int main(void) { return bump() - 4; }
__asm__(".section .refs,\"\",@progbits\n"
        ".quad counter\n.long counter\n.quad bump + 2\n.long bump\n.previous");
)");
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -fPIE -o n.o n.c").status, 0);
  const run_result linked =
      run_shell(dir, "clang -pie --ld-path=" + vyn_program + " -o prog n.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").status, 0);
  const std::string bytes = read_file(dir.file("prog"));
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  ASSERT_TRUE(v.has_value());
  const std::optional<uint64_t> counter = symbol_value(bytes, *v, "counter");
  const std::optional<uint64_t> bump = symbol_value(bytes, *v, "bump");
  ASSERT_TRUE(counter.has_value());
  ASSERT_TRUE(bump.has_value());
  bool found = false;
  for (const elf_test::section_header &s : v->sections) {
    if (s.name != ".refs") continue;
    found = true;
    ASSERT_EQ(s.size, 24u);
    const elf_test::reader r(bytes, false);
    EXPECT_EQ(r.get(s.offset, 8), *counter);
    EXPECT_EQ(r.get(s.offset + 8, 4), *counter & 0xffffffff);
    EXPECT_EQ(r.get(s.offset + 12, 8), *bump + 2);
    EXPECT_EQ(r.get(s.offset + 20, 4), *bump & 0xffffffff);
  }
  EXPECT_TRUE(found);
}

// A GOT or TLS relocation in a section that is not loaded has no slot:
// the scan looks only at loaded sections. Refused as a relocation the link
// did not prepare for, on both machines and in every kind of link, with no
// output and no temporary left.
TEST(VynRelocs, GotRelocationsInUnloadedSectionsAreRefused) {
  struct Machine {
    const char *drob;  // drob's option
    const char *clang;
    const char *emulation;
    std::vector<const char *> references;  // each of `ev` or `tv`
  };
  const Machine machines[] = {
      {"--64", "x86_64-linux-gnu", "elf_x86_64",
       {"movq ev@GOTPCREL(%rip), %rax", ".quad ev@GOT", ".long ev@GOTPCREL",
        "movq tv@GOTTPOFF(%rip), %rax", "leaq tv@TLSGD(%rip), %rdi",
        "leaq tv@TLSDESC(%rip), %rax"}},
      {"--32", "i386-linux-gnu", "elf_i386",
       {"movl ev@GOT(%ebx), %eax", "movl tv@GOTNTPOFF(%ebx), %eax", "movl tv@INDNTPOFF, %eax",
        "leal tv@TLSGD(,%ebx,1), %eax", "leal tv@TLSDESC(%ebx), %eax"}},
  };
  for (const Machine &m : machines) {
    for (const char *section : {".foo", ".debug_info"}) {
      for (const char *reference : m.references) {
        for (const char *mode : {"-static", "-pie", "", "-shared"}) {
          SCOPED_TRACE(std::string(m.emulation) + " " + section + " " + reference + " " + mode);
          ScratchDir dir;
          write_text(dir, "v.c", "int ev = 1;\n__thread int tv = 2;\n");
          write_text(dir, "r.s", std::string("\t.text\n\t.globl main\nmain: ret\n\t.section ") +
                                     section + ",\"\",@progbits\n\t" + reference + "\n");
          ASSERT_EQ(run_shell(dir, std::string("clang -c --target=") + m.clang + " v.c").status,
                    0);
          ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob " + std::string(m.drob) +
                                       " -o r.o r.s")
                        .status,
                    0);
          const run_result r = run_with_vyn(dir, std::string("VYN -m ") + m.emulation + " " +
                                                     mode + " -e main -o out r.o v.o");
          EXPECT_EQ(r.status, 1) << r.err;
          const std::string symbol = std::string(reference).find("ev@") != std::string::npos
                                         ? "ev"
                                         : "tv";
          EXPECT_NE(r.err.find(std::string("r.o(") + section + "+0x"), std::string::npos)
              << r.err;
          EXPECT_NE(r.err.find("cannot relocate against `" + symbol + "': no GOT"),
                    std::string::npos)
              << r.err;
          EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
          EXPECT_FALSE(exists(dir.file("out")));
          for (const auto &e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".vyn-"), std::string::npos)
                << e.path();
        }
      }
    }
  }
}

// A thread-pointer offset has no value in a shared object: refused with the
// back end's message wherever it stands, loaded or not (the scan sees only
// loaded sections), where the 64-bit form and any unloaded one reached an
// assertion. i386 refuses its unloaded one as a relocation the link did
// not prepare for. A position-independent program takes every one.
TEST(VynTls, ThreadPointerOffsetsOfASharedObjectAreRefused) {
  struct Case {
    const char *drob;  // drob's option
    const char *clang;
    const char *emulation;
    const char *section;
    const char *reference;
    const char *message;
  };
  const std::string shared =
      " against symbol `tv' can not be used when making a shared object; recompile with -fPIC";
  const std::string tpoff64 = "r.o: relocation R_X86_64_TPOFF64" + shared,
                    tpoff32 = "r.o: relocation R_X86_64_TPOFF32" + shared;
  const Case cases[] = {
      {"--64", "x86_64-linux-gnu", "elf_x86_64", ".data,\"aw\"", ".quad tv@TPOFF", tpoff64.c_str()},
      {"--64", "x86_64-linux-gnu", "elf_x86_64", ".foo,\"\"", ".quad tv@TPOFF", tpoff64.c_str()},
      {"--64", "x86_64-linux-gnu", "elf_x86_64", ".foo,\"\"", "movq $tv@TPOFF, %rax",
       tpoff32.c_str()},
      {"--64", "x86_64-linux-gnu", "elf_x86_64", ".debug_info,\"\"", ".long tv@TPOFF",
       tpoff32.c_str()},
      {"--x32", "x86_64-linux-gnux32", "elf32_x86_64", ".foo,\"\"", ".long tv@TPOFF",
       tpoff32.c_str()},
      {"--32", "i386-linux-gnu", "elf_i386", ".foo,\"\"", ".long tv@NTPOFF",
       "r.o(.foo+0x0): cannot relocate against `tv': no dynamic relocation section"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.emulation) + " " + c.section + " " + c.reference);
    ScratchDir dir;
    write_text(dir, "v.c", "__thread int tv = 2;\n");
    write_text(dir, "r.s", std::string("\t.text\n\t.globl main\nmain: ret\n\t.section ") +
                               c.section + ",@progbits\n\t" + c.reference + "\n");
    ASSERT_EQ(run_shell(dir, std::string("clang -c -fPIC --target=") + c.clang + " v.c").status, 0);
    ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob " + std::string(c.drob) + " -o r.o r.s")
                  .status,
              0);
    const std::string link = std::string("VYN -m ") + c.emulation + " -o out r.o v.o ";
    const run_result r = run_with_vyn(dir, link + "-shared");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("out")));
    const run_result program = run_with_vyn(dir, link + "-pie -e main");
    EXPECT_EQ(program.status, 0) << program.err;
  }
}

// ---------------------------------------------------------------------------
// Refusals: the link fails with the message and no output.

TEST(VynRelocs, UndefinedSymbolFailsTheLink) {
  ScratchDir dir;
  write_text(dir, "u.c", "extern int missing(void);\nint main(void) { return missing(); }\n");
  const run_result linked = compile_and_link(dir, {"u.c"}, "-O1", "");
  EXPECT_NE(linked.status, 0);
  EXPECT_NE(linked.err.find("undefined reference to `missing'"), std::string::npos) << linked.err;
  EXPECT_FALSE(exists(dir.file("prog")));
}

TEST(VynRelocs, TruncatedReferencesAreReported) {
  // Fields that cannot hold or reach an address above 4 GiB.
  struct Case {
    const char *name;
    const char *value_type;  // the register's width follows the instruction's
    const char *instruction;
    const char *message;
  };
  const Case cases[] = {
      {"32-bit absolute", "int", "movl $far_away, %0", "relocation truncated to fit: R_X86_64_32"},
      {"pc-relative", "char *", "leaq far_away(%%rip), %0",
       "relocation truncated to fit: R_X86_64_PC32"},
      // The second names the same symbol as the first, which fits.
      {"pc-relative, after one that fits", "char *",
       "leaq far_away-0x100000000(%%rip), %0\\n\\tleaq far_away(%%rip), %0",
       "relocation truncated to fit: R_X86_64_PC32"},
      // Another global comes between the two.
      {"pc-relative, after one that fits and another symbol", "char *",
       "leaq far_away-0x100000000(%%rip), %0\\n\\tleaq main(%%rip), %0\\n\\t"
       "leaq far_away(%%rip), %0",
       "relocation truncated to fit: R_X86_64_PC32"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_text(dir, "far.c",
               std::string("extern char far_away[];\nint main(void) { ") + c.value_type +
                   " v; __asm__(\"" + c.instruction + "\" : \"=r\"(v)); return v != 0; }\n");
    const run_result linked =
        compile_and_link(dir, {"far.c"}, "-O1", "-Wl,--defsym,far_away=0x123456789");
    EXPECT_NE(linked.status, 0);
    EXPECT_NE(linked.err.find(c.message), std::string::npos) << linked.err;
    EXPECT_FALSE(exists(dir.file("prog")));
  }
}

// The relocation records of an input are used where they lie in the file
// when they are aligned for it and read into memory when not: the link, and
// the refusal of a record whose symbol index is past the symbol table, are
// the same either way, whichever record it is.
constexpr int NO_BAD_RECORD = -1;
constexpr int LAST_RECORD = -2;
struct table_case {
  const char *name;
  bool move;       // the table copied to the end of the file, 4 bytes off alignment
  int bad_record;  // the record whose symbol index is put past the table, if any
  bool archive;    // the object linked as the member of an archive
};

// Rewrites `object`'s `.rela.text` as the case asks; `*bad_offset` is the
// place of the record made bad.
bool rewrite_relocations(const std::string &object, const table_case &c, uint64_t *bad_offset) {
  std::string bytes = read_file(object);
  const std::optional<elf_test::file_view> v = elf_test::read_file_view(bytes);
  if (!v.has_value() || !v->is64) return false;
  for (std::size_t i = 0; i < v->sections.size(); ++i) {
    const elf_test::section_header &sh = v->sections[i];
    if (sh.name != ".rela.text" || sh.size < 24) continue;
    uint64_t offset = sh.offset;
    if (c.move) {
      while (bytes.size() % 8 != 4) bytes += '\0';
      offset = bytes.size();
      bytes += bytes.substr(sh.offset, sh.size);
      const uint64_t field = v->shoff + i * 64 + 24;
      for (int b = 0; b < 8; ++b) bytes[field + b] = static_cast<char>(offset >> (8 * b));
    }
    if (c.bad_record != NO_BAD_RECORD) {
      const uint64_t records = sh.size / 24;
      const uint64_t bad = c.bad_record == LAST_RECORD ? records - 1 : uint64_t(c.bad_record);
      if (bad >= records) return false;
      const uint64_t record = offset + 24 * bad;
      *bad_offset = 0;
      for (int b = 0; b < 8; ++b)
        *bad_offset |= uint64_t(static_cast<unsigned char>(bytes[record + b])) << (8 * b);
      for (int b = 0; b < 4; ++b) bytes[record + 12 + b] = static_cast<char>(0xff);
    }
    std::ofstream(object, std::ios::binary) << bytes;
    return true;
  }
  return false;
}

TEST(VynRelocs, RecordsWhereverTheyLieLinkAlike) {
  const table_case cases[] = {
      {"in place", false, NO_BAD_RECORD, false},
      {"off alignment", true, NO_BAD_RECORD, false},
      {"archive member", false, NO_BAD_RECORD, true},
      {"bad index in place", false, 0, false},
      {"bad index off alignment", true, 0, false},
      {"bad index of the second record in place", false, 1, false},
      {"bad index of the last record in place", false, LAST_RECORD, false},
      {"bad index of the last record off alignment", true, LAST_RECORD, false},
  };
  for (const table_case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_text(dir, "r.c", R"(#include <stdio.h>
static int table[4] = {1, 2, 3, 4};
int *pick(int i) { return &table[i & 3]; }
int main(void) { printf("%d\n", *pick(2) + *pick(3)); return 0; }
)");
    ASSERT_EQ(run_shell(dir, "clang -c -O1 -o r.o r.c").status, 0);
    uint64_t bad_offset = 0;
    ASSERT_TRUE(rewrite_relocations(dir.file("r.o"), c, &bad_offset));
    if (c.archive) ASSERT_EQ(run_shell(dir, "llvm-ar rcs libr.a r.o").status, 0);
    const run_result linked = run_shell(dir, "clang -static --ld-path=" + vyn_program +
                                                 " -o prog " + (c.archive ? "-L. -lr" : "r.o"));
    if (c.bad_record != NO_BAD_RECORD) {
      EXPECT_NE(linked.status, 0);
      EXPECT_NE(linked.err.find("r.o: bad reloc symbol index (0xffffffff >= 0x"),
                std::string::npos)
          << linked.err;
      char place[64];
      std::snprintf(place, sizeof place, ") for offset 0x%llx in section",
                    static_cast<unsigned long long>(bad_offset));
      EXPECT_NE(linked.err.find(place), std::string::npos) << linked.err;
      EXPECT_FALSE(exists(dir.file("prog")));
      continue;
    }
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "7\n");
  }
}

}  // namespace
