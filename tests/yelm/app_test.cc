// The scrubber as a unit: raw text in, canonical statements out, however the
// input is cut into blocks and however small the output blocks are.
#include "as.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The source that the scrubber's callback reads: the whole text, delivered
// at most `chunk` bytes per call.
std::string source;
size_t source_pos;
size_t source_chunk;

size_t get_source(char *buf, size_t len) {
  size_t n = std::min({len, source_chunk, source.size() - source_pos});
  std::memcpy(buf, source.data() + source_pos, n);
  source_pos += n;
  return n;
}

std::string scrub(const std::string &text, size_t chunk = 32768,
                  size_t out_block = 65536) {
  do_scrub_begin(0);
  source = text;
  source_pos = 0;
  source_chunk = chunk;
  std::string out;
  std::string block(out_block, '\0');
  for (;;) {
    size_t n = do_scrub_chars(get_source, block.data(), block.size());
    if (n == 0) break;
    out.append(block.data(), n);
  }
  return out;
}

struct Case {
  const char *name;
  const char *in;
  const char *out;
  const char *warning;  // a substring of standard error, or null for none
};

const Case cases[] = {
    {"blanks collapse around the mnemonic and operands",
     "   movl   %eax , %ebx   # comment\n", " movl %eax,%ebx\n", nullptr},
    {"label, blank, colon", "foo :  nop\n", "foo:nop\n", nullptr},
    {"label with colon and blank", "foo: nop\n", "foo:nop\n", nullptr},
    {"blank between two symbols kept", "mov a b\n", "mov a b\n", nullptr},
    {"blanks around + dropped", "mov a + b\n", "mov a+b\n", nullptr},
    {"minus is a symbol character", "mov a - b\n", "mov a - b\n", nullptr},
    {"character constant", "movb $'a, %al\n", "movb $97,%al\n", nullptr},
    {"escaped character constant", ".byte '\\n\n", ".byte 10\n", nullptr},
    {"single-digit character constant", ".byte '\\t'\n", ".byte 9\n", nullptr},
    {"character constant with closing quote", ".byte 'A', 'b'\n",
     ".byte 65,98\n", nullptr},
    {"line marker", "# 42 \"foo.s\" 2\n", "\t.linefile 42\"foo.s\"2\n", nullptr},
    {"line marker without file", "#7\nnop\n", "\t.linefile 7\nnop\n", nullptr},
    {"indented marker is a comment", "  # 42 \"foo.s\"\n", " \n", nullptr},
    {"slash line comment", "/ comment\nnop\n", "\nnop\n", nullptr},
    {"double slash line comment", "// comment\nnop\n", "\nnop\n", nullptr},
    {"division in operands", "mov x/2, %eax\n", "mov x/2,%eax\n", nullptr},
    {"division with blanks", "mov x / 2, %eax\n", "mov x/2,%eax\n", nullptr},
    {"block comment keeps newlines", "/* a\n b */ nop\n", "\nnop\n", nullptr},
    {"block comment in operands", "mov a/*x*/,b\n", "mov a,b\n", nullptr},
    {"separator in a string kept", ".ascii \"a;b\"\n", ".ascii \"a;b\"\n",
     nullptr},
    {"blanks in a string kept", ".ascii  \"a  b\" , \"c\"\n",
     ".ascii \"a  b\",\"c\"\n", nullptr},
    {"escaped quote in a string", ".ascii \"a\\\"b\"\n", ".ascii \"a\\\"b\"\n",
     nullptr},
    {"line separator starts a line", "nop ; nop\n", "nop; nop\n", nullptr},
    {"backslash is no continuation", "nop \\\nnop\n", "nop \\\nnop\n", nullptr},
    {"carriage return after mnemonic", "nop\r\n", "nop \n", nullptr},
    {"carriage return after operands", "movl %eax,%ebx\r\n",
     "movl %eax,%ebx\n", nullptr},
    {"macro parameter after a blank", "mov \\a \\b\n", "mov \\a \\b\n", nullptr},
    {"comment after operands", "mov a,b#c\n", "mov a,b\n", nullptr},
    {"escaped newline in a string is owed", ".ascii \"a\\\nb\"\nnop\n",
     ".ascii \"a\\nb\"\n\nnop\n", nullptr},
    {"end of file in a string", ".ascii \"abc",
     ".ascii \"abc\"\n", "end of file in string; '\"' inserted"},
    {"end of file not at end of line", "nop", "nop\n",
     "end of file not at end of a line; newline inserted"},
    {"blanks up to the end of file", "mov a,  ", "mov a,\n",
     "end of file not at end of a line; newline inserted"},
    {"end of file in a comment", "nop # x", "nop\n",
     "end of file in comment; newline inserted"},
    {"end of file in a block comment", "nop /* x", "nop", "end of file in comment"},
    {"end of file after a quote", ".byte '", ".byte 0\n",
     "end of file after a one-character quote"},
};

