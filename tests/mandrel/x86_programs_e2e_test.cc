// x86 programs whose link mandrel once got wrong while exiting 0: weak
// references to shared libraries, the address of an indirect function,
// absolute symbols read through the GOT, local-exec TLS against a library's
// variable, references into merged strings, and the reduced debugging data
// of --strip-debug-non-line.  The programs run and print; the tests' ELF
// reader tells the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/x86_test_util.h"

namespace {

enum { STB_GLOBAL = 1, STB_WEAK = 2 };

std::string driver(const std::string &args, const char *flags = "") {
  return std::string("timeout 120 clang ") + flags + " --ld-path=" + quote(mandrel_path()) + " " +
         args;
}

int binding_of(const std::vector<test_elf::Sym> &table, const std::string &name) {
  for (const test_elf::Sym &s : table)
    if (s.name == name) return s.bind();
  return -1;
}

// The library has bar, the one swapped in for it does not: the program's
// weak reference must stay weak in .dynsym for the loader to leave it null.
const char *const with_bar = R"(
int bar(void) { return 42; }
int baz(void) { return 7; }
__attribute__((weak)) int quux(void) { return 3; }
)";
const char *const without_bar = R"(
int baz(void) { return 8; }
__attribute__((weak)) int quux(void) { return 4; }
)";
const char *const weak_user = R"(
#include <stdio.h>
extern int bar(void) __attribute__((weak));
int baz(void);
int quux(void);
int main(void) {
  if (bar) printf("bar %d\n", bar()); else puts("no bar");
  printf("%d %d\n", baz(), quux());
  return 0;
}
)";
// Another object's strong reference to bar: the output's reference is
// then strong, whichever object comes first.
const char *const strong_user = "int bar(void);\nint call_bar(void) { return bar(); }\n";

TEST(X86Programs, WeakReferencesToALibraryStayWeakWhenTheLibraryLosesTheSymbol) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("with", with_bar, "-fPIC"));
  ASSERT_TRUE(d.compile("without", without_bar, "-fPIC"));
  ASSERT_TRUE(d.compile("user", weak_user, "-fPIC"));
  ASSERT_TRUE(d.compile("strong", strong_user, "-fPIC"));
  ASSERT_EQ(run_shell(d.dir(), "mkdir -p lib alt && clang -shared -fuse-ld=lld "
                               "-Wl,-soname,libw.so with.o -o lib/libw.so && clang -shared "
                               "-fuse-ld=lld -Wl,-soname,libw.so without.o -o alt/libw.so")
                .status,
            0);
  struct Case {
    const char *name, *link;
    const char *output;
  } cases[] = {
      {"pie", "-pie user.o -Llib -lw -o prog", "bar 42\n7 3\n"},
      {"no-pie", "-no-pie -fno-pic user.o -Llib -lw -o prog", "bar 42\n7 3\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result link = run_shell(d.dir(), driver(c.link));
    ASSERT_EQ(link.status, 0) << link.err;
    run_result run = run_shell(d.dir(), "LD_LIBRARY_PATH=lib timeout 20 ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.output);
    run = run_shell(d.dir(), "LD_LIBRARY_PATH=alt timeout 20 ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "no bar\n8 4\n");
    const test_elf::Elf elf(d.file("prog"));
    ASSERT_TRUE(elf.ok());
    for (const std::vector<test_elf::Sym> &table : {elf.dynamic_symbols(), elf.symbols()}) {
      EXPECT_EQ(binding_of(table, "bar"), STB_WEAK);
      EXPECT_EQ(binding_of(table, "baz"), STB_GLOBAL);
      // The library's definition is weak, the program's reference strong.
      EXPECT_EQ(binding_of(table, "quux"), STB_GLOBAL);
      EXPECT_EQ(binding_of(table, "puts"), STB_GLOBAL);
    }
    // The PIE's start-up files refer weakly to the C library's
    // __cxa_finalize.
    if (std::string(c.name) == "pie")
      EXPECT_EQ(binding_of(elf.dynamic_symbols(), "__cxa_finalize"), STB_WEAK);
  }

  // One strong reference among weak ones makes the output's strong, in
  // either order of the objects; a shared library keeps a weak one weak.
  for (const char *objects : {"user.o strong.o", "strong.o user.o"}) {
    SCOPED_TRACE(objects);
    ASSERT_EQ(run_shell(d.dir(), driver(std::string(objects) + " -Llib -lw -o both")).status, 0);
    EXPECT_EQ(binding_of(test_elf::Elf(d.file("both")).dynamic_symbols(), "bar"), STB_GLOBAL);
  }
  const run_result shared =
      run_shell(d.dir(), driver("-shared user.o -Llib -lw -o libuser.so"));
  ASSERT_EQ(shared.status, 0) << shared.err;
  const test_elf::Elf lib(d.file("libuser.so"));
  EXPECT_EQ(binding_of(lib.dynamic_symbols(), "bar"), STB_WEAK);
  EXPECT_EQ(binding_of(lib.dynamic_symbols(), "__cxa_finalize"), STB_WEAK);
  EXPECT_EQ(binding_of(lib.dynamic_symbols(), "baz"), STB_GLOBAL);
}

// An indirect function's address taken every way: a pointer in data, a
// PC-relative address in code, a load from the GOT (the -fPIC object), from
// the object that defines it and from another, for a default and a hidden
// symbol.  All are the one canonical address.
const char *const ifunc_definer = R"(
static int impl(void) { return 42; }
static int (*resolve(void))(void) { return impl; }
int foo(void) __attribute__((ifunc("resolve")));
__attribute__((visibility("hidden"))) int hfoo(void) __attribute__((ifunc("resolve")));
int (*a_data)(void) = foo;
int (*a_hdata)(void) = hfoo;
int (*a_code(void))(void) { return foo; }
int (*a_hcode(void))(void) { return hfoo; }
)";
const char *const ifunc_checker = R"(
int foo(void);
__attribute__((visibility("hidden"))) int hfoo(void);
extern int (*a_data)(void), (*a_hdata)(void);
int (*a_code(void))(void);
int (*a_hcode(void))(void);
static int (*c_data)(void) = foo;
static int (*c_hdata)(void) = hfoo;
int check(void) {
  int (*volatile g)(void) = foo;
  int (*volatile h)(void) = hfoo;
  return (a_data == g) + 2 * (a_code() == g) + 4 * (c_data == g) + 8 * (a_hdata == h) +
         16 * (a_hcode() == h) + 32 * (c_hdata == h) + 64 * (g() == 42 && h() == 42);
}
)";
const char *const ifunc_main = R"(
#include <stdio.h>
int check(void);
int foo(void);
extern int (*a_data)(void);
int main(void) {
  int (*volatile g)(void) = foo;
  printf("%d %d\n", check(), a_data == g);
  return 0;
}
)";

