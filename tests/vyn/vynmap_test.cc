// The map printer's statements through its debugging aid, which prints
// them to standard error as the map shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyn_test_util.h"
#include "vynmain.h"

namespace {

TEST(VynMap, StatementsPrintedToStandardError) {
  fresh_linker_state();
  parse_script("TARGET(elf64-x86-64)\nINSERT AFTER .data\n");
  lang_statement_union_type *target = nullptr;
  for (lang_statement_union_type *s : statements(statement_list))
    if (s->header.type == lang_target_statement_enum) target = s;
  ASSERT_NE(target, nullptr);
  testing::internal::CaptureStderr();
  dprint_statement(target, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "TARGET(elf64-x86-64)\n");
  testing::internal::CaptureStderr();
  dprint_statement(target, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "TARGET(elf64-x86-64)\nINSERT AFTER .data\n");
}

}  // namespace
