// The dumper's -g and the copier's --debugging end to end: stabs written by
// our assembler from `.stabs` directives as a compiler emits them, shown as
// C-like text, converted to fresh stab sections and shown again.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"
#include "zel/aout_test_file.h"

namespace {

const std::string bin = MORVANE_BINARY_DIR "/bin/";

// A C unit with typedefs (one used before its own entry in the header, so
// written in full), a struct and an enumeration, a global array, a
// function with a parameter, nested blocks with locals, line numbers, a
// continued string and a header file included once.
const char *const program = R"S(
	.stabs	"/src/",100,0,0,.Ltext0
	.stabs	"t.c",100,0,0,.Ltext0
	.text
.Ltext0:
	.stabs	"int:t1=r1;-2147483648;2147483647;",128,0,0,0
	.stabs	"char:t2=r2;0;127;",128,0,0,0
	.stabs	"h.h",130,0,0,7
	.stabs	"size_t:t(1,1)=(0,1)",128,0,0,0
	.stabn	162,0,0,0
	.stabs	"point:T3=s8x:1,0,32;\\",128,0,0,0
	.stabs	"y:1,32,32;;",128,0,0,0
	.stabs	"color:T4=eRED:0,GREEN:5,BLUE:6,;",128,0,0,0
	.stabs	"pt:t5=*3",128,0,0,0
	.stabs	"bits:T6=s4a:1,0,3;b:1,3,5;;",128,0,0,0
	.stabs	"arr:G7=ar1;0;9;(1,1)",32,0,0,0
	.stabs	"hue:S4",38,0,0,0
	.stabs	"main:F1",36,0,0,main
	.stabs	"argc:p1",160,0,0,8
main:
	.stabn	68,0,3,.LM1-main
.LM1:
	nop
	.stabs	"i:1",128,0,0,-4
	.stabn	192,0,0,.LBB2-main
.LBB2:
	.stabn	68,0,4,.LM2-main
.LM2:
	nop
	.stabs	"j:2",128,0,0,-8
	.stabs	"p:5",128,0,0,-12
	.stabn	192,0,0,.LBB3-main
.LBB3:
	nop
	.stabn	224,0,0,.LBE3-main
.LBE3:
	.stabn	224,0,0,.LBE2-main
.LBE2:
	ret
	.stabs	"",36,0,0,.Lend-main
.Lend:
	.stabs	"",100,0,0,.Letext
.Letext:
)S";

const char *const printed = R"(/src/t.c:
typedef int32 int;
typedef int8 char;
struct point { /* size 8 id 1 */
  int x; /* bitsize 32, bitpos 0 */
  int y; /* bitsize 32, bitpos 32 */
};
enum color { RED, GREEN = 5, BLUE };
typedef struct point /* id 1 */ *pt;
struct bits { /* size 4 id 2 */
  int a; /* bitsize 3, bitpos 0 */
  int b; /* bitsize 5, bitpos 3 */
};
int arr[10] /* 0x0 */;
static enum color hue /* 0x0 */;
int main (int argc /* 0x8 */)
{ /* 0x0 */
  /* file /src/t.c line 3 addr 0x0 */
  { /* 0x1 */
    int i /* 0xfffffffc */;
    /* file /src/t.c line 4 addr 0x1 */
    { /* 0x2 */
      pt p /* 0xfffffff4 */;
      char j /* 0xfffffff8 */;
    } /* 0x3 */
  } /* 0x3 */
} /* 0x4 */
 h.h:
typedef int size_t;
)";

class DebuggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>();
    std::ofstream(dir_->file("t.s")) << program;
    const run_result as = run("drob -o t.o t.s");
    ASSERT_EQ(as.status, 0) << as.err;
  }
  run_result run(const std::string &command) {
    return run_shell(*dir_, "LC_ALL=C timeout 120 " + bin + command);
  }
  // The -g text without the file-format header.
  std::string debugging(const std::string &file) {
    const run_result r = run("vask -g " + file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string header = "\n" + file + ":     file format ";
    EXPECT_EQ(r.out.rfind(header, 0), 0u) << r.out;
    const std::size_t body = r.out.find("\n\n", 1);
    return body == std::string::npos ? r.out : r.out.substr(body + 2);
  }
  std::unique_ptr<ScratchDir> dir_;
};

