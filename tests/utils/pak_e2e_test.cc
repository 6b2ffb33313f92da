// The archiver end to end: the built program run on files in a scratch
// directory, its archives read back with a small reader of our own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "zel.h"

namespace {

const std::string pak_program = MORVANE_BINARY_DIR "/bin/pak";
const std::string yarb_program = MORVANE_BINARY_DIR "/bin/yarb";

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a command line (words already quoted where needed) in `dir`.
run_result run_in(const ScratchDir &dir, const std::string &command, const std::string &input = "") {
  const std::string in = dir.write(".stdin", input);
  const std::string line = "cd '" + dir.path() + "' && " + command + " <'" + in + "' >'" +
                           dir.file(".stdout") + "' 2>'" + dir.file(".stderr") + "'";
  const int raw = std::system(line.c_str());
  run_result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(dir.file(".stdout"));
  r.err = read_file(dir.file(".stderr"));
  return r;
}

// One member as the archive holds it.
struct member {
  std::string name;
  std::string data;
  long date = 0;
  long uid = 0;
};

// A reader of the common archive format, independent of the library: the
// map ("/") is skipped, long names come from the "//" table.
std::vector<member> read_archive(const std::string &bytes) {
  constexpr std::size_t header = 60;
  std::vector<member> members;
  if (bytes.compare(0, 8, "!<arch>\n") != 0) return members;
  std::string long_names;
  for (std::size_t at = 8; at + header <= bytes.size();) {
    const std::string name_field = bytes.substr(at, 16);
    const long size = std::strtol(bytes.substr(at + 48, 10).c_str(), nullptr, 10);
    member m;
    m.date = std::strtol(bytes.substr(at + 16, 12).c_str(), nullptr, 10);
    m.uid = std::strtol(bytes.substr(at + 28, 6).c_str(), nullptr, 10);
    m.data = bytes.substr(at + header, static_cast<std::size_t>(size));
    at += header + static_cast<std::size_t>(size) + (size & 1);
    if (name_field.rfind("// ", 0) == 0) {
      long_names = m.data;
      continue;
    }
    if (name_field.rfind("/ ", 0) == 0 || name_field.rfind("/SYM64/", 0) == 0) continue;
    if (name_field[0] == '/') {
      const std::size_t offset = std::strtoul(name_field.c_str() + 1, nullptr, 10);
      const std::size_t end = long_names.find('/', offset);
      m.name = long_names.substr(offset, end - offset);
    } else {
      m.name = name_field.substr(0, name_field.find('/'));
    }
    members.push_back(m);
  }
  return members;
}

std::vector<std::string> names_of(const std::vector<member> &members) {
  std::vector<std::string> names;
  for (const member &m : members) names.push_back(m.name);
  return names;
}

// An archive written by hand, for members that the program would never make
// itself: every name goes through the long-name table, so that any text,
// slashes included, can be a name.
std::string hand_archive(const std::vector<member> &members) {
  auto header = [](const std::string &name, std::size_t size) {
    char text[61];
    std::snprintf(text, sizeof text, "%-16s%-12d%-6d%-6d%-8o%-10zu`\n", name.c_str(), 0, 0, 0,
                  0644, size);
    return std::string(text, 60);
  };
  std::string table;
  std::vector<std::size_t> offsets;
  for (const member &m : members) {
    offsets.push_back(table.size());
    table += m.name + "/\n";
  }
  std::string out = "!<arch>\n" + header("//", table.size()) + table;
  if (table.size() & 1) out += '\n';
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += header("/" + std::to_string(offsets[i]), members[i].data.size()) + members[i].data;
    if (members[i].data.size() & 1) out += '\n';
  }
  return out;
}

class PakTest : public testing::Test {
 protected:
  void SetUp() override {
    // The programs start by choosing the default target and open archives
    // through the plug-in target; both come with the library's vectors.
    if (zel_find_target("i586-morvane-linux-gnueabi", nullptr) == nullptr ||
        zel_find_target("plugin", nullptr) == nullptr)
      GTEST_SKIP() << "the default target and the plug-in target are not configured yet";
    ASSERT_TRUE(dir_.ok());
    dir_.write("a.txt", "alpha\n");
    dir_.write("b.txt", "bravo!\n");
    dir_.write("c.txt", "charlie");
  }
  run_result pak(const std::string &args, const std::string &input = "") {
    return run_in(dir_, "'" + pak_program + "' " + args, input);
  }
  std::vector<member> archive(const std::string &name) {
    return read_archive(read_file(dir_.file(name)));
  }
  ScratchDir dir_;
};

