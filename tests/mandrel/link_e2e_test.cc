// Links run by mandrel on real objects and archives: which inputs are read
// and which archive members are pulled in (-t), symbol traces (-y), the
// resolution rules as a table, the compiler driver's static line, and the
// messages for damaged inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

// The object and member names that -t printed, in order.
std::vector<std::string> traced_inputs(const std::string &err) {
  std::vector<std::string> out;
  for (const std::string &line : lines_of(err))
    if (line.find(": ") == std::string::npos) out.push_back(line);
  return out;
}

// The error messages of a link about its inputs, without the references
// that the inputs leave undefined.
std::vector<std::string> other_errors(const std::string &err) {
  std::vector<std::string> out;
  for (const std::string &line : lines_of(err))
    if ((line.find(": error: ") != std::string::npos || line.find("Sanitizer") != std::string::npos) &&
        line.find("undefined reference to") == std::string::npos &&
        line.find("is not defined locally") == std::string::npos &&
        line.find("clang: error: linker command failed") == std::string::npos)
      out.push_back(line);
  return out;
}

std::string host_library(const char *name) {
  const run_result r = run_shell(ScratchDir(), std::string("clang -print-file-name=") + name);
  std::string path = r.out;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

TEST(Link, TheCompilerDriversStaticLineReadsEveryInput) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("hello", "#include <stdio.h>\nint main(void) { printf(\"%d\\n\", 1); return 0; }\n"));
  const run_result r = run_shell(
      d.dir(), "clang -static --ld-path=" + quote(mandrel_path()) +
                   " hello.o -o hello -Wl,-t -Wl,-y,printf -Wl,-y,main");
  EXPECT_TRUE(other_errors(r.err).empty()) << r.err;
  const std::vector<std::string> inputs = traced_inputs(r.err);
  auto find = [&](const std::string &suffix) {
    return std::find_if(inputs.begin(), inputs.end(), [&](const std::string &s) {
      return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
  };
  // Start-up files first, then the program, the libraries' members and the
  // closing start-up files.
  for (const char *name : {"/crt1.o", "/crti.o", "/crtbeginT.o", "hello.o", "libc.a(printf.o)",
                           "/crtend.o", "/crtn.o"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(find(name), inputs.end());
  }
  EXPECT_LT(find("/crti.o"), find("hello.o"));
  EXPECT_LT(find("hello.o"), find("libc.a(printf.o)"));
  EXPECT_LT(find("libc.a(printf.o)"), find("/crtn.o"));
  EXPECT_EQ(inputs.back().substr(inputs.back().size() - 7), "/crtn.o");
  EXPECT_NE(r.err.find("hello.o: reference to printf"), std::string::npos);
  EXPECT_NE(r.err.find("hello.o: definition of main"), std::string::npos);
  EXPECT_NE(r.err.find("libc.a(printf.o): definition of printf"), std::string::npos);
}

TEST(Link, TheHostsStaticLibrariesReadWithoutError) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("v", "int main(void) { return 0; }\n"));
  std::string libs;
  for (const char *name : {"libstdc++.a", "libc.a", "libgcc.a", "libgcc_eh.a"}) {
    const std::string path = host_library(name);
    if (path.find('/') == std::string::npos) GTEST_SKIP() << name << " is not installed";
    libs += " " + quote(path);
  }
  // No start-up files: what they would define stays undefined, which is
  // not what these tests are about.
  const run_result r = d.mandrel("v.o -u _ZNSt8ios_base4InitC1Ev --start-group" + libs +
                                 " --end-group");
  EXPECT_TRUE(other_errors(r.err).empty()) << r.err;
  EXPECT_TRUE(lines_with(r.err, "warning").empty()) << r.err;
}

