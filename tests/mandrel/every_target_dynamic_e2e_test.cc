// Programs with a shared library, on every target whose programs run here
// (natively or under qemu-user): what the module keeps to itself is named
// by no dynamic symbol, a hidden reference that only a shared object could
// satisfy is refused, and an indirect function has one address in every
// module.  The library and the program are linked by mandrel on the
// compiler driver's line, and the program runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"

namespace {

// Thread-local variables of a library that no other module sees: hidden
// ones, and ones the version script makes local, reached by each access
// model a library's code uses.  The program has its own hidden variable
// under general dynamic, compiled as position-independent code.
const char tls_library[] = R"(
__attribute__((visibility("hidden"), tls_model("global-dynamic"))) __thread int hid = 4;
__attribute__((tls_model("global-dynamic"))) __thread int loc = 5;
__attribute__((visibility("hidden"), tls_model("initial-exec"))) __thread int hie = 6;
__attribute__((tls_model("initial-exec"))) __thread int lie = 7;
int get(void) { return hid * 1000 + loc * 100 + hie * 10 + lie; }
void bump(void) { ++hid; ++loc; ++hie; ++lie; }
)";
const char tls_program[] = R"(
#include <stdio.h>
int get(void);
void bump(void);
__attribute__((visibility("hidden"), tls_model("global-dynamic"))) __thread int mh = 30;
__attribute__((tls_model("global-dynamic"))) __thread int mg = 20;
int main(void) {
  printf("%d %d ", get(), mh + mg);
  bump();
  ++mh;
  printf("%d %d\n", get(), mh + mg);
  return 0;
}
)";
const char tls_version_script[] = "{ global: get; bump; local: *; };\n";

TEST(EveryTargetDynamic, ThreadLocalVariablesKeptLocalNeedNoDynamicSymbol) {
  const Present_targets present = on_every_running_target([](const Running_target &,
                                                             const Cross_target &target,
                                                             const ScratchDir &dir) {
    const std::string lib = target.compile(dir, {{"lib.c", tls_library}}, "-O2 -fPIC");
    const std::string main = target.compile(dir, {{"main.c", tls_program}}, "-O2 -fPIC");
    ASSERT_FALSE(lib.empty() || main.empty());
    dir.write("v.ver", tls_version_script);
    run_result r =
        run_shell(dir, target.link("-shared -Wl,--version-script,v.ver -o liblib.so" + lib));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *mode : {"-pie", "-no-pie"}) {
      SCOPED_TRACE(mode);
      r = run_shell(dir, target.link(std::string(mode) + " -o prog" + main +
                                     " -L. -llib -Wl,-rpath,."));
      ASSERT_EQ(r.status, 0) << r.err;
      target.expect_runs(dir, "prog", "4567 50 5678 51\n");
    }
  });
  SKIP_IF_NONE_PRESENT(present);
}

// gcc keeps general dynamic for a hidden variable where clang makes it
// local dynamic: its x86 output, assembled by clang, is the same library.
TEST(EveryTargetDynamic, HiddenGeneralDynamicFromGccOutput) {
  ScratchDir probe;
  if (run_shell(probe, "command -v gcc").status != 0) GTEST_SKIP() << "no gcc";
  const Present_targets present = on_every_running_target([](const Running_target &t,
                                                             const Cross_target &target,
                                                             const ScratchDir &dir) {
    if (!t.native()) return;
    dir.write("lib.c", tls_library);
    const std::string word = std::string(t.name) == "i386" ? "-m32" : "-m64";
    run_result r = run_shell(dir, "gcc " + word + " -S -O2 -fPIC lib.c -o lib.s && clang " +
                                      t.compile_flags + " -c lib.s -o lib.o");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string main = target.compile(dir, {{"main.c", tls_program}}, "-O2 -fPIC");
    ASSERT_FALSE(main.empty());
    r = run_shell(dir, target.link("-shared -o liblib.so lib.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(dir, target.link("-o prog" + main + " -L. -llib -Wl,-rpath,."));
    ASSERT_EQ(r.status, 0) << r.err;
    target.expect_runs(dir, "prog", "4567 50 5678 51\n");
  });
  SKIP_IF_NONE_PRESENT(present);
}

// A hidden reference to a function and to a variable that only a shared
// library defines: each is reported as not defined locally, status 1, no
// output, whatever the output and however the code reaches them.
TEST(EveryTargetDynamic, HiddenReferenceToASharedObjectIsRefused) {
  const char library[] = "int lib_fn(int x) { return x; }\nint lib_data = 3;\n";
  const char user[] = R"(
__attribute__((visibility("hidden"))) extern int lib_fn(int);
__attribute__((visibility("hidden"))) extern int lib_data;
int call_it(int x) { return lib_fn(x) + lib_data; }
int main(void) { return call_it(1); }
)";
  const char data_user[] = R"(
__attribute__((visibility("hidden"))) extern int lib_data;
int main(void) { return lib_data; }
)";
  const Present_targets present = on_every_running_target([&](const Running_target &,
                                                              const Cross_target &target,
                                                              const ScratchDir &dir) {
    ASSERT_FALSE(target.compile(dir, {{"lib.c", library}}, "-O1 -fPIC").empty());
    ASSERT_FALSE(target.compile(dir, {{"user.c", user}}, "-O1 -fPIC").empty());
    ASSERT_FALSE(target.compile(dir, {{"data.c", data_user}}, "-O1 -fno-pic").empty());
    const run_result lib = run_shell(dir, target.link("-shared -o libo.so lib.o"));
    ASSERT_EQ(lib.status, 0) << lib.err;
    struct Case {
      const char *link;
      const char *symbol;
    } cases[] = {
        {"-shared user.o", "lib_fn"},
        {"-pie user.o", "lib_fn"},
        {"-no-pie user.o", "lib_fn"},
        {"-pie user.o", "lib_data"},
        {"-no-pie data.o", "lib_data"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.link);
      const run_result r = run_shell(dir, target.link(std::string(c.link) + " -L. -lo -o out"));
      expect_refused(dir, r, "hidden symbol '" + std::string(c.symbol) + "' is not defined locally",
                     "out");
    }
  });
  SKIP_IF_NONE_PRESENT(present);
}

