// The link callbacks' message rules: repeated undefined references and the
// limit on relocation overflows.
#include <gtest/gtest.h>

#include <string>

#include "vyn_test_util.h"
#include "vyncallbacks.h"

namespace {

int count_of(const std::string &text, const std::string &part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(VynCallbacks, RepeatedUndefinedReferences) {
  struct Case {
    const char *name;
    std::vector<const char *> references;
    int reported;  // "undefined reference" lines
    int follow;    // "more undefined references" lines
  };
  const Case cases[] = {
      {"seven references to one symbol", {"a", "a", "a", "a", "a", "a", "a"}, 5, 1},
      {"two symbols alternating", {"a", "b", "a", "b", "a", "b", "a", "b"}, 8, 0},
      {"six references then another symbol", {"a", "a", "a", "a", "a", "a", "b"}, 6, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_linker_state();
    config.make_executable = true;
    // A different name first resets the repeat count of an earlier case.
    undefined_symbol(&link_info, "reset", nullptr, nullptr, 0, false);
    testing::internal::CaptureStderr();
    for (const char *name : c.references)
      undefined_symbol(&link_info, name, nullptr, nullptr, 0, true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, ": undefined reference to `"), c.reported) << err;
    EXPECT_EQ(count_of(err, "more undefined references to `"), c.follow) << err;
    EXPECT_FALSE(config.make_executable);
  }
}

TEST(VynCallbacks, WarningsDoNotFailTheLink) {
  fresh_linker_state();
  config.make_executable = true;
  testing::internal::CaptureStderr();
  undefined_symbol(&link_info, "weakly_missing", nullptr, nullptr, 0, false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("warning: undefined reference to `weakly_missing'"), std::string::npos);
  EXPECT_TRUE(config.make_executable);
}

TEST(VynCallbacks, OverflowsBeyondTheLimitAreOmitted) {
  struct Case {
    const char *name;
    int limit;
    int full;
    int omitted;
  };
  const Case cases[] = {{"the default limit", 10, 10, 1}, {"no limit under --verbose", -2, 12, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_linker_state();
    overflow_cutoff_limit = c.limit;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 12; ++i)
      reloc_overflow(&link_info, nullptr, "sym", "R_X86_64_32", 0, nullptr, zel_abs_section_ptr,
                     static_cast<zel_vma>(i));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "relocation truncated to fit: R_X86_64_32 against `sym'"), c.full)
        << err;
    EXPECT_EQ(count_of(err, "additional relocation overflows omitted from the output"), c.omitted);
  }
  overflow_cutoff_limit = 10;
}

}  // namespace
