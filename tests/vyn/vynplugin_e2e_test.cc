// Linker plug-ins in vyn: loading, the transfer vector, messages, the
// inputs a plug-in adds after all symbols are read, claimed files with
// their symbols and resolutions, views, cleanup, and the compiler's own
// link-time-optimisation plug-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "elf_reader.h"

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
  // The added files go where the claimed file stood, so the archive after
  // it is searched again for what they need.
  dir.write("x.ir", "MORVANE-IR\ndef ir_marker\n");
  const run_result link = run_shell(dir, "timeout 120 clang -static --ld-path=" + vyn_program +
                                             " main.o x.ir libcmd.a -o prog" + opts);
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

// The plug-in without the C library, built once by the linker under test.
class VynClaim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plugin_dir = new ScratchDir;
    const std::string cmd = "clang -c -fPIC -O1 -ffreestanding -fno-builtin -fno-stack-protector "
                            "-I" MORVANE_SOURCE_DIR "/include " MORVANE_TEST_DATA
                            "/freestanding_plugin.c -o fp.o && " +
                            vyn_program + " -m elf_x86_64 -shared -nostdlib -o fp.so fp.o";
    build = run_shell(*plugin_dir, cmd);
  }
  static void TearDownTestSuite() {
    delete plugin_dir;
    plugin_dir = nullptr;
  }
  void SetUp() override { ASSERT_EQ(build.status, 0) << build.err; }
  static std::string fp() { return plugin_dir->file("fp.so"); }

  static ScratchDir *plugin_dir;
  static run_result build;
};
ScratchDir *VynClaim::plugin_dir = nullptr;
run_result VynClaim::build;

// The IR files: a.ir is linked with main.o (calls ir_func), reg.o (defines
// reg_def) and, once all symbols are read, impl.o (defines ir_func).
constexpr char a_ir[] =
    "VYN-IR\ndef ir_func\ndef ir_only\nundef puts\ncommon ir_common\nweakundef maybe\n"
    "hidden hid\ndef reg_def\ndef inl key1\nweakdef ir_weak\n";
constexpr char b_ir[] = "VYN-IR\ndef inl key1\nundef ir_only\n";

void write_program(const ScratchDir &dir) {
  ASSERT_TRUE(compile(dir, "main", "#include <stdio.h>\nint ir_func(void);\n"
                                   "int main(void) { printf(\"%d\\n\", ir_func()); return 0; }\n"));
  ASSERT_TRUE(compile(dir, "impl", "int ir_func(void) { return 42; }\n"));
  ASSERT_TRUE(compile(dir, "reg", "int reg_def(void) { return 1; }\n"));
  dir.write("a.ir", a_ir);
  dir.write("b.ir", b_ir);
}

TEST_F(VynClaim, ClaimedFilesAreResolvedAgainstTheLinkAndTheProgramRuns) {
  ScratchDir dir;
  write_program(dir);
  const run_result link =
      run_shell(dir, "clang --ld-path=" + vyn_program + " main.o a.ir b.ir reg.o -o prog" +
                         " -Wl,-plugin," + q(fp()) + " -Wl,-plugin-opt=add=impl.o" +
                         " -Wl,-plugin-opt=say=1:hi");
  ASSERT_EQ(link.status, 0) << link.err << link.out;
  // Each described symbol's resolution, by the numbers of the interface.
  const char *expected[] = {
      "claim a.ir at 0 size 127",
      "claim b.ir at 0 size 34",
      "resolution a.ir ir_func 2",    // referenced by main.o: prevailing
      "resolution a.ir ir_only 3",    // used by IR files alone
      "resolution a.ir puts 8",       // from the shared C library
      "resolution a.ir ir_common 3",  // a common only IR files see
      "resolution a.ir maybe 1",      // weak and undefined
      "resolution a.ir hid 3",
      "resolution a.ir reg_def 4",    // reg.o's definition wins, without a clash
      "resolution a.ir inl 3",
      "resolution a.ir ir_weak 3",
      "resolution b.ir inl 5",        // the group came first from a.ir
      "resolution b.ir ir_only 6",
      "again a.ir 0 0 same-view 1",
      "again b.ir 0 0 same-view 1",
      "cleanup 2",
  };
  for (const char *line : expected) EXPECT_EQ(count_lines(link.out, line), 1u) << line << "\n" << link.out;
  EXPECT_EQ(count_lines(link.out, "warning: hi 42 ff 7 -1"), 1u) << link.out;
  const run_result run = run_shell(dir, "timeout 20 ./prog");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "42\n");
  // impl.o took the place of the first claimed file: between main.o and
  // reg.o in the output's code.
  const elf_image image = read_elf(read_file(dir.file("prog")));
  ASSERT_TRUE(image.ok);
  const elf_sym *main_sym = image.symbol("main");
  const elf_sym *added = image.symbol("ir_func");
  const elf_sym *reg = image.symbol("reg_def");
  ASSERT_TRUE(main_sym != nullptr && added != nullptr && reg != nullptr);
  EXPECT_LT(main_sym->value, added->value);
  EXPECT_LT(added->value, reg->value);
}