// An indirect function and a hidden one, with pointers to them in data.
const char ifunc_definer[] = R"(
static int impl(void) { return 42; }
static void *res(void) { return (void *)impl; }
#ifdef PROTECTED
__attribute__((visibility("protected")))
#endif
int foo(void) __attribute__((ifunc("res")));
__attribute__((visibility("hidden"))) int hfoo(void) __attribute__((ifunc("res")));
int (*def_foo)(void) = foo;
int (*def_hfoo)(void) = hfoo;
)";
// The module's own view from another source (a compiler takes the address
// of a function it sees defined in its source without asking the linker):
// its code and data agree on both functions, and calls through each reach
// the implementation.
const char ifunc_module_user[] = R"(
int foo(void);
__attribute__((visibility("hidden"))) int hfoo(void);
extern int (*def_foo)(void), (*def_hfoo)(void);
int (*use_foo)(void) = foo;
int (*use_hfoo)(void) = hfoo;
int (*code_foo(void))(void) { return foo; }
int module_check(void) {
  int (*volatile c)(void) = foo, (*volatile h)(void) = hfoo;
  return (c == def_foo) + 2 * (c == use_foo) + 4 * (h == def_hfoo) + 8 * (h == use_hfoo) +
         16 * (c() + h() + def_foo() + def_hfoo() == 168);
}
)";
// The program that defines or uses the function compares its own code and
// data addresses with the module's.
const char ifunc_program[] = R"(
#include <stdio.h>
int foo(void);
int (*code_foo(void))(void);
int module_check(void);
extern int (*use_foo)(void);
int (*other_foo)(void) = foo;
int main(void) {
  int (*volatile c)(void) = foo;
  printf("%d %d %d %d %d\n", module_check(), c == code_foo(), c == other_foo, c == use_foo, c());
  return 0;
}
)";
// A library that refers to the program's function.
const char ifunc_library_user[] = R"(
int foo(void);
int (*lib_foo)(void) = foo;
int (*lib_code_foo(void))(void) { return foo; }
int lib_call(void) { return foo(); }
)";
const char ifunc_defining_program[] = R"(
#include <stdio.h>
int foo(void);
int (*code_foo(void))(void);
int module_check(void);
int (*lib_code_foo(void))(void);
extern int (*lib_foo)(void);
int lib_call(void);
int main(void) {
  int (*volatile c)(void) = foo;
  printf("%d %d %d %d %d\n", module_check(), c == code_foo(), c == lib_code_foo(), c == lib_foo,
         lib_call());
  return 0;
}
)";
// A program that defines the function and never refers to it itself.
const char ifunc_unreferenced[] = R"(
#include <stdio.h>
static int impl(void) { return 42; }
static void *res(void) { return (void *)impl; }
int foo(void) __attribute__((ifunc("res")));
int (*lib_code_foo(void))(void);
extern int (*lib_foo)(void);
int lib_call(void);
int main(void) {
  printf("%d %d\n", lib_code_foo() == lib_foo, lib_call());
  return 0;
}
)";

// The targets whose C library resolves indirect functions.
bool has_ifunc(const Running_target &t) { return std::string(t.name).rfind("MIPS", 0) != 0; }

