// Scripts read by mandrel from the outside: scripts among the inputs
// (GROUP, INPUT, AS_NEEDED, -l names, sysroot, OUTPUT_FORMAT, SEARCH_DIR),
// scripts named with -T, INCLUDE, --defsym, and their errors.  The programs
// linked run and print.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

const char *const main_source =
    "#include <stdio.h>\n"
    "int fa(void);\n"
    "int main(void) { printf(\"%d\\n\", fa()); return 0; }\n";
// fa in liba.a needs fb in libb.a, which needs fc back in liba.a.
const char *const a1_source = "int fb(void); int fa(void) { return fb() + 1; }\n";
const char *const a2_source = "int fc(void) { return 40; }\n";
const char *const b1_source = "int fc(void); int fb(void) { return fc() + 1; }\n";

class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d_.compile("main", main_source));
    ASSERT_TRUE(d_.compile("a1", a1_source));
    ASSERT_TRUE(d_.compile("a2", a2_source));
    ASSERT_TRUE(d_.compile("b1", b1_source));
    ASSERT_TRUE(d_.archive("liba.a", {"a1.o", "a2.o"}));
    ASSERT_TRUE(d_.archive("libb.a", {"b1.o"}));
  }
  run_result link(const std::string &args) const {
    return run_shell(d_.dir(), "timeout 120 clang -static --ld-path=" + quote(mandrel_path()) +
                                   " " + args + " -o prog");
  }
  void expect_runs(const std::string &args, const std::string &out = "42\n") const {
    const run_result l = link(args);
    ASSERT_EQ(l.status, 0) << l.err;
    const run_result r = run_shell(d_.dir(), "timeout 20 ./prog");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
  }
  Mandrel_dir d_;
};

TEST_F(Scripts, GroupScriptWithCrossReferencesLinksAndRuns) {
  struct Case {
    const char *name;
    const char *script;
    const char *args;
  };
  const Case cases[] = {
      {"group named as a file", "GROUP ( liba.a libb.a )", "main.o cross.ld"},
      {"group found by -l", "/* a comment */\nGROUP(liba.a libb.a)", "main.o -L. -lcross"},
      {"inputs and a library", "INPUT(liba.a) INPUT ( -lb ) INPUT(liba.a)", "main.o -L. cross.ld"},
      {"comma-separated", "GROUP ( liba.a , libb.a )", "main.o cross.ld"},
      {"output format of this target", "OUTPUT_FORMAT(elf64-x86-64)\nGROUP ( liba.a libb.a )",
       "main.o cross.ld"},
      {"as needed", "GROUP ( AS_NEEDED ( liba.a libb.a ) )", "main.o cross.ld"},
      {"another target's format in a named script",
       "OUTPUT_FORMAT(elf32-i386)\nGROUP ( liba.a libb.a )", "main.o cross.ld"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    d_.dir().write("cross.ld", c.script);
    d_.dir().write("libcross.a", c.script);
    expect_runs(c.args);
  }
}

TEST_F(Scripts, RelativeNamesAreSearchedInTheScriptsDirectory) {
  ASSERT_EQ(run_shell(d_.dir(), "mkdir -p sub && mv liba.a libb.a sub/").status, 0);
  d_.dir().write("sub/libcross.a", "GROUP ( liba.a libb.a )");
  expect_runs("main.o -Lsub -lcross");
}

TEST_F(Scripts, AbsoluteNamesInASysrootScriptGetTheSysroot) {
  ASSERT_EQ(run_shell(d_.dir(), "mkdir -p root/usr/lib && mv liba.a libb.a root/usr/lib/").status,
            0);
  d_.dir().write("root/usr/lib/libcross.a", "GROUP ( /usr/lib/liba.a libb.a )");
  const std::string root = d_.file("root");
  expect_runs("main.o -Wl,--sysroot=" + quote(root) + " -L" + quote(root + "/usr/lib") +
              " -lcross");
}

TEST_F(Scripts, TheHostsMathLibraryScriptIsRead) {
  d_.compile("m",
             "#include <math.h>\n#include <stdio.h>\n"
             "volatile double x = 2.0;\n"
             "int main(void) { printf(\"%.3f\\n\", sqrt(x) * cos(0.0)); return 0; }\n");
  expect_runs("m.o -lm", "1.414\n");
}

TEST_F(Scripts, IncompatibleOutputFormatInASearchedScriptGoesOnSearching) {
  ASSERT_EQ(run_shell(d_.dir(), "mkdir -p one two && cp liba.a two/libz.a").status, 0);
  d_.dir().write("one/libz.a", "OUTPUT_FORMAT(elf32-i386)\nGROUP(nosuch.a)");
  const run_result l = link("main.o -Wl,--warn-search-mismatch -Lone -Ltwo -lz libb.a two/libz.a");
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.err.find("skipping incompatible one/libz.a while searching for z"),
            std::string::npos)
      << l.err;
  EXPECT_EQ(run_shell(d_.dir(), "timeout 20 ./prog").out, "42\n");
}

