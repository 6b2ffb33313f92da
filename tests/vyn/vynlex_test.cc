// The script lexer: the tokens of each lexer state, numbers in every form,
// comments, strings, line counting and the limits of the input stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vyn_test_util.h"
#include "vynmisc.h"

namespace {

enum class st { script, inputlist, expression, both, defsym, version_file };

void enter(st s) {
  switch (s) {
    case st::script: vynlex_script(); break;
    case st::inputlist: vynlex_inputlist(); break;
    case st::expression: vynlex_expression(); break;
    case st::both: vynlex_both(); break;
    case st::defsym: vynlex_defsym(); break;
    case st::version_file: vynlex_version_file(); break;
  }
}

// One token as text: punctuation as itself, numbers with their value (and
// digit string), names with their text, keywords by their word.
std::string show(int t) {
  using namespace vyntok;
  if (t < 256) return std::string(1, static_cast<char>(t));
  switch (t) {
    case INT: {
      std::string s = "INT " + std::to_string(yylval.bigint.integer);
      if (yylval.bigint.str != nullptr) s += " '" + std::string(yylval.bigint.str) + "'";
      return s;
    }
    case NAME: return "NAME " + std::string(yylval.name);
    case LNAME: return "LNAME " + std::string(yylval.name);
    case VERS_TAG: return "TAG " + std::string(yylval.name);
    case VERS_IDENTIFIER: return "ID " + std::string(yylval.name);
    case LSHIFTEQ: return "<<=";
    case OROR: return "||";
    case END: return "END";
    default: {
      const char *word = vynlex_token_name(t);
      return word != nullptr ? word : "T" + std::to_string(t);
    }
  }
}

std::vector<std::string> lex_all(st s, const std::string &text) {
  fresh_linker_state();
  static std::string keep;
  keep = text;
  lex_redirect(keep.c_str(), "t", 1);
  enter(s);
  std::vector<std::string> out;
  for (int t; (t = yylex()) != 0;) out.push_back(show(t));
  return out;
}

struct Case {
  const char *name;
  st state;
  const char *text;
  std::vector<std::string> tokens;
};

const Case cases[] = {
    {"a comma inside an input-list word", st::inputlist, "a.o,b.o", {"NAME a.o,b.o"}},
    {"a blank separates input files", st::inputlist, "a.o b.o, c.o ,d.o",
     {"NAME a.o", "NAME b.o,", "NAME c.o", ",", "NAME d.o"}},
    {"input list: library names and AS_NEEDED", st::inputlist, "-lc AS_NEEDED(=x.so)",
     {"LNAME c", "AS_NEEDED", "(", "NAME =x.so", ")"}},
    {"script state takes x=1 as one wildcard name", st::script, "x=1;", {"NAME x=1", ";"}},
    {"both state with blanks is an assignment", st::both, "x = 1;",
     {"NAME x", "=", "INT 1", ";"}},
    {"expression state takes a-1 as one name", st::expression, "a-1", {"NAME a-1"}},
    {"numbers in the both state", st::both, "0x10K 0x1234 $1fK 077 08 4M",
     {"INT 16384", "INT 4660 '1234'", "INT 31744", "INT 63", "INT 0", "INT 4194304"}},
    {"numbers with a base letter in the expression state", st::expression, "1fh 12d 1b ab 10o",
     {"INT 31", "INT 12", "INT 1", "INT 0", "INT 8"}},
    {"no base letters in the both state", st::both, "1fh", {"INT 1", "NAME fh"}},
    {"MAX and MIN are names in the script state", st::script, "MAX MIN",
     {"NAME MAX", "NAME MIN"}},
    {"MAX and MIN are keywords in the expression state", st::expression, "MAX(MIN)",
     {"MAX", "(", "MIN", ")"}},
    {"a comment, then a name holding a comment opener", st::script, "/*abc*/ a/*b",
     {"NAME a/*b"}},
    {"a keyword beats a name only at the same length", st::script, "SECTIONS SECTIONSX",
     {"SECTIONS", "NAME SECTIONSX"}},
    {"a lone star stays punctuation", st::script, "*(.text .text.*)",
     {"*", "(", "NAME .text", "NAME .text.*", ")"}},
    {"SORT is SORT_BY_NAME", st::script, "SORT(.ctors.*)",
     {"SORT_BY_NAME", "(", "NAME .ctors.*", ")"}},
    {"the longest operator wins", st::both, "a <<= 2 || b",
     {"NAME a", "<<=", "INT 2", "||", "NAME b"}},
    {"library names in the both state", st::both, "-lm INPUT", {"LNAME m", "INPUT"}},
    {"a string keeps its blanks", st::both, "\"a b\" c", {"NAME a b", "NAME c"}},
    {"defsym text", st::defsym, "x=1+y", {"NAME x", "=", "INT 1", "+", "NAME y"}},
    {"a dollar word is a defsym name", st::defsym, "$a=1", {"NAME $a", "=", "INT 1"}},
    {"a leading ~ of a defsym value is the operator", st::defsym, "v=~0+~y~",
     {"NAME v", "=", "~", "INT 0", "+", "~", "NAME y~"}},
    {"a version node returns to the version file", st::version_file,
     "V1 { global: foo; local: *; }; V2 {};",
     {"TAG V1", "{", "global", ":", "ID foo", ";", "local", ":", "ID *", ";", "}", ";", "TAG V2",
      "{", "}", ";"}},
    {"an extern block nests in a version node", st::version_file,
     "V { extern \"C++\" { a::b; }; };",
     {"TAG V", "{", "EXTERN", "NAME C++", "{", "ID a::b", ";", "}", ";", "}", ";"}},
};

TEST(VynLex, TokensOfEachState) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lex_all(c.state, c.text), c.tokens);
  }
}