TEST_F(VynClaim, DefinitionsKeptForTheOutputFollowTheQueryVersionAndVisibility) {
  ScratchDir dir;
  dir.write("api.ir", "VYN-IR\ndef api\nhidden internal\ndef start_here\n");
  struct Case {
    const char *name;
    std::string flags;
    const char *expected[3];
  } cases[] = {
      {"shared, second query", "-shared",
       {"api.ir api 9", "api.ir internal 3", "api.ir start_here 9"}},
      {"shared, first query", "-shared",
       {"api.ir api 2", "api.ir internal 3", "api.ir start_here 2"}},
      {"executable, entry", "-e start_here",
       {"api.ir api 3", "api.ir internal 3", "api.ir start_here 9"}},
      {"relocatable", "-r",
       {"api.ir api 9", "api.ir internal 9", "api.ir start_here 9"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool v1 = std::string(c.name).find("first") != std::string::npos;
    const run_result r = run_shell(dir, vyn_program + " -m elf_x86_64 " + c.flags + " -plugin " +
                                            q(fp()) + (v1 ? " -plugin-opt v1" : "") + " api.ir -o out");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *line : c.expected)
      EXPECT_EQ(count_lines(r.out, std::string("resolution ") + line), 1u) << line << "\n" << r.out;
  }
}

// The offset of the first member of an archive whose name is `member`, read
// from the archive's headers.
long member_offset(const std::string &archive, const std::string &member) {
  size_t at = 8;
  while (at + 60 <= archive.size()) {
    const std::string name = archive.substr(at, 16);
    const long size = std::strtol(archive.substr(at + 48, 10).c_str(), nullptr, 10);
    if (name.rfind(member + "/", 0) == 0) return static_cast<long>(at + 60);
    at += 60 + static_cast<size_t>(size) + (size & 1);
  }
  return -1;
}

TEST_F(VynClaim, ArchiveMembersAreOfferedWithTheirOffsetAndSize) {
  ScratchDir dir;
  write_program(dir);
  ASSERT_EQ(run_shell(dir, "llvm-ar rcS lib.a a.ir reg.o").status, 0);
  const long offset = member_offset(read_file(dir.file("lib.a")), "a.ir");
  ASSERT_GT(offset, 0);
  const run_result link = run_shell(
      dir, "clang --ld-path=" + vyn_program + " main.o -Wl,--whole-archive lib.a " +
               "-Wl,--no-whole-archive -o prog -Wl,-plugin," + q(fp()) +
               " -Wl,-plugin-opt=add=impl.o");
  ASSERT_EQ(link.status, 0) << link.err << link.out;
  EXPECT_EQ(count_lines(link.out, "claim a.ir at " + std::to_string(offset) + " size 127"), 1u)
      << link.out;
  // The member's bytes were its view: its symbols were described.
  EXPECT_EQ(count_lines(link.out, "resolution a.ir reg_def 4"), 1u) << link.out;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "42\n");

}