// Archive member selection.
class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d_.compile("main", "int f1(void); __attribute__((weak)) int w(void);\n"
                                   "int main(void) { return f1() + (w ? w() : 0); }\n"));
    // f2.o is listed before f1.o, which needs it: a second pass picks it.
    ASSERT_TRUE(d_.compile("f2", "int f2(void) { return 2; }\n"));
    ASSERT_TRUE(d_.compile("f1", "int f2(void);\nint f1(void) { return f2(); }\n"));
    ASSERT_TRUE(d_.compile("f3", "int f3(void) { return 3; }\n"));
    ASSERT_TRUE(d_.compile("w", "int w(void) { return 4; }\n"));
    ASSERT_TRUE(d_.compile("u", "int u_sym = 5;\n"));
    ASSERT_TRUE(d_.compile("entry", "void mystart(void) {}\n"));
    ASSERT_TRUE(d_.archive("lib.a", {"f2.o", "f1.o", "f3.o", "w.o", "u.o", "entry.o"}));
    // Two archives that need each other.
    ASSERT_TRUE(d_.compile("m2", "int fa(void);\nint main(void) { return fa(); }\n"));
    ASSERT_TRUE(d_.compile("a1", "int fb(void);\nint fa(void) { return fb(); }\n"));
    ASSERT_TRUE(d_.compile("a2", "int fc(void) { return 1; }\n"));
    ASSERT_TRUE(d_.compile("b1", "int fc(void);\nint fb(void) { return fc(); }\n"));
    ASSERT_TRUE(d_.archive("libA.a", {"a1.o", "a2.o"}));
    ASSERT_TRUE(d_.archive("libB.a", {"b1.o"}));
    // Wrapping: __wrap_xfer calls __real_xfer.
    ASSERT_TRUE(d_.compile("m3", "int xfer(int);\nint main(void) { return xfer(1); }\n"));
    ASSERT_TRUE(d_.compile("wrapx", "int __real_xfer(int);\nint __wrap_xfer(int x) { return __real_xfer(x) + 1; }\n"));
    ASSERT_TRUE(d_.compile("realx", "int xfer(int x) { return x; }\n"));
    ASSERT_TRUE(d_.archive("libw.a", {"wrapx.o", "realx.o"}));
  }
  Mandrel_dir d_;
};

