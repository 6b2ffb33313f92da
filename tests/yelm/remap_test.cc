// The debug prefix map: the option given last is tried first.
#include "as.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Remap, LaterOptionFirst) {
  add_debug_prefix_map("/src=/x");
  add_debug_prefix_map("/src/lib=/y");
  add_debug_prefix_map("/empty=");
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/src/lib/f.s", "/y/f.s"},
      {"/src/g.s", "/x/g.s"},
      {"/srcx/h.s", "/xx/h.s"},  // a plain prefix of the text, not of a directory
      {"/empty/k.s", "/k.s"},
      {"rel/f.s", "rel/f.s"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    const char *mapped = remap_debug_filename(c.in);
    EXPECT_STREQ(mapped, c.out);
    std::free(const_cast<char *>(mapped));
  }
}

TEST(RemapDeathTest, MissingEquals) {
  EXPECT_EXIT(add_debug_prefix_map("/nothing"), testing::ExitedWithCode(1),
              "invalid argument '/nothing' to -fdebug-prefix-map");
}

}  // namespace
