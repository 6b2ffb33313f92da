// The ARM back end end to end: C and C++ programs compiled by clang for
// armhf in ARM and Thumb state, linked statically by mandrel on the line
// that the compiler driver gives its linker, and run under qemu-arm; the
// ELF header and the exception-index segment read by the tests' own
// reader; relocations the linker cannot apply refused with one message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"
#include "vyn/c_programs.h"
#include "vyn/elf32_reader.h"

namespace {

const char kSysroot[] = "/usr/arm-linux-gnueabihf";
const char kTriple[] = "armv7a-linux-gnueabihf";

// Why the cross programs cannot be built or run here, or "".
std::string missing_platform() {
  static const std::string why =
      Cross_tools{{std::string(kSysroot) + "/lib/libc.a"}, "no armhf cross C library",
                  "command -v qemu-arm", "no qemu-arm", "", ""}
          .missing();
  return why;
}

struct Source {
  const char *name;
  const char *flags;  // the compiler's, beside the target
  const char *text;
};

// Compiles each source; the objects' names, or "" (a failure of the test)
// when one does not compile.
std::string compile(const ScratchDir &dir, const std::vector<Source> &sources) {
  std::string objects;
  for (const Source &s : sources) {
    dir.write(s.name, s.text);
    const std::string name = s.name;
    const bool cc = name.size() > 3 && name.substr(name.size() - 3) == ".cc";
    const bool asm_source = name.size() > 2 && name.substr(name.size() - 2) == ".s";
    const std::string object = name.substr(0, name.rfind('.')) + ".o";
    const run_result r =
        run_shell(dir, std::string(cc ? "clang++" : "clang") + " --target=" + kTriple +
                           " -fintegrated-as -c " + (asm_source ? "" : s.flags) + " -o " +
                           object + " " + name);
    if (r.status != 0) {
      ADD_FAILURE() << name << " does not compile: " << r.err;
      return "";
    }
    objects += " " + object;
  }
  return objects;
}

// The two halfwords of the 32-bit Thumb instruction at addr (little-endian).
bool thumb32_at(const elf32_image &img, uint32_t addr, uint16_t *upper, uint16_t *lower) {
  const std::string insn = img.at(addr, 4);
  if (insn.size() != 4) return false;
  *upper = static_cast<uint16_t>(static_cast<uint8_t>(insn[0]) | static_cast<uint8_t>(insn[1]) << 8);
  *lower = static_cast<uint16_t>(static_cast<uint8_t>(insn[2]) | static_cast<uint8_t>(insn[3]) << 8);
  return true;
}

// Where the B.W or BL at site goes.
uint32_t thumb_branch_target(uint32_t site, uint16_t upper, uint16_t lower) {
  const uint32_t s = (upper >> 10) & 1, j1 = (lower >> 13) & 1, j2 = (lower >> 11) & 1;
  uint32_t off = (s << 24) | ((1 - (j1 ^ s)) << 23) | ((1 - (j2 ^ s)) << 22) |
                 ((upper & 0x3ffu) << 12) | ((lower & 0x7ffu) << 1);
  if (s) off |= 0xfe000000u;
  return site + 4 + off;
}

// The little-endian word at addr, 0 when no section holds it.
uint32_t word_at(const elf32_image &img, uint32_t addr) {
  const std::string w = img.at(addr, 4);
  uint32_t v = 0;
  for (size_t b = 0; b < w.size(); ++b) v |= static_cast<uint32_t>(static_cast<uint8_t>(w[b])) << (8 * b);
  return v;
}

// Where the ARM B or BL at place goes.
uint32_t arm_branch_target(uint32_t place, uint32_t insn) {
  uint32_t imm = (insn & 0xffffffu) << 2;
  if (imm & 0x2000000u) imm |= 0xfc000000u;
  return place + 8 + imm;
}

// The exception index as the unwinder sees it: each entry's place-relative
// function address, and its second word.
struct Exidx_entry {
  uint32_t function;
  uint32_t data;
};
std::vector<Exidx_entry> read_exidx(const elf32_image &img) {
  std::vector<Exidx_entry> out;
  const elf32_section *exidx = img.section(".ARM.exidx");
  if (exidx == nullptr) return out;
  for (uint32_t off = 0; off + 8 <= exidx->size; off += 8) {
    const uint32_t word = img.get<uint32_t>(exidx->offset + off);
    out.push_back({exidx->addr + off + static_cast<uint32_t>(static_cast<int32_t>(word << 1) >> 1),
                   img.get<uint32_t>(exidx->offset + off + 4)});
  }
  return out;
}

// The harness's static link and run lines for armhf programs.  (Their
// sources are compiled here, each with flags of its own: ARM and Thumb
// state mixed in one program.)
const Cross_target armhf = {std::string("--target=") + kTriple, "-static -fuse-ld=lld",
                            "timeout 20 qemu-arm"};

constexpr char stdio_source[] = R"(#include <stdio.h>
#include <string.h>
__thread int tls_value = 5;
static __thread int tls_local = 2;
static int square(int x) { return x * x; }
int (*fp)(int) = square;
int main(void) {
  char buf[64];
  snprintf(buf, sizeof buf, "%d-%d-%d", fp(7), tls_value, tls_local);
  printf("hello %s %zu\n", buf, strlen(buf));
  return 0;
}
)";

constexpr char exceptions_source[] = R"(#include <cstdio>
#include <stdexcept>
#include <string>
struct Global {
  Global() { std::printf("ctor\n"); }
  ~Global() { std::printf("dtor\n"); }
} global;
__attribute__((noinline)) static int thrower(int x) {
  if (x > 2) throw std::runtime_error("big " + std::to_string(x));
  return x;
}
int main() {
  try {
    thrower(1);
    thrower(5);
  } catch (const std::exception &e) {
    std::printf("caught %s\n", e.what());
  }
  return 0;
}
)";

// ARM and Thumb code calling, tail-calling and taking the address of each
// other's functions.
constexpr char arm_side[] = R"(int thumb_add(int);
int thumb_tail(int);
__attribute__((noinline)) int arm_double(int x) { return 2 * x; }
int arm_calls_thumb(int x) { return thumb_add(x) + 1; }
int arm_tail_to_thumb(int x) { return thumb_tail(x + 1); }
int (*arm_pointer_to_thumb)(int) = thumb_add;
)";
constexpr char thumb_side[] = R"(#include <stdio.h>
int arm_double(int);
int arm_calls_thumb(int);
int arm_tail_to_thumb(int);
extern int (*arm_pointer_to_thumb)(int);
__attribute__((noinline)) int thumb_add(int x) { return x + 10; }
__attribute__((noinline)) int thumb_tail(int x) { return x * 3; }
int thumb_tail_to_arm(int x) { return arm_double(x + 1); }
int (*thumb_pointer_to_arm)(int) = arm_double;
int main(void) {
  printf("%d %d %d %d %d %d\n", arm_calls_thumb(1), arm_tail_to_thumb(1), thumb_tail_to_arm(2),
         arm_pointer_to_thumb(5), thumb_pointer_to_arm(6), arm_double(7));
  return 0;
}
)";

// A script that places the code and the exception index of a static
// program itself.
constexpr char arm_program_script[] = R"(SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS;
  .text : { *(.text .text.*) }
  .ARM.exidx : { *(.ARM.exidx*) }
  . = ALIGN(0x1000);
  .data : { *(.data .data.*) }
}
)";

// Code without unwind information between the program's covered text and
// the C library's.
constexpr char gap_source[] =
    "  .syntax unified\n  .thumb\n  .text\n  .globl gap_fn\n  .type gap_fn,%function\n"
    "  .thumb_func\ngap_fn:\n  bx lr\n";

struct Program {
  const char *name;
  std::vector<Source> sources;
  const char *link_flags;
  const char *expected;
};

class ArmProgramsTest : public ::testing::TestWithParam<int> {};