TEST_F(VynClaim, ErrorsAndMessageLevelsOfAPlugin) {
  ScratchDir dir;
  write_program(dir);
  // A bare name is a file in the current directory, never one the loader
  // would find along its own path.
  ASSERT_EQ(run_shell(dir, "cp " + q(fp()) + " here.so").status, 0);
  struct Case {
    const char *name;
    std::string args;
    int status;
    const char *out;
    const char *err;
  } cases[] = {
      {"bare name", "-plugin here.so", 0, "cleanup 1", ""},
      {"name on the loader's path", "-plugin libc.so.6", 1, "",
       "libc.so.6: error loading plugin: ./libc.so.6: cannot open shared object file"},
      {"entry point fails", "-plugin here.so -plugin-opt fail=load", 1, "",
       "here.so: plugin error: 3"},
      {"claim fails", "-plugin here.so -plugin-opt fail=claim", 1, "cleanup 0",
       "here.so: plugin reported error claiming file"},
      {"all symbols read fails", "-plugin here.so -plugin-opt fail=read", 1, "cleanup 1",
       "here.so: plugin reported error after all symbols read"},
      {"cleanup fails", "-plugin here.so -plugin-opt fail=cleanup", 0, "cleanup 1",
       "here.so: error in plugin cleanup: 3 (ignored)"},
      {"information", "-plugin here.so -plugin-opt say=0:note", 0, "note 42 ff 7 -1", ""},
      {"resolutions reported", "-plugin here.so --verbose=2", 0, "cleanup 1",
       "a.ir (symbol from plugin): symbol `reg_def' definition: 0, visibility: 0, resolution: 4"},
      {"error", "-plugin here.so -plugin-opt say=2:bad", 1, "cleanup 1", "error: bad 42 ff 7 -1"},
      {"fatal", "-plugin here.so -plugin-opt say=3:stop", 1, "cleanup 1", "error: stop 42 ff 7 -1"},
      {"warning made fatal", "-plugin here.so -plugin-opt say=1:careful --fatal-warnings", 1,
       "cleanup 1", "warning: careful 42 ff 7 -1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir.file("out.o").c_str());
    const run_result r =
        run_shell(dir, vyn_program + " -m elf_x86_64 -r -o out.o " + c.args + " a.ir reg.o");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.out != '\0') EXPECT_EQ(count_lines(r.out, c.out), 1u) << r.out;
    if (*c.err != '\0') {
      EXPECT_EQ(count_lines(r.err + r.out, c.err), 1u) << r.err << r.out;
    }
    EXPECT_EQ(exists(dir.file("out.o")), c.status == 0);
  }
}