TEST(X86Programs, AnIndirectFunctionHasOneAddressInEveryLinkMode) {
  struct Mode {
    const char *name, *cflags, *checker_cflags, *link;
    bool library;
  } modes[] = {
      {"static", "-fno-pic", "-fno-pic", "-static", false},
      {"no-pie", "-fno-pic", "-fPIC", "-no-pie", false},
      {"pie", "-fPIE", "-fPIC", "-pie", false},
      {"pie from -fPIC objects", "-fPIC", "-fPIE", "-pie", false},
      {"shared", "-fPIC", "-fPIC", "-pie", true},
  };
  for (const char *arch : {"", "-m32"}) {
    // The i386 programs are dynamic too: they run only where the kernel
    // runs them.
    if (*arch && !native_i386()) continue;
    for (const Mode &m : modes) {
      SCOPED_TRACE(std::string(m.name) + " " + arch);
      Mandrel_dir d;
      const std::string a = std::string(arch) + " ";
      ASSERT_TRUE(d.compile("definer", ifunc_definer, a + m.cflags));
      ASSERT_TRUE(d.compile("checker", ifunc_checker, a + m.checker_cflags));
      ASSERT_TRUE(d.compile("main", ifunc_main, a + m.cflags));
      const std::string link =
          m.library ? driver("-shared definer.o checker.o -o libifn.so", arch) + " && " +
                          driver(std::string(m.link) + " main.o -L. -lifn -o prog", arch)
                    : driver(std::string(m.link) + " definer.o checker.o main.o -o prog", arch);
      const run_result r = run_shell(d.dir(), link);
      ASSERT_EQ(r.status, 0) << r.err;
      const run_result run = run_shell(d.dir(), "LD_LIBRARY_PATH=. timeout 20 ./prog");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "127 1\n");
    }
  }
}

// Absolute symbols read through the GOT: one from --defsym, one an object
// defines with .set.  Their value is the same wherever the output is
// loaded.
// A --defsym of another symbol (plus a constant) is no absolute value: it
// follows the symbol's section wherever the output is loaded, read through
// the GOT or stored in data as a pointer.
const char *const absolute_user = R"(
#include <stdio.h>
extern char sym[], abs_sym[], alias[], alias4[];
__asm__(".globl abs_sym\n.set abs_sym, 0x5678");
int target(void) { return 1; }
char *data_alias = alias, *data_alias4 = alias4, *data_sym = sym;
unsigned long read_sym(void) { return (unsigned long)sym; }
unsigned long read_abs(void) { return (unsigned long)abs_sym; }
int aliases_follow(void) {
  return (void *)alias == (void *)target && alias4 == (char *)target + 4 &&
         (void *)data_alias == (void *)target && data_alias4 == (char *)target + 4 &&
         (unsigned long)data_sym == 0x1234;
}
)";
const char *const absolute_main = R"(
#include <stdio.h>
unsigned long read_sym(void), read_abs(void);
int aliases_follow(void);
int main(void) { printf("%lx %lx %d\n", read_sym(), read_abs(), aliases_follow()); return 0; }
)";

