// The dependency file of --MD, read back as text.
#include "as.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>


namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files of a folder, but for . and ..
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The dependency state is the run's: one test writes one file, in steps.  The
// file is put in place with the object when the run ends, so the text is read
// from the one file the run wrote in its own folder.
TEST(Depend, RuleQuotingAndWrapping) {
  std::string dir = testing::TempDir() + "/depend_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/deps.d";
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
  const std::vector<std::string> written = files_in(dir);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(slurp(dir + "/" + written[0]),
            "out\\ dir/x\\#1.o: another-long-name-that-will-not-fit.inc \\\n"
            " a-rather-long-name-for-an-include-file.inc trail\\\\\\\\ tab\\\there.s \\\n"
            " dir\\\\\\\\\\ x.s cost$$.s a\\ b.s main.s\n");
}

}  // namespace