TEST_F(DebuggingTest, DumperShowsStabsAsDeclarations) { EXPECT_EQ(debugging("t.o"), printed); }

// Tags: the four header lines, no file-format line, a line per declared
// thing, and the function's source line from the file's own line lookup.
TEST_F(DebuggingTest, TagsShowOneLinePerName) {
  const run_result r = run("vask -e t.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "!_TAG_FILE_FORMAT\t2\t/extended format/\n"
            "!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n"
            "!_TAG_PROGRAM_AUTHOR\tThe Morvane developers\t//\n"
            "!_TAG_PROGRAM_NAME\tvask\t/From Kelm Ostrel/\n"
            "int\t/src/t.c\t0;\"\tkind:t\ttype:int32\n"
            "char\t/src/t.c\t0;\"\tkind:t\ttype:int8\n"
            "point\t/src/t.c\t0;\"\tkind:s\n"
            "x\t/src/t.c\t0;\"\tkind:m\ttype:int\tstruct:point\taccess:public\n"
            "y\t/src/t.c\t0;\"\tkind:m\ttype:int\tstruct:point\taccess:public\n"
            "color\t/src/t.c\t0;\"\tkind:e\ttype:enum color { RED, GREEN = 5, BLUE }\n"
            "RED\t/src/t.c\t0;\"\tkind:g\tenum:color\tvalue:0\n"
            "GREEN\t/src/t.c\t0;\"\tkind:g\tenum:color\tvalue:5\n"
            "BLUE\t/src/t.c\t0;\"\tkind:g\tenum:color\tvalue:6\n"
            "pt\t/src/t.c\t0;\"\tkind:t\ttype:struct point *|\n"
            "bits\t/src/t.c\t0;\"\tkind:s\n"
            "a\t/src/t.c\t0;\"\tkind:m\ttype:int\tstruct:bits\taccess:public\n"
            "b\t/src/t.c\t0;\"\tkind:m\ttype:int\tstruct:bits\taccess:public\n"
            "arr\t/src/t.c\t0;\"\tkind:v\ttype:int |[10]\n"
            "hue\t/src/t.c\t0;\"\tkind:v\ttype:enum color\tfile:\n"
            "main\t/src/t.c\t3;\"\tkind:f\ttype:int main(int argc)\n"
            "i\t/src/t.c\t0;\"\tkind:v\ttype:int\n"
            "p\t/src/t.c\t0;\"\tkind:v\ttype:pt\n"
            "j\t/src/t.c\t0;\"\tkind:v\ttype:char\n"
            "size_t\th.h\t0;\"\tkind:t\ttype:int\n");
}

// The writer names the output file as the unit and every unit as a source
// file: apart from those lines the text is the same, and converting again
// changes nothing more.
TEST_F(DebuggingTest, CopierConvertsAndTheConversionIsStable) {
  const run_result once = run("morx --debugging t.o c1.o");
  ASSERT_EQ(once.status, 0) << once.err;
  EXPECT_EQ(once.err, "");
  const std::string first = debugging("c1.o");
  EXPECT_EQ(first, std::string("c1.o:\n ") + printed);

  const run_result twice = run("morx --debugging c1.o c2.o");
  ASSERT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(debugging("c2.o"), "c2.o:\n c1.o:\n" + first.substr(first.find('\n') + 1));

  // The new sections: read-only debugging contents, aligned 4 and 1; the
  // entries of the relocatable object's addresses have relocations.
  const run_result headers = run("vask -h c1.o");
  bool stab = false, stabstr = false;
  const std::vector<std::string> lines = lines_of(headers.out);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].find(" .stab ") != std::string::npos) {
      stab = lines[i].find("2**2") != std::string::npos &&
             lines[i + 1].find("CONTENTS, RELOC, READONLY, DEBUGGING") != std::string::npos;
    }
    if (lines[i].find(" .stabstr ") != std::string::npos) {
      stabstr = lines[i].find("2**0") != std::string::npos &&
                lines[i + 1].find("CONTENTS, READONLY, DEBUGGING") != std::string::npos;
    }
  }
  EXPECT_TRUE(stab) << headers.out;
  EXPECT_TRUE(stabstr) << headers.out;
}