TEST(X86Programs, AbsoluteSymbolsReadThroughTheGotKeepTheirValue) {
  struct Mode {
    const char *name, *cflags, *link;
    bool library;
  } modes[] = {
      {"pie from -fPIC", "-fPIC", "-pie", false},
      {"pie from -fPIE", "-fPIE", "-pie", false},
      {"no-pie from -fPIC", "-fPIC", "-no-pie", false},
      {"shared", "-fPIC", "-pie", true},
  };
  for (const char *arch : {"", "-m32"}) {
    if (*arch && !native_i386()) continue;
    for (const Mode &m : modes) {
      SCOPED_TRACE(std::string(m.name) + " " + arch);
      Mandrel_dir d;
      const std::string flags = std::string(arch) + " " + m.cflags;
      ASSERT_TRUE(d.compile("user", absolute_user, flags));
      ASSERT_TRUE(d.compile("main", absolute_main, flags));
      const std::string defsym =
          " -Wl,--defsym=sym=0x1234,--defsym=alias=target,--defsym=alias4=target+4";
      const std::string link =
          m.library ? driver("-shared user.o -o libabs.so" + defsym, arch) + " && " +
                          driver(std::string(m.link) + " main.o -L. -labs -o prog", arch)
                    : driver(std::string(m.link) + " user.o main.o -o prog" + defsym, arch);
      const run_result r = run_shell(d.dir(), link);
      ASSERT_EQ(r.status, 0) << r.err;
      const run_result run = run_shell(d.dir(), "LD_LIBRARY_PATH=. timeout 20 ./prog");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "1234 5678 1\n");
    }
  }
}

// A hidden absolute symbol reached PC-relatively (x86-64's lea) or from the
// GOT's address (i386's GOTOFF): code that moves with the load address
// cannot reach a fixed address that way, so position-independent output
// refuses it, naming the relocation and the symbol; a position-dependent
// program reads the values.  An alias of a function stays reachable.
TEST(X86Programs, RelativeReferencesToAbsoluteSymbolsArePositionDependent) {
  const char *const user = R"(
#include <stdio.h>
#define H __attribute__((visibility("hidden")))
extern char hsym[] H, habs[] H, hset[] H, halias[] H;
__asm__(".globl hset\n.hidden hset\n.set hset, 0x9abc");
int target(void) { return 1; }
int main(void) {
  printf("%lx %lx %lx %d\n", (unsigned long)hsym, (unsigned long)habs, (unsigned long)hset,
         (void *)halias == (void *)target);
  return 0;
}
)";
  struct Arch {
    const char *flag, *reloc;
  } arches[] = {{"", "R_X86_64_PC32"}, {"-m32", "R_386_GOTOFF"}};
  for (const Arch &a : arches) {
    if (*a.flag && !native_i386()) continue;
    struct Mode {
      const char *name, *cflags, *link;
    } modes[] = {{"pie", "-fPIE", "-pie"}, {"shared", "-fPIC", "-shared"},
                 {"no-pie", "-fno-pic", "-no-pie"}};
    for (const Mode &m : modes) {
      SCOPED_TRACE(std::string(a.flag) + " " + m.name);
      Mandrel_dir d;
      const std::string flags = std::string(a.flag) + " -O1 " + m.cflags;
      ASSERT_TRUE(d.compile("user", user, flags));
      ASSERT_TRUE(d.compile("abs", "__asm__(\".globl habs\\n.set habs, 0x5678\");\n", flags));
      const run_result link =
          run_shell(d.dir(), driver(std::string(m.link) + " user.o abs.o -o prog "
                                    "-Wl,--defsym=hsym=0x1234,--defsym=halias=target",
                                    a.flag));
      if (std::string(m.name) == "no-pie") {
        ASSERT_EQ(link.status, 0) << link.err;
        const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
        EXPECT_EQ(run.out, "1234 5678 9abc 1\n") << run.err;
        continue;
      }
      EXPECT_EQ(link.status, 1);
      for (const char *sym : {"hsym", "habs"})
        EXPECT_NE(link.err.find(std::string("relocation ") + a.reloc + " against absolute symbol '" +
                                sym + "' cannot be used in position-independent output"),
                  std::string::npos)
            << sym << "\n" << link.err;
      EXPECT_EQ(link.err.find("halias"), std::string::npos) << link.err;
      EXPECT_EQ(link.err.find("internal error"), std::string::npos) << link.err;
    }
  }
}

