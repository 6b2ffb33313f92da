// A shared library's thread-local variable read from an executable, on
// every target whose programs run here: local-exec code cannot reach it (a
// fixed offset from the thread pointer names a place in the executable's
// own block), so the link is refused, naming the relocation and the
// variable, with nothing else said and no output; initial-exec code reads
// it through the GOT, links and prints the library's value.  Local-dynamic
// code reaches only its own module's block: in an executable or a second
// library it is refused, or, where the compiler makes general-dynamic code
// of it for another module's variable, runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"

namespace {

const char lib_source[] = R"(__thread int pad[8] = {1, 2, 3, 4, 5, 6, 7, 8};
__thread int libv = 4242;
int *libv_addr(void) { return &libv; }
)";

// The user, with the access model and with or without a variable of its
// own (without one the executable has no TLS segment at all).
std::string user_source(const char *model, bool own) {
  return std::string("#include <stdio.h>\nextern __thread int libv __attribute__((tls_model(\"") +
         model + "\")));\nint *libv_addr(void);\n" + (own ? "__thread int mine = 77;\n" : "") +
         "int main(void) { printf(\"%d %d\\n\", libv, " + (own ? "mine" : "77") +
         " + 10 * (&libv != libv_addr())); return 0; }\n";
}

TEST(LibraryTls, LocalExecIsRefusedAndInitialExecRuns) {
  Present_targets present;
  for (const Running_target &t : running_targets) {
    if (!t.in_long_tests) continue;
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    if (!present.here(t.missing(dir))) continue;
    const Cross_target target = t.harness();
    ASSERT_FALSE(target.compile(dir, {{"lib.c", lib_source}}, "-O1 -fPIC").empty());
    run_result r = run_shell(dir, target.link("-shared -o libl.so lib.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    struct Case {
      const char *name, *flags, *link;
    };
    const Case links[] = {{"PIE", "-O1 -fPIE", "-pie"}, {"position-dependent", "-O1", "-no-pie"}};
    for (const Case &l : links) {
      for (bool own : {true, false}) {
        SCOPED_TRACE(std::string(l.name) + (own ? ", own TLS" : ", no TLS of its own"));
        const std::string le = user_source("local-exec", own), ie = user_source("initial-exec", own);
        ASSERT_FALSE(
            target.compile(dir, {{"le.c", le.c_str()}, {"ie.c", ie.c_str()}}, l.flags).empty());
        std::remove(dir.file("prog").c_str());
        r = run_shell(dir, target.link(std::string(l.link) + " -o prog le.o -L. -ll"));
        EXPECT_EQ(r.status, 1) << r.err;
        // mandrel's errors, each the refusal; the driver then says the
        // link failed.
        const std::vector<std::string> errors = lines_with(r.err, "mandrel: error:");
        EXPECT_FALSE(errors.empty()) << r.err;
        EXPECT_EQ(lines_with(r.err, "error:").size(), errors.size() + 1) << r.err;
        for (const std::string &e : errors) {
          EXPECT_NE(e.find("le.o: relocation "), std::string::npos) << r.err;
          EXPECT_NE(e.find(" against 'libv', a thread-local variable of a shared library, "
                           "cannot be used in an executable; recompile with -fPIC"),
                    std::string::npos)
              << r.err;
        }
        EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir.file("prog")));

        r = run_shell(dir, target.link(std::string(l.link) +
                                       " -o prog ie.o -L. -ll -Wl,-rpath,."));
        ASSERT_EQ(r.status, 0) << r.err;
        target.expect_runs(dir, "prog", "4242 77\n");
      }
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// Expects a link refused for local-dynamic code against libv, by name,
// with nothing else said and no output; false when the link was made.
bool local_dynamic_refused(const ScratchDir &dir, const run_result &r, const char *output) {
  if (r.status == 0) return false;
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> errors = lines_with(r.err, "mandrel: error:");
  EXPECT_FALSE(errors.empty()) << r.err;
  for (const std::string &e : errors)
    EXPECT_NE(e.find(" against 'libv', a thread-local variable of a shared library, cannot be "
                     "used in a local-dynamic access"),
              std::string::npos)
        << r.err;
  EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.file(output)));
  return true;
}

TEST(LibraryTls, LocalDynamicAgainstAnotherModuleIsRefusedOrRuns) {
  const char user[] = R"(#include <stdio.h>
extern __thread int libv __attribute__((tls_model("local-dynamic")));
__thread int mine = 77;
int getl(void);
int main(void) { printf("%d %d %d\n", libv, mine, getl()); return 0; }
)";
  const char second[] = R"(extern __thread int libv __attribute__((tls_model("local-dynamic")));
int getl(void) { return libv + 1; }
)";
  const Present_targets present = on_every_running_target(
      [&](const Running_target &, const Cross_target &target, const ScratchDir &dir) {
        ASSERT_FALSE(target.compile(dir, {{"lib.c", lib_source}}, "-O1 -fPIC").empty());
        ASSERT_FALSE(
            target.compile(dir, {{"ld.c", user}, {"second.c", second}}, "-O1 -fPIC").empty());
        run_result r = run_shell(dir, target.link("-shared -o libl.so lib.o"));
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_shell(dir, target.link("-shared -o libs.so second.o -L. -ll"));
        const bool second_refused = local_dynamic_refused(dir, r, "libs.so");
        if (second_refused) {
          // A library of its own for the program's link.
          ASSERT_FALSE(
              target.compile(dir, {{"getl.c", "int getl(void) { return 4243; }\n"}}, "-O1 -fPIC")
                  .empty());
          r = run_shell(dir, target.link("-shared -o libs.so getl.o"));
          ASSERT_EQ(r.status, 0) << r.err;
        }
        r = run_shell(dir, target.link("-no-pie -o prog ld.o -L. -ls -ll -Wl,-rpath,."));
        if (!local_dynamic_refused(dir, r, "prog")) target.expect_runs(dir, "prog", "4242 77 4243\n");
      });
  SKIP_IF_NONE_PRESENT(present);
}

}  // namespace