TEST_P(ArmProgramsTest, StaticProgramsRunUnderQemu) {
  SKIP_WITHOUT(missing_platform());
  const std::string exceptions_out = "ctor\ncaught big 5\ndtor\n";
  const std::string interwork_out = "12 6 6 15 12 14\n";
  const std::vector<Program> programs = {
      {"c_arm_O0", {{"p.c", "-marm -O0", stdio_source}}, "", "hello 49-5-2 6\n"},
      {"c_thumb_O2", {{"p.c", "-mthumb -O2", stdio_source}}, "", "hello 49-5-2 6\n"},
      {"c_thumb_gc",
       {{"p.c", "-mthumb -O2 -ffunction-sections -fdata-sections", stdio_source}},
       "-Wl,--gc-sections",
       "hello 49-5-2 6\n"},
      // The dynamic TLS models in a static program: a GOT pair per variable
      // or one module word for the object's own.
      {"c_arm_tls_gd",
       {{"p.c", "-marm -O2 -fPIC -ftls-model=global-dynamic", stdio_source}},
       "",
       "hello 49-5-2 6\n"},
      {"c_thumb_tls_ld",
       {{"p.c", "-mthumb -O2 -fPIC -ftls-model=local-dynamic", stdio_source}},
       "",
       "hello 49-5-2 6\n"},
      {"cxx_arm_O0", {{"p.cc", "-marm -O0", exceptions_source}}, "", exceptions_out.c_str()},
      {"cxx_thumb_O2", {{"p.cc", "-mthumb -O2", exceptions_source}}, "", exceptions_out.c_str()},
      {"cxx_arm_gc",
       {{"p.cc", "-marm -O0 -ffunction-sections", exceptions_source}},
       "-Wl,--gc-sections",
       exceptions_out.c_str()},
      {"cxx_thumb_gc",
       {{"p.cc", "-mthumb -O2 -ffunction-sections -fdata-sections", exceptions_source}},
       "-Wl,--gc-sections",
       exceptions_out.c_str()},
      {"cxx_thumb_gap",
       {{"p.cc", "-mthumb -O2 -ffunction-sections", exceptions_source},
        {"g.s", "", gap_source}},
       "",
       exceptions_out.c_str()},
      {"cxx_arm_gap_no_merge",
       {{"p.cc", "-marm -O2", exceptions_source}, {"g.s", "", gap_source}},
       "-Wl,--no-merge-exidx-entries",
       exceptions_out.c_str()},
      {"interwork_O2",
       {{"a.c", "-marm -O2", arm_side}, {"t.c", "-mthumb -O2", thumb_side}},
       "",
       interwork_out.c_str()},
      {"interwork_O0",
       {{"a.c", "-marm -O0", arm_side}, {"t.c", "-mthumb -O0", thumb_side}},
       "",
       interwork_out.c_str()},
      {"ifunc_thumb", {{"p.c", "-mthumb -O2", ifunc_program_source}}, "", "2 2\n"},
      {"ifunc_arm", {{"p.c", "-marm -O0", ifunc_program_source}}, "", "2 2\n"},
      // Placed by a script: the table is still merged and marks the gap,
      // and the state-changing stubs follow their groups.
      {"cxx_thumb_gap_script",
       {{"p.cc", "-mthumb -O2 -ffunction-sections", exceptions_source},
        {"g.s", "", gap_source}},
       "-Wl,-T,s.ld",
       exceptions_out.c_str()},
      {"interwork_script",
       {{"a.c", "-marm -O2", arm_side}, {"t.c", "-mthumb -O2", thumb_side}},
       "-Wl,-T,s.ld",
       interwork_out.c_str()},
  };
  // Two processes' worth of links each, to keep every test short.
  const size_t half = programs.size() / 2;
  const size_t first = GetParam() == 0 ? 0 : half;
  const size_t last = GetParam() == 0 ? half : programs.size();
  for (size_t i = first; i < last; ++i) {
    const Program &p = programs[i];
    SCOPED_TRACE(p.name);
    ScratchDir dir;
    dir.write("s.ld", arm_program_script);
    const std::string objects = compile(dir, p.sources);
    ASSERT_FALSE(objects.empty());
    const bool cplus = std::string(p.sources[0].name).find(".cc") != std::string::npos;
    ASSERT_TRUE(
        linked_quietly(run_shell(dir, armhf.link(objects + " " + p.link_flags + " -o prog",
                                                 cplus))));
    const run_result run = armhf.run(dir, "prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, p.expected);

    const elf32_image img = read_elf32(read_file(dir.file("prog")));
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.machine, 40);
    // EABI version 5 with the hard-float ABI, and no OS ABI byte.
    EXPECT_EQ(img.get<uint32_t>(36), 0x05000400u);
    EXPECT_EQ(static_cast<unsigned char>(img.bytes[7]), 0);
    if (cplus) {
      const elf32_section *exidx = img.section(".ARM.exidx");
      ASSERT_NE(exidx, nullptr);
      bool has_segment = false;
      for (const elf32_segment &seg : img.segments)
        if (seg.type == 0x70000001 && seg.vaddr == exidx->addr && seg.memsz == exidx->size)
          has_segment = true;
      EXPECT_TRUE(has_segment);
      // The unwinder's binary search needs the entries in address order;
      // an entry that repeats the one before it (cannot unwind, or the
      // same inline data) was merged away; the table ends marking the
      // code after it as not unwindable.
      const std::vector<Exidx_entry> entries = read_exidx(img);
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back().data, 1u);
      const bool merging = std::string(p.link_flags).find("no-merge-exidx") == std::string::npos;
      for (size_t e = 1; e < entries.size(); ++e) {
        EXPECT_LE(entries[e - 1].function, entries[e].function) << "entry " << e;
        const bool repeats =
            entries[e].data == entries[e - 1].data &&
            (entries[e].data == 1 || (merging && (entries[e].data & 0x80000000u) != 0));
        EXPECT_FALSE(repeats) << "entry " << e;
      }
      // The unwinder's search for code in the gap finds that it cannot
      // unwind there.
      if (p.sources.back().text == gap_source) {
        const elf32_sym *gap = img.symbol("gap_fn");
        ASSERT_NE(gap, nullptr);
        const Exidx_entry *found = nullptr;
        for (const Exidx_entry &e : entries)
          if (e.function <= (gap->value & ~1u)) found = &e;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->data, 1u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Halves, ArmProgramsTest, ::testing::Values(0, 1));

constexpr char library_source[] = R"(#include <stdexcept>
__thread int lib_tls = 20;
static __thread int lib_own_tls __attribute__((tls_model("local-dynamic"))) = 100;
int lib_counter = 5;
int lib_value(int x) {
  if (x < 0) throw std::runtime_error("negative");
  return x * 2 + lib_counter + lib_tls + lib_own_tls;
}
)";

constexpr char library_user_source[] = R"(#include <cstdio>
#include <stdexcept>
#include <dlfcn.h>
extern int lib_counter;
int lib_value(int);
int main() {
  std::printf("%d\n", lib_value(1));
  lib_counter = 7;
  std::printf("%d\n", lib_value(1));
  try {
    lib_value(-1);
  } catch (const std::exception &e) {
    std::printf("caught %s\n", e.what());
  }
  std::printf("dlopen %s\n", dlopen("libl.so", RTLD_NOW) != nullptr ? "ok" : dlerror());
  return 0;
}
)";

// A shared library and programs that use it: its functions through the
// PLT, its data through copy relocations or the GOT, its TLS through
// __tls_get_addr, its exceptions unwound across the boundary.
TEST(ArmE2eTest, DynamicProgramsRunUnderQemu) {
  SKIP_WITHOUT(missing_platform());
  struct Case {
    const char *name;
    const char *mode;
    const char *program_flags;
  } cases[] = {
      {"thumb_pie", "-mthumb -O2", "-pie"},
      {"arm_no_pie_long_plt_now", "-marm -O0", "-no-pie -Wl,--long-plt -Wl,-z,now"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string flags = std::string(c.mode) + " -fPIC";
    const std::string lib = compile(dir, {{"l.cc", flags.c_str(), library_source}});
    ASSERT_FALSE(lib.empty());
    run_result link = run_shell(dir, std::string("clang++ --target=") + kTriple +
                                         " -shared -fuse-ld=lld --ld-path=" +
                                         quote(mandrel_path()) + lib + " -o libl.so");
    ASSERT_EQ(link.status, 0) << link.err;
    const std::string main = compile(dir, {{"m.cc", c.mode, library_user_source}});
    ASSERT_FALSE(main.empty());
    link = run_shell(dir, std::string("clang++ --target=") + kTriple + " " + c.program_flags +
                              " -fuse-ld=lld --ld-path=" + quote(mandrel_path()) + main +
                              " -L. -ll -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    const run_result run = run_shell(dir, std::string("timeout 20 qemu-arm -L ") + kSysroot +
                                              " -E LD_LIBRARY_PATH=" + dir.path() + " ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "127\n129\ncaught negative\ndlopen ok\n");
    const elf32_image img = read_elf32(read_file(dir.file("libl.so")));
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.get<uint32_t>(36), 0x05000400u);
  }
}

// Indirect functions of every binding, called and taken as addresses in
// data and in code (another object's, so that the compiler leaves the
// address to the linker); a static one's address through the GOT, which
// only code built for a shared object asks for.
constexpr char ifunc_defining_source[] = R"(#include <string.h>
static int impl_one(void) { return 1; }
static int impl_two(void) { return 2; }
static int (*resolve(void))(void) { return strlen("xy") == 2 ? impl_two : impl_one; }
int chosen(void) __attribute__((ifunc("resolve")));
__attribute__((visibility("hidden"))) int hidden_chosen(void) __attribute__((ifunc("resolve")));
static int local_chosen(void) __attribute__((ifunc("resolve")));
int (*chosen_pointer)(void) = chosen;
int (*hidden_pointer)(void) = hidden_chosen;
static int (*local_pointer)(void) = local_chosen;
int same_elsewhere(void);
int ifunc_sum(void) {
  return chosen() + chosen_pointer() + hidden_chosen() + hidden_pointer() + local_chosen() +
         local_pointer() + same_elsewhere();
}
)";
constexpr char ifunc_comparing_source[] = R"(int chosen(void);
__attribute__((visibility("hidden"))) int hidden_chosen(void);
extern int (*chosen_pointer)(void), (*hidden_pointer)(void);
int same_elsewhere(void) { return (chosen == chosen_pointer) + (hidden_chosen == hidden_pointer); }
)";
constexpr char ifunc_through_got_source[] = R"(#include <string.h>
static int impl_three(void) { return 3; }
static int impl_four(void) { return 4; }
static int (*pick(void))(void) { return strlen("x") == 1 ? impl_three : impl_four; }
static int picked(void) __attribute__((ifunc("pick")));
static int (*picked_pointer)(void) = picked;
int (*volatile seen)(void);
int local_sum(void) {
  seen = picked;
  return picked() + picked_pointer() + seen() + (seen == picked_pointer);
}
)";
constexpr char ifunc_user_source[] = R"(#include <stdio.h>
int ifunc_sum(void), local_sum(void), chosen(void);
extern int (*chosen_pointer)(void);
int main(void) {
  printf("%d %d %d %d\n", ifunc_sum(), local_sum(), chosen(), chosen == chosen_pointer);
  return 0;
}
)";

