// Replacing output files: links survive, hard links share the new bytes,
// permissions come back, and a failed copy keeps the new contents.
#include "replace-output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "libquill/scratch_dir.h"
#include "smallprog.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct stat status_of(const std::string &path, bool follow = true) {
  struct stat st {};
  if (follow)
    stat(path.c_str(), &st);
  else
    lstat(path.c_str(), &st);
  return st;
}

class SmartRename : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    program_name = "tester";
    temp_ = dir_.write("stTEMP", "new contents");
  }
  ScratchDir dir_;
  std::string temp_;
};

TEST_F(SmartRename, CreatesAMissingTargetWithTheTemporarysMode) {
  chmod(temp_.c_str(), 0640);
  const std::string target = dir_.file("out.a");
  EXPECT_EQ(smart_rename(temp_.c_str(), target.c_str(), 0), 0);
  EXPECT_EQ(read_file(target), "new contents");
  EXPECT_EQ(status_of(target).st_mode & 07777, 0640u);
  EXPECT_FALSE(exists(temp_));
}

TEST_F(SmartRename, KeepsPermissionsOfTheReplacedFile) {
  struct Case {
    const char *name;
    mode_t mode;
  } const cases[] = {{"set-user-id", 04755}, {"plain", 0644}, {"sticky", 01600}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string temp = dir_.write("stT", "fresh");
    const std::string target = dir_.write(c.name, "old");
    chmod(target.c_str(), c.mode);
    chmod(temp.c_str(), 0600);
    EXPECT_EQ(smart_rename(temp.c_str(), target.c_str(), 0), 0);
    EXPECT_EQ(read_file(target), "fresh");
    EXPECT_EQ(status_of(target).st_mode & 07777, c.mode);
    EXPECT_FALSE(exists(temp));
  }
}

TEST_F(SmartRename, ReplacesTheFileThatALinkLeadsTo) {
  ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0755), 0);
  const std::string file = dir_.write("real/lib.a", "old");
  const std::string link = dir_.file("lib.a");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // The temporary sits beside the file the link resolves to.
  char *const resolved = resolve_output_path(link.c_str());
  char real[PATH_MAX];
  ASSERT_NE(realpath(file.c_str(), real), nullptr);
  EXPECT_STREQ(resolved, real);
  std::free(resolved);

  EXPECT_EQ(smart_rename(temp_.c_str(), link.c_str(), 0), 0);
  EXPECT_TRUE(S_ISLNK(status_of(link, false).st_mode));
  EXPECT_EQ(read_file(file), "new contents");
  EXPECT_FALSE(exists(temp_));
}

TEST_F(SmartRename, KeptDatesThroughALinkAreTheLinksOwn) {
  const std::string file = dir_.write("lib.a", "old");
  const std::string link = dir_.file("link.a");
  ASSERT_EQ(symlink("lib.a", link.c_str()), 0);
  const struct timeval link_times[2] = {{1000000, 0}, {2000000, 0}};
  ASSERT_EQ(lutimes(link.c_str(), link_times), 0);

  EXPECT_EQ(smart_rename(temp_.c_str(), link.c_str(), 1), 0);
  EXPECT_EQ(status_of(file).st_mtime, 2000000);
  EXPECT_EQ(read_file(file), "new contents");
}

TEST_F(SmartRename, CopiesIntoAFileWithSeveralLinks) {
  const std::string first = dir_.write("one.a", "old");
  const std::string second = dir_.file("two.a");
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
  const ino_t inode = status_of(first).st_ino;

  EXPECT_EQ(smart_rename(temp_.c_str(), first.c_str(), 0), 0);
  EXPECT_EQ(read_file(first), "new contents");
  EXPECT_EQ(read_file(second), "new contents");
  EXPECT_EQ(status_of(first).st_ino, inode);
  EXPECT_FALSE(exists(temp_));
}

TEST_F(SmartRename, AFailedCopyKeepsTheTemporaryAndNamesIt) {
  // A file of two names is copied into; a file-size limit stops the copy
  // after the file was emptied (the limit leaves room for the messages).
  const std::string contents(8192, 'n');
  dir_.write("stTEMP", contents);
  const std::string target = dir_.write("shared", "old");
  ASSERT_EQ(link(target.c_str(), dir_.file("other").c_str()), 0);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  void (*const old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  const int result = smart_rename(temp_.c_str(), target.c_str(), 0);
  const std::string messages = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_NE(result, 0);
  EXPECT_NE(messages.find("tester: unable to copy file '" + target + "'; reason: "),
            std::string::npos);
  EXPECT_NE(messages.find(temp_), std::string::npos);
  EXPECT_EQ(read_file(temp_), contents);
}

// What is no file (here a directory) lost nothing: the temporary goes and
// is not named.
TEST_F(SmartRename, AFailedCopyIntoWhatIsNoFileRemovesTheTemporary) {
  const std::string target = dir_.file("adir");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  testing::internal::CaptureStderr();
  EXPECT_NE(smart_rename(temp_.c_str(), target.c_str(), 0), 0);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("tester: unable to copy file '" + target + "'; reason: "),
            std::string::npos);
  EXPECT_EQ(messages.find(temp_), std::string::npos);
  EXPECT_FALSE(exists(temp_));
}

TEST_F(SmartRename, AFailedRenameRemovesTheTemporary) {
  // A target in a directory that does not exist cannot be renamed to.
  const std::string target = dir_.file("missing/out.a");
  testing::internal::CaptureStderr();
  EXPECT_NE(smart_rename(temp_.c_str(), target.c_str(), 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tester: unable to rename '" + target + "'; reason: No such file or directory\n");
  EXPECT_FALSE(exists(temp_));
}

TEST(SimpleCopy, CopiesEveryByteAndReportsFailures) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string big(20000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string from = dir.write("from", big);
  const std::string to = dir.write("to", "something longer than nothing");
  EXPECT_EQ(simple_copy(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(read_file(to), big);

  errno = 0;
  EXPECT_EQ(simple_copy(dir.file("absent").c_str(), to.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(simple_copy(from.c_str(), dir.file("no/such").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SetTimes, SetsBothTimesOrWarns) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  program_name = "tester";
  const std::string file = dir.write("f", "x");
  struct stat wanted {};
  wanted.st_atime = 123456;
  wanted.st_mtime = 654321;
  set_times(file.c_str(), &wanted);
  EXPECT_EQ(status_of(file).st_atime, 123456);
  EXPECT_EQ(status_of(file).st_mtime, 654321);

  const std::string absent = dir.file("absent");
  testing::internal::CaptureStderr();
  set_times(absent.c_str(), &wanted);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tester: " + absent + ": cannot set time: No such file or directory\n");
}

}  // namespace
