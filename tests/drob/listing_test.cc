// Listings end to end, compared whole: line numbers, addresses, bytes with
// their continuation rows, hidden lines, pages and the symbol table.
#include <gtest/gtest.h>

#include <string>

#include "drob_test_util.h"

namespace {

const char source[] =
    ".data\n"
    "x: .byte 1,2,3\n"
    ".nolist\n"
    ".byte 4\n"
    ".list\n"
    ".byte 5\n"
    ".if 0\n"
    ".byte 6\n"
    ".else\n"
    ".byte 7\n"
    ".endif\n"
    ".quad 1,2,3\n"
    ".ascii \"abcd\"\n";

// The rows every listing of the source has in common; the false branch
// (line 8) is shown unless the c letter is given.
std::string body(bool false_branch) {
  std::string s =
      "   1              \t.data\n"
      "   2 0000 010203   \tx: .byte 1,2,3\n"
      "   5              \t.list\n"
      "   6 0004 05       \t.byte 5\n"
      "   7              \t.if 0\n";
  if (false_branch) s += "   8              \t.byte 6\n";
  s += "   9              \t.else\n"
       "  10 0005 07       \t.byte 7\n"
       "  11              \t.endif\n"
       "  12 0006 01000000 \t.quad 1,2,3\n"
       "  12      00000000 \n"
       "  12      02000000 \n"
       "  12      00000000 \n"
       "  12      03000000 \n"
       "  13 001e 61626364 \t.ascii \"abcd\"\n";
  return s;
}

const std::string symbols =
    "DEFINED SYMBOLS\n"
    "                in.s:2      .data:0000000000000000 x\n"
    "\n"
    "NO UNDEFINED SYMBOLS\n";

struct Case {
  const char *name;
  const char *options;
  std::string listing;
};

TEST(Listing, ComparedWhole) {
  const Case cases[] = {
      {"no forms", "-aln", body(true)},
      {"no forms, false conditionals omitted", "-alnc", body(false)},
      {"symbols only without forms", "-asn", symbols},
      {"pages with headers and a form feed before the symbols", "-als",
       "YELM LISTING in.s \t\t\tpage 1\n\n\n" + body(true) +
           "\fYELM LISTING in.s \t\t\tpage 2\n\n\n" + symbols},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto a = drob_test::assemble(dir, std::string("--64 ") + c.options, source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.run.out, c.listing);
  }
}

TEST(Listing, ToFileTitlesAndErrors) {
  ScratchDir dir;
  // A listing file; the title appears on the page that starts after it.
  auto a = drob_test::assemble(dir, "--64 -al=out.lst",
                               ".title \"First\"\n.sbttl \"Sub\"\n.data\n.byte 1\n.eject\n.byte 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.out, "");
  EXPECT_EQ(read_file(dir.file("out.lst")),
            "YELM LISTING in.s \t\t\tpage 1\nFirst\nSub\n"
            "   1              \t.title \"First\"\n"
            "   2              \t.sbttl \"Sub\"\n"
            "   3              \t.data\n"
            "   4 0000 01       \t.byte 1\n"
            "   5              \t.eject\n"
            "\fYELM LISTING in.s \t\t\tpage 2\nFirst\nSub\n"
            "   6 0001 02       \t.byte 2\n");

  // After errors every address is "????", with the message under its line.
  a = drob_test::assemble(dir, "--64 -aln", ".data\n.byte 1\n.byte x y\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_EQ(a.run.out,
            "   1              \t.data\n"
            "   2 ???? 01       \t.byte 1\n"
            "   3 ???? 00       \t.byte x y\n"
            "****  Error: junk at end of line, first unrecognized character is `y'\n");
}

TEST(Listing, PaperSizes) {
  struct SizeCase {
    const char *directive;
    const char *warning;
  } cases[] = {
      {".psize 0", ""},
      {".psize 2000", "strange paper height, set to no form"},
      {".psize 10, 0", "strange paper width, ignored"},
      {".nopage", ""},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.directive);
    ScratchDir dir;
    auto a = drob_test::assemble(dir, "--64 -al", std::string(c.directive) + "\n.data\n.byte 1\n");
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    if (*c.warning != '\0') {
      EXPECT_NE(a.run.err.find(c.warning), std::string::npos) << a.run.err;
    } else {
      EXPECT_EQ(a.run.err, "");
    }
    // A height of 0 means one unpaginated listing.
    const bool paged = std::string(c.directive) == ".psize 10, 0";
    EXPECT_EQ(a.run.out.find("YELM LISTING") != std::string::npos, paged) << a.run.out;
  }
}

}  // namespace
