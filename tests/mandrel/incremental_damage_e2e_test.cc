// Updates of previous outputs that they cannot take: a target without
// update operations says so before it looks at the base, and a damaged base
// is refused by the check ("damaged incremental data …", a full link for
// --incremental, status 2 for --incremental-update), never reaching an
// internal error or a sanitizer report.
#include <gtest/gtest.h>

#include <string>

#include "mandrel/mandrel_test_util.h"

namespace {

constexpr char s390_sysroot[] = "/usr/s390x-linux-gnu";
constexpr char s390_cc[] = "clang --target=s390x-linux-gnu -fintegrated-as";

// An S/390 program that calls into the shared C library (so the base has a
// PLT) is linked incrementally and then updated both ways: the target
// cannot update, and says only that.
TEST(Incremental_unsupported_target, S390SaysItCannotUpdateBeforeCheckingTheBase) {
  ScratchDir dir;
  if (!exists(std::string(s390_sysroot) + "/lib/libc.so.6"))
    GTEST_SKIP() << "no s390x C library";
  if (run_shell(dir, "command -v qemu-s390x").status != 0) GTEST_SKIP() << "no qemu-s390x";
  dir.write("h.c", "#include <stdio.h>\nint main(void) { puts(\"hello s390\"); return 0; }\n");
  if (run_shell(dir, std::string(s390_cc) + " -c h.c -o h.o").status != 0)
    GTEST_SKIP() << "clang cannot make s390x objects";
  const std::string link = std::string("timeout 60 ") + s390_cc + " -fuse-ld=lld --ld-path=" +
                           quote(mandrel_path()) + " -Wl,-z,norelro h.o -o h ";
  const run_result full = run_shell(dir, link + "-Wl,--incremental");
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string cannot =
      "cannot perform incremental link: the elf64-s390 target cannot update a previous output in "
      "place";
  const run_result again = run_shell(dir, link + "-Wl,--incremental");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find(cannot), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("linking with --incremental-full"), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find("damaged"), std::string::npos) << again.err;
  const run_result ran =
      run_shell(dir, std::string("timeout 20 qemu-s390x -L ") + s390_sysroot + " ./h");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "hello s390\n");
  const run_result update = run_shell(dir, link + "-Wl,--incremental-update");
  EXPECT_EQ(update.status, 2) << update.err;
  EXPECT_NE(update.err.find(cannot), std::string::npos) << update.err;
  EXPECT_EQ(update.err.find("damaged"), std::string::npos) << update.err;
}

}  // namespace