// A library's thread-local variable read with local-exec code: refused,
// naming the relocation and the variable; the same read with initial-exec
// code links and reads the right variable.
TEST(X86Programs, LocalExecAccessToALibrarysThreadLocalIsRefused) {
  struct Arch {
    const char *flag, *reloc;
  } arches[] = {{"", "R_X86_64_TPOFF32"}, {"-m32", "R_386_TLS_LE"}};
  for (const Arch &a : arches) {
    if (*a.flag && !native_i386()) continue;
    for (const char *model : {"local-exec", "initial-exec"}) {
      SCOPED_TRACE(std::string(a.flag) + " " + model);
      Mandrel_dir d;
      ASSERT_TRUE(d.compile("lib", "__thread int first = 1;\n__thread int tvar = 42;\n",
                            std::string(a.flag) + " -fPIC"));
      ASSERT_TRUE(d.compile("main",
                            std::string("#include <stdio.h>\nextern __thread int tvar "
                                        "__attribute__((tls_model(\"") +
                                model + "\")));\nint main(void) { printf(\"%d\\n\", tvar); "
                                        "return 0; }\n",
                            std::string(a.flag) + " -fPIE"));
      ASSERT_EQ(run_shell(d.dir(), driver("-shared lib.o -o libt.so", a.flag)).status, 0);
      const run_result link = run_shell(d.dir(), driver("main.o -L. -lt -o prog", a.flag));
      if (std::string(model) == "local-exec") {
        EXPECT_EQ(link.status, 1);
        EXPECT_NE(link.err.find("main.o: relocation " + std::string(a.reloc) +
                                " against 'tvar', a thread-local variable of a shared library, "
                                "cannot be used in an executable; recompile with -fPIC"),
                  std::string::npos)
            << link.err;
        continue;
      }
      ASSERT_EQ(link.status, 0) << link.err;
      const run_result run = run_shell(d.dir(), "LD_LIBRARY_PATH=. timeout 20 ./prog");
      EXPECT_EQ(run.out, "42\n") << run.err;
    }
  }
}

// References through the section symbol of a merged string section, as
// other compilers emit them: in code, the PC-relative addend is the
// string's offset less 4 (x86-64's RIP-relative lea; on i386 a field the
// code adds to its own end, as an instruction's displacement is); in data
// (`.long str - .`) it is the offset itself.  Another object's strings
// come first, so every string moves.
const char *const merged_strings_data = R"(
	.section .rodata.str1.1,"aMS",@progbits,1
	.asciz "x"
	.asciz "ab"
	.asciz "hello"
	.data
	.globl d0, d1, d2
d0:	.long .rodata.str1.1 - .
d1:	.long .rodata.str1.1+2 - .
d2:	.long .rodata.str1.1+5 - .
)";
const char *const merged_strings_code_64 = R"(
	.text
	.globl s0, s1, s2, s3
s0:	leaq .rodata.str1.1(%rip), %rax
	ret
s1:	leaq .rodata.str1.1+2(%rip), %rax
	ret
s2:	leaq .rodata.str1.1+5(%rip), %rax
	ret
s3:	leaq .rodata.str1.1+3(%rip), %rax
	ret
)";
const char *const merged_strings_code_32 = R"(
	.macro ref name, off
	.globl \name
\name:	call 1f
1:	popl %eax
	movl 2f - 1b(%eax), %ecx
	leal 2f + 4 - 1b(%eax,%ecx), %eax
	ret
2:	.long .rodata.str1.1 + \off - 4 - .
	.endm
	.text
	ref s0, 0
	ref s1, 2
	ref s2, 5
	ref s3, 3
)";
const char *const merged_strings_main = R"(
#include <stdio.h>
const char *s0(void), *s1(void), *s2(void), *s3(void);
extern int d0, d1, d2;
const char *t0(void) { return "zzzzzzz"; }
const char *t1(void) { return "ab"; }
#define D(d) ((const char *)&d + d)
int main(void) {
  printf("%s %s %s %s %s %s %s %s %s\n", s0(), s1(), s2(), s3(), D(d0), D(d1), D(d2), t0(),
         t1());
  return 0;
}
)";

TEST(X86Programs, PcRelativeReferencesIntoMergedStringsFindTheirStrings) {
  struct Arch {
    const char *flag, *drob_flag, *code;
  } arches[] = {{"", "--64", merged_strings_code_64}, {"-m32", "--32", merged_strings_code_32}};
  const std::string drob = quote(std::string(MORVANE_BINARY_DIR) + "/bin/drob");
  const char *const expected = "x ab hello b x ab hello zzzzzzz ab\n";
  for (const Arch &a : arches) {
    if (*a.flag && !native_i386()) continue;
    SCOPED_TRACE(*a.flag ? a.flag : "x86-64");
    Mandrel_dir d;
    d.dir().write("strs.s", std::string(merged_strings_data) + a.code);
    ASSERT_EQ(run_shell(d.dir(), drob + " " + a.drob_flag + " -o strs.o strs.s").status, 0);
    ASSERT_TRUE(d.compile("main", merged_strings_main, std::string(a.flag) + " -O1"));
    for (const char *link : {"-pie main.o strs.o -o prog", "-static main.o strs.o -o prog"}) {
      SCOPED_TRACE(link);
      const run_result r = run_shell(d.dir(), driver(link, a.flag));
      ASSERT_EQ(r.status, 0) << r.err;
      const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
      EXPECT_EQ(run.out, expected) << run.err;
    }
    // The same references kept by a relocatable link.
    const run_result r =
        run_shell(d.dir(), quote(mandrel_path()) + (*a.flag ? " -m elf_i386" : "") +
                               " -r strs.o -o strs-r.o && " + driver("main.o strs-r.o -o prog-r", a.flag));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_shell(d.dir(), "timeout 20 ./prog-r").out, expected);
  }
}

