// A shared library's thread-local variable read from an executable, on
// every target whose programs run here: local-exec code cannot reach it (a
// fixed offset from the thread pointer names a place in the executable's
// own block), so the link is refused, naming the relocation and the
// variable, with nothing else said and no output; initial-exec code reads
// it through the GOT, links and prints the library's value.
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

}  // namespace
