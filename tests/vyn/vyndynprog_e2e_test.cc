// Dynamically linked programs and libraries, linked by vyn on the compiler
// driver's exact line (PIE by default, -no-pie, -z now), run under the
// host's loader against the host's libc.so.6 and libstdc++.so.6; the
// libraries vyn makes are used by programs of vyn and of the compiler's own
// linker, and opened with dlopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "vyndyn_util.h"

namespace {

using namespace vyndyn;

struct source_file {
  const char *name;
  const char *text;
};

constexpr char hello_source[] = R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
extern char **environ;
static void bye(void) { puts("bye"); }
int counter = 41;
int main(void) {
  atexit(bye);
  int have_path = 0;
  for (char **e = environ; *e != NULL; ++e)
    if (strncmp(*e, "DYNX_MARK=", 10) == 0) have_path = 1;
  printf("hello %d %d\n", counter + 1, have_path);
  fprintf(stdout, "%s\n", getenv("DYNX_MARK"));
  return 0;
}
)";

constexpr char tls_source[] = R"(#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
__thread int tls_init = 7;
__thread int tls_zero;
static __thread int tls_local = 3;
int main(void) {
  tls_zero += 5;
  tls_local *= 2;
  errno = 0;
  strtol("99999999999999999999999", NULL, 10);
  printf("%d %d %d %d\n", tls_init, tls_zero, tls_local, errno == ERANGE);
  return 0;
}
)";

constexpr char ifunc_source[] = R"(#include <stdio.h>
#include <string.h>
static int impl_one(void) { return 1; }
static int impl_two(void) { return 2; }
static int (*resolve(void))(void) { return strlen("xy") == 2 ? impl_two : impl_one; }
int chosen(void) __attribute__((ifunc("resolve")));
int (*chosen_pointer)(void) = chosen;
int main(void) {
  printf("%d %d\n", chosen(), chosen_pointer());
  return 0;
}
)";

// Addresses seen by the program equal those the loader gives out: a
// function's (through the PLT or not) and copied data's (stdout, environ).
constexpr char equality_source[] = R"(#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
extern char **environ;
int main(void) {
  void *const puts_there = dlsym(RTLD_DEFAULT, "puts");
  FILE **const stdout_there = (FILE **)dlsym(RTLD_DEFAULT, "stdout");
  char ***const environ_there = (char ***)dlsym(RTLD_DEFAULT, "environ");
  int (*const p)(const char *) = puts;
  printf("%d %d %d %d\n", puts_there == (void *)p, stdout_there == &stdout,
         environ_there == &environ, *stdout_there == stdout);
  return 0;
}
)";

constexpr char dlopen_source[] = R"(#include <dlfcn.h>
#include <stdio.h>
int main(void) {
  void *const lib = dlopen("libm.so.6", RTLD_NOW);
  if (lib == NULL) { printf("%s\n", dlerror()); return 1; }
  double (*const cosine)(double) = (double (*)(double))dlsym(lib, "cos");
  printf("%.1f\n", cosine(0.0));
  return dlclose(lib);
}
)";

// A write to read-only data after relocation (the table holds addresses,
// so it is relocated and then protected) must fault; calls bound lazily
// keep working after the protection.
constexpr char relro_source[] = R"(#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
static const char *const names[] = {"zero", "one", "two"};
static void on_fault(int sig) {
  (void)sig;
  static const char text[] = "fault\n";
  write(1, text, sizeof text - 1);
  _exit(0);
}
int main(int argc, char **argv) {
  (void)argv;
  printf("%s %zu\n", names[argc], strlen(names[2]));
  fflush(stdout);
  signal(SIGSEGV, on_fault);
  // Through a volatile pointer, so that the store is made.
  const char **volatile target = (const char **)&names[argc];
  *target = "changed";
  printf("no fault %s\n", *target);
  return 1;
}
)";

constexpr char cxx_main_source[] = R"(#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
void thrower(int);
thread_local std::string tls_text = "tls";
int main() {
  try {
    thrower(5);
  } catch (const std::runtime_error &e) {
    std::cout << "caught " << e.what() << '\n';
  }
  std::map<std::string, int> m{{"a", 1}, {"b", 2}};
  tls_text += "!";
  std::cout << m["b"] << ' ' << tls_text << std::endl;
  return 0;
}
)";

constexpr char cxx_thrower_source[] = R"(#include <stdexcept>
#include <string>
void thrower(int n) {
  if (n > 1) throw std::runtime_error("n=" + std::to_string(n));
}
)";

// Frames whose instructions vary: a frame too large for a one-byte
// offset, a frame register (alloca), many saved registers; and a frame
// whose offset's second byte would read as an operation of its own.  An
// exception is thrown through all of them.
constexpr char cxx_frames_source[] = R"(#include <alloca.h>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
__attribute__((noinline)) void deep_throw(int n) {
  if (n > 0) throw std::runtime_error("deep " + std::to_string(n));
}
__attribute__((noinline)) int big_frame(int n) {
  volatile char buf[40000];
  std::memset((char *)buf, n, sizeof buf);
  deep_throw(n);
  return buf[n];
}
__attribute__((noinline)) int with_alloca(int n) {
  char *p = static_cast<char *>(alloca(64 + n));
  std::memset(p, 1, 64 + n);
  return big_frame(n) + p[n];
}
__attribute__((noinline)) int many_saved(int n, int a, int b, int c, int d, int e) {
  int x = a * n, y = b * n, z = c * n, w = d * n, v = e * n;
  int r = with_alloca(n);
  return r + x + y + z + w + v + a + b + c + d + e;
}
// The frame's offset, 128, is the two bytes 0x80 0x01.
extern "C" int asm_frame(void (*)(int), int);
__asm__(".text\n.globl asm_frame\n.type asm_frame, @function\nasm_frame:\n.cfi_startproc\n"
        "pushq %rbp\n.cfi_def_cfa_offset 16\n.cfi_offset %rbp, -16\nsubq $112, %rsp\n"
        ".cfi_def_cfa_offset 128\nmovq %rdi, %rax\nmovl %esi, %edi\ncallq *%rax\n"
        "addq $112, %rsp\n.cfi_def_cfa_offset 16\npopq %rbp\n.cfi_def_cfa_offset 8\n"
        "movl $7, %eax\nretq\n.cfi_endproc\n.size asm_frame, .-asm_frame\n");
int main() {
  for (int n = 0; n < 3; ++n) {
    try {
      std::printf("%d\n", many_saved(n, 1, 2, 3, 4, 5));
    } catch (const std::runtime_error &e) {
      std::printf("caught %s\n", e.what());
    }
    try {
      std::printf("%d\n", asm_frame(deep_throw, n));
    } catch (const std::runtime_error &e) {
      std::printf("caught %s\n", e.what());
    }
  }
  return 0;
}
)";

constexpr char undefweak_source[] = R"(#include <stdio.h>
extern void maybe(void) __attribute__((weak));
int main(void) {
  if (maybe) maybe(); else puts("absent");
  printf("%d\n", maybe == 0);
  return 0;
}
)";

// A program's own definitions (called from another of its objects, one
// protected, one hidden) beside the C library's data that it copies, one
// datum under two names (a weak alias and its strong definition), which
// must share the one copy.
constexpr char own_and_copied_source[] = R"(#include <stdio.h>
#include <unistd.h>
extern char **environ;
extern char **__environ;
int scale = 5;
int twice(int);
int same(const void *, const void *);
__attribute__((visibility("protected"))) int protected_three(void) { return 3; }
__attribute__((visibility("hidden"))) int hidden_four(void) { return 4; }
int main(void) {
  printf("%d %d %d %d %d\n", same(&environ, &__environ), same(environ, __environ), twice(scale),
         protected_three(), hidden_four());
  printf("%d\n", optind);
  return 0;
}
)";

// In an object of its own, so that the compiler cannot answer for it.
constexpr char twice_source[] = R"(extern int scale;
int twice(int n) { return n * 2 + scale - 5; }
int same(const void *a, const void *b) { return a == b; }
)";

struct program_case {
  const char *name;
  std::vector<source_file> sources;
  const char *expected_output;
  int expected_status;
};

const program_case program_cases[] = {
    {"stdio_environ_atexit", {{"hello.c", hello_source}}, "hello 42 1\nmark\nbye\n", 0},
    {"thread_local_data_and_errno", {{"tls.c", tls_source}}, "7 5 6 1\n", 0},
    {"indirect_function", {{"ifunc.c", ifunc_source}}, "2 2\n", 0},
    {"address_equality", {{"eq.c", equality_source}}, "1 1 1 1\n", 0},
    {"dlopen", {{"dl.c", dlopen_source}}, "1.0\n", 0},
    {"undefined_weak_function", {{"uw.c", undefweak_source}}, "absent\n1\n", 0},
    {"own_definitions_beside_copied_library_data",
     {{"own.c", own_and_copied_source}, {"twice.c", twice_source}}, "1 1 10 3 4\n1\n", 0},
    {"relro_write_faults", {{"relro.c", relro_source}}, "one 3\nfault\n", 0},
    {"cxx_exceptions_and_libstdcxx",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}},
     "caught n=5\n2 tls!\n", 0},
    {"cxx_exceptions_through_varied_frames", {{"frames.cc", cxx_frames_source}},
     "16\n7\ncaught deep 1\ncaught deep 1\ncaught deep 2\ncaught deep 2\n", 0},
};

struct link_mode {
  const char *name;
  const char *compile_flags;
  const char *link_flags;
};

const link_mode link_modes[] = {
    {"pie", "-O1", ""},
    {"nopie", "-O1 -fno-pic", "-no-pie"},
    {"now", "-O1", "-Wl,-z,now"},
};

struct program_param {
  const program_case *program;
  const link_mode *mode;
};

std::vector<program_param> program_params() {
  std::vector<program_param> out;
  for (const program_case &p : program_cases)
    for (const link_mode &m : link_modes) out.push_back({&p, &m});
  return out;
}

void PrintTo(const program_param &p, std::ostream *os) {
  *os << p.program->name << " " << p.mode->name;
}

// Builds the program of `c` with vyn in mode `m`.
run_result build(const ScratchDir &dir, const program_case &c, const link_mode &m) {
  std::string objects;
  bool cplus = false;
  for (const source_file &s : c.sources) {
    write_file(dir, s.name, s.text);
    const std::string name = s.name;
    const std::string object = name.substr(0, name.rfind('.')) + ".o";
    cplus = cplus || contains(name, ".cc");
    const run_result r = compile(dir, name, m.compile_flags, object);
    if (r.status != 0) return run_result{2000, r.out, r.err};
    objects += " " + object;
  }
  return link_with_vyn(dir, cplus ? "clang++" : "clang",
                       std::string(m.link_flags) + objects + " -o prog");
}

class VynDynamicProgram : public ::testing::TestWithParam<program_param> {};