// The stabs of a relocatable object give addresses in its sections: the
// converted ones carry relocations for them, so that the program linked
// from the converted object shows its functions, lines and variables where
// the program linked from the original does.  A function of another
// section between two of .text, which the link puts below them, keeps its
// line, and the last function of .text ends where .text does.
TEST_F(DebuggingTest, ConvertedStabsKeepTheirAddressesThroughALink) {
  const char *const functions = R"S(
	.stabs	"st.c",100,0,0,.Ltext0
	.text
.Ltext0:
	.stabs	"int:t1=r1;-2147483648;2147483647;",128,0,0,0
	.stabs	"foo:F1",36,0,0,foo
	.globl	foo
foo:
	.stabn	68,0,3,.LM1-foo
.LM1:
	movl	$1, %eax
	ret
	.section .text.startup,"ax",@progbits
	.stabs	"baz:F1",36,0,0,baz
	.globl	baz
baz:
	.stabn	68,0,9,.LM3-baz
.LM3:
	movl	$2, %eax
	ret
	.text
	.stabs	"bar:F1",36,0,0,bar
	.globl	bar
bar:
	.stabn	68,0,5,.LM2-bar
.LM2:
	movl	SV, %eax
	ret
	.data
	.stabs	"sv:S1",38,0,0,sv
	.long	1
sv:	.long	7
	.text
	.stabs	"",100,0,0,.Letext
.Letext:
)S";
  struct Case {
    const char *as, *emulation, *sv;
  };
  const Case cases[] = {{"--32", "elf_i386", "sv"}, {"--64", "elf_x86_64", "sv(%rip)"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.as);
    std::string source = functions;
    source.replace(source.find("SV"), 2, c.sv);
    std::ofstream(dir_->file("st.s")) << source;
    std::ofstream(dir_->file("start.s")) << "\t.text\n\t.globl _start\n_start:\n\tcall foo\n\tcall bar\n\tret\n";
    for (const std::string &line :
         {std::string("drob ") + c.as + " -o st.o st.s", std::string("drob ") + c.as + " -o start.o start.s",
          std::string("morx --debugging st.o converted.o"),
          std::string("vyn -m ") + c.emulation + " -o original start.o st.o",
          std::string("vyn -m ") + c.emulation + " -o converted start.o converted.o"}) {
      const run_result r = run(line);
      ASSERT_EQ(r.status, 0) << line << "\n" << r.err;
    }
    // The lines that give addresses.
    const auto addresses = [&](const std::string &file) {
      std::vector<std::string> out;
      for (const std::string &l : lines_of(debugging(file)))
        if (l.find("0x") != std::string::npos) out.push_back(l);
      return out;
    };
    const std::vector<std::string> original = addresses("original");
    ASSERT_EQ(original.size(), 10u);
    EXPECT_EQ(addresses("converted"), original);
    EXPECT_EQ(original[0].find("{ /* 0x0 */"), std::string::npos) << original[0];
  }
}