// Indirect functions in each kind of output, in ARM and Thumb state: the
// PLT entry stands for the function everywhere, its GOT word is resolved
// by an IRELATIVE relocation, and a pointer to it in position-independent
// data is a relative one to that entry.
TEST(ArmE2eTest, IndirectFunctionsRunInEveryLinkMode) {
  SKIP_WITHOUT(missing_platform());
  struct Case {
    const char *name;
    const char *mode;
    const char *code;  // of every object but the one that asks for the GOT
    const char *link;  // "-shared": the first three objects become a library
  } cases[] = {
      {"arm_pie", "-marm -O0", "", ""},
      {"thumb_pie", "-mthumb -O2", "", ""},
      {"arm_pie_from_pic", "-marm -O2", "-fPIC", "-pie"},
      {"arm_shared", "-marm -O0", "-fPIC", "-shared"},
      {"thumb_shared", "-mthumb -O2", "-fPIC", "-shared"},
      {"arm_no_pie", "-marm -O0", "-fno-pic", "-no-pie"},
      {"thumb_no_pie", "-mthumb -O2", "-fno-pic", "-no-pie"},
      {"arm_static", "-marm -O2", "-fno-pic", "-static"},
      {"thumb_static", "-mthumb -O0", "-fno-pic", "-static"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string code = std::string(c.mode) + " " + c.code;
    const std::string pic = std::string(c.mode) + " -fPIC";
    const std::string defining = compile(dir, {{"d.c", code.c_str(), ifunc_defining_source},
                                               {"c.c", code.c_str(), ifunc_comparing_source},
                                               {"g.c", pic.c_str(), ifunc_through_got_source}});
    const std::string user = compile(dir, {{"u.c", code.c_str(), ifunc_user_source}});
    ASSERT_FALSE(defining.empty() || user.empty());
    const std::string link = std::string("clang --target=") + kTriple +
                             " -fuse-ld=lld --ld-path=" + quote(mandrel_path()) + " ";
    const bool shared = std::string(c.link) == "-shared";
    const std::string output = shared ? "libi.so" : "prog";
    if (shared) {
      ASSERT_TRUE(linked_quietly(run_shell(dir, link + "-shared" + defining + " -o libi.so")));
      ASSERT_TRUE(linked_quietly(run_shell(dir, link + user + " ./libi.so -o prog")));
    } else {
      ASSERT_TRUE(
          linked_quietly(run_shell(dir, link + c.link + defining + user + " -o prog")));
    }
    const run_result run = run_shell(dir, std::string("timeout 20 qemu-arm -L ") + kSysroot +
                                              " -E LD_LIBRARY_PATH=" + dir.path() + " ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "14 10 2 1\n");

    // The hidden function's pointer holds its PLT entry; where the output
    // moves, the loader adds the base to it and resolves only GOT words.
    const elf32_image img = read_elf32(read_file(dir.file(output)));
    ASSERT_TRUE(img.ok);
    const elf32_section *plt = img.section(".plt");
    const elf32_section *got = img.section(".got");
    const elf32_sym *pointer = img.symbol("hidden_pointer");
    ASSERT_TRUE(plt != nullptr && got != nullptr && pointer != nullptr);
    const uint32_t entry = word_at(img, pointer->value);
    EXPECT_TRUE(entry >= plt->addr && entry < plt->addr + plt->size) << std::hex << entry;
    const elf32_section *rel_dyn = img.section(".rel.dyn");
    if (std::string(c.link) == "-no-pie" || std::string(c.link) == "-static") continue;
    ASSERT_NE(rel_dyn, nullptr);
    unsigned pointer_type = 0, irelatives = 0;
    for (const elf32_rel &r : img.rels(*rel_dyn)) {
      if (r.offset == pointer->value) pointer_type = r.type();
      if (r.type() != 160) continue;  // R_ARM_IRELATIVE
      ++irelatives;
      EXPECT_TRUE(r.offset >= got->addr && r.offset < got->addr + got->size) << std::hex << r.offset;
    }
    EXPECT_EQ(pointer_type, 23u);  // R_ARM_RELATIVE
    EXPECT_GT(irelatives, 0u);
  }
}

constexpr char freestanding_arm[] = R"(int thumb_main(int);
static long sys3(long n, long a, long b, long c) {
  register long r7 __asm__("r7") = n;
  register long r0 __asm__("r0") = a;
  register long r1 __asm__("r1") = b;
  register long r2 __asm__("r2") = c;
  __asm__ volatile("svc 0" : "+r"(r0) : "r"(r7), "r"(r1), "r"(r2) : "memory");
  return r0;
}
void say(const char *s, int n) { sys3(4, 1, (long)s, n); }
int arm_twice(int x) { return 2 * x; }
// A tail call to Thumb code: an ARM B, which needs a stub to change state.
__asm__(".globl arm_tail_to_thumb\n.type arm_tail_to_thumb,%function\n"
        "arm_tail_to_thumb:\n  b thumb_inc\n");
void _start(void) {
  sys3(1, thumb_main(20), 0, 0);
  for (;;) {
  }
}
)";
constexpr char freestanding_thumb[] = R"(void say(const char *s, int n);
int arm_twice(int);
int arm_tail_to_thumb(int);
int (*ptr)(int) = arm_twice;
int thumb_inc(int x) { return x + 1; }
int thumb_main(int x) {
  say("freestanding\n", 13);
  return arm_twice(x) + ptr(1) + arm_tail_to_thumb(-1);
}
)";

// A BX LR marked for the ARMv4 fix; ARMv4 has no BX at all.
constexpr char v4bx_source[] = R"(.syntax unified
.arm
.text
.globl _start
_start:
  bl f
  mov r7, #1
  svc 0
f:
  mov r0, #42
  .reloc f + 4, R_ARM_V4BX
  .inst 0xe12fff1e
)";

// Programs of their own, without the C library: ARMv4T interworking on a
// processor that traps BLX, BE32 code in a big-endian output, and the
// ARMv4 BX fix on a processor that traps BX.
TEST(ArmE2eTest, FreestandingProgramsRunUnderQemu) {
  SKIP_WITHOUT(missing_platform());
  struct Case {
    const char *name;
    const char *target;
    std::vector<Source> sources;
    const char *link_flags;
    const char *qemu;
    int status;
    const char *out;
    const char *link_error;
  } cases[] = {
      {"v4t_interworking", "armv4t-linux-gnueabi",
       {{"a.c", "-marm", freestanding_arm}, {"t.c", "-mthumb", freestanding_thumb}}, "",
       "qemu-arm -cpu ti925t", 42, "freestanding\n", nullptr},
      {"big_endian", "armeb-linux-gnueabi -march=armv5te",
       {{"a.c", "-marm", freestanding_arm}, {"t.c", "-mthumb", freestanding_thumb}}, "",
       "qemu-armeb", 42, "freestanding\n", nullptr},
      {"v4bx_fixed", "armv4-linux-gnueabi", {{"v.s", "", v4bx_source}}, "--fix-v4bx",
       "qemu-arm -cpu sa1100", 42, "", nullptr},
      {"v4bx_unfixed_traps", "armv4-linux-gnueabi", {{"v.s", "", v4bx_source}}, "",
       "qemu-arm -cpu sa1100", -1, "", nullptr},
      {"v4bx_interworking_on_v4", "armv4-linux-gnueabi", {{"v.s", "", v4bx_source}},
       "--fix-v4bx-interworking --fix-v4bx --fix-v4bx-interworking", "", 0, "",
       "unable to provide V4BX reloc interworking fix up; the target profile does not support "
       "BX instruction"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string objects;
    for (const Source &src : c.sources) {
      dir.write(src.name, src.text);
      const std::string name = src.name;
      const std::string object = name.substr(0, name.rfind('.')) + ".o";
      const run_result r = run_shell(
          dir, std::string("clang --target=") + c.target +
                   " -fintegrated-as -ffreestanding -fno-stack-protector -O1 -c " + src.flags +
                   " -o " + object + " " + name);
      ASSERT_EQ(r.status, 0) << r.err;
      objects += " " + object;
    }
    const run_result link =
        run_mandrel(dir, "-static -e _start " + std::string(c.link_flags) + objects + " -o prog");
    if (c.link_error != nullptr) {
      expect_refused(dir, link, c.link_error, "prog");
      continue;
    }
    ASSERT_EQ(link.status, 0) << link.err;
    const run_result run = run_shell(dir, std::string("timeout 20 ") + c.qemu + " ./prog");
    if (c.status >= 0) {
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_EQ(run.out, c.out);
    } else {
      EXPECT_NE(run.status, 0);
    }
  }
}

// A Thumb B.W to an ARM function goes through a stub entered in Thumb
// state that switches to ARM state and branches on: the branch lands on
// the stub, and the stub's branch reaches the function.
TEST(ArmE2eTest, ThumbBranchToArmGoesThroughItsStub) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  const std::string objects = compile(
      dir,
      {{"a.s", "", ".syntax unified\n.arm\n.text\n.globl arm_fn\n.type arm_fn,%function\n"
                   "arm_fn:\n  bx lr\n"},
       {"t.s", "", ".syntax unified\n.thumb\n.text\n.globl _start\n.type _start,%function\n"
                   ".thumb_func\n_start:\n  b.w arm_fn\n"}});
  ASSERT_FALSE(objects.empty());
  ASSERT_TRUE(mandrel_links(dir, "-static -e _start" + objects + " -o prog"));
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const elf32_sym *start = img.symbol("_start");
  const elf32_sym *arm_fn = img.symbol("arm_fn");
  ASSERT_NE(start, nullptr);
  ASSERT_NE(arm_fn, nullptr);
  const uint32_t site = start->value & ~1u;
  uint16_t upper, lower;
  ASSERT_TRUE(thumb32_at(img, site, &upper, &lower));
  ASSERT_EQ(lower & 0xd000, 0x9000) << "still a B.W";
  const uint32_t stub = thumb_branch_target(site, upper, lower);
  // A B.W cannot change state, so the stub is entered in Thumb state and
  // leaves by BX PC; the function is near, so an ARM B follows.
  EXPECT_EQ(word_at(img, stub), 0x46c04778u);  // BX PC; NOP
  const uint32_t b = word_at(img, stub + 4);
  EXPECT_EQ(b & 0xff000000u, 0xea000000u);  // B
  EXPECT_EQ(arm_branch_target(stub + 4, b), arm_fn->value);
}

// Callers and callees 17 MB apart twice over: beyond every Thumb branch
// and, end to end, beyond ARM ones too, in both states, by calls and by
// tail calls.  The padding object goes in twice.
constexpr char far_main[] = R"(#include <stdio.h>
int far_arm(int);
int far_arm_tail(int);
int far_thumb(int);
int far_thumb_tail(int);
int arm_calls_far_thumb(int);
int arm_tail_to_far_thumb(int);
int arm_tail_to_local_thumb(int);
int near_thumb(int x) { return x + 2000; }
int thumb_tail_to_far_arm(int x) { return far_arm(x + 1); }
int main(void) {
  printf("%d %d %d %d %d %d %d %d\n", far_arm(1), far_thumb(2), thumb_tail_to_far_arm(3),
         far_thumb_tail(4), far_arm_tail(5), arm_calls_far_thumb(6),
         arm_tail_to_far_thumb(7), arm_tail_to_local_thumb(8));
  return 0;
}
)";
constexpr char near_arm[] = R"(int far_thumb(int);
int far_thumb_tail(int);
int near_arm(int x) { return x + 1000; }
int arm_calls_far_thumb(int x) { return far_thumb_tail(x) + 1; }
int arm_tail_to_far_thumb(int x) { return far_thumb(x); }
)";
// An ARM B to a Thumb function of its own object: a stub keyed by the
// object's local symbol.
constexpr char local_interwork[] = R"(.syntax unified
.text
.thumb
.type local_thumb,%function
.thumb_func
local_thumb:
  adds r0, #7
  bx lr
.arm
.globl arm_tail_to_local_thumb
.type arm_tail_to_local_thumb,%function
arm_tail_to_local_thumb:
  b local_thumb
)";
constexpr char far_pad[] = R"(__asm__(".section .text.pad,\"ax\",%progbits\n.space 17000000\n");
)";
constexpr char far_arm_source[] = R"(int near_thumb(int);
int far_arm(int x) { return near_thumb(x) * 3; }
int far_arm_tail(int x) { return near_thumb(x + 10); }
)";
constexpr char far_thumb_source[] = R"(int near_arm(int);
int far_thumb(int x) { return near_arm(x) * 5; }
int far_thumb_tail(int x) { return near_arm(x + 20); }
)";

