// The command line of mandrel from the outside: option spellings, values,
// finalisation messages, usage errors, help and version texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

class Options : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new Mandrel_dir;
    ASSERT_TRUE(fixture_->compile("a", "int main(void) { return 0; }\n"));
    fixture_->dir().write("retain.txt", "main\n");
    fixture_->dir().write("notes.txt", "just text\n");
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  static Mandrel_dir *fixture_;
};

Mandrel_dir *Options::fixture_ = nullptr;

struct Case {
  const char *name;
  const char *args;
  int status;
  const char *stderr_has;  // a substring of standard error, or null
  const char *stdout_has;  // a substring of standard output, or null
};

// Options that are accepted: the link reads a.o and ends with the message
// that no output was written, and with no other error.
TEST_F(Options, AcceptedSpellingsReachTheEndOfTheLink) {
  const char *const cases[] = {
      "-o out a.o",        "-oout a.o",          "--output=out a.o",
      "--output out a.o",  "-output out a.o",    "-z now -z lazy a.o",
      "-znow a.o",         "-z max-page-size=0x1000 a.o",
      "--no-as-needed a.o", "--as-needed a.o --no-as-needed",
      "--stub-group-size=-1 a.o", "-no-pipeline-knowledge a.o",
      "--no-pipeline-knowledge a.o", "--shared a.o --allow-shlib-undefined -o out",
      "-m elf_x86_64 a.o", "-melf_x86_64 a.o",  "-Y P,/nonexistent1:/nonexistent2 a.o",
      "-O2 a.o",           "--build-id a.o",     "--build-id=none a.o",
      "--plt-align a.o",   "--incremental-patch 25 a.o", "'-(' a.o '-)'",
      "--start-group a.o --end-group", "--start-lib a.o --end-lib",
      "-Bstatic a.o -Bdynamic", "-dn a.o -dy",  "--hash-style=both --hash-style=gnu a.o",
      "--exclude-libs=x:y,z a.o", "--section-start=.text=0x1000 a.o",
      // A high address whose segment still ends inside the 64-bit space
      // (at the very last one it wraps, and is refused).
      "--section-start=.text=0xffffffffffff0000 a.o", "-z norelro -z nocopyreloc a.o",
      "--disable-new-dtags a.o", "-h libx.so.1 -soname=libx.so.1 --soname libx a.o",
      "-- a.o",            "@notes.txt",  // not a response file of options: an input
  };
  for (const char *args : cases) {
    SCOPED_TRACE(args);
    const run_result r = fixture_->mandrel(args);
    if (std::string(args) == "@notes.txt") {
      // The words of the response file are the inputs "just" and "text".
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("cannot open just"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(lines_with(r.err, "error").empty()) << r.err;
  }
}

TEST_F(Options, UsageErrorsValueErrorsAndFinalisation) {
  const Case cases[] = {
      {"two dashes on a one-dash-only option", "--relocatable a.o", 1,
       "--relocatable: unknown option", nullptr},
      {"no negative of -Bdynamic", "--no-Bdynamic a.o", 1, "--no-Bdynamic: unknown option", nullptr},
      {"no negative of --strip-debug", "--no-strip-debug a.o", 1, "unknown option", nullptr},
      {"primary without help text", "--enum-size-warning a.o", 1, "unknown option", nullptr},
      {"-z keyword without help text", "-z copyreloc a.o", 1, "copyreloc: unknown -z option",
       nullptr},
      {"unknown -z keyword", "-z nodefs a.o", 1, "nodefs: unknown -z option", nullptr},
      {"lone dash", "- a.o", 1, "-: unknown option", nullptr},
      {"missing argument at the end", "a.o --output", 1, "--output: missing argument", nullptr},
      {"-z value never from the next word", "-z max-page-size 4096 a.o", 1,
       "max-page-size: missing argument", nullptr},
      {"unexpected argument", "--as-needed=yes a.o", 1, "--as-needed=yes: unexpected argument",
       nullptr},
      {"letters as a count", "--thread-count=abc a.o", 1,
       "--thread-count=abc: invalid option value (expected an integer): abc", nullptr},
      {"negative count", "--thread-count=-1 a.o", 1, "invalid option value (expected an integer): -1",
       nullptr},
      {"count outside int", "--thread-count=99999999999 a.o", 1,
       "invalid option value (expected an integer): 99999999999", nullptr},
      {"signed value outside int", "--stub-group-size=-99999999999 a.o", 1,
       "invalid option value (expected an integer)", nullptr},
      {"trailing text", "--stub-group-size=1x a.o", 1,
       "--stub-group-size=1x: invalid option value (expected an integer): 1x", nullptr},
      {"choice", "--unresolved-symbols=report a.o", 1,
       "must take one of the following arguments: ignore-all, report-all, "
       "ignore-in-object-files, ignore-in-shared-libs",
       nullptr},
      {"icf choice", "--icf=maybe a.o", 1, "must take one of the following arguments: none, all, safe",
       nullptr},
      {"floating", "--hash-bucket-empty-fraction=x a.o", 1,
       "invalid option value (expected a floating point number): x", nullptr},
      {"fraction range", "--hash-bucket-empty-fraction=1.5 a.o", 1,
       "--hash-bucket-empty-fraction value 1.5 out of range [0.0, 1.0)", nullptr},
      {"empty string", "--sysroot= a.o", 1, "must take a non-empty argument", nullptr},
      {"-pie -static", "-pie -static a.o", 1, "-pie and -static are incompatible", nullptr},
      {"-shared -r", "-shared -r a.o", 1, "-shared and -r are incompatible", nullptr},
      {"-shared -static", "-shared -static a.o", 1, "-shared and -static are incompatible", nullptr},
      {"-shared -pie", "-shared -pie a.o", 1, "-shared and -pie are incompatible", nullptr},
      {"-pie -r", "-pie -r a.o", 1, "-pie and -r are incompatible", nullptr},
      {"filter without -shared", "-F libf.so a.o", 1, "-F/--filter may not used without -shared",
       nullptr},
      {"auxiliary without -shared", "-f libf.so a.o", 1,
       "-f/--auxiliary may not be used without -shared", nullptr},
      {"retain-symbols-file with -r", "-r --retain-symbols-file=retain.txt a.o", 1,
       "-retain-symbols-file does not yet work with -r", nullptr},
      {"missing retain-symbols-file", "--retain-symbols-file=nosuch.txt a.o", 1,
       "unable to open -retain-symbols-file file nosuch.txt", nullptr},
      {"binary output with -shared", "--oformat=binary -shared a.o", 1,
       "binary output format not compatible with -shared or -pie or -r", nullptr},
      {"dispositions without incremental", "--incremental-changed a.o", 1,
       "Options --incremental-changed, --incremental-unchanged, --incremental-unknown require "
       "the use of --incremental",
       nullptr},
      {"incremental with -r", "--incremental -r a.o", 1,
       "incremental linking is not compatible with -r", nullptr},
      {"incremental with relro on by default", "--incremental a.o", 1,
       "incremental linking is not compatible with -z relro", nullptr},
      {"incremental without a previous output links fully", "--incremental -z norelro a.o", 0,
       "linking with --incremental-full", nullptr},
      {"threads", "--threads a.o", 0,
       "warning: ignoring --threads: ", nullptr},
      {"thread count", "--thread-count=2 a.o", 0, "warning: ignoring --thread-count: ", nullptr},
      {"section-start without =", "--section-start=.text a.o", 1,
       "invalid argument to --section-start; must be SECTION=ADDRESS", nullptr},
      {"section-start 0x alone", "--section-start=.text=0x a.o", 1,
       "--section-start address missing", nullptr},
      {"section-start bad digit", "--section-start=.text=0x10g a.o", 1,
       "--section-start argument 0x10g is not a valid hex number", nullptr},
      {"section-start over 64 bits", "--section-start=.text=0x10000000000000000 a.o", 1,
       "--section-start argument 0x10000000000000000 is not a valid hex number", nullptr},
      {"plugin-opt first", "--plugin-opt=x a.o", 1, "--plugin-opt requires --plugin.", nullptr},
      {"open group", "--start-group a.o", 1, "missing group end", nullptr},
      {"end without group", "--end-group a.o", 1, "Group end without group start", nullptr},
      {"end-lib without lib", "--end-lib a.o", 1, "lib end without lib start", nullptr},
      {"groups do not nest", "--start-group --start-group a.o", 1, "May not nest groups", nullptr},
      {"group in lib", "--start-lib --start-group a.o", 1, "may not nest groups in libraries",
       nullptr},
      {"lib in group", "--start-group --start-lib a.o", 1, "may not nest libraries in groups",
       nullptr},
      {"demangling style", "--demangle=nosuch a.o", 1, "unknown demangling style 'nosuch'", nullptr},
      {"script", "-T nosuch.ld a.o", 1, "unable to parse script file nosuch.ld", nullptr},
      {"version script", "--version-script=v.map a.o", 1,
       "unable to parse version script file v.map", nullptr},
      {"defsym", "--defsym 'x=ALIGN(8)' a.o", 1, "command line:1:8: syntax error, unexpected '('",
       nullptr},
      {"format", "-b srec a.o", 1,
       "format 'srec' not supported; treating as elf (supported formats: elf, binary)", nullptr},
      {"no inputs", "", 1, "fatal error: no input files", nullptr},
      {"max-page-size not a power of two", "-z max-page-size=3 a.o", 1,
       "fatal error: invalid -z max-page-size value 0x3: not a power of two", nullptr},
      {"common-page-size not a power of two", "-z common-page-size=0x1001 a.o", 1,
       "fatal error: invalid -z common-page-size value 0x1001: not a power of two", nullptr},
      // The selectors in their search order: S/390 first, i386 last.
      {"-V alone", "-V", 0, nullptr,
       "  Supported targets:\n   elf64-s390\n   elf32-s390\n   elf64-littleaarch64\n"},
      {"-V in order", "-V", 0, nullptr,
       "   elf32-bigarm\n   elf32-bigarm-nacl\n   elf32-littlearm\n   elf32-littlearm-nacl\n"
       "   elf64-powerpcle\n"},
      {"-V ends with i386", "-V", 0, nullptr,
       "   elf32-iamcu\n   elf32-i386\n   elf32-i386-freebsd\n   elf32-i386-nacl\n"
       "  Supported emulations:\n   elf64_s390\n   elf32_s390\n"},
      {"version", "--version", 0, nullptr, "Kelm mandrel (Kelm Ostrel 2.27) 1.12\n"},
      {"-v links on", "-v a.o", 0, nullptr, "Kelm mandrel (Kelm Ostrel 2.27) 1.12\n"},
      {"output format", "--print-output-format --oformat=elf64-x86-64", 0, nullptr,
       "elf64-x86-64\n"},
      {"unknown output format", "--print-output-format --oformat=elf64-nosuch", 1,
       "unrecognized output format elf64-nosuch", "elf32-i386\n"},
      {"unknown emulation", "--print-output-format -m nosuch", 1, "unrecognized emulation nosuch",
       "elf32-i386\n"},
      {"default output format", "--print-output-format", 0, nullptr, "elf32-i386\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = fixture_->mandrel(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.stderr_has != nullptr) EXPECT_NE(r.err.find(c.stderr_has), std::string::npos) << r.err;
    if (c.stdout_has != nullptr) EXPECT_NE(r.out.find(c.stdout_has), std::string::npos) << r.out;
  }
}

// A usage error names the program and offers --help.
TEST_F(Options, UsageErrorsEndWithTheHelpHint) {
  const run_result r = fixture_->mandrel("--no-such-option a.o");
  EXPECT_EQ(r.status, 1);
  const std::string prog = mandrel_path();
  EXPECT_EQ(r.err, prog + ": --no-such-option: unknown option\n" + prog +
                       ": use the --help option for usage information\n");
}

TEST_F(Options, HelpListsEveryOptionInDeclarationOrder) {
  const run_result r = fixture_->mandrel("--help");
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Usage: " + mandrel_path() + " [options] file...");
  EXPECT_EQ(lines[1], "Options:");
  EXPECT_EQ(lines[2], "  --help                      Report usage information");
  EXPECT_EQ(lines[3], "  -v, --version               Report version information");
  // Exact lines of each shape: short letter and argument, a long name past
  // column 30, negative companions, -z keywords with and without a value.
  const char *const expected[] = {
      "  -o FILE, --output FILE      Set output file name",
      "  -V                          Report version and target information",
      "  --no-as-needed              Always DT_NEEDED for shared libraries",
      "  -b [elf,binary], --format [elf,binary]",
      "  -m EMULATION                Set Kelm linker emulation; obsolete",
      "  -z max-page-size=SIZE       Set maximum page size to SIZE",
      "  -z norelro                  Don't mark variables read-only after relocation",
      "  -z nocopyreloc              Do not create copy relocs",
      "  --disable-new-dtags         Disable use of DT_RUNPATH and DT_FLAGS",
      "  -fuse-ld                    Ignored for CORLA linker option compatibility",
      "  -(, --start-group           Start a library search group",
      "  --end-lib                   End a library ",
      "  -y SYMBOL, --trace-symbol SYMBOL",
      "  --build-id [=STYLE]         Generate build ID note",
      "  --no-warn-mismatch          Don't warn about mismatched input files",
  };
  for (const char *line : expected) {
    SCOPED_TRACE(line);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
  }
  // Options without a help text are not listed.
  for (const char *absent : {"  --warn-mismatch ", "  -z copyreloc ", "  --no-strip-debug "}) {
    SCOPED_TRACE(absent);
    for (const std::string &l : lines) EXPECT_NE(l.compare(0, std::strlen(absent), absent), 0);
  }
  // The listing follows the declaration order: -z keywords last, --help
  // first, the group options after the other dash options.
  auto at = [&](const std::string &prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].compare(0, prefix.size(), prefix) == 0) return i;
    return lines.size();
  };
  EXPECT_LT(at("  --as-needed"), at("  -Bdynamic"));
  EXPECT_LT(at("  --whole-archive"), at("  -(, --start-group"));
  EXPECT_LT(at("  -fuse-ld"), at("  -z combreloc"));
  EXPECT_EQ(lines[lines.size() - 4], "  -z textoff                  Permit relocations in read-only segments (default)");
  EXPECT_EQ(lines.back().compare(0, 15, "Report bugs to "), 0);
  EXPECT_EQ(lines[lines.size() - 3],
            mandrel_path() + ": supported targets: elf64-s390 elf32-s390 elf64-littleaarch64 "
                             "elf64-bigaarch64 elf32-littleaarch64 elf32-bigaarch64 "
                             "elf64-tradlittlemips elf32-tradlittlemips-nacl elf64-tradbigmips "
                             "elf32-tradlittlemips-nacl elf32-tradlittlemips "
                             "elf32-tradlittlemips-nacl elf32-tradbigmips "
                             "elf32-tradlittlemips-nacl elf32-tilegx-be elf64-tilegx-be "
                             "elf32-tilegx-le elf64-tilegx-le elf32-bigarm elf32-bigarm-nacl "
                             "elf32-littlearm elf32-littlearm-nacl elf64-powerpcle elf64-powerpc "
                             "elf32-powerpcle elf32-powerpc elf64-sparc elf32-sparc "
                             "elf32-x86-64 elf32-x86-64-freebsd elf32-x86-64-nacl elf64-x86-64 "
                             "elf64-x86-64-freebsd elf64-x86-64-nacl elf32-iamcu elf32-i386 "
                             "elf32-i386-freebsd elf32-i386-nacl");
}

// Options inside a response file act as if they were on the command line.
TEST_F(Options, ResponseFilesAreExpandedBeforeParsing) {
  fixture_->dir().write("opts.rsp", "-pie\n-static\n");
  const run_result r = fixture_->mandrel("@opts.rsp a.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-pie and -static are incompatible"), std::string::npos) << r.err;
}

