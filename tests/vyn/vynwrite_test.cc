// Output writing: the output goes to a temporary beside its name and takes
// that name only when the link succeeds, a failed link leaves an earlier
// output as it was, and an input is never overwritten.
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

// What the output file's writer does with the descriptor it is given.
void write_and_close(int fd, const std::string &text) {
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(close(fd), 0);
}

// The files in `dir`, hidden ones included.
std::size_t entries(const ScratchDir &dir) {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()));
}

TEST(VynWrite, OutputAppearsOnlyWhenFinished) {
  fresh_linker_state();
  ScratchDir dir;
  const std::string out = dir.file("prog");
  const int fd = vyn_begin_output(out.c_str());
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(entries(dir), 1u);  // the temporary, beside the name
  write_and_close(fd, "linked");
  ASSERT_TRUE(vyn_finish_output());
  EXPECT_EQ(slurp(out), "linked");
  EXPECT_EQ(entries(dir), 1u);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

TEST(VynWrite, ASymbolicLinkLeadsToTheFileReplaced) {
  fresh_linker_state();
  ScratchDir dir;
  const std::string target = dir.file("target");
  write_text(target, "earlier");
  const std::string out = dir.file("prog");
  std::filesystem::create_symlink(target, out);
  write_and_close(vyn_begin_output(out.c_str()), "linked");
  ASSERT_TRUE(vyn_finish_output());
  EXPECT_TRUE(std::filesystem::is_symlink(out));
  EXPECT_EQ(slurp(target), "linked");
  EXPECT_EQ(entries(dir), 2u);
}

TEST(VynWrite, AFailedLinkKeepsTheEarlierOutput) {
  fresh_linker_state();
  ScratchDir dir;
  const std::string out = dir.file("prog");
  write_text(out, "from an earlier link");
  output_filename = out.c_str();
  write_and_close(vyn_begin_output(out.c_str()), "half");
  vyn_remove_unfinished_output();
  EXPECT_EQ(slurp(out), "from an earlier link");
  EXPECT_EQ(entries(dir), 1u);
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
  vyn_remove_unfinished_output();
  EXPECT_EQ(slurp(map), "an earlier map");
  EXPECT_EQ(entries(dir), 1u);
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