TEST_P(VynDynamicProgram, LinksAndRuns) {
  const program_case &c = *GetParam().program;
  const link_mode &m = *GetParam().mode;
  ScratchDir dir;
  const run_result linked = build(dir, c, m);
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err, "");
  const run_result r = run_shell(dir, "DYNX_MARK=mark timeout 20 ./prog");
  EXPECT_EQ(r.out, c.expected_output) << r.err;
  EXPECT_EQ(r.status, c.expected_status) << r.err;

  const elf_image img = read_image(dir, "prog");
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.type, std::string(m.name) == "nopie" ? 2 : 3) << "ET_EXEC or ET_DYN";
  for (const elf_segment &s : img.segments)
    if (s.type == 1) EXPECT_EQ(s.vaddr % 4096, s.offset % 4096) << "PT_LOAD at " << s.vaddr;
  bool relro = false;
  for (const elf_segment &s : img.segments)
    if (s.type == 0x6474e552) {
      relro = true;
      EXPECT_EQ((s.vaddr + s.memsz) % 4096, 0u) << "PT_GNU_RELRO ends on a page boundary";
    }
  EXPECT_TRUE(relro);
  const std::vector<dyn_entry> dyn = dynamic_entries(img);
  const dyn_entry *const flags = find_dynamic(dyn, 30);  // DT_FLAGS
  const bool now = find_dynamic(dyn, 24) != nullptr || (flags != nullptr && (flags->value & 8) != 0);
  EXPECT_EQ(now, std::string(m.name) == "now") << "DT_BIND_NOW or DF_BIND_NOW";
}

INSTANTIATE_TEST_SUITE_P(Programs, VynDynamicProgram, ::testing::ValuesIn(program_params()),
                         [](const ::testing::TestParamInfo<program_param> &info) {
                           return std::string(info.param.program->name) + "_" +
                                  info.param.mode->name;
                         });

// ---------------------------------------------------------------------------
// The tables of a position-dependent program that imports functions: PLT0
// and the entries, jump-slot indexes in entry order, the .got.plt head and
// the initial slot values, copy relocations, and the PLT's unwind entry.

constexpr char imports_source[] = R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
extern char **environ;
int main(int argc, char **argv) {
  (void)argv;
  char buf[16];
  snprintf(buf, sizeof buf, "%d", argc + 1);
  puts(buf);
  fputs(environ[0] != NULL ? "env\n" : "none\n", stdout);
  return abs(-(int)strlen(buf)) - 1;
}
)";

uint64_t get64(const elf_image &img, uint64_t addr) {
  return elf_get<uint64_t>(img.bytes, offset_of_address(img, addr));
}

// The two PLT layouts: the lazy one, and the one with a second table
// (.plt.bnd) whose entries jump through the slots while .plt keeps the
// lazy pushes.
struct plt_layout {
  const char *name;
  const char *link_flags;
  std::string plt0_tail;       // after the push: the jump through GOT+16 and padding
  unsigned int jump_end;       // end of PLT0's jump instruction
  std::string entry_template;  // a .plt entry with index and branch zeroed
  unsigned int index_at, branch_at, branch_end;
  unsigned int lazy_offset;    // of a slot's initial value in its entry
};

const plt_layout plt_layouts[] = {
    {"lazy", "", std::string("\xff\x25\0\0\0\0\x0f\x1f\x40\x00", 10), 12,
     std::string("\xff\x25\0\0\0\0\x68\0\0\0\0\xe9\0\0\0\0", 16), 7, 12, 16, 6},
    {"bnd", "-Wl,-z,bndplt", std::string("\xf2\xff\x25\0\0\0\0\x0f\x1f\x00", 10), 13,
     std::string("\x68\0\0\0\0\xf2\xe9\0\0\0\0\x0f\x1f\x44\x00\x00", 16), 1, 7, 11, 0},
};

void PrintTo(const plt_layout &l, std::ostream *os) { *os << l.name; }

class VynPltLayout : public ::testing::TestWithParam<plt_layout> {};

TEST_P(VynPltLayout, PositionDependentProgram) {
  const plt_layout &layout = GetParam();
  ScratchDir dir;
  write_file(dir, "imports.c", imports_source);
  ASSERT_EQ(compile(dir, "imports.c", "-O1 -fno-pic", "imports.o").status, 0);
  const run_result linked = link_with_vyn(
      dir, "clang", std::string("-no-pie ") + layout.link_flags + " imports.o -o prog");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const run_result ran = run_shell(dir, "timeout 20 ./prog");
  EXPECT_EQ(ran.out, "2\nenv\n");
  EXPECT_EQ(ran.status, 0);

  const elf_image img = read_image(dir, "prog");
  ASSERT_TRUE(img.ok);
  const elf_section *const plt = img.section(".plt");
  const elf_section *const gotplt = img.section(".got.plt");
  const elf_section *const dynamic = img.section(".dynamic");
  const elf_section *const second = img.section(".plt.bnd");
  const bool bnd = std::string(layout.name) == "bnd";
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(gotplt, nullptr);
  ASSERT_NE(dynamic, nullptr);
  ASSERT_EQ(second != nullptr, bnd);
  const std::vector<dyn_rela> slots = relocations(img, ".rela.plt");
  const std::vector<std::string> names = dynamic_symbol_names(img);
  ASSERT_GE(slots.size(), 4u) << "snprintf, puts, fputs, strlen or abs";
  ASSERT_EQ(plt->size, 16 * (slots.size() + 1)) << "PLT0 and one entry per jump slot";
  ASSERT_EQ(gotplt->size, 8 * (slots.size() + 3));
  if (bnd) ASSERT_EQ(second->size, 8 * slots.size());

  // PLT0: push GOT+8, jump through GOT+16.
  const std::string plt0 = img.bytes.substr(plt->offset, 16);
  EXPECT_EQ(plt0.substr(0, 2), std::string("\xff\x35", 2));
  EXPECT_EQ(plt->addr + 6 + elf_get<int32_t>(plt0, 2), gotplt->addr + 8);
  std::string tail = plt0.substr(6);
  const int32_t jump = elf_get<int32_t>(plt0, layout.jump_end - 4);
  EXPECT_EQ(plt->addr + layout.jump_end + jump, gotplt->addr + 16);
  tail.replace(layout.jump_end - 4 - 6, 4, std::string(4, '\0'));
  EXPECT_EQ(tail, layout.plt0_tail);

  // The head: .dynamic's address, then two slots for the loader.
  EXPECT_EQ(get64(img, gotplt->addr), dynamic->addr);
  EXPECT_EQ(get64(img, gotplt->addr + 8), 0u);
  EXPECT_EQ(get64(img, gotplt->addr + 16), 0u);

  for (std::size_t i = 0; i < slots.size(); ++i) {
    const dyn_rela &r = slots[i];
    SCOPED_TRACE("jump slot " + std::to_string(i));
    EXPECT_EQ(r.type, 7u) << "R_X86_64_JUMP_SLOT";
    EXPECT_EQ(r.addend, 0);
    EXPECT_EQ(r.offset, gotplt->addr + 24 + 8 * i) << "slots in index order";
    ASSERT_LT(r.sym, names.size());
    const uint64_t entry = plt->addr + 16 * (i + 1);
    std::string e = img.bytes.substr(plt->offset + 16 * (i + 1), 16);
    EXPECT_EQ(elf_get<uint32_t>(e, layout.index_at), i) << "pushq index";
    EXPECT_EQ(entry + layout.branch_end + elf_get<int32_t>(e, layout.branch_at), plt->addr)
        << "jmp PLT0";
    uint64_t through = 0;
    if (bnd) {
      const std::string e2 = img.bytes.substr(second->offset + 8 * i, 8);
      EXPECT_EQ(e2.substr(0, 3), std::string("\xf2\xff\x25", 3));
      EXPECT_EQ(e2[7], '\x90');
      through = second->addr + 8 * i + 7 + elf_get<int32_t>(e2, 3);
    } else {
      through = entry + 6 + elf_get<int32_t>(e, 2);
      e.replace(2, 4, std::string(4, '\0'));
    }
    EXPECT_EQ(through, r.offset) << "the jump goes through the entry's slot";
    e.replace(layout.index_at, 4, std::string(4, '\0'));
    e.replace(layout.branch_at, 4, std::string(4, '\0'));
    EXPECT_EQ(e, layout.entry_template);
    EXPECT_EQ(get64(img, r.offset), entry + layout.lazy_offset)
        << "the slot starts at the entry's push";
  }
  // stdout and environ are copied into the program.
  std::vector<std::string> copied;
  for (const char *section : {".rela.dyn", ".rela.bss"})
    for (const dyn_rela &r : relocations(img, section))
      if (r.type == 5 && r.sym < names.size()) copied.push_back(names[r.sym]);  // R_X86_64_COPY
  // The C library's environ is a weak alias: the copy is of the symbol it
  // stands for.
  std::sort(copied.begin(), copied.end());
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_TRUE(contains(copied[0], "environ")) << copied[0];
  EXPECT_EQ(copied[1], "stdout");

  // One FDE of .eh_frame covers .plt exactly.
  const elf_section *const eh = img.section(".eh_frame");
  ASSERT_NE(eh, nullptr);
  bool covered = false;
  for (uint64_t at = 0; at + 16 <= eh->size;) {
    const uint32_t length = elf_get<uint32_t>(img.bytes, eh->offset + at);
    if (length == 0) break;
    if (elf_get<uint32_t>(img.bytes, eh->offset + at + 4) != 0) {
      const uint64_t begin =
          eh->addr + at + 8 + elf_get<int32_t>(img.bytes, eh->offset + at + 8);
      const uint32_t range = elf_get<uint32_t>(img.bytes, eh->offset + at + 12);
      if (begin == plt->addr && range == plt->size) covered = true;
    }
    at += 4 + uint64_t{length};
  }
  EXPECT_TRUE(covered) << "the PLT has unwind information";

  // Lazily bound: no DF_BIND_NOW, and DT_PLTGOT, DT_JMPREL and DT_PLTRELSZ
  // describe the tables above.
  const std::vector<dyn_entry> dyn = dynamic_entries(img);
  ASSERT_NE(find_dynamic(dyn, 3), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 3)->value, gotplt->addr);
  ASSERT_NE(find_dynamic(dyn, 23), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 23)->value, img.section(".rela.plt")->addr);
  ASSERT_NE(find_dynamic(dyn, 2), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 2)->value, 24 * slots.size());
  ASSERT_NE(find_dynamic(dyn, 20), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 20)->value, 7u) << "DT_PLTREL is DT_RELA";
}

INSTANTIATE_TEST_SUITE_P(Layouts, VynPltLayout, ::testing::ValuesIn(plt_layouts),
                         [](const ::testing::TestParamInfo<plt_layout> &info) {
                           return std::string(info.param.name);
                         });