// The stabs of an a.out object (in its symbol table) and of a PE object
// (in stab sections) are converted with relocations too: a program linked
// from the converted object shows its functions and variables at the
// addresses the linked symbols have, and a global variable's entry, found
// by name, gives 0 in the object.
TEST_F(DebuggingTest, ConvertedStabsOfAoutAndPeObjectsKeepTheirAddresses) {
  // foo at 0, bar at 8, dv at 4 in .data (text 0x10 long).
  aout_test::spec a;
  a.text = std::string("\xb8\x01\x00\x00\x00\xc3\x90\x90\xa1\x14\x00\x00\x00\xc3\x90\x90", 16);
  a.data = std::string(8, '\0');
  a.data[4] = 7;
  a.trel = {{9, 2 /* N_DATA */}};
  a.syms = {
      {"st.c", 0x64, 0, 0, 0},
      {"int:t1=r1;-2147483648;2147483647;", 0x80, 0, 0, 0},
      {"foo:F1", 0x24, 0, 0, 0},
      {"", 0x44, 0, 3, 0},
      {"bar:F1", 0x24, 0, 0, 8},
      {"", 0x44, 0, 5, 8},
      {"dv:S1", 0x26, 0, 0, 0x14},
      {"gv:G1", 0x20, 0, 0, 0},
      {"", 0x64, 0, 0, 0x10},
      {"_foo", 0x05, 0, 0, 0},     // N_TEXT | N_EXT
      {"_bar", 0x05, 0, 0, 8},
      {"_dv", 0x06, 0, 0, 0x14},  // N_DATA
      {"_gv", 0x07, 0, 0, 0x10},  // N_DATA | N_EXT
  };
  {
    std::ofstream out(dir_->file("st.aout"), std::ios::binary);
    out << aout_test::build(a);
  }
  // The same functions and variables for the PE object, assembled.
  std::ofstream(dir_->file("st.s")) << R"S(
	.stabs	"st.c",100,0,0,.Ltext0
	.text
.Ltext0:
	.stabs	"int:t1=r1;-2147483648;2147483647;",128,0,0,0
	.stabs	"foo:F1",36,0,0,_foo
	.globl	_foo
_foo:
	.stabn	68,0,3,.LM1-_foo
.LM1:
	movl	$1, %eax
	ret
	.stabs	"bar:F1",36,0,0,_bar
	.globl	_bar
_bar:
	.stabn	68,0,5,.LM2-_bar
.LM2:
	movl	_dv, %eax
	ret
	.data
	.stabs	"dv:S1",38,0,0,_dv
	.long	0
_dv:	.long	7
	.stabs	"gv:G1",32,0,0,0
	.globl _gv
_gv:	.long 3
	.text
	.stabs	"",100,0,0,.Letext
.Letext:
)S";
  std::ofstream(dir_->file("start.s")) << "\t.data\n\t.long 0, 0, 0\n\t.text\n\t.globl _start\n_start:\n"
                                           "\tcall _foo\n\tcall _bar\n\tret\n";
  struct Case {
    const char *name;
    const char *make;       // converted.o
    const char *link;       // prog from start.o and converted.o
  };
  const Case cases[] = {
      {"a.out", "morx --debugging -O elf32-i386 st.aout converted.o",
       "vyn -m elf_i386 -o prog start.o converted.o"},
      {"PE", "drob --32 -o st.o st.s && " MORVANE_BINARY_DIR "/bin/morx -O pei-i386 -R .note.GNU-stack st.o "
             "st.pe && " MORVANE_BINARY_DIR "/bin/morx --debugging st.pe converted.o",
       "morx -O pei-i386 -R .note.GNU-stack start.o start.pe && " MORVANE_BINARY_DIR
       "/bin/vyn -m elf_i386 --oformat pei-i386 -e _start -o prog start.pe converted.o"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &line :
         {std::string("drob --32 -o start.o start.s"), std::string(c.make), std::string(c.link)}) {
      const run_result r = run(line);
      ASSERT_EQ(r.status, 0) << line << "\n" << r.err;
    }
    const run_result g = run("vask -G converted.o");
    ASSERT_EQ(g.status, 0) << g.err;
    bool gsym = false;
    for (const std::string &l : lines_of(g.out))
      if (l.find("GSYM") != std::string::npos) {
        gsym = true;
        EXPECT_NE(l.find(" 00000000 "), std::string::npos) << l;
      }
    EXPECT_TRUE(gsym) << g.out;
    // The addresses the symbol lister gives the linked symbols.
    const run_result z = run("zarn prog");
    ASSERT_EQ(z.status, 0) << z.err;
    std::map<std::string, std::string> address;
    for (const std::string &l : lines_of(z.out))
      if (l.size() > 11) address[l.substr(l.rfind(' ') + 1)] = "0x" + l.substr(l.find_first_not_of('0'), l.find(' ') - l.find_first_not_of('0'));
    const std::string shown = debugging("prog");
    EXPECT_NE(shown.find("int foo ()\n{ /* " + address["_foo"] + " */"), std::string::npos) << shown << z.out;
    EXPECT_NE(shown.find("int bar ()\n{ /* " + address["_bar"] + " */"), std::string::npos) << shown;
    EXPECT_NE(shown.find("static int dv /* " + address["_dv"] + " */"), std::string::npos) << shown;
  }
}

