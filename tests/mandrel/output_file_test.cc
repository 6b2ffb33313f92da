// Putting a finished output in place: a failure names the call that failed,
// the rename, or the write into the file that a sticky folder leaves as the
// only way to replace another user's file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "libquill/scratch_dir.h"
#include "mandrel/output-file.h"

namespace {

// Runs put_in_place as the user 65534 over root's file `out` of the given
// mode, in a sticky folder, with the file size limited to `limit` bytes;
// gives what it reported, "" on success.
std::string put_in_place_as_other_user(const ScratchDir &dir, mode_t mode, rlim_t limit) {
  const std::string path = dir.write("out", "OLD\n");
  if (chmod(path.c_str(), mode) != 0 || chmod(dir.path().c_str(), 01777) != 0) return "setup";
  int report[2];
  if (pipe(report) != 0) return "setup";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::string temp = dir.write("out.tmp", std::string(65536, 'x'));
    const struct rlimit small = {limit, limit};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(2);
    std::string failure;
    const bool ok = mandrel::Output_file::put_in_place(&temp, path, &failure);
    // A failure unnamed, or the temporary left.
    if (ok != failure.empty()) _exit(3);
    if (!temp.empty()) _exit(4);
    if (access(dir.file("out.tmp").c_str(), F_OK) == 0) _exit(5);
    if (write(report[1], failure.data(), failure.size()) !=
        static_cast<ssize_t>(failure.size()))
      _exit(2);
    _exit(0);
  }
  close(report[1]);
  std::string failure;
  char buf[256];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) failure.append(buf, n);
  close(report[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "child status " + std::to_string(status);
  return failure;
}

TEST(Output_file, AFailedPlacementNamesTheCallThatFailed) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  struct Case {
    const char *name;
    mode_t mode;
    rlim_t limit;
    const char *failure;
  } const cases[] = {
      {"written into", 0666, RLIM_INFINITY, ""},
      {"the write into it fails", 0666, 4096, "write: File too large"},
      {"not writable: only the rename was tried", 0644, RLIM_INFINITY,
       "rename: Operation not permitted"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(put_in_place_as_other_user(dir, c.mode, c.limit), c.failure);
  }
}

}  // namespace
