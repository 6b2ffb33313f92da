// The rule for outputs at its own level: a local socket takes the output as
// a connection, a failed commit keeps the old file, and a replaced file's
// mode comes back when asked.
#include "output-rule.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"

namespace {

void write_all(int fd, const std::string &text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(OutputRule, ALocalSocketGetsTheOutput) {
  ScratchDir dir;
  const std::string path = dir.file("sock");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string got;
  std::thread reader([&] {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char buf[256];
    for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) got.append(buf, n);
    close(c);
  });
  output_file out;
  ASSERT_EQ(output_begin(&out, path.c_str(), ".%.test-XXXXXX"), 0);
  EXPECT_TRUE(output_is_stream(&out));
  write_all(out.fd, "the output");
  close(out.fd);
  EXPECT_EQ(output_commit(&out, output_mode_kept), 0);
  reader.join();
  close(listener);
  EXPECT_EQ(got, "the output");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST(OutputRule, AReplacedFileKeepsItsModeAndAFailedCommitKeepsTheFile) {
  ScratchDir dir;
  const std::string path = dir.write("out", "old");
  ASSERT_EQ(chmod(path.c_str(), 0751), 0);
  output_file out;
  ASSERT_EQ(output_begin(&out, path.c_str(), ".%.test-XXXXXX"), 0);
  write_all(out.fd, "new");
  close(out.fd);
  ASSERT_EQ(output_commit(&out, output_mode_kept), 0);
  EXPECT_EQ(read_file(path), "new");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  // What is at the name changes before the commit (here into a directory):
  // the rename fails, the temporary goes, nothing else is touched.
  const std::string moved = dir.write("moved", "old");
  ASSERT_EQ(output_begin(&out, moved.c_str(), ".%.test-XXXXXX"), 0);
  write_all(out.fd, "new");
  close(out.fd);
  ASSERT_EQ(unlink(moved.c_str()), 0);
  ASSERT_EQ(mkdir(moved.c_str(), 0755), 0);
  dir.write("moved/kept", "kept");
  EXPECT_NE(output_commit(&out, output_mode_kept), 0);
  EXPECT_EQ(read_file(dir.file("moved/kept")), "kept");
  std::size_t entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // out and moved
}

}  // namespace