// Every output-format name that --help lists selects its target through
// --oformat: the NaCl names of the back ends that keep their ordinary
// name beside it (ARM, MIPS) too, which give the NaCl layout (text at
// 0x20000) in the class and byte order of their ordinary name.
TEST(OutputFormats, NaclNamesSelectTheirTargets) {
  struct Format_case {
    const char *name, *triple, *entry;
    bool is64, big_endian;
  };
  const Format_case cases[] = {
      {"elf32-littlearm-nacl", "armv7a-linux-gnueabihf", "_start", false, false},
      {"elf32-bigarm-nacl", "armebv7a-linux-gnueabihf", "_start", false, true},
      {"elf32-tradlittlemips-nacl", "mipsel-linux-gnu", "_start", false, false},
  };
  for (const Format_case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("s.s", std::string(".text\n.globl ") + c.entry + "\n" + c.entry + ":\n  nop\n");
    const run_result as = run_shell(dir, std::string("clang --target=") + c.triple +
                                             " -fintegrated-as -c s.s -o s.o");
    ASSERT_EQ(as.status, 0) << as.err;
    const run_result r =
        run_shell(dir, quote(mandrel_path()) + " --oformat " + c.name + " -o out s.o");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const cross_elf::Elf elf(dir.file("out"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.is64(), c.is64);
    EXPECT_EQ(elf.big_endian(), c.big_endian);
    const cross_elf::Section *text = elf.section(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->addr, 0x20000u);
  }
}

}  // namespace
