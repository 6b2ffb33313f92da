// The script language from the inside: tokens by lexer mode, integer
// values, keyword lookup, the parser's messages and limits, and expression
// values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/script-parse.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"

namespace {

using namespace mandrel;

class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("script_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

const Lex::Mode LS = Lex::LINKER_SCRIPT;
const Lex::Mode VS = Lex::VERSION_SCRIPT;
const Lex::Mode DL = Lex::DYNAMIC_LIST;

// Each token as kind:text@line:column; operators by their text.
std::string tokens(const std::string &text, Lex::Mode mode) {
  Lex lex(text.data(), text.size(), 0);
  lex.set_mode(mode);
  std::string out;
  for (int i = 0; i < 50; ++i) {
    const Token *t = lex.next_token();
    std::string one;
    switch (t->classification()) {
      case Token::TOKEN_EOF: one = "E"; break;
      case Token::TOKEN_INVALID: one = "X"; break;
      case Token::TOKEN_STRING: one = "S:" + std::string(t->value(), t->length()); break;
      case Token::TOKEN_QUOTED_STRING: one = "Q:" + std::string(t->value(), t->length()); break;
      case Token::TOKEN_INTEGER: one = "I:" + std::string(t->value(), t->length()); break;
      case Token::TOKEN_OPERATOR: {
        const int op = t->opcode();
        static const struct {
          int code;
          const char *text;
        } multi[] = {{LSHIFTEQ, "<<="}, {RSHIFTEQ, ">>="}, {PLUSEQ, "+="}, {MINUSEQ, "-="},
                     {MULTEQ, "*="},    {DIVEQ, "/="},    {ANDEQ, "&="},  {OREQ, "|="},
                     {EQ, "=="},        {NE, "!="},       {LE, "<="},     {GE, ">="},
                     {LSHIFT, "<<"},    {RSHIFT, ">>"},   {ANDAND, "&&"}, {OROR, "||"}};
        one = "O:";
        if (op < 256) one += static_cast<char>(op);
        for (const auto &m : multi)
          if (m.code == op) one += m.text;
        break;
      }
    }
    one += "@" + std::to_string(t->lineno()) + ":" + std::to_string(t->charpos());
    if (!out.empty()) out += " ";
    out += one;
    if (t->is_eof() || t->is_invalid()) break;
  }
  return out;
}

TEST(ScriptLexer, TokensByMode) {
  struct Case {
    Lex::Mode mode;
    std::string text;
    const char *want;
  };
  const Lex::Mode EXP = Lex::EXPRESSION;
  const Case cases[] = {
      {LS, "*.o lib*.a /usr/lib/crt1.o", "S:*.o@1:1 S:lib*.a@1:5 S:/usr/lib/crt1.o@1:12 E@1:27"},
      {LS, "*(.text)", "O:*@1:1 O:(@1:2 S:.text@1:3 O:)@1:8 E@1:9"},
      {LS, "foo=1 a,b a , b", "S:foo=1@1:1 S:a,b@1:7 S:a@1:11 O:,@1:13 S:b@1:15 E@1:16"},
      {LS, "/* c\n */ x # note\n\ty", "S:x@2:5 S:y@3:2 E@3:3"},
      {LS, "/*/ still */z", "S:z@1:13 E@1:14"},
      {LS, "\"a b\" \"open\n", "Q:a b@1:1 X@1:7"},
      {LS, "x /* open", "S:x@1:1 X@1:3"},
      {LS, "0x10 010 12K 3m 0xg", "I:0x10@1:1 I:010@1:6 I:12K@1:10 I:3m@1:14 I:0@1:17 S:xg@1:18 E@1:20"},
      {LS, "<<= >>= += && || != ;", "O:<<=@1:1 O:>>=@1:5 O:+=@1:9 O:&&@1:12 O:||@1:15 O:!=@1:18 O:;@1:21 E@1:22"},
      {LS, "~/lib ~ x", "S:~/lib@1:1 O:~@1:7 S:x@1:9 E@1:10"},
      {LS, "a\\b", "S:a\\b@1:1 E@1:4"},
      {LS, "@", "X@1:1"},
      {LS, std::string("a\0b", 3), "S:a@1:1 X@1:2"},
      {LS, "\f", "X@1:1"},
      {EXP, "a+b*2 x-y", "S:a@1:1 O:+@1:2 S:b@1:3 O:*@1:4 I:2@1:5 S:x@1:7 O:-@1:8 S:y@1:9 E@1:10"},
      {EXP, "*x [y] a/b", "O:*@1:1 S:x@1:2 O:[@1:4 S:y@1:5 O:]@1:6 S:a@1:8 O:/@1:9 S:b@1:10 E@1:11"},
      {EXP, "\\", "X@1:1"},
      {VS, "ns::f* global: a:b", "S:ns::f*@1:1 S:global@1:8 O::@1:14 S:a@1:16 O::@1:17 S:b@1:18 E@1:19"},
      {VS, "* [ab]? x^y", "S:*@1:1 S:[ab]?@1:3 S:x^y@1:9 E@1:12"},
      {VS, "a/b", "S:a@1:1 O:/@1:2 S:b@1:3 E@1:4"},
      {DL, "{ *foo*; };", "O:{@1:1 S:*foo*@1:3 O:;@1:8 O:}@1:10 O:;@1:11 E@1:12"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens(c.text, c.mode), c.want);
  }
}

TEST(ScriptLexer, IntegerValues) {
  struct Case {
    const char *text;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"010", 8},
      {"0x10", 16},
      {"0XfF", 255},
      {"12K", 12288},
      {"1m", 1048576},
      {"99999999999999999999", UINT64_MAX},
      {"0x0000000000000000000000000000000000000000000000000000000000000000000000000000000000001", 1},
      {"0x8000000000000000K", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    Lex lex(text.data(), text.size(), 0);
    const Token *t = lex.next_token();
    ASSERT_EQ(t->classification(), Token::TOKEN_INTEGER);
    EXPECT_EQ(t->integer_value(), c.value);
  }
}

TEST(ScriptLexer, KeywordTables) {
  struct Case {
    const Keyword_to_parsecode *table;
    const char *text;
    int code;
  };
  const Case cases[] = {
      {&script_keywords, "SECTIONS", SECTIONS},
      {&script_keywords, "Sections", 0},
      {&script_keywords, "SORT", SORT_BY_NAME},
      {&script_keywords, "ALIGN", ALIGN_K},
      {&script_keywords, "ALIGNOF", ALIGNOF},
      {&script_keywords, "ALIGNO", 0},
      {&script_keywords, "ABSOLUTE", ABSOLUTE},
      {&script_keywords, "sizeof_headers", SIZEOF_HEADERS},
      {&script_keywords, "l", LENGTH},
      {&script_keywords, "o", ORIGIN},
      {&script_keywords, "org", ORIGIN},
      {&script_keywords, "global", GLOBAL},
      {&script_keywords, "extern", 0},
      {&script_keywords, "A", 0},
      {&script_keywords, "zzz", 0},
      {&version_script_keywords, "extern", EXTERN},
      {&version_script_keywords, "local", LOCAL},
      {&version_script_keywords, "EXTERN", 0},
      {&dynamic_list_keywords, "extern", EXTERN},
      {&dynamic_list_keywords, "global", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.table->keyword_to_parsecode(c.text, std::strlen(c.text)), c.code);
  }
}

// Standard error while f runs.
template <typename F>
std::string captured_stderr(F f) {
  std::fflush(stderr);
  char name[] = "/tmp/script-test-XXXXXX";
  const int fd = mkstemp(name);
  const int saved = dup(2);
  dup2(fd, 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  FILE *in = std::fopen(name, "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, n);
  std::fclose(in);
  close(fd);
  unlink(name);
  return out;
}

struct Parse_case {
  const char *name;
  std::string text;
  Lex::Mode mode;
  int result;
  const char *message;  // a substring of standard error, or "" for none
};

void run_parse_cases(const std::vector<Parse_case> &cases) {
  for (const Parse_case &c : cases) {
    SCOPED_TRACE(c.name);
    Script_options options;
    int result = -1;
    const std::string err = captured_stderr([&] {
      result = parse_script_text("t.ld", c.text.data(), c.text.size(), c.mode,
                                 &options);
    });
    EXPECT_EQ(result, c.result);
    if (c.message[0] == '\0')
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(ScriptParser, LinkerScriptMessages) {
  run_parse_cases({
      {"OUTPUT is no command", "OUTPUT(a.out)", LS, 1,
       "t.ld:1:1: syntax error, unexpected OUTPUT\n"},
      {"NOCROSSREFS", "\n  NOCROSSREFS(a b)", LS, 1,
       "t.ld:2:3: syntax error, unexpected NOCROSSREFS\n"},
      {"empty input list", "INPUT()", LS, 1,
       "t.ld:1:7: syntax error, unexpected ')', expecting '-' or STRING or QUOTED_STRING or "
       "AS_NEEDED\n"},
      {"assignment without end", "sym = 1", LS, 1,
       "t.ld:1:8: syntax error, unexpected $end, expecting ',' or ';'\n"},
      {"operator without operand", "x = 1 +;", LS, 1, "t.ld:1:8: syntax error, unexpected ';'\n"},
      {"ENTRY needs a name", "ENTRY(1)", LS, 1,
       "syntax error, unexpected INTEGER, expecting STRING or QUOTED_STRING\n"},
      {"accepted", "INPUT(a.o , b.o) GROUP(-lc AS_NEEDED(x.so)) x += 4; PROVIDE(y = x);\n"
       "OUTPUT_FORMAT(\"elf64-x86-64\", \"elf64-x86-64\", \"elf64-x86-64\") OUTPUT_ARCH(i386:x86-64)\n"
       "EXTERN(a b, c) ASSERT(1, \"fine\") ; TARGET(elf64-x86-64)",
       LS, 0, ""},
      {"sections accepted",
       "MEMORY { ram (w) : ORIGIN = 0, LENGTH = 1M rom (rx) : ORIGIN = 1M, LENGTH = 1M }\n"
       "SECTIONS { . = 0x1000; .text 0x1000 (NOLOAD) : AT(0x2000) ALIGN(16) SUBALIGN(4) "
       "ONLY_IF_RO { KEEP(*(.init)) *(.text .text.*) SORT(*)(.x) "
       "*(EXCLUDE_FILE(a.o b.o) .y) *(SORT_BY_NAME(SORT_BY_ALIGNMENT(.z*))) LONG(1) FILL(0x90) "
       "CONSTRUCTORS SORT(CONSTRUCTORS) ; } > ram AT> rom :text :data =0x9090, "
       ".bss : { *(.bss) } /DISCARD/ : { *(.note*) } }",
       LS, 0, ""},
      {"constraint after header", "SECTIONS { .text : ONLY_IF_RO { *(.text) } }", LS, 0, ""},
      {"memory attributes", "MEMORY { ram (rq) : ORIGIN = 0, LENGTH = 64K ,, rom : o = 1 l = 2 }",
       LS, 0, "t.ld:1:17: unknown MEMORY attribute\n"},
      {"memory needs ORIGIN", "MEMORY { ram : LENGTH = 1 }", LS, 1,
       "syntax error, unexpected LENGTH, expecting ORG or ORIGIN or 'o'\n"},
      {"phdrs", "PHDRS { text PT_LOAD FILEHDR PHDRS FLAGS(5); data 1 AT(0x10); }", LS, 0, ""},
      {"phdrs item", "PHDRS { text PT_LOAD FOO; }", LS, 0, "t.ld:1:25: PHDRS syntax error\n"},
      {"phdrs type", "PHDRS { text PT_FOO; }", LS, 0,
       "t.ld:1:14: unknown PHDR type (try integer)\n"},
      {"section types", "SECTIONS { .a (COPY) : { } }", LS, 0,
       "COPY section type is unsupported\n"},
      {"invalid character after the script", "x = 1; @", LS, 0,
       "t.ld:1:8: invalid character\n"},
      {"invalid character inside", "x = @;", LS, 1, "t.ld:1:5: invalid character\n"},
      {"version block with script keywords", "VERSION { v1 { global: o; }; }", LS, 1,
       "syntax error, unexpected ORIGIN, expecting STRING or QUOTED_STRING or EXTERN\n"},
      {"version block with EXTERN", "VERSION { v1 { global: EXTERN \"C++\" { \"f()\" }; }; }",
       LS, 0, ""},
      {"version block with lower-case extern", "VERSION { { extern \"C++\" { f; }; }; }", LS,
       1, "syntax error, unexpected QUOTED_STRING, expecting ';'\n"},
      {"dot cannot be provided", "PROVIDE(. = 1);", LS, 0,
       "invalid use of PROVIDE for dot symbol\n"},
      {"ORIGIN of no region", "x = ORIGIN(ram);", LS, 0,
       "t.ld:1:15: undefined memory region 'ram' referenced in ORIGIN expression\n"},
      {"unknown constant", "x = CONSTANT(PAGESIZE);", LS, 0, "unknown constant PAGESIZE\n"},
      {"data segment outside SECTIONS", "x = DATA_SEGMENT_ALIGN(1, 2);", LS, 0,
       "DATA_SEGMENT_ALIGN not in SECTIONS clause\n"},
      {"data segment align as the first statement",
       "SECTIONS { . = DATA_SEGMENT_ALIGN(0x1000, 0x1000); .data : { *(.data) } "
       ". = DATA_SEGMENT_RELRO_END(0, .); }",
       LS, 0, ""},
      {"relro end first", "SECTIONS { .a : { } . = DATA_SEGMENT_RELRO_END(0, .); }", LS, 0,
       "t.ld:1:52: DATA_SEGMENT_RELRO_END must follow DATA_SEGMENT_ALIGN\n"},
      {"data segment align twice",
       "SECTIONS { . = DATA_SEGMENT_ALIGN(1, 1); . = DATA_SEGMENT_ALIGN(1, 1); }", LS, 0,
       "DATA_SEGMENT_ALIGN may only appear once in a linker script\n"},
      {"region not declared", "SECTIONS { .a : { *(.a) } > ram }", LS, 0,
       "t.ld:1:33: MEMORY region 'ram' not declared\n"},
      {"region defined twice",
       "MEMORY { ram : ORIGIN = 0, LENGTH = 1 ram : ORIGIN = 2, LENGTH = 1 }", LS, 0,
       "region 'ram' already defined\n"},
      {"ORIGIN and LENGTH of a region",
       "MEMORY { ram : ORIGIN = 0x1000, LENGTH = 4K } x = ORIGIN(ram) + LENGTH(ram);", LS, 0,
       ""},
  });
}

TEST(ScriptParser, VersionScriptMessages) {
  run_parse_cases({
      {"global and local", "{ global: foo; local: *; };", VS, 0, ""},
      {"tags and dependencies", "V1 { foo; }; V2 { bar; } V1;\nV3 {} V2 V1;", VS, 0, ""},
      {"local first", "{ local: *; global: foo; };", VS, 1,
       "t.ld:1:13: syntax error, unexpected GLOBAL, expecting '}'\n"},
      {"pattern without ;", "{ foo };", VS, 1, "syntax error, unexpected '}', expecting ';'\n"},
      {"node without ;", "V1 { foo; }", VS, 1,
       "syntax error, unexpected $end, expecting STRING or QUOTED_STRING or ';'\n"},
      {"extern alone", "{ extern; };", VS, 0, ""},
      {"extern block", "{ extern \"C++\" { \"ns::f()\"; ns::*; } ; extern \"Java\" { x; }; };",
       VS, 0, ""},
      {"extern block needs its ;", "{ extern \"C++\" { f; } };", VS, 1,
       "syntax error, unexpected '}', expecting ';'\n"},
      {"unknown language", "{ extern \"Cobol\" { f; }; };", VS, 0,
       "unrecognized version script language 'Cobol'\n"},
  });
}

TEST(ScriptParser, StackLimits) {
  // Nesting within the largest stack parses; beyond it the parse ends.
  std::string fits = "x = " + std::string(4000, '(') + "1" + std::string(4000, ')') + ";";
  std::string deep = "x = " + std::string(10001, '(') + "1" + std::string(10001, ')') + ";";
  std::string chain = "x = 1";
  for (int i = 0; i < 3000; ++i) chain += "+1";
  chain += ";";
  std::string minus = "x = " + std::string(3000, '-') + "1;";
  run_parse_cases({
      {"nesting that fits", fits, LS, 0, ""},
      {"nesting too deep", deep, LS, 2, "memory exhausted\n"},
      {"left-deep chain", chain, LS, 1, "expression nested too deeply\n"},
      {"prefix chain", minus, LS, 1, "expression nested too deeply\n"},
  });
}

// An expression's value through an assignment and the tree's own
// evaluation, with the errors it reported.
struct Value_case {
  const char *text;
  uint64_t value;
  const char *message;
};

TEST(ScriptExpressions, Values) {
  static Version_script_info no_versions;
  Symbol_table symtab(16, no_versions);
  const Value_case cases[] = {
      {"1 + 2 * 3", 7, ""},
      {"(1 + 2) * 3", 9, ""},
      {"-1 > 0", 1, ""},
      {"MAX(-1, 0)", UINT64_MAX, ""},
      {"MIN(-1, 0)", 0, ""},
      {"ALIGN(0x1001, 3)", 0x1002, ""},
      {"ALIGN(7, 0) + ALIGN(7, 1)", 14, ""},
      {"1 << 64", 1, ""},
      {"1 << 65", 2, ""},
      {"0 ? 5 : 6", 6, ""},
      {"1 ? 5 : 0 ? 6 : 7", 5, ""},
      {"7 % 4 - 10 / 3", 0, ""},
      {"!0 + !5 + ~0", 0, ""},
      {"2 && 3 || 0", 1, ""},
      {"5 == 5 != 0", 1, ""},
      {"0x10 & 0x30 | 0x1 ^ 0x3", 0x12, ""},
      {"ABSOLUTE(42)", 42, ""},
      {"DEFINED(nosuch)", 0, ""},
      {"1 / 0", 0, "div by zero"},
      {"5 % 0", 0, "mod by zero"},
      {"nosuch + 1", 1, "undefined symbol 'nosuch' referenced in expression"},
      {". + 1", 1, "invalid reference to dot symbol outside of SECTIONS clause"},
      {"SEGMENT_START(\"text-segment\", 0x400000)", 0x400000, ""},
      {"ASSERT(0, \"100%s %n sure\")", 0, "100%s %n sure"},
  };
  for (const Value_case &c : cases) {
    SCOPED_TRACE(c.text);
    Script_options options;
    const std::string text = std::string("x = ") + c.text + ";";
    ASSERT_EQ(parse_script_text("t.ld", text.data(), text.size(), Lex::LINKER_SCRIPT, &options), 0);
    ASSERT_EQ(options.symbol_assignments().size(), 1u);
    uint64_t value = 0;
    const int before = parameters->errors()->error_count();
    const std::string err = captured_stderr(
        [&] { value = options.symbol_assignments()[0]->value()->eval(&symtab, nullptr, true); });
    EXPECT_EQ(value, c.value);
    if (c.message[0] == '\0') {
      EXPECT_EQ(err, "");
      EXPECT_EQ(parameters->errors()->error_count(), before);
    } else {
      EXPECT_NE(err.find(std::string("error: ") + c.message + "\n"), std::string::npos) << err;
    }
  }
}

TEST(ScriptExpressions, PrintedFullyParenthesised) {
  Script_options options;
  const std::string text =
      "x = -a + b * 2 ? MAX(1, ALIGN(8)) : SIZEOF(.text) + DEFINED(y) + CONSTANT(MAXPAGESIZE);";
  ASSERT_EQ(parse_script_text("t.ld", text.data(), text.size(), Lex::LINKER_SCRIPT, &options), 0);
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  options.symbol_assignments()[0]->print(f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, len),
            "x = (((- a) + (b * 0x2)) ? MAX(0x1, ALIGN(., 0x8)) : "
            "((SIZEOF(.text) + DEFINED(y)) + CONSTANT(MAXPAGESIZE)))\n");
  std::free(buf);
}

TEST(ScriptOptions, DefinitionsAndReferences) {
  Script_options options;
  const std::string text = "EXTERN(foo bar) foo = 1; x = baz + bar; PROVIDE(p = q); baz = 2;";
  ASSERT_EQ(parse_script_text("t.ld", text.data(), text.size(), Lex::LINKER_SCRIPT, &options), 0);
  EXPECT_FALSE(options.is_referenced("foo"));
  EXPECT_TRUE(options.is_referenced("bar"));
  EXPECT_FALSE(options.is_referenced("baz"));  // assigned after its use
  EXPECT_TRUE(options.is_referenced("q"));
  EXPECT_TRUE(options.is_pending_assignment("x"));
  EXPECT_TRUE(options.is_pending_assignment("p"));
  EXPECT_FALSE(options.is_pending_assignment("q"));

  // "x += 4" assigns x + 4 without making x a reference.
  Script_options plus;
  const std::string inc = "x += 4;";
  ASSERT_EQ(parse_script_text("t.ld", inc.data(), inc.size(), Lex::LINKER_SCRIPT, &plus), 0);
  EXPECT_FALSE(plus.is_referenced("x"));

  // --defsym sees no keywords: ALIGN is a symbol there, and a call a
  // syntax error at its column.
  Script_options defsym;
  EXPECT_TRUE(defsym.define_symbol("start=base+0x100"));
  EXPECT_TRUE(defsym.is_referenced("base"));
  EXPECT_TRUE(defsym.define_symbol("a=ALIGN"));
  const std::string err = captured_stderr([&] { EXPECT_FALSE(defsym.define_symbol("b=ALIGN(8)")); });
  EXPECT_NE(err.find("command line:1:8: syntax error, unexpected '(', expecting $end\n"),
            std::string::npos)
      << err;
  ASSERT_EQ(defsym.symbol_assignments().size(), 2u);
  EXPECT_TRUE(defsym.symbol_assignments()[0]->is_defsym());
}

// Version lookups: the version a symbol gets, whether it stays global, and
// the messages the tables or the lookup gave.
TEST(VersionScripts, PatternsWithMatches) {
  struct Lookup {
    const char *symbol;
    bool found;
    const char *version;
    bool is_global;
  };
  struct Case {
    const char *name;
    Lex::Mode mode;
    const char *script;
    std::vector<Lookup> lookups;
    const char *message;
  };
  const Case cases[] = {
      {"global and local star", VS, "V1 { global: foo; local: *; };",
       {{"foo", true, "V1", true}, {"bar", true, "V1", false}}, ""},
      {"later wildcard wins", VS, "V1 { global: a*; }; V2 { global: ab*; };",
       {{"abc", true, "V2", true}, {"axe", true, "V1", true}, {"b", false, "", false}}, ""},
      {"later wildcard wins, exchanged", VS, "V1 { global: ab*; }; V2 { global: a*; };",
       {{"abc", true, "V2", true}}, ""},
      {"global wildcard over local in one node", VS, "V1 { global: f*; local: f*; };",
       {{"fx", true, "V1", true}}, ""},
      {"exact before wildcards", VS, "V1 { global: *; }; V2 { local: foo; };",
       {{"foo", true, "V2", false}, {"other", true, "V1", true}}, ""},
      {"exact name in two versions", VS, "V1 { foo; }; V2 { foo; };",
       {{"foo", true, "V1", true}},
       "warning: using 'V1' as version for 'foo' which is also named in version 'V2' in script"},
      {"global and local in one version", VS, "V1 { global: foo; local: foo; };",
       {{"foo", true, "V1", false}},
       "error: 'foo' appears as both a global and a local symbol for version 'V1' in script"},
      {"star in two versions", VS, "V1 { local: *; }; V2 { global: *; };",
       {{"bar", true, "V2", true}},
       "warning: wildcard match appears in both version 'V1' and 'V2' in script"},
      {"star on both sides", VS, "V1 { global: *; local: *; };",
       {{"bar", true, "V1", true}},
       "error: wildcard match appears as both global and local in version 'V1' in script"},
      {"C++ names demangled", VS,
       "V1 { global: extern \"C++\" { \"ns::f(int)\"; ns::g*; }; local: *; };",
       {{"_ZN2ns1fEi", true, "V1", true},
        {"_ZN2ns1gEv", true, "V1", true},
        {"ns::f(int)", true, "V1", false},
        {"_Z1hv", true, "V1", false}},
       ""},
      {"Java names demangled", VS,
       "V1 { global: extern \"Java\" { \"pkg.Box.size()\"; pkg.Box.get*; }; local: *; };",
       {{"_ZN3pkg3Box4sizeEv", true, "V1", true},
        {"_ZN3pkg3Box6getAllEv", true, "V1", true},
        {"_ZN3pkg3Box3putEv", true, "V1", false}},
       ""},
      {"quoted wildcard characters are exact", VS, "V1 { \"a*b\"; };",
       {{"a*b", true, "V1", true}, {"axb", false, "", false}}, ""},
      {"brackets and question marks", VS, "V1 { x[0-9]?; };",
       {{"x1a", true, "V1", true}, {"xa1", false, "", false}}, ""},
      {"dynamic list", DL, "{ foo; bar*; };",
       {{"foo", true, "", false}, {"barn", true, "", false}, {"baz", false, "", false}}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Script_options options;
    ASSERT_EQ(parse_script_text("v.map", c.script, std::strlen(c.script), c.mode, &options), 0);
    Version_script_info *info = options.version_script_info();
    const std::string err = captured_stderr([&] {
      info->finalize();
      for (const Lookup &l : c.lookups) {
        SCOPED_TRACE(l.symbol);
        std::string version = "untouched";
        bool is_global = !l.is_global;
        EXPECT_EQ(info->get_symbol_version(l.symbol, &version, &is_global), l.found);
        if (l.found) {
          EXPECT_EQ(version, l.version);
          EXPECT_EQ(is_global, l.is_global);
        } else {
          EXPECT_EQ(version, "untouched");
        }
      }
    });
    if (c.message[0] == '\0')
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(VersionScripts, VersionsDependenciesAndUnmatchedNames) {
  Script_options options;
  const std::string text = "V1 { global: present; missing; wild*; }; V2 { x; } V1; { anon; };";
  ASSERT_EQ(parse_script_text("v.map", text.data(), text.size(), VS, &options), 0);
  Version_script_info *info = options.version_script_info();
  info->finalize();
  EXPECT_EQ(info->get_versions(), (std::vector<std::string>{"V1", "V2"}));
  EXPECT_EQ(info->get_dependencies("V2"), (std::vector<std::string>{"V1"}));
  EXPECT_TRUE(info->get_dependencies("V1").empty());
  static Version_script_info no_versions;
  Symbol_table symtab(16, no_versions);
  // A symbol that a lookup matched counts as present.
  bool is_global;
  ASSERT_TRUE(info->get_symbol_version("present", nullptr, &is_global));
  const std::string err = captured_stderr([&] { info->check_unmatched_names(&symtab); });
  EXPECT_NE(err.find("version script assignment of V1 to symbol missing failed: symbol not "
                     "defined"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("present"), std::string::npos) << err;
  EXPECT_EQ(err.find("wild"), std::string::npos) << err;
}

}  // namespace
