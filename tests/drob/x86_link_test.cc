// Relocations proven by running: C programs compiled to assembly by the
// compiler, assembled by drob, linked by lld and run, in 64- and 32-bit
// code, position-dependent and independent, with thread-local data of every
// model and a shared library with its caller.  32-bit programs run natively
// or under qemu-i386 when the host cannot run them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drob/drob_test_util.h"

namespace {

using drob_test::drob;

const char tls_program[] = R"(#include <stdio.h>
__thread int tls_a = 5;
static __thread int tls_b = 7;
__thread int tls_c;
__attribute__((noinline)) int get_b(void) { return tls_b; }
int main(void) {
  tls_a += 1;
  tls_b += 2;
  tls_c = tls_a * 10;
  printf("%d %d %d\n", tls_a, get_b(), tls_c);
  return 0;
}
)";

const char switch_program[] = R"(#include <stdio.h>
static const char *names[] = {"zero", "one", "two"};
int counter = 3;
static int square(int x) { return x * x; }
__attribute__((noinline)) int pick(int n) {
  switch (n) {
    case 0: return 11;
    case 1: return 22;
    case 2: return 33;
    case 3: return 44;
    case 4: return 55;
    case 5: return 66;
    default: return -1;
  }
}
int main(void) {
  long double x = 1.5L;
  int total = 0;
  for (int i = 0; i < 7; i++) total += pick(i) + square(i) + counter;
  printf("%s %d %.2Lf\n", names[total % 3], total, x * 3);
  return 0;
}
)";

const char library[] = R"(__thread int lib_tls = 40;
static int hidden_counter;
int lib_value = 2;
static __thread int lib_local_tls = 3;
int bump(void) {
  hidden_counter++;
  lib_tls++;
  lib_local_tls++;
  return hidden_counter + lib_tls + lib_value + lib_local_tls;
}
const char *name(void) { return "lib"; }
)";

const char caller[] = R"(#include <stdio.h>
int bump(void);
const char *name(void);
extern int lib_value;
extern __thread int lib_tls;
int main(void) {
  lib_value = 10;
  int a = bump();
  int b = bump();
  printf("%s %d %d %d\n", name(), a, b, lib_tls);
  return 0;
}
)";

const char exceptions[] = R"(#include <cstdio>
#include <stdexcept>
__attribute__((noinline)) int thrower(int x) {
  if (x > 2) throw std::runtime_error("big");
  return x;
}
int main() {
  int sum = 0;
  for (int i = 0; i < 5; i++) {
    try {
      sum += thrower(i);
    } catch (const std::exception &e) {
      sum += 100;
    }
  }
  std::printf("%d\n", sum);
}
)";

// Compiles SOURCE to assembly and assembles it with drob.
bool assemble_c(const ScratchDir &dir, const std::string &base, const std::string &source,
                const std::string &cflags, int bits, std::string *log) {
  dir.write(base + ".c", source);
  run_result r = run_shell(dir, "clang -m" + std::to_string(bits) + " -S " + cflags +
                                    " -fno-addrsig -fno-asynchronous-unwind-tables -o " + base +
                                    ".s " + base + ".c");
  if (r.status != 0) {
    *log = "compiler: " + r.err;
    return false;
  }
  r = run_shell(dir, "timeout 120 '" + drob + "' --" + std::to_string(bits) + " -o " + base +
                         ".o " + base + ".s");
  if (r.status != 0) {
    *log = "drob: " + r.err;
    return false;
  }
  return true;
}

run_result run_program(const ScratchDir &dir, const std::string &program, int bits) {
  run_result r = run_shell(dir, "./" + program);
  // 126: the host cannot execute 32-bit programs.
  if (bits == 32 && r.status == 126) r = run_shell(dir, "qemu-i386 -L / ./" + program);
  return r;
}

struct Case {
  const char *name;
  const char *source;
  const char *cflags;
  int bits;
  const char *output;
};