TEST(ArmE2eTest, FarBranchesGoThroughLongBranchStubs) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  const std::string objects =
      compile(dir,
              {{"main.c", "-mthumb -O2", far_main},
               {"near.c", "-marm -O2", near_arm},
               {"local.s", "", local_interwork},
               {"pad.c", "", far_pad},
               {"fa.c", "-marm -O2", far_arm_source},
               {"ft.c", "-mthumb -O2", far_thumb_source}});
  ASSERT_FALSE(objects.empty());
  const std::string order = " main.o near.o local.o pad.o fa.o pad.o ft.o";
  // far_arm(1), far_thumb(2), far_arm(4), near_arm(24), near_thumb(15),
  // far_thumb_tail(6) + 1, far_thumb(7), local_thumb(8).
  const std::string expected = "6003 5010 6012 1024 2015 1027 5035 15\n";
  // Under a script the stubs still follow their groups.
  dir.write("s.ld", arm_program_script);
  for (const char *flags : {"", "-Wl,--pic-veneer", "-Wl,--stub-group-size=-1000000",
                            "-Wl,--stub-group-size=2000000 -Wl,--no-fix-cortex-a8", "-Wl,-T,s.ld",
                            "-Wl,-T,s.ld -Wl,--stub-group-size=-1000000"}) {
    SCOPED_TRACE(flags);
    ASSERT_TRUE(linked_quietly(run_shell(dir, armhf.link(order + " " + flags + " -o prog"))));
    const run_result run = armhf.run(dir, "prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    const elf32_image img = read_elf32(read_file(dir.file("prog")));
    ASSERT_TRUE(img.ok);
    const elf32_sym *main_sym = img.symbol("main");
    const elf32_sym *far = img.symbol("far_thumb");
    ASSERT_NE(main_sym, nullptr);
    ASSERT_NE(far, nullptr);
    EXPECT_GT(far->value - main_sym->value, 34000000u);
  }
}

// ARMv7 code of both states in a big-endian program of its own (BE32):
// MOVW/MOVT pairs, BL and BLX between the states, an ARM tail call into
// Thumb code through a stub, a function pointer word and, with 17 MB
// between the objects, long-branch stubs.  The programs run under
// qemu-armeb; the reader finds the header, the pointer word and the
// exception index in big-endian order.
TEST(ArmE2eTest, BigEndianV7ProgramsRunUnderQemu) {
  ScratchDir dir;
  if (run_shell(dir, "command -v qemu-armeb").status != 0) GTEST_SKIP() << "no qemu-armeb";
  // The personality routine that the unwind data names, without unwind
  // information of its own.
  const char personality[] =
      "  .syntax unified\n  .text\n  .globl __aeabi_unwind_cpp_pr0\n"
      "  .type __aeabi_unwind_cpp_pr0,%function\n__aeabi_unwind_cpp_pr0:\n  bx lr\n";
  const Source sources[] = {{"a.c", "-marm -funwind-tables", freestanding_arm},
                            {"t.c", "-mthumb -funwind-tables", freestanding_thumb},
                            {"pad.c", "", far_pad},
                            {"p.s", "", personality}};
  for (const Source &src : sources) {
    dir.write(src.name, src.text);
    const std::string name = src.name;
    const run_result r = run_shell(
        dir, std::string("clang --target=armebv7-linux-gnueabi -fintegrated-as -ffreestanding "
                         "-fno-stack-protector -O1 -c ") +
                 src.flags + " -o " + name.substr(0, name.rfind('.')) + ".o " + name);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  struct Case {
    const char *name;
    const char *inputs;
    bool far;
  } cases[] = {
      {"near", "a.o t.o p.o", false},
      {"far", "a.o pad.o t.o p.o", true},
      {"far, PIC veneers", "--pic-veneer a.o pad.o t.o p.o", true},
      {"far, no Cortex-A8 fix", "--no-fix-cortex-a8 t.o pad.o a.o p.o", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(linked_quietly(
        run_mandrel(dir, "-static -e _start " + std::string(c.inputs) + " -o prog")));
    const run_result run = run_shell(dir, "timeout 20 qemu-armeb ./prog");
    EXPECT_EQ(run.status, 42) << run.err;
    EXPECT_EQ(run.out, "freestanding\n");

    const cross_elf::Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    EXPECT_TRUE(elf.big_endian());
    EXPECT_EQ(elf.machine(), 40);
    EXPECT_EQ(elf.flags(), 0x05000200u);  // EABI version 5, soft float
    const auto ptr = elf.symbol("ptr");
    const auto twice = elf.symbol("arm_twice");
    const auto thumb_main = elf.symbol("thumb_main");
    ASSERT_TRUE(ptr && twice && thumb_main);
    EXPECT_EQ(elf.word_at(ptr->value, 4), twice->value);
    const uint64_t apart = twice->value > thumb_main->value ? twice->value - thumb_main->value
                                                            : thumb_main->value - twice->value;
    EXPECT_EQ(apart > 16000000, c.far);
    // The index is in address order and ends marking the personality
    // routine's code as not unwindable.
    const cross_elf::Section *exidx = elf.section(".ARM.exidx");
    const auto pr0 = elf.symbol("__aeabi_unwind_cpp_pr0");
    ASSERT_TRUE(exidx != nullptr && pr0);
    ASSERT_EQ(exidx->size % 8, 0u);
    ASSERT_GE(exidx->size, 16u);
    uint64_t last = 0;
    for (uint64_t off = 0; off < exidx->size; off += 8) {
      const uint32_t word = static_cast<uint32_t>(elf.read(exidx->offset + off, 4));
      const uint64_t fn = static_cast<uint32_t>(
          exidx->addr + off + static_cast<uint32_t>(static_cast<int32_t>(word << 1) >> 1));
      EXPECT_GE(fn, last) << "entry " << off / 8;
      last = fn;
    }
    EXPECT_EQ(elf.read(exidx->offset + exidx->size - 4, 4), 1u);  // EXIDX_CANTUNWIND
    EXPECT_LE(last, pr0->value);
  }
}

// Four Thumb-2 branches whose first halfword is the last of a 4 KB page,
// each after a 32-bit instruction that is no branch, each to a
// destination in its page: a B.W, a conditional B.W, a BL and a BL to ARM
// code (a BLX, whose veneer is ARM code).  The page offsets hold in the
// output because the section is page aligned.
constexpr char cortex_a8_source[] = R"(.syntax unified
.thumb
.section .text.a8,"ax",%progbits
.balign 4096
.globl a8_test
.type a8_test,%function
.thumb_func
a8_test:
  push {r4, lr}
  movs r0, #0
  b.w site0
back0:
  adds r0, #1
  b.w page1
  .space 0xffa - (. - a8_test)
site0:
  add.w r1, r1, #0
  b.w back0
page1:
  cmp r0, #1
  b.w site1
back1:
  adds r0, #10
  b.w page2
  .space 0x1ffa - (. - a8_test)
site1:
  add.w r1, r1, #0
  beq.w back1
page2:
  b.w site2
.type fn2,%function
.thumb_func
fn2:
  adds r0, #100
  bx lr
done:
  pop {r4, pc}
  .space 0x2ffa - (. - a8_test)
site2:
  add.w r1, r1, #0
  bl fn2
  b.w page3
.arm
.balign 4
.type fn3,%function
fn3:
  add r0, r0, #1000
  bx lr
.thumb
page3:
  .space 0x3ffa - (. - a8_test)
site3:
  add.w r1, r1, #0
  bl fn3
  b.w done
)";
constexpr char cortex_a8_main[] = R"(#include <stdio.h>
int a8_test(void);
int main(void) {
  printf("%d\n", a8_test());
  return 0;
}
)";

TEST(ArmE2eTest, CortexA8BranchesGoThroughVeneers) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  const std::string objects =
      compile(dir, {{"m.c", "-mthumb -O2", cortex_a8_main}, {"a8.s", "", cortex_a8_source}});
  ASSERT_FALSE(objects.empty());
  for (const bool fix : {true, false}) {
    SCOPED_TRACE(fix ? "fixed" : "--no-fix-cortex-a8");
    ASSERT_TRUE(linked(
        run_shell(dir, armhf.link(objects + (fix ? "" : " -Wl,--no-fix-cortex-a8") + " -o prog"))));
    const run_result run = armhf.run(dir, "prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1111\n");
    const elf32_image img = read_elf32(read_file(dir.file("prog")));
    ASSERT_TRUE(img.ok);
    const elf32_sym *start = img.symbol("a8_test");
    ASSERT_NE(start, nullptr);
    const uint32_t base = start->value & ~1u;
    ASSERT_EQ(base & 0xfff, 0u);
    struct Site {
      uint32_t offset;
      const char *dest;
      uint16_t lower_kind;  // the site's branch kind (bits 12, 14 and 15)
    } sites[] = {{0xffe, "back0", 0x9000},
                 {0x1ffe, "back1", 0x8000},
                 {0x2ffe, "fn2", 0xd000},
                 {0x3ffe, "fn3", 0xc000}};
    for (const Site &site : sites) {
      SCOPED_TRACE(site.dest);
      const elf32_sym *dest = img.symbol(site.dest);
      ASSERT_NE(dest, nullptr);
      const uint32_t at = base + site.offset;
      uint16_t upper, lower;
      ASSERT_TRUE(thumb32_at(img, at, &upper, &lower));
      uint32_t target = thumb_branch_target(at, upper, lower);
      // A BLX counts from the word-aligned PC.
      if (site.lower_kind == 0xc000) target -= (at + 4) & 2;
      if (!fix) {
        EXPECT_EQ(lower & 0xd000, site.lower_kind);
        if (site.lower_kind != 0x8000) EXPECT_EQ(target, dest->value & ~1u);
        continue;
      }
      // The site goes to its veneer, out of its page; a conditional site
      // branches always, and its veneer tests the condition.
      EXPECT_NE(target & ~0xfffu, at & ~0xfffu);
      uint32_t veneer = target;
      if (site.lower_kind == 0x8000) {
        EXPECT_EQ(lower & 0xd000, 0x9000);
        const std::string cond = img.at(veneer, 2);
        ASSERT_EQ(cond.size(), 2u);
        EXPECT_EQ(static_cast<uint8_t>(cond[0]) | static_cast<uint8_t>(cond[1]) << 8, 0xd001);
        uint16_t u, l;
        ASSERT_TRUE(thumb32_at(img, veneer + 2, &u, &l));
        EXPECT_EQ(thumb_branch_target(veneer + 2, u, l), at + 4);
        veneer += 6;
      } else {
        EXPECT_EQ(lower & 0xd000, site.lower_kind);
      }
      if (site.lower_kind == 0xc000) {
        // ARM code: B to the function.
        EXPECT_EQ(veneer % 4, 0u);
        const uint32_t b = word_at(img, veneer);
        EXPECT_EQ(b & 0xff000000u, 0xea000000u);
        EXPECT_EQ(arm_branch_target(veneer, b), dest->value);
        continue;
      }
      uint16_t u, l;
      ASSERT_TRUE(thumb32_at(img, veneer, &u, &l));
      EXPECT_EQ(l & 0xd000, 0x9000);
      EXPECT_EQ(thumb_branch_target(veneer, u, l), dest->value & ~1u);
    }
  }
}