TEST_F(PakTest, BuildsListsAndExtractsMembers) {
  run_result r = pak("rc lib.a a.txt b.txt c.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<member> members = archive("lib.a");
  ASSERT_EQ(names_of(members), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(members[1].data, "bravo!\n");

  r = pak("t lib.a");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a.txt\nb.txt\nc.txt\n");
  r = pak("p lib.a c.txt");
  EXPECT_EQ(r.out, "charlie");

  ASSERT_EQ(mkdir(dir_.file("out").c_str(), 0755), 0);
  r = run_in(dir_, "cd out && '" + pak_program + "' xv ../lib.a");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x - a.txt\nx - b.txt\nx - c.txt\n");
  for (const char *name : {"a.txt", "b.txt", "c.txt"})
    EXPECT_EQ(read_file(dir_.file(std::string("out/") + name)), read_file(dir_.file(name)));
}

TEST_F(PakTest, CommandLineErrorsAndStatuses) {
  struct Case {
    const char *name;
    const char *args;
    int status;
    const char *err;
  } const cases[] = {
      {"two operations", "rr lib.a a.txt", 1, "two different operation options specified\n"},
      {"no operation", "v lib.a", 1, "no operation specified\n"},
      {"missing archive to list", "t nothere.a", 9, "nothere.a: No such file or directory\n"},
      {"count must be positive", "dN 0 lib.a a.txt", 1, "Value for `N' must be positive.\n"},
      {"count needs x or d", "tN 1 lib.a a.txt", 1,
       "`N' is only meaningful with the `x' and `d' options.\n"},
      {"u needs r", "qu lib.a a.txt", 1, "`u' is only meaningful with the `r' option.\n"},
      {"u and D", "ruD lib.a a.txt", 1, "`u' is not meaningful with the `D' option.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = pak(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, pak_program + ": " + c.err);
  }
  // A bare program name and an unknown option give the usage on stderr.
  for (const char *args : {"", "-Z lib.a"}) {
    const run_result r = pak(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: " + pak_program), std::string::npos) << r.err;
  }
  const run_result help = pak("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u);
}

TEST_F(PakTest, CreatesWithAMessageUnlessSilent) {
  run_result r = pak("r new.a a.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, pak_program + ": creating new.a\n");
  r = pak("rc other.a a.txt");
  EXPECT_EQ(r.err, "");
}

TEST_F(PakTest, EditsTheMemberChain) {
  struct Case {
    const char *name;
    std::vector<std::string> commands;
    std::vector<std::string> members;
  } const cases[] = {
      {"a file named twice is added twice", {"rc lib.a a.txt a.txt"}, {"a.txt", "a.txt"}},
      {"q appends a duplicate", {"rc lib.a a.txt b.txt", "q lib.a a.txt"},
       {"a.txt", "b.txt", "a.txt"}},
      {"r replaces in place", {"rc lib.a a.txt b.txt", "r lib.a a.txt"}, {"a.txt", "b.txt"}},
      {"move before", {"rc lib.a a.txt b.txt c.txt", "mb a.txt lib.a c.txt"},
       {"c.txt", "a.txt", "b.txt"}},
      {"move after", {"rc lib.a a.txt b.txt c.txt", "ma c.txt lib.a a.txt"},
       {"b.txt", "c.txt", "a.txt"}},
      {"insert before", {"rc lib.a a.txt b.txt", "rb b.txt lib.a c.txt"},
       {"a.txt", "c.txt", "b.txt"}},
      {"delete", {"rc lib.a a.txt b.txt c.txt", "d lib.a b.txt"}, {"a.txt", "c.txt"}},
      {"delete the counted instance", {"rc lib.a a.txt b.txt a.txt", "dN 2 lib.a a.txt"},
       {"a.txt", "b.txt"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir_.file("lib.a").c_str());
    for (const std::string &command : c.commands) {
      const run_result r = pak(command);
      EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    }
    EXPECT_EQ(names_of(archive("lib.a")), c.members);
  }
}

TEST_F(PakTest, NamesThatAreNotMembers) {
  ASSERT_EQ(pak("rc lib.a a.txt").status, 0);
  run_result r = pak("m lib.a zz.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, pak_program + ": no entry zz.o in archive lib.a!\n");
  r = pak("t lib.a zz.o");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "no entry zz.o in archive\n");
  r = pak("dv lib.a zz.o");
  EXPECT_EQ(r.out, "No member named `zz.o'\n");
}

TEST_F(PakTest, ExtractsTheCountedInstanceWithItsDate) {
  dir_.write("x.o", "first");
  ASSERT_EQ(pak("rc lib.a x.o").status, 0);
  dir_.write("x.o", "second!");
  ASSERT_EQ(pak("q lib.a x.o").status, 0);
  unlink(dir_.file("x.o").c_str());
  const run_result r = pak("xN 2 lib.a x.o");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_.file("x.o")), "second!");

  ASSERT_EQ(pak("xo lib.a x.o").status, 0);
  struct stat st;
  ASSERT_EQ(stat(dir_.file("x.o").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, archive("lib.a")[0].date);
  EXPECT_EQ(st.st_atime, st.st_mtime);
}

TEST_F(PakTest, DeterministicArchivesAreReproducible) {
  ASSERT_EQ(pak("rcD one.a a.txt b.txt").status, 0);
  sleep(1);
  ASSERT_EQ(pak("rcD two.a a.txt b.txt").status, 0);
  EXPECT_EQ(read_file(dir_.file("one.a")), read_file(dir_.file("two.a")));
  for (const member &m : archive("one.a")) {
    EXPECT_EQ(m.date, 0);
    EXPECT_EQ(m.uid, 0);
  }
}

TEST_F(PakTest, ReplacingThroughALinkKeepsTheLink) {
  ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0755), 0);
  ASSERT_EQ(pak("rc real/lib.a a.txt").status, 0);
  ASSERT_EQ(symlink("real/lib.a", dir_.file("lib.a").c_str()), 0);
  const run_result r = pak("r lib.a b.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(dir_.file("lib.a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(names_of(archive("real/lib.a")), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(PakTest, ExtractionRefusesUnsafeNamesLinksAndTheArchiveItself) {
  ASSERT_EQ(mkdir(dir_.file("work").c_str(), 0755), 0);
  dir_.write("work/unsafe.a",
             hand_archive({{"../evil.o", "bad"}, {"/tmp/x.o", "bad"}, {"good.o", "fine"}}));
  // Unsafe names are reported and skipped; the rest still come out.
  run_result r = run_in(dir_, "cd work && '" + pak_program + "' x unsafe.a");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, pak_program + ": illegal pathname found in archive member: ../evil.o\n" +
                       pak_program + ": illegal pathname found in archive member: /tmp/x.o\n");
  EXPECT_EQ(read_file(dir_.file("work/good.o")), "fine");
  EXPECT_EQ(access(dir_.file("evil.o").c_str(), F_OK), -1);

  const std::string bytes = hand_archive({{"a.txt", "over"}, {"self.a", "loop"}});
  dir_.write("work/self.a", bytes);
  ASSERT_EQ(symlink("../a.txt", dir_.file("work/a.txt").c_str()), 0);
  // A member is never written through a link planted under its name.
  r = run_in(dir_, "cd work && '" + pak_program + "' x self.a a.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir_.file("a.txt")), "alpha\n");
  // Nor over the archive being read.
  r = run_in(dir_, "cd work && '" + pak_program + "' x self.a self.a");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir_.file("work/self.a")), bytes);
}

TEST_F(PakTest, ACorruptArchiveIsLeftAlone) {
  const std::string bytes = hand_archive({{"a.txt", "alpha\n"}});
  const std::string truncated = bytes.substr(0, bytes.size() - 3);
  dir_.write("bad.a", truncated);
  const run_result r = pak("r bad.a b.txt");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("bad.a"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir_.file("bad.a")), truncated);
  // No temporary is left beside it.
  EXPECT_EQ(run_in(dir_, "ls st* 2>/dev/null | wc -l").out, "0\n");
}

TEST_F(PakTest, MriScripts) {
  struct Case {
    const char *name;
    const char *script;
    int status;
    std::vector<std::string> members;  // of new.a, when it is written
    const char *out;
  } const cases[] = {
      {"create, add and save", "create new.a\naddmod a.txt,b.txt c.txt\nsave\nend\n", 0,
       {"a.txt", "b.txt", "c.txt"}, ""},
      {"lower and upper case keywords", "CREATE new.a\nADDMOD b.txt\nsave\n", 0, {"b.txt"}, ""},
      {"a mixed-case word is a name", "Open new.a\n", 0, {}, "Syntax error in archive script, line 1\n"},
      {"continued lines count", "create new.a\naddmod a.txt +\nb.txt\nbogus\nsave\n", 0,
       {"a.txt", "b.txt"}, "Syntax error in archive script, line 4\n"},
      {"deleting an absent member ends a script", "create new.a\ndelete zz.o\nsave\n", 9, {}, ""},
      {"no output archive", "save\n", 9, {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir_.file("new.a").c_str());
    const run_result r = pak("-M", c.script);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(names_of(archive("new.a")), c.members);
    // The temporary never outlives the run.
    EXPECT_EQ(run_in(dir_, "ls st* 2>/dev/null | wc -l").out, "0\n");
  }
}

TEST_F(PakTest, MriAddlibReversesTheLibrary) {
  ASSERT_EQ(pak("rc lib.a a.txt b.txt c.txt").status, 0);
  const run_result r = pak("-M", "create new.a\naddlib lib.a\nsave\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_of(archive("new.a")), (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));
}

TEST_F(PakTest, YarbNeedsAnOrdinaryNonEmptyArchive) {
  dir_.write("empty.a", "");
  const run_result r = run_in(dir_, "'" + yarb_program + "' missing.a empty.a");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, yarb_program + ": 'missing.a': No such file\n");
}

}  // namespace