// With -z now a function that is only called goes through an 8-byte
// .plt.got entry and a .got slot with R_X86_64_GLOB_DAT; no jump slot.
TEST(VynDynamicTables, BindNowUsesGotEntries) {
  ScratchDir dir;
  write_file(dir, "imports.c", imports_source);
  ASSERT_EQ(compile(dir, "imports.c", "-O1 -fno-pic", "imports.o").status, 0);
  const run_result linked = link_with_vyn(dir, "clang", "-no-pie -Wl,-z,now imports.o -o prog");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "2\nenv\n");
  const elf_image img = read_image(dir, "prog");
  ASSERT_TRUE(img.ok);
  EXPECT_TRUE(relocations(img, ".rela.plt").empty());
  // .plt keeps its PLT0 and has no entry of its own.
  const elf_section *const plt = img.section(".plt");
  ASSERT_NE(plt, nullptr);
  EXPECT_EQ(plt->size, 16u);
  const elf_section *const pltgot = img.section(".plt.got");
  const elf_section *const got = img.section(".got");
  ASSERT_NE(pltgot, nullptr);
  ASSERT_NE(got, nullptr);
  ASSERT_GE(pltgot->size, 32u);
  ASSERT_EQ(pltgot->size % 8, 0u);
  std::vector<uint64_t> glob_dat;
  for (const dyn_rela &r : relocations(img, ".rela.dyn"))
    if (r.type == 6) glob_dat.push_back(r.offset);  // R_X86_64_GLOB_DAT
  for (uint64_t at = 0; at < pltgot->size; at += 8) {
    const std::string e = img.bytes.substr(pltgot->offset + at, 8);
    EXPECT_EQ(e.substr(0, 2), std::string("\xff\x25", 2));
    EXPECT_EQ(e.substr(6), std::string("\x66\x90", 2));
    const uint64_t slot = pltgot->addr + at + 6 + elf_get<int32_t>(e, 2);
    EXPECT_TRUE(slot >= got->addr && slot < got->addr + got->size);
    EXPECT_NE(std::find(glob_dat.begin(), glob_dat.end(), slot), glob_dat.end())
        << "each entry's slot is filled by the loader";
  }
}

// Code written as the compilers write it where they write no C for it, in a
// function `show` that a C program calls: calls of the large code model
// through `@PLTOFF` (the way gcc's -mcmodel=large -fPIC calls), one of
// them to a function whose address is also taken, so that under lazy
// binding it has a `.plt.got` entry and under -z now both have; and a
// local-dynamic access whose offset is read by a 64-bit `@dtpoff` move,
// which in an executable follows the sequence's rewrite to local exec.
constexpr char large_model_asm[] = R"(	.section .rodata.str1.1,"aMS",@progbits,1
.LC0:	.string	"LARGE_MARK"
	.text
	.globl	show
	.type	show,@function
show:
.L2:	movabsq	$_GLOBAL_OFFSET_TABLE_-.L2, %r11
	pushq	%r15
	pushq	%rbx
	subq	$8, %rsp
	leaq	.L2(%rip), %r15
	addq	%r11, %r15
	movabsq	$getenv@GOT, %rax
	movq	(%r15,%rax), %rbx
	movabsq	$.LC0@GOTOFF, %rdi
	addq	%r15, %rdi
	movabsq	$getenv@PLTOFF, %rax
	addq	%r15, %rax
	call	*%rax
	movq	%rax, %rdi
	movabsq	$puts@PLTOFF, %rax
	addq	%r15, %rax
	call	*%rax
	movabsq	$.LC0@GOTOFF, %rdi
	addq	%r15, %rdi
	call	*%rbx
	movq	%rax, %rdi
	movabsq	$puts@PLTOFF, %rax
	addq	%r15, %rax
	call	*%rax
	movl	$7, %eax
	addq	$8, %rsp
	popq	%rbx
	popq	%r15
	ret
	.size	show, .-show
	.section .note.GNU-stack,"",@progbits
)";

constexpr char dtpoff_asm[] = R"(	.text
	.globl	show
	.type	show,@function
show:
	subq	$8, %rsp
	leaq	tv@tlsld(%rip), %rdi
	call	__tls_get_addr@PLT
	movabsq	$tv@dtpoff, %rdx
	movl	(%rax,%rdx), %eax
	addq	$8, %rsp
	ret
	.size	show, .-show
	.section .tdata,"awT",@progbits
	.align	4
	.type	before,@object
before:	.long	3
	.type	tv,@object
	.size	tv, 4
tv:	.long	42
	.section .note.GNU-stack,"",@progbits
)";

constexpr char show_main_source[] = R"(#include <stdio.h>
int show(void);
int main(void) {
  printf("%d\n", show());
  return 0;
}
)";

TEST(VynHandWrittenCode, LinksAndRuns) {
  struct Case {
    const char *name;
    const char *source;
    bool library;  // show is in a library of vyn's, else in the program
    const char *link_flags;
    const char *output;
  };
  const std::string marked = "mark\nmark\n7\n";
  const Case cases[] = {
      {"large model, PIE", large_model_asm, false, "", marked.c_str()},
      {"large model, PIE, -z now", large_model_asm, false, "-Wl,-z,now", marked.c_str()},
      {"large model, library", large_model_asm, true, "", marked.c_str()},
      {"large model, library, -z now", large_model_asm, true, "-Wl,-z,now", marked.c_str()},
      {"64-bit dtpoff in code, PIE", dtpoff_asm, false, "", "42\n"},
      {"64-bit dtpoff in code, no PIE", dtpoff_asm, false, "-no-pie", "42\n"},
      {"64-bit dtpoff in code, library", dtpoff_asm, true, "", "42\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir, "show.s", c.source);
    write_file(dir, "main.c", show_main_source);
    ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --64 -o show.o show.s").status, 0);
    ASSERT_EQ(compile(dir, "main.c", "-O1", "main.o").status, 0);
    run_result linked;
    if (c.library) {
      linked = link_with_vyn(dir, "clang",
                             std::string("-shared ") + c.link_flags + " show.o -o libshow.so");
      ASSERT_EQ(linked.status, 0) << linked.err;
      ASSERT_EQ(run_shell(dir, "clang -fuse-ld=lld -o prog main.o -L. -lshow -Wl,-rpath," +
                                   dir.path()).status,
                0);
    } else {
      linked = link_with_vyn(dir, "clang", std::string(c.link_flags) + " main.o show.o -o prog");
      ASSERT_EQ(linked.status, 0) << linked.err;
    }
    EXPECT_EQ(linked.err, "");
    const run_result r = run_shell(dir, "LARGE_MARK=mark timeout 20 ./prog");
    EXPECT_EQ(r.out, c.output) << r.err;
    EXPECT_EQ(r.status, 0);
  }
}

// A library's reference to a symbol that a `-b binary` input defines, the
// library read before the input: the program's symbol table holds the
// definition at the file's bytes, and the dynamic symbols give it to the
// loader; the collector, which keeps the input's section, keeps the
// symbol global too.
constexpr char blob_lib_source[] = R"(#include <stdio.h>
extern const char _binary_blob_txt_start[], _binary_blob_txt_end[];
void show(void) {
  fwrite(_binary_blob_txt_start, 1, _binary_blob_txt_end - _binary_blob_txt_start, stdout);
}
)";

TEST(VynDynamicTables, BinaryInputDefinesWhatALibraryUses) {
  ScratchDir dir;
  const std::string blob = "blob says hi\n";
  write_file(dir, "blob.txt", blob);
  write_file(dir, "lib.c", blob_lib_source);
  write_file(dir, "main.c", "void show(void);\nint main(void) { show(); return 0; }\n");
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  ASSERT_EQ(compile(dir, "main.c", "-O1", "main.o").status, 0);
  const run_result lib = link_with_vyn(dir, "clang", "-shared lib.o -o libblob.so");
  ASSERT_EQ(lib.status, 0) << lib.err;
  for (const char *mode : {"", "-no-pie", "-Wl,-E", "-Wl,--gc-sections"}) {
    SCOPED_TRACE(mode);
    const run_result linked = link_with_vyn(
        dir, "clang",
        std::string(mode) + " main.o ./libblob.so -Wl,-b,binary blob.txt -Wl,-b,default -o prog");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./prog").out, blob);
    const elf_image img = read_image(dir, "prog");
    ASSERT_TRUE(img.ok);
    const elf_sym *const start = img.symbol("_binary_blob_txt_start");
    const elf_sym *const end = img.symbol("_binary_blob_txt_end");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(start->info >> 4, 1) << "global";
    EXPECT_NE(start->shndx, 0) << "defined";
    EXPECT_EQ(end->value, start->value + blob.size());
    const uint64_t at = offset_of_address(img, start->value);
    ASSERT_LT(at, img.bytes.size());
    EXPECT_EQ(img.bytes.substr(at, blob.size()), blob);
    const std::vector<std::string> dynamic = dynamic_symbol_names(img);
    EXPECT_NE(std::find(dynamic.begin(), dynamic.end(), "_binary_blob_txt_start"), dynamic.end());
  }
}