TEST_F(Scripts, CommandLineScriptsAndDefsym) {
  d_.compile("show",
             "#include <stdio.h>\n"
             "extern char base[], moved[], answer[], alias[];\n"
             "int main(void) {\n"
             "  printf(\"%lx %lx %lx %d\\n\", (unsigned long)base, (unsigned long)moved,\n"
             "         (unsigned long)answer, (void *)alias == (void *)main);\n"
             "  return 0;\n"
             "}\n");
  d_.dir().write("defs.ld",
                 "/* symbols only */\n"
                 "answer = base * 2 + ABSOLUTE(2);\n"
                 "PROVIDE(unused = nosuch);\n"
                 "alias = main;\n"
                 "ASSERT(answer == 0x2002, \"answer is wrong\");\n");
  expect_runs("show.o -Wl,--defsym,base=0x1000 -Wl,--defsym=moved=base+0x10 -Wl,-T,defs.ld",
              "1000 1010 2002 1\n");
}

// A compound assignment counts from the symbol's value before it, however
// often the link evaluates it: once while addresses are assigned, once at
// the end.
TEST_F(Scripts, CompoundAssignmentsApplyOnce) {
  d_.compile("show",
             "#include <stdio.h>\n"
             "extern char x[], y[], z[];\n"
             "int main(void) {\n"
             "  printf(\"%lx %lx %lx\\n\", (long)x, (long)y, (long)z);\n"
             "  return 0;\n"
             "}\n");
  d_.dir().write("compound.ld", "x += 4;\ny |= 0x30;\nz -= 1;\n");
  expect_runs("show.o -Wl,-T,compound.ld", "4 30 ffffffffffffffff\n");

  // Inside SECTIONS, where dot is known and the statements run in order.
  d_.compile("start", "extern char w[], u[];\nlong get(void) { return (long)w + (long)u; }\n",
             "-fno-pic");
  d_.dir().write("sections.ld",
                 "SECTIONS { w += 8; .text : { *(.text) } u += 0x100; .data : { *(.data) } }\n");
  const run_result l = run_shell(
      d_.dir(), quote(mandrel_path()) + " -static -e get -T sections.ld start.o -o inside");
  ASSERT_EQ(l.status, 0) << l.err;
  const cross_elf::Elf elf(d_.dir().file("inside"));
  ASSERT_TRUE(elf.ok());
  const auto w = elf.symbol("w"), u = elf.symbol("u");
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(w->value, 8u);
  EXPECT_EQ(u->value, 0x100u);
}

