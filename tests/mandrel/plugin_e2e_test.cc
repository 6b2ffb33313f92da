// Linker plug-ins in mandrel: the test plug-in claims a made-up input
// format, adds symbols, an object and a library, reads views, queries and
// orders sections; the program linked through it runs.  The compiler's own
// link-time-optimisation plug-in links too, where it is installed.

#include <string>
#include <vector>

#include "e2e/linker_plugin_fixtures.h"
#include "mandrel/mandrel_test_util.h"

namespace {

using namespace linker_plugin_fixtures;

const std::string plugin = LINKER_TEST_PLUGIN;

const char ir_text[] =
    "MORVANE-IR\n"
    "def ir_value\n"
    "def ir_only\n"
    "undef puts\n"
    "common ir_common\n";

// The replacement object needs one symbol from the library the plug-in
// adds and one from an archive of the command line that nothing needed
// before: the latter comes from the rescan.
struct Plugin_link : Mandrel_dir {
  bool build() {
    dir().write("data.ir", ir_text);
    return compile("main", main_source) &&
           compile("impl", impl_source) && compile("lib", lib_source) &&
           compile("cmd", cmd_source) &&
           run_shell(dir(), "mkdir -p libs").status == 0 &&
           archive("libs/libplughelp.a", {"lib.o"}) && archive("libcmd.a", {"cmd.o"});
  }
  std::string log() const { return read_file(file("plugin.log")); }
};

std::string plugin_options(const std::vector<std::string> &opts) {
  std::string s = " -Wl,--plugin," + quote(plugin);
  for (const std::string &o : opts) s += " -Wl,--plugin-opt," + quote(o);
  return s;
}

TEST(Plugin, AProgramLinksThroughTheTestPluginAndRuns) {
  Plugin_link d;
  ASSERT_TRUE(d.build());
  const run_result link = run_shell(
      d.dir(), "timeout 120 clang -static --ld-path=" + quote(mandrel_path()) +
                   " main.o data.ir libcmd.a -o prog" +
                   plugin_options({"log=" + d.file("plugin.log"), "add=impl.o", "libdir=libs",
                                   "lib=plughelp", "order=.text.order_",
                                   "message=1:hello"}));
  ASSERT_EQ(link.status, 0) << link.err;
  // The plug-in's text goes through the host's formatter as a warning.
  EXPECT_EQ(lines_with(link.err, "warning: hello 42 ff 7").size(), 1u) << link.err;
  const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "42 reordered\n");

  const std::string log = d.log();
  const struct {
    const char *line;
  } expected[] = {
      {"kind 1"},
      {"claim data.ir at 0 size 64 fd-agrees 1"},
      // Another handle, a negative count and a second call are refused;
      // a claimed file has no sections to ask about.
      {"refused other 3 negative 3 twice 3 count 3"},
      {"resolution ir_value PREVAILING_DEF"},
      {"resolution ir_only PREVAILING_DEF_IRONLY"},
      {"resolution puts RESOLVED_EXEC"},
      {"resolution ir_common PREVAILING_DEF_IRONLY"},
      {"reread 0 1"},
      // Section queries outside a claim fail; a handle nobody has is bad.
      {"late count 3 bad handle 3"},
      {"order 0"},
      {"cleanup"},
  };
  for (const auto &e : expected) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(lines_with(log, e.line).size(), 1u) << log;
  }
  EXPECT_EQ(lines_with(log, "section .text.order_a type 1 ").size(), 1u) << log;
  EXPECT_EQ(lines_with(log, "section .text.order_b type 1 ").size(), 1u) << log;
  EXPECT_EQ(lines_with(log, "first zero").size(), 0u) << log;
  EXPECT_EQ(lines_with(log, "failed").size(), 0u) << log;
  EXPECT_EQ(lines_with(log, "mismatch").size(), 0u) << log;
}

// Breaking the interface's rules is the plug-in's error: each broken call
// is refused, says why, and the link goes on to fail at its end with no
// output.
TEST(Plugin, MisuseOfTheInterfaceIsRefusedAndFailsTheLink) {
  Plugin_link d;
  ASSERT_TRUE(d.build());
  const run_result link = run_shell(
      d.dir(), "timeout 120 clang -static --ld-path=" + quote(mandrel_path()) +
                   " main.o data.ir libcmd.a -o prog" +
                   plugin_options({"log=" + d.file("plugin.log"), "add=impl.o", "libdir=libs",
                                   "lib=plughelp", "misuse"}));
  EXPECT_EQ(link.status, 1);
  for (const char *message :
       {"plugin asked for a unique segment without allowing unique segments first",
        "data.ir: plugin asked for a file that is in use"}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(lines_with(link.err, message).size(), 1u) << link.err;
  }
  EXPECT_EQ(link.err.find("internal error"), std::string::npos) << link.err;
  EXPECT_FALSE(exists(d.file("prog")));
  const std::string log = d.log();
  EXPECT_EQ(lines_with(log, "misuse unique 3 held 3").size(), 1u) << log;
  // The file the plug-in did hold is still released, and cleanup runs.
  EXPECT_EQ(lines_with(log, "reread 0 1").size(), 1u) << log;
  EXPECT_EQ(lines_with(log, "cleanup").size(), 1u) << log;
}