// A library built with a version script that makes everything but its own
// function local: the binary input's symbols, which another library refers
// to, stay out of its dynamic symbols whether that library comes before
// them on the line or after (after the version step hides a symbol, the
// flag fix-up that the dynamic sizing makes again must not give it back a
// dynamic index); without the script they are exported.
TEST(VynDynamicTables, BinaryInputSymbolsHiddenByAVersionScriptStayHidden) {
  ScratchDir dir;
  write_file(dir, "blob.txt", "blob says hi\n");
  write_file(dir, "lib.c", blob_lib_source);
  write_file(dir, "outer.c", "int outer(void) { return 1; }\n");
  write_file(dir, "outer.map", "{ global: outer; local: *; };\n");
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  ASSERT_EQ(compile(dir, "outer.c", "-O1 -fPIC", "outer.o").status, 0);
  const run_result lib = link_with_vyn(dir, "clang", "-shared lib.o -o libblob.so");
  ASSERT_EQ(lib.status, 0) << lib.err;
  const std::string binary = " -Wl,-b,binary blob.txt -Wl,-b,default ";
  const struct {
    const char *name;
    std::string inputs;
    bool script;
  } cases[] = {
      {"library first", "outer.o ./libblob.so" + binary, true},
      {"binary input first", "outer.o" + binary + "./libblob.so", true},
      {"no script", "outer.o" + binary + "./libblob.so", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result linked = link_with_vyn(
        dir, "clang",
        "-shared " + c.inputs + (c.script ? " -Wl,--version-script=outer.map" : "") +
            " -o libouter.so");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const elf_image img = read_image(dir, "libouter.so");
    ASSERT_TRUE(img.ok);
    const std::vector<std::string> names = dynamic_symbol_names(img);
    EXPECT_EQ(std::count(names.begin(), names.end(), "outer"), 1);
    for (const char *blob_symbol : {"_binary_blob_txt_start", "_binary_blob_txt_end"})
      EXPECT_EQ(std::count(names.begin(), names.end(), blob_symbol), c.script ? 0 : 1)
          << blob_symbol;
  }
}

// A function of the program that only a library calls is reached by no
// relocation of the program: the collector keeps it as a root because the
// library refers to it, in a PIE and in a position-dependent program.  An
// unused function goes, unless the program exports it (-E, or a dynamic
// list that names it).
TEST(VynDynamicTables, CollectionKeepsWhatOnlyALibraryCalls) {
  ScratchDir dir;
  write_file(dir, "lib.c", "int from_program(void);\nint call_back(void) { return from_program() + 1; }\n");
  write_file(dir, "main.c",
             "int call_back(void);\nint from_program(void) { return 41; }\n"
             "int unused_here(void) { return 7; }\n"
             "int main(void) { return call_back() == 42 ? 0 : 1; }\n");
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  ASSERT_EQ(compile(dir, "main.c", "-O1 -ffunction-sections", "main.o").status, 0);
  write_file(dir, "list", "{ unused_here; };\n");
  const run_result lib = link_with_vyn(dir, "clang", "-shared lib.o -o libcb.so");
  ASSERT_EQ(lib.status, 0) << lib.err;
  const struct {
    const char *mode;
    bool unused_kept;
  } cases[] = {{"", false},
               {"-no-pie", false},
               {"-Wl,-E", true},
               {"-no-pie -Wl,-E", true},
               {"-Wl,--dynamic-list=list", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    const run_result linked = link_with_vyn(
        dir, "clang",
        std::string(c.mode) +
            " -Wl,--gc-sections -Wl,--print-gc-sections main.o ./libcb.so -o prog");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.err.find("'.text.from_program'"), std::string::npos) << linked.err;
    EXPECT_EQ(linked.err.find("Removing unused section '.text.unused_here' in file 'main.o'") ==
                  std::string::npos,
              c.unused_kept)
        << linked.err;
    EXPECT_EQ(run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./prog").status, 0);
    const elf_image img = read_image(dir, "prog");
    ASSERT_TRUE(img.ok);
    const std::vector<std::string> dynamic = dynamic_symbol_names(img);
    EXPECT_NE(std::find(dynamic.begin(), dynamic.end(), "from_program"), dynamic.end());
  }
}

// Library functions that only removed code calls lose their dynamic
// symbols to the collector, between others that kept code calls: the
// program runs, and its dynamic table and relocations name only the kept
// ones, each relocation the symbol it is for.
TEST(VynDynamicTables, CollectionDropsWhatOnlyRemovedCodeImports) {
  ScratchDir dir;
  std::string lib, main_source = "#include <stdio.h>\n";
  for (int i = 0; i < 8; ++i) {
    lib += "int lib_fn" + std::to_string(i) + "(int x) { return x + " + std::to_string(i) + "; }\n";
    main_source += "int lib_fn" + std::to_string(i) + "(int);\n";
  }
  // Kept code calls the even ones, removed code the odd ones.
  main_source += "int unused_odd(int x) { return lib_fn1(x) + lib_fn3(x) + lib_fn5(x) + lib_fn7(x); }\n"
                 "int main(void) {\n"
                 "  printf(\"%d\\n\", lib_fn0(1) + lib_fn2(1) + lib_fn4(1) + lib_fn6(1));\n"
                 "  return 0;\n}\n";
  write_file(dir, "lib.c", lib);
  write_file(dir, "main.c", main_source);
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  ASSERT_EQ(compile(dir, "main.c", "-O1 -ffunction-sections", "main.o").status, 0);
  const run_result built = link_with_vyn(dir, "clang", "-shared lib.o -o libfns.so");
  ASSERT_EQ(built.status, 0) << built.err;
  struct Case {
    const char *name;
    const char *flags;
  };
  const Case cases[] = {{"pie", ""}, {"nopie", "-no-pie"}, {"now", "-Wl,-z,now"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result linked = link_with_vyn(
        dir, "clang", std::string(c.flags) + " -Wl,--gc-sections main.o ./libfns.so -o prog");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const run_result r = run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./prog");
    EXPECT_EQ(r.out, "16\n") << r.err;
    EXPECT_EQ(r.status, 0);
    const elf_image img = read_image(dir, "prog");
    ASSERT_TRUE(img.ok);
    const std::vector<std::string> names = dynamic_symbol_names(img);
    for (int i = 0; i < 8; ++i) {
      const std::string fn = "lib_fn" + std::to_string(i);
      EXPECT_EQ(std::count(names.begin(), names.end(), fn), i % 2 == 0 ? 1 : 0) << fn;
    }
    std::size_t named = 0;
    for (const char *section : {".rela.dyn", ".rela.plt"})
      for (const dyn_rela &rel : relocations(img, section)) {
        if (rel.sym == 0) continue;
        ASSERT_LT(rel.sym, names.size());
        const std::string &name = names[rel.sym];
        if (name.rfind("lib_fn", 0) != 0) continue;
        ++named;
        EXPECT_EQ((name.back() - '0') % 2, 0) << name << " in " << section;
      }
    EXPECT_EQ(named, 4u);
  }
}

// Globals the collector sweeps, one of them also defined by a library,
// between kept ones reached through GOT slots: the program runs, the
// program's data that the library reads serves it, and the swept function
// is exported only when -E keeps everything.
TEST(VynDynamicTables, SweptGlobalsBesideLibraryDefinitions) {
  ScratchDir dir;
  write_file(dir, "lib.c",
             "int dup_fn(int x) { return x + 100; }\nint dup_data = 5;\n"
             "int lib_only(int x) { return dup_fn(x) + dup_data; }\n");
  write_file(dir, "main.c",
             "#include <stdio.h>\n"
             "int lib_only(int);\n"
             "int dup_fn(int x) { return x - 1; }\nint dup_data = 9;\n"
             "int swept_fn(int x) { return dup_fn(x) + dup_data; }\n"
             "int kept_counter = 3;\nint *kept_ptr = &kept_counter;\n"
             "int kept_fn(int x) { return x * kept_counter; }\n"
             "int main(void) {\n"
             "  printf(\"%d %d\\n\", kept_fn(*kept_ptr), lib_only(1));\n"
             "  return 0;\n}\n");
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  // GOT references that stay GOT references.
  ASSERT_EQ(compile(dir, "main.c",
                    "-O1 -fPIC -ffunction-sections -fdata-sections -Wa,-mrelax-relocations=no",
                    "main.o")
                .status,
            0);
  const run_result built = link_with_vyn(dir, "clang", "-shared lib.o -o libdup.so");
  ASSERT_EQ(built.status, 0) << built.err;
  const struct {
    const char *name;
    const char *flags;
    bool exported;
  } cases[] = {{"pie", "", false}, {"now", "-Wl,-z,now", false}, {"export", "-Wl,-E", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result linked = link_with_vyn(
        dir, "clang", std::string(c.flags) + " -Wl,--gc-sections main.o ./libdup.so -o prog");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const run_result r = run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./prog");
    EXPECT_EQ(r.out, "9 110\n") << r.err;
    EXPECT_EQ(r.status, 0);
    const elf_image img = read_image(dir, "prog");
    ASSERT_TRUE(img.ok);
    const std::vector<std::string> names = dynamic_symbol_names(img);
    EXPECT_EQ(std::count(names.begin(), names.end(), "swept_fn"), c.exported ? 1 : 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "dup_data"), 1);
    for (const char *kept : {"kept_fn", "kept_counter"})
      EXPECT_EQ(std::count(names.begin(), names.end(), kept), c.exported ? 1 : 0) << kept;
  }
}

// A program linked with collection, by each case's flags: it runs and
// prints `out`, and each name of `swept` is a dynamic symbol once with
// -E (`exported`) and never without; `more` checks the rest of the names.
struct swept_case {
  const char *name;
  const char *flags;
  bool exported;
};

// Links `prog` with vyn through the driver with `flags`, runs it (its
// libraries beside it) and expects it to print `out`: the linked image.
elf_image link_run_read(const ScratchDir &dir, const std::string &flags, const std::string &out) {
  const run_result linked = link_with_vyn(dir, "clang", flags + " -o prog");
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err, "");
  const run_result r = run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./prog");
  EXPECT_EQ(r.out, out) << r.err;
  EXPECT_EQ(r.status, 0);
  return read_image(dir, "prog");
}

template <typename More>
void link_swept_cases(const ScratchDir &dir, const std::vector<swept_case> &cases,
                      const std::string &out, const std::vector<std::string> &swept, More more) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const elf_image img = link_run_read(dir, std::string(c.flags) + " -Wl,--gc-sections", out);
    ASSERT_TRUE(img.ok);
    const std::vector<std::string> names = dynamic_symbol_names(img);
    for (const std::string &name : swept)
      EXPECT_EQ(std::count(names.begin(), names.end(), name), c.exported ? 1 : 0) << name;
    more(names);
  }
}

// A library's datum under two names (a weak alias and the strong
// definition it names), the strong one also defined by the program, among
// the program's globals that the collector sweeps (each of its own
// section) and kept ones: the program's definition serves the library's
// references through the alias, and the swept ones are not exported.
TEST(VynDynamicTables, SweptGlobalsBesideAnAliasedLibraryDatum) {
  ScratchDir dir;
  write_file(dir, "lib.c",
             "int strong_datum = 7;\n"
             "extern int weak_datum __attribute__((weak, alias(\"strong_datum\")));\n"
             "int lib_get(void) { return weak_datum * 10; }\n");
  std::string main_source =
      "#include <stdio.h>\n"
      "extern int weak_datum;\nint lib_get(void);\nint strong_datum = 3;\n";
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    main_source += "int swept_fn" + n + "(int x) { return x + " + n + "; }\n";
    main_source += "int swept_datum" + n + " = " + n + ";\n";
  }
  main_source += "int kept_fn(int x) { return x * 2; }\n"
                 "int main(void) {\n"
                 "  weak_datum += 1;\n"
                 "  printf(\"%d %d %d\\n\", weak_datum, lib_get(), kept_fn(strong_datum));\n"
                 "  return 0;\n}\n";
  write_file(dir, "main.c", main_source);
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  ASSERT_EQ(compile(dir, "main.c", "-O1 -ffunction-sections -fdata-sections", "main.o").status, 0);
  ASSERT_EQ(compile(dir, "main.c", "-O1 -fno-pic -ffunction-sections -fdata-sections", "main_np.o")
                .status,
            0);
  const run_result built = link_with_vyn(dir, "clang", "-shared lib.o -o libalias.so");
  ASSERT_EQ(built.status, 0) << built.err;
  std::vector<std::string> swept;
  for (int i = 0; i < 6; ++i)
    for (const char *kind : {"swept_fn", "swept_datum"}) swept.push_back(kind + std::to_string(i));
  link_swept_cases(dir,
                   {{"pie", "./libalias.so main.o", false},
                    {"pie_library_last", "main.o ./libalias.so", false},
                    {"now", "-Wl,-z,now ./libalias.so main.o", false},
                    {"nopie", "-no-pie ./libalias.so main_np.o", false},
                    {"export", "-Wl,-E ./libalias.so main.o", true}},
                   "8 80 6\n", swept, [](const std::vector<std::string> &names) {
                     EXPECT_EQ(std::count(names.begin(), names.end(), "strong_datum"), 1);
                   });
}