// A symbol may be assigned more than once: each assignment of a pass starts
// from what the one before it left, the last one wins, and a later one may
// move the symbol into another section.  An assignment or --defsym of a name
// an object defines replaces that definition.
TEST_F(Scripts, RepeatedAssignmentsToOneSymbolFollowEachOther) {
  d_.compile("start", "int d = 1;\nlong get(void) { return d; }\n", "-fno-pic");
  struct Want {
    const char *name;
    uint64_t value;
    const char *section;  // "" when absolute
  };
  struct Case {
    const char *name;
    const char *script;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"outside SECTIONS", "a = 0x10; a -= 1; b += 4; b += 4; c = a; c <<= 2;\n",
       {{"a", 0xf, ""}, {"b", 8, ""}, {"c", 0x3c, ""}}},
      {"inside SECTIONS",
       "SECTIONS { . = 0x400000; b += 4; b += 4; .text : { *(.text*) }\n"
       "  .data : { *(.data*) } t = ADDR(.text); t += 4; t += 4; }\n",
       {{"b", 8, ""}, {"t", 0x400008, ".text"}}},
      {"into another section",
       "SECTIONS { . = 0x400000; .text : { *(.text*) } .data : { *(.data*) }\n"
       "  x = ADDR(.text); x = ADDR(.data) + 1; }\n",
       {{"x", 0, ".data"}}},
      {"read inside SECTIONS from outside",
       "a = 0x10; a -= 1;\nSECTIONS { . = 0x400000; .text : { *(.text*) } r = a; r += 1; }\n",
       {{"a", 0xf, ""}, {"r", 0x10, ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    d_.dir().write("repeat.ld", c.script);
    const run_result l = run_shell(
        d_.dir(), quote(mandrel_path()) + " -static -e get -T repeat.ld start.o -o repeat");
    ASSERT_EQ(l.status, 0) << l.err;
    const cross_elf::Elf elf(d_.dir().file("repeat"));
    ASSERT_TRUE(elf.ok());
    for (const Want &w : c.want) {
      SCOPED_TRACE(w.name);
      const auto sym = elf.symbol(w.name);
      ASSERT_TRUE(sym.has_value());
      if (*w.section == '\0') {
        EXPECT_EQ(sym->shndx, 0xfff1u);  // absolute
        EXPECT_EQ(sym->value, w.value);
      } else {
        ASSERT_LT(sym->shndx, elf.sections().size());
        const cross_elf::Section &in = elf.sections()[sym->shndx];
        EXPECT_EQ(in.name, w.section);
        // 0 stands for one past the start of the section, wherever it is.
        EXPECT_EQ(sym->value, w.value != 0 ? w.value : in.addr + 1);
      }
    }
  }

  // The program reads the value the script and --defsym gave the names its
  // objects define.
  d_.compile("shown",
             "#include <stdio.h>\n"
             "char fa[] = \"object\", fb[] = \"object\";\n"
             "int main(void) { printf(\"%lx %lx\\n\", (long)fa, (long)fb); return 0; }\n",
             "-fno-pic");
  d_.dir().write("over.ld", "fa = 0x1000; fa += 0x10;\n");
  expect_runs("-no-pie shown.o over.ld -Wl,--defsym=fb=0x20 -Wl,--defsym=fb=0x30",
              "1010 30\n");
}

TEST_F(Scripts, InputsOfACommandLineScriptJoinTheLinkAtItsPlace) {
  d_.dir().write("inputs.ld", "INPUT(liba.a) GROUP(libb.a liba.a)\n");
  expect_runs("main.o -Wl,-T,inputs.ld");
}

// Bad scripts: a message with the file, line and column, status 1, and no
// output file.
TEST_F(Scripts, ErrorsNameTheFileLineAndColumnAndWriteNothing) {
  struct Case {
    const char *name;
    const char *files[3][2];
    const char *args;
    const char *message;
  };
  const Case cases[] = {
      {"syntax error among the inputs",
       {{"bad.ld", "GROUP ( liba.a\n  libb.a"}, {}, {}},
       "main.o bad.ld",
       "bad.ld:2:9: syntax error, unexpected $end"},
      {"syntax error in -T",
       {{"bad.ld", "x = 1;\nOUTPUT(a)\n"}, {}, {}},
       "main.o -Wl,-T,bad.ld liba.a libb.a",
       "bad.ld:2:1: syntax error, unexpected OUTPUT"},
      {"invalid character",
       {{"bad.ld", "GROUP(liba.a libb.a) \x01"}, {}, {}},
       "main.o bad.ld",
       "bad.ld:1:22: invalid character"},
      {"library prefix",
       {{"bad.ld", "INPUT(-Lfoo)"}, {}, {}},
       "main.o bad.ld",
       "bad.ld:1:8: library name must be prefixed with -l"},
      {"include cycle",
       {{"one.ld", "INCLUDE two.ld"}, {"two.ld", "x = 1;\nINCLUDE one.ld\n"}, {}},
       "main.o -Wl,-T,one.ld liba.a libb.a",
       "two.ld:2:9: INCLUDE cycle: one.ld is already being read"},
      {"include of itself",
       {{"self.ld", "INCLUDE self.ld"}, {}, {}},
       "main.o -Wl,-T,self.ld liba.a libb.a",
       "self.ld:1:9: INCLUDE cycle: self.ld is already being read"},
      {"script naming itself",
       {{"libself.a", "INPUT(-lself)"}, {}, {}},
       "main.o -L. -lself liba.a libb.a",
       "libself.a: script names itself through its inputs"},
      {"two scripts naming each other",
       {{"libp.a", "GROUP(-lq)"}, {"libq.a", "INPUT(libp.a)"}, {}},
       "main.o -L. -lp liba.a libb.a",
       "script names itself through its inputs"},
      {"assertion message printed as text",
       {{"check.ld", "ASSERT(0, \"100%s %n sure\")"}, {}, {}},
       "main.o -Wl,-T,check.ld liba.a libb.a",
       "error: 100%s %n sure\n"},
      {"undefined symbol in an assignment",
       {{"undef.ld", "x = nosuch + 1;"}, {}, {}},
       "main.o -Wl,-T,undef.ld liba.a libb.a",
       "undefined symbol 'nosuch' referenced in expression"},
      {"division by zero",
       {{"div.ld", "x = 1 / (2 - 2);"}, {}, {}},
       "main.o -Wl,-T,div.ld liba.a libb.a",
       "div by zero"},
      {"defsym syntax",
       {{}, {}, {}},
       "main.o -Wl,--defsym,x=1+ liba.a libb.a",
       "command line:1:5: syntax error, unexpected $end"},
      {"VERSION among the inputs",
       {{"ver.ld", "GROUP(liba.a libb.a) VERSION { V1 { fa; }; }"}, {}, {}},
       "main.o ver.ld",
       "ver.ld:1:30: invalid use of VERSION in input file"},
      {"version script syntax",
       {{"bad.map", "V1 { global: fa };"}, {}, {}},
       "main.o -Wl,--version-script=bad.map liba.a libb.a",
       "bad.map:1:17: syntax error, unexpected '}', expecting ';'"},
      {"dynamic list syntax",
       {{"bad.dyn", "{ global: fa; };"}, {}, {}},
       "main.o -Wl,--dynamic-list=bad.dyn liba.a libb.a",
       "bad.dyn:1:9: syntax error, unexpected ':', expecting ';'"},
      {"SECTIONS after other inputs",
       {{"sec.ld", "SECTIONS { .text : { *(.text) } }"}, {}, {}},
       "main.o sec.ld liba.a libb.a",
       "sec.ld: SECTIONS seen after other input files; try -T/--script"},
      {"an output section in a segment that PHDRS does not name",
       {{"sec.ld", "PHDRS { text PT_LOAD; } SECTIONS { .text : { *(.text) } :code }"}, {}, {}},
       "main.o -Wl,-T,sec.ld liba.a libb.a",
       "no segment code"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &f : c.files)
      if (f[0] != nullptr) d_.dir().write(f[0], f[1]);
    run_shell(d_.dir(), "rm -f prog");
    const run_result l = link(c.args);
    EXPECT_NE(l.status, 0);
    EXPECT_NE(l.err.find(c.message), std::string::npos) << l.err;
    EXPECT_EQ(l.err.find("internal error"), std::string::npos) << l.err;
    EXPECT_NE(run_shell(d_.dir(), "test -e prog").status, 0);
  }
}

TEST_F(Scripts, SearchDirAndOptionWarnInScriptsAmongTheInputs) {
  d_.dir().write("warn.ld", "SEARCH_DIR(/opt/lib) ENTRY(main) GROUP(liba.a libb.a)\n");
  const run_result l = link("main.o warn.ld");
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.err.find("warn.ld:1:20: ignoring SEARCH_DIR; SEARCH_DIR is only valid for scripts "
                       "specified via -T/--script"),
            std::string::npos)
      << l.err;
  EXPECT_NE(l.err.find("warn.ld:1:32: ignoring command OPTION; OPTION is only valid for scripts "
                       "specified via -T/--script"),
            std::string::npos)
      << l.err;
  // In a -T script SEARCH_DIR is a -L option.
  ASSERT_EQ(run_shell(d_.dir(), "mkdir -p libs && mv liba.a libb.a libs/").status, 0);
  d_.dir().write("dirs.ld", "SEARCH_DIR(libs)\n");
  expect_runs("main.o -Wl,-T,dirs.ld -la -lb -la");
}

TEST_F(Scripts, ExternPullsArchiveMembersIn) {
  d_.compile("weak",
             "#include <stdio.h>\n"
             "int fc(void) __attribute__((weak));\n"
             "int main(void) { printf(\"%d\\n\", fc ? fc() : -1); return 0; }\n");
  d_.dir().write("extern.ld", "EXTERN(fc)\n");
  expect_runs("weak.o liba.a", "-1\n");
  expect_runs("weak.o -Wl,-T,extern.ld liba.a", "40\n");
}

// The compiler's default line for a dynamic program names -lc and -lm,
// which are scripts on the host that group the shared libraries.
TEST_F(Scripts, TheDefaultDynamicLinkLineReadsTheHostsLibraryScripts) {
  d_.compile("m",
             "#include <math.h>\n#include <stdio.h>\n"
             "volatile double x = 2.0;\n"
             "int main(void) { printf(\"%.3f\\n\", sqrt(x)); return 0; }\n");
  const run_result l =
      run_shell(d_.dir(), "timeout 120 clang --ld-path=" + quote(mandrel_path()) + " m.o -lm -o prog");
  ASSERT_EQ(l.status, 0) << l.err;
  const run_result r = run_shell(d_.dir(), "timeout 20 ./prog");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1.414\n");
}

// A program with its own entry point and no C library: ENTRY and a script
// symbol decide how it starts and what it exits with.
TEST_F(Scripts, EntryAndSymbolsOfAScriptStartAProgramWithoutTheCLibrary) {
  d_.compile("start",
             "extern char exit_code[];\n"
             "void my_start(void) {\n"
             "  long code = (long)exit_code;\n"
             "  __asm__ volatile(\"syscall\" : : \"a\"(60L), \"D\"(code) : \"memory\");\n"
             "  for (;;) {}\n"
             "}\n",
             "-fno-pic -fno-stack-protector");
  d_.dir().write("start.ld", "ENTRY(my_start)\nexit_code = 3 * 2 + 1;\n");
  const run_result l = run_shell(
      d_.dir(), quote(mandrel_path()) + " -static -nostdlib -T start.ld start.o -o prog");
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(run_shell(d_.dir(), "timeout 20 ./prog").status, 7);
}

TEST_F(Scripts, IncludedScriptsAndOptionFilesAreRead) {
  ASSERT_EQ(run_shell(d_.dir(), "mkdir -p inc").status, 0);
  d_.dir().write("inc/defs.inc", "answer = 40 + 2;\n");
  d_.dir().write("top.ld", "INCLUDE defs.inc\nGROUP(liba.a libb.a)\n");
  d_.dir().write("good.map", "V1 { global: main; local: *; };\n");
  d_.dir().write("good.dyn", "{ main; extern \"C++\" { ns::*; }; };\n");
  d_.compile("ans",
             "#include <stdio.h>\nextern char answer[];\n"
             "int main(void) { printf(\"%ld\\n\", (long)answer); return 0; }\n");
  expect_runs("ans.o -Wl,-Linc -Wl,-T,top.ld -Wl,--version-script=good.map "
              "-Wl,--dynamic-list=good.dyn");
}

}  // namespace

