// The dependency file of --MD, read back as text.
#include "as.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>


namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The dependency state is the run's: one test writes one file, in steps.
TEST(Depend, RuleQuotingAndWrapping) {
  const std::string path = testing::TempDir() + "/depend_test.d";
  register_dependency("before.s");  // not recorded: no file asked for yet
  start_dependencies(path.c_str());
  out_file_name = "out dir/x#1.o";
  const char *names[] = {"main.s",  "a b.s",      "cost$.s", "main.s", "dir\\\\ x.s", "tab\there.s",
                         "trail\\\\", "new\nline.s", "a-rather-long-name-for-an-include-file.inc",
                         "another-long-name-that-will-not-fit.inc"};
  for (const char *name : names) register_dependency(name);
  testing::internal::CaptureStderr();
  print_dependencies();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("left out"), std::string::npos) << err;
  EXPECT_EQ(slurp(path),
            "out\\ dir/x\\#1.o: another-long-name-that-will-not-fit.inc \\\n"
            " a-rather-long-name-for-an-include-file.inc trail\\\\\\\\ tab\\\there.s \\\n"
            " dir\\\\\\\\\\ x.s cost$$.s a\\ b.s main.s\n");
}

}  // namespace
