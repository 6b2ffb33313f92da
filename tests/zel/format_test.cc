#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zel.h"
#include "zel_test_util.h"

namespace {

using zel_test::ScratchDir;
using zel_test::VectorList;

// Stand-in vectors named by one letter.  The object recogniser accepts a
// file whose text holds the vector's letter, the archive recogniser one that
// holds the lower-case letter (with a symbol map when the text holds '#').
// 'E' fails with a read error; 'F' accepts only the first time it is asked.
std::map<char, int> calls;

std::string file_text(zel *azel) {
  char buf[64] = {};
  const zel_size_type n = zel_bread(buf, sizeof buf - 1, azel);
  return std::string(buf, n > sizeof buf ? 0 : n);
}

const zel_target *letter_object_p(zel *azel) {
  const char letter = azel->xvec->name[0];
  ++calls[letter];
  if (letter == 'E') {
    // Fails half-way, leaving a section behind.
    zel_make_section(azel, "E");
    zel_set_error(zel_error_system_call);
    return nullptr;
  }
  if (file_text(azel).find(letter) == std::string::npos || (letter == 'F' && calls['F'] > 1)) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  // Leave state behind, so that the test sees whose state the file keeps.
  if (zel_make_section(azel, azel->xvec->name) == nullptr) return nullptr;
  azel->tdata.any = const_cast<zel_target *>(azel->xvec);
  azel->flags |= HAS_SYMS;
  return azel->xvec;
}

const zel_target *letter_archive_p(zel *azel) {
  const char letter = static_cast<char>(std::tolower(azel->xvec->name[0]));
  ++calls[letter];
  const std::string text = file_text(azel);
  if (text.find(letter) == std::string::npos) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  azel->has_armap = text.find('#') != std::string::npos;
  return azel->xvec;
}

zel_target letter_vector(const char *name, unsigned char priority) {
  zel_target v = binary_vec;
  v.name = name;
  v.match_priority = priority;
  v._zel_check_format[zel_object] = letter_object_p;
  v._zel_check_format[zel_archive] = letter_archive_p;
  return v;
}

const zel_target vec_a = letter_vector("A", 0);
const zel_target vec_b = letter_vector("B", 0);
const zel_target vec_c = letter_vector("C", 0);
const zel_target vec_e = letter_vector("E", 0);
const zel_target vec_f = letter_vector("F", 0);
const zel_target spec_1 = letter_vector("S", 1);    // a specific machine
const zel_target spec_2 = letter_vector("T", 1);
const zel_target generic_2 = letter_vector("G", 2);  // a generic format

class FormatTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DOZAZERORO");
    calls.clear();
  }
  zel *open(const std::string &text, const char *target = nullptr) {
    const std::string name = dir_.file("f" + std::to_string(serial_++));
    zel_test::write_file(name, text);
    return zel_openr(name.c_str(), target);
  }
  ScratchDir dir_;
  int serial_ = 0;
};

std::vector<std::string> names_of(char **matching) {
  std::vector<std::string> names;
  for (char **p = matching; p != nullptr && *p != nullptr; ++p) names.push_back(*p);
  free(matching);
  return names;
}