// Globals of every kind that the collector sweeps (weak ones, an indirect
// function, thread-local and common data, one whose address only another
// swept global takes) beside kept ones of the same kinds and a library's
// function: the program runs and prints what the kept ones give, and the
// swept ones are exported only with -E.
TEST(VynDynamicTables, SweptGlobalsOfEveryKind) {
  ScratchDir dir;
  write_file(dir, "lib.c", "int lib_twice(int x) { return 2 * x; }\n");
  write_file(dir, "main.c",
             "#include <stdio.h>\n"
             "int lib_twice(int);\n"
             "__attribute__((weak)) int swept_weak(int x) { return x + 1; }\n"
             "__attribute__((weak)) int swept_weak_datum = 4;\n"
             "static int impl(int x) { return x - 1; }\n"
             "static void *resolve(void) { return (void *)impl; }\n"
             "int swept_ifunc(int) __attribute__((ifunc(\"resolve\")));\n"
             "int kept_ifunc(int) __attribute__((ifunc(\"resolve\")));\n"
             "__thread int swept_tls = 5;\n"
             "__thread int kept_tls = 6;\n"
             "int swept_common;\n"
             "int swept_target(void) { return 8; }\n"
             "int (*swept_pointer)(void) = swept_target;\n"
             "__attribute__((weak)) int kept_weak(int x) { return x * 3; }\n"
             "int main(void) {\n"
             "  printf(\"%d %d %d\\n\", kept_ifunc(10), kept_tls, lib_twice(kept_weak(2)));\n"
             "  return 0;\n}\n");
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  ASSERT_EQ(compile(dir, "main.c", "-O1 -fcommon -ffunction-sections -fdata-sections", "main.o")
                .status,
            0);
  const run_result built = link_with_vyn(dir, "clang", "-shared lib.o -o libtwice.so");
  ASSERT_EQ(built.status, 0) << built.err;
  link_swept_cases(dir,
                   {{"pie", "main.o ./libtwice.so", false},
                    {"now", "-Wl,-z,now main.o ./libtwice.so", false},
                    {"export", "-Wl,-E main.o ./libtwice.so", true},
                    {"export_now", "-Wl,-E -Wl,-z,now main.o ./libtwice.so", true}},
                   "9 6 12\n",
                   {"swept_weak", "swept_weak_datum", "swept_ifunc", "swept_tls", "swept_common",
                    "swept_target", "swept_pointer"},
                   [](const std::vector<std::string> &) {});
}