// An x86-64 instruction whose immediate follows its RIP-relative
// displacement ends that many bytes after the field, which its addend
// counts in: each compares "ab" (offset 2 of its section) as its bytes.
const char *const merged_strings_immediates = R"s(
	.section .rodata.str1.1,"aMS",@progbits,1
	.asciz "x"
	.asciz "ab"
	.asciz "hello"
	.text
	.macro check name, insn
	.globl \name
\name:	\insn
	sete %al
	movzbl %al, %eax
	ret
	.endm
	check byte, "cmpb $0x61, .rodata.str1.1+2(%rip)"
	check word, "cmpw $0x6261, .rodata.str1.1+2(%rip)"
	check long, "cmpl $0x68006261, .rodata.str1.1+2(%rip)"
	check test, "testb $0x01, .rodata.str1.1+2(%rip)"
	.globl inserted
inserted:
	vpinsrd $0, .rodata.str1.1+2(%rip), %xmm0, %xmm0
	vmovd %xmm0, %eax
	ret
)s";
const char *const merged_strings_immediates_main = R"(
#include <stdio.h>
int byte(void), word(void), long_(void) __asm__("long"), test(void), inserted(void);
// Strings of this object come first, the first of them the one before "ab"
// in the other: that one's pieces move apart.
const char *one(void) { return "x"; }
const char *other(void) { return "zzzzzzz"; }
int main(void) {
  printf("%d %d %d %d %x %s %s\n", byte(), word(), long_(), test(), inserted(), one(), other());
  return 0;
}
)";

TEST(X86Programs, RipRelativeReferencesWithAnImmediateFindTheirStrings) {
  Mandrel_dir d;
  d.dir().write("imm.s", merged_strings_immediates);
  ASSERT_EQ(run_shell(d.dir(), "clang -c imm.s -o imm.o").status, 0);
  ASSERT_TRUE(d.compile("main", merged_strings_immediates_main, "-O1"));
  for (const char *link : {"-pie main.o imm.o -o prog", "-static main.o imm.o -o prog"}) {
    SCOPED_TRACE(link);
    const run_result r = run_shell(d.dir(), driver(link));
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.out, "1 1 1 0 68006261 x zzzzzzz\n") << run.err;
  }
}

// A shared library's initial-exec read of its own hidden thread-local
// variable: the GOT entry's relocation names no symbol (the variable has
// none in .dynsym) and carries the variable's offset.
TEST(X86Programs, InitialExecReadsOfAHiddenThreadLocalInASharedLibrary) {
  const char *const reader = R"(
extern __thread int hv __attribute__((visibility("hidden"), tls_model("initial-exec")));
int read_hv(void) { return hv; }
int *addr_hv(void) { return &hv; }
)";
  const char *const definer =
      "__thread int other = 9;\n"
      "__attribute__((visibility(\"hidden\"))) __thread int hv = 5;\n";
  const char *const user = R"(
#include <stdio.h>
int read_hv(void);
int *addr_hv(void);
__thread int mine = 3;
int main(void) { *addr_hv() += mine; printf("%d %d\n", read_hv(), mine); return 0; }
)";
  for (const char *arch : {"", "-m32"}) {
    if (*arch && !native_i386()) continue;
    SCOPED_TRACE(*arch ? arch : "x86-64");
    Mandrel_dir d;
    const std::string pic = std::string(arch) + " -fPIC";
    ASSERT_TRUE(d.compile("reader", reader, pic));
    ASSERT_TRUE(d.compile("definer", definer, pic));
    ASSERT_TRUE(d.compile("user", user, arch));
    const run_result link =
        run_shell(d.dir(), driver("-shared reader.o definer.o -o libhv.so", arch) + " && " +
                               driver("user.o -L. -lhv -o prog", arch));
    ASSERT_EQ(link.status, 0) << link.err;
    const run_result run = run_shell(d.dir(), "LD_LIBRARY_PATH=. timeout 20 ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "8 3\n");
    if (*arch) continue;
    const test_elf::Elf lib(d.file("libhv.so"));
    ASSERT_TRUE(lib.ok());
    int tpoff = 0;
    for (const test_elf::Rela &r : lib.relas(".rela.dyn"))
      if (r.type == 18) {  // R_X86_64_TPOFF64
        ++tpoff;
        EXPECT_EQ(r.sym, 0u);
        EXPECT_EQ(r.addend, 4);  // hv follows other in the TLS block
      }
    EXPECT_EQ(tpoff, 1);
  }
}