TEST(EveryTargetDynamic, AnIndirectFunctionHasOneAddressInEveryModule) {
  const char *const everywhere = "31 1 1 1 42\n";
  const Present_targets present = on_every_running_target([&](const Running_target &t,
                                                              const Cross_target &target,
                                                              const ScratchDir &dir) {
    const std::vector<Source> module = {{"def.c", ifunc_definer}, {"use.c", ifunc_module_user}};
    if (!has_ifunc(t)) {
      // Refused, named, in every kind of output, where a resolver would
      // be called as the function.
      std::vector<Source> all = module;
      all.push_back({"main.c", ifunc_program});
      for (const char *compile : {"-fno-pic", "-fPIE"}) {
        const std::string objects = target.compile(dir, all, std::string("-O1 ") + compile);
        ASSERT_FALSE(objects.empty());
        for (const char *link : {"-static", "-no-pie", "-pie"}) {
          SCOPED_TRACE(std::string(compile) + " " + link);
          const run_result r = run_shell(dir, target.link(std::string(link) + " -o prog" + objects));
          expect_refused(dir, r, "def.o: indirect function 'hfoo' is not supported on this target",
                         "prog");
          EXPECT_NE(r.err.find("def.o: indirect function 'foo' is not supported on this target"),
                    std::string::npos)
              << r.err;
        }
      }
      return;
    }
    // 64-bit PowerPC of function descriptors takes no IFUNC address from
    // code (its addresses are descriptors, which none stands for): such
    // links are refused.
    if (std::string(t.name) == "PowerPC 64 big") return;
    auto build = [&](const std::string &name, const std::vector<Source> &sources,
                     const std::string &flags, const std::string &link) {
      const std::string objects = target.compile(dir, sources, "-O1 " + flags);
      ASSERT_FALSE(objects.empty());
      const run_result r = run_shell(dir, target.link(link + " -o " + name + objects +
                                                      " -L. -Wl,-rpath,."));
      ASSERT_EQ(r.status, 0) << r.err;
    };
    struct Program {
      const char *link, *compile;
    };
    // One program, every kind of output.
    for (const Program &p : std::vector<Program>{{"-static", "-fno-pic"},
                                                 {"-no-pie", "-fno-pic"},
                                                 {"-no-pie", "-fPIC"},
                                                 {"-pie", "-fPIE"},
                                                 {"-pie", "-fPIC"}}) {
      SCOPED_TRACE(std::string("program ") + p.link + " " + p.compile);
      std::vector<Source> all = module;
      all.push_back({"main.c", ifunc_program});
      ASSERT_NO_FATAL_FAILURE(build("prog", all, p.compile, p.link));
      target.expect_runs(dir, "prog", everywhere);
    }
    // The program defines it, a library refers to it; also where the
    // program itself does not.
    ASSERT_NO_FATAL_FAILURE(
        build("libother.so", {{"libuse.c", ifunc_library_user}}, "-fPIC", "-shared"));
    for (const Program &p : std::vector<Program>{{"-no-pie", "-fno-pic"}, {"-pie", "-fPIE"}}) {
      // A 32-bit PowerPC PIE has no stub that other modules' code could
      // take for the function's address.
      if (std::string(t.name) == "PowerPC 32" && std::string(p.link) == "-pie") continue;
      SCOPED_TRACE(std::string("program defines, ") + p.link);
      std::vector<Source> all = module;
      all.push_back({"main.c", ifunc_defining_program});
      ASSERT_NO_FATAL_FAILURE(build("prog", all, p.compile, std::string(p.link) + " -lother"));
      target.expect_runs(dir, "prog", everywhere);
      ASSERT_NO_FATAL_FAILURE(build("prog", {{"noref.c", ifunc_unreferenced}}, p.compile,
                                    std::string(p.link) + " -lother"));
      target.expect_runs(dir, "prog", "1 42\n");
    }
    // A library defines it: preemptible, protected, or bound to itself.
    // A position-dependent program takes a canonical address of its own
    // for a function it does not define; a library that binds its own
    // references to the function cannot share it (the loader warns), so
    // those libraries meet position-independent programs alone.  ARM
    // programs, in either instruction set, take one even in a PIE.
    const bool canonical_in_pie = std::string(t.name) == "ARM" || std::string(t.name) == "Thumb";
    struct Library {
      const char *name, *compile, *link;
      bool binds_locally;
    };
    for (const Library &l : std::vector<Library>{{"preemptible", "", "", false},
                                                 {"protected", "-DPROTECTED", "", true},
                                                 {"-Bsymbolic", "", "-Wl,-Bsymbolic", true}}) {
      ASSERT_NO_FATAL_FAILURE(
          build("libdef.so", module, std::string("-fPIC ") + l.compile, std::string("-shared ") + l.link));
      for (const Program &p : std::vector<Program>{{"-no-pie", "-fno-pic"}, {"-pie", "-fPIE"}}) {
        if (l.binds_locally && (std::string(p.link) == "-no-pie" || canonical_in_pie)) continue;
        SCOPED_TRACE(std::string(l.name) + " library, " + p.link);
        ASSERT_NO_FATAL_FAILURE(build("prog", {{"main.c", ifunc_program}}, p.compile,
                                      std::string(p.link) + " -ldef"));
        target.expect_runs(dir, "prog", everywhere);
      }
    }
  });
  SKIP_IF_NONE_PRESENT(present);
}

