// Merged sections: pooling of strings and constants, tail sharing, offset
// translation and the bytes written.  Inputs are raw binary files whose one
// section is given the merge flags, so the bytes are exactly the test's.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zel-sections.h"
#include "zel.h"
#include "zel_test_util.h"

namespace {

std::string messages;
void record_error(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  messages += buf;
  messages += '\n';
}

struct Input {
  std::string bytes;
  flagword flags;  // MERGE, STRINGS
  unsigned int entsize;
  unsigned int alignment_power;
};

class MergeTest : public testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    old_ = zel_set_error_handler(record_error);
    out_path_ = dir_.file("out");
    out_ = zel_openw(out_path_.c_str(), "binary");
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(zel_set_format(out_, zel_object));
    osec_.name = ".rodata";
    osec_.output_section = &osec_;
  }
  void TearDown() override {
    if (sinfo_ != nullptr) _zel_merge_sections_free(sinfo_);
    for (zel *z : inputs_) zel_close(z);
    zel_close(out_);
    zel_set_error_handler(old_);
  }

  // Opens one input and registers its section; `slot` keeps the record.
  asection *add(const Input &in, bool expect_record = true) {
    const std::string path = dir_.file("in" + std::to_string(inputs_.size()));
    zel_test::write_file(path, in.bytes);
    zel *const z = zel_openr(path.c_str(), "binary");
    EXPECT_NE(z, nullptr);
    EXPECT_TRUE(zel_check_format(z, zel_object));
    inputs_.push_back(z);
    asection *const sec = z->sections;
    sec->flags |= in.flags;
    sec->entsize = in.entsize;
    sec->alignment_power = in.alignment_power;
    sec->output_section = &osec_;
    slots_.push_back(std::make_unique<void *>(nullptr));
    EXPECT_TRUE(_zel_add_merge_section(out_, &sinfo_, sec, slots_.back().get()));
    EXPECT_EQ(*slots_.back() != nullptr, expect_record) << in.bytes;
    return sec;
  }
  void *record(std::size_t i) { return *slots_[i]; }
  void merge() { ASSERT_TRUE(_zel_merge_sections(out_, nullptr, sinfo_, nullptr)); }

  // Offset `off` of input `i`: the owning section and the new offset.
  std::pair<asection *, zel_vma> where(std::size_t i, zel_vma off) {
    asection *sec = inputs_[i]->sections;
    const zel_vma v = _zel_merged_section_offset(out_, &sec, record(i), off);
    return {sec, v};
  }

  // The merged bytes of input `i`.
  std::string written(std::size_t i) {
    asection *const sec = inputs_[i]->sections;
    sec->output_offset = 0;
    osec_.filepos = 0;
    EXPECT_TRUE(_zel_write_merged_section(out_, sec, record(i)));
    EXPECT_EQ(zel_flush(out_), 0);
    std::string all = zel_test::read_file(out_path_);
    return all.substr(0, sec->size);
  }

  zel_test::ScratchDir dir_;
  std::string out_path_;
  zel *out_ = nullptr;
  asection osec_{};
  void *sinfo_ = nullptr;
  std::vector<zel *> inputs_;
  std::vector<std::unique_ptr<void *>> slots_;
  zel_error_handler_type old_ = nullptr;
};

constexpr flagword STR = MERGE | STRINGS;

TEST_F(MergeTest, TailOfAStringInAnotherSectionSharesItsBytes) {
  asection *const a = add({std::string("abc\0", 4), STR, 1, 0});
  asection *const b = add({std::string("bc\0", 3), STR, 1, 0});
  merge();
  EXPECT_EQ(a->size, 4u);
  EXPECT_NE(b->flags & EXCLUDE, 0u);
  EXPECT_NE(b->flags & KEEP, 0u);
  EXPECT_EQ(a->flags & EXCLUDE, 0u);
  const struct {
    zel_vma off, expect;
  } cases[] = {{0, 1}, {1, 2}, {2, 3}};
  for (const auto &c : cases) {
    auto [sec, v] = where(1, c.off);
    EXPECT_EQ(sec, a) << c.off;
    EXPECT_EQ(v, c.expect) << c.off;
  }
  EXPECT_EQ(written(0), std::string("abc\0", 4));
}

