#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "quill/tempfile.h"
#include "zel.h"
#include "zel_test_util.h"

// Installed by the format readers that know section groups.
extern const char *(*_zel_section_group_name)(const asection *);

namespace {

TEST(ErrorsTest, MessageTable) {
  struct Case {
    zel_error_type code;
    const char *text;
  };
  const Case cases[] = {
      {zel_error_no_error, "No error"},
      {zel_error_invalid_target, "Invalid zel target"},
      {zel_error_wrong_object_format, "Archive object file in wrong format"},
      {zel_error_no_armap, "Archive has no index; run yarb to add one"},
      {zel_error_file_not_recognized, "File format not recognized"},
      {zel_error_file_ambiguously_recognized, "File format is ambiguous"},
      {zel_error_file_too_big, "File too big"},
      {zel_error_invalid_error_code, "#<Invalid error code>"},
      {static_cast<zel_error_type>(99), "#<Invalid error code>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(zel_errmsg(c.code), c.text);
  }
}

TEST(ErrorsTest, SystemCallErrorShowsTheSystemText) {
  errno = ENOENT;
  EXPECT_STREQ(zel_errmsg(zel_error_system_call), std::strerror(ENOENT));
}

TEST(ErrorsTest, ErrorOnInputNamesTheFile) {
  zel *const member = _zel_new_zel();
  ASSERT_NE(member, nullptr);
  member->filename = strdup("lib.a(x.o)");
  zel_set_error(zel_error_on_input, member, zel_error_malformed_archive);
  EXPECT_EQ(zel_get_error(), zel_error_on_input);
  EXPECT_STREQ(zel_errmsg(zel_get_error()), "Error reading lib.a(x.o): Malformed archive");
  _zel_delete_zel(member);
}

TEST(ErrorsTest, PerrorFormats) {
  zel_set_error(zel_error_bad_value);
  testing::internal::CaptureStderr();
  zel_perror("");
  zel_perror("file.o");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad value\nfile.o: Bad value\n");
}

class HandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    archive_ = _zel_new_zel();
    member_ = _zel_new_zel();
    ASSERT_NE(archive_, nullptr);
    ASSERT_NE(member_, nullptr);
    archive_->filename = strdup("lib.a");
    member_->filename = strdup("x.o");
    member_->my_archive = archive_;
    section_.name = ".text.f";
    section_.owner = member_;
  }
  void TearDown() override {
    zel_set_error_program_name(nullptr);
    _zel_delete_zel(member_);
    _zel_delete_zel(archive_);
  }
  zel *archive_ = nullptr;
  zel *member_ = nullptr;
  asection section_{};
};

TEST_F(HandlerTest, ExpandsFilesAndSections) {
  struct Case {
    const char *name;
    const char *program;
    bool thin;
    const char *member_name;
    const char *expected;
  };
  const Case cases[] = {
      {"member of an archive", "zarn", false, "x.o",
       "zarn: lib.a(x.o): bad section .text.f 7\n"},
      {"member of a thin archive", "zarn", true, "x.o", "zarn: x.o: bad section .text.f 7\n"},
      {"no program name", nullptr, false, "x.o", "ZEL: lib.a(x.o): bad section .text.f 7\n"},
      {"percent in a name", "zarn", false, "100%d.o",
       "zarn: lib.a(100%d.o): bad section .text.f 7\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel_set_error_program_name(c.program);
    archive_->is_thin_archive = c.thin;
    free(member_->filename);
    member_->filename = strdup(c.member_name);
    testing::internal::CaptureStderr();
    _zel_error_handler("%B: bad section %A %d", member_, &section_, 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
}

TEST_F(HandlerTest, SectionGroupNameFollowsTheSection) {
  static const char *const group = "f";
  zel_set_error_program_name("zarn");
  _zel_section_group_name = [](const asection *) { return group; };
  testing::internal::CaptureStderr();
  _zel_error_handler("%B: bad section %A", member_, &section_);
  _zel_section_group_name = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zarn: lib.a(x.o): bad section .text.f[f]\n");
}

// A program that names some files otherwise (an output written under a
// temporary name) is asked for each %B; null keeps the file's own name.
TEST_F(HandlerTest, FileNamesCanBeReplaced) {
  zel_set_error_program_name("vyn");
  static const zel *renamed;
  renamed = member_;
  zel_set_error_file_name([](const zel *f) { return f == renamed ? "out" : nullptr; });
  testing::internal::CaptureStderr();
  _zel_error_handler("%B and %B", member_, archive_);
  zel_set_error_file_name(nullptr);
  _zel_error_handler("%B", member_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vyn: out and lib.a\nvyn: lib.a(x.o)\n");
}

TEST_F(HandlerTest, LiteralPercentsStay) {
  testing::internal::CaptureStderr();
  _zel_error_handler("100%%A %s", "done");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZEL: 100%A done\n");
}

TEST_F(HandlerTest, LongNamesAreCut) {
  // A name longer than the room left is cut, and a later name gives "**".
  const std::string long_name(994, 'n');
  free(member_->filename);
  member_->filename = strdup(long_name.c_str());
  member_->my_archive = nullptr;
  testing::internal::CaptureStderr();
  _zel_error_handler("%B %B", member_, member_);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "ZEL: " + long_name + " **\n");
}

TEST(ErrorsTest, AssertionReportsAndContinues) {
  zel_set_error_program_name("vask");
  testing::internal::CaptureStderr();
  zel_assert("zel/format", 42);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vask: ZEL (Kelm Ostrel) 2.27 assertion fail zel/format:42\n");
  zel_set_error_program_name(nullptr);
}

TEST(ErrorsTest, AssertHandlerCanBeReplaced) {
  static int calls = 0;
  const zel_assert_handler_type mine = [](const char *, const char *, const char *, int) {
    ++calls;
  };
  const zel_assert_handler_type old = zel_set_assert_handler(mine);
  zel_assert("zel/x", 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(zel_set_assert_handler(old), mine);
}

TEST(ErrorsDeathTest, AbortEndsTheProcess) {
  EXPECT_EXIT(_zel_abort("zel/section", 7, "f"), testing::ExitedWithCode(1),
              "ZEL \\(Kelm Ostrel\\) 2.27 internal error, aborting at zel/section:7 in f\n"
              "\nZEL: Please report this bug.");
}

// The end skips every exit hook, but an unfinished output's temporary is
// removed all the same.
TEST(ErrorsDeathTest, AbortRemovesUnfinishedTemporaries) {
  zel_test::ScratchDir dir;
  const std::string path = dir.file(".out.tmp");
  zel_test::write_file(path, "half written");
  EXPECT_EXIT(
      {
        remember_unfinished_temporary(path.c_str());
        _zel_abort("zel/section", 7, "f");
      },
      testing::ExitedWithCode(1), "internal error");
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