// A program takes a library function's address in its code alone, or in
// data too: the address is the one the library has for it, whether the
// program is position-dependent (its PLT entry stands for the function,
// and the dynamic symbol says so) or a PIE.
TEST(EveryTargetDynamic, ALibraryFunctionsAddressIsOneInEveryModule) {
  const char library[] =
      "int libfunc(int x) { return x * 7; }\nint (*lib_fp(void))(int) { return libfunc; }\n";
  const char code_only[] = R"(
#include <stdio.h>
int libfunc(int);
int (*lib_fp(void))(int);
int main(void) {
  int (*volatile c)(int) = libfunc;
  printf("%d %d\n", c == lib_fp(), c(2));
  return 0;
}
)";
  const char with_data[] = R"(
#include <stdio.h>
int libfunc(int);
int (*lib_fp(void))(int);
int (*p)(int) = libfunc;
int main(void) {
  int (*volatile c)(int) = libfunc;
  printf("%d %d\n", c == lib_fp() && p == c, c(2));
  return 0;
}
)";
  const Present_targets present = on_every_running_target([&](const Running_target &,
                                                              const Cross_target &target,
                                                              const ScratchDir &dir) {
    ASSERT_FALSE(target.compile(dir, {{"lib.c", library}}, "-O1 -fPIC").empty());
    run_result r = run_shell(dir, target.link("-shared -o libfp.so lib.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *source : {code_only, with_data})
      for (const char *mode : {"-no-pie -fno-pic", "-pie -fPIE"}) {
        SCOPED_TRACE(std::string(source == code_only ? "code only, " : "data too, ") + mode);
        const std::string m = mode;
        const std::string link = m.substr(0, m.find(' ')), compile = m.substr(m.find(' ') + 1);
        const std::string objects = target.compile(dir, {{"user.c", source}}, "-O1 " + compile);
        ASSERT_FALSE(objects.empty());
        r = run_shell(dir, target.link(link + " -o prog" + objects + " -L. -lfp -Wl,-rpath,."));
        ASSERT_EQ(r.status, 0) << r.err;
        target.expect_runs(dir, "prog", "1 14\n");
      }
  });
  SKIP_IF_NONE_PRESENT(present);
}

// A position-dependent program that takes a library function's address
// PC-relatively, in code or through a data word, as hand-written code
// does: the PLT entry stands for the function there too, so that the
// program and the library, each comparing with its own, see one address.
TEST(EveryTargetDynamic, APcRelativeAddressOfALibraryFunctionIsOneInEveryModule) {
  const char library[] =
      "int libfunc(int x) { return x * 7; }\n"
      "int (*lib_fp(void))(int) { return libfunc; }\n"
      "int lib_same(int (*p)(int)) { return p == libfunc; }\n";
  const char user[] = R"(
#include <stdio.h>
int (*take(void))(int);
int (*lib_fp(void))(int);
int lib_same(int (*)(int));
int main(void) {
  int (*c)(int) = take();
  printf("%d %d %d\n", c == lib_fp(), lib_same(c), c(2));
  return 0;
}
)";
  // Each take() returns libfunc's address; the data forms add a word
  // holding libfunc - . to the word's own address.  Where a function's
  // address is its descriptor in the library, a field narrower than an
  // address cannot reach it from the program: that link is refused with
  // the message given.
  struct Form {
    const char *target, *name, *source;
    const char *refusal = nullptr;
    bool pie = false;  // linked as a PIE too, where code reaches the entry the same way
  };
  // PowerPC's take() under each header: a plain label, or a descriptor
  // where a function's address is its descriptor.
  const std::string plain_take = ".text\n.globl take\ntake:\n";
  const std::string descriptor_take =
      ".section .opd,\"aw\"\n.p2align 3\n.globl take\ntake: .quad .Ltake, .TOC.@tocbase, 0\n"
      ".text\n.Ltake:\n";
  // Code that finds its own address, then libfunc's from it.
  const std::string ppc_code =
      "  mflr 0\n  bcl 20, 31, 1f\n1: mflr 4\n  mtlr 0\n"
      "  addis 3, 4, libfunc-1b@ha\n  addi 3, 3, libfunc-1b@l\n  blr\n";
  // A 64-bit word of the directive, read by the load.
  auto ppc64_data = [](const std::string &take, const char *word, const char *load) {
    return ".data\n.p2align 3\nw: " + std::string(word) + " libfunc - .\n" + take +
           "  addis 4, 2, w@toc@ha\n  addi 4, 4, w@toc@l\n  " + load +
           " 3, 0(4)\n  add 3, 3, 4\n  blr\n";
  };
  const std::string plain_code = plain_take + ppc_code;
  const std::string descriptor_code = descriptor_take + ppc_code;
  const std::string le_word = ppc64_data(plain_take, ".4byte", "lwa");
  const std::string le_dword = ppc64_data(plain_take, ".8byte", "ld");
  const std::string be_word = ppc64_data(descriptor_take, ".4byte", "lwa");
  const std::string be_dword = ppc64_data(descriptor_take, ".8byte", "ld");
  const Form forms[] = {
      {"x86-64", "code", ".text\n.globl take\ntake:\n  leaq libfunc(%rip), %rax\n  ret\n"},
      {"x86-64", "data",
       ".data\n.p2align 2\nw: .4byte libfunc - .\n.text\n.globl take\ntake:\n"
       "  movslq w(%rip), %rax\n  leaq w(%rip), %rcx\n  addq %rcx, %rax\n  ret\n"},
      {"SPARC 64", "code",
       ".text\n.globl take\ntake:\n  rd %pc, %o1\n  sethi %pc22(libfunc+4), %o0\n"
       "  or %o0, %pc10(libfunc+8), %o0\n  retl\n  add %o0, %o1, %o0\n"},
      {"SPARC 64", "data",
       ".data\n.p2align 2\nw: .word libfunc - .\n.text\n.globl take\ntake:\n"
       "  sethi %hi(w), %o1\n  or %o1, %lo(w), %o1\n  ldsw [%o1], %o0\n  retl\n"
       "  add %o0, %o1, %o0\n"},
      {"S/390", "code", ".text\n.globl take\ntake:\n  larl %r2, libfunc\n  br %r14\n"},
      {"AArch64", "code",
       ".text\n.globl take\ntake:\n  adrp x0, libfunc\n  add x0, x0, :lo12:libfunc\n  ret\n",
       nullptr, true},
      {"AArch64", "data",
       ".data\n.p2align 2\nw: .4byte libfunc - .\n.text\n.globl take\ntake:\n"
       "  adrp x1, w\n  add x1, x1, :lo12:w\n  ldrsw x0, [x1]\n  add x0, x0, x1\n  ret\n",
       nullptr, true},
      {"PowerPC 64 little", "code", plain_code.c_str()},
      {"PowerPC 64 little", "data", le_word.c_str()},
      {"PowerPC 64 little", "doubleword", le_dword.c_str()},
      {"PowerPC 64 big", "doubleword", be_dword.c_str()},
      {"PowerPC 64 big", "data", be_word.c_str(),
       "take.o: relocation R_PPC64_REL32 against 'libfunc', a function of a shared library whose address "
       "is its descriptor there, cannot be used in an executable; recompile with -fPIC"},
      {"PowerPC 64 big", "code", descriptor_code.c_str(),
       "take.o: relocation R_PPC64_REL16_HA against 'libfunc'"},
      {"PowerPC 32", "code", plain_code.c_str()},
      {"PowerPC 32", "data",
       ".data\n.p2align 2\nw: .4byte libfunc - .\n.text\n.globl take\ntake:\n"
       "  lis 4, w@ha\n  addi 4, 4, w@l\n  lwz 3, 0(4)\n  add 3, 3, 4\n  blr\n"},
  };
  Present_targets present;
  for (const Form &f : forms) {
    SCOPED_TRACE(std::string(f.target) + ", " + f.name);
    const Running_target *t = running_target_named(f.target);
    ASSERT_NE(t, nullptr);
    ScratchDir dir;
    if (!present.here(t->missing(dir))) continue;
    const Cross_target target = t->harness();
    ASSERT_FALSE(target.compile(dir, {{"lib.c", library}}, "-O1 -fPIC").empty());
    run_result r = run_shell(dir, target.link("-shared -o libfp.so lib.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string objects =
        target.compile(dir, {{"user.c", user}, {"take.s", f.source}}, "-O1 -fno-pic");
    ASSERT_FALSE(objects.empty());
    for (const char *mode : {"-no-pie", "-pie"}) {
      if (std::string(mode) == "-pie" && !f.pie) continue;
      SCOPED_TRACE(mode);
      r = run_shell(dir, target.link(std::string(mode) + " -o prog" + objects +
                                     " -L. -lfp -Wl,-rpath,."));
      if (f.refusal != nullptr) {
        expect_refused(dir, r, f.refusal, "prog");
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      target.expect_runs(dir, "prog", "1 1 14\n");
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// Code that is not position-independent, with a static variable and a
// string, in a PIE and in a shared library that a PIE uses: the link is
// refused by name ("recompile with -fPIC"), or the program runs and
// prints what the code computes.  Each module keeps a pointer at an odd
// place, which the loader must store there byte by byte.  The program
// also calls a library whose one object reads its own thread-local
// variable by general-dynamic code, linked without the start files, so
// that no other input makes the GOT that the code's reference to
// _GLOBAL_OFFSET_TABLE_ needs.
TEST(EveryTargetDynamic, NonPicCodeInALoadedOutputRunsOrIsRefused) {
  const char library[] = R"(#include <stdio.h>
static int counter = 41;
static int seven = 7;
struct __attribute__((packed)) { char c; int *p; } lib_odd = {'x', &seven};
int bump(void) {
  int *p;
  __builtin_memcpy(&p, (char *)&lib_odd + 1, sizeof p);
  printf("%s %d ", "lib", *p);
  return ++counter;
}
)";
  const char tls_library[] = "__thread int own_tv = 3;\nint rd3(void) { return own_tv; }\n";
  const char program[] = R"(#include <stdio.h>
static int counter = 41;
static int eight = 8;
struct __attribute__((packed)) { char c; int *p; } prog_odd = {'x', &eight};
int bump(void);
int rd3(void);
int main(void) {
  int *p;
  __builtin_memcpy(&p, (char *)&prog_odd + 1, sizeof p);
  printf("%d %d %d ", rd3(), ++counter, *p);
  printf("%d\n", bump());
  return 0;
}
)";
  const Present_targets present = on_every_running_target(
      [&](const Running_target &, const Cross_target &target, const ScratchDir &dir) {
        ASSERT_FALSE(target.compile(dir, {{"lib.c", library}, {"prog.c", program}}, "-O1 -fno-pic")
                         .empty());
        ASSERT_FALSE(target.compile(dir, {{"tls.c", tls_library}}, "-O1 -fPIC").empty());
        run_result r = run_shell(dir, target.link("-shared -nostartfiles -o libot.so tls.o"));
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_shell(dir, target.link("-shared -o libn.so lib.o"));
        if (r.status != 0) {
          expect_refused(dir, r, "recompile with -fPIC", "libn.so");
          ASSERT_FALSE(target.compile(dir, {{"lib.c", library}}, "-O1 -fPIC").empty());
          r = run_shell(dir, target.link("-shared -o libn.so lib.o"));
          ASSERT_EQ(r.status, 0) << r.err;
        }
        r = run_shell(dir, target.link("-pie -o prog prog.o -L. -ln -lot -Wl,-rpath,."));
        if (r.status != 0) {
          expect_refused(dir, r, "recompile with -fPIC", "prog");
          ASSERT_FALSE(target.compile(dir, {{"prog.c", program}}, "-O1 -fPIE").empty());
          r = run_shell(dir, target.link("-pie -o prog prog.o -L. -ln -lot -Wl,-rpath,."));
          ASSERT_EQ(r.status, 0) << r.err;
        }
        target.expect_runs(dir, "prog", "3 42 8 lib 7 42\n");
      });
  SKIP_IF_NONE_PRESENT(present);
}

// What an output that the loader places cannot hold: code that is not
// position-independent reaching a symbol the loader places, in a shared
// library or a PIE, or a library's variable in a program linked
// -z nocopyreloc, a PC-relative word against another module's symbol, a
// 32-bit word of a moved address in 64-bit output, and a dynamic
// relocation against a symbol the module keeps to itself.
// Each link is refused with the message naming the object, the relocation
// and the symbol, once for each symbol however many relocations share the
// cause, the same words on every target, nothing else from mandrel and no
// output; the same objects made position-independent link.
TEST(EveryTargetDynamic, WhatALoadedOutputCannotHoldIsRefused) {
  const char library[] = "int ext(int x) { return x; }\nint extv = 9;\n";
  const char non_pic[] = R"(int gfn(int x) { return x + 1; }
int gvar = 5;
extern int ext(int);
extern int extv;
void *addr_gfn(void) { return (void *)gfn; }
void *addr_ext(void) { return (void *)ext; }
int *addr_extv(void) { return &extv; }
int *addr_gvar(void) { return &gvar; }
int main(void) { extv = 6; return *addr_gvar() - 5; }
)";
  const char hidden[] = R"(__attribute__((visibility("hidden"))) int hf(void) { return 1; }
__attribute__((visibility("hidden"))) int hv = 3;
void *get(void) { return (void *)hf; }
int *getv(void) { return &hv; }
)";
  const std::string shared_message =
      "' cannot be used in a shared library, where the loader places the symbol; recompile "
      "with -fPIC";
  struct Case {
    const char *target, *name;
    const char *source;  // a C file, or assembly when it starts with '.'
    const char *link;    // to the driver
    std::vector<std::string> messages;  // the error lines, each after "prog.o: "
    const char *pic_flags;              // that make the same source link, or nullptr
  };
  const std::string no_copy =
      ", a variable of a shared library, needs a copy in the executable, which -z nocopyreloc "
      "forbids; recompile with -fPIC";
  const std::string pic_message =
      "' cannot be used in position-independent output; recompile with -fPIC";
  const std::string adrp = "relocation R_AARCH64_ADR_PREL_PG_HI21 against '";
  const std::string toc_ha = "relocation R_PPC64_TOC16_HA against '";
  const std::string narrow =
      " is a word narrower than an address, which cannot hold an address of 64-bit "
      "position-independent output; recompile with -fPIC";
  const Case cases[] = {
      {"AArch64", "non-PIC code in a library", non_pic, "-shared -nostartfiles",
       {adrp + "gfn" + shared_message, adrp + "ext" + shared_message,
        adrp + "extv" + shared_message, adrp + "gvar" + shared_message},
       "-fPIC"},
      {"AArch64", "a PC-relative word in a library",
       ".data\n.p2align 2\nw: .4byte ext - .\n", "-shared -nostartfiles",
       {"relocation R_AARCH64_PREL32 against 'ext" + shared_message}, nullptr},
      {"AArch64", "-z nocopyreloc", non_pic, "-no-pie -Wl,-z,nocopyreloc",
       {adrp + "extv'" + no_copy},
       "-fPIE"},
      {"S/390", "-z nocopyreloc", non_pic, "-no-pie -Wl,-z,nocopyreloc",
       {"relocation R_390_PC32DBL against 'extv'" + no_copy}, "-fPIE"},
      {"MIPS 32 little", "-z nocopyreloc", non_pic, "-no-pie -Wl,-z,nocopyreloc",
       {"relocation R_MIPS_HI16 against 'extv'" + no_copy}, "-fPIE"},
      {"ARM", "-z nocopyreloc", non_pic, "-no-pie -Wl,-z,nocopyreloc",
       {"relocation R_ARM_MOVW_ABS_NC against 'extv'" + no_copy}, "-fPIE"},
      {"Thumb", "-z nocopyreloc", non_pic, "-no-pie -Wl,-z,nocopyreloc",
       {"relocation R_ARM_THM_MOVW_ABS_NC against 'extv'" + no_copy}, "-fPIE"},
      {"x86-64", "-z nocopyreloc", non_pic, "-no-pie -Wl,-z,nocopyreloc",
       {"relocation R_X86_64_32 against 'extv'" + no_copy}, "-fPIE"},
      {"MIPS 32 big", "a PC-relative word in a library",
       ".data\n.p2align 2\nw: .4byte ext - .\n.4byte extv - .\n", "-shared -nostartfiles",
       {"relocation R_MIPS_PC32 against 'ext" + pic_message,
        "relocation R_MIPS_PC32 against 'extv" + pic_message},
       nullptr},
      {"PowerPC 32", "a non-PIC call in a PIE",
       "extern int ext(int);\nint main(void) { return ext(0); }\n", "-pie",
       {"relocation R_PPC_REL24 against 'ext', a call from position-dependent code, cannot reach "
        "the loader's binding in position-independent output; recompile with -fPIC"},
       "-fPIE"},
      {"PowerPC 64 little", "non-PIC code in a library", non_pic, "-shared -nostartfiles",
       {toc_ha + "gfn" + shared_message, toc_ha + "gvar" + shared_message},
       "-fPIC"},
      {"AArch64", "a word against a hidden function in a PIE",
       ".text\n.globl main\nmain: ret\n.data\n.word hf\n.text\n.globl hf\n.hidden hf\n"
       ".type hf,@function\nhf: ret\n",
       "-pie",
       {"relocation R_AARCH64_ABS32 against 'hf' is a word narrower than an address, which "
        "cannot hold an address of 64-bit position-independent output; recompile with -fPIC"},
       nullptr},
      {"Thumb", "non-PIC code against hidden symbols", hidden, "-shared -nostartfiles",
       {"requires unsupported dynamic reloc R_ARM_THM_MOVW_ABS_NC; recompile with -fPIC"},
       "-fPIC"},
      {"MIPS 64 little", "a 32-bit word of a moved local address",
       ".data\n.p2align 3\nd: .4byte loc\n.4byte 0\nloc: .8byte 5\n", "-shared -nostartfiles",
       {"relocation R_MIPS_32 against a local symbol" + narrow},
       nullptr},
      {"MIPS 64 big", "a 32-bit word of a global's address",
       ".data\n.globl gl\n.p2align 2\ngl: .4byte gl\n", "-shared -nostartfiles",
       {"relocation R_MIPS_32 against 'gl'" + narrow}, nullptr},
      {"SPARC 64", "a 32-bit word of a moved local address",
       ".data\n.p2align 2\nd: .word loc\nloc: .word 5\n", "-shared -nostartfiles",
       {"relocation R_SPARC_32 against a local symbol" + narrow}, nullptr},
      {"x86-64", "a 32-bit word against a hidden function",
       ".data\n.long hf\n.text\n.globl hf\n.hidden hf\n.type hf,@function\nhf: ret\n",
       "-shared -nostartfiles",
       {"relocation R_X86_64_32 against 'hf'" + narrow},
       nullptr},
  };
  Present_targets present;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.target) + ", " + c.name);
    const Running_target *t = running_target_named(c.target);
    ASSERT_NE(t, nullptr);
    ScratchDir dir;
    if (!present.here(t->missing(dir))) continue;
    const Cross_target target = t->harness();
    ASSERT_FALSE(target.compile(dir, {{"lib.c", library}}, "-O1 -fPIC").empty());
    run_result r = run_shell(dir, target.link("-shared -nostartfiles -o libx.so lib.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    const char *source_name = c.source[0] == '.' ? "prog.s" : "prog.c";
    ASSERT_FALSE(target.compile(dir, {{source_name, c.source}}, "-O1 -fno-pic").empty());
    r = run_shell(dir, target.link(std::string(c.link) + " -o out prog.o -L. -lx"));
    EXPECT_EQ(r.status, 1) << r.err;
    // Each message once, and no other.
    for (const std::string &m : c.messages)
      EXPECT_EQ(lines_with(r.err, "error: prog.o: " + m).size(), 1u) << m << "\n" << r.err;
    EXPECT_EQ(lines_with(r.err, "mandrel: error:").size(), c.messages.size()) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("out")));
    if (c.pic_flags == nullptr) continue;
    ASSERT_FALSE(target.compile(dir, {{source_name, c.source}}, std::string("-O1 ") + c.pic_flags)
                     .empty());
    r = run_shell(dir, target.link(std::string(c.link) + " -o out prog.o -L. -lx"));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  SKIP_IF_NONE_PRESENT(present);
}