// Three 2000000-byte Thumb sections P, Q and R, each starting with a B.W
// to one ARM function after them.  With the default group size they form
// one group whose table follows Q (the last section within reach of P's
// start); when stubs must follow their branches (a negative size, or the
// Cortex-A8 fix that v7-A turns on), R starts a group of its own and its
// table follows the group's last section.
TEST(ArmE2eTest, StubGroupsPlaceTheirTables) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  std::vector<Source> sources;
  std::vector<std::string> texts;
  for (const char *name : {"p", "q", "r"})
    texts.push_back(std::string(".syntax unified\n.thumb\n.section .text.") + name +
                    ",\"ax\",%progbits\n.globl " + name + "_fn\n.type " + name +
                    "_fn,%function\n.thumb_func\n" + name + "_fn:\n  b.w arm_fn\n"
                    "  .space 1999996\n");
  sources.push_back({"p.s", "", texts[0].c_str()});
  sources.push_back({"q.s", "", texts[1].c_str()});
  sources.push_back({"r.s", "", texts[2].c_str()});
  sources.push_back({"a.s", "", ".syntax unified\n.arm\n.text\n.globl arm_fn\n"
                                ".type arm_fn,%function\narm_fn:\n  bx lr\n"});
  const std::string objects = compile(dir, sources);
  ASSERT_FALSE(objects.empty());
  struct Case {
    const char *flags;
    bool r_has_own_group;
  } cases[] = {
      {"--no-fix-cortex-a8", false},
      {"--no-fix-cortex-a8 --stub-group-size=-4145152", true},
      {"", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_TRUE(
        mandrel_links(dir, "-static -e p_fn " + std::string(c.flags) + objects + " -o prog"));
    const elf32_image img = read_elf32(read_file(dir.file("prog")));
    ASSERT_TRUE(img.ok);
    uint32_t target[3], start[3];
    const char *names[] = {"p_fn", "q_fn", "r_fn"};
    for (int i = 0; i < 3; ++i) {
      const elf32_sym *sym = img.symbol(names[i]);
      ASSERT_NE(sym, nullptr);
      start[i] = sym->value & ~1u;
      uint16_t upper, lower;
      ASSERT_TRUE(thumb32_at(img, start[i], &upper, &lower));
      target[i] = thumb_branch_target(start[i], upper, lower);
    }
    const elf32_sym *arm_fn = img.symbol("arm_fn");
    ASSERT_NE(arm_fn, nullptr);
    const uint32_t q_end = start[1] + 2000000;
    for (int i = 0; i < 2; ++i) {
      EXPECT_GE(target[i], q_end) << names[i];
      EXPECT_LT(target[i], start[2]) << names[i];
    }
    if (c.r_has_own_group) {
      EXPECT_GT(target[2], arm_fn->value);
    } else {
      // R's branch shares Q's stub: same kind, symbol and addend.
      EXPECT_EQ(target[2], target[1]);
    }
  }
}

// The ARMv4T fix for BX: the marked BX LR becomes a branch to a veneer
// that returns by MOV PC, LR to ARM code and by BX LR to Thumb code.
TEST(ArmE2eTest, V4bxInterworkingGoesThroughItsVeneer) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  dir.write("v.s", v4bx_source);
  const run_result cc = run_shell(
      dir, "clang --target=armv4t-linux-gnueabi -fintegrated-as -c -o v.o v.s");
  ASSERT_EQ(cc.status, 0) << cc.err;
  ASSERT_TRUE(mandrel_links(dir, "-static -e _start --fix-v4bx-interworking v.o -o prog"));
  const run_result run = run_shell(dir, "timeout 20 qemu-arm -cpu ti925t ./prog");
  EXPECT_EQ(run.status, 42) << run.err;
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const elf32_sym *start = img.symbol("_start");
  ASSERT_NE(start, nullptr);
  // _start: bl f; mov; svc; f: mov r0; the marked BX LR.
  const uint32_t site = start->value + 16;
  const uint32_t b = word_at(img, site);
  ASSERT_EQ(b & 0xff000000u, 0xea000000u);
  const uint32_t veneer = arm_branch_target(site, b);
  EXPECT_EQ(word_at(img, veneer), 0xe31e0001u);      // TST LR, #1
  EXPECT_EQ(word_at(img, veneer + 4), 0x01a0f00eu);  // MOVEQ PC, LR
  EXPECT_EQ(word_at(img, veneer + 8), 0xe12fff1eu);  // BX LR
}