// Globals that take GOT slots, PLT entries and dynamic relocations (a
// library's functions, called and compared by address, and its data; the
// program's own data loaded through GOT slots) among many more that take
// none: every one reads its own slot, so the program prints the sum it
// would with each value in its place, and each library function is named
// by one dynamic relocation.  The same as 32-bit objects.
TEST(VynDynamicTables, SlotsAmongGlobalsThatTakeNone) {
  ScratchDir dir;
  constexpr int kLibrary = 24, kOwn = 24, kIdle = 300;
  std::string lib = "#include <stddef.h>\n";
  std::string own, main_source = "#include <stdio.h>\nint lib_same(int, void *);\n";
  for (int i = 0; i < kLibrary; ++i) {
    const std::string n = std::to_string(i);
    lib += "int lib_fn" + n + "(int x) { return x + " + std::to_string(7 * i) + "; }\n";
    lib += "int lib_datum" + n + " = " + std::to_string(3 * i + 1) + ";\n";
    main_source += "int lib_fn" + n + "(int);\nextern int lib_datum" + n + ";\n";
  }
  lib += "void *lib_address(int i) {\n  static void *const fns[] = {";
  for (int i = 0; i < kLibrary; ++i) lib += (i ? ", " : "") + ("(void *)lib_fn" + std::to_string(i));
  lib += "};\n  return fns[i];\n}\n";
  for (int i = 0; i < kOwn; ++i) {
    const std::string n = std::to_string(i);
    own += "int own_datum" + n + " = " + std::to_string(i * i + 2) + ";\n";
    main_source += "extern int own_datum" + n + ";\n";
  }
  for (int i = 0; i < kIdle; ++i) {
    const std::string n = std::to_string(i);
    own += "int idle_fn" + n + "(int x) { return x * " + n + "; }\nint idle_datum" + n + " = " +
           n + ";\n";
  }
  main_source += "void *lib_address(int);\nint main(void) {\n  long sum = 0;\n  int same = 0;\n";
  long expected = 0;
  for (int i = 0; i < kLibrary; ++i) {
    const std::string n = std::to_string(i), w = std::to_string(i + 1);
    main_source += "  sum += " + w + "L * lib_fn" + n + "(lib_datum" + n + ");\n";
    main_source += "  same += lib_address(" + n + ") == (void *)lib_fn" + n + ";\n";
    expected += (i + 1) * ((3 * i + 1) + 7 * i);
  }
  for (int i = 0; i < kOwn; ++i) {
    main_source += "  sum += " + std::to_string(1000 + i) + "L * own_datum" + std::to_string(i) +
                   ";\n";
    expected += (1000 + i) * (i * i + 2);
  }
  main_source += "  printf(\"%ld %d\\n\", sum, same);\n  return 0;\n}\n";
  write_file(dir, "lib.c", lib);
  write_file(dir, "own.c", own);
  write_file(dir, "main.c", main_source);
  const std::string out = std::to_string(expected) + " " + std::to_string(kLibrary) + "\n";
  const struct {
    const char *name;
    const char *cflags;   // both objects of the program
    const char *ldflags;  // the program's link
    bool wide;            // 64-bit: its dynamic relocations are read
  } cases[] = {
      // GOT loads that stay GOT loads.
      {"pie", "-O1 -fPIC -Wa,-mrelax-relocations=no", "", true},
      {"pie_relaxed", "-O1 -fPIE", "", true},
      {"now", "-O1 -fPIC -Wa,-mrelax-relocations=no", "-Wl,-z,now", true},
      {"collected", "-O1 -fPIC -ffunction-sections -fdata-sections -Wa,-mrelax-relocations=no",
       "-Wl,--gc-sections", true},
      {"nopie", "-O1 -fno-pic", "-no-pie", true},
      {"pie_32", "-m32 -O1 -fPIC", "-m32", false},
      {"nopie_32", "-m32 -O1 -fno-pic", "-m32 -no-pie", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m32 = c.wide ? "" : "-m32 ";
    ASSERT_EQ(compile(dir, "lib.c", m32 + "-O1 -fPIC", "lib.o").status, 0);
    const run_result built = link_with_vyn(dir, "clang", m32 + "-shared lib.o -o libslots.so");
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_EQ(compile(dir, "main.c", c.cflags, "main.o").status, 0);
    ASSERT_EQ(compile(dir, "own.c", c.cflags, "own.o").status, 0);
    const elf_image img =
        link_run_read(dir, std::string(c.ldflags) + " main.o own.o ./libslots.so", out);
    if (!c.wide) continue;  // the reader takes 64-bit files
    ASSERT_TRUE(img.ok);
    const std::vector<std::string> names = dynamic_symbol_names(img);
    std::vector<int> named(kLibrary);
    for (const char *section : {".rela.dyn", ".rela.plt"})
      for (const dyn_rela &rel : relocations(img, section)) {
        ASSERT_LT(rel.sym, names.size());
        const std::string &name = names[rel.sym];
        if (name.rfind("lib_fn", 0) == 0) ++named[std::stoi(name.substr(6))];
        EXPECT_NE(name.rfind("idle_", 0), 0u) << name;
      }
    for (int i = 0; i < kLibrary; ++i) EXPECT_EQ(named[i], 1) << "lib_fn" << i;
  }
}

// The binding of each named symbol of `.symtab`.
std::map<std::string, int> symtab_bindings(const elf_image &img) {
  std::map<std::string, int> out;
  const elf_section *const s = img.section(".symtab");
  if (s == nullptr || s->link >= img.sections.size()) return out;
  const uint64_t strtab = img.sections[s->link].offset;
  for (uint64_t off = s->offset + 24; off + 24 <= s->offset + s->size; off += 24) {
    const uint64_t at = strtab + elf_get<uint32_t>(img.bytes, off);
    if (at < img.bytes.size())
      out[img.bytes.c_str() + at] = static_cast<unsigned char>(img.bytes[off + 4]) >> 4;
  }
  return out;
}

// A program's own functions of each visibility, called through PLT
// relocations and by address, beside its data, weak definitions, versioned
// names and a library's function: each case's program runs and prints the
// same, no relocation names a program's function, only -E (or a dynamic
// list) exports them, never the hidden ones, and in a PIE the hidden ones
// are made local symbols.
TEST(VynDynamicTables, OwnFunctionsOfEachVisibility) {
  ScratchDir dir;
  write_file(dir, "lib.c", "int lib_add(int x, int y) { return x + y; }\n");
  std::string fns = "int lib_add(int, int);\n";
  std::string main_source = "#include <stdio.h>\n";
  const char *const kinds[] = {"default", "hidden", "protected"};
  int expected = 0;
  for (int i = 0; i < 8; ++i)
    for (const char *kind : kinds) {
      const std::string name = std::string(kind) + "_fn" + std::to_string(i);
      const std::string attr = std::string("__attribute__((noinline, visibility(\"") + kind + "\")))";
      fns += attr + " int " + name + "(int x) { return lib_add(x, " + std::to_string(i) + "); }\n";
      main_source += attr + " int " + name + "(int);\n";
      expected += 2 * (1 + i);
    }
  fns += "__attribute__((weak)) int weak_fn(int x) { return x * 5; }\n"
         "int datum = 11;\n"
         "__asm__(\".symver old_fn, fn@VER_1\");\n"
         "int old_fn(int x) { return x - 1; }\n";
  main_source += "__attribute__((weak)) int weak_fn(int);\nextern int datum;\n"
                 "int main(void) {\n  int sum = 0;\n  int (*volatile p)(int);\n";
  for (int i = 0; i < 8; ++i)
    for (const char *kind : kinds) {
      const std::string name = std::string(kind) + "_fn" + std::to_string(i);
      main_source += "  p = " + name + ";\n  sum += " + name + "(1) + p(1);\n";
    }
  main_source += "  printf(\"%d %d %d\\n\", sum, weak_fn(datum), datum);\n  return 0;\n}\n";
  write_file(dir, "fns.c", fns);
  write_file(dir, "main.c", main_source);
  write_file(dir, "exe.map", "VER_1 { global: *; };\n");
  write_file(dir, "dyn.list", "{ default_fn3; protected_fn5; };\n");
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  ASSERT_EQ(link_with_vyn(dir, "clang", "-shared lib.o -o libadd.so").status, 0);
  for (const char *flags : {"-O1 -fPIC", "-O1 -fno-pic"})
    ASSERT_EQ(compile(dir, "fns.c", std::string(flags) + " -ffunction-sections",
                      std::string(flags) == "-O1 -fPIC" ? "fns.o" : "fns_np.o")
                  .status,
              0);
  ASSERT_EQ(compile(dir, "main.c", "-O1 -fPIC", "main.o").status, 0);
  ASSERT_EQ(compile(dir, "main.c", "-O1 -fno-pic", "main_np.o").status, 0);
  const std::string out = std::to_string(expected) + " 55 11\n";
  const struct {
    const char *name;
    const char *flags;
    int exported;  // 0 none, 1 the dynamic list's two, 2 every default and protected one
    bool pie;      // the hidden ones called through PLT relocations are made local
  } cases[] = {
      {"pie", "main.o fns.o", 0, true},
      {"now", "-Wl,-z,now main.o fns.o", 0, true},
      {"collected", "-Wl,--gc-sections main.o fns.o", 0, true},
      {"nopie", "-no-pie main_np.o fns_np.o", 0, false},
      {"export", "-Wl,-E main.o fns.o", 2, true},
      {"export_now_collected", "-Wl,-E -Wl,-z,now -Wl,--gc-sections main.o fns.o", 2, true},
      {"dynamic_list", "-Wl,--dynamic-list=dyn.list main.o fns.o", 1, true},
      {"version_script", "-Wl,-E -Wl,--version-script=exe.map main.o fns.o", 2, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const elf_image img = link_run_read(dir, std::string(c.flags) + " ./libadd.so", out);
    ASSERT_TRUE(img.ok);
    const std::vector<std::string> names = dynamic_symbol_names(img);
    const std::map<std::string, int> bindings = symtab_bindings(img);
    for (int i = 0; i < 8; ++i)
      for (const char *kind : kinds) {
        const std::string name = std::string(kind) + "_fn" + std::to_string(i);
        const auto binding = bindings.find(name);
        ASSERT_NE(binding, bindings.end()) << name;
        if (c.pie) EXPECT_EQ(binding->second == 0, std::string(kind) == "hidden") << name;
        const bool listed = name == "default_fn3" || name == "protected_fn5";
        const bool dynamic = std::string(kind) != "hidden" &&
                             (c.exported == 2 || (c.exported == 1 && listed));
        EXPECT_EQ(std::count(names.begin(), names.end(), name), dynamic ? 1 : 0) << name;
      }
    for (const char *section : {".rela.dyn", ".rela.plt"})
      for (const dyn_rela &rel : relocations(img, section)) {
        ASSERT_LT(rel.sym, names.size());
        EXPECT_EQ(names[rel.sym].find("_fn"), std::string::npos) << names[rel.sym];
      }
  }
}

// An undefined weak function that resolves to 0 in a PIE: with
// -z nodynamic-undefined-weak it is not dynamic and its slot stays 0.
// Runs the shell line `link` (each VYN in it naming vyn), which makes
// ./prog, then the program, with the scratch folder's libraries found.
void expect_linked_program_prints(const ScratchDir &dir, std::string link,
                                  const std::string &expected) {
  for (std::size_t at; (at = link.find("VYN")) != std::string::npos;)
    link.replace(at, 3, vyn_program);
  const run_result linked = run_shell(dir, link);
  ASSERT_EQ(linked.status, 0) << linked.err;
  const run_result r = run_shell(dir, "LD_LIBRARY_PATH=. timeout 20 ./prog");
  EXPECT_EQ(r.out, expected) << r.err;
  EXPECT_EQ(r.status, 0);
}

// Indirect functions, one local to its object and one global, whose
// addresses are only stored in writable data (never called directly): each
// pointer gets the run-time relocation that gives it the chosen function,
// in every kind of output.
TEST(VynDynamicTables, IndirectFunctionsTakenOnlyAsPointers) {
  struct Case {
    const char *name;
    const char *compile_flags;
    const char *link;  // makes ./prog from ifp.o (and main.o); VYN is vyn
  };
  const Case cases[] = {
      {"default PIE", "-fPIE", "clang -pie --ld-path=VYN -o prog ifp.o"},
      {"dynamic executable", "-fno-pic", "clang -no-pie --ld-path=VYN -o prog ifp.o"},
      {"static", "-fno-pic", "clang -static --ld-path=VYN -o prog ifp.o"},
      {"static PIE", "-fPIE", "clang -static-pie --ld-path=VYN -o prog ifp.o"},
      {"shared library",
       "-fPIC -Dmain=lib_main",
       "clang -shared --ld-path=VYN -o libifp.so ifp.o && "
       "echo 'int lib_main(void); int main(void) { return lib_main(); }' > main.c && "
       "clang -c main.c && clang --ld-path=VYN -o prog main.o -L. -lifp"},
      {"i386 PIE", "-m32 -fPIE", "clang -m32 -pie --ld-path=VYN -o prog ifp.o"},
      {"i386 static", "-m32 -fno-pic", "clang -m32 -static --ld-path=VYN -o prog ifp.o"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir, "ifp.c", R"(#include <stdio.h>
static int two(void) { return 2; }
static int three(void) { return 3; }
static int (*pick_two(void))(void) { return two; }
static int (*pick_three(void))(void) { return three; }
static int local_choice(void) __attribute__((ifunc("pick_two")));
int global_choice(void) __attribute__((ifunc("pick_three")));
int (*local_pointer)(void) = local_choice;
int (*global_pointer)(void) = global_choice;
int main(void) {
  printf("%d %d\n", local_pointer(), global_pointer());
  return 0;
}
)");
    ASSERT_EQ(compile(dir, "ifp.c", std::string("-O1 ") + c.compile_flags, "ifp.o").status, 0);
    expect_linked_program_prints(dir, c.link, "2 3\n");
  }
}

// An indirect function has one address in every kind of output: code that
// takes it (directly or through the GOT) and pointers in data compare equal,
// for a global and a local one, on both architectures.  Where the code's
// address is the PLT entry, so is the pointer's.
TEST(VynDynamicTables, IndirectFunctionHasOneAddress) {
  struct Case {
    const char *name;
    const char *compile_flags;
    const char *link;  // makes ./prog from f.o and main.o; VYN is vyn
  };
  const Case cases[] = {
      {"dynamic executable", "-fno-pic", "clang -no-pie --ld-path=VYN -o prog f.o main.o"},
      {"PIE", "-fPIE", "clang -pie --ld-path=VYN -o prog f.o main.o"},
      {"static", "-fno-pic", "clang -static --ld-path=VYN -o prog f.o main.o"},
      {"static PIE", "-fPIE", "clang -static-pie --ld-path=VYN -o prog f.o main.o"},
      {"shared library", "-fPIC",
       "clang -shared --ld-path=VYN -o libf.so f.o && clang --ld-path=VYN -o prog main.o -L. -lf"},
      {"i386 dynamic executable", "-m32 -fno-pic",
       "clang -m32 -no-pie --ld-path=VYN -o prog f.o main.o"},
      {"i386 PIE", "-m32 -fPIE", "clang -m32 -pie --ld-path=VYN -o prog f.o main.o"},
      {"i386 static", "-m32 -fno-pic", "clang -m32 -static --ld-path=VYN -o prog f.o main.o"},
      {"i386 static PIE", "-m32 -fPIE",
       "clang -m32 -static-pie --ld-path=VYN -o prog f.o main.o"},
      {"i386 shared library", "-m32 -fPIC",
       "clang -m32 -shared --ld-path=VYN -o libf.so f.o && "
       "clang -m32 --ld-path=VYN -o prog main.o -L. -lf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir, "f.c", R"(#include <stdio.h>
static int impl(int x) { return x + 1; }
static int (*resolve(void))(int) { return impl; }
int f(int) __attribute__((ifunc("resolve")));
static int g(int) __attribute__((ifunc("resolve")));
int (*fp)(int) = f;
int (*gp)(int) = g;
int (*volatile vp)(int);
int (*volatile vq)(int);
void check(void) {
  vp = f;
  vq = g;
  printf("%d %d %d\n", fp == vp, gp == vq, fp(41) + gp(1));
}
)");
    write_file(dir, "main.c", R"(#include <stdio.h>
void check(void);
int f(int);
extern int (*fp)(int);
int main(void) {
  check();
  printf("%d\n", fp == f);
  return 0;
}
)");
    const std::string flags = std::string("-O1 ") + c.compile_flags;
    ASSERT_EQ(compile(dir, "f.c", flags, "f.o").status, 0);
    ASSERT_EQ(compile(dir, "main.c", flags, "main.o").status, 0);
    expect_linked_program_prints(dir, c.link, "1 1 44\n1\n");
  }
}

// -z nodynamic-undefined-weak it is not dynamic and its slot stays 0, and
// the PLT entry of its call is written all the same (no entry is left
// zero), also with collection and with its many swept globals.
TEST(VynDynamicTables, UndefinedWeakResolvedToZero) {
  ScratchDir dir;
  std::string source = undefweak_source;
  for (int i = 0; i < 50; ++i)
    source += "int swept" + std::to_string(i) + "(int x) { return x + " + std::to_string(i) + "; }\n";
  write_file(dir, "uw.c", source);
  ASSERT_EQ(compile(dir, "uw.c", "-O1 -ffunction-sections", "uw.o").status, 0);
  for (const char *flags : {"", "-Wl,--gc-sections", "-Wl,-z,now"}) {
    SCOPED_TRACE(flags);
    const run_result linked = link_with_vyn(
        dir, "clang", std::string(flags) + " -Wl,-z,nodynamic-undefined-weak uw.o -o prog");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "absent\n1\n");
    const elf_image img = read_image(dir, "prog");
    ASSERT_TRUE(img.ok);
    const std::vector<std::string> names = dynamic_symbol_names(img);
    EXPECT_EQ(std::find(names.begin(), names.end(), "maybe"), names.end());
    for (const char *section : {".rela.dyn", ".rela.plt"})
      for (const dyn_rela &r : relocations(img, section))
        if (r.sym != 0 && r.sym < names.size()) EXPECT_NE(names[r.sym], "maybe");
    for (const char *section : {".plt", ".plt.got"})
      if (const elf_section *const plt = img.section(section))
        for (uint64_t off = 0; off + 8 <= plt->size; off += 8)
          EXPECT_NE(img.bytes.substr(plt->offset + off, 8), std::string(8, '\0'))
              << section << " at " << off;
  }
}

// A library's own references to what it exports bind when it is loaded:
// its GOT loads of exported data and its calls of exported functions (through
// the PLT, or through GOT slots with -fno-plt) reach a program's definitions
// of the same names, while hidden and file-local ones, called and loaded
// pc-relative, stay the library's.  With -Bsymbolic every reference binds to
// the library itself.  Each library serves a program that defines two of its
// names again and one that does not.
constexpr char interposed_lib_source[] = R"(int shared_value = 10;
static int private_value = 3;
__attribute__((visibility("hidden"))) int hidden_value = 5;
__attribute__((noinline)) int exported_twice(int x) { return 2 * x; }
__attribute__((noinline, visibility("hidden"))) int hidden_add(int x) { return x + hidden_value; }
__attribute__((noinline)) static int private_add(int x) { return x + private_value; }
int lib_sum(int x) { return exported_twice(x) + hidden_add(x) + private_add(shared_value); }
int *value_address(void) { return &shared_value; }
)";

constexpr char interposing_main_source[] = R"(#include <stdio.h>
int shared_value = 100;
int exported_twice(int x) { return 3 * x; }
int lib_sum(int);
int *value_address(void);
int main(void) {
  printf("%d %d\n", lib_sum(1), value_address() == &shared_value);
  return 0;
}
)";

