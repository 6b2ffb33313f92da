// Output writing: the output goes to a temporary beside its name and takes
// that name only when the link succeeds; an input is never overwritten.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libquill/scratch_dir.h"
#include "quill/alloc.h"
#include "vyn_test_util.h"
#include "vynmain.h"
#include "vynmisc.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

TEST(VynWrite, OutputAppearsOnlyWhenFinished) {
  fresh_linker_state();
  ScratchDir dir;
  const std::string out = dir.file("prog");
  const std::string temp = vyn_begin_output(out.c_str());
  EXPECT_EQ(std::filesystem::path(temp).parent_path(), std::filesystem::path(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(out));
  write_text(temp, "linked");
  ASSERT_TRUE(vyn_finish_output());
  EXPECT_EQ(slurp(out), "linked");
  EXPECT_FALSE(std::filesystem::exists(temp));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

TEST(VynWrite, ASymbolicLinkAtTheNameIsReplaced) {
  fresh_linker_state();
  ScratchDir dir;
  const std::string victim = dir.file("victim");
  write_text(victim, "precious");
  const std::string out = dir.file("prog");
  std::filesystem::create_symlink(victim, out);
  const std::string temp = vyn_begin_output(out.c_str());
  write_text(temp, "linked");
  ASSERT_TRUE(vyn_finish_output());
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(out));
  EXPECT_EQ(slurp(out), "linked");
}

TEST(VynWrite, AFailedLinkLeavesNothing) {
  fresh_linker_state();
  ScratchDir dir;
  const std::string out = dir.file("prog");
  write_text(out, "from an earlier link");
  output_filename = out.c_str();
  const std::string temp = vyn_begin_output(out.c_str());
  write_text(temp, "half");
  vyn_remove_unfinished_output();
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_FALSE(std::filesystem::exists(out));
  output_filename = nullptr;
}

TEST(VynWrite, AnUnfinishedMapFileIsRemoved) {
  fresh_linker_state();
  ScratchDir dir;
  const std::string map = dir.file("out.map");
  write_text(map, "an earlier map");
  std::FILE *f = vyn_open_map_file(map.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("half", f);
  std::fclose(f);
  delete_output_file_on_failure = false;
  vyn_remove_unfinished_output();
  EXPECT_EQ(slurp(map), "an earlier map");  // the link never began its output
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(VynWriteDeathTest, AnInputIsNeverTheOutput) {
  ScratchDir dir;
  const std::string in = dir.file("a.o");
  write_text(in, "object");
  const std::string link = dir.file("alias.o");
  std::filesystem::create_symlink(in, link);
  auto run = [&] {
    fresh_linker_state();
    lang_add_input_file(xstrdup(in.c_str()), lang_input_file_is_file_enum, nullptr);
    vyn_begin_output(link.c_str());
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "output file .*alias.o is also an input file");
}

}  // namespace
