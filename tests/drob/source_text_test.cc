// Source-level features end to end: conditional assembly, macros and
// repeat blocks, and input cut into blocks anywhere; the bytes of .data and
// the messages compared whole.
#include <gtest/gtest.h>

#include <string>

#include "drob_test_util.h"

namespace {

struct Result {
  run_result run;
  std::string data;  // .data in hex, or "<none>"
};

Result assemble(const std::string &source, const std::string &options = "--64") {
  ScratchDir dir;
  Result r;
  auto a = drob_test::assemble(dir, options, source);
  r.run = a.run;
  const elf_test::Section *s = a.obj ? a.obj->section(".data") : nullptr;
  r.data = s != nullptr ? drob_test::hex(s->contents) : "<none>";
  return r;
}

// The messages without the once-per-run heading line.
std::string messages(const std::string &err) {
  std::string out;
  for (const std::string &line : lines_of(err))
    if (line.find("Assembler messages:") == std::string::npos) out += line + "\n";
  return out;
}

struct Case {
  const char *name;
  const char *source;
  const char *data;      // .data in hex; "<none>" when no object is written
  const char *messages;  // without the heading
};

void run_cases(const Case *cases, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const Case &c = cases[k];
    SCOPED_TRACE(c.name);
    Result r = assemble(c.source);
    EXPECT_EQ(messages(r.run.err), c.messages);
    EXPECT_EQ(r.data, c.data);
    const bool errors = std::string(c.messages).find("Error") != std::string::npos;
    EXPECT_EQ(r.run.status, errors ? 1 : 0);
  }
}

const Case conditional_cases[] = {
    {"elseif chain takes the first true branch",
     ".data\n.if 0\n.byte 1\n.elseif 1\n.byte 2\n.elseif 1\n.byte 3\n.else\n.byte 4\n.endif\n",
     "02", ""},
    {"comparisons against zero",
     ".data\n.ifeq 0\n.byte 1\n.endif\n.iflt -1\n.byte 2\n.endif\n.ifle 1\n.byte 9\n.endif\n"
     ".ifge 0\n.byte 3\n.endif\n.ifgt 0\n.byte 9\n.endif\n.ifne 5\n.byte 4\n.endif\n",
     "01 02 03 04", ""},
    {"a false branch does not evaluate nested operands",
     ".data\n.if 0\n.if undefined_symbol\n.byte 9\n.endif\n.byte 8\n.else\n.byte 1\n.endif\n", "01",
     ""},
    {"defined and undefined symbols",
     ".data\nx = 1\n.ifdef x\n.byte 1\n.endif\n.ifndef y\n.byte 2\n.endif\n.ifnotdef x\n.byte 9\n"
     ".endif\n.ifdef y\n.byte 9\n.endif\n",
     "01 02", ""},
    {"blank operands", ".data\n.ifb\n.byte 1\n.endif\n.ifnb x\n.byte 2\n.endif\n.ifb x\n.byte 9\n.endif\n",
     "01 02", ""},
    {"string comparisons",
     ".data\n.ifc a b ,a b\n.byte 1\n.endif\n.ifc a,a\n.byte 2\n.endif\n"
     ".ifnc a,b\n.byte 3\n.endif\n.ifeqs \"x\\n\",\"x\\n\"\n.byte 4\n.endif\n"
     ".ifnes \"a\",\"a\"\n.byte 9\n.endif\n",
     "01 02 03 04", ""},
    {"directive names in any case nest in skipped text",
     ".data\n.if 0\n.IF 1\n.ELSE\n.byte 9\n.ENDIF\n.endc\n.byte 5\n", "05", ""},
    {"endif without if", ".data\n.endif\n.byte 1\n", "<none>",
     "in.s:2: Error: \".endif\" without \".if\"\n"},
    {"else without if and a duplicate else",
     ".data\n.else\n.if 1\n.else\n.else\n.endif\n",
     "<none>",
     "in.s:2: Error: \".else\" without matching \".if\"\n"
     "in.s:5: Error: duplicate \".else\"\n"
     "in.s:4: Error: here is the previous \".else\"\n"
     "in.s:3: Error: here is the previous \".if\"\n"},
    {"elseif after else", ".data\n.if 0\n.else\n.elseif 1\n.endif\n", "<none>",
     "in.s:4: Error: \".elseif\" after \".else\"\n"
     "in.s:3: Error: here is the previous \".else\"\n"
     "in.s:2: Error: here is the previous \".if\"\n"},
    {"non-constant condition", ".data\n.if undefined_symbol\n.byte 1\n.endif\n", "<none>",
     "in.s:2: Error: non-constant expression in \".if\" statement\n"},
    {"bad identifier for ifdef", ".data\n.ifdef 1\n.byte 1\n", "<none>",
     "in.s:2: Error: invalid identifier for \".ifdef\"\n"},
    {"file ends inside a conditional", ".data\n.if 1\n.byte 1\n.else\n.byte 2\n", "<none>",
     "in.s: Error: end of file inside conditional\n"
     "in.s:2: Error: here is the start of the unterminated conditional\n"
     "in.s:4: Error: here is the \"else\" of the unterminated conditional\n"},
    // Input has ended, so the message itself has no line: the next one
    // names where the innermost open conditional began.
    {"file ends inside nested conditionals", ".data\n.if 1\n.if 0\n.endif\n.ifdef x\n.byte 1\n",
     "<none>",
     "in.s: Error: end of file inside conditional\n"
     "in.s:5: Error: here is the start of the unterminated conditional\n"},
    {"the start is named at the logical line", ".data\n# 20 \"x.c\"\n.if 1\n", "<none>",
     "in.s: Error: end of file inside conditional\n"
     "x.c:20: Error: here is the start of the unterminated conditional\n"},
    {"macro ends inside a conditional",
     ".data\n.macro m\n.if 1\n.byte 1\n.endm\nm\n.endif\n", "<none>",
     // Lines of an expansion are reported at the invocation.
     "in.s:6: Error: end of macro inside conditional\n"
     "in.s:6: Error: here is the start of the unterminated conditional\n"},
    {"exitm closes the conditionals of the macro",
     ".data\n.macro m\n.if 1\n.byte 1\n.exitm\n.endif\n.byte 9\n.endm\nm\n.byte 2\n", "01 02", ""},
};