constexpr char plain_main_source[] = R"(#include <stdio.h>
extern int shared_value;
int lib_sum(int);
int *value_address(void);
int main(void) {
  shared_value += 1;
  printf("%d %d\n", lib_sum(1), value_address() == &shared_value);
  return 0;
}
)";

TEST(VynDynamicTables, LibraryReferencesToItsExportsBindAtLoadTime) {
  const struct {
    const char *name;
    const char *compile_flags;
    const char *link_flags;
    const char *interposed_output, *plain_output;
  } cases[] = {
      // 3*1 + (1+5) + (100+3); 2*1 + (1+5) + (11+3).
      {"plt_calls_got_loads", "", "", "112 1\n", "22 1\n"},
      {"got_slot_calls", "-fno-plt", "", "112 1\n", "22 1\n"},
      {"unrelaxed_got_loads", "-Wa,-mrelax-relocations=no", "", "112 1\n", "22 1\n"},
      {"bind_now_with_debugging", "-g", "-Wl,-z,now", "112 1\n", "22 1\n"},
      // The library's own: 2*1 + (1+5) + (10+3) beside the program's variable; the plain
      // program's increment reaches the library's.
      {"symbolic", "", "-Wl,-Bsymbolic", "21 0\n", "22 1\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir, "lib.c", interposed_lib_source);
    write_file(dir, "interposing.c", interposing_main_source);
    write_file(dir, "plain.c", plain_main_source);
    ASSERT_EQ(compile(dir, "lib.c",
                      std::string("-O1 -fPIC -fsemantic-interposition -ffunction-sections ") +
                          c.compile_flags,
                      "lib.o")
                  .status,
              0);
    const run_result lib = link_with_vyn(
        dir, "clang", std::string("-shared ") + c.link_flags + " lib.o -o libinterposed.so");
    ASSERT_EQ(lib.status, 0) << lib.err;
    EXPECT_EQ(lib.err, "");
    for (const char *program : {"interposing", "plain"}) {
      SCOPED_TRACE(program);
      const std::string source = std::string(program) + ".c";
      ASSERT_EQ(compile(dir, source, "-O1", std::string(program) + ".o").status, 0);
      const run_result linked = link_with_vyn(
          dir, "clang", std::string(program) + ".o ./libinterposed.so -o " + program);
      ASSERT_EQ(linked.status, 0) << linked.err;
      const run_result r = run_shell(dir, std::string("LD_LIBRARY_PATH=. timeout 20 ./") + program);
      EXPECT_EQ(r.out, std::string(program) == "plain" ? c.plain_output : c.interposed_output)
          << r.err;
      EXPECT_EQ(r.status, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// A shared library of vyn's from position-independent objects.

constexpr char lib_source[] = R"(#include <stdio.h>
__thread int tls_gd = 5;
static __thread int tls_ld = 9;
int counter = 10;
__attribute__((visibility("hidden"))) int hidden_value = 4;
__attribute__((visibility("protected"))) int protected_get(void) { return hidden_value; }
int get_counter(void) { return counter; }
int bump(int n) { counter += n; return get_counter(); }
int tls_sum(void) { return tls_gd + tls_ld++; }
static int impl_a(void) { return 11; }
static int impl_b(void) { return 22; }
static int (*resolve_pick(void))(void) { return counter > 0 ? impl_b : impl_a; }
int pick(void) __attribute__((ifunc("resolve_pick")));
int (*bump_address(void))(int) { return bump; }
const char *const names[] = {"zero", "one", "two"};
const char *name_of(int i) { return names[i]; }
int say(const char *s) { return printf("lib %s\n", s); }
)";

constexpr char lib_user_source[] = R"(#include <stdio.h>
extern __thread int tls_gd;
extern int counter;
int bump(int);
int tls_sum(void);
int pick(void);
int protected_get(void);
int (*bump_address(void))(int);
const char *name_of(int);
int say(const char *);
int main(void) {
  say("hi");
  printf("%d %d %d %d %d %s %d %d\n", bump(5), tls_sum(), tls_sum(), tls_gd, pick(), name_of(2),
         bump_address() == bump, protected_get());
  counter = 1;
  printf("%d\n", bump(1));
  return 0;
}
)";

constexpr char lib_user_output[] = "lib hi\n15 14 15 5 22 two 1 4\n2\n";

constexpr char dlopen_user_source[] = R"(#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char **argv) {
  (void)argc;
  void *const lib = dlopen(argv[1], RTLD_LAZY);
  if (lib == NULL) { printf("%s\n", dlerror()); return 1; }
  int (*const bump)(int) = (int (*)(int))dlsym(lib, "bump");
  int (*const pick)(void) = (int (*)(void))dlsym(lib, "pick");
  int (*const tls_sum)(void) = (int (*)(void))dlsym(lib, "tls_sum");
  int *const counter = (int *)dlsym(lib, "counter");
  printf("%d %d %d %d %d\n", bump(2), *counter, pick(), tls_sum(), dlsym(lib, "hidden_value") == NULL);
  return dlclose(lib);
}
)";

class VynSharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir, "lib.c", lib_source);
    ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
    const run_result linked =
        link_with_vyn(dir, "clang", "-shared -Wl,-soname,libdx.so.1 lib.o -o libdx.so");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.err, "");
    // The loader looks for the soname.
    ASSERT_EQ(run_shell(dir, "ln -s libdx.so libdx.so.1").status, 0);
    write_file(dir, "user.c", lib_user_source);
  }
  ScratchDir dir;
};

TEST_F(VynSharedLibrary, UsedByProgramsOfEitherLinker) {
  for (const char *pie : {"", "-no-pie"}) {
    SCOPED_TRACE(*pie ? pie : "-pie");
    const std::string compile_flags = *pie ? "-O1 -fno-pic" : "-O1";
    ASSERT_EQ(compile(dir, "user.c", compile_flags, "user.o").status, 0);
    const std::string rest = std::string(pie) + " user.o -L. -ldx -Wl,-rpath," + dir.path();
    ASSERT_EQ(run_shell(dir, "clang -fuse-ld=lld -o user_lld " + rest).status, 0);
    EXPECT_EQ(run_shell(dir, "timeout 20 ./user_lld").out, lib_user_output);
    const run_result linked = link_with_vyn(dir, "clang", rest + " -o user_vyn");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const run_result r = run_shell(dir, "timeout 20 ./user_vyn");
    EXPECT_EQ(r.out, lib_user_output) << r.err;
  }
}

TEST_F(VynSharedLibrary, OpenedWithDlopen) {
  write_file(dir, "dl.c", dlopen_user_source);
  ASSERT_EQ(run_shell(dir, "clang -fuse-ld=lld -O1 -o dl dl.c").status, 0);
  const run_result r = run_shell(dir, "timeout 20 ./dl ./libdx.so");
  EXPECT_EQ(r.out, "12 12 22 14 1\n") << r.err;
  EXPECT_EQ(r.status, 0);
}

// The library's .dynamic: DT_SONAME, the tags of the PLT and of the
// relocations with their values, DT_RELACOUNT counting the leading relative
// relocations, and the order of the entries.
TEST_F(VynSharedLibrary, DynamicSection) {
  const elf_image img = read_image(dir, "libdx.so");
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.type, 3);
  const std::vector<dyn_entry> dyn = dynamic_entries(img);
  ASSERT_FALSE(dyn.empty());
  EXPECT_EQ(dyn.back().tag, 0);

  const elf_section *const dynstr = img.section(".dynstr");
  ASSERT_NE(dynstr, nullptr);
  const dyn_entry *const soname = find_dynamic(dyn, 14);
  ASSERT_NE(soname, nullptr);
  EXPECT_EQ(std::string(img.bytes.c_str() + dynstr->offset + soname->value), "libdx.so.1");

  const std::vector<dyn_rela> rela = relocations(img, ".rela.dyn");
  const dyn_entry *const relacount = find_dynamic(dyn, 0x6ffffff9);
  ASSERT_NE(relacount, nullptr);
  std::size_t leading = 0;
  while (leading < rela.size() && rela[leading].type == 8) ++leading;  // R_X86_64_RELATIVE
  EXPECT_EQ(relacount->value, leading);
  EXPECT_GE(leading, 3u) << "the three names and the function pointer";
  for (std::size_t i = leading; i < rela.size(); ++i) EXPECT_NE(rela[i].type, 8u);

  ASSERT_NE(find_dynamic(dyn, 7), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 7)->value, img.section(".rela.dyn")->addr);
  ASSERT_NE(find_dynamic(dyn, 8), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 8)->value, 24 * rela.size()) << "DT_RELASZ without .rela.plt";
  ASSERT_NE(find_dynamic(dyn, 9), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 9)->value, 24u);
  const std::vector<dyn_rela> slots = relocations(img, ".rela.plt");
  EXPECT_FALSE(slots.empty()) << "calls to say's printf and to the library's own bump";
  ASSERT_NE(find_dynamic(dyn, 2), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 2)->value, 24 * slots.size());
  EXPECT_EQ(find_dynamic(dyn, 3)->value, img.section(".got.plt")->addr);

  // Tags in the order the link adds them; each present one after the last.
  const int64_t order[] = {1,  14, 15, 29, 12, 13, 25, 27, 26, 28, 4,  0x6ffffef5, 5,
                           6,  10, 11, 3,  2,  20, 23, 7,  8,  9,  0x6ffffffc, 0x6ffffffd,
                           30, 0x6ffffffb, 0x6ffffffe, 0x6fffffff, 0x6ffffff0, 0x6ffffff9};
  std::size_t last = 0;
  for (const dyn_entry &e : dyn) {
    if (e.tag == 0) break;
    const int64_t *const at = std::find(std::begin(order), std::end(order), e.tag);
    if (at == std::end(order)) continue;
    const std::size_t index = static_cast<std::size_t>(at - std::begin(order));
    EXPECT_GE(index, last) << "tag " << std::hex << e.tag << " out of order";
    last = index;
  }
}