// The exception index ends by marking the code after the last covered
// text as not unwindable, unless its last entry does so already: a
// function with unwind tables gets an EXIDX_CANTUNWIND entry after its
// own, pointing at the end of its text; one marked cantunwind gets none.
TEST(ArmE2eTest, ExceptionIndexEndsNotUnwindable) {
  SKIP_WITHOUT(missing_platform());
  struct Case {
    const char *flags;
    bool added;
  } cases[] = {{"-funwind-tables", true}, {"-fno-unwind-tables", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    ScratchDir dir;
    // The personality routine the unwind data names, as the C library
    // would give it.
    dir.write("f.c", "int f(int x) { return x + 1; }\nvoid __aeabi_unwind_cpp_pr0(void) {}\n");
    const run_result cc = run_shell(dir, std::string("clang --target=") + kTriple +
                                             " -fintegrated-as -O2 -marm -c " + c.flags +
                                             " -o f.o f.c");
    ASSERT_EQ(cc.status, 0) << cc.err;
    ASSERT_TRUE(mandrel_links(dir, "-static -e f f.o -o prog"));
    const elf32_image img = read_elf32(read_file(dir.file("prog")));
    ASSERT_TRUE(img.ok);
    const elf32_section *exidx = img.section(".ARM.exidx");
    const elf32_section *text = img.section(".text");
    ASSERT_NE(exidx, nullptr);
    ASSERT_NE(text, nullptr);
    // The two functions' equal entries merge into one; with unwind tables
    // the added one follows.
    ASSERT_EQ(exidx->size, c.added ? 16u : 8u);
    const uint32_t last = exidx->size - 8;
    EXPECT_EQ(img.get<uint32_t>(exidx->offset + last + 4), 1u);  // EXIDX_CANTUNWIND
    if (c.added) {
      const uint32_t word = img.get<uint32_t>(exidx->offset + last);
      const uint32_t target = exidx->addr + last +
                              static_cast<uint32_t>(static_cast<int32_t>(word << 1) >> 1);
      EXPECT_EQ(target, text->addr + text->size);
    }
  }
}

// One ARM function in a section of its own (or in the current one):
// 'I' unwinds by inline data, 'N' through the unwind table, 'C' cannot
// unwind, '-' has no unwind information at all.
std::string exidx_function(const std::string &name, char kind, bool own_section) {
  std::string s;
  if (own_section) s += "  .section .text." + name + ",\"ax\",%progbits\n";
  s += "  .globl " + name + "\n  .type " + name + ",%function\n" + name + ":\n";
  if (kind == '-') return s + "  bx lr\n";
  s += "  .fnstart\n";
  if (kind == 'C') s += "  .cantunwind\n";
  if (kind == 'N') s += "  .personality pers\n";
  return s + "  bx lr\n  .fnend\n";
}

// Runs of equal entries merge, text without unwind information after
// covered text gets an EXIDX_CANTUNWIND entry that starts at the end of
// that text, and the relocations of a partly merged section land on the
// entries it kept.
TEST(ArmE2eTest, ExceptionIndexMergesRunsAndMarksGaps) {
  SKIP_WITHOUT(missing_platform());
  struct Function {
    const char *name;
    char kind;
  };
  // Each function in a section of its own; then the section of m1..m4 (one
  // table of four entries); then the personality routines, which have no
  // unwind information.
  const std::vector<Function> own = {{"a", 'I'}, {"b", 'I'}, {"c", 'N'}, {"g", '-'}, {"d", 'I'},
                                     {"e", 'C'}, {"f", 'C'}, {"h", 'I'}, {"x", 'C'}};
  const std::vector<Function> shared = {{"m1", 'I'}, {"m2", 'I'}, {"m3", 'N'}, {"m4", 'I'}};
  std::string source = "  .syntax unified\n  .arm\n";
  for (const Function &f : own) source += exidx_function(f.name, f.kind, true);
  source += "  .section .text.m,\"ax\",%progbits\n";
  for (const Function &f : shared) source += exidx_function(f.name, f.kind, false);
  source += exidx_function("pers", '-', true);
  source += exidx_function("__aeabi_unwind_cpp_pr0", '-', false);

  struct Expected {
    const char *function;  // for 'C': where the code without unwinding starts
    char kind;
  };
  struct Case {
    const char *flags;
    std::vector<Expected> entries;
  } cases[] = {
      // b repeats a and goes with its section; f repeats e; m2 repeats m1,
      // so m3 and m4 move back by one entry.
      {"",
       {{"a", 'I'}, {"c", 'N'}, {"g", 'C'}, {"d", 'I'}, {"e", 'C'}, {"h", 'I'}, {"x", 'C'},
        {"m1", 'I'}, {"m3", 'N'}, {"m4", 'I'}, {"pers", 'C'}}},
      // Runs that cannot unwind merge either way.
      {"--no-merge-exidx-entries",
       {{"a", 'I'}, {"b", 'I'}, {"c", 'N'}, {"g", 'C'}, {"d", 'I'}, {"e", 'C'}, {"h", 'I'},
        {"x", 'C'}, {"m1", 'I'}, {"m2", 'I'}, {"m3", 'N'}, {"m4", 'I'}, {"pers", 'C'}}},
      // Kept relocations stay with every entry they were written for.
      {"--emit-relocs",
       {{"a", 'I'}, {"b", 'I'}, {"c", 'N'}, {"g", 'C'}, {"d", 'I'}, {"e", 'C'}, {"f", 'C'},
        {"h", 'I'}, {"x", 'C'}, {"m1", 'I'}, {"m2", 'I'}, {"m3", 'N'}, {"m4", 'I'},
        {"pers", 'C'}}},
      // A script that puts m1..m4 first: the table follows the text, a and
      // b repeat m4 and go whole, and the bounds the script sets around the
      // table's rules hold all of it.
      {"-T s.ld",
       {{"m1", 'I'}, {"m3", 'N'}, {"m4", 'I'}, {"c", 'N'}, {"g", 'C'}, {"d", 'I'}, {"e", 'C'},
        {"h", 'I'}, {"x", 'C'}}},
  };
  ScratchDir dir;
  const std::string objects = compile(dir, {{"t.s", "", source.c_str()}});
  ASSERT_FALSE(objects.empty());
  dir.write("s.ld",
            "SECTIONS {\n  . = 0x10000;\n  .text : { *(.text.m) *(.text.*) *(.text) }\n"
            "  .ARM.extab : { *(.ARM.extab*) }\n"
            "  .ARM.exidx : { table_start = .; *(.ARM.exidx*) table_end = .; }\n}\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    const run_result link =
        run_mandrel(dir, "-static -e a " + std::string(c.flags) + objects + " -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err, "");
    const elf32_image img = read_elf32(read_file(dir.file("prog")));
    ASSERT_TRUE(img.ok);
    const elf32_section *extab = img.section(".ARM.extab");
    ASSERT_NE(extab, nullptr);
    const elf32_section *exidx = img.section(".ARM.exidx");
    ASSERT_NE(exidx, nullptr);
    ASSERT_LT(exidx->link, img.sections.size());
    EXPECT_EQ(img.sections[exidx->link].name, ".text");
    const std::vector<Exidx_entry> got = read_exidx(img);
    ASSERT_EQ(got.size(), c.entries.size());
    if (const elf32_sym *start = img.symbol("table_start")) {
      const elf32_sym *end = img.symbol("table_end");
      ASSERT_NE(end, nullptr);
      EXPECT_EQ(start->value, exidx->addr);
      EXPECT_EQ(end->value, exidx->addr + exidx->size);
    }
    for (size_t i = 0; i < got.size(); ++i) {
      const Expected &e = c.entries[i];
      SCOPED_TRACE(e.function);
      const elf32_sym *sym = img.symbol(e.function);
      ASSERT_NE(sym, nullptr);
      EXPECT_EQ(got[i].function, sym->value);
      if (e.kind == 'C') {
        EXPECT_EQ(got[i].data, 1u);
      } else if (e.kind == 'I') {
        EXPECT_EQ(got[i].data, 0x80b0b0b0u);  // "finish", three times
      } else {
        // The table entry's relocation found its merged place.
        const uint32_t place = exidx->addr + static_cast<uint32_t>(i) * 8 + 4;
        const uint32_t target =
            place + static_cast<uint32_t>(static_cast<int32_t>(got[i].data << 1) >> 1);
        EXPECT_EQ(got[i].data & 0x80000000u, 0u);
        EXPECT_GE(target, extab->addr);
        EXPECT_LT(target, extab->addr + extab->size);
      }
    }
  }
}

// The entry after the last covered text starts after the stubs that text
// carries, which have no unwind information either.
TEST(ArmE2eTest, ExceptionIndexEndsAfterTheStubs) {
  SKIP_WITHOUT(missing_platform());
  // A Thumb tail branch to ARM code goes through a stub, placed after the
  // last section of the group.
  const std::string source =
      std::string("  .syntax unified\n  .arm\n") + exidx_function("__aeabi_unwind_cpp_pr0", '-', true) +
      exidx_function("armfn", 'I', true) +
      "  .section .text.t,\"ax\",%progbits\n  .thumb\n  .globl t\n  .type t,%function\n"
      "  .thumb_func\nt:\n  .fnstart\n  b.w armfn\n  .fnend\n";
  ScratchDir dir;
  const std::string objects = compile(dir, {{"t.s", "", source.c_str()}});
  ASSERT_FALSE(objects.empty());
  ASSERT_TRUE(mandrel_links(dir, "-static -e t" + objects + " -o prog"));
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const elf32_section *text = img.section(".text");
  const elf32_sym *t = img.symbol("t");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(t, nullptr);
  // The stub lies past t's 4 bytes.
  ASSERT_GT(text->addr + text->size, (t->value & ~1u) + 4);
  const std::vector<Exidx_entry> entries = read_exidx(img);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().data, 1u);
  EXPECT_EQ(entries.back().function, text->addr + text->size);
}

// A script that keeps an exception-index section out of the table: a
// warning, and the text it described cannot unwind.
TEST(ArmE2eTest, ExceptionIndexLeftOutByAScript) {
  SKIP_WITHOUT(missing_platform());
  const std::string source = std::string("  .syntax unified\n  .arm\n") +
                             exidx_function("a", 'I', true) + exidx_function("b", 'I', true) +
                             exidx_function("__aeabi_unwind_cpp_pr0", '-', true);
  ScratchDir dir;
  const std::string objects = compile(dir, {{"t.s", "", source.c_str()}});
  ASSERT_FALSE(objects.empty());
  dir.write("s.ld",
            "SECTIONS {\n  . = 0x10000;\n  .text : { *(.text*) }\n"
            "  /DISCARD/ : { *(.ARM.exidx.text.b) }\n  .ARM.exidx : { *(.ARM.exidx*) }\n}\n");
  const run_result link = run_mandrel(dir, "-static -e a -T s.ld" + objects + " -o prog");
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_NE(link.err.find("warning: unwinding may not work because EXIDX input section "),
            std::string::npos)
      << link.err;
  EXPECT_NE(link.err.find(" of t.o is not in EXIDX output section"), std::string::npos)
      << link.err;
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const std::vector<Exidx_entry> entries = read_exidx(img);
  const elf32_sym *a = img.symbol("a");
  const elf32_sym *b = img.symbol("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].function, a->value);
  EXPECT_EQ(entries[0].data, 0x80b0b0b0u);
  EXPECT_EQ(entries[1].function, b->value);
  EXPECT_EQ(entries[1].data, 1u);  // EXIDX_CANTUNWIND
}

// Anything but exception-index sections that a script puts into the
// table's output section would be lost in its rebuild or land between its
// entries: refused, with no output.
TEST(ArmE2eTest, NonExidxContentInTheTableIsRefused) {
  SKIP_WITHOUT(missing_platform());
  const std::string source = std::string("  .syntax unified\n  .arm\n") +
                             exidx_function("a", 'I', true) +
                             exidx_function("__aeabi_unwind_cpp_pr0", '-', true) +
                             "  .section .rodata.k,\"a\",%progbits\n  .word 7\n";
  ScratchDir dir;
  const std::string objects = compile(dir, {{"t.s", "", source.c_str()}});
  ASSERT_FALSE(objects.empty());
  struct Case {
    const char *rules;
    bool refused;
  } cases[] = {
      {"*(.ARM.exidx*)", false},
      {"*(.ARM.exidx*) *(.rodata*)", true},
      {"*(.rodata*) *(.ARM.exidx*)", true},
      {"*(.ARM.exidx*) LONG(0x12345678)", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rules);
    dir.write("s.ld", std::string("SECTIONS {\n  . = 0x10000;\n  .text : { *(.text*) }\n"
                                  "  .ARM.exidx : { ") +
                          c.rules + " }\n}\n");
    unlink(dir.file("prog").c_str());
    const run_result link = run_mandrel(dir, "-static -e a -T s.ld" + objects + " -o prog");
    EXPECT_EQ(link.err.find("internal error"), std::string::npos) << link.err;
    EXPECT_EQ(link.err.find("runtime error"), std::string::npos) << link.err;
    if (!c.refused) {
      EXPECT_EQ(link.status, 0) << link.err;
      continue;
    }
    expect_refused(dir, link, "error: Found non-EXIDX input sections in EXIDX output section",
                   "prog");
  }
}

// An exception index whose size is not a whole number of entries is
// refused by name, and the link fails without an internal error.
TEST(ArmE2eTest, UnevenExceptionIndexIsRefused) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  const std::string source = std::string("  .syntax unified\n  .arm\n") +
                             exidx_function("a", 'I', true) + exidx_function("b", 'C', false) +
                             exidx_function("__aeabi_unwind_cpp_pr0", '-', false);
  ASSERT_FALSE(compile(dir, {{"t.s", "", source.c_str()}}).empty());
  std::string bytes = read_file(dir.file("t.o"));
  const elf32_image img = read_elf32(bytes);
  ASSERT_TRUE(img.ok);
  uint32_t exidx = 0;
  for (size_t i = 0; i < img.sections.size(); ++i)
    if (img.sections[i].type == 0x70000001) exidx = static_cast<uint32_t>(i);
  ASSERT_NE(exidx, 0u);
  ASSERT_EQ(img.sections[exidx].size, 16u);
  const uint32_t at = img.get<uint32_t>(32) + 40 * exidx + 20;  // sh_size
  bytes[at] = 12;
  dir.write("bad.o", bytes);
  const run_result r = run_mandrel(dir, "-static -e a bad.o -o out");
  expect_refused(dir, r, "uneven .ARM.exidx section size in bad.o section " + std::to_string(exidx),
                 "out");
}

// ARM and Thumb objects combined by -r keep their relocations: the
// combined object has one exception index tied to its text and its
// attributes, and a static link of it runs.
TEST(ArmE2eTest, RelocatableOutputLinksAndRuns) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  const std::string objects = compile(
      dir, {{"a.c", "-marm -O2", arm_side}, {"t.c", "-mthumb -O2", thumb_side}});
  ASSERT_FALSE(objects.empty());
  run_result link = run_mandrel(dir, "-r" + objects + " -o r.o");
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(link.err, "");
  const elf32_image rel = read_elf32(read_file(dir.file("r.o")));
  ASSERT_TRUE(rel.ok);
  EXPECT_EQ(rel.get<uint16_t>(16), 1);  // ET_REL
  EXPECT_EQ(rel.get<uint32_t>(36), 0x05000000u);
  const elf32_section *exidx = rel.section(".ARM.exidx");
  ASSERT_NE(exidx, nullptr);
  EXPECT_EQ(exidx->type, 0x70000001u);
  ASSERT_LT(exidx->link, rel.sections.size());
  EXPECT_EQ(rel.sections[exidx->link].name, ".text");
  EXPECT_NE(rel.section(".ARM.attributes"), nullptr);
  bool has_text_relocs = false;
  for (const elf32_section &s : rel.sections)
    if (s.type == 9 && s.name == ".rel.text") has_text_relocs = true;
  EXPECT_TRUE(has_text_relocs);

  link = run_shell(dir, armhf.link("r.o -o prog"));
  ASSERT_EQ(link.status, 0) << link.err;
  const run_result run = armhf.run(dir, "prog");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "12 6 6 15 12 14\n");
}

