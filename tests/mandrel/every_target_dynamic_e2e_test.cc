// Programs with a shared library, on every target whose programs run here
// (natively or under qemu-user): what the module keeps to itself is named
// by no dynamic symbol, and a hidden reference that only a shared object
// could satisfy is refused.  The library and the program are linked by
// mandrel on the compiler driver's line, and the program runs.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
