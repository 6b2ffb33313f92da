#include "quill/argv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"

namespace {

using Words = std::vector<std::string>;

Words to_words(char *const *vector) {
  Words words;
  for (; vector && *vector; ++vector)
    words.emplace_back(*vector);
  return words;
}

// A vector as main receives it: pointers into strings the test owns.
class ArgVector {
 public:
  explicit ArgVector(Words words) : storage_(std::move(words)) {
    for (std::string &s : storage_)
      pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage_.size()); }
  char **argv() { return pointers_.data(); }
  Words words() const { return storage_; }

 private:
  Words storage_;
  std::vector<char *> pointers_;
};

// Runs expandargv over `words` and returns the expanded words; checks that
// the count matches and that the caller's vector is left as it was.
Words expand(const Words &words) {
  ArgVector args(words);
  int argc = args.argc();
  char **argv = args.argv();
  expandargv(&argc, &argv);
  Words result = to_words(argv);
  EXPECT_EQ(argc, static_cast<int>(result.size()));
  EXPECT_EQ(to_words(args.argv()), args.words());
  if (argv != args.argv())
    freeargv(argv);
  return result;
}

TEST(Buildargv, SplitsWordsWithQuotingAndEscapes) {
  struct Case {
    const char *name, *input;
    Words want;
  } cases[] = {
      {"empty input is one empty word", "", {""}},
      {"whitespace only is one empty word", " \t\n\v\f\r", {""}},
      {"blanks around words", "  lead \t mid\n\ntrail  ", {"lead", "mid", "trail"}},
      {"single and double quotes", "a 'b c' \"it's\"", {"a", "b c", "it's"}},
      {"double quote inside single quotes", "'say \"hi\"'", {"say \"hi\""}},
      {"quotes join with bare text", "x''y\"\"z 'p'q", {"xyz", "pq"}},
      {"empty quotes are an empty word", "'' a", {"", "a"}},
      {"backslash joins across a blank", "a\\ b c", {"a b", "c"}},
      {"trailing backslash is dropped", "abc\\", {"abc"}},
      {"escaped backslash", "\\\\x", {"\\x"}},
      {"backslash works inside single quotes", "'a\\'b'", {"a'b"}},
      {"backslash works inside double quotes", "\"a\\\"b\"", {"a\"b"}},
      {"escaped newline stays in the word", "a\\\nb", {"a\nb"}},
      {"unterminated quote runs to the end", "'open x  ", {"open x  "}},
      {"bytes above 127 are literal", "\xc3\xa9t\xc3\xa9", {"\xc3\xa9t\xc3\xa9"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char **v = buildargv(c.input);
    EXPECT_EQ(to_words(v), c.want);
    freeargv(v);
  }
}

TEST(Buildargv, NullAndManyWords) {
  EXPECT_EQ(buildargv(nullptr), nullptr);
  Words want;
  std::string input;
  for (int i = 0; i < 100; ++i) {
    want.push_back("w" + std::to_string(i));
    input += want.back() + " ";
  }
  char **v = buildargv(input.c_str());
  EXPECT_EQ(to_words(v), want);
  EXPECT_EQ(countargv(v), 100);
  freeargv(v);
}

TEST(Argv, CountDupFree) {
  EXPECT_EQ(countargv(nullptr), 0);
  EXPECT_EQ(dupargv(nullptr), nullptr);
  freeargv(nullptr);

  ArgVector args({"prog", "", "x y"});
  char **copy = dupargv(args.argv());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(countargv(copy), 3);
  EXPECT_EQ(to_words(copy), args.words());
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(copy[i], args.argv()[i]);
  freeargv(copy);
}

std::string written(char *const *vector) {
  std::FILE *f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(writeargv(vector, f), 0);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;)
    text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

TEST(Writeargv, QuotesSpecialCharacters) {
  ArgVector args({"plain", "a b", "tab\there", "q'u\"o", "back\\slash", "", "line\nfeed"});
  EXPECT_EQ(written(args.argv()),
            "plain\n"
            "a\\ b\n"
            "tab\\\there\n"
            "q\\'u\\\"o\n"
            "back\\\\slash\n"
            "''\n"
            "line\\\nfeed\n");
}

TEST(Writeargv, Failures) {
  ArgVector args({"x"});
  EXPECT_EQ(writeargv(args.argv(), nullptr), 1);
  std::FILE *full = std::fopen("/dev/full", "w");
  if (!full)
    GTEST_SKIP() << "no /dev/full";
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(writeargv(args.argv(), full), 1);
  std::fclose(full);
}

// Written out and read back, a vector comes back unchanged, empty arguments
// included, both through buildargv and through a response file.
TEST(Writeargv, RoundTrip) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char *name;
    Words args;
  } cases[] = {
      {"plain words", {"a", "bc"}},
      {"every quoted character", {" \t\n\v\f\r", "'\"\\", "a'b\"c\\d e"}},
      {"empty argument in the middle", {"a", "", "b"}},
      {"empty arguments only", {"", ""}},
      {"empty argument last", {"x", ""}},
      {"unusual bytes", {"\x01\x7f\xff", "@not-a-file"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ArgVector args(c.args);
    const std::string text = written(args.argv());
    char **back = buildargv(text.c_str());
    EXPECT_EQ(to_words(back), c.args);
    freeargv(back);

    const std::string file = dir.write("rsp", text);
    Words want = {"prog"};
    want.insert(want.end(), c.args.begin(), c.args.end());
    want.push_back("tail");
    EXPECT_EQ(expand({"prog", "@" + file, "tail"}), want);
  }
}

TEST(Expandargv, ReplacesResponseFiles) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string words = "@" + dir.write("words", "x y\n");
  const std::string quoted = "@" + dir.write("quoted", "'a b' c\\ d \"e'f\" g\\\\h\n");
  const std::string empty = "@" + dir.write("empty", "");
  const std::string blank = "@" + dir.write("blank", " \n\t\n");
  const std::string inner = "@" + dir.write("inner", "c d");
  const std::string outer = "@" + dir.write("outer", "a " + inner + " b");
  const std::string first = "@" + dir.write("first", inner + " z");
  const std::string missing = "@" + dir.file("missing");
  const std::string directory = "@" + dir.path();
  struct Case {
    const char *name;
    Words in, want;
  } cases[] = {
      {"no response files", {"prog", "a", "b"}, {"prog", "a", "b"}},
      {"words replace the argument", {"prog", "-v", words, "end"}, {"prog", "-v", "x", "y", "end"}},
      {"quoting in the file", {"prog", quoted}, {"prog", "a b", "c d", "e'f", "g\\h"}},
      {"empty file is removed", {"prog", empty, "z"}, {"prog", "z"}},
      {"blank file is removed", {"prog", blank}, {"prog"}},
      {"nested file", {"prog", outer}, {"prog", "a", "c", "d", "b"}},
      {"first word of a file is expanded", {"prog", first}, {"prog", "c", "d", "z"}},
      {"missing file stays, the rest expands", {"prog", missing, words}, {"prog", missing, "x", "y"}},
      {"directory stays", {"prog", directory}, {"prog", directory}},
      {"bare at-sign stays", {"prog", "@"}, {"prog", "@"}},
      {"program name is never expanded", {words, words}, {words, "x", "y"}},
      {"same file twice", {"prog", words, words}, {"prog", "x", "y", "x", "y"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expand(c.in), c.want);
  }
}

TEST(Expandargv, LeavesVectorAloneWhenNothingExpands) {
  ArgVector args({"prog", "@/nonexistent/file", "x"});
  int argc = args.argc();
  char **argv = args.argv();
  expandargv(&argc, &argv);
  EXPECT_EQ(argv, args.argv());
  EXPECT_EQ(argc, 3);
}

// Every at-sign argument counts, readable or not: 1999 are accepted, the
// 2000th stops the program.
TEST(ExpandargvDeath, TooManyResponseFiles) {
  const std::string missing = "@/nonexistent/response-file";
  Words allowed(1999 + 1, missing);
  allowed[0] = "prog";
  EXPECT_EQ(expand(allowed).size(), allowed.size());

  Words too_many(2000 + 1, missing);
  too_many[0] = "prog";
  EXPECT_EXIT(expand(too_many), testing::ExitedWithCode(1),
              "^prog: error: too many @-files encountered\n$");
}

TEST(ExpandargvDeath, FileNamingItself) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string self = dir.file("self");
  dir.write("self", "a @" + self + " b");
  EXPECT_EXIT(expand({"tool", "@" + self}), testing::ExitedWithCode(1),
              "^tool: error: too many @-files encountered\n$");
}

}  // namespace