// i386's positive form, whose entry the code subtracts from the thread
// pointer (R_386_TLS_IE_32, written by hand), for a hidden variable and a
// local one, among other thread-local data of the library.
TEST(X86Programs, PositiveInitialExecReadsOfAHiddenThreadLocalInASharedLibrary) {
  if (!native_i386()) GTEST_SKIP() << "i386 programs do not run here";
  const char *const reader = R"(
	.macro reader var
	.globl read_\var
read_\var:
	call 1f
1:	popl %ecx
	addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx
	movl %gs:0, %eax
	subl \var@gottpoff(%ecx), %eax
	movl (%eax), %eax
	ret
	.endm
	.text
	reader hv
	reader sv
	.section .tdata,"awT",@progbits
	.align 4
	.globl other, hv
	.hidden hv
other:	.long 9
hv:	.long 5
sv:	.long 6
	.section .tbss,"awT",@nobits
	.zero 8
)";
  const char *const user = R"(
#include <stdio.h>
int read_hv(void), read_sv(void);
__thread int mine = 3;
int main(void) { printf("%d %d %d\n", read_hv(), read_sv(), mine); return 0; }
)";
  Mandrel_dir d;
  d.dir().write("reader.s", reader);
  const std::string drob = quote(std::string(MORVANE_BINARY_DIR) + "/bin/drob");
  ASSERT_EQ(run_shell(d.dir(), drob + " --32 -o reader.o reader.s").status, 0);
  ASSERT_TRUE(d.compile("user", user, "-m32"));
  const run_result link = run_shell(d.dir(), driver("-shared reader.o -o libhv.so", "-m32") +
                                                 " && " + driver("user.o -L. -lhv -o prog", "-m32"));
  ASSERT_EQ(link.status, 0) << link.err;
  const run_result run = run_shell(d.dir(), "LD_LIBRARY_PATH=. timeout 20 ./prog");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "5 6 3\n");
}

// An .eh_frame section written by hand, with named local labels at its
// start, between its entries and at its very end: its entries go into the
// output's combined frame data, and its labels into no symbol table.
TEST(X86Programs, LabelsOfAnAbsorbedEhFrameSectionGetNoSymbols) {
  const char *const source = R"(
	.text
	.globl f
	.type f,@function
f:	movl $7, %eax
	ret
	.size f, .-f
	.section .eh_frame,"a",@unwind
eh_start:
	.long 0x14
	.long 0
	.byte 1
	.asciz "zR"
	.byte 1, 0x78, 16, 1, 0x1b
	.byte 0x0c, 0x07, 0x08, 0x90, 0x01
	.byte 0, 0
fde:
	.long 0x14
	.long fde + 4 - eh_start
	.long f - .
	.long 6
	.byte 0, 0, 0, 0
	.long 0
eh_end:
)";
  Mandrel_dir d;
  d.dir().write("eh.s", source);
  const std::string drob = quote(std::string(MORVANE_BINARY_DIR) + "/bin/drob");
  ASSERT_EQ(run_shell(d.dir(), drob + " --64 -o eh.o eh.s").status, 0);
  ASSERT_TRUE(d.compile("main", "#include <stdio.h>\nint f(void);\n"
                                "int main(void) { printf(\"%d\\n\", f()); return 0; }\n"));
  const run_result link = run_shell(d.dir(), driver("main.o eh.o -o prog"));
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(run_shell(d.dir(), "timeout 20 ./prog").out, "7\n");
  const test_elf::Elf elf(d.file("prog"));
  ASSERT_TRUE(elf.ok());
  for (const char *name : {"eh_start", "fde", "eh_end"}) EXPECT_FALSE(elf.symbol(name)) << name;
  EXPECT_TRUE(elf.symbol("f"));
}

TEST(X86Programs, BinaryOutputRefusesASharedLibrary) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("lib", "int g(void) { return 1; }\n", "-fPIC"));
  ASSERT_TRUE(d.compile("main", "int g(void);\nint _start(void) { return g(); }\n"));
  ASSERT_EQ(run_shell(d.dir(), driver("-shared lib.o -o libg.so")).status, 0);
  const run_result r = d.mandrel("--oformat binary main.o libg.so -o out.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fatal error: cannot use non-ELF output format with dynamic object "
                       "libg.so"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(d.file("out.bin")));
}

// A reader of the top entries of .debug_info, versions 2 to 5, with the
// forms compilers put there: every offset a unit holds (into the string,
// line, address, range, location-list and macro sections, directly or
// through a base and an index) must lie inside a section of the output.
struct Dwarf_check {
  const test_elf::Elf &elf;
  std::vector<std::string> problems;
  int units = 0, reduced = 0;