TEST(VynLex, StartTokenAndLineCounting) {
  fresh_linker_state();
  lex_redirect("a\nb\n/*\n\n*/ c", "t", 1);
  parser_input = input_script;
  EXPECT_EQ(yylex(), vyntok::INPUT_SCRIPT);
  vynlex_script();
  EXPECT_EQ(show(yylex()), "NAME a");
  EXPECT_EQ(lineno, 1u);
  EXPECT_EQ(show(yylex()), "NAME b");
  EXPECT_EQ(lineno, 2u);
  EXPECT_EQ(show(yylex()), "NAME c");
  EXPECT_EQ(lineno, 5u);
  EXPECT_STREQ(vynlex_filename(), "t");
  EXPECT_EQ(yylex(), 0);
}

TEST(VynLex, AnIncludedTextEndsWithEnd) {
  fresh_linker_state();
  lex_redirect("outer", "outer.t", 1);
  vynlex_both();
  lex_redirect("inner", "inner.t", 7);
  EXPECT_EQ(show(yylex()), "NAME inner");
  EXPECT_STREQ(vynlex_filename(), "inner.t");
  EXPECT_EQ(lineno, 7u);
  EXPECT_EQ(yylex(), vyntok::END);
  EXPECT_EQ(show(yylex()), "NAME outer");
  EXPECT_EQ(yylex(), 0);
}

TEST(VynLex, InvalidCharacterWarnsAndIsSkipped) {
  fresh_linker_state();
  testing::internal::CaptureStderr();
  const std::vector<std::string> got = lex_all(st::both, "a @ b");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, (std::vector<std::string>{"NAME a", "NAME b"}));
  EXPECT_EQ(err, "vyn:t:1: ignoring invalid character `@' in expression\n");
}

TEST(VynLex, DeepStateNestingIsKept) {
  fresh_linker_state();
  lex_redirect("x", "t", 1);
  vynlex_expression();
  for (int i = 0; i < 100; ++i) vynlex_script();
  for (int i = 0; i < 100; ++i) vynlex_popstate();
  EXPECT_EQ(show(yylex()), "NAME x");  // back in the expression state
}

TEST(VynLexDeathTest, UnterminatedComment) {
  fresh_linker_state();
  EXPECT_EXIT(lex_all(st::script, "a /* b"), testing::ExitedWithCode(1), "vyn: EOF in comment");
}

TEST(VynLexDeathTest, ElevenNestedIncludes) {
  auto nest = [] {
    fresh_linker_state();
    for (int i = 0; i < 11; ++i) {
      std::FILE *f = std::tmpfile();
      std::fputs("x", f);
      std::rewind(f);
      lex_push_file(f, "inc", 0);
    }
  };
  EXPECT_EXIT(nest(), testing::ExitedWithCode(1), "includes nested too deeply");
}

}  // namespace