namespace {

// A version script's name that no symbol has is an error only when asked.
TEST(VersionScriptNames, UnmatchedNamesAreErrorsWithNoUndefinedVersion) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("lib", "int foo(void) { return 1; }\n", "-fPIC"));
  d.dir().write("v.map", "V1 { global: foo; nosuch; local: *; };\n");
  d.dir().write("ok.map", "V1 { global: foo; local: *; };\n");
  // Names the linker defines itself count as defined.
  d.dir().write("own.map", "V1 { global: foo; _edata; __bss_start; local: *; };\n");
  struct Case {
    const char *name;
    const char *args;
    int status;
  };
  const Case cases[] = {
      {"allowed by default", "--version-script=v.map", 0},
      {"refused when asked", "--version-script=v.map --no-undefined-version", 1},
      {"every name defined", "--version-script=ok.map --no-undefined-version", 0},
      {"the linker's own names", "--version-script=own.map --no-undefined-version", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result l = d.mandrel(std::string("-shared lib.o -o lib.so ") + c.args);
    EXPECT_EQ(l.status, c.status) << l.err;
    EXPECT_EQ(l.err.find("version script assignment of V1 to symbol nosuch failed: symbol not "
                         "defined") != std::string::npos,
              c.status != 0)
        << l.err;
  }
}

}  // namespace