// Functions whose stabs end them (as a compiler writes them), in a program
// where the next function in the stabs is not the next in memory: the
// conversion of the linked program ends each function where the original
// does, not at the function that follows it in the stabs.
TEST_F(DebuggingTest, FunctionEndsSurviveTheConversion) {
  std::ofstream(dir_->file("ends.s")) << R"S(
	.stabs	"e.c",100,0,0,.Ltext0
	.text
.Ltext0:
	.stabs	"int:t1=r1;-2147483648;2147483647;",128,0,0,0
	.globl	_start
_start:
	call	late
	call	early
	ret
	.section .text.late,"ax",@progbits
	.stabs	"late:F1",36,0,0,late
late:
	.stabn	68,0,3,.LM1-late
.LM1:
	movl	$1, %eax
	ret
	.stabs	"",36,0,0,.Lend1-late
.Lend1:
	.text
	.stabs	"early:F1",36,0,0,early
early:
	.stabn	68,0,5,.LM2-early
.LM2:
	movl	$2, %eax
	nop
	ret
	.stabs	"",36,0,0,.Lend2-early
.Lend2:
	.stabs	"",100,0,0,.Letext
.Letext:
)S";
  for (const std::string &line : {std::string("drob --64 -o ends.o ends.s"),
                                  std::string("vyn -m elf_x86_64 -o prog ends.o"),
                                  std::string("morx --debugging prog converted"),
                                  std::string("morx --debugging ends.o ends2.o"),
                                  std::string("vyn -m elf_x86_64 -o prog2 ends2.o")}) {
    const run_result r = run(line);
    ASSERT_EQ(r.status, 0) << line << "\n" << r.err;
  }
  // From the unit's first type on: a conversion names its own file first.
  const auto types_and_functions = [&](const std::string &file) {
    const std::string text = debugging(file);
    const std::size_t at = text.find("typedef");
    return at == std::string::npos ? text : text.substr(at);
  };
  const std::string original = types_and_functions("prog");
  ASSERT_NE(original.find("int late ()\n{ /* 0x40008a */"), std::string::npos) << original;
  ASSERT_NE(original.find("} /* 0x400090 */\nint early ()"), std::string::npos) << original;
  for (const char *const file : {"converted", "prog2"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(types_and_functions(file), original);
  }
}

TEST_F(DebuggingTest, CopierRefusesWhatItCannotConvert) {
  struct Case {
    const char *args;
    const char *message;
  };
  const Case cases[] = {
      {"--debugging -O srec t.o t.srec",
       "don't know how to write debugging information for srec\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const run_result r = run(std::string("morx ") + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + "morx: " + c.message);
  }
  // Without stabs there is nothing to convert.
  std::ofstream(dir_->file("plain.s")) << "\t.text\nf:\n\tret\n";
  ASSERT_EQ(run("drob -o plain.o plain.s").status, 0);
  const run_result none = run("morx --debugging plain.o out.o");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, bin + "morx: plain.o: no recognized debugging information\n");
}

