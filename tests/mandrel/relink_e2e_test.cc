// One of the project's own programs, built from its sources without the
// test build's sanitizers, linked statically by mandrel: it runs and prints
// what the same objects linked by lld print; linking again gives the same
// bytes, and "-o -" gives them on standard output.
#include <string>
#include <vector>

#include "elf_reader.h"
#include "mandrel_test_util.h"

namespace {

const std::string source_dir = MORVANE_SOURCE_DIR;

TEST(Relink, TheSupportLibraryDemoLinkedByMandrelRunsLikeTheOriginal) {
  Mandrel_dir d;
  std::vector<std::string> sources = {source_dir + "/examples/quilldemo.cc"};
  const run_result list = run_shell(d.dir(), "ls " + quote(source_dir + "/libquill") + "/*.cc");
  ASSERT_EQ(list.status, 0);
  for (const std::string &line : lines_of(list.out)) sources.push_back(line);
  std::string objects;
  std::string compile = "clang++ -c -O1 -std=c++20 -I" + quote(source_dir + "/include") + " -I" +
                        quote(source_dir + "/libquill");
  for (const std::string &s : sources) compile += " " + quote(s);
  const run_result c = run_shell(d.dir(), compile);
  ASSERT_EQ(c.status, 0) << c.err;
  for (const std::string &s : sources) {
    const std::string base = s.substr(s.rfind('/') + 1);
    objects += " " + quote(base.substr(0, base.size() - 3) + ".o");
  }
  // The driver's own line: its libm.a is a linker script naming the archives.
  const std::string mandrel_line =
      "clang++ -static --ld-path=" + quote(mandrel_path()) + objects + " -o demo-mandrel";
  const run_result lm = run_shell(d.dir(), mandrel_line);
  ASSERT_EQ(lm.status, 0) << lm.err;
  const run_result ll = run_shell(d.dir(), "clang++ -fuse-ld=lld" + objects + " -o demo-lld");
  ASSERT_EQ(ll.status, 0) << ll.err;

  const test_elf::Elf elf(d.file("demo-mandrel"));
  ASSERT_TRUE(elf.ok());
  EXPECT_EQ(elf.type(), 2);
  EXPECT_NE(elf.notes(".note.gnu.build-id").size(), 0u);

  d.dir().write("in.txt", "_ZN3foo3barEv\n_Z1fi\nnot_mangled\n");
  // Names demangled from standard input, and a file's digests.
  for (const std::string &args : {std::string(""), std::string("in.txt")}) {
    SCOPED_TRACE(args);
    const run_result a = run_shell(d.dir(), "./demo-mandrel " + args, d.file("in.txt"));
    const run_result b = run_shell(d.dir(), "./demo-lld " + args, d.file("in.txt"));
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    EXPECT_FALSE(a.out.empty());
  }

  // The same link again gives the same bytes, on standard output too.
  const std::string first = read_file(d.file("demo-mandrel"));
  ASSERT_EQ(run_shell(d.dir(), mandrel_line).status, 0);
  EXPECT_EQ(read_file(d.file("demo-mandrel")) == first, true);
  const run_result to_stdout = run_shell(
      d.dir(), "clang++ -static --ld-path=" + quote(mandrel_path()) + objects + " -o -");
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out == first, true);
}

}  // namespace
