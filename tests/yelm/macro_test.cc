// The macro processor as a unit: definitions and invocations as text, the
// expansion and the messages compared whole.
#include "as.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Standard error without the once-per-run heading of the messages.
std::string captured_messages() {
  std::string err = testing::internal::GetCapturedStderr();
  const std::string heading = "Assembler messages:\n";
  // The heading line begins with the file name: "file: Assembler messages:".
  for (size_t at; (at = err.find(heading)) != std::string::npos;) {
    size_t line_start = err.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    err.erase(line_start, at + heading.size() - line_start);
  }
  return err;
}

// The lines that get_line hands out, one per call.
std::vector<std::string> lines;
size_t next_line;

size_t get_line(sb *out) {
  if (next_line >= lines.size()) return 0;
  sb_add_string(out, lines[next_line++].c_str());
  return '\n';
}

void set_lines(std::initializer_list<const char *> body) {
  lines.assign(body.begin(), body.end());
  next_line = 0;
}

// An expression callback for `%` in alternate mode: sums of decimal numbers
// in parentheses or not, enough for the tests.
int test_expr(const char *, size_t idx, sb *in, offsetT *val) {
  offsetT sum = 0;
  int sign = 1;
  while (idx < in->len) {
    char c = in->ptr[idx];
    if (std::isdigit((unsigned char)c)) {
      offsetT n = 0;
      while (idx < in->len && std::isdigit((unsigned char)in->ptr[idx]))
        n = n * 10 + (in->ptr[idx++] - '0');
      sum += sign * n;
      sign = 1;
      continue;
    }
    if (c == '+' || c == '(' || c == ')') {
      ++idx;
      continue;
    }
    if (c == '-') {
      sign = -1;
      ++idx;
      continue;
    }
    break;
  }
  *val = sum;
  return (int)idx;
}

class Macro : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(lex_type, 0, sizeof lex_type);
    for (int c = 0; c < 256; ++c) {
      if (std::isalpha(c) || c == '_' || c == '.' || c == '$')
        lex_type[c] = LEX_NAME | LEX_BEGIN_NAME;
      else if (std::isdigit(c))
        lex_type[c] = LEX_NAME;
    }
    if (macro_hash == nullptr) macro_init(0, 0, 0, test_expr);
  }

  void TearDown() override {
    testing::internal::CaptureStderr();
    for (const std::string &name : defined) delete_macro(name.c_str());
    testing::internal::GetCapturedStderr();
  }

  std::vector<std::string> defined;

  // Defines a macro from the operands of `.macro` and the body lines.
  // Unless CLOSE is false, the body ends with `.endm`.
  std::string define(const char *operands, std::initializer_list<const char *> body,
                     bool close = true) {
    set_lines(body);
    if (close) lines.push_back(".endm");
    sb in;
    sb_new(&in);
    sb_add_string(&in, operands);
    const char *name = nullptr;
    testing::internal::CaptureStderr();
    const char *error = define_macro(0, &in, nullptr, get_line, "def.s", 10, &name);
    std::string out = captured_messages();
    if (error == nullptr) defined.push_back(name);
    if (error != nullptr) {
      char buf[256];
      std::snprintf(buf, sizeof buf, error, name);
      out += std::string("error: ") + buf + "\n";
    }
    sb_kill(&in);
    return out;
  }

  // Invokes a statement; the expansion, then any messages after "|".
  std::string invoke(const char *line) {
    sb expansion;
    const char *error = nullptr;
    macro_entry *info = nullptr;
    testing::internal::CaptureStderr();
    int found = check_macro(line, &expansion, &error, &info);
    std::string err = captured_messages();
    if (!found) return "<not a macro>";
    std::string out(expansion.ptr, expansion.len);
    sb_kill(&expansion);
    if (error != nullptr) err += std::string("error: ") + error + "\n";
    if (!err.empty()) out += "|" + err;
    return out;
  }
};