TEST(Scrubber, Cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    std::string out = scrub(c.in);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.out);
    if (c.warning != nullptr)
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
  }
}

// Cutting the input into blocks anywhere, or stopping the output after any
// character, changes nothing: the state carries over between calls.
TEST(Scrubber, BlockBoundariesChangeNothing) {
  std::string all;
  for (const Case &c : cases)
    if (c.warning == nullptr) all += c.in;
  const std::string whole = scrub(all);
  // Texts that end without a newline, each on its own.
  for (const Case &c : cases) {
    if (c.warning == nullptr) continue;
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const std::string alone = scrub(c.in);
    for (size_t chunk : {1, 2, 3})
      for (size_t out_block : {1, 2, 5}) EXPECT_EQ(scrub(c.in, chunk, out_block), alone);
    testing::internal::GetCapturedStderr();
  }
  for (size_t chunk : {1, 2, 3, 7, 64}) {
    for (size_t out_block : {1, 2, 5, 4096}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", output " +
                   std::to_string(out_block));
      EXPECT_EQ(scrub(all, chunk, out_block), whole);
    }
  }
}

// A 32 KiB block boundary inside a statement, a string or a comment.
TEST(Scrubber, BoundaryAtFullBlock) {
  const char *tails[] = {"movl   %eax ,  %ebx\n", ".ascii \"a  ;  b\"\n",
                         "nop # a comment\n", "nop /* x\n y */ nop\n"};
  for (const char *tail : tails) {
    for (size_t cut = 0; cut < std::strlen(tail); ++cut) {
      SCOPED_TRACE(std::string(tail) + " cut at " + std::to_string(cut));
      // Pad so that the boundary falls `cut` bytes into the statement.
      std::string pad;
      while (pad.size() + 8 < 32768 - cut) pad += "nop\n";
      pad.append(32768 - cut - pad.size() - 1, ' ');
      pad += '\n';
      ASSERT_EQ(pad.size() + cut, 32768u);
      std::string text = pad + tail + "nop\n";
      EXPECT_EQ(scrub(text), scrub(text, text.size()));
      EXPECT_EQ(scrub(text, 32768, 1000), scrub(text, text.size()));
    }
  }
}

// An include file interrupts a file being scrubbed: push, scrub the other
// text, pop, and the first text goes on where it stopped.
TEST(Scrubber, PushAndPop) {
  do_scrub_begin(0);
  source = "mov a , \"x y\" # c\nnop\n";
  source_pos = 0;
  source_chunk = 32768;
  char block[8];
  std::string out(block, do_scrub_chars(get_source, block, 8));
  const std::string outer_source = source;
  const size_t outer_pos = source_pos;

  char *saved = app_push();
  std::string inner = scrub("  inner  x , y\n");
  EXPECT_EQ(inner, " inner x,y\n");
  app_pop(saved);

  source = outer_source;
  source_pos = outer_pos;
  char rest[64];
  size_t n;
  while ((n = do_scrub_chars(get_source, rest, sizeof rest)) != 0)
    out.append(rest, n);
  EXPECT_EQ(out, "mov a,\"x y\"\nnop\n");
}

}  // namespace