TEST(X86LinkAndRun, Programs) {
  const Case cases[] = {
      {"TLS, 64-bit -O0", tls_program, "-O0", 64, "6 9 60\n"},
      {"TLS, 64-bit PIC (general and local dynamic)", tls_program, "-O2 -fPIC", 64, "6 9 60\n"},
      {"TLS, 64-bit PIE", tls_program, "-Os -fPIE", 64, "6 9 60\n"},
      {"TLS, 32-bit", tls_program, "-O2", 32, "6 9 60\n"},
      {"TLS, 32-bit PIC", tls_program, "-O2 -fPIC", 32, "6 9 60\n"},
      {"switch table and long double, 64-bit", switch_program, "-O2", 64, "zero 342 4.50\n"},
      {"switch table and long double, 64-bit PIC", switch_program, "-O2 -fPIC", 64,
       "zero 342 4.50\n"},
      {"switch table and long double, 32-bit PIC", switch_program, "-O2 -fPIC", 32,
       "zero 342 4.50\n"},
      {"switch table, 32-bit -O0", switch_program, "-O0 -fno-pic", 32, "zero 342 4.50\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string log;
    ASSERT_TRUE(assemble_c(dir, "prog", c.source, c.cflags, c.bits, &log)) << log;
    const std::string cflags = c.cflags;
    std::string pie = cflags.find("-fPIE") != std::string::npos     ? " -pie"
                      : cflags.find("-fno-pic") != std::string::npos ? " -no-pie"
                                                                     : "";
    run_result link = run_shell(dir, "clang -m" + std::to_string(c.bits) + pie +
                                         " -fuse-ld=lld prog.o -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    run_result r = run_program(dir, "prog", c.bits);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.output);
  }
}

// Unwinding reads the call-frame information, whose initial instructions
// and register numbers come from the back end.
TEST(X86LinkAndRun, CxxExceptions) {
  ScratchDir dir;
  dir.write("ex.cc", exceptions);
  run_result r = run_shell(dir, "clang++ -S -O2 -fno-addrsig -o ex.s ex.cc");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, "timeout 120 '" + drob + "' --64 -o ex.o ex.s");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, "clang++ -fuse-ld=lld ex.o -o ex");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, "./ex");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "203\n");
}