TEST_F(VynClaim, TwoPluginsEachHaveTheirOptionsAndAFileIsClaimedOnce) {
  ScratchDir dir;
  write_program(dir);
  ASSERT_EQ(run_shell(dir, "cp " + q(fp()) + " first.so && cp " + q(fp()) + " second.so").status,
            0);
  const run_result r = run_shell(dir, vyn_program + " -m elf_x86_64 -r -o out.o -plugin first.so " +
                                          "-plugin-opt v1 -plugin-opt say=0:one -plugin second.so " +
                                          "-plugin-opt say=0:two a.ir reg.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string fixed = "tags 11 1 17 3 15 5 6 7 8 12 18 13 9 25 10 14 16";
  EXPECT_EQ(count_lines(r.out, fixed + " 4 4"), 1u) << r.out;
  EXPECT_EQ(count_lines(r.out, fixed), 2u) << r.out;
  EXPECT_EQ(count_lines(r.out, "claim a.ir"), 1u) << r.out;
  // The first plug-in claimed it and asked with the first query.
  EXPECT_EQ(count_lines(r.out, "resolution a.ir ir_func 2"), 1u) << r.out;
  for (const char *line : {"one 42", "two 42", "cleanup 1", "cleanup 0"})
    EXPECT_EQ(count_lines(r.out, line), 1u) << line << "\n" << r.out;
}

// The host compiler's plug-in, where it is installed.
TEST(VynPluginLto, CompilerIntermediateCodeBecomesAProgramThatRuns) {
  const std::string lto = linker_plugin_fixtures::compiler_lto_plugin();
  if (lto.empty()) GTEST_SKIP() << "no link-time-optimisation plug-in installed";
  ScratchDir dir;
  ASSERT_TRUE(compile(dir, "l1",
                      "#include <stdio.h>\nint helper(int);\n"
                      "int main(void) { printf(\"lto %d\\n\", helper(20)); return 0; }\n",
                      "-flto -O2"));
  ASSERT_TRUE(compile(dir, "l2",
                      "int helper(int x) { return x * 2 + 2; }\n"
                      "int dropped(int x) { return x - 1; }\n",
                      "-flto -O2"));
  ASSERT_TRUE(compile(dir, "l2pic", read_file(dir.file("l2.c")), "-flto -O2 -fPIC"));
  ASSERT_EQ(run_shell(dir, "llvm-ar rcs libh.a l2.o").status, 0);
  ASSERT_EQ(run_shell(dir, "llvm-ar rcs libhlto.a l2.o").status, 0);
  // Another machine's intermediate code, in a folder searched first.
  ASSERT_EQ(run_shell(dir, "mkdir -p d32 d64 && clang -m32 -flto -O2 -c l2.c -o d32/l2.o && "
                           "llvm-ar rcs d32/libhlto.a d32/l2.o && cp libhlto.a d64/ && "
                           "clang -m32 -flto -O2 -c l1.c -o l1_32.o")
                .status,
            0);
  // The compiler driver names its plug-in to the linker itself.
  const std::string cc = "clang -flto -O2 --ld-path=" + vyn_program + " ";
  ASSERT_EQ(run_shell(dir, cc + "-shared l2pic.o -o libh.so").status, 0);
  struct Case {
    const char *name;
    std::string line;
  } cases[] = {
      {"objects", "l1.o l2.o"},
      {"archive member, static", "-static l1.o libh.a"},
      {"shared library of intermediate code", "l1.o -L. -lh -Wl,-rpath,."},
      // The library search takes the plug-in's files as the plug-in's.
      {"archive of intermediate code found with -l", "l1.o -L. -lhlto"},
      {"archive of intermediate code found with -l, static", "-static l1.o -L. -lhlto"},
      {"object of intermediate code found with -l:", "l1.o -L. -l:l2.o"},
      {"another machine's intermediate code earlier on the path is skipped",
       "l1.o -Ld32 -L. -lhlto"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir.file("prog").c_str());
    const run_result link = run_shell(dir, cc + c.line + " -o prog");
    ASSERT_EQ(link.status, 0) << link.err << link.out;
    const run_result run = run_shell(dir, "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "lto 42\n");
    // A function that only the intermediate code defined and nothing used
    // is not in the program.
    const elf_image image = read_elf(read_file(dir.file("prog")));
    ASSERT_TRUE(image.ok);
    EXPECT_NE(image.symbol("main"), nullptr);
    EXPECT_EQ(image.symbol("dropped"), nullptr);
  }
  // The same for an i386 program, which finds x86-64 code first: skipped,
  // with the message the search gives other incompatible libraries, and no
  // temporary left behind.
  std::remove(dir.file("prog").c_str());
  const run_result link = run_shell(dir, cc + "-m32 l1_32.o -Ld64 -Ld32 -lhlto -o prog");
  if (link.err.find("cannot find") != std::string::npos &&
      link.err.find("-lhlto") == std::string::npos)
    return;  // no 32-bit C library to link with
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_NE(link.err.find("skipping incompatible d64/libhlto.a when searching for -lhlto"),
            std::string::npos)
      << link.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "lto 42\n");
  EXPECT_EQ(run_shell(dir, "ls -A | grep -c vyn-").out, "0\n");
}

}  // namespace
