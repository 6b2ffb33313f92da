// The generic directives end to end: a source in, the bytes of a section
// and the messages out, read back by the tests' own ELF reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drob_test_util.h"

namespace {

struct Result {
  run_result run;
  std::string object;
  bool object_exists = false;
};

// Assembles the source for x86-64; the object is read back whole.
Result assemble(const ScratchDir &dir, const std::string &source, const char *extra = nullptr) {
  std::remove(dir.file("out.o").c_str());
  Result r;
  r.run = drob_test::assemble(dir, extra ? std::string("--64 ") + extra : "--64", source).run;
  r.object_exists = exists(dir.file("out.o"));
  if (r.object_exists) r.object = read_file(dir.file("out.o"));
  return r;
}

std::string section_hex(const std::string &object, const std::string &name) {
  auto f = elf_test::read(object);
  if (!f) return "<unreadable>";
  const elf_test::Section *s = f->section(name);
  return s ? drob_test::hex(s->contents) : "<none>";
}

// The messages without the once-per-run heading line.
std::string messages(const std::string &err) {
  std::string out;
  for (const std::string &line : lines_of(err))
    if (line.find("Assembler messages:") == std::string::npos) out += line + "\n";
  return out;
}

struct DataCase {
  const char *name;
  const char *source;
  const char *section;
  const char *bytes;     // expected section contents in hex
  const char *messages;  // expected messages without the heading
  const char *options = nullptr;  // beyond --64
};

const DataCase data_cases[] = {
    {"byte truncation warns only when bits are lost", ".data\n.byte 256, -1, 255\n.short 0x18000\n",
     ".data", "00 ff ff 00 80",
     "in.s:2: Warning: value 0x100 truncated to 0x0\n"
     "in.s:3: Warning: value 0x18000 truncated to 0x8000\n"},
    {"octa extends signed and unsigned values", ".data\n.octa -1\n.octa 0xffffffffffffffff\n",
     ".data",
     "ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff 00 00 00 00 00 00 "
     "00 00",
     ""},
    {"strings of every width", ".data\n.asciz \"ab\",\"c\"\n.string16 \"a\"\n.ascii \"\\x41\\102\\n\"\n",
     ".data", "61 62 00 63 00 61 00 00 00 41 42 0a", ""},
    {"space with a small and a large fill", ".data\n.space 3, 0x41\n.space 2, 300\n.space -1\n",
     ".data", "41 41 41 2c 2c",
     "in.s:3: Warning: value 0x12c truncated to 0x2c\n"
     "in.s:3: Warning: value 0x12c truncated to 0x2c\n"
     "in.s:4: Warning: .space repeat count is zero, ignored\n"},
    {"fill size is clamped to 8", ".data\n.fill 2, 16, 1\n", ".data",
     "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00", "in.s:2: Warning: .fill size clamped to 8\n"},
    {"LEB128 of constants and of a label difference",
     ".data\n.uleb128 624485\n.sleb128 -123456\n.uleb128 e-s\ns: .byte 1,2\ne:\n", ".data",
     "e5 8e 26 c0 bb 78 02 01 02", ""},
    {"alignment with fill patterns and limits",
     ".data\n.byte 1\n.balign 4\n.balignw 8, 0x9090\n.byte 2\n.balign 8,,3\n.byte 3\n.p2align 3,0x55\n",
     ".data", "01 00 00 00 90 90 90 90 02 03 55 55 55 55 55 55", ""},
    {"code alignment pads with no-ops in text and zeros in data",
     ".text\n.byte 0xc3\n.balign 4\n.data\n.byte 1\n.balign 4\n", ".text", "c3 0f 1f 00", ""},
    {"org moves forward with a fill", ".data\n.byte 1\n.org 4, 0xaa\n.byte 2\n", ".data",
     "01 aa aa aa 02", ""},
    {"assignments: set, equals, forward references and folded differences",
     ".data\nx=1\n.byte x\nx = 2\n.byte x\nz==w+1\nw=5\n.byte z\na: .byte 0\nb: .byte 0\n"
     "y = a - b + 4\n.byte y\n.set q, 7\n.byte q\n",
     ".data", "01 02 06 00 00 03 07", ""},
    {"local numeric labels forward and back",
     ".data\n1: .byte 1b - .\n.byte 1f - 1b\n1: .byte 2f - 1b\n2:\n0: .byte 0b - 1b\n", ".data",
     "00 02 01 01", ""},
    {"expression operators and ranks",
     ".data\n.byte 1+2*3, 1<<2+1, 4|1+1, !0, 2==2, 7/2, -7%3, 0b101, 0x1f, 017, 'a\n", ".data",
     "07 05 06 01 ff 03 ff 05 1f 0f 61", ""},
    {"division by zero and out-of-range shifts fold with a warning",
     ".data\n.byte 1/0\n.byte 1<<64\n", ".data", "01 00",
     "in.s:2: Warning: division by zero\n"
     "in.s:3: Warning: shift count out of range (64 is not between 0 and 63)\n"},
    {"the most negative value divided by -1 wraps",
     ".data\n.quad 0x8000000000000000 / -1\n.quad -0x8000000000000000 % -1\n", ".data",
     "00 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00", ""},
    {"rept repeats, irp substitutes", ".data\n.rept 3\n.byte 9\n.endr\n.rept 0\n.byte 8\n.endr\n",
     ".data", "09 09 09", ""},
    {"struct and offset lay out the absolute section",
     ".struct 0\nfa: .long 0\nfb: .quad 0\nfend:\n.data\n.byte fa, fb, fend\n", ".data",
     "00 04 0c", ""},
    {"subsections are written in number order",
     ".text 2\n.byte 2\n.text 0\n.byte 0\n.text 1\n.byte 1\n", ".text", "00 01 02", ""},
    {"statements separated by semicolons and several labels on a line",
     ".data\na: b: .byte 1; .byte 2\n.byte b - a\n", ".data", "01 02 00", ""},
    {"bundles: an instruction that would cross a bundle moves to the next",
     ".text\n.bundle_align_mode 3\nmovl $1,%eax\nmovl $1,%eax\nmovl $1,%eax\n.bundle_lock\nnop\n"
     ".bundle_unlock\n",
     ".text", "b8 01 00 00 00 0f 1f 00 b8 01 00 00 00 0f 1f 00 b8 01 00 00 00 90", ""},
    {"case of directives is ignored", ".data\n.BYTE 1\n.Long 2\n", ".data", "01 02 00 00 00",
     ""},
    // Compatibility mode: data after an odd byte count is aligned to 2, except
    // for more bytes and the directives that place nothing.
    {"--mri aligns after an odd number of bytes", ".data\n.byte 1\n.short 2\nx: .long 3\n",
     ".data", "01 00 02 00 03 00 00 00", "", "--mri"},
    {"--mri does not align for bytes, conditionals or .globl",
     ".data\n.byte 1\n.if 1\n.byte 2\n.endif\n.globl g\n.byte 3\n.ascii \"a\"\n", ".data",
     "01 02 03 00 61", "", "--mri"},
    {".mri switches the mode inside a file",
     ".data\n.mri 1\n.byte 1\n.short 2\n.mri 0\n.byte 3\n.short 4\n", ".data",
     "01 00 02 00 03 04 00", ""},
    {"--mri: a zero .space is silent, a negative one warns", ".data\n.space 0\n.space -1\n.byte 7\n",
     ".data", "07", "in.s:3: Warning: .space repeat count is negative, ignored\n", "--mri"},
    {"--mri: '?' belongs to names", ".data\n.set x?y, 3\n.byte x?y\n", ".data", "03", "",
     "--mri"},
    {"--mri macros: label form, plain and numbered parameters, $NARG, ==name",
     ".data\nm: .macro a,b\n.byte a,\\2,$NARG,==b\n.endm\nm 5,6 the rest is a comment\nm 7\n",
     ".data", "05 06 02 ff 07 00 01 00",
     "in.s:6: Warning: zero assumed for missing expression\n", "--mri"},
};

TEST(Directives, DataAndMessages) {
  for (const DataCase &c : data_cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto a = assemble(dir, c.source, c.options);
    EXPECT_EQ(messages(a.run.err), c.messages);
    ASSERT_TRUE(a.object_exists) << a.run.err;
    EXPECT_EQ(section_hex(a.object, c.section), c.bytes);
  }
}

TEST(Directives, LebOfLaterValues) {
  ScratchDir dir;
  auto a = assemble(dir, ".data\n.uleb128 e-s\ns: .skip 200\ne:\n.sleb128 n\nn = -200\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  std::string bytes = section_hex(a.object, ".data");
  // Two bytes of 200, the 200 zero bytes, then -200 in two bytes.
  EXPECT_EQ(bytes.substr(0, 5), "c8 01");
  EXPECT_EQ(bytes.substr(bytes.size() - 5), "b8 7e");
}

struct ErrorCase {
  const char *name;
  const char *source;
  const char *messages;
};

const ErrorCase error_cases[] = {
    {"unknown directive", ".foo 1\n", "in.s:1: Error: unknown pseudo-op: `.foo'\n"},
    {"junk after a number", "12\n",
     "in.s:1: Error: junk at end of line, first unrecognized character is `1'\n"},
    {"junk after operands", ".data\n.byte 1 2\n",
     "in.s:2: Error: junk at end of line, first unrecognized character is `2'\n"},
    {"alignment not a power of two", ".data\n.balign 3\n",
     "in.s:2: Error: alignment not a power of 2\n"},
    {"data in the absolute section", ".struct 0\n.long 1\n.long 0\n",
     "in.s:2: Error: attempt to store value in absolute section\n"},
    {"a symbol defined twice", "a:\n.byte 0\na:\n",
     "in.s:3: Error: symbol `a' is already defined\n"},
    {"equiv of a defined symbol", "y:\n.equiv y, 1\n", "in.s:2: Error: symbol `y' is already defined\n"},
    {"backward reference to no label", ".data\n.byte 3b\n",
     "in.s:2: Error: backward ref to unknown label \"3:\"\n"},
    {"forward reference never defined", ".data\n.long 1f\n",
     "in.s: Error: local label `\"1\" (instance number 1 of a fb label)' is not defined\n"},
    {"fail below and above 500", ".fail 499\n.fail 500\n",
     "in.s:1: Error: .fail 499 encountered\nin.s:2: Warning: .fail 500 encountered\n"},
    {"error and warning directives", ".error \"bad\"\n.warning\n",
     "in.s:1: Error: bad\nin.s:2: Warning: .warning directive invoked in source file\n"},
    {"org backwards", ".data\n.skip 32\n.org 16\n",
     "in.s:3: Error: attempt to move .org backwards\n"},
    {"weakref loop", ".weakref a, b\n.weakref b, a\n",
     "in.s:2: Error: b: would close weakref loop: b => a => b\n"},
    {"size of a common changes", ".comm buf,16\n.comm buf,16\n.comm buf,32\n",
     "in.s:3: Warning: size of \"buf\" is already 16; not changing to 32\n"},
    {"a fill count times size that overflows is refused",
     ".data\n.fill 0x4000000000000000, 8, 0\n.dcb.l 0x4000000000000000, 0\n",
     "in.s:2: Error: space allocation too large: 4611686018427387904 bytes of 8\n"
     "in.s:3: Error: space allocation too large: 4611686018427387904 bytes of 4\n"},
    {"a section larger than the file can hold is refused",
     ".data\n.space 0x4000000000000000\n.space 0x4000000000000000\n",
     "in.s: Error: section .data is too large for the output (0x8000000000000000 bytes or more)\n"},
    {"bundle directives out of order", ".bundle_unlock\n.bundle_lock\n",
     "in.s:1: Error: .bundle_unlock without preceding .bundle_lock\n"
     "in.s:2: Error: .bundle_lock is meaningless without .bundle_align_mode\n"},
    // In MRI mode a single quote does not carry a statement past its line
    // (the scan ran on beyond the end of the input buffer).
    {"an open single quote on the last line in MRI mode", ".mri 1\"\ng'",
     "in.s: Warning: end of file in string; '\"' inserted\n"
     "in.s:1: Error: junk at end of line, first unrecognized character is `\"'\n"
     "in.s:2: Warning: missing closing `''\n"
     "in.s:2: Error: invalid character ''' in mnemonic\n"},
    // A backslash escapes only for quote tracking: the statement still ends
    // at its newline, and the next line is a statement of its own.
    {"a backslash at the end of a statement", ".text\nnop\\\nnop\n",
     "in.s:2: Warning: stray `\\'\n"
     "in.s:2: Error: invalid character '\\' in mnemonic\n"},
    {"the end of an unscrubbed file without a newline", "#NO_APP\n.data\n.byte 1",
     "in.s:2: Warning: end of file not at end of a line; newline inserted\n"},
};

TEST(Directives, Errors) {
  for (const ErrorCase &c : error_cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto a = assemble(dir, c.source);
    EXPECT_EQ(messages(a.run.err), c.messages);
    bool has_error = std::string(c.messages).find("Error:") != std::string::npos;
    EXPECT_EQ(a.run.status, has_error ? 1 : 0);
    // After an error no object is left.
    EXPECT_EQ(a.object_exists, !has_error);
  }
}

// A line far longer than a read block is read whole.
TEST(Directives, LongLines) {
  std::string source = ".data\n.byte 1";
  for (int i = 0; i < 400000; i++) source += ",2";
  source += "\n.ascii \"" + std::string(300000, 'q') + "\"\n";
  ScratchDir dir;
  auto a = assemble(dir, source);
  ASSERT_EQ(a.run.status, 0) << a.run.err.substr(0, 300);
  auto f = elf_test::read(a.object);
  ASSERT_TRUE(f);
  const elf_test::Section *data = f->section(".data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->contents.size(), 400001u + 300000u);
  EXPECT_EQ(data->contents[0], 1);
  EXPECT_EQ(data->contents[400000], 2);
  EXPECT_EQ(data->contents[400001], 'q');
}

// Local labels with the largest numbers get names that fit.
TEST(Directives, LargeLocalLabelNumbers) {
  ScratchDir dir;
  auto a = assemble(dir, ".data\n9223372036854775807: .byte 0\n.byte 9223372036854775807b - .\n"
                         "99999999999999999999: .byte 0\n");
  EXPECT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(section_hex(a.object, ".data").substr(0, 5), "00 ff");
}

// A reference to a local label past the signed range names the label that
// its definition makes.
TEST(Directives, LocalLabelReferencesPastTheSignedRange) {
  ScratchDir dir;
  auto a = assemble(dir, ".data\n9999999999999999999: .byte 0\n.byte 9999999999999999999b - .\n"
                         ".byte 9999999999999999999f - .\n9999999999999999999: .byte 0\n"
                         ".byte 18446744073709551615f - .\n18446744073709551615: .byte 0\n");
  EXPECT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  EXPECT_EQ(section_hex(a.object, ".data"), "00 ff 01 00 01 00");
}

TEST(Directives, DeepNestingIsAnErrorNotACrash) {
  ScratchDir dir;
  auto a = assemble(dir, ".data\n.byte " + std::string(5000, '(') + "1" + std::string(5000, ')') +
                             "\n.byte " + std::string(5000, '-') + "1\n");
  EXPECT_EQ(messages(a.run.err), "in.s:2: Error: expression nested too deeply\n"
                                 "in.s:3: Error: expression nested too deeply\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_FALSE(a.object_exists);
}

}  // namespace
