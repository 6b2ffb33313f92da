// The i386 Linux a.out emulation chooses its script file by the kind of
// output; until the a.out scripts are installed the link stops there with
// the script-file message and status 1.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "../utils/program_test_util.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

struct script_case {
  const char *name;
  const char *flags;
  const char *script;
};

const script_case script_cases[] = {
    {"demand paged", "", "vynscripts/i386linux.x"},
    {"not page aligned", "-n", "vynscripts/i386linux.xn"},
    {"writable text", "-N", "vynscripts/i386linux.xbn"},
    {"relocatable", "-r", "vynscripts/i386linux.xr"},
    {"relocatable with constructors", "-Ur", "vynscripts/i386linux.xu"},
};

class VynI386Linux : public ::testing::TestWithParam<script_case> {};

TEST_P(VynI386Linux, ScriptFileOfEachMode) {
  const script_case &c = GetParam();
  ScratchDir dir;
  ASSERT_EQ(run_shell(dir, "echo 'int main(void){return 0;}' > m.c && clang -m32 -c m.c").status,
            0);
  const run_result r =
      run_shell(dir, vyn_program + " -m i386linux " + c.flags + " -o out m.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(std::string("cannot open linker script file ") + c.script),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir.file("out")));
}

INSTANTIATE_TEST_SUITE_P(Cases, VynI386Linux, ::testing::ValuesIn(script_cases),
                         [](const ::testing::TestParamInfo<script_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