TEST_F(Macro, DefaultsKeywordsAndPositions) {
  ASSERT_EQ(define("sum a, b=2", {"\t.long \\a+\\b"}), "");
  struct Case {
    const char *line, *expansion;
  } cases[] = {
      {"sum 1", "\t.long 1+2\n"},
      {"SUM 1,3", "\t.long 1+3\n"},
      {"sum b=5, a=1", "\t.long 1+5\n"},
      {"sum a=1, 3", "|error: can't mix positional and keyword arguments\n"},
      {"sum 1,2,3", "|error: too many positional arguments\n"},
      {"sum c=1", "\t.long +2\n|Error: Parameter named `c' does not exist for macro `sum'\n"},
      {"sum a=1,a=4",
       "\t.long 4+2\n|Warning: Value for parameter `a' of macro `sum' was already specified\n"},
      {"sum (1 + 2), x", "\t.long (1 + 2)+x\n"},
      {"sum (1, 2)", "\t.long (1+2)\n"},  // a comma ends an argument inside brackets
      {"sum \"a b\"", "\t.long a b+2\n"},
      {"summary 1", "<not a macro>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(invoke(c.line), c.expansion);
  }
}

TEST_F(Macro, QualifiersAndLocalNames) {
  ASSERT_EQ(define("m p:req", {"\tmov \\p, %eax"}), "");
  EXPECT_EQ(invoke("m"),
            "\tmov , %eax\n|Error: Missing value for required parameter `p' of macro `m'\n");

  ASSERT_EQ(define("v a, rest:vararg", {".byte \\rest"}), "");
  EXPECT_EQ(invoke("v 1,2, 3"), ".byte 2, 3\n");

  ASSERT_EQ(define("cat p", {"\\p\\()x \\@"}), "");
  // \@ counts every earlier expansion.
  const std::string first = invoke("cat ab");
  ASSERT_EQ(first.substr(0, 4), "abx ");
  const int number = std::stoi(first.substr(4));
  EXPECT_EQ(invoke("cat cd"), "cdx " + std::to_string(number + 1) + "\n");

  EXPECT_EQ(define("r p:req=3", {""}),
            "def.s:10: Warning: Pointless default value for required parameter `p' in macro `r'\n");
  EXPECT_EQ(define("q p:bad", {""}),
            "def.s:10: Error: `bad' is not a valid parameter qualifier for `p' in macro `q'\n");
  EXPECT_EQ(define("d p, p", {""}),
            "def.s:10: Error: A parameter named `p' already exists for macro `d'\n");
  EXPECT_EQ(define("Mc", {""}), "");
  EXPECT_EQ(define("mc", {""}), "error: Macro `mc' was already defined\n");
  EXPECT_EQ(define("", {""}), "error: Missing macro name\n");
  EXPECT_EQ(define("z a b", {""}), "error: Bad parameter list for macro `z'\n");
  EXPECT_EQ(define("eof", {"nop", ".macro inner", "nop", ".endm"}, false),
            "error: unexpected end of file in macro `eof' definition\n");
}

TEST_F(Macro, BodyCollection) {
  // A nested definition is part of the body; labels before the end word
  // count; text after the end word is not part of the body.
  ASSERT_EQ(define("outer", {"x: .macro inner", "  nop", " .endm", "lbl: .ENDM junk", "after"},
                   false),
            "");
  EXPECT_EQ(invoke("outer"), "x: .macro inner\n  nop\n .endm\n");
  EXPECT_EQ(next_line, 4u);

  sb body;
  sb_new(&body);
  set_lines({".rept 2", ".irpc x,ab", ".endr", "nop", ".endr", ".endr", "left"});
  EXPECT_EQ(buffer_and_nest(nullptr, "ENDR", &body, get_line), 1);
  EXPECT_EQ(std::string(body.ptr, body.len), ".rept 2\n.irpc x,ab\n.endr\nnop\n.endr\n");
  sb_kill(&body);
}

TEST_F(Macro, PurgeAndRedefine) {
  ASSERT_EQ(define("p", {"one"}), "");
  testing::internal::CaptureStderr();
  delete_macro("P");
  EXPECT_EQ(captured_messages(), "");
  EXPECT_EQ(invoke("p"), "<not a macro>");
  ASSERT_EQ(define("p", {"two"}), "");
  EXPECT_EQ(invoke("p"), "two\n");
  testing::internal::CaptureStderr();
  delete_macro("Nope");
  EXPECT_EQ(captured_messages(),
            "Warning: Attempt to purge non-existant macro `nope'\n");
}

TEST_F(Macro, IrpAndIrpc) {
  struct Case {
    int irpc;
    const char *operands;
    const char *expansion;
    const char *error;
  } cases[] = {
      {0, "r, a, b,c", "<a>\n<b>\n<c>\n", nullptr},
      {0, "r", "<>\n", nullptr},
      {1, "c, \"a b\"", "<a>\n< >\n<b>\n", nullptr},
      {1, "c, ab", "<a>\n<b>\n", nullptr},
      {1, "c, a b", "<a>\n<b>\n", nullptr},
      {0, "", "", "missing model parameter"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operands);
    set_lines({"<\\c>", ".endr"});
    if (c.irpc == 0) lines[0] = "<\\r>";
    sb in, out;
    sb_new(&in);
    sb_new(&out);
    sb_add_string(&in, c.operands);
    const char *error = expand_irp(c.irpc, 0, &in, &out, get_line);
    if (c.error != nullptr) {
      EXPECT_STREQ(error, c.error);
    } else {
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(std::string(out.ptr, out.len), c.expansion);
    }
    sb_kill(&in);
    sb_kill(&out);
  }
  set_lines({"nop"});
  sb in, out;
  sb_new(&in);
  sb_new(&out);
  sb_add_string(&in, "x, 1");
  EXPECT_STREQ(expand_irp(0, 0, &in, &out, get_line), "unexpected end of file in irp or irpc");
  sb_kill(&in);
  sb_kill(&out);
}

TEST_F(Macro, AlternateMode) {
  macro_set_alternate(1);
  ASSERT_EQ(define("m a", {"[a] [a']x"}), "");
  EXPECT_EQ(invoke("m <a,b>"), "[a,b] [a,b]x\n");
  EXPECT_EQ(invoke("m %(1+2)"), "[3] [3]x\n");
  EXPECT_EQ(invoke("m \"q\""), "[\"q\"] [\"q\"]x\n");
  EXPECT_EQ(invoke("m 'q'"), "[\"q\"] [\"q\"]x\n");
  EXPECT_EQ(invoke("m <a!>b>"), "[a>b] [a>b]x\n");

  ASSERT_EQ(define("loc", {" LOCAL l1, l2", "l1: jmp l2", "l2:"}), "");
  std::string first = invoke("loc");
  std::string second = invoke("loc");
  // " \n.LLxxxx: jmp .LLyyyy\n.LLyyyy:\n", fresh names each time.
  ASSERT_EQ(first.size(), std::string(" \n.LL0001: jmp .LL0002\n.LL0002:\n").size()) << first;
  EXPECT_EQ(first.substr(0, 5), " \n.LL");
  EXPECT_EQ(first.substr(9, 9), ": jmp .LL");
  EXPECT_EQ(first.substr(18, 4), first.substr(26, 4));
  EXPECT_NE(first, second);

  ASSERT_EQ(define("dup a", {" LOCAL a", "a"}), "");
  EXPECT_EQ(invoke("dup 5"),
            " \n5\n|def.s:10: Error: `a' was already used as parameter (or another local) name\n");
  // Not a name after LOCAL: the line is dropped, without a hang.
  ASSERT_EQ(define("odd", {" LOCAL 1x", "ok"}), "");
  EXPECT_EQ(invoke("odd"), " \nok\n");
  macro_set_alternate(0);
}

TEST_F(Macro, MriMode) {
  macro_mri_mode(1);
  lex_type[(unsigned char)'.'] = 0;
  ASSERT_EQ(define("mm a", {" dc \\1,\\0,&&a,\\2,==a,$NARG"}), "");
  EXPECT_EQ(invoke("mm.w 5,6"), " dc 5,w,5,6,-1,2\n");
  EXPECT_EQ(invoke("mm 5 comment"), " dc 5,,5,,-1,1\n");
  EXPECT_EQ(define("bad $NARG", {""}),
            "def.s:10: Error: Reserved word `$NARG' used as parameter in macro `bad'\n");
  macro_mri_mode(0);
}

}  // namespace