  std::string bytes(const char *name) const {
    const test_elf::Section *s = elf.section(name);
    return s == nullptr ? std::string() : elf.contents(*s);
  }
  uint64_t size_of(const char *name) const {
    const test_elf::Section *s = elf.section(name);
    return s == nullptr ? 0 : s->size;
  }
  static uint64_t uleb(const std::string &b, size_t *p) {
    uint64_t v = 0;
    for (int shift = 0; *p < b.size(); shift += 7) {
      const unsigned char c = static_cast<unsigned char>(b[(*p)++]);
      v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if (!(c & 0x80)) break;
    }
    return v;
  }
  static uint64_t word(const std::string &b, size_t *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n && *p + i < b.size(); ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(b[*p + i])) << (8 * i);
    *p += n;
    return v;
  }
  void in(const char *section, uint64_t offset, const std::string &what) {
    if (elf.section(section) == nullptr)
      problems.push_back(what + " names " + section + ", which the output does not have");
    else if (offset >= size_of(section))
      problems.push_back(what + " is past the end of " + section);
  }

  void run() {
    const std::string info = bytes(".debug_info"), abbrev = bytes(".debug_abbrev");
    for (size_t p = 0; p + 4 <= info.size();) {
      ++units;
      const size_t start = p;
      uint64_t length = word(info, &p, 4);
      int offset_size = 4;
      if (length == 0xffffffff) {
        length = word(info, &p, 8);
        offset_size = 8;
      }
      const size_t end = p + length;
      const unsigned version = static_cast<unsigned>(word(info, &p, 2));
      uint64_t abbrev_offset, address_size, unit_type = 1;
      if (version == 5) {
        unit_type = word(info, &p, 1);
        address_size = word(info, &p, 1);
        abbrev_offset = word(info, &p, offset_size);
      } else {
        abbrev_offset = word(info, &p, offset_size);
        address_size = word(info, &p, 1);
      }
      const std::string unit = "unit at 0x" + std::to_string(start);
      if (unit_type != 1 || abbrev_offset >= abbrev.size()) {
        problems.push_back(unit + ": unexpected header");
        p = end;
        continue;
      }
      const uint64_t code = uleb(info, &p);
      // Find the code's abbreviation in its table.
      size_t a = abbrev_offset;
      bool children = false, found = false;
      while (a < abbrev.size()) {
        const uint64_t c = uleb(abbrev, &a);
        if (c == 0) break;
        uleb(abbrev, &a);  // tag
        children = abbrev[a++] != 0;
        if (c == code) {
          found = true;
          break;
        }
        for (uint64_t at = 1, f = 1; at != 0 || f != 0;) {
          at = uleb(abbrev, &a);
          f = uleb(abbrev, &a);
          if (f == 0x21) uleb(abbrev, &a);
        }
      }
      if (!found) {
        problems.push_back(unit + ": no abbreviation " + std::to_string(code));
        p = end;
        continue;
      }
      uint64_t str_offsets_base = 8, addr_base = 8, rnglists_base = 12;
      std::vector<std::pair<uint64_t, uint64_t>> strx, addrx, rnglistx;  // (attr, index)
      for (;;) {
        const uint64_t attr = uleb(abbrev, &a), form = uleb(abbrev, &a);
        if (attr == 0 && form == 0) break;
        const std::string what = unit + " attribute 0x" + std::to_string(attr);
        uint64_t v = 0;
        switch (form) {
          case 0x01: p += address_size; break;
          case 0x05: case 0x0b: case 0x0c: case 0x06: case 0x07: case 0x19:
            p += form == 0x05 ? 2 : form == 0x06 ? 4 : form == 0x07 ? 8 : form == 0x19 ? 0 : 1;
            break;
          case 0x0d: case 0x0f: uleb(info, &p); break;
          case 0x21: uleb(abbrev, &a); break;
          case 0x08: while (p < info.size() && info[p++] != 0) {} break;
          case 0x18: v = uleb(info, &p); p += v; break;
          case 0x0e: in(".debug_str", word(info, &p, offset_size), what); break;
          case 0x1f: in(".debug_line_str", word(info, &p, offset_size), what); break;
          case 0x1a: case 0x25: case 0x26: case 0x28:
            v = form == 0x1a ? uleb(info, &p)
                             : word(info, &p, form == 0x25 ? 1 : form == 0x26 ? 2 : 4);
            strx.emplace_back(attr, v);
            break;
          case 0x1b: case 0x29: case 0x2a: case 0x2c:
            v = form == 0x1b ? uleb(info, &p)
                             : word(info, &p, form == 0x29 ? 1 : form == 0x2a ? 2 : 4);
            addrx.emplace_back(attr, v);
            break;
          case 0x23: rnglistx.emplace_back(attr, uleb(info, &p)); break;
          case 0x17: {
            v = word(info, &p, offset_size);
            switch (attr) {
              case 0x10: in(".debug_line", v, what); break;
              case 0x55: in(version == 5 ? ".debug_rnglists" : ".debug_ranges", v, what); break;
              case 0x72: str_offsets_base = v; in(".debug_str_offsets", v, what); break;
              case 0x73: addr_base = v; in(".debug_addr", v, what); break;
              case 0x74: rnglists_base = v; in(".debug_rnglists", v, what); break;
              case 0x8c: in(".debug_loclists", v, what); break;
              case 0x79: in(".debug_macro", v, what); break;
              case 0x43: in(".debug_macinfo", v, what); break;
              default: problems.push_back(what + ": a section offset the reader does not know");
            }
            break;
          }
          default:
            problems.push_back(what + ": form " + std::to_string(form) + " the reader skips not");
            p = end;
        }
      }
      for (const auto &x : strx)
        in(".debug_str_offsets", str_offsets_base + x.second * offset_size,
           unit + " string index of attribute " + std::to_string(x.first));
      for (const auto &x : addrx)
        in(".debug_addr", addr_base + x.second * address_size,
           unit + " address index of attribute " + std::to_string(x.first));
      for (const auto &x : rnglistx)
        in(".debug_rnglists", rnglists_base + x.second * offset_size,
           unit + " range list index of attribute " + std::to_string(x.first));
      // A reduced unit is its top entry alone.
      if (!children && p == end) ++reduced;
      p = end;
    }
  }
};