// A program that calls the C library, linked --incremental, then again
// after one object changed: the first link is a full one, the second
// updates the program in place on the targets that update (x86-64 and
// S/390) and links fully again, saying why, on the others; each time the
// program runs and prints the new value.
TEST(EveryTargetDynamic, IncrementalLinksOfAProgramRun) {
  const char main_source[] = R"(#include <stdio.h>
int f(void);
int main(void) { printf("hello %d\n", f()); return 0; }
)";
  const char *const f_sources[][2] = {{"int f(void) { return 41; }\n", "hello 41\n"},
                                      {"int f(void) { return 42 + 100; }\n", "hello 142\n"}};
  const Present_targets present = on_every_running_target(
      [&](const Running_target &t, const Cross_target &h, const ScratchDir &dir) {
        if (!t.in_long_tests) return;
        const std::string name = t.name;
        const bool updates = name == "x86-64" || name == "S/390";
        const std::string line = "-no-pie main.o f.o -Wl,--incremental -Wl,-z,norelro -o prog";
        ASSERT_FALSE(h.compile(dir, {{"main.c", main_source}}, "-O1").empty());
        bool first = true;
        for (const auto &step : f_sources) {
          SCOPED_TRACE(step[1]);
          // A newer object than the one the previous link read.
          if (!first) ASSERT_EQ(run_shell(dir, "sleep 1").status, 0);
          ASSERT_FALSE(h.compile(dir, {{"f.c", step[0]}}, "-O1").empty());
          const run_result r = run_shell(dir, h.link(line));
          ASSERT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
          EXPECT_EQ(r.err.find("cannot perform incremental link") != std::string::npos,
                    !first && !updates)
              << r.err;
          h.expect_runs(dir, "prog", step[1]);
          first = false;
        }
      });
  SKIP_IF_NONE_PRESENT(present);
}

}  // namespace