// The same library linked with options that change its binding: its users
// see the same results, and .dynamic and the relocations say how.
struct library_variant {
  const char *name;
  const char *link_flags;
  int64_t tag;           // a .dynamic tag that must be there ...
  uint64_t bits;         // ... with these bits set (0: any value)
  bool internal_plt;     // whether the library's call to get_counter goes through the loader
};

// A call to get_counter from another of the library's objects.
constexpr char lib_more_source[] = R"(int get_counter(void);
int counter_twice(void) { return 2 * get_counter(); }
)";

const library_variant library_variants[] = {
    {"lazy", "", 3, 0, true},                                   // DT_PLTGOT
    {"symbolic", "-Wl,-Bsymbolic", 16, 0, false},               // DT_SYMBOLIC
    {"now", "-Wl,-z,now", 0x6ffffffb, 1, true},                 // DT_FLAGS_1, DF_1_NOW
    {"nodelete", "-Wl,-z,nodelete", 0x6ffffffb, 8, true},       // DT_FLAGS_1, DF_1_NODELETE
    // What the users take stays global in a version; get_counter is hidden.
    {"version_script", "-Wl,--version-script=dx.map", 0x6ffffffc, 0, false},  // DT_VERDEF
};

constexpr char library_version_script[] =
    "DX_1 {\n  global: bump; pick; tls_sum; tls_gd; counter; protected_get; bump_address;\n"
    "    name_of; say; counter_twice;\n  local: *;\n};\n";

void PrintTo(const library_variant &v, std::ostream *os) { *os << v.name; }

class VynSharedLibraryVariant : public ::testing::TestWithParam<library_variant> {};

TEST_P(VynSharedLibraryVariant, UsedAndDescribed) {
  const library_variant &v = GetParam();
  ScratchDir dir;
  write_file(dir, "lib.c", lib_source);
  write_file(dir, "user.c", lib_user_source);
  write_file(dir, "dl.c", dlopen_user_source);
  write_file(dir, "more.c", lib_more_source);
  write_file(dir, "dx.map", library_version_script);
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  ASSERT_EQ(compile(dir, "more.c", "-O1 -fPIC", "more.o").status, 0);
  const run_result linked = link_with_vyn(
      dir, "clang", std::string("-shared ") + v.link_flags + " lib.o more.o -o libdx.so");
  ASSERT_EQ(linked.status, 0) << linked.err;
  ASSERT_EQ(run_shell(dir, "clang -fuse-ld=lld -O1 -o user user.c -L. -ldx -Wl,-rpath," +
                               dir.path()).status, 0);
  EXPECT_EQ(run_shell(dir, "timeout 20 ./user").out, lib_user_output);
  ASSERT_EQ(run_shell(dir, "clang -fuse-ld=lld -O1 -o dl dl.c").status, 0);
  EXPECT_EQ(run_shell(dir, "timeout 20 ./dl ./libdx.so").out, "12 12 22 14 1\n");

  const elf_image img = read_image(dir, "libdx.so");
  ASSERT_TRUE(img.ok);
  const std::vector<dyn_entry> dyn = dynamic_entries(img);
  const dyn_entry *const e = find_dynamic(dyn, v.tag);
  ASSERT_NE(e, nullptr) << "tag " << std::hex << v.tag;
  EXPECT_EQ(e->value & v.bits, v.bits);
  const std::vector<std::string> names = dynamic_symbol_names(img);
  bool through_slot = false;
  for (const dyn_rela &r : relocations(img, ".rela.plt"))
    if (r.sym < names.size() && names[r.sym] == "get_counter") through_slot = true;
  if (std::string(v.name) == "now") {
    // Bound at load time: calls go through GOT slots, not jump slots.
    for (const dyn_rela &r : relocations(img, ".rela.dyn"))
      if (r.sym < names.size() && names[r.sym] == "get_counter") through_slot = true;
  }
  EXPECT_EQ(through_slot, v.internal_plt);
}

INSTANTIATE_TEST_SUITE_P(Variants, VynSharedLibraryVariant, ::testing::ValuesIn(library_variants),
                         [](const ::testing::TestParamInfo<library_variant> &info) {
                           return std::string(info.param.name);
                         });

// With -z nodelete a library stays loaded after its last dlclose, and
// keeps its data; without, it is unloaded.
TEST_F(VynSharedLibrary, NodeleteOutlivesDlclose) {
  write_file(dir, "reopen.c", R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char **argv) {
  (void)argc;
  void *lib = dlopen(argv[1], RTLD_NOW);
  if (lib == NULL) { printf("%s\n", dlerror()); return 1; }
  int (*bump)(int) = (int (*)(int))dlsym(lib, "bump");
  bump(5);
  dlclose(lib);
  void *again = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
  printf("%d", again != NULL);
  if (again != NULL) printf(" %d", *(int *)dlsym(again, "counter"));
  printf("\n");
  return 0;
}
)");
  ASSERT_EQ(run_shell(dir, "clang -fuse-ld=lld -O1 -o reopen reopen.c").status, 0);
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  const run_result linked =
      link_with_vyn(dir, "clang", "-shared -Wl,-z,nodelete lib.o -o libkept.so");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./reopen ./libkept.so").out, "1 15\n");
  EXPECT_EQ(run_shell(dir, "timeout 20 ./reopen ./libdx.so").out, "0\n");
}

// ---------------------------------------------------------------------------
// TLS descriptors in a library: the compiler does not make them, so the
// access is written in assembly for the project's assembler. Bound lazily,
// the library gets a trampoline after the PLT's entries and a .got slot for
// it, named by DT_TLSDESC_PLT and DT_TLSDESC_GOT; the descriptor's
// R_X86_64_TLSDESC comes after the jump slots. With -z now none of that.

constexpr char tlsdesc_asm[] = R"(	.text
	.globl	get_desc
	.type	get_desc,@function
get_desc:
	leaq	tvar@tlsdesc(%rip), %rax
	call	*tvar@tlscall(%rax)
	movl	%fs:(%rax), %eax
	ret
	.size	get_desc, .-get_desc
	.section .tbss,"awT",@nobits
	.globl	tvar
	.type	tvar,@object
	.size	tvar,4
	.align	4
tvar:
	.zero	4
	.section .note.GNU-stack,"",@progbits
)";

constexpr char tlsdesc_c[] = R"(#include <stdio.h>
extern __thread int tvar;
void set_tvar(int v) { tvar = v; puts("set"); }
)";

constexpr char tlsdesc_user[] = R"(#include <stdio.h>
int get_desc(void);
void set_tvar(int);
int main(void) {
  set_tvar(42);
  printf("%d\n", get_desc());
  return 0;
}
)";

class VynTlsDescriptor : public ::testing::TestWithParam<bool> {};

TEST_P(VynTlsDescriptor, Library) {
  const bool now = GetParam();
  ScratchDir dir;
  write_file(dir, "td.s", tlsdesc_asm);
  write_file(dir, "tdc.c", tlsdesc_c);
  write_file(dir, "user.c", tlsdesc_user);
  ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --64 -o td.o td.s").status, 0);
  ASSERT_EQ(compile(dir, "tdc.c", "-O1 -fPIC", "tdc.o").status, 0);
  const run_result linked = link_with_vyn(
      dir, "clang", std::string("-shared ") + (now ? "-Wl,-z,now " : "") + "td.o tdc.o -o libtd.so");
  ASSERT_EQ(linked.status, 0) << linked.err;
  ASSERT_EQ(run_shell(dir, "clang -fuse-ld=lld -O1 -o user user.c -L. -ltd -Wl,-rpath," +
                               dir.path()).status, 0);
  const run_result r = run_shell(dir, "timeout 20 ./user");
  EXPECT_EQ(r.out, "set\n42\n") << r.err;

  const elf_image img = read_image(dir, "libtd.so");
  ASSERT_TRUE(img.ok);
  const std::vector<dyn_entry> dyn = dynamic_entries(img);
  const std::vector<dyn_rela> plt_relocs = relocations(img, ".rela.plt");
  const std::vector<std::string> names = dynamic_symbol_names(img);
  std::size_t descriptors = 0, slots = 0;
  for (const dyn_rela &rel : plt_relocs) {
    if (rel.type == 36) {  // R_X86_64_TLSDESC
      ++descriptors;
      ASSERT_LT(rel.sym, names.size());
      EXPECT_EQ(names[rel.sym], "tvar");
    } else {
      EXPECT_EQ(descriptors, 0u) << "descriptors follow the jump slots";
      ++slots;
    }
  }
  std::size_t descriptors_elsewhere = 0;
  for (const dyn_rela &rel : relocations(img, ".rela.dyn"))
    if (rel.type == 36) ++descriptors_elsewhere;
  EXPECT_EQ(descriptors + descriptors_elsewhere, 1u);
  const dyn_entry *const tplt = find_dynamic(dyn, 0x6ffffef6);  // DT_TLSDESC_PLT
  const dyn_entry *const tgot = find_dynamic(dyn, 0x6ffffef7);  // DT_TLSDESC_GOT
  const elf_section *const plt = img.section(".plt");
  if (now) {
    EXPECT_EQ(tplt, nullptr);
    EXPECT_EQ(tgot, nullptr);
    if (plt != nullptr) EXPECT_EQ(plt->size % 16, 0u);
    return;
  }
  ASSERT_EQ(descriptors, 1u);
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(tplt, nullptr);
  ASSERT_NE(tgot, nullptr);
  EXPECT_EQ(plt->size, 16 * (slots + 2)) << "PLT0, the entries, the trampoline";
  EXPECT_EQ(tplt->value, plt->addr + plt->size - 16);
  const elf_section *const got = img.section(".got");
  const elf_section *const gotplt = img.section(".got.plt");
  ASSERT_NE(got, nullptr);
  ASSERT_NE(gotplt, nullptr);
  EXPECT_TRUE(tgot->value >= got->addr && tgot->value + 8 <= got->addr + got->size);
  EXPECT_EQ(get64(img, tgot->value), 0u);
  const std::string t = img.bytes.substr(plt->offset + plt->size - 16, 16);
  EXPECT_EQ(t.substr(0, 2), std::string("\xff\x35", 2));
  EXPECT_EQ(tplt->value + 6 + elf_get<int32_t>(t, 2), gotplt->addr + 8);
  EXPECT_EQ(t.substr(6, 2), std::string("\xff\x25", 2));
  EXPECT_EQ(tplt->value + 12 + elf_get<int32_t>(t, 8), tgot->value);
  const dyn_entry *const pltrelsz = find_dynamic(dyn, 2);
  ASSERT_NE(pltrelsz, nullptr);
  EXPECT_EQ(pltrelsz->value, 24 * plt_relocs.size());
}

INSTANTIATE_TEST_SUITE_P(Binding, VynTlsDescriptor, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "now" : "lazy");
                         });

}  // namespace