TEST(Conditionals, Cases) { run_cases(conditional_cases, std::size(conditional_cases)); }

const Case macro_cases[] = {
    {"defaults, keywords and positions",
     ".data\n.macro sum a, b=2\n.byte \\a+\\b\n.endm\nsum 1\nsum b=5, a=1\nsum 3 4\n", "03 06 07",
     ""},
    {"required and variadic parameters",
     ".data\n.macro v a:req, rest:vararg\n.byte \\a, \\rest\n.endm\nv 1, 2, 3\n", "01 02 03", ""},
    {"missing required value still expands",
     ".data\n.macro m p:req\n.byte 1\n.endm\nm\n", "<none>",
     "in.s:5: Error: Missing value for required parameter `p' of macro `m'\n"},
    {"mixing positional after keyword arguments",
     ".data\n.macro m a, b\n.byte 1\n.endm\nm a=1, 2\n", "<none>",
     "in.s:5: Error: can't mix positional and keyword arguments\n"},
    {"counter and separation of a parameter",
     ".data\n.macro c p\n.byte \\@, \\p\\()1\n.endm\nc 1\nc 2\n", "00 0b 01 15", ""},
    {"nested definitions and purging",
     ".data\n.macro outer\n.macro inner\n.byte 7\n.endm\n.endm\nouter\ninner\n.purgem inner\n"
     ".purgem inner\n",
     "07", "in.s:10: Warning: Attempt to purge non-existant macro `inner'\n"},
    {"a macro defined twice",
     ".data\n.macro M\n.endm\n.macro m\n.endm\n.byte 1\n", "<none>",
     "in.s:4: Error: Macro `m' was already defined\n"},
    {"irp and irpc",
     ".data\n.irp r, 1, 2, 3\n.byte \\r\n.endr\n.irpc c, 456\n.byte \\c\n.endr\n", "01 02 03 04 05 06",
     ""},
    {"rept with a counter inside a macro",
     ".data\n.macro m n\n.rept \\n\n.byte \\n\n.endr\n.endm\nm 3\n", "03 03 03", ""},
    {"alternate syntax with brackets, percent and local names",
     ".altmacro\n.data\n.macro m a\nLOCAL l\nl: .byte a\n.endm\nm <1+1>\nm %(2+3)\n.noaltmacro\n",
     "02 05", ""},
    {"unexpected end of a definition", ".data\n.macro m\n.byte 1\n", "<none>",
     "in.s:2: Error: unexpected end of file in macro `m' definition\n"},
};

TEST(Macros, Cases) { run_cases(macro_cases, std::size(macro_cases)); }

// A 32 KiB block boundary inside a statement, a string or a comment changes
// nothing: the same statements assemble to the same bytes wherever they
// fall.
TEST(SourceBlocks, BoundaryAnywhere) {
  const std::string tail =
      ".byte   1 ,  2 # a comment that runs on\n.ascii \"a  ;  string\"\n"
      "/* a block\n comment */ .byte 3\n.macro m a\n.byte \\a\n.endm\nm 4\n";
  const Result reference = assemble(".data\n" + tail);
  ASSERT_EQ(reference.run.status, 0) << reference.run.err;
  for (size_t cut = 0; cut < tail.size(); cut += 3) {
    SCOPED_TRACE("boundary " + std::to_string(cut) + " bytes into the statements");
    // Blank lines up to the point where the next block begins `cut` bytes
    // into the tail.
    std::string text = ".data\n";
    text += std::string(32768 - text.size() - cut - 1, ' ') + "\n";
    ASSERT_EQ(text.size() + cut, 32768u);
    Result r = assemble(text + tail);
    EXPECT_EQ(messages(r.run.err), "");
    EXPECT_EQ(r.data, reference.data);
  }
}

}  // namespace