TEST_F(MergeTest, DuplicatesAndTailsAcrossThreeSectionsAreWrittenOnce) {
  add({std::string("hello world\0world\0x\0", 20), STR, 1, 0});
  asection *const b = add({std::string("x\0hello world\0ld\0new\0", 21), STR, 1, 0});
  merge();
  // The first section keeps "hello world" (with "world" as its tail) and
  // "x"; the second owns only "new".
  EXPECT_EQ(written(0), std::string("hello world\0x\0", 14));
  EXPECT_EQ(b->size, 4u);
  struct Case {
    std::size_t input;
    zel_vma off;
    std::size_t owner;
    zel_vma expect;
  };
  const Case cases[] = {
      {0, 12, 0, 6},   // "world" inside "hello world"
      {0, 18, 0, 12},  // "x"
      {1, 0, 0, 12},   // "x"
      {1, 2, 0, 0},    // "hello world"
      {1, 14, 0, 9},   // "ld"
      {1, 17, 1, 0},   // "new"
      {1, 19, 1, 2},
  };
  for (const Case &c : cases) {
    auto [sec, v] = where(c.input, c.off);
    EXPECT_EQ(sec, inputs_[c.owner]->sections) << c.input << "+" << c.off;
    EXPECT_EQ(v, c.expect) << c.input << "+" << c.off;
  }
}

TEST_F(MergeTest, AStringWantedMoreAlignedGetsAnEntryOfItsOwn) {
  // "ab" starts at offset 2 of the first section (alignment 2) and at
  // offset 0 of the second (the section alignment, 4).
  asection *const a = add({std::string("x\0ab\0\0\0\0", 8), STR, 1, 2});
  asection *const b = add({std::string("ab\0\0", 4), STR, 1, 2});
  merge();
  EXPECT_EQ(b->flags & EXCLUDE, 0u);
  auto [sec, v] = where(0, 2);
  EXPECT_EQ(sec, b);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(b->size, 4u);
  // The first keeps only "x"; its zero run has no aligned place for an
  // empty string.
  EXPECT_EQ(a->size, 2u);
  EXPECT_EQ(written(0), std::string("x\0", 2));
  EXPECT_EQ(where(0, 0).first, a);
}

TEST_F(MergeTest, EqualConstantsAreKeptOnceByTheFirstSection) {
  asection *const a = add({std::string("\1\0\0\0\2\0\0\0", 8), MERGE, 4, 2});
  asection *const b = add({std::string("\2\0\0\0\3\0\0\0", 8), MERGE, 4, 2});
  asection *const c = add({std::string("\1\0\0\0", 4), MERGE, 4, 2});
  merge();
  EXPECT_EQ(a->size, 8u);
  EXPECT_EQ(b->size, 4u);
  EXPECT_NE(c->flags & EXCLUDE, 0u);
  EXPECT_EQ(where(1, 0), std::make_pair(a, zel_vma{4}));
  EXPECT_EQ(where(1, 6), std::make_pair(b, zel_vma{2}));
  EXPECT_EQ(where(2, 0), std::make_pair(a, zel_vma{0}));
  EXPECT_EQ(written(1), std::string("\3\0\0\0", 4));
}

TEST_F(MergeTest, WhichSectionsAreMergeable) {
  struct Case {
    const char *name;
    Input in;
    bool merged;
  };
  const Case cases[] = {
      {"strings of 2-byte characters aligned to 4", {std::string("a\0b\0\0\0\0\0", 8), STR, 2, 2},
       true},
      {"constants of 3 bytes aligned to 2", {std::string("abcdef", 6), MERGE, 3, 1}, false},
      {"entity size 0", {std::string("ab\0", 3), STR, 0, 0}, false},
      {"size not a multiple of the entity size", {std::string("abcde", 5), MERGE, 4, 2}, false},
      {"wide strings cut short", {std::string("a\0b", 3), STR, 2, 1}, false},
      {"constants of 8 bytes aligned to 8", {std::string(16, 'q'), MERGE, 8, 3}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    add(c.in, c.merged);
  }
}

TEST_F(MergeTest, OffsetsAtAndPastTheEnd) {
  add({std::string("abc\0", 4), STR, 1, 0});
  add({std::string("bc\0", 3), STR, 1, 0});
  merge();
  EXPECT_EQ(where(0, 4).second, 4u);  // the merged size
  EXPECT_EQ(where(1, 3).second, 0u);  // owns nothing
  EXPECT_EQ(messages, "");
  EXPECT_EQ(where(0, 9).second, 4u);
  EXPECT_NE(messages.find("access beyond end of merged section (9)"), std::string::npos)
      << messages;
}

TEST_F(MergeTest, WideStringsShareTailsOnCharacterBoundaries) {
  // UTF-16 "xab" and "ab": the second is a tail; "b\0a" is not a string of
  // the pool even though its bytes appear in the middle.
  asection *const a = add({std::string("x\0a\0b\0\0\0", 8), STR, 2, 1});
  asection *const b = add({std::string("a\0b\0\0\0", 6), STR, 2, 1});
  merge();
  EXPECT_NE(b->flags & EXCLUDE, 0u);
  EXPECT_EQ(where(1, 0), std::make_pair(a, zel_vma{2}));
  EXPECT_EQ(where(1, 2), std::make_pair(a, zel_vma{4}));
  EXPECT_EQ(written(0), std::string("x\0a\0b\0\0\0", 8));
}

}  // namespace