TEST_F(DebuggingTest, BadStabsShowTheirContextAndFallBackToDwarf) {
  std::ofstream(dir_->file("bad.s")) << "\t.stabs \"t.c\",100,0,0,0\n"
                                        "\t.stabs \"int:t1=r1;-128;127;\",128,0,0,0\n"
                                        "\t.stabs \"v:G1=q\",32,0,0,0\n";
  ASSERT_EQ(run("drob -o bad.o bad.s").status, 0);
  const run_result r = run("vask -g bad.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Bad stab: 1=q\n"
            "Last stabs entries before error:\n"
            "n_type n_desc n_value  string\n"
            "SO     0      0000000000000000 t.c\n"
            "LSYM   0      0000000000000000 int:t1=r1;-128;127;\n"
            "GSYM   0      0000000000000000 v:G1=q\n");
  const run_result copy = run("morx --debugging bad.o out.o");
  EXPECT_EQ(copy.status, 1);
}

// A stab section whose size runs past the end of the file is refused with
// its name before anything is allocated by that size, by the dumper and by
// the copier alike.
TEST_F(DebuggingTest, StabSectionsPastTheFileAreRefused) {
  ASSERT_EQ(run("drob --64 -o t64.o t.s").status, 0);
  const run_result patch = run_shell(*dir_, "python3 -c '\n"
                                            "import struct\n"
                                            "d = bytearray(open(\"t64.o\", \"rb\").read())\n"
                                            "shoff, = struct.unpack_from(\"<Q\", d, 0x28)\n"
                                            "shnum, shstrndx = struct.unpack_from(\"<HH\", d, 0x3c)\n"
                                            "names, = struct.unpack_from(\"<Q\", d, shoff + 64 * shstrndx + 24)\n"
                                            "for i in range(shnum):\n"
                                            "    at = shoff + 64 * i\n"
                                            "    n, = struct.unpack_from(\"<I\", d, at)\n"
                                            "    if d[names + n:names + n + 9] == b\".stabstr\\0\":\n"
                                            "        struct.pack_into(\"<Q\", d, at + 32, 0x700000000000)\n"
                                            "open(\"big.o\", \"wb\").write(d)\n'");
  ASSERT_EQ(patch.status, 0) << patch.err;
  for (const char *command : {"vask -g big.o", "morx --debugging big.o out.o"}) {
    SCOPED_TRACE(command);
    const run_result r = run(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("big.o: .stabstr: File truncated\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir_->file("out.o")));
  }
}

// COFF debugging symbols of a PE-signed object: tags with members, a bit
// field, an enumeration, a typedef, a two-dimensional array, a function
// with lines, a parameter and a block, and a tag used before its symbol.
TEST_F(DebuggingTest, CoffSymbolsOfPeObjects) {
  ASSERT_EQ(run_shell(*dir_, "python3 '" MORVANE_TEST_DATA "/pe_debug_object.py' d.obj").status, 0);
  const char *const coff = R"(d.c:
typedef int32 int;
struct point { /* size 12 id 1 */
  int x; /* bitpos 0 */
  int y; /* bitpos 32 */
  int b; /* bitsize 3, bitpos 64 */
};
enum color { RED, BLUE = 2 };
typedef struct point /* id 1 */ *pt;
int grid[3][4] /* 0x0 */;
int main (int argc /* 0x8 */)
{ /* 0x0 */
  { /* 0x4 */
    struct point /* id 1 */ *p /* 0xfffffffc */;
    /* file d.c line 10 addr 0x4 */
    /* file d.c line 11 addr 0x8 */
  } /* 0x10 */
} /* 0x20 */
struct later /* id 2 */ late /* 0x4 */;
typedef int8 char;
struct later { /* size 4 id 2 */
  char z; /* bitpos 0 */
};
)";
  EXPECT_EQ(debugging("d.obj"), coff);

  // Converted to stabs in a PE copy: the writer gives members their sizes
  // and the pointer the typedef's number.
  const run_result copy = run("morx --debugging d.obj d2.obj");
  ASSERT_EQ(copy.status, 0) << copy.err;
  std::string want = std::string("d2.obj:\n ") + coff;
  for (const char *member : {"  int x; /* ", "  int y; /* ", "  char z; /* "}) {
    const std::size_t at = want.find(member);
    ASSERT_NE(at, std::string::npos);
    want.insert(at + std::strlen(member), member[2] == 'c' ? "bitsize 8, " : "bitsize 32, ");
  }
  const std::string local = "    struct point /* id 1 */ *p /*";
  want.replace(want.find(local), local.size(), "    pt p /*");
  EXPECT_EQ(debugging("d2.obj"), want);

  // Wild end and tag indexes: the members stop at the end of the table and
  // the tag index is refused; the dumper then falls back to DWARF, and the
  // failed read makes the run fail.
  ASSERT_EQ(run_shell(*dir_, "python3 '" MORVANE_TEST_DATA "/pe_debug_object.py' w.obj wild").status,
            0);
  const run_result wild = run("vask -g w.obj");
  EXPECT_EQ(wild.status, 1);
  EXPECT_EQ(wild.err, bin + "vask: Excessively large slot index: 11170\n");
}

// Stabs in the symbol table of an i386 Linux a.out object: block and line
// values count from the unit's N_SO, continued names are joined, and a
// global variable takes its address from the symbol of its name.
TEST_F(DebuggingTest, StabsInAoutSymbolTables) {
  aout_test::spec s;
  s.text = std::string(0x20, '\x90');
  s.data = std::string(8, '\0');
  s.syms = {
      {"/src/a.c", 0x64, 0, 0, 0x100},
      {"int:t1=r1;-2147483648;2147483647;", 0x80, 0, 0, 0},
      {"pair:T2=s8a:1,0,32;\\", 0x80, 0, 0, 0},
      {"b:1,32,32;;", 0x80, 0, 0, 0},
      {"total:G1", 0x20, 0, 0, 0},
      {"main:F1", 0x24, 0, 0, 0x100},
      {"", 0x44, 0, 3, 0x104},
      {"q:2", 0x80, 0, 0, 0xfffffff8},
      {"", 0xc0, 0, 0, 0x4},
      {"", 0xe0, 0, 0, 0x10},
      {"", 0x24, 0, 0, 0x120},
      {"total", 0x07, 0, 0, 0x28},  // N_DATA | N_EXT
  };
  {
    std::ofstream out(dir_->file("a.out.o"), std::ios::binary);
    out << aout_test::build(s);
  }
  EXPECT_EQ(debugging("a.out.o"),
            "/src/a.c:\n"
            "typedef int32 int;\n"
            "struct pair { /* size 8 id 1 */\n"
            "  int a; /* bitsize 32, bitpos 0 */\n"
            "  int b; /* bitsize 32, bitpos 32 */\n"
            "};\n"
            "int total /* 0x28 */;\n"
            "int main ()\n"
            "{ /* 0x100 */\n"
            "  { /* 0x104 */\n"
            "    struct pair /* id 1 */ q /* 0xfffffffffffffff8 */;\n"
            "    /* file /src/a.c line 3 addr 0x104 */\n"
            "  } /* 0x110 */\n"
            "} /* 0x120 */\n");
}

// A chain of typedefs, each a pointer to the next, nested deeper than the
// walk goes: the printer fails with the dumper's message and status.
TEST_F(DebuggingTest, PrintingFailureIsReported) {
  std::string source = "\t.stabs \"t.c\",100,0,0,0\n\t.stabs \"int:t1=r1;-128;127;\",128,0,0,0\n";
  for (int i = 2; i < 3000; ++i)
    source += "\t.stabs \"p" + std::to_string(i) + ":t" + std::to_string(i) + "=*" +
              std::to_string(i + 1) + "\",128,0,0,0\n";
  source += "\t.stabs \"last:t3000=*1\",128,0,0,0\n";
  std::ofstream(dir_->file("deep.s")) << source;
  ASSERT_EQ(run("drob -o deep.o deep.s").status, 0);
  const run_result r = run("vask -g deep.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "debug_write_type: type nesting too deep\n" + bin +
                       "vask: deep.o: printing debugging information failed\n");
}

}  // namespace