TEST(X86Programs, StripDebugNonLineKeepsWhatTheUnitsName) {
  const char *const first = R"(
#include <stdio.h>
#define ANSWER 42
static int helper(int x) { int y = x * 3; for (int i = 0; i < x; i++) y += i; return y; }
int other(int);
int main(int argc, char **argv) {
  (void)argv;
  printf("%d %d\n", helper(argc + 4), other(argc) + ANSWER - 42);
  return 0;
}
)";
  const char *const second = R"(
int other(int v) { int s = 0; for (int i = 0; i < v * 10; i++) s ^= i * v; return s; }
__attribute__((cold)) int cold_one(int v) { return v + 1; }
)";
  for (const char *flags : {"-gdwarf-5", "-gdwarf-4", "-gdwarf-5 -ffunction-sections -fdebug-macro",
                            "-gdwarf-4 -ffunction-sections -fdebug-macro"}) {
    SCOPED_TRACE(flags);
    Mandrel_dir d;
    const std::string cflags = std::string("-O2 ") + flags;
    ASSERT_TRUE(d.compile("first", first, cflags));
    ASSERT_TRUE(d.compile("second", second, cflags));
    const run_result link =
        run_shell(d.dir(), driver("first.o second.o -Wl,--strip-debug-non-line -o prog"));
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err, "");
    EXPECT_EQ(run_shell(d.dir(), "timeout 20 ./prog").out, "25 1\n");
    const test_elf::Elf elf(d.file("prog"));
    ASSERT_TRUE(elf.ok());
    Dwarf_check check{elf, {}};
    check.run();
    for (const std::string &problem : check.problems) ADD_FAILURE() << problem;
    EXPECT_GE(check.units, 2);
    // Every unit was reduced to its top entry, and the location lists and
    // macros that no entry left names are gone.
    EXPECT_EQ(check.reduced, check.units);
    EXPECT_EQ(elf.section(".debug_loclists"), nullptr);
    EXPECT_EQ(elf.section(".debug_loc"), nullptr);
    EXPECT_EQ(elf.section(".debug_macro"), nullptr);
    EXPECT_NE(elf.section(".debug_line"), nullptr);
  }
}

// A unit the reduction cannot read (here one of an unknown version) is kept
// whole with a warning, and its object keeps the location lists such a
// unit may name; another object's reduced unit leaves its own out.
TEST(X86Programs, StripDebugNonLineKeepsWhatAWholeUnitNeeds) {
  const char *const lists = R"(
int other(int v) { int s = 0; for (int i = 0; i < v * 10; i++) s ^= i * v; return s; }
)";
  for (const char *version : {"-gdwarf-4", "-gdwarf-5"}) {
    SCOPED_TRACE(version);
    const bool v5 = std::string(version) == "-gdwarf-5";
    const char *const list_section = v5 ? ".debug_loclists" : ".debug_loc";
    Mandrel_dir d;
    ASSERT_TRUE(d.compile("odd", lists, std::string("-O2 ") + version));
    ASSERT_TRUE(d.compile("main", "int other(int);\nint main(int c, char **v) { (void)v; "
                                  "return other(c) == 0 ? 0 : 1; }\n",
                          std::string("-O2 ") + version));
    {
      const test_elf::Elf odd(d.file("odd.o"));
      ASSERT_NE(odd.section(list_section), nullptr);
      const test_elf::Section *info = odd.section(".debug_info");
      ASSERT_NE(info, nullptr);
      std::string bytes = read_file(d.file("odd.o"));
      d.dir().write("good.o", bytes);
      bytes[info->offset + 4] = 9;  // the version
      d.dir().write("odd.o", bytes);
    }
    const run_result r = d.mandrel("-e main --strip-debug-non-line main.o odd.o -o out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: debug info unit of version 9 at offset 0x"), std::string::npos)
        << r.err;
    const test_elf::Elf out(d.file("out"));
    ASSERT_TRUE(out.ok());
    const test_elf::Section *kept = out.section(list_section);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->size, test_elf::Elf(d.file("odd.o")).section(list_section)->size);
    // The same object as it came: no location lists.
    const run_result plain = d.mandrel("-e main --strip-debug-non-line main.o good.o -o plain");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(test_elf::Elf(d.file("plain")).section(list_section), nullptr);
  }
}

}  // namespace