TEST_F(FormatTest, ChoosesByPriority) {
  struct Case {
    const char *name;
    std::vector<const zel_target *> list;
    const char *text;
    bool with_list;
    const zel_target *answer;       // null: not recognised or ambiguous
    zel_error_type error;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"one match", {&vec_a, &vec_b}, "A", false, &vec_a, zel_error_no_error, {}},
      {"two equal matches", {&vec_a, &vec_b}, "AB", true, nullptr,
       zel_error_file_ambiguously_recognized, {"A", "B"}},
      {"two equal matches, no list", {&vec_a, &vec_b}, "AB", false, nullptr,
       zel_error_file_ambiguously_recognized, {}},
      {"nothing matches", {&vec_a, &vec_b}, "Z", true, nullptr, zel_error_file_not_recognized,
       {}},
      {"specific before generic", {&spec_1, &generic_2}, "SG", false, &spec_1,
       zel_error_no_error, {}},
      {"generic found first", {&generic_2, &spec_1}, "GS", false, &spec_1, zel_error_no_error,
       {}},
      {"text formats win over specific ones", {&spec_1, &vec_a}, "SA", false, &vec_a,
       zel_error_no_error, {}},
      {"best of several, list given", {&generic_2, &spec_1, &spec_2}, "GST", true, &spec_1,
       zel_error_no_error, {}},
      {"best of several, no list", {&generic_2, &spec_1, &spec_2}, "GST", false, nullptr,
       zel_error_file_ambiguously_recognized, {}},
      {"read error ends recognition", {&vec_e, &vec_a}, "A", false, nullptr,
       zel_error_system_call, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VectorList list(c.list);
    zel *const z = open(c.text);
    ASSERT_NE(z, nullptr);
    const zel_target *const before = z->xvec;
    char **matching = nullptr;
    const bool ok = zel_check_format_matches(z, zel_object, c.with_list ? &matching : nullptr);
    EXPECT_EQ(ok, c.answer != nullptr);
    if (c.answer != nullptr) {
      EXPECT_EQ(z->xvec, c.answer);
      EXPECT_EQ(z->format, zel_object);
      // The file holds the winner's state, whoever ran last.
      EXPECT_EQ(z->tdata.any, c.answer);
      ASSERT_EQ(z->section_count, 1u);
      EXPECT_STREQ(z->sections->name, c.answer->name);
      EXPECT_NE(zel_get_section_by_name(z, c.answer->name), nullptr);
      EXPECT_NE(z->flags & HAS_SYMS, 0u);
    } else {
      EXPECT_EQ(zel_get_error(), c.error);
      EXPECT_EQ(z->xvec, before);
      EXPECT_EQ(z->format, zel_unknown);
      EXPECT_EQ(z->sections, nullptr);
      EXPECT_EQ(z->tdata.any, nullptr);
    }
    EXPECT_EQ(names_of(matching), c.candidates);
    EXPECT_TRUE(zel_close(z));
  }
}

TEST_F(FormatTest, GenericVectorsAreSkippedOnceASpecificOneMatched) {
  VectorList list({&spec_1, &generic_2});
  zel *const z = open("SG");
  ASSERT_TRUE(zel_check_format(z, zel_object));
  EXPECT_EQ(calls['G'], 0);
  EXPECT_TRUE(zel_close(z));
}

TEST_F(FormatTest, DefaultVectorWinsAtOnce) {
  VectorList list({&vec_a, &vec_b});
  zel_default_vector[0] = &vec_b;
  zel *const z = open("AB");
  ASSERT_TRUE(zel_check_format(z, zel_object));
  EXPECT_EQ(z->xvec, &vec_b);
  EXPECT_EQ(z->tdata.any, &vec_b);
  EXPECT_TRUE(zel_close(z));
}

TEST_F(FormatTest, NamedTargetIsTriedFirst) {
  VectorList list({&vec_a, &vec_b, &vec_c});
  zel *const named = open("AB", "B");
  ASSERT_NE(named, nullptr);
  ASSERT_TRUE(zel_check_format(named, zel_object));
  EXPECT_EQ(named->xvec, &vec_b);
  EXPECT_EQ(calls['A'], 0);
  EXPECT_TRUE(zel_close(named));

  // A named vector that does not match is not tried again.
  calls.clear();
  zel *const other = open("A", "C");
  ASSERT_TRUE(zel_check_format(other, zel_object));
  EXPECT_EQ(other->xvec, &vec_a);
  EXPECT_EQ(calls['C'], 1);
  EXPECT_TRUE(zel_close(other));
}

TEST_F(FormatTest, BinaryNamedHoldsNoArchives) {
  VectorList list({&vec_a, &binary_vec});
  zel *const z = open("a#", "binary");
  EXPECT_FALSE(zel_check_format(z, zel_archive));
  EXPECT_EQ(zel_get_error(), zel_error_file_not_recognized);
  EXPECT_EQ(calls['a'], 0);
  EXPECT_EQ(z->xvec, &binary_vec);
  EXPECT_TRUE(zel_close(z));
}

