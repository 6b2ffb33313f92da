// Linker plug-ins in vyn: loading, the transfer vector, messages, the
// inputs a plug-in adds after all symbols are read, and cleanup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "e2e/linker_plugin_fixtures.h"
#include "libquill/scratch_dir.h"

namespace {

using namespace linker_plugin_fixtures;

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";
const std::string plugin = LINKER_TEST_PLUGIN;

std::string q(const std::string &s) { return "'" + s + "'"; }

size_t count_lines(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (const std::string &line : lines_of(text))
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

bool compile(const ScratchDir &dir, const std::string &name, const std::string &source,
             const std::string &flags = "") {
  dir.write(name + ".c", source);
  return run_shell(dir, "clang -c " + flags + " " + name + ".c -o " + name + ".o").status == 0;
}

TEST(VynPlugin, AddedInputsCompleteAProgramThatRuns) {
  ScratchDir dir;
  ASSERT_TRUE(compile(dir, "main", main_source));
  ASSERT_TRUE(compile(dir, "impl", impl_source));
  ASSERT_TRUE(compile(dir, "lib", lib_source));
  ASSERT_TRUE(compile(dir, "cmd", cmd_source));
  ASSERT_EQ(run_shell(dir, "mkdir -p libs && llvm-ar rcs libs/libplughelp.a lib.o && "
                           "llvm-ar rcs libcmd.a cmd.o").status,
            0);
  std::string opts = " -Wl,-plugin," + q(plugin);
  for (const char *o : {"add=impl.o", "libdir=libs", "lib=plughelp", "message=1:hello"})
    opts += std::string(" -Wl,-plugin-opt=") + o;
  opts += " -Wl,-plugin-opt=log=" + q(dir.file("plugin.log"));
  const run_result link = run_shell(dir, "timeout 120 clang -static --ld-path=" + vyn_program +
                                             " main.o libcmd.a -o prog" + opts);
  ASSERT_EQ(link.status, 0) << link.err << link.out;
  // The text is formatted by the host, then printed after the prefix.
  EXPECT_EQ(count_lines(link.out, "warning: hello 42 ff 7"), 1u) << link.out;
  const run_result run = run_shell(dir, "timeout 20 ./prog");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "42 in order\n");
  const std::string log = read_file(dir.file("plugin.log"));
  EXPECT_EQ(count_lines(log, "kind 1"), 1u) << log;
  EXPECT_EQ(count_lines(log, "cleanup"), 1u) << log;
}

TEST(VynPlugin, TheTransferVectorFollowsTheOutputKindWithOptionsLast) {
  ScratchDir dir;
  ASSERT_TRUE(compile(dir, "plain", "int plain(void) { return 0; }\n", "-fPIC"));
  const std::string fixed = "tags 11 1 17 3 15 5 6 7 8 12 18 13 9 25 10 14 16 4";
  struct Case {
    const char *name;
    const char *flags;
    int extra_options;
    const char *kind;
  } cases[] = {
      {"executable", "-e 0", 0, "kind 1"},
      {"shared library", "-shared", 2, "kind 2"},
      {"position-independent executable", "-pie -e 0", 1, "kind 3"},
      {"relocatable", "-r", 0, "kind 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log_file = dir.file(std::string("tv") + std::to_string(c.extra_options) +
                                          c.kind[5] + ".log");
    std::string args = std::string(c.flags) + " -m elf_x86_64 -o out -plugin " + q(plugin) +
                       " -plugin-opt " + q("log=" + log_file);
    std::string tags = fixed;
    for (int i = 0; i < c.extra_options; ++i) {
      args += " -plugin-opt=extra" + std::to_string(i);
      tags += " 4";
    }
    // An option for the compiler driver's own passes is not passed on.
    args += " -plugin-opt=-pass-through=-lc";
    const run_result r = run_shell(dir, vyn_program + " " + args + " plain.o");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(log_file);
    EXPECT_EQ(count_lines(log, tags), 1u) << log;
    EXPECT_EQ(count_lines(log, tags + " 4"), 0u) << log;
    EXPECT_EQ(count_lines(log, c.kind), 1u) << log;
    EXPECT_EQ(count_lines(log, "output out"), 1u) << log;
    EXPECT_EQ(count_lines(log, "cleanup"), 1u) << log;
  }
}

TEST(VynPlugin, PluginsThatCannotBeUsedStopTheLink) {
  ScratchDir dir;
  ASSERT_TRUE(compile(dir, "plain", "int plain(void) { return 0; }\n"));
  ASSERT_TRUE(compile(dir, "noentry", "int not_the_entry(void) { return 0; }\n", "-fPIC"));
  ASSERT_EQ(run_shell(dir, "clang -shared -fuse-ld=lld noentry.o -o noentry.so").status, 0);
  struct Case {
    const char *name;
    std::string args;
    std::string message;
  } cases[] = {
      {"option without plug-in", "-plugin-opt x plain.o", "bad -plugin-opt option"},
      {"missing library", "-plugin nothing.so plain.o", "nothing.so: error loading plugin: "},
      {"no entry point", "-plugin noentry.so plain.o", "noentry.so: error loading plugin: "},
      {"fatal message", "-plugin " + q(plugin) + " -plugin-opt message=3:stop plain.o",
       "error: stop 42 ff 7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_shell(dir, vyn_program + " -m elf_x86_64 -r -o out.o " + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_lines(r.err, c.message), 1u) << r.err;
    EXPECT_FALSE(exists(dir.file("out.o")));
  }
}

}  // namespace