// Relocations against section symbols in -r output: the second object's
// sections lie after the first one's, so a branch's field and a literal
// word move by that much; a MOVT's half of an address cannot be moved.
std::string section_symbol_source(int bytes_base, int callee_value, int pick) {
  return ".syntax unified\n.arm\n.section .rodata.a,\"a\",%progbits\n.byte " +
         std::to_string(bytes_base) + "," + std::to_string(bytes_base + 1) + "," +
         std::to_string(bytes_base + 2) + "," + std::to_string(bytes_base + 3) +
         "\n.section .text.callee,\"ax\",%progbits\n  nop\n  mov r1, #" +
         std::to_string(callee_value) + "\n  bx lr\n.text\n.globl get_" +
         std::to_string(pick) + "\n.type get_" + std::to_string(pick) + ",%function\nget_" +
         std::to_string(pick) + ":\n  push {r4, lr}\n  bl .text.callee+4\n  ldr r0, =.rodata.a+" +
         std::to_string(pick) + "\n  ldrb r0, [r0]\n  add r0, r0, r1\n  pop {r4, pc}\n";
}

TEST(ArmE2eTest, RelocatableOutputMovesSectionSymbolAddends) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  const std::string first = section_symbol_source(1, 7, 2);
  const std::string second = section_symbol_source(10, 100, 3);
  const std::string objects =
      compile(dir,
              {{"m.c", "-mthumb -O2", "int get_2(void); int get_3(void);\n"
                                      "int main(void) { return get_2() + get_3(); }\n"},
               {"o1.s", "", first.c_str()},
               {"o2.s", "", second.c_str()},
               {"movt.s", "", ".syntax unified\n.arm\n.section .rodata.b,\"a\",%progbits\n"
                              ".word 0\n.text\n  movw r0, #:lower16:.rodata.b+2\n"
                              "  movt r0, #:upper16:.rodata.b+2\n"}});
  ASSERT_FALSE(objects.empty());
  run_result link = run_mandrel(dir, "-r o1.o o2.o -o r.o");
  ASSERT_EQ(link.status, 0) << link.err;
  link = run_shell(dir, armhf.link("m.o r.o -o prog"));
  ASSERT_EQ(link.status, 0) << link.err;
  const run_result run = armhf.run(dir, "prog");
  EXPECT_EQ(run.status, (1 + 2 + 7) + (10 + 3 + 100)) << run.err;

  link = run_mandrel(dir, "-r o1.o movt.o -o r2.o");
  expect_refused(dir, link,
                 "movt.o(.text+0x4): error: cannot handle R_ARM_MOVT_ABS in a relocatable link",
                 "r2.o");
}

// The NaCl PLT, read back: a 64-byte first entry whose MOVW and MOVT
// find the PLT's part of the GOT, and 16-byte entries that find the words
// their JUMP_SLOT relocations fill and branch to the first entry's common
// tail at offset 44.
TEST(ArmE2eTest, NaclPltEntriesFindTheirGotWords) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  // The inputs choose the target: the first one carries the NaCl note.
  const std::string objects = compile(
      dir,
      {{"nacl.s", "", ".section .note.NaCl.ABI.arm,\"a\",%note\n.balign 4\n.long 5, 4, 1\n"
                      ".asciz \"NaCl\"\n.balign 4\n.asciz \"arm\"\n"},
       {"lib.c", "-marm -O2 -fPIC", "int ext_a(int); int ext_b(int);\n"
                                    "int f(int x) { return ext_a(x) + ext_b(x); }\n"}});
  ASSERT_FALSE(objects.empty());
  ASSERT_TRUE(mandrel_links(dir, "-shared" + objects + " -o lib.so"));
  const elf32_image img = read_elf32(read_file(dir.file("lib.so")));
  ASSERT_TRUE(img.ok);
  const elf32_section *plt = img.section(".plt");
  const elf32_section *got = img.section(".got");
  const elf32_section *rel_plt = img.section(".rel.plt");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(got, nullptr);
  ASSERT_NE(rel_plt, nullptr);
  const std::vector<elf32_rel> slots = img.rels(*rel_plt);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(plt->size, 64u + 2 * 16);
  EXPECT_EQ(plt->addr % 16, 0u);
  auto word = [&](uint32_t off) { return word_at(img, plt->addr + off); };
  // MOVW and MOVT of ip: the 16-bit halves of a displacement.
  auto movw_movt = [&](uint32_t off) {
    const uint32_t lo = word(off), hi = word(off + 4);
    EXPECT_EQ(lo & 0xfff0f000u, 0xe300c000u);
    EXPECT_EQ(hi & 0xfff0f000u, 0xe340c000u);
    return ((hi & 0xf0000u) << 12) | ((hi & 0xfffu) << 16) | ((lo & 0xf0000u) >> 4) | (lo & 0xfffu);
  };
  // ip = the third reserved word of the GOT's PLT part once pc (the ADD's
  // place + 8) is added.
  const uint32_t got_plt = movw_movt(0) + plt->addr + 8 + 8 - 8;
  EXPECT_GE(got_plt, got->addr);
  EXPECT_LT(got_plt, got->addr + got->size);
  EXPECT_EQ(word(8), 0xe08cc00fu);   // add ip, ip, pc
  EXPECT_EQ(word(44), 0xe50dc004u);  // the common tail
  EXPECT_EQ(word(60), 0xe12fff1cu);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const uint32_t entry = 64 + 16 * i;
    const uint32_t slot = movw_movt(entry) + plt->addr + entry + 8 + 8;
    EXPECT_EQ(slot, got_plt + 12 + 4 * i);
    EXPECT_EQ(slot, slots[i].offset);
    EXPECT_EQ(slots[i].type(), 22u);  // R_ARM_JUMP_SLOT
    EXPECT_EQ(word(entry + 8), 0xe08cc00fu);
    const uint32_t b = word(entry + 12);
    ASSERT_EQ(b & 0xff000000u, 0xea000000u);
    EXPECT_EQ(arm_branch_target(plt->addr + entry + 12, b), plt->addr + 44);
  }
}