TEST(Plugin, TheTransferVectorFollowsTheOptionsAndTheOutputKind) {
  Plugin_link d;
  // No unwind tables: nothing to relocate, so that -r has nothing to refuse.
  ASSERT_TRUE(d.compile("plain", "int plain(void) { return 0; }\n", "-fno-asynchronous-unwind-tables"));
  const char fixed[] = " 5 6 7 8 12 18 13 9 25 28 10 14 16 19 20 21 22 23 24 26 27 29 30";
  struct Case {
    const char *name;
    const char *flags;
    int extra_options;
    const char *kind;
  } cases[] = {
      {"executable", "", 0, "kind 1"},
      {"shared library", "-shared", 2, "kind 2"},
      {"position-independent executable", "-pie", 1, "kind 3"},
      {"relocatable", "-r", 0, "kind 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log_file = d.file(std::string("tv-") + c.flags + ".log");
    std::string args = std::string(c.flags) + " -o out --plugin " + quote(plugin) +
                       " --plugin-opt " + quote("log=" + log_file);
    std::string tags = "tags 11 1 2 3 15 4";
    for (int i = 0; i < c.extra_options; ++i) {
      args += " -plugin-opt=extra" + std::to_string(i);
      tags += " 4";
    }
    const run_result r = d.mandrel(args + " plain.o");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(log_file);
    EXPECT_EQ(lines_with(log, tags + fixed).size(), 1u) << log;
    EXPECT_EQ(lines_with(log, c.kind).size(), 1u) << log;
    EXPECT_EQ(lines_with(log, "output out").size(), 1u) << log;
    EXPECT_EQ(lines_with(log, "cleanup").size(), 1u) << log;
  }
}

TEST(Plugin, PluginsThatCannotBeUsedAreErrors) {
  Plugin_link d;
  ASSERT_TRUE(d.compile("plain", "int plain(void) { return 0; }\n", "-fno-asynchronous-unwind-tables"));
  ASSERT_TRUE(d.compile("noentry", "int not_the_entry(void) { return 0; }\n", "-fPIC"));
  ASSERT_EQ(run_shell(d.dir(), "clang -shared -fuse-ld=lld noentry.o -o noentry.so").status, 0);
  struct Case {
    const char *name;
    std::string args;
    std::string message;
  } cases[] = {
      {"option without plug-in", "--plugin-opt x plain.o", "--plugin-opt requires --plugin."},
      {"missing library", "--plugin ./nothing.so plain.o",
       "./nothing.so: could not load plugin library: "},
      {"no entry point", "--plugin ./noentry.so plain.o",
       "./noentry.so: could not find onload entry point"},
      {"fatal message", "--plugin " + quote(plugin) + " --plugin-opt message=3:stop plain.o",
       "fatal error: stop 42 ff 7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = d.mandrel("-r -o out.o " + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_with(r.err, c.message).size(), 1u) << r.err;
    EXPECT_FALSE(exists(d.file("out.o")));
  }
}

// The compiler driver puts its own plug-in on the link line for -flto.
TEST(Plugin, LinkTimeOptimisedObjectsLinkThroughTheCompilersPlugin) {
  if (linker_plugin_fixtures::compiler_lto_plugin().empty())
    GTEST_SKIP() << "no link-time-optimisation plug-in";
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("lto_main", R"(#include <stdio.h>
int twice(int);
extern int counter;
int main(void) { printf("%d %d\n", twice(21), counter); return 0; }
)", "-flto -O2"));
  ASSERT_TRUE(d.compile("lto_lib", "int counter = 7;\nint twice(int x) { return x * 2; }\n"
                                   "int unused(void) { return 1; }\n",
                        "-flto -O2"));
  ASSERT_TRUE(d.archive("liblto.a", {"lto_lib.o"}));
  // The compiler's plug-in keeps some of its allocations to the end, which
  // the sanitized linker would otherwise count against itself.
  const run_result link =
      run_shell(d.dir(), "ASAN_OPTIONS=detect_leaks=0 timeout 120 clang -flto -O2 -static --ld-path=" + quote(mandrel_path()) +
                             " lto_main.o liblto.a -o prog");
  ASSERT_EQ(link.status, 0) << link.err;
  const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "42 7\n");
}

// C++ objects share their inline functions, vtables and type information
// in COMDAT groups.  The plug-in's inputs present a group's signature
// first; the object that the plug-in adds in their place brings the
// group's sections and keeps them (unoptimised code leaves inline
// functions out of line), for both kinds of link-time optimisation.
TEST(Plugin, TheReplacementObjectKeepsTheGroupsOfThePluginsInputs) {
  if (linker_plugin_fixtures::compiler_lto_plugin().empty())
    GTEST_SKIP() << "no link-time-optimisation plug-in";
  const char *const shape = R"(#include <memory>
#include <string>
struct Shape { virtual ~Shape() = default; virtual std::string name() const = 0; };
struct Square : Shape { std::string name() const override { return "square" + std::to_string(4); } };
inline int sides(const Shape &s) { return s.name() == "square4" ? 4 : 0; }
)";
  for (const char *mode : {"-flto=full", "-flto=thin"}) {
    SCOPED_TRACE(mode);
    Mandrel_dir d;
    const std::string flags = std::string("-x c++ -O0 ") + mode;
    ASSERT_TRUE(d.compile("lto_use", std::string(shape) +
                                         "std::unique_ptr<Shape> make() { return "
                                         "std::make_unique<Square>(); }\n"
                                         "int use(const Shape &s) { return sides(s); }\n",
                          flags));
    ASSERT_TRUE(d.compile("lto_main", std::string(shape) + R"(#include <cstdio>
std::unique_ptr<Shape> make();
int use(const Shape &);
int main() {
  Square here;
  std::printf("%s %d %d\n", make()->name().c_str(), use(here), sides(*make()));
}
)", flags));
    const run_result link =
        run_shell(d.dir(), "ASAN_OPTIONS=detect_leaks=0 timeout 120 clang++ " + std::string(mode) +
                               " --ld-path=" + quote(mandrel_path()) +
                               " lto_main.o lto_use.o -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err, "");
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "square4 4 4\n");
  }
}

}  // namespace
