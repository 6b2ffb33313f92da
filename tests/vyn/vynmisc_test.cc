// The message formatter's escapes, and how messages decide the fate of the
// link.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vyn_test_util.h"
#include "vynmisc.h"

namespace {

std::string format(void (*write)(std::FILE *)) {
  std::FILE *f = std::tmpfile();
  write(f);
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

struct Case {
  const char *name;
  void (*write)(std::FILE *);
  const char *expected;
};

const Case cases[] = {
    {"%W pads to eight columns", [](std::FILE *f) { lfinfo(f, "%W", zel_vma{0x1234}); },
     "    0x1234"},
    {"%W of nine digits has no padding",
     [](std::FILE *f) { lfinfo(f, "%W", zel_vma{0x123456789}); }, "0x123456789"},
    {"%v of zero", [](std::FILE *f) { lfinfo(f, "%v", zel_vma{0}); }, "0"},
    {"%V of zero", [](std::FILE *f) { lfinfo(f, "%V", zel_vma{0}); }, "0000000000000000"},
    {"%T of an empty name", [](std::FILE *f) { lfinfo(f, "%T", ""); }, "no symbol"},
    {"%T of a plain name", [](std::FILE *f) { lfinfo(f, "%T", "main"); }, "main"},
    {"%B of no file", [](std::FILE *f) { lfinfo(f, "%B", static_cast<zel *>(nullptr)); },
     "vyn generated"},
    {"%l before another letter", [](std::FILE *f) { lfinfo(f, "%lx."); }, "%lx."},
    {"%ld and %lu", [](std::FILE *f) { lfinfo(f, "%ld %lu", -3L, 4UL); }, "-3 4"},
    {"%% and an unknown escape", [](std::FILE *f) { lfinfo(f, "100%% %q"); }, "100% %q"},
    {"a % at the very end", [](std::FILE *f) { lfinfo(f, "end%"); }, "end%"},
    {"%P, %s, %d and %u", [](std::FILE *f) { lfinfo(f, "%P: %s %d %u", "x", -1, 7u); },
     "vyn: x -1 7"},
    {"%S of a node", [](std::FILE *f) {
       lex_redirect("", "script.t", 12);
       etree_type *n = exp_intop(1);
       vynlex_reset();
       lfinfo(f, "%S", n);
     },
     "script.t:12"},
};

TEST(VynMisc, Escapes) {
  fresh_linker_state();
  demangling = false;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.write), c.expected);
  }
}

TEST(VynMisc, ErrorsAndFatalWarningsFailTheLink) {
  fresh_linker_state();
  config.make_executable = true;
  testing::internal::CaptureStderr();
  einfo("%P: a warning\n");
  EXPECT_TRUE(config.make_executable);
  einfo("%X%P: an error\n");
  EXPECT_FALSE(config.make_executable);
  config.make_executable = true;
  config.fatal_warnings = true;
  einfo("%P: a note\n");
  EXPECT_FALSE(config.make_executable);
  config.make_executable = true;
  testing::internal::CaptureStdout();
  info_msg("%P: information\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vyn: information\n");
  EXPECT_TRUE(config.make_executable);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vyn: a warning\nvyn: an error\nvyn: a note\n");
  config.fatal_warnings = false;
}

TEST(VynMiscDeathTest, FatalEndsTheRun) {
  fresh_linker_state();
  EXPECT_EXIT(einfo("%P%F: stop here\n"), testing::ExitedWithCode(1), "vyn: stop here");
}

}  // namespace