// Corrupt section headers of a clang object: bad exception-index links
// are the object's errors, sections whose bytes overlap are read, and no
// link ends in a signal or an internal error.
TEST(ArmE2eTest, CorruptSectionHeadersEndInMessages) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  ASSERT_FALSE(
      compile(dir, {{"t.c", "-mthumb -O2 -funwind-tables", arm_side}}).empty());
  const std::string original = read_file(dir.file("t.o"));
  const elf32_image img = read_elf32(original);
  ASSERT_TRUE(img.ok);
  auto index = [&](const char *name) {
    for (size_t i = 0; i < img.sections.size(); ++i)
      if (img.sections[i].name == name) return static_cast<uint32_t>(i);
    return 0u;
  };
  const uint32_t exidx = index(".ARM.exidx"), text = index(".text"), data = index(".data");
  ASSERT_NE(exidx, 0u);
  ASSERT_NE(data, 0u);
  const uint32_t shoff = img.get<uint32_t>(32);
  struct Case {
    const char *name;
    uint32_t section, field, value;  // the header word field (4 bytes each) of section
    int status;
    const char *message;
  } cases[] = {
      {"link past the sections", exidx, 6, 999, 1,
       "EXIDX section .ARM.exidx(" },
      {"link to the string table", exidx, 6, 1, 1, "links to non-allocated section .strtab(1)  in"},
      {"link to data", exidx, 6, data, 0, "links to non-executable section .data("},
      // The text is then the section of the first relocation's symbol.
      {"no link", exidx, 6, 0, 0, ""},
      {"no link order", exidx, 2, 2, 0, "SHF_LINK_ORDER not set in EXIDX section .ARM.exidx of"},
      {"data overlapping the text", data, 4, img.sections[text].offset + 2, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = original;
    const uint32_t at = shoff + 40 * c.section + 4 * c.field;
    for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<char>(c.value >> (8 * b));
    dir.write("bad.o", bytes);
    for (const char *mode : {"-static -e 0 --unresolved-symbols=ignore-all", "-r"}) {
      SCOPED_TRACE(mode);
      const run_result r = run_mandrel(dir, std::string(mode) + " bad.o -o out");
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    }
  }

  // Two index sections that describe one text: the second is refused.
  ASSERT_FALSE(compile(dir, {{"f.c", "-mthumb -O2 -funwind-tables -ffunction-sections",
                              arm_side}})
                   .empty());
  std::string bytes = read_file(dir.file("f.o"));
  const elf32_image fimg = read_elf32(bytes);
  ASSERT_TRUE(fimg.ok);
  uint32_t first = 0, second = 0;
  for (size_t i = 0; i < fimg.sections.size(); ++i) {
    if (fimg.sections[i].name.rfind(".ARM.exidx.text.", 0) != 0) continue;
    if (first != 0) {
      second = static_cast<uint32_t>(i);
      break;
    }
    first = static_cast<uint32_t>(i);
  }
  ASSERT_NE(second, 0u);
  const uint32_t at = fimg.get<uint32_t>(32) + 40 * second + 24;
  for (int b = 0; b < 4; ++b)
    bytes[at + b] = static_cast<char>(fimg.sections[first].link >> (8 * b));
  dir.write("bad.o", bytes);
  const run_result r =
      run_mandrel(dir, "-static -e 0 --unresolved-symbols=ignore-all bad.o -o out");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string described = fimg.sections[fimg.sections[first].link].name;
  EXPECT_NE(r.err.find("both link to text section" + described + "("), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
}

// A C++ object's group naming a section past the sections, and a text
// section of an unknown type, whose relocations then need an output
// section of their own under --emit-relocs.
TEST(ArmE2eTest, CorruptGroupsAndSectionTypesEndInMessages) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  ASSERT_FALSE(compile(dir, {{"p.cc", "-mthumb -O2", exceptions_source}}).empty());
  const std::string original = read_file(dir.file("p.o"));
  const elf32_image img = read_elf32(original);
  ASSERT_TRUE(img.ok);
  const elf32_section *group = img.section(".group");
  ASSERT_NE(group, nullptr);
  uint32_t to_string = 0;
  for (size_t i = 0; i < img.sections.size(); ++i)
    if (img.sections[i].name == ".text._ZNSt7__cxx119to_stringEi") to_string = static_cast<uint32_t>(i);
  ASSERT_NE(to_string, 0u);
  struct Case {
    const char *name;
    uint32_t at, value;  // a file word and its new value
    const char *mode;
    int status;
    const char *message;
  } cases[] = {
      {"group member past the sections", group->offset + 4, 0x7fffffff, "-r", 1,
       "in section group"},
      {"text of an unknown type", img.get<uint32_t>(32) + 40 * to_string + 4, 0xfc01,
       "-static -e 0 --unresolved-symbols=ignore-all --emit-relocs", -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = original;
    for (int b = 0; b < 4; ++b) bytes[c.at + b] = static_cast<char>(c.value >> (8 * b));
    dir.write("bad.o", bytes);
    const run_result r = run_mandrel(dir, std::string(c.mode) + " bad.o -o out");
    if (c.status >= 0) EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_LT(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  }
}

// An exception-index section without a link finds its function through
// its relocation section: a relocation section naming no section, and a
// second relocation section for one section, are each reported once.
TEST(ArmE2eTest, ExceptionIndexWithoutLinkChecksTheRelocationSections) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  const std::string objects = compile(
      dir, {{"ex.s", "",
             ".syntax unified\n.text\n.globl _start\n.type _start,%function\n_start:\n"
             "  .fnstart\n  bl f\n  bx lr\n  .fnend\n.globl f\n.type f,%function\nf:\n"
             "  .fnstart\n  bx lr\n  .fnend\n"}});
  ASSERT_FALSE(objects.empty());
  const std::string object = read_file(dir.file("ex.o"));
  const elf32_image img = read_elf32(object);
  ASSERT_TRUE(img.ok);
  auto index_of = [&](const char *name) {
    for (size_t i = 0; i < img.sections.size(); ++i)
      if (img.sections[i].name == name) return static_cast<uint32_t>(i);
    return 0u;
  };
  const uint32_t exidx = index_of(".ARM.exidx"), rel_text = index_of(".rel.text");
  ASSERT_NE(exidx, 0u);
  ASSERT_NE(rel_text, 0u);
  uint32_t shoff = 0;
  for (int b = 3; b >= 0; --b) shoff = shoff << 8 | static_cast<unsigned char>(object[32 + b]);
  // A section header's word, little-endian, replaced.
  auto with_word = [&](std::string bytes, uint32_t shndx, int field, uint32_t value) {
    for (int b = 0; b < 4; ++b)
      bytes[shoff + shndx * 40 + field * 4 + b] = static_cast<char>(value >> (8 * b));
    return bytes;
  };
  const int sh_link = 6, sh_info = 7;
  const std::string unlinked = with_word(object, exidx, sh_link, 0);
  struct Case {
    const char *name;
    std::string bytes;
    const char *message;
  };
  const Case cases[] = {
      {"bad info", with_word(unlinked, rel_text, sh_info, 999),
       "bad.o: relocation section 3 has invalid info 999"},
      {"two for one section", with_word(unlinked, rel_text, sh_info, exidx),
       "bad.o: section 4 has multiple relocation sections 5 and 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(rel_text, 3u);
    ASSERT_EQ(exidx, 4u);
    dir.write("bad.o", c.bytes);
    std::remove(dir.file("prog").c_str());
    const run_result r = run_mandrel(dir, "-static -e _start bad.o -o prog");
    expect_refused(dir, r, c.message, "prog");
    EXPECT_EQ(lines_with(r.err, c.message).size(), 1u) << r.err;
  }
}

// A branch to a string of a merged section that is not loaded: no branch
// reaches such a section, and the link says so by name in every mode.
TEST(ArmE2eTest, BranchIntoASectionThatIsNotLoadedIsRefused) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  const std::string objects = compile(
      dir, {{"jc.s", "",
             ".text\n.globl _start\n_start:\n.reloc ., R_ARM_CALL, cm\n bl .\n bx lr\n"
             ".section .comment,\"MS\",%progbits,1\ncm: .asciz \"hello\"\n"}});
  ASSERT_FALSE(objects.empty());
  for (const char *mode : {"-static", "-shared"}) {
    SCOPED_TRACE(mode);
    expect_refused_alone(dir, run_mandrel(dir, std::string(mode) + " -o out jc.o"),
                         " in .comment, a section that is not loaded", "out");
  }
}

// An exception-index relocation of a type other than R_ARM_PREL31, in an
// entry that merging drops (two functions that cannot unwind, one after
// the other), in a shared library or a PIE: the refusal, naming the
// relocation, is all that is said; a static program takes it.
TEST(ArmE2eTest, RefusedRelocationOfAMergedExceptionIndexEntry) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  const std::string objects = compile(
      dir, {{"cu.s", "",
             ".syntax unified\n.section .text.a,\"ax\",%progbits\n.globl fa\n"
             ".type fa,%function\nfa:\n  .fnstart\n  bx lr\n  .cantunwind\n  .fnend\n"
             ".section .text.b,\"ax\",%progbits\n.globl fb\n.type fb,%function\nfb:\n"
             "  .fnstart\n  bx lr\n  .cantunwind\n  .fnend\n"}});
  ASSERT_FALSE(objects.empty());
  const cross_elf::Elf elf(dir.file("cu.o"));
  ASSERT_TRUE(elf.ok());
  const cross_elf::Section *rel = elf.section(".rel.ARM.exidx.text.b");
  ASSERT_NE(rel, nullptr);
  // The mapping symbol of .text.b stands for the entry's function.
  const std::vector<cross_elf::Sym> syms = elf.symbols();
  uint32_t mapping = 0;
  for (size_t i = 0; i < syms.size(); ++i)
    if (syms[i].name.rfind("$a", 0) == 0 && syms[i].shndx == elf.section_index(".text.b"))
      mapping = static_cast<uint32_t>(i);
  ASSERT_NE(mapping, 0u);
  const std::string bytes = read_file(dir.file("cu.o"));
  struct Case {
    uint32_t type;
    const char *name;
  };
  const Case cases[] = {{6, "R_ARM_ABS12"}, {2, "R_ARM_ABS32"}, {38, "R_ARM_TARGET1"},
                        {55, "R_ARM_ABS32_NOI"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = bytes;
    const uint32_t info = mapping << 8 | c.type;
    for (int b = 0; b < 4; ++b) bad[rel->offset + 4 + b] = static_cast<char>(info >> (8 * b));
    dir.write("bad.o", bad);
    for (const char *mode : {"-shared", "-pie"}) {
      SCOPED_TRACE(mode);
      expect_refused_alone(dir, run_mandrel(dir, std::string(mode) + " -o out bad.o"),
                           std::string("bad.o: relocation ") + c.name +
                               " in exception-index section .ARM.exidx cannot be used in "
                               "position-independent output; its words must be R_ARM_PREL31",
                           "out");
    }
  }
  ASSERT_TRUE(linked(run_mandrel(dir, "-static -e fa -o out bad.o")));
}

// R_ARM_BASE_ABS of a local symbol is the GOT's origin, and the link makes
// the GOT for it even when nothing else asks for one: the word holds the
// address of _GLOBAL_OFFSET_TABLE_.
TEST(ArmE2eTest, BaseAbsoluteOfALocalSymbolIsTheGotOrigin) {
  SKIP_WITHOUT(missing_platform());
  ScratchDir dir;
  const std::string objects =
      compile(dir, {{"b.s", "",
                     ".syntax unified\n.arm\n.text\n.globl _start\n_start:\n  mov r0, #0\n"
                     "  mov r7, #1\n  svc 0\n.globl base_word\nbase_word:\n"
                     "  .reloc ., R_ARM_BASE_ABS, here\n  .word 0\n"
                     ".data\n  .word 1\nhere:\n  .word 2\n"}});
  ASSERT_FALSE(objects.empty());
  const run_result link = run_mandrel(dir, "-static -e _start" + objects + " -o prog");
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(link.err, "");
  const cross_elf::Elf elf(dir.file("prog"));
  ASSERT_TRUE(elf.ok());
  const std::optional<cross_elf::Sym> got = elf.symbol("_GLOBAL_OFFSET_TABLE_");
  const std::optional<cross_elf::Sym> word = elf.symbol("base_word");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(word.has_value());
  EXPECT_EQ(elf.word_at(word->value), got->value);
}

// Relocations the linker does not apply, and a field past its section:
// one message naming the object and place, status 1.
TEST(ArmE2eTest, RelocationsItCannotApplyAreRefused) {
  SKIP_WITHOUT(missing_platform());
  struct Case {
    const char *name;
    const char *text;
    const char *message;
  } cases[] = {
      {"unimplemented", ".text\n.globl _start\n_start:\n  .word 0\n  .reloc 0, R_ARM_SBREL32, _start\n",
       "cannot relocate unimplemented reloc R_ARM_SBREL32 in object file"},
      {"thumb_jump8_overflow",
       ".syntax unified\n.thumb\n.text\n.globl _start\n.thumb_func\n_start:\n  .short 0xd0fe\n"
       "  .reloc 0, R_ARM_THM_JUMP8, far\n  .space 4096\n.globl far\nfar:\n  bx lr\n",
       "relocation overflow in R_ARM_THM_JUMP8 against 'far': its distance of 0xffe bytes does "
       "not fit its field"},
      {"tls_against_data", ".text\n.globl _start\n_start:\n  .word 0\n  .reloc 0, R_ARM_TLS_IE32, x\n"
       ".data\n.globl x\nx:\n  .word 0\n",
       "TLS relocation R_ARM_TLS_IE32 against non-TLS symbol x"},
      {"base_prel_local", ".text\n.globl _start\n_start:\n  .word 0\n  .reloc 0, R_ARM_BASE_PREL, loc\n"
       "loc:\n  .word 0\n",
       "R_ARM_BASE_PREL against a local symbol is not supported"},
      {"field_past_section", ".text\n.globl _start\n_start:\n  .short 0\n  .reloc 0, R_ARM_ABS32, _start\n",
       "reloc has bad offset 0"},
      {"not_a_branch", ".text\n.globl _start\n_start:\n  mov r0, r0\n  .reloc 0, R_ARM_CALL, _start\n",
       "unexpected opcode while processing relocation R_ARM_CALL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string objects = compile(dir, {{"x.s", "", c.text}});
    ASSERT_FALSE(objects.empty());
    const run_result link = run_mandrel(dir, "-static -e _start" + objects + " -o prog");
    expect_refused(dir, link, c.message, "prog");
    EXPECT_NE(link.err.find("x.o"), std::string::npos) << link.err;
  }
}

}  // namespace