TEST_F(Archives, OnlyTheMembersTheReferencesNeedArePulledIn) {
  struct Case {
    const char *name;
    const char *args;
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {"references and a second pass", "main.o lib.a", {"main.o", "lib.a(f1.o)", "lib.a(f2.o)"}},
      {"the same through page views instead of whole-file maps",
       "--no-map-whole-files --no-keep-files-mapped main.o lib.a",
       {"main.o", "lib.a(f1.o)", "lib.a(f2.o)"}},
      // Within one pass the map order decides: f2 waits for the next pass.
      {"-u pulls a member", "-u u_sym main.o lib.a",
       {"main.o", "lib.a(f1.o)", "lib.a(u.o)", "lib.a(f2.o)"}},
      {"the entry symbol pulls a member", "-e mystart main.o lib.a",
       {"main.o", "lib.a(f1.o)", "lib.a(entry.o)", "lib.a(f2.o)"}},
      {"not under -r", "-r -e mystart main.o lib.a", {"main.o", "lib.a(f1.o)", "lib.a(f2.o)"}},
      {"--whole-archive takes all in archive order", "--whole-archive lib.a --no-whole-archive",
       {"lib.a(f2.o)", "lib.a(f1.o)", "lib.a(f3.o)", "lib.a(w.o)", "lib.a(u.o)", "lib.a(entry.o)"}},
      {"a definition before the archive pulls nothing", "f1.o f2.o main.o lib.a",
       {"f1.o", "f2.o", "main.o"}},
      {"archives that need each other, without a group", "m2.o libA.a libB.a",
       {"m2.o", "libA.a(a1.o)", "libB.a(b1.o)"}},
      {"the same archives in a group", "m2.o --start-group libA.a libB.a --end-group",
       {"m2.o", "libA.a(a1.o)", "libB.a(b1.o)", "libA.a(a2.o)"}},
      {"--wrap pulls the wrapper and the real function", "--wrap=xfer m3.o libw.a",
       {"m3.o", "libw.a(wrapx.o)", "libw.a(realx.o)"}},
      {"without --wrap only the function", "m3.o libw.a", {"m3.o", "libw.a(realx.o)"}},
      {"library search", "main.o -L. -lA -L. -l:lib.a", {"main.o", "./lib.a(f1.o)", "./lib.a(f2.o)"}},
      {"--start-lib objects act as members", "main.o --start-lib f1.o f2.o f3.o --end-lib",
       {"main.o", "f1.o", "f2.o"}},
      {"--start-lib under --whole-archive links all",
       "main.o --whole-archive --start-lib f3.o --end-lib --no-whole-archive f1.o f2.o",
       {"main.o", "f3.o", "f1.o", "f2.o"}},
      {"an empty --start-lib does not stall the link", "main.o --start-lib --end-lib f1.o f2.o",
       {"main.o", "f1.o", "f2.o"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = d_.mandrel(std::string("-t ") + c.args);
    EXPECT_TRUE(other_errors(r.err).empty()) << r.err;
    EXPECT_EQ(traced_inputs(r.err), c.inputs) << r.err;
  }
}

TEST_F(Archives, AThinArchiveOpensItsMemberFiles) {
  ASSERT_EQ(mkdir(d_.file("sub").c_str(), 0755), 0);
  for (const char *m : {"f1.o", "f2.o"})
    ASSERT_EQ(link(d_.file(m).c_str(), (d_.file("sub/") + m).c_str()), 0);
  ASSERT_TRUE(d_.archive("sub/thin.a", {"sub/f1.o", "sub/f2.o"}, "rcsT"));
  const run_result r = d_.mandrel("-t main.o sub/thin.a");
  EXPECT_TRUE(other_errors(r.err).empty()) << r.err;
  const std::vector<std::string> inputs = traced_inputs(r.err);
  ASSERT_EQ(inputs.size(), 3u) << r.err;
  EXPECT_NE(inputs[1].find("f1.o)"), std::string::npos);
  EXPECT_NE(inputs[2].find("f2.o)"), std::string::npos);
}

TEST_F(Archives, SearchOrderFindsTheEarlierDirectoryAndStaticOnly) {
  ASSERT_EQ(mkdir(d_.file("d1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(d_.file("d2").c_str(), 0755), 0);
  ASSERT_TRUE(d_.archive("d1/libfoo.a", {"f1.o"}));
  ASSERT_TRUE(d_.archive("d2/libfoo.a", {"f1.o", "f2.o"}));
  // A libfoo.so in the earlier directory is not an archive; -Bstatic never
  // considers it.
  d_.dir().write("d1/libfoo.so", "not a shared object\n");
  const run_result r = d_.mandrel("-t main.o -Ld2 -Ld1 -Bstatic -lfoo");
  EXPECT_EQ(traced_inputs(r.err),
            (std::vector<std::string>{"main.o", "d2/libfoo.a(f1.o)", "d2/libfoo.a(f2.o)"}))
      << r.err;
  const run_result missing = d_.mandrel("main.o -Ld1 -lnosuch -l:nosuch.a");
  EXPECT_NE(missing.err.find("cannot find -lnosuch"), std::string::npos);
  EXPECT_NE(missing.err.find("cannot find nosuch.a"), std::string::npos);
}

// A directory holds a name when it has an entry of that name, whatever the
// entry is: a dangling link or a directory is found (and fails to open)
// rather than passed over for a later directory, a name with a directory
// in it is never a directory's entry, and a missing directory holds nothing.
TEST_F(Archives, SearchTakesADirectorysEntriesAsTheyAre) {
  for (const char *dir : {"e1", "e2", "e1/sub", "e1/libdir.a"})
    ASSERT_EQ(mkdir(d_.file(dir).c_str(), 0755), 0);
  ASSERT_TRUE(d_.archive("e2/libdang.a", {"f1.o"}));
  ASSERT_TRUE(d_.archive("e2/libdir.a", {"f1.o"}));
  ASSERT_TRUE(d_.archive("e2/libgood.a", {"f1.o"}));
  ASSERT_TRUE(d_.archive("e1/sub/libin.a", {"f1.o"}));
  ASSERT_EQ(symlink("nowhere.a", d_.file("e1/libdang.a").c_str()), 0);
  struct Case {
    const char *name;
    const char *args;
    const char *found;     // the traced input, or null
    const char *message;   // a part of the error, or null
  };
  const Case cases[] = {
      {"an entry in a later directory", "-Lnosuch -Le1 -Le2 -lgood -lgood", "e2/libgood.a(f1.o)",
       nullptr},
      {"a dangling link is the entry", "-Le1 -Le2 -ldang", nullptr, "e1/libdang.a"},
      {"a directory is the entry", "-Le1 -Le2 -ldir", nullptr, "e1/libdir.a"},
      {"a name through a subdirectory", "-Le1 -l:sub/libin.a", nullptr, "cannot find sub/libin.a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = d_.mandrel(std::string("-t main.o -Bstatic ") + c.args);
    if (c.found != nullptr) {
      EXPECT_TRUE(other_errors(r.err).empty()) << r.err;
      EXPECT_EQ(traced_inputs(r.err), (std::vector<std::string>{"main.o", c.found})) << r.err;
    }
    if (c.message != nullptr) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

// A 32-bit and a 64-bit symbol map, written by the test itself, select the
// same members; an archive without a map selects nothing but works under
// --whole-archive.
TEST_F(Archives, BothMapWidthsSelectTheSameMembers) {
  for (int width : {4, 8, 0}) {
    SCOPED_TRACE(width);
    Test_archive a;
    a.map_width = width;
    a.members = {{"f2.o", read_file(d_.file("f2.o")), {"f2"}},
                 {"f1.o", read_file(d_.file("f1.o")), {"f1"}},
                 {"a_member_with_a_long_name.o", read_file(d_.file("f3.o")), {"f3"}}};
    d_.dir().write("mine.a", a.build());
    const run_result r = d_.mandrel("-t main.o mine.a");
    if (width == 0) {
      EXPECT_NE(r.err.find("mine.a: no archive symbol table (run yarb)"), std::string::npos);
      const run_result whole = d_.mandrel("-t --whole-archive mine.a");
      EXPECT_TRUE(other_errors(whole.err).empty()) << whole.err;
      EXPECT_EQ(traced_inputs(whole.err),
                (std::vector<std::string>{"mine.a(f2.o)", "mine.a(f1.o)",
                                          "mine.a(a_member_with_a_long_name.o)"}));
      continue;
    }
    EXPECT_TRUE(other_errors(r.err).empty()) << r.err;
    EXPECT_EQ(traced_inputs(r.err),
              (std::vector<std::string>{"main.o", "mine.a(f1.o)", "mine.a(f2.o)"}));
  }
}

// The resolution rules, observed through their messages.
TEST(Resolution, RulesAsATable) {
  Mandrel_dir d;
  struct Source {
    const char *name;
    const char *text;
    const char *flags;
  };
  const Source sources[] = {
      {"strong1", "int x = 1;\n", ""},
      {"strong2", "int x = 2;\n", ""},
      {"weak", "__attribute__((weak)) int x = 3;\n", ""},
      {"undef", "extern int x; int *px = &x;\n", ""},
      {"common4", "int c;\n", "-fcommon"},
      {"common8", "long c;\n", "-fcommon"},
      {"common4b", "int c;\n", "-fcommon"},
      {"cdef", "int c = 1;\n", ""},
      {"tls", "__thread int t = 1;\n", ""},
      {"notls", "int t = 1;\n", ""},
      {"main", "int main(void) { return 0; }\n", ""},
  };
  for (const Source &s : sources) ASSERT_TRUE(d.compile(s.name, s.text, s.flags)) << s.name;
  ASSERT_TRUE(d.archive("libdup.a", {"strong2.o"}));

  struct Case {
    const char *name;
    const char *args;
    std::vector<std::string> messages;  // other error and warning lines, by substring
  };
  const std::string prog = mandrel_path();
  const Case cases[] = {
      {"strong and strong", "main.o strong1.o strong2.o",
       {"error: strong2.o: multiple definition of 'x'"}},
      {"strong and strong under -z muldefs", "-z muldefs main.o strong1.o strong2.o", {}},
      {"and under --allow-multiple-definition",
       "--allow-multiple-definition main.o strong1.o strong2.o", {}},
      {"weak then strong", "main.o weak.o strong1.o", {}},
      {"strong then weak", "main.o strong1.o weak.o", {}},
      {"undefined then strong", "main.o undef.o strong1.o", {}},
      {"a member that defines a defined name is not pulled", "main.o strong1.o undef.o libdup.a",
       {}},
      {"a pulled member that redefines", "main.o undef.o libdup.a strong1.o",
       {"error: strong1.o: multiple definition of 'x'"}},
      {"common and larger common", "--warn-common main.o common4.o common8.o",
       {"warning: common8.o: common of 'c' overidden by larger common"}},
      {"common and smaller common", "--warn-common main.o common8.o common4.o",
       {"warning: common4.o: common of 'c' overriding smaller common"}},
      {"equal commons", "--warn-common main.o common4.o common4b.o",
       {"warning: common4b.o: multiple common of 'c'"}},
      {"commons quietly without --warn-common", "main.o common4.o common8.o", {}},
      {"definition after common", "--warn-common main.o common4.o cdef.o",
       {"warning: cdef.o: definition of 'c' overriding common"}},
      {"common after definition", "--warn-common main.o cdef.o common4.o",
       {"warning: common4.o: common 'c' overridden by previous definition"}},
      {"TLS against non-TLS", "main.o tls.o notls.o",
       {"error: notls.o: symbol 't' used as both __thread and non-__thread",
        "error: notls.o: multiple definition of 't'"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = d.mandrel(c.args);
    bool any_error = false;
    for (const std::string &m : c.messages) any_error |= m.find("error:") != std::string::npos;
    EXPECT_EQ(r.status, any_error ? 1 : 0) << r.err;
    std::vector<std::string> got;
    for (const std::string &line : lines_of(r.err))
      if (line.find("error") != std::string::npos || line.find("warning") != std::string::npos)
        got.push_back(line);
    ASSERT_EQ(got.size(), c.messages.size()) << r.err;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NE(got[i].find(c.messages[i]), std::string::npos) << got[i];
    // Every resolution message is followed by the line naming the earlier
    // definition.
    EXPECT_EQ(lines_with(r.err, "previous definition here").size(), c.messages.size()) << r.err;
  }
  const run_result r = d.mandrel("main.o strong1.o strong2.o");
  EXPECT_NE(r.err.find(prog + ": strong1.o: previous definition here"), std::string::npos) << r.err;
}

// Damaged inputs: one message naming the file, status 1, no crash.
TEST(BadInput, ObjectsArchivesAndMembers) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("good", "int g = 1; int main(void) { return g; }\n"));
  ASSERT_TRUE(d.compile("x32", "int y = 1;\n", "-mx32"));
  ASSERT_TRUE(d.compile("i386", "int y = 1;\n", "-m32"));
  {
    // An i386 object marked for a machine this linker has no back end for.
    std::string s = read_file(d.file("i386.o"));
    s[18] = static_cast<char>(75);
    d.dir().write("other.o", s);
  }
  const std::string good = read_file(d.file("good.o"));
  auto patched = [&](size_t off, const std::string &bytes) {
    std::string s = good;
    s.replace(off, bytes.size(), bytes);
    return s;
  };
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // The symbol table's header, found by an independent walk of the headers.
  const uint64_t shoff = *reinterpret_cast<const uint64_t *>(good.data() + 0x28);
  const uint16_t shnum = *reinterpret_cast<const uint16_t *>(good.data() + 0x3c);
  size_t symtab_hdr = 0;
  for (uint16_t i = 0; i < shnum; ++i)
    if (*reinterpret_cast<const uint32_t *>(good.data() + shoff + i * 64 + 4) == 2)
      symtab_hdr = shoff + i * 64;
  ASSERT_NE(symtab_hdr, 0u);
  const uint64_t symoff = *reinterpret_cast<const uint64_t *>(good.data() + symtab_hdr + 24);
  const uint64_t symsize = *reinterpret_cast<const uint64_t *>(good.data() + symtab_hdr + 32);

  d.dir().write("short.o", good.substr(0, 40));
  d.dir().write("class.o", patched(4, "\x03"));
  d.dir().write("version.o", patched(6, "\x02"));
  d.dir().write("shoff.o", patched(0x28, std::string("\xff\xff\xff\x7f\0\0\0\0", 8)));
  d.dir().write("shoff_neg.o", patched(0x28, std::string("\0\0\0\0\0\0\0\x80", 8)));
  d.dir().write("info.o", patched(symtab_hdr + 44, le32(0x7fffffff)));
  d.dir().write("machine.o", patched(18, std::string("\x4b\0", 2)));
  d.dir().write("type.o", patched(16, std::string("\x04\0", 2)));
  std::string badname = good;
  // Every global's name offset beyond the string table.
  const uint32_t locals = *reinterpret_cast<const uint32_t *>(good.data() + symtab_hdr + 44);
  for (uint64_t i = locals; i < symsize / 24; ++i)
    badname.replace(symoff + i * 24, 4, le32(0x7ffffff0));
  d.dir().write("name.o", badname);
  // The first relocation of .rela.text names a symbol far past the table.
  size_t rela_hdr = 0;
  for (uint16_t i = 0; i < shnum; ++i)
    if (*reinterpret_cast<const uint32_t *>(good.data() + shoff + i * 64 + 4) == 4 &&
        rela_hdr == 0)
      rela_hdr = shoff + i * 64;
  ASSERT_NE(rela_hdr, 0u);
  const uint64_t relaoff = *reinterpret_cast<const uint64_t *>(good.data() + rela_hdr + 24);
  const uint32_t rela_target = *reinterpret_cast<const uint32_t *>(good.data() + rela_hdr + 44);
  d.dir().write("relsym.o", patched(relaoff + 12, le32(0x00ffffff)));
  const std::string relsym_message = "relsym.o: relocation 0 in section " +
                                     std::to_string(rela_target) +
                                     " refers to symbol 16777215 outside the symbol table";
  d.dir().write("empty.o", "");
  d.dir().write("text.o", "just some text\n");
  // A compiler's bitcode, raw and in its wrapper, which no plug-in claims.
  d.dir().write("bitcode.o", std::string("BC\xc0\xde\x35\x14\0\0\x05\0\0\0", 12));
  d.dir().write("wrapped.o", std::string("\xde\xc0\x17\x0b\0\0\0\0\x14\0\0\0", 12));

  Test_archive members_ok;
  members_ok.members = {{"good.o", good, {"g"}}};
  const std::string archive = members_ok.build();
  auto arch_patched = [&](size_t off, const std::string &bytes) {
    std::string s = archive;
    s.replace(off, bytes.size(), bytes);
    return s;
  };
  d.dir().write("fmag.a", arch_patched(8 + 58, "xx"));
  d.dir().write("size.a", arch_patched(8 + 48, "12x4      "));
  d.dir().write("count.a", arch_patched(8 + 60, std::string("\x7f\xff\xff\xff", 4)));
  // Offset of the member header far beyond the archive.
  d.dir().write("offset.a", arch_patched(8 + 64, std::string("\x10\0\0\0", 4)));
  d.dir().write("names.a", archive.substr(0, 8) + Test_archive::header("/", 10) +
                               std::string("\0\0\0\x01\0\0\0\x08gg", 10));
  Test_archive textmember;
  textmember.members = {{"t.o", "not an object at all", {"g"}}};
  d.dir().write("notelf.a", textmember.build());
  Test_archive bitcodemember;
  bitcodemember.members = {{"bc.o", std::string("BC\xc0\xde\x35\x14\0\0\x05\0\0\0", 12), {"g"}}};
  d.dir().write("bitcode.a", bitcodemember.build());
  Test_archive zeromember;
  zeromember.members = {{"z.o", "", {"g"}}};
  d.dir().write("zero.a", zeromember.build());
  Test_archive longname;
  longname.members = {{"a_very_long_member_name.o", good, {"g"}}};
  std::string badlong = longname.build();
  badlong.replace(badlong.find("a_very_long_member_name.o/\n") + 25, 2, "xx");
  d.dir().write("longname.a", badlong);
  std::string badindex = longname.build();
  const size_t slash = badindex.rfind("/0 ");
  badindex.replace(slash, 3, "/99");
  d.dir().write("index.a", badindex);
  d.dir().write("shortheader.a", archive + "abc");
  // The member's size runs past the end of the archive.
  d.dir().write("truncated.a", archive.substr(0, archive.size() - 100));

  struct Case {
    const char *args;
    const char *message;
  };
  const Case cases[] = {
      {"short.o", "short.o: ELF file too short"},
      {"class.o", "class.o: unsupported ELF class 3"},
      {"version.o", "version.o: unsupported ELF version 2"},
      {"shoff.o", "shoff.o: attempt to map"},
      {"shoff_neg.o", "shoff_neg.o: attempt to map"},
      {"info.o", "info.o: symbol table local count 2147483647 exceeds"},
      {"machine.o", "machine.o: unsupported ELF machine number 75"},
      {"type.o", "type.o: unsupported ELF file type 4"},
      {"name.o", "name.o: bad global symbol name offset"},
      {"relsym.o", relsym_message.c_str()},
      {"empty.o", "empty.o: file is empty"},
      {"text.o", "text.o: not an object or archive"},
      {"bitcode.o", "bitcode.o: a bitcode object, which only a plug-in can link (-plugin); "
                    "not an object or archive"},
      {"wrapped.o", "wrapped.o: a bitcode object, which only a plug-in can link (-plugin); "
                    "not an object or archive"},
      {"-u g bitcode.a", "bitcode.a(bc.o): a bitcode object, which only a plug-in can link "
                         "(-plugin); not an ELF object"},
      {"other.o", "other.o: unsupported ELF machine number 75"},
      {"good.o x32.o", "x32.o: incompatible target"},
      {"-u g good.o fmag.a", "fmag.a: malformed archive header at 8"},
      {"-u g good.o size.a", "size.a: malformed archive header size at 8"},
      {"-u g good.o count.a", "count.a: archive symbol table count"},
      {"-u g2 good.o offset.a", nullptr},
      {"-u gg good.o names.a", "names.a: bad archive symbol table names"},
      {"good.o -u q notelf.a", nullptr},
      {"-u g good.o notelf.a", nullptr},
      {"-u g2 good.o zero.a", nullptr},
      {"--whole-archive longname.a", "longname.a: bad extended name entry at header"},
      {"--whole-archive index.a", "index.a: bad extended name index at"},
      {"--whole-archive shortheader.a", "shortheader.a: short archive header at"},
      {"--whole-archive truncated.a", "truncated.a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const run_result r = d.mandrel(c.args);
    // A damaged member that nothing needs is never read: that link succeeds.
    EXPECT_EQ(r.status, c.message != nullptr ? 1 : 0) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    if (c.message != nullptr) EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Bitcode is said to be bitcode, not parsed as a script as well.
    if (std::string(c.args).find("bitcode") != std::string::npos ||
        std::string(c.args).find("wrapped") != std::string::npos)
      EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  }
  // A member that is not an object, pulled in by its map entry.
  const run_result notelf = d.mandrel("-u g notelf.a good.o");
  EXPECT_NE(notelf.err.find("notelf.a: member at 78 is not an ELF object"), std::string::npos)
      << notelf.err;
  const run_result zero = d.mandrel("-u g zero.a good.o");
  EXPECT_NE(zero.err.find("zero.a: member at 78 is not an ELF object"), std::string::npos)
      << zero.err;
  const run_result offset = d.mandrel("-u g offset.a good.o");
  EXPECT_NE(offset.err.find("offset.a: short archive header at"), std::string::npos) << offset.err;
}

// A warning section's text ends with the section, whether or not a NUL
// ends it; the bytes of the next section are not part of it.
TEST(BadInput, AWarningSectionWithoutItsNulEndsWithTheSection) {
  Mandrel_dir d;
  d.dir().write("lib.s",
                "  .text\n  .globl old_api\nold_api:\n  ret\n"
                "  .section .gnu.warning.old_api,\"\",@progbits\n  .ascii \"old_api is old\"\n"
                "  .section .after,\"\",@progbits\n  .ascii \"XYZXYZ\"\n");
  ASSERT_EQ(run_shell(d.dir(), "clang -c lib.s -o lib.o").status, 0);
  ASSERT_TRUE(d.compile("main", "void old_api(void);\nvoid _start(void) { old_api(); }\n"));
  const run_result r = d.mandrel("main.o lib.o -o prog");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: old_api is old\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("XYZ"), std::string::npos) << r.err;
}

// The debugging references of a discarded copy of a group point at the kept
// copy's member of the same name and size, whatever the members' order; a
// member whose size differs, or that the kept copy lacks, points nowhere.
// The larger group is past the length that is searched by a plain scan.
// The kept names are read where the input is mapped, or copied when its
// views do not last: every way of reading the files, from an object and
// from an archive member, maps the same.
TEST(Comdat, DiscardedMembersMapToTheKeptCopyByNameAndSize) {
  struct Mode {
    int members;
    const char *options;
    const char *inputs;
  };
  const Mode modes[] = {
      {3, "", "a.o b.o"},
      {40, "", "a.o b.o"},
      {3, "", "-u bglobal a.o libb.a"},
      {40, "", "-u bglobal a.o libb.a"},
      {40, "--no-keep-files-mapped", "-u bglobal a.o libb.a"},
      {40, "--no-map-whole-files --no-keep-files-mapped", "-u bglobal a.o libb.a"},
  };
  for (const Mode &mode : modes) {
    const int members = mode.members;
    SCOPED_TRACE(std::to_string(members) + " " + mode.options + " " + mode.inputs);
    Mandrel_dir d;
    auto member = [](const std::string &name, const std::string &label, int bytes) {
      return ".section " + name + ",\"axG\",@progbits,sig,comdat\n" + label + ": .fill " +
             std::to_string(bytes) + ",1,0x90\n";
    };
    std::string a = ".text\n.globl _start\n_start: ret\n", b = ".globl bglobal\nbglobal:\n";
    for (int i = 0; i < members; ++i)
      a += member(".text.m" + std::to_string(i), "am" + std::to_string(i), i + 1);
    for (int i = members - 1; i >= 0; --i)
      b += member(".text.m" + std::to_string(i), "bm" + std::to_string(i), i + 1 + (i == 1));
    b += member(".text.extra", "bextra", 1);
    b += ".section .debug_info,\"\",@progbits\n";
    for (int i = 0; i < members; ++i) b += ".quad bm" + std::to_string(i) + "\n";
    b += ".quad bextra\n";
    d.dir().write("a.s", a);
    d.dir().write("b.s", b);
    ASSERT_EQ(run_shell(d.dir(), "clang -c a.s -o a.o && clang -c b.s -o b.o").status, 0);
    ASSERT_TRUE(d.archive("libb.a", {"b.o"}));
    const run_result r =
        d.mandrel(std::string("-e _start ") + mode.options + " " + mode.inputs + " -o out");
    ASSERT_EQ(r.status, 0) << r.err;
    const test_elf::Elf out(d.file("out"));
    std::map<std::string, uint64_t> kept;
    for (const test_elf::Sym &s : out.symbols()) kept[s.name] = s.value;
    const test_elf::Section *info = out.section(".debug_info");
    ASSERT_NE(info, nullptr);
    const std::string words = out.contents(*info);
    ASSERT_EQ(words.size(), static_cast<size_t>(members + 1) * 8);
    for (int i = 0; i <= members; ++i) {
      uint64_t v = 0;
      std::memcpy(&v, words.data() + i * 8, 8);
      const std::string label = "am" + std::to_string(i);
      if (i == 1 || i == members) {
        EXPECT_EQ(v, 0u) << i;
      } else {
        ASSERT_EQ(kept.count(label), 1u) << label;
        EXPECT_EQ(v, kept[label]) << label;
      }
    }
  }
}

// A failed link leaves an earlier output as it was, never touches "-" and
// never writes through a symbolic link; nothing of its own is left.
TEST(Exit, AFailedLinkKeepsTheEarlierOutput) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("a", "int main(void) { return 0; }\n"));
  // A second definition of main makes every link below fail.
  ASSERT_TRUE(d.compile("b", "int main(void) { return 1; }\n"));
  d.dir().write("out", "old output\n");
  d.dir().write("-", "an unrelated file named dash\n");
  d.dir().write("target", "what the link points at\n");
  ASSERT_EQ(symlink("target", d.file("lnk").c_str()), 0);
  EXPECT_EQ(d.mandrel("-o out a.o b.o").status, 1);
  EXPECT_EQ(read_file(d.file("out")), "old output\n");
  EXPECT_EQ(d.mandrel("-o - a.o b.o").status, 1);
  EXPECT_TRUE(exists(d.file("-")));
  EXPECT_EQ(d.mandrel("-o lnk a.o b.o").status, 1);
  EXPECT_TRUE(exists(d.file("lnk")));
  EXPECT_EQ(read_file(d.file("target")), "what the link points at\n");
  for (const auto &entry : std::filesystem::directory_iterator(d.dir().path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// --noinhibit-exec writes the output of a link with errors, under its own
// name, and the exit status says success.
TEST(Exit, NoinhibitExecWritesTheOutputDespiteErrors) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("a", "int main(void) { return 0; }\n"));
  ASSERT_TRUE(d.compile("b", "int main(void) { return 1; }\n"));
  d.dir().write("out", "old output\n");
  const run_result r = d.mandrel("--noinhibit-exec -o out a.o b.o");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("multiple definition of 'main'"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(d.file("out")).substr(0, 4), "\x7f" "ELF");
  const run_result ls = run_shell(d.dir(), "ls -a");
  EXPECT_EQ(ls.out.find(".tmp"), std::string::npos) << ls.out;
}

// --fatal-warnings makes a link that only warns a failed one: status 1,
// the error after the warning, and, as for any failure, the earlier output
// kept (or none made); --noinhibit-exec still writes it.
TEST(Exit, FatalWarningsFailTheLinkAndKeepTheEarlierOutput) {
  Mandrel_dir d;
  d.dir().write("st.s", ".text\n.globl _start\n_start: ret\n"
                        ".section .note.GNU-stack,\"\",@progbits\n");
  d.dir().write("nostack.s", ".data\n.long 1\n");
  ASSERT_EQ(run_shell(d.dir(), "clang -c st.s nostack.s").status, 0);
  ASSERT_TRUE(d.compile("c1", "int shared_common;\nint main(void) { return 0; }\n",
                        "-fcommon"));
  ASSERT_TRUE(d.compile("c2", "int shared_common;\n", "-fcommon"));
  d.dir().write("textrel.s", ".text\n.globl f\nf: movl $data, %eax\n ret\n"
                             ".data\ndata: .long 0\n"
                             ".section .note.GNU-stack,\"\",@progbits\n");
  ASSERT_EQ(run_shell(d.dir(), "clang -m32 -c textrel.s").status, 0);
  struct Case {
    const char *name, *args, *warning;
  } cases[] = {
      {"executable stack", "--warn-execstack st.o nostack.o", "implies executable stack"},
      {"common symbols", "--warn-common -e main c1.o c2.o", "multiple common of 'shared_common'"},
      {"text relocations", "-m elf_i386 -shared --warn-shared-textrel textrel.o",
       "shared library text segment is not shareable"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string args = std::string(c.args) + " -o out";
    ::unlink(d.file("out").c_str());
    run_result r = d.mandrel(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    EXPECT_TRUE(exists(d.file("out")));

    d.dir().write("out", "old output\n");
    r = d.mandrel("--fatal-warnings " + args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("error: treating warnings as errors"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(d.file("out")), "old output\n");
    ::unlink(d.file("out").c_str());
    EXPECT_EQ(d.mandrel("--fatal-warnings " + args).status, 1);
    EXPECT_FALSE(exists(d.file("out")));

    r = d.mandrel("--fatal-warnings --noinhibit-exec " + args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file("out")).substr(0, 4), "\x7f" "ELF");
    const run_result ls = run_shell(d.dir(), "ls -a");
    EXPECT_EQ(ls.out.find(".tmp"), std::string::npos) << ls.out;
  }
}

TEST(Reports, StatsTracesAndTaskDebugging) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("a", "int main(void) { return 0; }\n"));
  ASSERT_TRUE(d.compile("b", "int b;\n"));
  const run_result stats = d.mandrel("--stats a.o");
  for (const char *line : {": initial tasks run time: (user: ", ": middle tasks run time: (user: ",
                           ": final tasks run time: (user: ", ": total run time: (user: ",
                           ": total space allocated by malloc: ", ": total bytes mapped for read: ",
                           ": archive libraries: ", ": lib groups: ", ": output file size: ",
                           ": symbol table entries: "}) {
    SCOPED_TRACE(line);
    EXPECT_NE(stats.err.find(line), std::string::npos) << stats.err;
  }
  const run_result tasks = d.mandrel("--debug=task a.o b.o");
  const std::vector<std::string> running = lines_with(tasks.err, "running   task");
  std::vector<std::string> names;
  for (const std::string &l : running) names.push_back(l.substr(l.find("task ") + 5));
  // Reading may run in any order; symbols are added in argument order and
  // the middle step comes after both.
  auto pos = [&](const std::string &n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("Add_symbols a.o"), pos("Add_symbols b.o"));
  EXPECT_LT(pos("Add_symbols b.o"), pos("Task_function Middle_runner"));
  EXPECT_LT(pos("Read_symbols a.o"), static_cast<long>(names.size()));
}

}  // namespace