TEST_F(FormatTest, Archives) {
  struct Case {
    const char *name;
    const char *text;
    const zel_target *answer;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"map of one vector", "a#", &vec_a, {}},
      {"no map: the first partial match", "a", &vec_a, {}},
      {"a full match beats a partial one", "ab#", nullptr, {"A", "B"}},
      {"several partial matches: the first", "ab", &vec_a, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VectorList list({&vec_a, &vec_b});
    zel *const z = open(c.text);
    char **matching = nullptr;
    EXPECT_EQ(zel_check_format_matches(z, zel_archive, &matching), c.answer != nullptr);
    if (c.answer != nullptr) EXPECT_EQ(z->xvec, c.answer);
    EXPECT_EQ(names_of(matching), c.candidates);
    EXPECT_TRUE(zel_close(z));
  }
}

TEST_F(FormatTest, FailedRerunOfTheWinnerIsAFailure) {
  // The preferred vector wins an ambiguous match, but refuses the file when
  // asked again: recognition must fail, not answer a file without its data.
  static const zel_target *const preferred[] = {&vec_f, nullptr};
  const zel_target *const *const saved = zel_associated_vector;
  zel_associated_vector = preferred;
  VectorList list({&vec_f, &vec_b});
  zel *const z = open("FB");
  zel_set_error_program_name("t");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zel_check_format(z, zel_object));
  const std::string err = testing::internal::GetCapturedStderr();
  zel_set_error_program_name(nullptr);
  zel_associated_vector = saved;
  EXPECT_NE(err.find("assertion fail"), std::string::npos);
  EXPECT_EQ(calls['F'], 2);
  EXPECT_EQ(z->format, zel_unknown);
  EXPECT_EQ(z->tdata.any, nullptr);
  EXPECT_EQ(z->sections, nullptr);
  EXPECT_TRUE(zel_close(z));
}

TEST_F(FormatTest, AssociatedVectorResolvesAmbiguity) {
  static const zel_target *const preferred[] = {&vec_a, nullptr};
  const zel_target *const *const saved = zel_associated_vector;
  zel_associated_vector = preferred;
  VectorList list({&vec_a, &vec_b});
  zel *const z = open("AB");
  EXPECT_TRUE(zel_check_format(z, zel_object));
  zel_associated_vector = saved;
  EXPECT_EQ(z->xvec, &vec_a);
  EXPECT_EQ(z->tdata.any, &vec_a);
  EXPECT_TRUE(zel_close(z));
}

TEST_F(FormatTest, RecognisedOnlyOnce) {
  VectorList list({&vec_a});
  zel *const z = open("A");
  ASSERT_TRUE(zel_check_format(z, zel_object));
  calls.clear();
  zel_set_error(zel_error_bad_value);
  EXPECT_TRUE(zel_check_format(z, zel_object));
  EXPECT_FALSE(zel_check_format(z, zel_archive));
  EXPECT_EQ(zel_get_error(), zel_error_bad_value);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(zel_close(z));
}

TEST_F(FormatTest, UpdateFreezesSizes) {
  VectorList list({&vec_a});
  const std::string name = dir_.file("u");
  zel_test::write_file(name, "A");
  zel *const z = zel_fopen(name.c_str(), nullptr, "r+", -1);
  ASSERT_TRUE(zel_check_format(z, zel_object));
  EXPECT_TRUE(z->output_has_begun);
  z->direction = read_direction;
  EXPECT_TRUE(zel_close(z));
}

TEST_F(FormatTest, WritingFilesAreNotRecognised) {
  VectorList list({&vec_a});
  zel *const z = zel_openw(dir_.file("w").c_str(), "A");
  ASSERT_NE(z, nullptr);
  EXPECT_FALSE(zel_check_format(z, zel_object));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);

  // Writing files get their format set instead, once.
  EXPECT_TRUE(zel_set_format(z, zel_object));
  EXPECT_TRUE(zel_set_format(z, zel_object));
  EXPECT_FALSE(zel_set_format(z, zel_archive));
  EXPECT_TRUE(zel_close(z));

  zel *const r = open("A");
  EXPECT_FALSE(zel_set_format(r, zel_object));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  EXPECT_TRUE(zel_close(r));
}

}  // namespace