// Two objects that define one function in a COMDAT group link once.
TEST(X86LinkAndRun, ComdatGroupsLinkOnce) {
  for (int bits : {64, 32}) {
    SCOPED_TRACE(bits);
    ScratchDir dir;
    for (const char *which : {"a", "b"}) {
      dir.write(std::string(which) + ".s",
                std::string(".section .text.f,\"axG\",@progbits,f,comdat\n"
                            ".globl f\n.type f, @function\nf: movl $42, %eax\nret\n"
                            ".text\n.globl call_") +
                    which + "\ncall_" + which + ": jmp f\n");
      run_result r = run_shell(dir, "timeout 60 '" + drob + "' --" + std::to_string(bits) +
                                        " -o " + which + ".o " + which + ".s");
      ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string log;
    ASSERT_TRUE(assemble_c(dir, "main",
                           "#include <stdio.h>\nint call_a(void), call_b(void);\n"
                           "int main(void) { printf(\"%d %d\\n\", call_a(), call_b()); return 0; }\n",
                           "-O2", bits, &log))
        << log;
    run_result link = run_shell(dir, "clang -m" + std::to_string(bits) +
                                         " -fuse-ld=lld main.o a.o b.o -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    run_result r = run_program(dir, "prog", bits);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "42 42\n");
  }
}

// A GOT load of a label of its own section goes through the slot that the
// linker makes for the label: the program jumps to the label and exits
// with its status, position-dependent and independent.
TEST(X86LinkAndRun, GotLoadsOfCodeOfTheSameSection) {
  const std::string exit7 = "func:\tmovl $7, %edi\n\tmovl $60, %eax\n\tsyscall\n";
  struct Case {
    const char *name;
    const char *options;
    std::string source;
  };
  const Case cases[] = {
      {"load, no relaxable relocations", "-mrelax-relocations=no",
       exit7 + "\t.globl _start\n_start:\tmovq func@GOTPCREL(%rip), %rax\n\tjmp *%rax\n"},
      {"address of the slot", "",
       exit7 + "\t.globl _start\n_start:\tleaq func@GOTPCREL(%rip), %rax\n"
               "\tmovq (%rax), %rax\n\tjmp *%rax\n"},
  };
  for (const Case &c : cases) {
    for (const char *link : {"-static", "-pie"}) {
      SCOPED_TRACE(std::string(c.name) + " " + link);
      ScratchDir dir;
      dir.write("got.s", "\t.text\n" + c.source);
      run_result r = run_shell(dir, "timeout 60 '" + drob + "' --64 " + c.options +
                                        " -o got.o got.s");
      ASSERT_EQ(r.status, 0) << r.err;
      r = run_shell(dir, std::string("clang -fuse-ld=lld -nostdlib ") + link + " got.o -o prog");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(run_shell(dir, "./prog").status, 7);
    }
  }
}

// A common symbol's alignment is a byte count: an array of 32 bytes and
// more keeps gcc's 32 in 32-bit code, and a page-aligned buffer lands on a
// page.
TEST(X86LinkAndRun, CommonAlignmentIsAByteCount) {
  const char program[] = R"(#include <stdint.h>
#include <stdio.h>
int arr[100];
char pagebuf[8192] __attribute__((aligned(4096)));
int main(void) {
  arr[5] = 1;
  pagebuf[1] = 2;
  printf("%d %d %d %d\n", arr[5], pagebuf[1], (int)((uintptr_t)arr & 31),
         (int)((uintptr_t)pagebuf & 4095));
  return 0;
}
)";
  for (const char *compiler : {"gcc", "clang"}) {
    for (int bits : {32, 64}) {
      const std::string m = "-m" + std::to_string(bits);
      SCOPED_TRACE(std::string(compiler) + " " + m);
      ScratchDir dir;
      dir.write("prog.c", program);
      run_result r = run_shell(dir, std::string(compiler) + " " + m + " -O2 -fcommon -S prog.c" +
                                        (compiler[0] == 'c' ? " -fno-addrsig" : ""));
      ASSERT_EQ(r.status, 0) << r.err;
      r = run_shell(dir, "timeout 60 '" + drob + "' --" + std::to_string(bits) +
                             " -o prog.o prog.s");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const std::optional<elf_test::File> obj = elf_test::read(read_file(dir.file("prog.o")));
      ASSERT_TRUE(obj);
      const elf_test::Symbol *arr = obj->symbol("arr"), *pagebuf = obj->symbol("pagebuf");
      ASSERT_NE(arr, nullptr);
      ASSERT_NE(pagebuf, nullptr);
      EXPECT_EQ(arr->shndx, 0xfff2);  // SHN_COMMON
      // The compiler's byte alignment, as its .comm line gives it.
      const std::string text = read_file(dir.file("prog.s"));
      const size_t at = text.find("arr,400,");
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_EQ(arr->value, std::stoul(text.substr(at + 8)));
      if (std::string(compiler) == "gcc" && bits == 32) EXPECT_EQ(arr->value, 32u);
      EXPECT_EQ(pagebuf->value, 4096u);
      run_result link = run_shell(dir, "clang " + m + " -fuse-ld=lld prog.o -o prog");
      ASSERT_EQ(link.status, 0) << link.err;
      r = run_program(dir, "prog", bits);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "1 2 0 0\n");
    }
  }
}

TEST(X86LinkAndRun, SharedLibraryWithEachTlsModel) {
  for (int bits : {64, 32}) {
    for (const char *model : {"global-dynamic", "local-dynamic", "initial-exec"}) {
      SCOPED_TRACE(std::to_string(bits) + " " + model);
      ScratchDir dir;
      std::string log;
      ASSERT_TRUE(assemble_c(dir, "lib", library, std::string("-O2 -fPIC -ftls-model=") + model,
                             bits, &log))
          << log;
      ASSERT_TRUE(assemble_c(dir, "main", caller, "-O2", bits, &log)) << log;
      const std::string m = "-m" + std::to_string(bits);
      run_result link = run_shell(dir, "clang " + m + " -shared -fuse-ld=lld lib.o -o libx.so");
      ASSERT_EQ(link.status, 0) << link.err;
      link = run_shell(dir, "clang " + m + " -fuse-ld=lld main.o -L. -lx -Wl,-rpath,'" +
                                dir.path() + "' -o main");
      ASSERT_EQ(link.status, 0) << link.err;
      run_result r = run_program(dir, "main", bits);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "lib 56 59 42\n");
    }
  }
}

}  // namespace
